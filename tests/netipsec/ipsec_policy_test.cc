// Which policy governs a packet: selectors taken from packets, the output
// decision with the system defaults, per-socket policies and their cache,
// request levels, and the inbound check that the protection a policy
// requires came from the right SA.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/mutex.h"
#include "sys/protosw.h"
#include "sys/lwp.h"
#include "sys/kauth.h"
#include "net/if.h"
#include "net/if_loop.h"
#include "net/route.h"
#include "netinet/in.h"
#include "netinet/in_var.h"
#include "netinet/ip_icmp.h"
#include "netipsec/ipsec.h"
#include "netipsec/key.h"
#include "netipsec/keysock.h"
#include "netipsec/xform.h"
#include "lib/libkern/libkern.h"
#include "tests/netipsec/key_env.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_console.h"
#include "netipsec/key_debug.h"

namespace {

// The three hosts are kept in host byte order. ip4() and tag_in_done() apply htonl when they store
// one, so a check on a selector has to undo it with ntohl.
constexpr uint32_t A = 0x0a000001, B = 0x0a000002, C = 0x0a000003;

// Looks at no key material: it only ties the SA to its transform and reports success, which is
// enough for SAs that are looked up but carry no traffic.
int
test_init(struct secasvar *sav, const struct xformsw *xsp)
{
	sav->tdb_xform = xsp;
	return 0;
}

int
test_zeroize(struct secasvar *)
{
	return 0;
}

// The trailing members are null, so a test that pushed a packet through this transform would have
// no handler to run. The tests here stop at lookups and checks.
struct xformsw test_esp = {XF_ESP, XFT_CONF, "test ESP", test_init, test_zeroize, nullptr, nullptr,
    nullptr};

// The transform is registered before the key socket opens, so that an SADB_ADD sent on that socket
// can find one for ESP. The caller gets the socket to send on and to hand to key_env_close().
struct socket *
boot(void)
{
	key_env_boot();
	xform_register(&test_esp);
	struct socket *so = nullptr;
	KT_EXPECT_EQ(key_env_open(&so), 0);
	return so;
}

// An IPv4 packet: header, then the bytes given.
struct mbuf *
ip4(uint32_t src, uint32_t dst, uint8_t proto, uint16_t off_field, const uint8_t *payload,
    int plen)
{
	// The packet is built in this single mbuf, so header and payload together must fit its data
	// area. The caller owns the result and frees it with m_freem().
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	uint8_t *p = mtod(m, uint8_t *);
	memset(p, 0, 20);
	// Version 4 and a header of 5 words, 5 * 4 = 20 bytes. The IP total length and checksum stay
	// zero, so the code under test has to work from the mbuf lengths set below.
	p[0] = 0x45;
	// The fragment field is stored big-endian by hand: 0x2000 becomes bytes 0x20 and 0x00, which
	// is the more-fragments bit with offset 0.
	p[6] = (uint8_t)(off_field >> 8);
	p[7] = (uint8_t)off_field;
	p[9] = proto;
	const uint32_t s = htonl(src), d = htonl(dst);
	memcpy(p + 12, &s, 4);
	memcpy(p + 16, &d, 4);
	memcpy(p + 20, payload, plen);
	// Both lengths must agree, because ipsec_setspidx() refuses a packet whose mbuf total differs
	// from its header length.
	m->m_len = m->m_pkthdr.len = 20 + plen;
	return m;
}

// Returns the errno carried in the kernel's reply, so a refused policy shows up as a nonzero
// result. A failure to send or to get a reply is reported here instead.
int
spdadd(struct socket *so, uint8_t dir, uint16_t policy, uint32_t src, uint32_t dst,
    bool request = false, uint8_t mode = IPSEC_MODE_TRANSPORT, uint32_t ts = 0, uint32_t td = 0)
{
	struct keymsg k;
	km_hdr(&k, SADB_X_SPDADD, 0);
	km_addr4(&k, SADB_EXT_ADDRESS_SRC, src, 32);
	km_addr4(&k, SADB_EXT_ADDRESS_DST, dst, 32);
	km_policy(&k, policy, dir);
	// Only an IPsec policy needs a request. The tunnel ends default to 0, which suits transport
	// mode, where the packet's own ends are used.
	if (request)
		km_request(&k, IPSEC_PROTO_ESP, mode, IPSEC_LEVEL_REQUIRE, 0, ts, td);
	KT_EXPECT_EQ(key_env_send(so, k.b, km_finish(&k)), 0);
	struct keyreply r;
	KT_EXPECT(key_env_reply(so, &r));
	return r.hdr.sadb_msg_errno;
}

int
add_sa(struct socket *so, uint32_t spi, uint32_t src, uint32_t dst)
{
	struct keymsg k;
	km_hdr(&k, SADB_ADD, SADB_SATYPE_ESP, 0, 1);
	// The SA extension has to come straight after the 16-byte base header, because the next
	// statement patches the encryption algorithm at offset 16 of the message.
	km_sa(&k, spi);
	((struct sadb_sa *)(k.b + 16))->sadb_sa_encrypt = 12;
	km_addr4(&k, SADB_EXT_ADDRESS_SRC, src, 32);
	km_addr4(&k, SADB_EXT_ADDRESS_DST, dst, 32);
	// A key extension counts its length in units of 8 bytes: an 8-byte header plus 16 key bytes is
	// 24, hence a length of 3, and 16 * 8 gives the 128 bits. Changing the key size means changing
	// all three numbers.
	uint8_t key[24] = {};
	((struct sadb_key *)key)->sadb_key_len = 3;
	((struct sadb_key *)key)->sadb_key_exttype = SADB_EXT_KEY_ENCRYPT;
	((struct sadb_key *)key)->sadb_key_bits = 128;
	km_raw(&k, key, sizeof(key));
	KT_EXPECT_EQ(key_env_send(so, k.b, km_finish(&k)), 0);
	struct keyreply r;
	KT_EXPECT(key_env_reply(so, &r));
	return r.hdr.sadb_msg_errno;
}

// Leaves on the packet the record that ESP input has finished with a given SA, so the inbound
// check can be tested without decrypting anything. The tag belongs to the mbuf afterwards and goes
// away with it.
void
tag_in_done(struct mbuf *m, uint32_t spi, uint32_t dst)
{
	struct m_tag *t = m_tag_get(PACKET_TAG_IPSEC_IN_DONE, sizeof(struct ipsec_sa_ident), M_WAIT);
	struct ipsec_sa_ident *id = (struct ipsec_sa_ident *)m_tag_data(t);
	// Tag data arrives uninitialised. Clearing all of it gives a zero port and zero padding, which
	// matters where the destination is compared as a whole sockaddr.
	memset(id, 0, sizeof(*id));
	id->dst.sin.sin_len = sizeof(id->dst.sin);
	id->dst.sin.sin_family = AF_INET;
	id->dst.sin.sin_addr.s_addr = htonl(dst);
	id->proto = IPSEC_PROTO_ESP;
	// The SPI is held in network byte order, as it is on the wire, and has to match the form in
	// which SAs are looked up.
	id->spi = htonl(spi);
	m_tag_prepend(m, t);
}

} // namespace

