// Address tables: validation, entries in two radix trees per table, the
// tree of tables and their flag-driven life, the packet-path lookups and
// statistics, round-robin selection and rule references.

#include "dist/pf/net/pf_table.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/pool.h"
#include "sys/kmem.h"
#include "sys/intr.h"
#include "sys/time.h"
#include "lib/libkern/libkern.h"

// Holds named address tables, each with one radix tree per address family, in a red-black tree
// ordered by name and anchor. Entries are built from validated addresses, routed into the tree of
// their family and chained through a work-queue link for bulk operations. A table's flags and
// reference counts decide its life: pfr_setflags_ktable is the place where a table loses its
// entries, its shadow or itself. Packet-path lookups fall back from an inactive table to its root,
// the table of the same name outside any anchor. Radix changes run at splsoftnet, and
// pfr_initialize must come before everything else.
rb_tree_t pfr_ktables;
int pfr_ktable_cnt;

namespace {

struct pool pfr_ktable_pl, pfr_kentry_pl, pfr_kentry_pl2;
union pfr_sockaddr pfr_mask;
union pf_addr pfr_ffaddr;

// The name leads and the anchor breaks ties. This must agree with ktable_compare_key, or a table
// could be inserted at a place where a search doesn't look.
int
ktable_compare(void *, const void *a, const void *b)
{
	const struct pfr_ktable *p = (const struct pfr_ktable *)a;
	const struct pfr_ktable *q = (const struct pfr_ktable *)b;
	int d = strncmp(p->pfrkt_name, q->pfrkt_name, PF_TABLE_NAME_SIZE);
	if (d == 0)
		d = strcmp(p->pfrkt_anchor, q->pfrkt_anchor);
	return d < 0 ? -1 : d > 0;
}

// Lets a search run on a bare pfr_table, so callers need no full table just to look one up.
int
ktable_compare_key(void *, const void *a, const void *key)
{
	const struct pfr_ktable *p = (const struct pfr_ktable *)a;
	const struct pfr_table *t = (const struct pfr_table *)key;
	int d = strncmp(p->pfrkt_name, t->name, PF_TABLE_NAME_SIZE);
	if (d == 0)
		d = strcmp(p->pfrkt_anchor, t->anchor);
	return d < 0 ? -1 : d > 0;
}

const rb_tree_ops_t ktable_ops = {
	ktable_compare, ktable_compare_key, __builtin_offsetof(struct pfr_ktable, pfrkt_tree), nullptr,
};

struct radix_head *
head_of(struct pfr_ktable *kt, uint8_t af)
{
	return af == PF_INET ? kt->pfrkt_ip4 : kt->pfrkt_ip6;
}

// Radix keys are compared as raw bytes, so the whole union is cleared before the length, family
// and address are set. Any family other than PF_INET is treated as IPv6.
void
fill_key(union pfr_sockaddr *sa, const union pf_addr *a, uint8_t af)
{
	memset(sa, 0, sizeof(*sa));
	if (af == PF_INET) {
		sa->sin.sin_len = sizeof(sa->sin);
		sa->sin.sin_family = PF_INET;
		memcpy(&sa->sin.sin_addr, a, 4);
	} else {
		sa->sin6.sin6_len = sizeof(sa->sin6);
		sa->sin6.sin6_family = PF_INET6;
		memcpy(&sa->sin6.sin6_addr, a, 16);
	}
}

union pf_addr *
key_addr(union pfr_sockaddr *sa, uint8_t af)
{
	return af == PF_INET ? (union pf_addr *)&sa->sin.sin_addr : (union pf_addr *)&sa->sin6.sin6_addr;
}

int
af_bits(uint8_t af)
{
	return af == PF_INET ? 32 : 128;
}

// Finds the most specific entry covering the key. The radix tree has marker nodes of its own
// flagged RN_ROOT; they are not table entries and must not be cast to one.
struct pfr_kentry *
match_entry(struct radix_head *head, const union pfr_sockaddr *key)
{
	struct radix_tree_node *rn = rn_match(key, head);
	if (rn == nullptr || (rn->rn_flags & RN_ROOT))
		return nullptr;
	return (struct pfr_kentry *)rn;
}

}  // namespace

// Builds the netmask for a prefix length. The shift is done in 64 bits so that a length of 0 could
// not shift a 32-bit value by its full width. For an IPv6 /48 the first word is all ones, 16 bits
// remain, the second word becomes 0xffff0000, and the rest stay zero from the memset.
void
pfr_prepare_network(union pfr_sockaddr *sa, uint8_t af, int net)
{
	memset(sa, 0, sizeof(*sa));
	if (af == PF_INET) {
		sa->sin.sin_len = sizeof(sa->sin);
		sa->sin.sin_family = PF_INET;
		sa->sin.sin_addr.s_addr = net ? htonl((uint32_t)(0xffffffffull << (32 - net))) : 0;
	} else if (af == PF_INET6) {
		sa->sin6.sin6_len = sizeof(sa->sin6);
		sa->sin6.sin6_family = PF_INET6;
		for (int i = 0; i < 4; i++) {
			if (net <= 32) {
				sa->sin6.sin6_addr.u6.u6_addr32[i] =
				    net ? htonl((uint32_t)(0xffffffffull << (32 - net))) : 0;
				break;
			}
			sa->sin6.sin6_addr.u6.u6_addr32[i] = 0xffffffff;
			net -= 32;
		}
	}
}

