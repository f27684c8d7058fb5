// ext2 vnode operations: attributes, access, reading files, directories
// and links, the vnode life cycle, and the operation vector.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/dkio.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/fcntl.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/stat.h"
#include "sys/time.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "miscfs/genfs/genfs.h"
#include "miscfs/genfs/genfs_node.h"
#include "ufs/ufs/inode.h"
#include "ufs/ufs/ufs_extern.h"
#include "ufs/ext2fs/ext2fs.h"

// Answers the kernel's operations on single ext2 files, mostly from the in-core copy of the disk
// inode, i_e2din. A vnode's life runs from ext2fs_vinit, which gives a freshly loaded inode its
// type and operations, to ext2fs_reclaim, which writes it back and frees it. In between, calls
// arrive through the vector this pointer refers to, which is built from the entry table at the
// end. Each operation takes a single untyped pointer and casts it to its own argument structure.
vop_t *ext2fs_vnodeop_p;

// Callbacks for the generic page code, attached to each vnode by genfs_node_init when the inode is
// loaded.
const struct genfsops ext2fs_genfsops = {genfs_size, ext2fs_gop_alloc, genfs_gop_write, nullptr};

int	ext2fs_lookup(void *);
int	ext2fs_readdir(void *);
int	ext2fs_create(void *);
int	ext2fs_mknod(void *);
int	ext2fs_symlink(void *);
int	ext2fs_link(void *);
int	ext2fs_remove(void *);
int	ext2fs_rmdir(void *);
int	ext2fs_mkdir(void *);
int	ext2fs_rename(void *);

namespace {

// Mode-type bits to vnode types.
enum vtype
ext2fs_vtype(uint16_t mode)
{
	// Only the type bits count: mode 0100644 masks to S_IFREG and gives VREG. Mode 0, as left for
	// a deleted inode, gives VNON.
	switch (mode & S_IFMT) {
	case S_IFREG: return VREG;
	case S_IFDIR: return VDIR;
	case S_IFLNK: return VLNK;
	case S_IFBLK: return VBLK;
	case S_IFCHR: return VCHR;
	case S_IFIFO: return VFIFO;
	case S_IFSOCK: return VSOCK;
	default: return VNON;
	}
}

} // namespace

// Completes a vnode once its disk inode is in memory; the type must be set first, as the choices
// after it depend on it. Device nodes and fifos do not keep the ordinary operations: a fifo
// switches to its own vector here, and devices are handed to ext2fs_spec_vinit.
int
ext2fs_vinit(struct mount *mp, struct vnode **vpp)
{
	struct vnode *vp = *vpp;
	struct inode *ip = VTOI(vp);
	vp->v_type = ext2fs_vtype(ip->i_e2din->ei_mode);
	if (vp->v_type == VCHR || vp->v_type == VBLK)
		ext2fs_spec_vinit(vp, ip->i_e2din);
	else if (vp->v_type == VFIFO)
		vp->v_op = ext2fs_fifoop_p;
	if (ip->i_number == UFS_ROOT_INUMBER)
		vp->v_vflag |= VV_ROOT;
	ip->i_modrev = ufs_uptime_revision();
	return 0;
}

int
ext2fs_readlink(void *v)
{
	struct vop_readlink_args *ap = (struct vop_readlink_args *)v;
	struct vnode *vp = ap->a_vp;
	struct inode *ip = VTOI(vp);
	// A short target is stored in place of the block pointers and copied straight from the inode.
	// Its length is the file size, so a damaged size beyond that area gives EIO instead of reading
	// past it. Longer targets are read like file data.
	if (ext2fs_shortlink(ip)) {
		size_t len = (size_t)ext2fs_size(ip);
		if (len > sizeof(ip->i_e2din->ei_blocks))
			return EIO;
		return uiomove(ip->i_e2din->ei_blocks, len, ap->a_uio);
	}
	struct vop_read_args ra = {&vop_read_desc, vp, ap->a_uio, 0, ap->a_cred};
	return ext2fs_read(&ra);
}

