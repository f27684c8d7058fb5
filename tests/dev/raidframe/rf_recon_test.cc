// Reconstruction over memory components: the map of rebuilt units, the
// status table, whole runs onto a spare for every level (with few buffers
// and tight head separation too), columns held back by head separation,
// and user writes that force a unit under reconstruction or block one.

#include "tests/runner/ktest.h"
#include "tests/kern/mem/mem_fixture.h"
#include "tests/arch/arm/panic_catch.h"
#include "dev/raidframe/rf_recon.h"
#include "dev/raidframe/rf_debug.h"
#include "kern/subr_prf.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "lib/libkern/libkern.h"

namespace {

inline constexpr int NDISK = 6;
inline constexpr uint64_t DSECT = 64 * 16;	// component data sectors
inline constexpr size_t BPS = 512;

RaidArray arr;
RaidConfig cfg;
RaidDisk disks[RF_MAXCOL + RF_MAXSPARE];
uint8_t *mem[NDISK];
int past_end;	// requests that reached past a component's data area

int
mem_io(RaidArray *, int idx, bool write, uint64_t sec, uint64_t n, void *buf)
{
	if (idx < 0 || idx >= NDISK || sec + n > DSECT) {
		past_end++;
		return ENXIO;
	}
	uint8_t *p = mem[idx] + sec * BPS;
	if (write)
		memcpy(p, buf, n * BPS);
	else
		memcpy(buf, p, n * BPS);
	return 0;
}

// Low-priority (reconstruction) reads of the disks in hold_mask wait here
// until the test ends them; everything else completes at once.
DiskQueueData *held[256];
int nheld;
unsigned hold_mask;

void
dispatch(RaidArray *r, DiskQueueData *req)
{
	int d = req->queue->column;
	if ((hold_mask & (1u << d)) && req->priority == RF_IO_LOW_PRIORITY && req->type == 'r') {
		held[nheld++] = req;
		return;
	}
	rf_DiskIODone(req, mem_io(r, d, req->type == 'w', req->sectorOffset, req->numSectors,
	    req->buffer));
}

void
end_first_held()
{
	DiskQueueData *req = held[0];
	memmove(held, held + 1, sizeof(held[0]) * (size_t)--nheld);
	rf_DiskIODone(req, mem_io(&arr, req->queue->column, req->type == 'w', req->sectorOffset,
	    req->numSectors, req->buffer));
}

void
setup(char level, u_int ncol, uint64_t su)
{
	mem_fixture_init();
	rf_ConfigurePools();
	rf_ShutdownLayout(&arr);
	rf_ShutdownDiskQueues(&arr);
	memset(&arr, 0, sizeof(arr));
	memset(&cfg, 0, sizeof(cfg));
	memset(disks, 0, sizeof(disks));
	nheld = 0;
	hold_mask = 0;
	past_end = 0;
	for (int i = 0; i < NDISK; i++) {
		if (mem[i] == nullptr)
			mem[i] = (uint8_t *)kmem_alloc(DSECT * BPS, KM_SLEEP);
		memset(mem[i], 0, DSECT * BPS);
	}
	arr.numColumns = ncol;
	arr.numSpares = 1;
	arr.sectorsPerDisk = DSECT;
	arr.logBytesPerSector = 9;
	arr.bytesPerSector = BPS;
	arr.Disks = disks;
	arr.reconTarget = -1;
	arr.reconColumn = -1;
	arr.componentIO = mem_io;
	arr.componentDispatch = dispatch;
	mutex_init(&arr.mutex, MUTEX_DEFAULT, IPL_NONE);
	mutex_init(&arr.accessLock, MUTEX_DEFAULT, IPL_NONE);
	mutex_init(&arr.iodone_lock, MUTEX_DEFAULT, IPL_NONE);
	cv_init(&arr.iodone_cv, "raidiow");
	rf_InitEngine(&arr);
	cfg.sectPerSU = su;
	cfg.SUsPerPU = 1;
	cfg.SUsPerRU = 1;
	cfg.parityConfig = level;
	KT_ASSERT_EQ(rf_ConfigureLayout(&arr, &cfg), 0);
	KT_ASSERT_EQ(rf_ConfigureDiskQueues(&arr, "fifo", 8), 0);
	disks[ncol].status = RF_COMP_SPARE;
	rf_forceHeadSepLimit = -1;
	rf_forceNumFloatingReconBufs = -1;
}

uint64_t rnd_state = 0x2545F4914F6CDD1DULL;

uint64_t
rnd(uint64_t n)
{
	rnd_state ^= rnd_state << 13;
	rnd_state ^= rnd_state >> 7;
	rnd_state ^= rnd_state << 17;
	return rnd_state % n;
}

// The whole array written with random bytes through the access path.
void
fill()
{
	uint64_t chunk = 96;
	uint8_t *io = (uint8_t *)kmem_alloc(chunk * BPS, KM_SLEEP);
	for (uint64_t a = 0; a < arr.totalSectors; a += chunk) {
		uint64_t n = arr.totalSectors - a < chunk ? arr.totalSectors - a : chunk;
		for (size_t k = 0; k < n * BPS; k++)
			io[k] = (uint8_t)rnd(256);
		KT_ASSERT_EQ(rf_DagAccess(&arr, 'w', a, n, io), 0);
	}
	kmem_free(io, chunk * BPS);
}

void
fail(int col)
{
	disks[col].status = RF_COMP_FAILED;
	arr.numFailures++;
	arr.status = RF_ARRAY_DEGRADED;
}

// A run started by hand (as the run itself does), so that the test can
// hand out the events.
ReconDescriptor *
start_by_hand(int fcol, int scol)
{
	ReconDescriptor *desc = rf_AllocRaidReconDesc(&arr, fcol, &disks[scol], 0, scol);
	ReconControl *rc = rf_MakeReconControl(desc, fcol, scol);
	arr.reconControl = rc;
	arr.status = RF_ARRAY_RECONSTRUCTING;
	disks[fcol].status = RF_COMP_RECONSTRUCTING;
	disks[fcol].spareCol = scol;
	disks[scol].status = RF_COMP_USED_SPARE;
	arr.reconTarget = scol;
	arr.reconColumn = fcol;
	rc->lastPSID = RECONMAP_WINDOW - 1;
	for (u_int c = 0; c < arr.numColumns; c++)
		if ((int)c != fcol)
			(void)rf_IssueNextReadRequest(&arr, (int)c);
	return desc;
}

// Completions, DAGs and events until nothing moves.
void
pump(ReconDescriptor *desc)
{
	ReconControl *rc = arr.reconControl;
	for (;;) {
		bool any = rf_DrainIODone(&arr);
		any = rf_EngineRunQueue(&arr) || any;
		if (rc->eventQueue != nullptr) {
			(void)rf_ProcessReconEvent(&arr, rf_GetNextReconEvent(desc));
			continue;
		}
		if (!any)
			return;
	}
}

void
stop_by_hand(ReconDescriptor *desc)
{
	ReconControl *rc = arr.reconControl;
	arr.reconControl = nullptr;
	rf_FreeReconControl(&arr, rc);
	rf_FreeReconDesc(desc);
}

// Rows [0, rows) of disk d hold the XOR of the given columns' rows.
bool
rows_are_xor(int d, int fcol, uint64_t rows, uint64_t S)
{
	for (uint64_t b = 0; b < rows * S * BPS; b++) {
		uint8_t x = 0;
		for (u_int c = 0; c < arr.numColumns; c++)
			if ((int)c != fcol)
				x ^= mem[c][b];
		if (mem[d][b] != x)
			return false;
	}
	return true;
}

int
cb_len(const CallbackDesc *c)
{
	int n = 0;
	for (; c != nullptr; c = c->next)
		n++;
	return n;
}

ParityStripeStatus *
entry(int64_t psid)
{
	ReconControl *rc = arr.reconControl;
	StatusBucket *b = rf_PSBucket(&arr, rc->statusTable, psid);
	for (ParityStripeStatus *p = b->chain; p != nullptr; p = p->next)
		if (p->parityStripeId == psid)
			return p;
	return nullptr;
}

} // namespace

