// Mounting UDF volumes: the argument checks, recognition in order, the
// refusals, statistics, root, unmount and the module glue.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/conf.h"
#include "sys/fcntl.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/pool.h"
#include "sys/namei.h"
#include "sys/stat.h"
#include "sys/syscallargs.h"
#include "sys/sysctl.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "miscfs/genfs/genfs.h"
#include "miscfs/specfs/specdev.h"
#include "fs/udf/udf.h"
#include "fs/udf/udf_write.h"
#include "sys/module.h"

namespace {

struct sysctllog *udf_sysctl_log;

// Returns the smallest s with 2^s at least v. For a power of two that is the exact logarithm: 2048
// gives 11. udf_mountfs calls it after the sector size has been checked to be a power of two below
// 8192, so the shift stays well within 32 bits.
int
ilog2(uint32_t v)
{
	int s = 0;
	while ((1u << s) < v)
		s++;
	return s;
}

} // namespace

// Drops the references the mount itself holds on its internal nodes, then flushes what is left
// without SKIPSYSTEM. Call it before free_udf_mountinfo, because the nodes still point at the
// udf_mount. A vnode that stays busy here would outlive that structure, hence the panic.
void
udf_release_system_nodes(struct mount *mp)
{
	struct udf_mount *ump = VFSTOUDF(mp);
	if (ump == nullptr)
		return;
	// Holds the addresses of the fields, not their values, so that the loop can null the fields
	// and a second call finds nothing to release.
	struct udf_node **sys[] = {&ump->vat_node, &ump->metadata_node,
		&ump->metadatamirror_node, &ump->metadatabitmap_node};
	for (struct udf_node **n : sys)
		if (*n != nullptr) {
			vrele((*n)->vnode);
			*n = nullptr;
		}
	if (vflush(mp, nullptr, 0) != 0)
		panic("Failure to flush UDF system vnodes\n");
}

// Undoes the allocations of udf_mountfs, also for a mount that stopped half way: the buffers are
// tested for null first. The locks need no such test, because mnt_data is set after they have been
// initialised, so a non-null ump implies that they exist.
void
free_udf_mountinfo(struct mount *mp)
{
	struct udf_mount *ump = VFSTOUDF(mp);
	if (ump == nullptr)
		return;
	for (int i = 0; i < UDF_ANCHORS; i++)
		udf_free_dscr(ump->anchors[i]);
	udf_free_dscr(ump->primary_vol);
	udf_free_dscr(ump->logical_vol);
	udf_free_dscr(ump->unallocated);
	udf_free_dscr(ump->implementation);
	udf_free_dscr(ump->logvol_integrity);
	for (int i = 0; i < UDF_PARTITIONS; i++) {
		udf_free_dscr(ump->partitions[i]);
		udf_free_dscr(ump->part_unalloc_dscr[i]);
		udf_free_dscr(ump->part_freed_dscr[i]);
	}
	udf_free_dscr(ump->sparing_table);
	udf_free_dscr(ump->fileset_desc);
	udf_free_dscr(ump->metadata_unalloc_dscr);
	// kmem_free needs the size used at allocation, so lb_size must not change between udf_mountfs
	// allocating this buffer and this point.
	if (ump->la_desc_copy != nullptr)
		kmem_free(ump->la_desc_copy, (size_t)UDF_MAX_ALLOC_EXTENTS * ump->lb_size);
	if (ump->la_lmapping != nullptr)
		kmem_free(ump->la_lmapping, 1024);
	if (ump->la_pmapping != nullptr)
		kmem_free(ump->la_pmapping, 1024);
	mutex_destroy(&ump->logvol_mutex);
	mutex_destroy(&ump->ihash_lock);
	mutex_destroy(&ump->get_node_lock);
	mutex_destroy(&ump->la_lock);
	mutex_destroy(&ump->allocate_mutex);
	cv_destroy(&ump->dirtynodes_cv);
	if (ump->vat_table != nullptr)
		kmem_free(ump->vat_table, ump->vat_table_alloc_len);
	kmem_free(ump, sizeof(*ump));
	// With the pointer cleared, the null tests in the other entry points see a mount without a
	// volume instead of freed memory.
	mp->mnt_data = nullptr;
}

