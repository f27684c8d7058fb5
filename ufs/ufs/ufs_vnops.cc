// Vnode operations FFS and MFS share: opening, access, attributes,
// reading directories and links, the wrappers of special files and fifos,
// and setting up a freshly loaded vnode.

#include "sys/param.h"
#include "sys/lockf.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/dirent.h"
#include "sys/fcntl.h"
#include "sys/fstrans.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/stat.h"
#include "sys/time.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "sys/event.h"
#include "lib/libkern/libkern.h"
#include "miscfs/genfs/genfs.h"
#include "miscfs/specfs/specdev.h"
#include "miscfs/fifofs/fifo.h"
#include "ufs/ufs/dir.h"
#include "ufs/ufs/inode.h"
#include "ufs/ufs/ufs_wapbl.h"
#include "ufs/ufs/quota.h"
#include "ufs/ufs/ufs_extern.h"
#include "ufs/ffs/fs.h"

namespace {

// A positive change charges and a negative one gives back, as in setattr_chown; ufs_access passes
// 0 to ask for a refusal without changing the count.
int
quota_blocks(struct inode *ip, int64_t change, kauth_cred_t cred, int flags)
{
	return chkdq(ip, change, cred, flags);
}

int
quota_inodes(struct inode *ip, int32_t change, kauth_cred_t cred, int flags)
{
	return chkiq(ip, change, cred, flags);
}

bool
is_snapshot(const struct inode *ip)
{
	return (ip->i_flags & SF_SNAPSHOT) != 0;
}

bool
rdonly(const struct vnode *vp)
{
	return (vp->v_mount->mnt_flag & MNT_RDONLY) != 0;
}

int
truncate_to(struct vnode *vp, off_t len, int ioflag, kauth_cred_t cred)
{
	const struct ufsops *ops = VTOI(vp)->i_ump->um_ops;
	if (ops == nullptr || ops->uo_truncate == nullptr)
		return EOPNOTSUPP;
	return ops->uo_truncate(vp, len, ioflag, cred);
}

// Passes an operation to a lower layer's table. An argument record begins with a pointer to its
// descriptor, whose vdesc_offset picks the slot; v goes on unchanged, so the lower function sees
// the same vnode.
int
layer_call(vop_t **layer, void *v)
{
	const struct vnodeop_desc *desc = *(const struct vnodeop_desc **)v;
	if (layer == nullptr || *layer == nullptr)
		return EOPNOTSUPP;
	return (*layer)[desc->vdesc_offset](v);
}

// The read, write and close records all start with the descriptor and
// the vnode.
struct inode *
args_inode(void *v)
{
	return VTOI(((struct vop_read_args *)v)->a_vp);
}

} // namespace

// Reads and writes only set marks in i_flag; the file system's hook turns them into times when
// they are needed. With no mark set or no hook this does nothing.
void
ufs_itimes_pending(struct inode *ip)
{
	const struct ufsops *ops = ip->i_ump->um_ops;
	if (ops != nullptr && ops->uo_itimes != nullptr &&
	    (ip->i_flag & (IN_ACCESS | IN_CHANGE | IN_UPDATE | IN_MODIFY)) != 0)
		ops->uo_itimes(ip, nullptr, nullptr, nullptr);
}

// A missing hook counts as success here, whereas truncate_to reports EOPNOTSUPP for one.
int
ufs_update(struct vnode *vp, const struct timespec *acc, const struct timespec *mod, int flags)
{
	const struct ufsops *ops = VTOI(vp)->i_ump->um_ops;
	if (ops == nullptr || ops->uo_update == nullptr)
		return 0;
	return ops->uo_update(vp, acc, mod, flags);
}

int
ufs_open(void *v)
{
	struct vop_open_args *ap = (struct vop_open_args *)v;
	struct inode *ip = VTOI(ap->a_vp);
	// An append-only file can be opened for writing only together with O_APPEND: FWRITE alone is
	// refused, a plain read passes.
	if ((ip->i_flags & FLAGS_APPEND) && (ap->a_mode & (FWRITE | O_APPEND)) == FWRITE)
		return EPERM;
	return 0;
}

