// IPv6 interface addresses: lo0 gets ::1/128 and fe80::1/64 when it
// attaches; every address answers neighbour discovery through the route
// hook and listens on its solicited-node group; lookups by address; the
// interfaces' group memberships.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/socketvar.h"
#include "sys/time.h"
#include "sys/syslog.h"
#include "lib/libkern/libkern.h"
#include "net/if.h"
#include "net/route.h"
#include "netinet6/ip6_mroute.h"
#include "netinet/in.h"
#include "netinet6/in6.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6_var.h"
#include "netinet6/nd6.h"
#include "netinet6/scope6_var.h"
#include "netinet6/in6_pcb.h"
#include "netinet6/tcp6_var.h"

// Keeps two views of each address, the interface's own list and the global in6_ifaddr_list, and
// ties group memberships and loopback routes to them. in6_addr_add fills in a record, links it
// into both lists, installs the loopback route and then joins groups; in6_purgeaddr undoes this,
// with in6_unlink_ifa as the last step. Groups are counted per interface and hold a reference on
// one address there. When an interface has no address, its groups wait on a parking list until
// in6_restoremkludge hands them to a new one. Address comparisons cover all 16 bytes, so
// link-local and multicast arguments must already carry the interface index in their second word.
const struct in6_addr in6addr_any = {};
const struct in6_addr in6addr_loopback = {{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}};
const struct in6_addr in6addr_linklocal_allnodes = {
	{{0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}};
const struct in6_addr in6addr_intfacelocal_allnodes = {
	{{0xff, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}};
const struct in6_addr in6addr_linklocal_allrouters = {
	{{0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}}};
const struct sockaddr_in6 in6_any = {sizeof(struct sockaddr_in6), AF_INET6, 0, 0, {}, 0};
struct in6_ifaddr *in6_ifaddr_list;

// port is stored as given, so callers pass it in network byte order. The memset comes first so
// that padding and unset fields compare equal when whole sockaddrs are compared or used as route
// keys.
void
sockaddr_in6_init(struct sockaddr_in6 *sin6, const struct in6_addr *a, uint16_t port,
    uint32_t flowinfo, uint32_t scope)
{
	memset(sin6, 0, sizeof(*sin6));
	sin6->sin6_len = sizeof(*sin6);
	sin6->sin6_family = AF_INET6;
	sin6->sin6_port = port;
	sin6->sin6_flowinfo = flowinfo;
	sin6->sin6_addr = *a;
	sin6->sin6_scope_id = scope;
}

// Returns one of eight static buffers in rotation, so up to eight results can be used in one log
// call; the ninth call overwrites the first. The longest text is 39 characters plus the
// terminator, which fits in 48 bytes.
const char *
ip6_sprintf(const struct in6_addr *a)
{
	static char bufs[8][48];
	static int which;
	which = (which + 1) % 8;
	char *b = bufs[which], *p = b;
	static const char hex[] = "0123456789abcdef";
	// The longest run of zero words becomes "::".
	int best = -1, bestlen = 0;
	for (int i = 0; i < 8;) {
		if (a->s6_addr16[i] != 0) {
			i++;
			continue;
		}
		int j = i;
		while (j < 8 && a->s6_addr16[j] == 0)
			j++;
		// A single zero word is printed as "0", not "::", and the strict comparison lets the first
		// of two equally long runs win.
		if (j - i > bestlen && j - i > 1) {
			best = i;
			bestlen = j - i;
		}
		i = j;
	}
	for (int i = 0; i < 8; i++) {
		if (i == best) {
			*p++ = ':';
			// A preceding word has already written its own colon, so only a run at the start needs
			// two. For fe80::1 the run is words 1 to 6: "fe80:" is followed by one ":", i moves to
			// 6, and the loop goes on with word 7, giving "fe80::1".
			if (i == 0)
				*p++ = ':';
			i += bestlen - 1;
			continue;
		}
		const unsigned w = ((unsigned)a->s6_addr[2 * i] << 8) | a->s6_addr[2 * i + 1];
		bool lead = true;
		for (int s = 12; s >= 0; s -= 4) {
			const unsigned d = (w >> s) & 0xf;
			// Leading zero digits are skipped, but the last digit (s == 0) is always written, so a
			// zero word outside the run still prints "0".
			if (d == 0 && lead && s != 0)
				continue;
			lead = false;
			*p++ = hex[d];
		}
		if (i != 7)
			*p++ = ':';
	}
	*p = '\0';
	return b;
}

// Does nothing for a null interface, an out-of-range counter or an interface with no IPv6 record,
// so input and output paths can call it without checking first.
void
in6_ifstat_inc(struct ifnet *ifp, u_int i)
{
	if (ifp == nullptr || i >= IFS6_NSTATS)
		return;
	struct in6_ifextra *x = (struct in6_ifextra *)ifp->if_afdata[AF_INET6];
	if (x != nullptr)
		x->in6_ifstat[i]++;
}

struct in6_ifaddr *
in6_ifawithifp(struct ifnet *ifp, const struct in6_addr *a)
{
	struct ifaddr *ifa;
	IFADDR_FOREACH(ifa, ifp)
	{
		if (ifa->ifa_addr == nullptr || ifa->ifa_addr->sa_family != AF_INET6)
			continue;
		struct in6_ifaddr *ia = (struct in6_ifaddr *)ifa;
		if (in6_equal(&ia->ia_addr.sin6_addr, a))
			return ia;
	}
	return nullptr;
}

// New addresses go to the head of the list, so when two interfaces hold the same address the one
// added last is returned. Use in6_ifawithifp when the interface matters.
struct in6_ifaddr *
in6_ifawithaddr(const struct in6_addr *a)
{
	for (struct in6_ifaddr *ia = in6_ifaddr_list; ia != nullptr; ia = ia->ia_next)
		if (in6_equal(&ia->ia_addr.sin6_addr, a))
			return ia;
	return nullptr;
}

struct in6_ifaddr *
in6_ifafirst(struct ifnet *ifp)
{
	struct ifaddr *ifa;
	IFADDR_FOREACH(ifa, ifp)
	if (ifa->ifa_addr != nullptr && ifa->ifa_addr->sa_family == AF_INET6)
		return (struct in6_ifaddr *)ifa;
	return nullptr;
}

struct ifnet *
in6_loopifp(void)
{
	struct ifnet *ifp;
	IFNET_FOREACH(ifp)
	if (ifp->if_flags & IFF_LOOPBACK)
		return ifp;
	return nullptr;
}

// A neighbour-discovery limit counts only when it is nonzero and below the interface's MTU, and
// link_mtu is tried before max_mtu. With if_mtu 1500, link_mtu 0 and max_mtu 1280 the result is
// 1280; a link_mtu of 9000 would be passed over.
u_long
in6_linkmtu(struct ifnet *ifp)
{
	const struct nd6_ifdata *nd = nd6_ifinfo(ifp);
	const uint64_t mtu = ifp->if_mtu;
	if (nd != nullptr && nd->link_mtu != 0 && nd->link_mtu < mtu)
		return nd->link_mtu;
	if (nd != nullptr && nd->max_mtu != 0 && nd->max_mtu < mtu)
		return nd->max_mtu;
	return ifp->if_mtu;
}

// Builds ff02::1:ffXX:XXXX from the low 24 bits of the address. An address ending in ab12:3456 on
// interface index 3 gives ff02:3::1:ff12:3456. With a null ifp the zone word stays zero, which is
// the form seen on the wire and does not match the stored memberships.
void
in6_solicited_node(struct in6_addr *g, const struct in6_addr *a, const struct ifnet *ifp)
{
	memset(g, 0, sizeof(*g));
	g->s6_addr[0] = 0xff;
	g->s6_addr[1] = 0x02;
	g->s6_addr[11] = 0x01;
	g->s6_addr[12] = 0xff;
	g->s6_addr[13] = a->s6_addr[13];
	g->s6_addr[14] = a->s6_addr[14];
	g->s6_addr[15] = a->s6_addr[15];
	if (ifp != nullptr)
		g->s6_addr16[1] = htons(ifp->if_index);
}

// An address carrying any of the flags in ignoreflags is passed over; zero accepts the first
// link-local address.
struct in6_ifaddr *
in6ifa_ifpforlinklocal(struct ifnet *ifp, uint32_t ignoreflags)
{
	struct ifaddr *ifa;
	IFADDR_FOREACH(ifa, ifp)
	{
		if (ifa->ifa_addr == nullptr || ifa->ifa_addr->sa_family != AF_INET6)
			continue;
		struct in6_ifaddr *ia = (struct in6_ifaddr *)ifa;
		if (in6_is_linklocal(&ia->ia_addr.sin6_addr) && (ia->ia6_flags & ignoreflags) == 0)
			return ia;
	}
	return nullptr;
}

// The address of ifp whose prefix holds a (a neighbour on one of its links).
struct in6_ifaddr *
in6ifa_ifplocaladdr(struct ifnet *ifp, const struct in6_addr *a)
{
	struct ifaddr *ifa;
	IFADDR_FOREACH(ifa, ifp)
	{
		if (ifa->ifa_addr == nullptr || ifa->ifa_addr->sa_family != AF_INET6)
			continue;
		struct in6_ifaddr *ia = (struct in6_ifaddr *)ifa;
		bool match = true;
		// Compares only the bits set in the prefix mask: a /64 ignores the last eight bytes, and a
		// /128 matches just the address itself. The first match wins, not the longest prefix.
		for (int i = 0; i < 16 && match; i++)
			match = ((ia->ia_addr.sin6_addr.s6_addr[i] ^ a->s6_addr[i]) &
			    ia->ia_prefixmask.sin6_addr.s6_addr[i]) == 0;
		if (match)
			return ia;
	}
	return nullptr;
}

struct in6_multi *
in6_lookup_multi(const struct in6_addr *g, const struct ifnet *ifp)
{
	const struct in6_ifextra *x = (const struct in6_ifextra *)ifp->if_afdata[AF_INET6];
	if (x == nullptr)
		return nullptr;
	for (struct in6_multi *m = x->in6_multiaddrs; m != nullptr; m = m->in6m_next)
		if (in6_equal(&m->in6m_addr, g))
			return m;
	return nullptr;
}

// The first join of a group opens the interface's filter for it.
namespace {

// Groups of an interface that has no IPv6 address, newest first.
struct in6_mkludge {
	// Links the records of all interfaces, while groups within one record are chained through
	// in6m_parknext. That link is separate from in6m_next, so a parked group stays on its
	// interface's membership list as well.
	struct in6_mkludge *mk_next;
	struct ifnet *mk_ifp;
	struct in6_multi *mk_head;
};
struct in6_mkludge *in6_mk;

struct in6_mkludge *
mk_find(const struct ifnet *ifp)
{
	for (struct in6_mkludge *mk = in6_mk; mk != nullptr; mk = mk->mk_next)
		if (mk->mk_ifp == ifp)
			return mk;
	return nullptr;
}

void
mk_park(struct ifnet *ifp, struct in6_multi *m)
{
	// An interface whose record its detach released gets a new one.
	struct in6_mkludge *mk = mk_find(ifp);
	// in6_createmkludge allocates with M_WAITOK, so the second lookup finds a record. It also
	// means this path may sleep.
	if (mk == nullptr) {
		in6_createmkludge(ifp);
		mk = mk_find(ifp);
	}
	m->in6m_parknext = mk->mk_head;
	mk->mk_head = m;
}

// A missing record or an unlisted group is no error. The group's own in6m_parknext is left as it
// was, because in6_delmulti frees the group straight afterwards.
void
mk_unpark(const struct ifnet *ifp, struct in6_multi *m)
{
	struct in6_mkludge *mk = mk_find(ifp);
	if (mk == nullptr)
		return;
	for (struct in6_multi **pp = &mk->mk_head; *pp != nullptr; pp = &(*pp)->in6m_parknext)
		if (*pp == m) {
			*pp = m->in6m_parknext;
			break;
		}
}

} // namespace

// Returns a counted membership; each successful call must be paired with one in6_delmulti. Null
// means failure, with the reason in *errorp: ENXIO when the interface has no IPv6 record, ENOBUFS
// when memory is short, or the driver's own error.
struct in6_multi *
in6_addmulti(const struct in6_addr *g, struct ifnet *ifp, int *errorp, int delay)
{
	*errorp = 0;
	struct in6_ifextra *x = (struct in6_ifextra *)ifp->if_afdata[AF_INET6];
	if (x == nullptr) {
		*errorp = ENXIO;
		return nullptr;
	}
	struct in6_multi *m = in6_lookup_multi(g, ifp);
	// A further join only raises the count: the driver filter is already open and delay is
	// ignored.
	if (m != nullptr) {
		m->in6m_refcount++;
		return m;
	}
	m = (struct in6_multi *)malloc(sizeof(*m), M_IFADDR, M_NOWAIT | M_ZERO);
	if (m == nullptr) {
		*errorp = ENOBUFS;
		return nullptr;
	}
	m->in6m_addr = *g;
	m->in6m_ifp = ifp;
	m->in6m_refcount = 1;
	m->in6m_timer = -1;
	callout_init(&m->in6m_callout, 0x100);
	// The driver is asked before the group is linked anywhere, so a refusal needs nothing more
	// than freeing the record. Loopback has no hardware filter to program.
	if ((ifp->if_flags & IFF_LOOPBACK) == 0 && ifp->if_ioctl != nullptr) {
		struct ifreq ifr;
		memset(&ifr, 0, sizeof(ifr));
		struct sockaddr_in6 sa;
		sockaddr_in6_init(&sa, g, 0, 0, 0);
		// The driver must see the group as it appears on the wire, without the interface index in
		// the second word.
		in6_clearscope(&sa.sin6_addr);
		memcpy(&ifr.ifr_addr, &sa, sizeof(sa));
		const int error = (*ifp->if_ioctl)(ifp, SIOCADDMULTI, &ifr);
		// ENETRESET from a driver means that the filter changed and the hardware may need
		// reprogramming, not that the join failed.
		if (error != 0 && error != ENETRESET) {
			free(m, M_IFADDR);
			*errorp = error;
			return nullptr;
		}
	}
	m->in6m_next = x->in6_multiaddrs;
	x->in6_multiaddrs = m;
	// A group either references an address through in6m_ia or is parked with in6m_ia null.
	// in6_delmulti picks its cleanup by that pointer, so the two states must not be mixed.
	struct in6_ifaddr *ia = in6_ifafirst(ifp);
	if (ia != nullptr) {
		m->in6m_ia = ia;
		ifaref(&ia->ia_ifa);
	} else
		mk_park(ifp, m);
	if (delay > 0)
		mld_start_delayed(m, delay);
	else
		mld_start_listening(m);
	return m;
}

// Accepts null, so callers can release a join that failed. Only the last release goes on to take
// the group down; earlier ones just lower the count.
void
in6_delmulti(struct in6_multi *m)
{
	if (m == nullptr || --m->in6m_refcount > 0)
		return;
	// The listener protocol is stopped first, while the group is still linked and its interface
	// and address can still be used.
	mld_stop_listening(m);
	struct ifnet *ifp = m->in6m_ifp;
	struct in6_ifextra *x = (struct in6_ifextra *)ifp->if_afdata[AF_INET6];
	if (x != nullptr)
		for (struct in6_multi **pp = &x->in6_multiaddrs; *pp != nullptr; pp = &(*pp)->in6m_next)
			if (*pp == m) {
				*pp = m->in6m_next;
				break;
			}
	if ((ifp->if_flags & IFF_LOOPBACK) == 0 && ifp->if_ioctl != nullptr) {
		struct ifreq ifr;
		memset(&ifr, 0, sizeof(ifr));
		struct sockaddr_in6 sa;
		sockaddr_in6_init(&sa, &m->in6m_addr, 0, 0, 0);
		in6_clearscope(&sa.sin6_addr);
		memcpy(&ifr.ifr_addr, &sa, sizeof(sa));
		(void)(*ifp->if_ioctl)(ifp, SIOCDELMULTI, &ifr);
	}
	if (m->in6m_ia != nullptr)
		ifafree(&m->in6m_ia->ia_ifa);
	else
		mk_unpark(ifp, m);
	free(m, M_IFADDR);
}

// Wraps one in6_addmulti reference in a record of its own, so each holder can leave separately.
// in6_leavegroup releases both; when the join fails, the wrapper is freed and *errorp keeps the
// reason from in6_addmulti.
struct in6_membership *
in6_joingroup(struct ifnet *ifp, const struct in6_addr *g, int *errorp, int delay)
{
	auto *imm = (struct in6_membership *)malloc(sizeof(struct in6_membership), M_IFADDR, M_NOWAIT | M_ZERO);
	if (imm == nullptr) {
		*errorp = ENOBUFS;
		return nullptr;
	}
	imm->in6m = in6_addmulti(g, ifp, errorp, delay);
	if (imm->in6m == nullptr) {
		free(imm, M_IFADDR);
		return nullptr;
	}
	return imm;
}

int
in6_leavegroup(struct in6_membership *imm)
{
	if (imm->in6m != nullptr)
		in6_delmulti(imm->in6m);
	free(imm, M_IFADDR);
	return 0;
}

// Calling it again for the same interface changes nothing, so there is at most one record per
// interface.
void
in6_createmkludge(struct ifnet *ifp)
{
	if (mk_find(ifp) != nullptr)
		return;
	auto *mk = (struct in6_mkludge *)malloc(sizeof(struct in6_mkludge), M_IFADDR, M_WAITOK | M_ZERO);
	mk->mk_ifp = ifp;
	mk->mk_next = in6_mk;
	in6_mk = mk;
}

// After the address left its interface's list.
void
in6_savemkludge(struct in6_ifaddr *oia)
{
	struct ifnet *ifp = oia->ia_ifa.ifa_ifp;
	const struct in6_ifextra *x = (const struct in6_ifextra *)ifp->if_afdata[AF_INET6];
	if (x == nullptr)
		return;
	// The departing address is already off the interface's list, so this finds a different one or
	// null. All its groups move to that address, or are parked when none is left.
	struct in6_ifaddr *ia = in6_ifafirst(ifp);
	for (struct in6_multi *m = x->in6_multiaddrs; m != nullptr; m = m->in6m_next) {
		if (m->in6m_ia != oia)
			continue;
		if (ia != nullptr) {
			ifaref(&ia->ia_ifa);
			m->in6m_ia = ia;
		} else {
			m->in6m_ia = nullptr;
			mk_park(ifp, m);
		}
		// Drops the reference this group held on the old address. The caller still holds its own,
		// so oia stays valid for the rest of the loop.
		ifafree(&oia->ia_ifa);
	}
}

// Empties the parking list onto the new address, taking one reference per group. in6_delmulti or
// in6_savemkludge later gives each reference back.
void
in6_restoremkludge(struct in6_ifaddr *ia, struct ifnet *ifp)
{
	struct in6_mkludge *mk = mk_find(ifp);
	if (mk == nullptr)
		return;
	while (mk->mk_head != nullptr) {
		struct in6_multi *m = mk->mk_head;
		mk->mk_head = m->in6m_parknext;
		m->in6m_parknext = nullptr;
		ifaref(&ia->ia_ifa);
		m->in6m_ia = ia;
	}
}

// The interface's detach frees its groups; the record only forgets them.
void
in6_purgemkludge(struct ifnet *ifp)
{
	for (struct in6_mkludge **pp = &in6_mk; *pp != nullptr; pp = &(*pp)->mk_next) {
		struct in6_mkludge *mk = *pp;
		if (mk->mk_ifp != ifp)
			continue;
		*pp = mk->mk_next;
		for (struct in6_multi *m = mk->mk_head; m != nullptr;) {
			struct in6_multi *next = m->in6m_parknext;
			// Clears the chain so that groups outliving the record keep no stale links through it.
			m->in6m_parknext = nullptr;
			m = next;
		}
		free(mk, M_IFADDR);
		return;
	}
}

bool
in6_mkludge_holds(const struct ifnet *ifp, const struct in6_multi *m)
{
	const struct in6_mkludge *mk = mk_find(ifp);
	for (const struct in6_multi *p = mk != nullptr ? mk->mk_head : nullptr; p != nullptr;
	    p = p->in6m_parknext)
		if (p == m)
			return true;
	return false;
}

namespace {

// The route that takes a group's scope zone (its first 32 bits) out of
// the address's interface: moved over when another address held it.
int
in6_mcast_route(struct in6_ifaddr *ia, const struct in6_addr *group)
{
	if (rt_gettable(AF_INET6) == nullptr)
		return 0;
	struct ifnet *ifp = ia->ia_ifa.ifa_ifp;
	struct sockaddr_in6 dst;
	sockaddr_in6_init(&dst, group, 0, 0, 0);
	struct rtentry *rt = rtalloc1((const struct sockaddr *)&dst, 0);
	if (rt != nullptr) {
		const struct sockaddr_in6 *key = (const struct sockaddr_in6 *)rt_getkey(rt);
		// The lookup may return a broader route, such as a default route. Only one whose key
		// starts with the same 32 bits is taken over; otherwise a new /32 is added below.
		if (memcmp(&key->sin6_addr, group, 4) == 0) {
			if (rt->rt_ifa != &ia->ia_ifa) {
				rt_replace_ifa(rt, &ia->ia_ifa);
				rt->rt_ifp = ifp;
			}
			rtfree(rt);
			return 0;
		}
		rtfree(rt);
	}
	struct in6_addr m = {};
	memset(&m, 0xff, 4);
	struct sockaddr_in6 mask;
	sockaddr_in6_init(&mask, &m, 0, 0, 0);
	struct rt_addrinfo info;
	memset(&info, 0, sizeof(info));
	info.rti_info[RTAX_DST] = (const struct sockaddr *)&dst;
	info.rti_info[RTAX_GATEWAY] = ia->ia_ifa.ifa_addr;
	info.rti_info[RTAX_NETMASK] = (const struct sockaddr *)&mask;
	info.rti_flags = RTF_UP | RTF_CLONING;
	info.rti_ifa = &ia->ia_ifa;
	info.rti_ifp = ifp;
	struct rtentry *nrt = nullptr;
	const int error = rtrequest1(RTM_ADD, &info, &nrt);
	// rtrequest1 hands back the entry with a reference for the caller. The table keeps the route,
	// so the extra count is dropped.
	if (nrt != nullptr)
		nrt->rt_refcnt--;
	return error;
}

} // namespace

// Addresses are kept with their zone embedded in the second word, as the
// datapath compares them.
int
in6_addr_add(struct ifnet *ifp, const struct in6_addr *a, int plen, uint32_t flags, int soldelay)
{
	if (in6_ifawithifp(ifp, a) != nullptr)
		return EEXIST;
	struct in6_ifaddr *ia = (struct in6_ifaddr *)malloc(sizeof(*ia), M_IFADDR,
	    M_NOWAIT | M_ZERO);
	if (ia == nullptr)
		return ENOBUFS;
	sockaddr_in6_init(&ia->ia_addr, a, 0, 0, 0);
	struct in6_addr mask = {};
	// Sets the mask bit by bit from the top: for plen 10, byte 0 becomes 0xff and byte 1 becomes
	// 0x80 | 0x40 = 0xc0.
	for (int i = 0; i < plen; i++)
		mask.s6_addr[i / 8] |= (uint8_t)(0x80 >> (i % 8));
	sockaddr_in6_init(&ia->ia_prefixmask, &mask, 0, 0, 0);
	ia->ia_ifa.ifa_addr = (struct sockaddr *)&ia->ia_addr;
	ia->ia_ifa.ifa_netmask = (struct sockaddr *)&ia->ia_prefixmask;
	ia->ia_ifa.ifa_dstaddr = nullptr;
	ia->ia6_flags = flags;
	ia->ia6_lifetime.ia6t_vltime = ia->ia6_lifetime.ia6t_pltime = ND6_INFINITE_LIFETIME;
	ia->ia6_createtime = ia->ia6_updatetime = time_second;
	// Must be set before in6_ifaddloop below, because adding the route for this address runs the
	// hook.
	ia->ia_ifa.ifa_rtrequest = nd6_rtrequest;
	// This reference belongs to the address being configured; in6_unlink_ifa gives it up as its
	// last step.
	ifaref(&ia->ia_ifa);
	ifa_insert(ifp, &ia->ia_ifa);
	ia->ia_next = in6_ifaddr_list;
	in6_ifaddr_list = ia;
	in6_ifaddloop(&ia->ia_ifa);
	// Groups that stayed joined while the interface had no address now attach to this one.
	if (ifp->if_flags & IFF_MULTICAST)
		in6_restoremkludge(ia, ifp);
	// Solicitations for the address arrive on its solicited-node group.
	if ((ifp->if_flags & (IFF_LOOPBACK | IFF_MULTICAST)) == IFF_MULTICAST) {
		struct in6_addr g;
		in6_solicited_node(&g, a, ifp);
		int error;
		// A failed join leaves ia_solmulti null without failing the call; in6_purgeaddr tests for
		// that.
		ia->ia_solmulti = in6_addmulti(&g, ifp, &error, soldelay);
	}
	// Each address holds the all-nodes groups too, so that input takes
	// them through the interface's memberships like any other group.
	if (ifp->if_flags & IFF_MULTICAST) {
		const struct in6_addr *allnodes[] = {&in6addr_linklocal_allnodes,
		    &in6addr_intfacelocal_allnodes};
		for (int i = 0; i < 2; i++) {
			struct in6_addr g = *allnodes[i];
			int error;
			// Embeds the interface's zone in the copy, which both the route key and the membership
			// lookup need. A group that can't be scoped here is skipped.
			if (in6_setscope(&g, ifp, nullptr) != 0)
				continue;
			// Groups of the zone leave by this interface.
			if (const int e = in6_mcast_route(ia, &g); e != 0) {
				in6_purgeaddr(ia);
				return e;
			}
			ia->ia_allnodes[i] = in6_addmulti(&g, ifp, &error);
		}
	}
	return 0;
}

// Takes the address off its interface and out of every list; the last
// reference frees it.
void
in6_purgeaddr(struct in6_ifaddr *ia)
{
	// The order matters: duplicate detection stops first, then routes and groups that refer to the
	// address go, and in6_unlink_ifa comes last because it may release the memory. ia must not be
	// used after this call unless the caller holds a reference.
	struct ifnet *ifp = ia->ia_ifa.ifa_ifp;
	nd6_dad_stop(&ia->ia_ifa);
	if ((ia->ia_ifa.ifa_flags & IFA_ROUTE) && ia->ia_ifa.ifa_dstaddr != nullptr) {
		const int e = rtinit(&ia->ia_ifa, RTM_DELETE, RTF_HOST);
		// The flag is cleared only when the route has really gone, so it keeps matching the
		// routing table after a failure.
		if (e == 0)
			ia->ia_ifa.ifa_flags &= ~IFA_ROUTE;
		else
			log(LOG_ERR, "in6_purgeaddr: failed to remove a route to the p2p destination: %s "
			    "on %s, errno=%d\n", ip6_sprintf(&ia->ia_addr.sin6_addr), ifp->if_xname, e);
	}
	if (ia->ia_prefixroute) {
		(void)rtinit(&ia->ia_ifa, RTM_DELETE, 0);
		ia->ia_prefixroute = false;
	}
	if (ia->ia_solmulti != nullptr) {
		in6_delmulti(ia->ia_solmulti);
		ia->ia_solmulti = nullptr;
	}
	// Entries may be null after a skipped or failed join or a half-finished in6_addr_add, which
	// in6_delmulti accepts.
	for (struct in6_multi *&m : ia->ia_allnodes) {
		in6_delmulti(m);
		m = nullptr;
	}
	// Has to run before the unlink: in6_ifremloop counts holders in in6_ifaddr_list and returns
	// early if it finds none.
	in6_ifremloop(&ia->ia_ifa);
	in6_unlink_ifa(ia, ifp);
}

void *
in6_domifattach(struct ifnet *ifp)
{
	struct in6_ifextra *x = (struct in6_ifextra *)malloc(sizeof(*x), M_IFADDR,
	    M_NOWAIT | M_ZERO);
	if (x == nullptr)
		return nullptr;
	x->nd_ifinfo = nd6_ifattach(ifp);
	callout_init(&x->rs_callout, 0x100);
	in6_createmkludge(ifp);
	x->scope6_id = scope6_ifattach(ifp);
	if (ifp->if_flags & IFF_LOOPBACK) {
		// Stored before the addresses are added because in6_addmulti reads the record through the
		// interface and would fail with ENXIO. For other interfaces the record is only returned to
		// the caller.
		ifp->if_afdata[AF_INET6] = x;
		in6_addr_add(ifp, &in6addr_loopback, 128, 0);
		struct in6_addr ll = {{{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}};
		// The link-local address is stored with the interface index in its second word, like the
		// other scoped addresses.
		ll.s6_addr16[1] = htons(ifp->if_index);
		in6_addr_add(ifp, &ll, 64, 0);
	}
	return x;
}

void
in6_domifdetach(struct ifnet *ifp, void *aux)
{
	// The purge below still reaches the record through the interface.
	ifp->if_afdata[AF_INET6] = aux;
	in6_ifdetach(ifp);
	struct in6_ifextra *x = (struct in6_ifextra *)aux;
	if (x != nullptr) {
		// Groups still listed are freed whatever their count, with no driver call or leave
		// message.
		while (x->in6_multiaddrs != nullptr) {
			struct in6_multi *m = x->in6_multiaddrs;
			x->in6_multiaddrs = m->in6m_next;
			// Waits for a running handler to finish before the memory is freed. If the caller
			// holds softnet_lock it is passed along, so that it can be released during the wait
			// and a handler needing it can't deadlock.
			callout_halt(&m->in6m_callout, mutex_owned(softnet_lock) ? softnet_lock : nullptr);
			free(m, M_IFADDR);
		}
		callout_halt(&x->rs_callout, mutex_owned(softnet_lock) ? softnet_lock : nullptr);
		nd6_ifdetach(x->nd_ifinfo);
		scope6_ifdetach(x->scope6_id);
	}
	ifp->if_afdata[AF_INET6] = nullptr;
	free(aux, M_IFADDR);
}

// The /128 route that delivers an own address through the loopback
// interface; the neighbour-cache hook moves it there.
int
in6_ifloop_request(int cmd, struct ifaddr *ifa)
{
	// An all-ones mask makes this a host route, and the address serves as both destination and
	// gateway.
	struct sockaddr_in6 all1;
	struct in6_addr ones;
	memset(&ones, 0xff, sizeof(ones));
	sockaddr_in6_init(&all1, &ones, 0, 0, 0);
	struct rtentry *nrt = nullptr;
	const int error = rtrequest(cmd, ifa->ifa_addr, ifa->ifa_addr,
	    (const struct sockaddr *)&all1, RTF_UP | RTF_HOST | RTF_LLINFO, &nrt);
	if (error != 0)
		log(LOG_ERR, "in6_ifloop_request: %s operation failed for %s (errno=%d)\n",
		    cmd == RTM_ADD ? "ADD" : "DELETE",
		    ip6_sprintf(&((struct in6_ifaddr *)ifa)->ia_addr.sin6_addr), error);
	if (nrt == nullptr)
		return error;
	if (cmd == RTM_ADD && nrt->rt_ifa != ifa)
		rt_replace_ifa(nrt, ifa);
	rt_newaddrmsg(cmd, ifa, error, nrt);
	if (cmd == RTM_DELETE) {
		// A deleted entry can come back with no references. Raising the count first lets rtfree
		// bring it down again and free the entry.
		if (nrt->rt_refcnt <= 0) {
			nrt->rt_refcnt++;
			rtfree(nrt);
		}
	} else
		nrt->rt_refcnt--;
	return error;
}

namespace {

// A lookup for an address can also return a network route or a route out of a real interface; this
// test tells the loopback host route apart from those.
bool
is_loop_host_route(const struct rtentry *rt)
{
	return (rt->rt_flags & RTF_HOST) && rt->rt_ifp != nullptr &&
	    (rt->rt_ifp->if_flags & IFF_LOOPBACK);
}

} // namespace

void
in6_ifaddloop(struct ifaddr *ifa)
{
	if (rt_gettable(AF_INET6) == nullptr)
		return;
	struct rtentry *rt = rtalloc1(ifa->ifa_addr, 0);
	// If a loopback host route is already there, for instance from the same address on another
	// interface, it is kept and none is added.
	if (rt == nullptr || !is_loop_host_route(rt))
		in6_ifloop_request(RTM_ADD, ifa);
	if (rt != nullptr)
		rtfree(rt);
}

void
in6_ifremloop(struct ifaddr *ifa)
{
	if (rt_gettable(AF_INET6) == nullptr)
		return;
	const struct in6_ifaddr *self = (const struct in6_ifaddr *)ifa;
	struct in6_ifaddr *other = nullptr;
	int cnt = 0;
	// Counts the holders of the address, including this one, and remembers one on a different
	// interface. The search stops once both facts are known.
	for (struct in6_ifaddr *ia = in6_ifaddr_list; ia != nullptr; ia = ia->ia_next) {
		if (!in6_equal(&ia->ia_addr.sin6_addr, &self->ia_addr.sin6_addr))
			continue;
		if (ia->ia_ifa.ifa_ifp != ifa->ifa_ifp)
			other = ia;
		if (++cnt > 1 && other != nullptr)
			break;
	}
	if (cnt == 0)
		return;
	struct rtentry *rt = rtalloc1(ifa->ifa_addr, 0);
	if (rt == nullptr)
		return;
	const bool ours = is_loop_host_route(rt);
	// The reference from the lookup is dropped by hand, and rt is still used below while the table
	// holds it.
	rt->rt_refcnt--;
	if (!ours)
		return;
	// Another interface with the same address keeps the route.
	if (cnt == 1 || other == nullptr)
		in6_ifloop_request(RTM_DELETE, ifa);
	else
		rt_replace_ifa(rt, &other->ia_ifa);
}

// When several entries match, the one with the highest ifa_preference wins; on a tie the earlier
// entry stays.
struct in6_ifaddr *
in6ifa_ifpwithaddr(struct ifnet *ifp, const struct in6_addr *a)
{
	struct in6_ifaddr *best = nullptr;
	struct ifaddr *ifa;
	IFADDR_FOREACH(ifa, ifp)
	{
		if (ifa->ifa_addr == nullptr || ifa->ifa_addr->sa_family != AF_INET6)
			continue;
		struct in6_ifaddr *ia = (struct in6_ifaddr *)ifa;
		if (!in6_equal(&ia->ia_addr.sin6_addr, a))
			continue;
		if (best == nullptr || ifa->ifa_preference > best->ia_ifa.ifa_preference)
			best = ia;
	}
	return best;
}

int
in6_are_prefix_equal(const struct in6_addr *a, const struct in6_addr *b, int len)
{
	if (len < 0 || len > 128) {
		log(LOG_ERR, "in6_are_prefix_equal: invalid prefix length(%d)\n", len);
		return 0;
	}
	const int bytes = len / 8, bits = len % 8;
	if (memcmp(a->s6_addr, b->s6_addr, (size_t)bytes) != 0)
		return 0;
	// For len 60, seven whole bytes are compared and then the top four bits of byte 7 with mask
	// 0xf0. The test for zero also keeps len 128 from reading a seventeenth byte.
	if (bits != 0) {
		const uint8_t m = (uint8_t)(0xff << (8 - bits));
		if ((a->s6_addr[bytes] & m) != (b->s6_addr[bytes] & m))
			return 0;
	}
	return 1;
}

// Counts as local not just own addresses but also loopback, anything in fe80::/10 and any address
// inside the prefix of a configured one.
int
in6_localaddr(const struct in6_addr *a)
{
	if (in6_is_loopback(a) || (a->s6_addr[0] == 0xfe && (a->s6_addr[1] & 0xc0) == 0x80))
		return 1;
	for (struct in6_ifaddr *ia = in6_ifaddr_list; ia != nullptr; ia = ia->ia_next) {
		bool match = true;
		for (int i = 0; i < 16 && match; i++)
			match = ((ia->ia_addr.sin6_addr.s6_addr[i] ^ a->s6_addr[i]) &
			    ia->ia_prefixmask.sin6_addr.s6_addr[i]) == 0;
		if (match)
			return 1;
	}
	return 0;
}

bool
in6if_do_dad(const struct ifnet *ifp)
{
	if ((ifp->if_flags & IFF_LOOPBACK) || ifp->if_type == IN6_IFT_PFSYNC)
		return false;
	// Both flags are required, as probes can't be sent until the interface is up and its driver
	// running.
	return (ifp->if_flags & (IFF_UP | IFF_RUNNING)) == (IFF_UP | IFF_RUNNING);
}

u_long in6_maxmtu;

// Takes the largest link MTU over non-loopback interfaces that have an IPv6 record. If there is
// none, in6_maxmtu keeps its previous value instead of dropping to zero.
void
in6_setmaxmtu(void)
{
	u_long maxmtu = 0;
	struct ifnet *ifp;
	IFNET_FOREACH(ifp)
	{
		if ((ifp->if_flags & IFF_LOOPBACK) || ifp->if_afdata[AF_INET6] == nullptr)
			continue;
		const u_long m = in6_linkmtu(ifp);
		if (m > maxmtu)
			maxmtu = m;
	}
	if (maxmtu != 0)
		in6_maxmtu = maxmtu;
}

void
in6_unlink_ifa(struct in6_ifaddr *ia, struct ifnet *ifp)
{
	const int s = splvm();
	// Comes first because the in6_ifafirst test below and the one in in6_savemkludge must no
	// longer see this address.
	ifa_remove(ifp, &ia->ia_ifa);
	bool found = false;
	for (struct in6_ifaddr **pp = &in6_ifaddr_list; *pp != nullptr; pp = &(*pp)->ia_next)
		if (*pp == ia) {
			*pp = ia->ia_next;
			found = true;
			break;
		}
	if (!found)
		printf("Couldn't unlink in6_ifaddr from in6_ifaddr\n");
	if (ifp->if_output == if_nulloutput && in6_ifafirst(ifp) == nullptr) {
		// The interface is going away and this was its last address: its
		// groups go with it rather than wait for another. Sockets let go
		// of theirs first (in6_purgeif) and each address of its own, so
		// no holder is left to use them. While other addresses remain
		// they take the groups over, since those may hold them too.
		struct in6_ifextra *x = (struct in6_ifextra *)ifp->if_afdata[AF_INET6];
		for (struct in6_multi *m = x != nullptr ? x->in6_multiaddrs : nullptr, *next;
		     m != nullptr; m = next) {
			// Read in advance, since in6_delmulti may free m.
			next = m->in6m_next;
			if (m->in6m_ia == ia)
				in6_delmulti(m);
		}
	} else
		in6_savemkludge(ia);
	const bool autoconf = (ia->ia6_flags & IN6A_AUTOCONF) != 0;
	if (ia->ia6_ndpr != nullptr) {
		// The prefix loses this address before pfxlist_onlink_check runs, so the check works with
		// the updated count.
		ia->ia6_ndpr->refcnt--;
		ia->ia6_ndpr = nullptr;
	} else if (autoconf && nd6_debug)
		log(LOG_NOTICE, "in6_unlink_ifa: autoconf'ed address %p has no prefix\n", (void *)ia);
	if (autoconf)
		pfxlist_onlink_check();
	// Comes after the last use of ia, as this may be the final reference.
	ifafree(&ia->ia_ifa);
	splx(s);
}

namespace {

void
purgeaddr(struct ifaddr *ifa)
{
	in6_purgeaddr((struct in6_ifaddr *)ifa);
}

} // namespace

void
in6_purgeif(struct ifnet *ifp)
{
	// Every socket lets go of its groups on the interface before the
	// addresses go: a departing interface's address deletes the groups
	// hanging on it.
	in6_pcbpurgeif0(&udb6table, ifp);
	in6_pcbpurgeif0(&tcb6table, ifp);
	in6_pcbpurgeif0(&raw6cbtable, ifp);
	if_purgeaddrs(ifp, AF_INET6, purgeaddr);
	in6_ifdetach(ifp);
}

// Keeps the port and the last four address bytes; flow information and scope are lost. The ::ffff
// prefix isn't checked, so callers must pass only v4-mapped addresses.
void
in6_sin6_2_sin(struct sockaddr_in *sin, const struct sockaddr_in6 *sin6)
{
	memset(sin, 0, sizeof(*sin));
	sin->sin_len = sizeof(*sin);
	sin->sin_family = AF_INET;
	sin->sin_port = sin6->sin6_port;
	memcpy(&sin->sin_addr, &sin6->sin6_addr.s6_addr[12], 4);
}

void
in6_sin_2_v4mapsin6(const struct sockaddr_in *sin, struct sockaddr_in6 *sin6)
{
	struct in6_addr a = {};
	a.s6_addr[10] = a.s6_addr[11] = 0xff;
	memcpy(&a.s6_addr[12], &sin->sin_addr, 4);
	sockaddr_in6_init(sin6, &a, sin->sin_port, 0, 0);
}

void
in6_sin6_2_sin_in_sock(struct sockaddr *sa)
{
	struct sockaddr_in6 sin6;
	// Input and output share one buffer and the conversion starts by zeroing the output, so the
	// source is copied out first. The buffer must hold a full sockaddr_in6.
	memcpy(&sin6, sa, sizeof(sin6));
	in6_sin6_2_sin((struct sockaddr_in *)sa, &sin6);
}

void
in6_sin_2_v4mapsin6_in_sock(struct sockaddr **sap)
{
	// An IPv6 sockaddr is larger than an IPv4 one, so the result needs a new buffer. *sap must
	// have been allocated as M_SOCKADDR; it is freed and replaced, so other pointers to it become
	// stale. The allocation may sleep.
	auto *sin6 = (struct sockaddr_in6 *)malloc(sizeof(struct sockaddr_in6), M_SOCKADDR, M_WAITOK);
	in6_sin_2_v4mapsin6((const struct sockaddr_in *)*sap, sin6);
	free(*sap, M_SOCKADDR);
	*sap = (struct sockaddr *)sin6;
}
