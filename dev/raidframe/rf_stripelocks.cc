// Stripe locks over parity sector ranges: readers share, a writer
// excludes overlapping readers and writers, and waiters are granted in
// arrival order as far as conflicts allow. A waiting request is never
// slept on: its callback runs when a release grants it.

#include "dev/raidframe/rf_dag.h"
#include "dev/raidframe/rf_debug.h"
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/kmem.h"
#include "lib/libkern/libkern.h"

// Keeps a hash table of buckets, each a mutex and a chain of descriptors, one per stripe with a
// granted or waiting request. An acquire links the caller's request into the granted list or
// queues it; a release unlinks it, grants waiters that no longer conflict and drops a descriptor
// left empty. numWriters counts granted and waiting writers together, so at zero no conflict is
// possible. The requests themselves are the list nodes, so each must stay in memory until
// released.
struct StripeLockDesc {
	int64_t	stripeId;
	LockRequest *granted;
	LockRequest *waitersHead, *waitersTail;
	int	numWriters;
	StripeLockDesc *next;
};

size_t
rf_stripelock_size(void)
{
	return sizeof(StripeLockDesc);
}

namespace {

// Both ends are inclusive, and a negative start marks a range that matches nothing. [0-8] and
// [8-15] overlap since 8 <= 8; [0-7] and [8-15] do not.
bool
range_overlap(int64_t s1, int64_t e1, int64_t s2, int64_t e2)
{
	return s1 >= 0 && s2 >= 0 && (s1 > s2 ? s1 : s2) <= (e1 < e2 ? e1 : e2);
}

bool
overlap(const LockRequest *a, const LockRequest *b)
{
	return range_overlap(a->start, a->stop, b->start, b->stop) ||
	    range_overlap(a->start2, a->stop2, b->start, b->stop) ||
	    range_overlap(a->start, a->stop, b->start2, b->stop2) ||
	    range_overlap(a->start2, a->stop2, b->start2, b->stop2);
}

bool
conflict(const LockRequest *a, const LockRequest *b)
{
	return overlap(a, b) && (a->type == 'w' || b->type == 'w');
}

// The mask picks a valid bucket only because size is a power of two: with 256 entries, stripe 261
// lands in bucket 5.
LockTableEntry *
bucket(LockTable *t, uint64_t sid)
{
	return &t->entries[(uint32_t)sid & (uint32_t)(t->size - 1)];
}

} // namespace

LockTable *
rf_MakeLockTable(int size)
{
	if (size <= 0 || (size & (size - 1)) != 0) {
		printf("[WARNING:  lock table size must be a power of two.  Setting to %d.]\n", 256);
		size = 256;
	}
	auto *t = (LockTable *)kmem_zalloc(sizeof(LockTable), KM_SLEEP);
	t->size = size;
	t->entries = (LockTableEntry *)kmem_zalloc(sizeof(LockTableEntry) * (size_t)size, KM_SLEEP);
	for (int i = 0; i < size; i++)
		mutex_init(&t->entries[i].mutex, MUTEX_DEFAULT, IPL_NONE);
	return t;
}

// Descriptors still chained do not go back to the pool, so all locks must be released first.
void
rf_FreeLockTable(LockTable *t)
{
	for (int i = 0; i < t->size; i++)
		mutex_destroy(&t->entries[i].mutex);
	kmem_free(t->entries, sizeof(LockTableEntry) * (size_t)t->size);
	kmem_free(t, sizeof(*t));
}

// Returns 0 when granted, 1 when a granted request blocks it and 2 when only an earlier waiter
// does. After a non-zero result the callback may run even before this call returns.
int
rf_AcquireStripeLock(LockTable *t, uint64_t sid, LockRequest *req)
{
	// An all-ones stripe number takes no lock; the release skips it likewise.
	if (sid == ~(uint64_t)0)
		return 0;
	if (rf_stripeLockDebug)
		rf_debug_printf("stripe lock %llu: %c [%lld-%lld] asked\n", (unsigned long long)sid,
		    req->type, (long long)req->start, (long long)req->stop);
	req->next = nullptr;
	// Taken before the mutex so that search and insertion share one hold; it goes back if the
	// stripe already has a descriptor. The waiter pointers are not set below, so the memory must
	// arrive zeroed.
	auto *nd = (StripeLockDesc *)rf_pool_zget(&rf_pools.stripelock, sizeof(StripeLockDesc));
	LockTableEntry *b = bucket(t, sid);
	int result = 0;
	mutex_enter(&b->mutex);
	StripeLockDesc *d = b->descList;
	while (d != nullptr && d->stripeId != (int64_t)sid)
		d = d->next;
	if (d == nullptr) {
		nd->stripeId = (int64_t)sid;
		nd->next = b->descList;
		b->descList = nd;
		nd->numWriters = req->type == 'w' ? 1 : 0;
		nd->granted = req;
		mutex_exit(&b->mutex);
		return 0;
	}
	if (req->type == 'w')
		d->numWriters++;
	// No waiters exist here: a release that brings the count to zero grants the whole queue.
	if (d->numWriters == 0) {
		req->next = d->granted;
		d->granted = req;
	} else {
		for (LockRequest *g = d->granted; g != nullptr && result == 0; g = g->next)
			if (conflict(req, g))
				result = 1;
		// Earlier waiters count too, so that later readers cannot starve a writer: with a reader
		// on [0-7] and a writer waiting for [0-15], a reader of [8-15] queues with result 2.
		for (LockRequest *w = d->waitersHead; w != nullptr && result == 0; w = w->next)
			if (conflict(req, w))
				result = 2;
		if (result == 0) {
			req->next = d->granted;
			d->granted = req;
		} else {
			if (d->waitersTail != nullptr)
				d->waitersTail->next = req;
			else
				d->waitersHead = req;
			d->waitersTail = req;
		}
	}
	mutex_exit(&b->mutex);
	pool_put(&rf_pools.stripelock, nd);
	if (rf_stripeLockDebug && result != 0)
		rf_debug_printf("stripe lock %llu: %c [%lld-%lld] waits (%d)\n",
		    (unsigned long long)sid, req->type, (long long)req->start, (long long)req->stop,
		    result);
	return result;
}

