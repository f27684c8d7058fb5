// The orders of the state and source-node trees and the state lookups.

#include "dist/pf/net/pf_state.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "lib/libkern/libkern.h"

// Keeps states findable by three orders: lan and ext hosts, ext and gwy hosts, and id with
// creator; a fourth tree orders source nodes. The comparison functions define those orders, small
// adapters plug them into the platform's red-black tree, and typed wrappers give the rest of the
// filter insert, find and remove calls. Lookups by hosts find a key first and then choose among
// the states hanging from it. pf_state_trees_init has to run before any tree is used.
rb_tree_t pf_statetbl_lan_ext;
rb_tree_t pf_statetbl_ext_gwy;
rb_tree_t tree_id;
rb_tree_t tree_src_tracking;
struct pf_statelist state_list = TAILQ_HEAD_INITIALIZER(state_list);

namespace {

// Compares instead of subtracting, because the difference of two 32-bit values may not fit an int:
// 0xffffffff - 1 would come out negative.
inline int
cmp_u32(uint32_t a, uint32_t b)
{
	return a > b ? 1 : a < b ? -1 : 0;
}

// Addresses of a family, a and b interleaved word by word from the last
// word (IPv6) or the first word alone (IPv4).
int
cmp_pair(const union pf_addr *a1, const union pf_addr *b1, const union pf_addr *a2,
    const union pf_addr *b2, uint8_t af)
{
	int d;
	if (af == PF_INET) {
		if ((d = cmp_u32(a1->addr32[0], a2->addr32[0])) != 0)
			return d;
		return cmp_u32(b1->addr32[0], b2->addr32[0]);
	}
	if (af == PF_INET6) {
		// The words are compared as stored, so the result is a consistent order but not a numeric
		// one. Starting at the last word tends to settle early, as addresses of one network share
		// their first words.
		for (int i = 3; i >= 0; i--) {
			if ((d = cmp_u32(a1->addr32[i], a2->addr32[i])) != 0)
				return d;
			if ((d = cmp_u32(b1->addr32[i], b2->addr32[i])) != 0)
				return d;
		}
	}
	// An unknown family compares as equal here, leaving the ports to tell two keys apart.
	return 0;
}

int
sign(int d)
{
	return d < 0 ? -1 : d > 0;
}

int
lan_ext_nodes(void *, const void *a, const void *b)
{
	return pf_state_compare_lan_ext((const struct pf_state_key *)a, (const struct pf_state_key *)b);
}

int
ext_gwy_nodes(void *, const void *a, const void *b)
{
	return pf_state_compare_ext_gwy((const struct pf_state_key *)a, (const struct pf_state_key *)b);
}

int
id_nodes(void *, const void *a, const void *b)
{
	return pf_state_compare_id((const struct pf_state *)a, (const struct pf_state *)b);
}

int
src_nodes(void *, const void *a, const void *b)
{
	return pf_src_compare((const struct pf_src_node *)a, (const struct pf_src_node *)b);
}

// One function serves as both node and key comparison because searches pass a whole structure of
// the node's type. The offset tells the tree where its links sit, so one key can be in both host
// trees through separate entry fields.
const rb_tree_ops_t lan_ext_ops = {
	lan_ext_nodes, lan_ext_nodes, __builtin_offsetof(struct pf_state_key, entry_lan_ext), nullptr,
};
const rb_tree_ops_t ext_gwy_ops = {
	ext_gwy_nodes, ext_gwy_nodes, __builtin_offsetof(struct pf_state_key, entry_ext_gwy), nullptr,
};
const rb_tree_ops_t id_ops = {
	id_nodes, id_nodes, __builtin_offsetof(struct pf_state, entry_id), nullptr,
};
const rb_tree_ops_t src_ops = {
	src_nodes, src_nodes, __builtin_offsetof(struct pf_src_node, entry), nullptr,
};

// rb_tree_insert_node returns the element itself on success and the existing one on a clash. This
// turns that around: null means inserted, anything else is the element already holding the place,
// and e was not added.
template <typename T>
T *
insert(rb_tree_t *t, T *e)
{
	T *got = (T *)rb_tree_insert_node(t, e);
	return got == e ? nullptr : got;
}

}  // namespace

