// Generic tunnel interfaces over the real IPv4 layer and the loopback:
// the set-tunnel requests' checks and layouts, the getters, a pair only
// one unit may have, the MTU bounds, and output through the unit's soft
// interrupt to an IPv4 header.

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
#include "sys/sched.h"
#include "net/if.h"
#include "net/if_dl.h"
#include "net/if_loop.h"
#include "net/if_gif.h"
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

constexpr uint32_t LOOP = 0x7f000001, OTHER = 0x7f000002;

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
	gifattach(1);
	if_attachdomain();
	lo0ifp->if_flags |= IFF_UP | IFF_RUNNING;
	struct in_aliasreq ifra;
	memset(&ifra, 0, sizeof(ifra));
	strlcpy(ifra.ifra_name, lo0ifp->if_xname, sizeof(ifra.ifra_name));
	ifra.ifra_addr = sin4(LOOP);
	ifra.ifra_mask = sin4(0xff000000);
	mutex_enter(softnet_lock);
	KT_EXPECT_EQ(in_control(nullptr, SIOCAIFADDR, &ifra, lo0ifp, curlwp), 0);
	mutex_exit(softnet_lock);
}

struct ifnet *
gif_unit(const char *name)
{
	boot();
	struct ifnet *ifp = ifunit(name);
	if (ifp == nullptr) {
		KT_EXPECT_EQ(if_clone_create(name), 0);
		ifp = ifunit(name);
	}
	return ifp;
}

// A set-tunnel request's bytes: the name, then the two addresses where
// the request keeps them.
struct phyreq {
	uint8_t b[280];
};

void
put_sa(uint8_t *at, int family, int len, uint32_t v4 = 0)
{
	memset(at, 0, (size_t)(len > 0 ? len : 0));
	if (family == AF_INET && len >= 8) {
		struct sockaddr_in s = sin4(v4);
		memcpy(at, &s, (size_t)(len < 16 ? len : 16));
	} else if (family == AF_INET6 && len >= 24) {
		struct sockaddr_in6 s = sin6_of(six(v4, 0x2001));
		memcpy(at, &s, (size_t)(len < 28 ? len : 28));
	}
	at[0] = (uint8_t)len;
	at[1] = (uint8_t)family;
}

// An interface that keeps the last packet routed to it.
struct ifnet tcap;
struct mbuf *tcap_last;

int
tcap_output(struct ifnet *, struct mbuf *m, const struct sockaddr *, struct rtentry *)
{
	if (tcap_last != nullptr)
		m_freem(tcap_last);
	tcap_last = m;
	return 0;
}

void
drain(struct ifqueue *q)
{
	struct mbuf *m;
	while ((m = IF_DEQUEUE(q)) != nullptr)
		m_freem(m);
}

}  // namespace

