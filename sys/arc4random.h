#ifndef _SYS_ARC4RANDOM_H_
#define _SYS_ARC4RANDOM_H_

// The kernel's RC4 keystream generator, keyed from the entropy pool.

#include "sys/types.h"

void	_arc4randbytes(void *, size_t);
uint32_t _arc4random(void);
void	arc4randbytes_unlocked(void *, size_t);
uint8_t	arc4_randbyte(void);
void	arc4_randrekey(void *);

// Generator state, visible for the entropy code's diagnostics and tests.
extern uint64_t arc4_numbytes;
extern uint64_t arc4_nextreseed;
extern int arc4_initialized;

#endif
