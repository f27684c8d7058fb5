// Patricia tree over 32-bit keys (bit 0 the most significant): the edge
// cases, and longest-prefix matches against python's ipaddress.

#include "sys/ptree.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"

#include "tests/lib/libkern/ptree_vectors.inc"

namespace {

struct route {
	int id;
	uint32_t addr;
	pt_node_t node;
};

uint32_t
key_of(const void *k)
{
	return k == nullptr ? 0 : *(const uint32_t *)k;
}

// Bits [off, end) of a 32-bit key as a mask.
uint32_t
bit_range(unsigned off, unsigned end)
{
	// The end is clamped because callers may pass a limit past the key.
	if (end > 32)
		end = 32;
	if (off >= end)
		return 0;
	// For off 8 and end 16, hi is 0x00ffffff and lo is 0x0000ffff, leaving 0x00ff0000. An end of
	// 32 has its own case because shifting a 32-bit value by 32 is undefined.
	uint32_t hi = off == 0 ? ~0u : (~0u >> off);
	uint32_t lo = end == 32 ? 0 : (~0u >> end);
	return hi & ~lo;
}

bool
v4_matchnode(const void *a, const void *b, pt_bitoff_t max, pt_bitoff_t *off,
    pt_slot_t *slot, void *)
{
	// Differences before *off or from max on are masked out. On a full match *off and *slot are
	// left as they were.
	uint32_t ka = key_of(a), diff = (ka ^ key_of(b)) & bit_range(*off, max);
	if (diff == 0)
		return true;
	unsigned d = (unsigned)__builtin_clz(diff);
	*off = d;
	*slot = (ka >> (31 - d)) & 1;
	return false;
}

bool
v4_matchkey(const void *a, const void *b, pt_bitoff_t off, pt_bitlen_t len, void *)
{
	// PT_BITLEN_END stands for the rest of the key, so it must not be added to off as a length.
	unsigned end = len == PT_BITLEN_END ? 32 : off + len;
	return ((key_of(a) ^ key_of(b)) & bit_range(off, end)) == 0;
}

pt_slot_t
v4_test(const void *k, pt_bitoff_t off, pt_bitlen_t len, void *)
{
	return (key_of(k) >> (32 - off - len)) & ((1u << len) - 1);
}

const pt_tree_ops_t v4_ops = {v4_matchnode, v4_matchkey, v4_test, v4_test};

void
v4_init(pt_tree_t *pt)
{
	ptree_init(pt, &v4_ops, nullptr, offsetof(route, node), offsetof(route, addr));
}

constexpr uint32_t
ip(unsigned a, unsigned b, unsigned c, unsigned d)
{
	return (a << 24) | (b << 16) | (c << 8) | d;
}

int
find_id(pt_tree_t *pt, uint32_t addr, pt_filter_t f = nullptr, void *arg = nullptr)
{
	route *r = (route *)ptree_find_filtered_node(pt, &addr, f, arg);
	return r == nullptr ? -1 : r->id;
}

bool
veto_item(void *arg, const void *item, int)
{
	// A filter accepts an item by returning true, so this one hides just the item passed as arg.
	return item != arg;
}

route routes[200];

// Totals gathered by one walk; ok only ever goes from true to false, so a late success can't hide
// an early failure.
struct walk_state {
	int leaves, branches;
	bool ok;
	const pt_node_t *hosts[200];	// nodes hosting a branch
};

// Structure: every branch has two children, no node hosts two branches,
// and a host's own leaf lies below the branch it hosts.
bool
leaf_below(uintptr_t p, const pt_node_t *n)
{
	// The two sides of the tree are searched in full, because the leaf may be under either slot of
	// the hosted branch.
	if (PT_LEAF_P(p))
		return PT_NODE(p) == n;
	return leaf_below(PT_NODE(p)->pt_slots[0], n) || leaf_below(PT_NODE(p)->pt_slots[1], n);
}

void
walk(uintptr_t p, walk_state *w)
{
	// A null slot is an error here, as a branch must have both children; tree_shape_ok deals with
	// the empty tree before walking.
	if (PT_NULL_P(p)) {
		w->ok = false;
		return;
	}
	if (PT_LEAF_P(p)) {
		w->leaves++;
		return;
	}
	const pt_node_t *n = PT_NODE(p);
	for (int i = 0; i < w->branches; i++)
		if (w->hosts[i] == n)
			w->ok = false;
	w->hosts[w->branches++] = n;
	if (!leaf_below(p, n))
		w->ok = false;
	walk(n->pt_slots[0], w);
	walk(n->pt_slots[1], w);
}

bool
tree_shape_ok(pt_tree_t *pt, int entries)
{
	// An empty tree has no leaves and no branches, so the entries - 1 rule below doesn't fit it.
	if (entries == 0)
		return PT_NULL_P(pt->pt_root);
	static walk_state w;
	// The hosts array needs no clearing, since walk reads only its first w.branches entries.
	w.leaves = w.branches = 0;
	w.ok = true;
	walk(pt->pt_root, &w);
	// A tree whose branches all have two children has one branch fewer than leaves: 1 entry gives
	// 0 branches, 5 give 4.
	return w.ok && w.leaves == entries && w.branches == entries - 1;
}

} // namespace

