// One log writer at a time: the segment lock, the gate that lets a writer
// wait for running directory operations, the memory a mount keeps aside
// for the segment writer, and the background thread "lfs_writer".

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/pool.h"
#include "sys/kthread.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/proc.h"
#include "sys/condvar.h"
#include "sys/timevar.h"
#include "lib/libkern/libkern.h"
#include "ufs/ufs/inode.h"
#include "ufs/lfs/lfs.h"
#include "ufs/lfs/lfs_extern.h"
#include "ufs/lfs/lfs_log.h"

#pragma weak lfs_flush_pchain

kmutex_t lfs_lock;
int lfs_writer_mounts;
int lfs_writer_running;
kcondvar_t lfs_allclean_cv;
const int lfs_res_qty[LFS_NB_COUNT] = {2, 1, 16, 16, 0, 1};

namespace {

kcondvar_t lfs_writer_cv;	// "lfswriter": the writer thread's wait
bool lfs_lock_ready;

pid_t
cur_pid(void)
{
	return curlwp->l_proc != nullptr ? curlwp->l_proc->p_pid : 0;
}

bool
held_by_me(const struct lfs *fs)
{
	return fs->lfs_seglockcount > 0 && fs->lfs_lockpid == cur_pid() &&
	    fs->lfs_locklwp == curlwp->l_lid;
}

void
release_lock(struct lfs *fs)
{
	mutex_enter(&lfs_lock);
	fs->lfs_seglockcount--;
	fs->lfs_lockpid = 0;
	fs->lfs_locklwp = 0;
	cv_broadcast(&fs->lfs_seglockcv);
	mutex_exit(&lfs_lock);
}

int32_t
res_size(const struct lfs *fs, int kind)
{
	switch (kind) {
	case LFS_NB_SUMMARY:
		return (int32_t)fs->lfs_sb.lfs_sumsize;
	case LFS_NB_SBLOCK:
		return LFS_SBPAD;
	case LFS_NB_IBLOCK:
		return (int32_t)fs->lfs_sb.lfs_bsize;
	case LFS_NB_CLUSTER:
		return 65536;
	case LFS_NB_BLKIOV:
		return 2097152;
	}
	return 0;
}

int
res_start(int kind)
{
	int start = 0;
	for (int k = 0; k < kind; k++)
		start += lfs_res_qty[k];
	return start;
}

unsigned
res_chain(const void *p)
{
	return (unsigned)(((uintptr_t)p >> 2) % LFS_RESHASH_WIDTH);
}

} // namespace

void
lfs_lock_init(void)
{
	if (lfs_lock_ready)
		return;
	mutex_init(&lfs_lock, MUTEX_DEFAULT, IPL_NONE);
	cv_init(&lfs_writer_cv, "lfswriter");
	cv_init(&lfs_allclean_cv, "segment");
	cv_init(&lfs_maxdirop_cv, "lfs_maxdirop");
	lfs_lock_ready = true;
}

void
lfs_seg_init(struct lfs *fs)
{
	cv_init(&fs->lfs_seglockcv, "lfs_seglock");
	cv_init(&fs->lfs_iocountcv, "lfs_iocount");
	cv_init(&fs->lfs_writercv, "lfs_writer");
	cv_init(&fs->lfs_diropscv, "lfs_dirops");
	cv_init(&fs->lfs_resblkcv, "lfs_malloc");
	cv_init(&fs->lfs_nextsegcv, "segment");
	cv_init(&fs->lfs_availcv, "cleaner");
	cv_init(&fs->lfs_stopcv, "lfsstop");
	cv_init(&fs->lfs_wrapcv, "segwrap");
	cv_init(&fs->lfs_passcv, "newseg");
	cv_init(&fs->lfs_sleeperscv, "lfs_sleepers");
	cv_init(&fs->lfs_notyetcv, "lfs_notyet");
	TAILQ_INIT(&fs->lfs_dchainhd);
	TAILQ_INIT(&fs->lfs_pchainhd);
}

void
lfs_seg_destroy(struct lfs *fs)
{
	cv_destroy(&fs->lfs_seglockcv);
	cv_destroy(&fs->lfs_iocountcv);
	cv_destroy(&fs->lfs_writercv);
	cv_destroy(&fs->lfs_diropscv);
	cv_destroy(&fs->lfs_resblkcv);
	cv_destroy(&fs->lfs_nextsegcv);
	cv_destroy(&fs->lfs_availcv);
	cv_destroy(&fs->lfs_stopcv);
	cv_destroy(&fs->lfs_wrapcv);
	cv_destroy(&fs->lfs_passcv);
	cv_destroy(&fs->lfs_sleeperscv);
	cv_destroy(&fs->lfs_notyetcv);
}

