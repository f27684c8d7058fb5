// Writing an inode back: pending times applied, the 128-byte copy put
// into its inode-table block. Changing attributes.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/mount.h"
#include "sys/stat.h"
#include "sys/time.h"
#include "sys/vnode.h"
#include "sys/event.h"
#include "lib/libkern/libkern.h"
#include "miscfs/genfs/genfs.h"
#include "ufs/ufs/inode.h"
#include "ufs/ufs/ufs_extern.h"
#include "ufs/ext2fs/ext2fs.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_object.h"

// User and system file flags of the attribute record.
constexpr u_long UF_IMMUTABLE = 0x2, UF_APPEND = 0x4, SF_IMMUTABLE = 0x20000,
    SF_APPEND = 0x40000;

// Turns the pending marks into time stamps in the memory copy of the inode and writes nothing
// itself. A time passed in acc or mod counts only if the matching mark is set, so callers set
// IN_ACCESS or IN_UPDATE first; a null pointer means the current time. The change time is always
// the current time, and cre is not used.
void
ext2fs_itimes(struct inode *ip, const struct timespec *acc, const struct timespec *mod,
    const struct timespec *cre)
{
	struct vnode *vp = ITOV(ip);
	if (!(ip->i_flag & (IN_ACCESS | IN_CHANGE | IN_UPDATE | IN_MODIFY)))
		return;
	// On a read-only mount the marks are dropped, since the stamps could never reach the disk.
	if (vp->v_mount->mnt_flag & MNT_RDONLY) {
		ip->i_flag &= ~(IN_ACCESS | IN_CHANGE | IN_UPDATE | IN_MODIFY);
		return;
	}
	uint32_t now = ufs_now_seconds();
	if (ip->i_flag & IN_ACCESS)
		ip->i_e2din->ei_atime = acc != nullptr ? (uint32_t)acc->tv_sec : now;
	if (ip->i_flag & (IN_UPDATE | IN_MODIFY)) {
		ip->i_e2din->ei_mtime = mod != nullptr ? (uint32_t)mod->tv_sec : now;
		ip->i_modrev++;
	}
	if (ip->i_flag & (IN_CHANGE | IN_MODIFY))
		ip->i_e2din->ei_ctime = now;
	// The pending marks become IN_ACCESSED or IN_MODIFIED, which ext2fs_update tests to decide
	// whether the inode needs writing.
	if (ip->i_flag & (IN_ACCESS | IN_MODIFY))
		ip->i_flag |= IN_ACCESSED;
	if (ip->i_flag & (IN_UPDATE | IN_CHANGE))
		ip->i_flag |= IN_MODIFIED;
	ip->i_flag &= ~(IN_ACCESS | IN_CHANGE | IN_UPDATE | IN_MODIFY);
}

// Applies pending times, then copies the inode into its table block, but only if something
// changed. With UPDATE_WAIT the block is written before the return and a write error is reported;
// without it the write is delayed and only a failed read shows up here.
int
ext2fs_update(struct vnode *vp, const struct timespec *acc, const struct timespec *mod,
    int updflags)
{
	struct inode *ip = VTOI(vp);
	struct ext2_fs *fs = (struct ext2_fs *)ip->i_fs;
	if (vp->v_mount->mnt_flag & MNT_RDONLY)
		return 0;
	ext2fs_itimes(ip, acc, mod, nullptr);
	if (!(ip->i_flag & (IN_MODIFIED | IN_ACCESSED | IN_NEEDS_WRITE)))
		return 0;
	ip->i_flag &= ~(IN_MODIFIED | IN_ACCESSED | IN_NEEDS_WRITE);
	struct buf *bp;
	// The block is read first because it holds other inodes too, 32 of them with 4 KiB blocks and
	// 128-byte inodes. The shift turns a file-system block into a device block: with 4 KiB blocks,
	// block 10 becomes sector 80.
	int error = bread(ip->i_devvp, (daddr_t)ext2_ino_to_fsba(fs, ip->i_number) << fs->e2_fsbtodb,
	    (int)fs->e2_bsize, nullptr, B_MODIFY, &bp);
	if (error) {
		if (bp != nullptr)
			brelse(bp, 0);
		return error;
	}
	// Only the first 128 bytes are ours; larger inodes keep the rest.
	memcpy((char *)bp->b_data + ext2_ino_to_fsbo(fs, ip->i_number), ip->i_e2din,
	    EXT2_DINODE_SIZE);
	if (updflags & UPDATE_WAIT)
		return bwrite(bp);
	bdwrite(bp);
	return 0;
}

