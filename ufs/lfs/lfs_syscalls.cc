// The cleaner's calls: where the blocks of a segment live now (bmapv),
// the rewrite of the live ones (markv), the cleaning of an emptied
// segment, the wait for the writer, and the control commands on the root
// directory or the ifile.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/proc.h"
#include "sys/syscallargs.h"
#include "sys/syslog.h"
#include "sys/time.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "miscfs/genfs/genfs.h"
#include "ufs/ufs/inode.h"
#include "ufs/lfs/lfs.h"
#include "ufs/lfs/lfs_extern.h"
#include "sys/syscallvar.h"

struct sys_lfs_bmapv_args {
	uint32_t fsidp;
	uint32_t blkiov;
	int32_t	blkcnt;
};
struct sys_lfs_markv_args {
	uint32_t fsidp;
	uint32_t blkiov;
	int32_t	blkcnt;
};
struct sys_lfs_segclean_args {
	uint32_t fsidp;
	uint32_t segment;
};
struct sys___lfs_segwait50_args {
	uint32_t fsidp;
	uint32_t tv;
};

namespace {

// The control commands' record.
struct block_info {
	uint32_t bi_inode;
	int32_t	bi_lbn;
	int32_t	bi_daddr;
	int64_t	bi_segcreate;
	uint32_t bi_version;
	uint32_t bi_bp;
	int32_t	bi_size;
} __attribute__((packed));
static_assert(sizeof(struct block_info) == 32);
static_assert(__builtin_offsetof(block_info, bi_bp) == 24);

// The system calls' short record.
struct block_info_old {
	uint32_t bi_inode;
	int32_t	bi_lbn;
	int32_t	bi_daddr;
	uint32_t bi_segcreate;
	uint32_t bi_version;
	uint32_t bi_bp;
	int32_t	bi_size;
};
static_assert(sizeof(struct block_info_old) == 28);

struct lfs_fcntl_markv {
	uint32_t blkiov;
	int32_t	blkcnt;
};
static_assert(sizeof(struct lfs_fcntl_markv) == 8);

constexpr int32_t LFS_UNUSED_LBN = -1;
constexpr int CHUNK = 1024;
constexpr int32_t BMAPV_MAX = 0x3FFFFFF, MARKV_MAX = 65536;

constexpr u_int LFCNSEGWAITALL_COMPAT = 0x9008cc00, LFCNSEGWAITALL_COMPAT_OUT = 0xa008cc00,
    LFCNSEGWAIT_COMPAT = 0x9008cc01, LFCNSEGWAIT_COMPAT_OUT = 0xa008cc01,
    LFCNBMAPV = 0xb008cc02, LFCNMARKV = 0xb008cc03, LFCNRECLAIM = 0xc000cc04,
    LFCNIFILEFH_COMPAT = 0xa01ccc05, LFCNREWIND = 0x9004cc06, LFCNINVAL = 0x9004cc07,
    LFCNRESIZE = 0x9004cc08, LFCNSTOPWRAP = 0x9004cc09, LFCNSTOPWRAP_COMPAT = 0xc000cc09,
    LFCNWRAPGO = 0x9004cc0a, LFCNWRAPGO_COMPAT = 0xc000cc0a, LFCNIFILEFH = 0xa01ccc0b,
    LFCNIFILEFH_32 = 0xa020cc0b, LFCNWRAPPASS = 0x9004cc0c, LFCNWRAPSTATUS = 0xa004cc0d,
    LFCNSEGWAITALL = 0x900ccc0e, LFCNSEGWAIT = 0x900ccc0f;

struct lfs *
lfs_of_mount(struct mount *mp)
{
	return (struct lfs *)VFSTOUFS(mp)->um_fs;
}

struct mount *
lfs_mount_of(const fsid_t *fsid)
{
	struct mount *mp = vfs_getvfs(fsid);
	if (mp == nullptr || mp->mnt_op != &lfs_vfsops)
		return nullptr;
	return mp;
}

// The address of an inode: the superblock's for the ifile, else its map
// entry's; an inode past the ifile or 0 is as free as one on the list.
int32_t
inode_addr(struct lfs *fs, uint32_t ino)
{
	if (ino == LFS_IFILE_INUM)
		return fs->lfs_sb.lfs_idaddr;
	if (ino == 0)
		return 0;
	struct ifile_entry ife;
	if (lfs_ifile_entry(fs, ino, &ife) != 0)
		return 0;
	return ife.if_daddr;
}

struct walk_state {
	struct mount *mp;
	struct lfs *fs;
	uint32_t ino;		// current inode, 0 before the first
	bool	have;		// the current inode is in use
	int32_t	iaddr;		// its inode block
	struct vnode *vp;	// its vnode, referenced and unlocked
};

void
release(struct walk_state *st)
{
	if (st->vp != nullptr)
		vrele(st->vp);
	st->vp = nullptr;
}

// The block's size as the map knows it: a whole block, or the end of
// file raised to a fragment in the last direct block.
int32_t
block_size(struct lfs *fs, struct inode *ip, int32_t lbn)
{
	const struct lfs_superblock *sb = &fs->lfs_sb;
	int32_t size = (int32_t)sb->lfs_bsize;
	if (lbn >= 0 && lbn < UFS_NDADDR &&
	    ip->i_size < ((uint64_t)lbn + 1) << sb->lfs_bshift) {
		uint64_t end = ip->i_size - ((uint64_t)lbn << sb->lfs_bshift);
		size = (int32_t)((end + sb->lfs_fsize - 1) & ~(uint64_t)(sb->lfs_fsize - 1));
	}
	return size;
}

// Switches to the entry's inode; false when its entries are to be left.
bool
enter_inode(struct walk_state *st, struct block_info *bi, bool zero_free)
{
	if (bi->bi_inode == st->ino)
		return st->have;
	release(st);
	st->ino = bi->bi_inode;
	st->have = false;
	st->iaddr = inode_addr(st->fs, bi->bi_inode);
	if (st->iaddr == 0) {
		if (zero_free)
			bi->bi_daddr = 0;
		return false;
	}
	struct vnode *vp;
	if ((st->mp->mnt_iflag & IMNT_UNMOUNT) == 0 &&
	    st->mp->mnt_op->vfs_vget(st->mp, bi->bi_inode, &vp) == 0) {
		VOP_UNLOCK(vp);
		st->vp = vp;
	}
	st->have = true;
	return true;
}

// The current address of a block in fragments, or 0.
int32_t
block_addr(struct walk_state *st, int32_t lbn)
{
	daddr_t bn = -1;
	vn_lock(st->vp, LK_SHARED | LK_RETRY);
	int error = VOP_BMAP(st->vp, lbn, nullptr, &bn, nullptr);
	VOP_UNLOCK(st->vp);
	if (error || bn < 0)
		return 0;
	return (int32_t)(bn >> lfs_fsbtodb_shift(st->fs));
}

void
bmapv_one(struct walk_state *st, struct block_info *bi)
{
	const bool first = bi->bi_inode != st->ino;
	if (!enter_inode(st, bi, first))
		return;
	if (bi->bi_lbn == LFS_UNUSED_LBN) {
		bi->bi_daddr = st->iaddr;
		return;
	}
	// An inode that could not be had: left as it is, markv sorts it out.
	if (st->vp == nullptr)
		return;
	bi->bi_daddr = block_addr(st, bi->bi_lbn);
	if (bi->bi_daddr != 0)
		bi->bi_size = block_size(st->fs, VTOI(st->vp), bi->bi_lbn);
}

struct markv_state {
	struct walk_state w;
	int	error;
	int	retries;
	uint32_t maxino;
	uint32_t nblocks;	// blocks made dirty since the last segment write
	uint32_t ninodes;	// vnodes obtained since then
};

// The cleaner's blocks stay locked until written: a long call writes a
// segment before they could fill the buffer cache.
void
markv_relieve(struct markv_state *ms)
{
	const struct lfs_superblock *sb = &ms->w.fs->lfs_sb;
	const uint32_t held = ms->nblocks + ((ms->ninodes * LFS_DINODE_SIZE) >> sb->lfs_bshift);
	if (held <= (uint32_t)(nbuf / 4 - 10))
		return;
	(void)lfs_segwrite(ms->w.mp, SEGM_CLEAN);
	ms->nblocks = ms->ninodes = 0;
}

// The live block is made dirty again from the kernel's own copy (its
// buffer or the disk), so the next segment write moves it to the head
// of the log; the cleaner's copy is never trusted over it.
int
markv_block(struct markv_state *ms, struct block_info *bi)
{
	struct walk_state *st = &ms->w;
	struct inode *ip = VTOI(st->vp);
	if (block_addr(st, bi->bi_lbn) != bi->bi_daddr || bi->bi_daddr == 0) {
		ms->retries++;
		return 0;
	}
	if (bi->bi_size != block_size(st->fs, ip, bi->bi_lbn)) {
		ms->retries++;
		return 0;
	}
	lfs_dirop_begin(st->fs);
	vn_lock(st->vp, LK_EXCLUSIVE | LK_RETRY);
	struct buf *bp = nullptr;
	int error = bread(st->vp, bi->bi_lbn, bi->bi_size, nullptr, 0, &bp);
	if (error == 0)
		error = lfs_bwrite_ext(bp, BW_CLEAN);
	else if (bp != nullptr)
		brelse(bp, 0);
	VOP_UNLOCK(st->vp);
	lfs_dirop_end(st->fs);
	return error;
}

int
markv_one(struct markv_state *ms, struct block_info *bi)
{
	struct walk_state *st = &ms->w;
	if (bi->bi_inode == 0 || bi->bi_inode >= ms->maxino)
		return EINVAL;
	if (bi->bi_inode != st->ino) {
		release(st);
		st->ino = bi->bi_inode;
		st->have = false;
		st->iaddr = inode_addr(st->fs, bi->bi_inode);
		if (st->iaddr == 0)
			return 0;
		// A vnode being cleaned out or let go is not waited for: the
		// cleaner comes back for its blocks.
		struct vnode *vp;
		int error = lfs_fastvget(st->mp, bi->bi_inode, &vp);
		if (error == EAGAIN) {
			ms->retries++;
			return 0;
		}
		if (error) {
			ms->error = error;
			return 0;
		}
		st->vp = vp;
		st->have = true;
		ms->ninodes++;
	}
	if (!st->have)
		return 0;
	struct inode *ip = VTOI(st->vp);
	// A directory inside a change is written with the change's other
	// vnodes, not alone: the cleaner comes back for it.
	mutex_enter(&lfs_lock);
	const bool dirop = st->vp->v_type == VDIR && (st->vp->v_uflag & VU_DIROP);
	mutex_exit(&lfs_lock);
	if (dirop) {
		ms->retries++;
		return 0;
	}
	if (bi->bi_lbn == LFS_UNUSED_LBN) {
		if (bi->bi_inode != LFS_IFILE_INUM &&
		    inode_addr(st->fs, bi->bi_inode) == bi->bi_daddr) {
			// One count for the inode however many of its marks are set.
			mutex_enter(&lfs_lock);
			if (!(ip->i_flag & (IN_MODIFIED | IN_ACCESSED | IN_CLEANING)))
				st->fs->lfs_sb.lfs_uinodes++;
			ip->i_flag |= IN_CLEANING;
			mutex_exit(&lfs_lock);
		}
		return 0;
	}
	if (st->vp->v_type != VREG && st->vp->v_type != VDIR && st->vp->v_type != VLNK)
		return 0;
	const int retries = ms->retries;
	int error = markv_block(ms, bi);
	if (error)
		ms->error = error;
	else if (ms->retries == retries) {
		ms->nblocks++;
		markv_relieve(ms);
	}
	return 0;
}

} // namespace

