// The routing table. Every routine runs at soft-network priority; there
// is no other lock.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/malloc.h"
#include "sys/socket.h"
#include "sys/domain.h"
#include "sys/callout.h"
#include "sys/kauth.h"
#include "sys/time.h"
#include "sys/timevar.h"
#include "net/if.h"
#include "net/if_dl.h"
#include "net/route.h"
#include "net/radix.h"
#include "lib/libkern/libkern.h"
#include "machine/intr.h"

// Keeps one radix tree of route entries per address family and runs the life of an entry from
// lookup through cloning, change and deletion to the final free. Adds, deletes and clones go
// through rtrequest1, while rtalloc1 finds the best match and can clone it on the way. An entry is
// freed when it is out of the tree (RTF_UP clear) and its rt_refcnt has dropped to zero, so
// callers must balance the references they are handed. Route caches hold such references and are
// marked stale when a route is added. Timers hang off both an entry and a queue, and a callout
// that rearms itself runs the expired ones.
struct rtstat rtstat;
int rttrash;
struct radix_head *rt_tables[AF_MAX + 1];

namespace {

LIST_HEAD(, rttimer_queue) rttimer_queue_head = LIST_HEAD_INITIALIZER(rttimer_queue_head);
bool rt_timer_running;
callout_t rt_timer_ch;
kauth_listener_t route_listener;
// Holds caches whose route must be looked up again, and caches whose family has no domain. Keeping
// them on a list lets rtcache_clear unlink a cache without knowing which list it is on.
LIST_HEAD(, route_cache) invalid_routes = LIST_HEAD_INITIALIZER(invalid_routes);

// Allows RTM_GET requests outright and defers on the rest, so a change to the table is decided by
// other listeners. A null message also defers.
int
route_listener_cb(kauth_cred_t, int action, void *, void *, void *arg1, void *, void *)
{
	if (action != KAUTH_NETWORK_ROUTE)
		return KAUTH_RESULT_DEFER;
	const struct rt_msghdr *rtm = (const struct rt_msghdr *)arg1;
	if (rtm != nullptr && rtm->rtm_type == RTM_GET)
		return KAUTH_RESULT_ALLOW;
	return KAUTH_RESULT_DEFER;
}

struct rtentry *
rt_alloc(void)
{
	return (struct rtentry *)malloc(sizeof(struct rtentry), M_RTABLE, M_NOWAIT | M_ZERO);
}

void
rt_release(struct rtentry *rt)
{
	free(rt, M_RTABLE);
}

// Is rt the connected route of ifa?
bool
rt_ifa_connected(const struct rtentry *rt, const struct ifaddr *ifa)
{
	const struct sockaddr *key = rt_getkey(rt);
	const struct sockaddr *want;
	union {
		struct sockaddr sa;
		uint8_t space[128];
	} u;

	if (rt->rt_flags & RTF_HOST) {
		want = ifa->ifa_dstaddr;
		if (want == nullptr)
			return false;
	} else if (ifa->ifa_netmask != nullptr) {
		// The masked copy is as long as the address, so an address that would overrun the local
		// buffer counts as not connected.
		if (ifa->ifa_addr->sa_len > sizeof(u))
			return false;
		rt_maskedcopy(ifa->ifa_addr, &u.sa, ifa->ifa_netmask);
		want = &u.sa;
	} else
		want = ifa->ifa_addr;
	return key->sa_family == want->sa_family && key->sa_len == want->sa_len &&
	    memcmp(key, want, key->sa_len) == 0;
}

struct rt_delclone_arg {
	struct rtentry *parent;
};

// Walk callback that deletes one clone of the parent passed in arg. Entries that are not clones,
// or that have another parent, return 0 and let the walk go on.
int
rt_delete_clone(struct rtentry *rt, void *arg)
{
	struct rtentry *parent = (struct rtentry *)arg;

	if ((rt->rt_flags & RTF_CLONED) == 0 || rt->rt_parent != parent)
		return 0;
	(void)rtdeletemsg(rt);
	// The tree changed under the walk: start it again.
	return ERESTART;
}

// Stores the pointer and a snapshot of the address's sequence number, if it has one. It takes no
// reference: callers do that with ifaref beforehand.
void
rt_set_ifa1(struct rtentry *rt, struct ifaddr *ifa)
{
	rt->rt_ifa = ifa;
	if (ifa->ifa_seqno != nullptr)
		rt->rt_ifa_seqno = *ifa->ifa_seqno;
}

} // namespace

// Table layer.

int
rt_inithead(void **head, int off)
{
	// A table that already exists is kept and reported as success, so attaching a family twice
	// does not lose its routes.
	if (*head != nullptr)
		return 1;
	struct radix_head *rnh = (struct radix_head *)malloc(sizeof(*rnh), M_RTABLE, M_WAITOK);
	if (rnh == nullptr)
		return 0;
	*head = rnh;
	return rn_inithead0(rnh, off);
}

void
rtbl_init(void)
{
	struct domain *dom;

	DOMAIN_FOREACH(dom)
	{
		// The slot's address is passed so that the domain's hook can fill it in. The range check
		// keeps a large family number from writing past rt_tables.
		if (dom->dom_rtattach != nullptr && dom->dom_family <= AF_MAX)
			(*dom->dom_rtattach)((void **)&rt_tables[dom->dom_family], dom->dom_rtoffset);
	}
}

// Returns null both for a family out of range and for one with no table, so callers need a single
// check.
struct radix_head *
rt_gettable(sa_family_t af)
{
	return af <= AF_MAX ? rt_tables[af] : nullptr;
}

// Finds the most specific entry covering dst and takes no reference. The tree's own root nodes are
// not routes, so a match on one counts as no match. The cast relies on rt_nodes being the first
// member of rtentry.
struct rtentry *
rt_matchaddr(struct radix_head *t, const struct sockaddr *dst)
{
	struct radix_tree_node *rn = rn_match(dst, t);
	return rn == nullptr || (rn->rn_flags & RN_ROOT) ? nullptr : (struct rtentry *)rn;
}

// Unlike rt_matchaddr, this looks for the entry with exactly this key and mask, not the best
// covering one. No reference is taken.
struct rtentry *
rt_lookup(struct radix_head *t, const struct sockaddr *dst, const struct sockaddr *netmask)
{
	struct radix_tree_node *rn = rn_lookup(dst, netmask, t);
	return rn == nullptr || (rn->rn_flags & RN_ROOT) ? nullptr : (struct rtentry *)rn;
}