static bool
is_superuser(kauth_cred_t cred)
{
	return kauth_authorize_generic(cred, KAUTH_GENERIC_ISSUSER, nullptr) == 0;
}

// Applies the requested attributes in a fixed order: flags, owner, size, times, mode. VNOVAL in a
// field means it was not asked for. An error returns at once or after the last step, and
// attributes already applied stay changed.
int
ext2fs_setattr(void *v)
{
	struct vop_setattr_args *ap = (struct vop_setattr_args *)v;
	struct vnode *vp = ap->a_vp;
	struct vattr *vap = ap->a_vap;
	kauth_cred_t cred = ap->a_cred;
	struct inode *ip = VTOI(vp);
	struct ext2_fs *fs = (struct ext2_fs *)ip->i_fs;
	struct ext2_disk_inode *di = ip->i_e2din;
	bool rdonly = (vp->v_mount->mnt_flag & MNT_RDONLY) != 0;
	int error;

	// These attributes cannot be set, so a request naming one of them fails before anything is
	// touched.
	if (vap->va_type != VNON || vap->va_nlink != (nlink_t)VNOVAL ||
	    vap->va_fsid != (dev_t)VNOVAL || vap->va_fileid != (ino_t)VNOVAL ||
	    vap->va_blocksize != VNOVAL || vap->va_rdev != (dev_t)VNOVAL ||
	    vap->va_bytes != (uint64_t)VNOVAL || vap->va_gen != (u_long)VNOVAL)
		return EINVAL;

	if (vap->va_flags != (u_long)VNOVAL) {
		if (rdonly)
			return EROFS;
		if (kauth_cred_geteuid(cred) != ip->i_owner && !is_superuser(cred))
			return EPERM;
		// ext2 has no place for the system flags: refusing is honest,
		// accepting them would silently drop a protection.
		if (vap->va_flags & (SF_IMMUTABLE | SF_APPEND))
			return EOPNOTSUPP;
		// Both bits are cleared first, so a request without them lifts the protection and lets the
		// other changes of the same call pass the test below.
		di->ei_flags &= ~(E2DI_APPEND | E2DI_IMMUTABLE);
		if (vap->va_flags & UF_APPEND)
			di->ei_flags |= E2DI_APPEND;
		if (vap->va_flags & UF_IMMUTABLE)
			di->ei_flags |= E2DI_IMMUTABLE;
		ip->i_flag |= IN_CHANGE;
		// A file just made immutable or append-only takes no further change, so the rest of the
		// request is not looked at.
		if (vap->va_flags & (UF_IMMUTABLE | UF_APPEND))
			return 0;
	}
	if (di->ei_flags & (E2DI_APPEND | E2DI_IMMUTABLE))
		return EPERM;

	if (vap->va_uid != (uid_t)VNOVAL || vap->va_gid != (gid_t)VNOVAL) {
		if (rdonly)
			return EROFS;
		// An id that was not given keeps its present value, so either one can be changed alone.
		uid_t uid = vap->va_uid == (uid_t)VNOVAL ? ip->i_owner : vap->va_uid;
		gid_t gid = vap->va_gid == (gid_t)VNOVAL ? ip->i_group : vap->va_gid;
		error = genfs_can_chown(vp, cred, ip->i_owner, ip->i_group, uid, gid);
		if (error)
			return error;
		uid_t ouid = ip->i_owner;
		gid_t ogid = ip->i_group;
		// Each id is split into two 16-bit halves: uid 70000 (0x11170) gives 0x1170 here and 1 in
		// ei_uid_high. Revision 0 volumes get zero upper halves.
		di->ei_uid = (uint16_t)uid;
		di->ei_gid = (uint16_t)gid;
		bool rev1 = fs->e2_sb.e2sb_revision != 0;
		di->ei_uid_high = rev1 ? (uint16_t)(uid >> 16) : 0;
		di->ei_gid_high = rev1 ? (uint16_t)(gid >> 16) : 0;
		ext2fs_set_inode_guid(ip);
		if (ouid != ip->i_owner || ogid != ip->i_group) {
			ip->i_flag |= IN_CHANGE;
			// A set-id program must not carry its privilege over to a new owner or group, so the
			// matching bit goes unless the superuser made the change.
			if (!is_superuser(cred)) {
				if (ouid != ip->i_owner)
					di->ei_mode &= ~04000;
				if (ogid != ip->i_group)
					di->ei_mode &= ~02000;
			}
		}
	}
	if (vap->va_size != (uint64_t)VNOVAL) {
		if (vp->v_type == VDIR)
			return EISDIR;
		// Other types pass even on a read-only mount, because ext2fs_truncate does nothing for
		// devices, fifos and sockets.
		if (rdonly && (vp->v_type == VREG || vp->v_type == VLNK))
			return EROFS;
		error = ext2fs_truncate(vp, (off_t)vap->va_size, 0, cred);
		if (error)
			return error;
	}
	if (vap->va_atime.tv_sec != VNOVAL || vap->va_mtime.tv_sec != VNOVAL) {
		if (rdonly)
			return EROFS;
		error = genfs_can_chtimes(vp, vap->va_vaflags, ip->i_owner, cred);
		if (error)
			return error;
		// On a MNT_NOATIME mount a requested access time is ignored without an error.
		if (vap->va_atime.tv_sec != VNOVAL && !(vp->v_mount->mnt_flag & MNT_NOATIME))
			ip->i_flag |= IN_ACCESS;
		if (vap->va_mtime.tv_sec != VNOVAL) {
			ip->i_flag |= IN_CHANGE | IN_UPDATE;
			if (vp->v_mount->mnt_flag & MNT_RELATIME)
				ip->i_flag |= IN_ACCESS;
		}
		error = ext2fs_update(vp, &vap->va_atime, &vap->va_mtime, UPDATE_WAIT);
		if (error)
			return error;
	}
	error = 0;
	if (vap->va_mode != (mode_t)VNOVAL) {
		if (rdonly)
			return EROFS;
		error = genfs_can_chmod(vp, cred, ip->i_owner, ip->i_group, vap->va_mode);
		if (error == 0) {
			// The file type bits stay as they are; only the permission bits come from the request.
			di->ei_mode = (uint16_t)((di->ei_mode & S_IFMT) | (vap->va_mode & ALLPERMS));
			ip->i_flag |= IN_CHANGE;
		}
	}
	// Also reached when the mode change was refused, as earlier steps of the call may have altered
	// the inode.
	VN_KNOTE(vp, NOTE_ATTRIB);
	return error;
}

