// The neighbour cache: host routes carrying a neighbour entry, created and
// destroyed through the address route hook, resolution of link-layer
// addresses for output with packets held meanwhile, each entry's state
// machine on its own timer, learning from ND messages, and the
// per-interface ND record.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/mutex.h"
#include "sys/socketvar.h"
#include "sys/syslog.h"
#include "sys/time.h"
#include "sys/timevar.h"
#include "sys/arc4random.h"
#include "lib/libkern/libkern.h"
#include "net/if.h"
#include "net/if_dl.h"
#include "net/radix.h"
#include "net/route.h"
#include "netinet6/in6.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6_var.h"
#include "netinet6/icmp6.h"
#include "netinet6/scope6_var.h"
#include "netinet6/nd6.h"

// Keeps IPv6 neighbours resolved by moving each one between states: nd6_output starts a
// resolution, nd6_llinfo_timer advances or ends it, and nd6_cache_lladdr completes it from
// received messages. A cache entry is a route and an llinfo_nd6 record that point at each other.
// nd6_rtrequest allocates and frees the record, so the rest of the code removes an entry by
// deleting its route. Records share one circular list, most recently used first. nd6_lookup hands
// back routes without a reference for the caller, so a pointer is good only until something may
// delete the route.
int nd6_prune = 1;
// Seconds an entry stays in NBR_DELAY after a packet used a stale address, before the first probe
// goes out.
int nd6_delay = 5;
// Limit on probes to a neighbour whose address is already known; nd6_mmaxtries is the limit while
// the address is still unknown.
int nd6_umaxtries = 3;
int nd6_mmaxtries = 3;
int nd6_useloopback = 1;
// Unforced hints an entry accepts. At 0, the first unforced call in nd6_nud_hint already exceeds
// the limit, so only forced hints refresh an entry.
int nd6_maxnudhint = 0;
// Seconds a stale entry is kept unused, 86400 or one day.
int nd6_gctimer = 60 * 60 * 24;
// Packets held per unresolved neighbour; at 1, a new packet displaces the one waiting.
int nd6_maxqueuelen = 1;
int nd6_debug = 0;
int nd6_maxndopt = 10;
// Seconds between new draws of the randomized reachable time, counted down in steps of 3600 by
// nd6_slowtimo.
int nd6_recalc_reachtm_interval = 60 * 120;
int nd6_inuse, nd6_allocated, nd6_defifindex;
struct ifnet *nd6_defifp;

// The interface for link-local destinations when no router is known; it
// also names the default zones.
int
nd6_setdefaultiface(int ifindex)
{
	// The range test comes before the array is indexed. Index 0 is accepted and means no default
	// interface.
	if (ifindex < 0 || (u_int)ifindex > if_index ||
	    (ifindex != 0 && ifindex2ifnet[ifindex] == nullptr))
		return EINVAL;
	// Index and pointer change together, and the default zones are recomputed only on a real
	// change. nd6_purge passes 0 for a departing interface so that nd6_defifp does not outlive it.
	if (nd6_defifindex != ifindex) {
		nd6_defifindex = ifindex;
		nd6_defifp = ifindex != 0 ? ifindex2ifnet[ifindex] : nullptr;
		scope6_setdefault(nd6_defifp);
	}
	return 0;
}
// List sentinel, linked to itself while the list is empty. It is never a real entry, so insertion
// and removal need no null checks; ln_next is the most recently used entry and ln_prev the least.
struct llinfo_nd6 llinfo_nd6 = {&llinfo_nd6, &llinfo_nd6, nullptr, nullptr, 0, 0, 0, 0, 0, {}};

namespace {

bool nd6_init_done;
callout_t nd6_slowtimo_ch, nd6_timer_ch;

// Room for any link-layer address the route's gateway may learn later.
constexpr int ND6_SDL_SPACE = 128;

// Runs hourly and redraws each interface's reachable time when its countdown ends. With an
// interval of 7200, the countdown goes 7200, 3600, 0, so a redraw comes every second run. A
// freshly attached record starts at 0 and is redrawn on the first run.
void
nd6_slowtimo(void *)
{
	mutex_enter(softnet_lock);
	callout_reset(&nd6_slowtimo_ch, 3600 * hz, nd6_slowtimo, nullptr);
	struct ifnet *ifp;
	IFNET_FOREACH(ifp)
	{
		struct nd6_ifdata *nd = nd6_ifinfo(ifp);
		if (nd == nullptr)
			continue;
		nd->recalc_timer -= 3600;
		if (nd->recalc_timer <= 0) {
			nd->recalc_timer = nd6_recalc_reachtm_interval;
			nd->reachable_time = nd6_compute_reachable(nd->base_reachable_time);
		}
	}
	mutex_exit(softnet_lock);
}

// The entry must be on the list: both neighbours are written through without a check. Clearing its
// own links means a second unlink would dereference null.
void
ln_unlink(struct llinfo_nd6 *ln)
{
	ln->ln_next->ln_prev = ln->ln_prev;
	ln->ln_prev->ln_next = ln->ln_next;
	ln->ln_next = ln->ln_prev = nullptr;
}

void
ln_insert_head(struct llinfo_nd6 *ln)
{
	// The old first entry is read from the sentinel twice, so the sentinel's ln_next has to be
	// overwritten last.
	ln->ln_next = llinfo_nd6.ln_next;
	ln->ln_prev = &llinfo_nd6;
	llinfo_nd6.ln_next->ln_prev = ln;
	llinfo_nd6.ln_next = ln;
}

// An entry with no timer that is past resolution stays until its route is deleted. The state test
// matters because a new or incomplete entry may also have a zero expiry and yet must not count as
// permanent.
bool
ln_permanent(const struct llinfo_nd6 *ln)
{
	return ln->ln_expiry == 0 && ln->ln_state > NBR_INCOMPLETE;
}

struct sockaddr_dl *
gw_sdl(struct rtentry *rt)
{
	return (struct sockaddr_dl *)rt->rt_gateway;
}

const struct in6_addr *
rt_key6(const struct rtentry *rt)
{
	return &((const struct sockaddr_in6 *)rt_getkey(rt))->sin6_addr;
}

// True for a route that is itself a neighbour: it carries a record, does not point at a router,
// and has a link-layer gateway. Callers rely on this before casting rt_llinfo and rt_gateway.
bool
proper_entry(const struct rtentry *rt)
{
	return (rt->rt_flags & (RTF_LLINFO | RTF_GATEWAY)) == RTF_LLINFO && rt->rt_llinfo != nullptr &&
	    rt->rt_gateway != nullptr && rt->rt_gateway->sa_family == AF_LINK;
}

void
free_chain(struct mbuf *m)
{
	while (m != nullptr) {
		// The successor is read before the packet is freed, and the link is cleared so that
		// m_freem gets a single packet.
		struct mbuf *n = m->m_nextpkt;
		m->m_nextpkt = nullptr;
		m_freem(m);
		m = n;
	}
}

void nd6_llinfo_timer(void *);

} // namespace

// Takes milliseconds and returns seconds, spread at random so that neighbours do not expire in
// step. For 30000, base / 1024 is 29, giving a fixed part of 14848 and a random part from 0 to
// 29696, so the result lies between 14 and 44 seconds. A base below 1024 yields 0.
uint32_t
nd6_compute_reachable(uint32_t base)
{
	return (512 * (base / 1024) + (_arc4random() & (base & ~1023u))) / 1000;
}

void
nd6_init(void)
{
	// A repeated call must not initialize callouts that are already pending, so it only logs.
	if (nd6_init_done) {
		log(LOG_NOTICE, "nd6_init called more than once(ignored)\n");
		return;
	}
	nd6_init_done = true;
	callout_init(&nd6_slowtimo_ch, 0x100);
	callout_init(&nd6_timer_ch, 0x100);
	callout_reset(&nd6_slowtimo_ch, 3600 * hz, nd6_slowtimo, nullptr);
	callout_reset(&nd6_timer_ch, hz, nd6_timer, nullptr);
}

