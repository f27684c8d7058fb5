// Timeout queues: the fixed queues their owners keep and the user queues
// made on request and shared by lifetime; appending, renewing, moving and
// removing entries; and the flush of the oldest age band when a table is
// full.

#include "dist/ipf/netinet/ip_fil_tq.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/kmem.h"
#include "sys/intr.h"
#include "lib/libkern/libkern.h"

// Number of user queues in existence: fr_addtimeoutqueue raises it and fr_freetimeoutqueue lowers
// it. Fixed queues are not counted.
int fr_userifqs;

namespace {

// Called with the entry's queue locked.
void
unlink_entry(fr_tqentry *tqe, fr_timeoutq *ifq)
{
	*tqe->qe_pnext = tqe->qe_next;
	if (tqe->qe_next != nullptr)
		tqe->qe_next->qe_pnext = tqe->qe_pnext;
	else
		ifq->tq_tail = tqe->qe_pnext;
	// qe_pnext still holds the old link here; callers either relink the entry or clear it
	// themselves.
	tqe->qe_next = nullptr;
}

// Called with the queue locked.
void
link_tail(fr_tqentry *tqe, fr_timeoutq *ifq)
{
	tqe->qe_pnext = ifq->tq_tail;
	*ifq->tq_tail = tqe;
	ifq->tq_tail = &tqe->qe_next;
	tqe->qe_next = nullptr;
}

}  // namespace

// Leaves the queue empty with no references or flags. The ttl is in ticks, and tq_tail must
// address tq_head before the first append writes through it.
void
fr_inittimeoutqueue(fr_timeoutq *ifq, uint32_t ttl)
{
	memset(ifq, 0, sizeof(*ifq));
	mutex_init(&ifq->tq_lock, MUTEX_DEFAULT, IPL_NET);
	ifq->tq_ttl = ttl;
	ifq->tq_tail = &ifq->tq_head;
}

// Returns the list's queue for this lifetime, shared if one exists, with a reference for the
// caller; null if memory is short. Lock order is ipf_timeoutlock, then tq_lock.
fr_timeoutq *
fr_addtimeoutqueue(fr_timeoutq **parent, u_int seconds)
{
	// Two ticks to the second: 30 seconds becomes 60.
	const uint32_t period = seconds * 2;
	mutex_enter(&ipf_timeoutlock);
	for (fr_timeoutq *ifq = *parent; ifq != nullptr; ifq = ifq->tq_next)
		if (ifq->tq_ttl == period) {
			mutex_enter(&ifq->tq_lock);
			// A queue whose last reference went may still be on the list waiting to be freed;
			// reuse has to cancel that.
			ifq->tq_flags &= ~TQF_DELETE;
			ifq->tq_ref++;
			mutex_exit(&ifq->tq_lock);
			mutex_exit(&ipf_timeoutlock);
			return ifq;
		}
	fr_timeoutq *ifq = (fr_timeoutq *)kmem_zalloc(sizeof(*ifq), KM_NOSLEEP);
	if (ifq != nullptr) {
		fr_inittimeoutqueue(ifq, period);
		ifq->tq_ref = 1;
		ifq->tq_flags = TQF_USER;
		ifq->tq_next = *parent;
		if (*parent != nullptr)
			(*parent)->tq_pnext = &ifq->tq_next;
		ifq->tq_pnext = parent;
		*parent = ifq;
		fr_userifqs++;
	}
	mutex_exit(&ipf_timeoutlock);
	return ifq;
}

// Drops one reference and returns how many are left. It only marks an unreferenced user queue;
// fr_freetimeoutqueue does the unlinking and freeing.
int
fr_deletetimeoutqueue(fr_timeoutq *ifq)
{
	mutex_enter(&ifq->tq_lock);
	const int left = --ifq->tq_ref;
	if (left == 0 && (ifq->tq_flags & TQF_USER) != 0)
		ifq->tq_flags |= TQF_DELETE;
	mutex_exit(&ifq->tq_lock);
	return left;
}

// Takes no lock, so the caller must keep the queue's list from changing. A queue that is not a
// marked, unreferenced user queue is reported and left alone.
void
fr_freetimeoutqueue(fr_timeoutq *ifq)
{
	if ((ifq->tq_flags & (TQF_DELETE | TQF_USER)) != (TQF_DELETE | TQF_USER) ||
	    ifq->tq_ref != 0) {
		printf("fr_freetimeoutqueue(%lx) flags 0x%x ttl %d ref %d\n", (u_long)(uintptr_t)ifq,
		    ifq->tq_flags, (int)ifq->tq_ttl, ifq->tq_ref);
		return;
	}
	*ifq->tq_pnext = ifq->tq_next;
	if (ifq->tq_next != nullptr)
		ifq->tq_next->tq_pnext = ifq->tq_pnext;
	mutex_destroy(&ifq->tq_lock);
	fr_userifqs--;
	kmem_free(ifq, sizeof(*ifq));
}

// The entry must not be on a queue already, as its links are overwritten. It takes a reference on
// the queue, which fr_deletequeueentry or a move to another queue gives back.
void
fr_queueappend(fr_tqentry *tqe, fr_timeoutq *ifq, void *parent)
{
	mutex_enter(&ifq->tq_lock);
	tqe->qe_parent = parent;
	link_tail(tqe, ifq);
	tqe->qe_queue = ifq;
	tqe->qe_die = fr_ticks + ifq->tq_ttl;
	ifq->tq_ref++;
	mutex_exit(&ifq->tq_lock);
}

