// IPcomp over the software driver's Deflate: payloads python's zlib
// deflated, inflated and delivered; what the kernel compresses back
// through its own input; the minimum length, useless compression, the
// CPI on the wire, nested headers and a deflate bomb.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "net/if.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "netinet/ip_icmp.h"
#include "netinet6/ip6.h"
#include "netinet6/ip6_var.h"
#include "netinet6/icmp6.h"
#include "netipsec/ipsec.h"
#include "netipsec/key.h"
#include "netipsec/xform.h"
#include "lib/libkern/libkern.h"
#include "tests/netipsec/ipsec_env.h"
#include "tests/netipsec/key_env.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_allocfail.h"

#include "tests/netipsec/esp_vectors.inc"

namespace {

// Copies the packet into one mbuf, so the constant vectors stay untouched and can be delivered
// again. Both allocations may wait. A length above MHLEN gets a cluster, and len must fit in that,
// since nothing here chains a second mbuf.
struct mbuf *
from_bytes(const uint8_t *b, int len)
{
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	if (len > MHLEN)
		m_clget(m, M_WAIT);
	memcpy(mtod(m, char *), b, (size_t)len);
	m->m_len = m->m_pkthdr.len = len;
	return m;
}

// The destination picks the direction: ENV_OURS makes an inbound SA from the peer, any other value
// one with ENV_OURS as source. The same arguments describe the SA again when it is deleted.
env_sa
comp_sa(uint32_t spi, uint32_t dst, uint32_t flags = 0)
{
	env_sa s;
	s.satype = SADB_X_SATYPE_IPCOMP;
	s.spi = spi;
	s.src = dst == ENV_OURS ? ENV_PEER : ENV_OURS;
	s.dst = dst;
	s.enc = SADB_X_CALG_DEFLATE;
	s.enc_key = false;
	s.replay = 0;
	s.flags = flags;
	return s;
}

// The data of the echo reply our ICMP sent, or -1 without one.
int
reply_data(uint8_t *data, int max)
{
	// Takes one packet off the sent queue and frees it below, so a second call sees the next
	// packet, not this one.
	struct mbuf *out = ipsec_env_sent();
	if (out == nullptr)
		return -1;
	uint8_t type;
	m_copydata(out, 20, 1, &type);
	// 20 bytes of IP header and 8 of ICMP header come before the data: a 128 byte reply carries
	// 100.
	int n = out->m_pkthdr.len - 28;
	// A packet that is no echo reply, or whose data would overrun the buffer, gives -2, which
	// callers can tell from the -1 of nothing sent.
	if (type != ICMP_ECHOREPLY || n > max)
		n = -2;
	else
		m_copydata(out, 28, n, data);
	m_freem(out);
	return n;
}

// For packets with a plain 20 byte IP header. Settling before the return lets callers look for the
// reply or the counters at once.
void
deliver(struct mbuf *m)
{
	ipsec4_common_input(m, 20, IPSEC_PROTO_IPCOMP);
	ipsec_env_settle();
}

struct mbuf *
echo4(uint32_t src, uint32_t dst, const uint8_t *data, int n)
{
	struct mbuf *m = ipsec_env_packet4(src, dst, IPPROTO_ICMP, 8 + n, 0);
	// The checksum bytes must be 0 while the sum is taken.
	uint8_t h[8] = {ICMP_ECHO, 0, 0, 0, 0x42, 0x42, 0, 9};
	m_copyback(m, 20, 8, h);
	m_copyback(m, 28, n, data);
	// in_cksum sums from the start of the chain it is given, so it gets a copy that begins at the
	// ICMP header. The result goes in at 22, the checksum field 2 bytes into that header, in the
	// byte order in_cksum left it.
	struct mbuf *t = m_copym(m, 20, 8 + n, M_WAIT);
	const uint16_t sum = (uint16_t)in_cksum(t, 8 + n);
	m_freem(t);
	m_copyback(m, 22, 2, &sum);
	return m;
}

} // namespace

