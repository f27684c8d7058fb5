// The reconstruction run: every surviving column reads ahead unit by unit,
// the reads are folded into buffers per unit, full buffers are written to
// the replacement, and every completion comes back as an event that one
// loop handles. User writes to a unit not yet rebuilt either hold it back
// or have it rebuilt at once and wait for that.

#include "dev/raidframe/rf_recon.h"
#include "dev/raidframe/rf_debug.h"
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/pool.h"
#include "sys/proc.h"
#include "sys/time.h"
#include "sys/timevar.h"
#include "lib/libkern/libkern.h"

// Events.

void
rf_CauseReconEvent(RaidArray *r, int col, void *arg, int type)
{
	ReconControl *rc = r->reconControl;
	auto *e = (ReconEvent *)rf_pool_zget(&rf_pools.revent, sizeof(ReconEvent));
	e->type = (uint32_t)type;
	e->column = col;
	e->arg = arg;
	mutex_enter(&rc->eventMutex);
	e->next = rc->eventQueue;
	rc->eventQueue = e;
	rc->eventCount++;
	cv_broadcast(&rc->eventCond);
	mutex_exit(&rc->eventMutex);
}

void
rf_FreeReconEventDesc(ReconEvent *e)
{
	pool_put(&rf_pools.revent, e);
}

ReconEvent *
rf_GetNextReconEvent(ReconDescriptor *desc)
{
	RaidArray *r = desc->raidPtr;
	ReconControl *rc = r->reconControl;
	mutex_enter(&rc->eventMutex);
	if (desc->execTimerRunning) {
		uint64_t us = rf_us_since(&desc->execTimer);
		desc->execRunUs += us;
		if (us > desc->maxExecRunUs)
			desc->maxExecRunUs = us;
		// Long runs of events give the user's I/O a turn.
		if (desc->execRunUs >= 100000) {
			desc->execDelays++;
			mutex_exit(&rc->eventMutex);
			(void)kpause("rfrecond", false, hz / 40 > 0 ? hz / 40 : 1, nullptr);
			mutex_enter(&rc->eventMutex);
			desc->execRunUs = 0;
		}
	}
	int stall = 0;
	while (rc->eventQueue == nullptr) {
		// Finished requests are completed here too, as any waiter does: the
		// array may have no thread of its own doing it.
		mutex_exit(&rc->eventMutex);
		bool any = rf_DrainIODone(r);
		if (!r->engineRunning)
			any = rf_EngineRunQueue(r) || any;
		mutex_enter(&rc->eventMutex);
		if (any)
			continue;
		if (rc->eventQueue != nullptr)
			break;
		desc->eventWaits++;
		(void)cv_timedwait(&rc->eventCond, &rc->eventMutex, r->raidio_running ? 5000 : 1);
		stall++;
		if (stall > 10 && rc->headSepWaiters != nullptr) {
			mutex_exit(&rc->eventMutex);
			rf_WakeupHeadSepCBWaiters(r);
			mutex_enter(&rc->eventMutex);
			stall = 0;
		}
		desc->execRunUs = 0;
	}
	desc->execTimerRunning = 1;
	microuptime(&desc->execTimer);
	ReconEvent *e = rc->eventQueue;
	rc->eventQueue = e->next;
	rc->eventCount--;
	mutex_exit(&rc->eventMutex);
	return e;
}

void
rf_DrainReconEventQueue(ReconDescriptor *desc)
{
	ReconControl *rc = desc->raidPtr->reconControl;
	mutex_enter(&rc->eventMutex);
	ReconEvent *e = rc->eventQueue;
	rc->eventQueue = nullptr;
	rc->eventCount = 0;
	mutex_exit(&rc->eventMutex);
	while (e != nullptr) {
		ReconEvent *n = e->next;
		rf_FreeReconEventDesc(e);
		e = n;
	}
}

// Head separation.

void
rf_CheckForNewMinHeadSep(RaidArray *r)
{
	ReconControl *rc = r->reconControl;
	rf_LockReconBufs(rc);
	int64_t nmin = 0x7FFFFFFF;
	for (u_int c = 0; c < r->numColumns; c++)
		if ((int)c != rc->failedColumn && rc->perDisk[c].headSepCounter < nmin)
			nmin = rc->perDisk[c].headSepCounter;
	if (nmin != rc->minHeadSepCounter) {
		rc->minHeadSepCounter = nmin;
		while (rc->headSepWaiters != nullptr && rc->headSepWaiters->cbArg.v <= nmin) {
			CallbackDesc *c = rc->headSepWaiters;
			rc->headSepWaiters = c->next;
			rf_CauseReconEvent(r, c->column, nullptr, RECON_EV_HEADSEP_CLEAR);
			rf_FreeCallbackDesc(c);
		}
	}
	rf_UnlockReconBufs(rc);
}

