#ifndef _NETINET6_IP6_VAR_H_
#define _NETINET6_IP6_VAR_H_

// The IPv6 datapath inside the kernel: statistics, tunables, the switch
// index, packet options and the entry points of input and output.

#include "sys/types.h"
#include "sys/kauth.h"
#include "net/if.h"
#include "net/route.h"
#include "netinet6/in6.h"
#include "netinet6/ip6.h"

struct mbuf;
struct socket;
struct sockopt;
struct in6pcb;
struct lwp;

// Statistic indexes (read by programs through net.inet6.ip6.stats).
enum : u_int {
	IP6_STAT_TOTAL = 0,
	IP6_STAT_TOOSHORT = 1,
	IP6_STAT_TOOSMALL = 2,
	IP6_STAT_FRAGMENTS = 3,
	IP6_STAT_FRAGDROPPED = 4,
	IP6_STAT_FRAGTIMEOUT = 5,
	IP6_STAT_FRAGOVERFLOW = 6,
	IP6_STAT_FORWARD = 7,
	IP6_STAT_CANTFORWARD = 8,
	IP6_STAT_REDIRECTSENT = 9,
	IP6_STAT_DELIVERED = 10,
	IP6_STAT_LOCALOUT = 11,
	IP6_STAT_ODROPPED = 12,
	IP6_STAT_REASSEMBLED = 13,
	IP6_STAT_FRAGMENTED = 14,
	IP6_STAT_OFRAGMENTS = 15,
	IP6_STAT_CANTFRAG = 16,
	IP6_STAT_BADOPTIONS = 17,
	IP6_STAT_NOROUTE = 18,
	IP6_STAT_BADVERS = 19,
	IP6_STAT_RAWOUT = 20,
	IP6_STAT_BADSCOPE = 21,
	IP6_STAT_NOTMEMBER = 22,
	IP6_STAT_NXTHIST = 23,
	IP6_STAT_M1 = 279,
	IP6_STAT_M2M = 280,
	IP6_STAT_MEXT1 = 312,
	IP6_STAT_MEXT2M = 313,
	IP6_STAT_EXTHDRTOOLONG = 314,
	IP6_STAT_NOGIF = 315,
	IP6_STAT_TOOMANYHDR = 316,
	IP6_STAT_FORWARD_CACHEHIT = 398,
	IP6_STAT_FORWARD_CACHEMISS = 399,
	IP6_STAT_FASTFORWARD = 400,
	IP6_STAT_FASTFORWARDFLOWS = 401,
	IP6_NSTATS = 402,
};

void	ip6_statinc(u_int);
void	ip6_stat_add(u_int, uint64_t);
void	ip6_stat_set(u_int, uint64_t);
uint64_t ip6_stat_get(u_int);

extern int ip6_forwarding, ip6_sendredirects, ip6_defhlim, ip6_maxfragpackets;
extern int ip6_accept_rtadv, ip6_rtadv_maxroutes, nd6_numroutes, ip6_keepfaith;
extern int ip6_log_interval, ip6_hdrnestlimit, ip6_dad_count, ip6_auto_flowlabel;
extern int ip6_defmcasthlim, ip6_gif_hlim, ip6_use_deprecated, ip6_rr_prune, ip6_v6only;
extern int ip6_anonportmin, ip6_anonportmax, ip6_lowportmin, ip6_lowportmax;
extern int ip6_use_tempaddr, ip6_temp_preferred_lifetime, ip6_temp_valid_lifetime;
extern int ip6_maxfrags, ip6_use_defzone, ip6_mcast_pmtu, ip6_neighborgcthresh;
extern int ip6_maxifprefixes, ip6_maxifdefrouters, ip6_maxdynroutes;
extern int ip6_desync_factor;
// Whether a destination is a faith prefix (false in kernels without faith):
// the input paths give its traffic to translator sockets only.
bool	ip6_faithprefix(const struct in6_addr *);
extern int64_t ip6_log_time;
extern uint8_t ip6_protox[256];
extern struct ifqueue ip6intrq;
extern struct route_cache ip6_forward_rt;
extern const struct protosw inet6sw[];
// The input routines of the switch entries, by entry index.
extern int (*const ip6_inputsw[])(struct mbuf **, int *, int);
extern struct domain inet6domain;

// Sticky and per-packet options.
struct ip6_packet_opts {
	int	ip6po_hlim;
	struct in6_pktinfo *ip6po_pktinfo;
	struct sockaddr *ip6po_nexthop;
	struct route_cache ip6po_nextroute;
	struct ip6_ext *ip6po_hbh;
	struct ip6_ext *ip6po_dest1;
	struct ip6_rthdr *ip6po_rthdr;
	struct route_cache ip6po_route;
	struct ip6_ext *ip6po_dest2;
	int	ip6po_tclass;
	int	ip6po_minmtu;
	int	ip6po_flags;
};
enum : int { IP6PO_DONTFRAG = 0x4 };

struct ip6_mcast_opts {
	struct ifnet *im6o_multicast_ifp;
	uint8_t	im6o_multicast_hlim;
	uint8_t	im6o_multicast_loop;
	void	*im6o_memberships;
};

// Flags of ip6_output.
enum : int {
	IPV6_UNSPECSRC = 0x01,
	IPV6_FORWARDING = 0x02,
	IPV6_MINMTU = 0x04,
};

