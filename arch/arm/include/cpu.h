#ifndef _ARM_CPU_H_
#define _ARM_CPU_H_

// The per-CPU record. The kernel is uniprocessor: one record,
// cpu_info_store.

#include "sys/types.h"
#include "sys/cpu_data.h"
#include "arch/arm/include/vfpreg.h"

struct lwp;
struct pcb;
struct device;

struct cpu_info {
	struct cpu_data	 ci_data;	// the machine-independent part
	struct device	*ci_dev;	// the cpu device
	u_int		 ci_cpuid;
	uint32_t	 ci_arm_cpuid;	// main ID register
	uint32_t	 ci_arm_cputype;	// main ID without the revision
	uint32_t	 ci_arm_cpurev;	// revision
	uint32_t	 ci_ctrl;	// the control register the kernel runs with
	int		 ci_cpl;	// current interrupt priority level
	int		 ci_astpending;	// take an AST on the next return to user mode
	int		 ci_want_resched;
	int		 ci_intr_depth;	// hardware interrupts being serviced
	struct pcb	*ci_curpcb;	// the PCB of ci_curlwp
	struct lwp	*ci_curlwp;
	uint64_t	 ci_arm700bugcount;	// unused on this CPU
	int		 ci_mtx_count;	// spin-mutex nesting, counted down from 0
	int		 ci_mtx_oldspl;	// level to restore when the last spin mutex goes
	// Fast soft interrupts: each soft level's LWP, and the pending levels,
	// bit 1 << (IPL - 1) per level.
	struct lwp	*ci_softlwps[4];
	volatile uint32_t ci_softints;
	struct vfp_info	 ci_vfp;
};

extern struct cpu_info cpu_info_store;

inline struct cpu_info *
curcpu(void)
{
	return &cpu_info_store;
}

inline u_int
cpu_number(void)
{
	return 0;
}

inline struct pcb *
curpcb_get(void)
{
	return curcpu()->ci_curpcb;
}

#define curpcb	(curpcb_get())

// True while a hardware interrupt is being serviced.
inline bool
cpu_intr_p(void)
{
	return curcpu()->ci_intr_depth != 0;
}

// The LWP that ran before the current one, for the pmap.
extern struct lwp *pmap_previous_active_lwp;

struct lwp *cpu_switchto(struct lwp *oldl, struct lwp *newl, bool returning);
void	cpu_lwp_fork(struct lwp *l1, struct lwp *l2, void *stack, size_t stacksize,
	    void (*func)(void *), void *arg);
void	cpu_setfunc(struct lwp *l, void (*func)(void *), void *arg);
void	cpu_proc_fork(struct proc *p1, struct proc *p2);
void	cpu_lwp_free(struct lwp *l, int proc);
void	cpu_lwp_free2(struct lwp *l);
int	cpu_lwp_setprivate(struct lwp *l, void *addr);

// Called by the new LWP's first function when it returns: leaves for user
// mode through the trap frame. The exception code installs it.
extern void (*lwp_trampoline_return)(struct lwp *l, struct trapframe *tf);

// Asks the CPU to reschedule at its next chance (flags: RESCHED_*).
void cpu_need_resched(struct cpu_info *, int);

#endif
