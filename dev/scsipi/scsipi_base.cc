// Transfers through the midlayer: allocation against the periph's openings,
// the channel queue and its runner, completion from the adapter, the
// completion decision (sense, retries, busy holds, requeue), the channel's
// completion thread, freezing, adapter events and the periph table.
// Everything that touches the records runs at splbio.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/kmem.h"
#include "sys/pool.h"
#include "sys/proc.h"
#include "sys/lwp.h"
#include "sys/kthread.h"
#include "sys/timevar.h"
#include "sys/param.h"
#include "lib/libkern/libkern.h"
#include "sys/buf.h"
#include "sys/disk.h"
#include "sys/disklabel.h"
#include "dev/scsipi/scsipiconf.h"

namespace {

constexpr int SLEEP_PRI = 16;
constexpr int SCSIPI_DEF_RETRIES = 4;

struct pool scsipi_xfer_pool;
bool scsipi_pool_ready;

bool
xs_is_sense(const struct scsipi_xfer *xs)
{
	return (xs->xs_ctl & XS_CTL_SENSE_REQ) != 0;
}

// The thread counts only once it has set CHN_F_WORKER_UP. Before that, chn_start_cb included,
// commands take the threadless way: scsipi_execute_xs clears XS_CTL_ASYNC and a busy retry waits
// in place.
bool
chan_has_worker(const struct scsipi_channel *chan)
{
	return chan->chn_worker != nullptr && (chan->chn_opts & CHN_F_WORKER_UP) != 0;
}

// The slot counter that openings come from.
int *
chan_slots(struct scsipi_channel *chan)
{
	// With CHN_F_OWN_SLOTS the channel has a supply of its own. Otherwise it draws on the
	// adapter's counter, so a transfer on one channel can use up the slot another needs.
	if (chan->chn_opts & CHN_F_OWN_SLOTS)
		return &chan->chn_slots;
	return &chan->chn_hba->hba_slots;
}

void scsipi_completion_thread(void *);
int scsipi_request_sense(struct scsipi_xfer *);

}  // namespace

void
scsipi_printaddr(struct scsipi_periph *periph)
{
	periph->periph_bus->chn_btype->bustype_printaddr(periph);
}

// Safe to repeat for each channel, because later calls return on scsipi_pool_ready. Priming sets
// aside a page's worth of transfers; if that fails, only a warning is printed.
void
scsipi_init(void)
{
	if (scsipi_pool_ready)
		return;
	scsipi_pool_ready = true;
	pool_init(&scsipi_xfer_pool, sizeof(struct scsipi_xfer), 0, 0, 0, "scxspl", nullptr, IPL_BIO);
	if (pool_prime(&scsipi_xfer_pool, (int)(PAGE_SIZE / sizeof(struct scsipi_xfer))) == ENOMEM)
		printf("WARNING: not enough memory for scsipi_xfer_pool\n");
}

// The queues and hash chains are set up before the thread is created, since the thread looks at
// chn_done_queue as soon as it runs. It returns 0 or panics, so there is no error for callers to
// handle.
int
scsipi_channel_init(struct scsipi_channel *chan)
{
	scsipi_init();
	TAILQ_INIT(&chan->chn_waitq);
	TAILQ_INIT(&chan->chn_done_queue);
	for (auto &b : chan->chn_phash)
		LIST_INIT(&b);
	int error = kthread_create(PRI_NONE, 0, nullptr, scsipi_completion_thread, chan,
	    &chan->chn_worker, "%s", chan->chn_label);
	if (error != 0) {
		aprint_error_dev(chan->chn_hba->hba_dev,
		    "unable to create completion thread for channel %d\n", chan->chn_number);
		panic("scsipi_channel_init");
	}
	return 0;
}

// Asks the completion thread to exit and sleeps until it has cleared chn_worker. The thread sleeps
// on chn_done_queue, so the request is signalled there, while the answer comes back on chn_worker.
// With no thread it returns at once.
void
scsipi_channel_shutdown(struct scsipi_channel *chan)
{
	int s = splbio();
	chan->chn_requests |= CHN_T_EXIT;
	wakeup(&chan->chn_done_queue);
	while (chan->chn_worker != nullptr)
		tsleep(&chan->chn_worker, SLEEP_PRI, "scshut", 0);
	splx(s);
}

// ---- periph table ----

unsigned
scsipi_periph_bucket(int target, int lun)
{
	// Folds in the target and then the LUN, low byte first, in 32-bit arithmetic that wraps.
	// Insertion and lookup must both use this function, or a periph would sit in a chain the
	// lookup never walks.
	uint32_t h = 5381;
	const int64_t vals[2] = {target, lun};
	for (int64_t v : vals) {
		uint64_t u = (uint64_t)v;
		for (int i = 0; i < 8; i++)
			h = h * 257 + (uint8_t)(u >> (8 * i));
		h = h * 257;
	}
	return h % SCSIPI_CHAN_PERIPH_BUCKETS;
}

// The address picks the chain, so periph_tgt and periph_lunno must be set before this call and
// stay the same while the periph is in the table. Duplicates are not checked for; the newest is at
// the head and is found first.
void
scsipi_insert_periph(struct scsipi_channel *chan, struct scsipi_periph *periph)
{
	int s = splbio();
	LIST_INSERT_HEAD(&chan->chn_phash[scsipi_periph_bucket(periph->periph_tgt,
	    periph->periph_lunno)], periph, periph_hash);
	splx(s);
}

void
scsipi_remove_periph(struct scsipi_channel *, struct scsipi_periph *periph)
{
	int s = splbio();
	LIST_REMOVE(periph, periph_hash);
	splx(s);
}

// An address out of range gives null just like an empty one, so callers can loop over LUNs without
// checks of their own. No reference is taken on the periph returned.
struct scsipi_periph *
scsipi_lookup_periph(struct scsipi_channel *chan, int target, int lun)
{
	if (target < 0 || lun < 0 || target >= chan->chn_targets || lun >= chan->chn_luns)
		return nullptr;
	struct scsipi_periph *p;
	int s = splbio();
	LIST_FOREACH(p, &chan->chn_phash[scsipi_periph_bucket(target, lun)], periph_hash)
		if (p->periph_tgt == target && p->periph_lunno == lun)
			break;
	splx(s);
	return p;
}

// A target or LUN of -1 means the whole range; any other value becomes a range of one, so target 3
// gives tmin 3 and tmax 4. The channel's own id is refused when named and skipped in a sweep. The
// first config_detach failure ends the walk, and devices detached before it stay detached.
int
scsipi_target_detach(struct scsipi_channel *chan, int target, int lun, int flags)
{
	int tmin, tmax, lmin, lmax;
	if (target == -1) {
		tmin = 0;
		tmax = chan->chn_targets;
	} else {
		if (target < 0 || target >= chan->chn_targets || target == chan->chn_own_id)
			return EINVAL;
		tmin = target;
		tmax = target + 1;
	}
	if (lun == -1) {
		lmin = 0;
		lmax = chan->chn_luns;
	} else {
		if (lun < 0 || lun >= chan->chn_luns)
			return EINVAL;
		lmin = lun;
		lmax = lun + 1;
	}
	for (int t = tmin; t < tmax; t++) {
		if (t == chan->chn_own_id)
			continue;
		for (int l = lmin; l < lmax; l++) {
			struct scsipi_periph *p = scsipi_lookup_periph(chan, t, l);
			if (p == nullptr || p->periph_dev == nullptr)
				continue;
			int error = config_detach(p->periph_dev, flags);
			if (error != 0)
				return error;
		}
	}
	return 0;
}

