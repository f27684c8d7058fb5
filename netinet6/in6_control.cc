// IPv6 address requests of sockets: adding, changing, deleting and
// reporting the addresses of an interface with their masks, flags,
// lifetimes and counters, the prefix-length forms, and the refusals of
// obsolete and foreign requests.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/ttycom.h"
#include "sys/errno.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/syslog.h"
#include "sys/time.h"
#include "sys/timevar.h"
#include "sys/arc4random.h"
#include "lib/libkern/libkern.h"
#include "net/if.h"
#include "net/route.h"
#include "net/pfil.h"
#include "netinet6/ip6_mroute.h"
#include "netinet6/in6.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6_var.h"
#include "netinet6/icmp6.h"
#include "netinet6/nd6.h"
#include "netinet6/scope6_var.h"

namespace {

// The address-with-prefix-length request.
struct lifaddr_request {
	char	iflr_name[16];
	// On input IFLR_PREFIX and, for an add, the address flags; a get overwrites it with the flags
	// of the address found.
	uint32_t flags;
	uint32_t prefixlen;
	// Padded to 128 bytes whatever the address family, so the record is 16 + 4 + 4 + 128 + 128 =
	// 280 bytes.
	union {
		struct sockaddr_in6 sin6;
		uint8_t space[128];
	} addr, dstaddr;
};
static_assert(sizeof(struct lifaddr_request) == 280);
// Says that addr holds a prefix and not a whole address. It belongs to this request only and is
// stripped before the flags reach an address.
constexpr uint32_t IFLR_PREFIX = 0x8000;

// The earlier add layout: 32-bit expiry times.
struct in6_addr_request_old {
	char	ifra_name[16];
	struct sockaddr_in6 ifra_addr;
	struct sockaddr_in6 ifra_dstaddr;
	struct sockaddr_in6 ifra_prefixmask;
	uint32_t ifra_flags;
	// With 32-bit times the lifetimes sit at offsets 112 and 116; in6_control1 rewrites the record
	// before anything else reads them.
	int32_t	ia6t_expire;
	int32_t	ia6t_preferred;
	uint32_t ia6t_vltime;
	uint32_t ia6t_pltime;
};
static_assert(sizeof(struct in6_addr_request_old) == 120);

// Commands that in6_control refuses without superuser credentials. One that is not listed goes on
// without that check, so a new command that changes state has to be added here.
bool
privileged(u_long cmd)
{
	switch (cmd) {
	case IN6IOC_ADD_ADDR:
	case IN6IOC_ADD_ADDR_OLD:
	case IN6IOC_DEL_ADDR:
	case LIFADDR_ADD:
	case LIFADDR_DEL:
	case ND6IOC_SET_DEFIFACE:
	case ND6IOC_SET_IFFLAGS:
	case ND6IOC_SET_IFINFO:
	case ND6IOC_RESYNC_ROUTERS:
	case ND6IOC_FLUSH_PREFIXES:
	case ND6IOC_FLUSH_ROUTERS:
		return true;
	default:
		return false;
	}
}

bool
p2p_or_loop(const struct ifnet *ifp)
{
	return (ifp->if_flags & (IFF_POINTOPOINT | IFF_LOOPBACK)) != 0;
}

int
prefixlen_of(const struct in6_ifaddr *ia)
{
	// No limit is given, so all 16 bytes of the mask are examined; a mask with holes gives -1.
	return in6_mask2len(&ia->ia_prefixmask.sin6_addr, nullptr);
}

// The on-link route of an address's prefix: destinations in it are
// resolved by neighbour discovery on the interface.
void
add_prefix_route(struct in6_ifaddr *ia)
{
	struct ifnet *ifp = ia->ia_ifa.ifa_ifp;
	// Point-to-point and loopback interfaces have no on-link prefix to resolve, and a /128 covers
	// no neighbour. The ia_prefixroute test keeps a second call from adding the route again.
	if (p2p_or_loop(ifp) || prefixlen_of(ia) >= 128 || ia->ia_prefixroute)
		return;
	// One made from an advertised prefix goes by that prefix's route, on
	// or off with the prefix.
	if (ia->ia6_flags & IN6A_AUTOCONF)
		return;
	// RTF_CLONING lets each destination in the prefix get a route of its own. A failure is not
	// reported; ia_prefixroute just stays false.
	if (rtinit(&ia->ia_ifa, RTM_ADD, RTF_UP | RTF_CLONING) == 0)
		ia->ia_prefixroute = true;
}

// Carries out the prefix-length requests by way of the ordinary ones. An add is rewritten as
// IN6IOC_ADD_ADDR and a delete, once its address is found, as IN6IOC_DEL_ADDR, both sent through
// in6_control so that its privilege, zone and flag checks apply. A get is answered here from the
// first matching address.
int
lifaddr_ioctl(struct socket *so, u_long cmd, void *data, struct ifnet *ifp, struct lwp *l)
{
	struct lifaddr_request *r = (struct lifaddr_request *)data;
	if (r == nullptr || ifp == nullptr)
		panic("invalid argument to in6_lifaddr_ioctl");
	const bool prefix = (r->flags & IFLR_PREFIX) != 0;
	if (cmd != LIFADDR_ADD && cmd != LIFADDR_DEL && cmd != LIFADDR_GET)
		return EOPNOTSUPP;
	// A get without IFLR_PREFIX takes the first IPv6 address and needs no address from the caller.
	// Otherwise addr must be a full IPv6 socket address, while dstaddr may be left with family and
	// length 0.
	if (cmd != LIFADDR_GET || prefix) {
		if (r->addr.sin6.sin6_family != AF_INET6 || r->addr.sin6.sin6_len != 28)
			return EINVAL;
		if ((r->dstaddr.sin6.sin6_family != 0 && r->dstaddr.sin6.sin6_family != AF_INET6) ||
		    (r->dstaddr.sin6.sin6_len != 0 && r->dstaddr.sin6.sin6_len != 28))
			return EINVAL;
	}
	if (r->prefixlen > 128)
		return EINVAL;
	if (cmd == LIFADDR_ADD) {
		const struct in6_ifaddr *ll = nullptr;
		// The caller supplies the upper 64 bits and the interface's link-local address the lower
		// 64. Hence the prefix may not exceed 64 bits and bytes 8 to 15 must arrive as zero, since
		// they are about to be replaced.
		if (prefix) {
			ll = in6ifa_ifpforlinklocal(ifp, 0);
			if (ll == nullptr)
				return EADDRNOTAVAIL;
			if (r->prefixlen > 64)
				return EINVAL;
			for (int i = 8; i < 16; i++)
				if (r->addr.sin6.sin6_addr.s6_addr[i] != 0)
					return EINVAL;
		}
		struct in6_addr_request q;
		// The zeroed family of ifra_dstaddr tells in6_update_ifa that there is no destination
		// unless one is copied in below.
		memset(&q, 0, sizeof(q));
		memcpy(q.ifra_name, r->iflr_name, sizeof(q.ifra_name));
		memcpy(&q.ifra_addr, &r->addr.sin6, sizeof(q.ifra_addr));
		if (ll != nullptr)
			memcpy(&q.ifra_addr.sin6_addr.s6_addr[8], &ll->ia_addr.sin6_addr.s6_addr[8], 8);
		if (r->dstaddr.sin6.sin6_family != 0) {
			memcpy(&q.ifra_dstaddr, &r->dstaddr.sin6, sizeof(q.ifra_dstaddr));
			if (ll != nullptr)
				memcpy(&q.ifra_dstaddr.sin6_addr.s6_addr[8], &ll->ia_addr.sin6_addr.s6_addr[8],
				    8);
		}
		struct in6_addr mask;
		// A length of 0 gets this far but is refused in in6_update_ifa, which wants at least one
		// mask bit.
		in6_prefixlen2mask(&mask, (int)r->prefixlen);
		sockaddr_in6_init(&q.ifra_prefixmask, &mask, 0, 0, 0);
		// This request has no lifetime fields, so the address is added without expiry.
		q.ifra_lifetime.ia6t_vltime = q.ifra_lifetime.ia6t_pltime = ND6_INFINITE_LIFETIME;
		q.ifra_flags = r->flags & ~IFLR_PREFIX;
		return in6_control(so, IN6IOC_ADD_ADDR, &q, ifp, l);
	}
	struct in6_addr mask, match;
	bool compare = true;
	if (prefix) {
		in6_prefixlen2mask(&mask, (int)r->prefixlen);
		match = r->addr.sin6.sin6_addr;
		// Bits set beyond the prefix length are refused; the masked comparison below could never
		// equal them.
		for (int i = 0; i < 16; i++)
			if (match.s6_addr[i] & ~mask.s6_addr[i])
				return EINVAL;
	} else if (cmd == LIFADDR_DEL) {
		// A delete without IFLR_PREFIX has to match all 128 bits, whatever prefixlen says.
		in6_prefixlen2mask(&mask, 128);
		match = r->addr.sin6.sin6_addr;
	} else
		compare = false;
	struct in6_ifaddr *found = nullptr;
	struct ifaddr *ifa;
	IFADDR_FOREACH(ifa, ifp)
	{
		if (ifa->ifa_addr == nullptr || ifa->ifa_addr->sa_family != AF_INET6)
			continue;
		struct in6_ifaddr *ia = (struct in6_ifaddr *)ifa;
		if (compare) {
			// Compared on a copy with the embedded zone removed, because the caller's address is
			// taken as given, without one. The interface's own record must keep its zone.
			struct in6_addr c = ia->ia_addr.sin6_addr;
			in6_clearscope(&c);
			bool eq = true;
			for (int i = 0; i < 16 && eq; i++)
				eq = (c.s6_addr[i] & mask.s6_addr[i]) == match.s6_addr[i];
			if (!eq)
				continue;
		}
		found = ia;
		break;
	}
	if (found == nullptr)
		return EADDRNOTAVAIL;
	if (cmd == LIFADDR_GET) {
		// The whole 128-byte union is cleared, so nothing of the request remains behind the 28
		// bytes copied in.
		memset(&r->addr, 0, sizeof(r->addr));
		memcpy(&r->addr.sin6, &found->ia_addr, sizeof(found->ia_addr));
		int error = sa6_recoverscope(&r->addr.sin6);
		if (error != 0)
			return error;
		memset(&r->dstaddr, 0, sizeof(r->dstaddr));
		if (ifp->if_flags & IFF_POINTOPOINT) {
			memcpy(&r->dstaddr.sin6, &found->ia_dstaddr, sizeof(found->ia_dstaddr));
			if ((error = sa6_recoverscope(&r->dstaddr.sin6)) != 0)
				return error;
		}
		r->prefixlen = (uint32_t)prefixlen_of(found);
		r->flags = found->ia6_flags;
		return 0;
	}
	// Deletes by the full address that was found, since the caller may have named only a prefix.
	// The embedded zone is taken out here and put back by in6_control1.
	struct in6_if_request d;
	memset(&d, 0, sizeof(d));
	memcpy(d.ifr_name, r->iflr_name, sizeof(d.ifr_name));
	memcpy(&d.ifr_ifru.ifru_addr, &found->ia_addr, sizeof(found->ia_addr));
	(void)sa6_recoverscope(&d.ifr_ifru.ifru_addr);
	return in6_control(so, IN6IOC_DEL_ADDR, &d, ifp, l);
}

} // namespace

