// The radix tree: insertion, masks shared through a tree of their own,
// best match with mask annotations lifted to the nodes that must know
// them, deletion and an in-order walk that survives deleting its leaf.
//
// Bytes of a key beyond its length byte read as zero, so that keys of
// different lengths never lead a descent outside their storage.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/syslog.h"
#include "sys/malloc.h"
#include "sys/domain.h"
#include "net/radix.h"
#include "lib/libkern/libkern.h"

// Stores keys in a binary tree whose internal nodes each test one bit, with leaves holding a key,
// an optional mask and a chain of further masks for the same key. rn_init must size the shared
// arrays and build the mask tree first, because masked calls to rn_addroute, rn_lookup and
// rn_delete go through rn_addmask. That tree keeps one copy of a mask, so masks are compared by
// pointer. rn_addroute leaves an annotation on the highest ancestor where a mask still applies;
// rn_match descends to a leaf, then climbs through those annotations, and rn_delete must find and
// undo them.
MALLOC_DEFINE(M_RTABLE, "routetbl", "routing tables");

int max_keylen;
struct radix_head *mask_rnhead;
unsigned long rn_match_climbs;

namespace {

// These three point into one allocation of three times max_keylen bytes; addmask_key is the
// scratch buffer where rn_addmask normalises a mask before searching for it.
uint8_t *rn_zeros, *rn_ones, *addmask_key;
struct radix_mask *rn_mkfreelist;
// Between calls, the bytes of addmask_key from this index on are zero, so rn_addmask clears only
// what an earlier, longer mask left behind.
int last_zeroed;
bool rn_initialised;

// A tree head requested before rn_init has run; it must wait because rn_inithead0 stores the
// pointers rn_zeros and rn_ones in the root leaves.
struct delayinit {
	void **head;
	int off;
	struct delayinit *next;
};
struct delayinit *delayinits;

constexpr uint8_t normal_chars[9] = {0x00, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE, 0xFF};

inline uint8_t
kbyte(const uint8_t *k, int i)
{
	return i < k[0] ? k[i] : 0;
}

inline bool
rn_bit(const uint8_t *k, const struct radix_tree_node *x)
{
	return (kbyte(k, x->rn_off) & x->rn_bmask) != 0;
}

// Sets up nodes[0] as the leaf and nodes[1] as the internal node testing bit b, counted from the
// top of the length byte: b = 50 gives offset 6 and mask 0x20. The right child, mask, chain link
// and annotation list are not written, so the storage must arrive zeroed.
struct radix_tree_node *
rn_newpair(const uint8_t *v, int b, struct radix_tree_node nodes[2])
{
	struct radix_tree_node *tt = &nodes[0], *t = &nodes[1];

	t->rn_b = (int16_t)b;
	t->rn_bmask = (uint8_t)(0x80 >> (b & 7));
	t->rn_l = tt;
	t->rn_off = b >> 3;
	tt->rn_b = -1;
	tt->rn_key = v;
	tt->rn_p = t;
	tt->rn_flags = t->rn_flags = RN_ACTIVE;
	return t;
}

// Descends twice: once to a leaf to find the first bit where v differs, then again to the place
// where a node testing that bit belongs. On a duplicate it returns the existing leaf and leaves
// nodes untouched.
struct radix_tree_node *
rn_insert(const uint8_t *v, struct radix_head *head, bool *dupentry, struct radix_tree_node nodes[2])
{
	struct radix_tree_node *top = head->rnh_treetop;
	const int head_off = top->rn_off, vlen = v[0];
	struct radix_tree_node *t = rn_search(v, top);
	int i;

	for (i = head_off; i < vlen; i++)
		if (v[i] != kbyte(t->rn_key, i))
			break;
	if (i >= vlen) {
		*dupentry = true;
		return t;
	}
	*dupentry = false;
	// Turns the differing byte into a bit index. With i = 6 and a difference of 0x20, sig becomes
	// 6 and b is 7 * 8 - 6 = 50.
	int cmp = v[i] ^ kbyte(t->rn_key, i), sig = 0;
	while (cmp) {
		sig++;
		cmp >>= 1;
	}
	const int b = (i + 1) * 8 - sig;

	struct radix_tree_node *p, *x = top;
	// Bit indexes grow on the way down, so the new node goes above the first node testing a later
	// bit. The unsigned comparison makes a leaf's negative rn_b huge, which also ends the loop
	// there.
	do {
		p = x;
		x = rn_bit(v, x) ? x->rn_r : x->rn_l;
	} while ((unsigned)b > (unsigned)x->rn_b);

	t = rn_newpair(v, b, nodes);
	struct radix_tree_node *tt = t->rn_l;
	if (rn_bit(v, p))
		p->rn_r = t;
	else
		p->rn_l = t;
	t->rn_p = p;
	x->rn_p = t;
	if (rn_bit(v, t)) {
		t->rn_r = tt;
		t->rn_l = x;
	} else {
		t->rn_r = x;
		t->rn_l = tt;
	}
	return tt;
}

// Tie-break between masks when neither refines the other: the longer one wins, and at equal length
// a single larger byte at any position is enough.
bool
rn_lexobetter(const uint8_t *m, const uint8_t *n)
{
	if (m[0] > n[0])
		return true;
	if (m[0] == n[0])
		for (int i = 1; i < m[0]; i++)
			if (m[i] > n[i])
				return true;
	return false;
}

// Compares only bits set in the leaf's mask, starting at byte skip and ending at the shortest of
// the lengths involved. A leaf without a mask is compared in full through rn_ones.
bool
rn_satisfies_leaf(const uint8_t *trial, const struct radix_tree_node *leaf, int skip)
{
	const uint8_t *key = leaf->rn_key, *mask = leaf->rn_mask;
	int length = MIN(trial[0], key[0]);

	if (mask == nullptr)
		mask = rn_ones;
	else
		length = MIN(length, mask[0]);
	for (int i = skip; i < length; i++)
		if ((trial[i] ^ key[i]) & mask[i])
			return false;
	return true;
}

// Builds the annotation for leaf tt, reusing a freed one if possible, and records it in
// tt->rn_mklist so that rn_delete can find it again. A normal mask points straight to its leaf;
// another kind stores the mask, and rn_match searches for the leaf. Returns null when memory runs
// out.
struct radix_mask *
rn_new_radix_mask(struct radix_tree_node *tt, struct radix_mask *next)
{
	struct radix_mask *m = rn_mkfreelist;

	if (m != nullptr)
		rn_mkfreelist = m->rm_mklist;
	else
		m = (struct radix_mask *)malloc(sizeof(*m), M_RTABLE, M_NOWAIT);
	if (m == nullptr) {
		log(LOG_ERR, "Mask for route not entered\n");
		return nullptr;
	}
	memset(m, 0, sizeof(*m));
	m->rm_b = tt->rn_b;
	m->rm_flags = tt->rn_flags;
	if (tt->rn_flags & RN_NORMAL)
		m->rm_leaf = tt;
	else
		m->rm_mask = tt->rn_mask;
	m->rm_mklist = next;
	tt->rn_mklist = m;
	return m;
}

// Reuses rm_mklist as the free-list link, so a caller still walking a list must read the successor
// first.
void
mk_free(struct radix_mask *m)
{
	m->rm_mklist = rn_mkfreelist;
	rn_mkfreelist = m;
}

} // namespace

