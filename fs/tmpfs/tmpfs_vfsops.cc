// tmpfs as a mountable file-system type: mount with its limits and root,
// reading the arguments back, unmount, the root vnode, statistics, file
// handles, type initialisation and the module glue.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/vnode.h"
#include "sys/mount.h"
#include "machine/intr.h"
#include "lib/libkern/libkern.h"
#include "fs/tmpfs/tmpfs.h"
#include "fs/tmpfs/tmpfs_vnops.h"
#include "sys/module.h"

// Connects tmpfs to the VFS layer through tmpfs_vfsops, which tmpfs_modcmd attaches and detaches.
// tmpfs_mount builds a struct tmpfs_mnt with its limits, node list and root node and hangs it on
// mnt_data, where the other operations find it; tmpfs_unmount flushes the vnodes and then frees
// the nodes and the record. tmpfs_root and tmpfs_fhtovp pick a node, take its tn_vnode_lock and
// let tmpfs_vnode_get turn it into a vnode. tmpfs_fhtovp walks the node list under tm_list_lock,
// and tmpfs_statvfs reads the memory figures under tm_mem_lock.
int
tmpfs_mount(struct mount *mp, const char *path, void *data, size_t *data_len)
{
	struct tmpfs_mount_args *args = (struct tmpfs_mount_args *)data;

	if (args == nullptr || *data_len < sizeof(*args))
		return EINVAL;
	if (args->tma_version != TMPFS_MOUNT_ARGS_VERSION)
		return EINVAL;

	// Answers from the live mount, so the caller sees the limits in force after defaults and
	// clamping, not the numbers once asked for.
	if (mp->mnt_flag & MNT_GETARGS) {
		struct tmpfs_mnt *tmp = VFS_TO_TMPFS(mp);
		if (tmp == nullptr)
			return EIO;
		struct tmpfs_node *root = tmp->tm_rootnode;
		args->tma_nodes_max = tmp->tm_node_limit;
		args->tma_size_max = (int64_t)tmp->tm_bytes_limit;
		args->tma_root_uid = root->tn_owner;
		args->tma_root_gid = root->tn_group;
		args->tma_root_mode = root->tn_mode;
		*data_len = sizeof(*args);
		return 0;
	}
	if (mp->mnt_flag & MNT_UPDATE)
		return EOPNOTSUPP;

	if (tmpfs_mem_info(true) < TMPFS_RESERVE_PAGES)
		return EINVAL;

	// A size below one page, zero and negative values included, means no byte limit.
	uint64_t memlimit = args->tma_size_max >= (int64_t)TMPFS_PAGE_SIZE ?
	    (uint64_t)args->tma_size_max : TMPFS_NO_BYTE_LIMIT;
	// A node count of 3 or less counts as not given and is derived from the size: 1 MiB gives
	// 1048576 / 1024 + 3 = 1027 nodes.
	uint64_t nodes = args->tma_nodes_max > 3 ? args->tma_nodes_max :
	    memlimit / 1024 + 3;
	// Clamped while still 64 bits wide, because tm_node_limit takes a uint32_t and the cast would
	// drop high bits.
	if (nodes > TMPFS_NODE_LIMIT_MAX)
		nodes = TMPFS_NODE_LIMIT_MAX;

	struct tmpfs_mnt *tmp = (struct tmpfs_mnt *)kmem_zalloc(sizeof(*tmp), KM_SLEEP);
	tmp->tm_node_limit = (uint32_t)nodes;
	tmp->tm_node_count = 0;
	LIST_INIT(&tmp->tm_node_list);
	mutex_init(&tmp->tm_list_lock, MUTEX_DEFAULT, IPL_NONE);
	tmpfs_mntmem_init(tmp, memlimit);

	struct tmpfs_node *root;
	int error = tmpfs_alloc_node(tmp, VDIR, args->tma_root_uid, args->tma_root_gid,
	    args->tma_root_mode & ALLPERMS, nullptr, (dev_t)VNOVAL, &root);
	if (error) {
		// Only a tiny byte limit gets here: nothing else was taken.
		tmpfs_mntmem_destroy(tmp);
		mutex_destroy(&tmp->tm_list_lock);
		kmem_free(tmp, sizeof(*tmp));
		return error;
	}
	// The root is its own parent, which is how tmpfs_lookup recognises ".." at the top.
	root->tn_spec.tn_dir.tn_parent = root;
	// No directory entry names the root, so its link is added by hand; tmpfs_reclaim frees a node
	// that has none.
	root->tn_links++;
	tmp->tm_rootnode = root;

	// Must be set before set_statvfs_info, since the failure path calls tmpfs_unmount, which finds
	// the record through mnt_data.
	mp->mnt_data = tmp;
	mp->mnt_flag |= MNT_LOCAL;
	mp->mnt_fs_bshift = TMPFS_PAGE_SHIFT;
	mp->mnt_dev_bshift = DEV_BSHIFT;
	mp->mnt_iflag |= IMNT_MPSAFE;
	vfs_getnewfsid(mp);
	mp->mnt_stat.f_namemax = TMPFS_MAXNAMLEN;

	error = set_statvfs_info(path, UIO_USERSPACE, "tmpfs", UIO_SYSSPACE,
	    mp->mnt_op->vfs_name, mp, curlwp);
	if (error)
		(void)tmpfs_unmount(mp, MNT_FORCE);
	return error;
}