// Length of a contiguous mask, or -1 if a one bit follows a zero bit. Whole 0xff bytes count 8
// each, then the leading ones of the next byte are added: seven 0xff bytes and 0xf0 give 56 + 4 =
// 60. Bytes from lim0 on are not examined and so count as zero; a limit at or before the address
// gives 0.
int
in6_mask2len(const struct in6_addr *mask, const uint8_t *lim0)
{
	const uint8_t *p = mask->s6_addr;
	const uint8_t *lim = lim0 != nullptr && lim0 < mask->s6_addr + 16 ? lim0 : mask->s6_addr + 16;
	int x = 0;
	for (; p < lim && *p == 0xff; p++)
		x += 8;
	int y = 0;
	if (p < lim) {
		for (y = 0; y < 8; y++)
			if ((*p & (0x80 >> y)) == 0)
				break;
	}
	// Only zero bits may follow the first zero.
	if (p < lim) {
		// After y leading ones, 0xff >> y covers the rest of the byte: 0xf0 has y = 4 and 0xf0 &
		// 0x0f is 0, but 0xf4 leaves 4 and is refused.
		if ((*p & (0x00ff >> y)) != 0)
			return -1;
		for (p = p + 1; p < lim; p++)
			if (*p != 0)
				return -1;
	}
	return x + y;
}