KTEST(gif, set_tunnel_requests_check_families_lengths_and_layouts)
{
	struct ifnet *ifp = gif_unit("gif0");
	KT_ASSERT(ifp != nullptr);
	KT_EXPECT_EQ(ifp->if_mtu, 1280u);
	// Where each request keeps its two addresses.
	const struct {
		u_long cmd;
		int src, dst;
	} layouts[] = {{SIOCSIFPHYADDR, 16, 32}, {SIOCSIFPHYADDR_IN6, 16, 44}, {SIOCSLIFPHYADDR, 24, 152}};
	const struct {
		int lay;
		int sfam, slen, dfam, dlen;
		int error;
	} rows[] = {
		{0, AF_INET, 16, AF_INET, 16, 0},
		{0, AF_INET, 16, AF_INET6, 28, EINVAL},
		{0, AF_LINK, 16, AF_LINK, 16, EAFNOSUPPORT},
		{0, AF_INET, 15, AF_INET, 16, EINVAL},
		{0, AF_INET, 16, AF_INET, 17, EINVAL},
		{1, AF_INET6, 28, AF_INET6, 28, 0},
		{1, AF_INET6, 27, AF_INET6, 28, EINVAL},
		{1, AF_INET6, 28, AF_INET6, 29, EINVAL},
		{1, AF_INET, 16, AF_INET, 16, EAFNOSUPPORT},
		{2, AF_INET, 16, AF_INET, 16, 0},
		{2, AF_INET6, 28, AF_INET6, 28, 0},
		{2, AF_INET, 16, AF_INET6, 28, EINVAL},
		{2, AF_UNSPEC, 16, AF_UNSPEC, 16, EAFNOSUPPORT},
	};
	int i = 0;
	for (auto &r : rows) {
		static struct phyreq q;
		memset(&q, 0, sizeof(q));
		strlcpy((char *)q.b, "gif0", 16);
		put_sa(q.b + layouts[r.lay].src, r.sfam, r.slen, LOOP);
		put_sa(q.b + layouts[r.lay].dst, r.dfam, r.dlen, OTHER + (uint32_t)i);
		const uint32_t row = (uint32_t)i++ << 8;
		KT_EXPECT_EQ(row | (uint32_t)gif_ioctl(ifp, layouts[r.lay].cmd, &q), row | (uint32_t)r.error);
		if (r.error != 0)
			continue;
		KT_EXPECT_EQ(row | ((ifp->if_flags & IFF_RUNNING) != 0), row | 1u);
		// Read back by the long request: both where it keeps them.
		static struct phyreq g;
		memset(&g, 0, sizeof(g));
		KT_EXPECT_EQ(row | (uint32_t)gif_ioctl(ifp, SIOCGLIFPHYADDR, &g), row);
		KT_EXPECT_EQ(row | (uint32_t)memcmp(g.b + 24, q.b + layouts[r.lay].src, (size_t)r.slen), row);
		KT_EXPECT_EQ(row | (uint32_t)memcmp(g.b + 152, q.b + layouts[r.lay].dst, (size_t)r.dlen), row);
		// The short getters: IPv4 room 16, IPv6 room 28.
		memset(&g, 0, sizeof(g));
		const int want4 = r.sfam == AF_INET ? 0 : EINVAL;
		KT_EXPECT_EQ(row | (uint32_t)gif_ioctl(ifp, SIOCGIFPSRCADDR, &g), row | (uint32_t)want4);
		KT_EXPECT_EQ(row | (uint32_t)gif_ioctl(ifp, SIOCGIFPDSTADDR, &g), row | (uint32_t)want4);
		if (want4 == 0)
			KT_EXPECT_EQ(row | (uint32_t)memcmp(g.b + 16, q.b + layouts[r.lay].dst, 16), row);
		KT_EXPECT_EQ(row | (uint32_t)gif_ioctl(ifp, SIOCGIFPSRCADDR_IN6, &g), row);
		KT_EXPECT_EQ(row | (uint32_t)gif_ioctl(ifp, SIOCGIFPDSTADDR_IN6, &g), row);
		KT_EXPECT_EQ(row | (uint32_t)memcmp(g.b + 16, q.b + layouts[r.lay].dst, (size_t)r.dlen), row);
	}
	// Deleted: nothing to read back, not running.
	KT_EXPECT_EQ(gif_ioctl(ifp, SIOCDIFPHYADDR, nullptr), 0);
	KT_EXPECT_EQ(ifp->if_flags & IFF_RUNNING, 0);
	static struct phyreq g;
	KT_EXPECT_EQ(gif_ioctl(ifp, SIOCGLIFPHYADDR, &g), EADDRNOTAVAIL);
	KT_EXPECT_EQ(gif_ioctl(ifp, SIOCGIFPSRCADDR, &g), EADDRNOTAVAIL);
	KT_EXPECT_EQ(gif_ioctl(ifp, SIOCGIFPDSTADDR_IN6, &g), EADDRNOTAVAIL);

	// One pair belongs to one unit.
	struct ifnet *ifp1 = gif_unit("gif1");
	KT_ASSERT(ifp1 != nullptr);
	static struct phyreq q;
	memset(&q, 0, sizeof(q));
	put_sa(q.b + 16, AF_INET, 16, LOOP);
	put_sa(q.b + 32, AF_INET, 16, OTHER);
	KT_EXPECT_EQ(gif_ioctl(ifp, SIOCSIFPHYADDR, &q), 0);
	KT_EXPECT_EQ(gif_ioctl(ifp1, SIOCSIFPHYADDR, &q), EADDRNOTAVAIL);
	KT_EXPECT_EQ(ifp1->if_flags & IFF_RUNNING, 0);
	KT_EXPECT_EQ(gif_ioctl(ifp, SIOCSIFPHYADDR, &q), 0);	// its own again
	put_sa(q.b + 32, AF_INET, 16, OTHER + 1);
	KT_EXPECT_EQ(gif_ioctl(ifp1, SIOCSIFPHYADDR, &q), 0);
	KT_EXPECT_EQ(gif_ioctl(ifp1, SIOCDIFPHYADDR, nullptr), 0);
	KT_EXPECT_EQ(gif_ioctl(ifp, SIOCDIFPHYADDR, nullptr), 0);

	// Address, multicast and MTU requests.
	ifp->if_flags &= ~IFF_UP;
	KT_EXPECT_EQ(gif_ioctl(ifp, SIOCINITIFADDR, nullptr), 0);
	KT_EXPECT(ifp->if_flags & IFF_UP);
	struct ifreq ifr;
	const struct {
		int family;
		int error;
	} groups[] = {{AF_INET, 0}, {AF_INET6, 0}, {AF_LINK, EAFNOSUPPORT}, {AF_UNSPEC, EAFNOSUPPORT}};
	for (auto &c : groups) {
		memset(&ifr, 0, sizeof(ifr));
		ifr.ifr_addr.sa_family = (sa_family_t)c.family;
		ifr.ifr_addr.sa_len = 16;
		KT_EXPECT_EQ((uint32_t)c.family << 8 | (uint32_t)gif_ioctl(ifp, SIOCADDMULTI, &ifr),
		    (uint32_t)c.family << 8 | (uint32_t)c.error);
		KT_EXPECT_EQ((uint32_t)c.family << 8 | (uint32_t)gif_ioctl(ifp, SIOCDELMULTI, &ifr),
		    (uint32_t)c.family << 8 | (uint32_t)c.error);
	}
	const struct {
		uint64_t mtu;
		int error;
		uint64_t after;
	} mtus[] = {{1279, EINVAL, 1280}, {1280, 0, 1280}, {8192, 0, 8192}, {8193, EINVAL, 8192},
		{1400, 0, 1400}};
	for (auto &c : mtus) {
		memset(&ifr, 0, sizeof(ifr));
		ifr.ifr_mtu = c.mtu;
		KT_EXPECT_EQ(c.mtu << 8 | (uint32_t)gif_ioctl(ifp, SIOCSIFMTU, &ifr), c.mtu << 8 | (uint32_t)c.error);
		KT_EXPECT_EQ(ifp->if_mtu, c.after);
	}
}

