// Ethernet input and output on a recording test interface: size limits,
// runts, own multicast echoes, length fields, the multicast list, the
// simplex broadcast copy, the Ethernet requests and CRC-32.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net/if_dl.h"
#include "net/if_loop.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_allocfail.h"
#include "tests/net/net_env.h"

namespace {

struct ethercom tec;
struct ifqueue sent = {nullptr, nullptr, 0, 1000, 0};
const uint8_t our_mac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
const uint8_t peer_mac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x02};

void
test_start(struct ifnet *ifp)
{
	struct mbuf *m;
	while ((m = IF_DEQUEUE(&ifp->if_snd)) != nullptr)
		IF_ENQUEUE(&sent, m);
}

int test_inits;
int
test_init(struct ifnet *ifp)
{
	test_inits++;
	ifp->if_flags |= IFF_RUNNING;
	return 0;
}

int
test_ioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	return ether_ioctl(ifp, cmd, data);
}

struct ifnet *
test_ether(short flags)
{
	struct ifnet *ifp = &tec.ec_if;
	if_initname(ifp, "tse", 0);
	ifp->if_flags = flags;
	ifp->if_start = test_start;
	ifp->if_init = test_init;
	ifp->if_ioctl = test_ioctl;
	if_attach(ifp);
	ether_ifattach(ifp, our_mac);
	ifp->if_flags |= IFF_UP | IFF_RUNNING;
	return ifp;
}

// A frame of len bytes (header included) with the given addresses and type.
struct mbuf *
frame(struct ifnet *ifp, int len, const uint8_t *dst, const uint8_t *src, uint16_t type)
{
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	if (len > MHLEN)
		KT_EXPECT(m_clget(m, M_WAIT) != nullptr);
	m->m_len = m->m_pkthdr.len = len;
	m->m_pkthdr.rcvif = ifp;
	uint8_t *p = mtod(m, uint8_t *);
	memset(p, 0x5a, len);
	if (len >= 14) {
		memcpy(p, dst, 6);
		memcpy(p + 6, src, 6);
		p[12] = (uint8_t)(type >> 8);
		p[13] = (uint8_t)type;
	}
	return m;
}

} // namespace

KTEST(ether, input_size_limits_runts_and_length_fields)
{
	net_boot();
	struct ifnet *ifp = test_ether(IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST);
	const int mtu = (int)ifp->if_mtu;

	struct {
		int len;
		uint16_t type;
		uint32_t mflags;
		bool queued;
	} cases[] = {
	    {mtu + 14, ETHERTYPE_IP, 0, true},
	    {mtu + 15, ETHERTYPE_IP, 0, false},
	    {mtu + 18, ETHERTYPE_IP, M_LINK0, true},
	    {mtu + 19, ETHERTYPE_IP, M_LINK0, false},
	    {60, 0x05dc, 0, false},
	    {60, 0x05ea, 0, false},
	    {60, 0x05eb, 0, false},
	    {60, ETHERTYPE_IPV6, 0, false},
	};
	for (const auto &c : cases) {
		const int before = ipintrq.ifq_len;
		struct mbuf *m = frame(ifp, c.len, our_mac, peer_mac, c.type);
		m->m_flags |= c.mflags;
		ether_input(ifp, m);
		KT_EXPECT_EQ(ipintrq.ifq_len - before, c.queued ? 1 : 0);
	}
	// The frame check sequence was stripped and the header taken off.
	KT_ASSERT_EQ(ipintrq.ifq_len, 2);
	KT_EXPECT_EQ(ipintrq.ifq_head->m_pkthdr.len, mtu);
	KT_EXPECT_EQ(ipintrq.ifq_tail->m_pkthdr.len, mtu);
	KT_EXPECT_EQ(ip6intrq.ifq_len, 1);
	IF_PURGE(&ipintrq);
	IF_PURGE(&ip6intrq);

	// A priority tag with FCS may be 22 bytes over the MTU.
	for (int extra = 22; extra <= 23; extra++) {
		struct mbuf *m = frame(ifp, mtu + extra, our_mac, peer_mac, ETHERTYPE_VLAN);
		uint8_t *p = mtod(m, uint8_t *);
		p[14] = 0x20;	// priority 1, identifier 0
		p[15] = 0;
		p[16] = 0x08;
		p[17] = 0x00;
		m->m_flags |= M_LINK0;
		ether_input(ifp, m);
	}
	KT_ASSERT_EQ(ipintrq.ifq_len, 1);
	KT_EXPECT_EQ(ipintrq.ifq_head->m_pkthdr.len, mtu);
	IF_PURGE(&ipintrq);

	// Runts shorter than the header are dropped and counted as errors.
	const uint64_t ierrors = ifp->if_ierrors;
	for (int len = 0; len < 14; len++)
		ether_input(ifp, frame(ifp, len, our_mac, peer_mac, 0));
	ether_input(ifp, frame(ifp, 16, our_mac, peer_mac, ETHERTYPE_VLAN));
	KT_EXPECT_EQ((long)(ifp->if_ierrors - ierrors), 15);
	KT_EXPECT_EQ(ipintrq.ifq_len, 0);
}