// ---- adapter references ----

int
scsipi_adapter_addref(struct scsipi_adapter *adapt)
{
	// The count goes up before the enable hook is tried and comes back down if it fails, so a
	// failed first reference leaves it at 0 and the next caller tries the hook again.
	int s = splbio();
	if (adapt->hba_refs++ == 0 && adapt->hba_enable != nullptr) {
		int error = adapt->hba_enable(adapt->hba_dev, 1);
		if (error != 0) {
			adapt->hba_refs--;
			splx(s);
			return error;
		}
	}
	splx(s);
	return 0;
}

void
scsipi_adapter_delref(struct scsipi_adapter *adapt)
{
	int s = splbio();
	// The old value is 1 only for the last reference, so the hook is told to disable just once,
	// matching the enable done for the first.
	if (adapt->hba_refs-- == 1 && adapt->hba_enable != nullptr)
		(void)adapt->hba_enable(adapt->hba_dev, 0);
	splx(s);
}

// ---- allocation ----

struct scsipi_xfer *
scsipi_get_xs(struct scsipi_periph *periph, int flags)
{
	// Admits the transfer against the periph's openings first and allocates it second. Ordinary
	// transfers are counted in periph_inuse. Those with XS_CTL_PRIO are not, so recovery can run
	// when all openings are taken; PSTATE_PRIO_BUSY limits them to one at a time. The result is
	// null if XS_CTL_NOWAIT forbids a wait or the pool has nothing.
	int s = splbio();
	for (;;) {
		if (flags & XS_CTL_PRIO) {
			KASSERTMSG((flags & XS_CTL_ASYNC) == 0, "URGENT and ASYNC\n");
			// Strictly greater, where ordinary transfers test with >=. With 4 slots and 4 in use a
			// priority command still passes; it waits only if the slots were cut below the number
			// in use, as a queue-full report can do.
			if (periph->periph_inuse > periph->periph_slots)
				goto wait;
			// While sense is pending only the sense request may pass. It must not wait for
			// PSTATE_PRIO_BUSY: if the failed command was itself a priority one, it holds that bit
			// until it is freed, and the two would wait for each other.
			if (periph->periph_state & PSTATE_SENSING) {
				if ((flags & XS_CTL_SENSE_REQ) == 0)
					goto wait;
				break;
			}
			if (periph->periph_state & PSTATE_PRIO_BUSY)
				goto wait;
			periph->periph_state |= PSTATE_PRIO_BUSY;
			break;
		}
		if (periph->periph_inuse >= periph->periph_slots ||
		    (periph->periph_state & PSTATE_ERROR_RECOVERY))
			goto wait;
		periph->periph_inuse++;
		break;
wait:
		if (flags & XS_CTL_NOWAIT) {
			splx(s);
			return nullptr;
		}
		// Whoever wakes the sleepers clears this flag, so it is set again before each sleep. All
		// conditions are then tested afresh, because wakeup rouses every waiter and another may
		// take the opening first.
		periph->periph_state |= PSTATE_WAIT_XS;
		tsleep(periph, SLEEP_PRI, "getxs", 0);
	}
	auto *xs = (struct scsipi_xfer *)pool_get(&scsipi_xfer_pool,
	    (flags & XS_CTL_NOWAIT) ? PR_NOWAIT : PR_WAITOK);
	// Undo the admission above, or the opening would be lost for good. A sense request took
	// neither a count nor the busy bit.
	if (xs == nullptr) {
		if (flags & XS_CTL_PRIO) {
			if ((flags & XS_CTL_SENSE_REQ) == 0)
				periph->periph_state &= ~PSTATE_PRIO_BUSY;
		} else
			periph->periph_inuse--;
		scsipi_printaddr(periph);
		printf("unable to allocate %sscsipi_xfer\n", (flags & XS_CTL_PRIO) ? "URGENT " : "");
		splx(s);
		return nullptr;
	}
	memset(xs, 0, sizeof(*xs));
	callout_init(&xs->xs_timer, 0);
	xs->xs_ctl = flags;
	xs->xs_owner = periph;
	xs->xs_state = 0;
	TAILQ_INSERT_TAIL(&periph->periph_xfers, xs, xs_periphlink);
	splx(s);
	return xs;
}

// Frees the transfer and gives back what scsipi_get_xs took; call it at splbio. The periph and
// flags are copied out first because xs is gone after pool_put. Waiting allocators go before the
// driver: psw_start is called only if nobody was waiting for a transfer and the device is active.
void
scsipi_put_xs(struct scsipi_xfer *xs)
{
	struct scsipi_periph *periph = xs->xs_owner;
	int flags = xs->xs_ctl;
	TAILQ_REMOVE(&periph->periph_xfers, xs, xs_periphlink);
	callout_destroy(&xs->xs_timer);
	pool_put(&scsipi_xfer_pool, xs);
	if (flags & XS_CTL_PRIO) {
		if ((flags & XS_CTL_SENSE_REQ) == 0) {
			KASSERTMSG(periph->periph_state & PSTATE_PRIO_BUSY,
			    "recovery without a command to recovery for\n");
			periph->periph_state &= ~PSTATE_PRIO_BUSY;
		}
	} else
		periph->periph_inuse--;
	if (periph->periph_inuse == 0 && (periph->periph_state & PSTATE_WAIT_DRAIN)) {
		periph->periph_state &= ~PSTATE_WAIT_DRAIN;
		wakeup(&periph->periph_inuse);
	}
	if (periph->periph_state & PSTATE_WAIT_XS) {
		periph->periph_state &= ~PSTATE_WAIT_XS;
		wakeup(periph);
		return;
	}
	if (periph->periph_drvsw != nullptr && periph->periph_drvsw->psw_start != nullptr &&
	    periph->periph_dev != nullptr && device_is_active(periph->periph_dev))
		periph->periph_drvsw->psw_start(periph);
}

// ---- freezing ----

void
scsipi_channel_freeze(struct scsipi_channel *chan, int count)
{
	// Freezes are counted, so each one needs its own thaw before scsipi_run_queue issues anything
	// more on the channel. Transfers the adapter already has are not affected.
	int s = splbio();
	chan->chn_freeze += count;
	splx(s);
}

// A surplus thaw is clamped: a count of 1 thawed by 2 becomes 0, not -1. The queue is run after
// splx, and only when no freeze is left.
void
scsipi_channel_thaw(struct scsipi_channel *chan, int count)
{
	int s = splbio();
	chan->chn_freeze -= count;
	if (chan->chn_freeze < 0)
		chan->chn_freeze = 0;
	int now = chan->chn_freeze;
	splx(s);
	if (now == 0)
		scsipi_run_queue(chan);
}

void
scsipi_channel_timed_thaw(void *arg)
{
	scsipi_channel_thaw((struct scsipi_channel *)arg, 1);
}

