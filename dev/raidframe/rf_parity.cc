// Parity rewrite: each stripe of a range verified and, where its parity
// is wrong, corrected, with user writes to the same row held back.

#include "dev/raidframe/rf_dag.h"
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "lib/libkern/libkern.h"

namespace {

// Row i of the components (stripe i) for a rewrite: a writer's
// stripe lock over the whole row, so accesses to other stripes go on; with
// stripe locks switched off, every access is held off instead.
struct rf_row_lock {
	RaidArray *r;
	LockRequest req;
	int	granted;
	bool	held;	// accesses held off rather than the row locked
};

void
rf_row_granted(void *arg)
{
	auto *w = (rf_row_lock *)arg;
	RaidArray *r = w->r;
	mutex_enter(&r->iodone_lock);
	w->granted = 1;
	cv_broadcast(&r->iodone_cv);
	mutex_exit(&r->iodone_lock);
}

void
rf_lock_row(RaidArray *r, uint64_t i, rf_row_lock *w)
{
	mutex_enter(&r->accessLock);
	memset(w, 0, sizeof(*w));
	w->r = r;
	if (rf_suppressLocksAndLargeWrites || r->lockTable == nullptr) {
		w->held = true;
		(void)rf_SuspendNewRequestsAndWait(r);
		return;
	}
	uint64_t S = r->layout.sectorsPerStripeUnit;
	w->req.type = 'w';
	w->req.start = (int64_t)(i * S);
	w->req.stop = (int64_t)(i * S + S) - 1;
	w->req.start2 = w->req.stop2 = -1;
	w->req.cbFunc = rf_row_granted;
	w->req.cbArg = w;
	if (rf_AcquireStripeLock(r->lockTable, i, &w->req) == 0)
		w->granted = 1;
	else
		rf_WaitForFlag(r, &w->granted);
}

void
rf_unlock_row(RaidArray *r, uint64_t i, rf_row_lock *w)
{
	if (w->held)
		rf_ResumeNewRequests(r);
	else
		rf_ReleaseStripeLock(r->lockTable, i, &w->req);
	mutex_exit(&r->accessLock);
}

} // namespace

int
rf_RewriteParity(RaidArray *r)
{
	return rf_RewriteParityRange(r, 0, r->totalSectors);
}

// Verifies and corrects every stripe holding a sector of [start, start +
// count): 0 when all are good or fixed, 1 when one could not be, and
// RF_PARITY_UNCHECKABLE (nothing done) when the array is not optimal.
int
rf_RewriteParityRange(RaidArray *r, uint64_t start, uint64_t count)
{
	if (r->layout.map->faultsTolerated == 0)
		return 0;
	if (r->status != RF_ARRAY_OPTIMAL)
		return RF_PARITY_UNCHECKABLE;
	uint64_t D = r->layout.dataSectorsPerStripe;
	uint64_t end = start + count;
	if (end > r->totalSectors)
		end = r->totalSectors;
	int ret = 0;
	// From the stripe holding the first sector, so a range that starts
	// inside a stripe still reaches the one holding its last sector.
	for (uint64_t s = start - start % D; s < end && ret == 0; s += D) {
		if (r->waitShutdown)
			return 1;
		AccessStripeMapHeader *h = rf_MapAccess(r, s, D, nullptr, 0);
		r->parity_rewrite_stripes_done = s / D;
		if (h == nullptr)
			return 1;
		// A writer's lock on the row: a user write between the read and
		// the parity write would otherwise be undone by stale parity.
		rf_row_lock rl;
		rf_lock_row(r, s / D, &rl);
		int v = rf_VerifyParity(r, h->stripeMap, 1, 0);
		rf_unlock_row(r, s / D, &rl);
		switch (v) {
		case RF_PARITY_GOOD:
		case RF_PARITY_FIXED:
			break;
		case RF_PARITY_WRONG:
			printf("Parity bad during correction\n");
			ret = 1;
			break;
		case RF_PARITY_UNFIXABLE:
			printf("Could not correct bad parity\n");
			ret = 1;
			break;
		case RF_PARITY_UNCHECKABLE:
			printf("Could not verify parity\n");
			ret = 1;
			break;
		default:
			printf("Bad rc=%d from VerifyParity in RewriteParity\n", v);
			ret = 1;
			break;
		}
		rf_FreeAccessStripeMap(h);
		if (ret == 0)
			r->parity_rewrite_stripes_done = s / D + 1;
	}
	return ret;
}
