// The routing table: add, get and delete, cloning with its announcements,
// replacing a clone, interface-address routes over a shared prefix,
// redirects, route timers and the messages routing sockets would read.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/time.h"
#include "net/if.h"
#include "net/route.h"
#include "net/if_dl.h"
#include "net/raw_cb.h"
#include "sys/domain.h"
#include "sys/protosw.h"
#include "sys/socketvar.h"
#include "sys/resource.h"
#include "sys/pool.h"
#include "sys/lwp.h"
#include "sys/cpu.h"
#include "sys/kmem.h"
#include "lib/libkern/libkern.h"
#include "dev/cons.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_console.h"
#include "tests/runner/ktest_allocfail.h"
#include "kern/subr_prf.h"
#include "tests/net/net_env.h"
#include "tests/kern/proc/proc_env.h"

namespace {

struct ifnet *
route_if(void)
{
	struct ifnet *ifp = if_alloc(IFT_ETHER);
	if_initname(ifp, "rt", 0);
	ifp->if_flags = IFF_UP | IFF_BROADCAST;
	if_attach(ifp);
	if_alloc_sadl(ifp);
	return ifp;
}

// The next queued routing message's type and error (-1 when none).
int
next_msg(int *errp = nullptr, int *flagsp = nullptr)
{
	struct mbuf *m = IF_DEQUEUE(route_info.ri_intrq);
	if (m == nullptr)
		return -1;
	struct rt_msghdr rtm;
	memset(&rtm, 0, sizeof(rtm));
	m_copydata(m, 0, MIN((int)sizeof(rtm), m->m_pkthdr.len), &rtm);
	if (errp != nullptr)
		*errp = rtm.rtm_errno;
	if (flagsp != nullptr)
		*flagsp = rtm.rtm_flags;
	const int type = rtm.rtm_type;
	m_freem(m);
	return type;
}

void
drain_msgs(void)
{
	while (next_msg() != -1)
		continue;
}

} // namespace

KTEST(route, add_get_delete_and_duplicates)
{
	net_boot();
	struct ifnet *ifp = route_if();
	struct ifaddr *ifa = test_ifa(ifp, 0x0a000001, 8);
	struct test_sin dst = sin_make(0xc0a80000), mask = sin_mask(16), gw = sin_make(0x0a000002);
	struct rt_addrinfo info;
	memset(&info, 0, sizeof(info));
	info.rti_info[RTAX_DST] = SA(&dst);
	info.rti_info[RTAX_GATEWAY] = SA(&gw);
	info.rti_info[RTAX_NETMASK] = SA(&mask);
	info.rti_flags = RTF_GATEWAY | RTF_STATIC;
	struct rtentry *rt = nullptr;
	KT_ASSERT_EQ(rtrequest1(RTM_ADD, &info, &rt), 0);
	KT_EXPECT(rt->rt_ifa == ifa);
	KT_EXPECT(rt->rt_ifp == ifp);
	KT_EXPECT_EQ(rt->rt_flags & (RTF_UP | RTF_GATEWAY), RTF_UP | RTF_GATEWAY);
	rtfree(rt);
	KT_EXPECT_EQ(rtrequest1(RTM_ADD, &info, nullptr), EEXIST);

	struct test_sin q = sin_make(0xc0a80505);
	rt = rtalloc1(SA(&q), 0);
	KT_ASSERT(rt != nullptr);
	KT_EXPECT_EQ(rt->rt_refcnt, 1);
	// Still in the tree: dropping the count frees nothing.
	rtfree(rt);
	KT_EXPECT(rtalloc1(SA(&q), 0) == rt);
	rtfree(rt);

	KT_EXPECT_EQ(rtrequest1(RTM_GET, &info, &rt), 0);
	rtfree(rt);
	KT_EXPECT_EQ(rtrequest1(RTM_DELETE, &info, nullptr), 0);
	KT_EXPECT(rtalloc1(SA(&q), 0) == nullptr);
	KT_EXPECT_EQ(rtrequest1(RTM_DELETE, &info, nullptr), ESRCH);
	KT_EXPECT_EQ(rttrash, 0);
	KT_EXPECT_EQ(ifa->ifa_refcnt, 1);
}

// A cache hits while its entry is usable, is invalidated by any addition
// to its family, and hands a copy its own reference.
KTEST(route, caches_hit_invalidate_and_copy)
{
	net_boot();
	struct ifnet *ifp = route_if();
	test_ifa(ifp, 0x0a000001, 8);
	struct test_sin dst = sin_make(0xc0a80000), mask = sin_mask(16), gw = sin_make(0x0a000002);
	KT_ASSERT_EQ(rtrequest(RTM_ADD, SA(&dst), SA(&gw), SA(&mask), RTF_GATEWAY, nullptr), 0);
	struct test_sin q = sin_make(0xc0a80505);
	struct route_cache ro, copy;
	memset(&ro, 0, sizeof(ro));
	memset(&copy, 0, sizeof(copy));
	int hit = -1;
	struct rtentry *rt = rtcache_lookup2(&ro, SA(&q), 1, &hit);
	KT_ASSERT(rt != nullptr);
	KT_EXPECT_EQ(hit, 0);
	KT_EXPECT(rtcache_lookup2(&ro, SA(&q), 1, &hit) == rt);
	KT_EXPECT_EQ(hit, 1);
	const int refs = rt->rt_refcnt;

	rtcache_copy(&copy, &ro);
	KT_EXPECT(rtcache_validate(&copy) == rt);
	KT_EXPECT_EQ(rt->rt_refcnt, refs + 1);
	KT_EXPECT_EQ(sockaddr_cmp(copy.ro_sa, SA(&q)), 0);

	struct test_sin dst2 = sin_make(0xac100000), mask2 = sin_mask(12);
	KT_ASSERT_EQ(rtrequest(RTM_ADD, SA(&dst2), SA(&gw), SA(&mask2), RTF_GATEWAY, nullptr), 0);
	KT_EXPECT(rtcache_validate(&ro) == nullptr);
	KT_EXPECT(rtcache_validate(&copy) == nullptr);
	// An invalid cache gives only its destination.
	struct route_cache copy2;
	memset(&copy2, 0, sizeof(copy2));
	rtcache_copy(&copy2, &ro);
	KT_EXPECT(copy2._ro_rt == nullptr);
	KT_EXPECT_EQ(sockaddr_cmp(copy2.ro_sa, SA(&q)), 0);
	KT_EXPECT_EQ(rt->rt_refcnt, refs + 1);
	rtcache_free(&copy2);

	rtcache_free(&copy);
	KT_EXPECT_EQ(rt->rt_refcnt, refs);
	KT_EXPECT(rtcache_lookup2(&ro, SA(&q), 1, &hit) == rt);
	KT_EXPECT_EQ(hit, 0);
	rtcache_free(&ro);
	KT_EXPECT_EQ(rt->rt_refcnt, refs - 1);
}

KTEST(route, cloning_announces_and_dies_with_its_parent)
{
	net_boot();
	struct ifnet *ifp = route_if();
	test_ifa(ifp, 0x0a000001, 8);
	route_info.ri_cb.any_count = 1;
	struct test_sin dst = sin_make(0x0a000000), mask = sin_mask(8),
			gw = sin_make(0x0a000001);
	KT_ASSERT_EQ(rtrequest(RTM_ADD, SA(&dst), SA(&gw), SA(&mask), RTF_CLONING, nullptr), 0);
	drain_msgs();

	// A reporting lookup clones a host entry and announces it.
	struct test_sin h1 = sin_make(0x0a000005), h2 = sin_make(0x0a000006);
	struct rtentry *c1 = rtalloc1(SA(&h1), 1);
	KT_ASSERT(c1 != nullptr);
	KT_EXPECT_EQ(c1->rt_flags & (RTF_CLONED | RTF_HOST | RTF_CLONING), RTF_CLONED | RTF_HOST);
	KT_EXPECT(c1->rt_parent != nullptr);
	KT_EXPECT_EQ(next_msg(), RTM_ADD);
	rtfree(c1);
	struct rtentry *c2 = rtalloc1(SA(&h2), 1);
	KT_ASSERT(c2 != nullptr);
	rtfree(c2);
	KT_EXPECT_EQ(next_msg(), RTM_ADD);

	// An explicit add over a clone replaces it, announcing the deletion.
	KT_EXPECT_EQ(rtrequest(RTM_ADD, SA(&h2), SA(&gw), nullptr, RTF_HOST, nullptr), 0);
	KT_EXPECT_EQ(next_msg(), RTM_DELETE);
	struct rtentry *h2rt = rtalloc1(SA(&h2), 0);
	KT_ASSERT(h2rt != nullptr);
	KT_EXPECT((h2rt->rt_flags & RTF_CLONED) == 0);
	rtfree(h2rt);

	// Deleting the parent deletes and announces each clone.
	KT_EXPECT_EQ(rtrequest(RTM_DELETE, SA(&dst), SA(&gw), SA(&mask), 0, nullptr), 0);
	KT_EXPECT_EQ(next_msg(), RTM_DELETE);
	KT_EXPECT_EQ(next_msg(), -1);
	KT_EXPECT(rtalloc1(SA(&h1), 0) == nullptr);

	// An outside resolver's parent asks for it with RTM_RESOLVE.
	KT_ASSERT_EQ(rtrequest(RTM_ADD, SA(&dst), SA(&gw), SA(&mask), RTF_CLONING | RTF_XRESOLVE,
			 nullptr), 0);
	struct rtentry *c3 = rtalloc1(SA(&h1), 1);
	KT_ASSERT(c3 != nullptr);
	rtfree(c3);
	KT_EXPECT_EQ(next_msg(), RTM_RESOLVE);
	// A miss is announced too.
	struct test_sin far = sin_make(0x0b000001);
	const uint64_t misses = rtstat.rts_unreach;
	KT_EXPECT(rtalloc1(SA(&far), 1) == nullptr);
	KT_EXPECT_EQ(next_msg(), RTM_MISS);
	KT_EXPECT_EQ((long)(rtstat.rts_unreach - misses), 1);
	route_info.ri_cb.any_count = 0;
}

KTEST(route, no_listeners_no_messages)
{
	net_boot();
	struct ifnet *ifp = route_if();
	test_ifa(ifp, 0x0a000001, 8);
	struct test_sin far = sin_make(0x0b000001);
	KT_EXPECT(rtalloc1(SA(&far), 1) == nullptr);
	if_down(ifp);
	KT_EXPECT_EQ(route_info.ri_intrq->ifq_len, 0);
}

KTEST(route, interface_routes_over_a_shared_prefix)
{
	net_boot();
	struct ifnet *ifp = route_if();
	struct ifaddr *a1 = test_ifa(ifp, 0x0a000001, 8), *a2 = test_ifa(ifp, 0x0a000002, 8);
	KT_ASSERT_EQ(rtinit(a1, RTM_ADD, 0), 0);
	KT_EXPECT_EQ(rtinit(a2, RTM_ADD, 0), EEXIST);
	KT_EXPECT_EQ(rtinit(a2, RTM_DELETE, 0), ENETUNREACH);
	struct test_sin q = sin_make(0x0a0a0a0a);
	struct rtentry *rt = rtalloc1(SA(&q), 0);
	KT_ASSERT(rt != nullptr);
	KT_EXPECT(rt->rt_ifa == a1);
	rtfree(rt);
	KT_EXPECT_EQ(rtinit(a1, RTM_DELETE, 0), 0);
	KT_EXPECT(rtalloc1(SA(&q), 0) == nullptr);
}

