// Renaming. Both names are looked up again under locks taken in a fixed
// order (the ancestor directory first), and the disk is changed so that a
// crash in between leaves at worst an extra link: the source gains a link
// before the new name exists and loses it with the old name.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/dirent.h"
#include "sys/fstrans.h"
#include "sys/kauth.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/stat.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "sys/event.h"
#include "lib/libkern/libkern.h"
#include "ufs/ufs/dir.h"
#include "ufs/ufs/inode.h"
#include "ufs/ufs/ufs_wapbl.h"
#include "ufs/ufs/ufs_extern.h"

namespace {

bool
is_dot_or_dotdot(const struct componentname *cnp)
{
	return (cnp->cn_flags & ISDOTDOT) ||
	    (cnp->cn_namelen == 1 && cnp->cn_nameptr[0] == '.');
}

// Request flags that do not carry over when the source is looked up
// again for its removal.
constexpr int RELOOKUP_CLEAR = NOCHROOT | 0xfc;

} // namespace

// The last component again, in the locked directory; the slot copied out.
int
do_relookup(struct vnode *dvp, struct ufs_dirslot *ds, struct vnode **vpp,
    struct componentname *cnp)
{
	int error = relookup(dvp, vpp, cnp, 0);
	if (error == 0)
		*ds = VTOI(dvp)->i_dirslot;
	return error;
}

namespace {

// One name relooked up in its locked directory. ENOENT with no child when
// it may be missing.
int
relookup_child(struct vnode *dvp, struct ufs_dirslot *ds, struct vnode **vpp,
    struct componentname *cnp, bool maybe_missing)
{
	*vpp = nullptr;
	int error = do_relookup(dvp, ds, vpp, cnp);
	if (maybe_missing && error == ENOENT)
		return 0;
	if (error == 0 && *vpp == nullptr && !maybe_missing)
		error = ENOENT;
	return error;
}

} // namespace

// Locks two directories and their named children without deadlock: the
// first directory (an ancestor of the second, or unrelated), its child if
// a directory, then the second directory and its child, and last the
// first child if it is not a directory.
int
lock_vnode_sequence(struct vnode *d1, struct ufs_dirslot *s1, struct vnode **v1,
    struct componentname *c1, bool m1, int overlap_error, struct vnode *d2,
    struct ufs_dirslot *s2, struct vnode **v2, struct componentname *c2, bool m2)
{
	*v1 = *v2 = nullptr;
	vn_lock(d1, LK_EXCLUSIVE | LK_RETRY);
	if (VTOI(d1)->i_size == 0) {
		VOP_UNLOCK(d1);
		return ENOENT;
	}
	int error = relookup_child(d1, s1, v1, c1, m1);
	if (error) {
		VOP_UNLOCK(d1);
		return error;
	}
	if (*v1 == d2) {
		VOP_UNLOCK(d1);
		vput(*v1);
		*v1 = nullptr;
		return overlap_error;
	}
	const bool v1dir = *v1 != nullptr && (*v1)->v_type == VDIR;
	if (*v1 != nullptr && !v1dir)
		VOP_UNLOCK(*v1);

	vn_lock(d2, LK_EXCLUSIVE | LK_RETRY);
	if (VTOI(d2)->i_size == 0)
		error = ENOENT;
	else
		error = relookup_child(d2, s2, v2, c2, m2);
	if (error) {
		VOP_UNLOCK(d2);
		if (*v1 != nullptr) {
			if (v1dir)
				VOP_UNLOCK(*v1);
			vrele(*v1);
			*v1 = nullptr;
		}
		VOP_UNLOCK(d1);
		return error;
	}
	if (*v1 != nullptr && !v1dir && *v1 != *v2)
		vn_lock(*v1, LK_EXCLUSIVE | LK_RETRY);
	return 0;
}

