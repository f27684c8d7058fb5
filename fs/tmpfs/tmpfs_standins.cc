// Weak stand-ins for the generic vnode services tmpfs needs before the
// generic layer exists; that layer's strong definitions replace them
// without any change here. Remove each once nothing needs it.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kauth.h"
#include "sys/vnode.h"
#include "sys/mount.h"
#include "sys/uio.h"
#include "lib/libkern/libkern.h"
#include "fs/tmpfs/tmpfs_genfs.h"

// Supplies tmpfs with weak default versions of generic helpers: permission decisions, vnode
// locking, simple vnode operations and the copying of mount information. The permission helpers
// change nothing; they return 0 or an error, which the attribute functions of tmpfs_subr.cc hand
// to kauth_authorize_vnode as the file system's decision. The functions taking a void pointer are
// placed in the operation vectors and cast it to the argument record of their operation. The weak
// attribute lets the linker prefer a strong definition of the same name.
#define WEAK __attribute__((weak))

// In octal these are 04000, 02000 and 01000: set-user-ID, set-group-ID and the sticky bit.
constexpr mode_t M_ISUID = 0x800, M_ISGID = 0x400, M_ISTXT = 0x200;

// The effective group is compared first; a membership query that fails counts as not being a
// member.
static bool
in_group(kauth_cred_t cred, gid_t gid)
{
	int ismember = 0;
	return kauth_cred_getegid(cred) == gid ||
	    (kauth_cred_ismember_gid(cred, gid, &ismember) == 0 && ismember);
}

// Picks one class, owner, group or others, and looks at that class's bits alone. A group member
// asking to read and write a 0640 file needs 0060 but gets 0040, hence EACCES. An owner refused by
// the owner bits does not fall back to the group bits.
WEAK int
genfs_can_access(int type, mode_t file_mode, uid_t uid, gid_t gid,
    mode_t acc_mode, kauth_cred_t cred)
{
	// The superuser may do anything but execute what nobody may.
	if (kauth_cred_geteuid(cred) == 0) {
		// Execute on a directory means search, so directories are exempt.
		if ((acc_mode & VEXEC) && type != VDIR && (file_mode & 0111) == 0)
			return EACCES;
		return 0;
	}
	mode_t mask = 0;
	if (kauth_cred_geteuid(cred) == uid) {
		if (acc_mode & VEXEC) mask |= 0100;
		if (acc_mode & VREAD) mask |= 0400;
		if (acc_mode & VWRITE) mask |= 0200;
	} else if (in_group(cred, gid)) {
		if (acc_mode & VEXEC) mask |= 0010;
		if (acc_mode & VREAD) mask |= 0040;
		if (acc_mode & VWRITE) mask |= 0020;
	} else {
		if (acc_mode & VEXEC) mask |= 0001;
		if (acc_mode & VREAD) mask |= 0004;
		if (acc_mode & VWRITE) mask |= 0002;
	}
	return (file_mode & mask) == mask ? 0 : EACCES;
}

// The superuser gets no special treatment here; overriding the refusal is left to kauth.
WEAK int
genfs_can_chmod(struct vnode *vp, kauth_cred_t cred, uid_t cur_uid, gid_t cur_gid,
    mode_t new_mode)
{
	if (kauth_cred_geteuid(cred) != cur_uid)
		return EPERM;
	// The sticky bit is accepted on directories only.
	if (vp->v_type != VDIR && (new_mode & M_ISTXT))
		return EFTYPE;
	if ((new_mode & M_ISGID) && !in_group(cred, cur_gid))
		return EPERM;
	return 0;
}

// Expects real ids: tmpfs_chown replaces VNOVAL with the current values first, so an unchanged id
// compares equal. Keeping the current group is allowed even if the owner is not a member of it.
WEAK int
genfs_can_chown(struct vnode *vp, kauth_cred_t cred, uid_t cur_uid, gid_t cur_gid,
    uid_t new_uid, gid_t new_gid)
{
	// The owner may only give the file to one of its own groups.
	if (kauth_cred_geteuid(cred) != cur_uid || new_uid != cur_uid ||
	    (new_gid != cur_gid && !in_group(cred, new_gid)))
		return EPERM;
	return 0;
}

// The owner may set any times. Others may only ask for the current time, flagged by
// VA_UTIMES_NULL, and need write access for it.
WEAK int
genfs_can_chtimes(struct vnode *vp, u_int vaflags, uid_t owner, kauth_cred_t cred)
{
	if (kauth_cred_geteuid(cred) == owner)
		return 0;
	if (vaflags & VA_UTIMES_NULL)
		return VOP_ACCESS(vp, VWRITE, cred);
	return EPERM;
}

