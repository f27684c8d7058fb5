// The IQ80321's clock start: the i80321 timers' tick and time counter, and
// the performance monitor's overflow interrupt beside the tick.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/intr.h"
#include "sys/timetc.h"
#include "sys/timevar.h"
#include "arch/arm/xscale/i80321_intr.h"
#include "arch/arm/xscale/i80321_timer.h"
#include "arch/arm/xscale/xscale_pmc.h"

namespace {

enum : uint32_t {
	TMR_TMR0 = 0,
	TMR_TMR1 = 1,
	TMR_TCR0 = 2,
	TMR_TCR1 = 3,
	TMR_TRR0 = 4,
	TMR_TRR1 = 5,
	TMR_TISR = 6,
};

inline void
tmr_write(uint32_t reg, uint32_t v)
{
	(void)hw_cp_write(6, reg, 0, 1, 0, v);
}

void *pmu_ih;

} // namespace

void
cpu_initclocks(void)
{
	if (hz < 50 || COUNTS_PER_SEC % hz != 0) {
		aprint_error("Cannot get %d Hz clock; using 100 Hz\n", hz);
		hz = 100;
	}
	if (stathz != 0) {
		aprint_error("Cannot get %d Hz statclock\n", stathz);
		stathz = 0;
	}
	if (profhz != 0) {
		aprint_error("Cannot get %d Hz profclock\n", profhz);
		profhz = 0;
	}
	aprint_normal("clock: hz=%d stathz=%d profhz=%d\n", hz, stathz, profhz);

	const uint32_t s = hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, HW_PSR_I | HW_PSR_F);
	clock_ih = i80321_intr_establish(ICU_IRQ_TMR0, IPL_CLOCK, clockhandler, nullptr);
	pmu_ih = i80321_intr_establish(ICU_IRQ_PMU, IPL_HIGH, xscale_pmc_dispatch, nullptr);
	if (clock_ih == nullptr || pmu_ih == nullptr)
		panic("cpu_initclocks: unable to register timer interrupt");
	tmr_write(TMR_TMR0, 0);
	tmr_write(TMR_TISR, TISR_TMR0);
	counts_per_hz = COUNTS_PER_SEC / (uint32_t)hz;
	tmr_write(TMR_TRR0, counts_per_hz);
	tmr_write(TMR_TCR0, counts_per_hz);
	tmr_write(TMR_TMR0, TMRx_ENABLE | TMRx_RELOAD);
	hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, s);

	tmr_write(TMR_TRR1, 0xffffffff);
	tmr_write(TMR_TCR1, 0xffffffff);
	tmr_write(TMR_TMR1, TMRx_ENABLE | TMRx_RELOAD);
	tmr_write(TMR_TRR1, 0xffffffff);
	tc_init(&tmr1_tc);
}