int
ext2fs_getattr(void *v)
{
	struct vop_getattr_args *ap = (struct vop_getattr_args *)v;
	struct vnode *vp = ap->a_vp;
	struct inode *ip = VTOI(vp);
	const struct ext2_disk_inode *di = ip->i_e2din;
	struct vattr *vap = ap->a_vap;

	// Pending access, change and update marks are turned into times first, so the values copied
	// below are current.
	ext2fs_itimes(ip, nullptr, nullptr, nullptr);
	vattr_null(vap);
	vap->va_fsid = ip->i_dev;
	vap->va_fileid = ip->i_number;
	// Permission bits only; the file type is reported through va_type.
	vap->va_mode = di->ei_mode & ALLPERMS;
	vap->va_nlink = di->ei_nlink;
	vap->va_uid = ip->i_owner;
	vap->va_gid = ip->i_group;
	vap->va_rdev = (dev_t)di->ei_blocks[0];
	vap->va_size = vp->v_size;
	vap->va_atime.tv_sec = (time_t)di->ei_atime;
	// The inode fields read here hold whole seconds, so the nanosecond parts are zero.
	vap->va_atime.tv_nsec = 0;
	vap->va_mtime.tv_sec = (time_t)di->ei_mtime;
	vap->va_mtime.tv_nsec = 0;
	vap->va_ctime.tv_sec = (time_t)di->ei_ctime;
	vap->va_ctime.tv_nsec = 0;
	vap->va_flags = 0;
	if (di->ei_flags & E2DI_APPEND)
		vap->va_flags |= 0x4;		// user append-only
	if (di->ei_flags & E2DI_IMMUTABLE)
		vap->va_flags |= 0x2;		// user immutable
	vap->va_gen = di->ei_gen;
	if (vp->v_type == VBLK)
		vap->va_blocksize = 2048;
	else if (vp->v_type == VCHR)
		vap->va_blocksize = 65536;
	else
		vap->va_blocksize = (long)vp->v_mount->mnt_stat.f_iosize;
	// The inode counts device-sized units, not file-system blocks: a count of 8 with DEV_BSIZE 512
	// is 4096 bytes.
	vap->va_bytes = (uint64_t)di->ei_nblock * DEV_BSIZE;
	vap->va_type = vp->v_type;
	vap->va_filerev = ip->i_modrev;
	return 0;
}

int
ext2fs_access(void *v)
{
	struct vop_access_args *ap = (struct vop_access_args *)v;
	struct vnode *vp = ap->a_vp;
	struct inode *ip = VTOI(vp);
	mode_t mode = ap->a_mode;

	if (mode & VWRITE) {
		// A read-only mount blocks writing only where it would change the volume. Writing to a
		// device, fifo or socket goes elsewhere and is still allowed.
		switch (vp->v_type) {
		case VDIR:
		case VLNK:
		case VREG:
			if (vp->v_mount->mnt_flag & MNT_RDONLY)
				return EROFS;
			break;
		default:
			break;
		}
		// Tested before the credentials, so no privilege gets past an immutable file here.
		if (ip->i_e2din->ei_flags & E2DI_IMMUTABLE)
			return EPERM;
	}
	return genfs_can_access(vp->v_type, ip->i_e2din->ei_mode & ALLPERMS, ip->i_owner,
	    ip->i_group, mode, ap->a_cred);
}

int
ext2fs_open(void *v)
{
	struct vop_open_args *ap = (struct vop_open_args *)v;
	struct inode *ip = VTOI(ap->a_vp);
	// An append-only file may be opened for reading, or for writing with O_APPEND. FWRITE alone
	// matches the comparison and is refused.
	if ((ip->i_e2din->ei_flags & E2DI_APPEND) && (ap->a_mode & (FWRITE | O_APPEND)) == FWRITE)
		return EPERM;
	return 0;
}

// Takes the inode apart when its vnode is given up. The order matters: the write-back and the
// freeing of the number both need i_e2din, so memory is released last.
int
ext2fs_reclaim(void *v)
{
	struct vop_reclaim_args *ap = (struct vop_reclaim_args *)v;
	struct vnode *vp = ap->a_vp;
	struct inode *ip = VTOI(vp);
	// i_e2din is null if reading the inode failed in ext2fs_vget; there is nothing to write back
	// then.
	if (ip->i_e2din != nullptr && !(vp->v_mount->mnt_flag & MNT_RDONLY))
		(void)ext2fs_update(vp, nullptr, nullptr, 0);
	// The file's cached blocks name this vnode: none may outlive it.
	(void)vinvalbuf(vp, 1, FSCRED, curlwp, false, 0);
	ufs_ihashrem(ip);
	// The number is free for others only once it is out of the hash.
	if (ip->i_freedmode == 1 && !(vp->v_mount->mnt_flag & MNT_RDONLY))
		(void)ext2fs_vfree(vp, ip->i_number, ip->i_e2din->ei_mode);
	genfs_node_destroy(vp);
	// Null when loading failed before the device reference was taken.
	if (ip->i_devvp != nullptr) {
		vrele(ip->i_devvp);
		ip->i_devvp = nullptr;
	}
	if (ip->i_e2din != nullptr)
		kmem_free(ip->i_e2din, EXT2_DINODE_SIZE);
	kmem_free(ip, sizeof(*ip));
	vp->v_data = nullptr;
	return 0;
}