void
rf_WakeupHeadSepCBWaiters(RaidArray *r)
{
	ReconControl *rc = r->reconControl;
	rf_LockReconBufs(rc);
	while (rc->headSepWaiters != nullptr) {
		CallbackDesc *c = rc->headSepWaiters;
		rc->headSepWaiters = c->next;
		rf_CauseReconEvent(r, c->column, nullptr, RECON_EV_HEADSEP_CLEAR);
		rf_FreeCallbackDesc(c);
	}
	rf_UnlockReconBufs(rc);
}

// Where the units of a parity stripe lie.

void
rf_MapStripeIDToParityStripeID(RaidLayout *l, uint64_t sid, int64_t *psid, int *ru)
{
	// Every level here has one parity unit per stripe unit.
	if (l->stripeUnitsPerParityUnit <= 1) {
		*psid = (int64_t)sid;
		*ru = 0;
		return;
	}
	*psid = (int64_t)sid;
	*ru = 0;
}

int
rf_ComputePSDiskOffsets(RaidArray *r, int64_t psid, int col, uint64_t *diskOffset,
    uint64_t *failedOffset, int *spareCol, uint64_t *spareOffset)
{
	RaidLayout *l = &r->layout;
	ReconControl *rc = r->reconControl;
	int fcol = rc->failedColumn;
	uint64_t S = l->sectorsPerStripeUnit;
	uint64_t start = (uint64_t)psid * l->stripeUnitsPerParityUnit * l->numDataColumns * S;
	const int *cols;
	l->map->IdentifyStripe(r, start, &cols);
	int width = (int)(l->numDataColumns + l->numParityColumns);
	int i = -1, j = -1;
	for (int k = 0; k < width; k++) {
		if (cols[k] == col)
			i = k;
		if (cols[k] == fcol)
			j = k;
	}
	if (i < 0 || j < 0)
		return 1;
	int pcol;
	uint64_t psec;
	l->map->MapParity(r, start, &pcol, &psec, 0);
	int k = -1;
	for (int x = 0; x < width; x++)
		if (cols[x] == pcol)
			k = x;
	bool ipar = k == i, jpar = k == j;
	if (k < i)
		i--;
	if (ipar)
		i = 0;
	if (k < j)
		j--;
	if (jpar)
		j = 0;
	int c;
	if (ipar)
		l->map->MapParity(r, start + (uint64_t)i * S, &c, diskOffset, 0);
	else
		l->map->MapSector(r, start + (uint64_t)i * S, &c, diskOffset, 0);
	if (jpar)
		l->map->MapParity(r, start + (uint64_t)j * S, &c, failedOffset, 0);
	else
		l->map->MapSector(r, start + (uint64_t)j * S, &c, failedOffset, 0);
	*spareCol = rc->spareCol;
	*spareOffset = *failedOffset;
	// The stripe after the last one lies past the data area: nothing of it
	// is read or written.
	if (*diskOffset >= r->sectorsPerDisk || *failedOffset >= r->sectorsPerDisk)
		return 1;
	return 0;
}

