// Mbufs: the two pool caches and their limits, the per-type statistics and
// kern.mbuf, allocation and freeing with shared external storage, and the
// operations that copy, split, trim, join and write into chains.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/atomic.h"
#include "sys/intr.h"
#include "sys/malloc.h"
#include "sys/pool.h"
#include "sys/sysctl.h"
#include "sys/initstep.h"
#include "sys/mbuf.h"
#include "sys/domain.h"
#include "sys/protosw.h"
#include "net/if.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_pmap.h"
#include "lib/libkern/libkern.h"

// Images and tests without a kernel pmap leave m_paddr 0.
#pragma weak pmap_extract
#pragma weak kernel_pmap_store
#pragma weak physmem
#pragma weak nkmempages
// The interface list comes with the interface layer, in images with networking.
#pragma weak ifnet_list

MALLOC_DEFINE(M_PACKET_TAGS, "packet tags", "packet-attached information");
// Storage handed to m_extadd without a free routine is released under this type, so it has to be
// allocated under it too.
MALLOC_DEFINE(M_MBUF, "mbuf", "mbuf");

const char *const mbuftypes[] = {
	"mbfree", "mbdata", "mbheader", "mbsoname", "mbsopts", "mbftable", "mbcontrol",
	"mboobdata",
};

struct mbstat mbstat;
int nmbclusters;
int mblowat = 16;
int mcllowat = 8;
int max_linkhdr;
int max_protohdr;
// Failure counts: MCFail for the copying routines, MPFail for m_pullup, MSFail for m_copyup.
u_int MCFail, MPFail, MSFail;
pool_cache_t mb_cache;
pool_cache_t mcl_cache;

namespace {

// The per-type counts; one CPU runs the machine, so one array.
u_long mbstat_types[256];

const char mclpool_warnmsg[] = "WARNING: mclpool limit reached; increase kern.mbuf.nmbclusters";

// The physical address of kernel memory, 0 without a kernel pmap.
uint32_t
kva_paddr(const void *va)
{
	paddr_t pa = 0;
	// These symbols are weak, so their addresses are tested before use. A failed lookup gives 0 as
	// well.
	if (pmap_extract == nullptr || &kernel_pmap_store == nullptr ||
	    !pmap_extract(pmap_kernel(), (vaddr_t)va, &pa))
		pa = 0;
	return (uint32_t)pa;
}

// Runs when the cache constructs an object, not on each get, so m_paddr has to survive freeing and
// reuse; m_get leaves it alone.
int
mb_ctor(void *, void *obj, int)
{
	struct mbuf *m = (struct mbuf *)obj;
	m->m_paddr = kva_paddr(m);
	return 0;
}

// Even M_WAIT can yield null: PR_LIMITFAIL makes the pool fail at its hard limit instead of
// sleeping, so callers must check in both cases.
int
pool_flags(int how)
{
	return how == M_WAIT ? (PR_WAITOK | PR_LIMITFAIL) : PR_NOWAIT;
}

void
mb_put(struct mbuf *m)
{
	m->m_type = MT_FREE;
	pool_cache_put(mb_cache, m);
}

// m shares the storage of o from address data on.
void
mext_share(struct mbuf *m, struct mbuf *o, char *data)
{
	// Refers to the owner of the storage, not to o, which may itself be a sharer. References
	// therefore stay one level deep and the count lives in a single descriptor.
	struct mbuf *owner = o->m_ext_ref;
	m->m_data = data;
	m->m_flags |= o->m_flags & M_EXTCOPYFLAGS;
	atomic_inc_uint(&owner->m_ext_storage.ext_refcnt);
	m->m_ext_ref = owner;
}

} // namespace

// splvm keeps interrupt code at that level from coming between the load and store of a count. A
// diff of -1 becomes the largest u_long, and adding it wraps to one less.
void
mbstat_type_add(int type, int diff)
{
	int s = splvm();
	mbstat_types[type & 0xff] += (u_long)(long)diff;
	splx(s);
}

// A quarter of physical memory or of the kernel memory pages, whichever is less, counted in
// clusters and capped at 16384. With 4096-byte pages and 2048-byte clusters, 16384 pages in both
// give 4096 pages, or 8192 clusters.
int
nmbclusters_limit(void)
{
	int pm = &physmem != nullptr ? physmem : 0;
	int km = &nkmempages != nullptr ? nkmempages : pm;
	int pages = MIN(pm / 4, km / 4);
	int limit = (int)((uint64_t)pages * PAGE_SIZE / MCLBYTES);
	return MIN(limit, 16384);
}

namespace {

int
sysctl_kern_mbuf(SYSCTLFN_ARGS)
{
	// sysctl_lookup reads and writes this local, so a new value is checked before the live
	// variable and the pool see it.
	int newval;
	struct sysctlnode node = *rnode;
	switch (rnode->sysctl_num) {
	case 3:
		newval = nmbclusters;
		break;
	case 4:
		newval = mblowat;
		break;
	case 5:
		newval = mcllowat;
		break;
	default:
		return EOPNOTSUPP;
	}
	node.sysctl_data = &newval;
	int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	if (error != 0 || newp == nullptr)
		return error;
	if (newval < 0)
		return EINVAL;
	switch (rnode->sysctl_num) {
	case 3:
		// The cluster limit can be raised but not lowered at run time.
		if (newval < nmbclusters || newval > nmbclusters_limit())
			return EINVAL;
		nmbclusters = newval;
		pool_cache_sethardlimit(mcl_cache, nmbclusters, mclpool_warnmsg, 60);
		break;
	case 4:
		mblowat = newval;
		pool_cache_setlowat(mb_cache, mblowat);
		break;
	case 5:
		mcllowat = newval;
		pool_cache_setlowat(mcl_cache, mcllowat);
		break;
	}
	return 0;
}

int
sysctl_kern_mbuf_stats(SYSCTLFN_ARGS)
{
	struct mbstat ms;
	// Cleared first because the whole structure is copied out, including fields not set here.
	memset(&ms, 0, sizeof(ms));
	ms.m_drain = mbstat.m_drain;
	for (int i = 0; i < 256; i++)
		ms.m_mtypes[i] = (uint16_t)mbstat_types[i];
	struct sysctlnode node = *rnode;
	node.sysctl_data = &ms;
	node.sysctl_size = sizeof(ms);
	return sysctl_lookup(SYSCTLFN_CALL(&node));
}

} // namespace

