// tmpfs rename: works from the two names alone, under the mount's rename
// lock, locking the ancestor side first.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/vnode.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/kauth.h"
#include "lib/libkern/libkern.h"
#include "fs/tmpfs/tmpfs.h"
#include "fs/tmpfs/tmpfs_vnops.h"

namespace {

// One side of a rename: a locked directory, its entry (or none) and the
// entry's vnode, locked (or the other side's vnode with one more
// reference when both name one node).
struct side {
	struct vnode *dvp;
	struct componentname *cnp;
	// Null when the name was not found or names a whiteout; t.de may stay null, while a null f.de
	// ends the rename with ENOENT.
	struct tmpfs_dirent *de;
	struct vnode *vp;
	// True while this side owns the directory lock. When both names lie in one directory only the
	// source side sets it, so that the lock is dropped once.
	bool dlocked;
};

bool
mounted_on(struct vnode *vp)
{
	return vp->v_type == VDIR && vp->v_mountedhere != nullptr;
}

// Locks the directory of a side, finds its entry and gets its vnode.
// otherdvp: the other side's directory, which the entry must not be (the
// error is errself); other: the side already locked, or null.
int
rename_lock(struct side *s, struct vnode *otherdvp, struct side *other,
    bool may_be_missing, int errself)
{
	struct tmpfs_node *dnode = VP_TO_TMPFS_DIR(s->dvp);
	int error;

	if ((error = tmpfs_rename_lock_directory(s->dvp, dnode)) != 0)
		return error;
	// Set at once, because every later failure returns with the lock still held and leaves the
	// release to rename_unlock_side.
	s->dlocked = true;
	if (mounted_on(s->dvp))
		return EBUSY;
	error = VOP_ACCESS(s->dvp, VEXEC, s->cnp->cn_cred);
	if (error)
		return error;
	s->de = tmpfs_dir_lookup(dnode, s->cnp);
	if (s->de != nullptr && s->de->td_node == TMPFS_NODE_WHITEOUT)
		s->de = nullptr;	// a whiteout is no file to move or replace
	if (s->de == nullptr)
		return may_be_missing ? 0 : ENOENT;
	struct tmpfs_node *node = s->de->td_node;
	// The entry is the other side's directory itself, which this rename locks on its own account;
	// fetching its vnode here would lock it twice.
	if (otherdvp != nullptr && otherdvp->v_data == node)
		return errself;
	// Both names lead to one node, whose vnode the first side has locked already. A second
	// tmpfs_vnode_get would wait for our own lock, so only a reference is added.
	if (other != nullptr && other->vp != nullptr && other->vp->v_data == node) {
		vref(other->vp);
		s->vp = other->vp;
		return 0;
	}
	// tmpfs_vnode_get expects this mutex held and releases it on success and failure alike.
	mutex_enter(&node->tn_vnode_lock);
	error = tmpfs_vnode_get(s->dvp->v_mount, node, &s->vp);
	if (error) {
		// tmpfs_vnode_get stores the vnode even when vget failed, and the cleanup would then
		// unlock and release a vnode we do not hold.
		s->vp = nullptr;
		return error;
	}
	if (mounted_on(s->vp))
		return EBUSY;
	return 0;
}

// Drops what one side holds and clears the fields. The other side must still be intact when
// passed: a shared vnode is recognised by comparing the two vp fields, and it has two references
// but one lock, so the first release may only drop a reference.
void
rename_unlock_side(struct side *s, struct side *other)
{
	if (s->vp != nullptr) {
		if (other != nullptr && s->vp == other->vp)
			vrele(s->vp);
		else
			vput(s->vp);
		s->vp = nullptr;
	}
	if (s->dlocked) {
		VOP_UNLOCK(s->dvp);
		s->dlocked = false;
	}
}

// Handles a rename between two hard links of one file: with a and b naming the same node, moving a
// onto b just removes the entry a. Both the directory and the node must allow the removal.
int
rename_remove_source(struct side *f, kauth_cred_t cred)
{
	struct tmpfs_node *fdnode = VP_TO_TMPFS_DIR(f->dvp);
	struct tmpfs_node *fnode = VP_TO_TMPFS_NODE(f->vp);

	if ((fnode->tn_flags | fdnode->tn_flags) & TMPFS_FLAGS_IMMUTABLE_APPEND)
		return EPERM;
	int decision = VOP_ACCESS(f->dvp, VWRITE, cred);
	if (decision == 0)
		decision = tmpfs_check_sticky(cred, fdnode, fnode);
	// The outcome of the permission and sticky checks is not final; kauth receives it as the file
	// system's decision and gives the answer that counts.
	int error = kauth_authorize_vnode(cred, KAUTH_VNODE_DELETE, f->vp, f->dvp, decision);
	if (error)
		return error;
	tmpfs_dir_detach(f->dvp, f->de);
	tmpfs_free_dirent(VFS_TO_TMPFS(f->dvp->v_mount), f->de);
	tmpfs_knote(f->vp, NOTE_RENAME);
	return 0;
}

} // namespace

