// The transforms' mbuf helpers on chains laid out by hand: copies of
// shared and read-only storage, gaps, trailers and header removal, with
// the IPsec counters each step moves.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/malloc.h"
#include "netipsec/ipsec.h"
#include "netipsec/xform.h"
#include "lib/libkern/libkern.h"
#include "tests/netipsec/key_env.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_console.h"

namespace {

// A packet-header mbuf with len bytes of the pattern starting at seed.
struct mbuf *
hdr_mbuf(int len, uint8_t seed, bool cluster = false)
{
	struct mbuf *m = cluster ? m_getcl(M_WAIT, MT_DATA, M_PKTHDR) : m_gethdr(M_WAIT, MT_DATA);
	for (int i = 0; i < len; i++)
		mtod(m, uint8_t *)[i] = (uint8_t)(seed + i);
	m->m_len = m->m_pkthdr.len = len;
	return m;
}

// Appends a plain (or cluster) mbuf of len pattern bytes.
struct mbuf *
append(struct mbuf *m0, int len, uint8_t seed, bool cluster = false)
{
	struct mbuf *n = cluster ? m_getcl(M_WAIT, MT_DATA, 0) : m_get(M_WAIT, MT_DATA);
	for (int i = 0; i < len; i++)
		mtod(n, uint8_t *)[i] = (uint8_t)(seed + i);
	n->m_len = len;
	struct mbuf *m = m0;
	while (m->m_next != nullptr)
		m = m->m_next;
	m->m_next = n;
	m0->m_pkthdr.len += len;
	return n;
}

int
chain_len(const struct mbuf *m)
{
	int n = 0;
	for (; m != nullptr; m = m->m_next)
		n += m->m_len;
	return n;
}

int
count_mbufs(const struct mbuf *m)
{
	int n = 0;
	for (; m != nullptr; m = m->m_next)
		n++;
	return n;
}

bool
all_writable(const struct mbuf *m)
{
	for (; m != nullptr; m = m->m_next)
		if (M_READONLY(m))
			return false;
	return true;
}

bool
pattern_at(struct mbuf *m, int off, int len, uint8_t seed)
{
	uint8_t b[4096];
	if (len > (int)sizeof(b))
		return false;
	m_copydata(m, off, len, b);
	for (int i = 0; i < len; i++)
		if (b[i] != (uint8_t)(seed + i))
			return false;
	return true;
}

void
boot()
{
	key_env_boot();
}

} // namespace

KTEST(ipsec_mbuf, clone_copies_a_read_only_first_cluster_with_its_header)
{
	boot();
	struct mbuf *m = hdr_mbuf(300, 1, true);
	m->m_flags &= ~M_EXT_RW;	// mapped read-only
	append(m, 0, 0);		// an empty plain mbuf behind it
	append(m, 40, 77);
	KT_ASSERT(M_READONLY(m));
	const uint64_t copied = ipsecstat_get(IPSEC_STAT_CLCOPIED);
	const uint64_t merged = ipsecstat_get(IPSEC_STAT_MBCOALESCED);
	struct mbuf *n = m_clone(m);
	KT_ASSERT(n != nullptr);
	KT_EXPECT(n != m);
	KT_EXPECT(n->m_flags & M_PKTHDR);
	KT_EXPECT(n->m_flags & M_EXT);
	KT_EXPECT(all_writable(n));
	KT_EXPECT_EQ(n->m_pkthdr.len, 340);
	KT_EXPECT_EQ(chain_len(n), 340);
	// The empty and the small mbuf went into the fresh cluster's room.
	KT_EXPECT_EQ(count_mbufs(n), 1);
	KT_EXPECT_EQ(ipsecstat_get(IPSEC_STAT_CLCOPIED) - copied, 1u);
	KT_EXPECT_EQ(ipsecstat_get(IPSEC_STAT_MBCOALESCED) - merged, 2u);
	KT_EXPECT(pattern_at(n, 0, 300, 1));
	KT_EXPECT(pattern_at(n, 300, 40, 77));
	m_freem(n);
}

