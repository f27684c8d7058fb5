// The DAG engine over memory components: which DAG each level picks for
// each failure pattern, how a DAG completes when a component fails before
// or after its commit point, the stripe maps of short accesses, and random
// accesses checked against a flat model of the array and row parity.

#include "tests/runner/ktest.h"
#include "tests/runner/ktest_allocfail.h"
#include "tests/kern/mem/mem_fixture.h"
#include "tests/arch/arm/panic_catch.h"
#include "dev/raidframe/rf_dag.h"
#include "dev/raidframe/rf_diskqueue.h"
#include "dev/raidframe/rf_recon.h"
#include "dev/raidframe/rf_debug.h"
#include "kern/subr_prf.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/hw.h"
#include "lib/libkern/libkern.h"

namespace {

inline constexpr int NDISK = 6;
inline constexpr uint64_t DSECT = 64 * 16;	// component data sectors
inline constexpr size_t BPS = 512;

RaidArray arr;
RaidConfig cfg;
RaidDisk disks[RF_MAXCOL + RF_MAXSPARE];
uint8_t *mem[NDISK];
struct Fault {
	uint64_t lo, hi;	// failing sectors [lo, hi) of one disk
};
Fault fault[NDISK];
int ios;
// Copyback progress seen at each write to one column.
int cb_col = -1;
uint64_t cb_seen[600];
int ncb;

int
mem_io(RaidArray *, int idx, bool write, uint64_t sec, uint64_t n, void *buf)
{
	ios++;
	if (write && idx == cb_col && ncb < 600)
		cb_seen[ncb++] = arr.copyback_stripes_done;
	if (idx < 0 || idx >= NDISK || sec + n > DSECT)
		return ENXIO;
	if (sec < fault[idx].hi && sec + n > fault[idx].lo)
		return EIO;
	uint8_t *p = mem[idx] + sec * BPS;
	if (write)
		memcpy(p, buf, n * BPS);
	else
		memcpy(buf, p, n * BPS);
	return 0;
}

// Requests held at their component until the test ends them, in any order.
DiskQueueData *held[64];
int nheld;

void
hold_dispatch(RaidArray *, DiskQueueData *req)
{
	held[nheld++ % 64] = req;
}

// Ends a held request: the transfer runs now, its end is reported.
void
end_held(int i, int error = 0)
{
	DiskQueueData *req = held[i];
	int e = mem_io(&arr, req->queue->column, req->type == 'w', req->sectorOffset,
	    req->numSectors, req->buffer);
	rf_DiskIODone(req, error ? error : e);
}

// Completes what has ended and continues the DAGs, as the raidio and the
// engine threads do, until nothing moves.
void
settle()
{
	while (rf_DrainIODone(&arr) || rf_EngineRunQueue(&arr))
		;
}

void
setup(char level, u_int ncol, uint64_t su)
{
	mem_fixture_init();
	rf_ConfigurePools();
	rf_ShutdownLayout(&arr);
	rf_ShutdownDiskQueues(&arr);
	memset(&arr, 0, sizeof(arr));
	nheld = 0;
	memset(&cfg, 0, sizeof(cfg));
	memset(disks, 0, sizeof(disks));
	memset(fault, 0, sizeof(fault));
	for (int i = 0; i < NDISK; i++) {
		if (mem[i] == nullptr)
			mem[i] = (uint8_t *)kmem_alloc(DSECT * BPS, KM_SLEEP);
		memset(mem[i], 0, DSECT * BPS);
	}
	arr.numColumns = ncol;
	arr.sectorsPerDisk = DSECT;
	arr.logBytesPerSector = 9;
	arr.bytesPerSector = BPS;
	arr.Disks = disks;
	arr.reconTarget = -1;
	arr.componentIO = mem_io;
	mutex_init(&arr.mutex, MUTEX_DEFAULT, IPL_NONE);
	mutex_init(&arr.accessLock, MUTEX_DEFAULT, IPL_NONE);
	mutex_init(&arr.iodone_lock, MUTEX_DEFAULT, IPL_NONE);
	cv_init(&arr.iodone_cv, "raidiow");
	rf_InitEngine(&arr);
	strlcpy(disks[0].devname, "/dev/md0", sizeof(disks[0].devname));
	cfg.sectPerSU = su;
	cfg.SUsPerPU = 1;
	cfg.SUsPerRU = 1;
	cfg.parityConfig = level;
	KT_ASSERT_EQ(rf_ConfigureLayout(&arr, &cfg), 0);
}

void
fail(int col)
{
	disks[col].status = RF_COMP_FAILED;
	arr.numFailures++;
	arr.status = RF_ARRAY_DEGRADED;
}

// The builder names of the DAGs built for one access.
void
creators(char type, uint64_t a, uint64_t n, char *out, size_t len)
{
	static uint8_t buf[64 * 16 * BPS];
	AccessStripeMapHeader *h = rf_MapAccess(&arr, a, n, buf, 0);
	out[0] = '\0';
	DAGList *lists;
	if (rf_SelectAlgorithm(&arr, type, h, 1, &lists) != 0)
		strlcpy(out, "none", len);
	else {
		for (DAGList *l = lists; l != nullptr; l = l->next)
			for (DAGHeader *d = l->dags; d != nullptr; d = d->next) {
				if (out[0] != '\0')
					strlcat(out, ",", len);
				strlcat(out, d->creator, len);
			}
		rf_FreeDAGLists(lists);
	}
	rf_FreeAccessStripeMap(h);
}

struct SelCase {
	char level;
	u_int ncol;
	int failcol;	// -1: none; 10 + c: two failed, c and c + 1
	char type;
	uint64_t a, n;
	const char *want;
};

} // namespace

KTEST(raidframe_dag, selection_per_level_and_failure_pattern)
{
	// S = 8 throughout; level 5 with five columns has four data units.
	static const SelCase cases[] = {
		{'0', 3, -1, 'r', 0, 24, "NonredundantDAG"},
		{'0', 3, -1, 'w', 3, 2, "NonredundantDAG"},
		{'0', 3, 1, 'r', 0, 1, "none"},
		{'1', 2, -1, 'r', 0, 8, "RaidOneReadDAG"},
		{'1', 2, -1, 'w', 2, 3, "RaidOneWriteDAG"},
		{'1', 2, 0, 'r', 0, 8, "RaidOneDegradedReadDAG"},
		{'1', 2, 1, 'r', 0, 8, "RaidOneReadDAG"},
		{'1', 2, 10, 'r', 0, 8, "none"},
		{'5', 5, -1, 'r', 0, 32, "NonredundantDAG"},
		{'5', 5, -1, 'w', 0, 16, "SmallWriteDAG"},	// two of four units
		{'5', 5, -1, 'w', 0, 24, "LargeWriteDAG"},	// three
		{'5', 5, -1, 'w', 0, 32, "LargeWriteDAG"},
		{'5', 5, -1, 'w', 6, 4, "SmallWriteDAG"},	// two parity pieces
		{'5', 5, -1, 'w', 0, 64, "LargeWriteDAG,LargeWriteDAG"},
		{'5', 5, 0, 'r', 0, 8, "DegradedReadDAG"},
		{'5', 5, 0, 'r', 8, 8, "NonredundantDAG"},
		{'5', 5, 0, 'w', 0, 8, "SimpleDegradedWriteDAG"},
		{'5', 5, 0, 'w', 0, 32, "SimpleDegradedWriteDAG"},
		{'5', 5, 4, 'w', 0, 8, "NonredundantDAG"},	// parity column failed
		// The failed unit partly covered with a neighbour: one DAG per unit.
		{'5', 5, 0, 'w', 4, 8, "SimpleDegradedWriteDAG,SmallWriteDAG"},
		{'5', 5, 10, 'r', 0, 8, "none"},
		{'4', 4, 3, 'w', 0, 24, "NonredundantDAG"},
		{'4', 4, 1, 'r', 8, 2, "DegradedReadDAG"},
	};
	char got[160];
	for (const SelCase &c : cases) {
		setup(c.level, c.ncol, 8);
		if (c.failcol >= 10) {
			fail(c.failcol - 10);
			fail(c.failcol - 9);
		} else if (c.failcol >= 0)
			fail(c.failcol);
		creators(c.type, c.a, c.n, got, sizeof(got));
		if (strcmp(got, c.want) != 0)
			printf("case level %c cols %u fail %d %c %llu+%llu\n", c.level, c.ncol,
			    c.failcol, c.type, (unsigned long long)c.a, (unsigned long long)c.n);
		KT_EXPECT_STREQ(got, c.want);
	}
}

// Builders are chosen for every stripe before any DAG is made: an access
// that cannot be served builds nothing, and selection's working records
// all go back to their pools either way.
KTEST(raidframe_dag, selection_builds_nothing_for_an_impossible_access)
{
	static uint8_t buf[64 * BPS];
	static const struct {
		char level;
		u_int ncol;
		int failcol;
		char type;
		uint64_t a, n;
		int rc, lists, dags;
	} cases[] = {
		// No stripe can be served: nothing is built for any.
		{'0', 3, 1, 'r', 0, 48, 1, 0, 0},
		{'5', 5, 11, 'w', 4, 60, 1, 0, 0},
		// Three stripes of a healthy level 5: a list and a DAG each.
		{'5', 5, -1, 'w', 0, 96, 0, 3, 3},
		// A split stripe (a DAG per unit) then a whole one.
		{'5', 5, 0, 'w', 4, 60, 0, 2, 5},
	};
	struct pool *const work[] = {&rf_pools.funclist, &rf_pools.asmhle, &rf_pools.vfple,
		&rf_pools.fss};
	for (const auto &c : cases) {
		setup(c.level, c.ncol, 8);
		if (c.failcol >= 10) {
			fail(c.failcol - 10);
			fail(c.failcol - 9);
		} else if (c.failcol >= 0)
			fail(c.failcol);
		printf("case level %c fail %d %c %llu+%llu\n", c.level, c.failcol, c.type,
		    (unsigned long long)c.a, (unsigned long long)c.n);
		AccessStripeMapHeader *h = rf_MapAccess(&arr, c.a, c.n, buf, 0);
		KT_ASSERT(h != nullptr);
		const unsigned long dagh = rf_pools.dagh.pr_nget;
		const unsigned int asmhdr = rf_pools.asmhdr.pr_nout;
		DAGList *lists = nullptr;
		KT_EXPECT_EQ(rf_SelectAlgorithm(&arr, c.type, h, 1, &lists), c.rc);
		int nl = 0, nd = 0;
		for (DAGList *l = lists; l != nullptr; l = l->next, nl++)
			for (DAGHeader *d = l->dags; d != nullptr; d = d->next)
				nd++;
		KT_EXPECT_EQ(nl, c.lists);
		KT_EXPECT_EQ(nd, c.dags);
		KT_EXPECT_EQ(rf_pools.dagh.pr_nget - dagh, (unsigned long)c.dags);
		for (struct pool *p : work)
			KT_EXPECT_EQ(p->pr_nout, 0u);
		rf_FreeDAGLists(lists);
		// The unit and sector maps went with the DAGs.
		KT_EXPECT_EQ(rf_pools.asmhdr.pr_nout, asmhdr);
		rf_FreeAccessStripeMap(h);
	}
}

KTEST(raidframe_dag, stripe_maps_of_short_accesses)
{
	setup('5', 4, 8);
	// One sector mid-unit: one data address, parity narrowed to its offset.
	AccessStripeMapHeader *h = rf_MapAccess(&arr, 3, 1, nullptr, 0);
	KT_ASSERT(h != nullptr);
	AccessStripeMap *m = h->stripeMap;
	KT_EXPECT_EQ(h->numStripes, 1u);
	KT_EXPECT_EQ(m->numStripeUnitsAccessed, 1u);
	KT_EXPECT_EQ(m->parityInfo->startSector, 3u);
	KT_EXPECT_EQ(m->parityInfo->numSectors, 1u);
	KT_EXPECT(m->parityInfo->next == nullptr);
	rf_FreeAccessStripeMap(h);
	// Four sectors across a unit boundary: two parity pieces.
	h = rf_MapAccess(&arr, 6, 4, nullptr, 0);
	m = h->stripeMap;
	KT_EXPECT_EQ(m->numStripeUnitsAccessed, 2u);
	KT_ASSERT(m->parityInfo->next != nullptr);
	KT_EXPECT_EQ(m->parityInfo->startSector, 6u);
	KT_EXPECT_EQ(m->parityInfo->numSectors, 2u);
	KT_EXPECT_EQ(m->parityInfo->next->startSector, 0u);
	KT_EXPECT_EQ(m->parityInfo->next->numSectors, 2u);
	rf_FreeAccessStripeMap(h);
	// A whole unit or more keeps the whole parity unit.
	h = rf_MapAccess(&arr, 4, 12, nullptr, 0);
	KT_EXPECT_EQ(h->stripeMap->parityInfo->numSectors, 8u);
	rf_FreeAccessStripeMap(h);
	// The end of the array maps; one sector more does not.
	h = rf_MapAccess(&arr, arr.totalSectors - 5, 5, nullptr, 0);
	KT_EXPECT(h != nullptr);
	rf_FreeAccessStripeMap(h);
	KT_EXPECT(rf_MapAccess(&arr, arr.totalSectors - 5, 6, nullptr, 0) == nullptr);
	// Level 0 maps no parity.
	setup('0', 3, 8);
	h = rf_MapAccess(&arr, 0, 24, nullptr, 0);
	KT_EXPECT(h->stripeMap->parityInfo == nullptr);
	rf_FreeAccessStripeMap(h);
	// Overlap within a unit.
	PhysDiskAddr a = {}, b = {};
	a.startSector = 0;
	a.numSectors = 4;
	b.startSector = 4;
	b.numSectors = 4;
	KT_EXPECT_EQ(rf_PDAOverlap(&arr, &a, &b), 0);
	a.numSectors = 5;
	KT_EXPECT_EQ(rf_PDAOverlap(&arr, &a, &b), 1);
}

namespace {

int done_calls;
int done_status;

void
count_done(void *arg)
{
	done_calls++;
	done_status = ((DAGHeader *)arg)->status;
}

int
run_one(char type, uint64_t a, uint64_t n, uint8_t *buf)
{
	AccessStripeMapHeader *h = rf_MapAccess(&arr, a, n, buf, 0);
	DAGList *lists;
	KT_EXPECT_EQ(rf_SelectAlgorithm(&arr, type, h, 1, &lists), 0);
	done_calls = 0;
	DAGHeader *d = lists->dags;
	rf_DispatchDAG(d, count_done, d);
	settle();
	rf_FreeDAGLists(lists);
	rf_FreeAccessStripeMap(h);
	return done_status;
}

void
init_21(void *)
{
	DAGHeader *h = rf_InitHdrNode(&arr);
	DAGNode *n = rf_AllocDAGNode(h);
	rf_InitNode(n, NODE_WAIT, 0, rf_NullNodeFunc, rf_NullNodeUndoFunc, nullptr, 0, 21, 0, 0,
	    h, "Nil");
}

} // namespace

