// Reconstruction buffers: each surviving column reads into its own, the
// reads of one unit are folded into a shared (floating) buffer, and a full
// one is written to the replacement. Also the run's control record.

#include "dev/raidframe/rf_recon.h"
#include "dev/raidframe/rf_debug.h"
#include "sys/types.h"
#include "sys/systm.h"
#include "sys/kmem.h"
#include "sys/pool.h"
#include "lib/libkern/libkern.h"

// Gathers the reads of the surviving columns into rebuilt units and manages the buffers this
// takes. A column hands in its read through rf_SubmitReconBuffer; the first read of a unit becomes
// its accumulation buffer, later ones are XORed into it, and once all are in, rf_CheckForFullRbuf
// queues it for writing and raises an event. A column that finds no buffer is parked until
// rf_ReleaseFloatingReconBuffer commits one to it or its unit gains an accumulation buffer. The
// submit routines lock the status bucket first and the buffer lists second, and other code needing
// both must keep that order.
uint64_t
rf_ReconSectorsPerUnit(const RaidArray *r)
{
	return r->layout.sectorsPerStripeUnit * r->layout.stripeUnitsPerReconUnit;
}

// A recon unit of zero stripe units gives 1 instead of dividing by zero. Otherwise 8 stripe units
// per parity unit and 2 per recon unit give 4.
int64_t
rf_ReconUnitsPerParityUnit(const RaidArray *r)
{
	if (r->layout.stripeUnitsPerReconUnit == 0)
		return 1;
	return (int64_t)(r->layout.stripeUnitsPerParityUnit / r->layout.stripeUnitsPerReconUnit);
}

int64_t
rf_GetDefaultHeadSepLimit(RaidArray *r)
{
	switch (r->layout.map != nullptr ? r->layout.map->parityConfig : 0) {
	case '1':
	case '5':
		return 10;
	case '4':
		return 20;
	default:
		return -1;
	}
}

// Levels 4 and 5 get a fixed number, other layouts three per column, so a set of 2 columns gets 6.
// Without a layout map the default branch applies.
int
rf_GetDefaultNumFloatingReconBuffers(RaidArray *r)
{
	switch (r->layout.map != nullptr ? r->layout.map->parityConfig : 0) {
	case '4':
	case '5':
		return 20;
	default:
		return 3 * (int)r->numColumns;
	}
}

namespace {

// In bytes: 64 sectors per unit with 512-byte sectors (a shift of 9) give 32768. Buffers are
// allocated and freed by this length, so the layout must not change while any exist.
size_t
rf_unit_len(const RaidArray *r)
{
	return (size_t)(rf_ReconSectorsPerUnit(r) << r->logBytesPerSector);
}

ReconBuffer *
rf_make_rbuf(RaidArray *r, ReconControl *rc, int col, int type)
{
	auto *b = (ReconBuffer *)rf_pool_zget(&rf_pools.reconbuffer, sizeof(ReconBuffer));
	b->raidPtr = r;
	b->buffer = (uint8_t *)kmem_zalloc(rf_unit_len(r), KM_SLEEP);
	b->column = col;
	b->bufType = type;
	b->priority = 0;
	// The control record is passed in because rf_MakeReconControl makes buffers before the array
	// points to the new record. Being on allBuffers is what lets the end of the run find a buffer
	// wherever it has moved.
	if (rc != nullptr) {
		rf_LockReconBufs(rc);
		b->allNext = rc->allBuffers;
		rc->allBuffers = b;
		rf_UnlockReconBufs(rc);
	}
	return b;
}

void
rf_free_rbuf(ReconBuffer *b)
{
	RaidArray *r = b->raidPtr;
	kmem_free(b->buffer, rf_unit_len(r));
	pool_put(&rf_pools.reconbuffer, b);
}

} // namespace

// Works like the bucket lock: bufLock is held across the work, bufMutex only while the flag is
// tested or set. A holder must not call rf_FreeReconBuffer or rf_GetFullReconBuffer, which take it
// again.
void
rf_LockReconBufs(ReconControl *rc)
{
	mutex_enter(&rc->bufMutex);
	while (rc->bufLock)
		cv_wait(&rc->bufCond, &rc->bufMutex);
	rc->bufLock = 1;
	mutex_exit(&rc->bufMutex);
}