int
ufs_rename(void *v)
{
	struct vop_rename_args *ap = (struct vop_rename_args *)v;
	struct vnode *fdvp = ap->a_fdvp, *fvp = ap->a_fvp, *tdvp = ap->a_tdvp, *tvp = ap->a_tvp;
	struct componentname *fcnp = ap->a_fcnp, *tcnp = ap->a_tcnp;
	kauth_cred_t cred = tcnp->cn_cred;
	struct mount *mp = fdvp->v_mount;
	struct ufs_dirslot fslot = VTOI(fdvp)->i_dirslot, tslot = VTOI(tdvp)->i_dirslot;
	struct inode *fdp, *tdp, *ip = nullptr, *xp;
	bool doingdirectory = false, fstrans = false, linkraised = false;
	ino_t newparent = 0;
	int error, wjerr = 0;

	// Everything is looked up again under the proper locks.
	if (tvp != nullptr && tvp != tdvp)
		VOP_UNLOCK(tvp);
	VOP_UNLOCK(tdvp);
	vrele(fvp);
	if (tvp != nullptr)
		vrele(tvp);
	fvp = tvp = nullptr;

	if (tdvp->v_mount != mp) {
		error = EXDEV;
		goto abort;
	}
	if (is_dot_or_dotdot(fcnp) || is_dot_or_dotdot(tcnp)) {
		error = EINVAL;
		goto abort;
	}
	fcnp->cn_flags |= LOCKPARENT | LOCKLEAF;
	tcnp->cn_flags |= LOCKPARENT | LOCKLEAF;

	if (fdvp == tdvp) {
		vn_lock(fdvp, LK_EXCLUSIVE | LK_RETRY);
		error = VTOI(fdvp)->i_size == 0 ? ENOENT :
		    relookup_child(fdvp, &fslot, &fvp, fcnp, false);
		if (error) {
			VOP_UNLOCK(fdvp);
			goto abort;
		}
		VOP_UNLOCK(fvp);
		error = relookup_child(tdvp, &tslot, &tvp, tcnp, true);
		if (error) {
			vrele(fvp);
			fvp = nullptr;
			VOP_UNLOCK(fdvp);
			goto abort;
		}
		if (fvp != tvp)
			vn_lock(fvp, LK_EXCLUSIVE | LK_RETRY);
	} else {
		int found;
		struct vnode *comp;
		error = ufs_parentcheck(fdvp, tdvp, cred, &found, &comp);
		if (error)
			goto abort;
		if (found)
			error = lock_vnode_sequence(fdvp, &fslot, &fvp, fcnp, false, EINVAL, tdvp,
			    &tslot, &tvp, tcnp, true);
		else
			error = lock_vnode_sequence(tdvp, &tslot, &tvp, tcnp, true, ENOTEMPTY, fdvp,
			    &fslot, &fvp, fcnp, false);
		const bool into_itself = error == 0 && comp != nullptr && comp == fvp;
		if (comp != nullptr)
			vrele(comp);
		if (error)
			goto abort;
		if (into_itself) {
			error = EINVAL;
			goto unlock;
		}
	}
	// Now fdvp, tdvp, fvp and tvp (if any) are locked and referenced.
	fdp = VTOI(fdvp);
	tdp = VTOI(tdvp);
	ip = VTOI(fvp);
	xp = tvp != nullptr ? VTOI(tvp) : nullptr;

	if (xp != nullptr && ((xp->i_flags & FLAGS_IMMUTABLE_APPEND) ||
	    (tdp->i_flags & FLAGS_APPEND))) {
		error = EPERM;
		goto unlock;
	}
	if (fvp == tvp) {
		// Two names of one file: the source name goes.
		if (fvp->v_type == VDIR) {
			error = EINVAL;
			goto unlock;
		}
		VOP_ABORTOP(tdvp, tcnp);
		if (tdvp != fdvp)
			vput(tdvp);
		else
			vrele(tdvp);
		vput(fvp);	// the target's lock and reference
		vrele(fvp);	// the source's
		// fdvp stays locked for the lookup of the source as a removal.
		fcnp->cn_flags &= ~RELOOKUP_CLEAR;
		fcnp->cn_flags |= LOCKPARENT | LOCKLEAF;
		fcnp->cn_nameiop = DELETE;
		error = relookup(fdvp, &fvp, fcnp, 0);
		if (error == 0 && fvp == nullptr)
			error = ENOENT;
		if (error) {
			vput(fdvp);
			return error;
		}
		return VOP_REMOVE(fdvp, fvp, fcnp);
	}

	if (ip->i_nlink >= UFS_LINK_MAX) {
		error = EMLINK;
		goto unlock;
	}
	if ((ip->i_flags & FLAGS_IMMUTABLE_APPEND) || (fdp->i_flags & FLAGS_APPEND)) {
		error = EPERM;
		goto unlock;
	}
	if ((ip->i_filemode & S_IFMT) == S_IFDIR) {
		if (fdp == ip || (ip->i_flag & IN_MOVING)) {
			error = EINVAL;
			goto unlock;
		}
		ip->i_flag |= IN_MOVING;
		doingdirectory = true;
	}

	VN_KNOTE(fdvp, NOTE_WRITE);
	fstrans_start(mp, FSTRANS_SHARED);
	wjerr = UFS_WAPBL_BEGIN(mp);
	fstrans = true;
	if (tdp->i_number != fdp->i_number)
		newparent = tdp->i_number;
	if (doingdirectory && newparent != 0) {
		// Its ".." entry will change.
		error = VOP_ACCESS(fvp, VWRITE, cred);
		if (error)
			goto unlock;
	}
	if (newparent != 0 && tvp == fdvp) {
		error = doingdirectory ? ENOTEMPTY : EISDIR;
		goto unlock;
	}

	// One link too many until the old name goes.
	ufs_set_nlink(ip, (int16_t)(ip->i_nlink + 1));
	ip->i_flag |= IN_CHANGE;
	linkraised = true;
	error = ufs_update(fvp, nullptr, nullptr, UPDATE_AFTER_DIROP);
	if (error)
		goto bad;

	if (xp == nullptr) {
		if (tdp->i_dev != ip->i_dev)
			panic("rename: EXDEV");
		bool parentraised = false;
		if (doingdirectory && newparent != 0) {
			if (tdp->i_nlink >= UFS_LINK_MAX) {
				error = EMLINK;
				goto bad;
			}
			ufs_set_nlink(tdp, (int16_t)(tdp->i_nlink + 1));
			tdp->i_flag |= IN_CHANGE;
			parentraised = true;
			error = ufs_update(tdvp, nullptr, nullptr, UPDATE_AFTER_DIROP);
			if (error) {
				ufs_set_nlink(tdp, (int16_t)(tdp->i_nlink - 1));
				tdp->i_flag |= IN_CHANGE;
				goto bad;
			}
		}
		struct ufs_direntry *newdir = ufs_direntry_get();
		ufs_makedirentry(ip, tcnp, newdir);
		error = ufs_direnter(tdvp, &tslot, newdir, tcnp);
		ufs_direntry_put(newdir);
		if (error) {
			if (parentraised) {
				ufs_set_nlink(tdp, (int16_t)(tdp->i_nlink - 1));
				tdp->i_flag |= IN_CHANGE;
				(void)ufs_update(tdvp, nullptr, nullptr, UPDATE_WAIT | UPDATE_AFTER_DIROP);
			}
			goto bad;
		}
		VN_KNOTE(tdvp, NOTE_WRITE);
	} else {
		if (xp->i_dev != tdp->i_dev || xp->i_dev != ip->i_dev)
			panic("rename: EXDEV");
		if (xp->i_number == ip->i_number)
			panic("rename: same file");
		if ((tdp->i_filemode & UFS_ISTXT) &&
		    kauth_authorize_generic(cred, KAUTH_GENERIC_ISSUSER, nullptr) != 0 &&
		    kauth_cred_geteuid(cred) != tdp->i_owner &&
		    kauth_cred_geteuid(cred) != xp->i_owner) {
			error = EPERM;
			goto bad;
		}
		if ((xp->i_filemode & S_IFMT) == S_IFDIR) {
			if (xp->i_nlink > 2 || !ufs_dirempty(xp, tdp->i_number, cred)) {
				error = ENOTEMPTY;
				goto bad;
			}
			if (!doingdirectory) {
				error = ENOTDIR;
				goto bad;
			}
			cache_purge(tdvp);
		} else if (doingdirectory) {
			error = EISDIR;
			goto bad;
		}
		error = ufs_dirrewrite(tdp, tslot.ds_offset, xp, ip->i_number,
		    ip->i_filemode >> 12, IN_CHANGE | IN_UPDATE);
		if (error)
			goto bad;
		if (doingdirectory) {
			// The replaced directory's ".." and "." links.
			if (newparent == 0) {
				ufs_set_nlink(tdp, (int16_t)(tdp->i_nlink - 1));
				tdp->i_flag |= IN_CHANGE;
			}
			ufs_set_nlink(xp, (int16_t)(xp->i_nlink - 1));
			xp->i_flag |= IN_CHANGE;
			if (xp->i_ump->um_ops != nullptr && xp->i_ump->um_ops->uo_truncate != nullptr)
				(void)xp->i_ump->um_ops->uo_truncate(tvp, 0, IO_SYNC, cred);
		}
		VN_KNOTE(tdvp, NOTE_WRITE);
		VN_KNOTE(tvp, NOTE_DELETE);
	}

	// The entry written at the target may have moved the source entry
	// when both are in one directory: find it again.
	if (fdvp == tdvp) {
		const off_t tlo = tslot.ds_offset, thi = tslot.ds_offset + tslot.ds_count;
		const off_t so = fslot.ds_offset, sprev = fslot.ds_offset - fslot.ds_count;
		if ((so >= tlo && so < thi) || (sprev >= tlo && sprev < thi)) {
			struct ufs_mountdata *ump = fdp->i_ump;
			const bool typed = ufs_dir_typed(ump);
			const int dirblksiz = ump->um_dirchunk;
			const off_t bmask = ((off_t)1 << ump->um_bshift) - 1;
			const off_t end = fslot.ds_offset + fslot.ds_reclen;
			struct buf *bp = nullptr;
			off_t off = tlo & ~(off_t)(dirblksiz - 1), prev = 0;
			bool found = false;
			while (off < end && off < (off_t)fdp->i_size) {
				if (bp == nullptr || (off & bmask) == 0) {
					if (bp != nullptr)
						brelse(bp, 0);
					error = ufs_blkatoff(fdvp, off, nullptr, &bp, false);
					if (error)
						goto bad;
				}
				const int inbuf = (int)(off & bmask);
				const struct ufs_direntry *ep =
				    (const struct ufs_direntry *)((char *)bp->b_data + inbuf);
				if (ufs_dirent_bad(ump, ep, inbuf)) {
					brelse(bp, 0);
					ufs_dirbad(fdp, off, "mangled entry");
					error = EIO;
					goto bad;
				}
				if ((off & (dirblksiz - 1)) == 0)
					prev = off;
				if (ep->d_inum > UFS_WHITEOUT_INUMBER &&
				    (size_t)ufs_dir_namlen(ep, typed) == fcnp->cn_namelen &&
				    memcmp(ep->d_name, fcnp->cn_nameptr, fcnp->cn_namelen) == 0) {
					fslot.ds_offset = off;
					fslot.ds_reclen = ep->d_reclen;
					fslot.ds_count = (int32_t)(off - prev);
					found = true;
					break;
				}
				prev = off;
				off += ep->d_reclen;
			}
			if (bp != nullptr)
				brelse(bp, 0);
			if (!found) {
				ufs_dirbad(fdp, fslot.ds_offset, "rename: source entry lost");
				error = EIO;
				goto bad;
			}
		}
	}

	if (doingdirectory && newparent != 0) {
		(void)ufs_dirrewrite(ip, 12, fdp, newparent, DT_DIR, IN_CHANGE);
		cache_purge(fdvp);
	}
	error = ufs_dirremove(fdvp, &fslot, ip, fcnp->cn_flags);
	if (error == 0)
		VN_KNOTE(fvp, NOTE_RENAME);
	goto unlock;

bad:
	if (linkraised) {
		ufs_set_nlink(ip, (int16_t)(ip->i_nlink - 1));
		ip->i_flag |= IN_CHANGE;
	}
unlock:
	if (doingdirectory)
		ip->i_flag &= ~IN_MOVING;
	VOP_UNLOCK(fdvp);
	if (tdvp != fdvp)
		VOP_UNLOCK(tdvp);
	if (fvp != nullptr)
		VOP_UNLOCK(fvp);
	if (tvp != nullptr && tvp != fvp)
		VOP_UNLOCK(tvp);
	vrele(fdvp);
	vrele(tdvp);
	if (fvp != nullptr)
		vrele(fvp);
	if (tvp != nullptr)
		vrele(tvp);
	if (fstrans) {
		if (wjerr == 0)
			UFS_WAPBL_END(mp);
		fstrans_done(mp);
	}
	return error;

abort:
	VOP_ABORTOP(tdvp, tcnp);
	VOP_ABORTOP(fdvp, fcnp);
	vrele(tdvp);
	vrele(fdvp);
	return error;
}