// The kern.mbuf handlers, reached by tests without a tree.
int	sysctl_kern_mbuf_node(SYSCTLFN_PROTO);
int	sysctl_kern_mbuf_statsnode(SYSCTLFN_PROTO);

int
sysctl_kern_mbuf_node(SYSCTLFN_ARGS)
{
	return sysctl_kern_mbuf(SYSCTLFN_CALL(rnode));
}

int
sysctl_kern_mbuf_statsnode(SYSCTLFN_ARGS)
{
	return sysctl_kern_mbuf_stats(SYSCTLFN_CALL(rnode));
}

void
mbinit(void)
{
	enum { KERN_MBUF = 39 };
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "mbuf",
	    nullptr, nullptr, 0, nullptr, 0, CTL_KERN, KERN_MBUF, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_IMMEDIATE,
	    CTLTYPE_INT, "msize", nullptr, nullptr, MSIZE, nullptr, 0, CTL_KERN, KERN_MBUF, 1,
	    CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_IMMEDIATE,
	    CTLTYPE_INT, "mclbytes", nullptr, nullptr, MCLBYTES, nullptr, 0, CTL_KERN, KERN_MBUF,
	    2, CTL_EOL);
	static const char *const rw[] = {"nmbclusters", "mblowat", "mcllowat"};
	// Numbers 3, 4 and 5 are the ones sysctl_kern_mbuf switches on, so the order of rw must match
	// its cases.
	for (int i = 0; i < 3; i++)
		sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
		    CTLTYPE_INT, rw[i], nullptr, sysctl_kern_mbuf, 0, nullptr, 0, CTL_KERN,
		    KERN_MBUF, 3 + i, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_STRUCT, "stats",
	    nullptr, sysctl_kern_mbuf_stats, 0, nullptr, sizeof(struct mbstat), CTL_KERN,
	    KERN_MBUF, 6, CTL_EOL);

	mb_cache = pool_cache_init(MSIZE, 0, 0, 0, "mbpl", nullptr, IPL_VM, mb_ctor, nullptr,
	    nullptr);
	mcl_cache = pool_cache_init(MCLBYTES, 0, 0, 0, "mclpl", nullptr, IPL_VM, nullptr, nullptr,
	    nullptr);
	// When a pool runs short it can call m_reclaim to have protocols and interfaces give mbufs
	// back.
	pool_cache_set_drain_hook(mb_cache, m_reclaim, nullptr);
	pool_cache_set_drain_hook(mcl_cache, m_reclaim, nullptr);

	// 32-bit arithmetic, as the limit has always been computed.
	uint32_t bytes = (uint32_t)(&physmem != nullptr ? physmem : 0) * (uint32_t)PAGE_SIZE;
	// One cluster per 32 KB of memory, at least 1024 before the limit below: 256 MB gives 8192, 16
	// MB gives 1024.
	nmbclusters = bytes < 32u * 1024 * 1024 ? 1024 : (int)(bytes / 32768);
	nmbclusters = MIN(nmbclusters, nmbclusters_limit());
	pool_cache_sethardlimit(mcl_cache, nmbclusters, mclpool_warnmsg, 60);
	pool_cache_setlowat(mb_cache, mblowat);
	pool_cache_setlowat(mcl_cache, mcllowat);
}
INIT_STEP(mbinit);

// Protocols and interfaces give back what they can spare.
void
m_reclaim(void *, int)
{
	// The drain routines run at splvm and so must not sleep.
	int s = splvm();
	struct domain *dp;
	DOMAIN_FOREACH(dp)
		for (const struct protosw *pr = dp->dom_protosw; pr < dp->dom_protoswNPROTOSW; pr++)
			if (pr->pr_drain != nullptr)
				(*pr->pr_drain)();
	if (&ifnet_list != nullptr) {
		struct ifnet *ifp;
		IFNET_FOREACH(ifp)
			if (ifp->if_drain != nullptr)
				(*ifp->if_drain)(ifp);
	}
	splx(s);
	mbstat.m_drain++;
}

// Fields are set by hand since a recycled mbuf still holds its old contents. The result is null if
// the pool has none to give, even with M_WAIT.
struct mbuf *
m_get(int how, int type)
{
	struct mbuf *m = (struct mbuf *)pool_cache_get(mb_cache, pool_flags(how));
	if (m == nullptr)
		return nullptr;
	mbstat_type_add(type, 1);
	m->m_type = (uint16_t)type;
	m->m_next = nullptr;
	m->m_nextpkt = nullptr;
	m->m_data = m->m_dat;
	m->m_len = 0;
	m->m_flags = 0;
	// An mbuf refers to itself until it shares another's storage; m_ext_free tells owner from
	// sharer by this.
	m->m_ext_ref = m;
	return m;
}

// Data starts after the packet header, leaving MHLEN bytes. m_pkthdr.len is not set here; the
// caller has to fill it in.
struct mbuf *
m_gethdr(int how, int type)
{
	struct mbuf *m = m_get(how, type);
	if (m == nullptr)
		return nullptr;
	m->m_data = m->m_pktdat;
	m->m_flags = M_PKTHDR;
	m->m_pkthdr.rcvif = nullptr;
	m->m_pkthdr.csum_flags = 0;
	m->m_pkthdr.csum_data = 0;
	m->m_pkthdr.tags = nullptr;
	return m;
}

