// Address scopes and zones: the scope of an address, and the embedding of
// a zone (the interface index for link- and interface-local scopes) into
// and out of the kernel's form.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "lib/libkern/libkern.h"
#include "net/if.h"
#include "netinet6/in6.h"
#include "netinet6/in6_var.h"
#include "netinet6/scope6_var.h"

int
in6_addrscope(const struct in6_addr *a)
{
	if (in6_is_multicast(a)) {
		// Only interface-, link- and site-local groups are scoped here.
		const int s = in6_mc_scope(a);
		return s == 1 || s == 2 || s == 5 ? s : IPV6_ADDR_SCOPE_GLOBAL;
	}
	if (a->s6_addr[0] == 0xfe) {
		if ((a->s6_addr[1] & 0xc0) == 0x80)
			return IPV6_ADDR_SCOPE_LINKLOCAL;
		if ((a->s6_addr[1] & 0xc0) == 0xc0)
			return IPV6_ADDR_SCOPE_SITELOCAL;
	}
	if (in6_is_loopback(a))
		return IPV6_ADDR_SCOPE_LINKLOCAL;
	return IPV6_ADDR_SCOPE_GLOBAL;
}

namespace {

bool
zoned(const struct in6_addr *a)
{
	// Groups of the reserved scope 0 carry no zone: their second word is
	// theirs.
	if (in6_is_multicast(a))
		return in6_mc_scope(a) == IPV6_ADDR_SCOPE_INTFACELOCAL ||
		    in6_mc_scope(a) == IPV6_ADDR_SCOPE_LINKLOCAL;
	return in6_is_linklocal(a);
}

} // namespace

bool
in6_embedded_zone(const struct in6_addr *a)
{
	return zoned(a) && a->s6_addr16[1] != 0;
}

namespace {

struct scope6_zones *
zones_of(const struct ifnet *ifp)
{
	if (ifp == nullptr)
		return nullptr;
	const struct in6_ifextra *x = (const struct in6_ifextra *)ifp->if_afdata[AF_INET6];
	return x != nullptr ? x->scope6_id : nullptr;
}

} // namespace

// The interface's zone for the address's scope: its list names the
// interface-, link-, site- and organisation-local zones.
uint32_t
in6_addrscope_zone(const struct in6_addr *a, const struct ifnet *ifp)
{
	const struct scope6_zones *z = zones_of(ifp);
	if (z == nullptr)
		return 0;
	const int s = in6_addrscope(a);
	switch (s) {
	case IPV6_ADDR_SCOPE_INTFACELOCAL:
	case IPV6_ADDR_SCOPE_LINKLOCAL:
	case IPV6_ADDR_SCOPE_SITELOCAL:
	case 8:
		return z->s6z_list[s];
	default:
		return 0;
	}
}

int
in6_setscope(struct in6_addr *a, const struct ifnet *ifp, uint32_t *zonep)
{
	uint32_t zone = 0;
	if (in6_is_loopback(a)) {
		// ::1 lives only on a loopback interface.
		if (ifp != nullptr && (ifp->if_flags & IFF_LOOPBACK) == 0)
			return EINVAL;
	} else if (zones_of(ifp) != nullptr) {
		zone = in6_addrscope_zone(a, ifp);
		if (zoned(a))
			a->s6_addr16[1] = htons((uint16_t)zone);
	}
	if (zonep != nullptr)
		*zonep = zone;
	return 0;
}

int
in6_clearscope(struct in6_addr *a)
{
	if (!zoned(a) || a->s6_addr16[1] == 0)
		return 0;
	a->s6_addr16[1] = 0;
	return 1;
}

uint32_t
in6_getscopezone(const struct in6_addr *a)
{
	return zoned(a) ? ntohs(a->s6_addr16[1]) : 0;
}

// The system's default zones by scope: the neighbour-discovery default
// interface sets the interface- and link-local ones.
uint32_t sid_default[16];

void
scope6_init(void)
{
	memset(sid_default, 0, sizeof(sid_default));
}

