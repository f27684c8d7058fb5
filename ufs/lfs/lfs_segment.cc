// The segment writer. A write takes the segment lock after directory
// operations and other changes have drained, gathers the dirty buffers
// of its vnodes into partial segments (regular files first, then the
// vnodes of directory operations; a cleaner's write only what it moved;
// data blocks in ascending order, then indirect blocks level by level),
// gives each its address, copies changed inodes into inode blocks and
// their addresses into the inode map. A checkpoint (asked for, or forced
// by the log's state) ends with the ifile and the superblocks; any other
// write is partial segments only, and the ifile's changes wait in memory
// for the next checkpoint.
//
// A partial segment is laid out in one staging area; once it is closed
// its pieces are copied into clusters of at most 64 KiB, each with an
// area of its own from the mount's reserve, so the summary's checksums
// cover exactly what reaches the disk. The clusters are asynchronous: the
// writer goes on gathering while they are in flight, and their
// completion runs on the VM system's completion thread ("aiodoned"),
// which lets the written buffers go and gives the areas back. A
// checkpoint waits for every partial segment before its superblock.
// Mount does not roll the log forward: partial segments after the last
// checkpoint are lost at a crash, so an fsync stays a checkpoint.

#include "sys/param.h"
#include "sys/time.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/kmem.h"
#include "sys/pool.h"
#include "sys/mount.h"
#include "sys/vnode.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/syslog.h"
#include "sys/timevar.h"
#include "miscfs/specfs/specdev.h"
#include "lib/libkern/libkern.h"
#include "ufs/ufs/inode.h"
#include "ufs/ufs/ufs_extern.h"
#include "ufs/ffs/fs.h"
#include "ufs/lfs/lfs.h"
#include "ufs/lfs/lfs_extern.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pager.h"
#include "sys/workqueue.h"
#include "ufs/lfs/lfs_log.h"

