#ifndef _NET_ROUTE_H_
#define _NET_ROUTE_H_

// The routing table: entries in one radix tree per family, requests,
// references, cloning, redirects, interface-address routes, route timers
// and route caches; and the routing messages that announce changes.

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/socket.h"
#include "net/radix.h"

struct ifnet;
struct ifaddr;
struct mbuf;
struct rttimer;
struct socket;
struct lwp;
struct domain;

enum : int {
	RTF_UP = 0x1,
	RTF_GATEWAY = 0x2,
	RTF_HOST = 0x4,
	RTF_REJECT = 0x8,
	RTF_DYNAMIC = 0x10,
	RTF_MODIFIED = 0x20,
	RTF_DONE = 0x40,
	RTF_MASK = 0x80,
	RTF_CLONING = 0x100,
	RTF_XRESOLVE = 0x200,
	RTF_LLINFO = 0x400,
	RTF_STATIC = 0x800,
	RTF_BLACKHOLE = 0x1000,
	RTF_CLONED = 0x2000,
	RTF_PROTO2 = 0x4000,
	RTF_PROTO1 = 0x8000,
	RTF_SRC = 0x10000,
	RTF_ANNOUNCE = 0x20000,
};

enum : int {
	RTM_ADD = 1,
	RTM_DELETE = 2,
	RTM_CHANGE = 3,
	RTM_GET = 4,
	RTM_LOSING = 5,
	RTM_REDIRECT = 6,
	RTM_MISS = 7,
	RTM_LOCK = 8,
	RTM_OLDADD = 9,
	RTM_OLDDEL = 10,
	RTM_RESOLVE = 11,
	RTM_NEWADDR = 12,
	RTM_DELADDR = 13,
	RTM_OOIFINFO = 14,
	RTM_OIFINFO = 15,
	RTM_IFANNOUNCE = 16,
	RTM_IEEE80211 = 17,
	RTM_SETGATE = 18,
	RTM_LLINFO_UPD = 19,
	RTM_IFINFO = 20,
	RTM_CHGADDR = 21,
	RTM_VERSION = 4,
};

enum : int {
	RTAX_DST = 0,
	RTAX_GATEWAY = 1,
	RTAX_NETMASK = 2,
	RTAX_GENMASK = 3,
	RTAX_IFP = 4,
	RTAX_IFA = 5,
	RTAX_AUTHOR = 6,
	RTAX_BRD = 7,
	RTAX_TAG = 8,
	RTAX_MAX = 9,
};
enum : int {
	RTA_DST = 0x1,
	RTA_GATEWAY = 0x2,
	RTA_NETMASK = 0x4,
	RTA_GENMASK = 0x8,
	RTA_IFP = 0x10,
	RTA_IFA = 0x20,
	RTA_AUTHOR = 0x40,
	RTA_BRD = 0x80,
	RTA_TAG = 0x100,
};
enum : int {
	RTV_MTU = 0x1,
	RTV_HOPCOUNT = 0x2,
	RTV_EXPIRE = 0x4,
	RTV_RPIPE = 0x8,
	RTV_SPIPE = 0x10,
	RTV_SSTHRESH = 0x20,
	RTV_RTT = 0x40,
	RTV_RTTVAR = 0x80,
};
enum : int {
	IFAN_ARRIVAL = 0,
	IFAN_DEPARTURE = 1,
};

struct rt_metrics {
	uint64_t rmx_locks;
	uint64_t rmx_mtu;
	uint64_t rmx_hopcount;
	uint64_t rmx_recvpipe;
	uint64_t rmx_sendpipe;
	uint64_t rmx_ssthresh;
	uint64_t rmx_rtt;
	uint64_t rmx_rttvar;
	int64_t	rmx_expire;
	int64_t	rmx_pksent;
};
static_assert(sizeof(struct rt_metrics) == 80);