// Output: refused down or without a tunnel; otherwise queued with its
// family and sent by the unit's soft interrupt inside an IPv4 header.
KTEST(gif, output_goes_out_in_an_ipv4_header_from_the_soft_interrupt)
{
	struct ifnet *ifp = gif_unit("gif0");
	KT_ASSERT(ifp != nullptr);
	const auto inner = []() {
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		m->m_data = (char *)m->m_data + 32;
		m->m_len = m->m_pkthdr.len = 28;
		memset(mtod(m, void *), 0, 28);
		struct ip *ip = mtod(m, struct ip *);
		ip->ip_vhl = 0x45;
		ip->ip_tos = 0x28;
		ip->ip_len = htons(28);
		ip->ip_ttl = 9;
		ip->ip_p = 17;
		return m;
	};
	struct sockaddr_in to = sin4(0x0a000001);
	// The far end is reached through an interface that keeps what it is given.
	if_initname(&tcap, "tcap", 0);
	tcap.if_output = tcap_output;
	tcap.if_mtu = 1500;
	tcap.if_flags = IFF_UP | IFF_RUNNING;
	if_attach(&tcap);
	if_alloc_sadl(&tcap);
	struct sockaddr_in far = sin4(OTHER);
	struct rtentry *rt = nullptr;
	mutex_enter(softnet_lock);
	KT_EXPECT_EQ(rtrequest(RTM_ADD, sintosa(&far), (const struct sockaddr *)tcap.if_sadl, nullptr,
	    RTF_UP | RTF_STATIC | RTF_HOST, &rt), 0);
	mutex_exit(softnet_lock);
	if (rt != nullptr)
		rt->rt_refcnt--;
	ifp->if_flags |= IFF_UP;
	uint64_t oerr = ifp->if_oerrors;
	KT_EXPECT_EQ(gif_output(ifp, inner(), (const struct sockaddr *)&to, nullptr), ENETDOWN);
	KT_EXPECT_EQ(ifp->if_oerrors, oerr + 1);
	static struct phyreq q;
	memset(&q, 0, sizeof(q));
	put_sa(q.b + 16, AF_INET, 16, LOOP);
	put_sa(q.b + 32, AF_INET, 16, OTHER);
	KT_ASSERT_EQ(gif_ioctl(ifp, SIOCSIFPHYADDR, &q), 0);
	ifp->if_flags &= ~IFF_UP;
	KT_EXPECT_EQ(gif_output(ifp, inner(), (const struct sockaddr *)&to, nullptr), ENETDOWN);
	KT_EXPECT_EQ(ifp->if_oerrors, oerr + 2);
	ifp->if_flags |= IFF_UP;
	drain(&ipintrq);
	const uint64_t opk = ifp->if_opackets, ob = ifp->if_obytes;
	KT_EXPECT_EQ(gif_output(ifp, inner(), (const struct sockaddr *)&to, nullptr), 0);
	yield();	// the unit's soft interrupt
	KT_EXPECT_EQ(ifp->if_oerrors, oerr + 2);
	KT_EXPECT_EQ(ifp->if_opackets, opk + 1);
	KT_EXPECT_EQ(ifp->if_obytes, ob + 28);
	struct mbuf *m = tcap_last;
	tcap_last = nullptr;
	KT_ASSERT(m != nullptr);
	KT_EXPECT_EQ(m->m_pkthdr.len, 20 + 28);
	uint8_t h[24];
	m_copydata(m, 0, 24, h);
	KT_EXPECT_EQ(h[0], 0x45);
	KT_EXPECT_EQ(h[1], 0x28);
	KT_EXPECT_EQ(be16dec(h + 2), 48);
	KT_EXPECT_EQ(h[8], (uint8_t)ip_gif_ttl);
	KT_EXPECT_EQ(h[9], 4);
	KT_EXPECT_EQ(be32dec(h + 12), LOOP);
	KT_EXPECT_EQ(be32dec(h + 16), OTHER);
	KT_EXPECT_EQ(h[20], 0x45);
	m_freem(m);
	drain(&ipintrq);
	KT_EXPECT_EQ(gif_ioctl(ifp, SIOCDIFPHYADDR, nullptr), 0);
}

