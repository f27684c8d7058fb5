// The 6to4 interface over the real IPv4 layer and the loopback: the
// addresses its requests take, the MTU bounds, which IPv4 packets it
// claims, and the IPv4 header its output puts round an IPv6 packet.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/domain.h"
#include "sys/mutex.h"
#include "sys/time.h"
#include "sys/timevar.h"
#include "sys/callout.h"
#include "sys/rndsink.h"
#include "sys/lwp.h"
#include "sys/cpu.h"
#include "sys/intr.h"
#include "sys/endian.h"
#include "net/if.h"
#include "net/if_dl.h"
#include "net/if_loop.h"
#include "net/if_stf.h"
#include "net/bpf.h"
#include "net/route.h"
#include "netinet/in.h"
#include "netinet/in_var.h"
#include "netinet/ip.h"
#include "netinet6/in6.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6.h"
#include "netinet6/ip6_var.h"
#include "netinet/ip_encap.h"
#include "lib/libkern/libkern.h"
#include "tests/fs/tmpfs/tmpfs_env.h"
#include "tests/runner/ktest.h"

uint32_t
rnd_extract_data(void *p, uint32_t len, uint32_t)
{
	memset(p, 0x5a, len);
	return len;
}
void
rndsink_attach(struct rndsink *)
{
}
void
rndsink_detach(struct rndsink *)
{
}

void	soinit(void);
void	soinit1(void);
extern struct domain inetdomain;
extern int ip_gif_ttl;

namespace {

// 192.0.2.1, ours; 198.51.100.7, a peer's.
constexpr uint32_t OURS = 0xc0000201, PEER = 0xc6336407;

struct sockaddr_in
sin4(uint32_t a)
{
	struct sockaddr_in s;
	struct in_addr ia = {htonl(a)};
	sockaddr_in_init(&s, &ia, 0);
	return s;
}

// 2002:<v4>::<low>, a 6to4 address of the IPv4 address v4.
struct in6_addr
six(uint32_t v4, uint16_t w0 = 0x2002, uint16_t low = 1)
{
	struct in6_addr a;
	memset(&a, 0, sizeof(a));
	a.s6_addr16[0] = htons(w0);
	a.s6_addr16[1] = htons((uint16_t)(v4 >> 16));
	a.s6_addr16[2] = htons((uint16_t)v4);
	a.s6_addr16[7] = htons(low);
	return a;
}

struct sockaddr_in6
sin6_of(const struct in6_addr &a)
{
	struct sockaddr_in6 s;
	memset(&s, 0, sizeof(s));
	s.sin6_len = sizeof(s);
	s.sin6_family = AF_INET6;
	s.sin6_addr = a;
	return s;
}

void
boot()
{
	static bool booted;
	if (booted)
		return;
	booted = true;
	tmpfs_env_boot(0);
	softint_init(curcpu());
	if (curcpu()->ci_data.cpu_callout == nullptr)
		callout_startup();
	mbinit();
	soinit();
	soinit1();
	softnet_lock = mutex_obj_alloc(MUTEX_DEFAULT, IPL_NONE);
	bpf_setops();
	ifinit1();
	(void)&inetdomain;
	domaininit(true);
	ifinit();
	time_second = 1000;
	time_uptime = 1000;
	loopattach(1);
	stfattach(1);
	if_attachdomain();
	lo0ifp->if_flags |= IFF_UP | IFF_RUNNING;
	struct in_aliasreq ifra;
	memset(&ifra, 0, sizeof(ifra));
	strlcpy(ifra.ifra_name, lo0ifp->if_xname, sizeof(ifra.ifra_name));
	ifra.ifra_addr = sin4(OURS);
	ifra.ifra_mask = sin4(0xffffffff);
	mutex_enter(softnet_lock);
	KT_EXPECT_EQ(in_control(nullptr, SIOCAIFADDR, &ifra, lo0ifp, curlwp), 0);
	mutex_exit(softnet_lock);
}

struct ifnet *
stf_unit()
{
	boot();
	struct ifnet *ifp = ifunit("stf0");
	if (ifp == nullptr) {
		KT_EXPECT_EQ(if_clone_create("stf0"), 0);
		ifp = ifunit("stf0");
	}
	return ifp;
}

// The unit's 6to4 address, put on it by hand: the prefix length in bits.
struct in6_ifaddr ia6;

void
give_address(struct ifnet *ifp, const struct in6_addr &a, int plen)
{
	memset(&ia6, 0, sizeof(ia6));
	ia6.ia_addr = sin6_of(a);
	struct in6_addr m;
	memset(&m, 0, sizeof(m));
	for (int i = 0; i < plen; i++)
		m.s6_addr[i / 8] |= (uint8_t)(0x80 >> (i % 8));
	ia6.ia_prefixmask = sin6_of(m);
	ia6.ia_ifa.ifa_addr = (struct sockaddr *)&ia6.ia_addr;
	ia6.ia_ifa.ifa_netmask = (struct sockaddr *)&ia6.ia_prefixmask;
	ia6.ia_ifa.ifa_refcnt = 1;	// the test's own, never freed
	ifa_insert(ifp, &ia6.ia_ifa);
}

void
take_address(struct ifnet *ifp)
{
	ifa_remove(ifp, &ia6.ia_ifa);
}

// An IPv4 packet of protocol 41 from src to dst with an IPv6 header.
struct mbuf *
v4_packet(uint32_t src, uint32_t dst, int version = 4, int len = 60)
{
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	m->m_len = m->m_pkthdr.len = len;
	memset(mtod(m, void *), 0, (size_t)len);
	struct ip *ip = mtod(m, struct ip *);
	ip->ip_vhl = (uint8_t)(version << 4 | 5);
	ip->ip_p = 41;
	ip->ip_src.s_addr = htonl(src);
	ip->ip_dst.s_addr = htonl(dst);
	return m;
}

void
drain(struct ifqueue *q)
{
	struct mbuf *m;
	while ((m = IF_DEQUEUE(q)) != nullptr)
		m_freem(m);
}

}  // namespace