// The tree keeps pointing at the key and nodes inside rt, so neither may be freed or moved while
// the entry is in the tree. A refused insert is reported as EEXIST.
int
rt_addaddr(struct radix_head *t, struct rtentry *rt, const struct sockaddr *netmask)
{
	return rn_addroute(rt_getkey(rt), netmask, t, rt->rt_nodes) == nullptr ? EEXIST : 0;
}

struct rtentry *
rt_deladdr(struct radix_head *t, const struct sockaddr *dst, const struct sockaddr *netmask)
{
	struct radix_tree_node *rn = rn_delete(dst, netmask, t);
	if (rn == nullptr)
		return nullptr;
	// A node that still looks active or is a root after removal means the tree is corrupt, and
	// handing it out as a free entry would spread the damage.
	if (rn->rn_flags & (RN_ACTIVE | RN_ROOT))
		panic("rt_deladdr");
	return (struct rtentry *)rn;
}

namespace {
// Carries the caller's function and argument through the radix walk, whose callback sees nodes and
// not route entries.
struct rt_walkarg {
	int (*f)(struct rtentry *, void *);
	void *v;
};
int
rt_walktree_visit(struct radix_tree_node *rn, void *v)
{
	struct rt_walkarg *rw = (struct rt_walkarg *)v;
	return (*rw->f)((struct rtentry *)rn, rw->v);
}
} // namespace

// A nonzero result from f ends the walk and is returned, which is how rt_delete_clone asks for a
// restart. A family without a table gives 0, as if it were empty.
int
rt_walktree(sa_family_t family, int (*f)(struct rtentry *, void *), void *v)
{
	struct radix_head *t = rt_gettable(family);
	if (t == nullptr)
		return 0;
	struct rt_walkarg rw = {f, v};
	return rn_walktree(t, rt_walktree_visit, &rw);
}

void
rt_assert_inactive(const struct rtentry *rt)
{
	if (rt->rt_nodes[0].rn_flags & (RN_ACTIVE | RN_ROOT))
		panic("rtfree 2");
}

void
rt_init(void)
{
	// The radix code must be set up before the domains attach, since attaching creates radix
	// heads.
	rn_init();
	rtbl_init();
	route_listener = kauth_listen_scope(KAUTH_SCOPE_NETWORK, route_listener_cb, nullptr);
}

// Entries.

void
rt_maskedcopy(const struct sockaddr *src, struct sockaddr *dst, const struct sockaddr *netmask)
{
	const uint8_t *s = (const uint8_t *)src, *m = (const uint8_t *)netmask;
	uint8_t *d = (uint8_t *)dst;
	// dst needs room for src->sa_len bytes. Length and family are copied unmasked, bytes covered
	// by the mask are ANDed, and bytes past a short mask become zero. With sa_len 16 and a mask of
	// length 7, bytes 2 to 6 are ANDed and bytes 7 to 15 cleared.
	const int len = src->sa_len, lim = MIN(len, (int)netmask->sa_len);

	d[0] = s[0];
	d[1] = s[1];
	int i = 2;
	for (; i < lim; i++)
		d[i] = s[i] & m[i];
	for (; i < len; i++)
		d[i] = 0;
}

// Replaces the tag with a private copy; passing the current tag back is a no-op, which avoids
// copying from freed memory. If the copy fails the old tag is already gone and null is returned.
struct sockaddr *
rt_settag(struct rtentry *rt, const struct sockaddr *tag)
{
	if (rt->rt_tag != tag) {
		if (rt->rt_tag != nullptr)
			sockaddr_free(rt->rt_tag);
		rt->rt_tag = sockaddr_dup(tag, M_NOWAIT);
	}
	return rt->rt_tag;
}

struct sockaddr *
rt_gettag(struct rtentry *rt)
{
	return rt->rt_tag;
}

void
rt_replace_ifa(struct rtentry *rt, struct ifaddr *ifa)
{
	struct ifaddr *old = rt->rt_ifa;

	if (old == ifa)
		return;
	// IFA_ROUTE marks an address whose connected route is installed. When that route changes hands
	// the mark leaves the old address, and the new one gets it only if the route is its connected
	// route too.
	if (old != nullptr && (old->ifa_flags & IFA_ROUTE) && rt_ifa_connected(rt, old)) {
		old->ifa_flags &= ~IFA_ROUTE;
		if (rt_ifa_connected(rt, ifa))
			ifa->ifa_flags |= IFA_ROUTE;
	}
	// The new address is referenced before the old one is released, and the pointer is switched
	// last.
	ifaref(ifa);
	if (old != nullptr)
		ifafree(old);
	rt_set_ifa1(rt, ifa);
}

// Lets an address with an ifa_getifa hook choose a better source address for this key, and stores
// the choice in the entry. The result carries no extra reference.
struct ifaddr *
rt_get_ifa(struct rtentry *rt)
{
	struct ifaddr *ifa = rt->rt_ifa;

	if (ifa == nullptr || ifa->ifa_getifa == nullptr)
		return ifa;
	struct ifaddr *nifa = (*ifa->ifa_getifa)(ifa, rt_getkey(rt));
	if (nifa != nullptr && nifa != ifa)
		rt_replace_ifa(rt, nifa);
	return rt->rt_ifa;
}

// Installs a copy of gate and, for RTF_GATEWAY entries, looks up and holds the route to that
// gateway. On ENOMEM the old gateway address stays, but the old gateway route has already been
// released.
int
rt_setgate(struct rtentry *rt, const struct sockaddr *gate)
{
	if (rt->rt_gwroute != nullptr) {
		RTFREE(rt->rt_gwroute);
		rt->rt_gwroute = nullptr;
	}
	// Copy before freeing the old gateway: gate may point at the very address being replaced.
	struct sockaddr *n = sockaddr_dup(gate, M_NOWAIT);
	if (n == nullptr)
		return ENOMEM;
	if (rt->rt_gateway != nullptr)
		sockaddr_free(rt->rt_gateway);
	rt->rt_gateway = n;
	if (rt->rt_flags & RTF_GATEWAY) {
		struct rtentry *gw = rtalloc1(gate, 1);
		// An entry never holds itself as its gateway route.
		if (gw == rt) {
			rt->rt_refcnt--;
			gw = nullptr;
		}
		rt->rt_gwroute = gw;
		// An unlocked, nonzero MTU is lowered to that of the route to the gateway: 9000 over a
		// gateway route of 1500 becomes 1500. A locked or zero MTU is left alone.
		if (gw != nullptr && (rt->rt_rmx.rmx_locks & RTV_MTU) == 0 && rt->rt_rmx.rmx_mtu &&
		    rt->rt_rmx.rmx_mtu > gw->rt_rmx.rmx_mtu)
			rt->rt_rmx.rmx_mtu = gw->rt_rmx.rmx_mtu;
	}
	return 0;
}

