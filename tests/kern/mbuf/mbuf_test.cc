// Mbuf chains: copies, pointers into chains, splits, pull-downs in shared
// clusters, the life of shared storage, trimming, tags and kern.mbuf.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/pool.h"
#include "sys/sysctl.h"
#include "sys/mbuf.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_allocfail.h"
#include "tests/kern/proc/proc_env.h"

// The memory of a 64 MiB board, which the VM system would count.
int physmem = 16384;
int nkmempages = 16384;

namespace {

void
boot()
{
	proc_boot(false);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "kern",
	    nullptr, nullptr, 0, nullptr, 0, CTL_KERN, CTL_EOL);
	mbinit();
}

// A packet of n mbufs of len bytes each, byte i of the packet = i.
struct mbuf *
packet(int n, int len)
{
	struct mbuf *top = m_gethdr(M_WAIT, MT_DATA), *m = top;
	int v = 0;
	for (int i = 0; i < n; i++) {
		if (i > 0) {
			m->m_next = m_get(M_WAIT, MT_DATA);
			m = m->m_next;
		}
		m->m_len = len;
		for (int j = 0; j < len; j++)
			mtod(m, uint8_t *)[j] = (uint8_t)v++;
	}
	top->m_pkthdr.len = n * len;
	return top;
}

int
chain_count(struct mbuf *m)
{
	int n = 0;
	for (; m != nullptr; m = m->m_next)
		n++;
	return n;
}

int
mbuf_sysctl(int node, void *old, size_t *oldlen, const void *nw, size_t newlen);

// Mbufs of every type counted out, as kern.mbuf.stats shows them.
unsigned int
mbufs_out()
{
	struct mbstat ms;
	size_t len = sizeof(ms);
	mbuf_sysctl(6, &ms, &len, nullptr, 0);
	unsigned int n = 0;
	for (int i = 0; i < 256; i++)
		n += ms.m_mtypes[i];
	return n;
}

int ext_frees;
void
count_free(struct mbuf *m, void *buf, size_t, void *)
{
	ext_frees++;
	free(buf, M_TEMP);
	m->m_ext_ref = m;
	pool_cache_put(mb_cache, m);
}

int
mbuf_sysctl(int node, void *old, size_t *oldlen, const void *nw, size_t newlen)
{
	int name[3] = {CTL_KERN, 39, node};
	return old_sysctl(name, 3, old, oldlen, const_cast<void *>(nw), newlen, nullptr);
}

} // namespace

KTEST(mbuf, copies_pointers_and_splits)
{
	boot();
	struct mbuf *m = packet(3, 100);

	struct mbuf *c = m_copym(m, 0, M_COPYALL, M_WAIT);
	KT_ASSERT(c != nullptr);
	KT_EXPECT((c->m_flags & M_PKTHDR) != 0);
	KT_EXPECT_EQ(c->m_pkthdr.len, 300);
	KT_EXPECT_EQ(m_length(c), 300);
	m_freem(c);
	c = m_copym(m, 150, M_COPYALL, M_WAIT);
	KT_EXPECT((c->m_flags & M_PKTHDR) == 0);
	KT_EXPECT_EQ(m_length(c), 150);
	KT_EXPECT_EQ(mtod(c, uint8_t *)[0], 150);
	m_freem(c);

	int off = -1;
	struct mbuf *last = m->m_next->m_next;
	KT_EXPECT(m_getptr(m, 300, &off) == last);
	KT_EXPECT_EQ(off, 100);
	KT_EXPECT(m_getptr(m, 301, &off) == nullptr);
	KT_EXPECT(m_getptr(m, 150, &off) == m->m_next);
	KT_EXPECT_EQ(off, 50);

	// At a boundary: with a header, a new empty header mbuf leads the tail.
	struct mbuf *second = m->m_next;
	struct mbuf *t = m_split(m, 100, M_WAIT);
	KT_ASSERT(t != nullptr);
	KT_EXPECT((t->m_flags & M_PKTHDR) != 0);
	KT_EXPECT_EQ(t->m_len, 0);
	KT_EXPECT(t->m_next == second);
	KT_EXPECT_EQ(t->m_pkthdr.len, 200);
	KT_EXPECT_EQ(m->m_pkthdr.len, 100);
	KT_EXPECT(m->m_next == nullptr);
	// Without a header: the following mbufs themselves, nothing shared.
	struct mbuf *u = m_split(second, 100, M_WAIT);
	KT_EXPECT(u == last);
	KT_EXPECT(second->m_next == nullptr);
	m_freem(u);
	m_freem(t);
	m_freem(m);
}