struct rtentry {
	struct radix_tree_node rt_nodes[2];
	struct sockaddr *rt_gateway;
	int	rt_flags;
	int	rt_refcnt;
	uint64_t rt_use;
	struct ifnet *rt_ifp;
	struct ifaddr *rt_ifa;
	uint32_t rt_ifa_seqno;
	void	*rt_llinfo;
	struct rt_metrics rt_rmx;
	struct rtentry *rt_gwroute;
	LIST_HEAD(, rttimer) rt_timer;
	struct rtentry *rt_parent;
	struct sockaddr *_rt_key;
	struct sockaddr *rt_tag;
};

inline const struct sockaddr *
rt_getkey(const struct rtentry *rt)
{
	return rt->_rt_key;
}
inline const struct sockaddr *
rt_mask(const struct rtentry *rt)
{
	return (const struct sockaddr *)rt->rt_nodes[0].rn_mask;
}

struct rt_addrinfo {
	int	rti_addrs;
	const struct sockaddr *rti_info[RTAX_MAX];
	int	rti_flags;
	struct ifaddr *rti_ifa;
	struct ifnet *rti_ifp;
};

struct route_cache {
	struct rtentry *_ro_rt;
	struct sockaddr *ro_sa;
	LIST_ENTRY(route_cache) ro_rtcache_next;
	bool	ro_invalid;
};

struct rttimer_queue {
	long	rtq_timeout;
	unsigned long rtq_count;
	TAILQ_HEAD(, rttimer) rtq_head;
	LIST_ENTRY(rttimer_queue) rtq_link;
};

struct rttimer {
	TAILQ_ENTRY(rttimer) rtt_next;
	LIST_ENTRY(rttimer) rtt_link;
	struct rttimer_queue *rtt_queue;
	struct rtentry *rtt_rt;
	void	(*rtt_func)(struct rtentry *, struct rttimer *);
	int64_t	rtt_time;
};

struct rtstat {
	uint64_t rts_badredirect;
	uint64_t rts_dynamic;
	uint64_t rts_newgateway;
	uint64_t rts_unreach;
	uint64_t rts_wildcard;
};
extern struct rtstat rtstat;
extern int rttrash;
extern struct radix_head *rt_tables[AF_MAX + 1];

// Table layer.
void	rtbl_init(void);
int	rt_inithead(void **, int);
struct radix_head *rt_gettable(sa_family_t);
struct rtentry *rt_matchaddr(struct radix_head *, const struct sockaddr *);
struct rtentry *rt_lookup(struct radix_head *, const struct sockaddr *, const struct sockaddr *);
int	rt_addaddr(struct radix_head *, struct rtentry *, const struct sockaddr *);
struct rtentry *rt_deladdr(struct radix_head *, const struct sockaddr *, const struct sockaddr *);
int	rt_walktree(sa_family_t, int (*)(struct rtentry *, void *), void *);

// Requests.
void	rt_init(void);
int	rtrequest1(int, struct rt_addrinfo *, struct rtentry **);
int	rtrequest(int, const struct sockaddr *, const struct sockaddr *, const struct sockaddr *,
	    int, struct rtentry **);
struct rtentry *rtalloc1(const struct sockaddr *, int);
void	rtfree(struct rtentry *);
void	RTFREE(struct rtentry *);
int	rtdeletemsg(struct rtentry *);
int	rtinit(struct ifaddr *, int, int);
int	rtredirect(const struct sockaddr *, const struct sockaddr *, const struct sockaddr *, int,
	    const struct sockaddr *, struct rtentry **);
int	rt_setgate(struct rtentry *, const struct sockaddr *);
int	rt_getifa(struct rt_addrinfo *);
struct ifaddr *ifa_ifwithroute(int, const struct sockaddr *, const struct sockaddr *);
void	rt_replace_ifa(struct rtentry *, struct ifaddr *);
struct ifaddr *rt_get_ifa(struct rtentry *);
struct sockaddr *rt_settag(struct rtentry *, const struct sockaddr *);
struct sockaddr *rt_gettag(struct rtentry *);
void	rt_maskedcopy(const struct sockaddr *, struct sockaddr *, const struct sockaddr *);
void	rtflushall(int);
int	rtioctl(u_long, void *, struct lwp *);