namespace {

// The disk serving a surviving column (its spare once it was rebuilt onto one).
int
rf_recon_queue(RaidArray *r, int col)
{
	if (r->Disks[col].status == RF_COMP_SPARED)
		return r->Disks[col].spareCol;
	return col;
}

uint64_t
rf_unit_sectors(RaidArray *r, uint64_t offset)
{
	uint64_t n = rf_ReconSectorsPerUnit(r);
	if (offset + n > r->sectorsPerDisk)
		n = r->sectorsPerDisk - offset;
	return n;
}

void
rf_count_io(ReconControl *rc, int d, bool write)
{
	mutex_enter(&rc->bufMutex);
	rc->pendingIO += d;
	if (write)
		rc->pendingWrites += d;
	mutex_exit(&rc->bufMutex);
}

int
rf_pending(ReconControl *rc, bool writes)
{
	mutex_enter(&rc->bufMutex);
	int n = writes ? rc->pendingWrites : rc->pendingIO;
	mutex_exit(&rc->bufMutex);
	return n;
}

void
ReconReadDoneProc(void *arg, int status)
{
	auto *p = (PerDiskRecon *)arg;
	ReconControl *rc = p->reconCtrl;
	if (rc == nullptr)
		return;
	RaidArray *r = rc->reconDescriptor->raidPtr;
	if (status != 0) {
		printf("raid%d: Recon read failed: %d\n", r->raidid, status);
		rf_CauseReconEvent(r, p->column, nullptr, RECON_EV_READ_FAILED);
		return;
	}
	AccTraceEntry *t = &rc->traces[p->column];
	if (p->reconBuffer->request != nullptr)
		t->reconFetchToReturnUs += (uint32_t)rf_us_since(&p->reconBuffer->request->queueTime);
	// From here to the buffer's hand-in is the return-to-submit time.
	microuptime(&p->traceTimer);
	rf_CauseReconEvent(r, p->column, nullptr, RECON_EV_READ_DONE);
}

void
ReconWriteDoneProc(void *arg, int status)
{
	auto *b = (ReconBuffer *)arg;
	RaidArray *r = b->raidPtr;
	if (r->reconControl == nullptr)
		return;
	if (status != 0) {
		printf("raid%d: Recon write failed (status %d(0x%x)!\n", r->raidid, status, status);
		rf_CauseReconEvent(r, b->column, b, RECON_EV_WRITE_FAILED);
		return;
	}
	rf_CauseReconEvent(r, b->column, b, RECON_EV_WRITE_DONE);
}

void
ForceReconReadDoneProc(void *arg, int status)
{
	auto *b = (ReconBuffer *)arg;
	RaidArray *r = b->raidPtr;
	if (r->reconControl == nullptr)
		return;
	if (status != 0) {
		printf("raid%d: Forced recon read failed!\n", r->raidid);
		rf_CauseReconEvent(r, b->column, b, RECON_EV_FORCED_READ_FAILED);
		return;
	}
	rf_CauseReconEvent(r, b->column, b, RECON_EV_FORCED_READ_DONE);
}

} // namespace

int
rf_TryToRead(RaidArray *r, int col)
{
	ReconControl *rc = r->reconControl;
	PerDiskRecon *p = &rc->perDisk[col];
	ReconBuffer *b = p->reconBuffer;
	int64_t psid = p->curPSID;
	int unit = p->unitIndex;
	rf_LockReconBufs(rc);
	if (r->headSepLimit >= 0 && p->headSepCounter - rc->minHeadSepCounter > r->headSepLimit) {
		// Too far ahead of the slowest column: on again once that one is
		// within 80 % of the limit.
		CallbackDesc *cb = rf_AllocCallbackDesc();
		cb->column = col;
		cb->cbArg.v = p->headSepCounter - r->headSepLimit + r->headSepLimit / 5;
		CallbackDesc **pp = &rc->headSepWaiters;
		if (*pp != nullptr && cb->cbArg.v >= (*pp)->cbArg.v) {
			pp = &(*pp)->next;
			while (*pp != nullptr && (*pp)->cbArg.v < cb->cbArg.v)
				pp = &(*pp)->next;
		}
		cb->next = *pp;
		*pp = cb;
		rc->reconDescriptor->headSepStalls++;
		if (rf_prReconSched)
			rf_debug_printf("raid%d: col %d stalls at head separation %lld (slowest %lld)\n",
			    r->raidid, col, (long long)p->headSepCounter,
			    (long long)rc->minHeadSepCounter);
		rf_UnlockReconBufs(rc);
		return 0;
	}
	rf_UnlockReconBufs(rc);
	ParityStripeStatus *spare = rf_AllocPSStatus(r);
	StatusBucket *bk = rf_PSBucket(r, rc->statusTable, psid);
	rf_LockBucket(bk);
	ParityStripeStatus *pss = rf_LookupRUStatus(r, rc->statusTable, psid, unit, PSS_CREATE,
	    spare);
	bool created = pss == spare;
	if (!created)
		rf_FreePSStatus(r, spare);
	if (pss->flags & (PSS_FORCED_ON_WRITE | PSS_FORCED_ON_READ))
		rf_CauseReconEvent(r, col, nullptr, RECON_EV_SKIP);
	else if (pss->flags & PSS_RECON_BLOCKED) {
		CallbackDesc *cb = rf_AllocCallbackDesc();
		cb->column = col;
		cb->next = pss->blockWaitList;
		pss->blockWaitList = cb;
	} else {
		pss->flags |= PSS_UNDER_RECON;
		if (rf_CheckRUReconstructed(rc->reconMap, b->failedOffset)) {
			if (created)
				rf_PSStatusDelete(r, rc->statusTable, pss);
			rf_CauseReconEvent(r, col, nullptr, RECON_EV_SKIP);
		} else {
			AccTraceEntry *t = &rc->traces[col];
			t->reconStartToFetchUs += (uint32_t)rf_us_since(&p->traceTimer);
			DiskQueueData *req = rf_CreateDiskQueueData('r', p->diskOffset,
			    rf_unit_sectors(r, p->diskOffset), b->buffer, (uint64_t)psid, unit,
			    ReconReadDoneProc, p, r);
			microuptime(&req->queueTime);
			b->request = req;
			pss->issued[col] = 1;
			if (rf_prReconSched)
				rf_debug_printf("raid%d: col %d reads psid %lld unit %d at sector %llu\n",
				    r->raidid, col, (long long)psid, unit,
				    (unsigned long long)p->diskOffset);
			rf_count_io(rc, 1, false);
			rf_DiskIOEnqueue(&r->queues[rf_recon_queue(r, col)], req, RF_IO_LOW_PRIORITY);
		}
	}
	rf_UnlockBucket(bk);
	return 0;
}

