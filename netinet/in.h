/*
 * Defines the IPv4 socket address with the constants and conversions that go with it. Addresses
 * and ports lie in the structures in network order, while the INADDR_ values and the IN_ tests are
 * in host order, so a caller passes ntohl(s_addr) to a test and stores htonl of a constant. The
 * inline casts between sockaddr and sockaddr_in look at neither family nor length; that check
 * belongs to the caller.
 */
#ifndef _NETINET_IN_H_
#define _NETINET_IN_H_

// IPv4 addresses as programs see them: the socket address, protocol
// numbers, well-known addresses, socket options and byte order helpers.

#include "sys/types.h"
#include "sys/socket.h"

enum : int {
	IPPROTO_IP = 0,
	IPPROTO_ICMP = 1,
	IPPROTO_IGMP = 2,
	IPPROTO_IPV4 = 4,
	IPPROTO_TCP = 6,
	IPPROTO_UDP = 17,
	IPPROTO_IPV6 = 41,
	IPPROTO_RAW = 255,
	IPPROTO_MAX = 256,
};

// Port bounds and the range flags of IP_PORTRANGE.
enum : int {
	IPPORT_RESERVED = 1024,
	IPPORT_ANONMIN = 49152,
	IPPORT_ANONMAX = 65535,
	IPPORT_RESERVEDMIN = 600,
	IPPORT_RESERVEDMAX = 1023,
	IP_PORTRANGE_DEFAULT = 0,
	IP_PORTRANGE_HIGH = 1,
	IP_PORTRANGE_LOW = 2,
};

struct in_addr {
	uint32_t s_addr;	// network order
};

struct sockaddr_in {
	uint8_t	sin_len;
	sa_family_t sin_family;
	uint16_t sin_port;
	struct in_addr sin_addr;
	uint8_t	sin_zero[8];
};
// The members add up to 1 + 1 + 2 + 4 + 8 = 16 bytes, with no hidden padding between them.
static_assert(sizeof(struct sockaddr_in) == 16);
static_assert(__builtin_offsetof(struct sockaddr_in, sin_addr) == 4);

// IP-level socket options.
enum : int {
	IP_OPTIONS = 1,
	IP_HDRINCL = 2,
	IP_TOS = 3,
	IP_TTL = 4,
	IP_RECVOPTS = 5,
	IP_RECVRETOPTS = 6,
	IP_RECVDSTADDR = 7,
	IP_RETOPTS = 8,
	IP_MULTICAST_IF = 9,
	IP_MULTICAST_TTL = 10,
	IP_MULTICAST_LOOP = 11,
	IP_ADD_MEMBERSHIP = 12,
	IP_DROP_MEMBERSHIP = 13,
	IP_PORTRANGE = 19,
	IP_RECVIF = 20,
	IP_ERRORMTU = 21,
	IP_IPSEC_POLICY = 22,
	IP_RECVTTL = 23,
	IP_MINTTL = 24,
};

// All four helpers swap without testing the host's byte order, so they presume a little-endian
// host: htons(80) turns 0x0050 into 0x5000.
constexpr uint16_t
htons(uint16_t x)
{
	return __builtin_bswap16(x);
}
constexpr uint16_t
ntohs(uint16_t x)
{
	return __builtin_bswap16(x);
}
constexpr uint32_t
htonl(uint32_t x)
{
	return __builtin_bswap32(x);
}
constexpr uint32_t
ntohl(uint32_t x)
{
	return __builtin_bswap32(x);
}

// Zero and all ones read the same in both byte orders, so these two can be compared with s_addr
// directly; INADDR_LOOPBACK has to go through htonl first.
constexpr uint32_t INADDR_ANY = 0;
constexpr uint32_t INADDR_BROADCAST = 0xffffffffu;
constexpr uint32_t INADDR_LOOPBACK = 0x7f000001u;
constexpr int IN_LOOPBACKNET = 127;

// Tests on an address in host order.
constexpr bool IN_MULTICAST(uint32_t a) { return (a & 0xf0000000u) == 0xe0000000u; }
constexpr bool IN_EXPERIMENTAL(uint32_t a) { return (a & 0xf0000000u) == 0xf0000000u; }
// 0x7f000001 >> 24 is 127, so the whole 127/8 network matches.
constexpr bool IN_LOOPBACK(uint32_t a) { return (a >> 24) == IN_LOOPBACKNET; }
constexpr bool IN_ZERONET(uint32_t a) { return (a >> 24) == 0; }
constexpr bool IN_LOCAL_GROUP(uint32_t a) { return (a & 0xffffff00u) == 0xe0000000u; }

inline struct sockaddr_in *
satosin(struct sockaddr *sa)
{
	return (struct sockaddr_in *)sa;
}
inline const struct sockaddr_in *
satocsin(const struct sockaddr *sa)
{
	return (const struct sockaddr_in *)sa;
}
inline struct sockaddr *
sintosa(struct sockaddr_in *sin)
{
	return (struct sockaddr *)sin;
}

extern const struct sockaddr_in in_any;
const void *sockaddr_in_const_addr(const struct sockaddr *, socklen_t *);
void	*sockaddr_in_addr(struct sockaddr *, socklen_t *);
int	sockaddr_in_cmp(const struct sockaddr *, const struct sockaddr *);
void	sockaddr_in_init(struct sockaddr_in *, const struct in_addr *, uint16_t);

#endif
