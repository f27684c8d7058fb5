// Source-address selection over every address of the node, and the
// address-selection policy table that labels candidates and destinations.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/queue.h"
#include "sys/sysctl.h"
#include "sys/time.h"
#include "lib/libkern/libkern.h"
#include "net/if.h"
#include "net/route.h"
#include "netinet6/in6.h"
#include "netinet6/in6_var.h"
#include "netinet6/in6_pcb.h"
#include "netinet6/ip6_var.h"
#include "netinet6/scope6_var.h"
#include "netinet6/nd6.h"

namespace {

// The list link is kept outside the policy itself, so that ape_policy can be copied in from an
// ioctl and out to a sysctl reader as one plain block.
struct addrsel_policyent {
	TAILQ_ENTRY(addrsel_policyent) ape_entry;
	struct addrsel_policy ape_policy;
};

// Kept in order of insertion. The order does not affect lookups, which search for the longest
// match, but it is the order in which in6_src_sysctl reports the entries.
TAILQ_HEAD(addrsel_policyhead, addrsel_policyent) addrsel_policytab =
    TAILQ_HEAD_INITIALIZER(addrsel_policytab);

// What lookup_addrsel_policy returns when nothing matches. Its label, ADDR_LABEL_NOTAPP, can't be
// given to a real entry, so it reliably means no policy.
struct addrsel_policy defaultaddrpolicy;

// Leading bits the masked key shares with a policy's prefix, or -1 when
// they differ under the mask.
int
policy_match(const struct in6_addr *key, const struct addrsel_policy *pol)
{
	const uint8_t *k = key->s6_addr, *p = pol->addr.sin6_addr.s6_addr;
	const uint8_t *m = pol->addrmask.sin6_addr.s6_addr;
	int len = 0;
	// Stops at the first zero mask byte, which is enough because in6_src_ioctl admits only masks
	// that in6_mask2len accepts. A mask of all zeros returns 0, so it matches each key but loses
	// to a longer prefix.
	for (int i = 0; i < 16 && m[i] != 0; i++) {
		// Only the key is masked here. The stored prefix was masked when it was added; stray host
		// bits in it would make the entry match nothing.
		if ((k[i] & m[i]) != p[i])
			return -1;
		if (m[i] == 0xff) {
			len += 8;
			continue;
		}
		// Counts the leading ones of a partial byte. A /10 mask has the bytes ff and c0, which
		// give 8 + 2 = 10.
		for (uint8_t b = m[i]; b & 0x80; b = (uint8_t)(b << 1))
			len++;
	}
	return len;
}

// Finds an entry by exact address and mask and ignores the label. The caller must have masked the
// address already, or an existing entry is missed.
struct addrsel_policyent *
find_policy(const struct addrsel_policy *pol)
{
	struct addrsel_policyent *e;
	TAILQ_FOREACH(e, &addrsel_policytab, ape_entry) {
		if (in6_equal(&e->ape_policy.addr.sin6_addr, &pol->addr.sin6_addr) &&
		    in6_equal(&e->ape_policy.addrmask.sin6_addr, &pol->addrmask.sin6_addr))
			return e;
	}
	return nullptr;
}

} // namespace

// Empties the table and resets the fallback. Pointers handed out earlier by lookup_addrsel_policy
// are dead after this.
void
addrsel_policy_init(void)
{
	while (!TAILQ_EMPTY(&addrsel_policytab)) {
		struct addrsel_policyent *e = TAILQ_FIRST(&addrsel_policytab);
		TAILQ_REMOVE(&addrsel_policytab, e, ape_entry);
		free(e, M_IFADDR);
	}
	memset(&defaultaddrpolicy, 0, sizeof(defaultaddrpolicy));
	defaultaddrpolicy.label = ADDR_LABEL_NOTAPP;
}

const struct addrsel_policy *
lookup_addrsel_policy(const struct in6_addr *key)
{
	struct addrsel_policy *best = nullptr;
	int bestlen = -1;
	struct addrsel_policyent *e;
	TAILQ_FOREACH(e, &addrsel_policytab, ape_entry) {
		const int len = policy_match(key, &e->ape_policy);
		// Starting from -1 lets a zero-length match win over no match. Two different entries can't
		// tie, since equal prefixes of equal length are refused as duplicates.
		if (len > bestlen) {
			best = &e->ape_policy;
			bestlen = len;
		}
	}
	if (best == nullptr)
		return &defaultaddrpolicy;
	// Counts each lookup that ends at this entry, which is why the result is not const in here.
	// Hits on the fallback are not counted. The pointer returned leads into the table and lasts
	// only until the entry is deleted.
	best->use++;
	return best;
}

