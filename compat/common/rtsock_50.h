// The release-5.0 routing socket (family 17, "oroute"): its message
// layouts, 32-bit times and metrics, addresses rounded to 4 bytes.
#ifndef _COMPAT_COMMON_RTSOCK_50_H_
#define _COMPAT_COMMON_RTSOCK_50_H_

#include "sys/types.h"
#include "net/raw_cb.h"
#include "net/route.h"

// Fixes the byte layouts that programs exchange with the release-5.0 routing socket, and declares
// the functions and the one state record behind it. The message structs are built from fixed-width
// integers, and compile-time checks hold their total sizes. Further checks compare some offsets
// with the current headers, because shared code writes those fields through the current types. A
// change to either side that moves such a field stops the build instead of corrupting messages.
struct mbuf;
struct ifnet;
struct ifaddr;
struct rtentry;
struct rt_addrinfo;
struct socket;
struct lwp;
struct domain;
struct ifqueue;

enum : int {
	RTM_OVERSION = 3,
};

struct rt_metrics50 {
	uint32_t rmx_locks;
	uint32_t rmx_mtu;
	uint32_t rmx_hopcount;
	uint32_t rmx_expire;
	uint32_t rmx_recvpipe;
	uint32_t rmx_sendpipe;
	uint32_t rmx_ssthresh;
	uint32_t rmx_rtt;
	uint32_t rmx_rttvar;
	uint32_t rmx_pksent;
};
static_assert(sizeof(struct rt_metrics50) == 40);

// The fields before the metrics take 36 bytes: 8 up to rtm_pad, six 32-bit integers, then
// rtm_inits. With 40 bytes of metrics that makes 76.
struct rt_msghdr50 {
	uint16_t rtm_msglen;
	uint8_t	rtm_version;
	uint8_t	rtm_type;
	uint16_t rtm_index;
	uint16_t rtm_pad;
	int32_t	rtm_flags;
	int32_t	rtm_addrs;
	int32_t	rtm_pid;
	int32_t	rtm_seq;
	int32_t	rtm_errno;
	int32_t	rtm_use;
	uint32_t rtm_inits;
	struct rt_metrics50 rtm_rmx;
};
static_assert(sizeof(struct rt_msghdr50) == 76);
static_assert(__builtin_offsetof(struct rt_msghdr50, rtm_rmx) == 36);
// The shared routing-message code fills the current route header.
static_assert(__builtin_offsetof(struct rt_msghdr50, rtm_index) ==
    __builtin_offsetof(struct rt_msghdr, rtm_index));
// Fields without a check of this kind may lie elsewhere in the current header, so set them through
// this type.
static_assert(__builtin_offsetof(struct rt_msghdr50, rtm_flags) ==
    __builtin_offsetof(struct rt_msghdr, rtm_flags));
static_assert(__builtin_offsetof(struct rt_msghdr50, rtm_errno) ==
    __builtin_offsetof(struct rt_msghdr, rtm_errno));
static_assert(__builtin_offsetof(struct rt_msghdr50, rtm_use) ==
    __builtin_offsetof(struct rt_msghdr, rtm_use));

struct ifa_msghdr50 {
	uint16_t ifam_msglen;
	uint8_t	ifam_version;
	uint8_t	ifam_type;
	int32_t	ifam_addrs;
	int32_t	ifam_flags;
	uint16_t ifam_index;
	uint16_t ifam_pad;
	int32_t	ifam_metric;
};
static_assert(sizeof(struct ifa_msghdr50) == 20);
static_assert(__builtin_offsetof(struct ifa_msghdr50, ifam_flags) ==
    __builtin_offsetof(struct ifa_msghdr, ifam_flags));

