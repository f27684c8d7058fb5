// "priocscan": three priority classes, each a circular scan over two
// sorted sweeps, shared out by burst counts.

#include "sys/bufq.h"
#include "sys/buf.h"
#include "sys/kmem.h"
#include "kern/bufq_sorted.h"

namespace {
// Files requests into queues by b_prio and shares service among the queues by counting down
// bursts. A put ends in cscan_put, which picks one of the queue's two sweeps by comparing the
// buffer with the last position served. A get picks a queue in priocscan_get, then cscan_get takes
// its first buffer and, on removal, moves that position on. Peeks change no state.
constexpr int PRIOCSCAN_NQUEUE = 3;
// Priority 2 maps to queue 0, which is tried first and has the largest burst.
constexpr int priocscan_priomap[PRIOCSCAN_NQUEUE] = { 2, 1, 0 };
constexpr u_int priocscan_burst[PRIOCSCAN_NQUEUE] = { 64, 16, 4 };

struct cscan_queue {
	struct bufq_sorted cq_head[2];
	int	cq_idx;		// the sweep being served
	int	cq_lastcylinder;
	daddr_t	cq_lastrawblkno;	// just after the last request served
	// Removals left in this round; zero from the allocation, so the first contended removal starts
	// a round.
	u_int	cq_burst;
};

struct bufq_priocscan {
	struct cscan_queue bq_queue[PRIOCSCAN_NQUEUE];
};
}

static bool
cscan_empty(const struct cscan_queue *q)
{
	return bufq_sorted_empty(&q->cq_head[0]) && bufq_sorted_empty(&q->cq_head[1]);
}

static void
cscan_put(struct cscan_queue *q, struct buf *bp, int sortby)
{
	struct buf tmp;
	tmp.b_cylinder = q->cq_lastcylinder;
	tmp.b_rawblkno = q->cq_lastrawblkno;
	// Buffers sorting before the last position wait for the next sweep. After 4096 bytes at block
	// 100 the position is 108, so in the same cylinder block 50 waits and block 200 joins this
	// sweep.
	bufq_sorted_insert(&q->cq_head[buf_inorder(bp, &tmp, sortby) ? 1 - q->cq_idx :
	    q->cq_idx], bp);
}

static struct buf *
cscan_get(struct cscan_queue *q, int remove)
{
	int idx = q->cq_idx;
	struct buf *bp = bufq_sorted_first(&q->cq_head[idx]);
	if (bp == nullptr) {
		idx = 1 - idx;
		bp = bufq_sorted_first(&q->cq_head[idx]);
	}
	if (bp != nullptr && remove) {
		bufq_sorted_remove(&q->cq_head[idx], bp);
		// Stored only on removal, so a peek into the next sweep does not change where later puts
		// go.
		q->cq_idx = idx;
		q->cq_lastcylinder = bp->b_cylinder;
		q->cq_lastrawblkno = bp->b_rawblkno + (bp->b_bcount >> 9);
	}
	return bp;
}

static void
priocscan_put(struct bufq_state *bq, struct buf *bp)
{
	struct bufq_priocscan *pq = (struct bufq_priocscan *)bq->bq_private;
	int prio = bp->b_prio;
	if (prio < 0 || prio >= PRIOCSCAN_NQUEUE)
		prio = 1;
	cscan_put(&pq->bq_queue[priocscan_priomap[prio]], bp, bq->bq_flags & BUFQ_SORT_MASK);
}

static struct buf *
priocscan_get(struct bufq_state *bq, int remove)
{
	struct bufq_priocscan *pq = (struct bufq_priocscan *)bq->bq_private;
	struct cscan_queue *first = nullptr, *chosen = nullptr;
	int nonempty = 0;
	for (int i = 0; i < PRIOCSCAN_NQUEUE; i++) {
		struct cscan_queue *q = &pq->bq_queue[i];
		if (cscan_empty(q))
			continue;
		nonempty++;
		if (first == nullptr)
			first = q;
		// Settles on the first non-empty queue with burst left; chosen ends with zero only if all
		// of them have run out.
		if (chosen == nullptr || chosen->cq_burst == 0)
			chosen = q;
	}
	if (first == nullptr)
		return nullptr;
	// A lone queue is not charged, so it keeps its burst for when others have work.
	if (nonempty == 1)
		return cscan_get(first, remove);
	if (chosen->cq_burst == 0) {
		// Every class used its share: a new round, from the first.
		if (remove)
			for (int i = 0; i < PRIOCSCAN_NQUEUE; i++)
				pq->bq_queue[i].cq_burst = priocscan_burst[i];
		chosen = first;
	}
	if (remove)
		chosen->cq_burst--;
	return cscan_get(chosen, remove);
}

static struct buf *
priocscan_cancel(struct bufq_state *bq, struct buf *bp)
{
	struct bufq_priocscan *pq = (struct bufq_priocscan *)bq->bq_private;
	// Position and burst stay as they are; cscan_get steps past a sweep emptied here.
	for (int i = 0; i < PRIOCSCAN_NQUEUE; i++)
		for (int j = 0; j < 2; j++) {
			struct bufq_sorted *list = &pq->bq_queue[i].cq_head[j];
			if (bufq_sorted_contains(list, bp)) {
				bufq_sorted_remove(list, bp);
				return bp;
			}
		}
	return nullptr;
}

static void
priocscan_fini(struct bufq_state *bq)
{
	kmem_free(bq->bq_private, sizeof(struct bufq_priocscan));
}

static void
bufq_priocscan_init(struct bufq_state *bq)
{
	bq->bq_get = priocscan_get;
	bq->bq_put = priocscan_put;
	bq->bq_cancel = priocscan_cancel;
	bq->bq_fini = priocscan_fini;
	struct bufq_priocscan *pq = (struct bufq_priocscan *)kmem_zalloc(sizeof(*pq), KM_SLEEP);
	for (int i = 0; i < PRIOCSCAN_NQUEUE; i++) {
		bufq_sorted_init(&pq->bq_queue[i].cq_head[0], bq->bq_flags & BUFQ_SORT_MASK, false);
		bufq_sorted_init(&pq->bq_queue[i].cq_head[1], bq->bq_flags & BUFQ_SORT_MASK, false);
	}
	bq->bq_private = pq;
}

BUFQ_DEFINE(priocscan, 40, bufq_priocscan_init);
