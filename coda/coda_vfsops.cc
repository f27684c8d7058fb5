// Coda as a mountable file-system type: a mount attaches a vcoda unit,
// makes a placeholder root and the control object; the real root fid is
// asked for by the first root request.

#include "coda/coda_vnops.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/conf.h"
#include "sys/extattr.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/mutex.h"
#include "sys/namei.h"
#include "sys/proc.h"
#include "sys/module.h"
#include "sys/sysctl.h"
#include "sys/vnode.h"
#include "miscfs/genfs/genfs.h"
#include "miscfs/specfs/specdev.h"
#include "lib/libkern/libkern.h"

// Indexed by the operation enums of the two source files. A mount clears both arrays through
// coda_stats_reset.
struct coda_op_stats coda_vfsopstats[CODA_VFSOPS_SIZE];
struct coda_op_stats coda_vnodeopstats[CODA_VNODEOPS_SIZE];
// One control vnode serves the whole system. coda_mount sets this and coda_reclaim clears it, so
// readers must allow for null.
struct vnode *coda_ctlvp;

// Prints the cached nodes of one mount by walking the whole hash table. The control node is
// printed first and apart, because it is created with a null mount and would fail the v_mount test
// below.
void
coda_cacheprint(struct mount *mp)
{
	struct cnode *ctl = coda_ctlvp != nullptr ? VTOC(coda_ctlvp) : nullptr;
	printf("coda_cacheprint: coda_ctlvp %p, cp %p", (void *)coda_ctlvp, (void *)ctl);
	if (ctl != nullptr)
		coda_nc_name(ctl);
	printf("\n");
	int count = 0;
	for (int i = 0; i < CODA_CACHESIZE; i++)
		for (struct cnode *cp = coda_cache[i]; cp != nullptr; cp = cp->c_next) {
			if (cp->c_vnode == nullptr || cp->c_vnode->v_mount != mp)
				continue;
			printf("coda_cacheprint: vp %p, cp %p", (void *)cp->c_vnode, (void *)cp);
			coda_nc_name(cp);
			printf("\n");
			count++;
		}
	printf("coda_cacheprint: count %d\n", count);
}

