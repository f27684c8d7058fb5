// Address pools: networks in a radix tree, each positive or negative; an
// address is in the pool when the most specific network holding it is
// positive.

#include "dist/ipf/netinet/ip_pool.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "lib/libkern/libkern.h"

// Keeps a list of named address pools for each unit and tells how an address stands in one.
// ip_pool_create makes or revives a pool, ip_pool_insert puts a network both in the pool's radix
// tree and on its ipo_list, and ip_pool_search asks the tree for the best match. Pools and nodes
// are reference counted: a pool still in use is emptied and marked POOL_DELETE, and is freed once
// ip_pool_deref leaves just the reference it was created with. Only ip_pool_search takes ip_poolrw
// here; the other routines leave locking to their callers.
struct ip_pool *ip_pool_list[IPL_LOGSIZE];
struct ip_pool_stat ipoolstat;

namespace {

// ipn_ref starts at 1 in ip_pool_insert for the pool's own hold. ipls_nodes falls only here, so a
// removed node that someone still holds stays counted.
void
node_deref(ip_pool_node *ipn)
{
	if (--ipn->ipn_ref > 0)
		return;
	kmem_free(ipn, sizeof(*ipn));
	ipoolstat.ipls_nodes--;
}

// The list head is read afresh each time, since ip_pool_remove unlinks the node and may free it.
void
clearnodes(ip_pool *ipo)
{
	ip_pool_node *ipn;
	while ((ipn = ipo->ipo_list) != nullptr)
		(void)ip_pool_remove(ipo, ipn);
}

void
pool_free(ip_pool *ipo)
{
	// Nodes go first: removing them works through ipo_head, which is freed below.
	clearnodes(ipo);
	*ipo->ipo_pnext = ipo->ipo_next;
	if (ipo->ipo_next != nullptr)
		ipo->ipo_next->ipo_pnext = ipo->ipo_pnext;
	kmem_free(ipo->ipo_head, sizeof(*ipo->ipo_head));
	kmem_free(ipo, sizeof(*ipo));
	ipoolstat.ipls_pools--;
}

}  // namespace

ip_pool *
ip_pool_exists(int unit, const char *name)
{
	for (ip_pool *p = ip_pool_list[unit]; p != nullptr; p = p->ipo_next)
		if (strncmp(p->ipo_name, name, sizeof(p->ipo_name)) == 0)
			return p;
	return nullptr;
}

// Unlike ip_pool_exists, this hides a pool that is marked POOL_DELETE but still listed for its
// last users.
ip_pool *
ip_pool_find(int unit, const char *name)
{
	ip_pool *p = ip_pool_exists(unit, name);
	return p != nullptr && (p->ipo_flags & POOL_DELETE) == 0 ? p : nullptr;
}

int
ip_pool_create(lookup_op *op)
{
	const int unit = op->lo_unit;
	if (unit < 0 || unit >= IPL_LOGSIZE)
		return EINVAL;
	op->lo_name[15] = '\0';
	if ((op->lo_arg & LOOKUP_ANON) == 0) {
		ip_pool *old = ip_pool_exists(unit, op->lo_name);
		if (old != nullptr) {
			if ((old->ipo_flags & POOL_DELETE) == 0)
				return EEXIST;
			// ip_pool_destroy emptied the pool but left its creation reference in place, so
			// clearing the flag is enough to bring it back.
			old->ipo_flags &= ~POOL_DELETE;
			return 0;
		}
	}
	ip_pool *ipo = (ip_pool *)kmem_zalloc(sizeof(*ipo), KM_NOSLEEP);
	if (ipo == nullptr)
		return ENOMEM;
	ipo->ipo_head = (radix_head *)kmem_zalloc(sizeof(*ipo->ipo_head), KM_NOSLEEP);
	if (ipo->ipo_head == nullptr) {
		kmem_free(ipo, sizeof(*ipo));
		return ENOMEM;
	}
	// The key starts after the length byte and its padding.
	(void)rn_inithead0(ipo->ipo_head, 32);
	if ((op->lo_arg & LOOKUP_ANON) != 0) {
		ipo->ipo_flags |= POOL_ANON;
		// Names are hexadecimal numbers from 80000000 upwards. A pool marked POOL_DELETE still
		// occupies its name.
		for (uint32_t n = 0x80000000u;; n++) {
			char name[16];
			snprintf(name, sizeof(name), "%x", n);
			if (ip_pool_exists(unit, name) == nullptr) {
				strlcpy(ipo->ipo_name, name, sizeof(ipo->ipo_name));
				break;
			}
		}
		memcpy(op->lo_name, ipo->ipo_name, sizeof(op->lo_name));
	} else
		strlcpy(ipo->ipo_name, op->lo_name, sizeof(ipo->ipo_name));
	ipo->ipo_ref = 1;
	ipo->ipo_unit = unit;
	ipo->ipo_next = ip_pool_list[unit];
	if (ipo->ipo_next != nullptr)
		ipo->ipo_next->ipo_pnext = &ipo->ipo_next;
	// ipo_pnext is the address of whichever pointer leads here, the list head or a neighbour's
	// ipo_next, so pool_free unlinks without a walk.
	ipo->ipo_pnext = &ip_pool_list[unit];
	ip_pool_list[unit] = ipo;
	ipoolstat.ipls_pools++;
	return 0;
}

