// The board's reset: the power manager's watchdog, armed for a full reset
// a few ticks from now.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/bus.h"
#include "arch/arm/broadcom/bcm2835reg.h"
#include "arch/arm/broadcom/bcm2835var.h"

void
bcm2835_system_reset(void)
{
	const bus_space_tag_t iot = &bcm2835_bs_tag;
	const bus_space_handle_t ioh = BCM2835_IOPHYSTOVIRT(BCM2835_PM_BASE);

	bus_space_write_4(iot, ioh, BCM2835_PM_WDOG, BCM2835_PM_PASSWD | 10);
	bus_space_write_4(iot, ioh, BCM2835_PM_RSTC, BCM2835_PM_PASSWD |
	    (bus_space_read_4(iot, ioh, BCM2835_PM_RSTC) & ~BCM2835_PM_RSTC_CONFIGMASK) |
	    BCM2835_PM_RSTC_FULL_RESET);
	// The watchdog fires while the counter runs on.
	for (;;)
		(void)bus_space_read_4(iot, BCM2835_IOPHYSTOVIRT(BCM2835_STIMER_BASE),
		    BCM2835_STIMER_CLO);
}
