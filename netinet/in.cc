// IPv4 interface addresses: the address requests, prefix routes, the
// address set's predicates and multicast memberships.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/ttycom.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/kauth.h"
#include "sys/hash.h"
#include "sys/lwp.h"
#include "sys/arc4random.h"
#include "sys/socketvar.h"
#include "lib/libkern/libkern.h"
#include "net/if.h"
#include "net/route.h"
#include "net/if_dl.h"
#include "net/pfil.h"
#include "netinet/in.h"
#include "netinet/in_var.h"
#include "netinet/if_inarp.h"
#include "netinet/igmp.h"
#include "net/if_ether.h"
#include "netinet/ip.h"
#include "sys/pool.h"

// Each IPv4 address is one in_ifaddr, reached through three links: the global in_ifaddrhead, its
// interface's own list and a hash on the address. in_control finds or creates the record and
// passes it to in_ifinit, which hashes it, derives masks and broadcast addresses, and installs the
// prefix route through in_addprefix. Addresses sharing a prefix share one route, and IFA_ROUTE
// marks the record that holds it; in_scrubprefix hands it on when that record goes. Multicast
// memberships sit in a second hash, are counted by reference, and call into IGMP at the first join
// and last leave.
struct in_ifaddrhead_t in_ifaddrhead = TAILQ_HEAD_INITIALIZER(in_ifaddrhead);
struct in_ifaddrhashhead *in_ifaddrhashtbl;
struct in_multihashhead *in_multihashtbl;
u_long in_multihash_mask;
namespace {
u_long in_ifaddrhash_mask;
} // namespace
// Counts membership records, not the references held on them.
int in_multientries;
struct pool inmulti_pool;
u_long in_maxmtu;
int subnetsarelocal = 1;
int hostzeroisbroadcast = 1;

// Runs its body once; in_control and in_addmulti call it on each entry, so whichever comes first
// builds both tables and the pool.
void
in_init_tables(void)
{
	if (in_ifaddrhashtbl != nullptr)
		return;
	in_ifaddrhashtbl = (struct in_ifaddrhashhead *)hashinit(IN_IFADDR_HASH_SIZE, 0, true,
	    &in_ifaddrhash_mask);
	in_multihashtbl = (struct in_multihashhead *)hashinit(IN_IFADDR_HASH_SIZE, 0, true,
	    &in_multihash_mask);
	pool_init(&inmulti_pool, sizeof(struct in_multi), 0, 0, 0, "inmltpl", nullptr, IPL_SOFTNET);
}

namespace {

// The key is the address in network byte order. A record's address must not change while it is
// linked, or later lookups search the wrong chain.
struct in_ifaddrhashhead *
ia_chain(uint32_t a)
{
	return &in_ifaddrhashtbl[a % (in_ifaddrhash_mask + 1)];
}

bool
ifp_hostroute(const struct ifnet *ifp)
{
	return (ifp->if_flags & (IFF_LOOPBACK | IFF_POINTOPOINT)) != 0;
}

uint32_t
ia_prefix(const struct in_ifaddr *ia)
{
	if (ifp_hostroute(ia->ia_ifp))
		return ia->ia_dstaddr.sin_addr.s_addr;
	return ia->ia_addr.sin_addr.s_addr & ia->ia_sockmask.sin_addr.s_addr;
}

void
in_scrubprefix(struct in_ifaddr *target)
{
	if ((target->ia_flags & IFA_ROUTE) == 0) {
		// Only the address goes; an address never set has none to tell.
		if (target->ia_addr.sin_family == AF_INET)
			rt_newaddrmsg(RTM_DELADDR, &target->ia_ifa, 0, nullptr);
		return;
	}
	const uint32_t prefix = ia_prefix(target);
	const int hostflag = ifp_hostroute(target->ia_ifp) ? RTF_HOST : 0;
	struct in_ifaddr *ia;
	TAILQ_FOREACH(ia, &in_ifaddrhead, ia_list) {
		if (ia == target || (ia->ia_flags & IFA_ROUTE))
			continue;
		if (ia->ia_ifp == nullptr || ia_prefix(ia) != prefix)
			continue;
		// The deletion comes first because both routes have the same destination, and the new one
		// would collide with the old.
		rtinit(&target->ia_ifa, RTM_DELETE, hostflag);
		target->ia_flags &= ~IFA_ROUTE;
		const int f = RTF_UP | (ifp_hostroute(ia->ia_ifp) ? RTF_HOST : 0);
		if (rtinit(&ia->ia_ifa, RTM_ADD, f) == 0)
			ia->ia_flags |= IFA_ROUTE;
		return;
	}
	rtinit(&target->ia_ifa, RTM_DELETE, hostflag);
	target->ia_flags &= ~IFA_ROUTE;
}

// Installs the prefix route unless another address holds it already. IFA_ROUTE is set only when
// this call added the route, so in_scrubprefix never deletes one the address does not own.
int
in_addprefix(struct in_ifaddr *target, int flags)
{
	const uint32_t prefix = ia_prefix(target);
	struct in_ifaddr *ia;
	TAILQ_FOREACH(ia, &in_ifaddrhead, ia_list) {
		if (ia == target || ia->ia_ifp == nullptr)
			continue;
		if (ia->ia_addr.sin_family != AF_INET)
			continue;
		if (ia_prefix(ia) == prefix && (ia->ia_flags & IFA_ROUTE)) {
			// The prefix is routed already: only the address is new.
			rt_newaddrmsg(RTM_NEWADDR, &target->ia_ifa, 0, nullptr);
			return 0;
		}
	}
	const int error = rtinit(&target->ia_ifa, RTM_ADD, flags);
	if (error == 0)
		target->ia_flags |= IFA_ROUTE;
	else if (error == EEXIST)
		return 0;
	return error;
}

struct in_ifaddr *
in_find_on(struct ifnet *ifp, uint32_t a)
{
	struct in_ifaddr *ia;
	LIST_FOREACH(ia, ia_chain(a), ia_hash)
		if (ia->ia_addr.sin_addr.s_addr == a && ia->ia_ifp == ifp)
			return ia;
	return nullptr;
}

} // namespace

