// Router advertisements on the host side: the default-router list with
// one installed default route, the prefix list with the on-link routes of
// its prefixes, and addresses made from advertised prefixes.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/time.h"
#include "sys/timevar.h"
#include "sys/arc4random.h"
#include "sys/sysctl.h"
#include "sys/mutex.h"
#include "sys/socketvar.h"
#include "sys/lwp.h"
#include "lib/libkern/libkern.h"
#include "net/if.h"
#include "net/route.h"
#include "netinet6/in6.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6_var.h"
#include "netinet6/icmp6.h"
#include "netinet6/nd6.h"
#include "netinet6/scope6_var.h"

// Sorted by router preference, highest first, equal ones in order of arrival. insert_router keeps
// that order and defrouter_select depends on it, so a changed preference means taking the entry
// out and putting it back.
struct nd_defrouter *nd_defrouter_list;
// New prefixes go in at the head. Addresses point into this list through ia6_ndpr and are counted
// in refcnt, and each prefix names its routers through advrtrs, so an entry of either list may be
// freed only after such pointers are dealt with.
struct nd_prefix *nd_prefix_list;

// Routing-socket listeners (route monitors, routing daemons) hear of the
// routes advertisements make and take away.
void
nd6_rtmsg(int cmd, struct rtentry *rt)
{
	struct rt_addrinfo info;
	// Slots left null mean the route has no such part; the interface and address are filled in
	// below just when the route has them.
	memset(&info, 0, sizeof(info));
	info.rti_info[RTAX_DST] = rt_getkey(rt);
	info.rti_info[RTAX_GATEWAY] = rt->rt_gateway;
	info.rti_info[RTAX_NETMASK] = rt_mask(rt);
	if (rt->rt_ifp != nullptr) {
		info.rti_info[RTAX_IFP] = (const struct sockaddr *)rt->rt_ifp->if_sadl;
		if (rt->rt_ifa != nullptr)
			info.rti_info[RTAX_IFA] = rt->rt_ifa->ifa_addr;
	}
	rt_missmsg(cmd, &info, rt->rt_flags, 0);
}

namespace {

// Callback for rt_walktree: 0 lets the walk go on, anything else stops it and comes back to
// rt6_flush as the result.
int
rt6_deleteroute(struct rtentry *rt, void *arg)
{
	const struct sockaddr_in6 *gate = (const struct sockaddr_in6 *)arg;
	if (rt->rt_gateway == nullptr || rt->rt_gateway->sa_family != AF_INET6)
		return 0;
	if (!in6_equal(&((const struct sockaddr_in6 *)rt->rt_gateway)->sin6_addr, &gate->sin6_addr))
		return 0;
	// Only host routes learnt through the router (redirects, cloned
	// gateway routes); static ones were set by hand.
	if ((rt->rt_flags & (RTF_HOST | RTF_STATIC)) != RTF_HOST)
		return 0;
	// A refused delete returns 0 like a route that does not match. Were it to return ERESTART,
	// rt6_flush would find the same route again and loop for ever.
	if (rtrequest(RTM_DELETE, rt_getkey(rt), rt->rt_gateway, rt_mask(rt), rt->rt_flags,
		nullptr) != 0)
		return 0;
	return ERESTART;	// the walk cannot go on past a deleted node
}

} // namespace

// Host routes through a router that went away would keep sending to it.
void
rt6_flush(const struct in6_addr *gateway, struct ifnet *)
{
	// Advertisements are accepted from link-local sources alone, so a router's address on the list
	// is link-local and other gateways have no routes to flush here.
	if (!in6_is_linklocal(gateway))
		return;
	struct sockaddr_in6 gate;
	sockaddr_in6_init(&gate, gateway, 0, 0, 0);
	const int s = splsoftnet();
	// Each ERESTART means one matching route has gone, so the restarts come to an end when a full
	// walk finds none left.
	while (rt_walktree(AF_INET6, rt6_deleteroute, &gate) == ERESTART)
		continue;
	splx(s);
}

namespace {

int
rtpref(const struct nd_defrouter *dr)
{
	// These are the two preference bits of the advertisement's flags byte: 01 is high, 11 is low,
	// 00 is medium. The reserved value 10 is treated as medium too. For example flags 0x48 gives
	// 0x08 and so 1.
	switch (dr->flags & 0x18) {
	case 0x08:
		return 1;
	case 0x18:
		return -1;
	default:
		return 0;
	}
}

// Compared with ip6_maxifdefrouters before nd6_ra_input takes in a new router.
int
count_routers(const struct ifnet *ifp)
{
	int n = 0;
	for (struct nd_defrouter *d = nd_defrouter_list; d != nullptr; d = d->next)
		n += d->ifp == ifp;
	return n;
}

void
gw_sin6(struct sockaddr_in6 *s, const struct nd_defrouter *dr)
{
	sockaddr_in6_init(s, &dr->rtaddr, 0, 0, 0);
}

void
defrouter_addreq(struct nd_defrouter *dr)
{
	struct sockaddr_in6 def, mask, gate;
	// The unspecified address as both destination and mask makes the default route, prefix length
	// 0.
	sockaddr_in6_init(&def, &in6addr_any, 0, 0, 0);
	sockaddr_in6_init(&mask, &in6addr_any, 0, 0, 0);
	gw_sin6(&gate, dr);
	struct rt_addrinfo info;
	memset(&info, 0, sizeof(info));
	info.rti_info[RTAX_DST] = (const struct sockaddr *)&def;
	info.rti_info[RTAX_GATEWAY] = (const struct sockaddr *)&gate;
	info.rti_info[RTAX_NETMASK] = (const struct sockaddr *)&mask;
	info.rti_flags = RTF_GATEWAY;
	// The route needs an address of the interface to go with it. Without a link-local one nothing
	// is added and installed stays 0, so the next defrouter_select finds no installed router and
	// tries again.
	struct in6_ifaddr *ll = in6ifa_ifpforlinklocal(dr->ifp, 0);
	if (ll == nullptr)
		return;
	info.rti_ifa = &ll->ia_ifa;
	info.rti_ifp = dr->ifp;
	struct rtentry *rt = nullptr;
	const int s = splsoftnet();
	if (rtrequest1(RTM_ADD, &info, &rt) == 0) {
		if (rt != nullptr) {
			nd6_rtmsg(RTM_ADD, rt);
			// rtrequest1 hands the new route back with a reference for the caller; it is given up
			// here once the listeners have been told.
			rt->rt_refcnt--;
		}
		// One counter covers default routes and on-link prefix routes together; nd6_ra_input and
		// prefix_update hold it against ip6_rtadv_maxroutes.
		nd6_numroutes++;
		dr->installed = 1;
	}
	splx(s);
}

void
defrouter_delreq(struct nd_defrouter *dr)
{
	KASSERTMSG(dr != nullptr, "dr == NULL in defrouter_delreq");
	// Makes the call harmless for routers without the route, so defrouter_reset_all can run it
	// over the whole list.
	if (!dr->installed)
		return;
	struct sockaddr_in6 def, mask, gate;
	sockaddr_in6_init(&def, &in6addr_any, 0, 0, 0);
	sockaddr_in6_init(&mask, &in6addr_any, 0, 0, 0);
	gw_sin6(&gate, dr);
	struct rt_addrinfo info;
	memset(&info, 0, sizeof(info));
	info.rti_info[RTAX_DST] = (const struct sockaddr *)&def;
	info.rti_info[RTAX_GATEWAY] = (const struct sockaddr *)&gate;
	info.rti_info[RTAX_NETMASK] = (const struct sockaddr *)&mask;
	info.rti_flags = RTF_GATEWAY;
	struct rtentry *old = nullptr;
	const int s = splsoftnet();
	if (rtrequest1(RTM_DELETE, &info, &old) == 0) {
		nd6_numroutes--;
		if (old != nullptr) {
			nd6_rtmsg(RTM_DELETE, old);
			// With no references left nobody else will free the deleted route. The count is raised
			// first because rtfree drops one reference itself before it frees.
			if (old->rt_refcnt <= 0) {
				old->rt_refcnt++;
				rtfree(old);
			}
		}
	}
	splx(s);
	// Cleared whether or not the delete succeeded, since the route may already have been taken out
	// by hand; a later selection can then add it afresh.
	dr->installed = 0;
}

bool
reachable(const struct nd_defrouter *dr)
{
	// The 0 asks for a lookup without making a neighbour entry, so testing a router does not
	// create state for it.
	struct rtentry *rt = nd6_lookup(&dr->rtaddr, 0, dr->ifp);
	const struct llinfo_nd6 *ln = rt != nullptr ? (const struct llinfo_nd6 *)rt->rt_llinfo :
	    nullptr;
	// Any state past incomplete counts, not just a freshly confirmed one. A router with no
	// neighbour entry counts as unreachable.
	return ln != nullptr && ln->ln_state > NBR_INCOMPLETE;
}

} // namespace

void
defrouter_select(void)
{
	// A forwarding node does not take its default route from advertisements, so the table is left
	// as it is.
	if (ip6_forwarding) {
		if (nd6_debug)
			log(LOG_WARNING,
			    "defrouter_select: called unexpectedly (forwarding=%d, accept_rtadv=%d)\n",
			    ip6_forwarding, ip6_accept_rtadv);
		return;
	}
	struct nd_defrouter *selected = nullptr, *installed = nullptr;
	for (struct nd_defrouter *d = nd_defrouter_list; d != nullptr; d = d->next) {
		const struct nd6_ifdata *nd = nd6_ifinfo(d->ifp);
		if (nd == nullptr || !nd6_accepts_rtadv(nd))
			continue;
		// The list is sorted by preference, so the first reachable router is also one of the best
		// preference among the reachable.
		if (selected == nullptr && reachable(d))
			selected = d;
		if (installed == nullptr && d->installed)
			installed = d;
	}
	// With routers A, B, C, none reachable and B installed, C is chosen; from C the choice wraps
	// to A. Each call thus tries another router. When some router is reachable, the installed one
	// is kept if it is reachable too and its preference is no lower, so the route does not flap
	// between equals.
	if (selected == nullptr) {
		// Round robin when none is known to be reachable.
		selected = installed != nullptr && installed->next != nullptr ? installed->next :
		    nd_defrouter_list;
	} else if (installed != nullptr && reachable(installed) && rtpref(installed) >= rtpref(selected))
		selected = installed;
	// The old route must go before the new one is added, because both have the same destination
	// and mask. An unchanged choice leaves the table alone.
	if (selected != installed) {
		if (installed != nullptr)
			defrouter_delreq(installed);
		if (selected != nullptr)
			defrouter_addreq(selected);
	}
}

