#ifndef _ARM_XSCALE_XSCALE_PMC_H_
#define _ARM_XSCALE_XSCALE_PMC_H_

// The XScale core's performance-monitoring unit (coprocessor 14): the
// cycle counter and two event counters, owned by processes (saved and
// restored with their context, inherited, summed into the parent at exit)
// or by the kernel, or driving the profiling tick; the back-end table the
// performance-counter system calls use; and the LWP code's hooks (weak
// there: a kernel without this library has no counters to care for).

#include "sys/types.h"

struct proc;
struct lwp;

enum : uint32_t {
	PMNC_E = 0x001,
	PMNC_P = 0x002,
	PMNC_C = 0x004,
	PMNC_D = 0x008,
	PMNC_PMN0_IE = 0x010,
	PMNC_PMN1_IE = 0x020,
	PMNC_CC_IE = 0x040,
	PMNC_PMN0_IF = 0x100,
	PMNC_PMN1_IF = 0x200,
	PMNC_CC_IF = 0x400,
	PMNC_EVCNT0_SHIFT = 12,
	PMNC_EVCNT1_SHIFT = 20,
	PMNC_EVCNT_MASK = 0xff,
};
// The performance monitor's source at the i80321's interrupt unit.
inline constexpr int ICU_IRQ_PMU = 16;

// Counter indexes, and the types the system calls report.
enum : int {
	PMC_CCNT = 0,
	PMC_PMN0 = 1,
	PMC_PMN1 = 2,
	XSCALE_NCOUNTERS = 3,
	PMC_CLASS_XSCALE = 0x10000,
	PMC_TYPE_XSCALE_CCNT = 0x10001,
	PMC_TYPE_XSCALE_PMNx = 0x10002,
	PMC_EVENT_CCNT_EVERY = 0x100,
	PMC_EVENT_CCNT_EVERY_64TH = 0x101,
};

// What a program hands the configure and start-profiling operations.
struct pmc_counter_cfg {
	uint32_t event;
	uint32_t reset_value;	// the count before the counter overflows
	uint32_t flags;		// not looked at
};
static_assert(sizeof(struct pmc_counter_cfg) == 12);

// A process's counters: its control bits, reload values, current values
// (the low half the hardware count, an overflow adds 2^32) and its exited
// children's totals.
struct xscale_pmc_state {
	uint32_t pmnc;
	uint32_t reset[XSCALE_NCOUNTERS];
	uint64_t val[XSCALE_NCOUNTERS];
	uint64_t child[XSCALE_NCOUNTERS];
};
static_assert(sizeof(struct xscale_pmc_state) == 64);

struct arm_pmc_funcs {
	void	(*fork)(struct proc *, struct proc *);
	int	(*num_counters)(void);
	int	(*counter_type)(int);
	void	(*save_context)(struct proc *);
	void	(*restore_context)(struct proc *);
	void	(*enable_counter)(struct proc *, int);
	void	(*disable_counter)(struct proc *, int);
	void	(*accumulate)(struct proc *, struct proc *);
	void	(*process_exit)(struct proc *);
	int	(*configure_counter)(struct proc *, int, struct pmc_counter_cfg *);
	int	(*get_counter_value)(struct proc *, int, int, uint64_t *);
	int	(*counter_isconfigured)(struct proc *, int);
	int	(*counter_isrunning)(struct proc *, int);
	int	(*start_profiling)(int, struct pmc_counter_cfg *);
	int	(*stop_profiling)(int);
	int	(*alloc_kernel_counter)(int, struct pmc_counter_cfg *);
	int	(*free_kernel_counter)(int);
};

extern struct arm_pmc_funcs *arm_pmc;
extern struct arm_pmc_funcs xscale_pmc_funcs;
extern uint32_t pmc_kernel_bits;
extern int pmc_usecount[XSCALE_NCOUNTERS];
extern uint32_t pmc_kernel_enabled;
extern uint32_t pmc_profiling_enabled;
extern uint32_t pmc_reset_vals[XSCALE_NCOUNTERS];
extern int profsrc;

void	xscale_pmu_init(void);
int	xscale_pmc_dispatch(void *frame);
void	proftick(void *frame);

// The LWP code's hooks: around a switch, at fork and at the process's
// exit.
void	xscale_pmc_switch(struct lwp *oldl, struct lwp *newl);
void	xscale_pmc_proc_fork(struct proc *p1, struct proc *p2);
void	xscale_pmc_proc_exit(struct proc *p);

#endif
