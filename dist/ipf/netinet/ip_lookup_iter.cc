// The lookup minor's statistics and iteration: one pool, pool entry, hash
// table or hash entry per call in its 32-bit record, the token holding a
// reference on the item between calls.

#include "dist/ipf/netinet/ip_pool.h"
#include "dist/ipf/netinet/ip_fil_ctl.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/atomic.h"
#include "lib/libkern/libkern.h"

namespace {

constexpr uint32_t POOLSTAT_SIZE = 44, HTSTAT_SIZE = 80;
// Record sizes by kind of item. getnext builds each of them in one buffer of POOLNODE_REC bytes,
// so that constant has to stay the largest.
constexpr size_t POOL_REC = 48, POOLNODE_REC = 124, HTABLE_REC = 80, HTENT_REC = 76;
constexpr uint8_t ITER_LOOKUP = 8;
enum : uint8_t { ITER_LIST = 0, ITER_NODE = 1 };

struct lookup_iter {
	int32_t li_nitems;	// one item per call whatever it says
	// This byte and the next three are read together as the token key in ip_lookup_iter, so their
	// order and adjacency matter.
	uint8_t li_ival;
	uint8_t li_type;
	uint8_t li_otype;
	uint8_t li_unit;
	char li_name[16];
	uint32_t li_data;	// user address of one record
};
static_assert(sizeof(lookup_iter) == 28);
static_assert(offsetof(lookup_iter, li_data) == 24);

// Programs see 32-bit records, so an address is narrowed to its low 32 bits.
inline uint32_t
kaddr(const void *p)
{
	return (uint32_t)(uintptr_t)p;
}

inline void
put32(uint8_t *p, uint32_t v)
{
	memcpy(p, &v, 4);
}

// The records as programs see them: kernel links empty.
void
pool_rec(const ip_pool *p, uint8_t *out)
{
	put32(out + 16, p->ipo_hits);
	put32(out + 20, (uint32_t)p->ipo_unit);
	put32(out + 24, p->ipo_flags);
	put32(out + 28, (uint32_t)p->ipo_ref);
	memcpy(out + 32, p->ipo_name, 16);
}

// Offsets 48 and 68 take the whole address and mask structures, the same places node() reads them
// from when an entry is added. Bytes not written here stay zero from getnext's memset.
void
poolnode_rec(const ip_pool_node *n, uint8_t *out)
{
	memcpy(out + 48, &n->ipn_addr, sizeof(n->ipn_addr));
	memcpy(out + 68, &n->ipn_mask, sizeof(n->ipn_mask));
	put32(out + 88, (uint32_t)n->ipn_info);
	put32(out + 92, (uint32_t)n->ipn_ref);
	memcpy(out + 96, n->ipn_name, 16);
	put32(out + 112, n->ipn_hits);
}

void
htable_rec(const iphtable *t, uint8_t *out)
{
	put32(out + 36, t->iph_size);
	put32(out + 44, t->iph_flags);
	put32(out + 48, t->iph_unit);
	put32(out + 52, t->iph_ref);
	put32(out + 56, t->iph_type);
	put32(out + 60, t->iph_masks);
	memcpy(out + 64, t->iph_name, 16);
}

void
htent_rec(const iphtent *e, uint8_t *out)
{
	memcpy(out + 20, e->ipe_addr, 16);
	memcpy(out + 36, e->ipe_mask, 16);
	put32(out + 52, (uint32_t)e->ipe_ref);
	put32(out + 56, (uint32_t)e->ipe_unit);
	memcpy(out + 60, e->ipe_group, 16);
}

// Drops the iterator's reference through the function that fits the item's kind. It takes
// ip_poolrw as writer, since the last reference may free the item, so the caller must not hold
// that lock.
void
release(uint8_t type, uint8_t otype, void *item)
{
	rw_enter(&ip_poolrw, RW_WRITER);
	if (type == LOOKUP_POOL && otype == ITER_LIST)
		ip_pool_deref((ip_pool *)item);
	else if (type == LOOKUP_POOL)
		ip_pool_node_deref((ip_pool_node *)item);
	else if (otype == ITER_LIST)
		(void)fr_derefhtable((iphtable *)item);
	else
		(void)fr_derefhtent((iphtent *)item);
	rw_exit(&ip_poolrw);
}

// One step: the item after the token's, or the first; a reference on it
// in the token, or an empty record and no item at the end.
int
getnext(ipftoken *tk, const lookup_iter *it)
{
	uint8_t rec[POOLNODE_REC];
	memset(rec, 0, sizeof(rec));
	size_t size;
	void *next = nullptr;
	bool last = true;
	int error = 0;
	// Reader is enough: the lists are only walked, and the reference counts are raised atomically
	// because several iterators may do so at once.
	rw_enter(&ip_poolrw, RW_READER);
	// The token's reference has kept this item alive since the last call, so its next link can
	// still be followed.
	void *prev = tk->tk_data;
	if (it->li_type == LOOKUP_POOL && it->li_otype == ITER_LIST) {
		size = POOL_REC;
		ip_pool *p = prev != nullptr ? ((ip_pool *)prev)->ipo_next : ip_pool_list[it->li_unit];
		if (p != nullptr) {
			// Taken while the lock is held; without the reference the pool could be freed between
			// this call and the next.
			atomic_inc_uint((volatile u_int *)&p->ipo_ref);
			pool_rec(p, rec);
			last = p->ipo_next == nullptr;
		}
		next = p;
	} else if (it->li_type == LOOKUP_POOL) {
		size = POOLNODE_REC;
		ip_pool_node *n = nullptr;
		if (prev != nullptr)
			n = ((ip_pool_node *)prev)->ipn_next;
		else {
			char name[16];
			strlcpy(name, it->li_name, sizeof(name));
			ip_pool *p = ip_pool_find(it->li_unit, name);
			if (p == nullptr)
				error = ESRCH;
			else
				n = p->ipo_list;
		}
		if (n != nullptr) {
			atomic_inc_uint((volatile u_int *)&n->ipn_ref);
			poolnode_rec(n, rec);
			// Noted now so that the final item can be let go in this same call, without waiting
			// for another that may not come.
			last = n->ipn_next == nullptr;
		}
		next = n;
	} else if (it->li_otype == ITER_LIST) {
		size = HTABLE_REC;
		iphtable *t = prev != nullptr ? ((iphtable *)prev)->iph_next : ipf_htables[it->li_unit];
		if (t != nullptr) {
			atomic_inc_uint((volatile u_int *)&t->iph_ref);
			htable_rec(t, rec);
			last = t->iph_next == nullptr;
		}
		next = t;
	} else {
		size = HTENT_REC;
		iphtent *e = nullptr;
		if (prev != nullptr)
			e = ((iphtent *)prev)->ipe_next;
		else {
			char name[16];
			strlcpy(name, it->li_name, sizeof(name));
			iphtable *t = fr_findhtable(it->li_unit, name);
			if (t == nullptr)
				error = ESRCH;
			else
				e = t->iph_list;
		}
		if (e != nullptr) {
			atomic_inc_uint((volatile u_int *)&e->ipe_ref);
			htent_rec(e, rec);
			last = e->ipe_next == nullptr;
		}
		next = e;
	}
	// The new position is stored before the old item is released, so the token does not point at
	// something already freed.
	tk->tk_data = next;
	rw_exit(&ip_poolrw);
	// The copy to user memory may fault and sleep, so it is done from the local record after the
	// lock is dropped. An empty record is copied out at the end of a list and also when the named
	// table is missing, in which case ESRCH is kept.
	if (copyout(rec, (void *)(uintptr_t)it->li_data, size) != 0 && error == 0)
		error = EFAULT;
	if (prev != nullptr)
		release(it->li_type, it->li_otype, prev);
	// After the last item the token is empty again. For a list of two, the first call leaves the
	// token on item one, and the second returns item two and clears it; a third call would start
	// over.
	if (next != nullptr && last) {
		release(it->li_type, it->li_otype, next);
		tk->tk_data = nullptr;
	}
	return error;
}

}  // namespace