KTEST(ether, own_multicast_echo_is_dropped_on_a_non_simplex_interface)
{
	net_boot();
	struct ifnet *ifp = test_ether(IFF_BROADCAST | IFF_MULTICAST);
	const uint8_t group[6] = {0x01, 0x00, 0x5e, 0x01, 0x01, 0x01};
	ether_input(ifp, frame(ifp, 60, group, our_mac, ETHERTYPE_IP));
	KT_EXPECT_EQ(ipintrq.ifq_len, 0);
	KT_EXPECT_EQ((long)ifp->if_imcasts, 0);
	ether_input(ifp, frame(ifp, 60, group, peer_mac, ETHERTYPE_IP));
	KT_ASSERT_EQ(ipintrq.ifq_len, 1);
	KT_EXPECT(ipintrq.ifq_head->m_flags & M_MCAST);
	KT_EXPECT_EQ((long)ifp->if_imcasts, 1);
	ether_input(ifp, frame(ifp, 60, etherbroadcastaddr, peer_mac, ETHERTYPE_IP));
	KT_ASSERT_EQ(ipintrq.ifq_len, 2);
	KT_EXPECT(ipintrq.ifq_tail->m_flags & M_BCAST);
	IF_PURGE(&ipintrq);

	// A frame for another host heard in promiscuous mode goes no further.
	ifp->if_flags |= IFF_PROMISC;
	ether_input(ifp, frame(ifp, 60, peer_mac, peer_mac, ETHERTYPE_IP));
	KT_EXPECT_EQ(ipintrq.ifq_len, 0);
}

KTEST(ether, multicast_list_counts_and_ranges)
{
	net_boot();
	struct ifnet *ifp = test_ether(IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST);
	struct ethercom *ec = &tec;
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	strlcpy(ifr.ifr_name, "tse0", sizeof(ifr.ifr_name));
	struct test_sin g = sin_make(0xe0010101);
	memcpy(&ifr.ifr_addr, &g, sizeof(g));

	KT_EXPECT_EQ(ifioctl(nullptr, SIOCADDMULTI, &ifr, nullptr), ENETRESET);
	KT_EXPECT_EQ(ifioctl(nullptr, SIOCADDMULTI, &ifr, nullptr), 0);
	KT_EXPECT_EQ(ec->ec_multicnt, 1);
	struct ether_multi *enm = LIST_FIRST(&ec->ec_multiaddrs);
	KT_ASSERT(enm != nullptr);
	KT_EXPECT_EQ(enm->enm_refcount, 2u);
	const uint8_t want[6] = {0x01, 0x00, 0x5e, 0x01, 0x01, 0x01};
	KT_EXPECT_EQ(memcmp(enm->enm_addrlo, want, 6), 0);
	KT_EXPECT_EQ(ifioctl(nullptr, SIOCDELMULTI, &ifr, nullptr), 0);
	KT_EXPECT_EQ(ifioctl(nullptr, SIOCDELMULTI, &ifr, nullptr), ENETRESET);
	KT_EXPECT_EQ(ifioctl(nullptr, SIOCDELMULTI, &ifr, nullptr), ENXIO);
	KT_EXPECT_EQ(ec->ec_multicnt, 0);

	struct test_sin any = sin_make(0);
	KT_EXPECT_EQ(ether_addmulti(SA(&any), ec), ENETRESET);
	enm = LIST_FIRST(&ec->ec_multiaddrs);
	KT_EXPECT_EQ(memcmp(enm->enm_addrlo, ether_ipmulticast_min, 6), 0);
	KT_EXPECT_EQ(memcmp(enm->enm_addrhi, ether_ipmulticast_max, 6), 0);
	static const uint8_t want_hi[6] = {0x01, 0x00, 0x5e, 0x7f, 0xff, 0xff};
	KT_EXPECT_EQ(memcmp(enm->enm_addrhi, want_hi, 6), 0);
	// A unicast link address is no membership.
	struct sockaddr sa;
	memset(&sa, 0, sizeof(sa));
	sa.sa_len = 16;
	memcpy(sa.sa_data, peer_mac, 6);
	KT_EXPECT_EQ(ether_addmulti(&sa, ec), EINVAL);
	sa.sa_family = 99;
	KT_EXPECT_EQ(ether_addmulti(&sa, ec), EAFNOSUPPORT);
	ether_ifdetach(ifp);
	KT_EXPECT_EQ(ec->ec_multicnt, 0);
}

