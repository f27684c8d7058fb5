#ifndef _NETINET6_ND6_H_
#define _NETINET6_ND6_H_

// Neighbour discovery: the neighbour cache, the per-interface record,
// solicitations, advertisements and duplicate address detection.

#include "sys/types.h"
#include "sys/callout.h"
#include "netinet6/in6.h"

struct ifnet;
struct mbuf;
struct rtentry;
struct rt_addrinfo;
struct sockaddr_in6;
struct sockaddr_dl;
struct in6_ifaddr;
struct ifaddr;

// Per-interface neighbour discovery record.
struct nd6_ifdata {
	uint32_t link_mtu;
	uint32_t max_mtu;
	uint32_t base_reachable_time;	// milliseconds
	uint32_t reachable_time;	// seconds
	uint32_t retrans_timer;		// milliseconds
	uint32_t nd_flags;
	int32_t	recalc_timer;
	uint8_t	cur_hop_limit;
	uint8_t	initialized;
	uint8_t	random_seed0[8];
	uint8_t	random_seed1[8];
	uint8_t	random_id[8];
};
static_assert(sizeof(struct nd6_ifdata) == 56);

enum : uint32_t {
	NDIF_DO_NUD = 0x1,
	NDIF_ACCEPT_RA = 0x2,
	NDIF_DISABLED = 0x8,
	NDIF_OVERRIDE_RA = 0x10,
};

// Neighbour states, as ND6IOC_GET_NEIGHBOR reports them.
enum : int16_t {
	NBR_PURGE = -3,
	NBR_NONE = -2,
	NBR_INCOMPLETE = 0,
	NBR_REACHABLE = 1,
	NBR_STALE = 2,
	NBR_DELAY = 3,
	NBR_PROBE = 4,
};

struct llinfo_nd6 {
	struct llinfo_nd6 *ln_next;
	struct llinfo_nd6 *ln_prev;
	struct rtentry *ln_rt;
	struct mbuf *ln_held;
	int32_t	ln_probes;
	uint32_t ln_expiry;
	int16_t	ln_state;
	uint16_t ln_is_router;
	uint32_t ln_hint_count;
	callout_t ln_timer;
};

// ND messages after the ICMPv6 header's type, code and checksum.
enum : uint8_t {
	ND_ROUTER_SOLICIT = 133,
	ND_ROUTER_ADVERT = 134,
	ND_NEIGHBOR_SOLICIT = 135,
	ND_NEIGHBOR_ADVERT = 136,
	ND_REDIRECT = 137,
	ND_OPT_SOURCE_LINKADDR = 1,
	ND_OPT_TARGET_LINKADDR = 2,
	ND_OPT_PREFIX_INFORMATION = 3,
	ND_OPT_REDIRECTED_HEADER = 4,
	ND_OPT_MTU = 5,
	ND_OPT_ROUTE_INFO = 24,
	ND_OPT_MAX = 24,
	ND_NA_FLAG_ROUTER = 0x80,
	ND_NA_FLAG_SOLICITED = 0x40,
	ND_NA_FLAG_OVERRIDE = 0x20,
};

struct nd_neighbor_solicit {
	uint8_t	nd_ns_type;
	uint8_t	nd_ns_code;
	uint16_t nd_ns_cksum;
	uint32_t nd_ns_reserved;
	struct in6_addr nd_ns_target;
};
static_assert(sizeof(struct nd_neighbor_solicit) == 24);

struct nd_neighbor_advert {
	uint8_t	nd_na_type;
	uint8_t	nd_na_code;
	uint16_t nd_na_cksum;
	uint8_t	nd_na_flags;
	uint8_t	nd_na_reserved[3];
	struct in6_addr nd_na_target;
};
static_assert(sizeof(struct nd_neighbor_advert) == 24);

struct nd_opt_hdr {
	uint8_t	nd_opt_type;
	uint8_t	nd_opt_len;	// in 8-byte units
};
static_assert(sizeof(struct nd_opt_hdr) == 2);

// The options of one message by type, the first of each kind (prefix
// options are counted but only the first is kept).
union nd_opts {
	struct nd_opt_hdr *nd_opt_array[ND_OPT_MAX + 1];
	struct {
		struct nd_opt_hdr *zero;
		struct nd_opt_hdr *src_lladdr;
		struct nd_opt_hdr *tgt_lladdr;
		struct nd_opt_hdr *pi_first;
		struct nd_opt_hdr *rh;
		struct nd_opt_hdr *mtu;
		struct nd_opt_hdr *unused[3];
		struct nd_opt_hdr *pi_end;	// the last prefix information
		struct nd_opt_hdr *rest[ND_OPT_MAX - 9];
	} nd_opt_each;
};
static_assert(sizeof(union nd_opts) == (ND_OPT_MAX + 1) * sizeof(struct nd_opt_hdr *));
#define nd_opts_src_lladdr nd_opt_each.src_lladdr
#define nd_opts_tgt_lladdr nd_opt_each.tgt_lladdr

// A router that advertised itself, and a prefix it advertised.
struct nd_defrouter {
	struct nd_defrouter *next;
	struct in6_addr rtaddr;	// zone embedded
	uint8_t	flags;
	uint16_t rtlifetime;
	int64_t	expire;
	struct ifnet *ifp;
	int	installed;
};

// One router that advertised a prefix.
struct nd_pfxrouter {
	struct nd_pfxrouter *next;
	struct nd_defrouter *router;
};
struct nd_prefix {
	struct nd_prefix *next;
	struct nd_pfxrouter *advrtrs;
	uint32_t raflags;	// 0x1 on-link (L), 0x2 autonomous (A)
	uint32_t refcnt;
	struct ifnet *ifp;
	struct in6_addr prefix;
	uint8_t	plen;
	uint32_t vltime;
	uint32_t pltime;
	int64_t	lastupdate;
	bool	onlink;	// its on-link route is installed
	bool	detached;	// none of its advertising routers is reachable
};

