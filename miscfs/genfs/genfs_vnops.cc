// Generic vnode operations: trivial results, the releasing not-supported
// routine, the standard vnode lock and the traditional permission rules.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kauth.h"
#include "sys/rwlock.h"
#include "sys/poll.h"
#include "sys/fcntl.h"
#include "sys/vnode.h"
#include "sys/mount.h"
#include "sys/fstrans.h"
#include "sys/file.h"
#include "sys/event.h"
#include "miscfs/genfs/genfs.h"

// Supplies vnode operations that a file system can put in its operation table as they stand, and
// permission helpers it can call with its own modes and owners. The operations unpack the argument
// structure behind the void pointer and return an error number, a poll mask or a lock state.
// Kqueue notes are attached by genfs_kqfilter and then evaluated or detached by the filters, with
// v_interlock guarding the list. genfs_lock and genfs_unlock pair the vnode lock with a
// file-system transaction, so they must be used together.
int genfs_nullop(void *) { return 0; }
int genfs_abortop(void *) { return 0; }
int genfs_mmap(void *) { return 0; }
int genfs_nolock(void *) { return 0; }
int genfs_nounlock(void *) { return 0; }
int genfs_noislocked(void *) { return 0; }
int genfs_einval(void *) { return EINVAL; }
int genfs_ebadf(void *) { return EBADF; }
// EPASSTHROUGH says that this layer does not handle the ioctl, which differs from a failed one.
int genfs_enoioctl(void *) { return EPASSTHROUGH; }

int
genfs_badop(void *)
{
	panic("genfs: bad op");
}

int
genfs_poll(void *v)
{
	struct vop_poll_args *ap = (struct vop_poll_args *)v;
	return ap->a_events & (POLLIN | POLLOUT | POLLRDNORM);
}

// Vnode notes hang on v_klist. A non-zero hint comes from VN_KNOTE with
// the interlock held; hint 0 is the kqueue polling and takes it here.
namespace {

void
filt_genfsdetach(struct knote *kn)
{
	struct vnode *vp = (struct vnode *)kn->kn_hook;
	mutex_enter(vp->v_interlock);
	SLIST_REMOVE(&vp->v_klist, kn, knote, kn_selnext);
	mutex_exit(vp->v_interlock);
}

int
filt_genfsread(struct knote *kn, long hint)
{
	struct vnode *vp = (struct vnode *)kn->kn_hook;
	if (hint == NOTE_REVOKE) {
		kn->kn_flags |= EV_EOF | EV_ONESHOT;
		return 1;
	}
	if (hint == 0)
		mutex_enter(vp->v_interlock);
	// The distance from the file offset to the end; any non-zero value is ready. Size 100 at
	// offset 40 gives 60, and an offset of 120 gives -20, which also reports.
	kn->kn_data = (int64_t)vp->v_size - ((struct file *)kn->kn_obj)->f_offset;
	bool ready = kn->kn_data != 0;
	if (hint == 0)
		mutex_exit(vp->v_interlock);
	return ready;
}

int
filt_genfsvnode(struct knote *kn, long hint)
{
	struct vnode *vp = (struct vnode *)kn->kn_hook;
	switch (hint) {
	case 0: {
		mutex_enter(vp->v_interlock);
		bool ready = kn->kn_fflags != 0;
		mutex_exit(vp->v_interlock);
		return ready;
	}
	// Revocation activates the note even if the watcher did not ask for NOTE_REVOKE; only the
	// reported event bit depends on the request.
	case NOTE_REVOKE:
		kn->kn_flags |= EV_EOF;
		if ((kn->kn_sfflags & NOTE_REVOKE) != 0)
			kn->kn_fflags |= NOTE_REVOKE;
		return 1;
	default:
		// Requested events pile up in kn_fflags, so a later poll with hint 0 still finds them.
		kn->kn_fflags |= kn->kn_sfflags & (uint32_t)hint;
		return kn->kn_fflags != 0;
	}
}

constexpr struct filterops genfsread_filtops = {1, nullptr, filt_genfsdetach, filt_genfsread};
constexpr struct filterops genfsvnode_filtops = {1, nullptr, filt_genfsdetach, filt_genfsvnode};

}  // namespace