void
rf_UnlockReconBufs(ReconControl *rc)
{
	mutex_enter(&rc->bufMutex);
	rc->bufLock = 0;
	cv_broadcast(&rc->bufCond);
	mutex_exit(&rc->bufMutex);
}

ReconBuffer *
rf_MakeReconBuffer(RaidArray *r, int col, int type)
{
	return rf_make_rbuf(r, r->reconControl, col, type);
}

// Takes the buffer lock to unlink the buffer, so call it only after releasing that lock. During a
// run, skipping the unlink would make rf_FreeReconControl free the buffer twice.
void
rf_FreeReconBuffer(ReconBuffer *b)
{
	ReconControl *rc = b->raidPtr->reconControl;
	if (rc != nullptr) {
		rf_LockReconBufs(rc);
		for (ReconBuffer **pp = &rc->allBuffers; *pp != nullptr; pp = &(*pp)->allNext)
			if (*pp == b) {
				*pp = b->allNext;
				break;
			}
		rf_UnlockReconBufs(rc);
	}
	rf_free_rbuf(b);
}

ReconControl *
rf_MakeReconControl(ReconDescriptor *desc, int fcol, int scol)
{
	RaidArray *r = desc->raidPtr;
	auto *rc = (ReconControl *)kmem_zalloc(sizeof(ReconControl), KM_SLEEP);
	rc->perDisk = (PerDiskRecon *)kmem_zalloc(sizeof(PerDiskRecon) * r->numColumns, KM_SLEEP);
	rc->reconDescriptor = desc;
	rc->failedColumn = fcol;
	rc->spareCol = scol;
	uint64_t spu = r->layout.stripeUnitsPerParityUnit ? r->layout.stripeUnitsPerParityUnit : 1;
	rc->lastPSID = (int64_t)(r->layout.totalStripes / spu);
	mutex_init(&rc->eventMutex, MUTEX_DEFAULT, IPL_NONE);
	cv_init(&rc->eventCond, "rfevq");
	// Must be ready before the loop below, since rf_make_rbuf locks the buffer lists through it.
	mutex_init(&rc->bufMutex, MUTEX_DEFAULT, IPL_NONE);
	cv_init(&rc->bufCond, "rfrcw");
	for (u_int c = 0; c < r->numColumns; c++) {
		PerDiskRecon *p = &rc->perDisk[c];
		p->reconCtrl = rc;
		p->column = (int)c;
		// Each column starts one step before the first unit: with 4 units per parity unit that is
		// psid -1, index 3, so the next in order is psid 0, index 0.
		p->curPSID = -1;
		p->unitIndex = (int)rf_ReconUnitsPerParityUnit(r) - 1;
		if ((int)c != fcol)
			p->reconBuffer = rf_make_rbuf(r, rc, (int)c, RBUF_EXCLUSIVE);
	}
	// The limits follow the tunables of the last configuration.
	r->headSepLimit = rf_forceHeadSepLimit >= 0 ? rf_forceHeadSepLimit : rf_GetDefaultHeadSepLimit(r);
	r->numFloatingReconBufs = rf_forceNumFloatingReconBufs >= 0 ? rf_forceNumFloatingReconBufs :
	    rf_GetDefaultNumFloatingReconBuffers(r);
	// Sets statusTableSize, which the table made further down is sized by.
	rf_InitPSStatus(r);
	rc->reconMap = rf_MakeReconMap(r, rf_ReconSectorsPerUnit(r), r->sectorsPerDisk, 0);
	for (int i = 0; i < r->numFloatingReconBufs; i++) {
		ReconBuffer *b = rf_make_rbuf(r, rc, fcol, RBUF_FLOATING);
		b->next = rc->floatingBuffers;
		rc->floatingBuffers = b;
	}
	rc->statusTable = rf_MakeParityStripeStatusTable(r);
	rc->minHeadSepCounter = 0;
	rc->traces = (AccTraceEntry *)kmem_zalloc(sizeof(AccTraceEntry) * r->numColumns, KM_SLEEP);
	return rc;
}