namespace {

constexpr uint32_t LFS_IN_ALLMOD = IN_ACCESS | IN_CHANGE | IN_UPDATE | IN_MODIFIED |
    IN_ACCESSED | IN_CLEANING | IN_MODIFY;
constexpr uint32_t CHUNKSIZE = 65536;
constexpr uint32_t STAGE_MAX = 1u << 20;
constexpr uint32_t NO_IB = 0xFFFFFFFFu;
// Partial segments in flight at once on a volume (each holds its staging
// area until written).
constexpr int MAX_INFLIGHT = 4;
// Places of the counters in vfs.lfs.stats.
enum { ST_SEGSUSED, ST_PSEGWRITES, ST_PSYNCWRITES, ST_PCLEANWRITES, ST_BLOCKTOT,
	ST_CLEANBLOCKS, ST_NCHECKPOINTS, ST_NWRITES, ST_NSYNC_WRITES, ST_VFLUSH = 12,
    ST_SEGS_RECLAIMED = 15 };

void
count(int which, int n = 1)
{
	if (lfs_dostats)
		lfs_stats[which] += n;
}

int32_t
frags(const struct lfs *fs, uint64_t bytes)
{
	return (int32_t)((bytes + fs->lfs_sb.lfs_fsize - 1) >> fs->lfs_sb.lfs_ffshift);
}

int32_t
seg_addr(const struct lfs *fs, uint32_t seg)
{
	return fs->lfs_sb.lfs_start + (int32_t)seg * fs->lfs_seglen;
}

uint32_t
seg_of(const struct lfs *fs, int32_t daddr)
{
	return (uint32_t)((daddr - fs->lfs_sb.lfs_start) / fs->lfs_seglen);
}

uint32_t
sum_hdr(const struct lfs *fs)
{
	return fs->lfs_sb.lfs_version == 1 ? SEGSUM_SIZE_V1 : SEGSUM_SIZE_V2;
}

struct segsum *
sum_of(struct segment *sp)
{
	return (struct segsum *)sp->stage;
}

struct finfo *
fip_of(struct segment *sp)
{
	return (struct finfo *)(sp->stage + sp->fip);
}

// The segment usage entry of a segment, read for change.
int
su_get(struct lfs *fs, uint32_t seg, struct buf **bpp, struct seguse *su, size_t *off)
{
	const struct lfs_superblock *sb = &fs->lfs_sb;
	size_t esz = sb->lfs_version == 1 ? SEGUSE_SIZE_V1 : SEGUSE_SIZE_V2;
	int error = bread(fs->lfs_ivnode, (daddr_t)(sb->lfs_cleansz + seg / sb->lfs_sepb),
	    (int)sb->lfs_bsize, nullptr, 0, bpp);
	if (error) {
		if (*bpp != nullptr)
			brelse(*bpp, 0);
		*bpp = nullptr;
		return error;
	}
	*off = (seg % sb->lfs_sepb) * esz;
	memset(su, 0, sizeof(*su));
	memcpy(su, (uint8_t *)(*bpp)->b_data + *off, esz);
	return 0;
}

void
su_put(struct lfs *fs, uint32_t seg, struct buf *bp, struct seguse *su, size_t off)
{
	size_t esz = fs->lfs_sb.lfs_version == 1 ? SEGUSE_SIZE_V1 : SEGUSE_SIZE_V2;
	if (su->su_nbytes == 0)
		su->su_flags |= SEGUSE_EMPTY;
	else
		su->su_flags &= ~SEGUSE_EMPTY;
	if (fs->lfs_suflags[0] != nullptr && seg < fs->lfs_sb.lfs_nseg)
		fs->lfs_suflags[fs->lfs_activesb][seg] = su->su_flags;
	memcpy((uint8_t *)bp->b_data + off, su, esz);
	(void)lfs_bwrite_logged(bp);
}

struct segment *
sp_of(struct lfs *fs)
{
	return fs->lfs_sp;
}

bool
ifile_dirty(struct lfs *fs)
{
	struct vnode *ivp = fs->lfs_ivnode;
	mutex_enter(&bufcache_lock);
	bool dirty = false;
	struct buf *bp;
	LIST_FOREACH(bp, &ivp->v_dirtyblkhd, b_vnbufs) {
		if ((bp->b_oflags & BO_DELWRI) && !(bp->b_flags & B_GATHERED)) {
			dirty = true;
			break;
		}
	}
	mutex_exit(&bufcache_lock);
	return dirty;
}

void lfs_writeseg(struct lfs *, struct segment *);

// While log wrap is stopped, the writer does not go back to a lower
// segment until the stop is lifted or one pass is granted; it looks
// again every ten seconds. The holder of the stop passes: only it could
// release itself.
void
lfs_wrapwait(struct lfs *fs)
{
	struct lfs_superblock *sb = &fs->lfs_sb;
	mutex_enter(&lfs_lock);
	while (sb->lfs_nextseg < sb->lfs_curseg && fs->lfs_nowrap > 0) {
		if (fs->lfs_wrappass || fs->lfs_stoplwp == curlwp) {
			log(LOG_NOTICE, "%s: wrappass=%d\n", sb->lfs_fsmnt, fs->lfs_wrappass);
			fs->lfs_wrappass = 0;
			break;
		}
		fs->lfs_wrapstatus = LFS_WRAP_WAITING;
		cv_broadcast(&fs->lfs_wrapcv);
		log(LOG_NOTICE, "%s: waiting at log wrap\n", sb->lfs_fsmnt);
		(void)cv_timedwait(&fs->lfs_passcv, &lfs_lock, 10 * hz);
	}
	fs->lfs_wrapstatus = LFS_WRAP_GOING;
	mutex_exit(&lfs_lock);
}

// A taken segment that holds no bytes but lacks the empty mark (a volume
// written elsewhere) gets it, so the checkpoints can clean it.
void
mark_empty(struct lfs *fs, uint32_t s)
{
	struct buf *bp;
	struct seguse su;
	size_t off;
	if (su_get(fs, s, &bp, &su, &off) != 0)
		panic("lfs: ifile read: %d", EIO);
	if (su.su_nbytes == 0 && !(su.su_flags & SEGUSE_EMPTY))
		su_put(fs, s, bp, &su, off);
	else
		brelse(bp, 0);
}

// Opens the next partial segment; begins a new segment when the current
// one has no more than a block left.
void
lfs_initseg(struct lfs *fs, struct segment *sp)
{
	struct lfs_superblock *sb = &fs->lfs_sb;
	const int32_t left = (int32_t)sb->lfs_fsbpseg - (sb->lfs_offset - sb->lfs_curseg);
	sp->newseg = false;
	if (left > (int32_t)sb->lfs_frag) {
		sp->seg_number = seg_of(fs, sb->lfs_curseg);
		sp->seg_bytes_left = left << sb->lfs_ffshift;
	} else {
		mutex_enter(&lfs_lock);
		sb->lfs_avail -= left;
		mutex_exit(&lfs_lock);
		lfs_wakeup_cleaner(fs);
		lfs_wrapwait(fs);
		// The new segment's usage entry is taken now.
		uint32_t seg = seg_of(fs, sb->lfs_nextseg);
		struct buf *bp;
		struct seguse su;
		size_t off;
		if (su_get(fs, seg, &bp, &su, &off) != 0)
			panic("lfs: ifile read: %d", EIO);
		su.su_flags |= SEGUSE_DIRTY | SEGUSE_ACTIVE;
		su.su_nbytes = 0;
		su.su_nsums = su.su_ninos = 0;
		const bool hassb = (su.su_flags & SEGUSE_SUPERBLOCK) != 0;
		su_put(fs, seg, bp, &su, off);
		struct cleanerinfo *ci;
		if (lfs_cleaner_get(fs, &bp, &ci) != 0)
			panic("lfs: ifile read");
		ci->ci_clean--;
		ci->ci_dirty++;
		sb->lfs_nclean = ci->ci_clean;
		ci->ci_bfree = sb->lfs_bfree;
		ci->ci_avail = sb->lfs_avail - fs->lfs_ravail;
		(void)lfs_bwrite_logged(bp);
		sb->lfs_lastseg = sb->lfs_curseg;
		sb->lfs_curseg = sb->lfs_nextseg;
		// The next segment: the first clean one after this, counting a
		// segment cleaned since the last checkpoint as taken at first.
		const uint32_t s0 = (seg_of(fs, sb->lfs_curseg) + sb->lfs_interleave) % sb->lfs_nseg;
		uint32_t s = s0;
		int pass = 1;
		for (;;) {
			s = (s + 1) % sb->lfs_nseg;
			if (s == s0 && ++pass > 2)
				panic("lfs_nextseg: no clean segments");
			uint32_t fl = fs->lfs_suflags[fs->lfs_activesb][s];
			if (s == seg)
				continue;
			if (!(fl & SEGUSE_DIRTY) && (pass == 2 || !(fl & SEGUSE_INVAL)))
				break;
			if (!(fl & SEGUSE_EMPTY))
				mark_empty(fs, s);
		}
		// Taking a segment marked invalid ends every invalid mark.
		if (pass == 2)
			lfs_unset_inval_all(fs);
		fs->lfs_nactive++;
		count(ST_SEGSUSED);
		sb->lfs_nextseg = seg_addr(fs, s);
		sb->lfs_offset = sb->lfs_curseg;
		sp->seg_number = seg;
		sp->seg_bytes_left = (int32_t)sb->lfs_fsbpseg << sb->lfs_ffshift;
		if (hassb) {
			sb->lfs_offset += LFS_SBPAD >> sb->lfs_ffshift;
			sp->seg_bytes_left -= LFS_SBPAD;
		}
		if (sb->lfs_version == 2 && seg == 0 &&
		    sb->lfs_start < (LFS_LABELPAD >> sb->lfs_ffshift)) {
			sb->lfs_offset += (LFS_LABELPAD >> sb->lfs_ffshift) - sb->lfs_start;
			sp->seg_bytes_left -= LFS_LABELPAD - (sb->lfs_start << sb->lfs_ffshift);
		}
		sp->newseg = true;
	}
	sb->lfs_lastpseg = sb->lfs_offset;
	sp->pstart = sb->lfs_offset;
	if (sp->seg_flags & SEGM_CLEAN) {
		fs->lfs_cleanint[fs->lfs_cleanind++] = sb->lfs_offset;
		// The record is full: once the cleaner's writes are down no
		// reader needs it (the lock itself holds one count).
		if (fs->lfs_cleanind >= LFS_MAX_CLEANIND) {
			mutex_enter(&lfs_lock);
			while (fs->lfs_iocount > 1)
				cv_wait(&fs->lfs_iocountcv, &lfs_lock);
			mutex_exit(&lfs_lock);
			fs->lfs_cleanind = 0;
		}
	}
	if (sp->stage == nullptr) {
		sp->stagecap = MIN(STAGE_MAX, sb->lfs_fsbpseg << sb->lfs_ffshift);
		sp->stage = (uint8_t *)kmem_alloc(sp->stagecap, KM_SLEEP);
	}
	if (sp->items == nullptr) {
		sp->maxitems = (int)(sp->stagecap >> sb->lfs_ffshift) + 1;
		sp->items = (struct lfs_pitem *)kmem_alloc(sizeof(*sp->items) * sp->maxitems,
		    KM_SLEEP);
	}
	sp->nitems = 0;
	sp->ib_off = NO_IB;
	sp->ninodes = sp->nib = sp->databytes = 0;
	// Each piece is zeroed as it is laid out: clearing the whole area
	// for every partial segment cost more than writing it.
	memset(sp->stage, 0, (size_t)frags(fs, sb->lfs_sumsize) << sb->lfs_ffshift);
	struct segsum *ss = sum_of(sp);
	ss->ss_nextseg = sb->lfs_nextseg;
	ss->ss_magic = SS_MAGIC;
	if (sp->dirop_seq)
		ss->ss_flags |= SS_DIROP | SS_CONT;
	sp->fip = sum_hdr(fs);
	const int32_t sumfr = frags(fs, sb->lfs_sumsize);
	sp->stageused = (uint32_t)sumfr << sb->lfs_ffshift;
	sb->lfs_offset += sumfr;
	sp->seg_bytes_left -= (int32_t)sp->stageused;
	sp->sum_bytes_left = (int32_t)(sb->lfs_sumsize - sum_hdr(fs));
	if (sp->stagecap < (uint32_t)sp->seg_bytes_left + sp->stageused)
		sp->seg_bytes_left = (int32_t)(sp->stagecap - sp->stageused);
}

// A partial segment in flight: the vnodes' own buffers it holds, which
// stay on the locked queue until their copy is on disk (read from the
// device before, they would be older).
struct pwrite {
	struct lfs *fs;
	uint32_t len;			// bytes of the partial segment
	struct lfs_pitem *items;	// its pieces in staging order
	int	nitems;
	int	pending;		// clusters in flight, under lfs_lock
	int	error;
	int32_t	pstart;
	struct segment *sp;		// a synchronous write's record
};

// A member is on disk: it leaves the locked queue unless it was made
// dirty or gathered again meanwhile.
void
cluster_release(struct buf *bp)
{
	mutex_enter(&bufcache_lock);
	if (!(bp->b_oflags & BO_DELWRI) && !(bp->b_cflags & BC_BUSY) &&
	    !(bp->b_flags & B_GATHERED))
		lfs_unlock_buf(bp);
	if (!(bp->b_oflags & BO_DELWRI) && !(bp->b_flags & B_LOCKED) &&
	    bp->b_freelistindex == BQ_LOCKED && !(bp->b_cflags & BC_BUSY)) {
		// Off the locked queue onto the ordinary one.
		bremfree(bp);
		bp->b_cflags |= BC_BUSY;
		brelsel(bp, 0);
	}
	mutex_exit(&bufcache_lock);
}

void
pwrite_done(struct pwrite *pw)
{
	struct lfs *fs = pw->fs;
	if (pw->error != 0)
		printf("%s: log write error %d at %d\n", fs->lfs_sb.lfs_fsmnt, pw->error, pw->pstart);
	if (pw->items != nullptr)
		kmem_free(pw->items, sizeof(*pw->items) * (size_t)pw->nitems);
	mutex_enter(&lfs_lock);
	fs->lfs_iocount--;
	// Checkpoints, synchronous writers and the in-flight bound wait here.
	cv_broadcast(&fs->lfs_iocountcv);
	mutex_exit(&lfs_lock);
	kmem_free(pw, sizeof(*pw));
}

// On the completion thread: one cluster is on disk.
void
lfs_cluster_aiodone(struct buf *bp)
{
	struct lfs_cluster *cl = (struct lfs_cluster *)bp->b_private;
	struct pwrite *pw = (struct pwrite *)cl->pw;
	struct lfs *fs = cl->fs;
	const int error = bp->b_error;
	void *area = bp->b_data;
	putiobuf(bp);
	for (int i = cl->bufcount - 1; i >= 0; i--)
		cluster_release(cl->bpp[i]);
	if (cl->flags & LFS_CL_MALLOC)
		lfs_free(fs, area);
	mutex_enter(&lfs_lock);
	if (error != 0 && pw->error == 0)
		pw->error = error;
	if (cl->flags & LFS_CL_SYNC) {
		if (--cl->seg->seg_iocount == 0)
			cv_broadcast(&fs->lfs_iocountcv);
	}
	const bool last = --pw->pending == 0;
	mutex_exit(&lfs_lock);
	pool_put(fs->lfs_bpppool, cl->bpp);
	pool_put(fs->lfs_clpool, cl);
	if (last)
		pwrite_done(pw);
}

// Called by biodone: the rest runs on the completion thread, which may
// take the buffer cache's and the volume's locks.
void
lfs_cluster_callback(struct buf *bp)
{
	bp->b_iodone = lfs_cluster_aiodone;
	if (uvm.aiodone_queue == nullptr) {
		lfs_cluster_aiodone(bp);
		return;
	}
	workqueue_enqueue(uvm.aiodone_queue, (struct work *)bp, nullptr);
}

// Piece p of a partial segment: the summary (0), then each buffer or
// inode block up to where the next one begins.
uint32_t
piece_start(const struct pwrite *pw, int p)
{
	return p == 0 ? 0 : p <= pw->nitems ? pw->items[p - 1].off : pw->len;
}

// The pieces from `first` that make one cluster: whole pieces of at most
// CHUNKSIZE bytes together. `lead`, where the cluster's area begins in
// its page, counts too, so a cluster never spans more pages than a
// controller maps for 64 KiB (an area on a page boundary holds 64 KiB).
int
cluster_end(const struct pwrite *pw, int first, uint32_t lead)
{
	const uint32_t start = piece_start(pw, first);
	int p = first + 1;
	while (p <= pw->nitems && piece_start(pw, p + 1) - start + lead <= CHUNKSIZE)
		p++;
	return p;
}

// One cluster to be: its pieces and its 64 KiB area.
struct clplan {
	int	first, end;
	uint8_t	*area;
};

// Starts the clusters of a closed partial segment, each from its area.
void
write_dev_async(struct pwrite *pw, const struct clplan *plan, int ncl)
{
	struct lfs *fs = pw->fs;
	const bool sync = pw->sp != nullptr;
	// Counted before any starts, so none completing early ends the write.
	mutex_enter(&lfs_lock);
	pw->pending = ncl;
	if (sync)
		pw->sp->seg_iocount += ncl;
	mutex_exit(&lfs_lock);
	for (int c = 0; c < ncl; c++) {
		const int first = plan[c].first, end = plan[c].end;
		const uint32_t start = piece_start(pw, first);
		struct lfs_cluster *cl = (struct lfs_cluster *)pool_get(fs->lfs_clpool, PR_WAITOK);
		memset(cl, 0, sizeof(*cl));
		cl->fs = fs;
		cl->pw = pw;
		cl->flags = LFS_CL_MALLOC;
		int nmemb = 0;
		for (int k = MAX(first, 1); k < end; k++)
			nmemb += pw->items[k - 1].bp != nullptr;
		// A cluster's members are buffers of one partial segment.
		KASSERT((uint32_t)nmemb <= fs->lfs_bppn);
		cl->bpp = (struct buf **)pool_get(fs->lfs_bpppool, PR_WAITOK);
		if (sync) {
			cl->flags |= LFS_CL_SYNC;
			cl->seg = pw->sp;
		}
		for (int k = MAX(first, 1); k < end; k++)
			if (pw->items[k - 1].bp != nullptr)
				cl->bpp[cl->bufcount++] = pw->items[k - 1].bp;
		cl->bufsize = piece_start(pw, end) - start;
		struct buf *bp = getiobuf(nullptr, true);
		bp->b_flags = B_WRITE | B_ASYNC;
		bp->b_cflags = BC_BUSY;
		bp->b_dev = v_rdev(fs->lfs_devvp);
		bp->b_data = plan[c].area;
		bp->b_bufsize = bp->b_bcount = (int)cl->bufsize;
		bp->b_resid = 0;
		bp->b_blkno = bp->b_rawblkno =
		    ((daddr_t)pw->pstart << lfs_fsbtodb_shift(fs)) + (daddr_t)(start >> DEV_BSHIFT);
		bp->b_prio = sync ? 2 : 1;
		bp->b_private = cl;
		bp->b_iodone = lfs_cluster_callback;
		VOP_STRATEGY(fs->lfs_devvp, bp);
	}
}

// Closes the partial segment: its usage, checksums and the write, then
// opens the next one.
void
lfs_writeseg(struct lfs *fs, struct segment *sp)
{
	struct lfs_superblock *sb = &fs->lfs_sb;
	struct segsum *ss = sum_of(sp);
	if (sp->nitems == 0)
		return;
	struct buf *bp;
	struct seguse su;
	size_t off;
	if (su_get(fs, sp->seg_number, &bp, &su, &off) != 0)
		panic("lfs: ifile read: %d", EIO);
	su.su_nbytes += sp->databytes + (uint32_t)LFS_DINODE_SIZE * ss->ss_ninos;
	uint64_t now = ufs_now_seconds();
	if (sb->lfs_version == 1)
		su.su_lastmod_v1 = (uint32_t)now;
	else
		su.su_lastmod = now;
	su.su_ninos = (uint16_t)(su.su_ninos + sp->nib);
	su.su_nsums++;
	su_put(fs, sp->seg_number, bp, &su, off);
	mutex_enter(&lfs_lock);
	sb->lfs_avail -= frags(fs, sb->lfs_sumsize);
	mutex_exit(&lfs_lock);

	// The clusters: each takes a 64 KiB area from the reserve and the
	// buffers' contents now, so changes made to gathered ifile blocks by
	// the accounting above are in the copy. From here on the copies are
	// what gets written: a buffer may be changed and gathered again at
	// once.
	struct pwrite *pw = (struct pwrite *)kmem_zalloc(sizeof(*pw), KM_SLEEP);
	pw->items = (struct lfs_pitem *)kmem_alloc(sizeof(*pw->items) * (size_t)sp->nitems,
	    KM_SLEEP);
	memcpy(pw->items, sp->items, sizeof(*pw->items) * (size_t)sp->nitems);
	pw->nitems = sp->nitems;
	pw->len = sp->stageused;
	struct clplan *plan = (struct clplan *)kmem_alloc(sizeof(*plan) * (size_t)(sp->nitems + 1),
	    KM_SLEEP);
	int ncl = 0;
	for (int p = 0; p <= pw->nitems; ncl++) {
		// Beyond the reserve's count the areas are ordinary memory
		// waited for: all of them are taken before any is written, so
		// waiting for a reserved one could wait for itself.
		uint8_t *area = (uint8_t *)(ncl < lfs_res_qty[LFS_NB_CLUSTER] ?
		    lfs_malloc(fs, CHUNKSIZE, LFS_NB_CLUSTER) : lfs_malloc_wait(CHUNKSIZE));
		const int end = cluster_end(pw, p, (uint32_t)((uintptr_t)area & PAGE_MASK));
		plan[ncl] = {p, end, area};
		p = end;
	}
	uint32_t dsum = 0;
	for (int c = 0; c < ncl; c++) {
		const uint32_t start = piece_start(pw, plan[c].first);
		for (int k = MAX(plan[c].first, 1); k < plan[c].end; k++) {
			struct lfs_pitem *it = &pw->items[k - 1];
			const uint32_t len = piece_start(pw, k + 1) - it->off;
			uint8_t *dst = plan[c].area + (it->off - start);
			if (it->bp != nullptr) {
				memcpy(dst, it->bp->b_data, it->size);
				memset(dst + it->size, 0, len - it->size);
				mutex_enter(&bufcache_lock);
				mutex_enter(it->bp->b_objlock);
				if (it->bp->b_oflags & BO_DELWRI) {
					it->bp->b_oflags = (it->bp->b_oflags & ~BO_DELWRI) | BO_DONE;
					reassignbuf(it->bp, it->bp->b_vp);
				}
				it->bp->b_flags &= ~B_GATHERED;
				mutex_exit(it->bp->b_objlock);
				mutex_exit(&bufcache_lock);
			} else {
				memcpy(dst, sp->stage + it->off, len);
			}
			for (uint32_t o = 0; o < it->size; o += sb->lfs_bsize)
				dsum = lfs_cksum_part(dst + o, 4, dsum);
		}
	}
	ss->ss_datacksum = dsum;
	if (sb->lfs_version == 1) {
		ss->ss_ident = (uint32_t)now;
	} else {
		ss->ss_create = now;
		ss->ss_serial = ++sb->lfs_serial;
		ss->ss_ident = sb->lfs_ident;
	}
	if (sp->seg_flags & SEGM_CLEAN)
		ss->ss_flags |= SS_CLEAN;
	// Which inode's reclaim this write is for (the header of version 1
	// has no room for it).
	if (sp->seg_flags & SEGM_RECLAIM) {
		ss->ss_flags |= SS_RECLAIM;
		if (sb->lfs_version == 2)
			ss->ss_reclino = fs->lfs_reclino;
	}
	ss->ss_sumcksum = lfs_cksum(sp->stage + 4, sb->lfs_sumsize - 4);
	const int32_t meta = frags(fs, sb->lfs_sumsize) +
	    (int32_t)sp->nib * frags(fs, sb->lfs_ibsize);
	mutex_enter(&lfs_lock);
	sb->lfs_bfree -= meta;
	sb->lfs_dmeta += meta;
	mutex_exit(&lfs_lock);
	count(ST_PSEGWRITES);
	count(ST_BLOCKTOT, sp->nitems);
	if (sp->seg_flags & SEGM_SYNC)
		count(ST_PSYNCWRITES);
	if (sp->seg_flags & SEGM_CLEAN) {
		count(ST_PCLEANWRITES);
		count(ST_CLEANBLOCKS, sp->nitems);
	}
	// The closed summary leads the first cluster; the staging area is
	// free for the next partial segment. A few in flight at most.
	memcpy(plan[0].area, sp->stage, piece_start(pw, 1));
	pw->fs = fs;
	pw->pstart = sp->pstart;
	mutex_enter(&lfs_lock);
	while (fs->lfs_iocount > MAX_INFLIGHT)
		cv_wait(&fs->lfs_iocountcv, &lfs_lock);
	fs->lfs_iocount++;
	mutex_exit(&lfs_lock);
	if (sp->seg_flags & SEGM_SYNC)
		pw->sp = sp;
	write_dev_async(pw, plan, ncl);
	kmem_free(plan, sizeof(*plan) * (size_t)(sp->nitems + 1));
	// Inodes copied in this partial segment get a fresh slot next time.
	lfs_initseg(fs, sp);
}

// Room for a buffer of n bytes and its block numbers.
bool
has_room(struct segment *sp, uint32_t n, int nblk)
{
	return sp->seg_bytes_left >= (int32_t)n && sp->sum_bytes_left >= 4 * nblk &&
	    sp->nitems + 1 < sp->maxitems;
}

void
open_finfo(struct lfs *fs, struct segment *sp, struct inode *ip)
{
	if (sp->sum_bytes_left < (int32_t)(sizeof(struct finfo) + 4) ||
	    sp->seg_bytes_left < (int32_t)fs->lfs_sb.lfs_bsize)
		lfs_writeseg(fs, sp);
	struct finfo *fi = fip_of(sp);
	memset(fi, 0, sizeof(*fi));
	fi->fi_ino = (uint32_t)ip->i_number;
	uint32_t ver = 1;
	if (ip->i_number == LFS_IFILE_INUM) {
		ver = 1;
	} else {
		struct buf *bp;
		struct ifile_entry *ife;
		if (lfs_ifile_get(fs, ip->i_number, &bp, &ife) == 0) {
			ver = ife->if_version;
			brelse(bp, 0);
		}
	}
	fi->fi_version = ver;
	sum_of(sp)->ss_nfinfo++;
	sp->sum_bytes_left -= (int32_t)sizeof(struct finfo);
}

void
close_finfo(struct segment *sp)
{
	struct finfo *fi = fip_of(sp);
	if (fi->fi_nblocks == 0) {
		sum_of(sp)->ss_nfinfo--;
		sp->sum_bytes_left += (int32_t)sizeof(struct finfo);
		memset(fi, 0, sizeof(*fi));
		return;
	}
	sp->fip += (uint32_t)sizeof(struct finfo) + 4 * fi->fi_nblocks;
}

// Old address of a block, in fragments (0: none), and where its pointer
// lives: the inode's slot or an indirect block.
int32_t
block_addr(struct vnode *vp, daddr_t lbn)
{
	struct inode *ip = VTOI(vp);
	if (lbn >= 0 && lbn < UFS_NDADDR)
		return ufs_din1(ip)->dn_direct[lbn];
	struct ufs_indirstep a[UFS_INDIR_LEVELS + 1];
	int num = 0;
	if (lbn < 0) {
		// An indirect block: its pointer is in its parent.
		if (ufs_getlbns(vp, lbn, a, &num) != 0)
			return 0;
		if (num == 1)
			return ufs_din1(ip)->dn_indirect[a[0].is_index];
		struct buf *bp;
		daddr_t pbn = a[num - 1].is_lbn;
		if (bread(vp, pbn, (int)VTOI(vp)->i_ump->um_ptrsperblk * 4, nullptr, 0, &bp) != 0) {
			if (bp != nullptr)
				brelse(bp, 0);
			panic("lfs_updatemeta: bread bno %lld", (long long)pbn);
		}
		int32_t v = ((int32_t *)bp->b_data)[a[num - 1].is_index];
		brelse(bp, 0);
		return v;
	}
	daddr_t d;
	int error = ufs_bmaparray(vp, lbn, &d, nullptr, nullptr, nullptr, ufs_issequential);
	if (error)
		panic("lfs_updatemeta: ufs_bmaparray returned %d", error);
	return d < 0 ? 0 : (int32_t)(d >> lfs_fsbtodb_shift((struct lfs *)VTOI(vp)->i_fs));
}

void
set_block_addr(struct vnode *vp, daddr_t lbn, int32_t daddr)
{
	struct inode *ip = VTOI(vp);
	if (lbn >= 0 && lbn < UFS_NDADDR) {
		ufs_din1(ip)->dn_direct[lbn] = daddr;
		return;
	}
	struct ufs_indirstep a[UFS_INDIR_LEVELS + 1];
	int num = 0;
	if (ufs_getlbns(vp, lbn, a, &num) != 0)
		return;
	if (lbn < 0 && num == 1) {
		ufs_din1(ip)->dn_indirect[a[0].is_index] = daddr;
		return;
	}
	const daddr_t pbn = a[num - 1].is_lbn;
	const int idx = a[num - 1].is_index;
	struct buf *bp;
	if (bread(vp, pbn, (int)ip->i_ump->um_ptrsperblk * 4, nullptr, 0, &bp) != 0) {
		if (bp != nullptr)
			brelse(bp, 0);
		panic("lfs_updatemeta: bread bno %lld", (long long)pbn);
	}
	((int32_t *)bp->b_data)[idx] = daddr;
	(void)lfs_bwrite_logged(bp);
}

// Gives one gathered buffer its address and repoints the file at it.
void
update_single(struct lfs *fs, struct vnode *vp, struct buf *bp, int32_t daddr)
{
	struct inode *ip = VTOI(vp);
	const daddr_t lbn = bp->b_lblkno;
	const int32_t old = block_addr(vp, lbn);
	int32_t oldsize = 0;
	if (old > 0)
		oldsize = (lbn >= 0 && lbn < UFS_NDADDR) ? ip->i_lfs_fragsize[lbn] :
		    (int32_t)fs->lfs_sb.lfs_bsize;
	set_block_addr(vp, lbn, daddr);
	ufs_add_blocks(ip, frags(fs, (uint64_t)bp->b_bcount) - frags(fs, (uint64_t)oldsize));
	if (lbn >= 0 && lbn < UFS_NDADDR)
		ip->i_lfs_fragsize[lbn] = bp->b_bcount;
	if (old > 0)
		lfs_seguse_adjust(fs, old, -oldsize);
	bp->b_blkno = (daddr_t)daddr << lfs_fsbtodb_shift(fs);
}

// The class of a buffer: 0 data, then the indirect levels.
int
buf_class(struct vnode *vp, daddr_t lbn)
{
	if (lbn >= 0)
		return 0;
	struct ufs_indirstep a[UFS_INDIR_LEVELS + 1];
	int num = 0;
	if (ufs_getlbns(vp, lbn, a, &num) != 0)
		return 1;
	// A single indirect block is one step from the inode; the deeper
	// ones are written first, their parents after them.
	return 4 - num;
}

// Shell sort of buffers by logical block, increments 4 and 1 as the
// writer has always used; a pass holds few buffers.
void
lfs_shellsort(struct buf **bv, int n)
{
	static const int incs[2] = {4, 1};
	for (int inc : incs) {
		for (int i = inc; i < n; i++) {
			struct buf *t = bv[i];
			int j = i;
			for (; j >= inc && bv[j - inc]->b_lblkno > t->b_lblkno; j -= inc)
				bv[j] = bv[j - inc];
			bv[j] = t;
		}
	}
}

void gather_one(struct lfs *, struct segment *, struct vnode *, struct inode *, struct buf *);

// Gathers the vnode's dirty buffers of one class, in ascending order: a
// snapshot of the dirty list, sorted, then the list again for any that
// giving addresses made dirty.
int
gather_class(struct lfs *fs, struct segment *sp, struct vnode *vp, int cls, struct inode *ip)
{
	int count = 0;
	for (;;) {
		int n = 0;
		mutex_enter(&bufcache_lock);
		struct buf *bp;
		LIST_FOREACH(bp, &vp->v_dirtyblkhd, b_vnbufs)
			n++;
		mutex_exit(&bufcache_lock);
		if (n == 0)
			return count;
		struct buf **bv = (struct buf **)kmem_alloc(sizeof(*bv) * (size_t)n, KM_SLEEP);
		int k = 0;
		mutex_enter(&bufcache_lock);
		LIST_FOREACH(bp, &vp->v_dirtyblkhd, b_vnbufs) {
			if (k >= n)
				break;
			if (!(bp->b_oflags & BO_DELWRI) || (bp->b_flags & B_GATHERED) ||
			    (bp->b_cflags & BC_BUSY))
				continue;
			if (buf_class(vp, bp->b_lblkno) != cls)
				continue;
			bp->b_flags |= B_GATHERED;
			bv[k++] = bp;
		}
		mutex_exit(&bufcache_lock);
		lfs_shellsort(bv, k);
		for (int i = 0; i < k; i++)
			gather_one(fs, sp, vp, ip, bv[i]);
		kmem_free(bv, sizeof(*bv) * (size_t)n);
		count += k;
		if (k == 0)
			return count;
	}
}

void
gather_one(struct lfs *fs, struct segment *sp, struct vnode *vp, struct inode *ip,
    struct buf *best)
{
	const uint32_t n = (uint32_t)frags(fs, (uint64_t)best->b_bcount) << fs->lfs_sb.lfs_ffshift;
	if (!has_room(sp, n, 1)) {
		close_finfo(sp);
		lfs_writeseg(fs, sp);
		open_finfo(fs, sp, ip);
	}
	struct finfo *fi = fip_of(sp);
	if (fi->fi_nblocks > 0 && fi->fi_lastlength != fs->lfs_sb.lfs_bsize) {
		// Only a file's last block may be short: a new record.
		close_finfo(sp);
		open_finfo(fs, sp, ip);
		fi = fip_of(sp);
	}
	int32_t *blocks = (int32_t *)(fi + 1);
	blocks[fi->fi_nblocks++] = (int32_t)best->b_lblkno;
	fi->fi_lastlength = (uint32_t)best->b_bcount;
	sp->sum_bytes_left -= 4;
	const int32_t daddr = fs->lfs_sb.lfs_offset;
	sp->items[sp->nitems++] = {best, sp->stageused, (uint32_t)best->b_bcount};
	memset(sp->stage + sp->stageused + best->b_bcount, 0, n - (uint32_t)best->b_bcount);
	sp->stageused += n;
	sp->seg_bytes_left -= (int32_t)n;
	sp->databytes += (uint32_t)best->b_bcount;
	fs->lfs_sb.lfs_offset += (int32_t)(n >> fs->lfs_sb.lfs_ffshift);
	lfs_deregister_block(vp, best->b_lblkno);
	update_single(fs, vp, best, daddr);
}

// A partial segment holding a vnode of a change says so; the flags go on
// until the sequence ends, so a reader knows which ones belong together.
void
dirop_mark(struct segment *sp, struct vnode *vp)
{
	if (!(vp->v_uflag & VU_DIROP))
		return;
	sp->dirop_seq = true;
	sum_of(sp)->ss_flags |= SS_DIROP | SS_CONT;
}

// Whether a file's blocks wait for the cleaner: below the reserve of
// clean segments only the cleaner's writes, the ifile, files that are
// not regular and a vnode being cleaned out go on. A reserve of the
// whole volume or more (a damaged superblock) no cleaning could ever
// meet: it holds nothing back.
bool
wait_for_cleaner(struct lfs *fs, struct segment *sp, struct vnode *vp)
{
	const struct lfs_superblock *sb = &fs->lfs_sb;
	if ((sp->seg_flags & SEGM_CLEAN) || vp == fs->lfs_ivnode || vp->v_type != VREG ||
	    sb->lfs_nclean >= sb->lfs_resvseg || sb->lfs_resvseg >= sb->lfs_nseg)
		return false;
	mutex_enter(vp->v_interlock);
	const bool xlock = (vp->v_iflag & VI_XLOCK) != 0;
	mutex_exit(vp->v_interlock);
	return !xlock;
}

// 0, or EAGAIN when the file's blocks must wait for the cleaner (none of
// them gathered).
int
lfs_writefile(struct lfs *fs, struct segment *sp, struct vnode *vp)
{
	struct inode *ip = VTOI(vp);
	if (wait_for_cleaner(fs, sp, vp))
		return EAGAIN;
	open_finfo(fs, sp, ip);
	dirop_mark(sp, vp);
	int n = gather_class(fs, sp, vp, 0, ip);
	// A cleaner's write leaves the indirect blocks of a file that still
	// ends in a fragment to a later write; other writes skip them only
	// when the tunable says so and no checkpoint needs them.
	int nfrag = 0;
	if (sp->seg_flags & SEGM_CLEAN) {
		for (int i = 0; i < UFS_NDADDR; i++)
			if (ip->i_lfs_fragsize[i] > 0 &&
			    ip->i_lfs_fragsize[i] < (int32_t)fs->lfs_sb.lfs_bsize)
				nfrag++;
	}
	if (fs->lfs_flushvp == vp ||
	    (nfrag == 0 && (lfs_writeindir != 0 || (sp->seg_flags & SEGM_CKP)))) {
		for (int cls = 1; cls <= 3; cls++)
			n += gather_class(fs, sp, vp, cls, ip);
	}
	close_finfo(sp);
	if (n > 0)
		ip->i_flag |= IN_MODIFIED;
	return 0;
}

// Copies an inode into the open inode block and points its map entry
// there. An inode copied twice into one block keeps one slot.
void
lfs_writeinode(struct lfs *fs, struct segment *sp, struct inode *ip)
{
	struct lfs_superblock *sb = &fs->lfs_sb;
	const bool reuse = sp->ib_off != NO_IB && ip->i_lfs_slotaddr == sp->ib_addr;
	if (!reuse && sp->ib_off == NO_IB) {
		if (sp->seg_bytes_left < (int32_t)sb->lfs_ibsize || sp->sum_bytes_left < 4 ||
		    sp->nitems + 1 >= sp->maxitems)
			lfs_writeseg(fs, sp);
		sp->ib_off = sp->stageused;
		memset(sp->stage + sp->ib_off, 0, sb->lfs_ibsize);
		sp->ib_addr = sb->lfs_offset;
		sp->items[sp->nitems++] = {nullptr, sp->stageused, sb->lfs_ibsize};
		sp->stageused += sb->lfs_ibsize;
		sb->lfs_offset += frags(fs, sb->lfs_ibsize);
		sp->seg_bytes_left -= (int32_t)sb->lfs_ibsize;
		sp->sum_bytes_left -= 4;
		mutex_enter(&lfs_lock);
		sb->lfs_avail -= frags(fs, sb->lfs_ibsize);
		mutex_exit(&lfs_lock);
		uint32_t *words = (uint32_t *)sp->stage;
		words[sb->lfs_sumsize / 4 - 1 - sp->nib] = (uint32_t)sp->ib_addr;
		sp->nib++;
	}
	if (ip->i_vnode != nullptr)
		dirop_mark(sp, ip->i_vnode);
	if (ip->i_number != LFS_IFILE_INUM)
		ufs_itimes_pending(ip);
	int slot = reuse ? ip->i_lfs_slot : (int)(sp->ninodes % sb->lfs_inopb);
	uint8_t *d = sp->stage + sp->ib_off + (size_t)slot * LFS_DINODE_SIZE;
	memcpy(d, ip->i_dinimage, LFS_DINODE_SIZE);
	uint32_t ino = (uint32_t)ip->i_number;
	memcpy(d + LFS_DI_INUMBER, &ino, 4);
	const int32_t ibaddr = sp->ib_addr;
	mutex_enter(&lfs_lock);
	if (ip->i_flag & (IN_MODIFIED | IN_ACCESSED | IN_CLEANING)) {
		if (--sb->lfs_uinodes < 0)
			sb->lfs_uinodes = 0;
	}
	ip->i_flag &= ~LFS_IN_ALLMOD;
	mutex_exit(&lfs_lock);
	if (!reuse) {
		ip->i_lfs_slotaddr = ibaddr;
		ip->i_lfs_slot = slot;
		sum_of(sp)->ss_ninos++;
		sp->ninodes++;
		if (sp->ninodes % sb->lfs_inopb == 0)
			sp->ib_off = NO_IB;
	}
	// The inode map: the new address; the old copy is no longer live.
	int32_t old;
	if (ip->i_number == LFS_IFILE_INUM) {
		old = sb->lfs_idaddr;
		sb->lfs_idaddr = ibaddr;
	} else {
		struct buf *bp;
		struct ifile_entry *ife;
		if (lfs_ifile_get(fs, ip->i_number, &bp, &ife) != 0)
			panic("lfs: ifile ino %d read %d", (int)ip->i_number, EIO);
		old = ife->if_daddr;
		ife->if_daddr = ibaddr;
		if (sb->lfs_version == 2) {
			ife->if_atime_sec = (uint32_t)ufs_din1(ip)->dn_atime;
			ife->if_atime_nsec = (uint32_t)ufs_din1(ip)->dn_atimens;
		}
		lfs_ifile_put(fs, bp);
	}
	if (old != 0 && !(reuse && old == ibaddr))
		lfs_seguse_adjust(fs, old, -LFS_DINODE_SIZE);
}

bool
vnode_needs_write(struct vnode *vp)
{
	struct inode *ip = VTOI(vp);
	if (ip == nullptr || ip->i_dinimage == nullptr)
		return false;
	if (ip->i_flag & LFS_IN_ALLMOD)
		return true;
	return !LIST_EMPTY(&vp->v_dirtyblkhd);
}

// The passes over a mount's vnodes: regular (no directory operation
// pending), those of directory operations, and those a cleaner's write
// takes (the vnode being flushed and inodes the cleaner moved).
enum { VN_REG, VN_DIROP, VN_CLEAN };

bool
selected(struct lfs *fs, struct vnode *vp, int sel)
{
	switch (sel) {
	case VN_REG:
		return !(vp->v_uflag & VU_DIROP);
	case VN_DIROP:
		return (vp->v_uflag & VU_DIROP) != 0;
	default:
		return vp == fs->lfs_flushvp || (VTOI(vp)->i_flag & IN_CLEANING);
	}
}

// Room for the mount's vnodes.
struct vnode **
vnode_array(struct mount *mp, int *capp)
{
	int n = 0;
	struct vnode *vp;
	mutex_enter(&mntvnode_lock);
	TAILQ_FOREACH(vp, &mp->mnt_vnodelist, v_mntvnodes)
		n++;
	mutex_exit(&mntvnode_lock);
	*capp = n;
	return (struct vnode **)kmem_zalloc(sizeof(struct vnode *) * (size_t)(n + 1), KM_SLEEP);
}

// Adds the vnodes of one pass that have something to write, held, after
// the k already in vv; the new count.
int
collect_vnodes(struct mount *mp, struct vnode *ivp, int sel, struct vnode **vv, int k, int cap)
{
	struct lfs *fs = (struct lfs *)VFSTOUFS(mp)->um_fs;
	struct vnode *vp;
	mutex_enter(&mntvnode_lock);
	TAILQ_FOREACH(vp, &mp->mnt_vnodelist, v_mntvnodes) {
		if (k >= cap)
			break;
		if (vp == ivp || (vp->v_iflag & VI_MARKER))
			continue;
		if (vp->v_type == VNON && vp != fs->lfs_flushvp)
			continue;
		mutex_enter(vp->v_interlock);
		const int skip = vp == fs->lfs_flushvp ? VI_CLEAN : VI_XLOCK | VI_CLEAN;
		if ((vp->v_iflag & skip) || vp->v_data == nullptr ||
		    !vnode_needs_write(vp) || !selected(fs, vp, sel)) {
			mutex_exit(vp->v_interlock);
			continue;
		}
		if (VTOI(vp)->i_lfs_deleted) {
			mutex_exit(vp->v_interlock);
			continue;
		}
		if (lfs_vref(vp) != 0)
			continue;
		vv[k++] = vp;
	}
	mutex_exit(&mntvnode_lock);
	return k;
}

void
drop_vnodes(struct vnode **vv, int n, int cap)
{
	for (int i = 0; i < n; i++)
		lfs_vunref(vv[i]);
	kmem_free(vv, sizeof(*vv) * (size_t)(cap + 1));
}

// At a checkpoint every segment but the current one is done being
// written: only then can it be cleaned.
void
deactivate_segments(struct lfs *fs)
{
	const struct lfs_superblock *sb = &fs->lfs_sb;
	const uint32_t cur = seg_of(fs, sb->lfs_curseg);
	for (uint32_t s = 0; s < sb->lfs_nseg; s++) {
		if (s == cur || (fs->lfs_suflags[0] != nullptr &&
		    !(fs->lfs_suflags[fs->lfs_activesb][s] & SEGUSE_ACTIVE)))
			continue;
		struct buf *bp;
		struct seguse su;
		size_t off;
		if (su_get(fs, s, &bp, &su, &off) != 0)
			panic("lfs: ifile read: %d", EIO);
		if (!(su.su_flags & SEGUSE_ACTIVE)) {
			brelse(bp, 0);
			continue;
		}
		su.su_flags &= ~SEGUSE_ACTIVE;
		su_put(fs, s, bp, &su, off);
		if (fs->lfs_nactive > 0)
			fs->lfs_nactive--;
	}
}

// The ifile last, until writing it changes nothing more in it.
void
write_ifile(struct lfs *fs, struct segment *sp)
{
	struct vnode *ivp = fs->lfs_ivnode;
	struct inode *iip = VTOI(ivp);
	// The ifile's own place is the superblock's: its map entry says none.
	struct buf *ebp;
	struct ifile_entry *ife;
	if (lfs_ifile_get(fs, LFS_IFILE_INUM, &ebp, &ife) == 0) {
		if (ife->if_daddr != 0) {
			ife->if_daddr = 0;
			lfs_ifile_put(fs, ebp);
		} else {
			brelse(ebp, 0);
		}
	}
	for (int round = 0;; round++) {
		if (round >= 3)
			printf("lfs_writeinode: looping count=%d\n", round);
		// The current segment's usage block joins, so the accounting
		// of the partial segment's close is in it.
		struct buf *bp;
		struct seguse su;
		size_t off;
		if (su_get(fs, sp->seg_number, &bp, &su, &off) == 0)
			(void)lfs_bwrite_logged(bp);
		do {
			open_finfo(fs, sp, iip);
			for (int cls = 0; cls <= 3; cls++)
				(void)gather_class(fs, sp, ivp, cls, iip);
			close_finfo(sp);
			iip->i_flag |= IN_MODIFIED;
			lfs_writeinode(fs, sp, iip);
		} while (ifile_dirty(fs));
		const int32_t before = fs->lfs_sb.lfs_curseg;
		lfs_writeseg(fs, sp);
		if (!ifile_dirty(fs) && before == fs->lfs_sb.lfs_curseg)
			break;
		if (round > 20)
			panic("lfs_segwrite: the ifile does not settle");
	}
}

// The partial segment left open is empty: the log continues at its
// summary's place.
void
drop_open_pseg(struct lfs *fs, struct segment *sp)
{
	if (sp->stage != nullptr) {
		fs->lfs_sb.lfs_offset = sp->pstart;
		fs->lfs_sb.lfs_lastpseg = sp->pstart;
		kmem_free(sp->stage, sp->stagecap);
		sp->stage = nullptr;
	}
	if (sp->items != nullptr) {
		kmem_free(sp->items, sizeof(*sp->items) * sp->maxitems);
		sp->items = nullptr;
	}
}

// The cleaner information tells the cleaner the writer waits for it, and
// what is free and available now.
void
must_clean(struct lfs *fs, bool on)
{
	struct buf *bp;
	struct cleanerinfo *ci;
	if (lfs_cleaner_get(fs, &bp, &ci) != 0)
		panic("lfs: ifile read");
	if (on)
		ci->ci_flags |= LFS_CLEANER_MUST_CLEAN;
	else
		ci->ci_flags &= ~LFS_CLEANER_MUST_CLEAN;
	ci->ci_bfree = fs->lfs_sb.lfs_bfree;
	mutex_enter(&lfs_lock);
	ci->ci_avail = fs->lfs_sb.lfs_avail - fs->lfs_ravail - fs->lfs_favail;
	mutex_exit(&lfs_lock);
	if (!(bp->b_flags & B_GATHERED))
		fs->lfs_flags |= LFS_IFDIRTY;
	(void)lfs_bwrite_logged(bp);
}

// A file left for a later write keeps its mark, so the next one takes
// its inode too.
void
still_modified(struct lfs *fs, struct vnode *vp)
{
	struct inode *ip = VTOI(vp);
	mutex_enter(&bufcache_lock);
	const bool dirty = !LIST_EMPTY(&vp->v_dirtyblkhd);
	mutex_exit(&bufcache_lock);
	mutex_enter(&lfs_lock);
	if (dirty && !(ip->i_flag & LFS_IN_ALLMOD)) {
		ip->i_flag |= IN_MODIFIED;
		fs->lfs_sb.lfs_uinodes++;
	}
	mutex_exit(&lfs_lock);
}

// Lets the cleaner run: what the segment holds is written, the lock is
// released as often as it was taken, and taken again as often with the
// same flags once the volume has its reserve of clean segments. A writer
// inside the gate leaves it while it waits (a cleaner's moves enter it)
// and enters it again before the lock, in the usual order. A checkpoint
// writes no superblock at the release: its ifile is not written yet.
void
relock(struct lfs *fs, bool gate)
{
	if (!lfs_seglock_mine(fs))
		return;
	struct segment *sp = fs->lfs_sp;
	if (sp->stage != nullptr) {
		lfs_writeseg(fs, sp);
		drop_open_pseg(fs, sp);
	}
	must_clean(fs, true);
	// A sequence of marked vnodes goes on in the next partial segment.
	const bool seq = sp->dirop_seq;
	const uint16_t flags = sp->seg_flags;
	sp->seg_flags = (uint16_t)((flags | SEGM_PROT) & ~SEGM_CKP);
	int levels = 0;
	while (fs->lfs_seglockcount > 0) {
		lfs_segunlock(fs);
		levels++;
	}
	if (gate)
		lfs_writer_leave(fs);
	lfs_enter_log("relock", levels, flags);
	mutex_enter(&lfs_lock);
	lfs_wakeup_cleaner(fs);
	while (fs->lfs_sb.lfs_nclean < fs->lfs_sb.lfs_resvseg)
		cv_wait(&fs->lfs_availcv, &lfs_lock);
	mutex_exit(&lfs_lock);
	if (gate)
		(void)lfs_writer_enter(fs, "lfs writer");
	for (int i = 0; i < levels; i++)
		(void)lfs_seglock(fs, flags);
	fs->lfs_sp->dirop_seq = seq;
	must_clean(fs, false);
}

} // namespace

