// The start-up routines init_main_seq_test.cc stands in for, at their
// places, as their owners register them.

#include "sys/types.h"
#include "sys/systm.h"

// Registers the start-up routines so that kernel_main finds them as steps. The declarations give
// INIT_STEP the types it checks; the bodies live with the test that traces them.
void	uvm_init(void);
void	cpu_startup(void);
void	callout_startup(void);
void	procinit(void);
void	sched_init(void);
void	vfsinit(void);
void	config_init_mi(void);
void	cpu_configure(void);
void	initclocks(void);
void	exec_init(int);
void	ifinit(void);
void	cpu_rootconf(void);
void	cpu_dumpconf(void);
void	mountroothook_destroy(void);
void	uvm_swap_init(void);

namespace {

// exec_init takes an argument, which a step cannot, so this wrapper supplies the 1.
void
exec_init_boot(void)
{
	exec_init(1);
}

} // namespace

INIT_STEP(consinit);
INIT_STEP(uvm_init);
INIT_STEP(cpu_startup);
INIT_STEP(callout_startup);
INIT_STEP(procinit);
INIT_STEP(sched_init);
INIT_STEP(vfsinit);
INIT_STEP(config_init_mi);
INIT_STEP(cpu_configure);
INIT_STEP(initclocks);
// Keeps the step's name exec_init while running the wrapper.
INIT_STEP_AS(exec_init, exec_init_boot);
INIT_STEP(ifinit);
INIT_STEP(cpu_rootconf);
INIT_STEP(cpu_dumpconf);
INIT_STEP(mountroothook_destroy);
INIT_STEP(uvm_swap_init);