// Ends at the leaf the tested bits lead to, without checking that its key equals v; callers
// compare afterwards.
struct radix_tree_node *
rn_search(const void *v_arg, struct radix_tree_node *x)
{
	const uint8_t *v = (const uint8_t *)v_arg;

	while (x->rn_b >= 0)
		x = rn_bit(v, x) ? x->rn_r : x->rn_l;
	return x;
}

// Like rn_search, but goes left wherever the mask leaves the tested bit out, as if v were zero
// there.
struct radix_tree_node *
rn_search_m(const void *v_arg, struct radix_tree_node *x, const void *m_arg)
{
	const uint8_t *v = (const uint8_t *)v_arg, *m = (const uint8_t *)m_arg;

	while (x->rn_b >= 0) {
		if ((kbyte(m, x->rn_off) & x->rn_bmask) && rn_bit(v, x))
			x = x->rn_r;
		else
			x = x->rn_l;
	}
	return x;
}

// True when m contains every bit of n and at least one more, so equal masks give false. FF FF
// refines FF 00, but not the other way round. Trailing zero bytes make no difference.
bool
rn_refines(const void *m_arg, const void *n_arg)
{
	const uint8_t *m = (const uint8_t *)m_arg, *n = (const uint8_t *)n_arg;
	const int mlen = m[0], nlen = n[0], common = MIN(mlen, nlen);
	bool equal = true;

	for (int i = 1; i < common; i++) {
		if (n[i] & ~m[i])
			return false;
		if (n[i] != m[i])
			equal = false;
	}
	for (int i = common; i < nlen; i++)
		if (n[i])
			return false;
	if (equal && mlen > nlen) {
		for (int i = common; i < mlen; i++)
			if (m[i])
				return true;
	}
	return !equal;
}

