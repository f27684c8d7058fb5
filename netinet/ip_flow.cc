// The IPv4 fast-forwarding flow cache (gateway kernels only): flows keyed
// by destination, source and type of service, made after an ordinary
// forward, used from Ethernet input, aged at every slow tick.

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
#include "sys/domain.h"
#include "sys/sysctl.h"
#include "sys/socketvar.h"
#include "lib/libkern/libkern.h"
#include "net/if.h"
#include "net/route.h"
#include "net/pfil.h"
#include "netinet/in.h"
#include "netinet/in_var.h"
#include "netinet/ip.h"
#include "netinet/ip_flow.h"
#include "netipsec/key.h"

// Only kernels with IPsec have policies to honour.
#pragma weak key_havesp

int ip_maxflows = 256;
// Must be a power of two, because ipflow_hash masks with ip_hashsize - 1, and must equal the
// length of ipflowtable; ipflow_init sets the two together.
int ip_hashsize = 64;
// Flows taken from the pool and not yet returned. Zero lets ipflow_fastforward leave early.
int ipflow_inuse;

// One cached forwarding decision. A linked flow is on ipflowlist and in one hash bucket, and its
// destination, source and type of service must not change meanwhile, since they chose the bucket.
struct ipflow {
	LIST_ENTRY(ipflow) ipf_list;
	LIST_ENTRY(ipflow) ipf_hash;
	struct in_addr ipf_dst;
	struct in_addr ipf_src;
	uint8_t	ipf_tos;
	struct route_cache ipf_ro;
	// Packets since the last slow tick; the tick reports the count, saves it in ipf_last_uses for
	// ipflow_reap and resets it.
	u_long	ipf_uses;
	u_long	ipf_last_uses;
	// This count and ipf_errors are reported only when the flow ends or is remade, so they build
	// up across ticks.
	u_long	ipf_dropped;
	u_long	ipf_errors;
	// An absolute deadline in slow ticks, not a countdown.
	u_int	ipf_timer;
};

namespace {

LIST_HEAD(ipflowhead, ipflow);
struct ipflowhead ipflowlist;
struct ipflowhead *ipflowtable;
struct pool ipflow_pool;
bool pool_ready;
// Slow ticks (two a second) a flow lives unused.
constexpr u_int IPFLOW_TIMER = 10;

u_int
ipflow_hash(const struct ip *ip)
{
	const uint32_t dst = ip->ip_dst.s_addr, src = ip->ip_src.s_addr;
	uint32_t h = ip->ip_tos;
	// The destination term is left out at i = 0, because shifting a 32-bit value by 32 is
	// undefined.
	for (int i = 0; i < 32; i += 6)
		h += (i == 0 ? 0 : dst >> (32 - i)) + (src >> i);
	return h & (uint32_t)(ip_hashsize - 1);
}

// A filter or an IPsec policy must see every packet: no flow is used or
// made while either exists.
bool
ipflow_bypassed(void)
{
	if (!TAILQ_EMPTY(&inet_pfil_hook.ph_in) || !TAILQ_EMPTY(&inet_pfil_hook.ph_out))
		return true;
	// key_havesp is weak, so its address is tested before it is called.
	return key_havesp != nullptr && (key_havesp(1) || key_havesp(2));
}

// Null marks the flow as unusable: ipflow_fastforward gives the packet back, ipflow_reap picks the
// flow first and ipflow_slowtimo frees it.
struct rtentry *
ipflow_route(const struct ipflow *f)
{
	struct rtentry *rt = rtcache_validate(&f->ipf_ro);
	if (rt == nullptr || !(rt->rt_flags & RTF_UP) || rt->rt_ifp == nullptr ||
	    !(rt->rt_ifp->if_flags & IFF_UP))
		return nullptr;
	return rt;
}

void
ipflow_unlink(struct ipflow *f)
{
	// At splnet a network interrupt on this CPU cannot walk the lists while they are half changed.
	const int s = splnet();
	LIST_REMOVE(f, ipf_hash);
	LIST_REMOVE(f, ipf_list);
	splx(s);
}

void
ipflow_link(struct ipflow *f)
{
	// Only the fields that ipflow_hash reads are filled in, so the flow's own key must be set
	// before it is linked.
	struct ip key = {};
	key.ip_tos = f->ipf_tos;
	key.ip_src = f->ipf_src;
	key.ip_dst = f->ipf_dst;
	const int s = splnet();
	LIST_INSERT_HEAD(&ipflowtable[ipflow_hash(&key)], f, ipf_hash);
	LIST_INSERT_HEAD(&ipflowlist, f, ipf_list);
	splx(s);
}

int
sysctl_net_inet_ip_maxflows(SYSCTLFN_ARGS)
{
	struct sysctlnode node = *rnode;
	node.sysctl_data = &ip_maxflows;
	const int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	if (error != 0 || newp == nullptr)
		return error;
	// A lowered limit takes effect at once: the surplus flows are pruned here.
	mutex_enter(softnet_lock);
	ipflow_prune();
	mutex_exit(softnet_lock);
	return 0;
}

int
sysctl_net_inet_ip_hashsize(SYSCTLFN_ARGS)
{
	struct sysctlnode node = *rnode;
	// The request lands in a copy, so a refused size never reaches ip_hashsize while the old table
	// is in use.
	int v = ip_hashsize;
	node.sysctl_data = &v;
	int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	if (error != 0 || newp == nullptr)
		return error;
	// A power of two shares no bit with its predecessor: 64 & 63 is 0 and passes, 48 & 47 is 32
	// and is refused.
	if (v <= 0 || (v & (v - 1)) != 0)
		return EINVAL;
	mutex_enter(softnet_lock);
	error = ipflow_invalidate_all(v);
	mutex_exit(softnet_lock);
	return error;
}

} // namespace

