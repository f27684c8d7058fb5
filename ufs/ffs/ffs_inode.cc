// An FFS inode's times and its write-back into the inode block, and
// changing a file's length: lengthening allocates the new last block,
// shortening zeroes the tail of the new last block and frees every block
// beyond it. The shortened pointers reach the disk before any block they
// named is freed, so a crash never leaves a pointer to a freed block.
#include "ufs/ffs/ffs_snapshot.h"
#include "ufs/ffs/ffs_alloc.h"
#include "sys/wapbl.h"

// The journal's inode list, where the kernel has a journal.
#pragma weak wapbl_register_inode
#pragma weak wapbl_unregister_inode
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/fstrans.h"
#include "sys/kmem.h"
#include "sys/mount.h"
#include "sys/time.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "ufs/ufs/quota.h"
#include "ufs/ufs/ufs_extern.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_object.h"

namespace {

// Requests for a time stamp that has not been put into the inode yet; ffs_itimes serves and clears
// the whole set at once.
constexpr uint32_t TIMEFLAGS = IN_ACCESS | IN_CHANGE | IN_UPDATE | IN_MODIFY;
// The inode differs from its disk copy (the shared code marks it either way).
constexpr uint32_t NEEDS_WRITE = IN_MODIFIED | IN_NEEDS_WRITE;
// If any of these bits is set in ioflag, ffs_truncate allocates with BALLOC_SYNC.
constexpr int IO_SYNCBITS = 0x240;

void
now(struct timespec *ts)
{
	*ts = {};
	getnanotime(ts);
}

// Read-only by the superblock's own mark or by the mount's flag; the vnode and its mount may be
// null, and then the superblock alone decides.
bool
is_rdonly(const struct inode *ip)
{
	const struct vnode *vp = ITOV(ip);
	return ffs_ip_fs(ip)->fs_ronly ||
	    (vp != nullptr && vp->v_mount != nullptr && (vp->v_mount->mnt_flag & MNT_RDONLY));
}

}	// namespace

// Turns pending time flags into stamps. A null time means the current one, sampled once so that
// the defaulted stamps agree with each other. Nothing is written here: the flags left behind tell
// ffs_update whether to write.
void
ffs_itimes(struct inode *ip, const struct timespec *acc, const struct timespec *mod,
    const struct timespec *cre)
{
	if ((ip->i_flag & TIMEFLAGS) == 0)
		return;
	struct timespec ts;
	now(&ts);
	const struct timespec *a = acc != nullptr ? acc : &ts;
	const struct timespec *m = mod != nullptr ? mod : &ts;
	const struct timespec *c = cre != nullptr ? cre : &ts;
	bool v2 = ufs_is_ufs2(ip);
	if (ip->i_flag & IN_ACCESS) {
		if (v2) {
			ufs_din2(ip)->dn_atime = a->tv_sec;
			ufs_din2(ip)->dn_atimens = (int32_t)a->tv_nsec;
		} else {
			ufs_din1(ip)->dn_atime = (int32_t)a->tv_sec;
			ufs_din1(ip)->dn_atimens = (int32_t)a->tv_nsec;
		}
	}
	if (ip->i_flag & (IN_UPDATE | IN_MODIFY)) {
		// A snapshot's modification time stays as it is, because ffs_snapshot reports it for an
		// existing snapshot; the revision count still advances.
		if ((ip->i_flags & SF_SNAPSHOT) == 0) {
			if (v2) {
				ufs_din2(ip)->dn_mtime = m->tv_sec;
				ufs_din2(ip)->dn_mtimens = (int32_t)m->tv_nsec;
			} else {
				ufs_din1(ip)->dn_mtime = (int32_t)m->tv_sec;
				ufs_din1(ip)->dn_mtimens = (int32_t)m->tv_nsec;
			}
		}
		ip->i_modrev++;
	}
	if (ip->i_flag & (IN_CHANGE | IN_MODIFY)) {
		if (v2) {
			ufs_din2(ip)->dn_ctime = c->tv_sec;
			ufs_din2(ip)->dn_ctimens = (int32_t)c->tv_nsec;
		} else {
			ufs_din1(ip)->dn_ctime = (int32_t)c->tv_sec;
			ufs_din1(ip)->dn_ctimens = (int32_t)c->tv_nsec;
		}
	}
	// IN_ACCESS by itself leaves just IN_LAZYWRITE, so after a plain read an ffs_update without
	// UPDATE_CLOSE does no I/O. IN_CHANGE or IN_UPDATE marks the inode for writing at the next
	// update.
	if (ip->i_flag & (IN_ACCESS | IN_MODIFY))
		ip->i_flag |= IN_LAZYWRITE;
	if (ip->i_flag & (IN_CHANGE | IN_UPDATE))
		ip->i_flag |= IN_MODIFIED;
	ip->i_flag &= ~TIMEFLAGS;
}