// Takes no locks, so the run must be over and nobody may still use the record. numColumns must be
// what it was at creation, as the freed sizes depend on it.
void
rf_FreeReconControl(RaidArray *r, ReconControl *rc)
{
	// Every buffer of the run, wherever it is now.
	for (ReconBuffer *b = rc->allBuffers; b != nullptr;) {
		ReconBuffer *n = b->allNext;
		rf_free_rbuf(b);
		b = n;
	}
	rf_FreeCallbackDescList(rc->headSepWaiters);
	rf_FreeCallbackDescList(rc->bufferWaitList);
	for (ReconEvent *e = rc->eventQueue; e != nullptr;) {
		ReconEvent *n = e->next;
		rf_FreeReconEventDesc(e);
		e = n;
	}
	cv_destroy(&rc->eventCond);
	mutex_destroy(&rc->eventMutex);
	cv_destroy(&rc->bufCond);
	mutex_destroy(&rc->bufMutex);
	rf_FreeReconMap(rc->reconMap);
	// Entries may still point to buffers freed above; freeing the table does not follow those
	// pointers.
	rf_FreeParityStripeStatusTable(r, rc->statusTable);
	kmem_free(rc->traces, sizeof(AccTraceEntry) * r->numColumns);
	kmem_free(rc->perDisk, sizeof(PerDiskRecon) * r->numColumns);
	kmem_free(rc, sizeof(*rc));
}

// Returns 0 when the data was taken and 1 when the column has to wait, in which case b still holds
// its data and must be handed in again. The layout map must be set.
int
rf_SubmitReconBuffer(ReconBuffer *b, int keep, int useCommitted)
{
	switch (b->raidPtr->layout.map->parityConfig) {
	case '1':
		return rf_SubmitReconBufferRAID1(b, keep, useCommitted);
	case '4':
	case '5':
		return rf_SubmitReconBufferBasic(b, keep, useCommitted);
	default:
		rf_print_panic_message(__LINE__, __FILE__);
		return 0;
	}
}