// The init routine of the switch entry: the pool, the nodes and the table.
void
ipflow_poolinit(void)
{
	if (pool_ready)
		return;
	// Should the table allocation at the end fail, ipflowtable stays null, and lookup and creation
	// both check for that.
	pool_init(&ipflow_pool, sizeof(struct ipflow), 0, 0, 0, "ipflowpl", nullptr, IPL_NET);
	pool_ready = true;
	// Fixed numbers, so programs need not look the nodes up by name.
	enum { NET = 4, INET = 2, IP = 0, IPCTL_MAXFLOWS = 13, IPCTL_HASHSIZE = 19 };
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
	    CTLTYPE_INT, "maxflows", nullptr, sysctl_net_inet_ip_maxflows, 0, &ip_maxflows, 0, NET,
	    INET, IP, IPCTL_MAXFLOWS, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
	    CTLTYPE_INT, "hashsize", nullptr, sysctl_net_inet_ip_hashsize, 0, &ip_hashsize, 0, NET,
	    INET, IP, IPCTL_HASHSIZE, CTL_EOL);
	(void)ipflow_init(ip_hashsize);
}

int
ipflow_init(int size)
{
	if (size <= 0)
		return 1;
	// The new table is obtained before the old one is released, so a failure leaves the cache as
	// it was. The list resets below would lose flows still linked, which is why
	// ipflow_invalidate_all empties the cache first.
	auto *t = (struct ipflowhead *)malloc(sizeof(struct ipflowhead) * (size_t)size, M_RTABLE,
	    M_NOWAIT);
	if (t == nullptr)
		return 1;
	if (ipflowtable != nullptr)
		free(ipflowtable, M_RTABLE);
	ipflowtable = t;
	ip_hashsize = size;
	LIST_INIT(&ipflowlist);
	for (int i = 0; i < size; i++)
		LIST_INIT(&ipflowtable[i]);
	return 0;
}

struct ipflow *
ipflow_lookup(const struct ip *ip)
{
	if (ipflowtable == nullptr)
		return nullptr;
	struct ipflow *f;
	// The protocol is not part of the key: TCP and UDP between the same hosts with the same type
	// of service share a flow.
	LIST_FOREACH(f, &ipflowtable[ipflow_hash(ip)], ipf_hash) {
		if (f->ipf_dst.s_addr == ip->ip_dst.s_addr && f->ipf_src.s_addr == ip->ip_src.s_addr &&
		    f->ipf_tos == ip->ip_tos)
			return f;
	}
	return nullptr;
}

// RFC 1141 on the stored bytes: the TTL is the high byte of its word, so
// in the little-endian view of the checksum field the change is one unit,
// with the end-around carry folded in.
void
ipflow_decttl(struct ip *ip)
{
	ip->ip_ttl--;
	uint8_t b[2];
	memcpy(b, &ip->ip_sum, 2);
	u_int v = (u_int)b[0] | (u_int)b[1] << 8;
	// For example, 0x1234 becomes 0x1235, 0xfffe becomes 0 and 0xffff becomes 1.
	v = v >= 0xfffe ? v + 2 - 0x10000 : v + 1;
	b[0] = (uint8_t)v;
	b[1] = (uint8_t)(v >> 8);
	memcpy(&ip->ip_sum, b, 2);
}

