// The parity stripes a run is rebuilding or user writes hold: which
// columns have read each unit, and who waits for it.

#include "dev/raidframe/rf_recon.h"
#include "dev/raidframe/rf_debug.h"
#include "sys/types.h"
#include "sys/systm.h"
#include "sys/kmem.h"
#include "sys/pool.h"
#include "lib/libkern/libkern.h"

// Keeps the units being rebuilt or held by user writes in a hash table, keyed by parity stripe id,
// with one chain and one lock per bucket. A caller gets the bucket from rf_PSBucket, holds it with
// rf_LockBucket and then finds or adds an entry with rf_LookupRUStatus.
// rf_RemoveFromActiveReconTable takes the lock itself, unlinks the entry and restarts the accesses
// parked on it. The table size must be set before the table is made and stay unchanged until it is
// freed, since both the hash and the freed length are computed from it.
void
rf_InitPSStatus(RaidArray *r)
{
	r->statusTableSize = RF_STATUS_TABLE_SIZE;
}

StatusBucket *
rf_MakeParityStripeStatusTable(RaidArray *r)
{
	if (r->statusTableSize <= 0)
		rf_InitPSStatus(r);
	auto *t = (StatusBucket *)kmem_zalloc(sizeof(StatusBucket) * (size_t)r->statusTableSize,
	    KM_SLEEP);
	for (int i = 0; i < r->statusTableSize; i++) {
		mutex_init(&t[i].bucketMutex, MUTEX_DEFAULT, IPL_NONE);
		cv_init(&t[i].bucketCond, "rfpsslk");
	}
	return t;
}

// Takes no bucket lock, so nobody may use the table any more. Waiters still parked on an entry are
// dropped without their routines being called.
void
rf_FreeParityStripeStatusTable(RaidArray *r, StatusBucket *t)
{
	for (int i = 0; i < r->statusTableSize; i++) {
		for (ParityStripeStatus *p = t[i].chain; p != nullptr;) {
			ParityStripeStatus *n = p->next;
			rf_FreeCallbackDescList(p->procWaitList);
			rf_FreeCallbackDescList(p->blockWaitList);
			rf_FreeCallbackDescList(p->bufWaitList);
			rf_FreePSStatus(r, p);
			p = n;
		}
		cv_destroy(&t[i].bucketCond);
		mutex_destroy(&t[i].bucketMutex);
	}
	kmem_free(t, sizeof(StatusBucket) * (size_t)r->statusTableSize);
}

ParityStripeStatus *
rf_AllocPSStatus(RaidArray *)
{
	return (ParityStripeStatus *)rf_pool_zget(&rf_pools.pss, sizeof(ParityStripeStatus));
}

void
rf_FreePSStatus(RaidArray *, ParityStripeStatus *p)
{
	pool_put(&rf_pools.pss, p);
}

StatusBucket *
rf_PSBucket(RaidArray *r, StatusBucket *t, int64_t psid)
{
	// The remainder has the sign of psid, so a negative one is moved back into range: with 200
	// buckets, psid 405 gives 5 and psid -1 gives 199.
	int64_t i = psid % r->statusTableSize;
	if (i < 0)
		i += r->statusTableSize;
	return &t[i];
}

void
rf_LockBucket(StatusBucket *b)
{
	mutex_enter(&b->bucketMutex);
	// The busy flag is the real lock and the mutex only guards it, so a holder can work at length
	// without owning a mutex. It is not recursive: a holder calling again would wait forever.
	while (b->busy)
		cv_wait(&b->bucketCond, &b->bucketMutex);
	b->busy = 1;
	mutex_exit(&b->bucketMutex);
}

void
rf_UnlockBucket(StatusBucket *b)
{
	mutex_enter(&b->bucketMutex);
	b->busy = 0;
	cv_broadcast(&b->bucketCond);
	mutex_exit(&b->bucketMutex);
}

// The caller holds the bucket, as the chain is walked and changed here without locking. The spare
// is used only if PSS_CREATE is set and no entry exists; when the result is not the spare, the
// caller still owns it.
ParityStripeStatus *
rf_LookupRUStatus(RaidArray *r, StatusBucket *t, int64_t psid, int unit, int flags,
    ParityStripeStatus *spare)
{
	StatusBucket *b = rf_PSBucket(r, t, psid);
	ParityStripeStatus *p;
	for (p = b->chain; p != nullptr; p = p->next)
		if (p->parityStripeId == psid && p->reconUnit == unit)
			break;
	if (p != nullptr)
		p->flags |= flags;
	else if ((flags & PSS_CREATE) && spare != nullptr) {
		p = spare;
		memset(p, 0, sizeof(*p));
		p->parityStripeId = psid;
		p->reconUnit = unit;
		p->flags = flags;
		p->next = b->chain;
		b->chain = p;
		if (rf_pssDebug)
			rf_debug_printf("raid%d: status entry for psid %lld unit %d made\n", r->raidid,
			    (long long)psid, unit);
	}
	// Counts calls, not entries: two blocking calls for the same unit leave blockCount at 2.
	if (p != nullptr && (flags & PSS_RECON_BLOCKED))
		p->blockCount++;
	return p;
}

