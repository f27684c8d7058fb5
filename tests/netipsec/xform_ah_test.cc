// AH over the software crypto driver: packets a peer built with python's
// hmac (mutable IPv4 fields and options as zeros) verified and delivered;
// the kernel's own packets through its inbound path again; header forms
// and sizes, the sequence wrap, and what input refuses before crypto.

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
#include "netinet6/icmp6.h"
#include "netipsec/ipsec.h"
#include "netipsec/key.h"
#include "netipsec/xform.h"
#include "lib/libkern/libkern.h"
#include "tests/netipsec/ipsec_env.h"
#include "tests/netipsec/key_env.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_console.h"

#include "tests/netipsec/esp_vectors.inc"
#include "tests/netipsec/ah6_packets.h"

namespace {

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

env_sa
ah_sa(uint32_t spi, uint8_t auth, const uint8_t *key, int keylen, uint32_t dst)
{
	env_sa s;
	s.satype = SADB_SATYPE_AH;
	s.spi = spi;
	s.src = dst == ENV_OURS ? ENV_PEER : ENV_OURS;
	s.dst = dst;
	s.auth = auth;
	s.akey = key;
	s.akeylen = keylen;
	return s;
}

// The data of the echo reply our ICMP sent, or -1 without one.
int
reply_data(uint8_t *data, int max)
{
	struct mbuf *out = ipsec_env_sent();
	if (out == nullptr)
		return -1;
	uint8_t vhl, type;
	m_copydata(out, 0, 1, &vhl);
	const int hl = (vhl & 0xf) * 4;
	m_copydata(out, hl, 1, &type);
	int n = out->m_pkthdr.len - hl - 8;
	if (type != ICMP_ECHOREPLY || n > max)
		n = -2;
	else
		m_copydata(out, hl + 8, n, data);
	m_freem(out);
	return n;
}

void
deliver(struct mbuf *m, int hl = 20)
{
	ipsec4_common_input(m, hl, IPSEC_PROTO_AH);
	ipsec_env_settle();
}

struct mbuf *
echo4(uint32_t src, uint32_t dst, const uint8_t *data, int n)
{
	struct mbuf *m = ipsec_env_packet4(src, dst, IPPROTO_ICMP, 8 + n, 0, false, 0x10);
	uint8_t h[8] = {ICMP_ECHO, 0, 0, 0, 0x42, 0x42, 0, 9};
	m_copyback(m, 20, 8, h);
	m_copyback(m, 28, n, data);
	struct mbuf *t = m_copym(m, 20, 8 + n, M_WAIT);
	const uint16_t sum = (uint16_t)in_cksum(t, 8 + n);
	m_freem(t);
	m_copyback(m, 22, 2, &sum);
	return m;
}

const uint8_t K64[64] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
    21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43,
    44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64};

} // namespace

KTEST(ah, verifies_and_delivers_what_a_peer_authenticated)
{
	ipsec_env_boot();
	for (const auto &v : ah_vectors) {
		const int added = ipsec_env_add(ah_sa(v.spi, v.auth, v.akey, v.akeylen, ENV_OURS));
		if (added != 0)
			ktest_fail_values(__FILE__, __LINE__, v.what, added, 0);
		const int hl = (v.packet[0] & 0xf) * 4;
		deliver(from_bytes(v.packet, v.len), hl);
		uint8_t got[64];
		const int n = reply_data(got, sizeof(got));
		if (n != v.datalen || memcmp(got, v.data, (size_t)v.datalen) != 0)
			ktest_fail_values(__FILE__, __LINE__, v.what, n, v.datalen);
	}
	// HMAC-SHA2-256: a 28-byte header whose length byte is 5.
	KT_EXPECT_EQ(ah_vectors[1].packet[20 + 1], 5);
}