struct if_msghdr50 {
	uint16_t ifm_msglen;
	uint8_t	ifm_version;
	uint8_t	ifm_type;
	int32_t	ifm_addrs;
	int32_t	ifm_flags;
	uint16_t ifm_index;
	uint16_t ifm_pad;
	// Held as bytes so that 64-bit statistics inside cannot raise the struct's alignment: 16 + 132
	// = 148 is not a multiple of 8.
	uint8_t	ifm_data[132];
};
static_assert(sizeof(struct if_msghdr50) == 148);
// Likewise the current interface header.
static_assert(__builtin_offsetof(struct if_msghdr50, ifm_flags) ==
    __builtin_offsetof(struct if_msghdr, ifm_flags));
static_assert(__builtin_offsetof(struct if_msghdr50, ifm_index) ==
    __builtin_offsetof(struct if_msghdr, ifm_index));
static_assert(__builtin_offsetof(struct if_msghdr50, ifm_data) ==
    __builtin_offsetof(struct if_msghdr, ifm_data));
static_assert(sizeof(((struct if_msghdr50 *)nullptr)->ifm_data) ==
    sizeof(((struct if_msghdr *)nullptr)->ifm_data));

// Type 15: the interface statistics in their oldest form.
struct __attribute__((packed, aligned(4))) oif_msghdr50 {
	// The struct is packed with 4-byte alignment, so reach the 64-bit fields through the struct
	// and not through a plain uint64_t pointer.
	uint16_t ifm_msglen;
	uint8_t	ifm_version;
	uint8_t	ifm_type;
	int32_t	ifm_addrs;
	int32_t	ifm_flags;
	uint16_t ifm_index;
	uint16_t ifm_pad;
	uint8_t	ifi_type;
	uint8_t	ifi_addrlen;
	uint8_t	ifi_hdrlen;
	// Fills bytes 19 to 23, which puts ifi_mtu at 24.
	uint8_t	ifi_pad[5];
	uint64_t ifi_mtu;
	uint64_t ifi_metric;
	uint64_t ifi_baudrate;
	// Eleven counters of 8 bytes run from 48 to 136, where the 32-bit change time begins.
	uint64_t ifi_counters[11];
	int32_t	ifi_lastchange_sec;
	int32_t	ifi_lastchange_usec;
};
static_assert(sizeof(struct oif_msghdr50) == 144);
static_assert(__builtin_offsetof(struct oif_msghdr50, ifi_mtu) == 24);
static_assert(__builtin_offsetof(struct oif_msghdr50, ifi_counters) == 48);
static_assert(__builtin_offsetof(struct oif_msghdr50, ifi_lastchange_sec) == 136);

// The announcement header is the current layout's (if_announcemsghdr).

struct compat_50_route_info {
	struct sockaddr *ri_dst;
	struct sockaddr *ri_src;
	struct route_cb ri_cb;
	struct ifqueue *ri_intrq;
	void	*ri_sih;
};
// The object shares its type's name and hides it, so the type must be written with the struct
// keyword from here on.
extern struct compat_50_route_info compat_50_route_info;
extern struct domain compat_50_routedomain;

// Arguments after the mbuf go through the ellipsis, where the compiler checks neither their number
// nor their types.
int	compat_50_route_output(struct mbuf *, ...);
int	compat_50_route_usrreq_wrapper(struct socket *, int, struct mbuf *, struct mbuf *,
	    struct mbuf *, struct lwp *);
void	compat_50_rt_missmsg(int, const struct rt_addrinfo *, int, int);
void	compat_50_rt_ifmsg(struct ifnet *);
void	compat_50_rt_oifmsg(struct ifnet *);
void	compat_50_rt_newaddrmsg(int, struct ifaddr *, int, struct rtentry *);
void	compat_50_rt_ifannouncemsg(struct ifnet *, int);
void	compat_50_rt_ieee80211msg(struct ifnet *, int, void *, size_t);
// Length of a message of the type with the given addresses; -1 for a type
// without a message.
int	compat_50_rt_msglen(int, const struct rt_addrinfo *);
struct mbuf *compat_50_rt_msg1(int, struct rt_addrinfo *, const void *, int);
void	compat_50_route_enqueue(struct mbuf *, int);
void	compat_50_route_intr(void *);
void	compat_50_route_init(void);

#endif
