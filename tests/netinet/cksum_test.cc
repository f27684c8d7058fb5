// The checksum over mbuf chains against the RFC 1071 model of
// gen_cksum_cases.py, deferred checksums completed in software, and the
// identification ranges.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/sysctl.h"
#include "sys/mbuf.h"
#include "sys/kmem.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/kern/proc/proc_env.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "sys/arc4random.h"
#include "tests/netinet/cksum_cases.h"

int physmem = 16384;
int nkmempages = 16384;
int ip_do_randomid;
int sb_max = 262144;

// The generator the identification deck draws from (a fixed sequence).
uint32_t
_arc4random(void)
{
	static uint32_t x = 2463534242u;
	x ^= x << 13;
	x ^= x >> 17;
	x ^= x << 5;
	return x;
}

namespace {

void
boot()
{
	proc_boot(false);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "kern",
	    nullptr, nullptr, 0, nullptr, 0, CTL_KERN, CTL_EOL);
	mbinit();
}

// The bytes in mbufs of `piece` bytes each, the first starting `lead`
// bytes into its storage (odd leads put the data at odd addresses);
// pieces fit one mbuf.
struct mbuf *
chain(const uint8_t *p, int n, int piece, int lead)
{
	struct mbuf *top = m_gethdr(M_WAIT, MT_DATA), *m = top;
	top->m_data = (char *)top->m_data + lead;
	int done = 0;
	while (done < n) {
		const int k = n - done < piece ? n - done : piece;
		if (done > 0) {
			m->m_next = m_get(M_WAIT, MT_DATA);
			m = m->m_next;
			m->m_data = (char *)m->m_data + (lead & 1);
		}
		memcpy(mtod(m, uint8_t *), p + done, (size_t)k);
		m->m_len = k;
		done += k;
	}
	top->m_pkthdr.len = n;
	return top;
}

// The same with each piece in external storage of its own (as loaned
// pages and pager windows are), which the sum reads in pieces of its own.
struct mbuf *
ext_chain(const uint8_t *p, int n, int piece, int lead)
{
	struct mbuf *top = nullptr, *last = nullptr;
	for (int done = 0; done < n;) {
		const int k = n - done < piece ? n - done : piece;
		struct mbuf *m = done == 0 ? m_gethdr(M_WAIT, MT_DATA) : m_get(M_WAIT, MT_DATA);
		char *buf = (char *)kmem_alloc((size_t)piece + 1, KM_SLEEP);
		m_extadd(m, buf, (size_t)piece + 1, nullptr, nullptr);
		m->m_data = buf + (lead & 1);
		memcpy(mtod(m, uint8_t *), p + done, (size_t)k);
		m->m_len = k;
		done += k;
		if (last == nullptr)
			top = m;
		else
			last->m_next = m;
		last = m;
	}
	top->m_pkthdr.len = n;
	return top;
}

void
ext_free(struct mbuf *top, int piece)
{
	for (struct mbuf *m = top; m != nullptr; m = m->m_next) {
		kmem_free(m->m_ext_storage.ext_buf, (size_t)piece + 1);
		m->m_flags &= ~(M_EXT | M_EXT_FLAGS);
	}
	m_freem(top);
}

} // namespace

KTEST(in_cksum, odd_offsets_and_odd_mbuf_lengths_match_the_rfc_model)
{
	boot();
	static const struct {
		int piece;
		bool ext;
	} shapes[] = {{1, false}, {3, false}, {7, false}, {64, false}, {150, false},
	    {3, true}, {150, true}, {513, true}, {1500, true}, {4000, true}};
	for (const auto &c : cksum_cases)
		for (const auto &sh : shapes)
			for (int lead = 0; lead < 2; lead++) {
				struct mbuf *m = sh.ext ? ext_chain(c.data, c.size, sh.piece, lead)
				    : chain(c.data, c.size, sh.piece, lead);
				const int r = cpu_in_cksum(m, c.len, c.off, 0);
				KT_EXPECT_EQ(ntohs((uint16_t)r), c.sum);
				if (sh.ext)
					ext_free(m, sh.piece);
				else
					m_freem(m);
			}
}

