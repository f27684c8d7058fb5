// A socket's own policies as the stack applies them: the IP-level option,
// UDP output protected per socket, clear datagrams refused at delivery,
// ESP carried in UDP on a socket switched to it, and the IPv6 side of
// the output decision and the inbound check.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/lwp.h"
#include "sys/uio.h"
#include "net/if.h"
#include "netinet/in.h"
#include "netinet/in_pcb.h"
#include "netinet/ip.h"
#include "netinet/ip_icmp.h"
#include "netinet/udp.h"
#include "netinet/tcp_var.h"
#include "netinet6/in6.h"
#include "netinet6/in6_pcb.h"
#include "netinet6/ip6.h"
#include "netinet6/ip6_var.h"
#include "netipsec/ipsec.h"
#include "netipsec/key.h"
#include "netipsec/pfkeyv2.h"
#include "netipsec/xform.h"
#include "kern/subr_prf.h"
#include "lib/libkern/libkern.h"
#include "tests/netipsec/ipsec_env.h"
#include "tests/netipsec/key_env.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_console.h"
#include "tests/runner/ktest_allocfail.h"

namespace {

const uint8_t KEY16[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Takes the address and port in host order and converts both, so callers can pass ENV_PEER or 7400
// as plain numbers.
struct sockaddr_in
sin4(uint32_t a, uint16_t port)
{
	struct sockaddr_in s;
	struct in_addr ia = {htonl(a)};
	sockaddr_in_init(&s, &ia, htons(port));
	return s;
}

// Port 0 means the socket stays unbound, which is enough for tests that only send or only look at
// policies. If socreate fails, the failure is recorded and nullptr comes back, so each caller
// asserts the pointer before using it.
struct socket *
udp_socket(uint16_t port)
{
	struct socket *so = nullptr;
	KT_EXPECT_EQ(socreate(AF_INET, &so, SOCK_DGRAM, 0, curlwp, nullptr), 0);
	if (so == nullptr || port == 0)
		return so;
	struct mbuf *nam = m_get(M_WAIT, MT_SONAME);
	struct sockaddr_in a = sin4(ENV_OURS, port);
	memcpy(mtod(nam, void *), &a, sizeof(a));
	nam->m_len = sizeof(a);
	KT_EXPECT_EQ(sobind(so, nam, curlwp), 0);
	// sobind does not take over the name mbuf; it is freed here whether or not the bind worked.
	m_freem(nam);
	return so;
}

// Hands v to sosetopt as an option of exactly len bytes and returns its error unchanged, so a test
// can pass a deliberately short or wrong length. The buffer inside sopt is released on success and
// on failure alike.
int
set_opt(struct socket *so, int level, int name, const void *v, size_t len)
{
	struct sockopt sopt;
	sockopt_init(&sopt, level, name, len);
	memcpy(sopt.sopt_data, v, len);
	const int error = sosetopt(so, &sopt);
	sockopt_destroy(&sopt);
	return error;
}

// A socket policy of type ipsec asking for ESP in transport mode.
int
set_esp_policy(struct socket *so, uint8_t dir, uint8_t level)
{
	// The SPDADD message is only scaffolding and is never sent. The km_ helpers lay out a policy
	// extension followed by its request, and the socket option wants just that extension, found
	// again through policy_off.
	struct keymsg k;
	km_hdr(&k, SADB_X_SPDADD, 0);
	km_policy(&k, IPSEC_POLICY_IPSEC, dir);
	const size_t off = k.policy_off;
	km_request(&k, IPSEC_PROTO_ESP, IPSEC_MODE_TRANSPORT, level, 0);
	km_finish(&k);
	const struct sadb_x_policy *xp = (const struct sadb_x_policy *)(k.b + off);
	// The extension's length field counts units of 8 bytes, so a value of 4 would mean 32 bytes.
	// It is read from the finished message, after the request has been appended.
	return set_opt(so, IPPROTO_IP, IP_IPSEC_POLICY, xp, (size_t)xp->sadb_x_policy_len * 8);
}

// Sends one buffer from kernel memory to dst:port, both in host order, and returns sosend's error.
// The cast drops const only because an iovec has no const form; with UIO_WRITE the data is read,
// not changed.
int
send_to(struct socket *so, uint32_t dst, uint16_t port, const void *p, size_t len)
{
	struct sockaddr_in to = sin4(dst, port);
	struct iovec iov = {(void *)p, len};
	struct uio uio = {&iov, 1, 0, (int)len, UIO_WRITE, nullptr};
	uio_setup_sysspace(&uio);
	return sosend(so, (struct sockaddr *)&to, &uio, nullptr, nullptr, 0, curlwp);
}

// A datagram from the peer to our port, its payload given, no checksum.
struct mbuf *
datagram(uint16_t sport, uint16_t dport, const uint8_t *payload, int len)
{
	// The IP header has no options, so the UDP header starts at byte 20 and the payload at 28. The
	// UDP length covers both parts: 12 bytes of payload give 20. A checksum field of 0 tells UDP
	// over IPv4 that none was computed.
	struct mbuf *m = ipsec_env_packet4(ENV_PEER, ENV_OURS, IPPROTO_UDP, 8 + len, 0);
	uint8_t *u = mtod(m, uint8_t *) + 20;
	const uint16_t h[4] = {htons(sport), htons(dport), htons((uint16_t)(8 + len)), 0};
	memcpy(u, h, 8);
	memcpy(u + 8, payload, (size_t)len);
	m->m_pkthdr.rcvif = ipsec_env_boot();
	return m;
}

// Copies the header out instead of casting the mbuf's data, so it also works when the header is
// split over several mbufs. The packet stays with the caller, who still has to free it.
struct ip
ip_of(struct mbuf *m)
{
	struct ip ip;
	m_copydata(m, 0, sizeof(ip), &ip);
	return ip;
}

} // namespace

KTEST(ipsec_socket, outbound_policy_protects_only_its_own_socket)
{
	ipsec_env_boot();
	struct socket *a = udp_socket(0), *b = udp_socket(0);
	KT_ASSERT(a != nullptr && b != nullptr);
	struct sadb_x_policy bad;
	memset(&bad, 0, sizeof(bad));
	// Two units of 8 bytes, the bare policy header with no request behind it. Direction 3 is
	// neither inbound nor outbound, and that is what must be refused.
	bad.sadb_x_policy_len = 2;
	bad.sadb_x_policy_exttype = SADB_X_EXT_POLICY;
	bad.sadb_x_policy_type = IPSEC_POLICY_IPSEC;
	bad.sadb_x_policy_dir = 3;
	KT_EXPECT_EQ(set_opt(a, IPPROTO_IP, IP_IPSEC_POLICY, &bad, sizeof(bad)), EINVAL);
	KT_EXPECT_EQ(set_esp_policy(a, IPSEC_DIR_OUTBOUND, IPSEC_LEVEL_REQUIRE), 0);
	static const char data[] = "per-socket";
	// No SA yet: the datagram waits for the key daemon and the send succeeds.
	const uint64_t nosa = ipsecstat_get(IPSEC_STAT_OUT_NOSA);
	KT_EXPECT_EQ(send_to(a, ENV_PEER, 9000, data, sizeof(data)), 0);
	KT_EXPECT_EQ(ipsecstat_get(IPSEC_STAT_OUT_NOSA) - nosa, 1u);
	// Nothing may leave in clear while the SA is missing: a required level holds the datagram back
	// although send_to reported success.
	KT_EXPECT_EQ(ipsec_env_sent_count(), 0);
	env_sa s;
	// This number is looked for again on the wire below, which ties the packet to this SA and not
	// to some other one.
	s.spi = 0x7001;
	s.enc = 12;
	s.ekey = KEY16;
	s.ekeylen = 16;
	KT_ASSERT_EQ(ipsec_env_add(s), 0);
	const struct {
		struct socket *so;
		uint8_t proto;
	} cases[] = {{a, 50}, {b, IPPROTO_UDP}, {a, 50}};
	// The unprotected socket sends between two sends of the protected one. This shows that a's
	// policy does not spill over to b, and that b's clear datagram does not change what a does
	// next.
	for (const auto &c : cases) {
		KT_EXPECT_EQ(send_to(c.so, ENV_PEER, 9000, data, sizeof(data)), 0);
		ipsec_env_settle();
		struct mbuf *out = ipsec_env_sent();
		KT_ASSERT(out != nullptr);
		KT_EXPECT_EQ(ip_of(out).ip_p, c.proto);
		if (c.proto == 50) {
			uint32_t spi;
			// The SPI is the first word of the ESP header, right behind the 20 bytes of IP header,
			// and is in network order.
			m_copydata(out, 20, 4, &spi);
			KT_EXPECT_EQ(ntohl(spi), 0x7001u);
		}
		m_freem(out);
	}
	// The SA would outlive the sockets, so it is removed by hand.
	KT_EXPECT_EQ(ipsec_env_delete(s), 0);
	soclose(a);
	soclose(b);
}

KTEST(ipsec_socket, clear_datagram_to_a_socket_requiring_esp_is_refused)
{
	ipsec_env_boot();
	struct socket *so = udp_socket(7200);
	KT_ASSERT(so != nullptr);
	static const uint8_t payload[12] = {'c', 'l', 'e', 'a', 'r'};
	// The same datagram goes in twice, first with no policy set on the socket and then with ESP
	// required. Only the policy differs, so any change in the counters comes from it.
	for (int pass = 0; pass < 2; pass++) {
		if (pass == 1)
			KT_ASSERT_EQ(set_esp_policy(so, IPSEC_DIR_INBOUND, IPSEC_LEVEL_REQUIRE), 0);
		const uint64_t viol = ipsecstat_get(IPSEC_STAT_IN_POLVIO);
		// Nobody reads from the socket, so what the first pass delivered is still queued in the
		// second. Each pass therefore compares growth: 16 bytes of address plus 12 of payload in
		// the first, nothing in the second.
		const u_long had = so->so_rcv.sb_cc;
		ip_input(datagram(5000, 7200, payload, sizeof(payload)));
		KT_EXPECT_EQ(ipsecstat_get(IPSEC_STAT_IN_POLVIO) - viol, pass == 1 ? 1u : 0u);
		// The buffer counts the sender's address with the data.
		KT_EXPECT_EQ(so->so_rcv.sb_cc - had, pass == 1 ? 0u : sizeof(struct sockaddr_in) + sizeof(payload));
		// Refused: the peer hears administratively prohibited.
		struct mbuf *out = ipsec_env_sent();
		KT_EXPECT_EQ(out != nullptr, pass == 1);
		if (out != nullptr) {
			KT_EXPECT_EQ(ip_of(out).ip_p, IPPROTO_ICMP);
			uint8_t tc[2];
			// Type and code are the first two bytes of the ICMP header, directly after the IP
			// header.
			m_copydata(out, 20, 2, tc);
			KT_EXPECT_EQ(tc[0], ICMP_UNREACH);
			KT_EXPECT_EQ(tc[1], ICMP_UNREACH_ADMIN_PROHIBIT);
			m_freem(out);
		}
	}
	soclose(so);
}

KTEST(ipsec_socket, esp_in_udp_socket_hands_esp_to_ipsec_and_keeps_other_datagrams)
{
	ipsec_env_boot();
	struct socket *so = udp_socket(4500);
	KT_ASSERT(so != nullptr);
	const int three = 3;
	// A mode the option does not know is refused; the rows below then set each mode they need.
	KT_EXPECT_EQ(set_opt(so, IPPROTO_UDP, UDP_ENCAP, &three, sizeof(three)), EINVAL);
	static const uint8_t keepalive[1] = {0xff};
	// Four leading zero bytes mark a datagram as not being ESP, because an ESP packet starts with
	// its SPI and 0 is not used as one on the wire. The next array starts with SPI 0x9901 and
	// sequence number 1.
	static const uint8_t ike[12] = {0, 0, 0, 0, 'i', 'k', 'e'};
	static const uint8_t esp[16] = {0, 0, 0x99, 0x01, 0, 0, 0, 1, 'e', 's', 'p'};
	// The other encapsulation puts eight zero bytes before the ESP header, so here the SPI 0x9902
	// is found at offset 8.
	static const uint8_t marked[24] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x99, 0x02, 0, 0, 0, 1};
	// An SPI alone, without a sequence number, is too short for an ESP header. It is expected in
	// the socket's buffer like any other datagram.
	static const uint8_t short_esp[4] = {0, 0, 0x99, 0x03};
	// Each row names a mode, a datagram and where it must end up. The keepalive goes nowhere: it
	// is swallowed. The same esp bytes go to ipsec in the first mode, but to the socket in the
	// second, where the eight zeros are missing, and also in mode 0, which switches the
	// encapsulation off again.
	const struct {
		int mode;
		const uint8_t *p;
		int len;
		bool delivered;
		bool to_ipsec;
	} cases[] = {
		{UDP_ENCAP_ESPINUDP, keepalive, 1, false, false},
		{UDP_ENCAP_ESPINUDP, ike, sizeof(ike), true, false},
		{UDP_ENCAP_ESPINUDP, esp, sizeof(esp), false, true},
		{UDP_ENCAP_ESPINUDP, short_esp, sizeof(short_esp), true, false},
		{UDP_ENCAP_ESPINUDP_NON_IKE, marked, sizeof(marked), false, true},
		{UDP_ENCAP_ESPINUDP_NON_IKE, esp, sizeof(esp), true, false},
		{0, esp, sizeof(esp), true, false},
	};
	for (const auto &c : cases) {
		KT_ASSERT_EQ(set_opt(so, IPPROTO_UDP, UDP_ENCAP, &c.mode, sizeof(c.mode)), 0);
		const u_long had = so->so_rcv.sb_cc;
		// No SA has these SPIs: the ESP input counts each one it was given.
		const uint64_t notdb = espstat_get(ESP_STAT_NOTDB);
		ip_input(datagram(4500, 4500, c.p, c.len));
		// For the ike row the buffer grows by 16 + 12 = 28 bytes; a row handed to ipsec, or
		// swallowed, adds 0.
		KT_EXPECT_EQ(so->so_rcv.sb_cc - had,
		    c.delivered ? sizeof(struct sockaddr_in) + (u_long)c.len : 0u);
		KT_EXPECT_EQ(espstat_get(ESP_STAT_NOTDB) - notdb, c.to_ipsec ? 1u : 0u);
		struct mbuf *out;
		// Empties the output queue, so that nothing one row provoked is still there for the next
		// reader of ipsec_env_sent.
		while ((out = ipsec_env_sent()) != nullptr)
			m_freem(out);
	}
	soclose(so);
}