KTEST(stf, interface_address_multicast_and_mtu_requests)
{
	struct ifnet *ifp = stf_unit();
	KT_ASSERT(ifp != nullptr);
	KT_EXPECT_EQ(ifp->if_mtu, 1280u);
	KT_EXPECT_EQ(ifp->if_type, 215);
	KT_EXPECT_EQ(if_clone_create("stf1"), EEXIST);	// one unit only
	// The address must be a 6to4 one whose IPv4 part is not private.
	const struct {
		uint16_t w0;
		uint32_t v4;
		int error;
	} addrs[] = {
		{0x2001, OURS, EINVAL}, {0x2003, OURS, EINVAL},
		{0x2002, 0x0a000001, EINVAL}, {0x2002, 0x09ffffff, 0}, {0x2002, 0x0b000000, 0},
		{0x2002, 0xac100001, EINVAL}, {0x2002, 0xac1fffff, EINVAL}, {0x2002, 0xac0fffff, 0},
		{0x2002, 0xac200000, 0}, {0x2002, 0xc0a80001, EINVAL}, {0x2002, 0xc0a90001, 0},
		{0x2002, 0xc0a7ffff, 0}, {0x2002, OURS, 0},
	};
	for (auto &c : addrs) {
		struct sockaddr_in6 a = sin6_of(six(c.v4, c.w0));
		struct ifaddr ifa;
		memset(&ifa, 0, sizeof(ifa));
		ifa.ifa_addr = (struct sockaddr *)&a;
		ifp->if_flags &= ~IFF_UP;
		const uint64_t row = (uint64_t)c.w0 << 32 | c.v4;
		KT_EXPECT_EQ(row << 8 | (uint32_t)stf_ioctl(ifp, SIOCINITIFADDR, &ifa),
		    row << 8 | (uint32_t)c.error);
		KT_EXPECT_EQ(row << 8 | ((ifp->if_flags & IFF_UP) != 0), row << 8 | (c.error == 0));
		KT_EXPECT_EQ(row << 8 | (ifa.ifa_rtrequest != nullptr), row << 8 | (c.error == 0));
	}
	struct sockaddr_in v4 = sin4(OURS);
	struct ifaddr ifa4;
	memset(&ifa4, 0, sizeof(ifa4));
	ifa4.ifa_addr = (struct sockaddr *)&v4;
	KT_EXPECT_EQ(stf_ioctl(ifp, SIOCINITIFADDR, &ifa4), EAFNOSUPPORT);
	KT_EXPECT_EQ(stf_ioctl(ifp, SIOCINITIFADDR, nullptr), EAFNOSUPPORT);

	// Multicast memberships of IPv6 only.
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	struct sockaddr_in6 g = sin6_of(six(0, 0xff02, 1));
	memcpy(&ifr.ifr_addr, &g, sizeof(ifr.ifr_addr) < sizeof(g) ? sizeof(ifr.ifr_addr) : sizeof(g));
	ifr.ifr_addr.sa_family = AF_INET6;
	KT_EXPECT_EQ(stf_ioctl(ifp, SIOCADDMULTI, &ifr), 0);
	KT_EXPECT_EQ(stf_ioctl(ifp, SIOCDELMULTI, &ifr), 0);
	ifr.ifr_addr.sa_family = AF_INET;
	KT_EXPECT_EQ(stf_ioctl(ifp, SIOCADDMULTI, &ifr), EAFNOSUPPORT);
	KT_EXPECT_EQ(stf_ioctl(ifp, SIOCADDMULTI, nullptr), EAFNOSUPPORT);

	// The MTU from 1280 to 8192; a route added takes the interface's.
	const struct {
		uint64_t mtu;
		int error;
		uint64_t after;
	} mtus[] = {{1279, EINVAL, 1280}, {1280, 0, 1280}, {8192, 0, 8192}, {8193, EINVAL, 8192},
		{1500, 0, 1500}};
	for (auto &c : mtus) {
		memset(&ifr, 0, sizeof(ifr));
		ifr.ifr_mtu = c.mtu;
		KT_EXPECT_EQ(c.mtu << 8 | (uint32_t)stf_ioctl(ifp, SIOCSIFMTU, &ifr), c.mtu << 8 | (uint32_t)c.error);
		KT_EXPECT_EQ(ifp->if_mtu, c.after);
	}
	struct rtentry rt;
	memset(&rt, 0, sizeof(rt));
	stf_rtrequest(RTM_ADD, &rt, nullptr);
	KT_EXPECT_EQ(rt.rt_rmx.rmx_mtu, 1500u);
	rt.rt_rmx.rmx_mtu = 7;
	stf_rtrequest(RTM_DELETE, &rt, nullptr);
	KT_EXPECT_EQ(rt.rt_rmx.rmx_mtu, 7u);
}