// Returns null for a null interface or one without IPv6 data attached; callers test for it or fall
// back to a retransmit time of 1000 ms.
struct nd6_ifdata *
nd6_ifinfo(const struct ifnet *ifp)
{
	if (ifp == nullptr)
		return nullptr;
	const struct in6_ifextra *x = (const struct in6_ifextra *)ifp->if_afdata[AF_INET6];
	return x != nullptr ? x->nd_ifinfo : nullptr;
}

// Allocates without sleeping, so it can return null. The caller owns the record and releases it
// with nd6_ifdetach. Fields not set here, such as recalc_timer and link_mtu, start at zero.
struct nd6_ifdata *
nd6_ifattach(struct ifnet *ifp)
{
	struct nd6_ifdata *nd = (struct nd6_ifdata *)malloc(sizeof(*nd), M_IFADDR, M_NOWAIT | M_ZERO);
	if (nd == nullptr)
		return nullptr;
	nd->initialized = 1;
	nd->cur_hop_limit = IPV6_DEFHLIM;
	// The base and retransmit times are in milliseconds, while reachable_time is in seconds. Code
	// that arms timers therefore divides retrans_timer by 1000 but multiplies reachable_time by hz
	// directly.
	nd->base_reachable_time = 30000;
	nd->reachable_time = nd6_compute_reachable(nd->base_reachable_time);
	nd->retrans_timer = 1000;
	nd->nd_flags = NDIF_DO_NUD | NDIF_ACCEPT_RA;
	switch (ifp->if_type) {
	case IN6_IFT_ARCNET:
		// The IPv6 limit for these media is the smaller of the device MTU and a fixed ceiling: an
		// FDDI device set to 4500 gets 4352, one set to 1500 keeps 1500.
		nd->max_mtu = (uint32_t)min((uint64_t)ifp->if_mtu, (uint64_t)60480);
		break;
	case IN6_IFT_FDDI:
		nd->max_mtu = (uint32_t)min((uint64_t)ifp->if_mtu, (uint64_t)4352);
		break;
	default:
		nd->max_mtu = (uint32_t)ifp->if_mtu;
		break;
	}
	return nd;
}

void
nd6_ifdetach(struct nd6_ifdata *nd)
{
	if (nd != nullptr)
		free(nd, M_IFADDR);
}

void
nd6_setmtu(struct ifnet *ifp)
{
	struct nd6_ifdata *nd = nd6_ifinfo(ifp);
	if (nd == nullptr)
		return;
	// The old limit is kept so that the warning below appears only when the MTU crosses under the
	// IPv6 minimum, not on each later change that stays below it.
	const u_long old = nd->max_mtu;
	switch (ifp->if_type) {
	case IN6_IFT_ARCNET:
		nd->max_mtu = (uint32_t)min((uint64_t)ifp->if_mtu, (uint64_t)60480);
		break;
	case IN6_IFT_FDDI:
		nd->max_mtu = (uint32_t)min((uint64_t)ifp->if_mtu, (uint64_t)4352);
		break;
	default:
		nd->max_mtu = (uint32_t)ifp->if_mtu;
		break;
	}
	if (old >= IPV6_MMTU && nd->max_mtu < IPV6_MMTU)
		log(LOG_NOTICE, "nd6_setmtu0: new link MTU on %s (%lu) is too small for IPv6 which needs %lu\n",
		    ifp->if_xname, (u_long)nd->max_mtu, (u_long)IPV6_MMTU);
}

// Tells which interface types resolve neighbours. For the others, nd6_output sends at once without
// an entry, and nd6_rtrequest refuses to make one for a cloned route.
int
nd6_need_cache(const struct ifnet *ifp)
{
	switch (ifp->if_type) {
	case IFT_ETHER:
	case IN6_IFT_FDDI:
	case IN6_IFT_PPP:
	case IN6_IFT_ARCNET:
	case IN6_IFT_GIF:
	case IFT_IEEE1394:
	case IN6_IFT_TUNNEL:
	case IN6_IFT_CARP:
		return 1;
	default:
		return 0;
	}
}

// Without NDIF_ACCEPT_RA the answer is no, whatever else is set. With it, NDIF_OVERRIDE_RA makes
// the interface ignore the global ip6_accept_rtadv; otherwise the global decides.
int
nd6_accepts_rtadv(const struct nd6_ifdata *nd)
{
	if ((nd->nd_flags & NDIF_ACCEPT_RA) == 0)
		return 0;
	if (nd->nd_flags & NDIF_OVERRIDE_RA)
		return 1;
	return ip6_accept_rtadv != 0;
}

// Arms the entry's timer, or stops it for negative ticks, and keeps ln_expiry in step, as seconds
// of uptime. Since ln_permanent reads ln_expiry, stopping the timer of an entry past
// NBR_INCOMPLETE makes it permanent. Zero ticks still arms the timer and hands the work to
// nd6_llinfo_timer instead of doing it in the caller.
void
nd6_llinfo_settimer(struct llinfo_nd6 *ln, long ticks)
{
	const int s = splsoftnet();
	if (ticks < 0) {
		ln->ln_expiry = 0;
		callout_stop(&ln->ln_timer);
	} else {
		// Zero means no timer: an entry armed in the first second is not
		// taken for a permanent one.
		ln->ln_expiry = (uint32_t)(time_uptime + ticks / hz);
		if (ln->ln_expiry == 0)
			ln->ln_expiry = 1;
		callout_reset(&ln->ln_timer, (int)ticks, nd6_llinfo_timer, ln);
	}
	splx(s);
}

// Finds the neighbour entry for an address and, with create set and an interface given, adds a
// host route when there is none. The route comes back without a reference, so callers that store
// it, such as nd6_output, must add their own. Null means no usable entry, including one that
// belongs to a different interface.
struct rtentry *
nd6_lookup(const struct in6_addr *addr, int create, struct ifnet *ifp)
{
	struct sockaddr_in6 sin6;
	sockaddr_in6_init(&sin6, addr, 0, 0, 0);
	struct rtentry *rt = rtalloc1((const struct sockaddr *)&sin6, create);
	if (rt != nullptr && (rt->rt_flags & RTF_LLINFO) == 0) {
		// A covering route that is not a neighbour (the default route,
		// say) must not stand in for one.
		if (create) {
			rtfree(rt);
			rt = nullptr;
		}
	}
	if (rt == nullptr) {
		if (!create || ifp == nullptr)
			return nullptr;
		// The new route borrows the interface address best suited to the destination; with no such
		// address on the interface, no entry can be made.
		struct ifaddr *ifa = ifaof_ifpforaddr((const struct sockaddr *)&sin6, ifp);
		if (ifa == nullptr)
			return nullptr;
		struct sockaddr_in6 all1;
		struct in6_addr ones;
		// An all-ones mask limits the route to this single address.
		memset(&ones, 0xff, sizeof(ones));
		sockaddr_in6_init(&all1, &ones, 0, 0, 0);
		struct rt_addrinfo info;
		memset(&info, 0, sizeof(info));
		info.rti_info[RTAX_DST] = (const struct sockaddr *)&sin6;
		info.rti_info[RTAX_GATEWAY] = ifa->ifa_addr;
		info.rti_info[RTAX_NETMASK] = (const struct sockaddr *)&all1;
		info.rti_flags = (ifa->ifa_flags & ~RTF_CLONING) | RTF_HOST | RTF_LLINFO;
		info.rti_ifa = ifa;
		info.rti_ifp = ifp;
		if (rtrequest1(RTM_ADD, &info, &rt) != 0 || rt == nullptr)
			return nullptr;
		// The add hook leaves a new record in NBR_REACHABLE with no timer, which counts as
		// permanent. Resetting it to NBR_NONE makes the first packet start a resolution.
		struct llinfo_nd6 *ln = (struct llinfo_nd6 *)rt->rt_llinfo;
		if (ln != nullptr)
			ln->ln_state = NBR_NONE;
	}
	// Drops the reference taken by rtalloc1 or rtrequest1. This happens before the checks, so the
	// failure return does not leak one.
	rt->rt_refcnt--;
	if ((rt->rt_flags & RTF_GATEWAY) || (rt->rt_flags & RTF_LLINFO) == 0 ||
	    rt->rt_gateway == nullptr || rt->rt_gateway->sa_family != AF_LINK ||
	    rt->rt_llinfo == nullptr ||
	    (ifp != nullptr && (rt->rt_ifa == nullptr || rt->rt_ifa->ifa_ifp != ifp))) {
		if (create && nd6_debug)
			log(LOG_DEBUG, "nd6_lookup: failed to lookup %s (if = %s)\n", ip6_sprintf(addr),
			    ifp != nullptr ? ifp->if_xname : "unspec");
		return nullptr;
	}
	return rt;
}

