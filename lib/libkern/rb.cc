// Red-black trees: insertion, removal, searches and walks.

#include "sys/rbtree.h"

// Keeps caller-owned items in a balanced search tree without allocating memory: each item embeds a
// struct rb_node, and the ops table gives its offset and the comparison callbacks. Searches
// descend from rbt_root, while insertion and removal relink nodes and then restore the colour
// rules by recolouring and rotating. Father pointer, red flag and position share the word rb_info,
// so moving a node means updating its father and its side together. rbt_minmax caches both ends of
// the order for iteration, and insertion and removal must keep it current. A tree has to go
// through rb_tree_init before any other call.
static inline struct rb_node *
rb_item_to_node(const rb_tree_t *rbt, const void *item)
{
	return (struct rb_node *)((uintptr_t)item + rbt->rbt_ops->rbto_node_offset);
}

// Callers test for null first: subtracting a non-zero offset would turn a null node into a bogus
// item pointer.
static inline void *
rb_node_to_item(const rb_tree_t *rbt, const struct rb_node *rb)
{
	return (void *)((uintptr_t)rb - rbt->rbt_ops->rbto_node_offset);
}

static inline void
rb_set_father(struct rb_node *rb, struct rb_node *father)
{
	// Colour and position survive a change of father. The father's address must have the flag bits
	// clear, or it would corrupt them.
	rb->rb_info = (uintptr_t)father | (rb->rb_info & RB_FLAG_MASK);
}

// The position repeats which child slot of the father holds the node, so the two must change
// together.
static inline void
rb_set_position(struct rb_node *rb, unsigned pos)
{
	if (pos == RB_DIR_RIGHT)
		rb->rb_info |= RB_FLAG_POSITION;
	else
		rb->rb_info &= ~RB_FLAG_POSITION;
}

static inline void rb_mark_red(struct rb_node *rb) { rb->rb_info |= RB_FLAG_RED; }
static inline void rb_mark_black(struct rb_node *rb) { rb->rb_info &= ~RB_FLAG_RED; }

static inline void
rb_copy_color(struct rb_node *dst, const struct rb_node *src)
{
	dst->rb_info = (dst->rb_info & ~RB_FLAG_RED) | (src->rb_info & RB_FLAG_RED);
}

// The tree record stands in for the root's father: its first word,
// rbt_root, is that node's left child slot.
static inline struct rb_node *
rb_pseudo_root(rb_tree_t *rbt)
{
	// The root must carry position left, so that writing father->rb_nodes[pos] for it updates
	// rbt_root.
	return (struct rb_node *)(void *)&rbt->rbt_root;
}

void
rb_tree_init(rb_tree_t *rbt, const rb_tree_ops_t *ops)
{
	rbt->rbt_ops = ops;
	rbt->rbt_root = nullptr;
	rbt->rbt_minmax[RB_DIR_LEFT] = nullptr;
	rbt->rbt_minmax[RB_DIR_RIGHT] = nullptr;
}

void *
rb_tree_find_node(rb_tree_t *rbt, const void *key)
{
	const rb_tree_ops_t *ops = rbt->rbt_ops;
	struct rb_node *rb = rbt->rbt_root;

	while (rb != nullptr) {
		void *item = rb_node_to_item(rbt, rb);
		// The item is passed first, so a negative result means it sorts before the key; diff < 0
		// is then 1 and selects the right child, otherwise 0 and the left.
		int diff = (*ops->rbto_compare_key)(ops->rbto_context, item, key);
		if (diff == 0)
			return item;
		rb = rb->rb_nodes[diff < 0];
	}
	return nullptr;
}

// Finds the smallest item not below key, or null. With 20 at the root over 10 and 30, key 15
// records 20, goes left to 10, then right into nothing, and returns 20.
void *
rb_tree_find_node_geq(rb_tree_t *rbt, const void *key)
{
	const rb_tree_ops_t *ops = rbt->rbt_ops;
	struct rb_node *rb = rbt->rbt_root, *last = nullptr;

	while (rb != nullptr) {
		void *item = rb_node_to_item(rbt, rb);
		int diff = (*ops->rbto_compare_key)(ops->rbto_context, item, key);
		if (diff == 0)
			return item;
		if (diff > 0)
			last = rb;
		rb = rb->rb_nodes[diff < 0];
	}
	return last == nullptr ? nullptr : rb_node_to_item(rbt, last);
}