KTEST(ipsecpolicy, selectors_from_ipv4_packets)
{
	boot();
	const uint8_t tcp[20] = {0x04, 0x00, 0x00, 0x50};		// 1024 -> 80
	const uint8_t udp[8] = {0x13, 0x88, 0x00, 0x35};		// 5000 -> 53
	// Type 8, code 3. At 28 bytes, the full size of struct icmp, both are read; the 8 bytes of the
	// short case yield 0 and 0 although the type and code bytes are present.
	uint8_t icmp[28] = {8, 3};
	// The second byte is the AH length in 4-byte words less 2, so 1 means (1 + 2) * 4 = 12 bytes
	// and the TCP header is found at offset 12.
	uint8_t ah_tcp[12 + 20] = {IPPROTO_TCP, 1};			// AH of 12 bytes
	memcpy(ah_tcp + 12, tcp, sizeof(tcp));
	// The last three fields are the expected selector. For ICMP the port fields hold the type and
	// the code.
	struct case_ {
		const char *what;
		uint8_t proto;
		uint16_t off_field;
		const uint8_t *payload;
		int plen;
		int needport;
		uint16_t ul, sport, dport;
	};
	// Where an IPv4 packet cannot show its ports, the expected protocol is 255 with both ports 0:
	// TCP cut to 12 bytes, a first fragment (0x2000), or a later one (0x0010, an offset of 16 * 8
	// = 128 bytes). 0x4000 only forbids fragmenting, so that packet is read as usual.
	const case_ cases[] = {
	    {"tcp", IPPROTO_TCP, 0, tcp, 20, 1, IPPROTO_TCP, 1024, 80},
	    {"tcp without ports", IPPROTO_TCP, 0, tcp, 20, 0, IPPROTO_TCP, 0, 0},
	    {"short tcp", IPPROTO_TCP, 0, tcp, 12, 1, 255, 0, 0},
	    {"udp", IPPROTO_UDP, 0, udp, 8, 1, IPPROTO_UDP, 5000, 53},
	    {"don't fragment only", IPPROTO_UDP, 0x4000, udp, 8, 1, IPPROTO_UDP, 5000, 53},
	    {"more fragments", IPPROTO_UDP, 0x2000, udp, 8, 1, 255, 0, 0},
	    {"later fragment", IPPROTO_UDP, 0x0010, udp, 8, 1, 255, 0, 0},
	    {"icmp type and code", IPPROTO_ICMP, 0, icmp, 28, 0, IPPROTO_ICMP, 8, 3},
	    {"short icmp", IPPROTO_ICMP, 0, icmp, 8, 1, IPPROTO_ICMP, 0, 0},
	    {"ah then tcp", IPSEC_PROTO_AH, 0, ah_tcp, 32, 1, IPPROTO_TCP, 1024, 80},
	    {"gre", 47, 0, udp, 8, 1, 47, 0, 0},
	};
	for (const case_ &c : cases) {
		struct mbuf *m = ip4(A, B, c.proto, c.off_field, c.payload, c.plen);
		struct secpolicyindex idx;
		KT_EXPECT_EQ(ipsec_setspidx(m, &idx, c.needport), 0);
		KT_EXPECT_EQ(idx.ul_proto, c.ul);
		// ICMP type and code are stored in network byte order like real ports, so the same
		// conversion serves every row.
		KT_EXPECT_EQ(ntohs(idx.src.sin.sin_port), c.sport);
		KT_EXPECT_EQ(ntohs(idx.dst.sin.sin_port), c.dport);
		// A packet stands for exactly one address, so its prefix is the full 32 bits.
		KT_EXPECT_EQ(idx.prefs, 32);
		KT_EXPECT_EQ(ntohl(idx.dst.sin.sin_addr.s_addr), B);
		if (idx.ul_proto != c.ul || ntohs(idx.src.sin.sin_port) != c.sport)
			printf("case %s\n", c.what);
		m_freem(m);
	}
	// Too short, or not IP at all.
	struct mbuf *m = ip4(A, B, IPPROTO_UDP, 0, udp, 0);
	// One byte less than an IPv4 header. Both lengths change together, so the packet gets past the
	// check that they agree and fails on its size.
	m->m_len = m->m_pkthdr.len = 19;
	struct secpolicyindex idx;
	KT_EXPECT_EQ(ipsec_setspidx(m, &idx, 1), EINVAL);
	// The size is valid again, which leaves the version nibble, 5, as the only reason for the
	// refusal.
	m->m_len = m->m_pkthdr.len = 20;
	mtod(m, uint8_t *)[0] = 0x55;
	KT_EXPECT_EQ(ipsec_setspidx(m, &idx, 1), EINVAL);
	m_freem(m);
}

