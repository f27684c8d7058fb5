// The radix tree against a linear longest-prefix model over random
// prefixes, before and after deleting half of them; duplicate refusal,
// shared trimmed masks, non-contiguous masks, the default entry and a walk
// that deletes what it visits.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/malloc.h"
#include "sys/socket.h"
#include "net/radix.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/net/net_env.h"

namespace {

uint32_t rng_state = 0x2545f491;
uint32_t
rnd(void)
{
	rng_state ^= rng_state << 13;
	rng_state ^= rng_state >> 17;
	rng_state ^= rng_state << 5;
	return rng_state;
}

struct entry {
	struct radix_tree_node nodes[2];
	struct test_sin key;
	struct test_sin mask;
	uint32_t addr;
	int plen;
	bool live;
};

uint32_t
maskof(int plen)
{
	return plen == 0 ? 0 : 0xffffffffu << (32 - plen);
}

// The model: the live entry with the longest prefix covering a.
int
model_lookup(const struct entry *e, int n, uint32_t a)
{
	int best = -1;
	for (int i = 0; i < n; i++)
		if (e[i].live && (a & maskof(e[i].plen)) == e[i].addr &&
		    (best < 0 || e[i].plen > e[best].plen))
			best = i;
	return best;
}

struct radix_head *
new_head(void)
{
	struct radix_head *h = nullptr;
	KT_EXPECT(rn_inithead((void **)&h, 32) == 1);
	return h;
}

int
result_index(struct radix_tree_node *rn, struct entry *e)
{
	if (rn == nullptr || (rn->rn_flags & RN_ROOT))
		return -1;
	return (int)((struct entry *)rn - e);
}

} // namespace

KTEST(radix, best_match_agrees_with_linear_model_before_and_after_deletes)
{
	net_boot();
	struct radix_head *h = new_head();
	constexpr int N = 10000, Q = 1500;
	struct entry *e = (struct entry *)malloc(N * sizeof(*e), M_TEMP, M_WAITOK | M_ZERO);
	int added = 0;
	for (int i = 0; i < N; i++) {
		e[i].plen = i < 64 ? (int)(rnd() % 8) : 8 + (int)(rnd() % 25);
		e[i].addr = rnd() & maskof(e[i].plen);
		e[i].key = sin_make(e[i].addr);
		e[i].mask = sin_mask(e[i].plen);
		// A duplicate prefix is refused by the tree and left out of the model.
		struct radix_tree_node *rn = rn_addroute(&e[i].key, e[i].plen == 32 ? nullptr : &e[i].mask,
		    h, e[i].nodes);
		e[i].live = rn != nullptr;
		if (rn != nullptr) {
			KT_EXPECT(rn == &e[i].nodes[0]);
			added++;
		} else
			KT_EXPECT(model_lookup(e, i, e[i].addr) >= 0);
	}
	KT_EXPECT_GT(added, N * 9 / 10);
	int mismatches = 0;
	for (int pass = 0; pass < 2; pass++) {
		for (int q = 0; q < Q; q++) {
			uint32_t a = rnd();
			if (q & 1) {
				const int k = (int)(rnd() % N);
				a = e[k].addr | (rnd() & ~maskof(e[k].plen));
			}
			struct test_sin s = sin_make(a);
			const int want = model_lookup(e, N, a);
			const int got = result_index(rn_match(&s, h), e);
			// Equal prefixes from different entries cannot both be live.
			if (got != want)
				mismatches++;
		}
		KT_EXPECT_EQ(mismatches, 0);
		// Delete every other live entry and check again.
		for (int i = 0; i < N; i += 2) {
			if (!e[i].live)
				continue;
			struct radix_tree_node *rn = rn_delete(&e[i].key,
			    e[i].plen == 32 ? nullptr : &e[i].mask, h);
			KT_EXPECT(rn == &e[i].nodes[0]);
			e[i].live = false;
		}
	}
	free(e, M_TEMP);
}