int
lfs_bmapv_k(struct mount *mp, void *arr, int32_t cnt)
{
	struct walk_state st;
	memset(&st, 0, sizeof(st));
	st.mp = mp;
	st.fs = lfs_of_mount(mp);
	struct block_info *v = (struct block_info *)arr;
	for (int32_t i = 0; i < cnt; i++)
		bmapv_one(&st, &v[i]);
	release(&st);
	return 0;
}

int
lfs_markv_k(struct mount *mp, void *arr, int32_t cnt)
{
	struct lfs *fs = lfs_of_mount(mp);
	if (fs->lfs_ronly)
		return EROFS;
	struct markv_state ms;
	memset(&ms, 0, sizeof(ms));
	ms.w.mp = mp;
	ms.w.fs = fs;
	const struct lfs_superblock *sb = &fs->lfs_sb;
	const uint64_t iblocks = VTOI(fs->lfs_ivnode)->i_size >> sb->lfs_bshift;
	ms.maxino = (uint32_t)((iblocks - sb->lfs_cleansz - sb->lfs_segtabsz) * sb->lfs_ifpb);
	struct block_info *v = (struct block_info *)arr;
	int error = 0;
	for (int32_t i = 0; i < cnt && error == 0; i++)
		error = markv_one(&ms, &v[i]);
	release(&ms.w);
	if (error)
		return error;
	(void)lfs_segwrite(mp, SEGM_CLEAN | SEGM_CKP | SEGM_SYNC);
	if (ms.error)
		return ms.error;
	return ms.retries > 0 ? EAGAIN : 0;
}

