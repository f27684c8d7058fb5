// The logical block map: a file's logical block to its device block,
// through the direct pointers of the inode and up to three levels of
// indirect blocks cached as negative logical blocks of the file's vnode.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/vnode.h"
#include "sys/mount.h"
#include "sys/fstrans.h"
#include "lib/libkern/libkern.h"
#include "ufs/ufs/inode.h"
#include "ufs/ext2fs/ext2fs_dinode.h"

daddr_t
ufs_inode_blkptr(const struct inode *ip, int i)
{
	switch (ip->i_ump->um_layout) {
	case UFS_LAYOUT_EXT2:
		return (daddr_t)le32toh(ip->i_e2din->ei_blocks[i]);
	case UFS_LAYOUT_UFS1:
		// 32-bit pointers widen without sign.
		return i < UFS_NDADDR ? (daddr_t)(uint32_t)ufs_din1(ip)->dn_direct[i] :
		    (daddr_t)(uint32_t)ufs_din1(ip)->dn_indirect[i - UFS_NDADDR];
	case UFS_LAYOUT_UFS2:
		return i < UFS_NDADDR ? (daddr_t)ufs_din2(ip)->dn_direct[i] :
		    (daddr_t)ufs_din2(ip)->dn_indirect[i - UFS_NDADDR];
	default:
		panic("ufs_inode_blkptr: layout %d", ip->i_ump->um_layout);
	}
}

static daddr_t
indir_ptr(const struct ufs_mountdata *ump, const void *data, int index)
{
	if (ump->um_layout == UFS_LAYOUT_UFS2)
		return (daddr_t)((const int64_t *)data)[index];
	return (daddr_t)le32toh(((const uint32_t *)data)[index]);
}

// A pointer no device block can have (damage, or a crafted image): its
// byte offset on the device must be a 64-bit number.
static bool
bad_ptr(const struct ufs_mountdata *ump, daddr_t daddr)
{
	return daddr < 0 || daddr > (INT64_MAX >> (ump->um_ptrtodevshift + DEV_BSHIFT));
}

bool
ufs_issequential(const struct ufs_mountdata *ump, daddr_t a, daddr_t b)
{
	return a != 0 && a + ump->um_seqstep == b;
}

// How many pointers after index k of an indirect block follow their
// predecessor on the device, at most max. Every block map of a transfer
// scans up to its length in pointers: the plain test on 32-bit pointers
// runs without a call per pointer.
static int
indir_run(const struct ufs_mountdata *ump, const void *data, uint32_t k, int max,
    bool (*is_sequential)(const struct ufs_mountdata *, daddr_t, daddr_t))
{
	int run = 0;
	if (is_sequential == ufs_issequential && ump->um_layout != UFS_LAYOUT_UFS2) {
		const uint32_t *ptr = (const uint32_t *)data;
		daddr_t prev = (daddr_t)le32toh(ptr[k]);
		for (uint32_t j = k + 1; j < ump->um_ptrsperblk && run < max; j++) {
			const daddr_t next = (daddr_t)le32toh(ptr[j]);
			if (prev == 0 || prev + ump->um_seqstep != next)
				break;
			prev = next;
			run++;
		}
		return run;
	}
	for (uint32_t j = k + 1; j < ump->um_ptrsperblk && run < max &&
	    is_sequential(ump, indir_ptr(ump, data, (int)j - 1), indir_ptr(ump, data, (int)j)); j++)
		run++;
	return run;
}

int
ufs_getlbns(struct vnode *vp, daddr_t realbn, struct ufs_indirstep *ap, int *nump)
{
	const struct ufs_mountdata *ump = VTOI(vp)->i_ump;
	const int shift = ump->um_ptrshift;
	int64_t bn = realbn >= 0 ? realbn : -realbn;
	int i, j = shift, count;

	if (nump != nullptr)
		*nump = 0;
	KASSERT(bn >= UFS_NDADDR);
	bn -= UFS_NDADDR;
	// i = 3 single, 2 double, 1 triple.
	for (i = UFS_NIADDR; i > 0; i--) {
		if (bn < ((int64_t)1 << j))
			break;
		bn -= (int64_t)1 << j;
		j += shift;
	}
	if (i == 0)
		return EFBIG;

	daddr_t metalbn = -((realbn >= 0 ? realbn : -realbn) - bn + UFS_NIADDR - i);
	ap[0] = {metalbn, UFS_NIADDR - i, 0};
	count = 1;
	for (;;) {
		if (metalbn == realbn)
			break;
		j -= shift;
		int off = (int)((bn >> j) & (ump->um_ptrsperblk - 1));
		ap[count++] = {metalbn, off, 0};
		if (++i > UFS_NIADDR)
			break;
		metalbn = metalbn - ((int64_t)off << j) + 1;
	}
	if (nump != nullptr)
		*nump = count;
	return 0;
}

