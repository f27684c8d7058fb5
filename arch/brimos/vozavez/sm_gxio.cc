// The SMSC 91C1xx on the expansion bus: found by its bank-select
// signature and its chip identifier, its station address from the
// module's serial number, its interrupt on a rising edge of its GPIO pin.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/intr.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net/if_media.h"
#include "dev/mii/miivar.h"
#include "dev/ic/smc91cxxreg.h"
#include "dev/ic/smc91cxxvar.h"
#include "arch/arm/xscale/pxa2x0_gpio.h"
#include "arch/brimos/vozavez/vozavezvar.h"

namespace {

constexpr bus_size_t SM_GXIO_SIZE = 16;
constexpr int SM_GXIO_MAX = 16;

struct sm_gxio_softc {
	struct smc91cxx_softc sc_smc;
	void	*sc_ih;
};

int sm_gxio_units;

// The bank-select register's high byte reads 0x33 before and after a
// write of 0 to it.
bool
sm_gxio_probe(bus_space_tag_t iot, bus_space_handle_t ioh)
{
	if ((bus_space_read_2(iot, ioh, BANK_SELECT_REG_W) & BSR_DETECT_MASK) != BSR_DETECT_VALUE)
		return false;
	bus_space_write_2(iot, ioh, BANK_SELECT_REG_W, 0);
	if ((bus_space_read_2(iot, ioh, BANK_SELECT_REG_W) & BSR_DETECT_MASK) != BSR_DETECT_VALUE)
		return false;
	bus_space_write_2(iot, ioh, BANK_SELECT_REG_W, 3);
	const uint16_t rev = bus_space_read_2(iot, ioh, REVISION_REG_W);
	return smc91cxx_idstrs[(rev >> 4) & 0x0F] != nullptr;
}

int
sm_gxio_match(device_t, cfdata_t, void *aux)
{
	return gxio_match_window((struct gxio_attach_args *)aux, SM_GXIO_SIZE, sm_gxio_units,
	    SM_GXIO_MAX, sm_gxio_probe);
}

void
sm_gxio_attach(device_t, device_t self, void *aux)
{
	struct sm_gxio_softc *gsc = (struct sm_gxio_softc *)device_private(self);
	struct smc91cxx_softc *sc = &gsc->sc_smc;
	struct gxio_attach_args *gxa = (struct gxio_attach_args *)aux;

	aprint_normal("\n");
	KASSERT(system_serial_high != 0 || system_serial_low != 0);
	sc->sc_dev = self;
	sc->sc_bst = gxa->gxa_iot;
	if (bus_space_map(sc->sc_bst, gxa->gxa_addr, SM_GXIO_SIZE, 0, &sc->sc_bsh) != 0)
		panic("sm_gxio_attach: can't map i/o space");
	sc->sc_flags |= SMC_FLAGS_ENABLED;
	uint8_t enaddr[ETHER_ADDR_LEN];
	gxio_station_address(sm_gxio_units++, enaddr);
	smc91cxx_attach(sc, enaddr);
	gsc->sc_ih = pxa2x0_gpio_intr_establish((u_int)gxa->gxa_gpirq, GPIO_INTR_RISING, IPL_NET,
	    smc91cxx_intr, sc);
	if (gsc->sc_ih == nullptr)
		aprint_error_dev(self, "couldn't establish interrupt handler\n");
}

} // namespace

struct cfattach sm_gxio_ca = {
	"sm_gxio", {nullptr, nullptr}, sizeof(struct sm_gxio_softc), DEV_PRIV_SEPARATE,
	sm_gxio_match, sm_gxio_attach, nullptr, nullptr, nullptr, nullptr,
};
