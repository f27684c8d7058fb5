// Hash tables of IPv4 networks in a fixed number of buckets, searched
// longest mask first over the mask lengths entries use; and the lookup
// framework's lock and the binding of rules to tables.

#include "dist/ipf/netinet/ip_htable.h"
#include "dist/ipf/netinet/ip_pool.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/endian.h"
#include "netinet/in.h"
#include "lib/libkern/libkern.h"

// Keeps, for each unit, a list of hash tables whose entries are IPv4 networks with address and
// mask in host order. An entry is linked both in a bucket and in its table's own list. Tables and
// entries are counted by reference, so one that is still held outlives its removal from the lists.
// Address lookups and fr_resolvelookup take ip_poolrw as readers and ip_lookup_deref takes it as a
// writer, so ip_lookup_init must run before them; adding, removing and flushing take no lock of
// their own.
krwlock_t ip_poolrw;
struct iphtable *ipf_htables[IPL_LOGSIZE];
uint32_t ipf_nhtables[IPL_LOGSIZE], ipf_nhtnodes[IPL_LOGSIZE], ipht_nomem[IPL_LOGSIZE];

namespace {

bool ip_lookup_inited;

// The most buckets a table may have: its bucket array must be sizable.
constexpr uint32_t HTABLE_MAXSIZE = 1u << 20;

inline uint32_t
hashval(uint32_t a, uint32_t m, uint32_t size)
{
	return (m * (a & m)) % size;
}

int
derefhtent(iphtent *ipe)
{
	if (--ipe->ipe_ref > 0)
		return ipe->ipe_ref;
	// The count falls only when the memory is freed, so an entry that is off the lists but still
	// held remains counted.
	ipf_nhtnodes[ipe->ipe_unit]--;
	kmem_free(ipe, sizeof(*ipe));
	return 0;
}

int
delhtent(iphtable *iph, iphtent *ipe)
{
	*ipe->ipe_phnext = ipe->ipe_hnext;
	if (ipe->ipe_hnext != nullptr)
		ipe->ipe_hnext->ipe_phnext = ipe->ipe_phnext;
	*ipe->ipe_pnext = ipe->ipe_next;
	if (ipe->ipe_next != nullptr)
		ipe->ipe_next->ipe_pnext = ipe->ipe_pnext;
	// An iteration holding the entry ends its walk here.
	ipe->ipe_next = nullptr;
	ipe->ipe_pnext = nullptr;
	// HTABLE_ANON is masked out because an anonymous table carries it in its type as well. The
	// group given back is the one fr_addhtent asked for.
	if ((iph->iph_type & ~HTABLE_ANON) == HTABLE_GROUPMAP) {
		if (ipe->ipe_group[0] != '\0')
			fr_delgroup(ipe->ipe_group, IPL_LOGIPF, fr_active);
	}
	ipe->ipe_ptr = nullptr;
	memset(ipe->ipe_group, 0, 4);
	// A result of 0 means that the entry is freed and must not be used again.
	return derefhtent(ipe);
}

// 1 when an entry stays held, 0 once the table is empty.
int
clearhtable(iphtable *iph)
{
	iphtent *ipe;
	while ((ipe = iph->iph_list) != nullptr)
		if (delhtent(iph, ipe) != 0)
			return 1;
	return 0;
}

int
delhtable(iphtable *iph)
{
	// A result of 1 from this function can mean that an entry is held and the table is still
	// listed, or that the table is off the list with one reference left. fr_flushhtable tells
	// these apart by the list head.
	if (clearhtable(iph) == 1)
		return 1;
	*iph->iph_pnext = iph->iph_next;
	if (iph->iph_next != nullptr)
		iph->iph_next->iph_pnext = iph->iph_pnext;
	iph->iph_next = nullptr;
	iph->iph_pnext = nullptr;
	ipf_nhtables[iph->iph_unit]--;
	return fr_derefhtable(iph);
}

iphtent *
iphmfind(iphtable *iph, uint32_t a)
{
	// Bit n of iph_masks stands for a prefix of n bits. The full mask has no bit and is tried
	// first in every search, so the longest match wins.
	uint32_t m = 0xffffffffu, s = iph->iph_masks;
	for (;;) {
		const uint32_t h = hashval(a, m, iph->iph_size);
		for (iphtent *ipe = iph->iph_table[h]; ipe != nullptr; ipe = ipe->ipe_hnext)
			if (ipe->ipe_mask[0] == m && ipe->ipe_addr[0] == (a & m))
				return ipe;
		if (s == 0)
			return nullptr;
		// The next shorter mask length an entry uses.
		do {
			// The mask and the bits move together, one place a turn. With only /24 in use s is
			// 0x01000000; the eighth turn finds the bit at the top with m at 0xffffff00. The shift
			// after the loop uses that bit up, so the search ends after this probe.
			m <<= 1;
			if ((s & 0x80000000u) != 0)
				break;
			s <<= 1;
		} while (s != 0);
		if (s == 0)
			return nullptr;
		s <<= 1;
	}
}

}  // namespace