int
genfs_kqfilter(void *v)
{
	struct vop_kqfilter_args *ap = (struct vop_kqfilter_args *)v;
	struct vnode *vp = ap->a_vp;
	struct knote *kn = ap->a_kn;
	switch (kn->kn_filter) {
	case EVFILT_READ:
		kn->kn_fop = &genfsread_filtops;
		break;
	case EVFILT_VNODE:
		kn->kn_fop = &genfsvnode_filtops;
		break;
	default:
		return EINVAL;
	}
	// Set before the insertion, because the filters read the vnode from kn_hook as soon as the
	// note is on the list.
	kn->kn_hook = vp;
	mutex_enter(vp->v_interlock);
	SLIST_INSERT_HEAD(&vp->v_klist, kn, kn_selnext);
	mutex_exit(vp->v_interlock);
	return 0;
}

int
genfs_seek(void *v)
{
	struct vop_seek_args *ap = (struct vop_seek_args *)v;
	return ap->a_newoff < 0 ? EINVAL : 0;
}

int
genfs_fcntl(void *v)
{
	struct vop_fcntl_args *ap = (struct vop_fcntl_args *)v;
	return ap->a_command == F_SETFL ? 0 : EOPNOTSUPP;
}

int
genfs_revoke(void *v)
{
	struct vop_revoke_args *ap = (struct vop_revoke_args *)v;
	vrevoke(ap->a_vp);
	return 0;
}

int
genfs_null_putpages(void *v)
{
	struct vop_putpages_args *ap = (struct vop_putpages_args *)v;
	// The interlock comes in held and must be dropped even though there is nothing to flush.
	mutex_exit(ap->a_vp->v_interlock);
	return 0;
}

// Refusing an operation must still consume what the caller gave away. The descriptor tells where
// the vnodes lie in the arguments and which of them to unlock or release, so one routine can stand
// in for operations with different argument layouts.
int
genfs_eopnotsupp(void *v)
{
	struct vop_generic_args {
		const struct vnodeop_desc *a_desc;
	} *ap = (struct vop_generic_args *)v;
	const struct vnodeop_desc *desc = ap->a_desc;
	const int *offs = desc->vdesc_vp_offsets;

	auto vp_at = [v](int off) { return *(struct vnode **)((char *)v + off); };
	// Operations with a component name are aborted first, while the directory is still locked and
	// referenced. Rename is excluded here.
	if (desc != &vop_rename_desc && offs != nullptr && offs[0] != -1 &&
	    desc->vdesc_componentname_offset != -1) {
		struct componentname *cnp =
		    *(struct componentname **)((char *)v + desc->vdesc_componentname_offset);
		struct vnode *dvp = vp_at(offs[0]);
		if (dvp != nullptr)
			VOP_ABORTOP(dvp, cnp);
	}

	struct vnode *prev = nullptr;
	for (int i = 0; i < 8 && offs != nullptr && offs[i] != -1; i++) {
		struct vnode *vp = vp_at(offs[i]);
		if (vp == nullptr)
			continue;
		// The flags for slot 0 shifted left by i are those for slot i.
		const int rele = desc->vdesc_flags & (VDESC_VP0_WILLRELE << i);
		const int unlock = desc->vdesc_flags & (VDESC_VP0_WILLUNLOCK << i);
		if (rele && unlock) {
			// A directory passed twice is unlocked once.
			if (vp == prev)
				vrele(vp);
			else
				vput(vp);
			prev = vp;
		} else if (unlock)
			VOP_UNLOCK(vp);
		else if (rele)
			vrele(vp);
	}
	return EOPNOTSUPP;
}

// The transaction starts before the lock is taken, so a thread waiting for a suspended file system
// does not hold v_lock meanwhile. With LK_NOWAIT either step can give EBUSY, and a failed lock
// attempt ends the transaction again. On success the transaction stays open until genfs_unlock.
int
genfs_lock(void *v)
{
	struct vop_lock_args *ap = (struct vop_lock_args *)v;
	struct vnode *vp = ap->a_vp;
	struct mount *mp = vp->v_mount;
	const krw_t op = (ap->a_flags & LK_EXCLUSIVE) ? RW_WRITER : RW_READER;

	if (ap->a_flags & LK_NOWAIT) {
		if (fstrans_start_nowait(mp, FSTRANS_SHARED) != 0)
			return EBUSY;
		if (!rw_tryenter(&vp->v_lock, op)) {
			fstrans_done(mp);
			return EBUSY;
		}
		return 0;
	}
	fstrans_start(mp, FSTRANS_SHARED);
	rw_enter(&vp->v_lock, op);
	return 0;
}