// Route timers.
struct rttimer_queue *rt_timer_queue_create(u_int);
void	rt_timer_queue_change(struct rttimer_queue *, long);
void	rt_timer_queue_remove_all(struct rttimer_queue *, int);
void	rt_timer_queue_destroy(struct rttimer_queue *, int);
unsigned long rt_timer_count(struct rttimer_queue *);
void	rt_timer_remove_all(struct rtentry *, int);
int	rt_timer_add(struct rtentry *, void (*)(struct rtentry *, struct rttimer *),
	    struct rttimer_queue *);
void	rt_timer_timer(void *);

// Route caches.
int	rtcache_setdst(struct route_cache *, const struct sockaddr *);
struct rtentry *rtcache_init(struct route_cache *);
struct rtentry *rtcache_init_noclone(struct route_cache *);
struct rtentry *rtcache_lookup2(struct route_cache *, const struct sockaddr *, int, int *);
struct rtentry *rtcache_update(struct route_cache *, int);
void	rtcache_clear(struct route_cache *);
void	rtcache_free(struct route_cache *);
struct rtentry *rtcache_validate(const struct route_cache *);
void	rtcache_copy(struct route_cache *, const struct route_cache *);
void	rtcache_invalidate(struct domain *);
void	rt_assert_inactive(const struct rtentry *);
// A connection's retransmissions lose: the cached route is reported, a
// redirect's route deleted (the next output finds the one it overrode),
// and the cache emptied.
void	rtcache_losing(struct route_cache *);

// Routing messages (rtsock.cc).
struct rt_msghdr {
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
	int32_t	rtm_inits;
	int32_t	rtm_pad2;
	struct rt_metrics rtm_rmx;
};
static_assert(sizeof(struct rt_msghdr) == 120);
static_assert(__builtin_offsetof(struct rt_msghdr, rtm_rmx) == 40);

struct ifa_msghdr {
	uint16_t ifam_msglen;
	uint8_t	ifam_version;
	uint8_t	ifam_type;
	int32_t	ifam_addrs;
	int32_t	ifam_flags;
	int32_t	ifam_metric;
	uint16_t ifam_index;
	uint8_t	ifam_pad[6];
};
static_assert(sizeof(struct ifa_msghdr) == 24);

struct if_msghdr {
	uint16_t ifm_msglen;
	uint8_t	ifm_version;
	uint8_t	ifm_type;
	int32_t	ifm_addrs;
	int32_t	ifm_flags;
	uint16_t ifm_index;
	uint16_t ifm_pad;
	uint8_t	ifm_data[132];
	uint8_t	ifm_pad2[4];
};
static_assert(sizeof(struct if_msghdr) == 152);

struct if_announcemsghdr {
	uint16_t ifan_msglen;
	uint8_t	ifan_version;
	uint8_t	ifan_type;
	uint16_t ifan_index;
	char	ifan_name[16];
	uint16_t ifan_what;
};
static_assert(sizeof(struct if_announcemsghdr) == 24);

struct route_cb {
	int	ip_count;
	int	ip6_count;
	int	iso_count;
	int	mpls_count;
	int	any_count;
};

struct ifqueue;
struct route_info {
	struct sockaddr ri_dst;
	struct sockaddr ri_src;
	struct route_cb ri_cb;
	int	ri_maxqlen;
	struct ifqueue *ri_intrq;
	void	*ri_sih;
};
extern struct route_info route_info;

void	route_init(void);
// Carries out the routing request in m and rewrites m into the reply;
// *family is the destination's family for the delivery.
int	route_output_request(struct mbuf *, struct lwp *, int *);
struct sysctlnode;
int	sysctl_rtable(const int *, u_int, void *, size_t *, const void *, size_t, const int *,
	    struct lwp *, const struct sysctlnode *);