int
lfs_seglock(struct lfs *fs, unsigned long flags)
{
	mutex_enter(&lfs_lock);
	if (held_by_me(fs)) {
		fs->lfs_seglockcount++;
		fs->lfs_sp->seg_flags |= (uint16_t)flags;
		mutex_exit(&lfs_lock);
		return 0;
	}
	if (fs->lfs_seglockcount > 0 && (flags & SEGM_PAGEDAEMON)) {
		mutex_exit(&lfs_lock);
		return EWOULDBLOCK;
	}
	while (fs->lfs_seglockcount > 0)
		cv_wait(&fs->lfs_seglockcv, &lfs_lock);
	fs->lfs_seglockcount = 1;
	fs->lfs_lockpid = cur_pid();
	fs->lfs_locklwp = curlwp->l_lid;
	mutex_exit(&lfs_lock);
	lfs_enter_log("seglock", 0, flags);

	fs->lfs_cleanind = 0;
	rw_enter(&fs->lfs_fraglock, RW_WRITER);
	struct segment *sp = (struct segment *)pool_get(fs->lfs_segpool, PR_WAITOK);
	memset(sp, 0, sizeof(*sp));
	sp->seg_flags = (uint16_t)flags;
	fs->lfs_sp = sp;

	mutex_enter(&lfs_lock);
	fs->lfs_iocount++;
	fs->lfs_startseg = fs->lfs_sb.lfs_curseg;
	mutex_exit(&lfs_lock);
	return 0;
}

void
lfs_segunlock(struct lfs *fs)
{
	mutex_enter(&lfs_lock);
	if (fs->lfs_seglockcount == 0) {
		mutex_exit(&lfs_lock);
		panic("Seglock not held");
	}
	if (fs->lfs_seglockcount > 1) {
		fs->lfs_seglockcount--;
		mutex_exit(&lfs_lock);
		return;
	}
	struct segment *sp = fs->lfs_sp;
	const uint16_t flags = sp->seg_flags;
	fs->lfs_sp = nullptr;
	if (--fs->lfs_iocount <= 1)
		cv_broadcast(&fs->lfs_iocountcv);
	mutex_exit(&lfs_lock);
	if (!(flags & SEGM_SYNC))
		pool_put(fs->lfs_segpool, sp);
	if (!(flags & SEGM_CKP)) {
		lfs_enter_log("segunlock_std", 0, flags);
		release_lock(fs);
	}

	if (flags & SEGM_SYNC) {
		mutex_enter(&lfs_lock);
		while ((flags & SEGM_CKP) && fs->lfs_iocount > 0)
			cv_wait(&fs->lfs_iocountcv, &lfs_lock);
		while (sp->seg_iocount > 0)
			cv_wait(&fs->lfs_iocountcv, &lfs_lock);
		mutex_exit(&lfs_lock);
		pool_put(fs->lfs_segpool, sp);
	}
	if (flags & SEGM_CKP) {
		// The superblock names the log only once all of it is on disk.
		mutex_enter(&lfs_lock);
		while (fs->lfs_iocount > 0)
			cv_wait(&fs->lfs_iocountcv, &lfs_lock);
		mutex_exit(&lfs_lock);
		fs->lfs_nactive = 0;
		const int active = fs->lfs_activesb;
		if (flags & SEGM_SYNC)
			(void)lfs_writesuper(fs, fs->lfs_sb.lfs_sboffs[active]);
		(void)lfs_writesuper(fs, fs->lfs_sb.lfs_sboffs[1 - active]);
		struct mount *mp = fs->lfs_ivnode != nullptr ? fs->lfs_ivnode->v_mount : nullptr;
		if (mp == nullptr || !(mp->mnt_iflag & IMNT_UNMOUNT)) {
			lfs_auto_segclean(fs);
			if (flags & SEGM_SYNC)
				lfs_auto_segclean(fs);
		}
		fs->lfs_activesb = (uint16_t)(1 - active);
		lfs_enter_log("segunlock_ckp", 0, flags);
		release_lock(fs);
	}
	rw_exit(&fs->lfs_fraglock);
}

