// The IPv6 fast-forwarding flow cache (gateway kernels only): flows keyed
// by source, destination and the header's first word, created after an
// ordinary forward, used from Ethernet input, aged twice a second.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/malloc.h"
#include "sys/pool.h"
#include "sys/intr.h"
#include "sys/mutex.h"
#include "sys/queue.h"
#include "sys/sysctl.h"
#include "sys/socketvar.h"
#include "lib/libkern/libkern.h"
#include "net/if.h"
#include "net/route.h"
#include "netinet6/in6.h"
#include "netinet6/ip6.h"
#include "netinet6/ip6_var.h"
#include "netinet6/ip6_flow.h"

// Keeps a bounded set of flow records, each linked both on a hash bucket and on one global list
// and holding a route cache of its own. ip6_forward calls ip6flow_create after a successful
// output; later packets with the same key leave through ip6flow_fastforward, which returns 0 for
// what it leaves to ordinary input. The slow timer adds each flow's counters to the global
// statistics and frees flows that are idle or have lost their route. ip6flow_poolinit has to run
// before flows can be made.
int ip6_maxflows = 256;
int ip6_hashsize = 64;
int ip6flow_inuse;

// The key is ip6f_dst, ip6f_src and ip6f_flow, the last kept as it lies in the header. The use,
// drop and forward counts run only since the last timer tick, which adds them up and zeroes them;
// ip6f_last_uses keeps the previous tick's uses for choosing a victim.
struct ip6flow {
	LIST_ENTRY(ip6flow) ip6f_list;
	LIST_ENTRY(ip6flow) ip6f_hash;
	struct in6_addr ip6f_dst;
	struct in6_addr ip6f_src;
	struct route_cache ip6f_ro;
	uint32_t ip6f_flow;
	uint64_t ip6f_uses;
	uint64_t ip6f_last_uses;
	uint64_t ip6f_dropped;
	uint64_t ip6f_forwarded;
	uint32_t ip6f_timer;
};

