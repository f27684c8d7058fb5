#ifndef _ARM_VFP_H_
#define _ARM_VFP_H_

// The VFP unit's support: the probe, the undefined-instruction handler of
// coprocessors 10 and 11 that loads an LWP's registers lazily, and the
// save and switch hooks of the LWP code (weak there: a kernel without
// this library has no unit to care for).

#include "sys/types.h"
#include "sys/evcnt.h"

struct lwp;
struct cpu_info;
struct trapframe;

void	vfp_attach(void);
int	vfp_handler(u_int addr, u_int insn, struct trapframe *tf, int code);
void	vfp_saveregs_lwp(struct lwp *l, int save);
void	vfp_saveregs_cpu(struct cpu_info *ci, int save);
void	vfp_savecontext(void);
void	vfp_loadcontext(struct lwp *l);

extern struct evcnt vfpevent_use, vfpevent_reuse;

#endif