KTEST(route, redirects_from_the_wrong_router_are_refused_and_announced)
{
	net_boot();
	struct ifnet *ifp = route_if();
	test_ifa(ifp, 0x0a000001, 8);
	route_info.ri_cb.any_count = 1;
	struct test_sin dst = sin_make(0xc0a80000), mask = sin_mask(16), gw = sin_make(0x0a000002),
			newgw = sin_make(0x0a000003), liar = sin_make(0x0a000009),
			host = sin_make(0xc0a80101);
	KT_ASSERT_EQ(rtrequest(RTM_ADD, SA(&dst), SA(&gw), SA(&mask), RTF_GATEWAY, nullptr), 0);
	drain_msgs();
	int err = -1;
	KT_EXPECT_EQ(rtredirect(SA(&host), SA(&newgw), nullptr, RTF_HOST, SA(&liar), nullptr),
	    EINVAL);
	KT_EXPECT_EQ(next_msg(&err), RTM_REDIRECT);
	KT_EXPECT_EQ(err, EINVAL);
	KT_EXPECT_EQ((long)rtstat.rts_badredirect, 1);
	// Our own address as the new gateway.
	struct test_sin self = sin_make(0x0a000001);
	KT_EXPECT_EQ(rtredirect(SA(&host), SA(&self), nullptr, RTF_HOST, SA(&gw), nullptr),
	    EHOSTUNREACH);
	drain_msgs();
	// From the current gateway: a dynamic host route.
	KT_EXPECT_EQ(rtredirect(SA(&host), SA(&newgw), nullptr, RTF_HOST, SA(&gw), nullptr), 0);
	int flags = 0, type;
	// The new gateway's own lookup misses first (no route to 10/8 here).
	while ((type = next_msg(&err, &flags)) == RTM_MISS)
		continue;
	KT_EXPECT_EQ(type, RTM_REDIRECT);
	KT_EXPECT_EQ(err, 0);
	KT_EXPECT(flags & RTF_DYNAMIC);
	struct rtentry *rt = rtalloc1(SA(&host), 0);
	KT_ASSERT(rt != nullptr);
	KT_EXPECT_EQ(rt->rt_flags & (RTF_HOST | RTF_DYNAMIC | RTF_GATEWAY),
	    RTF_HOST | RTF_DYNAMIC | RTF_GATEWAY);
	KT_EXPECT_EQ(memcmp(rt->rt_gateway, &newgw, sizeof(newgw)), 0);
	rtfree(rt);
	// Again, from that gateway: the entry's gateway changes in place, it
	// is marked modified and handed back.
	drain_msgs();
	struct test_sin newgw2 = sin_make(0x0a000004);
	const uint64_t changed = rtstat.rts_newgateway;
	rt = nullptr;
	KT_EXPECT_EQ(rtredirect(SA(&host), SA(&newgw2), nullptr, RTF_HOST, SA(&newgw), &rt), 0);
	KT_ASSERT(rt != nullptr);
	KT_EXPECT_EQ(memcmp(rt->rt_gateway, &newgw2, sizeof(newgw2)), 0);
	KT_EXPECT(rt->rt_flags & RTF_MODIFIED);
	KT_EXPECT_EQ(rtstat.rts_newgateway, changed + 1);
	rtfree(rt);
	while ((type = next_msg(&err, &flags)) == RTM_MISS)
		continue;
	KT_EXPECT_EQ(type, RTM_REDIRECT);
	KT_EXPECT_EQ(err, 0);
	KT_EXPECT(flags & RTF_MODIFIED);
	// A host reached directly is not redirected.
	struct test_sin direct = sin_make(0xc0a80202);
	KT_ASSERT_EQ(rtrequest(RTM_ADD, SA(&direct), SA(&gw), nullptr, RTF_HOST, nullptr), 0);
	KT_EXPECT_EQ(rtredirect(SA(&direct), SA(&newgw), nullptr, RTF_HOST, SA(&gw), nullptr),
	    EHOSTUNREACH);
	rt = rtalloc1(SA(&direct), 0);
	KT_ASSERT(rt != nullptr);
	KT_EXPECT_EQ(memcmp(rt->rt_gateway, &gw, sizeof(gw)), 0);
	KT_EXPECT_EQ(rt->rt_flags & (RTF_GATEWAY | RTF_MODIFIED), 0);
	rtfree(rt);
	drain_msgs();
	// Off-link gateways are unreachable.
	struct test_sin offlink = sin_make(0x0c000001);
	KT_EXPECT_EQ(rtredirect(SA(&host), SA(&offlink), nullptr, RTF_HOST, SA(&newgw), nullptr),
	    ENETUNREACH);
	route_info.ri_cb.any_count = 0;
}

namespace {
int timer_fired;
void
timer_action(struct rtentry *, struct rttimer *)
{
	timer_fired++;
}
} // namespace

KTEST(route, timer_of_timeout_zero_fires_after_one_full_second)
{
	net_boot();
	struct ifnet *ifp = route_if();
	test_ifa(ifp, 0x0a000001, 8);
	struct test_sin h = sin_make(0x0a000007), gw = sin_make(0x0a000001);
	struct rtentry *rt = nullptr;
	KT_ASSERT_EQ(rtrequest(RTM_ADD, SA(&h), SA(&gw), nullptr, RTF_HOST, &rt), 0);
	struct rttimer_queue *q = rt_timer_queue_create(0);
	KT_ASSERT(q != nullptr);
	const time_t t0 = time_uptime;
	KT_EXPECT_EQ(rt_timer_add(rt, timer_action, q), 0);
	// Adding again with the same function reuses the timer.
	KT_EXPECT_EQ(rt_timer_add(rt, timer_action, q), 0);
	KT_EXPECT_EQ((long)rt_timer_count(q), 1);
	rt_timer_timer(nullptr);
	KT_EXPECT_EQ(timer_fired, 0);
	time_uptime = t0 + 1;
	rt_timer_timer(nullptr);
	KT_EXPECT_EQ(timer_fired, 1);
	KT_EXPECT_EQ((long)rt_timer_count(q), 0);
	// A timer without action deletes its entry.
	KT_EXPECT_EQ(rt_timer_add(rt, nullptr, q), 0);
	time_uptime = t0 + 2;
	rt_timer_timer(nullptr);
	KT_EXPECT((rt->rt_flags & RTF_UP) == 0);
	rtfree(rt);
	KT_EXPECT(rtalloc1(SA(&h), 0) == nullptr);
	rt_timer_queue_destroy(q, 0);
}

namespace {
char cons_seen[256];
int cons_len;
void
capture_putc(dev_t, int c)
{
	if (cons_len < (int)sizeof(cons_seen) - 1)
		cons_seen[cons_len++] = (char)c;
	cons_seen[cons_len] = '\0';
}
int
nogetc(dev_t)
{
	return 0;
}
struct consdev capture_cons = {
    nullptr, nullptr, nogetc, capture_putc, nullcnpollc, nullptr, nullptr, nullptr, NODEV,
    CN_NORMAL,
};
} // namespace

// Removing an entry's timers with their actions run: an action that
// deletes the unreferenced entry frees it only after the last timer, and
// no timer is unlinked twice (which the queue's count would report).
KTEST(route, timers_removed_with_their_actions_may_delete_the_entry)
{
	net_boot();
	struct ifnet *ifp = route_if();
	test_ifa(ifp, 0x0a000001, 8);
	struct test_sin h = sin_make(0x0a000009), gw = sin_make(0x0a000001);
	KT_ASSERT_EQ(rtrequest(RTM_ADD, SA(&h), SA(&gw), nullptr, RTF_HOST, nullptr), 0);
	struct rtentry *rt = rtalloc1(SA(&h), 0);
	KT_ASSERT(rt != nullptr);
	rtfree(rt);
	KT_EXPECT_EQ(rt->rt_refcnt, 0);
	struct rttimer_queue *q = rt_timer_queue_create(60), *q2 = rt_timer_queue_create(60);
	KT_ASSERT(q != nullptr && q2 != nullptr);
	KT_EXPECT_EQ(rt_timer_add(rt, nullptr, q), 0);
	timer_fired = 0;
	KT_EXPECT_EQ(rt_timer_add(rt, timer_action, q2), 0);
	const int trash = rttrash;
	cons_len = 0;
	cons_seen[0] = '\0';
	cn_tab = &capture_cons;
	rt_timer_remove_all(rt, 1);
	cn_tab = nullptr;
	KT_EXPECT_STREQ(cons_seen, "");
	KT_EXPECT_EQ(timer_fired, 1);
	KT_EXPECT_EQ((long)rt_timer_count(q), 0);
	KT_EXPECT_EQ((long)rt_timer_count(q2), 0);
	KT_EXPECT_EQ(rttrash, trash);
	KT_EXPECT(rtalloc1(SA(&h), 0) == nullptr);
	rt_timer_queue_destroy(q, 0);
	rt_timer_queue_destroy(q2, 0);
}

KTEST(route, interface_messages_and_announcements)
{
	net_boot();
	route_info.ri_cb.any_count = 1;
	struct ifnet *ifp = route_if();
	KT_EXPECT_EQ(next_msg(), RTM_IFANNOUNCE);
	if_down(ifp);
	struct mbuf *m = IF_DEQUEUE(route_info.ri_intrq);
	KT_ASSERT(m != nullptr);
	KT_EXPECT_EQ(m->m_pkthdr.len, 152);
	struct if_msghdr ifm;
	m_copydata(m, 0, sizeof(ifm), &ifm);
	KT_EXPECT_EQ(ifm.ifm_type, RTM_IFINFO);
	KT_EXPECT_EQ(ifm.ifm_version, 4);
	KT_EXPECT_EQ(ifm.ifm_index, ifp->if_index);
	m_freem(m);
	// An address of length 0 still takes 8 bytes.
	struct rt_addrinfo info;
	memset(&info, 0, sizeof(info));
	static struct sockaddr empty;
	struct test_sin d = sin_make(1);
	info.rti_info[RTAX_DST] = SA(&d);
	info.rti_info[RTAX_GATEWAY] = &empty;
	struct rt_msghdr rtm;
	memset(&rtm, 0, sizeof(rtm));
	m = rt_msg1(RTM_GET, &info, &rtm, sizeof(rtm));
	KT_ASSERT(m != nullptr);
	KT_EXPECT_EQ(m->m_pkthdr.len, 120 + 16 + 8);
	KT_EXPECT_EQ(info.rti_addrs, RTA_DST | RTA_GATEWAY);
	m_freem(m);
	KT_EXPECT(rt_msg1(RTM_OIFINFO, &info, &rtm, sizeof(rtm)) == nullptr);
	if_detach(ifp);
	KT_EXPECT_EQ(next_msg(), RTM_IFINFO);
	route_info.ri_cb.any_count = 0;
}