KTEST(mbuf, shared_storage_lives_until_its_last_sharer)
{
	boot();
	unsigned int start = mbufs_out();
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	void *buf = malloc(1000, M_TEMP, M_WAITOK);
	m_extadd(m, buf, 1000, count_free, nullptr);
	m->m_len = 1000;
	m->m_pkthdr.len = 1000;
	struct mbuf *c1 = m_copym(m, 0, M_COPYALL, M_WAIT);
	struct mbuf *c2 = m_copym(m, 10, 20, M_WAIT);
	KT_EXPECT(c1->m_ext_ref == m && c2->m_ext_ref == m);
	KT_EXPECT_EQ(m->m_ext_storage.ext_refcnt, 3u);
	KT_EXPECT(M_READONLY(c2));
	m_freem(m);	// the owner stays while others share
	KT_EXPECT_EQ(ext_frees, 0);
	// Uncounted, but its descriptor still holds the sharers' count.
	KT_EXPECT_EQ(mbufs_out(), start + 2);
	KT_EXPECT_EQ(c1->m_ext.ext_refcnt, 2u);
	KT_EXPECT_EQ(m->m_type, MT_DATA);
	m_freem(c1);
	KT_EXPECT_EQ(ext_frees, 0);
	m_freem(c2);
	KT_EXPECT_EQ(ext_frees, 1);
	KT_EXPECT_EQ(mbufs_out(), start);
}

// A deep copy of data held in external storage larger than a cluster (an
// Ethernet port's receive buffers): every piece fits the new mbuf.
KTEST(mbuf, a_deep_copy_of_large_external_storage_is_whole_and_in_bounds)
{
	boot();
	ext_frees = 0;
	static const int sizes[] = {1500, 3000, 9000};
	for (int n : sizes) {
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		uint8_t *buf = (uint8_t *)malloc(9216, M_TEMP, M_WAITOK);
		for (int i = 0; i < n; i++)
			buf[i] = (uint8_t)(i * 13 + n);
		m_extadd(m, buf, 9216, count_free, nullptr);
		m->m_len = m->m_pkthdr.len = n;
		struct mbuf *c = m_dup(m, 0, n, M_DONTWAIT);
		KT_ASSERT(c != nullptr);
		KT_EXPECT_EQ(c->m_pkthdr.len, n);
		int total = 0;
		for (struct mbuf *x = c; x != nullptr; x = x->m_next) {
			KT_EXPECT(x->m_len > 0);
			KT_EXPECT(M_TRAILINGSPACE(x) >= 0);
			total += x->m_len;
		}
		KT_EXPECT_EQ(total, n);
		static uint8_t back[9000];
		m_copydata(c, 0, n, back);
		KT_EXPECT_EQ(memcmp(back, buf, (size_t)n), 0);
		m_freem(c);
		m_freem(m);
	}
	KT_EXPECT_EQ(ext_frees, 3);
}

KTEST(mbuf, pulldown_in_a_shared_cluster_gives_a_private_copy)
{
	boot();
	unsigned int start = mbufs_out();
	struct mbuf *m = m_getcl(M_WAIT, MT_DATA, M_PKTHDR);
	for (int i = 0; i < 1000; i++)
		mtod(m, uint8_t *)[i] = (uint8_t)i;
	m->m_len = m->m_pkthdr.len = 1000;
	struct mbuf *other = m_copym(m, 0, M_COPYALL, M_WAIT);
	int off = -1;
	struct mbuf *n = m_pulldown(m, 100, 50, &off);
	KT_ASSERT(n != nullptr);
	KT_EXPECT(n != m);
	KT_EXPECT(m->m_next == n);
	KT_EXPECT_EQ(off, 0);
	KT_EXPECT(!M_READONLY(n));
	KT_EXPECT_EQ(mtod(n, uint8_t *)[0], 100);
	mtod(n, uint8_t *)[0] = 0xaa;
	KT_EXPECT_EQ(mtod(other, uint8_t *)[100], 100);
	KT_EXPECT_EQ(m->m_len, 100);
	KT_EXPECT_EQ(other->m_len, 1000);
	KT_EXPECT_EQ(m_length(m), 1000);
	m_freem(m);
	m_freem(other);
	KT_EXPECT_EQ(mbufs_out(), start);
}