KTEST(ether, output_frames_and_the_simplex_broadcast_copy)
{
	net_boot();
	struct ifnet *ifp = test_ether(IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST);
	struct test_sin bcast = sin_make(0xffffffff);
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	m->m_len = m->m_pkthdr.len = 28;
	memset(mtod(m, void *), 0x11, 28);
	m->m_flags |= M_BCAST;
	KT_EXPECT_EQ(ether_output(ifp, m, SA(&bcast), nullptr), 0);
	KT_ASSERT_EQ(sent.ifq_len, 1);
	const uint8_t *f = mtod(sent.ifq_head, const uint8_t *);
	KT_EXPECT_EQ(sent.ifq_head->m_pkthdr.len, 42);
	KT_EXPECT_EQ(memcmp(f, etherbroadcastaddr, 6), 0);
	KT_EXPECT_EQ(memcmp(f + 6, our_mac, 6), 0);
	KT_EXPECT_EQ(f[12], 0x08);
	KT_EXPECT_EQ(f[13], 0x00);
	// Delivered once locally, counted on the Ethernet interface.
	KT_ASSERT_EQ(ipintrq.ifq_len, 1);
	KT_EXPECT_EQ(ipintrq.ifq_head->m_pkthdr.len, 28);
	KT_EXPECT((struct ifnet *)ipintrq.ifq_head->m_pkthdr.rcvif == ifp);
	KT_EXPECT_EQ((long)ifp->if_ipackets, 1);
	IF_PURGE(&ipintrq);
	IF_PURGE(&sent);

	// A multicast group maps onto 01:00:5e and its low 23 bits.
	struct test_sin grp = sin_make(0xe0ff0102);
	m = m_gethdr(M_WAIT, MT_DATA);
	m->m_len = m->m_pkthdr.len = 20;
	m->m_flags |= M_MCAST;
	KT_EXPECT_EQ(ether_output(ifp, m, SA(&grp), nullptr), 0);
	KT_ASSERT_EQ(sent.ifq_len, 1);
	static const uint8_t gmac[6] = {0x01, 0x00, 0x5e, 0x7f, 0x01, 0x02};
	KT_EXPECT_EQ(memcmp(mtod(sent.ifq_head, const uint8_t *), gmac, 6), 0);
	KT_EXPECT_EQ((long)ifp->if_omcasts, 1);
	IF_PURGE(&sent);

	ifp->if_flags &= ~IFF_RUNNING;
	m = m_gethdr(M_WAIT, MT_DATA);
	m->m_len = m->m_pkthdr.len = 20;
	KT_EXPECT_EQ(ether_output(ifp, m, SA(&grp), nullptr), ENETDOWN);
}

// Out of memory on the way out: a broadcast without its local copy is
// still sent and only not delivered here; a frame without room or an mbuf
// for its header is refused with ENOBUFS and sent nowhere; a group without
// its record is joined nowhere. Nothing is kept.
KTEST(ether, output_and_joins_out_of_memory_leave_nothing_half_done)
{
	net_boot();
	struct ifnet *ifp = test_ether(IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST);
	struct test_sin bcast = sin_make(0xffffffff);
	const struct {
		int error;
		int sent, local;
	} cases[] = {
		{0, 1, 0},		// the local copy
		{ENOBUFS, 0, 1},	// the header's mbuf
		{0, 1, 1},		// nothing failed
	};
	for (u_int n = 1; n <= __arraycount(cases); n++) {
		const auto &c = cases[n - 1];
		const struct ktest_mem_out before = ktest_mem_out();
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		m->m_len = m->m_pkthdr.len = 28;
		memset(mtod(m, void *), 0x11, 28);
		m->m_flags |= M_BCAST;
		ktest_allocfail_nth(n);
		KT_EXPECT_EQ(ether_output(ifp, m, SA(&bcast), nullptr), c.error);
		KT_EXPECT_EQ(ktest_allocfail_off(), n < __arraycount(cases) ? 1u : 0u);
		KT_EXPECT_EQ(sent.ifq_len, c.sent);
		KT_EXPECT_EQ(ipintrq.ifq_len, c.local);
		if (sent.ifq_len == 1)
			KT_EXPECT_EQ(sent.ifq_head->m_pkthdr.len, 42);
		IF_PURGE(&ipintrq);
		IF_PURGE(&sent);
		KT_EXPECT_MEM_OUT(before);
	}

	struct test_sin g = sin_make(0xe0010101);
	const struct ktest_mem_out before = ktest_mem_out();
	ktest_allocfail_nth(1);
	KT_EXPECT_EQ(ether_addmulti(SA(&g), &tec), ENOBUFS);
	KT_EXPECT_EQ(ktest_allocfail_off(), 1u);
	KT_EXPECT_EQ(tec.ec_multicnt, 0);
	KT_EXPECT(LIST_FIRST(&tec.ec_multiaddrs) == nullptr);
	KT_EXPECT_MEM_OUT(before);
	KT_EXPECT_EQ(ether_addmulti(SA(&g), &tec), ENETRESET);
	KT_EXPECT_EQ(tec.ec_multicnt, 1);
	ether_ifdetach(ifp);
}

KTEST(ether, requests_mtu_bounds_flags_and_link_address_vetting)
{
	net_boot();
	struct ifnet *ifp = test_ether(IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST);
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	strlcpy(ifr.ifr_name, "tse0", sizeof(ifr.ifr_name));
	static const struct {
		int mtu, err;
	} mtus[] = {{45, EINVAL}, {46, 0}, {1500, 0}, {1501, EINVAL}, {9000, EINVAL}};
	for (const auto &c : mtus) {
		ifr.ifr_mtu = c.mtu;
		KT_EXPECT_EQ(ifioctl(nullptr, SIOCSIFMTU, &ifr, nullptr), c.err);
	}
	tec.ec_capabilities = ETHERCAP_JUMBO_MTU;
	ifr.ifr_mtu = 9000;
	KT_EXPECT_EQ(ifioctl(nullptr, SIOCSIFMTU, &ifr, nullptr), 0);
	KT_EXPECT_GT(test_inits, 0);

	struct if_laddrreq req;
	memset(&req, 0, sizeof(req));
	strlcpy(req.iflr_name, "tse0", sizeof(req.iflr_name));
	static const uint8_t zero[6] = {}, mcast[6] = {1, 0, 0x5e, 0, 0, 1};
	sockaddr_dl_init((struct sockaddr_dl *)&req.addr, sizeof(req.addr), 0, 0, nullptr, 0, zero, 6);
	KT_EXPECT_EQ(ifioctl(nullptr, SIOCALIFADDR, &req, nullptr), EINVAL);
	sockaddr_dl_init((struct sockaddr_dl *)&req.addr, sizeof(req.addr), 0, 0, nullptr, 0, mcast, 6);
	KT_EXPECT_EQ(ifioctl(nullptr, SIOCALIFADDR, &req, nullptr), EINVAL);
	sockaddr_dl_init((struct sockaddr_dl *)&req.addr, sizeof(req.addr), 0, 0, nullptr, 0, peer_mac, 6);
	// Valid: on to the link domain, which no socket protocol reaches yet.
	KT_EXPECT_EQ(ifioctl(nullptr, SIOCALIFADDR, &req, nullptr), EOPNOTSUPP);

	ifr.ifr_flags = 0;
	KT_EXPECT_EQ(ifioctl(nullptr, SIOCSIFFLAGS, &ifr, nullptr), 0);
	KT_EXPECT((ifp->if_flags & IFF_UP) == 0);
}