KTEST(route, table_dump_sizes_small_buffers_and_interface_list)
{
	net_boot();
	struct ifnet *ifp = route_if();
	struct ifaddr *ifa = test_ifa(ifp, 0x0a000001, 8);
	KT_ASSERT_EQ(rtinit(ifa, RTM_ADD, 0), 0);
	struct test_sin h = sin_make(0x0a000007), gw = sin_make(0x0a000001);
	KT_ASSERT_EQ(rtrequest(RTM_ADD, SA(&h), SA(&gw), nullptr, RTF_HOST, nullptr), 0);

	const int name[3] = {0, 1, 0};
	size_t len = 0;
	KT_ASSERT_EQ(sysctl_rtable(name, 3, nullptr, &len, nullptr, 0, nullptr, nullptr, nullptr), 0);
	// Each entry: header, DST, GATEWAY, NETMASK (when masked), IFP, IFA.
	const size_t sdl = 16;	// "rt0" without a hardware address: 11 bytes, padded
	const size_t net = 120 + 16 + 16 + 8 + sdl + 16, host = 120 + 16 + 16 + sdl + 16;
	KT_EXPECT_EQ((long)len, (long)((net + host) * 11 / 10));

	uint8_t *ubuf = (uint8_t *)ukva(UBASE);
	size_t small = net + 10;
	KT_EXPECT_EQ(sysctl_rtable(name, 3, uptr(UBASE), &small, nullptr, 0, nullptr, nullptr,
			 nullptr), ENOMEM);
	KT_EXPECT_EQ((long)small, (long)net);
	const struct rt_msghdr *rtm = (const struct rt_msghdr *)ubuf;
	KT_EXPECT_EQ(rtm->rtm_msglen, net);
	KT_EXPECT_EQ(rtm->rtm_type, RTM_GET);
	KT_EXPECT_EQ(rtm->rtm_addrs, RTA_DST | RTA_GATEWAY | RTA_NETMASK | RTA_IFP | RTA_IFA);
	size_t big = 4096;
	KT_EXPECT_EQ(sysctl_rtable(name, 3, uptr(UBASE), &big, nullptr, 0, nullptr, nullptr,
			 nullptr), 0);
	KT_EXPECT_EQ((long)big, (long)(net + host));
	// Room for both to the byte, and one byte short of it.
	size_t exact = net + host;
	KT_EXPECT_EQ(sysctl_rtable(name, 3, uptr(UBASE), &exact, nullptr, 0, nullptr, nullptr,
			 nullptr), 0);
	KT_EXPECT_EQ((long)exact, (long)(net + host));
	size_t one_short = net + host - 1;
	KT_EXPECT_EQ(sysctl_rtable(name, 3, uptr(UBASE), &one_short, nullptr, 0, nullptr, nullptr,
			 nullptr), ENOMEM);
	KT_EXPECT_EQ((long)one_short, (long)net);
	const int flagsname[3] = {AF_INET, 2, RTF_HOST};
	len = 0;
	KT_EXPECT_EQ(sysctl_rtable(flagsname, 3, nullptr, &len, nullptr, 0, nullptr, nullptr,
			 nullptr), 0);
	KT_EXPECT_EQ((long)len, (long)(host * 11 / 10));

	const int iflist[3] = {AF_INET, 5, 0};
	len = 0;
	KT_EXPECT_EQ(sysctl_rtable(iflist, 3, nullptr, &len, nullptr, 0, nullptr, nullptr, nullptr),
	    0);
	KT_EXPECT_EQ((long)len, (long)((152 + sdl + 24 + 16 + 8) * 11 / 10));
	const int bad[3] = {0, 9, 0};
	KT_EXPECT_EQ(sysctl_rtable(bad, 3, nullptr, &len, nullptr, 0, nullptr, nullptr, nullptr),
	    EINVAL);
	KT_EXPECT_EQ(sysctl_rtable(bad, 2, nullptr, &len, nullptr, 0, nullptr, nullptr, nullptr),
	    EINVAL);
}

namespace {

// A routing request: header, then the given addresses, each padded to 8.
struct mbuf *
rt_request(int type, int version, int addrs, const struct sockaddr *const *sas, int n,
    int lendelta = 0)
{
	uint8_t buf[512];
	memset(buf, 0, sizeof(buf));
	struct rt_msghdr *rtm = (struct rt_msghdr *)buf;
	int off = sizeof(*rtm);
	for (int i = 0; i < n; i++) {
		memcpy(buf + off, sas[i], sas[i]->sa_len);
		off += sas[i]->sa_len == 0 ? 8 : (sas[i]->sa_len + 7) & ~7;
	}
	rtm->rtm_msglen = (uint16_t)(off + lendelta);
	rtm->rtm_version = (uint8_t)version;
	rtm->rtm_type = (uint8_t)type;
	rtm->rtm_addrs = addrs;
	rtm->rtm_seq = 42;
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	m->m_len = m->m_pkthdr.len = 0;
	m_copyback(m, 0, off, buf);
	return m;
}

} // namespace

KTEST(rtsock, requests_add_get_change_and_malformed_messages)
{
	net_boot();
	struct ifnet *ifp = route_if();
	test_ifa(ifp, 0x0a000001, 8);
	struct test_sin dst = sin_make(0xc0a80000), mask = sin_mask(16), gw = sin_make(0x0a000002);
	const struct sockaddr *add[] = {SA(&dst), SA(&gw), SA(&mask)};
	int fam;
	struct mbuf *m = rt_request(RTM_ADD, 4, RTA_DST | RTA_GATEWAY | RTA_NETMASK, add, 3);
	KT_EXPECT_EQ(route_output_request(m, nullptr, &fam), 0);
	KT_EXPECT_EQ(fam, AF_INET);
	struct rt_msghdr rtm;
	m_copydata(m, 0, sizeof(rtm), &rtm);
	KT_EXPECT(rtm.rtm_flags & RTF_DONE);
	KT_EXPECT_EQ(rtm.rtm_errno, 0);
	m_freem(m);

	// A get that asks for IFP and IFA without giving them receives them.
	const struct sockaddr *get[] = {SA(&dst), SA(&mask)};
	m = rt_request(RTM_GET, 4, RTA_DST | RTA_NETMASK | RTA_IFP | RTA_IFA, get, 2);
	KT_EXPECT_EQ(route_output_request(m, nullptr, &fam), 0);
	m_copydata(m, 0, sizeof(rtm), &rtm);
	KT_EXPECT_EQ(rtm.rtm_addrs, RTA_DST | RTA_GATEWAY | RTA_NETMASK | RTA_IFP | RTA_IFA);
	KT_EXPECT_EQ(rtm.rtm_msglen, m->m_pkthdr.len);
	KT_EXPECT_EQ(rtm.rtm_msglen, 120 + 16 + 16 + 8 + 16 + 16);
	KT_EXPECT_EQ(rtm.rtm_index, ifp->if_index);
	KT_EXPECT_EQ(rtm.rtm_seq, 42);
	KT_EXPECT(rtm.rtm_flags & RTF_DONE);
	KT_EXPECT(rtm.rtm_flags & RTF_UP);
	struct test_sin rgw;
	m_copydata(m, 120 + 16, 16, &rgw);
	KT_EXPECT_EQ(memcmp(&rgw, &gw, sizeof(gw)), 0);
	m_freem(m);

	// Anyone may ask: the routing listener allows RTM_GET.
	m = rt_request(RTM_GET, 4, RTA_DST | RTA_NETMASK, get, 2);
	KT_EXPECT_EQ(route_output_request(m, curlwp, &fam), 0);
	m_freem(m);

	// A network route cannot be changed without naming its mask.
	const struct sockaddr *chg[] = {SA(&dst), SA(&gw)};
	m = rt_request(RTM_CHANGE, 4, RTA_DST | RTA_GATEWAY, chg, 2);
	KT_EXPECT_EQ(route_output_request(m, nullptr, &fam), ETOOMANYREFS);
	m_copydata(m, 0, sizeof(rtm), &rtm);
	KT_EXPECT_EQ(rtm.rtm_errno, ETOOMANYREFS);
	m_freem(m);
	struct test_sin gw2 = sin_make(0x0a000003);
	const struct sockaddr *chg2[] = {SA(&dst), SA(&gw2), SA(&mask)};
	m = rt_request(RTM_CHANGE, 4, RTA_DST | RTA_GATEWAY | RTA_NETMASK, chg2, 3);
	KT_EXPECT_EQ(route_output_request(m, nullptr, &fam), 0);
	m_freem(m);
	struct test_sin q = sin_make(0xc0a80101);
	struct rtentry *rt = rtalloc1(SA(&q), 0);
	KT_ASSERT(rt != nullptr);
	KT_EXPECT_EQ(memcmp(rt->rt_gateway, &gw2, sizeof(gw2)), 0);
	rtfree(rt);

	static const struct {
		int type, version, addrs, n, lendelta, err;
	} bad[] = {
	    {RTM_GET, 4, RTA_DST, 1, 4, EINVAL},
	    {RTM_GET, 3, RTA_DST, 1, 0, EPROTONOSUPPORT},
	    {RTM_ADD, 4, RTA_DST, 1, 0, EINVAL},
	    {RTM_GET, 4, RTA_GATEWAY | RTA_NETMASK, 2, 0, EINVAL},
	    {RTM_GET, 4, RTA_DST | RTA_GATEWAY | RTA_NETMASK, 2, 0, EINVAL},
	    {RTM_IFINFO, 4, RTA_DST, 1, 0, EOPNOTSUPP},
	};
	for (const auto &b : bad) {
		m = rt_request(b.type, b.version, b.addrs, get, b.n, b.lendelta);
		KT_EXPECT_EQ(route_output_request(m, nullptr, &fam), b.err);
		m_freem(m);
	}
	struct mbuf *shortm = m_gethdr(M_WAIT, MT_DATA);
	shortm->m_len = shortm->m_pkthdr.len = 60;
	memset(mtod(shortm, void *), 0, 60);
	KT_EXPECT_EQ(route_output_request(shortm, nullptr, &fam), EINVAL);
	m_freem(shortm);

	// Delete answers with the removed route.
	m = rt_request(RTM_DELETE, 4, RTA_DST | RTA_NETMASK, get, 2);
	KT_EXPECT_EQ(route_output_request(m, nullptr, &fam), 0);
	m_copydata(m, 0, sizeof(rtm), &rtm);
	KT_EXPECT(rtm.rtm_addrs & RTA_GATEWAY);
	m_freem(m);
	KT_EXPECT(rtalloc1(SA(&q), 0) == nullptr);
}

namespace {
// The request's header, changed by f, written back.
template <typename F>
void
rt_edit(struct mbuf *m, F f)
{
	struct rt_msghdr rtm;
	m_copydata(m, 0, sizeof(rtm), &rtm);
	f(rtm);
	m_copyback(m, 0, sizeof(rtm), &rtm);
}
} // namespace

