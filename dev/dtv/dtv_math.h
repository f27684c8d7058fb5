#ifndef _DEV_DTV_DTV_MATH_H_
#define _DEV_DTV_DTV_MATH_H_

#include "sys/types.h"

// log10(x) scaled by 2^24 (0 for 0), for demodulators' signal-to-noise
// figures; within about 0.0012 of the true value.
uint32_t dtv_intlog10(uint32_t x);
int dtv_math_modcmd(int, void *);

#endif