void
pfr_initialize(void)
{
	pool_init(&pfr_ktable_pl, sizeof(struct pfr_ktable), 0, 0, 0, "pfrktable",
	    &pool_allocator_nointr, IPL_VM);
	// Two entry pools exist because this one uses an allocator that must not be called from
	// interrupt context, while the second serves callers that may be. An entry has to go back to
	// the pool it came from.
	pool_init(&pfr_kentry_pl, sizeof(struct pfr_kentry), 0, 0, 0, "pfrkentry",
	    &pool_allocator_nointr, IPL_VM);
	pool_init(&pfr_kentry_pl2, sizeof(struct pfr_kentry), 0, 0, 0, "pfrkentry2", nullptr,
	    IPL_SOFTNET);
	memset(&pfr_ffaddr, 0xff, sizeof(pfr_ffaddr));
	rb_tree_init(&pfr_ktables, &ktable_ops);
	pfr_ktable_cnt = 0;
	pf_pool_limits[3].pp = &pfr_ktable_pl;
	pf_pool_limits[4].pp = &pfr_kentry_pl;
}

// Accepts an address just when no bit is set past its prefix. For a /20, byte 2 is tested against
// 0xff >> 4 = 0x0f, then bytes 3 to 15 must be zero. An IPv4 address thus needs its unused 12
// bytes cleared as well.
int
pfr_validate_addr(const struct pfr_addr *ad)
{
	switch (ad->pfra_af) {
	case PF_INET:
		if (ad->pfra_net > 32)
			return -1;
		break;
	case PF_INET6:
		if (ad->pfra_net > 128)
			return -1;
		break;
	default:
		return -1;
	}
	const uint8_t *b = ad->pfra_u.addr8;
	if (ad->pfra_net < 128 && (b[ad->pfra_net / 8] & (0xff >> (ad->pfra_net % 8))))
		return -1;
	for (int i = (ad->pfra_net + 7) / 8; i < 16; i++)
		if (b[i])
			return -1;
	if (ad->pfra_not > 1 || ad->pfra_fback)
		return -1;
	return 0;
}

// Strips leading slashes in place and refills the freed tail with zeros, so "//a" becomes "a". The
// buffer must then end in zero and hold nothing after the string, because names are also copied
// and handled as whole arrays.
int
pfr_fix_anchor(char *anchor)
{
	if (anchor[0] == '/') {
		size_t off = 1;
		while (anchor[off] == '/')
			off++;
		memmove(anchor, anchor + off, MAXPATHLEN_PF - off);
		memset(anchor + MAXPATHLEN_PF - off, 0, off);
	}
	if (anchor[MAXPATHLEN_PF - 1])
		return -1;
	size_t i = strlen(anchor);
	for (; i < MAXPATHLEN_PF; i++)
		if (anchor[i])
			return -1;
	return 0;
}

int
pfr_validate_table(struct pfr_table *tbl, int allowedflags, int no_reserved)
{
	if (!tbl->name[0])
		return -1;
	if (no_reserved && strcmp(tbl->anchor, "_pf") == 0)
		return -1;
	if (tbl->name[PF_TABLE_NAME_SIZE - 1])
		return -1;
	// Bytes after the terminator must be zero too, so a name has a single representation in its
	// fixed-size field.
	for (size_t i = strlen(tbl->name); i < PF_TABLE_NAME_SIZE; i++)
		if (tbl->name[i])
			return -1;
	if (pfr_fix_anchor(tbl->anchor))
		return -1;
	if (tbl->flags & ~(uint32_t)allowedflags)
		return -1;
	return 0;
}

// A network is looked up by address and mask together, so a wider or narrower entry doesn't count.
// A full-length address takes the best covering entry, unless exact is set, in which case a
// covering network is turned into a miss.
struct pfr_kentry *
pfr_lookup_addr(struct pfr_ktable *kt, const struct pfr_addr *ad, int exact)
{
	union pfr_sockaddr key;
	fill_key(&key, &ad->pfra_u, ad->pfra_af);
	struct radix_head *head = head_of(kt, ad->pfra_af);
	struct pfr_kentry *ke;
	if (ad->pfra_net < af_bits(ad->pfra_af)) {
		union pfr_sockaddr mask;
		pfr_prepare_network(&mask, ad->pfra_af, ad->pfra_net);
		const int s = splsoftnet();
		struct radix_tree_node *rn = rn_lookup(&key, &mask, head);
		splx(s);
		ke = rn == nullptr || (rn->rn_flags & RN_ROOT) ? nullptr : (struct pfr_kentry *)rn;
	} else {
		ke = match_entry(head, &key);
		if (exact && ke != nullptr && ke->pfrke_net < af_bits(ke->pfrke_af))
			ke = nullptr;
	}
	return ke;
}

// Allocates without waiting, so null is an ordinary result. The pool choice is stored in the
// entry, where pfr_destroy_kentry finds it again; the entry belongs to no table until it is
// routed.
struct pfr_kentry *
pfr_create_kentry(const struct pfr_addr *ad, int intr)
{
	struct pfr_kentry *ke =
	    (struct pfr_kentry *)pool_get(intr ? &pfr_kentry_pl2 : &pfr_kentry_pl, PR_NOWAIT);
	if (ke == nullptr)
		return nullptr;
	memset(ke, 0, sizeof(*ke));
	fill_key(&ke->pfrke_sa, &ad->pfra_u, ad->pfra_af);
	ke->pfrke_af = ad->pfra_af;
	ke->pfrke_net = ad->pfra_net;
	ke->pfrke_not = ad->pfra_not;
	ke->pfrke_intrpool = (uint8_t)intr;
	return ke;
}

