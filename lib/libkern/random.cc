// The minimal-standard generator: s * 16807 mod (2^31 - 1), in Schrage's
// form so that nothing overflows 32 bits.

#include "lib/libkern/libkern.h"

uint32_t randseed = 1;

u_long
random(void)
{
	int32_t x = (int32_t)randseed;
	int32_t hi = x / 127773;
	int32_t lo = x % 127773;
	int32_t t = 16807 * lo - 2836 * hi;
	if (t <= 0)
		t += 0x7fffffff;
	randseed = (uint32_t)t;
	return (u_long)t;
}
