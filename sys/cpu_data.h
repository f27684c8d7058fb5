#ifndef _SYS_CPU_DATA_H_
#define _SYS_CPU_DATA_H_

// The machine-independent part of the per-CPU record: scheduler state and
// the per-CPU counters. The machine part (struct cpu_info) embeds it as
// ci_data.

#include "sys/types.h"
#include "sys/sched.h"

struct lwp;

// One CPU's per-CPU storage area.
struct percpu_cpu {
	size_t	 pcc_size;
	void	*pcc_data;
};

struct cpu_data {
	struct schedstate_percpu cpu_schedstate;
	struct lwp *cpu_idlelwp;     // this CPU's idle LWP
	struct lwp *cpu_onproc;      // the LWP on the CPU
	u_int cpu_index;             // position in the CPU list
	volatile u_int cpu_softints; // pending soft-interrupt levels
	uint64_t cpu_nswtch;         // context switches
	uint64_t cpu_nfault;
	uint64_t cpu_ntrap;
	uint64_t cpu_nintr;
	uint64_t cpu_nsoft;
	uint64_t cpu_nsyscall;
	void *cpu_callout; // the callout wheel of this CPU
	// Soft interrupts, per-CPU storage, big lock, cross calls (kern_thread).
	void *cpu_softcpu; // the soft-interrupt area
	struct percpu_cpu cpu_percpu;                    // this CPU's per-CPU storage area
	u_int cpu_biglock_count;         // big-lock holds of the LWP on the CPU
	struct lwp *cpu_biglock_wanted;  // an LWP spinning for the big lock
	volatile bool cpu_xcall_pending; // a low-priority cross call waits
	char cpu_name[8];
	void *cpu_qchain_next; // cpu_queue link
	int cpu_psid;          // processor set
	uint64_t cpu_lastmod;  // time of the last state change
	uint64_t cpu_cc_freq;  // the cycle counter's rate in Hz, where the board tells it
	void *cpu_nch;         // the name cache's statistics of this CPU
};

#define ci_schedstate ci_data.cpu_schedstate

#endif