namespace {

void
insert_router(struct nd_defrouter *dr)
{
	struct nd_defrouter **pp = &nd_defrouter_list;
	// Passing entries of equal preference puts the newcomer behind them. Into a list of
	// preferences 1, 0, -1 a new 0 goes between the 0 and the -1.
	while (*pp != nullptr && rtpref(*pp) >= rtpref(dr))
		pp = &(*pp)->next;
	dr->next = *pp;
	*pp = dr;
}

void
unlink_router(struct nd_defrouter *dr)
{
	// Only the links change; the entry is not freed, so nd6_ra_input can put it back at its new
	// place.
	for (struct nd_defrouter **pp = &nd_defrouter_list; *pp != nullptr; pp = &(*pp)->next)
		if (*pp == dr) {
			*pp = dr->next;
			return;
		}
}

struct nd_prefix *
prefix_lookup(struct ifnet *ifp, const struct in6_addr *p, int plen)
{
	struct in6_addr mask;
	in6_prefixlen2mask(&mask, plen);
	for (struct nd_prefix *pr = nd_prefix_list; pr != nullptr; pr = pr->next) {
		if (pr->ifp != ifp || pr->plen != plen)
			continue;
		bool eq = true;
		// Bits past the prefix length are masked off, so the caller may pass an address with host
		// bits set. A length of 0 matches any prefix of length 0 on the interface.
		for (int i = 0; i < 16 && eq; i++)
			eq = ((pr->prefix.s6_addr[i] ^ p->s6_addr[i]) & mask.s6_addr[i]) == 0;
		if (eq)
			return pr;
	}
	return nullptr;
}

// True for two different entries that would need the same routing-table entry. The interface is
// left out on purpose, as the table has room for one route per destination and mask.
bool
same_route(const struct nd_prefix *a, const struct nd_prefix *b)
{
	return a != b && a->plen == b->plen && in6_equal(&a->prefix, &b->prefix);
}

// A return of 0 does not prove that pr->onlink is now set: the route may be held by the same
// prefix on another interface, or there may be no address to hang it on. Callers must look at
// pr->onlink where that matters. pfxlist_onlink_check calls again later for such prefixes.
int
prefix_onlink(struct nd_prefix *pr)
{
	if (pr->onlink) {
		if (nd6_debug)
			log(LOG_ERR, "nd6_prefix_onlink: %s/%d is already on-link\n",
			    ip6_sprintf(&pr->prefix), pr->plen);
		return EEXIST;
	}
	// One route serves a prefix advertised on several interfaces.
	for (const struct nd_prefix *o = nd_prefix_list; o != nullptr; o = o->next)
		if (same_route(o, pr) && o->onlink)
			return 0;
	// A link-local address that is usable now is preferred, so anycast, tentative and duplicated
	// ones are passed over; failing that, the interface's first IPv6 address serves.
	struct in6_ifaddr *ia = in6ifa_ifpforlinklocal(pr->ifp,
	    IN6A_ANYCAST | IN6A_TENTATIVE | IN6A_DUPLICATED);
	if (ia == nullptr)
		ia = in6_ifafirst(pr->ifp);
	if (ia == nullptr) {
		if (nd6_debug)
			log(LOG_NOTICE, "nd6_prefix_onlink: failed to find any ifaddr to add route for a "
			    "prefix(%s/%d) on %s\n", ip6_sprintf(&pr->prefix), pr->plen, pr->ifp->if_xname);
		return 0;
	}
	struct sockaddr_in6 dst, mask;
	struct in6_addr m;
	in6_prefixlen2mask(&m, pr->plen);
	sockaddr_in6_init(&dst, &pr->prefix, 0, 0, 0);
	sockaddr_in6_init(&mask, &m, 0, 0, 0);
	struct rt_addrinfo info;
	memset(&info, 0, sizeof(info));
	info.rti_info[RTAX_DST] = (const struct sockaddr *)&dst;
	info.rti_info[RTAX_GATEWAY] = ia->ia_ifa.ifa_addr;
	info.rti_info[RTAX_NETMASK] = (const struct sockaddr *)&mask;
	// On links that resolve neighbours the route is a cloning one, from which a host route is made
	// for each destination to hold its link-layer address.
	info.rti_flags = RTF_UP | (nd6_need_cache(pr->ifp) ? RTF_CLONING : 0);
	info.rti_ifa = &ia->ia_ifa;
	info.rti_ifp = pr->ifp;
	struct rtentry *rt = nullptr;
	const int error = rtrequest1(RTM_ADD, &info, &rt);
	if (error == 0) {
		nd6_numroutes++;
		// Set before anything else looks at the list again: this flag is what stops same_route
		// entries from adding the route a second time.
		pr->onlink = true;
		if (rt != nullptr) {
			nd6_rtmsg(RTM_ADD, rt);
			rt->rt_refcnt--;
		}
	} else {
		pr->onlink = false;
		if (nd6_debug) {
			char gw[48], mk[48];
			strlcpy(gw, ip6_sprintf(&ia->ia_addr.sin6_addr), sizeof(gw));
			strlcpy(mk, ip6_sprintf(&m), sizeof(mk));
			log(LOG_ERR, "nd6_prefix_onlink: failed to add route for a prefix (%s/%d) on %s, "
			    "gw=%s, mask=%s, flags=%lx errno = %d\n", ip6_sprintf(&pr->prefix), pr->plen,
			    pr->ifp->if_xname, gw, mk, (u_long)info.rti_flags, error);
		}
	}
	return error;
}

// Takes a prefix's on-link route out of the table.
bool pfx_checked(const struct nd_prefix *);

// Gives the route up and offers it to the same prefix on other interfaces. EEXIST means there was
// no route held by this entry; on a failed delete the entry stays marked on-link.
int
prefix_offlink(struct nd_prefix *pr)
{
	if (!pr->onlink) {
		if (nd6_debug)
			log(LOG_ERR, "nd6_prefix_offlink: %s/%d is already off-link\n",
			    ip6_sprintf(&pr->prefix), pr->plen);
		return EEXIST;
	}
	struct sockaddr_in6 dst, mask;
	struct in6_addr m;
	in6_prefixlen2mask(&m, pr->plen);
	sockaddr_in6_init(&dst, &pr->prefix, 0, 0, 0);
	sockaddr_in6_init(&mask, &m, 0, 0, 0);
	struct rt_addrinfo info;
	memset(&info, 0, sizeof(info));
	info.rti_info[RTAX_DST] = (const struct sockaddr *)&dst;
	info.rti_info[RTAX_NETMASK] = (const struct sockaddr *)&mask;
	struct rtentry *old = nullptr;
	const int error = rtrequest1(RTM_DELETE, &info, &old);
	if (error == 0) {
		// Must be cleared before the handover below: prefix_onlink returns early when it finds a
		// same_route entry still on-link, and pr would be that entry.
		pr->onlink = false;
		nd6_numroutes--;
		if (old != nullptr) {
			nd6_rtmsg(RTM_DELETE, old);
			if (old->rt_refcnt <= 0) {
				old->rt_refcnt++;
				rtfree(old);
			}
		}
		// The same prefix on another interface takes the route over.
		for (struct nd_prefix *o = nd_prefix_list; o != nullptr; o = o->next) {
			// Detached and expired prefixes may not inherit the route. After the first one takes
			// it, prefix_onlink for the later ones finds it served and returns 0, so the loop
			// needs no break.
			if (!same_route(o, pr) || o->onlink || o->detached || !pfx_checked(o))
				continue;
			const int e = prefix_onlink(o);
			if (e != 0 && nd6_debug)
				log(LOG_ERR, "nd6_prefix_offlink: failed to recover a prefix %s/%d from %s "
				    "to %s (errno = %d)\n", ip6_sprintf(&o->prefix), o->plen,
				    pr->ifp->if_xname, o->ifp->if_xname, e);
		}
	} else if (nd6_debug)
		log(LOG_ERR, "nd6_prefix_offlink: failed to delete route: %s/%d on %s (errno = %d)\n",
		    ip6_sprintf(&pr->prefix), pr->plen, pr->ifp->if_xname, error);
	return error;
}

// Unlinks the prefix, then frees its router records and itself. The on-link route is not touched,
// so callers take it out first; afterwards there would be no entry left to find it by.
void
prefix_free(struct nd_prefix *pr)
{
	for (struct nd_prefix **pp = &nd_prefix_list; *pp != nullptr; pp = &(*pp)->next)
		if (*pp == pr) {
			*pp = pr->next;
			break;
		}
	while (pr->advrtrs != nullptr) {
		struct nd_pfxrouter *r = pr->advrtrs;
		// The next pointer is read out before the record is freed.
		pr->advrtrs = r->next;
		free(r, M_IFADDR);
	}
	free(pr, M_IFADDR);
}

} // namespace