int
rf_IssueNextReadRequest(RaidArray *r, int col)
{
	ReconControl *rc = r->reconControl;
	PerDiskRecon *p = &rc->perDisk[col];
	ReconBuffer *b = p->reconBuffer;
	int64_t upu = rf_ReconUnitsPerParityUnit(r);
	uint64_t spu = rf_ReconSectorsPerUnit(r);
	bool checkMin = p->headSepCounter <= rc->minHeadSepCounter;
	for (;;) {
		p->unitIndex++;
		if (p->unitIndex < upu) {
			p->diskOffset += spu;
			b->failedOffset += spu;
		} else {
			p->curPSID++;
			p->unitIndex = 0;
			if (p->curPSID > rc->lastPSID) {
				p->headSepCounter++;
				rf_CheckForNewMinHeadSep(r);
				return RECON_DONE_READS;
			}
			if (rf_ComputePSDiskOffsets(r, p->curPSID, col, &p->diskOffset,
				&b->failedOffset, &b->spareCol, &b->spareOffset) != 0) {
				// Passing a stripe without this column counts as progress, so
				// that columns outside a mirror pair do not hold the pair back.
				p->headSepCounter++;
				p->unitIndex = (int)upu - 1;
				continue;
			}
		}
		b->reconUnit = p->unitIndex;
		if (!rf_CheckRUReconstructed(rc->reconMap, b->failedOffset))
			break;
	}
	p->headSepCounter++;
	if (checkMin)
		rf_CheckForNewMinHeadSep(r);
	b->parityStripeId = p->curPSID;
	b->reconUnit = p->unitIndex;
	AccTraceEntry *t = &rc->traces[col];
	memset(t, 0, sizeof(*t));
	t->reconAccess = 1;
	microuptime(&p->traceTimer);
	return rf_TryToRead(r, col);
}

namespace {

const char *
rf_recon_event_name(int type)
{
	static const char *const names[] = {"read done", "write done", "buffer ready",
		"block clear", "buffer clear", "head separation clear", "skip", "forced read done",
		"read failed", "write failed", "forced read failed"};
	return type >= 0 && type < (int)(sizeof(names) / sizeof(names[0])) ? names[type] : "?";
}

} // namespace

