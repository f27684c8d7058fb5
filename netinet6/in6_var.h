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

struct in6_multi;

// Interface types neighbour discovery and identifiers tell apart.
enum : uint8_t {
	IN6_IFT_FDDI = 15,
	IN6_IFT_PPP = 23,
	IN6_IFT_ARCNET = 35,
	IN6_IFT_ATM = 37,
	IN6_IFT_VIRTUAL = 53,
	IN6_IFT_IEEE80211 = 71,
	IN6_IFT_TUNNEL = 131,
	IN6_IFT_L2VLAN = 135,
	IN6_IFT_GIF = 240,
	IN6_IFT_CARP = 248,
};

struct in6_ifaddr {
	struct ifaddr ia_ifa;
	struct sockaddr_in6 ia_addr;
	struct sockaddr_in6 ia_dstaddr;
	struct sockaddr_in6 ia_prefixmask;
	uint32_t ia6_flags;
	struct in6_ifaddr *ia_next;
	struct in6_multi *ia_solmulti;	// its solicited-node group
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

struct nd6_ifdata;

// A group this node listens to on an interface; joins are counted.
struct in6_multi {
	struct in6_multi *in6m_next;
	struct in6_addr in6m_addr;	// zone embedded
	struct ifnet *in6m_ifp;
	u_int	in6m_refcount;
};

struct in6_ifextra {
	uint64_t in6_ifstat[IFS6_NSTATS];
	uint64_t icmp6_ifstat[34];
	struct nd6_ifdata *nd_ifinfo;
	struct in6_multi *in6_multiaddrs;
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
void	in6_purgeaddr(struct in6_ifaddr *);
struct in6_ifaddr *in6ifa_ifpforlinklocal(struct ifnet *, uint32_t);
struct in6_ifaddr *in6ifa_ifplocaladdr(struct ifnet *, const struct in6_addr *);
void	in6_solicited_node(struct in6_addr *, const struct in6_addr *, const struct ifnet *);

// Group memberships of interfaces.
struct in6_multi *in6_lookup_multi(const struct in6_addr *, const struct ifnet *);
struct in6_multi *in6_addmulti(const struct in6_addr *, struct ifnet *, int *);
void	in6_delmulti(struct in6_multi *);

// Interface identifiers and the IPv6 attachment of an interface.
int	in6_get_hw_ifid(struct ifnet *, struct in6_addr *);
int	in6_ifattach(struct ifnet *, struct ifnet *);
int	in6_nigroup(struct ifnet *, const char *, int, struct sockaddr_in6 *);
extern int ip6_auto_linklocal;
void	in6_if_up(struct ifnet *);

#endif