struct in_ifaddr *
in_find_on_ifp(struct ifnet *ifp, uint32_t a)
{
	return in_find_on(ifp, a);
}

struct in_ifaddr *
in_findaddr(struct in_addr a)
{
	// May be asked before any address request has built the table; the answer is then that no
	// address is ours.
	if (in_ifaddrhashtbl == nullptr)
		return nullptr;
	struct in_ifaddr *ia;
	LIST_FOREACH(ia, ia_chain(a.s_addr), ia_hash)
		if (ia->ia_addr.sin_addr.s_addr == a.s_addr)
			return ia;
	return nullptr;
}

// Takes the interface's list order, so this is the address that the requests without an alias act
// on.
struct in_ifaddr *
in_ifp_first(struct ifnet *ifp)
{
	struct ifaddr *ifa;
	IFADDR_FOREACH(ifa, ifp)
		if (ifa->ifa_addr != nullptr && ifa->ifa_addr->sa_family == AF_INET)
			return ifatoia(ifa);
	return nullptr;
}

void
in_socktrim(struct sockaddr_in *sin)
{
	const uint8_t *p = (const uint8_t *)&sin->sin_addr;
	int last = -1;
	for (int i = 0; i < 4; i++)
		if (p[i] != 0)
			last = i;
	sin->sin_len = last < 0 ? 0 : (uint8_t)(4 + last + 1);
}

// For a length of 20, two bytes become 0xff and the third takes the low byte of 0xff00 >> 4, 0xf0:
// 255.255.240.0. len must be at most 32, as the mask has four bytes.
void
in_len2mask(struct in_addr *mask, u_int len)
{
	uint8_t *p = (uint8_t *)mask;
	memset(p, 0, 4);
	for (u_int i = 0; i < len / 8; i++)
		p[i] = 0xff;
	if (len % 8)
		p[len / 8] = (uint8_t)(0xff00 >> (len % 8));
}

// The result lives in one static buffer that the next call overwrites, so two calls cannot feed
// the same print.
const char *
in_fmtaddr(struct in_addr a)
{
	static char buf[16];
	const uint8_t *p = (const uint8_t *)&a;
	snprintf(buf, sizeof(buf), "%d.%d.%d.%d", p[0], p[1], p[2], p[3]);
	return buf;
}