KTEST(ah, refuses_bad_icvs_replays_and_wrong_length_bytes_before_crypto)
{
	ipsec_env_boot();
	const ah_vector &v = ah_vectors[0];
	KT_ASSERT(ipsec_env_add(ah_sa(v.spi, v.auth, v.akey, v.akeylen, ENV_OURS)) == 0);
	deliver(from_bytes(v.packet, v.len));
	uint8_t got[64];
	KT_EXPECT_EQ(reply_data(got, sizeof(got)), v.datalen);
	struct rcase {
		const char *what;
		int flip;
		uint8_t xorv;
		int counter;
		bool crypto;		// reaches the crypto service
	} cases[] = {
	    {"the same packet again", -1, 0, AH_STAT_REPLAY, false},
	    {"the first ICV byte changed", 20 + 12, 1, AH_STAT_BADAUTH, true},
	    {"the last ICV byte changed", 20 + 12 + 11, 0x80, AH_STAT_BADAUTH, true},
	    {"one payload byte changed", v.len - 1, 1, AH_STAT_BADAUTH, true},
	    {"the length byte one more", 20 + 1, 1, AH_STAT_BADAUTHL, false},
	};
	uint8_t b[200];
	for (const auto &c : cases) {
		memcpy(b, v.packet, (size_t)v.len);
		if (c.flip >= 0) {
			// The SA afresh, so that sequence number 1 is new to it
			// again: only the changed byte is wrong.
			KT_EXPECT_EQ(ipsec_env_delete(ah_sa(v.spi, v.auth, v.akey, v.akeylen, ENV_OURS)), 0);
			KT_ASSERT(ipsec_env_add(ah_sa(v.spi, v.auth, v.akey, v.akeylen, ENV_OURS)) == 0);
			b[c.flip] ^= c.xorv;
		}
		const uint64_t before = ahstat_get(c.counter);
		const uint64_t hist = ahstat_get(AH_STAT_HIST + v.auth);
		deliver(from_bytes(b, v.len));
		KT_EXPECT_EQ(ahstat_get(c.counter) - before, 1u);
		KT_EXPECT_EQ(ahstat_get(AH_STAT_HIST + v.auth) - hist, c.crypto ? 1u : 0u);
		KT_EXPECT_EQ(ipsec_env_sent_count(), 0);
	}
}

// With the debug switch on, input says what it hands the crypto service.
KTEST(ah, input_tells_the_span_it_hashes_under_debug)
{
	ipsec_env_boot();
	const ah_vector &v = ah_vectors[0];
	KT_ASSERT(ipsec_env_add(ah_sa(v.spi, v.auth, v.akey, v.akeylen, ENV_OURS)) == 0);
	void (*saved)(int) = v_putc;
	ipsec_debug = 1;
	ktest_console_capture();
	deliver(from_bytes(v.packet, v.len));
	v_putc = saved;
	ipsec_debug = 0;
	char want[128];
	snprintf(want, sizeof(want), "ah: hash over %d bytes, skip 20: crda len %d skip 0 inject 32\n",
	    v.len, v.len);
	KT_EXPECT(strstr(ktest_console_captured(), want) != nullptr);
	uint8_t got[64];
	KT_EXPECT_EQ(reply_data(got, sizeof(got)), v.datalen);
}

KTEST(ah, kernel_packets_come_back_through_its_own_input)
{
	ipsec_env_boot();
	const env_req req[] = {{IPSEC_PROTO_AH, IPSEC_MODE_TRANSPORT, IPSEC_LEVEL_REQUIRE}};
	struct secpolicy *sp = ipsec_env_policy(req, 1);
	KT_ASSERT(sp != nullptr);
	struct kcase {
		uint8_t auth;
		int keylen;
		int hlen;
	} cases[] = {{2, 16, 24}, {3, 20, 24}, {5, 32, 28}, {6, 48, 36}, {7, 64, 44}, {8, 20, 24}, {9, 16, 24}};
	uint32_t spi = 0x9300;
	for (const auto &c : cases) {
		KT_ASSERT(ipsec_env_add(ah_sa(++spi, c.auth, K64, c.keylen, ENV_PEER)) == 0);
		uint8_t data[40];
		for (int i = 0; i < 40; i++)
			data[i] = (uint8_t)(spi + i);
		KT_EXPECT_EQ(ipsec4_process_packet(echo4(ENV_OURS, ENV_PEER, data, 40), sp->requests, 0, 0), 0);
		ipsec_env_settle();
		struct mbuf *m = ipsec_env_sent();
		KT_ASSERT(m != nullptr);
		struct ip ip;
		m_copydata(m, 0, sizeof(ip), &ip);
		KT_EXPECT_EQ(ip.ip_p, IPSEC_PROTO_AH);
		KT_EXPECT_EQ(m->m_pkthdr.len, 20 + c.hlen + 48);
		KT_EXPECT_EQ(ntohs(ip.ip_len), m->m_pkthdr.len);
		KT_EXPECT_EQ(ip.ip_tos, 0x10);
		uint8_t ah[12];
		m_copydata(m, 20, 12, ah);
		KT_EXPECT_EQ(ah[0], IPPROTO_ICMP);
		KT_EXPECT_EQ(ah[1], c.hlen / 4 - 2);
		// Reserved and zero, then the SPI and the first sequence number.
		KT_EXPECT_EQ(ah[2], 0);
		KT_EXPECT_EQ(ah[3], 0);
		KT_EXPECT_EQ((uint32_t)(ah[4] << 24 | ah[5] << 16 | ah[6] << 8 | ah[7]), spi);
		KT_EXPECT_EQ((uint32_t)(ah[8] << 24 | ah[9] << 16 | ah[10] << 8 | ah[11]), 1u);
		// The addresses are in the ICV, so the packet goes back in as it
		// left, under the same SA, with a TTL of its own: mutable fields
		// are outside the ICV.
		ip.ip_ttl = 3;
		ip.ip_sum = 0;
		m_copyback(m, 0, sizeof(ip), &ip);
		m_tag_delete_chain(m, nullptr);
		const uint64_t bad = ahstat_get(AH_STAT_BADAUTH), hist = ahstat_get(AH_STAT_HIST + c.auth);
		deliver(m);
		KT_EXPECT_EQ(ahstat_get(AH_STAT_BADAUTH) - bad, 0u);
		KT_EXPECT_EQ(ahstat_get(AH_STAT_HIST + c.auth) - hist, 1u);
		while ((m = ipsec_env_sent()) != nullptr)
			m_freem(m);
	}
	KEY_FREESP(&sp);
}