// An IPv6 packet's selector: its addresses with a link-local or
// link-scoped multicast address's embedded zone taken out into the scope,
// the upper layer behind the extension headers, and ports or ICMPv6 type
// and code only when the packet holds their header.
KTEST(ipsecpolicy, selectors_from_ipv6_packets)
{
	boot();
	// The first two bytes of each address choose its prefix, and with it whether a zone is taken
	// out. sscope and dscope are the expected scope ids in host order, 0 where the address is not
	// link-scoped.
	struct case_ {
		const char *what;
		uint8_t src0, src1, dst0, dst1;	// the first address bytes
		uint8_t nxt;
		uint8_t payload[40];
		int plen;
		int needport;
		uint16_t ul, sport, dport;
		uint32_t sscope, dscope;
	};
	// Unlike IPv4, a header that is cut short keeps its protocol and loses only the ports: 19
	// bytes of TCP give IPPROTO_TCP with 0 and 0. In the hop-by-hop row the extension header has
	// length 0, meaning 8 bytes, so UDP starts at payload offset 8. 0xfe 0xbf is still link-local,
	// since 0xbf & 0xc0 is 0x80.
	const case_ cases[] = {
	    {"tcp", 0xfd, 0, 0xfd, 0, IPPROTO_TCP, {0x04, 0x00, 0x00, 0x50}, 20, 1, IPPROTO_TCP, 1024,
		80, 0, 0},
	    {"tcp without ports", 0xfd, 0, 0xfd, 0, IPPROTO_TCP, {0x04, 0x00, 0x00, 0x50}, 20, 0,
		IPPROTO_TCP, 0, 0, 0, 0},
	    {"short tcp", 0xfd, 0, 0xfd, 0, IPPROTO_TCP, {0x04, 0x00, 0x00, 0x50}, 19, 1, IPPROTO_TCP,
		0, 0, 0, 0},
	    {"udp", 0xfd, 0, 0xfd, 0, IPPROTO_UDP, {0x13, 0x88, 0x00, 0x35}, 8, 1, IPPROTO_UDP, 5000,
		53, 0, 0},
	    {"short udp", 0xfd, 0, 0xfd, 0, IPPROTO_UDP, {0x13, 0x88, 0x00, 0x35}, 7, 1, IPPROTO_UDP, 0,
		0, 0, 0},
	    {"icmpv6", 0xfd, 0, 0xfd, 0, 58, {128, 5}, 8, 0, 58, 128, 5, 0, 0},
	    {"short icmpv6", 0xfd, 0, 0xfd, 0, 58, {128, 5}, 7, 0, 58, 0, 0, 0, 0},
	    {"hop-by-hop then udp", 0xfd, 0, 0xfd, 0, 0,
		{IPPROTO_UDP, 0, 1, 4, 0, 0, 0, 0, 0x13, 0x88, 0x00, 0x35}, 16, 1, IPPROTO_UDP, 5000, 53,
		0, 0},
	    {"no next header", 0xfd, 0, 0xfd, 0, 59, {}, 0, 1, 59, 0, 0, 0, 0},
	    {"link-local", 0xfe, 0x80, 0xfe, 0xbf, IPPROTO_UDP, {0x13, 0x88, 0x00, 0x35}, 8, 1,
		IPPROTO_UDP, 5000, 53, 0x0203, 0x0203},
	    {"site-local is no link", 0xfe, 0xc0, 0xfe, 0x7f, IPPROTO_UDP, {0x13, 0x88, 0x00, 0x35}, 8,
		1, IPPROTO_UDP, 5000, 53, 0, 0},
	    {"link-scoped multicast", 0xfd, 0, 0xff, 0x12, IPPROTO_UDP, {0x13, 0x88, 0x00, 0x35}, 8, 1,
		IPPROTO_UDP, 5000, 53, 0, 0x0203},
	    {"site-scoped multicast", 0xfd, 0, 0xff, 0x05, IPPROTO_UDP, {0x13, 0x88, 0x00, 0x35}, 8,
		1, IPPROTO_UDP, 5000, 53, 0, 0},
	};
	for (const case_ &c : cases) {
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		uint8_t *b = mtod(m, uint8_t *);
		memset(b, 0, 40);
		b[0] = 0x60;
		// Only the low byte of the payload length is written, which is enough because a payload
		// here has at most 40 bytes.
		b[5] = (uint8_t)c.plen;
		b[6] = c.nxt;
		b[7] = 64;
		b[8] = c.src0;
		b[9] = c.src1;
		b[24] = c.dst0;
		b[25] = c.dst1;
		// The zone 0x0203 where a scoped address carries it, then host bytes.
		b[10] = b[26] = 2;
		// Addresses without a link scope get these bytes too, so their rows can show that the
		// bytes stay part of the address.
		b[11] = b[27] = 3;
		b[23] = 1;
		b[39] = 2;
		memcpy(b + 40, c.payload, (size_t)c.plen);
		m->m_len = m->m_pkthdr.len = 40 + c.plen;
		struct secpolicyindex idx;
		// The garbage fill shows up any field that ipsec_setspidx() fails to write. A scope id of
		// 0, for instance, must be stored and not merely left alone.
		memset(&idx, 0xa5, sizeof(idx));
		KT_EXPECT_EQ(ipsec_setspidx(m, &idx, c.needport), 0);
		if (idx.ul_proto != c.ul || ntohs(idx.src.sin6.sin6_port) != c.sport ||
		    idx.src.sin6.sin6_scope_id != c.sscope || idx.dst.sin6.sin6_scope_id != c.dscope)
			printf("case %s\n", c.what);
		KT_EXPECT_EQ(idx.ul_proto, c.ul);
		KT_EXPECT_EQ(ntohs(idx.src.sin6.sin6_port), c.sport);
		KT_EXPECT_EQ(ntohs(idx.dst.sin6.sin6_port), c.dport);
		KT_EXPECT_EQ(idx.prefs, 128);
		KT_EXPECT_EQ(idx.prefd, 128);
		KT_EXPECT_EQ(idx.src.sin6.sin6_family, AF_INET6);
		KT_EXPECT_EQ(idx.dst.sin6.sin6_len, sizeof(struct sockaddr_in6));
		KT_EXPECT_EQ(idx.src.sin6.sin6_scope_id, c.sscope);
		KT_EXPECT_EQ(idx.dst.sin6.sin6_scope_id, c.dscope);
		// The zone bytes are cleared where they became the scope.
		const uint8_t *sa = idx.src.sin6.sin6_addr.s6_addr, *da = idx.dst.sin6.sin6_addr.s6_addr;
		KT_EXPECT_EQ(sa[0], c.src0);
		// With a scope of 0x0203 these two address bytes must read 0; without one they must still
		// read 2 << 8 | 3. A zone left in both places would keep the address from matching a
		// policy's.
		KT_EXPECT_EQ(sa[2] << 8 | sa[3], c.sscope != 0 ? 0 : 0x0203);
		KT_EXPECT_EQ(da[2] << 8 | da[3], c.dscope != 0 ? 0 : 0x0203);
		KT_EXPECT_EQ(sa[15], 1);
		KT_EXPECT_EQ(da[15], 2);
		m_freem(m);
	}
}