// A prefix whose lifetime ran out loses its route at once but stays, as
// an anchor, while addresses made from it remain.
void
prelist_remove(struct nd_prefix *pr)
{
	// A zero valid lifetime also makes pfx_checked fail, which keeps pfxlist_onlink_check and
	// prefix_offlink from giving the prefix its route back.
	pr->vltime = pr->pltime = 0;
	if (pr->onlink) {
		const int e = prefix_offlink(pr);
		if (e != 0 && nd6_debug)
			log(LOG_ERR, "prelist_remove: failed to make %s/%d offlink on %s, errno=%d\n",
			    ip6_sprintf(&pr->prefix), pr->plen, pr->ifp->if_xname, e);
	}
	// The prefix stays on the list with lifetime 0, so nd6_prefix_timer calls here again on its
	// later runs and frees it once refcnt is down to 0.
	if (pr->refcnt > 0)
		return;
	const int s = splsoftnet();
	prefix_free(pr);
	splx(s);
	// With one prefix fewer the verdict on the others may change, for instance when this was the
	// one with a reachable router.
	pfxlist_onlink_check();
}

namespace {

// A prefix with no recorded router counts as unreachable, just like one whose routers have all
// fallen silent.
bool
pfx_reachable(const struct nd_prefix *pr)
{
	for (const struct nd_pfxrouter *r = pr->advrtrs; r != nullptr; r = r->next)
		if (reachable(r->router))
			return true;
	return false;
}

// Tells which prefixes may hold an on-link route: advertised as on-link, not link-local and not
// expired.
bool
pfx_checked(const struct nd_prefix *pr)
{
	// An expired prefix kept as an anchor gets no route back.
	return (pr->raflags & 0x1) && !in6_is_linklocal(&pr->prefix) && pr->vltime != 0;
}

// While the address was detached another node may have taken it, so it goes back to tentative and
// duplicate address detection runs again before it is used.
void
ia_attach(struct in6_ifaddr *ia)
{
	ia->ia6_flags &= ~IN6A_DETACHED;
	ia->ia6_flags |= IN6A_TENTATIVE;
	nd6_dad_start(&ia->ia_ifa, 0);
}

// The valid lifetime of an address refreshed by an advertisement: never
// cut below two hours by an unauthenticated one (RFC 4862 5.5.3 e).
uint32_t
two_hours_rule(const struct in6_ifaddr *ia, uint32_t vltime)
{
	const struct in6_addr_lifetime *lt = &ia->ia6_lifetime;
	int64_t remaining;
	// An address without end has the largest remaining time. An advertised lifetime of 0 therefore
	// brings it down to 7200 seconds, not to 0.
	if (lt->ia6t_vltime == ND6_INFINITE_LIFETIME)
		remaining = 0xffffffffLL;
	else if (time_second - ia->ia6_updatetime > (int64_t)lt->ia6t_vltime)
		remaining = 0;
	else
		remaining = (int64_t)lt->ia6t_vltime - (time_second - ia->ia6_updatetime);
	// Remaining 10000 and advertised 600 gives 7200. Remaining 3000 and advertised 600 leaves
	// 3000. Remaining 3000 and advertised 5000 gives 5000, because lengthening is allowed at any
	// size.
	if (vltime > 7200 || (int64_t)vltime > remaining)
		return vltime;
	if (remaining > 7200)
		return 7200;
	return (uint32_t)remaining;
}

int
count_prefixes(const struct ifnet *ifp)
{
	int n = 0;
	for (const struct nd_prefix *pr = nd_prefix_list; pr != nullptr; pr = pr->next)
		n += pr->ifp == ifp;
	return n;
}

// Room for new prefixes: those nobody reachable advertises any more go,
// with the addresses made from them.
void
purge_detached_prefixes(struct ifnet *ifp)
{
	for (struct nd_prefix *pr = nd_prefix_list, *next; pr != nullptr; pr = next) {
		// Taken first, since prelist_remove may free pr.
		next = pr->next;
		// A prefix goes when it is detached or has no router recorded for it; one that is attached
		// and has a router stays, as do link-local ones and those of other interfaces.
		if (pr->ifp != ifp || in6_is_linklocal(&pr->prefix) ||
		    (!pr->detached && pr->advrtrs != nullptr))
			continue;
		for (struct in6_ifaddr *ia = in6_ifaddr_list, *ianext; ia != nullptr; ia = ianext) {
			ianext = ia->ia_next;
			if (ia->ia_ifa.ifa_ifp == ifp && (ia->ia6_flags & IN6A_AUTOCONF) &&
			    ia->ia6_ndpr == pr)
				in6_purgeaddr(ia);
		}
		if (pr->refcnt == 0)
			prelist_remove(pr);
	}
}

// Lifetimes whose preferred part exceeds the valid one are refused.
int
prefix_ltimes_check(uint32_t vltime, uint32_t pltime)
{
	// Equal lifetimes are fine. Infinity is the largest 32-bit value, so an infinite preferred
	// lifetime passes only beside an infinite valid one.
	if (pltime <= vltime)
		return 0;
	if (nd6_debug)
		log(LOG_INFO,
		    "in6_init_prefix_ltimes: preferred lifetime(%d) is greater than valid lifetime(%d)\n",
		    (int)pltime, (int)vltime);
	return EINVAL;
}

void
pfxrtr_add(struct nd_prefix *pr, struct nd_defrouter *dr)
{
	// One record per router is a rule others build on: defrtrlist_del stops at the first match
	// within a prefix, and a second record would keep pointing at the freed router.
	for (struct nd_pfxrouter *r = pr->advrtrs; r != nullptr; r = r->next)
		if (r->router == dr)
			return;
	struct nd_pfxrouter *r = (struct nd_pfxrouter *)malloc(sizeof(*r), M_IFADDR,
	    M_NOWAIT | M_ZERO);
	// Not fatal: the next advertisement of the prefix from this router comes through here again.
	if (r == nullptr)
		return;
	r->router = dr;
	r->next = pr->advrtrs;
	pr->advrtrs = r;
	// A prefix detached for want of a reachable router may come back now that it has another one.
	pfxlist_onlink_check();
}

} // namespace

struct nd_prefix *
nd6_prefix_lookup(const struct nd_prefix_spec *spec)
{
	return prefix_lookup(spec->ifp, &spec->prefix, spec->plen);
}

int
nd6_prelist_add(const struct nd_prefix_spec *spec, struct nd_defrouter *dr,
    struct nd_prefix **result)
{
	struct ifnet *ifp = spec->ifp;
	// A negative limit means none. With a limit of 16, old prefixes are cleared out once the
	// interface has 8, and a new one is refused only if 16 remain after that.
	if (ip6_maxifprefixes >= 0) {
		if (count_prefixes(ifp) >= ip6_maxifprefixes / 2)
			purge_detached_prefixes(ifp);
		if (count_prefixes(ifp) >= ip6_maxifprefixes)
			return ENOMEM;
	}
	struct nd_prefix *pr = (struct nd_prefix *)malloc(sizeof(*pr), M_IFADDR, M_NOWAIT | M_ZERO);
	if (pr == nullptr)
		return ENOMEM;
	pr->ifp = ifp;
	pr->plen = spec->plen;
	pr->vltime = spec->vltime;
	pr->pltime = spec->pltime;
	pr->raflags = spec->raflags;
	// Checked before the prefix is linked in, so a refusal needs just the free, and the caller's
	// result stays untouched.
	if (const int e = prefix_ltimes_check(pr->vltime, pr->pltime); e != 0) {
		free(pr, M_IFADDR);
		return e;
	}
	pr->lastupdate = time_second;
	if (result != nullptr)
		*result = pr;
	struct in6_addr m;
	in6_prefixlen2mask(&m, pr->plen);
	// Host bits are cleared in the stored copy, because same_route compares whole addresses; two
	// interfaces with different leftover bits would otherwise not be seen as sharing a route.
	for (int i = 0; i < 16; i++)
		pr->prefix.s6_addr[i] = spec->prefix.s6_addr[i] & m.s6_addr[i];
	const int s = splsoftnet();
	pr->next = nd_prefix_list;
	nd_prefix_list = pr;
	splx(s);
	if (pr->raflags & 0x1) {
		// A failure is only logged. The prefix is on the list by now, the call still returns 0,
		// and pfxlist_onlink_check can try the route again.
		const int e = prefix_onlink(pr);
		if (e != 0 && nd6_debug)
			log(LOG_ERR, "nd6_prelist_add: failed to make the prefix %s/%d on-link on %s "
			    "(errno=%d)\n", ip6_sprintf(&pr->prefix), pr->plen, ifp->if_xname, e);
	}
	if (dr != nullptr)
		pfxrtr_add(pr, dr);
	return 0;
}

