#ifndef _SYS_MTPRNG_H_
#define _SYS_MTPRNG_H_

// Mersenne Twister (MT19937) on caller-held state.

#include "sys/types.h"

constexpr size_t MTPRNG_N = 624;

struct mtprng_state {
	unsigned int mt_idx;		// next element to hand out
	uint32_t mt_elements[MTPRNG_N];
	unsigned int mt_count;		// rotation of the mixed output, 0-31
};

void	mtprng_init32(struct mtprng_state *, uint32_t);
void	mtprng_initarray(struct mtprng_state *, const uint32_t *, size_t);
uint32_t mtprng_rawrandom(struct mtprng_state *);
uint32_t mtprng_random(struct mtprng_state *);
void	mtprng_refresh(struct mtprng_state *);

#endif
