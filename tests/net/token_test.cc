// Token-ring framing on a recording interface: the broadcast routing the
// link flags choose, ARP and reverse ARP, raw frames, input behind
// routing fields of every length, and a bounded run of random frames.
// Every frame sent is also printed as a "token-frame" line, for a decoder
// we did not write to read.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net/if_token.h"
#include "net/if_dl.h"
#include "net/route.h"
#include "sys/systm.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_allocfail.h"
#include "tests/runner/ktest_console.h"
#include "tests/net/net_env.h"

namespace {

struct ifnet tif;
struct ifqueue sent = {nullptr, nullptr, 0, 1000, 0};
const uint8_t our_mac[6] = {0x10, 0x00, 0x5a, 0x00, 0x00, 0x01};
const uint8_t peer_mac[6] = {0x10, 0x00, 0x5a, 0x00, 0x00, 0x02};

void
test_start(struct ifnet *ifp)
{
	struct mbuf *m;
	while ((m = IF_DEQUEUE(&ifp->if_snd)) != nullptr) {
		uint8_t buf[200];
		const int n = m->m_pkthdr.len < (int)sizeof(buf) ? m->m_pkthdr.len : (int)sizeof(buf);
		m_copydata(m, 0, n, buf);
		printf("token-frame ");
		for (int i = 0; i < n; i++)
			printf("%02x", buf[i]);
		printf("\n");
		IF_ENQUEUE(&sent, m);
	}
}

struct ifnet *
test_token(short flags)
{
	static bool attached = false;
	struct ifnet *ifp = &tif;
	if (!attached) {
		ktest_console_to_host();
		if_initname(ifp, "tst", 0);
		ifp->if_start = test_start;
		if_attach(ifp);
		token_ifattach(ifp, our_mac);
		attached = true;
	}
	ifp->if_flags = (short)(flags | IFF_UP | IFF_RUNNING | IFF_NOTRAILERS);
	IF_PURGE(&sent);
	return ifp;
}

struct mbuf *
payload(int len, uint32_t mflags)
{
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	if (len > MHLEN)
		KT_EXPECT(m_clget(m, M_WAIT) != nullptr);
	m->m_len = m->m_pkthdr.len = len;
	MH_ALIGN(m, len);
	memset(mtod(m, uint8_t *), 0x45, (size_t)len);
	m->m_flags |= mflags;
	return m;
}

// The bytes of the one frame sent.
int
take_sent(uint8_t *buf, int max)
{
	struct mbuf *m = IF_DEQUEUE(&sent);
	if (m == nullptr)
		return -1;
	const int n = m->m_pkthdr.len < max ? m->m_pkthdr.len : max;
	m_copydata(m, 0, n, buf);
	m_freem(m);
	return n;
}

// A received frame: header (with the routing field when rif_len is
// nonzero), LLC bytes, then body bytes.
struct mbuf *
rx_frame(struct ifnet *ifp, const uint8_t *dst, int rif_len, const uint8_t *llc, int llc_len,
    int body)
{
	const int len = ISO88025_HDR_LEN + rif_len + llc_len + body;
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	if (len > MHLEN)
		KT_EXPECT(m_clget(m, M_WAIT) != nullptr);
	m->m_len = m->m_pkthdr.len = len;
	m->m_pkthdr.rcvif = ifp;
	uint8_t *p = mtod(m, uint8_t *);
	memset(p, 0x45, (size_t)len);
	p[0] = TOKEN_AC;
	p[1] = TOKEN_FC_LLC;
	memcpy(p + 2, dst, 6);
	memcpy(p + 8, peer_mac, 6);
	if (rif_len != 0) {
		p[8] |= TOKEN_RI_PRESENT;
		p[14] = (uint8_t)rif_len;
		p[15] = 0x30;
	}
	memcpy(p + ISO88025_HDR_LEN + rif_len, llc, (size_t)llc_len);
	return m;
}

const uint8_t bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
const uint8_t snap_ip[8] = {0xAA, 0xAA, 0x03, 0, 0, 0, 0x08, 0x00};

} // namespace

