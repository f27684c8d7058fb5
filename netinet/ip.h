#ifndef _NETINET_IP_H_
#define _NETINET_IP_H_

// The IPv4 header, the IP layer's statistics, tunables and entry points.

#include "sys/types.h"
#include "netinet/in.h"

struct mbuf;
struct ifnet;
struct route_cache;
struct socket;
struct inpcb;
struct protosw;
struct percpu;

struct ip {
	uint8_t	ip_vhl;		// version << 4 | header length in words
	uint8_t	ip_tos;
	uint16_t ip_len;
	uint16_t ip_id;
	uint16_t ip_off;
	uint8_t	ip_ttl;
	uint8_t	ip_p;
	uint16_t ip_sum;
	struct in_addr ip_src, ip_dst;
};
static_assert(sizeof(struct ip) == 20);

inline int ip_hl(const struct ip *ip) { return ip->ip_vhl & 0xf; }
inline int ip_v(const struct ip *ip) { return ip->ip_vhl >> 4; }

enum : uint16_t {
	IP_RF = 0x8000,
	IP_DF = 0x4000,
	IP_MF = 0x2000,
	IP_OFFMASK = 0x1fff,
};
enum : int {
	IPVERSION = 4,
	IP_MAXPACKET = 65535,
	MAX_IPOPTLEN = 40,
	MAXTTL = 255,
	IPDEFTTL = 64,
	IPTTLDEC = 1,
	IP_MSS = 576,
	IP_MINFRAGSIZE = 69,
	IP_DEFAULT_MULTICAST_TTL = 1,
};

// Options (RFC 791).
enum : uint8_t {
	IPOPT_EOL = 0,
	IPOPT_NOP = 1,
	IPOPT_RR = 7,
	IPOPT_TS = 68,
	IPOPT_SECURITY = 130,
	IPOPT_LSRR = 131,
	IPOPT_SATID = 136,
	IPOPT_SSRR = 137,
	IPOPT_RA = 148,
	IPOPT_OPTVAL = 0,
	IPOPT_OLEN = 1,
	IPOPT_OFFSET = 2,
	IPOPT_MINOFF = 4,
};
constexpr bool IPOPT_COPIED(uint8_t o) { return (o & 0x80) != 0; }

// Counters of net.inet.ip.stats, in their order.
enum : u_int {
	IP_STAT_TOTAL, IP_STAT_BADSUM, IP_STAT_TOOSHORT, IP_STAT_TOOSMALL, IP_STAT_BADHLEN,
	IP_STAT_BADLEN, IP_STAT_FRAGMENTS, IP_STAT_FRAGDROPPED, IP_STAT_FRAGTIMEOUT,
	IP_STAT_FORWARD, IP_STAT_FASTFORWARD, IP_STAT_CANTFORWARD, IP_STAT_REDIRECTSENT,
	IP_STAT_NOPROTO, IP_STAT_DELIVERED, IP_STAT_LOCALOUT, IP_STAT_ODROPPED,
	IP_STAT_REASSEMBLED, IP_STAT_FRAGMENTED, IP_STAT_OFRAGMENTS, IP_STAT_CANTFRAG,
	IP_STAT_BADOPTIONS, IP_STAT_NOROUTE, IP_STAT_BADVERS, IP_STAT_RAWOUT, IP_STAT_BADFRAGS,
	IP_STAT_RCVMEMDROP, IP_STAT_TOOLONG, IP_STAT_NOGIF, IP_STAT_BADADDR,
	IP_NSTATS
};
static_assert(IP_NSTATS == 30);

// Flags of ip_output.
enum : int {
	IP_FORWARDING = 0x1,
	IP_RAWOUTPUT = 0x2,
	IP_RETURNMTU = 0x4,
	IP_NOIPNEWID = 0x8,
	IP_ROUTETOIF = 0x10,
	IP_ALLOWBROADCAST = 0x20,
	IP_MTUDISC = 0x400,
};

