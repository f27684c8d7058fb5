// The SDP2420's SMC91C9x behind a chip select of the memory controller:
// the station address read from the chip, the chip taken out of reset
// through the board's reset register, and the core's interrupt routine
// wrapped with the board's status register, which says whether the chip
// asks for service at all.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/evcnt.h"
#include "sys/intr.h"
#include "dev/ic/smc91cxxreg.h"
#include "dev/ic/smc91cxxvar.h"
#include "arch/arm/omap/omap2var.h"
#include "arch/arm/omap/if_sm_gpmc.h"

namespace {

int
sm_gpmc_match(device_t, cfdata_t, void *aux)
{
	const struct gpmc_attach_args *ga = (const struct gpmc_attach_args *)aux;
	if (ga->gpmc_addr == (bus_addr_t)-1)
		panic("sm must have addr specified in config.");
	if (ga->gpmc_intr == -1)
		panic("sm must have intr specified in config.");
	return 1;
}

void
sm_gpmc_attach(device_t, device_t self, void *aux)
{
	struct sm_gpmc_softc *gsc = (struct sm_gpmc_softc *)device_private(self);
	struct smc91cxx_softc *sc = &gsc->sc_smc;
	const struct gpmc_attach_args *ga = (const struct gpmc_attach_args *)aux;
	sc->sc_dev = self;

	bus_space_handle_t ioh;
	if (bus_space_map(ga->gpmc_iot, ga->gpmc_addr, SM_GPMC_SIZE, 0, &ioh) != 0) {
		printf(": sm_gpmc_attach: can't map i/o space");
		return;
	}
	printf("\n");
	sc->sc_bst = ga->gpmc_iot;
	sc->sc_bsh = ioh;

	gsc->sc_ih = intr_establish(ga->gpmc_intr, IPL_NET, IST_LEVEL, sm_gpmc_intr, sc);
	if (gsc->sc_ih == nullptr) {
		printf(": couldn't establish interrupt\n");
		bus_space_unmap(sc->sc_bst, ioh, SM_GPMC_SIZE);
		return;
	}
	evcnt_attach_dynamic(&gsc->sc_spurious, EVCNT_TYPE_INTR, nullptr, device_xname(self),
	    "spurious intr");
	evcnt_attach_dynamic(&gsc->sc_incomplete, EVCNT_TYPE_INTR, nullptr, device_xname(self),
	    "incomplete intr");

	// The address before the reset, as the chip loaded it.
	bus_space_write_2(sc->sc_bst, ioh, BANK_SELECT_REG_W, 1);
	uint8_t enaddr[ETHER_ADDR_LEN];
	for (int i = 0; i < ETHER_ADDR_LEN; i += 2) {
		const uint16_t w = bus_space_read_2(sc->sc_bst, ioh, IAR_ADDR0_REG_W + (bus_size_t)i);
		enaddr[i] = (uint8_t)w;
		enaddr[i + 1] = (uint8_t)(w >> 8);
	}

	bus_space_write_2(sc->sc_bst, ioh, SM_GPMC_RESET_REG, 1);
	delay(2);
	bus_space_write_2(sc->sc_bst, ioh, SM_GPMC_RESET_REG, 6);
	for (int i = 0; i < SM_GPMC_RESET_POLLS; i++) {
		if ((bus_space_read_2(sc->sc_bst, ioh, SM_GPMC_STATUS_REG) & SM_GPMC_IN_RESET) == 0) {
			sc->sc_flags |= SMC_FLAGS_ENABLED;
			smc91cxx_attach(sc, enaddr);
			return;
		}
	}
	printf(": didn't come out of reset\n");
}

} // namespace

int
sm_gpmc_intr(void *arg)
{
	struct smc91cxx_softc *sc = (struct smc91cxx_softc *)arg;
	struct sm_gpmc_softc *gsc = (struct sm_gpmc_softc *)(void *)sc;
	if (bus_space_read_2(sc->sc_bst, sc->sc_bsh, SM_GPMC_STATUS_REG) == 0) {
		gsc->sc_spurious.ev_count++;
		return 0;
	}
	const int r = smc91cxx_intr(sc);
	if (bus_space_read_2(sc->sc_bst, sc->sc_bsh, SM_GPMC_STATUS_REG) != 0)
		gsc->sc_incomplete.ev_count++;
	return r;
}

struct cfattach sm_gpmc_ca = {
	"sm_gpmc", {nullptr, nullptr}, sizeof(struct sm_gpmc_softc), DEV_PRIV_SEPARATE,
	sm_gpmc_match, sm_gpmc_attach, nullptr, smc91cxx_activate, nullptr, nullptr,
};
