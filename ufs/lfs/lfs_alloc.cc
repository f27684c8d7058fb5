// Allocation on the log-structured file system: blocks are charged, not
// placed (the segment writer gives them addresses), inode numbers come
// from the free list of the inode map, and truncation gives the space of
// written blocks back to their segments' live counts.
//
// A block that is allocated and not yet written is known by its dirty
// buffer on the locked queue; its pointer stays 0 until the segment
// writer sets it, since the block map reads 32-bit pointers unsigned.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/stat.h"
#include "sys/vnode.h"
#include "sys/time.h"
#include "lib/libkern/libkern.h"
#include "miscfs/genfs/genfs.h"
#include "ufs/ufs/inode.h"
#include "ufs/ufs/ufs_extern.h"
#include "ufs/ufs/quota.h"
#include "ufs/ffs/fs.h"
#include "ufs/lfs/lfs.h"
#include "ufs/lfs/lfs_extern.h"
#include "uvm/uvm_object.h"
#include "ufs/lfs/lfs_log.h"

#pragma weak lfs_putpages_range

namespace {

// The mount's um_fs is untyped and cast here, so the vnode must belong to a log-structured volume.
struct lfs *
fs_of(struct vnode *vp)
{
	return (struct lfs *)VTOI(vp)->i_ump->um_fs;
}

int32_t
frags(const struct lfs *fs, uint64_t bytes)
{
	// Rounds up: with 1024-byte fragments 1500 bytes take 2 fragments, and 0 bytes take none.
	return (int32_t)((bytes + fs->lfs_sb.lfs_fsize - 1) >> fs->lfs_sb.lfs_ffshift);
}

uint32_t
fragroundup(const struct lfs *fs, uint32_t bytes)
{
	return (uint32_t)frags(fs, bytes) << fs->lfs_sb.lfs_ffshift;
}

// The sentinel credentials are compared first, so the authorization call never sees them.
bool
privileged(kauth_cred_t cred)
{
	return cred == nullptr || cred == NOCRED || cred == FSCRED ||
	    kauth_authorize_generic(cred, KAUTH_GENERIC_ISSUSER, nullptr) == 0;
}

// Charges fragments to the free count and the inode: ENOSPC with nothing
// changed when they are not there.
int
charge(struct lfs *fs, struct inode *ip, int32_t n, kauth_cred_t cred)
{
	// Callers may pass 0 when a request needs no new space; that succeeds even on a full volume.
	if (n <= 0)
		return 0;
	mutex_enter(&lfs_lock);
	// The test and the subtraction share one hold of lfs_lock, so two writers cannot both be
	// granted the last fragments.
	if (!lfs_isspace(&fs->lfs_sb, n, privileged(cred))) {
		mutex_exit(&lfs_lock);
		return ENOSPC;
	}
	fs->lfs_sb.lfs_bfree -= n;
	mutex_exit(&lfs_lock);
	ip->i_lfs_effnblocks += n;
	return 0;
}

// The exact reverse of charge. An error path has to pass the same count it was charged, or the
// free count and the inode's count drift from what the file holds.
void
uncharge(struct lfs *fs, struct inode *ip, int32_t n)
{
	mutex_enter(&lfs_lock);
	fs->lfs_sb.lfs_bfree += n;
	mutex_exit(&lfs_lock);
	ip->i_lfs_effnblocks -= n;
}

// A dirty buffer of the block, not yet written.
bool
pending(struct vnode *vp, daddr_t lbn)
{
	// A block pointer of 0 does not prove a hole, so callers pair a test of the pointer with this
	// one. The answer describes the moment bufcache_lock was held and no longer.
	mutex_enter(&bufcache_lock);
	struct buf *bp = incore(vp, lbn);
	bool p = bp != nullptr && (bp->b_oflags & BO_DELWRI);
	mutex_exit(&bufcache_lock);
	return p;
}

// The address (fragments) of a block, 0 when it has none on disk.
int32_t
disk_addr(struct vnode *vp, daddr_t lbn)
{
	// The block number must not be negative here, since it would index before the array; indirect
	// blocks are looked up with indir_addr instead.
	if (lbn < UFS_NDADDR)
		return ufs_din1(VTOI(vp))->dn_direct[lbn];
	daddr_t d;
	if (ufs_bmaparray(vp, lbn, &d, nullptr, nullptr, nullptr, ufs_issequential) != 0 || d < 0)
		return 0;
	// The block map answers in device blocks while pointers count fragments: a shift of 1 turns
	// device block 4096 into fragment 2048.
	return (int32_t)(d >> lfs_fsbtodb_shift(fs_of(vp)));
}

// Grows the buffer of a direct block from osize to nsize bytes. The
// fragment lock (reader) keeps the segment writer, which holds it as
// writer, from laying out the block while it grows; it is let go before
// any wait for log space. The segment-lock holder already excludes
// the writer.
int
fragextend(struct vnode *vp, daddr_t lbn, int osize, int nsize, kauth_cred_t cred,
    struct buf **bpp)
{
	struct lfs *fs = fs_of(vp);
	struct inode *ip = VTOI(vp);
	// Only the growth is charged: from 1024 to 4096 bytes with 1024-byte fragments that is 3.
	const int32_t n = frags(fs, (uint64_t)nsize) - frags(fs, (uint64_t)osize);
	const bool fraglock = !lfs_seglock_mine(fs);
	struct buf *bp;
	bool locked;
	for (;;) {
		if (fraglock)
			rw_enter(&fs->lfs_fraglock, RW_READER);
		// The order is fragment lock, charge, read, then the log-space test. Each failure below
		// undoes the steps already taken, in reverse.
		int error = charge(fs, ip, n, cred);
		if (error) {
			if (fraglock)
				rw_exit(&fs->lfs_fraglock);
			return error;
		}
		error = bread(vp, lbn, osize, nullptr, 0, &bp);
		if (error) {
			if (bp != nullptr)
				brelse(bp, 0);
			uncharge(fs, ip, n);
			if (fraglock)
				rw_exit(&fs->lfs_fraglock);
			return error;
		}
		// A locked buffer is already waiting for the segment writer and has its old size charged
		// against the log, so its growth needs log space now. An unlocked one is not tested here.
		locked = (bp->b_flags & B_LOCKED) != 0;
		// Inside a change the wait could hold off the very writer
		// that makes room (the change holds the writer gate); the
		// request's own wait for room came before it.
		const bool inside = lfs_dirop_mine(fs);
		mutex_enter(&lfs_lock);
		const bool fits = !locked || inside || lfs_fits(fs, n);
		mutex_exit(&lfs_lock);
		if (fits)
			break;
		// Nothing may be held during the wait, so buffer, charge and lock are given up. The loop
		// then starts over, because the block may have been written meanwhile.
		brelse(bp, 0);
		uncharge(fs, ip, n);
		if (fraglock)
			rw_exit(&fs->lfs_fraglock);
		if ((error = lfs_availwait(fs, n)) != 0)
			return error;
	}
	// The queue's byte total follows b_bufsize, which need not change by exactly nsize - osize.
	const long before = bp->b_bufsize;
	if (allocbuf(bp, nsize, 1) != 0) {
		brelse(bp, 0);
		uncharge(fs, ip, n);
		if (fraglock)
			rw_exit(&fs->lfs_fraglock);
		return ENOMEM;
	}
	if (locked) {
		mutex_enter(&lfs_lock);
		locked_queue_bytes += bp->b_bufsize - before;
		mutex_exit(&lfs_lock);
		// Already charged to the log space at its first delayed write.
		mutex_enter(&lfs_lock);
		fs->lfs_sb.lfs_avail -= n;
		mutex_exit(&lfs_lock);
	}
	// The added bytes become part of the file, so whatever the memory held before must not show
	// through.
	memset((char *)bp->b_data + osize, 0, (size_t)(nsize - osize));
	ip->i_flag |= IN_CHANGE | IN_UPDATE;
	if (fraglock)
		rw_exit(&fs->lfs_fraglock);
	*bpp = bp;
	// The buffer is still held; the caller has to write or release it.
	return 0;
}

// A new block's buffer, zeroed.
struct buf *
new_buf(struct vnode *vp, daddr_t lbn, int size)
{
	struct buf *bp = getblk(vp, lbn, size, 0, 0);
	if (bp == nullptr)
		return nullptr;
	// A cached buffer of another size is brought to the wanted one, except a locked one, whose
	// size is part of the queue's accounting.
	if (bp->b_bcount != size && !(bp->b_flags & B_LOCKED))
		(void)allocbuf(bp, size, 0);
	memset(bp->b_data, 0, (size_t)bp->b_bcount);
	// No disk address is known yet; the segment writer picks one later.
	bp->b_blkno = -1;
	return bp;
}

} // namespace