int
lfs_writer_enter(struct lfs *fs, const char *)
{
	mutex_enter(&lfs_lock);
	fs->lfs_writer++;
	// A thread inside a change of its own waits only for the others.
	while (fs->lfs_dirops > lfs_dirop_depth_locked(fs)) {
		fs->lfs_diropwait++;
		cv_wait(&fs->lfs_writercv, &lfs_lock);
		fs->lfs_diropwait--;
	}
	mutex_exit(&lfs_lock);
	return 0;
}

void
lfs_writer_leave(struct lfs *fs)
{
	mutex_enter(&lfs_lock);
	if (--fs->lfs_writer == 0)
		cv_broadcast(&fs->lfs_diropscv);
	mutex_exit(&lfs_lock);
}

void
lfs_wakeup_cleaner(struct lfs *fs)
{
	if (fs->lfs_nowrap > 0)
		return;
	cv_broadcast(&fs->lfs_nextsegcv);
	cv_broadcast(&lfs_allclean_cv);
}

// A segment turns clean only when both checkpoints agree it holds
// nothing: dirty, empty and not active in both flag arrays.
int
lfs_auto_segclean(struct lfs *fs)
{
	if (fs->lfs_suflags[0] == nullptr)
		return 0;
	const uint32_t mask = SEGUSE_ACTIVE | SEGUSE_DIRTY | SEGUSE_EMPTY;
	const uint32_t want = SEGUSE_DIRTY | SEGUSE_EMPTY;
	int error = 0;
	for (uint32_t i = 0; i < fs->lfs_sb.lfs_nseg; i++) {
		if ((fs->lfs_suflags[0][i] & mask) == want &&
		    (fs->lfs_suflags[1][i] & mask) == want)
			error = lfs_do_segclean(fs, i);
		const int from = fs->lfs_activesb;
		fs->lfs_suflags[1 - from][i] = fs->lfs_suflags[from][i];
	}
	return error;
}

void
lfs_setup_resblks(struct lfs *fs)
{
	fs->lfs_resblk = (struct lfs_res_blk *)kmem_zalloc(
	    LFS_N_RESBLK * sizeof(struct lfs_res_blk), KM_SLEEP);
	memset(fs->lfs_reshash, 0, sizeof(fs->lfs_reshash));
	for (int kind = 0; kind < LFS_NB_COUNT; kind++) {
		const int start = res_start(kind);
		for (int i = 0; i < lfs_res_qty[kind]; i++) {
			struct lfs_res_blk *re = &fs->lfs_resblk[start + i];
			re->size = res_size(fs, kind);
			re->p = kmem_alloc((size_t)re->size, KM_SLEEP);
		}
	}
	fs->lfs_clpool = (struct pool *)kmem_zalloc(sizeof(struct pool), KM_SLEEP);
	pool_init(fs->lfs_clpool, sizeof(struct lfs_cluster), 0, 0, 0, "lfsclpl", nullptr,
	    IPL_NONE);
	fs->lfs_segpool = (struct pool *)kmem_zalloc(sizeof(struct pool), KM_SLEEP);
	pool_init(fs->lfs_segpool, sizeof(struct segment), 0, 0, 0, "lfssegpool", nullptr,
	    IPL_NONE);
	fs->lfs_bppn = lfs_bpp_count(&fs->lfs_sb);
	fs->lfs_bpppool = (struct pool *)kmem_zalloc(sizeof(struct pool), KM_SLEEP);
	pool_init(fs->lfs_bpppool, fs->lfs_bppn * sizeof(struct buf *), 0, 0, 0, "lfsbpppl",
	    nullptr, IPL_NONE);
}

// A partial segment's buffers: no more than its fragments and no more
// than its summary has block numbers for, each with the summary's and
// one more slot.
uint32_t
lfs_bpp_count(const struct lfs_superblock *sb)
{
	const uint32_t segbytes = sb->lfs_version == 1 ? sb->lfs_ssize << sb->lfs_bshift :
	    sb->lfs_ssize;
	const uint32_t hdr = sb->lfs_version == 1 ? SEGSUM_SIZE_V1 : SEGSUM_SIZE_V2;
	const uint32_t byfrags = segbytes / sb->lfs_fsize + 2;
	const uint32_t bysum = (sb->lfs_sumsize - hdr) / 4 + 2;
	return byfrags < bysum ? byfrags : bysum;
}