// Under the debug switches the selector says why it refused a packet, the
// packet bytes can be dumped, and the lookups trace the references they
// hand out; with the switches off nothing is printed.
KTEST(ipsecpolicy, debug_output_of_selectors_and_lookups)
{
	struct socket *so = boot();
	const uint8_t udp[8] = {0x13, 0x88, 0x00, 0x35};
	struct case_ {
		int len, pkthdr;
		uint8_t first;
		const char *said;
	};
	// The rows follow the order of the checks: the two lengths must agree, then 20 bytes must be
	// there, then the version must be known, and only for version 6 are 40 bytes needed. That is
	// why 39 bytes beginning with 0x60 get as far as the last message.
	const case_ cases[] = {
	    {20, 30, 0x45, "ipsec_setspidx: total of m_len(20) != pkthdr.len(30), ignored.\n"},
	    {19, 19, 0x45, "ipsec_setspidx: pkthdr.len(19) < sizeof(struct ip), ignored.\n"},
	    {20, 20, 0x55, "ipsec_setspidx: unknown IP version 5, ignored.\n"},
	    {39, 39, 0x60, "ipsec_setspidx: pkthdr.len(39) < sizeof(struct ip6_hdr), ignored.\n"},
	};
	// The debug level is a global shared with other tests, so it is saved here and put back after
	// each part.
	const int level = key_debug_level;
	for (const case_ &c : cases) {
		struct mbuf *m = ip4(A, B, IPPROTO_UDP, 0, udp, 8);
		// The 39-byte row reaches past the 28 bytes that ip4() wrote. Clearing 19 bytes from
		// offset 20 covers 20 + 19 = 39, so no uninitialised data is read.
		memset(mtod(m, uint8_t *) + 20, 0, 19);
		mtod(m, uint8_t *)[0] = c.first;
		m->m_len = c.len;
		m->m_pkthdr.len = c.pkthdr;
		struct secpolicyindex idx;
		key_debug_level = KEYDEBUG_IPSEC_DUMP;
		ktest_console_capture();
		KT_EXPECT_EQ(ipsec_setspidx(m, &idx, 1), EINVAL);
		KT_EXPECT_STREQ(ktest_console_captured(), c.said);
		// A different IPsec debug bit must keep the refusal silent, which shows that the message
		// hangs on the dump bit and not on debugging in general.
		key_debug_level = KEYDEBUG_IPSEC_DATA;
		ktest_console_capture();
		KT_EXPECT_EQ(ipsec_setspidx(m, &idx, 1), EINVAL);
		KT_EXPECT_STREQ(ktest_console_captured(), "");
		key_debug_level = level;
		m_freem(m);
	}

	struct mbuf *m = ip4(A, B, IPPROTO_UDP, 0, udp, 8);
	// The dump breaks its rows after 16 bytes, so the 28 bytes of this packet come out as 16 and
	// then 12, each byte followed by a space.
	ktest_console_capture();
	ipsec_dumpmbuf(m);
	KT_EXPECT_STREQ(ktest_console_captured(),
	    "---\n45 00 00 00 00 00 00 00 00 11 00 00 0a 00 00 01 \n"
	    "0a 00 00 02 13 88 00 35 00 00 00 00 \n---\n");

	// An IPv6 packet's upper layer is sought with the packet dumped.
	struct mbuf *m6 = m_gethdr(M_WAIT, MT_DATA);
	memset(mtod(m6, uint8_t *), 0, 40);
	mtod(m6, uint8_t *)[0] = 0x60;
	// 59 means that no header follows (0x3b in the dump), so the search for the upper layer ends
	// at once and the bare 40-byte header is enough.
	mtod(m6, uint8_t *)[6] = 59;
	m6->m_len = m6->m_pkthdr.len = 40;
	struct secpolicyindex idx6;
	key_debug_level = KEYDEBUG_IPSEC_DUMP;
	ktest_console_capture();
	KT_EXPECT_EQ(ipsec_setspidx(m6, &idx6, 1), 0);
	key_debug_level = level;
	// strstr() returning the start of the captured text means that the output begins with this
	// string. The same idiom is used below wherever the rest of the output varies.
	KT_EXPECT(strstr(ktest_console_captured(), "ipsec6_get_ulp:\n---\n60 00 00 00 00 00 3b ") ==
	    ktest_console_captured());
	m_freem(m6);

	// With the database empty the system default answers, and says so.
	key_debug_level = KEYDEBUG_IPSEC_STAMP;
	ktest_console_capture();
	int error = -1;
	struct secpolicy *sp = ipsec_getpolicybyaddr(m, IPSEC_DIR_OUTBOUND, 0, &error);
	key_debug_level = level;
	KT_ASSERT(sp == &ip4_def_policy);
	char want[128];
	// The expected line is built after the call because it holds the returned pointer and the
	// reference count as the lookup left it.
	snprintf(want, sizeof(want), "DP key_allocsp_default returns SP:%p (%u)\n", sp, sp->refcnt);
	KT_EXPECT(strstr(ktest_console_captured(), "DP key_allocsp_default from ") ==
	    ktest_console_captured());
	KT_EXPECT(strstr(ktest_console_captured(), want) != nullptr);
	KEY_FREESP(&sp);

	// A socket's cache traces the reference it takes when filled and
	// the one it gives out on a hit.
	struct inpcbpolicy *pcbsp = nullptr;
	KT_ASSERT_EQ(ipsec_init_policy(so, &pcbsp), 0);
	// Marking the control block connected lets the cache take part, so of the two lookups below
	// the first fills the entry and the second hits it.
	ipsec_pcbconn(pcbsp);
	key_debug_level = KEYDEBUG_IPSEC_STAMP;
	ktest_console_capture();
	sp = ipsec_getpolicybysock(m, IPSEC_DIR_OUTBOUND, pcbsp, &error);
	KT_ASSERT(sp != nullptr);
	// Matching sp->refcnt as read after the return requires that filling the cache is the last
	// step to change the count.
	snprintf(want, sizeof(want), "DP ipsec_fillpcbcache cause refcnt++:%d SP:%p\n",
	    (int)sp->refcnt, sp);
	KT_EXPECT(strstr(ktest_console_captured(), want) != nullptr);
	KEY_FREESP(&sp);
	ktest_console_capture();
	sp = ipsec_getpolicybysock(m, IPSEC_DIR_OUTBOUND, pcbsp, &error);
	KT_ASSERT(sp != nullptr);
	snprintf(want, sizeof(want), "DP ipsec_checkpcbcache cause refcnt++:%d SP:%p\n",
	    (int)sp->refcnt, sp);
	// The whole output is compared here: a hit prints this single line, so the policy database was
	// not searched.
	KT_EXPECT_STREQ(ktest_console_captured(), want);
	key_debug_level = level;
	KEY_FREESP(&sp);

	// Setting and reading a socket policy show the policy passed, the one
	// made, and the extension handed back.
	struct sadb_x_policy xpl;
	memset(&xpl, 0, sizeof(xpl));
	// The length counts 8-byte units: 2 is the 16 bytes of the bare extension, with no requests
	// after it.
	xpl.sadb_x_policy_len = 2;
	xpl.sadb_x_policy_exttype = SADB_X_EXT_POLICY;
	xpl.sadb_x_policy_dir = IPSEC_DIR_OUTBOUND;
	xpl.sadb_x_policy_type = IPSEC_POLICY_BYPASS;
	key_debug_level = KEYDEBUG_IPSEC_DATA;
	ktest_console_capture();
	KT_EXPECT_EQ(ipsec_set_policy(pcbsp, &xpl, sizeof(xpl), so->so_cred), 0);
	const char *said = ktest_console_captured();
	KT_EXPECT(strstr(said, "ipsec_set_policy: passed policy\nsadb_x_policy{ type=4 dir=2 ") ==
	    said);
	KT_EXPECT(strstr(said, "ipsec_set_policy: new policy\n") != nullptr);
	key_debug_level = KEYDEBUG_IPSEC_DUMP;
	ktest_console_capture();
	struct mbuf *got = nullptr;
	// On success the extension comes back in a new mbuf that the caller has to free.
	KT_EXPECT_EQ(ipsec_get_policy(pcbsp, &xpl, sizeof(xpl), &got), 0);
	KT_EXPECT(strstr(ktest_console_captured(), "ipsec_get_policy:\nmbuf(") ==
	    ktest_console_captured());
	key_debug_level = level;
	m_freem(got);
	KT_EXPECT_EQ(ipsec_delete_pcbpolicy(&pcbsp), 0);
	m_freem(m);
	key_env_close(so);
}

// A link-local address's embedded scope word becomes its scope id; a
// policy's scope id meets packets of that scope or of none.
KTEST(ipsecpolicy, ipv6_link_local_scopes)
{
	struct socket *so = boot();
	struct keymsg k;
	km_hdr(&k, SADB_X_SPDADD, 0);
	// Only the source carries a scope, 5. The destination is left without one, so the source alone
	// decides between the rows below.
	km_addr6(&k, SADB_EXT_ADDRESS_SRC, 1, 128, IPSEC_ULPROTO_ANY, 5);
	km_addr6(&k, SADB_EXT_ADDRESS_DST, 2, 128);
	km_policy(&k, IPSEC_POLICY_DISCARD, IPSEC_DIR_OUTBOUND);
	KT_EXPECT_EQ(key_env_send(so, k.b, km_finish(&k)), 0);
	struct keyreply r;
	KT_ASSERT(key_env_reply(so, &r));
	KT_EXPECT_EQ(r.hdr.sadb_msg_errno, 0);
	struct case_ {
		uint8_t word;	// the source's embedded scope
		bool matches;
	};
	// 5 matches the policy's scope, 0 is a packet without a zone and still matches, and 6 is
	// another link and must not.
	const case_ cases[] = {{5, true}, {0, true}, {6, false}};
	for (const case_ &c : cases) {
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		uint8_t *p = mtod(m, uint8_t *);
		memset(p, 0, 48);
		p[0] = 0x60;
		p[5] = 8;
		p[6] = IPPROTO_UDP;
		p[8] = p[24] = 0xfe;
		p[9] = p[25] = 0x80;
		// Byte 11 of the packet is byte 3 of the source address, the low half of its embedded zone
		// word.
		p[11] = c.word;
		p[23] = 1;
		p[39] = 2;
		m->m_len = m->m_pkthdr.len = 48;
		struct secpolicyindex idx;
		KT_EXPECT_EQ(ipsec_setspidx(m, &idx, 1), 0);
		KT_EXPECT_EQ(idx.src.sin6.sin6_scope_id, (uint32_t)c.word);
		KT_EXPECT_EQ(idx.src.sin6.sin6_addr.s6_addr[3], 0);
		KT_EXPECT_EQ(idx.dst.sin6.sin6_scope_id, 0u);
		// KEY_ALLOCSP() gives null when nothing matches and does not fall back to the system
		// default, so a null result here means a mismatch.
		struct secpolicy *sp = KEY_ALLOCSP(&idx, IPSEC_DIR_OUTBOUND);
		KT_EXPECT_EQ(sp != nullptr, c.matches);
		if (sp != nullptr)
			KEY_FREESP(&sp);
		m_freem(m);
	}
	key_env_close(so);
}