KTEST(raidframe_dag, commit_point_decides_roll_back_or_forward)
{
	static uint8_t buf[32 * BPS];
	setup('5', 4, 8);
	// A read failing before its commit node rolls back; the callback runs once.
	fault[1].hi = DSECT;
	KT_EXPECT_EQ(run_one('r', 0, 24, buf), DAG_ROLL_BACKWARD);
	KT_EXPECT_EQ(done_calls, 1);
	// The component was taken out of service.
	KT_EXPECT_EQ(disks[1].status, RF_COMP_FAILED);
	// A write failing after the commit point completes rolling forward.
	// The writes fired beside the failing one still reach their disks.
	setup('5', 4, 8);
	fault[0].hi = DSECT;	// the first data unit of stripe 0
	for (size_t i = 0; i < sizeof(buf); i++)
		buf[i] = (uint8_t)(i * 7 + 1);
	KT_EXPECT_EQ(run_one('w', 0, 24, buf), DAG_ROLL_FORWARD);
	KT_EXPECT_EQ(done_calls, 1);
	static uint8_t back[24 * BPS];
	KT_EXPECT_EQ(rf_DagAccess(&arr, 'r', 0, 24, back), 0);
	KT_EXPECT(memcmp(back, buf, sizeof(back)) == 0);
	// 20 antecedents are taken, 21 panic.
	DAGHeader *h = rf_InitHdrNode(&arr);
	DAGNode *n = rf_AllocDAGNode(h);
	rf_InitNode(n, NODE_WAIT, 0, rf_NullNodeFunc, rf_NullNodeUndoFunc, nullptr, 30, 20, 20, 1,
	    h, "Nil");
	KT_EXPECT(n->successors != nullptr);
	rf_FreeDAG(h);
	const char *msg = panic_catch(init_21, nullptr);
	KT_ASSERT(msg != nullptr);
	KT_EXPECT(strstr(msg, "raidframe error at line") != nullptr);
	// XOR without a destination.
	uint32_t w = 1;
	KT_EXPECT_EQ(rf_longword_bxor(&w, nullptr, 1), EFAULT);
}

namespace {

int order[16];
int norder;

void
note_done(void *arg, int error)
{
	auto *req = (DiskQueueData *)arg;
	order[norder++] = (int)req->sectorOffset + (error ? 10000 : 0);
	rf_FreeDiskQueueData(req);
}

DiskQueueData *
queue_req(int col, uint64_t sec, int pri, char type = 'r')
{
	static uint8_t scratch[BPS];
	DiskQueueData *req = rf_CreateDiskQueueData(type, sec, 1, scratch, 0, 0, note_done, nullptr,
	    &arr);
	req->completionArg = req;
	rf_DiskIOEnqueue(&arr.queues[col], req, pri);
	return req;
}

} // namespace

KTEST(raidframe_dag, disk_queues_hold_what_the_component_has_no_room_for)
{
	setup('5', 4, 8);
	arr.componentDispatch = hold_dispatch;
	KT_ASSERT_EQ(rf_ConfigureDiskQueues(&arr, "fifo", 1), 0);
	DiskQueue *q = &arr.queues[0];
	// One at the component; each completion sends the next.
	norder = 0;
	queue_req(0, 5, 1);
	queue_req(0, 7, 1);
	queue_req(0, 9, 1);
	KT_EXPECT_EQ(nheld, 1);
	KT_EXPECT_EQ(q->numOutstanding, 1);
	KT_EXPECT_EQ(q->queueLength, 2);
	end_held(0);
	// Ended but not yet completed: the completion runs in the raidio pass.
	KT_EXPECT_EQ(norder, 0);
	KT_EXPECT(rf_DrainIODone(&arr));
	KT_EXPECT_EQ(norder, 1);
	KT_EXPECT_EQ(nheld, 2);
	KT_EXPECT_EQ(held[1]->sectorOffset, 7u);
	end_held(1);
	settle();
	KT_EXPECT_EQ(nheld, 3);
	end_held(2);
	settle();
	KT_EXPECT_EQ(norder, 3);
	KT_EXPECT_EQ(order[0], 5);
	KT_EXPECT_EQ(order[1], 7);
	KT_EXPECT_EQ(order[2], 9);
	KT_EXPECT_EQ(q->numOutstanding, 0);
	KT_EXPECT_EQ(q->queueLength, 0);

	// Priorities: a low request waits behind a normal one though there is
	// room; a normal one joins low ones at once.
	setup('5', 4, 8);
	arr.componentDispatch = hold_dispatch;
	KT_ASSERT_EQ(rf_ConfigureDiskQueues(&arr, "fifo", 2), 0);
	q = &arr.queues[1];
	queue_req(1, 1, RF_IO_NORMAL_PRIORITY);
	queue_req(1, 2, RF_IO_LOW_PRIORITY);
	KT_EXPECT_EQ(nheld, 1);
	KT_EXPECT_EQ(q->queueLength, 1);
	DiskQueue *q2 = &arr.queues[2];
	queue_req(2, 3, RF_IO_LOW_PRIORITY);	// idle queue: at once
	queue_req(2, 4, RF_IO_NORMAL_PRIORITY);	// 1 >= 0 and room: at once
	KT_EXPECT_EQ(nheld, 3);
	KT_EXPECT_EQ(q2->numOutstanding, 2);
	// A full queue with normal requests out: the low one taken after a
	// completion may not go and is put back; nothing else is looked at.
	queue_req(1, 5, RF_IO_NORMAL_PRIORITY);	// now 2 out: full
	KT_EXPECT_EQ(nheld, 4);
	queue_req(1, 6, RF_IO_NORMAL_PRIORITY);
	KT_EXPECT_EQ(q->queueLength, 2);
	norder = 0;
	end_held(0);	// sector 1
	settle();
	// The normal request 6 comes out of the discipline first and goes.
	KT_EXPECT_EQ(nheld, 5);
	KT_EXPECT_EQ(held[4]->sectorOffset, 6u);
	end_held(3);	// sector 5
	settle();
	// Low 2 is taken, may not go beside normal 6, and goes back.
	KT_EXPECT_EQ(nheld, 5);
	KT_EXPECT_EQ(q->queueLength, 1);
	end_held(4);	// sector 6: the queue is empty at the component
	settle();
	KT_EXPECT_EQ(nheld, 6);
	KT_EXPECT_EQ(held[5]->sectorOffset, 2u);
	end_held(1);
	end_held(2);
	end_held(5);
	settle();
	KT_EXPECT_EQ(norder, 6);

	// The discipline picks: shortest seek first from the last sector sent.
	setup('5', 4, 8);
	arr.componentDispatch = hold_dispatch;
	KT_ASSERT_EQ(rf_ConfigureDiskQueues(&arr, "sstf", 1), 0);
	norder = 0;
	queue_req(3, 100, 1);
	queue_req(3, 900, 1);
	queue_req(3, 150, 1);
	queue_req(3, 120, 1);
	for (int i = 0; i < 4; i++) {
		KT_ASSERT_EQ(nheld, i + 1);
		end_held(i);
		settle();
	}
	static const int want[] = {100, 120, 150, 900};
	for (int i = 0; i < 4; i++)
		KT_EXPECT_EQ(order[i], want[i]);

	// A request without a transfer completes through the completion pass.
	norder = 0;
	queue_req(0, 3, 1, 'n');
	KT_EXPECT_EQ(norder, 0);
	settle();
	KT_EXPECT_EQ(norder, 1);
	KT_EXPECT_EQ(nheld, 4);

	// An error on a healthy column of a redundant set fails it once; on a
	// set without redundancy or an already failed column nothing changes.
	norder = 0;
	queue_req(2, 8, 1);
	end_held(4, EIO);
	settle();
	KT_EXPECT_EQ(order[0], 10008);
	KT_EXPECT_EQ(disks[2].status, RF_COMP_FAILED);
	KT_EXPECT_EQ(arr.numFailures, 1);
	queue_req(1, 8, 1);
	end_held(5, EIO);
	settle();
	KT_EXPECT_EQ(disks[1].status, RF_COMP_OPTIMAL);
	KT_EXPECT_EQ(arr.numFailures, 1);
	setup('0', 3, 8);
	arr.componentDispatch = hold_dispatch;
	KT_ASSERT_EQ(rf_ConfigureDiskQueues(&arr, "nosuch", 1), 0);
	KT_EXPECT(strcmp(arr.queueSwitch->name, "fifo") == 0);
	queue_req(0, 8, 1);
	end_held(0, EIO);
	settle();
	KT_EXPECT_EQ(disks[0].status, RF_COMP_OPTIMAL);
}

// A queue for every column and spare slot, each allowing at least one
// request at its component; a slot is set up only inside that range.
KTEST(raidframe_dag, queue_depth_bounds_and_the_slots_a_queue_is_set_for)
{
	static const struct {
		int asked, depth;
	} depths[] = {{-1, 1}, {0, 1}, {1, 1}, {2, 2}, {7, 7}};
	for (const auto &d : depths) {
		setup('5', 4, 8);
		KT_ASSERT_EQ(rf_ConfigureDiskQueues(&arr, "sstf", d.asked), 0);
		KT_EXPECT_EQ(arr.maxQueueDepth, d.depth);
		KT_ASSERT_EQ(arr.numQueues, 4u + RF_MAXSPARE);
		for (u_int i = 0; i < arr.numQueues; i++) {
			KT_EXPECT_EQ(arr.queues[i].column, (int)i);
			KT_EXPECT_EQ(arr.queues[i].maxOutstanding, d.depth);
			KT_EXPECT_EQ(arr.queues[i].numOutstanding, 0);
			KT_EXPECT(arr.queues[i].discipline == rf_GetDiskQueueSwitch("sstf"));
			KT_EXPECT(arr.queues[i].raidPtr == &arr);
		}
	}
	const dev_t dev = makedev(7, 3);
	KT_EXPECT_EQ(rf_ConfigureDiskQueue(&arr, -1, dev), EINVAL);
	KT_EXPECT_EQ(rf_ConfigureDiskQueue(&arr, (int)arr.numQueues, dev), EINVAL);
	arr.queues[arr.numQueues - 1].maxOutstanding = 0;
	KT_EXPECT_EQ(rf_ConfigureDiskQueue(&arr, (int)arr.numQueues - 1, dev), 0);
	KT_EXPECT_EQ(arr.queues[arr.numQueues - 1].dev, dev);
	KT_EXPECT_EQ(arr.queues[arr.numQueues - 1].maxOutstanding, 7);
	KT_EXPECT_EQ(rf_ConfigureDiskQueue(&arr, 0, dev), 0);
	KT_EXPECT_EQ(arr.queues[0].dev, dev);
	rf_ShutdownDiskQueues(&arr);
	KT_EXPECT(arr.queues == nullptr);
	KT_EXPECT_EQ(arr.numQueues, 0u);
	KT_EXPECT_EQ(rf_ConfigureDiskQueue(&arr, 0, dev), EINVAL);
}

KTEST(raidframe_dag, a_dag_ends_when_its_last_request_completes)
{
	static uint8_t buf[24 * BPS];
	// Level 5, 4 columns: a read of a whole stripe's data reads 3 columns.
	for (int failing = -1; failing < 3; failing += 2) {
		setup('5', 4, 8);
		arr.componentDispatch = hold_dispatch;
		KT_ASSERT_EQ(rf_ConfigureDiskQueues(&arr, "fifo", 4), 0);
		for (int c = 0; c < 3; c++)
			for (size_t b = 0; b < 8 * BPS; b++)
				mem[c][b] = (uint8_t)(c * 31 + b);
		AccessStripeMapHeader *h = rf_MapAccess(&arr, 0, 24, buf, 0);
		DAGList *lists;
		KT_ASSERT_EQ(rf_SelectAlgorithm(&arr, 'r', h, 1, &lists), 0);
		DAGHeader *d = lists->dags;
		done_calls = 0;
		rf_DispatchDAG(d, count_done, d);
		settle();
		// Dispatch returns with the three reads at their components.
		KT_EXPECT_EQ(nheld, 3);
		KT_EXPECT_EQ(arr.dagsInFlight, 1);
		// They end in reverse order; only the last one ends the DAG.
		for (int i = 2; i >= 0; i--) {
			KT_EXPECT_EQ(done_calls, 0);
			end_held(i, i == failing ? EIO : 0);
			settle();
		}
		KT_EXPECT_EQ(done_calls, 1);
		KT_EXPECT_EQ(arr.dagsInFlight, 0);
		if (failing < 0) {
			KT_EXPECT_EQ(done_status, DAG_ENABLE);
			for (int c = 0; c < 3; c++)
				KT_EXPECT(memcmp(buf + c * 8 * BPS, mem[c], 8 * BPS) == 0);
		} else
			KT_EXPECT_EQ(done_status, DAG_ROLL_BACKWARD);
		rf_FreeDAGLists(lists);
		rf_FreeAccessStripeMap(h);
	}
}

namespace {

uint64_t rng = 0x9e3779b97f4a7c15ull;

uint64_t
rnd(uint64_t n)
{
	rng ^= rng << 13;
	rng ^= rng >> 7;
	rng ^= rng << 17;
	return rng % n;
}

// Every row's XOR over the columns is zero (levels 4 and 5), or the two
// copies of each pair agree (level 1).
bool
parity_holds(char level, u_int ncol, int skip)
{
	for (uint64_t b = 0; b < DSECT * BPS; b++) {
		uint8_t x = 0;
		if (level == '1') {
			for (u_int c = 0; c + 1 < ncol; c += 2)
				if ((int)c != skip && (int)c + 1 != skip && mem[c][b] != mem[c + 1][b])
					return false;
			continue;
		}
		for (u_int c = 0; c < ncol; c++)
			x ^= mem[c][b];
		if (skip < 0 && x != 0)
			return false;
	}
	return true;
}

} // namespace

KTEST(raidframe_dag, random_accesses_match_a_flat_model)
{
	struct Shape {
		char level;
		u_int ncol;
		uint64_t su;
	};
	static const Shape shapes[] = {{'0', 3, 8}, {'1', 2, 8}, {'1', 4, 4}, {'4', 4, 8},
	    {'5', 3, 8}, {'5', 5, 4}, {'5', 2, 8}};
	for (size_t si = 0; si < sizeof(shapes) / sizeof(shapes[0]); si++) {
		const Shape &sh = shapes[si];
		setup(sh.level, sh.ncol, sh.su);
		// Every other shape sends its requests through disk queues.
		static const char *const discs[] = {"fifo", "sstf", "scan", "cvscan"};
		if (si % 2 == 1)
			KT_ASSERT_EQ(rf_ConfigureDiskQueues(&arr, discs[si / 2 % 4], 2), 0);
		uint64_t total = arr.totalSectors;
		size_t bytes = total * BPS;
		uint8_t *model = (uint8_t *)kmem_zalloc(bytes, KM_SLEEP);
		uint8_t *io = (uint8_t *)kmem_alloc(64 * BPS, KM_SLEEP);
		for (int phase = 0; phase < 2; phase++) {
			// The second half runs degraded on redundant levels.
			if (phase == 1 && sh.level != '0')
				fail((int)rnd(sh.ncol));
			for (int i = 0; i < 150; i++) {
				uint64_t n = 1 + rnd(40), a = rnd(total - n);
				if (rnd(2)) {
					for (uint64_t k = 0; k < n * BPS; k++)
						io[k] = (uint8_t)rnd(256);
					KT_ASSERT_EQ(rf_DagAccess(&arr, 'w', a, n, io), 0);
					memcpy(model + a * BPS, io, n * BPS);
				} else {
					KT_ASSERT_EQ(rf_DagAccess(&arr, 'r', a, n, io), 0);
					if (memcmp(model + a * BPS, io, n * BPS) != 0)
						printf("level %c cols %u: read %llu+%llu differs\n", sh.level,
						    sh.ncol, (unsigned long long)a, (unsigned long long)n);
					KT_EXPECT(memcmp(model + a * BPS, io, n * BPS) == 0);
				}
			}
			if (sh.level != '0' && phase == 0)
				KT_EXPECT(parity_holds(sh.level, sh.ncol, -1));
		}
		// A whole read-back of the degraded array equals the model.
		for (uint64_t a = 0; a < total; a += 64) {
			uint64_t n = total - a < 64 ? total - a : 64;
			KT_ASSERT_EQ(rf_DagAccess(&arr, 'r', a, n, io), 0);
			KT_EXPECT(memcmp(model + a * BPS, io, n * BPS) == 0);
		}
		kmem_free(model, bytes);
		kmem_free(io, 64 * BPS);
	}
}

