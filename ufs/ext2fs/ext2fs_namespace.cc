// Making and removing names: new inodes (files, device nodes, links,
// directories), hard links, removal. A link count is raised and written
// before a directory entry names the inode, and lowered again when the
// entry cannot be written.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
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

// Checked before a count is raised: an inode at 32766 can gain one more link, one at 32767 is
// refused with EMLINK.
constexpr uint32_t LINK_MAX_EXT2 = 32767;

bool
is_superuser(kauth_cred_t cred)
{
	return kauth_authorize_generic(cred, KAUTH_GENERIC_ISSUSER, nullptr) == 0;
}

// Owner from the caller, group from the directory.
void
ext2fs_setowner(struct inode *ip, struct inode *pdir, kauth_cred_t cred)
{
	struct ext2_fs *fs = (struct ext2_fs *)ip->i_fs;
	struct ext2_disk_inode *di = ip->i_e2din;
	uid_t uid = kauth_cred_geteuid(cred);
	// Revision 0 stores only the low 16 bits of an owner. Later revisions split it: uid 70000
	// becomes 4464 in the low half and 1 in the high half.
	bool rev1 = fs->e2_sb.e2sb_revision != 0;
	di->ei_uid = (uint16_t)uid;
	di->ei_uid_high = rev1 ? (uint16_t)(uid >> 16) : 0;
	di->ei_gid = pdir->i_e2din->ei_gid;
	di->ei_gid_high = rev1 ? pdir->i_e2din->ei_gid_high : 0;
	ext2fs_set_inode_guid(ip);
}

// The file type comes from the table and the permission bits from the mode, so type bits in the
// caller's mode are masked off.
int
make_imode(enum vtype type, mode_t mode)
{
	return vttoif_tab[type] | (int)(mode & ALLPERMS);
}

// The type occupies the top four of the 16 mode bits: a directory, 0040000, gives index 4.
enum vtype
mode_vtype(int mode)
{
	return iftovt_tab[(mode & S_IFMT) >> 12];
}

} // namespace

// A new inode of the mode, entered in the directory under the name.
// Consumes the directory's lock and reference; the new vnode comes back
// locked.
int
ext2fs_makeinode(int mode, struct vnode *dvp, struct vnode **vpp, struct componentname *cnp)
{
	struct inode *pdir = VTOI(dvp);
	struct vnode *tvp;
	*vpp = nullptr;
	if ((mode & S_IFMT) == 0)
		mode |= S_IFREG;
	// Until this succeeds there is no inode to undo, so a failure only has to release the
	// directory.
	int error = ext2fs_valloc(dvp, mode, cnp->cn_cred, &tvp);
	if (error) {
		vput(dvp);
		return error;
	}
	struct inode *ip = VTOI(tvp);
	struct ext2_disk_inode *di = ip->i_e2din;
	ext2fs_setowner(ip, pdir, cnp->cn_cred);
	ip->i_flag |= IN_ACCESS | IN_CHANGE | IN_UPDATE;
	di->ei_mode = (uint16_t)mode;
	tvp->v_type = mode_vtype(mode);
	di->ei_nlink = 1;
	// The group came from the directory, not the caller. Set-group-id therefore stays only if the
	// caller is a member of that group or the superuser; a failed membership query counts as not a
	// member.
	if (di->ei_mode & 02000) {
		int ismember = 0;
		if ((kauth_cred_ismember_gid(cnp->cn_cred, ip->i_group, &ismember) != 0 ||
		    !ismember) && !is_superuser(cnp->cn_cred))
			di->ei_mode &= (uint16_t)~02000;
	}
	// The inode is on disk before any entry names it.
	error = ext2fs_update(tvp, nullptr, nullptr, UPDATE_WAIT);
	// The slot is the one the lookup of this name left in the directory, so the directory has to
	// have stayed locked since.
	if (error == 0)
		error = ext2fs_direnter(ip, dvp, &pdir->i_dirslot, cnp);
	if (error == 0) {
		vput(dvp);
		*vpp = tvp;
		return 0;
	}
	// No entry names the inode, so its count returns to zero before the last release and it can be
	// reclaimed.
	di->ei_nlink = 0;
	ip->i_flag |= IN_CHANGE;
	tvp->v_type = VNON;
	vput(tvp);
	vput(dvp);
	return error;
}