// Brings the volume up in steps, each relying on the one before: disc information, anchors, volume
// descriptors, the tables they name, the root directories. The device must already be open. A
// failure goes to the common exit, which frees what was built here but leaves devvp to udf_mount.
// On success ump keeps the caller's reference to devvp until udf_unmount drops it.
int
udf_mountfs(struct vnode *devvp, struct mount *mp, struct udf_args *args)
{
	const dev_t dev = v_rdev(devvp);
	mp->mnt_stat.f_fsidx.__fsid_val[0] = (int32_t)dev;
	mp->mnt_stat.f_fsidx.__fsid_val[1] = makefstype("udf");
	mp->mnt_stat.f_fsid = (u_long)mp->mnt_stat.f_fsidx.__fsid_val[0];
	mp->mnt_stat.f_namemax = 255;
	mp->mnt_flag |= MNT_LOCAL;
	mp->mnt_iflag |= IMNT_MPSAFE;

	struct udf_mount *ump = (struct udf_mount *)kmem_zalloc(sizeof(*ump), KM_SLEEP);
	mutex_init(&ump->logvol_mutex, MUTEX_DEFAULT, IPL_NONE);
	mutex_init(&ump->ihash_lock, MUTEX_DEFAULT, IPL_NONE);
	mutex_init(&ump->get_node_lock, MUTEX_DEFAULT, IPL_NONE);
	mutex_init(&ump->la_lock, MUTEX_DEFAULT, IPL_NONE);
	mutex_init(&ump->allocate_mutex, MUTEX_DEFAULT, IPL_NONE);
	cv_init(&ump->dirtynodes_cv, "udfsync2");
	// From here on the failure exit can find ump through mp, so the locks and the condition
	// variable have to be ready before this assignment.
	mp->mnt_data = ump;
	ump->vfs_mountp = mp;
	memcpy(&ump->mount_args, args, sizeof(*args));
	ump->devvp = devvp;

	int error = udf_update_discinfo(ump);
	if (error) {
		printf("UDF mount: error inspecting fs node\n");
		goto fail;
	}
	{
		const uint32_t ss = ump->discinfo.sector_size;
		ump->sector_size = ss;
		// A power of two shares no bit with the number below it: 2048 & 2047 is 0, while 2050 &
		// 2049 is 2048 and is refused. With the two limits that follow, the accepted sizes are
		// 512, 1024, 2048 and 4096.
		if (ss < 2 || (ss & (ss - 1)) != 0) {
			printf("UDF mount: hit Zorvex implementation fence on sector size\n");
			error = EIO;
			goto fail;
		}
		if (ss >= 8192) {
			printf("UDF mount: hit implementation limit, sectorsize to big\n");
			error = EIO;
			goto fail;
		}
		// Below 512 bytes a sector has no device block number of its own.
		if (ss < DEV_BSIZE) {
			printf("UDF mount: hit Zorvex implementation fence on sector size\n");
			error = EIO;
			goto fail;
		}
	}
	// A writable mount of a medium that cannot take writes is refused with EROFS here, before
	// anything is read from the volume. Failing to open the logical volume, further down, turns
	// the mount read-only instead.
	if (!(mp->mnt_flag & MNT_RDONLY)) {
		const uint64_t cur = ump->discinfo.mmc_cur;
		if (!(cur & MMC_CAP_RECORDABLE)) {
			printf("UDF mount: disc is not recordable\n");
			error = EROFS;
			goto fail;
		}
		if ((cur & MMC_CAP_SEQUENTIAL) && ump->discinfo.disc_state == 2) {
			printf("UDF mount: disc is not appendable\n");
			error = EROFS;
			goto fail;
		}
		if (args->session != 0) {
			printf("UDF mount: updating a previous session not yet allowed\n");
			error = EROFS;
			goto fail;
		}
	}
	// The bootstrap strategy carries the reads of the anchors and of the volume descriptor space.
	// It is finished before udf_process_vds and started again afterwards, by which time the
	// strategy may be the rmw or the sequential one.
	ump->strategy = &udf_strat_bootstrap;
	udf_discstrat_init(ump);
	// The test is the reverse of the neighbouring ones: here 0 means failure, and the error code
	// has to be supplied.
	if (udf_read_anchors(ump) == 0) {
		error = EINVAL;
		goto fail;
	}
	error = udf_read_vds_space(ump);
	if (error) {
		printf("UDF mount: error reading volume space\n");
		goto fail;
	}
	udf_discstrat_finish(ump);
	error = udf_process_vds(ump);
	if (error) {
		printf("UDF mount: disc not properly formatted(bad VDS)\n");
		goto fail;
	}
	udf_discstrat_init(ump);
	// udf_discstrat_init reports nothing back to this function. For these two strategies a null
	// private pointer is the sign that it did not get its state, and the mount cannot go on
	// without it.
	if ((ump->strategy == &udf_strat_rmw || ump->strategy == &udf_strat_sequential) &&
	    ump->strategy_private == nullptr) {
		error = ENOMEM;
		goto fail;
	}
	ump->la_lmapping = (uint8_t *)kmem_zalloc(1024, KM_SLEEP);
	ump->la_pmapping = (uint8_t *)kmem_zalloc(1024, KM_SLEEP);
	// Sized by the logical block, so it has to come after the descriptors that settle lb_size.
	ump->la_desc_copy = (uint8_t *)kmem_zalloc((size_t)UDF_MAX_ALLOC_EXTENTS * ump->lb_size,
	    KM_SLEEP);
	mp->mnt_dev_bshift = ilog2(ump->sector_size);
	mp->mnt_fs_bshift = ilog2(ump->sector_size);
	error = udf_read_vds_tables(ump);
	if (error) {
		printf("UDF mount: error in format or damaged disc (VDS tables failing)\n");
		goto fail;
	}
	// The word at offset 28 of the integrity descriptor is the integrity type, and 1 means that
	// the volume was closed properly. Other values stop the mount, a read-only one included.
	if (udf_rw32(ump->logvol_integrity + 28) != 1) {
		printf("UDF mount: file system is not clean; ");
		printf("please fsck(8)\n");
		error = EPERM;
		goto fail;
	}
	error = udf_read_rootdirs(ump);
	if (error) {
		printf("UDF mount: disc not properly formatted or damaged disc (rootdirs failing)\n");
		goto fail;
	}
	// Set once the last step that can fail has passed, so the failure exit has no device mount
	// point to clear.
	v_specmountpoint(devvp) = mp;
	if (!(mp->mnt_flag & MNT_RDONLY)) {
		// The mount still succeeds if this fails. With MNT_RDONLY set, udf_sync returns at once
		// and udf_unmount skips the sync and the closing of the logical volume.
		error = udf_open_logvol(ump);
		if (error) {
			printf("mount_udf: can't open logical volume for writing, downgrading "
			    "access to read-only\n");
			mp->mnt_flag |= MNT_RDONLY;
		}
	}
	return 0;
// Nodes go first, then the strategy, then the memory both of them use. Some jumps come from before
// the strategy was started and others from after it was finished, so udf_discstrat_finish has to
// accept both states.
fail:
	udf_release_system_nodes(mp);
	udf_discstrat_finish(ump);
	free_udf_mountinfo(mp);
	return error;
}

