// The generic rename: directories are locked before their children, and
// between two directories the ancestor first, so renames cannot deadlock
// against each other or against lookups.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kauth.h"
#include "sys/vnode.h"
#include "sys/event.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "miscfs/genfs/genfs.h"
#include "miscfs/genfs/genfs_rename.h"

namespace {

// Turns a rename that arrives with its target side locked into one that starts with nothing
// locked, then locks, looks up and checks afresh. genfs_insane_rename strips the locks and calls
// the routine it was given; genfs_sane_rename locks the directories, finds both names under those
// locks, locks the children, and runs the checks before gro_rename or gro_remove. Lookups yield
// references that are dropped on the way out. The ufslike routines compute check results from
// flags, modes and owners, and the last two routines purge cached names and post events.
constexpr unsigned long STICKY = 01000;

bool
same_name(const struct componentname *a, const struct componentname *b)
{
	return a->cn_namelen == b->cn_namelen &&
	    memcmp(a->cn_nameptr, b->cn_nameptr, a->cn_namelen) == 0;
}

// Children are unlocked before their directories. When fvp == tvp there is one lock but two
// references, so the vnode is unlocked once and released twice. The directories are only unlocked,
// since their references belong to the caller.
void
genfs_rename_exit(struct vnode *fdvp, struct vnode *fvp, struct vnode *tdvp,
    struct vnode *tvp)
{
	if (tvp != nullptr && tvp != fvp)
		VOP_UNLOCK(tvp);
	if (fvp != nullptr)
		VOP_UNLOCK(fvp);
	if (tvp != nullptr)
		vrele(tvp);
	if (tdvp != fdvp)
		VOP_UNLOCK(tdvp);
	if (fvp != nullptr)
		vrele(fvp);
	VOP_UNLOCK(fdvp);
}

// Locks a directory (when lock; the directory stays locked unless taking
// the lock failed, which *locked tells) and looks a name up in it; a
// missing name is allowed when may_miss (the result is then null).
int
lock_and_lookup(const struct genfs_rename_ops *ops, struct mount *mp, struct vnode *dvp,
    bool lock, bool *locked, struct componentname *cnp, void *de, struct vnode **vpp,
    bool may_miss)
{
	int error;
	*vpp = nullptr;
	*locked = !lock;
	if (lock) {
		error = ops->gro_lock_directory(mp, dvp);
		if (error)
			return error;
		*locked = true;
		// The directory is already marked locked here, so the caller's cleanup unlocks it on
		// EBUSY.
		if (dvp->v_mountedhere != nullptr)
			return EBUSY;
	}
	error = ops->gro_lookup(mp, dvp, cnp, de, vpp);
	if (error == ENOENT && may_miss) {
		*vpp = nullptr;
		return 0;
	}
	return error;
}

// Locks the children exclusively; something mounted on one is EBUSY.
int
lock_children(struct vnode *fvp, struct vnode *tvp)
{
	vn_lock(fvp, LK_EXCLUSIVE | LK_RETRY);
	if (fvp->v_type == VDIR && fvp->v_mountedhere != nullptr)
		return EBUSY;
	// Two names of one file give the same vnode twice, and taking its exclusive lock again would
	// deadlock.
	if (tvp != nullptr && tvp != fvp) {
		vn_lock(tvp, LK_EXCLUSIVE | LK_RETRY);
		if (tvp->v_type == VDIR && tvp->v_mountedhere != nullptr)
			return EBUSY;
	}
	return 0;
}

} // namespace

int
genfs_insane_rename(void *v,
    int (*sane_rename)(struct vnode *, struct componentname *, struct vnode *,
	struct componentname *, kauth_cred_t, bool))
{
	struct vop_rename_args *ap = (struct vop_rename_args *)v;
	struct vnode *fdvp = ap->a_fdvp, *fvp = ap->a_fvp;
	struct vnode *tdvp = ap->a_tdvp, *tvp = ap->a_tvp;
	struct componentname *fcnp = ap->a_fcnp, *tcnp = ap->a_tcnp;

	if (tvp != nullptr && tvp != tdvp)
		VOP_UNLOCK(tvp);
	VOP_UNLOCK(tdvp);
	// The children found earlier may be stale once tdvp is unlocked, so they are dropped and
	// sane_rename gets only directories and names. The directory references last until it returns.
	vrele(fvp);
	if (tvp != nullptr)
		vrele(tvp);
	int error = (*sane_rename)(fdvp, fcnp, tdvp, tcnp, fcnp->cn_cred, false);
	vrele(fdvp);
	vrele(tdvp);
	return error;
}

