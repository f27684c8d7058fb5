// Buffer-queue strategies: the order each serves, choosing by name and
// priority, moving and draining.

#include "tests/kern/disk/disk_env.h"
#include "tests/runner/ktest.h"
#include "sys/buf.h"
#include "sys/bufq.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/sysctl.h"
#include "lib/libkern/libkern.h"

namespace {

struct buf bufs[256];

struct buf *
nb(int i, daddr_t blk, bool read = true, int prio = 1)
{
	struct buf *bp = &bufs[i];
	memset(bp, 0, sizeof(*bp));
	bp->b_rawblkno = blk;
	bp->b_blkno = blk;
	bp->b_bcount = 512;
	bp->b_flags = read ? B_READ : B_WRITE;
	bp->b_prio = prio;
	return bp;
}

} // namespace

KTEST(bufq, choice_by_name_and_priority)
{
	disk_boot(false);
	struct bufq_state *bq;
	KT_ASSERT_EQ(bufq_alloc(&bq, "nosuch", 0), 0);
	KT_EXPECT_STREQ(bufq_getstrategyname(bq), "priocscan");
	bufq_free(bq);
	KT_EXPECT_EQ(bufq_alloc(&bq, "nosuch", BUFQ_EXACT), ENOENT);
	KT_ASSERT_EQ(bufq_alloc(&bq, BUFQ_STRAT_ANY, 0), 0);
	KT_EXPECT_STREQ(bufq_getstrategyname(bq), "priocscan");
	bufq_free(bq);
	KT_ASSERT_EQ(bufq_alloc(&bq, "fcfs", BUFQ_EXACT), 0);
	KT_EXPECT_STREQ(bufq_getstrategyname(bq), "fcfs");
	KT_EXPECT_EQ(bq->bq_flags & BUFQ_SORT_MASK, BUFQ_SORT_RAWBLOCK);
	bufq_free(bq);

	char names[64];
	size_t len = sizeof(names);
	KT_EXPECT_EQ(bufq_strategies(names, &len), 0);
	KT_EXPECT_EQ(len, strlen(names) + 1);
	// Every strategy but the placeholder, once each.
	const char *all[] = {"fcfs", "disksort", "readprio", "priocscan"};
	for (const char *n : all)
		KT_EXPECT(strstr(names, n) != nullptr);
	KT_EXPECT(strstr(names, "dummy") == nullptr);
	KT_EXPECT_EQ(len, strlen("fcfs disksort readprio priocscan") + 1);
	size_t short_len = 6;
	char small[6];
	KT_EXPECT_EQ(bufq_strategies(small, &short_len), 0);
	KT_EXPECT_EQ(short_len, len);

	// The same under kern.bufq.strategies.
	const struct sysctlnode *kern = nullptr, *bufq = nullptr, *strat = nullptr;
	for (uint32_t i = 0; i < sysctl_root.sysctl_un.scu_child.suc_clen; i++)
		if (strcmp(sysctl_root.sysctl_un.scu_child.suc_child[i].sysctl_name, "kern") == 0)
			kern = &sysctl_root.sysctl_un.scu_child.suc_child[i];
	KT_ASSERT(kern != nullptr);
	for (uint32_t i = 0; i < kern->sysctl_un.scu_child.suc_clen; i++)
		if (strcmp(kern->sysctl_un.scu_child.suc_child[i].sysctl_name, "bufq") == 0)
			bufq = &kern->sysctl_un.scu_child.suc_child[i];
	KT_ASSERT(bufq != nullptr);
	KT_ASSERT_EQ(bufq->sysctl_un.scu_child.suc_clen, 1u);
	strat = &bufq->sysctl_un.scu_child.suc_child[0];
	KT_EXPECT_STREQ(strat->sysctl_name, "strategies");
	char via[64];
	size_t vlen = sizeof(via);
	KT_EXPECT_EQ(strat->_sysctl_func(nullptr, 0, via, &vlen, nullptr, 0, nullptr, nullptr,
	    strat), 0);
	KT_EXPECT_STREQ(via, names);
}

KTEST(bufq, disksort_one_way_elevator)
{
	disk_boot(false);
	struct bufq_state *bq;
	KT_ASSERT_EQ(bufq_alloc(&bq, "disksort", BUFQ_EXACT), 0);
	bufq_put(bq, nb(0, 100));
	daddr_t puts[] = {50, 150, 120, 80};
	for (int i = 0; i < 4; i++)
		bufq_put(bq, nb(i + 1, puts[i]));
	int64_t order[5];
	for (int i = 0; i < 5; i++)
		order[i] = bufq_get(bq)->b_rawblkno;
	int64_t want[5] = {100, 120, 150, 50, 80};
	for (int i = 0; i < 5; i++)
		KT_EXPECT_EQ(order[i], want[i]);
	KT_EXPECT(bufq_get(bq) == nullptr);
	bufq_free(bq);
}

KTEST(bufq, fcfs_and_cancel)
{
	disk_boot(false);
	struct bufq_state *bq;
	KT_ASSERT_EQ(bufq_alloc(&bq, "fcfs", BUFQ_EXACT), 0);
	for (int i = 0; i < 4; i++)
		bufq_put(bq, nb(i, 40 - i));
	KT_EXPECT(bufq_cancel(bq, &bufs[1]) == &bufs[1]);
	KT_EXPECT(bufq_cancel(bq, &bufs[1]) == nullptr);
	KT_EXPECT(bufq_peek(bq) == &bufs[0]);
	KT_EXPECT(bufq_get(bq) == &bufs[0]);
	KT_EXPECT(bufq_get(bq) == &bufs[2]);
	KT_EXPECT(bufq_get(bq) == &bufs[3]);
	bufq_free(bq);
}

