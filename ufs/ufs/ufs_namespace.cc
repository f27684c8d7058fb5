// Making and removing names: create, mknod, symlink, mkdir, link, remove,
// rmdir and whiteouts. Inodes are written before the entries that name
// them, and link counts raised before an entry exists, so a crash between
// two writes leaves at worst an extra link or an orphaned inode, never a
// name of a freed inode.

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
#include "sys/stat.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "sys/event.h"
#include "lib/libkern/libkern.h"
#include "ufs/ufs/dir.h"
#include "ufs/ufs/inode.h"
#include "ufs/ufs/ufs_wapbl.h"
#include "ufs/ufs/quota.h"
#include "ufs/ufs/ufs_extern.h"


namespace {

// Charges one inode to the quota. ufs_inactive gives it back with a count of -1 when the unlinked
// inode is freed.
int
charge_inode(struct inode *ip, kauth_cred_t cred)
{
	return chkiq(ip, 1, cred, 0);
}

const struct ufsops *
ops_of(struct vnode *vp)
{
	return VTOI(vp)->i_ump->um_ops;
}

// The file system's own allocator is reached through its operations table. A type that has none
// fails with EOPNOTSUPP before anything is changed.
int
valloc(struct vnode *dvp, int mode, kauth_cred_t cred, struct vnode **vpp)
{
	const struct ufsops *ops = ops_of(dvp);
	if (ops == nullptr || ops->uo_valloc == nullptr)
		return EOPNOTSUPP;
	return ops->uo_valloc(dvp, mode, cred, vpp);
}

void
vfree(struct vnode *vp, int mode)
{
	const struct ufsops *ops = ops_of(vp);
	if (ops != nullptr && ops->uo_vfree != nullptr)
		(void)ops->uo_vfree(vp, VTOI(vp)->i_number, mode);
}

void
unmark(struct vnode *vp)
{
	const struct ufsops *ops = ops_of(vp);
	if (ops != nullptr && ops->uo_unmark_vnode != nullptr)
		ops->uo_unmark_vnode(vp);
}

// Writes the entry at the slot that the preceding lookup left in the directory's i_dirslot. The
// directory must have stayed locked since then, or the slot may no longer describe free space.
int
enter_name(struct vnode *dvp, struct inode *ip, struct componentname *cnp)
{
	struct ufs_direntry *newdir = ufs_direntry_get();
	ufs_makedirentry(ip, cnp, newdir);
	int error = ufs_direnter(dvp, &VTOI(dvp)->i_dirslot, newdir, cnp);
	ufs_direntry_put(newdir);
	return error;
}

bool
is_superuser(kauth_cred_t cred)
{
	return kauth_authorize_generic(cred, KAUTH_GENERIC_ISSUSER, nullptr) == 0;
}

// The set-group-id bit survives only for members of the file's group and
// the superuser.
void
sgid_rule(struct inode *ip, kauth_cred_t cred)
{
	// New inodes take the group of their directory, so the creator need not belong to it. With
	// mode 02755 in a directory of a foreign group, an ordinary user gets 0755. A failed
	// membership query counts as not being a member.
	if ((ip->i_filemode & UFS_ISGID) == 0)
		return;
	int ismember = 0;
	if ((kauth_cred_ismember_gid(cred, ip->i_group, &ismember) != 0 || !ismember) &&
	    !is_superuser(cred))
		ufs_set_mode(ip, (uint16_t)(ip->i_filemode & ~UFS_ISGID));
}

// Sets up the in-core inode only; the callers write it with ufs_update. The link count is 1 for a
// file and 2 for a directory, whose "." counts as well.
void
new_inode(struct vnode *vp, int mode, int nlink, struct componentname *cnp)
{
	struct inode *ip = VTOI(vp);
	ip->i_flag |= IN_ACCESS | IN_CHANGE | IN_UPDATE;
	ufs_set_mode(ip, (uint16_t)mode);
	// The top four mode bits index the table: S_IFDIR is 040000, which shifted by 12 gives 4.
	vp->v_type = iftovt_tab[(mode & S_IFMT) >> 12];
	ufs_set_nlink(ip, (int16_t)nlink);
	// ufs_lookup set this flag when the slot held a whiteout. The opaque flag keeps a union mount
	// from showing through the new directory what the whiteout had hidden.
	if (cnp->cn_flags & ISWHITEOUT)
		ufs_set_flags(ip, ip->i_flags | FLAG_OPAQUE_DIR);
}

int
makeimode(const struct vattr *vap)
{
	return vttoif_tab[vap->va_type] | (int)vap->va_mode;
}

} // namespace