void
in_setmaxmtu(void)
{
	u_long maxmtu = 0;
	struct in_ifaddr *ia;
	TAILQ_FOREACH(ia, &in_ifaddrhead, ia_list) {
		struct ifnet *ifp = ia->ia_ifp;
		if (ifp == nullptr || (ifp->if_flags & (IFF_UP | IFF_LOOPBACK)) != IFF_UP)
			continue;
		if (ifp->if_mtu > maxmtu)
			maxmtu = ifp->if_mtu;
	}
	// With no usable interface left, the last known maximum is kept rather than dropping to 0.
	if (maxmtu)
		in_maxmtu = maxmtu;
}

// Gives ia the address in sin, or keeps the present one when sin is null, then recomputes all that
// follows from address and mask. scrub asks for the old address's route to be withdrawn here;
// callers that pass 0 have dealt with it already.
int
in_ifinit(struct ifnet *ifp, struct in_ifaddr *ia, const struct sockaddr_in *sin, int scrub)
{
	const struct sockaddr_in oldaddr = ia->ia_addr;
	int s = splvm();
	// An AF_INET family doubles as the sign that the record is in the hash; a fresh record is
	// zeroed and not linked yet.
	if (oldaddr.sin_family == AF_INET)
		LIST_REMOVE(ia, ia_hash);
	if (sin != nullptr)
		ia->ia_addr = *sin;
	LIST_INSERT_HEAD(ia_chain(ia->ia_addr.sin_addr.s_addr), ia, ia_hash);
	int error = if_addr_init(ifp, &ia->ia_ifa, true);
	// When the interface refuses, the old address and its hash link are put back, leaving the
	// record as it was.
	if (error != 0) {
		LIST_REMOVE(ia, ia_hash);
		ia->ia_addr = oldaddr;
		if (oldaddr.sin_family == AF_INET)
			LIST_INSERT_HEAD(ia_chain(ia->ia_addr.sin_addr.s_addr), ia, ia_hash);
		splx(s);
		return error;
	}
	splx(s);
	// Address resolution answers for the address before its prefix route
	// goes in, so that route clones neighbour entries.
	if (ifp->if_type == IFT_ETHER && !(ifp->if_flags & IFF_NOARP) && ether_arpresolve != nullptr)
		arp_ifinit(ifp, &ia->ia_ifa);
	if (scrub) {
		struct sockaddr_in cur = ia->ia_addr;
		// in_scrubprefix works from the record itself, so the old address is put back for the
		// call. The masks have not been touched yet and still fit it.
		ia->ia_addr = oldaddr;
		in_scrubprefix(ia);
		ia->ia_addr = cur;
	}
	const uint32_t i = ntohl(ia->ia_addr.sin_addr.s_addr);
	const uint32_t classmask = i < 0x80000000u ? 0xff000000u :
	    i < 0xc0000000u ? 0xffff0000u : 0xffffff00u;
	if (ia->ia_subnetmask != 0) {
		ia->ia_netmask = htonl(classmask) & ia->ia_subnetmask;
	} else {
		ia->ia_netmask = ia->ia_subnetmask = htonl(classmask);
		ia->ia_sockmask.sin_addr.s_addr = htonl(classmask);
	}
	ia->ia_net = ia->ia_addr.sin_addr.s_addr & ia->ia_netmask;
	ia->ia_subnet = ia->ia_addr.sin_addr.s_addr & ia->ia_subnetmask;
	in_socktrim(&ia->ia_sockmask);
	in_setmaxmtu();
	ia->ia_ifa.ifa_metric = (int)ifp->if_metric;
	int flags = RTF_UP;
	if (ifp->if_flags & IFF_BROADCAST) {
		ia->ia_broadaddr.sin_addr.s_addr = ia->ia_subnet | ~ia->ia_subnetmask;
		ia->ia_netbroadcast = ia->ia_net | ~ia->ia_netmask;
	} else if (ifp->if_flags & IFF_LOOPBACK) {
		ia->ia_dstaddr = ia->ia_addr;
		flags |= RTF_HOST;
	} else if (ifp->if_flags & IFF_POINTOPOINT) {
		// Without a far address there is no host route to add yet, and this is not an error.
		if (ia->ia_dstaddr.sin_family != AF_INET)
			return 0;
		flags |= RTF_HOST;
	}
	error = in_addprefix(ia, flags);
	// Joined once per record, even when the route failed; in_purgeaddr gives the membership back.
	if ((ifp->if_flags & IFF_MULTICAST) && ia->ia_allhosts == nullptr) {
		struct in_addr allhosts = {htonl(0xe0000001u)};
		ia->ia_allhosts = in_addmulti(&allhosts, ifp);
	}
	return error;
}