KTEST(ipcomp, inflates_what_zlib_deflated_and_refuses_nesting_and_bombs)
{
	ipsec_env_boot();
	KT_ASSERT(ipsec_env_add(comp_sa(2, ENV_OURS)) == 0);
	struct icase {
		int counter;		// -1: delivered
	} cases[] = {{-1}, {IPCOMP_STAT_HDROPS}, {IPCOMP_STAT_TOOBIG}};
	// Cases and vectors are paired by index: the first must be answered, the second must raise
	// HDROPS and the third TOOBIG, both without an answer. Reordering the vectors breaks the
	// pairing.
	for (int i = 0; i < 3; i++) {
		const ipcomp_vector &v = ipcomp_vectors[i];
		// The -1 of the delivered case is no counter index and must not reach ipcompstat_get.
		const uint64_t before = cases[i].counter >= 0 ? ipcompstat_get(cases[i].counter) : 0;
		deliver(from_bytes(v.packet, v.len));
		static uint8_t got[400];
		const int n = reply_data(got, sizeof(got));
		if (cases[i].counter < 0) {
			// The length is compared first, so memcmp runs on a reply of the expected size. It
			// covers the first 19 bytes, one run of the phrase with its trailing space.
			if (n != v.datalen || memcmp(got, "compress me please ", 19) != 0)
				ktest_fail_values(__FILE__, __LINE__, v.what, n, v.datalen);
		} else {
			KT_EXPECT_EQ(n, -1);
			KT_EXPECT_EQ(ipcompstat_get(cases[i].counter) - before, 1u);
		}
	}
}

KTEST(ipcomp, output_compresses_only_what_is_long_enough_and_shrinks)
{
	ipsec_env_boot();
	const env_req req[] = {{IPSEC_PROTO_IPCOMP, IPSEC_MODE_TRANSPORT, IPSEC_LEVEL_REQUIRE}};
	struct secpolicy *sp = ipsec_env_policy(req, 1);
	KT_ASSERT(sp != nullptr);
	// counter must rise by exactly one in its case. payload may not exceed 400, the size of the
	// buffers below. In the raw case the SPI 0x12345 does not fit the 16 bit CPI, and 0x12345 &
	// 0xffff leaves 0x2345.
	struct ocase {
		const char *what;
		uint32_t spi, flags;
		int payload;		// bytes after the IP header
		bool text;		// compressible, else a pseudo-random run
		int counter;
		bool compressed;
		uint16_t cpi;
	} cases[] = {
	    {"89 bytes go out as they are", 2, 0, 89, true, IPCOMP_STAT_MINLEN, false, 0},
	    {"90 bytes are offered and shrink", 2, 0, 90, true, IPCOMP_STAT_OUTPUT, true, 2},
	    {"noise does not shrink", 2, 0, 400, false, IPCOMP_STAT_USELESS, false, 0},
	    {"raw CPI: the low 16 bits of the SPI", 0x12345, SADB_X_EXT_RAWCPI, 300, true,
		IPCOMP_STAT_OUTPUT, true, 0x2345},
	};
	uint32_t lcg = 12345;
	for (const auto &c : cases) {
		KT_ASSERT(ipsec_env_add(comp_sa(c.spi, ENV_PEER, c.flags)) == 0);
		uint8_t data[400];
		for (int i = 0; i < c.payload; i++) {
			// The low byte of such a generator repeats after 256 steps, so 400 of them would hold
			// a repeat Deflate can use. Bits 16 to 23 have a far longer period. The fixed seed
			// gives the same noise on each run.
			lcg = lcg * 1103515245u + 12345u;
			data[i] = c.text ? (uint8_t)"abcdefgh"[i % 8] : (uint8_t)(lcg >> 16);
		}
		const uint64_t before = ipcompstat_get(c.counter);
		struct mbuf *m = ipsec_env_packet4(ENV_OURS, ENV_PEER, IPPROTO_UDP, c.payload, 0);
		m_copyback(m, 20, c.payload, data);
		KT_EXPECT_EQ(ipsec4_process_packet(m, sp->requests, 0, 0), 0);
		ipsec_env_settle();
		KT_EXPECT_EQ(ipcompstat_get(c.counter) - before, 1u);
		struct mbuf *out = ipsec_env_sent();
		KT_ASSERT(out != nullptr);
		struct ip ip;
		m_copydata(out, 0, sizeof(ip), &ip);
		// The length in the IP header must follow the packet whether it shrank or not.
		KT_EXPECT_EQ(ntohs(ip.ip_len), out->m_pkthdr.len);
		KT_EXPECT_EQ(ip.ip_p, c.compressed ? (int)IPSEC_PROTO_IPCOMP : (int)IPPROTO_UDP);
		if (c.compressed) {
			uint8_t h[4];
			m_copydata(out, 20, 4, h);
			KT_EXPECT_EQ(h[0], IPPROTO_UDP);
			KT_EXPECT_EQ(h[1], 0);
			KT_EXPECT_EQ((h[2] << 8 | h[3]), c.cpi);
			// The 4 byte IPcomp header counts against the gain: for 90 bytes the whole packet must
			// stay below 110, so the Deflate data may take 85 at most.
			KT_EXPECT(out->m_pkthdr.len < 20 + c.payload);
		} else {
			// A packet left uncompressed carries no IPcomp header at all: same length, same
			// protocol, same bytes.
			KT_EXPECT_EQ(out->m_pkthdr.len, 20 + c.payload);
			uint8_t b[400];
			m_copydata(out, 20, c.payload, b);
			KT_EXPECT(memcmp(b, data, (size_t)c.payload) == 0);
		}
		m_freem(out);
		// Three cases share SPI 2, so each SA has to go before the next is added.
		KT_EXPECT_EQ(ipsec_env_delete(comp_sa(c.spi, ENV_PEER, c.flags)), 0);
	}
	KEY_FREESP(&sp);
}

