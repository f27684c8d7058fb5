// The Marvell SoC's real-time clock: time and date as BCD words, read as a
// pair and read again when the seconds show a minute may have turned
// between the two reads.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "dev/clock_subr.h"
#include "arch/arm/marvell/mvsocvar.h"

namespace {

enum : bus_size_t {
	MVSOCRTC_SIZE = 24,
	MVSOCRTC_TIME = 0x00,
	MVSOCRTC_DATE = 0x04,
};

} // namespace

// Fields are BCD, one per byte: time 0x00235958 gives 23:59:58. The weekday is not decoded, and
// dt_wday is left untouched.
int
mvsocrtc_todr_gettime(todr_chip_handle_t ch, struct clock_ymdhms *dt)
{
	struct mvsocrtc_softc *sc = (struct mvsocrtc_softc *)ch->cookie;
	uint32_t date = bus_space_read_4(sc->sc_iot, sc->sc_ioh, MVSOCRTC_DATE);
	uint32_t time = bus_space_read_4(sc->sc_iot, sc->sc_ioh, MVSOCRTC_TIME);
	// The date is read first, so midnight may pass before the time is read, pairing the old date
	// with 00:00:00. Nonzero seconds show that no minute has just begun, and the first pair
	// stands.
	if ((time & 0x7f) == 0) {
		date = bus_space_read_4(sc->sc_iot, sc->sc_ioh, MVSOCRTC_DATE);
		time = bus_space_read_4(sc->sc_iot, sc->sc_ioh, MVSOCRTC_TIME);
	}
	// The chip holds two year digits: 0x24 gives 2024.
	dt->dt_year = (uint16_t)(bcdtobin((date >> 16) & 0xff) + 2000);
	dt->dt_mon = (uint8_t)bcdtobin((date >> 8) & 0x3f);
	dt->dt_day = (uint8_t)bcdtobin(date & 0x3f);
	dt->dt_hour = (uint8_t)bcdtobin((time >> 16) & 0x3f);
	dt->dt_min = (uint8_t)bcdtobin((time >> 8) & 0x7f);
	dt->dt_sec = (uint8_t)bcdtobin(time & 0x7f);
	return 0;
}

int
mvsocrtc_todr_settime(todr_chip_handle_t ch, struct clock_ymdhms *dt)
{
	struct mvsocrtc_softc *sc = (struct mvsocrtc_softc *)ch->cookie;
	// Seconds take the low byte, then minutes, hours and the weekday: 23:59:58 on weekday 3 is
	// 0x03235958.
	uint32_t time = bintobcd(dt->dt_sec) | bintobcd(dt->dt_min) << 8 |
	    bintobcd(dt->dt_hour) << 16 | bintobcd(dt->dt_wday) << 24;
	// Only the last two year digits are stored and reading adds 2000, so years 2000 to 2099
	// survive the round trip.
	uint32_t date = bintobcd(dt->dt_day) | bintobcd(dt->dt_mon) << 8 |
	    bintobcd(dt->dt_year % 100) << 16;
	bus_space_write_4(sc->sc_iot, sc->sc_ioh, MVSOCRTC_TIME, time);
	bus_space_write_4(sc->sc_iot, sc->sc_ioh, MVSOCRTC_DATE, date);
	return 0;
}

static int
mvsocrtc_match(device_t parent, cfdata_t match, void *aux)
{
	return mvsoc_match_unit(match->cf_name, (struct mvsoc_attach_args *)aux, MVSOCRTC_SIZE);
}

static void
mvsocrtc_attach(device_t parent, device_t self, void *aux)
{
	struct mvsocrtc_softc *sc = (struct mvsocrtc_softc *)device_private(self);
	struct mvsoc_attach_args *mva = (struct mvsoc_attach_args *)aux;

	aprint_naive("\n");
	aprint_normal(": Marvell SoC Real Time Clock\n");
	sc->sc_dev = self;
	sc->sc_iot = mva->mva_iot;
	if (bus_space_subregion(mva->mva_iot, mva->mva_ioh, mva->mva_offset, mva->mva_size,
	    &sc->sc_ioh) != 0) {
		aprint_error_dev(self, "failed to subregion register space\n");
		return;
	}
	// The clock routines get the softc back through this cookie.
	sc->sc_todr.cookie = sc;
	sc->sc_todr.bus_cookie = nullptr;
	sc->sc_todr.todr_gettime = nullptr;
	sc->sc_todr.todr_settime = nullptr;
	// Only the calendar forms are supplied, since the chip keeps separate date fields, not a count
	// of seconds.
	sc->sc_todr.todr_gettime_ymdhms = mvsocrtc_todr_gettime;
	sc->sc_todr.todr_settime_ymdhms = mvsocrtc_todr_settime;
	sc->sc_todr.todr_setwen = nullptr;
	// Comes last, once the handle is filled in and the registers are mapped.
	todr_attach(&sc->sc_todr);
}

struct cfattach mvsocrtc_ca = {
	"mvsocrtc", {nullptr, nullptr}, sizeof(struct mvsocrtc_softc), DEV_PRIV_SEPARATE,
	mvsocrtc_match, mvsocrtc_attach, nullptr, nullptr, nullptr, nullptr,
};