// Returns the mask tree's leaf for a mask, whose rn_key is then the pointer that identifies it. A
// nonzero search only looks the mask up and gives null if it is unknown; otherwise null means that
// allocation failed. skip is the byte offset at which the keys' compared part begins.
struct radix_tree_node *
rn_addmask(const void *n_arg, int search, int skip)
{
	const uint8_t *netmask = (const uint8_t *)n_arg;
	int mlen = netmask[0];

	if (mlen > max_keylen)
		mlen = max_keylen;
	if (skip == 0)
		skip = 1;
	if (mlen <= skip)
		return mask_rnhead->rnh_nodes;
	// The bytes before skip take no part in matching, so they are set to ones to keep their
	// content from producing different entries for the same mask.
	if (skip > 1)
		memcpy(addmask_key + 1, rn_ones + 1, skip - 1);
	memcpy(addmask_key + skip, netmask + skip, mlen - skip);
	const int m0 = mlen;
	// Trailing zeros are cut off so that masks differing only in their stated length become one
	// key. If nothing is left past skip, the zero root leaf stands for the mask.
	while (mlen > 0 && addmask_key[mlen - 1] == 0)
		mlen--;
	if (mlen <= skip) {
		if (m0 >= last_zeroed)
			last_zeroed = mlen;
		return mask_rnhead->rnh_nodes;
	}
	if (m0 < last_zeroed)
		memset(addmask_key + m0, 0, last_zeroed - m0);
	addmask_key[0] = (uint8_t)mlen;
	last_zeroed = mlen;

	struct radix_tree_node *x = rn_search(addmask_key, mask_rnhead->rnh_treetop);
	if (memcmp(addmask_key, x->rn_key, mlen) != 0)
		x = nullptr;
	if (x != nullptr || search)
		return x;

	// One block holds the node pair and, right behind it, the copy of the key that the leaf points
	// to.
	const size_t sz = 2 * sizeof(struct radix_tree_node) + max_keylen;
	struct radix_tree_node *saved = (struct radix_tree_node *)malloc(sz, M_RTABLE, M_NOWAIT | M_ZERO);
	if (saved == nullptr)
		return nullptr;
	uint8_t *copy = (uint8_t *)(saved + 2);
	memcpy(copy, addmask_key, mlen);
	bool dup;
	x = rn_insert(copy, mask_rnhead, &dup, saved);
	if (dup) {
		log(LOG_ERR, "rn_addmask: mask impossibly already in tree\n");
		free(saved, M_RTABLE);
		return x;
	}

	// Finds the first zero bit and whether the ones are contiguous. With skip 4 and bytes FF FF C0
	// at offsets 4 to 6, i stops at 6 and b is 2 + 48 = 50; the mask is normal, and rn_b becomes
	// -51. More leading ones therefore mean a smaller rn_b.
	int i = skip, b = 0;
	bool normal = true;
	while (i < mlen && copy[i] == 0xff)
		i++;
	if (i != mlen) {
		for (int j = 0x80; (j & copy[i]) != 0; j >>= 1)
			b++;
		if (copy[i] != normal_chars[b] || i != mlen - 1)
			normal = false;
	}
	b += i << 3;
	x->rn_b = (int16_t)(-1 - b);
	if (normal)
		x->rn_flags |= RN_NORMAL;
	return x;
}