// Decides whether an address is directly reachable on the interface, trying the cheap evidence
// first and the neighbour cache last. It passes create as 0, so asking never adds an entry.
int
nd6_is_addr_neighbor(const struct sockaddr_in6 *addr, struct ifnet *ifp)
{
	if (in6_is_linklocal(&addr->sin6_addr)) {
		// Works on a copy, because recovering the scope rewrites the address. A link-local address
		// is a neighbour only if its zone equals the interface's zone.
		struct sockaddr_in6 a = *addr;
		if (sa6_recoverscope(&a) != 0)
			return 0;
		struct in6_addr b = a.sin6_addr;
		uint32_t zone = 0;
		if (in6_setscope(&b, ifp, &zone) != 0)
			return 0;
		return a.sin6_scope_id == zone ? 1 : 0;
	}
	if (in6ifa_ifplocaladdr(ifp, &addr->sin6_addr) != nullptr)
		return 1;
	// Advertised on-link prefixes count even where no address was made.
	for (const struct nd_prefix *pr = nd_prefix_list; pr != nullptr; pr = pr->next) {
		if (pr->ifp != ifp || !pr->onlink)
			continue;
		struct in6_addr m;
		// Only bits under the mask are compared: with a prefix length of 64 the last eight bytes
		// of the address have no influence.
		in6_prefixlen2mask(&m, pr->plen);
		bool in = true;
		for (int i = 0; i < 16 && in; i++)
			in = ((pr->prefix.s6_addr[i] ^ addr->sin6_addr.s6_addr[i]) & m.s6_addr[i]) == 0;
		if (in)
			return 1;
	}
	// A host that knows no router treats each destination as on-link on the default interface,
	// since it has nowhere else to send the packet.
	if (!ip6_forwarding && nd_defrouter_list == nullptr && nd6_defifindex != 0 &&
	    ifp->if_index == (u_int)nd6_defifindex)
		return 1;
	return nd6_lookup(&addr->sin6_addr, 0, ifp) != nullptr ? 1 : 0;
}

// Sends the packets that waited for resolution, in arrival order. The caller must first move the
// entry past NBR_INCOMPLETE, or nd6_output would put each packet back on hold.
void
nd6_llinfo_release_pkts(struct llinfo_nd6 *ln, struct ifnet *ifp, struct rtentry *rt)
{
	// The queue is detached before sending because nd6_output works on the same entry and its
	// ln_held.
	struct mbuf *m = ln->ln_held;
	ln->ln_held = nullptr;
	while (m != nullptr) {
		struct mbuf *n = m->m_nextpkt;
		m->m_nextpkt = nullptr;
		nd6_output(ifp, ifp, m, (const struct sockaddr_in6 *)rt_getkey(rt), rt);
		m = n;
	}
}

// Sends a packet to its next hop, or holds it while the link-layer address is being resolved. The
// packet is consumed in each case: sent, queued or freed. A return of 0 may therefore mean that it
// is only queued, and a later failure is reported by an ICMP error from nd6_llinfo_timer.
int
nd6_output(struct ifnet *ifp, struct ifnet *origifp, struct mbuf *m,
    const struct sockaddr_in6 *dst, struct rtentry *rt0)
{
	struct rtentry *rt = rt0;
	struct llinfo_nd6 *ln = nullptr;
	// Multicast destinations map to link-layer addresses by computation, so they need no entry.
	if (in6_is_multicast(&dst->sin6_addr) || !nd6_need_cache(ifp))
		goto sendpkt;
	if (rt != nullptr) {
		// The caller's route has been deleted, so a fresh one is looked up; it must still leave
		// through the same interface.
		if ((rt->rt_flags & RTF_UP) == 0) {
			rt0 = rt = rtalloc1((const struct sockaddr *)dst, 1);
			if (rt == nullptr || rt->rt_ifp != ifp) {
				if (rt != nullptr)
					rtfree(rt);
				m_freem(m);
				return EHOSTUNREACH;
			}
			rt->rt_refcnt--;
		}
		if (rt->rt_flags & RTF_GATEWAY) {
			// A router has to be on-link and must not be one of our own addresses, otherwise the
			// packet would never leave. On a point-to-point link there is only one peer, so the
			// packet is sent anyway.
			const struct sockaddr_in6 *gw = (const struct sockaddr_in6 *)rt->rt_gateway;
			if (gw->sin6_family != AF_INET6 || !nd6_is_addr_neighbor(gw, ifp) ||
			    in6_ifawithifp(ifp, &gw->sin6_addr) != nullptr) {
				if (ifp->if_flags & IFF_POINTOPOINT)
					goto sendpkt;
				m_freem(m);
				return EHOSTUNREACH;
			}
			// The router's own neighbour route is cached in rt_gwroute and reused while it is up;
			// a dead one is released and looked up again.
			if (rt->rt_gwroute != nullptr && (rt->rt_gwroute->rt_flags & RTF_UP))
				rt = rt->rt_gwroute;
			else {
				if (rt->rt_gwroute != nullptr) {
					RTFREE(rt->rt_gwroute);
					rt->rt_gwroute = nullptr;
				}
				struct rtentry *g = nd6_lookup(&gw->sin6_addr, 1, ifp);
				if (g == nullptr) {
					m_freem(m);
					return EHOSTUNREACH;
				}
				// nd6_lookup returned no reference, and the cached pointer outlives this call, so
				// one is taken here for rt_gwroute.
				g->rt_refcnt++;
				rt0->rt_gwroute = g;
				rt = g;
			}
			if ((rt->rt_flags & RTF_GATEWAY) || rt->rt_ifp != ifp) {
				RTFREE(rt0->rt_gwroute);
				rt0->rt_gwroute = nullptr;
				m_freem(m);
				return EHOSTUNREACH;
			}
			// From here on the next hop is the router, so any solicitation asks for the router's
			// address and not for the final destination.
			dst = (const struct sockaddr_in6 *)rt_getkey(rt);
		}
	}
	if (rt != nullptr && proper_entry(rt))
		ln = (struct llinfo_nd6 *)rt->rt_llinfo;
	else if (nd6_is_addr_neighbor(dst, ifp)) {
		rt = nd6_lookup(&dst->sin6_addr, 1, ifp);
		if (rt != nullptr)
			ln = (struct llinfo_nd6 *)rt->rt_llinfo;
	}
	if (ln == nullptr || rt == nullptr) {
		const struct nd6_ifdata *nd = nd6_ifinfo(ifp);
		if ((ifp->if_flags & IFF_POINTOPOINT) == 0 &&
		    (nd == nullptr || (nd->nd_flags & NDIF_DO_NUD) == 0)) {
			log(LOG_DEBUG, "nd6_output: can't allocate llinfo for %s (ln=%p, rt=%p)\n",
			    ip6_sprintf(&dst->sin6_addr), (void *)ln, (void *)rt);
			m_freem(m);
			return EIO;
		}
		// No entry could be made: the neighbour cannot be resolved.
		if (ln == nullptr && (ifp->if_flags & IFF_POINTOPOINT) == 0) {
			m_freem(m);
			return EHOSTUNREACH;
		}
		goto sendpkt;
	}
	// Most recently used first.
	ln_unlink(ln);
	ln_insert_head(ln);
	// A point-to-point link need not wait for an address, so an unresolved entry is lifted to
	// NBR_STALE and the packet goes out now.
	if ((ifp->if_flags & IFF_POINTOPOINT) && ln->ln_state < NBR_REACHABLE) {
		ln->ln_state = NBR_STALE;
		nd6_llinfo_settimer(ln, (long)nd6_gctimer * hz);
	}
	// A stale address is used at once but put on trial: unless reachability is confirmed within
	// nd6_delay seconds, the timer starts probing. Probes restart at 0 so that earlier attempts do
	// not count.
	if (ln->ln_state == NBR_STALE) {
		ln->ln_probes = 0;
		ln->ln_state = NBR_DELAY;
		nd6_llinfo_settimer(ln, (long)nd6_delay * hz);
	}
	if (ln->ln_state > NBR_INCOMPLETE)
		goto sendpkt;
	if (ln->ln_state == NBR_NONE)
		ln->ln_state = NBR_INCOMPLETE;
	{
		m->m_nextpkt = nullptr;
		// Counts the packets queued ahead of the new one. With a limit of 3 and three waiting,
		// held is 3; one old packet is dropped, held becomes 2, and two old packets plus the new
		// one remain.
		int held = 0;
		if (ln->ln_held == nullptr)
			ln->ln_held = m;
		else {
			struct mbuf *t = ln->ln_held;
			held = 1;
			while (t->m_nextpkt != nullptr) {
				t = t->m_nextpkt;
				held++;
			}
			t->m_nextpkt = m;
		}
		// Keep at most nd6_maxqueuelen, the newest.
		while (held >= nd6_maxqueuelen && ln->ln_held != m) {
			struct mbuf *old = ln->ln_held;
			ln->ln_held = old->m_nextpkt;
			old->m_nextpkt = nullptr;
			m_freem(old);
			held--;
		}
	}
	// Only the first held packet sends a solicitation; later ones see a nonzero probe count, and
	// the timer handles the retries. The default 1000 ms gives exactly hz ticks.
	if (!ln_permanent(ln) && ln->ln_probes == 0) {
		const struct nd6_ifdata *nd = nd6_ifinfo(ifp);
		ln->ln_probes = 1;
		nd6_llinfo_settimer(ln, (long)(nd != nullptr ? nd->retrans_timer : 1000) * hz / 1000);
		nd6_ns_output(ifp, nullptr, &dst->sin6_addr, ln, 0);
	}
	return 0;

sendpkt:
	{
		const struct nd6_ifdata *nd = nd6_ifinfo(ifp);
		if (nd != nullptr && (nd->nd_flags & NDIF_DISABLED)) {
			m_freem(m);
			return ENETDOWN;
		}
	}
	// On loopback the originating interface is passed on instead, so that the driver sees where
	// the packet came from.
	if (ifp->if_flags & IFF_LOOPBACK)
		return (*ifp->if_output)(origifp != nullptr ? origifp : ifp, m,
		    (const struct sockaddr *)dst, rt);
	return (*ifp->if_output)(ifp, m, (const struct sockaddr *)dst, rt);
}

