#ifndef _SYS_RBTREE_H_
#define _SYS_RBTREE_H_

// Intrusive red-black tree. Items embed an rb_node at a fixed offset; the
// tree orders them through the user's rb_tree_ops and never allocates.
// Items go in and come out by the address of the item, not of the node.

#include "sys/types.h"

enum : unsigned {
	RB_DIR_LEFT = 0,
	RB_DIR_RIGHT = 1,
};

struct rb_node {
	struct rb_node *rb_nodes[2];	// children: left (smaller), right
	// Father pointer in the upper bits; bit 0 red, bit 1 right child.
	uintptr_t rb_info;
};
typedef struct rb_node rb_node_t;

#define rb_left		rb_nodes[RB_DIR_LEFT]
#define rb_right	rb_nodes[RB_DIR_RIGHT]

constexpr uintptr_t RB_FLAG_RED = 0x1;
constexpr uintptr_t RB_FLAG_POSITION = 0x2;
constexpr uintptr_t RB_FLAG_MASK = RB_FLAG_RED | RB_FLAG_POSITION;

inline bool RB_SENTINEL_P(const struct rb_node *rb) { return rb == nullptr; }
inline struct rb_node *RB_FATHER(const struct rb_node *rb)
{
	return (struct rb_node *)(rb->rb_info & ~RB_FLAG_MASK);
}
inline unsigned RB_POSITION(const struct rb_node *rb)
{
	return (rb->rb_info & RB_FLAG_POSITION) ? RB_DIR_RIGHT : RB_DIR_LEFT;
}
inline bool RB_RED_P(const struct rb_node *rb)
{
	return rb != nullptr && (rb->rb_info & RB_FLAG_RED) != 0;
}
inline bool RB_BLACK_P(const struct rb_node *rb) { return !RB_RED_P(rb); }

typedef signed int (*rbto_compare_nodes_fn)(void *, const void *, const void *);
typedef signed int (*rbto_compare_key_fn)(void *, const void *, const void *);

struct rb_tree_ops {
	rbto_compare_nodes_fn rbto_compare_nodes;	// (ctx, item a, item b)
	rbto_compare_key_fn rbto_compare_key;		// (ctx, item, key)
	size_t rbto_node_offset;			// of the rb_node in an item
	void *rbto_context;
};
typedef struct rb_tree_ops rb_tree_ops_t;

// rbt_root must stay first: the tree record is the root's father, and its
// first word is that pseudo-father's left child slot.
struct rb_tree {
	struct rb_node *rbt_root;
	const rb_tree_ops_t *rbt_ops;
	struct rb_node *rbt_minmax[2];	// leftmost, rightmost (tree not empty)
};
typedef struct rb_tree rb_tree_t;

void	rb_tree_init(rb_tree_t *, const rb_tree_ops_t *);
void	*rb_tree_insert_node(rb_tree_t *, void *);
// The same for an object known to sort just after prev, an item of the
// tree: from there, not from the root (prev null, or not just before it:
// the ordinary insertion).
void	*rb_tree_insert_node_after(rb_tree_t *, void *object, void *prev);
void	*rb_tree_find_node(rb_tree_t *, const void *);
void	*rb_tree_find_node_geq(rb_tree_t *, const void *);
void	*rb_tree_find_node_leq(rb_tree_t *, const void *);
void	rb_tree_remove_node(rb_tree_t *, void *);
void	*rb_tree_iterate(rb_tree_t *, void *, const unsigned int);

inline void *RB_TREE_MIN(rb_tree_t *t) { return rb_tree_iterate(t, nullptr, RB_DIR_LEFT); }
inline void *RB_TREE_MAX(rb_tree_t *t) { return rb_tree_iterate(t, nullptr, RB_DIR_RIGHT); }

#define RB_TREE_FOREACH(N, T)                                                \
	for ((N) = (__typeof__(N))RB_TREE_MIN(T); (N) != nullptr;           \
	    (N) = (__typeof__(N))rb_tree_iterate((T), (N), RB_DIR_RIGHT))
#define RB_TREE_FOREACH_REVERSE(N, T)                                        \
	for ((N) = (__typeof__(N))RB_TREE_MAX(T); (N) != nullptr;           \
	    (N) = (__typeof__(N))rb_tree_iterate((T), (N), RB_DIR_LEFT))

#endif
