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

// A buffer's index is its identity: tests compare addresses, and the random test turns a pointer
// back into an id with bp - bufs.
struct buf bufs[256];

// Rebuilds entry i from zero, queue links included, so the entry must not be on a queue at the
// time. Fields not set here, such as b_cylinder, are left 0.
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

char via_sysctl[64];

const struct sysctlnode *
child_named(const struct sysctlnode *parent, const char *name)
{
	for (uint32_t i = 0; i < parent->sysctl_un.scu_child.suc_clen; i++)
		if (strcmp(parent->sysctl_un.scu_child.suc_child[i].sysctl_name, name) == 0)
			return &parent->sysctl_un.scu_child.suc_child[i];
	return nullptr;
}

// kern.bufq.strategies read through its handler; ENOENT while a node is missing.
int
strategies_node_text(char *out, size_t size)
{
	const struct sysctlnode *kern = child_named(&sysctl_root, "kern");
	const struct sysctlnode *bufq = kern != nullptr ? child_named(kern, "bufq") : nullptr;
	const struct sysctlnode *strat = bufq != nullptr ? child_named(bufq, "strategies") : nullptr;
	if (strat == nullptr)
		return ENOENT;
	size_t len = size;
	// The handler is called directly with the node itself, with no name lookup, no new value and
	// no calling lwp.
	return strat->_sysctl_func(nullptr, 0, out, &len, nullptr, 0, nullptr, nullptr, strat);
}

} // namespace

KTEST(bufq, choice_by_name_and_priority)
{
	disk_boot(false);
	struct bufq_state *bq;
	// Without BUFQ_EXACT an unknown name falls back to priocscan; with it the same name gives
	// ENOENT.
	KT_ASSERT_EQ(bufq_alloc(&bq, "nosuch", 0), 0);
	KT_EXPECT_STREQ(bufq_getstrategyname(bq), "priocscan");
	bufq_free(bq);
	KT_EXPECT_EQ(bufq_alloc(&bq, "nosuch", BUFQ_EXACT), ENOENT);
	KT_ASSERT_EQ(bufq_alloc(&bq, BUFQ_STRAT_ANY, 0), 0);
	KT_EXPECT_STREQ(bufq_getstrategyname(bq), "priocscan");
	bufq_free(bq);
	KT_ASSERT_EQ(bufq_alloc(&bq, "fcfs", BUFQ_EXACT), 0);
	KT_EXPECT_STREQ(bufq_getstrategyname(bq), "fcfs");
	// No sort flag was passed, so this pins raw block order as the default.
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
	// The names take 29 characters and the three separators 3, so len is 33 with the terminator.
	// Only the total is compared, so the order of the names is free.
	KT_EXPECT_EQ(len, strlen("fcfs disksort readprio priocscan") + 1);
	// A buffer that is too small is not an error: the call returns 0 and still reports the full
	// length, from which a caller can size a second try.
	size_t short_len = 6;
	char small[6];
	KT_EXPECT_EQ(bufq_strategies(small, &short_len), 0);
	KT_EXPECT_EQ(short_len, len);

	// The same under kern.bufq.strategies.
	KT_EXPECT_EQ(strategies_node_text(via_sysctl, sizeof(via_sysctl)), 0);
	KT_EXPECT_STREQ(via_sysctl, names);
}

KTEST(bufq, a_first_queue_after_the_tree_is_final_still_lists_the_strategies)
{
	disk_boot(false);
	sysctl_finalize();
	struct bufq_state *bq;
	KT_ASSERT_EQ(bufq_alloc(&bq, "fcfs", BUFQ_EXACT), 0);
	bufq_free(bq);
	KT_ASSERT_EQ(strategies_node_text(via_sysctl, sizeof(via_sysctl)), 0);
	KT_EXPECT(strstr(via_sysctl, "fcfs") != nullptr);
}

