#include "sys/types.h"
#include "sys/hw.h"

#include "arch/arm/include/cpu.h"
#include "arch/arm/include/frame.h"
#include "arch/arm/include/intr.h"
#include "arch/arm/marvell/mvsocvar.h"
#include "arch/arm/marvell/mvsoctmrvar.h"
#include "tests/arch/arm/marvell/orion_test.h"
#include "tests/runner/ktest.h"

int hz = 100;
int stathz = 0;

int orion_nhardclock;
int orion_hardclock_ipl = -1;
uint64_t orion_hardclock_ns[128];
struct timecounter *orion_tc;
struct sysmon_wdog *orion_wdog;

void
hardclock(struct clockframe *frame)
{
	KT_EXPECT(frame != nullptr);
	orion_hardclock_ipl = curcpu()->ci_cpl;
	// Ticks after the first 128 get no time stamp but are still counted, so the count may exceed
	// the array's length.
	if (orion_nhardclock < 128)
		orion_hardclock_ns[orion_nhardclock] = hw_clock_ns();
	orion_nhardclock++;
}

void
tc_init(struct timecounter *tc)
{
	orion_tc = tc;
}

int
sysmon_wdog_register(struct sysmon_wdog *smw)
{
	orion_wdog = smw;
	return 0;
}

uint32_t
orion_reg(uint32_t off)
{
	uint32_t v = 0;
	KT_EXPECT_EQ(hw_reg_read(ORION_REGBASE + off, 4, &v), 0);
	return v;
}

void
orion_set_reg(uint32_t off, uint32_t v)
{
	KT_EXPECT_EQ(hw_reg_write(ORION_REGBASE + off, 4, v), 0);
}

void
orion_test_boot(void)
{
	mvsoc_bootstrap(ORION_REGBASE);
	orion_intr_bootstrap();
	nwindow = 8;
	nremap = 2;
	orion_getclks(ORION_REGBASE);
	curcpu()->ci_cpl = IPL_NONE;
}

static void
orion_irq_entry(void *)
{
	static struct trapframe tf;
	mvsoc_irq_handler(&tf);
}

void
orion_test_intr(void)
{
	orion_intr_init();
	hw_set_entry(HW_EXC_IRQ, orion_irq_entry);
	hw_cpsr_set_if(HW_PSR_I, 0);
}

struct mvsoctmr_softc *
orion_test_timer(void)
{
	static struct mvsoctmr_softc sc;
	mvsoctmr_attach_common(&sc, nullptr, "mvsoctmr0", &mvsoc_bs_tag, ORION_REGBASE,
	    0x20300, MVSOCTMR_SIZE);
	return &sc;
}

// The context-switch code of the ARM library refers to it; these tests
// never start an LWP.
struct lwp;
void
lwp_startup(struct lwp *, struct lwp *)
{
	KT_EXPECT(false);
}