// The whole array written in pieces of every size, then each component
// read against where the layout puts each unit, computed here: level 0
// across the columns, level 1 on both columns of a pair, level 4 with
// parity on the last column, level 5 with parity moving left from the
// last column and the data starting just after it; parity the XOR of the
// row's data, byte by byte.
KTEST(raidframe_dag, every_sector_lands_where_the_layout_says_with_its_parity)
{
	struct Shape {
		char level;
		u_int ncol;
		uint64_t su;
	};
	static const Shape shapes[] = {{'0', 3, 8}, {'1', 4, 4}, {'1', 2, 8}, {'4', 4, 8},
	    {'5', 3, 8}, {'5', 5, 4}};
	for (const Shape &sh : shapes) {
		setup(sh.level, sh.ncol, sh.su);
		const uint64_t total = arr.totalSectors, su = sh.su;
		const u_int ndata = sh.level == '0' ? sh.ncol : sh.level == '1' ? sh.ncol / 2 :
		    sh.ncol - 1;
		KT_ASSERT_EQ(total, DSECT / su * su * ndata);
		uint8_t *io = (uint8_t *)kmem_alloc(64 * BPS, KM_SLEEP);
		auto byte = [](uint64_t a, size_t k) {
			return (uint8_t)(a * 131 + k * 7 + (k >> 5));
		};
		for (uint64_t a = 0; a < total;) {
			uint64_t n = 1 + rnd(40);
			if (n > total - a)
				n = total - a;
			for (uint64_t i = 0; i < n; i++)
				for (size_t k = 0; k < BPS; k++)
					io[i * BPS + k] = byte(a + i, k);
			KT_ASSERT_EQ(rf_DagAccess(&arr, 'w', a, n, io), 0);
			a += n;
		}
		bool ok = true;
		for (uint64_t a = 0; a < total && ok; a++) {
			const uint64_t unit = a / su, off = a % su;
			u_int col, mirror = ~0u;
			uint64_t sec;
			switch (sh.level) {
			case '0':
				col = (u_int)(unit % ndata);
				sec = unit / ndata * su + off;
				break;
			case '1':
				col = (u_int)(unit % ndata) * 2;
				mirror = col + 1;
				sec = unit / ndata * su + off;
				break;
			case '4':
				col = (u_int)(unit % ndata);
				sec = unit / ndata * su + off;
				break;
			default: {
				const uint64_t stripe = unit / ndata;
				const u_int pcol = (u_int)((sh.ncol - 1) - stripe % sh.ncol);
				col = (pcol + 1 + (u_int)(unit % ndata)) % sh.ncol;
				sec = stripe * su + off;
				break;
			}
			}
			for (size_t k = 0; k < BPS && ok; k++) {
				ok = mem[col][sec * BPS + k] == byte(a, k);
				if (ok && mirror != ~0u)
					ok = mem[mirror][sec * BPS + k] == byte(a, k);
			}
			if (!ok)
				printf("level %c cols %u: sector %llu not at column %u sector %llu\n",
				    sh.level, sh.ncol, (unsigned long long)a, col, (unsigned long long)sec);
		}
		KT_EXPECT(ok);
		// Parity: the row's data XORed, on its own column.
		if (sh.level == '4' || sh.level == '5') {
			const uint64_t rows = total / (su * ndata);
			for (uint64_t r = 0; r < rows * su && ok; r++) {
				const uint64_t stripe = r / su;
				const u_int pcol = sh.level == '4' ? sh.ncol - 1 :
				    (u_int)((sh.ncol - 1) - stripe % sh.ncol);
				for (size_t k = 0; k < BPS && ok; k++) {
					uint8_t x = 0;
					for (u_int c = 0; c < sh.ncol; c++)
						if (c != pcol)
							x ^= mem[c][r * BPS + k];
					ok = mem[pcol][r * BPS + k] == x;
				}
				if (!ok)
					printf("level %c cols %u: parity of row %llu wrong\n", sh.level,
					    sh.ncol, (unsigned long long)r);
			}
			KT_EXPECT(ok);
		}
		// Degraded, on the redundant levels: written again in pieces, no
		// request reaches the failed column, and everything reads back.
		if (sh.level != '0') {
			// Column 0 holds data (the first copy on level 1).
			const int dead = 0;
			fail(dead);
			uint8_t *was = (uint8_t *)kmem_alloc(DSECT * BPS, KM_SLEEP);
			memcpy(was, mem[dead], DSECT * BPS);
			auto byte2 = [](uint64_t a, size_t k) {
				return (uint8_t)(a * 37 + k * 11 + 5);
			};
			for (uint64_t a = 0; a < total;) {
				uint64_t n = 1 + rnd(40);
				if (n > total - a)
					n = total - a;
				for (uint64_t i = 0; i < n; i++)
					for (size_t k = 0; k < BPS; k++)
						io[i * BPS + k] = byte2(a + i, k);
				KT_ASSERT_EQ(rf_DagAccess(&arr, 'w', a, n, io), 0);
				a += n;
			}
			KT_EXPECT(memcmp(was, mem[dead], DSECT * BPS) == 0);
			bool same = true;
			for (uint64_t a = 0; a < total && same; a += 64) {
				const uint64_t n = total - a < 64 ? total - a : 64;
				KT_ASSERT_EQ(rf_DagAccess(&arr, 'r', a, n, io), 0);
				for (uint64_t i = 0; i < n && same; i++)
					for (size_t k = 0; k < BPS && same; k++)
						same = io[i * BPS + k] == byte2(a + i, k);
			}
			if (!same)
				printf("level %c cols %u: degraded read-back differs\n", sh.level,
				    sh.ncol);
			KT_EXPECT(same);
			kmem_free(was, DSECT * BPS);
		}
		kmem_free(io, 64 * BPS);
	}
}

KTEST(raidframe_dag, second_failure_fails_after_six_runs)
{
	static uint8_t buf[8 * BPS];
	setup('5', 4, 8);
	fail(0);
	fault[1].hi = DSECT;
	ios = 0;
	KT_EXPECT_EQ(rf_DagAccess(&arr, 'r', 8, 8, buf), EIO);
	// Statuses are unchanged: the second failure is not marked.
	KT_EXPECT_EQ(disks[1].status, RF_COMP_OPTIMAL);
	KT_EXPECT_EQ(arr.numFailures, 1);
	KT_EXPECT_EQ(ios, 6);
	// RAID 0 with a failed component fails at selection, without I/O.
	setup('0', 3, 8);
	fail(2);
	ios = 0;
	KT_EXPECT_EQ(rf_DagAccess(&arr, 'r', 0, 1, buf), EIO);
	KT_EXPECT_EQ(ios, 0);
}

namespace {

int granted_order[8];
int ngranted;

void
granted(void *arg)
{
	granted_order[ngranted++] = (int)(intptr_t)arg;
}

void
req(LockRequest *r, char type, int64_t s, int64_t e, int id)
{
	memset(r, 0, sizeof(*r));
	r->type = type;
	r->start = s;
	r->stop = e;
	r->start2 = r->stop2 = -1;
	r->cbFunc = granted;
	r->cbArg = (void *)(intptr_t)id;
}

} // namespace

KTEST(raidframe_dag, stripe_locks_share_reads_and_queue_writers)
{
	mem_fixture_init();
	rf_ConfigurePools();
	LockTable *t = rf_MakeLockTable(100);	// warns, gets 256
	KT_EXPECT_EQ(t->size, 256);
	LockRequest r1, r2, w1, r3, w2;
	ngranted = 0;
	req(&r1, 'r', 0, 7, 1);
	req(&r2, 'r', 4, 9, 2);
	KT_EXPECT_EQ(rf_AcquireStripeLock(t, 5, &r1), 0);
	KT_EXPECT_EQ(rf_AcquireStripeLock(t, 5, &r2), 0);
	req(&w1, 'w', 6, 6, 3);
	KT_EXPECT_EQ(rf_AcquireStripeLock(t, 5, &w1), 1);	// behind granted reads
	req(&r3, 'r', 6, 8, 4);
	KT_EXPECT_EQ(rf_AcquireStripeLock(t, 5, &r3), 2);	// behind the waiting write
	req(&w2, 'w', 20, 27, 5);
	KT_EXPECT_EQ(rf_AcquireStripeLock(t, 5, &w2), 0);	// disjoint write
	rf_ReleaseStripeLock(t, 5, &r1);
	KT_EXPECT_EQ(ngranted, 0);
	rf_ReleaseStripeLock(t, 5, &r2);
	KT_ASSERT_EQ(ngranted, 1);
	KT_EXPECT_EQ(granted_order[0], 3);
	rf_ReleaseStripeLock(t, 5, &w2);
	rf_ReleaseStripeLock(t, 5, &w1);
	KT_ASSERT_EQ(ngranted, 2);
	KT_EXPECT_EQ(granted_order[1], 4);
	rf_ReleaseStripeLock(t, 5, &r3);
	// The stripe's record is gone: a new write is granted at once.
	KT_EXPECT_EQ(rf_AcquireStripeLock(t, 5, &w1), 0);
	rf_ReleaseStripeLock(t, 5, &w1);
	KT_EXPECT(t->entries[5].descList == nullptr);
	rf_FreeLockTable(t);
}

// Whether a second request waits for a granted one: ranges are inclusive
// at both ends, either of a request's two ranges counts, a negative start
// is no range, and only a write conflicts. Stripes in one bucket stay
// apart.
KTEST(raidframe_dag, stripe_lock_conflicts_at_the_range_ends)
{
	mem_fixture_init();
	rf_ConfigurePools();
	static const struct {
		char t1;
		int64_t s1, e1, s1b, e1b;
		char t2;
		int64_t s2, e2, s2b, e2b;
		int want;
	} cases[] = {
		{'w', 0, 10, -1, -1, 'w', 10, 20, -1, -1, 1},	// one sector shared
		{'w', 0, 10, -1, -1, 'w', 11, 20, -1, -1, 0},
		{'w', 10, 20, -1, -1, 'w', 0, 10, -1, -1, 1},
		{'w', 11, 20, -1, -1, 'w', 0, 10, -1, -1, 0},
		{'w', 5, 5, -1, -1, 'w', 5, 5, -1, -1, 1},
		{'r', 0, 10, -1, -1, 'r', 0, 10, -1, -1, 0},	// readers share
		{'r', 0, 10, -1, -1, 'w', 10, 10, -1, -1, 1},
		{'w', 0, 10, -1, -1, 'r', 10, 12, -1, -1, 1},
		{'w', 0, 3, 30, 40, 'w', 40, 50, -1, -1, 1},	// the first's second range
		{'w', 0, 3, 30, 40, 'w', 41, 50, -1, -1, 0},
		{'w', 4, 8, -1, -1, 'w', 20, 20, 1, 4, 1},	// the second's second range
		{'w', 4, 8, -1, -1, 'w', 20, 20, 1, 3, 0},
		{'w', 20, 30, 50, 60, 'w', 0, 5, 60, 70, 1},	// both second ranges
		{'w', 20, 30, 50, 60, 'w', 0, 5, 61, 70, 0},
		{'w', -1, 10, -1, -1, 'w', 0, 10, -1, -1, 0},	// no range at all
		{'w', 0, 10, -1, -1, 'w', -1, 10, -1, -1, 0},
	};
	LockTable *t = rf_MakeLockTable(16);
	KT_EXPECT_EQ(t->size, 16);
	int k = 0;
	for (const auto &c : cases) {
		LockRequest a, b;
		ngranted = 0;
		req(&a, c.t1, c.s1, c.e1, 1);
		a.start2 = c.s1b;
		a.stop2 = c.e1b;
		req(&b, c.t2, c.s2, c.e2, 2);
		b.start2 = c.s2b;
		b.stop2 = c.e2b;
		KT_EXPECT_EQ(rf_AcquireStripeLock(t, 3, &a), 0);
		// The same bucket, another stripe: never in the way.
		LockRequest o;
		req(&o, 'w', 0, 100, 3);
		KT_EXPECT_EQ(rf_AcquireStripeLock(t, 3 + 16, &o), 0);
		const int got = rf_AcquireStripeLock(t, 3, &b);
		if (got != c.want)
			printf("stripe lock case %d\n", k);
		KT_EXPECT_EQ(got, c.want);
		rf_ReleaseStripeLock(t, 3, &a);
		KT_EXPECT_EQ(ngranted, c.want != 0 ? 1 : 0);
		rf_ReleaseStripeLock(t, 3, &b);
		rf_ReleaseStripeLock(t, 3 + 16, &o);
		KT_EXPECT(t->entries[3].descList == nullptr);
		k++;
	}
	// No stripe: never locked.
	LockRequest n;
	req(&n, 'w', 0, 1, 4);
	KT_EXPECT_EQ(rf_AcquireStripeLock(t, ~(uint64_t)0, &n), 0);
	rf_FreeLockTable(t);
}

KTEST(raidframe_dag, mirror_verification)
{
	setup('1', 4, 8);
	PhysDiskAddr par = {};
	par.column = 3;
	par.startSector = 8;	// row 1 of the second pair: stripe 3
	par.numSectors = 8;
	par.pdaType = 1;
	KT_EXPECT_EQ(rf_VerifyParityRAID1(&arr, 3 * 8, &par, 0, 0), RF_PARITY_GOOD);
	mem[3][8 * BPS + 100] = 0x5a;
	KT_EXPECT_EQ(rf_VerifyParityRAID1(&arr, 3 * 8, &par, 0, 0), RF_PARITY_WRONG);
	KT_EXPECT_EQ(mem[3][8 * BPS + 100], 0x5a);	// nothing written
	// The first pair's stripe of that row is unaffected.
	par.column = 1;
	KT_EXPECT_EQ(rf_VerifyParityRAID1(&arr, 2 * 8, &par, 0, 0), RF_PARITY_GOOD);
	par.column = 3;
	KT_EXPECT_EQ(rf_VerifyParityRAID1(&arr, 3 * 8, &par, 1, 0), RF_PARITY_FIXED);
	KT_EXPECT_EQ(mem[3][8 * BPS + 100], 0);
	KT_EXPECT_EQ(rf_VerifyParityRAID1(&arr, 3 * 8, &par, 0, 0), RF_PARITY_GOOD);
	fail(2);
	KT_EXPECT_EQ(rf_VerifyParityRAID1(&arr, 3 * 8, &par, 0, 0), RF_PARITY_UNCHECKABLE);
}

namespace {

ComponentLabel labs[8];
AutoConfig cands[8];

// A candidate list of n components of one set (newest first).
AutoConfig *
candidates(char level, int ncol, const int *mods, const int *cols, int n)
{
	AutoConfig *list = nullptr;
	for (int i = 0; i < n; i++) {
		ComponentLabel *l = &labs[i];
		memset(l, 0, sizeof(*l));
		l->version = 2;
		l->serialNumber = 7;
		l->modCounter = mods[i];
		l->numRows = 1;
		l->numColumns = ncol;
		l->column = cols[i];
		l->sectorsPerStripeUnit = 16;
		l->stripeUnitsPerParityUnit = l->stripeUnitsPerReconUnit = 1;
		l->parityConfig = level;
		l->blockSize = 512;
		l->numBlocks = 1000;
		l->autoconfigure = 1;
		l->lastUnit = 3;
		AutoConfig *c = &cands[i];
		memset(c, 0, sizeof(*c));
		snprintf(c->name, sizeof(c->name), "wd%de", i);
		c->clabel = l;
		c->next = list;
		list = c;
	}
	return list;
}

void
free_sets(ConfigSet *s)
{
	while (s != nullptr) {
		ConfigSet *n = s->next;
		kmem_free(s, sizeof(*s));
		s = n;
	}
}

} // namespace