KTEST(ah, header_forms_sizes_and_the_sequence_wrap)
{
	ipsec_env_boot();
	KT_EXPECT_EQ(ah_hdrsiz(nullptr), 28u);
	const env_req req[] = {{IPSEC_PROTO_AH, IPSEC_MODE_TRANSPORT, IPSEC_LEVEL_REQUIRE}};
	struct secpolicy *sp = ipsec_env_policy(req, 1);
	struct fcase {
		const char *what;
		uint8_t auth;
		int keylen;
		uint32_t flags;
		uint8_t replay;
		size_t hdrsiz;
		bool at_end;		// counter at 0xffffffff
		int result, wrap;
	} cases[] = {
	    {"old style: 8 + 16, no sequence", 2, 16, SADB_X_EXT_OLD, 0, 24, false, 0, 0},
	    {"HMAC-SHA2-256: 12 + 16", 5, 32, 0, 4, 28, false, 0, 0},
	    {"wrap refused without cyclic numbers", 3, 20, 0, 4, 24, true, EINVAL, 1},
	    {"wrap to 0 with cyclic numbers", 3, 20, SADB_X_EXT_CYCSEQ, 4, 24, true, 0, 0},
	};
	uint32_t spi = 0x9400;
	for (const auto &c : cases) {
		env_sa s = ah_sa(++spi, c.auth, K64, c.keylen, ENV_PEER);
		s.flags = c.flags;
		s.replay = c.replay;
		KT_ASSERT(ipsec_env_add(s) == 0);
		struct secasvar *sav = ipsec_env_sav(IPSEC_PROTO_AH, spi, s);
		KT_ASSERT(sav != nullptr);
		KT_EXPECT_EQ(ah_hdrsiz(sav), c.hdrsiz);
		if (c.at_end)
			sav->replay->count = 0xffffffffu;
		const uint64_t wrap = ahstat_get(AH_STAT_WRAP);
		KT_EXPECT_EQ(ipsec4_process_packet(ipsec_env_packet4(ENV_OURS, ENV_PEER, IPPROTO_UDP, 8, 0),
				 sp->requests, 0, 0), c.result);
		ipsec_env_settle();
		KT_EXPECT_EQ((int)(ahstat_get(AH_STAT_WRAP) - wrap), c.wrap);
		struct mbuf *m = ipsec_env_sent();
		KT_EXPECT_EQ(m != nullptr, c.result == 0);
		if (m != nullptr) {
			KT_EXPECT_EQ(m->m_pkthdr.len, 20 + (int)c.hdrsiz + 8);
			if (c.at_end) {
				uint32_t seq;
				m_copydata(m, 28, 4, &seq);
				KT_EXPECT_EQ(seq, 0u);
			}
			m_freem(m);
		}
		KEY_FREESAV(&sav);
		KT_EXPECT_EQ(ipsec_env_delete(s), 0);
	}
	KEY_FREESP(&sp);
}

