#ifndef _KERN_BUFQ_SORTED_H_
#define _KERN_BUFQ_SORTED_H_

// A sorted run of queued buffers for the strategies that sort: a red-black
// tree over the queue's sort key, so that a put costs O(log n) however long
// the queue grows. Equal keys keep their arrival order, or the reverse when
// the strategy puts a newcomer before its equals.

#include "sys/types.h"
#include "sys/rbtree.h"

struct buf;

struct bufq_sorted {
	rb_tree_t bs_tree;
	uint64_t bs_seq;	// the next arrival number
	u_int	bs_count;
};

void	bufq_sorted_init(struct bufq_sorted *, int sortby, bool newest_first);
void	bufq_sorted_insert(struct bufq_sorted *, struct buf *);
void	bufq_sorted_remove(struct bufq_sorted *, struct buf *);
bool	bufq_sorted_contains(struct bufq_sorted *, struct buf *);
struct buf *bufq_sorted_first(struct bufq_sorted *);
struct buf *bufq_sorted_last(struct bufq_sorted *);
struct buf *bufq_sorted_next(struct bufq_sorted *, struct buf *);

inline bool
bufq_sorted_empty(const struct bufq_sorted *bs)
{
	return bs->bs_count == 0;
}

#endif
