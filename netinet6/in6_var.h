#ifndef _NETINET6_IN6_VAR_H_
#define _NETINET6_IN6_VAR_H_

// IPv6 interface addresses and the per-interface IPv6 record.

#include "sys/types.h"
#include "net/if.h"
#include "netinet6/in6.h"

enum : uint32_t {
	IN6A_ANYCAST = 0x1,
	IN6A_TENTATIVE = 0x2,
	IN6A_DUPLICATED = 0x4,
};

struct in6_ifaddr {
	struct ifaddr ia_ifa;
	struct sockaddr_in6 ia_addr;
	struct sockaddr_in6 ia_dstaddr;
	struct sockaddr_in6 ia_prefixmask;
	uint32_t ia6_flags;
	struct in6_ifaddr *ia_next;
};

// Per-interface IPv6 counters (indexes of the datapath).
enum : u_int {
	IFS6_IN_RECEIVE = 0, IFS6_IN_HDRERR = 1, IFS6_IN_TOOBIG = 2, IFS6_IN_NOROUTE = 3,
	IFS6_IN_ADDRERR = 4, IFS6_IN_PROTOUNKNOWN = 5, IFS6_IN_TRUNCATED = 6, IFS6_IN_DISCARD = 7,
	IFS6_IN_DELIVER = 8, IFS6_OUT_FORWARD = 9, IFS6_OUT_REQUEST = 10, IFS6_OUT_DISCARD = 11,
	IFS6_OUT_FRAGOK = 12, IFS6_OUT_FRAGFAIL = 13, IFS6_OUT_FRAGCREAT = 14,
	IFS6_REASS_REQD = 15, IFS6_REASS_OK = 16, IFS6_REASS_FAIL = 17, IFS6_IN_MCAST = 18,
	IFS6_OUT_MCAST = 19, IFS6_NSTATS = 20,
};

struct in6_ifextra {
	uint64_t in6_ifstat[IFS6_NSTATS];
	uint32_t nd_flags;
	uint32_t nd_linkmtu;
};

extern struct in6_ifaddr *in6_ifaddr_list;

void	*in6_domifattach(struct ifnet *);
void	in6_domifdetach(struct ifnet *, void *);
void	in6_ifstat_inc(struct ifnet *, u_int);
struct in6_ifaddr *in6_ifawithaddr(const struct in6_addr *);
struct in6_ifaddr *in6_ifawithifp(struct ifnet *, const struct in6_addr *);
struct in6_ifaddr *in6_ifafirst(struct ifnet *);
int	in6_addr_add(struct ifnet *, const struct in6_addr *, int, uint32_t);
struct ifnet *in6_loopifp(void);
u_long	in6_linkmtu(struct ifnet *);

#endif