KTEST(ipcomp, kernel_packets_inflate_to_exactly_what_was_sent)
{
	ipsec_env_boot();
	const env_req req[] = {{IPSEC_PROTO_IPCOMP, IPSEC_MODE_TRANSPORT, IPSEC_LEVEL_REQUIRE}};
	struct secpolicy *sp = ipsec_env_policy(req, 1);
	KT_ASSERT(ipsec_env_add(comp_sa(2, ENV_PEER)) == 0);
	KT_ASSERT(ipsec_env_add(comp_sa(2, ENV_OURS)) == 0);
	const int sizes[] = {120, 700, 1400};
	// The digits repeat every 10 bytes, which compresses well, but move up by one every 97: byte
	// 96 is '6', byte 97 is '7' + 1 = '8'. A block inflated to the wrong place therefore tends to
	// show in the compare.
	for (int n : sizes) {
		static uint8_t data[1400];
		for (int i = 0; i < n; i++)
			data[i] = (uint8_t)("0123456789"[i % 10] + (i / 97));
		KT_EXPECT_EQ(ipsec4_process_packet(echo4(ENV_OURS, ENV_PEER, data, n), sp->requests, 0, 0), 0);
		ipsec_env_settle();
		struct mbuf *m = ipsec_env_sent();
		KT_ASSERT(m != nullptr);
		struct ip ip;
		m_copydata(m, 0, sizeof(ip), &ip);
		KT_EXPECT_EQ(ip.ip_p, IPSEC_PROTO_IPCOMP);
		// No ICV covers the addresses: turned around as the peer's.
		ip.ip_src.s_addr = htonl(ENV_PEER);
		// Source and destination merely change places. The IP checksum is a sum that does not
		// depend on the order of its words, so it needs no update.
		ip.ip_dst.s_addr = htonl(ENV_OURS);
		m_copyback(m, 0, sizeof(ip), &ip);
		// Tags attached on the way out must not go along into the input, where the packet stands
		// for one fresh from the peer.
		m_tag_delete_chain(m, nullptr);
		deliver(m);
		// Larger than the largest payload, so that a reply somewhat too long is reported with its
		// real length instead of -2.
		static uint8_t got[1500];
		const int r = reply_data(got, sizeof(got));
		if (r != n || memcmp(got, data, (size_t)n) != 0)
			ktest_fail_values(__FILE__, __LINE__, "round trip (sent, got)", n, r);
	}
	KEY_FREESP(&sp);
}