// Tries the most direct match first: point-to-point peer, then own address, then a shared network,
// and last the interface address of the present route to dst. The result is not referenced, so a
// caller that keeps it must do so itself.
struct ifaddr *
ifa_ifwithroute(int flags, const struct sockaddr *dst, const struct sockaddr *gateway)
{
	struct ifaddr *ifa = nullptr;

	if (flags & RTF_GATEWAY)
		ifa = ifa_ifwithdstaddr(gateway);
	else {
		if (flags & RTF_HOST)
			ifa = ifa_ifwithdstaddr(dst);
		if (ifa == nullptr)
			ifa = ifa_ifwithaddr(gateway);
	}
	if (ifa == nullptr)
		ifa = ifa_ifwithnet(gateway);
	if (ifa == nullptr) {
		struct rtentry *rt = rtalloc1(dst, 0);
		if (rt == nullptr)
			return nullptr;
		// The lookup's reference is dropped at once; the entry stays valid because it is still in
		// the tree.
		rt->rt_refcnt--;
		ifa = rt->rt_ifa;
		if (ifa == nullptr)
			return nullptr;
	}
	// An address of another family is swapped for one of dst's family on the same interface, if
	// there is one; otherwise the first choice stands.
	if (ifa->ifa_addr->sa_family != dst->sa_family) {
		struct ifaddr *oifa = ifa;
		ifa = ifaof_ifpforaddr(dst, ifa->ifa_ifp);
		if (ifa == nullptr)
			ifa = oifa;
	}
	return ifa;
}

// Fills in rti_ifa and rti_ifp where the caller left them null; values already set take
// precedence. ENETUNREACH means no address could be found.
int
rt_getifa(struct rt_addrinfo *info)
{
	const struct sockaddr *dst = info->rti_info[RTAX_DST],
			      *gateway = info->rti_info[RTAX_GATEWAY],
			      *ifaaddr = info->rti_info[RTAX_IFA], *ifpaddr = info->rti_info[RTAX_IFP];
	const int flags = info->rti_flags;

	if (info->rti_ifp == nullptr && ifpaddr != nullptr && ifpaddr->sa_family == AF_LINK) {
		struct ifaddr *ifa = ifa_ifwithnet(ifpaddr);
		if (ifa != nullptr)
			info->rti_ifp = ifa->ifa_ifp;
	}
	if (info->rti_ifa == nullptr && ifaaddr != nullptr)
		info->rti_ifa = ifa_ifwithaddr(ifaaddr);
	if (info->rti_ifa == nullptr) {
		// The best hint is used: an explicit interface address, else the gateway, else the
		// destination. With a known interface the search is confined to it.
		const struct sockaddr *sa = ifaaddr != nullptr ? ifaaddr :
		    gateway != nullptr			       ? gateway :
							 dst;
		if (sa != nullptr && info->rti_ifp != nullptr)
			info->rti_ifa = ifaof_ifpforaddr(sa, info->rti_ifp);
		else if (dst != nullptr && gateway != nullptr)
			info->rti_ifa = ifa_ifwithroute(flags, dst, gateway);
		else if (sa != nullptr)
			info->rti_ifa = ifa_ifwithroute(flags, sa, sa);
	}
	struct ifaddr *ifa = info->rti_ifa;
	if (ifa == nullptr)
		return ENETUNREACH;
	if (ifa->ifa_getifa != nullptr && dst != nullptr) {
		struct ifaddr *n = (*ifa->ifa_getifa)(ifa, dst);
		if (n != nullptr)
			info->rti_ifa = ifa = n;
	}
	if (info->rti_ifp == nullptr)
		info->rti_ifp = ifa->ifa_ifp;
	return 0;
}