void
ip_lookup_init(void)
{
	if (ip_lookup_inited)
		return;
	rw_init(&ip_poolrw);
	ip_lookup_inited = true;
}

void
ip_lookup_unload(void)
{
	if (!ip_lookup_inited)
		return;
	// The lock and its flag are left as they are, so ip_lookup_deref still works for references
	// that remain, and a second ip_lookup_init does not initialise the lock again.
	ip_pool_fini();
	fr_htable_unload();
}

// Also finds tables marked HTABLE_DELETE, which fr_findhtable hides.
iphtable *
fr_existshtable(int unit, const char *name)
{
	for (iphtable *iph = ipf_htables[unit]; iph != nullptr; iph = iph->iph_next)
		if (strncmp(iph->iph_name, name, sizeof(iph->iph_name)) == 0)
			return iph;
	return nullptr;
}

iphtable *
fr_findhtable(int unit, const char *name)
{
	iphtable *iph = fr_existshtable(unit, name);
	return iph != nullptr && (iph->iph_flags & HTABLE_DELETE) == 0 ? iph : nullptr;
}

int
fr_newhtable(lookup_op *op, const iphtable_req *req)
{
	const int unit = op->lo_unit;
	if (unit < 0 || unit >= IPL_LOGSIZE)
		return EINVAL;
	// The name is used as a string from here on, so its end is forced.
	op->lo_name[15] = '\0';
	// A removed table that is still listed is revived by clearing its mark. It keeps its old size
	// and type, and the request is not looked at.
	if ((op->lo_arg & LOOKUP_ANON) == 0) {
		iphtable *old = fr_existshtable(unit, op->lo_name);
		if (old != nullptr) {
			if ((old->iph_flags & HTABLE_DELETE) == 0)
				return EEXIST;
			old->iph_flags &= ~HTABLE_DELETE;
			return 0;
		}
	}
	if (req->iph_unit != (uint32_t)unit)
		return EINVAL;
	// The bucket computation divides by the size, and the array must fit.
	if (req->iph_size == 0 || req->iph_size > HTABLE_MAXSIZE)
		return EINVAL;
	iphtable *iph = (iphtable *)kmem_zalloc(sizeof(*iph), KM_NOSLEEP);
	if (iph == nullptr) {
		ipht_nomem[unit]++;
		return ENOMEM;
	}
	iph->iph_size = req->iph_size;
	iph->iph_flags = req->iph_flags & ~HTABLE_DELETE;
	iph->iph_unit = (uint32_t)unit;
	iph->iph_type = req->iph_type;
	if ((op->lo_arg & LOOKUP_ANON) != 0) {
		// Anonymous names are decimal numbers from 2147483649 up. The first one not in the list is
		// taken, where removed tables count as well, and it is copied back into the request for
		// the caller.
		for (uint32_t n = 0x80000001u;; n++) {
			char name[16];
			snprintf(name, sizeof(name), "%u", n);
			if (fr_existshtable(unit, name) == nullptr) {
				strlcpy(iph->iph_name, name, sizeof(iph->iph_name));
				break;
			}
		}
		memcpy(op->lo_name, iph->iph_name, sizeof(op->lo_name));
		iph->iph_type |= HTABLE_ANON;
	} else
		strlcpy(iph->iph_name, op->lo_name, sizeof(iph->iph_name));
	iph->iph_table = (iphtent **)kmem_zalloc(sizeof(iphtent *) * iph->iph_size, KM_NOSLEEP);
	if (iph->iph_table == nullptr) {
		kmem_free(iph, sizeof(*iph));
		ipht_nomem[unit]++;
		return ENOMEM;
	}
	iph->iph_masks = 0;
	iph->iph_list = nullptr;
	// This reference belongs to the list, and delhtable gives it up.
	iph->iph_ref = 1;
	iph->iph_next = ipf_htables[unit];
	if (iph->iph_next != nullptr)
		iph->iph_next->iph_pnext = &iph->iph_next;
	iph->iph_pnext = &ipf_htables[unit];
	ipf_htables[unit] = iph;
	ipf_nhtables[unit]++;
	return 0;
}