void
scsipi_periph_freeze(struct scsipi_periph *periph, int count)
{
	int s = splbio();
	periph->periph_holds += count;
	splx(s);
}

// Wakes allocators but does not run the queue, so the caller must see to it that scsipi_run_queue
// follows. Unlike the channel's count, this one must never go below 0.
void
scsipi_periph_thaw(struct scsipi_periph *periph, int count)
{
	int s = splbio();
	periph->periph_holds -= count;
	KASSERTMSG(periph->periph_holds >= 0, "periph freeze count < 0");
	if (periph->periph_holds == 0 && (periph->periph_state & PSTATE_WAIT_XS)) {
		periph->periph_state &= ~PSTATE_WAIT_XS;
		wakeup(periph);
	}
	splx(s);
}

// Callout handler that lifts the hold taken in scsipi_busy_retry. If the channel has a worker, the
// queue run is left to it through CHN_T_RUNQ, so the adapter is not entered from the callout.
void
scsipi_periph_timed_thaw(void *arg)
{
	auto *periph = (struct scsipi_periph *)arg;
	struct scsipi_channel *chan = periph->periph_bus;
	callout_stop(&periph->periph_thaw_timer);
	int s = splbio();
	scsipi_periph_thaw(periph, 1);
	if (chan_has_worker(chan)) {
		chan->chn_requests |= CHN_T_RUNQ;
		wakeup(&chan->chn_done_queue);
		splx(s);
		return;
	}
	splx(s);
	scsipi_run_queue(chan);
}

// ---- queueing and running ----

int
scsipi_enqueue(struct scsipi_xfer *xs)
{
	struct scsipi_channel *chan = xs->xs_owner->periph_bus;
	int s = splbio();
	// A polled command has to be finished when scsipi_run_queue returns, which cannot be promised
	// behind other work, so it needs an empty queue. The XS_R_DRVFAIL set here also makes
	// scsipi_complete drop the error hold when a polled retry is refused.
	if ((xs->xs_ctl & XS_CTL_POLLED) && !TAILQ_EMPTY(&chan->chn_waitq)) {
		xs->xs_result = XS_R_DRVFAIL;
		splx(s);
		return EAGAIN;
	}
	if (xs->xs_ctl & XS_CTL_PRIO) {
		TAILQ_INSERT_HEAD(&chan->chn_waitq, xs, xs_chanlink);
	} else if (xs->xs_requeues > 0) {
		struct scsipi_xfer *q;
		TAILQ_FOREACH(q, &chan->chn_waitq, xs_chanlink)
			if (q->xs_owner == xs->xs_owner && q->xs_requeues < xs->xs_requeues)
				break;
		if (q != nullptr)
			TAILQ_INSERT_AFTER(&chan->chn_waitq, q, xs, xs_chanlink);
		else
			TAILQ_INSERT_TAIL(&chan->chn_waitq, xs, xs_chanlink);
	} else
		TAILQ_INSERT_TAIL(&chan->chn_waitq, xs, xs_chanlink);
	if (xs->xs_ctl & XS_CTL_THAW_ON_ENQUEUE)
		scsipi_periph_thaw(xs->xs_owner, 1);
	splx(s);
	return 0;
}

// Hands transfers to the adapter one by one until the channel is frozen, nothing is eligible or
// the slots run out. Each round searches from the head and passes over periphs that are held or
// full, so a stalled device does not block the others. The level is dropped before SCSIPI_REQ_RUN,
// and the transfer may already be done when that call returns.
void
scsipi_run_queue(struct scsipi_channel *chan)
{
	for (;;) {
		int s = splbio();
		if (chan->chn_freeze != 0) {
			splx(s);
			return;
		}
		struct scsipi_xfer *xs;
		TAILQ_FOREACH(xs, &chan->chn_waitq, xs_chanlink) {
			struct scsipi_periph *p = xs->xs_owner;
			// An untagged command has the periph to itself from then on: nothing more is issued to
			// it until scsipi_done clears PSTATE_UNTAGGED.
			if (p->periph_issued >= p->periph_slots || p->periph_holds != 0 ||
			    (p->periph_state & PSTATE_UNTAGGED))
				continue;
			if ((p->periph_state & (PSTATE_ERROR_RECOVERY | PSTATE_SENSING)) &&
			    (xs->xs_ctl & XS_CTL_PRIO) == 0)
				continue;
			break;
		}
		if (xs == nullptr) {
			splx(s);
			return;
		}
		struct scsipi_adapter *adapt = chan->chn_hba;
		int *slots = chan_slots(chan);
		if (*slots < 1) {
			bool got = false;
			if (chan->chn_opts & CHN_F_EXPANDABLE) {
				if (chan_has_worker(chan)) {
					// Growing is left to the worker. The freeze keeps later queue runs from asking
					// again in the meantime, and the worker thaws the channel once it has made the
					// request.
					chan->chn_freeze++;
					chan->chn_requests |= CHN_T_MORE_SLOTS;
					wakeup(&chan->chn_done_queue);
				} else {
					adapt->hba_request(chan, SCSIPI_REQ_GROW, nullptr);
					got = *slots >= 1;
				}
			}
			if (!got) {
				if (xs->xs_ctl & XS_CTL_POLLED) {
					scsipi_printaddr(xs->xs_owner);
					printf("polling command but no adapter resources");
				}
				splx(s);
				return;
			}
		}
		(*slots)--;
		TAILQ_REMOVE(&chan->chn_waitq, xs, xs_chanlink);
		struct scsipi_periph *periph = xs->xs_owner;
		if (xs->xs_tagmsg != 0) {
			// A set bit in periph_tagmap is a free tag, and the lowest is taken. If word 0 is
			// empty and the lowest bit set in word 1 is 3, the tag is 1 * 32 + 3 = 35; scsipi_done
			// returns it to word 35 / 32 = 1, bit 35 % 32 = 3. Eight words give 256 tags, which
			// just fit xs_tagnum.
			int tag = -1;
			for (int w = 0; w < 8 && tag < 0; w++)
				if (periph->periph_tagmap[w] != 0) {
					int bit = __builtin_ctz(periph->periph_tagmap[w]);
					periph->periph_tagmap[w] &= ~(1u << bit);
					tag = w * 32 + bit;
				}
			KASSERTMSG(tag >= 0, "no free tags\n");
			xs->xs_tagnum = (uint8_t)tag;
			if (tag >= periph->periph_slots) {
				scsipi_printaddr(periph);
				printf("WARNING: tag %d greater than available openings %d\n", tag,
				    periph->periph_slots);
			}
		} else
			periph->periph_state |= PSTATE_UNTAGGED;
		periph->periph_issued++;
		splx(s);
		adapt->hba_request(chan, SCSIPI_REQ_RUN, xs);
	}
}

