// ext2 directories: name lookup and reading entries in the system's
// format. Every entry is checked before it is followed; a bad one fails
// the operation with EIO.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/dirent.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/kmem.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/stat.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "ufs/ufs/inode.h"
#include "ufs/ext2fs/ext2fs.h"

// Finds, lists, adds, removes and rewrites the entries of ext2 directories, reading whole
// directory blocks through the buffer cache. A scan for a name leaves its answer in the directory
// inode's i_dirslot: where the entry lies, or where a new one fits. ext2fs_lookup runs that scan,
// and the functions that change entries act on the slot they are given without searching again, so
// the directory must not change in between. Two further functions judge whether a directory is
// empty and whether one lies below another, reading only the small "." and ".." records.
int
ext2fs_blkatoff(struct vnode *vp, off_t offset, char **res, struct buf **bpp)
{
	struct inode *ip = VTOI(vp);
	struct ext2_fs *fs = (struct ext2_fs *)ip->i_fs;
	struct buf *bp;
	int error = bread(vp, offset >> fs->e2_bshift, (int)fs->e2_bsize, nullptr, 0, &bp);
	// A failed read can still hand back a buffer. It is released here, so on error the caller
	// holds nothing.
	if (error) {
		if (bp != nullptr)
			brelse(bp, 0);
		*bpp = nullptr;
		return error;
	}
	// The offset need not be block aligned: with 1024-byte blocks, offset 1500 reads block 1 and
	// *res points 476 bytes into it. On success the buffer belongs to the caller, who must release
	// or write it.
	if (res != nullptr)
		*res = (char *)bp->b_data + (offset & fs->e2_qbmask);
	*bpp = bp;
	return 0;
}

// Converts ext2 entries to struct dirent records one at a time through a scratch record. The
// offset kept in the uio is an ext2 directory offset throughout, although uiomove advances it by
// the size of the converted records; nextoff tracks the true position.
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
	// Entries can only be followed from the start of a block, so reading backs up to it: with
	// 1024-byte blocks, offset 1500 starts at 1024 and entries before 1500 are walked over but not
	// returned.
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
			// The check must come before de_reclen is used: a zero length would keep this loop on
			// the same entry, and an oversized one would lead past the buffer.
			if (ext2fs_dirent_bad(ep, pos, (uint32_t)bsize)) {
				ufs_dirbad(ip, off + pos, "bad entry in readdir");
				error = EIO;
				break;
			}
			uint32_t reclen = le16toh(ep->de_reclen);
			// An inode number of 0 marks an unused entry. It is skipped, but its length still
			// counts towards the position.
			if (off + pos >= startoff && ep->de_ino != 0) {
				// The scratch record is reused, so it is cleared each time; the bytes after a
				// short name would otherwise carry the previous, longer one to the caller.
				memset(dp, 0, sizeof(*dp));
				dp->d_fileno = le32toh(ep->de_ino);
				dp->d_namlen = ep->de_namelen;
				dp->d_type = DT_UNKNOWN;
				memcpy(dp->d_name, ep->de_name, ep->de_namelen);
				dp->d_reclen = _DIRENT_RECLEN(dp->d_namlen);
				// Leaves before pos moves, so nextoff does not pass this entry and the next call
				// returns it first.
				if (dp->d_reclen > uio->uio_resid) {
					full = true;
					break;
				}
				error = uiomove(dp, dp->d_reclen, uio);
				if (error)
					break;
				if (cookies != nullptr) {
					// A cookie is the offset just after its entry, the place from which a reader
					// resumes once it has consumed that entry.
					cookies[ncookies++] = off + pos + reclen;
					if (ncookies == maxcookies)
						full = true;
				}
			}
			pos += reclen;
			// nextoff begins at the caller's offset and only grows, so entries walked over at the
			// front of the first block cannot move it back.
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
		// The caller frees ncookies of them.
		if (error == 0 && ncookies > 0) {
			// Memory from kmem_alloc is freed by size, and the caller knows only the count, so the
			// cookies move to an array of exactly that many.
			off_t *exact = (off_t *)kmem_alloc((size_t)ncookies * sizeof(off_t), KM_SLEEP);
			memcpy(exact, cookies, (size_t)ncookies * sizeof(off_t));
			*ap->a_cookies = exact;
			*ap->a_ncookies = ncookies;
		}
		kmem_free(cookies, (size_t)maxcookies * sizeof(off_t));
	}
	return error;
}