KTEST(ah, ipv6_extension_headers_before_ah)
{
	ipsec_env_boot();
	env_sa s = ah_sa(0x9500, 3, K64, 20, 0);
	s.v6 = true;
	s.src6 = 2;
	s.dst6 = 1;
	KT_ASSERT(ipsec_env_add(s) == 0);
	// A fragment header in front of AH is no header AH protects.
	uint8_t ext[8 + 24] = {51, 0, 0, 0, 0, 0, 0, 1};
	ext[8] = 17;
	ext[9] = 4;
	const uint32_t spi = htonl(0x9500);
	memcpy(ext + 12, &spi, 4);
	ext[19] = 1;
	struct mbuf *m = ipsec_env_packet6(2, 1, 44, ext, sizeof(ext), 8, 0);
	const uint64_t hd = ahstat_get(AH_STAT_HDROPS);
	int off = 48;
	struct mbuf *mm = m;
	KT_EXPECT_EQ(ipsec6_common_input(&mm, &off, IPSEC_PROTO_AH), 257);
	ipsec_env_settle();
	KT_EXPECT_EQ(ahstat_get(AH_STAT_HDROPS) - hd, 1u);
}

// Over IPv6 the header ends on 8 bytes: HMAC-SHA2-256's 16 bytes take 4
// zero pad bytes, length byte 6, as python's packet has them.
KTEST(ah, ipv6_icv_field_is_padded_to_8_bytes)
{
	ipsec_env_boot();
	const ah_vector &v = ah6_vectors[1];
	env_sa s = ah_sa(v.spi, v.auth, v.akey, v.akeylen, 0);
	s.v6 = true;
	s.src6 = 2;
	s.dst6 = 1;
	KT_ASSERT(ipsec_env_add(s) == 0);
	struct secasvar *sav = ipsec_env_sav(IPSEC_PROTO_AH, v.spi, s);
	KT_ASSERT(sav != nullptr);
	KT_EXPECT_EQ(ah_hdrsiz(sav), 32u);
	KT_EXPECT_EQ(v.packet[40 + 16 + 1], 6);
	const uint64_t echo = icmp6_stat_get(ICMP6_STAT_INHIST + 128);
	const uint64_t badl = ahstat_get(AH_STAT_BADAUTHL), bad = ahstat_get(AH_STAT_BADAUTH);
	struct mbuf *m = from_bytes(v.packet, v.len);
	int off = 40 + 16;
	KT_EXPECT_EQ(ipsec6_common_input(&m, &off, IPSEC_PROTO_AH), 257);
	ipsec_env_settle();
	KT_EXPECT_EQ(ahstat_get(AH_STAT_BADAUTHL) - badl, 0u);
	KT_EXPECT_EQ(ahstat_get(AH_STAT_BADAUTH) - bad, 0u);
	KT_EXPECT_EQ(icmp6_stat_get(ICMP6_STAT_INHIST + 128) - echo, 1u);
	struct mbuf *o;
	while ((o = ipsec_env_sent()) != nullptr)
		m_freem(o);
	KEY_FREESAV(&sav);
}

KTEST(ah, ipv6_hop_by_hop_options_with_mutable_data_count_as_zeros)
{
	ipsec_env_boot();
	const ah_vector &v = ah6_vectors[0];
	env_sa s = ah_sa(v.spi, v.auth, v.akey, v.akeylen, 0);
	s.v6 = true;
	s.src6 = 2;
	s.dst6 = 1;
	KT_ASSERT(ipsec_env_add(s) == 0);
	// First an immutable byte changed (the router alert's value): refused.
	// Then the mutable option's data, the flow label and the hop limit
	// changed on the way: these count as zeros, so it verifies.
	struct pcase {
		int at[3];
		bool verifies;
	} cases[] = {{{44, -1, -1}, false}, {{50, 3, 7}, true}};
	for (const auto &c : cases) {
		uint8_t b[200];
		memcpy(b, v.packet, (size_t)v.len);
		for (int at : c.at)
			if (at >= 0)
				b[at] ^= 0x5a;
		const uint64_t echo = icmp6_stat_get(ICMP6_STAT_INHIST + 128);
		const uint64_t bad = ahstat_get(AH_STAT_BADAUTH);
		struct mbuf *m = from_bytes(b, v.len);
		int off = 40 + 16;
		KT_EXPECT_EQ(ipsec6_common_input(&m, &off, IPSEC_PROTO_AH), 257);
		ipsec_env_settle();
		KT_EXPECT_EQ(ahstat_get(AH_STAT_BADAUTH) - bad, c.verifies ? 0u : 1u);
		KT_EXPECT_EQ(icmp6_stat_get(ICMP6_STAT_INHIST + 128) - echo, c.verifies ? 1u : 0u);
		struct mbuf *o;
		while ((o = ipsec_env_sent()) != nullptr)
			m_freem(o);
	}
}

