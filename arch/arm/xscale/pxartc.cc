// The PXA2x0's real-time clock as the kernel's time-of-day clock: its
// running count of seconds, or on a PXA27x its calendar ("wristwatch")
// registers, read and written as one pair at the highest level.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/intr.h"
#include "sys/time.h"
#include "lib/libkern/libkern.h"
#include "dev/clock_subr.h"
#include "arch/arm/include/cpufunc.h"
#include "arch/arm/xscale/pxa2x0var.h"

namespace {

enum : bus_size_t {
	RTC_RCNR = 0x00,
	RTC_RDCR = 0x10,
	RTC_RYCR = 0x14,
	// Sixteen bytes cover RTC_RCNR but end just before RTC_RDCR, so the calendar registers need
	// the larger mapping.
	PXARTC_SIZE = 16,
	PXARTC_SIZE_WRISTWATCH = 60,
};
constexpr int PXARTC_FLAG_WRISTWATCH = 1;

struct pxartc_softc {
	device_t	 sc_dev;
	bus_space_tag_t	 sc_iot;
	bus_space_handle_t sc_ioh;
	struct todr_chip_handle sc_todr;
	int		 sc_flags;
};

bool
pxa27x(void)
{
	return (cpu_id() & 0xE000) == 0x4000;
}

// Gives whole seconds only.
int
pxartc_todr_gettime(todr_chip_handle_t tch, struct timeval *tv)
{
	struct pxartc_softc *sc = (struct pxartc_softc *)tch->cookie;
	tv->tv_usec = 0;
	if ((sc->sc_flags & PXARTC_FLAG_WRISTWATCH) == 0) {
		tv->tv_sec = bus_space_read_4(sc->sc_iot, sc->sc_ioh, RTC_RCNR);
		return 0;
	}
	// Blocking interrupts keeps the two reads close together, so that the time and the date are
	// less likely to come from either side of midnight.
	const int s = splhigh();
	const uint32_t dayr = bus_space_read_4(sc->sc_iot, sc->sc_ioh, RTC_RDCR);
	const uint32_t yearr = bus_space_read_4(sc->sc_iot, sc->sc_ioh, RTC_RYCR);
	splx(s);
	struct clock_ymdhms dt = {};
	// Six bits of seconds, six of minutes and five of hours: 0xC8B8 decodes as 56, 34 and 12, or
	// 12:34:56. The weekday and week fields above them are ignored, since the date suffices.
	dt.dt_sec = (uint8_t)(dayr & 0x3F);
	dt.dt_min = (uint8_t)((dayr >> 6) & 0x3F);
	dt.dt_hour = (uint8_t)((dayr >> 12) & 0x1F);
	dt.dt_day = (uint8_t)(yearr & 0x1F);
	dt.dt_mon = (uint8_t)((yearr >> 5) & 0x0F);
	dt.dt_year = (yearr >> 9) & 0xFFF;
	tv->tv_sec = (time_t)clock_ymdhms_to_secs(&dt);
	return 0;
}

// Drops the microseconds. The calendar conversion is done before the level is raised, which keeps
// the blocked stretch down to two writes.
int
pxartc_todr_settime(todr_chip_handle_t tch, struct timeval *tv)
{
	struct pxartc_softc *sc = (struct pxartc_softc *)tch->cookie;
	if ((sc->sc_flags & PXARTC_FLAG_WRISTWATCH) == 0) {
		bus_space_write_4(sc->sc_iot, sc->sc_ioh, RTC_RCNR, (uint32_t)tv->tv_sec);
		return 0;
	}
	struct clock_ymdhms dt;
	clock_secs_to_ymdhms(tv->tv_sec, &dt);
	// The weekday is stored as 1 to 7 from Sunday, and the week of the month counts from 1 with
	// weeks starting on Sunday. Wednesday the 15th has dt_wday 3, so the fields become 4 and (15 +
	// 5 - 3) / 7 + 1 = 3.
	const uint32_t dayr = dt.dt_sec | (uint32_t)dt.dt_min << 6 | (uint32_t)dt.dt_hour << 12 |
	    ((uint32_t)(dt.dt_wday + 1) & 7) << 17 |
	    ((uint32_t)((dt.dt_day + 5 - dt.dt_wday) / 7 + 1) & 7) << 20;
	const uint32_t yearr = dt.dt_day | (uint32_t)dt.dt_mon << 5 |
	    ((uint32_t)dt.dt_year & 0xFFF) << 9;
	const int s = splhigh();
	bus_space_write_4(sc->sc_iot, sc->sc_ioh, RTC_RYCR, yearr);
	bus_space_write_4(sc->sc_iot, sc->sc_ioh, RTC_RDCR, dayr);
	splx(s);
	return 0;
}

int
pxartc_match(device_t, cfdata_t cf, void *aux)
{
	struct pxaip_attach_args *pxa = (struct pxaip_attach_args *)aux;
	if (strcmp(cf->cf_name, pxa->pxa_name) != 0)
		return 0;
	// A size of 0 or -1 counts as unspecified. The default is written back into the attach
	// arguments, where pxartc_attach picks it up.
	if (pxa->pxa_size == 0 || pxa->pxa_size == (bus_size_t)(u_int)-1)
		pxa->pxa_size = pxa27x() ? PXARTC_SIZE_WRISTWATCH : PXARTC_SIZE;
	return 1;
}

void
pxartc_attach(device_t, device_t self, void *aux)
{
	struct pxartc_softc *sc = (struct pxartc_softc *)device_private(self);
	struct pxaip_attach_args *pxa = (struct pxaip_attach_args *)aux;
	sc->sc_dev = self;
	sc->sc_iot = pxa->pxa_iot;
	sc->sc_flags = 0;
	aprint_normal(": Real-time Clock\n");
	// On failure the clock is never registered, so the kernel won't call the handlers with an
	// unmapped handle.
	if (bus_space_map(sc->sc_iot, pxa->pxa_addr, pxa->pxa_size, 0, &sc->sc_ioh) != 0) {
		aprint_error("%s: couldn't map registers\n", device_xname(self));
		return;
	}
	// The mapped size alone selects the calendar mode, so an explicit size of 60 in the
	// configuration selects it too, whatever the CPU.
	if (pxa->pxa_size == PXARTC_SIZE_WRISTWATCH) {
		aprint_normal("%s: using wristwatch register\n", device_xname(self));
		sc->sc_flags |= PXARTC_FLAG_WRISTWATCH;
	}
	memset(&sc->sc_todr, 0, sizeof(sc->sc_todr));
	sc->sc_todr.cookie = sc;
	sc->sc_todr.todr_gettime = pxartc_todr_gettime;
	sc->sc_todr.todr_settime = pxartc_todr_settime;
	// Comes last, because the handlers rely on the cookie, the mapping and the flags.
	todr_attach(&sc->sc_todr);
}

} // namespace

struct cfattach pxartc_ca = {
	"pxartc", {nullptr, nullptr}, sizeof(struct pxartc_softc), DEV_PRIV_SEPARATE,
	pxartc_match, pxartc_attach, nullptr, nullptr, nullptr, nullptr,
};