int
genfs_sane_rename(const struct genfs_rename_ops *ops, struct vnode *fdvp,
    struct componentname *fcnp, void *fde, struct vnode *tdvp, struct componentname *tcnp,
    void *tde, kauth_cred_t cred, bool posixly_correct)
{
	struct mount *mp = fdvp->v_mount;
	struct vnode *fvp = nullptr, *tvp = nullptr;
	int error;

	// Looking up dot-dot would reach a parent from its child, against the lock order.
	if ((fcnp->cn_flags & ISDOTDOT) || (tcnp->cn_flags & ISDOTDOT))
		return EINVAL;

	bool locked1, locked2;
	// One lock serves both lookups, so the second passes lock as false. The target name may be
	// missing, the source may not.
	if (fdvp == tdvp) {
		error = lock_and_lookup(ops, mp, fdvp, true, &locked1, fcnp, fde, &fvp, false);
		if (error == 0 && fvp == fdvp)
			error = EINVAL;
		if (error == 0) {
			error = lock_and_lookup(ops, mp, tdvp, false, &locked2, tcnp, tde, &tvp, true);
			if (error == 0 && tvp == tdvp)
				error = EISDIR;
		}
		if (error) {
			if (tvp != nullptr)
				vrele(tvp);
			if (fvp != nullptr)
				vrele(fvp);
			if (locked1)
				VOP_UNLOCK(fdvp);
			return error;
		}
	} else {
		struct vnode *intermediate = nullptr;
		// A null intermediate means fdvp is not an ancestor of tdvp, and tdvp is locked first.
		// Otherwise it is fdvp's child on the path to tdvp: moving /a/b to /a/c/d/x gives c, and
		// /a is locked before /a/c/d.
		error = ops->gro_genealogy(mp, cred, fdvp, tdvp, &intermediate);
		if (error)
			return error;
		// The ancestor's side first.
		const bool target_first = intermediate == nullptr;
		struct vnode *d1 = target_first ? tdvp : fdvp, *d2 = target_first ? fdvp : tdvp;
		struct componentname *c1 = target_first ? tcnp : fcnp, *c2 = target_first ? fcnp : tcnp;
		void *de1 = target_first ? tde : fde, *de2 = target_first ? fde : tde;
		struct vnode *v1 = nullptr, *v2 = nullptr;
		// The error when the first lookup finds the second directory. Renaming /a/b/x to /a/b
		// would replace the directory that holds x, hence ENOTEMPTY; renaming /a/b to /a/b/x would
		// put b inside itself, hence EINVAL.
		const int overlap = target_first ? ENOTEMPTY : EINVAL;

		locked2 = false;
		error = lock_and_lookup(ops, mp, d1, true, &locked1, c1, de1, &v1, target_first);
		if (error == 0 && v1 == d1)
			error = EISDIR;
		if (error == 0 && v1 != nullptr && v1 == d2)
			error = overlap;
		if (error == 0) {
			error = lock_and_lookup(ops, mp, d2, true, &locked2, c2, de2, &v2,
			    !target_first);
			if (error == 0 && v2 == d2)
				error = EINVAL;
			if (error == 0 && v2 != nullptr && v2 == d1)
				error = EIO;
		}
		fvp = target_first ? v2 : v1;
		tvp = target_first ? v1 : v2;
		// A directory moved into its own subtree.
		if (error == 0 && fvp == intermediate)
			error = EINVAL;
		if (intermediate != nullptr)
			vrele(intermediate);
		// Cleanup goes from the second side back to the first, and the locked flags tell which
		// directories were really locked.
		if (error) {
			if (v2 != nullptr)
				vrele(v2);
			if (locked2)
				VOP_UNLOCK(d2);
			if (v1 != nullptr)
				vrele(v1);
			if (locked1)
				VOP_UNLOCK(d1);
			return error;
		}
	}

	error = lock_children(fvp, tvp);
	if (error)
		goto out;

	if (fvp == tvp) {
		if (fvp->v_type == VDIR) {
			error = EINVAL;
			goto out;
		}
		// Both names are links to one file. POSIX wants success with nothing done, and error is
		// still 0 here. Otherwise only the source name is removed, which leaves the target name in
		// place.
		if (posixly_correct || (fdvp == tdvp && same_name(fcnp, tcnp)))
			goto out;
		error = ops->gro_remove_check_possible(mp, fdvp, fvp);
		if (error)
			goto out;
		error = kauth_authorize_vnode(cred, KAUTH_VNODE_DELETE, fvp, fdvp,
		    ops->gro_remove_check_permitted(mp, cred, fdvp, fvp));
		if (error)
			goto out;
		error = ops->gro_remove(mp, cred, fdvp, fcnp, fde, fvp);
		goto out;
	}

	if (tvp != nullptr) {
		if (fvp->v_type == VDIR && tvp->v_type != VDIR) {
			error = ENOTDIR;
			goto out;
		}
		if (fvp->v_type == VDIR && !ops->gro_directory_empty_p(mp, cred, tvp, tdvp)) {
			error = ENOTEMPTY;
			goto out;
		}
		if (fvp->v_type != VDIR && tvp->v_type == VDIR) {
			error = EISDIR;
			goto out;
		}
	}
	error = ops->gro_rename_check_possible(mp, fdvp, fvp, tdvp, tvp);
	if (error)
		goto out;
	{
		// The file system's decision is an input to kauth, whose result is what counts. DELETE
		// concerns the source and RENAME the target, where tvp may be null.
		const int decision = ops->gro_rename_check_permitted(mp, cred, fdvp, fvp, tdvp, tvp);
		error = kauth_authorize_vnode(cred, KAUTH_VNODE_DELETE, fvp, fdvp, decision);
		if (error == 0)
			error = kauth_authorize_vnode(cred, KAUTH_VNODE_RENAME, tvp, tdvp, error);
	}
	if (error)
		goto out;
	error = ops->gro_rename(mp, cred, fdvp, fcnp, fde, fvp, tdvp, tcnp, tde, tvp);

 out:
	genfs_rename_exit(fdvp, fvp, tdvp, tvp);
	return error;
}

