#ifndef _SYS_RNDSINK_H_
#define _SYS_RNDSINK_H_

// What the kernel random generators need of the entropy pool: extraction,
// and sinks that wait for good entropy and are called back once the pool
// has filled their buffer.

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/mutex.h"

enum : uint32_t {
	RND_EXTRACT_ANY = 0,	// whatever the pool holds
	RND_EXTRACT_GOOD = 1,	// only bytes covered by the entropy estimate
};

constexpr size_t RNDSINK_MAXLEN = 64;

enum : int {
	RSTATE_IDLE = 0,
	RSTATE_PENDING = 1,	// waiting for entropy
	RSTATE_HASBITS = 2,	// served
};

struct rndsink {
	TAILQ_ENTRY(rndsink) tailq;	// the pool's waiting sinks
	kmutex_t	mtx;		// held by the owner around attach and detach
	int		state;
	void		(*cb)(void *);	// called with arg once data is filled
	void		*arg;
	char		name[16];
	size_t		len;		// bytes wanted
	uint8_t		data[RNDSINK_MAXLEN];
};

uint32_t rnd_extract_data(void *, uint32_t, uint32_t);
uint32_t rnd_extract_data_locked(void *, uint32_t, uint32_t);
void	rndsink_attach(struct rndsink *);
void	rndsink_detach(struct rndsink *);
void	rnd_wakeup_readers(void);

// Set once the estimate has passed 80 bits after a sink pass or a seed.
extern int rnd_initial_entropy;

#endif