// Checks the arguments, opens the block device and hands it to udf_mountfs. Until that succeeds,
// this function owns the device reference and each error path after the lookup has to release it;
// once the device is open, it must be closed as well.
int
udf_mount(struct mount *mp, const char *path, void *data, size_t *data_len)
{
	struct lwp *l = curlwp;
	struct udf_args *args = (struct udf_args *)data;
	if (args == nullptr || *data_len < sizeof(struct udf_args))
		return EINVAL;
	struct udf_mount *ump = VFSTOUDF(mp);
	// A query, not a mount: it copies back the arguments saved by udf_mountfs and touches no
	// device.
	if (mp->mnt_flag & MNT_GETARGS) {
		if (ump == nullptr)
			return EINVAL;
		memcpy(args, &ump->mount_args, sizeof(*args));
		*data_len = sizeof(*args);
		return 0;
	}
	// Changing an existing mount, for example from read-only to writable, is not supported; it has
	// to be unmounted first.
	if (mp->mnt_flag & MNT_UPDATE)
		return EOPNOTSUPP;
	if (args->version != 1) {
		printf("mount_udf: unrecognized argument structure version\n");
		return EINVAL;
	}
	struct vnode *devvp;
	int error = namei_simple_user((const char *)syscallarg_uptr(args->device_path),
	    NSM_FOLLOW_NOEMULROOT, &devvp);
	if (error)
		return error;
	if (devvp->v_type != VBLK)
		error = ENOTBLK;
	else if (bdevsw_lookup(v_rdev(devvp)) == nullptr)
		error = ENXIO;
	if (error) {
		vrele(devvp);
		return error;
	}
	// The mode used to open the device is kept, because VOP_CLOSE on the error path has to be
	// given the same one.
	const int openflags = (mp->mnt_flag & MNT_RDONLY) ? FREAD : FREAD | FWRITE;
	vn_lock(devvp, LK_EXCLUSIVE | LK_RETRY);
	// The caller's own credentials decide whether the device may be mounted; the open after it
	// then runs with the file system's credentials.
	error = genfs_can_mount(devvp, (mp->mnt_flag & MNT_RDONLY) ? VREAD : VREAD | VWRITE,
	    l->l_cred);
	if (error == 0)
		error = VOP_OPEN(devvp, openflags, FSCRED);
	VOP_UNLOCK(devvp);
	if (error) {
		vrele(devvp);
		return error;
	}
	// Throws out buffers cached for the device earlier, so that the descriptors are read from the
	// medium.
	error = vinvalbuf(devvp, 1, FSCRED, l, false, 0);
	if (error == 0)
		error = udf_mountfs(devvp, mp, args);
	if (error) {
		vn_lock(devvp, LK_EXCLUSIVE | LK_RETRY);
		(void)VOP_CLOSE(devvp, openflags, NOCRED);
		VOP_UNLOCK(devvp);
		vrele(devvp);
		return error;
	}
	size_t done;
	strlcpy(mp->mnt_stat.f_fstypename, "udf", sizeof(mp->mnt_stat.f_fstypename));
	// A name that cannot be copied is left empty and does not fail the mount. udf_readlink and
	// udf_encode_symlink use f_mntonname to translate link targets that start at the root of the
	// volume.
	if (copyinstr(path, mp->mnt_stat.f_mntonname, sizeof(mp->mnt_stat.f_mntonname),
	    &done) != 0)
		mp->mnt_stat.f_mntonname[0] = 0;
	mp->mnt_stat.f_mntonname[sizeof(mp->mnt_stat.f_mntonname) - 1] = 0;
	if (copyinstr(syscallarg_uptr(args->device_path), mp->mnt_stat.f_mntfromname,
	    sizeof(mp->mnt_stat.f_mntfromname), &done) != 0)
		mp->mnt_stat.f_mntfromname[0] = 0;
	mp->mnt_stat.f_mntfromname[sizeof(mp->mnt_stat.f_mntfromname) - 1] = 0;
	return 0;
}