int
ext2fs_create(void *v)
{
	struct vop_create_args *ap = (struct vop_create_args *)v;
	int error = ext2fs_makeinode(make_imode(ap->a_vap->va_type, ap->a_vap->va_mode), ap->a_dvp,
	    ap->a_vpp, ap->a_cnp);
	if (error == 0)
		VN_KNOTE(ap->a_dvp, NOTE_WRITE);
	return error;
}

int
ext2fs_mknod(void *v)
{
	struct vop_mknod_args *ap = (struct vop_mknod_args *)v;
	struct vattr *vap = ap->a_vap;
	struct vnode **vpp = ap->a_vpp;
	// Fetched first because ext2fs_makeinode gives up the directory's reference, and the mount is
	// needed for the reload at the end.
	struct mount *mp = ap->a_dvp->v_mount;
	int error = ext2fs_makeinode(make_imode(vap->va_type, vap->va_mode), ap->a_dvp, vpp,
	    ap->a_cnp);
	if (error)
		return error;
	VN_KNOTE(ap->a_dvp, NOTE_WRITE);
	struct inode *ip = VTOI(*vpp);
	// Saved before vgone detaches the vnode from its inode; the number is all that is needed to
	// load it again.
	ino_t ino = ip->i_number;
	ip->i_flag |= IN_ACCESS | IN_CHANGE | IN_UPDATE;
	// VNOVAL means that no device number was given. Otherwise the number goes in the first block
	// pointer, as a device has no data blocks.
	if (vap->va_rdev != (dev_t)VNOVAL)
		ip->i_e2din->ei_blocks[0] = htole32((uint32_t)vap->va_rdev);
	// Loaded again, so the node is set up as a device from its inode.
	(void)ext2fs_update(*vpp, nullptr, nullptr, UPDATE_WAIT);
	VOP_UNLOCK(*vpp);
	(*vpp)->v_type = VNON;
	vgone(*vpp);
	error = mp->mnt_op->vfs_vget(mp, ino, vpp);
	if (error)
		*vpp = nullptr;
	return error;
}

int
ext2fs_symlink(void *v)
{
	struct vop_symlink_args *ap = (struct vop_symlink_args *)v;
	struct vnode **vpp = ap->a_vpp;
	int error = ext2fs_makeinode(S_IFLNK | ((int)ap->a_vap->va_mode & ALLPERMS), ap->a_dvp, vpp,
	    ap->a_cnp);
	if (error)
		return error;
	VN_KNOTE(ap->a_dvp, NOTE_WRITE);
	struct vnode *vp = *vpp;
	struct inode *ip = VTOI(vp);
	size_t len = strlen(ap->a_target);
	// A short target lives in the inode's block array and uses no data block. The comparison is
	// strict: with a limit of 60, 59 bytes fit and 60 go to a block. No terminating zero is
	// stored, so the size alone gives the length.
	if (len < (size_t)ip->i_ump->um_shortlinkmax) {
		memcpy(ip->i_e2din->ei_blocks, ap->a_target, len);
		error = ext2fs_setsize(ip, len);
		if (error == 0) {
			ip->i_flag |= IN_CHANGE | IN_UPDATE;
			if (vp->v_mount->mnt_flag & MNT_RELATIME)
				ip->i_flag |= IN_ACCESS;
			ext2fs_setvmsize(vp, (off_t)len);
		}
	} else
		error = vn_rdwr(UIO_WRITE, vp, (void *)ap->a_target, (int)len, 0, UIO_SYSSPACE,
		    IO_NODELOCKED, ap->a_cnp->cn_cred, nullptr, curlwp);
	if (error) {
		vput(vp);
		*vpp = nullptr;
	}
	return error;
}