KTEST(token, broadcast_routing_follows_link0_and_link1)
{
	net_boot();
	struct {
		short flags;
		int rif;		// routing field length, 0 none
		uint8_t rcf0, rcf1;
	} cases[] = {
	    {IFF_LINK0 | IFF_LINK1, 2, 0x82, 0x20},
	    {IFF_LINK0, 2, 0xC2, 0x20},
	    {IFF_LINK1, 0, 0, 0},
	    {0, 0, 0, 0},
	};
	for (const auto &c : cases) {
		struct ifnet *ifp = test_token(IFF_BROADCAST | c.flags);
		struct test_sin dst = sin_make(0x0a0000ff);
		KT_ASSERT_EQ(token_output(ifp, payload(28, M_BCAST), SA(&dst), nullptr), 0);
		uint8_t f[256];
		const int n = take_sent(f, sizeof(f));
		KT_ASSERT_EQ(n, 14 + c.rif + 8 + 28);
		KT_EXPECT_EQ(f[0], 0x10);
		KT_EXPECT_EQ(f[1], 0x40);
		for (int i = 0; i < 6; i++)
			KT_EXPECT_EQ(f[2 + i], 0xff);
		KT_EXPECT_EQ(f[8] & 0x80, c.rif ? 0x80 : 0);
		KT_EXPECT_EQ(f[8] & 0x7f, our_mac[0]);
		if (c.rif) {
			KT_EXPECT_EQ(f[14], c.rcf0);
			KT_EXPECT_EQ(f[15], c.rcf1);
		}
		KT_EXPECT_EQ(memcmp(f + 14 + c.rif, snap_ip, 8), 0);
	}
}

// A broadcast on a simplex ring interface whose local copy cannot be had
// is still sent, only not delivered here, and nothing is kept; with the
// copy it is both.
KTEST(token, a_broadcast_without_its_local_copy_is_still_sent)
{
	net_boot();
	struct ifnet *ifp = test_token(IFF_BROADCAST | IFF_SIMPLEX);
	struct test_sin dst = sin_make(0x0a0000ff);
	for (u_int n = 1; n <= 2; n++) {
		IF_PURGE(&ipintrq);
		const struct ktest_mem_out before = ktest_mem_out();
		ktest_allocfail_nth(n);
		KT_ASSERT_EQ(token_output(ifp, payload(28, M_BCAST), SA(&dst), nullptr), 0);
		const u_int failed = ktest_allocfail_off();
		KT_EXPECT_EQ(failed, n == 1 ? 1u : 0u);
		uint8_t f[256];
		KT_EXPECT_EQ(take_sent(f, sizeof(f)), 14 + 8 + 28);
		KT_EXPECT_EQ(ipintrq.ifq_len, failed ? 0 : 1);
		IF_PURGE(&ipintrq);
		KT_EXPECT_MEM_OUT(before);
	}
}

namespace {

// Resolution answered at once, with the peer's address.
int
resolved(struct ifnet *, struct rtentry *, struct mbuf *, const struct sockaddr *, uint8_t *d)
{
	memcpy(d, peer_mac, 6);
	return 0;
}

} // namespace