// Also empties the state list, so running it again while states exist would lose track of them.
void
pf_state_trees_init(void)
{
	rb_tree_init(&pf_statetbl_lan_ext, &lan_ext_ops);
	rb_tree_init(&pf_statetbl_ext_gwy, &ext_gwy_ops);
	rb_tree_init(&tree_id, &id_ops);
	rb_tree_init(&tree_src_tracking, &src_ops);
	TAILQ_INIT(&state_list);
}

// Orders by protocol, family, addresses and then ports. The gwy host is left out, so two keys that
// differ just in gwy count as duplicates in this tree.
int
pf_state_compare_lan_ext(const struct pf_state_key *a, const struct pf_state_key *b)
{
	int d;
	// These fields are narrower than int, so the subtraction cannot overflow and sign merely
	// reduces it to -1, 0 or 1.
	if ((d = a->proto - b->proto) != 0)
		return sign(d);
	if ((d = a->af - b->af) != 0)
		return sign(d);
	if ((d = cmp_pair(&a->lan.addr, &a->ext.addr, &b->lan.addr, &b->ext.addr, a->af)) != 0)
		return d;
	if ((d = a->lan.port - b->lan.port) != 0)
		return sign(d);
	return sign(a->ext.port - b->ext.port);
}

// Mirrors the lan-ext order with ext as the leading host; here the lan host plays no part.
int
pf_state_compare_ext_gwy(const struct pf_state_key *a, const struct pf_state_key *b)
{
	int d;
	if ((d = a->proto - b->proto) != 0)
		return sign(d);
	if ((d = a->af - b->af) != 0)
		return sign(d);
	if ((d = cmp_pair(&a->ext.addr, &a->gwy.addr, &b->ext.addr, &b->gwy.addr, a->af)) != 0)
		return d;
	if ((d = a->ext.port - b->ext.port) != 0)
		return sign(d);
	return sign(a->gwy.port - b->gwy.port);
}

// The creator breaks ties between equal ids, so states made by different hosts can share an id.
int
pf_state_compare_id(const struct pf_state *a, const struct pf_state *b)
{
	if (a->id != b->id)
		return a->id > b->id ? 1 : -1;
	return cmp_u32(a->creatorid, b->creatorid);
}

// Nodes are grouped by rule pointer, whose order has no meaning beyond being stable while the rule
// exists. The translated address raddr is not compared, so a search needs just rule, family and
// addr.
int
pf_src_compare(const struct pf_src_node *a, const struct pf_src_node *b)
{
	if (a->rule != b->rule)
		return (uintptr_t)a->rule > (uintptr_t)b->rule ? 1 : -1;
	int d;
	if ((d = a->af - b->af) != 0)
		return sign(d);
	if (a->af == PF_INET)
		return cmp_u32(a->addr.addr32[0], b->addr.addr32[0]);
	if (a->af == PF_INET6)
		for (int i = 3; i >= 0; i--)
			if ((d = cmp_u32(a->addr.addr32[i], b->addr.addr32[i])) != 0)
				return d;
	return 0;
}

struct pf_state_key *
pf_state_tree_lan_ext_RB_INSERT(rb_tree_t *t, struct pf_state_key *k)
{
	return insert(t, k);
}

struct pf_state_key *
pf_state_tree_lan_ext_RB_FIND(rb_tree_t *t, const struct pf_state_key *k)
{
	return (struct pf_state_key *)rb_tree_find_node(t, k);
}

void
pf_state_tree_lan_ext_RB_REMOVE(rb_tree_t *t, struct pf_state_key *k)
{
	rb_tree_remove_node(t, k);
}