int
ext2fs_link(void *v)
{
	struct vop_link_args *ap = (struct vop_link_args *)v;
	struct vnode *dvp = ap->a_dvp, *vp = ap->a_vp;
	struct componentname *cnp = ap->a_cnp;
	// The directory arrives locked but the file does not. The file's lock covers the check of its
	// link count and the change to it.
	int error = vn_lock(vp, LK_EXCLUSIVE);
	if (error) {
		VOP_ABORTOP(dvp, cnp);
		VN_KNOTE(vp, NOTE_LINK);
		VN_KNOTE(dvp, NOTE_WRITE);
		vput(dvp);
		return error;
	}
	struct inode *ip = VTOI(vp);
	struct ext2_disk_inode *di = ip->i_e2din;
	if (di->ei_nlink >= LINK_MAX_EXT2) {
		VOP_ABORTOP(dvp, cnp);
		error = EMLINK;
	} else if (di->ei_flags & (E2DI_IMMUTABLE | E2DI_APPEND)) {
		VOP_ABORTOP(dvp, cnp);
		error = EPERM;
	} else {
		di->ei_nlink++;
		ip->i_flag |= IN_CHANGE;
		// The raised count is written first, so an interruption leaves it too high at worst. The
		// other order could leave a name on an inode whose count ignores it, and the inode could
		// be freed while still named.
		error = ext2fs_update(vp, nullptr, nullptr, UPDATE_WAIT);
		if (error == 0)
			error = ext2fs_direnter(ip, dvp, &VTOI(dvp)->i_dirslot, cnp);
		// The new name was not entered, so the count goes back, and the inode is marked for the
		// correction to be written later.
		if (error) {
			di->ei_nlink--;
			ip->i_flag |= IN_CHANGE;
		}
	}
	VOP_UNLOCK(vp);
	VN_KNOTE(vp, NOTE_LINK);
	VN_KNOTE(dvp, NOTE_WRITE);
	vput(dvp);
	return error;
}

int
ext2fs_remove(void *v)
{
	struct vop_remove_args *ap = (struct vop_remove_args *)v;
	struct vnode *dvp = ap->a_dvp, *vp = ap->a_vp;
	struct inode *ip = VTOI(vp), *dp = VTOI(dvp);
	int error;
	if (vp->v_type == VDIR || (ip->i_e2din->ei_flags & (E2DI_IMMUTABLE | E2DI_APPEND)) ||
	    (dp->i_e2din->ei_flags & E2DI_APPEND))
		error = EPERM;
	else {
		// The entry goes first and the count drops only on success, so the count does not fall
		// below the number of names.
		error = ext2fs_dirremove(dvp, &dp->i_dirslot, ap->a_cnp);
		if (error == 0) {
			ip->i_e2din->ei_nlink--;
			ip->i_flag |= IN_CHANGE;
			VN_KNOTE(vp, NOTE_DELETE);
			VN_KNOTE(dvp, NOTE_WRITE);
		}
	}
	// When both are the same vnode there are two references but one lock: vrele drops a reference,
	// and the vput below drops the other with the lock.
	if (dvp == vp)
		vrele(vp);
	else
		vput(vp);
	vput(dvp);
	return error;
}

int
ext2fs_rmdir(void *v)
{
	struct vop_rmdir_args *ap = (struct vop_rmdir_args *)v;
	struct vnode *dvp = ap->a_dvp, *vp = ap->a_vp;
	struct componentname *cnp = ap->a_cnp;
	struct inode *ip = VTOI(vp), *dp = VTOI(dvp);
	int error;

	// Removing "." would make a directory its own parent. There is one lock to release, but two
	// references.
	if (dp == ip) {
		vrele(dvp);
		vput(vp);
		return EINVAL;
	}
	// An empty directory has two links, its name and its own "."; each subdirectory adds one
	// through "..", so one child makes three.
	if (ip->i_e2din->ei_nlink != 2 || !ext2fs_dirempty(ip, dp->i_number, cnp->cn_cred)) {
		error = ENOTEMPTY;
		goto out;
	}
	if ((dp->i_e2din->ei_flags & E2DI_APPEND) ||
	    (ip->i_e2din->ei_flags & (E2DI_IMMUTABLE | E2DI_APPEND))) {
		error = EPERM;
		goto out;
	}
	error = ext2fs_dirremove(dvp, &dp->i_dirslot, cnp);
	if (error)
		goto out;
	// The removed directory's ".." no longer refers to the parent.
	dp->i_e2din->ei_nlink--;
	dp->i_flag |= IN_CHANGE;
	VN_KNOTE(dvp, NOTE_WRITE | NOTE_LINK);
	cache_purge(dvp);
	vput(dvp);
	// The parent is already released; clearing the pointer keeps the exit path from releasing it
	// twice.
	dvp = nullptr;
	// "." and ".." go with the directory's blocks.
	ip->i_e2din->ei_nlink -= 2;
	// Both links are gone by now, so the directory's blocks are given back before the final
	// release.
	error = ext2fs_truncate(vp, 0, IO_SYNC, cnp->cn_cred);
	cache_purge(ITOV(ip));
	VN_KNOTE(vp, NOTE_DELETE);
out:
	if (dvp != nullptr)
		vput(dvp);
	vput(vp);
	return error;
}