namespace {

// An outbound policy of the database between fe80::1 and fe80::<dst>.
void
spdadd6(struct socket *key, uint8_t dst, uint16_t type)
{
	struct keymsg k;
	km_hdr(&k, SADB_X_SPDADD, 0);
	km_addr6(&k, SADB_EXT_ADDRESS_SRC, 1, 128);
	km_addr6(&k, SADB_EXT_ADDRESS_DST, dst, 128);
	km_policy(&k, type, IPSEC_DIR_OUTBOUND);
	// Only an ipsec policy carries a request; a discard policy is complete without one.
	if (type == IPSEC_POLICY_IPSEC)
		km_request(&k, IPSEC_PROTO_ESP, IPSEC_MODE_TRANSPORT, IPSEC_LEVEL_REQUIRE, 0);
	KT_ASSERT(key_env_send(key, k.b, km_finish(&k)) == 0);
	struct keyreply r;
	// The reply has to be read here even though only its error matters, or the next key_env_reply
	// on this socket could pick it up instead of its own.
	KT_ASSERT(key_env_reply(key, &r));
	KT_EXPECT_EQ(r.hdr.sadb_msg_errno, 0);
}

// A UDP packet fe80::1 -> fe80::<dst>, the key messages' IPv6 ends.
struct mbuf *
packet6(uint8_t src, uint8_t dst)
{
	struct mbuf *m = ipsec_env_packet6(src, dst, IPPROTO_UDP, nullptr, 0, 8, 0);
	struct ip6_hdr *ip6 = mtod(m, struct ip6_hdr *);
	// The environment's packets use other addresses than the key messages. Overwriting the first
	// two bytes on both ends gives the fe80 prefix that spdadd6 put into the policy, without which
	// no row would match.
	ip6->ip6_src.s6_addr[0] = ip6->ip6_dst.s6_addr[0] = 0xfe;
	ip6->ip6_src.s6_addr[1] = ip6->ip6_dst.s6_addr[1] = 0x80;
	return m;
}

struct socket *
udp6_socket(void)
{
	struct socket *so = nullptr;
	KT_EXPECT_EQ(socreate(AF_INET6, &so, SOCK_DGRAM, 0, curlwp, nullptr), 0);
	return so;
}

} // namespace