// Only link-local unicast (fe80::/10) and link-local multicast (a scope
// of 2) carry an embedded scope out of the address; other prefixes keep
// their bytes.
KTEST(ipsecpolicy, embedded_scopes_of_each_prefix)
{
	struct socket *so = boot();
	// For 0xfe the top two bits of the second byte decide: 0xbf & 0xc0 is 0x80, while 0xc0 and
	// 0x40 differ. For 0xff the low four bits are the scope and the upper four are flags, so 0x12
	// and 0x32 count as scope 2 just as 0x02 does.
	const struct {
		uint8_t b0, b1;
		bool scoped;
	} cases[] = {
	    {0xfe, 0x80, true}, {0xfe, 0xbf, true}, {0xfe, 0xc0, false}, {0xfe, 0x40, false},
	    {0xff, 0x02, true}, {0xff, 0x12, true}, {0xff, 0x32, true}, {0xff, 0x01, false},
	    {0xff, 0x03, false}, {0xff, 0x05, false}, {0xff, 0x0e, false}, {0x20, 0x02, false},
	    {0xfd, 0x80, false},
	};
	for (const auto &c : cases) {
		// Each prefix is tried as the source (offset 8) and then as the destination (offset 24),
		// since the two are extracted separately. The address on the other side has no scope and
		// must come out with 0.
		for (int side = 0; side < 2; side++) {
			struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
			uint8_t *p = mtod(m, uint8_t *);
			memset(p, 0, 48);
			p[0] = 0x60;
			p[5] = 8;
			p[6] = IPPROTO_UDP;
			uint8_t *a = p + (side == 0 ? 8 : 24);
			a[0] = c.b0;
			a[1] = c.b1;
			// The zone bytes 0x01 and 0x07 read as 0x0107. Both are nonzero, so losing or swapping
			// one would be noticed.
			a[2] = 0x01;
			a[3] = 0x07;
			p[23] |= 1;
			p[39] |= 2;
			m->m_len = m->m_pkthdr.len = 48;
			struct secpolicyindex idx;
			KT_EXPECT_EQ(ipsec_setspidx(m, &idx, 1), 0);
			const struct sockaddr_in6 &got = side == 0 ? idx.src.sin6 : idx.dst.sin6;
			const struct sockaddr_in6 &other = side == 0 ? idx.dst.sin6 : idx.src.sin6;
			KT_EXPECT_EQ(got.sin6_scope_id, c.scoped ? 0x0107u : 0u);
			KT_EXPECT_EQ(got.sin6_addr.s6_addr[2], c.scoped ? 0 : 0x01);
			KT_EXPECT_EQ(got.sin6_addr.s6_addr[3], c.scoped ? 0 : 0x07);
			KT_EXPECT_EQ(got.sin6_addr.s6_addr[0], c.b0);
			KT_EXPECT_EQ(got.sin6_addr.s6_addr[1], c.b1);
			KT_EXPECT_EQ(other.sin6_scope_id, 0u);
			// Once the scope is wrong this second check fails deliberately, so that the report
			// shows which prefix it was, such as 0xfe80.
			if (got.sin6_scope_id != (c.scoped ? 0x0107u : 0u))
				KT_EXPECT_EQ(c.b0 << 8 | c.b1, 0);	// the prefix
			m_freem(m);
		}
	}
	key_env_close(so);
}

KTEST(ipsecpolicy, output_decision_by_address)
{
	struct socket *so = boot();
	const uint8_t udp[8] = {0x13, 0x88, 0x00, 0x35};
	// Without a policy: the system default, none.
	struct mbuf *m = ip4(A, B, IPPROTO_UDP, 0, udp, 8);
	// Starting from -1 shows that the call itself stores 0. A null policy has two meanings, and
	// only the error tells them apart: 0 lets the packet go out unprotected, anything else stops
	// it.
	int error = -1;
	KT_EXPECT(ipsec4_checkpolicy(m, IPSEC_DIR_OUTBOUND, 0, &error, nullptr) == nullptr);
	KT_EXPECT_EQ(error, 0);
	KT_EXPECT_EQ(spdadd(so, IPSEC_DIR_OUTBOUND, IPSEC_POLICY_DISCARD, A, B), 0);
	KT_EXPECT_EQ(spdadd(so, IPSEC_DIR_OUTBOUND, IPSEC_POLICY_IPSEC, A, C, true), 0);
	// The statistics run on across tests, so only the increase over a value read beforehand is
	// checked.
	const uint64_t viol = ipsecstat_get(IPSEC_STAT_OUT_POLVIO);
	KT_EXPECT(ipsec4_checkpolicy(m, IPSEC_DIR_OUTBOUND, 0, &error, nullptr) == nullptr);
	// The sign matters: a discard policy gives -EINVAL, while a lookup that fails on a malformed
	// packet, at the end of this test, gives EINVAL.
	KT_EXPECT_EQ(error, -EINVAL);
	KT_EXPECT_EQ(ipsecstat_get(IPSEC_STAT_OUT_POLVIO), viol + 1);
	m_freem(m);
	m = ip4(A, C, IPPROTO_UDP, 0, udp, 8);
	struct secpolicy *sp = ipsec4_checkpolicy(m, IPSEC_DIR_OUTBOUND, 0, &error, nullptr);
	KT_ASSERT(sp != nullptr);
	KT_EXPECT_EQ(error, 0);
	KT_EXPECT_EQ(sp->policy, IPSEC_POLICY_IPSEC);
	KEY_FREESP(&sp);
	m_freem(m);
	// A default policy of another type is set back to none.
	ip4_def_policy.policy = IPSEC_POLICY_IPSEC;
	// B to A matches neither policy added above, so the lookup has to consult the default entry
	// that was just altered.
	m = ip4(B, A, IPPROTO_UDP, 0, udp, 8);
	KT_EXPECT(ipsec4_checkpolicy(m, IPSEC_DIR_OUTBOUND, 0, &error, nullptr) == nullptr);
	KT_EXPECT_EQ(error, 0);
	KT_EXPECT_EQ(ip4_def_policy.policy, IPSEC_POLICY_NONE);
	// A malformed packet: the lookup fails and is counted.
	const uint64_t inval = ipsecstat_get(IPSEC_STAT_OUT_INVAL);
	mtod(m, uint8_t *)[0] = 0x55;
	KT_EXPECT(ipsec4_checkpolicy(m, IPSEC_DIR_OUTBOUND, 0, &error, nullptr) == nullptr);
	KT_EXPECT_EQ(error, EINVAL);
	KT_EXPECT_EQ(ipsecstat_get(IPSEC_STAT_OUT_INVAL), inval + 1);
	m_freem(m);
	key_env_close(so);
}