// Takes the mount down in the reverse direction: user vnodes, the logical volume, system nodes,
// strategy, device, memory. Up to the closing of the logical volume an error returns with the
// mount still usable; after that there is no way back.
int
udf_unmount(struct mount *mp, int mntflags)
{
	struct udf_mount *ump = VFSTOUDF(mp);
	if (ump == nullptr)
		panic("UDF unmount: empty ump\n");
	const int flags = (mntflags & MNT_FORCE) ? FORCECLOSE : 0;
	// System vnodes are skipped because syncing and closing the volume may still need nodes such
	// as the VAT and metadata ones. udf_release_system_nodes takes them afterwards.
	int error = vflush(mp, nullptr, flags | SKIPSYSTEM);
	if (error)
		return error;
	if (!(mp->mnt_flag & MNT_RDONLY)) {
		// A volume that cannot be closed stays mounted: unmount again.
		udf_do_sync(ump, FSCRED, MNT_WAIT);
		error = udf_close_logvol(ump, mntflags);
		if (error)
			return error;
	}
	struct vnode *devvp = ump->devvp;
	const int openflags = (mp->mnt_flag & MNT_RDONLY) ? FREAD : FREAD | FWRITE;
	udf_release_system_nodes(mp);
	udf_discstrat_finish(ump);
	vn_lock(devvp, LK_EXCLUSIVE | LK_RETRY);
	error = VOP_CLOSE(devvp, openflags, NOCRED);
	if (error)
		printf("Error during closure of device! error %d, device might stay locked\n",
		    error);
	// A revoked device vnode has turned VBAD and no longer carries the device data that
	// v_specmountpoint reaches into.
	if (devvp->v_type != VBAD)
		v_specmountpoint(devvp) = nullptr;
	(void)vinvalbuf(devvp, 1, FSCRED, curlwp, false, 0);
	// Unlocks devvp and drops the reference that udf_mount took when it looked up the path.
	vput(devvp);
	free_udf_mountinfo(mp);
	mp->mnt_flag &= ~MNT_LOCAL;
	return error;
}