// The hop-by-hop options are walked from the first one: a mutable option
// right at the start counts as zeros; an option whose length runs one
// byte past its header stops the packet before its ICV is checked.
KTEST(ah, ipv6_option_walk_from_the_first_option_to_the_header_end)
{
	ipsec_env_boot();
	struct ocase {
		int vector;
		bool delivered;
	} const cases[] = {{2, true}, {3, false}};
	for (const auto &c : cases) {
		const ah_vector &v = ah6_vectors[c.vector];
		env_sa s = ah_sa(v.spi, v.auth, v.akey, v.akeylen, 0);
		s.v6 = true;
		s.src6 = 2;
		s.dst6 = 1;
		KT_ASSERT(ipsec_env_add(s) == 0);
		uint8_t b[200];
		memcpy(b, v.packet, (size_t)v.len);
		// The mutable data changed on the way.
		if (c.delivered)
			b[40 + 4] ^= 0x5a;
		const uint64_t echo = icmp6_stat_get(ICMP6_STAT_INHIST + 128);
		const uint64_t hd = ahstat_get(AH_STAT_HDROPS), bad = ahstat_get(AH_STAT_BADAUTH);
		struct mbuf *m = from_bytes(b, v.len);
		int off = 40 + 16;
		KT_EXPECT_EQ(ipsec6_common_input(&m, &off, IPSEC_PROTO_AH), 257);
		ipsec_env_settle();
		KT_EXPECT_EQ(icmp6_stat_get(ICMP6_STAT_INHIST + 128) - echo, c.delivered ? 1u : 0u);
		KT_EXPECT_EQ(ahstat_get(AH_STAT_HDROPS) - hd, c.delivered ? 0u : 1u);
		KT_EXPECT_EQ(ahstat_get(AH_STAT_BADAUTH) - bad, 0u);
		struct mbuf *o;
		while ((o = ipsec_env_sent()) != nullptr)
			m_freem(o);
	}
}

// An AH SA's key must be its algorithm's key size exactly, one byte less
// or more is refused; the header an SA adds is its ICV and 12 bytes,
// rounded to 4 bytes for IPv4 and to 8 for IPv6.
KTEST(ah, keys_of_exactly_their_size_and_header_sizes_by_family)
{
	ipsec_env_boot();
	const struct {
		uint8_t auth;
		int keysize;
		size_t v4, v6;	// header sizes
	} cases[] = {
		{SADB_AALG_MD5HMAC, 16, 24, 24}, {SADB_AALG_SHA1HMAC, 20, 24, 24},
		{SADB_X_AALG_SHA2_256, 32, 28, 32}, {SADB_X_AALG_SHA2_384, 48, 36, 40},
		{SADB_X_AALG_SHA2_512, 64, 44, 48}, {SADB_X_AALG_RIPEMD160HMAC, 20, 24, 24},
	};
	uint32_t spi = 0x7200;
	for (const auto &c : cases) {
		for (int d = -1; d <= 1; d++) {
			for (int v6 = 0; v6 < 2; v6++) {
				env_sa s = ah_sa(++spi, c.auth, K64, c.keysize + d, ENV_PEER);
				s.v6 = v6 != 0;
				const int added = ipsec_env_add(s);
				const int want = d == 0 ? 0 : EINVAL;
				if (added != want)
					ktest_fail_values(__FILE__, __LINE__, "add", c.auth * 100 + c.keysize + d,
					    added);
				struct secasvar *sav = ipsec_env_sav(IPPROTO_AH, spi, s);
				KT_EXPECT_EQ(sav != nullptr, d == 0);
				if (sav == nullptr)
					continue;
				const size_t size = ah_hdrsiz(sav);
				if (size != (v6 ? c.v6 : c.v4))
					ktest_fail_values(__FILE__, __LINE__, "size", c.auth * 10 + v6,
					    (long long)size);
				KEY_FREESAV(&sav);
				KT_EXPECT_EQ(ipsec_env_delete(s), 0);
			}
		}
	}
}