// Replies and dumps report a route's metrics but not its locks or its
// packets-sent time: a reply keeps what the request held there, a dump
// has zeros.
KTEST(rtsock, replies_and_dumps_report_metrics_without_locks)
{
	net_boot();
	struct ifnet *ifp = route_if();
	test_ifa(ifp, 0x0a000001, 8);
	struct test_sin dst = sin_make(0xc0a80000), mask = sin_mask(16), gw = sin_make(0x0a000002);
	const struct sockaddr *add[] = {SA(&dst), SA(&gw), SA(&mask)};
	const struct sockaddr *get[] = {SA(&dst), SA(&mask)};
	int fam;
	struct mbuf *m = rt_request(RTM_ADD, 4, RTA_DST | RTA_GATEWAY | RTA_NETMASK, add, 3);
	rt_edit(m, [](struct rt_msghdr &h) {
		h.rtm_inits = RTV_MTU | RTV_HOPCOUNT;
		h.rtm_rmx.rmx_mtu = 1400;
		h.rtm_rmx.rmx_hopcount = 3;
	});
	KT_ASSERT_EQ(route_output_request(m, nullptr, &fam), 0);
	m_freem(m);
	m = rt_request(RTM_LOCK, 4, RTA_DST | RTA_NETMASK, get, 2);
	rt_edit(m, [](struct rt_msghdr &h) {
		h.rtm_inits = RTV_MTU;
		h.rtm_rmx.rmx_locks = RTV_MTU;
	});
	KT_ASSERT_EQ(route_output_request(m, nullptr, &fam), 0);
	m_freem(m);
	struct test_sin q = sin_make(0xc0a80101);
	struct rtentry *rt = rtalloc1(SA(&q), 0);
	KT_ASSERT(rt != nullptr);
	KT_EXPECT_EQ(rt->rt_rmx.rmx_locks, (uint64_t)RTV_MTU);
	rt->rt_rmx.rmx_pksent = 77;
	rtfree(rt);

	m = rt_request(RTM_GET, 4, RTA_DST | RTA_NETMASK, get, 2);
	rt_edit(m, [](struct rt_msghdr &h) {
		h.rtm_rmx.rmx_locks = 0x40;
		h.rtm_rmx.rmx_pksent = 9;
	});
	KT_ASSERT_EQ(route_output_request(m, nullptr, &fam), 0);
	struct rt_msghdr rtm;
	m_copydata(m, 0, sizeof(rtm), &rtm);
	m_freem(m);
	KT_EXPECT_EQ(rtm.rtm_rmx.rmx_mtu, 1400u);
	KT_EXPECT_EQ(rtm.rtm_rmx.rmx_hopcount, 3u);
	KT_EXPECT_EQ(rtm.rtm_rmx.rmx_locks, 0x40u);
	KT_EXPECT_EQ(rtm.rtm_rmx.rmx_pksent, 9);

	const int name[3] = {AF_INET, 1, 0};
	uint8_t *ubuf = (uint8_t *)ukva(UBASE);
	size_t big = 4096;
	KT_ASSERT_EQ(sysctl_rtable(name, 3, uptr(UBASE), &big, nullptr, 0, nullptr, nullptr,
			 nullptr), 0);
	int seen = 0;
	for (size_t off = 0; off + sizeof(struct rt_msghdr) <= big;) {
		const struct rt_msghdr *d = (const struct rt_msghdr *)(ubuf + off);
		KT_ASSERT(d->rtm_msglen > 0);
		if (memcmp(ubuf + off + sizeof(*d), &dst, sizeof(dst)) == 0) {
			seen++;
			KT_EXPECT_EQ(d->rtm_rmx.rmx_mtu, 1400u);
			KT_EXPECT_EQ(d->rtm_rmx.rmx_locks, 0u);
			KT_EXPECT_EQ(d->rtm_rmx.rmx_pksent, 0);
		}
		off += d->rtm_msglen;
	}
	KT_EXPECT_EQ(seen, 1);
}

// The routing domain's one protocol: raw sockets over the raw socket base.
KTEST(rtsock, the_protocol_switch_is_raw_over_the_raw_base)
{
	KT_EXPECT_EQ(routedomain.dom_family, AF_ROUTE);
	KT_EXPECT_STREQ(routedomain.dom_name, "route");
	KT_ASSERT_EQ(routedomain.dom_protoswNPROTOSW - routedomain.dom_protosw, 1);
	const struct protosw *pr = routedomain.dom_protosw;
	KT_EXPECT_EQ(pr->pr_type, SOCK_RAW);
	KT_EXPECT_EQ(pr->pr_protocol, 0);
	KT_EXPECT_EQ(pr->pr_flags, PR_ATOMIC | PR_ADDR);
	KT_EXPECT((void *)pr->pr_input == (void *)raw_input);
	KT_EXPECT((void *)pr->pr_output == (void *)route_output);
	KT_EXPECT((void *)pr->pr_ctlinput == (void *)raw_ctlinput);
	KT_EXPECT((void *)pr->pr_usrreq == (void *)route_usrreq_wrapper);
	KT_EXPECT((void *)pr->pr_init == (void *)raw_init);
}

namespace {
struct uidinfo raw_ui;
int raw_frees;
void
count_free(struct mbuf *m, void *, size_t, void *)
{
	raw_frees++;
	m->m_type = MT_FREE;
	pool_cache_put(mb_cache, m);
}
} // namespace

KTEST(rawcb, three_listeners_get_two_copies_and_the_original)
{
	net_boot();
	static struct socket so[4];
	static struct rawcb rcb[4];
	for (int i = 0; i < 4; i++) {
		so[i].so_uidinfo = &raw_ui;
		KT_ASSERT_EQ(soreserve(&so[i], raw_sendspace, raw_recvspace), 0);
		rcb[i].rcb_socket = &so[i];
		rcb[i].rcb_proto.sp_family = AF_ROUTE;
		// Two for every family, one for IPv4 only, one for IPv6 only.
		rcb[i].rcb_proto.sp_protocol = i < 2 ? 0 : (i == 2 ? AF_INET : AF_INET6);
		rcb[i].rcb_laddr = &route_info.ri_src;
		rcb[i].rcb_faddr = &route_info.ri_dst;
		raw_link(&rcb[i]);
	}
	route_info.ri_cb.any_count = 1;
	struct test_sin far = sin_make(0x0b000001);
	KT_EXPECT(rtalloc1(SA(&far), 1) == nullptr);
	route_intr(nullptr);
	KT_EXPECT_EQ(route_info.ri_intrq->ifq_len, 0);
	for (int i = 0; i < 3; i++) {
		KT_ASSERT(so[i].so_rcv.sb_mb != nullptr);
		struct mbuf *data = so[i].so_rcv.sb_mb->m_next;
		KT_ASSERT(data != nullptr);
		struct rt_msghdr rtm;
		m_copydata(data, 0, sizeof(rtm), &rtm);
		KT_EXPECT_EQ(rtm.rtm_type, RTM_MISS);
		KT_EXPECT(rtm.rtm_flags & RTF_DONE);
	}
	KT_EXPECT(so[3].so_rcv.sb_mb == nullptr);
	// The last listener holds the original, the others copies.
	KT_EXPECT(so[0].so_rcv.sb_mb->m_next != so[1].so_rcv.sb_mb->m_next);

	// A packet nobody matches is freed.
	static char storage[64];
	const struct sockproto other = {AF_INET, 0};
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	m_extadd(m, storage, sizeof(storage), count_free, nullptr);
	m->m_len = m->m_pkthdr.len = 4;
	raw_input(m, &other, &route_info.ri_src, &route_info.ri_dst);
	KT_EXPECT_EQ(raw_frees, 1);
	for (int i = 0; i < 4; i++) {
		raw_unlink(&rcb[i]);
		sbflush(&so[i].so_rcv);
	}
	route_info.ri_cb.any_count = 0;
}

// A request written to a routing socket goes back to every routing
// socket, the writer's own only with SO_USELOOPBACK; raw user requests
// that need no socket layer.
KTEST(rtsock, reply_delivery_and_raw_requests)
{
	net_boot();
	struct ifnet *ifp = route_if();
	test_ifa(ifp, 0x0a000001, 8);
	struct test_sin dst = sin_make(0xac100000), mask = sin_mask(12), gw = sin_make(0x0a000002);
	const struct sockaddr *add[] = {SA(&dst), SA(&gw), SA(&mask)};
	int fam;
	struct mbuf *m = rt_request(RTM_ADD, 4, RTA_DST | RTA_GATEWAY | RTA_NETMASK, add, 3);
	KT_ASSERT_EQ(route_output_request(m, nullptr, &fam), 0);
	m_freem(m);

	static struct socket so[2];
	static struct rawcb rcb[2];
	const struct protosw *pr = routedomain.dom_protosw;
	for (int i = 0; i < 2; i++) {
		so[i].so_uidinfo = &raw_ui;
		so[i].so_proto = pr;
		so[i].so_pcb = &rcb[i];
		KT_ASSERT_EQ(soreserve(&so[i], raw_sendspace, raw_recvspace), 0);
		rcb[i].rcb_socket = &so[i];
		rcb[i].rcb_proto.sp_family = AF_ROUTE;
		rcb[i].rcb_laddr = &route_info.ri_src;
		rcb[i].rcb_faddr = &route_info.ri_dst;
	}
	const struct sockaddr *get[] = {SA(&dst), SA(&mask)};
	auto reply_of = [](struct socket *s, struct rt_msghdr *rtm) {
		struct mbuf *rec = s->so_rcv.sb_mb;
		if (rec == nullptr)
			return false;
		m_copydata(rec->m_next, 0, sizeof(*rtm), rtm);
		return true;
	};
	struct rt_msghdr rtm;

	// Alone and without SO_USELOOPBACK: nothing is sent, the error stays.
	raw_link(&rcb[0]);
	route_info.ri_cb.any_count = 1;
	m = rt_request(RTM_GET, 4, RTA_DST | RTA_NETMASK, get, 2);
	KT_EXPECT_EQ(route_output(m, &so[0]), 0);
	KT_EXPECT(so[0].so_rcv.sb_mb == nullptr);

	// With it the writer reads its reply.
	so[0].so_options = SO_USELOOPBACK;
	m = rt_request(RTM_GET, 4, RTA_DST | RTA_NETMASK | RTA_IFP, get, 2);
	KT_EXPECT_EQ(route_output(m, &so[0]), 0);
	KT_ASSERT(reply_of(&so[0], &rtm));
	KT_EXPECT(rtm.rtm_flags & RTF_DONE);
	KT_EXPECT_EQ(rtm.rtm_seq, 42);
	KT_EXPECT_EQ(rtm.rtm_index, ifp->if_index);
	KT_EXPECT_EQ(rtm.rtm_addrs, RTA_DST | RTA_GATEWAY | RTA_NETMASK | RTA_IFP | RTA_IFA);
	sbflush(&so[0].so_rcv);

	// Two sockets, the writer without it: only the other reads, and the
	// writer's block keeps its family afterwards. A refused request goes
	// out too, carrying its error.
	raw_link(&rcb[1]);
	route_info.ri_cb.any_count = 2;
	so[0].so_options = 0;
	m = rt_request(RTM_GET, 3, RTA_DST | RTA_NETMASK, get, 2);
	KT_EXPECT_EQ(route_output(m, &so[0]), EPROTONOSUPPORT);
	KT_EXPECT(so[0].so_rcv.sb_mb == nullptr);
	KT_ASSERT(reply_of(&so[1], &rtm));
	KT_EXPECT_EQ(rtm.rtm_errno, EPROTONOSUPPORT);
	KT_EXPECT_EQ(rcb[0].rcb_proto.sp_family, AF_ROUTE);
	sbflush(&so[1].so_rcv);

	// Delete through the socket: the reply names the removed route.
	m = rt_request(RTM_DELETE, 4, RTA_DST | RTA_NETMASK, get, 2);
	KT_EXPECT_EQ(route_output(m, &so[0]), 0);
	KT_ASSERT(reply_of(&so[1], &rtm));
	KT_EXPECT_EQ(rtm.rtm_type, RTM_DELETE);
	KT_EXPECT(rtm.rtm_addrs & RTA_GATEWAY);
	sbflush(&so[1].so_rcv);

	// Raw requests: control first, a missing block, the absent peer.
	struct mbuf *nam = m_get(M_WAIT, MT_SONAME);
	KT_EXPECT_EQ(raw_usrreq(&so[1], USRREQ_CONTROL, nullptr, nullptr, nullptr, nullptr),
	    EOPNOTSUPP);
	KT_EXPECT_EQ(raw_usrreq(&so[1], USRREQ_SOCKADDR, nullptr, nam, nullptr, nullptr), 0);
	KT_EXPECT_EQ(nam->m_len, 2);
	rcb[1].rcb_faddr = nullptr;
	KT_EXPECT_EQ(raw_usrreq(&so[1], USRREQ_PEERADDR, nullptr, nam, nullptr, nullptr), ENOTCONN);
	KT_EXPECT_EQ(raw_usrreq(&so[1], USRREQ_BIND, nullptr, nam, nullptr, nullptr), EOPNOTSUPP);
	KT_EXPECT_EQ(raw_usrreq(&so[1], USRREQ_SENSE, nullptr, nullptr, nullptr, nullptr), 0);
	m = m_gethdr(M_WAIT, MT_DATA);
	KT_EXPECT_EQ(raw_usrreq(&so[1], USRREQ_SEND, m, nullptr, nullptr, nullptr), ENOTCONN);
	so[1].so_pcb = nullptr;
	KT_EXPECT_EQ(raw_usrreq(&so[1], USRREQ_SENSE, nullptr, nullptr, nullptr, nullptr), EINVAL);
	m_freem(nam);
	for (int i = 0; i < 2; i++)
		raw_unlink(&rcb[i]);
	route_info.ri_cb.any_count = 0;
}