KTEST(libkern_ptree, duplicate_inserts_fail)
{
	pt_tree_t pt;
	v4_init(&pt);
	route a = {1, ip(10, 0, 0, 1), {}}, b = {2, ip(10, 0, 0, 1), {}};
	route m = {3, ip(10, 0, 0, 0), {}}, m2 = {4, ip(10, 0, 0, 0), {}};
	KT_EXPECT(ptree_insert_node(&pt, &a));
	// The same item again and another item with an equal key must both be refused, leaving the
	// first in place.
	KT_EXPECT(!ptree_insert_node(&pt, &a));
	KT_EXPECT(!ptree_insert_node(&pt, &b));
	KT_EXPECT(ptree_insert_mask_node(&pt, &m, 8));
	KT_EXPECT(!ptree_insert_mask_node(&pt, &m2, 8));
	KT_EXPECT(!ptree_insert_mask_node(&pt, &m, 8));
	// Bits set past the prefix.
	route bad = {5, ip(10, 1, 0, 0), {}};
	KT_EXPECT(!ptree_insert_mask_node(&pt, &bad, 8));
	KT_EXPECT_EQ(find_id(&pt, ip(10, 0, 0, 1)), 1);
	// No host entry matches this address, so the lookup falls back to the /8 entry.
	KT_EXPECT_EQ(find_id(&pt, ip(10, 9, 9, 9)), 3);
	pt_bitlen_t len = 0;
	KT_EXPECT(ptree_mask_node_p(&pt, &m, &len));
	KT_EXPECT_EQ(len, 8u);
	KT_EXPECT(!ptree_mask_node_p(&pt, &a, nullptr));
	KT_EXPECT(ptree_check(&pt));
}

KTEST(libkern_ptree, longest_prefix_and_filter)
{
	pt_tree_t pt;
	v4_init(&pt);
	route m8 = {8, ip(10, 0, 0, 0), {}}, m16 = {16, ip(10, 1, 0, 0), {}};
	KT_ASSERT(ptree_insert_mask_node(&pt, &m8, 8));
	KT_ASSERT(ptree_insert_mask_node(&pt, &m16, 16));
	KT_EXPECT_EQ(find_id(&pt, ip(10, 1, 2, 3)), 16);
	KT_EXPECT_EQ(find_id(&pt, ip(10, 2, 0, 1)), 8);
	KT_EXPECT_EQ(find_id(&pt, ip(11, 0, 0, 1)), -1);
	// With the /16 vetoed, the search must go on to the shorter prefix instead of giving up.
	KT_EXPECT_EQ(find_id(&pt, ip(10, 1, 2, 3), veto_item, &m16), 8);
}