void
pfr_destroy_kentry(struct pfr_kentry *ke)
{
	pool_put(ke->pfrke_intrpool ? &pfr_kentry_pl2 : &pfr_kentry_pl, ke);
}

void
pfr_destroy_kentries(struct pfr_kentry *list)
{
	while (list != nullptr) {
		// The link lives inside the entry, so it is read before the entry is freed.
		struct pfr_kentry *next = list->pfrke_workq;
		pfr_destroy_kentry(list);
		list = next;
	}
}

// Puts the entry's own node memory into the tree, so the entry must stay allocated until it is
// unrouted. Hosts go in without a mask. The result is -1 when the tree refuses the entry, for
// instance as a duplicate; the table's count is the caller's business.
int
pfr_route_kentry(struct pfr_ktable *kt, struct pfr_kentry *ke)
{
	memset(ke->pfrke_node, 0, sizeof(ke->pfrke_node));
	struct radix_head *head = head_of(kt, ke->pfrke_af);
	const int s = splsoftnet();
	struct radix_tree_node *rn;
	if (ke->pfrke_net < af_bits(ke->pfrke_af)) {
		union pfr_sockaddr mask;
		pfr_prepare_network(&mask, ke->pfrke_af, ke->pfrke_net);
		rn = rn_addroute(&ke->pfrke_sa, &mask, head, ke->pfrke_node);
	} else
		rn = rn_addroute(&ke->pfrke_sa, nullptr, head, ke->pfrke_node);
	splx(s);
	return rn == nullptr ? -1 : 0;
}

// Has to use the same mask rule as pfr_route_kentry, since the tree finds the node by address and
// mask.
int
pfr_unroute_kentry(struct pfr_ktable *kt, struct pfr_kentry *ke)
{
	struct radix_head *head = head_of(kt, ke->pfrke_af);
	const int s = splsoftnet();
	struct radix_tree_node *rn;
	if (ke->pfrke_net < af_bits(ke->pfrke_af)) {
		union pfr_sockaddr mask;
		pfr_prepare_network(&mask, ke->pfrke_af, ke->pfrke_net);
		rn = rn_delete(&ke->pfrke_sa, &mask, head);
	} else
		rn = rn_delete(&ke->pfrke_sa, nullptr, head);
	splx(s);
	if (rn == nullptr) {
		printf("pfr_unroute_kentry: delete failed.\n");
		return -1;
	}
	return 0;
}

// A null entry gives an all-zero address, so callers can pass on a failed lookup directly.
// Clearing first also zeroes the bytes an IPv4 address doesn't use.
void
pfr_copyout_addr(struct pfr_addr *ad, const struct pfr_kentry *ke)
{
	memset(ad, 0, sizeof(*ad));
	if (ke == nullptr)
		return;
	ad->pfra_af = ke->pfrke_af;
	ad->pfra_net = ke->pfrke_net;
	ad->pfra_not = ke->pfrke_not;
	union pfr_sockaddr sa = ke->pfrke_sa;
	memcpy(&ad->pfra_u, key_addr(&sa, ke->pfrke_af), ke->pfrke_af == PF_INET ? 4 : 16);
}

void
pfr_insert_kentries(struct pfr_ktable *kt, struct pfr_kentry *list, long tzero)
{
	int n = 0;
	for (struct pfr_kentry *p = list; p != nullptr; p = p->pfrke_workq) {
		const int rv = pfr_route_kentry(kt, p);
		if (rv) {
			printf("pfr_insert_kentries: cannot route entry (code=%d).\n", rv);
			break;
		}
		p->pfrke_tzero = tzero;
		n++;
	}
	// Just the entries that were routed are counted, even when the loop stopped early.
	kt->pfrkt_cnt += n;
}

// Unroutes the whole list before freeing any of it, so the tree no longer refers to the memory.
// The entries are gone on return, and list must not be used again.
void
pfr_remove_kentries(struct pfr_ktable *kt, struct pfr_kentry *list)
{
	int n = 0;
	for (struct pfr_kentry *p = list; p != nullptr; p = p->pfrke_workq) {
		pfr_unroute_kentry(kt, p);
		n++;
	}
	kt->pfrkt_cnt -= n;
	pfr_destroy_kentries(list);
}

// Takes entries out of the tree without touching the count or freeing them. pfr_destroy_ktable can
// use it because the count disappears with the table.
void
pfr_clean_node_mask(struct pfr_ktable *kt, struct pfr_kentry *list)
{
	for (struct pfr_kentry *p = list; p != nullptr; p = p->pfrke_workq)
		pfr_unroute_kentry(kt, p);
}

void
pfr_clstats_kentries(struct pfr_kentry *list, long tzero, int negchange)
{
	for (struct pfr_kentry *p = list; p != nullptr; p = p->pfrke_workq) {
		const int s = splsoftnet();
		// Flips the negation rather than setting it, so the list should hold just the entries
		// whose sign has to change.
		if (negchange)
			p->pfrke_not = !p->pfrke_not;
		memset(p->pfrke_packets, 0, sizeof(p->pfrke_packets));
		memset(p->pfrke_bytes, 0, sizeof(p->pfrke_bytes));
		splx(s);
		p->pfrke_tzero = tzero;
	}
}

