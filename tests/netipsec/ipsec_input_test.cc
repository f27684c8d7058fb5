// The inbound entry and completions over stand-in transforms that strip
// an 8-byte marker header (next header, protocol, SPI) and complete at
// once: the length check, the SPI each protocol carries, NAT-traversal
// ports in the lookup, the IPv6 protocol-field walk, the inbound policy
// check and one input-done mark per layer.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "net/if.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "netinet/ip_icmp.h"
#include "netinet6/in6.h"
#include "netinet6/ip6.h"
#include "netipsec/ipsec.h"
#include "netipsec/key.h"
#include "netipsec/keysock.h"
#include "netipsec/xform.h"
#include "lib/libkern/libkern.h"
#include "tests/netipsec/ipsec_env.h"
#include "tests/netipsec/key_env.h"
#include "tests/runner/ktest.h"

namespace {

struct seen {
	int calls;
	int skip, protoff;
	uint32_t spi;
	int tags;		// input-done marks when the innermost layer ran
	// SPIs of the first four marks, in host order and in the order the tag search yields them;
	// tags goes on counting past four.
	uint32_t tag_spis[4];
	// When false, fake_input frees the packet at the first layer instead of handing it to the
	// completion, so a test can check the lookup and the arguments alone.
	bool complete = true;
} rec;

int
fake_init(struct secasvar *sav, const struct xformsw *xsp)
{
	sav->tdb_xform = xsp;
	return 0;
}

// fake_init allocates nothing, so dropping the transform pointer undoes it completely.
int
fake_zeroize(struct secasvar *sav)
{
	sav->tdb_xform = nullptr;
	return 0;
}

// Consumes m on either path: frees it, or passes it to the completion. With stacked layers the
// completion leads back here for the next header before this call returns, so rec keeps the
// innermost layer's arguments while calls counts every layer.
int
fake_input(struct mbuf *m, struct secasvar *sav, int skip, int protoff)
{
	rec.calls++;
	rec.skip = skip;
	rec.protoff = protoff;
	rec.spi = ntohl(sav->spi);
	const u_int proto = sav->sah->saidx.proto;
	// IPcomp ends the journey whatever complete says; only AH and ESP packets can go on to the
	// completion.
	if (proto == IPSEC_PROTO_IPCOMP || !rec.complete) {
		// The innermost layer: what earlier layers left on the packet.
		rec.tags = 0;
		for (struct m_tag *t = m_tag_find(m, PACKET_TAG_IPSEC_IN_DONE, nullptr); t != nullptr;
		     t = m_tag_find(m, PACKET_TAG_IPSEC_IN_DONE, t)) {
			const struct ipsec_sa_ident *id = (const struct ipsec_sa_ident *)m_tag_data(t);
			// The bound protects the array only; a surplus mark still shows up in the count.
			if (rec.tags < 4)
				rec.tag_spis[rec.tags] = ntohl(id->spi);
			rec.tags++;
		}
		m_freem(m);
		return 0;
	}
	// The marker has to be copied out first, because the strip below removes the bytes that name
	// the next protocol.
	uint8_t h[8];
	m_copydata(m, skip, 8, h);
	// Afterwards the inner header starts at skip. protoff lies before skip, so it is still valid,
	// and the byte there must be rewritten or the packet would go on naming the protocol just
	// removed.
	KT_EXPECT_EQ(m_striphdr(m, skip, 8), 0);
	// ESP's SPI comes first: its next header rides in byte 4.
	m_copyback(m, protoff, 1, proto == IPSEC_PROTO_ESP ? h + 4 : h);
	// No cipher or digest runs here, so the flags that tell later code what protection the packet
	// had are set by hand.
	m->m_flags |= proto == IPSEC_PROTO_ESP ? M_DECRYPTED : (M_AUTHIPHDR | M_AUTHIPDGM);
	// The completion follows the address family of the SA's destination; the packet itself is not
	// examined.
	if (sav->sah->saidx.dst.sa.sa_family == AF_INET6)
		return ipsec6_common_input_cb(m, sav, skip, protoff, nullptr);
	return ipsec4_common_input_cb(m, sav, skip, protoff, nullptr);
}

struct xformsw fakes[3] = {
    {XF_AH, XFT_AUTH, "marker AH", fake_init, fake_zeroize, fake_input, nullptr, nullptr},
    {XF_ESP, XFT_CONF, "marker ESP", fake_init, fake_zeroize, fake_input, nullptr, nullptr},
    {XF_IPCOMP, XFT_COMP, "marker IPcomp", fake_init, fake_zeroize, fake_input, nullptr, nullptr},
};

// The byte values do not matter to these tests, since neither fake_init nor fake_input reads a
// key.
const uint8_t KEY16[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const uint8_t KEY20[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};

void
boot()
{
	ipsec_env_boot();
	// Keeps the three transforms from being registered again each time another test calls boot().
	static bool done;
	if (!done) {
		done = true;
		for (auto &x : fakes)
			xform_register(&x);
	}
	rec = seen();
}

// An inbound SA: source and destination are the reverse of env_sa's defaults, which describe
// traffic from us to the peer. Callers adjust the returned copy for NAT-traversal ports, IPv6 or
// another peer.
env_sa
sa_of(uint8_t satype, uint32_t spi)
{
	env_sa s;
	s.satype = satype;
	s.spi = spi;
	s.src = ENV_PEER;
	s.dst = ENV_OURS;
	if (satype == SADB_SATYPE_AH) {
		s.auth = 3;
		s.akey = KEY20;
		s.akeylen = 20;
	} else if (satype == SADB_SATYPE_ESP) {
		s.enc = 12;
		s.ekey = KEY16;
		s.ekeylen = 16;
	} else {
		// IPcomp takes no key, so the key extension is left out altogether, and its header has no
		// sequence number for a replay window to check.
		s.enc = 2;
		s.enc_key = false;
		s.replay = 0;
	}
	return s;
}

// IPv4 from the peer to us: the layers' marker headers, then payload.
struct mbuf *
layered(const uint8_t *protos, const uint32_t *spis, int n, uint8_t last, const void *payload,
    int plen)
{
	// The IP header names the outermost layer, or the payload's protocol when n is 0, in which
	// case protos and spis may be null. For AH, ESP, IPcomp and 8 payload bytes, 32 bytes follow
	// the header: markers at 20, 28 and 36, payload at 44.
	struct mbuf *m = ipsec_env_packet4(ENV_PEER, ENV_OURS, n > 0 ? protos[0] : last, 8 * n + plen, 0);
	for (int i = 0; i < n; i++) {
		const uint8_t next = i + 1 < n ? protos[i + 1] : last;
		const uint32_t spi = htonl(spis[i]);
		uint8_t h[8] = {next, protos[i], 0, 0, 0, 0, 0, 0};
		// Each SPI goes where the real header of that protocol has it, since the common input code
		// reads it from there: offset 2 for IPcomp, 4 for AH, 0 for ESP.
		if (protos[i] == IPSEC_PROTO_IPCOMP) {
			// Only the low 16 bits fit in a CPI, so an IPcomp SA used here needs an SPI below
			// 0x10000.
			const uint16_t cpi = htons((uint16_t)spis[i]);
			memcpy(h + 2, &cpi, 2);
		} else if (protos[i] == IPSEC_PROTO_AH)
			memcpy(h + 4, &spi, 4);
		else {
			// This overwrites the next header and protocol bytes set above, so the next header is
			// stored again in byte 4, where fake_input looks for it with ESP.
			memcpy(h, &spi, 4);
			h[4] = next;
		}
		m_copyback(m, 20 + 8 * i, 8, h);
	}
	if (plen > 0)
		m_copyback(m, 20 + 8 * n, plen, payload);
	return m;
}

} // namespace

KTEST(ipsec_input, short_packets_and_the_spi_each_protocol_carries)
{
	boot();
	KT_ASSERT(ipsec_env_add(sa_of(SADB_X_SATYPE_IPCOMP, 0x1234)) == 0);
	struct icase {
		const char *what;
		uint8_t proto;
		int after;		// bytes after the IP header
		uint32_t spi;		// as the header carries it
		int result;
	} cases[] = {
	    {"ESP with 8 bytes passes the length check", IPSEC_PROTO_ESP, 8, 0x777, ENOENT},
	    {"ESP with 7 bytes is refused", IPSEC_PROTO_ESP, 7, 0x777, EINVAL},
	    {"AH with 7 bytes is refused", IPSEC_PROTO_AH, 7, 0x777, EINVAL},
	    {"IPcomp CPI 0x1234 finds SPI 0x00001234", IPSEC_PROTO_IPCOMP, 8, 0x1234, 0},
	    {"IPcomp CPI 0x1235 finds nothing", IPSEC_PROTO_IPCOMP, 8, 0x1235, ENOENT},
	};
	for (const auto &c : cases) {
		rec = seen();
		struct mbuf *m = ipsec_env_packet4(ENV_PEER, ENV_OURS, c.proto, c.after, 0);
		// The low 16 bits of the SPI appear twice, so that one layout serves both IPcomp, with its
		// CPI in bytes 2 and 3, and AH, whose SPI ends in bytes 6 and 7.
		uint8_t h[8] = {IPPROTO_UDP, 0, (uint8_t)(c.spi >> 8), (uint8_t)c.spi, 0, 0,
		    (uint8_t)(c.spi >> 8), (uint8_t)c.spi};
		// Copying all 8 bytes would make m_copyback lengthen a 7-byte packet, and the short cases
		// would no longer be short.
		m_copyback(m, 20, c.after < 8 ? c.after : 8, h);
		const uint64_t hd = c.proto == IPSEC_PROTO_AH ? ahstat_get(AH_STAT_HDROPS)
		    : c.proto == IPSEC_PROTO_ESP ? espstat_get(ESP_STAT_HDROPS) : 0;
		// 20 is the length of an IP header without options and 9 the offset of its protocol byte.
		// ENOENT for the 8-byte ESP packet proves that it got past the length check and as far as
		// the SA lookup.
		KT_EXPECT_EQ(ipsec_common_input(m, 20, 9, AF_INET, c.proto), c.result);
		if (c.result == EINVAL) {
			const uint64_t now = c.proto == IPSEC_PROTO_AH ? ahstat_get(AH_STAT_HDROPS)
			    : espstat_get(ESP_STAT_HDROPS);
			KT_EXPECT_EQ(now - hd, 1u);
		}
		if (c.result == 0) {
			KT_EXPECT_EQ(rec.calls, 1);
			KT_EXPECT_EQ(rec.spi, 0x1234u);
		}
	}
}

KTEST(ipsec_input, esp_in_udp_ports_take_part_in_the_lookup)
{
	boot();
	env_sa s = sa_of(SADB_SATYPE_ESP, 0x5001);
	s.natt_type = 2;
	s.natt_sport = 4500;
	s.natt_dport = 4501;
	KT_ASSERT(ipsec_env_add(s) == 0);
	// With a tag both ports must match the SA, so 9999 misses although SPI and addresses agree.
	// Without a tag the ports play no part and the same SA is found.
	struct pcase {
		bool tag;
		uint16_t sport, dport;
		int result;
	} cases[] = {{true, 4500, 4501, 0}, {true, 4500, 9999, ENOENT}, {false, 0, 0, 0}};
	rec.complete = false;
	for (const auto &c : cases) {
		// Only the count is reset; assigning seen() here would turn complete back on.
		rec.calls = 0;
		const uint8_t protos[] = {IPSEC_PROTO_ESP};
		const uint32_t spis[] = {0x5001};
		struct mbuf *m = layered(protos, spis, 1, IPPROTO_UDP, nullptr, 0);
		if (c.tag) {
			// The tag holds two 16-bit ports in network order, source first.
			struct m_tag *t = m_tag_get(PACKET_TAG_IPSEC_NAT_T_PORTS, 4, M_NOWAIT);
			uint16_t ports[2] = {htons(c.sport), htons(c.dport)};
			memcpy(m_tag_data(t), ports, 4);
			m_tag_prepend(m, t);
		}
		const uint64_t nosa = espstat_get(ESP_STAT_NOTDB);
		KT_EXPECT_EQ(ipsec_common_input(m, 20, 9, AF_INET, IPSEC_PROTO_ESP), c.result);
		KT_EXPECT_EQ(rec.calls, c.result == 0 ? 1 : 0);
		KT_EXPECT_EQ(espstat_get(ESP_STAT_NOTDB) - nosa, c.result == 0 ? 0u : 1u);
	}
}

KTEST(ipsec_input, ipv6_protocol_field_before_the_security_header)
{
	boot();
	env_sa s = sa_of(SADB_SATYPE_ESP, 0x6001);
	s.v6 = true;
	s.src6 = 2;
	s.dst6 = 1;
	KT_ASSERT(ipsec_env_add(s) == 0);
	rec.complete = false;
	struct vcase {
		const char *what;
		uint8_t first;
		uint8_t ext[8];
		int extlen;
		int off;
		// Expected offset of the byte that names ESP: 6 is the next-header field of the fixed
		// header, 40 the first byte of the hop-by-hop header. A walk over that 8-byte header steps
		// from 40 to 48 and never lands on 44, so that offset is refused.
		int protoff;		// -1: refused as a bad chain
	} cases[] = {
	    {"ESP right after the fixed header", 50, {}, 0, 40, 6},
	    {"ESP after 8 bytes of hop-by-hop", 0, {50, 0, 1, 4, 0, 0, 0, 0}, 8, 48, 40},
	    {"offset 44 inside the hop-by-hop header", 0, {50, 0, 1, 4, 0, 0, 0, 0}, 8, 44, -1},
	    {"offset below the fixed header", 50, {}, 0, 36, -1},
	};
	for (const auto &c : cases) {
		rec.calls = 0;
		// An ESP marker: SPI 0x6001 in the first four bytes, then 17 (UDP) as the next header.
		uint8_t body[16] = {0, 0, 0x60, 0x01, 17, 0, 0, 1};
		struct mbuf *m = ipsec_env_packet6(2, 1, c.first, c.ext, c.extlen, 16, 0);
		m_copyback(m, 40 + c.extlen, 16, body);
		const uint64_t hd = espstat_get(ESP_STAT_HDROPS);
		int off = c.off;
		struct mbuf *mm = m;
		// Accepted and refused packets give the same return value and both clear mm, so only rec
		// and the drop counter tell them apart.
		KT_EXPECT_EQ(ipsec6_common_input(&mm, &off, IPSEC_PROTO_ESP), 257);
		KT_EXPECT(mm == nullptr);
		if (c.protoff < 0) {
			KT_EXPECT_EQ(rec.calls, 0);
			KT_EXPECT_EQ(espstat_get(ESP_STAT_HDROPS) - hd, 1u);
		} else {
			KT_EXPECT_EQ(rec.calls, 1);
			KT_EXPECT_EQ(rec.protoff, c.protoff);
			KT_EXPECT_EQ(rec.skip, c.off);
		}
	}
}

KTEST(ipsec_input, every_layer_leaves_its_input_done_mark)
{
	boot();
	KT_ASSERT(ipsec_env_add(sa_of(SADB_SATYPE_AH, 0x7001)) == 0);
	KT_ASSERT(ipsec_env_add(sa_of(SADB_SATYPE_ESP, 0x7002)) == 0);
	KT_ASSERT(ipsec_env_add(sa_of(SADB_X_SATYPE_IPCOMP, 0x7003)) == 0);
	// AH outside, ESP inside, and an IPcomp layer that looks at the marks.
	const uint8_t protos[] = {IPSEC_PROTO_AH, IPSEC_PROTO_ESP, IPSEC_PROTO_IPCOMP};
	const uint32_t spis[] = {0x7001, 0x7002, 0x7003};
	struct mbuf *m = layered(protos, spis, 3, IPPROTO_UDP, "abcdefgh", 8);
	KT_EXPECT_EQ(ipsec_common_input(m, 20, 9, AF_INET, IPSEC_PROTO_AH), 0);
	// All three layers run inside the single call above.
	KT_EXPECT_EQ(rec.calls, 3);
	KT_EXPECT_EQ(rec.spi, 0x7003u);
	KT_EXPECT_EQ(rec.tags, 2);
	// Newest first: ESP's mark, then AH's.
	KT_EXPECT_EQ(rec.tag_spis[0], 0x7002u);
	KT_EXPECT_EQ(rec.tag_spis[1], 0x7001u);
}

KTEST(ipsec_input, icmp_under_a_policy_requiring_ah_needs_ah)
{
	boot();
	struct socket *so = nullptr;
	KT_ASSERT(key_env_open(&so) == 0);
	struct keymsg k;
	km_hdr(&k, SADB_X_SPDADD, 0);
	km_addr4(&k, SADB_EXT_ADDRESS_SRC, ENV_PEER, 32, IPPROTO_ICMP);
	km_addr4(&k, SADB_EXT_ADDRESS_DST, ENV_OURS, 32, IPPROTO_ICMP);
	km_policy(&k, IPSEC_POLICY_IPSEC, IPSEC_DIR_INBOUND);
	km_request(&k, IPSEC_PROTO_AH, IPSEC_MODE_TRANSPORT, IPSEC_LEVEL_REQUIRE, 0);
	KT_ASSERT(key_env_send(so, k.b, km_finish(&k)) == 0);
	struct keyreply r;
	KT_ASSERT(key_env_reply(so, &r));
	KT_ASSERT(r.hdr.sadb_msg_errno == 0);
	KT_ASSERT(ipsec_env_add(sa_of(SADB_SATYPE_AH, 0x8001)) == 0);
	KT_ASSERT(ipsec_env_add(sa_of(SADB_SATYPE_ESP, 0x8002)) == 0);
	uint8_t icmp[16] = {ICMP_ECHO, 0, 0, 0, 0x12, 0x34, 0, 1, 'p', 'i', 'n', 'g', 0, 0, 0, 0};
	// Internet checksum, taken while its own field is still zero: add the 16-bit words, fold the
	// carries back in, store the complement. Here the words add up to 0xf905, so the field becomes
	// 0x06fa.
	uint32_t sum = 0;
	for (int i = 0; i < 16; i += 2)
		sum += (uint32_t)(icmp[i] << 8 | icmp[i + 1]);
	while (sum >> 16)
		sum = (sum & 0xffff) + (sum >> 16);
	icmp[2] = (uint8_t)(~sum >> 8);
	icmp[3] = (uint8_t)~sum;
	// The policy asks for AH and nothing else: ESP cannot stand in for it, yet ESP inside AH does
	// no harm.
	struct pcase {
		const char *what;
		uint8_t protos[2];
		int n;
		bool rejected;
	} cases[] = {
	    {"ESP alone", {IPSEC_PROTO_ESP}, 1, true},
	    {"AH around ESP", {IPSEC_PROTO_AH, IPSEC_PROTO_ESP}, 2, false},
	    {"AH alone", {IPSEC_PROTO_AH}, 1, false},
	};
	for (const auto &c : cases) {
		// The second entry is read only when n is 2, where the inner layer is ESP.
		const uint32_t spis[2] = {c.protos[0] == IPSEC_PROTO_AH ? 0x8001u : 0x8002u, 0x8002};
		struct mbuf *m = layered(c.protos, spis, c.n, IPPROTO_ICMP, icmp, 16);
		const uint64_t viol = ipsecstat_get(IPSEC_STAT_IN_POLVIO);
		const int error = ipsec_common_input(m, 20, 9, AF_INET, c.protos[0]);
		// The outer layer's result; an inner refusal shows in the counter.
		if (c.n == 1)
			KT_EXPECT_EQ(error, c.rejected ? EINVAL : 0);
		KT_EXPECT_EQ(ipsecstat_get(IPSEC_STAT_IN_POLVIO) - viol, c.rejected ? 1u : 0u);
		// An accepted echo request is answered through IP output.
		struct mbuf *out = ipsec_env_sent();
		// The reply shows that the packet really reached ICMP, which the error and the counter
		// alone would not prove.
		KT_EXPECT_EQ(out != nullptr, !c.rejected);
		if (out != nullptr) {
			uint8_t type;
			m_copydata(out, 20, 1, &type);
			KT_EXPECT_EQ(type, ICMP_ECHOREPLY);
			m_freem(out);
		}
	}
	key_env_close(so);
}

KTEST(ipsec_input, another_peers_sa_does_not_meet_a_peers_policy)
{
	boot();
	struct socket *so = nullptr;
	KT_ASSERT(key_env_open(&so) == 0);
	struct keymsg k;
	km_hdr(&k, SADB_X_SPDADD, 0);
	km_addr4(&k, SADB_EXT_ADDRESS_SRC, ENV_PEER, 32, IPPROTO_ICMP);
	km_addr4(&k, SADB_EXT_ADDRESS_DST, ENV_OURS, 32, IPPROTO_ICMP);
	km_policy(&k, IPSEC_POLICY_IPSEC, IPSEC_DIR_INBOUND);
	km_request(&k, IPSEC_PROTO_ESP, IPSEC_MODE_TRANSPORT, IPSEC_LEVEL_REQUIRE, 0);
	KT_ASSERT(key_env_send(so, k.b, km_finish(&k)) == 0);
	struct keyreply r;
	KT_ASSERT(key_env_reply(so, &r));
	KT_ASSERT(r.hdr.sadb_msg_errno == 0);
	// The first peer's SA, and a second peer's toward the same address.
	KT_ASSERT(ipsec_env_add(sa_of(SADB_SATYPE_ESP, 0xa001)) == 0);
	// Differs from the first SA only in SPI and source address.
	env_sa other = sa_of(SADB_SATYPE_ESP, 0xb001);
	other.src = ENV_PEER2;
	KT_ASSERT(ipsec_env_add(other) == 0);
	uint8_t icmp[16] = {ICMP_ECHO, 0, 0, 0, 0x12, 0x34, 0, 1, 't', 'i', 'e', 0, 0, 0, 0, 0};
	uint32_t sum = 0;
	for (int i = 0; i < 16; i += 2)
		sum += (uint32_t)(icmp[i] << 8 | icmp[i + 1]);
	while (sum >> 16)
		sum = (sum & 0xffff) + (sum >> 16);
	icmp[2] = (uint8_t)(~sum >> 8);
	icmp[3] = (uint8_t)~sum;
	struct tcase {
		uint32_t spi;
		bool rejected;
	} cases[] = {{0xb001, true}, {0xa001, false}};
	for (const auto &c : cases) {
		const uint8_t protos[] = {IPSEC_PROTO_ESP};
		const uint32_t spis[] = {c.spi};
		// layered() always writes ENV_PEER as the source, so under SPI 0xb001 the packet claims
		// the first peer's address while using the second peer's SA.
		struct mbuf *m = layered(protos, spis, 1, IPPROTO_ICMP, icmp, 16);
		const uint64_t viol = ipsecstat_get(IPSEC_STAT_IN_POLVIO);
		// Both SPIs find an SA; the refusal is EINVAL from the policy check, not ENOENT from the
		// lookup.
		KT_EXPECT_EQ(ipsec_common_input(m, 20, 9, AF_INET, IPSEC_PROTO_ESP), c.rejected ? EINVAL : 0);
		KT_EXPECT_EQ(ipsecstat_get(IPSEC_STAT_IN_POLVIO) - viol, c.rejected ? 1u : 0u);
		struct mbuf *out = ipsec_env_sent();
		KT_EXPECT_EQ(out != nullptr, !c.rejected);
		if (out != nullptr)
			m_freem(out);
	}
	key_env_close(so);
}

KTEST(ipsec_input, ip_input_refuses_clear_icmp_that_a_policy_requires_protected)
{
	boot();
	struct socket *so = nullptr;
	KT_ASSERT(key_env_open(&so) == 0);
	uint8_t icmp[16] = {ICMP_ECHO, 0, 0, 0, 0x12, 0x34, 0, 1, 'c', 'l', 'e', 'a', 'r', 0, 0, 0};
	uint32_t sum = 0;
	for (int i = 0; i < 16; i += 2)
		sum += (uint32_t)(icmp[i] << 8 | icmp[i + 1]);
	while (sum >> 16)
		sum = (sum & 0xffff) + (sum >> 16);
	icmp[2] = (uint8_t)(~sum >> 8);
	icmp[3] = (uint8_t)~sum;
	// Without a policy, then under one requiring ESP from the peer.
	for (int pass = 0; pass < 2; pass++) {
		// The first pass proves that the packet is answered when no policy applies, so the refusal
		// in the second can only come from the policy.
		if (pass == 1) {
			struct keymsg k;
			km_hdr(&k, SADB_X_SPDADD, 0);
			km_addr4(&k, SADB_EXT_ADDRESS_SRC, ENV_PEER, 32, IPPROTO_ICMP);
			km_addr4(&k, SADB_EXT_ADDRESS_DST, ENV_OURS, 32, IPPROTO_ICMP);
			km_policy(&k, IPSEC_POLICY_IPSEC, IPSEC_DIR_INBOUND);
			km_request(&k, IPSEC_PROTO_ESP, IPSEC_MODE_TRANSPORT, IPSEC_LEVEL_REQUIRE, 0);
			KT_ASSERT(key_env_send(so, k.b, km_finish(&k)) == 0);
			struct keyreply r;
			KT_ASSERT(key_env_reply(so, &r));
			KT_ASSERT(r.hdr.sadb_msg_errno == 0);
		}
		struct mbuf *m = layered(nullptr, nullptr, 0, IPPROTO_ICMP, icmp, 16);
		// Called again just for the interface pointer. The second pass depends on this call
		// leaving the policy added above in place.
		m->m_pkthdr.rcvif = ipsec_env_boot();
		const uint64_t viol = ipsecstat_get(IPSEC_STAT_IN_POLVIO);
		// ip_input returns nothing, so the outcome is read from the violation counter and from
		// whether a reply was sent.
		ip_input(m);
		KT_EXPECT_EQ(ipsecstat_get(IPSEC_STAT_IN_POLVIO) - viol, pass == 1 ? 1u : 0u);
		struct mbuf *out = ipsec_env_sent();
		KT_EXPECT_EQ(out != nullptr, pass == 0);
		if (out != nullptr)
			m_freem(out);
	}
	key_env_close(so);
}

// Each refusal on the way in counts under its own protocol's statistics
// and no other's: the input itself, a protocol turned off, a packet too
// short for its header, one for no SA and one of a family none carries.
KTEST(ipsec_input, refusals_count_under_their_own_protocol)
{
	boot();
	const uint8_t protos[] = {IPSEC_PROTO_ESP, IPSEC_PROTO_AH, IPSEC_PROTO_IPCOMP};
	const struct {
		const char *what;
		int off;	// 0: ESP, 1: AH, 2: IPcomp turned off
		int after;
		int result;
		int esp, ah, ipcomp;	// the counter of each protocol that moves
		int af = AF_INET;
	} cases[] = {
	    {"turned off", 1, 8, EOPNOTSUPP, ESP_STAT_PDROPS, AH_STAT_PDROPS, IPCOMP_STAT_PDROPS},
	    {"too short", 0, 7, EINVAL, ESP_STAT_HDROPS, AH_STAT_HDROPS, IPCOMP_STAT_HDROPS},
	    {"no SA", 0, 8, ENOENT, ESP_STAT_NOTDB, AH_STAT_NOTDB, IPCOMP_STAT_NOTDB},
	    {"no such family", 0, 8, EPFNOSUPPORT, ESP_STAT_NOPF, AH_STAT_NOPF, IPCOMP_STAT_NOPF,
		AF_UNIX},
	};
	// Copies all 64 slots of each protocol's statistics, so a count that lands in the wrong place
	// is noticed as well as one that is absent.
	auto snap = [](uint64_t (&s)[3][64]) {
		for (int i = 0; i < 64; i++) {
			s[0][i] = espstat_get(i);
			s[1][i] = ahstat_get(i);
			s[2][i] = ipcompstat_get(i);
		}
	};
	static uint64_t before[3][64], after[3][64];
	for (const auto &c : cases)
		for (int p = 0; p < 3; p++) {
			// The switch cleared is that of the protocol about to be sent, so each of the three is
			// refused by its own. It is set back to 1 right after the second snapshot, before any
			// check, so later cases and tests find it on.
			int *const enables[] = {&esp_enable, &ah_enable, &ipcomp_enable};
			if (c.off)
				*enables[p] = 0;
			struct mbuf *m = ipsec_env_packet4(ENV_PEER, ENV_OURS, protos[p], c.after, 0x77);
			snap(before);
			// The packet is IPv4 in every case; only the family argument makes the last one
			// unsupported.
			const int got = ipsec_common_input(m, 20, 9, c.af, protos[p]);
			snap(after);
			*enables[p] = 1;
			if (got != c.result)
				ktest_fail_values(__FILE__, __LINE__, c.what, p, got);
			const int moved[3] = {c.esp, c.ah, c.ipcomp};
			const int input[3] = {ESP_STAT_INPUT, AH_STAT_INPUT, IPCOMP_STAT_INPUT};
			for (int q = 0; q < 3; q++)
				for (int i = 0; i < 64; i++) {
					// Exactly two counters may move, by one each, both belonging to the protocol
					// sent. For a short AH packet these are AH's input and header-drop counters,
					// and the other 190 must stay still. The input counter moves even when the
					// protocol is turned off.
					const uint64_t want = q == p && (i == moved[q] || i == input[q]) ? 1 : 0;
					// The reported value packs both protocols: 120 means that AH (1) was sent and
					// an IPcomp (2) counter was wrong, with i giving its slot.
					if (after[q][i] - before[q][i] != want)
						ktest_fail_values(__FILE__, __LINE__, c.what, p * 100 + q * 10,
						    i);
				}
		}
}