KTEST(in_cksum, a_short_chain_is_out_of_data)
{
	boot();
	static const uint8_t b[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
	struct mbuf *m = chain(b, 10, 3, 0);
	KT_EXPECT_EQ(cpu_in_cksum(m, 8, 3, 0), -1);
	KT_EXPECT_EQ(in_cksum(m, 11), -1);
	KT_EXPECT_NE(in_cksum(m, 10), -1);
	m_freem(m);
}

// Deferred checksums completed wherever the IPv4 header starts and however
// the chain is cut (sum fields outside the first mbuf); a UDP sum of 0
// goes out as 0xffff, a TCP one as 0. Each result must verify.
KTEST(in_cksum, deferred_checksums_at_any_header_offset_and_a_zero_sum)
{
	boot();
	static const struct {
		int hdroff, piece;
		uint8_t proto;
		bool zero;
	} cases[] = {
		{0, 200, IPPROTO_UDP, false}, {14, 200, IPPROTO_TCP, false},
		{14, 7, IPPROTO_UDP, false}, {3, 11, IPPROTO_TCP, false},
		{0, 200, IPPROTO_UDP, true}, {14, 9, IPPROTO_TCP, true},
		{0, 21, IPPROTO_TCP, true}, {0, 27, IPPROTO_UDP, true},
	};
	for (const auto &c : cases) {
		const bool udp = c.proto == IPPROTO_UDP;
		const int thlen = udp ? 8 : 20, sumoff = udp ? 6 : 16, dlen = 38;
		const int tlen = thlen + dlen, n = c.hdroff + 20 + tlen;
		uint8_t p[200];
		memset(p, 0xa5, sizeof(p));
		struct ip ip;
		memset(&ip, 0, sizeof(ip));
		ip.ip_vhl = 0x45;
		ip.ip_len = htons((uint16_t)(20 + tlen));
		ip.ip_ttl = 64;
		ip.ip_p = c.proto;
		ip.ip_src.s_addr = htonl(0x0a000002);
		ip.ip_dst.s_addr = htonl(0xc0a80101);
		memcpy(p + c.hdroff, &ip, sizeof(ip));
		uint8_t *th = p + c.hdroff + 20;
		memset(th, 0, (size_t)thlen);
		for (int i = 0; i < dlen; i++)
			th[thlen + i] = (uint8_t)(i * 7 + 1);
		th[thlen] = th[thlen + 1] = 0;
		const uint16_t seed = in_cksum_phdr(ip.ip_src.s_addr, ip.ip_dst.s_addr,
		    htons((uint16_t)(tlen + c.proto)));
		memcpy(th + sumoff, &seed, 2);
		const uint32_t data = (20u << 16) | (uint32_t)sumoff;
		const int flags = (int)(M_CSUM_IPv4 | (udp ? M_CSUM_UDPv4 : M_CSUM_TCPv4));
		auto undefer = [&]() {
			struct mbuf *m = chain(p, n, c.piece, 0);
			m->m_pkthdr.csum_flags = (uint32_t)flags;
			m->m_pkthdr.csum_data = data;
			ip_undefer_csum(m, (size_t)c.hdroff, flags);
			KT_EXPECT_EQ(m->m_pkthdr.csum_flags, 0u);
			return m;
		};
		if (c.zero) {
			// The first data word cancels the sum: the complement is 0.
			struct mbuf *m = undefer();
			uint16_t sum;
			m_copydata(m, c.hdroff + 20 + sumoff, 2, &sum);
			memcpy(th + thlen, &sum, 2);
			m_freem(m);
		}
		struct mbuf *m = undefer();
		uint16_t sum;
		m_copydata(m, c.hdroff + 20 + sumoff, 2, &sum);
		if (c.zero)
			KT_EXPECT_EQ(sum, udp ? 0xffff : 0);
		m_adj(m, c.hdroff);
		m = m_pullup(m, 20);
		KT_ASSERT(m != nullptr);
		KT_EXPECT_EQ(in_cksum(m, 20), 0);
		KT_EXPECT_EQ(in4_cksum(m, c.proto, 20, tlen), 0);
		m_freem(m);
		if (c.hdroff != 0 || c.piece < 20)
			continue;
		// The output path's own filling of the transport sum, at the
		// offset past the IP header it was given: a UDP sum of 0 goes
		// out as all ones, a TCP one as 0.
		m = chain(p, n, c.piece, 0);
		m->m_pkthdr.csum_flags = (uint32_t)(udp ? M_CSUM_UDPv4 : M_CSUM_TCPv4);
		m->m_pkthdr.csum_data = (uint32_t)sumoff;
		in_delayed_cksum(m);
		m_copydata(m, 20 + sumoff, 2, &sum);
		if (c.zero)
			KT_EXPECT_EQ(sum, udp ? 0xffff : 0);
		uint8_t out[200];
		m_copydata(m, 0, n, out);
		KT_EXPECT_EQ(memcmp(out, p, (size_t)(20 + sumoff)), 0);
		KT_EXPECT_EQ(memcmp(out + 22 + sumoff, p + 22 + sumoff, (size_t)(n - 22 - sumoff)), 0);
		KT_EXPECT_EQ(in4_cksum(m, c.proto, 20, tlen), 0);
		m_freem(m);
	}
}

KTEST(ip_id, sequential_ranges_wrap_to_one_and_random_ones_do_not_repeat)
{
	boot();
	ip_do_randomid = 0;
	ip_id = 65534;
	KT_EXPECT_EQ(ntohs(ip_newid_range(nullptr, 3)), 1);
	KT_EXPECT_EQ(ip_id, 4);
	KT_EXPECT_EQ(ntohs(ip_newid_range(nullptr, 1)), 4);

	struct ip_idstate *ids = ip_id_init();
	static int32_t seen[65536];
	memset(seen, -1, sizeof(seen));
	for (int i = 0; i < 70000; i++) {
		const uint16_t v = ntohs(ip_randomid(ids, 7));
		KT_ASSERT_NE(v, 0);
		if (seen[v] >= 0)
			KT_ASSERT(i - seen[v] >= 32768);
		seen[v] = i;
	}
	ip_id_fini(ids);
}