int
ufs_bmaparray(struct vnode *vp, daddr_t bn, daddr_t *bnp, struct ufs_indirstep *ap, int *nump,
    int *runp, bool (*is_sequential)(const struct ufs_mountdata *, daddr_t, daddr_t))
{
	struct inode *ip = VTOI(vp);
	struct ufs_mountdata *ump = ip->i_ump;
	struct ufs_indirstep a[UFS_INDIR_LEVELS + 1];
	int bsize = 1 << ump->um_bshift;
	int maxrun = 0, num;
	daddr_t daddr;

	if (runp != nullptr) {
		*runp = 0;
		maxrun = 65536 / bsize - 1;
	}
	if ((uint64_t)bn < (uint64_t)UFS_NDADDR) {
		if (nump != nullptr)
			*nump = 0;
		daddr = ufs_inode_blkptr(ip, (int)bn);
		if (bad_ptr(ump, daddr))
			return EIO;
		if (daddr == 0) {
			*bnp = -1;
			return 0;
		}
		*bnp = daddr << ump->um_ptrtodevshift;
		if (runp != nullptr) {
			for (int k = (int)bn + 1; k < UFS_NDADDR && *runp < maxrun &&
			    is_sequential(ump, ufs_inode_blkptr(ip, k - 1), ufs_inode_blkptr(ip, k)); k++)
				++*runp;
		}
		return 0;
	}

	if (ap == nullptr)
		ap = a;
	if (nump == nullptr)
		nump = &num;
	int error = ufs_getlbns(vp, bn, ap, nump);
	if (error)
		return error;
	num = *nump;
	daddr = ufs_inode_blkptr(ip, UFS_NDADDR + ap->is_index);
	struct buf *bp = nullptr;
	for (ap++, num--; num > 0; ap++, num--) {
		if (ap->is_lbn == bn)
			break;
		if (daddr == 0) {
			mutex_enter(&bufcache_lock);
			struct buf *cbp = incore(vp, ap->is_lbn);
			mutex_exit(&bufcache_lock);
			if (cbp == nullptr)
				break;
		}
		if (bp != nullptr)
			brelse(bp, 0);
		ap->is_fetched = 1;
		bp = getblk(vp, ap->is_lbn, bsize, 0, 0);
		if (bp == nullptr)
			return ENOMEM;
		if ((bp->b_oflags & (BO_DONE | BO_DELWRI)) == 0) {
			if (bad_ptr(ump, daddr)) {
				brelse(bp, BC_INVAL);
				return EIO;
			}
			KASSERTMSG(daddr != 0, "ufs_bmaparray: indirect block not in cache");
			bp->b_blkno = daddr << ump->um_ptrtodevshift;
			bp->b_flags |= B_READ;
			VOP_STRATEGY(vp, bp);
			error = biowait(bp);
			if (error) {
				brelse(bp, 0);
				return error;
			}
		}
		daddr = indir_ptr(ump, bp->b_data, ap->is_index);
		if (num == 1 && daddr != 0 && runp != nullptr)
			*runp = indir_run(ump, bp->b_data, (uint32_t)ap->is_index, maxrun, is_sequential);
	}
	if (bp != nullptr)
		brelse(bp, 0);
	if (bad_ptr(ump, daddr))
		return EIO;
	*bnp = daddr == 0 ? -1 : daddr << ump->um_ptrtodevshift;
	return 0;
}

int
ufs_bmap(void *v)
{
	struct vop_bmap_args *ap = (struct vop_bmap_args *)v;
	struct inode *ip = VTOI(ap->a_vp);
	if (ap->a_vpp != nullptr)
		*ap->a_vpp = ip->i_devvp;
	if (ap->a_bnp == nullptr)
		return 0;
	return ufs_bmaparray(ap->a_vp, ap->a_bn, ap->a_bnp, nullptr, nullptr, ap->a_runp,
	    ufs_issequential);
}

// A buffer of the file whose device address is not known yet is mapped
// first; holes read as zeros.
int
ufs_strategy(void *v)
{
	struct vop_strategy_args *ap = (struct vop_strategy_args *)v;
	struct buf *bp = ap->a_bp;
	struct vnode *vp = ap->a_vp;
	struct inode *ip = VTOI(vp);

	if (vp->v_type == VBLK || vp->v_type == VCHR)
		panic("ufs_strategy: spec");
	if (bp->b_blkno == bp->b_lblkno) {
		int error = ufs_bmaparray(vp, bp->b_lblkno, &bp->b_blkno, nullptr, nullptr, nullptr,
		    ufs_issequential);
		if (error) {
			bp->b_error = error;
			biodone(bp);
			return error;
		}
		if (bp->b_blkno == -1)
			memset(bp->b_data, 0, (size_t)bp->b_bcount);
	}
	if (bp->b_blkno < 0) {
		biodone(bp);
		return 0;
	}
	return VOP_STRATEGY(ip->i_devvp, bp);
}
