// The IQ80321's clock start beside the i80321 timers' own: the performance
// monitor's overflow interrupt.

#include "sys/types.h"
#include "sys/intr.h"
#include "arch/arm/xscale/i80321_intr.h"
#include "arch/arm/xscale/i80321_timer.h"
#include "arch/arm/xscale/xscale_pmc.h"
#include "arch/brimos/iq80321/iq80321var.h"

namespace {

void *pmu_ih;

} // namespace

int
iq80321_initclocks(void)
{
	pmu_ih = i80321_intr_establish(ICU_IRQ_PMU, IPL_HIGH, xscale_pmc_dispatch, nullptr);
	return pmu_ih == nullptr;
}
