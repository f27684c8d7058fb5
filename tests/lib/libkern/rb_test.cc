// Red-black trees: edge cases, invariants after every step, and random
// operation sequences checked against the host's ordered map.

#include "sys/rbtree.h"
#include "tests/runner/ktest.h"
#include "tests/lib/libkern/rb_model.h"

namespace {

// With the node first, item and node pointers would be equal and a forgotten offset would go
// unnoticed.
struct item {
	long long key;
	int serial;
	struct rb_node node;	// not at offset 0 on purpose
};

int
cmp_nodes(void *, const void *a, const void *b)
{
	long long ka = ((const item *)a)->key, kb = ((const item *)b)->key;
	// Compared instead of subtracted, since a difference of two long longs can overflow or lose
	// its sign when cut to int.
	return ka < kb ? -1 : ka > kb ? 1 : 0;
}

int
cmp_key(void *, const void *a, const void *key)
{
	long long ka = ((const item *)a)->key, kb = *(const long long *)key;
	return ka < kb ? -1 : ka > kb ? 1 : 0;
}

const rb_tree_ops_t ops = {cmp_nodes, cmp_key, offsetof(item, node), nullptr};

item *
node_item(struct rb_node *rb)
{
	// Undoes the offset given in ops, for checks that follow raw node links instead of the tree's
	// item-based calls.
	return (item *)((char *)rb - offsetof(item, node));
}

// Carried through the in-order walk of check_subtree. have_last is false until the first key is
// seen, so no key value has to be set aside to mean "none yet".
struct check_state {
	bool ok;
	long long count;
	long long last;
	bool have_last;
};

// Returns the black height of the subtree; records depth and failures.
int
check_subtree(struct rb_node *rb, struct rb_node *father, unsigned pos,
    int depth, int *height, check_state *st)
{
	// An empty subtree counts as one black level, and depth is here the number of nodes on the
	// path down to it.
	if (rb == nullptr) {
		if (depth > *height)
			*height = depth;
		return 1;
	}
	if (RB_FATHER(rb) != father || RB_POSITION(rb) != pos)
		st->ok = false;
	// A red node may not have a red child. Either child may be null here, so RB_RED_P has to
	// accept null as not red.
	if (RB_RED_P(rb) && (RB_RED_P(rb->rb_left) || RB_RED_P(rb->rb_right)))
		st->ok = false;
	// The left side must be finished before this key is compared: only then is st->last its
	// in-order predecessor.
	int lh = check_subtree(rb->rb_left, rb, RB_DIR_LEFT, depth + 1, height, st);
	long long k = node_item(rb)->key;
	// Equal keys fail too, as the tree holds each key once.
	if (st->have_last && st->last >= k)
		st->ok = false;
	st->last = k;
	st->have_last = true;
	st->count++;
	int rh = check_subtree(rb->rb_right, rb, RB_DIR_RIGHT, depth + 1, height, st);
	// Both sides must have the same number of black levels; a red node adds none to the result.
	if (lh != rh)
		st->ok = false;
	return lh + (RB_RED_P(rb) ? 0 : 1);
}

// Every invariant of the tree; the height bound is 2 log2(n + 1).
bool
tree_valid(rb_tree_t *t, long long expect_count)
{
	check_state st = {true, 0, 0, false};
	int height = 0;
	if (t->rbt_root != nullptr) {
		if (RB_RED_P(t->rbt_root))
			return false;
		// The root's father is the address of the root pointer itself, viewed as a node, and the
		// root counts as its left child.
		check_subtree(t->rbt_root, (struct rb_node *)(void *)&t->rbt_root,
		    RB_DIR_LEFT, 0, &height, &st);
		// The cached ends are compared with those found by walking down from the root, since a
		// stale cache would not disturb the links checked above.
		struct rb_node *lo = t->rbt_root, *hi = t->rbt_root;
		while (lo->rb_left)
			lo = lo->rb_left;
		while (hi->rb_right)
			hi = hi->rb_right;
		if (t->rbt_minmax[RB_DIR_LEFT] != lo || t->rbt_minmax[RB_DIR_RIGHT] != hi)
			return false;
	}
	if (!st.ok || st.count != expect_count)
		return false;
	// For 7 items this gives 3 and a height limit of 6; for 8 items it gives 4 and a limit of 8.
	int log2 = 0;
	while ((1LL << log2) <= expect_count)
		log2++;	// ceil(log2(n + 1))
	return height <= 2 * log2;
}

uint64_t
rng_next(uint64_t *s)
{
	// A state of zero would stay zero for good, so the seed must be nonzero. The fixed seeds make
	// a failing run repeat exactly.
	uint64_t x = *s;
	x ^= x << 13;
	x ^= x >> 7;
	x ^= x << 17;
	return *s = x;
}

// Shared by several tests, so each one sets the keys it needs before inserting.
item items[2048];

} // namespace