int
in6_src_ioctl(u_long cmd, void *data)
{
	if (cmd != IN6IOC_ADD_POLICY && cmd != IN6IOC_DEL_POLICY)
		return EOPNOTSUPP;
	struct addrsel_policy pol;
	memcpy(&pol, data, sizeof(pol));
	// This label is reserved for the fallback. The check covers deletion too, so a delete request
	// needs some other label even though the label plays no part in the match.
	if (pol.label == ADDR_LABEL_NOTAPP)
		return EINVAL;
	if (in6_mask2len(&pol.addrmask.sin6_addr, nullptr) < 0)
		return EINVAL;
	// Clears the bits outside the mask, as policy_match and find_policy require. 2001:db8::1 with
	// a /32 mask is stored as 2001:db8::.
	for (int i = 0; i < 16; i++)
		pol.addr.sin6_addr.s6_addr[i] &= pol.addrmask.sin6_addr.s6_addr[i];
	// The count starts at zero whatever the caller sent.
	pol.use = 0;
	struct addrsel_policyent *e = find_policy(&pol);
	if (cmd == IN6IOC_DEL_POLICY) {
		if (e == nullptr)
			return ESRCH;
		TAILQ_REMOVE(&addrsel_policytab, e, ape_entry);
		free(e, M_IFADDR);
		return 0;
	}
	if (e != nullptr)
		return EEXIST;
	// M_WAITOK sleeps until there is memory, so the result is not tested for null.
	e = (struct addrsel_policyent *)malloc(sizeof(*e), M_IFADDR, M_WAITOK | M_ZERO);
	e->ape_policy = pol;
	TAILQ_INSERT_TAIL(&addrsel_policytab, e, ape_entry);
	return 0;
}

// Reads out the whole table. A call with a null oldp only reports the size needed.
int
in6_src_sysctl(void *oldp, size_t *oldlenp, const void *newp, size_t, struct lwp *l)
{
	if (newp != nullptr)
		return EPERM;
	if (oldp != nullptr && oldlenp == nullptr)
		return EINVAL;
	// Keeps network soft interrupts from touching the list during the walk; each way out of the
	// loop passes the splx below.
	const int s = splsoftnet();
	size_t total = 0;
	int error = 0;
	struct addrsel_policyent *e;
	TAILQ_FOREACH(e, &addrsel_policytab, ape_entry) {
		// Whole entries only. The total goes on growing after the buffer is full, so with three
		// entries and room for two, two are copied, the result is ENOMEM and the length returned
		// covers three.
		if (oldp != nullptr && error == 0 && total + sizeof(e->ape_policy) <= *oldlenp) {
			error = sysctl_copyout(l, &e->ape_policy, (char *)oldp + total,
			    sizeof(e->ape_policy));
			if (error != 0)
				break;
		}
		total += sizeof(e->ape_policy);
	}
	splx(s);
	if (error != 0)
		return error;
	// Has to be tested before *oldlenp is overwritten, because until then it still holds the size
	// of the caller's buffer.
	if (oldp != nullptr && total > *oldlenp)
		error = ENOMEM;
	if (oldlenp != nullptr)
		*oldlenp = total;
	return error;
}

bool
in6_is_addr_deprecated(const struct in6_ifaddr *ia)
{
	if (ia->ia6_flags & IN6A_DEPRECATED)
		return true;
	const uint32_t pl = ia->ia6_lifetime.ia6t_pltime;
	// The flag may lag behind the clock, so the preferred lifetime is tested too. An address
	// updated at 1000 with 60 seconds is still preferred at 1060 and deprecated from 1061. The sum
	// is done in 64 bits and can't wrap.
	return pl != ND6_INFINITE_LIFETIME && ia->ia6_updatetime + (int64_t)pl < time_second;
}

// Counts equal leading bits, from 0 to 128. 2001:db8:: and 2001:db9:: share three full bytes and
// seven bits of the fourth, giving 31.
int
in6_matchlen(const struct in6_addr *a, const struct in6_addr *b)
{
	int len = 0;
	for (int i = 0; i < 16; i++) {
		const uint8_t x = a->s6_addr[i] ^ b->s6_addr[i];
		if (x == 0) {
			len += 8;
			continue;
		}
		// Ends because x is not zero here, so some bit has to stop it.
		for (uint8_t m = 0x80; (x & m) == 0; m >>= 1)
			len++;
		break;
	}
	return len;
}