// Carries out one request on the table of dst's family. RTM_ADD, RTM_GET and RTM_RESOLVE return an
// entry with a reference added for the caller. RTM_DELETE returns the unlinked entry with no
// reference added, so its caller must raise a zero count before calling rtfree. For RTM_RESOLVE,
// ret_nrt brings in the cloning parent and takes out the clone.
int
rtrequest1(int req, struct rt_addrinfo *info, struct rtentry **ret_nrt)
{
	const int s = splsoftnet();
	int error = 0;
	struct rtentry *rt, *crt;
	const struct sockaddr *dst = info->rti_info[RTAX_DST];
	const struct sockaddr *gateway = info->rti_info[RTAX_GATEWAY];
	const struct sockaddr *netmask = info->rti_info[RTAX_NETMASK];
	struct radix_head *rnh;
	struct ifaddr *ifa;
	union {
		struct sockaddr sa;
		uint8_t space[256];
	} masked;

	if (dst == nullptr || (rnh = rt_gettable(dst->sa_family)) == nullptr) {
		splx(s);
		return ESRCH;
	}
	// A host route matches its whole key, so a mask given along with RTF_HOST is ignored.
	if (info->rti_flags & RTF_HOST)
		netmask = nullptr;

	switch (req) {
	case RTM_DELETE:
		if (netmask != nullptr) {
			rt_maskedcopy(dst, &masked.sa, netmask);
			dst = &masked.sa;
		}
		if ((rt = rt_lookup(rnh, dst, netmask)) == nullptr) {
			error = ESRCH;
			break;
		}
		// Clones point at their parent and hold references to it, so they go first. Each deletion
		// ends the walk with ERESTART, and the loop repeats until a walk finds no clone left.
		if (rt->rt_flags & RTF_CLONING)
			while (rt_walktree(dst->sa_family, rt_delete_clone, rt) == ERESTART)
				continue;
		if ((rt = rt_deladdr(rnh, dst, netmask)) == nullptr) {
			error = ESRCH;
			break;
		}
		if (rt->rt_gwroute != nullptr) {
			RTFREE(rt->rt_gwroute);
			rt->rt_gwroute = nullptr;
		}
		if (rt->rt_parent != nullptr) {
			rt->rt_parent->rt_refcnt--;
			rt->rt_parent = nullptr;
		}
		// With RTF_UP clear, rtfree may free the entry, and caches holding it fail
		// rtcache_validate on their next use.
		rt->rt_flags &= ~RTF_UP;
		if ((ifa = rt->rt_ifa) != nullptr) {
			if ((ifa->ifa_flags & IFA_ROUTE) && rt_ifa_connected(rt, ifa))
				ifa->ifa_flags &= ~IFA_ROUTE;
			if (ifa->ifa_rtrequest != nullptr)
				(*ifa->ifa_rtrequest)(RTM_DELETE, rt, info);
		}
		// Counts entries that are out of the tree but not yet freed; rtfree takes the count down
		// again.
		rttrash++;
		if (ret_nrt != nullptr)
			*ret_nrt = rt;
		else if (rt->rt_refcnt <= 0) {
			// rtfree drops one reference first, so a count of 0 is raised to 1 and falls back to
			// 0. Without this it would reach -1 and the entry would be reported but not freed.
			rt->rt_refcnt++;
			rtfree(rt);
		}
		break;

	case RTM_GET:
		if (netmask != nullptr) {
			rt_maskedcopy(dst, &masked.sa, netmask);
			dst = &masked.sa;
		}
		if ((rt = rt_lookup(rnh, dst, netmask)) == nullptr) {
			error = ESRCH;
			break;
		}
		if (ret_nrt != nullptr) {
			*ret_nrt = rt;
			rt->rt_refcnt++;
		}
		break;

	case RTM_RESOLVE:
	case RTM_ADD: {
		int flags = info->rti_flags;
		struct rtentry *parent = nullptr;
		if (req == RTM_RESOLVE) {
			if (ret_nrt == nullptr || (parent = *ret_nrt) == nullptr ||
			    (parent->rt_flags & RTF_CLONING) == 0) {
				error = EINVAL;
				break;
			}
			ifa = parent->rt_ifa;
			info->rti_ifa = ifa;
			info->rti_ifp = parent->rt_ifp;
			flags = (parent->rt_flags & ~(RTF_CLONING | RTF_STATIC)) | RTF_CLONED | RTF_HOST;
			gateway = parent->rt_gateway;
			netmask = nullptr;
		} else if (info->rti_ifa == nullptr && (error = rt_getifa(info)) != 0)
			break;
		ifa = info->rti_ifa;
		if ((rt = rt_alloc()) == nullptr) {
			error = ENOBUFS;
			break;
		}
		rt->rt_flags = RTF_UP | flags;
		LIST_INIT(&rt->rt_timer);
		if (netmask != nullptr) {
			rt->_rt_key = sockaddr_alloc(dst->sa_family, dst->sa_len, M_NOWAIT);
			if (rt->_rt_key != nullptr)
				rt_maskedcopy(dst, rt->_rt_key, netmask);
		} else
			rt->_rt_key = sockaddr_dup(dst, M_NOWAIT);
		if (rt->_rt_key == nullptr || rt_setgate(rt, gateway) != 0) {
			if (rt->_rt_key != nullptr)
				sockaddr_free(rt->_rt_key);
			if (rt->rt_gwroute != nullptr)
				RTFREE(rt->rt_gwroute);
			rt_release(rt);
			error = ENOBUFS;
			break;
		}
		ifaref(ifa);
		rt_set_ifa1(rt, ifa);
		if (info->rti_info[RTAX_TAG] != nullptr)
			rt_settag(rt, info->rti_info[RTAX_TAG]);
		rt->rt_ifp = info->rti_ifp != nullptr ? info->rti_ifp : ifa->ifa_ifp;
		if (info->rti_info[RTAX_IFP] != nullptr) {
			struct ifaddr *pifa = ifa_ifwithnet(info->rti_info[RTAX_IFP]);
			if (pifa != nullptr)
				rt->rt_ifp = pifa->ifa_ifp;
		}
		if (req == RTM_RESOLVE) {
			rt->rt_rmx = parent->rt_rmx;
			rt->rt_parent = parent;
			// The clone holds its parent for as long as rt_parent is set; the RTM_DELETE case and
			// the failed insert below give this reference back.
			parent->rt_refcnt++;
		}
		error = rt_addaddr(rnh, rt, netmask);
		// The insert may have collided with a clone, which is a derived entry and gives way to the
		// new one. The lookup's reference is dropped first so that rtdeletemsg can free the clone
		// if nobody else holds it. Any other entry is kept and the add fails.
		if (error != 0 && (crt = rtalloc1(rt_getkey(rt), 0)) != nullptr) {
			if (crt->rt_flags & RTF_CLONED) {
				crt->rt_refcnt--;
				(void)rtdeletemsg(crt);
				error = rt_addaddr(rnh, rt, netmask);
			} else
				rtfree(crt);
		}
		// The entry never reached the tree, so it is taken apart by hand here instead of through
		// rtfree, undoing each reference and copy made above.
		if (error != 0) {
			ifafree(ifa);
			if (rt->rt_parent != nullptr)
				rt->rt_parent->rt_refcnt--;
			if (rt->rt_gwroute != nullptr)
				RTFREE(rt->rt_gwroute);
			sockaddr_free(rt->_rt_key);
			sockaddr_free(rt->rt_gateway);
			if (rt->rt_tag != nullptr)
				sockaddr_free(rt->rt_tag);
			rt_release(rt);
			error = EEXIST;
			break;
		}
		if (ifa->ifa_rtrequest != nullptr)
			(*ifa->ifa_rtrequest)(req, rt, info);
		if (ret_nrt != nullptr) {
			*ret_nrt = rt;
			rt->rt_refcnt++;
		}
		// The new entry may be a better match for destinations that caches have already resolved,
		// so the caches of this family must look again.
		rtflushall(dst->sa_family);
		break;
	}
	default:
		break;
	}
	splx(s);
	return error;
}

int
rtrequest(int req, const struct sockaddr *dst, const struct sockaddr *gateway,
    const struct sockaddr *netmask, int flags, struct rtentry **ret_nrt)
{
	struct rt_addrinfo info;

	memset(&info, 0, sizeof(info));
	info.rti_flags = flags;
	info.rti_info[RTAX_DST] = dst;
	info.rti_info[RTAX_GATEWAY] = gateway;
	info.rti_info[RTAX_NETMASK] = netmask;
	return rtrequest1(req, &info, ret_nrt);
}