void
lfs_segunlock_relock(struct lfs *fs)
{
	relock(fs, false);
}

bool
lfs_log_valid(const struct lfs *fs)
{
	const struct lfs_superblock *sb = &fs->lfs_sb;
	const int32_t addrs[2] = {sb->lfs_curseg, sb->lfs_nextseg};
	for (int32_t a : addrs) {
		if (a < sb->lfs_start || seg_of(fs, a) >= sb->lfs_nseg ||
		    seg_addr(fs, seg_of(fs, a)) != a)
			return false;
	}
	return sb->lfs_offset >= sb->lfs_curseg &&
	    sb->lfs_offset <= sb->lfs_curseg + (int32_t)sb->lfs_fsbpseg &&
	    (int32_t)sb->lfs_fsbpseg == fs->lfs_seglen;
}

// Where the log's next partial segment begins in segment seg.
static int32_t
seg_first(const struct lfs *fs, uint32_t seg)
{
	const struct lfs_superblock *sb = &fs->lfs_sb;
	int32_t a = seg_addr(fs, seg);
	if (fs->lfs_suflags[0] != nullptr && (fs->lfs_suflags[0][seg] & SEGUSE_SUPERBLOCK))
		a += LFS_SBPAD >> sb->lfs_ffshift;
	if (sb->lfs_version == 2 && seg == 0 && sb->lfs_start < (LFS_LABELPAD >> sb->lfs_ffshift))
		a += (LFS_LABELPAD >> sb->lfs_ffshift) - sb->lfs_start;
	return a;
}

