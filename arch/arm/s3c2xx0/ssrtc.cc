// The S3C2440's battery-backed clock as the kernel's time-of-day clock:
// its BCD calendar registers, the year counted from 2000.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/time.h"
#include "lib/libkern/libkern.h"
#include "dev/clock_subr.h"
#include "arch/arm/s3c2xx0/s3c2xx0var.h"

namespace {

enum : bus_size_t {
	RTC_BASE = 0x57000000,
	RTC_SIZE = 0x8B,
	RTCCON = 0x40,
	BCDSEC = 0x70,
	BCDMIN = 0x74,
	BCDHOUR = 0x78,
	BCDDATE = 0x7C,
	BCDDAY = 0x80,
	BCDMON = 0x84,
	BCDYEAR = 0x88,
};
constexpr uint8_t RTCCON_RTCEN = 0x1;	// the time registers take writes
// The year register holds two BCD digits, so 2000 to 2099 can be represented.
constexpr int RTC_YEAR_BASE = 2000;

struct ssrtc_softc {
	device_t	 sc_dev;
	bus_space_tag_t	 sc_iot;
	bus_space_handle_t sc_ioh;
	struct todr_chip_handle sc_todr;
};

// Undoes the BCD coding: a register holding 0x59 is returned as 59.
u_int
rtc_read(struct ssrtc_softc *sc, bus_size_t reg)
{
	return bcdtobin(bus_space_read_1(sc->sc_iot, sc->sc_ioh, reg));
}

// The reverse of rtc_read, 59 becoming 0x59. One byte has room for values up to 99.
void
rtc_write(struct ssrtc_softc *sc, bus_size_t reg, u_int v)
{
	bus_space_write_1(sc->sc_iot, sc->sc_ioh, reg, (uint8_t)bintobcd(v));
}

int
ssrtc_todr_gettime(todr_chip_handle_t h, struct timeval *tv)
{
	struct ssrtc_softc *sc = (struct ssrtc_softc *)h->cookie;
	struct clock_ymdhms dt = {};
	dt.dt_sec = (uint8_t)rtc_read(sc, BCDSEC);
	dt.dt_min = (uint8_t)rtc_read(sc, BCDMIN);
	dt.dt_hour = (uint8_t)rtc_read(sc, BCDHOUR);
	dt.dt_day = (uint8_t)rtc_read(sc, BCDDATE);
	dt.dt_wday = (uint8_t)rtc_read(sc, BCDDAY);
	dt.dt_mon = (uint8_t)rtc_read(sc, BCDMON);
	// A register value of 0x24 is read as 24 and gives the year 2024.
	dt.dt_year = (uint16_t)(rtc_read(sc, BCDYEAR) + RTC_YEAR_BASE);
	tv->tv_sec = (time_t)clock_ymdhms_to_secs(&dt);
	// The registers count whole seconds, so there is no fraction to report.
	tv->tv_usec = 0;
	return 0;
}

// Stores whole seconds; the microseconds of tv are dropped.
int
ssrtc_todr_settime(todr_chip_handle_t h, struct timeval *tv)
{
	struct ssrtc_softc *sc = (struct ssrtc_softc *)h->cookie;
	struct clock_ymdhms dt;
	clock_secs_to_ymdhms(tv->tv_sec, &dt);
	// Writing must be enabled before the first time register is touched. The other control bits
	// are kept.
	const uint8_t con = bus_space_read_1(sc->sc_iot, sc->sc_ioh, RTCCON);
	bus_space_write_1(sc->sc_iot, sc->sc_ioh, RTCCON, con | RTCCON_RTCEN);
	rtc_write(sc, BCDSEC, dt.dt_sec);
	rtc_write(sc, BCDMIN, dt.dt_min);
	rtc_write(sc, BCDHOUR, dt.dt_hour);
	rtc_write(sc, BCDDATE, dt.dt_day);
	rtc_write(sc, BCDDAY, dt.dt_wday);
	rtc_write(sc, BCDMON, dt.dt_mon);
	// The base is subtracted before coding: 2024 is stored as 0x24.
	rtc_write(sc, BCDYEAR, (u_int)(dt.dt_year - RTC_YEAR_BASE));
	// Clears just the enable bit again, so the registers stop taking writes once the new time is
	// complete.
	bus_space_write_1(sc->sc_iot, sc->sc_ioh, RTCCON,
	    bus_space_read_1(sc->sc_iot, sc->sc_ioh, RTCCON) & (uint8_t)~RTCCON_RTCEN);
	return 0;
}

int
ssrtc_match(device_t, cfdata_t, void *)
{
	return 1;
}

void
ssrtc_attach(device_t, device_t self, void *aux)
{
	struct ssrtc_softc *sc = (struct ssrtc_softc *)device_private(self);
	const struct s3c2xx0_attach_args *sa = (const struct s3c2xx0_attach_args *)aux;
	sc->sc_dev = self;
	sc->sc_iot = sa->sa_iot;
	// Returning here means that todr_attach is not reached, so the kernel is not given a clock
	// whose registers are unmapped.
	if (bus_space_map(sc->sc_iot, RTC_BASE, RTC_SIZE, 0, &sc->sc_ioh) != 0) {
		aprint_error(": failed to map registers");
		return;
	}
	aprint_normal(": RTC \n");
	// Zeroing first leaves the members not set below null.
	memset(&sc->sc_todr, 0, sizeof(sc->sc_todr));
	// The cookie is how the two callbacks, which receive only the handle, find this softc.
	sc->sc_todr.cookie = sc;
	sc->sc_todr.todr_gettime = ssrtc_todr_gettime;
	sc->sc_todr.todr_settime = ssrtc_todr_settime;
	// Registration comes last, because the kernel may call the callbacks from then on.
	todr_attach(&sc->sc_todr);
}

} // namespace

struct cfattach ssrtc_ca = {
	"ssrtc", {nullptr, nullptr}, sizeof(struct ssrtc_softc), DEV_PRIV_SEPARATE,
	ssrtc_match, ssrtc_attach, nullptr, nullptr, nullptr, nullptr,
};
