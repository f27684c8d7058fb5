// The power manager's count (65536 ticks a second, 20 bits, so at most
// 15 s) armed for a full reset: the watchdog's and the board's reset, a
// few ticks from now.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/broadcom/bcm2835reg.h"
#include "arch/arm/broadcom/bcm2835var.h"
#include "arch/arm/broadcom/bcm2835_unitsvar.h"

struct bcmpm_softc *bcm2835pm_sc;

namespace {

void
pm_set_timeout(bus_space_tag_t iot, bus_space_handle_t ioh, uint32_t ticks)
{
	const uint32_t rstc = bus_space_read_4(iot, ioh, BCM2835_PM_RSTC);
	bus_space_write_4(iot, ioh, BCM2835_PM_WDOG,
	    BCM2835_PM_PASSWD | (ticks & BCM2835_PM_WDOG_TIMEMASK));
	bus_space_write_4(iot, ioh, BCM2835_PM_RSTC,
	    (rstc & 0xA5FFFFCFu) | BCM2835_PM_PASSWD | BCM2835_PM_RSTC_FULL_RESET);
}

} // namespace

void
bcmpm_set_timeout(struct bcmpm_softc *sc, uint32_t ticks)
{
	pm_set_timeout(sc->sc_iot, sc->sc_ioh, ticks);
}

void
bcm2835_system_reset(void)
{
	// Before the unit attaches, through the start-up mapping of the window.
	if (bcm2835pm_sc != nullptr)
		bcmpm_set_timeout(bcm2835pm_sc, 10);
	else
		pm_set_timeout(&bcm2835_bs_tag, BCM2835_IOPHYSTOVIRT(BCM2835_PM_BASE), 10);
	// The watchdog fires while the counter runs on.
	for (;;)
		(void)bus_space_read_4(&bcm2835_bs_tag, BCM2835_IOPHYSTOVIRT(BCM2835_STIMER_BASE),
		    BCM2835_STIMER_CLO);
}