struct pf_state_key *
pf_state_tree_ext_gwy_RB_INSERT(rb_tree_t *t, struct pf_state_key *k)
{
	return insert(t, k);
}

struct pf_state_key *
pf_state_tree_ext_gwy_RB_FIND(rb_tree_t *t, const struct pf_state_key *k)
{
	return (struct pf_state_key *)rb_tree_find_node(t, k);
}

void
pf_state_tree_ext_gwy_RB_REMOVE(rb_tree_t *t, struct pf_state_key *k)
{
	rb_tree_remove_node(t, k);
}

struct pf_state *
pf_state_tree_id_RB_INSERT(rb_tree_t *t, struct pf_state *s)
{
	return insert(t, s);
}

struct pf_state *
pf_state_tree_id_RB_FIND(rb_tree_t *t, const struct pf_state *s)
{
	return (struct pf_state *)rb_tree_find_node(t, s);
}

struct pf_state *
pf_state_tree_id_RB_NEXT(rb_tree_t *t, struct pf_state *s)
{
	return (struct pf_state *)rb_tree_iterate(t, s, RB_DIR_RIGHT);
}

void
pf_state_tree_id_RB_REMOVE(rb_tree_t *t, struct pf_state *s)
{
	rb_tree_remove_node(t, s);
}

struct pf_src_node *
pf_src_tree_RB_INSERT(rb_tree_t *t, struct pf_src_node *n)
{
	return insert(t, n);
}

struct pf_src_node *
pf_src_tree_RB_FIND(rb_tree_t *t, const struct pf_src_node *n)
{
	return (struct pf_src_node *)rb_tree_find_node(t, n);
}

void
pf_src_tree_RB_REMOVE(rb_tree_t *t, struct pf_src_node *n)
{
	rb_tree_remove_node(t, n);
}

// The key needs just its id and creatorid filled in. The search counter rises whether or not
// something is found.
struct pf_state *
pf_find_state_byid(const struct pf_state *key)
{
	pf_status.fcounters[0]++;
	return pf_state_tree_id_RB_FIND(&tree_id, key);
}

namespace {

// Maps the tree selector to its tree. An unknown selector is a programming error and panics with
// the calling function's name.
struct pf_state_key *
find_key(const struct pf_state_key *key, int tree, const char *who)
{
	switch (tree) {
	case PF_LAN_EXT:
		return pf_state_tree_lan_ext_RB_FIND(&pf_statetbl_lan_ext, key);
	case PF_EXT_GWY:
		return pf_state_tree_ext_gwy_RB_FIND(&pf_statetbl_ext_gwy, key);
	default:
		panic("%s", who);
	}
}

}  // namespace

// Several states can share one key on different interfaces. The first one bound to the given
// interface or to pfi_all wins, so the order of the key's list matters; a key whose states are all
// bound elsewhere gives null.
struct pf_state *
pf_find_state(struct pfi_kif *kif, const struct pf_state_key *key, int tree)
{
	pf_status.fcounters[0]++;
	struct pf_state_key *sk = find_key(key, tree, "pf_find_state");
	if (sk == nullptr)
		return nullptr;
	struct pf_state *s;
	TAILQ_FOREACH(s, &sk->states, next)
		if (s->kif == pfi_all || s->kif == kif)
			return s;
	return nullptr;
}

// Ignores interfaces and returns the first state of the key. When more is given, the number of
// states is added to it, so the caller must set it to zero first; on a miss it stays unchanged.
struct pf_state *
pf_find_state_all(const struct pf_state_key *key, int tree, int *more)
{
	pf_status.fcounters[0]++;
	struct pf_state_key *sk = find_key(key, tree, "pf_find_state_all");
	if (sk == nullptr)
		return nullptr;
	struct pf_state *ret = TAILQ_FIRST(&sk->states);
	if (more != nullptr && ret != nullptr) {
		struct pf_state *s;
		TAILQ_FOREACH(s, &sk->states, next)
			(*more)++;
	}
	return ret;
}