// Attaching again once started changes nothing: one cloner, the units
// made before still there and destroyed through it.
KTEST(gif, a_second_attach_keeps_the_cloner_and_the_units)
{
	struct ifnet *ifp = gif_unit("gif7");
	KT_ASSERT(ifp != nullptr);
	struct if_clonereq req = {0, 0, 0};
	KT_ASSERT_EQ(ifioctl(nullptr, SIOCIFGCLONERS, &req, nullptr), 0);
	const int cloners = req.ifcr_total;
	gifattach(1);
	KT_ASSERT_EQ(ifioctl(nullptr, SIOCIFGCLONERS, &req, nullptr), 0);
	KT_EXPECT_EQ(req.ifcr_total, cloners);
	KT_EXPECT(ifunit("gif7") == ifp);
	KT_EXPECT_EQ(if_clone_create("gif7"), EEXIST);
	KT_EXPECT_EQ(if_clone_destroy("gif7"), 0);
	KT_EXPECT(ifunit("gif7") == nullptr);
	KT_EXPECT_EQ(if_clone_destroy("gif7"), ENXIO);
}

namespace {

constexpr uint32_t OURS = 0x0a000001, PEER = 0x0a090909;

// An outer IPv4 packet from src to OURS of protocol proto and outer TOS,
// around an inner IPv4 (proto 4) or IPv6 (41) header of TOS or traffic
// class itos, as it arrives on rcvif.
struct mbuf *
tunnelled(uint32_t src, uint8_t proto, uint8_t otos, uint8_t itos, struct ifnet *rcvif)
{
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	m->m_data = (char *)m->m_data + 16;
	const int inner = proto == 41 ? 40 : 20;
	m->m_len = m->m_pkthdr.len = 20 + inner;
	m->m_pkthdr.rcvif = rcvif;
	uint8_t *p = mtod(m, uint8_t *);
	memset(p, 0, (size_t)m->m_len);
	p[0] = 0x45;
	p[1] = otos;
	be16enc(p + 2, (uint16_t)m->m_len);
	p[8] = 30;
	p[9] = proto;
	be32enc(p + 12, src);
	be32enc(p + 16, OURS);
	uint8_t *q = p + 20;
	if (proto == 41) {
		be32enc(q, 0x60000000u | (uint32_t)itos << 20);
		q[6] = 59;
		q[7] = 9;
	} else {
		q[0] = 0x45;
		q[1] = itos;
		be16enc(q + 2, 20);
		q[8] = 9;
		q[9] = 59;
	}
	const uint16_t sum = (uint16_t)in_cksum(m, 20);
	memcpy(p + 10, &sum, 2);
	return m;
}

} // namespace