namespace {

// The column's trace record, once its read is handed in.
void
rf_submit_trace(RaidArray *r, ReconBuffer *b, uint64_t xorUs)
{
	ReconControl *rc = r->reconControl;
	if (b->column < 0 || (u_int)b->column >= r->numColumns)
		return;
	AccTraceEntry *t = &rc->traces[b->column];
	t->xorUs += xorUs;
	t->reconReturnToSubmitUs += (uint32_t)rf_us_since(&rc->perDisk[b->column].traceTimer);
	t->reconAccess = 1;
	rf_LogTraceRec(r, t);
}

// The buffer that will hold b's data, or none: b itself when kept, the
// one committed to its column after a wait, else a floating one.
ReconBuffer *
rf_pick_target(ReconControl *rc, ReconBuffer *b, int keep, int useCommitted)
{
	ReconBuffer *t = nullptr;
	if (keep)
		t = b;
	else if (useCommitted) {
		t = rc->committedBuffers;
		if (t != nullptr)
			rc->committedBuffers = t->next;
	} else if (rc->floatingBuffers != nullptr) {
		t = rc->floatingBuffers;
		rc->floatingBuffers = t->next;
		if (rf_floatingRbufDebug)
			rf_debug_printf("raid%d: floating buffer taken for col %d\n",
			    b->raidPtr->raidid, b->column);
	}
	if (t != nullptr)
		t->next = nullptr;
	return t;
}

// No buffer: the column waits for RECON_EV_BUFFER_CLEAR.
void
rf_buffer_wait(RaidArray *r, ReconControl *rc, ReconBuffer *b, ParityStripeStatus *pss,
    const char *deadlock)
{
	r->columnsInBufferWait++;
	// All surviving columns wait and no full buffer is counted whose write could free one, so
	// nothing would ever wake them. With 5 columns this is reached at the fourth waiter.
	if (r->columnsInBufferWait == (int)r->numColumns - 1 && r->fullReconBuffers == 0) {
		printf("%s", deadlock);
		rf_PrintPSStatusTable(r);
		rf_print_panic_message(__LINE__, __FILE__);
	}
	if (pss != nullptr)
		pss->flags |= PSS_BUFFER_WAIT;
	CallbackDesc *c = rf_AllocCallbackDesc();
	c->column = b->column;
	// The psid lets rf_wake_same_unit find this waiter. Appending at the tail makes
	// rf_ReleaseFloatingReconBuffer serve columns in order of arrival.
	c->cbArg.v = b->parityStripeId;
	CallbackDesc **pp = &rc->bufferWaitList;
	while (*pp != nullptr)
		pp = &(*pp)->next;
	*pp = c;
}

// t takes over the unit b was read for; b keeps an empty area.
void
rf_take_over(ReconControl *rc, ReconBuffer *t, ReconBuffer *b)
{
	if (t == b)
		return;
	t->parityStripeId = b->parityStripeId;
	t->reconUnit = b->reconUnit;
	t->failedOffset = b->failedOffset;
	t->spareCol = b->spareCol;
	t->spareOffset = b->spareOffset;
	t->column = rc->failedColumn;
	// The areas are swapped, not copied; both are one unit long, so b can be read into again at
	// once. The swap also means b's old contents are no longer reachable through b.
	uint8_t *d = t->buffer;
	t->buffer = b->buffer;
	b->buffer = d;
}

// Columns waiting for a buffer to hand in a unit that now has an
// accumulation buffer can fold into it: without this they could wait for
// a buffer that only their own reads would free.
void
rf_wake_same_unit(RaidArray *r, ReconControl *rc, ParityStripeStatus *pss)
{
	for (CallbackDesc **pp = &rc->bufferWaitList; *pp != nullptr;) {
		CallbackDesc *c = *pp;
		// A waiter records only its psid, so every column waiting on this stripe is woken,
		// whichever unit it holds.
		if (c->cbArg.v != pss->parityStripeId) {
			pp = &c->next;
			continue;
		}
		*pp = c->next;
		r->columnsInBufferWait--;
		// The argument is null because no buffer was set aside; rf_ReleaseFloatingReconBuffer
		// passes 1 when it has committed one.
		rf_CauseReconEvent(r, c->column, nullptr, RECON_EV_BUFFER_CLEAR);
		rf_FreeCallbackDesc(c);
	}
}

} // namespace

int
rf_SubmitReconBufferBasic(ReconBuffer *b, int keep, int useCommitted)
{
	RaidArray *r = b->raidPtr;
	ReconControl *rc = r->reconControl;
	StatusBucket *bk = rf_PSBucket(r, rc->statusTable, b->parityStripeId);
	rf_LockBucket(bk);
	rf_LockReconBufs(rc);
	int result = 0;
	ParityStripeStatus *pss = rf_LookupRUStatus(r, rc->statusTable, b->parityStripeId,
	    b->reconUnit, 0, nullptr);
	if (pss == nullptr)
		rf_print_panic_message(__LINE__, __FILE__);
	ReconBuffer *target = pss->accumBuffer;
	int ndata = (int)r->layout.numDataColumns;
	if (rf_reconbufferDebug)
		rf_debug_printf("raid%d: col %d hands in psid %lld unit %d (%d of %d in)\n",
		    r->raidid, b->column, (long long)b->parityStripeId, b->reconUnit,
		    target != nullptr ? (int)(target->count + pss->xorBufCount) : 0, ndata);
	// Folds when the batch is full or this read is the unit's last. With 4 data columns and
	// rf_numBufsToAccumulate at 2, read 1 becomes the accumulation buffer, read 2 is parked, read
	// 3 folds both (count 3) and read 4 folds alone (count 4, full). This path XORs straight from
	// b and needs no other buffer, so it never waits.
	if (target != nullptr && (pss->xorBufCount == rf_numBufsToAccumulate - 1 ||
		target->count + pss->xorBufCount + 1 == ndata)) {
		pss->xorBuffers[pss->xorBufCount++] = b;
		struct timeval t0;
		microuptime(&t0);
		rf_MultiWayReconXor(r, pss);
		uint64_t us = rf_us_since(&t0);
		r->reconXorTimeUs += us;
		if (!keep)
			rf_submit_trace(r, b, us);
		(void)rf_CheckForFullRbuf(r, rc, pss, ndata);
		// The buffer committed to this column was not needed after all. Releasing it passes it to
		// the next waiter or back to the floating list; otherwise it would stay on the committed
		// list.
		if (useCommitted) {
			ReconBuffer *c = rc->committedBuffers;
			if (c != nullptr) {
				rc->committedBuffers = c->next;
				rf_ReleaseFloatingReconBuffer(r, c);
			}
		}
		rf_UnlockBucket(bk);
		rf_UnlockReconBufs(rc);
		// Only after the unlock, as rf_FreeReconBuffer takes the buffer lock itself.
		if (keep)
			rf_FreeReconBuffer(b);
		return 0;
	}
	ReconBuffer *t = rf_pick_target(rc, b, keep, useCommitted);
	if (t == nullptr) {
		rf_buffer_wait(r, rc, b, pss, "Buffer wait deadlock detected.  Exiting.\n");
		result = 1;
	} else {
		if (!keep)
			rf_submit_trace(r, b, 0);
		rf_take_over(rc, t, b);
		bool first = pss->accumBuffer == nullptr;
		if (first) {
			pss->accumBuffer = t;
			t->count = 1;
		} else
			pss->xorBuffers[pss->xorBufCount++] = t;
		(void)rf_CheckForFullRbuf(r, rc, pss, ndata);
		// If that one read already filled the unit, accumBuffer is null again and there is nothing
		// for waiters to fold into.
		if (first && pss->accumBuffer != nullptr)
			rf_wake_same_unit(r, rc, pss);
	}
	rf_UnlockBucket(bk);
	rf_UnlockReconBufs(rc);
	return result;
}