// Tree walks.

enum : int {
	// Marking and sweeping form a pair: the first clears the marks, a caller sets them on entries
	// to keep, and the second queues those still unmarked.
	PFR_WALK_MARK = 0,
	PFR_WALK_SWEEP = 1,
	PFR_WALK_ENQUEUE = 2,
	PFR_WALK_GETADDRS = 3,
	PFR_WALK_GETASTATS = 4,
	PFR_WALK_POOLGET = 5,
};

// Carries the state of one walk. The operation decides which union member is valid and what free
// means: a growing count when queueing, the room left when copying out, and the entries still to
// skip when picking by index.
struct pfr_walker {
	int op;
	union {
		struct pfr_kentry **workq;
		uint8_t *cursor;
		struct pfr_kentry *found;
	} u;
	int free;
	int flags;
};

// Lets one code path serve requests from a program, which need copyout, and requests from inside
// the kernel, where a plain copy does and cannot fail.
int
pfr_copyout_bytes(const void *k, void *u, size_t n, int flags)
{
	if (flags & PFR_REQ_FROMUSER)
		return copyout(k, u, n);
	memcpy(u, k, n);
	return 0;
}

int
pfr_copyin_bytes(const void *u, void *k, size_t n, int flags)
{
	if (flags & PFR_REQ_FROMUSER)
		return copyin(u, k, n);
	memcpy(k, u, n);
	return 0;
}

namespace {

int
pfr_walktree(struct radix_tree_node *rn, void *arg)
{
	// The cast relies on the radix node being the first thing in an entry.
	struct pfr_kentry *ke = (struct pfr_kentry *)rn;
	struct pfr_walker *w = (struct pfr_walker *)arg;
	switch (w->op) {
	case PFR_WALK_MARK:
		ke->pfrke_mark = 0;
		break;
	case PFR_WALK_SWEEP:
		if (ke->pfrke_mark)
			break;
		[[fallthrough]];
	case PFR_WALK_ENQUEUE:
		// Entries are pushed at the head, so the queue ends up in reverse walk order. The same
		// link field serves every queue, so an entry can be on one at a time.
		ke->pfrke_workq = *w->u.workq;
		*w->u.workq = ke;
		w->free++;
		break;
	case PFR_WALK_GETADDRS:
		// The walk goes on after the room is used up and the counter turns negative: room for 2
		// with 5 entries ends at -3.
		if (w->free-- > 0) {
			struct pfr_addr ad;
			pfr_copyout_addr(&ad, ke);
			if (copyout(&ad, w->u.cursor, sizeof(ad)))
				return EFAULT;
			w->u.cursor += sizeof(ad);
		}
		break;
	case PFR_WALK_GETASTATS:
		if (w->free-- > 0) {
			struct pfr_astats as;
			pfr_copyout_addr(&as.pfras_a, ke);
			const int s = splsoftnet();
			for (int d = 0; d < 2; d++)
				for (int o = 0; o < 2; o++) {
					as.pfras_packets[d][o] = ke->pfrke_packets[d][o];
					as.pfras_bytes[d][o] = ke->pfrke_bytes[d][o];
				}
			splx(s);
			as.pfras_tzero = (uint32_t)ke->pfrke_tzero;
			if (pfr_copyout_bytes(&as, w->u.cursor, sizeof(as), w->flags))
				return EFAULT;
			w->u.cursor += sizeof(as);
		}
		break;
	case PFR_WALK_POOLGET:
		if (ke->pfrke_not)
			break;
		// Index 0 matches the first entry that is not negated. The decrement leaves free at -1 on
		// a hit, which pfr_kentry_byidx uses to tell success from a walk that ran out, and
		// returning 1 ends the walk.
		if (!w->free--) {
			w->u.found = ke;
			return 1;
		}
		break;
	}
	return 0;
}

}  // namespace

int
pfr_walk(struct pfr_ktable *kt, uint8_t af, struct pfr_walker *w)
{
	return rn_walktree(head_of(kt, af), pfr_walktree, w);
}

void
pfr_enqueue_addrs(struct pfr_ktable *kt, struct pfr_kentry **workq, int *naddr, int sweep)
{
	*workq = nullptr;
	// Both families share one walker, so the queue and the count run on from IPv4 into IPv6.
	struct pfr_walker w = {};
	w.op = sweep ? PFR_WALK_SWEEP : PFR_WALK_ENQUEUE;
	w.u.workq = workq;
	if (kt->pfrkt_ip4 != nullptr && pfr_walk(kt, PF_INET, &w))
		printf("pfr_enqueue_addrs: IPv4 walktree failed.\n");
	if (kt->pfrkt_ip6 != nullptr && pfr_walk(kt, PF_INET6, &w))
		printf("pfr_enqueue_addrs: IPv6 walktree failed.\n");
	if (naddr != nullptr)
		*naddr = w.free;
}

void
pfr_mark_addrs(struct pfr_ktable *kt)
{
	struct pfr_walker w = {};
	w.op = PFR_WALK_MARK;
	if (pfr_walk(kt, PF_INET, &w))
		printf("pfr_mark_addrs: IPv4 walktree failed.\n");
	if (pfr_walk(kt, PF_INET6, &w))
		printf("pfr_mark_addrs: IPv6 walktree failed.\n");
}