// A new inode named by the slot's place in the directory, returned locked
// and referenced. The directory is released on every path.
int
ufs_makeinode(int mode, struct vnode *dvp, struct vnode **vpp, struct componentname *cnp)
{
	struct inode *pdir = VTOI(dvp);
	kauth_cred_t cred = cnp->cn_cred;
	struct vnode *tvp;
	int error;

	*vpp = nullptr;
	// A mode without type bits makes a regular file.
	if ((mode & S_IFMT) == 0)
		mode |= S_IFREG;
	error = valloc(dvp, mode, cred, &tvp);
	if (error) {
		vput(dvp);
		return error;
	}
	struct inode *ip = VTOI(tvp);
	// The ids are set before the charge, because the quota belongs to the inode's owner and group.
	ufs_set_owner(ip, kauth_cred_geteuid(cred), pdir->i_group);
	error = charge_inode(ip, cred);
	if (error) {
		// The charge was refused, so the number is handed back directly through vfree.
		vfree(tvp, mode);
		vput(tvp);
		vput(dvp);
		return error;
	}
	new_inode(tvp, mode, 1, cnp);
	sgid_rule(ip, cred);
	// The inode must be on its way to disk before enter_name makes a name for it.
	error = ufs_update(tvp, nullptr, nullptr, UPDATE_AFTER_DIROP);
	if (error == 0)
		error = enter_name(dvp, ip, cnp);
	if (error) {
		// Inactive and reclaim free an inode without links.
		ufs_set_nlink(ip, 0);
		ip->i_flag |= IN_CHANGE;
		unmark(tvp);
		tvp->v_type = VNON;
		vput(tvp);
		vput(dvp);
		return error;
	}
	vput(dvp);
	*vpp = tvp;
	return 0;
}

int
ufs_create(void *v)
{
	struct vop_create_args *ap = (struct vop_create_args *)v;
	struct mount *mp = ap->a_dvp->v_mount;
	fstrans_start(mp, FSTRANS_SHARED);
	int wjerr = UFS_WAPBL_BEGIN(mp);
	int error = ufs_makeinode(makeimode(ap->a_vap), ap->a_dvp, ap->a_vpp, ap->a_cnp);
	// The transaction is ended only if it was begun; an unmatched end would upset the journal's
	// count.
	if (wjerr == 0)
		UFS_WAPBL_END(mp);
	fstrans_done(mp);
	if (error == 0)
		VN_KNOTE(ap->a_dvp, NOTE_WRITE);
	return error;
}

// The new device or fifo is loaded afresh, so that it gets the operations
// of its kind.
int
ufs_mknod(void *v)
{
	struct vop_mknod_args *ap = (struct vop_mknod_args *)v;
	struct vattr *vap = ap->a_vap;
	struct vnode **vpp = ap->a_vpp;
	struct mount *mp = ap->a_dvp->v_mount;
	fstrans_start(mp, FSTRANS_SHARED);
	int wjerr = UFS_WAPBL_BEGIN(mp);
	int error = ufs_makeinode(makeimode(vap), ap->a_dvp, vpp, ap->a_cnp);
	if (error)
		goto out;
	VN_KNOTE(ap->a_dvp, NOTE_WRITE);
	{
		struct inode *ip = VTOI(*vpp);
		// Kept aside because vgone destroys the in-core inode that holds it.
		const ino_t ino = ip->i_number;
		ip->i_flag |= IN_ACCESS | IN_CHANGE | IN_UPDATE;
		if (vap->va_rdev != (dev_t)VNOVAL)
			ufs_set_rdev(ip, vap->va_rdev);
		(void)ufs_update(*vpp, nullptr, nullptr, 0);
		// The inode has just been updated with its mode and device number, so this vnode can be
		// thrown away and the same number loaded again. vfs_vget then builds a vnode with the
		// right operations, and *vpp is replaced by it.
		VOP_UNLOCK(*vpp);
		(*vpp)->v_type = VNON;
		vgone(*vpp);
		error = mp->mnt_op->vfs_vget(mp, ino, vpp);
		if (error)
			*vpp = nullptr;
	}
out:
	if (wjerr == 0)
		UFS_WAPBL_END(mp);
	fstrans_done(mp);
	return error;
}