// Writes the destination link-layer address into lldst. On 1 the packet still belongs to the
// caller; on 0 it has been freed here and must not be touched again.
int
nd6_storelladdr(struct ifnet *ifp, struct rtentry *rt, struct mbuf *m, const struct sockaddr *dst,
    uint8_t *lldst, size_t dstsize)
{
	if (m->m_flags & M_MCAST) {
		const struct in6_addr *a = &((const struct sockaddr_in6 *)dst)->sin6_addr;
		switch (ifp->if_type) {
		case IFT_ETHER:
		case IN6_IFT_FDDI:
			if (dstsize < 6)
				break;
			// IPv6 multicast on these media is 33:33 followed by the last four address bytes:
			// ff02::1 becomes 33:33:00:00:00:01.
			lldst[0] = 0x33;
			lldst[1] = 0x33;
			memcpy(lldst + 2, &a->s6_addr[12], 4);
			return 1;
		case IN6_IFT_ARCNET:
			if (dstsize < 1)
				break;
			lldst[0] = 0;
			return 1;
		case IFT_IEEE1394:
			if (ifp->if_broadcastaddr == nullptr)
				break;
			memcpy(lldst, ifp->if_broadcastaddr, min(dstsize, (size_t)ifp->if_addrlen));
			return 1;
		default:
			break;
		}
		m_freem(m);
		return 0;
	}
	if (rt == nullptr) {
		m_freem(m);
		return 0;
	}
	if (rt->rt_gateway->sa_family != AF_LINK) {
		printf("%s: something odd happens\n", "nd6_storelladdr");
		m_freem(m);
		return 0;
	}
	const struct sockaddr_dl *sdl = gw_sdl(rt);
	// A zero length means that the address has not been learnt; one longer than the buffer would
	// overrun lldst.
	if (sdl->sdl_alen == 0 || sdl->sdl_alen > dstsize) {
		printf("%s: sdl_alen == %u, dst=%s, if=%s\n", "nd6_storelladdr", sdl->sdl_alen,
		    ip6_sprintf(&((const struct sockaddr_in6 *)dst)->sin6_addr), ifp->if_xname);
		m_freem(m);
		return 0;
	}
	memcpy(lldst, CLLADDR(sdl), sdl->sdl_alen);
	return 1;
}

