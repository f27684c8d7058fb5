/*
 * Defines the IPv6 address, the records and option numbers that sockets exchange with the kernel,
 * and small inline tests on addresses. The tests read the address through whichever view of its
 * union keeps the comparison short. They see the 128 address bits alone: a zone embedded in the
 * address counts as part of it, while sin6_scope_id is not looked at. Size assertions pin the
 * layout of each structure, so a field added or widened stops the build.
 */
#ifndef _NETINET6_IN6_H_
#define _NETINET6_IN6_H_

// IPv6 addresses as programs see them: the address and socket address,
// the well-known addresses, the socket option numbers and the ancillary
// records.

#include "sys/types.h"
#include "sys/socket.h"
#include "netinet/in.h"

enum : int {
	IPPROTO_HOPOPTS = 0,
	IPPROTO_ROUTING = 43,
	IPPROTO_FRAGMENT = 44,
	IPPROTO_ESP = 50,
	IPPROTO_AH = 51,
	IPPROTO_ICMPV6 = 58,
	IPPROTO_NONE = 59,
	IPPROTO_DSTOPTS = 60,
	IPPROTO_PIM = 103,
	// 257 does not fit the 8-bit next header field, so it cannot collide with a protocol number
	// taken from a packet.
	IPPROTO_DONE = 257,	// an input routine consumed the packet
};

struct in6_addr {
	// The bytes are in network order, so the wider views read differently on little-endian
	// machines. Compare them only with each other or with values such as 0 and 0xffff that read
	// alike in either order.
	union {
		uint8_t u6_addr8[16];
		uint16_t u6_addr16[8];
		uint32_t u6_addr32[4];
	} u6;
};
#define s6_addr		u6.u6_addr8
#define s6_addr16	u6.u6_addr16
#define s6_addr32	u6.u6_addr32
static_assert(sizeof(struct in6_addr) == 16);

struct sockaddr_in6 {
	uint8_t	sin6_len;
	sa_family_t sin6_family;
	uint16_t sin6_port;
	uint32_t sin6_flowinfo;
	struct in6_addr sin6_addr;
	uint32_t sin6_scope_id;
};
// 1 + 1 + 2 + 4 bytes precede the address, which therefore starts at 8; 16 of address and 4 of
// scope bring the total to 28 without padding.
static_assert(sizeof(struct sockaddr_in6) == 28);
static_assert(__builtin_offsetof(struct sockaddr_in6, sin6_addr) == 8);

extern const struct in6_addr in6addr_any;
extern const struct in6_addr in6addr_loopback;
extern const struct in6_addr in6addr_linklocal_allnodes;
extern const struct in6_addr in6addr_intfacelocal_allnodes;
extern const struct in6_addr in6addr_linklocal_allrouters;
extern const struct sockaddr_in6 in6_any;