// The lengths of a request from user space at their bounds: the message
// length one below the packet, an address running a byte past the
// message, bytes left over after the last address, an address bit with no
// address behind it, and a netmask ending the message at its own length
// (as old programs send it) exactly and a byte later.
KTEST(rtsock, request_and_address_lengths_at_their_bounds)
{
	net_boot();
	struct ifnet *ifp = route_if();
	test_ifa(ifp, 0x0a000001, 8);
	struct test_sin dst = sin_make(0xc0a80000), mask = sin_mask(16), gw = sin_make(0x0a000002);
	const struct sockaddr *add[] = {SA(&dst), SA(&gw), SA(&mask)};
	int fam;
	struct mbuf *m = rt_request(RTM_ADD, 4, RTA_DST | RTA_GATEWAY | RTA_NETMASK, add, 3);
	KT_ASSERT_EQ(route_output_request(m, nullptr, &fam), 0);
	m_freem(m);
	// The netmask's first six bytes: length, family, port, 255.255.
	const uint8_t mask6[8] = {6, mask.sin_family, 0, 0, 0xff, 0xff, 0, 0};
	static const struct {
		const char *what;
		int addrs;
		bool with_mask;
		int tail;	// bytes after the header
		int msgdelta;	// the length field against the packet
		int err;
	} cases[] = {
		{"destination exactly", RTA_DST, false, 16, 0, 0},
		{"length field one below", RTA_DST, false, 16, -1, EINVAL},
		{"length field one above", RTA_DST, false, 16, 1, EINVAL},
		{"destination a byte past the end", RTA_DST, false, 15, 0, EINVAL},
		{"a byte after the destination", RTA_DST, false, 17, 0, EINVAL},
		{"a word after the destination", RTA_DST, false, 24, 0, EINVAL},
		{"a named gateway not there", RTA_DST | RTA_GATEWAY, false, 16, 0, EINVAL},
		{"interface asked for by a get", RTA_DST | RTA_IFP, false, 16, 0, 0},
		{"netmask ends at its length", RTA_DST | RTA_NETMASK, true, 22, 0, 0},
		{"netmask and a byte", RTA_DST | RTA_NETMASK, true, 23, 0, EINVAL},
		{"netmask padded", RTA_DST | RTA_NETMASK, true, 24, 0, 0},
		{"netmask of one byte", RTA_DST | RTA_NETMASK, true, 17, 0, EINVAL},
	};
	for (const auto &k : cases) {
		const bool failed = ktest_failed();
		uint8_t buf[256];
		memset(buf, 0, sizeof(buf));
		struct rt_msghdr *rtm = (struct rt_msghdr *)buf;
		const int hl = (int)sizeof(*rtm);
		memcpy(buf + hl, &dst, sizeof(dst));
		if (k.with_mask)
			memcpy(buf + hl + 16, mask6, sizeof(mask6));
		const int len = hl + k.tail;
		rtm->rtm_msglen = (uint16_t)(len + k.msgdelta);
		rtm->rtm_version = RTM_VERSION;
		rtm->rtm_type = RTM_GET;
		rtm->rtm_addrs = k.addrs;
		rtm->rtm_seq = 7;
		m = m_gethdr(M_WAIT, MT_DATA);
		m->m_len = m->m_pkthdr.len = 0;
		m_copyback(m, 0, len, buf);
		KT_EXPECT_EQ(route_output_request(m, nullptr, &fam), k.err);
		if (k.err == 0) {
			struct rt_msghdr r;
			m_copydata(m, 0, sizeof(r), &r);
			KT_EXPECT(r.rtm_flags & RTF_DONE);
			struct test_sin rgw;
			m_copydata(m, hl + 16, 16, &rgw);
			KT_EXPECT_EQ(memcmp(&rgw, &gw, sizeof(gw)), 0);
		}
		m_freem(m);
		if (!failed && ktest_failed())
			ktest_fail(__FILE__, __LINE__, k.what);
	}
}

namespace {

char said[256];
size_t nsaid;

void
keep_putc(int c)
{
	if (nsaid < sizeof(said) - 1)
		said[nsaid++] = (char)c;
	said[nsaid] = '\0';
}

// A cache with or without a destination, a route and the stale flag.
void
cache_fill(struct route_cache *ro, bool dst, bool route, bool invalid)
{
	static struct test_sin d;
	static struct rtentry rt;
	d = sin_make(0xc0a80001);
	memset(ro, 0, sizeof(*ro));
	ro->ro_sa = dst ? (struct sockaddr *)&d : nullptr;
	ro->_ro_rt = route ? &rt : nullptr;
	ro->ro_invalid = invalid;
}

} // namespace

// The agreeing states pass the route-cache check.
KTEST(route, route_cache_states_that_agree_pass_the_check)
{
	net_boot();
	const struct {
		bool dst, route, invalid;
	} ok[] = {
	    {false, false, false}, {true, false, false}, {true, true, false}, {true, true, true},
	};
	for (const auto &c : ok) {
		struct route_cache ro;
		cache_fill(&ro, c.dst, c.route, c.invalid);
		rtcache_invariants(&ro);
	}
}

// Run on their own: each must stop on its check.
KTEST(route, DISABLED_a_stale_cache_without_its_route_stops)
{
	ktest_console_to_host();
	net_boot();
	struct route_cache ro;
	cache_fill(&ro, true, false, true);
	rtcache_invariants(&ro);
}

KTEST(route, DISABLED_a_route_without_its_destination_stops)
{
	ktest_console_to_host();
	net_boot();
	struct route_cache ro;
	cache_fill(&ro, false, true, false);
	rtcache_invariants(&ro);
}

// The obsolete interface-information types are named and refused.
KTEST(route, obsolete_interface_information_messages_are_refused)
{
	net_boot();
	const struct {
		int type;
		const char *said;
	} cases[] = {
	    {RTM_OOIFINFO, "RTM_OOIFINFO\n"},
	    {RTM_OIFINFO, "RTM_OIFINFO\n"},
	};
	for (const auto &c : cases) {
		struct rt_addrinfo info;
		memset(&info, 0, sizeof(info));
		nsaid = 0;
		said[0] = '\0';
		void (*saved)(int) = v_putc;
		v_putc = keep_putc;
		const int len = rt_msg_len(c.type, &info);
		v_putc = saved;
		KT_EXPECT_EQ(len, -1);
		KT_EXPECT_STREQ(said, c.said);
	}
	struct rt_addrinfo info;
	memset(&info, 0, sizeof(info));
	KT_EXPECT_EQ(rt_msg_len(RTM_IFINFO, &info), (int)sizeof(struct if_msghdr));
}

// An addition whose memory runs out part way leaves no entry, no reference
// and nothing allocated behind, and says so; the same addition then works.
// Each no-wait request it makes fails in turn: the entry, its key, its
// gateway, its tag, then the tree's new mask. Each round takes a mask the
// tree has not seen (the tree keeps its masks).
KTEST(route, an_addition_out_of_memory_leaves_nothing_behind)
{
	net_boot();
	struct ifnet *ifp = route_if();
	struct ifaddr *ifa = test_ifa(ifp, 0x0a000001, 8);
	struct test_sin dst = sin_make(0xc0a80000), gw = sin_make(0x0a000002);
	struct test_sin tag = sin_make(0x01020304), q = sin_make(0xc0a80005);
	struct rt_addrinfo info;
	memset(&info, 0, sizeof(info));
	info.rti_info[RTAX_DST] = SA(&dst);
	info.rti_info[RTAX_GATEWAY] = SA(&gw);
	info.rti_info[RTAX_TAG] = SA(&tag);
	info.rti_flags = RTF_GATEWAY | RTF_STATIC;
	drain_msgs();
	const int refs = ifa->ifa_refcnt;
	// The tree's addition does not say why it failed: a mask it could not
	// keep reads as a duplicate.
	const int expect[] = {ENOBUFS, ENOBUFS, ENOBUFS, 0, EEXIST};
	for (u_int n = 1;; n++) {
		struct test_sin mask = sin_mask(16 + (int)n);
		info.rti_info[RTAX_NETMASK] = SA(&mask);
		const struct ktest_mem_out before = ktest_mem_out();
		ktest_allocfail_nth(n);
		struct rtentry *rt = nullptr;
		const int error = rtrequest1(RTM_ADD, &info, &rt);
		if (ktest_allocfail_off() == 0) {
			KT_EXPECT_EQ(n, __arraycount(expect) + 1);
			KT_ASSERT_EQ(error, 0);
			KT_EXPECT(rt_gettag(rt) != nullptr);
			rtfree(rt);
			KT_EXPECT_EQ(rtrequest1(RTM_DELETE, &info, nullptr), 0);
			break;
		}
		KT_ASSERT(n <= __arraycount(expect));
		KT_EXPECT_EQ(error, expect[n - 1]);
		size_t kept = 0;
		if (error == 0) {
			// A tag that cannot be kept is dropped; the route stands.
			KT_EXPECT(rt_gettag(rt) == nullptr);
			rtfree(rt);
			KT_EXPECT_EQ(rtrequest1(RTM_DELETE, &info, nullptr), 0);
			kept = 1;	// its mask
		} else {
			KT_EXPECT(rt == nullptr);
			KT_EXPECT(rtalloc1(SA(&q), 0) == nullptr);
		}
		KT_EXPECT_EQ(ifa->ifa_refcnt, refs);
		KT_EXPECT_EQ(rttrash, 0);
		KT_EXPECT_EQ(ktest_mem_out().kmem, before.kmem + kept);
		KT_EXPECT_EQ(ktest_mem_out().mbufs, before.mbufs);
	}
	KT_EXPECT_EQ(ifa->ifa_refcnt, refs);
}

