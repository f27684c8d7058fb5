// The outbound walk over stand-in AH and ESP transforms that insert an
// 8-byte marker header and finish at once: clear output under level use,
// the outer DF, tunnels for foreign SA destinations, the IPv6 header
// position, UDP encapsulation and bundles; and the IP-in-IP header itself.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "net/if.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "netinet/udp.h"
#include "netinet6/in6.h"
#include "netinet6/ip6.h"
#include "netinet6/ip6_var.h"
#include "netipsec/ipsec.h"
#include "netipsec/key.h"
#include "netipsec/xform.h"
#include "lib/libkern/libkern.h"
#include "tests/netipsec/ipsec_env.h"
#include "tests/netipsec/key_env.h"
#include "tests/runner/ktest.h"

namespace {

// The fakes write what they are given here and the tests read it afterwards. The calls run
// synchronously, so one shared record is enough. Assigning seen() sets hlim back to -1 and finish
// to true and zeroes the rest, which is how one case is kept from seeing the marks of the last.
struct seen {
	int calls;
	int skip, protoff;
	int hlim = -1;		// an IPv6 packet's hop limit as the transform saw it
	// When false, fake_output frees the packet and reports success, so a test can look at the
	// arguments alone and has no output packet to collect.
	bool finish = true;
	int first;		// nonzero: the packet handed back holds only this much in its first mbuf
	uint8_t bytes[128];	// the packet's first bytes as the transform got it
	int len;
} rec;

// Setting tdb_xform ties the SA to the fake that was looked up for it. The keys are not examined,
// so a marker SA needs no real cipher or digest behind it.
int
fake_init(struct secasvar *sav, const struct xformsw *xsp)
{
	sav->tdb_xform = xsp;
	return 0;
}

int
fake_zeroize(struct secasvar *sav)
{
	sav->tdb_xform = nullptr;
	return 0;
}

// A marker header: next header, the protocol, then the SPI.
int
fake_output(struct mbuf *m, struct ipsecrequest *isr, struct mbuf **, int skip, int protoff)
{
	// The record is taken before the packet is changed, so skip, protoff, len and bytes describe
	// the packet as the output walk handed it over. In a bundle the later transform overwrites the
	// earlier one's values while calls keeps adding up.
	rec.calls++;
	rec.skip = skip;
	rec.protoff = protoff;
	rec.len = m->m_pkthdr.len;
	// MIN keeps the copy inside a packet shorter than the 128-byte buffer. The bytes past the
	// packet's length stay as they were, so a reader has to go by rec.len.
	m_copydata(m, 0, MIN(m->m_pkthdr.len, (int)sizeof(rec.bytes)), rec.bytes);
	// The version nibble decides whether the header has a hop limit at all. For IPv4 hlim keeps
	// its -1, which no real hop limit can equal.
	if ((mtod(m, const uint8_t *)[0] >> 4) == 6)
		rec.hlim = mtod(m, const struct ip6_hdr *)->ip6_hlim;
	const uint8_t proto = (uint8_t)isr->sav->sah->saidx.proto;
	uint8_t h[8] = {0, proto, 0, 0, 0, 0, 0, 0};
	// The old protocol byte has to be saved into the marker before the m_copyback below overwrites
	// it. For UDP under ESP over IPv4, protoff is 9: the marker gets 17 and the IP header then
	// says 50.
	m_copydata(m, protoff, 1, h);
	memcpy(h + 4, &isr->sav->spi, 4);
	int off;
	struct mbuf *g = m_makespace(m, skip, 8, &off);
	// The transform owns the packet from the call on, so it frees the chain itself when no room
	// can be made. Callers must not touch the mbuf after an error.
	if (g == nullptr) {
		m_freem(m);
		return ENOBUFS;
	}
	memcpy(mtod(g, char *) + off, h, 8);
	m_copyback(m, protoff, 1, &proto);
	// Splits the front of the packet off into a new first mbuf. The packet header moves first, so
	// that trimming the old mbuf does not reduce the total length: with first at 2, a 44-byte
	// packet becomes 2 + 42 and still says 44. The marker array that the new h hides has already
	// been copied in.
	if (rec.first > 0) {
		struct mbuf *h = m_gethdr(M_WAIT, MT_DATA);
		m_move_pkthdr(h, m);
		m_copydata(m, 0, rec.first, mtod(h, char *));
		h->m_len = rec.first;
		m_adj(m, rec.first);
		h->m_next = m;
		m = h;
	}
	// Handing the packet on lets the walk finish the header, go to the next request of a bundle or
	// send it. Its result becomes the transform's own, and the packet belongs to it from here.
	if (rec.finish)
		return ipsec_process_done(m, isr);
	m_freem(m);
	return 0;
}

// Both entries share the same routines; fake_output tells AH from ESP by the protocol in the SA's
// index. Neither has an input routine, so these fakes serve outbound packets alone.
struct xformsw fakes[2] = {
    {XF_AH, XFT_AUTH, "marker AH", fake_init, fake_zeroize, nullptr, fake_output, nullptr},
    {XF_ESP, XFT_CONF, "marker ESP", fake_init, fake_zeroize, nullptr, fake_output, nullptr},
};

const uint8_t KEY16[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const uint8_t KEY20[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};

void
boot()
{
	ipsec_env_boot();
	// The static flag outlives a single test, so the fakes are registered once however many tests
	// call boot, while the record below is cleared on each call.
	static bool done;
	if (!done) {
		done = true;
		for (auto &x : fakes)
			xform_register(&x);
	}
	rec = seen();
}

// Addresses are in host order, as the htonl in the tests' comparisons shows. IPv6 tests pass 0 for
// both, then set v6 and, where the ends matter, src6 and dst6.
env_sa
esp_sa(uint32_t spi, uint32_t src, uint32_t dst)
{
	env_sa s;
	s.satype = SADB_SATYPE_ESP;
	s.spi = spi;
	s.src = src;
	s.dst = dst;
	s.enc = 12;
	s.ekey = KEY16;
	s.ekeylen = 16;
	return s;
}

env_sa
ah_sa(uint32_t spi, uint32_t src, uint32_t dst)
{
	env_sa s;
	s.satype = SADB_SATYPE_AH;
	s.spi = spi;
	s.src = src;
	s.dst = dst;
	s.auth = 3;
	s.akey = KEY20;
	s.akeylen = 20;
	return s;
}

// Copies the header out instead of pointing into the mbuf, because it may be split over mbufs or
// start at an odd place such as 28, behind an outer header and a marker. The fields stay in
// network order.
struct ip
ip_of(struct mbuf *m, int off = 0)
{
	struct ip ip;
	m_copydata(m, off, sizeof(ip), &ip);
	return ip;
}

} // namespace

KTEST(ipsec_output, use_level_without_sa_goes_out_clear_with_the_done_mark)
{
	boot();
	const env_req req[] = {{IPSEC_PROTO_ESP, IPSEC_MODE_TRANSPORT, IPSEC_LEVEL_USE}};
	struct secpolicy *sp = ipsec_env_policy(req, 1);
	KT_ASSERT(sp != nullptr);
	struct mbuf *m = ipsec_env_packet4(ENV_OURS, ENV_PEER, IPPROTO_UDP, 30, 7);
	KT_EXPECT_EQ(ipsec4_process_packet(m, sp->requests, 0, 0), 0);
	struct mbuf *out = ipsec_env_sent();
	KT_ASSERT(out != nullptr);
	KT_EXPECT_EQ(rec.calls, 0);
	// 20 bytes of IP header and 30 of payload: no 8-byte marker was inserted, which agrees with
	// the zero call count.
	KT_EXPECT_EQ(out->m_pkthdr.len, 50);
	KT_EXPECT_EQ(ip_of(out).ip_p, IPPROTO_UDP);
	KT_EXPECT(m_tag_find(out, PACKET_TAG_IPSEC_OUT_DONE, nullptr) != nullptr);
	m_freem(out);
	// Required without an SA: refused and counted.
	const env_req need[] = {{IPSEC_PROTO_ESP, IPSEC_MODE_TRANSPORT, IPSEC_LEVEL_REQUIRE}};
	struct secpolicy *sp2 = ipsec_env_policy(need, 1);
	// The counters are global and keep growing from test to test, so a check takes a value
	// beforehand and compares the difference.
	const uint64_t nosa = ipsecstat_get(IPSEC_STAT_OUT_NOSA);
	m = ipsec_env_packet4(ENV_OURS, ENV_PEER, IPPROTO_UDP, 30, 7);
	// The packet is not freed here after the error: the call takes it over whether or not it
	// succeeds. The empty output queue below shows that it did not leave in clear.
	KT_EXPECT_EQ(ipsec4_process_packet(m, sp2->requests, 0, 0), ENOENT);
	KT_EXPECT_EQ(ipsecstat_get(IPSEC_STAT_OUT_NOSA) - nosa, 1u);
	KT_EXPECT_EQ(ipsec_env_sent_count(), 0);
	KEY_FREESP(&sp);
	KEY_FREESP(&sp2);
}

KTEST(ipsec_output, outer_df_follows_the_dfbit_setting)
{
	boot();
	KT_ASSERT(ipsec_env_add(esp_sa(0x2001, ENV_OURS, ENV_GW)) == 0);
	env_req req[] = {{IPSEC_PROTO_ESP, IPSEC_MODE_TUNNEL, IPSEC_LEVEL_REQUIRE, ENV_OURS, ENV_GW}};
	struct secpolicy *sp = ipsec_env_policy(req, 1);
	KT_ASSERT(sp != nullptr);
	struct dcase {
		// Setting 0 leaves DF clear on the outer header, 1 sets it, and 2 copies the inner
		// header's bit. The pairs with inner_df both ways show that 0 and 1 ignore the inner
		// packet.
		int dfbit;
		bool inner_df;
		bool outer_df;
	} cases[] = {
	    {0, false, false}, {0, true, false}, {1, false, true},
	    {1, true, true}, {2, false, false}, {2, true, true},
	};
	// The setting is a global of the stack, so it is put back after the loop for the tests that
	// follow.
	const int saved = ip4_ipsec_dfbit;
	for (const auto &c : cases) {
		ip4_ipsec_dfbit = c.dfbit;
		struct mbuf *m = ipsec_env_packet4(ENV_OURS, ENV_PEER, IPPROTO_UDP, 20, 1, c.inner_df);
		KT_EXPECT_EQ(ipsec4_process_packet(m, sp->requests, 0, 0), 0);
		struct mbuf *out = ipsec_env_sent();
		KT_ASSERT(out != nullptr);
		const struct ip o = ip_of(out);
		KT_EXPECT_EQ(o.ip_dst.s_addr, htonl(ENV_GW));
		KT_EXPECT_EQ(o.ip_p, IPSEC_PROTO_ESP);
		KT_EXPECT_EQ((ntohs(o.ip_off) & IP_DF) != 0, c.outer_df);
		// Marker header, then the inner packet with its own DF.
		uint8_t mk[8];
		// The packet is laid out as outer IP header at 0, marker at 20, inner IP header at 28. The
		// marker's first byte is 4 because the tunnel header was in place before the transform ran
		// and named IPv4 as its payload.
		m_copydata(out, 20, 8, mk);
		KT_EXPECT_EQ(mk[0], IPPROTO_IPV4);
		const struct ip in = ip_of(out, 28);
		KT_EXPECT_EQ((ntohs(in.ip_off) & IP_DF) != 0, c.inner_df);
		KT_EXPECT_EQ(in.ip_dst.s_addr, htonl(ENV_PEER));
		KT_EXPECT_EQ(ntohs(o.ip_len), out->m_pkthdr.len);
		m_freem(out);
	}
	ip4_ipsec_dfbit = saved;
	KEY_FREESP(&sp);
}

KTEST(ipsec_output, transport_sa_toward_another_host_tunnels)
{
	boot();
	KT_ASSERT(ipsec_env_add(esp_sa(0x2002, ENV_OURS, ENV_GW)) == 0);
	env_req req[] = {{IPSEC_PROTO_ESP, IPSEC_MODE_TRANSPORT, IPSEC_LEVEL_REQUIRE, ENV_OURS, ENV_GW}};
	struct secpolicy *sp = ipsec_env_policy(req, 1);
	KT_ASSERT(sp != nullptr);
	const uint64_t out0 = ipipstat_get(IPIP_STAT_OPACKETS);
	// The packet goes to ENV_PEER but the SA ends at ENV_GW. Rewriting the destination would lose
	// the real one, so the whole packet is wrapped, although the request says transport: 20 + 8 +
	// 20 + 40 = 88 bytes.
	struct mbuf *m = ipsec_env_packet4(ENV_OURS, ENV_PEER, IPPROTO_TCP, 40, 3);
	KT_EXPECT_EQ(ipsec4_process_packet(m, sp->requests, 0, 0), 0);
	struct mbuf *out = ipsec_env_sent();
	KT_ASSERT(out != nullptr);
	KT_EXPECT_EQ(ip_of(out).ip_dst.s_addr, htonl(ENV_GW));
	KT_EXPECT_EQ(out->m_pkthdr.len, 20 + 8 + 20 + 40);
	KT_EXPECT_EQ(ipipstat_get(IPIP_STAT_OPACKETS) - out0, 1u);
	KT_EXPECT_EQ(ip_of(out, 28).ip_p, IPPROTO_TCP);
	m_freem(out);
	// The same request toward the SA's own destination stays transport.
	m = ipsec_env_packet4(ENV_OURS, ENV_GW, IPPROTO_TCP, 40, 3);
	KT_EXPECT_EQ(ipsec4_process_packet(m, sp->requests, 0, 0), 0);
	out = ipsec_env_sent();
	KT_ASSERT(out != nullptr);
	KT_EXPECT_EQ(out->m_pkthdr.len, 20 + 8 + 40);
	// The baseline is still the one from before the first packet, so a difference of 1 means the
	// second added no IP-in-IP header. Its length, 68, lacks the 20 bytes of an inner header too.
	KT_EXPECT_EQ(ipipstat_get(IPIP_STAT_OPACKETS) - out0, 1u);
	m_freem(out);
	KEY_FREESP(&sp);
}

KTEST(ipsec_output, ipv6_security_header_goes_after_routing_before_final_options)
{
	boot();
	env_sa s = esp_sa(0x2003, 0, 0);
	s.v6 = true;
	KT_ASSERT(ipsec_env_add(s) == 0);
	const env_req req[] = {{IPSEC_PROTO_ESP, IPSEC_MODE_TRANSPORT, IPSEC_LEVEL_REQUIRE}};
	struct secpolicy *sp = ipsec_env_policy(req, 1, true);
	KT_ASSERT(sp != nullptr);
	// Extension headers as 8-byte blocks: {type, next}.
	struct pcase {
		const char *what;
		uint8_t first;
		// Byte 0 of a block names the header after it, so a block's own type comes from the block
		// before it, or from first. The expected skip is where the marker goes and protoff is the
		// byte that names what follows. In the second case the blocks lie at 40, 48 and 56: the
		// marker goes in at 56, after routing, and the byte to change is the routing header's, at
		// 48.
		uint8_t ext[40];
		int extlen;
		int skip, protoff;
	} cases[] = {
	    {"no extension headers", 17, {}, 0, 40, 6},
	    {"hop-by-hop, routing, destination options",
		0,
		{43, 0, 0, 0, 0, 0, 0, 0, 60, 0, 0, 0, 0, 0, 0, 0, 17, 0, 1, 4, 0, 0, 0, 0},
		24, 56, 48},
	    {"options before and after the routing header",
		0,
		{60, 0, 0, 0, 0, 0, 0, 0, 43, 0, 1, 4, 0, 0, 0, 0, 60, 0, 0, 0, 0, 0, 0, 0,
		    17, 0, 1, 4, 0, 0, 0, 0},
		32, 64, 56},
	    {"upper layer right after hop-by-hop", 0, {6, 0, 1, 4, 0, 0, 0, 0}, 8, 48, 40},
	};
	for (const auto &c : cases) {
		rec = seen();
		// Nothing is sent, so the loop has no output to drain. This has to follow the reset, which
		// turns finish back on.
		rec.finish = false;
		struct mbuf *m = ipsec_env_packet6(1, 2, c.first, c.ext, c.extlen, 24, 0);
		KT_EXPECT_EQ(ipsec6_process_packet(m, sp->requests), 0);
		KT_EXPECT_EQ(rec.calls, 1);
		KT_EXPECT_EQ(rec.skip, c.skip);
		KT_EXPECT_EQ(rec.protoff, c.protoff);
	}
	KEY_FREESP(&sp);
}

namespace {

// An outbound policy of the database from fd00::2 to fd00::<dst>.
void
spdadd_fd00(struct socket *key, uint8_t dst, uint16_t type)
{
	struct keymsg k;
	km_hdr(&k, SADB_X_SPDADD, 0);
	km_addr6(&k, SADB_EXT_ADDRESS_SRC, 2, 128);
	// Replaces the address that km_addr6 wrote with one in fd00::. A sockaddr_in6 is 28 bytes and
	// is padded to 32 in a PF_KEY message, so it starts 32 bytes before the end. That holds only
	// until the next extension is appended, hence the patch straight after each km_addr6.
	ipsec_env_addr6(&((struct sockaddr_in6 *)(k.b + k.n - 32))->sin6_addr, 2);
	km_addr6(&k, SADB_EXT_ADDRESS_DST, dst, 128);
	ipsec_env_addr6(&((struct sockaddr_in6 *)(k.b + k.n - 32))->sin6_addr, dst);
	km_policy(&k, type, IPSEC_DIR_OUTBOUND);
	// A discard policy has no transform to name, so its message ends after the policy extension
	// itself.
	if (type == IPSEC_POLICY_IPSEC)
		km_request(&k, IPSEC_PROTO_ESP, IPSEC_MODE_TRANSPORT, IPSEC_LEVEL_REQUIRE, 0);
	KT_ASSERT(key_env_send(key, k.b, km_finish(&k)) == 0);
	struct keyreply r;
	// Sending the message proves only that it was taken in; the outcome of the request is in the
	// reply's errno. Reading the reply also keeps it from being mistaken for the next request's.
	KT_ASSERT(key_env_reply(key, &r));
	KT_EXPECT_EQ(r.hdr.sadb_msg_errno, 0);
}

} // namespace

// Forwarded packets meet the outbound policy for their addresses: none
// lets them go on as before, discard drops them silently, and ipsec hands
// them, hop limit already lowered, to the transform instead.
KTEST(ipsec_output, ipv6_forwarding_applies_the_outbound_policy)
{
	boot();
	ipsec_env_inet6();
	struct socket *key = nullptr;
	KT_ASSERT(key_env_open(&key) == 0);
	// Destinations 7 and 8 get a policy and 9 gets none, so the three cases below differ in
	// nothing but the policy they meet. Only 7 needs an SA, since it alone reaches a transform.
	spdadd_fd00(key, 7, IPSEC_POLICY_IPSEC);
	spdadd_fd00(key, 8, IPSEC_POLICY_DISCARD);
	env_sa s = esp_sa(0x2700, 0, 0);
	s.v6 = true;
	s.src6 = 2;
	s.dst6 = 7;
	KT_ASSERT(ipsec_env_add(s) == 0);
	ip6_forwarding = 1;
	const struct {
		uint8_t dst;
		int calls;
		uint64_t forwarded, violations;
	} cases[] = {{9, 0, 1, 0}, {7, 1, 0, 0}, {8, 0, 0, 1}};
	for (const auto &c : cases) {
		rec = seen();
		rec.finish = false;
		struct mbuf *m = ipsec_env_packet6(2, c.dst, IPPROTO_UDP, nullptr, 0, 8, 0);
		// The packet goes in through ip6_input, so it needs a receiving interface like one that
		// came off the wire.
		m->m_pkthdr.rcvif = ipsec_env_boot();
		const uint64_t fwd = ip6_stat_get(IP6_STAT_FORWARD);
		const uint64_t cant = ip6_stat_get(IP6_STAT_CANTFORWARD);
		const uint64_t viol = ipsecstat_get(IPSEC_STAT_OUT_POLVIO);
		ip6_input(m);
		KT_EXPECT_EQ(rec.calls, c.calls);
		KT_EXPECT_EQ(ip6_stat_get(IP6_STAT_FORWARD) - fwd, c.forwarded);
		// No case may raise this counter: a policy's drop is counted as a policy violation and not
		// as a failure to forward.
		KT_EXPECT_EQ(ip6_stat_get(IP6_STAT_CANTFORWARD) - cant, 0u);
		KT_EXPECT_EQ(ipsecstat_get(IPSEC_STAT_OUT_POLVIO) - viol, c.violations);
		if (c.calls != 0) {
			KT_EXPECT_EQ(rec.skip, 40);
			KT_EXPECT_EQ(rec.protoff, 6);
			KT_EXPECT_EQ(rec.hlim, 63);
		}
		struct mbuf *out;
		// Empties the output queue, so that a packet sent in one case is not taken for the next
		// one's.
		while ((out = ipsec_env_sent()) != nullptr)
			m_freem(out);
	}
	ip6_forwarding = 0;
	key_env_close(key);
}

KTEST(ipsec_output, udp_encapsulation_of_type_1_has_the_ike_port_and_marker)
{
	boot();
	struct ncase {
		uint16_t type;
		uint16_t sport;
		// The gap is what lies between the IP header and the ESP marker. Type 1 has 8 bytes of UDP
		// header and 8 zero bytes, type 2 the UDP header alone. Type 1 also leaves from port 500,
		// although the SA's natt_sport is 4500; the destination port comes from the SA in both.
		int gap;
	} cases[] = {{1, 500, 16}, {2, 4500, 8}};
	uint32_t spi = 0x2100;
	for (const auto &c : cases) {
		// Each case needs an SPI of its own, since the SAs share their ends and the first is still
		// there when the second is added. The SPI check at the end thus shows that the new SA was
		// used.
		env_sa s = esp_sa(++spi, ENV_OURS, ENV_PEER);
		s.natt_type = c.type;
		s.natt_sport = 4500;
		s.natt_dport = 4501;
		KT_ASSERT(ipsec_env_add(s) == 0);
		const env_req req[] = {{IPSEC_PROTO_ESP, IPSEC_MODE_TRANSPORT, IPSEC_LEVEL_REQUIRE}};
		struct secpolicy *sp = ipsec_env_policy(req, 1);
		struct mbuf *m = ipsec_env_packet4(ENV_OURS, ENV_PEER, IPPROTO_UDP, 12, 0);
		KT_EXPECT_EQ(ipsec4_process_packet(m, sp->requests, 0, 0), 0);
		struct mbuf *out = ipsec_env_sent();
		KT_ASSERT(out != nullptr);
		KT_EXPECT_EQ(ip_of(out).ip_p, IPPROTO_UDP);
		KT_EXPECT_EQ(out->m_pkthdr.len, 20 + c.gap + 8 + 12);
		struct udphdr uh;
		m_copydata(out, 20, 8, &uh);
		KT_EXPECT_EQ(ntohs(uh.uh_sport), c.sport);
		KT_EXPECT_EQ(ntohs(uh.uh_dport), 4501);
		KT_EXPECT_EQ(ntohs(uh.uh_ulen), out->m_pkthdr.len - 20);
		KT_EXPECT_EQ(uh.uh_sum, 0);
		uint8_t after[16];
		// Starts past the IP and UDP headers and takes the zero bytes, if there are some, plus the
		// 8-byte marker: 16 bytes for type 1, which just fills the buffer, and 8 for type 2.
		m_copydata(out, 28, c.gap - 8 + 8, after);
		for (int i = 0; i < c.gap - 8; i++)
			KT_EXPECT_EQ(after[i], 0);
		// The ESP marker follows, naming the SPI.
		uint32_t got;
		// The SPI is at offset 4 of the marker, so at 12 in this buffer for type 1 and at 4 for
		// type 2.
		memcpy(&got, after + (c.gap - 8) + 4, 4);
		KT_EXPECT_EQ(ntohl(got), spi);
		m_freem(out);
		KEY_FREESP(&sp);
	}
}

// A transform may hand back a chain whose first mbuf does not hold the
// whole IPv4 header: its length is still written into the header.
KTEST(ipsec_output, a_header_split_over_mbufs_gets_its_length)
{
	boot();
	KT_ASSERT(ipsec_env_add(esp_sa(0x3003, ENV_OURS, ENV_PEER)) == 0);
	const env_req req[] = {{IPSEC_PROTO_ESP, IPSEC_MODE_TRANSPORT, IPSEC_LEVEL_REQUIRE}};
	struct secpolicy *sp = ipsec_env_policy(req, 1);
	KT_ASSERT(sp != nullptr);
	// The length field is bytes 2 and 3 of the header. A first mbuf of 2 bytes ends just before
	// it, 19 holds it but lacks the header's last byte, and 20 holds the header exactly.
	const int firsts[] = {2, 19, 20};
	for (int first : firsts) {
		rec.first = first;
		struct mbuf *m = ipsec_env_packet4(ENV_OURS, ENV_PEER, IPPROTO_UDP, 16, 0);
		KT_EXPECT_EQ(ipsec4_process_packet(m, sp->requests, 0, 0), 0);
		struct mbuf *out = ipsec_env_sent();
		KT_ASSERT(out != nullptr);
		KT_EXPECT_EQ(out->m_pkthdr.len, 20 + 8 + 16);
		KT_EXPECT_EQ(ntohs(ip_of(out).ip_len), 20 + 8 + 16);
		KT_EXPECT_EQ(ip_of(out).ip_p, IPSEC_PROTO_ESP);
		m_freem(out);
	}
	KEY_FREESP(&sp);
}

KTEST(ipsec_output, ah_over_esp_counts_one_bundle_and_leaves_once)
{
	boot();
	KT_ASSERT(ipsec_env_add(esp_sa(0x3001, ENV_OURS, ENV_PEER)) == 0);
	KT_ASSERT(ipsec_env_add(ah_sa(0x3002, ENV_OURS, ENV_PEER)) == 0);
	// Requests are applied in list order, so ESP goes on first and AH is put in front of it. The
	// result is IP header at 0, AH marker at 20, ESP marker at 28 and payload at 36, in all 20 +
	// 16 + 16 = 52 bytes.
	const env_req req[] = {{IPSEC_PROTO_ESP, IPSEC_MODE_TRANSPORT, IPSEC_LEVEL_REQUIRE},
	    {IPSEC_PROTO_AH, IPSEC_MODE_TRANSPORT, IPSEC_LEVEL_REQUIRE}};
	struct secpolicy *sp = ipsec_env_policy(req, 2);
	KT_ASSERT(sp != nullptr);
	const uint64_t bundles = ipsecstat_get(IPSEC_STAT_OUT_BUNDLESA);
	struct mbuf *m = ipsec_env_packet4(ENV_OURS, ENV_PEER, IPPROTO_UDP, 16, 0);
	KT_EXPECT_EQ(ipsec4_process_packet(m, sp->requests, 0, 0), 0);
	KT_EXPECT_EQ(rec.calls, 2);
	// The count is per packet and not per transform: two calls, one bundle.
	KT_EXPECT_EQ(ipsecstat_get(IPSEC_STAT_OUT_BUNDLESA) - bundles, 1u);
	KT_EXPECT_EQ(ipsec_env_sent_count(), 1);
	struct mbuf *out = ipsec_env_sent();
	KT_ASSERT(out != nullptr);
	KT_EXPECT_EQ(ip_of(out).ip_p, IPSEC_PROTO_AH);
	uint8_t h[16];
	m_copydata(out, 20, 16, h);
	KT_EXPECT_EQ(h[0], IPSEC_PROTO_ESP);	// AH names ESP next
	KT_EXPECT_EQ(h[8], IPPROTO_UDP);	// ESP names the payload
	KT_EXPECT_EQ(ntohs(ip_of(out).ip_len), 20 + 16 + 16);
	m_freem(out);
	KEY_FREESP(&sp);
}

KTEST(ipsec_output, protocol_switched_off_or_without_transform_is_unreachable)
{
	boot();
	env_sa comp;
	comp.satype = SADB_X_SATYPE_IPCOMP;
	comp.spi = 0x3103;
	comp.enc = SADB_X_CALG_DEFLATE;
	// IPComp has neither a key nor a sequence number, so the SA is added without a key and with no
	// replay window.
	comp.enc_key = false;
	comp.replay = 0;
	const struct {
		uint16_t proto;
		env_sa sa;
		// Pointers to the protocol's own switch and counter function let one loop check the three
		// protocols alike.
		int *enable;
		uint64_t (*stat)(int);
		int pdrops, noxform;
	} cases[] = {
	    {IPSEC_PROTO_ESP, esp_sa(0x3101, ENV_OURS, ENV_PEER), &esp_enable, espstat_get,
		ESP_STAT_PDROPS, ESP_STAT_NOXFORM},
	    {IPSEC_PROTO_AH, ah_sa(0x3102, ENV_OURS, ENV_PEER), &ah_enable, ahstat_get,
		AH_STAT_PDROPS, AH_STAT_NOXFORM},
	    {IPSEC_PROTO_IPCOMP, comp, &ipcomp_enable, ipcompstat_get, IPCOMP_STAT_PDROPS,
		IPCOMP_STAT_NOXFORM},
	};
	for (const auto &c : cases) {
		KT_ASSERT(ipsec_env_add(c.sa) == 0);
		const env_req req[] = {{c.proto, IPSEC_MODE_TRANSPORT, IPSEC_LEVEL_REQUIRE}};
		struct secpolicy *sp = ipsec_env_policy(req, 1);
		KT_ASSERT(sp != nullptr);
		*c.enable = 0;
		const uint64_t pd = c.stat(c.pdrops);
		struct mbuf *m = ipsec_env_packet4(ENV_OURS, ENV_PEER, IPPROTO_UDP, 16, 0);
		// The SA is present and matches, so the error and the drop count come from the switch. It
		// is turned on again right after, or the second half would stop at the same check.
		KT_EXPECT_EQ(ipsec4_process_packet(m, sp->requests, 0, 0), EHOSTUNREACH);
		KT_EXPECT_EQ(c.stat(c.pdrops) - pd, 1u);
		*c.enable = 1;
		struct secasvar *sav = ipsec_env_sav(c.proto, c.sa.spi, c.sa);
		KT_ASSERT(sav != nullptr);
		const struct xformsw *x = sav->tdb_xform;
		// Imitates an SA without a transform. The pointer must go back before the SA is released
		// and deleted, so that it is torn down with the transform it was set up with.
		sav->tdb_xform = nullptr;
		const uint64_t nx = c.stat(c.noxform);
		m = ipsec_env_packet4(ENV_OURS, ENV_PEER, IPPROTO_UDP, 16, 0);
		KT_EXPECT_EQ(ipsec4_process_packet(m, sp->requests, 0, 0), EHOSTUNREACH);
		KT_EXPECT_EQ(c.stat(c.noxform) - nx, 1u);
		sav->tdb_xform = x;
		KEY_FREESAV(&sav);
		KT_EXPECT_EQ(ipsec_env_sent_count(), 0);
		KEY_FREESP(&sp);
		KT_EXPECT_EQ(ipsec_env_delete(c.sa), 0);
	}
}

KTEST(ipip, outer_header_cases)
{
	boot();
	// A tunnel SA of IP-in-IP's own for ipip_output.
	env_sa s = esp_sa(0x4001, ENV_OURS, ENV_GW);
	KT_ASSERT(ipsec_env_add(s) == 0);
	struct secasvar *sav = ipsec_env_sav(IPSEC_PROTO_ESP, 0x4001, s);
	KT_ASSERT(sav != nullptr);
	// ipip_output is called directly, without a policy, so a zeroed request on the stack that
	// names the SA is enough. The SA has to stay referenced for as long as isr.sav points to it.
	struct ipsecrequest isr;
	memset(&isr, 0, sizeof(isr));
	isr.sav = sav;
	const int saved_random = ip_do_randomid;
	ip_do_randomid = 0;
	// Starts the counter at its largest value. The identifications expected below are 1, 2 and 3,
	// so the wrap passes over 0.
	ip_id = 0xffff;
	struct ocase {
		bool df;
		uint8_t tos;
		// The upper six bits are copied and the two ECN bits are cleared: 0xb9 gives 0xb8, while
		// 0x02 and 0x03 give 0. The inner header keeps its value, as the last check in the loop
		// shows.
		uint8_t outer_tos;
		uint16_t id;
	} cases[] = {{true, 0x02, 0x00, 1}, {false, 0xb9, 0xb8, 2}, {true, 0x03, 0x00, 3}};
	for (const auto &c : cases) {
		struct mbuf *m = ipsec_env_packet4(ENV_OURS, ENV_PEER, IPPROTO_UDP, 10, 0, c.df, c.tos);
		struct mbuf *mp = nullptr;
		KT_EXPECT_EQ(ipip_output(m, &isr, &mp, 0, 0), 0);
		KT_ASSERT(mp != nullptr);
		const struct ip o = ip_of(mp);
		KT_EXPECT_EQ(o.ip_vhl, 0x45);
		KT_EXPECT_EQ(o.ip_p, IPPROTO_IPV4);
		KT_EXPECT_EQ(ntohs(o.ip_off), 0);	// DF left to the output path
		KT_EXPECT_EQ(o.ip_tos, c.outer_tos);
		KT_EXPECT_EQ(ntohs(o.ip_id), c.id);
		KT_EXPECT_EQ(ntohs(o.ip_len), 50);
		KT_EXPECT_EQ(o.ip_src.s_addr, htonl(ENV_OURS));
		KT_EXPECT_EQ(o.ip_dst.s_addr, htonl(ENV_GW));
		KT_EXPECT_EQ(ip_of(mp, 20).ip_tos, c.tos);
		m_freem(mp);
	}
	ip_do_randomid = saved_random;
	// Unspecified ends: EINVAL for IPv4, ENOBUFS for IPv6 SAs.
	const uint64_t noep = ipipstat_get(IPIP_STAT_NOEP);
	// The address is cleared in the live SA, so the original is kept and put back before the
	// reference is dropped.
	union sockaddr_union keep = sav->sah->saidx.src;
	sav->sah->saidx.src.sin.sin_addr.s_addr = 0;
	struct mbuf *mp = nullptr;
	KT_EXPECT_EQ(ipip_output(ipsec_env_packet4(1, 2, 17, 4, 0), &isr, &mp, 0, 0), EINVAL);
	KT_EXPECT(mp == nullptr);
	sav->sah->saidx.src = keep;
	KT_EXPECT_EQ(ipipstat_get(IPIP_STAT_NOEP) - noep, 1u);
	KEY_FREESAV(&sav);

	env_sa s6 = esp_sa(0x4002, 0, 0);
	s6.v6 = true;
	KT_ASSERT(ipsec_env_add(s6) == 0);
	sav = ipsec_env_sav(IPSEC_PROTO_ESP, 0x4002, s6);
	KT_ASSERT(sav != nullptr);
	// The first SA's reference is gone by now, so the request must be pointed at the new SA before
	// it is used again.
	isr.sav = sav;
	mp = nullptr;
	KT_EXPECT_EQ(ipip_output(ipsec_env_packet6(1, 2, 17, nullptr, 0, 30, 0), &isr, &mp, 0, 0), 0);
	KT_ASSERT(mp != nullptr);
	struct ip6_hdr o6;
	m_copydata(mp, 0, sizeof(o6), &o6);
	KT_EXPECT_EQ(ntohs(o6.ip6_plen), mp->m_pkthdr.len - 40);
	// Outer header, inner header and payload make 110 bytes. The outer payload length leaves out
	// its own 40, so it says 70.
	KT_EXPECT_EQ(mp->m_pkthdr.len, 40 + 40 + 30);
	KT_EXPECT_EQ(o6.ip6_nxt, IPPROTO_IPV6);
	KT_EXPECT_EQ(ntohl(o6.ip6_flow) >> 28, 6u);
	m_freem(mp);
	keep = sav->sah->saidx.src;
	memset(&sav->sah->saidx.src.sin6.sin6_addr, 0, 16);
	mp = nullptr;
	KT_EXPECT_EQ(ipip_output(ipsec_env_packet6(1, 2, 17, nullptr, 0, 30, 0), &isr, &mp, 0, 0),
	    ENOBUFS);
	KT_EXPECT(mp == nullptr);
	sav->sah->saidx.src = keep;
	KEY_FREESAV(&sav);
}

// Link-local ends: the inner packet leaves its embedded scopes behind, the
// outer header carries the SA's zones embedded; an SA of a family IP-in-IP
// does not carry is refused and counted; a random identification leaves
// the counter alone.
KTEST(ipip, scopes_families_and_the_random_identification)
{
	boot();
	env_sa s6 = esp_sa(0x4021, 0, 0);
	s6.v6 = true;
	KT_ASSERT(ipsec_env_add(s6) == 0);
	struct secasvar *sav = ipsec_env_sav(IPSEC_PROTO_ESP, 0x4021, s6);
	KT_ASSERT(sav != nullptr);
	struct ipsecrequest isr;
	memset(&isr, 0, sizeof(isr));
	isr.sav = sav;
	struct secasindex *ix = &sav->sah->saidx;
	// The test rewrites the index of a live SA several times, so it keeps a whole copy and
	// restores it after the scope checks and again before the SA is released.
	const struct secasindex keep = *ix;
	const uint8_t ll[2][16] = {{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
	    {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}};
	memcpy(&ix->src.sin6.sin6_addr, ll[0], 16);
	memcpy(&ix->dst.sin6.sin6_addr, ll[1], 16);
	ix->src.sin6.sin6_scope_id = 3;
	ix->dst.sin6.sin6_scope_id = 4;
	// The inner header with its zones embedded, as the stack keeps them:
	// a link-local source and a link-scope multicast destination.
	struct mbuf *m = ipsec_env_packet6(1, 2, 17, nullptr, 0, 30, 0);
	struct ip6_hdr *ih = mtod(m, struct ip6_hdr *);
	memcpy(&ih->ip6_src, ll[0], 16);
	// An embedded zone sits in the second 16-bit word of the address, bytes 2 and 3. It means
	// something on this node alone, so it must not leave inside the tunnel.
	ih->ip6_src.s6_addr16[1] = htons(3);
	memset(&ih->ip6_dst, 0, 16);
	ih->ip6_dst.s6_addr[0] = 0xff;
	ih->ip6_dst.s6_addr[1] = 0x02;
	ih->ip6_dst.s6_addr16[1] = htons(3);
	ih->ip6_dst.s6_addr[15] = 1;
	struct mbuf *mp = nullptr;
	KT_EXPECT_EQ(ipip_output(m, &isr, &mp, 0, 0), 0);
	KT_ASSERT(mp != nullptr);
	struct ip6_hdr o6, i6;
	m_copydata(mp, 0, sizeof(o6), &o6);
	m_copydata(mp, 40, sizeof(i6), &i6);
	// The outer addresses carry their zones from sin6_scope_id, 3 and 4, whereas the same word of
	// both inner addresses has been cleared. The inner multicast address keeps its scope byte, so
	// nothing but the zone was removed.
	KT_EXPECT_EQ(ntohs(o6.ip6_src.s6_addr16[1]), 3);
	KT_EXPECT_EQ(ntohs(o6.ip6_dst.s6_addr16[1]), 4);
	KT_EXPECT_EQ(o6.ip6_src.s6_addr[15], 1);
	KT_EXPECT_EQ(o6.ip6_dst.s6_addr[15], 2);
	KT_EXPECT_EQ(i6.ip6_src.s6_addr16[1], 0);
	KT_EXPECT_EQ(i6.ip6_dst.s6_addr16[1], 0);
	KT_EXPECT_EQ(i6.ip6_dst.s6_addr[1], 0x02);
	m_freem(mp);
	// A site-scope multicast inner destination keeps its second word.
	m = ipsec_env_packet6(1, 2, 17, nullptr, 0, 30, 0);
	ih = mtod(m, struct ip6_hdr *);
	memset(&ih->ip6_dst, 0, 16);
	ih->ip6_dst.s6_addr[0] = 0xff;
	ih->ip6_dst.s6_addr[1] = 0x05;
	// Scope 5 is not link scope, so this word is part of the address and not a zone. Clearing it
	// would change the destination.
	ih->ip6_dst.s6_addr16[1] = htons(7);
	mp = nullptr;
	KT_EXPECT_EQ(ipip_output(m, &isr, &mp, 0, 0), 0);
	KT_ASSERT(mp != nullptr);
	m_copydata(mp, 40, sizeof(i6), &i6);
	KT_EXPECT_EQ(ntohs(i6.ip6_dst.s6_addr16[1]), 7);
	m_freem(mp);
	*ix = keep;
	// Neither family.
	const uint64_t fam = ipipstat_get(IPIP_STAT_FAMILY);
	ix->dst.sa.sa_family = AF_UNIX;
	mp = nullptr;
	KT_EXPECT_EQ(ipip_output(ipsec_env_packet6(1, 2, 17, nullptr, 0, 30, 0), &isr, &mp, 0, 0),
	    EAFNOSUPPORT);
	KT_EXPECT(mp == nullptr);
	KT_EXPECT_EQ(ipipstat_get(IPIP_STAT_FAMILY) - fam, 1u);
	*ix = keep;
	KEY_FREESAV(&sav);
	// An IPv4 tunnel with random identifications.
	env_sa s = esp_sa(0x4022, ENV_OURS, ENV_GW);
	KT_ASSERT(ipsec_env_add(s) == 0);
	sav = ipsec_env_sav(IPSEC_PROTO_ESP, 0x4022, s);
	KT_ASSERT(sav != nullptr);
	isr.sav = sav;
	const int saved_random = ip_do_randomid;
	ip_do_randomid = 1;
	// A known value shows whether the counter was touched: after four packets it must still be 77.
	ip_id = 77;
	uint16_t ids[4];
	for (uint16_t &id : ids) {
		mp = nullptr;
		KT_EXPECT_EQ(ipip_output(ipsec_env_packet4(ENV_OURS, ENV_PEER, 17, 10, 0), &isr, &mp, 0,
		    0), 0);
		KT_ASSERT(mp != nullptr);
		id = ntohs(ip_of(mp).ip_id);
		m_freem(mp);
	}
	ip_do_randomid = saved_random;
	KT_EXPECT_EQ(ip_id, 77);
	// Random values may repeat by chance, so a pair of equal ones is accepted; only four identical
	// values fail.
	KT_EXPECT(!(ids[0] == ids[1] && ids[1] == ids[2] && ids[2] == ids[3]));
	KEY_FREESAV(&sav);
}

// An IPv6 packet in an IPv4 tunnel: the outer type of service comes from
// the inner traffic class, the same as from an inner IPv4 header's.
KTEST(ipip, an_ipv6_packets_traffic_class_gives_the_outer_type_of_service)
{
	boot();
	env_sa s = esp_sa(0x4011, ENV_OURS, ENV_GW);
	KT_ASSERT(ipsec_env_add(s) == 0);
	struct secasvar *sav = ipsec_env_sav(IPSEC_PROTO_ESP, 0x4011, s);
	KT_ASSERT(sav != nullptr);
	struct ipsecrequest isr;
	memset(&isr, 0, sizeof(isr));
	isr.sav = sav;
	const struct {
		uint8_t tclass, outer_tos;
	} cases[] = {{0xb9, 0xb8}, {0x02, 0x00}, {0x03, 0x00}, {0x5c, 0x5c}, {0x00, 0x00}};
	for (const auto &c : cases) {
		struct mbuf *m = ipsec_env_packet6(1, 2, 17, nullptr, 0, 30, 0);
		struct ip6_hdr *ip6 = mtod(m, struct ip6_hdr *);
		// The first word holds version 6 in the top 4 bits, then 8 bits of traffic class, then the
		// 20-bit flow label. Class 0xb9 gives 0x6b912345, and the outer type of service becomes
		// 0xb8 with the ECN bits cleared.
		ip6->ip6_flow = htonl(0x60000000u | (uint32_t)c.tclass << 20 | 0x12345);
		struct mbuf *mp = nullptr;
		KT_EXPECT_EQ(ipip_output(m, &isr, &mp, 0, 0), 0);
		KT_ASSERT(mp != nullptr);
		const struct ip o = ip_of(mp);
		KT_EXPECT_EQ(o.ip_p, IPPROTO_IPV6);
		KT_EXPECT_EQ(o.ip_tos, c.outer_tos);
		KT_EXPECT_EQ(ntohs(o.ip_len), 20 + 40 + 30);
		struct ip6_hdr in6;
		m_copydata(mp, 20, sizeof(in6), &in6);
		KT_EXPECT_EQ(ntohl(in6.ip6_flow), 0x60000000u | (uint32_t)c.tclass << 20 | 0x12345);
		m_freem(mp);
	}
	KEY_FREESAV(&sav);
}

KTEST(ipip, decapsulation_cases)
{
	boot();
	// Outer 10.0.0.9 -> ours, inner from src; ECN bits of the outer header.
	struct icase {
		const char *what;
		uint32_t inner_src;
		uint8_t outer_tos, inner_tos;
		// With ecn_mode 1 a congestion mark on the outer header (0x03) is carried into the inner
		// one, turning 0x02 into 0x03; with 0 the inner value stays. An allow of 2 lets an inner
		// source of our own through.
		int ecn_mode, allow;
		bool queued;
		uint8_t want_tos;
		bool looped = false;
	} cases[] = {
	    {"plain", ENV_PEER, 0, 0x02, 0, 0, true, 0x02},
	    {"outer CE, mode 1: inner CE", ENV_PEER, 0x03, 0x02, 1, 0, true, 0x03},
	    {"outer CE, mode 0: inner alone", ENV_PEER, 0x03, 0x02, 0, 0, true, 0x02},
	    {"our own source is spoofed", ENV_OURS, 0, 0, 0, 0, false, 0},
	    {"our own source allowed", ENV_OURS, 0, 0, 0, 2, true, 0},
	    {"our own source over a loopback interface", ENV_OURS, 0, 0, 0, 0, true, 0, true},
	};
	// What arrives over a loopback interface came from this node, so its
	// inner source may be ours.
	static struct ifnet loop;
	loop.if_flags = IFF_LOOPBACK | IFF_UP;
	for (const auto &c : cases) {
		ip4_ipsec_ecn = c.ecn_mode;
		ipip_allow = c.allow;
		struct mbuf *inner = ipsec_env_packet4(c.inner_src, ENV_OURS, IPPROTO_UDP, 12, 0, false,
		    c.inner_tos);
		// The outer packet is built with 32 bytes of filler, just the size of the inner packet (20
		// + 12), which is then copied over it. The copy reads through mtod, so it counts on the
		// inner packet being in one mbuf.
		struct mbuf *m = ipsec_env_packet4(ENV_GW, ENV_OURS, IPPROTO_IPV4, 32, 0, false,
		    c.outer_tos);
		m_copyback(m, 20, 32, mtod(inner, char *));
		m_freem(inner);
		// Marks the packet as having come out of a transform. Without the flag ipe4_encapcheck
		// declines it, as the unmarked packet after the loop shows.
		m->m_flags |= M_DECRYPTED;
		if (c.looped)
			m->m_pkthdr.rcvif = &loop;
		KT_EXPECT_EQ(ipe4_encapcheck(m, 20, 4, nullptr), 1);
		const uint64_t spoof = ipipstat_get(IPIP_STAT_SPOOF);
		_ipip_input(m, 20);
		// An accepted packet is left on the IPv4 input queue without its outer header, 32 bytes
		// long. Taking it off here keeps the queue empty for the next case; a refused one adds to
		// the spoof count instead.
		struct mbuf *q = IF_DEQUEUE(&ipintrq);
		KT_EXPECT_EQ(q != nullptr, c.queued);
		KT_EXPECT_EQ(ipipstat_get(IPIP_STAT_SPOOF) - spoof, c.queued ? 0u : 1u);
		if (q != nullptr) {
			KT_EXPECT_EQ(q->m_pkthdr.len, 32);
			KT_EXPECT_EQ(ip_of(q).ip_tos, c.want_tos);
			m_freem(q);
		}
	}
	ip4_ipsec_ecn = 0;
	ipip_allow = 0;
	// Packets no transform marked are left to other tunnel handlers.
	struct mbuf *m = ipsec_env_packet4(ENV_GW, ENV_OURS, IPPROTO_IPV4, 32, 0);
	KT_EXPECT_EQ(ipe4_encapcheck(m, 20, 4, nullptr), 0);
	// A bad inner version is counted.
	const uint64_t fam = ipipstat_get(IPIP_STAT_FAMILY);
	// No inner packet was copied in this time, so the first filler byte is read as the inner
	// version and is neither 4 nor 6.
	_ipip_input(m, 20);
	KT_EXPECT_EQ(ipipstat_get(IPIP_STAT_FAMILY) - fam, 1u);
}

// An IPv6 packet under a transport request whose SA ends elsewhere
// (fd00::1 -> fd00::9 for a packet to fd00::2) goes in IPv6 to the SA's
// end: a new outer header, version 6 with the inner traffic class, the
// payload length of all after it, hop limit 64, the SA's ends, then the
// marker (next header 41) and the inner packet as it was.
KTEST(ipsec_output, ipv6_transport_sa_toward_another_host_tunnels_in_ipv6)
{
	boot();
	ipsec_env_inet6();
	env_sa s = esp_sa(0x2006, 0, 0);
	s.v6 = true;
	s.src6 = 1;
	s.dst6 = 9;
	KT_ASSERT(ipsec_env_add(s) == 0);
	const env_req req[] = {{IPSEC_PROTO_ESP, IPSEC_MODE_TRANSPORT, IPSEC_LEVEL_REQUIRE}};
	struct secpolicy *sp = ipsec_env_policy(req, 1, true);
	KT_ASSERT(sp != nullptr && sp->requests != nullptr);
	struct secasindex *ix = &sp->requests->saidx;
	union sockaddr_union *ends[] = {&ix->src, &ix->dst};
	for (union sockaddr_union *u : ends) {
		// The policy was made without ends, so they are filled in by hand. Clearing the whole
		// union first leaves no stale port or scope, and length and family must be set for it to
		// be read as an IPv6 address.
		memset(u, 0, sizeof(*u));
		u->sin6.sin6_len = sizeof(struct sockaddr_in6);
		u->sin6.sin6_family = AF_INET6;
	}
	ipsec_env_addr6(&ix->src.sin6.sin6_addr, 1);
	ipsec_env_addr6(&ix->dst.sin6.sin6_addr, 9);
	const uint64_t out0 = ipipstat_get(IPIP_STAT_OPACKETS);
	struct mbuf *m = ipsec_env_packet6(1, 2, IPPROTO_UDP, nullptr, 0, 24, 5);
	uint32_t flow = htonl(0x60000000u | (0x28u << 20) | 0x12345);
	m_copyback(m, 0, 4, &flow);
	uint8_t inner[64];
	// The snapshot is taken after the flow word is written and before the call, which takes the
	// packet over. It covers the whole packet, 40 + 24 bytes.
	m_copydata(m, 0, 64, inner);
	KT_EXPECT_EQ(ipsec6_process_packet(m, sp->requests), 0);
	ipsec_env_settle();
	KT_EXPECT_EQ(rec.calls, 1);
	KT_EXPECT_EQ(rec.skip, 40);
	KT_EXPECT_EQ(rec.protoff, 6);
	KT_EXPECT_EQ(ipipstat_get(IPIP_STAT_OPACKETS) - out0, 1u);
	// What the transform got: the outer header as the tunnel wrote it
	// (the payload length of the inner packet), then the inner packet.
	KT_EXPECT_EQ(rec.len, 40 + 64);
	// Class 0x28 is spread over two bytes, giving 0x62 and 0x80. The inner flow label 0x12345 is
	// not copied, so the next two bytes are zero.
	uint8_t want[40] = {0x62, 0x80, 0, 0, 0, 64, IPPROTO_IPV6, 64};
	ipsec_env_addr6((struct in6_addr *)(want + 8), 1);
	ipsec_env_addr6((struct in6_addr *)(want + 24), 9);
	// Comparing byte by byte lets a failure report the offset and the value found there, which a
	// memcmp would not.
	for (int i = 0; i < 40; i++)
		if (rec.bytes[i] != want[i])
			ktest_fail_values(__FILE__, __LINE__, "outer byte", i, rec.bytes[i]);
	KT_EXPECT_EQ(memcmp(rec.bytes + 40, inner, 64), 0);
	struct mbuf *out;
	while ((out = ipsec_env_sent()) != nullptr)
		m_freem(out);
	KEY_FREESP(&sp);
}