// The VM layer's idea of the file's size; pages past a smaller size go.
void
ext2fs_setvmsize(struct vnode *vp, off_t size)
{
	ufs_setvsize(vp, size);
}

namespace {

// Frees the blocks below one indirect block that lie past lastbn (-1:
// all of them); the indirect block itself is the caller's. The count of
// 512-byte units freed is added to *countp.
int
ext2fs_indirtrunc(struct inode *ip, daddr_t lbn, daddr_t dbn, daddr_t lastbn, int level,
    int64_t *countp)
{
	struct ext2_fs *fs = (struct ext2_fs *)ip->i_fs;
	struct vnode *vp = ITOV(ip);
	const int64_t nindir = fs->e2_bsize / 4;
	// The number of data blocks below one pointer of this block. With 1 KiB blocks nindir is 256,
	// so it is 1, 256 and 65536 for levels 0, 1 and 2.
	int64_t factor = 1;
	for (int i = 0; i < level; i++)
		factor *= nindir;
	// Index of the last pointer to keep. At level 1 with 1 KiB blocks, lastbn 300 gives 1. A
	// lastbn of -1 must skip the division, which would round to 0 and spare the first pointer.
	int64_t last = lastbn;
	if (lastbn > 0)
		last /= factor;
	int64_t blocksreleased = 0;
	int error = 0, allerror = 0;

	struct buf *bp;
	error = ext2fs_readindir(vp, lbn, dbn, 0, &bp);
	if (error) {
		*countp = 0;
		return error;
	}
	uint32_t *bap = (uint32_t *)bp->b_data, *copy = nullptr;
	// Part of the block stays in the file, so the cut pointers are zeroed on disk before their
	// blocks are freed. The loop needs the old values and bwrite gives up the buffer, hence the
	// copy. A failed write is remembered and the freeing goes on.
	if (lastbn >= 0) {
		copy = (uint32_t *)kmem_alloc(fs->e2_bsize, KM_SLEEP);
		memcpy(copy, bap, fs->e2_bsize);
		memset(&bap[last + 1], 0, (size_t)(nindir - (last + 1)) * 4);
		error = bwrite(bp);
		if (error)
			allerror = error;
		bap = copy;
	}

	// Child i of this block has the logical number lbn + 1 - i * factor.
	for (int64_t i = nindir - 1; i > last; i--) {
		daddr_t nb = le32toh(bap[i]);
		if (nb == 0)
			continue;
		// What hangs below a child goes before the child itself, whose pointers are still needed
		// for the walk.
		if (level > 0) {
			int64_t count = 0;
			// With 1 KiB blocks, the double indirect block is -269 and its children are -268, -524
			// and so on, the negated numbers of the first data blocks they map.
			daddr_t child = lbn + 1 - i * factor;
			error = ext2fs_indirtrunc(ip, child, nb, -1, level - 1, &count);
			if (error)
				allerror = error;
			blocksreleased += count;
		}
		ext2fs_blkfree(ip, nb);
		blocksreleased += fs->e2_bsize / DEV_BSIZE;
	}
	// The child on the boundary is kept and only its tail is cut: lastbn 300 leaves pointers 0 to
	// 44 in child 1. At level 0 the boundary entry is a data block that stays whole.
	if (level > 0 && lastbn >= 0) {
		daddr_t nb = le32toh(bap[last]);
		if (nb != 0) {
			int64_t count = 0;
			daddr_t child = lbn + 1 - last * factor;
			error = ext2fs_indirtrunc(ip, child, nb, lastbn % factor, level - 1, &count);
			if (error)
				allerror = error;
			blocksreleased += count;
		}
	}
	// With a copy, the buffer was already given up by bwrite. Without one it is still held, and it
	// is invalidated because the caller frees its block next.
	if (copy != nullptr)
		kmem_free(copy, fs->e2_bsize);
	else
		brelse(bp, BC_INVAL);
	*countp = blocksreleased;
	return allerror;
}

// The file cut from osize down to length (osize >= length), every block
// past length freed whatever the size said: a failed write may have
// taken blocks past an end it never moved.
int
ext2fs_shrink(struct vnode *ovp, off_t length, off_t osize, int ioflag, kauth_cred_t cred)
{
	struct inode *oip = VTOI(ovp);
	struct ext2_fs *fs = (struct ext2_fs *)oip->i_fs;
	struct ext2_disk_inode *di = oip->i_e2din;
	const off_t bsize = fs->e2_bsize;
	const int64_t nindir = bsize / 4;
	int error = 0, allerror = 0;

	// The rest of the new last block reads as zeros from now on (past an
	// end that did not move it already does).
	if (length < osize && (length & (bsize - 1))) {
		// Without this, bytes past the new end would reappear if the file grew again. Errors in
		// this part return before the size or any pointer has changed.
		daddr_t lbn = length >> fs->e2_bshift;
		daddr_t pbn;
		error = ufs_bmaparray(ovp, lbn, &pbn, nullptr, nullptr, nullptr, ufs_issequential);
		if (error)
			return error;
		// A hole (pbn of -1) needs no work. Pages are zeroed to the end of the block but not past
		// the old size: with 4 KiB blocks, a cut from 6000 to 5000 clears bytes 5000 to 5999.
		if (pbn != -1 && ufs_pagecache(ovp)) {
			const off_t end = MIN((length | (bsize - 1)) + 1, osize);
			ufs_ubc_zerorange(ovp, length, end - length);
			if (ioflag & IO_SYNC) {
				error = ufs_putpages(ovp, trunc_page(length), round_page(end),
				    PGO_CLEANIT | PGO_SYNCIO);
				if (error)
					return error;
			}
		} else if (pbn != -1) {
			struct buf *bp;
			error = bread(ovp, lbn, (int)bsize, nullptr, B_MODIFY, &bp);
			if (error) {
				if (bp != nullptr)
					brelse(bp, 0);
				return error;
			}
			off_t pos = length & (bsize - 1);
			memset((char *)bp->b_data + pos, 0, (size_t)(bsize - pos));
			if (ioflag & IO_SYNC) {
				error = bwrite(bp);
				if (error)
					return error;
			} else
				bdwrite(bp);
		}
	}
	(void)ext2fs_setsize(oip, (uint64_t)length);
	ext2fs_setvmsize(ovp, length);

	// The last block to keep, or -1 for length 0.
	daddr_t lastblock = ((length + bsize - 1) >> fs->e2_bshift) - 1;
	daddr_t lastiblock[UFS_NIADDR];
	// The same position counted from the first block of each indirect tree; a negative value means
	// nothing of that tree stays. With 1 KiB blocks, lastblock 300 gives 288, 32 and a negative
	// number.
	lastiblock[0] = lastblock - UFS_NDADDR;
	lastiblock[1] = lastiblock[0] - nindir;
	lastiblock[2] = lastiblock[1] - nindir * nindir;

	// The inode stops naming the blocks before any of them is freed.
	uint32_t oldblks[EXT2_N_BLOCKS], newblks[EXT2_N_BLOCKS];
	memcpy(oldblks, di->ei_blocks, sizeof(oldblks));
	bool sync = false;
	for (int level = UFS_NIADDR - 1; level >= 0; level--) {
		if (lastiblock[level] < 0 && di->ei_blocks[UFS_NDADDR + level] != 0) {
			di->ei_blocks[UFS_NDADDR + level] = 0;
			// The value may be well below -1, and ext2fs_indirtrunc would then run its index below
			// zero; -1 is its mark for freeing everything.
			lastiblock[level] = -1;
			sync = true;
		}
	}
	for (int i = UFS_NDADDR - 1; i > lastblock; i--) {
		if (di->ei_blocks[i] != 0) {
			di->ei_blocks[i] = 0;
			sync = true;
		}
	}
	oip->i_flag |= IN_CHANGE | IN_UPDATE;
	// The write is waited for, so the pointers are cleared on disk before the blocks can be given
	// to another file. If it fails, the error is kept and the cut continues.
	if (sync) {
		error = ext2fs_update(ovp, nullptr, nullptr, UPDATE_WAIT);
		if (error && !allerror)
			allerror = error;
	}

	// The old pointers come back in memory because the freeing below walks them. The new set is
	// kept to check the result at the end.
	memcpy(newblks, di->ei_blocks, sizeof(newblks));
	memcpy(di->ei_blocks, oldblks, sizeof(oldblks));
	(void)ext2fs_setsize(oip, (uint64_t)osize);
	// Cached buffers past the new end go before their blocks are freed, so no late write lands in
	// a block that has a new owner.
	error = vtruncbuf(ovp, lastblock + 1, false, 0);
	if (error && !allerror)
		allerror = error;

	int64_t blocksreleased = 0;
	daddr_t indir_lbn[UFS_NIADDR];
	// An indirect block is numbered by the first data block it covers, negated, less one for each
	// further level. With 1 KiB blocks these are -12, -269 and -65806.
	indir_lbn[0] = -UFS_NDADDR;
	indir_lbn[1] = indir_lbn[0] - nindir - 1;
	indir_lbn[2] = indir_lbn[1] - nindir * nindir - 1;
	for (int level = UFS_NIADDR - 1; level >= 0; level--) {
		daddr_t bn = le32toh(di->ei_blocks[UFS_NDADDR + level]);
		if (bn != 0) {
			int64_t count = 0;
			error = ext2fs_indirtrunc(oip, indir_lbn[level], bn, lastiblock[level], level,
			    &count);
			if (error)
				allerror = error;
			blocksreleased += count;
			// Nothing below it remains, so the top indirect block is freed as well.
			if (lastiblock[level] < 0) {
				di->ei_blocks[UFS_NDADDR + level] = 0;
				ext2fs_blkfree(oip, bn);
				blocksreleased += bsize / DEV_BSIZE;
			}
		}
		// If part of this tree stays, all lower trees and the direct blocks lie before the new end
		// and are kept. It also means a lower level is only cut when its last index fits within
		// its tree.
		if (lastiblock[level] >= 0)
			goto done;
	}
	for (int i = UFS_NDADDR - 1; i > lastblock; i--) {
		daddr_t bn = le32toh(di->ei_blocks[i]);
		if (bn == 0)
			continue;
		di->ei_blocks[i] = 0;
		ext2fs_blkfree(oip, bn);
		blocksreleased += bsize / DEV_BSIZE;
	}
done:
	// The freeing must have led to exactly the pointers written to disk earlier.
	for (int i = 0; i < EXT2_N_BLOCKS; i++)
		KASSERT(newblks[i] == di->ei_blocks[i]);
	(void)ext2fs_setsize(oip, (uint64_t)length);
	// The count is unsigned, so the subtraction is capped to stop it wrapping below zero. The new
	// count is only marked here; a later ext2fs_update writes it.
	di->ei_nblock -= (uint32_t)MIN((int64_t)di->ei_nblock, blocksreleased);
	oip->i_flag |= IN_CHANGE;
	return allerror;
}

} // namespace