// Mirror of the search above: the largest item not above key. In the same tree key 25 records 20,
// goes right to 30, then left into nothing, and returns 20.
void *
rb_tree_find_node_leq(rb_tree_t *rbt, const void *key)
{
	const rb_tree_ops_t *ops = rbt->rbt_ops;
	struct rb_node *rb = rbt->rbt_root, *last = nullptr;

	while (rb != nullptr) {
		void *item = rb_node_to_item(rbt, rb);
		int diff = (*ops->rbto_compare_key)(ops->rbto_context, item, key);
		if (diff == 0)
			return item;
		if (diff < 0)
			last = rb;
		rb = rb->rb_nodes[diff < 0];
	}
	return last == nullptr ? nullptr : rb_node_to_item(rbt, last);
}

// Rotation: the child of old_father on side `which` takes its place, and
// the two exchange colours so the black height above stays the same.
static void
rb_tree_reparent_nodes(struct rb_node *old_father, unsigned which)
{
	const unsigned other = which ^ RB_DIR_RIGHT;
	struct rb_node *grandpa = RB_FATHER(old_father);
	struct rb_node *new_father = old_father->rb_nodes[which];
	// This subtree sorts between the two rotating nodes, so it can change fathers without breaking
	// the order.
	struct rb_node *moved = new_father->rb_nodes[other];
	const unsigned pos = RB_POSITION(old_father);

	// When old_father is the root, grandpa is the pseudo-root and this store changes rbt_root.
	grandpa->rb_nodes[pos] = new_father;
	new_father->rb_nodes[other] = old_father;
	old_father->rb_nodes[which] = moved;

	rb_set_father(new_father, grandpa);
	rb_set_position(new_father, pos);
	rb_set_father(old_father, new_father);
	rb_set_position(old_father, other);
	if (moved != nullptr) {
		rb_set_father(moved, old_father);
		rb_set_position(moved, which);
	}

	// The colour is saved first because the copy on the next line overwrites it.
	uintptr_t red = new_father->rb_info & RB_FLAG_RED;
	rb_copy_color(new_father, old_father);
	old_father->rb_info = (old_father->rb_info & ~RB_FLAG_RED) | red;
}

// self is red under a red father.
static void
rb_tree_insert_rebalance(rb_tree_t *rbt, struct rb_node *self)
{
	for (;;) {
		// self is never the root here: the first call comes with a red father, and the climb stops
		// once the grandfather is the root.
		struct rb_node *father = RB_FATHER(self);
		if (!RB_RED_P(father))
			return;
		// A red father is never the root, so the grandfather is a node.
		struct rb_node *grandpa = RB_FATHER(father);
		const unsigned which = RB_POSITION(father);
		const unsigned other = which ^ RB_DIR_RIGHT;
		struct rb_node *uncle = grandpa->rb_nodes[other];

		// With a red uncle, recolouring is enough: the black moves down from the grandfather to
		// both sons, and the grandfather may now clash with its own father.
		if (RB_RED_P(uncle)) {
			rb_mark_black(uncle);
			rb_mark_black(father);
			if (grandpa == rbt->rbt_root)
				return;
			rb_mark_red(grandpa);
			self = grandpa;
			continue;
		}
		// self is the inner grandchild. Rotating it above its father puts the two red nodes in
		// line on side which, as the next rotation needs.
		if (RB_POSITION(self) == other)
			rb_tree_reparent_nodes(father, other);
		// The upper red node takes the grandfather's black and the grandfather turns red, so
		// nothing above has to change.
		rb_tree_reparent_nodes(grandpa, which);
		rb_mark_black(rbt->rbt_root);
		return;
	}
}

static void *rb_tree_insert_at(rb_tree_t *, void *, struct rb_node *, unsigned, bool);

// Returns object once it is linked, or the item already present that compares equal; in that case
// neither the tree nor object is modified, and the caller can tell by comparing pointers.
void *
rb_tree_insert_node(rb_tree_t *rbt, void *object)
{
	const rb_tree_ops_t *ops = rbt->rbt_ops;
	struct rb_node *father = rb_pseudo_root(rbt);
	struct rb_node *tmp = rbt->rbt_root;
	unsigned pos = RB_DIR_LEFT;
	const bool was_empty = (tmp == nullptr);

	while (tmp != nullptr) {
		void *item = rb_node_to_item(rbt, tmp);
		int diff = (*ops->rbto_compare_nodes)(ops->rbto_context, item, object);
		if (diff == 0)
			return item;
		father = tmp;
		pos = diff < 0 ? RB_DIR_RIGHT : RB_DIR_LEFT;
		tmp = father->rb_nodes[pos];
	}
	return rb_tree_insert_at(rbt, object, father, pos, was_empty);
}

