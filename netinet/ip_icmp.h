/*
 * Gives ICMP messages their wire layout, with the types, codes, minimum lengths and counter slots
 * that go with it. struct icmp is laid over message bytes, and the macros reach into its two
 * unions, so which member holds data depends on icmp_type. The IP layer hands a packet to
 * icmp_error, which builds a message and sends it through icmp_reflect, while icmp_input takes
 * what arrives. icmp_init makes the timer queues on which learnt routes expire.
 */
#ifndef _NETINET_IP_ICMP_H_
#define _NETINET_IP_ICMP_H_

// ICMP messages and the error path of the IP layer.

#include "sys/types.h"
#include "netinet/ip.h"

struct rttimer_queue;

struct icmp {
	uint8_t	icmp_type;
	uint8_t	icmp_code;
	uint16_t icmp_cksum;
	union {
		struct {
			uint16_t id;
			uint16_t seq;
		} ih_idseq;
		struct in_addr ih_gwaddr;
		uint32_t ih_void;
		struct {
			uint16_t pad;
			uint16_t nextmtu;
		} ih_pmtu;
		uint8_t ih_pptr;
	} icmp_hun;
	// Starts at byte 8. In an error id_ip is the quoted header, whose options, if present, run on
	// past its fixed 20 bytes.
	union {
		struct {
			uint32_t otime, rtime, ttime;
		} id_ts;
		struct ip id_ip;
		uint32_t id_mask;
		uint8_t id_data[1];
	} icmp_dun;
};
#define icmp_id		icmp_hun.ih_idseq.id
#define icmp_seq	icmp_hun.ih_idseq.seq
#define icmp_gwaddr	icmp_hun.ih_gwaddr
#define icmp_nextmtu	icmp_hun.ih_pmtu.nextmtu
#define icmp_pptr	icmp_hun.ih_pptr
#define icmp_ip		icmp_dun.id_ip

enum : int {
	ICMP_MINLEN = 8,
	// The 8-byte header and three 4-byte times.
	ICMP_TSLEN = 20,
	ICMP_MASKLEN = 12,
	// The ICMP header, a quoted IP header without options and 8 bytes of its payload: 36.
	ICMP_ADVLENMIN = 8 + 20 + 8,
	ICMP_ECHOREPLY = 0,
	ICMP_UNREACH = 3,
	ICMP_SOURCEQUENCH = 4,
	ICMP_REDIRECT = 5,
	ICMP_ECHO = 8,
	ICMP_ROUTERADVERT = 9,
	ICMP_ROUTERSOLICIT = 10,
	ICMP_TIMXCEED = 11,
	ICMP_PARAMPROB = 12,
	ICMP_TSTAMP = 13,
	ICMP_TSTAMPREPLY = 14,
	ICMP_IREQ = 15,
	ICMP_IREQREPLY = 16,
	ICMP_MASKREQ = 17,
	ICMP_MASKREPLY = 18,
	ICMP_MAXTYPE = 40,
	ICMP_UNREACH_NET = 0,
	ICMP_UNREACH_HOST = 1,
	ICMP_UNREACH_PROTOCOL = 2,
	ICMP_UNREACH_PORT = 3,
	ICMP_UNREACH_NEEDFRAG = 4,
	ICMP_UNREACH_SRCFAIL = 5,
	ICMP_UNREACH_ADMIN_PROHIBIT = 13,
	ICMP_UNREACH_FILTER_PROHIB = 13,
	ICMP_UNREACH_HOST_PROHIB = 10,
	ICMP_UNREACH_NET_PROHIB = 9,
	ICMP_REDIRECT_NET = 0,
	ICMP_REDIRECT_HOST = 1,
	ICMP_TIMXCEED_INTRANS = 0,
	ICMP_TIMXCEED_REASS = 1,
	ICMP_PARAMPROB_ERRATPTR = 0,
	ICMP_PARAMPROB_OPTABSENT = 1,
	ICMP_PARAMPROB_LENGTH = 2,
};

// Counters of net.inet.icmp.stats (96, as programs read them): scalars,
// then the output histogram at 16 + type and the input one at 56 + type.
enum : u_int {
	// Scalars take slots 0 to 10, which leaves 11 to 15 free before the histograms.
	ICMP_STAT_ERROR, ICMP_STAT_OLDSHORT, ICMP_STAT_OLDICMP, ICMP_STAT_BADCODE,
	ICMP_STAT_TOOSHORT, ICMP_STAT_CHECKSUM, ICMP_STAT_BADLEN, ICMP_STAT_REFLECT,
	ICMP_STAT_PMTUCHG, ICMP_STAT_BMCASTECHO, ICMP_STAT_BMCASTTSTAMP,
	ICMP_STAT_OUTHIST = 16,
	ICMP_STAT_INHIST = 56,
	ICMP_NSTATS = 96
};
static_assert(ICMP_STAT_INHIST + 40 == ICMP_NSTATS);

extern int icmpreturndatabytes, icmpbmcastecho, icmperrppslim, icmpmaskrepl;
extern int icmp_rediraccept, icmp_redirtimeout, ip_mtudisc_timeout;
extern struct rttimer_queue *ip_mtudisc_timeout_q;
void	icmp_init(void);
void	icmp_input(struct mbuf *, ...);
void	icmp_error(struct mbuf *, int, int, uint32_t, int);
void	icmp_reflect(struct mbuf *);
uint64_t icmp_stat_get(u_int);
int	icmp_ratelimit(const struct in_addr *, int, int);
// Milliseconds since midnight UTC, network order.
uint32_t iptime(void);
// The next path-MTU plateau below (dir >= 0) or above (dir < 0); 0 past the ends.
int	ip_next_mtu(int, int);
void	icmp_mtudisc(struct icmp *, struct in_addr);
void	icmp_mtudisc_callback_register(void (*)(struct in_addr));

#endif