// Returns the most specific leaf covering v, or null. When v equals a root leaf's key and nothing
// is chained there, that root leaf itself comes back, so callers must be ready for RN_ROOT.
struct radix_tree_node *
rn_match(const void *v_arg, struct radix_head *head)
{
	const uint8_t *v = (const uint8_t *)v_arg;
	struct radix_tree_node *const top = head->rnh_treetop;
	struct radix_tree_node *t = top;
	const int off = t->rn_off;

	while (t->rn_b >= 0)
		t = rn_bit(v, t) ? t->rn_r : t->rn_l;

	int lim = v[0];
	if (t->rn_mask != nullptr)
		lim = MIN(lim, (int)t->rn_mask[0]);
	int i;
	for (i = off; i < lim; i++)
		if (v[i] != kbyte(t->rn_key, i))
			break;
	if (i >= lim) {
		// A root leaf is only a sentinel; a route with the same key hangs behind it on the chain.
		if ((t->rn_flags & RN_ROOT) && t->rn_dupedkey != nullptr)
			return t->rn_dupedkey;
		return t;
	}

	// Computes the first differing bit in the same form as rn_b. A difference of 0x20 in byte 6
	// gives b = 2 + 48 = 50 and rnb = -51, so a normal mask of 50 leading bits still matches,
	// while one of 51 bits (-52) does not.
	int test = v[i] ^ kbyte(t->rn_key, i), b = 7;
	while ((test >>= 1) > 0)
		b--;
	const int matched_off = i;
	b += matched_off << 3;
	const int rnb = -1 - b;

	struct radix_tree_node *const saved_t = t;
	// An unmasked leaf needs full equality, which has just failed, and it can only be first in its
	// chain.
	if (t->rn_mask == nullptr)
		t = t->rn_dupedkey;
	for (; t != nullptr; t = t->rn_dupedkey) {
		if (t->rn_flags & RN_NORMAL) {
			if (rnb <= t->rn_b)
				return t;
		} else if (rn_satisfies_leaf(v, t, matched_off))
			return t;
	}
	t = saved_t;
	// Climbing from the leaf meets longer prefixes before shorter ones, so the first hit is the
	// best. The top is its own parent and has to be examined before the loop ends.
	do {
		t = t->rn_p;
		rn_match_climbs++;
		for (struct radix_mask *m = t->rn_mklist; m != nullptr; m = m->rm_mklist) {
			if (m->rm_flags & RN_NORMAL) {
				if (rnb <= m->rm_b)
					return m->rm_leaf;
				continue;
			}
			const int moff = MIN(t->rn_off, matched_off);
			// This annotation may serve several leaves, so the right one is found by a masked
			// descent from here, then along the chain to the leaf with this very mask.
			struct radix_tree_node *x = rn_search_m(v, t, m->rm_mask);
			while (x != nullptr && x->rn_mask != m->rm_mask)
				x = x->rn_dupedkey;
			if (x != nullptr && rn_satisfies_leaf(v, x, moff))
				return x;
		}
	} while (t != top);
	return nullptr;
}

// Takes the best match for v and then follows its chain to the leaf with exactly the given mask. A
// mask absent from the mask tree cannot belong to a route, so the search ends early.
struct radix_tree_node *
rn_lookup(const void *v_arg, const void *m_arg, struct radix_head *head)
{
	const uint8_t *netmask = nullptr;

	if (m_arg != nullptr) {
		struct radix_tree_node *x = rn_addmask(m_arg, 1, head->rnh_treetop->rn_off);
		if (x == nullptr)
			return nullptr;
		netmask = x->rn_key;
	}
	struct radix_tree_node *x = rn_match(v_arg, head);
	if (x != nullptr && netmask != nullptr)
		while (x != nullptr && x->rn_mask != netmask)
			x = x->rn_dupedkey;
	return x;
}

