// The i80321's watchdog timer (coprocessor 6, CRm 1, register 7): the two
// keys written in order start it or reload it; nothing stops it.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/device.h"
#include "sys/hw.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/xscale/i80321var.h"
#include "arch/arm/xscale/iopwdogvar.h"

namespace {

// Registers a watchdog with sysmon and drives it from two callbacks, which both write the same key
// pair. Attaching leaves the timer untouched; it starts when a mode other than disarmed is set,
// and sc_armed records that from then on.
enum : uint32_t {
	WDTCR_ENABLE1 = 0x1E1E1E1E,
	WDTCR_ENABLE2 = 0xE1E1E1E1,
};

void
iopwdog_reload(void)
{
	(void)hw_cp_write(6, 7, 0, 1, 0, WDTCR_ENABLE1);
	(void)hw_cp_write(6, 7, 0, 1, 0, WDTCR_ENABLE2);
}

int
iopwdog_match(device_t, cfdata_t cf, void *aux)
{
	const struct iopxs_attach_args *ia = (const struct iopxs_attach_args *)aux;
	return strcmp(cf->cf_name, ia->ia_name) == 0;
}

void
iopwdog_attach(device_t, device_t self, void *)
{
	struct iopwdog_softc *sc = (struct iopwdog_softc *)device_private(self);

	sc->sc_dev = self;
	// This is the one period on offer; setmode refuses any other.
	sc->sc_period = IOPWDOG_PERIOD;
	aprint_naive(": Watchdog timer\n");
	aprint_normal(": %d second period\n", sc->sc_period);

	sc->sc_smw.smw_name = device_xname(self);
	sc->sc_smw.smw_cookie = sc;
	sc->sc_smw.smw_setmode = iopwdog_setmode;
	sc->sc_smw.smw_tickle = iopwdog_tickle;
	sc->sc_smw.smw_period = sc->sc_period;
	if (sysmon_wdog_register(&sc->sc_smw) != 0)
		aprint_error_dev(self, "unable to register with sysmon\n");
}

} // namespace

// The hardware cannot be stopped: a disarm is refused once armed.
int
iopwdog_setmode(struct sysmon_wdog *smw)
{
	struct iopwdog_softc *sc = (struct iopwdog_softc *)smw->smw_cookie;

	// Before the first arming nothing is running, so a disarm succeeds trivially.
	if ((smw->smw_mode & WDOG_MODE_MASK) == SMW_MODE_DISARMED)
		return sc->sc_armed ? EOPNOTSUPP : 0;
	// The default is replaced in the caller's structure, so sysmon sees the real period.
	if (smw->smw_period == WDOG_PERIOD_DEFAULT)
		smw->smw_period = sc->sc_period;
	else if (smw->smw_period != sc->sc_period)
		return EOPNOTSUPP;
	sc->sc_armed = 1;
	iopwdog_reload();
	return 0;
}

// The keys go out by coprocessor write, so no softc is needed. They would also start an idle
// timer, so this belongs after arming.
int
iopwdog_tickle(struct sysmon_wdog *)
{
	iopwdog_reload();
	return 0;
}

struct cfattach iopwdog_ca = {
	"iopwdog", {nullptr, nullptr}, sizeof(struct iopwdog_softc), DEV_PRIV_SEPARATE,
	iopwdog_match, iopwdog_attach, nullptr, nullptr, nullptr, nullptr,
};