int
rf_ProcessReconEvent(RaidArray *r, ReconEvent *e)
{
	ReconControl *rc = r->reconControl;
	int col = e->column;
	int result = RECON_CONTINUE;
	uint64_t spu = rf_ReconSectorsPerUnit(r);
	if (rf_prReconSched)
		rf_debug_printf("raid%d: recon event %s for col %d\n", r->raidid,
		    rf_recon_event_name((int)e->type), col);
	switch (e->type) {
	case RECON_EV_READ_DONE: {
		ReconBuffer *b = rc->perDisk[col].reconBuffer;
		rf_FreeDiskQueueData(b->request);
		b->request = nullptr;
		rf_count_io(rc, -1, false);
		if (rc->reconError) {
			result = RECON_READ_STOPPED;
			break;
		}
		if (rf_SubmitReconBuffer(b, 0, 0) != 0)
			break;
		result = rf_IssueNextReadRequest(r, col);
		break;
	}
	case RECON_EV_WRITE_DONE: {
		auto *b = (ReconBuffer *)e->arg;
		rf_FreeDiskQueueData(b->request);
		b->request = nullptr;
		rf_ReconMapUpdate(r, rc->reconMap, b->failedOffset, b->failedOffset + spu - 1);
		if (rf_reconDebug)
			rf_debug_printf("RECON: psid %lld unit %d rebuilt at sector %llu\n",
			    (long long)b->parityStripeId, b->reconUnit,
			    (unsigned long long)b->failedOffset);
		rf_RemoveFromActiveReconTable(r, b->parityStripeId, b->reconUnit);
		rf_count_io(rc, -1, true);
		if (b->bufType == RBUF_FLOATING) {
			rf_LockReconBufs(rc);
			r->fullReconBuffers--;
			rf_ReleaseFloatingReconBuffer(r, b);
			rf_UnlockReconBufs(rc);
		} else if (b->bufType == RBUF_FORCED)
			rf_FreeReconBuffer(b);
		result = RECON_WRITE_DONE;
		break;
	}
	case RECON_EV_BUFFER_READY: {
		if (rc->reconError) {
			result = RECON_READ_STOPPED;
			break;
		}
		ReconBuffer *b = rf_GetFullReconBuffer(rc);
		if (b == nullptr)
			break;
		if (b->statusEntry != nullptr)
			b->statusEntry->writeBuffer = b;
		b->statusEntry = nullptr;
		DiskQueueData *req = rf_CreateDiskQueueData('w', b->spareOffset,
		    rf_unit_sectors(r, b->spareOffset), b->buffer, (uint64_t)b->parityStripeId,
		    b->reconUnit, ReconWriteDoneProc, b, r);
		b->request = req;
		rf_count_io(rc, 1, true);
		rf_DiskIOEnqueue(&r->queues[b->spareCol], req, RF_IO_LOW_PRIORITY);
		break;
	}
	case RECON_EV_BLOCK_CLEAR:
	case RECON_EV_HEADSEP_CLEAR:
		if (rc->reconError) {
			result = RECON_READ_STOPPED;
			break;
		}
		result = rf_TryToRead(r, col);
		break;
	case RECON_EV_BUFFER_CLEAR:
		if (rc->reconError) {
			result = RECON_READ_STOPPED;
			break;
		}
		if (rf_SubmitReconBuffer(rc->perDisk[col].reconBuffer, 0, e->arg != nullptr) != 0)
			break;
		result = rf_IssueNextReadRequest(r, col);
		break;
	case RECON_EV_SKIP:
		if (rc->reconError) {
			result = RECON_READ_STOPPED;
			break;
		}
		result = rf_IssueNextReadRequest(r, col);
		break;
	case RECON_EV_FORCED_READ_DONE: {
		auto *b = (ReconBuffer *)e->arg;
		rf_FreeDiskQueueData(b->request);
		b->request = nullptr;
		rf_count_io(rc, -1, false);
		if (rc->reconError) {
			rf_FreeReconBuffer(b);
			result = RECON_READ_STOPPED;
			break;
		}
		(void)rf_SubmitReconBuffer(b, 1, 0);
		break;
	}
	case RECON_EV_READ_FAILED: {
		ReconBuffer *b = rc->perDisk[col].reconBuffer;
		if (b->request != nullptr)
			rf_FreeDiskQueueData(b->request);
		b->request = nullptr;
		rf_count_io(rc, -1, false);
		result = RECON_READ_ERROR;
		break;
	}
	case RECON_EV_FORCED_READ_FAILED: {
		auto *b = (ReconBuffer *)e->arg;
		rf_FreeDiskQueueData(b->request);
		rf_count_io(rc, -1, false);
		rf_FreeReconBuffer(b);
		result = RECON_READ_ERROR;
		break;
	}
	case RECON_EV_WRITE_FAILED: {
		auto *b = (ReconBuffer *)e->arg;
		rf_count_io(rc, -1, true);
		rf_FreeDiskQueueData(b->request);
		rf_FreeReconBuffer(b);
		result = RECON_WRITE_ERROR;
		break;
	}
	default:
		rf_print_panic_message(__LINE__, __FILE__);
	}
	rf_FreeReconEventDesc(e);
	return result;
}

// User writes.

