// The union file system's mount, unmount, root, statistics, operation
// record and module.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/filedesc.h"
#include "sys/vnode.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/sysctl.h"
#include "sys/syscallargs.h"
#include "sys/extattr.h"
#include "lib/libkern/libkern.h"
#include "fs/union/union.h"
#include "sys/module.h"

namespace {

// Joins a target directory tree with the directory it is mounted on and gives the kernel the table
// and module command for doing so. union_mount builds a union_mountinfo that owns a reference on
// each layer's root and on the mounter's credential, and hangs it on mnt_data, where union_root,
// union_statvfs and the rename lock calls pick it up. union_unmount gives those references back
// once the mount's vnodes are flushed. union_modcmd attaches the table before it adds the sysctl
// nodes, and detaches it before it removes them. The kernel's readdir hook is shared state: a
// mount fills it when it is empty, and union_done clears it.
struct sysctllog *union_sysctl_log;
constexpr size_t UNION_FROMNAME_MAX = 90;

// Each pointer may be null. A mount that fails before the credential is taken relies on this,
// since kmem_zalloc left um_mountcred zeroed.
void
union_release_roots(struct union_mountinfo *um)
{
	if (um->um_upperroot != nullptr)
		vrele(um->um_upperroot);
	if (um->um_lowerroot != nullptr)
		vrele(um->um_lowerroot);
	if (um->um_mountcred != nullptr)
		kauth_cred_free(um->um_mountcred);
}

} // namespace