int
ufs_symlink(void *v)
{
	struct vop_symlink_args *ap = (struct vop_symlink_args *)v;
	struct vnode **vpp = ap->a_vpp;
	struct mount *mp = ap->a_dvp->v_mount;
	struct ufs_mountdata *ump = VTOI(ap->a_dvp)->i_ump;
	fstrans_start(mp, FSTRANS_SHARED);
	int wjerr = UFS_WAPBL_BEGIN(mp);
	int error = ufs_makeinode(S_IFLNK | (int)ap->a_vap->va_mode, ap->a_dvp, vpp, ap->a_cnp);
	if (error)
		goto out;
	VN_KNOTE(ap->a_dvp, NOTE_WRITE);
	{
		struct vnode *vp = *vpp;
		struct inode *ip = VTOI(vp);
		const size_t len = strlen(ap->a_target);
		// A target shorter than the limit is kept in the inode's block pointers, without a NUL,
		// since the size gives its length. With a limit of 60, 59 characters fit and 60 go to a
		// data block. A limit of 0 sends every target to a data block.
		if (len < (size_t)ump->um_shortlinkmax) {
			memcpy(ufs_dip_shortlink(ip), ap->a_target, len);
			ufs_set_size(ip, len);
			ufs_setvsize(vp, (off_t)len);
			ip->i_flag |= IN_CHANGE | IN_UPDATE;
			if (mp->mnt_flag & MNT_RELATIME)
				ip->i_flag |= IN_ACCESS;
		} else {
			// ufs_makeinode returned the vnode locked, so the write is told not to lock it again.
			error = vn_rdwr(UIO_WRITE, vp, ap->a_target, (int)len, 0, UIO_SYSSPACE,
			    IO_NODELOCKED, ap->a_cnp->cn_cred, nullptr, curlwp);
		}
		if (error) {
			vput(vp);
			*vpp = nullptr;
		}
	}
out:
	if (wjerr == 0)
		UFS_WAPBL_END(mp);
	fstrans_done(mp);
	return error;
}

