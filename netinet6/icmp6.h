#ifndef _NETINET6_ICMP6_H_
#define _NETINET6_ICMP6_H_

// ICMPv6 messages and the entry points the datapath calls.

#include "sys/types.h"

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

int	icmp6_input(struct mbuf **, int *, int);
void	icmp6_error(struct mbuf *, int, int, int);
void	icmp6_init(void);
int	icmp6_ctloutput(int, struct socket *, struct sockopt *);

#endif