// Returns the best match for dst with a reference the caller must release, or null. A nonzero
// report does two things: it sends routing messages for misses, and it clones a match that has
// RTF_CLONING. With report 0 the matched entry itself is returned.
struct rtentry *
rtalloc1(const struct sockaddr *dst, int report)
{
	const int s = splsoftnet();
	struct radix_head *rnh = rt_gettable(dst->sa_family);
	struct rtentry *rt = rnh != nullptr ? rt_matchaddr(rnh, dst) : nullptr;
	struct rtentry *newrt = nullptr;
	struct rt_addrinfo info;

	memset(&info, 0, sizeof(info));
	if (rt == nullptr) {
		rtstat.rts_unreach++;
		if (report) {
			info.rti_info[RTAX_DST] = dst;
			rt_missmsg(RTM_MISS, &info, 0, 0);
		}
	} else if (report && (rt->rt_flags & RTF_CLONING)) {
		// newrt goes in as the parent and comes back as the clone, already referenced.
		newrt = rt;
		const int err = rtrequest(RTM_RESOLVE, dst, nullptr, nullptr, 0, &newrt);
		if (err != 0) {
			// If cloning fails, the caller still gets the parent route, with a reference of its
			// own.
			newrt = rt;
			rt->rt_refcnt++;
			info.rti_info[RTAX_DST] = dst;
			rt_missmsg(RTM_MISS, &info, 0, err);
		} else if (newrt->rt_flags & RTF_XRESOLVE) {
			info.rti_info[RTAX_DST] = dst;
			rt_missmsg(RTM_RESOLVE, &info, 0, 0);
		} else {
			info.rti_info[RTAX_DST] = rt_getkey(newrt);
			info.rti_info[RTAX_NETMASK] = rt_mask(newrt);
			info.rti_info[RTAX_GATEWAY] = newrt->rt_gateway;
			if (newrt->rt_ifp != nullptr) {
				info.rti_info[RTAX_IFP] = (const struct sockaddr *)newrt->rt_ifp->if_sadl;
				info.rti_info[RTAX_IFA] = newrt->rt_ifa->ifa_addr;
			}
			rt_missmsg(RTM_ADD, &info, newrt->rt_flags, 0);
		}
	} else {
		newrt = rt;
		rt->rt_refcnt++;
	}
	splx(s);
	return newrt;
}

// Drops one reference and frees the entry if that was the last and it is out of the tree. While
// RTF_UP is set the entry survives at a count of 0, since the tree itself holds no counted
// reference.
void
rtfree(struct rtentry *rt)
{
	if (rt == nullptr)
		panic("rtfree");
	rt->rt_refcnt--;
	if (rt->rt_refcnt > 0 || (rt->rt_flags & RTF_UP))
		return;
	rt_assert_inactive(rt);
	rttrash--;
	// A negative count means someone released too often, so the memory is left alone: another
	// holder may still be using it.
	if (rt->rt_refcnt < 0) {
		printf("rtfree: %p not freed (neg refs)\n", (void *)rt);
		return;
	}
	rt_timer_remove_all(rt, 0);
	if (rt->rt_ifa != nullptr)
		ifafree(rt->rt_ifa);
	rt->rt_ifa = nullptr;
	if (rt->_rt_key != nullptr)
		sockaddr_free(rt->_rt_key);
	if (rt->rt_gateway != nullptr)
		sockaddr_free(rt->rt_gateway);
	if (rt->rt_tag != nullptr)
		sockaddr_free(rt->rt_tag);
	rt_release(rt);
}

// Takes the full path only when this may be the last reference; otherwise it just lowers the
// count.
void
RTFREE(struct rtentry *rt)
{
	if (rt->rt_refcnt <= 1)
		rtfree(rt);
	else
		rt->rt_refcnt--;
}

// Deletes rt and announces the result on the routing socket. The caller must not use rt afterwards
// unless it holds a reference.
int
rtdeletemsg(struct rtentry *rt)
{
	struct rt_addrinfo info;

	memset(&info, 0, sizeof(info));
	info.rti_info[RTAX_DST] = rt_getkey(rt);
	info.rti_info[RTAX_NETMASK] = rt_mask(rt);
	info.rti_info[RTAX_GATEWAY] = rt->rt_gateway;
	info.rti_flags = rt->rt_flags;
	// The flags are saved because the delete clears RTF_UP, and the message should show them as
	// they were.
	const int flags = rt->rt_flags;
	// Asking for the entry back keeps it alive past the delete. The message still points at its
	// key and gateway, so it is freed only after rt_missmsg.
	struct rtentry *old = nullptr;
	const int error = rtrequest1(RTM_DELETE, &info, &old);
	rt_missmsg(RTM_DELETE, &info, flags, error);
	if (error == 0 && old != nullptr && old->rt_refcnt <= 0) {
		old->rt_refcnt++;
		rtfree(old);
	}
	return error;
}