// Packets through the tunnel come in on the unit: only from its far end
// to its near one, while the unit is up, from the interface the far end
// is routed through (unless the unit's second link flag waives that),
// IPv4 or IPv6 inside; with the first link flag a congestion mark outside
// marks the inner header too. Anything refused counts as no tunnel.
KTEST(gif, input_takes_only_the_tunnels_own_packets_and_copies_congestion_marks)
{
	struct ifnet *ifp = gif_unit("gif1");
	KT_ASSERT(ifp != nullptr);
	if (tcap.if_index == 0) {
		if_initname(&tcap, "tcap", 0);
		tcap.if_output = tcap_output;
		tcap.if_mtu = 1500;
		tcap.if_flags = IFF_UP | IFF_RUNNING;
		if_attach(&tcap);
		if_alloc_sadl(&tcap);
	}
	struct in_aliasreq ifra;
	memset(&ifra, 0, sizeof(ifra));
	strlcpy(ifra.ifra_name, lo0ifp->if_xname, sizeof(ifra.ifra_name));
	ifra.ifra_addr = sin4(OURS);
	ifra.ifra_mask = sin4(0xffffffff);
	struct sockaddr_in far = sin4(PEER);
	struct rtentry *rt = nullptr;
	mutex_enter(softnet_lock);
	KT_EXPECT_EQ(in_control(nullptr, SIOCAIFADDR, &ifra, lo0ifp, curlwp), 0);
	KT_EXPECT_EQ(rtrequest(RTM_ADD, sintosa(&far), (const struct sockaddr *)tcap.if_sadl, nullptr,
	    RTF_UP | RTF_STATIC | RTF_HOST, &rt), 0);
	mutex_exit(softnet_lock);
	if (rt != nullptr)
		rt->rt_refcnt--;
	static struct phyreq q;
	memset(&q, 0, sizeof(q));
	put_sa(q.b + 16, AF_INET, 16, OURS);
	put_sa(q.b + 32, AF_INET, 16, PEER);
	KT_ASSERT_EQ(gif_ioctl(ifp, SIOCSIFPHYADDR, &q), 0);
	drain(&ipintrq);
	drain(&ip6intrq);
	static const struct {
		const char *what;
		uint32_t src;
		uint8_t proto, otos, itos;
		bool up, lo, link1, link2;
		int taken;	// 4, 6 or 0 (counted as no tunnel)
		uint8_t want_tos;
	} cases[] = {
	    {"IPv4 inside", PEER, 4, 0, 0x28, true, false, false, false, 4, 0x28},
	    {"IPv6 inside", PEER, 41, 0, 0x28, true, false, false, false, 6, 0x28},
	    {"the unit down", PEER, 4, 0, 0, false, false, false, false, 0, 0},
	    {"in by another interface", PEER, 4, 0, 0, true, true, false, false, 0, 0},
	    {"another interface, the filter waived", PEER, 4, 0, 0, true, true, false, true, 4, 0},
	    {"a mark outside, marks allowed", PEER, 4, 0x03, 0x02, true, false, true, false, 4, 0x03},
	    {"a mark outside, marks not copied", PEER, 4, 0x03, 0x02, true, false, false, false, 4,
		0x02},
	    {"no mark outside, marks allowed", PEER, 4, 0xfc, 0x01, true, false, true, false, 4, 0x01},
	    {"IPv6 with a mark outside", PEER, 41, 0x01, 0x00, true, false, true, false, 6, 0x03},
	};
	for (const auto &k : cases) {
		const bool failed = ktest_failed();
		ifp->if_flags &= ~(IFF_UP | IFF_LINK1 | IFF_LINK2);
		ifp->if_flags |= (k.up ? IFF_UP : 0) | (k.link1 ? IFF_LINK1 : 0) |
		    (k.link2 ? IFF_LINK2 : 0);
		const uint64_t nogif = ip_stat_get(IP_STAT_NOGIF);
		mutex_enter(softnet_lock);
		ip_input(tunnelled(k.src, k.proto, k.otos, k.itos, k.lo ? lo0ifp : &tcap));
		mutex_exit(softnet_lock);
		struct mbuf *m4 = IF_DEQUEUE(&ipintrq), *m6 = IF_DEQUEUE(&ip6intrq);
		KT_EXPECT_EQ(ip_stat_get(IP_STAT_NOGIF) - nogif, k.taken == 0 ? 1u : 0u);
		KT_EXPECT_EQ(m4 != nullptr, k.taken == 4);
		KT_EXPECT_EQ(m6 != nullptr, k.taken == 6);
		struct mbuf *m = m4 != nullptr ? m4 : m6;
		if (m != nullptr) {
			KT_EXPECT(m->m_pkthdr.rcvif == ifp);
			KT_EXPECT_EQ(m->m_pkthdr.len, k.taken == 4 ? 20 : 40);
			uint8_t h[4];
			m_copydata(m, 0, 4, h);
			const uint8_t tos = k.taken == 4 ? h[1] : (uint8_t)(be32dec(h) >> 20);
			KT_EXPECT_EQ(tos, k.want_tos);
			KT_EXPECT_EQ(h[0] >> 4, k.taken);
			m_freem(m);
		}
		if (!failed && ktest_failed())
			ktest_fail(__FILE__, __LINE__, k.what);
	}
	// A far end no honest peer has is refused whatever the tunnel says:
	// groups, network 0, loopback, 255; the networks beside them are not.
	static const struct {
		uint32_t far;
		bool taken;
	} ends[] = {
	    {0x7f000009, false}, {0x7e000001, true}, {0x80000001, true}, {0x00010203, false},
	    {0x01000001, true}, {0xe0000009, false}, {0xdfffff01, true}, {0xef000001, false},
	    {0xf0000001, true}, {0xff010101, false}, {0xfe010101, true},
	};
	ifp->if_flags |= IFF_UP | IFF_LINK2;
	for (const auto &e : ends) {
		memset(&q, 0, sizeof(q));
		put_sa(q.b + 16, AF_INET, 16, OURS);
		put_sa(q.b + 32, AF_INET, 16, e.far);
		KT_ASSERT_EQ(gif_ioctl(ifp, SIOCSIFPHYADDR, &q), 0);
		ifp->if_flags |= IFF_UP;
		mutex_enter(softnet_lock);
		ip_input(tunnelled(e.far, 4, 0, 0, &tcap));
		mutex_exit(softnet_lock);
		struct mbuf *m = IF_DEQUEUE(&ipintrq);
		if ((m != nullptr) != e.taken)
			ktest_fail_values(__FILE__, __LINE__, "far end, taken", e.far, m != nullptr);
		m_freem(m);
	}
	ifp->if_flags &= ~(IFF_LINK1 | IFF_LINK2);
	drain(&ipintrq);
	drain(&ip6intrq);
	KT_EXPECT_EQ(gif_ioctl(ifp, SIOCDIFPHYADDR, nullptr), 0);
}

