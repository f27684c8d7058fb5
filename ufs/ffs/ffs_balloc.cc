// The block map with allocation: disk space for a byte range inside one
// logical block of a file, allocating what is missing on the way (the
// indirect blocks, the data block), growing the old last fragments when
// the file is extended past them. A new indirect block is zeroed and
// written before anything points at it; a failure removes what was added.
#include "ufs/ffs/ffs_alloc.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/fstrans.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "ufs/ufs/quota.h"
#include "ufs/ufs/ufs_extern.h"

namespace {

// Finds or allocates the disk space behind a byte range inside one logical block. ffs_balloc first
// fills out an old partial last block, then takes the direct path for pointers held in the inode,
// or the indirect path, which walks one map level per loop turn. Small helpers choose the
// version-1 or version-2 pointer layout for the allocation hints. The indirect path records new
// blocks in allocated and the highest changed pointer in unwindidx, and the fail code undoes the
// work from these two. Successful paths meet at done, where a returned buffer passes the
// copy-on-write hook.
int64_t
pref(struct inode *ip, daddr_t lbn, int indx, int flags, const void *bap)
{
	if (ufs_is_ufs2(ip))
		return ffs_blkpref_ufs2(ip, lbn, indx, flags, (const int64_t *)bap);
	return ffs_blkpref_ufs1(ip, lbn, indx, flags, (const int32_t *)bap);
}

const void *
direct_array(const struct inode *ip)
{
	if (ufs_is_ufs2(ip))
		return ufs_din2(ip)->dn_direct;
	return ufs_din1(ip)->dn_direct;
}

// Works by mask, so fs_qfragmask must be the fragment size less one: with 2047, n = 5000 gives
// 7047 and ~2047, which is 6144, or three fragments.
int64_t
fragroundup(const struct ffs_superblock *fs, int64_t n)
{
	return (n + fs->fs_qfragmask) & ~fs->fs_qfragmask;
}

}	// namespace

// With bpp null, space is allocated but no buffer is returned. The range may not cross a block
// boundary. um_lock is taken before each allocator call and not released here, so the allocator
// must return with it dropped, on failure too.
int
ffs_balloc(struct vnode *vp, off_t off, int size, kauth_cred_t cred, int flags,
    struct buf **bpp)
{
	struct inode *ip = VTOI(vp);
	struct ufs_mountdata *ump = ip->i_ump;
	struct ffs_superblock *fs = ffs_ump_fs(ump);
	daddr_t lbn = off >> fs->fs_bshift;
	int reqsize = (int)(off & fs->fs_qblkmask) + size;
	struct ufs_indirstep indirs[UFS_INDIR_LEVELS + 2];
	int64_t allocated[UFS_INDIR_LEVELS + 1];
	int nalloc = 0, unwindidx = -1, allocib = -1, num, error;
	struct buf *bp = nullptr, *nbp;
	int64_t nb, newb;

	if (reqsize > fs->fs_bsize)
		panic("ffs_balloc: blk too big");
	if (bpp != nullptr)
		*bpp = nullptr;
	if (lbn < 0)
		return EFBIG;

	// The old last fragments grow to a block before the file passes them.
	daddr_t lastlbn = (daddr_t)(ip->i_size >> fs->fs_bshift);
	if (lastlbn < UFS_NDADDR && lastlbn < lbn) {
		int osize = ffs_blksize(fs, ip->i_size, lastlbn);
		// A size that ends exactly on a block boundary gives osize 0, as no fragments exist there,
		// and a full block has nothing to grow.
		if (osize < fs->fs_bsize && osize > 0) {
			// Where the file keeps its data in buffers, the block's
			// buffer moves with it: a cached copy left at the old
			// address would be written over freed fragments. A file in
			// the page cache has no such buffer; its pages, held by the
			// caller, carry the data to the new place.
			struct buf *obp = nullptr;
			mutex_enter(&ump->um_lock);
			error = ffs_realloccg(ip, lastlbn,
			    pref(ip, lastlbn, (int)lastlbn, flags, direct_array(ip)), osize,
			    fs->fs_bsize, cred, ufs_pagecache(vp) ? nullptr : &obp, &newb);
			if (error)
				return error;
			// The size now ends at the block boundary (5000 becomes 16384 with 16 KB blocks), so
			// later size calculations see a full block and not the old fragments.
			ufs_set_size(ip, (uint64_t)(lastlbn + 1) << fs->fs_bshift);
			ffs_dip_set_direct(ip, (int)lastlbn, newb);
			ip->i_flag |= IN_CHANGE | IN_UPDATE;
			if (obp != nullptr && (flags & BALLOC_SYNC))
				(void)bwrite(obp);
			else if (obp != nullptr)
				bawrite(obp);
		}
	}