KTEST(mbuf, overtrimming_and_tags)
{
	boot();
	struct mbuf *m = packet(3, 50);
	m_adj(m, -1000);
	KT_EXPECT_EQ(m->m_pkthdr.len, 0);
	KT_EXPECT_EQ(chain_count(m), 3);
	KT_EXPECT_EQ(m_length(m), 0);
	m_freem(m);
	m = packet(2, 50);
	m_adj(m, 1000);
	KT_EXPECT_EQ(m->m_pkthdr.len, 0);
	KT_EXPECT_EQ(chain_count(m), 2);
	m_freem(m);

	struct mbuf *a = m_gethdr(M_WAIT, MT_DATA), *b = m_gethdr(M_WAIT, MT_DATA);
	m_tag_prepend(a, m_tag_get(PACKET_TAG_VLAN, 4, M_WAITOK));
	m_tag_prepend(a, m_tag_get(PACKET_TAG_ENCAP, 4, M_WAITOK));
	m_tag_prepend(b, m_tag_get(PACKET_TAG_PF, 8, M_WAITOK));
	*(uint32_t *)m_tag_data(m_tag_find(a, PACKET_TAG_VLAN, nullptr)) = 7;
	KT_EXPECT_EQ(m_tag_copy_chain(b, a), 1);
	KT_EXPECT(m_tag_find(b, PACKET_TAG_PF, nullptr) == nullptr);
	struct m_tag *t = m_tag_first(b);
	KT_ASSERT(t != nullptr);
	KT_EXPECT_EQ(t->m_tag_id, PACKET_TAG_ENCAP);
	t = m_tag_next(b, t);
	KT_ASSERT(t != nullptr);
	KT_EXPECT_EQ(t->m_tag_id, PACKET_TAG_VLAN);
	KT_EXPECT_EQ(*(uint32_t *)m_tag_data(t), 7u);
	KT_EXPECT(m_tag_next(b, t) == nullptr);
	m_freem(a);
	m_freem(b);
}

KTEST(mbuf, kern_mbuf_nodes)
{
	boot();
	int v = 0;
	size_t len = sizeof(v);
	KT_EXPECT_EQ(mbuf_sysctl(1, &v, &len, nullptr, 0), 0);
	KT_EXPECT_EQ(v, MSIZE);
	KT_EXPECT_EQ(mbuf_sysctl(3, &v, &len, nullptr, 0), 0);
	KT_EXPECT_EQ(v, 2048);	// 64 MiB / 32 KiB
	KT_EXPECT_EQ(nmbclusters_limit(), 8192);
	int lower = nmbclusters - 1, above = nmbclusters_limit() + 1, same = nmbclusters,
	    neg = -1;
	KT_EXPECT_EQ(mbuf_sysctl(3, nullptr, nullptr, &lower, sizeof(int)), EINVAL);
	KT_EXPECT_EQ(mbuf_sysctl(3, nullptr, nullptr, &above, sizeof(int)), EINVAL);
	KT_EXPECT_EQ(mbuf_sysctl(3, nullptr, nullptr, &same, sizeof(int)), 0);
	KT_EXPECT_EQ(mbuf_sysctl(4, nullptr, nullptr, &neg, sizeof(int)), EINVAL);

	struct mbstat before, after;
	len = sizeof(before);
	KT_EXPECT_EQ(mbuf_sysctl(6, &before, &len, nullptr, 0), 0);
	KT_EXPECT_EQ(len, sizeof(struct mbstat));
	mbstat_type_add(MT_FTABLE, 65536 + 5);
	struct mbuf *m = m_get(M_WAIT, MT_DATA);
	KT_EXPECT_EQ(mbuf_sysctl(6, &after, &len, nullptr, 0), 0);
	KT_EXPECT_EQ(after.m_mtypes[MT_FTABLE], (uint16_t)(before.m_mtypes[MT_FTABLE] + 5));
	KT_EXPECT_EQ(after.m_mtypes[MT_DATA], before.m_mtypes[MT_DATA] + 1);
	KT_EXPECT_EQ(after.m_mbufs, 0u);
	m_free(m);
}