// Sets the file's length in either direction. Growing allocates just the block holding the new
// last byte, leaving a hole before it, and shrinking is left to ext2fs_shrink. An equal length
// only refreshes the VM size and the times, so blocks past the end survive it;
// ext2fs_truncate_undo covers that case.
int
ext2fs_truncate(struct vnode *ovp, off_t length, int ioflag, kauth_cred_t cred)
{
	struct inode *oip = VTOI(ovp);
	struct ext2_fs *fs = (struct ext2_fs *)oip->i_fs;
	struct ext2_disk_inode *di = oip->i_e2din;
	const off_t bsize = fs->e2_bsize;
	int error = 0;

	if (ovp->v_type == VCHR || ovp->v_type == VBLK || ovp->v_type == VFIFO ||
	    ovp->v_type == VSOCK)
		return 0;
	if (length < 0)
		return EINVAL;
	if (ovp->v_type == VLNK && ext2fs_shortlink(oip)) {
		// A link's target is cut only whole.
		if (length != 0)
			return EINVAL;
		// The target text sits in the pointer array, so it is wiped in place and must never reach
		// the code that frees blocks.
		memset(di->ei_blocks, 0, MIN((size_t)ext2fs_size(oip), sizeof(di->ei_blocks)));
		(void)ext2fs_setsize(oip, 0);
		oip->i_flag |= IN_CHANGE | IN_UPDATE;
		return ext2fs_update(ovp, nullptr, nullptr, 0);
	}
	const off_t osize = (off_t)ext2fs_size(oip);
	if (osize == length) {
		ext2fs_setvmsize(ovp, length);
		oip->i_flag |= IN_CHANGE | IN_UPDATE;
		return ext2fs_update(ovp, nullptr, nullptr, 0);
	}
	if (length > oip->i_ump->um_filesizemax)
		return EFBIG;
	if (osize < length && ufs_pagecache(ovp)) {
		// The last block is allocated through its page.
		ufs_setwritesize(ovp, length);
		error = ufs_balloc_range(ovp, length - 1, 1, cred,
		    (ioflag & IO_SYNC) ? BALLOC_SYNC : 0);
		// The attempt is rolled back by cutting to the old size; the caller gets the first error,
		// not that of the rollback.
		if (error) {
			(void)ext2fs_truncate(ovp, osize, ioflag & IO_SYNC, cred);
			return error;
		}
		ext2fs_setvmsize(ovp, length);
		oip->i_flag |= IN_CHANGE | IN_UPDATE;
		return ext2fs_update(ovp, nullptr, nullptr, 0);
	}
	if (osize < length) {
		// The last block is allocated, so the file is not sparse at its end.
		struct buf *bp;
		daddr_t lbn = (length - 1) >> fs->e2_bshift;
		// Nothing else fills the new block here, so it has to come back zeroed.
		int flags = BALLOC_CLEAR | ((ioflag & IO_SYNC) ? BALLOC_SYNC : 0);
		// Setting the size first makes a refused size fail before any block is taken.
		error = ext2fs_setsize(oip, (uint64_t)length);
		if (error)
			return error;
		error = ext2fs_balloc(oip, lbn, (int)bsize, cred, &bp, flags);
		if (error) {
			(void)ext2fs_truncate(ovp, osize, ioflag & IO_SYNC, cred);
			return error;
		}
		// A failed write does not stop the inode update below, but its error is the one returned.
		if (ioflag & IO_SYNC)
			error = bwrite(bp);
		else
			bdwrite(bp);
		ext2fs_setvmsize(ovp, length);
		oip->i_flag |= IN_CHANGE | IN_UPDATE;
		int uerror = ext2fs_update(ovp, nullptr, nullptr, 0);
		return error != 0 ? error : uerror;
	}

	return ext2fs_shrink(ovp, length, osize, ioflag, cred);
}