// Undoes what in_control and in_ifinit built. The route goes first, while the address and
// interface are still in place to name it. ifafree drops the reference in_control took, so ia is
// not touched after it.
void
in_purgeaddr(struct ifaddr *ifa)
{
	struct in_ifaddr *ia = ifatoia(ifa);
	struct ifnet *ifp = ifa->ifa_ifp;
	in_scrubprefix(ia);
	if (ia->ia_addr.sin_family == AF_INET)
		LIST_REMOVE(ia, ia_hash);
	ifa_remove(ifp, ifa);
	TAILQ_REMOVE(&in_ifaddrhead, ia, ia_list);
	if (ia->ia_allhosts != nullptr) {
		in_delmulti(ia->ia_allhosts);
		ia->ia_allhosts = nullptr;
	}
	ifafree(&ia->ia_ifa);
	in_setmaxmtu();
}

void
in_purgeif(struct ifnet *ifp)
{
	// The addresses are purged before the IGMP record, because giving up their memberships runs
	// through igmp_leavegroup, which may consult that record.
	if_purgeaddrs(ifp, AF_INET, in_purgeaddr);
	igmp_purgeif(ifp);
}

namespace {

// The address-and-prefix requests, carried out through the alias requests.
int
in_lifaddr_ioctl(struct socket *so, u_long cmd, void *data, struct ifnet *ifp, struct lwp *l)
{
	struct if_laddrreq *iflr = (struct if_laddrreq *)data;
	const auto *addr = (const struct sockaddr_in *)&iflr->addr.sa;
	const auto *dst = (const struct sockaddr_in *)&iflr->dstaddr.sa;
	const bool prefix = (iflr->flags & LIFADDR_PREFIX) != 0;
	if (cmd != SIOCGLIFADDR || prefix) {
		if (addr->sin_len != sizeof(struct sockaddr_in) || addr->sin_family != AF_INET)
			return EINVAL;
		// The destination is optional: zero length and zero family mean that none was given.
		if ((dst->sin_len != 0 && dst->sin_len != sizeof(struct sockaddr_in)) ||
		    (dst->sin_family != 0 && dst->sin_family != AF_INET))
			return EINVAL;
	}
	if (iflr->prefixlen > 32)
		return EINVAL;
	if (cmd == SIOCALIFADDR) {
		if (prefix)
			return EINVAL;
		struct in_aliasreq ifra;
		memset(&ifra, 0, sizeof(ifra));
		memcpy(ifra.ifra_name, iflr->iflr_name, sizeof(ifra.ifra_name));
		memcpy(&ifra.ifra_addr, addr, sizeof(ifra.ifra_addr));
		if (dst->sin_family != 0)
			memcpy(&ifra.ifra_dstaddr, dst, sizeof(ifra.ifra_dstaddr));
		ifra.ifra_mask.sin_len = sizeof(struct sockaddr_in);
		ifra.ifra_mask.sin_family = AF_INET;
		in_len2mask(&ifra.ifra_mask.sin_addr, iflr->prefixlen);
		return in_control(so, SIOCAIFADDR, &ifra, ifp, l);
	}
	// Get and delete: the first record whose address under the mask is
	// the request's; without a prefix, the first record (get) or the
	// exact address (delete).
	struct in_addr mask;
	uint32_t match = 0;
	bool any = false;
	if (prefix) {
		in_len2mask(&mask, iflr->prefixlen);
		if ((addr->sin_addr.s_addr & ~mask.s_addr) != 0)
			return EINVAL;
		match = addr->sin_addr.s_addr;
	} else if (cmd == SIOCGLIFADDR) {
		any = true;
	} else {
		in_len2mask(&mask, 32);
		match = addr->sin_addr.s_addr;
	}
	struct in_ifaddr *found = nullptr;
	struct ifaddr *ifa;
	TAILQ_FOREACH(ifa, &ifp->if_addrlist, ifa_list) {
		if (ifa->ifa_addr == nullptr || ifa->ifa_addr->sa_family != AF_INET)
			continue;
		auto *ia = (struct in_ifaddr *)ifa;
		if (any || (ia->ia_addr.sin_addr.s_addr & mask.s_addr) == match) {
			found = ia;
			break;
		}
	}
	if (found == nullptr)
		return EADDRNOTAVAIL;
	if (cmd == SIOCGLIFADDR) {
		memset(&iflr->addr, 0, sizeof(iflr->addr));
		memcpy(&iflr->addr, &found->ia_addr, sizeof(found->ia_addr));
		memset(&iflr->dstaddr, 0, sizeof(iflr->dstaddr));
		if (ifp->if_flags & IFF_POINTOPOINT)
			memcpy(&iflr->dstaddr, &found->ia_dstaddr, sizeof(found->ia_dstaddr));
		uint32_t m = ntohl(found->ia_sockmask.sin_addr.s_addr);
		uint32_t len = 0;
		while (len < 32 && (m & 0x80000000u)) {
			m <<= 1;
			len++;
		}
		iflr->prefixlen = len;
		iflr->flags = 0;
		return 0;
	}
	struct in_aliasreq ifra;
	memset(&ifra, 0, sizeof(ifra));
	memcpy(ifra.ifra_name, iflr->iflr_name, sizeof(ifra.ifra_name));
	memcpy(&ifra.ifra_addr, &found->ia_addr, sizeof(ifra.ifra_addr));
	// Deletes the one record found, by its exact address; the privilege check is made in that
	// nested call.
	return in_control(so, SIOCDIFADDR, &ifra, ifp, l);
}

} // namespace