// Insertion with a hint: if object falls strictly between prev and its successor, the descent from
// the root is skipped. A null or misplaced hint falls back to the full insertion, which also deals
// with duplicates. A non-null prev must be in this tree.
void *
rb_tree_insert_node_after(rb_tree_t *rbt, void *object, void *prev)
{
	const rb_tree_ops_t *ops = rbt->rbt_ops;
	if (prev == nullptr ||
	    (*ops->rbto_compare_nodes)(ops->rbto_context, prev, object) >= 0)
		return rb_tree_insert_node(rbt, object);
	void *next = rb_tree_iterate(rbt, prev, RB_DIR_RIGHT);
	if (next != nullptr &&
	    (*ops->rbto_compare_nodes)(ops->rbto_context, next, object) <= 0)
		return rb_tree_insert_node(rbt, object);
	// Between two neighbours: below the one of them whose side facing
	// the other is free, which one of them always is.
	struct rb_node *p = rb_item_to_node(rbt, prev);
	// The largest item has no right child, so a null next ends here. Otherwise next is the
	// leftmost node of prev's right subtree and its left side is free.
	if (p->rb_right == nullptr)
		return rb_tree_insert_at(rbt, object, p, RB_DIR_RIGHT, false);
	return rb_tree_insert_at(rbt, object, rb_item_to_node(rbt, next), RB_DIR_LEFT, false);
}

// Hangs object from father's empty side pos (the pseudo-root of an empty
// tree) and rebalances.
static void *
rb_tree_insert_at(rb_tree_t *rbt, void *object, struct rb_node *father, unsigned pos,
    bool was_empty)
{
	struct rb_node *self = rb_item_to_node(rbt, object);
	self->rb_left = nullptr;
	self->rb_right = nullptr;
	// Overwrites the whole word, so flags left from earlier use vanish and the node starts out
	// black.
	self->rb_info = (uintptr_t)father;
	rb_set_position(self, pos);

	bool rebalance = false;
	if (was_empty) {
		rbt->rbt_minmax[RB_DIR_LEFT] = self;
		rbt->rbt_minmax[RB_DIR_RIGHT] = self;
	} else {
		// A red leaf keeps the black counts equal, so the sole rule it can break is the one
		// against a red father.
		rb_mark_red(self);
		if (father == rbt->rbt_minmax[pos])
			rbt->rbt_minmax[pos] = self;
		rebalance = RB_RED_P(father);
	}
	// The link must be in place before rebalancing, because the rotations follow child pointers.
	father->rb_nodes[pos] = self;

	if (rebalance)
		rb_tree_insert_rebalance(rbt, self);
	return object;
}

// The subtree on side `which` of father is one black node short.
static void
rb_tree_removal_rebalance(rb_tree_t *rbt, struct rb_node *father, unsigned which)
{
	while (RB_BLACK_P(father->rb_nodes[which])) {
		const unsigned other = which ^ RB_DIR_RIGHT;
		struct rb_node *brother = father->rb_nodes[other];

		if (RB_BLACK_P(father) &&
		    RB_BLACK_P(brother->rb_left) && RB_BLACK_P(brother->rb_right)) {
			if (RB_RED_P(brother)) {
				// Turn the red brother into the father; the new
				// brother is black and the father red.
				rb_tree_reparent_nodes(father, other);
				continue;
			}
			// Now both sides of father are one black node short, so the shortage moves up a level.
			// At the root it affects all paths alike and the work is done.
			rb_mark_red(brother);
			if (father == rbt->rbt_root)
				return;
			which = RB_POSITION(father);
			father = RB_FATHER(father);
			continue;
		}
		if (RB_RED_P(father) && RB_BLACK_P(brother) &&
		    RB_BLACK_P(brother->rb_left) && RB_BLACK_P(brother->rb_right)) {
			// The short side gains a black node through father, while the brother's side loses one
			// and gains one.
			rb_mark_black(father);
			rb_mark_red(brother);
			return;
		}
		// The brother is black with at least one red child.
		if (RB_BLACK_P(brother->rb_nodes[other])) {
			// The red child is the inner one. This rotation gives it the brother's black and makes
			// the brother its red outer child.
			rb_tree_reparent_nodes(brother, which);
			brother = father->rb_nodes[other];
		}
		// The outer child's new black replaces the brother, who moves up with father's colour;
		// father comes down black on the short side and fills the gap.
		rb_mark_black(brother->rb_nodes[other]);
		rb_tree_reparent_nodes(father, other);
		return;
	}
}