int
tmpfs_start(struct mount *mp, int flags)
{
	return 0;
}

int
tmpfs_unmount(struct mount *mp, int mntflags)
{
	struct tmpfs_mnt *tmp = VFS_TO_TMPFS(mp);
	struct tmpfs_node *node;

	// Vnodes go first because they point at the nodes freed below. Without MNT_FORCE a vnode in
	// use makes this fail, and the mount is left as it was.
	int error = vflush(mp, nullptr, (mntflags & MNT_FORCE) ? FORCECLOSE : 0);
	if (error)
		return error;

	// Restarts from the head each time, so it relies on tmpfs_free_node taking the node off the
	// list. Entries are freed straight from the queue, as no directory vnode is left for
	// tmpfs_dir_detach to work on.
	while ((node = LIST_FIRST(&tmp->tm_node_list)) != nullptr) {
		if (node->tn_type == VDIR) {
			struct tmpfs_dirent *de;
			while ((de = TAILQ_FIRST(&node->tn_spec.tn_dir.tn_dirents)) != nullptr) {
				TAILQ_REMOVE(&node->tn_spec.tn_dir.tn_dirents, de, td_link);
				node->tn_size -= TMPFS_DIRENT_SIZE;
				tmpfs_free_dirent(tmp, de);
			}
		}
		tmpfs_free_node(tmp, node);
	}
	// Comes after the last node and entry are freed, since those calls still take tmp.
	tmpfs_mntmem_destroy(tmp);
	mutex_destroy(&tmp->tm_list_lock);
	kmem_free(tmp, sizeof(*tmp));
	mp->mnt_data = nullptr;
	return 0;
}

int
tmpfs_root(struct mount *mp, struct vnode **vpp)
{
	struct tmpfs_node *node = VFS_TO_TMPFS(mp)->tm_rootnode;

	// tmpfs_vnode_get is entered with this lock held and gives it up itself; no caller here
	// unlocks it afterwards.
	mutex_enter(&node->tn_vnode_lock);
	return tmpfs_vnode_get(mp, node, vpp);
}

int
tmpfs_vget(struct mount *mp, ino_t ino, struct vnode **vpp)
{
	printf("tmpfs_vget called; need for it unknown yet\n");
	return EOPNOTSUPP;
}

int
tmpfs_fhtovp(struct mount *mp, void *fhp, struct vnode **vpp)
{
	struct tmpfs_mnt *tmp = VFS_TO_TMPFS(mp);
	struct tmpfs_fid tfh;
	struct tmpfs_node *node;

	// The length is copied first, so the full 16 bytes are read only when the handle claims to be
	// that long. memcpy also copes with a handle that is not aligned.
	memcpy(&tfh, fhp, sizeof(tfh.tf_len));
	if (tfh.tf_len != sizeof(tfh))
		return EINVAL;
	memcpy(&tfh, fhp, sizeof(tfh));

	mutex_enter(&tmp->tm_list_lock);
	LIST_FOREACH(node, &tmp->tm_node_list, tn_mnt_link) {
		// The generation must match as well as the id, so a handle to a removed file does not
		// match a later node with the same id.
		if (node->tn_fileid == tfh.tf_id &&
		    (node->tn_generation & TN_GEN_MASK) == tfh.tf_gen) {
			// Held before the list lock goes, so the node stays.
			mutex_enter(&node->tn_vnode_lock);
			break;
		}
	}
	mutex_exit(&tmp->tm_list_lock);
	// LIST_FOREACH leaves node null when it runs off the end, so no match gives ESTALE.
	if (node == nullptr)
		return ESTALE;
	return tmpfs_vnode_get(mp, node, vpp);
}