KTEST(raidframe_dag, boot_sets_group_by_label_and_need_enough_columns)
{
	mem_fixture_init();
	struct Case {
		char level;
		int ncol, n;
		int mods[4], cols[4];
		int enough;
	};
	static const Case cases[] = {
		{'5', 3, 3, {10, 10, 9}, {0, 1, 2}, 1},	// the stale one counts as missing
		{'5', 3, 3, {10, 9, 9}, {0, 1, 2}, 0},
		{'0', 2, 2, {4, 4}, {0, 1}, 1},
		{'0', 2, 1, {4}, {1}, 0},
		{'1', 4, 2, {4, 4}, {1, 3}, 1},		// columns 0 and 2 missing
		{'1', 4, 2, {4, 4}, {0, 1}, 0},		// the pair 2, 3 gone
	};
	for (const Case &c : cases) {
		ConfigSet *s = rf_create_auto_sets(candidates(c.level, c.ncol, c.mods, c.cols, c.n));
		KT_ASSERT(s != nullptr);
		KT_EXPECT(s->next == nullptr);
		KT_EXPECT_EQ(rf_have_enough_components(s), c.enough);
		free_sets(s);
	}
	// A different serial number makes a set of its own; the record names
	// each candidate at its column.
	static const int mods[3] = {1, 1, 1}, cols[3] = {0, 1, 2};
	AutoConfig *l = candidates('5', 3, mods, cols, 3);
	labs[1].serialNumber = 8;
	ConfigSet *s = rf_create_auto_sets(l);
	KT_ASSERT(s != nullptr && s->next != nullptr);
	KT_EXPECT(s->next->next == nullptr);
	static RaidConfig rc;
	memset(&rc, 0, sizeof(rc));
	ConfigSet *big = s->ac->next != nullptr ? s : s->next;
	rf_create_configuration(big->ac, &rc);
	KT_EXPECT_EQ(rc.numColumns, 3);
	KT_EXPECT_EQ(rc.parityConfig, '5');
	KT_EXPECT_EQ(rc.sectPerSU, 16u);
	KT_EXPECT_STREQ(rc.devnames[0][0], "/dev/wd0e");
	KT_EXPECT_STREQ(rc.devnames[0][2], "/dev/wd2e");
	KT_EXPECT_STREQ(rc.devnames[0][1], "");
	KT_EXPECT_STREQ(rc.diskQueueType, "fifo");
	free_sets(s);
}

namespace {

DiskQueueData reqs[8];

// Enqueues requests at the given sectors (priority 1, or 0 below zero's
// mark), then dequeues everything; the sectors in the order taken.
void
drain_order(const char *disc, uint64_t arm, const int64_t *secs, int n, uint64_t *out)
{
	const DiskQueueSwitch *sw = rf_GetDiskQueueSwitch(disc);
	void *q = sw->Create(1000);
	if (arm != 0) {
		// Place the arm: one request there, taken at once.
		static DiskQueueData a;
		memset(&a, 0, sizeof(a));
		a.sectorOffset = arm;
		sw->Enqueue(q, &a, 1);
		KT_EXPECT(sw->Dequeue(q) == &a);
	}
	for (int i = 0; i < n; i++) {
		memset(&reqs[i], 0, sizeof(reqs[i]));
		reqs[i].sectorOffset = (uint64_t)(secs[i] < 0 ? -secs[i] : secs[i]);
		reqs[i].numSectors = 1;
		sw->Enqueue(q, &reqs[i], secs[i] < 0 ? RF_IO_LOW_PRIORITY : 1);
	}
	for (int i = 0; i < n; i++) {
		DiskQueueData *p = sw->Peek(q), *d = sw->Dequeue(q);
		KT_EXPECT(p == d);
		out[i] = d != nullptr ? d->sectorOffset : 0;
	}
	KT_EXPECT(sw->Dequeue(q) == nullptr);
	sw->Destroy(q);
}

} // namespace

KTEST(raidframe_dag, queueing_disciplines_pick_in_their_order)
{
	mem_fixture_init();
	rf_ConfigurePools();
	struct Case {
		const char *disc;
		uint64_t arm;
		int n;
		int64_t secs[6];	// negative: low priority
		uint64_t want[6];
	};
	static const Case cases[] = {
		// Normal requests leave before low ones, each list in order.
		{"fifo", 0, 4, {-5, 9, -1, 3}, {9, 3, 5, 1}},
		// Equal distances: the left tail wins.
		{"sstf", 200, 2, {100, 300}, {100, 300}},
		// Low priority alone: the nearest to the arm.
		{"sstf", 500, 3, {-100, -450, -900}, {450, 100, 900}},
		// The scan goes on right, then turns.
		{"scan", 200, 4, {100, 300, 250, 50}, {250, 300, 100, 50}},
		// The circular scan wraps the left list round.
		{"cscan", 200, 4, {100, 300, 250, 50}, {250, 300, 50, 100}},
		{"cscan", 500, 2, {-100, -200}, {100, 200}},
		// A request at the arm is ahead of it, for the normal lists and
		// for the low one alike.
		{"cscan", 200, 3, {150, 200, 300}, {200, 300, 150}},
		{"cscan", 500, 2, {-100, -500}, {500, 100}},
		// One side only: that side.
		{"cvscan", 0, 3, {30, 10, 20}, {10, 20, 30}},
		// Turning costs the penalty (200 here): a request 50 behind waits
		// for one 100 ahead, one just behind goes before one 300 ahead.
		{"cvscan", 500, 2, {450, 600}, {600, 450}},
		{"cvscan", 500, 2, {499, 800}, {499, 800}},
		// At the arm is ahead of it; a request just past is nearer than
		// turning back.
		{"cvscan", 500, 3, {300, 500, 700}, {500, 700, 300}},
		// The average takes the two nearest of each side only: a third
		// far one behind does not send the arm ahead.
		{"cvscan", 500, 5, {499, 498, 0, 900, 950}, {499, 498, 0, 900, 950}},
		// A low request waits until both lists are empty.
		{"cvscan", 0, 3, {-5, 9, 3}, {3, 9, 5}},
		// Into a queue emptied of normal requests, low ones are served.
		{"cvscan", 500, 2, {-100, -700}, {700, 100}},
		{"nosuch", 0, 2, {7, 3}, {7, 3}},
	};
	uint64_t got[6];
	for (const Case &c : cases) {
		drain_order(c.disc, c.arm, c.secs, c.n, got);
		for (int i = 0; i < c.n; i++) {
			if (got[i] != c.want[i])
				printf("%s: position %d\n", c.disc, i);
			KT_EXPECT_EQ(got[i], c.want[i]);
		}
	}
	// Promotion moves one stripe's low requests behind the normal ones.
	const DiskQueueSwitch *sw = rf_GetDiskQueueSwitch("fifo");
	void *q = sw->Create(1000);
	memset(reqs, 0, sizeof(reqs));
	reqs[0].parityStripeID = 4;
	reqs[1].parityStripeID = 5;
	sw->Enqueue(q, &reqs[0], RF_IO_LOW_PRIORITY);
	sw->Enqueue(q, &reqs[1], RF_IO_LOW_PRIORITY);
	sw->Enqueue(q, &reqs[2], 1);
	KT_EXPECT_EQ(sw->Promote(q, 9, 0), 0);
	KT_EXPECT_EQ(sw->Promote(q, 5, 0), 1);
	KT_EXPECT(sw->Dequeue(q) == &reqs[2]);
	KT_EXPECT(sw->Dequeue(q) == &reqs[1]);
	KT_EXPECT(sw->Dequeue(q) == &reqs[0]);
	sw->Destroy(q);
}

namespace {

// Rebuilds rows [from, to) of column col onto disk target from the others.
void
rebuild_rows(u_int ncol, int col, int target, uint64_t S, uint64_t from, uint64_t to)
{
	for (uint64_t b = from * S * BPS; b < to * S * BPS; b++) {
		uint8_t x = 0;
		for (u_int c = 0; c < ncol; c++)
			if ((int)c != col)
				x ^= mem[c][b];
		mem[target][b] = x;
	}
}

} // namespace

// Promotion in every discipline: exactly the low requests of the named
// stripe and unit join the normal ones, the rest stay behind them, and the
// low list takes more afterwards.
KTEST(raidframe_dag, promotion_takes_one_stripe_unit_in_every_discipline)
{
	mem_fixture_init();
	rf_ConfigurePools();
	static const char *const discs[] = {"fifo", "sstf", "scan", "cscan", "cvscan"};
	static const struct {
		uint64_t psid;
		int ru;
		uint64_t sec;
		bool low;
	} in[] = {
		{4, 0, 100, true},	// another stripe
		{5, 0, 300, true},	// promoted
		{5, 1, 200, true},	// another unit of the stripe
		{9, 0, 400, false},	// normal from the start
		{6, 0, 250, true},
		{5, 0, 50, true},	// promoted, the low list's last
		{8, 0, 150, true},	// enqueued after the promotion
	};
	constexpr int N = 7;
	for (const char *disc : discs) {
		const DiskQueueSwitch *sw = rf_GetDiskQueueSwitch(disc);
		void *q = sw->Create(1000);
		memset(reqs, 0, sizeof(reqs));
		for (int i = 0; i < N; i++) {
			reqs[i].parityStripeID = in[i].psid;
			reqs[i].reconUnit = in[i].ru;
			reqs[i].sectorOffset = in[i].sec;
			reqs[i].numSectors = 1;
			if (i < N - 1)
				sw->Enqueue(q, &reqs[i], in[i].low ? RF_IO_LOW_PRIORITY : 1);
		}
		KT_EXPECT_EQ(sw->Promote(q, 5, 2), 0);
		KT_EXPECT_EQ(sw->Promote(q, 7, 0), 0);
		KT_EXPECT_EQ(sw->Promote(q, 9, 0), 0);	// normal already
		KT_EXPECT_EQ(sw->Promote(q, 5, 0), 2);
		KT_EXPECT_EQ(sw->Promote(q, 5, 0), 0);
		sw->Enqueue(q, &reqs[N - 1], RF_IO_LOW_PRIORITY);
		// The first three out are the normal one and the promoted two, in
		// the discipline's order.
		int seen[N] = {};
		for (int k = 0; k < N; k++) {
			DiskQueueData *p = sw->Peek(q), *d = sw->Dequeue(q);
			KT_ASSERT(d != nullptr);
			KT_EXPECT(p == d);
			int i = (int)(d - reqs);
			KT_ASSERT(i >= 0 && i < N);
			seen[i]++;
			bool first = i == 1 || i == 3 || i == 5;
			if (first != (k < 3))
				printf("%s: request %d taken at %d\n", disc, i, k);
			KT_EXPECT_EQ(first, k < 3);
		}
		for (int i = 0; i < N; i++)
			KT_EXPECT_EQ(seen[i], 1);
		KT_EXPECT(sw->Dequeue(q) == nullptr);
		KT_EXPECT(sw->Peek(q) == nullptr);
		sw->Destroy(q);
	}
}

KTEST(raidframe_dag, writes_during_a_rebuild_reach_the_rebuilt_rows)
{
	const u_int ncol = 4;
	const uint64_t S = 8;
	setup('5', ncol, S);
	uint64_t total = arr.totalSectors, rows = arr.layout.stripeUnitsPerDisk;
	size_t bytes = total * BPS;
	uint8_t *model = (uint8_t *)kmem_zalloc(bytes, KM_SLEEP);
	uint8_t *io = (uint8_t *)kmem_alloc(48 * BPS, KM_SLEEP);
	auto writes = [&](int count) {
		for (int i = 0; i < count; i++) {
			uint64_t n = 1 + rnd(40), a = rnd(total - n);
			for (uint64_t k = 0; k < n * BPS; k++)
				io[k] = (uint8_t)rnd(256);
			KT_ASSERT_EQ(rf_DagAccess(&arr, 'w', a, n, io), 0);
			memcpy(model + a * BPS, io, n * BPS);
		}
	};
	writes(100);
	// Column 1 is being rebuilt onto the spare (disk 4), half way through.
	fail(1);
	disks[1].status = RF_COMP_RECONSTRUCTING;
	disks[4].status = RF_COMP_USED_SPARE;
	arr.status = RF_ARRAY_RECONSTRUCTING;
	arr.reconTarget = 4;
	arr.reconColumn = 1;
	// The run's map says the first half is rebuilt.
	ReconDescriptor *desc = rf_AllocRaidReconDesc(&arr, 1, &disks[4], 0, 4);
	ReconControl *rc = rf_MakeReconControl(desc, 1, 4);
	arr.reconControl = rc;
	for (uint64_t u = 0; u < rows / 2; u++)
		rf_ReconMapUpdate(&arr, rc->reconMap, u * S, u * S + S - 1);
	rebuild_rows(ncol, 1, 4, S, 0, rows / 2);
	writes(150);
	// The rest of the rebuild, then the spare serves the column.
	rebuild_rows(ncol, 1, 4, S, rows / 2, rows);
	disks[1].status = RF_COMP_SPARED;
	disks[1].spareCol = 4;
	arr.numFailures = 0;
	arr.status = RF_ARRAY_OPTIMAL;
	arr.reconTarget = -1;
	arr.reconControl = nullptr;
	rf_FreeReconControl(&arr, rc);
	rf_FreeReconDesc(desc);
	for (uint64_t a = 0; a < total; a += 48) {
		uint64_t n = total - a < 48 ? total - a : 48;
		KT_ASSERT_EQ(rf_DagAccess(&arr, 'r', a, n, io), 0);
		KT_EXPECT(memcmp(model + a * BPS, io, n * BPS) == 0);
	}
	kmem_free(model, bytes);
	kmem_free(io, 48 * BPS);
}

KTEST(raidframe_dag, access_statistics_buckets_and_switch)
{
	static RaidArray a;
	memset(&a, 0, sizeof(a));
	AccTraceEntry t = {};
	t.totalUs = 7300;
	t.diskWaitUs = 100001;
	t.physIOCount = 3;
	rf_LogTraceRec(&a, &t);
	KT_EXPECT_EQ(a.accTotals.numLogEntries, 0u);	// not kept
	a.keepAccTotals = 1;
	rf_LogTraceRec(&a, &t);
	KT_EXPECT_EQ(a.accTotals.totalHistogram[1], 1u);
	KT_EXPECT_EQ(a.accTotals.diskWaitHistogram[20], 1u);
	KT_EXPECT_EQ(a.accTotals.bigValues, 1u);
	KT_EXPECT_EQ(a.accTotals.physIOCount, 3u);
	t.totalUs = 1200000;
	t.diskWaitUs = 100000;
	rf_LogTraceRec(&a, &t);
	KT_EXPECT_EQ(a.accTotals.totalHistogram[200], 1u);
	KT_EXPECT_EQ(a.accTotals.bigValues, 1u);
	KT_EXPECT_EQ(a.accTotals.userRecCount, 2u);
	KT_EXPECT_EQ(a.accTotals.totalUs, 1207300u);
	t.reconAccess = 1;
	t.reconStartToFetchUs = 5;
	rf_LogTraceRec(&a, &t);
	KT_EXPECT_EQ(a.accTotals.reconRecCount, 1u);
	KT_EXPECT_EQ(a.accTotals.reconStartToFetchUs, 5u);
	KT_EXPECT_EQ(a.accTotals.reconPhysIOCount, 3u);
	KT_EXPECT_EQ(a.accTotals.userRecCount, 2u);
	KT_EXPECT_EQ(a.accTotals.numLogEntries, 3u);
}

