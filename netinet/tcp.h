#ifndef _NETINET_TCP_H_
#define _NETINET_TCP_H_

// The TCP header on the wire and its option kinds.

#include "sys/types.h"

typedef uint32_t tcp_seq;

struct tcphdr {
	uint16_t th_sport;
	uint16_t th_dport;
	tcp_seq	th_seq;
	tcp_seq	th_ack;
	uint8_t	th_x2off;	// data offset in the high four bits, in 32-bit words
	uint8_t	th_flags;
	uint16_t th_win;
	uint16_t th_sum;
	uint16_t th_urp;
};
static_assert(sizeof(struct tcphdr) == 20);

inline u_int
tcp_off(const struct tcphdr *th)
{
	return th->th_x2off >> 4;
}
inline void
tcp_setoff(struct tcphdr *th, u_int off)
{
	th->th_x2off = (uint8_t)((off << 4) | (th->th_x2off & 0xf));
}

enum : uint8_t {
	TH_FIN = 0x01, TH_SYN = 0x02, TH_RST = 0x04, TH_PUSH = 0x08, TH_ACK = 0x10, TH_URG = 0x20,
	TH_ECE = 0x40, TH_CWR = 0x80,
};

enum : uint8_t {
	TCPOPT_EOL = 0, TCPOPT_NOP = 1, TCPOPT_MAXSEG = 2, TCPOPT_WINDOW = 3,
	TCPOPT_SACK_PERMITTED = 4, TCPOPT_SACK = 5, TCPOPT_TIMESTAMP = 8, TCPOPT_SIGNATURE = 19,
};

constexpr int TCP_MAXWIN = 65535;
constexpr int TCP_MAX_WINSHIFT = 14;
constexpr int TCP_MSS = 536;

// Socket options at level IPPROTO_TCP.
enum : int {
	TCP_NODELAY = 1, TCP_MAXSEG = 2, TCP_KEEPIDLE = 3, TCP_KEEPINTVL = 5, TCP_KEEPCNT = 6,
	TCP_KEEPINIT = 7,
};

#endif