KTEST(raidframe_recon, map_tracks_a_window_of_units)
{
	setup('5', 4, 8);
	ReconMap *m = rf_MakeReconMap(&arr, 8, DSECT, 0);
	KT_EXPECT_EQ(m->unitsLeft, 128);
	KT_EXPECT_EQ(rf_CheckRUReconstructed(m, 0), 0);
	// Two halves of unit 0 make it whole, counted once.
	rf_ReconMapUpdate(&arr, m, 0, 3);
	KT_EXPECT_EQ(rf_CheckRUReconstructed(m, 2), 0);
	rf_ReconMapUpdate(&arr, m, 4, 7);
	KT_EXPECT_EQ(rf_CheckRUReconstructed(m, 2), 1);
	KT_EXPECT_EQ(rf_UnitsLeftToReconstruct(m), 127);
	rf_ReconMapUpdate(&arr, m, 2, 5);
	KT_EXPECT_EQ(rf_UnitsLeftToReconstruct(m), 127);
	// Ranges out of order, then the gap between them: merged into one.
	rf_ReconMapUpdate(&arr, m, 13, 15);
	rf_ReconMapUpdate(&arr, m, 8, 10);
	KT_EXPECT_EQ(rf_CheckRUReconstructed(m, 9), 0);
	rf_ReconMapUpdate(&arr, m, 11, 12);
	KT_EXPECT_EQ(rf_CheckRUReconstructed(m, 9), 1);
	KT_EXPECT_EQ(rf_UnitsLeftToReconstruct(m), 126);
	// A range across two units fills the end of one and the start of the next.
	rf_ReconMapUpdate(&arr, m, 20, 31);
	KT_EXPECT_EQ(rf_CheckRUReconstructed(m, 16), 0);
	KT_EXPECT_EQ(rf_CheckRUReconstructed(m, 24), 1);
	rf_ReconMapUpdate(&arr, m, 16, 19);
	KT_EXPECT_EQ(rf_CheckRUReconstructed(m, 16), 1);
	KT_EXPECT_EQ(rf_UnitsLeftToReconstruct(m), 124);
	// Above the window: not rebuilt, until a write there slides the window
	// and the forgotten units below it count as rebuilt.
	KT_EXPECT_EQ(rf_CheckRUReconstructed(m, 40 * 8), 0);
	rf_ReconMapUpdate(&arr, m, 40 * 8, 40 * 8 + 7);
	KT_EXPECT_EQ(m->lowUnit, 9u);
	KT_EXPECT_EQ(m->highUnit, 40u);
	KT_EXPECT_EQ(rf_CheckRUReconstructed(m, 40 * 8), 1);
	KT_EXPECT_EQ(rf_CheckRUReconstructed(m, 5 * 8), 1);
	KT_EXPECT_EQ(rf_CheckRUReconstructed(m, 39 * 8), 0);
	KT_EXPECT_EQ(rf_CheckRUReconstructed(m, 41 * 8), 0);
	KT_EXPECT_EQ(rf_UnitsLeftToReconstruct(m), 123);
	rf_FreeReconMap(m);
}