KTEST(libkern_rb, insert_equal_returns_present_item)
{
	rb_tree_t t;
	rb_tree_init(&t, &ops);
	item a = {5, 1, {}}, b = {5, 2, {}};
	KT_EXPECT(rb_tree_insert_node(&t, &a) == &a);
	// The insert hands back the item already present, not b, which is how a caller learns that the
	// key was taken.
	KT_EXPECT(rb_tree_insert_node(&t, &b) == &a);
	KT_EXPECT(tree_valid(&t, 1));
	long long k = 5;
	KT_EXPECT(rb_tree_find_node(&t, &k) == &a);
	KT_EXPECT(rb_tree_iterate(&t, &a, RB_DIR_RIGHT) == nullptr);
}

KTEST(libkern_rb, ascending_thousand_keeps_invariants_and_order)
{
	rb_tree_t t;
	rb_tree_init(&t, &ops);
	for (int i = 1; i <= 1000; i++) {
		items[i].key = i;
		KT_ASSERT(rb_tree_insert_node(&t, &items[i]) == &items[i]);
		// Checked after each insert, so a failure points at the step that broke the tree.
		KT_ASSERT(tree_valid(&t, i));
	}
	long long expect = 1;
	item *it;
	RB_TREE_FOREACH(it, &t) {
		KT_ASSERT_EQ(it->key, expect);
		expect++;
	}
	KT_EXPECT_EQ(expect, 1001);
	expect = 1000;
	RB_TREE_FOREACH_REVERSE(it, &t) {
		KT_ASSERT_EQ(it->key, expect);
		expect--;
	}
	KT_EXPECT_EQ(expect, 0);
}

KTEST(libkern_rb, geq_and_leq_find_neighbours)
{
	rb_tree_t t;
	rb_tree_init(&t, &ops);
	for (int i = 0; i < 10; i++) {
		items[i].key = 10 * (i + 1);	// 10 .. 100
		rb_tree_insert_node(&t, &items[i]);
	}
	// In the expected values -1 means no such item; no stored key is negative, so the two can't be
	// confused.
	struct { long long key; long long geq; long long leq; } cases[] = {
		{55, 60, 50}, {60, 60, 60}, {5, 10, -1}, {101, -1, 100},
		{10, 10, 10}, {100, 100, 100}, {11, 20, 10},
	};
	for (auto &c : cases) {
		item *g = (item *)rb_tree_find_node_geq(&t, &c.key);
		item *l = (item *)rb_tree_find_node_leq(&t, &c.key);
		KT_EXPECT_EQ(g ? g->key : -1, c.geq);
		KT_EXPECT_EQ(l ? l->key : -1, c.leq);
	}
	long long k = 55;
	KT_EXPECT(rb_tree_find_node(&t, &k) == nullptr);
}

KTEST(libkern_rb, removing_extremes_and_last_item)
{
	rb_tree_t t;
	rb_tree_init(&t, &ops);
	KT_EXPECT(RB_TREE_MIN(&t) == nullptr);
	KT_EXPECT(RB_TREE_MAX(&t) == nullptr);
	for (int i = 0; i < 8; i++) {
		items[i].key = i;
		rb_tree_insert_node(&t, &items[i]);
	}
	rb_tree_remove_node(&t, &items[0]);
	KT_EXPECT(tree_valid(&t, 7));
	KT_EXPECT(RB_TREE_MIN(&t) == &items[1]);
	rb_tree_remove_node(&t, &items[7]);
	KT_EXPECT(RB_TREE_MAX(&t) == &items[6]);
	for (int i = 1; i < 7; i++) {
		rb_tree_remove_node(&t, &items[i]);
		// Item 0 and item 7 are gone already, so after removing item i there are 6 - i left, down
		// to none.
		KT_ASSERT(tree_valid(&t, 6 - i));
	}
	KT_EXPECT(t.rbt_root == nullptr);
	KT_EXPECT(rb_tree_iterate(&t, nullptr, RB_DIR_LEFT) == nullptr);
	KT_EXPECT(rb_tree_iterate(&t, nullptr, RB_DIR_RIGHT) == nullptr);
}

