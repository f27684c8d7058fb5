// A scheduler to run tests on: the boot LWP as the test body, an idle LWP
// that advances the clock when nothing can run, and LWPs of a test process
// on stacks of their own. Stands in for the start-up code, the clock and
// the callout wheel until those exist.
//
// Other areas' tests that need locks link sync_env, kern_sync, arch_arm and
// kern_prf (in LIBS, never as DEPS of a library) and call sync_boot first.
#ifndef _TESTS_KERN_SYNC_SYNC_ENV_H_
#define _TESTS_KERN_SYNC_SYNC_ENV_H_

#include "sys/types.h"
#include "sys/lwp.h"
#include "sys/proc.h"

// Sets up the scheduler with the test body running as lwp0 (system LWP,
// the given priority).
void sync_boot(pri_t lwp0_pri);

// A runnable LWP of the test process running func(arg); when func returns
// the LWP exits. Not started until the creator gives up the CPU.
struct lwp *sync_lwp_create(const char *name, int sclass, pri_t pri, void (*func)(void *),
                            void *arg);

// Sleeps until every LWP made by sync_lwp_create has exited.
void sync_wait_all(void);

// Sleeps until hardclock_ticks reaches tick, then drops the kernel
// priority as a return to user mode would.
void sync_sleep_until(int tick);

// One clock tick: advances hardclock_ticks and runs the callouts due.
void sync_tick(void);

// The process the test LWPs belong to.
extern struct proc sync_proc;

// Signal stand-in: what sigispending reports for an LWP with LW_PENDSIG,
// whether the signal stops, and whether its action restarts calls.
extern int sync_sig_pending;
extern bool sync_sig_stop;
extern bool sync_sig_restart;

#endif
