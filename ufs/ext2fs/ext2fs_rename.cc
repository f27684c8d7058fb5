// Renaming. The source gains a link before its new name is written and
// loses it when the old name goes, so a crash in between leaves two names
// and a count one too high, never an entry naming a freed inode.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/stat.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "sys/event.h"
#include "lib/libkern/libkern.h"
#include "ufs/ufs/inode.h"
#include "ufs/ufs/ufs_extern.h"
#include "ufs/ext2fs/ext2fs.h"

namespace {

// Moves a name in three stages: vet both sides, write the target entry, then look the source name
// up again and remove it. On entry the target directory and any target are locked, while the
// source and its directory are only referenced. The exits follow from that: abortit serves
// refusals made before the link count changes, while bad and out also take the extra link back.
// IN_MOVING on the source inode turns away a second rename of a directory already in transit.
constexpr uint32_t LINK_MAX_EXT2 = 32767;

bool
immutable_or_append(const struct inode *ip)
{
	return (ip->i_e2din->ei_flags & (E2DI_IMMUTABLE | E2DI_APPEND)) != 0;
}

bool
append_only(const struct inode *ip)
{
	return (ip->i_e2din->ei_flags & E2DI_APPEND) != 0;
}

// The first 24 bytes of a directory: "." and "..".
struct ext2_dirtemplate {
	// Each half is 12 bytes: inode 4, record length 2, name length and type 1 each, name padded to
	// 4.
	uint32_t dot_ino;
	uint16_t dot_reclen;
	uint8_t	dot_namelen, dot_type;
	char	dot_name[4];
	uint32_t dotdot_ino;
	uint16_t dotdot_reclen;
	uint8_t	dotdot_namelen, dotdot_type;
	char	dotdot_name[4];
};
// The struct is read and written back as raw directory bytes, so padding would shift the ".."
// fields.
static_assert(sizeof(struct ext2_dirtemplate) == 24);

} // namespace