KTEST(libkern_ptree, ascending_iteration_puts_mask_first)
{
	pt_tree_t pt;
	v4_init(&pt);
	route m8 = {8, ip(10, 0, 0, 0), {}};
	route h1 = {1, ip(10, 0, 0, 1), {}}, h2 = {2, ip(10, 1, 0, 1), {}};
	// Inserted out of order on purpose, so the iteration order can't come from the insertion
	// order.
	KT_ASSERT(ptree_insert_node(&pt, &h2));
	KT_ASSERT(ptree_insert_node(&pt, &h1));
	KT_ASSERT(ptree_insert_mask_node(&pt, &m8, 8));
	route *r = (route *)ptree_iterate(&pt, nullptr, PT_ASCENDING);
	KT_ASSERT(r == &m8);
	r = (route *)ptree_iterate(&pt, r, PT_ASCENDING);
	KT_ASSERT(r == &h1);
	r = (route *)ptree_iterate(&pt, r, PT_ASCENDING);
	KT_ASSERT(r == &h2);
	KT_EXPECT(ptree_iterate(&pt, r, PT_ASCENDING) == nullptr);
	KT_EXPECT(ptree_iterate(&pt, nullptr, PT_DESCENDING) == &h2);
	KT_EXPECT(ptree_iterate(&pt, &h1, PT_DESCENDING) == &m8);
	KT_EXPECT(ptree_iterate(&pt, &m8, PT_DESCENDING) == nullptr);
	KT_EXPECT(ptree_iterate(&pt, nullptr, 0) == nullptr);
}

KTEST(libkern_ptree, random_prefixes_match_python_ipaddress)
{
	static pt_tree_t pt;
	v4_init(&pt);
	const int n = (int)__arraycount(ptv_entries);
	for (int i = 0; i < n; i++) {
		// The id is the index in ptv_entries, which lets the expected results name an entry by its
		// position.
		routes[i].id = i;
		routes[i].addr = ptv_entries[i].addr;
		bool ok = ptv_entries[i].host ? ptree_insert_node(&pt, &routes[i]) :
		    ptree_insert_mask_node(&pt, &routes[i], ptv_entries[i].len);
		KT_ASSERT(ok);
		KT_ASSERT(tree_shape_ok(&pt, i + 1));
	}
	for (const ptv_query &q : ptv_queries)
		KT_EXPECT_EQ(find_id(&pt, q.addr), q.before);

	// The index climbs to n on the ascending pass and falls back to 0 on the descending one, so a
	// skipped or repeated item shows up in either direction.
	int i = 0;
	for (route *r = (route *)ptree_iterate(&pt, nullptr, PT_ASCENDING); r != nullptr;
	    r = (route *)ptree_iterate(&pt, r, PT_ASCENDING))
		KT_ASSERT_EQ(r->id, ptv_ascending[i++]);
	KT_EXPECT_EQ(i, n);
	for (route *r = (route *)ptree_iterate(&pt, nullptr, PT_DESCENDING); r != nullptr;
	    r = (route *)ptree_iterate(&pt, r, PT_DESCENDING))
		KT_ASSERT_EQ(r->id, ptv_ascending[--i]);
	KT_EXPECT_EQ(i, 0);

	// Stops halfway so the queries can be compared again with a partly emptied tree; after step k,
	// n - k - 1 entries are left.
	for (int k = 0; k < n / 2; k++) {
		ptree_remove_node(&pt, &routes[ptv_removal_order[k]]);
		KT_ASSERT(tree_shape_ok(&pt, n - k - 1));
	}
	for (const ptv_query &q : ptv_queries)
		KT_EXPECT_EQ(find_id(&pt, q.addr), q.after);

	// Removing what is no longer there changes nothing.
	ptree_remove_node(&pt, &routes[ptv_removal_order[0]]);
	for (int k = n / 2; k < n; k++) {
		ptree_remove_node(&pt, &routes[ptv_removal_order[k]]);
		int id = routes[ptv_removal_order[k]].id;
		// A shorter prefix may still cover the address, so the result need not be -1; it just
		// can't be the removed route.
		KT_ASSERT(find_id(&pt, routes[ptv_removal_order[k]].addr) != id);
		KT_ASSERT(tree_shape_ok(&pt, n - k - 1));
	}
	KT_EXPECT(PT_NULL_P(pt.pt_root));
	KT_EXPECT(ptree_iterate(&pt, nullptr, PT_ASCENDING) == nullptr);
}
