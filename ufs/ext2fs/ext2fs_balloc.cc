// Growing a file's block tree: a logical block gets its data block and
// the indirect blocks on its path, each new indirect block zeroed on
// disk before anything points at it. A failure gives every block of the
// call back and unhooks it from the tree.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/kauth.h"
#include "sys/mount.h"
#include "sys/stat.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "ufs/ufs/inode.h"
#include "ufs/ext2fs/ext2fs.h"

namespace {

// A new buffer of the file for a block just allocated, zeroed when asked.
struct buf *
newbuf(struct vnode *vp, daddr_t lbn, daddr_t nb, struct ext2_fs *fs, bool clear)
{
	struct buf *bp = getblk(vp, lbn, (int)fs->e2_bsize, 0, 0);
	if (bp == nullptr)
		return nullptr;
	bp->b_blkno = nb << fs->e2_fsbtodb;
	if (clear) {
		memset(bp->b_data, 0, fs->e2_bsize);
		bp->b_resid = 0;
	}
	return bp;
}

} // namespace

// An indirect block of the file (logical number lbn, at file-system
// block nb), from the cache or the disk.
int
ext2fs_readindir(struct vnode *vp, daddr_t lbn, daddr_t nb, int flags, struct buf **bpp)
{
	struct ext2_fs *fs = (struct ext2_fs *)VTOI(vp)->i_fs;
	struct buf *bp = getblk(vp, lbn, (int)fs->e2_bsize, 0, 0);
	*bpp = nullptr;
	if (bp == nullptr)
		return ENOMEM;
	if (!(bp->b_oflags & (BO_DONE | BO_DELWRI))) {
		bp->b_blkno = nb << fs->e2_fsbtodb;
		bp->b_flags |= B_READ;
		VOP_STRATEGY(vp, bp);
		int error = biowait(bp);
		if (error) {
			brelse(bp, BC_INVAL);
			return error;
		}
	}
	(void)flags;
	*bpp = bp;
	return 0;
}