void
in6_prefixlen2mask(struct in6_addr *mask, int len)
{
	// The mask is left untouched when the length is too large, so callers check the range first or
	// set it beforehand. A length of 0 or less gives an all-zero mask.
	if (len > 128) {
		log(LOG_ERR, "in6_prefixlen2mask: invalid prefix length(%d)\n", len);
		return;
	}
	memset(mask, 0, sizeof(*mask));
	for (int i = 0; i < len; i++)
		mask->s6_addr[i / 8] |= (uint8_t)(0x80 >> (i % 8));
}

// Adds the address when ia is null and otherwise updates it. The checks that need only the request
// come first, before splvm and before anything changes. After a new address is in the list, a
// refusal by the interface or a failed host route purges it again. Bit 0 of flags asks for random
// delays before the multicast Report and duplicate detection.
int
in6_update_ifa(struct ifnet *ifp, struct in6_addr_request *ifra, struct in6_ifaddr *ia, int flags)
{
	if (ifp == nullptr || ifra == nullptr)
		return EINVAL;
	if ((ifp->if_flags & IFF_POINTOPOINT) && ifra->ifra_dstaddr.sin6_family != AF_INET6 &&
	    ifra->ifra_dstaddr.sin6_family != 0)
		return EAFNOSUPPORT;
	int plen;
	if (ifra->ifra_prefixmask.sin6_len > sizeof(struct sockaddr_in6))
		return EINVAL;
	// An empty mask means keep the present length, which only an existing address has.
	if (ifra->ifra_prefixmask.sin6_len == 0) {
		if (ia == nullptr)
			return EINVAL;
		plen = prefixlen_of(ia);
	} else {
		// A short sin6_len cuts the mask off: 16 leaves 8 address bytes, so at most /64. A length
		// of 8 or less leaves none, giving 0, which is refused together with the -1 of a mask with
		// holes.
		const uint8_t *lim = (const uint8_t *)&ifra->ifra_prefixmask +
		    ifra->ifra_prefixmask.sin6_len;
		plen = in6_mask2len(&ifra->ifra_prefixmask.sin6_addr, lim);
		if (plen <= 0)
			return EINVAL;
	}
	struct sockaddr_in6 dst6 = ifra->ifra_dstaddr;
	if (p2p_or_loop(ifp) && dst6.sin6_family == AF_INET6) {
		// The zone is worked out on a scratch copy, to fill in a missing scope id or reject one of
		// another zone before the destination itself is changed.
		uint32_t zone = 0;
		struct in6_addr t = dst6.sin6_addr;
		if (in6_setscope(&t, ifp, &zone) != 0)
			return EINVAL;
		if (dst6.sin6_scope_id == 0)
			dst6.sin6_scope_id = zone;
		else if (dst6.sin6_scope_id != zone)
			return EINVAL;
		if (sa6_embedscope(&dst6, 0) != 0)
			return EINVAL;
	}
	if (ifra->ifra_dstaddr.sin6_family == AF_INET6) {
		if (!p2p_or_loop(ifp)) {
			if (nd6_debug)
				log(LOG_INFO, "in6_update_ifa: a destination can be specified for a p2p or a "
				    "loopback IF only\n");
			return EINVAL;
		}
		if (plen != 128) {
			if (nd6_debug)
				log(LOG_INFO, "in6_update_ifa: prefixlen should be 128 when dstaddr is "
				    "specified\n");
			return EINVAL;
		}
	}
	const struct in6_addr_lifetime lt = ifra->ifra_lifetime;
	// An address may not stay preferred for longer than it is valid.
	if (lt.ia6t_pltime > lt.ia6t_vltime)
		return EINVAL;
	if (lt.ia6t_vltime == 0) {
		if (nd6_debug)
			log(LOG_INFO, "in6_update_ifa: valid lifetime is 0 for %s\n",
			    ip6_sprintf(&ifra->ifra_addr.sin6_addr));
		// There is nothing to add with no lifetime, and that counts as success. An existing
		// address goes on and gets an expiry time of now.
		if (ia == nullptr)
			return 0;
	}
	const int s = splvm();
	bool isnew = false;
	if (ia == nullptr) {
		// With the delay flag the solicited-node Report waits a random part
		// of a second, so that nodes starting together do not report at once.
		const int soldelay = (flags & 1) ? (int)(_arc4random() % (uint32_t)hz) : 0;
		const int error = in6_addr_add(ifp, &ifra->ifra_addr.sin6_addr, plen, 0, soldelay);
		if (error != 0) {
			splx(s);
			return error;
		}
		ia = in6_ifawithifp(ifp, &ifra->ifra_addr.sin6_addr);
		ia->ia6_createtime = time_second;
		// The host route step below requires ifa_dstaddr, so it is set before that step.
		if (p2p_or_loop(ifp))
			ia->ia_ifa.ifa_dstaddr = (struct sockaddr *)&ia->ia_dstaddr;
		isnew = true;
		// The interface hears of its first IPv6 address, and may refuse it.
		int n6 = 0;
		struct ifaddr *ifa;
		IFADDR_FOREACH(ifa, ifp)
			if (ifa->ifa_addr != nullptr && ifa->ifa_addr->sa_family == AF_INET6)
				n6++;
		// The count already includes the address just added, so 1 means it is the first.
		if (n6 <= 1) {
			const int ierr = if_addr_init(ifp, &ia->ia_ifa, true);
			if (ierr != 0) {
				in6_purgeaddr(ia);
				splx(s);
				return ierr;
			}
		}
	} else if (ifra->ifra_prefixmask.sin6_len != 0 && prefixlen_of(ia) != plen) {
		if (nd6_debug)
			log(LOG_INFO, "in6_update_ifa: the prefix length of an existing (%s) address "
			    "should not be changed\n", ip6_sprintf(&ia->ia_addr.sin6_addr));
		splx(s);
		return EINVAL;
	}
	ia->ia6_updatetime = time_second;
	// The old host route is deleted before ia_dstaddr is overwritten, because ifa_dstaddr points
	// at that field and the route is still the one to the old destination.
	if (dst6.sin6_family == AF_INET6 && !in6_equal(&dst6.sin6_addr, &ia->ia_dstaddr.sin6_addr)) {
		// The host route follows the destination.
		if (ia->ia_ifa.ifa_flags & IFA_ROUTE) {
			const int e = rtinit(&ia->ia_ifa, RTM_DELETE, RTF_HOST);
			if (e == 0)
				ia->ia_ifa.ifa_flags &= ~IFA_ROUTE;
			else if (nd6_debug)
				log(LOG_ERR, "in6_update_ifa: failed to remove a route to the old "
				    "destination: %s\n", ip6_sprintf(&ia->ia_dstaddr.sin6_addr));
		}
		ia->ia_dstaddr = dst6;
	}
	// IFA_ROUTE records that the host route exists, so an update with the same destination does
	// not add it twice.
	if (plen == 128 && ia->ia_dstaddr.sin6_family == AF_INET6 &&
	    ia->ia_ifa.ifa_dstaddr != nullptr && !(ia->ia_ifa.ifa_flags & IFA_ROUTE)) {
		const int e = rtinit(&ia->ia_ifa, RTM_ADD, RTF_UP | RTF_HOST);
		if (e != 0) {
			if (isnew)
				in6_purgeaddr(ia);
			splx(s);
			return e;
		}
		ia->ia_ifa.ifa_flags |= IFA_ROUTE;
	}
	// The caller's expiry times are ignored and worked out from now: at time 1000 a valid lifetime
	// of 3600 expires at 4600. An infinite lifetime is stored with an expiry of 0.
	ia->ia6_lifetime = lt;
	ia->ia6_lifetime.ia6t_expire = lt.ia6t_vltime == ND6_INFINITE_LIFETIME ? 0 :
	    time_second + lt.ia6t_vltime;
	ia->ia6_lifetime.ia6t_preferred = lt.ia6t_pltime == ND6_INFINITE_LIFETIME ? 0 :
	    time_second + lt.ia6t_pltime;
	ia->ia6_flags = ifra->ifra_flags & ~IN6A_DUPLICATED;
	// A request for a deprecated address ends its preferred time at once and leaves the valid
	// lifetime alone.
	if (ifra->ifra_flags & IN6A_DEPRECATED) {
		ia->ia6_lifetime.ia6t_pltime = 0;
		ia->ia6_lifetime.ia6t_preferred = time_second;
	}
	// An update ends here; the prefix route and duplicate detection are for new addresses only.
	if (!isnew) {
		splx(s);
		return 0;
	}
	add_prefix_route(ia);
	// New addresses on a working interface are checked for duplicates.
	const bool do_dad = in6if_do_dad(ifp);
	if (do_dad && (ifra->ifra_flags & IN6A_NODAD) == 0) {
		// Marked tentative before detection starts.
		ia->ia6_flags |= IN6A_TENTATIVE;
		// Not before the solicited-node group's held-back Report.
		int delay = 0;
		if (flags & 1) {
			const struct in6_multi *sol = ia->ia_solmulti;
			// State 2: the Report is still pending.
			const int lo = sol != nullptr && sol->in6m_state == 2 && sol->in6m_timer > 0 &&
			    sol->in6m_timer < hz ? sol->in6m_timer : 0;
			// Picks a tick from the pending Report up to one second: with hz 100 and a Report due
			// in 30 ticks, 30 plus 0 to 69 gives 30 to 99.
			delay = lo == hz ? 0 : lo + (int)(_arc4random() % (uint32_t)(hz - lo));
		}
		nd6_dad_start(&ia->ia_ifa, delay);
	}
	splx(s);
	return 0;
}