// Locks a directory a rename works in; a directory already removed is
// unlocked again and reported missing.
int
tmpfs_rename_lock_directory(struct vnode *vp, struct tmpfs_node *node)
{
	KASSERT(vp != NULL);
	KASSERT(node != NULL);
	KASSERT(node->tn_vnode == vp);
	KASSERT(node->tn_type == VDIR);
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	// A directory without a parent is no longer in the tree; the root passes because it is its own
	// parent. The test needs the lock, since the directory could be removed while we wait for it.
	if (node->tn_spec.tn_dir.tn_parent == NULL) {
		VOP_UNLOCK(vp);
		return ENOENT;
	}
	return 0;
}

// Releases what a rename holds: the target and source vnodes locked and
// referenced, both directories locked.
void
tmpfs_rename_exit(struct mount *mp, struct vnode *fdvp, struct vnode *fvp, struct vnode *tdvp,
    struct vnode *tvp)
{
	struct tmpfs_mnt *tmpfs = mp != NULL ? VFS_TO_TMPFS(mp) : NULL;
	KASSERT(tmpfs != NULL);
	KASSERT(fdvp != NULL);
	KASSERT(fvp != NULL);
	KASSERT(fdvp != fvp);
	KASSERT(fdvp != tvp);
	KASSERT(tdvp != tvp);
	KASSERT(tdvp != fvp);
	KASSERT(VOP_ISLOCKED(fdvp) == LK_EXCLUSIVE);
	KASSERT(VOP_ISLOCKED(tdvp) == LK_EXCLUSIVE);
	KASSERT(VOP_ISLOCKED(fvp) == LK_EXCLUSIVE);
	KASSERT((tvp == NULL) || (VOP_ISLOCKED(tvp) == LK_EXCLUSIVE));
	(void)tmpfs;
	// If source and target are one vnode it is locked once but referenced twice, so the lock is
	// left for the vput of fvp below.
	if (tvp != NULL) {
		if (tvp == fvp)
			vrele(tvp);
		else
			vput(tvp);
	}
	// The directories are only unlocked; their references stay with the caller.
	VOP_UNLOCK(tdvp);
	vput(fvp);
	if (fdvp != tdvp)
		VOP_UNLOCK(fdvp);
}

