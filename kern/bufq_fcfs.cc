// "fcfs": first come, first served.

#include "sys/bufq.h"
#include "sys/buf.h"
#include "sys/kmem.h"

// Keeps buffers on a tail queue hung from bq_private: fcfs_put appends and bufq_list_get takes
// from the front, while the bufq_list functions leave the put order to the caller of
// bufq_list_init.
TAILQ_HEAD(bq_list, buf);

static void
fcfs_put(struct bufq_state *bq, struct buf *bp)
{
	TAILQ_INSERT_TAIL((struct bq_list *)bq->bq_private, bp, b_actq);
}

struct buf *
bufq_list_get(struct bufq_state *bq, int remove)
{
	struct bq_list *q = (struct bq_list *)bq->bq_private;
	struct buf *bp = TAILQ_FIRST(q);
	// With remove zero the buffer stays queued, so the caller only peeks.
	if (bp != nullptr && remove)
		TAILQ_REMOVE(q, bp, b_actq);
	return bp;
}

struct buf *
bufq_list_cancel(struct bufq_state *bq, struct buf *bp)
{
	struct bq_list *q = (struct bq_list *)bq->bq_private;
	struct buf *it;
	TAILQ_FOREACH(it, q, b_actq)
		if (it == bp) {
			// Return at once: the loop must not step on from an unlinked buffer.
			TAILQ_REMOVE(q, bp, b_actq);
			return bp;
		}
	return nullptr;
}

void
bufq_list_fini(struct bufq_state *bq)
{
	kmem_free(bq->bq_private, sizeof(struct bq_list));
}

// Sets every hook used here except bq_put, which the caller must install.
void
bufq_list_init(struct bufq_state *bq)
{
	bq->bq_get = bufq_list_get;
	bq->bq_cancel = bufq_list_cancel;
	bq->bq_fini = bufq_list_fini;
	struct bq_list *q = (struct bq_list *)kmem_zalloc(sizeof(*q), KM_SLEEP);
	TAILQ_INIT(q);
	bq->bq_private = q;
}

static void
bufq_fcfs_init(struct bufq_state *bq)
{
	bufq_list_init(bq);
	bq->bq_put = fcfs_put;
}

BUFQ_DEFINE(fcfs, 10, bufq_fcfs_init);