int
ufs_close(void *v)
{
	struct vop_close_args *ap = (struct vop_close_args *)v;
	struct vnode *vp = ap->a_vp;
	fstrans_start(vp->v_mount, FSTRANS_SHARED);
	int wjerr = UFS_WAPBL_BEGIN(vp->v_mount);
	if (vp->v_usecount > 1)
		ufs_itimes_pending(VTOI(vp));
	if (wjerr == 0)
		UFS_WAPBL_END(vp->v_mount);
	fstrans_done(vp->v_mount);
	return 0;
}

int
ufs_access(void *v)
{
	struct vop_access_args *ap = (struct vop_access_args *)v;
	struct vnode *vp = ap->a_vp;
	struct inode *ip = VTOI(vp);
	const mode_t mode = (mode_t)ap->a_mode;

	if (mode & VWRITE) {
		// A read-only mount bars writes only to directories, links and regular files. Devices and
		// fifos fall to the default, as writing to them does not alter data stored on the mount.
		switch (vp->v_type) {
		case VDIR:
		case VLNK:
		case VREG:
			if (rdonly(vp))
				return EROFS;
			{
				fstrans_start(vp->v_mount, FSTRANS_SHARED);
				int error = quota_blocks(ip, 0, ap->a_cred, 0);
				fstrans_done(vp->v_mount);
				if (error)
					return error;
			}
			break;
		default:
			break;
		}
	}
	// The mode is not tested: a snapshot is closed to reads as well, and since this stands before
	// genfs_can_access no credential gets past it.
	if (is_snapshot(ip))
		return EPERM;
	if ((mode & VWRITE) && (ip->i_flags & FLAGS_IMMUTABLE))
		return EPERM;
	return genfs_can_access(vp->v_type, ip->i_filemode & ALLPERMS, ip->i_owner, ip->i_group,
	    mode, ap->a_cred);
}

int
ufs_getattr(void *v)
{
	struct vop_getattr_args *ap = (struct vop_getattr_args *)v;
	struct vnode *vp = ap->a_vp;
	struct inode *ip = VTOI(vp);
	struct vattr *vap = ap->a_vap;

	fstrans_start(vp->v_mount, FSTRANS_SHARED);
	ufs_itimes_pending(ip);
	vap->va_fsid = ip->i_dev;
	vap->va_fileid = ip->i_number;
	vap->va_mode = ip->i_filemode & ALLPERMS;
	vap->va_nlink = (nlink_t)ip->i_nlink;
	vap->va_uid = ip->i_owner;
	vap->va_gid = ip->i_group;
	vap->va_size = (uint64_t)vp->v_size;
	vap->va_gen = ip->i_gennum;
	vap->va_flags = ip->i_flags;
	vap->va_type = vp->v_type;
	vap->va_filerev = ip->i_modrev;
	if (vp->v_type == VBLK)
		vap->va_blocksize = 2048;
	else if (vp->v_type == VCHR)
		vap->va_blocksize = 65536;
	else
		vap->va_blocksize = (long)vp->v_mount->mnt_stat.f_iosize;
	vap->va_rdev = ufs_get_rdev(ip);
	vap->va_bytes = (uint64_t)ufs_blocks(ip) * DEV_BSIZE;
	if (ufs_is_ufs2(ip)) {
		const struct ffs_dinode2 *d = ufs_din2(ip);
		vap->va_atime.tv_sec = (time_t)d->dn_atime;
		vap->va_atime.tv_nsec = d->dn_atimens;
		vap->va_mtime.tv_sec = (time_t)d->dn_mtime;
		vap->va_mtime.tv_nsec = d->dn_mtimens;
		vap->va_ctime.tv_sec = (time_t)d->dn_ctime;
		vap->va_ctime.tv_nsec = d->dn_ctimens;
		vap->va_birthtime.tv_sec = (time_t)d->dn_crtime;
		vap->va_birthtime.tv_nsec = d->dn_crtimens;
	} else {
		const struct ffs_dinode1 *d = ufs_din1(ip);
		vap->va_atime.tv_sec = (time_t)d->dn_atime;
		vap->va_atime.tv_nsec = d->dn_atimens;
		vap->va_mtime.tv_sec = (time_t)d->dn_mtime;
		vap->va_mtime.tv_nsec = d->dn_mtimens;
		vap->va_ctime.tv_sec = (time_t)d->dn_ctime;
		vap->va_ctime.tv_nsec = d->dn_ctimens;
		// UFS1 inodes have no birth time, so 0 is reported; setattr_times likewise ignores a
		// request to set one.
		vap->va_birthtime.tv_sec = 0;
		vap->va_birthtime.tv_nsec = 0;
	}
	vap->va_vaflags = 0;
	fstrans_done(vp->v_mount);
	return 0;
}