int
lfs_log_tail(struct lfs *fs, struct vnode *devvp)
{
	struct lfs_superblock *sb = &fs->lfs_sb;
	if (sb->lfs_version != 2)
		return 0;
	const int32_t sumfr = frags(fs, sb->lfs_sumsize);
	const int32_t ibfr = frags(fs, sb->lfs_ibsize);
	int32_t a = sb->lfs_offset;
	int n = 0;
	// Each segment holds fewer summaries than fragments: the walk ends.
	for (uint64_t bound = (uint64_t)sb->lfs_nseg * sb->lfs_fsbpseg; bound > 0; bound--) {
		if (a < sb->lfs_start || seg_of(fs, a) >= sb->lfs_nseg ||
		    a + sumfr > seg_addr(fs, seg_of(fs, a)) + fs->lfs_seglen)
			break;
		struct buf *bp;
		if (bread(devvp, (daddr_t)((int64_t)a << lfs_fsbtodb_shift(fs)), (int)sb->lfs_sumsize,
		    nullptr, 0, &bp) != 0)
			break;
		const struct segsum *ss = (const struct segsum *)bp->b_data;
		bool ok = ss->ss_magic == SS_MAGIC && ss->ss_ident == sb->lfs_ident &&
		    ss->ss_serial == sb->lfs_serial + 1 &&
		    ss->ss_sumcksum == lfs_cksum((const uint8_t *)bp->b_data + 4, sb->lfs_sumsize - 4);
		int64_t len = sumfr;
		uint32_t at = sum_hdr(fs);
		for (uint32_t i = 0; ok && i < ss->ss_nfinfo; i++) {
			struct finfo fi;
			if (at + sizeof(fi) > sb->lfs_sumsize) {
				ok = false;
				break;
			}
			memcpy(&fi, (const uint8_t *)bp->b_data + at, sizeof(fi));
			if (fi.fi_nblocks == 0 || fi.fi_lastlength == 0 ||
			    fi.fi_lastlength > sb->lfs_bsize ||
			    fi.fi_nblocks > (sb->lfs_sumsize - at - sizeof(fi)) / 4) {
				ok = false;
				break;
			}
			len += (int64_t)(fi.fi_nblocks - 1) * sb->lfs_frag + frags(fs, fi.fi_lastlength);
			at += (uint32_t)sizeof(fi) + 4 * fi.fi_nblocks;
		}
		len += (int64_t)((ss->ss_ninos + sb->lfs_inopb - 1) / sb->lfs_inopb) * ibfr;
		const int32_t nextseg = ss->ss_nextseg;
		brelse(bp, BC_INVAL);
		if (!ok || len > fs->lfs_seglen)
			break;
		sb->lfs_serial++;
		n++;
		a += (int32_t)len;
		// No room for another partial segment: the writer went on at
		// the segment it had chosen next.
		const uint32_t seg = seg_of(fs, a - 1);
		if ((int32_t)sb->lfs_fsbpseg - (a - seg_addr(fs, seg)) <= (int32_t)sb->lfs_frag) {
			if (nextseg < sb->lfs_start || seg_of(fs, nextseg) >= sb->lfs_nseg)
				break;
			a = seg_first(fs, seg_of(fs, nextseg));
		}
	}
	return n;
}