// Prepares a transfer, queues it and sees it through. If XS_CTL_ASYNC survives the checks, it
// returns 0 once the queue has run, and completion frees xs later. Otherwise it sleeps until
// scsipi_done marks the transfer done, lets scsipi_complete judge it in the caller's context, goes
// round again on ERESTART and finally frees xs. Callers must not touch xs afterwards in either
// case.
int
scsipi_execute_xs(struct scsipi_xfer *xs)
{
	struct scsipi_periph *periph = xs->xs_owner;
	struct scsipi_channel *chan = periph->periph_bus;

	chan->chn_btype->bustype_cmd(xs);
	xs->xs_state &= ~XS_ST_DONE;
	xs->xs_result = XS_R_OK;
	xs->xs_leftover = xs->xs_buflen;
	xs->xs_status_byte = 0;

	if ((periph->periph_state & PSTATE_MODE_KNOWN) && (periph->periph_xmode & CAP_TAGGED) &&
	    !xs_is_sense(xs)) {
		int tags = xs->xs_ctl & XS_CTL_TAGMASK;
		// The caller chose no tag type: priority commands go to the head of the device's queue,
		// and the rest keep their order.
		if (tags == 0) {
			tags = (xs->xs_ctl & XS_CTL_PRIO) ? XS_CTL_TAG_HEAD : XS_CTL_TAG_ORDERED;
			xs->xs_ctl |= tags;
		}
		switch (tags) {
		case XS_CTL_TAG_SIMPLE:
			xs->xs_tagmsg = MSG_SIMPLE_Q_TAG;
			break;
		case XS_CTL_TAG_HEAD:
			xs->xs_tagmsg = MSG_HEAD_OF_Q_TAG;
			break;
		case XS_CTL_TAG_ORDERED:
			xs->xs_tagmsg = MSG_ORDERED_Q_TAG;
			break;
		default:
			scsipi_printaddr(periph);
			printf("invalid tag mask 0x%08x\n", tags);
			panic("scsipi_execute_xs");
		}
	} else {
		// Until the transfer mode is known, and for sense requests, commands go untagged. A zero
		// xs_tagmsg is what scsipi_run_queue and scsipi_done test to choose between a tag number
		// and PSTATE_UNTAGGED.
		xs->xs_ctl &= ~XS_CTL_TAGMASK;
		xs->xs_tagmsg = 0;
	}

	if (chan->chn_hba->hba_opts & HBA_F_NO_INTR)
		xs->xs_ctl |= XS_CTL_POLLED;
	bool async = (xs->xs_ctl & XS_CTL_ASYNC) != 0;
	KASSERTMSG(!async || xs->xs_iobuf != nullptr, "scsipi_execute_xs: XS_CTL_ASYNC but no buf");
	// Without a running worker nobody would empty chn_done_queue, and a polled command must finish
	// before this function returns, so both are handled synchronously. The caller's original wish
	// is kept in async.
	if (!chan_has_worker(chan) || (xs->xs_ctl & XS_CTL_POLLED))
		xs->xs_ctl &= ~XS_CTL_ASYNC;

	int error = scsipi_enqueue(xs);
	if (error != 0) {
		scsipi_printaddr(periph);
		if ((xs->xs_ctl & XS_CTL_POLLED) == 0) {
			printf("not polling, but enqueue failed with %d\n", error);
			panic("scsipi_execute_xs");
		}
		printf("should have flushed queue?\n");
		int s = splbio();
		scsipi_put_xs(xs);
		splx(s);
		scsipi_run_queue(chan);
		return error;
	}

	for (;;) {
		scsipi_run_queue(chan);
		if (xs->xs_ctl & XS_CTL_ASYNC)
			return 0;
		int s = splbio();
		while ((xs->xs_state & XS_ST_DONE) == 0) {
			// The queue run above must have finished a polled command, so there is nothing to
			// sleep for.
			if (xs->xs_ctl & XS_CTL_POLLED) {
				scsipi_printaddr(periph);
				printf("polling command not done\n");
				panic("scsipi_execute_xs");
			}
			tsleep(xs, SLEEP_PRI, "xscmd", 0);
		}
		splx(s);
		error = scsipi_complete(xs);
		if (error != ERESTART)
			break;
	}
	// A caller that asked for an asynchronous transfer learns of errors through psw_done, which
	// has been called by now. Returning the error as well would report it twice.
	if (async)
		error = 0;
	int s = splbio();
	scsipi_put_xs(xs);
	splx(s);
	scsipi_run_queue(chan);
	return error;
}

// Takes a finished transfer back from the adapter and returns its slot and tag at once, so other
// work can be issued. Synchronous transfers are left to their waiter, asynchronous successes are
// completed right here, and asynchronous failures go to the worker, since handling them may sleep.
// A transfer already marked done leaves before the accounting, so a repeated call cannot return
// its slot twice.
void
scsipi_done(struct scsipi_xfer *xs)
{
	struct scsipi_periph *periph = xs->xs_owner;
	struct scsipi_channel *chan = periph->periph_bus;
	int s = splbio();
	if (xs->xs_state & XS_ST_DONE) {
		splx(s);
		scsipi_run_queue(chan);
		return;
	}
	KASSERTMSG((xs->xs_ctl & (XS_CTL_ASYNC | XS_CTL_POLLED)) != (XS_CTL_ASYNC | XS_CTL_POLLED),
	    "scsipi_done: ASYNC and POLL");
	(*chan_slots(chan))++;
	periph->periph_issued--;
	if (xs->xs_tagmsg != 0)
		periph->periph_tagmap[xs->xs_tagnum / 32] |= 1u << (xs->xs_tagnum % 32);
	else
		periph->periph_state &= ~PSTATE_UNTAGGED;
	xs->xs_state |= XS_ST_DONE;
	// An error and XS_CTL_HOLD_ON_DONE count separately, so a failed transfer with that flag adds
	// 2. scsipi_complete lifts only the error's hold; whoever set the flag has to thaw the other.
	int holds = (xs->xs_result != XS_R_OK) + ((xs->xs_ctl & XS_CTL_HOLD_ON_DONE) != 0);
	if (holds != 0)
		periph->periph_holds += holds;
	// Marked now and not when the sense request is built, so that ordinary commands are held back
	// from this moment and a bus reset can find the transfer through periph_sensexs.
	if (xs->xs_result == XS_R_TARGET_BUSY && xs->xs_status_byte == SCSI_CHECK) {
		periph->periph_sensexs = xs;
		periph->periph_state |= PSTATE_SENSING;
	}
	if ((xs->xs_ctl & XS_CTL_ASYNC) == 0) {
		splx(s);
		// A polled transfer finishes inside the queue run of scsipi_execute_xs, which checks
		// XS_ST_DONE itself, so nobody is asleep here.
		if (xs->xs_ctl & XS_CTL_POLLED)
			return;
		wakeup(xs);
		scsipi_run_queue(chan);
		return;
	}
	if (xs->xs_result == XS_R_OK) {
		splx(s);
		(void)scsipi_complete(xs);
		scsipi_run_queue(chan);
		return;
	}
	TAILQ_INSERT_TAIL(&chan->chn_done_queue, xs, xs_chanlink);
	splx(s);
	wakeup(&chan->chn_done_queue);
	scsipi_run_queue(chan);
}