	if (lbn < UFS_NDADDR) {
		nb = ffs_dip_direct(ip, (int)lbn);
		// The file covers this whole block, so it is already full size and needs no allocation.
		if (nb != 0 && ip->i_size >= (uint64_t)(lbn + 1) << fs->fs_bshift) {
			if (bpp != nullptr) {
				error = bread(vp, lbn, fs->fs_bsize, NOCRED, B_MODIFY, bpp);
				if (error) {
					brelse(*bpp, 0);
					*bpp = nullptr;
					return error;
				}
			}
			goto done;
		}
		// The file ends inside this block, so it may hold fragments only. With 2 KB fragments and
		// a size of 5000, osize is 6144: a request reaching byte 6000 fits, one reaching 7000
		// needs 8192 and must reallocate.
		if (nb != 0) {
			int osize = (int)fragroundup(fs, (int64_t)(ip->i_size & fs->fs_qblkmask));
			int nsize = (int)fragroundup(fs, reqsize);
			if (nsize <= osize) {
				if (bpp != nullptr) {
					error = bread(vp, lbn, osize, NOCRED, B_MODIFY, bpp);
					if (error) {
						brelse(*bpp, 0);
						*bpp = nullptr;
						return error;
					}
				}
				goto done;
			}
			struct buf *obp = nullptr;
			mutex_enter(&ump->um_lock);
			// Without a requested buffer, a page-cache file's data is in its pages, so no buffer
			// is asked of ffs_realloccg.
			const bool pages = bpp == nullptr && ufs_pagecache(vp);
			error = ffs_realloccg(ip, lbn, pref(ip, lbn, (int)lbn, flags, direct_array(ip)),
			    osize, nsize, cred, pages ? nullptr : &obp, &newb);
			if (error)
				return error;
			if (bpp != nullptr)
				*bpp = obp;
			else if (obp != nullptr)
				bdwrite(obp);
		} else {
			// A block at or past the end of the file gets only the fragments requested. A hole
			// inside the file gets a whole block, because only the last block may be short.
			int nsize = ip->i_size < (uint64_t)(lbn + 1) << fs->fs_bshift ?
			    (int)fragroundup(fs, reqsize) : fs->fs_bsize;
			mutex_enter(&ump->um_lock);
			error = ffs_alloc(ip, lbn, pref(ip, lbn, (int)lbn, flags, direct_array(ip)), nsize,
			    flags, cred, &newb);
			if (error)
				return error;
			if (bpp != nullptr) {
				error = ffs_getblk(vp, lbn, ffs_fsbtodb(fs, newb), nsize,
				    (flags & BALLOC_CLEAR) != 0, bpp);
				// The inode does not point at the new space yet, so freeing it and taking back the
				// quota charge and block count is a complete undo.
				if (error) {
					*bpp = nullptr;
					(void)ffs_blkfree(ump, newb, nsize, ip->i_number);
					(void)chkdq(ip, -(nsize / DEV_BSIZE), cred, 1);
					ufs_add_blocks(ip, -(nsize / DEV_BSIZE));
					return error;
				}
			}
		}
		ffs_dip_set_direct(ip, (int)lbn, newb);
		ip->i_flag |= IN_CHANGE | IN_UPDATE;
		goto done;
	}