// Inserts v with its optional mask using the caller's two zeroed nodes, and returns the leaf, or
// null if the same key and mask are present or the mask cannot be stored. The key is not copied,
// so it must live as long as the route.
struct radix_tree_node *
rn_addroute(const void *v_arg, const void *n_arg, struct radix_head *head,
    struct radix_tree_node treenodes[2])
{
	const uint8_t *v = (const uint8_t *)v_arg, *netmask = nullptr;
	struct radix_tree_node *const top = head->rnh_treetop;
	struct radix_tree_node *maskleaf = nullptr;
	int b = 0, b_leaf = 0;

	if (n_arg != nullptr) {
		maskleaf = rn_addmask(n_arg, 0, top->rn_off);
		if (maskleaf == nullptr)
			return nullptr;
		b_leaf = maskleaf->rn_b;
		b = -1 - maskleaf->rn_b;
		netmask = maskleaf->rn_key;
	}

	bool dup;
	struct radix_tree_node *saved_tt = rn_insert(v, head, &dup, treenodes);
	struct radix_tree_node *tt = saved_tt;
	if (dup) {
		struct radix_tree_node *t = tt;
		// Keeps the chain ordered with an unmasked leaf first and more specific masks before less
		// specific ones, because rn_match takes the first member that fits.
		for (; tt != nullptr; t = tt, tt = tt->rn_dupedkey) {
			if (tt->rn_mask == netmask)
				return nullptr;
			if (netmask == nullptr ||
			    (tt->rn_mask != nullptr &&
				(b_leaf < tt->rn_b || rn_refines(netmask, tt->rn_mask) ||
				    rn_lexobetter(netmask, tt->rn_mask))))
				break;
		}
		if (tt == saved_tt) {
			// The new leaf takes the first member's place in the tree.
			tt = &treenodes[0];
			tt->rn_dupedkey = t;
			struct radix_tree_node *x = t->rn_p;
			tt->rn_p = x;
			t->rn_p = tt;
			if (x->rn_l == t)
				x->rn_l = tt;
			else
				x->rn_r = tt;
			saved_tt = tt;
		} else {
			// Further down the chain, rn_p refers to the preceding member rather than to a tree
			// node. treenodes[1] stays unused and without RN_ACTIVE, which rn_delete relies on.
			tt = &treenodes[0];
			tt->rn_dupedkey = t->rn_dupedkey;
			t->rn_dupedkey = tt;
			tt->rn_p = t;
			if (tt->rn_dupedkey != nullptr)
				tt->rn_dupedkey->rn_p = tt;
		}
		tt->rn_key = v;
		tt->rn_b = -1;
		tt->rn_flags = RN_ACTIVE;
	}
	if (netmask != nullptr) {
		tt->rn_mask = netmask;
		tt->rn_b = maskleaf->rn_b;
		tt->rn_flags |= maskleaf->rn_flags & RN_NORMAL;
	}

	struct radix_tree_node *t = saved_tt->rn_p;
	if (!dup) {
		// The new internal node now sits above its sibling, so annotations whose masks do not
		// reach the bit it tests must move up to it. For a node at bit 40, lim is -41: a 36-bit
		// mask (-37) moves and a 44-bit one (-45) stays.
		const int lim = -1 - t->rn_b;
		struct radix_tree_node *x = t->rn_r == saved_tt ? t->rn_l : t->rn_r;
		if (x->rn_b < 0) {
			struct radix_mask **mp = &t->rn_mklist;
			for (; x != nullptr; x = x->rn_dupedkey) {
				if (x->rn_mask != nullptr && x->rn_b >= lim && x->rn_mklist == nullptr) {
					struct radix_mask *m = rn_new_radix_mask(x, nullptr);
					*mp = m;
					if (m != nullptr)
						mp = &m->rm_mklist;
				}
			}
		} else if (x->rn_mklist != nullptr) {
			struct radix_mask **mp, *m;
			for (mp = &x->rn_mklist; (m = *mp) != nullptr; mp = &m->rm_mklist)
				if (m->rm_b >= lim)
					break;
			t->rn_mklist = m;
			*mp = nullptr;
		}
	}