// The smaller requests that allocate without waiting: each fails whole and
// leaves what it was asked to change as it was, and the next one works.
KTEST(route, small_requests_out_of_memory_change_nothing)
{
	net_boot();
	struct ifnet *ifp = route_if();
	test_ifa(ifp, 0x0a000001, 8);
	struct test_sin dst = sin_make(0xc0a80000), mask = sin_mask(16), gw = sin_make(0x0a000002);
	struct test_sin gw2 = sin_make(0x0a000003), q = sin_make(0xc0a80505);
	struct rtentry *rt = nullptr;
	KT_ASSERT_EQ(rtrequest(RTM_ADD, SA(&dst), SA(&gw), SA(&mask), RTF_STATIC, &rt), 0);
	const struct ktest_mem_out before = ktest_mem_out();

	// A new gateway that cannot be kept leaves the old one.
	ktest_allocfail_nth(1);
	KT_EXPECT_EQ(rt_setgate(rt, SA(&gw2)), ENOMEM);
	KT_EXPECT_EQ(ktest_allocfail_off(), 1u);
	KT_ASSERT(rt->rt_gateway != nullptr);
	KT_EXPECT_EQ(memcmp(rt->rt_gateway, &gw, sizeof(gw)), 0);
	KT_EXPECT_MEM_OUT(before);

	// A cache with no room for its destination has none and finds nothing.
	struct route_cache ro;
	memset(&ro, 0, sizeof(ro));
	ktest_allocfail_nth(1);
	KT_EXPECT_EQ(rtcache_setdst(&ro, SA(&q)), ENOMEM);
	KT_EXPECT_EQ(ktest_allocfail_off(), 1u);
	KT_EXPECT(ro.ro_sa == nullptr);
	KT_EXPECT(rtcache_init(&ro) == nullptr);
	KT_EXPECT_MEM_OUT(before);
	KT_ASSERT_EQ(rtcache_setdst(&ro, SA(&q)), 0);
	KT_EXPECT(rtcache_init(&ro) == rt);
	rtcache_free(&ro);
	KT_EXPECT_MEM_OUT(before);

	// A queue or a timer that cannot be had: none, and the route keeps no
	// timer; the same requests then work.
	ktest_allocfail_nth(1);
	KT_EXPECT(rt_timer_queue_create(60) == nullptr);
	KT_EXPECT_EQ(ktest_allocfail_off(), 1u);
	KT_EXPECT_MEM_OUT(before);
	struct rttimer_queue *tq = rt_timer_queue_create(60);
	KT_ASSERT(tq != nullptr);
	const struct ktest_mem_out with_queue = ktest_mem_out();
	ktest_allocfail_nth(1);
	KT_EXPECT_EQ(rt_timer_add(rt, nullptr, tq), ENOBUFS);
	KT_EXPECT_EQ(ktest_allocfail_off(), 1u);
	KT_EXPECT(LIST_EMPTY(&rt->rt_timer));
	KT_EXPECT_EQ(tq->rtq_count, 0);
	KT_EXPECT(TAILQ_EMPTY(&tq->rtq_head));
	KT_EXPECT_MEM_OUT(with_queue);
	KT_EXPECT_EQ(rt_timer_add(rt, nullptr, tq), 0);
	KT_EXPECT_EQ(tq->rtq_count, 1);
	rt_timer_queue_destroy(tq, 0);

	rtfree(rt);
	KT_EXPECT_EQ(rtrequest(RTM_DELETE, SA(&dst), nullptr, SA(&mask), 0, nullptr), 0);
}

// A routing request whose memory runs out part way says ENOBUFS, leaves
// the table as it was and keeps nothing; the request then works. A get
// fails at its copy of the request, at its reply and at the reply's mbufs;
// an add also within the table. A notice that cannot be sent is only lost.
KTEST(rtsock, requests_out_of_memory_say_enobufs_and_change_nothing)
{
	net_boot();
	struct ifnet *ifp = route_if();
	test_ifa(ifp, 0x0a000001, 8);
	struct test_sin dst = sin_make(0xc0a80000), mask = sin_mask(16), gw = sin_make(0x0a000002);
	struct test_sin q = sin_make(0xc0a80101);
	const struct sockaddr *add[] = {SA(&dst), SA(&gw), SA(&mask)};
	const struct sockaddr *get[] = {SA(&dst), SA(&mask)};
	int fam;
	struct {
		int type, addrs, n;
		const struct sockaddr *const *sas;
	} reqs[] = {
		{RTM_ADD, RTA_DST | RTA_GATEWAY | RTA_NETMASK, 3, add},
		{RTM_GET, RTA_DST | RTA_NETMASK | RTA_IFP | RTA_IFA, 2, get},
	};
	for (const auto &r : reqs) {
		const bool adding = r.type == RTM_ADD;
		u_int n = 1, refused = 0;
		for (;; n++) {
			drain_msgs();
			const struct ktest_mem_out before = ktest_mem_out();
			struct mbuf *m = rt_request(r.type, 4, r.addrs, r.sas, r.n);
			ktest_allocfail_nth(n);
			const int error = route_output_request(m, nullptr, &fam);
			const u_int failed = ktest_allocfail_off();
			struct rt_msghdr rtm;
			m_copydata(m, 0, sizeof(rtm), &rtm);
			m_freem(m);
			struct rtentry *rt = rtalloc1(SA(&q), 0);
			KT_EXPECT_EQ(rt != nullptr, !adding || error == 0);
			if (rt != nullptr) {
				KT_EXPECT_EQ(memcmp(rt->rt_gateway, &gw, sizeof(gw)), 0);
				rtfree(rt);
			}
			if (error == 0) {
				KT_EXPECT(rtm.rtm_flags & RTF_DONE);
			} else {
				refused++;
				if (!adding || error != EEXIST)
					KT_EXPECT_EQ(error, ENOBUFS);
				KT_EXPECT_EQ(rtm.rtm_flags & RTF_DONE, 0);
			}
			if (failed == 0)
				break;
			if (adding && error == 0)
				KT_EXPECT_EQ(rtrequest(RTM_DELETE, SA(&dst), nullptr, SA(&mask), 0,
						 nullptr), 0);
			drain_msgs();
			KT_EXPECT_MEM_OUT(before);
		}
		// Each request reached failures of its own.
		KT_EXPECT_GE(refused, 2u);
	}
	KT_EXPECT_EQ(rtrequest(RTM_DELETE, SA(&dst), nullptr, SA(&mask), 0, nullptr), 0);
}

// A table dump whose no-wait buffer cannot be had takes one with waiting
// and walks again: the same bytes as a dump that never failed.
KTEST(rtsock, a_dump_without_its_buffer_walks_again_with_one)
{
	net_boot();
	struct ifnet *ifp = route_if();
	struct ifaddr *ifa = test_ifa(ifp, 0x0a000001, 8);
	KT_ASSERT_EQ(rtinit(ifa, RTM_ADD, 0), 0);
	struct test_sin h = sin_make(0x0a000007), gw = sin_make(0x0a000001);
	KT_ASSERT_EQ(rtrequest(RTM_ADD, SA(&h), SA(&gw), nullptr, RTF_HOST, nullptr), 0);
	const int name[3] = {0, 1, 0};
	uint8_t *ubuf = (uint8_t *)ukva(UBASE);
	static uint8_t clean[4096];
	size_t want = sizeof(clean);
	KT_ASSERT_EQ(sysctl_rtable(name, 3, uptr(UBASE), &want, nullptr, 0, nullptr, nullptr,
			 nullptr), 0);
	KT_ASSERT(want > 0 && want <= sizeof(clean));
	memcpy(clean, ubuf, want);
	memset(ubuf, 0, want);
	const struct ktest_mem_out before = ktest_mem_out();
	size_t len = sizeof(clean);
	ktest_allocfail_nth(1);
	KT_EXPECT_EQ(sysctl_rtable(name, 3, uptr(UBASE), &len, nullptr, 0, nullptr, nullptr,
			 nullptr), 0);
	KT_EXPECT_EQ(ktest_allocfail_off(), 1u);
	KT_EXPECT_EQ((long)len, (long)want);
	KT_EXPECT_EQ(memcmp(ubuf, clean, want), 0);
	KT_EXPECT_MEM_OUT(before);
}

// A notice whose memory runs out is lost whole: no message, half or
// whole, and nothing kept; each no-wait request of it fails in turn, then
// it is queued once. Here an interface going down and a routing miss.
KTEST(rtsock, a_notice_out_of_memory_is_lost_whole)
{
	net_boot();
	route_info.ri_cb.any_count = 1;
	struct ifnet *ifp = route_if();
	drain_msgs();
	struct test_sin d = sin_make(0xc0a80909);
	struct rt_addrinfo info;
	memset(&info, 0, sizeof(info));
	info.rti_info[RTAX_DST] = SA(&d);
	const struct {
		int type;
		u_int requests;	// the message's buffer, its mbuf, one more for wireless data
	} notices[] = {{RTM_IFINFO, 2}, {RTM_MISS, 2}, {RTM_IFANNOUNCE, 2}, {RTM_IEEE80211, 3}};
	static uint8_t wdata[300];
	for (const auto &nt : notices) {
		for (u_int n = 1;; n++) {
			const struct ktest_mem_out before = ktest_mem_out();
			ktest_allocfail_nth(n);
			if (nt.type == RTM_IFINFO)
				rt_ifmsg(ifp);
			else if (nt.type == RTM_IFANNOUNCE)
				rt_ifannouncemsg(ifp, 1);
			else if (nt.type == RTM_IEEE80211)
				rt_ieee80211msg(ifp, 2, wdata, sizeof(wdata));
			else
				rt_missmsg(RTM_MISS, &info, 0, EHOSTUNREACH);
			const u_int failed = ktest_allocfail_off();
			if (failed == 0) {
				KT_EXPECT_EQ(n, nt.requests + 1);
				KT_EXPECT_EQ(next_msg(), nt.type);
				KT_EXPECT_EQ(next_msg(), -1);
				break;
			}
			KT_ASSERT(n <= nt.requests);
			KT_EXPECT_EQ(next_msg(), -1);
			KT_EXPECT_MEM_OUT(before);
		}
	}
	// The builder itself: nothing, not part of a message.
	struct rt_msghdr rtm;
	memset(&rtm, 0, sizeof(rtm));
	const struct ktest_mem_out before = ktest_mem_out();
	for (u_int n = 1; n <= 2; n++) {
		ktest_allocfail_nth(n);
		KT_EXPECT(rt_msg1(RTM_GET, &info, &rtm, sizeof(rtm)) == nullptr);
		KT_EXPECT_EQ(ktest_allocfail_off(), 1u);
		KT_EXPECT_MEM_OUT(before);
	}
	struct mbuf *m = rt_msg1(RTM_GET, &info, &rtm, sizeof(rtm));
	KT_ASSERT(m != nullptr);
	KT_EXPECT_EQ(m->m_pkthdr.len, 120 + 16);
	m_freem(m);
	route_info.ri_cb.any_count = 0;
}

// A cache whose route is losing announces it; a route a redirect made is
// deleted with it and traffic falls back to the network's route, any
// other stays; the cache is empty after.
KTEST(route, a_losing_route_is_announced_and_a_dynamic_one_deleted)
{
	net_boot();
	struct ifnet *ifp = route_if();
	test_ifa(ifp, 0x0a000001, 8);
	route_info.ri_cb.any_count = 1;
	struct test_sin dst = sin_make(0xc0a80000), mask = sin_mask(16), gw = sin_make(0x0a000002),
			newgw = sin_make(0x0a000003), host = sin_make(0xc0a80101);
	struct rtentry *net = nullptr;
	KT_ASSERT_EQ(rtrequest(RTM_ADD, SA(&dst), SA(&gw), SA(&mask), RTF_GATEWAY, &net), 0);
	KT_ASSERT_EQ(rtredirect(SA(&host), SA(&newgw), nullptr, RTF_HOST, SA(&gw), nullptr), 0);
	const struct {
		bool dynamic;
	} cases[] = {{true}, {false}};
	for (const auto &c : cases) {
		drain_msgs();
		struct route_cache ro;
		memset(&ro, 0, sizeof(ro));
		int hit = -1;
		struct rtentry *rt = rtcache_lookup2(&ro, SA(&host), 1, &hit);
		KT_ASSERT(rt != nullptr);
		KT_EXPECT_EQ((rt->rt_flags & RTF_DYNAMIC) != 0, c.dynamic);
		rtcache_losing(&ro);
		int type, err = -1, flags = 0;
		while ((type = next_msg(&err, &flags)) == RTM_MISS)
			continue;
		KT_EXPECT_EQ(type, RTM_LOSING);
		KT_EXPECT_EQ((flags & RTF_DYNAMIC) != 0, c.dynamic);
		KT_EXPECT(rtcache_validate(&ro) == nullptr);
		struct rtentry *now = rtalloc1(SA(&host), 0);
		KT_ASSERT(now != nullptr);
		KT_EXPECT(now == (c.dynamic ? net : rt));
		rtfree(now);
		rtcache_free(&ro);
	}
	rtfree(net);
	route_info.ri_cb.any_count = 0;
}