namespace {

int
setattr_flags(struct vnode *vp, struct inode *ip, u_long flags, kauth_cred_t cred)
{
	if (rdonly(vp))
		return EROFS;
	if (kauth_cred_geteuid(cred) != ip->i_owner) {
		int error = kauth_authorize_generic(cred, KAUTH_GENERIC_ISSUSER, nullptr);
		if (error)
			return error;
	}
	if (kauth_authorize_generic(cred, KAUTH_GENERIC_ISSUSER, nullptr) == 0) {
		if ((ip->i_flags & (FLAG_SYS_IMMUTABLE | FLAG_SYS_APPEND)) &&
		    kauth_authorize_system(cred, KAUTH_SYSTEM_CHSYSFLAGS, 0, nullptr, nullptr,
		    nullptr) != 0)
			return EPERM;
		// XOR leaves the bits that differ, so the snapshot bits may be passed back unchanged but
		// neither set nor cleared this way.
		if ((ip->i_flags ^ (uint32_t)flags) & (SF_SNAPSHOT | SF_SNAPBROKEN))
			return EPERM;
		ufs_set_flags(ip, (uint32_t)flags);
	} else {
		if ((ip->i_flags & (FLAG_SYS_IMMUTABLE | FLAG_SYS_APPEND)) ||
		    (flags & FLAGS_SYSTEM) || (ip->i_flags & FLAGS_SYSTEM))
			return EPERM;
		ufs_set_flags(ip, (uint32_t)(flags & 0xffff));
	}
	ip->i_flag |= IN_CHANGE;
	return 0;
}

// The charges move with the owner: on any refusal owner, group and
// charges stay as they were.
int
setattr_chown(struct vnode *vp, struct inode *ip, uid_t uid, gid_t gid, kauth_cred_t cred)
{
	if (rdonly(vp))
		return EROFS;
	if (uid == (uid_t)VNOVAL)
		uid = ip->i_owner;
	if (gid == (gid_t)VNOVAL)
		gid = ip->i_group;
	int error = genfs_can_chown(vp, cred, ip->i_owner, ip->i_group, uid, gid);
	if (error)
		return error;
	const uid_t ouid = ip->i_owner;
	const gid_t ogid = ip->i_group;
	// The quota calls name no owner, only the inode, so the old owner is credited before
	// ufs_set_owner and the new one charged after it. For 16 blocks: old owner -16 and -1 inode,
	// switch, new owner +16 and +1.
	const int64_t blocks = ufs_blocks(ip);
	(void)quota_blocks(ip, -blocks, cred, 0);
	(void)quota_inodes(ip, -1, cred, 0);
	ufs_set_owner(ip, uid, gid);
	error = quota_blocks(ip, blocks, cred, 0);
	if (error == 0) {
		error = quota_inodes(ip, 1, cred, 0);
		if (error == 0) {
			ip->i_flag |= IN_CHANGE;
			return 0;
		}
		(void)quota_blocks(ip, -blocks, cred, FORCE);
	}
	// The new owner holds no charge by now: either the block charge failed or it was just taken
	// back. The old ids must return first, then the old charges, with FORCE so that a limit does
	// not stop the undo.
	ufs_set_owner(ip, ouid, ogid);
	(void)quota_blocks(ip, blocks, cred, FORCE);
	(void)quota_inodes(ip, 1, cred, FORCE);
	return error;
}

int
setattr_size(struct vnode *vp, struct inode *ip, uint64_t size, kauth_cred_t cred)
{
	switch (vp->v_type) {
	case VDIR:
		return EISDIR;
	// These succeed without any effect, as a device or fifo has no stored length to cut.
	case VBLK:
	case VCHR:
	case VFIFO:
		return 0;
	case VREG:
		break;
	default:
		return EOPNOTSUPP;
	}
	if (rdonly(vp))
		return EROFS;
	if (is_snapshot(ip))
		return EPERM;
	return truncate_to(vp, (off_t)size, 0, cred);
}

int
setattr_times(struct vnode *vp, struct inode *ip, struct vattr *vap, kauth_cred_t cred)
{
	if (rdonly(vp))
		return EROFS;
	if (is_snapshot(ip))
		return EPERM;
	int error = genfs_can_chtimes(vp, vap->va_vaflags, ip->i_owner, cred);
	if (error)
		return error;
	const int mntflag = vp->v_mount->mnt_flag;
	if (vap->va_atime.tv_sec != VNOVAL && (mntflag & MNT_NOATIME) == 0)
		ip->i_flag |= IN_ACCESS;
	if (vap->va_mtime.tv_sec != VNOVAL) {
		ip->i_flag |= IN_CHANGE | IN_UPDATE;
		if (mntflag & MNT_RELATIME)
			ip->i_flag |= IN_ACCESS;
	}
	if (vap->va_birthtime.tv_sec != VNOVAL && ufs_is_ufs2(ip)) {
		// Stored straight in the inode, because ufs_update below takes only the access and
		// modification times.
		ufs_din2(ip)->dn_crtime = vap->va_birthtime.tv_sec;
		ufs_din2(ip)->dn_crtimens = (int32_t)vap->va_birthtime.tv_nsec;
	}
	return ufs_update(vp, &vap->va_atime, &vap->va_mtime, 0);
}

int
setattr_mode(struct vnode *vp, struct inode *ip, mode_t mode, kauth_cred_t cred)
{
	if (rdonly(vp))
		return EROFS;
	// 0xdb is octal 0333, the write and execute bits: a snapshot may be given 0444, but 0644
	// leaves 0200 under the mask and is refused.
	if (is_snapshot(ip) && (mode & 0xdb))
		return EPERM;
	int error = genfs_can_chmod(vp, cred, ip->i_owner, ip->i_group, mode);
	if (error)
		return error;
	ufs_set_mode(ip, (uint16_t)((ip->i_filemode & S_IFMT) | (mode & ALLPERMS)));
	ip->i_flag |= IN_CHANGE;
	return 0;
}

} // namespace