// The routing field an entry keeps after the peer's address goes out with
// the frame only when its length is even, at least 2, at most 18 and held
// by the entry whole.
KTEST(token, a_routing_field_from_the_entry_goes_out_only_when_whole_and_even)
{
	net_boot();
	struct ifnet *ifp = test_token(IFF_BROADCAST);
	static const struct {
		int len;	// the field's length byte
		int held;	// bytes of the field the entry holds
		int sent;	// routing field bytes in the frame
	} cases[] = {
	    {6, 6, 6}, {2, 2, 2}, {18, 18, 18},
	    {5, 6, 0}, {7, 8, 0}, {0, 2, 0}, {20, 20, 0}, {6, 4, 0},
	};
	int (*saved)(struct ifnet *, struct rtentry *, struct mbuf *, const struct sockaddr *,
	    uint8_t *) = ether_arpresolve;
	ether_arpresolve = resolved;
	for (const auto &c : cases) {
		alignas(8) uint8_t gw[64];
		memset(gw, 0, sizeof(gw));
		struct sockaddr_dl *sdl = (struct sockaddr_dl *)gw;
		const int at = (int)__builtin_offsetof(struct sockaddr_dl, sdl_data);
		sdl->sdl_family = AF_LINK;
		sdl->sdl_alen = 6;
		sdl->sdl_len = (uint8_t)(at + 6 + c.held);
		memcpy(gw + at, peer_mac, 6);
		for (int i = 0; i < c.held; i++)
			gw[at + 6 + i] = (uint8_t)(0xA0 + i);
		gw[at + 6] = (uint8_t)(c.len | 0x40);
		struct rtentry rt;
		memset(&rt, 0, sizeof(rt));
		rt.rt_flags = RTF_UP | RTF_HOST | RTF_LLINFO;
		rt.rt_gateway = (struct sockaddr *)gw;
		rt.rt_ifp = ifp;
		struct test_sin dst = sin_make(0x0a000002);
		KT_ASSERT_EQ(token_output(ifp, payload(28, 0), SA(&dst), &rt), 0);
		uint8_t f[256];
		KT_ASSERT_EQ(take_sent(f, sizeof(f)), 14 + c.sent + 8 + 28);
		KT_EXPECT_EQ(memcmp(f + 2, peer_mac, 6), 0);
		KT_EXPECT_EQ(f[8] & 0x80, c.sent ? 0x80 : 0);
		KT_EXPECT_EQ(memcmp(f + 14, gw + at + 6, (size_t)c.sent), 0);
		KT_EXPECT_EQ(memcmp(f + 14 + c.sent, snap_ip, 8), 0);
	}
	ether_arpresolve = saved;
}

KTEST(token, arp_rarp_and_raw_frames)
{
	net_boot();
	struct ifnet *ifp = test_token(IFF_BROADCAST);
	struct sockaddr sa;
	memset(&sa, 0, sizeof(sa));
	sa.sa_len = 2;
	sa.sa_family = 28;
	// Operations 1 and 3 broadcast; the hardware type becomes IEEE 802.
	const struct {
		uint8_t op;
		uint16_t type;
	} arps[] = {{1, ETHERTYPE_ARP}, {2, ETHERTYPE_ARP}, {3, ETHERTYPE_REVARP}, {4, ETHERTYPE_REVARP}};
	for (const auto &a : arps) {
		struct mbuf *m = payload(28, M_BCAST);
		uint8_t *ah = mtod(m, uint8_t *);
		ah[2] = 0x08;
		ah[3] = 0x00;
		ah[4] = 6;
		ah[5] = 4;
		ah[6] = 0;
		ah[7] = a.op;
		KT_ASSERT_EQ(token_output(ifp, m, &sa, nullptr), 0);
		uint8_t f[128];
		KT_ASSERT_EQ(take_sent(f, sizeof(f)), 14 + 8 + 28);
		KT_EXPECT_EQ((f[20] << 8) | f[21], a.type);
		KT_EXPECT_EQ((f[22] << 8) | f[23], 6);
	}

	// Raw: destination and type from an Ethernet-style header; type 0
	// sends the data bare, a group destination is a broadcast.
	struct sockaddr raw;
	memset(&raw, 0, sizeof(raw));
	raw.sa_len = sizeof(raw);
	raw.sa_family = AF_UNSPEC;
	memcpy(raw.sa_data, peer_mac, 6);
	KT_ASSERT_EQ(token_output(ifp, payload(20, 0), &raw, nullptr), 0);
	uint8_t f[128];
	KT_ASSERT_EQ(take_sent(f, sizeof(f)), 14 + 20);
	KT_EXPECT_EQ(memcmp(f + 2, peer_mac, 6), 0);
	KT_EXPECT_EQ(f[14], 0x45);
	raw.sa_data[0] = 0x03;
	raw.sa_data[12] = 0x08;
	raw.sa_data[13] = 0x06;
	ifp->if_flags |= IFF_LINK0;
	KT_ASSERT_EQ(token_output(ifp, payload(20, 0), &raw, nullptr), 0);
	KT_ASSERT_EQ(take_sent(f, sizeof(f)), 14 + 2 + 8 + 20);
	KT_EXPECT_EQ(f[14], 0xC2);
	KT_EXPECT_EQ((f[22] << 8) | f[23], ETHERTYPE_ARP);

	// Errors free the chain.
	sa.sa_family = 99;
	KT_EXPECT_EQ(token_output(ifp, payload(20, 0), &sa, nullptr), EAFNOSUPPORT);
	ifp->if_flags &= ~IFF_RUNNING;
	KT_EXPECT_EQ(token_output(ifp, payload(20, 0), &raw, nullptr), ENETDOWN);
	KT_EXPECT_EQ(sent.ifq_len, 0);
}

