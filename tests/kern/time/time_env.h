// The clock subsystem on the test scheduler: processes with user pages,
// the timecounters with a 10 MHz test counter read from the board's
// virtual time, and every idle tick a real hardclock.
#ifndef _TESTS_KERN_TIME_TIME_ENV_H_
#define _TESTS_KERN_TIME_TIME_ENV_H_

#include "sys/types.h"

struct proc;
struct ptimer_info;

// Start-up as far as the clock subsystem, without initclocks.
void	time_boot_core(void);
// And initclocks with the test counter.
void	time_boot(void);

// What the console printed since the last call (at most 4 KiB).
const char *time_console(void);
void	time_console_reset(void);

// Signals the timers posted, in order.
struct time_posted {
	struct proc *p;
	int	 signo;
	int	 value;
	int	 tick;		// hardclock_ticks when posted
};
extern struct time_posted time_posts[64];
extern int time_nposts;

extern struct timecounter time_test_counter;

#endif
