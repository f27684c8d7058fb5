#ifndef _NETINET_IP_ICMP_H_
#define _NETINET_IP_ICMP_H_

// ICMP messages and the error path of the IP layer.

#include "sys/types.h"
#include "netinet/ip.h"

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
	ICMP_TSLEN = 20,
	ICMP_MASKLEN = 12,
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
	ICMP_TIMXCEED_INTRANS = 0,
	ICMP_TIMXCEED_REASS = 1,
	ICMP_PARAMPROB_ERRATPTR = 0,
	ICMP_PARAMPROB_OPTABSENT = 1,
	ICMP_PARAMPROB_LENGTH = 2,
};

// Counters of net.inet.icmp.stats: 5 scalars, then per-type output and
// input histograms.
enum : u_int {
	ICMP_STAT_ERROR, ICMP_STAT_OLDSHORT, ICMP_STAT_OLDICMP, ICMP_STAT_OUTHIST,
	ICMP_STAT_BADCODE = ICMP_STAT_OUTHIST + ICMP_MAXTYPE + 1, ICMP_STAT_TOOSHORT,
	ICMP_STAT_CHECKSUM, ICMP_STAT_BADLEN, ICMP_STAT_REFLECT, ICMP_STAT_INHIST,
	ICMP_STAT_BMCASTECHO = ICMP_STAT_INHIST + ICMP_MAXTYPE + 1, ICMP_STAT_PMTUCHG,
	ICMP_NSTATS
};

extern int icmpreturndatabytes, icmpbmcastecho, icmperrppslim;
void	icmp_init(void);
void	icmp_input(struct mbuf *, ...);
void	icmp_error(struct mbuf *, int, int, uint32_t, int);
void	icmp_reflect(struct mbuf *);
uint64_t icmp_stat_get(u_int);

#endif
