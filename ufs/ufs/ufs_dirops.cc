// Changing directory contents at the place a lookup left in a slot:
// entering a name (compacting a region or appending a block), removing
// one, pointing one at another inode; and the two checks of directory
// operations, emptiness and ancestry. The directory is locked.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/dirent.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/stat.h"
#include "sys/time.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "ufs/ufs/dir.h"
#include "ufs/ufs/inode.h"
#include "ufs/ufs/ufs_extern.h"
#include "ufs/ffs/ffs_snapshot.h"

// Snapshots are FFS's: a kernel without FFS has none.
#pragma weak ffs_snapgone

namespace {

// Old-format directories keep a 16-bit name length where the type and
// length bytes are.
void
to_disk_format(const struct ufs_mountdata *ump, struct ufs_direntry *ep)
{
	if (!ufs_dir_typed(ump)) {
		ep->d_type = ep->d_namlen;
		ep->d_namlen = 0;
	}
}

int
entry_size(const struct ufs_mountdata *ump, const struct ufs_direntry *ep)
{
	return UFS_DIRSIZ(ufs_dir_namlen(ep, ufs_dir_typed(ump)));
}

} // namespace

void
ufs_makedirentry(struct inode *ip, const struct componentname *cnp, struct ufs_direntry *ep)
{
	ep->d_inum = (uint32_t)ip->i_number;
	ep->d_namlen = (uint8_t)cnp->cn_namelen;
	memcpy(ep->d_name, cnp->cn_nameptr, cnp->cn_namelen);
	ep->d_name[cnp->cn_namelen] = '\0';
	ep->d_type = ufs_dir_typed(ip->i_ump) ? (uint8_t)(ip->i_filemode >> 12) : 0;
}

// Places the entry (always in the new layout) at the slot: in a new
// directory block, or in the region of the slot after gathering its free
// space at its end.
int
ufs_direnter(struct vnode *dvp, const struct ufs_dirslot *ds, struct ufs_direntry *dirp,
    struct componentname *cnp)
{
	struct inode *dp = VTOI(dvp);
	struct ufs_mountdata *ump = dp->i_ump;
	const int dirblksiz = ump->um_dirchunk;
	const off_t bmask = ((off_t)1 << ump->um_bshift) - 1;
	const int newsize = UFS_DIRSIZ(dirp->d_namlen);
	struct buf *bp;
	int error;

	if (ds->ds_count == 0) {
		if (ds->ds_offset & (dirblksiz - 1))
			panic("ufs_direnter: newblk");
		if (ump->um_ops == nullptr || ump->um_ops->uo_balloc == nullptr)
			return EOPNOTSUPP;
		error = ump->um_ops->uo_balloc(dvp, ds->ds_offset, dirblksiz, cnp->cn_cred,
		    BALLOC_CLEAR | BALLOC_SYNC, &bp);
		if (error)
			return error;
		ufs_set_size(dp, (uint64_t)(ds->ds_offset + dirblksiz));
		dp->i_flag |= IN_CHANGE | IN_UPDATE;
		ufs_setvsize(dvp, (off_t)dp->i_size);
		dirp->d_reclen = (uint16_t)dirblksiz;
		to_disk_format(ump, dirp);
		memcpy((char *)bp->b_data + (ds->ds_offset & bmask), dirp, (size_t)newsize);
		error = VOP_BWRITE(bp->b_vp, bp);
		struct timespec now;
		ufs_now(&now);
		int uerror = ufs_update(dvp, &now, &now, UPDATE_AFTER_DIROP);
		return error != 0 ? error : uerror;
	}

	if ((off_t)dp->i_size < ds->ds_offset + ds->ds_count) {
		ufs_set_size(dp, (uint64_t)(ds->ds_offset + ds->ds_count));
		dp->i_flag |= IN_CHANGE | IN_UPDATE;
	}
	char *dirbuf;
	error = ufs_blkatoff(dvp, ds->ds_offset, &dirbuf, &bp, true);
	if (error)
		return error;

