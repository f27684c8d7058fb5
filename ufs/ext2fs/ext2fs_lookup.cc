// ext2 directories: name lookup and reading entries in the system's
// format. Every entry is checked before it is followed; a bad one fails
// the operation with EIO.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/dirent.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/stat.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "ufs/ufs/inode.h"
#include "ufs/ext2fs/ext2fs.h"

int
ext2fs_blkatoff(struct vnode *vp, off_t offset, char **res, struct buf **bpp)
{
	struct inode *ip = VTOI(vp);
	struct ext2_fs *fs = (struct ext2_fs *)ip->i_fs;
	struct buf *bp;
	int error = bread(vp, offset >> fs->e2_bshift, (int)fs->e2_bsize, nullptr, 0, &bp);
	if (error) {
		if (bp != nullptr)
			brelse(bp, 0);
		*bpp = nullptr;
		return error;
	}
	if (res != nullptr)
		*res = (char *)bp->b_data + (offset & fs->e2_qbmask);
	*bpp = bp;
	return 0;
}

int
ext2fs_readdir(void *v)
{
	struct vop_readdir_args *ap = (struct vop_readdir_args *)v;
	struct vnode *vp = ap->a_vp;
	struct uio *uio = ap->a_uio;
	struct inode *ip = VTOI(vp);
	struct ext2_fs *fs = (struct ext2_fs *)ip->i_fs;
	const off_t bsize = fs->e2_bsize;
	int error = 0;

	if (vp->v_type != VDIR)
		return ENOTDIR;
	if (uio->uio_offset < 0 || uio->uio_resid <= 0)
		return EINVAL;
	off_t size = (off_t)ext2fs_size(ip);
	if (ap->a_eofflag != nullptr)
		*ap->a_eofflag = 0;
	if (ap->a_cookies != nullptr) {
		*ap->a_cookies = nullptr;
		*ap->a_ncookies = 0;
	}

	// Whole blocks, from the block holding the caller's offset; the
	// caller's offset need not be an entry's.
	const off_t startoff = uio->uio_offset;
	off_t off = startoff & ~(bsize - 1), nextoff = startoff;
	off_t *cookies = nullptr;
	int ncookies = 0, maxcookies = uio->uio_resid / 16 + 1;
	if (ap->a_cookies != nullptr)
		cookies = (off_t *)kmem_alloc((size_t)maxcookies * sizeof(off_t), KM_SLEEP);
	struct dirent *dp = (struct dirent *)kmem_zalloc(sizeof(*dp), KM_SLEEP);
	bool full = false;

	while (!full && error == 0 && off < size) {
		struct buf *bp;
		error = ext2fs_blkatoff(vp, off, nullptr, &bp);
		if (error)
			break;
		const char *blk = (const char *)bp->b_data;
		uint32_t pos = 0;
		while (pos < bsize) {
			const struct ext2_direntry *ep = (const struct ext2_direntry *)(blk + pos);
			if (ext2fs_dirent_bad(ep, pos, (uint32_t)bsize)) {
				ufs_dirbad(ip, off + pos, "bad entry in readdir");
				error = EIO;
				break;
			}
			uint32_t reclen = le16toh(ep->de_reclen);
			if (off + pos >= startoff && ep->de_ino != 0) {
				memset(dp, 0, sizeof(*dp));
				dp->d_fileno = le32toh(ep->de_ino);
				dp->d_namlen = ep->de_namelen;
				dp->d_type = DT_UNKNOWN;
				memcpy(dp->d_name, ep->de_name, ep->de_namelen);
				dp->d_reclen = _DIRENT_RECLEN(dp->d_namlen);
				if (dp->d_reclen > uio->uio_resid) {
					full = true;
					break;
				}
				error = uiomove(dp, dp->d_reclen, uio);
				if (error)
					break;
				if (cookies != nullptr) {
					cookies[ncookies++] = off + pos + reclen;
					if (ncookies == maxcookies)
						full = true;
				}
			}
			pos += reclen;
			if (off + pos > nextoff)
				nextoff = off + pos;
			if (full)
				break;
		}
		brelse(bp, 0);
		off += bsize;
	}
	kmem_free(dp, sizeof(*dp));
	// The offset of the system's records means nothing here: the next
	// read starts at the ext2 entry after the last one returned.
	uio->uio_offset = nextoff;
	if (ap->a_eofflag != nullptr)
		*ap->a_eofflag = size <= uio->uio_offset;
	if (cookies != nullptr) {
		if (error) {
			kmem_free(cookies, (size_t)maxcookies * sizeof(off_t));
		} else {
			*ap->a_cookies = cookies;
			*ap->a_ncookies = ncookies;
		}
	}
	return error;
}

