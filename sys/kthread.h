#ifndef _SYS_KTHREAD_H_
#define _SYS_KTHREAD_H_

// Kernel threads: LWPs of proc0 that run a kernel function and never
// return to user mode.

#include "sys/types.h"

struct lwp;
struct cpu_info;

enum : int {
	KTHREAD_IDLE = 0x1,		// alias kept for old callers: not started
	KTHREAD_NOSTART = 0x1,		// the creator or mi_switch starts it
	KTHREAD_MPSAFE = 0x2,		// runs without the big kernel lock
	KTHREAD_INTR = 0x4,		// a soft-interrupt LWP
	KTHREAD_TIMESHARE = 0x8,	// SCHED_OTHER, otherwise SCHED_RR
	KTHREAD_MUSTJOIN = 0x10,	// kthread_join will be called
};

// l_pflag bits kept by kernel threads.
enum : int {
	LP_MPSAFE = 0x20,
	LP_MUSTJOIN = 0x100,
};

void	kthread_sysinit(void);
int	kthread_create(pri_t, int, struct cpu_info *, void (*)(void *), void *,
	    struct lwp **, const char *, ...) __printflike(7, 8);
[[noreturn]] void kthread_exit(int);
int	kthread_join(struct lwp *);
void	kthread_destroy(struct lwp *);

int	create_idle_lwp(struct cpu_info *);
[[noreturn]] void idle_loop(void *);
void	cpu_idle(void);

#endif