int
fr_derefhtent(iphtent *ipe)
{
	return derefhtent(ipe);
}

int
fr_derefhtable(iphtable *iph)
{
	if (--iph->iph_ref > 0)
		return (int)iph->iph_ref;
	// Only the bucket array and the table are freed, so the entries must be gone before the last
	// reference is.
	kmem_free(iph->iph_table, sizeof(iphtent *) * iph->iph_size);
	kmem_free(iph, sizeof(*iph));
	return 0;
}

int
fr_removehtable(int unit, const char *name)
{
	if (unit < 0 || unit >= IPL_LOGSIZE)
		return EINVAL;
	iphtable *iph = fr_findhtable(unit, name);
	if (iph == nullptr)
		return ESRCH;
	if (iph->iph_unit != (uint32_t)unit)
		return EINVAL;
	(void)clearhtable(iph);
	// The table is marked but stays linked and allocated, so rules bound to it keep a valid
	// pointer.
	iph->iph_flags |= HTABLE_DELETE;
	return 0;
}

int
fr_flushhtable(int unit)
{
	int freed = 0;
	for (int u = 0; u < IPL_LOGSIZE; u++) {
		if (unit != -1 && unit != u)
			continue;
		iphtable *iph;
		// Each turn works on the head of the list. A table that rules still reference leaves the
		// list but not memory, so it is marked and not counted as freed.
		while ((iph = ipf_htables[u]) != nullptr) {
			if (delhtable(iph) == 0)
				freed++;
			else if (ipf_htables[u] == iph)
				break;	// an entry held by an iteration keeps it here
			else
				iph->iph_flags |= HTABLE_DELETE;
		}
	}
	return freed;
}

void
fr_htable_unload(void)
{
	(void)fr_flushhtable(-1);
}

int
fr_addhtent(iphtable *iph, const iphtent_req *req)
{
	iphtent *ipe = (iphtent *)kmem_zalloc(sizeof(*ipe), KM_NOSLEEP);
	if (ipe == nullptr)
		return ENOMEM;
	const int bits = count4bits(req->ipe_mask);
	ipe->ipe_addr[0] = ntohl(req->ipe_addr & req->ipe_mask);
	ipe->ipe_mask[0] = ntohl(req->ipe_mask);
	memcpy(ipe->ipe_group, req->ipe_group, sizeof(ipe->ipe_group));
	ipe->ipe_group[15] = '\0';
	const uint32_t h = hashval(ipe->ipe_addr[0], ipe->ipe_mask[0], iph->iph_size);
	ipe->ipe_ref = 1;
	ipe->ipe_hnext = iph->iph_table[h];
	if (ipe->ipe_hnext != nullptr)
		ipe->ipe_hnext->ipe_phnext = &ipe->ipe_hnext;
	ipe->ipe_phnext = &iph->iph_table[h];
	iph->iph_table[h] = ipe;
	ipe->ipe_next = iph->iph_list;
	if (ipe->ipe_next != nullptr)
		ipe->ipe_next->ipe_pnext = &ipe->ipe_next;
	ipe->ipe_pnext = &iph->iph_list;
	iph->iph_list = ipe;
	// Tells the search to try this length: a /24 sets bit 24. A /32 needs no bit. Deleting entries
	// does not clear bits, which costs a search one extra probe at most for each unused length.
	if (bits >= 0 && bits < 32)
		iph->iph_masks |= 1u << bits;
	if ((iph->iph_type & ~HTABLE_ANON) == HTABLE_GROUPMAP) {
		frgroup *fg = fr_addgroup(ipe->ipe_group, nullptr, iph->iph_flags, IPL_LOGIPF,
		    fr_active);
		// Keeps the address of the group's start pointer, not its value, so a later change of the
		// group's first rule is seen through it.
		ipe->ipe_ptr = fg != nullptr ? &fg->fg_start : nullptr;
	} else {
		ipe->ipe_ptr = nullptr;
		memset(ipe->ipe_group, 0, 4);
	}
	ipe->ipe_unit = (int)iph->iph_unit;
	ipf_nhtnodes[ipe->ipe_unit]++;
	return 0;
}