// Prepares the one logical block that holds off, so the range must not run past that block's end.
// With bpp set the caller receives a held buffer to write or release, and *bpp stays null on
// failure. With bpp null the space is charged without handing a buffer back.
int
lfs_balloc(struct vnode *vp, off_t off, int iosize, kauth_cred_t cred, int flags,
    struct buf **bpp)
{
	struct inode *ip = VTOI(vp);
	struct lfs *fs = fs_of(vp);
	const struct lfs_superblock *sb = &fs->lfs_sb;
	const int bsize = (int)sb->lfs_bsize;
	// With 8192-byte blocks, offset 20000 gives block 2 and an offset of 3616 within it.
	const daddr_t lbn = off >> sb->lfs_bshift;
	const int boff = (int)(off & (off_t)(bsize - 1));
	lfs_enter_log("balloc", lbn, (unsigned long)flags);
	const daddr_t lastblock = (daddr_t)(ip->i_size >> sb->lfs_bshift);
	int error;
	struct buf *bp = nullptr;

	if (bpp != nullptr)
		*bpp = nullptr;
	if (fs->lfs_ronly)
		return EROFS;
	// The old last fragment grows to a whole block before the file passes it.
	if (lastblock < UFS_NDADDR && lastblock < lbn) {
		const int osize = ufs_blksize(ip, lastblock);
		if (osize > 0 && osize < bsize && (ip->i_size & (uint64_t)(bsize - 1)) != 0) {
			error = fragextend(vp, lastblock, osize, bsize, cred, &bp);
			if (error)
				return error;
			// The size moves to the end of the block just filled out: at 8192 bytes a block a size
			// of 10000 becomes 16384. Sizes computed from i_size then agree with the enlarged
			// buffer.
			ufs_set_size(ip, (uint64_t)(lastblock + 1) * (uint64_t)bsize);
			vp->v_size = vp->v_writesize = (off_t)ip->i_size;
			ip->i_flag |= IN_CHANGE | IN_UPDATE;
			(void)lfs_bwrite_logged(bp);
			bp = nullptr;
		}
	}
	if (lbn < UFS_NDADDR) {
		// A block is cut to fragments only if the file will end in it. A first write of 1500 bytes
		// to an empty file gets 2048 with 1024-byte fragments; a block with data beyond it gets
		// the full size.
		const uint64_t end = MAX(ip->i_size, (uint64_t)off + (uint64_t)iosize);
		int nsize = bsize;
		if ((daddr_t)((end - 1) >> sb->lfs_bshift) == lbn)
			nsize = (int)fragroundup(fs, (uint32_t)(end - ((uint64_t)lbn << sb->lfs_bshift)));
		const bool exists = ufs_din1(ip)->dn_direct[lbn] != 0 || pending(vp, lbn);
		if (!exists) {
			error = charge(fs, ip, frags(fs, (uint64_t)nsize), cred);
			if (error)
				return error;
			if (bpp != nullptr) {
				bp = new_buf(vp, lbn, nsize);
				if (bp == nullptr) {
					uncharge(fs, ip, frags(fs, (uint64_t)nsize));
					return ENOMEM;
				}
				*bpp = bp;
			}
			return 0;
		}
		// A block starting at or past the end of the file has no size to derive from i_size, so
		// the wanted size stands in and no extension is tried.
		const int osize = (uint64_t)lbn << sb->lfs_bshift < ip->i_size ? ufs_blksize(ip, lbn) :
		    nsize;
		if (nsize > osize) {
			error = fragextend(vp, lbn, osize, nsize, cred, &bp);
			if (error)
				return error;
			if (bpp != nullptr)
				*bpp = bp;
			else
				(void)lfs_bwrite_logged(bp);
			return 0;
		}
		if (bpp == nullptr)
			return 0;
		error = bread(vp, lbn, osize, nullptr, 0, &bp);
		if (error) {
			if (bp != nullptr)
				brelse(bp, 0);
			return error;
		}
		*bpp = bp;
		return 0;
	}