KTEST(ipsec_socket, ipv6_output_decision_from_the_database_a_socket_and_the_done_mark)
{
	ipsec_env_boot();
	struct socket *key = nullptr;
	KT_ASSERT(key_env_open(&key) == 0);
	spdadd6(key, 2, IPSEC_POLICY_IPSEC);
	spdadd6(key, 4, IPSEC_POLICY_DISCARD);
	struct socket *so = udp6_socket();
	KT_ASSERT(so != nullptr && sotoin6pcb(so)->in6p_sp != nullptr);
	struct sadb_x_policy bypass;
	memset(&bypass, 0, sizeof(bypass));
	bypass.sadb_x_policy_len = 2;
	bypass.sadb_x_policy_exttype = SADB_X_EXT_POLICY;
	bypass.sadb_x_policy_type = IPSEC_POLICY_BYPASS;
	bypass.sadb_x_policy_dir = IPSEC_DIR_OUTBOUND;
	// The bypass is set on the socket only. It matters just in the row that passes the socket's
	// policies, where it must win over the database's ESP policy for the same addresses.
	KT_ASSERT_EQ(set_opt(so, IPPROTO_IPV6, IPV6_IPSEC_POLICY, &bypass, sizeof(bypass)), 0);
	const struct {
		uint8_t dst;
		bool done_mark, by_socket;
		bool policy;
		int error;
	} cases[] = {
		{2, false, false, true, 0},
		{2, true, false, false, 0},
		{3, false, false, false, 0},
		{4, false, false, false, -EINVAL},
		{2, false, true, false, 0},	// the socket's bypass wins
	};
	for (const auto &c : cases) {
		struct mbuf *m = packet6(1, c.dst);
		// A tag without data is enough. The row with the mark uses the same addresses as the first
		// row, yet expects no policy, so a packet that has been through ipsec once is not
		// processed again.
		if (c.done_mark)
			m_tag_prepend(m, m_tag_get(PACKET_TAG_IPSEC_OUT_DONE, 0, M_NOWAIT));
		// Both start with values no row expects, so a call that forgot to write one of them would
		// fail the checks below.
		int need = -1, error = 1;
		const uint64_t viol = ipsecstat_get(IPSEC_STAT_OUT_POLVIO);
		struct secpolicy *sp = ipsec6_check_policy(m,
		    c.by_socket ? sotoin6pcb(so)->in6p_sp : nullptr, 0, &need, &error);
		// A null result has two meanings that only error tells apart: 0 lets the packet go in
		// clear, as for dst 3, while -EINVAL means it must be dropped, as for dst 4 under the
		// discard policy. Only the drop is counted as a violation.
		KT_EXPECT_EQ(sp != nullptr, c.policy);
		KT_EXPECT_EQ(need, c.policy ? 1 : 0);
		KT_EXPECT_EQ(error, c.error);
		KT_EXPECT_EQ(ipsecstat_get(IPSEC_STAT_OUT_POLVIO) - viol, c.error != 0 ? 1u : 0u);
		if (sp != nullptr) {
			KT_EXPECT_EQ(sp->requests->saidx.proto, IPSEC_PROTO_ESP);
			// The policy returned carries a reference that belongs to the caller; without this
			// release it would stay held.
			KEY_FREESP(&sp);
		}
		m_freem(m);
	}
	soclose(so);
	key_env_close(key);
}