// Steps in a fixed order; the first failure ends the request, leaving
// the steps before it done.
int
ufs_setattr(void *v)
{
	struct vop_setattr_args *ap = (struct vop_setattr_args *)v;
	struct vnode *vp = ap->a_vp;
	struct inode *ip = VTOI(vp);
	struct vattr *vap = ap->a_vap;
	kauth_cred_t cred = ap->a_cred;
	int error = 0;

	// None of these can be set; VNOVAL in a field means the request does not name it. Nothing has
	// been entered yet, so a plain return will do.
	if ((vap->va_type != VNON) || (vap->va_nlink != (nlink_t)VNOVAL) ||
	    (vap->va_fsid != (dev_t)VNOVAL) || (vap->va_fileid != (ino_t)VNOVAL) ||
	    (vap->va_blocksize != VNOVAL) || (vap->va_rdev != (dev_t)VNOVAL) ||
	    (vap->va_bytes != (uint64_t)VNOVAL) || (vap->va_gen != (u_long)VNOVAL))
		return EINVAL;

	fstrans_start(vp->v_mount, FSTRANS_SHARED);
	int wjerr = UFS_WAPBL_BEGIN(vp->v_mount);
	// Flags go first, for they decide whether the other steps may run. As i_flags is read again
	// below, one request can clear the immutable flag and change the mode.
	if (vap->va_flags != (u_long)VNOVAL) {
		error = setattr_flags(vp, ip, vap->va_flags, cred);
		if (error)
			goto out;
		// Setting such a flag ends the request here with success; other attributes in it are
		// dropped without an error.
		if (vap->va_flags & FLAGS_IMMUTABLE_APPEND)
			goto out;
	}
	if (ip->i_flags & FLAGS_IMMUTABLE_APPEND) {
		error = EPERM;
		goto out;
	}
	if (vap->va_uid != (uid_t)VNOVAL || vap->va_gid != (gid_t)VNOVAL) {
		error = setattr_chown(vp, ip, vap->va_uid, vap->va_gid, cred);
		if (error)
			goto out;
	}
	if (vap->va_size != (uint64_t)VNOVAL) {
		error = setattr_size(vp, ip, vap->va_size, cred);
		if (error)
			goto out;
	}
	if (vap->va_atime.tv_sec != VNOVAL || vap->va_mtime.tv_sec != VNOVAL ||
	    vap->va_birthtime.tv_sec != VNOVAL) {
		error = setattr_times(vp, ip, vap, cred);
		if (error)
			goto out;
	}
	if (vap->va_mode != (mode_t)VNOVAL) {
		error = setattr_mode(vp, ip, vap->va_mode, cred);
		// A mode the file system could not even consider changes nothing
		// a watcher could see; a refused one still tells of the attempt.
		if (rdonly(vp) || (is_snapshot(ip) && (vap->va_mode & 0xdb)))
			goto out;
	}
	VN_KNOTE(vp, NOTE_ATTRIB);
out:
	// Every exit after UFS_WAPBL_BEGIN comes through here. The transaction is ended only if it was
	// begun, and before fstrans_done, the reverse of the order of entry.
	if (wjerr == 0)
		UFS_WAPBL_END(vp->v_mount);
	fstrans_done(vp->v_mount);
	return error;
}