// Scans the directory for the name. 0 with *inop the entry's inode and
// the slot naming the entry (its record length, the bytes back to the
// previous entry of its block); ENOENT with the slot naming where a new
// entry of that size fits when need > 0 (count 0: append a block); EIO
// on a damaged entry.
static int
ext2fs_dirscan(struct vnode *vdp, struct componentname *cnp, int need, ino_t *inop)
{
	// A need of 0 asks only for the name. Otherwise the same pass also looks for room, which is
	// why slotstatus starts at FOUND when no room is wanted.
	struct inode *dp = VTOI(vdp);
	struct ext2_fs *fs = (struct ext2_fs *)dp->i_fs;
	const uint32_t bsize = fs->e2_bsize;
	const off_t size = (off_t)ext2fs_size(dp);
	const off_t end = roundup(size, (off_t)bsize);
	struct ufs_dirslot *ds = &dp->i_dirslot;
	// NONE means no room yet, COMPACT that several neighbouring entries together have enough,
	// FOUND that a single entry has. COMPACT can still be improved to FOUND later in the scan,
	// since one entry needs less moving.
	enum { NONE, COMPACT, FOUND } slotstatus = need > 0 ? NONE : FOUND;
	off_t slotoffset = -1, enduseful = 0;
	int32_t slotsize = 0, slotfreespace = 0;
	// A plain lookup starts where the last one found its name and wraps
	// around to the start.
	off_t start = 0;
	// ds_diroff is only a hint, used while it lies inside the directory. A search for room must
	// begin at block 0.
	if (need == 0 && cnp->cn_nameiop == LOOKUP && ds->ds_diroff > 0 && ds->ds_diroff < size)
		start = ds->ds_diroff & ~(off_t)(bsize - 1);

	// n counts the bytes covered while off wraps, so each block is read at most once. With
	// 1024-byte blocks, end 4096 and start 2048 the order is 2048, 3072, 0, 1024.
	for (off_t n = 0, off = start; n < end; n += bsize, off = off + bsize < end ? off + bsize : 0) {
		struct buf *bp;
		int error = ext2fs_blkatoff(vdp, off, nullptr, &bp);
		if (error)
			return error;
		// Free space is summed within one block only, because ext2fs_direnter compacts inside a
		// single buffer. A sum that fell short is dropped at the block's edge.
		if (slotstatus == NONE) {
			slotoffset = -1;
			slotfreespace = 0;
		}
		const char *blk = (const char *)bp->b_data;
		uint32_t pos = 0, prev = 0;
		while (pos < bsize) {
			const struct ext2_direntry *ep = (const struct ext2_direntry *)(blk + pos);
			if (ext2fs_dirent_bad(ep, pos, bsize)) {
				brelse(bp, 0);
				ufs_dirbad(dp, off + pos, "mangled entry");
				return EIO;
			}
			const int32_t reclen = le16toh(ep->de_reclen);
			if (slotstatus != FOUND) {
				// A used entry offers what its record length exceeds its name's needs by; an
				// unused one offers all of it.
				int32_t room = reclen;
				if (ep->de_ino != 0)
					room -= EXT2_ENTRY_SIZE(ep->de_namelen);
				if (room > 0) {
					if (room >= need) {
						slotstatus = FOUND;
						slotoffset = off + pos;
						slotsize = reclen;
					} else if (slotstatus == NONE) {
						slotfreespace += room;
						if (slotoffset == -1)
							slotoffset = off + pos;
						// Example with need 16: an entry of length 24 that needs 12 gives 12, and
						// the next, of length 20 needing 16, gives 4. The sum of 16 suffices, and
						// the slot covers both entries, 44 bytes.
						if (slotfreespace >= need) {
							slotstatus = COMPACT;
							slotsize = (int32_t)(off + pos + reclen - slotoffset);
						}
					}
				}
			}
			if (ep->de_ino != 0 && ep->de_namelen == cnp->cn_namelen &&
			    memcmp(ep->de_name, cnp->cn_nameptr, cnp->cn_namelen) == 0) {
				*inop = le32toh(ep->de_ino);
				// Remembers the block, not the entry, as the start for the next plain lookup.
				if (need == 0 && cnp->cn_nameiop == LOOKUP)
					ds->ds_diroff = off;
				ds->ds_offset = off + pos;
				ds->ds_reclen = reclen;
				// Removal merges into the previous entry of the block.
				ds->ds_count = pos == 0 ? 0 : (int32_t)(pos - prev);
				brelse(bp, 0);
				// The buffer is already released here, so the test uses the copied inode number
				// and not the entry.
				if (*inop > fs->e2_sb.e2sb_inode_count) {
					ufs_dirbad(dp, off + pos, "inode out of bounds");
					return EIO;
				}
				return 0;
			}
			prev = pos;
			pos += (uint32_t)reclen;
			// Follows the end of the last entry in use, from which the blocks that can be cut off
			// the directory's tail are worked out.
			if (ep->de_ino != 0)
				enduseful = off + pos;
		}
		brelse(bp, 0);
	}
	if (need > 0) {
		// No block has room, so the slot points at the block-aligned end, and the count of 0 tells
		// ext2fs_direnter to append there.
		if (slotstatus == NONE) {
			ds->ds_offset = end;
			ds->ds_count = 0;
			enduseful = end;
		} else {
			ds->ds_offset = slotoffset;
			ds->ds_count = slotsize;
			if (enduseful < slotoffset + slotsize)
				enduseful = slotoffset + slotsize;
		}
		// Blocks from ds_endoff on hold no used entry and are not needed for the new one;
		// ext2fs_direnter truncates to this offset after its write.
		ds->ds_endoff = roundup(enduseful, (off_t)bsize);
	}
	return ENOENT;
}