KTEST(raidframe_dag, tunables_from_debug_settings_and_back_to_defaults)
{
	static char vars[RF_MAXDBGV][RF_MAXDBGVLEN];
	memset(vars, 0, sizeof(vars));
	strlcpy(vars[0], "lockTableSize 0x10", RF_MAXDBGVLEN);
	strlcpy(vars[1], "\t raidSectorOffset\t-5", RF_MAXDBGVLEN);
	strlcpy(vars[2], "suppressLocksAndLargeWrites", RF_MAXDBGVLEN);	// no value: 0
	strlcpy(vars[3], "sizePercentage 50junk", RF_MAXDBGVLEN);
	// Fifty characters without a terminator are one whole entry.
	memset(vars[4], 'x', RF_MAXDBGVLEN);
	strlcpy(vars[6], "diskDebug 1", RF_MAXDBGVLEN);	// after the empty entry 5
	rf_suppressLocksAndLargeWrites = 7;
	rf_ApplyDebugSettings(vars);
	KT_EXPECT_EQ(rf_lockTableSize, 16);
	KT_EXPECT_EQ(rf_raidSectorOffset, -5);
	KT_EXPECT_EQ(rf_suppressLocksAndLargeWrites, 0);
	KT_EXPECT_EQ(rf_sizePercentage, 50);
	KT_EXPECT_EQ(rf_diskDebug, 0);
	rf_ResetDebugOptions();
	KT_EXPECT_EQ(rf_lockTableSize, 256);
	KT_EXPECT_EQ(rf_raidSectorOffset, 0);
	KT_EXPECT_EQ(rf_sizePercentage, 100);
	KT_EXPECT_EQ(rf_protectedSectors, 64);
	KT_EXPECT_EQ(rf_maxNumTraces, -1);
	struct {
		const char *s;
		int atoi, htoi;
	} nums[] = {{"", 0, 0}, {"-12x", -12, 0}, {"fF", 0, 255}, {"10", 10, 16},
	    {"4294967297", 1, (int)0x94967297u}};
	for (auto &n : nums) {
		KT_EXPECT_EQ(rf_atoi(n.s), n.atoi);
		KT_EXPECT_EQ(rf_htoi(n.s), n.htoi);
	}
	KT_EXPECT(*rf_find_non_white(" \t a") == 'a');
	KT_EXPECT(*rf_find_white("ab c") == ' ');
	KT_EXPECT(*rf_find_white("abc") == '\0');
}

namespace {

int acc_done[8];
int acc_err[8];
int acc_order[8];
int nacc_done;

void
acc_end(void *arg, int error)
{
	int i = (int)(intptr_t)arg;
	acc_done[i] = 1;
	acc_err[i] = error;
	acc_order[nacc_done++] = i;
}

int
start(int id, char type, uint64_t a, uint64_t n, uint8_t *buf)
{
	return rf_StartAccess(&arr, type, a, n, buf, 0, acc_end, (void *)(intptr_t)id);
}

// Ends the held requests one by one, in the order they went out.
int ended;
void
end_all()
{
	while (ended < nheld) {
		end_held(ended++);
		settle();
	}
}

} // namespace

KTEST(raidframe_dag, accesses_run_together_unless_their_stripes_conflict)
{
	static uint8_t a[4 * BPS], b[4 * BPS], c[24 * BPS], d[72 * BPS], back[8 * BPS];
	setup('5', 4, 8);
	arr.totalSectors = arr.layout.totalStripes * arr.layout.dataSectorsPerStripe;
	arr.componentDispatch = hold_dispatch;
	KT_ASSERT_EQ(rf_ConfigureDiskQueues(&arr, "fifo", 4), 0);
	memset(acc_done, 0, sizeof(acc_done));
	nacc_done = ended = 0;
	memset(a, 0xa1, sizeof(a));
	memset(b, 0xb2, sizeof(b));
	// A small write of sectors 0-3 reads old data and parity.
	KT_ASSERT_EQ(start(0, 'w', 0, 4, a), 0);
	KT_EXPECT_EQ(nheld, 2);
	// An overlapping write of the same stripe waits for A's stripe lock.
	KT_ASSERT_EQ(start(1, 'w', 2, 4, b), 0);
	KT_EXPECT_EQ(nheld, 2);
	// A read of the next stripe runs beside A.
	KT_ASSERT_EQ(start(2, 'r', 24, 24, c), 0);
	KT_EXPECT_EQ(nheld, 5);
	KT_EXPECT_EQ(arr.accessesInFlight, 3u);
	// Nothing of B goes out before A has ended.
	bool early = false;
	while (ended < nheld) {
		end_held(ended++);
		settle();
		for (int i = 0; i < nheld; i++)
			if (!acc_done[0] && held[i]->sectorOffset == 2)
				early = true;
	}
	KT_EXPECT(!early);
	KT_ASSERT_EQ(nacc_done, 3);
	KT_EXPECT_EQ(acc_err[0] | acc_err[1] | acc_err[2], 0);
	int pos[3];
	for (int i = 0; i < 3; i++)
		pos[acc_order[i]] = i;
	KT_EXPECT(pos[0] < pos[1]);
	KT_EXPECT_EQ(arr.accessesInFlight, 0u);
	KT_EXPECT_EQ(arr.accessesOutstanding, 0);
	// An access over three stripes sends all three stripes' reads at once.
	int before = nheld;
	KT_ASSERT_EQ(start(3, 'r', 0, 72, d), 0);
	KT_EXPECT_EQ(nheld - before, 9);
	end_all();
	KT_EXPECT_EQ(acc_done[3], 1);
	// Suspensions: none running, so at once; nested, the parked access
	// goes only when the last one ends.
	KT_EXPECT_EQ(rf_SuspendNewRequestsAndWait(&arr), 0);
	KT_EXPECT_EQ(rf_SuspendNewRequestsAndWait(&arr), 0);
	before = nheld;
	KT_ASSERT_EQ(start(4, 'r', 0, 8, back), 0);
	KT_EXPECT_EQ(nheld, before);
	KT_EXPECT_EQ(arr.accessesInFlight, 0u);
	rf_ResumeNewRequests(&arr);
	KT_EXPECT_EQ(nheld, before);
	rf_ResumeNewRequests(&arr);
	KT_EXPECT_EQ(nheld, before + 1);
	end_all();
	KT_EXPECT_EQ(acc_done[4], 1);
	// The bytes: A's first two sectors, then B's, and parity holds.
	arr.componentDispatch = nullptr;
	KT_ASSERT_EQ(rf_DagAccess(&arr, 'r', 0, 8, back), 0);
	KT_EXPECT(memcmp(back, a, 2 * BPS) == 0);
	KT_EXPECT(memcmp(back + 2 * BPS, b, 4 * BPS) == 0);
	KT_EXPECT(parity_holds('5', 4, -1));
	// Outside the array: refused at once, nothing started.
	KT_EXPECT_EQ(start(5, 'r', arr.totalSectors, 1, back), EIO);
	KT_EXPECT_EQ(acc_done[5], 0);
}

KTEST(raidframe_dag, execution_time_runs_from_the_dags_dispatch)
{
	static uint8_t a[4 * BPS], b[4 * BPS];
	setup('5', 4, 8);
	arr.totalSectors = arr.layout.totalStripes * arr.layout.dataSectorsPerStripe;
	arr.componentDispatch = hold_dispatch;
	KT_ASSERT_EQ(rf_ConfigureDiskQueues(&arr, "fifo", 4), 0);
	arr.keepAccTotals = 1;
	memset(acc_done, 0, sizeof(acc_done));
	nacc_done = ended = 0;
	// A's DAG is at its components for 1 ms; B waits for A's stripe lock
	// meanwhile and then spends 0.3 ms there.
	KT_ASSERT_EQ(start(0, 'w', 0, 4, a), 0);
	KT_ASSERT_EQ(start(1, 'w', 2, 4, b), 0);
	hw_delay_ns(1000000);
	while (!acc_done[0] && ended < nheld) {
		end_held(ended++);
		settle();
	}
	KT_ASSERT_EQ(acc_done[0], 1);
	hw_delay_ns(300000);
	end_all();
	KT_ASSERT_EQ(acc_done[1], 1);
	const AccTotals &t = arr.accTotals;
	KT_EXPECT_EQ(t.userRecCount, 2u);
	KT_EXPECT_EQ(t.totalUs, 1000u + 1300u);
	KT_EXPECT_EQ(t.execUs, 1000u + 300u);
	KT_EXPECT_EQ(t.dagRetryUs, 0u);
	// The XOR nodes' time is part of the execution.
	KT_EXPECT_LE(t.xorUs, t.execUs);
	arr.componentDispatch = nullptr;
}

KTEST(raidframe_dag, nway_xor_folds_every_source_and_counts_its_width)
{
	enum { WORDS = 131 };
	static uint32_t store[RF_NWAYXOR_MAX + 2][WORDS + 16] __attribute__((aligned(32)));
	ReconBuffer rb[RF_NWAYXOR_MAX + 1];
	ReconBuffer *src[RF_NWAYXOR_MAX];
	KT_EXPECT(nWayXorFuncs[0] == nullptr);
	rf_ConfigureNWayXor();
	for (int n = 1; n <= RF_NWAYXOR_MAX; n++) {
		// The destination starts one word past a cache line, so the
		// alignment run, the unrolled part and the tail all run.
		uint32_t *dst = &store[0][1];
		uint32_t want[WORDS];
		for (int w = 0; w < WORDS; w++)
			want[w] = dst[w] = 0x01010101u * (uint32_t)w;
		for (int k = 0; k < n; k++) {
			uint32_t *s = &store[k + 1][k & 3];
			for (int w = 0; w < WORDS; w++) {
				s[w] = (uint32_t)(w * 2654435761u) ^ (uint32_t)(k << 24);
				want[w] ^= s[w];
			}
			memset(&rb[k], 0, sizeof(rb[k]));
			rb[k].buffer = (uint8_t *)s;
			src[k] = &rb[k];
		}
		memset(&rb[RF_NWAYXOR_MAX], 0, sizeof(rb[0]));
		rb[RF_NWAYXOR_MAX].buffer = (uint8_t *)dst;
		uint32_t guard = store[0][1 + WORDS];
		nWayXorFuncs[n](src, &rb[RF_NWAYXOR_MAX], WORDS);
		KT_EXPECT_EQ(memcmp(dst, want, sizeof(want)), 0);
		KT_EXPECT_EQ(store[0][1 + WORDS], guard);	// nothing past the length
		KT_EXPECT_EQ(callcount[n], 1);
	}
	KT_EXPECT_EQ(callcount[0], 0);
	rf_ConfigureNWayXor();
	KT_EXPECT_EQ(callcount[3], 0);
}

KTEST(raidframe_dag, dag_buffers_are_whole_units_and_refill_the_emergency_lists)
{
	setup('5', 4, 32);
	KT_ASSERT_EQ(rf_AllocEmergBuffers(&arr), 0);
	// Four columns of 32-sector units: 40 units and 10 rows kept back.
	KT_EXPECT_EQ(arr.numEmergencyBuffers, 40);
	KT_EXPECT_EQ(arr.iobufCount, 40);
	KT_EXPECT_EQ(arr.numEmergencyStripeBuffers, 10);
	KT_EXPECT_EQ(arr.stripebufCount, 10);
	// Any size up to a unit gets a unit, up to a row a row (a whole row is
	// a row buffer, not plain memory of the same size); zeroed.
	struct {
		size_t ask, got;
		int kind;
	} sizes[] = {{1, 16384, RF_ALLOC_IOBUF}, {16384, 16384, RF_ALLOC_IOBUF},
	    {16385, 65536, RF_ALLOC_STRIPEBUF}, {65536, 65536, RF_ALLOC_STRIPEBUF},
	    {65537, 65537, RF_ALLOC_PLAIN}};
	DAGHeader *h = rf_InitHdrNode(&arr);
	int k = 0;
	for (auto &c : sizes) {
		auto *p = (uint8_t *)rf_AllocBuffer(&arr, h, c.ask);
		KT_EXPECT_EQ(h->allocList->sizes[k], c.got);
		KT_EXPECT_EQ(h->allocList->kinds[k], c.kind);
		KT_EXPECT(h->allocList->pointers[k] == p);
		KT_EXPECT(p[0] == 0 && p[c.got - 1] == 0);
		k++;
	}
	KT_EXPECT_EQ(h->allocList->numPointers, k);
	// With the lists full, freed buffers go back to memory.
	rf_FreeDAG(h);
	KT_EXPECT_EQ(arr.iobufCount, 40);
	KT_EXPECT_EQ(arr.stripebufCount, 10);
	// Lists short of buffers take a DAG's buffers back when it is freed.
	for (int i = 0; i < 3; i++) {
		VPListElem *e = arr.iobufList;
		arr.iobufList = e->next;
		arr.iobufCount--;
		kmem_free(e->p, 16384);
		rf_FreeVPListElem(e);
	}
	h = rf_InitHdrNode(&arr);
	for (int i = 0; i < 5; i++)
		rf_AllocBuffer(&arr, h, 512);
	rf_FreeDAG(h);
	KT_EXPECT_EQ(arr.iobufCount, 40);
	// Memory that cannot be had at once: units and rows come off their
	// lists, zeroed, one each; plain memory is waited for; all go back.
	{
		h = rf_InitHdrNode(&arr);
		void *unit = arr.iobufList->p, *row = arr.stripebufList->p;
		memset(unit, 0x5a, 16384);
		memset(row, 0x5a, 65536);
		ktest_allocfail_from(1);
		auto *u = (uint8_t *)rf_AllocBuffer(&arr, h, 100);
		const int iobufs = arr.iobufCount, stripebufs = arr.stripebufCount;
		auto *w = (uint8_t *)rf_AllocBuffer(&arr, h, 20000);
		auto *q = (uint8_t *)rf_AllocBuffer(&arr, h, 70000);
		KT_EXPECT(ktest_allocfail_off() >= 2);
		KT_EXPECT(u == unit);
		KT_EXPECT(w == row);
		KT_EXPECT(q != nullptr);
		KT_EXPECT(u[0] == 0 && u[16383] == 0);
		KT_EXPECT(w[0] == 0 && w[65535] == 0);
		KT_EXPECT_EQ(iobufs, 39);
		KT_EXPECT_EQ(stripebufs, 10);
		KT_EXPECT_EQ(arr.iobufCount, 39);
		KT_EXPECT_EQ(arr.stripebufCount, 9);
		rf_FreeDAG(h);
		KT_EXPECT_EQ(arr.iobufCount, 40);
		KT_EXPECT_EQ(arr.stripebufCount, 10);
	}
	// Accesses run as before over the kept buffers.
	static uint8_t io[64 * BPS], back[64 * BPS];
	for (size_t i = 0; i < sizeof(io); i++)
		io[i] = (uint8_t)(i * 7);
	KT_ASSERT_EQ(rf_DagAccess(&arr, 'w', 16, 64, io), 0);
	KT_ASSERT_EQ(rf_DagAccess(&arr, 'r', 16, 64, back), 0);
	KT_EXPECT_EQ(memcmp(io, back, sizeof(io)), 0);
	KT_EXPECT(parity_holds('5', 4, -1));
	// Every record the accesses took is back in its pool.
	struct pool *pools[] = {&rf_pools.dqd, &rf_pools.rad, &rf_pools.dagh, &rf_pools.dagnode,
	    &rf_pools.daglist, &rf_pools.stripelock, &rf_pools.asmhdr, &rf_pools.asm_,
	    &rf_pools.pda, &rf_pools.alloclist, &rf_pools.mcpair, &rf_pools.callback,
	    &rf_pools.dagpcache};
	for (struct pool *p : pools)
		KT_EXPECT_EQ(p->pr_nout, 0u);
	KT_EXPECT_GT(rf_pools.stripelock.pr_nget, 0u);
	KT_EXPECT_STREQ(rf_pools.dqd.pr_wchan, "rf_dqd_pl");
	KT_EXPECT_GT(rf_pools.pda.pr_nget, 0u);
	KT_EXPECT_GT(rf_pools.mcpair.pr_nget, 1u);
	rf_FreeEmergBuffers(&arr);
	KT_EXPECT(arr.iobufList == nullptr && arr.stripebufList == nullptr);
	KT_EXPECT_EQ(arr.iobufCount + arr.stripebufCount, 0);
}