namespace {

int
entry_checks(struct lwp *l, uint32_t fsidp, struct mount **mpp)
{
	int error = kauth_authorize_generic(l->l_cred, KAUTH_GENERIC_ISSUSER, nullptr);
	if (error)
		return error;
	fsid_t fsid;
	error = copyin(syscallarg_uptr(fsidp), &fsid, sizeof(fsid));
	if (error)
		return error;
	*mpp = lfs_mount_of(&fsid);
	return *mpp == nullptr ? ENOENT : 0;
}

using blk_op = int (*)(struct mount *, void *, int32_t);

// A system call's short records, worked in pieces so a large count
// needs no large array. markv takes the whole array at once: its
// limit keeps it at 2 MiB.
int
old_records(struct lwp *l, uint32_t fsidp, uint32_t blkiov, int32_t cnt, int32_t max,
    blk_op op, bool whole)
{
	struct mount *mp;
	int error = entry_checks(l, fsidp, &mp);
	if (error)
		return error;
	if (cnt < 0 || cnt > max)
		return EINVAL;
	struct lfs *fs = lfs_of_mount(mp);
	if (l->l_proc != nullptr)
		fs->lfs_cleaner_pid = l->l_proc->p_pid;
	if ((error = vfs_busy(mp, nullptr)) != 0)
		return error;
	const int32_t piece = whole ? MAX(cnt, 1) : CHUNK;
	struct block_info_old *o = (struct block_info_old *)kmem_alloc(
	    (size_t)piece * sizeof(*o), KM_SLEEP);
	struct block_info *n = (struct block_info *)kmem_alloc(
	    (size_t)piece * sizeof(*n), KM_SLEEP);
	uint8_t *u = (uint8_t *)syscallarg_uptr(blkiov);
	for (int32_t done = 0; done < cnt && error == 0;) {
		int32_t k = MIN(piece, cnt - done);
		size_t bytes = (size_t)k * sizeof(*o);
		error = copyin(u + (size_t)done * sizeof(*o), o, bytes);
		if (error)
			break;
		for (int32_t i = 0; i < k; i++) {
			n[i].bi_inode = o[i].bi_inode;
			n[i].bi_lbn = o[i].bi_lbn;
			n[i].bi_daddr = o[i].bi_daddr;
			n[i].bi_segcreate = (int64_t)o[i].bi_segcreate;
			n[i].bi_version = o[i].bi_version;
			n[i].bi_bp = o[i].bi_bp;
			n[i].bi_size = o[i].bi_size;
		}
		error = op(mp, n, k);
		if (error)
			break;
		for (int32_t i = 0; i < k; i++) {
			o[i].bi_inode = n[i].bi_inode;
			o[i].bi_lbn = n[i].bi_lbn;
			o[i].bi_daddr = n[i].bi_daddr;
			o[i].bi_segcreate = (uint32_t)n[i].bi_segcreate;
			o[i].bi_version = n[i].bi_version;
			o[i].bi_bp = n[i].bi_bp;
			o[i].bi_size = n[i].bi_size;
		}
		error = copyout(o, u + (size_t)done * sizeof(*o), bytes);
		done += k;
	}
	kmem_free(o, (size_t)piece * sizeof(*o));
	kmem_free(n, (size_t)piece * sizeof(*n));
	vfs_unbusy(mp, false, nullptr);
	return error;
}

int
wait_on(kcondvar_t *cv, const struct timeval *tv)
{
	struct timeval t = *tv;
	const int ticks = (t.tv_sec == 0 && t.tv_usec == 0) ? 0 : tvtohz(&t);
	mutex_enter(&lfs_lock);
	int error = cv_timedwait_sig(cv, &lfs_lock, ticks);
	mutex_exit(&lfs_lock);
	return error == ERESTART ? EINTR : 0;
}

// lfs_lock held.
void
sleeper_leave(struct lfs *fs)
{
	if (--fs->lfs_sleepers == 0)
		cv_broadcast(&fs->lfs_sleeperscv);
}

// A control command's wait: counted, so that the unmount can wake it and
// wait until it is over; none begins once the unmount has. The count and
// the sleep share one hold of the lock, so no wake-up falls between them.
int
counted_wait(struct lfs *fs, kcondvar_t *cv, const struct timeval *tv)
{
	struct timeval t = *tv;
	const int ticks = (t.tv_sec == 0 && t.tv_usec == 0) ? 0 : tvtohz(&t);
	int error = 0;
	mutex_enter(&lfs_lock);
	if (!fs->lfs_unmounting) {
		fs->lfs_sleepers++;
		error = cv_timedwait_sig(cv, &lfs_lock, ticks);
		sleeper_leave(fs);
	}
	mutex_exit(&lfs_lock);
	return error == ERESTART ? EINTR : 0;
}

} // namespace