KTEST(ipsec_mbuf, clone_merges_an_empty_mbuf_even_behind_read_only_storage)
{
	boot();
	// A writable cluster, then a shared (read-only) one, then 0 bytes.
	struct mbuf *m = hdr_mbuf(100, 3, true);
	struct mbuf *src = m_getcl(M_WAIT, MT_DATA, 0);
	memset(mtod(src, char *), 0x44, 64);
	src->m_len = 64;
	struct mbuf *shared = m_copym(src, 0, 64, M_WAIT);
	m->m_next = shared;
	m->m_pkthdr.len += 64;
	append(m, 0, 0);
	KT_ASSERT(M_READONLY(shared));
	const uint64_t cl = ipsecstat_get(IPSEC_STAT_CLCOALESCED);
	const uint64_t mb = ipsecstat_get(IPSEC_STAT_MBCOALESCED);
	struct mbuf *n = m_clone(m);
	KT_ASSERT(n == m);
	KT_EXPECT_EQ(count_mbufs(n), 1);
	KT_EXPECT_EQ(n->m_len, 164);
	KT_EXPECT_EQ(ipsecstat_get(IPSEC_STAT_CLCOALESCED) - cl, 1u);
	KT_EXPECT_EQ(ipsecstat_get(IPSEC_STAT_MBCOALESCED) - mb, 1u);
	KT_EXPECT(pattern_at(n, 0, 100, 3));
	// The shared cluster's owner still holds its bytes.
	KT_EXPECT_EQ(mtod(src, uint8_t *)[63], 0x44);
	m_freem(n);
	m_freem(src);
}

// A plain mbuf is merged into the cluster before it when it fits the
// cluster's room exactly, not when it is one byte longer.
KTEST(ipsec_mbuf, clone_merges_into_exactly_the_room_left)
{
	boot();
	const struct {
		int extra;
		int mbufs;
	} cases[] = {{0, 1}, {1, 2}};
	for (const auto &c : cases) {
		struct mbuf *m = hdr_mbuf(1948, 5, true);
		const int room = (int)M_TRAILINGSPACE(m);
		append(m, room + c.extra, 9);
		const uint64_t mb = ipsecstat_get(IPSEC_STAT_MBCOALESCED);
		struct mbuf *n = m_clone(m);
		KT_ASSERT(n == m);
		KT_EXPECT_EQ(count_mbufs(n), c.mbufs);
		KT_EXPECT_EQ(ipsecstat_get(IPSEC_STAT_MBCOALESCED) - mb, c.mbufs == 1 ? 1u : 0u);
		KT_EXPECT_EQ(n->m_pkthdr.len, 1948 + room + c.extra);
		KT_EXPECT(pattern_at(n, 0, 1948, 5));
		KT_EXPECT(pattern_at(n, 1948, room + c.extra, 9));
		m_freem(n);
	}
}

KTEST(ipsec_mbuf, clone_splits_5000_shared_bytes_into_three_clusters)
{
	boot();
	struct mbuf *m = hdr_mbuf(20, 9);
	struct mbuf *big = m_get(M_WAIT, MT_DATA);
	char *buf = (char *)malloc(5000, M_MBUF, M_WAITOK);
	for (int i = 0; i < 5000; i++)
		buf[i] = (char)(50 + i);
	m_extadd(big, buf, 5000, nullptr, nullptr);
	big->m_len = 5000;
	struct mbuf *share = m_copym(big, 0, 5000, M_WAIT);
	m->m_next = share;
	m->m_pkthdr.len += 5000;
	const uint64_t copied = ipsecstat_get(IPSEC_STAT_CLCOPIED);
	struct mbuf *n = m_clone(m);
	KT_ASSERT(n != nullptr);
	KT_EXPECT(all_writable(n));
	const int lens[] = {20, 2048, 2048, 904};
	struct mbuf *p = n;
	for (int len : lens) {
		KT_ASSERT(p != nullptr);
		KT_EXPECT_EQ(p->m_len, len);
		p = p->m_next;
	}
	KT_EXPECT(p == nullptr);
	KT_EXPECT_EQ(ipsecstat_get(IPSEC_STAT_CLCOPIED) - copied, 3u);
	KT_EXPECT_EQ(n->m_pkthdr.len, 5020);
	uint8_t b[5000];
	m_copydata(n, 20, 5000, b);
	KT_EXPECT(memcmp(b, buf, 5000) == 0);
	m_freem(n);
	m_freem(big);
}