// A change of gateway whose memory runs out leaves the route's gateway as
// it was: without the request's copy ENOBUFS, without the new gateway's
// EDQUOT; then the change is made.
KTEST(rtsock, a_change_out_of_memory_keeps_the_old_gateway)
{
	net_boot();
	struct ifnet *ifp = route_if();
	test_ifa(ifp, 0x0a000001, 8);
	struct test_sin dst = sin_make(0xc0a80000), mask = sin_mask(16), gw = sin_make(0x0a000002),
			gw2 = sin_make(0x0a000003), q = sin_make(0xc0a80101);
	KT_ASSERT_EQ(rtrequest(RTM_ADD, SA(&dst), SA(&gw), SA(&mask), RTF_GATEWAY | RTF_STATIC,
			 nullptr), 0);
	const struct sockaddr *chg[] = {SA(&dst), SA(&gw2), SA(&mask)};
	const int expect[] = {ENOBUFS, EDQUOT};
	int fam;
	for (u_int n = 1;; n++) {
		struct mbuf *m = rt_request(RTM_CHANGE, 4, RTA_DST | RTA_GATEWAY | RTA_NETMASK, chg, 3);
		ktest_allocfail_nth(n);
		const int error = route_output_request(m, nullptr, &fam);
		const u_int failed = ktest_allocfail_off();
		m_freem(m);
		struct rtentry *rt = rtalloc1(SA(&q), 0);
		KT_ASSERT(rt != nullptr);
		const bool moved = memcmp(rt->rt_gateway, &gw2, sizeof(gw2)) == 0;
		rtfree(rt);
		if (failed == 0) {
			KT_EXPECT_EQ(error, 0);
			KT_EXPECT(moved);
			KT_EXPECT_EQ(n, __arraycount(expect) + 1);
			break;
		}
		KT_ASSERT(n <= __arraycount(expect));
		KT_EXPECT_EQ(error, expect[n - 1]);
		KT_EXPECT(!moved);
	}
	KT_EXPECT_EQ(rtrequest(RTM_DELETE, SA(&dst), nullptr, SA(&mask), 0, nullptr), 0);
}

namespace {

// The next queued message, whole; its length (-1: none).
int
whole_msg(uint8_t *buf, int max)
{
	struct mbuf *m = IF_DEQUEUE(route_info.ri_intrq);
	if (m == nullptr)
		return -1;
	const int n = m->m_pkthdr.len;
	m_copydata(m, 0, MIN(n, max), buf);
	m_freem(m);
	return n;
}

// Checks the addresses after a header: each present one in bit order,
// whole, its room rounded up to 8 bytes; returns where they end.
int
expect_addrs(const uint8_t *msg, int at, int bits, const struct sockaddr *const *sas)
{
	for (int i = 0; i < RTAX_MAX; i++) {
		if ((bits & (1 << i)) == 0)
			continue;
		const struct sockaddr *sa = sas[i];
		KT_EXPECT_EQ(msg[at], sa->sa_len);
		KT_EXPECT_EQ(memcmp(msg + at, sa, sa->sa_len), 0);
		for (int k = sa->sa_len; k < ((sa->sa_len + 7) & ~7); k++)
			KT_EXPECT_EQ(msg[at + k], 0);
		at += sa->sa_len == 0 ? 8 : (sa->sa_len + 7) & ~7;
	}
	return at;
}

} // namespace

// An address change told as messages, byte for byte: the address message
// (of the change's own type) with the interface's index, the address's
// flags and metric and its netmask, link address and address in bit order;
// then, for a route, the route message with the route's key, gateway and
// mask, its flags and the error. The address's message comes first when it
// comes and last when it goes.
KTEST(rtsock, address_messages_in_their_order_and_layout)
{
	net_boot();
	route_info.ri_cb.any_count = 1;
	struct ifnet *ifp = if_alloc(IFT_ETHER);
	if_initname(ifp, "adr", 0);
	ifp->if_flags = IFF_UP | IFF_BROADCAST;
	if_attach(ifp);
	if_alloc_sadl(ifp);
	struct ifaddr *ifa = test_ifa(ifp, 0x0a000005, 24);
	ifa->ifa_flags = 0x21;
	ifa->ifa_metric = 7;
	struct test_sin dst = sin_make(0x0a090000), gw = sin_make(0x0a000001), mask = sin_mask(16);
	KT_ASSERT_EQ(rtrequest(RTM_ADD, SA(&dst), SA(&gw), SA(&mask), RTF_GATEWAY, nullptr), 0);
	struct rtentry *rt = rtalloc1(SA(&dst), 0);
	KT_ASSERT(rt != nullptr);
	drain_msgs();
	const struct sockaddr *sas[RTAX_MAX] = {};
	sas[RTAX_NETMASK] = ifa->ifa_netmask;
	sas[RTAX_IFP] = (const struct sockaddr *)ifp->if_sadl;
	sas[RTAX_IFA] = ifa->ifa_addr;
	const struct sockaddr *rsas[RTAX_MAX] = {};
	rsas[RTAX_DST] = rt_getkey(rt);
	rsas[RTAX_GATEWAY] = rt->rt_gateway;
	rsas[RTAX_NETMASK] = rt_mask(rt);
	KT_ASSERT(rsas[RTAX_NETMASK] != nullptr);
	const int abits = RTA_NETMASK | RTA_IFP | RTA_IFA, rbits = RTA_DST | RTA_GATEWAY | RTA_NETMASK;
	static const struct {
		int cmd, first, second;	// message types in order (0: none)
	} cases[] = {
		{RTM_ADD, RTM_NEWADDR, RTM_ADD},
		{RTM_DELETE, RTM_DELETE, RTM_DELADDR},
		{RTM_CHANGE, RTM_CHGADDR, RTM_CHANGE},
	};
	for (const auto &c : cases) {
		rt_newaddrmsg(c.cmd, ifa, 17, rt);
		for (int k = 0; k < 2; k++) {
			const int type = k == 0 ? c.first : c.second;
			uint8_t msg[512];
			const int n = whole_msg(msg, sizeof(msg));
			if (type == 0) {
				KT_EXPECT_EQ(n, -1);
				continue;
			}
			KT_ASSERT(n > 0);
			KT_EXPECT_EQ(msg[0] | msg[1] << 8, n);
			KT_EXPECT_EQ(msg[2], RTM_VERSION);
			KT_EXPECT_EQ(msg[3], type);
			const bool addr = type == RTM_NEWADDR || type == RTM_DELADDR ||
			    type == RTM_CHGADDR;
			if (addr) {
				struct ifa_msghdr h;
				memcpy(&h, msg, sizeof(h));
				KT_EXPECT_EQ(h.ifam_addrs, abits);
				KT_EXPECT_EQ(h.ifam_flags, 0x21);
				KT_EXPECT_EQ(h.ifam_metric, 7);
				KT_EXPECT_EQ(h.ifam_index, ifp->if_index);
				KT_EXPECT_EQ(expect_addrs(msg, 24, abits, sas), n);
			} else {
				struct rt_msghdr h;
				memcpy(&h, msg, sizeof(h));
				KT_EXPECT_EQ(h.rtm_addrs, rbits);
				KT_EXPECT_EQ(h.rtm_index, ifp->if_index);
				KT_EXPECT_EQ(h.rtm_flags, rt->rt_flags);
				KT_EXPECT_EQ(h.rtm_errno, 17);
				KT_EXPECT_EQ(expect_addrs(msg, 120, rbits, rsas), n);
			}
		}
	}
	// Without a route only the address's message.
	rt_newaddrmsg(RTM_ADD, ifa, 0, nullptr);
	KT_EXPECT_EQ(next_msg(), RTM_NEWADDR);
	KT_EXPECT_EQ(next_msg(), -1);
	// A point-to-point address's far end goes as the broadcast slot.
	struct test_sin far = sin_make(0x0a0000fe);
	ifa->ifa_dstaddr = (struct sockaddr *)&far;
	sas[RTAX_BRD] = SA(&far);
	rt_newaddrmsg(RTM_ADD, ifa, 0, nullptr);
	uint8_t msg[512];
	const int n = whole_msg(msg, sizeof(msg));
	struct ifa_msghdr h;
	memcpy(&h, msg, sizeof(h));
	KT_EXPECT_EQ(h.ifam_addrs, abits | RTA_BRD);
	KT_EXPECT_EQ(expect_addrs(msg, 24, abits | RTA_BRD, sas), n);
	ifa->ifa_dstaddr = nullptr;
	RTFREE(rt);
	KT_ASSERT_EQ(rtrequest(RTM_DELETE, SA(&dst), SA(&gw), SA(&mask), 0, nullptr), 0);
	drain_msgs();
	route_info.ri_cb.any_count = 0;
}

// Announcements byte for byte: the interface's index, name and what
// happened in a 24-byte header; a wireless notice carries its data right
// after it, counted in the length. Nobody listening: no message.
KTEST(rtsock, announcements_and_wireless_notices_byte_for_byte)
{
	net_boot();
	route_info.ri_cb.any_count = 1;
	drain_msgs();
	struct ifnet *ifp = if_alloc(IFT_ETHER);
	if_initname(ifp, "ann", 3);
	if_attach(ifp);
	uint8_t msg[256];
	KT_ASSERT_EQ(whole_msg(msg, sizeof(msg)), 24);
	struct if_announcemsghdr h;
	memcpy(&h, msg, sizeof(h));
	KT_EXPECT_EQ(h.ifan_msglen, 24);
	KT_EXPECT_EQ(h.ifan_version, RTM_VERSION);
	KT_EXPECT_EQ(h.ifan_type, RTM_IFANNOUNCE);
	KT_EXPECT_EQ(h.ifan_index, ifp->if_index);
	KT_EXPECT_STREQ(h.ifan_name, "ann3");
	KT_EXPECT_EQ(h.ifan_what, IFAN_ARRIVAL);
	drain_msgs();
	static const char data[] = "wireless!";
	rt_ieee80211msg(ifp, 5, (void *)data, 9);
	const int n = whole_msg(msg, sizeof(msg));
	KT_ASSERT_EQ(n, 24 + 9);
	memcpy(&h, msg, sizeof(h));
	KT_EXPECT_EQ(h.ifan_msglen, 24 + 9);
	KT_EXPECT_EQ(h.ifan_type, RTM_IEEE80211);
	KT_EXPECT_EQ(h.ifan_index, ifp->if_index);
	KT_EXPECT_STREQ(h.ifan_name, "ann3");
	KT_EXPECT_EQ(h.ifan_what, 5);
	KT_EXPECT_EQ(memcmp(msg + 24, data, 9), 0);
	rt_ifannouncemsg(ifp, IFAN_DEPARTURE);
	KT_ASSERT_EQ(whole_msg(msg, sizeof(msg)), 24);
	memcpy(&h, msg, sizeof(h));
	KT_EXPECT_EQ(h.ifan_what, IFAN_DEPARTURE);
	route_info.ri_cb.any_count = 0;
	rt_ieee80211msg(ifp, 5, (void *)data, 9);
	rt_ifannouncemsg(ifp, IFAN_DEPARTURE);
	KT_EXPECT_EQ(next_msg(), -1);
	if_detach(ifp);
	KT_EXPECT_EQ(next_msg(), -1);
}