// Tables.

struct pfr_ktable *
pfr_create_ktable(const struct pfr_table *tbl, long tzero, int attachruleset)
{
	struct pfr_ktable *kt = (struct pfr_ktable *)pool_get(&pfr_ktable_pl, PR_NOWAIT);
	if (kt == nullptr)
		return nullptr;
	memset(kt, 0, sizeof(*kt));
	kt->pfrkt_t = *tbl;
	if (attachruleset) {
		// The ruleset's table count keeps it from being considered empty, and the failure path
		// below has to give that count back.
		struct pf_ruleset *rs = pf_find_or_create_ruleset(tbl->anchor);
		if (rs == nullptr) {
			pool_put(&pfr_ktable_pl, kt);
			return nullptr;
		}
		kt->pfrkt_rs = rs;
		rs->tables++;
	}
	kt->pfrkt_ip4 = (struct radix_head *)kmem_zalloc(sizeof(struct radix_head), KM_NOSLEEP);
	kt->pfrkt_ip6 = (struct radix_head *)kmem_zalloc(sizeof(struct radix_head), KM_NOSLEEP);
	if (kt->pfrkt_ip4 == nullptr || kt->pfrkt_ip6 == nullptr) {
		if (kt->pfrkt_ip4 != nullptr)
			kmem_free(kt->pfrkt_ip4, sizeof(struct radix_head));
		if (kt->pfrkt_ip6 != nullptr)
			kmem_free(kt->pfrkt_ip6, sizeof(struct radix_head));
		if (kt->pfrkt_rs != nullptr) {
			kt->pfrkt_rs->tables--;
			pf_remove_if_empty_ruleset(kt->pfrkt_rs);
		}
		pool_put(&pfr_ktable_pl, kt);
		return nullptr;
	}
	// The offsets are in bits and lead to the address inside the key: 4 bytes into an IPv4 socket
	// address, 8 bytes into an IPv6 one.
	rn_inithead0(kt->pfrkt_ip4, 32);
	rn_inithead0(kt->pfrkt_ip6, 64);
	kt->pfrkt_tzero = (uint32_t)tzero;
	return kt;
}

// Frees the table, its shadow and its hold on the ruleset, but doesn't take it out of pfr_ktables;
// pfr_setflags_ktable does that first for a listed table. With flushaddr zero the entries are not
// freed, which suits a table that has none.
void
pfr_destroy_ktable(struct pfr_ktable *kt, int flushaddr)
{
	if (flushaddr) {
		struct pfr_kentry *q;
		pfr_enqueue_addrs(kt, &q, nullptr, 0);
		pfr_clean_node_mask(kt, q);
		pfr_destroy_kentries(q);
	}
	kmem_free(kt->pfrkt_ip4, sizeof(struct radix_head));
	kmem_free(kt->pfrkt_ip6, sizeof(struct radix_head));
	if (kt->pfrkt_shadow != nullptr)
		pfr_destroy_ktable(kt->pfrkt_shadow, flushaddr);
	if (kt->pfrkt_rs != nullptr) {
		kt->pfrkt_rs->tables--;
		pf_remove_if_empty_ruleset(kt->pfrkt_rs);
	}
	pool_put(&pfr_ktable_pl, kt);
}

void pfr_setflags_ktable(struct pfr_ktable *, uint32_t);

void
pfr_insert_ktable(struct pfr_ktable *kt)
{
	rb_tree_insert_node(&pfr_ktables, kt);
	pfr_ktable_cnt++;
	// The first table attached under a root gives that root its anchor reference flag, which can
	// keep it alive. The root must be set before this call for the count to be taken.
	if (kt->pfrkt_root != nullptr &&
	    !kt->pfrkt_root->pfrkt_refcnt[PFR_REFCNT_ANCHOR]++)
		pfr_setflags_ktable(kt->pfrkt_root, kt->pfrkt_root->pfrkt_flags | PFR_TBL_ANCHORREF);
}

// Applies a new flag set and carries out what follows from it. Flags fall in a chain: neither
// referenced nor persistent means not active, and not active means no user flags. If nothing in
// the keep mask remains, the table is destroyed and kt is invalid on return, so callers must not
// touch it after clearing a flag.
void
pfr_setflags_ktable(struct pfr_ktable *kt, uint32_t newf)
{
	if (!(newf & PFR_TBL_REFERENCED) && !(newf & PFR_TBL_PERSIST))
		newf &= ~PFR_TBL_ACTIVE;
	if (!(newf & PFR_TBL_ACTIVE))
		newf &= ~PFR_TBL_USERMASK;
	if (!(newf & PFR_TBL_KEEPMASK)) {
		rb_tree_remove_node(&pfr_ktables, kt);
		// Losing its last child takes the anchor flag from the root, and the recursive call may
		// destroy the root in turn. This runs before the table is freed because it reads kt.
		if (kt->pfrkt_root != nullptr)
			if (!--kt->pfrkt_root->pfrkt_refcnt[PFR_REFCNT_ANCHOR])
				pfr_setflags_ktable(kt->pfrkt_root,
				    kt->pfrkt_root->pfrkt_flags & ~PFR_TBL_ANCHORREF);
		pfr_destroy_ktable(kt, 1);
		pfr_ktable_cnt--;
		return;
	}
	// An inactive table holds no entries, so they are dropped before the new flags are stored.
	if (!(newf & PFR_TBL_ACTIVE) && kt->pfrkt_cnt) {
		struct pfr_kentry *q;
		pfr_enqueue_addrs(kt, &q, nullptr, 0);
		pfr_remove_kentries(kt, q);
	}
	if (!(newf & PFR_TBL_INACTIVE) && kt->pfrkt_shadow != nullptr) {
		pfr_destroy_ktable(kt->pfrkt_shadow, 1);
		kt->pfrkt_shadow = nullptr;
	}
	kt->pfrkt_flags = newf;
}