// A socket's multicast state (memberships are in_multi records).
struct in_multi;
enum : int { IP_MAX_MEMBERSHIPS = 20 };
struct ip_moptions {
	struct ifnet *imo_multicast_ifp;
	struct in_addr imo_multicast_addr;
	uint8_t	imo_multicast_ttl;
	uint8_t	imo_multicast_loop;
	uint16_t imo_num_memberships;
	struct in_multi *imo_membership[IP_MAX_MEMBERSHIPS];
};

extern const struct protosw inetsw[];
extern const int inetctlerrmap[21];
extern int ipforwarding, ipsendredirects, ip_defttl, ip_forwsrcrt, ip_directedbcast;
extern int ip_gif_ttl;
extern int ip_allowsrcrt, subnetsarelocal, ip_mtudisc, anonportmin, anonportmax;
extern int lowportmin, lowportmax, ip_checkinterface, ip_do_randomid, ip_do_loopback_cksum;
extern int hostzeroisbroadcast;
extern uint16_t ip_id;
extern uint8_t ip_protox[IPPROTO_MAX];
extern struct percpu *ipstat_percpu;

void	ip_statinc(u_int);
void	ip_stat_add(u_int, uint64_t);
uint64_t ip_stat_get(u_int);
void	ip_init(void);
void	ipintr(void *);
void	ip_input(struct mbuf *);
void	ip_slowtimo(void);
void	ip_fasttimo(void);
void	ip_drainstub(void);
void	ip_drain(void);
struct ifnet *ip_multicast_if(struct in_addr *, int *);
extern bool ip_drainwanted;
int	ip_output(struct mbuf *, struct mbuf *, struct route_cache *, int, struct ip_moptions *,
	    struct socket *, ...);
int	ip_fragment(struct mbuf *, struct ifnet *, u_long);
int	ip_optcopy(const struct ip *, struct ip *);
struct mbuf *ip_srcroute(void);
// Inserts an option mbuf (first-hop address, then the padded options).
int	ip_insertoptions(struct mbuf **, const struct mbuf *);

// Reassembly.
extern int ip_maxfragpackets;
void	ip_reass_init(void);
int	ip_reass_packet(struct mbuf **, struct ip *);
void	ip_reass_slowtimo(void);
void	ip_reass_drain(void);
struct ipfr_queue;
void	ip_freef(struct ipfr_queue *);
u_int	ip_reass_ttl_decr(u_int);
void	ip_nmbclusters_changed(void);
void	sysctl_ip_reass_setup(void);

// Checksums and identification.
int	in_cksum(struct mbuf *, int);
int	cpu_in_cksum(struct mbuf *, int, int, uint32_t);
int	in4_cksum(struct mbuf *, uint8_t, int, int);
uint16_t in_cksum_phdr(uint32_t, uint32_t, uint32_t);
void	in_delayed_cksum(struct mbuf *);
// Completes the checksums named in FLAGS of the IPv4 packet HDROFF bytes
// in, and clears those flags.
void	ip_undefer_csum(struct mbuf *, size_t, int);
struct ip_idstate;
struct ip_idstate *ip_id_init(void);
void	ip_id_fini(struct ip_idstate *);
uint16_t ip_randomid(struct ip_idstate *, uint16_t);
struct in_ifaddr;
uint16_t ip_newid_range(const struct in_ifaddr *, u_int);
inline uint16_t ip_newid(const struct in_ifaddr *ia) { return ip_newid_range(ia, 1); }
extern struct ip_idstate *ip_ids;

// Room for n more bytes in front of a packet, in place when there is
// some; the packet length grows by n. None when no mbuf can be had.
struct mbuf *ip_prepend(struct mbuf *, int);

// Software segmentation of a packet marked M_CSUM_TSOv4.
struct rtentry;
struct sockaddr;
int	ip_tso_output(struct ifnet *, struct mbuf *, const struct sockaddr *, struct rtentry *);
int	tcp4_segment(struct mbuf *, int (*)(void *, struct mbuf *), void *);

// Loopback hand-over for deferred checksums.
void	looutput_undefer(struct mbuf *, int);

#endif