// A mirror needs a single read per unit, so there is no XOR: the data moves into the target, which
// counts as full at 1 of 1 and is queued at once.
int
rf_SubmitReconBufferRAID1(ReconBuffer *b, int keep, int useCommitted)
{
	RaidArray *r = b->raidPtr;
	ReconControl *rc = r->reconControl;
	if (rf_reconDebug) {
		printf("RAID1 reconbuffer submit psid %ld buf %lx\n", (long)b->parityStripeId,
		    (unsigned long)(uintptr_t)b->buffer);
		printf("RAID1 psid %ld   %02x %02x %02x %02x %02x\n", (long)b->parityStripeId,
		    b->buffer[0], b->buffer[1], b->buffer[2], b->buffer[3], b->buffer[4]);
	}
	StatusBucket *bk = rf_PSBucket(r, rc->statusTable, b->parityStripeId);
	rf_LockBucket(bk);
	rf_LockReconBufs(rc);
	int result = 0;
	ParityStripeStatus *pss = rf_LookupRUStatus(r, rc->statusTable, b->parityStripeId,
	    b->reconUnit, 0, nullptr);
	if (rf_reconbufferDebug)
		rf_debug_printf("raid%d: col %d hands in psid %lld unit %d (1 of 1 in)\n", r->raidid,
		    b->column, (long long)b->parityStripeId, b->reconUnit);
	ReconBuffer *t = rf_pick_target(rc, b, keep, useCommitted);
	if (t == nullptr) {
		rf_buffer_wait(r, rc, b, pss, "Buffer wait deadlock\n");
		result = 1;
	} else {
		rf_take_over(rc, t, b);
		if (pss == nullptr)
			rf_print_panic_message(__LINE__, __FILE__);
		pss->accumBuffer = t;
		t->count = 1;
		(void)rf_CheckForFullRbuf(r, rc, pss, 1);
	}
	rf_UnlockBucket(bk);
	rf_UnlockReconBufs(rc);
	return result;
}

