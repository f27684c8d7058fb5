#ifndef _ARM_PCB_H_
#define _ARM_PCB_H_

// The machine state of an LWP, at the start of its u-area.

#include "sys/types.h"
#include "sys/hw.h"
#include "arch/arm/include/frame.h"
#include "arch/arm/include/vfpreg.h"
#include "sys/lwp.h"

// A fault-recovery record: a routine that may touch a bad address pushes
// one on the current PCB before the access and pops it after. A fault the
// abort path cannot resolve makes the guarded access fail with the error
// the record receives instead of being fatal. Records nest (a guarded
// routine may call another).
enum : uint32_t {
	ONFAULT_BAILOUT = 0x1,	// fail any fault at once, never sleep in the VM system
};

struct onfault {
	struct onfault	*of_prev;	// the enclosing record, or null
	uint32_t	 of_flags;	// ONFAULT_*
	int		 of_error;	// set when the abort path resumes here
	// Resume point of the guarded routine (__builtin_setjmp), for a fault
	// the machine reports as a kernel data abort.
	void		*of_jmpbuf[5];
};

struct pcb_arm32 {
	register_t	pcb32_r8;
	register_t	pcb32_r9;
	register_t	pcb32_r10;
	register_t	pcb32_r11;
	register_t	pcb32_r12;
	register_t	pcb32_sp;
	register_t	pcb32_lr;
	register_t	pcb32_pc;
	register_t	pcb32_user_pid_rw;	// user read/write thread register
	register_t	pcb32_user_pid_ro;
};

struct pcb {
	uint32_t	 pcb_flags;
	struct trapframe *pcb_tf;	// the current user trap frame
	struct onfault	*pcb_onfault;	// innermost fault-recovery record, or null
	struct pcb_arm32 pcb_arm32;
	// The host context of a sleeping LWP (callee-saved registers and the
	// stack pointer), saved and restored by cpu_switchto.
	uint64_t	 pcb_ctx[HW_CTX_WORDS];
	// The LWP's VFP context, saved while the unit does not hold it, and
	// the CPU whose unit does (or null).
	struct vfpreg	 pcb_vfp;
	struct cpu_info	*pcb_vfpcpu;
};

// The frame of the LWP's last entry from user mode: its user registers.
inline struct trapframe *
lwp_trapframe(struct lwp *l)
{
	return lwp_getpcb(l)->pcb_tf;
}

#endif
