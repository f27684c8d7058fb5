// Shared set-up of the Orion tests: the SoC as the board start-up leaves
// it, the interrupt controllers, the timer unit, and stand-ins for the
// clock routines of the machine-independent kernel.
#ifndef _TESTS_ARCH_ARM_MARVELL_ORION_TEST_H_
#define _TESTS_ARCH_ARM_MARVELL_ORION_TEST_H_

#include "sys/types.h"
#include "arch/arm/marvell/mvsoctmrvar.h"

enum : uint32_t { ORION_REGBASE = 0xF1000000 };

uint32_t orion_reg(uint32_t off);
void	 orion_set_reg(uint32_t off, uint32_t v);

// Bootstrap, windows and clocks, masks cleared; level IPL_NONE.
void	 orion_test_boot(void);
// The controllers registered and the IRQ entry installed; IRQs enabled.
void	 orion_test_intr(void);
// The same on the Kirkwood (the SheevaPlug's model), in kirkwood_glue.cc.
uint32_t kirkwood_reg(uint32_t off);
void	 kirkwood_test_boot(void);
void	 kirkwood_test_intr(void);
// The timer unit attached as mvsoctmr0.
struct mvsoctmr_softc *orion_test_timer(void);

extern int orion_nhardclock;
extern int orion_hardclock_ipl;
extern uint64_t orion_hardclock_ns[128];
extern struct timecounter *orion_tc;
extern struct sysmon_wdog *orion_wdog;

#endif
