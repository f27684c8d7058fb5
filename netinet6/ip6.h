#ifndef _NETINET6_IP6_H_
#define _NETINET6_IP6_H_

// The IPv6 header and its extension headers as they lie on the wire.

#include "sys/types.h"
#include "netinet6/in6.h"

struct ip6_hdr {
	uint32_t ip6_flow;	// version 4 bits, traffic class 8, flow label 20
	uint16_t ip6_plen;
	uint8_t	ip6_nxt;
	uint8_t	ip6_hlim;
	struct in6_addr ip6_src;
	struct in6_addr ip6_dst;
};
static_assert(sizeof(struct ip6_hdr) == 40);
#define ip6_vfc(ip6) (((const uint8_t *)(ip6))[0])

enum : uint32_t {
	IPV6_VERSION = 0x60,
	IPV6_VERSION_MASK = 0xf0,
	IPV6_FLOWLABEL_MASK = 0x000fffff,	// host order
	IPV6_MAXPACKET = 65535,
	IPV6_MMTU = 1280,
	IPV6_DEFHLIM = 64,
	IPV6_MAXHLIM = 255,
};

struct ip6_ext {
	uint8_t	ip6e_nxt;
	uint8_t	ip6e_len;
};

struct ip6_frag {
	uint8_t	ip6f_nxt;
	uint8_t	ip6f_reserved;
	uint16_t ip6f_offlg;	// offset, reserved and more-fragments bit
	uint32_t ip6f_ident;
};
static_assert(sizeof(struct ip6_frag) == 8);
enum : uint16_t {
	IP6F_OFF_MASK = 0xfff8,	// host order
	IP6F_MORE_FRAG = 0x0001,
};

struct ip6_rthdr {
	uint8_t	ip6r_nxt;
	uint8_t	ip6r_len;
	uint8_t	ip6r_type;
	uint8_t	ip6r_segleft;
};

// Option types of Hop-by-Hop and Destination Options headers.
enum : uint8_t {
	IP6OPT_PAD1 = 0x00,
	IP6OPT_PADN = 0x01,
	IP6OPT_ROUTER_ALERT = 0x05,
	IP6OPT_JUMBO = 0xc2,
};

#endif