namespace {

void
prefix_update(struct ifnet *ifp, const struct in6_addr *prefix, int plen, uint8_t raflags,
    uint32_t vltime, uint32_t pltime, bool mcast, struct nd_defrouter *dr)
{
	struct nd_prefix *pr = prefix_lookup(ifp, prefix, plen);
	const bool onlink = (raflags & 0x80) != 0, autonomous = (raflags & 0x40) != 0;
	if (pr != nullptr) {
		// Flags are added, not taken away: an advertisement without the on-link bit says nothing
		// about the link, so it does not undo an earlier one that had it.
		pr->raflags |= (onlink ? 0x1u : 0u) | (autonomous ? 0x2u : 0u);
		if (dr != nullptr)
			pfxrtr_add(pr, dr);
		if (onlink) {
			// A valid lifetime of 0 withdraws the prefix: nd6_prefix_timer removes it as soon as
			// the clock has moved past lastupdate.
			pr->vltime = vltime;
			pr->pltime = pltime;
			(void)prefix_ltimes_check(vltime, pltime);
			pr->lastupdate = time_second;
			if (!pr->onlink) {
				const int e = prefix_onlink(pr);
				if (e != 0 && nd6_debug)
					log(LOG_ERR, "prelist_update: failed to make the prefix %s/%d on-link on "
					    "%s (errno=%d)\n", ip6_sprintf(&pr->prefix), pr->plen,
					    ifp->if_xname, e);
			}
		}
	} else {
		// An unknown prefix with lifetime 0 has nothing to withdraw, and one with neither flag
		// would serve no purpose.
		if (vltime == 0 || (!onlink && !autonomous))
			return;
		// Only new prefixes are held to the route limit; known ones above are still refreshed when
		// it is reached.
		if (nd6_numroutes >= ip6_rtadv_maxroutes) {
			icmp6_statinc(ICMP6_STAT_DROPPED_RAROUTE);
			return;
		}
		// The wire bits 0x80 (on-link) and 0x40 (autonomous) become 0x1 and 0x2 in raflags.
		struct nd_prefix_spec spec = {ifp, *prefix, (uint8_t)plen,
		    (onlink ? 0x1u : 0u) | (autonomous ? 0x2u : 0u), vltime, pltime};
		const int e = nd6_prelist_add(&spec, dr, &pr);
		if (e != 0 || pr == nullptr) {
			if (nd6_debug)
				log(LOG_NOTICE,
				    "prelist_update: nd6_prelist_add failed for %s/%d on %s errno=%d, "
				    "returnpr=%p\n",
				    ip6_sprintf(prefix), plen, ifp->if_xname, e, (void *)pr);
			return;
		}
		// Without L it expires at once, kept only as its addresses' anchor.
		if (!onlink)
			pr->vltime = pr->pltime = 0;
	}
	// From here on it is about addresses. Those are made or refreshed only for an autonomous
	// prefix, and an option preferring an address for longer than it is valid is ignored.
	if (!autonomous || pltime > vltime)
		return;
	struct in6_addr m;
	in6_prefixlen2mask(&m, plen);
	bool matched = false;
	struct ifaddr *ifa;
	IFADDR_FOREACH(ifa, ifp)
	{
		if (ifa->ifa_addr == nullptr || ifa->ifa_addr->sa_family != AF_INET6)
			continue;
		struct in6_ifaddr *ia = (struct in6_ifaddr *)ifa;
		// Addresses set by hand and anycast ones keep their lifetimes whatever is advertised.
		if ((ia->ia6_flags & (IN6A_AUTOCONF | IN6A_ANYCAST)) != IN6A_AUTOCONF)
			continue;
		bool in = true;
		for (int i = 0; i < 16 && in; i++)
			in = ((ia->ia_addr.sin6_addr.s6_addr[i] ^ pr->prefix.s6_addr[i]) & m.s6_addr[i]) == 0;
		if (!in)
			continue;
		// One matching address, even a temporary one, is enough to keep a new address from being
		// made below.
		matched = true;
		uint32_t v = two_hours_rule(ia, vltime), pl = pltime;
		// An expiry of 0 stands for no end, and in6_tmpifadd reads it back that way.
		ia->ia6_lifetime.ia6t_expire = vltime == ND6_INFINITE_LIFETIME ? 0 : time_second + v;
		ia->ia6_lifetime.ia6t_preferred = pltime == ND6_INFINITE_LIFETIME ? 0 :
		    time_second + pltime;
		if (ia->ia6_flags & IN6A_TEMPORARY) {
			// A temporary address never outlives its own limits.
			const int64_t age = time_second - ia->ia6_createtime;
			// Counted from creation, so repeated advertisements cannot stretch the life of a
			// temporary address. With a limit of 604800, an age of 86400 and a desync factor of
			// 600, at most 517800 seconds are left. A negative result becomes 0.
			const int64_t maxv = ip6_temp_valid_lifetime - age - ip6_desync_factor;
			const int64_t maxp = ip6_temp_preferred_lifetime - age - ip6_desync_factor;
			const uint32_t cv = maxv > 0 ? (uint32_t)maxv : 0;
			const uint32_t cp = maxp > 0 ? (uint32_t)maxp : 0;
			if (v > cv)
				v = cv;
			if (pl > cp)
				pl = cp;
		}
		ia->ia6_lifetime.ia6t_vltime = v;
		ia->ia6_lifetime.ia6t_pltime = pl;
		ia->ia6_updatetime = time_second;
	}
	if (matched || vltime == 0)
		return;
	// Prefix and interface identifier must fill the 128 bits exactly: a 64-bit identifier goes
	// with a /64, while a /56 is ignored.
	const int idlen = in6_if2idlen(ifp);
	if (idlen < 0) {
		log(LOG_ERR, "prelist_update: IFID undefined (%s)\n", ifp->if_xname);
		return;
	}
	if (plen + idlen != 128) {
		if (nd6_debug)
			log(LOG_INFO, "prelist_update: invalid prefixlen %d for %s, ignored\n", plen,
			    ip6_sprintf(&pr->prefix));
		return;
	}
	// Without a link-local address there is no identifier to borrow; a later advertisement gets
	// another try.
	struct in6_ifaddr *ll = in6ifa_ifpforlinklocal(ifp, 0);
	if (ll == nullptr)
		return;
	// The identifier is what the link-local address has past its prefix.
	if (const int llplen = in6_mask2len(&ll->ia_prefixmask.sin6_addr, nullptr); llplen != plen) {
		if (nd6_debug)
			log(LOG_INFO, "in6_ifadd: wrong prefixlen for %s (prefix=%d ifid=%d)\n",
			    ifp->if_xname, plen, 128 - llplen);
		return;
	}
	struct in6_addr_request req;
	memset(&req, 0, sizeof(req));
	memcpy(req.ifra_name, ifp->if_xname, sizeof(req.ifra_name));
	struct in6_addr a;
	struct in6_addr lla = ll->ia_addr.sin6_addr;
	// Each bit comes from the prefix where the mask is set and from the link-local address where
	// it is clear. For a /64 that is bytes 0 to 7 from the one and 8 to 15 from the other.
	for (int i = 0; i < 16; i++)
		a.s6_addr[i] = (uint8_t)((pr->prefix.s6_addr[i] & m.s6_addr[i]) |
		    (lla.s6_addr[i] & ~m.s6_addr[i]));
	if (in6_ifawithifp(ifp, &a) != nullptr) {
		log(LOG_INFO, "in6_ifadd: %s is already configured\n", ip6_sprintf(&a));
		return;
	}
	sockaddr_in6_init(&req.ifra_addr, &a, 0, 0, 0);
	sockaddr_in6_init(&req.ifra_prefixmask, &m, 0, 0, 0);
	req.ifra_lifetime.ia6t_vltime = vltime;
	req.ifra_lifetime.ia6t_pltime = pltime;
	req.ifra_flags = IN6A_AUTOCONF;
	// The last argument asks for a delay before duplicate address detection. A multicast
	// advertisement reaches all hosts on the link at once, and they would otherwise probe
	// together.
	const int error = in6_update_ifa(ifp, &req, nullptr, mcast ? 1 : 0);
	if (error != 0 && nd6_debug)
		log(LOG_ERR, "in6_ifadd: failed to make ifaddr %s on %s (errno=%d)\n", ip6_sprintf(&a),
		    ifp->if_xname, error);
	if (error != 0)
		return;
	// in6_update_ifa gives back just an error code, so the new address is looked up to tie it to
	// its prefix.
	struct in6_ifaddr *nia = in6_ifawithifp(ifp, &a);
	if (nia != nullptr) {
		nia->ia6_ndpr = pr;
		// Each address with ia6_ndpr set holds one count; this keeps prelist_remove from freeing
		// the prefix under it.
		pr->refcnt++;
	}
	// A failure here leaves the public address in place; it works without a temporary one beside
	// it.
	if (ip6_use_tempaddr && nia != nullptr) {
		const int e = in6_tmpifadd(nia, 1, 1);
		if (e != 0 && nd6_debug)
			log(LOG_NOTICE, "prelist_update: failed to create a temporary address, errno=%d\n",
			    e);
	}
	pfxlist_onlink_check();
}

} // namespace

// Prefixes (and the addresses made from them) are detached while none of
// their advertising routers is reachable and another prefix's is; a
// detached prefix has no on-link route.
void
pfxlist_onlink_check(void)
{
	bool any_reachable = false, any_linked = false;
	for (struct nd_prefix *pr = nd_prefix_list; pr != nullptr; pr = pr->next) {
		if ((pr->raflags & 0x1) && pfx_reachable(pr))
			any_reachable = true;
		if (pr->advrtrs != nullptr)
			any_linked = true;
	}
	// Detaching needs something better to compare with. Either some on-link prefix has a reachable
	// router, or routers are known but no prefix is tied to one, as when the router that
	// advertised them has gone and another remains. With no router known at all, prefixes stay as
	// they are.
	const bool judge = any_reachable || (nd_defrouter_list != nullptr && !any_linked);
	for (struct nd_prefix *pr = nd_prefix_list; pr != nullptr; pr = pr->next) {
		if (!(pr->raflags & 0x1) || in6_is_linklocal(&pr->prefix))
			continue;
		pr->detached = judge && !pfx_reachable(pr);
	}
	// A second pass, because prefix_offlink reads the detached mark of other prefixes when it
	// hands a route over. All marks must be settled before the first route moves.
	for (struct nd_prefix *pr = nd_prefix_list; pr != nullptr; pr = pr->next) {
		if (!pfx_checked(pr))
			continue;
		if (pr->detached && pr->onlink) {
			const int e = prefix_offlink(pr);
			if (e != 0 && nd6_debug)
				log(LOG_ERR, "pfxlist_onlink_check: failed to make %s/%d offlink, errno=%d\n",
				    ip6_sprintf(&pr->prefix), pr->plen, e);
		} else if (!pr->detached && !pr->onlink) {
			const int e = prefix_onlink(pr);
			if (e != 0 && nd6_debug)
				log(LOG_ERR, "pfxlist_onlink_check: failed to make %s/%d onlink, errno=%d\n",
				    ip6_sprintf(&pr->prefix), pr->plen, e);
		}
	}
	// Addresses are judged among themselves: one is detached only while another autoconfigured
	// address has a prefix with a reachable router, so the host is not left with none to use.
	bool addr_reachable = false;
	for (struct in6_ifaddr *ia = in6_ifaddr_list; ia != nullptr && !addr_reachable;
	     ia = ia->ia_next)
		if ((ia->ia6_flags & IN6A_AUTOCONF) && ia->ia6_ndpr != nullptr &&
		    pfx_reachable(ia->ia6_ndpr))
			addr_reachable = true;
	// When addr_reachable is false, detached addresses come back. The test for the mark keeps
	// ia_attach, and with it duplicate detection, away from addresses that were attached all
	// along.
	for (struct in6_ifaddr *ia = in6_ifaddr_list; ia != nullptr; ia = ia->ia_next) {
		if (!(ia->ia6_flags & IN6A_AUTOCONF) || ia->ia6_ndpr == nullptr)
			continue;
		if (addr_reachable && !pfx_reachable(ia->ia6_ndpr))
			ia->ia6_flags |= IN6A_DETACHED;
		else if (ia->ia6_flags & IN6A_DETACHED)
			ia_attach(ia);
	}
}