KTEST(radix, duplicates_shared_masks_noncontiguous_and_default)
{
	net_boot();
	struct radix_head *h = new_head();
	static struct entry a, b, c, d, dflt;

	a.key = sin_make(0x0a000000);
	a.mask = sin_mask(8);
	KT_ASSERT(rn_addroute(&a.key, &a.mask, h, a.nodes) != nullptr);
	// The same key and mask again is refused.
	b.key = a.key;
	b.mask = a.mask;
	KT_EXPECT(rn_addroute(&b.key, &b.mask, h, b.nodes) == nullptr);

	// A mask with trailing zero bytes is the trimmed mask's shared copy.
	struct test_sin longmask = sin_mask(8);
	longmask.sin_len = 16;
	KT_EXPECT(rn_addmask(&longmask, 1, 4) == rn_addmask(&a.mask, 1, 4));
	KT_EXPECT(a.nodes[0].rn_mask == rn_addmask(&longmask, 1, 4)->rn_key);

	// Same key, longer mask: the more specific entry is tried first.
	c.key = sin_make(0x0a000000);
	c.mask = sin_mask(16);
	KT_ASSERT(rn_addroute(&c.key, &c.mask, h, c.nodes) != nullptr);
	struct test_sin q = sin_make(0x0a000105);
	KT_EXPECT(rn_match(&q, h) == &c.nodes[0]);
	q = sin_make(0x0a010105);
	KT_EXPECT(rn_match(&q, h) == &a.nodes[0]);

	// Non-contiguous: 192.0.0.5 under 255.0.0.255.
	d.key = sin_make(0xc0000005);
	d.mask = sin_make(0xff0000ff);
	d.mask.sin_family = 0;
	d.mask.sin_len = 8;
	KT_ASSERT(rn_addroute(&d.key, &d.mask, h, d.nodes) != nullptr);
	KT_EXPECT((d.nodes[0].rn_flags & RN_NORMAL) == 0);
	q = sin_make(0xc0a8a805);
	KT_EXPECT(rn_match(&q, h) == &d.nodes[0]);
	q = sin_make(0xc0a8a806);
	struct radix_tree_node *rn = rn_match(&q, h);
	KT_EXPECT(rn == nullptr || (rn->rn_flags & RN_ROOT));

	// The default entry is chained behind the left end and matches the rest.
	dflt.key = sin_make(0);
	dflt.mask = sin_mask(0);
	KT_ASSERT(rn_addroute(&dflt.key, &dflt.mask, h, dflt.nodes) != nullptr);
	KT_EXPECT(rn_match(&q, h) == &dflt.nodes[0]);
	KT_EXPECT(rn_lookup(&c.key, &c.mask, h) == &c.nodes[0]);

	// Deleting the chain head keeps the other member reachable.
	KT_EXPECT(rn_delete(&c.key, &c.mask, h) == &c.nodes[0]);
	q = sin_make(0x0a000105);
	KT_EXPECT(rn_match(&q, h) == &a.nodes[0]);
	KT_EXPECT(rn_delete(&c.key, &c.mask, h) == nullptr);
}

namespace {
struct walkstate {
	struct radix_head *h;
	int visits;
	uint32_t last;
	bool ordered;
};
int
delete_visited(struct radix_tree_node *rn, void *arg)
{
	struct walkstate *w = (struct walkstate *)arg;
	const struct test_sin *k = (const struct test_sin *)rn->rn_key;
	const uint32_t a = (uint32_t)k->sin_addr[0] << 24 | k->sin_addr[1] << 16 |
	    k->sin_addr[2] << 8 | k->sin_addr[3];
	if (w->visits > 0 && a < w->last)
		w->ordered = false;
	w->last = a;
	w->visits++;
	return rn_delete(rn->rn_key, rn->rn_mask, w->h) == rn ? 0 : 1;
}
} // namespace