namespace {

// Interface and route toward a destination. norouteok: an interface named
// by the packet options will do without a route (source selection).
int
selectroute(const struct sockaddr_in6 *dstsock, struct ip6_packet_opts *opt,
    const struct ip6_mcast_opts *mopts, struct route_cache *ro, struct ifnet **retifp,
    struct rtentry **retrt, int clone, int norouteok)
{
	const struct in6_addr *dst = &dstsock->sin6_addr;
	// The table is keyed by the address alone.
	struct sockaddr_in6 key;
	sockaddr_in6_init(&key, dst, 0, 0, 0);
	const bool mcast = in6_is_multicast(dst);
	struct ifnet *ifp = nullptr;
	struct rtentry *rt = nullptr;
	int error = 0;
	const u_int named = opt != nullptr && opt->ip6po_pktinfo != nullptr ?
	    opt->ip6po_pktinfo->ipi6_ifindex : 0;
	if (named != 0) {
		// An index that names no interface is not an error yet: ifp stays null and the route
		// lookup goes on, with the mismatch test further down deciding.
		if (named <= if_index && ifindex2ifnet[named] != nullptr) {
			ifp = ifindex2ifnet[named];
			if (norouteok || retrt == nullptr || mcast)
				goto done;
		}
	} else if (mcast && mopts != nullptr && mopts->im6o_multicast_ifp != nullptr) {
		// The socket's multicast interface counts only if the packet options name none.
		ifp = mopts->im6o_multicast_ifp;
		goto done;
	}
	// An interface-local group named without its zone has no route of its
	// own: it stays on the node.
	if (mcast && in6_mc_scope(dst) == IPV6_ADDR_SCOPE_INTFACELOCAL &&
	    in6_getscopezone(dst) == 0 && ifp == nullptr) {
		ifp = in6_loopifp();
		goto done;
	}
	if (opt != nullptr && opt->ip6po_nexthop != nullptr) {
		const struct sockaddr *nh = opt->ip6po_nexthop;
		if (nh->sa_family != AF_INET6) {
			error = EAFNOSUPPORT;
			goto done;
		}
		int hit;
		struct rtentry *nrt = rt_gettable(AF_INET6) != nullptr ?
		    rtcache_lookup2(&opt->ip6po_nextroute, nh, 1, &hit) : nullptr;
		// The next hop must be a direct neighbour. One reached through a gateway is refused, and
		// the cached route is dropped so that a later call looks it up afresh.
		if (nrt == nullptr || (nrt->rt_flags & RTF_GATEWAY) ||
		    !nd6_is_addr_neighbor((const struct sockaddr_in6 *)nh, nrt->rt_ifp)) {
			rtcache_free(&opt->ip6po_nextroute);
			error = EHOSTUNREACH;
			goto done;
		}
		ifp = nrt->rt_ifp;
		rt = nrt;
		if (!clone)
			goto done;
	}
	if (ro != nullptr) {
#ifdef DIAGNOSTIC
		rtcache_invariants(ro);
#endif
		int hit;
		// With a next hop given, this lookup only refreshes the caller's cache; interface and
		// route stay those of the next hop.
		struct rtentry *r = rt_gettable(AF_INET6) != nullptr ?
		    rtcache_lookup2(ro, (const struct sockaddr *)&key, clone, &hit) : nullptr;
		if (opt == nullptr || opt->ip6po_nexthop == nullptr) {
			rt = r;
			if (r == nullptr)
				error = EHOSTUNREACH;
			else {
				ifp = r->rt_ifp;
				// A route leaving by another interface than the named one
				// does not do, unless it loops back to the node.
				if (named != 0 && ifp != nullptr && (ifp->if_flags & IFF_LOOPBACK) == 0 &&
				    ifp->if_index != named)
					error = EHOSTUNREACH;
			}
		}
	}
	// Only failures that reach this point are counted as no route; the next-hop errors above jump
	// past it.
	if ((ifp == nullptr && rt == nullptr) || error == EHOSTUNREACH) {
		ip6_statinc(IP6_STAT_NOROUTE);
		error = EHOSTUNREACH;
	}
done:
	*retifp = ifp;
	if (retrt != nullptr)
		*retrt = rt;
	// After the interface mismatch *retifp is still set, so callers have to look at the error
	// before using it.
	return error;
}

// The interface a packet to dst leaves by for source selection, or null
// with *errorp set.
struct ifnet *
selectsrc_ifp(const struct sockaddr_in6 *dst, struct ip6_packet_opts *opt,
    const struct ip6_mcast_opts *mopt, int *errorp)
{
	struct route_cache ro;
	memset(&ro, 0, sizeof(ro));
	struct ifnet *ifp = nullptr;
	struct rtentry *rt = nullptr;
	// The route cache lives on the stack for this call. Cloning is asked for unicast destinations
	// only, and a named interface is accepted without a route.
	int error = selectroute(dst, opt, mopt, &ro, &ifp, &rt,
	    in6_is_multicast(&dst->sin6_addr) ? 0 : 1, 1);
	if (error == 0 && rt != nullptr) {
		// A route that exists only to refuse traffic gives no source: a host route yields
		// EHOSTUNREACH, a network route ENETUNREACH.
		if (rt->rt_flags & (RTF_REJECT | RTF_BLACKHOLE)) {
			error = (rt->rt_flags & RTF_HOST) ? EHOSTUNREACH : ENETUNREACH;
			ifp = nullptr;
		} else if (rt->rt_ifa != nullptr && rt->rt_ifa->ifa_ifp != nullptr) {
			// A route to one of our own addresses names that address's
			// interface, not the loopback one.
			ifp = rt->rt_ifa->ifa_ifp;
		}
	}
	// Has to come after the last use of rt, which the cache may hold.
	rtcache_free(&ro);
	if (error == 0 && ifp == nullptr)
		error = EHOSTUNREACH;
	*errorp = error;
	return error == 0 ? ifp : nullptr;
}

// A candidate with the values worked out so far. They are filled in only when a rule needs them,
// and they travel along when a challenger is copied into best.
struct src_cand {
	struct in6_ifaddr *ia;
	int scope;	// -1 not yet known
	int label;
	bool label_known;
	int matchlen;	// -1 not yet known
};

int
cand_label(struct src_cand *c)
{
	// Caching saves a table walk and also keeps the policy's use count from rising with each
	// comparison.
	if (!c->label_known) {
		c->label = lookup_addrsel_policy(&c->ia->ia_addr.sin6_addr)->label;
		c->label_known = true;
	}
	return c->label;
}

} // namespace