KTEST(raidframe_recon, status_table_counts_blocking_writes)
{
	setup('5', 4, 8);
	StatusBucket *t = rf_MakeParityStripeStatusTable(&arr);
	KT_EXPECT_EQ(arr.statusTableSize, 200);
	ParityStripeStatus *s1 = rf_AllocPSStatus(&arr), *s2 = rf_AllocPSStatus(&arr);
	// 7 and 207 share a bucket and stay apart.
	KT_EXPECT(rf_PSBucket(&arr, t, 7) == rf_PSBucket(&arr, t, 207));
	ParityStripeStatus *a = rf_LookupRUStatus(&arr, t, 7, 0, PSS_CREATE | PSS_RECON_BLOCKED, s1);
	KT_EXPECT(a == s1);
	KT_EXPECT_EQ(a->blockCount, 1);
	KT_EXPECT_EQ(a->flags, PSS_CREATE | PSS_RECON_BLOCKED);
	ParityStripeStatus *b = rf_LookupRUStatus(&arr, t, 207, 0, PSS_CREATE, s2);
	KT_EXPECT(b == s2);
	KT_EXPECT_EQ(b->blockCount, 0);
	KT_EXPECT(rf_LookupRUStatus(&arr, t, 7, 0, PSS_RECON_BLOCKED, nullptr) == a);
	KT_EXPECT_EQ(a->blockCount, 2);
	KT_EXPECT(rf_LookupRUStatus(&arr, t, 8, 0, 0, nullptr) == nullptr);
	KT_EXPECT(rf_LookupRUStatus(&arr, t, 7, 1, 0, nullptr) == nullptr);
	rf_PSStatusDelete(&arr, t, a);
	KT_EXPECT(rf_LookupRUStatus(&arr, t, 7, 0, 0, nullptr) == nullptr);
	KT_EXPECT(rf_LookupRUStatus(&arr, t, 207, 0, 0, nullptr) == b);
	rf_FreeParityStripeStatusTable(&arr, t);
}

namespace {

struct RunCase {
	char level;
	u_int ncol;
	int fcol;
	int headSep;	// -1: the level's default
	int floating;	// -1: the level's default
};

} // namespace