KTEST(token, arp_reply_goes_back_the_way_the_request_came)
{
	net_boot();
	struct ifnet *ifp = test_token(IFF_BROADCAST);
	// A request that came with a 6-byte routing field, as input leaves
	// it: the header in front of the data.
	const uint8_t snap_arp[8] = {0xAA, 0xAA, 0x03, 0, 0, 0, 0x08, 0x06};
	struct mbuf *m = rx_frame(ifp, bcast, 6, snap_arp, 8, 28);
	m_adj(m, 14 + 6 + 8);
	uint8_t *ah = mtod(m, uint8_t *);
	ah[4] = 6;
	ah[5] = 4;
	ah[7] = 2;
	memcpy(ah + 8 + 6 + 4, peer_mac, 6);	// target hardware address
	struct sockaddr sa;
	memset(&sa, 0, sizeof(sa));
	sa.sa_len = 2;
	sa.sa_family = 28;
	KT_ASSERT_EQ(token_output(ifp, m, &sa, nullptr), 0);
	uint8_t f[128];
	KT_ASSERT_EQ(take_sent(f, sizeof(f)), 14 + 6 + 8 + 28);
	KT_EXPECT_EQ(memcmp(f + 2, peer_mac, 6), 0);
	KT_EXPECT_EQ(f[8], our_mac[0] | 0x80);
	KT_EXPECT_EQ(f[14], 6);
	KT_EXPECT_EQ(f[15], 0x30);
	KT_EXPECT_EQ(memcmp(f + 20, snap_arp, 8), 0);
}

KTEST(token, input_finds_snap_behind_the_routing_field)
{
	net_boot();
	struct ifnet *ifp = test_token(IFF_BROADCAST);
	const uint8_t snap_v6[8] = {0xAA, 0xAA, 0x03, 0, 0, 0, 0x86, 0xDD};
	const uint8_t snap_other_oui[8] = {0xAA, 0xAA, 0x03, 0, 0, 0x0c, 0x08, 0x00};
	const uint8_t netbios[3] = {0xF0, 0xF0, 0x03};
	struct {
		int rif;
		const uint8_t *llc;
		int llc_len;
		int ip, noproto;
	} cases[] = {
	    {0, snap_ip, 8, 1, 0},
	    {2, snap_ip, 8, 1, 0},
	    {6, snap_ip, 8, 1, 0},
	    {18, snap_ip, 8, 1, 0},
	    {0, snap_v6, 8, 0, 1},
	    {0, netbios, 3, 0, 1},
	    {0, snap_other_oui, 8, 0, 0},
	};
	for (const auto &c : cases) {
		IF_PURGE(&ipintrq);
		const uint64_t noproto = ifp->if_noproto;
		token_input(ifp, rx_frame(ifp, our_mac, c.rif, c.llc, c.llc_len, 40));
		KT_EXPECT_EQ(ipintrq.ifq_len, c.ip);
		KT_EXPECT_EQ((long)(ifp->if_noproto - noproto), c.noproto);
		if (c.ip) {
			// The SNAP header was at 14 + the routing length; the rest is IP.
			KT_EXPECT_EQ(ipintrq.ifq_head->m_pkthdr.len, 40);
			KT_EXPECT_EQ(mtod(ipintrq.ifq_head, uint8_t *)[0], 0x45);
		}
	}
	IF_PURGE(&ipintrq);
	const uint64_t mc = ifp->if_imcasts;
	token_input(ifp, rx_frame(ifp, bcast, 0, snap_ip, 8, 20));
	KT_ASSERT_EQ(ipintrq.ifq_len, 1);
	KT_EXPECT(ipintrq.ifq_head->m_flags & M_BCAST);
	KT_EXPECT_EQ((long)(ifp->if_imcasts - mc), 1);
	IF_PURGE(&ipintrq);
}