namespace {

LIST_HEAD(ip6flowhead, ip6flow);
struct ip6flowhead ip6flowlist;
struct ip6flowhead *ip6flowtable;
struct pool ip6flow_pool;
bool pool_ready;
// Slow-timer ticks (two a second) since the cache started.
uint32_t ip6flow_ticks;
constexpr uint32_t IP6FLOW_TIMER = 10;

// Sums the address words as they lie in memory, then folds them in with shifts of 0, 6, 12, 18, 24
// and 30 bits. The final mask picks a bucket evenly only if the size is a power of two: 64 buckets
// give & 63.
u_int
ip6flow_hash(const struct ip6_hdr *ip6)
{
	uint32_t src = 0, dst = 0;
	for (int i = 0; i < 4; i++) {
		uint32_t w;
		memcpy(&w, &ip6->ip6_src.s6_addr[4 * i], 4);
		src += w;
		memcpy(&w, &ip6->ip6_dst.s6_addr[4 * i], 4);
		dst += w;
	}
	uint32_t h = ip6->ip6_flow;
	for (int i = 0; i < 32; i += 6) {
		// The first round would shift by 32, which is undefined for a 32-bit value, so it adds
		// zero.
		h += i == 0 ? 0 : dst >> (32 - i);
		h += src >> i;
	}
	return h & (uint32_t)(ip6_hashsize - 1);
}

struct ip6flow *
ip6flow_lookup(const struct ip6_hdr *ip6)
{
	if (ip6flowtable == nullptr)
		return nullptr;
	struct ip6flow *f;
	LIST_FOREACH(f, &ip6flowtable[ip6flow_hash(ip6)], ip6f_hash) {
		if (in6_equal(&f->ip6f_dst, &ip6->ip6_dst) && in6_equal(&f->ip6f_src, &ip6->ip6_src) &&
		    f->ip6f_flow == ip6->ip6_flow)
			return f;
	}
	return nullptr;
}

void
ip6flow_addstats(struct ip6flow *f)
{
	struct rtentry *rt = rtcache_validate(&f->ip6f_ro);
	if (rt != nullptr)
		rt->rt_use += f->ip6f_uses;
	ip6_stat_set(IP6_STAT_FASTFORWARDFLOWS, (uint64_t)ip6flow_inuse);
	ip6_stat_add(IP6_STAT_CANTFORWARD, f->ip6f_dropped);
	ip6_stat_add(IP6_STAT_ODROPPED, f->ip6f_dropped);
	ip6_stat_add(IP6_STAT_TOTAL, f->ip6f_uses);
	ip6_stat_add(IP6_STAT_FORWARD, f->ip6f_forwarded);
	ip6_stat_add(IP6_STAT_FASTFORWARD, f->ip6f_forwarded);
}

void
ip6flow_unlink(struct ip6flow *f)
{
	// Both links go within one splnet section, so that Ethernet input cannot walk a half-removed
	// flow.
	const int s = splnet();
	LIST_REMOVE(f, ip6f_hash);
	LIST_REMOVE(f, ip6f_list);
	splx(s);
}

void
ip6flow_free(struct ip6flow *f)
{
	ip6flow_unlink(f);
	// Lowered before the statistics are added, since those publish this count as the number of
	// flows.
	ip6flow_inuse--;
	ip6flow_addstats(f);
	rtcache_free(&f->ip6f_ro);
	pool_put(&ip6flow_pool, f);
}

int
sysctl_net_inet6_ip6_maxflows(SYSCTLFN_ARGS)
{
	struct sysctlnode node = *rnode;
	int v = ip6_maxflows;
	// The write lands in a copy, so the live value changes only after sysctl_lookup has accepted
	// it.
	node.sysctl_data = &v;
	const int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	if (error || newp == nullptr)
		return error;
	ip6_maxflows = v;
	mutex_enter(softnet_lock);
	(void)ip6flow_reap(0);
	mutex_exit(softnet_lock);
	return 0;
}

int
sysctl_net_inet6_ip6_hashsize(SYSCTLFN_ARGS)
{
	struct sysctlnode node = *rnode;
	int v = ip6_hashsize;
	node.sysctl_data = &v;
	int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	if (error || newp == nullptr)
		return error;
	// Only powers of two pass: 64 & 63 is 0, while 48 & 47 is 32 and is refused.
	if (v <= 0 || (v & (v - 1)) != 0)
		return EINVAL;
	mutex_enter(softnet_lock);
	error = ip6flow_invalidate_all(v);
	mutex_exit(softnet_lock);
	return error;
}

} // namespace

// Also makes the table: IPv6's start-up calls this once.
void
ip6flow_poolinit(void)
{
	if (pool_ready)
		return;
	pool_init(&ip6flow_pool, sizeof(struct ip6flow), 0, 0, 0, "ip6flowpl", nullptr, IPL_NET);
	pool_ready = true;
	enum { NET = 4, INET6 = 24, IP6 = 41 };
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
	    CTLTYPE_INT, "maxflows", nullptr, sysctl_net_inet6_ip6_maxflows, 0, &ip6_maxflows, 0, NET,
	    INET6, IP6, CTL_CREATE, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
	    CTLTYPE_INT, "hashsize", nullptr, sysctl_net_inet6_ip6_hashsize, 0, &ip6_hashsize, 0, NET,
	    INET6, IP6, CTL_CREATE, CTL_EOL);
	(void)ip6flow_init(ip6_hashsize);
}