// Directory records in the system's format, from whole directory blocks.
int
ufs_readdir(void *v)
{
	struct vop_readdir_args *ap = (struct vop_readdir_args *)v;
	struct vnode *vp = ap->a_vp;
	struct uio *uio = ap->a_uio;
	struct inode *ip = VTOI(vp);
	struct ufs_mountdata *ump = ip->i_ump;
	const bool typed = ufs_dir_typed(ump);
	const off_t dirblksiz = ump->um_dirchunk;
	int error;

	if (ap->a_cookies != nullptr) {
		*ap->a_cookies = nullptr;
		*ap->a_ncookies = 0;
	}
	if (vp->v_type != VDIR)
		return ENOTDIR;
	const off_t count = uio->uio_resid;
	off_t off = uio->uio_offset;
	if (off < 0 || count < 16)
		return EINVAL;
	// Only whole directory blocks are read: the request must reach the
	// end of the block it starts in.
	const off_t rdlen = count - ((off + count) & (dirblksiz - 1));
	// With 512-byte blocks and room for 1000 bytes, offset 24 ends at 1024, a block edge, so rdlen
	// is 1000; offset 0 gives 512. Room for 300 at offset 0 gives 0 and is refused.
	if (rdlen < 12)
		return EINVAL;
	// The read backs up to the start of the block, where a record is sure to begin; skip is how
	// far the walk must go before it may return entries. Offset 24 gives base 0 and skip 24.
	off_t skip = off & (dirblksiz - 1);
	const size_t readlen = (size_t)(rdlen + skip);
	const off_t base = off - skip;

	char *rbuf = (char *)kmem_alloc(readlen, KM_SLEEP);
	struct iovec riov = {rbuf, readlen};
	struct uio ruio;
	memset(&ruio, 0, sizeof(ruio));
	ruio.uio_iov = &riov;
	ruio.uio_iovcnt = 1;
	ruio.uio_offset = base;
	ruio.uio_resid = readlen;
	ruio.uio_rw = UIO_READ;
	uio_setup_sysspace(&ruio);
	error = VOP_READ(vp, &ruio, 0, ap->a_cred);
	if (error) {
		kmem_free(rbuf, readlen);
		return error;
	}
	const size_t nread = readlen - ruio.uio_resid;

	// Zeroed, so that the padding and the byte after each name are zero and no stale kernel memory
	// reaches the caller.
	char *obuf = (char *)kmem_zalloc((size_t)count, KM_SLEEP);
	off_t *cookies = nullptr;
	size_t ncookiemax = nread / 12, ncookies = 0;
	if (ap->a_cookies != nullptr && ncookiemax > 0)
		cookies = (off_t *)kmem_alloc(ncookiemax * sizeof(off_t), KM_SLEEP);

	size_t pos = 0, olen = 0;
	while (pos + UFS_DIRHDR <= nread) {
		const struct ufs_direntry *ep = (const struct ufs_direntry *)(rbuf + pos);
		const off_t diroff = base + (off_t)pos;
		if (ufs_dirent_bad(ump, ep, (int)(diroff & (dirblksiz - 1))) ||
		    pos + ep->d_reclen > nread) {
			ufs_dirbad(ip, diroff, "bad entry in readdir");
			error = EIO;
			break;
		}
		const int reclen = ep->d_reclen;
		if (skip > 0) {
			// The offset must fall between two records: with skip 24, records of 12 and 12 bring
			// it to 0, but 12 and then 16 overshoot and end in EINVAL.
			if (reclen > skip) {
				error = EINVAL;
				break;
			}
			skip -= reclen;
			pos += (size_t)reclen;
			continue;
		}
		const int namlen = ufs_dir_namlen(ep, typed);
		const size_t orec = (size_t)((namlen + 21) & ~7);
		// Sixteen bytes stay spare. A five-letter name takes (5 + 21) & ~7 = 24 bytes, so with
		// count 512 the walk stops after 20 such entries, as 480 + 24 + 16 is over 512.
		if (olen + orec + 16 > (size_t)count)
			break;
		struct dirent *dp = (struct dirent *)(obuf + olen);
		dp->d_fileno = ep->d_inum;
		dp->d_reclen = (uint16_t)orec;
		dp->d_namlen = (uint16_t)namlen;
		dp->d_type = (uint8_t)ufs_dir_type(ep, typed);
		memcpy(dp->d_name, ep->d_name, (size_t)namlen);
		olen += orec;
		// off follows the disk records and olen the output, so the next call resumes at the first
		// entry that did not fit. The cookie is this same offset, just past the entry.
		off += reclen;
		pos += (size_t)reclen;
		if (cookies != nullptr && ncookies < ncookiemax)
			cookies[ncookies++] = off;
	}
	if (error == 0 && olen > 0)
		error = uiomove(obuf, olen, uio);
	if (cookies != nullptr) {
		// The caller frees ncookies of them.
		if (error == 0 && ncookies > 0) {
			off_t *exact = (off_t *)kmem_alloc(ncookies * sizeof(off_t), KM_SLEEP);
			memcpy(exact, cookies, ncookies * sizeof(off_t));
			*ap->a_cookies = exact;
			*ap->a_ncookies = (int)ncookies;
		}
		// kmem_free must be given the size that was allocated, hence ncookiemax here and a
		// separate copy cut to ncookies for the caller.
		kmem_free(cookies, ncookiemax * sizeof(off_t));
	}
	// uiomove advanced the offset by the bytes copied out; the next call needs a position in the
	// directory instead.
	uio->uio_offset = off;
	kmem_free(obuf, (size_t)count);
	kmem_free(rbuf, readlen);
	if (ap->a_eofflag != nullptr)
		*ap->a_eofflag = (off_t)ip->i_size <= off;
	return error;
}

