// Writing an inode back: pending times applied, the 128-byte copy put
// into its inode-table block. Changing attributes.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/kauth.h"
#include "sys/mount.h"
#include "sys/stat.h"
#include "sys/time.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "miscfs/genfs/genfs.h"
#include "ufs/ufs/inode.h"
#include "ufs/ufs/ufs_extern.h"
#include "ufs/ext2fs/ext2fs.h"

// User and system file flags of the attribute record.
constexpr u_long UF_IMMUTABLE = 0x2, UF_APPEND = 0x4, SF_IMMUTABLE = 0x20000,
    SF_APPEND = 0x40000;

void
ext2fs_itimes(struct inode *ip, const struct timespec *acc, const struct timespec *mod,
    const struct timespec *cre)
{
	struct vnode *vp = ITOV(ip);
	if (!(ip->i_flag & (IN_ACCESS | IN_CHANGE | IN_UPDATE | IN_MODIFY)))
		return;
	if (vp->v_mount->mnt_flag & MNT_RDONLY) {
		ip->i_flag &= ~(IN_ACCESS | IN_CHANGE | IN_UPDATE | IN_MODIFY);
		return;
	}
	uint32_t now = ufs_now_seconds();
	if (ip->i_flag & IN_ACCESS)
		ip->i_e2din->ei_atime = acc != nullptr ? (uint32_t)acc->tv_sec : now;
	if (ip->i_flag & (IN_UPDATE | IN_MODIFY)) {
		ip->i_e2din->ei_mtime = mod != nullptr ? (uint32_t)mod->tv_sec : now;
		ip->i_modrev++;
	}
	if (ip->i_flag & (IN_CHANGE | IN_MODIFY))
		ip->i_e2din->ei_ctime = now;
	if (ip->i_flag & (IN_ACCESS | IN_MODIFY))
		ip->i_flag |= IN_ACCESSED;
	if (ip->i_flag & (IN_UPDATE | IN_CHANGE))
		ip->i_flag |= IN_MODIFIED;
	ip->i_flag &= ~(IN_ACCESS | IN_CHANGE | IN_UPDATE | IN_MODIFY);
}

int
ext2fs_update(struct vnode *vp, const struct timespec *acc, const struct timespec *mod,
    int updflags)
{
	struct inode *ip = VTOI(vp);
	struct ext2_fs *fs = (struct ext2_fs *)ip->i_fs;
	if (vp->v_mount->mnt_flag & MNT_RDONLY)
		return 0;
	ext2fs_itimes(ip, acc, mod, nullptr);
	if (!(ip->i_flag & (IN_MODIFIED | IN_ACCESSED | IN_NEEDS_WRITE)))
		return 0;
	ip->i_flag &= ~(IN_MODIFIED | IN_ACCESSED | IN_NEEDS_WRITE);
	struct buf *bp;
	int error = bread(ip->i_devvp, (daddr_t)ext2_ino_to_fsba(fs, ip->i_number) << fs->e2_fsbtodb,
	    (int)fs->e2_bsize, nullptr, B_MODIFY, &bp);
	if (error) {
		if (bp != nullptr)
			brelse(bp, 0);
		return error;
	}
	// Only the first 128 bytes are ours; larger inodes keep the rest.
	memcpy((char *)bp->b_data + ext2_ino_to_fsbo(fs, ip->i_number), ip->i_e2din,
	    EXT2_DINODE_SIZE);
	if (updflags & UPDATE_WAIT)
		return bwrite(bp);
	bdwrite(bp);
	return 0;
}

static bool
is_superuser(kauth_cred_t cred)
{
	return kauth_authorize_generic(cred, KAUTH_GENERIC_ISSUSER, nullptr) == 0;
}