// Records what an ND message says about its sender: the link-layer address, if given, and whether
// it is a router. An entry is created if needed. Null is returned for the unspecified address, for
// a static route, which messages may not alter, and when no entry can be made.
struct rtentry *
nd6_cache_lladdr(struct ifnet *ifp, const struct in6_addr *from, const char *lladdr, int lladdrlen,
    int type, int code)
{
	if (from == nullptr)
		panic("from == NULL in nd6_cache_lladdr");
	if (in6_is_unspecified(from))
		return nullptr;
	struct rtentry *rt = nd6_lookup(from, 0, ifp);
	bool is_newentry = false;
	if (rt != nullptr && (rt->rt_flags & RTF_STATIC))
		return nullptr;
	if (rt == nullptr) {
		rt = nd6_lookup(from, 1, ifp);
		if (rt == nullptr)
			return nullptr;
		is_newentry = true;
	}
	if (!proper_entry(rt)) {
		nd6_free(rt, 0);
		return nullptr;
	}
	struct llinfo_nd6 *ln = (struct llinfo_nd6 *)rt->rt_llinfo;
	struct sockaddr_dl *sdl = gw_sdl(rt);
	const bool olladdr = sdl->sdl_alen != 0;
	// Compared before the new address is stored, since afterwards the old one is gone and a change
	// could not be seen.
	const bool llchange = olladdr && lladdr != nullptr &&
	    memcmp(lladdr, CLLADDR(sdl), ifp->if_addrlen) != 0;
	if (lladdr != nullptr &&
	    sockaddr_dl_setaddr(sdl, sdl->sdl_len < ND6_SDL_SPACE ? sdl->sdl_len : ND6_SDL_SPACE,
		lladdr, (uint8_t)ifp->if_addrlen) == nullptr)
		printf("%s.%d: sockaddr_dl_setaddr(, %d, ) failed on %s\n", "nd6_cache_lladdr",
		    __LINE__, sdl->sdl_len, ifp->if_xname);
	bool do_update = false;
	int newstate = NBR_NONE;
	// An existing entry changes state only when its address is new or different, so a message
	// repeating the known address does not disturb a reachable neighbour.
	if (!is_newentry) {
		if (lladdr != nullptr && (!olladdr || llchange)) {
			do_update = true;
			newstate = NBR_STALE;
		}
	} else {
		do_update = true;
		// A learnt address is unconfirmed, hence NBR_STALE. Without an address the new entry stays
		// in NBR_NONE until a packet needs it.
		newstate = lladdr != nullptr ? NBR_STALE : NBR_NONE;
	}
	if (do_update) {
		ln->ln_state = (int16_t)newstate;
		if (ln->ln_state == NBR_STALE) {
			// The state is already NBR_STALE here, so the released packets are transmitted; the
			// first of them moves the entry on to NBR_DELAY.
			nd6_llinfo_settimer(ln, (long)nd6_gctimer * hz);
			if (ln->ln_held != nullptr)
				nd6_llinfo_release_pkts(ln, ifp, rt);
		}
	}
	switch (type) {
	case ND_NEIGHBOR_SOLICIT:
		if (is_newentry)
			ln->ln_is_router = 0;
		break;
	case ND_REDIRECT:
		if (code == 1)
			ln->ln_is_router = 1;
		else if (is_newentry)
			ln->ln_is_router = 0;
		break;
	case ND_ROUTER_SOLICIT:
		// Only hosts send router solicitations, so the router mark is cleared even on an old
		// entry.
		ln->ln_is_router = 0;
		break;
	case ND_ROUTER_ADVERT:
		if ((!is_newentry && (olladdr || lladdr != nullptr)) ||
		    (is_newentry && lladdr != nullptr))
			ln->ln_is_router = 1;
		break;
	default:
		break;
	}
	// A router that just became known may be a better default.
	const struct nd6_ifdata *nd = nd6_ifinfo(ifp);
	if (do_update && ln->ln_is_router && !ip6_forwarding && nd != nullptr &&
	    nd6_accepts_rtadv(nd))
		defrouter_select();
	return rt;
}

// Lets an upper layer report that traffic is getting through, which confirms the neighbour without
// a probe. Entries with no usable address yet are left alone.
void
nd6_nud_hint(struct rtentry *rt, const struct in6_addr *dst, int force)
{
	if (rt == nullptr) {
		if (dst == nullptr || (rt = nd6_lookup(dst, 0, nullptr)) == nullptr)
			return;
	}
	if (!proper_entry(rt))
		return;
	struct llinfo_nd6 *ln = (struct llinfo_nd6 *)rt->rt_llinfo;
	if (ln->ln_state < NBR_REACHABLE)
		return;
	if (!force) {
		ln->ln_hint_count++;
		if (ln->ln_hint_count > (uint32_t)nd6_maxnudhint)
			return;
	}
	ln->ln_state = NBR_REACHABLE;
	const struct nd6_ifdata *nd = nd6_ifinfo(rt->rt_ifp);
	// A permanent entry gets no timer here, as one would make it expire.
	if (!ln_permanent(ln) && nd != nullptr)
		nd6_llinfo_settimer(ln, (long)nd->reachable_time * hz);
}

// Removes an entry through its route and returns the next record for a caller walking the list,
// since ln itself is freed on the way. With gc set, a stale entry for a default router with a
// lifetime is kept and rearmed instead.
struct llinfo_nd6 *
nd6_free(struct rtentry *rt, int gc)
{
	struct llinfo_nd6 *ln = (struct llinfo_nd6 *)rt->rt_llinfo;
	if (ln == nullptr) {
		rtrequest(RTM_DELETE, rt_getkey(rt), nullptr, rt_mask(rt), 0, nullptr);
		return nullptr;
	}
	// The timer is stopped first so that it cannot fire for an entry being taken apart.
	nd6_llinfo_settimer(ln, -1);
	if (!ip6_forwarding) {
		const int s = splsoftnet();
		// Copied, because the key belongs to the route, which may be gone when the address is used
		// below.
		const struct in6_addr addr = ((const struct sockaddr_in6 *)rt_getkey(rt))->sin6_addr;
		struct nd_defrouter *dr = defrouter_lookup(&addr, rt->rt_ifp);
		if (dr != nullptr && dr->expire != 0 && ln->ln_state == NBR_STALE && gc) {
			// The router's lifetime still runs: forgetting its address
			// now would cost a resolution on the next packet through it.
			if (dr->expire > time_second)
				nd6_llinfo_settimer(ln, (long)(dr->expire - time_second) * hz);
			else
				nd6_llinfo_settimer(ln, (long)nd6_gctimer * hz);
			splx(s);
			return ln->ln_next;
		}
		if (ln->ln_is_router || dr != nullptr) {
			// The prefix check below may take this route away with a
			// cloning parent; the reference keeps the record readable.
			rt->rt_refcnt++;
			rt6_flush(&addr, rt->rt_ifp);
			if (dr != nullptr) {
				// Unreachable for a moment, so the router is not chosen
				// again.
				ln->ln_state = NBR_INCOMPLETE;
				pfxlist_onlink_check();
				defrouter_select();
			}
			// The prefix check may already have deleted the route and freed ln. The pointer is
			// only compared, not followed, and if the record is gone the walk restarts at the head
			// of the list.
			const bool alive = (rt->rt_flags & RTF_UP) && rt->rt_llinfo == ln;
			struct llinfo_nd6 *next = alive ? ln->ln_next : llinfo_nd6.ln_next;
			if (alive)
				rtrequest(RTM_DELETE, rt_getkey(rt), nullptr, rt_mask(rt), 0, nullptr);
			rtfree(rt);
			splx(s);
			return next;
		}
		splx(s);
	}
	// Read before the delete, which frees ln in nd6_rtrequest.
	struct llinfo_nd6 *next = ln->ln_next;
	rtrequest(RTM_DELETE, rt_getkey(rt), nullptr, rt_mask(rt), 0, nullptr);
	return next;
}

// Drops what ND knows about one interface: its routers, then its prefixes, the default interface
// setting and finally its neighbour entries.
void
nd6_purge(struct ifnet *ifp)
{
	for (struct nd_defrouter *d = nd_defrouter_list, *next; d != nullptr; d = next) {
		next = d->next;
		if (d->ifp == ifp)
			defrtrlist_del(d);
	}
	for (struct nd_prefix *pr = nd_prefix_list, *next; pr != nullptr; pr = next) {
		next = pr->next;
		if (pr->ifp != ifp)
			continue;
		// Addresses are detached from the prefix first, so that none keeps a pointer to it after
		// removal.
		for (struct in6_ifaddr *ia = in6_ifaddr_list; ia != nullptr; ia = ia->ia_next)
			if (ia->ia6_ndpr == pr)
				ia->ia6_ndpr = nullptr;
		// Through the removal, so the prefix's route goes and is counted
		// off the advertised routes.
		pr->refcnt = 0;
		prelist_remove(pr);
	}
	if (nd6_defifindex != 0 && (u_int)nd6_defifindex == ifp->if_index)
		(void)nd6_setdefaultiface(0);
	const struct nd6_ifdata *nd = nd6_ifinfo(ifp);
	if (!ip6_forwarding && nd != nullptr && nd6_accepts_rtadv(nd))
		defrouter_select();
	struct llinfo_nd6 *ln = llinfo_nd6.ln_next;
	while (ln != nullptr && ln != &llinfo_nd6) {
		struct rtentry *rt = ln->ln_rt;
		// The gateway's interface index is compared, not rt_ifp: entries for our own addresses may
		// have had rt_ifp switched to loopback, while the gateway still names the real interface.
		if (rt != nullptr && rt->rt_gateway != nullptr && rt->rt_gateway->sa_family == AF_LINK &&
		    gw_sdl(rt)->sdl_index == ifp->if_index)
			ln = nd6_free(rt, 0);
		else
			ln = ln->ln_next;
	}
}