// Removes the router from wherever it is referenced and frees it; dr is invalid on return, so
// callers clear or forget their pointer.
void
defrtrlist_del(struct nd_defrouter *dr)
{
	// Remembered here because defrouter_delreq clears the mark, and the reselection at the end
	// depends on it.
	const bool was = dr->installed != 0;
	const struct nd6_ifdata *nd = nd6_ifinfo(dr->ifp);
	if (!ip6_forwarding && nd != nullptr && nd6_accepts_rtadv(nd))
		rt6_flush(&dr->rtaddr, dr->ifp);
	defrouter_delreq(dr);
	unlink_router(dr);
	// Each prefix drops its record of this router. Any record left behind would have pfx_reachable
	// follow a freed pointer, and so these go before both the check and the free.
	for (struct nd_prefix *pr = nd_prefix_list; pr != nullptr; pr = pr->next)
		for (struct nd_pfxrouter **rp = &pr->advrtrs; *rp != nullptr; rp = &(*rp)->next)
			if ((*rp)->router == dr) {
				struct nd_pfxrouter *r = *rp;
				*rp = r->next;
				free(r, M_IFADDR);
				break;
			}
	pfxlist_onlink_check();
	free(dr, M_IFADDR);
	// Reselection waits until the router is off the list, so it cannot be chosen again.
	if (was)
		defrouter_select();
}

struct nd_defrouter *
defrouter_lookup(const struct in6_addr *addr, const struct ifnet *ifp)
{
	// The interface is part of the key, since two links may have routers with the same link-local
	// address.
	for (struct nd_defrouter *d = nd_defrouter_list; d != nullptr; d = d->next)
		if (d->ifp == ifp && in6_equal(&d->rtaddr, addr))
			return d;
	return nullptr;
}

// Prefixes whose valid lifetime ran out since their last update go
// (from the once-a-second run).
void
nd6_prefix_timer(void)
{
	const int64_t now = time_second;
	for (struct nd_prefix *pr = nd_prefix_list, *next; pr != nullptr; pr = next) {
		// Saved before the call, because prelist_remove may free pr.
		next = pr->next;
		// Strictly greater: a prefix updated at 1000 with a lifetime of 30 goes at 1031. The
		// infinite value is no number of seconds and is kept out of the comparison.
		if (pr->vltime != ND6_INFINITE_LIFETIME && now - pr->lastupdate > (int64_t)pr->vltime)
			prelist_remove(pr);
	}
}

// Routers whose lifetime ran out go (from the once-a-second run).
void
nd6_defrouter_timer(void)
{
	for (struct nd_defrouter *d = nd_defrouter_list, *next; d != nullptr; d = next) {
		next = d->next;
		// An expire of 0 means no time limit. defrtrlist_del frees the entry, hence the next
		// pointer taken above.
		if (d->expire != 0 && d->expire < time_second)
			defrtrlist_del(d);
	}
}

// Takes over the mbuf and frees it on each way out. Checks come first and change nothing but
// statistics; after them come the link parameters, the router, its prefixes, the MTU and last the
// router's link-layer address. The router is entered before the prefixes because each prefix
// records which router advertised it.
void
nd6_ra_input(struct mbuf *m, int off, int icmp6len)
{
	struct ifnet *ifp = m->m_pkthdr.rcvif;
	struct nd6_ifdata *nd = nd6_ifinfo(ifp);
	if (ifp == nullptr || nd == nullptr || !nd6_accepts_rtadv(nd)) {
		m_freem(m);
		return;
	}
	const struct ip6_hdr *ip6 = mtod(m, const struct ip6_hdr *);
	// Routers lower the hop limit when they forward, so 255 shows that the packet was sent on this
	// link.
	if (ip6->ip6_hlim != 255) {
		if (nd6_debug)
			log(LOG_ERR, "nd6_ra_input: invalid hlim (%d) from %s to %s on %s\n", ip6->ip6_hlim,
			    ip6_sprintf(&ip6->ip6_src), ip6_sprintf(&ip6->ip6_dst), ifp->if_xname);
		icmp6_statinc(ICMP6_STAT_BADRA);
		m_freem(m);
		return;
	}
	if (!in6_is_linklocal(&ip6->ip6_src)) {
		if (nd6_debug)
			log(LOG_ERR, "nd6_ra_input: src %s is not link-local\n", ip6_sprintf(&ip6->ip6_src));
		icmp6_statinc(ICMP6_STAT_BADRA);
		m_freem(m);
		return;
	}
	// 16 bytes is the fixed part of an advertisement before its options. m_pullup frees the chain
	// when it fails and returns null, which is why the free below is conditional.
	if (icmp6len < 16 || (m->m_len < off + icmp6len &&
	    (m = m_pullup(m, off + icmp6len)) == nullptr)) {
		icmp6_statinc(ICMP6_STAT_TOOSHORT);
		if (m != nullptr)
			m_freem(m);
		return;
	}
	// m_pullup may have moved the data, so the header pointer is taken again. The source is copied
	// by value for use further down.
	ip6 = mtod(m, const struct ip6_hdr *);
	const struct in6_addr src = ip6->ip6_src;
	const bool mcast = ip6->ip6_dst.s6_addr[0] == 0xff;
	const uint8_t *ra = mtod(m, const uint8_t *) + off;
	union nd_opts ndopts;
	// ndopts points into the packet, so the mbuf has to live until the MTU and link-layer options
	// are done with.
	if (nd6_options(&ndopts, ra + 16, icmp6len - 16) < 0) {
		if (nd6_debug)
			log(LOG_INFO, "nd6_ra_input: invalid ND option, ignored\n");
		m_freem(m);
		return;
	}
	// An advertisement that passed the checks is what the solicitations were waiting for.
	nd6_rtsol_stop(ifp);
	const uint8_t curhop = ra[4], flags = ra[5];
	// Fields are put together byte by byte from network order, so neither alignment nor the
	// machine's byte order matters.
	const uint16_t lifetime = (uint16_t)(ra[6] << 8 | ra[7]);
	const uint32_t reach = (uint32_t)ra[8] << 24 | (uint32_t)ra[9] << 16 | (uint32_t)ra[10] << 8 |
	    ra[11];
	const uint32_t retrans = (uint32_t)ra[12] << 24 | (uint32_t)ra[13] << 16 |
	    (uint32_t)ra[14] << 8 | ra[15];
	// Zero means the router does not specify a value, and more than an hour (3600000 ms) is not
	// allowed. The working reachable time is computed again only when the base value changes.
	if (reach != 0 && reach <= 3600000 && reach != nd->base_reachable_time) {
		nd->base_reachable_time = reach;
		nd->reachable_time = nd6_compute_reachable(reach);
		nd->recalc_timer = nd6_recalc_reachtm_interval;
	}
	if (retrans != 0)
		nd->retrans_timer = retrans;
	if (curhop != 0)
		nd->cur_hop_limit = curhop;
	struct nd_defrouter *dr;
	{
		const int s = splsoftnet();
		dr = defrouter_lookup(&src, ifp);
		if (dr != nullptr) {
			// A lifetime of 0 means the sender is no longer a default router. Its prefix options
			// are still handled below, with dr null and so tied to no router.
			if (lifetime == 0) {
				defrtrlist_del(dr);
				dr = nullptr;
			} else {
				const int oldpref = rtpref(dr);
				dr->flags = flags;
				dr->rtlifetime = lifetime;
				dr->expire = time_second + lifetime;
				// The list is sorted by preference, so the entry has to move when its preference
				// changes. A plain refresh leaves both order and route alone.
				if (rtpref(dr) != oldpref) {
					unlink_router(dr);
					insert_router(dr);
					defrouter_select();
				}
			}
		} else if (lifetime != 0 &&
			   (ip6_maxifdefrouters < 0 || count_routers(ifp) < ip6_maxifdefrouters)) {
			// At the limit the router is not entered and the drop is counted; dr stays null, and
			// the prefixes go on without a router.
			if (nd6_numroutes >= ip6_rtadv_maxroutes)
				icmp6_statinc(ICMP6_STAT_DROPPED_RAROUTE);
			else if ((dr = (struct nd_defrouter *)malloc(sizeof(*dr), M_IFADDR,
				      M_NOWAIT | M_ZERO)) != nullptr) {
				dr->rtaddr = src;
				dr->flags = flags;
				dr->rtlifetime = lifetime;
				dr->expire = time_second + lifetime;
				dr->ifp = ifp;
				insert_router(dr);
				// The new router may be better than the installed one, or the first there is.
				defrouter_select();
			}
		} else
			dr = nullptr;
		splx(s);
	}
	// Prefix information options.
	for (const uint8_t *p = ra + 16, *end = ra + icmp6len; p + 2 <= end && p[1] != 0;
	     p += p[1] * 8) {
		// Lengths are in units of 8 bytes, so p[1] * 8 steps to the next option; the loop stops at
		// length 0, which would not move on at all.
		if (p[0] != ND_OPT_PREFIX_INFORMATION)
			continue;
		// A prefix information option is 4 units, 32 bytes, and must lie wholly within the message
		// before its fields are read.
		if (p[1] != 4 || p + 32 > end) {
			if (nd6_debug)
				log(LOG_INFO, "nd6_ra_input: invalid option len %d for prefix information "
				    "option, ignored\n", p[1]);
			continue;
		}
		const int plen = p[2];
		// A mask for more than 128 bits does not exist; this has to be refused before the length
		// reaches in6_prefixlen2mask.
		if (plen > 128) {
			if (nd6_debug)
				log(LOG_INFO, "nd6_ra_input: invalid prefix len %d for prefix information "
				    "option, ignored\n", plen);
			continue;
		}
		struct in6_addr prefix;
		memcpy(&prefix, p + 16, 16);
		if (in6_is_multicast(&prefix) || in6_is_linklocal(&prefix)) {
			if (nd6_debug)
				log(LOG_INFO, "nd6_ra_input: invalid prefix %s, ignored\n",
				    ip6_sprintf(&prefix));
			continue;
		}
		const uint32_t vl = (uint32_t)p[4] << 24 | (uint32_t)p[5] << 16 | (uint32_t)p[6] << 8 |
		    p[7];
		const uint32_t pl = (uint32_t)p[8] << 24 | (uint32_t)p[9] << 16 | (uint32_t)p[10] << 8 |
		    p[11];
		const int s = splsoftnet();
		prefix_update(ifp, &prefix, plen, p[3], vl, pl, mcast, dr);
		splx(s);
	}
	if (ndopts.nd_opt_each.mtu != nullptr && ndopts.nd_opt_each.mtu->nd_opt_len == 1) {
		const uint8_t *o = (const uint8_t *)ndopts.nd_opt_each.mtu;
		const u_long mtu = (u_long)o[4] << 24 | (u_long)o[5] << 16 | (u_long)o[6] << 8 | o[7];
		// The ceiling is the smaller of the interface MTU and max_mtu, where a max_mtu of 0 means
		// not set. With an interface MTU of 1500 and no max_mtu, values from 1280 to 1500 are
		// taken.
		const u_long maxmtu = nd->max_mtu != 0 && nd->max_mtu < ifp->if_mtu ? nd->max_mtu :
		    (u_long)ifp->if_mtu;
		if (mtu < IPV6_MMTU) {
			if (nd6_debug)
				log(LOG_INFO, "nd6_ra_input: bogus mtu option mtu=%lu sent from %s, ignoring\n",
				    mtu, ip6_sprintf(&src));
		} else if (mtu > maxmtu) {
			if (nd6_debug)
				log(LOG_INFO, "nd6_ra_input: bogus mtu mtu=%lu sent from %s; exceeds maxmtu "
				    "%lu, ignoring\n", mtu, ip6_sprintf(&src), maxmtu);
		} else
			nd->link_mtu = (uint32_t)mtu;
	}
	if (ndopts.nd_opts_src_lladdr != nullptr) {
		const int len = ndopts.nd_opts_src_lladdr->nd_opt_len << 3;
		// The option holds 2 bytes of header plus the address, rounded up to 8. For a 6-byte
		// address (6 + 2 + 7) & ~7 is 8, so one unit is expected.
		if (len != ((ifp->if_addrlen + 2 + 7) & ~7)) {
			if (nd6_debug)
				log(LOG_INFO, "nd6_ra_input: lladdrlen mismatch for %s (if %d, RA packet %d)\n",
				    ip6_sprintf(&src), ifp->if_addrlen, len - 2);
			icmp6_statinc(ICMP6_STAT_BADRA);
			m_freem(m);
			return;
		}
		nd6_cache_lladdr(ifp, &src, (const char *)(ndopts.nd_opts_src_lladdr + 1), len,
		    ND_ROUTER_ADVERT, 0);
		// Learning the link-layer address can make the router reachable, which both the choice of
		// default route and the detached marks depend on. The calls made earlier could not know of
		// it yet.
		defrouter_select();
		pfxlist_onlink_check();
	}
	m_freem(m);
}

