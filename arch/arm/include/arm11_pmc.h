#ifndef _ARM_ARM11_PMC_H_
#define _ARM_ARM11_PMC_H_

// The ARM11 performance monitor's cycle counter, for a delay that needs
// no timer.

#include "sys/types.h"

// Cycles of the core per microsecond the delay assumes (a 266 MHz core).
constexpr uint32_t ARM11_PMC_CYCLES_PER_US = 266;
// The longest delay whose cycle count fits in 32 bits.
constexpr u_int ARM11_PMC_DELAY_MAX = 16146493;

// Counters enabled, both event counters and the cycle counter reset.
void	arm11_pmc_ccnt_init(void);
// Waits n microseconds on the cycle counter; panics past the limit.
void	arm11_pmc_delay(u_int n);

#endif