int
ip6flow_init(int size)
{
	if (size <= 0)
		return 1;
	auto *t = (struct ip6flowhead *)malloc(sizeof(struct ip6flowhead) * (size_t)size, M_RTABLE,
	    M_NOWAIT);
	if (t == nullptr)
		return 1;
	// The old table goes only after the new one is allocated, so a failure leaves it in use. Flows
	// still linked would be lost here, which is why ip6flow_invalidate_all frees them first.
	if (ip6flowtable != nullptr)
		free(ip6flowtable, M_RTABLE);
	ip6flowtable = t;
	for (int i = 0; i < size; i++)
		LIST_INIT(&ip6flowtable[i]);
	LIST_INIT(&ip6flowlist);
	ip6_hashsize = size;
	return 0;
}

// A return of 1 means output has taken the packet, even if it then failed, and the caller must not
// touch *mp again. On 0 the packet is still the caller's, unless *mp has become null because the
// realigning copy failed.
int
ip6flow_fastforward(struct mbuf **mp)
{
	struct mbuf *m = *mp;
	if (!ip6_forwarding || ip6flow_inuse == 0)
		return 0;
	if (m->m_len < (int)sizeof(struct ip6_hdr))
		return 0;
	if (m->m_flags & (M_BCAST | M_MCAST))
		return 0;
	if (((uintptr_t)mtod(m, char *) & 3) != 0) {
		m = m_copyup(m, sizeof(struct ip6_hdr), (max_linkhdr + 3) & ~3);
		if (m == nullptr) {
			*mp = nullptr;
			return 0;
		}
		*mp = m;
	}
	auto *ip6 = mtod(m, struct ip6_hdr *);
	if ((ip6_vfc(ip6) & IPV6_VERSION_MASK) != IPV6_VERSION)
		return 0;
	if (ip6->ip6_nxt == IPPROTO_HOPOPTS)
		return 0;
	struct ip6flow *f = ip6flow_lookup(ip6);
	if (f == nullptr)
		return 0;
	struct rtentry *rt = rtcache_validate(&f->ip6f_ro);
	if (rt == nullptr || rt->rt_ifp == nullptr || !(rt->rt_ifp->if_flags & IFF_UP))
		return 0;
	struct ifnet *ifp = rt->rt_ifp;
	// Packets too long or out of hops are left to the ordinary path, which answers with an ICMPv6
	// error; the header must therefore still be unchanged here.
	if ((u_long)m->m_pkthdr.len > ifp->if_mtu)
		return 0;
	if (ip6->ip6_hlim <= 1)
		return 0;
	ip6->ip6_hlim--;
	struct sockaddr_in6 dst;
	if ((rt->rt_flags & RTF_GATEWAY) && rt->rt_gateway != nullptr)
		memcpy(&dst, rt->rt_gateway, sizeof(dst));
	else
		sockaddr_in6_init(&dst, &f->ip6f_dst, 0, 0, 0);
	// Ten ticks at two a second keep an unused flow for about five seconds.
	f->ip6f_timer = ip6flow_ticks + IP6FLOW_TIMER;
	f->ip6f_uses++;
	if ((*ifp->if_output)(ifp, m, (const struct sockaddr *)&dst, rt) != 0)
		f->ip6f_dropped++;
	else
		f->ip6f_forwarded++;
	return 1;
}

// Prefers a flow without a valid route, then the one nearest expiry, then the one least used over
// this tick and the last. With just_one the record comes back unlinked but still counted in
// ip6flow_inuse, for the caller to refill or give back; otherwise records are freed until the
// limit is met.
struct ip6flow *
ip6flow_reap(int just_one)
{
	while (just_one || ip6flow_inuse > ip6_maxflows) {
		struct ip6flow *f, *victim = nullptr;
		LIST_FOREACH(f, &ip6flowlist, ip6f_list) {
			if (rtcache_validate(&f->ip6f_ro) == nullptr) {
				victim = f;
				break;
			}
			// The signed difference orders timers across the wrap: 5 minus 0xfffffffe is 7, so 5
			// counts as later.
			if (victim == nullptr || (int32_t)(f->ip6f_timer - victim->ip6f_timer) < 0 ||
			    (f->ip6f_timer == victim->ip6f_timer &&
				f->ip6f_uses + f->ip6f_last_uses <
				    victim->ip6f_uses + victim->ip6f_last_uses))
				victim = f;
		}
		if (victim == nullptr)
			return nullptr;
		ip6flow_unlink(victim);
		if (just_one) {
			ip6flow_addstats(victim);
			rtcache_free(&victim->ip6f_ro);
			return victim;
		}
		ip6flow_inuse--;
		ip6flow_addstats(victim);
		rtcache_free(&victim->ip6f_ro);
		pool_put(&ip6flow_pool, victim);
	}
	return nullptr;
}