int
ext2fs_setattr(void *v)
{
	struct vop_setattr_args *ap = (struct vop_setattr_args *)v;
	struct vnode *vp = ap->a_vp;
	struct vattr *vap = ap->a_vap;
	kauth_cred_t cred = ap->a_cred;
	struct inode *ip = VTOI(vp);
	struct ext2_fs *fs = (struct ext2_fs *)ip->i_fs;
	struct ext2_disk_inode *di = ip->i_e2din;
	bool rdonly = (vp->v_mount->mnt_flag & MNT_RDONLY) != 0;
	int error;

	if (vap->va_type != VNON || vap->va_nlink != (nlink_t)VNOVAL ||
	    vap->va_fsid != (dev_t)VNOVAL || vap->va_fileid != (ino_t)VNOVAL ||
	    vap->va_blocksize != VNOVAL || vap->va_rdev != (dev_t)VNOVAL ||
	    vap->va_bytes != (uint64_t)VNOVAL || vap->va_gen != (u_long)VNOVAL)
		return EINVAL;

	if (vap->va_flags != (u_long)VNOVAL) {
		if (rdonly)
			return EROFS;
		if (kauth_cred_geteuid(cred) != ip->i_owner && !is_superuser(cred))
			return EPERM;
		// ext2 has no place for the system flags: refusing is honest,
		// accepting them would silently drop a protection.
		if (vap->va_flags & (SF_IMMUTABLE | SF_APPEND))
			return EOPNOTSUPP;
		di->ei_flags &= ~(E2DI_APPEND | E2DI_IMMUTABLE);
		if (vap->va_flags & UF_APPEND)
			di->ei_flags |= E2DI_APPEND;
		if (vap->va_flags & UF_IMMUTABLE)
			di->ei_flags |= E2DI_IMMUTABLE;
		ip->i_flag |= IN_CHANGE;
		if (vap->va_flags & (UF_IMMUTABLE | UF_APPEND))
			return 0;
	}
	if (di->ei_flags & (E2DI_APPEND | E2DI_IMMUTABLE))
		return EPERM;

	if (vap->va_uid != (uid_t)VNOVAL || vap->va_gid != (gid_t)VNOVAL) {
		if (rdonly)
			return EROFS;
		uid_t uid = vap->va_uid == (uid_t)VNOVAL ? ip->i_owner : vap->va_uid;
		gid_t gid = vap->va_gid == (gid_t)VNOVAL ? ip->i_group : vap->va_gid;
		error = genfs_can_chown(vp, cred, ip->i_owner, ip->i_group, uid, gid);
		if (error)
			return error;
		uid_t ouid = ip->i_owner;
		gid_t ogid = ip->i_group;
		di->ei_uid = (uint16_t)uid;
		di->ei_gid = (uint16_t)gid;
		bool rev1 = fs->e2_sb.e2sb_revision != 0;
		di->ei_uid_high = rev1 ? (uint16_t)(uid >> 16) : 0;
		di->ei_gid_high = rev1 ? (uint16_t)(gid >> 16) : 0;
		ext2fs_set_inode_guid(ip);
		if (ouid != ip->i_owner || ogid != ip->i_group) {
			ip->i_flag |= IN_CHANGE;
			if (!is_superuser(cred)) {
				if (ouid != ip->i_owner)
					di->ei_mode &= ~04000;
				if (ogid != ip->i_group)
					di->ei_mode &= ~02000;
			}
		}
	}
	if (vap->va_size != (uint64_t)VNOVAL) {
		if (vp->v_type == VDIR)
			return EISDIR;
		if (rdonly && (vp->v_type == VREG || vp->v_type == VLNK))
			return EROFS;
		// Truncation comes with writing.
		if (vap->va_size != ext2fs_size(ip))
			return EOPNOTSUPP;
	}
	if (vap->va_atime.tv_sec != VNOVAL || vap->va_mtime.tv_sec != VNOVAL) {
		if (rdonly)
			return EROFS;
		error = genfs_can_chtimes(vp, vap->va_vaflags, ip->i_owner, cred);
		if (error)
			return error;
		if (vap->va_atime.tv_sec != VNOVAL && !(vp->v_mount->mnt_flag & MNT_NOATIME))
			ip->i_flag |= IN_ACCESS;
		if (vap->va_mtime.tv_sec != VNOVAL) {
			ip->i_flag |= IN_CHANGE | IN_UPDATE;
			if (vp->v_mount->mnt_flag & MNT_RELATIME)
				ip->i_flag |= IN_ACCESS;
		}
		error = ext2fs_update(vp, &vap->va_atime, &vap->va_mtime, UPDATE_WAIT);
		if (error)
			return error;
	}
	error = 0;
	if (vap->va_mode != (mode_t)VNOVAL) {
		if (rdonly)
			return EROFS;
		error = genfs_can_chmod(vp, cred, ip->i_owner, ip->i_group, vap->va_mode);
		if (error == 0) {
			di->ei_mode = (uint16_t)((di->ei_mode & S_IFMT) | (vap->va_mode & ALLPERMS));
			ip->i_flag |= IN_CHANGE;
		}
	}
	return error;
}