// Each protocol's socket option names itself when the direction is bad, and
// the IPv6 one reads back what it set.
KTEST(ipsec_socket, each_protocols_policy_option_names_itself)
{
	ipsec_env_boot();
	struct socket *so6 = udp6_socket();
	struct socket *so4 = udp_socket(0);
	KT_ASSERT(so6 != nullptr && so4 != nullptr);
	struct sadb_x_policy xpl;
	memset(&xpl, 0, sizeof(xpl));
	xpl.sadb_x_policy_len = 2;
	xpl.sadb_x_policy_exttype = SADB_X_EXT_POLICY;
	xpl.sadb_x_policy_type = IPSEC_POLICY_BYPASS;
	xpl.sadb_x_policy_dir = 3;
	const struct {
		struct socket *so;
		int level, name;
		const char *said;
	} cases[] = {
		{so4, IPPROTO_IP, IP_IPSEC_POLICY, "ipsec4_set_policy: invalid direction=3\n"},
		{so6, IPPROTO_IPV6, IPV6_IPSEC_POLICY, "ipsec6_set_policy: invalid direction=3\n"},
	};
	// Capturing redirects the console's output function. It is put back before the checks, so that
	// anything they print is not captured as well.
	void (*saved)(int) = v_putc;
	for (const auto &c : cases) {
		ktest_console_capture();
		const int error = set_opt(c.so, c.level, c.name, &xpl, sizeof(xpl));
		v_putc = saved;
		KT_EXPECT_EQ(error, EINVAL);
		KT_EXPECT_STREQ(ktest_console_captured(), c.said);
	}
	xpl.sadb_x_policy_dir = IPSEC_DIR_INBOUND;
	// A request one byte short of the header, and the types a socket may
	// not set, are refused and leave the policy it had.
	const struct {
		uint16_t type;
		size_t len;
		int error;
	} sets[] = {
		{IPSEC_POLICY_BYPASS, sizeof(xpl) - 1, EINVAL}, {IPSEC_POLICY_DISCARD, sizeof(xpl), EINVAL},
		{IPSEC_POLICY_NONE, sizeof(xpl), EINVAL}, {IPSEC_POLICY_ENTRUST, sizeof(xpl), 0},
		{IPSEC_POLICY_BYPASS, sizeof(xpl), 0},
	};
	// The order of the rows matters. The first three are refused, then entrust and finally bypass
	// are accepted, so both sockets end with an inbound bypass policy, which the read-back below
	// relies on.
	for (const auto &c : sets) {
		struct socket *both[] = {so4, so6};
		for (struct socket *so : both) {
			// Read afresh before each set, because an earlier row may have changed it. A refused
			// set must leave exactly this value; an accepted one must leave the row's type.
			const u_int was = so == so4 ? sotoinpcb(so)->inp_sp->sp_in->policy
						    : sotoin6pcb(so)->in6p_sp->sp_in->policy;
			xpl.sadb_x_policy_type = c.type;
			const int level = so == so4 ? IPPROTO_IP : IPPROTO_IPV6;
			const int name = so == so4 ? (int)IP_IPSEC_POLICY : (int)IPV6_IPSEC_POLICY;
			KT_EXPECT_EQ(set_opt(so, level, name, &xpl, c.len), c.error);
			const u_int now = so == so4 ? sotoinpcb(so)->inp_sp->sp_in->policy
						    : sotoin6pcb(so)->in6p_sp->sp_in->policy;
			KT_EXPECT_EQ(now, c.error != 0 ? was : (u_int)c.type);
		}
	}
	struct mbuf *m = nullptr;
	// One byte short of the header is refused before an answer is allocated, so m stays null.
	KT_EXPECT_EQ(ipsec6_get_policy(sotoin6pcb(so6), &xpl, sizeof(xpl) - 1, &m), EINVAL);
	KT_EXPECT(m == nullptr);
	// On success m is a new mbuf holding the policy, and the caller frees it.
	KT_ASSERT_EQ(ipsec6_get_policy(sotoin6pcb(so6), &xpl, sizeof(xpl), &m), 0);
	KT_EXPECT_EQ(mtod(m, struct sadb_x_policy *)->sadb_x_policy_type, IPSEC_POLICY_BYPASS);
	KT_EXPECT_EQ(mtod(m, struct sadb_x_policy *)->sadb_x_policy_dir, IPSEC_DIR_INBOUND);
	m_freem(m);
	// No control block is an error, not an empty answer. Afterwards m may still hold the address
	// of the mbuf freed above, which is why it is cleared before the next checks for null.
	KT_EXPECT_EQ(ipsec4_get_policy(nullptr, &xpl, sizeof(xpl), &m), EINVAL);
	// A direction that is neither is refused with the set's complaint, and
	// the answer's allocation failing is ENOBUFS; neither leaves an answer.
	m = nullptr;
	xpl.sadb_x_policy_dir = 3;
	// One capture spans both calls, so the expected text is the two complaints joined in the order
	// of the calls.
	ktest_console_capture();
	const int bad4 = ipsec4_get_policy(sotoinpcb(so4), &xpl, sizeof(xpl), &m);
	const int bad6 = ipsec6_get_policy(sotoin6pcb(so6), &xpl, sizeof(xpl), &m);
	v_putc = saved;
	KT_EXPECT_EQ(bad4, EINVAL);
	KT_EXPECT_EQ(bad6, EINVAL);
	KT_EXPECT_STREQ(ktest_console_captured(),
	    "ipsec4_set_policy: invalid direction=3\nipsec6_set_policy: invalid direction=3\n");
	KT_EXPECT(m == nullptr);
	xpl.sadb_x_policy_dir = IPSEC_DIR_OUTBOUND;
	// Makes the first allocation after this point fail. It is switched off right after the call,
	// so that neither the checks nor the later steps are hit.
	ktest_allocfail_nth(1);
	const int nomem = ipsec4_get_policy(sotoinpcb(so4), &xpl, sizeof(xpl), &m);
	ktest_allocfail_off();
	KT_EXPECT_EQ(nomem, ENOBUFS);
	KT_EXPECT(m == nullptr);
	// A control block without policies has nothing to give back.
	struct inpcbpolicy *none = nullptr;
	KT_EXPECT_EQ(ipsec_delete_pcbpolicy(&none), 0);
	soclose(so6);
	soclose(so4);
}

// Without a control block the overhead is the database's policy for the
// packet as forwarded traffic.
KTEST(ipsec_socket, ipv6_overhead_of_a_packet_without_a_socket_is_the_databases)
{
	ipsec_env_boot();
	struct socket *key = nullptr;
	KT_ASSERT(key_env_open(&key) == 0);
	// The test above closes its key socket without flushing its policies for 2 and 4. Other
	// destinations keep the two tests apart.
	spdadd6(key, 6, IPSEC_POLICY_IPSEC);
	spdadd6(key, 7, IPSEC_POLICY_DISCARD);
	const struct {
		uint8_t dst;
		// The ESP row expects the figure for a request without an SA, and transport mode adds no
		// outer header to it. Discard expects 0, since the packet never leaves, and so does 8,
		// which has no policy at all.
		size_t overhead;
	} cases[] = {{6, esp_hdrsiz(nullptr)}, {7, 0}, {8, 0}};
	for (const auto &c : cases) {
		struct mbuf *m = packet6(1, c.dst);
		KT_EXPECT_EQ(ipsec6_hdrsiz(m, IPSEC_DIR_OUTBOUND, nullptr), c.overhead);
		m_freem(m);
	}
	struct keymsg k;
	// Policies of the database outlive the key socket, so they are flushed here, including any the
	// earlier tests left.
	km_hdr(&k, SADB_X_SPDFLUSH, 0);
	KT_EXPECT_EQ(key_env_send(key, k.b, km_finish(&k)), 0);
	struct keyreply r;
	KT_EXPECT(key_env_reply(key, &r));
	key_env_close(key);
}