int
ufs_mkdir(void *v)
{
	struct vop_mkdir_args *ap = (struct vop_mkdir_args *)v;
	struct vnode *dvp = ap->a_dvp, *tvp;
	struct componentname *cnp = ap->a_cnp;
	struct inode *dp = VTOI(dvp), *ip;
	struct ufs_mountdata *ump = dp->i_ump;
	struct mount *mp = dvp->v_mount;
	kauth_cred_t cred = cnp->cn_cred;
	const int dirblksiz = ump->um_dirchunk;
	// Only the permission bits are taken; set-id and sticky bits in the request are dropped.
	const int dmode = S_IFDIR | (int)(ap->a_vap->va_mode & ACCESSPERMS);
	struct buf *bp;
	int error;

	*ap->a_vpp = nullptr;
	fstrans_start(mp, FSTRANS_SHARED);
	int wjerr = UFS_WAPBL_BEGIN(mp);
	// The new directory's ".." is a link to the parent, so the parent needs room for one more: at
	// 32766 it may still grow, at 32767 it may not.
	if (dp->i_nlink >= UFS_LINK_MAX) {
		error = EMLINK;
		goto out;
	}
	error = valloc(dvp, dmode, cred, &tvp);
	if (error)
		goto out;
	ip = VTOI(tvp);
	ufs_set_owner(ip, kauth_cred_geteuid(cred), dp->i_group);
	error = charge_inode(ip, cred);
	if (error) {
		vfree(tvp, dmode);
		vput(tvp);
		goto out;
	}
	new_inode(tvp, dmode, 2, cnp);

	// The parent's extra link goes to disk before the new entry: a crash
	// leaves one link too many, which is harmless.
	ufs_set_nlink(dp, (int16_t)(dp->i_nlink + 1));
	dp->i_flag |= IN_CHANGE;
	error = ufs_update(dvp, nullptr, nullptr, UPDATE_AFTER_DIROP);
	if (error)
		goto bad;
	if (ump->um_ops == nullptr || ump->um_ops->uo_balloc == nullptr) {
		error = EOPNOTSUPP;
		goto bad;
	}
	// The first directory block is allocated cleared, so the bytes behind the two entries written
	// below are zero.
	error = ump->um_ops->uo_balloc(tvp, 0, dirblksiz, cred, BALLOC_CLEAR, &bp);
	if (error)
		goto bad;
	ufs_set_size(ip, (uint64_t)dirblksiz);
	ufs_setvsize(tvp, dirblksiz);
	ip->i_flag |= IN_ACCESS | IN_CHANGE | IN_UPDATE;
	{
		struct ufs_dirtemplate t;
		memset(&t, 0, sizeof(t));
		const bool typed = ufs_dir_typed(ump);
		t.dot_ino = (uint32_t)ip->i_number;
		t.dot_reclen = 12;
		// Without types the two bytes form one 16-bit name length, low byte first: 1 and 0 for
		// ".", 2 and 0 for "..".
		t.dot_type = typed ? DT_DIR : 1;
		t.dot_namlen = typed ? 1 : 0;
		t.dot_name[0] = '.';
		t.dotdot_ino = (uint32_t)dp->i_number;
		// The records must fill the directory block, so ".." takes all that "." leaves: 500 of 512
		// bytes. ufs_lookup later finds room for new entries in that spare space.
		t.dotdot_reclen = (uint16_t)(dirblksiz - 12);
		t.dotdot_type = typed ? DT_DIR : 2;
		t.dotdot_namlen = typed ? 2 : 0;
		t.dotdot_name[0] = t.dotdot_name[1] = '.';
		memcpy(bp->b_data, &t, sizeof(t));
	}
	// The contents are written first, then the inode, then the name, so the name never leads to a
	// directory without its "." and "..".
	error = VOP_BWRITE(bp->b_vp, bp);
	if (error)
		goto bad;
	error = ufs_update(tvp, nullptr, nullptr, UPDATE_AFTER_DIROP);
	if (error)
		goto bad;
	error = enter_name(dvp, ip, cnp);
	if (error)
		goto bad;
	VN_KNOTE(dvp, NOTE_WRITE | NOTE_LINK);
	*ap->a_vpp = tvp;
	goto out;
bad:
	// The jumps to this label all come after the parent's count was raised, so it is lowered here.
	// With its own count at 0 the new directory is freed by ufs_inactive once vput drops the last
	// reference.
	ufs_set_nlink(dp, (int16_t)(dp->i_nlink - 1));
	dp->i_flag |= IN_CHANGE;
	ufs_set_nlink(ip, 0);
	ip->i_flag |= IN_CHANGE;
	unmark(tvp);
	vput(tvp);
out:
	if (wjerr == 0)
		UFS_WAPBL_END(mp);
	fstrans_done(mp);
	vput(dvp);
	return error;
}

