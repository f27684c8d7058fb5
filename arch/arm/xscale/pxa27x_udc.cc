// The PXA27x's USB device controller, only switched on and configured.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/hook.h"
#include "lib/libkern/libkern.h"
#include "sys/hw.h"
#include "arch/arm/xscale/pxa2x0var.h"
#include "arch/arm/xscale/pxa27x_udcvar.h"

namespace {

// Brings a PXA27x's USB device controller to one fixed register set-up and restores that set-up on
// every resume. The match fills in the register size that attach then maps. Attach turns on the
// unit's clock before pxaudc_enable touches a register, and hooks pxaudc_power last, so a resume
// can only reach a mapped and clocked unit. In the softc, sc_size and sc_powerhook record what was
// acquired, and detach goes by them.
enum : bus_size_t {
	UDC_UDCCR = 0x00,
	UDC_UDCICR1 = 0x08,
	UDC_UP2OCR = 0x20,
	PXAUDC_SIZE = 1120,
};

enum : uint32_t {
	UDCCR_UDE = 0x1,
	UDCICR1_IERS = 0x8000000,
	UP2OCR_HXOE = 0x10000,
	UP2OCR_HXS = 0x20000,
	UP2OCR_PULLDOWNS = 0xc,
};

// The main ID register's core generation.
bool
pxa27x(void)
{
	// The mask keeps bits 13 to 15 alone, so 0x4000 means a field value of 2 and the other ID bits
	// do not matter.
	return (hw_cp15_read(0, 0, 0, 0) & 0xE000) == 0x4000;
}

void
set_bits(struct pxaudc_softc *sc, bus_size_t reg, uint32_t bits)
{
	bus_space_write_4(sc->sc_iot, sc->sc_ioh, reg,
	    bus_space_read_4(sc->sc_iot, sc->sc_ioh, reg) | bits);
}

} // namespace

int
pxaudc_match(device_t, cfdata_t cf, void *aux)
{
	struct pxaip_attach_args *pxa = (struct pxaip_attach_args *)aux;
	if (!pxa27x() || strcmp(cf->cf_name, pxa->pxa_name) != 0)
		return 0;
	pxa->pxa_size = PXAUDC_SIZE;
	return 1;
}

void
pxaudc_attach(device_t, device_t self, void *aux)
{
	struct pxaudc_softc *sc = (struct pxaudc_softc *)device_private(self);
	struct pxaip_attach_args *pxa = (struct pxaip_attach_args *)aux;
	sc->sc_dev = self;
	sc->sc_iot = pxa->pxa_iot;
	// A zero size and a null hook mean nothing is held yet; detach relies on both if the mapping
	// below fails.
	sc->sc_size = 0;
	sc->sc_powerhook = nullptr;
	aprint_normal(": USB Device Controller\n");
	aprint_naive("\n");
	if (bus_space_map(sc->sc_iot, pxa->pxa_addr, pxa->pxa_size, 0, &sc->sc_ioh) != 0) {
		aprint_error_dev(self, "couldn't map memory space\n");
		return;
	}
	sc->sc_size = pxa->pxa_size;
	pxa2x0_clkman_config(CKEN_USBDC, true);
	pxaudc_enable(sc);
	sc->sc_powerhook = powerhook_establish(device_xname(self), pxaudc_power, sc);
	if (sc->sc_powerhook == nullptr)
		aprint_error_dev(self, "unable to establish powerhook.\n");
}

int
pxaudc_detach(device_t self, int)
{
	struct pxaudc_softc *sc = (struct pxaudc_softc *)device_private(self);
	// The hook goes first, because a resume coming through it would write to registers that are
	// unmapped below.
	if (sc->sc_powerhook != nullptr) {
		powerhook_disestablish(sc->sc_powerhook);
		sc->sc_powerhook = nullptr;
	}
	if (sc->sc_size != 0) {
		bus_space_unmap(sc->sc_iot, sc->sc_ioh, sc->sc_size);
		sc->sc_size = 0;
	}
	return 0;
}

void
pxaudc_enable(struct pxaudc_softc *sc)
{
	bus_space_write_4(sc->sc_iot, sc->sc_ioh, UDC_UDCCR,
	    bus_space_read_4(sc->sc_iot, sc->sc_ioh, UDC_UDCCR) & ~UDCCR_UDE);
	set_bits(sc, UDC_UDCICR1, UDCICR1_IERS);
	// Writing zero drops whatever the register held, so the three calls below end in the same
	// value each time: 0x10000 | 0x20000 | 0xc = 0x3000c.
	bus_space_write_4(sc->sc_iot, sc->sc_ioh, UDC_UP2OCR, 0);
	set_bits(sc, UDC_UP2OCR, UP2OCR_HXOE);
	set_bits(sc, UDC_UP2OCR, UP2OCR_HXS);
	set_bits(sc, UDC_UP2OCR, UP2OCR_PULLDOWNS);
}

// A resume loses the controller's set-up.
void
pxaudc_power(int why, void *arg)
{
	if (why == PWR_RESUME)
		pxaudc_enable((struct pxaudc_softc *)arg);
}

struct cfattach pxaudc_ca = {
	"pxaudc", {nullptr, nullptr}, sizeof(struct pxaudc_softc), DEV_PRIV_SEPARATE,
	pxaudc_match, pxaudc_attach, pxaudc_detach, nullptr, nullptr, nullptr,
};