// Turns one path component into a vnode: permission checks, then the name cache, then a scan of
// the directory. For the last component of a create, delete or rename it also checks write
// permission and leaves i_dirslot ready for the function that changes the entry.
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
	// A negative result means the cache does not know the name; any other value is the final
	// answer, including a cached absence.
	if (error >= 0)
		return error;

	// Only these operations may add an entry, so only they pay for the search for room. A need
	// above 0 also makes the scan start at block 0.
	bool wantslot = lastcn && (op == CREATE || op == RENAME);
	error = ext2fs_dirscan(vdp, cnp, wantslot ? EXT2_ENTRY_SIZE((int)cnp->cn_namelen) : 0,
	    &ino);
	if (error == ENOENT) {
		// A directory whose link count is 0 has been removed and takes no new names. EJUSTRETURN
		// tells the caller that the name is absent but may be created in the recorded slot.
		if (wantslot && dp->i_e2din->ei_nlink != 0) {
			if (vdp->v_mount->mnt_flag & MNT_RDONLY)
				return EROFS;
			error = VOP_ACCESS(vdp, VWRITE, cnp->cn_cred);
			if (error)
				return error;
			return EJUSTRETURN;
		}
		// Absence is not cached for a create, since the name is likely to exist soon.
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
		// Locks are taken from parent to child. Holding this directory while waiting for its
		// parent could deadlock with a lookup coming down, so its lock is dropped and then
		// retaken, even when the parent could not be loaded.
		VOP_UNLOCK(vdp);
		error = vdp->v_mount->mnt_op->vfs_vget(vdp->v_mount, ino, vpp);
		vn_lock(vdp, LK_EXCLUSIVE | LK_RETRY);
		if (error)
			return error;
	} else if (ino == dp->i_number) {
		if (lastcn && op == RENAME)
			return EISDIR;
		// The name is "." or leads back here: the vnode is already locked, so it needs only
		// another reference.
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
	// A name about to be deleted or renamed is not cached, as the cached answer would soon be
	// stale.
	if (!(lastcn && (op == DELETE || op == RENAME)))
		cache_enter(vdp, *vpp, cnp);
	return 0;
}