struct mbuf *
m_getclr(int how, int type)
{
	struct mbuf *m = m_get(how, type);
	if (m != nullptr)
		memset(m->m_dat, 0, MLEN);
	return m;
}

// m must have no external storage yet, as the old reference would be lost. m_data moves to the
// cluster without copying, so call this before data is put in. On failure m is unchanged and still
// the caller's.
void *
m_clget(struct mbuf *m, int how)
{
	paddr_t pa = 0;
	char *buf = (char *)pool_cache_get_paddr(mcl_cache, pool_flags(how), &pa);
	if (buf == nullptr)
		return nullptr;
	m->m_ext_ref = m;
	m->m_ext_storage.ext_buf = buf;
	m->m_ext_storage.ext_size = MCLBYTES;
	m->m_ext_storage.ext_refcnt = 1;
	m->m_ext_storage.ext_flags = 0;
	m->m_ext_storage.ext_free = nullptr;
	// m_ext_free returns the cluster to the cache stored here.
	m->m_ext_storage.ext_arg = mcl_cache;
	m->m_ext_storage.ext_type = nullptr;
	// The pool knows no physical addresses yet: ask the pmap.
	m->m_ext_storage.ext_paddr = pa != 0 && pa != POOL_PADDR_INVALID ? (uint32_t)pa
	                                                                 : kva_paddr(buf);
	m->m_data = buf;
	m->m_flags = (m->m_flags & ~M_EXT_FLAGS) | M_EXT | M_EXT_CLUSTER | M_EXT_RW;
	return buf;
}

struct mbuf *
m_getcl(int how, int type, int flags)
{
	struct mbuf *m = (flags & M_PKTHDR) ? m_gethdr(how, type) : m_get(how, type);
	if (m == nullptr)
		return nullptr;
	if (m_clget(m, how) == nullptr) {
		m_free(m);
		return nullptr;
	}
	return m;
}

// Storage of the caller's own; freed by fn, or by free with type M_MBUF.
void
m_extadd(struct mbuf *m, void *buf, size_t size, m_ext_free_fn *fn, void *arg)
{
	m->m_ext_ref = m;
	// M_EXT_CLUSTER stays clear, which sends m_ext_free to fn or free instead of the cluster
	// cache.
	m->m_flags = (m->m_flags & ~M_EXT_FLAGS) | M_EXT | M_EXT_RW;
	m->m_ext_storage.ext_buf = (char *)buf;
	m->m_ext_storage.ext_size = (uint32_t)size;
	m->m_ext_storage.ext_refcnt = 1;
	m->m_ext_storage.ext_flags = 0;
	m->m_ext_storage.ext_free = fn;
	m->m_ext_storage.ext_arg = arg;
	m->m_ext_storage.ext_type = M_MBUF;
	m->m_data = (char *)buf;
}

// Drops m's reference to external storage, and m itself unless others still need its descriptor.
// The last reference releases the storage. m_free has already taken m out of the type counts, so
// nothing is counted here.
void
m_ext_free(struct mbuf *m)
{
	struct mbuf *r = m->m_ext_ref;
	u_int left;
	// With a count of 1 there is no other holder to race with, so the atomic operation can be
	// spared.
	if (r->m_ext_storage.ext_refcnt == 1) {
		r->m_ext_storage.ext_refcnt = 0;
		left = 0;
	} else {
		left = atomic_dec_uint_nv(&r->m_ext_storage.ext_refcnt);
	}
	if (left > 0) {
		if (r == m)
			return;	// sharers still read this descriptor
		// The reference is reset to m before it goes back to the pool, so no stale pointer to the
		// owner is left.
		m->m_ext_ref = m;
		mb_put(m);
		return;
	}
	// The last sharer is going and the owner was freed earlier, kept just for its descriptor. Its
	// count is put back to 1 so that the recursive call takes the release path for the storage and
	// for r; then m follows.
	if (r != m) {
		r->m_ext_storage.ext_refcnt = 1;
		m_ext_free(r);
		m->m_ext_ref = m;
		mb_put(m);
		return;
	}
	if (m->m_flags & M_EXT_CLUSTER) {
		pool_cache_put_paddr((pool_cache_t)(void *)m->m_ext_storage.ext_arg,
		    m->m_ext_storage.ext_buf, m->m_ext_storage.ext_paddr);
	} else if (m->m_ext_storage.ext_free != nullptr) {
		// The callback receives m along with the buffer and must release m too, as this path
		// returns without mb_put.
		m_ext_free_fn *fn = m->m_ext_storage.ext_free;
		(*fn)(m, m->m_ext_storage.ext_buf, m->m_ext_storage.ext_size,
		    m->m_ext_storage.ext_arg);
		return;
	} else {
		free(m->m_ext_storage.ext_buf, m->m_ext_storage.ext_type);
	}
	mb_put(m);
}

// Frees one mbuf and returns its successor, read before m is given up. The type count is lowered
// first because mb_put overwrites m_type with MT_FREE.
struct mbuf *
m_free(struct mbuf *m)
{
	struct mbuf *n = m->m_next;
	mbstat_type_add(m->m_type, -1);
	if (m->m_flags & M_PKTHDR)
		m_tag_delete_chain(m, nullptr);
	if (m->m_flags & M_EXT)
		m_ext_free(m);
	else
		mb_put(m);
	return n;
}

void
m_freem(struct mbuf *m)
{
	while (m != nullptr)
		m = m_free(m);
}

int
m_length(const struct mbuf *m)
{
	int len = 0;
	for (; m != nullptr; m = m->m_next)
		len += m->m_len;
	return len;
}