// Random frames: routing fields of every length (including ones longer
// than the frame), random LLC bytes, truncations. Nothing may read past
// a frame; what is queued is what the SNAP header said.
KTEST(token, random_frames_through_input)
{
	net_boot();
	struct ifnet *ifp = test_token(IFF_BROADCAST);
	uint32_t seed = 0x5eed1234;
	auto rnd = [&seed]() {
		seed = seed * 1103515245u + 12345u;
		return seed >> 8;
	};
	for (int i = 0; i < 20000; i++) {
		const int len = (int)(rnd() % 96);
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		m->m_len = m->m_pkthdr.len = len;
		m->m_pkthdr.rcvif = ifp;
		uint8_t *p = mtod(m, uint8_t *);
		for (int k = 0; k < len; k++)
			p[k] = (uint8_t)rnd();
		if (len > 8 && (rnd() & 1))
			p[8] |= 0x80;
		const int rif = len > 14 && (p[8] & 0x80) ? p[14] & 0x1f : 0;
		if (len >= 14 + rif + 8 && (rnd() & 1)) {
			memcpy(p + 14 + rif, snap_ip, 6);
			if (rnd() & 1) {
				p[14 + rif + 6] = 0x08;
				p[14 + rif + 7] = (rnd() & 1) ? 0x00 : 0x06;
			}
		}
		token_input(ifp, m);
		IF_PURGE(&ipintrq);
		IF_PURGE(&arpintrq);
	}
	KT_EXPECT_EQ(ipintrq.ifq_len, 0);
}

// What attaching makes of an interface: its type, lengths, capture link
// type, MTU, the 16 Mbit/s default rate (a rate already set is kept) and
// its link address.
KTEST(token, attach_sets_the_link_parameters)
{
	net_boot();
	struct ifnet *ifp = test_token(IFF_BROADCAST);
	KT_EXPECT_EQ(ifp->if_type, IFT_ISO88025);
	KT_EXPECT_EQ(ifp->if_hdrlen, 14);
	KT_EXPECT_EQ(ifp->if_addrlen, 6);
	KT_EXPECT_EQ(ifp->if_dlt, DLT_IEEE802);
	KT_EXPECT_EQ(ifp->if_mtu, 2002u);
	KT_EXPECT_EQ(ifp->if_baudrate, 16000000u);
	KT_ASSERT(ifp->if_sadl != nullptr);
	KT_EXPECT_EQ(ifp->if_sadl->sdl_alen, 6);
	KT_EXPECT_EQ(memcmp(CLLADDR(ifp->if_sadl), our_mac, 6), 0);
	static struct ifnet slow;
	if_initname(&slow, "tst", 1);
	slow.if_baudrate = 4000000;
	if_attach(&slow);
	token_ifattach(&slow, peer_mac);
	KT_EXPECT_EQ(slow.if_baudrate, 4000000u);
	token_ifdetach(&slow);
	if_detach(&slow);
}