int
ufs_readlink(void *v)
{
	struct vop_readlink_args *ap = (struct vop_readlink_args *)v;
	struct vnode *vp = ap->a_vp;
	struct inode *ip = VTOI(vp);
	const int maxlen = ip->i_ump->um_shortlinkmax;
	// A target shorter than um_shortlinkmax lies in the inode. With a limit of 0 the block count
	// decides: a link that owns no blocks can only have its target in the inode.
	if ((off_t)ip->i_size < maxlen || (maxlen == 0 && ufs_blocks(ip) == 0)) {
		// The direct and indirect pointers hold the target.
		const uint64_t room = ufs_is_ufs2(ip) ? 15 * sizeof(int64_t) : 15 * sizeof(int32_t);
		// Fifteen pointers give 120 bytes in UFS2 and 60 in UFS1; copying a larger size would read
		// past them.
		if (ip->i_size > room)
			return EIO;
		return uiomove(ufs_dip_shortlink(ip), (size_t)ip->i_size, ap->a_uio);
	}
	return VOP_READ(vp, ap->a_uio, 0, ap->a_cred);
}

int
ufs_print(void *v)
{
	struct vop_print_args *ap = (struct vop_print_args *)v;
	struct vnode *vp = ap->a_vp;
	struct inode *ip = VTOI(vp);
	printf("tag VT_UFS, ino %llu, on dev %llu, %llu", (unsigned long long)ip->i_number,
	    (unsigned long long)major(ip->i_dev), (unsigned long long)minor(ip->i_dev));
	printf(" flags 0x%x, nlink %d\n", ip->i_flag, ip->i_nlink);
	printf("\tmode 0%o, owner %d, group %d, size %lld", ip->i_filemode, (int)ip->i_owner,
	    (int)ip->i_group, (long long)ip->i_size);
	printf("\n");
	return 0;
}