namespace {

// The console of the switches' test, kept whole.
char conbuf[32768];
size_t conlen;

void
con_putc(int c)
{
	if (conlen < sizeof(conbuf) - 1)
		conbuf[conlen++] = (char)c;
	conbuf[conlen] = '\0';
}

// Runs one access of eight sectors at 8 with only the named switch on and
// tells whether the console then holds the text.
bool
switch_shows(int *sw, char type, const char *want)
{
	static uint8_t io[8 * BPS];
	conlen = 0;
	conbuf[0] = '\0';
	*sw = 1;
	int e = rf_DagAccess(&arr, type, 8, 8, io);
	*sw = sw == &rf_validateVisitedDebug ? 1 : 0;
	if (e != 0 || strstr(conbuf, want) == nullptr) {
		ktest_fail_strings(__FILE__, __LINE__, "switch output", want, conbuf);
		return false;
	}
	return true;
}

int reqs_ended;

void
req_end(void *, int)
{
	reqs_ended++;
}

} // namespace

KTEST(raidframe_dag, debug_switches_show_what_they_name)
{
	setup('5', 4, 8);
	KT_ASSERT_EQ(rf_ConfigureDiskQueues(&arr, "fifo", 1), 0);
	rf_ResetDebugOptions();
	void (*old)(int) = v_putc;
	v_putc = con_putc;
	// All off: an access prints nothing.
	static uint8_t io[8 * BPS];
	conlen = 0;
	conbuf[0] = '\0';
	KT_EXPECT_EQ(rf_DagAccess(&arr, 'w', 8, 8, io), 0);
	KT_EXPECT_EQ(conlen, 0u);
	struct {
		int *sw;
		char type;
		const char *want;
	} cases[] = {
		{&rf_accessDebug, 'w', "raid0: access w start 8 count 8 done, error 0\n"},
		{&rf_printStatesDebug, 'r', "state CreateDAG\n"},
		{&rf_mapDebug, 'r', "data col 1 sector 0 count 8 raid address 8\n"},
		{&rf_dagDebug, 'w', "raid0: stripe 0, raid addresses 8-15: SmallWriteDAG\n"},
		{&rf_printDAGsDebug, 'w', "DAG SmallWriteDAG:"},
		{&rf_engineDebug, 'r', "raid0: firing node"},
		{&rf_queueDebug, 'w', "raid0: col 1 sends w sector 0 count 8, 1 outstanding\n"},
		{&rf_queueDebug, 'r', "raid0: col 1 completed a request, 0 outstanding\n"},
		{&rf_stripeLockDebug, 'w', "stripe lock 0: w [0-7] released\n"},
		{&rf_memDebug, 'w', " bytes taken\n"},
		{&rf_validateDAGDebug, 'w', ""},
	};
	for (auto &c : cases)
		KT_EXPECT(switch_shows(c.sw, c.type, c.want));
	// Requests waiting for room at their component, and the discipline's pick.
	arr.componentDispatch = hold_dispatch;
	static uint8_t b[2][8 * BPS];
	DiskQueueData *req[2];
	for (int i = 0; i < 2; i++)
		req[i] = rf_CreateDiskQueueData('r', 16 * (uint64_t)i, 8, b[i], 0, 0, req_end,
		    nullptr, &arr);
	conlen = 0;
	rf_queueDebug = rf_fifoDebug = 1;
	rf_DiskIOEnqueue(&arr.queues[1], req[0], RF_IO_NORMAL_PRIORITY);
	rf_DiskIOEnqueue(&arr.queues[1], req[1], RF_IO_NORMAL_PRIORITY);
	end_held(0);
	settle();
	end_held(1);
	settle();
	rf_queueDebug = rf_fifoDebug = 0;
	arr.componentDispatch = nullptr;
	for (int i = 0; i < 2; i++)
		rf_FreeDiskQueueData(req[i]);
	KT_EXPECT(strstr(conbuf, "raid0: col 1 queues r sector 16 count 8 priority 1, 1 "
				 "waiting\n") != nullptr);
	KT_EXPECT(strstr(conbuf, "raid0: fifo on col 1 chose sector 16 (last 0)\n") != nullptr);
	KT_EXPECT_EQ(reqs_ended, 2);
	// Suspensions of new accesses.
	conlen = 0;
	rf_quiesceDebug = 1;
	rf_SuspendNewRequestsAndWait(&arr);
	rf_ResumeNewRequests(&arr);
	rf_quiesceDebug = 0;
	KT_EXPECT(strstr(conbuf, "raid0: holding new accesses off, waiting for 0\n") != nullptr);
	KT_EXPECT(strstr(conbuf, "raid0: letting new accesses in, 0 parked\n") != nullptr);
	// The builder of a degraded stripe names the failed run it works around.
	fail(1);
	KT_EXPECT(switch_shows(&rf_degDagDebug, 'r', "around failed col 1 sector 0 count 8\n"));
	v_putc = old;
}

KTEST(raidframe_dag, dag_validation_finds_edges_that_disagree)
{
	setup('5', 4, 8);
	rf_ResetDebugOptions();
	void (*old)(int) = v_putc;
	v_putc = con_putc;
	// A well-formed DAG of three nodes in a row passes.
	DAGHeader *h = rf_InitHdrNode(&arr);
	h->creator = "TestDAG";
	DAGNode *a = rf_AllocDAGNode(h), *b = rf_AllocDAGNode(h), *t = rf_AllocDAGNode(h);
	rf_InitNode(a, NODE_WAIT, 0, rf_NullNodeFunc, rf_NullNodeUndoFunc, nullptr, 1, 0, 0, 0, h,
	    "Nil");
	rf_InitNode(b, NODE_WAIT, 1, rf_NullNodeFunc, rf_NullNodeUndoFunc, nullptr, 1, 1, 0, 0, h,
	    "Cmt");
	rf_InitNode(t, NODE_WAIT, 0, rf_TerminateFunc, rf_TerminateUndoFunc, nullptr, 0, 1, 0, 0, h,
	    "Trm");
	h->numSuccessors = 1;
	h->successors[0] = a;
	a->successors[0] = b;
	b->antecedents[0] = a;
	b->successors[0] = t;
	t->antecedents[0] = b;
	conlen = 0;
	conbuf[0] = '\0';
	KT_EXPECT_EQ(rf_ValidateDAG(h), 0);
	KT_EXPECT_EQ(conlen, 0u);
	// A successor that does not name its antecedent back.
	t->antecedents[0] = a;
	KT_EXPECT_EQ(rf_ValidateDAG(h), 2);
	KT_EXPECT(strstr(conbuf, "Invalid DAG TestDAG: node Trm does not list Cmt as its "
				 "antecedent\n") != nullptr);
	KT_EXPECT(strstr(conbuf, "Invalid DAG TestDAG: node Nil does not list Trm as its "
				 "successor\n") != nullptr);
	t->antecedents[0] = b;
	// A node nothing leads to: only the visited check sees it.
	DAGNode *x = rf_AllocDAGNode(h);
	rf_InitNode(x, NODE_WAIT, 0, rf_NullNodeFunc, rf_NullNodeUndoFunc, nullptr, 0, 0, 0, 0, h,
	    "Lost");
	rf_validateVisitedDebug = 0;
	KT_EXPECT_EQ(rf_ValidateDAG(h), 0);
	rf_validateVisitedDebug = 1;
	conlen = 0;
	KT_EXPECT_EQ(rf_ValidateDAG(h), 1);
	KT_EXPECT(strstr(conbuf, "Invalid DAG TestDAG: node Lost cannot be reached\n") != nullptr);
	// The marks of the walk are gone again.
	for (DAGNode *n = h->nodes; n != nullptr; n = n->listNext)
		KT_EXPECT_EQ(n->nodeFlags, 0);
	rf_FreeDAG(h);
	v_putc = old;
}

KTEST(raidframe_dag, allocation_lists_chain_records_of_twenty)
{
	setup('5', 4, 8);
	DAGHeader *h = rf_InitHdrNode(&arr);
	unsigned before = rf_pools.alloclist.pr_nout;
	for (int i = 0; i < 45; i++)
		rf_AllocBuffer(&arr, h, 100000);	// larger than a row: plain memory
	int recs = 0, slots = 0;
	for (AllocList *l = h->allocList; l != nullptr; l = l->next) {
		recs++;
		slots += l->numPointers;
	}
	KT_EXPECT_EQ(recs, 3);
	KT_EXPECT_EQ(slots, 45);
	KT_EXPECT_EQ(rf_pools.alloclist.pr_nout, before + 3);
	rf_FreeDAG(h);
	KT_EXPECT_EQ(rf_pools.alloclist.pr_nout, before);
	// Nodes with more edges than their own blocks hold borrow a pooled one.
	h = rf_InitHdrNode(&arr);
	DAGNode *n = rf_AllocDAGNode(h);
	rf_InitNode(n, NODE_WAIT, 0, rf_NullNodeFunc, rf_NullNodeUndoFunc, nullptr, 30, 20, 50, 0, h,
	    "Big");
	KT_EXPECT_EQ(rf_pools.dagpcache.pr_nout, 2u);
	DAGNode *m = rf_AllocDAGNode(h);
	rf_InitNode(m, NODE_WAIT, 0, rf_NullNodeFunc, rf_NullNodeUndoFunc, nullptr, 100, 20, 90, 0, h,
	    "Huge");
	KT_EXPECT_EQ(rf_pools.dagpcache.pr_nout, 2u);	// beyond the cache: plain memory
	rf_FreeDAG(h);
	KT_EXPECT_EQ(rf_pools.dagpcache.pr_nout, 0u);
}

namespace {

// Random data on every column, then each row's parity made right, so that
// a test can spoil the parity of chosen rows.
void
fill_with_right_parity(u_int ncol)
{
	uint64_t S = arr.layout.sectorsPerStripeUnit;
	for (u_int c = 0; c < ncol; c++)
		for (uint64_t b = 0; b < DSECT * BPS; b++)
			mem[c][b] = (uint8_t)rnd(256);
	for (uint64_t row = 0; row < DSECT / S; row++) {
		int pc;
		uint64_t ps;
		arr.layout.map->MapParity(&arr, row * arr.layout.dataSectorsPerStripe, &pc, &ps, 0);
		for (uint64_t b = row * S * BPS; b < (row + 1) * S * BPS; b++) {
			uint8_t x = 0;
			for (u_int c = 0; c < ncol; c++)
				if ((int)c != pc)
					x ^= mem[c][b];
			mem[pc][b] = x;
		}
	}
}

// The parity unit of a row.
uint8_t *
parity_of_row(uint64_t row)
{
	int pc;
	uint64_t ps;
	arr.layout.map->MapParity(&arr, row * arr.layout.dataSectorsPerStripe, &pc, &ps, 0);
	return mem[pc] + ps * BPS;
}

// The worst verification result of the stripe holding an array address.
int
verify_stripe(uint64_t a, int correct)
{
	AccessStripeMapHeader *h = rf_MapAccess(&arr, a, arr.layout.dataSectorsPerStripe, nullptr, 0);
	int v = rf_VerifyParity(&arr, h->stripeMap, correct, 0);
	rf_FreeAccessStripeMap(h);
	return v;
}

void
console_to_buffer(void (**old)(int))
{
	*old = v_putc;
	v_putc = con_putc;
	conlen = 0;
	conbuf[0] = '\0';
}

} // namespace

// The first-come discipline checks its count against the disk queue's:
// silent while they agree, both lines of numbers when they do not.
KTEST(raidframe_dag, fifo_reports_a_queue_length_it_does_not_hold)
{
	mem_fixture_init();
	rf_ConfigurePools();
	struct Case {
		int	queueLength;	// the disk queue's count at the third enqueue
		int	pri;
		const char *want;	// nullptr: nothing printed
	};
	static const Case cases[] = {
		{3, 1, nullptr},
		{3, RF_IO_LOW_PRIORITY, nullptr},
		{5, 1, "Queue lengths differ!: 2 1 5\n7 9 4\n"},
		{2, RF_IO_LOW_PRIORITY, "Queue lengths differ!: 1 2 2\n7 9 4\n"},
	};
	const DiskQueueSwitch *sw = rf_GetDiskQueueSwitch("fifo");
	for (const Case &c : cases) {
		DiskQueue dq;
		memset(&dq, 0, sizeof(dq));
		dq.numOutstanding = 7;
		dq.maxOutstanding = 9;
		dq.column = 4;
		void *h = sw->Create(1000);
		memset(reqs, 0, sizeof(reqs));
		void (*old)(int);
		console_to_buffer(&old);
		dq.queueLength = 1;
		reqs[0].queue = &dq;
		sw->Enqueue(h, &reqs[0], 1);
		dq.queueLength = 2;
		reqs[1].queue = &dq;
		sw->Enqueue(h, &reqs[1], RF_IO_LOW_PRIORITY);
		dq.queueLength = c.queueLength;
		reqs[2].queue = &dq;
		sw->Enqueue(h, &reqs[2], c.pri);
		v_putc = old;
		if (c.want == nullptr)
			KT_EXPECT_EQ(conlen, 0u);
		else
			KT_EXPECT_STREQ(conbuf, c.want);
		// The request is queued all the same.
		for (int i = 0; i < 3; i++)
			KT_EXPECT(sw->Dequeue(h) != nullptr);
		KT_EXPECT(sw->Dequeue(h) == nullptr);
		sw->Destroy(h);
	}
}

KTEST(raidframe_dag, xor_parity_verification_reports_the_first_wrong_byte)
{
	static const char levels[] = {'5', '4'};
	for (char level : levels) {
		setup(level, 4, 8);
		fill_with_right_parity(4);
		void (*old)(int);
		console_to_buffer(&old);
		uint64_t D = arr.layout.dataSectorsPerStripe;
		KT_EXPECT_EQ(verify_stripe(3 * D, 0), RF_PARITY_GOOD);
		uint8_t *p = parity_of_row(3);
		uint8_t right10 = p[10], right20 = p[20];
		p[10] ^= 0x11;
		p[20] ^= 0x22;
		char want[128];
		snprintf(want, sizeof(want),
		    "Parity verify error: byte 10 of parity is 0x%x should be 0x%x\n", p[10], right10);
		KT_EXPECT_EQ(verify_stripe(3 * D + 5, 0), RF_PARITY_WRONG);
		KT_EXPECT(strstr(conbuf, want) != nullptr);
		KT_EXPECT(strstr(conbuf, "byte 20") == nullptr);	// only the first difference
		KT_EXPECT_EQ(p[10], right10 ^ 0x11);	// nothing written
		conlen = 0;
		conbuf[0] = '\0';
		KT_EXPECT_EQ(verify_stripe(3 * D, 1), RF_PARITY_FIXED);
		KT_EXPECT_EQ(conlen, 0u);	// correcting says nothing
		KT_EXPECT_EQ(p[10], right10);
		KT_EXPECT_EQ(p[20], right20);
		KT_EXPECT_EQ(verify_stripe(3 * D, 0), RF_PARITY_GOOD);
		KT_EXPECT(parity_holds(level, 4, -1));
		parity_of_row(5)[0] ^= 1;
		KT_EXPECT_EQ(verify_stripe(5 * D, 0), RF_PARITY_WRONG);
		// An unreadable data unit: nothing can be said of the stripe (and
		// the engine takes the column for failed).
		fault[1] = {4 * 8, 4 * 8 + 1};
		KT_EXPECT_EQ(verify_stripe(4 * D, 1), RF_PARITY_UNCHECKABLE);
		KT_EXPECT(strstr(conbuf, "Unable to verify parity:  can't read the stripe\n") != nullptr);
		fault[1] = {0, 0};
		// A stripe on a dead component is passed over as good.
		if (!rf_dead_disk(disks[1].status))
			fail(1);
		KT_EXPECT_EQ(verify_stripe(5 * D, 0), RF_PARITY_GOOD);
		v_putc = old;
	}
}