namespace {

enum { CODA_MOUNT_STATS, CODA_UMOUNT_STATS, CODA_ROOT_STATS, CODA_STATFS_STATS,
    CODA_SYNC_STATS, CODA_VGET_STATS };

// Marks a root whose real fid is not known yet; coda_root compares against it to decide whether
// the manager must be asked.
constexpr coda_fid invalfid = {{0, 0, 0, 0}};

void
entered(int i)
{
	coda_vfsopstats[i].entered++;
}

// Turns a device path into a vcoda unit, ties that unit and the mount together, then creates the
// placeholder root and the control node. Once the two are tied, a failure has to untie them again,
// or the unit would stay busy.
int
coda_mount(mount *mp, const char *path, void *data, size_t *data_len)
{
	if (data == nullptr || *data_len == 0 || (mp->mnt_flag & MNT_GETARGS))
		return EINVAL;
	coda_stats_reset();
	entered(CODA_MOUNT_STATS);
	coda_mount_info *old = vftomi(mp);
	if (old != nullptr && old->mi_started)
		return EBUSY;

	char *name = (char *)data;
	// The last byte is overwritten to guarantee termination, so a 10-byte buffer carries a path of
	// at most 9 characters. This is why a zero length is refused above.
	name[*data_len - 1] = '\0';
	vnode *dvp;
	int error = namei_simple_kernel(name, NSM_FOLLOW_NOEMULROOT, &dvp);
	if (error) {
		coda_vfsopstats[CODA_MOUNT_STATS].unsat_failed++;
		return error;
	}
	if (dvp->v_type != VCHR) {
		vrele(dvp);
		coda_vfsopstats[CODA_MOUNT_STATS].unsat_failed++;
		return ENXIO;
	}
	// Read before the reference is dropped, since the vnode may be gone afterwards.
	const dev_t dev = v_rdev(dvp);
	vrele(dvp);
	// The minor number indexes coda_mnttbl below, so both the driver and the range must match
	// before it is used.
	if (cdevsw_lookup(dev) != &vcoda_cdevsw || minor(dev) >= NVCODA) {
		coda_vfsopstats[CODA_MOUNT_STATS].unsat_failed++;
		return ENXIO;
	}
	coda_mount_info *mi = &coda_mnttbl[minor(dev)];
	// The unit has to be held open before the mount; without that there is nobody to answer the
	// requests.
	if (!mi->mi_vcomm.vc_open) {
		coda_vfsopstats[CODA_MOUNT_STATS].unsat_failed++;
		return ENODEV;
	}
	// One file system per unit.
	if (mi->mi_vfsp != nullptr) {
		coda_vfsopstats[CODA_MOUNT_STATS].unsat_failed++;
		return EBUSY;
	}

	mp->mnt_data = mi;
	// coda_getattr copies the first fsid word into va_fsid, so the files of this mount report 0
	// there.
	mp->mnt_stat.f_fsidx.__fsid_val[0] = 0;
	mp->mnt_stat.f_fsidx.__fsid_val[1] = makefstype("coda");
	mp->mnt_stat.f_fsid = 0;
	mp->mnt_stat.f_namemax = 255;
	mi->mi_vfsp = mp;

	cnode *cp = make_coda_node(&invalfid, mp, VDIR);
	if (cp == nullptr) {
		mp->mnt_data = nullptr;
		mi->mi_vfsp = nullptr;
		return ENOMEM;
	}
	vnode *rtvp = CTOV(cp);
	rtvp->v_vflag |= VV_ROOT;
	cp = make_coda_node(&coda_ctlfid, nullptr, VCHR);
	if (cp == nullptr) {
		rtvp->v_vflag &= ~VV_ROOT;
		// Released while mnt_data is still set: coda_inactive panics on a node that is not
		// unmounting but whose mount has no data.
		vrele(rtvp);
		mp->mnt_data = nullptr;
		mi->mi_vfsp = nullptr;
		return ENOMEM;
	}
	coda_ctlvp = CTOV(cp);
	mi->mi_rootvp = rtvp;
	mp->mnt_stat.f_bsize = 8192;
	mp->mnt_stat.f_frsize = 8192;
	if (codadebug & (1 << 1))
		printf("coda_mount returned %d\n", 0);
	coda_vfsopstats[CODA_MOUNT_STATS].satisfied++;
	// The names are fixed, whatever path the mount used.
	memset(mp->mnt_stat.f_fstypename, 0, sizeof(mp->mnt_stat.f_fstypename));
	strlcpy(mp->mnt_stat.f_fstypename, "coda", sizeof(mp->mnt_stat.f_fstypename));
	memset(mp->mnt_stat.f_mntonname, 0, sizeof(mp->mnt_stat.f_mntonname));
	strlcpy(mp->mnt_stat.f_mntonname, "/coda", sizeof(mp->mnt_stat.f_mntonname));
	memset(mp->mnt_stat.f_mntfromname, 0, sizeof(mp->mnt_stat.f_mntfromname));
	strlcpy(mp->mnt_stat.f_mntfromname, "CODA", sizeof(mp->mnt_stat.f_mntfromname));
	return 0;
}

int
coda_start(mount *mp, int)
{
	// Until this is set, coda_unmount and coda_nb_statvfs answer EINVAL; once it is, another
	// coda_mount on the same mount gets EBUSY.
	vftomi(mp)->mi_started = 1;
	return 0;
}

int
coda_unmount(mount *mp, int mntflags)
{
	coda_mount_info *mi = vftomi(mp);
	entered(CODA_UMOUNT_STATS);
	if (mi == nullptr || !mi->mi_started) {
		coda_vfsopstats[CODA_UMOUNT_STATS].unsat_failed++;
		return EINVAL;
	}
	if (mi->mi_vfsp != mp)
		return EINVAL;
	// Only the close of the unit lets the file system go.
	if (mi->mi_rootvp == nullptr || !(VTOC(mi->mi_rootvp)->c_flags & CN_UNMOUNTING))
		return EBUSY;
	mi->mi_started = 0;
	vnode *rtvp = mi->mi_rootvp;
	// Gives back the reference coda_mount kept in mi_rootvp.
	vrele(rtvp);
	const int active = coda_kill(mp, NC_BY_KERNEL);
	rtvp->v_vflag &= ~VV_ROOT;
	// FORCECLOSE takes vnodes that are still in use as well, so nodes can reach coda_reclaim
	// without passing through coda_inactive.
	const int error = vflush(mp, nullptr, FORCECLOSE);
	printf("coda_unmount: active = %d, vflush active %d\n", active, error);
	// Cleared after the flush. From here on coda_mount sees the unit as free and can accept it for
	// a new mount.
	mi->mi_vfsp = nullptr;
	mi->mi_rootvp = nullptr;
	mp->mnt_data = nullptr;
	coda_vfsopstats[CODA_UMOUNT_STATS].satisfied++;
	return 0;
}

// Hands out the root vnode referenced and exclusively locked. The manager is asked only while the
// root still carries the placeholder fid; afterwards the stored vnode is returned directly.
int
coda_root(mount *mp, vnode **vpp)
{
	coda_mount_info *mi = vftomi(mp);
	entered(CODA_ROOT_STATS);
	if (mi == nullptr || mi->mi_rootvp == nullptr)
		return EINVAL;
	vnode *rvp = mi->mi_rootvp;
	cnode *rcp = VTOC(rvp);
	if (mi->mi_vfsp == mp && !coda_fid_eq(&rcp->c_fid, &invalfid)) {
		vref(rvp);
		vn_lock(rvp, LK_EXCLUSIVE | LK_RETRY);
		*vpp = rvp;
		coda_vfsopstats[CODA_ROOT_STATS].satisfied++;
		return 0;
	}
	coda_fid fid;
	int error = venus_root(mi, curlwp->l_cred, curproc, &fid);
	if (error == 0) {
		// The node table is searched by fid, so the node leaves it before the fid changes and is
		// entered again under the new one. Changing c_fid in place would leave it filed under the
		// old key.
		coda_unsave(rcp);
		rcp->c_fid = fid;
		coda_save(rcp);
		vref(rvp);
		vn_lock(rvp, LK_EXCLUSIVE | LK_RETRY);
		*vpp = rvp;
		coda_vfsopstats[CODA_ROOT_STATS].satisfied++;
		return 0;
	}
	// The caller gets 0, yet the attempt is counted as failed. The fid stays the placeholder, so
	// the next root request asks the manager again.
	if (error == ENODEV || error == EINTR) {
		// An unreachable manager still leaves the placeholder usable.
		vref(rvp);
		vn_lock(rvp, LK_EXCLUSIVE | LK_RETRY);
		*vpp = rvp;
		coda_vfsopstats[CODA_ROOT_STATS].unsat_failed++;
		return 0;
	}
	if (codadebug & (1 << 2))
		printf("error %d in CODA_ROOT\n", error);
	coda_vfsopstats[CODA_ROOT_STATS].unsat_failed++;
	return error;
}

int
coda_nb_statvfs(mount *mp, struct statvfs *sbp)
{
	coda_mount_info *mi = vftomi(mp);
	entered(CODA_STATFS_STATS);
	if (mi == nullptr || !mi->mi_started)
		return EINVAL;
	int32_t c[5];
	int error = venus_statfs(mi, curlwp->l_cred, curlwp, c);
	if (error == 0) {
		// The manager's block counts are taken in units of 8192 bytes: c[0] = 1000 is reported as
		// 8,192,000 bytes in total.
		sbp->f_bsize = 8192;
		sbp->f_frsize = 8192;
		sbp->f_iosize = 8192;
		sbp->f_blocks = (int64_t)c[0];
		sbp->f_bfree = (int64_t)c[1];
		sbp->f_bavail = (int64_t)c[2];
		sbp->f_files = (int64_t)c[3];
		sbp->f_ffree = (int64_t)c[4];
		// The manager sends one free-file count, which serves both for all users and for ordinary
		// ones.
		sbp->f_favail = (int64_t)c[4];
		sbp->f_bresvd = 0;
		sbp->f_fresvd = 0;
		copy_statvfs_info(sbp, mp);
		coda_vfsopstats[CODA_STATFS_STATS].satisfied++;
	} else {
		coda_vfsopstats[CODA_STATFS_STATS].unsat_failed++;
	}
	return error;
}

// Writes nothing and reports success; flushing happens per file in coda_fsync.
int
coda_sync(mount *, int, kauth_cred_t)
{
	entered(CODA_SYNC_STATS);
	coda_vfsopstats[CODA_SYNC_STATS].satisfied++;
	return 0;
}

// Nodes are found by fid, not by inode number, so there is no lookup to offer here.
int
coda_vget(mount *, ino_t, vnode **)
{
	entered(CODA_VGET_STATS);
	return EOPNOTSUPP;
}

int coda_quotactl(mount *, void *) { return EOPNOTSUPP; }
int coda_fhtovp(mount *, void *, vnode **) { return EOPNOTSUPP; }
int coda_vptofh(vnode *, void *, size_t *) { return EOPNOTSUPP; }
int coda_snapshot(mount *, vnode *, void *) { return EOPNOTSUPP; }
int coda_suspendctl(mount *, int) { return EOPNOTSUPP; }
int coda_fsync(vnode *, int) { return EOPNOTSUPP; }
void coda_init(void) {}
void coda_done(void) {}

} // namespace