// The chain must hold at least off + len bytes; running off its end panics. An offset equal to the
// chain's length is accepted when len is 0.
void
m_copydata(struct mbuf *m, int off, int len, void *vp)
{
	char *cp = (char *)vp;
	if (off < 0 || len < 0)
		panic("m_copydata: off %d, len %d", off, len);
	while (off > 0) {
		if (m == nullptr)
			panic("m_copydata: m == NULL, off %d", off);
		if (off < m->m_len)
			break;
		off -= m->m_len;
		m = m->m_next;
	}
	while (len > 0) {
		if (m == nullptr)
			panic("m_copydata: m == NULL, len %d", len);
		int count = MIN(m->m_len - off, len);
		memcpy(cp, mtod(m, char *) + off, (size_t)count);
		len -= count;
		cp += count;
		off = 0;
		m = m->m_next;
	}
}

void
m_copy_pkthdr(struct mbuf *to, struct mbuf *from)
{
	to->m_pkthdr = from->m_pkthdr;
	// The external-storage flags of to are kept, because they describe its own buffer. Without
	// such a buffer m_data is moved past the packet header.
	to->m_flags = (from->m_flags & M_COPYFLAGS) | (to->m_flags & M_EXT_FLAGS);
	if ((to->m_flags & M_EXT) == 0)
		to->m_data = to->m_pktdat;
	// The structure copy brought over from's tag pointer; it is cleared so that the two packets do
	// not free the same tags.
	to->m_pkthdr.tags = nullptr;
	m_tag_copy_chain(to, from);
}

// Hands the header and its tags to a plain mbuf. Clearing M_PKTHDR in from stops m_free from
// deleting the tags that to now owns. from keeps its data, while to must be empty since its m_data
// is reset.
void
m_move_pkthdr(struct mbuf *to, struct mbuf *from)
{
	KASSERT((to->m_flags & M_EXT) == 0);
	KASSERT((to->m_flags & M_PKTHDR) == 0 || to->m_pkthdr.tags == nullptr);
	to->m_pkthdr = from->m_pkthdr;
	to->m_flags = from->m_flags & M_COPYFLAGS;
	to->m_data = to->m_pktdat;
	from->m_flags &= ~M_PKTHDR;
}

namespace {

void
m_copy_abort(struct mbuf *top)
{
	m_freem(top);
	MCFail++;
}

// Copies len bytes from off0, or up to the end with M_COPYALL. A shallow copy shares external
// storage; a deep one copies it. Internal data is copied either way. Running out of mbufs frees
// the partial copy and returns null; a len of 0 also returns null and counts in MCFail.
struct mbuf *
m_copym0(struct mbuf *m, int off0, int len, int how, bool deep)
{
	int off = off0;
	if (off < 0 || len < 0)
		panic("m_copym: off %d, len %d", off, len);
	// The packet header is copied just when the range starts at the front of the packet.
	bool copyhdr = off == 0 && (m->m_flags & M_PKTHDR) != 0;
	while (off > 0) {
		if (m == nullptr)
			panic("m_copym: m == 0, off %d", off);
		if (off < m->m_len)
			break;
		off -= m->m_len;
		m = m->m_next;
	}
	mptr32<struct mbuf> top, *np = &top;
	top = nullptr;
	struct mbuf *const src0 = m;
	(void)src0;
	while (len > 0) {
		if (m == nullptr) {
			if (len != M_COPYALL)
				panic("m_copym: m == 0, len %d [!COPYALL]", len);
			break;
		}
		struct mbuf *n = m_get(how, m->m_type);
		if (n == nullptr) {
			m_copy_abort(top);
			return nullptr;
		}
		*np = n;
		if (copyhdr) {
			n->m_flags = M_PKTHDR;
			m_copy_pkthdr(n, m);
			n->m_pkthdr.len = len == M_COPYALL ? m->m_pkthdr.len - off0 : len;
			copyhdr = false;
		}
		n->m_len = MIN(len, m->m_len - off);
		if (m->m_flags & M_EXT) {
			if (!deep) {
				mext_share(n, m, mtod(m, char *) + off);
			} else {
				// The room of the new storage, not counting the length
				// wanted: external storage longer than a cluster (a
				// driver's jumbo buffer) is copied in cluster pieces.
				const int want = n->m_len;
				// Without a cluster the copy goes on in the mbuf's own room, and the loop makes
				// more pieces. With 2048-byte clusters, 9000 bytes become four full pieces and one
				// of 808.
				m_clget(n, how);
				n->m_len = 0;
				n->m_len = MIN(want, M_TRAILINGSPACE(n));
				memcpy(mtod(n, char *), mtod(m, char *) + off, (size_t)n->m_len);
			}
		} else {
			memcpy(mtod(n, char *), mtod(m, char *) + off, (size_t)n->m_len);
		}
		if (len != M_COPYALL)
			len -= n->m_len;
		off += n->m_len;
		KASSERTMSG(off <= m->m_len, "m_copym0 overrun");
		// The source advances when it is used up; until then the next piece continues from off in
		// the same mbuf.
		if (off == m->m_len) {
			m = m->m_next;
			off = 0;
		}
		np = &n->m_next;
	}
	if (top == nullptr)
		MCFail++;
	return top;
}

} // namespace

struct mbuf *
m_copym(struct mbuf *m, int off, int len, int how)
{
	return m_copym0(m, off, len, how, false);
}

struct mbuf *
m_dup(struct mbuf *m, int off, int len, int how)
{
	return m_copym0(m, off, len, how, true);
}

// Copies a whole packet one mbuf for one, sharing external storage. m must start with a packet
// header, because the first copy takes it without a test.
struct mbuf *
m_copypacket(struct mbuf *m, int how)
{
	mptr32<struct mbuf> top, *np = &top;
	top = nullptr;
	bool first = true;
	for (; m != nullptr; m = m->m_next) {
		struct mbuf *n = m_get(how, m->m_type);
		if (n == nullptr) {
			m_copy_abort(top);
			return nullptr;
		}
		*np = n;
		if (first) {
			n->m_flags = M_PKTHDR;
			m_copy_pkthdr(n, m);
			first = false;
		}
		n->m_len = m->m_len;
		if (m->m_flags & M_EXT)
			mext_share(n, m, mtod(m, char *));
		else
			memcpy(mtod(n, char *), mtod(m, char *), (size_t)n->m_len);
		np = &n->m_next;
	}
	return top;
}

