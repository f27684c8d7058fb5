// Mounting a share: the arguments, the mount record, the root, statistics,
// unmounting, and the module glue with vfs.samba.version.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/malloc.h"
#include "sys/mount.h"
#include "sys/pool.h"
#include "sys/sysctl.h"
#include "sys/stat.h"
#include "sys/vnode.h"
#include "sys/extattr.h"
#include "lib/libkern/libkern.h"
#include "miscfs/genfs/genfs.h"
#include "netsmb/smb.h"
#include "netsmb/smb_conn.h"
#include "netsmb/smb_dev.h"
#include "fs/smbfs/smbfs.h"
#include "sys/module.h"

// Connects an SMB share to the kernel's VFS layer through the smbfs_vfsops table, which
// smbfs_modcmd attaches and detaches. A mount takes a reference on an open share, found through
// the descriptor in the arguments, and keeps it in a struct smbmount hung on mnt_data, where the
// other operations find it. The root vnode is made on the first smbfs_root call and kept
// referenced until smbfs_unmount. Unmounting must flush the vnodes before it gives up the share,
// since closing a node still sends requests through it.
MALLOC_JUSTDEFINE(M_SMBNODENAME, "SMBFS nname", "SMBFS node name");
MALLOC_JUSTDEFINE(M_SMBFSDATA, "SMBFS data", "SMBFS private data");
struct pool smbfs_node_pool;

// Declared ahead because smbfs_modcmd uses the table, while the table itself can only follow the
// functions it points to.
extern struct vfsops smbfs_vfsops;