int
tmpfs_vptofh(struct vnode *vp, void *fhp, size_t *fh_size)
{
	struct tmpfs_node *node = VP_TO_TMPFS_NODE(vp);
	struct tmpfs_fid tfh;

	// A buffer that is too small gets E2BIG and the needed size, so the caller can try again.
	if (*fh_size < sizeof(tfh)) {
		*fh_size = sizeof(tfh);
		return E2BIG;
	}
	*fh_size = sizeof(tfh);
	// Clears tf_pad too, so two handles for the same file are equal byte for byte.
	memset(&tfh, 0, sizeof(tfh));
	tfh.tf_len = sizeof(tfh);
	tfh.tf_gen = node->tn_generation & TN_GEN_MASK;
	tfh.tf_id = node->tn_fileid;
	memcpy(fhp, &tfh, sizeof(tfh));
	return 0;
}

int
tmpfs_statvfs(struct mount *mp, struct statvfs *sbp)
{
	struct tmpfs_mnt *tmp = VFS_TO_TMPFS(mp);

	sbp->f_iosize = sbp->f_frsize = sbp->f_bsize = TMPFS_PAGE_SIZE;
	mutex_enter(&tmp->tm_mem_lock);
	uint64_t avail = tmpfs_pages_avail(tmp);
	sbp->f_blocks = tmpfs_bytes_max(tmp) >> TMPFS_PAGE_SHIFT;
	sbp->f_bavail = sbp->f_bfree = avail;
	sbp->f_bresvd = 0;

	// Free nodes are the smaller of what the node limit leaves and what the free memory could
	// hold: 100 nodes under the limit but memory for 40 reports 40.
	uint64_t freenodes = MIN((uint64_t)(tmp->tm_node_limit - tmp->tm_node_count),
	    (avail << TMPFS_PAGE_SHIFT) / sizeof(struct tmpfs_node));
	sbp->f_files = tmp->tm_node_count + freenodes;
	sbp->f_favail = sbp->f_ffree = freenodes;
	sbp->f_fresvd = 0;
	mutex_exit(&tmp->tm_mem_lock);

	copy_statvfs_info(sbp, mp);
	return 0;
}

int
tmpfs_sync(struct mount *mp, int waitfor, kauth_cred_t cred)
{
	return 0;
}

void
tmpfs_init(void)
{
	tmpfs_pools_init();
}

void
tmpfs_done(void)
{
	tmpfs_pools_done();
}

int
tmpfs_snapshot(struct mount *mp, struct vnode *vp, void *ctime)
{
	return EOPNOTSUPP;
}

static int
tmpfs_eopnotsupp_quotactl(struct mount *mp, void *args)
{
	return EOPNOTSUPP;
}

static int
tmpfs_eopnotsupp_extattrctl(struct mount *mp, int cmd, struct vnode *vp, int ns,
    const char *name)
{
	return EOPNOTSUPP;
}

static int
tmpfs_eopnotsupp_suspendctl(struct mount *mp, int cmd)
{
	return EOPNOTSUPP;
}

static int
tmpfs_eopnotsupp_fsync(struct vnode *vp, int flags)
{
	return EOPNOTSUPP;
}

struct vfsops tmpfs_vfsops = {
	.vfs_name = "tmpfs",
	.vfs_min_mount_data = sizeof(struct tmpfs_mount_args),
	.vfs_mount = tmpfs_mount,
	.vfs_start = tmpfs_start,
	.vfs_unmount = tmpfs_unmount,
	.vfs_root = tmpfs_root,
	.vfs_quotactl = tmpfs_eopnotsupp_quotactl,
	.vfs_statvfs = tmpfs_statvfs,
	.vfs_sync = tmpfs_sync,
	.vfs_vget = tmpfs_vget,
	.vfs_fhtovp = tmpfs_fhtovp,
	.vfs_vptofh = tmpfs_vptofh,
	.vfs_init = tmpfs_init,
	.vfs_reinit = nullptr,
	.vfs_done = tmpfs_done,
	.vfs_mountroot = nullptr,
	.vfs_snapshot = tmpfs_snapshot,
	.vfs_extattrctl = tmpfs_eopnotsupp_extattrctl,
	.vfs_suspendctl = tmpfs_eopnotsupp_suspendctl,
	.vfs_renamelock_enter = genfs_renamelock_enter,
	.vfs_renamelock_exit = genfs_renamelock_exit,
	.vfs_fsync = tmpfs_eopnotsupp_fsync,
	.vfs_opv_descs = tmpfs_vnodeopv_descs,
	.vfs_refcount = 0,
	.vfs_list = {},
};

// Module commands: initialise 0, finish 1.
int
tmpfs_modcmd(int cmd, void *arg)
{
	switch (cmd) {
	case 0:
		return vfs_attach(&tmpfs_vfsops);
	case 1:
		return vfs_detach(&tmpfs_vfsops);
	default:
		return ENOTTY;
	}
}

// Its record among the built-in modules.
BUILTIN_VFS(tmpfs, "tmpfs", tmpfs_vfsops, nullptr);