KTEST(raidframe_recon, runs_rebuild_every_level_onto_the_spare)
{
	static const RunCase cases[] = {
		{'5', 4, 1, -1, -1},
		{'5', 5, 4, -1, -1},
		{'5', 4, 0, 1, 1},	// one floating buffer, columns kept within one unit
		{'5', 5, 2, 0, 2},
		{'4', 4, 3, -1, -1},	// the parity column
		{'4', 4, 1, -1, -1},
		{'1', 2, 0, -1, -1},
		{'1', 2, 1, -1, 1},
		{'1', 4, 2, -1, -1},	// only the second pair holds the column
		{'1', 5, 1, 2, -1},
	};
	for (const RunCase &c : cases) {
		setup(c.level, c.ncol, 8);
		fill();
		int spare = (int)c.ncol;
		size_t bytes = DSECT * BPS;
		uint8_t *want = (uint8_t *)kmem_alloc(bytes, KM_SLEEP);
		memcpy(want, mem[c.fcol], bytes);
		memset(mem[c.fcol], 0, bytes);
		fail(c.fcol);
		rf_forceHeadSepLimit = c.headSep;
		rf_forceNumFloatingReconBufs = c.floating;
		disks[spare].status = RF_COMP_USED_SPARE;
		ReconDescriptor *desc = rf_AllocRaidReconDesc(&arr, c.fcol, &disks[spare], 0, spare);
		int rc = rf_ContinueReconstructFailedDisk(desc);
		rf_FreeReconDesc(desc);
		if (rc != 0 || memcmp(mem[spare], want, bytes) != 0 || past_end != 0)
			printf("case level %c cols %u failed col %d\n", c.level, c.ncol, c.fcol);
		KT_EXPECT_EQ(rc, 0);
		KT_EXPECT(memcmp(mem[spare], want, bytes) == 0);
		// Nothing beyond the data area was read or written.
		KT_EXPECT_EQ(past_end, 0);
		KT_EXPECT_EQ(disks[c.fcol].status, RF_COMP_SPARED);
		KT_EXPECT_EQ(disks[c.fcol].spareCol, spare);
		KT_EXPECT_EQ(arr.status, RF_ARRAY_OPTIMAL);
		KT_EXPECT_EQ(arr.numFailures, 0);
		KT_EXPECT(arr.reconControl == nullptr);
		KT_EXPECT_EQ(arr.reconUnitsDone, arr.reconUnitsTotal);
		KT_EXPECT_EQ(arr.reconUnitsTotal, DSECT / 8);
		// The array reads back through the spare.
		uint8_t *io = (uint8_t *)kmem_alloc(64 * BPS, KM_SLEEP);
		uint8_t *io2 = (uint8_t *)kmem_alloc(64 * BPS, KM_SLEEP);
		disks[c.fcol].status = RF_COMP_FAILED;
		arr.numFailures = 1;
		arr.status = RF_ARRAY_DEGRADED;
		bool same = true;
		for (uint64_t a = 0; a + 64 <= arr.totalSectors; a += 64 * 5) {
			disks[c.fcol].status = RF_COMP_SPARED;
			arr.numFailures = 0;
			arr.status = RF_ARRAY_OPTIMAL;
			KT_ASSERT_EQ(rf_DagAccess(&arr, 'r', a, 64, io), 0);
			disks[c.fcol].status = RF_COMP_FAILED;
			arr.numFailures = 1;
			arr.status = RF_ARRAY_DEGRADED;
			KT_ASSERT_EQ(rf_DagAccess(&arr, 'r', a, 64, io2), 0);
			same = same && memcmp(io, io2, 64 * BPS) == 0;
		}
		KT_EXPECT(same);
		kmem_free(io, 64 * BPS);
		kmem_free(io2, 64 * BPS);
		kmem_free(want, bytes);
	}
	rf_forceHeadSepLimit = -1;
	rf_forceNumFloatingReconBufs = -1;
}

KTEST(raidframe_recon, a_read_error_fails_the_run_and_frees_it)
{
	setup('5', 4, 8);
	fill();
	fail(2);
	disks[4].status = RF_COMP_USED_SPARE;
	// A surviving component that cannot be read.
	arr.componentIO = [](RaidArray *r, int idx, bool w, uint64_t s, uint64_t n, void *b) {
		return idx == 1 ? EIO : mem_io(r, idx, w, s, n, b);
	};
	arr.componentDispatch = nullptr;
	ReconDescriptor *desc = rf_AllocRaidReconDesc(&arr, 2, &disks[4], 0, 4);
	KT_EXPECT_EQ(rf_ContinueReconstructFailedDisk(desc), 1);
	rf_FreeReconDesc(desc);
	KT_EXPECT_EQ(arr.status, RF_ARRAY_DEGRADED);
	KT_EXPECT(arr.reconControl == nullptr);
	KT_EXPECT_EQ(disks[2].status, RF_COMP_RECONSTRUCTING);
}