// Data blocks are flushed first, then the inode unless only data was asked for, then the drive's
// cache on request. The first error ends the sequence, so a later step never hides a failed one.
int
ext2fs_fsync(void *v)
{
	struct vop_fsync_args *ap = (struct vop_fsync_args *)v;
	int error = vflushbuf(ap->a_vp, ap->a_flags);
	if (error == 0 && !(ap->a_flags & FSYNC_DATAONLY))
		error = ext2fs_update(ap->a_vp, nullptr, nullptr,
		    (ap->a_flags & FSYNC_WAIT) ? UPDATE_WAIT : 0);
	if (error == 0 && (ap->a_flags & FSYNC_CACHE)) {
		// And out of the drive's cache.
		int arg = 0;
		error = VOP_IOCTL(VTOI(ap->a_vp)->i_devvp, DIOCSYNCCACHE, &arg, FWRITE, ap->a_cred);
	}
	return error;
}

int
ext2fs_print(void *v)
{
	struct vop_print_args *ap = (struct vop_print_args *)v;
	struct inode *ip = VTOI(ap->a_vp);
	printf("tag VT_EXT2FS, ino %llu, on dev %llu\n", (unsigned long long)ip->i_number,
	    (unsigned long long)ip->i_dev);
	return 0;
}

// Pairs each operation with its function. Operations not listed fall to the default entry, which
// returns an error, and the null pair ends the table.
static const struct vnodeopv_entry_desc ext2fs_vnodeop_entries[] = {
	{&vop_default_desc, vn_default_error},
	{&vop_lookup_desc, ext2fs_lookup},
	{&vop_create_desc, ext2fs_create},
	{&vop_mknod_desc, ext2fs_mknod},
	{&vop_open_desc, ext2fs_open},
	{&vop_close_desc, genfs_nullop},
	{&vop_access_desc, ext2fs_access},
	{&vop_getattr_desc, ext2fs_getattr},
	{&vop_setattr_desc, ext2fs_setattr},
	{&vop_read_desc, ext2fs_read},
	{&vop_write_desc, ext2fs_write},
	{&vop_fsync_desc, ext2fs_fsync},
	{&vop_seek_desc, genfs_seek},
	{&vop_ioctl_desc, genfs_enoioctl},
	{&vop_fcntl_desc, genfs_fcntl},
	{&vop_poll_desc, genfs_poll},
	{&vop_kqfilter_desc, genfs_kqfilter},
	{&vop_revoke_desc, genfs_revoke},
	{&vop_remove_desc, ext2fs_remove},
	{&vop_link_desc, ext2fs_link},
	{&vop_rename_desc, ext2fs_rename},
	{&vop_mkdir_desc, ext2fs_mkdir},
	{&vop_rmdir_desc, ext2fs_rmdir},
	{&vop_symlink_desc, ext2fs_symlink},
	{&vop_readdir_desc, ext2fs_readdir},
	{&vop_readlink_desc, ext2fs_readlink},
	{&vop_abortop_desc, genfs_abortop},
	{&vop_inactive_desc, ext2fs_inactive},
	{&vop_reclaim_desc, ext2fs_reclaim},
	{&vop_lock_desc, genfs_lock},
	{&vop_unlock_desc, genfs_unlock},
	{&vop_islocked_desc, genfs_islocked},
	{&vop_bmap_desc, ufs_bmap},
	{&vop_strategy_desc, ufs_strategy},
	{&vop_print_desc, ext2fs_print},
	{&vop_bwrite_desc, vn_bwrite},
	{&vop_mmap_desc, genfs_mmap},
	{&vop_getpages_desc, genfs_getpages},
	{&vop_putpages_desc, genfs_putpages},
	{nullptr, nullptr},
};
// Ties the table to ext2fs_vnodeop_p, which is filled in when the file system is attached and
// given to each new vnode by ext2fs_vget.
const struct vnodeopv_desc ext2fs_vnodeop_opv_desc = {&ext2fs_vnodeop_p, ext2fs_vnodeop_entries};