int
udf_root(struct mount *mp, struct vnode **vpp)
{
	struct udf_mount *ump = VFSTOUDF(mp);
	// Offset 400 of the file set descriptor holds the address of the root directory's ICB.
	// udf_rename_checkpath reads the same field to know where to stop.
	struct long_ad root = udf_get_long_ad(ump->fileset_desc + 400);
	struct udf_node *node;
	int error = udf_get_node(ump, &root, &node);
	if (error)
		return error;
	if (node == nullptr)
		return ENOENT;
	*vpp = node->vnode;
	return 0;
}

int
udf_statvfs(struct mount *mp, struct statvfs *sbp)
{
	struct udf_mount *ump = VFSTOUDF(mp);
	sbp->f_flag = mp->mnt_flag;
	sbp->f_bsize = ump->lb_size;
	sbp->f_frsize = ump->lb_size;
	sbp->f_iosize = ump->lb_size;
	uint64_t sizeblks, freeblks;
	// The free space totals are computed under the allocation lock, so that blocks being allocated
	// or freed meanwhile do not give a mixed result.
	mutex_enter(&ump->allocate_mutex);
	udf_calc_freespace(ump, &sizeblks, &freeblks);
	mutex_exit(&ump->allocate_mutex);
	sbp->f_blocks = sizeblks;
	sbp->f_bfree = freeblks;
	sbp->f_files = 0;
	if (ump->logvol_info != nullptr)
		sbp->f_files = (uint64_t)udf_rw32(ump->logvol_info + 32) +
		    udf_rw32(ump->logvol_info + 36);
	sbp->f_bavail = 0;
	sbp->f_bresvd = 0;
	sbp->f_ffree = 0;
	sbp->f_favail = 0;
	sbp->f_fresvd = 0;
	copy_statvfs_info(sbp, mp);
	return 0;
}