// Hook run on route changes; it creates a neighbour record on add or resolve and destroys it on
// delete. Gateway routes are ignored, since the neighbour entry belongs to the router's own host
// route.
void
nd6_rtrequest(int req, struct rtentry *rt, const struct rt_addrinfo *info)
{
	// Announces one of our addresses to all nodes without being asked. An anycast address may be
	// held by several nodes, so it is sent without the override flag. The route argument is not
	// used here.
	if (req == RTM_LLINFO_UPD) {
		struct ifaddr *ifa = info != nullptr ? info->rti_ifa : nullptr;
		if (ifa == nullptr || ifa->ifa_addr->sa_family != AF_INET6)
			return;
		struct in6_ifaddr *ia = (struct in6_ifaddr *)ifa;
		struct ifnet *ifp = ifa->ifa_ifp;
		struct in6_addr all = in6addr_linklocal_allnodes;
		if (in6_setscope(&all, ifp, nullptr) != 0) {
			log(LOG_ERR, "%s: failed to set scope %s (errno=%d)\n", "nd6_rtrequest",
			    ifp->if_xname, EINVAL);
			return;
		}
		nd6_na_output(ifp, &all, &ia->ia_addr.sin6_addr,
		    (ia->ia6_flags & IN6A_ANYCAST) ? 0 : ND_NA_FLAG_OVERRIDE, 1, nullptr);
		return;
	}
	if (rt->rt_flags & RTF_GATEWAY)
		return;
	struct ifnet *ifp = rt->rt_ifp;
	if (ifp == nullptr)
		return;
	if (!nd6_need_cache(ifp) && !(rt->rt_flags & RTF_HOST))
		return;
	struct llinfo_nd6 *ln = (struct llinfo_nd6 *)rt->rt_llinfo;
	switch (req) {
	case RTM_ADD:
	case RTM_RESOLVE:
		if (req == RTM_RESOLVE &&
		    (!nd6_need_cache(ifp) ||
			!nd6_is_addr_neighbor((const struct sockaddr_in6 *)rt_getkey(rt), ifp))) {
			// A cloned route to something that is not a neighbour stays an ordinary route, and the
			// flag is cleared so that nothing expects a record.
			rt->rt_flags &= ~RTF_LLINFO;
			return;
		}
		// Gives the route an empty link-layer gateway to be filled in later. A cloning route stops
		// after this: it only serves as a template, and its clones get the records.
		if (req == RTM_ADD && ((rt->rt_flags & RTF_CLONING) ||
		    ((rt->rt_flags & RTF_LLINFO) && ln == nullptr))) {
			union {
				struct sockaddr_dl sdl;
				uint8_t space[ND6_SDL_SPACE];
			} u;
			memset(&u, 0, sizeof(u));
			if (sockaddr_dl_init(&u.sdl, sizeof(u), ifp->if_index, ifp->if_type, nullptr, 0,
				nullptr, 0) == nullptr)
				printf("%s.%d: sockaddr_dl_init(, %zu, ) failed on %s\n", "nd6_rtrequest",
				    __LINE__, sizeof(u), ifp->if_xname);
			// Room for the address learnt later.
			u.sdl.sdl_len = 64;
			rt_setgate(rt, (const struct sockaddr *)&u.sdl);
			if (ln != nullptr)
				nd6_llinfo_settimer(ln, 0);
			if (rt->rt_flags & RTF_CLONING)
				return;
		}
		if ((ifp->if_flags & (IFF_POINTOPOINT | IFF_LOOPBACK)) == 0) {
			const struct sockaddr_dl *g = gw_sdl(rt);
			if (rt->rt_gateway == nullptr || g->sdl_family != AF_LINK ||
			    g->sdl_len < sockaddr_dl_measure(0, 0)) {
				log(LOG_DEBUG, "nd6_rtrequest: bad gateway value: %s\n", ifp->if_xname);
				return;
			}
		}
		if (rt->rt_gateway != nullptr && rt->rt_gateway->sa_family == AF_LINK) {
			gw_sdl(rt)->sdl_type = ifp->if_type;
			gw_sdl(rt)->sdl_index = ifp->if_index;
		}
		// The route already has its record; a second one would leak the first.
		if (ln != nullptr)
			return;
		ln = (struct llinfo_nd6 *)malloc(sizeof(*ln), M_RTABLE, M_NOWAIT | M_ZERO);
		if (ln == nullptr) {
			log(LOG_DEBUG, "nd6_rtrequest: malloc failed\n");
			return;
		}
		rt->rt_llinfo = ln;
		nd6_inuse++;
		nd6_allocated++;
		ln->ln_rt = rt;
		callout_init(&ln->ln_timer, 0x100);
		// An added route starts reachable with zero expiry, thus permanent, unless nd6_lookup
		// resets it. A cloned one starts unresolved.
		if (req == RTM_ADD) {
			ln->ln_state = NBR_REACHABLE;
			ln->ln_hint_count = 0;
		} else {
			ln->ln_state = NBR_NONE;
			nd6_llinfo_settimer(ln, 0);
		}
		rt->rt_flags |= RTF_LLINFO;
		ln_insert_head(ln);
		// Age the least recently used when the cache is full.
		if (ip6_neighborgcthresh >= 0 && nd6_inuse >= ip6_neighborgcthresh) {
			// Handles at most ten entries per insertion, which bounds the work. Each one moves to
			// the head, so the next becomes the tail. With the list ln, A, B, first B and then A
			// move in front, ln ends up last and the loop stops before ageing the entry just made.
			for (int i = 0; i < 10 && llinfo_nd6.ln_prev != ln; i++) {
				struct llinfo_nd6 *t = llinfo_nd6.ln_prev;
				ln_unlink(t);
				ln_insert_head(t);
				if (ln_permanent(t))
					continue;
				// Resolved entries become stale and unresolved ones are marked for purging. The
				// zero timer makes nd6_llinfo_timer free them later, outside this route operation.
				t->ln_state = t->ln_state > NBR_INCOMPLETE ? NBR_STALE : NBR_PURGE;
				nd6_llinfo_settimer(t, 0);
			}
		}
		{
			struct in6_ifaddr *own = in6_ifawithifp(ifp, rt_key6(rt));
			// One of our own addresses needs no resolution: with the timer stopped and the state
			// reachable the entry is permanent, and its gateway holds our own link-layer address.
			if (own != nullptr) {
				nd6_llinfo_settimer(ln, -1);
				ln->ln_state = NBR_REACHABLE;
				ln->ln_hint_count = 0;
				const uint8_t *mac = nd6_ifptomac(ifp);
				if (mac != nullptr &&
				    sockaddr_dl_setaddr(gw_sdl(rt), rt->rt_gateway->sa_len, mac,
					(uint8_t)ifp->if_addrlen) == nullptr)
					printf("%s.%d: sockaddr_dl_setaddr(, %d, ) failed on %s\n",
					    "nd6_rtrequest", __LINE__, rt->rt_gateway->sa_len, ifp->if_xname);
				// Traffic to our own address is turned to the loopback interface. Clearing
				// RTF_CLONED keeps the route from being treated as a disposable clone.
				if (nd6_useloopback) {
					struct ifnet *lo = in6_loopifp();
					if (lo != nullptr)
						rt->rt_ifp = lo;
					rt_replace_ifa(rt, &own->ia_ifa);
					rt->rt_flags &= ~RTF_CLONED;
				}
			} else if (rt->rt_flags & RTF_ANNOUNCE) {
				nd6_llinfo_settimer(ln, -1);
				ln->ln_state = NBR_REACHABLE;
				ln->ln_hint_count = 0;
				if (ifp->if_flags & IFF_MULTICAST) {
					struct in6_addr g;
					in6_solicited_node(&g, rt_key6(rt), ifp);
					int error;
					if (in6_addmulti(&g, ifp, &error) == nullptr && nd6_debug)
						log(LOG_ERR, "%s: failed to join %s (errno=%d)\n", "nd6_rtrequest",
						    ip6_sprintf(&g), error);
				}
			}
		}
		break;
	case RTM_DELETE: {
		if (ln == nullptr)
			break;
		if ((rt->rt_flags & RTF_ANNOUNCE) && (ifp->if_flags & IFF_MULTICAST)) {
			struct in6_addr g;
			in6_solicited_node(&g, rt_key6(rt), ifp);
			in6_delmulti(in6_lookup_multi(&g, ifp));
		}
		nd6_inuse--;
		ln_unlink(ln);
		// Stopping alone does not cover a handler already running; callout_halt waits for it,
		// giving up softnet_lock meanwhile if it is held. Only then may the record be freed.
		nd6_llinfo_settimer(ln, -1);
		callout_halt(&ln->ln_timer, mutex_owned(softnet_lock) ? softnet_lock : nullptr);
		rt->rt_llinfo = nullptr;
		rt->rt_flags &= ~RTF_LLINFO;
		// Packets still waiting belong to the entry and are dropped without an error to their
		// senders.
		free_chain(ln->ln_held);
		free(ln, M_RTABLE);
		break;
	}
	default:
		break;
	}
}