// Returns 1 when the packet has been consumed and 0 when the caller keeps it. The checks that
// return 0 all come before the first change to the packet, so the ordinary path gets it intact.
int
ipflow_fastforward(struct mbuf *m)
{
	if (!ipforwarding || ipflow_inuse == 0 || ipflow_bypassed())
		return 0;
	if (m->m_len < (int)sizeof(struct ip) || (m->m_flags & (M_BCAST | M_MCAST)))
		return 0;
	// An unaligned header is worked on in this copy and written back once the TTL has changed.
	struct ip copy;
	const bool aligned = ((uintptr_t)mtod(m, char *) & 3) == 0;
	struct ip *ip = aligned ? mtod(m, struct ip *) : &copy;
	if (!aligned)
		memcpy(&copy, mtod(m, const void *), sizeof(copy));
	// Version 4 with five header words, so packets with options take the ordinary path.
	if (ip->ip_vhl != 0x45)
		return 0;
	const u_int iplen = ntohs(ip->ip_len);
	if (iplen < sizeof(struct ip) || iplen > (u_int)m->m_pkthdr.len)
		return 0;
	struct ipflow *f = ipflow_lookup(ip);
	if (f == nullptr)
		return 0;
	const struct ifnet *rcvif = m->m_pkthdr.rcvif;
	const int csum = m->m_pkthdr.csum_flags;
	// The hardware's verdict counts only if the interface has the check enabled and this packet
	// carries the flag.
	if (rcvif != nullptr && (rcvif->if_csum_flags_rx & M_CSUM_IPv4) && (csum & M_CSUM_IPv4)) {
		if (csum & M_CSUM_IPv4_BAD)
			return 0;
	} else {
		// Over the header itself, so an unaligned one is summed too.
		if (in_cksum(m, sizeof(struct ip)) != 0)
			return 0;
	}
	struct rtentry *rt = ipflow_route(f);
	if (rt == nullptr)
		return 0;
	struct ifnet *ifp = rt->rt_ifp;
	// Packets that would need fragmenting or whose TTL runs out are left to the ordinary path.
	if ((u_long)m->m_pkthdr.len > ifp->if_mtu || ip->ip_ttl <= 1)
		return 0;
	// From here on the packet is altered, so 0 may no longer be returned.
	m->m_pkthdr.csum_flags = 0;
	ipflow_decttl(ip);
	if (!aligned)
		memcpy(mtod(m, void *), &copy, sizeof(copy));
	// Cuts link padding: a 40-byte datagram in a 46-byte payload gives m_adj a count of -6, which
	// trims the tail.
	if ((u_int)m->m_pkthdr.len > iplen) {
		if (m->m_next == nullptr) {
			m->m_len = (int)iplen;
			m->m_pkthdr.len = (int)iplen;
		} else {
			m_adj(m, (int)iplen - m->m_pkthdr.len);
		}
	}
	f->ipf_uses++;
	// Each use moves the deadline on; ten ticks at two a second allow five idle seconds.
	f->ipf_timer = pfslowtimo_now + IPFLOW_TIMER;
	const struct sockaddr *dst = (rt->rt_flags & RTF_GATEWAY) && rt->rt_gateway != nullptr ?
	    rt->rt_gateway : f->ipf_ro.ro_sa;
	// The output routine takes over the mbuf whatever it returns, so an error is only counted.
	const int error = (*ifp->if_output)(ifp, m, dst, rt);
	if (error == ENOBUFS)
		f->ipf_dropped++;
	else if (error != 0)
		f->ipf_errors++;
	return 1;
}

void
ipflow_addstats(struct ipflow *f)
{
	// Has to run before rtcache_free, since it credits the route. ipf_uses holds only what the
	// slow timer has not yet reported, so no packet is counted twice.
	struct rtentry *rt = rtcache_validate(&f->ipf_ro);
	if (rt != nullptr)
		rt->rt_use += f->ipf_uses;
	ip_stat_add(IP_STAT_CANTFORWARD, f->ipf_errors + f->ipf_dropped);
	ip_stat_add(IP_STAT_TOTAL, f->ipf_uses);
	ip_stat_add(IP_STAT_FORWARD, f->ipf_uses);
	ip_stat_add(IP_STAT_FASTFORWARD, f->ipf_uses);
}

void
ipflow_free(struct ipflow *f)
{
	ipflow_unlink(f);
	ipflow_addstats(f);
	rtcache_free(&f->ipf_ro);
	ipflow_inuse--;
	pool_put(&ipflow_pool, f);
}