int
ext2fs_mkdir(void *v)
{
	struct vop_mkdir_args *ap = (struct vop_mkdir_args *)v;
	struct vnode *dvp = ap->a_dvp;
	struct vattr *vap = ap->a_vap;
	struct componentname *cnp = ap->a_cnp;
	struct inode *dp = VTOI(dvp), *ip;
	struct ext2_fs *fs = (struct ext2_fs *)dp->i_fs;
	struct vnode *tvp;
	int error;

	*ap->a_vpp = nullptr;
	if (dp->i_e2din->ei_nlink >= LINK_MAX_EXT2) {
		error = EMLINK;
		goto out;
	}
	{
		// Only the nine access bits are taken from the caller; set-id and sticky bits are dropped.
		int dmode = ((int)vap->va_mode & ACCESSPERMS) | S_IFDIR;
		error = ext2fs_valloc(dvp, dmode, cnp->cn_cred, &tvp);
		if (error)
			goto out;
		ip = VTOI(tvp);
		ext2fs_setowner(ip, dp, cnp->cn_cred);
		ip->i_flag |= IN_ACCESS | IN_CHANGE | IN_UPDATE;
		ip->i_e2din->ei_mode = (uint16_t)dmode;
		tvp->v_type = VDIR;
		// One link is for "." and one for the entry the parent is about to get.
		ip->i_e2din->ei_nlink = 2;
	}

	// The parent's new link ("..") is on disk first.
	dp->i_e2din->ei_nlink++;
	dp->i_flag |= IN_CHANGE;
	error = ext2fs_update(dvp, nullptr, nullptr, UPDATE_AFTER_DIROP);
	if (error)
		goto bad_parent;
	{
		const uint32_t dirblksiz = (uint32_t)dp->i_ump->um_dirchunk;
		if (dirblksiz > fs->e2_bsize)
			panic("ext2fs_mkdir: blksize");
		struct {
			struct {
				uint32_t ino;
				uint16_t reclen;
				uint8_t namelen, type;
				char name[4];
			} dot, dotdot;
		} tmpl = {};
		// The block is written as raw bytes, so the structure must have no padding: two entries of
		// 12 bytes each.
		static_assert(sizeof(tmpl) == 24);
		uint8_t dirtype = ext2fs_type_code(fs, S_IFDIR);
		tmpl.dot = {htole32((uint32_t)ip->i_number), htole16(12), 1, dirtype, {'.', 0, 0, 0}};
		// ".." takes the rest of the block, so the two lengths cover it exactly: with 1024 bytes,
		// 12 and 1012. Later entries are carved out of that spare room.
		tmpl.dotdot = {htole32((uint32_t)dp->i_number), htole16((uint16_t)(dirblksiz - 12)), 2,
		    dirtype, {'.', '.', 0, 0}};
		error = vn_rdwr(UIO_WRITE, tvp, &tmpl, sizeof(tmpl), 0, UIO_SYSSPACE,
		    IO_NODELOCKED | IO_SYNC, cnp->cn_cred, nullptr, curlwp);
		if (error)
			goto bad_parent;
		// Only 24 bytes were written, but the size must cover the whole block that the record
		// lengths span.
		error = ext2fs_setsize(ip, dirblksiz);
		if (error)
			goto bad_parent;
		ip->i_flag |= IN_CHANGE;
		ext2fs_setvmsize(tvp, dirblksiz);
	}
	// Entered last, so the name never leads to a directory without its "." and "..".
	error = ext2fs_direnter(ip, dvp, &dp->i_dirslot, cnp);
	if (error)
		goto bad_parent;
	VN_KNOTE(dvp, NOTE_WRITE | NOTE_LINK);
	*ap->a_vpp = tvp;
	vput(dvp);
	return 0;

// Reached only after the parent's count was raised and the new inode set up. Both are undone here,
// and control then falls through to release the parent; earlier failures go straight to that
// release.
bad_parent:
	dp->i_e2din->ei_nlink--;
	dp->i_flag |= IN_CHANGE;
	ip->i_e2din->ei_nlink = 0;
	ip->i_flag |= IN_CHANGE;
	vput(tvp);
out:
	vput(dvp);
	return error;
}
