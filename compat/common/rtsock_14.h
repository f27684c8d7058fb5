// The release-1.4 interface message (type 14) of the release-5.0 routing
// family: 32-bit counters, sent beside the later interface messages and
// listed by operation 3 of the family's interface dump.
#ifndef _COMPAT_COMMON_RTSOCK_14_H_
#define _COMPAT_COMMON_RTSOCK_14_H_

#include "sys/types.h"

struct ifnet;
struct rt_addrinfo;
struct rt_dumparg;

struct if_data14 {
	uint8_t	ifi_type;
	uint8_t	ifi_addrlen;
	uint8_t	ifi_hdrlen;
	uint8_t	ifi_pad;
	uint32_t ifi_mtu;
	uint32_t ifi_metric;
	uint32_t ifi_baudrate;
	uint32_t ifi_ipackets;
	uint32_t ifi_ierrors;
	uint32_t ifi_opackets;
	uint32_t ifi_oerrors;
	uint32_t ifi_collisions;
	uint32_t ifi_ibytes;
	uint32_t ifi_obytes;
	uint32_t ifi_imcasts;
	uint32_t ifi_omcasts;
	uint32_t ifi_iqdrops;
	uint32_t ifi_noproto;
	int32_t	ifi_lastchange_sec;
	int32_t	ifi_lastchange_usec;
};
static_assert(sizeof(struct if_data14) == 68);
static_assert(__builtin_offsetof(struct if_data14, ifi_mtu) == 4);
static_assert(__builtin_offsetof(struct if_data14, ifi_noproto) == 56);
static_assert(__builtin_offsetof(struct if_data14, ifi_lastchange_sec) == 60);

struct if_msghdr14 {
	uint16_t ifm_msglen;
	uint8_t	ifm_version;
	uint8_t	ifm_type;
	int32_t	ifm_addrs;
	int32_t	ifm_flags;
	uint16_t ifm_index;
	uint16_t ifm_pad;
	struct if_data14 ifm_data;
};
static_assert(sizeof(struct if_msghdr14) == 84);
static_assert(__builtin_offsetof(struct if_msghdr14, ifm_addrs) == 4);
static_assert(__builtin_offsetof(struct if_msghdr14, ifm_flags) == 8);
static_assert(__builtin_offsetof(struct if_msghdr14, ifm_index) == 12);
static_assert(__builtin_offsetof(struct if_msghdr14, ifm_data) == 16);

// The header fields of the interface (length, version and type are the
// builder's).
void	compat_14_ifm_fill(struct if_msghdr14 *, const struct ifnet *);
// Queues a type-14 message for the old family's listeners (none built
// without one).
void	compat_14_rt_oifmsg(struct ifnet *);
// Completes the walk's scratch message of len bytes (built by the caller
// with its addresses), copies it out and on success moves the walk on.
int	compat_14_iflist(struct ifnet *, struct rt_dumparg *, struct rt_addrinfo *, size_t);

#endif