	// A mask covering the bit tested by the parent cannot apply to the other branch, so the leaf
	// needs no annotation; the chain scan in rn_match finds it.
	if (netmask == nullptr || b > t->rn_b)
		return tt;
	b_leaf = tt->rn_b;
	struct radix_tree_node *x;
	// Climbs to the highest node whose bit lies at or beyond the mask's end. With b = 50 and
	// ancestors at bits 52, 51 and 40, x ends at 51. rn_delete repeats this climb and must arrive
	// at the same node.
	do {
		x = t;
		t = t->rn_p;
	} while (b <= t->rn_b && x != top);

	struct radix_mask **mp, *m;
	// The list is sorted by ascending rm_b, with more specific masks first, so that rn_match tries
	// them in that order.
	for (mp = &x->rn_mklist; (m = *mp) != nullptr; mp = &m->rm_mklist) {
		if (m->rm_b < b_leaf)
			continue;
		if (m->rm_b > b_leaf)
			break;
		const uint8_t *mmask;
		if (m->rm_flags & RN_NORMAL) {
			mmask = m->rm_leaf->rn_mask;
			if (tt->rn_flags & RN_NORMAL) {
				log(LOG_ERR, "Non-unique normal route, mask not entered\n");
				return tt;
			}
		} else
			mmask = m->rm_mask;
		if (mmask == netmask) {
			// Leaves with the same non-contiguous mask share one annotation; rm_refs counts the
			// users beyond the first.
			m->rm_refs++;
			tt->rn_mklist = m;
			return tt;
		}
		if (rn_refines(netmask, mmask) || rn_lexobetter(netmask, mmask))
			break;
	}
	*mp = rn_new_radix_mask(tt, *mp);
	return tt;
}