	// Behind the direct blocks: the chain of indirect blocks first.
	struct ufs_indirstep a[UFS_INDIR_LEVELS + 1];
	int num = 0;
	// The path starts in the inode: a[0].is_index picks one of its indirect pointers. For a single
	// level num is 2, where a[1] is the indirect block and a[1].is_index the data block's slot in
	// it.
	error = ufs_getlbns(vp, lbn, a, &num);
	if (error)
		return error;
	bool newind[UFS_INDIR_LEVELS + 1] = {};
	int32_t need = 0;
	// Level k (1..num-1) is the indirect block a[k].is_lbn.
	for (int k = 1; k < num; k++) {
		const daddr_t ibn = a[k].is_lbn;
		int32_t ptr;
		// The first level's pointer is in the inode and deeper ones are in the parent block. A
		// parent that is itself new has no contents to read, so its children count as missing.
		if (k == 1)
			ptr = ufs_din1(ip)->dn_indirect[a[0].is_index];
		else if (newind[k - 1])
			ptr = 0;
		else {
			struct buf *pbp;
			error = bread(vp, a[k - 1].is_lbn, bsize, nullptr, 0, &pbp);
			if (error) {
				if (pbp != nullptr)
					brelse(pbp, 0);
				return error;
			}
			ptr = ((int32_t *)pbp->b_data)[a[k - 1].is_index];
			brelse(pbp, 0);
		}
		newind[k] = ptr == 0 && !pending(vp, ibn);
		if (newind[k])
			need += (int32_t)sb->lfs_frag;
	}
	const bool datanew = disk_addr(vp, lbn) == 0 && !pending(vp, lbn);
	if (datanew)
		need += (int32_t)sb->lfs_frag;
	// The whole chain is charged at once, before any buffer is made, so a full volume fails with
	// no half-built path. With 8 fragments a block, a missing indirect block and a missing data
	// block need 16.
	error = charge(fs, ip, need, cred);
	if (error)
		return error;
	for (int k = 1; k < num; k++) {
		if (!newind[k])
			continue;
		// The zeroed block reads as a run of holes. It goes onto the delayed writes at once, so
		// the next call finds it through pending and does not charge for it again.
		struct buf *ibp = new_buf(vp, a[k].is_lbn, bsize);
		if (ibp == nullptr)
			return ENOMEM;
		(void)lfs_bwrite_logged(ibp);
	}
	if (bpp == nullptr) {
		// Without a buffer the data lives in dirty pages, and the registry is the only trace that
		// the block was allocated.
		if (datanew)
			lfs_register_block(vp, lbn);
		return 0;
	}
	if (datanew) {
		bp = new_buf(vp, lbn, bsize);
		if (bp == nullptr)
			return ENOMEM;
		*bpp = bp;
		return 0;
	}
	// A write that replaces the whole block needs none of the old bytes, so the read is spared.
	if (boff == 0 && iosize == bsize) {
		bp = getblk(vp, lbn, bsize, 0, 0);
		if (bp == nullptr)
			return ENOMEM;
		// A buffer without valid or dirty contents did not come from a read, so its disk address
		// is filled in by hand.
		if (!(bp->b_oflags & (BO_DONE | BO_DELWRI)))
			bp->b_blkno = (daddr_t)disk_addr(vp, lbn) << lfs_fsbtodb_shift(fs);
		*bpp = bp;
		return 0;
	}
	// A partial write needs the rest of the block's old contents around it.
	error = bread(vp, lbn, bsize, nullptr, 0, &bp);
	if (error) {
		if (bp != nullptr)
			brelse(bp, 0);
		return error;
	}
	*bpp = bp;
	return 0;
}

namespace {

// Drops a block of the file: its pending buffer, its charge, its live
// bytes on disk and its pointer.
void
free_block(struct vnode *vp, daddr_t lbn, int32_t daddr, int32_t disksize)
{
	struct inode *ip = VTOI(vp);
	struct lfs *fs = fs_of(vp);
	// The charge follows the newest size of the block, while the on-disk accounts follow the
	// written one. If 1 fragment is on disk and the dirty buffer has grown to 3, then 3 are
	// uncharged, but the inode's block count and the segment lose just 1.
	int32_t charged = daddr != 0 ? frags(fs, (uint64_t)disksize) : 0;
	mutex_enter(&bufcache_lock);
	struct buf *bp = incore(vp, lbn);
	if (bp != nullptr && bbusy(bp, false, 0, nullptr) == 0) {
		bremfree(bp);
		if (bp->b_oflags & BO_DELWRI) {
			charged = frags(fs, (uint64_t)bp->b_bcount);
			// The delayed write will not happen, so its log space returns to the pool and threads
			// in the log-space wait are woken.
			mutex_enter(&lfs_lock);
			fs->lfs_sb.lfs_avail += frags(fs, (uint64_t)bp->b_bcount);
			cv_broadcast(&fs->lfs_availcv);
			mutex_exit(&lfs_lock);
		}
		lfs_unlock_buf(bp);
		// Invalidating the contents keeps a later lookup from finding data of a block that is
		// gone.
		brelsel(bp, BC_INVAL);
	}
	mutex_exit(&bufcache_lock);
	lfs_deregister_block(vp, lbn);
	uncharge(fs, ip, charged);
	// A block that never reached the disk has no segment holding live bytes and is not in the
	// inode's block count.
	if (daddr != 0) {
		ufs_add_blocks(ip, -frags(fs, (uint64_t)disksize));
		lfs_seguse_adjust(fs, daddr, -disksize);
	}
}

// The pointer sits in one of three places: the inode's direct array, its indirect array for a
// top-level indirect block, or the parent block that the last step of the path names.
void
clear_ptr(struct vnode *vp, struct ufs_indirstep *a, int num, daddr_t lbn)
{
	struct inode *ip = VTOI(vp);
	if (lbn >= 0 && lbn < UFS_NDADDR) {
		ufs_din1(ip)->dn_direct[lbn] = 0;
		return;
	}
	if (lbn < 0 && num == 1) {
		ufs_din1(ip)->dn_indirect[a[0].is_index] = 0;
		return;
	}
	struct buf *bp;
	if (bread(vp, a[num - 1].is_lbn, (int)fs_of(vp)->lfs_sb.lfs_bsize, nullptr, 0, &bp) != 0) {
		if (bp != nullptr)
			brelse(bp, 0);
		return;
	}
	// A slot that is already 0, as for a block never written, leaves the parent as it is and saves
	// a log write.
	if (((int32_t *)bp->b_data)[a[num - 1].is_index] == 0) {
		brelse(bp, 0);
		return;
	}
	((int32_t *)bp->b_data)[a[num - 1].is_index] = 0;
	(void)lfs_bwrite_logged(bp);
}

// The pointer to an indirect block, read from its parent.
int32_t
indir_addr(struct vnode *vp, struct ufs_indirstep *a, int k)
{
	// Level 1 hangs off the inode; level k is named by a slot in the block of level k - 1.
	if (k == 1)
		return ufs_din1(VTOI(vp))->dn_indirect[a[0].is_index];
	struct buf *bp;
	int32_t v = 0;
	if (bread(vp, a[k - 1].is_lbn, (int)fs_of(vp)->lfs_sb.lfs_bsize, nullptr, 0, &bp) == 0)
		v = ((int32_t *)bp->b_data)[a[k - 1].is_index];
	if (bp != nullptr)
		brelse(bp, 0);
	return v;
}

} // namespace