KTEST(ipsec_mbuf, makespace_cases)
{
	boot();
	// first: mbufs of the chain (plain or cluster) with their lengths;
	// skip, hlen; what must come out.
	struct mcase {
		const char *what;
		int first_len;
		bool first_cluster;
		int second_len;		// 0: one mbuf only
		int skip, hlen;
		int out_off;		// offset of the gap in its mbuf
		int gap_index;		// which mbuf of the result holds it
		int inserted;		// mbufs_inserted growth
	} cases[] = {
	    {"room in the mbuf: data moved up", 60, false, 0, 20, 24, 20, 0, 0},
	    {"skip at the end of the packet", 60, false, 40, 100, 16, 40, 1, 0},
	    {"300 bytes move to a cluster, gap behind the cut", 2048, true, 0, 1748, 24, 1748, 0, 1},
	    {"10 bytes move, the gap needs its own mbuf", 2048, true, 0, 2038, 100, 0, 1, 2},
	    {"gap in a full plain mbuf, bytes to a plain one", 200, false, 0, 150, 40, 150, 0, 1},
	};
	for (const auto &c : cases) {
		struct mbuf *m = hdr_mbuf(c.first_len, 1, c.first_cluster);
		if (c.first_cluster)
			m->m_data = m->m_ext.ext_buf + (2048 - c.first_len);
		if (c.first_len > 0 && c.first_cluster)
			for (int i = 0; i < c.first_len; i++)
				mtod(m, uint8_t *)[i] = (uint8_t)(1 + i);
		if (!c.first_cluster && c.first_len == 200)
			m->m_data = (char *)m + MSIZE - 200;	// no trailing room
		if (c.second_len > 0)
			append(m, c.second_len, (uint8_t)(1 + c.first_len));
		const int total = c.first_len + c.second_len;
		const uint64_t ins = ipsecstat_get(IPSEC_STAT_MBINSERTED);
		int off = -1;
		struct mbuf *g = m_makespace(m, c.skip, c.hlen, &off);
		KT_ASSERT(g != nullptr);
		KT_EXPECT_EQ(off, c.out_off);
		struct mbuf *p = m;
		for (int i = 0; i < c.gap_index; i++)
			p = p->m_next;
		KT_EXPECT(p == g);
		KT_EXPECT(off + c.hlen <= g->m_len);
		KT_EXPECT_EQ(m->m_pkthdr.len, total + c.hlen);
		KT_EXPECT_EQ(chain_len(m), total + c.hlen);
		KT_EXPECT_EQ((int)(ipsecstat_get(IPSEC_STAT_MBINSERTED) - ins), c.inserted);
		// The bytes around the gap kept their order.
		KT_EXPECT(pattern_at(m, 0, c.skip, 1));
		KT_EXPECT(pattern_at(m, c.skip + c.hlen, total - c.skip, (uint8_t)(1 + c.skip)));
		m_freem(m);
	}
	// Beyond the chain: nothing.
	struct mbuf *m = hdr_mbuf(30, 0);
	int off;
	KT_EXPECT(m_makespace(m, 31, 8, &off) == nullptr);
	m_freem(m);
}

KTEST(ipsec_mbuf, pad_cases)
{
	boot();
	// Zero and negative lengths free the packet.
	const int bad[] = {0, -3};
	for (int n : bad) {
		struct mbuf *m = hdr_mbuf(10, 0);
		KT_EXPECT(m_pad(m, n) == nullptr);
	}
	struct pcase {
		const char *what;
		int first_len;
		int empties;		// empty mbufs at the end
		int n;
		int mbufs_after;
	} cases[] = {
	    {"room in the only mbuf", 40, 0, 12, 1},
	    {"empty mbufs at the end: the last is extended", 40, 2, 12, 3},
	    {"no room: a new mbuf", 200, 0, 30, 2},
	};
	for (const auto &c : cases) {
		struct mbuf *m = hdr_mbuf(c.first_len, 5);
		for (int i = 0; i < c.empties; i++)
			append(m, 0, 0);
		struct mbuf *last = m;
		while (last->m_next != nullptr)
			last = last->m_next;
		uint8_t *p = (uint8_t *)m_pad(m, c.n);
		KT_ASSERT(p != nullptr);
		memset(p, 0xee, (size_t)c.n);
		KT_EXPECT_EQ(m->m_pkthdr.len, c.first_len + c.n);
		KT_EXPECT_EQ(chain_len(m), c.first_len + c.n);
		KT_EXPECT_EQ(count_mbufs(m), c.mbufs_after);
		if (c.mbufs_after == 1 + c.empties)
			KT_EXPECT_EQ(last->m_len, c.empties > 0 ? c.n : c.first_len + c.n);
		KT_EXPECT(pattern_at(m, 0, c.first_len, 5));
		uint8_t b[64];
		m_copydata(m, c.first_len, c.n, b);
		for (int i = 0; i < c.n; i++)
			KT_EXPECT_EQ(b[i], 0xee);
		m_freem(m);
	}
	// A chain that holds more than its packet length is refused.
	struct mbuf *m = hdr_mbuf(40, 0);
	append(m, 8, 0);
	m->m_pkthdr.len = 40;
	KT_EXPECT(m_pad(m, 4) == nullptr);
}

