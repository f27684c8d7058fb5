#ifndef _NETINET6_IN6_VAR_H_
#define _NETINET6_IN6_VAR_H_

// IPv6 interface addresses and the per-interface IPv6 record.

#include "sys/types.h"
#include "net/if.h"
#include "sys/callout.h"
#include "netinet6/in6.h"

struct socket;
struct lwp;
struct mbuf;

enum : uint32_t {
	IN6A_ANYCAST = 0x1,
	IN6A_TENTATIVE = 0x2,
	IN6A_DUPLICATED = 0x4,
	IN6A_DETACHED = 0x8,
	IN6A_DEPRECATED = 0x10,
	IN6A_NODAD = 0x20,
	IN6A_AUTOCONF = 0x40,
	IN6A_TEMPORARY = 0x80,
};
constexpr uint32_t ND6_INFINITE_LIFETIME = 0xffffffffu;

struct in6_addr_lifetime {
	int64_t	ia6t_expire;
	int64_t	ia6t_preferred;
	uint32_t ia6t_vltime;
	uint32_t ia6t_pltime;
};
static_assert(sizeof(struct in6_addr_lifetime) == 24);

// The request that adds or changes an address.
struct in6_addr_request {
	char	ifra_name[16];
	struct sockaddr_in6 ifra_addr;
	struct sockaddr_in6 ifra_dstaddr;
	struct sockaddr_in6 ifra_prefixmask;
	uint32_t ifra_flags;
	struct in6_addr_lifetime ifra_lifetime;
};
static_assert(sizeof(struct in6_addr_request) == 128);
static_assert(__builtin_offsetof(struct in6_addr_request, ifra_lifetime) == 104);

// The interface-and-one-value request of the get and delete codes.
struct in6_if_request {
	char	ifr_name[16];
	union {
		struct sockaddr_in6 ifru_addr;
		uint32_t ifru_flags6;
		struct in6_addr_lifetime ifru_lifetime;
		uint64_t ifru_stat[20];
		uint64_t ifru_icmp6stat[34];
	} ifr_ifru;
};
static_assert(sizeof(struct in6_if_request) == 288);

enum : u_long {
	IN6IOC_ADD_ADDR = 0x8080696b,
	IN6IOC_ADD_ADDR_OLD = 0x8078691a,
	IN6IOC_DEL_ADDR = 0x81206919,
	IN6IOC_GET_ADDR = 0xc1206921,
	IN6IOC_GET_DSTADDR = 0xc1206922,
	IN6IOC_GET_NETMASK = 0xc1206925,
	IN6IOC_GET_FLAGS = 0xc1206949,
	IN6IOC_GET_LIFETIME = 0xc1206951,
	IN6IOC_GET_LIFETIME_OLD = 0xc120696a,
	IN6IOC_GET_STATS = 0xc1206953,
	IN6IOC_GET_ICMP6_STATS = 0xc1206954,
	IN6IOC_SET_ADDR = 0x8120690c,
	IN6IOC_SET_DSTADDR = 0x8120690e,
	IN6IOC_SET_NETMASK = 0x81206916,
	LIFADDR_ADD = 0x8118691c,
	LIFADDR_DEL = 0x8118691e,
	LIFADDR_GET = 0xc118691d,
};

struct in6_multi;
struct nd_prefix;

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
	IN6_IFT_PFSYNC = 242,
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
	struct in6_multi *ia_allnodes[2];	// the link's and the interface's all-nodes groups
	struct in6_addr_lifetime ia6_lifetime;
	int64_t	ia6_createtime;
	int64_t	ia6_updatetime;
	bool	ia_prefixroute;	// the on-link route of its prefix is ours
	struct nd_prefix *ia6_ndpr;	// the advertised prefix it was made from (counted)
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
struct scope6_zones;

// A group this node listens to on an interface; joins are counted.
struct in6_multi {
	struct in6_multi *in6m_next;
	struct in6_addr in6m_addr;	// zone embedded
	struct ifnet *in6m_ifp;
	u_int	in6m_refcount;
	int	in6m_state;	// MLD: who reported last, or a report pending
	int	in6m_timer;	// ticks of the report delay, -1 none
	int	in6m_due;	// the tick the report is due at
	callout_t in6m_callout;
	// The address that holds the group (counted), or null while the
	// interface has no address and the group waits on its kludge record.
	struct in6_ifaddr *in6m_ia;
	struct in6_multi *in6m_parknext;
};

// A socket's or an address's hold on one group.
struct in6_membership {
	struct in6_multi *in6m;
	struct in6_membership *in6m_next;
};

struct in6_ifextra {
	uint64_t in6_ifstat[IFS6_NSTATS];
	uint64_t icmp6_ifstat[34];
	struct nd6_ifdata *nd_ifinfo;
	struct in6_multi *in6_multiaddrs;
	callout_t rs_callout;	// the next router solicitation
	int	rs_left;	// solicitations still to send
	struct scope6_zones *scope6_id;
};

extern struct in6_ifaddr *in6_ifaddr_list;