	// Compaction: every entry in use moves down to follow the previous
	// one, so that the free space of the region collects at its end.
	struct ufs_direntry *ep = (struct ufs_direntry *)dirbuf;
	int dsize = ep->d_inum != 0 ? entry_size(ump, ep) : 0;
	int spacefree = ep->d_reclen - dsize;
	for (int loc = ep->d_reclen; loc < ds->ds_count;) {
		struct ufs_direntry *nep = (struct ufs_direntry *)(dirbuf + loc);
		const int nreclen = nep->d_reclen;
		if (nreclen == 0 || loc + nreclen > ds->ds_count) {
			// The lookup checked every entry of the region.
			brelse(bp, 0);
			ufs_dirbad(dp, ds->ds_offset + loc, "ufs_direnter: region changed");
			return EIO;
		}
		ep->d_reclen = (uint16_t)dsize;
		ep = (struct ufs_direntry *)((char *)ep + dsize);
		loc += nreclen;
		if (nep->d_inum == 0) {
			spacefree += nreclen;
			ep->d_inum = 0;
			dsize = 0;
			continue;
		}
		dsize = entry_size(ump, nep);
		spacefree += nreclen - dsize;
		memmove(ep, nep, (size_t)dsize);
	}

	// A free entry, or a whiteout of the same name, is replaced; else the
	// new entry follows the last one.
	if (ep->d_inum == 0 || (ep->d_inum == UFS_WHITEOUT_INUMBER &&
	    memcmp(ep->d_name, dirp->d_name, dirp->d_namlen) == 0)) {
		if (spacefree + dsize < newsize)
			panic("ufs_direnter: compact1");
		dirp->d_reclen = (uint16_t)(spacefree + dsize);
	} else {
		if (spacefree < newsize)
			panic("ufs_direnter: compact2");
		dirp->d_reclen = (uint16_t)spacefree;
		ep->d_reclen = (uint16_t)dsize;
		ep = (struct ufs_direntry *)((char *)ep + dsize);
	}
	to_disk_format(ump, dirp);
	memcpy(ep, dirp, (size_t)newsize);
	error = VOP_BWRITE(bp->b_vp, bp);
	dp->i_flag |= IN_CHANGE | IN_UPDATE;
	if (error == 0 && ds->ds_endoff != 0 && ds->ds_endoff < (off_t)dp->i_size &&
	    ump->um_ops != nullptr && ump->um_ops->uo_truncate != nullptr)
		(void)ump->um_ops->uo_truncate(dvp, ds->ds_endoff, IO_SYNC, cnp->cn_cred);
	return error;
}

// Removes the entry of the slot: the previous entry of its block swallows
// it, or, first in its block, it becomes free; with DOWHITEOUT it becomes a
// whiteout instead. The unlinked inode loses a link.
int
ufs_dirremove(struct vnode *dvp, const struct ufs_dirslot *ds, struct inode *ip, int cnflags)
{
	struct inode *dp = VTOI(dvp);
	struct buf *bp;
	struct ufs_direntry *ep;
	int error;

	if (cnflags & DOWHITEOUT) {
		error = ufs_blkatoff(dvp, ds->ds_offset, (char **)&ep, &bp, true);
		if (error)
			return error;
		ep->d_inum = UFS_WHITEOUT_INUMBER;
		ep->d_type = DT_WHT;
	} else {
		error = ufs_blkatoff(dvp, ds->ds_offset - ds->ds_count, (char **)&ep, &bp, true);
		if (error)
			return error;
		if (ds->ds_count == 0)
			ep->d_inum = 0;
		else
			ep->d_reclen = (uint16_t)(ep->d_reclen + ds->ds_reclen);
	}
	if (ip != nullptr) {
		ufs_set_nlink(ip, (int16_t)(ip->i_nlink - 1));
		ip->i_flag |= IN_CHANGE;
		if (ip->i_nlink == 0 && (ip->i_flags & SF_SNAPSHOT) && ffs_snapgone != nullptr)
			ffs_snapgone(ip);
	}
	error = VOP_BWRITE(bp->b_vp, bp);
	dp->i_flag |= IN_CHANGE | IN_UPDATE;
	return error;
}

// Points the entry at offset to another inode; the inode it named loses
// a link.
int
ufs_dirrewrite(struct inode *dp, off_t offset, struct inode *oip, ino_t newinum, int newtype,
    uint32_t iflags)
{
	struct vnode *vdp = ITOV(dp);
	struct ufs_direntry *ep;
	struct buf *bp;
	int error = ufs_blkatoff(vdp, offset, (char **)&ep, &bp, true);
	if (error)
		return error;
	ep->d_inum = (uint32_t)newinum;
	if (ufs_dir_typed(dp->i_ump))
		ep->d_type = (uint8_t)newtype;
	ufs_set_nlink(oip, (int16_t)(oip->i_nlink - 1));
	oip->i_flag |= IN_CHANGE;
	error = VOP_BWRITE(bp->b_vp, bp);
	dp->i_flag |= iflags;
	return error;
}

