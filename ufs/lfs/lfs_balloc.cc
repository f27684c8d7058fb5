// Block allocation is accounting: addresses come only when the segment
// writer writes a block. This file holds the registry of blocks that
// exist only as dirty pages, whose log space stays reserved until the
// segment writer gathers them.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/kmem.h"
#include "sys/vnode.h"
#include "ufs/ufs/inode.h"
#include "ufs/lfs/lfs.h"
#include "ufs/lfs/lfs_extern.h"

namespace {

struct lfs *
fs_of(struct vnode *vp)
{
	return (struct lfs *)VTOI(vp)->i_ump->um_fs;
}

// Only data blocks of regular files other than the ifile are registered.
bool
registrable(struct vnode *vp, daddr_t lbn)
{
	return lbn >= 0 && vp->v_type == VREG && VTOI(vp)->i_number != LFS_IFILE_INUM;
}

int32_t
block_frags(const struct lfs *fs)
{
	return (int32_t)(fs->lfs_sb.lfs_bsize / fs->lfs_sb.lfs_fsize);
}

// lfs_lock held.
void
uncount(struct lfs *fs, struct inode *ip)
{
	ip->i_lfs_nbtree--;
	if (fs->lfs_favail > block_frags(fs))
		fs->lfs_favail -= block_frags(fs);
	fs->lfs_pages -= (int)(fs->lfs_sb.lfs_bsize / 4096);
	lfs_subsys_pages -= (int)(fs->lfs_sb.lfs_bsize / 4096);
	if (locked_fakequeue_count > 0)
		locked_fakequeue_count--;
}

} // namespace

void
lfs_register_block(struct vnode *vp, daddr_t lbn)
{
	if (!registrable(vp, lbn))
		return;
	struct inode *ip = VTOI(vp);
	struct lfs *fs = fs_of(vp);
	(void)lfs_availwait(fs, block_frags(fs));
	struct lbnentry *e = (struct lbnentry *)kmem_zalloc(sizeof(*e), KM_SLEEP);
	e->lbn = lbn;
	mutex_enter(&lfs_lock);
	if (lfs_splay_SPLAY_INSERT(&ip->i_lfs_lbtree, e) != nullptr) {
		mutex_exit(&lfs_lock);
		kmem_free(e, sizeof(*e));
		return;
	}
	ip->i_lfs_nbtree++;
	fs->lfs_favail += block_frags(fs);
	fs->lfs_pages += (int)(fs->lfs_sb.lfs_bsize / 4096);
	lfs_subsys_pages += (int)(fs->lfs_sb.lfs_bsize / 4096);
	locked_fakequeue_count++;
	mutex_exit(&lfs_lock);
}

void
lfs_deregister_block(struct vnode *vp, daddr_t lbn)
{
	if (!registrable(vp, lbn))
		return;
	struct inode *ip = VTOI(vp);
	struct lfs *fs = fs_of(vp);
	mutex_enter(&lfs_lock);
	struct lbnentry *e = lfs_splay_SPLAY_REMOVE(&ip->i_lfs_lbtree, lbn);
	if (e != nullptr)
		uncount(fs, ip);
	mutex_exit(&lfs_lock);
	if (e != nullptr)
		kmem_free(e, sizeof(*e));
}

void
lfs_deregister_all(struct vnode *vp)
{
	struct inode *ip = VTOI(vp);
	if (ip == nullptr || ip->i_ump == nullptr)
		return;
	struct lfs *fs = fs_of(vp);
	for (;;) {
		mutex_enter(&lfs_lock);
		struct lbnentry *e = lfs_splay_SPLAY_MINMAX(&ip->i_lfs_lbtree, false);
		if (e != nullptr) {
			(void)lfs_splay_SPLAY_REMOVE(&ip->i_lfs_lbtree, e->lbn);
			uncount(fs, ip);
		}
		mutex_exit(&lfs_lock);
		if (e == nullptr)
			break;
		kmem_free(e, sizeof(*e));
	}
}