KTEST(radix, walk_that_deletes_each_leaf_visits_every_leaf_once)
{
	net_boot();
	struct radix_head *h = new_head();
	constexpr int N = 300;
	struct entry *e = (struct entry *)malloc(N * sizeof(*e), M_TEMP, M_WAITOK | M_ZERO);
	int added = 0;
	for (int i = 0; i < N; i++) {
		e[i].plen = 8 + (int)(rnd() % 25);
		e[i].key = sin_make(rnd() & maskof(e[i].plen));
		e[i].mask = sin_mask(e[i].plen);
		if (rn_addroute(&e[i].key, &e[i].mask, h, e[i].nodes) != nullptr)
			added++;
	}
	struct walkstate w = {h, 0, 0, true};
	KT_EXPECT_EQ(rn_walktree(h, delete_visited, &w), 0);
	KT_EXPECT_EQ(w.visits, added);
	KT_EXPECT(w.ordered);
	struct walkstate w2 = {h, 0, 0, true};
	KT_EXPECT_EQ(rn_walktree(h, delete_visited, &w2), 0);
	KT_EXPECT_EQ(w2.visits, 0);
	free(e, M_TEMP);
}

#include "tests/net/lpm_cases.h"

KTEST(radix, best_match_agrees_with_python_ipaddress)
{
	net_boot();
	struct radix_head *h = new_head();
	constexpr int N = sizeof(lpm_prefixes) / sizeof(lpm_prefixes[0]);
	struct entry *e = (struct entry *)malloc(N * sizeof(*e), M_TEMP, M_WAITOK | M_ZERO);
	for (int i = 0; i < N; i++) {
		e[i].key = sin_make(lpm_prefixes[i].addr);
		e[i].mask = sin_mask(lpm_prefixes[i].plen);
		const bool host = lpm_prefixes[i].plen == 32;
		KT_EXPECT(rn_addroute(&e[i].key, host ? nullptr : &e[i].mask, h, e[i].nodes) ==
		    &e[i].nodes[0]);
	}
	int mismatches = 0;
	for (const auto &q : lpm_queries) {
		struct test_sin s = sin_make(q.addr);
		if (result_index(rn_match(&s, h), e) != q.want)
			mismatches++;
	}
	KT_EXPECT_EQ(mismatches, 0);
	free(e, M_TEMP);
}

namespace {

// Prefixes on six bases at every length: many share a key (10.0.0.0/8,
// /16 and /24 are one key with three masks), so churn exercises the
// duplicate chains and the mask annotations that deletes move about.
constexpr uint32_t churn_bases[] = {0x0a000000, 0x0a010100, 0x0a808080, 0xc0a80164, 0x80000001,
    0xffffffff};
constexpr int CHURN_N = 6 * 33;

struct tree_check {
	int leaves;
	bool ok;
};

void
check_subtree(struct radix_tree_node *x, struct radix_tree_node *parent, struct tree_check *c)
{
	if (x->rn_p != parent || (x->rn_flags & RN_ACTIVE) == 0) {
		c->ok = false;
		return;
	}
	if (x->rn_b >= 0) {
		if (x->rn_off != x->rn_b >> 3 || x->rn_bmask != (uint8_t)(0x80 >> (x->rn_b & 7)))
			c->ok = false;
		if ((x->rn_l->rn_b >= 0 && x->rn_l->rn_b <= x->rn_b) ||
		    (x->rn_r->rn_b >= 0 && x->rn_r->rn_b <= x->rn_b))
			c->ok = false;
		check_subtree(x->rn_l, x, c);
		check_subtree(x->rn_r, x, c);
		return;
	}
	// A leaf heads its chain; each later member's parent is the one before.
	for (struct radix_tree_node *prev = nullptr; x != nullptr; prev = x, x = x->rn_dupedkey) {
		if (prev != nullptr && (x->rn_p != prev || (x->rn_flags & RN_ACTIVE) == 0))
			c->ok = false;
		if ((x->rn_flags & RN_ROOT) == 0)
			c->leaves++;
	}
}

struct walk_marks {
	struct entry *e;
	int visits;
	bool stray;
};

int
mark_visit(struct radix_tree_node *rn, void *arg)
{
	struct walk_marks *w = (struct walk_marks *)arg;
	const long i = (struct entry *)rn - w->e;
	if (i < 0 || i >= CHURN_N || rn != &w->e[i].nodes[0] || !w->e[i].live)
		w->stray = true;
	w->visits++;
	return 0;
}

} // namespace

