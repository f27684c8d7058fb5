// Sorted runs of buffers for the sorting queue strategies.

#include "kern/bufq_sorted.h"
#include "sys/buf.h"
#include "sys/bufq.h"
#include "sys/systm.h"

namespace {

// The sort key first, then arrival.
int
bufq_sorted_order(const void *va, const void *vb, int sortby, bool newest_first)
{
	// Two buffers reach the arrival numbers only when buf_inorder puts neither before the other.
	const struct buf *a = (const struct buf *)va, *b = (const struct buf *)vb;
	if (buf_inorder(a, b, sortby))
		return -1;
	if (buf_inorder(b, a, sortby))
		return 1;
	uint64_t sa = a->b_u.u_sorted.seq, sb = b->b_u.u_sorted.seq;
	if (sa == sb)
		return 0;
	// With arrival numbers 3 and 7, oldest first returns -1 and keeps 3 ahead; newest first flips
	// the test and returns 1, so 7 comes first.
	return ((sa < sb) != newest_first) ? -1 : 1;
}

int
bufq_sorted_oldest_first(void *ctx, const void *a, const void *b)
{
	return bufq_sorted_order(a, b, (int)(uintptr_t)ctx, false);
}

int
bufq_sorted_newest_first(void *ctx, const void *a, const void *b)
{
	return bufq_sorted_order(a, b, (int)(uintptr_t)ctx, true);
}

// The tree links sit inside the buffer itself, so queueing one needs no allocation.
constexpr size_t NODE = offsetof(struct buf, b_u.u_sorted.n);
// The sort key travels as the tree's context pointer, and the comparison functions cast it back to
// an int.
void *const BY_BLOCK = (void *)(uintptr_t)BUFQ_SORT_RAWBLOCK;
void *const BY_CYLINDER = (void *)(uintptr_t)BUFQ_SORT_CYLINDER;

// [by cylinder][newest first]
const rb_tree_ops_t bufq_sorted_tables[2][2] = {
	{{bufq_sorted_oldest_first, bufq_sorted_oldest_first, NODE, BY_BLOCK},
	 {bufq_sorted_newest_first, bufq_sorted_newest_first, NODE, BY_BLOCK}},
	{{bufq_sorted_oldest_first, bufq_sorted_oldest_first, NODE, BY_CYLINDER},
	 {bufq_sorted_newest_first, bufq_sorted_newest_first, NODE, BY_CYLINDER}},
};

} // namespace

void
bufq_sorted_init(struct bufq_sorted *bs, int sortby, bool newest_first)
{
	KASSERT(sortby == BUFQ_SORT_RAWBLOCK || sortby == BUFQ_SORT_CYLINDER);
	rb_tree_init(&bs->bs_tree,
	    &bufq_sorted_tables[sortby == BUFQ_SORT_CYLINDER][newest_first ? 1 : 0]);
	bs->bs_seq = 0;
	bs->bs_count = 0;
}

void
bufq_sorted_insert(struct bufq_sorted *bs, struct buf *bp)
{
	// The number must be set before the insert, because the comparison reads it. Being distinct
	// within the run, it leaves no two nodes equal, so the tree hands back bp and not an older
	// node.
	bp->b_u.u_sorted.seq = bs->bs_seq++;
	void *in = rb_tree_insert_node(&bs->bs_tree, bp);
	KASSERT(in == bp);
	(void)in;
	bs->bs_count++;
}

void
bufq_sorted_remove(struct bufq_sorted *bs, struct buf *bp)
{
	// The buffer must be in this run; the count drops without a check.
	rb_tree_remove_node(&bs->bs_tree, bp);
	bs->bs_count--;
}

// A buffer of another run may carry the same key and arrival number.
bool
bufq_sorted_contains(struct bufq_sorted *bs, struct buf *bp)
{
	return bs->bs_count != 0 && rb_tree_find_node(&bs->bs_tree, bp) == bp;
}

struct buf *
bufq_sorted_first(struct bufq_sorted *bs)
{
	return bs->bs_count == 0 ? nullptr : (struct buf *)RB_TREE_MIN(&bs->bs_tree);
}

struct buf *
bufq_sorted_last(struct bufq_sorted *bs)
{
	return bs->bs_count == 0 ? nullptr : (struct buf *)RB_TREE_MAX(&bs->bs_tree);
}

struct buf *
bufq_sorted_next(struct bufq_sorted *bs, struct buf *bp)
{
	// Gives null after the last buffer. bp must still be linked, so a caller that removes it asks
	// for its successor first, as prio_remove_write does.
	return (struct buf *)rb_tree_iterate(&bs->bs_tree, bp, RB_DIR_RIGHT);
}