// The unmount's first step: the waits and block calls of control
// commands are woken and let go of the volume before it goes.
void
lfs_sleepers_drain(struct lfs *fs)
{
	mutex_enter(&lfs_lock);
	fs->lfs_unmounting = true;
	while (fs->lfs_sleepers > 0) {
		cv_broadcast(&fs->lfs_nextsegcv);
		cv_broadcast(&lfs_allclean_cv);
		cv_wait(&fs->lfs_sleeperscv, &lfs_lock);
	}
	mutex_exit(&lfs_lock);
}

int
lfs_segwait(const fsid_t *fsid, const struct timeval *tv)
{
	if (fsid == nullptr)
		return wait_on(&lfs_allclean_cv, tv);
	struct mount *mp = lfs_mount_of(fsid);
	if (mp == nullptr)
		return ENOENT;
	int error = vfs_busy(mp, nullptr);
	if (error)
		return error;
	error = wait_on(&lfs_of_mount(mp)->lfs_nextsegcv, tv);
	vfs_unbusy(mp, false, nullptr);
	return error;
}

int
sys_lfs_bmapv(struct lwp *l, const struct sys_lfs_bmapv_args *uap, register_t *)
{
	return old_records(l, uap->fsidp, uap->blkiov, uap->blkcnt, BMAPV_MAX, lfs_bmapv_k, false);
}