static int
in6_control1(struct socket *so, u_long cmd, void *data, struct ifnet *ifp, struct lwp *l)
{
	switch (cmd) {
	// These are refused before any interface is looked up.
	case 0x8090690c:
	case 0x8090690e:
	case 0x80906913:
	case 0x80906916:
		return EOPNOTSUPP;
	default:
		break;
	}
	// Only a request record names an interface: an old-style command's
	// data is the program's own address, never read here.
	if (ifp == nullptr && data != nullptr && IOCPARM_LEN(cmd) >= IFNAMSIZ) {
		// The name in a request may fill all 16 bytes without a terminator, hence the extra byte.
		char name[17];
		memcpy(name, data, 16);
		name[16] = '\0';
		ifp = ifunit(name);
	}
	// Handled ahead of the general test because a missing interface gives EINVAL here and
	// EOPNOTSUPP for the rest.
	if (cmd == SIOCSIFADDRPREF || cmd == SIOCGIFADDRPREF)
		return ifp == nullptr ? EINVAL : ifaddrpref_ioctl(so, cmd, data, ifp, l);
	if (ifp == nullptr)
		return EOPNOTSUPP;
	switch (cmd) {
	case ND6IOC_SET_DEFIFACE:
	case ND6IOC_GET_DEFIFACE:
	case ND6IOC_SET_IFFLAGS:
	case ND6IOC_GET_IFINFO:
	case ND6IOC_SET_IFINFO:
	case ND6IOC_GET_IFINFO_OLD:
	case ND6IOC_GET_NEIGHBOR:
	case ND6IOC_RESYNC_ROUTERS:
	case ND6IOC_FLUSH_PREFIXES:
	case ND6IOC_FLUSH_ROUTERS:
	case ND6IOC_GET_ROUTERS:
	case ND6IOC_GET_PREFIXES: {
		const int s = splvm();
		const int error = nd6_ioctl(cmd, data, ifp);
		splx(s);
		return error;
	}
	case 0x80486964:
	case 0x80486966:
	case 0xc0486965:
	case 0x806c6967:
	case 0x806c6968:
	case 0x806c6969:
		log(LOG_NOTICE, "prefix ioctls are now invalidated. please use ifconfig.\n");
		return EOPNOTSUPP;
	// These must leave before the code below, which takes offset 16 for a socket address; this
	// record has its flags there.
	case LIFADDR_ADD:
	case LIFADDR_DEL:
	case LIFADDR_GET:
		return lifaddr_ioctl(so, cmd, data, ifp, l);
	default:
		break;
	}
	// Three views of one buffer; cmd decides which is valid.
	struct in6_if_request *ifr = (struct in6_if_request *)data;
	struct in6_addr_request_old *old = (struct in6_addr_request_old *)data;
	struct in6_addr_request *ifra = (struct in6_addr_request *)data;
	if (cmd == IN6IOC_ADD_ADDR_OLD) {
		// Into the current layout in place: the lifetimes move after the
		// widened times.
		const int32_t e = old->ia6t_expire, p = old->ia6t_preferred;
		const uint32_t v = old->ia6t_vltime, pl = old->ia6t_pltime;
		ifra->ifra_lifetime.ia6t_expire = e;
		ifra->ifra_lifetime.ia6t_preferred = p;
		ifra->ifra_lifetime.ia6t_vltime = v;
		ifra->ifra_lifetime.ia6t_pltime = pl;
		cmd = IN6IOC_ADD_ADDR;
	}
	struct in6_ifaddr *ia = nullptr;
	switch (cmd) {
	case IN6IOC_ADD_ADDR:
	case IN6IOC_DEL_ADDR:
	case IN6IOC_SET_ADDR:
	case IN6IOC_SET_DSTADDR:
	case IN6IOC_SET_NETMASK:
	case IN6IOC_GET_ADDR:
	case IN6IOC_GET_DSTADDR:
	case IN6IOC_GET_NETMASK:
	case IN6IOC_GET_FLAGS:
	case IN6IOC_GET_LIFETIME:
	case IN6IOC_GET_LIFETIME_OLD:
	case IN6IOC_GET_STATS:
	case IN6IOC_GET_ICMP6_STATS:
	case 0x80786946:
	case 0x8080696e:
	case 0xc1206947:
	case 0xc1206948: {
		// The address at offset 16 in every one of these records.
		struct sockaddr_in6 *sa6 = &ifr->ifr_ifru.ifru_addr;
		// The zone is embedded in place, so both the lookup and a later add see the kernel form.
		// Without a scope id the interface's own zone is used. Another family leaves ia null,
		// which the counter requests accept.
		if (sa6->sin6_family == AF_INET6) {
			int error;
			if (sa6->sin6_scope_id != 0)
				error = sa6_embedscope(sa6, 0);
			else
				error = in6_setscope(&sa6->sin6_addr, ifp, nullptr);
			if (error != 0)
				return error;
			ia = in6_ifawithifp(ifp, &sa6->sin6_addr);
		}
		break;
	}
	default:
		return ENOTTY;
	}
	switch (cmd) {
	case IN6IOC_SET_ADDR:
	case IN6IOC_SET_DSTADDR:
	case IN6IOC_SET_NETMASK:
		return EINVAL;
	// Deleting needs an existing address and then shares the add's check of length and family.
	case IN6IOC_DEL_ADDR:
		if (ia == nullptr)
			return EADDRNOTAVAIL;
		[[fallthrough]];
	case IN6IOC_ADD_ADDR:
		if (ifra->ifra_addr.sin6_len != sizeof(struct sockaddr_in6) ||
		    ifra->ifra_addr.sin6_family != AF_INET6)
			return EAFNOSUPPORT;
		break;
	case IN6IOC_GET_ADDR:
	case IN6IOC_GET_DSTADDR:
	case IN6IOC_GET_NETMASK:
	case IN6IOC_GET_FLAGS:
	case IN6IOC_GET_LIFETIME:
	case IN6IOC_GET_LIFETIME_OLD:
		if (ia == nullptr)
			return EADDRNOTAVAIL;
		break;
	default:
		break;
	}
	const int s = splvm();
	int error = 0;
	switch (cmd) {
	case IN6IOC_GET_NETMASK:
		ifr->ifr_ifru.ifru_addr = ia->ia_prefixmask;
		break;
	case IN6IOC_GET_ADDR:
		ifr->ifr_ifru.ifru_addr = ia->ia_addr;
		error = sa6_recoverscope(&ifr->ifr_ifru.ifru_addr);
		break;
	case IN6IOC_GET_DSTADDR:
		if ((ifp->if_flags & IFF_POINTOPOINT) == 0) {
			error = EINVAL;
			break;
		}
		ifr->ifr_ifru.ifru_addr = ia->ia_dstaddr;
		error = sa6_recoverscope(&ifr->ifr_ifru.ifru_addr);
		break;
	case IN6IOC_GET_FLAGS:
		ifr->ifr_ifru.ifru_flags6 = ia->ia6_flags;
		break;
	case IN6IOC_GET_LIFETIME:
	case IN6IOC_GET_LIFETIME_OLD: {
		// Expiry is worked out afresh from the last update and capped at the largest 64-bit time.
		// The test subtracts from MAX because the sum itself could overflow. Infinite lifetimes
		// keep the stored 0.
		struct in6_addr_lifetime lt = ia->ia6_lifetime;
		constexpr int64_t MAX = 0x7fffffffffffffffLL;
		if (lt.ia6t_vltime != ND6_INFINITE_LIFETIME)
			lt.ia6t_expire = ia->ia6_updatetime > MAX - (int64_t)lt.ia6t_vltime ? MAX :
			    ia->ia6_updatetime + lt.ia6t_vltime;
		if (lt.ia6t_pltime != ND6_INFINITE_LIFETIME)
			lt.ia6t_preferred = ia->ia6_updatetime > MAX - (int64_t)lt.ia6t_pltime ? MAX :
			    ia->ia6_updatetime + lt.ia6t_pltime;
		ifr->ifr_ifru.ifru_lifetime = lt;
		break;
	}
	case IN6IOC_GET_STATS:
	case IN6IOC_GET_ICMP6_STATS: {
		// An interface without IPv6 data reports all counters as zero.
		memset(&ifr->ifr_ifru, 0, sizeof(ifr->ifr_ifru));
		const struct in6_ifextra *x = (const struct in6_ifextra *)ifp->if_afdata[AF_INET6];
		if (x == nullptr)
			break;
		if (cmd == IN6IOC_GET_STATS)
			memcpy(ifr->ifr_ifru.ifru_stat, x->in6_ifstat, sizeof(x->in6_ifstat));
		else
			memcpy(ifr->ifr_ifru.ifru_icmp6stat, x->icmp6_ifstat, sizeof(x->icmp6_ifstat));
		break;
	}
	case IN6IOC_DEL_ADDR: {
		// A prefix that only this address kept goes with it.
		struct nd_prefix *pr = ia->ia6_ndpr;
		// The prefix pointer was taken beforehand because ia is not used after the purge, and the
		// count is read only afterwards, once the address has gone.
		in6_purgeaddr(ia);
		if (pr != nullptr && pr->refcnt == 0)
			prelist_remove(pr);
		(void)pfil_run_hooks(&if_pfil, (struct mbuf **)cmd, ifp, PFIL_IFADDR);
		break;
	}
	case IN6IOC_ADD_ADDR:
		// Callers may not set these. IN6A_NODAD would skip duplicate detection and IN6A_AUTOCONF
		// would leave out the prefix route.
		if (ifra->ifra_flags & (IN6A_DUPLICATED | IN6A_DETACHED | IN6A_NODAD | IN6A_AUTOCONF)) {
			error = EINVAL;
			break;
		}
		// Flags of 0 mean that neither the Report nor duplicate detection is delayed at random.
		error = in6_update_ifa(ifp, ifra, ia, 0);
		if (error == 0)
			(void)pfil_run_hooks(&if_pfil, (struct mbuf **)cmd, ifp, PFIL_IFADDR);
		break;
	default:
		error = ENOTTY;
		break;
	}
	splx(s);
	return error;
}

int
in6_control(struct socket *so, u_long cmd, void *data, struct ifnet *ifp, struct lwp *l)
{
	// The multicast routing counters.
	if (cmd == SIOCGETSGCNT_IN6 || cmd == SIOCGETMIFCNT_IN6)
		return mrt6_ioctl(cmd, data);
	// A privileged command without a calling process is refused, as there are no credentials to
	// check.
	if (privileged(cmd) && (l == nullptr || kauth_authorize_generic(l->l_cred,
	    KAUTH_GENERIC_ISSUSER, nullptr) != 0))
		return EPERM;
	// The address lists and the neighbour tables change under the
	// network interrupts' feet otherwise.
	const int s = splnet();
	// lifaddr_ioctl comes back through in6_control, so this level can be raised twice; each splx
	// restores the level its own caller had.
	const int error = in6_control1(so, cmd, data, ifp, l);
	splx(s);
	return error;
}