KTEST(ipsecpolicy, socket_policies_and_their_cache)
{
	struct socket *so = boot();
	struct inpcbpolicy *pcbsp = nullptr;
	KT_ASSERT_EQ(ipsec_init_policy(so, &pcbsp), 0);
	// The privilege is taken from the credentials the socket was opened with. It decides below
	// whether the socket's own bypass policy counts.
	KT_EXPECT_EQ(pcbsp->priv, 1);
	KT_EXPECT_EQ(pcbsp->sp_out->policy, IPSEC_POLICY_ENTRUST);
	const uint8_t udp[8] = {0x13, 0x88, 0x00, 0x35};
	struct mbuf *m = ip4(A, B, IPPROTO_UDP, 0, udp, 8);

	// Refused socket policies.
	struct sadb_x_policy xpl;
	memset(&xpl, 0, sizeof(xpl));
	xpl.sadb_x_policy_len = 2;
	xpl.sadb_x_policy_exttype = SADB_X_EXT_POLICY;
	xpl.sadb_x_policy_dir = IPSEC_DIR_OUTBOUND;
	// A socket may not choose either of these types for itself; both are refused even with the
	// superuser's credentials.
	const uint16_t refused[] = {IPSEC_POLICY_NONE, IPSEC_POLICY_DISCARD};
	for (uint16_t type : refused) {
		xpl.sadb_x_policy_type = type;
		KT_EXPECT_EQ(ipsec_set_policy(pcbsp, &xpl, sizeof(xpl), so->so_cred), EINVAL);
	}
	// 3 is neither inbound nor outbound. The type is one that is accepted further down, so the
	// direction alone causes the error.
	xpl.sadb_x_policy_dir = 3;
	xpl.sadb_x_policy_type = IPSEC_POLICY_BYPASS;
	KT_EXPECT_EQ(ipsec_set_policy(pcbsp, &xpl, sizeof(xpl), so->so_cred), EINVAL);
	xpl.sadb_x_policy_dir = IPSEC_DIR_OUTBOUND;
	// Bypass is the superuser's alone.
	kauth_cred_t user = kauth_cred_alloc();
	kauth_cred_setuid(user, 1000);
	kauth_cred_seteuid(user, 1000);
	KT_EXPECT_EQ(ipsec_set_policy(pcbsp, &xpl, sizeof(xpl), user), EPERM);
	// A refused call must leave the earlier policy in place.
	KT_EXPECT_EQ(pcbsp->sp_out->policy, IPSEC_POLICY_ENTRUST);
	kauth_cred_free(user);
	KT_EXPECT_EQ(ipsec_set_policy(pcbsp, &xpl, sizeof(xpl), so->so_cred), 0);
	KT_EXPECT_EQ(pcbsp->sp_out->policy, IPSEC_POLICY_BYPASS);
	struct mbuf *got = nullptr;
	KT_EXPECT_EQ(ipsec_get_policy(pcbsp, &xpl, sizeof(xpl), &got), 0);
	KT_ASSERT(got != nullptr);
	KT_EXPECT_EQ(mtod(got, struct sadb_x_policy *)->sadb_x_policy_type, IPSEC_POLICY_BYPASS);
	m_freem(got);

	// Privileged: its bypass policy; unprivileged with no SPD entry: EINVAL.
	int error = -1;
	struct secpolicy *sp = ipsec_getpolicybysock(m, IPSEC_DIR_OUTBOUND, pcbsp, &error);
	KT_ASSERT(sp != nullptr);
	// The lookup hands out the control block's own policy object with an added reference, which is
	// why the caller releases it although the socket still uses it.
	KT_EXPECT(sp == pcbsp->sp_out);
	KEY_FREESP(&sp);
	pcbsp->priv = 0;
	// Drops whatever was cached for the privileged socket, so the next lookup decides afresh with
	// the new privilege.
	ipsec_invalpcbcache(pcbsp, IPSEC_DIR_ANY);
	KT_EXPECT(ipsec_getpolicybysock(m, IPSEC_DIR_OUTBOUND, pcbsp, &error) == nullptr);
	KT_EXPECT_EQ(error, EINVAL);
	pcbsp->priv = 1;

	// A connected socket's second lookup hits; a database change makes
	// the entry stale.
	ipsec_pcbconn(pcbsp);
	const uint64_t miss = ipsecstat_get(IPSEC_STAT_SPDCACHEMISS);
	sp = ipsec_getpolicybysock(m, IPSEC_DIR_OUTBOUND, pcbsp, &error);
	KT_ASSERT(sp != nullptr);
	KEY_FREESP(&sp);
	KT_EXPECT_EQ(pcbsp->spcache[IPSEC_DIR_OUTBOUND].hint, IPSEC_PCBHINT_NO);
	sp = ipsec_getpolicybysock(m, IPSEC_DIR_OUTBOUND, pcbsp, &error);
	KT_ASSERT(sp != nullptr);
	KEY_FREESP(&sp);
	// Two lookups, one miss: the first filled the entry and the second was answered from it.
	KT_EXPECT_EQ(ipsecstat_get(IPSEC_STAT_SPDCACHEMISS), miss + 1);
	// This policy, C to B, has nothing to do with the cached A to B packet. Any addition moves the
	// generation on, and entries from an older generation no longer count, so the next lookup
	// misses again.
	KT_EXPECT_EQ(spdadd(so, IPSEC_DIR_OUTBOUND, IPSEC_POLICY_DISCARD, C, B), 0);
	sp = ipsec_getpolicybysock(m, IPSEC_DIR_OUTBOUND, pcbsp, &error);
	KT_ASSERT(sp != nullptr);
	KEY_FREESP(&sp);
	KT_EXPECT_EQ(ipsecstat_get(IPSEC_STAT_SPDCACHEMISS), miss + 2);

	// The generation skips 0.
	ipsec_spdgen = 0xffffffff;
	// 0xffffffff + 1 wraps to 0, which is stepped over to 1.
	ipsec_invalpcbcacheall();
	KT_EXPECT_EQ(ipsec_spdgen, 1u);
	m_freem(m);
	KT_EXPECT_EQ(ipsec_delete_pcbpolicy(&pcbsp), 0);
	KT_EXPECT(pcbsp == nullptr);
	key_env_close(so);
}

KTEST(ipsecpolicy, default_levels_outside_the_range_become_require)
{
	struct socket *so = boot();
	KT_EXPECT_EQ(spdadd(so, IPSEC_DIR_OUTBOUND, IPSEC_POLICY_IPSEC, A, B, true), 0);
	// The policy just added is taken as the first of its direction, and its request is then edited
	// in place, without going through the key socket.
	struct ipsecrequest *isr = TAILQ_FIRST(&sptree[IPSEC_DIR_OUTBOUND])->requests;
	KT_ASSERT(isr != nullptr);
	// Only a request at the default level makes ipsec_get_reqlevel() consult the system setting,
	// here the one for ESP in transport mode.
	isr->level = IPSEC_LEVEL_DEFAULT;
	struct case_ {
		int set, level;
	};
	// The range is 1 to 3. 0 and 4 fall outside it and become 2, while values inside stay as they
	// are. The correction is written back to the variable, so the loop reads that and ignores the
	// returned level.
	const case_ cases[] = {{0, 2}, {4, 2}, {1, 1}, {2, 2}, {3, 3}};
	for (const case_ &c : cases) {
		ip4_esp_trans_deflev = c.set;
		(void)ipsec_get_reqlevel(isr);
		KT_EXPECT_EQ(ip4_esp_trans_deflev, c.level);
	}
	ip4_esp_trans_deflev = 1;
	KT_EXPECT_EQ(ipsec_get_reqlevel(isr), (u_int)IPSEC_LEVEL_USE);
	// Unique concerns which SA is chosen; as for whether protection is needed, it comes out the
	// same as require.
	isr->level = IPSEC_LEVEL_UNIQUE;
	KT_EXPECT_EQ(ipsec_get_reqlevel(isr), (u_int)IPSEC_LEVEL_REQUIRE);
	key_env_close(so);
}