// IPv4 options the receiver cannot walk drop the packet before its ICV is
// checked: a length byte below 2, an option running past the header, or
// one whose length makes the next option run past it. A length that ends
// on the header zeroes bytes that were zeros already: the ICV holds.
KTEST(ah, ipv4_options_that_cannot_be_walked_are_dropped_before_crypto)
{
	ipsec_env_boot();
	const ah_vector &v = ah_vectors[6];	// NOP, NOP, a loose source route
	KT_ASSERT(v.packet[0] == 0x48 && v.packet[22] == 0x83 && v.packet[23] == 7);
	KT_ASSERT(ipsec_env_add(ah_sa(v.spi, v.auth, v.akey, v.akeylen, ENV_OURS)) == 0);
	// Length 2 followed by an end of options walks, but leaves the route's
	// address in the hash.
	const struct {
		uint8_t len;	// the source route's length byte
		bool dropped, delivered;
		uint8_t after;	// what follows a length of 2
	} cases[] = {{1, true, false, 4}, {0, true, false, 4}, {11, true, false, 4},
	    {2, true, false, 4}, {2, false, false, 0}, {10, false, true, 4}};
	uint8_t b[200];
	for (const auto &c : cases) {
		memcpy(b, v.packet, (size_t)v.len);
		b[23] = c.len;
		b[24] = c.after;
		const uint64_t drops = ahstat_get(AH_STAT_HDROPS);
		const uint64_t hist = ahstat_get(AH_STAT_HIST + v.auth);
		deliver(from_bytes(b, v.len), 32);
		KT_EXPECT_EQ(ahstat_get(AH_STAT_HDROPS) - drops, c.dropped ? 1u : 0u);
		KT_EXPECT_EQ(ahstat_get(AH_STAT_HIST + v.auth) - hist, c.dropped ? 0u : 1u);
		uint8_t got[64];
		KT_EXPECT_EQ(reply_data(got, sizeof(got)), c.delivered ? v.datalen : -1);
	}
}

// Over IPv6 a routing header with segments left is hashed as the final
// destination will see it: its address in the header, the addresses
// before it moved up one, no segments left. The packets that leave are
// scapy's, byte by byte (with no segments left, the ICV worked out by
// hand: nothing moves).
KTEST(ah, ipv6_routing_header_hashed_as_the_final_destination_sees_it)
{
	ipsec_env_inet6_peer();
	env_sa s = ah_sa(0x9800, SADB_AALG_SHA1HMAC, K64, 20, 0);
	s.v6 = true;
	s.src6 = 1;
	s.dst6 = 2;
	KT_ASSERT(ipsec_env_add(s) == 0);
	const env_req req[] = {{IPSEC_PROTO_AH, IPSEC_MODE_TRANSPORT, IPSEC_LEVEL_REQUIRE}};
	struct secpolicy *sp = ipsec_env_policy(req, 1, true);
	KT_ASSERT(sp != nullptr);
	for (const auto &p : ah6_packets) {
		// Each packet is the SA's first.
		struct secasvar *sav = ipsec_env_sav(IPPROTO_AH, 0x9800, s);
		KT_ASSERT(sav != nullptr);
		sav->replay->count = 0;
		KEY_FREESAV(&sav);
		KT_EXPECT_EQ(ipsec6_process_packet(from_bytes(p.sent, p.sentlen), sp->requests), 0);
		ipsec_env_settle();
		struct mbuf *m = ipsec_env_sent();
		KT_ASSERT(m != nullptr);
		uint8_t got[sizeof(p.out)];
		const int n = m->m_pkthdr.len;
		if (n != p.outlen)
			ktest_fail_values(__FILE__, __LINE__, p.what, n, p.outlen);
		else {
			m_copydata(m, 0, n, got);
			for (int i = 0; i < n; i++)
				if (got[i] != p.out[i]) {
					ktest_fail_values(__FILE__, __LINE__, p.what, i, got[i]);
					break;
				}
		}
		m_freem(m);
		while ((m = ipsec_env_sent()) != nullptr)
			m_freem(m);
	}
	KEY_FREESP(&sp);
}
