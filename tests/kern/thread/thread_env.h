// The thread services on the test scheduler: kernel memory, the CPU's
// soft interrupts, callouts and cross calls, and an idle LWP that lets
// virtual time pass one clock tick at a time while nothing can run.
#ifndef _TESTS_KERN_THREAD_THREAD_ENV_H_
#define _TESTS_KERN_THREAD_THREAD_ENV_H_

#include "sys/types.h"

// The test body runs as lwp0 at priority 200. Once per process; later
// calls do nothing.
void	thread_boot(void);
bool	thread_env_booted(void);

// One clock tick: hardclock_ticks and the callout wheel advance, or what
// the hook does instead (the clock subsystem's tests run hardclock).
void	thread_tick(void);
extern void (*thread_tick_hook)(void);

// Gives up the CPU for n ticks of virtual time.
void	thread_sleep(int n);

extern volatile int hardclock_ticks;

#endif