inline bool
in6_equal(const struct in6_addr *a, const struct in6_addr *b)
{
	return a->s6_addr32[0] == b->s6_addr32[0] && a->s6_addr32[1] == b->s6_addr32[1] &&
	    a->s6_addr32[2] == b->s6_addr32[2] && a->s6_addr32[3] == b->s6_addr32[3];
}
inline bool
in6_is_unspecified(const struct in6_addr *a)
{
	return (a->s6_addr32[0] | a->s6_addr32[1] | a->s6_addr32[2] | a->s6_addr32[3]) == 0;
}
inline bool
in6_is_loopback(const struct in6_addr *a)
{
	// The last word is tested by bytes because a 1 in network order is a different 32-bit number
	// on little-endian machines.
	return a->s6_addr32[0] == 0 && a->s6_addr32[1] == 0 && a->s6_addr32[2] == 0 &&
	    a->s6_addr[12] == 0 && a->s6_addr[13] == 0 && a->s6_addr[14] == 0 && a->s6_addr[15] == 1;
}
inline bool
in6_is_multicast(const struct in6_addr *a)
{
	return a->s6_addr[0] == 0xff;
}
inline bool
in6_is_v4mapped(const struct in6_addr *a)
{
	return a->s6_addr32[0] == 0 && a->s6_addr32[1] == 0 && a->s6_addr16[4] == 0 &&
	    a->s6_addr16[5] == 0xffff;
}
// ::ffff:0.0.0.0, the IPv4 wildcard of a dual socket.
inline bool
in6_is_v4mapped_any(const struct in6_addr *a)
{
	return in6_is_v4mapped(a) && a->s6_addr32[3] == 0;
}
inline bool
in6_is_linklocal(const struct in6_addr *a)
{
	// 0xc0 keeps the top two bits of the second byte, so 0x80 to 0xbf match and 0xc0 does not.
	return a->s6_addr[0] == 0xfe && (a->s6_addr[1] & 0xc0) == 0x80;
}
// Scope nibble of a multicast address.
inline int
in6_mc_scope(const struct in6_addr *a)
{
	// Meaningful only for a multicast address: a second byte of 0x12 gives scope 2, the high
	// nibble being flags.
	return a->s6_addr[1] & 0x0f;
}

// Level-41 socket options.
enum : int {
	IPV6_UNICAST_HOPS = 4,
	IPV6_MULTICAST_IF = 9,
	IPV6_MULTICAST_HOPS = 10,
	IPV6_MULTICAST_LOOP = 11,
	IPV6_JOIN_GROUP = 12,
	IPV6_LEAVE_GROUP = 13,
	IPV6_PORTRANGE = 14,
	ICMP6_FILTER = 18,
	IPV6_2292PKTINFO = 19,
	IPV6_2292HOPLIMIT = 20,
	IPV6_2292NEXTHOP = 21,
	IPV6_2292HOPOPTS = 22,
	IPV6_2292DSTOPTS = 23,
	IPV6_2292RTHDR = 24,
	IPV6_2292PKTOPTIONS = 25,
	IPV6_CHECKSUM = 26,
	IPV6_V6ONLY = 27,
	IPV6_IPSEC_POLICY = 28,
	IPV6_FAITH = 29,
	IPV6_RTHDRDSTOPTS = 35,
	IPV6_RECVPKTINFO = 36,
	IPV6_RECVHOPLIMIT = 37,
	IPV6_RECVRTHDR = 38,
	IPV6_RECVHOPOPTS = 39,
	IPV6_RECVDSTOPTS = 40,
	IPV6_RECVRTHDRDSTOPTS = 41,
	IPV6_USE_MIN_MTU = 42,
	IPV6_RECVPATHMTU = 43,
	IPV6_PATHMTU = 44,
	IPV6_PKTINFO = 46,
	IPV6_HOPLIMIT = 47,
	IPV6_NEXTHOP = 48,
	IPV6_HOPOPTS = 49,
	IPV6_DSTOPTS = 50,
	IPV6_RTHDR = 51,
	IPV6_RECVTCLASS = 57,
	IPV6_OTCLASS = 58,
	IPV6_TCLASS = 61,
	IPV6_DONTFRAG = 62,
};

struct in6_pktinfo {
	struct in6_addr ipi6_addr;
	uint32_t ipi6_ifindex;
};
static_assert(sizeof(struct in6_pktinfo) == 20);

struct ip6_mtuinfo {
	struct sockaddr_in6 ip6m_addr;
	uint32_t ip6m_mtu;
};
static_assert(sizeof(struct ip6_mtuinfo) == 32);

struct ipv6_mreq {
	struct in6_addr ipv6mr_multiaddr;
	uint32_t ipv6mr_interface;
};
static_assert(sizeof(struct ipv6_mreq) == 20);

void	sockaddr_in6_init(struct sockaddr_in6 *, const struct in6_addr *, uint16_t, uint32_t,
	    uint32_t);
const char *ip6_sprintf(const struct in6_addr *);

#endif