int
rf_ForceOrBlockRecon(RaidArray *r, AccessStripeMap *m, void (*cb)(void *), void *arg)
{
	ReconControl *rc = r->reconControl;
	if (rc == nullptr)
		return 0;
	int64_t psid;
	int unit;
	rf_MapStripeIDToParityStripeID(&r->layout, m->stripeID, &psid, &unit);
	ParityStripeStatus *spare = rf_AllocPSStatus(r);
	StatusBucket *bk = rf_PSBucket(r, rc->statusTable, psid);
	rf_LockBucket(bk);
	ParityStripeStatus *pss = rf_LookupRUStatus(r, rc->statusTable, psid, unit,
	    PSS_CREATE | PSS_RECON_BLOCKED, spare);
	if (pss != spare)
		rf_FreePSStatus(r, spare);
	// A failed run rebuilds nothing more: the write goes on degraded.
	if (!(pss->flags & PSS_UNDER_RECON) || rc->reconError) {
		rf_UnlockBucket(bk);
		return 0;
	}
	if (!(pss->flags & (PSS_FORCED_ON_WRITE | PSS_FORCED_ON_READ))) {
		pss->flags |= PSS_FORCED_ON_WRITE;
		pss->flags &= ~PSS_RECON_BLOCKED;
		RaidLayout *l = &r->layout;
		const int *cols;
		l->map->IdentifyStripe(r, m->raidAddress, &cols);
		int width = (int)(l->numDataColumns + l->numParityColumns);
		uint64_t spu = rf_ReconSectorsPerUnit(r);
		for (int k = 0; k < width; k++) {
			int d = cols[k];
			if (d == rc->failedColumn)
				continue;
			int q = rf_recon_queue(r, d);
			if (pss->issued[d]) {
				if (rf_DiskIOPromote(&r->queues[q], (uint64_t)psid, unit) > 0 &&
				    rf_reconDebug)
					printf("raid%d: promoted read from col %d\n", r->raidid, d);
				continue;
			}
			ReconBuffer *b = rf_MakeReconBuffer(r, d, RBUF_FORCED);
			uint64_t off;
			if (rf_ComputePSDiskOffsets(r, psid, d, &off, &b->failedOffset, &b->spareCol,
				&b->spareOffset) != 0) {
				rf_FreeReconBuffer(b);
				continue;
			}
			b->parityStripeId = psid;
			b->reconUnit = unit;
			b->priority = 1;
			off += (uint64_t)unit * spu;
			DiskQueueData *req = rf_CreateDiskQueueData('r', off, rf_unit_sectors(r, off),
			    b->buffer, (uint64_t)psid, unit, ForceReconReadDoneProc, b, r);
			b->request = req;
			pss->issued[d] = 1;
			rf_count_io(rc, 1, false);
			rf_DiskIOEnqueue(&r->queues[q], req, RF_IO_NORMAL_PRIORITY);
		}
		if (rf_DiskIOPromote(&r->queues[rc->spareCol], (uint64_t)psid, unit) > 0 &&
		    rf_reconDebug)
			printf("raid%d: promoted write to col %d\n", r->raidid, rc->failedColumn);
	}
	CallbackDesc *c = rf_AllocCallbackDesc();
	c->cbRoutine = cb;
	c->cbArg.p = arg;
	c->next = pss->procWaitList;
	pss->procWaitList = c;
	rf_UnlockBucket(bk);
	return 1;
}

void
rf_UnblockRecon(RaidArray *r, AccessStripeMap *m)
{
	ReconControl *rc = r->reconControl;
	if (rc == nullptr)
		return;
	int64_t psid;
	int unit;
	rf_MapStripeIDToParityStripeID(&r->layout, m->stripeID, &psid, &unit);
	StatusBucket *bk = rf_PSBucket(r, rc->statusTable, psid);
	rf_LockBucket(bk);
	ParityStripeStatus *pss = rf_LookupRUStatus(r, rc->statusTable, psid, unit, 0, nullptr);
	if (pss != nullptr && --pss->blockCount <= 0) {
		pss->blockCount = 0;
		pss->flags &= ~PSS_RECON_BLOCKED;
		while (pss->blockWaitList != nullptr) {
			CallbackDesc *c = pss->blockWaitList;
			pss->blockWaitList = c->next;
			rf_CauseReconEvent(r, c->column, nullptr, RECON_EV_BLOCK_CLEAR);
			rf_FreeCallbackDesc(c);
		}
		if (!(pss->flags & PSS_UNDER_RECON))
			rf_PSStatusDelete(r, rc->statusTable, pss);
	}
	rf_UnlockBucket(bk);
}

// The run.

ReconDescriptor *
rf_AllocRaidReconDesc(RaidArray *r, int col, RaidDisk *spareDisk, int, int scol)
{
	auto *d = (ReconDescriptor *)kmem_zalloc(sizeof(ReconDescriptor), KM_SLEEP);
	d->raidPtr = r;
	d->failedColumn = col;
	d->spareDisk = spareDisk;
	d->spareCol = scol;
	return d;
}

void
rf_FreeReconDesc(ReconDescriptor *d)
{
	kmem_free(d, sizeof(*d));
}