void	rt_adjustcount(int, int);
int	rt_msg_len(int, const struct rt_addrinfo *);
// Assertion builds: stops on a route cache whose fields disagree.
void	rtcache_invariants(const struct route_cache *);
struct mbuf *rt_msg1(int, struct rt_addrinfo *, const void *, int);
void	rt_missmsg(int, const struct rt_addrinfo *, int, int);
void	rt_newaddrmsg(int, struct ifaddr *, int, struct rtentry *);
void	rt_ifmsg(struct ifnet *);
void	rt_ifannouncemsg(struct ifnet *, int);
void	rt_ieee80211msg(struct ifnet *, int, void *, size_t);
void	route_enqueue(struct mbuf *, int);
void	route_intr(void *);
// A request written to a routing socket: route_output(m, socket).
int	route_output(struct mbuf *, ...);
int	route_usrreq_wrapper(struct socket *, int, struct mbuf *, struct mbuf *, struct mbuf *,
	    struct lwp *);
extern struct domain routedomain;

// What both routing-message layouts (the current one and the old one of
// the compatibility layer) share. A layout: the header size of each type
// (-1 for a type it has no message of), that of its route header, the
// rounding of addresses, the version byte.
struct rt_layout {
	int	(*hdrlen)(int);
	int	rthdr_len;
	int	align;
	uint8_t	version;
};
// The length of a message of the type with the given addresses (-1 when
// the layout has none); the message laid out into buf (header, zero
// padding, the addresses present, which info->rti_addrs then names), its
// length returned; the address mask written into a built message; a
// packet of len bytes; a message as a packet, with its address mask when
// addrs is set.
int	rt_layout_len(const struct rt_layout *, int, const struct rt_addrinfo *);
int	rt_layout_build(const struct rt_layout *, int, struct rt_addrinfo *, const void *, int,
	    uint8_t *);
// The addresses of a request (rti_addrs naming them) split into info.
int	rt_xaddrs_layout(const struct rt_layout *, int, const uint8_t *, const uint8_t *,
	    struct rt_addrinfo *);
void	rt_layout_set_addrs(const struct rt_layout *, uint8_t *, int, int);
struct mbuf *rt_packet(const void *, int);
struct mbuf *rt_layout_msg(const struct rt_layout *, int, struct rt_addrinfo *, const void *,
	    int, bool);
// A routing family's listener counts, queue of notifications, and the
// delivery of its queue (af the family) to its sockets.
void	rt_cb_adjust(struct route_cb *, int, int);
void	rt_queue(struct ifqueue *, void *, struct mbuf *, int);
void	rt_queue_deliver(struct ifqueue *, int, const struct sockaddr *,
	    const struct sockaddr *);

// A routing family: the current one (AF_ROUTE) or the old layout's of the
// compatibility layer. Both layouts keep the route header's fields up to
// rtm_inits and the interface header's fields where the current ones lie
// (the old headers assert it), so the shared code fills the current
// headers; what differs is the table below: the metrics, written into a
// route header of the layout's own; where the address header keeps its
// metric and index (its flags are at 8 in both); whether a dump names the
// route's tag; whether an announcement carries the address mask.
struct rt_family {
	const struct rt_layout *layout;
	int	af;
	const char *name;	// its sysctl node under net
	struct route_cb *cb;
	struct ifqueue *intrq;
	void	**sih;		// the delivery's soft interrupt, once made
	const struct sockaddr *src, *dst;
	void	(*metrics)(uint8_t *, const struct rt_metrics *);
	uint8_t	ifam_metric_at;
	uint8_t	ifam_index_at;
	bool	dump_tags;
	bool	announce_addrs;
};
// The sysctl nodes, queue length and delivery of a family at start-up;
// its notices (none is built while it has no listener).
void	rt_family_init(const struct rt_family *, int,
	    int (*)(const int *, u_int, void *, size_t *, const void *, size_t, const int *,
		struct lwp *, const struct sysctlnode *),
	    void (*)(void *));