KTEST(ether, crc32_matches_the_standard_crc_and_its_bit_reversal)
{
	static const uint8_t grp[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x01};
	static const uint8_t data[64] = {0xa5, 0x4d, 0xca, 0x18, 0x25, 0x30, 0xbb, 0x1d, 0x6d, 0x13,
	    0x2c, 0xde, 0xd6, 0x23, 0x7b, 0x2e, 0xd9, 0x1e, 0x3f, 0x72, 0x1f, 0xcb, 0x19, 0x71, 0x17,
	    0x44, 0x94, 0xd6, 0x49, 0x3c, 0x9d, 0x5c, 0x34, 0x60, 0xbe, 0x31, 0x20, 0x1e, 0x69, 0xfe,
	    0xda, 0xa0, 0xee, 0xe8, 0xb9, 0x99, 0x7f, 0x5c, 0x7c, 0x29, 0x99, 0xfd, 0xaf, 0xe5, 0x93,
	    0x25, 0x3c, 0xd6, 0x54, 0xaf, 0x4d, 0xfa, 0xd7, 0x14};
	// Expected values: python's zlib.crc32 with its final inversion undone.
	KT_EXPECT_EQ(ether_crc32_le(grp, 6), 0xd9b4c5feu);
	KT_EXPECT_EQ(ether_crc32_le(data, 64), 0x970f673eu);
	// Both process bits least significant first: the big-endian register is
	// the little-endian one bit-reversed.
	for (int k = 0; k < 2; k++) {
		const size_t n = k == 0 ? 6 : 64;
		const uint8_t *p = k == 0 ? grp : data;
		const uint32_t le = ether_crc32_le(p, n);
		uint32_t rev = 0;
		for (int i = 0; i < 32; i++)
			if (le & (1u << i))
				rev |= 1u << (31 - i);
		KT_EXPECT_EQ(ether_crc32_be(p, n), rev);
	}

	char buf[18];
	KT_EXPECT_STREQ(ether_snprintf(buf, sizeof(buf), grp), "01:00:5e:00:00:01");
	uint8_t a[6];
	static const struct {
		const char *text;
		int err;
	} texts[] = {{"1:0:5e:0:0:1", 0}, {"01-00-5e-00-00-01", 0}, {"01005e000001", 0},
	    {"01:00:5e:00:00", ENOBUFS}, {"01:00:5e:00:00:01:02", ENAMETOOLONG},
	    {"0g:00:5e:00:00:01", EINVAL}};
	for (const auto &t : texts) {
		memset(a, 0, sizeof(a));
		KT_EXPECT_EQ(ether_aton_r(a, sizeof(a), t.text), t.err);
		if (t.err == 0)
			KT_EXPECT_EQ(memcmp(a, grp, 6), 0);
	}
	KT_EXPECT_EQ(ether_aton_r(a, 5, "01005e000001"), ENOSPC);
}

namespace {

// An ARP body: hardware type, protocol, lengths, operation, then sender
// and target addresses (hln bytes of hardware, 4 of protocol).
struct mbuf *
arp_body(int hrd, int hln, int op, int len)
{
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	uint8_t *p = mtod(m, uint8_t *);
	memset(p, 0, 64);
	p[0] = (uint8_t)(hrd >> 8);
	p[1] = (uint8_t)hrd;
	p[2] = 0x08;
	p[4] = (uint8_t)hln;
	p[5] = 4;
	p[7] = (uint8_t)op;
	for (int i = 0; i < 64 - 8; i++)
		p[8 + i] = (uint8_t)(0xa0 + i);
	m->m_len = m->m_pkthdr.len = len;
	return m;
}

} // namespace