// Fills a fixed-size record for one unit. It reads the lists and counters without locking, so the
// caller holds ip_poolrw, as ip_lookup_ioctl does.
int
ip_lookup_stat(const lookup_op *op)
{
	uint8_t rec[HTSTAT_SIZE];
	memset(rec, 0, sizeof(rec));
	if (op->lo_type == LOOKUP_POOL) {
		if (op->lo_size != POOLSTAT_SIZE)
			return EINVAL;
		put32(rec + 0, ipoolstat.ipls_pools);
		put32(rec + 8, ipoolstat.ipls_nodes);
		const ip_pool *p = op->lo_name[0] != '\0' ? ip_pool_find(op->lo_unit, op->lo_name) :
		    ip_pool_list[op->lo_unit];
		// One 4-byte slot per unit after the first 12 bytes: unit 2 goes to byte 20, and unit 7
		// ends exactly at the record's 44.
		put32(rec + 12 + 4 * op->lo_unit, kaddr(p));
	} else {
		if (op->lo_size != HTSTAT_SIZE)
			return EINVAL;
		put32(rec + 0, kaddr(ipf_htables[op->lo_unit]));
		put32(rec + 4, ipf_nhtables[op->lo_unit]);
		put32(rec + 8, ipf_nhtnodes[op->lo_unit]);
		put32(rec + 12, ipht_nomem[op->lo_unit]);
	}
	return copyout(rec, (void *)(uintptr_t)op->lo_struct, op->lo_size) != 0 ? EFAULT : 0;
}