int
lfs_truncate(struct vnode *vp, off_t length, int ioflag, kauth_cred_t cred)
{
	struct inode *ip = VTOI(vp);
	struct lfs *fs = fs_of(vp);
	const struct lfs_superblock *sb = &fs->lfs_sb;
	const int bsize = (int)sb->lfs_bsize;
	int error = 0;

	if (length < 0)
		return EINVAL;
	if (fs->lfs_ronly)
		return EROFS;
	if ((uint64_t)length > sb->lfs_maxfilesize)
		return EFBIG;
	// The text of such a link occupies the block pointers. It is zeroed in place, since the code
	// below would take its bytes for addresses to free.
	if (vp->v_type == VLNK && ip->i_size < (uint64_t)ip->i_ump->um_shortlinkmax &&
	    ufs_blocks(ip) == 0 && ip->i_lfs_effnblocks == 0) {
		memset(ufs_dip_shortlink(ip), 0, (size_t)ip->i_size);
		ufs_set_size(ip, (uint64_t)length);
		ip->i_flag |= IN_CHANGE | IN_UPDATE;
		return 0;
	}
	if ((uint64_t)length == ip->i_size) {
		ip->i_flag |= IN_CHANGE | IN_UPDATE;
		return 0;
	}
	// Cached pages from the new or old end on: the page holding the end
	// keeps its bytes before it (a removed file's need not), the rest go.
	const off_t edge = MIN(length, (off_t)ip->i_size);
	// The symbol is weak, so it is null in a program linked without the page-out code and has to
	// be tested before the call.
	if (lfs_putpages_range != nullptr) {
		// With 4096-byte pages and an edge of 5000, the page at 4096 is dealt with here and the
		// pages from 8192 on are dropped below.
		if ((edge & PAGE_MASK) != 0)
			lfs_putpages_range(vp, edge, edge + 1, ip->i_nlink > 0 ?
			    PGO_CLEANIT | PGO_FREE : PGO_FREE);
		lfs_putpages_range(vp, round_page(edge), 0, PGO_FREE | PGO_ALLPAGES);
	}
	// Keeps the segment writer's gate closed while pointers, counts and size disagree with one
	// another. Each return from here on must pass lfs_dirop_end.
	lfs_dirop_begin(fs);
	if ((uint64_t)length > ip->i_size) {
		struct buf *bp;
		// Growing allocates just the block of the new last byte; the blocks between stay holes.
		// The size is raised after that has succeeded, so a full volume leaves the file as it was.
		error = lfs_balloc(vp, length - 1, 1, cred, BALLOC_CLEAR, &bp);
		if (error == 0) {
			ufs_set_size(ip, (uint64_t)length);
			vp->v_size = vp->v_writesize = length;
			(void)lfs_bwrite_logged(bp);
			ip->i_flag |= IN_CHANGE | IN_UPDATE;
		}
		lfs_dirop_end(fs);
		return error;
	}
	// Block counts, rounded up. Cutting 20000 bytes to 9000 with 8192-byte blocks gives 3 and 2:
	// block 1 is trimmed and block 2 is freed.
	const daddr_t oldn = (daddr_t)((ip->i_size + (uint64_t)bsize - 1) >> sb->lfs_bshift);
	const daddr_t newn = (daddr_t)(((uint64_t)length + (uint64_t)bsize - 1) >> sb->lfs_bshift);
	// The kept part of the last block loses the bytes past the end.
	if ((length & (off_t)(bsize - 1)) != 0 && newn - 1 < oldn) {
		const daddr_t lbn = newn - 1;
		// The inode still has its old size here, so this is the length of the block before the
		// cut. That is why the size is set at the very end.
		const int osize = ufs_blksize(ip, lbn);
		const bool have = (lbn < UFS_NDADDR ? ufs_din1(ip)->dn_direct[lbn] != 0 :
		    disk_addr(vp, lbn) != 0) || pending(vp, lbn);
		if (have) {
			struct buf *bp;
			error = bread(vp, lbn, osize, nullptr, 0, &bp);
			if (error) {
				if (bp != nullptr)
					brelse(bp, 0);
				lfs_dirop_end(fs);
				return error;
			}
			// For a new length of 9000 and 8192-byte blocks 808 bytes are kept; in a direct block
			// with 1024-byte fragments the buffer shrinks to 1024.
			const int keep = (int)(length & (off_t)(bsize - 1));
			int nsize = osize;
			if (lbn < UFS_NDADDR)
				nsize = (int)fragroundup(fs, (uint32_t)keep);
			// If the file grows again later, the range past the cut has to read as zeros.
			memset((char *)bp->b_data + keep, 0, (size_t)(osize - keep));
			if (nsize < osize) {
				const bool wasdirty = (bp->b_oflags & BO_DELWRI) != 0;
				const long before = bp->b_bufsize;
				(void)allocbuf(bp, nsize, 1);
				mutex_enter(&lfs_lock);
				if (bp->b_flags & B_LOCKED)
					locked_queue_bytes += bp->b_bufsize - before;
				// Log space was charged only for a block already dirty, so only then is the
				// difference given back; the free count gets it in both cases.
				if (wasdirty)
					fs->lfs_sb.lfs_avail += frags(fs, (uint64_t)osize) -
					    frags(fs, (uint64_t)nsize);
				mutex_exit(&lfs_lock);
				uncharge(fs, ip, frags(fs, (uint64_t)osize) - frags(fs, (uint64_t)nsize));
			}
			(void)lfs_bwrite_logged(bp);
		}
	}
	// Running downward means the first block under an indirect block is visited last, when its
	// other blocks are already gone.
	for (daddr_t lbn = oldn - 1; lbn >= newn; lbn--) {
		if (lbn < UFS_NDADDR) {
			const int32_t d = ufs_din1(ip)->dn_direct[lbn];
			if (d != 0 || pending(vp, lbn)) {
				// The recorded size is the one on disk, which can differ from the buffer's if the
				// block was extended since it was written.
				free_block(vp, lbn, d, ip->i_lfs_fragsize[lbn]);
				ufs_din1(ip)->dn_direct[lbn] = 0;
				ip->i_lfs_fragsize[lbn] = 0;
			}
			continue;
		}
		struct ufs_indirstep a[UFS_INDIR_LEVELS + 1];
		int num = 0;
		if (ufs_getlbns(vp, lbn, a, &num) != 0)
			continue;
		const int32_t d = disk_addr(vp, lbn);
		if (d != 0 || pending(vp, lbn)) {
			free_block(vp, lbn, d, bsize);
			clear_ptr(vp, a, num, lbn);
		}
		// An indirect block whose first block goes goes with it.
		for (int k = num - 1; k >= 1; k--) {
			// True when the indexes from level k down are all 0, so this was the leftmost block
			// under a[k]. With a[1].is_index 3 and a[2].is_index 0, the block a[2] goes and a[1]
			// stays.
			bool first = true;
			for (int j = k; j < num; j++)
				if (a[j].is_index != 0)
					first = false;
			if (!first)
				break;
			const daddr_t ibn = a[k].is_lbn;
			const int32_t id = indir_addr(vp, a, k);
			if (id == 0 && !pending(vp, ibn))
				continue;
			free_block(vp, ibn, id, bsize);
			// The indirect block needs a path of its own, since clear_ptr expects the last step to
			// name the parent of the block being cleared.
			struct ufs_indirstep b[UFS_INDIR_LEVELS + 1];
			int bn = 0;
			if (ufs_getlbns(vp, ibn, b, &bn) == 0)
				clear_ptr(vp, b, bn, ibn);
		}
	}
	ufs_set_size(ip, (uint64_t)length);
	vp->v_size = vp->v_writesize = length;
	ip->i_flag |= IN_CHANGE | IN_UPDATE;
	lfs_dirop_end(fs);
	(void)ioflag;
	return error;
}

