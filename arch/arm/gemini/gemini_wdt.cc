// The Gemini's watchdog: a 32-bit count at 25 MHz that resets the system
// when it runs out. Offered to the system monitor; disarmed at attachment
// (a loader may have left it running) and while the debugger runs.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/intr.h"
#include "arch/arm/gemini/geminireg.h"
#include "arch/arm/gemini/geminivar.h"
#include "arch/arm/gemini/geminiwdtvar.h"

struct geminiwdt_softc *geminiwdt_sc;

namespace {

inline uint32_t
wdt_read(struct geminiwdt_softc *sc, bus_size_t o)
{
	return bus_space_read_4(sc->sc_iot, sc->sc_ioh, o);
}

inline void
wdt_write(struct geminiwdt_softc *sc, bus_size_t o, uint32_t v)
{
	bus_space_write_4(sc->sc_iot, sc->sc_ioh, o, v);
}

void
geminiwdt_start(struct geminiwdt_softc *sc)
{
	wdt_write(sc, GEMINI_WDT_WDCR, wdt_read(sc, GEMINI_WDT_WDCR) | WDCR_ENABLE | WDCR_SYSRESET);
}

void
geminiwdt_stop(struct geminiwdt_softc *sc)
{
	wdt_write(sc, GEMINI_WDT_WDCR, wdt_read(sc, GEMINI_WDT_WDCR) & ~0xfu);
	wdt_write(sc, GEMINI_WDT_WDCLEAR, 1);
}

void
geminiwdt_do_set_timeout(struct geminiwdt_softc *sc)
{
	if (sc->sc_armed)
		geminiwdt_stop(sc);
	// Periods that do not fit are refused before they get here.
	const uint32_t load = sc->sc_smw.smw_period == 0 ? (uint32_t)WDT_DEFAULT_LOAD :
	    sc->sc_smw.smw_period * GEMINI_WDT_CLOCK_FREQ;
	wdt_write(sc, GEMINI_WDT_WDLOAD, load);
	wdt_write(sc, GEMINI_WDT_WDRESTART, WDT_RESTART_VALUE);
	wdt_write(sc, GEMINI_WDT_WDCR, wdt_read(sc, GEMINI_WDT_WDCR) & ~WDCR_CLOCK_SEL);
	if (sc->sc_armed)
		geminiwdt_start(sc);
}

int
geminiwdt_match(device_t, cfdata_t, void *aux)
{
	const struct obio_attach_args *obio = (const struct obio_attach_args *)aux;

	if (obio->obio_addr == (bus_addr_t)-1)
		panic("geminiwdt must have addr specified in config.");
	return obio->obio_addr == GEMINI_WATCHDOG_BASE;
}

void
geminiwdt_attach(device_t, device_t self, void *aux)
{
	struct geminiwdt_softc *const sc = (struct geminiwdt_softc *)device_private(self);
	const struct obio_attach_args *obio = (const struct obio_attach_args *)aux;

	sc->sc_dev = self;
	sc->sc_addr = obio->obio_addr;
	sc->sc_size = obio->obio_size == 0 ? GEMINI_WDT_SIZE : obio->obio_size;
	sc->sc_iot = obio->obio_iot;
	sc->sc_smw.smw_name = device_xname(self);
	sc->sc_smw.smw_cookie = sc;
	sc->sc_smw.smw_setmode = geminiwdt_setmode;
	sc->sc_smw.smw_tickle = geminiwdt_tickle;
	sc->sc_smw.smw_period = 0;
	if (bus_space_map(sc->sc_iot, sc->sc_addr, sc->sc_size, 0, &sc->sc_ioh) != 0)
		panic("%s: Cannot map registers", device_xname(self));

	// Whatever the loader left running stops here.
	sc->sc_armed = true;
	geminiwdt_sc = sc;
	(void)geminiwdt_enable(0);

	if (sysmon_wdog_register(&sc->sc_smw) != 0) {
		geminiwdt_sc = nullptr;
		aprint_error_dev(self, "unable to register with sysmon\n");
	}
	aprint_normal("\n");
}

} // namespace

void
geminiwdt_set_timeout(u_int period)
{
	struct geminiwdt_softc *const sc = geminiwdt_sc;
	const int s = splhigh();
	if (period != sc->sc_smw.smw_period) {
		sc->sc_smw.smw_period = period;
		geminiwdt_do_set_timeout(sc);
	}
	splx(s);
}

int
geminiwdt_enable(int on)
{
	struct geminiwdt_softc *const sc = geminiwdt_sc;
	if (sc == nullptr)
		return 0;
	const int s = splhigh();
	const int was = sc->sc_armed ? 1 : 0;
	if ((on != 0) != sc->sc_armed) {
		if (on) {
			sc->sc_armed = true;
			geminiwdt_do_set_timeout(sc);
			geminiwdt_start(sc);
		} else {
			geminiwdt_stop(sc);
			sc->sc_armed = false;
		}
	}
	splx(s);
	return was;
}

bool
geminiwdt_present(void)
{
	return geminiwdt_sc != nullptr;
}

int
geminiwdt_setmode(struct sysmon_wdog *smw)
{
	struct geminiwdt_softc *const sc = (struct geminiwdt_softc *)smw->smw_cookie;

	if ((smw->smw_mode & WDOG_MODE_MASK) == SMW_MODE_DISARMED) {
		(void)geminiwdt_enable(0);
		return 0;
	}
	// A longer period's count would wrap the 32-bit load into a short one.
	if (smw->smw_period != WDOG_PERIOD_DEFAULT && smw->smw_period > GEMINIWDT_PERIOD_MAX)
		return EINVAL;
	if (smw->smw_period == WDOG_PERIOD_DEFAULT)
		smw->smw_period = 0;
	const u_int period = smw->smw_period;
	// The record already holds the new period: set it through the
	// comparison with a value it cannot equal.
	sc->sc_smw.smw_period = ~period;
	geminiwdt_set_timeout(period);
	(void)geminiwdt_enable(1);
	return 0;
}

int
geminiwdt_tickle(struct sysmon_wdog *smw)
{
	struct geminiwdt_softc *const sc = (struct geminiwdt_softc *)smw->smw_cookie;
	const int s = splhigh();
	wdt_write(sc, GEMINI_WDT_WDRESTART, WDT_RESTART_VALUE);
	splx(s);
	return 0;
}

struct cfattach obiowdt_ca = {
	"obiowdt", {nullptr, nullptr}, sizeof(struct geminiwdt_softc), DEV_PRIV_SEPARATE,
	geminiwdt_match, geminiwdt_attach, nullptr, nullptr, nullptr, nullptr,
};
