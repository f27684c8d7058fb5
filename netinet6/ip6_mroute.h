/*
 * Fixes the numbers and binary layouts that cross the line between the routing daemon and the
 * kernel, and declares the entry points behind them. Since both sides must agree on each byte, the
 * size of every record is asserted at compile time. The output path reads ip6_mrouter and, while
 * it is set, hands multicast packets sent by this node to ip6_mforward. The two counter enums
 * serve as indices into mrt6stat and pim6stat, whose lengths come from the last enumerator.
 */
#ifndef _NETINET6_IP6_MROUTE_H_
#define _NETINET6_IP6_MROUTE_H_

// IPv6 multicast routing for a user-space routing daemon, and PIM input:
// the router socket and its options, multicast interfaces, the
// forwarding cache with its upcalls, and the counters' records.

#include "sys/types.h"
#include "netinet6/in6.h"

struct socket;
struct sockopt;
struct mbuf;
struct ifnet;
struct ip6_hdr;

enum : int {
	MRT6_OINIT = 100, MRT6_DONE = 101, MRT6_ADD_MIF = 102, MRT6_DEL_MIF = 103,
	MRT6_ADD_MFC = 104, MRT6_DEL_MFC = 105, MRT6_PIM = 107, MRT6_INIT = 108,
};
enum : uint8_t { MRT6MSG_NOCACHE = 1, MRT6MSG_WRONGMIF = 2, MRT6MSG_WHOLEPKT = 3 };
enum : uint8_t { MIFF_REGISTER = 0x1 };
constexpr int MAXMIFS = 64;
// Lies far above MAXMIFS, so it can't collide with the index of a real multicast interface.
constexpr uint16_t MF6C_INCOMPLETE_PARENT = 0xffff;
enum : u_long { SIOCGETSGCNT_IN6 = 0xc050756aUL, SIOCGETMIFCNT_IN6 = 0xc024756bUL };

struct mif6ctl {
	uint16_t mif6c_mifi;
	uint8_t	mif6c_flags;
	uint8_t	mif6c_pad;
	uint16_t mif6c_pifi;
};
static_assert(sizeof(struct mif6ctl) == 6);

struct mf6cctl {
	struct sockaddr_in6 mf6cc_origin;
	struct sockaddr_in6 mf6cc_mcastgrp;
	uint16_t mf6cc_parent;
	uint16_t mf6cc_pad;
	uint32_t mf6cc_ifset[8];
};
static_assert(sizeof(struct mf6cctl) == 92);

struct sioc_mif_req6 {
	uint16_t mifi;
	uint16_t pad;
	uint64_t icount, ocount, ibytes, obytes;
} __attribute__((packed, aligned(4)));
// Two 16-bit fields and four 64-bit counters make 4 + 32 = 36. Without the packed attribute,
// 8-byte alignment of the counters would give 40 on a 64-bit machine.
static_assert(sizeof(struct sioc_mif_req6) == 36);

struct sioc_sg_req6 {
	struct sockaddr_in6 src;
	struct sockaddr_in6 grp;
	uint64_t pktcnt, bytecnt, wrong_if;
} __attribute__((packed, aligned(4)));
static_assert(sizeof(struct sioc_sg_req6) == 80);

// The upcall of option 108 (the layout option 100 reorders).
struct mrt6msg {
	uint8_t	im6_mbz;
	uint8_t	im6_msgtype;
	uint16_t im6_mif;
	uint32_t im6_pad;
	struct in6_addr im6_src, im6_dst;
};
static_assert(sizeof(struct mrt6msg) == 40);

enum : u_int {
	MRT6_STAT_MFC_LOOKUPS, MRT6_STAT_MFC_MISSES, MRT6_STAT_UPCALLS, MRT6_STAT_NO_ROUTE,
	MRT6_STAT_BAD_TUNNEL, MRT6_STAT_CANT_TUNNEL, MRT6_STAT_WRONG_IF, MRT6_STAT_UPQ_OVFLW,
	MRT6_STAT_CACHE_CLEANUPS, MRT6_STAT_DROP_SEL, MRT6_STAT_Q_OVERFLOW, MRT6_STAT_PKT2LARGE,
	MRT6_STAT_UPQ_SOCKFULL, MRT6_NSTATS
};
// A new counter goes before MRT6_NSTATS, and this number must follow.
static_assert(MRT6_NSTATS == 13);
enum : u_int {
	PIM6_STAT_RCV_TOTAL, PIM6_STAT_RCV_TOOSHORT, PIM6_STAT_RCV_BADSUM, PIM6_STAT_RCV_BADVERSION,
	PIM6_STAT_RCV_REGISTERS, PIM6_STAT_RCV_BADREGISTERS, PIM6_STAT_SND_REGISTERS, PIM6_NSTATS
};
static_assert(PIM6_NSTATS == 7);

extern struct socket *ip6_mrouter;
extern int ip6_mrouter_ver, pim6;
extern uint64_t mrt6stat[MRT6_NSTATS];
extern uint64_t pim6stat[PIM6_NSTATS];

int	ip6_mrouter_set(struct socket *, struct sockopt *);
int	ip6_mrouter_get(struct socket *, struct sockopt *);
int	ip6_mrouter_done(void);
void	ip6_mrouter_detach(struct ifnet *);
int	mrt6_ioctl(u_long, void *);
int	ip6_mforward(struct ip6_hdr *, struct ifnet *, struct mbuf *);
int	pim6_input(struct mbuf **, int *, int);
void	pim6_init(void);

#endif