	// Through the indirect blocks.
	if ((error = ufs_getlbns(vp, lbn, indirs, &num)) != 0)
		return error;
	// After this, indirs[0] names the slot in the inode, indirs[1] to indirs[num] the indirect
	// blocks, and indirs[num].is_index the data block's slot. A single indirect block gives num =
	// 1.
	num--;
	{
		int64_t carried = 0;
		nb = ffs_dip_indirect(ip, indirs[0].is_index);
		if (nb == 0) {
			mutex_enter(&ump->um_lock);
			// The hint is kept in carried and reused for deeper indirect blocks, so they are
			// requested near each other.
			carried = pref(ip, lbn, 0, flags | BALLOC_METAONLY, nullptr);
			error = ffs_alloc(ip, lbn, carried, fs->fs_bsize, flags | BALLOC_METAONLY, cred,
			    &newb);
			if (error)
				goto fail;
			nb = newb;
			allocated[nalloc++] = nb;
			error = ffs_getblk(vp, indirs[1].is_lbn, ffs_fsbtodb(fs, nb), fs->fs_bsize, true,
			    &nbp);
			if (error)
				goto fail;
			// The write is synchronous: were the pointer to reach the disk first, a crash could
			// leave it naming a block of stale data.
			if ((error = bwrite(nbp)) != 0)
				goto fail;
			// Set only once the block is on disk. An earlier failure has no pointer to clear and
			// needs only the block freed.
			unwindidx = 0;
			allocib = indirs[0].is_index;
			ffs_dip_set_indirect(ip, allocib, nb);
			ip->i_flag |= IN_CHANGE | IN_UPDATE;
		}
		for (int i = 1;;) {
			error = bread(vp, indirs[i].is_lbn, fs->fs_bsize, NOCRED, 0, &bp);
			if (error) {
				brelse(bp, 0);
				bp = nullptr;
				goto fail;
			}
			nb = ffs_bap_get(ip, bp->b_data, indirs[i].is_index);
			if (i == num)
				break;
			// From here on bp is the parent map, its slot is indirs[i - 1].is_index, and indirs[i]
			// describes the child block.
			i++;
			if (nb != 0) {
				brelse(bp, 0);
				continue;
			}
			// The copy-on-write hook has to see the map before it changes; if it fails, the map is
			// left untouched.
			if ((error = fscow_run(bp, true)) != 0) {
				brelse(bp, 0);
				goto fail;
			}
			mutex_enter(&ump->um_lock);
			if (i == num && (ip->i_flags & SF_SNAPSHOT) != 0)
				carried = pref(ip, lbn, indirs[i - 1].is_index, flags | BALLOC_METAONLY,
				    bp->b_data);
			if (carried == 0)
				carried = pref(ip, lbn, 0, flags | BALLOC_METAONLY, nullptr);
			error = ffs_alloc(ip, lbn, carried, fs->fs_bsize, flags | BALLOC_METAONLY, cred,
			    &newb);
			if (error) {
				brelse(bp, 0);
				goto fail;
			}
			nb = newb;
			// Recorded at once, so a failure in any later step still frees the block.
			allocated[nalloc++] = nb;
			error = ffs_getblk(vp, indirs[i].is_lbn, ffs_fsbtodb(fs, nb), fs->fs_bsize, true,
			    &nbp);
			if (error == 0)
				error = bwrite(nbp);
			if (error) {
				brelse(bp, 0);
				goto fail;
			}
			// Only the highest new link matters, since clearing it detaches everything below. If
			// indirs[1] existed and indirs[2] was added, unwindidx is 1.
			if (unwindidx < 0)
				unwindidx = i - 1;
			ffs_bap_set(ip, bp->b_data, indirs[i - 1].is_index, nb);
			if (flags & BALLOC_SYNC)
				(void)bwrite(bp);
			else
				bdwrite(bp);
		}
		// The caller wants the last indirect block itself, so bpp must not be null with this flag.
		if (flags & BALLOC_METAONLY) {
			*bpp = bp;
			goto done;
		}
		if (nb == 0) {
			if ((error = fscow_run(bp, true)) != 0) {
				brelse(bp, 0);
				goto fail;
			}
			mutex_enter(&ump->um_lock);
			int64_t p = pref(ip, lbn, indirs[num].is_index, flags, bp->b_data);
			error = ffs_alloc(ip, lbn, p, fs->fs_bsize, flags, cred, &newb);
			if (error) {
				brelse(bp, 0);
				goto fail;
			}
			nb = newb;
			allocated[nalloc++] = nb;
			if (bpp != nullptr) {
				error = ffs_getblk(vp, lbn, ffs_fsbtodb(fs, nb), fs->fs_bsize,
				    (flags & BALLOC_CLEAR) != 0, &nbp);
				if (error) {
					brelse(bp, 0);
					goto fail;
				}
				*bpp = nbp;
			}
			ffs_bap_set(ip, bp->b_data, indirs[num].is_index, nb);
			if (flags & BALLOC_SYNC)
				(void)bwrite(bp);
			else
				bdwrite(bp);
			goto done;
		}
		brelse(bp, 0);
		if (bpp != nullptr) {
			// With BALLOC_CLEAR the existing block is read, so bytes the caller leaves alone
			// survive. Otherwise the buffer comes back zeroed and unread, and the caller must
			// supply the whole block.
			if (flags & BALLOC_CLEAR) {
				error = bread(vp, lbn, fs->fs_bsize, NOCRED, B_MODIFY, &nbp);
				if (error) {
					brelse(nbp, 0);
					goto fail;
				}
			} else {
				error = ffs_getblk(vp, lbn, ffs_fsbtodb(fs, nb), fs->fs_bsize, true, &nbp);
				if (error)
					goto fail;
			}
			*bpp = nbp;
		}
		goto done;
	}

fail:
	if (unwindidx >= 0) {
		for (int i = num; i >= unwindidx && i > 0; i--) {
			struct buf *ibp = getblk(vp, indirs[i].is_lbn, fs->fs_bsize, 0, 0);
			if (ibp == nullptr)
				continue;
			// A map with a delayed write pending is written out now, along with its group's header
			// if that is dirty too. Other buffers are just discarded.
			if (ibp->b_oflags & BO_DELWRI) {
				int64_t cg = ffs_fsbtodb(fs, ffs_cgtod(fs, ump->um_fsload->fl_version,
				    (ibp->b_blkno >> (fs->fs_fragbshift - 9)) / fs->fs_fragspercg));
				(void)bwrite(ibp);
				struct buf *cbp = getblk(ump->um_devvp, cg, fs->fs_cgbytes, 0, 0);
				if (cbp != nullptr) {
					if (cbp->b_oflags & BO_DELWRI)
						(void)bwrite(cbp);
					else
						brelse(cbp, BC_INVAL);
				}
			} else {
				brelse(ibp, BC_INVAL);
			}
		}
		// The link is cleared before any block is freed; otherwise a freed block could be given to
		// another file while this one still points at it.
		if (unwindidx == 0) {
			ffs_dip_set_indirect(ip, allocib, 0);
			ip->i_flag |= IN_CHANGE | IN_UPDATE;
		} else {
			struct buf *ibp;
			int r = bread(vp, indirs[unwindidx].is_lbn, fs->fs_bsize, NOCRED, B_MODIFY,
			    &ibp);
			if (r != 0) {
				// The pointer stays on disk: keep the blocks it names
				// allocated (lost, not reused) and stop writing.
				brelse(ibp, 0);
				printf("Could not unwind indirect block, error %d\n", r);
				ffs_fs_damaged(ump, "ffs_balloc: Could not unwind indirect block");
				// The caller gets the original error, not r. The freeing below is skipped, so the
				// quota charge and block count stay with the blocks.
				return error;
			}
			ffs_bap_set(ip, ibp->b_data, indirs[unwindidx].is_index, 0);
			(void)bwrite(ibp);
		}
		// Buffers below the cleared link describe blocks about to be freed, and must not be found
		// in the cache again.
		for (int i = unwindidx + 1; i <= num; i++) {
			struct buf *ibp = getblk(vp, indirs[i].is_lbn, fs->fs_bsize, 0, 0);
			if (ibp != nullptr)
				brelse(ibp, BC_INVAL);
		}
	}
	if (nalloc > 0) {
		for (int i = 0; i < nalloc; i++)
			(void)ffs_blkfree(ump, allocated[i], fs->fs_bsize, ip->i_number);
		// Quota and block counts are in DEV_BSIZE units: two 16384-byte blocks give back 64 units
		// of 512.
		int64_t blocks = (int64_t)nalloc * fs->fs_bsize / DEV_BSIZE;
		(void)chkdq(ip, -blocks, cred, 1);
		ufs_add_blocks(ip, -blocks);
		ip->i_flag |= IN_CHANGE | IN_UPDATE;
	}
	return error;

done:
	if (bpp != nullptr && *bpp != nullptr) {
		// The hook runs before the caller can modify the buffer. If it fails, only the buffer is
		// released and the allocation stays.
		if ((error = fscow_run(*bpp, false)) != 0) {
			brelse(*bpp, 0);
			*bpp = nullptr;
			return error;
		}
	}
	return 0;
}