// Works in stages: filter the command, pick the record, check the family, check privilege and
// create a record if needed, then act. Changes to addresses pass the privilege check before
// anything is allocated or altered.
int
in_control(struct socket *so, u_long cmd, void *data, struct ifnet *ifp, struct lwp *l)
{
	struct ifreq *ifr = (struct ifreq *)data;
	struct in_aliasreq *ifra = (struct in_aliasreq *)data;
	(void)so;
	in_init_tables();
	// Only a request record names an interface: an old-style command's
	// data is the program's own address, never read here.
	if (ifp == nullptr && IOCPARM_LEN(cmd) >= IFNAMSIZ)
		ifp = ifunit(ifr->ifr_name);
	switch (cmd) {
	case SIOCSIFADDR:
	case SIOCSIFDSTADDR:
	case SIOCSIFBRDADDR:
	case SIOCSIFNETMASK:
	case SIOCDIFADDR:
	case SIOCAIFADDR:
	case SIOCGIFALIAS:
	case SIOCGIFADDR:
	case SIOCGIFDSTADDR:
	case SIOCGIFBRDADDR:
	case SIOCGIFNETMASK:
		break;
	case SIOCALIFADDR:
	case SIOCGLIFADDR:
	case SIOCDLIFADDR:
		if (ifp == nullptr)
			return EINVAL;
		return in_lifaddr_ioctl(so, cmd, data, ifp, l);
	case SIOCSIFADDRPREF:
	case SIOCGIFADDRPREF:
		if (ifp == nullptr)
			return EINVAL;
		return ifaddrpref_ioctl(so, cmd, data, ifp, l);
	default:
		return ENOTTY;
	}
	if (ifp == nullptr)
		return ENXIO;
	// The plain requests act on the interface's first address. Below, the alias and delete
	// requests replace it by an exact match, and for SIOCAIFADDR a miss leaves null, which leads
	// to a new record.
	struct in_ifaddr *ia = in_ifp_first(ifp);
	if (cmd == SIOCAIFADDR || cmd == SIOCDIFADDR || cmd == SIOCGIFALIAS) {
		const struct sockaddr_in *a = &ifra->ifra_addr;
		if (cmd == SIOCDIFADDR)
			a = (const struct sockaddr_in *)&ifr->ifr_addr;
		if (a->sin_family == AF_INET)
			ia = in_find_on(ifp, a->sin_addr.s_addr);
		if ((cmd == SIOCDIFADDR || cmd == SIOCGIFALIAS) && ia == nullptr)
			return EADDRNOTAVAIL;
	}
	const int fam = cmd == SIOCAIFADDR || cmd == SIOCGIFALIAS ? ifra->ifra_addr.sin_family :
	    ifr->ifr_addr.sa_family;
	switch (cmd) {
	case SIOCSIFADDR:
	case SIOCSIFDSTADDR:
	case SIOCAIFADDR:
	case SIOCGIFALIAS:
		if (fam != AF_INET)
			return EAFNOSUPPORT;
		break;
	case SIOCDIFADDR:
		// Family 0 means that no address was named, and the interface's first one is deleted.
		if (fam != AF_INET && fam != 0)
			return EAFNOSUPPORT;
		break;
	default:
		break;
	}
	bool newrec = false;
	switch (cmd) {
	case SIOCGIFADDR:
	case SIOCGIFDSTADDR:
	case SIOCGIFBRDADDR:
	case SIOCGIFNETMASK:
	case SIOCGIFALIAS:
		if (ia == nullptr)
			return EADDRNOTAVAIL;
		break;
	default: {
		if ((cmd == SIOCSIFNETMASK || cmd == SIOCSIFDSTADDR) && ia == nullptr)
			return EADDRNOTAVAIL;
		if (l == nullptr || kauth_authorize_network(l->l_cred, KAUTH_NETWORK_INTERFACE,
			KAUTH_REQ_NETWORK_INTERFACE_SETPRIV, ifp, (void *)cmd, nullptr) != 0)
			return EPERM;
		if (cmd == SIOCSIFBRDADDR && ia == nullptr)
			return EADDRNOTAVAIL;
		if (ia == nullptr) {
			ia = (struct in_ifaddr *)malloc(sizeof(*ia), M_IFADDR, M_WAITOK | M_ZERO);
			if (ia == nullptr)
				return ENOBUFS;
			TAILQ_INSERT_TAIL(&in_ifaddrhead, ia, ia_list);
			// Held for the place on in_ifaddrhead and released by the ifafree in in_purgeaddr.
			ifaref(&ia->ia_ifa);
			// The generic part points into the same record, so later changes to these fields show
			// through without further updates.
			ia->ia_ifa.ifa_addr = sintosa(&ia->ia_addr);
			ia->ia_ifa.ifa_dstaddr = sintosa(&ia->ia_dstaddr);
			ia->ia_ifa.ifa_netmask = sintosa(&ia->ia_sockmask);
			// Covers the 4 leading bytes and the whole address; in_ifinit trims it once the mask
			// is known.
			ia->ia_sockmask.sin_len = 8;
			if (ifp->if_flags & IFF_BROADCAST) {
				ia->ia_broadaddr.sin_len = sizeof(struct sockaddr_in);
				ia->ia_broadaddr.sin_family = AF_INET;
			}
			ia->ia_ifp = ifp;
			ifa_insert(ifp, &ia->ia_ifa);
			LIST_INIT(&ia->ia_multiaddrs);
			ia->ia_idsalt = (uint16_t)(_arc4random() % 65535);
			newrec = true;
		}
		break;
	}
	}
	int error = 0;
	switch (cmd) {
	case SIOCGIFADDR:
		return ifreq_setaddr(cmd, ifr, sintosa(&ia->ia_addr));
	case SIOCGIFBRDADDR:
		if ((ifp->if_flags & IFF_BROADCAST) == 0)
			return EINVAL;
		return ifreq_setaddr(cmd, ifr, sintosa(&ia->ia_dstaddr));
	case SIOCGIFDSTADDR:
		if ((ifp->if_flags & IFF_POINTOPOINT) == 0)
			return EINVAL;
		return ifreq_setaddr(cmd, ifr, sintosa(&ia->ia_dstaddr));
	case SIOCGIFNETMASK:
		return ifreq_setaddr(cmd, ifr, sintosa(&ia->ia_sockmask));
	case SIOCGIFALIAS:
		ifra->ifra_mask = ia->ia_sockmask;
		if (((ifp->if_flags & IFF_POINTOPOINT) || (ifp->if_flags & IFF_BROADCAST)) &&
		    ia->ia_dstaddr.sin_family == AF_INET)
			ifra->ifra_dstaddr = ia->ia_dstaddr;
		else
			memset(&ifra->ifra_dstaddr, 0, sizeof(ifra->ifra_dstaddr));
		return 0;
	case SIOCDIFADDR:
		in_purgeaddr(&ia->ia_ifa);
		// Filters keyed on our addresses learn of the change.
		(void)pfil_run_hooks(&if_pfil, (struct mbuf **)cmd, ifp, PFIL_IFADDR);
		return 0;
	case SIOCSIFDSTADDR: {
		if ((ifp->if_flags & IFF_POINTOPOINT) == 0)
			return EINVAL;
		const struct sockaddr_in old = ia->ia_dstaddr;
		ia->ia_dstaddr = *(const struct sockaddr_in *)&ifr->ifr_addr;
		if ((error = if_addr_init(ifp, &ia->ia_ifa, false)) != 0) {
			ia->ia_dstaddr = old;
			return error;
		}
		// The route is found by its destination, so the old one is put back for the deletion and
		// the new one for the addition.
		if (ia->ia_flags & IFA_ROUTE) {
			struct sockaddr_in now = ia->ia_dstaddr;
			ia->ia_dstaddr = old;
			rtinit(&ia->ia_ifa, RTM_DELETE, RTF_HOST);
			ia->ia_dstaddr = now;
			rtinit(&ia->ia_ifa, RTM_ADD, RTF_HOST | RTF_UP);
		}
		return 0;
	}
	case SIOCSIFBRDADDR:
		if ((ifp->if_flags & IFF_BROADCAST) == 0)
			return EINVAL;
		ia->ia_broadaddr = *(const struct sockaddr_in *)&ifr->ifr_addr;
		return 0;
	case SIOCSIFNETMASK:
		// Must precede the mask change, since the prefix of the installed route is computed from
		// the old mask. The address stays, hence the null and the scrub of 0 passed below.
		in_scrubprefix(ia);
		ia->ia_sockmask = *(const struct sockaddr_in *)&ifr->ifr_addr;
		ia->ia_subnetmask = ia->ia_sockmask.sin_addr.s_addr;
		return in_ifinit(ifp, ia, nullptr, 0);
	case SIOCSIFADDR:
		error = in_ifinit(ifp, ia, (const struct sockaddr_in *)&ifr->ifr_addr, 1);
		// The hooks receive the command number in the mbuf argument; PFIL_IFADDR tells them that
		// it is no packet.
		if (error == 0)
			(void)pfil_run_hooks(&if_pfil, (struct mbuf **)cmd, ifp, PFIL_IFADDR);
		break;
	case SIOCAIFADDR: {
		bool hostisnew = newrec;
		bool changed = false;
		struct sockaddr_in addr = ifra->ifra_addr;
		// On an existing record an empty address means keep the present one and change just the
		// mask or destination.
		if (!newrec && addr.sin_len == 0)
			addr = ia->ia_addr;
		else if (!newrec && addr.sin_addr.s_addr != ia->ia_addr.sin_addr.s_addr)
			hostisnew = true;
		if (ifra->ifra_mask.sin_len != 0) {
			// As with the netmask request, the route is withdrawn while the old mask can still
			// name it.
			if (ia->ia_flags & IFA_ROUTE)
				in_scrubprefix(ia);
			ia->ia_sockmask = ifra->ifra_mask;
			ia->ia_sockmask.sin_family = 0;
			ia->ia_subnetmask = ia->ia_sockmask.sin_addr.s_addr;
			changed = true;
		}
		if ((ifp->if_flags & IFF_POINTOPOINT) && ifra->ifra_dstaddr.sin_family == AF_INET) {
			if (ia->ia_flags & IFA_ROUTE)
				in_scrubprefix(ia);
			ia->ia_dstaddr = ifra->ifra_dstaddr;
			changed = true;
		}
		if (addr.sin_family == AF_INET && (hostisnew || changed))
			error = in_ifinit(ifp, ia, &addr, 0);
		// Comes after in_ifinit, which derives a broadcast address from the mask and would
		// overwrite the caller's choice.
		if (error == 0 && (ifp->if_flags & IFF_BROADCAST) &&
		    ifra->ifra_broadaddr.sin_family == AF_INET &&
		    ifra->ifra_broadaddr.sin_addr.s_addr != 0)
			ia->ia_broadaddr = ifra->ifra_broadaddr;
		if (error == 0)
			(void)pfil_run_hooks(&if_pfil, (struct mbuf **)cmd, ifp, PFIL_IFADDR);
		break;
	}
	default:
		break;
	}
	// A record made by this call does not outlive its failure; one that existed before stays.
	if (error != 0 && newrec)
		in_purgeaddr(&ia->ia_ifa);
	return error;
}