// Which IPv4 packets of protocol 41 the unit claims: up, not switched
// off by the first link flag, to its own IPv4 address, from inside the
// IPv4 part of its prefix.
KTEST(stf, the_encapsulation_check_claims_packets_to_our_address_from_the_prefix)
{
	struct ifnet *ifp = stf_unit();
	KT_ASSERT(ifp != nullptr);
	auto *sc = (struct stf_softc *)ifp->if_softc;
	ifp->if_flags |= IFF_UP;
	struct mbuf *m = v4_packet(PEER, OURS);
	KT_EXPECT_EQ(stf_encapcheck(m, 0, 41, sc), 0);	// no 6to4 address yet
	m_freem(m);
	// A /32 of 6to4 space: the IPv4 part of the prefix is 192.0.
	give_address(ifp, six(OURS), 32);
	constexpr uint32_t IN = 0xc0000909;
	const struct {
		uint32_t src, dst;
		int proto, version, len;
		int flags;
		int want;
	} rows[] = {
		{IN, OURS, 41, 4, 60, IFF_UP, 32},
		{PEER, OURS, 41, 4, 60, IFF_UP, 0},	// from outside the prefix
		{0xc0010909, OURS, 41, 4, 60, IFF_UP, 0},
		{IN, OURS, 4, 4, 60, IFF_UP, 0},
		{IN, OURS, 41, 6, 60, IFF_UP, 0},
		{IN, OURS, 41, 4, 19, IFF_UP, 0},
		{IN, OURS, 41, 4, 20, IFF_UP, 32},
		{IN, OURS + 1, 41, 4, 60, IFF_UP, 0},
		{IN, OURS, 41, 4, 60, 0, 0},
		{IN, OURS, 41, 4, 60, IFF_UP | IFF_LINK0, 0},
	};
	for (auto &r : rows) {
		ifp->if_flags = (ifp->if_flags & ~(IFF_UP | IFF_LINK0)) | r.flags;
		m = v4_packet(r.src, r.dst, r.version, r.len);
		const uint64_t row = (uint64_t)(r.src & 0xffff) << 40 | (uint64_t)(r.dst & 0xff) << 32 |
		    (uint64_t)r.proto << 24 | (uint64_t)r.version << 16 | (uint64_t)r.len << 8 |
		    (uint64_t)r.flags;
		KT_EXPECT_EQ(row << 8 | (uint32_t)stf_encapcheck(m, 0, r.proto, sc), row << 8 | (uint32_t)r.want);
		m_freem(m);
	}
	ifp->if_flags = (ifp->if_flags & ~IFF_LINK0) | IFF_UP;
	KT_EXPECT_EQ(stf_encapcheck(nullptr, 0, 41, nullptr), 0);
	take_address(ifp);
	// A /48 prefix covers the whole IPv4 address: only that one source.
	give_address(ifp, six(OURS), 48);
	const struct {
		uint32_t src;
		int want;
	} srcs[] = {{PEER, 0}, {OURS, 32}, {OURS ^ 1, 0}};
	for (auto &r : srcs) {
		m = v4_packet(r.src, OURS);
		KT_EXPECT_EQ((uint64_t)r.src << 8 | (uint32_t)stf_encapcheck(m, 0, 41, sc),
		    (uint64_t)r.src << 8 | (uint32_t)r.want);
		m_freem(m);
	}
	take_address(ifp);
	// A 6to4 address of an IPv4 address not ours claims nothing.
	give_address(ifp, six(PEER), 16);
	m = v4_packet(PEER, PEER);
	KT_EXPECT_EQ(stf_encapcheck(m, 0, 41, sc), 0);
	m_freem(m);
	take_address(ifp);
}