KTEST(bufq, disksort_one_way_elevator)
{
	disk_boot(false);
	struct bufq_state *bq;
	KT_ASSERT_EQ(bufq_alloc(&bq, "disksort", BUFQ_EXACT), 0);
	// Block 100 goes in first and sets the start of the sweep. 120 and 150 lie ahead of it, while
	// 50 and 80 lie behind and wait for the second sweep.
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
	// Blocks run 40, 39, 38, 37, so a queue that sorted them would serve the reverse of what is
	// expected below.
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
	// 127 is the sum of the four runs expected below, 48 + 15 + 49 + 15, so the last run is cut
	// off exactly at its end.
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
	// The first write put, block 30, stays next even though 10 and 20 sort before it. After 30 the
	// order wraps to 10, which leaves 20 to be cancelled.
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
	// Queue 0 spends its burst of 64, then queue 2 its burst of 4. Both are then refilled and
	// queue 0 has only 100 - 64 = 36 left. That makes 104; the last 36 of the 140 come from queue
	// 2.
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
	// Serving one 512-byte buffer at block 50 leaves the sweep at 51, so 60 and 70 belong to this
	// sweep and 10 and 20 to the next.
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
	// Block 5 was put first and so heads a; the fcfs queue has to keep it at the front.
	KT_EXPECT(bufq_peek(b) == &bufs[0]);
	// nb() leaves these buffers without a lock or a set-up condition variable, and completing them
	// in bufq_drain needs both. The lock pointer is borrowed from an iobuf and used after that
	// iobuf is released, so it must point to a lock outside it.
	for (int i = 0; i < 3; i++) {
		bufs[i].b_objlock = nullptr;
		struct buf *tmp = getiobuf(nullptr, true);
		bufs[i].b_objlock = tmp->b_objlock;
		cv_init(&bufs[i].b_done, "biowait");
		putiobuf(tmp);
	}
	bufq_drain(b);
	for (int i = 0; i < 3; i++) {
		// A drained buffer completes as failed with nothing transferred, so the residual equals
		// the whole 512 bytes.
		KT_EXPECT_EQ(bufs[i].b_error, EIO);
		KT_EXPECT_EQ(bufs[i].b_resid, 512);
		KT_EXPECT(bufs[i].b_oflags & BO_DONE);
	}
	bufq_free(a);
	bufq_free(b);
}