namespace {

// The busy rule: a second, or a hold on the periph lifted one second later.
int
scsipi_busy_retry(struct scsipi_xfer *xs)
{
	// Each call uses up one try, and with none left the answer is EBUSY. While cold the wait is a
	// delay() loop, because sleeping is not possible that early.
	struct scsipi_periph *periph = xs->xs_owner;
	if (xs->xs_tries_left == 0)
		return EBUSY;
	xs->xs_tries_left--;
	if ((xs->xs_ctl & XS_CTL_POLLED) || !chan_has_worker(periph->periph_bus)) {
		if (cold)
			delay(1000000);
		else
			kpause("xsbusy", false, hz, nullptr);
		return ERESTART;
	}
	int s = splbio();
	// One timer serves all busy transfers of the periph. If it is pending, its hold is already in
	// place; a second hold would stay behind, since the callout lifts only one.
	if (!callout_pending(&periph->periph_thaw_timer)) {
		periph->periph_holds++;
		callout_reset(&periph->periph_thaw_timer, hz, scsipi_periph_timed_thaw, periph);
	}
	splx(s);
	return ERESTART;
}

// Reads the sense with a nested command into the failed transfer's own xs_sensebuf, without
// retries and with a limit of 1000 ms. PSTATE_SENSING has to be set before the allocation, as
// scsipi_get_xs then lets this request through and holds back the others.
int
scsipi_request_sense(struct scsipi_xfer *xs)
{
	struct scsipi_periph *periph = xs->xs_owner;
	uint8_t cmd[6] = {0x03, 0, 0, 0, 32, 0};
	int flags = XS_CTL_SENSE_REQ | XS_CTL_THAW_ON_ENQUEUE | XS_CTL_PRIO | XS_CTL_IN;
	// The sense for a polled command must be polled too, and its allocation must not sleep.
	if (xs->xs_ctl & XS_CTL_POLLED)
		flags |= XS_CTL_POLLED | XS_CTL_NOWAIT;
	periph->periph_state |= PSTATE_SENSING;
	int error = scsipi_command(periph, cmd, sizeof(cmd), xs->xs_sensebuf,
	    sizeof(xs->xs_sensebuf), 0, 1000, nullptr, flags);
	int s = splbio();
	periph->periph_state &= ~PSTATE_SENSING;
	periph->periph_sensexs = nullptr;
	// The sense's enqueue lifted the error hold so that it could run; the
	// transfer that needed it keeps its hold until it is completed.
	periph->periph_holds++;
	splx(s);
	return error;
}

}  // namespace

// Turns the adapter's result into an errno and settles the transfer: fetch sense if needed, retry
// or give up, lift the error hold and tell the driver. ERESTART means that xs is queued again and
// psw_done has not been called; the caller must then run the queue. Failures may sleep here, which
// is why scsipi_done calls it directly for successes only.
int
scsipi_complete(struct scsipi_xfer *xs)
{
	struct scsipi_periph *periph = xs->xs_owner;
	struct scsipi_channel *chan = periph->periph_bus;
	int error;

	KASSERTMSG((xs->xs_ctl & XS_CTL_ASYNC) == 0 || xs->xs_iobuf != nullptr,
	    "scsipi_complete: XS_CTL_ASYNC but no buf");
	int s = splbio();
	if (xs->xs_result == XS_R_TARGET_BUSY && xs->xs_status_byte == SCSI_CHECK) {
		// Asking for sense about a sense request could go on without end, so it stops here. The
		// EINVAL reaches the command that wanted the sense, which then ends as XS_R_DRVFAIL.
		if (xs_is_sense(xs)) {
			scsipi_printaddr(periph);
			printf("request sense for a request sense ?\n");
			scsipi_periph_thaw(periph, 1);
			splx(s);
			if (xs->xs_leftover < xs->xs_buflen) {
				printf("we read %d bytes of sense anyway:\n", xs->xs_buflen - xs->xs_leftover);
				scsipi_print_sense_data(xs->xs_databuf, 0);
			}
			return EINVAL;
		}
		splx(s);
		error = scsipi_request_sense(xs);
		s = splbio();
		switch (error) {
		case 0:
			xs->xs_result = XS_R_HAVE_SENSE;
			break;
		// The sense request was cut short by a bus reset, so the command it served is treated as
		// reset too and is retried while it has tries left.
		case EINTR:
			xs->xs_result = XS_R_BUS_RESET;
			break;
		case EIO:
			xs->xs_result = XS_R_DRVFAIL;
			break;
		default:
			xs->xs_result = XS_R_DRVFAIL;
			scsipi_printaddr(periph);
			printf("request sense failed with error %d\n", error);
			break;
		}
	}
	splx(s);

	// User requests skip the retries, the sense interpretation and psw_done; only the error hold
	// has to be lifted before they are handed back.
	if (xs->xs_ctl & XS_CTL_USER) {
		if (xs->xs_result != XS_R_OK)
			scsipi_periph_thaw(periph, 1);
		scsipi_user_done(xs);
		return 0;
	}

	switch (xs->xs_result) {
	case XS_R_OK:
		error = 0;
		break;
	case XS_R_HAVE_SENSE:
	case XS_R_ERRREG:
		error = chan->chn_btype->bustype_interpret_sense(xs);
		break;
	case XS_R_DRVFAIL:
		scsipi_printaddr(periph);
		printf("generic HBA error\n");
		error = EIO;
		break;
	case XS_R_NORESOURCE:
		scsipi_printaddr(periph);
		printf("adapter resource shortage\n");
		error = scsipi_busy_retry(xs);
		break;
	case XS_R_TARGET_BUSY:
		if (xs->xs_status_byte == SCSI_QUEUE_FULL) {
			struct scsipi_openings_report o;
			// The refused command is taken as the first that did not fit, so the limit becomes one
			// less than the load: 5 in use with 8 slots gives 4. A lone command gives 0, which
			// would stop the periph altogether, hence the floor of 1. This restart does not use up
			// a try.
			o.or_openings = (periph->periph_inuse < periph->periph_slots ?
			    periph->periph_inuse : periph->periph_slots) - 1;
			if (o.or_openings == 0) {
				scsipi_printaddr(periph);
				printf("QUEUE FULL resulted in 0 openings\n");
				o.or_openings = 1;
			}
			o.or_target = periph->periph_tgt;
			o.or_lun = periph->periph_lunno;
			scsipi_async_event(chan, SCSIPI_EV_MAX_OPENINGS, &o);
			error = ERESTART;
		} else
			error = scsipi_busy_retry(xs);
		break;
	case XS_R_NOTARGET:
	case XS_R_TIMED_OUT:
		// Tries count only for a periph that is in the channel's table. One that has not been
		// inserted, or has been removed, gets EIO at once.
		if (scsipi_lookup_periph(chan, periph->periph_tgt, periph->periph_lunno) == periph &&
		    xs->xs_tries_left > 0) {
			xs->xs_tries_left--;
			error = ERESTART;
		} else
			error = EIO;
		break;
	case XS_R_BUS_RESET:
		if (xs_is_sense(xs))
			error = EINTR;
		else if (xs->xs_tries_left > 0) {
			xs->xs_tries_left--;
			error = ERESTART;
		} else
			error = EIO;
		break;
	case XS_R_AGAIN:
		// Not charged to xs_tries_left, so nothing here bounds how often the adapter may ask for
		// this.
		error = ERESTART;
		break;
	default:
		scsipi_printaddr(periph);
		printf("invalid return code from adapter: %d\n", xs->xs_result);
		error = EIO;
		break;
	}

	s = splbio();
	if (error == ERESTART) {
		// The transfer goes back into the queue before the thaw, so it is there when its periph
		// may run again. If scsipi_enqueue refuses a polled one, it has set XS_R_DRVFAIL, and the
		// code below lifts the hold and reports EAGAIN to the driver.
		xs->xs_result = XS_R_OK;
		xs->xs_status_byte = 0;
		xs->xs_state &= ~XS_ST_DONE;
		xs->xs_requeues++;
		error = scsipi_enqueue(xs);
		if (error == 0) {
			scsipi_periph_thaw(periph, 1);
			splx(s);
			return ERESTART;
		}
	}
	if (xs->xs_result != XS_R_OK)
		scsipi_periph_thaw(periph, 1);
	if (periph->periph_drvsw != nullptr && periph->periph_drvsw->psw_done != nullptr)
		periph->periph_drvsw->psw_done(xs, error);
	// Other transfers still belong to scsipi_execute_xs, which reads xs after this call and frees
	// it itself.
	if (xs->xs_ctl & XS_CTL_ASYNC)
		scsipi_put_xs(xs);
	splx(s);
	return error;
}

