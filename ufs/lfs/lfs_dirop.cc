// Directory-operation accounting. A change of the name space touches
// several inodes and directory blocks; each vnode it touches is marked,
// referenced and chained on its volume until the segment writer has
// written it, so those vnodes stay in memory together and the number of
// them is bounded across all volumes.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/mount.h"
#include "sys/vnode.h"
#include "sys/lwp.h"
#include "sys/sched.h"
#include "sys/proc.h"
#include "ufs/ufs/inode.h"
#include "ufs/lfs/lfs.h"
#include "ufs/lfs/lfs_extern.h"

kcondvar_t lfs_maxdirop_cv;

namespace {

struct lfs *
fs_of_vp(struct vnode *vp)
{
	return (struct lfs *)VTOI(vp)->i_ump->um_fs;
}

bool
own_change(struct lfs *fs)
{
	return lfs_dirop_mine(fs) || lfs_seglock_mine(fs);
}

// The most one change can dirty: nine blocks, in fragments.
int
nreserve(const struct lfs *fs)
{
	return (9 << fs->lfs_sb.lfs_bshift) >> fs->lfs_sb.lfs_ffshift;
}

} // namespace

void
lfs_mark_vnode(struct vnode *vp)
{
	struct inode *ip = VTOI(vp);
	if (ip == nullptr)
		return;
	struct lfs *fs = fs_of_vp(vp);
	mutex_enter(&lfs_lock);
	if (ip->i_flag & IN_ADIROP) {
		mutex_exit(&lfs_lock);
		return;
	}
	if (!(vp->v_uflag & VU_DIROP)) {
		mutex_exit(&lfs_lock);
		vref(vp);
		mutex_enter(&lfs_lock);
		if (vp->v_uflag & VU_DIROP) {
			// Marked by another change meanwhile: one hold is enough.
			mutex_exit(&lfs_lock);
			vrele_async(vp);
			mutex_enter(&lfs_lock);
		} else {
			lfs_dirvcount_all++;
			fs->lfs_dirvcount++;
			TAILQ_INSERT_TAIL(&fs->lfs_dchainhd, ip, i_lfs_dchain);
			vp->v_uflag |= VU_DIROP;
		}
	}
	if (!(ip->i_flag & IN_ADIROP)) {
		fs->lfs_nadirop++;
		ip->i_flag = (ip->i_flag & ~IN_CDIROP) | IN_ADIROP;
	}
	mutex_exit(&lfs_lock);
}

int
lfs_unmark_vnode(struct vnode *vp)
{
	struct inode *ip = VTOI(vp);
	if (ip == nullptr)
		return 0;
	struct lfs *fs = fs_of_vp(vp);
	mutex_enter(&lfs_lock);
	if (ip->i_flag & IN_ADIROP) {
		fs->lfs_nadirop--;
		ip->i_flag &= ~IN_ADIROP;
	}
	mutex_exit(&lfs_lock);
	return 0;
}

int
lfs_set_dirop(struct vnode *dvp, struct vnode *vp)
{
	struct lfs *fs = fs_of_vp(dvp);
	// A change nested in one of this thread's own never waits for the
	// writer it holds off; the outer one's reservation covers it.
	if (!own_change(fs)) {
		int error = lfs_reserve(fs, dvp, vp, nreserve(fs));
		if (error)
			return error;
		mutex_enter(&lfs_lock);
		for (;;) {
			if (fs->lfs_dirops == 0) {
				mutex_exit(&lfs_lock);
				(void)lfs_check(dvp, 0, 0);
				mutex_enter(&lfs_lock);
			}
			while (fs->lfs_writer > 0) {
				error = cv_wait_sig(&fs->lfs_diropscv, &lfs_lock);
				if (error == EINTR) {
					mutex_exit(&lfs_lock);
					(void)lfs_reserve(fs, dvp, vp, -nreserve(fs));
					return EINTR;
				}
			}
			if (lfs_dirvcount_all <= lfs_max_dirop())
				break;
			if (fs->lfs_dirops == 0) {
				// Nothing of ours can end to release marks: let the
				// writer thread write them, and try again.
				lfs_wakeup_writerd();
				mutex_exit(&lfs_lock);
				preempt();
				mutex_enter(&lfs_lock);
				continue;
			}
			error = cv_wait_sig(&lfs_maxdirop_cv, &lfs_lock);
			if (error != 0) {
				mutex_exit(&lfs_lock);
				(void)lfs_reserve(fs, dvp, vp, -nreserve(fs));
				return error;
			}
		}
		mutex_exit(&lfs_lock);
	}
	lfs_dirop_begin(fs);
	vref(dvp);
	if (vp != nullptr) {
		vref(vp);
		lfs_mark_vnode(vp);
	}
	lfs_mark_vnode(dvp);
	return 0;
}