KTEST(radix, random_adds_and_deletes_keep_tree_matches_lookups_and_walk)
{
	net_boot();
	struct radix_head *h = new_head();
	struct entry *e = (struct entry *)malloc(CHURN_N * sizeof(*e), M_TEMP, M_WAITOK | M_ZERO);
	for (int i = 0; i < CHURN_N; i++) {
		e[i].plen = i % 33;
		e[i].addr = churn_bases[i / 33] & maskof(e[i].plen);
		e[i].key = sin_make(e[i].addr);
		e[i].mask = sin_mask(e[i].plen);
		// A prefix two bases share stays out (plen -1): the tree holds it once.
		for (int j = 0; j < i; j++)
			if (e[j].plen == e[i].plen && e[j].addr == e[i].addr)
				e[i].plen = -1;
	}
	uint32_t queries[64];
	for (int i = 0; i < 6; i++) {
		queries[4 * i] = churn_bases[i];
		queries[4 * i + 1] = churn_bases[i] ^ 1;
		queries[4 * i + 2] = churn_bases[i] ^ 0x100;
		queries[4 * i + 3] = churn_bases[i] ^ 0x80000000;
	}
	for (int i = 24; i < 64; i++)
		queries[i] = rnd();
	int live = 0, bad_match = 0, bad_lookup = 0, bad_tree = 0, bad_walk = 0;
	for (int op = 0; op < 3000; op++) {
		const int i = (int)(rnd() % CHURN_N);
		if (e[i].plen < 0)
			continue;
		const void *m = e[i].plen == 32 ? nullptr : &e[i].mask;
		if (e[i].live) {
			// Every fourth delete of a live entry first tries to add it again.
			if ((op & 3) == 0)
				KT_EXPECT(rn_addroute(&e[i].key, m, h, e[i].nodes + 0) == nullptr);
			KT_EXPECT(rn_delete(&e[i].key, m, h) == &e[i].nodes[0]);
			KT_EXPECT((e[i].nodes[0].rn_flags & RN_ACTIVE) == 0);
			e[i].live = false;
			live--;
			// Without a mask a delete takes whatever leads the key's chain.
			if (m != nullptr)
				KT_EXPECT(rn_delete(&e[i].key, m, h) == nullptr);
		} else {
			// Callers hand the tree zeroed nodes, as a new route entry is.
			memset(e[i].nodes, 0, sizeof(e[i].nodes));
			KT_EXPECT(rn_addroute(&e[i].key, m, h, e[i].nodes) == &e[i].nodes[0]);
			e[i].live = true;
			live++;
		}
		struct tree_check c = {0, true};
		check_subtree(h->rnh_treetop, h->rnh_treetop, &c);
		if (!c.ok || c.leaves != live)
			bad_tree++;
		for (uint32_t a : queries) {
			struct test_sin s = sin_make(a);
			if (result_index(rn_match(&s, h), e) != model_lookup(e, CHURN_N, a))
				bad_match++;
		}
		for (int j = 0; j < CHURN_N; j++) {
			if (e[j].plen < 0)
				continue;
			const void *mj = e[j].plen == 32 ? nullptr : &e[j].mask;
			struct radix_tree_node *rn = rn_lookup(&e[j].key, mj, h);
			if (e[j].plen == 32) {
				if (result_index(rn, e) != model_lookup(e, CHURN_N, e[j].addr))
					bad_lookup++;
			} else if (e[j].live ? rn != &e[j].nodes[0] : rn != nullptr)
				bad_lookup++;
		}
		if ((op & 15) == 0) {
			struct walk_marks w = {e, 0, false};
			KT_EXPECT_EQ(rn_walktree(h, mark_visit, &w), 0);
			if (w.stray || w.visits != live)
				bad_walk++;
		}
	}
	KT_EXPECT_EQ(bad_tree, 0);
	KT_EXPECT_EQ(bad_match, 0);
	KT_EXPECT_EQ(bad_lookup, 0);
	KT_EXPECT_EQ(bad_walk, 0);
	for (int i = 0; i < CHURN_N; i++)
		if (e[i].live && e[i].plen >= 0)
			KT_EXPECT(rn_delete(&e[i].key, e[i].plen == 32 ? nullptr : &e[i].mask, h) ==
			    &e[i].nodes[0]);
	struct tree_check c = {0, true};
	check_subtree(h->rnh_treetop, h->rnh_treetop, &c);
	KT_EXPECT(c.ok);
	KT_EXPECT_EQ(c.leaves, 0);
	free(e, M_TEMP);
}