KTEST(ipsec_mbuf, striphdr_cases)
{
	boot();
	struct scase {
		const char *what;
		int first, second;	// data lengths of the two mbufs
		int skip, hlen;
		int counter;
	} cases[] = {
	    {"inside the first mbuf", 100, 50, 20, 8, IPSEC_STAT_INPUT_MIDDLE},
	    {"at the front of the second", 100, 50, 100, 8, IPSEC_STAT_INPUT_FRONT},
	    {"to the end of the first", 100, 50, 92, 8, IPSEC_STAT_INPUT_END},
	    {"across both mbufs", 100, 50, 96, 12, IPSEC_STAT_INPUT_END},
	    {"at the front of the packet", 100, 50, 0, 20, IPSEC_STAT_INPUT_FRONT},
	};
	for (const auto &c : cases) {
		struct mbuf *m = hdr_mbuf(c.first, 0);
		append(m, c.second, (uint8_t)c.first);
		const int total = c.first + c.second;
		const uint64_t before = ipsecstat_get(c.counter);
		KT_EXPECT_EQ(m_striphdr(m, c.skip, c.hlen), 0);
		KT_EXPECT_EQ(ipsecstat_get(c.counter) - before, 1u);
		KT_EXPECT_EQ(m->m_pkthdr.len, total - c.hlen);
		KT_EXPECT_EQ(chain_len(m), total - c.hlen);
		KT_EXPECT(pattern_at(m, 0, c.skip, 0));
		KT_EXPECT(pattern_at(m, c.skip, total - c.skip - c.hlen, (uint8_t)(c.skip + c.hlen)));
		m_freem(m);
	}
	struct mbuf *m = hdr_mbuf(30, 0);
	KT_EXPECT_EQ(m_striphdr(m, 31, 4), EINVAL);
	m_freem(m);
}

// The alignment report names the first fault of the span it is given: a
// start off a 4-byte boundary, or a piece that is not a multiple of 4
// before the span ends; a sound span says nothing of either, and an offset
// past the chain nothing at all.
KTEST(ipsec_mbuf, alignment_report_names_the_first_fault)
{
	boot();
	const struct {
		int shift;	// of the first mbuf's data
		int first, second;	// the two mbufs' lengths (0: one mbuf)
		int off, len;
		const char *says;	// nullptr: no complaint
	} cases[] = {
	    {0, 16, 0, 0, 16, nullptr}, {1, 16, 0, 0, 8, "addr misaligned"},
	    {2, 16, 0, 0, 8, "addr misaligned"}, {3, 16, 0, 0, 8, "addr misaligned"},
	    {4, 16, 0, 0, 8, nullptr}, {0, 16, 0, 2, 8, "addr misaligned"},
	    {0, 6, 8, 0, 12, "len mismatch 6,"}, {0, 8, 8, 0, 12, nullptr},
	    {0, 6, 8, 0, 6, nullptr}, {0, 10, 8, 2, 12, "addr misaligned"},
	    {0, 10, 8, 4, 12, "len mismatch 6,"}, {0, 12, 8, 4, 12, nullptr},
	};
	void (*saved)(int) = v_putc;
	for (const auto &c : cases) {
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		m->m_data = (char *)(((uintptr_t)mtod(m, char *) + 7) & ~(uintptr_t)7) + c.shift;
		m->m_len = m->m_pkthdr.len = c.first;
		if (c.second > 0) {
			struct mbuf *n = m_get(M_WAIT, MT_DATA);
			n->m_data = (char *)(((uintptr_t)mtod(n, char *) + 7) & ~(uintptr_t)7);
			n->m_len = c.second;
			m->m_next = n;
			m->m_pkthdr.len += c.second;
		}
		ktest_console_capture();
		m_checkalignment("x", m, c.off, c.len);
		v_putc = saved;
		const char *out = ktest_console_captured();
		char head[40];
		snprintf(head, sizeof(head), "x (off %d len %d): ", c.off, c.len);
		KT_EXPECT_EQ(strncmp(out, head, strlen(head)), 0);
		const char *rest = out + strlen(head);
		if (c.says == nullptr)
			KT_EXPECT(strncmp(rest, " [", 2) == 0);
		else
			if (strncmp(rest, c.says, strlen(c.says)) != 0)
				KT_EXPECT_STREQ(rest, c.says);
		KT_EXPECT(out[0] != '\0' && out[strlen(out) - 1] == '\n');
		m_freem(m);
	}
	// Past the chain: nothing at all.
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	m->m_len = m->m_pkthdr.len = 8;
	ktest_console_capture();
	m_checkalignment("x", m, 9, 4);
	v_putc = saved;
	KT_EXPECT_STREQ(ktest_console_captured(), "");
	m_freem(m);
}
