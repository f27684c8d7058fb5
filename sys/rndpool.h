#ifndef _SYS_RNDPOOL_H_
#define _SYS_RNDPOOL_H_

// The entropy pool proper: 4096 bits mixed by a fixed feedback function,
// with a running estimate of the unpredictability it holds. Callers hold
// rndpool_mtx.

#include "sys/types.h"

constexpr uint32_t RND_POOLWORDS = 128;
constexpr uint32_t RND_POOLBITS = RND_POOLWORDS * 32;
constexpr uint32_t RND_ENTROPY_THRESHOLD = 10;	// bytes per extraction round

// Crosses the user/kernel boundary through the random device.
struct rndpoolstat_t {
	uint32_t	poolsize;	// words
	uint32_t	threshold;	// bytes
	uint32_t	maxentropy;	// bits
	uint32_t	added;
	uint32_t	curentropy;
	uint32_t	removed;
	uint32_t	discarded;
	uint32_t	generated;
};
static_assert(sizeof(rndpoolstat_t) == 32);

struct rndpool_t {
	uint32_t	cursor;
	uint32_t	rotate;
	rndpoolstat_t	stats;
	uint32_t	pool[RND_POOLWORDS];
};

void	rndpool_init(rndpool_t *);
uint32_t rndpool_get_entropy_count(rndpool_t *);
void	rndpool_get_stats(rndpool_t *, void *, int);
void	rndpool_increment_entropy_count(rndpool_t *, uint32_t);
uint32_t *rndpool_get_pool(rndpool_t *);
uint32_t rndpool_get_poolsize(void);
void	rndpool_add_data(rndpool_t *, const void *, uint32_t, uint32_t);
uint32_t rndpool_extract_data(rndpool_t *, void *, uint32_t, uint32_t);

// Watched by the generators: overflows of the estimate, and the mark of an
// overflow not yet followed by a draining extraction.
extern unsigned int rnd_filled;
extern int rnd_full;

#endif