// Frames by the destination's family: ARP to broadcast or to the target
// hardware address in its body (at 8 + hln + pln), with the hardware type
// set to Ethernet and the reverse operations as RARP; a body too short for
// its target or not of Ethernet lengths refused; one of hardware type 24
// taken and not sent. A complete header keeps its own source; a raw one
// its type, a zero type becoming the length. Families the layer cannot
// resolve are refused.
KTEST(ether, output_by_the_destinations_family)
{
	net_boot();
	struct ifnet *ifp = test_ether(IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST);
	IF_PURGE(&sent);
	struct sockaddr arp;
	memset(&arp, 0, sizeof(arp));
	arp.sa_len = sizeof(arp);
	arp.sa_family = AF_ARP;
	static const struct {
		int hrd, hln, op, len;
		bool bcast;
		int error;
		uint16_t type;
	} cases[] = {
		{6, 6, 1, 28, true, 0, 0x0806},
		{1, 6, 2, 28, false, 0, 0x0806},
		{1, 6, 3, 28, false, 0, 0x8035},
		{1, 6, 4, 28, false, 0, 0x8035},
		{1, 6, 5, 28, false, 0, 0x0806},
		{1, 6, 2, 24, false, 0, 0x0806},	// just the target hardware address
		{1, 6, 2, 23, false, EINVAL, 0},	// one byte short of it
		{1, 8, 2, 40, false, EINVAL, 0},
		{24, 6, 2, 28, false, 0, 0},		// taken, not sent
	};
	for (const auto &c : cases) {
		IF_PURGE(&sent);
		struct mbuf *m = arp_body(c.hrd, c.hln, c.op, c.len);
		if (c.bcast)
			m->m_flags |= M_BCAST;
		KT_EXPECT_EQ(ether_output(ifp, m, &arp, nullptr), c.error);
		KT_ASSERT_EQ(sent.ifq_len, c.type != 0 ? 1 : 0);
		if (c.type == 0)
			continue;
		uint8_t f[64];
		memset(f, 0, sizeof(f));
		m_copydata(sent.ifq_head, 0, 14 + c.len, f);
		KT_EXPECT_EQ(sent.ifq_head->m_pkthdr.len, 14 + c.len);
		// Target hardware address: 8 + 6 + 4 bytes in.
		uint8_t target[6];
		for (int i = 0; i < 6; i++)
			target[i] = (uint8_t)(0xa0 + 10 + i);
		KT_EXPECT_EQ(memcmp(f, c.bcast ? etherbroadcastaddr : target, 6), 0);
		KT_EXPECT_EQ(memcmp(f + 6, our_mac, 6), 0);
		KT_EXPECT_EQ(f[12] << 8 | f[13], c.type);
		KT_EXPECT_EQ(f[14], 0);
		KT_EXPECT_EQ(f[15], 1);
		KT_EXPECT_EQ(f[14 + 7], c.op);
	}
	IF_PURGE(&sent);

	// A complete header (family 30) and a raw one (AF_UNSPEC).
	static const struct {
		int family;
		uint16_t type;
		bool own_src;
		uint16_t want_type;
	} raws[] = {
		{30, 0x88b5, false, 0x88b5},
		{AF_UNSPEC, 0x88b6, true, 0x88b6},
		{AF_UNSPEC, 0, true, 30},	// a length field: the payload's 30 bytes
		{30, 0, false, 30},
	};
	for (const auto &r : raws) {
		struct sockaddr dst;
		memset(&dst, 0, sizeof(dst));
		dst.sa_len = sizeof(dst);
		dst.sa_family = (sa_family_t)r.family;
		memcpy(dst.sa_data, peer_mac, 6);
		static const uint8_t src[6] = {0x02, 0, 0, 0, 0x77, 0x77};
		memcpy(dst.sa_data + 6, src, 6);
		dst.sa_data[12] = (char)(r.type >> 8);
		dst.sa_data[13] = (char)r.type;
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		m->m_len = m->m_pkthdr.len = 30;
		memset(mtod(m, void *), 0x3c, 30);
		KT_EXPECT_EQ(ether_output(ifp, m, &dst, nullptr), 0);
		KT_ASSERT_EQ(sent.ifq_len, 1);
		uint8_t f[44];
		m_copydata(sent.ifq_head, 0, 44, f);
		KT_EXPECT_EQ(sent.ifq_head->m_pkthdr.len, 44);
		KT_EXPECT_EQ(memcmp(f, peer_mac, 6), 0);
		KT_EXPECT_EQ(memcmp(f + 6, r.own_src ? our_mac : src, 6), 0);
		KT_EXPECT_EQ(f[12] << 8 | f[13], r.want_type);
		KT_EXPECT_EQ(f[14], 0x3c);
		KT_EXPECT_EQ(f[43], 0x3c);
		IF_PURGE(&sent);
	}

	// Unicast IPv4 without address resolution, IPv6 without neighbour
	// discovery, an unknown family: refused, nothing sent.
	struct test_sin u = sin_make(0x0a000002);
	struct sockaddr six, odd;
	memset(&six, 0, sizeof(six));
	six.sa_len = sizeof(six);
	six.sa_family = AF_INET6;
	memcpy(&odd, &six, sizeof(odd));
	odd.sa_family = 77;
	static const struct {
		const struct sockaddr *dst;
		int error;
	} refused[] = {{SA(&u), EHOSTUNREACH}, {&six, EAFNOSUPPORT}, {&odd, EAFNOSUPPORT}};
	for (const auto &r : refused) {
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		m->m_len = m->m_pkthdr.len = 20;
		KT_EXPECT_EQ(ether_output(ifp, m, r.dst, nullptr), r.error);
		KT_EXPECT_EQ(sent.ifq_len, 0);
	}
	ether_ifdetach(ifp);
	if_detach(ifp);
}