// Settles pending times, then copies the inode into its block if it differs. Returns 0 without I/O
// on a read-only file system or when no relevant flag is set.
int
ffs_update(struct vnode *vp, const struct timespec *acc, const struct timespec *mod, int flags)
{
	struct inode *ip = VTOI(vp);
	struct ufs_mountdata *ump = ip->i_ump;
	struct ffs_superblock *fs = ffs_ump_fs(ump);

	if (is_rdonly(ip))
		return 0;
	while (ip->i_flag & TIMEFLAGS)
		ffs_itimes(ip, acc, mod, nullptr);
	uint32_t changed = ip->i_flag & ((flags & UPDATE_CLOSE) ? (NEEDS_WRITE | IN_LAZYWRITE) :
	    NEEDS_WRITE);
	if (changed == 0)
		return 0;
	bool async = vp->v_mount != nullptr && (vp->v_mount->mnt_flag & MNT_ASYNC);
	// The caller's wish to wait counts only for a real change on a mount that is not asynchronous;
	// a lazy change is written with a delay.
	bool wait = (changed & NEEDS_WRITE) && !async && (flags & (UPDATE_WAIT | UPDATE_DIROP));
	struct buf *bp;
	int64_t frag = ffs_ino_to_fsba(fs, ump->um_fsload->fl_version, (uint32_t)ip->i_number);
	// The block holds other inodes too, so it is read whole and just this inode's part is
	// replaced.
	int error = bread(ump->um_devvp, ffs_fsbtodb(fs, frag), fs->fs_bsize, NOCRED, B_MODIFY,
	    &bp);
	if (error) {
		brelse(bp, 0);
		return error;
	}
	// Cleared after the read has succeeded: a failed read leaves the inode marked, and a later
	// update tries again.
	ip->i_flag &= ~(NEEDS_WRITE | IN_LAZYWRITE);
	// Linked, the inode leaves the journal's unlinked list; unlinked, it
	// joins it, so that a crash's replay frees it.
	struct wapbl *wl = vp->v_mount != nullptr ? vp->v_mount->mnt_wapbl : nullptr;
	// A null journal pointer keeps the weak functions from being called where the kernel lacks
	// them. A mode of 0 touches neither side of the list.
	if (wl != nullptr && ip->i_filemode != 0) {
		if (ip->i_nlink > 0)
			wapbl_unregister_inode(wl, ip->i_number, ip->i_filemode);
		else
			wapbl_register_inode(wl, ip->i_number, ip->i_filemode);
	}
	ffs_store_inode((uint8_t *)bp->b_data, ip, fs);
	if (wait)
		return bwrite(bp);
	bdwrite(bp);
	return 0;
}