// Pulling up at the bounds: exactly the packet's length or the largest
// header room gives one mbuf holding that many bytes in order, the chain
// whole behind it; one byte more than either frees the chain and counts a
// failure; a first mbuf already long enough comes back as it was.
KTEST(mbuf, pullup_at_the_packet_length_and_the_header_room)
{
	boot();
	extern u_int MPFail;
	static const struct {
		const char *what;
		int n, len, pull;
		bool ok, same;	// same: the first mbuf itself comes back
	} cases[] = {
		{"the packet's length", 3, 20, 60, true, false},
		{"a byte past the packet", 3, 20, 61, false, false},
		{"the first mbuf's length", 3, 20, 20, true, true},
		{"a byte past the first mbuf", 3, 20, 21, true, false},
		{"the header room", 8, 40, (int)MHLEN, true, false},
		{"a byte past the header room", 8, 40, (int)MHLEN + 1, false, false},
	};
	for (const auto &k : cases) {
		const bool failed = ktest_failed();
		struct mbuf *m = packet(k.n, k.len);
		const int total = k.n * k.len;
		const u_int fails = MPFail;
		struct mbuf *p = m_pullup(m, k.pull);
		KT_EXPECT_EQ(p != nullptr, k.ok);
		KT_EXPECT_EQ(MPFail - fails, k.ok ? 0u : 1u);
		if (p != nullptr) {
			if (k.same)
				KT_EXPECT(p == m);
			KT_EXPECT_GE(p->m_len, k.pull);
			KT_EXPECT(p->m_flags & M_PKTHDR);
			KT_EXPECT_EQ(p->m_pkthdr.len, total);
			KT_EXPECT_EQ(m_length(p), total);
			bool in_order = true;
			for (int i = 0; i < total; i++) {
				uint8_t c;
				m_copydata(p, i, 1, &c);
				in_order = in_order && c == (uint8_t)i;
			}
			KT_EXPECT(in_order);
			m_freem(p);
		}
		if (!failed && ktest_failed())
			ktest_fail(__FILE__, __LINE__, k.what);
	}
}

// The getters that do not wait come back empty when their mbuf or their
// cluster cannot be had, with nothing left out; the next request succeeds.
KTEST(mbuf, getters_that_do_not_wait_fail_whole_and_recover)
{
	boot();
	struct {
		u_int nth;	// the request to fail: 1 the mbuf, 2 the cluster
		bool hdr, cluster;
	} cases[] = {
		// m_get, m_gethdr, then m_getcl's mbuf and its cluster
		{1, false, false},
		{1, true, false},
		{1, true, true},
		{2, true, true},
		{2, false, true},
	};
	const unsigned int out = mbufs_out();
	const struct ktest_mem_out before = ktest_mem_out();
	for (auto &tc : cases) {
		ktest_allocfail_nth(tc.nth);
		struct mbuf *m = tc.cluster ? m_getcl(M_DONTWAIT, MT_DATA, tc.hdr ? (int)M_PKTHDR : 0)
		    : tc.hdr ? m_gethdr(M_DONTWAIT, MT_DATA) : m_get(M_DONTWAIT, MT_DATA);
		KT_EXPECT_EQ(ktest_allocfail_seen(), tc.nth);
		KT_EXPECT_EQ(ktest_allocfail_off(), 1u);
		KT_EXPECT(m == nullptr);
		KT_EXPECT_EQ(mbufs_out(), out);
		KT_EXPECT_MEM_OUT(before);
		m = m_getcl(M_DONTWAIT, MT_DATA, M_PKTHDR);
		KT_ASSERT(m != nullptr);
		KT_EXPECT((m->m_flags & M_EXT) != 0);
		m_freem(m);
	}

	// m_clget on an mbuf of the caller's: the mbuf stays as it was.
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	KT_ASSERT(m != nullptr);
	ktest_allocfail_nth(1);
	KT_EXPECT(m_clget(m, M_DONTWAIT) == nullptr);
	KT_EXPECT_EQ(ktest_allocfail_off(), 1u);
	KT_EXPECT_EQ(m->m_flags & M_EXT, 0);
	KT_EXPECT(m->m_data == m->m_pktdat);
	KT_EXPECT(m_clget(m, M_DONTWAIT) != nullptr);
	m_freem(m);
	KT_EXPECT_EQ(mbufs_out(), out);
	KT_EXPECT_MEM_OUT(before);
}
