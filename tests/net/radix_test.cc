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