KTEST(raidframe_recon, head_separation_holds_the_columns_ahead)
{
	setup('5', 4, 8);
	fill();
	fail(3);
	rf_forceHeadSepLimit = 2;
	hold_mask = 1u << 0;	// column 0 is slow
	ReconDescriptor *desc = start_by_hand(3, 4);
	ReconControl *rc = arr.reconControl;
	pump(desc);
	KT_EXPECT_EQ(rc->perDisk[0].curPSID, 0);
	// The others stop two units (the limit) ahead, then one more, of the slowest.
	KT_EXPECT_EQ(rc->perDisk[1].curPSID, 3);
	KT_EXPECT_EQ(rc->perDisk[2].curPSID, 3);
	KT_EXPECT_EQ(cb_len(rc->headSepWaiters), 2);
	KT_EXPECT_EQ(desc->headSepStalls, 2u);
	// With the slow column moving the window completes.
	while (nheld > 0) {
		end_first_held();
		pump(desc);
		KT_EXPECT_LE(rc->perDisk[1].headSepCounter - rc->minHeadSepCounter, 3);
	}
	KT_EXPECT_EQ(rc->perDisk[0].curPSID, 32);
	KT_EXPECT_EQ(rc->perDisk[1].curPSID, 32);
	KT_EXPECT(rc->headSepWaiters == nullptr);
	KT_EXPECT_EQ(rf_UnitsLeftToReconstruct(rc->reconMap), 128 - 32);
	KT_EXPECT(rows_are_xor(4, 3, 32, 8));
	stop_by_hand(desc);
	rf_forceHeadSepLimit = -1;
}

namespace {

struct AccWait {
	int	done;
	int	error;
};

void
acc_done(void *arg, int error)
{
	auto *w = (AccWait *)arg;
	w->done = 1;
	w->error = error;
}

void
never(void *)
{
	KT_EXPECT(false);
}

} // namespace

KTEST(raidframe_recon, user_writes_force_or_block_units)
{
	setup('5', 4, 8);
	fill();
	fail(3);
	rf_forceHeadSepLimit = 4;
	hold_mask = 1u << 0;
	ReconDescriptor *desc = start_by_hand(3, 4);
	ReconControl *rc = arr.reconControl;
	pump(desc);
	// Unit 0 is under reconstruction: columns 1 and 2 have read it, column
	// 0's read waits. A write to it forces it and waits for its rebuild.
	ParityStripeStatus *e0 = entry(0);
	KT_ASSERT(e0 != nullptr);
	KT_EXPECT_EQ(e0->flags & PSS_UNDER_RECON, PSS_UNDER_RECON);
	uint8_t data[8 * BPS];
	for (size_t k = 0; k < sizeof(data); k++)
		data[k] = (uint8_t)(k * 7 + 3);
	AccWait w = {0, 0};
	KT_ASSERT_EQ(rf_StartAccess(&arr, 'w', 0, 8, data, 0, acc_done, &w), 0);
	pump(desc);
	KT_EXPECT_EQ(w.done, 0);
	KT_EXPECT_EQ(e0->flags & PSS_FORCED_ON_WRITE, PSS_FORCED_ON_WRITE);
	KT_EXPECT_EQ(cb_len(e0->procWaitList), 1);
	// A write far ahead blocks its unit instead.
	AccessStripeMap far = {};
	far.stripeID = 20;
	far.raidAddress = 20 * 24;
	KT_EXPECT_EQ(rf_ForceOrBlockRecon(&arr, &far, never, nullptr), 0);
	ParityStripeStatus *e20 = entry(20);
	KT_ASSERT(e20 != nullptr);
	KT_EXPECT_EQ(e20->flags & PSS_RECON_BLOCKED, PSS_RECON_BLOCKED);
	KT_EXPECT_EQ(e20->blockCount, 1);
	// The slow column's read of unit 0 ends: the unit is written, the
	// waiting write goes on to the rebuilt unit.
	end_first_held();
	pump(desc);
	KT_EXPECT_EQ(w.done, 1);
	KT_EXPECT_EQ(w.error, 0);
	KT_EXPECT_EQ(rf_CheckRUReconstructed(rc->reconMap, 0), 1);
	KT_EXPECT(entry(0) == nullptr);
	// Everyone reaches unit 20 and waits there for the blocking write.
	while (nheld > 0) {
		end_first_held();
		pump(desc);
	}
	e20 = entry(20);
	KT_ASSERT(e20 != nullptr);
	KT_EXPECT_EQ(cb_len(e20->blockWaitList), 3);
	KT_EXPECT_EQ(rc->perDisk[0].curPSID, 20);
	KT_EXPECT_EQ(rc->perDisk[2].curPSID, 20);
	KT_EXPECT_EQ(rf_CheckRUReconstructed(rc->reconMap, 20 * 8), 0);
	rf_UnblockRecon(&arr, &far);
	KT_EXPECT(entry(20) == nullptr);
	pump(desc);
	while (nheld > 0) {
		end_first_held();
		pump(desc);
	}
	KT_EXPECT_EQ(rc->perDisk[0].curPSID, 32);
	KT_EXPECT_EQ(rf_UnitsLeftToReconstruct(rc->reconMap), 128 - 32);
	KT_EXPECT(rows_are_xor(4, 3, 32, 8));
	// The forced write reads back.
	uint8_t back[8 * BPS];
	KT_ASSERT_EQ(rf_DagAccess(&arr, 'r', 0, 8, back), 0);
	KT_EXPECT(memcmp(back, data, sizeof(data)) == 0);
	stop_by_hand(desc);
	rf_forceHeadSepLimit = -1;
}