namespace {

// Runs when an entry's timer expires and takes the step its state calls for. Once nd6_free has
// been called, ln and rt may be gone, so each such branch goes straight to the unlock.
void
nd6_llinfo_timer(void *arg)
{
	mutex_enter(softnet_lock);
	struct llinfo_nd6 *ln = (struct llinfo_nd6 *)arg;
	if (!callout_expired(&ln->ln_timer)) {
		// Rearmed or stopped while this run waited for the lock.
		mutex_exit(softnet_lock);
		return;
	}
	struct rtentry *rt = ln->ln_rt;
	if (rt == nullptr)
		panic("ln->ln_rt == NULL");
	if (rt->rt_ifp == nullptr)
		panic("ln->ln_rt->rt_ifp == NULL");
	if (rt->rt_llinfo != ln)
		panic("rt_llinfo(%p) is not equal to ln(%p)", rt->rt_llinfo, (void *)ln);
	const struct sockaddr_in6 *dst = (const struct sockaddr_in6 *)rt_getkey(rt);
	if (dst == nullptr)
		panic("dst=0 in nd6_timer(ln=%p)", (void *)ln);
	struct ifnet *ifp = rt->rt_ifp;
	const struct nd6_ifdata *nd = nd6_ifinfo(ifp);
	const long retrans = (long)(nd != nullptr ? nd->retrans_timer : 1000) * hz / 1000;
	switch (ln->ln_state) {
	case NBR_INCOMPLETE:
		// nd6_output sent the first solicitation with the count at 1. With a limit of 3 the timer
		// sends two more and gives up on its third run, about three seconds after the start by
		// default.
		if (ln->ln_probes < nd6_mmaxtries) {
			ln->ln_probes++;
			nd6_llinfo_settimer(ln, retrans);
			nd6_ns_output(ifp, nullptr, &dst->sin6_addr, ln, 0);
		} else {
			struct mbuf *m = ln->ln_held;
			// Only the oldest held packet is answered with an unreachable error; the others are
			// freed. The queue is emptied before nd6_free so that the packet given to icmp6_error2
			// is not freed again.
			if (m != nullptr) {
				ln->ln_held = m->m_nextpkt;
				m->m_nextpkt = nullptr;
				free_chain(ln->ln_held);
				ln->ln_held = nullptr;
				icmp6_error2(m, ICMP6_DST_UNREACH, ICMP6_DST_UNREACH_ADDR, 0, rt->rt_ifp);
			}
			nd6_free(rt, 0);
		}
		break;
	case NBR_REACHABLE:
		// Confirmation has aged out, but the address is kept and still used, until a packet puts
		// it on trial.
		if (ln->ln_expiry != 0) {
			ln->ln_state = NBR_STALE;
			nd6_llinfo_settimer(ln, (long)nd6_gctimer * hz);
		}
		break;
	case NBR_STALE:
	case NBR_PURGE:
		if (!ln_permanent(ln))
			nd6_free(rt, 1);
		break;
	case NBR_DELAY:
		// No confirmation came during the delay, so probing starts, addressed to the neighbour
		// itself because its link-layer address is known. Without NDIF_DO_NUD the entry just goes
		// back to stale.
		if (nd != nullptr && (nd->nd_flags & NDIF_DO_NUD)) {
			ln->ln_probes = 1;
			ln->ln_state = NBR_PROBE;
			nd6_llinfo_settimer(ln, retrans);
			nd6_ns_output(ifp, &dst->sin6_addr, &dst->sin6_addr, ln, 0);
		} else {
			ln->ln_state = NBR_STALE;
			nd6_llinfo_settimer(ln, (long)nd6_gctimer * hz);
		}
		break;
	case NBR_PROBE:
		// This first probe counts, so a limit of 3 means two more from here. After that the
		// neighbour is taken as gone, and the next packet starts a new resolution.
		if (ln->ln_probes < nd6_umaxtries) {
			ln->ln_probes++;
			nd6_llinfo_settimer(ln, retrans);
			nd6_ns_output(ifp, &dst->sin6_addr, &dst->sin6_addr, ln, 0);
		} else
			nd6_free(rt, 0);
		break;
	default:
		break;
	}
	mutex_exit(softnet_lock);
}

} // namespace

// Once a second: an address whose valid lifetime ran out goes, one whose
// preferred lifetime did is deprecated (and undeprecated when renewed).
void
nd6_timer(void *)
{
	mutex_enter(softnet_lock);
	callout_reset(&nd6_timer_ch, nd6_prune * hz, nd6_timer, nullptr);
	nd6_defrouter_timer();
	const int64_t now = time_second;
	for (struct in6_ifaddr *ia = in6_ifaddr_list, *next; ia != nullptr; ia = next) {
		// Saved first, as in6_purgeaddr takes the current address off the list.
		next = ia->ia_next;
		const struct in6_addr_lifetime *lt = &ia->ia6_lifetime;
		const bool temp = ip6_use_tempaddr && (ia->ia6_flags & IN6A_TEMPORARY);
		// Infinite lifetimes and a zero expiry are skipped. The comparison is strict, so an
		// address still lives during the second in which it expires.
		if (lt->ia6t_vltime != ND6_INFINITE_LIFETIME && lt->ia6t_expire != 0 &&
		    lt->ia6t_expire < now) {
			// A temporary address is replaced before it goes.
			const bool regen = temp && regen_tmpaddr(ia) == 0;
			in6_purgeaddr(ia);
			// Regeneration may have changed the list, so the saved successor is not relied on and
			// the walk starts over. It still ends, because the expired address is gone.
			if (regen)
				next = in6_ifaddr_list;
			continue;
		}
		if (lt->ia6t_pltime != ND6_INFINITE_LIFETIME && lt->ia6t_preferred != 0 &&
		    lt->ia6t_preferred < now) {
			// Only the change to deprecated asks for a replacement. Without this test each restart
			// would find the same address and generate another.
			const bool was = (ia->ia6_flags & IN6A_DEPRECATED) != 0;
			ia->ia6_flags |= IN6A_DEPRECATED;
			if (temp && !was && regen_tmpaddr(ia) == 0)
				next = in6_ifaddr_list;
		} else
			ia->ia6_flags &= ~IN6A_DEPRECATED;
	}
	nd6_prefix_timer();
	mutex_exit(softnet_lock);
}

