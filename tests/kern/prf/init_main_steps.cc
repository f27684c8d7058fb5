// The start-up routines init_main_test.cc stands in for, at their places.

#include "sys/types.h"
#include "sys/systm.h"

void	uvm_init(void);
void	cpu_startup(void);
void	cpu_configure(void);
void	initclocks(void);
void	vfsinit(void);

INIT_STEP(consinit);
INIT_STEP(uvm_init);
INIT_STEP(cpu_startup);
INIT_STEP(cpu_configure);
INIT_STEP(initclocks);
INIT_STEP(vfsinit);