// Stores the index as the first field of each record, so a printed or copied record still tells
// which operation it counts.
void
coda_stats_reset(void)
{
	for (int i = 0; i < CODA_VFSOPS_SIZE; i++)
		coda_vfsopstats[i] = {i, 0, 0, 0, 0};
	for (int i = 0; i < CODA_VNODEOPS_SIZE; i++)
		coda_vnodeopstats[i] = {i, 0, 0, 0, 0};
}

// Finds a container file from the device and inode the manager named. On success the vnode comes
// back referenced and locked, as vfs_vget leaves it, and the caller must release both. No matching
// ffs mount gives ENXIO.
int
coda_grab_vnode(dev_t dev, ino_t ino, vnode **vpp)
{
	mount *found = nullptr;
	mutex_enter(&mountlist_lock);
	mount *mp;
	TAILQ_FOREACH(mp, &mountlist, mnt_list) {
		// The signed fsid word goes through uint32_t so that it is not sign-extended: -1 compares
		// as 0xffffffff rather than as a 64-bit value of all ones.
		if (strcmp(mp->mnt_op->vfs_name, "ffs") == 0 &&
		    (dev_t)(uint32_t)mp->mnt_stat.f_fsidx.__fsid_val[0] == dev) {
			found = mp;
			break;
		}
	}
	mutex_exit(&mountlist_lock);
	if (found == nullptr) {
		printf("coda_grab_vnode: devtomp(0x%llx) returns NULL\n", (unsigned long long)dev);
		return ENXIO;
	}
	int error = found->mnt_op->vfs_vget(found, ino, vpp);
	if (error) {
		printf("coda_grab_vnode: iget/vget(0x%llx, %llu) returns %p, err %d\n",
		    (unsigned long long)dev, (unsigned long long)ino, (void *)*vpp, error);
		// Whatever vfs_vget reported is turned into ENOENT; the real error appears only in the
		// message above.
		return ENOENT;
	}
	return 0;
}