// The common path of the builders below. The command bytes are copied because callers pass arrays
// on their stack, which an asynchronous transfer would outlive. The data buffer is not copied here
// and must stay valid until completion. A failed allocation is reported as ENOMEM.
int
scsipi_command(struct scsipi_periph *periph, const void *cmd, int cmdlen, void *data,
    int datalen, int retries, int timeout, struct buf *bp, int flags)
{
	struct scsipi_xfer *xs = scsipi_get_xs(periph, flags);
	if (xs == nullptr)
		return ENOMEM;
	int n = cmdlen < 16 ? cmdlen : 16;
	memcpy(xs->xs_cdbbuf, cmd, (size_t)(n > 0 ? n : 0));
	xs->xs_cdb = xs->xs_cdbbuf;
	xs->xs_cdblen = cmdlen;
	xs->xs_databuf = (uint8_t *)data;
	xs->xs_buflen = datalen;
	xs->xs_tries_left = retries;
	xs->xs_time_ms = timeout;
	xs->xs_iobuf = bp;
	return scsipi_execute_xs(xs);
}

// ---- the completion thread ----

namespace {

// The channel's worker takes one job per round, with requests ahead of failed transfers. Each
// request bit is cleared before the level drops, so a request made while the work is going on is
// not lost. After such a job it starts over and reads the head of chn_done_queue afresh, as the
// queue may have changed.
void
scsipi_completion_thread(void *arg)
{
	auto *chan = (struct scsipi_channel *)arg;
	if (chan->chn_start_cb != nullptr)
		chan->chn_start_cb(chan, chan->chn_start_arg);
	int s = splbio();
	chan->chn_opts |= CHN_F_WORKER_UP;
	for (;;) {
		struct scsipi_xfer *xs = TAILQ_FIRST(&chan->chn_done_queue);
		if (xs == nullptr && chan->chn_requests == 0) {
			tsleep(&chan->chn_done_queue, SLEEP_PRI, "sccomp", 0);
			continue;
		}
		if (chan->chn_requests & CHN_T_RUN_FN) {
			chan->chn_requests &= ~CHN_T_RUN_FN;
			splx(s);
			chan->chn_deferred_fn(chan, chan->chn_deferred_arg);
			s = splbio();
			continue;
		}
		if (chan->chn_requests & CHN_T_MORE_SLOTS) {
			chan->chn_requests &= ~CHN_T_MORE_SLOTS;
			splx(s);
			chan->chn_hba->hba_request(chan, SCSIPI_REQ_GROW, nullptr);
			scsipi_channel_thaw(chan, 1);
			// The thaw runs the queue, and if that found no slot it has set this bit again. The
			// pause of a tenth of a second, 10 ticks at hz 100, keeps the thread from spinning on
			// an adapter that cannot grow.
			if (chan->chn_requests & CHN_T_MORE_SLOTS)
				kpause("scsizzz", false, hz / 10, nullptr);
			s = splbio();
			continue;
		}
		if (chan->chn_requests & CHN_T_RUNQ) {
			chan->chn_requests &= ~CHN_T_RUNQ;
			splx(s);
			scsipi_run_queue(chan);
			s = splbio();
			continue;
		}
		if (chan->chn_requests & CHN_T_EXIT) {
			chan->chn_worker = nullptr;
			chan->chn_opts &= ~CHN_F_WORKER_UP;
			wakeup(&chan->chn_worker);
			splx(s);
			kthread_exit(0);
		}
		if (xs != nullptr) {
			TAILQ_REMOVE(&chan->chn_done_queue, xs, xs_chanlink);
			splx(s);
			(void)scsipi_complete(xs);
			scsipi_run_queue(chan);
			s = splbio();
		}
	}
}

}  // namespace

// Has fn called from the channel's thread. Only one call can be pending, so a second gets EBUSY,
// and ESRCH means there is no running thread. On success the channel is left frozen and the thread
// does not undo that, so fn, or something it starts, has to thaw it by one.
int
scsipi_thread_call_callback(struct scsipi_channel *chan,
    void (*fn)(struct scsipi_channel *, void *), void *arg)
{
	int s = splbio();
	if (!chan_has_worker(chan)) {
		splx(s);
		return ESRCH;
	}
	if (chan->chn_requests & CHN_T_RUN_FN) {
		splx(s);
		return EBUSY;
	}
	chan->chn_freeze++;
	chan->chn_requests |= CHN_T_RUN_FN;
	chan->chn_deferred_fn = fn;
	chan->chn_deferred_arg = arg;
	wakeup(&chan->chn_done_queue);
	splx(s);
	return 0;
}

// ---- adapter events and transfer modes ----