int
fr_delhtent_req(iphtable *iph, const iphtent_req *req)
{
	const uint32_t a = ntohl(req->ipe_addr & req->ipe_mask);
	const uint32_t m = ntohl(req->ipe_mask);
	const uint32_t h = hashval(a, m, iph->iph_size);
	for (iphtent *ipe = iph->iph_table[h]; ipe != nullptr; ipe = ipe->ipe_hnext)
		if (ipe->ipe_addr[0] == a && ipe->ipe_mask[0] == m) {
			(void)delhtent(iph, ipe);
			// Returns at once because the entry may have been freed, and its ipe_hnext with it.
			return 0;
		}
	return ENOENT;
}

int
fr_iphmfindip(void *tptr, int version, void *aptr)
{
	// Results are 0 for a match, 1 for none and -1 for a missing argument or a version other than
	// 4.
	if (tptr == nullptr || aptr == nullptr || version != 4)
		return -1;
	uint32_t a;
	memcpy(&a, aptr, 4);
	rw_enter(&ip_poolrw, RW_READER);
	const iphtent *ipe = iphmfind((iphtable *)tptr, ntohl(a));
	rw_exit(&ip_poolrw);
	return ipe != nullptr ? 0 : 1;
}

frentry **
fr_iphmfindgroup(void *tptr, void *aptr)
{
	uint32_t a;
	memcpy(&a, aptr, 4);
	rw_enter(&ip_poolrw, RW_READER);
	const iphtent *ipe = iphmfind((iphtable *)tptr, ntohl(a));
	// Read under the lock, since the entry may be freed once it is released. Null means either no
	// match or an entry without a group.
	frentry **r = ipe != nullptr ? ipe->ipe_ptr : nullptr;
	rw_exit(&ip_poolrw);
	return r;
}

void *
fr_resolvelookup(int type, int subtype, const void *area, lookupfunc_t *funcp)
{
	*funcp = nullptr;
	char name[16];
	// Subtype 0 carries a number, turned into its decimal name as for anonymous tables; subtype 1
	// carries 12 bytes of name, which may lack a terminator.
	if (subtype == 0) {
		uint32_t num;
		memcpy(&num, area, 4);
		snprintf(name, sizeof(name), "%u", num);
	} else if (subtype == 1) {
		memcpy(name, area, 12);
		name[12] = '\0';
	} else
		return nullptr;
	if (!ip_lookup_inited)
		return nullptr;
	void *ptr = nullptr;
	rw_enter(&ip_poolrw, RW_READER);
	if (type == LOOKUP_POOL) {
		ip_pool *ipo = ip_pool_find(IPL_LOGIPF, name);
		if (ipo != nullptr) {
			// The lock is held only for reading, so two callers may raise the count at once and
			// the addition must be atomic. The reference is given back through ip_lookup_deref.
			__atomic_add_fetch(&ipo->ipo_ref, 1, __ATOMIC_RELAXED);
			*funcp = ip_pool_search;
			ptr = ipo;
		}
	} else if (type == LOOKUP_HASH) {
		iphtable *iph = fr_findhtable(IPL_LOGIPF, name);
		if (iph != nullptr) {
			__atomic_add_fetch(&iph->iph_ref, 1, __ATOMIC_RELAXED);
			*funcp = fr_iphmfindip;
			ptr = iph;
		}
	}
	rw_exit(&ip_poolrw);
	return ptr;
}

void
ip_lookup_deref(int type, void *ptr)
{
	if (ptr == nullptr || !ip_lookup_inited)
		return;
	// Taken for writing because the plain decrement, and the freeing that may follow, must not
	// meet a search or another change of the count.
	rw_enter(&ip_poolrw, RW_WRITER);
	if (type == LOOKUP_POOL)
		ip_pool_deref((ip_pool *)ptr);
	else if (type == LOOKUP_HASH)
		(void)fr_derefhtable((iphtable *)ptr);
	rw_exit(&ip_poolrw);
}
