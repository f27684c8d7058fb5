#ifndef _ARM_XSCALE_I80321_TIMER_H_
#define _ARM_XSCALE_I80321_TIMER_H_

// The i80321 core timers: the clock tick, delay and the time counter.

#include "sys/types.h"

constexpr uint32_t COUNTS_PER_SEC = 200000000;
constexpr uint32_t COUNTS_PER_USEC = COUNTS_PER_SEC / 1000000;
enum : uint32_t {
	TMRx_ENABLE = 0x02,
	TMRx_RELOAD = 0x04,
	TISR_TMR0 = 0x01,
	TISR_TMR1 = 0x02,
};

struct timecounter;
extern uint32_t counts_per_hz;
extern void *clock_ih;
extern void (*i80321_hardclock_hook)(void);
// A board's interrupts established beside the tick, with interrupts off; not
// 0 when one could not be.
extern int (*i80321_initclocks_hook)(void);
extern struct timecounter tmr1_tc;

void	i80321_calibrate_delay(void);
int	clockhandler(void *frame);
uint32_t i80321_tmr0_count(void);
void	cpu_initclocks(void);
void	setstatclockrate(int rate);

#endif