int
in_localaddr(struct in_addr in)
{
	struct in_ifaddr *ia;
	TAILQ_FOREACH(ia, &in_ifaddrhead, ia_list) {
		if (subnetsarelocal ? (in.s_addr & ia->ia_netmask) == ia->ia_net :
				      (in.s_addr & ia->ia_subnetmask) == ia->ia_subnet)
			return 1;
	}
	return 0;
}

// Refuses first bytes 0, 127 and 224 upward, which are this network, loopback, and multicast with
// the reserved range.
int
in_canforward(struct in_addr in)
{
	const uint32_t a = ntohl(in.s_addr);
	const uint32_t b = a >> 24;
	return !(b == 0 || b == 127 || b >= 224);
}

int
in_broadcast(struct in_addr in, struct ifnet *ifp)
{
	if (in.s_addr == INADDR_BROADCAST || in.s_addr == INADDR_ANY)
		return 1;
	if (ifp == nullptr || (ifp->if_flags & IFF_BROADCAST) == 0)
		return 0;
	struct ifaddr *ifa;
	IFADDR_FOREACH(ifa, ifp) {
		if (ifa->ifa_addr == nullptr || ifa->ifa_addr->sa_family != AF_INET)
			continue;
		const struct in_ifaddr *ia = ifatoia(ifa);
		// Under a /32 mask our own address equals its subnet and broadcast address, and must not
		// be taken for a broadcast.
		if (in.s_addr == ia->ia_addr.sin_addr.s_addr)
			continue;
		if (in.s_addr == ia->ia_broadaddr.sin_addr.s_addr || in.s_addr == ia->ia_netbroadcast ||
		    (hostzeroisbroadcast && (in.s_addr == ia->ia_subnet || in.s_addr == ia->ia_net)))
			return 1;
	}
	return 0;
}