// A router solicitation is only of use to a forwarding node that does not
// take advertisements itself; it learns the sender's link-layer address.
void
nd6_rs_input(struct mbuf *m, int off, int icmp6len)
{
	struct ifnet *ifp = m->m_pkthdr.rcvif;
	const struct nd6_ifdata *nd = nd6_ifinfo(ifp);
	if (!ip6_forwarding || ifp == nullptr || nd == nullptr || nd6_accepts_rtadv(nd)) {
		m_freem(m);
		return;
	}
	const struct ip6_hdr *ip6 = mtod(m, const struct ip6_hdr *);
	if (ip6->ip6_hlim != 255) {
		if (nd6_debug)
			log(LOG_ERR, "nd6_rs_input: invalid hlim (%d) from %s to %s on %s\n", ip6->ip6_hlim,
			    ip6_sprintf(&ip6->ip6_src), ip6_sprintf(&ip6->ip6_dst), ifp->if_xname);
		icmp6_statinc(ICMP6_STAT_BADRS);
		m_freem(m);
		return;
	}
	// A host soliciting before it has an address gives nothing to enter in the neighbour cache.
	if (in6_is_unspecified(&ip6->ip6_src)) {
		m_freem(m);
		return;
	}
	if (m->m_len < off + icmp6len && (m = m_pullup(m, off + icmp6len)) == nullptr) {
		// The mbuf is already gone here, as m_pullup frees it on failure.
		icmp6_statinc(ICMP6_STAT_TOOSHORT);
		return;
	}
	ip6 = mtod(m, const struct ip6_hdr *);
	const struct in6_addr src = ip6->ip6_src;
	const uint8_t *rs = mtod(m, const uint8_t *) + off;
	union nd_opts ndopts;
	// The options of a solicitation start after its 8-byte fixed part, against 16 in an
	// advertisement.
	if (nd6_options(&ndopts, rs + 8, icmp6len - 8) < 0) {
		if (nd6_debug)
			log(LOG_INFO, "nd6_rs_input: invalid ND option, ignored\n");
		m_freem(m);
		return;
	}
	if (ndopts.nd_opts_src_lladdr != nullptr) {
		const int len = ndopts.nd_opts_src_lladdr->nd_opt_len << 3;
		if (len != ((ifp->if_addrlen + 2 + 7) & ~7)) {
			if (nd6_debug)
				log(LOG_INFO, "nd6_rs_input: lladdrlen mismatch for %s (if %d, RS packet %d)\n",
				    ip6_sprintf(&src), ifp->if_addrlen, len - 2);
			icmp6_statinc(ICMP6_STAT_BADRS);
			m_freem(m);
			return;
		}
		nd6_cache_lladdr(ifp, &src, (const char *)(ndopts.nd_opts_src_lladdr + 1), len,
		    ND_ROUTER_SOLICIT, 0);
	}
	m_freem(m);
}

namespace {

// The control program's router and prefix records.
struct nd6_rtr_rec {
	struct in6_addr rtaddr;
	uint8_t	flags;
	uint8_t	pad0;
	uint16_t rtlifetime;
	uint32_t expire;
	uint16_t if_index;
	uint16_t pad1;
};
// The layout is shared with a user program, so a change of size breaks it: 16 + 1 + 1 + 2 + 4 + 2
// + 2 is 28.
static_assert(sizeof(struct nd6_rtr_rec) == 28);
struct nd6_pfx_rec {
	struct in6_addr prefix;
	uint32_t raflags;
	uint8_t	prefixlen;
	uint8_t	origin;
	uint16_t pad0;
	uint32_t vltime;
	uint32_t pltime;
	uint32_t expire;
	uint16_t if_index;
	uint16_t advrtrs;
	struct in6_addr advrtr[10];
};
// 40 bytes of fields and ten 16-byte router addresses.
static_assert(sizeof(struct nd6_pfx_rec) == 200);
static_assert(__builtin_offsetof(struct nd6_pfx_rec, expire) == 32);
// The sysctl export's records.
struct nd6_drlist_rec {
	struct sockaddr_in6 rtaddr;
	uint8_t	flags;
	uint8_t	pad0;
	uint16_t rtlifetime;
	uint32_t expire;
	uint16_t if_index;
	uint16_t pad1;
};
static_assert(sizeof(struct nd6_drlist_rec) == 40);
struct nd6_prlist_rec {
	struct sockaddr_in6 prefix;
	uint32_t raflags;
	uint8_t	prefixlen;
	uint8_t	origin;
	uint16_t pad0;
	uint32_t vltime;
	uint32_t pltime;
	uint8_t	expire[8];	// 64-bit, at a 4-byte boundary
	uint32_t flags;
	uint32_t refcnt;
	uint16_t if_index;
	uint16_t advrtrs;
};
static_assert(sizeof(struct nd6_prlist_rec) == 64);
// An int64_t member would be aligned to 48 and shift what follows; the byte array keeps it at 44.
static_assert(__builtin_offsetof(struct nd6_prlist_rec, expire) == 44);

int
pfx_routers(const struct nd_prefix *pr)
{
	int n = 0;
	for (const struct nd_pfxrouter *r = pr->advrtrs; r != nullptr; r = r->next)
		n++;
	return n;
}

// Gives 0 for an infinite lifetime, and the largest value in place of a sum that would overflow.
int64_t
pfx_expire(const struct nd_prefix *pr)
{
	if (pr->vltime == ND6_INFINITE_LIFETIME)
		return 0;
	const int64_t max = 0x7fffffffffffffffLL;
	return pr->lastupdate > max - (int64_t)pr->vltime ? max : pr->lastupdate + pr->vltime;
}

// Takes the scope zone kept inside link-local addresses out again. It is used on copies in the
// records, as the lists need theirs unchanged.
void
scrub(struct in6_addr *a)
{
	in6_clearscope(a);
}

void
defrouter_reset_all()
{
	for (struct nd_defrouter *d = nd_defrouter_list; d != nullptr; d = d->next)
		defrouter_delreq(d);
}

} // namespace