int
ufs_link(void *v)
{
	struct vop_link_args *ap = (struct vop_link_args *)v;
	struct vnode *dvp = ap->a_dvp, *vp = ap->a_vp;
	struct componentname *cnp = ap->a_cnp;
	struct mount *mp = dvp->v_mount;
	struct inode *ip;
	bool locked = false;
	int error;

	fstrans_start(mp, FSTRANS_SHARED);
	int wjerr = UFS_WAPBL_BEGIN(mp);
	// Links cannot cross file systems, as an entry holds only an inode number. This is tested
	// before the file is locked, so the exit must not unlock it; "locked" keeps track of that.
	if (vp->v_mount != mp) {
		VOP_ABORTOP(dvp, cnp);
		error = EXDEV;
		goto out;
	}
	error = vn_lock(vp, LK_EXCLUSIVE);
	if (error) {
		VOP_ABORTOP(dvp, cnp);
		goto out;
	}
	locked = true;
	ip = VTOI(vp);
	if (ip->i_nlink >= UFS_LINK_MAX) {
		VOP_ABORTOP(dvp, cnp);
		error = EMLINK;
		goto out;
	}
	if (ip->i_flags & FLAGS_IMMUTABLE_APPEND) {
		VOP_ABORTOP(dvp, cnp);
		error = EPERM;
		goto out;
	}
	// The count is raised and written ahead of the entry. If either step fails, it is lowered
	// again below.
	ufs_set_nlink(ip, (int16_t)(ip->i_nlink + 1));
	ip->i_flag |= IN_CHANGE;
	error = ufs_update(vp, nullptr, nullptr, UPDATE_AFTER_DIROP);
	if (error == 0)
		error = enter_name(dvp, ip, cnp);
	if (error) {
		ufs_set_nlink(ip, (int16_t)(ip->i_nlink - 1));
		ip->i_flag |= IN_CHANGE;
	}
out:
	if (locked)
		VOP_UNLOCK(vp);
	VN_KNOTE(vp, NOTE_LINK);
	VN_KNOTE(dvp, NOTE_WRITE);
	vput(dvp);
	if (wjerr == 0)
		UFS_WAPBL_END(mp);
	fstrans_done(mp);
	return error;
}

int
ufs_remove(void *v)
{
	struct vop_remove_args *ap = (struct vop_remove_args *)v;
	struct vnode *dvp = ap->a_dvp, *vp = ap->a_vp;
	struct inode *ip = VTOI(vp), *dp = VTOI(dvp);
	struct mount *mp = dvp->v_mount;
	int error;

	fstrans_start(mp, FSTRANS_SHARED);
	int wjerr = UFS_WAPBL_BEGIN(mp);
	// Directories must go through ufs_rmdir, which checks that they are empty. An append-only
	// directory lets entries in but not out.
	if (vp->v_type == VDIR || (ip->i_flags & FLAGS_IMMUTABLE_APPEND) ||
	    (dp->i_flags & FLAGS_APPEND))
		error = EPERM;
	else
		error = ufs_dirremove(dvp, &dp->i_dirslot, ip, ap->a_cnp->cn_flags);
	if (error == 0) {
		VN_KNOTE(vp, NOTE_DELETE);
		VN_KNOTE(dvp, NOTE_WRITE);
	}
	// For "." both pointers are one vnode with two references and one lock: vrele drops the extra
	// reference, and the vput below the lock and the other one.
	if (dvp == vp)
		vrele(vp);
	else
		vput(vp);
	vput(dvp);
	if (wjerr == 0)
		UFS_WAPBL_END(mp);
	fstrans_done(mp);
	return error;
}

