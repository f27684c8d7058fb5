#ifndef _NETINET6_ICMP6_H_
#define _NETINET6_ICMP6_H_

// ICMPv6 messages and the entry points the datapath calls.

#include "sys/types.h"

struct ifnet;
struct ip6_hdr;
struct rtentry;
struct sockaddr_in6;
struct in6_addr;
struct mbuf;
struct socket;
struct sockopt;

struct icmp6_hdr {
	uint8_t	icmp6_type;
	uint8_t	icmp6_code;
	uint16_t icmp6_cksum;
	union {
		uint32_t icmp6_un_data32[1];
		uint16_t icmp6_un_data16[2];
		uint8_t icmp6_un_data8[4];
	} icmp6_dataun;
};
static_assert(sizeof(struct icmp6_hdr) == 8);
#define icmp6_pptr icmp6_dataun.icmp6_un_data32[0]
#define icmp6_mtu icmp6_dataun.icmp6_un_data32[0]
#define icmp6_id icmp6_dataun.icmp6_un_data16[0]
#define icmp6_seq icmp6_dataun.icmp6_un_data16[1]

enum : uint8_t {
	ICMP6_DST_UNREACH = 1,
	ICMP6_PACKET_TOO_BIG = 2,
	ICMP6_TIME_EXCEEDED = 3,
	ICMP6_PARAM_PROB = 4,
	ICMP6_ECHO_REQUEST = 128,
	ICMP6_ECHO_REPLY = 129,
	ICMP6_DST_UNREACH_NOROUTE = 0,
	ICMP6_DST_UNREACH_ADMIN = 1,
	ICMP6_DST_UNREACH_BEYONDSCOPE = 2,
	ICMP6_DST_UNREACH_ADDR = 3,
	ICMP6_DST_UNREACH_NOPORT = 4,
	ICMP6_TIME_EXCEED_TRANSIT = 0,
	ICMP6_TIME_EXCEED_REASSEMBLY = 1,
	ICMP6_PARAMPROB_HEADER = 0,
	ICMP6_PARAMPROB_NEXTHEADER = 1,
	ICMP6_PARAMPROB_OPTION = 2,
};

// The raw socket filter (ICMP6_FILTER): a set bit passes the type.
struct icmp6_filter {
	uint32_t icmp6_filt[8];
};
static_assert(sizeof(struct icmp6_filter) == 32);

// Statistic indexes (read by programs through net.inet6.icmp6.stats).
enum : u_int {
	ICMP6_STAT_ERROR = 0,
	ICMP6_STAT_CANTERROR = 1,
	ICMP6_STAT_TOOFREQ = 2,
	ICMP6_STAT_OUTHIST = 3,
	ICMP6_STAT_BADCODE = 259,
	ICMP6_STAT_TOOSHORT = 260,
	ICMP6_STAT_CHECKSUM = 261,
	ICMP6_STAT_BADLEN = 262,
	ICMP6_STAT_REFLECT = 263,
	ICMP6_STAT_INHIST = 264,
	ICMP6_STAT_ND_TOOMANYOPT = 520,
	ICMP6_STAT_OUTERRHIST = 521,
	ICMP6_STAT_PMTUCHG = 534,
	ICMP6_STAT_ND_BADOPT = 535,
	ICMP6_STAT_BADNS = 536,
	ICMP6_STAT_BADNA = 537,
	ICMP6_STAT_BADRS = 538,
	ICMP6_STAT_BADRA = 539,
	ICMP6_STAT_BADREDIRECT = 540,
	ICMP6_STAT_DROPPED_RAROUTE = 541,
	ICMP6_NSTATS = 542,
};