// Output puts an IPv4 header from our embedded address to the one the
// destination embeds, protocol 41 and the tunnel TTL; the refusals count
// output errors.
KTEST(stf, output_wraps_ipv6_in_ipv4_to_the_embedded_address)
{
	struct ifnet *ifp = stf_unit();
	KT_ASSERT(ifp != nullptr);
	ifp->if_flags |= IFF_UP;
	// The peer's IPv4 address is reached through the loopback.
	struct sockaddr_in dst = sin4(PEER & 0xffffff00), mask = sin4(0xffffff00),
	    gw = sin4(OURS);
	struct rtentry *rt = nullptr;
	mutex_enter(softnet_lock);
	KT_EXPECT_EQ(rtrequest(RTM_ADD, sintosa(&dst), sintosa(&gw), sintosa(&mask),
	    RTF_UP | RTF_STATIC | RTF_GATEWAY, &rt), 0);
	mutex_exit(softnet_lock);
	if (rt != nullptr)
		rt->rt_refcnt--;
	const auto ip6_packet = [](const struct in6_addr &d, uint32_t flow) {
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		m->m_data = (char *)m->m_data + 32;
		m->m_len = m->m_pkthdr.len = 48;
		memset(mtod(m, void *), 0x66, 48);
		struct ip6_hdr *ip6 = mtod(m, struct ip6_hdr *);
		be32enc(&ip6->ip6_flow, flow);
		ip6->ip6_src = six(OURS);
		ip6->ip6_dst = d;
		return m;
	};
	struct sockaddr_in6 to = sin6_of(six(PEER));
	// No 6to4 address of ours: down for the network.
	uint64_t oerr = ifp->if_oerrors;
	KT_EXPECT_EQ(stf_output(ifp, ip6_packet(six(PEER), 0x60000000), (const struct sockaddr *)&to, nullptr),
	    ENETDOWN);
	KT_EXPECT_EQ(ifp->if_oerrors, oerr + 1);
	give_address(ifp, six(OURS), 16);
	ifp->if_flags &= ~IFF_UP;
	KT_EXPECT_EQ(stf_output(ifp, ip6_packet(six(PEER), 0x60000000), (const struct sockaddr *)&to, nullptr),
	    ENETDOWN);
	ifp->if_flags |= IFF_UP;
	// Neither the destination nor the next hop a 6to4 address.
	struct sockaddr_in6 other = sin6_of(six(PEER, 0x2001));
	oerr = ifp->if_oerrors;
	KT_EXPECT_EQ(stf_output(ifp, ip6_packet(six(PEER, 0x2001), 0x60000000), (const struct sockaddr *)&other,
	    nullptr), ENETUNREACH);
	KT_EXPECT_EQ(ifp->if_oerrors, oerr + 1);
	// No route to the embedded address.
	struct sockaddr_in6 far = sin6_of(six(0x08080808));
	KT_EXPECT_EQ(stf_output(ifp, ip6_packet(six(0x08080808), 0x60000000), (const struct sockaddr *)&far,
	    nullptr), ENETUNREACH);
	KT_EXPECT_EQ(ifp->if_oerrors, oerr + 2);

	// Through: a 6to4 destination, and a native one sent by a 6to4 next
	// hop; the traffic class becomes the outer type of service, its ECN
	// bits cleared under the second link flag.
	const struct {
		struct in6_addr d;
		uint32_t flow;
		int flags;
		uint8_t tos;
	} sends[] = {
		{six(PEER), 0x60000000, 0, 0},
		{six(PEER, 0x2001), 0x6b800000, 0, 0xb8},
		{six(PEER), 0x6bb00000, 0, 0xbb},
		{six(PEER), 0x6bb00000, IFF_LINK1, 0xb8},
	};
	for (auto &c : sends) {
		ifp->if_flags = (ifp->if_flags & ~IFF_LINK1) | c.flags;
		drain(&ipintrq);
		const uint64_t opk = ifp->if_opackets, obytes = ifp->if_obytes;
		KT_EXPECT_EQ(stf_output(ifp, ip6_packet(c.d, c.flow), (const struct sockaddr *)&to, nullptr), 0);
		KT_EXPECT_EQ(ifp->if_opackets, opk + 1);
		KT_EXPECT_EQ(ifp->if_obytes, obytes + 48);
		struct mbuf *m = IF_DEQUEUE(&ipintrq);
		KT_ASSERT(m != nullptr);
		KT_EXPECT_EQ(m->m_pkthdr.len, 20 + 48);
		uint8_t h[20];
		m_copydata(m, 0, 20, h);
		KT_EXPECT_EQ(h[0], 0x45);
		KT_EXPECT_EQ(h[1], c.tos);
		KT_EXPECT_EQ(be16dec(h + 2), 68);
		KT_EXPECT_EQ(h[8], (uint8_t)ip_gif_ttl);
		KT_EXPECT_EQ(h[9], 41);
		KT_EXPECT_EQ(be32dec(h + 12), OURS);
		KT_EXPECT_EQ(be32dec(h + 16), PEER);
		uint8_t in[8];
		m_copydata(m, 20, 8, in);
		KT_EXPECT_EQ(be32dec(in), c.flow);
		m_freem(m);
	}
	drain(&ipintrq);
	take_address(ifp);
}