// The sorting strategies against the lists their rules describe, over long
// random runs of puts, peeks, gets and cancels with many equal keys.
namespace {

// Matches the size of bufs. An id is queued at most once, so no list can outgrow its array.
constexpr int NREF = 256;

struct ref_list {
	int id[NREF];
	int n;
};

bool
ref_before(int a, int b, int sortby)
{
	return buf_inorder(&bufs[a], &bufs[b], sortby);
}

// Entries shift up from the end so none is overwritten. Needs at <= n and room for one more.
void
ref_insert_at(ref_list *l, int at, int id)
{
	for (int i = l->n; i > at; i--)
		l->id[i] = l->id[i - 1];
	l->id[at] = id;
	l->n++;
}

void
ref_remove_at(ref_list *l, int at)
{
	for (int i = at; i + 1 < l->n; i++)
		l->id[i] = l->id[i + 1];
	l->n--;
}

int
ref_find(const ref_list *l, int id)
{
	for (int i = 0; i < l->n; i++)
		if (l->id[i] == id)
			return i;
	return -1;
}

// Before the first it is before, else at the tail.
void
ref_sorted_put(ref_list *l, int id, int sortby)
{
	// Entries that the new one is not before are passed over, so where neither of two is before
	// the other, the earlier put stays ahead.
	int i = 0;
	while (i < l->n && !ref_before(id, l->id[i], sortby))
		i++;
	ref_insert_at(l, i, id);
}

// The list is one or two ascending runs: the current sweep, then the next. Putting 100, 50, 150,
// 120, 80 gives 100 120 150, then 50 80.
void
ref_disksort_put(ref_list *l, int id, int sortby)
{
	if (l->n == 0) {
		ref_insert_at(l, 0, id);
		return;
	}
	int at = 0;
	if (ref_before(id, l->id[0], sortby)) {
		// Stops at the last entry of the first run, which is the one whose successor sorts before
		// it.
		while (at + 1 < l->n && !ref_before(l->id[at + 1], l->id[at], sortby))
			at++;
		// There is no second run yet, so id starts one at the tail, as 50 does after 100.
		if (at + 1 == l->n) {
			ref_insert_at(l, l->n, id);
			return;
		}
		for (int i = at + 1; i < l->n; i++)
			if (ref_before(id, l->id[i], sortby)) {
				ref_insert_at(l, i, id);
				return;
			}
		ref_insert_at(l, l->n, id);
		return;
	}
	// id belongs to the current sweep. Walk until the run ends or the next entry sorts after id:
	// with 100 150 50, putting 120 stops at 100 and lands between 100 and 150.
	while (at + 1 < l->n && !ref_before(l->id[at + 1], l->id[at], sortby) &&
	    !ref_before(id, l->id[at + 1], sortby))
		at++;
	ref_insert_at(l, at + 1, id);
}

// head[idx] is the sweep being served and the other list the one after it. lastcyl and lastblk
// mark where the last served buffer ended, and burst is what remains of the queue's share.
struct ref_cscan {
	ref_list head[2];
	int idx;
	int lastcyl;
	daddr_t lastblk;
	u_int burst;
};

// A ref_queue follows one strategy at a time. wnext and chosen are ids with -1 for none, so
// zeroing the struct is not enough to reset it.
struct ref_queue {
	ref_list list;			// disksort
	ref_cscan cq[3];		// priocscan
	ref_list rd, wr;		// readprio
	int wnext, chosen, rburst;
};

void
ref_cscan_put(ref_cscan *q, int id, int sortby)
{
	struct buf tmp;
	memset(&tmp, 0, sizeof(tmp));
	tmp.b_cylinder = q->lastcyl;
	tmp.b_rawblkno = q->lastblk;
	ref_sorted_put(&q->head[buf_inorder(&bufs[id], &tmp, sortby) ? 1 - q->idx : q->idx], id,
	    sortby);
}

int
ref_cscan_get(ref_cscan *q, bool remove)
{
	int idx = q->idx;
	if (q->head[idx].n == 0)
		idx = 1 - idx;
	if (q->head[idx].n == 0)
		return -1;
	int id = q->head[idx].id[0];
	// Only a real get switches sweeps and moves the position; a peek changes nothing, so it cannot
	// alter where later puts go.
	if (remove) {
		ref_remove_at(&q->head[idx], 0);
		q->idx = idx;
		q->lastcyl = bufs[id].b_cylinder;
		// The position is the end of the transfer in 512-byte blocks: 1024 bytes at block 50 leave
		// it at 52.
		q->lastblk = bufs[id].b_rawblkno + (bufs[id].b_bcount >> 9);
	}
	return id;
}

int
ref_priocscan_get(ref_queue *r, bool remove)
{
	static const u_int burst[3] = {64, 16, 4};
	ref_cscan *first = nullptr, *chosen = nullptr;
	int nonempty = 0;
	for (ref_cscan &q : r->cq) {
		if (q.head[0].n + q.head[1].n == 0)
			continue;
		nonempty++;
		if (first == nullptr)
			first = &q;
		// Ends on the first non-empty queue with burst left. If none has any, chosen is the last
		// non-empty queue with a burst of 0, which triggers the refill below.
		if (chosen == nullptr || chosen->burst == 0)
			chosen = &q;
	}
	if (first == nullptr)
		return -1;
	// A queue with no competitor is served without spending its burst.
	if (nonempty == 1)
		return ref_cscan_get(first, remove);
	// A peek skips the refill but picks the same queue, the first non-empty one, that a get would
	// pick after refilling.
	if (chosen->burst == 0) {
		if (remove)
			for (int i = 0; i < 3; i++)
				r->cq[i].burst = burst[i];
		chosen = first;
	}
	if (remove)
		chosen->burst--;
	return ref_cscan_get(chosen, remove);
}

void
ref_readprio_put(ref_queue *r, int id, int sortby)
{
	if (bufs[id].b_flags & B_READ) {
		ref_insert_at(&r->rd, r->rd.n, id);
		return;
	}
	if (r->wr.n == 0) {
		ref_insert_at(&r->wr, 0, id);
		r->wnext = id;
		return;
	}
	// wr is kept ascending, so starting at wnext when it sorts before id is only a shortcut to the
	// same place. The walk stops at the first entry not before id, which puts a new write ahead of
	// equal ones, unlike ref_sorted_put.
	int i = ref_find(&r->wr, r->wnext);
	if (!ref_before(r->wnext, id, sortby))
		i = 0;
	while (i < r->wr.n && ref_before(r->wr.id[i], id, sortby))
		i++;
	ref_insert_at(&r->wr, i, id);
}

void
ref_readprio_remove_write(ref_queue *r, int id)
{
	int at = ref_find(&r->wr, id);
	// wnext moves on before the entry goes, and wraps to the head if that was the last: with 10 20
	// 30 and wnext at 30, removing 30 leaves wnext at 10.
	if (r->wnext == id)
		r->wnext = at + 1 < r->wr.n ? r->wr.id[at + 1] : -1;
	ref_remove_at(&r->wr, at);
	if (r->wnext == -1 && r->wr.n > 0)
		r->wnext = r->wr.id[0];
}

int
ref_readprio_get(ref_queue *r, bool remove)
{
	// A choice made by a peek stays until a get or cancel clears it, so repeated peeks do not
	// advance rburst.
	if (r->chosen < 0) {
		int rd = r->rd.n ? r->rd.id[0] : -1;
		if (rd < 0) {
			r->chosen = r->wnext;
			r->rburst = 0;
		} else if (r->wnext < 0) {
			r->chosen = rd;
			r->rburst = 0;
		} else if (r->rburst++ < 48)
			r->chosen = rd;
		else if (r->rburst < 64)
			r->chosen = r->wnext;
		else {
			// With both kinds waiting, rburst 0 to 47 gives 48 reads, then 15 writes as it climbs
			// from 49 to 63. At 64 this read zeroes it, and 48 more follow, so later read runs are
			// 49 long.
			r->chosen = rd;
			r->rburst = 0;
		}
	}
	int id = r->chosen;
	if (id >= 0 && remove) {
		if (bufs[id].b_flags & B_READ)
			ref_remove_at(&r->rd, ref_find(&r->rd, id));
		else
			ref_readprio_remove_write(r, id);
		r->chosen = -1;
	}
	return id;
}

int
ref_get(ref_queue *r, const char *strat, bool remove)
{
	if (strcmp(strat, "disksort") == 0) {
		if (r->list.n == 0)
			return -1;
		int id = r->list.id[0];
		if (remove)
			ref_remove_at(&r->list, 0);
		return id;
	}
	if (strcmp(strat, "priocscan") == 0)
		return ref_priocscan_get(r, remove);
	return ref_readprio_get(r, remove);
}

void
ref_put(ref_queue *r, const char *strat, int id, int sortby)
{
	// Priority 2 maps to queue 0, the most urgent; b_prio must be 0 to 2 to stay inside the table.
	static const int priomap[3] = {2, 1, 0};
	if (strcmp(strat, "disksort") == 0)
		ref_disksort_put(&r->list, id, sortby);
	else if (strcmp(strat, "priocscan") == 0)
		ref_cscan_put(&r->cq[priomap[bufs[id].b_prio]], id, sortby);
	else
		ref_readprio_put(r, id, sortby);
}

bool
ref_cancel(ref_queue *r, const char *strat, int id)
{
	if (strcmp(strat, "disksort") == 0) {
		int at = ref_find(&r->list, id);
		if (at >= 0)
			ref_remove_at(&r->list, at);
		return at >= 0;
	}
	if (strcmp(strat, "priocscan") == 0) {
		// The list an id went to is not recorded, so all six are searched. Unlike a get, a cancel
		// leaves the sweep, its position and the bursts alone.
		for (ref_cscan &q : r->cq)
			for (ref_list &l : q.head) {
				int at = ref_find(&l, id);
				if (at >= 0) {
					ref_remove_at(&l, at);
					return true;
				}
			}
		return false;
	}
	int at = ref_find(&r->rd, id);
	if (at >= 0) {
		ref_remove_at(&r->rd, at);
		// Any cancel drops the pending choice, even when another buffer was the chosen one, while
		// rburst keeps its value. The next get therefore chooses afresh.
		r->chosen = -1;
		return true;
	}
	if (ref_find(&r->wr, id) >= 0) {
		ref_readprio_remove_write(r, id);
		r->chosen = -1;
		return true;
	}
	return false;
}

// A fixed seed makes the run repeatable, so a failing step can be reached again.
uint32_t ref_rng = 12345;

uint32_t
ref_rand(uint32_t n)
{
	ref_rng = ref_rng * 1103515245u + 12345u;
	// The low bits of this kind of generator repeat in short cycles, so the low eight are dropped
	// before taking the remainder.
	return (ref_rng >> 8) % n;
}

} // namespace