// Frees what the indirect block lbn, at device address dbn, names beyond lastbn, which counts data
// blocks from the first one under this block; -1 frees everything. At level 0 the entries are data
// blocks. The block itself is left to the caller. *countp gets the freed space in DEV_BSIZE units,
// and the first error is returned after the walk has gone on.
int
ffs_indirtrunc(struct inode *ip, daddr_t lbn, daddr_t dbn, daddr_t lastbn, int level,
    int64_t *countp)
{
	struct ufs_mountdata *ump = ip->i_ump;
	struct ffs_superblock *fs = ffs_ump_fs(ump);
	struct vnode *vp = ITOV(ip);
	int64_t factor = 1, count = 0;
	int error = 0, e;

	*countp = 0;
	// Data blocks covered by one entry. With 2048 pointers a block, level 1 has a factor of 2048,
	// so lastbn 5000 gives last 2, and 5000 % 2048 = 904 is the limit passed down into entry 2.
	for (int i = 0; i < level; i++)
		factor *= fs->fs_ptrsperblk;
	// A negative lastbn must not be divided: -1 / 2048 is 0 in C++, which would keep entry 0.
	int64_t last = lastbn > 0 ? lastbn / factor : lastbn;
	struct buf *bp;
	if ((e = ffs_getblk(vp, lbn, FFS_NOBLK, fs->fs_bsize, false, &bp)) != 0)
		return e;
	// A buffer already valid in the cache may be newer than the disk and is used as it is.
	if ((bp->b_oflags & (BO_DONE | BO_DELWRI)) == 0) {
		if (bp->b_bcount > bp->b_bufsize)
			panic("ffs_indirtrunc: bad buffer size");
		// Read by its device address: the pointers above it may
		// already be cut.
		bp->b_flags |= B_READ;
		bp->b_flags &= ~B_COWDONE;
		bp->b_blkno = dbn;
		bp->b_prio = 2;
		VOP_STRATEGY(vp, bp);
		e = biowait(bp);
		// The read went straight to VOP_STRATEGY, so copy-on-write is run here, with the data
		// valid so that a snapshot can copy from the buffer.
		if (e == 0)
			e = fscow_run(bp, true);
		if (e) {
			brelse(bp, BC_INVAL);
			return e;
		}
	}
	void *bap = bp->b_data;
	void *copy = nullptr;
	// When part of the block stays, the old pointers move to a private copy, and the block goes
	// out with its tail zeroed before anything it named is freed. bwrite gives the buffer up, so
	// the walk below must use the copy. A block that goes entirely is walked in place.
	if (lastbn >= 0) {
		copy = kmem_alloc((size_t)fs->fs_bsize, KM_SLEEP);
		memcpy(copy, bp->b_data, (size_t)fs->fs_bsize);
		for (int64_t i = last + 1; i < fs->fs_ptrsperblk; i++)
			ffs_bap_set(ip, bp->b_data, i, 0);
		error = bwrite(bp);
		bap = copy;
	}
	for (int64_t i = fs->fs_ptrsperblk - 1; i > last; i--) {
		int64_t nb = ffs_bap_get(ip, bap, i);
		if (nb == 0)
			continue;
		if (level > 0) {
			int64_t c;
			// Indirect blocks have negative logical numbers derived from their parent's. With 2048
			// pointers the double root is -2061, its entry 0 is -2060 and its entry 1 is -4108.
			e = ffs_indirtrunc(ip, lbn + 1 - i * factor, ffs_fsbtodb(fs, nb), -1, level - 1,
			    &c);
			if (e && error == 0)
				error = e;
			count += c;
		}
		// Freed after its contents, since the pointers to them are read from this block.
		e = ffs_blkfree_logged(ip, nb, fs->fs_bsize, level > 0);
		if (e && error == 0)
			error = e;
		count += fs->fs_bsize / DEV_BSIZE;
	}
	// The entry holding the new last block stays, but the block below it may have to be cut as
	// well.
	if (level > 0 && lastbn >= 0) {
		int64_t nb = ffs_bap_get(ip, bap, last);
		if (nb != 0) {
			int64_t c;
			e = ffs_indirtrunc(ip, lbn + 1 - last * factor, ffs_fsbtodb(fs, nb),
			    lastbn % factor, level - 1, &c);
			if (e && error == 0)
				error = e;
			count += c;
		}
	}
	// With a copy the buffer is already gone; without one it is dropped as invalid, since its
	// block is about to be freed by the caller.
	if (copy != nullptr)
		kmem_free(copy, (size_t)fs->fs_bsize);
	else
		brelse(bp, BC_INVAL);
	*countp = count;
	return error;
}