// Called with the buffer lock held. Folds the parked sources into the accumulation buffer in one
// pass, then gives back all but the last, which the submitter reuses or frees itself.
void
rf_MultiWayReconXor(RaidArray *r, ParityStripeStatus *pss)
{
	int n = pss->xorBufCount;
	ReconBuffer *dst = pss->accumBuffer;
	if (n <= 0)
		return;
	if (n > RF_NWAYXOR_MAX)
		rf_print_panic_message(__LINE__, __FILE__);
	// n selects the routine, hence the bound above. The length is passed as a quarter of the byte
	// count: 8192 for a unit of 32768 bytes.
	nWayXorFuncs[n](pss->xorBuffers, dst, (int)(rf_unit_len(r) / 4));
	// The last source is the submitter's own; the others were shared.
	for (int i = 0; i < n - 1; i++) {
		ReconBuffer *s = pss->xorBuffers[i];
		if (s->bufType == RBUF_FLOATING)
			rf_ReleaseFloatingReconBuffer(r, s);
		else if (s->bufType == RBUF_FORCED) {
			// Unlinked here: the caller holds the buffer lock.
			ReconControl *rc = r->reconControl;
			for (ReconBuffer **pp = &rc->allBuffers; *pp != nullptr; pp = &(*pp)->allNext)
				if (*pp == s) {
					*pp = s->allNext;
					break;
				}
			rf_free_rbuf(s);
		}
	}
	// count is the number of reads already folded in, while xorBufCount holds those still parked;
	// their sum is what the submitter compares with the data columns.
	dst->count += n;
	pss->xorBufCount = 0;
}

int
rf_CheckForFullRbuf(RaidArray *r, ReconControl *rc, ParityStripeStatus *pss, int ndata)
{
	ReconBuffer *b = pss->accumBuffer;
	if (b == nullptr || b->count != ndata)
		return 0;
	r->fullReconBuffers++;
	// Kept in ascending failedOffset, so that writes go out in disk order: with 64 and 192 queued,
	// 128 lands between them.
	if (rc->fullBuffers == nullptr || b->failedOffset < rc->fullBuffers->failedOffset) {
		b->next = rc->fullBuffers;
		rc->fullBuffers = b;
	} else {
		ReconBuffer *p = rc->fullBuffers;
		while (p->next != nullptr && p->next->failedOffset < b->failedOffset)
			p = p->next;
		b->next = p->next;
		p->next = b;
	}
	b->statusEntry = pss;
	// The unit now belongs to the full list; statusEntry is the way back from the buffer to its
	// entry.
	pss->accumBuffer = nullptr;
	if (rf_reconbufferDebug)
		rf_debug_printf("raid%d: psid %lld unit %d full, to col %d sector %llu\n", r->raidid,
		    (long long)b->parityStripeId, b->reconUnit, b->spareCol,
		    (unsigned long long)b->spareOffset);
	rf_CauseReconEvent(r, b->column, nullptr, RECON_EV_BUFFER_READY);
	return 0;
}

// Takes the full buffer with the lowest failedOffset, or null if there is none. fullReconBuffers
// is not lowered here.
ReconBuffer *
rf_GetFullReconBuffer(ReconControl *rc)
{
	rf_LockReconBufs(rc);
	ReconBuffer *b = rc->fullBuffers;
	if (b != nullptr) {
		rc->fullBuffers = b->next;
		b->next = nullptr;
	}
	rf_UnlockReconBufs(rc);
	return b;
}

// The caller holds the buffer lock. A waiting column goes first: the buffer moves to the committed
// list, out of reach of columns asking for a floating one, and that column gets an event.
// Committed buffers are not tied to a column; there is simply one for each event sent from here.
void
rf_ReleaseFloatingReconBuffer(RaidArray *r, ReconBuffer *b)
{
	ReconControl *rc = r->reconControl;
	if (rc->bufferWaitList != nullptr) {
		b->next = rc->committedBuffers;
		rc->committedBuffers = b;
		CallbackDesc *c = rc->bufferWaitList;
		rc->bufferWaitList = c->next;
		if (rf_floatingRbufDebug)
			rf_debug_printf("raid%d: floating buffer committed to waiting col %d\n",
			    r->raidid, c->column);
		rf_CauseReconEvent(r, c->column, (void *)(uintptr_t)1, RECON_EV_BUFFER_CLEAR);
		rf_FreeCallbackDesc(c);
		r->columnsInBufferWait--;
	} else {
		b->next = rc->floatingBuffers;
		rc->floatingBuffers = b;
		if (rf_floatingRbufDebug)
			rf_debug_printf("raid%d: floating buffer given back\n", r->raidid);
	}
}