// Cleans up after a write that failed, when blocks may lie past an end that never moved. With the
// size already at length, ext2fs_truncate would free nothing, so ext2fs_shrink is called directly
// with equal sizes, which skips the zeroing and only frees. That path needs a file whose ei_blocks
// holds block numbers.
int
ext2fs_truncate_undo(struct vnode *vp, off_t length, int ioflag, kauth_cred_t cred)
{
	if ((off_t)ext2fs_size(VTOI(vp)) != length)
		return ext2fs_truncate(vp, length, ioflag, cred);
	return ext2fs_shrink(vp, length, length, ioflag, cred);
}

// Finishes a vnode no longer in use: an inode without links loses its blocks and gets a deletion
// time, and pending changes are written without waiting. The vnode is unlocked on every path.
int
ext2fs_inactive(void *v)
{
	struct vop_inactive_args *ap = (struct vop_inactive_args *)v;
	struct vnode *vp = ap->a_vp;
	struct inode *ip = VTOI(vp);
	int error = 0;
	// A vnode whose inode could not be read goes at once.
	if (ip->i_e2din == nullptr) {
		*ap->a_recycle = true;
		VOP_UNLOCK(vp);
		return 0;
	}
	struct ext2_disk_inode *di = ip->i_e2din;
	// Mode 0 marks an unused inode and a deletion time one already dealt with, so neither is
	// processed again.
	if (di->ei_mode != 0 && di->ei_dtime == 0) {
		if (di->ei_nlink == 0 && !(vp->v_mount->mnt_flag & MNT_RDONLY)) {
			if (ext2fs_size(ip) != 0)
				error = ext2fs_truncate(vp, 0, 0, NOCRED);
			// Stamped even if the truncation failed; that error is still returned. The nonzero
			// time is also what requests the recycling below.
			di->ei_dtime = ufs_now_seconds();
			// A volume made at time 0 must still see the inode deleted.
			if (di->ei_dtime == 0)
				di->ei_dtime = 1;
			ip->i_flag |= IN_CHANGE | IN_UPDATE;
			ip->i_freedmode = 1;
		}
		if (ip->i_flag & (IN_CHANGE | IN_UPDATE | IN_MODIFIED | IN_ACCESSED | IN_NEEDS_WRITE))
			(void)ext2fs_update(vp, nullptr, nullptr, 0);
	}
	*ap->a_recycle = di->ei_dtime != 0;
	VOP_UNLOCK(vp);
	return error;
}