// Adds, deletes or refreshes the route belonging to an interface address. A refresh
// (RTM_LLINFO_UPD) is a lookup in the table followed by an update in place.
int
rtinit(struct ifaddr *ifa, int cmd, int flags)
{
	struct rtentry *rt, *nrt = nullptr;
	const struct sockaddr *dst = (flags & RTF_HOST) ? ifa->ifa_dstaddr : ifa->ifa_addr;
	union {
		struct sockaddr sa;
		uint8_t space[256];
	} deldst;
	struct rt_addrinfo info;

	if (dst == nullptr)
		return EINVAL;
	if (cmd == RTM_DELETE) {
		if ((flags & RTF_HOST) == 0 && ifa->ifa_netmask != nullptr) {
			rt_maskedcopy(dst, &deldst.sa, ifa->ifa_netmask);
			dst = &deldst.sa;
		}
		if ((rt = rtalloc1(dst, 0)) != nullptr) {
			// Only the owner is checked here, so the reference is dropped at once. If the route
			// now belongs to another address, it is not this one's to delete.
			rt->rt_refcnt--;
			if (rt->rt_ifa != ifa)
				return (flags & RTF_HOST) ? EHOSTUNREACH : ENETUNREACH;
		}
	}
	memset(&info, 0, sizeof(info));
	info.rti_ifa = ifa;
	info.rti_flags = flags | (int)ifa->ifa_flags;
	info.rti_info[RTAX_DST] = dst;
	info.rti_info[RTAX_GATEWAY] = ifa->ifa_addr;
	if (cmd != RTM_LLINFO_UPD)
		info.rti_info[RTAX_NETMASK] = ifa->ifa_netmask;
	const int error = rtrequest1(cmd == RTM_LLINFO_UPD ? RTM_GET : cmd, &info, &nrt);
	if (error != 0 || (rt = nrt) == nullptr)
		return error;
	switch (cmd) {
	case RTM_DELETE:
		rt_newaddrmsg(cmd, ifa, error, nrt);
		// The delete added no reference, so the entry is freed here if nobody holds it, after the
		// message that uses it.
		if (rt->rt_refcnt <= 0) {
			rt->rt_refcnt++;
			rtfree(rt);
		}
		break;
	case RTM_LLINFO_UPD:
		rt->rt_refcnt--;
		// A link-layer gateway stores the interface's own hardware address; it is rewritten in
		// place, within the length already allocated.
		if ((rt->rt_flags & RTF_LLINFO) && rt->rt_gateway->sa_family == AF_LINK &&
		    rt->rt_ifp != nullptr && rt->rt_ifp->if_sadl != nullptr) {
			const struct sockaddr_dl *sdl = rt->rt_ifp->if_sadl;
			if (sockaddr_dl_setaddr((struct sockaddr_dl *)rt->rt_gateway,
				rt->rt_gateway->sa_len, CLLADDR(sdl), sdl->sdl_alen) == nullptr)
				return EINVAL;
		}
		if (ifa->ifa_rtrequest != nullptr)
			(*ifa->ifa_rtrequest)(RTM_LLINFO_UPD, rt, &info);
		rt_newaddrmsg(RTM_CHANGE, ifa, error, nrt);
		break;
	case RTM_ADD:
		rt->rt_refcnt--;
		if (rt->rt_ifa != ifa) {
			printf("rtinit: wrong ifa (%p) was (%p)\n", (void *)ifa, (void *)rt->rt_ifa);
			// The old address's hook sees the route leave before the switch, and the new one's
			// hook sees it arrive after, so each can keep its own state in step.
			if (rt->rt_ifa->ifa_rtrequest != nullptr)
				(*rt->rt_ifa->ifa_rtrequest)(RTM_DELETE, rt, &info);
			rt_replace_ifa(rt, ifa);
			rt->rt_ifp = ifa->ifa_ifp;
			if (ifa->ifa_rtrequest != nullptr)
				(*ifa->ifa_rtrequest)(RTM_ADD, rt, &info);
		}
		rt_newaddrmsg(cmd, ifa, error, nrt);
		break;
	}
	return error;
}

// Applies a redirect for dst by adding a dynamic route or by changing the gateway of the existing
// one. On success with rtp set, the caller receives the entry and its reference; otherwise the
// reference is released here. Every outcome is announced with RTM_REDIRECT.
int
rtredirect(const struct sockaddr *dst, const struct sockaddr *gateway,
    const struct sockaddr *netmask, int flags, const struct sockaddr *src, struct rtentry **rtp)
{
	struct rtentry *rt = nullptr;
	int error = 0;
	struct ifaddr *ifa = ifa_ifwithnet(gateway);
	struct rt_addrinfo info;

	if (ifa == nullptr) {
		error = ENETUNREACH;
		goto out;
	}
	rt = rtalloc1(dst, 0);
	// Unless RTF_DONE is set, a redirect counts only when it comes from the gateway now in use for
	// dst and its new gateway lies on the same interface address.
	if (!(flags & RTF_DONE) && rt != nullptr &&
	    (sockaddr_cmp(src, rt->rt_gateway) != 0 || rt->rt_ifa != ifa)) {
		error = EINVAL;
		goto done;
	}
	// A gateway that is one of this host's own addresses would send the traffic back to itself.
	if (ifa_ifwithaddr(gateway) != nullptr) {
		error = EHOSTUNREACH;
		goto done;
	}
	// With no route, a match on a default route, or a host redirect that matched a network route,
	// a separate entry is made. Rewriting the matched one would divert other destinations as well.
	if (rt == nullptr || (rt_mask(rt) != nullptr && rt_mask(rt)->sa_len < 2) ||
	    ((flags & RTF_HOST) && !(rt->rt_flags & RTF_HOST))) {
		if (rt != nullptr)
			rtfree(rt);
		rt = nullptr;
		flags |= RTF_GATEWAY | RTF_DYNAMIC;
		memset(&info, 0, sizeof(info));
		info.rti_info[RTAX_DST] = dst;
		info.rti_info[RTAX_GATEWAY] = gateway;
		info.rti_info[RTAX_NETMASK] = netmask;
		info.rti_ifa = ifa;
		info.rti_flags = flags;
		error = rtrequest1(RTM_ADD, &info, &rt);
		if (rt != nullptr)
			flags = rt->rt_flags;
		if (error == 0)
			rtstat.rts_dynamic++;
	} else if (rt->rt_flags & RTF_GATEWAY) {
		rt->rt_flags |= RTF_MODIFIED;
		flags |= RTF_MODIFIED;
		rtstat.rts_newgateway++;
		error = rt_setgate(rt, gateway);
	} else
		error = EHOSTUNREACH;
done:
	if (rt != nullptr) {
		if (rtp != nullptr && error == 0)
			*rtp = rt;
		else
			rtfree(rt);
	}
out:
	if (error)
		rtstat.rts_badredirect++;
	memset(&info, 0, sizeof(info));
	info.rti_info[RTAX_DST] = dst;
	info.rti_info[RTAX_GATEWAY] = gateway;
	info.rti_info[RTAX_NETMASK] = netmask;
	info.rti_info[RTAX_AUTHOR] = src;
	rt_missmsg(RTM_REDIRECT, &info, flags, error);
	return error;
}

int
rtioctl(u_long, void *, struct lwp *)
{
	return EOPNOTSUPP;
}

// Route caches.

// The caches keep their references until their holders clear them.
void
rtcache_invalidate(struct domain *dom)
{
	struct route_cache *ro;

	while ((ro = LIST_FIRST(&dom->dom_rtcache)) != nullptr) {
		// The cache must leave the domain's list before it joins the other, because both use the
		// same link field.
		LIST_REMOVE(ro, ro_rtcache_next);
		ro->ro_invalid = true;
		LIST_INSERT_HEAD(&invalid_routes, ro, ro_rtcache_next);
	}
}