namespace {

const struct in6_addr NEAR6 = {{{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}};
const struct in6_addr FAR6 = {{{0x20, 0x01, 0x0d, 0xb8, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9}}};

void
put_sa6(uint8_t *at, const struct in6_addr &a)
{
	struct sockaddr_in6 s = sin6_of(a);
	memcpy(at, &s, sizeof(s));
}

// An outer IPv6 packet from src to NEAR6 with next header nxt and outer
// traffic class otc, around an inner IPv4 header of TOS itos.
struct mbuf *
tunnelled6(const struct in6_addr &src, uint8_t nxt, uint8_t otc, uint8_t itos, struct ifnet *rcvif)
{
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	m->m_data = (char *)m->m_data + 16;
	m->m_len = m->m_pkthdr.len = 40 + 20;
	m->m_pkthdr.rcvif = rcvif;
	uint8_t *p = mtod(m, uint8_t *);
	memset(p, 0, 60);
	be32enc(p, 0x60000000u | (uint32_t)otc << 20);
	be16enc(p + 4, 20);
	p[6] = nxt;
	p[7] = 30;
	memcpy(p + 8, &src, 16);
	memcpy(p + 24, &NEAR6, 16);
	uint8_t *q = p + 40;
	q[0] = 0x45;
	q[1] = itos;
	be16enc(q + 2, 20);
	q[8] = 9;
	q[9] = 59;
	return m;
}

} // namespace

// The IPv6 outer family: a packet leaves in a 40-byte header from the
// near end to the far one, next header 4, the tunnels' hop limit, the
// inner TOS as its traffic class (less the congestion bits under the
// first link flag); one
// comes in only from the far end to the near one, by the far end's
// interface, and gives up its inner packet with the outer mark copied in
// under the same flag. The rest count as no tunnel.
KTEST(gif, an_ipv6_tunnel_wraps_and_unwraps_with_its_checks)
{
	struct ifnet *ifp = gif_unit("gif2");
	KT_ASSERT(ifp != nullptr);
	if (tcap.if_index == 0) {
		if_initname(&tcap, "tcap", 0);
		tcap.if_output = tcap_output;
		tcap.if_mtu = 1500;
		tcap.if_flags = IFF_UP | IFF_RUNNING;
		if_attach(&tcap);
		if_alloc_sadl(&tcap);
		if_attachdomain();
	}
	struct sockaddr_in6 far = sin6_of(FAR6);
	struct rtentry *rt = nullptr;
	mutex_enter(softnet_lock);
	KT_EXPECT_EQ(in6_addr_add(lo0ifp, &NEAR6, 128, 0), 0);
	KT_EXPECT_EQ(rtrequest(RTM_ADD, (const struct sockaddr *)&far,
	    (const struct sockaddr *)tcap.if_sadl, nullptr, RTF_UP | RTF_STATIC | RTF_HOST, &rt), 0);
	mutex_exit(softnet_lock);
	if (rt != nullptr)
		rt->rt_refcnt--;
	static struct phyreq q;
	memset(&q, 0, sizeof(q));
	put_sa6(q.b + 16, NEAR6);
	put_sa6(q.b + 44, FAR6);
	KT_ASSERT_EQ(gif_ioctl(ifp, SIOCSIFPHYADDR_IN6, &q), 0);
	// Out: the inner TOS as the outer traffic class, its congestion bits
	// cleared under the first link flag.
	static const struct { bool link1; uint8_t itos, otc; } outs[] = {
	    {false, 0x2a, 0x2a}, {true, 0x2a, 0x28}, {true, 0x2b, 0x28}};
	for (const auto &o : outs) {
		ifp->if_flags = (short)((ifp->if_flags & ~IFF_LINK1) | IFF_UP | (o.link1 ? IFF_LINK1 : 0));
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		m->m_data = (char *)m->m_data + 64;
		m->m_len = m->m_pkthdr.len = 20;
		uint8_t *p = mtod(m, uint8_t *);
		memset(p, 0, 20);
		p[0] = 0x45;
		p[1] = o.itos;
		be16enc(p + 2, 20);
		p[8] = 9;
		if (tcap_last != nullptr) {
			m_freem(tcap_last);
			tcap_last = nullptr;
		}
		mutex_enter(softnet_lock);
		KT_EXPECT_EQ(in6_gif_output(ifp, AF_INET, m), 0);
		mutex_exit(softnet_lock);
		struct mbuf *w = tcap_last;
		tcap_last = nullptr;
		KT_ASSERT(w != nullptr);
		uint8_t h[41];
		KT_ASSERT_EQ(w->m_pkthdr.len, 60);
		m_copydata(w, 0, 41, h);
		m_freem(w);
		KT_EXPECT_EQ(be32dec(h), 0x60000000u | (uint32_t)o.otc << 20);
		KT_EXPECT_EQ(be16dec(h + 4), 20);
		KT_EXPECT_EQ(h[6], 4);
		KT_EXPECT_EQ(h[7], (uint8_t)ip6_gif_hlim);
		KT_EXPECT_EQ(memcmp(h + 8, &NEAR6, 16), 0);
		KT_EXPECT_EQ(memcmp(h + 24, &FAR6, 16), 0);
		KT_EXPECT_EQ(h[40], 0x45);
	}
	drain(&ipintrq);
	const struct in6_addr other = {{{0x20, 0x01, 0x0d, 0xb8, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8}}};
	static const struct {
		const char *what;
		bool other_src, up, lo, link1, link2;
		uint8_t otc, itos;
		bool taken;
		uint8_t want_tos;
	} ins[] = {
	    {"from the far end", false, true, false, false, false, 0, 0x28, true, 0x28},
	    {"the unit down", false, false, false, false, false, 0, 0, false, 0},
	    {"by another interface", false, true, true, false, false, 0, 0, false, 0},
	    {"another interface, the filter waived", false, true, true, false, true, 0, 0, true, 0},
	    {"a mark outside, copied", false, true, false, true, false, 0x03, 0x02, true, 0x03},
	    {"a mark outside, not copied", false, true, false, false, false, 0x03, 0x02, true, 0x02},
	    {"the low congestion bit outside, copied", false, true, false, true, false, 0x01, 0x00,
		true, 0x03},
	};
	for (const auto &k : ins) {
		const bool failed = ktest_failed();
		ifp->if_flags &= ~(IFF_UP | IFF_LINK1 | IFF_LINK2);
		ifp->if_flags |= (k.up ? IFF_UP : 0) | (k.link1 ? IFF_LINK1 : 0) |
		    (k.link2 ? IFF_LINK2 : 0);
		const uint64_t nogif = ip6_stat_get(IP6_STAT_NOGIF);
		mutex_enter(softnet_lock);
		ip6_input(tunnelled6(k.other_src ? other : FAR6, 4, k.otc, k.itos,
		    k.lo ? lo0ifp : &tcap));
		mutex_exit(softnet_lock);
		struct mbuf *m = IF_DEQUEUE(&ipintrq);
		KT_EXPECT_EQ(ip6_stat_get(IP6_STAT_NOGIF) - nogif, k.taken ? 0u : 1u);
		KT_EXPECT_EQ(m != nullptr, k.taken);
		if (m != nullptr) {
			KT_EXPECT(m->m_pkthdr.rcvif == ifp);
			KT_EXPECT_EQ(m->m_pkthdr.len, 20);
			uint8_t h[2];
			m_copydata(m, 0, 2, h);
			KT_EXPECT_EQ(h[0], 0x45);
			KT_EXPECT_EQ(h[1], k.want_tos);
			m_freem(m);
		}
		if (!failed && ktest_failed())
			ktest_fail(__FILE__, __LINE__, k.what);
	}
	ifp->if_flags &= ~(IFF_LINK1 | IFF_LINK2);
	drain(&ipintrq);
	KT_EXPECT_EQ(gif_ioctl(ifp, SIOCDIFPHYADDR, nullptr), 0);
}
