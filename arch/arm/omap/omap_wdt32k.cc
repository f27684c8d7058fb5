// The OMAP2's 32 kHz watchdog: an up-counter at 16,384 Hz that resets the
// board when it overflows. Writes to it are posted: each waits for the
// ones before. Started and stopped by two-word sequences; offered to the
// system monitor; disarmed while the debugger runs and armed with the
// shortest period to reset the board.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/intr.h"
#include "arch/arm/omap/omap2reg.h"
#include "arch/arm/omap/omap2var.h"
#include "arch/arm/omap/omapwdt32kvar.h"

struct omapwdt32k_softc *omapwdt32k_sc;
uint32_t omapwdt_sysconfig;

namespace {

inline uint32_t
wdt_read(struct omapwdt32k_softc *sc, bus_size_t o)
{
	return bus_space_read_4(sc->sc_iot, sc->sc_ioh, o);
}

inline void
wdt_write(struct omapwdt32k_softc *sc, bus_size_t o, uint32_t v)
{
	bus_space_write_4(sc->sc_iot, sc->sc_ioh, o, v);
}

void
omapwdt32k_sync(struct omapwdt32k_softc *sc)
{
	while (wdt_read(sc, OMAP2_WDT_WWPS) & OMAP2_WDT_WWPS_PEND)
		delay(10);
}

void
omapwdt32k_start(struct omapwdt32k_softc *sc)
{
	omapwdt32k_sync(sc);
	wdt_write(sc, OMAP2_WDT_WSPR, OMAP2_WDT_START1);
	omapwdt32k_sync(sc);
	wdt_write(sc, OMAP2_WDT_WSPR, OMAP2_WDT_START2);
}

void
omapwdt32k_stop(struct omapwdt32k_softc *sc)
{
	omapwdt32k_sync(sc);
	wdt_write(sc, OMAP2_WDT_WSPR, OMAP2_WDT_STOP1);
	omapwdt32k_sync(sc);
	wdt_write(sc, OMAP2_WDT_WSPR, OMAP2_WDT_STOP2);
}

void
omapwdt32k_do_set_timeout(struct omapwdt32k_softc *sc)
{
	if (sc->sc_armed)
		omapwdt32k_stop(sc);
	omapwdt32k_sync(sc);
	wdt_write(sc, OMAP2_WDT_WCLR, OMAP2_WDT_WCLR_VAL);
	const u_int period = sc->sc_smw.smw_period;
	const uint32_t load = period == 0 ? 0xffffffffu : 0u - period * OMAP2_WDT_FREQ;
	wdt_write(sc, OMAP2_WDT_WLDR, load);
	wdt_write(sc, OMAP2_WDT_WCRR, load);
	omapwdt32k_sync(sc);
	if (sc->sc_armed)
		omapwdt32k_start(sc);
}

int
obiowdt32k_match(device_t, cfdata_t, void *)
{
	return 1;
}

void
obiowdt32k_attach(device_t, device_t self, void *aux)
{
	struct omapwdt32k_softc *const sc = (struct omapwdt32k_softc *)device_private(self);
	const struct obio_attach_args *obio = (const struct obio_attach_args *)aux;

	sc->sc_dev = self;
	sc->sc_iot = obio->obio_iot;
	sc->sc_smw.smw_name = device_xname(self);
	sc->sc_smw.smw_cookie = sc;
	sc->sc_smw.smw_setmode = omapwdt32k_setmode;
	sc->sc_smw.smw_tickle = omapwdt32k_tickle;
	sc->sc_smw.smw_period = OMAPWDT32K_DEFAULT_PERIOD;
	const bus_size_t size = obio->obio_size == 0 ? (bus_size_t)OMAP2_WDT_SIZE : obio->obio_size;
	if (bus_space_map(sc->sc_iot, obio->obio_addr, size, 0, &sc->sc_ioh) != 0)
		panic("%s: Cannot map registers", device_xname(self));
	const uint32_t rev = wdt_read(sc, OMAP2_WDT_WIDR);
	aprint_normal(": rev %d.%d\n", (int)((rev >> 4) & 0xf), (int)(rev & 0xf));
	if (sysmon_wdog_register(&sc->sc_smw) != 0)
		aprint_error("%s: unable to register with sysmon\n", device_xname(self));
	omapwdt32k_sc = sc;
	omapwdt_sysconfig = wdt_read(sc, OMAP2_WDT_WD_SYSCONFIG) | 1;
	wdt_write(sc, OMAP2_WDT_WD_SYSCONFIG, omapwdt_sysconfig);
}

} // namespace

void
omapwdt32k_set_timeout(u_int period)
{
	struct omapwdt32k_softc *const sc = omapwdt32k_sc;
	if (sc == nullptr)
		return;
	const int s = splhigh();
	if (period != sc->sc_smw.smw_period) {
		sc->sc_smw.smw_period = period;
		omapwdt32k_do_set_timeout(sc);
	}
	splx(s);
}

int
omapwdt32k_enable(int on)
{
	struct omapwdt32k_softc *const sc = omapwdt32k_sc;
	if (sc == nullptr)
		return 0;
	const int s = splhigh();
	const int was = sc->sc_armed ? 1 : 0;
	if ((on != 0) != sc->sc_armed) {
		if (on) {
			omapwdt32k_do_set_timeout(sc);
			omapwdt32k_start(sc);
		} else {
			omapwdt32k_stop(sc);
		}
		sc->sc_armed = on != 0;
	}
	splx(s);
	return was;
}

void
omapwdt32k_reboot(void)
{
	struct omapwdt32k_softc *const sc = omapwdt32k_sc;
	if (sc == nullptr)
		return;
	const int s = splhigh();
	(void)omapwdt32k_enable(0);
	sc->sc_smw.smw_period = 0;
	// The shortest period: one count to the overflow.
	omapwdt32k_do_set_timeout(sc);
	omapwdt32k_start(sc);
	delay(100);
	splx(s);
}

int
omapwdt32k_setmode(struct sysmon_wdog *smw)
{
	struct omapwdt32k_softc *const sc = (struct omapwdt32k_softc *)smw->smw_cookie;

	if ((smw->smw_mode & WDOG_MODE_MASK) == SMW_MODE_DISARMED) {
		(void)omapwdt32k_enable(0);
		return 0;
	}
	if (smw->smw_period == WDOG_PERIOD_DEFAULT)
		smw->smw_period = OMAPWDT32K_DEFAULT_PERIOD;
	const u_int period = smw->smw_period;
	// A longer period's count would wrap the 32-bit load into a short one.
	if (period > OMAPWDT32K_PERIOD_MAX)
		return EINVAL;
	// The record may be the driver's own: set the period through the
	// comparison with a value it cannot equal.
	sc->sc_smw.smw_period = ~period;
	omapwdt32k_set_timeout(period);
	(void)omapwdt32k_enable(1);
	return 0;
}

int
omapwdt32k_tickle(struct sysmon_wdog *smw)
{
	struct omapwdt32k_softc *const sc = (struct omapwdt32k_softc *)smw->smw_cookie;
	const int s = splhigh();
	omapwdt32k_sync(sc);
	wdt_write(sc, OMAP2_WDT_WTGR, ~wdt_read(sc, OMAP2_WDT_WTGR));
	splx(s);
	return 0;
}

struct cfattach obiowdt32k_ca = {
	"obiowdt32k", {nullptr, nullptr}, sizeof(struct omapwdt32k_softc), DEV_PRIV_SEPARATE,
	obiowdt32k_match, obiowdt32k_attach, nullptr, nullptr, nullptr, nullptr,
};
