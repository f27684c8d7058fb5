// faith interfaces over the real IPv4 and IPv6 layers: the prefix test
// against routes to up and down faith units, output looped into the
// protocol input queues, and the interface requests.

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
#include "net/if.h"
#include "net/if_dl.h"
#include "net/if_loop.h"
#include "net/if_faith.h"
#include "net/bpf.h"
#include "net/route.h"
#include "netinet/in.h"
#include "netinet6/in6.h"
#include "netinet6/ip6_var.h"
#include "lib/libkern/libkern.h"
#include "tests/fs/tmpfs/tmpfs_env.h"
#include "tests/runner/ktest.h"

// Replaces the kernel's random source with fixed bytes, brings up enough of the network stack to
// run the driver, and then calls faithprefix, faithoutput, faithioctl and the cloner from tests.
// The tests get their units through faith_unit, which runs boot first, so none of them depends on
// another having run. Units, routes, the prefix switch and the protocol input queues are global
// and outlive a test. Tests therefore set the state they rely on, drain queues before reading
// them, and put back the switch and the queue limit.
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
extern struct domain inet6domain;

namespace {

void
drain(struct ifqueue *q)
{
	struct mbuf *m;
	while ((m = IF_DEQUEUE(q)) != nullptr)
		m_freem(m);
}

// Runs once however many tests ask for it. The order matters: mbufs, sockets and softnet_lock
// exist before the domains are initialised, and if_attachdomain comes last so that it finds the
// loopback and faith interfaces already attached.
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
	(void)&inet6domain;
	domaininit(true);
	ifinit();
	time_second = 1000;
	time_uptime = 1000;
	loopattach(1);
	faithattach(1);
	if_attachdomain();
}

// Returns the named unit, creating it when it does not exist yet, so tests can share one. The
// result is null if the cloner refuses, which is why callers assert on it before use.
struct ifnet *
faith_unit(const char *name)
{
	boot();
	struct ifnet *ifp = ifunit(name);
	if (ifp == nullptr && if_clone_create(name) == 0)
		ifp = ifunit(name);
	return ifp;
}

// Takes the words in host order and leaves words 3 to 6 zero: a6(0x2001, 0xdb8, 1, 7) is
// 2001:db8:1::7.
struct in6_addr
a6(uint16_t w0, uint16_t w1, uint16_t w2, uint16_t w7)
{
	struct in6_addr a;
	memset(&a, 0, sizeof(a));
	a.s6_addr16[0] = htons(w0);
	a.s6_addr16[1] = htons(w1);
	a.s6_addr16[2] = htons(w2);
	a.s6_addr16[7] = htons(w7);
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

// A /48 route for 2001:db8:<n>:: through the interface's link address.
void
route_to(struct ifnet *ifp, uint16_t n)
{
	struct sockaddr_in6 dst = sin6_of(a6(0x2001, 0xdb8, n, 0));
	struct in6_addr m;
	memset(&m, 0, sizeof(m));
	// Three full words make the 48 bits, and 0xffff reads the same in either byte order, so no
	// htons is needed.
	m.s6_addr16[0] = m.s6_addr16[1] = m.s6_addr16[2] = 0xffff;
	struct sockaddr_in6 mask = sin6_of(m);
	struct rtentry *rt = nullptr;
	mutex_enter(softnet_lock);
	const int error = rtrequest(RTM_ADD, (const struct sockaddr *)&dst,
	    (const struct sockaddr *)ifp->if_sadl, (const struct sockaddr *)&mask,
	    RTF_UP | RTF_STATIC, &rt);
	mutex_exit(softnet_lock);
	KT_EXPECT_EQ(error, 0);
	KT_EXPECT(rt != nullptr && rt->rt_ifp == ifp);
	// rtrequest returned the entry with a reference for the caller. Dropping it leaves the route
	// in the table and lets the prefix test expect a count of exactly 1 from its own lookup.
	if (rt != nullptr)
		rt->rt_refcnt--;
}

// Builds a single header mbuf of len bytes filled with 0x45, the first headlen of them replaced by
// head. headlen must not exceed len, and len must fit in the mbuf's own storage after the 16 bytes
// skipped at the front. Tests hand the result to faithoutput and do not free it themselves, even
// when an error is expected.
struct mbuf *
packet(int len, const void *head, int headlen)
{
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	m->m_data = (char *)m->m_data + 16;
	m->m_len = m->m_pkthdr.len = len;
	memset(mtod(m, void *), 0x45, (size_t)len);
	if (head != nullptr)
		memcpy(mtod(m, void *), head, (size_t)headlen);
	return m;
}

} // namespace