namespace {

void
start_without_buffers(void *)
{
	ReconDescriptor *desc = start_by_hand(2, 3);
	pump(desc);
}

} // namespace

KTEST(raidframe_recon, every_column_waiting_for_a_buffer_is_a_deadlock)
{
	// Three columns, no floating buffer: both survivors wait for one and no
	// buffer is full, so nothing could ever free one.
	setup('5', 3, 8);
	fill();
	fail(2);
	rf_forceNumFloatingReconBufs = 0;
	const char *msg = panic_catch(start_without_buffers, nullptr);
	KT_ASSERT(msg != nullptr);
	KT_EXPECT(strstr(msg, "raidframe error at line") != nullptr);
	KT_EXPECT_EQ(arr.columnsInBufferWait, 2);
	rf_forceNumFloatingReconBufs = -1;
}

KTEST(raidframe_recon, a_column_without_a_buffer_waits_for_a_released_one)
{
	// One floating buffer on four columns: the columns ahead wait for it and
	// go on once the unit it held is written; a column waiting to hand in a
	// unit that another column's buffer now holds folds into that one
	// (otherwise all three would end up waiting).
	setup('5', 4, 8);
	fill();
	fail(3);
	rf_forceNumFloatingReconBufs = 1;
	rf_forceHeadSepLimit = 8;
	hold_mask = 1u << 0;
	ReconDescriptor *desc = start_by_hand(3, 4);
	ReconControl *rc = arr.reconControl;
	pump(desc);
	// Unit 0 holds the only buffer until column 0's read ends; columns 1
	// and 2 have read unit 1 and wait.
	KT_EXPECT_EQ(arr.columnsInBufferWait, 2);
	KT_EXPECT_EQ(cb_len(rc->bufferWaitList), 2);
	KT_EXPECT_EQ(rc->perDisk[1].curPSID, 1);
	ParityStripeStatus *e1 = entry(1);
	KT_ASSERT(e1 != nullptr);
	KT_EXPECT_EQ(e1->flags & PSS_BUFFER_WAIT, PSS_BUFFER_WAIT);
	while (nheld > 0) {
		end_first_held();
		pump(desc);
	}
	KT_EXPECT_EQ(arr.columnsInBufferWait, 0);
	KT_EXPECT_EQ(rc->perDisk[1].curPSID, 32);
	KT_EXPECT_EQ(rf_UnitsLeftToReconstruct(rc->reconMap), 128 - 32);
	KT_EXPECT(rows_are_xor(4, 3, 32, 8));
	stop_by_hand(desc);
	rf_forceNumFloatingReconBufs = -1;
	rf_forceHeadSepLimit = -1;
}

namespace {

char *conbuf;
size_t conlen;
inline constexpr size_t CONSIZE = 1 << 20;

void
con_putc(int c)
{
	if (conlen < CONSIZE - 1)
		conbuf[conlen++] = (char)c;
	conbuf[conlen] = '\0';
}

} // namespace