int
union_mount(struct mount *mp, const char *path, void *data, size_t *data_len)
{
	struct union_args *args = (struct union_args *)data;
	struct lwp *l = curlwp;
	int error;

	if (args == nullptr || *data_len < sizeof(*args))
		return EINVAL;
	// This request only reads back the mode of an existing mount. The target is returned as 0, and
	// the mount itself is not touched.
	if (mp->mnt_flag & MNT_GETARGS) {
		struct union_mountinfo *um = MOUNTTOUNIONMOUNT(mp);
		if (um == nullptr)
			return EIO;
		args->uargs_target = 0;
		args->uargs_flags = (uint32_t)um->um_opmode;
		*data_len = sizeof(*args);
		return 0;
	}
	if (mp->mnt_flag & MNT_UPDATE)
		return EOPNOTSUPP;

	struct vnode *lowerrootvp = mp->mnt_vnodecovered;
	// The covered directory becomes a layer root that is released with the other one, so this
	// mount needs its own reference on it. From here on, a failure has to drop it.
	vref(lowerrootvp);
	const char *target = (const char *)syscallarg_uptr(args->uargs_target);
	struct vnode *upperrootvp;
	error = namei_simple_user(target, NSM_FOLLOW_NOEMULROOT, &upperrootvp);
	if (error != 0) {
		vrele(lowerrootvp);
		return error;
	}
	const int mode = (int)(args->uargs_flags & UNMNT_OPMASK);
	if (upperrootvp->v_type != VDIR || mode == 0) {
		vrele(lowerrootvp);
		vrele(upperrootvp);
		return EINVAL;
	}

	struct union_mountinfo *um = (struct union_mountinfo *)kmem_zalloc(sizeof(*um), KM_SLEEP);
	um->um_opmode = mode;
	switch (mode) {
	// Above lays the target over the covered directory. Below puts it underneath, so changes then
	// land in the covered directory.
	case UNION_MODE_ABOVE:
		um->um_upperroot = upperrootvp;
		um->um_lowerroot = lowerrootvp;
		break;
	case UNION_MODE_BELOW:
		um->um_upperroot = lowerrootvp;
		um->um_lowerroot = upperrootvp;
		break;
	// Any other nonzero mode uses the target alone. The null um_lowerroot is what later code
	// tests, and the covered directory's reference is given back at once.
	default:
		um->um_upperroot = upperrootvp;
		um->um_lowerroot = nullptr;
		vrele(lowerrootvp);
		break;
	}
	mp->mnt_iflag |= IMNT_MPSAFE;
	// This has to come before the whiteout test, which a read-only union skips.
	if (um->um_upperroot->v_mount->mnt_flag & MNT_RDONLY)
		mp->mnt_flag |= MNT_RDONLY;
	if ((mp->mnt_flag & MNT_RDONLY) == 0) {
		// Changes need whiteouts in the upper tree.
		vn_lock(um->um_upperroot, LK_EXCLUSIVE | LK_RETRY);
		// With LOOKUP and no name this only asks whether the upper file system can store
		// whiteouts. Without them a lower name could not be hidden after a removal, so a writable
		// mount is refused.
		error = VOP_WHITEOUT(um->um_upperroot, nullptr, LOOKUP);
		VOP_UNLOCK(um->um_upperroot);
		if (error != 0) {
			union_release_roots(um);
			kmem_free(um, sizeof(*um));
			return error;
		}
	}
	um->um_mountcred = l->l_cred;
	kauth_cred_hold(um->um_mountcred);
	// With a umask of 022 this gives 0777 & ~022 = 0755.
	um->um_dirmode = 0777 & ~l->l_proc->p_cwdi->cwdi_cmask;

	if (mode == UNION_MODE_ABOVE) {
		if ((um->um_upperroot->v_mount->mnt_flag & MNT_LOCAL) &&
		    (um->um_lowerroot == nullptr ||
		     (um->um_lowerroot->v_mount->mnt_flag & MNT_LOCAL)))
			mp->mnt_flag |= MNT_LOCAL;
	}
	mp->mnt_data = um;
	vfs_getnewfsid(mp);

	struct statvfs *sfs = &mp->mnt_stat;
	size_t size = 0;
	memset(sfs->f_mntonname, 0, sizeof(sfs->f_mntonname));
	error = copyinstr(path, sfs->f_mntonname, sizeof(sfs->f_mntonname) - 1, &size);
	// mnt_data is set by now, so union_unmount can undo the whole set-up, credential included.
	if (error != 0) {
		(void)union_unmount(mp, MNT_FORCE);
		return error;
	}
	memset(sfs->f_fstypename, 0, sizeof(sfs->f_fstypename));
	strlcpy(sfs->f_fstypename, mp->mnt_op->vfs_name, sizeof(sfs->f_fstypename));
	memset(sfs->f_mntfromname, 0, sizeof(sfs->f_mntfromname));
	const char *cp = mode == UNION_MODE_ABOVE ? "<above>:" :
	    mode == UNION_MODE_BELOW ? "<below>:" : "";
	const size_t len = strlen(cp);
	// The prefix for above has 8 characters, which leaves 90 - 1 - 8 = 81 bytes for the target.
	// The copy thus ends at index 88 at the latest, and the memset below zeroes from index 89 on,
	// so the name is terminated even when the copy was cut short.
	memcpy(sfs->f_mntfromname, cp, len);
	// A failing copy keeps what was copied.
	(void)copyinstr(target, sfs->f_mntfromname + len, UNION_FROMNAME_MAX - 1 - len, &size);
	memset(sfs->f_mntfromname + UNION_FROMNAME_MAX - 1, 0,
	    sizeof(sfs->f_mntfromname) - (UNION_FROMNAME_MAX - 1));
	sfs->f_namemax = um->um_upperroot->v_mount->mnt_stat.f_namemax;

	if (vn_union_readdir_hook == nullptr)
		vn_union_readdir_hook = union_readdirhook;
	return 0;
}

int
union_start(struct mount *, int)
{
	return 0;
}

int
union_unmount(struct mount *mp, int mntflags)
{
	struct union_mountinfo *um = MOUNTTOUNIONMOUNT(mp);
	int error;

	// Each pass may free vnodes that hold others of the mount.
	u_int before;
	// Goes on as long as a failing flush still lowers the count. If 5 vnodes become 3, another
	// pass follows; if that one leaves 3 again, the loop ends with its error. Markers are
	// placeholders in the list and are not counted.
	do {
		before = 0;
		struct vnode *vp;
		mutex_enter(&mntvnode_lock);
		TAILQ_FOREACH(vp, &mp->mnt_vnodelist, v_mntvnodes)
			if ((vp->v_iflag & VI_MARKER) == 0)
				before++;
		mutex_exit(&mntvnode_lock);
		error = vflush(mp, nullptr, 0);
		if (error == 0)
			break;
		u_int after = 0;
		mutex_enter(&mntvnode_lock);
		TAILQ_FOREACH(vp, &mp->mnt_vnodelist, v_mntvnodes)
			if ((vp->v_iflag & VI_MARKER) == 0)
				after++;
		mutex_exit(&mntvnode_lock);
		if (after >= before)
			break;
	} while (true);
	// Without MNT_FORCE the error goes back to the caller with mnt_data untouched, so the mount
	// keeps working.
	if (error != 0 && (mntflags & MNT_FORCE))
		error = vflush(mp, nullptr, FORCECLOSE);
	if (error != 0)
		return error;
	union_release_roots(um);
	kmem_free(um, sizeof(*um));
	mp->mnt_data = nullptr;
	return 0;
}