namespace {

// Units of the failed column in parity stripes [from, to] (those past the
// data area have none).
int
rf_window_writes(RaidArray *r, int64_t from, int64_t to)
{
	ReconControl *rc = r->reconControl;
	int n = 0;
	for (int64_t ps = from; ps <= to; ps++) {
		uint64_t a, f, so;
		int sc;
		if (rf_ComputePSDiskOffsets(r, ps, rc->failedColumn, &a, &f, &sc, &so) == 0)
			n += (int)rf_ReconUnitsPerParityUnit(r);
	}
	return n;
}

void
rf_note_progress(RaidArray *r, ReconControl *rc)
{
	int64_t total = (int64_t)rc->reconMap->totalUnits;
	int64_t left = rf_UnitsLeftToReconstruct(rc->reconMap);
	mutex_enter(&r->mutex);
	rc->unitsTotal = total;
	rc->unitsComplete = total - (left > 0 ? left : 0);
	r->reconUnitsTotal = (uint64_t)rc->unitsTotal;
	r->reconUnitsDone = (uint64_t)rc->unitsComplete;
	mutex_exit(&r->mutex);
}

// Accesses waiting for units a failed run will not write go on degraded.
void
rf_release_waiting_accesses(RaidArray *r, ReconControl *rc)
{
	for (int i = 0; i < r->statusTableSize; i++) {
		StatusBucket *bk = &rc->statusTable[i];
		rf_LockBucket(bk);
		CallbackDesc *list = nullptr;
		for (ParityStripeStatus *p = bk->chain; p != nullptr; p = p->next) {
			while (p->procWaitList != nullptr) {
				CallbackDesc *c = p->procWaitList;
				p->procWaitList = c->next;
				c->next = list;
				list = c;
			}
		}
		rf_UnlockBucket(bk);
		while (list != nullptr) {
			CallbackDesc *n = list->next;
			list->cbRoutine(list->cbArg.p);
			rf_FreeCallbackDesc(list);
			list = n;
		}
	}
}

} // namespace