KTEST(ipsec_socket, ipv6_socket_inbound_policy_refuses_clear_packets)
{
	ipsec_env_boot();
	struct socket *so = udp6_socket(), *other = udp6_socket();
	KT_ASSERT(so != nullptr && other != nullptr);
	struct keymsg k;
	km_hdr(&k, SADB_X_SPDADD, 0);
	// Built by hand, because set_esp_policy sets the option at the IPv4 level, and this socket
	// needs the IPv6 one.
	km_policy(&k, IPSEC_POLICY_IPSEC, IPSEC_DIR_INBOUND);
	const size_t off = k.policy_off;
	km_request(&k, IPSEC_PROTO_ESP, IPSEC_MODE_TRANSPORT, IPSEC_LEVEL_REQUIRE, 0);
	km_finish(&k);
	const struct sadb_x_policy *xp = (const struct sadb_x_policy *)(k.b + off);
	KT_ASSERT_EQ(set_opt(so, IPPROTO_IPV6, IPV6_IPSEC_POLICY, xp,
			 (size_t)xp->sadb_x_policy_len * 8), 0);
	const struct {
		struct socket *so;
		int reject;
	} cases[] = {{so, 1}, {other, 0}};
	// The second socket has no policy of its own set and accepts the same packet, so the refusal
	// comes from the first socket's policy.
	for (const auto &c : cases) {
		struct mbuf *m = ipsec_env_packet6(2, 1, IPPROTO_UDP, nullptr, 0, 8, 0);
		const uint64_t viol = ipsecstat_get(IPSEC_STAT_IN_POLVIO);
		KT_EXPECT_EQ(ipsec6_in_reject(m, sotoin6pcb(c.so)->in6p_sp), c.reject);
		KT_EXPECT_EQ(ipsecstat_get(IPSEC_STAT_IN_POLVIO) - viol, (uint64_t)c.reject);
		// ipsec6_in_reject only gives a verdict; the packet still belongs to the caller, whether
		// refused or not.
		m_freem(m);
	}
	// With no packet there is nothing to refuse, even under the policy that requires ESP.
	KT_EXPECT_EQ(ipsec6_in_reject(nullptr, sotoin6pcb(so)->in6p_sp), 0);
	soclose(so);
	soclose(other);
}

KTEST(ipsec_socket, raw_socket_refusing_clear_packets_gets_none_and_no_unreachable_follows)
{
	ipsec_env_boot();
	struct socket *guarded = nullptr, *open = nullptr;
	KT_ASSERT_EQ(socreate(AF_INET, &guarded, SOCK_RAW, 253, curlwp, nullptr), 0);
	KT_ASSERT_EQ(socreate(AF_INET, &open, SOCK_RAW, 253, curlwp, nullptr), 0);
	KT_ASSERT_EQ(set_esp_policy(guarded, IPSEC_DIR_INBOUND, IPSEC_LEVEL_REQUIRE), 0);
	for (int pass = 0; pass < 2; pass++) {
		// First both sockets match the packet and only the open one gets it. Then the open one is
		// closed and the guarded socket is the sole match: nobody takes the packet, which is when
		// an unreachable could wrongly be sent.
		if (pass == 1) {
			soclose(open);
			// Keeps the reads of open below from touching a closed socket.
			open = nullptr;
		}
		const u_long had = guarded->so_rcv.sb_cc;
		const u_long open_had = open != nullptr ? open->so_rcv.sb_cc : 0;
		const uint64_t viol = ipsecstat_get(IPSEC_STAT_IN_POLVIO);
		struct mbuf *m = ipsec_env_packet4(ENV_PEER, ENV_OURS, 253, 12, 0);
		m->m_pkthdr.rcvif = ipsec_env_boot();
		ip_input(m);
		KT_EXPECT_EQ(guarded->so_rcv.sb_cc, had);
		KT_EXPECT_EQ(ipsecstat_get(IPSEC_STAT_IN_POLVIO) - viol, 1u);
		if (open != nullptr)
			KT_EXPECT(open->so_rcv.sb_cc > open_had);
		// Refused, not unclaimed: no protocol unreachable goes back.
		KT_EXPECT_EQ(ipsec_env_sent_count(), 0);
	}
	soclose(guarded);
}

namespace {

// A SYN from the peer's port 6000 to ours.
struct mbuf *
syn(uint16_t dport)
{
	struct mbuf *m = ipsec_env_packet4(ENV_PEER, ENV_OURS, IPPROTO_TCP, 20, 0);
	// The TCP header follows 20 bytes of IP header. Byte 7 is the low byte of the sequence number.
	// Byte 12 holds the header length in words in its upper half, 5 words or 20 bytes, so there
	// are no options.
	uint8_t *t = mtod(m, uint8_t *) + 20;
	memset(t, 0, 20);
	const uint16_t ports[2] = {htons(6000), htons(dport)};
	memcpy(t, ports, 4);
	t[7] = 1;		// sequence number 1
	t[12] = 5 << 4;
	t[13] = 0x02;		// SYN
	t[14] = 0x40;		// window 16384
	// Computed last, over the finished header, while the checksum field itself is still zero.
	// Changing a byte after this would make TCP drop the segment before the policy is asked.
	const uint16_t sum = (uint16_t)in4_cksum(m, IPPROTO_TCP, 20, 20);
	memcpy(t + 16, &sum, 2);
	m->m_pkthdr.rcvif = ipsec_env_boot();
	return m;
}

} // namespace

KTEST(ipsec_socket, syn_to_a_listener_requiring_esp_is_reset)
{
	ipsec_env_boot();
	struct socket *so = nullptr;
	KT_ASSERT_EQ(socreate(AF_INET, &so, SOCK_STREAM, 0, curlwp, nullptr), 0);
	struct mbuf *nam = m_get(M_WAIT, MT_SONAME);
	struct sockaddr_in a = sin4(ENV_OURS, 7300);
	memcpy(mtod(nam, void *), &a, sizeof(a));
	nam->m_len = sizeof(a);
	KT_ASSERT_EQ(sobind(so, nam, curlwp), 0);
	m_freem(nam);
	KT_ASSERT_EQ(solisten(so, 5, curlwp), 0);
	// Clear, then with ESP required: a SYN-ACK, then a reset.
	for (int pass = 0; pass < 2; pass++) {
		if (pass == 1)
			KT_ASSERT_EQ(set_esp_policy(so, IPSEC_DIR_INBOUND, IPSEC_LEVEL_REQUIRE), 0);
		const uint64_t viol = ipsecstat_get(IPSEC_STAT_IN_POLVIO);
		// The same SYN each time, with the same ports and sequence number; only the policy on the
		// listener has changed in between.
		ip_input(syn(7300));
		KT_EXPECT_EQ(ipsecstat_get(IPSEC_STAT_IN_POLVIO) - viol, pass == 1 ? 1u : 0u);
		struct mbuf *out = ipsec_env_sent();
		KT_ASSERT(out != nullptr);
		KT_EXPECT_EQ(ip_of(out).ip_p, IPPROTO_TCP);
		uint8_t flags;
		// The flags are byte 13 of the TCP header. 0x12 is ACK 0x10 with SYN 0x02, and 0x14 is ACK
		// with RST 0x04.
		m_copydata(out, 20 + 13, 1, &flags);
		KT_EXPECT_EQ(flags, pass == 1 ? 0x14 : 0x12);	// RST|ACK, SYN|ACK
		m_freem(out);
		while ((out = ipsec_env_sent()) != nullptr)
			m_freem(out);
	}
	soclose(so);
}