// An append-only directory may gain a name but not lose one. So append in tdflags passes when
// clobber is false, and gives EPERM when clobber is true because an existing entry would go.
int
genfs_ufslike_rename_check_possible(unsigned long fdflags, unsigned long fflags,
    unsigned long tdflags, unsigned long tflags, bool clobber, unsigned long immutable,
    unsigned long append)
{
	if ((fdflags | fflags) & (immutable | append))
		return EPERM;
	if (tdflags & (immutable | (clobber ? append : 0)))
		return EPERM;
	if (clobber && (tflags & (immutable | append)))
		return EPERM;
	return 0;
}

namespace {

// In a sticky directory the caller must own the directory or the entry. With duid 0 and uid 100,
// euid 200 gets EPERM and euid 100 passes. A null vp, a target that does not exist, needs no
// check.
int
sticky_check(kauth_cred_t cred, mode_t dmode, uid_t duid, struct vnode *vp, uid_t uid)
{
	if ((dmode & STICKY) && vp != nullptr) {
		const uid_t euid = kauth_cred_geteuid(cred);
		if (euid != duid && euid != uid)
			return EPERM;
	}
	return 0;
}

} // namespace

int
genfs_ufslike_rename_check_permitted(kauth_cred_t cred, struct vnode *fdvp, mode_t fdmode,
    uid_t fduid, struct vnode *fvp, uid_t fuid, struct vnode *tdvp, mode_t tdmode,
    uid_t tduid, struct vnode *tvp, uid_t tuid)
{
	int error = VOP_ACCESS(fdvp, VWRITE, cred);
	if (error)
		return error;
	if (fdvp != tdvp) {
		error = VOP_ACCESS(tdvp, VWRITE, cred);
		if (error)
			return error;
		// A directory that moves gets a new parent entry.
		if (fvp->v_type == VDIR) {
			error = VOP_ACCESS(fvp, VWRITE, cred);
			if (error)
				return error;
		}
	}
	error = sticky_check(cred, fdmode, fduid, fvp, fuid);
	if (error)
		return error;
	return sticky_check(cred, tdmode, tduid, tvp, tuid);
}

int
genfs_ufslike_remove_check_possible(unsigned long dflags, unsigned long flags,
    unsigned long immutable, unsigned long append)
{
	return ((dflags | flags) & (immutable | append)) ? EPERM : 0;
}

int
genfs_ufslike_remove_check_permitted(kauth_cred_t cred, struct vnode *dvp, mode_t dmode,
    uid_t duid, struct vnode *vp, uid_t uid)
{
	int error = VOP_ACCESS(dvp, VWRITE, cred);
	if (error)
		return error;
	return sticky_check(cred, dmode, duid, vp, uid);
}

void
genfs_rename_cache_purge(struct vnode *fdvp, struct vnode *fvp, struct vnode *tdvp,
    struct vnode *tvp)
{
	cache_purge1(fdvp, nullptr, PURGE_CHILDREN);
	if (tdvp != fdvp)
		cache_purge1(tdvp, nullptr, PURGE_CHILDREN);
	// A directory can have cached names of its own, such as dot-dot, that a move makes wrong.
	if (fvp->v_type == VDIR)
		cache_purge(fvp);
	if (tvp != nullptr && tvp->v_type == VDIR)
		cache_purge(tvp);
}

void
genfs_rename_knote(struct vnode *fdvp, struct vnode *fvp, struct vnode *tdvp, struct vnode *tvp,
    bool tvp_gone)
{
	// Only a directory that changes parent takes its dot-dot link away from fdvp.
	bool dirmove = fvp->v_type == VDIR && fdvp != tdvp;
	VN_KNOTE(fdvp, NOTE_WRITE | (dirmove ? (long)NOTE_LINK : 0L));
	VN_KNOTE(fvp, NOTE_RENAME);
	if (tdvp != fdvp)
		VN_KNOTE(tdvp, NOTE_WRITE | (tvp == nullptr ? (long)NOTE_EXTEND : 0L) |
		    (fvp->v_type == VDIR ? (long)NOTE_LINK : 0L));
	if (tvp != nullptr)
		VN_KNOTE(tvp, tvp_gone ? NOTE_DELETE : NOTE_LINK);
}
