// The PL030 real-time clock on the Integrator's system bus: a running
// count of seconds, read at 0x00 and loaded at 0x0c, as the kernel's
// time-of-day clock.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/time.h"
#include "dev/clock_subr.h"
#include "arch/arm/ifpga/ifpgavar.h"

namespace {

// Attachment maps the registers, points a time-of-day handle's cookie back at the softc and
// registers that handle. The two callbacks then recover the softc from the cookie and make one
// 32-bit access each. No time is cached in the softc, so each read goes to the device.
enum : bus_size_t { RTC_DR = 0x00, RTC_LR = 0x0c, PLRTC_SIZE = 0x14 };

struct plrtc_softc {
	device_t	 sc_dev;
	bus_space_tag_t	 sc_iot;
	bus_space_handle_t sc_ioh;
	struct todr_chip_handle sc_todr;
};

int
plrtc_gettime(todr_chip_handle_t tch, struct timeval *tv)
{
	struct plrtc_softc *sc = (struct plrtc_softc *)tch->cookie;
	tv->tv_sec = bus_space_read_4(sc->sc_iot, sc->sc_ioh, RTC_DR);
	tv->tv_usec = 0;
	return 0;
}

int
plrtc_settime(todr_chip_handle_t tch, struct timeval *tv)
{
	struct plrtc_softc *sc = (struct plrtc_softc *)tch->cookie;
	// Whole seconds only, cut to 32 bits: setting 100.9 s loads 100, and tv_usec is dropped.
	bus_space_write_4(sc->sc_iot, sc->sc_ioh, RTC_LR, (uint32_t)tv->tv_sec);
	return 0;
}

int
plrtc_probe(device_t, cfdata_t, void *)
{
	return 1;
}

void
plrtc_attach(device_t, device_t self, void *aux)
{
	struct plrtc_softc *sc = (struct plrtc_softc *)device_private(self);
	const struct ifpga_attach_args *ifa = (const struct ifpga_attach_args *)aux;

	sc->sc_dev = self;
	sc->sc_iot = ifa->ifa_iot;
	// A failed mapping returns before todr_attach, so no clock is registered without a usable
	// sc_ioh.
	if (bus_space_map(sc->sc_iot, ifa->ifa_addr, PLRTC_SIZE, 0, &sc->sc_ioh) != 0) {
		printf("%s: unable to map device\n", device_xname(self));
		return;
	}
	memset(&sc->sc_todr, 0, sizeof(sc->sc_todr));
	sc->sc_todr.cookie = sc;
	sc->sc_todr.todr_gettime = plrtc_gettime;
	sc->sc_todr.todr_settime = plrtc_settime;
	// Registered last, since the callbacks need the cookie, tag and mapping already in place.
	todr_attach(&sc->sc_todr);
	printf("\n");
}

} // namespace

struct cfattach plrtc_ca = {
	"plrtc", {nullptr, nullptr}, sizeof(struct plrtc_softc), DEV_PRIV_SEPARATE,
	plrtc_probe, plrtc_attach, nullptr, nullptr, nullptr, nullptr,
};