// Scans the directory for the name. 0 with *inop the entry's inode and
// the slot filled (offset, record length, previous entry for removal),
// ENOENT with the slot naming where a new entry of that name fits (count
// 0: append a block), EIO on a damaged entry.
static int
ext2fs_dirscan(struct vnode *vdp, struct componentname *cnp, ino_t *inop)
{
	struct inode *dp = VTOI(vdp);
	struct ext2_fs *fs = (struct ext2_fs *)dp->i_fs;
	const uint32_t bsize = fs->e2_bsize;
	off_t size = (off_t)ext2fs_size(dp);
	int need = EXT2_ENTRY_SIZE((int)cnp->cn_namelen);
	struct ufs_dirslot *ds = &dp->i_dirslot;
	bool slotfound = false;

	memset(ds, 0, sizeof(*ds));
	ds->ds_offset = size;	// append unless room is found
	for (off_t off = 0; off < size; off += bsize) {
		struct buf *bp;
		int error = ext2fs_blkatoff(vdp, off, nullptr, &bp);
		if (error)
			return error;
		const char *blk = (const char *)bp->b_data;
		uint32_t pos = 0, prev = 0;
		while (pos < bsize) {
			const struct ext2_direntry *ep = (const struct ext2_direntry *)(blk + pos);
			if (ext2fs_dirent_bad(ep, pos, bsize)) {
				brelse(bp, 0);
				ufs_dirbad(dp, off + pos, "mangled entry");
				return EIO;
			}
			uint32_t reclen = le16toh(ep->de_reclen);
			if (!slotfound) {
				uint32_t used = ep->de_ino != 0 ? (uint32_t)EXT2_ENTRY_SIZE(ep->de_namelen) : 0;
				if (reclen - used >= (uint32_t)need) {
					slotfound = true;
					ds->ds_offset = off + pos;
					ds->ds_count = (int32_t)reclen;
				}
			}
			if (ep->de_ino != 0 && ep->de_namelen == cnp->cn_namelen &&
			    memcmp(ep->de_name, cnp->cn_nameptr, cnp->cn_namelen) == 0) {
				*inop = le32toh(ep->de_ino);
				ds->ds_offset = off + pos;
				ds->ds_reclen = (int32_t)reclen;
				// Removal merges into the previous entry of the block.
				ds->ds_count = pos == 0 ? 0 : (int32_t)(pos - prev);
				brelse(bp, 0);
				if (*inop > fs->e2_sb.e2sb_inode_count) {
					ufs_dirbad(dp, off + pos, "bad inode number");
					return EIO;
				}
				return 0;
			}
			prev = pos;
			pos += reclen;
		}
		brelse(bp, 0);
	}
	return ENOENT;
}

int
ext2fs_lookup(void *v)
{
	struct vop_lookup_args *ap = (struct vop_lookup_args *)v;
	struct vnode *vdp = ap->a_dvp, **vpp = ap->a_vpp;
	struct componentname *cnp = ap->a_cnp;
	struct inode *dp = VTOI(vdp);
	bool lastcn = (cnp->cn_flags & ISLASTCN) != 0;
	enum nameiop op = cnp->cn_nameiop;
	ino_t ino = 0;
	int error;

	*vpp = nullptr;
	if (vdp->v_type != VDIR)
		return ENOTDIR;
	error = VOP_ACCESS(vdp, VEXEC, cnp->cn_cred);
	if (error)
		return error;
	if (lastcn && (vdp->v_mount->mnt_flag & MNT_RDONLY) && (op == DELETE || op == RENAME))
		return EROFS;
	error = cache_lookup(vdp, vpp, cnp);
	if (error >= 0)
		return error;

	error = ext2fs_dirscan(vdp, cnp, &ino);
	if (error == ENOENT) {
		if (lastcn && (op == CREATE || op == RENAME)) {
			if (vdp->v_mount->mnt_flag & MNT_RDONLY)
				return EROFS;
			error = VOP_ACCESS(vdp, VWRITE, cnp->cn_cred);
			if (error)
				return error;
			return EJUSTRETURN;
		}
		if (op != CREATE)
			cache_enter(vdp, nullptr, cnp);
		return ENOENT;
	}
	if (error)
		return error;

	if (lastcn && (op == DELETE || op == RENAME)) {
		error = VOP_ACCESS(vdp, VWRITE, cnp->cn_cred);
		if (error)
			return error;
	}
	if (cnp->cn_flags & ISDOTDOT) {
		VOP_UNLOCK(vdp);
		error = vdp->v_mount->mnt_op->vfs_vget(vdp->v_mount, ino, vpp);
		vn_lock(vdp, LK_EXCLUSIVE | LK_RETRY);
		if (error)
			return error;
	} else if (ino == dp->i_number) {
		if (lastcn && op == RENAME)
			return EISDIR;
		vref(vdp);
		*vpp = vdp;
	} else {
		error = vdp->v_mount->mnt_op->vfs_vget(vdp->v_mount, ino, vpp);
		if (error)
			return error;
		struct inode *tip = VTOI(*vpp);
		// Sticky directory: only the owners of it or the file may remove.
		if (lastcn && (op == DELETE || op == RENAME) && (dp->i_e2din->ei_mode & 01000) &&
		    kauth_authorize_generic(cnp->cn_cred, KAUTH_GENERIC_ISSUSER, nullptr) != 0 &&
		    kauth_cred_geteuid(cnp->cn_cred) != dp->i_owner &&
		    kauth_cred_geteuid(cnp->cn_cred) != tip->i_owner) {
			vput(*vpp);
			*vpp = nullptr;
			return EPERM;
		}
	}
	if (!(lastcn && (op == DELETE || op == RENAME)))
		cache_enter(vdp, *vpp, cnp);
	return 0;
}