int
sys_lfs_markv(struct lwp *l, const struct sys_lfs_markv_args *uap, register_t *)
{
	return old_records(l, uap->fsidp, uap->blkiov, uap->blkcnt, MARKV_MAX, lfs_markv_k, true);
}

int
sys_lfs_segclean(struct lwp *l, const struct sys_lfs_segclean_args *uap, register_t *)
{
	struct mount *mp;
	int error = entry_checks(l, uap->fsidp, &mp);
	if (error)
		return error;
	if ((error = vfs_busy(mp, nullptr)) != 0)
		return error;
	struct lfs *fs = lfs_of_mount(mp);
	lfs_seglock(fs, SEGM_PROT);
	error = lfs_do_segclean(fs, uap->segment);
	lfs_segunlock(fs);
	vfs_unbusy(mp, false, nullptr);
	return error;
}

int
sys___lfs_segwait50(struct lwp *l, const struct sys___lfs_segwait50_args *uap, register_t *)
{
	int error = kauth_authorize_generic(l->l_cred, KAUTH_GENERIC_ISSUSER, nullptr);
	if (error)
		return error;
	fsid_t fsid;
	if ((error = copyin(syscallarg_uptr(uap->fsidp), &fsid, sizeof(fsid))) != 0)
		return error;
	if (lfs_mount_of(&fsid) == nullptr)
		return ENOENT;
	struct timeval tv;
	memset(&tv, 0, sizeof(tv));
	if (uap->tv != 0) {
		uint8_t raw[12];
		if ((error = copyin(syscallarg_uptr(uap->tv), raw, sizeof(raw))) != 0)
			return error;
		int64_t sec;
		int32_t usec;
		memcpy(&sec, raw, 8);
		memcpy(&usec, raw + 8, 4);
		tv.tv_sec = sec;
		tv.tv_usec = usec;
		if (itimerfix(&tv) != 0)
			return EINVAL;
	}
	return lfs_segwait(&fsid, &tv);
}