// Over IPv6 alike: what the kernel compresses toward fd00::2 comes back
// in, turned around, and inflates to the echo request it was.
KTEST(ipcomp, ipv6_kernel_packets_inflate_to_the_request_sent)
{
	ipsec_env_inet6_peer();
	// Both SAs have SPI 2 and differ in their addresses: the packet leaves under out and returns
	// under in. The IPv6 addresses are set below.
	env_sa out = comp_sa(2, 0), in = comp_sa(2, 0);
	out.v6 = in.v6 = true;
	out.src6 = 1;
	out.dst6 = 2;
	in.src6 = 2;
	in.dst6 = 1;
	KT_ASSERT(ipsec_env_add(out) == 0);
	KT_ASSERT(ipsec_env_add(in) == 0);
	const env_req req[] = {{IPSEC_PROTO_IPCOMP, IPSEC_MODE_TRANSPORT, IPSEC_LEVEL_REQUIRE}};
	struct secpolicy *sp = ipsec_env_policy(req, 1, true);
	KT_ASSERT(sp != nullptr);
	constexpr int n = 700;
	struct mbuf *m = ipsec_env_packet6(1, 2, IPPROTO_ICMPV6, nullptr, 0, 8 + n, 0);
	uint8_t h[8] = {ICMP6_ECHO_REQUEST, 0, 0, 0, 0x42, 0x42, 0, 9};
	m_copyback(m, 40, 8, h);
	static uint8_t data[n];
	for (int i = 0; i < n; i++)
		data[i] = (uint8_t)("0123456789"[i % 10] + (i / 97));
	m_copyback(m, 48, n, data);
	// Unlike ICMP over IPv4, this sum also covers the IPv6 addresses. It is taken after the data
	// is in place and with the checksum field still 0, and must be stored before the packet is
	// compressed.
	const uint16_t sum = (uint16_t)in6_cksum(m, IPPROTO_ICMPV6, 40, 8 + n);
	m_copyback(m, 42, 2, &sum);
	// Read before the output, since the check at the end counts both directions.
	const uint64_t decomp = ipcompstat_get(IPCOMP_STAT_HIST + (int)SADB_X_CALG_DEFLATE);
	KT_EXPECT_EQ(ipsec6_process_packet(m, sp->requests), 0);
	ipsec_env_settle();
	struct mbuf *c = ipsec_env_sent();
	KT_ASSERT(c != nullptr);
	struct ip6_hdr ip6;
	m_copydata(c, 0, sizeof(ip6), &ip6);
	KT_EXPECT_EQ(ip6.ip6_nxt, IPSEC_PROTO_IPCOMP);
	KT_EXPECT(c->m_pkthdr.len < 48 + n);
	KT_EXPECT_EQ(ntohs(ip6.ip6_plen), c->m_pkthdr.len - 40);
	// The header: the payload's protocol, flags 0, the CPI.
	uint8_t ch[4];
	m_copydata(c, 40, 4, ch);
	KT_EXPECT_EQ(ch[0], IPPROTO_ICMPV6);
	KT_EXPECT_EQ(ch[1], 0);
	KT_EXPECT_EQ(ch[2] << 8 | ch[3], 2);
	// Turned around: from fd00::2 to us.
	struct in6_addr a;
	// The ICMPv6 checksum lies in the compressed data and cannot be corrected here. It still holds
	// because the two addresses just change places, which leaves their sum the same.
	ipsec_env_addr6(&a, 2);
	ip6.ip6_src = a;
	ipsec_env_addr6(&a, 1);
	ip6.ip6_dst = a;
	m_copyback(c, 0, sizeof(ip6), &ip6);
	m_tag_delete_chain(c, nullptr);
	c->m_pkthdr.rcvif = ipsec_env_boot();
	const uint64_t echo = icmp6_stat_get(ICMP6_STAT_INHIST + (int)ICMP6_ECHO_REQUEST);
	int off = 40;
	KT_EXPECT_EQ(ipsec6_common_input(&c, &off, IPSEC_PROTO_IPCOMP), 257);
	ipsec_env_settle();
	KT_EXPECT_EQ(icmp6_stat_get(ICMP6_STAT_INHIST + (int)ICMP6_ECHO_REQUEST) - echo, 1u);

	// One for compressing the packet, one for inflating it.
	KT_EXPECT_EQ(ipcompstat_get(IPCOMP_STAT_HIST + (int)SADB_X_CALG_DEFLATE) - decomp, 2u);
	struct mbuf *o;
	while ((o = ipsec_env_sent()) != nullptr)
		m_freem(o);
	KEY_FREESP(&sp);
}

// Each no-wait allocation on the way of a compressed packet failing in
// turn: the packet is dropped or answered, nothing is kept, and the next
// packet is answered.
KTEST(ipcomp, input_without_memory_keeps_nothing_and_recovers)
{
	ipsec_env_boot();
	KT_ASSERT(ipsec_env_add(comp_sa(2, ENV_OURS)) == 0);
	const ipcomp_vector &v = ipcomp_vectors[0];
	// Once through, so that the paths' caches are made.
	deliver(from_bytes(v.packet, v.len));
	static uint8_t got[400];
	KT_ASSERT_EQ(reply_data(got, sizeof(got)), v.datalen);
	const uint64_t crypto = ipcompstat_get(IPCOMP_STAT_CRYPTO);
	int dropped = 0;
	// Fails the first allocation, then the second, and so on, until a round ends with no failure,
	// which means the path has fewer than nth of them. The bound of 200 stops a loop that would
	// not end.
	for (u_int nth = 1;; nth++) {
		KT_ASSERT(nth < 200);
		// The order matters: the snapshot comes before the packet is built, so that freeing the
		// packet balances out, and the failure is armed after it, so that building it is not hit.
		// The reply is freed by reply_data before memory is compared.
		const struct ktest_mem_out before = ktest_mem_out();
		struct mbuf *m = from_bytes(v.packet, v.len);
		ktest_allocfail_nth(nth);
		deliver(m);
		const u_int failed = ktest_allocfail_off();
		const int n = reply_data(got, sizeof(got));
		ipsec_env_settle();
		if (failed == 0) {
			KT_EXPECT_EQ(n, v.datalen);
			break;
		}
		// Some failures may be survived, but then the answer has to be complete.
		if (n < 0)
			dropped++;
		else
			KT_EXPECT_EQ(n, v.datalen);
		KT_EXPECT_MEM_OUT(before);
	}
	KT_EXPECT(dropped >= 2);
	// The request and its record: counted as crypto failures.
	KT_EXPECT(ipcompstat_get(IPCOMP_STAT_CRYPTO) - crypto >= 2u);
	deliver(from_bytes(v.packet, v.len));
	KT_EXPECT_EQ(reply_data(got, sizeof(got)), v.datalen);
}