namespace {

// The entry for ip under the name, its record length still to be set;
// its size is returned.
int
ext2fs_makedirentry(struct inode *ip, struct componentname *cnp, struct ext2_direntry *ep)
{
	// Clearing the whole entry keeps stray stack bytes in the name's padding from reaching the
	// disk. The name length is stored in one byte, so it must be at most 255.
	struct ext2_fs *fs = (struct ext2_fs *)ip->i_fs;
	memset(ep, 0, sizeof(*ep));
	ep->de_ino = htole32((uint32_t)ip->i_number);
	ep->de_namelen = (uint8_t)cnp->cn_namelen;
	ep->de_type = ext2fs_type_code(fs, ip->i_e2din->ei_mode);
	memcpy(ep->de_name, cnp->cn_nameptr, cnp->cn_namelen);
	return EXT2_ENTRY_SIZE((int)cnp->cn_namelen);
}

} // namespace

// Writes the entry into the slot an earlier scan recorded: a count of 0 appends a block, any other
// count is the number of bytes in the region to compact.
int
ext2fs_direnter(struct inode *ip, struct vnode *dvp, const struct ufs_dirslot *ds,
    struct componentname *cnp)
{
	struct inode *dp = VTOI(dvp);
	struct ext2_fs *fs = (struct ext2_fs *)dp->i_fs;
	const uint32_t dirblksiz = (uint32_t)dp->i_ump->um_dirchunk;
	struct ext2_direntry newdir;
	const int newentrysize = ext2fs_makedirentry(ip, cnp, &newdir);
	int error;

	if (ds->ds_count == 0) {
		// A new block whose one entry spans it.
		if (ds->ds_offset & (dirblksiz - 1))
			panic("ext2fs_direnter: newblk");
		if (dirblksiz > fs->e2_bsize)
			panic("ext2fs_direnter: frag size");
		newdir.de_reclen = htole16((uint16_t)dirblksiz);
		error = vn_rdwr(UIO_WRITE, dvp, &newdir, newentrysize, ds->ds_offset, UIO_SYSSPACE,
		    IO_NODELOCKED | IO_SYNC, cnp->cn_cred, nullptr, curlwp);
		if (error == 0) {
			// Only the entry itself was written, so the size is raised to the block's end: an
			// entry of 16 bytes at 4096 with 1024-byte chunks gives 5120.
			off_t nsize = roundup(ds->ds_offset + newentrysize, (off_t)dirblksiz);
			error = ext2fs_setsize(dp, (uint64_t)nsize);
			dp->i_flag |= IN_CHANGE;
			ext2fs_setvmsize(dvp, nsize);
		}
		return error;
	}