// Puts the entry where expiry looks first, leaving qe_die as it was.
void
fr_queuefront(fr_tqentry *tqe)
{
	fr_timeoutq *ifq = tqe->qe_queue;
	if (ifq == nullptr)
		return;
	mutex_enter(&ifq->tq_lock);
	// Some other entry is the head, so tq_head is still not null after the unlink.
	if (ifq->tq_head != tqe) {
		unlink_entry(tqe, ifq);
		tqe->qe_next = ifq->tq_head;
		ifq->tq_head->qe_pnext = &tqe->qe_next;
		ifq->tq_head = tqe;
		tqe->qe_pnext = &ifq->tq_head;
	}
	mutex_exit(&ifq->tq_lock);
}

// Restarts the entry's lifetime: with a ttl of 60 at tick 100, qe_die becomes 160. The last entry
// is already in place and is not relinked.
void
fr_queueback(fr_tqentry *tqe)
{
	fr_timeoutq *ifq = tqe->qe_queue;
	if (ifq == nullptr)
		return;
	tqe->qe_die = fr_ticks + ifq->tq_ttl;
	mutex_enter(&ifq->tq_lock);
	if (tqe->qe_next != nullptr) {
		unlink_entry(tqe, ifq);
		link_tail(tqe, ifq);
	}
	mutex_exit(&ifq->tq_lock);
}

void
fr_movequeue(fr_tqentry *tqe, fr_timeoutq *oifq, fr_timeoutq *nifq)
{
	if (oifq == nifq && tqe->qe_touched == fr_ticks)
		return;
	mutex_enter(&oifq->tq_lock);
	tqe->qe_touched = fr_ticks;
	tqe->qe_die = fr_ticks + nifq->tq_ttl;
	// On the same queue the order still holds if the entry is last or the one after it expires at
	// the same tick, so the relinking is skipped.
	if (oifq == nifq &&
	    (tqe->qe_next == nullptr || tqe->qe_next->qe_die == tqe->qe_die)) {
		mutex_exit(&oifq->tq_lock);
		return;
	}
	unlink_entry(tqe, oifq);
	// The old lock is dropped first because fr_deletetimeoutqueue takes it again, and two queue
	// locks are never held together. When the queue is unchanged, the lock taken above stays held
	// and is released through nifq.
	if (oifq != nifq) {
		tqe->qe_queue = nullptr;
		mutex_exit(&oifq->tq_lock);
		(void)fr_deletetimeoutqueue(oifq);
		mutex_enter(&nifq->tq_lock);
		tqe->qe_queue = nifq;
		nifq->tq_ref++;
	}
	link_tail(tqe, nifq);
	mutex_exit(&nifq->tq_lock);
}

void
fr_deletequeueentry(fr_tqentry *tqe)
{
	fr_timeoutq *ifq = tqe->qe_queue;
	if (ifq == nullptr)
		return;
	mutex_enter(&ifq->tq_lock);
	if (tqe->qe_pnext != nullptr) {
		unlink_entry(tqe, ifq);
		tqe->qe_pnext = nullptr;
		tqe->qe_queue = nullptr;
	}
	mutex_exit(&ifq->tq_lock);
	(void)fr_deletetimeoutqueue(ifq);
}

namespace {

// Deletes every entry last moved at or before cutoff; the count deleted.
int
flush_older(int (*deletefn)(void *), fr_timeoutq *ifq, uint32_t cutoff)
{
	int removed = 0;
	for (; ifq != nullptr; ifq = ifq->tq_next) {
		fr_tqentry *tqn;
		for (fr_tqentry *tqe = ifq->tq_head; tqe != nullptr; tqe = tqn) {
			// Read before deletefn runs, since that may free the entry.
			tqn = tqe->qe_next;
			if (tqe->qe_touched > cutoff)
				break;
			if ((*deletefn)(tqe->qe_parent) == 0)
				removed++;
		}
	}
	return removed;
}

}  // namespace

// Sweeps from the oldest ages towards the newest, one interval at a time. If nothing has gone by
// the time idle times of one interval are reached, it repeats with a finer interval. Entries
// touched in the last 60 ticks are left, and up to tick 90 nothing is flushed.
int
ipf_queueflush(int (*deletefn)(void *), fr_timeoutq *ipfqs, fr_timeoutq *userqs)
{
	const uint32_t uptime = fr_ticks;
	uint32_t interval, maxtick;
	if (uptime > 129600) {
		interval = 86400;
		maxtick = 691200;
	} else if (uptime > 5400) {
		interval = 3600;
		maxtick = 86400;
	} else if (uptime > 90) {
		interval = 60;
		maxtick = 3600;
	} else
		return 0;
	uint32_t minexpire = uptime - interval;
	// Keeps the first cutoff from going below zero, in whole intervals so the steps land on
	// minexpire. At uptime 10000 the interval is 3600, maxtick becomes 7200, and the cutoffs are
	// 2800 and then 6400, which is minexpire.
	if (uptime < maxtick)
		maxtick = uptime >= 2 * interval ? uptime / interval * interval : interval;

	int removed = 0;
	uint32_t age = maxtick;
	for (;;) {
		const uint32_t cutoff = uptime - age;
		removed += flush_older(deletefn, ipfqs, cutoff);
		removed += flush_older(deletefn, userqs, cutoff);
		if (cutoff >= minexpire) {
			if (removed != 0)
				break;
			if (interval == 86400 && uptime > 3600)
				interval = 3600;
			else if (interval == 3600 && uptime > 60)
				interval = 60;
			else
				break;
			minexpire = uptime - interval;
		}
		if (age <= interval)
			break;
		age -= interval;
	}
	return removed;
}