void	*in6_domifattach(struct ifnet *);
void	in6_domifdetach(struct ifnet *, void *);
void	in6_ifstat_inc(struct ifnet *, u_int);
struct in6_ifaddr *in6_ifawithaddr(const struct in6_addr *);
struct in6_ifaddr *in6_ifawithifp(struct ifnet *, const struct in6_addr *);
struct in6_ifaddr *in6_ifafirst(struct ifnet *);
// soldelay: ticks the solicited-node group's first Report waits.
int	in6_addr_add(struct ifnet *, const struct in6_addr *, int, uint32_t, int soldelay = 0);
struct ifnet *in6_loopifp(void);
u_long	in6_linkmtu(struct ifnet *);
void	in6_purgeaddr(struct in6_ifaddr *);
int	in6_update_ifa(struct ifnet *, struct in6_addr_request *, struct in6_ifaddr *, int);
int	in6_mask2len(const struct in6_addr *, const uint8_t *);
void	in6_prefixlen2mask(struct in6_addr *, int);
int	in6_control(struct socket *, u_long, void *, struct ifnet *, struct lwp *);
struct in6_ifaddr *in6ifa_ifpforlinklocal(struct ifnet *, uint32_t);
struct in6_ifaddr *in6ifa_ifplocaladdr(struct ifnet *, const struct in6_addr *);
// Own addresses reach us through the loopback interface by a /128 host
// route each.
int	in6_ifloop_request(int, struct ifaddr *);
void	in6_ifaddloop(struct ifaddr *);
void	in6_ifremloop(struct ifaddr *);
struct in6_ifaddr *in6ifa_ifpwithaddr(struct ifnet *, const struct in6_addr *);
int	in6_are_prefix_equal(const struct in6_addr *, const struct in6_addr *, int);
// 1 for loopback, link-local and on-link destinations.
int	in6_localaddr(const struct in6_addr *);
bool	in6if_do_dad(const struct ifnet *);
extern u_long in6_maxmtu;
void	in6_setmaxmtu(void);
void	in6_unlink_ifa(struct in6_ifaddr *, struct ifnet *);
void	in6_purgeif(struct ifnet *);
struct sockaddr_in;
void	in6_sin6_2_sin(struct sockaddr_in *, const struct sockaddr_in6 *);
void	in6_sin_2_v4mapsin6(const struct sockaddr_in *, struct sockaddr_in6 *);
void	in6_sin6_2_sin_in_sock(struct sockaddr *);
// Replaces a 16-byte IPv4 name (M_SOCKADDR) by its mapped IPv6 form.
void	in6_sin_2_v4mapsin6_in_sock(struct sockaddr **);
void	in6_solicited_node(struct in6_addr *, const struct in6_addr *, const struct ifnet *);

// Group memberships of interfaces.
struct in6_multi *in6_lookup_multi(const struct in6_addr *, const struct ifnet *);
// A positive delay (ticks) holds the first Report back that long.
struct in6_multi *in6_addmulti(const struct in6_addr *, struct ifnet *, int *, int delay = 0);
void	in6_delmulti(struct in6_multi *);
struct in6_membership *in6_joingroup(struct ifnet *, const struct in6_addr *, int *, int);
int	in6_leavegroup(struct in6_membership *);
// The groups of an interface without IPv6 addresses wait on its kludge
// record until the next address comes.
void	in6_createmkludge(struct ifnet *);
void	in6_savemkludge(struct in6_ifaddr *);
void	in6_restoremkludge(struct in6_ifaddr *, struct ifnet *);
void	in6_purgemkludge(struct ifnet *);
// The interface's kludge record holds the group.
bool	in6_mkludge_holds(const struct ifnet *, const struct in6_multi *);
void	mld_start_listening(struct in6_multi *);
void	mld_start_delayed(struct in6_multi *, int);
void	mld_stop_listening(struct in6_multi *);
void	mld_timeo(void *);
void	mld_input(struct mbuf *, int);

// Interface identifiers and the IPv6 attachment of an interface.
int	in6_get_hw_ifid(struct ifnet *, struct in6_addr *);
int	in6_ifattach(struct ifnet *, struct ifnet *);
// Takes IPv6 off an interface: multicast routing, neighbours, addresses
// and parked groups.
void	in6_ifdetach(struct ifnet *);
int	in6_if2idlen(struct ifnet *);
int	in6_nigroup(struct ifnet *, const char *, int, struct sockaddr_in6 *);
extern int ip6_auto_linklocal, ip6_temp_regen_advance;
// Temporary addresses with random identifiers.
int	generate_tmp_ifid(uint8_t *, const uint8_t *, uint8_t *);
int	in6_get_tmpifid(struct ifnet *, uint8_t *, const uint8_t *, int);
void	in6_tmpaddrtimer(void *);
void	in6_tmpaddrtimer_start(void);
int	in6_tmpifadd(const struct in6_ifaddr *, int, int);
int	regen_tmpaddr(const struct in6_ifaddr *);
void	in6_if_up(struct ifnet *);

#endif