KTEST(ipsec_socket, forwarding_refuses_clear_packets_an_inbound_policy_requires_protected)
{
	ipsec_env_boot();
	struct socket *key = nullptr;
	KT_ASSERT(key_env_open(&key) == 0);
	constexpr uint32_t BEYOND = 0x0a000007;	// on the link, not ours
	// A global switch, put back at the end of the test. Without it the stack would not pass on a
	// packet addressed to another host.
	ipforwarding = 1;
	// The packet leaves by the link it came in on, which would normally draw an ICMP redirect.
	// That redirect would land in the same output queue the checks below read.
	ipsendredirects = 0;
	// A bare UDP header: ports 5000 (0x1388) and 5001 (0x1389), length 8 and no checksum.
	static const uint8_t payload[8] = {0x13, 0x88, 0x13, 0x89, 0, 8, 0, 0};
	for (int pass = 0; pass < 2; pass++) {
		if (pass == 1) {
			struct keymsg k;
			km_hdr(&k, SADB_X_SPDADD, 0);
			km_addr4(&k, SADB_EXT_ADDRESS_SRC, ENV_PEER, 32);
			km_addr4(&k, SADB_EXT_ADDRESS_DST, BEYOND, 32);
			km_policy(&k, IPSEC_POLICY_IPSEC, IPSEC_DIR_INBOUND);
			km_request(&k, IPSEC_PROTO_ESP, IPSEC_MODE_TRANSPORT, IPSEC_LEVEL_REQUIRE, 0);
			KT_ASSERT(key_env_send(key, k.b, km_finish(&k)) == 0);
			struct keyreply r;
			KT_ASSERT(key_env_reply(key, &r));
			KT_ASSERT(r.hdr.sadb_msg_errno == 0);
		}
		struct mbuf *m = ipsec_env_packet4(ENV_PEER, BEYOND, IPPROTO_UDP, 8, 0);
		m_copyback(m, 20, 8, payload);
		m->m_pkthdr.rcvif = ipsec_env_boot();
		const uint64_t cant = ip_stat_get(IP_STAT_CANTFORWARD);
		ip_input(m);
		KT_EXPECT_EQ(ip_stat_get(IP_STAT_CANTFORWARD) - cant, pass == 1 ? 1u : 0u);
		struct mbuf *out = ipsec_env_sent();
		// In the second pass nothing at all may come out, neither the packet nor an ICMP error
		// about it.
		KT_EXPECT_EQ(out != nullptr, pass == 0);
		if (out != nullptr) {
			KT_EXPECT_EQ(ntohl(ip_of(out).ip_dst.s_addr), BEYOND);
			m_freem(out);
		}
	}
	ipforwarding = 0;
	key_env_close(key);
}

KTEST(ipsec_socket, a_tcp_connection_counts_its_socket_policy_headers)
{
	ipsec_env_boot();
	struct socket *plain = nullptr, *guarded = nullptr;
	KT_ASSERT_EQ(socreate(AF_INET, &plain, SOCK_STREAM, 0, curlwp, nullptr), 0);
	KT_ASSERT_EQ(socreate(AF_INET, &guarded, SOCK_STREAM, 0, curlwp, nullptr), 0);
	// Level use asks for ESP only if there is an SA, so the connection can start without one,
	// while its headers are still counted.
	KT_ASSERT_EQ(set_esp_policy(guarded, IPSEC_DIR_OUTBOUND, IPSEC_LEVEL_USE), 0);
	const struct {
		struct socket *so;
		size_t overhead;
	} cases[] = {{plain, 0}, {guarded, esp_hdrsiz(nullptr)}};
	for (unsigned i = 0; i < 2; i++) {
		struct mbuf *nam = m_get(M_WAIT, MT_SONAME);
		// Ports 7400 and 7401, so the two connections differ in their remote end as well.
		struct sockaddr_in a = sin4(ENV_PEER, (uint16_t)(7400 + i));
		memcpy(mtod(nam, void *), &a, sizeof(a));
		nam->m_len = sizeof(a);
		// soconnect expects the socket to be locked by its caller.
		solock(cases[i].so);
		const int error = soconnect(cases[i].so, nam, curlwp);
		sounlock(cases[i].so);
		m_freem(nam);
		KT_ASSERT_EQ(error, 0);
		// Asked twice: the connected socket's cached answer is the same.
		for (int k = 0; k < 2; k++)
			KT_EXPECT_EQ(ipsec4_hdrsiz_tcp(tcp_sototcpcb(cases[i].so)), cases[i].overhead);
		// What lets TCP hand whole runs to an interface that cuts
		// segments: only the clear connection's cache says it goes clear.
		KT_EXPECT_EQ(ipsec_pcb_skip_ipsec(sotoinpcb(cases[i].so)->inp_sp, IPSEC_DIR_OUTBOUND),
		    cases[i].overhead == 0 ? 1 : 0);
		// IPv4 output asks the policy again only for the other one.
		const uint64_t lookups = ipsecstat_get(IPSEC_STAT_SPDCACHELOOKUP);
		struct mbuf *m = ipsec_env_packet4(ENV_OURS, ENV_PEER, IPPROTO_TCP, 20, 0);
		(void)ip_output(m, nullptr, nullptr, 0, nullptr, cases[i].so);
		KT_EXPECT_EQ(ipsecstat_get(IPSEC_STAT_SPDCACHELOOKUP) - lookups,
		    cases[i].overhead == 0 ? 0u : 1u);
		// Asked directly, the cache answers without a miss: the clear
		// connection's answer is the system default, kept like any other.
		const uint64_t misses = ipsecstat_get(IPSEC_STAT_SPDCACHEMISS);
		// ip_output consumed the previous packet, so the direct question needs a new one.
		// ipsec4_checkpolicy leaves it alone, hence the free below.
		m = ipsec_env_packet4(ENV_OURS, ENV_PEER, IPPROTO_TCP, 20, 0);
		int perror = 0;
		struct secpolicy *sp = ipsec4_checkpolicy(m, IPSEC_DIR_OUTBOUND, 0, &perror,
		    sotoinpcb(cases[i].so)->inp_sp);
		KT_EXPECT_EQ(sp != nullptr, cases[i].overhead != 0);
		if (sp != nullptr)
			KEY_FREESP(&sp);
		m_freem(m);
		KT_EXPECT_EQ(ipsecstat_get(IPSEC_STAT_SPDCACHEMISS) - misses, 0u);
	}
	// A database change makes every cache answer afresh.
	ipsec_invalpcbcacheall();
	// Right after the invalidation even the clear connection may not skip ipsec: its cached answer
	// is stale until the policy has been looked up again.
	KT_EXPECT_EQ(ipsec_pcb_skip_ipsec(sotoinpcb(plain)->inp_sp, IPSEC_DIR_OUTBOUND), 0);
	// Guards the table above, where an overhead of 0 also stands for the clear connection. If
	// ESP's own figure were 0, the two rows could not be told apart.
	KT_EXPECT(esp_hdrsiz(nullptr) > 0);
	struct mbuf *out;
	// Connecting and the direct ip_output calls may have left packets queued; they are freed here
	// so the next test starts with an empty queue.
	while ((out = ipsec_env_sent()) != nullptr)
		m_freem(out);
	soclose(plain);
	soclose(guarded);
}