	// Squeeze the region's entries to their needed sizes; the free space
	// gathers behind the last one.
	struct buf *bp;
	char *dirbuf;
	error = ext2fs_blkatoff(dvp, ds->ds_offset, &dirbuf, &bp);
	if (error)
		return error;
	struct ext2_direntry *ep = (struct ext2_direntry *)dirbuf;
	int dsize = EXT2_ENTRY_SIZE(ep->de_namelen);
	int spacefree = le16toh(ep->de_reclen) - dsize;
	// When one entry had enough room, its length equals ds_count and this loop does not run.
	// Otherwise ep is the last entry kept and nep the next to pull down behind it.
	for (int loc = le16toh(ep->de_reclen); loc < ds->ds_count;) {
		struct ext2_direntry *nep = (struct ext2_direntry *)(dirbuf + loc);
		if (ep->de_ino != 0) {
			ep->de_reclen = htole16((uint16_t)dsize);
			ep = (struct ext2_direntry *)((char *)ep + dsize);
		} else {
			// ep is unused, so its own bytes become free too, and the next entry is copied over
			// it.
			spacefree += dsize;
		}
		dsize = EXT2_ENTRY_SIZE(nep->de_namelen);
		spacefree += le16toh(nep->de_reclen) - dsize;
		// The length is read before the move, because the regions may overlap and the move can
		// overwrite nep.
		loc += le16toh(nep->de_reclen);
		memmove(ep, nep, (size_t)dsize);
	}
	// In the 44-byte example the second entry has moved to offset 12 and 16 bytes are free, so the
	// new entry goes to 28 and ends at 44. The lengths must still add up to the region, or the
	// entries after it could not be reached. An unused last entry is replaced instead of followed.
	if (ep->de_ino == 0) {
		if (spacefree + dsize < newentrysize)
			panic("ext2fs_direnter: compact1");
		newdir.de_reclen = htole16((uint16_t)(spacefree + dsize));
	} else {
		if (spacefree < newentrysize)
			panic("ext2fs_direnter: compact2 %u %u", (u_int)spacefree, (u_int)newentrysize);
		newdir.de_reclen = htole16((uint16_t)spacefree);
		ep->de_reclen = htole16((uint16_t)dsize);
		ep = (struct ext2_direntry *)((char *)ep + dsize);
	}
	memcpy(ep, &newdir, (size_t)newentrysize);
	error = VOP_BWRITE(bp->b_vp, bp);
	dp->i_flag |= IN_CHANGE | IN_UPDATE;
	if (error == 0 && ds->ds_endoff != 0 && ds->ds_endoff < (off_t)ext2fs_size(dp))
		error = ext2fs_truncate(dvp, ds->ds_endoff, IO_SYNC, cnp->cn_cred);
	return error;
}

int
ext2fs_dirremove(struct vnode *dvp, const struct ufs_dirslot *ds, struct componentname *)
{
	struct inode *dp = VTOI(dvp);
	struct buf *bp;
	char *p;
	int error;
	// The first entry has no predecessor in its block to absorb it. Its length stays, so the
	// entries behind it can still be found.
	if (ds->ds_count == 0) {
		// The first entry of a block: only its inode number goes.
		error = ext2fs_blkatoff(dvp, ds->ds_offset, &p, &bp);
		if (error)
			return error;
		((struct ext2_direntry *)p)->de_ino = 0;
	} else {
		error = ext2fs_blkatoff(dvp, ds->ds_offset - ds->ds_count, &p, &bp);
		if (error)
			return error;
		// The previous entry swallows the removed one: lengths of 12 and 16 become 28, and a walk
		// steps over the old bytes.
		struct ext2_direntry *ep = (struct ext2_direntry *)p;
		ep->de_reclen = htole16((uint16_t)(le16toh(ep->de_reclen) + ds->ds_reclen));
	}
	error = VOP_BWRITE(bp->b_vp, bp);
	dp->i_flag |= IN_CHANGE | IN_UPDATE;
	return error;
}

// Points an existing entry at another inode. Name and record length stay as they are, so nothing
// in the block moves.
int
ext2fs_dirrewrite(struct inode *dp, const struct ufs_dirslot *ds, struct inode *ip,
    struct componentname *)
{
	struct vnode *vdp = ITOV(dp);
	struct buf *bp;
	char *p;
	int error = ext2fs_blkatoff(vdp, ds->ds_offset, &p, &bp);
	if (error)
		return error;
	struct ext2_direntry *ep = (struct ext2_direntry *)p;
	ep->de_ino = htole32((uint32_t)ip->i_number);
	ep->de_type = ext2fs_type_code((struct ext2_fs *)dp->i_fs, ip->i_e2din->ei_mode);
	error = VOP_BWRITE(bp->b_vp, bp);
	dp->i_flag |= IN_CHANGE | IN_UPDATE;
	return error;
}

