// ptyfs vnode operations: the directory of pseudo-terminals in use, the
// nodes' own attributes, and the device I/O passed to the terminal driver
// with the node unlocked.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/event.h"
#include "sys/conf.h"
#include "sys/dirent.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/pty.h"
#include "sys/stat.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "miscfs/genfs/genfs.h"
#include "miscfs/specfs/specdev.h"
#include "miscfs/pseudofs.h"
#include "fs/ptyfs/ptyfs.h"

namespace {

// File flags (chflags).
constexpr u_long PTY_SF_SETTABLE = 0xffff0000ul, PTY_IMMUTABLE_APPEND = 0x60006ul,
    PTY_SF_SNAPSHOT = 0x200000ul;
// Each directory record has this size whatever the length of its name, so a 512-byte read yields
// at most 16 entries.
constexpr int RECLEN = 32;

bool
ptyfs_rdonly(struct vnode *vp)
{
	return (vp->v_mount->mnt_flag & MNT_RDONLY) != 0;
}

bool
ptyfs_issuser(kauth_cred_t cred)
{
	return kauth_authorize_generic(cred, KAUTH_GENERIC_ISSUSER, nullptr) == 0;
}

// Settles pending time changes by calling ptyfs_itimes until all three flags are clear. With no
// flag set it does nothing, so callers must mark the node first. On a read-only mount it returns
// at once and the flags stay pending.
void
ptyfs_update(struct vnode *vp, const struct timespec *acc, const struct timespec *mod)
{
	struct ptyfs_node *ptyfs = VTOPTYFS(vp);
	if (ptyfs_rdonly(vp))
		return;
	while (ptyfs->ptyfs_flag & (PTYFS_ACCESS | PTYFS_MODIFY | PTYFS_CHANGE))
		ptyfs_itimes(ptyfs, acc, mod, nullptr);
}

// Resolves a decimal name to the slave node of that terminal. The number must be below npty and
// the terminal in use: with npty 16, "3" is found while terminal 3 is in use, and "20" never is.
// Removal and renaming are refused before the name is even looked at, because entries follow the
// state of the terminals.
int
ptyfs_lookup(void *v)
{
	struct vop_lookup_args *ap = (struct vop_lookup_args *)v;
	struct componentname *cnp = ap->a_cnp;
	struct vnode *dvp = ap->a_dvp;
	*ap->a_vpp = nullptr;
	if (cnp->cn_nameiop == DELETE || cnp->cn_nameiop == RENAME)
		return EROFS;
	if (cnp->cn_namelen == 1 && cnp->cn_nameptr[0] == '.') {
		// Success hands the caller a referenced vnode, so "." needs one more reference on the
		// directory itself.
		vref(dvp);
		*ap->a_vpp = dvp;
		return 0;
	}
	if (VTOPTYFS(dvp)->ptyfs_type != PTYFS_ROOT)
		return ENOTDIR;
	if (cnp->cn_flags & ISDOTDOT)
		return EIO;
	const long pty = pseudofs_atoi(cnp->cn_nameptr, cnp->cn_namelen, 0x7fffffff);
	if (pty >= 0 && pty < npty && !pty_isfree((int)pty, 1))
		return ptyfs_allocvp(dvp->v_mount, ap->a_vpp, PTYFS_SLAVE, (int)pty, curlwp);
	return cnp->cn_nameiop == LOOKUP ? ENOENT : EROFS;
}

// The offset is an entry index, not a byte count: 0 is ".", 1 is ".." and terminal n sits at n +
// 2. Free terminals are stepped over but keep their index, so an offset keeps its meaning while
// terminals open and close between calls. If a copy fails, the index still names the entry that
// failed.
int
ptyfs_readdir(void *v)
{
	struct vop_readdir_args *ap = (struct vop_readdir_args *)v;
	struct vnode *vp = ap->a_vp;
	struct uio *uio = ap->a_uio;
	if (uio->uio_resid < RECLEN || uio->uio_offset < 0)
		return EINVAL;
	if (VTOPTYFS(vp)->ptyfs_type != PTYFS_ROOT)
		return ENOTDIR;
	off_t i = uio->uio_offset;
	off_t *cookies = nullptr;
	int ncookies = 0, nc = 0;
	// Room is made for the smaller of the entries left and the records that fit. With npty 16,
	// offset 0 and a 512-byte buffer, 18 are left and 16 fit, so ncookies is 16.
	if (ap->a_ncookies != nullptr) {
		long left = (long)npty - (long)i + 2;
		long room = (long)(uio->uio_resid / RECLEN);
		ncookies = (int)(left < room ? left : room);
		if (ncookies < 0)
			ncookies = 0;
		// The extra element keeps the size above zero when ncookies is 0; the free below has to
		// pass the same size.
		cookies = (off_t *)kmem_alloc(sizeof(off_t) * (size_t)(ncookies + 1), KM_SLEEP);
	}
	int error = 0;
	for (; i < 2 && uio->uio_resid >= RECLEN; i++) {
		error = pseudofs_dirent(uio, RECLEN, 2, DT_DIR, i == 0 ? "." : "..");
		if (error)
			break;
		if (cookies != nullptr && nc < ncookies)
			cookies[nc++] = i + 1;
	}
	for (; error == 0 && i < npty + 2 && uio->uio_resid >= RECLEN; i++) {
		if (pty_isfree((int)(i - 2), 1))
			continue;
		char name[16];
		snprintf(name, sizeof(name), "%lld", (long long)(i - 2));
		// Terminal 3 has index 5 and gets file number 2 * 5 - 1 = 9. These numbers are odd and
		// start at 3, so none equals the 2 used for the dot entries.
		error = pseudofs_dirent(uio, RECLEN, (uint64_t)(2 * i - 1), DT_CHR, name);
		if (error)
			break;
		if (cookies != nullptr && nc < ncookies)
			cookies[nc++] = i + 1;
	}
	uio->uio_offset = i;
	if (cookies != nullptr) {
		if (error) {
			kmem_free(cookies, sizeof(off_t) * (size_t)(ncookies + 1));
			*ap->a_cookies = nullptr;
			*ap->a_ncookies = 0;
		} else {
			*ap->a_cookies = cookies;
			*ap->a_ncookies = nc;
		}
	}
	return error;
}

int
ptyfs_getattr(void *v)
{
	struct vop_getattr_args *ap = (struct vop_getattr_args *)v;
	struct vnode *vp = ap->a_vp;
	struct ptyfs_node *ptyfs = VTOPTYFS(vp);
	struct vattr *vap = ap->a_vap;
	// Pending times are settled first so that the values copied below are current.
	ptyfs_update(vp, nullptr, nullptr);
	vattr_null(vap);
	vap->va_type = vp->v_type;
	vap->va_fsid = (dev_t)vp->v_mount->mnt_stat.f_fsidx.__fsid_val[0];
	vap->va_fileid = ptyfs->ptyfs_fileid;
	vap->va_gen = 0;
	vap->va_flags = ptyfs->ptyfs_flags;
	vap->va_nlink = 1;
	vap->va_blocksize = 4096;
	vap->va_atime = ptyfs->ptyfs_atime;
	vap->va_mtime = ptyfs->ptyfs_mtime;
	vap->va_ctime = ptyfs->ptyfs_ctime;
	vap->va_birthtime = ptyfs->ptyfs_birthtime;
	vap->va_mode = ptyfs->ptyfs_mode;
	vap->va_uid = ptyfs->ptyfs_uid;
	vap->va_gid = ptyfs->ptyfs_gid;
	switch (ptyfs->ptyfs_type) {
	case PTYFS_SLAVE:
	case PTYFS_MASTER:
		// A vnode can outlive its terminal. Once the terminal is free the node answers ENOENT,
		// although the record has been partly filled by then.
		if (pty_isfree(ptyfs->ptyfs_pty, 1))
			return ENOENT;
		vap->va_bytes = vap->va_size = 0;
		vap->va_rdev = v_rdev(vp);
		break;
	case PTYFS_ROOT:
		vap->va_rdev = 0;
		vap->va_bytes = vap->va_size = 512;
		break;
	default:
		return EOPNOTSUPP;
	}
	return 0;
}

// Each group of attributes is acted on only if it differs from VNOVAL, in the order flags,
// ownership, times, mode. Groups are applied as they are checked, so an error in a later one
// leaves the earlier ones in force and skips the notification at the end.
int
ptyfs_setattr(void *v)
{
	struct vop_setattr_args *ap = (struct vop_setattr_args *)v;
	struct vnode *vp = ap->a_vp;
	struct ptyfs_node *ptyfs = VTOPTYFS(vp);
	struct vattr *vap = ap->a_vap;
	kauth_cred_t cred = ap->a_cred;
	int error;
	if (vap->va_size != (uint64_t)VNOVAL) {
		switch (ptyfs->ptyfs_type) {
		case PTYFS_ROOT:
			return EISDIR;
		case PTYFS_SLAVE:
		case PTYFS_MASTER:
			break;
		default:
			return EINVAL;
		}
	}
	if (vap->va_flags != (u_long)VNOVAL) {
		if (ptyfs_rdonly(vp))
			return EROFS;
		const bool owner = kauth_cred_geteuid(cred) == ptyfs->ptyfs_uid;
		const bool suser = ptyfs_issuser(cred);
		if (!owner && !suser)
			return EPERM;
		if (vap->va_flags & PTY_IMMUTABLE_APPEND)
			return EINVAL;
		// The superuser replaces the whole flag word, but may not flip the snapshot bit in either
		// direction.
		if (suser) {
			if ((ptyfs->ptyfs_flags ^ vap->va_flags) & PTY_SF_SNAPSHOT)
				return EPERM;
			ptyfs->ptyfs_flags = vap->va_flags;
		} else {
			// An owner may change only the low 16 bits. With flags 0x10001, a request for 0x10000
			// is stored, while a request for 0 is refused because it would clear a high bit.
			if ((ptyfs->ptyfs_flags & PTY_SF_SETTABLE) != (vap->va_flags & PTY_SF_SETTABLE))
				return EPERM;
			ptyfs->ptyfs_flags = (ptyfs->ptyfs_flags & PTY_SF_SETTABLE) |
			    (vap->va_flags & ~PTY_SF_SETTABLE);
		}
		ptyfs->ptyfs_flag |= PTYFS_CHANGE;
	}
	if (vap->va_uid != (uid_t)VNOVAL || vap->va_gid != (gid_t)VNOVAL) {
		if (ptyfs_rdonly(vp))
			return EROFS;
		if (ptyfs->ptyfs_type == PTYFS_ROOT)
			return EPERM;
		// The id that was not asked for keeps its present value, so the authorization judges the
		// pair that would result.
		uid_t uid = vap->va_uid == (uid_t)VNOVAL ? ptyfs->ptyfs_uid : vap->va_uid;
		gid_t gid = vap->va_gid == (gid_t)VNOVAL ? ptyfs->ptyfs_gid : vap->va_gid;
		error = kauth_authorize_vnode(cred, KAUTH_VNODE_CHANGE_OWNERSHIP, vp, nullptr,
		    genfs_can_chown(vp, cred, ptyfs->ptyfs_uid, ptyfs->ptyfs_gid, uid, gid));
		if (error)
			return error;
		ptyfs->ptyfs_uid = uid;
		ptyfs->ptyfs_gid = gid;
		ptyfs->ptyfs_flag |= PTYFS_CHANGE;
	}
	if (vap->va_atime.tv_sec != VNOVAL || vap->va_mtime.tv_sec != VNOVAL ||
	    vap->va_birthtime.tv_sec != VNOVAL) {
		if (ptyfs_rdonly(vp))
			return EROFS;
		if (ptyfs->ptyfs_flags & PTY_SF_SNAPSHOT)
			return EPERM;
		error = kauth_authorize_vnode(cred, KAUTH_VNODE_WRITE_TIMES, vp, nullptr,
		    genfs_can_chtimes(vp, vap->va_vaflags, ptyfs->ptyfs_uid, cred));
		if (error)
			return error;
		if (vap->va_atime.tv_sec != VNOVAL && !(vp->v_mount->mnt_flag & MNT_NOATIME))
			ptyfs->ptyfs_flag |= PTYFS_ACCESS;
		if (vap->va_mtime.tv_sec != VNOVAL) {
			ptyfs->ptyfs_flag |= PTYFS_CHANGE | PTYFS_MODIFY;
			if (vp->v_mount->mnt_flag & MNT_RELATIME)
				ptyfs->ptyfs_flag |= PTYFS_ACCESS;
		}
		if (vap->va_birthtime.tv_sec != VNOVAL)
			ptyfs->ptyfs_birthtime = vap->va_birthtime;
		// ptyfs_update acts only on flags that are already set, so the marks have to come before
		// the call.
		ptyfs->ptyfs_flag |= PTYFS_CHANGE;
		ptyfs_update(vp, &vap->va_atime, &vap->va_mtime);
	}
	if (vap->va_mode != (mode_t)VNOVAL) {
		if (ptyfs_rdonly(vp))
			return EROFS;
		if (ptyfs->ptyfs_type == PTYFS_ROOT)
			return EPERM;
		// 0333 covers the write and execute bits: with the snapshot bit set, mode 0444 passes and
		// 0644 is refused.
		if ((ptyfs->ptyfs_flags & PTY_SF_SNAPSHOT) && (vap->va_mode & 0333))
			return EPERM;
		error = kauth_authorize_vnode(cred, KAUTH_VNODE_WRITE_SECURITY, vp, nullptr,
		    genfs_can_chmod(vp, cred, ptyfs->ptyfs_uid, ptyfs->ptyfs_gid, vap->va_mode));
		if (error)
			return error;
		ptyfs->ptyfs_mode = (ptyfs->ptyfs_mode & ~07777u) | (vap->va_mode & 07777u);
		ptyfs->ptyfs_flag |= PTYFS_CHANGE;
	}
	VN_KNOTE(vp, NOTE_ATTRIB);
	return 0;
}

// Fetches the attributes by calling ptyfs_getattr directly with a request built here, so it shares
// the effects of that call: pending times are settled, and a freed terminal gives ENOENT before
// any permission is checked.
int
ptyfs_access(void *v)
{
	struct vop_access_args *ap = (struct vop_access_args *)v;
	struct vattr va;
	struct vop_getattr_args ga;
	ga.a_desc = &vop_getattr_desc;
	ga.a_vp = ap->a_vp;
	ga.a_vap = &va;
	ga.a_cred = ap->a_cred;
	int error = ptyfs_getattr(&ga);
	if (error)
		return error;
	return genfs_can_access(va.va_type, va.va_mode, va.va_uid, va.va_gid, (mode_t)ap->a_mode,
	    ap->a_cred);
}

int
ptyfs_open(void *v)
{
	struct vop_open_args *ap = (struct vop_open_args *)v;
	switch (VTOPTYFS(ap->a_vp)->ptyfs_type) {
	case PTYFS_SLAVE:
	case PTYFS_MASTER:
		return spec_open(v);
	case PTYFS_ROOT:
		return 0;
	default:
		return EINVAL;
	}
}

int
ptyfs_close(void *v)
{
	struct vop_close_args *ap = (struct vop_close_args *)v;
	struct vnode *vp = ap->a_vp;
	mutex_enter(vp->v_interlock);
	if ((vp->v_usecount & VC_MASK) > 1)
		ptyfs_itimes(VTOPTYFS(vp), nullptr, nullptr, nullptr);
	mutex_exit(vp->v_interlock);
	switch (VTOPTYFS(vp)->ptyfs_type) {
	case PTYFS_SLAVE:
	case PTYFS_MASTER:
		return spec_close(v);
	case PTYFS_ROOT:
		return 0;
	default:
		return EINVAL;
	}
}

// On a writable mount the access time is stamped before the device is asked, so it moves even if
// the read then fails.
int
ptyfs_read(void *v)
{
	struct vop_read_args *ap = (struct vop_read_args *)v;
	struct vnode *vp = ap->a_vp;
	struct ptyfs_node *ptyfs = VTOPTYFS(vp);
	if (vp->v_type == VDIR)
		return EISDIR;
	ptyfs->ptyfs_flag |= PTYFS_ACCESS;
	struct timespec ts;
	getnanotime(&ts);
	ptyfs_update(vp, &ts, &ts);
	if (ptyfs->ptyfs_type == PTYFS_ROOT)
		return EOPNOTSUPP;
	// The driver may sleep until input arrives, so the node lock is given up to let others use the
	// node meanwhile. The caller expects the lock back, hence the relock with LK_RETRY whatever
	// the driver returned.
	VOP_UNLOCK(vp);
	int error = cdev_read(v_rdev(vp), ap->a_uio, ap->a_ioflag);
	vn_lock(vp, LK_RETRY | LK_EXCLUSIVE);
	return error;
}

// Keeps the order of ptyfs_read: mark, stamp, then unlock around the driver and lock again, since
// output can block just as input does.
int
ptyfs_write(void *v)
{
	struct vop_write_args *ap = (struct vop_write_args *)v;
	struct vnode *vp = ap->a_vp;
	struct ptyfs_node *ptyfs = VTOPTYFS(vp);
	ptyfs->ptyfs_flag |= PTYFS_MODIFY;
	struct timespec ts;
	getnanotime(&ts);
	ptyfs_update(vp, &ts, &ts);
	if (ptyfs->ptyfs_type == PTYFS_ROOT)
		return EOPNOTSUPP;
	VOP_UNLOCK(vp);
	int error = cdev_write(v_rdev(vp), ap->a_uio, ap->a_ioflag);
	vn_lock(vp, LK_RETRY | LK_EXCLUSIVE);
	return error;
}

// The root has no device behind it, so it must be filtered out before v_rdev is used. The poll and
// kqfilter handlers do the same, but fall back on the generic routines instead of failing.
int
ptyfs_ioctl(void *v)
{
	struct vop_ioctl_args *ap = (struct vop_ioctl_args *)v;
	if (VTOPTYFS(ap->a_vp)->ptyfs_type == PTYFS_ROOT)
		return EOPNOTSUPP;
	return cdev_ioctl(v_rdev(ap->a_vp), ap->a_command, ap->a_data, ap->a_fflag, curlwp);
}

int
ptyfs_poll(void *v)
{
	struct vop_poll_args *ap = (struct vop_poll_args *)v;
	if (VTOPTYFS(ap->a_vp)->ptyfs_type == PTYFS_ROOT)
		return genfs_poll(v);
	return cdev_poll(v_rdev(ap->a_vp), ap->a_events, curlwp);
}

int
ptyfs_kqfilter(void *v)
{
	struct vop_kqfilter_args *ap = (struct vop_kqfilter_args *)v;
	if (VTOPTYFS(ap->a_vp)->ptyfs_type == PTYFS_ROOT)
		return genfs_kqfilter(v);
	return cdev_kqfilter(v_rdev(ap->a_vp), ap->a_kn);
}

int
ptyfs_reclaim(void *v)
{
	struct vop_reclaim_args *ap = (struct vop_reclaim_args *)v;
	ptyfs_freevp(ap->a_vp);
	return 0;
}

// Entered with the vnode locked and left with it unlocked. The node's data stays until
// ptyfs_reclaim, so its mode and owner can outlast a time without users.
int
ptyfs_inactive(void *v)
{
	struct vop_inactive_args *ap = (struct vop_inactive_args *)v;
	VOP_UNLOCK(ap->a_vp);
	return 0;
}

int
ptyfs_pathconf(void *v)
{
	struct vop_pathconf_args *ap = (struct vop_pathconf_args *)v;
	switch (ap->a_name) {
	case 1:
		*ap->a_retval = 32767;
		return 0;
	case 2:
	case 3:
	case 9:
		*ap->a_retval = 255;
		return 0;
	case 6:
		*ap->a_retval = 512;
		return 0;
	case 7:
	case 10:
		*ap->a_retval = 1;
		return 0;
	default:
		return EINVAL;
	}
}

int
ptyfs_print(void *v)
{
	struct vop_print_args *ap = (struct vop_print_args *)v;
	struct ptyfs_node *ptyfs = VTOPTYFS(ap->a_vp);
	printf("tag VT_PTYFS, type %d, pty %d\n", ptyfs->ptyfs_type, ptyfs->ptyfs_pty);
	return 0;
}

// Pairs each operation with its handler, and the null pair ends the table. Creating, removing,
// linking and renaming go to a generic refusal, because entries appear and vanish with the
// terminals.
const struct vnodeopv_entry_desc ptyfs_vnodeop_entries[] = {
	{&vop_default_desc, vn_default_error},
	{&vop_lookup_desc, ptyfs_lookup},
	{&vop_create_desc, genfs_eopnotsupp},
	{&vop_mknod_desc, genfs_eopnotsupp},
	{&vop_open_desc, ptyfs_open},
	{&vop_close_desc, ptyfs_close},
	{&vop_access_desc, ptyfs_access},
	{&vop_getattr_desc, ptyfs_getattr},
	{&vop_setattr_desc, ptyfs_setattr},
	{&vop_read_desc, ptyfs_read},
	{&vop_write_desc, ptyfs_write},
	{&vop_ioctl_desc, ptyfs_ioctl},
	{&vop_fcntl_desc, genfs_fcntl},
	{&vop_poll_desc, ptyfs_poll},
	{&vop_kqfilter_desc, ptyfs_kqfilter},
	{&vop_revoke_desc, genfs_revoke},
	{&vop_mmap_desc, genfs_eopnotsupp},
	{&vop_fsync_desc, genfs_nullop},
	{&vop_seek_desc, genfs_nullop},
	{&vop_remove_desc, genfs_eopnotsupp},
	{&vop_link_desc, genfs_eopnotsupp},
	{&vop_rename_desc, genfs_eopnotsupp},
	{&vop_mkdir_desc, genfs_eopnotsupp},
	{&vop_rmdir_desc, genfs_eopnotsupp},
	{&vop_symlink_desc, genfs_eopnotsupp},
	{&vop_readdir_desc, ptyfs_readdir},
	{&vop_readlink_desc, genfs_eopnotsupp},
	{&vop_abortop_desc, genfs_abortop},
	{&vop_inactive_desc, ptyfs_inactive},
	{&vop_reclaim_desc, ptyfs_reclaim},
	{&vop_lock_desc, genfs_lock},
	{&vop_unlock_desc, genfs_unlock},
	{&vop_bmap_desc, genfs_badop},
	{&vop_strategy_desc, genfs_badop},
	{&vop_print_desc, ptyfs_print},
	{&vop_islocked_desc, genfs_islocked},
	{&vop_pathconf_desc, ptyfs_pathconf},
	{&vop_advlock_desc, genfs_einval},
	{&vop_bwrite_desc, genfs_eopnotsupp},
	{&vop_putpages_desc, genfs_null_putpages},
	{nullptr, nullptr},
};

} // namespace

vop_t *ptyfs_vnodeop_p;
const struct vnodeopv_desc ptyfs_vnodeop_opv_desc = {&ptyfs_vnodeop_p, ptyfs_vnodeop_entries};