// The list requests of the neighbour-discovery control program (the
// interface name's 16 bytes come first in data).
int
nd6_rtr_ioctl(u_long cmd, void *data)
{
	switch (cmd) {
	case ND6IOC_GET_ROUTERS: {
		struct nd6_rtr_rec *r = (struct nd6_rtr_rec *)((char *)data + 16);
		// 296 is the 16-byte name and ten records of 28. Zeroing the area keeps old memory out of
		// the padding and leaves unused records at zero.
		memset(r, 0, 296 - 16);
		const int s = splsoftnet();
		int i = 0;
		// The record area has room for ten; routers further down the list, the less preferred
		// ones, are left out.
		for (struct nd_defrouter *d = nd_defrouter_list; d != nullptr && i < 10; d = d->next, i++) {
			r[i].rtaddr = d->rtaddr;
			scrub(&r[i].rtaddr);
			r[i].flags = d->flags;
			r[i].rtlifetime = d->rtlifetime;
			r[i].expire = (uint32_t)d->expire;
			r[i].if_index = (uint16_t)d->ifp->if_index;
		}
		splx(s);
		return 0;
	}
	case ND6IOC_GET_PREFIXES: {
		struct nd6_pfx_rec *r = (struct nd6_pfx_rec *)((char *)data + 16);
		memset(r, 0, 2016 - 16);
		const int s = splsoftnet();
		int i = 0;
		for (struct nd_prefix *pr = nd_prefix_list; pr != nullptr && i < 10; pr = pr->next, i++) {
			r[i].prefix = pr->prefix;
			scrub(&r[i].prefix);
			r[i].raflags = pr->raflags;
			r[i].prefixlen = pr->plen;
			r[i].vltime = pr->vltime;
			r[i].pltime = pr->pltime;
			const int64_t e = pfx_expire(pr);
			// The record has 32 bits for the time, so a later expiry is held at the largest value
			// instead of wrapping to an early one.
			r[i].expire = e > 0xffffffffLL ? 0xffffffffu : (uint32_t)e;
			r[i].if_index = (uint16_t)pr->ifp->if_index;
			// The full number of routers, although at most ten addresses follow: with twelve
			// routers it says 12 and lists 10.
			r[i].advrtrs = (uint16_t)pfx_routers(pr);
			int j = 0;
			for (struct nd_pfxrouter *a = pr->advrtrs; a != nullptr && j < 10; a = a->next, j++) {
				r[i].advrtr[j] = a->router->rtaddr;
				scrub(&r[i].advrtr[j]);
			}
		}
		splx(s);
		return 0;
	}
	case ND6IOC_RESYNC_ROUTERS:
		// With no router marked installed, the selection starts afresh and adds the route for
		// whichever it picks.
		defrouter_reset_all();
		defrouter_select();
		return 0;
	case ND6IOC_FLUSH_ROUTERS: {
		const int s = splsoftnet();
		// Clearing the marks first keeps defrtrlist_del from reselecting after each removal, which
		// would add a route to a router about to be removed itself.
		defrouter_reset_all();
		while (nd_defrouter_list != nullptr)
			defrtrlist_del(nd_defrouter_list);
		defrouter_select();
		splx(s);
		return 0;
	}
	case ND6IOC_FLUSH_PREFIXES: {
		const int s = splsoftnet();
		for (struct nd_prefix **pp = &nd_prefix_list; *pp != nullptr;) {
			struct nd_prefix *pr = *pp;
			if (in6_is_linklocal(&pr->prefix)) {
				// Only a kept prefix moves pp on. After prefix_free, *pp already holds the
				// following entry.
				pp = &pr->next;
				continue;
			}
			struct in6_addr m;
			in6_prefixlen2mask(&m, pr->plen);
			for (struct in6_ifaddr *ia = in6_ifaddr_list, *next; ia != nullptr; ia = next) {
				next = ia->ia_next;
				// Addresses are matched by interface and prefix bits, not by ia6_ndpr, so one that
				// was never tied to the prefix goes too.
				if (ia->ia_ifa.ifa_ifp != pr->ifp || !(ia->ia6_flags & IN6A_AUTOCONF))
					continue;
				bool in = true;
				for (int i = 0; i < 16 && in; i++)
					in = ((ia->ia_addr.sin6_addr.s6_addr[i] ^ pr->prefix.s6_addr[i]) &
					    m.s6_addr[i]) == 0;
				if (in)
					in6_purgeaddr(ia);
			}
			// The route comes out while the entry still exists. The same prefix on another
			// interface may take it over, and loses it when the loop gets to that one.
			if (pr->onlink)
				prefix_offlink(pr);
			prefix_free(pr);
		}
		splx(s);
		return 0;
	}
	default:
		return 0;
	}
}

// net.inet6.icmp6.nd6_drlist (19) and nd6_prlist (20): the length needed
// always comes back; too small a buffer gets ENOMEM and nothing copied.
int
nd6_sysctl(int name, void *oldp, size_t *oldlenp, const void *newp, size_t, struct lwp *l)
{
	if (newp != nullptr)
		return EPERM;
	if (oldp != nullptr && oldlenp == nullptr)
		return EINVAL;
	if (name != 19 && name != 20)
		return ENOPROTOOPT;
	size_t need = 0;
	// Held from the counting until the buffer is filled, so the lists cannot outgrow the size
	// worked out here.
	const int s = splsoftnet();
	if (name == 19) {
		for (struct nd_defrouter *d = nd_defrouter_list; d != nullptr; d = d->next)
			need += sizeof(struct nd6_drlist_rec);
	} else {
		// Each prefix takes its record plus one socket address per router: with two routers 64 + 2
		// * 28, or 120 bytes.
		for (struct nd_prefix *pr = nd_prefix_list; pr != nullptr; pr = pr->next)
			need += sizeof(struct nd6_prlist_rec) +
			    (size_t)pfx_routers(pr) * sizeof(struct sockaddr_in6);
	}
	int error = 0;
	if (oldp != nullptr && *oldlenp < need)
		error = ENOMEM;
	else if (oldp != nullptr && need > 0) {
		// No waiting at this priority level. The zeroed memory keeps old contents out of the
		// padding that is copied to the user.
		char *buf = (char *)malloc(need, M_TEMP, M_NOWAIT | M_ZERO);
		if (buf == nullptr) {
			splx(s);
			return ENOMEM;
		}
		char *p = buf;
		if (name == 19) {
			for (struct nd_defrouter *d = nd_defrouter_list; d != nullptr; d = d->next) {
				struct nd6_drlist_rec *r = (struct nd6_drlist_rec *)p;
				sockaddr_in6_init(&r->rtaddr, &d->rtaddr, 0, 0, 0);
				if (sa6_recoverscope(&r->rtaddr) != 0)
					log(LOG_ERR, "scope error in router list (%s)\n", ip6_sprintf(&d->rtaddr));
				r->flags = d->flags;
				r->rtlifetime = d->rtlifetime;
				r->expire = (uint32_t)d->expire;
				r->if_index = (uint16_t)d->ifp->if_index;
				p += sizeof(*r);
			}
		} else {
			for (struct nd_prefix *pr = nd_prefix_list; pr != nullptr; pr = pr->next) {
				struct nd6_prlist_rec *r = (struct nd6_prlist_rec *)p;
				sockaddr_in6_init(&r->prefix, &pr->prefix, 0, 0, 0);
				if (sa6_recoverscope(&r->prefix) != 0)
					log(LOG_ERR, "scope error in prefix list (%s)\n", ip6_sprintf(&pr->prefix));
				r->raflags = pr->raflags;
				r->prefixlen = pr->plen;
				r->vltime = pr->vltime;
				r->pltime = pr->pltime;
				const int64_t e = pfx_expire(pr);
				// Copied as bytes because the field lies on a 4-byte boundary.
				memcpy(r->expire, &e, sizeof(e));
				r->flags = (pr->onlink ? 0x1u : 0u) | (pr->detached ? 0x2u : 0u);
				r->refcnt = pr->refcnt;
				r->if_index = (uint16_t)pr->ifp->if_index;
				r->advrtrs = (uint16_t)pfx_routers(pr);
				p += sizeof(*r);
				// The routers' addresses follow their prefix record directly, so a reader has to
				// use advrtrs to find the next record.
				for (struct nd_pfxrouter *a = pr->advrtrs; a != nullptr; a = a->next) {
					struct sockaddr_in6 *sa = (struct sockaddr_in6 *)p;
					sockaddr_in6_init(sa, &a->router->rtaddr, 0, 0, 0);
					if (sa6_recoverscope(sa) != 0)
						log(LOG_ERR, "scope error in prefix list (%s)\n",
						    ip6_sprintf(&pr->prefix));
					p += sizeof(*sa);
				}
			}
		}
		// The level is lowered before the copy to user space, which may fault and sleep; the
		// buffer is private by then.
		splx(s);
		error = sysctl_copyout(l, buf, oldp, need);
		free(buf, M_TEMP);
		*oldlenp = need;
		return error;
	}
	splx(s);
	if (oldlenp != nullptr)
		*oldlenp = need;
	return error;
}

