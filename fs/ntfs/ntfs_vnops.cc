// The NTFS vnode operations: lookup with "." and "..", one owner, group
// and mode for every file, reads of any attribute, writes in place
// inside the data size, the buffer strategy over the attribute routines.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/dirent.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/stat.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "miscfs/genfs/genfs.h"
#include "miscfs/genfs/genfs_node.h"
#include "fs/ntfs/ntfs.h"

// Serves vnode calls on a mounted NTFS volume by turning each into work on one attribute of one
// record. The vnode leads to an fnode, which names the attribute and holds its size and times; the
// fnode leads to the ntnode for the record, and that to the volume. Reads and writes arrive with a
// uio in ntfs_read and ntfs_write, or with a buffer in ntfs_strategy, and both ways end in the
// same attribute routines. The data size in the fnode is the limit for all of them, and no write
// moves it. ntfs_lookup makes the names reachable, and ntfs_reclaim takes the vnode and fnode
// apart again.
const struct genfsops ntfs_genfsops = {
	.gop_size = nullptr,
	.gop_alloc = nullptr,
	.gop_write = genfs_compat_gop_write,
	.gop_markupdate = nullptr,
};

namespace {

// Stands in the default slot of the operation table, so an operation without an entry of its own
// fails with ENOTTY.
int
ntfs_bypass(void *)
{
	return ENOTTY;
}

// Gathers attributes from three places: owner, group and mode from the volume, link count and
// number from the ntnode, size and times from the fnode. Two attributes of one record can
// therefore differ in size yet share a link count.
int
ntfs_getattr(void *v)
{
	struct vop_getattr_args *ap = (struct vop_getattr_args *)v;
	struct vnode *vp = ap->a_vp;
	struct fnode *fp = VTOF(vp);
	struct ntnode *ip = fp->fnd_nt;
	struct ntfs_volume *ntmp = ip->nt_vol;
	struct vattr *vap = ap->a_vap;
	// A node a lookup made has not read its record yet: the link count
	// lives there.
	if (!(ip->nt_flags & NTFS_NT_LOADED)) {
		ntfs_ntget(ip);
		// The flag is tested again once the ntnode is held, since another thread may have loaded
		// the record in the meantime.
		int error = (ip->nt_flags & NTFS_NT_LOADED) ? 0 : ntfs_loadntnode(ntmp, ip);
		ntfs_ntput(ip);
		if (error)
			return error;
	}
	// Marks every field as having no value first, so that a field not set below reads as unknown
	// instead of as stack garbage.
	vattr_null(vap);
	vap->va_type = vp->v_type;
	vap->va_mode = (mode_t)ntmp->nv_mode;
	vap->va_nlink = ip->nt_nlink;
	vap->va_uid = ntmp->nv_uid;
	vap->va_gid = ntmp->nv_gid;
	vap->va_fsid = ip->nt_dev;
	vap->va_fileid = (ino_t)ip->nt_ino;
	vap->va_size = fp->fnd_size;
	vap->va_bytes = fp->fnd_allocated;
	vap->va_atime = ntfs_nttimetounix(fp->fnd_times[3]);
	vap->va_mtime = ntfs_nttimetounix(fp->fnd_times[1]);
	vap->va_ctime = ntfs_nttimetounix(fp->fnd_times[0]);
	vap->va_flags = ip->nt_flags;
	vap->va_gen = 0;
	vap->va_blocksize = (long)ntmp->nv_cpsize;
	vap->va_rdev = 0;
	vap->va_filerev = 0;
	vap->va_vaflags = 0;
	return 0;
}

// Only gives up the lock the vnode arrives with. The fnode stays attached, so the vnode can be
// used again until ntfs_reclaim runs.
int
ntfs_inactive(void *v)
{
	struct vop_inactive_args *ap = (struct vop_inactive_args *)v;
	VOP_UNLOCK(ap->a_vp);
	return 0;
}

// Takes the vnode apart in a fixed order. Buffers go first, while v_data still leads to the fnode,
// because a buffer written out at this point comes back through ntfs_strategy, which needs the
// fnode to find its attribute.
int
ntfs_reclaim(void *v)
{
	struct vop_reclaim_args *ap = (struct vop_reclaim_args *)v;
	struct vnode *vp = ap->a_vp;
	struct fnode *fp = VTOF(vp);
	struct ntnode *ip = fp->fnd_nt;
	(void)vinvalbuf(vp, 1, FSCRED, curlwp, false, 0);
	// The ntnode is held across the release of the fnode and reached through the local ip, since
	// fp must not be touched after ntfs_frele.
	ntfs_ntget(ip);
	vrele(ip->nt_devvp);
	genfs_node_destroy(vp);
	// Cleared before the release, so the fnode never points at a vnode that is going away.
	fp->fnd_vp = nullptr;
	ntfs_frele(fp);
	ntfs_ntput(ip);
	vp->v_data = nullptr;
	return 0;
}

int
ntfs_print(void *v)
{
	struct vop_print_args *ap = (struct vop_print_args *)v;
	struct ntnode *ip = VTONT(ap->a_vp);
	printf("tag VT_NTFS, ino %llu, flag %#x, usecount %d, nlink %ld\n",
	    (unsigned long long)ip->nt_ino, ip->nt_flags, ip->nt_usecount, (long)ip->nt_nlink);
	printf("       ");
	printf("\n");
	return 0;
}

// Cuts the request to what lies before the end of the data. With a size of 1000, a read of 512
// bytes at 900 gives n = 100; at 1000 or beyond it returns 0 with nothing moved, which callers
// take as end of file.
int
ntfs_read(void *v)
{
	struct vop_read_args *ap = (struct vop_read_args *)v;
	struct vnode *vp = ap->a_vp;
	struct fnode *fp = VTOF(vp);
	struct ntnode *ip = fp->fnd_nt;
	struct uio *uio = ap->a_uio;
	if (uio->uio_offset < 0)
		return EINVAL;
	// Must come before the subtraction below, which is unsigned and would wrap to a huge count for
	// an offset past the end.
	if ((uint64_t)uio->uio_offset > fp->fnd_size)
		return 0;
	const uint64_t n = MIN((uint64_t)uio->uio_resid, fp->fnd_size - (uint64_t)uio->uio_offset);
	if (n == 0)
		return 0;
	int error = ntfs_readattr(ip->nt_vol, ip, fp->fnd_attrtype, fp->fnd_attrname,
	    uio->uio_offset, (size_t)n, nullptr, uio);
	if (error)
		printf("ntfs_read: ntfs_readattr failed: %d\n", error);
	return error;
}

// Overwrites existing data only. With a size of 1000, 100 bytes at 900 are accepted, while 101
// bytes are refused whole with EFBIG; nothing is written up to the limit first.
int
ntfs_write(void *v)
{
	struct vop_write_args *ap = (struct vop_write_args *)v;
	struct vnode *vp = ap->a_vp;
	struct fnode *fp = VTOF(vp);
	struct ntnode *ip = fp->fnd_nt;
	struct uio *uio = ap->a_uio;
	if (uio->uio_offset < 0)
		return EINVAL;
	if ((uint64_t)uio->uio_offset + (uint64_t)uio->uio_resid > fp->fnd_size) {
		printf("ntfs_write: CAN'T WRITE BEYOND END OF FILE\n");
		return EFBIG;
	}
	size_t written;
	// The data is described by the uio, so the buffer argument is null; ntfs_strategy calls the
	// same routine the other way round.
	return ntfs_writeattr_plain(ip->nt_vol, ip, fp->fnd_attrtype, fp->fnd_attrname,
	    uio->uio_offset, (size_t)uio->uio_resid, nullptr, &written, uio);
}

// Checks against the one mode of the volume with execute permission added for everybody: 0600 is
// judged as 0711. Without the added bits, a volume mode such as 0644 would stop the VEXEC check in
// ntfs_lookup, and directories could not be searched.
int
ntfs_access(void *v)
{
	struct vop_access_args *ap = (struct vop_access_args *)v;
	struct vnode *vp = ap->a_vp;
	struct ntfs_volume *ntmp = VTONT(vp)->nt_vol;
	if ((ap->a_mode & VWRITE) && (vp->v_mount->mnt_flag & MNT_RDONLY)) {
		switch (vp->v_type) {
		case VDIR:
		case VLNK:
		case VREG:
			return EROFS;
		// Other types go on to the permission check, as writing to a device or a pipe does not
		// change the volume.
		default:
			break;
		}
	}
	const int decision = genfs_can_access(vp->v_type, (mode_t)(ntmp->nv_mode | 0111),
	    ntmp->nv_uid, ntmp->nv_gid, (mode_t)ap->a_mode, ap->a_cred);
	// The mode-bit result is only a proposal; kauth has the last word.
	return kauth_authorize_vnode(ap->a_cred, kauth_mode_to_action((mode_t)ap->a_mode), vp,
	    nullptr, decision);
}

// Nothing is kept per open, so open and close have no work to do.
int
ntfs_open(void *)
{
	return 0;
}

int
ntfs_close(void *)
{
	return 0;
}

// Maps a block to itself on the file's own vnode, so ntfs_strategy receives block numbers within
// the attribute, not on the disk. Each result pointer may be null, and a run of 0 announces no
// adjoining blocks.
int
ntfs_bmap(void *v)
{
	struct vop_bmap_args *ap = (struct vop_bmap_args *)v;
	if (ap->a_vpp != nullptr)
		*ap->a_vpp = ap->a_vp;
	if (ap->a_bnp != nullptr)
		*ap->a_bnp = ap->a_bn;
	if (ap->a_runp != nullptr)
		*ap->a_runp = 0;
	return 0;
}

// Moves one buffer. Block numbers count in clusters: with 4096-byte clusters, block 3 starts at
// 12288. If the size is 13000, a 4096-byte read there takes 712 bytes from the attribute and
// zeroes the other 3384. Whatever the outcome, biodone is called once, because someone may be
// sleeping on the buffer.
int
ntfs_strategy(void *v)
{
	struct vop_strategy_args *ap = (struct vop_strategy_args *)v;
	struct buf *bp = ap->a_bp;
	struct vnode *vp = ap->a_vp;
	struct fnode *fp = VTOF(vp);
	struct ntnode *ip = fp->fnd_nt;
	struct ntfs_volume *ntmp = ip->nt_vol;
	const uint64_t off = (uint64_t)bp->b_blkno * ntmp->nv_cpsize;
	int error = 0;
	if (bp->b_flags & B_READ) {
		// A block wholly past the end reads as zeros without touching the attribute; this also
		// keeps the subtraction below from wrapping.
		if (off >= fp->fnd_size) {
			memset(bp->b_data, 0, (size_t)bp->b_bcount);
			bp->b_resid = 0;
		} else {
			const size_t toread = (size_t)MIN((uint64_t)bp->b_bcount, fp->fnd_size - off);
			error = ntfs_readattr(ntmp, ip, fp->fnd_attrtype, fp->fnd_attrname, (off_t)off,
			    toread, bp->b_data, nullptr);
			if (error) {
				printf("ntfs_strategy: ntfs_readattr failed\n");
				bp->b_error = error;
			}
			memset((uint8_t *)bp->b_data + toread, 0, (size_t)bp->b_bcount - toread);
		}
	} else {
		if (off + (uint64_t)bp->b_bcount > fp->fnd_size) {
			printf("ntfs_strategy: CAN'T EXTEND FILE\n");
			bp->b_error = error = EFBIG;
		} else {
			// After the test above this equals b_bcount.
			const size_t towrite = (size_t)MIN((uint64_t)bp->b_bcount, fp->fnd_size - off);
			size_t tmp;
			error = ntfs_writeattr_plain(ntmp, ip, fp->fnd_attrtype, fp->fnd_attrname,
			    (off_t)off, towrite, bp->b_data, &tmp, nullptr);
			if (error) {
				printf("ntfs_strategy: ntfs_writeattr fail\n");
				bp->b_error = error;
			}
		}
	}
	biodone(bp);
	return error;
}

// A request to flush the disk's own cache is turned down before any buffer is written.
int
ntfs_fsync(void *v)
{
	struct vop_fsync_args *ap = (struct vop_fsync_args *)v;
	if (ap->a_flags & FSYNC_CACHE)
		return EOPNOTSUPP;
	return vflushbuf(ap->a_vp, ap->a_flags);
}

// A name not listed returns EINVAL and leaves *retval untouched.
int
ntfs_pathconf(void *v)
{
	struct vop_pathconf_args *ap = (struct vop_pathconf_args *)v;
	register_t *retval = ap->a_retval;
	switch (ap->a_name) {
	case 1:		// link max
		*retval = 1;
		return 0;
	case 4:		// name max
		*retval = (register_t)ap->a_vp->v_mount->mnt_stat.f_namemax;
		return 0;
	case 5:		// path max
		*retval = 1024;
		return 0;
	case 7:		// chown restricted
		*retval = 1;
		return 0;
	case 8:		// no truncation
		*retval = 0;
		return 0;
	case 10:	// synchronous I/O
		*retval = 1;
		return 0;
	case 11:	// file-size bits
		*retval = 64;
		return 0;
	default:
		return EINVAL;
	}
}

// Resolves one component: permission first, then the name cache, then ".", "..", or a search of
// the directory. dvp is locked again on every return, also after the unlock that ".." needs.
int
ntfs_lookup(void *v)
{
	struct vop_lookup_args *ap = (struct vop_lookup_args *)v;
	struct vnode *dvp = ap->a_dvp;
	struct vnode **vpp = ap->a_vpp;
	struct componentname *cnp = ap->a_cnp;
	struct fnode *dfp = VTOF(dvp);
	struct ntnode *dip = dfp->fnd_nt;
	struct ntfs_volume *ntmp = dip->nt_vol;
	*vpp = nullptr;
	int error = VOP_ACCESS(dvp, VEXEC, cnp->cn_cred);
	if (error)
		return error;
	if ((cnp->cn_flags & ISLASTCN) && (dvp->v_mount->mnt_flag & MNT_RDONLY) &&
	    (cnp->cn_nameiop == DELETE || cnp->cn_nameiop == RENAME))
		return EROFS;
	// A negative result means the cache knows nothing. Zero is a hit, and a positive value is an
	// answer too, such as ENOENT for a name known to be absent.
	error = cache_lookup(dvp, vpp, cnp);
	if (error >= 0)
		return error;
	if (cnp->cn_namelen == 1 && cnp->cn_nameptr[0] == '.') {
		// The caller gets a second reference to the same vnode, which it will drop separately from
		// dvp.
		vref(dvp);
		*vpp = dvp;
		return 0;
	}
	if (cnp->cn_flags & ISDOTDOT) {
		// Vnode locks are taken from parent to child. Holding the child while locking its parent
		// could deadlock with a lookup on its way down.
		VOP_UNLOCK(dvp);
		struct ntvattr *vap;
		error = ntfs_ntvattrget(ntmp, dip, NTFS_A_NAME, nullptr, 0, &vap);
		if (error) {
			vn_lock(dvp, LK_EXCLUSIVE | LK_RETRY);
			return error;
		}
		uint64_t parent = 0;
		// The name attribute starts with the reference to the parent directory, and its first four
		// bytes are taken as the record number: 05 00 00 00 gives 5. This works only if the data
		// lies in the record itself and not in runs.
		if (!(vap->va_flags & NTFS_AF_INRUN) && vap->va_datalen >= 4)
			parent = ntfs_le32(vap->va_data);
		else
			error = EINVAL;
		if (error == 0)
			error = dvp->v_mount->mnt_op->vfs_vget(dvp->v_mount, (ino_t)parent, vpp);
		// Released whether or not the parent was found, but only after its data has been read.
		ntfs_ntvattrrele(vap);
		vn_lock(dvp, LK_EXCLUSIVE | LK_RETRY);
		if (error)
			return error;
	} else {
		error = ntfs_ntlookupfile(ntmp, dvp, cnp, vpp);
		if (error)
			return error;
	}
	// Reached only with a vnode in *vpp; failed searches have returned above and are not entered
	// here.
	cache_enter(dvp, *vpp, cnp);
	return 0;
}

// Binds operations to routines. Those that would create, remove or rename a name or set attributes
// answer EOPNOTSUPP, so writing data in place is the one change offered. The null pair ends the
// list.
const struct vnodeopv_entry_desc ntfs_vnodeop_entries[] = {
	{&vop_default_desc, ntfs_bypass},
	{&vop_lookup_desc, ntfs_lookup},
	{&vop_create_desc, genfs_eopnotsupp},
	{&vop_mknod_desc, genfs_eopnotsupp},
	{&vop_open_desc, ntfs_open},
	{&vop_close_desc, ntfs_close},
	{&vop_access_desc, ntfs_access},
	{&vop_getattr_desc, ntfs_getattr},
	{&vop_setattr_desc, genfs_eopnotsupp},
	{&vop_read_desc, ntfs_read},
	{&vop_write_desc, ntfs_write},
	{&vop_fcntl_desc, genfs_fcntl},
	{&vop_ioctl_desc, genfs_enoioctl},
	{&vop_poll_desc, genfs_poll},
	{&vop_kqfilter_desc, genfs_kqfilter},
	{&vop_revoke_desc, genfs_revoke},
	{&vop_mmap_desc, genfs_mmap},
	{&vop_fsync_desc, ntfs_fsync},
	{&vop_seek_desc, genfs_seek},
	{&vop_remove_desc, genfs_eopnotsupp},
	{&vop_link_desc, genfs_eopnotsupp},
	{&vop_rename_desc, genfs_eopnotsupp},
	{&vop_mkdir_desc, genfs_eopnotsupp},
	{&vop_rmdir_desc, genfs_eopnotsupp},
	{&vop_symlink_desc, genfs_eopnotsupp},
	{&vop_readdir_desc, ntfs_readdir},
	{&vop_readlink_desc, genfs_eopnotsupp},
	{&vop_abortop_desc, genfs_abortop},
	{&vop_inactive_desc, ntfs_inactive},
	{&vop_reclaim_desc, ntfs_reclaim},
	{&vop_lock_desc, genfs_lock},
	{&vop_unlock_desc, genfs_unlock},
	{&vop_bmap_desc, ntfs_bmap},
	{&vop_strategy_desc, ntfs_strategy},
	{&vop_print_desc, ntfs_print},
	{&vop_islocked_desc, genfs_islocked},
	{&vop_pathconf_desc, ntfs_pathconf},
	{&vop_advlock_desc, genfs_nullop},
	{&vop_bwrite_desc, vn_bwrite},
	{&vop_getpages_desc, genfs_compat_getpages},
	{&vop_putpages_desc, genfs_putpages},
	{nullptr, nullptr},
};

} // namespace

// Filled in from the description below when the file system is attached; vnodes cannot be made
// with it earlier.
vop_t *ntfs_vnodeop_p;
const struct vnodeopv_desc ntfs_vnodeop_opv_desc = {&ntfs_vnodeop_p, ntfs_vnodeop_entries};