// Releases the caller's log-wrap stop (lfs_lock held).
int
lfs_wrapgo(struct lfs *fs, int waitfor)
{
	if (fs->lfs_stoplwp != curlwp)
		return EBUSY;
	fs->lfs_stoplwp = nullptr;
	cv_signal(&fs->lfs_stopcv);
	if (fs->lfs_nowrap == 0)
		return 0;
	if (--fs->lfs_nowrap == 0) {
		// A pass granted under this stop must not outlive it.
		fs->lfs_wrappass = 0;
		fs->lfs_wrapstatus = LFS_WRAP_GOING;
		log(LOG_NOTICE, "%s: re-enabled log wrap\n", fs->lfs_sb.lfs_fsmnt);
		cv_broadcast(&fs->lfs_wrapcv);
		cv_broadcast(&fs->lfs_passcv);
		lfs_wakeup_cleaner(fs);
	}
	if (waitfor)
		(void)cv_wait_sig(&fs->lfs_nextsegcv, &lfs_lock);
	return 0;
}

namespace {

int
fcntl_blocks(struct mount *mp, struct lfs *fs, const struct lfs_fcntl_markv *fm, bool mark)
{
	if (fm->blkcnt < 0 || fm->blkcnt > MARKV_MAX)
		return EINVAL;
	if (curproc != nullptr)
		fs->lfs_cleaner_pid = curproc->p_pid;
	int error = vfs_busy(mp, nullptr);
	if (error)
		return error;
	const size_t bytes = (size_t)MAX(fm->blkcnt, 1) * sizeof(struct block_info);
	void *arr = kmem_alloc(bytes, KM_SLEEP);
	void *u = syscallarg_uptr(fm->blkiov);
	error = copyin(u, arr, (size_t)fm->blkcnt * sizeof(struct block_info));
	if (error == 0) {
		mutex_enter(&lfs_lock);
		fs->lfs_sleepers++;
		mutex_exit(&lfs_lock);
		error = mark ? lfs_markv_k(mp, arr, fm->blkcnt) : lfs_bmapv_k(mp, arr, fm->blkcnt);
		if (error == 0)
			error = copyout(arr, u, (size_t)fm->blkcnt * sizeof(struct block_info));
		mutex_enter(&lfs_lock);
		sleeper_leave(fs);
		mutex_exit(&lfs_lock);
	}
	kmem_free(arr, bytes);
	vfs_unbusy(mp, false, nullptr);
	return error;
}

int
fcntl_inval(struct lfs *fs, int seg)
{
	if (seg < 0 || (uint32_t)seg >= fs->lfs_sb.lfs_nseg)
		return EINVAL;
	struct seguse su;
	if (lfs_seguse_read(fs, (uint32_t)seg, &su) != 0)
		panic("lfs: ifile read: %d", EIO);
	if (su.su_nbytes != 0) {
		lfs_unset_inval_all(fs);
		return EBUSY;
	}
	return lfs_seguse_setflags(fs, (uint32_t)seg, SEGUSE_INVAL);
}

int
fcntl_stopwrap(struct lfs *fs, bool waitfor)
{
	mutex_enter(&lfs_lock);
	if (fs->lfs_stoplwp == curlwp) {
		mutex_exit(&lfs_lock);
		return EALREADY;
	}
	while (fs->lfs_stoplwp != nullptr)
		cv_wait(&fs->lfs_stopcv, &lfs_lock);
	fs->lfs_stoplwp = curlwp;
	if (fs->lfs_nowrap == 0)
		log(LOG_NOTICE, "%s: disabled log wrap\n", fs->lfs_sb.lfs_fsmnt);
	fs->lfs_nowrap++;
	int error = 0;
	if (waitfor) {
		log(LOG_DEBUG, "LFCNSTOPWRAP waiting for log wrap\n");
		error = cv_wait_sig(&fs->lfs_wrapcv, &lfs_lock);
		log(LOG_DEBUG, "LFCNSTOPWRAP done waiting\n");
		if (error)
			(void)lfs_wrapgo(fs, 0);
	}
	mutex_exit(&lfs_lock);
	return 0;
}

int
fcntl_wrappass(struct lfs *fs, struct vnode *vp, bool waitfor)
{
	struct inode *ip = VTOI(vp);
	const uint8_t bit = (uint8_t)(1u << ip->i_number);
	if (fs->lfs_wrapwait & bit)
		return EALREADY;
	mutex_enter(&lfs_lock);
	if (fs->lfs_stoplwp != curlwp) {
		mutex_exit(&lfs_lock);
		return EALREADY;
	}
	if (fs->lfs_nowrap == 0) {
		mutex_exit(&lfs_lock);
		return EBUSY;
	}
	fs->lfs_wrappass = 1;
	cv_broadcast(&fs->lfs_wrapcv);
	cv_broadcast(&fs->lfs_passcv);
	int error = 0;
	if (waitfor) {
		fs->lfs_wrapwait |= bit;
		log(LOG_DEBUG, "LFCNPASS waiting for log wrap\n");
		error = cv_wait_sig(&fs->lfs_wrapcv, &lfs_lock);
		log(LOG_DEBUG, "LFCNPASS done waiting\n");
		fs->lfs_wrapwait &= (uint8_t)~bit;
	}
	mutex_exit(&lfs_lock);
	return error;
}

int
fcntl_wait(struct lfs *fs, struct mount *mp, u_int cmd, const void *data)
{
	struct timeval tv;
	memset(&tv, 0, sizeof(tv));
	if (cmd == LFCNSEGWAIT || cmd == LFCNSEGWAITALL) {
		int64_t sec;
		int32_t usec;
		memcpy(&sec, data, 8);
		memcpy(&usec, (const uint8_t *)data + 8, 4);
		tv.tv_sec = sec;
		tv.tv_usec = usec;
	} else {
		int32_t w[2];
		memcpy(w, data, 8);
		tv.tv_sec = w[0];
		tv.tv_usec = w[1];
	}
	const bool all = cmd == LFCNSEGWAITALL || cmd == LFCNSEGWAITALL_COMPAT ||
	    cmd == LFCNSEGWAITALL_COMPAT_OUT;
	(void)mp;
	return counted_wait(fs, all ? &lfs_allclean_cv : &fs->lfs_nextsegcv, &tv);
}

} // namespace