// Unlinks the leaf for v and the given mask, and returns it so that the caller can release the
// node pair. Null means it was not found, is a root leaf, or has inconsistent annotations.
struct radix_tree_node *
rn_delete(const void *v_arg, const void *n_arg, struct radix_head *head)
{
	const uint8_t *v = (const uint8_t *)v_arg;
	struct radix_tree_node *const top = head->rnh_treetop;
	const int head_off = top->rn_off, vlen = v[0];
	struct radix_tree_node *tt = rn_search(v, top), *saved_tt = tt, *t, *x, *p;

	for (int i = head_off; i < vlen; i++)
		if (v[i] != kbyte(tt->rn_key, i))
			return nullptr;
	if (n_arg != nullptr) {
		x = rn_addmask(n_arg, 1, head_off);
		if (x == nullptr)
			return nullptr;
		const uint8_t *netmask = x->rn_key;
		while (tt->rn_mask != netmask)
			if ((tt = tt->rn_dupedkey) == nullptr)
				return nullptr;
	}

	struct radix_mask *m, *saved_m, **mp;
	if (tt->rn_mask != nullptr && (saved_m = m = tt->rn_mklist) != nullptr) {
		bool lifted = true;
		if (tt->rn_flags & RN_NORMAL) {
			if (m->rm_leaf != tt || m->rm_refs > 0) {
				log(LOG_ERR, "rn_delete: inconsistent annotation\n");
				return nullptr;
			}
		} else {
			// A count still at zero or above after the decrement means other leaves use this
			// annotation, so it stays in the list.
			if (m->rm_mask != tt->rn_mask) {
				log(LOG_ERR, "rn_delete: inconsistent annotation\n");
				lifted = false;
			} else if (--m->rm_refs >= 0)
				lifted = false;
		}
		const int b = -1 - tt->rn_b;
		// The climb starts from the chain's head, since only the head's rn_p leads into the tree.
		t = saved_tt->rn_p;
		if (lifted && b <= t->rn_b) {
			do {
				x = t;
				t = t->rn_p;
			} while (b <= t->rn_b && x != top);
			for (mp = &x->rn_mklist; (m = *mp) != nullptr; mp = &m->rm_mklist)
				if (m == saved_m) {
					*mp = m->rm_mklist;
					mk_free(m);
					break;
				}
			if (m == nullptr) {
				log(LOG_ERR, "rn_delete: couldn't find our annotation\n");
				if (tt->rn_flags & RN_NORMAL)
					return nullptr;
			}
		}
	}

	if (tt->rn_flags & RN_ROOT)
		return nullptr;
	t = tt->rn_p;
	struct radix_tree_node *dupedkey = saved_tt->rn_dupedkey;
	if (dupedkey != nullptr) {
		if (tt == saved_tt) {
			x = dupedkey;
			x->rn_p = t;
			if (t->rn_l == tt)
				t->rn_l = x;
			else
				t->rn_r = x;
		} else {
			x = p = saved_tt;
			while (p != nullptr && p->rn_dupedkey != tt)
				p = p->rn_dupedkey;
			if (p != nullptr) {
				p->rn_dupedkey = tt->rn_dupedkey;
				if (tt->rn_dupedkey != nullptr)
					tt->rn_dupedkey->rn_p = p;
			} else
				log(LOG_ERR, "rn_delete: couldn't find us\n");
		}
		// The caller gets both nodes of the pair back, so an internal node still in use elsewhere
		// in the tree must first move out of it.
		t = tt + 1;
		if (t->rn_flags & RN_ACTIVE) {
			// Our internal node moves into the idle one of the chain's head.
			struct radix_tree_node *in = x + 1;
			*in = *t;
			p = t->rn_p;
			if (p == t)
				p = in;
			else if (p->rn_l == t)
				p->rn_l = in;
			else
				p->rn_r = in;
			in->rn_l->rn_p = in;
			in->rn_r->rn_p = in;
			if (in->rn_p == t)
				in->rn_p = in;
		}
	} else {
		// With no chain, the leaf's parent has nothing left to decide: the sibling takes its place
		// and inherits its annotations.
		x = t->rn_l == tt ? t->rn_r : t->rn_l;
		p = t->rn_p;
		if (p->rn_r == t)
			p->rn_r = x;
		else
			p->rn_l = x;
		x->rn_p = p;
		if (t->rn_mklist != nullptr) {
			if (x->rn_b >= 0) {
				for (mp = &x->rn_mklist; (m = *mp) != nullptr;)
					mp = &m->rm_mklist;
				*mp = t->rn_mklist;
			} else {
				// Above a lone leaf chain these annotations are no longer needed, so they are
				// detached from their leaves and freed once unused.
				for (m = t->rn_mklist; m != nullptr && x != nullptr; x = x->rn_dupedkey)
					if (m == x->rn_mklist) {
						struct radix_mask *mm = m->rm_mklist;
						x->rn_mklist = nullptr;
						if (--m->rm_refs < 0)
							mk_free(m);
						m = mm;
					}
				if (m != nullptr)
					log(LOG_ERR, "rn_delete: Orphaned Mask %p at %p\n", (void *)m,
					    (void *)x);
			}
		}
		// The parent just spliced out may belong to another route's pair, while our own internal
		// node still works elsewhere. Copying ours into the freed one lets both of our nodes leave
		// the tree.
		x = tt + 1;
		if (t != x) {
			*t = *x;
			t->rn_l->rn_p = t;
			t->rn_r->rn_p = t;
			p = x->rn_p;
			if (p->rn_l == x)
				p->rn_l = t;
			else
				p->rn_r = t;
		}
	}
	tt[0].rn_flags &= (uint8_t)~RN_ACTIVE;
	tt[1].rn_flags &= (uint8_t)~RN_ACTIVE;
	return tt;
}