// A whole run with the reconstruction switches on shows each one's lines,
// takes its records from the pools and gives them all back, and counts
// its trace records in the reconstruction totals.
KTEST(raidframe_recon, switches_pools_and_totals_of_a_run)
{
	setup('5', 4, 8);
	fill();
	fail(1);
	arr.keepAccTotals = 1;
	memset(&arr.accTotals, 0, sizeof(arr.accTotals));
	disks[4].status = RF_COMP_USED_SPARE;
	rf_forceNumFloatingReconBufs = 1;	// so a column waits for the buffer
	conbuf = (char *)kmem_zalloc(CONSIZE, KM_SLEEP);
	conlen = 0;
	void (*old)(int) = v_putc;
	v_putc = con_putc;
	int *sw[] = {&rf_reconDebug, &rf_prReconSched, &rf_reconbufferDebug,
	    &rf_floatingRbufDebug, &rf_pssDebug};
	for (int *p : sw)
		*p = 1;
	struct pool *pools[] = {&rf_pools.revent, &rf_pools.reconbuffer, &rf_pools.pss,
	    &rf_pools.reconrange};
	unsigned got[4];
	for (int i = 0; i < 4; i++)
		got[i] = pools[i]->pr_nget;
	ReconDescriptor *desc = rf_AllocRaidReconDesc(&arr, 1, &disks[4], 0, 4);
	int rc = rf_ContinueReconstructFailedDisk(desc);
	rf_FreeReconDesc(desc);
	for (int *p : sw)
		*p = 0;
	v_putc = old;
	KT_EXPECT_EQ(rc, 0);
	static const char *const want[] = {
		"RECON: window of parity stripes 0 to 31\n",
		"RECON: window of parity stripes 96 to 127\n",
		"RECON: psid 127 unit 0 rebuilt at sector 1016\n",
		"RECON: all reads completed\n",
		"raid0: col 0 reads psid 0 unit 0 at sector 0\n",
		"raid0: recon event read done for col 2\n",
		"raid0: recon event buffer ready for col ",
		"raid0: recon event write done for col ",
		"raid0: col 3 hands in psid 5 unit 0 (",
		"raid0: psid 5 unit 0 full, to col 4 sector 40\n",
		"raid0: floating buffer taken for col ",
		"raid0: floating buffer given back\n",
		"raid0: status entry for psid 7 unit 0 made\n",
		"raid0: status entry for psid 7 unit 0 removed, 0 waiting\n",
	};
	for (const char *w : want)
		if (strstr(conbuf, w) == nullptr)
			ktest_fail_strings(__FILE__, __LINE__, "switch output", w, "(not on the console)");
	kmem_free(conbuf, CONSIZE);
	for (int i = 0; i < 4; i++) {
		KT_EXPECT_GT(pools[i]->pr_nget, got[i]);
		KT_EXPECT_EQ(pools[i]->pr_nout, 0u);
	}
	KT_EXPECT_STREQ(rf_pools.revent.pr_wchan, "rf_revent_pl");
	KT_EXPECT_STREQ(rf_pools.reconbuffer.pr_wchan, "rf_reconbuffer_pl");
	KT_EXPECT_STREQ(rf_pools.pss.pr_wchan, "raidpsspl");
	KT_EXPECT_STREQ(rf_pools.reconrange.pr_wchan, "raidreconpl");
	// One trace record per unit each surviving column read and handed in.
	KT_EXPECT_EQ(arr.accTotals.reconRecCount, 3u * (DSECT / 8));
	KT_EXPECT_EQ(arr.accTotals.userRecCount, 0u);
	rf_forceNumFloatingReconBufs = -1;
}