void
scsipi_async_event(struct scsipi_channel *chan, enum scsipi_async_ev ev, void *arg)
{
	// The type of arg follows from ev: an openings report, a mode report, or nothing used for a
	// reset. An or_lun of -1 applies the openings to each LUN of the target.
	int s = splbio();
	switch (ev) {
	case SCSIPI_EV_MAX_OPENINGS: {
		auto *o = (struct scsipi_openings_report *)arg;
		int lmin = o->or_lun == -1 ? 0 : o->or_lun;
		int lmax = o->or_lun == -1 ? chan->chn_luns : o->or_lun + 1;
		for (int l = lmin; l < lmax; l++) {
			struct scsipi_periph *p = scsipi_lookup_periph(chan, o->or_target, l);
			if (p == nullptr)
				continue;
			// A lower limit is always taken, a higher one only with PSTATE_MAY_GROW. From 8 slots
			// a report of 4 gives 4, and a later report of 16 is ignored without that flag.
			if (o->or_openings < p->periph_slots ||
			    (o->or_openings > p->periph_slots && (p->periph_state & PSTATE_MAY_GROW)))
				p->periph_slots = o->or_openings;
		}
		break;
	}
	case SCSIPI_EV_XFER_MODE: {
		auto *m = (struct scsipi_mode_report *)arg;
		for (int l = 0; l < chan->chn_luns; l++) {
			struct scsipi_periph *p = scsipi_lookup_periph(chan, m->mr_target, l);
			if (p == nullptr)
				continue;
			// Each LUN keeps only the modes it supports itself, so LUNs of one target may differ.
			// Period and offset stay 0 without CAP_SYNC, so meaningless values in the report do
			// not count as a change.
			int mode = p->periph_caps & m->mr_mode;
			int per = 0, off = 0;
			if (mode & CAP_SYNC) {
				per = m->mr_period;
				off = m->mr_offset;
			}
			bool changed = (p->periph_state & PSTATE_MODE_KNOWN) == 0 ||
			    mode != p->periph_xmode || per != p->periph_syncper ||
			    off != p->periph_syncoff;
			p->periph_xmode = mode;
			p->periph_syncper = per;
			p->periph_syncoff = off;
			if (changed) {
				p->periph_state |= PSTATE_MODE_KNOWN;
				scsipi_print_xfer_mode(p);
			}
		}
		break;
	}
	case SCSIPI_EV_RESET: {
		struct scsipi_xfer *xs, *next;
		for (xs = TAILQ_FIRST(&chan->chn_waitq); xs != nullptr; xs = next) {
			// Read ahead, because xs may be moved to the done queue through the same link. These
			// sense requests were never issued, so scsipi_done must not be used on them: it would
			// return a slot and a tag that were not taken.
			next = TAILQ_NEXT(xs, xs_chanlink);
			if (!xs_is_sense(xs))
				continue;
			TAILQ_REMOVE(&chan->chn_waitq, xs, xs_chanlink);
			xs->xs_result = XS_R_BUS_RESET;
			// Finished with an error, as scsipi_done would hold it.
			xs->xs_owner->periph_holds++;
			if (xs->xs_ctl & XS_CTL_ASYNC) {
				TAILQ_INSERT_TAIL(&chan->chn_done_queue, xs, xs_chanlink);
			} else {
				// Its waiter must see the reset, not sleep on.
				xs->xs_state |= XS_ST_DONE;
				wakeup(xs);
			}
		}
		wakeup(&chan->chn_done_queue);
		for (int t = 0; t < chan->chn_targets; t++) {
			if (t == chan->chn_own_id)
				continue;
			for (int l = 0; l < chan->chn_luns; l++) {
				struct scsipi_periph *p = scsipi_lookup_periph(chan, t, l);
				if (p != nullptr && p->periph_sensexs != nullptr)
					p->periph_sensexs->xs_result = XS_R_BUS_RESET;
			}
		}
		break;
	}
	}
	splx(s);
}

// Offers the adapter the capabilities of the first LUN found on the target, and does nothing if
// there is none. No mode is recorded here; periph_xmode changes when SCSIPI_EV_XFER_MODE is
// reported. The result of the optional test command is ignored.
void
scsipi_set_xfer_mode(struct scsipi_channel *chan, int target, int tur)
{
	struct scsipi_periph *p = nullptr;
	for (int l = 0; l < chan->chn_luns && p == nullptr; l++)
		p = scsipi_lookup_periph(chan, target, l);
	if (p == nullptr)
		return;
	struct scsipi_mode_report m = {target, p->periph_caps, 0, 0};
	int s = splbio();
	chan->chn_hba->hba_request(chan, SCSIPI_REQ_SETMODE, &m);
	splx(s);
	if (tur)
		(void)scsipi_test_unit_ready(p, XS_CTL_PROBING | XS_CTL_OK_NOTREADY |
		    XS_CTL_OK_MEDIACHG | XS_CTL_OK_ILLREQ);
}

namespace {
// Factors that do not follow the rule of 4 ns per step, with periods in hundredths of a
// nanosecond. Keep the periods rising, because scsipi_sync_period_to_factor takes the first entry
// that is long enough.
constexpr struct {
	int factor, period;
} scsipi_syncparams[] = {{8, 625}, {9, 1250}, {10, 2500}, {11, 3030}, {12, 5000}};
}

// Rounds up to a period in the table: 3000 gives factor 11, which stands for 3030. Beyond 5000
// each step is 400 and the division rounds down, so 10000 gives 25.
int
scsipi_sync_period_to_factor(int period)
{
	for (auto &p : scsipi_syncparams)
		if (period <= p.period)
			return p.factor;
	return period / 400;
}

int
scsipi_sync_factor_to_period(int factor)
{
	for (auto &p : scsipi_syncparams)
		if (factor == p.factor)
			return p.period;
	return factor * 400;
}

// The result is in kHz. Factor 12 gives 100000000 / 5000 = 20000, and factor 25, not in the table,
// gives 10000000 / 1000 = 10000. A factor outside the table must not be 0, as it is a divisor.
int
scsipi_sync_factor_to_freq(int factor)
{
	for (auto &p : scsipi_syncparams)
		if (factor == p.factor)
			return 100000000 / p.period;
	return 10000000 / (factor * 40);
}

// Prints nothing until a mode is known. As an example, factor 12 with CAP_SYNC and CAP_WIDE16 is
// shown as 50.00ns, 16-bit and 40.000MB/s.
void
scsipi_print_xfer_mode(struct scsipi_periph *periph)
{
	if ((periph->periph_state & PSTATE_MODE_KNOWN) == 0)
		return;
	int type = periph->periph_bus->chn_btype->bustype_type;
	int mode = periph->periph_xmode;
	if (type == 0x100 || type == 0x200) {
		if (mode & CAP_TAGGED)
			aprint_normal_dev(periph->periph_dev, "tagged queueing\n");
		return;
	}
	if (type != 0)
		return;
	const char *name = periph->periph_dev ? device_xname(periph->periph_dev) : "probe";
	printf("%s: ", name);
	bool sync = (mode & (CAP_SYNC | CAP_DT)) != 0;
	if (sync) {
		int per = scsipi_sync_factor_to_period(periph->periph_syncper);
		printf("sync (%d.%02dns offset %d)", per / 100, per % 100, periph->periph_syncoff);
	} else
		printf("async");
	if (mode & CAP_WIDE32)
		printf(", 32-bit");
	else if (mode & (CAP_WIDE16 | CAP_DT))
		printf(", 16-bit");
	else
		printf(", 8-bit");
	if (sync) {
		int f = scsipi_sync_factor_to_freq(periph->periph_syncper);
		// On an 8-bit bus the kHz figure is also the KB/s figure; wider buses move 2 or 4 bytes at
		// a time, so 20000 becomes 40000 with 16 bits. CAP_DT counts as 16-bit even without
		// CAP_WIDE16.
		if (mode & CAP_WIDE32)
			f *= 4;
		else if (mode & (CAP_WIDE16 | CAP_DT))
			f *= 2;
		if (f / 1000 > 0)
			printf(" (%d.%03dMB/s)", f / 1000, f % 1000);
		else
			printf(" (%dKB/s)", f);
	}
	printf(" transfers");
	if (mode & CAP_TAGGED)
		printf(", tagged queueing");
	printf("\n");
}

// ---- draining ----

void
scsipi_wait_drain(struct scsipi_periph *periph)
{
	// scsipi_put_xs clears the flag when it wakes this sleeper, so the loop sets it each time.
	// Priority transfers are not in periph_inuse and are not waited for. New transfers are not
	// kept out, so the caller has to stop them or the wait may not end.
	int s = splbio();
	while (periph->periph_inuse != 0) {
		periph->periph_state |= PSTATE_WAIT_DRAIN;
		tsleep(&periph->periph_inuse, SLEEP_PRI, "sxdrn", 0);
	}
	splx(s);
}