// The answer depends on the name alone, not on the vnode or its mount; a name the table lacks
// gives EINVAL.
int
ufs_pathconf(void *v)
{
	struct vop_pathconf_args *ap = (struct vop_pathconf_args *)v;
	static constexpr struct {
		int name;
		register_t value;
	} table[] = {
		{1, UFS_LINK_MAX},	// links
		{4, 255},		// name length
		{5, 1024},		// path length
		{6, 512},		// atomic pipe write
		{7, 1},			// chown restricted
		{8, 1},			// no truncation of long names
		{10, 1},		// synchronous I/O
		{11, 42},		// bits of the largest file size
		{12, 1024},		// symbolic link length
		{13, 1},		// symbolic links
	};
	for (const auto &e : table) {
		if (e.name == ap->a_name) {
			*ap->a_retval = e.value;
			return 0;
		}
	}
	return EINVAL;
}

// The lock list hangs off the inode, so everyone who opens the file shares it; the size serves
// ranges counted from the end of the file.
int
ufs_advlock(void *v)
{
	struct vop_advlock_args *ap = (struct vop_advlock_args *)v;
	struct inode *ip = VTOI(ap->a_vp);
	return lf_advlock(ap, &ip->i_lockf, (off_t)ip->i_size);
}

// The mark is set before the call, so it stays even if the device read fails. MNT_NODEVMTIME turns
// it off for devices; ufsfifo_read makes no such test.
int
ufsspec_read(void *v)
{
	struct inode *ip = args_inode(v);
	if ((ITOV(ip)->v_mount->mnt_flag & MNT_NODEVMTIME) == 0)
		ip->i_flag |= IN_ACCESS;
	return layer_call(&spec_vnodeop_p, v);
}

int
ufsspec_write(void *v)
{
	struct inode *ip = args_inode(v);
	if ((ITOV(ip)->v_mount->mnt_flag & MNT_NODEVMTIME) == 0)
		ip->i_flag |= IN_MODIFY;
	return layer_call(&spec_vnodeop_p, v);
}

int
ufsspec_close(void *v)
{
	struct vnode *vp = ((struct vop_close_args *)v)->a_vp;
	if (vp->v_usecount > 1)
		ufs_itimes_pending(VTOI(vp));
	return layer_call(&spec_vnodeop_p, v);
}

int
ufsfifo_read(void *v)
{
	args_inode(v)->i_flag |= IN_ACCESS;
	return layer_call(&fifo_vnodeop_p, v);
}

int
ufsfifo_write(void *v)
{
	args_inode(v)->i_flag |= IN_MODIFY;
	return layer_call(&fifo_vnodeop_p, v);
}

int
ufsfifo_close(void *v)
{
	struct vnode *vp = ((struct vop_close_args *)v)->a_vp;
	if (vp->v_usecount > 1)
		ufs_itimes_pending(VTOI(vp));
	return layer_call(&fifo_vnodeop_p, v);
}

void
ufs_vinit(struct mount *, vop_t *specops, vop_t *fifoops, struct vnode **vpp)
{
	struct vnode *vp = *vpp;
	struct inode *ip = VTOI(vp);
	// The top four bits of the mode index the table: a directory, 0040000, gives 4 and a regular
	// file, 0100000, gives 8.
	vp->v_type = iftovt_tab[(ip->i_filemode & S_IFMT) >> 12];
	switch (vp->v_type) {
	case VCHR:
	case VBLK:
		vp->v_op = specops;
		spec_node_init(vp, ufs_get_rdev(ip));
		break;
	case VFIFO:
		vp->v_op = fifoops;
		break;
	default:
		break;
	}
	if (ip->i_number == UFS_ROOT_INUMBER)
		vp->v_vflag |= VV_ROOT;
	// Taken from the uptime, so an inode loaded again during the same boot starts no lower than at
	// its earlier load. ufs_getattr reports it as va_filerev.
	ip->i_modrev = ufs_uptime_revision();
}