// A run's control record: one exclusive buffer per surviving column and
// the floating ones, all on the run's list, the limits by level or by the
// tunables; a buffer freed leaves that list and only it.
KTEST(raidframe_recon, the_control_record_holds_every_buffer_of_the_run)
{
	static const struct {
		char level;
		u_int ncol;
		int forcesep, forcefloat;
		int64_t sep;
		int nfloat;
	} cases[] = {
		{'5', 4, -1, -1, 10, 20},
		{'4', 4, -1, -1, 20, 20},
		{'1', 2, -1, -1, 10, 6},
		{'5', 5, 3, 7, 3, 7},
		{'5', 4, 0, 0, 0, 0},
	};
	for (const auto &c : cases) {
		setup(c.level, c.ncol, 8);
		rf_forceHeadSepLimit = c.forcesep;
		rf_forceNumFloatingReconBufs = c.forcefloat;
		const int fcol = (int)c.ncol - 1, scol = (int)c.ncol;
		ReconDescriptor *desc = rf_AllocRaidReconDesc(&arr, fcol, &disks[scol], 0, scol);
		ReconControl *rc = rf_MakeReconControl(desc, fcol, scol);
		arr.reconControl = rc;
		KT_EXPECT_EQ(arr.headSepLimit, c.sep);
		KT_EXPECT_EQ(arr.numFloatingReconBufs, c.nfloat);
		KT_EXPECT_EQ(rc->failedColumn, fcol);
		KT_EXPECT_EQ(rc->spareCol, scol);
		KT_EXPECT_EQ(rc->lastPSID, (int64_t)arr.layout.totalStripes);
		int nf = 0;
		for (ReconBuffer *b = rc->floatingBuffers; b != nullptr; b = b->next) {
			KT_EXPECT_EQ(b->bufType, RBUF_FLOATING);
			KT_EXPECT_EQ(b->column, fcol);
			nf++;
		}
		KT_EXPECT_EQ(nf, c.nfloat);
		for (u_int col = 0; col < c.ncol; col++) {
			const PerDiskRecon *p = &rc->perDisk[col];
			KT_EXPECT_EQ(p->column, (int)col);
			KT_EXPECT_EQ(p->curPSID, -1);
			KT_EXPECT_EQ(p->unitIndex, 0);
			KT_EXPECT(p->reconCtrl == rc);
			if ((int)col == fcol) {
				KT_EXPECT(p->reconBuffer == nullptr);
				continue;
			}
			KT_ASSERT(p->reconBuffer != nullptr);
			KT_EXPECT_EQ(p->reconBuffer->bufType, RBUF_EXCLUSIVE);
			KT_EXPECT_EQ(p->reconBuffer->column, (int)col);
		}
		int all = 0;
		for (ReconBuffer *b = rc->allBuffers; b != nullptr; b = b->allNext)
			all++;
		KT_EXPECT_EQ(all, (int)c.ncol - 1 + c.nfloat);
		// Three more, the middle one freed: the other two stay listed.
		ReconBuffer *x[3];
		for (int i = 0; i < 3; i++) {
			x[i] = rf_MakeReconBuffer(&arr, i, RBUF_FORCED);
			KT_EXPECT(rc->allBuffers == x[i]);
			KT_EXPECT_EQ(x[i]->bufType, RBUF_FORCED);
			// A whole reconstruction unit, zeroed.
			KT_EXPECT_EQ(x[i]->buffer[8 * BPS - 1], 0);
		}
		rf_FreeReconBuffer(x[1]);
		bool seen[3] = {};
		int left = 0;
		for (ReconBuffer *b = rc->allBuffers; b != nullptr; b = b->allNext, left++)
			for (int i = 0; i < 3; i++)
				seen[i] |= b == x[i];
		KT_EXPECT_EQ(left, all + 2);
		KT_EXPECT(seen[0] && !seen[1] && seen[2]);
		rf_FreeReconBuffer(x[2]);
		KT_EXPECT(rc->allBuffers == x[0]);
		stop_by_hand(desc);
	}
	rf_forceHeadSepLimit = -1;
	rf_forceNumFloatingReconBufs = -1;
}

namespace {

uint64_t spare_bad_from;	// spare writes at or past this sector fail

int
spare_io(RaidArray *r, int idx, bool w, uint64_t s, uint64_t n, void *b)
{
	if (idx == 4 && w && s + n > spare_bad_from)
		return EIO;
	return mem_io(r, idx, w, s, n, b);
}

} // namespace

// A replacement that cannot be written ends the run as failed, whether
// its first write fails or a later one: the set stays degraded, the run's
// records are gone, and the units before the failure were rebuilt.
KTEST(raidframe_recon, a_write_error_on_the_spare_fails_the_run)
{
	static const uint64_t from[] = {0, 8 * 40};
	for (uint64_t bad : from) {
		setup('5', 4, 8);
		fill();
		const size_t bytes = DSECT * BPS;
		uint8_t *want = (uint8_t *)kmem_alloc(bytes, KM_SLEEP);
		memcpy(want, mem[2], bytes);
		fail(2);
		disks[4].status = RF_COMP_USED_SPARE;
		spare_bad_from = bad;
		arr.componentIO = spare_io;
		arr.componentDispatch = nullptr;
		ReconDescriptor *desc = rf_AllocRaidReconDesc(&arr, 2, &disks[4], 0, 4);
		KT_EXPECT_EQ(rf_ContinueReconstructFailedDisk(desc), 1);
		rf_FreeReconDesc(desc);
		KT_EXPECT_EQ(arr.status, RF_ARRAY_DEGRADED);
		KT_EXPECT_EQ(arr.numFailures, 1);
		KT_EXPECT(arr.reconControl == nullptr);
		KT_EXPECT(disks[2].status != RF_COMP_SPARED);
		KT_EXPECT(arr.reconUnitsDone < arr.reconUnitsTotal);
		if (bad != 0)
			KT_EXPECT(memcmp(mem[4], want, bad * BPS) == 0);
		kmem_free(want, bytes);
	}
}