// The bus type's hook comes first, so that the drain waits for transfers already told to end.
void
scsipi_kill_pending(struct scsipi_periph *periph)
{
	periph->periph_bus->chn_btype->bustype_kill_pending(periph);
	scsipi_wait_drain(periph);
}

// ---- command builders ----

namespace {
// A probe gets a single attempt, so an address that does not answer is given up quickly; other
// commands get up to five, the first and four retries.
int
probing_retries(int flags)
{
	return (flags & XS_CTL_PROBING) ? 0 : SCSIPI_DEF_RETRIES;
}
}  // namespace

// With QUIRK_SKIP_TUR the periph counts as ready and no command is sent.
int
scsipi_test_unit_ready(struct scsipi_periph *periph, int flags)
{
	if (periph->periph_quirkbits & QUIRK_SKIP_TUR)
		return 0;
	uint8_t cmd[6] = {0x00, 0, 0, 0, 0, 0};
	return scsipi_command(periph, cmd, 6, nullptr, 0, probing_retries(flags), 10000, nullptr,
	    flags);
}

int
scsipi_inquire(struct scsipi_periph *periph, uint8_t *inq, int flags)
{
	uint8_t cmd[6] = {0x12, 0, 0, 0, 36, 0};
	int error = scsipi_command(periph, cmd, 6, inq, 36, probing_retries(flags), 10000, nullptr,
	    flags | XS_CTL_IN);
	// Byte 4 of the reply counts the bytes that follow it. Above 32 the device has more than the
	// 36 bytes asked for at first, so the inquiry is repeated for the full buffer. The caller's
	// buffer must therefore hold SCSIPI_INQBUF_LEN bytes.
	if (error == 0 && inq[4] > 32) {
		cmd[4] = SCSIPI_INQBUF_LEN;
		error = scsipi_command(periph, cmd, 6, inq, SCSIPI_INQBUF_LEN, probing_retries(flags),
		    10000, nullptr, flags | XS_CTL_IN);
	}
	return error;
}

// A periph with QUIRK_SKIP_LOCK gets success without a command, so callers need no special case.
int
scsipi_prevent(struct scsipi_periph *periph, int type, int flags)
{
	if (periph->periph_quirkbits & QUIRK_SKIP_LOCK)
		return 0;
	uint8_t cmd[6] = {0x1e, 0, 0, 0, (uint8_t)type, 0};
	return scsipi_command(periph, cmd, 6, nullptr, 0, SCSIPI_DEF_RETRIES, 5000, nullptr, flags);
}

// Bit 0 of type asks the unit to start, which can take long, so it gets 60 seconds where other
// requests get 10.
int
scsipi_start(struct scsipi_periph *periph, int type, int flags)
{
	uint8_t cmd[6] = {0x1b, 0, 0, 0, (uint8_t)type, 0};
	return scsipi_command(periph, cmd, 6, nullptr, 0, SCSIPI_DEF_RETRIES,
	    (type & 1) ? 60000 : 10000, nullptr, flags);
}

// The 6-byte command has one byte for the length, so len must not exceed 255; longer transfers
// need scsipi_mode_sense_big.
int
scsipi_mode_sense(struct scsipi_periph *periph, int byte1, int page, void *data, int len,
    int flags, int retries, int timeout)
{
	uint8_t cmd[6] = {0x1a, (uint8_t)byte1, (uint8_t)page, 0, (uint8_t)len, 0};
	return scsipi_command(periph, cmd, 6, data, len, retries, timeout, nullptr,
	    flags | XS_CTL_IN);
}

// The length takes two bytes, high byte first: 300 is sent as 1 and 44. This allows up to 65535
// bytes.
int
scsipi_mode_sense_big(struct scsipi_periph *periph, int byte1, int page, void *data, int len,
    int flags, int retries, int timeout)
{
	uint8_t cmd[10] = {0x5a, (uint8_t)byte1, (uint8_t)page, 0, 0, 0, 0, (uint8_t)(len >> 8),
		(uint8_t)len, 0};
	return scsipi_command(periph, cmd, 10, data, len, retries, timeout, nullptr,
	    flags | XS_CTL_IN);
}

int
scsipi_mode_select(struct scsipi_periph *periph, int byte1, void *data, int len, int flags,
    int retries, int timeout)
{
	uint8_t cmd[6] = {0x15, (uint8_t)byte1, 0, 0, (uint8_t)len, 0};
	return scsipi_command(periph, cmd, 6, data, len, retries, timeout, nullptr,
	    flags | XS_CTL_OUT);
}

// The length is split as in scsipi_mode_sense_big, but sits with the data going out to the device.
int
scsipi_mode_select_big(struct scsipi_periph *periph, int byte1, void *data, int len, int flags,
    int retries, int timeout)
{
	uint8_t cmd[10] = {0x55, (uint8_t)byte1, 0, 0, 0, 0, 0, (uint8_t)(len >> 8), (uint8_t)len,
		0};
	return scsipi_command(periph, cmd, 10, data, len, retries, timeout, nullptr,
	    flags | XS_CTL_OUT);
}

// Ends a buffer with none of its data moved. After biodone it is no longer the caller's to use.
void
scsipi_buf_fail(struct buf *bp, int error)
{
	bp->b_error = error;
	bp->b_resid = bp->b_bcount;
	biodone(bp);
}

// Takes a void pointer so that it can serve as a callout handler. Unlike scsipi_put_xs it does not
// check for a driver, so periph_drvsw and psw_start must be set.
void
scsipi_periph_restart(void *arg)
{
	auto *periph = (struct scsipi_periph *)arg;
	int s = splbio();
	(*periph->periph_drvsw->psw_start)(periph);
	splx(s);
}

// Checks a disk request before it is queued. False means the buffer has already been finished with
// biodone, whether as an error or as a request with nothing to do, so the caller must just return.
// Only true leaves the buffer with the caller.
bool
scsipi_disk_strategy_ok(struct scsipi_periph *periph, struct buf *bp, bool active,
    struct disk *dk, bool raw, bool wlabel, uint64_t disksize512)
{
	const struct disklabel *lp = dk->dk_label;
	if ((periph->periph_state & PSTATE_MEDIA_IN) == 0 || !active) {
		// A device that is in use but has lost its medium or is inactive gives EIO; one not in use
		// gives ENODEV.
		scsipi_buf_fail(bp, (periph->periph_state & PSTATE_IN_USE) ? EIO : ENODEV);
		return false;
	}
	if (bp->b_bcount % lp->d_secsize != 0 || bp->b_blkno < 0) {
		scsipi_buf_fail(bp, EINVAL);
		return false;
	}
	if (bp->b_bcount == 0) {
		bp->b_resid = 0;
		biodone(bp);
		return false;
	}
	// The raw partition is checked against the size of the medium in DEV_BSIZE units, the others
	// against the disk label, where wlabel says whether the label area may be written.
	const int ok = raw ? bounds_check_with_mediasize(bp, DEV_BSIZE, disksize512) :
	    bounds_check_with_label(dk, bp, wlabel);
	if (ok <= 0) {
		bp->b_resid = bp->b_bcount;
		biodone(bp);
		return false;
	}
	return true;
}