void
lfs_free_resblks(struct lfs *fs)
{
	if (fs->lfs_resblk == nullptr)
		return;
	mutex_enter(&lfs_lock);
	for (int i = 0; i < LFS_N_RESBLK; i++) {
		struct lfs_res_blk *re = &fs->lfs_resblk[i];
		while (re->inuse)
			cv_wait(&fs->lfs_resblkcv, &lfs_lock);
		if (re->p != nullptr)
			kmem_free(re->p, (size_t)re->size);
		re->p = nullptr;
	}
	mutex_exit(&lfs_lock);
	kmem_free(fs->lfs_resblk, LFS_N_RESBLK * sizeof(struct lfs_res_blk));
	fs->lfs_resblk = nullptr;
	struct pool **pools[] = {&fs->lfs_clpool, &fs->lfs_segpool, &fs->lfs_bpppool};
	for (struct pool **pp : pools) {
		if (*pp == nullptr)
			continue;
		pool_destroy(*pp);
		kmem_free(*pp, sizeof(struct pool));
		*pp = nullptr;
	}
}

namespace {

// Ordinary memory carries its size and its header's in the 16 bytes
// before it, so `lfs_free` needs neither. A block of a page or more
// starts on a page, as a reserved one does (a cluster's area is handed
// to the device whole).
void *
plain_alloc(size_t size, km_flag_t flags)
{
	const size_t hdr = size >= PAGE_SIZE ? PAGE_SIZE : 16;
	char *q = (char *)kmem_alloc(size + hdr, flags);
	if (q == nullptr)
		return nullptr;
	size_t *h = (size_t *)(q + hdr - 16);
	h[0] = size + hdr;
	h[1] = hdr;
	return q + hdr;
}

void
plain_free(void *p)
{
	const size_t *h = (const size_t *)((char *)p - 16);
	kmem_free((char *)p - h[1], h[0]);
}

} // namespace

void *
lfs_malloc_wait(size_t size)
{
	return plain_alloc(size, KM_SLEEP);
}

// Never null: a reserved block of the kind is handed out when the kernel
// has no memory at once, and the caller waits for one to come back.
void *
lfs_malloc(struct lfs *fs, size_t size, int kind)
{
	if (lfs_res_qty[kind] > 0) {
		void *q = plain_alloc(size, KM_NOSLEEP);
		if (q != nullptr)
			return q;
	} else {
		return plain_alloc(size, KM_SLEEP);
	}
	KASSERT(size <= (size_t)res_size(fs, kind));
	const int start = res_start(kind);
	mutex_enter(&lfs_lock);
	for (;;) {
		for (int i = 0; i < lfs_res_qty[kind]; i++) {
			struct lfs_res_blk *re = &fs->lfs_resblk[start + i];
			if (re->inuse)
				continue;
			re->inuse = 1;
			struct lfs_res_blk **head = &fs->lfs_reshash[res_chain(re->p)];
			re->next = *head;
			if (re->next != nullptr)
				re->next->prevp = &re->next;
			re->prevp = head;
			*head = re;
			mutex_exit(&lfs_lock);
			return re->p;
		}
		cv_wait(&fs->lfs_resblkcv, &lfs_lock);
	}
}

void
lfs_free(struct lfs *fs, void *p)
{
	mutex_enter(&lfs_lock);
	for (struct lfs_res_blk *re = fs->lfs_reshash[res_chain(p)]; re != nullptr; re = re->next) {
		if (re->p != p)
			continue;
		*re->prevp = re->next;
		if (re->next != nullptr)
			re->next->prevp = re->prevp;
		re->next = nullptr;
		re->prevp = nullptr;
		re->inuse = 0;
		cv_broadcast(&fs->lfs_resblkcv);
		mutex_exit(&lfs_lock);
		return;
	}
	mutex_exit(&lfs_lock);
	plain_free(p);
}

int lfs_do_flush;