// Per-interface ICMPv6 counters: input first, then the same for output.
enum : u_int {
	ICMP6_IFSTAT_INMSG = 0, ICMP6_IFSTAT_INERROR = 1, ICMP6_IFSTAT_INDSTUNREACH = 2,
	ICMP6_IFSTAT_INADMINPROHIB = 3, ICMP6_IFSTAT_INTIMEEXCEED = 4, ICMP6_IFSTAT_INPARAMPROB = 5,
	ICMP6_IFSTAT_INPKTTOOBIG = 6, ICMP6_IFSTAT_INECHO = 7, ICMP6_IFSTAT_INECHOREPLY = 8,
	ICMP6_IFSTAT_INRS = 9, ICMP6_IFSTAT_INRA = 10, ICMP6_IFSTAT_INNS = 11, ICMP6_IFSTAT_INNA = 12,
	ICMP6_IFSTAT_INREDIRECT = 13, ICMP6_IFSTAT_INMLDQUERY = 14, ICMP6_IFSTAT_INMLDREPORT = 15,
	ICMP6_IFSTAT_INMLDDONE = 16,
	ICMP6_IFSTAT_OUTMSG = 17, ICMP6_IFSTAT_OUTERROR = 18, ICMP6_IFSTAT_OUTNS = 28,
	ICMP6_IFSTAT_OUTNA = 29, ICMP6_IFSTAT_OUTECHOREPLY = 25,
	ICMP6_IFSTAT_OUTRS = 26,
	ICMP6_IFSTAT_NSTATS = 34,
};

// What ICMPv6 input hands a transport's control input with an error: the
// whole message, its header, the quoted IPv6 header, the offset of the
// header after the quoted chain and its protocol, the quoted source and
// the final destination (zones embedded), and the command's argument (the
// MTU in host order for Packet Too Big). Output's own message-size event
// comes with no packet. TCP over IPv6 takes the same record in its
// control input (ports at ip6c_off in ip6c_m).
struct icmp6_notify_args {
	struct mbuf *ip6c_m;
	struct icmp6_hdr *ip6c_icmp6;
	struct ip6_hdr *ip6c_ip6;
	int	ip6c_off;
	struct sockaddr_in6 *ip6c_src;
	struct sockaddr_in6 *ip6c_dst;
	struct in6_addr *ip6c_finaldst;
	void	*ip6c_cmdarg;
	uint8_t	ip6c_nxt;
};

// Control events ICMPv6 errors raise (event numbers of the protocols'
// control input).
enum : int {
	PRC6_MSGSIZE = 5, PRC6_HOSTDEAD = 6, PRC6_UNREACH_NET = 8, PRC6_UNREACH_PROTOCOL = 10,
	PRC6_UNREACH_PORT = 11, PRC6_REDIRECT_HOST = 15, PRC6_TIMXCEED_INTRANS = 18,
	PRC6_TIMXCEED_REASS = 19, PRC6_PARAMPROB = 20, PRC6_NCMDS = 21,
};

extern int icmp6_nodeinfo, icmp6errppslim, icmp6_rediraccept, icmp6_redirtimeout;
extern int icmp6_mtudisc_hiwat, icmp6_mtudisc_lowat;

struct in6_addr;
void	icmp6_mtudisc_update(const struct in6_addr *, uint32_t, int);
void	icmp6_mtudisc_update(struct icmp6_notify_args *, int);
struct mbuf *ni6_nametodns(const char *, int, int);
int	ni6_dnsmatch(const char *, int, const char *, int);
void	icmp6_redirect_output(struct mbuf *, struct rtentry *);
void	icmp6_mtudisc_callback_register(void (*)(struct in6_addr *));
int	icmp6_mtudisc_callbacks(void);
void	icmp6_redirect_input(struct mbuf *, int);

void	icmp6_statinc(u_int);
uint64_t icmp6_stat_get(u_int);
void	icmp6_ifstat_inc(struct ifnet *, u_int);
int	icmp6_input(struct mbuf **, int *, int);
void	icmp6_error(struct mbuf *, int, int, int);
void	icmp6_error2(struct mbuf *, int, int, int, struct ifnet *);
void	icmp6_init(void);
void	icmp6_reflect(struct mbuf *, int);
bool	icmp6_ratelimit_exceeded(void);
void	ni6_input(struct mbuf *, int);
int	icmp6_ctloutput(int, struct socket *, struct sockopt *);

#endif