// Each no-wait allocation on the way out through IPcomp failing in turn:
// the call fails or the packet is lost, nothing is kept either way, and
// the next packet goes out compressed. The crypto request (two
// allocations) and its record fail the call as crypto failures.
KTEST(ipcomp, output_without_memory_keeps_nothing_and_recovers)
{
	ipsec_env_boot();
	const env_req req[] = {{IPSEC_PROTO_IPCOMP, IPSEC_MODE_TRANSPORT, IPSEC_LEVEL_REQUIRE}};
	struct secpolicy *sp = ipsec_env_policy(req, 1);
	KT_ASSERT(sp != nullptr);
	KT_ASSERT(ipsec_env_add(comp_sa(2, ENV_PEER)) == 0);
	static uint8_t data[300];
	for (int i = 0; i < 300; i++)
		data[i] = (uint8_t)"abcdefgh"[i % 8];
	// Returns 1 when a compressed packet went out, the negated error when the call failed and
	// nothing was sent, and 0 when the call succeeded but the packet was lost.
	auto send = [&]() {
		struct mbuf *m = ipsec_env_packet4(ENV_OURS, ENV_PEER, IPPROTO_UDP, 300, 0);
		m_copyback(m, 20, 300, data);
		const int error = ipsec4_process_packet(m, sp->requests, 0, 0);
		ipsec_env_settle();
		struct mbuf *out = ipsec_env_sent();
		if (out == nullptr)
			return error != 0 ? -error : 0;
		// Room for the 20 byte IP header and the 4 bytes of IPcomp header behind it, which start
		// at h[20].
		uint8_t h[24];
		m_copydata(out, 0, 24, h);
		KT_EXPECT_EQ(h[9], IPSEC_PROTO_IPCOMP);
		KT_EXPECT_EQ(h[20], IPPROTO_UDP);
		KT_EXPECT_EQ((h[22] << 8 | h[23]), SADB_X_CALG_DEFLATE);
		KT_EXPECT_EQ((h[2] << 8 | h[3]), out->m_pkthdr.len);
		KT_EXPECT(out->m_pkthdr.len < 320);
		m_freem(out);
		return 1;
	};
	// Proves the path works before any allocation is made to fail.
	KT_ASSERT_EQ(send(), 1);
	int nobufs = 0;
	uint64_t crypto = 0;
	for (u_int nth = 1;; nth++) {
		KT_ASSERT(nth < 200);
		const struct ktest_mem_out before = ktest_mem_out();
		const uint64_t c0 = ipcompstat_get(IPCOMP_STAT_CRYPTO);
		ktest_allocfail_nth(nth);
		const int r = send();
		const u_int failed = ktest_allocfail_off();
		ipsec_env_settle();
		if (failed == 0) {
			KT_EXPECT_EQ(r, 1);
			break;
		}
		// The crypto counter is added up just for rounds that end in ENOBUFS, so the two totals
		// below can be compared. Other outcomes, such as a silent loss, are checked for leftover
		// memory alone.
		if (r == -ENOBUFS) {
			nobufs++;
			crypto += ipcompstat_get(IPCOMP_STAT_CRYPTO) - c0;
		}
		KT_EXPECT_MEM_OUT(before);
	}
	// An exact count: another allocation on this path that fails the call with ENOBUFS changes it.
	KT_EXPECT_EQ(nobufs, 3);
	KT_EXPECT_EQ(crypto, 3u);
	KT_EXPECT_EQ(send(), 1);
	KT_EXPECT_EQ(ipsec_env_delete(comp_sa(2, ENV_PEER)), 0);
	KEY_FREESP(&sp);
}