// Handed to vfs_attach, which also builds the vnode operation vector from vfs_opv_descs. The null
// vfs_mountroot means Coda cannot serve as the root file system.
struct vfsops coda_vfsops = {
	.vfs_name = "coda",
	.vfs_min_mount_data = 256,
	.vfs_mount = coda_mount,
	.vfs_start = coda_start,
	.vfs_unmount = coda_unmount,
	.vfs_root = coda_root,
	.vfs_quotactl = coda_quotactl,
	.vfs_statvfs = coda_nb_statvfs,
	.vfs_sync = coda_sync,
	.vfs_vget = coda_vget,
	.vfs_fhtovp = coda_fhtovp,
	.vfs_vptofh = coda_vptofh,
	.vfs_init = coda_init,
	.vfs_reinit = nullptr,
	.vfs_done = coda_done,
	.vfs_mountroot = nullptr,
	.vfs_snapshot = coda_snapshot,
	.vfs_extattrctl = vfs_stdextattrctl,
	.vfs_suspendctl = coda_suspendctl,
	.vfs_renamelock_enter = genfs_renamelock_enter,
	.vfs_renamelock_exit = genfs_renamelock_exit,
	.vfs_fsync = coda_fsync,
	.vfs_opv_descs = coda_vnodeopv_descs,
	.vfs_refcount = 0,
	.vfs_list = {},
};

namespace {

// Remembers the nodes made at start-up so that sysctl_teardown can remove them.
struct sysctllog *coda_sysctl_log;

} // namespace

void
sysctl_vfs_coda_setup(struct sysctllog **clog)
{
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "vfs",
	    nullptr, nullptr, 0, nullptr, 0, CTL_VFS, CTL_EOL);
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "coda",
	    nullptr, nullptr, 0, nullptr, 0, CTL_VFS, 18, CTL_EOL);
}

// Attaches the file system before adding its sysctl nodes. On unload the detach comes first: if it
// is refused, for instance because a mount still exists, the nodes stay and the module remains
// whole.
int
coda_modcmd(int cmd, void *)
{
	int error;
	switch (cmd) {
	case MODULE_CMD_INIT:
		error = vfs_attach(&coda_vfsops);
		if (error)
			return error;
		sysctl_vfs_coda_setup(&coda_sysctl_log);
		return 0;
	case MODULE_CMD_FINI:
		error = vfs_detach(&coda_vfsops);
		if (error)
			return error;
		sysctl_teardown(&coda_sysctl_log);
		return 0;
	default:
		return ENOTTY;
	}
}

// Its record among the built-in modules.
BUILTIN_VFS_CMD(coda, "coda", coda_vfsops, nullptr, coda_modcmd);