// Which interface and address a new route takes: the interface named by a
// link address (and its address for the destination), an address named
// outright, the point-to-point interface whose far end is the gateway (or,
// for a host route, the destination), the interface on the gateway's
// network, the destination alone; nothing of the kind is unreachable.
KTEST(route, a_routes_interface_and_address_by_what_the_request_names)
{
	net_boot();
	struct ifnet *a = if_alloc(IFT_ETHER);
	if_initname(a, "gta", 0);
	a->if_flags = IFF_UP | IFF_BROADCAST;
	if_attach(a);
	if_alloc_sadl(a);
	struct ifnet *b = if_alloc(IFT_ETHER);
	if_initname(b, "gtb", 0);
	b->if_flags = IFF_UP | IFF_POINTOPOINT;
	if_attach(b);
	if_alloc_sadl(b);
	struct ifaddr *a1 = test_ifa(a, 0x0a010001, 16);
	struct ifaddr *b1 = test_ifa(b, 0x0a020001, 32);
	static struct test_sin far = sin_make(0x0a090909);
	b1->ifa_netmask = nullptr;
	b1->ifa_dstaddr = (struct sockaddr *)&far;
	struct sockaddr_dl bl;
	memset(&bl, 0, sizeof(bl));
	bl.sdl_len = sizeof(bl);
	bl.sdl_family = AF_LINK;
	bl.sdl_index = b->if_index;
	enum { NONE = 0 };
	static const struct {
		uint32_t dst, gw, ifa;	// 0: not given
		bool ifp_b;
		int flags;
		int error;
		struct ifaddr **want;
		struct ifnet **want_ifp;
	} cases[] = {
		{0x0a010077, 0x0a010002, 0, true, 0, 0, nullptr, nullptr},		// b's own address
		{0x0c000001, 0, 0x0a010001, false, 0, 0, nullptr, nullptr},		// a1 named
		{0x0c000001, 0x0a090909, 0, false, RTF_GATEWAY, 0, nullptr, nullptr},	// b's far end
		{0x0a090909, 0x0a010001, 0, false, RTF_HOST, 0, nullptr, nullptr},	// host on b
		{0x0c000001, 0x0a01fffe, 0, false, RTF_GATEWAY, 0, nullptr, nullptr},	// a's network
		{0x0a010001, 0, 0, false, 0, 0, nullptr, nullptr},			// dst only
		{0x0c000001, 0x0d000001, 0, false, RTF_GATEWAY, ENETUNREACH, nullptr, nullptr},
	};
	struct ifaddr *wants[] = {b1, a1, b1, b1, a1, a1, nullptr};
	struct ifnet *want_ifps[] = {b, a, b, b, a, a, nullptr};
	for (int i = 0; i < (int)(sizeof(cases) / sizeof(cases[0])); i++) {
		const auto &c = cases[i];
		struct test_sin dst = sin_make(c.dst), gw = sin_make(c.gw), ia = sin_make(c.ifa);
		struct rt_addrinfo info;
		memset(&info, 0, sizeof(info));
		info.rti_info[RTAX_DST] = SA(&dst);
		if (c.gw != 0)
			info.rti_info[RTAX_GATEWAY] = SA(&gw);
		if (c.ifa != 0)
			info.rti_info[RTAX_IFA] = SA(&ia);
		if (c.ifp_b)
			info.rti_info[RTAX_IFP] = (const struct sockaddr *)&bl;
		info.rti_flags = c.flags;
		KT_EXPECT_EQ(rt_getifa(&info), c.error);
		KT_EXPECT(info.rti_ifa == wants[i]);
		KT_EXPECT(info.rti_ifp == want_ifps[i]);
	}
	if_detach(a);
	if_detach(b);
}

// A gateway route's MTU: one larger than its gateway's route takes the
// gateway's, unless locked; a smaller one or none is kept.
KTEST(route, a_gateway_routes_mtu_follows_its_gateways_unless_locked)
{
	net_boot();
	struct ifnet *ifp = route_if();
	(void)test_ifa(ifp, 0x0a000001, 8);
	struct test_sin gnet = sin_make(0x0a000000), gmask = sin_mask(8);
	struct rtentry *grt = nullptr;
	struct rt_addrinfo gi;
	memset(&gi, 0, sizeof(gi));
	struct test_sin gwself = sin_make(0x0a000001);
	gi.rti_info[RTAX_DST] = SA(&gnet);
	gi.rti_info[RTAX_GATEWAY] = SA(&gwself);
	gi.rti_info[RTAX_NETMASK] = SA(&gmask);
	KT_ASSERT_EQ(rtrequest1(RTM_ADD, &gi, &grt), 0);
	grt->rt_rmx.rmx_mtu = 1280;
	static const struct {
		uint32_t mtu, locks, want;
	} cases[] = {{1500, 0, 1280}, {1281, 0, 1280}, {1280, 0, 1280}, {1000, 0, 1000},
	    {0, 0, 0}, {1500, RTV_MTU, 1500}};
	for (const auto &c : cases) {
		struct test_sin dst = sin_make(0xc0a80000), mask = sin_mask(16), gw = sin_make(0x0a000002);
		struct rt_addrinfo info;
		memset(&info, 0, sizeof(info));
		info.rti_info[RTAX_DST] = SA(&dst);
		info.rti_info[RTAX_GATEWAY] = SA(&gw);
		info.rti_info[RTAX_NETMASK] = SA(&mask);
		info.rti_flags = RTF_GATEWAY | RTF_STATIC;
		struct rtentry *rt = nullptr;
		KT_ASSERT_EQ(rtrequest1(RTM_ADD, &info, &rt), 0);
		rt->rt_rmx.rmx_mtu = c.mtu;
		rt->rt_rmx.rmx_locks = c.locks;
		KT_ASSERT_EQ(rt_setgate(rt, SA(&gw)), 0);
		KT_EXPECT_EQ(rt->rt_rmx.rmx_mtu, c.want);
		KT_EXPECT(rt->rt_gwroute == grt);
		rtfree(rt);
		KT_ASSERT_EQ(rtrequest1(RTM_DELETE, &info, nullptr), 0);
	}
	rtfree(grt);
	KT_ASSERT_EQ(rtrequest1(RTM_DELETE, &gi, nullptr), 0);
	drain_msgs();
}

// Listener counts by family: every listener counts once in all and once in
// its own family's count (IPv4, IPv6, 7 and 33); a listener of another
// family only in all. A routing socket attached by a process counts the
// same way, takes the routing addresses and sees its own requests; one
// attached without a process is refused and counts nothing.
KTEST(rtsock, listener_counts_by_family_and_the_attach)
{
	net_boot();
	struct route_cb *cb = &route_info.ri_cb;
	static const struct {
		int af;
		int *count;
	} fams[] = {{AF_INET, &cb->ip_count}, {AF_INET6, &cb->ip6_count}, {7, &cb->iso_count},
	    {33, &cb->mpls_count}, {0, nullptr}, {AF_LINK, nullptr}};
	for (const auto &f : fams) {
		const struct route_cb before = *cb;
		rt_adjustcount(f.af, 2);
		KT_EXPECT_EQ(cb->any_count, before.any_count + 2);
		const int *counts[] = {&cb->ip_count, &cb->ip6_count, &cb->iso_count, &cb->mpls_count};
		const int *was[] = {&before.ip_count, &before.ip6_count, &before.iso_count,
		    &before.mpls_count};
		for (int k = 0; k < 4; k++)
			KT_EXPECT_EQ(*counts[k], *was[k] + (counts[k] == f.count ? 2 : 0));
		rt_adjustcount(f.af, -2);
		KT_EXPECT_EQ(memcmp(cb, &before, sizeof(before)), 0);
	}

	static struct socket so;
	memset(&so, 0, sizeof(so));
	so.so_uidinfo = &raw_ui;
	so.so_proto = routedomain.dom_protosw;
	const struct route_cb before = *cb;
	KT_EXPECT_EQ(route_usrreq_wrapper(&so, USRREQ_ATTACH, nullptr, (struct mbuf *)(intptr_t)AF_INET6,
	    nullptr, nullptr), EACCES);
	KT_EXPECT(so.so_pcb == nullptr);
	KT_EXPECT_EQ(memcmp(cb, &before, sizeof(before)), 0);
	const int error = route_usrreq_wrapper(&so, USRREQ_ATTACH, nullptr,
	    (struct mbuf *)(intptr_t)AF_INET6, nullptr, curlwp);
	KT_ASSERT_EQ(error, 0);
	struct rawcb *rp = (struct rawcb *)so.so_pcb;
	KT_ASSERT(rp != nullptr);
	KT_EXPECT_EQ(rp->rcb_proto.sp_family, AF_ROUTE);
	KT_EXPECT_EQ(rp->rcb_proto.sp_protocol, AF_INET6);
	KT_EXPECT(rp->rcb_laddr == &route_info.ri_src);
	KT_EXPECT(rp->rcb_faddr == &route_info.ri_dst);
	KT_EXPECT((so.so_options & SO_USELOOPBACK) != 0);
	KT_EXPECT_EQ(cb->any_count, before.any_count + 1);
	KT_EXPECT_EQ(cb->ip6_count, before.ip6_count + 1);
	KT_EXPECT_EQ(cb->ip_count, before.ip_count);
	raw_unlink(rp);
	rt_adjustcount(AF_INET6, -1);
	so.so_pcb = nullptr;
	kmem_free(rp, sizeof(*rp));
	sbrelease(&so.so_snd, &so);
	sbrelease(&so.so_rcv, &so);
}

// Detaching an interface deletes every route through it, those keyed
// after a route of another interface too; the other's routes stay.
KTEST(route, detach_deletes_each_route_of_the_interface_between_others)
{
	net_boot();
	struct ifnet *ifs[2];
	const char *names[2] = {"rda", "rdb"};
	for (int k = 0; k < 2; k++) {
		ifs[k] = if_alloc(IFT_ETHER);
		if_initname(ifs[k], names[k], 0);
		ifs[k]->if_flags = IFF_UP | IFF_BROADCAST;
		if_attach(ifs[k]);
		if_alloc_sadl(ifs[k]);
		(void)test_ifa(ifs[k], 0x0a010001 + 0x10000u * (uint32_t)k, 16);
	}
	for (uint32_t h = 1; h <= 6; h++) {
		struct test_sin dst = sin_make(0xc0a80000 + h);
		struct test_sin gw = sin_make(0x0a010009 + 0x10000u * ((h + 1) % 2));
		struct rt_addrinfo info;
		memset(&info, 0, sizeof(info));
		info.rti_info[RTAX_DST] = SA(&dst);
		info.rti_info[RTAX_GATEWAY] = SA(&gw);
		info.rti_flags = RTF_GATEWAY | RTF_HOST | RTF_STATIC;
		struct rtentry *rt = nullptr;
		KT_ASSERT_EQ(rtrequest1(RTM_ADD, &info, &rt), 0);
		KT_EXPECT(rt->rt_ifp == ifs[(h + 1) % 2]);
		rtfree(rt);
	}
	if_detach(ifs[0]);
	for (uint32_t h = 1; h <= 6; h++) {
		struct test_sin q = sin_make(0xc0a80000 + h);
		struct rtentry *rt = rtalloc1(SA(&q), 0);
		if (h % 2 == 1) {
			KT_EXPECT(rt == nullptr);
		} else {
			KT_EXPECT(rt != nullptr && rt->rt_ifp == ifs[1]);
		}
		if (rt != nullptr)
			rtfree(rt);
	}
	if_detach(ifs[1]);
	for (uint32_t h = 1; h <= 6; h++) {
		struct test_sin q = sin_make(0xc0a80000 + h);
		KT_EXPECT(rtalloc1(SA(&q), 0) == nullptr);
	}
}