// Calls f on successive pieces of the range and stops at the first non-zero result, which is
// returned. An empty mbuf inside the range gives a call with length 0.
int
m_apply(struct mbuf *m, int off, int len, int (*f)(void *, void *, unsigned int), void *arg)
{
	KASSERT(off >= 0 && len >= 0);
	while (off > 0) {
		KASSERT(m != nullptr);
		if (off < m->m_len)
			break;
		off -= m->m_len;
		m = m->m_next;
	}
	while (len > 0) {
		KASSERT(m != nullptr);
		int count = MIN(m->m_len - off, len);
		int rval = (*f)(arg, mtod(m, char *) + off, (unsigned int)count);
		if (rval != 0)
			return rval;
		len -= count;
		off = 0;
		m = m->m_next;
	}
	return 0;
}

// Finds the mbuf that holds byte loc. A loc exactly at the end gives the last mbuf with *off at
// its m_len, the place to append; anything beyond gives null, with *off unset.
struct mbuf *
m_getptr(struct mbuf *m, int loc, int *off)
{
	if (loc < 0)
		return nullptr;
	while (m != nullptr) {
		if (m->m_len > loc) {
			*off = loc;
			return m;
		}
		loc -= m->m_len;
		if (m->m_next == nullptr) {
			if (loc == 0) {
				*off = m->m_len;
				return m;
			}
			return nullptr;
		}
		m = m->m_next;
	}
	return nullptr;
}

// Builds a packet from a flat buffer, through copy if one is given and memcpy otherwise. It does
// not wait for memory, and on failure frees what it has built and returns null.
struct mbuf *
m_devget(char *buf, int totlen, int off0, struct ifnet *ifp,
    void (*copy)(const void *, void *, size_t))
{
	char *epkt = buf + totlen;
	char *cp = buf;
	// Reading starts behind the 4 bytes at off0, which are left out, and wraps to the start of buf
	// at epkt. With totlen 100 and off0 60 it takes bytes 64 to 99, then 0 to 59, 96 in all.
	if (off0 != 0) {
		cp += off0 + 4;
		totlen -= 4;
	}
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return nullptr;
	m->m_pkthdr.rcvif = ifp;
	m->m_pkthdr.len = totlen;
	m->m_len = MHLEN;
	mptr32<struct mbuf> top, *mp = &top;
	top = nullptr;
	if (totlen <= 0) {
		m_free(m);
		return nullptr;
	}
	while (totlen > 0) {
		if (top != nullptr) {
			m = m_get(M_DONTWAIT, MT_DATA);
			if (m == nullptr) {
				m_freem(top);
				return nullptr;
			}
			m->m_len = MLEN;
		}
		int len = MIN(totlen, (int)(epkt - cp));
		if (len >= MINCLSIZE) {
			if (m_clget(m, M_DONTWAIT) == nullptr) {
				// m is not linked into top yet, so both have to be freed.
				m_free(m);
				m_freem(top);
				return nullptr;
			}
			m->m_len = len = MIN(len, MCLBYTES);
		} else {
			if (len < m->m_len) {
				// A short first piece is moved up by max_linkhdr if it still fits, so a link
				// header can later go in front without another mbuf.
				if (top == nullptr && len + max_linkhdr <= m->m_len)
					m->m_data = (char *)m->m_data + max_linkhdr;
				m->m_len = len;
			} else {
				len = m->m_len;
			}
		}
		if (copy != nullptr)
			copy(cp, mtod(m, char *), (size_t)len);
		else
			memcpy(mtod(m, char *), cp, (size_t)len);
		cp += len;
		*mp = m;
		mp = &m->m_next;
		totlen -= len;
		if (cp == epkt)
			cp = buf;
	}
	return top;
}

// Trims from the front for a positive req_len and from the back for a negative one. Emptied mbufs
// stay in the chain with length 0.
void
m_adj(struct mbuf *mp, int req_len)
{
	int len = req_len;
	struct mbuf *m = mp;
	if (m == nullptr)
		return;
	if (len >= 0) {
		while (m != nullptr && len > 0) {
			if (m->m_len <= len) {
				len -= m->m_len;
				m->m_len = 0;
				m = m->m_next;
			} else {
				m->m_len -= len;
				m->m_data = (char *)m->m_data + len;
				len = 0;
			}
		}
		// len is what could not be trimmed, so the header loses just the bytes really removed.
		if (mp->m_flags & M_PKTHDR)
			mp->m_pkthdr.len -= req_len - len;
		return;
	}
	len = -len;
	int count = 0;
	for (;;) {
		count += m->m_len;
		if (m->m_next == nullptr)
			break;
		m = m->m_next;
	}
	if (m->m_len >= len) {
		m->m_len -= len;
		if (mp->m_flags & M_PKTHDR)
			mp->m_pkthdr.len -= len;
		return;
	}
	// count becomes the length to keep. Lengths 100, 50 and 30 trimmed by 60 keep 120: the first
	// stays whole, the second is cut to 20 and the third to 0.
	count -= len;
	if (count < 0)
		count = 0;
	m = mp;
	if (m->m_flags & M_PKTHDR)
		m->m_pkthdr.len = count;
	for (; m != nullptr; m = m->m_next) {
		if (m->m_len >= count) {
			m->m_len = count;
			break;
		}
		count -= m->m_len;
	}
	if (m != nullptr)
		while ((m = m->m_next) != nullptr)
			m->m_len = 0;
}