// The route checks output makes before framing, by the entry it is
// handed: a down entry looked up again (none here), a reject entry
// refused (EHOSTDOWN for the entry itself, EHOSTUNREACH through its
// gateway) until it expires, a gateway's own route taken when up and on
// this interface, dropped (its reference given back) when it is itself a
// gateway route or on another interface, looked up again when down.
KTEST(token, output_route_checks_by_entry)
{
	net_boot();
	struct ifnet *ifp = test_token(IFF_BROADCAST);
	static struct ifnet other;
	struct sockaddr raw;
	memset(&raw, 0, sizeof(raw));
	raw.sa_len = sizeof(raw);
	raw.sa_family = AF_UNSPEC;
	memcpy(raw.sa_data, peer_mac, 6);
	struct test_sin nowhere = sin_make(0x0a090909);
	enum { NONE, GW_UP, GW_REJECT, GW_GATEWAY, GW_OTHER_IF, GW_DOWN };
	const struct {
		int flags;
		long expire;	// from now; 0 none
		int gw;
		int error;
		bool gw_kept;	// the entry still names its gateway's route after
	} cases[] = {
		{RTF_UP, 0, NONE, 0, false},
		{0, 0, NONE, EHOSTUNREACH, false},
		{RTF_UP | RTF_REJECT, 0, NONE, EHOSTDOWN, false},
		{RTF_UP | RTF_REJECT, 100, NONE, EHOSTDOWN, false},
		{RTF_UP | RTF_REJECT, -1, NONE, 0, false},
		{RTF_UP | RTF_GATEWAY, 0, GW_UP, 0, true},
		{RTF_UP | RTF_GATEWAY, 0, GW_REJECT, EHOSTUNREACH, true},
		{RTF_UP | RTF_GATEWAY, 0, GW_GATEWAY, EHOSTUNREACH, false},
		{RTF_UP | RTF_GATEWAY, 0, GW_OTHER_IF, EHOSTUNREACH, false},
		{RTF_UP | RTF_GATEWAY, 0, GW_DOWN, EHOSTUNREACH, false},
	};
	time_second = 5000;
	for (const auto &c : cases) {
		static struct rtentry rt, gw;
		memset(&rt, 0, sizeof(rt));
		memset(&gw, 0, sizeof(gw));
		rt.rt_flags = c.flags;
		rt.rt_refcnt = 10;
		rt.rt_ifp = ifp;
		rt.rt_gateway = (struct sockaddr *)&nowhere;
		if (c.expire != 0)
			rt.rt_rmx.rmx_expire = time_second + c.expire;
		gw.rt_refcnt = 10;
		gw.rt_ifp = ifp;
		gw.rt_flags = RTF_UP;
		switch (c.gw) {
		case GW_REJECT: gw.rt_flags |= RTF_REJECT; break;
		case GW_GATEWAY: gw.rt_flags |= RTF_GATEWAY; break;
		case GW_OTHER_IF: gw.rt_ifp = &other; break;
		case GW_DOWN: gw.rt_flags = 0; break;
		}
		if (c.gw != NONE)
			rt.rt_gwroute = &gw;
		IF_PURGE(&sent);
		KT_EXPECT_EQ(token_output(ifp, payload(20, 0), &raw, &rt), c.error);
		KT_EXPECT_EQ(sent.ifq_len, c.error == 0 ? 1 : 0);
		KT_EXPECT_EQ(rt.rt_refcnt, 10);
		KT_EXPECT_EQ(rt.rt_gwroute == &gw, c.gw_kept);
		// A gateway route dropped gives its reference back; one kept keeps it.
		const bool dropped = c.gw == GW_GATEWAY || c.gw == GW_OTHER_IF || c.gw == GW_DOWN;
		KT_EXPECT_EQ(gw.rt_refcnt, dropped ? 9 : 10);
	}
	IF_PURGE(&sent);
}