// Options of an ND message: at most nd6_maxndopt are examined; a
// zero-length option ends the parse with a failure.
int
nd6_options(union nd_opts *ndopts, const void *opts, int len)
{
	// Results are cleared at the start and again on each failure, so a caller never sees options
	// from a malformed message. The stored pointers lead into the message itself and are valid
	// only as long as it is.
	memset(ndopts, 0, sizeof(*ndopts));
	const uint8_t *p = (const uint8_t *)opts;
	int n = 0;
	while (len > 0) {
		// Type and length take two bytes, so with less than that left even the header cannot be
		// read.
		if (len < 2) {
			icmp6_statinc(ICMP6_STAT_ND_BADOPT);
			memset(ndopts, 0, sizeof(*ndopts));
			return -1;
		}
		const struct nd_opt_hdr *h = (const struct nd_opt_hdr *)p;
		// The length field counts units of eight bytes, header included: 1 means 8 bytes. Zero
		// would keep the loop in place, and a length past the remaining bytes would read beyond
		// the message.
		const int olen = h->nd_opt_len * 8;
		if (olen == 0 || olen > len) {
			icmp6_statinc(ICMP6_STAT_ND_BADOPT);
			memset(ndopts, 0, sizeof(*ndopts));
			return -1;
		}
		switch (h->nd_opt_type) {
		case ND_OPT_PREFIX_INFORMATION:
			// Several are usual: the first and the last are kept.
			if (ndopts->nd_opt_array[h->nd_opt_type] == nullptr)
				ndopts->nd_opt_array[h->nd_opt_type] = (struct nd_opt_hdr *)h;
			ndopts->nd_opt_each.pi_end = (struct nd_opt_hdr *)h;
			break;
		case ND_OPT_SOURCE_LINKADDR:
		case ND_OPT_TARGET_LINKADDR:
		case ND_OPT_MTU:
		case ND_OPT_REDIRECTED_HEADER:
			if (ndopts->nd_opt_array[h->nd_opt_type] == nullptr)
				ndopts->nd_opt_array[h->nd_opt_type] = (struct nd_opt_hdr *)h;
			else if (nd6_debug)
				log(LOG_INFO, "duplicated ND6 option found (type=%d)\n", h->nd_opt_type);
			break;
		default:
			if (nd6_debug)
				log(LOG_DEBUG, "nd6_options: unsupported option %d - option ignored\n",
				    h->nd_opt_type);
			break;
		}
		p += olen;
		len -= olen;
		// Reaching the limit is not a failure: the options found so far are kept and 0 is
		// returned. A message with exactly the limit does not count as too many, because len is
		// then 0.
		if (++n == nd6_maxndopt && len > 0) {
			icmp6_statinc(ICMP6_STAT_ND_TOOMANYOPT);
			if (nd6_debug)
				log(LOG_INFO, "too many loop in nd opt\n");
			break;
		}
	}
	return 0;
}

namespace {

struct in6_ndireq {
	char	ifname[16];
	struct nd6_ifdata ndi;
};
// The layout is shared with the control program: 16 bytes of name and 56 of interface data. A
// field added to nd6_ifdata would break that, and this stops the build.
static_assert(sizeof(struct in6_ndireq) == 72);

struct in6_nbrinfo {
	char	ifname[16];
	struct in6_addr addr;
	int32_t	asked;
	int32_t	isrouter;
	int32_t	state;
	int32_t	expire;
};
// 16 bytes of name, 16 of address and four 32-bit fields make 48.
static_assert(sizeof(struct in6_nbrinfo) == 48);

struct in6_ndifreq {
	char	ifname[16];
	uint32_t ifindex;
};
static_assert(sizeof(struct in6_ndifreq) == 20);

} // namespace

// The ND requests of the control program.
int
nd6_ioctl(u_long cmd, void *data, struct ifnet *ifp)
{
	struct nd6_ifdata *nd = nd6_ifinfo(ifp);
	switch (cmd) {
	case ND6IOC_GET_ROUTERS:
	case ND6IOC_GET_PREFIXES:
	case ND6IOC_RESYNC_ROUTERS:
	case ND6IOC_FLUSH_ROUTERS:
	case ND6IOC_FLUSH_PREFIXES:
		return nd6_rtr_ioctl(cmd, data);
	case ND6IOC_GET_IFINFO_OLD: {
		if (nd == nullptr)
			return EINVAL;
		// The older layout follows the 16-byte name: seven 32-bit words fill bytes 0 to 27, the
		// hop limit is byte 28, and the rest of the 32 stays zero from the memset.
		uint8_t *p = (uint8_t *)data + 16;
		memset(p, 0, 32);
		const uint32_t w[7] = {(uint32_t)in6_linkmtu(ifp), nd->max_mtu, nd->base_reachable_time,
			nd->reachable_time, nd->retrans_timer, nd->nd_flags, (uint32_t)nd->recalc_timer};
		memcpy(p, w, sizeof(w));
		p[28] = nd->cur_hop_limit;
		return 0;
	}
	case ND6IOC_GET_NEIGHBOR: {
		struct in6_nbrinfo *nbi = (struct in6_nbrinfo *)data;
		// The scope is set on a copy, so the caller's address goes back unchanged.
		struct in6_addr a = nbi->addr;
		const int error = in6_setscope(&a, ifp, nullptr);
		if (error != 0)
			return error;
		const int s = splsoftnet();
		struct rtentry *rt = nd6_lookup(&a, 0, ifp);
		struct llinfo_nd6 *ln = rt != nullptr ? (struct llinfo_nd6 *)rt->rt_llinfo : nullptr;
		if (ln == nullptr) {
			splx(s);
			return EINVAL;
		}
		nbi->asked = ln->ln_probes;
		nbi->isrouter = ln->ln_is_router;
		nbi->state = ln->ln_state;
		// An uptime in seconds, not a remaining time; 0 means that no timer is set.
		nbi->expire = (int32_t)ln->ln_expiry;
		splx(s);
		return 0;
	}
	case ND6IOC_GET_IFINFO:
		if (nd == nullptr)
			return EINVAL;
		memcpy(&((struct in6_ndireq *)data)->ndi, nd, sizeof(*nd));
		return 0;
	case ND6IOC_SET_IFINFO:
	case ND6IOC_SET_IFFLAGS: {
		if (nd == nullptr)
			return EINVAL;
		const struct nd6_ifdata *r = &((struct in6_ndireq *)data)->ndi;
		if (cmd == ND6IOC_SET_IFINFO) {
			// The MTU is checked before anything is stored, so a refused request changes nothing.
			// In this request a zero field means leave as it is.
			if (r->link_mtu != 0 &&
			    (r->link_mtu < IPV6_MMTU || r->link_mtu > in6_linkmtu(ifp)))
				return EINVAL;
			if (r->link_mtu != 0)
				nd->link_mtu = r->link_mtu;
			if (r->base_reachable_time != 0 &&
			    r->base_reachable_time != nd->base_reachable_time) {
				nd->base_reachable_time = r->base_reachable_time;
				// Redrawn at once, so that the new base does not wait for nd6_slowtimo.
				nd->reachable_time = nd6_compute_reachable(nd->base_reachable_time);
			}
			if (r->retrans_timer != 0)
				nd->retrans_timer = r->retrans_timer;
			if (r->cur_hop_limit != 0)
				nd->cur_hop_limit = r->cur_hop_limit;
		}
		// Both requests replace the whole flag word, so a caller wanting to change one flag must
		// read the current ones first.
		nd->nd_flags = r->nd_flags;
		return 0;
	}
	case ND6IOC_SET_DEFIFACE:
		// An index too large for int turns negative in the cast and is refused by
		// nd6_setdefaultiface.
		return nd6_setdefaultiface((int)((struct in6_ndifreq *)data)->ifindex);
	case ND6IOC_GET_DEFIFACE:
		((struct in6_ndifreq *)data)->ifindex = (uint32_t)nd6_defifindex;
		return 0;
	default:
		return 0;
	}
}