int
lfs_fcntl(void *v)
{
	struct vop_fcntl_args *ap = (struct vop_fcntl_args *)v;
	struct vnode *vp = ap->a_vp;
	const u_int cmd = ap->a_command;
	struct inode *ip = VTOI(vp);
	if (ip == nullptr || (ip->i_number != 2 && ip->i_number != LFS_IFILE_INUM))
		return genfs_fcntl(v);
	if (((cmd >> 8) & 0xff) != 0xcc)
		return genfs_fcntl(v);
	struct mount *mp = vp->v_mount;
	if (mp->mnt_iflag & IMNT_UNMOUNT)
		return ESHUTDOWN;
	int error = kauth_authorize_generic(ap->a_cred, KAUTH_GENERIC_ISSUSER, nullptr);
	if (error)
		return error;
	struct lfs *fs = lfs_of_mount(mp);
	void *data = ap->a_data;
	switch (cmd) {
	case LFCNWRAPSTATUS:
		mutex_enter(&lfs_lock);
		*(int32_t *)data = fs->lfs_wrapstatus;
		mutex_exit(&lfs_lock);
		return 0;
	case LFCNSEGWAITALL_COMPAT:
	case LFCNSEGWAITALL_COMPAT_OUT:
	case LFCNSEGWAIT_COMPAT:
	case LFCNSEGWAIT_COMPAT_OUT:
	case LFCNSEGWAITALL:
	case LFCNSEGWAIT:
		return fcntl_wait(fs, mp, cmd, data);
	case LFCNBMAPV:
	case LFCNMARKV:
		return fcntl_blocks(mp, fs, (const struct lfs_fcntl_markv *)data, cmd == LFCNMARKV);
	case LFCNRECLAIM:
		if (fs->lfs_ronly)
			return EROFS;
		return lfs_segwrite(mp, SEGM_CKP | SEGM_FORCE_CKP | SEGM_SYNC);
	case LFCNIFILEFH_COMPAT:
		error = kauth_authorize_system(ap->a_cred, KAUTH_SYSTEM_FILEHANDLE, 0,
		    nullptr, nullptr, nullptr);
		if (error)
			return error;
		[[fallthrough]];
	case LFCNIFILEFH:
	case LFCNIFILEFH_32: {
		uint8_t *out = (uint8_t *)data;
		memcpy(out, &mp->mnt_stat.f_fsidx, 8);
		size_t fhsize = cmd == LFCNIFILEFH_COMPAT ? 16 : 20;
		return lfs_vptofh(fs->lfs_ivnode, out + 8, &fhsize);
	}
	case LFCNREWIND:
		return lfs_rewind(fs, *(int32_t *)data);
	case LFCNINVAL:
		return fcntl_inval(fs, *(int32_t *)data);
	case LFCNRESIZE:
		if (fs->lfs_ronly)
			return EROFS;
		return lfs_resize_fs(fs, *(int32_t *)data);
	case LFCNSTOPWRAP:
		return fcntl_stopwrap(fs, *(int32_t *)data == 1);
	case LFCNSTOPWRAP_COMPAT:
		return fcntl_stopwrap(fs, true);
	case LFCNWRAPGO:
	case LFCNWRAPGO_COMPAT:
		mutex_enter(&lfs_lock);
		error = lfs_wrapgo(fs, cmd == LFCNWRAPGO_COMPAT ? 1 : *(int32_t *)data);
		mutex_exit(&lfs_lock);
		return error;
	case LFCNWRAPPASS:
		return fcntl_wrappass(fs, vp, *(int32_t *)data != 0);
	default:
		return genfs_fcntl(v);
	}
}

// Its system calls' records.
SYSCALL_RECORD(SYS_lfs_bmapv, sys_lfs_bmapv, const struct sys_lfs_bmapv_args *);
SYSCALL_RECORD(SYS_lfs_markv, sys_lfs_markv, const struct sys_lfs_markv_args *);
SYSCALL_RECORD(SYS___lfs_segwait50, sys___lfs_segwait50, const struct sys___lfs_segwait50_args *);
SYSCALL_RECORD(SYS_lfs_segclean, sys_lfs_segclean, const struct sys_lfs_segclean_args *);