// On success the caller holds the buffer and must hand it to brelse if it only read, or to
// lfs_ifile_put if it changed the entry. The entry points into that buffer and is dead afterwards.
int
lfs_ifile_get(struct lfs *fs, ino_t ino, struct buf **bpp, struct ifile_entry **ifep)
{
	const struct lfs_superblock *sb = &fs->lfs_sb;
	// The ifile begins with the cleaner blocks, then the segment table, then the inode entries.
	// With 1 and 3 such blocks and 409 entries a block, inode 1000 is in block 2 + 1 + 3 = 6, slot
	// 182.
	uint64_t blk = ino / sb->lfs_ifpb + sb->lfs_cleansz + sb->lfs_segtabsz;
	if ((blk + 1) << sb->lfs_bshift > VTOI(fs->lfs_ivnode)->i_size)
		return ENOENT;
	// Version 1 entries are 12 bytes apart although the struct has 20, hence the byte arithmetic.
	// The access-time fields must not be touched on such a volume: they would fall into the next
	// entry.
	size_t esz = sb->lfs_version == 1 ? IFILE_ENTRY_SIZE_V1 : IFILE_ENTRY_SIZE_V2;
	int error = bread(fs->lfs_ivnode, (daddr_t)blk, (int)sb->lfs_bsize, nullptr, 0, bpp);
	if (error) {
		if (*bpp != nullptr)
			brelse(*bpp, 0);
		return EIO;
	}
	*ifep = (struct ifile_entry *)((uint8_t *)(*bpp)->b_data + (ino % sb->lfs_ifpb) * esz);
	return 0;
}

void
lfs_ifile_put(struct lfs *fs, struct buf *bp)
{
	// Entry changes go through here, so the flag that the inode map is dirty is set along with the
	// write.
	fs->lfs_flags |= LFS_IFDIRTY;
	(void)lfs_bwrite_logged(bp);
}

// An inode whose last name went while it is still in use: its map entry
// says so until the last release frees it, for the consistency checker.
void
lfs_orphan(struct lfs *fs, ino_t ino)
{
	struct buf *bp;
	struct ifile_entry *ife;
	if (lfs_ifile_get(fs, ino, &bp, &ife) != 0)
		return;
	// The mark differs from 0, which ends the free list, so an orphan is not mistaken for its last
	// member.
	ife->if_nextfree = LFS_ORPHAN_NEXTFREE;
	lfs_ifile_put(fs, bp);
}

// The cleaner record is at the very start of the ifile. The buffer is owed back just as with
// lfs_ifile_get.
int
lfs_cleaner_get(struct lfs *fs, struct buf **bpp, struct cleanerinfo **cip)
{
	int error = bread(fs->lfs_ivnode, 0, (int)fs->lfs_sb.lfs_bsize, nullptr, 0, bpp);
	if (error) {
		if (*bpp != nullptr)
			brelse(*bpp, 0);
		return EIO;
	}
	*cip = (struct cleanerinfo *)(*bpp)->b_data;
	return 0;
}

namespace {

// One more than the highest inode number with an entry: 6 blocks, 4 of them ahead of the entries,
// at 409 each give 818. The comparison avoids an unsigned wraparound on a very short ifile.
uint32_t
maxino(const struct lfs *fs)
{
	const struct lfs_superblock *sb = &fs->lfs_sb;
	uint64_t blocks = VTOI(fs->lfs_ivnode)->i_size >> sb->lfs_bshift;
	uint64_t meta = (uint64_t)sb->lfs_cleansz + sb->lfs_segtabsz;
	return blocks > meta ? (uint32_t)((blocks - meta) * sb->lfs_ifpb) : 0;
}

void
bit_set(struct lfs *fs, ino_t ino, bool on)
{
	// Numbers beyond the map are ignored, so grow_bitmap must run before bits of new entries are
	// set. Inode 70 is bit 6 of word 2.
	if (ino / 32 >= fs->lfs_ino_bitmap_words)
		return;
	if (on)
		fs->lfs_ino_bitmap[ino / 32] |= 1u << (ino % 32);
	else
		fs->lfs_ino_bitmap[ino / 32] &= ~(1u << (ino % 32));
}

bool
bit_get(const struct lfs *fs, ino_t ino)
{
	// A number outside the map counts as in use.
	return ino / 32 < fs->lfs_ino_bitmap_words &&
	    (fs->lfs_ino_bitmap[ino / 32] & (1u << (ino % 32))) != 0;
}

void
grow_bitmap(struct lfs *fs)
{
	uint32_t words = (maxino(fs) + 31) / 32;
	if (words <= fs->lfs_ino_bitmap_words)
		return;
	// New words start as 0, meaning in use; the caller sets the bits of the inodes that are free.
	// The map never shrinks.
	uint32_t *n = (uint32_t *)kmem_zalloc(words * sizeof(uint32_t), KM_SLEEP);
	if (fs->lfs_ino_bitmap != nullptr) {
		memcpy(n, fs->lfs_ino_bitmap, fs->lfs_ino_bitmap_words * sizeof(uint32_t));
		kmem_free(fs->lfs_ino_bitmap, fs->lfs_ino_bitmap_words * sizeof(uint32_t));
	}
	fs->lfs_ino_bitmap = n;
	fs->lfs_ino_bitmap_words = words;
}

uint32_t
get_head(struct lfs *fs)
{
	// In version 2 the ifile's cleaner record decides, and the superblock field is refreshed from
	// it. In version 1 the superblock holds the sole head.
	if (fs->lfs_sb.lfs_version == 2) {
		struct buf *bp;
		struct cleanerinfo *ci;
		if (lfs_cleaner_get(fs, &bp, &ci) != 0)
			panic("lfs: ifile read");
		fs->lfs_sb.lfs_freehd = ci->ci_free_head;
		brelse(bp, 0);
	}
	return fs->lfs_sb.lfs_freehd;
}

void
put_head(struct lfs *fs, uint32_t ino)
{
	// Both copies are set in version 2, because get_head would otherwise overwrite the new value
	// with the old one from the ifile.
	fs->lfs_sb.lfs_freehd = ino;
	if (fs->lfs_sb.lfs_version == 2) {
		struct buf *bp;
		struct cleanerinfo *ci;
		if (lfs_cleaner_get(fs, &bp, &ci) != 0)
			panic("lfs: ifile read");
		ci->ci_free_head = ino;
		lfs_ifile_put(fs, bp);
	}
}

uint32_t
get_tail(struct lfs *fs)
{
	struct buf *bp;
	struct cleanerinfo *ci;
	if (lfs_cleaner_get(fs, &bp, &ci) != 0)
		panic("lfs: ifile read");
	uint32_t t = ci->ci_free_tail;
	brelse(bp, 0);
	return t;
}

void
put_tail(struct lfs *fs, uint32_t ino)
{
	struct buf *bp;
	struct cleanerinfo *ci;
	if (lfs_cleaner_get(fs, &bp, &ci) != 0)
		panic("lfs: ifile read");
	ci->ci_free_tail = ino;
	lfs_ifile_put(fs, bp);
}

// One more ifile block of free inodes, ahead of the old list.
int
extend_ifile(struct lfs *fs, kauth_cred_t cred)
{
	struct vnode *ivp = fs->lfs_ivnode;
	struct inode *iip = VTOI(ivp);
	const struct lfs_superblock *sb = &fs->lfs_sb;
	const daddr_t blkno = (daddr_t)(iip->i_size >> sb->lfs_bshift);
	struct buf *bp;
	int error = lfs_balloc(ivp, (off_t)iip->i_size, (int)sb->lfs_bsize, cred, BALLOC_CLEAR, &bp);
	if (error)
		return error;
	// The size must grow before grow_bitmap, which derives the number of inodes from it.
	ufs_set_size(iip, iip->i_size + sb->lfs_bsize);
	ivp->v_size = ivp->v_writesize = (off_t)iip->i_size;
	iip->i_flag |= IN_CHANGE | IN_UPDATE;
	grow_bitmap(fs);
	// With 4 blocks ahead of the entries and 409 entries a block, ifile block 6 starts at inode (6
	// - 4) * 409 = 818.
	const uint32_t first = (uint32_t)((blkno - sb->lfs_segtabsz - sb->lfs_cleansz) * sb->lfs_ifpb);
	const uint32_t oldhead = get_head(fs);
	const size_t esz = sb->lfs_version == 1 ? IFILE_ENTRY_SIZE_V1 : IFILE_ENTRY_SIZE_V2;
	memset(bp->b_data, 0, (size_t)bp->b_bcount);
	for (uint32_t k = 0; k < sb->lfs_ifpb; k++) {
		struct ifile_entry e = {};
		e.if_version = 1;
		// Each entry links to the next number and the last one to the old head, so the former list
		// hangs on behind the new block.
		e.if_nextfree = k + 1 < sb->lfs_ifpb ? first + k + 1 : oldhead;
		// Copying esz bytes leaves the access times out on version 1, where they would overwrite
		// the following entry.
		memcpy((uint8_t *)bp->b_data + k * esz, &e, esz);
		bit_set(fs, first + k, true);
	}
	lfs_ifile_put(fs, bp);
	put_head(fs, first);
	// Ahead of an old list the new block does not end the list.
	if (oldhead == 0)
		put_tail(fs, first + sb->lfs_ifpb - 1);
	return 0;
}

// The free inode just below ino (version 2 keeps the list ascending).
ino_t
free_below(const struct lfs *fs, ino_t ino)
{
	// The test comes before the decrement, so for inode 5 the body sees 4, 3 and 2. Numbers 0 and
	// 1 are never handed out, which lets 0 stand for none.
	for (ino_t i = ino; i-- > 2;)
		if (bit_get(fs, i))
			return i;
	return 0;
}

} // namespace