namespace {

int
udf_start(struct mount *, int)
{
	return 0;
}

// Does more the longer the caller is ready to wait: a lazy sync writes nothing here, other modes
// write the dirty nodes, and MNT_WAIT adds the VAT and the space tables.
int
udf_sync(struct mount *mp, int waitfor, kauth_cred_t cred)
{
	struct udf_mount *ump = VFSTOUDF(mp);
	if (ump == nullptr || (mp->mnt_flag & MNT_RDONLY))
		return 0;
	ump->syncing = 1;
	if (waitfor != MNT_LAZY)
		udf_do_sync(ump, cred, waitfor);
	if (waitfor == MNT_WAIT) {
		// The volume's own tables, so that a crash after a waiting sync
		// finds them as current as the files.
		if ((ump->lvclose & UDF_WRITE_VAT) && ump->vat_node != nullptr)
			(void)udf_writeout_vat(ump);
		// The flag is cleared once the physical space tables are written. If that write fails it
		// stays set, so a later waiting sync tries again.
		if (ump->lvclose & UDF_WRITE_PART_BITMAPS) {
			if (udf_write_metadata_partition_spacetable(ump, 1) != 0)
				printf("udf_writeout_system_files :  writeout of metadata space "
				    "bitmap failed\n");
			if (udf_write_physical_partition_spacetables(ump, 1) != 0)
				printf("udf_writeout_system_files : writeout of space tables "
				    "failed\n");
			else
				ump->lvclose &= ~UDF_WRITE_PART_BITMAPS;
		}
	}
	ump->syncing = 0;
	return 0;
}

int
udf_vget(struct mount *, ino_t, struct vnode **)
{
	return EOPNOTSUPP;
}

int
udf_fhtovp(struct mount *, void *, struct vnode **)
{
	return EOPNOTSUPP;
}

int
udf_vptofh(struct vnode *, void *, size_t *)
{
	return EOPNOTSUPP;
}

// Node memory comes from this pool, so it has to exist before the first node is read.
void
udf_init(void)
{
	pool_init(&udf_node_pool, sizeof(struct udf_node), 0, 0, 0, "udf_node_pool", nullptr,
	    IPL_NONE);
}

void
udf_reinit(void)
{
}

void
udf_done(void)
{
	pool_destroy(&udf_node_pool);
}

int
udf_mountroot(void)
{
	return EOPNOTSUPP;
}

int
udf_snapshot(struct mount *, struct vnode *, void *)
{
	return EOPNOTSUPP;
}

// The list of operation vectors to set up for this file system; the null pointer ends it.
const struct vnodeopv_desc *const udf_vnodeopv_descs[] = {
	&udf_vnodeop_opv_desc,
	nullptr,
};

} // namespace

struct pool udf_node_pool;

// Command 0 attaches the file system and 1 detaches it. Attaching comes before the sysctl nodes
// are made and detaching before they are removed, so an error from either leaves the nodes as they
// were.
int
udf_modcmd(int cmd, void *)
{
	int error;
	switch (cmd) {
	case 0:
		error = vfs_attach(&udf_vfsops);
		if (error)
			return error;
		sysctl_createv(&udf_sysctl_log, 0, nullptr, nullptr, CTLFLAG_PERMANENT,
		    CTLTYPE_NODE, "vfs", nullptr, nullptr, 0, nullptr, 0, CTL_VFS, CTL_EOL);
		sysctl_createv(&udf_sysctl_log, 0, nullptr, nullptr, CTLFLAG_PERMANENT,
		    CTLTYPE_NODE, "udf", nullptr, nullptr, 0, nullptr, 0, CTL_VFS, 24, CTL_EOL);
		return 0;
	case 1:
		error = vfs_detach(&udf_vfsops);
		if (error)
			return error;
		sysctl_teardown(&udf_sysctl_log);
		return 0;
	default:
		return ENOTTY;
	}
}

// The table through which the kernel reaches the functions above. The minimum argument size agrees
// with the check in udf_mount, and a null member marks an operation that is not provided.
struct vfsops udf_vfsops = {
	.vfs_name = "udf",
	.vfs_min_mount_data = sizeof(struct udf_args),
	.vfs_mount = udf_mount,
	.vfs_start = udf_start,
	.vfs_unmount = udf_unmount,
	.vfs_root = udf_root,
	.vfs_quotactl = nullptr,
	.vfs_statvfs = udf_statvfs,
	.vfs_sync = udf_sync,
	.vfs_vget = udf_vget,
	.vfs_fhtovp = udf_fhtovp,
	.vfs_vptofh = udf_vptofh,
	.vfs_init = udf_init,
	.vfs_reinit = udf_reinit,
	.vfs_done = udf_done,
	.vfs_mountroot = udf_mountroot,
	.vfs_snapshot = udf_snapshot,
	.vfs_extattrctl = nullptr,
	.vfs_suspendctl = nullptr,
	.vfs_renamelock_enter = genfs_renamelock_enter,
	.vfs_renamelock_exit = genfs_renamelock_exit,
	.vfs_fsync = nullptr,
	.vfs_opv_descs = udf_vnodeopv_descs,
	.vfs_refcount = 0,
	.vfs_list = {},
};

// Its record among the built-in modules.
BUILTIN_VFS_CMD(udf, "udf", udf_vfsops, nullptr, udf_modcmd);