// IPv6 groups: the unspecified address joins 33:33:00:00:00:00 up to
// 33:33:ff:ff:ff:ff; a group joins 33:33 and its last four bytes.
KTEST(ether, ipv6_multicast_ranges)
{
	net_boot();
	struct ifnet *ifp = test_ether(IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST);
	struct ethercom *ec = &tec;
	uint8_t sin6[28];
	memset(sin6, 0, sizeof(sin6));
	sin6[0] = 28;
	sin6[1] = AF_INET6;
	KT_EXPECT_EQ(ether_addmulti((struct sockaddr *)sin6, ec), ENETRESET);
	struct ether_multi *enm = LIST_FIRST(&ec->ec_multiaddrs);
	KT_ASSERT(enm != nullptr);
	static const uint8_t lo[6] = {0x33, 0x33, 0, 0, 0, 0}, hi[6] = {0x33, 0x33, 0xff, 0xff, 0xff, 0xff};
	KT_EXPECT_EQ(memcmp(enm->enm_addrlo, lo, 6), 0);
	KT_EXPECT_EQ(memcmp(enm->enm_addrhi, hi, 6), 0);
	KT_EXPECT_EQ(ether_delmulti((struct sockaddr *)sin6, ec), ENETRESET);
	// ff02::1:ff12:3456 (only its last byte set counts as not unspecified too).
	static const uint8_t grp[16] = {0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0xff, 0x12, 0x34, 0x56};
	memcpy(sin6 + 8, grp, 16);
	KT_EXPECT_EQ(ether_addmulti((struct sockaddr *)sin6, ec), ENETRESET);
	enm = LIST_FIRST(&ec->ec_multiaddrs);
	KT_ASSERT(enm != nullptr);
	static const uint8_t want[6] = {0x33, 0x33, 0xff, 0x12, 0x34, 0x56};
	KT_EXPECT_EQ(memcmp(enm->enm_addrlo, want, 6), 0);
	KT_EXPECT_EQ(memcmp(enm->enm_addrhi, want, 6), 0);
	KT_EXPECT_EQ(ether_delmulti((struct sockaddr *)sin6, ec), ENETRESET);
	memset(sin6 + 8, 0, 16);
	sin6[8 + 15] = 1;
	KT_EXPECT_EQ(ether_addmulti((struct sockaddr *)sin6, ec), ENETRESET);
	enm = LIST_FIRST(&ec->ec_multiaddrs);
	KT_ASSERT(enm != nullptr);
	static const uint8_t one[6] = {0x33, 0x33, 0, 0, 0, 1};
	KT_EXPECT_EQ(memcmp(enm->enm_addrlo, one, 6), 0);
	KT_EXPECT_EQ(memcmp(enm->enm_addrhi, one, 6), 0);
	KT_EXPECT_EQ(ether_delmulti((struct sockaddr *)sin6, ec), ENETRESET);
	// Any one address byte set, wherever it is, makes a single address.
	for (int k = 0; k < 16; k++) {
		memset(sin6 + 8, 0, 16);
		sin6[8 + k] = 0x80;
		KT_EXPECT_EQ(ether_addmulti((struct sockaddr *)sin6, ec), ENETRESET);
		enm = LIST_FIRST(&ec->ec_multiaddrs);
		KT_ASSERT(enm != nullptr);
		uint8_t single[6] = {0x33, 0x33, 0, 0, 0, 0};
		if (k >= 12)
			single[2 + k - 12] = 0x80;
		KT_EXPECT_EQ(memcmp(enm->enm_addrlo, single, 6), 0);
		KT_EXPECT_EQ(memcmp(enm->enm_addrhi, single, 6), 0);
		KT_EXPECT_EQ(ether_delmulti((struct sockaddr *)sin6, ec), ENETRESET);
	}
	ether_ifdetach(ifp);
	if_detach(ifp);
}

namespace {

struct ethercom rec_ec;
int rec_inits, rec_stops, rec_stop_disable, rec_init_error, rec_cbs, rec_cb_error;

int
rec_init(struct ifnet *ifp)
{
	rec_inits++;
	if (rec_init_error != 0)
		return rec_init_error;
	ifp->if_flags |= IFF_RUNNING;
	return 0;
}

void
rec_stop(struct ifnet *ifp, int disable)
{
	rec_stops++;
	rec_stop_disable = disable;
	ifp->if_flags &= ~IFF_RUNNING;
}

int
rec_cb(struct ethercom *)
{
	rec_cbs++;
	return rec_cb_error;
}

struct ifnet *
rec_ether()
{
	static bool attached;
	struct ifnet *ifp = &rec_ec.ec_if;
	if (!attached) {
		if_initname(ifp, "tsr", 0);
		ifp->if_start = test_start;
		ifp->if_ioctl = test_ioctl;
		if_attach(ifp);
		ether_ifattach(ifp, peer_mac);
		attached = true;
	}
	ifp->if_init = rec_init;
	ifp->if_stop = rec_stop;
	rec_inits = rec_stops = rec_cbs = 0;
	rec_stop_disable = -1;
	rec_init_error = rec_cb_error = 0;
	rec_ec.ec_ifflags_cb = nullptr;
	return ifp;
}

} // namespace