int
genfs_unlock(void *v)
{
	struct vop_unlock_args *ap = (struct vop_unlock_args *)v;
	struct vnode *vp = ap->a_vp;
	rw_exit(&vp->v_lock);
	fstrans_done(vp->v_mount);
	return 0;
}

int
genfs_islocked(void *v)
{
	struct vop_islocked_args *ap = (struct vop_islocked_args *)v;
	struct vnode *vp = ap->a_vp;
	if (rw_write_held(&vp->v_lock))
		return LK_EXCLUSIVE;
	// A read hold may belong to another thread, so LK_SHARED does not prove that the caller has
	// the lock.
	if (rw_read_held(&vp->v_lock))
		return LK_SHARED;
	return 0;
}

namespace {

inline bool
is_superuser(kauth_cred_t cred)
{
	return kauth_authorize_generic(cred, KAUTH_GENERIC_ISSUSER, nullptr) == 0;
}

} // namespace

// Exactly one permission class is tested: owner, else group, else other. With file_mode 0077 the
// owner asking for 4 gets mask 0400 and EACCES, though group and other would pass. The superuser
// skips this, but executing a non-directory still needs at least one execute bit.
int
genfs_can_access(int type, mode_t file_mode, uid_t uid, gid_t gid, mode_t acc_mode,
    kauth_cred_t cred)
{
	if (is_superuser(cred)) {
		if ((acc_mode & VEXEC) && type != VDIR && (file_mode & 0111) == 0)
			return EACCES;
		return 0;
	}
	mode_t mask;
	if (kauth_cred_geteuid(cred) == uid)
		mask = (mode_t)(acc_mode << 6);
	else {
		int ismember = 0;
		if (kauth_cred_getegid(cred) != gid) {
			int error = kauth_cred_ismember_gid(cred, gid, &ismember);
			if (error != 0)
				return error;
		} else
			ismember = 1;
		mask = ismember ? (mode_t)(acc_mode << 3) : acc_mode;
	}
	return (file_mode & mask) == mask ? 0 : EACCES;
}

int
genfs_can_chmod(struct vnode *vp, kauth_cred_t cred, uid_t cur_uid, gid_t cur_gid,
    mode_t new_mode)
{
	if (is_superuser(cred))
		return 0;
	if (kauth_cred_geteuid(cred) != cur_uid)
		return EPERM;
	if (vp->v_type != VDIR && (new_mode & 01000))
		return EFTYPE;
	if (new_mode & 02000) {
		int ismember = 0;
		if (kauth_cred_ismember_gid(cred, cur_gid, &ismember) != 0 || !ismember)
			return EPERM;
	}
	return 0;
}

// An owner without superuser rights cannot give the file away, only change its group, and then to
// the current group, the effective group or another group it belongs to. Failure to look up
// membership counts as not being a member.
int
genfs_can_chown(struct vnode *, kauth_cred_t cred, uid_t cur_uid, gid_t cur_gid,
    uid_t new_uid, gid_t new_gid)
{
	if (is_superuser(cred))
		return 0;
	if (kauth_cred_geteuid(cred) != cur_uid || new_uid != cur_uid)
		return EPERM;
	if (new_gid == cur_gid || new_gid == kauth_cred_getegid(cred))
		return 0;
	int ismember = 0;
	if (kauth_cred_ismember_gid(cred, new_gid, &ismember) == 0 && ismember)
		return 0;
	return EPERM;
}

int
genfs_can_chtimes(struct vnode *vp, u_int vaflags, uid_t owner_uid, kauth_cred_t cred)
{
	if (is_superuser(cred))
		return 0;
	if (kauth_cred_geteuid(cred) == owner_uid)
		return 0;
	// Setting the times to now needs only write access, while chosen times are left to the owner
	// and the superuser.
	if (vaflags & VA_UTIMES_NULL)
		return VOP_ACCESS(vp, VWRITE, cred);
	return EPERM;
}

int
genfs_can_mount(struct vnode *vp, mode_t mode, kauth_cred_t cred)
{
	if (is_superuser(cred))
		return 0;
	return VOP_ACCESS(vp, (int)mode, cred);
}
