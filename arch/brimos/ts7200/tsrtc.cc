// The TS-7200's optional clock chip, an MC146818 behind two byte-wide PLD
// ports (register index, data). It is only there when its seconds move.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "dev/ic/mc146818var.h"
#include "arch/brimos/ts7200/ts7200var.h"

namespace {

struct tsrtc_softc {
	struct mc146818_softc sc_mc;
	bus_space_tag_t	 sc_iot;
	bus_space_handle_t sc_idxh, sc_datah;
};

u_int
tsrtc_read(struct mc146818_softc *mc, u_int reg)
{
	struct tsrtc_softc *sc = (struct tsrtc_softc *)mc;
	bus_space_write_1(sc->sc_iot, sc->sc_idxh, 0, (uint8_t)reg);
	return bus_space_read_1(sc->sc_iot, sc->sc_datah, 0);
}

void
tsrtc_write(struct mc146818_softc *mc, u_int reg, u_int v)
{
	struct tsrtc_softc *sc = (struct tsrtc_softc *)mc;
	bus_space_write_1(sc->sc_iot, sc->sc_idxh, 0, (uint8_t)reg);
	bus_space_write_1(sc->sc_iot, sc->sc_datah, 0, (uint8_t)v);
}

// The probe's answer once it found the chip (or -1: try again later).
int tsrtc_found = -1;

int
tsrtc_match(device_t, cfdata_t, void *aux)
{
	if (tsrtc_found != -1)
		return tsrtc_found;
	const bus_space_tag_t iot = *(bus_space_tag_t *)aux;
	bus_space_handle_t idx, data;
	if (bus_space_map(iot, TS7200_RTC_INDEX, 1, 0, &idx) != 0)
		return 0;
	if (bus_space_map(iot, TS7200_RTC_DATA, 1, 0, &data) != 0) {
		bus_space_unmap(iot, idx, 1);
		return 0;
	}
	auto seconds = [&] {
		bus_space_write_1(iot, idx, 0, MC_SEC);
		return bcdtobin(bus_space_read_1(iot, data, 0));
	};
	const u_int t1 = seconds();
	if (t1 < 60) {
		delay(1100000);
		const u_int t2 = seconds();
		if (t2 <= 59 && (t2 == (t1 + 1) % 60 || t2 == (t1 + 2) % 60))
			tsrtc_found = 1;
	}
	bus_space_unmap(iot, data, 1);
	bus_space_unmap(iot, idx, 1);
	return tsrtc_found == -1 ? 0 : tsrtc_found;
}

void
tsrtc_attach(device_t, device_t self, void *aux)
{
	struct tsrtc_softc *sc = (struct tsrtc_softc *)device_private(self);
	sc->sc_iot = *(bus_space_tag_t *)aux;
	if (bus_space_map(sc->sc_iot, TS7200_RTC_INDEX, 1, 0, &sc->sc_idxh) != 0 ||
	    bus_space_map(sc->sc_iot, TS7200_RTC_DATA, 1, 0, &sc->sc_datah) != 0)
		panic("tsrtc_attach: couldn't map clock I/O space");
	struct mc146818_softc *mc = &sc->sc_mc;
	mc->sc_dev = self;
	mc->sc_year0 = 2000;
	mc->sc_flag = MC146818_BCD;
	mc->sc_mcread = tsrtc_read;
	mc->sc_mcwrite = tsrtc_write;
	mc146818_attach(mc);
	aprint_normal("\n");
	tsrtc_write(mc, MC_REGB, MC_REGB_24HR);
}

} // namespace

struct cfattach tsrtc_ca = {
	"tsrtc", {nullptr, nullptr}, sizeof(struct tsrtc_softc), DEV_PRIV_SEPARATE, tsrtc_match,
	tsrtc_attach, nullptr, nullptr, nullptr, nullptr,
};