KTEST(faith, prefix_test_follows_switch_route_and_unit_state)
{
	struct ifnet *up = faith_unit("faith0");
	struct ifnet *down = faith_unit("faith1");
	KT_ASSERT(up != nullptr && down != nullptr);
	up->if_flags |= IFF_UP;
	down->if_flags &= ~IFF_UP;
	route_to(up, 1);
	route_to(down, 2);
	route_to(lo0ifp, 3);
	// With the loopback up, the row for net 3 can be false only because the interface is not a
	// faith unit.
	lo0ifp->if_flags |= IFF_UP;
	struct {
		int keepfaith;
		uint16_t net;	// 2001:db8:<net>::7
		bool answer;
	} cases[] = {
		{0, 1, false},	// routed to an up faith unit, switch off
		{0, 2, false},
		{0, 9, false},
		{1, 1, true},
		{1, 2, false},	// its faith unit is down
		{1, 3, false},	// routed to the loopback, not faith
		{1, 9, false},	// no route
	};
	for (auto &c : cases) {
		ip6_keepfaith = c.keepfaith;
		const struct in6_addr a = a6(0x2001, 0xdb8, c.net, 7);
		KT_EXPECT_EQ(faithprefix(&a), c.answer);
	}
	// The unit coming up turns its prefix on; the route is not held.
	ip6_keepfaith = 1;
	down->if_flags |= IFF_UP;
	const struct in6_addr a = a6(0x2001, 0xdb8, 2, 7);
	KT_EXPECT(faithprefix(&a));
	struct sockaddr_in6 s = sin6_of(a);
	struct rtentry *rt = rtalloc1((const struct sockaddr *)&s, 0);
	KT_ASSERT(rt != nullptr);
	// The one reference is rtalloc1's own. Had an earlier faithprefix call on this prefix kept
	// one, the count would be 2 or more.
	KT_EXPECT_EQ(rt->rt_refcnt, 1);
	rtfree(rt);
	ip6_keepfaith = 0;
}

KTEST(faith, output_loops_into_the_family_input_queue)
{
	struct ifnet *ifp = faith_unit("faith0");
	KT_ASSERT(ifp != nullptr);
	drain(&ipintrq);
	drain(&ip6intrq);
	const uint8_t ip4[] = {0x45, 0, 0, 28};
	struct sockaddr_in dst4;
	memset(&dst4, 0, sizeof(dst4));
	dst4.sin_len = sizeof(dst4);
	dst4.sin_family = AF_INET;
	// The unit is shared between tests, so its counters are compared with their values here, not
	// with zero. One looped packet counts once as output and once as input.
	const uint64_t opk = ifp->if_opackets, ipk = ifp->if_ipackets;
	KT_EXPECT_EQ(faithoutput(ifp, packet(28, ip4, 4), (const struct sockaddr *)&dst4, nullptr), 0);
	struct mbuf *m = IF_DEQUEUE(&ipintrq);
	KT_ASSERT(m != nullptr);
	KT_EXPECT(m->m_pkthdr.rcvif == ifp);
	KT_EXPECT_EQ(m->m_pkthdr.len, 28);
	KT_EXPECT_EQ(mtod(m, uint8_t *)[0], 0x45);
	m_freem(m);
	KT_EXPECT_EQ(ifp->if_opackets, opk + 1);
	KT_EXPECT_EQ(ifp->if_ipackets, ipk + 1);

	// An unspecified destination family is the packet's first word, cut off.
	struct sockaddr unspec;
	memset(&unspec, 0, sizeof(unspec));
	unspec.sa_len = sizeof(unspec);
	unspec.sa_family = AF_UNSPEC;
	const uint32_t af6 = AF_INET6;
	KT_EXPECT_EQ(faithoutput(ifp, packet(44, &af6, 4), &unspec, nullptr), 0);
	m = IF_DEQUEUE(&ip6intrq);
	KT_ASSERT(m != nullptr);
	KT_EXPECT(m->m_pkthdr.rcvif == ifp);
	// The 4-byte family word is gone: 44 - 4 = 40.
	KT_EXPECT_EQ(m->m_pkthdr.len, 40);
	m_freem(m);
	KT_EXPECT(IF_DEQUEUE(&ipintrq) == nullptr);
	// The same with the family word split over two mbufs.
	struct mbuf *first = packet(2, &af6, 2), *rest = m_get(M_WAIT, MT_DATA);
	// These two bytes lie past m_len. Code that read a whole word from the first mbuf would pick
	// up 0xffff as its second half and miss the IPv6 family.
	mtod(first, uint8_t *)[2] = mtod(first, uint8_t *)[3] = 0xff;	// not the packet's
	const uint8_t tail[2] = {((const uint8_t *)&af6)[2], ((const uint8_t *)&af6)[3]};
	rest->m_len = 42;
	// The filler differs from packet's 0x45, so the first byte left after the cut shows that it
	// came from this mbuf.
	memset(mtod(rest, void *), 0x46, 42);
	memcpy(mtod(rest, void *), tail, 2);
	first->m_next = rest;
	// packet set the total to 2; the chain now holds 2 + 42 = 44 bytes.
	first->m_pkthdr.len = 44;
	KT_EXPECT_EQ(faithoutput(ifp, first, &unspec, nullptr), 0);
	m = IF_DEQUEUE(&ip6intrq);
	KT_ASSERT(m != nullptr);
	KT_EXPECT_EQ(m->m_pkthdr.len, 40);
	uint8_t b0 = 0;
	m_copydata(m, 0, 1, &b0);
	KT_EXPECT_EQ(b0, 0x46);
	m_freem(m);
	KT_EXPECT(IF_DEQUEUE(&ipintrq) == nullptr);

	// Another family, and routes that refuse.
	struct sockaddr other = unspec;
	other.sa_family = 16;
	KT_EXPECT_EQ(faithoutput(ifp, packet(20, nullptr, 0), &other, nullptr), EAFNOSUPPORT);
	// A rejecting route reports a host or a network error according to RTF_HOST, while a blackhole
	// reports success. None of them may queue the packet, which is checked once after the loop.
	struct {
		int flags;
		int error;
	} routes[] = {
		{RTF_REJECT, ENETUNREACH},
		{RTF_REJECT | RTF_HOST, EHOSTUNREACH},
		{RTF_BLACKHOLE, 0},
		{RTF_BLACKHOLE | RTF_HOST, 0},
	};
	for (auto &r : routes) {
		struct rtentry rt;
		memset(&rt, 0, sizeof(rt));
		rt.rt_flags = r.flags;
		KT_EXPECT_EQ(faithoutput(ifp, packet(28, ip4, 4), (const struct sockaddr *)&dst4, &rt),
		    r.error);
	}
	KT_EXPECT(IF_DEQUEUE(&ipintrq) == nullptr);

	// A full queue counts a drop there.
	const int max = ipintrq.ifq_maxlen;
	// A limit of 0 makes even an empty queue count as full, so nothing has to be queued first.
	ipintrq.ifq_maxlen = 0;
	const int drops = ipintrq.ifq_drops;
	KT_EXPECT_EQ(faithoutput(ifp, packet(28, ip4, 4), (const struct sockaddr *)&dst4, nullptr),
	    ENOBUFS);
	KT_EXPECT_EQ(ipintrq.ifq_drops, drops + 1);
	ipintrq.ifq_maxlen = max;
}