int
ext2fs_balloc(struct inode *ip, daddr_t lbn, int size, kauth_cred_t cred, struct buf **bpp,
    int flags)
{
	struct ext2_fs *fs = (struct ext2_fs *)ip->i_fs;
	struct vnode *vp = ITOV(ip);
	struct ext2_disk_inode *di = ip->i_e2din;
	struct ufs_indirstep indirs[UFS_INDIR_LEVELS + 2];
	daddr_t newb, nb, pref;
	daddr_t allocated[UFS_INDIR_LEVELS + 1];
	int nallocated = 0, unwindidx = -1, num, error;
	struct buf *bp = nullptr, *nbp;
	const bool clear = (flags & BALLOC_CLEAR) != 0;
	(void)size;

	if (bpp != nullptr)
		*bpp = nullptr;
	if (lbn < 0)
		return EFBIG;

	if (lbn < UFS_NDADDR) {
		nb = le32toh(di->ei_blocks[lbn]);
		if (nb != 0) {
			if (bpp == nullptr)
				return 0;
			error = bread(vp, lbn, (int)fs->e2_bsize, nullptr, B_MODIFY, &bp);
			if (error) {
				if (bp != nullptr)
					brelse(bp, 0);
				return error;
			}
			*bpp = bp;
			return 0;
		}
		pref = ext2fs_blkpref(ip, lbn, (int)lbn, di->ei_blocks);
		error = ext2fs_alloc(ip, lbn, pref, cred, &newb);
		if (error)
			return error;
		ip->i_ext2_lastlbn = lbn;
		ip->i_ext2_lastpbn = newb;
		di->ei_blocks[lbn] = htole32((uint32_t)newb);
		ip->i_flag |= IN_CHANGE | IN_UPDATE;
		if (bpp != nullptr) {
			bp = newbuf(vp, lbn, newb, fs, clear);
			if (bp == nullptr)
				return ENOMEM;
			*bpp = bp;
		}
		return 0;
	}

	error = ufs_getlbns(vp, lbn, indirs, &num);
	if (error)
		return error;
	// The top indirect block hangs from the inode.
	nb = le32toh(di->ei_blocks[UFS_NDADDR + indirs[0].is_index]);
	if (nb == 0) {
		pref = ext2fs_blkpref(ip, lbn, 0, nullptr);
		error = ext2fs_alloc(ip, lbn, pref, cred, &newb);
		if (error)
			return error;
		nb = newb;
		allocated[nallocated++] = nb;
		ip->i_ext2_lastpbn = nb;
		bp = newbuf(vp, indirs[1].is_lbn, nb, fs, true);
		if (bp == nullptr) {
			error = ENOMEM;
			goto fail;
		}
		error = bwrite(bp);
		bp = nullptr;
		if (error)
			goto fail;
		unwindidx = 0;
		di->ei_blocks[UFS_NDADDR + indirs[0].is_index] = htole32((uint32_t)nb);
		ip->i_flag |= IN_CHANGE | IN_UPDATE;
	}

	// Down the path to the block holding the data pointer.
	for (int i = 1;;) {
		error = ext2fs_readindir(vp, indirs[i].is_lbn, nb, 0, &bp);
		if (error)
			goto fail;
		uint32_t *bap = (uint32_t *)bp->b_data;
		nb = le32toh(bap[indirs[i].is_index]);
		if (i == num - 1)
			break;
		i++;
		if (nb != 0) {
			brelse(bp, 0);
			bp = nullptr;
			continue;
		}
		pref = ext2fs_blkpref(ip, lbn, 0, nullptr);
		error = ext2fs_alloc(ip, lbn, pref, cred, &newb);
		if (error) {
			brelse(bp, 0);
			bp = nullptr;
			goto fail;
		}
		nb = newb;
		allocated[nallocated++] = nb;
		ip->i_ext2_lastpbn = nb;
		nbp = newbuf(vp, indirs[i].is_lbn, nb, fs, true);
		if (nbp == nullptr) {
			brelse(bp, 0);
			bp = nullptr;
			error = ENOMEM;
			goto fail;
		}
		error = bwrite(nbp);
		if (error) {
			brelse(bp, 0);
			bp = nullptr;
			goto fail;
		}
		if (unwindidx < 0)
			unwindidx = i - 1;
		bap[indirs[i - 1].is_index] = htole32((uint32_t)nb);
		if (flags & BALLOC_SYNC) {
			error = bwrite(bp);
			bp = nullptr;
			if (error)
				goto fail;
		} else {
			bdwrite(bp);
			bp = nullptr;
		}
	}

	{
		uint32_t *bap = (uint32_t *)bp->b_data;
		if (nb == 0) {
			pref = ext2fs_blkpref(ip, lbn, indirs[num - 1].is_index, bap);
			error = ext2fs_alloc(ip, lbn, pref, cred, &newb);
			if (error) {
				brelse(bp, 0);
				bp = nullptr;
				goto fail;
			}
			nb = newb;
			allocated[nallocated++] = nb;
			ip->i_ext2_lastlbn = lbn;
			ip->i_ext2_lastpbn = nb;
			bap[indirs[num - 1].is_index] = htole32((uint32_t)nb);
			if (flags & BALLOC_SYNC) {
				error = bwrite(bp);
				bp = nullptr;
				if (error)
					goto fail;
			} else {
				bdwrite(bp);
				bp = nullptr;
			}
			if (bpp != nullptr) {
				nbp = newbuf(vp, lbn, nb, fs, clear);
				if (nbp == nullptr)
					return ENOMEM;
				*bpp = nbp;
			}
			return 0;
		}
		brelse(bp, 0);
		bp = nullptr;
		if (bpp != nullptr) {
			if (clear) {
				error = bread(vp, lbn, (int)fs->e2_bsize, nullptr, B_MODIFY, &nbp);
				if (error) {
					if (nbp != nullptr)
						brelse(nbp, 0);
					goto fail;
				}
			} else {
				nbp = getblk(vp, lbn, (int)fs->e2_bsize, 0, 0);
				if (nbp == nullptr) {
					error = ENOMEM;
					goto fail;
				}
				nbp->b_blkno = nb << fs->e2_fsbtodb;
			}
			*bpp = nbp;
		}
		return 0;
	}

fail:
	{
		// Unhook what this call hooked in, then give the blocks back.
		if (unwindidx == 0) {
			di->ei_blocks[UFS_NDADDR + indirs[0].is_index] = 0;
			ip->i_flag |= IN_CHANGE | IN_UPDATE;
		} else if (unwindidx > 0) {
			struct buf *ubp;
			daddr_t ublk = le32toh(di->ei_blocks[UFS_NDADDR + indirs[0].is_index]);
			int r = 0;
			// Walk to the block that holds the first new pointer.
			for (int i = 1; r == 0 && i <= unwindidx; i++) {
				r = ext2fs_readindir(vp, indirs[i].is_lbn, ublk, 0, &ubp);
				if (r)
					break;
				uint32_t *bap = (uint32_t *)ubp->b_data;
				if (i == unwindidx) {
					bap[indirs[i].is_index] = 0;
					if (flags & BALLOC_SYNC)
						(void)bwrite(ubp);
					else
						bdwrite(ubp);
				} else {
					ublk = le32toh(bap[indirs[i].is_index]);
					brelse(ubp, 0);
				}
			}
			if (r)
				printf("Could not unwind indirect block, error %d\n", r);
		}
		for (int i = unwindidx + 1; unwindidx >= 0 && i < num; i++) {
			mutex_enter(&bufcache_lock);
			bool cached = incore(vp, indirs[i].is_lbn) != nullptr;
			mutex_exit(&bufcache_lock);
			if (cached) {
				struct buf *ibp = getblk(vp, indirs[i].is_lbn, (int)fs->e2_bsize, 0, 0);
				if (ibp != nullptr)
					brelse(ibp, BC_INVAL);
			}
		}
		int freed = 0;
		for (int i = 0; i < nallocated; i++) {
			ext2fs_blkfree(ip, allocated[i]);
			freed += (int)(fs->e2_bsize / DEV_BSIZE);
		}
		if (freed) {
			di->ei_nblock -= (uint32_t)freed;
			ip->i_flag |= IN_CHANGE | IN_UPDATE;
		}
		return error;
	}
}

