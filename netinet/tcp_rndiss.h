#ifndef _NETINET_TCP_RNDISS_H_
#define _NETINET_TCP_RNDISS_H_

// TCP initial sequence numbers that are hard to guess yet slow to repeat:
// a keyed 15-bit permutation of a counter over 15 random low bits, with a
// top bit that flips at every re-key.

#include "sys/types.h"

extern uint8_t tcp_rndiss_sbox[128];
extern uint16_t tcp_rndiss_msb;		// 0 or 0x8000, flipped at every re-key
extern uint16_t tcp_rndiss_cnt;		// numbers handed out this key period
extern uint32_t tcp_rndiss_reseed;	// time_second after which it re-keys

uint32_t tcp_rndiss_next(void);
void	tcp_rndiss_init(void);
uint16_t tcp_rndiss_encrypt(uint16_t);

#endif
