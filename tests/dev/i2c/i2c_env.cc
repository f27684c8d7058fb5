/*
 * Boots the simulated SoC far enough for I2C tests and turns the TWSI model's status log into
 * text. i2c_boot goes from the time core through the SoC bases, interrupt controller and timers to
 * the TWSI controller, and unmasks IRQs only once these are in place. Later interrupts reach the
 * SoC's dispatcher through irq_entry. i2c_statuses rebuilds one shared buffer, so an earlier
 * result changes with the next call.
 */
#include "sys/types.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/time.h"
#include "sys/timetc.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/frame.h"
#include "arch/arm/include/intr.h"
#include "arch/arm/marvell/mvsocvar.h"
#include "arch/arm/marvell/mvsoctmrvar.h"
#include "dev/marvell/gttwsivar.h"
#include "tests/kern/time/time_env.h"
#include "tests/dev/i2c/i2c_env.h"

struct gttwsi_softc i2c_twsi;

namespace {

enum : bus_addr_t { REGBASE = 0xF1000000 };

void
irq_entry(void *)
{
	static struct trapframe tf;
	mvsoc_irq_handler(&tf);
}

char status_text[512];

} // namespace

void
i2c_boot(void)
{
	time_boot_core();
	mvsoc_bootstrap(REGBASE);
	orion_intr_bootstrap();
	nwindow = 8;
	nremap = 2;
	orion_getclks(REGBASE);
	orion_intr_init();
	hw_set_entry(HW_EXC_IRQ, irq_entry);

	// The SoC's timers give delay and the time counter; no clock
	// interrupt, the idle LWP ticks.
	static struct mvsoctmr_softc tmr;
	mvsoctmr_attach_common(&tmr, nullptr, "mvsoctmr0", &mvsoc_bs_tag, REGBASE, 0x20300,
	    MVSOCTMR_SIZE);
	mvsoctmr_timecounter.tc_frequency = (uint64_t)mvTclk;
	mvsoctmr_timecounter.tc_priv = &tmr;
	tc_init(&mvsoctmr_timecounter);

	bus_space_handle_t ioh;
	(void)bus_space_subregion(&mvsoc_bs_tag, REGBASE, 0x11000, TWSI_SIZE, &ioh);
	gttwsi_attach_common(&i2c_twsi, "gttwsi0", &mvsoc_bs_tag, ioh, 5);
	hw_cpsr_set_if(HW_PSR_I, 0);
	(void)hw_test_hook("twsi.clear", 0);
	time_console_reset();
}

const char *
i2c_statuses(void)
{
	const int64_t n = hw_test_hook("twsi.status", -1);
	int len = 0;
	// A code takes at most three characters, a space and two digits; stopping at 508 leaves room
	// for one more and the terminator.
	for (int64_t i = 0; i < n && len < (int)sizeof(status_text) - 4; i++)
		len += snprintf(status_text + len, sizeof(status_text) - (size_t)len, "%s%02x",
		    i == 0 ? "" : " ", (unsigned)hw_test_hook("twsi.status", i));
	status_text[len] = '\0';
	return status_text;
}

void
i2c_statuses_clear(void)
{
	(void)hw_test_hook("twsi.clear", 0);
}