int
in6_selectroute(const struct sockaddr_in6 *dstsock, struct ip6_packet_opts *opt,
    const struct ip6_mcast_opts *mopts, struct route_cache *ro, struct ifnet **retifp,
    struct rtentry **retrt, int clone)
{
	return selectroute(dstsock, opt, mopts, ro, retifp, retrt, clone, 0);
}

// Tries fixed answers first: the address in the packet options, then the bound local address, then
// the destination itself if it is ours and no interface was found. Only after that are the node's
// addresses compared pairwise. *ifpp is set before any of this, and is null if no interface was
// found.
int
in6_selectsrc(const struct sockaddr_in6 *dst, struct ip6_packet_opts *opt, struct in6_addr *out,
    const struct ip6_mcast_opts *mopt, const struct in6_addr *laddr, struct ifnet **ifpp)
{
	struct in6_addr d = dst->sin6_addr;
	int error = 0;
	struct ifnet *ifp = selectsrc_ifp(dst, opt, mopt, &error);
	if (ifpp != nullptr)
		*ifpp = ifp;
	if (opt != nullptr && opt->ip6po_pktinfo != nullptr &&
	    !in6_is_unspecified(&opt->ip6po_pktinfo->ipi6_addr)) {
		struct in6_addr a = opt->ip6po_pktinfo->ipi6_addr;
		if (ifp != nullptr && (error = in6_setscope(&a, ifp, nullptr)) != 0)
			return error;
		struct in6_ifaddr *ia = in6_ifawithaddr(&a);
		if (ia == nullptr || (ia->ia6_flags & (IN6A_ANYCAST | IN6A_TENTATIVE | IN6A_DUPLICATED)))
			return EADDRNOTAVAIL;
		// Writes the address back with its zone embedded, so the options agree with the source
		// returned. A missing route does not matter on this path.
		opt->ip6po_pktinfo->ipi6_addr = a;
		*out = ia->ia_addr.sin6_addr;
		return 0;
	}
	if (laddr != nullptr && !in6_is_unspecified(laddr)) {
		*out = *laddr;
		return 0;
	}
	if (ifp == nullptr) {
		// Our own address needs no route to be its own source.
		struct in6_ifaddr *own = in6_ifawithaddr(&d);
		if (own != nullptr && !(own->ia6_flags & (IN6A_ANYCAST | IN6A_TENTATIVE |
		    IN6A_DUPLICATED | IN6A_DETACHED))) {
			*out = d;
			return 0;
		}
		return error != 0 ? error : EHOSTUNREACH;
	}
	if ((error = in6_setscope(&d, ifp, nullptr)) != 0)
		return error;
	const int dscope = in6_addrscope(&d);
	// The destination's zone as seen from the outgoing interface. A candidate whose interface lies
	// in another zone could not reach it and is passed over.
	const uint32_t dzone = in6_addrscope_zone(&d, ifp);
	int dlabel = ADDR_LABEL_NOTAPP;
	bool dlabel_known = false;
	struct src_cand best = {};
	for (struct in6_ifaddr *ia = in6_ifaddr_list; ia != nullptr; ia = ia->ia_next) {
		struct ifnet *cifp = ia->ia_ifa.ifa_ifp;
		const struct in6_addr *ca = &ia->ia_addr.sin6_addr;
		if (cifp == nullptr || in6_addrscope_zone(&d, cifp) != dzone)
			continue;
		// The candidate's own address must mean the same on both interfaces. This drops a
		// link-local address that belongs to another link.
		if (in6_addrscope_zone(ca, ifp) != in6_addrscope_zone(ca, cifp))
			continue;
		if (ia->ia6_flags & (IN6A_ANYCAST | IN6A_TENTATIVE | IN6A_DUPLICATED | IN6A_DETACHED))
			continue;
		if (!ip6_use_deprecated && in6_is_addr_deprecated(ia))
			continue;
		// Sending to one of our own addresses: the destination is the best source there is, and no
		// later candidate can beat it.
		if (in6_equal(ca, &d)) {
			*out = *ca;
			return 0;
		}
		struct src_cand c = {ia, -1, 0, false, -1};
		// The first address that qualifies leads without a contest. Later ones must win a rule to
		// replace it, so a full tie keeps the earlier one in the list.
		if (best.ia == nullptr) {
			best = c;
			continue;
		}
		bool replace = false;
		// Scope: big enough for the destination, and no bigger.
		if (best.scope < 0)
			best.scope = in6_addrscope(&best.ia->ia_addr.sin6_addr);
		c.scope = in6_addrscope(ca);
		// The first rule that tells the two apart decides and the rest are skipped. For a global
		// destination (14), a link-local leader (2) loses to a global address, as 2 < 14. For a
		// link-local destination, a global leader loses to a link-local one, as 2 is not below 2.
		if (best.scope != c.scope) {
			if (best.scope < c.scope)
				replace = best.scope < dscope;
			else
				replace = !(c.scope < dscope);
			goto decided;
		}
		// Avoid deprecated addresses.
		{
			const bool bd = in6_is_addr_deprecated(best.ia), cd = in6_is_addr_deprecated(ia);
			if (bd != cd) {
				replace = bd;
				goto decided;
			}
		}
		// Prefer the outgoing interface.
		{
			const bool bo = best.ia->ia_ifa.ifa_ifp == ifp, co = cifp == ifp;
			if (bo != co) {
				replace = co;
				goto decided;
			}
		}
		// Prefer the destination's label.
		if (!dlabel_known) {
			dlabel = lookup_addrsel_policy(&d)->label;
			dlabel_known = true;
		}
		// Without a policy for the destination there is no label to prefer, and the rule is
		// skipped.
		if (dlabel != ADDR_LABEL_NOTAPP) {
			const bool bl = cand_label(&best) == dlabel, cl = cand_label(&c) == dlabel;
			if (bl != cl) {
				replace = cl;
				goto decided;
			}
		}
		// Prefer interfaces that are up.
		{
			const bool bu = best.ia->ia_ifa.ifa_ifp->if_flags & IFF_UP;
			const bool cu = cifp->if_flags & IFF_UP;
			if (bu != cu) {
				replace = cu;
				goto decided;
			}
		}
		// Longest matching prefix.
		if (best.matchlen < 0)
			best.matchlen = in6_matchlen(&best.ia->ia_addr.sin6_addr, &d);
		c.matchlen = in6_matchlen(ca, &d);
		// Strictly longer, so equal lengths keep the leader. best.matchlen is computed once and
		// reused for later challengers.
		replace = c.matchlen > best.matchlen;
	decided:
		if (replace)
			best = c;
	}
	// No address passed the filters, although an outgoing interface was found.
	if (best.ia == nullptr)
		return EADDRNOTAVAIL;
	*out = best.ia->ia_addr.sin6_addr;
	return 0;
}