namespace {

struct sysctllog *smbfs_sysctl_log;

// Gives back the share reference taken by smb_dev2share. The put is made with the share locked, so
// the lock that smbfs_mount dropped is taken again here.
void
release_share(struct smb_share *ssp, struct smb_cred *scred)
{
	if (smb_share_lock(ssp) == 0)
		smb_share_put(ssp, scred);
}

int
smbfs_mount(struct mount *mp, const char *path, void *data, size_t *data_len)
{
	struct smbfs_args *args = (struct smbfs_args *)data;
	struct lwp *l = curlwp;
	if (args == nullptr || *data_len < sizeof(*args))
		return EINVAL;
	struct smbmount *smp = VFSTOSMBFS(mp);
	// A query for the arguments of an existing mount. The modes it returns are the masked ones
	// with the file type added, not the values first passed in.
	if (mp->mnt_flag & MNT_GETARGS) {
		if (smp == nullptr)
			return EIO;
		*args = smp->sm_args;
		*data_len = sizeof(*args);
		return 0;
	}
	if (mp->mnt_flag & MNT_UPDATE)
		return EOPNOTSUPP;
	if (args->version != SMBFS_VERSION)
		return EINVAL;
	struct smb_cred scred = {l, l->l_cred};
	struct smb_share *ssp;
	int error = smb_dev2share(args->dev_fd, SMBM_EXEC, &scred, &ssp);
	if (error)
		return error;
	// The share arrives locked and referenced. The lock goes now, as the rest may sleep; the
	// reference stays until release_share.
	smb_share_unlock(ssp);
	struct smb_vc *vcp = SSTOVC(ssp);
	char *kpath = (char *)kmem_alloc(MAXPATHLEN, KM_SLEEP);
	size_t done;
	error = copyinstr(path, kpath, MAXPATHLEN, &done);
	// An overlong path is cut rather than refused, since it serves just as the displayed mount
	// point. Nothing has terminated the buffer in that case, so the last byte is set to zero
	// below.
	if (error == ENAMETOOLONG)
		error = 0;
	if (error) {
		kmem_free(kpath, MAXPATHLEN);
		release_share(ssp, &scred);
		return error;
	}
	kpath[MAXPATHLEN - 1] = 0;
	strlcpy(mp->mnt_stat.f_fstypename, "smbfs", sizeof(mp->mnt_stat.f_fstypename));
	strlcpy(mp->mnt_stat.f_mntonname, kpath, sizeof(mp->mnt_stat.f_mntonname));
	kmem_free(kpath, MAXPATHLEN);
	char from[91];
	snprintf(from, sizeof(from), "//%s@%s/%s", vcp->vc_username, vcp->vc_srvname,
	    ssp->ss_name);
	strlcpy(mp->mnt_stat.f_mntfromname, from, sizeof(mp->mnt_stat.f_mntfromname));
	mp->mnt_stat.f_iosize = (u_long)vcp->vc_txmax;
	// 12 is the length of an 8.3 name: eight characters, a dot and three more. smbfs_pathconf
	// reports this value as well.
	mp->mnt_stat.f_namemax = (vcp->vc_hflags2 & SMB_FLAGS2_KNOWS_LONG_NAMES) ? 255 : 12;

	// Allocated after the last step that can fail, so no error path has to free it. M_ZERO leaves
	// sm_root null, which smbfs_root reads as "no root yet".
	smp = (struct smbmount *)malloc(sizeof(*smp), M_SMBFSDATA, M_WAITOK | M_ZERO);
	smbfs_hashinit(smp);
	smp->sm_mp = mp;
	smp->sm_share = ssp;
	smp->sm_args = *args;
	smp->sm_caseopt = args->caseopt;
	// Only permission bits are taken from the caller: 04755 becomes 0755, and with S_IFREG
	// 0100755. smbfs_access checks callers against these modes.
	smp->sm_args.file_mode = (args->file_mode & 0777) | S_IFREG;
	smp->sm_args.dir_mode = (args->dir_mode & 0777) | S_IFDIR;
	mp->mnt_data = smp;
	vfs_getnewfsid(mp);
	return 0;
}

int
smbfs_start(struct mount *, int)
{
	return 0;
}

// Returns the root vnode referenced and exclusively locked, creating it on the first call.
int
smbfs_root(struct mount *mp, struct vnode **vpp)
{
	struct smbmount *smp = VFSTOSMBFS(mp);
	mutex_enter(&smp->sm_hashlock);
	struct smbnode *np = smp->sm_root;
	if (np != nullptr) {
		struct vnode *vp = np->n_vnode;
		// The vnode's interlock is taken before the hash lock is dropped, leaving no gap in which
		// the vnode could go away; vget takes over from there.
		mutex_enter(vp->v_interlock);
		mutex_exit(&smp->sm_hashlock);
		if (vget(vp, LK_EXCLUSIVE) != 0)
			return ENOENT;
		*vpp = vp;
		return 0;
	}
	mutex_exit(&smp->sm_hashlock);
	struct smb_cred scred = {curlwp, curlwp->l_cred};
	struct smbfattr fattr;
	int error = smbfs_smb_lookup(nullptr, nullptr, 0, &fattr, &scred);
	if (error)
		return error;
	struct vnode *vp;
	// The root is the node without a parent. smbfs_fullpath leaves such a node out, so this label
	// does not appear in the paths built there.
	error = smbfs_nget(mp, nullptr, "TheRooT", 7, &fattr, &vp);
	if (error)
		return error;
	mutex_enter(&smp->sm_hashlock);
	// sm_hashlock was not held during the lookup, so another thread may have set the root
	// meanwhile. The loser drops its vnode first, because the repeated call locks the root and
	// would wait forever for a lock this thread still held.
	if (smp->sm_root != nullptr) {
		mutex_exit(&smp->sm_hashlock);
		vput(vp);
		return smbfs_root(mp, vpp);
	}
	vp->v_vflag |= VV_ROOT;
	smp->sm_root = VTOSMB(vp);
	mutex_exit(&smp->sm_hashlock);
	// The mount keeps a use of its root until unmount.
	vref(vp);
	*vpp = vp;
	return 0;
}

int
smbfs_unmount(struct mount *mp, int mntflags)
{
	struct smbmount *smp = VFSTOSMBFS(mp);
	struct vnode *vp = smp->sm_root != nullptr ? smp->sm_root->n_vnode : nullptr;
	const int flags = (mntflags & MNT_FORCE) ? FORCECLOSE : 0;
	// One use belongs to the mount itself, taken in smbfs_root; more than one means somebody is
	// using the root.
	if (vp != nullptr && flags == 0 && vp->v_usecount > 1)
		return EBUSY;
	int error;
	// The root is spared by vflush and goes last. Clearing sm_didrele before a pass means that
	// EBUSY leads to another pass only if the flag was set during this one; otherwise the loop
	// ends and the error is returned.
	do {
		smp->sm_didrele = false;
		error = vflush(mp, vp, flags);
	} while (error == EBUSY && smp->sm_didrele);
	if (error)
		return error;
	if (vp != nullptr)
		vgone(vp);
	struct smb_cred scred = {curlwp, curlwp->l_cred};
	release_share(smp->sm_share, &scred);
	smbfs_hashdone(smp);
	free(smp, M_SMBFSDATA);
	mp->mnt_data = nullptr;
	return 0;
}

int
smbfs_statvfs(struct mount *mp, struct statvfs *sbp)
{
	struct smbmount *smp = VFSTOSMBFS(mp);
	struct smb_cred scred = {curlwp, curlwp->l_cred};
	int error = smbfs_smb_statvfs(smp->sm_share, sbp, &scred);
	if (error)
		return error;
	// The server supplies the space figures; the owner comes from the mount arguments, and
	// copy_statvfs_info adds the names and identity recorded at mount time.
	sbp->f_flag = 0;
	sbp->f_owner = smp->sm_args.uid;
	copy_statvfs_info(sbp, mp);
	return 0;
}

int
smbfs_vget(struct mount *, ino_t, struct vnode **)
{
	return EOPNOTSUPP;
}

// The slots a share has nothing behind: quotas, file handles, snapshots,
// suspension and device syncs.
int smbfs_eopnotsupp_quotactl(struct mount *, void *) { return EOPNOTSUPP; }
int smbfs_eopnotsupp_fhtovp(struct mount *, void *, struct vnode **) { return EOPNOTSUPP; }
int smbfs_eopnotsupp_vptofh(struct vnode *, void *, size_t *) { return EOPNOTSUPP; }
int smbfs_eopnotsupp_snapshot(struct mount *, struct vnode *, void *) { return EOPNOTSUPP; }
int smbfs_eopnotsupp_suspendctl(struct mount *, int) { return EOPNOTSUPP; }
int smbfs_eopnotsupp_fsync(struct vnode *, int) { return EOPNOTSUPP; }

void
smbfs_init(void)
{
	malloc_type_attach(M_SMBNODENAME);
	malloc_type_attach(M_SMBFSDATA);
	pool_init(&smbfs_node_pool, sizeof(struct smbnode), 0, 0, 0, "smbfsnopl", nullptr,
	    IPL_NONE);
	smbfs_kq_init();
}

void
smbfs_reinit(void)
{
}

// Takes down in reverse order what smbfs_init set up. The nodes must be back in the pool by then.
void
smbfs_done(void)
{
	pool_destroy(&smbfs_node_pool);
	malloc_type_detach(M_SMBFSDATA);
	malloc_type_detach(M_SMBNODENAME);
}

const struct vnodeopv_desc *const smbfs_vnodeopv_descs[] = {
	&smbfs_vnodeop_opv_desc,
	nullptr,
};

} // namespace