KTEST(raidframe_dag, parity_rewrite_mends_the_stripes_of_its_range)
{
	setup('5', 4, 8);
	fill_with_right_parity(4);
	void (*old)(int);
	console_to_buffer(&old);
	uint64_t D = arr.layout.dataSectorsPerStripe;
	static const uint64_t spoiled[] = {2, 3, 4, 6};
	for (uint64_t row : spoiled)
		parity_of_row(row)[100] ^= 0xff;
	// From inside stripe 2 to the first sector of stripe 4: stripes 2, 3
	// and 4, and not 6.
	KT_EXPECT_EQ(rf_RewriteParityRange(&arr, 2 * D + 7, 2 * D - 6), 0);
	KT_EXPECT_EQ(conlen, 0u);
	for (uint64_t row = 2; row <= 4; row++)
		KT_EXPECT_EQ(verify_stripe(row * D, 0), RF_PARITY_GOOD);
	KT_EXPECT_EQ(verify_stripe(6 * D, 1), RF_PARITY_FIXED);
	KT_EXPECT_EQ(arr.parity_rewrite_stripes_done, 5u);
	// The whole array.
	KT_EXPECT_EQ(rf_RewriteParity(&arr), 0);
	KT_EXPECT(parity_holds('5', 4, -1));
	KT_EXPECT_EQ(arr.parity_rewrite_stripes_done, arr.layout.totalStripes);
	// A read failure ends the range after the stripe it hit.
	uint8_t *p9 = parity_of_row(9);
	p9[0] ^= 1;
	fault[0] = {8 * 8, 8 * 8 + 1};
	conlen = 0;
	conbuf[0] = '\0';
	KT_EXPECT_EQ(rf_RewriteParityRange(&arr, 0, 12 * D), 1);
	KT_EXPECT(strstr(conbuf, "Could not verify parity\n") != nullptr);
	KT_EXPECT_EQ(arr.parity_rewrite_stripes_done, 8u);
	KT_EXPECT(!parity_holds('5', 4, -1));	// stripe 9 not reached
	fault[0] = {0, 0};
	// Degraded (the read error failed its column): nothing done, nothing
	// said.
	if (!rf_dead_disk(disks[0].status))
		fail(0);
	conlen = 0;
	conbuf[0] = '\0';
	KT_EXPECT_EQ(rf_RewriteParityRange(&arr, 0, arr.totalSectors), RF_PARITY_UNCHECKABLE);
	KT_EXPECT_EQ(conlen, 0u);
	v_putc = old;
	// A level without parity has nothing to do.
	setup('0', 4, 8);
	KT_EXPECT_EQ(rf_RewriteParity(&arr), 0);
}

namespace {

char undo_order[8];
int undo_n;

void
undo_step(void *arg)
{
	undo_order[undo_n++] = (char)(uintptr_t)arg;
	undo_order[undo_n] = '\0';
}

} // namespace

KTEST(raidframe_dag, shutdown_lists_undo_newest_first)
{
	mem_fixture_init();
	ShutdownEntry *list = nullptr;
	undo_n = 0;
	for (const char *c = "ABC"; *c != '\0'; c++)
		_rf_ShutdownCreate(&list, undo_step, (void *)(uintptr_t)*c);
	rf_ShutdownList(&list);
	KT_EXPECT(strcmp(undo_order, "CBA") == 0);
	KT_EXPECT(list == nullptr);
	rf_ShutdownList(&list);	// an empty list runs nothing
	KT_EXPECT_EQ(undo_n, 3);
}

KTEST(raidframe_dag, two_dimensional_tables_zeroed_and_freed_with_their_list)
{
	setup('5', 4, 8);
	AllocList *l = rf_real_MakeAllocList();
	int32_t **t = rf_make_2d_array(3, 5, l);
	bool zero = true;
	for (int i = 0; i < 3; i++)
		for (int j = 0; j < 5; j++) {
			zero = zero && t[i][j] == 0;
			t[i][j] = i * 5 + j;
		}
	KT_EXPECT(zero);
	KT_EXPECT_EQ(t[2][4], 14);
	KT_EXPECT_EQ(l->numPointers, 4);	// the row pointers and three rows
	rf_FreeAllocList(l, &arr);
	// Level 5's stripe table is one: row i starts at the parity column of
	// stripe i.
	for (u_int s = 0; s < 4; s++) {
		const int *cols;
		arr.layout.map->IdentifyStripe(&arr, s * arr.layout.dataSectorsPerStripe, &cols);
		int pc;
		uint64_t ps;
		arr.layout.map->MapParity(&arr, s * arr.layout.dataSectorsPerStripe, &pc, &ps, 0);
		KT_EXPECT_EQ(cols[3], pc);
	}
}

namespace {

struct MirrorCase {
	int	good;		// parityGood
	int	npri, nmir;	// requests already at each copy's component
	uint64_t pripos, mirpos;	// sector of the last of them
	int	dead;		// -1, or the column made dead after the build
	int	want;		// column read
};

} // namespace

// A level-1 read of unit 4 (sectors 32-39 of both copies) picks its copy
// when it fires: never a dead one, the primary while parity is not known
// good, else the shorter queue, then the nearer head, the primary on ties.
KTEST(raidframe_dag, mirror_reads_take_the_idle_copy)
{
	static const MirrorCase cases[] = {
		{1, 0, 0, 0, 0, -1, 0},
		{1, 1, 1, 100, 30, -1, 1},	// equal queues, mirror head nearer
		{0, 1, 1, 100, 30, -1, 0},	// stale parity: the primary
		{1, 2, 1, 32, 100, -1, 1},	// mirror queue shorter
		{0, 2, 1, 32, 100, -1, 0},
		{1, 1, 2, 100, 32, -1, 0},	// primary queue shorter
		{1, 1, 1, 40, 24, -1, 0},	// equal distances: the primary
		{1, 2, 0, 0, 0, 1, 0},		// dead mirror
		{0, 0, 2, 0, 0, 0, 1},		// dead primary
	};
	static uint8_t buf[8 * BPS];
	for (const MirrorCase &c : cases) {
		setup('1', 2, 8);
		norder = 0;
		arr.componentDispatch = hold_dispatch;
		KT_ASSERT_EQ(rf_ConfigureDiskQueues(&arr, "fifo", 4), 0);
		arr.parityGood = c.good;
		for (int i = 0; i < c.npri; i++)
			queue_req(0, i + 1 == c.npri ? c.pripos : 500, RF_IO_NORMAL_PRIORITY);
		for (int i = 0; i < c.nmir; i++)
			queue_req(1, i + 1 == c.nmir ? c.mirpos : 500, RF_IO_NORMAL_PRIORITY);
		int before = nheld;
		AccessStripeMapHeader *h = rf_MapAccess(&arr, 32, 8, buf, 0);
		DAGList *lists;
		KT_ASSERT_EQ(rf_SelectAlgorithm(&arr, 'r', h, 1, &lists), 0);
		KT_EXPECT_STREQ(lists->dags->creator, "RaidOneReadDAG");
		if (c.dead >= 0)
			disks[c.dead].status = RF_COMP_FAILED;
		rf_DispatchDAG(lists->dags, count_done, lists->dags);
		KT_ASSERT_EQ(nheld, before + 1);
		int got = held[before]->queue->column;
		if (got != c.want)
			printf("case good %d queues %d/%d heads %llu/%llu dead %d\n", c.good, c.npri,
			    c.nmir, (unsigned long long)c.pripos, (unsigned long long)c.mirpos, c.dead);
		KT_EXPECT_EQ(got, c.want);
		KT_EXPECT_EQ(held[before]->sectorOffset, 32u);
		for (int i = 0; i < nheld; i++)
			end_held(i);
		settle();
		rf_FreeDAGLists(lists);
		rf_FreeAccessStripeMap(h);
	}
}

// A range past the end of the array is refused, and the message names
// where the access starts.
KTEST(raidframe_dag, a_map_past_the_end_names_its_start)
{
	setup('5', 4, 8);
	void (*old)(int);
	console_to_buffer(&old);
	uint64_t a = arr.totalSectors - 5;
	AccessStripeMapHeader *h = rf_MapAccess(&arr, a, 6, nullptr, 0);
	v_putc = old;
	KT_EXPECT(h == nullptr);
	char want[96];
	snprintf(want, sizeof(want), "Unable to map access because offset (%d) was invalid\n", (int)a);
	KT_EXPECT_STREQ(conbuf, want);
}

namespace {

struct ErrCase {
	char	level;
	int	col;		// where the request fails
	int	status;		// that component's status before
	int	failures;	// the set's failures before
	bool	marked;
};

} // namespace

// A failed request takes its component out of service only when the
// component serves (a column or a spare in use) and the set still has a
// failure to spare; otherwise only the request fails.
KTEST(raidframe_dag, io_errors_fail_a_component_while_the_set_can_absorb_it)
{
	static const ErrCase cases[] = {
		{'5', 1, RF_COMP_OPTIMAL, 0, true},
		{'1', 0, RF_COMP_OPTIMAL, 0, true},
		{'5', 4, RF_COMP_USED_SPARE, 0, true},	// the spare serving column 1
		{'5', 4, RF_COMP_USED_SPARE, 1, false},
		{'5', 2, RF_COMP_OPTIMAL, 1, false},	// another column already out
		{'5', 1, RF_COMP_FAILED, 1, false},
		{'5', 1, RF_COMP_SPARED, 0, false},
		{'5', 4, RF_COMP_SPARE, 0, false},	// a spare not in use
		{'0', 1, RF_COMP_OPTIMAL, 0, false},	// nothing to absorb it
	};
	for (const ErrCase &c : cases) {
		setup(c.level, 4, 8);
		norder = 0;
		arr.numSpares = 1;
		arr.componentDispatch = hold_dispatch;
		KT_ASSERT_EQ(rf_ConfigureDiskQueues(&arr, "fifo", 1), 0);
		strlcpy(disks[c.col].devname, "/dev/md3e", sizeof(disks[c.col].devname));
		disks[c.col].status = c.status;
		arr.numFailures = c.failures;
		void (*old)(int);
		console_to_buffer(&old);
		queue_req(c.col, 3, RF_IO_NORMAL_PRIORITY);
		end_held(0, EIO);
		settle();
		v_putc = old;
		KT_EXPECT_EQ(norder, 1);
		KT_EXPECT_EQ(order[0], 10003);	// the request itself always fails
		if (c.marked) {
			KT_EXPECT_STREQ(conbuf, "raid0: IO Error.  Marking /dev/md3e as failed.\n");
			KT_EXPECT_EQ(disks[c.col].status, RF_COMP_FAILED);
			KT_EXPECT_EQ(arr.numFailures, c.failures + 1);
			KT_EXPECT_EQ(arr.numNewFailures, 1);
			KT_EXPECT_EQ(arr.status, RF_ARRAY_DEGRADED);
		} else {
			if (strcmp(conbuf, "") != 0)
				printf("case level %c col %d status %d\n", c.level, c.col, c.status);
			KT_EXPECT_STREQ(conbuf, "");
			KT_EXPECT_EQ(disks[c.col].status, c.status);
			KT_EXPECT_EQ(arr.numFailures, c.failures);
		}
	}

	// The spare of a rebuilt column dies: reads of the column are then
	// rebuilt from the others.
	static uint8_t data[24 * BPS], back[24 * BPS];
	setup('5', 4, 8);
	arr.numSpares = 1;
	KT_ASSERT_EQ(rf_ConfigureDiskQueues(&arr, "fifo", 1), 0);
	disks[1].status = RF_COMP_SPARED;
	disks[1].spareCol = 4;
	disks[4].status = RF_COMP_USED_SPARE;
	for (size_t b = 0; b < sizeof(data); b++)
		data[b] = (uint8_t)(b * 7 + 1);
	KT_ASSERT_EQ(rf_DagAccess(&arr, 'w', 0, 24, data), 0);
	KT_EXPECT(memcmp(mem[4], data + 8 * BPS, 8 * BPS) == 0);
	fault[4].hi = DSECT;
	KT_EXPECT_EQ(rf_DagAccess(&arr, 'r', 0, 24, back), 0);
	KT_EXPECT(memcmp(back, data, sizeof(data)) == 0);
	KT_EXPECT_EQ(disks[4].status, RF_COMP_FAILED);
	KT_EXPECT_EQ(arr.numFailures, 1);
}

namespace {

DAGNode *
hand_node(DAGHeader *h, rf_NodeFunc f, rf_NodeFunc u, int (*w)(DAGNode *, int), int ns, int na,
    int np, const char *name)
{
	DAGNode *n = rf_AllocDAGNode(h);
	rf_InitNode(n, NODE_WAIT, 0, f, u, w, ns, na, np, 0, h, name);
	return n;
}

void
hand_edge(DAGNode *a, DAGNode *b)
{
	a->successors[a->succSet++] = b;
	b->antType[b->antSet] = ANT_CONTROL;
	b->antecedents[b->antSet++] = a;
}

} // namespace

// A disk node fired once its DAG no longer runs forward (here a DAG
// without a commit node, rolling forward after its first read failed)
// moves no data: it sends a no-op through its column's queue, which ends
// behind the column's outstanding request.
KTEST(raidframe_dag, a_disk_node_of_a_stopped_dag_sends_a_no_op_through_its_queue)
{
	setup('0', 2, 8);
	norder = 0;
	arr.componentDispatch = hold_dispatch;
	KT_ASSERT_EQ(rf_ConfigureDiskQueues(&arr, "fifo", 1), 0);
	static uint8_t b0[BPS], b1[BPS];
	memset(b1, 0x5a, sizeof(b1));
	mem[1][0] = 0x11;
	static PhysDiskAddr p0, p1;
	p0.column = 0;
	p1.column = 1;
	p0.numSectors = p1.numSectors = 1;
	DAGHeader *h = rf_InitHdrNode(&arr);
	DAGNode *nil = hand_node(h, rf_NullNodeFunc, rf_NullNodeUndoFunc, nullptr, 1, 0, 0, "Nil");
	DAGNode *rd[2];
	PhysDiskAddr *pd[2] = {&p0, &p1};
	uint8_t *bd[2] = {b0, b1};
	for (int i = 0; i < 2; i++) {
		rd[i] = hand_node(h, rf_DiskReadFunc, rf_DiskUndoFunc, rf_GenericWakeupFunc, 1, 1, 4,
		    "R  ");
		rd[i]->params[0].p = pd[i];
		rd[i]->params[1].p = bd[i];
		rd[i]->params[2].v = 0;
		rd[i]->params[3].v = 0x0301;	// unit 3, normal priority
	}
	DAGNode *trm = hand_node(h, rf_TerminateFunc, rf_TerminateUndoFunc, nullptr, 0, 1, 0, "Trm");
	hand_edge(nil, rd[0]);
	hand_edge(rd[0], rd[1]);
	hand_edge(rd[1], trm);
	h->numSuccessors = 1;
	h->successors[0] = nil;
	h->numCommitNodes = 0;
	queue_req(1, 9, RF_IO_NORMAL_PRIORITY);	// column 1 busy
	void (*old)(int);
	console_to_buffer(&old);
	done_calls = 0;
	rf_DispatchDAG(h, count_done, h);
	KT_ASSERT_EQ(nheld, 2);
	KT_EXPECT_EQ(held[1]->queue->column, 0);
	KT_EXPECT_EQ(held[1]->reconUnit, 3);
	KT_EXPECT_EQ(held[1]->priority, RF_IO_NORMAL_PRIORITY);
	end_held(1, EIO);
	settle();
	// The second read fired rolling forward: its no-op waits in the queue.
	KT_EXPECT_EQ(h->status, DAG_ROLL_FORWARD);
	KT_EXPECT_EQ(done_calls, 0);
	KT_EXPECT_EQ(arr.queues[1].queueLength, 1);
	KT_EXPECT_STREQ(conbuf, "");
	end_held(0);
	settle();
	v_putc = old;
	KT_EXPECT_EQ(done_calls, 1);
	KT_EXPECT_EQ(done_status, DAG_ROLL_FORWARD);
	KT_EXPECT_STREQ(conbuf, "WAKEUP CALLED\n");
	KT_EXPECT_EQ(nheld, 2);		// nothing reached the component
	KT_EXPECT_EQ(b1[0], 0x5a);
	KT_EXPECT_EQ(rd[1]->status, NODE_GOOD);
	KT_EXPECT_EQ(arr.queues[1].numOutstanding, 0);

	// Undoing a disk node also ends through a no-op behind its column.
	h->status = DAG_ROLL_BACKWARD;
	DAGNode *u = hand_node(h, rf_DiskReadFunc, rf_DiskUndoFunc, rf_GenericWakeupFunc, 0, 0, 4,
	    "R  ");
	u->params[0].p = &p1;
	u->params[1].p = b1;
	u->status = NODE_RECOVER;
	queue_req(1, 9, RF_IO_NORMAL_PRIORITY);	// column 1 busy again
	KT_ASSERT_EQ(nheld, 3);
	console_to_buffer(&old);
	KT_EXPECT_EQ(rf_DiskUndoFunc(u), 0);
	settle();
	KT_EXPECT_EQ(u->status, NODE_RECOVER);
	KT_EXPECT_EQ(arr.queues[1].queueLength, 1);
	end_held(2);
	settle();
	v_putc = old;
	KT_EXPECT_EQ(u->status, NODE_UNDONE);
	KT_EXPECT_STREQ(conbuf, "WAKEUP CALLED\n");
	KT_EXPECT_EQ(nheld, 3);
	rf_FreeDAG(h);
}