void
rtflushall(int family)
{
	struct domain *dom = pffinddomain(family);

	if (dom != nullptr)
		rtcache_invalidate(dom);
}

#ifdef DIAGNOSTIC
void
rtcache_invariants(const struct route_cache *ro)
{
	// A cached route belongs to a destination.
	KASSERT(ro->ro_sa != NULL || ro->_ro_rt == NULL);
	// A stale cache still holds the route to look up again.
	KASSERT(!ro->ro_invalid || ro->_ro_rt != NULL);
}
#endif

// Returns the cached route only while it can be used: not marked stale, still in the tree, and
// with an interface. No reference is added, so the result lasts only as long as the cache keeps
// it.
struct rtentry *
rtcache_validate(const struct route_cache *ro)
{
	struct rtentry *rt = ro->_ro_rt;
	if (rt == nullptr || ro->ro_invalid || (rt->rt_flags & RTF_UP) == 0 || rt->rt_ifp == nullptr)
		return nullptr;
	return rt;
}

void
rtcache_clear(struct route_cache *ro)
{
	// A cache is on a list exactly while it holds a route, so without one there is nothing to
	// unlink or release.
	if (ro->_ro_rt == nullptr)
		return;
	LIST_REMOVE(ro, ro_rtcache_next);
	rtfree(ro->_ro_rt);
	ro->_ro_rt = nullptr;
	ro->ro_invalid = false;
}

void
rtcache_free(struct route_cache *ro)
{
	rtcache_clear(ro);
	if (ro->ro_sa != nullptr) {
		sockaddr_free(ro->ro_sa);
		ro->ro_sa = nullptr;
	}
}

// Called when a route seems to be failing. It reports the route, deletes it if a redirect created
// it, and empties the cache so that the next use starts afresh.
void
rtcache_losing(struct route_cache *ro)
{
	struct rtentry *rt = rtcache_validate(ro);
	if (rt != nullptr) {
		struct rt_addrinfo info;
		memset(&info, 0, sizeof(info));
		info.rti_info[RTAX_DST] = rt_getkey(rt);
		info.rti_info[RTAX_GATEWAY] = rt->rt_gateway;
		info.rti_info[RTAX_NETMASK] = rt_mask(rt);
		rt_missmsg(RTM_LOSING, &info, rt->rt_flags, 0);
		// The cache's own reference keeps the entry, and the key passed here, alive through the
		// delete; rtcache_free then releases it.
		if (rt->rt_flags & RTF_DYNAMIC)
			(void)rtrequest(RTM_DELETE, rt_getkey(rt), rt->rt_gateway, rt_mask(rt),
			    rt->rt_flags, nullptr);
	}
	rtcache_free(ro);
}

// Drops the cached route and stores a copy of sa. The old buffer is reused when the family matches
// and it is long enough: a 16-byte address fits over a 28-byte one, but not the reverse. On ENOMEM
// the cache is left with no destination.
int
rtcache_setdst(struct route_cache *ro, const struct sockaddr *sa)
{
	if (ro->ro_sa != nullptr) {
		if (ro->ro_sa->sa_family == sa->sa_family) {
			rtcache_clear(ro);
			if (ro->ro_sa->sa_len >= sa->sa_len) {
				memcpy(ro->ro_sa, sa, sa->sa_len);
				return 0;
			}
			sockaddr_free(ro->ro_sa);
			ro->ro_sa = nullptr;
		} else
			rtcache_free(ro);
	}
	ro->ro_sa = sockaddr_dup(sa, M_NOWAIT);
	return ro->ro_sa == nullptr ? ENOMEM : 0;
}

namespace {
// Looks up the stored destination and puts the cache on a list if a route is found. The cache must
// hold no route on entry, since the pointer and the list links are overwritten.
struct rtentry *
rtcache_init1(struct route_cache *ro, int clone)
{
	if (ro->ro_sa == nullptr)
		return nullptr;
	ro->ro_invalid = false;
	ro->_ro_rt = rtalloc1(ro->ro_sa, clone);
	if (ro->_ro_rt != nullptr) {
		struct domain *dom = pffinddomain(ro->ro_sa->sa_family);
		if (dom != nullptr)
			LIST_INSERT_HEAD(&dom->dom_rtcache, ro, ro_rtcache_next);
		else
			LIST_INSERT_HEAD(&invalid_routes, ro, ro_rtcache_next);
	}
	return ro->_ro_rt;
}
} // namespace

struct rtentry *
rtcache_init(struct route_cache *ro)
{
	return rtcache_init1(ro, 1);
}

struct rtentry *
rtcache_init_noclone(struct route_cache *ro)
{
	return rtcache_init1(ro, 0);
}

// Forces a new lookup for the same destination, releasing the old route first as rtcache_init1
// requires.
struct rtentry *
rtcache_update(struct route_cache *ro, int clone)
{
	rtcache_clear(ro);
	return rtcache_init1(ro, clone);
}

// The new cache takes its own reference only once it holds the
// destination, so a failed copy leaves no reference behind.
void
rtcache_copy(struct route_cache *new_ro, const struct route_cache *old_ro)
{
	KASSERT(new_ro != old_ro);
	if (old_ro->ro_sa == nullptr || rtcache_setdst(new_ro, old_ro->ro_sa) != 0)
		return;
	struct rtentry *rt = rtcache_validate(old_ro);
	if (rt == nullptr)
		return;
	rt->rt_refcnt++;
	new_ro->_ro_rt = rt;
	new_ro->ro_invalid = false;
	struct domain *dom = pffinddomain(new_ro->ro_sa->sa_family);
	if (dom != nullptr)
		LIST_INSERT_HEAD(&dom->dom_rtcache, new_ro, ro_rtcache_next);
	else
		LIST_INSERT_HEAD(&invalid_routes, new_ro, ro_rtcache_next);
}