bool
lfs_checkpoint_rule(const struct lfs *fs, int flags)
{
	return !(flags & SEGM_CLEAN) && (fs->lfs_nactive > LFS_MAX_ACTIVE ||
	    (flags & SEGM_CKP) || fs->lfs_sb.lfs_nclean < LFS_MIN_CLEAN_CKP);
}

namespace {

struct lfs *
vp_fs(struct vnode *vp)
{
	return (struct lfs *)VFSTOUFS(vp->v_mount)->um_fs;
}

} // namespace

// A hold, not a use reference: the writer never runs an inactive under
// the segment lock.
int
lfs_vref(struct vnode *vp)
{
	KASSERT(mutex_owned(vp->v_interlock));
	struct lfs *fs = vp_fs(vp);
	if (vp == fs->lfs_flushvp) {
		mutex_enter(&lfs_lock);
		fs->lfs_flushvp_fakevref++;
		mutex_exit(&lfs_lock);
		mutex_exit(vp->v_interlock);
		return 0;
	}
	if (vp->v_iflag & (VI_XLOCK | VI_CLEAN)) {
		mutex_exit(vp->v_interlock);
		return EBUSY;
	}
	vholdl(vp);
	mutex_exit(vp->v_interlock);
	return 0;
}

void
lfs_vunref(struct vnode *vp)
{
	struct lfs *fs = vp_fs(vp);
	mutex_enter(&lfs_lock);
	if (vp == fs->lfs_flushvp && fs->lfs_flushvp_fakevref > 0) {
		fs->lfs_flushvp_fakevref--;
		mutex_exit(&lfs_lock);
		return;
	}
	mutex_exit(&lfs_lock);
	lfs_vunref_head(vp);
}