// Router solicitations at interface start (RFC 4861 6.3.7): up to
// nd6_rtsol_count of them, the first within a second, then one every
// nd6_rtsol_interval seconds until an advertisement arrives.
int nd6_rtsol_count = 3;
int nd6_rtsol_interval = 4;

namespace {

struct in6_ifextra *
ifextra(struct ifnet *ifp)
{
	return ifp != nullptr ? (struct in6_ifextra *)ifp->if_afdata[AF_INET6] : nullptr;
}

void
nd6_rtsol_timer(void *arg)
{
	struct ifnet *ifp = (struct ifnet *)arg;
	// Callouts run on their own, so the lock is taken here to keep rs_left and the lists steady.
	mutex_enter(softnet_lock);
	struct in6_ifextra *x = ifextra(ifp);
	const struct nd6_ifdata *nd = nd6_ifinfo(ifp);
	// Forwarding, acceptance or the interface may have changed since the callout was set, so the
	// conditions are tested anew. When one fails, the series ends without being set again.
	if (x != nullptr && x->rs_left > 0 && nd != nullptr && nd6_accepts_rtadv(nd) &&
	    !ip6_forwarding && (ifp->if_flags & IFF_UP)) {
		nd6_rs_output(ifp);
		// With a count of 3 and an interval of 4 seconds, solicitations go out at t, t + 4 and t +
		// 8.
		if (--x->rs_left > 0)
			callout_reset(&x->rs_callout, nd6_rtsol_interval * hz, nd6_rtsol_timer, ifp);
	}
	mutex_exit(softnet_lock);
}

} // namespace

void
nd6_rtsol_start(struct ifnet *ifp)
{
	struct in6_ifextra *x = ifextra(ifp);
	const struct nd6_ifdata *nd = nd6_ifinfo(ifp);
	if (x == nullptr || nd == nullptr || !nd6_accepts_rtadv(nd) || ip6_forwarding ||
	    (ifp->if_flags & IFF_LOOPBACK) || nd6_rtsol_count <= 0)
		return;
	x->rs_left = nd6_rtsol_count;
	// A random 1 to hz ticks, so that hosts starting together do not all solicit in the same
	// moment.
	callout_reset(&x->rs_callout, 1 + (int)(_arc4random() % (uint32_t)hz), nd6_rtsol_timer,
	    ifp);
}

void
nd6_rtsol_stop(struct ifnet *ifp)
{
	struct in6_ifextra *x = ifextra(ifp);
	if (x == nullptr || x->rs_left == 0)
		return;
	// Cleared as well as stopping the callout, since callout_stop does not wait for one already
	// under way; that one then finds 0 and sends nothing.
	x->rs_left = 0;
	callout_stop(&x->rs_callout);
}

namespace {

bool
same_prefix(const struct in6_addr *a, const struct in6_addr *b, const struct in6_addr *mask)
{
	for (int i = 0; i < 16; i++)
		if ((a->s6_addr[i] ^ b->s6_addr[i]) & mask->s6_addr[i])
			return false;
	return true;
}

// Seconds until when, 0 if it has passed. The cap is one below the infinite value, so that a long
// but finite time is not read as endless.
uint32_t
remaining(int64_t when, int64_t now)
{
	if (when <= now)
		return 0;
	return when - now > 0xfffffffeLL ? 0xfffffffeu : (uint32_t)(when - now);
}

} // namespace

// A temporary address beside the public address ia0: its prefix, a
// random identifier, lifetimes no longer than the public address's nor
// the temporary limits. A preferred lifetime too short to be of use makes
// nothing and is no failure.
int
in6_tmpifadd(const struct in6_ifaddr *ia0, int forcegen, int dad_delay)
{
	struct ifnet *ifp = ia0->ia_ifa.ifa_ifp;
	const struct in6_addr mask = ia0->ia_prefixmask.sin6_addr;
	struct in6_addr addr;
	// The host bits are cleared so that the random identifier can simply be or-ed in.
	for (int i = 0; i < 16; i++)
		addr.s6_addr[i] = ia0->ia_addr.sin6_addr.s6_addr[i] & mask.s6_addr[i];
	struct in6_addr cand;
	for (int trial = 0;; trial++) {
		uint8_t randid[8];
		if (in6_get_tmpifid(ifp, randid, &ia0->ia_addr.sin6_addr.s6_addr[8], forcegen) != 0) {
			if (nd6_debug)
				log(LOG_NOTICE, "in6_tmpifadd: failed to find a good random IFID\n");
			return EINVAL;
		}
		cand = addr;
		// Random bits are taken just where the mask is clear, so a prefix longer than 64 bits
		// stays whole.
		for (int i = 8; i < 16; i++)
			cand.s6_addr[i] |= (uint8_t)(randid[i - 8] & ~mask.s6_addr[i]);
		if (in6_ifawithaddr(&cand) == nullptr)
			break;
		// trial counts from 0, so four candidates are tested before giving up.
		if (trial == 3) {
			if (nd6_debug)
				log(LOG_NOTICE, "in6_tmpifadd: failed to find a unique random IFID\n");
			return EEXIST;
		}
		// Asks for a new identifier, as the last one led to an address already in use.
		forcegen = 1;
	}
	const int64_t now = time_second;
	const struct in6_addr_lifetime *lt = &ia0->ia6_lifetime;
	// An expiry of 0 on the public address means no end, and then the temporary limit alone
	// applies.
	uint32_t vl = lt->ia6t_expire != 0 ? remaining(lt->ia6t_expire, now) :
	    (uint32_t)ip6_temp_valid_lifetime;
	if (vl > (uint32_t)ip6_temp_valid_lifetime)
		vl = (uint32_t)ip6_temp_valid_lifetime;
	// With a limit of 86400 and a desync factor of 600 the cap is 85800; a public address
	// preferred for 3600 more seconds brings it down to 3600. A desync factor above the limit
	// gives 0, not a huge unsigned number.
	const int64_t plmax = (int64_t)ip6_temp_preferred_lifetime - ip6_desync_factor;
	const uint32_t plcap = plmax > 0 ? (uint32_t)plmax : 0;
	uint32_t pl = lt->ia6t_preferred != 0 ? remaining(lt->ia6t_preferred, now) : plcap;
	if (pl > plcap)
		pl = plcap;
	// ip6_temp_regen_advance is how long before deprecation a successor is due, so an address with
	// no more than that left would need replacing at once.
	if (pl <= (uint32_t)ip6_temp_regen_advance)
		return 0;
	struct in6_addr_request req;
	memset(&req, 0, sizeof(req));
	memcpy(req.ifra_name, ifp->if_xname, sizeof(req.ifra_name));
	sockaddr_in6_init(&req.ifra_addr, &cand, 0, 0, 0);
	sockaddr_in6_init(&req.ifra_prefixmask, &mask, 0, 0, 0);
	req.ifra_lifetime.ia6t_vltime = vl;
	req.ifra_lifetime.ia6t_pltime = pl;
	req.ifra_flags = IN6A_AUTOCONF | IN6A_TEMPORARY;
	const int error = in6_update_ifa(ifp, &req, nullptr, dad_delay ? 1 : 0);
	if (error != 0)
		return error;
	struct in6_ifaddr *nia = in6_ifawithifp(ifp, &cand);
	if (nia == nullptr) {
		if (nd6_debug)
			log(LOG_ERR, "in6_tmpifadd: ifa update succeeded, but we got no ifaddr\n");
		return EINVAL;
	}
	in6_tmpaddrtimer_start();
	int plen = 0;
	// The mask's set bits are contiguous, so counting them gives the prefix length.
	for (int i = 0; i < 16; i++)
		plen += __builtin_popcount(mask.s6_addr[i]);
	// Sharing the public address's prefix makes both follow the same routers when
	// pfxlist_onlink_check detaches or attaches addresses. If no prefix is found the address
	// stays, tied to none.
	struct nd_prefix *pr = ia0->ia6_ndpr != nullptr ? ia0->ia6_ndpr :
	    prefix_lookup(ifp, &addr, plen);
	if (pr != nullptr) {
		nia->ia6_ndpr = pr;
		pr->refcnt++;
	}
	pfxlist_onlink_check();
	return 0;
}

// A new temporary address for the prefix of ia (a temporary address
// deprecated or expiring), unless the prefix still has a preferred
// temporary one; 0 when one was made.
int
regen_tmpaddr(const struct in6_ifaddr *ia)
{
	struct ifnet *ifp = ia->ia_ifa.ifa_ifp;
	const struct in6_ifaddr *public_ia = nullptr;
	for (struct in6_ifaddr *it = in6_ifaddr_list; it != nullptr; it = it->ia_next) {
		if (it->ia_ifa.ifa_ifp != ifp || !(it->ia6_flags & IN6A_AUTOCONF))
			continue;
		if (!same_prefix(&it->ia_addr.sin6_addr, &ia->ia_addr.sin6_addr,
			&ia->ia_prefixmask.sin6_addr))
			continue;
		if (it->ia6_flags & IN6A_TEMPORARY) {
			// The walk does not skip ia, so if ia is on the list it must already be marked
			// deprecated; otherwise it counts as the preferred one and nothing is made.
			if (!(it->ia6_flags & IN6A_DEPRECATED))
				return -1;
			continue;
		}
		// A deprecated public address is no basis for a new one, since it has no preferred
		// lifetime to pass on. If several qualify, the last on the list is used.
		if (!(it->ia6_flags & IN6A_DEPRECATED))
			public_ia = it;
	}
	if (public_ia == nullptr)
		return -1;
	// No new identifier is forced and no delay asked for, as this is not an answer to a multicast
	// advertisement that other hosts heard too.
	const int e = in6_tmpifadd(public_ia, 0, 0);
	if (e != 0) {
		log(LOG_NOTICE, "regen_tmpaddr: failed to create a new tmp addr, errno=%d\n", e);
		return -1;
	}
	return 0;
}
