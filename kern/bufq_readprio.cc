// "readprio": reads before writes, with a share of the service for the
// writes, which are kept in ascending order from the next write.

#include "sys/bufq.h"
#include "sys/buf.h"
#include "sys/kmem.h"
#include "kern/bufq_sorted.h"

TAILQ_HEAD(bq_list, buf);

namespace {
constexpr int PRIO_READ_BURST = 48;
constexpr int PRIO_WINDOW = 64;

struct bufq_prio {
	struct bq_list bq_read;
	struct bufq_sorted bq_write;	// equal blocks: the newest first
	struct buf *bq_write_next;	// next write to serve
	struct buf *bq_next;		// the chosen request, or none
	int	bq_read_burst;
};
}

static void
prio_put(struct bufq_state *bq, struct buf *bp)
{
	struct bufq_prio *prio = (struct bufq_prio *)bq->bq_private;
	if (bp->b_flags & B_READ) {
		TAILQ_INSERT_TAIL(&prio->bq_read, bp, b_actq);
		return;
	}
	// The list is ascending as a whole, so its place does not depend on
	// where the next write stands.
	bool was_empty = bufq_sorted_empty(&prio->bq_write);
	bufq_sorted_insert(&prio->bq_write, bp);
	if (was_empty)
		prio->bq_write_next = bp;
}

// Takes a write off the list, moving the next write on (round to the head).
static void
prio_remove_write(struct bufq_prio *prio, struct buf *bp)
{
	if (prio->bq_write_next == bp) {
		prio->bq_write_next = bufq_sorted_next(&prio->bq_write, bp);
		bufq_sorted_remove(&prio->bq_write, bp);
		if (prio->bq_write_next == nullptr)
			prio->bq_write_next = bufq_sorted_first(&prio->bq_write);
	} else
		bufq_sorted_remove(&prio->bq_write, bp);
}

static struct buf *
prio_get(struct bufq_state *bq, int remove)
{
	struct bufq_prio *prio = (struct bufq_prio *)bq->bq_private;
	if (prio->bq_next == nullptr) {
		struct buf *r = TAILQ_FIRST(&prio->bq_read);
		if (r == nullptr) {
			prio->bq_next = prio->bq_write_next;
			prio->bq_read_burst = 0;
		} else if (prio->bq_write_next == nullptr) {
			prio->bq_next = r;
			prio->bq_read_burst = 0;
		} else if (prio->bq_read_burst++ < PRIO_READ_BURST)
			prio->bq_next = r;
		else if (prio->bq_read_burst < PRIO_WINDOW)
			prio->bq_next = prio->bq_write_next;
		else {
			prio->bq_next = r;
			prio->bq_read_burst = 0;
		}
	}
	struct buf *bp = prio->bq_next;
	if (bp != nullptr && remove) {
		if (bp->b_flags & B_READ)
			TAILQ_REMOVE(&prio->bq_read, bp, b_actq);
		else
			prio_remove_write(prio, bp);
		prio->bq_next = nullptr;
	}
	return bp;
}

static struct buf *
prio_cancel(struct bufq_state *bq, struct buf *bp)
{
	struct bufq_prio *prio = (struct bufq_prio *)bq->bq_private;
	struct buf *it;
	TAILQ_FOREACH(it, &prio->bq_read, b_actq)
		if (it == bp) {
			TAILQ_REMOVE(&prio->bq_read, bp, b_actq);
			prio->bq_next = nullptr;
			return bp;
		}
	if (bufq_sorted_contains(&prio->bq_write, bp)) {
		prio_remove_write(prio, bp);
		prio->bq_next = nullptr;
		return bp;
	}
	return nullptr;
}

static void
prio_fini(struct bufq_state *bq)
{
	kmem_free(bq->bq_private, sizeof(struct bufq_prio));
}

static void
bufq_readprio_init(struct bufq_state *bq)
{
	bq->bq_get = prio_get;
	bq->bq_put = prio_put;
	bq->bq_cancel = prio_cancel;
	bq->bq_fini = prio_fini;
	struct bufq_prio *prio = (struct bufq_prio *)kmem_zalloc(sizeof(*prio), KM_SLEEP);
	TAILQ_INIT(&prio->bq_read);
	bufq_sorted_init(&prio->bq_write, bq->bq_flags & BUFQ_SORT_MASK, true);
	bq->bq_private = prio;
}

BUFQ_DEFINE(readprio, 30, bufq_readprio_init);