int
ext2fs_rename(void *v)
{
	struct vop_rename_args *ap = (struct vop_rename_args *)v;
	struct vnode *tvp = ap->a_tvp, *tdvp = ap->a_tdvp, *fvp = ap->a_fvp, *fdvp = ap->a_fdvp;
	struct componentname *tcnp = ap->a_tcnp, *fcnp = ap->a_fcnp;
	struct inode *ip, *xp, *dp;
	bool doingdirectory = false;
	ino_t oldparent = 0, newparent = 0;
	int error = 0;

	if (fvp->v_mount != tdvp->v_mount || (tvp != nullptr && fvp->v_mount != tvp->v_mount)) {
		error = EXDEV;
		goto abortit;
	}
	// Replacing a target takes a name away, which an append-only directory forbids; with no target
	// the directory only gains one.
	if (tvp != nullptr && (immutable_or_append(VTOI(tvp)) || append_only(VTOI(tdvp)))) {
		error = EPERM;
		goto abortit;
	}
	if (fvp == tvp) {
		// One file under both names: the source name just goes.
		if (fvp->v_type == VDIR) {
			error = EINVAL;
			goto abortit;
		}
		// The target side is released before fdvp is locked; the DELETE lookup then yields both
		// vnodes locked for VOP_REMOVE.
		VOP_ABORTOP(tdvp, tcnp);
		vput(tdvp);
		vput(tvp);
		vrele(fvp);
		fcnp->cn_flags |= LOCKPARENT | LOCKLEAF;
		fcnp->cn_nameiop = DELETE;
		vn_lock(fdvp, LK_EXCLUSIVE | LK_RETRY);
		error = relookup(fdvp, &fvp, fcnp, 0);
		if (error) {
			vput(fdvp);
			return error;
		}
		if (fvp == nullptr) {
			vput(fdvp);
			return ENOENT;
		}
		return VOP_REMOVE(fdvp, fvp, fcnp);
	}
	error = vn_lock(fvp, LK_EXCLUSIVE);
	if (error)
		goto abortit;

	dp = VTOI(fdvp);
	ip = VTOI(fvp);
	// Room is needed for the temporary link even though the final count is unchanged: 32766 may
	// rise to 32767, but 32767 is refused.
	if (ip->i_e2din->ei_nlink >= LINK_MAX_EXT2) {
		VOP_UNLOCK(fvp);
		error = EMLINK;
		goto abortit;
	}
	if (immutable_or_append(ip) || append_only(dp)) {
		VOP_UNLOCK(fvp);
		error = EPERM;
		goto abortit;
	}
	if ((ip->i_e2din->ei_mode & S_IFMT) == S_IFDIR) {
		error = VOP_ACCESS(fvp, VWRITE, tcnp->cn_cred);
		if (error == 0 && tvp != nullptr)
			error = VOP_ACCESS(tvp, VWRITE, tcnp->cn_cred);
		if (error) {
			VOP_UNLOCK(fvp);
			error = EACCES;
			goto abortit;
		}
		// Not ".", "..", an alias of ".", nor a directory already moving.
		if ((fcnp->cn_namelen == 1 && fcnp->cn_nameptr[0] == '.') || dp == ip ||
		    (fcnp->cn_flags & ISDOTDOT) || (tcnp->cn_flags & ISDOTDOT) ||
		    (ip->i_flag & IN_MOVING)) {
			VOP_UNLOCK(fvp);
			error = EINVAL;
			goto abortit;
		}
		ip->i_flag |= IN_MOVING;
		oldparent = dp->i_number;
		doingdirectory = true;
	}

	VN_KNOTE(fdvp, NOTE_WRITE);
	// The extra link, on disk before the new name.
	ip->i_e2din->ei_nlink++;
	ip->i_flag |= IN_CHANGE;
	error = ext2fs_update(fvp, nullptr, nullptr, UPDATE_WAIT);
	if (error) {
		VOP_UNLOCK(fvp);
		// The bad exit releases dp and xp, so both must name the target side before the jump.
		dp = VTOI(tdvp);
		xp = tvp != nullptr ? VTOI(tvp) : nullptr;
		goto bad;
	}
	// A directory changing parents rewrites its "..": it must be writable.
	error = VOP_ACCESS(fvp, VWRITE, tcnp->cn_cred);
	// The result of this check counts only for a directory changing parents; otherwise the entry
	// call further down overwrites error.
	VOP_UNLOCK(fvp);
	dp = VTOI(tdvp);
	xp = tvp != nullptr ? VTOI(tvp) : nullptr;
	// For a non-directory oldparent is still 0, so newparent gets set as well; that is why its
	// tests are paired with doingdirectory.
	if (oldparent != dp->i_number)
		newparent = dp->i_number;
	if (doingdirectory && newparent) {
		if (error)
			goto bad;
		if (xp != nullptr)
			vput(tvp);
		xp = nullptr;
		// The source must not be an ancestor of the new parent.
		vref(tdvp);
		// The call gives up the lock and one reference on tdvp. The extra reference keeps the
		// vnode alive until it is locked again, or is dropped on failure.
		error = ext2fs_checkpath(ip, dp, tcnp->cn_cred);
		if (error) {
			vrele(tdvp);
			goto out;
		}
		vn_lock(tdvp, LK_EXCLUSIVE | LK_RETRY);
		// The directory was unlocked during the walk, so the earlier target and entry slot may be
		// stale.
		error = relookup(tdvp, &tvp, tcnp, 0);
		if (error) {
			vput(tdvp);
			goto out;
		}
		dp = VTOI(tdvp);
		xp = tvp != nullptr ? VTOI(tvp) : nullptr;
	}

	if (xp == nullptr) {
		if (doingdirectory && newparent) {
			// The moved directory's ".." will count as a link to its new parent. That link reaches
			// the disk before the entry does, and is taken back if the entry cannot be written.
			if (dp->i_e2din->ei_nlink >= LINK_MAX_EXT2) {
				error = EMLINK;
				goto bad;
			}
			dp->i_e2din->ei_nlink++;
			dp->i_flag |= IN_CHANGE;
			error = ext2fs_update(tdvp, nullptr, nullptr, UPDATE_WAIT);
			if (error) {
				dp->i_e2din->ei_nlink--;
				dp->i_flag |= IN_CHANGE;
				goto bad;
			}
		}
		error = ext2fs_direnter(ip, tdvp, &dp->i_dirslot, tcnp);
		if (error) {
			if (doingdirectory && newparent) {
				dp->i_e2din->ei_nlink--;
				dp->i_flag |= IN_CHANGE;
				(void)ext2fs_update(tdvp, nullptr, nullptr, UPDATE_WAIT);
			}
			goto bad;
		}
		VN_KNOTE(tdvp, NOTE_WRITE);
		vput(tdvp);
	} else {
		// Equal vnodes were handled at the top, but the second lookup may have found a different
		// target.
		if (xp->i_number == ip->i_number) {
			printf("rename: same file\n");
			error = EIO;
			goto bad;
		}
		// Sticky directory: only the owners of it or of the target replace.
		if ((dp->i_e2din->ei_mode & 01000) &&
		    kauth_authorize_generic(tcnp->cn_cred, KAUTH_GENERIC_ISSUSER, nullptr) != 0 &&
		    kauth_cred_geteuid(tcnp->cn_cred) != dp->i_owner &&
		    kauth_cred_geteuid(tcnp->cn_cred) != xp->i_owner) {
			error = EPERM;
			goto bad;
		}
		if ((xp->i_e2din->ei_mode & S_IFMT) == S_IFDIR) {
			// An empty directory has two links, its own name and its "."; more than two means
			// subdirectories still point to it.
			if (!ext2fs_dirempty(xp, dp->i_number, tcnp->cn_cred) ||
			    xp->i_e2din->ei_nlink > 2) {
				error = ENOTEMPTY;
				goto bad;
			}
			if (!doingdirectory) {
				error = ENOTDIR;
				goto bad;
			}
			// Fewer than two links: a damaged volume; touch nothing.
			if (xp->i_e2din->ei_nlink < 2) {
				printf("rename: linked directory\n");
				error = EIO;
				goto bad;
			}
			cache_purge(tdvp);
		} else if (doingdirectory) {
			error = EISDIR;
			goto bad;
		}
		error = ext2fs_dirrewrite(dp, &dp->i_dirslot, ip, tcnp);
		if (error)
			goto bad;
		// Within one parent the replaced directory's ".." link goes.
		if (doingdirectory && !newparent) {
			// With a new parent the count stays as it is: the moved directory's ".." stands in for
			// the replaced one's.
			dp->i_e2din->ei_nlink--;
			dp->i_flag |= IN_CHANGE;
		}
		// A replaced file loses one link. A directory also loses its ".", going from 2 to 0, and
		// its contents are truncated away.
		xp->i_e2din->ei_nlink--;
		if (doingdirectory) {
			xp->i_e2din->ei_nlink--;
			error = ext2fs_truncate(tvp, 0, IO_SYNC, tcnp->cn_cred);
		}
		xp->i_flag |= IN_CHANGE;
		VN_KNOTE(tdvp, NOTE_WRITE);
		VN_KNOTE(tvp, NOTE_DELETE);
		vput(tdvp);
		vput(tvp);
		xp = nullptr;
	}

	// The old name goes.
	fcnp->cn_flags |= LOCKPARENT | LOCKLEAF;
	// The source directory was unlocked all this while, so its entry is found afresh; DELETE makes
	// the lookup record the slot that ext2fs_dirremove takes.
	fcnp->cn_nameiop = DELETE;
	vn_lock(fdvp, LK_EXCLUSIVE | LK_RETRY);
	{
		struct vnode *nfvp;
		int rerror = relookup(fdvp, &nfvp, fcnp, 0);
		if (rerror) {
			vput(fdvp);
			vrele(ap->a_fvp);
			return rerror;
		}
		if (nfvp == nullptr) {
			vput(fdvp);
			if (doingdirectory) {
				printf("ext2fs_rename: lost dir entry\n");
				ip->i_flag &= ~IN_MOVING;
				vrele(ap->a_fvp);
				return EIO;
			}
			// A file's old name may have been removed by someone else meanwhile. The new name
			// stands and nothing is left to do.
			vrele(ap->a_fvp);
			return 0;
		}
		xp = VTOI(nfvp);
		dp = VTOI(fdvp);
		if (xp != ip) {
			if (doingdirectory) {
				printf("ext2fs_rename: lost dir entry\n");
				error = EIO;
			}
		} else {
			if (doingdirectory && newparent) {
				// The old parent loses the link that the directory's ".." held.
				dp->i_e2din->ei_nlink--;
				dp->i_flag |= IN_CHANGE;
				struct ext2_dirtemplate tmpl;
				// LOCKLEAF left nfvp locked, hence IO_NODELOCKED. The whole template is written
				// back, so the fields other than the ".." inode keep what was read.
				error = vn_rdwr(UIO_READ, nfvp, &tmpl, sizeof(tmpl), 0, UIO_SYSSPACE,
				    IO_NODELOCKED, tcnp->cn_cred, nullptr, curlwp);
				if (error == 0) {
					if (tmpl.dotdot_namelen != 2 || tmpl.dotdot_name[0] != '.' ||
					    tmpl.dotdot_name[1] != '.') {
						ufs_dirbad(xp, 12, "ext2fs_rename: mangled dir");
					} else {
						tmpl.dotdot_ino = htole32((uint32_t)newparent);
						(void)vn_rdwr(UIO_WRITE, nfvp, &tmpl, sizeof(tmpl), 0,
						    UIO_SYSSPACE, IO_NODELOCKED | IO_SYNC, tcnp->cn_cred, nullptr,
						    curlwp);
						cache_purge(nfvp);
					}
				}
			}
			error = ext2fs_dirremove(fdvp, &dp->i_dirslot, fcnp);
			if (error == 0) {
				// Drops the extra link: a file with one name went from 1 to 2 and is back at 1.
				xp->i_e2din->ei_nlink--;
				xp->i_flag |= IN_CHANGE;
			}
			xp->i_flag &= ~IN_MOVING;
			VN_KNOTE(nfvp, NOTE_RENAME);
		}
		vput(fdvp);
		vput(nfvp);
	}
	vrele(ap->a_fvp);
	return error;

abortit:
	VOP_ABORTOP(tdvp, tcnp);
	// When both are one vnode, its lock must be released only once, by the vput of tvp below.
	if (tdvp == tvp)
		vrele(tdvp);
	else
		vput(tdvp);
	if (tvp != nullptr)
		vput(tvp);
	VOP_ABORTOP(fdvp, fcnp);
	vrele(fdvp);
	vrele(fvp);
	return error;

bad:
	if (xp != nullptr)
		vput(ITOV(xp));
	vput(ITOV(dp));
out:
	// Reached directly when tdvp has already been released; only the source side is left to undo.
	if (doingdirectory)
		ip->i_flag &= ~IN_MOVING;
	if (vn_lock(fvp, LK_EXCLUSIVE) == 0) {
		ip->i_e2din->ei_nlink--;
		ip->i_flag |= IN_CHANGE;
		vput(fvp);
	} else
		vrele(fvp);
	vrele(fdvp);
	return error;
}
