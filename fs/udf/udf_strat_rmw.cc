// The read-modify-write strategy, for media written in whole packets
// (sparable volumes, rewritable optical discs): every sector lives in a
// cached packet ("ECC line"); lines are read in for their missing
// sectors, changed in memory and written back whole by the "udf_rw"
// thread, which works one queue at a time. Writes complete when their
// data are in a line; node descriptors live inside their lines.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/bufq.h"
#include "sys/kmem.h"
#include "sys/kthread.h"
#include "sys/mount.h"
#include "sys/time.h"
#include "sys/timevar.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "miscfs/specfs/specdev.h"
#include "fs/udf/udf.h"
#include "fs/udf/udf_write.h"

namespace {

// Numbering starts at 1 because 0 in a line's queue field means that it is in no queue. Clean
// lines go to SHED_IDLE while something refers to them and to SHED_FREE otherwise; only the free
// ones are disposed of while the thread is in normal service.
enum { SHED_WAITING = 1, SHED_READING = 2, SHED_WRITING = 3, SHED_SEQWRITING = 4,
    SHED_IDLE = 5, SHED_FREE = 6, SHED_MAX = 7 };
constexpr uint32_t LINE_LOCKED = 0x1, LINE_WANTED = 0x2, LINE_SEQUENTIAL = 0x4,
    LINE_FLOATING = 0x8;
// The last two are in seconds: they are added to or compared with tv_sec.
constexpr int UDF_ECCBUF_HASHSIZE = 1024, UDF_MAX_FREE_LINES = 5, UDF_MAX_FLOATING = 100,
    UDF_ECCLINE_DUE = 10, UDF_SHED_QUIET = 2;

// A read waiting for a sector; several may wait for one.
struct udf_waiter {
	// Links the waiter first into its line's list and then into the list of finished requests.
	struct udf_waiter *next;
	struct buf *bp;
	uint32_t sector;	// index in the line
	uint32_t offset;	// in the request's data
	int	len;
	int	error;
};

// A line is either in one queue or floating, and the two change together with the counters under
// discstrat_mutex. Its contents and bitmaps belong to whoever holds LINE_LOCKED, which stays set
// during device I/O.
struct udf_eccline {
	struct udf_mount *ump;
	// One bit per sector, which limits a packet to 64 sectors. A present sector needs no more
	// reading, even if its read failed, in which case its error bit is set too; read bits mark
	// sectors wanted from the device and dirty bits those not yet written.
	uint64_t present_bits, read_bits, dirty_bits, error_bits;
	// Counts node descriptors that point into line_data and threads sleeping on the line. While it
	// is above zero the line is not queued as free.
	uint32_t refs;
	struct timespec due_time;
	uint32_t line_flags;
	uint32_t first_sector;
	const char *lock_file;
	int	lock_line;
	struct buf *line_buf;
	uint8_t	*line_data;
	struct udf_waiter *waiting;
	int	queue;
	struct udf_eccline *hash_next;
};

struct strat_private {
	struct lwp *thread;
	kcondvar_t discstrat_cv;
	kmutex_t discstrat_mutex;
	// The thread sets the first when it starts and the last when it ends; clearing run_thread asks
	// it to drain the queues and stop.
	int	thread_running, run_thread, thread_finished;
	int	cur_queue;
	// Lines outside the queues, including those under I/O. The thread does not end before this is
	// zero, so no callback can find the private data gone.
	int	num_floating;
	int	num_queued[SHED_MAX];
	struct bufq_state *queues[SHED_MAX];
	struct timespec last_queued[SHED_MAX];
	struct udf_eccline *line_hash[UDF_ECCBUF_HASHSIZE];
};

struct strat_private *
PRIV(struct udf_mount *ump)
{
	return (struct strat_private *)ump->strategy_private;
}

uint64_t
line_mask(struct udf_mount *ump)
{
	// Shifting a 64-bit value by 64 is undefined, hence the separate case. A packet of 32 sectors
	// gives 0xFFFFFFFF.
	return ump->packet_size >= 64 ? ~(uint64_t)0 : ((uint64_t)1 << ump->packet_size) - 1;
}

int
ticks8(void)
{
	// hz / 8 would be 0 for hz below 8, so at least one tick is asked for.
	return MAX(hz / 8, 1);
}

// Requests completed once the line lock is down.
struct udf_done {
	struct udf_waiter *list;
};

void
done_run(struct udf_done *d)
{
	while (d->list != nullptr) {
		struct udf_waiter *w = d->list;
		d->list = w->next;
		// This may complete the whole request and run its completion code, so callers have dropped
		// discstrat_mutex and given up the line by now. The waiter is freed here.
		nestiobuf_done(w->bp, w->len, w->error);
		kmem_free(w, sizeof(*w));
	}
}

// Per-line lock on top of the line lock (held).
void
udf_lock_eccline(struct udf_eccline *line, const char *fname, int lineno)
{
	struct strat_private *priv = PRIV(line->ump);
	KASSERT(mutex_owned(&priv->discstrat_mutex));
	// Counted as a reference during the sleep, so that the present holder queues the line as idle
	// and not as free.
	line->refs++;
	while (line->line_flags & LINE_LOCKED) {
		// Set again on each pass, because whichever thread wins the lock clears the flag for all
		// the others.
		line->line_flags |= LINE_WANTED;
		cv_timedwait(&priv->discstrat_cv, &priv->discstrat_mutex, ticks8());
	}
	line->line_flags &= ~LINE_WANTED;
	line->line_flags |= LINE_LOCKED;
	line->refs--;
	line->lock_file = fname;
	line->lock_line = lineno;
}

void
udf_unlock_eccline(struct udf_eccline *line)
{
	struct strat_private *priv = PRIV(line->ump);
	line->line_flags &= ~LINE_LOCKED;
	// One condition variable serves lock waiters, descriptor readers, throttled writers and the
	// thread, so all are woken and each tests its own condition again.
	cv_broadcast(&priv->discstrat_cv);
}

void
hash_remove(struct strat_private *priv, struct udf_eccline *line)
{
	const uint32_t b = line->first_sector / line->ump->packet_size % UDF_ECCBUF_HASHSIZE;
	for (struct udf_eccline **pp = &priv->line_hash[b]; *pp != nullptr; pp = &(*pp)->hash_next)
		if (*pp == line) {
			*pp = line->hash_next;
			break;
		}
}

// Takes a line that was popped and not pushed back, with discstrat_mutex held: the pop counted it
// as floating, and that count is taken back here.
void
udf_dispose_eccline(struct udf_eccline *line)
{
	struct udf_mount *ump = line->ump;
	struct strat_private *priv = PRIV(ump);
	hash_remove(priv, line);
	priv->num_floating--;
	putiobuf(line->line_buf);
	kmem_free(line->line_data, (size_t)ump->lb_size * ump->packet_size);
	kmem_free(line, sizeof(*line));
}

// Ends the caller's ownership: the line must be locked and floating, and discstrat_mutex held. The
// unlock also wakes the thread to look at the queues.
void
udf_push_eccline(struct udf_eccline *line, int newqueue)
{
	struct udf_mount *ump = line->ump;
	struct strat_private *priv = PRIV(ump);
	KASSERT(mutex_owned(&priv->discstrat_mutex));
	struct buf *bp = line->line_buf;
	// The block number is set before bufq_put because the sorting queues order by it. First sector
	// 64 with 2048-byte sectors and 512-byte device blocks gives block 256.
	bp->b_blkno = bp->b_rawblkno = bp->b_lblkno =
	    (daddr_t)line->first_sector * (ump->sector_size / DEV_BSIZE);
	getnanouptime(&priv->last_queued[newqueue]);
	line->line_flags &= ~LINE_FLOATING;
	priv->num_floating--;
	line->queue = newqueue;
	priv->num_queued[newqueue]++;
	bufq_put(priv->queues[newqueue], bp);
	udf_unlock_eccline(line);
}

struct udf_eccline *
udf_pop_eccline(struct strat_private *priv, int queue)
{
	KASSERT(mutex_owned(&priv->discstrat_mutex));
	struct buf *bp;
	while ((bp = bufq_get(priv->queues[queue])) != nullptr) {
		struct udf_eccline *line = (struct udf_eccline *)bp->b_private;
		if (line->queue != queue)
			continue;
		// Queued lines are never locked: this does not sleep.
		priv->num_queued[queue]--;
		// The line leaves here floating and locked, so the caller owes it a push or a disposal;
		// after issue_line the I/O callback does the push.
		line->queue = 0;
		line->line_flags |= LINE_FLOATING;
		priv->num_floating++;
		udf_lock_eccline(line, __FILE__, __LINE__);
		return line;
	}
	return nullptr;
}

// Which queue a line goes to next (line lock held).
int
next_queue(struct udf_eccline *line)
{
	struct udf_mount *ump = line->ump;
	// Sectors that arrived by another way, such as a write over them, need no reading any more.
	line->read_bits &= ~line->present_bits;
	// A line used by several parties loses its sequential mark and is written through the ordinary
	// write queue.
	if (line->refs > 1)
		line->line_flags &= ~LINE_SEQUENTIAL;
	int q = SHED_FREE;
	if (line->refs > 0 || (line->line_flags & LINE_WANTED))
		q = SHED_IDLE;
	if (line->read_bits)
		q = SHED_READING;
	// Dirty data outrank a wanted read. With 32 sectors of which only sector 0 is present and
	// dirty, the line waits ten seconds for the rest to be written by callers; if all 32 are
	// present it goes straight to a write queue.
	if (line->dirty_bits) {
		if ((line->present_bits & line_mask(ump)) == line_mask(ump))
			q = (line->line_flags & LINE_SEQUENTIAL) ? SHED_SEQWRITING : SHED_WRITING;
		else {
			q = SHED_WAITING;
			getnanouptime(&line->due_time);
			line->due_time.tv_sec += UDF_ECCLINE_DUE;
		}
	}
	return q;
}

// After this call the line may be written, reused or disposed of at once, so the caller may touch
// it again only if it holds a reference.
void
udf_puteccline(struct udf_eccline *line)
{
	struct strat_private *priv = PRIV(line->ump);
	mutex_enter(&priv->discstrat_mutex);
	udf_push_eccline(line, next_queue(line));
	mutex_exit(&priv->discstrat_mutex);
}

// Returns the line holding the sector, locked and floating, creating it if needed; it may sleep,
// and each call must be matched by udf_puteccline. With 32 sectors to a packet, sector 70 gives
// first sector 64 and hash bucket 2.
struct udf_eccline *
udf_geteccline(struct udf_mount *ump, uint32_t sector, uint32_t flags)
{
	struct strat_private *priv = PRIV(ump);
	const uint32_t ps = ump->packet_size;
	const uint32_t first = sector - sector % ps;
	const uint32_t b = first / ps % UDF_ECCBUF_HASHSIZE;
	struct udf_eccline *fresh = nullptr;
	mutex_enter(&priv->discstrat_mutex);
	for (;;) {
		struct udf_eccline *line = priv->line_hash[b];
		while (line != nullptr && line->first_sector != first)
			line = line->hash_next;
		if (line != nullptr) {
			udf_lock_eccline(line, __FILE__, __LINE__);
			// Taking the lock may have slept with discstrat_mutex released, so the identity is
			// tested again.
			if (line->first_sector != first) {
				udf_unlock_eccline(line);
				continue;
			}
			// An owned line must not stay where the thread could pop it, so it leaves its queue
			// and counts as floating.
			if (line->queue != 0) {
				(void)bufq_cancel(priv->queues[line->queue], line->line_buf);
				priv->num_queued[line->queue]--;
				line->queue = 0;
				line->line_flags |= LINE_FLOATING;
				priv->num_floating++;
			}
			mutex_exit(&priv->discstrat_mutex);
			// Another thread entered the line while this one was allocating. The spare was never
			// in the hash or in any count, so it is freed directly.
			if (fresh != nullptr) {
				putiobuf(fresh->line_buf);
				kmem_free(fresh->line_data, (size_t)ump->lb_size * ps);
				kmem_free(fresh, sizeof(*fresh));
			}
			return line;
		}
		// Holds back sequential writers that need a new line: with 90 lines floating and 11 queued
		// for sequential writing the sum is 101, and the writer sleeps until some are done. Lines
		// already in the hash are handed out without this wait.
		if ((flags & LINE_SEQUENTIAL) &&
		    priv->num_floating + priv->num_queued[SHED_SEQWRITING] > UDF_MAX_FLOATING) {
			cv_timedwait(&priv->discstrat_cv, &priv->discstrat_mutex, ticks8());
			continue;
		}
		if (fresh == nullptr) {
			// Memory is taken without the line lock; then look again.
			mutex_exit(&priv->discstrat_mutex);
			fresh = (struct udf_eccline *)kmem_zalloc(sizeof(*fresh), KM_SLEEP);
			fresh->line_data = (uint8_t *)kmem_zalloc((size_t)ump->lb_size * ps, KM_SLEEP);
			fresh->line_buf = getiobuf(nullptr, true);
			mutex_enter(&priv->discstrat_mutex);
			continue;
		}
		line = fresh;
		line->ump = ump;
		// Entered into the hash already locked, so a thread that finds it there sleeps until the
		// creator has put it back.
		line->line_flags = LINE_FLOATING | LINE_LOCKED;
		line->first_sector = first;
		line->line_buf->b_private = line;
		line->line_buf->b_blkno = line->line_buf->b_rawblkno = line->line_buf->b_lblkno =
		    (daddr_t)first * (ump->sector_size / DEV_BSIZE);
		line->hash_next = priv->line_hash[b];
		priv->line_hash[b] = line;
		priv->num_floating++;
		mutex_exit(&priv->discstrat_mutex);
		return line;
	}
}

// Hands the waiting reads of a sector its contents (line owned).
void
serve_waiters(struct udf_eccline *line, uint32_t idx, int error, struct udf_done *done)
{
	const uint32_t ss = line->ump->sector_size;
	// Walks by the address of the link, so a match is unlinked without a previous pointer. Data
	// are copied while the line is owned; completion is left to done_run, after the line has been
	// given up.
	for (struct udf_waiter **pp = &line->waiting; *pp != nullptr;) {
		struct udf_waiter *w = *pp;
		if (w->sector != idx) {
			pp = &w->next;
			continue;
		}
		*pp = w->next;
		if (error == 0)
			memcpy((uint8_t *)w->bp->b_data + w->offset, line->line_data + idx * ss,
			    (size_t)w->len);
		w->error = error;
		w->next = done->list;
		done->list = w;
	}
}

void
udf_shedule_read_callback(struct buf *bp)
{
	struct udf_eccline *line = (struct udf_eccline *)bp->b_private;
	struct udf_mount *ump = line->ump;
	struct strat_private *priv = PRIV(ump);
	const int error = bp->b_error;
	struct udf_done done = {nullptr};
	mutex_enter(&priv->discstrat_mutex);
	for (uint32_t i = 0; i < ump->packet_size; i++) {
		const uint64_t bit = (uint64_t)1 << i;
		// A sector already present may hold newer data than the disc, so it keeps its state; only
		// sectors that were missing change.
		if (line->present_bits & bit)
			continue;
		// Set on failure as well, otherwise descriptor readers would sleep on this bit forever.
		// The error bit tells them the outcome.
		line->present_bits |= bit;
		if (error)
			line->error_bits |= bit;
		serve_waiters(line, i, error, &done);
	}
	udf_push_eccline(line, next_queue(line));
	mutex_exit(&priv->discstrat_mutex);
	done_run(&done);
}

void
udf_shedule_write_callback(struct buf *bp)
{
	struct udf_eccline *line = (struct udf_eccline *)bp->b_private;
	struct strat_private *priv = PRIV(line->ump);
	const int error = bp->b_error;
	mutex_enter(&priv->discstrat_mutex);
	// The line stayed locked from the pop to this point, so no dirty bit can have been added
	// during the write and success clears them together.
	if (error)
		line->error_bits |= line->dirty_bits;
	else
		line->dirty_bits = 0;
	udf_push_eccline(line, next_queue(line));
	mutex_exit(&priv->discstrat_mutex);
}

// The line's one buffer serves all its I/O in turn, so flags, counts and error are set afresh each
// time. b_private brings the callback back to the line.
void
prepare_linebuf(struct udf_eccline *line, bool reading)
{
	struct udf_mount *ump = line->ump;
	struct buf *bp = line->line_buf;
	bp->b_flags = (reading ? B_READ : B_WRITE) | B_ASYNC;
	bp->b_cflags = BC_BUSY;
	bp->b_oflags = 0;
	bp->b_error = 0;
	bp->b_data = line->line_data;
	bp->b_bcount = bp->b_bufsize = bp->b_resid = (int)(ump->packet_size * ump->sector_size);
	bp->b_dev = v_rdev(ump->devvp);
	bp->b_blkno = bp->b_rawblkno = bp->b_lblkno =
	    (daddr_t)line->first_sector * (ump->sector_size / DEV_BSIZE);
	bp->b_iodone = reading ? udf_shedule_read_callback : udf_shedule_write_callback;
	bp->b_private = line;
	bp->b_prio = 2;
}

// Starts a popped line's I/O; drops the line lock around the device.
void
issue_line(struct udf_mount *ump, struct udf_eccline *line, int queue)
{
	struct strat_private *priv = PRIV(ump);
	const uint32_t ss = ump->sector_size;
	struct buf *bp = line->line_buf;
	if (queue != SHED_READING) {
		prepare_linebuf(line, false);
		// The callbacks take discstrat_mutex themselves, so it must not be held across the device
		// call. The line stays locked and floating meanwhile.
		mutex_exit(&priv->discstrat_mutex);
		(void)VOP_STRATEGY(ump->devvp, bp);
		mutex_enter(&priv->discstrat_mutex);
		return;
	}
	// Widens the request to every missing sector, not just the wanted ones, so the line is
	// complete afterwards.
	line->read_bits = ~line->present_bits & line_mask(ump);
	prepare_linebuf(line, true);
	// Nothing in memory needs protecting, so one request reads the whole packet.
	if (line->present_bits == 0) {
		mutex_exit(&priv->discstrat_mutex);
		(void)VOP_STRATEGY(ump->devvp, bp);
		mutex_enter(&priv->discstrat_mutex);
		return;
	}
	// Only the missing sectors go to the device, one request each.
	struct buf *nested[64];
	int n = 0, present = 0;
	for (uint32_t i = 0; i < ump->packet_size; i++) {
		if (line->present_bits & ((uint64_t)1 << i)) {
			present += (int)ss;
			continue;
		}
		struct buf *nbp = getiobuf(nullptr, true);
		nestiobuf_setup(bp, nbp, (int)(i * ss), ss);
		nbp->b_dev = bp->b_dev;
		nbp->b_blkno = nbp->b_rawblkno = (daddr_t)(line->first_sector + i) * (ss / DEV_BSIZE);
		nested[n++] = nbp;
	}
	mutex_exit(&priv->discstrat_mutex);
	// Accounts for the sectors that are not read, or the line's buffer would never reach its full
	// count and the callback would not run. With 32 sectors of 2048 bytes and 30 present, 61440
	// bytes are done here and two nested reads bring the other 4096.
	nestiobuf_done(bp, present, 0);
	for (int i = 0; i < n; i++)
		(void)VOP_STRATEGY(ump->devvp, nested[i]);
	mutex_enter(&priv->discstrat_mutex);
}

bool
due(const struct udf_eccline *line, const struct timespec *now)
{
	return line->due_time.tv_sec <= now->tv_sec;
}

// Each round moves waiting lines on, trims the free ones, then starts at most one line from the
// current queue, changing queue only when that one has run dry.
void
udf_discstrat_thread(void *arg)
{
	struct udf_mount *ump = (struct udf_mount *)arg;
	struct strat_private *priv = PRIV(ump);
	mutex_enter(&priv->discstrat_mutex);
	priv->thread_running = 1;
	cv_broadcast(&priv->discstrat_cv);
	bool work = true;
	// After the stop request it carries on until no line is waiting, queued for I/O or floating;
	// the last covers requests still at the device.
	while (priv->run_thread || work || priv->num_floating > 0) {
		struct timespec now;
		getnanouptime(&now);
		// Due lines, and every waiting line once the thread is to stop.
		struct buf *bp;
		// This queue is first come, first served and each line gets the same delay, so the first
		// line not yet due ends the scan. When reading is the current queue, lines move on before
		// they are due.
		while ((bp = bufq_peek(priv->queues[SHED_WAITING])) != nullptr) {
			struct udf_eccline *line = (struct udf_eccline *)bp->b_private;
			if (priv->run_thread && priv->cur_queue != SHED_READING && !due(line, &now))
				break;
			line = udf_pop_eccline(priv, SHED_WAITING);
			if (line == nullptr)
				break;
			int q;
			// The missing sectors did not come from writers in time, so they are read; the read
			// callback then finds the line complete and dirty and queues it for writing.
			if (line->dirty_bits && (line->present_bits & line_mask(ump)) != line_mask(ump)) {
				line->read_bits = ~line->present_bits & line_mask(ump);
				q = SHED_READING;
			} else if (line->dirty_bits)
				q = (line->line_flags & LINE_SEQUENTIAL) ? SHED_SEQWRITING : SHED_WRITING;
			else if (line->read_bits)
				q = SHED_READING;
			else
				q = (line->refs > 0 || (line->line_flags & LINE_WANTED)) ? SHED_IDLE :
				    SHED_FREE;
			udf_push_eccline(line, q);
		}
		while (priv->num_queued[SHED_FREE] > UDF_MAX_FREE_LINES) {
			struct udf_eccline *line = udf_pop_eccline(priv, SHED_FREE);
			if (line == nullptr)
				break;
			// Someone is after this line, so it is kept as idle and not freed.
			if (line->line_flags & LINE_WANTED)
				udf_push_eccline(line, SHED_IDLE);
			else
				udf_dispose_eccline(line);
		}
		const int cur = priv->cur_queue;
		struct udf_eccline *line = udf_pop_eccline(priv, cur);
		if (line != nullptr) {
			issue_line(ump, line, cur);
		} else {
			// Stays with an empty queue until two seconds have passed since a line last entered
			// it, so that more work of the same kind can arrive before the switch. A stop request
			// skips the delay.
			if (priv->run_thread && now.tv_sec - priv->last_queued[cur].tv_sec < UDF_SHED_QUIET) {
				cv_timedwait(&priv->discstrat_cv, &priv->discstrat_mutex, MAX(hz, 1));
				work = true;
				continue;
			}
			int next = cur;
			// Sequential writes come first, then other writes, then reads.
			if (priv->num_queued[SHED_SEQWRITING])
				next = SHED_SEQWRITING;
			else if (priv->num_queued[SHED_WRITING])
				next = SHED_WRITING;
			else if (priv->num_queued[SHED_READING])
				next = SHED_READING;
			if (next != cur)
				priv->cur_queue = next;
			else
				cv_timedwait(&priv->discstrat_cv, &priv->discstrat_mutex, MAX(hz / 4, 1));
		}
		// Computed after the line was taken, so it describes what is left; idle and free lines do
		// not keep the thread alive.
		work = priv->num_queued[SHED_WAITING] || priv->num_queued[SHED_READING] ||
		    priv->num_queued[SHED_WRITING] || priv->num_queued[SHED_SEQWRITING];
	}
	// Only these two queues can still hold lines. Idle lines go even if referenced, so no
	// descriptor pointer into a line may be used after the strategy has finished.
	static const int last[] = {SHED_FREE, SHED_IDLE};
	for (int q : last) {
		struct udf_eccline *line;
		while ((line = udf_pop_eccline(priv, q)) != nullptr)
			udf_dispose_eccline(line);
	}
	priv->thread_running = 0;
	// Set under discstrat_mutex as the last change to the private data, since
	// udf_discstrat_finish_rmw frees them once it has seen this.
	priv->thread_finished = 1;
	cv_broadcast(&priv->discstrat_cv);
	mutex_exit(&priv->discstrat_mutex);
	kthread_exit(0);
}

// Node descriptors.

int
line_of_icb(struct udf_mount *ump, struct long_ad *icb, uint32_t *sector)
{
	uint32_t dummy;
	return udf_translate_vtop(ump, icb, sector, &dummy);
}

int
udf_create_nodedscr_rmw(struct udf_strat_args *args)
{
	struct udf_mount *ump = args->ump;
	uint32_t sector;
	args->dscr = nullptr;
	int error = line_of_icb(ump, args->icb, &sector);
	if (error)
		return error;
	struct udf_eccline *line = udf_geteccline(ump, sector, 0);
	const uint32_t idx = sector - line->first_sector;
	const uint64_t bit = (uint64_t)1 << idx;
	// The sector starts as zeroes in memory, so its old contents are not read. It is left clean:
	// only a later write of the descriptor marks it dirty.
	line->read_bits &= ~bit;
	line->present_bits |= bit;
	line->dirty_bits &= ~bit;
	// This reference keeps the memory behind args->dscr alive until udf_free_nodedscr_rmw drops
	// it.
	line->refs++;
	uint8_t *place = line->line_data + idx * ump->sector_size;
	memset(place, 0, ump->lb_size);
	udf_puteccline(line);
	args->dscr = place;
	return 0;
}

void
udf_free_nodedscr_rmw(struct udf_strat_args *args)
{
	struct udf_mount *ump = args->ump;
	uint32_t sector;
	if (line_of_icb(ump, args->icb, &sector) != 0)
		return;
	struct udf_eccline *line = udf_geteccline(ump, sector, 0);
	// Drops the reference taken at creation or reading. The line itself is not freed here; with no
	// other use it goes to the free queue.
	line->read_bits &= ~((uint64_t)1 << (sector - line->first_sector));
	if (line->refs > 0)
		line->refs--;
	udf_puteccline(line);
}

int
udf_read_nodedscr_rmw(struct udf_strat_args *args)
{
	struct udf_mount *ump = args->ump;
	struct strat_private *priv = PRIV(ump);
	uint32_t sector;
	args->dscr = nullptr;
	int error = line_of_icb(ump, args->icb, &sector);
	if (error)
		return error;
	struct udf_eccline *line = udf_geteccline(ump, sector, 0);
	const uint32_t idx = sector - line->first_sector;
	const uint64_t bit = (uint64_t)1 << idx;
	// The thread does the reading: the line is queued with the bit wanted, and the reference keeps
	// it in memory while this sleeps. The line is then taken again, and that temporary reference
	// dropped.
	if (!(line->present_bits & bit)) {
		line->read_bits |= bit;
		line->refs++;
		udf_puteccline(line);
		mutex_enter(&priv->discstrat_mutex);
		while (!(line->present_bits & bit))
			cv_timedwait(&priv->discstrat_cv, &priv->discstrat_mutex, ticks8());
		mutex_exit(&priv->discstrat_mutex);
		line = udf_geteccline(ump, sector, 0);
		line->refs--;
	}
	if (line->error_bits & bit) {
		udf_puteccline(line);
		return EIO;
	}
	uint8_t *place = line->line_data + idx * ump->sector_size;
	// A sector of zeroes is no error: the call returns 0 with args->dscr still null, so callers
	// must look at both.
	bool blank = true;
	for (uint32_t i = 0; i < ump->sector_size && blank; i++)
		blank = place[i] == 0;
	if (!blank) {
		// The tag is checked before the size derived from it, and the size before the payload.
		// Only a descriptor that passes all three gains a reference and is handed out.
		error = udf_check_tag(place);
		if (error == 0 && udf_tagsize(place, 1) > ump->lb_size)
			error = EINVAL;
		if (error == 0)
			error = udf_check_tag_payload(place, ump->lb_size);
		if (error == 0) {
			line->refs++;
			args->dscr = place;
		}
	}
	udf_puteccline(line);
	return error;
}

void
nodedscr_written(struct udf_node *node)
{
	if (node == nullptr)
		return;
	mutex_enter(&node->node_mutex);
	// Only the last outstanding write unlocks the node and wakes its waiters. The write path calls
	// this on failure too, or the count would never reach zero.
	if (node->outstanding_nodedscr > 0 && --node->outstanding_nodedscr == 0) {
		node->i_flags &= ~NODE_LOCKED;
		cv_broadcast(&node->node_lock);
	}
	mutex_exit(&node->node_mutex);
}

// The write is done when it is in the line: the thread writes it later.
int
udf_write_nodedscr_rmw(struct udf_strat_args *args)
{
	struct udf_mount *ump = args->ump;
	uint32_t sector;
	int error = ump->vfs_mountp->mnt_flag & MNT_RDONLY ? EROFS :
	    line_of_icb(ump, args->icb, &sector);
	if (error) {
		nodedscr_written(args->udf_node);
		return error;
	}
	struct udf_eccline *line = udf_geteccline(ump, sector, 0);
	const uint32_t idx = sector - line->first_sector;
	uint8_t *place = line->line_data + idx * ump->sector_size;
	// A descriptor from the create or read call already lies in the line, and copying it onto
	// itself is avoided.
	if (place != args->dscr)
		memcpy(place, args->dscr, ump->lb_size);
	// Offset 12 of a descriptor tag is its location field, which must name the logical block the
	// descriptor is recorded in.
	udf_wr32(place + 12, args->icb->lb_num);
	udf_fixup_node_internals(ump, place, UDF_C_FILENODE);
	struct udf_done done = {nullptr};
	line->present_bits |= (uint64_t)1 << idx;
	line->dirty_bits |= (uint64_t)1 << idx;
	// Reads queued for this sector can be answered from memory now, without the device.
	serve_waiters(line, idx, 0, &done);
	nodedscr_written(args->udf_node);
	udf_puteccline(line);
	done_run(&done);
	return 0;
}

// Copies one piece of a write into its line (owned), zero-filling a
// short sector, and serves reads waiting for it.
void
put_piece(struct udf_eccline *line, uint32_t idx, const uint8_t *src, uint32_t len,
    struct udf_done *done)
{
	const uint32_t ss = line->ump->sector_size;
	uint8_t *dst = line->line_data + idx * ss;
	memcpy(dst, src, len);
	if (len < ss)
		memset(dst + len, 0, ss - len);
	line->present_bits |= (uint64_t)1 << idx;
	line->dirty_bits |= (uint64_t)1 << idx;
	// New contents replace a sector whose read had failed, so the old error no longer applies.
	line->error_bits &= ~((uint64_t)1 << idx);
	serve_waiters(line, idx, 0, done);
}

// Completes a request piece by piece: the byte counts passed to nestiobuf_done, here and by
// waiters, must add up to b_bcount.
void
udf_queuebuf_rmw(struct udf_strat_args *args)
{
	struct udf_mount *ump = args->ump;
	struct buf *bp = args->nestbuf;
	const uint32_t ss = ump->sector_size;
	const uint32_t bcount = (uint32_t)bp->b_bcount;
	// Rounds up: 5000 bytes in 2048-byte sectors make 3 pieces, the last of 904 bytes.
	const uint32_t num = (bcount + ss - 1) / ss;
	struct udf_done done = {nullptr};
	if (bp->b_flags & B_READ) {
		const uint32_t first = (uint32_t)(bp->b_blkno / (ss / DEV_BSIZE));
		struct udf_eccline *line = udf_geteccline(ump, first, 0);
		int now_bytes = 0, now_error = 0;
		for (uint32_t i = 0; i < num; i++) {
			const uint32_t s = first + i;
			// Sectors rise one by one, so leaving the packet is the only case; the old line is put
			// back before the next is taken, and no thread holds two.
			if (s - line->first_sector >= ump->packet_size) {
				udf_puteccline(line);
				line = udf_geteccline(ump, s, 0);
			}
			const uint32_t idx = s - line->first_sector;
			const uint64_t bit = (uint64_t)1 << idx;
			const uint32_t len = MIN(ss, bcount - i * ss);
			if (line->present_bits & bit) {
				if (line->error_bits & bit)
					now_error = EIO;
				else
					memcpy((uint8_t *)bp->b_data + i * ss, line->line_data + idx * ss, len);
				// Counted for a failed sector too, since the request completes only when all its
				// bytes are accounted for.
				now_bytes += (int)len;
			} else {
				// Leaves the piece to the read callback, or to a write that fills the sector
				// first; either one serves the waiter.
				line->read_bits |= bit;
				struct udf_waiter *w = (struct udf_waiter *)kmem_zalloc(sizeof(*w),
				    KM_SLEEP);
				w->bp = bp;
				w->sector = idx;
				w->offset = i * ss;
				w->len = (int)len;
				w->next = line->waiting;
				line->waiting = w;
			}
		}
		udf_puteccline(line);
		// With nothing served here the waiters alone complete the request, which may already have
		// happened, so bp is not touched.
		if (now_bytes > 0)
			nestiobuf_done(bp, now_bytes, now_error);
		return;
	}
	if (ump->vfs_mountp->mnt_flag & MNT_RDONLY) {
		bp->b_error = EROFS;
		bp->b_resid = bp->b_bcount;
		biodone(bp);
		return;
	}
	// Only buffers of this file system's own vnodes need blocks allocated; any other buffer
	// already carries its device address in b_blkno.
	const bool filebuf = bp->b_vp != nullptr && bp->b_vp != ump->devvp &&
	    bp->b_vp->v_op == udf_vnodeop_p && bp->b_vp->v_data != nullptr;
	if (!filebuf) {
		const uint32_t first = (uint32_t)(bp->b_blkno / (ss / DEV_BSIZE));
		struct udf_eccline *line = udf_geteccline(ump, first, 0);
		for (uint32_t i = 0; i < num; i++) {
			const uint32_t s = first + i;
			if (s - line->first_sector >= ump->packet_size) {
				udf_puteccline(line);
				line = udf_geteccline(ump, s, 0);
			}
			put_piece(line, s - line->first_sector, (const uint8_t *)bp->b_data + i * ss,
			    MIN(ss, bcount - i * ss), &done);
		}
		udf_puteccline(line);
		done_run(&done);
		nestiobuf_done(bp, (int)bcount, 0);
		return;
	}
	// File data and directory streams: blocks allocated late, as direct.
	uint64_t *lmapping = (uint64_t *)ump->la_lmapping;
	uint64_t *pmapping = (uint64_t *)ump->la_pmapping;
	// The mapping arrays belong to the mount and are shared by all writers, so the lock is held
	// until the last piece has been placed.
	mutex_enter(&ump->la_lock);
	uint16_t vpart;
	udf_late_allocate_buf(ump, bp, lmapping, &vpart);
	int error = bp->b_error;
	for (uint32_t i = 0; i < num && error == 0; i++) {
		struct long_ad icb;
		memset(&icb, 0, sizeof(icb));
		icb.lb_num = (uint32_t)lmapping[i];
		icb.part_num = vpart;
		uint32_t lb_num, ext;
		error = udf_translate_vtop(ump, &icb, &lb_num, &ext);
		pmapping[i] = lb_num;
	}
	if (error) {
		mutex_exit(&ump->la_lock);
		bp->b_error = error;
		bp->b_resid = bp->b_bcount;
		biodone(bp);
		return;
	}
	// Done before the copy, because the copies in the lines are what reaches the disc. Each block
	// is passed its own logical number.
	if (udf_get_c_type(VTOI_UDF(bp->b_vp)) == UDF_C_FIDS)
		for (uint32_t i = 0; i < num; i++)
			udf_fixup_fid_block((uint8_t *)bp->b_data + i * ss, (int)ss, 0,
			    (int)MIN(ss, bcount - i * ss), (uint32_t)lmapping[i]);
	struct udf_eccline *line = nullptr;
	for (uint32_t i = 0; i < num; i++) {
		const uint32_t s = (uint32_t)pmapping[i];
		// Translated sectors need not be contiguous or ascending, so both ends of the packet are
		// tested.
		if (line != nullptr && (s < line->first_sector ||
		    s - line->first_sector >= ump->packet_size)) {
			// Marked before the put, since next_queue reads the flag to choose between the two
			// write queues.
			line->line_flags |= LINE_SEQUENTIAL;
			udf_puteccline(line);
			line = nullptr;
		}
		if (line == nullptr)
			line = udf_geteccline(ump, s, LINE_SEQUENTIAL);
		put_piece(line, s - line->first_sector, (const uint8_t *)bp->b_data + i * ss,
		    MIN(ss, bcount - i * ss), &done);
	}
	if (line != nullptr) {
		line->line_flags |= LINE_SEQUENTIAL;
		udf_puteccline(line);
	}
	mutex_exit(&ump->la_lock);
	// Runs after both the line and la_lock are released, as completion code may start new I/O.
	done_run(&done);
	nestiobuf_done(bp, (int)bcount, 0);
}

void
udf_discstrat_init_rmw(struct udf_strat_args *args)
{
	struct udf_mount *ump = args->ump;
	struct strat_private *priv = (struct strat_private *)kmem_zalloc(sizeof(*priv), KM_SLEEP);
	cv_init(&priv->discstrat_cv, "udfstrat");
	mutex_init(&priv->discstrat_mutex, MUTEX_DEFAULT, IPL_NONE);
	static const char *const kinds[SHED_MAX] = {nullptr, "fcfs", "disksort", "disksort",
	    "disksort", "fcfs", "fcfs"};
	static const int sorts[SHED_MAX] = {0, BUFQ_SORT_RAWBLOCK, BUFQ_SORT_RAWBLOCK,
	    BUFQ_SORT_RAWBLOCK, 0, 0, 0};
	// Index 0 stands for no queue and gets none. The waiting queue is first come, first served, on
	// which the thread's scan for due lines depends.
	for (int q = 1; q < SHED_MAX; q++) {
		getnanouptime(&priv->last_queued[q]);
		(void)bufq_alloc(&priv->queues[q], kinds[q], sorts[q]);
	}
	priv->cur_queue = SHED_READING;
	priv->run_thread = 1;
	// Stored before the thread is created, because the thread fetches its private data from the
	// mount at once.
	ump->strategy_private = priv;
	int error = kthread_create(PRI_NONE, 0, nullptr, udf_discstrat_thread, ump,
	    &priv->thread, "udf_rw");
	if (error) {
		// The mount fails: nothing would ever write the lines.
		printf("fork udf_rw\n");
		for (int q = 1; q < SHED_MAX; q++)
			bufq_free(priv->queues[q]);
		cv_destroy(&priv->discstrat_cv);
		mutex_destroy(&priv->discstrat_mutex);
		kmem_free(priv, sizeof(*priv));
		// Null tells udf_discstrat_finish_rmw that there is nothing to stop or free.
		ump->strategy_private = nullptr;
		return;
	}
	mutex_enter(&priv->discstrat_mutex);
	// Returns only once the thread is serving the queues.
	while (!priv->thread_running)
		cv_timedwait(&priv->discstrat_cv, &priv->discstrat_mutex, MAX(hz, 1));
	mutex_exit(&priv->discstrat_mutex);
}

void
udf_discstrat_finish_rmw(struct udf_strat_args *args)
{
	struct udf_mount *ump = args->ump;
	struct strat_private *priv = PRIV(ump);
	if (priv == nullptr)
		return;
	mutex_enter(&priv->discstrat_mutex);
	priv->run_thread = 0;
	cv_broadcast(&priv->discstrat_cv);
	// The thread writes out waiting and dirty lines before it sets this, so the call can take as
	// long as that I/O. Queues, condition variable and mutex are torn down only afterwards.
	while (!priv->thread_finished)
		cv_timedwait(&priv->discstrat_cv, &priv->discstrat_mutex, MAX(hz, 1));
	mutex_exit(&priv->discstrat_mutex);
	for (int q = 1; q < SHED_MAX; q++)
		bufq_free(priv->queues[q]);
	cv_destroy(&priv->discstrat_cv);
	mutex_destroy(&priv->discstrat_mutex);
	kmem_free(priv, sizeof(*priv));
	ump->strategy_private = nullptr;
}

} // namespace

const struct udf_strategy udf_strat_rmw = {
	udf_create_nodedscr_rmw,
	udf_free_nodedscr_rmw,
	udf_read_nodedscr_rmw,
	udf_write_nodedscr_rmw,
	udf_queuebuf_rmw,
	udf_discstrat_init_rmw,
	udf_discstrat_finish_rmw,
};