KTEST(bufq, sorting_strategies_serve_the_order_of_their_lists)
{
	disk_boot(false);
	// Nine lists of 256 ids come to about 9 KB, which static storage keeps off the stack.
	static ref_queue ref;
	const char *strats[] = {"disksort", "priocscan", "readprio"};
	const int sorts[] = {BUFQ_SORT_RAWBLOCK, BUFQ_SORT_CYLINDER};
	for (const char *strat : strats)
		for (int sortby : sorts) {
			memset(&ref, 0, sizeof(ref));
			ref.chosen = ref.wnext = -1;
			bool queued[NREF] = {};
			struct bufq_state *bq;
			KT_ASSERT_EQ(bufq_alloc(&bq, strat, BUFQ_EXACT | sortby), 0);
			for (int step = 0; step < 20000; step++) {
				// 0 to 4 puts, 5 and 6 get, 7 peeks, 8 and 9 cancel. A put drawn for an id already
				// queued falls through to a get, which keeps an entry from being rebuilt while
				// linked.
				uint32_t op = ref_rand(10);
				int id = (int)ref_rand(NREF);
				if (op < 5 && !queued[id]) {
					// Few blocks and cylinders, so equal keys are common.
					nb(id, (daddr_t)ref_rand(40), ref_rand(2) == 0, (int)ref_rand(3));
					// Set after nb(), which zeroes the entry, and before bufq_put, since the sort
					// key must be final once the buffer is queued.
					bufs[id].b_cylinder = (int)ref_rand(4);
					bufs[id].b_bcount = 512 * (1 + (int)ref_rand(4));
					bufq_put(bq, &bufs[id]);
					ref_put(&ref, strat, id, sortby);
					queued[id] = true;
				} else if (op < 8) {
					struct buf *bp = op == 7 ? bufq_peek(bq) : bufq_get(bq);
					int want = ref_get(&ref, strat, op != 7);
					// Both sides are compared as ids, with -1 for empty, so equal keys served in
					// the wrong order also fail.
					KT_ASSERT_EQ(bp == nullptr ? -1 : (int)(bp - bufs), want);
					if (bp != nullptr && op != 7)
						queued[want] = false;
				} else {
					struct buf *bp = bufq_cancel(bq, &bufs[id]);
					bool was = ref_cancel(&ref, strat, id);
					// The real queue, the reference and queued[] must agree, including on a cancel
					// of a buffer that is not queued.
					KT_ASSERT_EQ(bp != nullptr, was);
					KT_ASSERT_EQ(was, queued[id]);
					queued[id] = false;
				}
			}
			// Buffers left over are taken off here, because the next combination starts with
			// queued[] all false and rebuilds entries freely.
			while (bufq_get(bq) != nullptr)
				;
			bufq_free(bq);
		}
}