void
pfr_clstats_ktable(struct pfr_ktable *kt, long tzero, int recurse)
{
	// Collecting the entries reuses their queue links, so this must not run while another list of
	// the same table's entries is in use.
	if (recurse) {
		struct pfr_kentry *q;
		pfr_enqueue_addrs(kt, &q, nullptr, 0);
		pfr_clstats_kentries(q, tzero, 0);
	}
	const int s = splsoftnet();
	memset(kt->pfrkt_packets, 0, sizeof(kt->pfrkt_packets));
	memset(kt->pfrkt_bytes, 0, sizeof(kt->pfrkt_bytes));
	kt->pfrkt_match = kt->pfrkt_nomatch = 0;
	splx(s);
	kt->pfrkt_tzero = (uint32_t)tzero;
}

struct pfr_ktable *
pfr_lookup_table(const struct pfr_table *tbl)
{
	return (struct pfr_ktable *)rb_tree_find_node(&pfr_ktables, tbl);
}

// Packet path.

int
pfr_match_addr(struct pfr_ktable *kt, const union pf_addr *a, uint8_t af)
{
	// Inside an anchor, a table that is not active stands for the one of the same name outside it.
	// If neither is active the answer is no match, and no counter moves.
	if (!(kt->pfrkt_flags & PFR_TBL_ACTIVE) && kt->pfrkt_root != nullptr)
		kt = kt->pfrkt_root;
	if (!(kt->pfrkt_flags & PFR_TBL_ACTIVE))
		return 0;
	struct pfr_kentry *ke = nullptr;
	if (af == PF_INET || af == PF_INET6) {
		union pfr_sockaddr key;
		fill_key(&key, a, af);
		ke = match_entry(head_of(kt, af), &key);
	}
	// A negated entry that is the best match counts as a miss, which lets a small block be cut out
	// of a larger one.
	const int match = ke != nullptr && !ke->pfrke_not;
	if (match)
		kt->pfrkt_match++;
	else
		kt->pfrkt_nomatch++;
	return match;
}

void
pfr_update_stats(struct pfr_ktable *kt, const union pf_addr *a, uint8_t af, uint64_t len,
    int dir_out, int op_pass, int notrule)
{
	if (!(kt->pfrkt_flags & PFR_TBL_ACTIVE) && kt->pfrkt_root != nullptr)
		kt = kt->pfrkt_root;
	if (!(kt->pfrkt_flags & PFR_TBL_ACTIVE))
		return;
	struct pfr_kentry *ke = nullptr;
	if (af == PF_INET || af == PF_INET6) {
		union pfr_sockaddr key;
		fill_key(&key, a, af);
		ke = match_entry(head_of(kt, af), &key);
	}
	// Checks that the table still gives the answer the rule was matched on, with notrule being 0
	// or 1. If the entry changed in between, the packet is booked in the third column, index 2, of
	// the table's counters.
	if ((ke == nullptr || ke->pfrke_not) != notrule) {
		if (op_pass != 1)
			printf("pfr_update_stats: assertion failed.\n");
		op_pass = 2;
	}
	kt->pfrkt_packets[dir_out][op_pass]++;
	kt->pfrkt_bytes[dir_out][op_pass] += len;
	// Entries have just the two columns for block and pass, so a packet in the third one must not
	// be counted here.
	if (ke != nullptr && op_pass != 2) {
		ke->pfrke_packets[dir_out][op_pass]++;
		ke->pfrke_bytes[dir_out][op_pass] += len;
	}
}

// Walks from the start on each call, so the cost grows with the index. Null comes back for a
// negative index, another family, or an index past the last entry that is not negated.
struct pfr_kentry *
pfr_kentry_byidx(struct pfr_ktable *kt, int idx, uint8_t af)
{
	struct pfr_walker w = {};
	w.op = PFR_WALK_POOLGET;
	w.free = idx;
	if (af != PF_INET && af != PF_INET6)
		return nullptr;
	pfr_walk(kt, af, &w);
	return w.free >= 0 || idx < 0 ? nullptr : w.u.found;
}

namespace {

// Keeps the network part of a under mask m and fills the rest from b.
void
poolmask(union pf_addr *n, const union pf_addr *a, const union pf_addr *m, const union pf_addr *b,
    uint8_t af)
{
	const int words = af == PF_INET ? 1 : 4;
	// Done word by word, so n may be the same object as a, as it is in pfr_pool_get.
	for (int i = 0; i < words; i++)
		n->addr32[i] = (a->addr32[i] & m->addr32[i]) | (b->addr32[i] & ~m->addr32[i]);
}

void
addr_inc(union pf_addr *a, uint8_t af)
{
	if (af == PF_INET) {
		a->addr32[0] = htonl(ntohl(a->addr32[0]) + 1);
		return;
	}
	// The carry moves toward the first word just when a word wraps to zero, so a last word of
	// 0xffffffff becomes 0 and the word before it rises by one.
	for (int i = 3; i >= 0; i--) {
		a->addr32[i] = htonl(ntohl(a->addr32[i]) + 1);
		if (a->addr32[i] != 0)
			break;
	}
}

}  // namespace