KTEST(bufq, readprio_shares_with_writes)
{
	disk_boot(false);
	struct bufq_state *bq;
	KT_ASSERT_EQ(bufq_alloc(&bq, "readprio", BUFQ_EXACT), 0);
	for (int i = 0; i < 100; i++) {
		bufq_put(bq, nb(i, i, true));
		bufq_put(bq, nb(100 + i, 1000 + i, false));
	}
	// Runs of reads and writes as served.
	int runs[8] = {}, nruns = 0;
	bool last_read = true;
	for (int i = 0; i < 127; i++) {
		struct buf *bp = bufq_get(bq);
		bool r = (bp->b_flags & B_READ) != 0;
		if (i == 0 || r != last_read)
			nruns++;
		runs[nruns - 1]++;
		last_read = r;
	}
	KT_EXPECT_EQ(runs[0], 48);
	KT_EXPECT_EQ(runs[1], 15);
	KT_EXPECT_EQ(runs[2], 49);
	KT_EXPECT_EQ(runs[3], 15);
	while (bufq_get(bq) != nullptr)
		;
	bufq_free(bq);
}

KTEST(bufq, readprio_peek_keeps_its_choice)
{
	disk_boot(false);
	struct bufq_state *bq;
	KT_ASSERT_EQ(bufq_alloc(&bq, "readprio", BUFQ_EXACT), 0);
	bufq_put(bq, nb(0, 30, false));
	bufq_put(bq, nb(1, 10, false));
	bufq_put(bq, nb(2, 20, false));
	KT_EXPECT(bufq_peek(bq) == &bufs[0]);
	KT_EXPECT(bufq_peek(bq) == &bufs[0]);
	// Ascending from the next write, then round to the head.
	KT_EXPECT(bufq_get(bq) == &bufs[0]);
	KT_EXPECT(bufq_get(bq) == &bufs[1]);
	KT_EXPECT(bufq_cancel(bq, &bufs[2]) == &bufs[2]);
	KT_EXPECT(bufq_get(bq) == nullptr);
	bufq_free(bq);
}

KTEST(bufq, priocscan_bursts)
{
	disk_boot(false);
	struct bufq_state *bq;
	KT_ASSERT_EQ(bufq_alloc(&bq, "priocscan", BUFQ_EXACT), 0);
	// 100 of the most urgent class (priority 2, queue 0) and 100 of the
	// least (priority 0, queue 2).
	for (int i = 0; i < 100; i++) {
		bufq_put(bq, nb(i, i, true, 2));
		bufq_put(bq, nb(100 + i, 1000 + i, true, 0));
	}
	int runs[8] = {}, nruns = 0, last = -1;
	for (int i = 0; i < 140; i++) {
		struct buf *bp = bufq_get(bq);
		if (bp->b_prio != last)
			nruns++;
		runs[nruns - 1]++;
		last = bp->b_prio;
	}
	KT_EXPECT_EQ(runs[0], 64);
	KT_EXPECT_EQ(runs[1], 4);
	KT_EXPECT_EQ(runs[2], 36);	// the rest of queue 0, then queue 2 alone
	while (bufq_get(bq) != nullptr)
		;
	bufq_free(bq);
}

KTEST(bufq, priocscan_sweeps_circularly)
{
	disk_boot(false);
	struct bufq_state *bq;
	KT_ASSERT_EQ(bufq_alloc(&bq, "priocscan", BUFQ_EXACT), 0);
	bufq_put(bq, nb(0, 50));
	KT_EXPECT_EQ(bufq_get(bq)->b_rawblkno, 50);
	daddr_t puts[] = {10, 70, 60, 20};
	for (int i = 0; i < 4; i++)
		bufq_put(bq, nb(i + 1, puts[i]));
	daddr_t want[] = {60, 70, 10, 20};
	for (daddr_t w : want)
		KT_EXPECT_EQ(bufq_get(bq)->b_rawblkno, w);
	bufq_free(bq);
}

KTEST(bufq, move_and_drain)
{
	disk_boot(false);
	struct bufq_state *a, *b;
	KT_ASSERT_EQ(bufq_alloc(&a, "disksort", BUFQ_EXACT), 0);
	KT_ASSERT_EQ(bufq_alloc(&b, "fcfs", BUFQ_EXACT), 0);
	daddr_t puts[] = {5, 3, 9};
	for (int i = 0; i < 3; i++)
		bufq_put(a, nb(i, puts[i]));
	bufq_move(b, a);
	KT_EXPECT(bufq_peek(a) == nullptr);
	KT_EXPECT(bufq_peek(b) == &bufs[0]);
	for (int i = 0; i < 3; i++) {
		bufs[i].b_objlock = nullptr;
		struct buf *tmp = getiobuf(nullptr, true);
		bufs[i].b_objlock = tmp->b_objlock;
		cv_init(&bufs[i].b_done, "biowait");
		putiobuf(tmp);
	}
	bufq_drain(b);
	for (int i = 0; i < 3; i++) {
		KT_EXPECT_EQ(bufs[i].b_error, EIO);
		KT_EXPECT_EQ(bufs[i].b_resid, 512);
		KT_EXPECT(bufs[i].b_oflags & BO_DONE);
	}
	bufq_free(a);
	bufq_free(b);
}