void	ip6_init(void);
void	ip6intr(void *);
void	ip6_input(struct mbuf *);
int	ip6_output(struct mbuf *, struct ip6_packet_opts *, struct route_cache *, int,
	    struct ip6_mcast_opts *, struct socket *, struct ifnet **);
struct mbuf *ip6_prepend(struct mbuf *, int);
int	in6_selectroute(const struct sockaddr_in6 *, struct ip6_packet_opts *,
	    const struct ip6_mcast_opts *, struct route_cache *, struct ifnet **, struct rtentry **,
	    int);
int	ip6_hopopts_input(uint32_t *, uint32_t *, struct mbuf **, int *);
int	ip6_unknown_opt(uint8_t *, struct mbuf *, int);
int	ip6_nexthdr(struct mbuf *, int, int, int *);
int	ip6_lasthdr(struct mbuf *, int, int, int *);
uint8_t *ip6_get_prevhdr(struct mbuf *, int);
int	ip6_get_prevhdr_off(struct mbuf *, int);
// Whether a forwarding-failure line may be logged now (and spends it).
bool	ip6_log_allowed(void);
void	ip6_mloopback(struct ifnet *, struct mbuf *, const struct sockaddr_in6 *);
void	ip6_savecontrol(struct in6pcb *, struct mbuf **, struct ip6_hdr *, struct mbuf *);
void	ip6_notify_pmtu(struct in6pcb *, const struct sockaddr_in6 *, uint32_t *);
int	ip6_getpmtu(struct route_cache *, struct route_cache *, struct ifnet *,
	    const struct in6_addr *, u_long *, int *);

int	frag6_input(struct mbuf **, int *, int);
int	dest6_input(struct mbuf **, int *, int);
int	route6_input(struct mbuf **, int *, int);
void	frag6_init(void);
void	frag6_slowtimo(void);
void	frag6_fasttimo(void);
void	frag6_drainstub(void);
void	frag6_drain(void);
int	ip6_reass_packet(struct mbuf **, int);

uint32_t ip6_randomid(void);
uint32_t ip6_randomflowlabel(void);

int	in6_cksum(struct mbuf *, uint8_t, uint32_t, uint32_t);
void	in6_delayed_cksum(struct mbuf *);
void	ip6_undefer_csum(struct mbuf *, size_t, uint32_t);
int	tcp6_segment(struct mbuf *, int (*)(void *, struct mbuf *), void *);
int	ip6_tso_output(struct ifnet *, struct ifnet *, struct mbuf *, const struct sockaddr_in6 *,
	    struct rtentry *);

void	ip6_initpktopts(struct ip6_packet_opts *);

// The destination-address record of a received packet (tag kind 26).
struct ip6_dstaddr_tag {
	struct in6_addr ip6a_src;	// the local address the packet was for
	uint32_t ip6a_scope_id;		// its zone on its interface
	uint32_t ip6a_flags;		// its address flags
};
static_assert(sizeof(struct ip6_dstaddr_tag) == 24);
// Add (an existing record is returned as is), find and delete it.
struct ip6_dstaddr_tag *ip6_addaux(struct mbuf *);
struct ip6_dstaddr_tag *ip6_findaux(struct mbuf *);
void	ip6_delaux(struct mbuf *);
struct ip6_dstaddr_tag *ip6_getdstifaddr(struct mbuf *);
void	ip6_clearpktopts(struct ip6_packet_opts *, int);
int	ip6_setpktopts(struct mbuf *, struct ip6_packet_opts *, struct ip6_packet_opts *,
	    kauth_cred_t, int);
void	ip6_freepcbopts(struct ip6_packet_opts *);
void	ip6_freemoptions(struct ip6_mcast_opts *);
// Forget an interface that goes away: as the multicast interface and in
// every membership on it (the others keep their order).
void	ip6_moptions_purgeif(struct ip6_mcast_opts *, struct ifnet *);
int	ip6_ctloutput(int, struct socket *, struct sockopt *);
int	ip6_raw_ctloutput(int, struct socket *, struct sockopt *);

struct ip;
struct udphdr;

// Transport entries.
int	udp6_input(struct mbuf **, int *, int);
int	udp6_input_checksum(struct mbuf *, const struct udphdr *, int, int);
// An IPv4 datagram no IPv4 socket took, offered to the dual sockets
// bound to the unspecified address; true when one took it.
bool	udp6_input_mapped(struct mbuf *, int, const struct ip *, const struct udphdr *);
void	udp6_init(void);
void	*udp6_ctlinput(int, const struct sockaddr *, void *);
int	udp6_ctloutput(int, struct socket *, struct sockopt *);
int	udp6_usrreq(struct socket *, int, struct mbuf *, struct mbuf *, struct mbuf *,
	    struct lwp *);
int	rip6_input(struct mbuf **, int *, int);
int	rip6_output(struct mbuf *, ...);
void	*rip6_ctlinput(int, const struct sockaddr *, void *);
int	rip6_ctloutput(int, struct socket *, struct sockopt *);
int	rip6_usrreq(struct socket *, int, struct mbuf *, struct mbuf *, struct mbuf *,
	    struct lwp *);
void	rip6_init(void);

#endif