// 1 when the directory holds nothing but "." (itself), ".." (the parent),
// free entries and whiteouts.
int
ufs_dirempty(struct inode *ip, ino_t parentino, kauth_cred_t cred)
{
	const bool typed = ufs_dir_typed(ip->i_ump);
	struct ufs_direntry ent;
	for (off_t off = 0; off < (off_t)ip->i_size; off += ent.d_reclen) {
		size_t resid;
		int error = vn_rdwr(UIO_READ, ITOV(ip), &ent, 12, off, UIO_SYSSPACE, IO_NODELOCKED,
		    cred, &resid, curlwp);
		if (error || resid != 0)
			return 0;
		// A damaged directory is never taken for an empty one.
		const int dirblksiz = ip->i_ump->um_dirchunk;
		if (ent.d_reclen == 0 || (ent.d_reclen & 3) != 0 ||
		    ent.d_reclen > dirblksiz - (off & (dirblksiz - 1))) {
			ufs_dirbad(ip, off, "mangled entry");
			return 0;
		}
		if (ent.d_inum == 0 || ent.d_inum == UFS_WHITEOUT_INUMBER)
			continue;
		const int namlen = ufs_dir_namlen(&ent, typed);
		if (namlen > 2 || ent.d_name[0] != '.')
			return 0;
		if (namlen == 1 && ent.d_inum == ip->i_number)
			continue;
		if (namlen == 2 && ent.d_name[1] == '.' && ent.d_inum == parentino)
			continue;
		return 0;
	}
	return 1;
}

namespace {

// The ".." entry of a directory: 0 and its inode number, or an error.
int
read_dotdot(struct vnode *vp, kauth_cred_t cred, ino_t *inop)
{
	struct ufs_dirtemplate t;
	size_t resid;
	int error = vn_rdwr(UIO_READ, vp, &t, sizeof(t), 0, UIO_SYSSPACE, IO_NODELOCKED, cred,
	    &resid, curlwp);
	if (error == 0 && resid != 0)
		error = EIO;
	if (error)
		return error;
	const int namlen = ufs_dir_typed(VTOI(vp)->i_ump) ? t.dotdot_namlen : t.dotdot_type;
	if (namlen != 2 || t.dotdot_name[0] != '.' || t.dotdot_name[1] != '.') {
		printf("ufs_readdotdot: directory %llu contains garbage instead of ..\n",
		    (unsigned long long)VTOI(vp)->i_number);
		return ENOTDIR;
	}
	*inop = t.dotdot_ino;
	return 0;
}

} // namespace

// Whether lower lies in the tree below upper. When it does, *found is 1
// and *compp the child of upper on the way (referenced, unlocked).
int
ufs_parentcheck(struct vnode *upper, struct vnode *lower, kauth_cred_t cred, int *found,
    struct vnode **compp)
{
	struct mount *mp = lower->v_mount;
	const ino_t upperino = VTOI(upper)->i_number;
	*found = 0;
	*compp = nullptr;
	if (upper == lower) {
		vref(upper);
		*found = 1;
		*compp = upper;
		return 0;
	}
	if (VTOI(lower)->i_number == UFS_ROOT_INUMBER)
		return 0;
	struct vnode *cur = lower;
	vref(cur);
	vn_lock(cur, LK_EXCLUSIVE | LK_RETRY);
	for (;;) {
		ino_t dotdot;
		int error = read_dotdot(cur, cred, &dotdot);
		if (error) {
			vput(cur);
			return error;
		}
		if (dotdot == upperino) {
			VOP_UNLOCK(cur);
			*found = 1;
			*compp = cur;
			return 0;
		}
		if (dotdot == UFS_ROOT_INUMBER) {
			vput(cur);
			return 0;
		}
		VOP_UNLOCK(cur);
		struct vnode *next;
		error = mp->mnt_op->vfs_vget(mp, dotdot, &next);
		if (error) {
			vrele(cur);
			return error;
		}
		if (next->v_type != VDIR) {
			printf("ufs_parentcheck: inode %llu reached via .. of inode %llu is not a "
			    "directory\n", (unsigned long long)dotdot,
			    (unsigned long long)VTOI(cur)->i_number);
			vput(next);
			vrele(cur);
			return ENOTDIR;
		}
		vrele(cur);
		cur = next;
	}
}
