// The end of an inode's life in core: the last close (freeing the storage
// of an unlinked file) and the shared part of reclaim; and the page
// cache's hooks that allocate blocks and mark times.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/fstrans.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/vnode.h"
#include "ufs/ufs/inode.h"
#include "ufs/ufs/ufs_extern.h"
#include "ufs/ufs/ufs_wapbl.h"
#include "ufs/ufs/quota.h"

int
ufs_inactive(void *v)
{
	struct vop_inactive_args *ap = (struct vop_inactive_args *)v;
	struct vnode *vp = ap->a_vp;
	struct inode *ip = VTOI(vp);
	struct mount *mp = vp->v_mount;
	const struct ufsops *ops = ip->i_ump->um_ops;
	int error = 0;
	bool intrans = false;

	fstrans_start(mp, FSTRANS_LAZY);
	// A half-built vnode (its inode could not be read) has no image.
	if (ip->i_dinimage == nullptr || ip->i_filemode == 0)
		goto out;
	if (ip->i_nlink <= 0 && (mp->mnt_flag & MNT_RDONLY) == 0) {
		error = UFS_WAPBL_BEGIN(mp);
		if (error)
			goto out;
		intrans = true;
		// The file is gone: its blocks go now, its number at reclaim. A
		// journal takes the blocks in pieces that each fit a transaction.
		if (ip->i_size != 0 && ops->uo_truncate != nullptr) {
			if (mp->mnt_wapbl != nullptr) {
				const int sh = ip->i_ump->um_bshift;
				const uint64_t base = (uint64_t)UFS_NDADDR << sh;
				const uint64_t span = (uint64_t)ip->i_ump->um_ptrsperblk << sh;
				while (error == 0 && ip->i_size > base + span) {
					uint64_t to = base + ((ip->i_size - 1 - base) & ~(span - 1));
					error = ops->uo_truncate(vp, (off_t)to, 0, NOCRED);
					if (error == 0) {
						UFS_WAPBL_END(mp);
						error = UFS_WAPBL_BEGIN(mp);
						if (error) {
							intrans = false;
							goto out;
						}
					}
				}
			}
			if (error == 0)
				error = ops->uo_truncate(vp, 0, 0, NOCRED);
		}
		(void)chkiq(ip, -1, NOCRED, 0);
		ufs_set_rdev(ip, 0);
		ip->i_freedmode = ip->i_filemode;
		ufs_set_mode(ip, 0);
		ip->i_flag |= IN_CHANGE | IN_UPDATE;
	}
	if ((ip->i_flag & (IN_CHANGE | IN_UPDATE | IN_NEEDS_WRITE)) != 0 &&
	    ops->uo_update != nullptr) {
		if (!intrans && UFS_WAPBL_BEGIN(mp) == 0)
			intrans = true;
		(void)ops->uo_update(vp, nullptr, nullptr, 0);
	}
	if (intrans)
		UFS_WAPBL_END(mp);
out:
	*ap->a_recycle = ip->i_dinimage == nullptr || ip->i_filemode == 0;
	VOP_UNLOCK(vp);
	fstrans_done(mp);
	return error;
}

int
ufs_reclaim(struct vnode *vp)
{
	struct inode *ip = VTOI(vp);
	const struct ufsops *ops = ip->i_ump->um_ops;
	if (ip->i_dinimage != nullptr && ops->uo_update != nullptr)
		(void)ops->uo_update(vp, nullptr, nullptr, UPDATE_CLOSE);
	// The file's cached blocks name this vnode: none may outlive it.
	(void)vinvalbuf(vp, 1, FSCRED, curlwp, false, 0);
	ufs_ihashrem(ip);
	if (ip->i_devvp != nullptr) {
		vrele(ip->i_devvp);
		ip->i_devvp = nullptr;
	}
	ufsquota_free(ip);
	return 0;
}

// Blocks for a byte range about to be written through the file's pages,
// whole blocks from the one holding the start. The size follows each
// block, since the block map grows the old last fragment only when it
// sees the file pass it.
int
ufs_gop_alloc(struct vnode *vp, off_t off, off_t len, int flags, kauth_cred_t cred)
{
	struct inode *ip = VTOI(vp);
	const struct ufsops *ops = ip->i_ump->um_ops;
	const off_t bsize = (off_t)1 << ip->i_ump->um_bshift;
	const off_t delta = off & (bsize - 1);
	off -= delta;
	len += delta;
	int error = 0;
	while (len > 0) {
		const off_t size = MIN(bsize, len);
		error = ops->uo_balloc(vp, off, (int)size, cred, flags, nullptr);
		if (error != 0)
			break;
		if ((off_t)ip->i_size < off + size)
			ufs_set_size(ip, (uint64_t)(off + size));
		off += size;
		len -= size;
	}
	// Without a journal the inode goes to disk on its next update.
	return error;
}

void
ufs_gop_markupdate(struct vnode *vp, int flags)
{
	struct inode *ip = VTOI(vp);
	uint32_t mask = 0;
	if ((flags & GOP_UPDATE_MODIFIED) != 0) {
		mask = vp->v_type == VREG ? IN_CHANGE | IN_UPDATE : IN_MODIFY;
		if ((flags & GOP_UPDATE_ACCESSED) != 0)
			mask |= IN_ACCESS;
	} else if ((flags & GOP_UPDATE_ACCESSED) != 0) {
		mask = IN_ACCESS;
	}
	ip->i_flag |= mask;
}

int
ufs_putpages(struct vnode *vp, off_t start, off_t end, int flags)
{
	mutex_enter(vp->v_interlock);
	return VOP_PUTPAGES(vp, start, end, flags);
}
