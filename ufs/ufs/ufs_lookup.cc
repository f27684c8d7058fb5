// Directories of FFS: reading directory blocks, checking their entries and
// looking names up. Every entry a scan steps over is checked first, so a
// damaged block fails the operation with EIO instead of being read past.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/dirent.h"
#include "sys/fstrans.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/sched.h"
#include "sys/stat.h"
#include "sys/vnode.h"
#include "machine/cpu.h"
#include "lib/libkern/libkern.h"
#include "ufs/ufs/dir.h"
#include "ufs/ufs/inode.h"
#include "ufs/ufs/ufs_extern.h"
#include "ufs/ffs/fs.h"

// Full verification of every entry a lookup examines (beyond the checks
// that are always made).
int dirchk = 0;

// A damaged disk must not take the system down: the damage is reported
// and a writable mount becomes read-only so nothing is written over it.
// The caller fails its operation with EIO.
void
ufs_dirbad(struct inode *ip, off_t offset, const char *how)
{
	struct mount *mp = ITOV(ip)->v_mount;
	printf("%s: bad dir ino %llu at offset %lld: %s\n", mp->mnt_stat.f_mntonname,
	    (unsigned long long)ip->i_number, (long long)offset, how);
	// The flag is set once. Later damage on the same mount finds it there and prints only the
	// first message.
	if ((mp->mnt_flag & MNT_RDONLY) == 0) {
		printf("%s: forcing read-only\n", mp->mnt_stat.f_mntonname);
		mp->mnt_flag |= MNT_RDONLY;
	}
}

// True when directory entries carry a type byte and a one-byte name length. The mount's short-link
// limit decides it: 0 marks the older format without types, in which those two bytes are read
// differently.
bool
ufs_dir_typed(const struct ufs_mountdata *ump)
{
	return ump->um_shortlinkmax > 0;
}

// The checks every scan makes: a record length that is a multiple of 4,
// not 0, inside its directory block and, for an entry in use, long enough
// for its name.
bool
ufs_dirent_bad(const struct ufs_mountdata *ump, const struct ufs_direntry *ep, int offinblk)
{
	const int dirblksiz = ump->um_dirchunk;
	const int reclen = ep->d_reclen;
	// Bytes from the entry to the end of its directory block. The mask needs a block size that is
	// a power of two: with 512 and offset 700, 700 & 511 is 188, which leaves 324.
	const int left = dirblksiz - (offinblk & (dirblksiz - 1));
	// A length of 0 would keep a scan at the same offset for ever, and one past the end would
	// carry it into the middle of another block's entry.
	if (reclen == 0 || (reclen & 3) != 0 || reclen > left)
		return true;
	if (ep->d_inum != 0 && UFS_DIRSIZ(ufs_dir_namlen(ep, ufs_dir_typed(ump))) > reclen)
		return true;
	return false;
}

// The stricter check, made by ufs_lookup when dirchk is set. It returns nonzero for a bad entry.
// Unlike ufs_dirent_bad it also holds a free entry to its name's length and looks at the bytes of
// a used name.
int
ufs_dirbadentry(struct vnode *dvp, const struct ufs_direntry *ep, int offinblk)
{
	const struct ufs_mountdata *ump = VTOI(dvp)->i_ump;
	const int dirblksiz = ump->um_dirchunk;
	const int namlen = ufs_dir_namlen(ep, ufs_dir_typed(ump));
	const int reclen = ep->d_reclen;
	if ((reclen & 3) != 0 || reclen > dirblksiz - (offinblk & (dirblksiz - 1)) ||
	    reclen < UFS_DIRSIZ(namlen)) {
		printf("First bad, reclen=%#x, DIRSIZ=%lu, namlen=%d, flags=%#x, "
		    "entryoffsetinblock=%d, dirblksiz = %d\n", reclen, (u_long)UFS_DIRSIZ(namlen),
		    namlen, dvp->v_mount->mnt_flag, offinblk, dirblksiz);
		return 1;
	}
	if (ep->d_inum == 0)
		return 0;
	for (int i = 0; i < namlen; i++) {
		if (ep->d_name[i] == '\0') {
			printf("Second bad\n");
			return 1;
		}
	}
	// The name must end in a NUL exactly where its length says, and the loop above has ruled out
	// an earlier one.
	return ep->d_name[namlen] != '\0';
}