KTEST(ipsec_socket, an_ipv6_tcp_connection_counts_its_socket_policy_headers)
{
	ipsec_env_boot();
	struct socket *plain = nullptr, *guarded = nullptr;
	KT_ASSERT_EQ(socreate(AF_INET6, &plain, SOCK_STREAM, 0, curlwp, nullptr), 0);
	KT_ASSERT_EQ(socreate(AF_INET6, &guarded, SOCK_STREAM, 0, curlwp, nullptr), 0);
	struct keymsg k;
	km_hdr(&k, SADB_X_SPDADD, 0);
	km_policy(&k, IPSEC_POLICY_IPSEC, IPSEC_DIR_OUTBOUND);
	const size_t off = k.policy_off;
	km_request(&k, IPSEC_PROTO_ESP, IPSEC_MODE_TRANSPORT, IPSEC_LEVEL_USE, 0);
	km_finish(&k);
	const struct sadb_x_policy *xp = (const struct sadb_x_policy *)(k.b + off);
	KT_ASSERT_EQ(set_opt(guarded, IPPROTO_IPV6, IPV6_IPSEC_POLICY, xp,
			 (size_t)xp->sadb_x_policy_len * 8), 0);
	const struct {
		struct socket *so;
		size_t overhead;
	} cases[] = {{plain, 0}, {guarded, esp_hdrsiz(nullptr)}};
	for (const auto &c : cases) {
		struct tcpcb *tp = tcp_sototcpcb(c.so);
		// No headers to ask about yet: nothing.
		KT_EXPECT_EQ(ipsec6_hdrsiz_tcp(tp), 0u);
		// The template holds the connection's addresses and ports as headers. Once it is in the
		// control block, the same question that gave 0 a moment ago gives the policy's overhead.
		tp->t_template = tcp_template(tp);
		KT_ASSERT(tp->t_template != nullptr);
		KT_EXPECT_EQ(ipsec6_hdrsiz_tcp(tp), c.overhead);
		// The IPv4 count leaves an IPv6 connection alone.
		KT_EXPECT_EQ(ipsec4_hdrsiz_tcp(tp), 0u);
	}
	KT_EXPECT(esp_hdrsiz(nullptr) > 0);
	soclose(plain);
	soclose(guarded);
}

KTEST(ipsec_socket, ipv6_forwarding_refuses_clear_packets_an_inbound_policy_requires_protected)
{
	ipsec_env_boot();
	struct socket *key = nullptr;
	KT_ASSERT(key_env_open(&key) == 0);
	constexpr uint8_t BEYOND = 9;	// not ours
	ip6_forwarding = 1;
	// Clear; clear under the policy; marked as decrypted by an SA that
	// no policy is bound to and that does not exist, so the policy for
	// the addresses decides; and by the peer's own SA, which meets it.
	const uint64_t refused[] = {0, 1, 1, 0};
	for (int pass = 0; pass < 4; pass++) {
		if (pass == 1) {
			struct keymsg k;
			km_hdr(&k, SADB_X_SPDADD, 0);
			// The packet's own addresses, not the link-local ones.
			km_addr6(&k, SADB_EXT_ADDRESS_SRC, 2, 128);
			// The address just appended is the last thing in the message: a sockaddr_in6 of 28
			// bytes padded to 32, so it starts at k.n - 32. The patch must come directly after its
			// own km_addr6, since the next append moves the end.
			ipsec_env_addr6(&((struct sockaddr_in6 *)(k.b + k.n - 32))->sin6_addr, 2);
			km_addr6(&k, SADB_EXT_ADDRESS_DST, BEYOND, 128);
			ipsec_env_addr6(&((struct sockaddr_in6 *)(k.b + k.n - 32))->sin6_addr, BEYOND);
			km_policy(&k, IPSEC_POLICY_IPSEC, IPSEC_DIR_INBOUND);
			km_request(&k, IPSEC_PROTO_ESP, IPSEC_MODE_TRANSPORT, IPSEC_LEVEL_REQUIRE, 0);
			KT_ASSERT(key_env_send(key, k.b, km_finish(&k)) == 0);
			struct keyreply r;
			KT_ASSERT(key_env_reply(key, &r));
			KT_ASSERT(r.hdr.sadb_msg_errno == 0);
		}
		struct mbuf *m = ipsec_env_packet6(2, BEYOND, IPPROTO_UDP, nullptr, 0, 8, 0);
		m->m_pkthdr.rcvif = ipsec_env_boot();
		if (pass == 3) {
			static const uint8_t none[1] = {0};
			env_sa sa;
			sa.v6 = true;
			sa.spi = 0x1234;
			sa.src6 = 2;
			sa.dst6 = BEYOND;
			sa.enc = SADB_EALG_NULL;
			// The null cipher takes no key. The pointer refers to a real byte, but the length of 0
			// means it is not used.
			sa.ekey = none;
			sa.ekeylen = 0;
			KT_ASSERT_EQ(ipsec_env_add(sa), 0);
		}
		if (pass >= 2) {
			// Two things mark a packet as decrypted: this flag, and a tag naming the SA by
			// destination, protocol and SPI. In pass 2 the tag names an SA that does not exist, so
			// the packet is refused; in pass 3 the SA added above matches it.
			m->m_flags |= M_DECRYPTED;
			struct m_tag *t = m_tag_get(PACKET_TAG_IPSEC_IN_DONE,
			    sizeof(struct ipsec_sa_ident), M_NOWAIT);
			KT_ASSERT(t != nullptr);
			struct ipsec_sa_ident *id = (struct ipsec_sa_ident *)m_tag_data(t);
			// Zeroed first, so the parts of the address union not filled in below hold no leftover
			// bytes.
			memset(id, 0, sizeof(*id));
			id->dst.sin6.sin6_len = sizeof(struct sockaddr_in6);
			id->dst.sin6.sin6_family = AF_INET6;
			ipsec_env_addr6(&id->dst.sin6.sin6_addr, BEYOND);
			id->proto = IPSEC_PROTO_ESP;
			id->spi = htonl(0x1234);
			m_tag_prepend(m, t);
		}
		const uint64_t cant = ip6_stat_get(IP6_STAT_CANTFORWARD);
		const uint64_t viol = ipsecstat_get(IPSEC_STAT_IN_POLVIO);
		const uint64_t before = ip6_stat_get(IP6_STAT_TOTAL);
		ip6_input(m);
		// Shows that the packet reached IPv6 input at all, so that a pass expecting no refusal
		// cannot succeed just because nothing arrived.
		KT_EXPECT_EQ(ip6_stat_get(IP6_STAT_TOTAL) - before, 1u);
		KT_EXPECT_EQ(ip6_stat_get(IP6_STAT_CANTFORWARD) - cant, refused[pass]);
		KT_EXPECT_EQ(ipsecstat_get(IPSEC_STAT_IN_POLVIO) - viol, refused[pass]);
		struct mbuf *out;
		while ((out = ipsec_env_sent()) != nullptr)
			m_freem(out);
	}
	ip6_forwarding = 0;
	key_env_close(key);
}