// Blocks for a byte range of a file about to be written through its
// pages, the size raised to the range's end.
namespace {

// Blocks lbn .. lbn + count - 1 of the file, as as many calls of
// ext2fs_balloc would give them, in the same order and from the same
// preferences; *done is how many of them the file has when it returns.
// After the first, the blocks that hang from the same last indirect
// block are taken with that block held once, not with a walk down the
// tree each.
int
balloc_run(struct inode *ip, daddr_t lbn, int count, kauth_cred_t cred, int flags, int *done)
{
	struct ext2_fs *fs = (struct ext2_fs *)ip->i_fs;
	struct vnode *vp = ITOV(ip);
	struct ext2_disk_inode *di = ip->i_e2din;
	*done = 0;
	int error = ext2fs_balloc(ip, lbn, (int)fs->e2_bsize, cred, nullptr, flags);
	if (error)
		return error;
	*done = 1;
	if (count == 1 || lbn < UFS_NDADDR || (flags & BALLOC_SYNC))
		return 0;

	struct ufs_indirstep indirs[UFS_INDIR_LEVELS + 2];
	int num;
	error = ufs_getlbns(vp, lbn, indirs, &num);
	if (error)
		return error;
	const int nindir = (int)(fs->e2_bsize / 4);
	const int first = indirs[num - 1].is_index;
	const int n = MIN(count, nindir - first);
	if (n <= 1)
		return 0;
	// The path down exists: the first block's call made it.
	daddr_t nb = le32toh(di->ei_blocks[UFS_NDADDR + indirs[0].is_index]);
	struct buf *bp = nullptr;
	for (int i = 1; nb != 0; i++) {
		error = ext2fs_readindir(vp, indirs[i].is_lbn, nb, 0, &bp);
		if (error)
			return error;
		if (i == num - 1)
			break;
		nb = le32toh(((uint32_t *)bp->b_data)[indirs[i].is_index]);
		brelse(bp, 0);
		bp = nullptr;
	}
	if (bp == nullptr)
		return 0;
	uint32_t *bap = (uint32_t *)bp->b_data;
	bool changed = false;
	struct ext2fs_heldmap hm;
	for (int k = 1; k < n; k++) {
		const daddr_t l = lbn + k;
		const int indx = first + k;
		if (bap[indx] != 0) {
			*done = k + 1;
			continue;
		}
		const daddr_t pref = ext2fs_blkpref(ip, l, indx, bap);
		daddr_t newb = ext2fs_alloc_held(ip, pref, &hm);
		if (newb == 0) {
			ext2fs_alloc_release(&hm);
			error = ext2fs_alloc(ip, l, pref, cred, &newb);
			if (error)
				break;
		}
		ip->i_ext2_lastlbn = l;
		ip->i_ext2_lastpbn = newb;
		bap[indx] = htole32((uint32_t)newb);
		changed = true;
		*done = k + 1;
	}
	ext2fs_alloc_release(&hm);
	if (changed)
		bdwrite(bp);
	else
		brelse(bp, 0);
	return error;
}

} // namespace

int
ext2fs_gop_alloc(struct vnode *vp, off_t off, off_t len, int flags, kauth_cred_t cred)
{
	struct inode *ip = VTOI(vp);
	struct ext2_fs *fs = (struct ext2_fs *)ip->i_fs;
	const off_t bsize = fs->e2_bsize;
	len += off & (bsize - 1);
	off &= ~(bsize - 1);
	// A size ext2fs_setsize may refuse ends the range's allocation at the
	// block that first needs it: past 2 GiB, one block at a time there.
	const uint16_t mode = le16toh(ip->i_e2din->ei_mode);
	const bool refusable = fs->e2_sb.e2sb_revision == 0 ||
	    ((mode & S_IFMT) != S_IFREG && mode != 0);
	while (len > 0) {
		off_t blocks = (len + bsize - 1) >> fs->e2_bshift;
		if (refusable && off + len > (off_t)0x80000000ll)
			blocks = 1;
		int done;
		int error = balloc_run(ip, off >> fs->e2_bshift, (int)MIN(blocks, (off_t)INT_MAX),
		    cred, flags, &done);
		// The size covers every block the file has now, as it would
		// after each of them.
		const off_t chunk = MIN((off_t)done << fs->e2_bshift, len);
		if (chunk > 0 && (off_t)ext2fs_size(ip) < off + chunk) {
			int serror = ext2fs_setsize(ip, (uint64_t)(off + chunk));
			if (error == 0)
				error = serror;
		}
		if (error)
			return error;
		off += chunk;
		len -= chunk;
	}
	return 0;
}