// A required protection is met only by an SA for the packet's own ends
// (transport) or the request's tunnel ends, not by a mark alone.
KTEST(ipsecpolicy, required_protection_must_come_from_the_right_sa)
{
	struct socket *so = boot();
	KT_EXPECT_EQ(spdadd(so, IPSEC_DIR_INBOUND, IPSEC_POLICY_IPSEC, A, B, true), 0);
	KT_EXPECT_EQ(add_sa(so, 0x1000, A, B), 0);
	// This SA shares the destination and protocol of the first, so its tag does lead to a live SA.
	// Only its source, C, fails to fit a packet from A, which is the case that checking the mark
	// alone would let through.
	KT_EXPECT_EQ(add_sa(so, 0x2000, C, B), 0);
	const uint8_t udp[8] = {0x13, 0x88, 0x00, 0x35};
	struct case_ {
		const char *what;
		bool decrypted;
		uint32_t tag_spi;	// 0: no tag
		int reject;
	};
	// The reject column is also the expected rise of the violation counter. SPI 0x3000 is not
	// added above, so its tag names an SA that cannot be found.
	const case_ cases[] = {
	    {"in the clear", false, 0, 1},
	    {"a mark without a tag", true, 0, 1},
	    {"the peer's own SA", true, 0x1000, 0},
	    {"another peer's SA", true, 0x2000, 1},
	    {"an SA that is gone", true, 0x3000, 1},
	};
	for (const case_ &c : cases) {
		struct mbuf *m = ip4(A, B, IPPROTO_UDP, 0, udp, 8);
		if (c.decrypted)
			m->m_flags |= M_DECRYPTED;
		if (c.tag_spi != 0)
			tag_in_done(m, c.tag_spi, B);
		const uint64_t viol = ipsecstat_get(IPSEC_STAT_IN_POLVIO);
		const int got = ipsec4_in_reject(m, nullptr);
		KT_EXPECT_EQ(got, c.reject);
		KT_EXPECT_EQ(ipsecstat_get(IPSEC_STAT_IN_POLVIO), viol + (uint64_t)c.reject);
		if (got != c.reject)
			printf("case %s\n", c.what);
		m_freem(m);
	}
	key_env_close(so);
}

// The inbound check shows the policy it applies and the packet's marks
// as it tests each required request.
KTEST(ipsecpolicy, inbound_check_debug_output)
{
	struct socket *so = boot();
	KT_EXPECT_EQ(spdadd(so, IPSEC_DIR_INBOUND, IPSEC_POLICY_IPSEC, A, B, true), 0);
	// The policy is borrowed from the list without a reference of its own, so it must stay in the
	// database for as long as sp is used.
	struct secpolicy *sp = TAILQ_FIRST(&sptree[IPSEC_DIR_INBOUND]);
	KT_ASSERT(sp != nullptr);
	const uint8_t udp[8] = {0x13, 0x88, 0x00, 0x35};
	struct mbuf *m = ip4(A, B, IPPROTO_UDP, 0, udp, 8);
	const int level = key_debug_level;
	key_debug_level = KEYDEBUG_IPSEC_DATA;
	ktest_console_capture();
	KT_EXPECT_EQ(ipsec_in_reject(sp, m), 1);
	KT_EXPECT(strstr(ktest_console_captured(), "ipsec_in_reject: using SP\n") ==
	    ktest_console_captured());
	KT_EXPECT(strstr(ktest_console_captured(), "m_flags") == nullptr);
	// The two switches show different things: the data bit prints the policy in use, and the dump
	// bit prints the packet flags for each request tested. Each run checks that the other's text
	// is absent.
	key_debug_level = KEYDEBUG_IPSEC_DUMP;
	ktest_console_capture();
	KT_EXPECT_EQ(ipsec_in_reject(sp, m), 1);
	char want[64];
	snprintf(want, sizeof(want), "ipsec_in_reject: ESP m_flags:%x\n", m->m_flags);
	KT_EXPECT_STREQ(ktest_console_captured(), want);
	key_debug_level = level;
	m_freem(m);
	key_env_close(so);
}

// A too-big notice about an ESP packet is trusted only when its SPI names
// a live SA toward the quoted destination: then the route learns the path
// MTU; for an unknown SPI no route changes.
KTEST(ipsecpolicy, too_big_notices_need_a_known_spi)
{
	struct socket *so = boot();
	// The route whose MTU is tested comes from the loopback interface. It has to be attached,
	// given its per-domain data, marked up and given an address before rtalloc1() can find a route
	// to the peer.
	loopattach(1);
	if_attachdomain();
	lo0ifp->if_flags |= IFF_UP | IFF_RUNNING;
	struct in_aliasreq ifra;
	memset(&ifra, 0, sizeof(ifra));
	strlcpy(ifra.ifra_name, lo0ifp->if_xname, sizeof(ifra.ifra_name));
	struct in_addr lo = {htonl(0x7f000001)}, mask = {htonl(0xff000000)};
	sockaddr_in_init(&ifra.ifra_addr, &lo, 0);
	sockaddr_in_init(&ifra.ifra_mask, &mask, 0);
	// The address is added with softnet_lock held, as the network code expects of its callers.
	mutex_enter(softnet_lock);
	KT_ASSERT_EQ(in_control(nullptr, SIOCAIFADDR, &ifra, lo0ifp, curlwp), 0);
	mutex_exit(softnet_lock);
	const uint32_t peer = 0x7f000001;
	KT_EXPECT_EQ(add_sa(so, 0x1000, 0x7f000001, peer), 0);
	// SPI 0x2000 exists, but toward another host.
	KT_EXPECT_EQ(add_sa(so, 0x2000, 0x7f000001, 0x0a000009), 0);

	struct case_ {
		uint32_t spi;
		bool learnt;
	};
	// The case that learns the MTU has to come last. It leaves 1200 in the route, and a later row
	// would then fail the check that the MTU was something else beforehand.
	const case_ cases[] = {{0x1001, false}, {0x2000, false}, {0x1000, true}};
	for (const case_ &c : cases) {
		// An 8-byte ICMP header, the quoted 20-byte IP header and the first 8 bytes of its
		// payload, kept in one aligned buffer. esp4_ctlinput() is given only the quoted header and
		// has to step back from it to read the next-hop MTU.
		alignas(4) uint8_t notice[8 + 20 + 8];
		memset(notice, 0, sizeof(notice));
		struct icmp *icp = (struct icmp *)notice;
		icp->icmp_type = ICMP_UNREACH;
		icp->icmp_code = ICMP_UNREACH_NEEDFRAG;
		icp->icmp_nextmtu = htons(1200);
		uint8_t *ip = notice + 8;
		ip[0] = 0x45;
		ip[3] = 100;
		ip[9] = IPSEC_PROTO_ESP;
		const uint32_t s = htonl(0x7f000001), d = htonl(peer), spi = htonl(c.spi);
		memcpy(ip + 12, &s, 4);
		memcpy(ip + 16, &d, 4);
		// The SPI is the first field of an ESP header, so it sits directly behind the 20-byte
		// quoted IP header.
		memcpy(ip + 20, &spi, 4);
		struct sockaddr_in dst;
		struct in_addr da = {d};
		sockaddr_in_init(&dst, &da, 0);
		struct rtentry *rt = rtalloc1((const struct sockaddr *)&dst, 0);
		KT_ASSERT(rt != nullptr);
		const u_long before = rt->rt_rmx.rmx_mtu;
		KT_EXPECT_NE(before, 1200u);
		// The reference is dropped before the notice is delivered, and the route is looked up
		// again afterwards, so the comparison uses what a new lookup would see.
		rtfree(rt);
		(void)esp4_ctlinput(PRC_MSGSIZE, (const struct sockaddr *)&dst, ip);
		rt = rtalloc1((const struct sockaddr *)&dst, 0);
		KT_ASSERT(rt != nullptr);
		KT_EXPECT_EQ(rt->rt_rmx.rmx_mtu, c.learnt ? 1200u : before);
		rtfree(rt);
	}
	key_env_close(so);
}