void
lfs_vunref_head(struct vnode *vp)
{
	mutex_enter(vp->v_interlock);
	holdrelel(vp);
	mutex_exit(vp->v_interlock);
}

bool
lfs_seglock_mine(const struct lfs *fs)
{
	return fs->lfs_seglockcount > 0 && fs->lfs_lockpid ==
	    (curlwp->l_proc != nullptr ? curlwp->l_proc->p_pid : 0) &&
	    fs->lfs_locklwp == curlwp->l_lid;
}

void
lfs_seguse_adjust(struct lfs *fs, int32_t daddr, int32_t delta)
{
	if (daddr <= 0)
		return;
	uint32_t seg = seg_of(fs, daddr);
	if (seg >= fs->lfs_sb.lfs_nseg)
		return;
	struct buf *bp;
	struct seguse su;
	size_t off;
	if (su_get(fs, seg, &bp, &su, &off) != 0)
		panic("lfs: ifile read: %d", EIO);
	if (delta < 0 && su.su_nbytes < (uint32_t)-delta) {
		printf("lfs: segment %u negative byte count\n", seg);
		su.su_nbytes = 0;
	} else {
		su.su_nbytes = (uint32_t)((int64_t)su.su_nbytes + delta);
	}
	su_put(fs, seg, bp, &su, off);
}

// Every write of the log is a change of the ifile: its modification
// time says when the log was last written.
void
lfs_imtime(struct lfs *fs)
{
	if (fs->lfs_ivnode == nullptr)
		return;
	struct timespec ts;
	getnanotime(&ts);
	struct ffs_dinode1 *d = ufs_din1(VTOI(fs->lfs_ivnode));
	d->dn_mtime = (int32_t)ts.tv_sec;
	d->dn_mtimens = (int32_t)ts.tv_nsec;
}

int
lfs_segwrite(struct mount *mp, int flags)
{
	return lfs_segwrite_reclaim(mp, flags & ~SEGM_RECLAIM, 0);
}