extern struct nd_defrouter *nd_defrouter_list;
extern struct nd_prefix *nd_prefix_list;

// What a new prefix is made from: an advertisement's option, or an
// address of our own.
struct nd_prefix_spec {
	struct ifnet *ifp;
	struct in6_addr prefix;
	uint8_t	plen;
	uint32_t raflags;	// as in nd_prefix
	uint32_t vltime;
	uint32_t pltime;
};
struct nd_prefix *nd6_prefix_lookup(const struct nd_prefix_spec *);
int	nd6_prelist_add(const struct nd_prefix_spec *, struct nd_defrouter *, struct nd_prefix **);

// Tunables and counters.
extern int nd6_prune, nd6_delay, nd6_umaxtries, nd6_mmaxtries, nd6_useloopback;
extern int nd6_maxnudhint, nd6_gctimer, nd6_maxqueuelen, nd6_debug, nd6_maxndopt;
extern int nd6_recalc_reachtm_interval, nd6_inuse, nd6_allocated, nd6_defifindex;
extern struct ifnet *nd6_defifp;
int	nd6_setdefaultiface(int);
extern struct llinfo_nd6 llinfo_nd6;

// The ND requests, reached through the address requests' dispatch.
enum : u_long {
	ND6IOC_SET_DEFIFACE = 0xc0146955,
	ND6IOC_GET_DEFIFACE = 0xc0146956,
	ND6IOC_SET_IFFLAGS = 0xc0486957,
	ND6IOC_GET_IFINFO = 0xc048696c,
	ND6IOC_SET_IFINFO = 0xc048696d,
	ND6IOC_GET_IFINFO_OLD = 0xc030694c,
	ND6IOC_GET_NEIGHBOR = 0xc030694e,
	ND6IOC_RESYNC_ROUTERS = 0xc120694d,
	ND6IOC_FLUSH_PREFIXES = 0xc120694f,
	ND6IOC_FLUSH_ROUTERS = 0xc1206950,
	ND6IOC_GET_ROUTERS = 0xc128694a,
	ND6IOC_GET_PREFIXES = 0xc7e0694b,
};

void	nd6_init(void);
int	nd6_ioctl(u_long, void *, struct ifnet *);
struct nd6_ifdata *nd6_ifattach(struct ifnet *);
void	nd6_ifdetach(struct nd6_ifdata *);
struct nd6_ifdata *nd6_ifinfo(const struct ifnet *);
void	nd6_setmtu(struct ifnet *);
uint32_t nd6_compute_reachable(uint32_t);
struct rtentry *nd6_lookup(const struct in6_addr *, int, struct ifnet *);
int	nd6_is_addr_neighbor(const struct sockaddr_in6 *, struct ifnet *);
int	nd6_output(struct ifnet *, struct ifnet *, struct mbuf *, const struct sockaddr_in6 *,
	    struct rtentry *);
int	nd6_storelladdr(struct ifnet *, struct rtentry *, struct mbuf *, const struct sockaddr *,
	    uint8_t *, size_t);
struct rtentry *nd6_cache_lladdr(struct ifnet *, const struct in6_addr *, const char *, int,
	    int, int);
void	nd6_nud_hint(struct rtentry *, const struct in6_addr *, int);
void	nd6_rtrequest(int, struct rtentry *, const struct rt_addrinfo *);
struct llinfo_nd6 *nd6_free(struct rtentry *, int);
void	nd6_purge(struct ifnet *);
void	nd6_llinfo_settimer(struct llinfo_nd6 *, long);
void	nd6_llinfo_release_pkts(struct llinfo_nd6 *, struct ifnet *, struct rtentry *);
int	nd6_need_cache(const struct ifnet *);
int	nd6_accepts_rtadv(const struct nd6_ifdata *);
void	nd6_timer(void *);
int	nd6_options(union nd_opts *, const void *, int);

// Solicitations, advertisements and DAD.
const uint8_t *nd6_ifptomac(const struct ifnet *);
void	nd6_ns_output(struct ifnet *, const struct in6_addr *, const struct in6_addr *,
	    struct llinfo_nd6 *, int);
void	nd6_na_output(struct ifnet *, const struct in6_addr *, const struct in6_addr *, u_long,
	    int, const struct sockaddr *);
void	nd6_ns_input(struct mbuf *, int, int);
void	nd6_na_input(struct mbuf *, int, int);
void	nd6_ra_input(struct mbuf *, int, int);
void	nd6_rs_input(struct mbuf *, int, int);
void	nd6_rs_output(struct ifnet *);
void	nd6_rtsol_start(struct ifnet *);
void	nd6_rtsol_stop(struct ifnet *);
extern int nd6_rtsol_count, nd6_rtsol_interval;
int	nd6_rtr_ioctl(u_long, void *);
struct lwp;
int	nd6_sysctl(int, void *, size_t *, const void *, size_t, struct lwp *);
struct nd_defrouter *defrouter_lookup(const struct in6_addr *, const struct ifnet *);
void	defrtrlist_del(struct nd_defrouter *);
void	defrouter_select(void);
void	prelist_remove(struct nd_prefix *);
void	rt6_flush(const struct in6_addr *, struct ifnet *);
void	nd6_rtmsg(int, struct rtentry *);
void	nd6_defrouter_timer(void);
void	nd6_prefix_timer(void);
void	pfxlist_onlink_check(void);
void	nd6_dad_start(struct ifaddr *, int);
void	nd6_dad_stop(struct ifaddr *);
void	nd6_dad_duplicated(struct ifaddr *);

#endif