int
ip_pool_insert(ip_pool *ipo, const uint32_t *addr, const uint32_t *mask, int info)
{
	ip_pool_node *x = (ip_pool_node *)kmem_zalloc(sizeof(*x), KM_NOSLEEP);
	if (x == nullptr)
		return ENOMEM;
	x->ipn_info = info;
	strlcpy(x->ipn_name, ipo->ipo_name, sizeof(x->ipn_name));
	memcpy(x->ipn_addr.adf_addr, addr, 16);
	x->ipn_addr.adf_len = sizeof(x->ipn_addr);
	memcpy(x->ipn_mask.adf_addr, mask, 16);
	x->ipn_mask.adf_len = sizeof(x->ipn_mask);
	radix_tree_node *rn = ipo->ipo_head->rnh_addaddr(&x->ipn_addr, &x->ipn_mask, ipo->ipo_head,
	    x->ipn_nodes);
	// When the tree refuses the node, nothing links to it yet, so freeing it undoes the insert.
	if (rn == nullptr) {
		kmem_free(x, sizeof(*x));
		return ENOMEM;
	}
	x->ipn_ref = 1;
	x->ipn_next = ipo->ipo_list;
	if (x->ipn_next != nullptr)
		x->ipn_next->ipn_pnext = &x->ipn_next;
	x->ipn_pnext = &ipo->ipo_list;
	ipo->ipo_list = x;
	ipoolstat.ipls_nodes++;
	return 0;
}

ip_pool_node *
ip_pool_findeq(ip_pool *ipo, const uint32_t *addr, const uint32_t *mask)
{
	addrfamily a, m;
	memset(&a, 0, sizeof(a));
	memset(&m, 0, sizeof(m));
	a.adf_len = m.adf_len = sizeof(a);
	memcpy(a.adf_addr, addr, 16);
	memcpy(m.adf_addr, mask, 16);
	radix_tree_node *n = ipo->ipo_head->rnh_lookup(&a, &m, ipo->ipo_head);
	// The tree's own end markers carry RN_ROOT and are not pool nodes, so they must not reach the
	// cast.
	if (n == nullptr || (n->rn_flags & RN_ROOT) != 0)
		return nullptr;
	return (ip_pool_node *)n;
}

int
ip_pool_remove(ip_pool *ipo, ip_pool_node *ipn)
{
	*ipn->ipn_pnext = ipn->ipn_next;
	if (ipn->ipn_next != nullptr)
		ipn->ipn_next->ipn_pnext = ipn->ipn_pnext;
	// An iteration holding the node ends its walk here.
	ipn->ipn_next = nullptr;
	ipn->ipn_pnext = nullptr;
	(void)ipo->ipo_head->rnh_deladdr(&ipn->ipn_addr, &ipn->ipn_mask, ipo->ipo_head);
	// Dropped last, because the tree reads the address and mask out of the node, which may be
	// freed here.
	node_deref(ipn);
	return 0;
}

void
ip_pool_node_deref(ip_pool_node *ipn)
{
	node_deref(ipn);
}

int
ip_pool_destroy(int unit, const char *name)
{
	ip_pool *ipo = ip_pool_exists(unit, name);
	if (ipo == nullptr)
		return ESRCH;
	if (ipo->ipo_ref == 1)
		pool_free(ipo);
	else {
		clearnodes(ipo);
		ipo->ipo_flags |= POOL_DELETE;
	}
	return 0;
}

int
ip_pool_flush(int unit)
{
	int n = 0;
	for (int u = 0; u < IPL_LOGSIZE; u++) {
		if (unit != -1 && unit != u)
			continue;
		ip_pool *q;
		for (ip_pool *p = ip_pool_list[u]; p != nullptr; p = q) {
			// Read before the call, which may free p.
			q = p->ipo_next;
			if (ip_pool_destroy(u, p->ipo_name) != 0)
				break;
			n++;
		}
	}
	return n;
}

void
ip_pool_fini(void)
{
	(void)ip_pool_flush(-1);
}

// A count of 1 on a pool marked POOL_DELETE means only the creation reference is left, so the
// delayed destroy is finished now.
void
ip_pool_deref(ip_pool *ipo)
{
	if (--ipo->ipo_ref == 0)
		pool_free(ipo);
	else if (ipo->ipo_ref == 1 && (ipo->ipo_flags & POOL_DELETE) != 0)
		(void)ip_pool_destroy(ipo->ipo_unit, ipo->ipo_name);
}

// Returns -1 for a null pool or an unknown version, 1 when no network matches, and otherwise the
// matching node's ipn_info, 0 being positive.
int
ip_pool_search(void *tptr, int version, void *dptr)
{
	ip_pool *ipo = (ip_pool *)tptr;
	if (ipo == nullptr || (version != 4 && version != 6))
		return -1;
	addrfamily v;
	memset(&v, 0, sizeof(v));
	if (version == 4) {
		// The length covers the 4 bytes before the address as well: 4 + 4 here, 4 + 16 for version
		// 6.
		v.adf_len = 8;
		memcpy(v.adf_addr, dptr, 4);
	} else {
		v.adf_len = 20;
		memcpy(v.adf_addr, dptr, 16);
	}
	int rv = 1;
	rw_enter(&ip_poolrw, RW_READER);
	radix_tree_node *rn = ipo->ipo_head->rnh_matchaddr(&v, ipo->ipo_head);
	if (rn != nullptr && (rn->rn_flags & RN_ROOT) == 0) {
		ip_pool_node *m = (ip_pool_node *)rn;
		ipo->ipo_hits++;
		m->ipn_hits++;
		rv = m->ipn_info;
	}
	rw_exit(&ip_poolrw);
	return rv;
}