void	rt_family_enqueue(const struct rt_family *, struct mbuf *, int);
void	rt_family_intr(const struct rt_family *);
void	rt_family_missmsg(const struct rt_family *, int, const struct rt_addrinfo *, int, int);
void	rt_family_ifmsg(const struct rt_family *, struct ifnet *);
void	rt_family_newaddrmsg(const struct rt_family *, int, struct ifaddr *, int,
	    struct rtentry *);
void	rt_family_ifannouncemsg(const struct rt_family *, struct ifnet *, int);
void	rt_family_ieee80211msg(const struct rt_family *, struct ifnet *, int, void *, size_t);
// The announcement header (alike in both layouts).
void	rt_announce_fill(struct if_announcemsghdr *, struct ifnet *, int);
// The table and interface dumps of a family (net.route.rtable and its old
// twin): the walk's state, one message counted and copied out, a route's
// addresses, a route's, an interface's and an address's message, the
// interface walk with a message for each interface and address, and the
// sysctl handler (operations 3 and 4 only where old_iflist is set).
struct rt_dumparg {
	int	w_op;
	int	w_arg;
	int	w_needed;
	uint8_t	*w_where;	// user address
	const struct rt_family *w_family;
	uint8_t	*w_tmem;	// one message, reused along the walk
	int	w_tmemsize;
	int	w_tmemneeded;	// a no-wait allocation of this many failed
};
// Counts a message of len bytes; *write when it is to be built in w_tmem
// and copied out (ENOBUFS: the walk is to be run again).
int	rt_dump_room(struct rt_dumparg *, int, bool *);
int	rt_dump_msg(struct rt_dumparg *, int, struct rt_addrinfo *, const void *, int);
void	rt_entry_info(struct rtentry *, struct rt_addrinfo *);
int	rt_dump_entry(struct rtentry *, void *);
int	rt_dump_ifmsg(struct rt_dumparg *, struct ifnet *, struct rt_addrinfo *);
int	rt_dump_ifamsg(struct rt_dumparg *, struct ifnet *, struct ifaddr *, struct rt_addrinfo *);
struct rt_iflist_ops {
	int	(*ifmsg)(struct rt_dumparg *, struct ifnet *, struct rt_addrinfo *);
	int	(*ifamsg)(struct rt_dumparg *, struct ifnet *, struct ifaddr *,
		    struct rt_addrinfo *);
};
int	rt_iflist_walk(int, struct rt_dumparg *, const struct rt_iflist_ops *);
struct rt_dump_ops {
	const struct rt_family *family;
	struct rt_iflist_ops iflist;
	bool	old_iflist;
};
int	rt_sysctl_dump(const struct rt_dump_ops *, const int *, u_int, void *, size_t *,
	    const void *, size_t, const int *, struct lwp *, const struct sysctlnode *);
// The request m of a family's output with its first four bytes contiguous,
// or nullptr (m freed) when it cannot be; who names the caller in the
// panic over a request without a packet header.
struct mbuf *rt_output_head(struct mbuf *, const char *);
// A reply written back to a family's sockets (listeners the family's
// count), and the user requests of a family's raw sockets.
struct sockproto;
int	rt_deliver_reply(struct socket *, struct mbuf *, int, const struct sockproto *,
	    const struct sockaddr *, const struct sockaddr *);
int	rt_usrreq(struct socket *, int, struct mbuf *, struct mbuf *, struct mbuf *,
	    struct lwp *, struct route_cb *, struct sockaddr *, struct sockaddr *);

// The old-format routing family hears of every event through these,
// installed by its own start-up (null while it is absent).
struct rt_compat_hooks {
	void	(*missmsg)(int, const struct rt_addrinfo *, int, int);
	void	(*ifmsg)(struct ifnet *);
	void	(*newaddrmsg)(int, struct ifaddr *, int, struct rtentry *);
	void	(*ifannouncemsg)(struct ifnet *, int);
	void	(*ieee80211msg)(struct ifnet *, int, void *, size_t);
};
extern const struct rt_compat_hooks *rt_compat_hooks;

#endif