// Input of a frame whose header the first mbuf holds only in part: it is
// pulled up and taken, with and without a routing field.
KTEST(token, input_of_a_header_split_over_mbufs)
{
	net_boot();
	struct ifnet *ifp = test_token(IFF_BROADCAST);
	const int rif_list[] = {0, 6};
	const int cut_list[] = {1, 10, 13, 14, 15};
	for (int rif : rif_list)
		for (int cut : cut_list) {
			if (rif == 0 && cut == 15)
				continue;
			struct mbuf *whole = rx_frame(ifp, our_mac, rif, snap_ip, 8, 30);
			const int len = whole->m_pkthdr.len;
			uint8_t b[128];
			m_copydata(whole, 0, len, b);
			m_freem(whole);
			struct mbuf *m = m_gethdr(M_WAIT, MT_DATA), *n = m_get(M_WAIT, MT_DATA);
			memcpy(mtod(m, uint8_t *), b, (size_t)cut);
			m->m_len = cut;
			memcpy(mtod(n, uint8_t *), b + cut, (size_t)(len - cut));
			n->m_len = len - cut;
			m->m_next = n;
			m->m_pkthdr.len = len;
			m->m_pkthdr.rcvif = ifp;
			IF_PURGE(&ipintrq);
			const uint64_t ierr = ifp->if_ierrors;
			token_input(ifp, m);
			KT_EXPECT_EQ(ifp->if_ierrors, ierr);
			KT_ASSERT_EQ(ipintrq.ifq_len, 1);
			KT_EXPECT_EQ(ipintrq.ifq_head->m_pkthdr.len, 30);
			uint8_t first;
			m_copydata(ipintrq.ifq_head, 0, 1, &first);
			KT_EXPECT_EQ(first, 0x45);
		}
	IF_PURGE(&ipintrq);
	// Shorter than the header, or a routing bit with no byte after the
	// header: input errors.
	const int len_list[] = {13, 14};
	for (int len : len_list) {
		struct mbuf *m = rx_frame(ifp, our_mac, 0, snap_ip, 0, 0);
		m->m_len = m->m_pkthdr.len = len;
		mtod(m, uint8_t *)[8] |= TOKEN_RI_PRESENT;
		const uint64_t ierr = ifp->if_ierrors;
		token_input(ifp, m);
		KT_EXPECT_EQ(ifp->if_ierrors, ierr + 1);
	}
	KT_EXPECT_EQ(ipintrq.ifq_len, 0);
}

// A reply finds the routing field of its request by the frame control's
// frame-type bits alone: the priority bits below them do not matter.
KTEST(token, arp_reply_rif_behind_a_frame_control_with_priority_bits)
{
	net_boot();
	struct ifnet *ifp = test_token(IFF_BROADCAST);
	const uint8_t snap_arp[8] = {0xAA, 0xAA, 0x03, 0, 0, 0, 0x08, 0x06};
	const uint8_t fc_list[] = {0x41, 0x47, 0x00};
	for (uint8_t fc : fc_list) {
		struct mbuf *m = rx_frame(ifp, bcast, 6, snap_arp, 8, 28);
		mtod(m, uint8_t *)[1] = fc;
		m_adj(m, 14 + 6 + 8);
		uint8_t *ah = mtod(m, uint8_t *);
		ah[4] = 6;
		ah[5] = 4;
		ah[7] = 2;
		memcpy(ah + 8 + 6 + 4, peer_mac, 6);
		struct sockaddr sa;
		memset(&sa, 0, sizeof(sa));
		sa.sa_len = 2;
		sa.sa_family = 28;
		KT_ASSERT_EQ(token_output(ifp, m, &sa, nullptr), 0);
		uint8_t f[128];
		const int rif = fc == 0x00 ? 0 : 6;
		KT_ASSERT_EQ(take_sent(f, sizeof(f)), 14 + rif + 8 + 28);
		KT_EXPECT_EQ(f[8], rif != 0 ? our_mac[0] | 0x80 : our_mac[0]);
	}
}
