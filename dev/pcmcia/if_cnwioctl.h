// The cnw card's private requests: its network domain and scramble code,
// its counters and a look at its memory, each after an interface request.
#pragma once

#include "sys/types.h"
#include "net/if.h"

enum : u_long {
	CNW_GET_COUNTERS = 0xc18069fa,	// 250
	CNW_GET_MEMORY = 0xc19069fb,	// 251: card memory from 0x100
	CNW_SET_SCRAMBLE = 0xc09069fc,	// 252
	CNW_GET_DOMAIN = 0xc09069fd,	// 253
	CNW_SET_DOMAIN = 0x809069fe,	// 254
};

enum { CNW_DOMAIN_MAX = 0x1ff, CNW_MEMORY_LEN = 256 };

// The card's counters, in the order the counters request copies them.
struct cnw_counters {
	uint64_t rx_intr;		// receive interrupts
	uint64_t rx_err;		// receive-error interrupts
	uint64_t rx_err10, rx_err08, rx_err04, rx_err02;	// receive status bits
	uint64_t rx_err40, rx_err80;
	uint64_t rx_zero;		// stays 0
	uint64_t tx_try;		// transmit attempts
	uint64_t tx_ack;		// transmit status 0x20
	uint64_t tx_err80, tx_err40, tx_err10;
	uint64_t tx_status[16];		// low 4 bits of the card status at each ack
};
static_assert(sizeof(struct cnw_counters) == 240);

struct cnw_counters_req {
	struct ifreq ifr;
	struct cnw_counters counters;
};
static_assert(sizeof(struct cnw_counters_req) == 384);

struct cnw_memory_req {
	struct ifreq ifr;
	uint8_t bytes[CNW_MEMORY_LEN];
};
static_assert(sizeof(struct cnw_memory_req) == 400);