int
tmpfs_rename(void *v)
{
	struct vop_rename_args *ap = (struct vop_rename_args *)v;
	struct vnode *fdvp = ap->a_fdvp, *tdvp = ap->a_tdvp;
	struct componentname *fcnp = ap->a_fcnp, *tcnp = ap->a_tcnp;
	struct tmpfs_mnt *tmp = VFS_TO_TMPFS(fdvp->v_mount);
	kauth_cred_t cred = tcnp->cn_cred;
	struct side f = {fdvp, fcnp, nullptr, nullptr, false};
	struct side t = {tdvp, tcnp, nullptr, nullptr, false};
	struct side *first = &f, *second = &t;
	char *newname = nullptr;
	struct tmpfs_dirent *wde = nullptr;
	int error = 0;

	// Everything is looked up again from the names.
	bool tvp_was_tdvp = ap->a_tvp == tdvp;
	// When the target is its own directory there is a single lock, which the next unlock releases.
	if (ap->a_tvp != nullptr && ap->a_tvp != tdvp)
		VOP_UNLOCK(ap->a_tvp);
	VOP_UNLOCK(tdvp);
	vrele(ap->a_fvp);
	if (ap->a_tvp != nullptr)
		vrele(ap->a_tvp);
	// The target name resolved to the directory that holds it, as "." does.
	if (tvp_was_tdvp) {
		vrele(fdvp);
		vrele(tdvp);
		return EINVAL;
	}
	if (fdvp->v_mount != tdvp->v_mount) {
		vrele(fdvp);
		vrele(tdvp);
		return EXDEV;
	}
	if (tcnp->cn_namelen > TMPFS_MAXNAMLEN) {
		vrele(fdvp);
		vrele(tdvp);
		return ENAMETOOLONG;
	}
	if (tmpfs_strname_neqlen(fcnp->cn_nameptr, fcnp->cn_namelen,
	    tcnp->cn_nameptr, tcnp->cn_namelen)) {
		// Both allocations are made before any lock is taken and any entry changed, so running out
		// of space leaves nothing to undo but references and memory.
		newname = tmpfs_strname_alloc(tmp, tcnp->cn_namelen);
		if (newname == nullptr) {
			vrele(fdvp);
			vrele(tdvp);
			return ENOSPC;
		}
	}

	// A union above asks for the source name to be whited out.
	if (fcnp->cn_flags & TMPFS_CN_DOWHITEOUT) {
		error = tmpfs_alloc_dirent(tmp, fcnp->cn_nameptr, (uint16_t)fcnp->cn_namelen, &wde);
		if (error) {
			if (newname != nullptr)
				tmpfs_strname_free(tmp, newname, tcnp->cn_namelen);
			vrele(fdvp);
			vrele(tdvp);
			return error;
		}
	}

	bool ancestor = false;
	if (fdvp == tdvp) {
		error = rename_lock(&f, nullptr, nullptr, false, EINVAL);
		if (error == 0) {
			t.dlocked = false;
			struct tmpfs_dirent *de = tmpfs_dir_lookup(VP_TO_TMPFS_DIR(tdvp), tcnp);
			if (de != nullptr && de->td_node == TMPFS_NODE_WHITEOUT)
				de = nullptr;
			t.de = de;
			// Same node under both names, perhaps even the same entry; f.vp is locked already, so
			// t only takes another reference.
			if (de != nullptr && de->td_node == f.de->td_node) {
				vref(f.vp);
				t.vp = f.vp;
			} else if (de != nullptr) {
				mutex_enter(&de->td_node->tn_vnode_lock);
				error = tmpfs_vnode_get(tdvp->v_mount, de->td_node, &t.vp);
				if (error)
					t.vp = nullptr;
				else if (mounted_on(t.vp))
					error = EBUSY;
			}
		}
	} else {
		// Is the source directory an ancestor of the target directory?
		struct tmpfs_node *fdnode = VP_TO_TMPFS_DIR(fdvp);
		struct tmpfs_node *tdnode = VP_TO_TMPFS_DIR(tdvp);
		struct tmpfs_node *child = nullptr;
		// Locked just long enough to learn that the target directory still exists; the locks that
		// count are taken in order further down.
		vn_lock(tdvp, LK_EXCLUSIVE | LK_RETRY);
		if (tdnode->tn_spec.tn_dir.tn_parent == nullptr) {
			VOP_UNLOCK(tdvp);
			error = ENOENT;
			// Nothing is locked at this point, so the unlock step is skipped.
			goto release;
		}
		// Climbs from the target directory to the root, which is its own parent. With source
		// directory /a and target directory /a/b/c, n goes from c to b, whose parent is a, so
		// child becomes b. The parent links of unlocked directories are read here, which relies on
		// the mount's rename lock keeping them still.
		for (struct tmpfs_node *n = tdnode;; n = n->tn_spec.tn_dir.tn_parent) {
			if (n->tn_spec.tn_dir.tn_parent == fdnode) {
				ancestor = true;
				child = n;
				break;
			}
			if (n->tn_spec.tn_dir.tn_parent == n)
				break;
		}
		VOP_UNLOCK(tdvp);
		// The source directory is locked first only if it lies above the target directory;
		// otherwise the target directory goes first, which also covers unrelated directories.
		if (!ancestor) {
			first = &t;
			second = &f;
		}
		// Below the source directory, a source entry that is the target directory would move into
		// itself. Otherwise a target entry that is the source directory cannot be replaced, as it
		// holds the source.
		int errself = ancestor ? EINVAL : ENOTEMPTY;
		error = rename_lock(first, second->dvp, nullptr, first == &t, errself);
		if (error == 0)
			error = rename_lock(second, first->dvp, first, second == &t, errself);
		// A directory moved into its own subtree.
		if (error == 0 && ancestor && f.de->td_node == child)
			error = EINVAL;
	}
	if (error)
		goto unlock;

	// f.vp is set here because a missing source has already failed, so equality cannot mean two
	// nulls.
	if (f.vp == t.vp) {
		// Two names of one file, or one name.
		if (f.vp->v_type == VDIR)
			error = EINVAL;
		else if (f.de != t.de)
			error = rename_remove_source(&f, cred);
		goto unlock;
	}

	{
		struct tmpfs_node *fdnode = VP_TO_TMPFS_DIR(fdvp);
		struct tmpfs_node *tdnode = VP_TO_TMPFS_DIR(tdvp);
		struct tmpfs_node *fnode = VP_TO_TMPFS_NODE(f.vp);
		struct tmpfs_node *tnode = t.vp != nullptr ? VP_TO_TMPFS_NODE(t.vp) : nullptr;

		if (tnode != nullptr) {
			if (fnode->tn_type == VDIR && tnode->tn_type != VDIR) {
				error = ENOTDIR;
				goto unlock;
			}
			if (fnode->tn_type != VDIR && tnode->tn_type == VDIR) {
				error = EISDIR;
				goto unlock;
			}
			// For a directory, a size above zero means it still has entries.
			if (tnode->tn_type == VDIR && tnode->tn_size > 0) {
				error = ENOTEMPTY;
				goto unlock;
			}
		}
		// An append-only target directory may gain a new name but not lose one, so the append flag
		// counts against it only when an entry is replaced.
		if (((fdnode->tn_flags | fnode->tn_flags) & TMPFS_FLAGS_IMMUTABLE_APPEND) ||
		    (tdnode->tn_flags & (tnode != nullptr ? TMPFS_FLAGS_IMMUTABLE_APPEND :
		    TMPFS_FLAGS_IMMUTABLE)) ||
		    (tnode != nullptr && (tnode->tn_flags & TMPFS_FLAGS_IMMUTABLE_APPEND))) {
			error = EPERM;
			goto unlock;
		}

		// The first refusal is kept and the later checks are skipped. The result of the delete
		// authorization then serves as the decision for the rename authorization.
		int decision = VOP_ACCESS(fdvp, VWRITE, cred);
		if (decision == 0 && fdvp != tdvp)
			decision = VOP_ACCESS(tdvp, VWRITE, cred);
		// A directory that changes parent has its ".." changed, so it must be writable itself.
		if (decision == 0 && fdvp != tdvp && fnode->tn_type == VDIR)
			decision = VOP_ACCESS(f.vp, VWRITE, cred);
		if (decision == 0)
			decision = tmpfs_check_sticky(cred, fdnode, fnode);
		if (decision == 0)
			decision = tmpfs_check_sticky(cred, tdnode, tnode);
		decision = kauth_authorize_vnode(cred, KAUTH_VNODE_DELETE, f.vp, fdvp, decision);
		error = kauth_authorize_vnode(cred, KAUTH_VNODE_RENAME, t.vp, tdvp, decision);
		if (error)
			goto unlock;

		// From here on nothing fails. Within one directory the source entry stays attached and
		// merely changes its name.
		if (fdvp != tdvp) {
			tmpfs_dir_detach(fdvp, f.de);
			tmpfs_dir_attach(tdvp, f.de, fnode);
		} else if (tnode == nullptr)
			tmpfs_knote(fdvp, NOTE_WRITE);
		if (tnode != nullptr) {
			if (tnode->tn_type == VDIR) {
				KASSERT(tnode->tn_links > 0);
				// Balances the link tmpfs_alloc_node counted when the directory was made.
				tnode->tn_links--;	// its "."
			}
			tmpfs_dir_detach(tdvp, t.de);
			tmpfs_free_dirent(tmp, t.de);
		}
		if (newname != nullptr) {
			// The old name is freed with its old length, so this must come before td_namelen
			// changes. If both names are equal, as in moving /a/x to /b/x, newname is null and the
			// entry keeps its string.
			tmpfs_strname_free(tmp, f.de->td_name, f.de->td_namelen);
			f.de->td_namelen = (uint16_t)tcnp->cn_namelen;
			memcpy(newname, tcnp->cn_nameptr, tcnp->cn_namelen);
			f.de->td_name = newname;
			newname = nullptr;
			fnode->tn_status |= TN_CHANGED;
			tdnode->tn_status |= TN_MODIFIED;
		}
		if (wde != nullptr) {
			// Attached only after the source entry has moved or changed its name, so the directory
			// does not hold the old name twice.
			tmpfs_dir_attach(fdvp, wde, TMPFS_NODE_WHITEOUT);
			wde = nullptr;
		}
		tmpfs_knote(f.vp, NOTE_RENAME);
	}

unlock:
	if (fdvp == tdvp) {
		if (t.vp != nullptr)
			rename_unlock_side(&t, &f);
		rename_unlock_side(&f, nullptr);
	} else {
		// The second side goes first, while first->vp can still show that the vnode is shared.
		rename_unlock_side(second, first);
		rename_unlock_side(first, nullptr);
	}
release:
	// Both pointers are cleared once their memory is in use, so what remains here was not needed.
	if (newname != nullptr)
		tmpfs_strname_free(tmp, newname, tcnp->cn_namelen);
	if (wde != nullptr)
		tmpfs_free_dirent(tmp, wde);
	vrele(fdvp);
	vrele(tdvp);
	return error;
}