int
lfs_segwrite_reclaim(struct mount *mp, int flags, uint32_t reclino)
{
	if (mp == nullptr || mp->mnt_data == nullptr)
		return 0;
	struct lfs *fs = (struct lfs *)VFSTOUFS(mp)->um_fs;
	if (fs->lfs_ronly)
		return EROFS;
	if (fs->lfs_ivnode == nullptr)
		return 0;
	// The writer itself cannot wait for the log: its blocks go with the
	// next write.
	if (lfs_seglock_mine(fs))
		return 0;
	(void)lfs_writer_enter(fs, "lfs writer");
	const bool rule = lfs_checkpoint_rule(fs, flags);
	if (rule)
		flags &= ~SEGM_SINGLE;
	int error = lfs_seglock(fs, (unsigned long)(flags | (rule ? SEGM_CKP : 0)));
	if (error) {
		lfs_writer_leave(fs);
		return error;
	}
	// Under the lock: the write copies the ifile's inode.
	lfs_imtime(fs);
	fs->lfs_reclino = (flags & SEGM_RECLAIM) ? reclino : 0;
	struct segment *sp;
	bool ckp, work;
	int n, cap, written = 0;
	struct vnode **vv;
	const bool clean = (flags & SEGM_CLEAN) != 0;
	for (;;) {
		sp = sp_of(fs);
		// A cleaner's write also settles the ifile (its moved blocks
		// are in the usage table), though only a checkpoint writes a
		// superblock.
		ckp = (sp->seg_flags & (SEGM_CKP | SEGM_CLEAN)) != 0;
		vv = vnode_array(mp, &cap);
		if (flags & SEGM_FORCE_CKP) {
			// A checkpoint at once: the files wait for a later write.
			n = 0;
		} else if (clean) {
			n = collect_vnodes(mp, fs->lfs_ivnode, VN_CLEAN, vv, 0, cap);
		} else {
			// Regular files first, then those of directory
			// operations, whose every marked vnode with its change
			// ended goes with this write.
			n = collect_vnodes(mp, fs->lfs_ivnode, VN_REG, vv, 0, cap);
			n = collect_vnodes(mp, fs->lfs_ivnode, VN_DIROP, vv, n, cap);
			lfs_dirops_writing(fs);
		}
		// Nothing changed: no partial segment and no superblock.
		// Without a checkpoint the ifile's own changes wait for the
		// next one.
		work = n > 0 || (ckp && ((VTOI(fs->lfs_ivnode)->i_flag & LFS_IN_ALLMOD) ||
		    ifile_dirty(fs)));
		if (!work)
			break;
		lfs_initseg(fs, sp);
		int werr = 0;
		written = 0;
		for (; written < n && werr == 0; written++) {
			const int i = written;
			// A single-segment write ends once the log has moved on.
			if ((sp->seg_flags & SEGM_SINGLE) &&
			    fs->lfs_sb.lfs_curseg != fs->lfs_startseg)
				break;
			struct vnode *vp = vv[i];
			struct inode *ip = VTOI(vp);
			if (ip == nullptr || ip->i_lfs_deleted)
				continue;
			if (vp->v_type != VBLK && vp->v_type != VCHR && vp->v_type != VFIFO)
				werr = lfs_writefile(fs, sp, vp);
			if (ip->i_flag & LFS_IN_ALLMOD)
				lfs_writeinode(fs, sp, ip);
			if (werr == EAGAIN)
				still_modified(fs, vp);
		}
		// A checkpoint needs every file: it lets the cleaner run and
		// writes again. Any other write leaves the waiting files for
		// a later one, and so does a writer inside a directory
		// operation of its own (the cleaner's write would wait for it).
		if (werr == EAGAIN)
			written--;
		mutex_enter(&lfs_lock);
		const bool inside = lfs_dirop_depth_locked(fs) > 0;
		mutex_exit(&lfs_lock);
		if (werr != EAGAIN || !(sp->seg_flags & SEGM_CKP) || inside)
			break;
		drop_vnodes(vv, n, cap);
		relock(fs, true);
	}
	if (work) {
		// The last partial segment of the changes' vnodes ends their
		// sequence.
		if (sp->dirop_seq) {
			sum_of(sp)->ss_flags = (uint16_t)((sum_of(sp)->ss_flags & ~SS_CONT) | SS_DIROP);
			sp->dirop_seq = false;
		}
		if (ckp) {
			deactivate_segments(fs);
			write_ifile(fs, sp);
			if (sp->seg_flags & SEGM_CKP)
				count(ST_NCHECKPOINTS);
		} else {
			lfs_writeseg(fs, sp);
		}
		count(ST_NWRITES);
		if (flags & SEGM_SYNC)
			count(ST_NSYNC_WRITES);
	} else {
		sp->seg_flags &= (uint16_t)~SEGM_CKP;
	}
	drop_vnodes(vv, n, cap);
	drop_open_pseg(fs, sp);
	fs->lfs_flags &= (uint8_t)~LFS_IFDIRTY;
	// Marked vnodes are let go only when all were written; a cleaner's
	// write leaves them alone.
	if (!clean && written < n)
		lfs_dirops_unwritten(fs);
	lfs_segunlock(fs);
	if (!clean)
		lfs_release_dirops(fs);
	lfs_writer_leave(fs);
	return 0;
}

namespace {

// The file's own partial segments: its blocks and inode, nothing of the
// other dirty files and no ifile. Mount's roll-forward finds the inode
// there and points the inode map at it.
int
flush_one(struct lfs *fs, struct vnode *vp, bool reclaim)
{
	struct inode *ip = VTOI(vp);
	int error = lfs_seglock(fs, (unsigned long)(SEGM_SYNC | (reclaim ? SEGM_RECLAIM : 0)));
	if (error)
		return error;
	lfs_imtime(fs);
	fs->lfs_reclino = reclaim ? (uint32_t)ip->i_number : 0;
	struct vnode *was = fs->lfs_flushvp;
	fs->lfs_flushvp = vp;
	// A mark taken while the lock was awaited: the change's vnodes go
	// together, so the caller writes them all.
	if (vp->v_uflag & VU_DIROP) {
		fs->lfs_flushvp = was;
		lfs_segunlock(fs);
		return EAGAIN;
	}
	// A cleaner's rewrite becomes an ordinary one: the inode stays
	// counted once.
	mutex_enter(&lfs_lock);
	if (ip->i_flag & IN_CLEANING)
		ip->i_flag = (ip->i_flag & ~IN_CLEANING) | IN_MODIFIED;
	mutex_exit(&lfs_lock);
	struct segment *sp = fs->lfs_sp;
	for (;;) {
		lfs_initseg(fs, sp);
		const int werr = lfs_writefile(fs, sp, vp);
		if (ip->i_flag & LFS_IN_ALLMOD)
			lfs_writeinode(fs, sp, ip);
		lfs_writeseg(fs, sp);
		drop_open_pseg(fs, sp);
		if (werr != EAGAIN)
			break;
		// Below the reserve: the cleaner runs first, then the file.
		still_modified(fs, vp);
		relock(fs, false);
		sp = fs->lfs_sp;
	}
	count(ST_NWRITES);
	count(ST_NSYNC_WRITES);
	KASSERT(fs->lfs_flushvp_fakevref == 0);
	fs->lfs_flushvp = was;
	lfs_segunlock(fs);
	return 0;
}

} // namespace

int
lfs_vflush(struct vnode *vp)
{
	struct lfs *fs = (struct lfs *)VTOI(vp)->i_ump->um_fs;
	if (lfs_seglock_mine(fs))
		return 0;
	count(ST_VFLUSH);
	// A vnode being reclaimed is written for its reclaim.
	mutex_enter(vp->v_interlock);
	const bool reclaim = (vp->v_iflag & VI_XLOCK) != 0;
	mutex_exit(vp->v_interlock);
	struct inode *ip = VTOI(vp);
	// Mount rolls the log forward (version 2), so partial segments are
	// enough, unless the ifile has grown since it was last written or
	// the volume is short of clean segments.
	const uint64_t ifsize = fs->lfs_ivnode != nullptr ? VTOI(fs->lfs_ivnode)->i_size : 0;
	const int ckp = fs->lfs_sb.lfs_version != 2 || ifsize != fs->lfs_ckp_ifsize ||
	    lfs_checkpoint_rule(fs, SEGM_SYNC) ? SEGM_CKP : 0;
	// A file of a pending change goes with the whole change, so the
	// names it depends on reach the log before it.
	if (!ckp && fs->lfs_ivnode != nullptr && !fs->lfs_ronly && vp != fs->lfs_ivnode &&
	    !ip->i_lfs_deleted && !(vp->v_uflag & VU_DIROP)) {
		const int error = flush_one(fs, vp, reclaim);
		if (error != EAGAIN)
			return error;
	}
	// The flushed vnode changes only under the segment lock, so a
	// write's counted references are given back as they were taken. The
	// write enters the gate itself: held here too, a write waiting for
	// the cleaner would keep the cleaner's own moves out.
	(void)lfs_writer_enter(fs, "lfs_vflush");
	(void)lfs_seglock(fs, SEGM_PROT);
	struct vnode *was = fs->lfs_flushvp;
	fs->lfs_flushvp = vp;
	lfs_segunlock(fs);
	lfs_writer_leave(fs);
	int error = lfs_segwrite_reclaim(vp->v_mount,
	    SEGM_SYNC | ckp | (reclaim ? SEGM_RECLAIM : 0), (uint32_t)ip->i_number);
	if (ckp && error == 0)
		fs->lfs_ckp_ifsize = ifsize;
	(void)lfs_seglock(fs, SEGM_PROT);
	KASSERT(fs->lfs_flushvp_fakevref == 0);
	fs->lfs_flushvp = was;
	lfs_segunlock(fs);
	return error;
}

// Completion of a buffer the segment writer made itself.
void
lfs_callback(struct buf *bp)
{
	lfs_freebuf((struct lfs *)bp->b_private, bp);
}

int
lfs_do_segclean(struct lfs *fs, uint32_t segnum)
{
	struct lfs_superblock *sb = &fs->lfs_sb;
	// The caller's number indexes the usage table: nothing past it.
	if (segnum >= sb->lfs_nseg)
		return EINVAL;
	if (seg_of(fs, sb->lfs_curseg) == segnum)
		return EBUSY;
	struct buf *bp;
	struct seguse su;
	size_t off;
	rw_enter(&fs->lfs_iflock, RW_READER);
	int error = su_get(fs, segnum, &bp, &su, &off);
	rw_exit(&fs->lfs_iflock);
	if (error)
		panic("lfs: ifile read: %d", error);
	if (su.su_nbytes != 0 || (su.su_flags & SEGUSE_ACTIVE)) {
		brelse(bp, 0);
		return EBUSY;
	}
	if (!(su.su_flags & SEGUSE_DIRTY)) {
		brelse(bp, 0);
		return EALREADY;
	}
	const int32_t sbfrags = (int32_t)(LFS_SBPAD >> sb->lfs_ffshift);
	int32_t gain = fs->lfs_seglen;
	if (su.su_flags & SEGUSE_SUPERBLOCK)
		gain -= sbfrags;
	if (sb->lfs_version > 1 && segnum == 0 && sb->lfs_start < sbfrags)
		gain -= sbfrags - sb->lfs_start;
	const int32_t meta = (int32_t)su.su_nsums * (int32_t)(sb->lfs_sumsize >> sb->lfs_ffshift) +
	    (int32_t)(((uint32_t)su.su_ninos * sb->lfs_ibsize) >> sb->lfs_ffshift);
	mutex_enter(&lfs_lock);
	sb->lfs_avail += gain;
	sb->lfs_bfree += meta;
	sb->lfs_dmeta = MAX(0, sb->lfs_dmeta - meta);
	mutex_exit(&lfs_lock);
	su.su_flags &= ~SEGUSE_DIRTY;
	su.su_flags |= SEGUSE_EMPTY;
	su_put(fs, segnum, bp, &su, off);

	struct cleanerinfo *cip;
	if (lfs_cleaner_get(fs, &bp, &cip) != 0)
		panic("lfs: ifile read");
	cip->ci_clean++;
	if (cip->ci_dirty > 0)
		cip->ci_dirty--;
	sb->lfs_nclean = cip->ci_clean;
	cip->ci_bfree = sb->lfs_bfree;
	mutex_enter(&lfs_lock);
	cip->ci_avail = sb->lfs_avail - fs->lfs_ravail - fs->lfs_favail;
	cv_broadcast(&fs->lfs_availcv);
	mutex_exit(&lfs_lock);
	(void)lfs_bwrite_logged(bp);
	count(ST_SEGS_RECLAIMED);
	return 0;
}