// Passes union_allocvp a locked, referenced upper root and an unlocked, referenced lower one. On
// success they stay with the union vnode; on failure they are still ours and are dropped here.
int
union_root(struct mount *mp, struct vnode **vpp)
{
	struct union_mountinfo *um = MOUNTTOUNIONMOUNT(mp);

	vref(um->um_upperroot);
	vn_lock(um->um_upperroot, LK_EXCLUSIVE | LK_RETRY);
	if (um->um_lowerroot != nullptr)
		vref(um->um_lowerroot);
	int error = union_allocvp(vpp, mp, nullptr, nullptr, nullptr, um->um_upperroot,
	    um->um_lowerroot, 1);
	if (error != 0) {
		vput(um->um_upperroot);
		if (um->um_lowerroot != nullptr)
			vrele(um->um_lowerroot);
	}
	return error;
}

// Gives the upper layer's figures, with the lower layer's used blocks and files added to the
// totals only. Free space stays that of the upper layer, because new data goes there.
int
union_statvfs(struct mount *mp, struct statvfs *sbp)
{
	struct union_mountinfo *um = MOUNTTOUNIONMOUNT(mp);
	struct statvfs *sbuf = (struct statvfs *)kmem_zalloc(sizeof(*sbuf), KM_SLEEP);
	if (sbuf == nullptr)
		return ENOMEM;
	uint64_t lbsize = 0, lused = 0, lfiles = 0;
	int error = 0;
	if (um->um_lowerroot != nullptr) {
		error = VFS_STATVFS(um->um_lowerroot->v_mount, sbuf);
		if (error != 0)
			goto done;
		lbsize = sbuf->f_frsize;
		lused = sbuf->f_blocks - sbuf->f_bfree;
		lfiles = sbuf->f_files - sbuf->f_ffree;
	}
	memset(sbuf, 0, sizeof(*sbuf));
	error = VFS_STATVFS(um->um_upperroot->v_mount, sbuf);
	if (error != 0)
		goto done;
	sbp->f_flag = sbuf->f_flag;
	sbp->f_bsize = sbuf->f_bsize;
	sbp->f_frsize = sbuf->f_frsize;
	sbp->f_iosize = sbuf->f_iosize;
	// Converts the lower count to the upper fragment size, rounding down: 100 fragments of 1024
	// bytes become 100 * 1024 / 4096 = 25 of 4096.
	if (lbsize != 0 && sbuf->f_frsize != 0 && lbsize != sbuf->f_frsize)
		lused = lused * lbsize / sbuf->f_frsize;
	sbp->f_blocks = sbuf->f_blocks + lused;
	sbp->f_bfree = sbuf->f_bfree;
	sbp->f_bavail = sbuf->f_bavail;
	sbp->f_bresvd = sbuf->f_bresvd;
	sbp->f_files = sbuf->f_files + lfiles;
	sbp->f_ffree = sbuf->f_ffree;
	sbp->f_favail = sbuf->f_favail;
	sbp->f_fresvd = sbuf->f_fresvd;
	copy_statvfs_info(sbp, mp);
done:
	kmem_free(sbuf, sizeof(*sbuf));
	return error;
}

// The union holds no data of its own to write; the layers belong to other mounts.
int
union_sync(struct mount *, int, kauth_cred_t)
{
	return 0;
}

int
union_vget(struct mount *, ino_t, struct vnode **)
{
	return EOPNOTSUPP;
}

void
union_init(void)
{
	union_hashinit();
}

