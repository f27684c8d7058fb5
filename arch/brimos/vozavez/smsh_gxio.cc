// The SMSC LAN9118-family chip on the expansion bus: found by its
// byte-order test register, its station address from the module's serial
// number, its interrupt on a falling edge of its GPIO pin.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/intr.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "dev/ic/lan9118reg.h"
#include "dev/ic/lan9118var.h"
#include "arch/arm/xscale/pxa2x0_gpio.h"
#include "arch/brimos/vozavez/vozavezvar.h"

namespace {

// Attaches a LAN9118-family Ethernet chip at an expansion bus address. Matching goes through
// gxio_match_window, which gets the window size, the unit count and smsh_gxio_probe; attaching
// maps the window, sets the station address, starts the shared lan9118 code and then hooks up the
// GPIO interrupt.
constexpr bus_size_t SMSH_GXIO_SIZE = 256;
constexpr int SMSH_GXIO_MAX = 16;

struct smsh_gxio_softc {
	struct lan9118_softc sc_smsh;
	void	*sc_ih;
};

int smsh_gxio_units;

// The byte-order test register reads its fixed value.
bool
smsh_gxio_probe(bus_space_tag_t iot, bus_space_handle_t ioh)
{
	// The write of 0 makes the test mean something: a location that merely keeps what was written
	// reads back 0 and not the fixed value.
	bus_space_write_4(iot, ioh, LAN9118_BYTE_TEST, 0);
	return bus_space_read_4(iot, ioh, LAN9118_BYTE_TEST) == LAN9118_BYTE_TEST_VALUE;
}

int
smsh_gxio_match(device_t, cfdata_t, void *aux)
{
	return gxio_match_window((struct gxio_attach_args *)aux, SMSH_GXIO_SIZE, smsh_gxio_units,
	    SMSH_GXIO_MAX, smsh_gxio_probe);
}

void
smsh_gxio_attach(device_t, device_t self, void *aux)
{
	struct smsh_gxio_softc *gsc = (struct smsh_gxio_softc *)device_private(self);
	struct lan9118_softc *sc = &gsc->sc_smsh;
	struct gxio_attach_args *gxa = (struct gxio_attach_args *)aux;

	// The station address is made from the serial number, so vozavez_read_serial must have run.
	KASSERT(system_serial_high != 0 || system_serial_low != 0);
	sc->sc_dev = self;
	sc->sc_iot = gxa->gxa_iot;
	if (bus_space_map(sc->sc_iot, gxa->gxa_addr, SMSH_GXIO_SIZE, 0, &sc->sc_ioh) != 0)
		panic("smsh_gxio_attach: can't map i/o space");
	// The first unit takes number 0 and leaves the counter at 1. The number stays used even if
	// lan9118_attach fails.
	gxio_station_address(smsh_gxio_units++, sc->sc_enaddr);
	sc->sc_flags = LAN9118_FLAGS_NO_EEPROM;
	if (lan9118_attach(sc) != 0) {
		// The window is given back, and the return comes before an interrupt handler exists.
		bus_space_unmap(sc->sc_iot, sc->sc_ioh, SMSH_GXIO_SIZE);
		return;
	}
	gsc->sc_ih = pxa2x0_gpio_intr_establish((u_int)gxa->gxa_gpirq, GPIO_INTR_FALLING, IPL_NET,
	    lan9118_intr, sc);
	if (gsc->sc_ih == nullptr) {
		aprint_error_dev(self, "couldn't establish interrupt handler\n");
		bus_space_unmap(sc->sc_iot, sc->sc_ioh, SMSH_GXIO_SIZE);
	}
}

} // namespace

struct cfattach smsh_gxio_ca = {
	"smsh_gxio", {nullptr, nullptr}, sizeof(struct smsh_gxio_softc), DEV_PRIV_SEPARATE,
	smsh_gxio_match, smsh_gxio_attach, nullptr, nullptr, nullptr, nullptr,
};