int
pfr_pool_get(struct pfr_ktable *kt, int *pidx, union pf_addr *counter, union pf_addr **raddr,
    union pf_addr **rmask, uint8_t af)
{
	if (!(kt->pfrkt_flags & PFR_TBL_ACTIVE) && kt->pfrkt_root != nullptr)
		kt = kt->pfrkt_root;
	if (!(kt->pfrkt_flags & PFR_TBL_ACTIVE))
		return -1;
	int idx = *pidx;
	// The caller's counter is used just when it resumes an earlier position; a negative index
	// starts over at the first entry.
	bool use_counter = counter != nullptr && idx >= 0;
	if (idx < 0)
		idx = 0;
	// The address and mask handed back point at these statics, so they hold until the next call
	// overwrites them.
	static union pf_addr block_addr, block_mask, candidate;
	for (;;) {
		struct pfr_kentry *ke = pfr_kentry_byidx(kt, idx, af);
		// Running past the last entry returns 1, distinct from the -1 for a table that is not
		// active. The caller's index is left as it was.
		if (ke == nullptr)
			return 1;
		pfr_prepare_network(&pfr_mask, af, ke->pfrke_net);
		block_addr = *key_addr(&ke->pfrke_sa, af);
		block_mask = *key_addr(&pfr_mask, af);
		*raddr = &block_addr;
		*rmask = &block_mask;
		// A counter outside this block is stale, for example after the table changed. The search
		// moves to the next entry and starts at its first address.
		if (use_counter && !pf_match_addr(0, &block_addr, &block_mask, counter, af)) {
			idx++;
			use_counter = false;
			continue;
		}
		candidate = use_counter ? *counter : block_addr;
		// A single host can't contain a nested block, so it is taken without the check below.
		if (ke->pfrke_net == af_bits(af)) {
			if (counter != nullptr)
				pf_addrcpy(counter, &candidate, af);
			*pidx = idx;
			return 0;
		}
		for (;;) {
			union pfr_sockaddr key;
			fill_key(&key, &candidate, af);
			struct pfr_kentry *ke2 = match_entry(head_of(kt, af), &key);
			// The candidate is good when this entry is its best match. Otherwise a smaller entry,
			// possibly a negated one, claims that address.
			if (ke2 == ke) {
				if (counter != nullptr)
					pf_addrcpy(counter, &candidate, af);
				*pidx = idx;
				return 0;
			}
			// The candidate lies in a nested block: step past it.
			union pfr_sockaddr m2;
			pfr_prepare_network(&m2, af, ke2->pfrke_net);
			// Setting the host bits gives the nested block's last address, and adding one leaves
			// the block. If a /24 sits at the start of a /8, the candidate moves on by 256
			// addresses in one step.
			poolmask(&candidate, &candidate, key_addr(&m2, af), &pfr_ffaddr, af);
			addr_inc(&candidate, af);
			if (!pf_match_addr(0, &block_addr, &block_mask, &candidate, af))
				break;
		}
		idx++;
		use_counter = false;
	}
}

// Adds one address at run time. An address already present is a success and keeps its entry as it
// was. The new entry comes from the second pool, and the table's count rises once routing has
// worked.
int
pfr_insert_kentry(struct pfr_ktable *kt, const struct pfr_addr *ad, long tzero)
{
	if (!(kt->pfrkt_flags & PFR_TBL_ACTIVE))
		return EINVAL;
	if (pfr_lookup_addr(kt, ad, 1) != nullptr)
		return 0;
	struct pfr_kentry *p = pfr_create_kentry(ad, 1);
	if (p == nullptr)
		return EINVAL;
	const int rv = pfr_route_kentry(kt, p);
	if (rv) {
		pfr_destroy_kentry(p);
		return rv;
	}
	p->pfrke_tzero = tzero;
	kt->pfrkt_cnt++;
	return 0;
}

// References from rules.

struct pfr_ktable *
pfr_attach_table(struct pf_ruleset *rs, const char *name)
{
	// The key is cleared because the same structure becomes the new table's description, and its
	// flags must start at zero.
	struct pfr_table tbl;
	memset(&tbl, 0, sizeof(tbl));
	strlcpy(tbl.name, name, sizeof(tbl.name));
	if (rs->anchor != nullptr)
		strlcpy(tbl.anchor, rs->anchor->path, sizeof(tbl.anchor));
	struct pfr_ktable *kt = pfr_lookup_table(&tbl);
	if (kt == nullptr) {
		kt = pfr_create_ktable(&tbl, time_second, 1);
		if (kt == nullptr)
			return nullptr;
		if (rs->anchor != nullptr) {
			// With the anchor blanked, the same name now denotes the root table, which is created
			// if needed.
			memset(tbl.anchor, 0, sizeof(tbl.anchor));
			struct pfr_ktable *rt = pfr_lookup_table(&tbl);
			if (rt == nullptr) {
				rt = pfr_create_ktable(&tbl, 0, 1);
				if (rt == nullptr) {
					// The new table is neither listed nor filled yet, so it can be destroyed
					// directly without flushing.
					pfr_destroy_ktable(kt, 0);
					return nullptr;
				}
				pfr_insert_ktable(rt);
			}
			kt->pfrkt_root = rt;
		}
		pfr_insert_ktable(kt);
	}
	// Just the step from 0 to 1 sets the flag. Each successful attach must be paired with one
	// pfr_detach_table.
	if (!kt->pfrkt_refcnt[PFR_REFCNT_RULE]++)
		pfr_setflags_ktable(kt, kt->pfrkt_flags | PFR_TBL_REFERENCED);
	return kt;
}