// Returns 1 only if every used entry is "." or a ".." that names parentino. A failed or short
// read, or a zero record length, counts as not empty, so a damaged directory is not taken for an
// empty one.
int
ext2fs_dirempty(struct inode *ip, ino_t parentino, kauth_cred_t cred)
{
	struct vnode *vp = ITOV(ip);
	const off_t size = (off_t)ext2fs_size(ip);
	struct ext2_direntry dbuf;
	// Eight bytes of header and four of name are enough to recognise "." and "..", so longer names
	// are never read in full.
	constexpr int MINDIRSIZ = 12;
	for (off_t off = 0; off < size;) {
		size_t count;
		int error = vn_rdwr(UIO_READ, vp, &dbuf, MINDIRSIZ, off, UIO_SYSSPACE,
		    IO_NODELOCKED, cred, &count, curlwp);
		if (error || count != 0)
			return 0;
		uint16_t reclen = le16toh(dbuf.de_reclen);
		if (reclen == 0)
			return 0;
		off += reclen;
		if (dbuf.de_ino == 0)
			continue;
		if (dbuf.de_namelen > 2 || dbuf.de_name[0] != '.')
			return 0;
		if (dbuf.de_namelen == 1)
			continue;
		if (dbuf.de_name[1] == '.' && le32toh(dbuf.de_ino) == parentino)
			continue;
		return 0;
	}
	return 1;
}

// Is source an ancestor of target? Walks target's ".." chain to the
// root; target comes locked and is released.
int
ext2fs_checkpath(struct inode *source, struct inode *target, kauth_cred_t cred)
{
	// Returns 0 if source is not above target, EEXIST if they are the same, and EINVAL if source
	// is an ancestor.
	struct vnode *vp = ITOV(target);
	int error = 0;
	if (target->i_number == source->i_number) {
		error = EEXIST;
		goto out;
	}
	if (target->i_number == UFS_ROOT_INUMBER)
		goto out;
	for (;;) {
		if (vp->v_type != VDIR) {
			error = ENOTDIR;
			break;
		}
		struct ext2_direntry tmpl[2];
		error = vn_rdwr(UIO_READ, vp, tmpl, 24, 0, UIO_SYSSPACE, IO_NODELOCKED, cred,
		    nullptr, curlwp);
		if (error)
			break;
		// The "." entry takes the first 12 bytes, so ".." is expected at offset 12.
		const struct ext2_direntry *dotdot = (const struct ext2_direntry *)((char *)tmpl + 12);
		if (dotdot->de_namelen != 2 || dotdot->de_name[0] != '.' || dotdot->de_name[1] != '.') {
			error = ENOTDIR;
			break;
		}
		ino_t ino = le32toh(dotdot->de_ino);
		// Compared before the root test, so that a source which is itself the root is still
		// reported as an ancestor.
		if (ino == source->i_number) {
			error = EINVAL;
			break;
		}
		if (ino == UFS_ROOT_INUMBER)
			break;
		struct mount *mp = vp->v_mount;
		// The child is released before its parent is loaded, so only one lock of the chain is held
		// at a time. If loading fails, vp is cleared to keep the exit path from releasing it
		// again.
		vput(vp);
		error = mp->mnt_op->vfs_vget(mp, ino, &vp);
		if (error) {
			vp = nullptr;
			break;
		}
	}
	if (error == ENOTDIR)
		printf("checkpath: .. not a directory\n");
out:
	if (vp != nullptr)
		vput(vp);
	return error;
}