// With just_one set, the victim comes back unlinked and without its route but still counted in
// ipflow_inuse, ready for reuse. Otherwise flows go back to the pool until the count fits
// ip_maxflows, and the result is null.
struct ipflow *
ipflow_reap(bool just_one)
{
	while (just_one || ipflow_inuse > ip_maxflows) {
		struct ipflow *f, *victim = nullptr;
		LIST_FOREACH(f, &ipflowlist, ipf_list) {
			if (ipflow_route(f) == nullptr) {
				victim = f;
				break;
			}
			// The oldest, and of those the least used; the first met
			// stays the choice on a tie.
			if (victim == nullptr || (int)(f->ipf_timer - victim->ipf_timer) < 0 ||
			    (f->ipf_timer == victim->ipf_timer &&
				f->ipf_uses + f->ipf_last_uses <
				    victim->ipf_uses + victim->ipf_last_uses))
				victim = f;
		}
		if (victim == nullptr)
			return nullptr;
		ipflow_unlink(victim);
		ipflow_addstats(victim);
		rtcache_free(&victim->ipf_ro);
		if (just_one)
			return victim;
		ipflow_inuse--;
		pool_put(&ipflow_pool, victim);
	}
	return nullptr;
}

void
ipflow_prune(void)
{
	(void)ipflow_reap(false);
}

void
ipflow_create(const struct route_cache *ro, struct mbuf *m)
{
	if (ip_maxflows == 0 || ipflowtable == nullptr || !pool_ready || ipflow_bypassed())
		return;
	if (m == nullptr || m->m_len < (int)sizeof(struct ip))
		return;
	struct ip ip;
	memcpy(&ip, mtod(m, const void *), sizeof(ip));
	if (ip.ip_p == IPPROTO_ICMP)
		return;
	struct ipflow *f = ipflow_lookup(&ip);
	if (f != nullptr) {
		// A flow with this key is remade around the new route, so it leaves the lists and settles
		// its counters first.
		ipflow_unlink(f);
		ipflow_addstats(f);
		rtcache_free(&f->ipf_ro);
		f->ipf_uses = f->ipf_last_uses = f->ipf_dropped = f->ipf_errors = 0;
	} else if (ipflow_inuse < ip_maxflows) {
		f = (struct ipflow *)pool_get(&ipflow_pool, PR_NOWAIT);
		if (f == nullptr)
			return;
		ipflow_inuse++;
		memset(f, 0, sizeof(*f));
	} else {
		// At the limit a victim's memory is reused, so ipflow_inuse does not change.
		f = ipflow_reap(true);
		if (f == nullptr)
			return;
		memset(f, 0, sizeof(*f));
	}
	memset(&f->ipf_ro, 0, sizeof(f->ipf_ro));
	rtcache_copy(&f->ipf_ro, ro);
	f->ipf_dst = ip.ip_dst;
	f->ipf_src = ip.ip_src;
	f->ipf_tos = ip.ip_tos;
	f->ipf_timer = pfslowtimo_now + IPFLOW_TIMER;
	ipflow_link(f);
}

void
ipflow_slowtimo(void)
{
	mutex_enter(softnet_lock);
	struct ipflow *f, *n;
	for (f = LIST_FIRST(&ipflowlist); f != nullptr; f = n) {
		// The successor is read first because ipflow_free returns f to the pool.
		n = LIST_NEXT(f, ipf_list);
		// The signed difference survives a wrap of the tick counter: a deadline set at 0xfffffffe
		// is 8, and at 0xffffffff the difference is -9, so not yet due.
		if ((f->ipf_timer != 0 && (int)(pfslowtimo_now - f->ipf_timer) >= 0) || ipflow_route(f) == nullptr) {
			ipflow_free(f);
			continue;
		}
		f->ipf_last_uses = f->ipf_uses;
		struct rtentry *rt = rtcache_validate(&f->ipf_ro);
		if (rt != nullptr)
			rt->rt_use += f->ipf_uses;
		ip_stat_add(IP_STAT_TOTAL, f->ipf_uses);
		ip_stat_add(IP_STAT_FORWARD, f->ipf_uses);
		ip_stat_add(IP_STAT_FASTFORWARD, f->ipf_uses);
		f->ipf_uses = 0;
	}
	mutex_exit(softnet_lock);
}

// Empties the cache, then builds a table of the given size; a size of 0 keeps the present table.
int
ipflow_invalidate_all(int size)
{
	const int s = splnet();
	struct ipflow *f;
	while ((f = LIST_FIRST(&ipflowlist)) != nullptr)
		ipflow_free(f);
	splx(s);
	return size != 0 ? ipflow_init(size) : 0;
}