int
lfs_seguse_setflags(struct lfs *fs, uint32_t segnum, uint32_t flags)
{
	if (segnum >= fs->lfs_sb.lfs_nseg)
		return EINVAL;
	struct buf *bp;
	struct seguse su;
	size_t off;
	if (su_get(fs, segnum, &bp, &su, &off) != 0)
		panic("lfs: ifile read: %d", EIO);
	su.su_flags |= flags;
	su_put(fs, segnum, bp, &su, off);
	return 0;
}

void
lfs_unset_inval_all(struct lfs *fs)
{
	for (uint32_t s = 0; s < fs->lfs_sb.lfs_nseg; s++) {
		struct buf *bp;
		struct seguse su;
		size_t off;
		if (su_get(fs, s, &bp, &su, &off) != 0)
			panic("lfs: ifile read: %d", EIO);
		if (!(su.su_flags & SEGUSE_INVAL)) {
			brelse(bp, 0);
			continue;
		}
		su.su_flags &= ~SEGUSE_INVAL;
		su_put(fs, s, bp, &su, off);
	}
}

int
lfs_rewind(struct lfs *fs, int n)
{
	struct lfs_superblock *sb = &fs->lfs_sb;
	lfs_seglock(fs, SEGM_PROT);
	int error = 0;
	if (n >= 0 && seg_of(fs, sb->lfs_offset) < (uint32_t)n) {
		lfs_segunlock(fs);
		return 0;
	}
	uint32_t s = 0;
	for (; s < sb->lfs_nseg; s++)
		if (!(fs->lfs_suflags[fs->lfs_activesb][s] & SEGUSE_DIRTY))
			break;
	// No clean segment to go to is the caller's to hear, not a panic.
	if (s == sb->lfs_nseg || (n >= 0 && s >= (uint32_t)n)) {
		error = ENOENT;
	} else {
		const int32_t left = (int32_t)sb->lfs_fsbpseg - (sb->lfs_offset - sb->lfs_curseg);
		mutex_enter(&lfs_lock);
		sb->lfs_avail -= left;
		mutex_exit(&lfs_lock);
		// The next partial segment finds its segment full and takes s.
		sb->lfs_offset = sb->lfs_curseg + (int32_t)sb->lfs_fsbpseg;
		sb->lfs_nextseg = seg_addr(fs, s);
	}
	lfs_segunlock(fs);
	return error;
}

namespace {

void
ifile_move(struct lfs *fs, daddr_t dst, daddr_t src)
{
	struct vnode *ivp = fs->lfs_ivnode;
	const int bsize = (int)fs->lfs_sb.lfs_bsize;
	struct buf *dbp, *sbp;
	if (bread(ivp, dst, bsize, nullptr, B_MODIFY, &dbp) != 0)
		panic("resize: bread dst blk failed");
	if (bread(ivp, src, bsize, nullptr, 0, &sbp) != 0)
		panic("resize: bread src blk failed");
	memcpy(dbp->b_data, sbp->b_data, (size_t)bsize);
	(void)VOP_BWRITE(ivp, dbp);
	brelse(sbp, 0);
}

} // namespace

int
lfs_resize_fs(struct lfs *fs, int newnsegs)
{
	struct lfs_superblock *sb = &fs->lfs_sb;
	if (sb->lfs_version == 1)
		return EOPNOTSUPP;
	// A negative count would pass the unsigned test below.
	if (newnsegs < 0)
		return EINVAL;
	const uint32_t nn = (uint32_t)newnsegs, on = sb->lfs_nseg;
	if (nn == on)
		return 0;
	if (nn <= seg_of(fs, sb->lfs_sboffs[1]))
		return EFBIG;
	struct vnode *ivp = fs->lfs_ivnode;
	struct inode *iip = VTOI(ivp);
	const int32_t seg = fs->lfs_seglen;
	lfs_seglock(fs, SEGM_PROT);
	int32_t lostsb = 0, lostclean = 0, lostcleansb = 0;
	for (uint32_t s = nn; s < on; s++) {
		struct seguse su;
		if (lfs_seguse_read(fs, s, &su) != 0)
			panic("lfs: ifile read: %d", EIO);
		if (su.su_nbytes != 0 || !(su.su_flags & SEGUSE_INVAL)) {
			lfs_segunlock(fs);
			return EBUSY;
		}
		if (su.su_flags & SEGUSE_SUPERBLOCK)
			lostsb += LFS_SBPAD;
		if (!(su.su_flags & SEGUSE_DIRTY)) {
			lostclean++;
			if (su.su_flags & SEGUSE_SUPERBLOCK)
				lostcleansb += LFS_SBPAD;
		}
	}
	const int32_t oldend = (int32_t)(sb->lfs_cleansz + sb->lfs_segtabsz);
	const int32_t newend = (int32_t)((nn + sb->lfs_sepb - 1) / sb->lfs_sepb + sb->lfs_cleansz);
	const int32_t olen = (int32_t)(iip->i_size >> sb->lfs_bshift);
	const int32_t shift = newend - oldend;
	if (shift > 0) {
		// New blocks past the map's end: no reader looks there yet.
		for (int32_t b = olen; b < olen + shift; b++) {
			struct buf *bp;
			if (lfs_balloc(ivp, (off_t)b << sb->lfs_bshift, (int)sb->lfs_bsize, NOCRED,
			    BALLOC_CLEAR, &bp) != 0)
				panic("balloc extending ifile");
			memset(bp->b_data, 0, (size_t)bp->b_bcount);
			(void)VOP_BWRITE(ivp, bp);
		}
		ufs_set_size(iip, iip->i_size + (uint64_t)shift * sb->lfs_bsize);
		ivp->v_size = ivp->v_writesize = (off_t)iip->i_size;
		iip->i_flag |= IN_CHANGE | IN_UPDATE;
	}
	rw_enter(&fs->lfs_iflock, RW_WRITER);
	// Block by block, never over a block not yet copied.
	if (shift > 0) {
		for (int32_t d = olen + shift - 1; d >= newend; d--)
			ifile_move(fs, d, d - shift);
	} else if (shift < 0) {
		for (int32_t d = newend; d <= olen + shift - 1; d++)
			ifile_move(fs, d, d - shift);
	}
	sb->lfs_segtabsz = (uint32_t)(newend - (int32_t)sb->lfs_cleansz);
	const uint32_t osave = sb->lfs_nseg;
	sb->lfs_nseg = MAX(nn, on);	// the entries of added segments are in range
	for (uint32_t s = on; s < nn; s++) {
		struct buf *bp;
		struct seguse su;
		size_t off;
		if (su_get(fs, s, &bp, &su, &off) != 0)
			panic("lfs: ifile read: %d", EIO);
		memset(&su, 0, sizeof(su));
		su_put(fs, s, bp, &su, off);
	}
	sb->lfs_nseg = osave;
	for (int i = 2; i < LFS_MAXNUMSB; i++)
		if (sb->lfs_sboffs[i] != 0 && seg_of(fs, sb->lfs_sboffs[i]) >= nn)
			sb->lfs_sboffs[i] = 0;
	const int32_t gain = (int32_t)nn - (int32_t)on;
	mutex_enter(&lfs_lock);
	sb->lfs_nseg = nn;
	sb->lfs_size += (uint32_t)(gain * seg);
	sb->lfs_dsize += (uint32_t)(gain * seg - (lostsb >> sb->lfs_ffshift));
	sb->lfs_bfree += gain * seg - (lostsb >> sb->lfs_ffshift) -
	    gain * (int32_t)((sb->lfs_bsize / 2) >> sb->lfs_ffshift);
	if (gain > 0) {
		sb->lfs_nclean += (uint32_t)gain;
		sb->lfs_avail += gain * seg;
	} else {
		sb->lfs_nclean -= (uint32_t)lostclean;
		sb->lfs_avail -= lostclean * seg - (lostcleansb >> sb->lfs_ffshift);
	}
	mutex_exit(&lfs_lock);
	uint32_t *nf = (uint32_t *)kmem_zalloc(2 * sizeof(uint32_t) * nn, KM_SLEEP);
	for (uint32_t s = 0; s < MIN(nn, on); s++) {
		nf[s] = fs->lfs_suflags[0][s];
		nf[nn + s] = fs->lfs_suflags[1][s];
	}
	kmem_free(fs->lfs_suflags[0], 2 * sizeof(uint32_t) * on);
	fs->lfs_suflags[0] = nf;
	fs->lfs_suflags[1] = nf + nn;
	struct buf *bp;
	struct cleanerinfo *cip;
	if (lfs_cleaner_get(fs, &bp, &cip) == 0) {
		cip->ci_clean = sb->lfs_nclean;
		cip->ci_dirty = sb->lfs_nseg - sb->lfs_nclean;
		cip->ci_bfree = sb->lfs_bfree;
		mutex_enter(&lfs_lock);
		cip->ci_avail = sb->lfs_avail - fs->lfs_ravail - fs->lfs_favail;
		mutex_exit(&lfs_lock);
		(void)lfs_bwrite_logged(bp);
	}
	rw_exit(&fs->lfs_iflock);
	lfs_segunlock(fs);
	if (shift < 0) {
		// The moved map's old tail goes; the ifile's own truncation
		// waits at the writer gate, so it runs after the locks.
		vn_lock(ivp, LK_EXCLUSIVE | LK_RETRY);
		(void)lfs_truncate(ivp, (off_t)(olen + shift) << sb->lfs_bshift, 0, NOCRED);
		VOP_UNLOCK(ivp);
	}
	return 0;
}