WEAK void
genfs_renamelock_enter(struct mount *mp)
{
	mutex_enter(&mp->mnt_renamelock);
}

WEAK void
genfs_renamelock_exit(struct mount *mp)
{
	mutex_exit(&mp->mnt_renamelock);
}

WEAK int
genfs_lock(void *v)
{
	struct vop_lock_args *ap = (struct vop_lock_args *)v;
	return vlock_generic(ap->a_vp, ap->a_flags);
}

WEAK int
genfs_unlock(void *v)
{
	struct vop_unlock_args *ap = (struct vop_unlock_args *)v;
	return vunlock_generic(ap->a_vp);
}

WEAK int
genfs_islocked(void *v)
{
	struct vop_islocked_args *ap = (struct vop_islocked_args *)v;
	return vislocked_generic(ap->a_vp);
}

// Returns the requested events that lie in the mask and records no waiter.
WEAK int
genfs_poll(void *v)
{
	struct vop_poll_args *ap = (struct vop_poll_args *)v;
	// Always ready for reading and writing.
	return ap->a_events & (0x0001 | 0x0040 | 0x0004 | 0x0100);
}

WEAK int genfs_kqfilter(void *) { return EOPNOTSUPP; }
WEAK int genfs_fcntl(void *) { return EOPNOTSUPP; }
WEAK int genfs_mmap(void *) { return 0; }
WEAK int genfs_abortop(void *) { return 0; }
WEAK int genfs_nullop(void *) { return 0; }
WEAK int genfs_einval(void *) { return EINVAL; }
WEAK int genfs_enoioctl(void *) { return -4; }	// passed on to the next handler
WEAK int genfs_eopnotsupp(void *) { return EOPNOTSUPP; }

WEAK int
genfs_seek(void *v)
{
	struct vop_seek_args *ap = (struct vop_seek_args *)v;
	return ap->a_newoff < 0 ? EINVAL : 0;
}

WEAK int
genfs_revoke(void *v)
{
	struct vop_revoke_args *ap = (struct vop_revoke_args *)v;
	vrevoke(ap->a_vp);
	return 0;
}

// Fills vector slots whose operation must not reach that kind of vnode; it does not return.
WEAK int
genfs_badop(void *)
{
	panic("genfs: bad op");
}

WEAK int
set_statvfs_info(const char *onp, int ukon, const char *fromp, int ukfrom,
    const char *vfsname, struct mount *mp, struct lwp *l)
{
	struct statvfs *sfs = &mp->mnt_stat;
	size_t size = 0;
	int error;

	// Clearing the buffer and copying at most its size less one keeps the string terminated.
	memset(sfs->f_mntonname, 0, sizeof(sfs->f_mntonname));
	if (ukon == UIO_SYSSPACE)
		error = copystr(onp, sfs->f_mntonname, sizeof(sfs->f_mntonname) - 1, &size);
	else
		error = copyinstr(onp, sfs->f_mntonname, sizeof(sfs->f_mntonname) - 1, &size);
	if (error)
		return error;
	memset(sfs->f_mntfromname, 0, sizeof(sfs->f_mntfromname));
	if (ukfrom == UIO_SYSSPACE)
		error = copystr(fromp, sfs->f_mntfromname, sizeof(sfs->f_mntfromname) - 1, &size);
	else
		error = copyinstr(fromp, sfs->f_mntfromname, sizeof(sfs->f_mntfromname) - 1, &size);
	// On this error the mounted-on name has already been replaced.
	if (error)
		return error;
	memset(sfs->f_fstypename, 0, sizeof(sfs->f_fstypename));
	strlcpy(sfs->f_fstypename, vfsname, sizeof(sfs->f_fstypename));
	return 0;
}

// Copies identity, owner, flags and names; the other fields of sbp keep their values.
WEAK void
copy_statvfs_info(struct statvfs *sbp, const struct mount *mp)
{
	const struct statvfs *mbp = &mp->mnt_stat;
	// The caller may pass the mount's own record, and memcpy must not be given overlapping
	// buffers.
	if (sbp == mbp)
		return;
	sbp->f_fsidx = mbp->f_fsidx;
	sbp->f_fsid = mbp->f_fsid;
	sbp->f_namemax = mbp->f_namemax;
	sbp->f_owner = mbp->f_owner;
	sbp->f_flag = mbp->f_flag;
	memcpy(sbp->f_fstypename, mbp->f_fstypename, sizeof(sbp->f_fstypename));
	memcpy(sbp->f_mntonname, mbp->f_mntonname, sizeof(sbp->f_mntonname));
	memcpy(sbp->f_mntfromname, mbp->f_mntfromname, sizeof(sbp->f_mntfromname));
}