int
ufs_rmdir(void *v)
{
	struct vop_rmdir_args *ap = (struct vop_rmdir_args *)v;
	struct vnode *dvp = ap->a_dvp, *vp = ap->a_vp;
	struct componentname *cnp = ap->a_cnp;
	struct inode *ip = VTOI(vp), *dp = VTOI(dvp);
	struct mount *mp = dvp->v_mount;
	int error;

	// A directory cannot be removed through its own ".". The two references are dropped, but the
	// single lock is released only once.
	if (vp == dvp) {
		vrele(dvp);
		vput(vp);
		return EINVAL;
	}
	// Something is mounted on this directory, so it is in use.
	if (vp->v_mountedhere != nullptr) {
		vput(dvp);
		vput(vp);
		return EINVAL;
	}
	fstrans_start(mp, FSTRANS_SHARED);
	int wjerr = UFS_WAPBL_BEGIN(mp);
	if (ip->i_flag & IN_MOVING) {
		error = EINVAL;
		goto out;
	}
	// An empty directory has two links, its name and its own "."; each subdirectory adds one
	// through its "..". The count settles most cases without reading, and ufs_dirempty then looks
	// for remaining entries.
	if (ip->i_nlink != 2 || !ufs_dirempty(ip, dp->i_number, cnp->cn_cred)) {
		error = ENOTEMPTY;
		goto out;
	}
	if ((dp->i_flags & FLAGS_APPEND) || (ip->i_flags & FLAGS_IMMUTABLE_APPEND)) {
		error = EPERM;
		goto out;
	}
	error = ufs_dirremove(dvp, &dp->i_dirslot, ip, cnp->cn_flags);
	if (error)
		goto out;
	VN_KNOTE(dvp, NOTE_WRITE | NOTE_LINK);
	// Names cached for the parent, the removed one among them, must not be found again.
	cache_purge(dvp);
	// The parent loses the link of "..", the directory that of ".".
	ufs_set_nlink(dp, (int16_t)(dp->i_nlink - 1));
	dp->i_flag |= IN_CHANGE;
	ufs_set_nlink(ip, 0);
	ip->i_flag |= IN_CHANGE;
	// The blocks are released here and not at the last close; someone may still hold the directory
	// open, but it then has no entries left to read. ufs_inactive later frees the inode itself.
	if (ip->i_ump->um_ops != nullptr && ip->i_ump->um_ops->uo_truncate != nullptr)
		error = ip->i_ump->um_ops->uo_truncate(vp, 0, IO_SYNC, cnp->cn_cred);
	cache_purge(vp);
	VN_KNOTE(vp, NOTE_DELETE);
out:
	vput(vp);
	if (wjerr == 0)
		UFS_WAPBL_END(mp);
	fstrans_done(mp);
	vput(dvp);
	return error;
}

// Works on the slot left by the preceding lookup. Unlike the other operations here it leaves the
// directory locked and referenced for its caller.
int
ufs_whiteout(void *v)
{
	struct vop_whiteout_args *ap = (struct vop_whiteout_args *)v;
	struct vnode *dvp = ap->a_dvp;
	struct componentname *cnp = ap->a_cnp;
	struct inode *dp = VTOI(dvp);
	struct mount *mp = dvp->v_mount;
	int error = 0;

	switch (ap->a_flags) {
	case LOOKUP:
		// Only asks whether whiteouts are possible: they are marked by the type byte, so the older
		// format cannot hold them.
		return ufs_dir_typed(dp->i_ump) ? 0 : EOPNOTSUPP;
	case CREATE: {
		fstrans_start(mp, FSTRANS_SHARED);
		int wjerr = UFS_WAPBL_BEGIN(mp);
		struct ufs_direntry *newdir = ufs_direntry_get();
		// A whiteout has no inode behind it. It carries a reserved number, because 0 would mark
		// the entry as free, and no link count changes.
		newdir->d_inum = UFS_WHITEOUT_INUMBER;
		newdir->d_namlen = (uint8_t)cnp->cn_namelen;
		memcpy(newdir->d_name, cnp->cn_nameptr, cnp->cn_namelen);
		newdir->d_name[cnp->cn_namelen] = '\0';
		newdir->d_type = DT_WHT;
		error = ufs_direnter(dvp, &dp->i_dirslot, newdir, cnp);
		ufs_direntry_put(newdir);
		if (wjerr == 0)
			UFS_WAPBL_END(mp);
		fstrans_done(mp);
		return error;
	}
	case DELETE: {
		fstrans_start(mp, FSTRANS_SHARED);
		int wjerr = UFS_WAPBL_BEGIN(mp);
		// With the flag still set, the removal would ask for a new whiteout in place of the old
		// one. The null inode says there is no link count to lower.
		cnp->cn_flags &= ~DOWHITEOUT;
		error = ufs_dirremove(dvp, &dp->i_dirslot, nullptr, cnp->cn_flags);
		if (wjerr == 0)
			UFS_WAPBL_END(mp);
		fstrans_done(mp);
		return error;
	}
	default:
		panic("ufs_whiteout: unknown op");
	}
}
