// "disksort": a one-way elevator over one list whose head is the request
// being served; requests behind it wait for the next sweep. The list is
// kept as two sorted runs, the sweep under way and the next one, so a put
// costs O(log n).

#include "sys/bufq.h"
#include "sys/buf.h"
#include "sys/kmem.h"
#include "kern/bufq_sorted.h"

namespace {

struct bufq_disksort {
	struct bufq_sorted ds_sweep[2];
	int	ds_cur;		// the sweep under way; its first buffer is the head
};

// The list reads as the sweep under way, then the next sweep. Everything in
// the next sweep came in before a head of the first, and heads only grow,
// so the two stay apart until the first runs out and the next takes over.
void
disksort_settle(struct bufq_disksort *ds)
{
	if (bufq_sorted_empty(&ds->ds_sweep[ds->ds_cur]))
		ds->ds_cur = 1 - ds->ds_cur;
}

} // namespace

static void
disksort_put(struct bufq_state *bq, struct buf *bp)
{
	struct bufq_disksort *ds = (struct bufq_disksort *)bq->bq_private;
	int sortby = bq->bq_flags & BUFQ_SORT_MASK;
	struct bufq_sorted *cur = &ds->ds_sweep[ds->ds_cur];
	struct buf *head = bufq_sorted_first(cur);
	if (head != nullptr && buf_inorder(bp, head, sortby))
		bufq_sorted_insert(&ds->ds_sweep[1 - ds->ds_cur], bp);
	else
		bufq_sorted_insert(cur, bp);
}

static struct buf *
disksort_get(struct bufq_state *bq, int remove)
{
	struct bufq_disksort *ds = (struct bufq_disksort *)bq->bq_private;
	struct bufq_sorted *cur = &ds->ds_sweep[ds->ds_cur];
	struct buf *bp = bufq_sorted_first(cur);
	if (bp != nullptr && remove) {
		bufq_sorted_remove(cur, bp);
		disksort_settle(ds);
	}
	return bp;
}

static struct buf *
disksort_cancel(struct bufq_state *bq, struct buf *bp)
{
	struct bufq_disksort *ds = (struct bufq_disksort *)bq->bq_private;
	for (struct bufq_sorted &sweep : ds->ds_sweep)
		if (bufq_sorted_contains(&sweep, bp)) {
			bufq_sorted_remove(&sweep, bp);
			disksort_settle(ds);
			return bp;
		}
	return nullptr;
}

static void
disksort_fini(struct bufq_state *bq)
{
	kmem_free(bq->bq_private, sizeof(struct bufq_disksort));
}

static void
bufq_disksort_init(struct bufq_state *bq)
{
	struct bufq_disksort *ds = (struct bufq_disksort *)kmem_zalloc(sizeof(*ds), KM_SLEEP);
	bufq_sorted_init(&ds->ds_sweep[0], bq->bq_flags & BUFQ_SORT_MASK, false);
	bufq_sorted_init(&ds->ds_sweep[1], bq->bq_flags & BUFQ_SORT_MASK, false);
	bq->bq_private = ds;
	bq->bq_get = disksort_get;
	bq->bq_put = disksort_put;
	bq->bq_cancel = disksort_cancel;
	bq->bq_fini = disksort_fini;
}

BUFQ_DEFINE(disksort, 20, bufq_disksort_init);