// Appends n, copying while its mbufs fit in the writable tail of m and linking the rest. n belongs
// to the chain afterwards and may have been freed. The packet header length is left to the caller.
void
m_cat(struct mbuf *m, struct mbuf *n)
{
	while (m->m_next != nullptr)
		m = m->m_next;
	while (n != nullptr) {
		if (M_READONLY(m) || n->m_len > M_TRAILINGSPACE(m)) {
			m->m_next = n;
			return;
		}
		memcpy(mtod(m, char *) + m->m_len, mtod(n, char *), (size_t)n->m_len);
		m->m_len += n->m_len;
		n = m_free(n);
	}
}

// Puts a new mbuf with len bytes of unset data in front, taking over the packet header. len must
// fit in that mbuf. On failure the whole chain is freed. The header's length field is not raised
// here.
struct mbuf *
m_prepend(struct mbuf *m, int len, int how)
{
	struct mbuf *mn = m_get(how, m->m_type);
	if (mn == nullptr) {
		m_freem(m);
		return nullptr;
	}
	if (m->m_flags & M_PKTHDR) {
		m_move_pkthdr(mn, m);
	}
	mn->m_next = m;
	m = mn;
	// The len bytes go to the end of the mbuf, leaving room for further headers in front. A len
	// that fills the mbuf needs no shifting.
	if (len < MHLEN && (m->m_flags & M_PKTHDR))
		MH_ALIGN(m, len);
	else if (len < MLEN && (m->m_flags & M_PKTHDR) == 0)
		M_ALIGN(m, len);
	m->m_len = len;
	return m;
}

namespace {

// Gathers into the first mbuf of n, whose chain is m; shared by the two.
struct mbuf *
m_gather(struct mbuf *n, struct mbuf *m, int len)
{
	int space = (int)((char *)&n->m_dat[MLEN] - ((char *)n->m_data + n->m_len));
	do {
		// Takes up to max_protohdr bytes even if fewer are asked for, which may spare the next
		// pullup; len can thus drop below 0. The room left and the source's length still bound the
		// copy.
		int count = MIN(MIN(MAX(len, max_protohdr), space), m->m_len);
		memcpy(mtod(n, char *) + n->m_len, mtod(m, char *), (size_t)count);
		len -= count;
		m->m_len -= count;
		n->m_len += count;
		space -= count;
		if (m->m_len != 0)
			m->m_data = (char *)m->m_data + count;
		else
			m = m_free(m);
	} while (len > 0 && m != nullptr);
	// Linked before the check, so that on failure the caller frees the gathered part and the
	// remainder by freeing n.
	n->m_next = m;
	if (len > 0)
		return nullptr;
	return n;
}

} // namespace

// Makes the first len bytes contiguous and returns the new head; the old pointer must not be used
// again. On failure the whole chain is freed, so the caller must not free it either.
struct mbuf *
m_pullup(struct mbuf *n, int len)
{
	struct mbuf *m;
	// The first mbuf is reused if its data is internal, len bytes fit behind m_data and more mbufs
	// follow. Otherwise a new one is put in front.
	if ((n->m_flags & M_EXT) == 0 && (char *)n->m_data + len < &n->m_dat[MLEN] &&
	    n->m_next != nullptr) {
		if (n->m_len >= len)
			return n;
		m = n;
		n = n->m_next;
		len -= m->m_len;
	} else {
		if (len > MHLEN)
			goto bad;
		m = m_get(M_DONTWAIT, n->m_type);
		if (m == nullptr)
			goto bad;
		m->m_len = 0;
		if (n->m_flags & M_PKTHDR)
			m_move_pkthdr(m, n);
	}
	if (m_gather(m, n, len) == nullptr) {
		m_freem(m);
		MPFail++;
		return nullptr;
	}
	return m;
bad:
	m_freem(n);
	MPFail++;
	return nullptr;
}

// Like m_pullup, but moves the bytes into a new mbuf in every case and leaves dstoff bytes free
// before them. It also frees the chain on failure.
struct mbuf *
m_copyup(struct mbuf *n, int len, int dstoff)
{
	if (len > MHLEN - dstoff)
		goto bad;
	{
		struct mbuf *m = m_get(M_DONTWAIT, n->m_type);
		if (m == nullptr)
			goto bad;
		m->m_len = 0;
		if (n->m_flags & M_PKTHDR)
			m_move_pkthdr(m, n);
		m->m_data = (char *)m->m_data + dstoff;
		if (m_gather(m, n, len) == nullptr) {
			m_freem(m);
			MSFail++;
			return nullptr;
		}
		return m;
	}
bad:
	m_freem(n);
	MSFail++;
	return nullptr;
}

namespace {

// Cuts the chain after len0 bytes and returns the tail. With copyhdr a packet's tail gets its own
// header. Null also comes back when len0 lies beyond the end.
struct mbuf *
m_split0(struct mbuf *m0, int len0, int how, bool copyhdr)
{
	struct mbuf *m, *n;
	int len = len0, remain;
	for (m = m0; m != nullptr && len > m->m_len; m = m->m_next)
		len -= m->m_len;
	if (m == nullptr)
		return nullptr;
	remain = m->m_len - len;
	if (copyhdr && (m0->m_flags & M_PKTHDR)) {
		n = m_gethdr(how, m0->m_type);
		if (n == nullptr)
			return nullptr;
		// The new header gets the interface and the remaining length; the tags stay with m0.
		n->m_pkthdr.rcvif = m0->m_pkthdr.rcvif;
		n->m_pkthdr.len = m0->m_pkthdr.len - len0;
		m0->m_pkthdr.len = len0;
		if (m->m_flags & M_EXT)
			goto extpacket;
		// More than MHLEN bytes do not fit beside a packet header, so n stays empty as the header
		// mbuf and the data goes into a second one.
		if (remain > MHLEN) {
			MH_ALIGN(n, 0);
			n->m_next = m_split0(m, len, how, false);
			if (n->m_next == nullptr) {
				m_free(n);
				m0->m_pkthdr.len = len0 + n->m_pkthdr.len;
				return nullptr;
			}
			return n;
		}
		MH_ALIGN(n, remain);
	} else if (remain == 0) {
		// The cut falls between two mbufs, so unlinking is enough.
		n = m->m_next;
		m->m_next = nullptr;
		return n;
	} else {
		n = m_get(how, m->m_type);
		if (n == nullptr)
			return nullptr;
		M_ALIGN(n, remain);
	}
extpacket:
	if (m->m_flags & M_EXT)
		mext_share(n, m, mtod(m, char *) + len);
	else
		memcpy(mtod(n, char *), mtod(m, char *) + len, (size_t)remain);
	n->m_len = remain;
	// m is shortened after the tail is shared or copied, and n takes over the rest of the chain.
	m->m_len = len;
	n->m_next = m->m_next;
	m->m_next = nullptr;
	return n;
}

} // namespace