struct in_multi *
in_lookup_multi(struct in_addr a, struct ifnet *ifp)
{
	if (in_multihashtbl == nullptr)
		return nullptr;
	struct in_multi *inm;
	// in_addmulti inserts with this same key, address xor interface index; the two must change
	// together.
	LIST_FOREACH(inm, &in_multihashtbl[(a.s_addr ^ ifp->if_index) % (in_multihash_mask + 1)],
	    inm_list)
		if (inm->inm_addr.s_addr == a.s_addr && inm->inm_ifp == ifp)
			return inm;
	return nullptr;
}


// Returns the membership with one more reference, each to be released by in_delmulti. Null covers
// both a lack of memory and a refused join, with nothing left behind.
struct in_multi *
in_addmulti(struct in_addr *ap, struct ifnet *ifp)
{
	in_init_tables();
	const int s = splsoftnet();
	struct in_multi *inm = in_lookup_multi(*ap, ifp);
	if (inm != nullptr) {
		inm->inm_refcount++;
		splx(s);
		return inm;
	}
	inm = (struct in_multi *)pool_get(&inmulti_pool, PR_NOWAIT);
	if (inm == nullptr) {
		splx(s);
		return nullptr;
	}
	memset(inm, 0, sizeof(*inm));
	inm->inm_addr = *ap;
	inm->inm_ifp = ifp;
	inm->inm_refcount = 1;
	LIST_INSERT_HEAD(&in_multihashtbl[(ap->s_addr ^ ifp->if_index) % (in_multihash_mask + 1)],
	    inm, inm_list);
	struct sockaddr_in sin;
	sockaddr_in_init(&sin, ap, 0);
	int error = if_mcast_op(ifp, SIOCADDMULTI, sintosa(&sin));
	// The interface filter is already open here, so a failed IGMP join has to close it again.
	if (error == 0 && (error = igmp_joingroup(inm)) != 0)
		(void)if_mcast_op(ifp, SIOCDELMULTI, sintosa(&sin));
	if (error != 0) {
		LIST_REMOVE(inm, inm_list);
		pool_put(&inmulti_pool, inm);
		splx(s);
		return nullptr;
	}
	in_multientries++;
	splx(s);
	return inm;
}

void
in_delmulti(struct in_multi *inm)
{
	const int s = splsoftnet();
	if (--inm->inm_refcount == 0) {
		// IGMP goes first, while the record is whole: it reads the state, address and interface to
		// decide on a leave message.
		igmp_leavegroup(inm);
		LIST_REMOVE(inm, inm_list);
		in_multientries--;
		struct sockaddr_in sin;
		sockaddr_in_init(&sin, &inm->inm_addr, 0);
		if_mcast_op(inm->inm_ifp, SIOCDELMULTI, sintosa(&sin));
		pool_put(&inmulti_pool, inm);
	}
	splx(s);
}

// Remove the routes an address installed, before it is changed in place.
void
in_ifscrub(struct ifnet *, struct in_ifaddr *ia)
{
	// The interface argument is unused; the record's own ia_ifp serves.
	in_scrubprefix(ia);
}