// Calls f on each leaf in key order, skipping root leaves, until f returns nonzero, which becomes
// the result. f may delete the leaf it is given, but not the one that follows.
int
rn_walktree(struct radix_head *h, int (*f)(struct radix_tree_node *, void *), void *w)
{
	struct radix_tree_node *rn = h->rnh_treetop;

	while (rn->rn_b >= 0)
		rn = rn->rn_l;
	for (;;) {
		struct radix_tree_node *base = rn;
		// The successor is found before f runs: climb while on a right branch, then take the
		// leftmost leaf of the next right subtree.
		while (rn->rn_p->rn_r == rn && (rn->rn_flags & RN_ROOT) == 0)
			rn = rn->rn_p;
		for (rn = rn->rn_p->rn_r; rn->rn_b >= 0;)
			rn = rn->rn_l;
		struct radix_tree_node *next = rn;
		while ((rn = base) != nullptr) {
			// The chain link is read first because f may free rn.
			base = rn->rn_dupedkey;
			if (!(rn->rn_flags & RN_ROOT)) {
				const int error = (*f)(rn, w);
				if (error)
					return error;
			}
		}
		rn = next;
		if (rn->rn_flags & RN_ROOT)
			return 0;
	}
}

// Builds an empty tree whose keys are compared from bit off onwards. The zero and ones leaves
// bound it on both sides, so descents and walks always end at a leaf, and the top is its own
// parent to stop climbs.
int
rn_inithead0(struct radix_head *rnh, int off)
{
	memset(rnh, 0, sizeof(*rnh));
	struct radix_tree_node *t = rn_newpair(rn_zeros, off, rnh->rnh_nodes);
	struct radix_tree_node *ttt = rnh->rnh_nodes + 2;
	t->rn_r = ttt;
	t->rn_p = t;
	struct radix_tree_node *tt = t->rn_l;
	tt->rn_flags = t->rn_flags = RN_ROOT | RN_ACTIVE;
	tt->rn_b = (int16_t)(-1 - off);
	*ttt = *tt;
	ttt->rn_key = rn_ones;
	rnh->rnh_addaddr = rn_addroute;
	rnh->rnh_deladdr = rn_delete;
	rnh->rnh_matchaddr = rn_match;
	rnh->rnh_lookup = rn_lookup;
	rnh->rnh_treetop = t;
	return 1;
}

// Returns 1 if the head already exists or was created, and 0 if allocation failed.
int
rn_inithead(void **head, int off)
{
	if (*head != nullptr)
		return 1;
	struct radix_head *rnh = (struct radix_head *)malloc(sizeof(*rnh), M_RTABLE, M_NOWAIT);
	if (rnh == nullptr)
		return 0;
	*head = rnh;
	return rn_inithead0(rnh, off);
}

void
rn_delayedinit(void **head, int off)
{
	struct delayinit *di = (struct delayinit *)malloc(sizeof(*di), M_RTABLE, M_WAITOK);
	di->head = head;
	di->off = off;
	di->next = delayinits;
	delayinits = di;
}

void
rn_init(void)
{
	if (rn_initialised)
		panic("radix already initialized");
	struct domain *dom;
	DOMAIN_FOREACH(dom)
	{
		if (dom->dom_maxrtkey > max_keylen)
			max_keylen = dom->dom_maxrtkey;
	}
	// Without any key length the arrays cannot be sized, so queued heads stay queued.
	if (max_keylen == 0) {
		log(LOG_ERR, "rn_init: radix functions require max_keylen be set\n");
		return;
	}
	rn_initialised = true;
	// The ones key is read up to any key's length, which never exceeds
	// max_keylen; its length byte reads as 0xff.
	rn_zeros = (uint8_t *)malloc(3 * max_keylen, M_RTABLE, M_NOWAIT | M_ZERO);
	if (rn_zeros == nullptr)
		panic("rn_init");
	rn_ones = rn_zeros + max_keylen;
	addmask_key = rn_ones + max_keylen;
	memset(rn_ones, 0xff, max_keylen);
	// The mask tree starts at bit 0, so the length byte counts as part of a mask's key. It needs
	// rn_zeros and rn_ones to be in place.
	if (rn_inithead((void **)&mask_rnhead, 0) == 0)
		panic("rn_init 2");
	while (delayinits != nullptr) {
		struct delayinit *di = delayinits;
		delayinits = di->next;
		if (!rn_inithead(di->head, di->off))
			panic("delayed rn_inithead failed");
		free(di, M_RTABLE);
	}
}