// Relinks a neighbour into self's place instead of copying contents, since each node is part of
// its own item.
static void
rb_tree_remove_with_two_children(rb_tree_t *rbt, struct rb_node *self)
{
	// Take the neighbour on the side away from self's position.
	const unsigned which = RB_POSITION(self) ^ RB_DIR_RIGHT;
	const unsigned other = which ^ RB_DIR_RIGHT;
	struct rb_node *standin = self->rb_nodes[which];
	while (standin->rb_nodes[other] != nullptr)
		standin = standin->rb_nodes[other];

	struct rb_node *child = standin->rb_nodes[which];
	const bool rebalance = RB_BLACK_P(standin) && child == nullptr;
	struct rb_node *fix_father;
	unsigned fix_side;

	if (RB_FATHER(standin) == self) {
		// The stand-in keeps its own child on side `which`.
		fix_father = standin;
		fix_side = which;
	} else {
		struct rb_node *sfather = RB_FATHER(standin);
		const unsigned spos = RB_POSITION(standin);
		sfather->rb_nodes[spos] = child;
		if (child != nullptr) {
			rb_set_father(child, sfather);
			rb_set_position(child, spos);
		}
		standin->rb_nodes[which] = self->rb_nodes[which];
		// The position needs no update, as this subtree stays on side which.
		rb_set_father(standin->rb_nodes[which], standin);
		fix_father = sfather;
		fix_side = spos;
	}
	if (child != nullptr)
		rb_mark_black(child);

	standin->rb_nodes[other] = self->rb_nodes[other];
	rb_set_father(standin->rb_nodes[other], standin);
	rb_set_position(standin->rb_nodes[other], other);

	struct rb_node *father = RB_FATHER(self);
	const unsigned pos = RB_POSITION(self);
	father->rb_nodes[pos] = standin;
	rb_set_father(standin, father);
	rb_set_position(standin, pos);
	rb_copy_color(standin, self);

	if (rebalance)
		rb_tree_removal_rebalance(rbt, fix_father, fix_side);
}

void
rb_tree_remove_node(rb_tree_t *rbt, void *object)
{
	struct rb_node *self = rb_item_to_node(rbt, object);
	struct rb_node *father = RB_FATHER(self);
	const unsigned pos = RB_POSITION(self);

	if (self->rb_left != nullptr && self->rb_right != nullptr) {
		// Neither extreme has two children.
		rb_tree_remove_with_two_children(rbt, self);
		return;
	}

	struct rb_node *child = self->rb_left != nullptr ? self->rb_left : self->rb_right;
	if (child == nullptr) {
		if (self == rbt->rbt_root) {
			rbt->rbt_root = nullptr;
			rbt->rbt_minmax[RB_DIR_LEFT] = nullptr;
			rbt->rbt_minmax[RB_DIR_RIGHT] = nullptr;
			return;
		}
		father->rb_nodes[pos] = nullptr;
		// For a leaf at either end, the next item inwards is its father.
		if (rbt->rbt_minmax[RB_DIR_LEFT] == self)
			rbt->rbt_minmax[RB_DIR_LEFT] = father;
		if (rbt->rbt_minmax[RB_DIR_RIGHT] == self)
			rbt->rbt_minmax[RB_DIR_RIGHT] = father;
		if (RB_BLACK_P(self))
			rb_tree_removal_rebalance(rbt, father, pos);
		return;
	}

	// One child: self is black and the child a red leaf.
	father->rb_nodes[pos] = child;
	rb_set_father(child, father);
	rb_set_position(child, pos);
	rb_mark_black(child);
	if (rbt->rbt_minmax[RB_DIR_LEFT] == self)
		rbt->rbt_minmax[RB_DIR_LEFT] = child;
	if (rbt->rbt_minmax[RB_DIR_RIGHT] == self)
		rbt->rbt_minmax[RB_DIR_RIGHT] = child;
}

void *
rb_tree_iterate(rb_tree_t *rbt, void *object, const unsigned int direction)
{
	const unsigned other = direction ^ RB_DIR_RIGHT;

	// With no object, direction names the end to start from: left gives the smallest item, right
	// the largest. Stepping through the whole tree upwards thus starts with left and goes on with
	// right.
	if (object == nullptr) {
		if (rbt->rbt_root == nullptr)
			return nullptr;
		return rb_node_to_item(rbt, rbt->rbt_minmax[direction]);
	}

	struct rb_node *self = rb_item_to_node(rbt, object);
	if (self->rb_nodes[direction] != nullptr) {
		self = self->rb_nodes[direction];
		while (self->rb_nodes[other] != nullptr)
			self = self->rb_nodes[other];
		return rb_node_to_item(rbt, self);
	}
	// Nothing lies beyond the extreme: the climb would reach the root.
	// Items are often added at the end and then stepped past.
	if (self == rbt->rbt_minmax[direction])
		return nullptr;
	// Climbs while self is on the side being walked towards, since those fathers were already
	// passed. The root test keeps the climb off the pseudo-root.
	while (self != rbt->rbt_root && RB_POSITION(self) == direction)
		self = RB_FATHER(self);
	if (self == rbt->rbt_root)
		return nullptr;
	return rb_node_to_item(rbt, RB_FATHER(self));
}