// Releasing a socket's holds: its ipsec policy loses one, an entrust one
// none; other families are only logged.
KTEST(ipsec_socket, a_sockets_policy_holds_are_released_by_kind)
{
	ipsec_env_boot();
	struct socket *so = udp_socket(0);
	KT_ASSERT(so != nullptr && sotoinpcb(so)->inp_sp != nullptr);
	KT_EXPECT_EQ(set_esp_policy(so, IPSEC_DIR_OUTBOUND, IPSEC_LEVEL_REQUIRE), 0);
	struct inpcbpolicy *p = sotoinpcb(so)->inp_sp;
	KT_ASSERT(p->sp_in != nullptr && p->sp_out != nullptr);
	KT_EXPECT_EQ(p->sp_in->policy, (u_int)IPSEC_POLICY_ENTRUST);
	KT_EXPECT_EQ(p->sp_out->policy, (u_int)IPSEC_POLICY_IPSEC);
	// An extra reference for the test. If the socket held the only one, key_freeso would release
	// the last and the reads of sp_out below would touch freed memory. Starting from 1, the count
	// goes to 2 here, back to 1 in key_freeso, and soclose drops the rest.
	p->sp_out->refcnt++;
	const u_int in_refs = p->sp_in->refcnt, out_refs = p->sp_out->refcnt;
	key_freeso(so);
	KT_EXPECT_EQ(p->sp_in->refcnt, in_refs);
	KT_ASSERT(p->sp_out != nullptr);
	KT_EXPECT_EQ(p->sp_out->refcnt, out_refs - 1);
	KT_EXPECT_EQ(soclose(so), 0);
	struct socket *key = nullptr;
	KT_ASSERT(key_env_open(&key) == 0);
	// A key socket has no internet control block with policies, so the call must leave it intact
	// for the close that follows.
	key_freeso(key);
	key_env_close(key);
}

// A socket's policies copied to another, as an accepted connection takes
// its listener's: each direction's type, state and requests in order with
// their indexes and levels, owned by the copy and holding no SA, and the
// privilege; without memory for any part the target keeps what it had.
KTEST(ipsec_socket, policies_copied_to_another_socket_whole_or_not_at_all)
{
	ipsec_env_boot();
	struct socket *from = udp_socket(0), *to = udp_socket(0);
	KT_ASSERT(from != nullptr && to != nullptr);
	KT_EXPECT_EQ(set_esp_policy(from, IPSEC_DIR_OUTBOUND, IPSEC_LEVEL_REQUIRE), 0);
	// Inbound: AH then ESP, at two levels.
	struct keymsg k;
	km_hdr(&k, SADB_X_SPDADD, 0);
	km_policy(&k, IPSEC_POLICY_IPSEC, IPSEC_DIR_INBOUND);
	const size_t off = k.policy_off;
	km_request(&k, IPSEC_PROTO_AH, IPSEC_MODE_TRANSPORT, IPSEC_LEVEL_USE, 0);
	km_request(&k, IPSEC_PROTO_ESP, IPSEC_MODE_TRANSPORT, IPSEC_LEVEL_REQUIRE, 0);
	km_finish(&k);
	const struct sadb_x_policy *xp = (const struct sadb_x_policy *)(k.b + off);
	KT_EXPECT_EQ(set_opt(from, IPPROTO_IP, IP_IPSEC_POLICY, xp, (size_t)xp->sadb_x_policy_len * 8),
	    0);
	struct inpcbpolicy *a = sotoinpcb(from)->inp_sp, *b = sotoinpcb(to)->inp_sp;
	KT_ASSERT(a != nullptr && b != nullptr);
	// The two sides start different, so the later check on b can only pass if the privilege was
	// really copied.
	a->priv = 1;
	b->priv = 0;
	struct secpolicy *const b_in = b->sp_in, *const b_out = b->sp_out;
	const struct ktest_mem_out before = ktest_mem_out();
	int failures = 0;
	// Fails the first allocation, then the second, and so on, until a run finishes without
	// reaching the one chosen to fail, which ktest_allocfail_off reports as 0. With five
	// allocations, rounds 1 to 5 fail and round 6 succeeds. The limit of 32 stops the loop if that
	// never happens.
	for (u_int nth = 1;; nth++) {
		KT_ASSERT(nth < 32);
		ktest_allocfail_nth(nth);
		const int error = ipsec_copy_policy(a, b);
		if (ktest_allocfail_off() == 0) {
			KT_EXPECT_EQ(error, 0);
			break;
		}
		failures++;
		KT_EXPECT_EQ(error, ENOBUFS);
		// Comparing pointers, not just types, shows that the target was not given a half-built
		// policy and had nothing replaced. The memory count then shows that the parts already
		// allocated were freed again.
		KT_EXPECT(b->sp_in == b_in && b->sp_out == b_out);
		KT_EXPECT_EQ(b->sp_in->policy, (u_int)IPSEC_POLICY_ENTRUST);
		KT_EXPECT_EQ(b->priv, 0);
		KT_EXPECT_MEM_OUT(before);
	}
	// Two policies, three requests.
	KT_EXPECT_EQ(failures, 5);
	KT_EXPECT_EQ(b->priv, 1);
	const struct {
		struct secpolicy *got, *had;
		int n;
		uint16_t proto[2];
		u_int level[2];
	} dirs[] = {
	    {b->sp_out, a->sp_out, 1, {IPSEC_PROTO_ESP}, {IPSEC_LEVEL_REQUIRE}},
	    {b->sp_in, a->sp_in, 2, {IPSEC_PROTO_AH, IPSEC_PROTO_ESP},
		{IPSEC_LEVEL_USE, IPSEC_LEVEL_REQUIRE}},
	};
	for (const auto &d : dirs) {
		KT_ASSERT(d.got != nullptr && d.got != d.had);
		KT_EXPECT_EQ(d.got->policy, (u_int)IPSEC_POLICY_IPSEC);
		KT_EXPECT_EQ(d.got->state, d.had->state);
		int n = 0;
		const struct ipsecrequest *h = d.had->requests;
		for (const struct ipsecrequest *q = d.got->requests; q != nullptr; q = q->next, n++) {
			// Keeps n inside the two-element arrays and h valid, should the copy hold more
			// requests than its source.
			KT_ASSERT(n < 2 && h != nullptr);
			KT_EXPECT(q != h);
			KT_EXPECT_EQ(q->saidx.proto, d.proto[n]);
			KT_EXPECT_EQ(q->saidx.mode, h->saidx.mode);
			KT_EXPECT_EQ(memcmp(&q->saidx, &h->saidx, sizeof(q->saidx)), 0);
			KT_EXPECT_EQ(q->level, d.level[n]);
			// Each request must point back to the copy. A pointer to the source's policy would
			// dangle once that socket is closed.
			KT_EXPECT(q->sp == d.got);
			KT_EXPECT(q->sav == nullptr);
			h = h->next;
		}
		KT_EXPECT_EQ(n, d.n);
	}
	// The source is closed first, while the copy is still in use, so shared memory between the two
	// would be released twice or used after its release.
	KT_EXPECT_EQ(soclose(from), 0);
	KT_EXPECT_EQ(soclose(to), 0);
}