int
ufs_blksize(const struct inode *ip, daddr_t lbn)
{
	const struct ufs_mountdata *ump = ip->i_ump;
	const int64_t bsize = (int64_t)1 << ump->um_bshift;
	if (ump->um_layout == UFS_LAYOUT_EXT2 || ump->um_fs == nullptr || lbn >= UFS_NDADDR ||
	    (int64_t)ip->i_size >= (lbn + 1) * bsize)
		return (int)bsize;
	const int64_t fmask = (ump->um_fragsize != 0 ? ump->um_fragsize :
	    ((const struct ffs_superblock *)ump->um_fs)->fs_fragsize) - 1;
	const int64_t left = (int64_t)ip->i_size - lbn * bsize;
	// The rest of the file is rounded up to whole fragments. With 8192-byte blocks, 1024-byte
	// fragments and a size of 10000, block 1 holds 1808 bytes and gets a buffer of 2048.
	return (int)((left + fmask) & ~fmask);
}

// On success the caller owns the buffer and must release it, and *res, if asked for, points at the
// byte of the given offset inside it. On failure *bpp is null and nothing is left to release.
int
ufs_blkatoff(struct vnode *vp, off_t offset, char **res, struct buf **bpp, bool modify)
{
	struct inode *ip = VTOI(vp);
	const int bshift = ip->i_ump->um_bshift;
	const daddr_t lbn = offset >> bshift;
	struct buf *bp;
	int error = bread(vp, lbn, ufs_blksize(ip, lbn), nullptr, modify ? B_MODIFY : 0, &bp);
	if (error) {
		if (bp != nullptr)
			brelse(bp, 0);
		*bpp = nullptr;
		return error;
	}
	if (res != nullptr)
		*res = (char *)bp->b_data + (offset & (((off_t)1 << bshift) - 1));
	*bpp = bp;
	return 0;
}

namespace {

// Progress of the hunt for room: none yet, enough only when the spare bytes of several entries are
// joined, or enough within one entry. SLOT_FOUND also means that no room is wanted, which turns
// the hunt off.
enum slotstatus { SLOT_NONE, SLOT_COMPACT, SLOT_FOUND };

bool
lookup_sticky_denied(struct inode *dp, struct inode *ip, kauth_cred_t cred)
{
	// In a sticky directory a name may be removed only by the superuser, the directory's owner or
	// the file's owner.
	if ((dp->i_filemode & UFS_ISTXT) == 0)
		return false;
	if (kauth_authorize_generic(cred, KAUTH_GENERIC_ISSUSER, nullptr) == 0)
		return false;
	uid_t uid = kauth_cred_geteuid(cred);
	return uid != dp->i_owner && uid != ip->i_owner;
}

int
lookup_vget(struct vnode *vdp, ino_t ino, bool dotdot, struct vnode **vpp)
{
	struct mount *mp = vdp->v_mount;
	// Locks go from parent to child. For ".." the wanted vnode is the parent, so the child's lock
	// is given up first; waiting for the parent while holding it could deadlock with a lookup
	// coming down.
	if (dotdot)
		VOP_UNLOCK(vdp);
	int error = mp->mnt_op->vfs_vget(mp, ino, vpp);
	// Taken again even when the fetch failed, since the callers go on as holders of the
	// directory's lock.
	if (dotdot)
		vn_lock(vdp, LK_EXCLUSIVE | LK_RETRY);
	return error;
}

} // namespace