KTEST(faith, requests_multicast_families_and_address_set_up)
{
	struct ifnet *ifp = faith_unit("faith0");
	KT_ASSERT(ifp != nullptr);
	KT_EXPECT_EQ(ifp->if_type, IFT_FAITH);
	KT_EXPECT_EQ(ifp->if_mtu, 1500u);
	KT_EXPECT_EQ(ifp->if_flags & (IFF_BROADCAST | IFF_MULTICAST), IFF_BROADCAST | IFF_MULTICAST);
	struct {
		u_long cmd;
		int family;	// -1: no request
		int error;
	} cases[] = {
		{SIOCADDMULTI, 16, EAFNOSUPPORT},	// AppleTalk
		{SIOCADDMULTI, AF_INET6, 0},
		{SIOCADDMULTI, AF_INET, 0},
		{SIOCDELMULTI, 16, EAFNOSUPPORT},
		{SIOCDELMULTI, AF_INET6, 0},
		{SIOCADDMULTI, -1, EAFNOSUPPORT},
	};
	for (auto &c : cases) {
		struct ifreq ifr;
		memset(&ifr, 0, sizeof(ifr));
		// For -1 the family is only filler, since the call below passes a null request.
		ifr.ifr_addr.sa_family = (sa_family_t)(c.family < 0 ? 0 : c.family);
		KT_EXPECT_EQ(faithioctl(ifp, c.cmd, c.family < 0 ? nullptr : &ifr), c.error);
	}
	// An address assigned marks it up and running and fixes its routes' MTU.
	ifp->if_flags &= ~(IFF_UP | IFF_RUNNING);
	struct ifaddr ifa;
	memset(&ifa, 0, sizeof(ifa));
	KT_EXPECT_EQ(faithioctl(ifp, SIOCINITIFADDR, &ifa), 0);
	KT_EXPECT_EQ(ifp->if_flags & (IFF_UP | IFF_RUNNING), IFF_UP | IFF_RUNNING);
	KT_ASSERT(ifa.ifa_rtrequest != nullptr);
	struct rtentry rt;
	memset(&rt, 0, sizeof(rt));
	rt.rt_ifp = ifp;
	// The hook is called directly on an entry holding nothing but its interface, so the MTU goes
	// from 0 to the unit's 1500.
	ifa.ifa_rtrequest(RTM_ADD, &rt, nullptr);
	KT_EXPECT_EQ(rt.rt_rmx.rmx_mtu, 1500u);
}

KTEST(faith, units_come_and_go_through_the_cloner)
{
	// Makes sure the stack is up and faith0 exists, so creating it again must fail. faith7 is used
	// by no other test here, so destroying it takes nothing away from them.
	faith_unit("faith0");
	KT_EXPECT_EQ(if_clone_create("faith0"), EEXIST);
	KT_EXPECT_EQ(if_clone_create("faith7"), 0);
	KT_EXPECT(ifunit("faith7") != nullptr);
	KT_EXPECT_EQ(if_clone_destroy("faith7"), 0);
	KT_EXPECT(ifunit("faith7") == nullptr);
}