// Input through the encapsulation table: the outer and inner addresses a
// peer may not use, the ingress filter by the route back to the source,
// and ECN from the outer header under the second link flag.
KTEST(stf, input_refuses_addresses_no_peer_may_use_and_takes_ecn_from_outside)
{
	struct ifnet *ifp = stf_unit();
	KT_ASSERT(ifp != nullptr);
	ifp->if_flags |= IFF_UP;
	give_address(ifp, six(OURS), 16);
	struct sockaddr_in dst = sin4(PEER & 0xffffff00), mask = sin4(0xffffff00),
	    gw = sin4(OURS);
	struct rtentry *rt = nullptr;
	mutex_enter(softnet_lock);
	KT_EXPECT_EQ(rtrequest(RTM_ADD, sintosa(&dst), sintosa(&gw), sintosa(&mask),
	    RTF_UP | RTF_STATIC | RTF_GATEWAY, &rt), 0);
	mutex_exit(softnet_lock);
	if (rt != nullptr)
		rt->rt_refcnt--;
	struct in6_addr mapped, compat2, compat1, ll, mc2, mc1, mce;
	memset(&mapped, 0, sizeof(mapped));
	mapped.s6_addr16[5] = 0xffff;
	mapped.s6_addr32[3] = htonl(PEER);
	memset(&compat2, 0, sizeof(compat2));
	compat2.s6_addr[15] = 2;
	compat1 = compat2;
	compat1.s6_addr[15] = 1;
	ll = six(0, 0xfe80, 1);
	mc2 = six(0, 0xff02, 1);
	mc1 = six(0, 0xff01, 1);
	mce = six(0, 0xff0e, 1);
	const struct in6_addr p6 = six(PEER), o6 = six(OURS);
	const struct {
		uint32_t src4;
		struct in6_addr src6, dst6;
		int flags;
		uint8_t otos;
		bool taken;
		uint8_t itc;	// the inner traffic class delivered
	} rows[] = {
		{PEER, p6, o6, 0, 0, true, 0},
		// Outer sources refused by their address, the ingress filter off.
		{0x0a000001, p6, o6, IFF_LINK2, 0, false, 0},
		{0x7f000001, p6, o6, IFF_LINK2, 0, false, 0},
		{0x00000001, p6, o6, IFF_LINK2, 0, false, 0},
		{0x01000001, p6, o6, IFF_LINK2, 0, true, 0},
		{0xff000001, p6, o6, IFF_LINK2, 0, false, 0},
		{0xfe000001, p6, o6, IFF_LINK2, 0, true, 0},
		{0xe0000001, p6, o6, IFF_LINK2, 0, false, 0},
		{0xa9fe0001, p6, o6, IFF_LINK2, 0, false, 0},
		{0xa9ff0001, p6, o6, IFF_LINK2, 0, true, 0},
		{0xac100001, p6, o6, IFF_LINK2, 0, false, 0},
		{0xc0a80001, p6, o6, IFF_LINK2, 0, false, 0},
		// The ingress filter: no route back to 203.0.113.9, unless the third
		// link flag turns the filter off.
		{0xcb007109, six(0xcb007109), o6, 0, 0, false, 0},
		{0xcb007109, six(0xcb007109), o6, IFF_LINK2, 0, true, 0},
		{PEER, six(0x0a000001), o6, 0, 0, false, 0},
		{PEER, six(0xc0a80101), o6, 0, 0, false, 0},
		{PEER, mapped, o6, 0, 0, false, 0},
		{PEER, compat2, o6, 0, 0, false, 0},
		{PEER, compat1, o6, 0, 0, true, 0},
		{PEER, ll, o6, 0, 0, false, 0},
		{PEER, p6, six(0x7f000001), 0, 0, false, 0},
		{PEER, p6, mc2, 0, 0, false, 0},
		{PEER, p6, mc1, 0, 0, false, 0},
		{PEER, p6, mce, 0, 0, true, 0},
		{PEER, p6, o6, 0, 0x03, true, 0},
		{PEER, p6, o6, IFF_LINK1, 0x03, true, 0x03},
		{PEER, p6, o6, IFF_LINK1, 0x00, true, 0},
	};
	int i = 0;
	for (auto &r : rows) {
		ifp->if_flags = (ifp->if_flags & ~(IFF_LINK1 | IFF_LINK2)) | r.flags;
		drain(&ip6intrq);
		struct mbuf *m = v4_packet(r.src4, OURS, 4, 20 + 40 + 8);
		m->m_pkthdr.rcvif = lo0ifp;
		struct ip *ip = mtod(m, struct ip *);
		ip->ip_tos = r.otos;
		struct ip6_hdr *ip6 = (struct ip6_hdr *)(mtod(m, uint8_t *) + 20);
		be32enc(&ip6->ip6_flow, 0x60000000);
		ip6->ip6_src = r.src6;
		ip6->ip6_dst = r.dst6;
		const uint64_t ipk = ifp->if_ipackets, ib = ifp->if_ibytes;
		encap4_input(m, 20, 41);
		struct mbuf *got = IF_DEQUEUE(&ip6intrq);
		const uint32_t row = (uint32_t)i++ << 8;
		KT_EXPECT_EQ(row | (got != nullptr), row | r.taken);
		KT_EXPECT_EQ(row | (uint32_t)(ifp->if_ipackets - ipk), row | (uint32_t)r.taken);
		if (got == nullptr)
			continue;
		KT_EXPECT_EQ(row | (uint32_t)(ifp->if_ibytes - ib), row | 48u);
		KT_EXPECT(got->m_pkthdr.rcvif == ifp);
		KT_EXPECT_EQ(row | (uint32_t)got->m_pkthdr.len, row | 48u);
		uint8_t h[4];
		m_copydata(got, 0, 4, h);
		KT_EXPECT_EQ(row | (uint32_t)(be32dec(h) >> 20 & 0xff), row | r.itc);
		KT_EXPECT_EQ(row | (uint32_t)(h[0] >> 4), row | 6u);
		m_freem(got);
	}
	ifp->if_flags &= ~(IFF_LINK1 | IFF_LINK2);
	drain(&ip6intrq);
	take_address(ifp);
}
