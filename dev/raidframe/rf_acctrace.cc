// Access statistics: each finished access's trace summed into its array.
#include "dev/raidframe/rf_raid.h"
#include "sys/types.h"

int rf_keepAccTotals = 0;
int rf_maxNumTraces = -1;

namespace {
uint64_t numTracesSoFar;
}

// Five-millisecond buckets up to a second, the rest in the last.
int
rf_trace_bucket(uint64_t us)
{
	uint32_t ms = (uint32_t)us / 1000;
	return ms < 1000 ? (int)(ms / 5) : 200;
}

// Unlocked by design: a lost count costs nothing but a statistic.
void
rf_LogTraceRec(RaidArray *r, const AccTraceEntry *t)
{
	if ((rf_maxNumTraces >= 0 && numTracesSoFar >= (uint64_t)rf_maxNumTraces) ||
	    r->keepAccTotals == 0)
		return;
	numTracesSoFar++;
	AccTotals *a = &r->accTotals;
	a->numLogEntries++;
	if (t->reconAccess) {
		a->reconStartToFetchUs += t->reconStartToFetchUs;
		a->reconFetchToReturnUs += t->reconFetchToReturnUs;
		a->reconReturnToSubmitUs += t->reconReturnToSubmitUs;
		a->reconPhysIOCount += t->physIOCount;
		a->reconPhysIOUs += t->physIOUs;
		a->reconDiskWaitUs += t->diskWaitUs;
		a->reconRecCount++;
		return;
	}
	a->totalHistogram[rf_trace_bucket(t->totalUs)]++;
	a->diskWaitHistogram[rf_trace_bucket(t->diskWaitUs)]++;
	if (t->diskWaitUs > 100000)
		a->bigValues++;
	a->totalUs += t->totalUs;
	a->suspendOverheadUs += t->suspendOverheadUs;
	a->mapUs += t->mapUs;
	a->lockUs += t->lockUs;
	a->dagCreateUs += t->dagCreateUs;
	a->dagRetryUs += t->dagRetryUs;
	a->execUs += t->execUs;
	a->execEngineUs += t->execEngineUs;
	a->cleanupUs += t->cleanupUs;
	a->xorUs += t->xorUs;
	a->queueUs += t->queueUs;
	a->parityLogUs += t->parityLogUs;
	a->diskQueueUs += t->diskQueueUs;
	a->diskWaitUs += t->diskWaitUs;
	a->physIOCount += t->physIOCount;
	a->physIOUs += t->physIOUs;
	a->userRecCount++;
}