void
rf_ReleaseStripeLock(LockTable *t, uint64_t sid, LockRequest *req)
{
	if (sid == ~(uint64_t)0)
		return;
	if (rf_stripeLockDebug)
		rf_debug_printf("stripe lock %llu: %c [%lld-%lld] released\n",
		    (unsigned long long)sid, req->type, (long long)req->start, (long long)req->stop);
	LockTableEntry *b = bucket(t, sid);
	LockRequest *grants = nullptr;
	StripeLockDesc *freed = nullptr;
	mutex_enter(&b->mutex);
	StripeLockDesc **dp = &b->descList;
	while (*dp != nullptr && (*dp)->stripeId != (int64_t)sid)
		dp = &(*dp)->next;
	StripeLockDesc *d = *dp;
	if (d == nullptr) {
		mutex_exit(&b->mutex);
		return;
	}
	for (LockRequest **gp = &d->granted; *gp != nullptr; gp = &(*gp)->next)
		if (*gp == req) {
			*gp = req->next;
			req->next = nullptr;
			break;
		}
	if (req->type == 'w')
		d->numWriters--;
	if (d->numWriters == 0) {
		for (LockRequest *w = d->waitersHead; w != nullptr;) {
			LockRequest *wn = w->next;
			w->next = d->granted;
			d->granted = w;
			w->grantLink = grants;
			grants = w;
			w = wn;
		}
		d->waitersHead = d->waitersTail = nullptr;
	} else {
		LockRequest *prev = nullptr;
		for (LockRequest *w = d->waitersHead; w != nullptr;) {
			LockRequest *wn = w->next;
			// A waiter that touches neither the released ranges nor a request granted in this pass
			// is still blocked as before, so the longer scans are skipped.
			bool considered = overlap(w, req);
			for (LockRequest *g = grants; g != nullptr && !considered; g = g->grantLink)
				considered = overlap(w, g);
			bool ok = considered;
			for (LockRequest *g = d->granted; g != nullptr && ok; g = g->next)
				if (conflict(w, g))
					ok = false;
			// Waiters ahead that stay queued keep their precedence, as on acquire.
			for (LockRequest *a = d->waitersHead; a != w && ok; a = a->next)
				if (conflict(w, a))
					ok = false;
			if (!ok) {
				prev = w;
				w = wn;
				continue;
			}
			if (prev != nullptr)
				prev->next = wn;
			else
				d->waitersHead = wn;
			if (d->waitersTail == w)
				d->waitersTail = prev;
			w->next = d->granted;
			d->granted = w;
			w->grantLink = grants;
			grants = w;
			w = wn;
		}
	}
	// Unlinked under the mutex, so no later acquire can find a descriptor about to return to the
	// pool.
	if (d->granted == nullptr && d->waitersHead == nullptr) {
		*dp = d->next;
		freed = d;
	}
	mutex_exit(&b->mutex);
	if (freed != nullptr)
		pool_put(&rf_pools.stripelock, freed);
	// Callbacks run without the mutex, so they may take or release locks in the same bucket. The
	// link is read and cleared first because a callback may reuse its request.
	while (grants != nullptr) {
		LockRequest *g = grants;
		grants = g->grantLink;
		g->grantLink = nullptr;
		if (rf_stripeLockDebug)
			rf_debug_printf("stripe lock %llu: %c [%lld-%lld] granted\n",
			    (unsigned long long)sid, g->type, (long long)g->start, (long long)g->stop);
		if (g->cbFunc != nullptr)
			g->cbFunc(g->cbArg);
	}
}