void
union_reinit(void)
{
	union_hashreinit();
}

void
union_done(void)
{
	union_hashdone();
	// The hook is cleared only if it is ours, as union_mount leaves a hook that is already set
	// alone.
	if (vn_union_readdir_hook == union_readdirhook)
		vn_union_readdir_hook = nullptr;
}

// Renames are carried out in the upper layer, so the lock that orders them is the one of the upper
// root's file system. Enter and exit find it the same way.
void
union_renamelock_enter(struct mount *mp)
{
	struct mount *ump = MOUNTTOUNIONMOUNT(mp)->um_upperroot->v_mount;
	ump->mnt_op->vfs_renamelock_enter(ump);
}

void
union_renamelock_exit(struct mount *mp)
{
	struct mount *ump = MOUNTTOUNIONMOUNT(mp)->um_upperroot->v_mount;
	ump->mnt_op->vfs_renamelock_exit(ump);
}

namespace {

int union_eopnotsupp_quotactl(struct mount *, void *) { return EOPNOTSUPP; }
int union_eopnotsupp_fhtovp(struct mount *, void *, struct vnode **) { return EOPNOTSUPP; }
int union_eopnotsupp_vptofh(struct vnode *, void *, size_t *) { return EOPNOTSUPP; }
int union_eopnotsupp_snapshot(struct mount *, struct vnode *, void *) { return EOPNOTSUPP; }
int union_eopnotsupp_suspendctl(struct mount *, int) { return EOPNOTSUPP; }
int union_eopnotsupp_fsync(struct vnode *, int) { return EOPNOTSUPP; }

const struct vnodeopv_desc *const union_vnodeopv_descs[] = {
	&union_vnodeop_opv_desc,
	nullptr,
};

} // namespace

struct vfsops union_vfsops = {
	.vfs_name = "union",
	.vfs_min_mount_data = sizeof(struct union_args),
	.vfs_mount = union_mount,
	.vfs_start = union_start,
	.vfs_unmount = union_unmount,
	.vfs_root = union_root,
	.vfs_quotactl = union_eopnotsupp_quotactl,
	.vfs_statvfs = union_statvfs,
	.vfs_sync = union_sync,
	.vfs_vget = union_vget,
	.vfs_fhtovp = union_eopnotsupp_fhtovp,
	.vfs_vptofh = union_eopnotsupp_vptofh,
	.vfs_init = union_init,
	.vfs_reinit = union_reinit,
	.vfs_done = union_done,
	.vfs_mountroot = nullptr,
	.vfs_snapshot = union_eopnotsupp_snapshot,
	.vfs_extattrctl = vfs_stdextattrctl,
	.vfs_suspendctl = union_eopnotsupp_suspendctl,
	.vfs_renamelock_enter = union_renamelock_enter,
	.vfs_renamelock_exit = union_renamelock_exit,
	.vfs_fsync = union_eopnotsupp_fsync,
	.vfs_opv_descs = union_vnodeopv_descs,
	.vfs_refcount = 0,
	.vfs_list = {},
};

int
union_modcmd(int cmd, void *)
{
	int error;
	switch (cmd) {
	case 0:
		error = vfs_attach(&union_vfsops);
		if (error != 0)
			return error;
		sysctl_createv(&union_sysctl_log, 0, nullptr, nullptr, CTLFLAG_PERMANENT,
		    CTLTYPE_NODE, "vfs", nullptr, nullptr, 0, nullptr, 0, CTL_VFS, CTL_EOL);
		sysctl_createv(&union_sysctl_log, 0, nullptr, nullptr, CTLFLAG_PERMANENT,
		    CTLTYPE_NODE, "union", nullptr, nullptr, 0, nullptr, 0, CTL_VFS, 15, CTL_EOL);
		return 0;
	case 1:
		// A failed detach returns before the sysctl nodes go, so they stay as long as the table is
		// attached.
		error = vfs_detach(&union_vfsops);
		if (error != 0)
			return error;
		sysctl_teardown(&union_sysctl_log);
		return 0;
	default:
		return ENOTTY;
	}
}

// Its record among the built-in modules.
BUILTIN_VFS_CMD(union_, "union", union_vfsops, nullptr, union_modcmd);