struct mbuf *
m_split(struct mbuf *m, int len, int how)
{
	return m_split0(m, len, how, true);
}

// Copies the packet into as few clusters as it needs. On success m is freed and the copy returned;
// on failure m is untouched and still the caller's.
struct mbuf *
m_defrag(struct mbuf *m, int how)
{
	KASSERTMSG((m->m_flags & M_PKTHDR) != 0, "m_defrag: not a mbuf chain header");
	struct mbuf *m0 = m_gethdr(how, MT_DATA);
	if (m0 == nullptr)
		return nullptr;
	m_copy_pkthdr(m0, m);
	int sz = m->m_pkthdr.len;
	struct mbuf *n = m0;
	for (;;) {
		if (sz > MHLEN && m_clget(n, M_DONTWAIT) == nullptr)
			goto bad;
		n->m_len = MIN(sz, MCLBYTES);
		// sz is what remains, so the total less sz is the offset reached so far.
		m_copydata(m, m->m_pkthdr.len - sz, n->m_len, mtod(n, void *));
		sz -= n->m_len;
		if (sz <= 0)
			break;
		n->m_next = m_get(M_DONTWAIT, MT_DATA);
		if (n->m_next == nullptr)
			goto bad;
		n = n->m_next;
	}
	m_freem(m);
	return m0;
bad:
	m_freem(m0);
	return nullptr;
}

namespace {

// COPYBACK writes from the given buffer, PRESERVE keeps the old bytes, COW replaces read-only
// storage and EXTEND lengthens the chain. The assertions in m_copyback0 rule out COW with EXTEND,
// and PRESERVE with a buffer.
enum : int {
	M_COPYBACK0_COPYBACK = 1,
	M_COPYBACK0_PRESERVE = 2,
	M_COPYBACK0_COW = 4,
	M_COPYBACK0_EXTEND = 8,
};

// First finds off, then handles len bytes mbuf by mbuf. *mp0 is updated on both exits, since the
// head may have been replaced. Reaching the end without EXTEND is not an error: the result is 0
// and the bytes beyond are not written.
int
m_copyback0(struct mbuf **mp0, int off, int len, const void *vp, int flags, int how)
{
	const char *cp = (const char *)vp;
	mptr32<struct mbuf> head, *mp = &head;
	head = *mp0;
	struct mbuf *m = head, *n;
	int totlen = 0, mlen, tspace;
	KASSERT(((flags & M_COPYBACK0_COPYBACK) == 0) || cp != nullptr);
	KASSERT(((flags & M_COPYBACK0_PRESERVE) == 0) || cp == nullptr);
	KASSERT((flags & (M_COPYBACK0_EXTEND | M_COPYBACK0_COW)) !=
	    (M_COPYBACK0_EXTEND | M_COPYBACK0_COW));

	// off counts from the end of m once m's length is taken off it.
	while (off > (mlen = m->m_len)) {
		off -= mlen;
		totlen += mlen;
		if (m->m_next == nullptr) {
			if ((flags & M_COPYBACK0_EXTEND) == 0)
				goto out;
extend:
			if (off + len >= MINCLSIZE && (m->m_flags & M_EXT) == 0 && m->m_len == 0)
				m_clget(m, how);
			tspace = M_TRAILINGSPACE(m);
			// Grows m over the gap and the new data, zeroing the gap. With 10 bytes in m, off 15
			// and len 4, off is 5 here: 9 bytes are added, 5 of them zeroed, and off returns to 15
			// for the write.
			if (tspace > 0) {
				tspace = MIN(tspace, off + len);
				memset(mtod(m, char *) + m->m_len, 0, (size_t)MIN(off, tspace));
				m->m_len += tspace;
				off += mlen;
				totlen -= mlen;
				continue;
			}
			n = off + len >= MINCLSIZE ? m_getcl(how, m->m_type, 0) : m_get(how, m->m_type);
			if (n == nullptr)
				goto out;
			n->m_len = MIN(M_TRAILINGSPACE(n), off + len);
			memset(mtod(n, char *), 0, (size_t)MIN(n->m_len, off));
			m->m_next = n;
		}
		mp = &m->m_next;
		m = m->m_next;
	}
	while (len > 0) {
		if (m->m_len > off && M_READONLY(m)) {
			KASSERTMSG((flags & M_COPYBACK0_COW) != 0, "m_copyback0: read-only");
			// The readable part before off is split away first, so that the replacement starts
			// exactly at the write position.
			if (off > 0) {
				n = m_split0(m, off, how, false);
				if (n == nullptr)
					goto enobufs;
				m->m_next = n;
				mp = &m->m_next;
				m = n;
				off = 0;
				continue;
			}
			n = m_get(how, m->m_type);
			if (n == nullptr)
				goto enobufs;
			int cap;
			// The replacement takes over the packet header, which limits it to MHLEN; other mbufs
			// may get a cluster when enough is left to write.
			if (m->m_flags & M_PKTHDR) {
				m_move_pkthdr(n, m);
				cap = MHLEN;
			} else {
				if (len >= MINCLSIZE)
					m_clget(n, M_DONTWAIT);
				cap = (n->m_flags & M_EXT) ? MCLBYTES : MLEN;
			}
			n->m_len = MIN(cap, len);
			int eatlen = n->m_len;
			char *dst = mtod(n, char *);
			// Removes from the old mbufs the bytes that n replaces, saving them if asked. Moving
			// m_data affects this mbuf alone, not others sharing the storage.
			while (m != nullptr && M_READONLY(m) && n->m_type == m->m_type && eatlen > 0) {
				mlen = MIN(eatlen, m->m_len);
				if (flags & M_COPYBACK0_PRESERVE)
					memcpy(dst, mtod(m, char *), (size_t)mlen);
				dst += mlen;
				m->m_len -= mlen;
				m->m_data = (char *)m->m_data + mlen;
				eatlen -= mlen;
				if (m->m_len == 0)
					*mp = m = m_free(m);
			}
			// A writable mbuf, another type or the end of the chain stopped the loop early, so n
			// is shortened to what it really replaced.
			if (eatlen > 0)
				n->m_len -= eatlen;
			n->m_next = m;
			*mp = m = n;
			// m is now the new mbuf with off 0; the next round writes into it.
			continue;
		}
		mlen = MIN(m->m_len - off, len);
		if (flags & M_COPYBACK0_COPYBACK) {
			memcpy(mtod(m, char *) + off, cp, (size_t)mlen);
			cp += mlen;
		}
		len -= mlen;
		mlen += off;
		off = 0;
		totlen += mlen;
		if (len == 0)
			break;
		if (m->m_next == nullptr) {
			if ((flags & M_COPYBACK0_EXTEND) == 0)
				goto out;
			goto extend;
		}
		mp = &m->m_next;
		m = m->m_next;
	}
out:
	*mp0 = head;
	// The packet length is raised if the write went past it, and otherwise left alone.
	if (((m = head)->m_flags & M_PKTHDR) && m->m_pkthdr.len < totlen)
		m->m_pkthdr.len = totlen;
	return 0;
enobufs:
	*mp0 = head;
	return ENOBUFS;
}

} // namespace