void
pfr_detach_table(struct pfr_ktable *kt)
{
	if (kt->pfrkt_refcnt[PFR_REFCNT_RULE] <= 0) {
		printf("pfr_detach_table: refcount = %d.\n", kt->pfrkt_refcnt[PFR_REFCNT_RULE]);
		return;
	}
	// Dropping the last rule reference can destroy the table, so kt must not be used after this
	// call.
	if (!--kt->pfrkt_refcnt[PFR_REFCNT_RULE])
		pfr_setflags_ktable(kt, kt->pfrkt_flags & ~PFR_TBL_REFERENCED);
}

struct pfr_ktable *
pfr_attach_overload_table(struct pf_ruleset *rs, const char *name)
{
	struct pfr_ktable *kt = pfr_attach_table(rs, name);
	if (kt != nullptr)
		kt->pfrkt_flags |= PFR_TBL_ACTIVE;
	return kt;
}

// The address fields of rules and pools that name a table.

int
pf_tbladdr_setup(struct pf_ruleset *rs, struct pf_addr_wrap *aw, struct pf_addr_kref *k)
{
	// Other address types need no table and count as success. For tables, 0 means k holds a
	// reference and 1 means the attach failed, with k->tbl left null.
	if (aw->type != PF_ADDR_TABLE)
		return 0;
	aw->v.tblname[PF_TABLE_NAME_SIZE - 1] = '\0';
	k->tbl = pfr_attach_table(rs, aw->v.tblname);
	return k->tbl == nullptr ? 1 : 0;
}

void
pf_tbladdr_remove(struct pf_addr_wrap *aw, struct pf_addr_kref *k)
{
	if (aw->type != PF_ADDR_TABLE || k->tbl == nullptr)
		return;
	pfr_detach_table(k->tbl);
	// The table may be gone after the detach. Clearing the pointer also makes a second call
	// harmless.
	k->tbl = nullptr;
}

void
pf_tbladdr_copyout(struct pf_addr_wrap *aw, const struct pf_addr_kref *k)
{
	if (aw->type != PF_ADDR_TABLE)
		return;
	struct pfr_ktable *kt = k->tbl;
	aw->p = 0;
	if (kt == nullptr)
		return;
	if (!(kt->pfrkt_flags & PFR_TBL_ACTIVE) && kt->pfrkt_root != nullptr)
		kt = kt->pfrkt_root;
	// Reports the number of entries in the table that lookups would really use, or -1 cast to
	// unsigned when that table is not active.
	aw->p = (kt->pfrkt_flags & PFR_TBL_ACTIVE) ? (uint32_t)kt->pfrkt_cnt : (uint32_t)-1;
}

namespace {

struct dynaddr_walk {
	struct pfi_dynaddr *dyn;
	uint8_t af;
};

int
dynaddr_entry(struct radix_tree_node *rn, void *arg)
{
	struct pfr_kentry *ke = (struct pfr_kentry *)rn;
	struct dynaddr_walk *w = (struct dynaddr_walk *)arg;
	struct pfi_dynaddr *dyn = w->dyn;
	union pfr_sockaddr mask;
	if (w->af == PF_INET) {
		// Every entry is counted, but just the first one supplies the address and mask, so later
		// ones don't overwrite it.
		if (dyn->pfid_acnt4++ == 0) {
			dyn->pfid_addr4 = *key_addr(&ke->pfrke_sa, PF_INET);
			pfr_prepare_network(&mask, PF_INET, ke->pfrke_net);
			dyn->pfid_mask4 = *key_addr(&mask, PF_INET);
		}
	} else {
		if (dyn->pfid_acnt6++ == 0) {
			dyn->pfid_addr6 = *key_addr(&ke->pfrke_sa, PF_INET6);
			pfr_prepare_network(&mask, PF_INET6, ke->pfrke_net);
			dyn->pfid_mask6 = *key_addr(&mask, PF_INET6);
		}
	}
	return 0;
}

}  // namespace

void
pfr_dynaddr_update(struct pfr_ktable *kt, struct pfi_dynaddr *dyn)
{
	// The counts are reset and rebuilt inside one raised section, so packet processing can't see a
	// half-finished update. A family of 0 means both trees are walked.
	const int s = splsoftnet();
	dyn->pfid_acnt4 = 0;
	dyn->pfid_acnt6 = 0;
	struct dynaddr_walk w = {dyn, PF_INET};
	if (!dyn->pfid_af || dyn->pfid_af == PF_INET)
		rn_walktree(kt->pfrkt_ip4, dynaddr_entry, &w);
	w.af = PF_INET6;
	if (!dyn->pfid_af || dyn->pfid_af == PF_INET6)
		rn_walktree(kt->pfrkt_ip6, dynaddr_entry, &w);
	splx(s);
}