// Expects the bucket to be held. The wait lists are not looked at, so they have to be empty or
// taken over before the entry goes back to the pool.
void
rf_PSStatusDelete(RaidArray *r, StatusBucket *t, ParityStripeStatus *p)
{
	StatusBucket *b = rf_PSBucket(r, t, p->parityStripeId);
	for (ParityStripeStatus **pp = &b->chain; *pp != nullptr; pp = &(*pp)->next)
		if (*pp == p) {
			*pp = p->next;
			break;
		}
	if (rf_pssDebug)
		rf_debug_printf("raid%d: status entry for psid %lld unit %d removed\n", r->raidid,
		    (long long)p->parityStripeId, p->reconUnit);
	rf_FreePSStatus(r, p);
}

void
rf_RemoveFromActiveReconTable(RaidArray *r, int64_t psid, int unit)
{
	ReconControl *rc = r->reconControl;
	StatusBucket *b = rf_PSBucket(r, rc->statusTable, psid);
	rf_LockBucket(b);
	ParityStripeStatus **pp;
	for (pp = &b->chain; *pp != nullptr; pp = &(*pp)->next)
		if ((*pp)->parityStripeId == psid && (*pp)->reconUnit == unit)
			break;
	ParityStripeStatus *p = *pp;
	if (p == nullptr) {
		rf_UnlockBucket(b);
		printf("raid%d: no status entry for psid %lld unit %d\n", r->raidid,
		    (long long)psid, unit);
		rf_PrintPSStatusTable(r);
		return;
	}
	*pp = p->next;
	// Once unlinked, the entry can be reached by no new lookup, so the rest runs without the
	// bucket. The waiters' routines may then lock this same bucket.
	rf_UnlockBucket(b);
	if (rf_pssDebug) {
		int n = 0;
		for (CallbackDesc *c = p->procWaitList; c != nullptr; c = c->next)
			n++;
		rf_debug_printf("raid%d: status entry for psid %lld unit %d removed, %d waiting\n",
		    r->raidid, (long long)psid, unit, n);
	}
	// Waiting accesses go on from here, with the bucket free again.
	CallbackDesc *c = p->procWaitList;
	p->procWaitList = nullptr;
	while (c != nullptr) {
		CallbackDesc *n = c->next;
		c->cbRoutine(c->cbArg.p);
		rf_FreeCallbackDesc(c);
		c = n;
	}
	// Unlike the procWaitList entries, these are freed without a call.
	rf_FreeCallbackDescList(p->blockWaitList);
	rf_FreeCallbackDescList(p->bufWaitList);
	rf_FreePSStatus(r, p);
}

namespace {

int
rf_cb_len(const CallbackDesc *c)
{
	int n = 0;
	for (; c != nullptr; c = c->next)
		n++;
	return n;
}

} // namespace

// Locks no bucket: rf_buffer_wait gets here with one held, and locking it again would hang.
void
rf_PrintPSStatusTable(RaidArray *r)
{
	ReconControl *rc = r->reconControl;
	printf("\nParity Stripe Status Table\n");
	if (rc == nullptr)
		return;
	for (int i = 0; i < r->statusTableSize; i++)
		for (ParityStripeStatus *p = rc->statusTable[i].chain; p != nullptr; p = p->next) {
			printf("PSID %ld RU %d : blockCount %d %d/%d/%d proc/block/buf waiting, issued ",
			    (long)p->parityStripeId, p->reconUnit, p->blockCount,
			    rf_cb_len(p->procWaitList), rf_cb_len(p->blockWaitList),
			    rf_cb_len(p->bufWaitList));
			for (u_int c = 0; c < r->numColumns; c++)
				printf("%c", p->issued[c] ? '1' : '0');
			// PSS_CREATE is left out of the mask, so an entry carrying only that flag prints as
			// having none.
			if ((p->flags & (PSS_UNDER_RECON | PSS_FORCED_ON_WRITE | PSS_FORCED_ON_READ |
				PSS_RECON_BLOCKED | PSS_BUFFER_WAIT)) == 0)
				printf(" flags: (none)");
			else {
				if (p->flags & PSS_UNDER_RECON)
					printf(" under-recon");
				if (p->flags & PSS_FORCED_ON_WRITE)
					printf(" forced-w");
				if (p->flags & PSS_FORCED_ON_READ)
					printf(" forced-r");
				if (p->flags & PSS_RECON_BLOCKED)
					printf(" blocked");
				if (p->flags & PSS_BUFFER_WAIT)
					printf(" bufwait");
			}
			printf("\n");
		}
}
