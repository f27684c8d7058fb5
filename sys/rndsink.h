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

constexpr size_t RNDSINK_MAXLEN = 16;

struct rndsink {
	TAILQ_ENTRY(rndsink) tailq;	// the pool's waiting sinks
	kmutex_t	mtx;		// guards registration
	const char	*name;
	void		(*cb)(void *);	// called with arg once data is filled
	void		*arg;
	size_t		len;		// bytes requested, then delivered
	uint8_t		data[RNDSINK_MAXLEN];
};

uint32_t rnd_extract_data(void *, uint32_t, uint32_t);
void	rndsink_attach(struct rndsink *);
void	rndsink_detach(struct rndsink *);

#endif