int
rf_ContinueReconstructFailedDisk(ReconDescriptor *desc)
{
	RaidArray *r = desc->raidPtr;
	int fcol = desc->failedColumn;
	r->reconXorTimeUs = 0;
	(void)rf_SuspendNewRequestsAndWait(r);
	ReconControl *rc = rf_MakeReconControl(desc, fcol, desc->spareCol);
	mutex_enter(&r->mutex);
	r->reconControl = rc;
	r->reconDescriptor = desc;
	r->fullReconBuffers = 0;
	r->columnsInBufferWait = 0;
	rc->unitsTotal = (int64_t)rc->reconMap->totalUnits;
	rc->unitsComplete = 0;
	r->reconUnitsTotal = rc->reconMap->totalUnits;
	r->reconUnitsDone = 0;
	r->status = RF_ARRAY_RECONSTRUCTING;
	r->Disks[fcol].status = RF_COMP_RECONSTRUCTING;
	r->Disks[fcol].spareCol = desc->spareCol;
	r->reconTarget = desc->spareCol;
	r->reconColumn = fcol;
	mutex_exit(&r->mutex);
	microuptime(&rc->startTime);
	rf_ResumeNewRequests(r);

	uint64_t pu = r->layout.stripeUnitsPerParityUnit ? r->layout.stripeUnitsPerParityUnit : 1;
	int64_t lastPSID = (int64_t)(r->layout.totalStripes / pu);
	rc->lastPSID = lastPSID < RECONMAP_WINDOW - 1 ? lastPSID : RECONMAP_WINDOW - 1;
	int64_t firstPSID = 0;
	int ncol = (int)r->numColumns;
	bool error = false, writeError = false;
	for (;;) {
		if (r->waitShutdown) {
			error = true;
			break;
		}
		int expected = rf_window_writes(r, firstPSID, rc->lastPSID);
		if (rf_reconDebug)
			rf_debug_printf("RECON: window of parity stripes %lld to %lld\n",
			    (long long)firstPSID, (long long)rc->lastPSID);
		desc->disksDone = 0;
		for (int c = 0; c < ncol; c++)
			if (c != fcol && rf_IssueNextReadRequest(r, c) != 0)
				desc->disksDone++;
		int seen = 0;
		while (desc->disksDone < ncol - 1) {
			int res = rf_ProcessReconEvent(r, rf_GetNextReconEvent(desc));
			bool newError = false;
			switch (res) {
			case RECON_DONE_READS:
			case RECON_READ_STOPPED:
				desc->disksDone++;
				break;
			case RECON_READ_ERROR:
				newError = true;
				desc->disksDone++;
				break;
			case RECON_WRITE_ERROR:
				newError = writeError = true;
				seen++;
				break;
			case RECON_WRITE_DONE:
				seen++;
				break;
			}
			if (newError) {
				error = true;
				rc->reconError = 1;
				rf_WakeupHeadSepCBWaiters(r);
			}
			rf_note_progress(r, rc);
		}
		rf_WakeupHeadSepCBWaiters(r);
		while (!error && seen < expected) {
			int res = rf_ProcessReconEvent(r, rf_GetNextReconEvent(desc));
			if (res == RECON_WRITE_ERROR) {
				error = writeError = true;
				rc->reconError = 1;
			}
			if (res == RECON_WRITE_DONE || res == RECON_WRITE_ERROR)
				seen++;
			rf_note_progress(r, rc);
		}
		if (error || rc->lastPSID == lastPSID)
			break;
		firstPSID = rc->lastPSID + 1;
		rc->lastPSID += RECONMAP_WINDOW;
		if (rc->lastPSID > lastPSID)
			rc->lastPSID = lastPSID;
		for (int c = 0; c < ncol; c++)
			if (c != fcol) {
				rc->perDisk[c].curPSID--;
				rc->perDisk[c].unitIndex = (int)rf_ReconUnitsPerParityUnit(r) - 1;
			}
	}
	if (rf_reconDebug)
		printf("RECON: all reads completed\n");
	while (!error && rf_UnitsLeftToReconstruct(rc->reconMap) > 0) {
		int res = rf_ProcessReconEvent(r, rf_GetNextReconEvent(desc));
		if (res == RECON_WRITE_ERROR) {
			error = writeError = true;
			rc->reconError = 1;
		}
		rf_note_progress(r, rc);
	}
	if (error) {
		printf("raid%d: reconstruction failed.\n", r->raidid);
		rc->reconError = 1;
		rf_release_waiting_accesses(r, rc);
		// Every request of the run ends before its records go.
		while (rf_pending(rc, false) > 0)
			(void)rf_ProcessReconEvent(r, rf_GetNextReconEvent(desc));
		rf_release_waiting_accesses(r, rc);
		rf_DrainReconEventQueue(desc);
		(void)rf_SuspendNewRequestsAndWait(r);
		mutex_enter(&r->mutex);
		r->status = RF_ARRAY_DEGRADED;
		r->reconControl = nullptr;
		r->reconDescriptor = nullptr;
		r->reconTarget = -1;
		r->reconColumn = -1;
		mutex_exit(&r->mutex);
		rf_ResumeNewRequests(r);
		rf_FreeReconControl(r, rc);
		return 1;
	}
	while (rf_pending(rc, false) > 0)
		(void)rf_ProcessReconEvent(r, rf_GetNextReconEvent(desc));
	(void)rf_SuspendNewRequestsAndWait(r);
	mutex_enter(&r->mutex);
	r->numFailures--;
	r->Disks[fcol].status = RF_COMP_SPARED;
	r->status = r->numFailures > 0 ? RF_ARRAY_DEGRADED : RF_ARRAY_OPTIMAL;
	r->reconUnitsDone = r->reconUnitsTotal;
	r->reconControl = nullptr;
	r->reconDescriptor = nullptr;
	r->reconTarget = -1;
	r->reconColumn = -1;
	mutex_exit(&r->mutex);
	struct timeval end;
	microuptime(&end);
	rf_ResumeNewRequests(r);
	int64_t us = (int64_t)(end.tv_sec - rc->startTime.tv_sec) * 1000000 +
	    (end.tv_usec - rc->startTime.tv_usec);
	printf("raid%d: Reconstruction of disk at col %d completed\n", r->raidid, fcol);
	printf("raid%d: Recon time was %d.%06d seconds, accumulated XOR time was %ld us "
	       "(%ld.%06ld)\n",
	    r->raidid, (int)(us / 1000000), (int)(us % 1000000), (long)r->reconXorTimeUs,
	    (long)(r->reconXorTimeUs / 1000000), (long)(r->reconXorTimeUs % 1000000));
	printf("raid%d:  (start time %d sec %d usec, end time %d sec %d usec)\n", r->raidid,
	    (int)rc->startTime.tv_sec, (int)rc->startTime.tv_usec, (int)end.tv_sec,
	    (int)end.tv_usec);
	printf("raid%d: Total head-sep stall count was %d\n", r->raidid, (int)desc->headSepStalls);
	rf_FreeReconControl(r, rc);
	printf("raid%d: %lu recon event waits, %lu recon delays\n", r->raidid,
	    (unsigned long)desc->eventWaits, (unsigned long)desc->execDelays);
	printf("raid%d: %lu max exec ticks\n", r->raidid, (unsigned long)desc->maxExecRunUs);
	return 0;
}