void
scope6_setdefault(struct ifnet *ifp)
{
	const uint32_t z = ifp != nullptr ? ifp->if_index : 0;
	sid_default[IPV6_ADDR_SCOPE_INTFACELOCAL] = z;
	sid_default[IPV6_ADDR_SCOPE_LINKLOCAL] = z;
}

int
scope6_get_default(uint32_t *list)
{
	memcpy(list, sid_default, sizeof(sid_default));
	return 0;
}

uint32_t
scope6_addr2default(const struct in6_addr *a)
{
	if (in6_is_loopback(a))
		return 0;
	return sid_default[in6_addrscope(a) & 0x0f];
}

// A socket address's zone (its scope field) goes into the address; with
// defzone, the default zone of its scope stands in, and a scoped address
// with neither is refused rather than guessed.
int
sa6_embedscope(struct sockaddr_in6 *sin6, int defzone)
{
	if (!zoned(&sin6->sin6_addr))
		return 0;
	uint32_t zone = sin6->sin6_scope_id;
	if (zone == 0 && sin6->sin6_addr.s6_addr16[1] != 0)
		zone = ntohs(sin6->sin6_addr.s6_addr16[1]);
	if (zone == 0 && defzone)
		zone = scope6_addr2default(&sin6->sin6_addr);
	if (zone == 0 && defzone)
		return EINVAL;
	if (zone > if_index || (zone != 0 && ifindex2ifnet[zone] == nullptr))
		return ENXIO;
	sin6->sin6_addr.s6_addr16[1] = htons((uint16_t)zone);
	sin6->sin6_scope_id = 0;
	return 0;
}

int
sa6_recoverscope(struct sockaddr_in6 *sin6)
{
	// The kernel form keeps the zone in the address alone.
	if (sin6->sin6_scope_id != 0)
		log(LOG_NOTICE, "sa6_recoverscope: assumption failure (non 0 ID): %s%%%d\n",
		    ip6_sprintf(&sin6->sin6_addr), (int)sin6->sin6_scope_id);
	if (!zoned(&sin6->sin6_addr))
		return 0;
	const uint32_t zone = ntohs(sin6->sin6_addr.s6_addr16[1]);
	if (zone != 0) {
		if (zone > if_index || ifindex2ifnet[zone] == nullptr)
			return ENXIO;
		sin6->sin6_scope_id = zone;
		sin6->sin6_addr.s6_addr16[1] = 0;
	}
	return 0;
}

int
in6_setzoneid(struct in6_addr *a, uint32_t zone)
{
	if (zoned(a))
		a->s6_addr16[1] = htons((uint16_t)(zone & 0xffff));
	return 0;
}

struct scope6_zones *
scope6_ifattach(struct ifnet *ifp)
{
	auto *z = (struct scope6_zones *)malloc(sizeof(struct scope6_zones), M_IFADDR,
	    M_WAITOK | M_ZERO);
	z->s6z_list[IPV6_ADDR_SCOPE_INTFACELOCAL] = ifp->if_index;
	z->s6z_list[IPV6_ADDR_SCOPE_LINKLOCAL] = ifp->if_index;
	return z;
}

void
scope6_ifdetach(struct scope6_zones *z)
{
	free(z, M_IFADDR);
}


int
scope6_set(struct ifnet *ifp, const uint32_t *list)
{
	struct scope6_zones *z = zones_of(ifp);
	if (z == nullptr)
		return EINVAL;
	for (int i = 0; i < SCOPE6_NZONES; i++) {
		if (list[i] == 0 || list[i] == z->s6z_list[i])
			continue;
		// An interface-local zone is the interface itself; a link-local
		// one names some interface.
		if (i == IPV6_ADDR_SCOPE_INTFACELOCAL && list[i] != ifp->if_index)
			return EINVAL;
		if (i == IPV6_ADDR_SCOPE_LINKLOCAL && list[i] >= if_indexlim)
			return EINVAL;
		z->s6z_list[i] = list[i];
	}
	return 0;
}

int
scope6_get(const struct ifnet *ifp, uint32_t *list)
{
	const struct scope6_zones *z = zones_of(ifp);
	if (z == nullptr)
		return EINVAL;
	memcpy(list, z->s6z_list, sizeof(z->s6z_list));
	return 0;
}