// Takes an address of 0 as the sign of a free inode. An inode just handed out by lfs_valloc has
// that too until it is written, so this must run before new files are made.
int
lfs_build_bitmap(struct lfs *fs)
{
	grow_bitmap(fs);
	const uint32_t n = maxino(fs);
	for (uint32_t i = 2; i < n; i++) {
		struct ifile_entry ife;
		if (lfs_ifile_entry(fs, i, &ife) != 0)
			return EIO;
		if (ife.if_daddr == 0)
			bit_set(fs, i, true);
	}
	return 0;
}

// The free list chained again in ascending order from the bitmap, so
// the later frees of a version 2 volume keep it so. The last free inode
// ends the list: keeping its old link could lead back into the list.
void
lfs_order_freelist(struct lfs *fs)
{
	(void)lfs_seglock(fs, SEGM_PROT);
	const uint32_t n = maxino(fs);
	uint32_t first = 0, last = 0;
	// The pass with i equal to n belongs to no inode; it closes the chain. For free inodes 3, 7
	// and 9 the links become 3 to 7, 7 to 9 and, in that last pass, 9 to 0.
	for (uint32_t i = 2; i <= n; i++) {
		const bool isfree = i < n && bit_get(fs, i);
		if (!isfree && i < n)
			continue;
		// Inode i follows last; at the end 0 does.
		const uint32_t next = isfree ? i : 0;
		if (last != 0) {
			struct buf *bp;
			struct ifile_entry *ife;
			if (lfs_ifile_get(fs, last, &bp, &ife) != 0)
				panic("lfs: ifile ino %d read %d", (int)last, EIO);
			// Only entries that change are written.
			if (ife->if_nextfree != next) {
				ife->if_nextfree = next;
				lfs_ifile_put(fs, bp);
			} else
				brelse(bp, 0);
		}
		if (isfree) {
			if (first == 0)
				first = i;
			last = i;
		}
	}
	// With no free inode both ends are set to 0, which get_head's callers read as an empty list.
	if (get_head(fs) != first)
		put_head(fs, first);
	if (get_tail(fs) != last)
		put_tail(fs, last);
	lfs_segunlock(fs);
}

void
lfs_free_bitmap(struct lfs *fs)
{
	if (fs->lfs_ino_bitmap != nullptr)
		kmem_free(fs->lfs_ino_bitmap, fs->lfs_ino_bitmap_words * sizeof(uint32_t));
	// Clearing pointer and length together makes a second call harmless and lets grow_bitmap start
	// afresh.
	fs->lfs_ino_bitmap = nullptr;
	fs->lfs_ino_bitmap_words = 0;
}

void
lfs_init_fragsizes(struct inode *ip)
{
	// A short symbolic link keeps its text where the block addresses go.
	const bool shortlink = ip->i_vnode != nullptr && ip->i_vnode->v_type == VLNK &&
	    ip->i_size < (uint64_t)((struct lfs *)ip->i_fs)->lfs_sb.lfs_maxsymlinklen;
	// Records the bytes each direct block has on disk, so that a later truncation takes the right
	// amount off its segment.
	for (int i = 0; i < UFS_NDADDR; i++)
		ip->i_lfs_fragsize[i] = !shortlink && ufs_din1(ip)->dn_direct[i] != 0 ?
		    ufs_blksize(ip, i) : 0;
	// A device node keeps its device number in the first pointer, which is no block.
	if (ip->i_vnode != nullptr && (ip->i_vnode->v_type == VBLK || ip->i_vnode->v_type == VCHR))
		ip->i_lfs_fragsize[0] = 0;
	// Nothing is pending for an inode just read, so the effective count starts equal to the
	// written one.
	ip->i_lfs_effnblocks = ufs_blocks(ip);
}