KTEST(libkern_rb, removing_an_extreme_with_one_child_caches_that_child)
{
	// In the first case 25 goes in as the left child of 30, the maximum. Removing 30 must lift 25
	// into its place and also make it the cached maximum. The second case mirrors this with 10 and
	// 15 at the minimum.
	struct { long long keys[4]; int victim; unsigned dir; long long extreme; } cases[] = {
		{{20, 10, 30, 25}, 2, RB_DIR_RIGHT, 25},
		{{20, 30, 10, 15}, 2, RB_DIR_LEFT, 15},
	};
	for (auto &c : cases) {
		rb_tree_t t;
		rb_tree_init(&t, &ops);
		for (int i = 0; i < 4; i++) {
			items[i].key = c.keys[i];
			rb_tree_insert_node(&t, &items[i]);
		}
		// These two checks confirm that the victim is the cached extreme and has its one child on
		// the inner side; without that the case would test something else.
		KT_ASSERT(t.rbt_minmax[c.dir] == &items[c.victim].node);
		KT_ASSERT(items[c.victim].node.rb_nodes[c.dir ^ 1] != nullptr);
		rb_tree_remove_node(&t, &items[c.victim]);
		KT_EXPECT(tree_valid(&t, 3));
		item *x = (item *)rb_tree_iterate(&t, nullptr, c.dir);
		KT_ASSERT(x != nullptr);
		KT_EXPECT_EQ(x->key, c.extreme);
		KT_EXPECT(t.rbt_minmax[c.dir] == &x->node);
	}
}

KTEST(libkern_rb, removing_node_with_two_children_keeps_order)
{
	rb_tree_t t;
	rb_tree_init(&t, &ops);
	for (int i = 0; i < 15; i++) {
		items[i].key = i;
		rb_tree_insert_node(&t, &items[i]);
	}
	// The root and its children have two children in this tree.
	item *victims[3] = {node_item(t.rbt_root), node_item(t.rbt_root->rb_left),
	    node_item(t.rbt_root->rb_right)};
	long long n = 15;
	for (item *v : victims) {
		// The victims were chosen before any removal, and rebalancing may move them, so each is
		// checked again for two children.
		KT_ASSERT(v->node.rb_left != nullptr && v->node.rb_right != nullptr);
		rb_tree_remove_node(&t, v);
		n--;
		KT_ASSERT(tree_valid(&t, n));
		// Removal only unlinks the item, whose storage belongs to the test, so its key can still
		// be read.
		KT_EXPECT(rb_tree_find_node(&t, &v->key) == nullptr);
	}
}

KTEST(libkern_rb, random_operations_match_host_map)
{
	rb_tree_t t;
	rb_tree_init(&t, &ops);
	rbmodel_reset();
	uint64_t seed = 0x9e3779b97f4a7c15ULL;
	const int keyspace = 2048;
	for (int i = 0; i < keyspace; i++)
		items[i].key = i * 3;	// gaps, so geq/leq probes miss
	static long long walk[2048];
	long long count = 0;

	for (int step = 0; step < 40000; step++) {
		uint64_t r = rng_next(&seed);
		int slot = (int)((r >> 8) % keyspace);
		// Probes run from -3 to 6146 while keys run from 0 to 6141, so some fall outside both
		// ends.
		long long probe = (long long)((r >> 24) % (keyspace * 3 + 6)) - 3;
		switch (r % 5) {
		case 0:
		case 1: {
			void *got = rb_tree_insert_node(&t, &items[slot]);
			bool fresh = rbmodel_insert(items[slot].key) != 0;
			// A present key is this very item.
			KT_ASSERT(got == &items[slot]);
			// The model, not the tree, decides whether the count grows, so tree_valid compares the
			// tree with an outside number.
			count += fresh;
			break;
		}
		case 2: {
			// The model is asked first so that only an item really in the tree is passed to
			// rb_tree_remove_node.
			if (rbmodel_remove(items[slot].key)) {
				rb_tree_remove_node(&t, &items[slot]);
				count--;
			}
			break;
		}
		case 3: {
			long long want;
			item *g = (item *)rb_tree_find_node_geq(&t, &probe);
			// This also guards the read of want: the model fills it in only when it finds a key,
			// and by then both sides agree that one exists.
			KT_ASSERT_EQ(g != nullptr, rbmodel_geq(probe, &want) != 0);
			if (g)
				KT_ASSERT_EQ(g->key, want);
			item *l = (item *)rb_tree_find_node_leq(&t, &probe);
			KT_ASSERT_EQ(l != nullptr, rbmodel_leq(probe, &want) != 0);
			if (l)
				KT_ASSERT_EQ(l->key, want);
			break;
		}
		default: {
			item *f = (item *)rb_tree_find_node(&t, &probe);
			KT_ASSERT_EQ(f != nullptr, rbmodel_find(probe));
			break;
		}
		}
		// Full check often early on, then every so often.
		if (step < 2000 || step % 97 == 0) {
			KT_ASSERT(tree_valid(&t, count));
			// n ends as the number of items walked, at most 2048, one for each slot. The backward
			// loop then counts it down to 0 over the same array.
			long long n = 0;
			item *it;
			RB_TREE_FOREACH(it, &t)
				walk[n++] = it->key;
			KT_ASSERT(rbmodel_same(walk, n));
			// Backwards, the same items in the other order.
			RB_TREE_FOREACH_REVERSE(it, &t) {
				KT_ASSERT(n > 0);
				KT_ASSERT_EQ(it->key, walk[--n]);
			}
			KT_ASSERT_EQ(n, 0);
		}
	}
	KT_EXPECT_EQ(count, rbmodel_size());
}