// The driver calls Ethernet's requests make, by the interface's state
// and what the request asks: an address brings a stopped interface up
// through its init (whose error is the request's), flags stop, start or
// restart it (a flags callback may take a restart over), an MTU change
// restarts an interface that is up, media requests need a media record.
KTEST(ether, requests_start_stop_and_restart_the_driver_by_state)
{
	net_boot();
	struct ifnet *ifp = rec_ether();
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	const struct {
		short flags;		// before
		int init_error;
		int error, inits;
		short after;		// IFF_UP | IFF_RUNNING after
	} addrs[] = {
		{IFF_UP | IFF_RUNNING, 0, 0, 0, IFF_UP | IFF_RUNNING},
		{0, 0, 0, 1, IFF_UP | IFF_RUNNING},
		{IFF_UP, 0, 0, 1, IFF_UP | IFF_RUNNING},
		{IFF_RUNNING, 0, 0, 1, IFF_UP | IFF_RUNNING},
		{0, EIO, EIO, 1, IFF_UP},
	};
	for (const auto &c : addrs) {
		rec_ether();
		ifp->if_flags = (short)((ifp->if_flags & ~(IFF_UP | IFF_RUNNING)) | c.flags);
		rec_init_error = c.init_error;
		KT_EXPECT_EQ(ether_ioctl(ifp, SIOCINITIFADDR, &ifr), c.error);
		KT_EXPECT_EQ(rec_inits, c.inits);
		KT_EXPECT_EQ(ifp->if_flags & (IFF_UP | IFF_RUNNING), c.after);
		KT_EXPECT_EQ(rec_stops, 0);
	}
	// Without an init routine a stopped interface is only marked up.
	rec_ether();
	ifp->if_init = nullptr;
	ifp->if_flags &= ~(IFF_UP | IFF_RUNNING);
	KT_EXPECT_EQ(ether_ioctl(ifp, SIOCINITIFADDR, &ifr), 0);
	KT_EXPECT_EQ(ifp->if_flags & (IFF_UP | IFF_RUNNING), IFF_UP);

	enum { NO_CB = -1 };
	const struct {
		short before, asked;
		int cb;			// the flags callback's answer, NO_CB none
		int init_error;
		int error, inits, stops, cbs;
	} flags[] = {
		{IFF_UP | IFF_RUNNING, 0, NO_CB, 0, 0, 0, 1, 0},
		{0, IFF_UP, NO_CB, 0, 0, 1, 0, 0},
		{0, IFF_UP, NO_CB, EIO, EIO, 1, 0, 0},
		{IFF_UP | IFF_RUNNING, IFF_UP, NO_CB, 0, 0, 1, 0, 0},
		{IFF_UP | IFF_RUNNING, IFF_UP, ENETRESET, 0, 0, 1, 0, 1},
		{IFF_UP | IFF_RUNNING, IFF_UP, 0, 0, 0, 0, 0, 1},
		{IFF_UP | IFF_RUNNING, IFF_UP, EBUSY, 0, EBUSY, 0, 0, 1},
		{0, 0, NO_CB, 0, 0, 0, 0, 0},
	};
	for (const auto &c : flags) {
		rec_ether();
		ifp->if_flags = (short)((ifp->if_flags & ~(IFF_UP | IFF_RUNNING)) | c.before);
		rec_init_error = c.init_error;
		if (c.cb != NO_CB) {
			rec_ec.ec_ifflags_cb = rec_cb;
			rec_cb_error = c.cb;
		}
		ifr.ifr_flags = (short)((ifp->if_flags & ~IFF_UP) | c.asked);
		KT_EXPECT_EQ(ether_ioctl(ifp, SIOCSIFFLAGS, &ifr), c.error);
		KT_EXPECT_EQ(rec_inits, c.inits);
		KT_EXPECT_EQ(rec_stops, c.stops);
		KT_EXPECT_EQ(rec_cbs, c.cbs);
		if (c.stops != 0)
			KT_EXPECT_EQ(rec_stop_disable, 1);
	}
	rec_ec.ec_ifflags_cb = nullptr;

	// An MTU change restarts the driver only while the interface is up.
	const bool up_list[] = {true, false};
	for (bool up : up_list) {
		rec_ether();
		ifp->if_flags = (short)((ifp->if_flags & ~(IFF_UP | IFF_RUNNING)) |
		    (up ? IFF_UP | IFF_RUNNING : 0));
		ifr.ifr_mtu = up ? 1400 : 1300;
		KT_EXPECT_EQ(ether_ioctl(ifp, SIOCSIFMTU, &ifr), 0);
		KT_EXPECT_EQ(ifp->if_mtu, (uint64_t)ifr.ifr_mtu);
		KT_EXPECT_EQ(rec_inits, up ? 1 : 0);
	}
	rec_ether();
	rec_init_error = EIO;
	ifp->if_flags |= IFF_UP;
	ifr.ifr_mtu = 1200;
	KT_EXPECT_EQ(ether_ioctl(ifp, SIOCSIFMTU, &ifr), EIO);
	rec_init_error = 0;
	KT_EXPECT_EQ(ether_ioctl(ifp, SIOCSIFMEDIA, &ifr), ENOTTY);
	KT_EXPECT_EQ(ether_ioctl(ifp, SIOCGIFMEDIA, &ifr), ENOTTY);
	ifp->if_flags &= ~(IFF_UP | IFF_RUNNING);
}