// Takes the head of the free list under the segment lock, then builds the in-core inode and
// returns its vnode locked exclusively. The mode serves only to choose the vnode type; the disk
// inode's mode stays 0 for the caller to fill in.
int
lfs_valloc(struct vnode *pvp, int mode, kauth_cred_t cred, struct vnode **vpp)
{
	struct lfs *fs = fs_of(pvp);
	*vpp = nullptr;
	if (fs->lfs_ronly)
		return EROFS;
	int error = lfs_seglock(fs, SEGM_PROT);
	if (error)
		return error;
	const uint32_t ino = get_head(fs);
	if (ino == LFS_UNUSED_INUM || ino == LFS_IFILE_INUM) {
		lfs_segunlock(fs);
		return ENOSPC;
	}
	struct buf *bp;
	struct ifile_entry *ife;
	if (lfs_ifile_get(fs, ino, &bp, &ife) != 0)
		panic("lfs: ifile ino %d read %d", (int)ino, EIO);
	// Handing out a number that still has a disk address would let the new file take over a live
	// one's entry.
	if (ife->if_daddr != LFS_UNUSED_DADDR)
		panic("lfs_valloc: inuse inode %llu on the free list", (unsigned long long)ino);
	// Both values are copied out because the entry goes away with the buffer.
	const uint32_t next = ife->if_nextfree;
	const uint32_t version = ife->if_version;
	brelse(bp, 0);
	bit_set(fs, ino, false);
	put_head(fs, next);
	// The last free inode was taken, so the ifile grows at once. The head is already 0 then, which
	// makes extend_ifile set the tail too. On failure the number goes back; its entry was not
	// altered, so the list is as before.
	if (next == 0) {
		error = extend_ifile(fs, cred);
		if (error) {
			put_head(fs, ino);
			bit_set(fs, ino, true);
			lfs_segunlock(fs);
			return error;
		}
	}
	fs->lfs_fmod = 1;
	fs->lfs_sb.lfs_nfiles++;
	lfs_segunlock(fs);

	// A fresh in-core inode for the number.
	struct mount *mp = pvp->v_mount;
	struct ufs_mountdata *ump = VFSTOUFS(mp);
	struct vnode *vp;
	error = getnewvnode(VT_LFS, mp, lfs_vnodeop_p, nullptr, &vp);
	if (error)
		return error;
	struct inode *ip = (struct inode *)kmem_zalloc(sizeof(*ip), KM_SLEEP);
	vp->v_vflag |= VV_LOCKSWORK;
	vp->v_data = ip;
	vp->v_type = (mode & S_IFMT) == S_IFDIR ? VDIR : VREG;
	genfs_node_init(vp, &lfs_genfsops);
	ip->i_vnode = vp;
	ip->i_ump = ump;
	ip->i_fs = fs;
	ip->i_dev = ump->um_dev;
	ip->i_number = ino;
	ip->i_dinimage = kmem_zalloc(LFS_DINODE_SIZE, KM_SLEEP);
	ufsquota_init(ip);
	// lfs_vfree raises the entry's version, so a reused number gets a generation unlike that of
	// the file before it.
	ip->i_gennum = version;
	ufs_din1(ip)->dn_gen = (int32_t)version;
	ip->i_flag |= IN_CHANGE;
	// The vnode is locked before it enters the hash, under the hash lock, so a lookup taking that
	// lock cannot find an unlocked, unfinished inode.
	mutex_enter(&ufs_hashlock);
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	ufs_ihashins(ip);
	mutex_exit(&ufs_hashlock);
	ip->i_devvp = ump->um_devvp;
	vref(ip->i_devvp);
	vp->v_size = vp->v_writesize = 0;
	*vpp = vp;
	return 0;
}

int
lfs_vfree(struct vnode *vp, ino_t ino, int)
{
	struct lfs *fs = fs_of(vp);
	struct inode *ip = VTOI(vp);
	const struct lfs_superblock *sb = &fs->lfs_sb;
	int error = lfs_seglock(fs, SEGM_PROT);
	if (error)
		return error;
	mutex_enter(&lfs_lock);
	// An inode with one or more of these marks counts once in lfs_uinodes, as lfs_itimes counted
	// it; the clamp keeps the total from going negative.
	if (ip->i_flag & (IN_MODIFIED | IN_ACCESSED | IN_CLEANING)) {
		if (--fs->lfs_sb.lfs_uinodes < 0)
			fs->lfs_sb.lfs_uinodes = 0;
	}
	ip->i_flag &= ~(IN_ACCESS | IN_CHANGE | IN_UPDATE | IN_MODIFIED | IN_ACCESSED |
	    IN_CLEANING | IN_MODIFY);
	mutex_exit(&lfs_lock);
	ip->i_lfs_deleted = 1;
	struct buf *bp;
	struct ifile_entry *ife;
	if (lfs_ifile_get(fs, ino, &bp, &ife) != 0)
		panic("lfs: ifile ino %d read %d", (int)ino, EIO);
	// Saved before the entry is cleared, since the segment's live count is corrected with it at
	// the end.
	const int32_t old = ife->if_daddr;
	ife->if_daddr = LFS_UNUSED_DADDR;
	ife->if_version++;
	bit_set(fs, ino, true);
	if (sb->lfs_version == 1) {
		// Version 1 pushes the number onto the front, so the list has no order.
		ife->if_nextfree = fs->lfs_sb.lfs_freehd;
		lfs_ifile_put(fs, bp);
		fs->lfs_sb.lfs_freehd = (uint32_t)ino;
	} else {
		ife->if_nextfree = 0;
		lfs_ifile_put(fs, bp);
		// The nearest lower free inode becomes the predecessor, which keeps the list ascending.
		// The search starts below ino, so the bit just set for it does not matter.
		const ino_t t = get_head(fs) != 0 ? free_below(fs, ino) : 0;
		if (t == 0) {
			const uint32_t head = get_head(fs);
			if (lfs_ifile_get(fs, ino, &bp, &ife) == 0) {
				ife->if_nextfree = head;
				lfs_ifile_put(fs, bp);
			}
			put_head(fs, (uint32_t)ino);
			// On a list that was empty the new head is the last entry as well.
			if (get_tail(fs) == 0 || head == 0)
				put_tail(fs, (uint32_t)ino);
		} else {
			uint32_t next = 0;
			if (lfs_ifile_get(fs, t, &bp, &ife) == 0) {
				// Spliced in behind t: with a list of 3 and 9, freeing 7 makes 3 point to 7 and 7
				// to 9. A next of 0 means t was the tail, and ino takes that place.
				next = ife->if_nextfree;
				ife->if_nextfree = (uint32_t)ino;
				lfs_ifile_put(fs, bp);
			}
			if (lfs_ifile_get(fs, ino, &bp, &ife) == 0) {
				ife->if_nextfree = next;
				lfs_ifile_put(fs, bp);
			}
			if (next == 0)
				put_tail(fs, (uint32_t)ino);
		}
	}
	if (old != 0)
		lfs_seguse_adjust(fs, old, -LFS_DINODE_SIZE);
	fs->lfs_fmod = 1;
	fs->lfs_sb.lfs_nfiles--;
	lfs_segunlock(fs);
	return 0;
}