// An SA's identity finds the first policy of the direction whose
// upper-layer protocol is the SA's and whose first request holds that SA
// toward that destination, ports included; where none does,
// ipsec_getpolicy gives the family's system default instead.
KTEST(ipsecpolicy, an_sa_identity_finds_the_policy_whose_first_request_holds_it)
{
	struct socket *so = boot();
	struct keymsg k;
	// The selectors name ESP as the upper-layer protocol because the search by SA identity
	// compares that field with the protocol of the SA. A policy for any protocol would not serve
	// here.
	km_hdr(&k, SADB_X_SPDADD, 0);
	km_addr4(&k, SADB_EXT_ADDRESS_SRC, A, 32, IPSEC_PROTO_ESP);
	km_addr4(&k, SADB_EXT_ADDRESS_DST, B, 32, IPSEC_PROTO_ESP);
	km_policy(&k, IPSEC_POLICY_IPSEC, IPSEC_DIR_OUTBOUND);
	km_request(&k, IPSEC_PROTO_ESP, IPSEC_MODE_TRANSPORT, IPSEC_LEVEL_REQUIRE, 0);
	KT_ASSERT_EQ(key_env_send(so, k.b, km_finish(&k)), 0);
	struct keyreply r;
	KT_ASSERT(key_env_reply(so, &r));
	KT_ASSERT_EQ(r.hdr.sadb_msg_errno, 0);
	KT_ASSERT(r.has_policy);
	KT_ASSERT_EQ(add_sa(so, 0x5000, A, B), 0);
	// The lookup by id gives a reference, which is held until the end of the test so that sp stays
	// valid for the comparisons.
	struct secpolicy *sp = key_getspbyid(r.pol.sadb_x_policy_id);
	KT_ASSERT(sp != nullptr && sp->requests != nullptr);

	// Builds an identity with the address, port and SPI in network order. The memset() keeps
	// unused bytes at zero, so two identities differ only in the fields given.
	auto ident = [](uint32_t spi, uint32_t dst, uint16_t port, uint8_t proto) {
		struct ipsec_sa_ident id;
		memset(&id, 0, sizeof(id));
		id.dst.sin.sin_len = sizeof(id.dst.sin);
		id.dst.sin.sin_family = AF_INET;
		id.dst.sin.sin_addr.s_addr = htonl(dst);
		id.dst.sin.sin_port = htons(port);
		id.proto = proto;
		id.spi = htonl(spi);
		return id;
	};
	// Until output binds the SA to the request, nothing names the policy.
	struct ipsec_sa_ident id = ident(0x5000, B, 0, IPSEC_PROTO_ESP);
	KT_EXPECT(KEY_ALLOCSP2(id.spi, &id.dst, id.proto, IPSEC_DIR_OUTBOUND) == nullptr);
	struct secasindex saidx;
	memset(&saidx, 0, sizeof(saidx));
	saidx.src.sin.sin_len = saidx.dst.sin.sin_len = sizeof(struct sockaddr_in);
	saidx.src.sin.sin_family = saidx.dst.sin.sin_family = AF_INET;
	saidx.src.sin.sin_addr.s_addr = htonl(A);
	saidx.dst.sin.sin_addr.s_addr = htonl(B);
	saidx.proto = IPSEC_PROTO_ESP;
	saidx.mode = IPSEC_MODE_TRANSPORT;
	// Finds the SA for these ends and mode and stores it in the request's sav, the link that the
	// search by identity follows. Without this step the first row below would find nothing either.
	KT_ASSERT_EQ(key_checkrequest(sp->requests, &saidx), 0);
	KT_ASSERT(sp->requests->sav != nullptr);

	// The first row is the exact identity, and each later row changes one field of it: SPI,
	// destination, port, protocol, then direction. A wrong match therefore points to the
	// comparison that is missing.
	const struct {
		uint32_t spi, dst;
		uint16_t port;
		uint8_t proto;
		u_int dir;
		bool found;
	} cases[] = {
	    {0x5000, B, 0, IPSEC_PROTO_ESP, IPSEC_DIR_OUTBOUND, true},
	    {0x5001, B, 0, IPSEC_PROTO_ESP, IPSEC_DIR_OUTBOUND, false},
	    {0x5000, C, 0, IPSEC_PROTO_ESP, IPSEC_DIR_OUTBOUND, false},
	    {0x5000, B, 500, IPSEC_PROTO_ESP, IPSEC_DIR_OUTBOUND, false},
	    {0x5000, B, 0, IPSEC_PROTO_AH, IPSEC_DIR_OUTBOUND, false},
	    {0x5000, B, 0, IPSEC_PROTO_ESP, IPSEC_DIR_INBOUND, false},
	};
	for (const auto &c : cases) {
		id = ident(c.spi, c.dst, c.port, c.proto);
		struct secpolicy *got = KEY_ALLOCSP2(id.spi, &id.dst, id.proto, c.dir);
		KT_EXPECT_EQ(got == sp, c.found);
		KT_EXPECT_EQ(got != nullptr, c.found);
		if (got != nullptr)
			KEY_FREESP(&got);
		// Unlike KEY_ALLOCSP2(), this must not return null: a miss yields the default policy, and
		// that too comes with a reference to release.
		got = ipsec_getpolicy(&id, c.dir);
		KT_ASSERT(got != nullptr);
		KT_EXPECT(got == (c.found ? sp : &ip4_def_policy));
		KEY_FREESP(&got);
	}
	// An IPv6 identity that names no policy gets the IPv6 default.
	memset(&id, 0, sizeof(id));
	id.dst.sin6.sin6_len = sizeof(struct sockaddr_in6);
	id.dst.sin6.sin6_family = AF_INET6;
	id.proto = IPSEC_PROTO_ESP;
	// The SPI is the one in use, so the miss comes from the address family, which also selects the
	// default that is returned.
	id.spi = htonl(0x5000);
	struct secpolicy *got = ipsec_getpolicy(&id, IPSEC_DIR_OUTBOUND);
	KT_EXPECT(got == &ip6_def_policy);
	if (got != nullptr)
		KEY_FREESP(&got);
	KEY_FREESP(&sp);
	key_env_close(so);
}
