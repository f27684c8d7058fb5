// The sequential strategy, for write-once and sequentially recorded media
// (a VAT, or a disc that demands sequential recording): nothing is written
// in place. One "udf_rw" thread serves three queues one buffer at a time
// (reads, fixed-place writes, writes placed when issued), so sequential
// writes reach the disc in the order their places were handed out.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/bufq.h"
#include "sys/dkio.h"
#include "sys/fcntl.h"
#include "sys/kmem.h"
#include "sys/kthread.h"
#include "sys/mount.h"
#include "sys/time.h"
#include "sys/timevar.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "fs/udf/udf.h"
#include "fs/udf/udf_write.h"


namespace {

enum { UDF_SHED_READING = 0, UDF_SHED_WRITING = 1, UDF_SHED_SEQWRITING = 2, UDF_SHED_MAX = 3 };

struct strat_private {
	struct lwp *thread;
	kcondvar_t discstrat_cv;
	kmutex_t discstrat_mutex;
	int	run_thread, thread_running, thread_finished;
	int	current_queue;
	int	tracks_stale;	// the last refresh was refused: placed writes fail
	struct disk_bufq_req saved_strategy;
	int	saved_ok;
	struct bufq_state *queue[UDF_SHED_MAX];
	int	num_queued[UDF_SHED_MAX];
	struct timespec last_queued[UDF_SHED_MAX];
	struct pool *desc_pool;		// node descriptors
};

struct strat_private *
PRIV(struct udf_mount *ump)
{
	return (struct strat_private *)ump->strategy_private;
}

bool
is_filebuf(struct udf_mount *ump, struct buf *bp)
{
	return bp->b_vp != nullptr && bp->b_vp != ump->devvp && bp->b_vp->v_op == udf_vnodeop_p &&
	    bp->b_vp->v_data != nullptr;
}

int
udf_create_logvol_dscr_seq(struct udf_strat_args *args)
{
	args->dscr = udf_desc_pool_get(PRIV(args->ump)->desc_pool, args->ump);
	return 0;
}

void
udf_free_logvol_dscr_seq(struct udf_strat_args *args)
{
	udf_desc_pool_put(PRIV(args->ump)->desc_pool, args->dscr);
}

int
udf_read_logvol_dscr_seq(struct udf_strat_args *args)
{
	return udf_desc_pool_read(PRIV(args->ump)->desc_pool, args);
}

// A node entry on the virtual partition (or the VAT's own entry) moves at
// every write: it goes through the thread, which places it at the next
// writable address just before sending it. The caller waits for it.
struct seq_nodewrite {
	struct udf_node *node;
	kmutex_t lock;
	kcondvar_t cv;
	int	done;
};

void
seq_nodedscr_done(struct buf *bp)
{
	struct seq_nodewrite *nw = (struct seq_nodewrite *)bp->b_private;
	mutex_enter(&nw->lock);
	nw->done = 1;
	cv_broadcast(&nw->cv);
	mutex_exit(&nw->lock);
}

int
write_placed_nodedscr(struct udf_mount *ump, struct udf_node *node, uint8_t *dscr,
    struct long_ad *icb)
{
	struct strat_private *priv = PRIV(ump);
	if (priv == nullptr)
		return EROFS;
	// The virtual block stays the entry's tag location: the VAT finds it.
	if (node != ump->vat_node)
		udf_wr32(dscr + 12, icb->lb_num);
	struct seq_nodewrite nw;
	memset(&nw, 0, sizeof(nw));
	nw.node = node;
	mutex_init(&nw.lock, MUTEX_DEFAULT, IPL_NONE);
	cv_init(&nw.cv, "udfnodew");
	struct buf *bp = getiobuf(nullptr, true);
	bp->b_data = dscr;
	bp->b_bcount = bp->b_bufsize = (int)ump->lb_size;
	bp->b_resid = bp->b_bcount;
	bp->b_flags = B_WRITE;
	bp->b_error = 0;
	bp->b_private = &nw;
	bp->b_iodone = seq_nodedscr_done;
	bp->b_lblkno = 0;
	mutex_enter(&priv->discstrat_mutex);
	bufq_put(priv->queue[UDF_SHED_SEQWRITING], bp);
	priv->num_queued[UDF_SHED_SEQWRITING]++;
	getnanouptime(&priv->last_queued[UDF_SHED_SEQWRITING]);
	cv_signal(&priv->discstrat_cv);
	mutex_exit(&priv->discstrat_mutex);
	mutex_enter(&nw.lock);
	while (!nw.done)
		cv_wait(&nw.cv, &nw.lock);
	mutex_exit(&nw.lock);
	const int error = bp->b_error;
	putiobuf(bp);
	cv_destroy(&nw.cv);
	mutex_destroy(&nw.lock);
	return error;
}

// Entries of nodes on a physical partition are written in place, as the
// direct strategy does; those on the virtual partition are placed anew.
int
udf_write_logvol_dscr_seq(struct udf_strat_args *args)
{
	struct udf_mount *ump = args->ump;
	struct udf_node *node = args->udf_node;
	int error = EROFS;
	const uint32_t vpart = args->icb->part_num;
	if (!(ump->vfs_mountp->mnt_flag & MNT_RDONLY) && vpart <= UDF_VTOP_RAWPART) {
		if (ump->vtop_tp[vpart] == MAP_VIRT || (node != nullptr && node == ump->vat_node)) {
			error = write_placed_nodedscr(ump, node, args->dscr, args->icb);
		} else {
			uint32_t sector, dummy;
			error = udf_translate_vtop(ump, args->icb, &sector, &dummy);
			if (error == 0) {
				udf_wr32(args->dscr + 12, args->icb->lb_num);
				udf_fixup_node_internals(ump, args->dscr, UDF_C_FILENODE);
				error = udf_write_phys_dscr_sync(ump, args->dscr, sector,
				    args->icb->lb_num);
			}
		}
	}
	if (node != nullptr) {
		mutex_enter(&node->node_mutex);
		if (node->outstanding_nodedscr > 0 && --node->outstanding_nodedscr == 0) {
			node->i_flags &= ~NODE_LOCKED;
			cv_broadcast(&node->node_lock);
		}
		mutex_exit(&node->node_mutex);
	}
	return error;
}

void
udf_queuebuf_seq(struct udf_strat_args *args)
{
	struct udf_mount *ump = args->ump;
	struct buf *bp = args->nestbuf;
	struct strat_private *priv = PRIV(ump);
	int q = UDF_SHED_READING;
	if (!(bp->b_flags & B_READ)) {
		if (ump->vfs_mountp->mnt_flag & MNT_RDONLY) {
			bp->b_error = EROFS;
			bp->b_resid = bp->b_bcount;
			biodone(bp);
			return;
		}
		q = is_filebuf(ump, bp) ? UDF_SHED_SEQWRITING : UDF_SHED_WRITING;
	}
	mutex_enter(&priv->discstrat_mutex);
	bufq_put(priv->queue[q], bp);
	priv->num_queued[q]++;
	getnanouptime(&priv->last_queued[q]);
	cv_signal(&priv->discstrat_cv);
	mutex_exit(&priv->discstrat_mutex);
}

// Places a sequential write: fresh blocks at the track's next writable
// address, one transfer (sequential allocation hands out consecutive
// blocks). Returns the error that fails the buffer.
int
place_seqbuf(struct udf_mount *ump, struct buf *bp)
{
	const uint32_t ss = ump->sector_size;
	uint64_t *lmapping = (uint64_t *)ump->la_lmapping;
	mutex_enter(&ump->la_lock);
	uint16_t vpart;
	udf_late_allocate_buf(ump, bp, lmapping, &vpart);
	int error = bp->b_error;
	if (error == 0 && vpart > UDF_VTOP_RAWPART)
		error = EINVAL;
	if (error == 0) {
		const uint8_t *pdesc = ump->partitions[ump->vtop[vpart]];
		const uint32_t part_start = pdesc != nullptr ? udf_rw32(pdesc + 188) : 0;
		const uint32_t bcount = (uint32_t)bp->b_bcount;
		const uint32_t num = (bcount + ss - 1) / ss;
		if (udf_get_c_type(VTOI_UDF(bp->b_vp)) == UDF_C_FIDS)
			for (uint32_t i = 0; i < num; i++)
				udf_fixup_fid_block((uint8_t *)bp->b_data + i * ss, (int)ss, 0,
				    (int)MIN(ss, bcount - i * ss), (uint32_t)lmapping[i]);
		bp->b_blkno = bp->b_rawblkno =
		    (daddr_t)((uint64_t)lmapping[0] + part_start) * (ss / DEV_BSIZE);
	}
	mutex_exit(&ump->la_lock);
	return error;
}

// Places a node entry: one block at the data track's next writable
// address; the VAT's own entry records it as its tag location, any other
// entry's virtual block is pointed at it in the VAT.
int
place_nodebuf(struct udf_mount *ump, struct buf *bp)
{
	struct seq_nodewrite *nw = (struct seq_nodewrite *)bp->b_private;
	uint8_t *dscr = (uint8_t *)bp->b_data;
	const uint16_t vpart = (uint16_t)ump->data_part;
	if (vpart > UDF_VTOP_RAWPART || ump->vtop_alloc[vpart] != ALLOC_SEQUENTIAL)
		return EROFS;
	uint64_t lb;
	int error = udf_allocate_space(ump, nw->node, UDF_C_FILENODE, vpart, 1, &lb);
	if (error)
		return error;
	if (nw->node != nullptr && nw->node == ump->vat_node) {
		udf_wr32(dscr + 12, (uint32_t)lb);
	} else {
		const uint32_t virt = udf_rw32(dscr + 12);
		uint8_t le[4];
		udf_wr32(le, (uint32_t)lb);
		mutex_enter(&ump->allocate_mutex);
		if (ump->vat_node == nullptr || virt >= ump->vat_entries)
			error = EINVAL;
		else
			error = udf_vat_write(ump->vat_node, le, 4, ump->vat_offset + 4 * virt);
		mutex_exit(&ump->allocate_mutex);
		if (error)
			return error;
	}
	udf_fixup_node_internals(ump, dscr, UDF_C_FILENODE);
	udf_validate_tag_and_crc_sums(dscr);
	const uint8_t *pdesc = ump->partitions[ump->vtop[vpart]];
	const uint32_t part_start = pdesc != nullptr ? udf_rw32(pdesc + 188) : 0;
	bp->b_blkno = bp->b_rawblkno =
	    (daddr_t)(lb + part_start) * (ump->sector_size / DEV_BSIZE);
	return 0;
}

// Refreshes both track records from the device; a refusal leaves them as
// they were and says so.
int
refresh_tracks(struct udf_mount *ump)
{
	struct mmc_track_info d = ump->data_track, m = ump->metadata_track;
	int error = udf_update_trackinfo(ump, &d);
	if (error == 0)
		error = udf_update_trackinfo(ump, &m);
	if (error == 0) {
		ump->data_track = d;
		ump->metadata_track = m;
	}
	return error;
}

// Sends one buffer and waits for it; its own completion follows after.
void
issue_buf(struct udf_mount *ump, struct strat_private *priv, struct buf *bp, int q)
{
	void (*iodone)(struct buf *) = bp->b_iodone;
	const bool was_async = (bp->b_flags & B_ASYNC) != 0;
	bp->b_iodone = nullptr;
	bp->b_flags &= ~B_ASYNC;
	int error = 0;
	// Allocation from stale next writable addresses would be refused by
	// the disc anyway: fail the write, try the refresh again next time.
	if (q == UDF_SHED_SEQWRITING && priv->tracks_stale) {
		if (refresh_tracks(ump) == 0) {
			priv->tracks_stale = 0;
		} else {
			error = EIO;
			// Late allocation would have ended the buffer's count.
			if (iodone != seq_nodedscr_done && is_filebuf(ump, bp)) {
				const int s = splbio();
				VTOI_UDF(bp->b_vp)->outstanding_bufs--;
				splx(s);
			}
		}
	}
	if (q == UDF_SHED_SEQWRITING && error == 0)
		error = iodone == seq_nodedscr_done ? place_nodebuf(ump, bp) : place_seqbuf(ump, bp);
	if (error) {
		// Nothing was sent: the requester gets the error, the blocks stay
		// allocated (nothing can be re-placed on this medium).
		bp->b_error = error;
		bp->b_resid = bp->b_bcount;
		biodone(bp);
	} else {
		(void)VOP_STRATEGY(ump->devvp, bp);
		(void)biowait(bp);
	}
	if (iodone != nullptr)
		(*iodone)(bp);
	else if (was_async)
		brelse(bp, 0);
}

void
udf_discstrat_thread(void *arg)
{
	struct udf_mount *ump = (struct udf_mount *)arg;
	struct strat_private *priv = PRIV(ump);
	mutex_enter(&priv->discstrat_mutex);
	priv->thread_running = 1;
	cv_broadcast(&priv->discstrat_cv);
	for (;;) {
		const bool empty = priv->num_queued[0] == 0 && priv->num_queued[1] == 0 &&
		    priv->num_queued[2] == 0;
		if (!priv->run_thread && empty)
			break;
		const int cur = priv->current_queue;
		struct buf *bp = bufq_get(priv->queue[cur]);
		if (bp != nullptr) {
			priv->num_queued[cur]--;
			mutex_exit(&priv->discstrat_mutex);
			issue_buf(ump, priv, bp, cur);
			mutex_enter(&priv->discstrat_mutex);
			continue;
		}
		// Class 2 drives switch between reading and writing slowly: stay
		// on a queue fed in the last 2 whole seconds.
		struct timespec now;
		getnanouptime(&now);
		bool change = true;
		if (ump->discinfo.mmc_class == 2 && priv->run_thread &&
		    now.tv_sec - priv->last_queued[cur].tv_sec <= 2)
			change = false;
		if (change) {
			int next = cur;
			if (priv->num_queued[UDF_SHED_SEQWRITING])
				next = UDF_SHED_SEQWRITING;
			else if (priv->num_queued[UDF_SHED_WRITING])
				next = UDF_SHED_WRITING;
			else if (priv->num_queued[UDF_SHED_READING])
				next = UDF_SHED_READING;
			if (cur == UDF_SHED_READING && next == UDF_SHED_SEQWRITING) {
				// Allocation must start at the true next writable address.
				mutex_exit(&priv->discstrat_mutex);
				const int stale = refresh_tracks(ump) != 0;
				mutex_enter(&priv->discstrat_mutex);
				priv->tracks_stale = stale;
			}
			priv->current_queue = next;
			if (next != cur)
				continue;
		}
		if (!change ||
		    (priv->num_queued[0] == 0 && priv->num_queued[1] == 0 && priv->num_queued[2] == 0))
			cv_timedwait(&priv->discstrat_cv, &priv->discstrat_mutex, MAX(hz / 8, 1));
	}
	priv->thread_running = 0;
	priv->thread_finished = 1;
	cv_broadcast(&priv->discstrat_cv);
	mutex_exit(&priv->discstrat_mutex);
	kthread_exit(0);
}

void
udf_discstrat_init_seq(struct udf_strat_args *args)
{
	struct udf_mount *ump = args->ump;
	struct strat_private *priv = (struct strat_private *)kmem_zalloc(sizeof(*priv), KM_SLEEP);
	cv_init(&priv->discstrat_cv, "udfstrat");
	mutex_init(&priv->discstrat_mutex, MUTEX_DEFAULT, IPL_NONE);
	// A device that knows no "discsort" keeps its own queue.
	if (VOP_IOCTL(ump->devvp, DIOCGBUFQSTRATEGY, &priv->saved_strategy, FKIOCTL, NOCRED) == 0)
		priv->saved_ok = 1;
	struct disk_bufq_req req;
	memset(&req, 0, sizeof(req));
	strlcpy(req.dbr_name, "discsort", sizeof(req.dbr_name));
	(void)VOP_IOCTL(ump->devvp, DIOCSBUFQSTRATEGY, &req, FKIOCTL | FWRITE, NOCRED);
	static const char *const kinds[UDF_SHED_MAX] = {"disksort", "disksort", "fcfs"};
	static const int sorts[UDF_SHED_MAX] = {BUFQ_SORT_RAWBLOCK, BUFQ_SORT_RAWBLOCK, 0};
	for (int q = 0; q < UDF_SHED_MAX; q++) {
		getnanouptime(&priv->last_queued[q]);
		(void)bufq_alloc(&priv->queue[q], kinds[q], sorts[q]);
	}
	priv->current_queue = UDF_SHED_READING;
	priv->desc_pool = udf_desc_pool_create(ump);
	priv->run_thread = 1;
	ump->strategy_private = priv;
	int error = kthread_create(PRI_NONE, 0, nullptr, udf_discstrat_thread, ump,
	    &priv->thread, "udf_rw");
	if (error) {
		// The mount fails: nothing would ever serve the queues.
		printf("fork udf_rw failed\n");
		for (int q = 0; q < UDF_SHED_MAX; q++)
			bufq_free(priv->queue[q]);
		if (priv->saved_ok)
			(void)VOP_IOCTL(ump->devvp, DIOCSBUFQSTRATEGY, &priv->saved_strategy,
			    FKIOCTL | FWRITE, NOCRED);
		udf_desc_pool_destroy(priv->desc_pool);
		cv_destroy(&priv->discstrat_cv);
		mutex_destroy(&priv->discstrat_mutex);
		kmem_free(priv, sizeof(*priv));
		ump->strategy_private = nullptr;
		return;
	}
	mutex_enter(&priv->discstrat_mutex);
	while (!priv->thread_running)
		cv_timedwait(&priv->discstrat_cv, &priv->discstrat_mutex, MAX(hz, 1));
	mutex_exit(&priv->discstrat_mutex);
}

void
udf_discstrat_finish_seq(struct udf_strat_args *args)
{
	struct udf_mount *ump = args->ump;
	struct strat_private *priv = PRIV(ump);
	if (priv == nullptr)
		return;
	mutex_enter(&priv->discstrat_mutex);
	priv->run_thread = 0;
	cv_broadcast(&priv->discstrat_cv);
	while (!priv->thread_finished)
		cv_timedwait(&priv->discstrat_cv, &priv->discstrat_mutex, MAX(hz, 1));
	mutex_exit(&priv->discstrat_mutex);
	if (priv->saved_ok)
		(void)VOP_IOCTL(ump->devvp, DIOCSBUFQSTRATEGY, &priv->saved_strategy,
		    FKIOCTL | FWRITE, NOCRED);
	for (int q = 0; q < UDF_SHED_MAX; q++)
		bufq_free(priv->queue[q]);
	udf_desc_pool_destroy(priv->desc_pool);
	cv_destroy(&priv->discstrat_cv);
	mutex_destroy(&priv->discstrat_mutex);
	kmem_free(priv, sizeof(*priv));
	ump->strategy_private = nullptr;
}

} // namespace

const struct udf_strategy udf_strat_sequential = {
	udf_create_logvol_dscr_seq,
	udf_free_logvol_dscr_seq,
	udf_read_logvol_dscr_seq,
	udf_write_logvol_dscr_seq,
	udf_queuebuf_seq,
	udf_discstrat_init_seq,
	udf_discstrat_finish_seq,
};