int
smbfs_modcmd(int cmd, void *)
{
	int error;
	switch (cmd) {
	case 0: {
		error = vfs_attach(&smbfs_vfsops);
		if (error)
			return error;
		const struct sysctlnode *node = nullptr;
		sysctl_createv(&smbfs_sysctl_log, 0, nullptr, nullptr, CTLFLAG_PERMANENT,
		    CTLTYPE_NODE, "vfs", nullptr, nullptr, 0, nullptr, 0, CTL_VFS, CTL_EOL);
		// The number of the "samba" node is assigned at creation, so it is read back through node
		// and used to place "version" beneath it. If creation fails, node stays null and the file
		// system works without the entry.
		sysctl_createv(&smbfs_sysctl_log, 0, nullptr, &node, CTLFLAG_PERMANENT,
		    CTLTYPE_NODE, "samba", "SMB/CIFS remote file system", nullptr, 0, nullptr, 0,
		    CTL_VFS, CTL_CREATE, CTL_EOL);
		if (node != nullptr)
			sysctl_createv(&smbfs_sysctl_log, 0, nullptr, nullptr,
			    CTLFLAG_PERMANENT | CTLFLAG_READONLY | CTLFLAG_IMMEDIATE, CTLTYPE_INT,
			    "version", "smbfs version", nullptr, SMBFS_VERSION, nullptr, 0, CTL_VFS,
			    node->sysctl_num, CTL_CREATE, CTL_EOL);
		return 0;
	}
	case 1:
		// The detach comes first, since it can be refused; the sysctl entries then remain in
		// place.
		error = vfs_detach(&smbfs_vfsops);
		if (error)
			return error;
		sysctl_teardown(&smbfs_sysctl_log);
		return 0;
	default:
		return ENOTTY;
	}
}

struct vfsops smbfs_vfsops = {
	.vfs_name = "smbfs",
	.vfs_min_mount_data = sizeof(struct smbfs_args),
	.vfs_mount = smbfs_mount,
	.vfs_start = smbfs_start,
	.vfs_unmount = smbfs_unmount,
	.vfs_root = smbfs_root,
	.vfs_quotactl = smbfs_eopnotsupp_quotactl,
	.vfs_statvfs = smbfs_statvfs,
	.vfs_sync = smbfs_sync,
	.vfs_vget = smbfs_vget,
	.vfs_fhtovp = smbfs_eopnotsupp_fhtovp,
	.vfs_vptofh = smbfs_eopnotsupp_vptofh,
	.vfs_init = smbfs_init,
	.vfs_reinit = smbfs_reinit,
	.vfs_done = smbfs_done,
	.vfs_mountroot = nullptr,
	.vfs_snapshot = smbfs_eopnotsupp_snapshot,
	.vfs_extattrctl = vfs_stdextattrctl,
	.vfs_suspendctl = smbfs_eopnotsupp_suspendctl,
	.vfs_renamelock_enter = genfs_renamelock_enter,
	.vfs_renamelock_exit = genfs_renamelock_exit,
	.vfs_fsync = smbfs_eopnotsupp_fsync,
	.vfs_opv_descs = smbfs_vnodeopv_descs,
	.vfs_refcount = 0,
	.vfs_list = {},
};

// Its record among the built-in modules.
BUILTIN_VFS_CMD(smbfs, "smbfs", smbfs_vfsops, nullptr, smbfs_modcmd);