// The header goes in front of the data in the packet's own first mbuf
// when that has the 14 bytes of room, in a new mbuf when not; the frame
// is the same either way.
KTEST(ether, output_header_in_place_with_room_for_it)
{
	net_boot();
	struct ifnet *ifp = test_ether(IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST);
	struct sockaddr raw;
	memset(&raw, 0, sizeof(raw));
	raw.sa_len = sizeof(raw);
	raw.sa_family = AF_UNSPEC;
	memcpy(raw.sa_data, peer_mac, 6);
	raw.sa_data[12] = 0x08;
	raw.sa_data[13] = 0x00;
	const int leads[] = {13, 14, 15};
	for (int lead : leads) {
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		m->m_data = (char *)m->m_pktdat + lead;
		m->m_len = m->m_pkthdr.len = 20;
		memset(mtod(m, void *), 0x33, 20);
		KT_ASSERT_EQ(ether_output(ifp, m, &raw, nullptr), 0);
		KT_ASSERT_EQ(sent.ifq_len, 1);
		struct mbuf *f = sent.ifq_head;
		KT_EXPECT_EQ(f == m, lead >= 14);
		KT_EXPECT_EQ(f->m_pkthdr.len, 34);
		KT_EXPECT_EQ(f->m_len, lead >= 14 ? 34 : 14);
		uint8_t b[34];
		m_copydata(f, 0, 34, b);
		KT_EXPECT_EQ(memcmp(b, peer_mac, 6), 0);
		KT_EXPECT_EQ(memcmp(b + 6, our_mac, 6), 0);
		KT_EXPECT_EQ(b[12], 0x08);
		KT_EXPECT_EQ(b[13], 0x00);
		KT_EXPECT_EQ(b[14], 0x33);
		KT_EXPECT_EQ(b[33], 0x33);
		IF_PURGE(&sent);
	}
}

namespace {

int eat_calls, eat_error;
int
eat_hook(void *, struct mbuf **mp, struct ifnet *, int dir)
{
	eat_calls++;
	if (dir != PFIL_OUT)
		return 0;
	m_freem(*mp);
	*mp = nullptr;
	return eat_error;
}

} // namespace

// An outgoing filter hook sees the finished frame: one that keeps it
// makes the output succeed with nothing sent, one that refuses it makes
// the output fail with its error; without the hook the frame goes.
KTEST(ether, output_filter_hooks_keep_or_refuse_the_frame)
{
	net_boot();
	struct ifnet *ifp = test_ether(IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST);
	struct sockaddr raw;
	memset(&raw, 0, sizeof(raw));
	raw.sa_len = sizeof(raw);
	raw.sa_family = AF_UNSPEC;
	memcpy(raw.sa_data, peer_mac, 6);
	raw.sa_data[12] = 0x08;
	KT_ASSERT_EQ(pfil_add_hook(eat_hook, nullptr, PFIL_OUT, &ifp->if_pfil), 0);
	const int errors[] = {0, EACCES};
	for (int e : errors) {
		eat_calls = 0;
		eat_error = e;
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		m->m_len = m->m_pkthdr.len = 20;
		KT_EXPECT_EQ(ether_output(ifp, m, &raw, nullptr), e);
		KT_EXPECT_EQ(eat_calls, 1);
		KT_EXPECT_EQ(sent.ifq_len, 0);
	}
	KT_ASSERT_EQ(pfil_remove_hook(eat_hook, nullptr, PFIL_OUT, &ifp->if_pfil), 0);
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	m->m_len = m->m_pkthdr.len = 20;
	eat_calls = 0;
	KT_EXPECT_EQ(ether_output(ifp, m, &raw, nullptr), 0);
	KT_EXPECT_EQ(eat_calls, 0);
	KT_EXPECT_EQ(sent.ifq_len, 1);
	IF_PURGE(&sent);
}

// A priority-tagged frame (VLAN id 0, any priority) of IPv4 or IPv6 goes
// on untagged; one with any VLAN id bit set, or another inner type, is
// the VLAN layer's (none here: dropped).
KTEST(ether, priority_tagged_frames_by_tag_and_inner_type)
{
	net_boot();
	struct ifnet *ifp = test_ether(IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST);
	const struct {
		uint16_t tag, inner;
		bool ip;
	} cases[] = {
		{0x0000, 0x0800, true}, {0xe000, 0x0800, true}, {0x1000, 0x0800, true},
		{0x0001, 0x0800, false}, {0x0800, 0x0800, false}, {0x0fff, 0x0800, false},
		{0x0002, 0x0800, false}, {0x0000, 0x0806, false},
	};
	for (const auto &c : cases) {
		IF_PURGE(&ipintrq);
		struct mbuf *m = frame(ifp, 60, our_mac, peer_mac, 0x8100);
		uint8_t *p = mtod(m, uint8_t *);
		p[14] = (uint8_t)(c.tag >> 8);
		p[15] = (uint8_t)c.tag;
		p[16] = (uint8_t)(c.inner >> 8);
		p[17] = (uint8_t)c.inner;
		p[18] = 0x45;
		ether_input(ifp, m);
		KT_EXPECT_EQ((int)c.tag << 8 | ipintrq.ifq_len, (int)c.tag << 8 | (c.ip ? 1 : 0));
		if (c.ip && ipintrq.ifq_len == 1) {
			KT_EXPECT_EQ(ipintrq.ifq_head->m_pkthdr.len, 60 - 18);
			KT_EXPECT_EQ(mtod(ipintrq.ifq_head, uint8_t *)[0], 0x45);
		}
	}
	IF_PURGE(&ipintrq);
}