namespace {

// One pass over the mounted volumes: a volume short of clean segments
// wakes its cleaner. True while a volume is mounted or being set up.
bool
writer_pass(int *wrote)
{
	int found = 0, skipped = 0;
	struct mount *mp, *nmp;
	mutex_enter(&mountlist_lock);
	for (mp = TAILQ_FIRST(&mountlist); mp != nullptr; mp = nmp) {
		if (vfs_busy(mp, &nmp) != 0) {
			skipped++;
			continue;
		}
		if (strncmp(mp->mnt_stat.f_fstypename, "lfs", 32) == 0 && mp->mnt_data != nullptr) {
			struct lfs *fs = (struct lfs *)VFSTOUFS(mp)->um_fs;
			found++;
			mutex_enter(&lfs_lock);
			const int32_t offset = fs->lfs_sb.lfs_offset;
			bool paging = false;
			if (fs->lfs_ronly ||
			    (fs->lfs_nowrap && fs->lfs_sb.lfs_nextseg < fs->lfs_sb.lfs_curseg)) {
				// Held at the log wrap: left alone.
			} else if (fs->lfs_sb.lfs_nclean < fs->lfs_sb.lfs_resvseg) {
				// Writing now could use the last clean segments.
				lfs_wakeup_cleaner(fs);
			} else if (((uint32_t)fs->lfs_dirvcount > lfs_max_fsdirop(fs) ||
			    lfs_dirvcount_all > lfs_max_dirop()) && fs->lfs_dirops == 0) {
				// Too many marked vnodes: write them so they are let go.
				lfs_flush_fs(fs, SEGM_CKP);
			} else if (fs->lfs_pdflush > 0) {
				// Too many pages held for the log.
				lfs_flush_fs(fs, SEGM_SINGLE);
			} else {
				paging = !TAILQ_EMPTY(&fs->lfs_pchainhd);
			}
			mutex_exit(&lfs_lock);
			// Files the page daemon could not write.
			if (paging && lfs_flush_pchain != nullptr)
				(void)lfs_flush_pchain(fs);
			mutex_enter(&lfs_lock);
			if (fs->lfs_sb.lfs_offset != offset)
				(*wrote)++;
			mutex_exit(&lfs_lock);
		}
		vfs_unbusy(mp, false, &nmp);
	}
	mutex_exit(&mountlist_lock);
	mutex_enter(&lfs_lock);
	// A volume whose mount has not reached the list yet keeps the thread.
	const bool keep = found > 0 || skipped > 0 || lfs_writer_mounts > 0;
	if (!keep)
		lfs_writer_running = 0;
	mutex_exit(&lfs_lock);
	return keep;
}

// Buffers and pages held for the logs of all volumes together: a limit
// below zero (a tiny cache) is no limit, as an unsigned compare has it.
bool
global_pressure(void)
{
	const int nb = lfs_max_bufs();
	const long nbytes = lfs_max_bytes();
	return lfs_do_flush || (nb >= 0 && locked_queue_count > nb) ||
	    (nbytes >= 0 && locked_queue_bytes > nbytes) || lfs_subsys_pages > lfs_max_pages();
}

void
lfs_writerd(void *)
{
	int wrote = 0;
	for (;;) {
		mutex_enter(&lfs_lock);
		// A pass that wrote is followed by the next at once.
		if (wrote == 0)
			(void)cv_timedwait(&lfs_writer_cv, &lfs_lock, hz / 10 + 1);
		// One write of every volume a pass; the pass over the mounts
		// still comes, so the thread can end.
		if (global_pressure()) {
			lfs_flush(nullptr, SEGM_WRITERD, 0);
			lfs_do_flush = 0;
		}
		mutex_exit(&lfs_lock);
		wrote = 0;
		if (!writer_pass(&wrote))
			break;
	}
	kthread_exit(0);
}

} // namespace

void
lfs_wakeup_writerd(void)
{
	if (lfs_lock_ready)
		cv_broadcast(&lfs_writer_cv);
}

void
lfs_pchain_add(struct lfs *fs, struct inode *ip)
{
	mutex_enter(&lfs_lock);
	if (!(ip->i_flag & IN_PAGING)) {
		ip->i_flag |= IN_PAGING;
		TAILQ_INSERT_TAIL(&fs->lfs_pchainhd, ip, i_lfs_pchain);
	}
	lfs_wakeup_writerd();
	mutex_exit(&lfs_lock);
}

int
lfs_writer_start(void)
{
	mutex_enter(&lfs_lock);
	if (lfs_writer_running) {
		mutex_exit(&lfs_lock);
		return 0;
	}
	lfs_writer_running = 1;
	mutex_exit(&lfs_lock);
	int error = kthread_create(LFS_WRITER_PRI, KTHREAD_MPSAFE, nullptr, lfs_writerd, nullptr,
	    nullptr, "lfs_writer");
	if (error) {
		mutex_enter(&lfs_lock);
		lfs_writer_running = 0;
		mutex_exit(&lfs_lock);
	}
	return error;
}
