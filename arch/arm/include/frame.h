#ifndef _ARM_FRAME_H_
#define _ARM_FRAME_H_

// The registers of an interrupted mode as the exception entry saves them on
// the kernel stack. It reaches user-visible records (register dumps, the
// machine context, core files), so it keeps the ARM layout.

#include "sys/types.h"

struct trapframe {
	uint32_t tf_spsr;
	uint32_t tf_r0;
	uint32_t tf_r1;
	uint32_t tf_r2;
	uint32_t tf_r3;
	uint32_t tf_r4;
	uint32_t tf_r5;
	uint32_t tf_r6;
	uint32_t tf_r7;
	uint32_t tf_r8;
	uint32_t tf_r9;
	uint32_t tf_r10;
	uint32_t tf_r11;
	uint32_t tf_r12;
	uint32_t tf_usr_sp;
	uint32_t tf_usr_lr;
	uint32_t tf_svc_sp;
	uint32_t tf_svc_lr;
	uint32_t tf_pc;
};
static_assert(sizeof(struct trapframe) == 76);
static_assert(offsetof(struct trapframe, tf_r0) == 4);
static_assert(offsetof(struct trapframe, tf_usr_sp) == 56);
static_assert(offsetof(struct trapframe, tf_pc) == 72);

// Processor status bits the kernel looks at in a saved status register.
enum : uint32_t {
	PSR_MODE = 0x1f,
	PSR_USR32_MODE = 0x10,
	PSR_SVC32_MODE = 0x13,
	PSR_T_bit = 0x20,
	PSR_F_bit = 0x40,
	PSR_I_bit = 0x80,
	PSR_C_bit = 0x20000000,
	PSR_FLAGS = 0xf0000000,
};

// What cpu_switchto leaves on a sleeping LWP's stack on the board. Here the
// host context in the PCB stands for it; the record keeps its names for
// code that reads a switch frame (stack traces, crash dumps).
struct switchframe {
	uint32_t sf_r4;
	uint32_t sf_r5;
	uint32_t sf_r6;
	uint32_t sf_r7;
	uint32_t sf_sp;
	uint32_t sf_pc;
};
static_assert(sizeof(struct switchframe) == 24);

// The clock interrupt hands hardclock the interrupted context.
struct clockframe {
	struct trapframe cf_tf;
};

inline bool
CLKF_USERMODE(const struct clockframe *cf)
{
	return (cf->cf_tf.tf_spsr & 0x1f) == 0x10;
}

inline uint32_t
CLKF_PC(const struct clockframe *cf)
{
	return cf->cf_tf.tf_pc;
}

#endif