// Finds the caller's token and moves it on by one item. Each call names the same kind, object and
// unit, and so gets the same token back.
int
ip_lookup_iter(void *data, uid_t uid, void *owner)
{
	lookup_iter it;
	int error = fr_inobj(data, nullptr, &it, OT_LOOKUPITER);
	if (error != 0)
		return error;
	if (it.li_unit >= IPL_LOGSIZE || it.li_ival != ITER_LOOKUP)
		return EINVAL;
	// Kind, object and unit together name the token.
	uint32_t key;
	// In little-endian order li_ival is the low byte, then li_type, li_otype and li_unit: values
	// 8, 1, 1 and 2 give 0x02010108. ip_lookup_iterderef takes the key apart by the same shifts.
	memcpy(&key, &it.li_ival, 4);
	ipftoken *tk = ipf_findtoken((int)key, (int)uid, owner);
	if (tk == nullptr)
		return ESRCH;
	// Checked with the token already in hand, so a refusal must also run through ipf_token_done
	// below.
	if ((it.li_type != LOOKUP_POOL && it.li_type != LOOKUP_HASH) ||
	    (it.li_otype != ITER_LIST && it.li_otype != ITER_NODE))
		error = EINVAL;
	else
		error = getnext(tk, &it);
	ipf_token_done(tk);
	return error;
}

// Called with a token's key and item to give up the reference an unfinished iteration still holds.
// A null item means the iteration ended or never began, and there is nothing to drop.
void
ip_lookup_iterderef(uint32_t key, void *item)
{
	if ((key & 0xff) != ITER_LOOKUP || item == nullptr || ((key >> 24) & 0xff) >= IPL_LOGSIZE)
		return;
	const uint8_t type = (uint8_t)(key >> 8), otype = (uint8_t)(key >> 16);
	if ((type == LOOKUP_POOL || type == LOOKUP_HASH) && otype <= ITER_NODE)
		release(type, otype, item);
}