namespace {

struct ReuseCase {
	int	failcol;	// -1: none
	uint64_t a, n;
	const char *creator;
	const char *xor_name;
	const char *reader;	// name of the read nodes feeding the XOR
	int	reused;		// index among those reads whose buffer is the result, -1: fresh
};

DAGNode *
named(DAGHeader *h, const char *name, int k = 0)
{
	for (DAGNode *n = h->nodes; n != nullptr; n = n->listNext)
		if (strcmp(n->name, name) == 0 && k-- == 0)
			return n;
	return nullptr;
}

int
count_named(DAGHeader *h, const char *name)
{
	int c = 0;
	for (DAGNode *n = h->nodes; n != nullptr; n = n->listNext)
		c += strcmp(n->name, name) == 0;
	return c;
}

} // namespace

// Level 5, five columns, S = 8: a large write whose stripe has an old unit
// read whole, and a degraded write with an old range read after the access
// as long as the failed one, build the new parity in that read's buffer;
// otherwise in a fresh one. The data and parity written are right either way.
KTEST(raidframe_dag, parity_is_built_in_an_old_read_buffer_when_one_fits)
{
	static const ReuseCase cases[] = {
		{-1, 0, 24, "LargeWriteDAG", "Xr ", "Rod", 0},	// unit 3 read whole
		{-1, 8, 24, "LargeWriteDAG", "Xr ", "Rod", 0},	// unit 0 read whole
		{-1, 0, 32, "LargeWriteDAG", "Xr ", "Rod", -1},	// nothing read
		{-1, 4, 24, "LargeWriteDAG", "Xr ", "Rod", -1},	// only pieces read
		{0, 0, 8, "SimpleDegradedWriteDAG", "Xrc", "Rrd", 2},	// the last of units 1-3
		{0, 0, 32, "SimpleDegradedWriteDAG", "Xrc", "Rrd", -1},	// nothing read
		{1, 8, 4, "SimpleDegradedWriteDAG", "Xrc", "Rrd", 2},	// units 0, 2, 3 in part
	};
	static uint8_t data[32 * BPS], back[32 * BPS];
	for (const ReuseCase &c : cases) {
		setup('5', 5, 8);
		if (c.failcol >= 0)
			fail(c.failcol);
		AccessStripeMapHeader *h = rf_MapAccess(&arr, c.a, c.n, data, 0);
		DAGList *lists;
		KT_ASSERT_EQ(rf_SelectAlgorithm(&arr, 'w', h, 1, &lists), 0);
		DAGHeader *d = lists->dags;
		KT_EXPECT_STREQ(d->creator, c.creator);
		DAGNode *x = named(d, c.xor_name), *wp = named(d, "Wnp");
		KT_ASSERT(x != nullptr && wp != nullptr);
		void *res = x->results[0];
		KT_EXPECT(res != nullptr);
		KT_EXPECT(wp->params[1].p == res);
		// Reads are laid out in address order; the chain holds them newest first.
		int nreads = count_named(d, c.reader);
		bool from_read = false;
		for (int k = 0; k < nreads; k++)
			if (named(d, c.reader, k)->params[1].p == res)
				from_read = true;
		if (c.reused < 0)
			KT_EXPECT(!from_read);
		else {
			KT_ASSERT(c.reused < nreads);
			KT_EXPECT(named(d, c.reader, nreads - 1 - c.reused)->params[1].p == res);
		}
		rf_FreeDAGLists(lists);
		rf_FreeAccessStripeMap(h);

		// Written through the whole access path, then read back, degraded
		// reads rebuilding the failed unit from the parity just written.
		for (size_t i = 0; i < sizeof(data); i++)
			data[i] = (uint8_t)(i * 3 + 1);
		KT_ASSERT_EQ(rf_DagAccess(&arr, 'w', 0, 32, data), 0);	// old data
		for (size_t i = 0; i < sizeof(data); i++)
			data[i] = (uint8_t)(i * 11 + c.a + c.n);
		KT_ASSERT_EQ(rf_DagAccess(&arr, 'w', c.a, c.n, data), 0);
		KT_ASSERT_EQ(rf_DagAccess(&arr, 'r', c.a, c.n, back), 0);
		KT_EXPECT(memcmp(back, data, c.n * BPS) == 0);
		if (c.failcol < 0)
			KT_EXPECT(parity_holds('5', 5, -1));
	}
}

// The full print of stripe maps, on level 5 with four columns and 8-sector
// units (stripe 0: data on columns 0-2, parity on 3; stripe 1: data on 3,
// 0, 1, parity on 2) and on level 0 with the buffers.
KTEST(raidframe_dag, stripe_maps_print_their_runs_and_failures)
{
	static const struct {
		char	level;
		int	fail1, fail2;
		uint64_t a, n;
		int	prbuf;
		const char *want;
	} cases[] = {
		{'5', -1, -1, 3, 1, 0,
		    "1 stripes total\n"
		    "Stripe 0 (1 sectors), failures: 0 data, 0 parity: Parity [c3 s3-3]\n"
		    "\tSU c0 s3-3 \n"},
		{'5', 1, -1, 6, 4, 0,
		    "1 stripes total\n"
		    "Stripe 0 (4 sectors), failures: 1 data, 0 parity: Parity [c3 s6-7, c3 s0-1]\n"
		    "\tSU c0 s6-7 SU c1 s0-1 \n"
		    "\t[Failed PDA: c1 s0-1]\n"},
		{'5', 0, 3, 0, 48, 0,
		    "2 stripes total\n"
		    "Stripe 0 (24 sectors), failures: 1 data, 1 parity: Parity [c3 s0-7]\n"
		    "\tSU c0 s0-7 SU c1 s0-7 SU c2 s0-7 \n\t\n"
		    "[multiple failures]\n"
		    "Stripe 1 (24 sectors), failures: 2 data, 0 parity: Parity [c2 s8-15]\n"
		    "\tSU c3 s8-15 SU c0 s8-15 SU c1 s8-15 \n\t\n"
		    "[multiple failures]\n"},
		{'0', -1, -1, 0, 16, 1,
		    "1 stripes total\n"
		    "Stripe 0 (16 sectors), failures: 0 data, 0 parity: "
		    "SU c0 s0-7 b0x10000 SU c1 s0-7 b0x11000 \n"},
	};
	for (const auto &c : cases) {
		setup(c.level, c.level == '0' ? 2 : 4, 8);
		if (c.fail1 >= 0)
			disks[c.fail1].status = RF_COMP_FAILED;
		if (c.fail2 >= 0)
			disks[c.fail2].status = RF_COMP_FAILED;
		AccessStripeMapHeader *h = rf_MapAccess(&arr, c.a, c.n, (uint8_t *)0x10000, 0);
		KT_ASSERT(h != nullptr);
		void (*old)(int);
		console_to_buffer(&old);
		rf_PrintFullAccessStripeMap(h, c.prbuf);
		v_putc = old;
		KT_EXPECT_STREQ(conbuf, c.want);
		rf_FreeAccessStripeMap(h);
	}
}

// A lock table size that is not a power of two is reported once, at the
// first configuration, and the tunable itself becomes 256.
KTEST(raidframe_dag, a_bad_lock_table_size_is_mended_once)
{
	static const int sizes[] = {100, 0, -4, 3};
	for (int sz : sizes) {
		rf_lockTableSize = sz;
		void (*old)(int);
		console_to_buffer(&old);
		setup('5', 4, 8);
		size_t first = conlen;
		char once[sizeof(conbuf)];
		strlcpy(once, conbuf, sizeof(once));
		rf_DestroyEngine(&arr);
		rf_InitEngine(&arr);
		v_putc = old;
		KT_EXPECT_STREQ(once,
		    "[WARNING:  lock table size must be a power of two.  Setting to 256.]\n");
		KT_EXPECT_EQ(conlen, first);	// the second configuration says nothing
		KT_EXPECT_EQ(rf_lockTableSize, 256);
		KT_EXPECT_EQ(arr.lockTable->size, 256);
	}
	rf_lockTableSize = 16;
	setup('5', 4, 8);
	KT_EXPECT_EQ(arr.lockTable->size, 16);
	rf_lockTableSize = 256;
}

namespace {

struct CopybackCase {
	char	level;
	u_int	ncol;
	int	spared[2];	// columns served by spares 4 and 5, -1: none
	int	col;		// the one copied
	uint64_t units;		// stripes holding a unit of it
	uint64_t step;		// stripes between two of them
	uint64_t first;		// the first of them
	int	readfault, writefault;
	const char *msg;
};

} // namespace

// Copyback takes the lowest spared column and copies, stripe by stripe,
// the stripe's unit on the column (data or parity) from the spare's same
// sectors; progress counts the stripes begun, up to all of them.
KTEST(raidframe_dag, copyback_copies_the_lowest_spared_column_stripe_by_stripe)
{
	static const CopybackCase cases[] = {
		{'5', 4, {1, -1}, 1, 128, 1, 0, 0, 0, ""},
		{'5', 4, {2, 1}, 1, 128, 1, 0, 0, 0, ""},	// two spared: the lower
		{'4', 3, {2, -1}, 2, 128, 1, 0, 0, 0, ""},	// the parity column
		{'1', 4, {1, -1}, 1, 128, 2, 0, 0, 0, ""},	// mirror of the first pair
		{'1', 4, {3, 2}, 2, 128, 2, 1, 0, 0, ""},	// data of the second pair
		{'5', 4, {1, -1}, 1, 128, 1, 0, 1, 0, "raid0: copyback read failed.  Aborting.\n"},
		{'5', 4, {1, -1}, 1, 128, 1, 0, 0, 1, "raid0: copyback write failed.  Aborting.\n"},
	};
	for (const CopybackCase &c : cases) {
		setup(c.level, c.ncol, 8);
		arr.numSpares = 2;
		for (int k = 0; k < 2; k++)
			if (c.spared[k] >= 0) {
				disks[c.spared[k]].status = RF_COMP_SPARED;
				disks[c.spared[k]].spareCol = 4 + k;
				disks[4 + k].status = RF_COMP_USED_SPARE;
			}
		KT_EXPECT_EQ(rf_FirstSparedColumn(&arr), c.col);
		int spare = disks[c.col].spareCol;
		for (int d = 0; d < NDISK; d++)
			for (size_t i = 0; i < DSECT * BPS; i++)
				mem[d][i] = d == spare ? (uint8_t)(i * 5 + 3) : (uint8_t)(d * 16 + 1);
		static uint8_t before[NDISK][DSECT * BPS];
		for (int d = 0; d < NDISK; d++)
			memcpy(before[d], mem[d], DSECT * BPS);
		if (c.readfault)
			fault[spare] = {40, 41};
		if (c.writefault)
			fault[c.col] = {40, 41};
		ios = 0;
		ncb = 0;
		cb_col = c.col;
		void (*old)(int);
		console_to_buffer(&old);
		int e = rf_CopybackStripes(&arr, c.col, spare);
		v_putc = old;
		cb_col = -1;
		KT_EXPECT_STREQ(conbuf, c.msg);
		if (c.readfault || c.writefault) {
			KT_EXPECT_EQ(e, EIO);
			// The copy stops at the unit of sector 40: the sixth.
			KT_EXPECT_EQ(ios, c.readfault ? 11 : 12);
			KT_EXPECT(memcmp(mem[c.col], before[spare], 40 * BPS) == 0);
			KT_EXPECT(mem[c.col][48 * BPS] == before[c.col][48 * BPS]);
			continue;
		}
		KT_EXPECT_EQ(e, 0);
		KT_EXPECT_EQ(ios, (int)(2 * c.units));
		KT_EXPECT(memcmp(mem[c.col], mem[spare], DSECT * BPS) == 0);
		for (int d = 0; d < NDISK; d++)
			if (d != c.col)
				KT_EXPECT(memcmp(mem[d], before[d], DSECT * BPS) == 0);
		KT_EXPECT_EQ(arr.copyback_stripes_done, arr.layout.totalStripes);
		KT_ASSERT_EQ(ncb, (int)c.units);
		bool steps = true;
		for (int i = 0; i < ncb; i++)
			steps &= cb_seen[i] == c.first + (uint64_t)i * c.step;
		KT_EXPECT_EQ(cb_seen[0], c.first);
		KT_EXPECT_EQ(cb_seen[1], c.first + c.step);
		KT_EXPECT(steps);
	}
}

// Level 5, five columns, S = 8, column 3 being rebuilt onto disk 5 with
// its first row already rebuilt. A write of the stripe's other three data
// units is a large write that reads the fourth: from the disk it was
// rebuilt onto, never from the failed column, so the new parity holds.
KTEST(raidframe_dag, a_large_write_during_a_rebuild_reads_the_rebuilt_unit)
{
	const uint64_t S = 8;
	setup('5', 5, S);
	arr.numSpares = 1;
	fail(3);
	disks[3].status = RF_COMP_RECONSTRUCTING;
	disks[5].status = RF_COMP_USED_SPARE;
	arr.status = RF_ARRAY_RECONSTRUCTING;
	arr.reconTarget = 5;
	arr.reconColumn = 3;
	ReconDescriptor *desc = rf_AllocRaidReconDesc(&arr, 3, &disks[5], 0, 5);
	ReconControl *rc = rf_MakeReconControl(desc, 3, 5);
	arr.reconControl = rc;
	rf_ReconMapUpdate(&arr, rc->reconMap, 0, S - 1);
	for (size_t i = 0; i < S * BPS; i++) {
		mem[5][i] = (uint8_t)(i * 7 + 5);	// the rebuilt unit
		mem[3][i] = 0xee;			// what the failed column holds
		mem[4][i] = mem[5][i];			// parity of it and zero data
	}
	char got[64];
	creators('w', 0, 24, got, sizeof(got));
	KT_EXPECT_STREQ(got, "LargeWriteDAG");
	static uint8_t data[24 * BPS];
	for (size_t i = 0; i < sizeof(data); i++)
		data[i] = (uint8_t)(i * 13 + 1);
	int before = ios;
	KT_ASSERT_EQ(rf_DagAccess(&arr, 'w', 0, 24, data), 0);
	KT_EXPECT_EQ(ios - before, 5);	// one read, four writes
	bool holds = true;
	for (size_t i = 0; i < S * BPS; i++)
		holds &= (mem[0][i] ^ mem[1][i] ^ mem[2][i] ^ mem[5][i] ^ mem[4][i]) == 0;
	KT_EXPECT(holds);
	for (size_t i = 0; i < S * BPS; i++)
		holds &= mem[3][i] == 0xee;
	KT_EXPECT(holds);
	arr.reconControl = nullptr;
	arr.status = RF_ARRAY_DEGRADED;
	rf_FreeReconControl(&arr, rc);
	rf_FreeReconDesc(desc);
}