// The mask tree's entry for every IPv4 prefix length: the key trimmed to
// its last nonzero byte, the bit index of the first zero bit, normal only
// for a contiguous run of ones; a mask wholly within the skipped header
// bytes, or zero past them, is the shared zero mask.
KTEST(radix, masks_by_prefix_length_length_byte_and_shape)
{
	net_boot();
	struct radix_tree_node *const zero = mask_rnhead->rnh_nodes;
	for (int plen = 0; plen <= 32; plen++) {
		struct test_sin m = sin_mask(plen);
		struct radix_tree_node *x = rn_addmask(&m, 0, 4);
		KT_ASSERT(x != nullptr);
		if (plen == 0) {
			KT_EXPECT(x == zero);
			continue;
		}
		KT_EXPECT_EQ(x->rn_key[0], 4 + (plen + 7) / 8);
		KT_EXPECT_EQ(x->rn_b, -1 - (32 + plen));
		KT_EXPECT((x->rn_flags & RN_NORMAL) != 0);
		for (int i = 4; i < x->rn_key[0]; i++)
			KT_EXPECT_EQ(x->rn_key[i], m.sin_addr[i - 4]);
		// Searching finds the same entry; the long form of the mask is it too.
		KT_EXPECT(rn_addmask(&m, 1, 4) == x);
		m.sin_len = 16;
		KT_EXPECT(rn_addmask(&m, 1, 4) == x);
	}
	// Length bytes at and around the skipped four bytes.
	struct test_sin m = sin_mask(8);
	for (int len = 0; len <= 4; len++) {
		m.sin_len = (uint8_t)len;
		KT_EXPECT(rn_addmask(&m, 0, 4) == zero);
	}
	m.sin_len = 5;
	struct radix_tree_node *x = rn_addmask(&m, 0, 4);
	KT_ASSERT(x != nullptr);
	KT_EXPECT(x != zero);
	KT_EXPECT_EQ(x->rn_key[0], 5);
	// A mask cut to a zero byte is the zero mask, found even by a search.
	m = sin_mask(8);
	m.sin_addr[0] = 0;
	m.sin_addr[1] = 0xff;
	m.sin_len = 5;
	KT_EXPECT(rn_addmask(&m, 1, 4) == zero);
	// Shapes: a hole in the ones, or ones after a partial byte, is not normal.
	struct {
		uint8_t b[4];
		int len;
		int bit;
		bool normal;
	} const shapes[] = {
		{{0xff, 0x00, 0xff, 0x00}, 7, 40, false},
		{{0xff, 0x80, 0x00, 0x01}, 8, 41, false},
		{{0xfe, 0x00, 0x00, 0x00}, 5, 39, true},
		{{0xfd, 0x00, 0x00, 0x00}, 5, 38, false},
		{{0xff, 0xff, 0xff, 0xfe}, 8, 63, true},
		{{0x7f, 0xff, 0x00, 0x00}, 6, 32, false},
	};
	for (const auto &s : shapes) {
		struct test_sin sm = sin_make(0);
		sm.sin_family = 0;
		sm.sin_len = 8;
		memcpy(sm.sin_addr, s.b, 4);
		struct radix_tree_node *y = rn_addmask(&sm, 0, 4);
		KT_ASSERT(y != nullptr);
		KT_EXPECT_EQ(y->rn_key[0], s.len);
		KT_EXPECT_EQ(y->rn_b, -1 - s.bit);
		KT_EXPECT_EQ((y->rn_flags & RN_NORMAL) != 0, s.normal);
	}
}