void
lfs_end_dirop(const char *op, struct vnode *dvp, struct vnode *vp, struct vnode *vp2,
    struct vnode *newvp)
{
	struct lfs *fs = fs_of_vp(dvp);
	// A new inode is held with the directory that names it.
	if (newvp != nullptr && VTOI(newvp) != nullptr) {
		lfs_mark_vnode(newvp);
		(void)lfs_unmark_vnode(newvp);
	}
	(void)lfs_unmark_vnode(dvp);
	if (vp != nullptr)
		(void)lfs_unmark_vnode(vp);
	if (vp2 != nullptr)
		(void)lfs_unmark_vnode(vp2);
	// Only the outermost change of a thread reserved.
	const bool seglocked = lfs_seglock_mine(fs);
	mutex_enter(&lfs_lock);
	const bool last = fs->lfs_dirops == 1;
	const int nadirop = fs->lfs_nadirop;
	const bool reserved = !seglocked && lfs_dirop_depth_locked(fs) == 1;
	mutex_exit(&lfs_lock);
	if (last && nadirop != 0)
		panic("SET_ENDOP: %s: no dirops but  nadirop=%d", op, nadirop);
	lfs_dirop_end(fs);
	if (last)
		(void)lfs_check(dvp, 0, 0);
	if (reserved)
		(void)lfs_reserve(fs, dvp, vp, -nreserve(fs));
	vrele(dvp);
	if (vp != nullptr)
		vrele(vp);
}

void
lfs_dirops_writing(struct lfs *fs)
{
	mutex_enter(&lfs_lock);
	struct inode *ip;
	TAILQ_FOREACH(ip, &fs->lfs_dchainhd, i_lfs_dchain)
		if (!(ip->i_flag & IN_ADIROP))
			ip->i_flag |= IN_CDIROP;
	mutex_exit(&lfs_lock);
}

// A write that stopped before every vnode was written lets none go.
void
lfs_dirops_unwritten(struct lfs *fs)
{
	mutex_enter(&lfs_lock);
	struct inode *ip;
	TAILQ_FOREACH(ip, &fs->lfs_dchainhd, i_lfs_dchain)
		ip->i_flag &= ~IN_CDIROP;
	mutex_exit(&lfs_lock);
}

void
lfs_release_dirops(struct lfs *fs)
{
	mutex_enter(&lfs_lock);
	bool any = false;
	struct inode *ip = TAILQ_FIRST(&fs->lfs_dchainhd);
	while (ip != nullptr) {
		if ((ip->i_flag & (IN_CDIROP | IN_ADIROP)) != IN_CDIROP) {
			ip = TAILQ_NEXT(ip, i_lfs_dchain);
			continue;
		}
		struct vnode *vp = ip->i_vnode;
		TAILQ_REMOVE(&fs->lfs_dchainhd, ip, i_lfs_dchain);
		ip->i_flag &= ~IN_CDIROP;
		vp->v_uflag &= ~VU_DIROP;
		fs->lfs_dirvcount--;
		lfs_dirvcount_all--;
		any = true;
		mutex_exit(&lfs_lock);
		// The writer may hold other vnodes' locks: the last release,
		// which may free the inode, happens in the release thread.
		vrele_async(vp);
		mutex_enter(&lfs_lock);
		ip = TAILQ_FIRST(&fs->lfs_dchainhd);
	}
	if (any)
		cv_broadcast(&lfs_maxdirop_cv);
	mutex_exit(&lfs_lock);
}

void
lfs_dirop_forget(struct vnode *vp)
{
	struct inode *ip = VTOI(vp);
	if (ip == nullptr || ip->i_ump == nullptr)
		return;
	struct lfs *fs = fs_of_vp(vp);
	mutex_enter(&lfs_lock);
	if (vp->v_uflag & VU_DIROP) {
		TAILQ_REMOVE(&fs->lfs_dchainhd, ip, i_lfs_dchain);
		vp->v_uflag &= ~VU_DIROP;
		if (ip->i_flag & IN_ADIROP)
			fs->lfs_nadirop--;
		ip->i_flag &= ~(IN_ADIROP | IN_CDIROP);
		fs->lfs_dirvcount--;
		lfs_dirvcount_all--;
		cv_broadcast(&lfs_maxdirop_cv);
	}
	mutex_exit(&lfs_lock);
}