// Writes in place and extends the chain as needed, so the storage in the range must be writable.
// It reports nothing: if no mbuf can be had for extending, the chain ends short.
void
m_copyback(struct mbuf *m0, int off, int len, const void *cp)
{
	if (m0 == nullptr)
		return;
	m_copyback0(&m0, off, len, cp, M_COPYBACK0_COPYBACK | M_COPYBACK0_EXTEND, M_DONTWAIT);
}

// Replaces read-only storage instead of writing to it, and does not extend the chain. The caller
// must go on with the returned head; on failure the chain has been freed.
struct mbuf *
m_copyback_cow(struct mbuf *m0, int off, int len, const void *cp, int how)
{
	int error = m_copyback0(&m0, off, len, cp, M_COPYBACK0_COPYBACK | M_COPYBACK0_COW, how);
	if (error != 0) {
		m_freem(m0);
		return nullptr;
	}
	return m0;
}

// Makes the range writable while keeping its contents. On ENOBUFS the chain survives, and *mp must
// be read again because the head may have changed.
int
m_makewritable(struct mbuf **mp, int off, int len, int how)
{
	return m_copyback0(mp, off, len, nullptr, M_COPYBACK0_PRESERVE | M_COPYBACK0_COW, how);
}

// Prints the first mbuf, or the whole chain if modif contains the letter c.
void
m_print(const struct mbuf *m, const char *modif, void (*pr)(const char *, ...))
{
	bool chain = modif != nullptr && strchr(modif, 'c') != nullptr;
	char buf[256];
	for (; m != nullptr; m = m->m_next) {
		(*pr)("MBUF %p\n", m);
		snprintb(buf, sizeof(buf), M_FLAGS_BITS, m->m_flags);
		(*pr)("  data=%p, len=%d, type=%d, flags=%s\n", (void *)m->m_data, m->m_len,
		    m->m_type, buf);
		(*pr)("  owner=%p, next=%p, nextpkt=%p\n", (void *)m->m_owner,
		    (void *)m->m_next, (void *)m->m_nextpkt);
		(*pr)("  leadingspace=%u, trailingspace=%u, readonly=%u\n", M_LEADINGSPACE(m),
		    M_TRAILINGSPACE(m), M_READONLY(m));
		if (m->m_flags & M_PKTHDR) {
			snprintb(buf, sizeof(buf), M_CSUM_BITS, m->m_pkthdr.csum_flags);
			(*pr)("  pktlen=%d, rcvif=%p, csum_flags=0x%s, csum_data=0x%x, segsz=%u\n",
			    m->m_pkthdr.len, (void *)m->m_pkthdr.rcvif, buf, m->m_pkthdr.csum_data,
			    m->m_pkthdr.segsz);
		}
		if (m->m_flags & M_EXT) {
			(*pr)("  ext_refcnt=%u, ext_buf=%p, ext_size=%zd, ext_free=%p, ext_arg=%p\n",
			    m->m_ext.ext_refcnt, (void *)m->m_ext.ext_buf,
			    (ssize_t)m->m_ext.ext_size, (void *)(uintptr_t)m->m_ext.ext_free.v,
			    (void *)m->m_ext.ext_arg);
			if (m->m_flags & M_EXT_PAGES) {
				// Rounded up to whole pages: with 4096-byte pages, 5000 bytes make 2. The loop
				// also stops at M_EXT_MAXPAGES, the bound it keeps on ext_pgs.
				int pages = (int)((m->m_ext.ext_size + PAGE_SIZE - 1) / PAGE_SIZE);
				(*pr)("  pages:");
				for (int i = 0; i < pages && i < M_EXT_MAXPAGES; i++)
					(*pr)(" %p", (void *)m->m_ext.ext_pgs[i]);
				(*pr)("\n");
			}
		}
		if (!chain)
			break;
	}
}
