// The MC146818-compatible clock chip's time of day, over the register
// access its front end gives: the calendar fields in BCD or binary, the
// year from the front end's base with the century guessed from 1970 on.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "lib/libkern/libkern.h"
#include "dev/ic/mc146818var.h"

namespace {

// Converts a raw register value to binary: with MC146818_BCD set, 0x59 from the chip becomes 59;
// otherwise the value is used as it is. to_chip is the inverse, so both directions depend on the
// same flag.
inline u_int
from_chip(struct mc146818_softc *sc, u_int v)
{
	return (sc->sc_flag & MC146818_BCD) ? bcdtobin(v) : v;
}

inline u_int
to_chip(struct mc146818_softc *sc, u_int v)
{
	return (sc->sc_flag & MC146818_BCD) ? bintobcd(v) : v;
}

// Does nothing when the hook is null, which is how mc146818_attach leaves it; a front end that
// needs write enabling must set todr_setwen after attaching.
inline void
setwen(todr_chip_handle_t h, int on)
{
	if (h->todr_setwen != nullptr)
		(void)h->todr_setwen(h, on);
}

} // namespace

void
mc146818_attach(struct mc146818_softc *sc)
{
	if (sc->sc_mcread == nullptr || sc->sc_mcwrite == nullptr)
		panic("%s: invalid read/write functions", "mc146818_attach");
	aprint_normal(": mc146818 compatible time-of-day clock");
	todr_chip_handle_t h = &sc->sc_handle;
	h->cookie = sc;
	h->todr_gettime = nullptr;
	h->todr_settime = nullptr;
	h->todr_gettime_ymdhms = mc146818_gettime_ymdhms;
	h->todr_settime_ymdhms = mc146818_settime_ymdhms;
	h->todr_setwen = nullptr;
	todr_attach(h);
}

int
mc146818_gettime_ymdhms(todr_chip_handle_t handle, struct clock_ymdhms *dt)
{
	struct mc146818_softc *sc = (struct mc146818_softc *)handle->cookie;
	const int s = splclock();
	// The wait and the field reads run at splclock with access enabled, so each exit, the timeout
	// included, must undo both in reverse order.
	setwen(handle, 1);
	// An update in progress changes the fields under the reader.
	int timeout = 1000000;
	while (sc->sc_mcread(sc, MC_REGA) & MC_REGA_UIP) {
		if (--timeout < 0) {
			printf("%s: timeout\n", "mc146818_gettime_ymdhms");
			setwen(handle, 0);
			splx(s);
			return EBUSY;
		}
	}
	dt->dt_sec = (uint8_t)from_chip(sc, sc->sc_mcread(sc, MC_SEC));
	dt->dt_min = (uint8_t)from_chip(sc, sc->sc_mcread(sc, MC_MIN));
	dt->dt_hour = (uint8_t)from_chip(sc, sc->sc_mcread(sc, MC_HOUR));
	dt->dt_wday = (uint8_t)from_chip(sc, sc->sc_mcread(sc, MC_DOW));
	dt->dt_day = (uint8_t)from_chip(sc, sc->sc_mcread(sc, MC_DOM));
	dt->dt_mon = (uint8_t)from_chip(sc, sc->sc_mcread(sc, MC_MONTH));
	u_int year = from_chip(sc, sc->sc_mcread(sc, MC_YEAR));
	if (sc->sc_getcent != nullptr)
		year += 100 * sc->sc_getcent(sc);
	year += sc->sc_year0;
	// With sc_year0 at 1900 and no century hook, a chip year of 24 gives 1924 and becomes 2024,
	// while 85 stays 1985.
	if (year < 1970 && !(sc->sc_flag & MC146818_NO_CENT_ADJUST))
		year += 100;
	dt->dt_year = (uint16_t)year;
	setwen(handle, 0);
	splx(s);
	return 0;
}

int
mc146818_settime_ymdhms(todr_chip_handle_t handle, struct clock_ymdhms *dt)
{
	struct mc146818_softc *sc = (struct mc146818_softc *)handle->cookie;
	const int s = splclock();
	setwen(handle, 1);
	// Setting SET holds off the chip's own updates while the fields are written one by one; the
	// read-modify-write keeps the other bits of register B.
	sc->sc_mcwrite(sc, MC_REGB, sc->sc_mcread(sc, MC_REGB) | MC_REGB_SET);
	sc->sc_mcwrite(sc, MC_SEC, to_chip(sc, dt->dt_sec));
	sc->sc_mcwrite(sc, MC_MIN, to_chip(sc, dt->dt_min));
	sc->sc_mcwrite(sc, MC_HOUR, to_chip(sc, dt->dt_hour));
	sc->sc_mcwrite(sc, MC_DOW, to_chip(sc, dt->dt_wday));
	sc->sc_mcwrite(sc, MC_DOM, to_chip(sc, dt->dt_day));
	sc->sc_mcwrite(sc, MC_MONTH, to_chip(sc, dt->dt_mon));
	// With sc_year0 at 1900, 2024 gives 124. A century hook is handed 1 and leaves 24; without
	// one, the adjustment below subtracts 100 and also leaves 24.
	u_int year = dt->dt_year - sc->sc_year0;
	if (sc->sc_setcent != nullptr) {
		sc->sc_setcent(sc, year / 100);
		year %= 100;
	}
	if (year >= 100 && !(sc->sc_flag & MC146818_NO_CENT_ADJUST))
		year -= 100;
	sc->sc_mcwrite(sc, MC_YEAR, to_chip(sc, year));
	sc->sc_mcwrite(sc, MC_REGB, sc->sc_mcread(sc, MC_REGB) & ~MC_REGB_SET);
	setwen(handle, 0);
	splx(s);
	return 0;
}