void
ip6flow_create(struct route_cache *ro, const struct ip6_hdr *ip6)
{
	if (ip6_maxflows == 0 || ip6->ip6_nxt == IPPROTO_ICMPV6 || ip6flowtable == nullptr ||
	    !pool_ready)
		return;
	const struct sockaddr *dsa = ro != nullptr ? ro->ro_sa : nullptr;
	if (dsa == nullptr)
		return;
	struct ip6flow *f = ip6flow_lookup(ip6);
	if (f != nullptr) {
		ip6flow_unlink(f);
		ip6flow_addstats(f);
		rtcache_free(&f->ip6f_ro);
		f->ip6f_uses = f->ip6f_last_uses = f->ip6f_dropped = f->ip6f_forwarded = 0;
	} else if (ip6flow_inuse < ip6_maxflows) {
		f = (struct ip6flow *)pool_get(&ip6flow_pool, PR_NOWAIT);
		if (f == nullptr)
			return;
		ip6flow_inuse++;
		memset(f, 0, sizeof(*f));
	} else {
		f = ip6flow_reap(1);
		if (f == nullptr)
			return;
		memset(f, 0, sizeof(*f));
	}
	memset(&f->ip6f_ro, 0, sizeof(f->ip6f_ro));
	if (rtcache_setdst(&f->ip6f_ro, dsa) != 0 || rtcache_init(&f->ip6f_ro) == nullptr) {
		rtcache_free(&f->ip6f_ro);
		// Whether new, refreshed or reaped, the record is counted and on no list at this point, so
		// one way of undoing serves all three.
		ip6flow_inuse--;
		pool_put(&ip6flow_pool, f);
		return;
	}
	f->ip6f_dst = ip6->ip6_dst;
	f->ip6f_src = ip6->ip6_src;
	f->ip6f_flow = ip6->ip6_flow;
	f->ip6f_timer = ip6flow_ticks + IP6FLOW_TIMER;
	const int s = splnet();
	LIST_INSERT_HEAD(&ip6flowtable[ip6flow_hash(ip6)], f, ip6f_hash);
	LIST_INSERT_HEAD(&ip6flowlist, f, ip6f_list);
	splx(s);
}

void
ip6flow_slowtimo(void)
{
	mutex_enter(softnet_lock);
	ip6flow_ticks++;
	struct ip6flow *f, *n;
	for (f = LIST_FIRST(&ip6flowlist); f != nullptr; f = n) {
		n = LIST_NEXT(f, ip6f_list);
		if ((f->ip6f_timer != 0 && (int32_t)(ip6flow_ticks - f->ip6f_timer) >= 0) ||
		    rtcache_validate(&f->ip6f_ro) == nullptr) {
			ip6flow_free(f);
			continue;
		}
		f->ip6f_last_uses = f->ip6f_uses;
		ip6flow_addstats(f);
		f->ip6f_uses = f->ip6f_dropped = f->ip6f_forwarded = 0;
	}
	mutex_exit(softnet_lock);
}

int
ip6flow_invalidate_all(int new_size)
{
	struct ip6flow *f;
	while ((f = LIST_FIRST(&ip6flowlist)) != nullptr)
		ip6flow_free(f);
	return new_size != 0 ? ip6flow_init(new_size) : 0;
}