KTEST(libkern_rb, inserting_after_a_neighbour_keeps_invariants_and_order)
{
	rb_tree_t t;
	rb_tree_init(&t, &ops);
	rbmodel_reset();
	uint64_t seed = 0x2545f4914f6cdd1dULL;
	const int keyspace = 2048;
	for (int i = 0; i < keyspace; i++)
		items[i].key = i * 3;
	static long long walk[2048];
	long long count = 0;
	for (int step = 0; step < 20000; step++) {
		uint64_t r = rng_next(&seed);
		int slot = (int)((r >> 8) % keyspace);
		if (r % 4 == 0) {
			if (rbmodel_remove(items[slot].key)) {
				rb_tree_remove_node(&t, &items[slot]);
				count--;
			}
			continue;
		}
		// The item given as the one before: the true predecessor, an
		// item of the tree after it or far before it, the same key, none.
		long long below = items[slot].key - 1;
		item *prev = nullptr;
		// The choice uses higher bits of r than the slot does. Probing with key - 1 finds the
		// largest smaller key, the true predecessor, even when the key itself is already present.
		switch ((r >> 40) % 5) {
		case 0:
		case 1:
			prev = (item *)rb_tree_find_node_leq(&t, &below);
			break;
		case 2:
			prev = (item *)rb_tree_iterate(&t, nullptr, (unsigned)((r >> 44) & 1));
			break;
		case 3:
			// Gives the item itself when it is already in the tree, otherwise null.
			prev = (item *)rb_tree_find_node(&t, &items[slot].key);
			break;
		default:
			break;
		}
		void *got = rb_tree_insert_node_after(&t, &items[slot], prev);
		// Whatever prev was, the result must be this item, new or already present, as each key
		// belongs to one slot.
		KT_ASSERT(got == &items[slot]);
		count += rbmodel_insert(items[slot].key) != 0;
		if (step < 3000 || step % 89 == 0) {
			KT_ASSERT(tree_valid(&t, count));
			long long n = 0;
			item *it;
			RB_TREE_FOREACH(it, &t)
				walk[n++] = it->key;
			KT_ASSERT(rbmodel_same(walk, n));
		}
	}
	KT_EXPECT_EQ(count, rbmodel_size());
	// Ascending, each after the last: the tree stays balanced.
	rb_tree_init(&t, &ops);
	item *last = nullptr;
	// Keys are rewritten only after the tree has been set up anew, as changing them in a live tree
	// would break its order. The model still holds the old keys and is not used from here on.
	for (int i = 0; i < 1024; i++) {
		items[i].key = i;
		KT_ASSERT(rb_tree_insert_node_after(&t, &items[i], last) == &items[i]);
		last = &items[i];
	}
	// The height limit for 1024 items is 22, while a chain with no rebalancing would be 1024 deep.
	KT_EXPECT(tree_valid(&t, 1024));
}