void
lfs_itimes(struct inode *ip, const struct timespec *acc, const struct timespec *mod,
    const struct timespec *cre)
{
	// Without a pending request the times and the marks stay as they are.
	if ((ip->i_flag & (IN_ACCESS | IN_CHANGE | IN_UPDATE | IN_MODIFY)) == 0)
		return;
	struct lfs *fs = (struct lfs *)ip->i_fs;
	struct timespec ts = {};
	getnanotime(&ts);
	struct ffs_dinode1 *d = ufs_din1(ip);
	uint32_t mark = 0;
	if (ip->i_flag & IN_ACCESS) {
		const struct timespec *a = acc != nullptr ? acc : &ts;
		d->dn_atime = (int32_t)a->tv_sec;
		d->dn_atimens = (int32_t)a->tv_nsec;
		// Version 2 keeps access times in the inode map: a read costs
		// an ifile block, not an inode write.
		struct buf *bp;
		struct ifile_entry *ife;
		// Only version 1 marks the inode for an access. The ifile's own inode is left out below,
		// since noting its access would dirty the ifile again.
		if (fs->lfs_sb.lfs_version == 1)
			mark |= IN_ACCESSED;
		else if (ip->i_number != LFS_IFILE_INUM && fs->lfs_ivnode != nullptr &&
		    !fs->lfs_ronly && lfs_ifile_get(fs, ip->i_number, &bp, &ife) == 0) {
			ife->if_atime_sec = (uint32_t)d->dn_atime;
			ife->if_atime_nsec = (uint32_t)d->dn_atimens;
			lfs_ifile_put(fs, bp);
		}
	}
	if (ip->i_flag & (IN_UPDATE | IN_MODIFY)) {
		const struct timespec *m = mod != nullptr ? mod : &ts;
		d->dn_mtime = (int32_t)m->tv_sec;
		d->dn_mtimens = (int32_t)m->tv_nsec;
		ip->i_modrev++;
	}
	if (ip->i_flag & (IN_CHANGE | IN_MODIFY)) {
		const struct timespec *c = cre != nullptr ? cre : &ts;
		d->dn_ctime = (int32_t)c->tv_sec;
		d->dn_ctimens = (int32_t)c->tv_nsec;
	}
	if (ip->i_flag & (IN_CHANGE | IN_UPDATE))
		mark |= IN_MODIFIED;
	// This request alone gives the weaker mark, although it sets both the modification and the
	// change time.
	if (ip->i_flag & IN_MODIFY)
		mark |= IN_ACCESSED;
	mutex_enter(&lfs_lock);
	// One count for the inode however many of its marks are set.
	if (mark != 0 && !(ip->i_flag & (IN_MODIFIED | IN_ACCESSED | IN_CLEANING)))
		fs->lfs_sb.lfs_uinodes++;
	// The requests turn into marks in one step under lfs_lock, together with the count they
	// decide.
	ip->i_flag = (ip->i_flag | mark) & ~(IN_ACCESS | IN_CHANGE | IN_UPDATE | IN_MODIFY);
	mutex_exit(&lfs_lock);
}

// The inode reaches the disk with the next segment write; a waiting
// update writes it now.
int
lfs_update(struct vnode *vp, const struct timespec *acc, const struct timespec *mod, int flags)
{
	struct inode *ip = VTOI(vp);
	if (vp->v_mount->mnt_flag & MNT_RDONLY)
		return 0;
	lfs_itimes(ip, acc, mod, nullptr);
	// The holder of the segment lock is already in the middle of a write and must not start
	// another from here.
	if ((flags & UPDATE_WAIT) && !lfs_seglock_mine((struct lfs *)ip->i_fs))
		return lfs_vflush(vp);
	return 0;
}

namespace {

// Threads inside a change, each with its depth, so a nested change in
// the same thread never waits for a writer waiting for it.
struct gate_holder {
	struct lwp *l;
	struct lfs *fs;
	int depth;
};
// The table is shared by the mounted volumes and guarded by lfs_lock. A slot with a null thread is
// free.
constexpr int GATE_SLOTS = 64;
gate_holder gate_holders[GATE_SLOTS];

gate_holder *
gate_find(struct lfs *fs)
{
	// The caller must hold lfs_lock. A thread has one slot per volume, so changes on two volumes
	// are kept apart.
	for (auto &g : gate_holders)
		if (g.l == curlwp && g.fs == fs)
			return &g;
	return nullptr;
}

} // namespace

void
lfs_dirop_begin(struct lfs *fs)
{
	mutex_enter(&lfs_lock);
	gate_holder *g = gate_find(fs);
	// A nested change or a segment-lock holder goes straight in, as waiting for the writer could
	// then never end. The lock holder gets no slot, just a count in lfs_dirops.
	if (g != nullptr || lfs_seglock_mine(fs)) {
		if (g != nullptr)
			g->depth++;
		fs->lfs_dirops++;
		mutex_exit(&lfs_lock);
		return;
	}
	for (;;) {
		// Finding no writer and claiming a slot happen under one hold of the lock. If the table is
		// full the thread sleeps for a tick and checks the writer again.
		while (fs->lfs_writer > 0)
			cv_wait(&fs->lfs_diropscv, &lfs_lock);
		for (auto &s : gate_holders) {
			if (s.l == nullptr) {
				g = &s;
				break;
			}
		}
		if (g != nullptr)
			break;
		(void)cv_timedwait(&fs->lfs_diropscv, &lfs_lock, 1);
	}
	g->l = curlwp;
	g->fs = fs;
	g->depth = 1;
	fs->lfs_dirops++;
	mutex_exit(&lfs_lock);
}

void
lfs_dirop_end(struct lfs *fs)
{
	mutex_enter(&lfs_lock);
	gate_holder *g = gate_find(fs);
	// The slot is freed when the outermost change ends. A segment-lock holder that entered without
	// one finds none, and just the count drops.
	if (g != nullptr && --g->depth == 0) {
		g->l = nullptr;
		g->fs = nullptr;
	}
	if (--fs->lfs_dirops == 0 || fs->lfs_diropwait > 0)
		cv_broadcast(&fs->lfs_writercv);
	// Wakes threads looking for a free slot as well as those held up by the writer; both wait on
	// this condition.
	cv_broadcast(&fs->lfs_diropscv);
	mutex_exit(&lfs_lock);
}

bool
lfs_dirop_mine(struct lfs *fs)
{
	// Takes lfs_lock itself, so it must be called without it; lfs_dirop_depth_locked is for
	// callers that already hold it.
	mutex_enter(&lfs_lock);
	bool mine = gate_find(fs) != nullptr;
	mutex_exit(&lfs_lock);
	return mine;
}

int
lfs_dirop_depth_locked(struct lfs *fs)
{
	gate_holder *g = gate_find(fs);
	return g != nullptr ? g->depth : 0;
}
