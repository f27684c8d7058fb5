// The board's cpu_initclocks: before autoconfiguration attaches the SoC
// and its timers, it starts the interrupt controllers and the CPU timer
// itself, then the SoC timer's clock.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "arch/arm/marvell/mvsocvar.h"
#include "arch/arm/marvell/mvsoctmrvar.h"
#include "arch/brimos/de2120/de2120var.h"

void	arm_irq_init(void);

void
cpu_initclocks(void)
{
	static struct mvsoctmr_softc sc;

	// Autoconfiguration has started the controllers and attached the
	// timer when the image holds it.
	if (mvsoctmr_sc == nullptr) {
		(*mvsoc_intr_init)();
		aprint_normal("mvsoctmr0 at mvsoc0");
		mvsoctmr_attach_common(&sc, nullptr, "mvsoctmr0", &mvsoc_bs_tag, DE2120_REGBASE,
		    0x20300, MVSOCTMR_SIZE);
	}
	arm_irq_init();
	mvsoctmr_initclocks();
	hw_cpsr_set_if(HW_PSR_I, 0);
}