// Sets the file's length. In shortening, the order matters: zero the tail, cut the pointers and
// write them, put the old ones back in memory, then walk and free. Errors before the cut return at
// once; later ones are remembered, and the first is returned at the end.
int
ffs_truncate(struct vnode *vp, off_t length, int ioflag, kauth_cred_t cred)
{
	struct inode *ip = VTOI(vp);
	struct ufs_mountdata *ump = ip->i_ump;
	struct ffs_superblock *fs = ffs_ump_fs(ump);
	const int type = ip->i_filemode & 0xF000;
	int error = 0, allerror = 0;

	if (vp->v_type == VBLK || vp->v_type == VCHR || vp->v_type == VFIFO ||
	    vp->v_type == VSOCK) {
		KASSERT(ip->i_size == 0);
		return 0;
	}
	if (length < 0)
		return EINVAL;
	// A snapshot's marks are no block addresses: cleared before any free
	// (a journaled truncation shrinks the file in steps).
	if ((uint64_t)length < ip->i_size && (ip->i_flags & SF_SNAPSHOT))
		ffs_snapremove(vp);
	// A short link keeps its text where the block pointers would be, so it is wiped here and must
	// never reach the code below, which would take the text for addresses.
	if (vp->v_type == VLNK &&
	    (ip->i_size < (uint64_t)ump->um_shortlinkmax ||
	    (ump->um_shortlinkmax == 0 && ufs_blocks(ip) == 0))) {
		KASSERT(length == 0);
		void *link = ufs_is_ufs2(ip) ? (void *)ufs_din2(ip)->dn_direct :
		    (void *)ufs_din1(ip)->dn_direct;
		memset(link, 0, (size_t)ip->i_size);
		ufs_set_size(ip, 0);
		ip->i_flag |= IN_CHANGE | IN_UPDATE;
		return ffs_update(vp, nullptr, nullptr, 0);
	}
	if ((uint64_t)length == ip->i_size) {
		ip->i_flag |= IN_CHANGE | IN_UPDATE;
		return ffs_update(vp, nullptr, nullptr, 0);
	}
	if ((uint64_t)length > (uint64_t)ump->um_filesizemax)
		return EFBIG;
	const int aflag = (ioflag & IO_SYNCBITS) ? BALLOC_SYNC : 0;
	const uint64_t osize = ip->i_size;
	const int bsize = fs->fs_bsize;

	if (osize < (uint64_t)length && ufs_pagecache(vp)) {
		// The old last fragment grows to a block through its pages
		// first, so that its data move with it; then the new last
		// block is allocated. Blocks in between stay holes.
		const off_t bmask = (off_t)fs->fs_qblkmask;
		// Needed only if the old end is inside a direct block that the new end leaves behind. With
		// 16384-byte blocks, growing from 20000 to 100000 first extends block 1 to 32768, then
		// allocates block 6.
		if (((off_t)osize >> fs->fs_bshift) < UFS_NDADDR &&
		    ((off_t)osize >> fs->fs_bshift) != ((length - 1) >> fs->fs_bshift) &&
		    ((off_t)osize & bmask) != 0) {
			const off_t eob = ((off_t)osize + bmask) & ~bmask;
			ufs_setwritesize(vp, eob);
			error = ufs_balloc_range(vp, (off_t)osize, eob - (off_t)osize, cred, aflag);
			if (error == 0 && (aflag & BALLOC_SYNC))
				error = ufs_putpages(vp, trunc_page((off_t)osize & ~bmask),
				    round_page(eob), PGO_CLEANIT | PGO_SYNCIO);
		}
		if (error == 0) {
			ufs_setwritesize(vp, length);
			// One byte at the new end is enough to allocate the block that holds it.
			error = ufs_balloc_range(vp, length - 1, 1, cred, aflag);
		}
		if (error) {
			(void)ffs_truncate(vp, (off_t)osize, ioflag & IO_SYNCBITS, cred);
			return error;
		}
		ufs_set_size(ip, (uint64_t)length);
		ufs_setvsize(vp, length);
		ip->i_flag |= IN_CHANGE | IN_UPDATE;
		return ffs_update(vp, nullptr, nullptr, 0);
	}
	if (osize < (uint64_t)length) {
		// The balloc grows an old last fragment itself before it
		// passes it; blocks in between stay holes.
		struct buf *bp;
		error = ffs_balloc(vp, length - 1, 1, cred, aflag | BALLOC_CLEAR, &bp);
		if (error) {
			(void)ffs_truncate(vp, (off_t)osize, ioflag & IO_SYNCBITS, cred);
			return error;
		}
		// The buffer comes back held, so either write must take it.
		if (aflag & BALLOC_SYNC)
			(void)bwrite(bp);
		else
			bdwrite(bp);
		ufs_set_size(ip, (uint64_t)length);
		ip->i_flag |= IN_CHANGE | IN_UPDATE;
		return ffs_update(vp, nullptr, nullptr, 0);
	}

	// The new last block keeps only zeroes past the new end, so a later
	// lengthening reads zeroes there.
	if ((length & fs->fs_qblkmask) != 0 && type == 0x8000 && ufs_pagecache(vp)) {
		// Done before any pointer is cut, so a failure can return directly.
		error = ufs_balloc_range(vp, length - 1, 1, cred, aflag);
		if (error)
			return error;
		const off_t bmask = (off_t)fs->fs_qblkmask;
		// Zeroing stops at the block's end or the old end, whichever is first: cutting 25000 to
		// 20000 with 16384-byte blocks clears 5000 bytes, not the 12768 up to 32768.
		const off_t eoz = MIN((length + bmask) & ~bmask, (off_t)osize);
		ufs_ubc_zerorange(vp, length, eoz - length);
		if (aflag & BALLOC_SYNC) {
			error = ufs_putpages(vp, trunc_page(length), round_page(eoz),
			    PGO_CLEANIT | PGO_SYNCIO);
			if (error)
				return error;
		}
	} else if ((length & fs->fs_qblkmask) != 0 && type == 0x8000) {
		struct buf *bp;
		error = ffs_balloc(vp, length - 1, 1, cred, aflag | BALLOC_CLEAR, &bp);
		if (error)
			return error;
		daddr_t lbn = length >> fs->fs_bshift;
		// i_size is still the old length here, so this is the block's size before the cut.
		int size = ffs_blksize(fs, ip->i_size, lbn);
		int off = (int)(length & fs->fs_qblkmask);
		if (size > bp->b_bcount)
			size = bp->b_bcount;
		if (size > off)
			memset((char *)bp->b_data + off, 0, (size_t)(size - off));
		if (aflag & BALLOC_SYNC)
			(void)bwrite(bp);
		else
			bdwrite(bp);
	}

	ufs_set_size(ip, (uint64_t)length);
	// Pages past the new end go before their blocks do.
	if (ufs_pagecache(vp))
		ufs_setvsize(vp, length);
	const int64_t nindir = fs->fs_ptrsperblk;
	// The last block kept, -1 for length 0. A length of 20000 with 16384-byte blocks gives 1.
	daddr_t lastblock = ((length + bsize - 1) >> fs->fs_bshift) - 1;
	daddr_t lastiblock[UFS_NIADDR];
	// The same limit counted from the start of each indirect tree; negative means the whole tree
	// goes. With 2048 pointers, lastblock 100 gives 88, -1960 and -4196264.
	lastiblock[0] = lastblock - UFS_NDADDR;
	lastiblock[1] = lastiblock[0] - nindir;
	lastiblock[2] = lastiblock[1] - nindir * nindir;
	int64_t oldblks[UFS_NDADDR + UFS_NIADDR], newblks[UFS_NDADDR + UFS_NIADDR];
	for (int i = 0; i < UFS_NDADDR; i++)
		oldblks[i] = ffs_dip_direct(ip, i);
	for (int i = 0; i < UFS_NIADDR; i++)
		oldblks[UFS_NDADDR + i] = ffs_dip_indirect(ip, i);
	bool changed = false;
	// The limit becomes exactly -1, the value ffs_indirtrunc passes down itself to free a whole
	// subtree.
	for (int level = UFS_NIADDR - 1; level >= 0; level--)
		if (lastiblock[level] < 0 && oldblks[UFS_NDADDR + level] != 0) {
			ffs_dip_set_indirect(ip, level, 0);
			lastiblock[level] = -1;
			changed = true;
		}
	for (int i = UFS_NDADDR - 1; i > lastblock; i--)
		if (oldblks[i] != 0) {
			ffs_dip_set_direct(ip, i, 0);
			changed = true;
		}
	ip->i_flag |= IN_CHANGE | IN_UPDATE;
	// If no pointer in the inode changed, this write is not needed: a cut inside a tree is written
	// by ffs_indirtrunc.
	if (changed && (error = ffs_update(vp, nullptr, nullptr, UPDATE_WAIT)) != 0)
		allerror = error;

	// Put the old pointers back to walk them; the disk holds the new set.
	for (int i = 0; i < UFS_NDADDR; i++) {
		newblks[i] = ffs_dip_direct(ip, i);
		ffs_dip_set_direct(ip, i, oldblks[i]);
	}
	for (int i = 0; i < UFS_NIADDR; i++) {
		newblks[UFS_NDADDR + i] = ffs_dip_indirect(ip, i);
		ffs_dip_set_indirect(ip, i, oldblks[UFS_NDADDR + i]);
	}
	// The old length is needed again, because ffs_blksize derives the size of a fragmented last
	// block from it.
	ufs_set_size(ip, osize);
	if ((error = vtruncbuf(vp, lastblock + 1, false, 0)) != 0 && allerror == 0)
		allerror = error;

	int64_t released = 0;
	// Logical numbers of the three roots, for example -12, -2061 and -4196366 with 12 direct
	// blocks and 2048 pointers. They must fit the child numbering in ffs_indirtrunc.
	const daddr_t indir_lbn[UFS_NIADDR] = {
		-UFS_NDADDR,
		-UFS_NDADDR - nindir - 1,
		-UFS_NDADDR - nindir - 1 - nindir * nindir - 1,
	};
	for (int level = UFS_NIADDR - 1; level >= 0; level--) {
		int64_t bn = ffs_dip_indirect(ip, level);
		if (bn == 0)
			continue;
		int64_t count;
		error = ffs_indirtrunc(ip, indir_lbn[level], ffs_fsbtodb(fs, bn), lastiblock[level],
		    level, &count);
		if (error && allerror == 0)
			allerror = error;
		released += count;
		if (lastiblock[level] < 0) {
			ffs_dip_set_indirect(ip, level, 0);
			if ((error = ffs_blkfree_logged(ip, bn, bsize, true)) != 0 && allerror == 0)
				allerror = error;
			released += bsize / DEV_BSIZE;
		} else {
			// A tree that is partly kept means the new end lies beyond the smaller trees and the
			// direct blocks, so nothing is left to free.
			goto done;
		}
	}
	for (int i = UFS_NDADDR - 1; i > lastblock; i--) {
		int64_t bn = ffs_dip_direct(ip, i);
		if (bn == 0)
			continue;
		ffs_dip_set_direct(ip, i, 0);
		int s = ffs_blksize(fs, osize, i);
		if ((error = ffs_blkfree_logged(ip, bn, s, false)) != 0 && allerror == 0)
			allerror = error;
		released += s / DEV_BSIZE;
	}
	if (lastblock >= 0) {
		int64_t bn = ffs_dip_direct(ip, (int)lastblock);
		if (bn != 0) {
			// Sized under the old length, then under the new one. With 2048-byte fragments,
			// cutting 12000 to 5000 takes the block from 12288 to 6144 bytes and frees the 6144
			// bytes starting at bn + 3.
			int oldspace = ffs_blksize(fs, ip->i_size, lastblock);
			ufs_set_size(ip, (uint64_t)length);
			int newspace = ffs_blksize(fs, ip->i_size, lastblock);
			if (newspace == 0)
				panic("itrunc: newspace");
			if (oldspace > newspace) {
				error = ffs_blkfree_logged(ip, bn + newspace / fs->fs_fragsize,
				    oldspace - newspace, false);
				if (error && allerror == 0)
					allerror = error;
				released += (oldspace - newspace) / DEV_BSIZE;
				// A cached copy must not write over the freed tail
				// (pages are written only up to the new end).
				struct buf *tbp = ufs_pagecache(vp) ? nullptr :
				    getblk(vp, lastblock, newspace, 0, 0);
				if (tbp != nullptr)
					brelse(tbp, (tbp->b_oflags & (BO_DONE | BO_DELWRI)) ? 0 :
					    BC_INVAL);
			}
		}
	}
done:
	// The walk must end with the same pointers that were cut earlier; a difference means memory
	// and disk disagree about what was freed.
	for (int level = UFS_NIADDR - 1; level >= 0; level--)
		if (newblks[UFS_NDADDR + level] != ffs_dip_indirect(ip, level))
			panic("itrunc1");
	for (int i = 0; i < UFS_NDADDR; i++)
		if (newblks[i] != ffs_dip_direct(ip, i))
			panic("itrunc2");
	ufs_set_size(ip, (uint64_t)length);
	// released is in DEV_BSIZE units; the block count and the quota both go down by it.
	ufs_add_blocks(ip, -released);
	ip->i_flag |= IN_CHANGE;
	(void)chkdq(ip, -released, NOCRED, 0);
	return allerror;
}