// Returns the route for dst, from the cache if it is still good. hitp is set to 1 only for a
// cached result. On a miss the cache is pointed at dst and resolved again, which may still give
// null.
struct rtentry *
rtcache_lookup2(struct route_cache *ro, const struct sockaddr *dst, int clone, int *hitp)
{
	if (ro->ro_sa != nullptr && sockaddr_cmp(ro->ro_sa, dst) == 0) {
		struct rtentry *rt = rtcache_validate(ro);
		if (rt != nullptr) {
			*hitp = 1;
			return rt;
		}
		// Same destination but a stale route: only the route is dropped, so rtcache_setdst can
		// reuse the address buffer.
		rtcache_clear(ro);
	} else
		rtcache_free(ro);
	*hitp = 0;
	if (rtcache_setdst(ro, dst) != 0)
		return nullptr;
	return rtcache_init1(ro, clone);
}

// Route timers.

namespace {
void
rt_timer_init(void)
{
	callout_init(&rt_timer_ch, 0);
	// The first tick comes after hz clock ticks, one second; rt_timer_timer arms each later one.
	callout_reset(&rt_timer_ch, hz, rt_timer_timer, nullptr);
	rt_timer_running = true;
}

// Takes the timer off both its entry's list and its queue, leaving the memory to the caller.
// rtt_queue must still be set, so this has to come before the timer is cleared.
void
rt_timer_unlink(struct rttimer *r, const char *who)
{
	LIST_REMOVE(r, rtt_link);
	TAILQ_REMOVE(&r->rtt_queue->rtq_head, r, rtt_next);
	if (r->rtt_queue->rtq_count > 0)
		r->rtt_queue->rtq_count--;
	else
		printf("%s: rtq_count reached 0\n", who);
}

// Runs the timer's function or, without one, deletes the route by its key. The timer must be
// unlinked already: deleting the route can free its remaining timers, and a linked one would be
// freed twice.
void
rt_timer_run(struct rttimer *r)
{
	if (r->rtt_func != nullptr)
		(*r->rtt_func)(r->rtt_rt, r);
	else
		rtrequest(RTM_DELETE, rt_getkey(r->rtt_rt), nullptr, nullptr, 0, nullptr);
}
} // namespace

struct rttimer_queue *
rt_timer_queue_create(u_int timeout)
{
	if (!rt_timer_running)
		rt_timer_init();
	struct rttimer_queue *q = (struct rttimer_queue *)malloc(sizeof(*q), M_RTABLE,
	    M_NOWAIT | M_ZERO);
	if (q == nullptr)
		return nullptr;
	q->rtq_timeout = timeout;
	TAILQ_INIT(&q->rtq_head);
	LIST_INSERT_HEAD(&rttimer_queue_head, q, rtq_link);
	return q;
}

// Expiry is worked out from the queue's timeout at each tick, so a change also applies to timers
// already waiting.
void
rt_timer_queue_change(struct rttimer_queue *q, long timeout)
{
	q->rtq_timeout = timeout;
}

unsigned long
rt_timer_count(struct rttimer_queue *q)
{
	return q->rtq_count;
}

void
rt_timer_queue_remove_all(struct rttimer_queue *q, int destroy)
{
	struct rttimer *r;

	// The head is fetched anew each time, because an action can free other timers in this queue.
	while ((r = TAILQ_FIRST(&q->rtq_head)) != nullptr) {
		LIST_REMOVE(r, rtt_link);
		TAILQ_REMOVE(&q->rtq_head, r, rtt_next);
		if (destroy)
			rt_timer_run(r);
		if (q->rtq_count > 0)
			q->rtq_count--;
		else
			printf("rt_timer_queue_remove_all: rtq_count reached 0\n");
		free(r, M_RTABLE);
	}
}

// Empties the queue, running the actions if destroy is set, and takes it off the list that the
// tick walks. The queue's own memory is not freed here.
void
rt_timer_queue_destroy(struct rttimer_queue *q, int destroy)
{
	rt_timer_queue_remove_all(q, destroy);
	LIST_REMOVE(q, rtq_link);
}

// An action may delete the entry: each timer leaves the lists before it
// runs, and the entry is held until the last one has run.
void
rt_timer_remove_all(struct rtentry *rt, int destroy)
{
	struct rttimer *r;

	// No reference is taken when destroy is 0: rtfree calls in that way with the count already at
	// 0, and a release here would enter rtfree again.
	if (destroy)
		rt->rt_refcnt++;
	while ((r = LIST_FIRST(&rt->rt_timer)) != nullptr) {
		rt_timer_unlink(r, "rt_timer_remove_all");
		if (destroy)
			rt_timer_run(r);
		free(r, M_RTABLE);
	}
	if (destroy)
		rtfree(rt);
}

// Starts a timer on rt, or restarts the one that has the same function, so an entry has at most
// one timer per function. A restarted timer may move to another queue.
int
rt_timer_add(struct rtentry *rt, void (*func)(struct rtentry *, struct rttimer *),
    struct rttimer_queue *queue)
{
	struct rttimer *r;

	LIST_FOREACH(r, &rt->rt_timer, rtt_link)
	{
		if (r->rtt_func == func)
			break;
	}
	if (r != nullptr)
		rt_timer_unlink(r, "rt_timer_add");
	else if ((r = (struct rttimer *)malloc(sizeof(*r), M_RTABLE, M_NOWAIT)) == nullptr)
		return ENOBUFS;
	memset(r, 0, sizeof(*r));
	r->rtt_rt = rt;
	r->rtt_time = time_uptime;
	r->rtt_func = func;
	r->rtt_queue = queue;
	LIST_INSERT_HEAD(&rt->rt_timer, r, rtt_link);
	// New timers join at the tail with the current uptime, which keeps the queue in order of age
	// and lets the tick stop at the first timer that is not due.
	TAILQ_INSERT_TAIL(&queue->rtq_head, r, rtt_next);
	queue->rtq_count++;
	return 0;
}

void
rt_timer_timer(void *)
{
	const int s = splsoftnet();
	struct rttimer_queue *q;
	struct rttimer *r;

	LIST_FOREACH(q, &rttimer_queue_head, rtq_link)
	{
		// The comparison is strict: a timer set at uptime 100 with a timeout of 10 runs once
		// uptime reaches 111. The head is read again after each action, which may have removed
		// more timers.
		while ((r = TAILQ_FIRST(&q->rtq_head)) != nullptr &&
		    r->rtt_time + q->rtq_timeout < (int64_t)time_uptime) {
			rt_timer_unlink(r, "rt_timer_timer");
			rt_timer_run(r);
			free(r, M_RTABLE);
		}
	}
	splx(s);
	callout_reset(&rt_timer_ch, hz, rt_timer_timer, nullptr);
}