// The lookup vnode operation. The directory is locked; the result is
// locked and referenced (or the directory itself, referenced again). For
// the last component of a create or rename that finds nothing, the slot
// in i_dirslot says where the new entry goes and EJUSTRETURN is returned.
int
ufs_lookup(void *v)
{
	struct vop_lookup_args *ap = (struct vop_lookup_args *)v;
	struct vnode *vdp = ap->a_dvp, **vpp = ap->a_vpp, *tdp;
	struct componentname *cnp = ap->a_cnp;
	struct inode *dp = VTOI(vdp);
	struct ufs_mountdata *ump = dp->i_ump;
	struct ufs_dirslot *ds = &dp->i_dirslot;
	struct mount *mp = vdp->v_mount;
	kauth_cred_t cred = cnp->cn_cred;
	const int nameiop = cnp->cn_nameiop;
	const int flags = cnp->cn_flags;
	const bool lastcn = (flags & ISLASTCN) != 0;
	const bool typed = ufs_dir_typed(ump);
	const int dirblksiz = ump->um_dirchunk;
	const off_t bmask = ((off_t)1 << ump->um_bshift) - 1;
	int error;

	*vpp = nullptr;
	if (vdp->v_type != VDIR)
		return ENOTDIR;
	// Search permission comes before the name cache, so a cached name is not handed to someone who
	// may not search here.
	error = VOP_ACCESS(vdp, VEXEC, cred);
	if (error)
		return error;
	if (lastcn && (mp->mnt_flag & MNT_RDONLY) && (nameiop == DELETE || nameiop == RENAME))
		return EROFS;
	error = cache_lookup(vdp, vpp, cnp);
	// Zero or more is the cache's final answer, a hit or an error. A negative value means it knows
	// nothing and the directory must be read.
	if (error >= 0)
		return error;

	fstrans_start(mp, FSTRANS_SHARED);

	// Free space for a new entry is looked for only when one may be made.
	enum slotstatus slotstatus = SLOT_FOUND;
	off_t slotoffset = -1;
	int slotsize = 0, slotfreespace = 0, slotneeded = 0;
	if ((nameiop == CREATE || nameiop == RENAME) && lastcn) {
		slotstatus = SLOT_NONE;
		slotneeded = UFS_DIRSIZ((int)cnp->cn_namelen);
	}

	struct buf *bp = nullptr;
	off_t endsearch = roundup((off_t)dp->i_size, (off_t)dirblksiz);
	off_t prevoff = 0, enduseful = 0;
	int numdirpasses;
	ino_t foundino = 0;
	int foundnamlen = 0;
	// A plain lookup starts at the directory block where the last one succeeded, which suits names
	// looked up in directory order. With a size of 2048 and ds_diroff 1024, pass one reads 1024 to
	// 2047 and pass two 0 to 1023. Other operations start at 0, since they need the free space and
	// the last used entry of the whole directory.
	if (nameiop != LOOKUP || ds->ds_diroff == 0 || ds->ds_diroff >= (off_t)dp->i_size) {
		ds->ds_offset = 0;
		numdirpasses = 1;
	} else {
		ds->ds_offset = ds->ds_diroff;
		numdirpasses = 2;
		nchstats.ncs_2passes++;
	}

searchloop:
	while (ds->ds_offset < endsearch) {
		if (curcpu()->ci_want_resched)
			preempt();
		const off_t off = ds->ds_offset;
		// Offset 0 is a block start too, so the second pass also gets a fresh buffer here.
		if (bp == nullptr || (off & bmask) == 0) {
			if (bp != nullptr)
				brelse(bp, 0);
			error = ufs_blkatoff(vdp, off, nullptr, &bp, false);
			if (error)
				goto out;
		}
		// An entry may not cross a directory block, so spare bytes gathered in one block are of no
		// use in the next.
		if ((off & (dirblksiz - 1)) == 0 && slotstatus == SLOT_NONE) {
			slotoffset = -1;
			slotfreespace = 0;
		}
		const int inbuf = (int)(off & bmask);
		const struct ufs_direntry *ep = (const struct ufs_direntry *)((char *)bp->b_data + inbuf);
		// The header must lie inside the buffer before the later tests may read its fields; the
		// order of the conditions matters.
		if (inbuf + UFS_DIRHDR > bp->b_bcount || ufs_dirent_bad(ump, ep, inbuf) ||
		    (dirchk && ufs_dirbadentry(vdp, ep, inbuf))) {
			ufs_dirbad(dp, off, "mangled entry");
			error = EIO;
			goto out;
		}
		const int reclen = ep->d_reclen;
		const int namlen = ufs_dir_namlen(ep, typed);

		if (slotstatus != SLOT_FOUND) {
			// A free entry offers its whole record, a used one only what its name leaves over.
			int size = reclen;
			if (ep->d_inum != 0)
				size -= UFS_DIRSIZ(namlen);
			if (size > 0) {
				if (size >= slotneeded) {
					slotstatus = SLOT_FOUND;
					slotoffset = off;
					slotsize = reclen;
				} else if (slotstatus == SLOT_NONE) {
					// Small gaps add up until they suffice. If 24 bytes are needed, an entry at 0
					// (length 40, 12 spare) and one at 40 (length 32, 16 spare) give 28: the slot
					// starts at 0 and is 72 long. A single entry with enough room, met later,
					// still replaces it.
					slotfreespace += size;
					if (slotoffset == -1)
						slotoffset = off;
					if (slotfreespace >= slotneeded) {
						slotstatus = SLOT_COMPACT;
						slotsize = (int)(off + reclen - slotoffset);
					}
				}
			}
		}

		if (ep->d_inum != 0 && (size_t)namlen == cnp->cn_namelen &&
		    memcmp(cnp->cn_nameptr, ep->d_name, (size_t)namlen) == 0) {
			// A whiteout counts as a missing name, and its own record becomes the slot. Entries
			// after it have not been seen, so enduseful is put at the end of the search; the
			// lowered pass count prevents a second pass.
			if (typed && ep->d_type == DT_WHT) {
				slotstatus = SLOT_FOUND;
				slotoffset = off;
				slotsize = reclen;
				ds->ds_reclen = reclen;
				enduseful = endsearch;
				cnp->cn_flags |= ISWHITEOUT;
				numdirpasses--;
				goto notfound;
			}
			foundino = ep->d_inum;
			foundnamlen = namlen;
			ds->ds_reclen = reclen;
			if (numdirpasses == 2)
				nchstats.ncs_pass2++;
			goto found;
		}
		prevoff = off;
		ds->ds_offset += reclen;
		if (ep->d_inum != 0)
			enduseful = ds->ds_offset;
	}
notfound:
	// The second pass stops where the first one began.
	if (numdirpasses == 2) {
		numdirpasses--;
		ds->ds_offset = 0;
		endsearch = ds->ds_diroff;
		goto searchloop;
	}
	if (bp != nullptr) {
		brelse(bp, 0);
		bp = nullptr;
	}
	// A directory without links has been removed, so it takes no new entry and the lookup ends in
	// ENOENT.
	if ((nameiop == CREATE || nameiop == RENAME ||
	    (nameiop == DELETE && (cnp->cn_flags & DOWHITEOUT) && (cnp->cn_flags & ISWHITEOUT))) &&
	    lastcn && dp->i_nlink != 0) {
		error = VOP_ACCESS(vdp, VWRITE, cred);
		if (error)
			goto out;
		// No room anywhere: the entry goes into a new directory block at the end.
		if (slotstatus == SLOT_NONE) {
			ds->ds_offset = roundup((off_t)dp->i_size, (off_t)dirblksiz);
			ds->ds_count = 0;
			enduseful = ds->ds_offset;
		} else if (nameiop == DELETE) {
			ds->ds_offset = slotoffset;
			// For a removal ds_count is the distance back to the preceding entry, 0 for the first
			// of a directory block: an entry at 40 after one at 24 gives 16. For a creation it is
			// the length of the slot.
			ds->ds_count = (slotoffset & (dirblksiz - 1)) == 0 ? 0 :
			    (int32_t)(slotoffset - prevoff);
		} else {
			ds->ds_offset = slotoffset;
			ds->ds_count = slotsize;
			if (enduseful < slotoffset + slotsize)
				enduseful = slotoffset + slotsize;
		}
		// Past this offset no entry is in use. With 512-byte directory blocks and a last used
		// entry ending at 700 it is 1024.
		ds->ds_endoff = roundup(enduseful, (off_t)dirblksiz);
		error = EJUSTRETURN;
		goto out;
	}
	// The absence is cached, except for a create, which is about to make the name.
	if (nameiop != CREATE)
		cache_enter(vdp, nullptr, cnp);
	error = ENOENT;
	goto out;

found:
	// The search runs to the rounded size, so an entry can turn up past i_size. The size is raised
	// to cover it and the lookup goes on.
	if ((off_t)dp->i_size < ds->ds_offset + UFS_DIRSIZ(foundnamlen)) {
		ufs_dirbad(dp, ds->ds_offset, "i_size too small");
		ufs_set_size(dp, (uint64_t)(ds->ds_offset + UFS_DIRSIZ(foundnamlen)));
		dp->i_flag |= IN_CHANGE | IN_UPDATE;
	}
	brelse(bp, 0);
	bp = nullptr;
	if (nameiop == LOOKUP && lastcn)
		ds->ds_diroff = ds->ds_offset & ~(off_t)(dirblksiz - 1);

	if (nameiop == DELETE && lastcn) {
		error = VOP_ACCESS(vdp, VWRITE, cred);
		if (error)
			goto out;
		ds->ds_count = (ds->ds_offset & (dirblksiz - 1)) == 0 ? 0 :
		    (int32_t)(ds->ds_offset - prevoff);
		// Deleting ".": the directory gains a reference but no second lock, which ufs_remove and
		// ufs_rmdir allow for when both vnodes are the same.
		if (foundino == dp->i_number) {
			vref(vdp);
			*vpp = vdp;
			goto out;
		}
		error = lookup_vget(vdp, foundino, (flags & ISDOTDOT) != 0, &tdp);
		if (error)
			goto out;
		if (lookup_sticky_denied(dp, VTOI(tdp), cred)) {
			vput(tdp);
			error = EPERM;
			goto out;
		}
		*vpp = tdp;
		goto out;
	}
	// Like a delete, a rename leaves without entering the name in the cache, as the name is about
	// to change.
	if (nameiop == RENAME && lastcn) {
		error = VOP_ACCESS(vdp, VWRITE, cred);
		if (error)
			goto out;
		if (foundino == dp->i_number) {
			error = EISDIR;
			goto out;
		}
		error = lookup_vget(vdp, foundino, (flags & ISDOTDOT) != 0, &tdp);
		if (error)
			goto out;
		*vpp = tdp;
		goto out;
	}
	// The root's ".." names the root itself: never unlock and lock
	// again what stays locked.
	if (foundino == dp->i_number) {
		vref(vdp);
		*vpp = vdp;
	} else if (flags & ISDOTDOT) {
		error = lookup_vget(vdp, foundino, true, &tdp);
		if (error)
			goto out;
		*vpp = tdp;
	} else {
		error = lookup_vget(vdp, foundino, false, &tdp);
		if (error)
			goto out;
		*vpp = tdp;
	}
	cache_enter(vdp, *vpp, cnp);
	error = 0;

out:
	if (bp != nullptr)
		brelse(bp, 0);
	fstrans_done(mp);
	return error;
}
