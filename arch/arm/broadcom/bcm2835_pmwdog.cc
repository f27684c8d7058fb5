// The power manager as the system watchdog: armed for a full reset when
// its count runs out, re-armed by each tickle.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/broadcom/bcm2835reg.h"
#include "arch/arm/broadcom/bcm2835var.h"
#include "arch/arm/broadcom/bcm2835_unitsvar.h"

// Restarts the countdown from the full period, turning seconds into ticks. At 65536 ticks a second
// 15 s is 983040, which fits in 20 bits; 16 s would be 1048576, or 2^20, which a 20-bit mask cuts
// to 0. So the period must have been through bcmpm_wdog_setmode first.
int
bcmpm_wdog_tickle(struct sysmon_wdog *smw)
{
	struct bcmpm_softc *sc = (struct bcmpm_softc *)smw->smw_cookie;
	bcmpm_set_timeout(sc, smw->smw_period * BCM2835_PM_WDOG_TICKS);
	return 0;
}

// Disarming writes the control register at once and leaves the period alone. Any other mode
// settles the period and then arms through a first tickle: the default becomes 15 s, and a longer
// period gets EINVAL with the hardware untouched.
int
bcmpm_wdog_setmode(struct sysmon_wdog *smw)
{
	struct bcmpm_softc *sc = (struct bcmpm_softc *)smw->smw_cookie;
	if ((smw->smw_mode & WDOG_MODE_MASK) == SMW_MODE_DISARMED) {
		bus_space_write_4(sc->sc_iot, sc->sc_ioh, BCM2835_PM_RSTC,
		    BCM2835_PM_PASSWD | BCM2835_PM_RSTC_DISARM);
		return 0;
	}
	if (smw->smw_period == WDOG_PERIOD_DEFAULT)
		smw->smw_period = BCMPM_WDOG_PERIOD;
	else if (smw->smw_period > BCMPM_WDOG_PERIOD)
		return EINVAL;
	return bcmpm_wdog_tickle(smw);
}

// Needs sc_iot and sc_ioh set already: once the softc is in bcm2835pm_sc, bcm2835_system_reset
// uses this mapping. The first unit keeps that place.
void
bcmpm_init(struct bcmpm_softc *sc, const char *name)
{
	if (bcm2835pm_sc == nullptr)
		bcm2835pm_sc = sc;
	sc->sc_smw.smw_name = name;
	sc->sc_smw.smw_cookie = sc;
	sc->sc_smw.smw_setmode = bcmpm_wdog_setmode;
	sc->sc_smw.smw_tickle = bcmpm_wdog_tickle;
	sc->sc_smw.smw_period = BCMPM_WDOG_PERIOD;
}

namespace {

int
bcmpm_match(device_t, cfdata_t, void *aux)
{
	const struct amba_attach_args *aaa = (const struct amba_attach_args *)aux;
	return strcmp(aaa->aaa_name, "bcmpm") == 0;
}

void
bcmpm_attach(device_t, device_t self, void *aux)
{
	struct bcmpm_softc *sc = (struct bcmpm_softc *)device_private(self);
	const struct amba_attach_args *aaa = (const struct amba_attach_args *)aux;

	aprint_naive(": Power management, Reset and Watchdog controller\n");
	aprint_normal(": Power management, Reset and Watchdog controller\n");
	sc->sc_dev = self;
	sc->sc_iot = aaa->aaa_iot;
	if (bus_space_map(sc->sc_iot, aaa->aaa_addr, BCM2835_PM_SIZE, 0, &sc->sc_ioh) != 0) {
		aprint_error_dev(self, "unable to map device\n");
		return;
	}
	bcmpm_init(sc, device_xname(self));
	if (sysmon_wdog_register(&sc->sc_smw) != 0)
		aprint_error_dev(self, "couldn't register watchdog\n");
}

} // namespace

struct cfattach bcmpm_ca = {
	"bcmpm", {nullptr, nullptr}, sizeof(struct bcmpm_softc), DEV_PRIV_SEPARATE,
	bcmpm_match, bcmpm_attach, nullptr, nullptr, nullptr, nullptr,
};
