// "disksort": a one-way elevator over one list whose head is the request
// being served; requests behind it wait for the next sweep.

#include "sys/bufq.h"
#include "sys/buf.h"
#include "sys/kmem.h"

TAILQ_HEAD(bq_list, buf);

static void
disksort_put(struct bufq_state *bq, struct buf *bp)
{
	struct bq_list *q = (struct bq_list *)bq->bq_private;
	int sortby = bq->bq_flags & BUFQ_SORT_MASK;
	struct buf *bq_it = TAILQ_FIRST(q);
	if (bq_it == nullptr) {
		TAILQ_INSERT_HEAD(q, bp, b_actq);
		return;
	}
	if (buf_inorder(bp, bq_it, sortby)) {
		// Second sweep: find the inversion, then the place within it.
		struct buf *nbq;
		while ((nbq = TAILQ_NEXT(bq_it, b_actq)) != nullptr) {
			if (buf_inorder(nbq, bq_it, sortby))
				goto insert;
			bq_it = nbq;
		}
		TAILQ_INSERT_TAIL(q, bp, b_actq);
		return;
	}
	{
		struct buf *nbq;
		while ((nbq = TAILQ_NEXT(bq_it, b_actq)) != nullptr) {
			if (buf_inorder(nbq, bq_it, sortby) || buf_inorder(bp, nbq, sortby))
				break;
			bq_it = nbq;
		}
		TAILQ_INSERT_AFTER(q, bq_it, bp, b_actq);
		return;
	}
insert:
	// bq_it's successor starts the second sweep.
	for (struct buf *it = TAILQ_NEXT(bq_it, b_actq); it != nullptr;
	     it = TAILQ_NEXT(it, b_actq))
		if (buf_inorder(bp, it, sortby)) {
			TAILQ_INSERT_BEFORE(it, bp, b_actq);
			return;
		}
	TAILQ_INSERT_TAIL(q, bp, b_actq);
}

static void
bufq_disksort_init(struct bufq_state *bq)
{
	bufq_list_init(bq);
	bq->bq_put = disksort_put;
}

BUFQ_DEFINE(disksort, 20, bufq_disksort_init);
