// The PXA27x's USB host controller: an OpenHCI controller behind the
// SoC's own reset and interrupt-enable registers, which must be brought
// out of reset before the core starts it.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/hw.h"
#include "lib/libkern/libkern.h"
#include "dev/usb/ohcireg.h"
#include "dev/usb/ohcivar.h"
#include "dev/usb/usbdivar.h"
#include "arch/arm/xscale/pxa2x0_intr.h"
#include "arch/arm/xscale/pxa2x0var.h"

namespace {

enum : bus_size_t {
	USBHC_HR = 0x64,
	USBHC_HIE = 0x68,
	PXAOHCI_SIZE = 112,
};

enum : uint32_t {
	USBHC_HR_FSBIR = 0x1,
	USBHC_HR_FHR = 0x2,
	USBHC_HR_SSEP_BITS = 0xf00,
	USBHC_HR_SSDC_UIT = 0x120,
	USBHC_HR_MASK = 0xfff,
	// What a forced reset of either kind keeps of the register.
	USBHC_HR_KEEP_FHR = 0xefd,
	USBHC_HR_KEEP_FSBIR = 0xefe,
	USBHC_HIE_DEFAULT = 0x2080,
};

constexpr int PXAOHCI_IRQ = 3;
// The bus-interface reset ends at once on the unit; a unit that never
// ends it is given up on after 30 ms.
constexpr int FSBIR_POLLS = 10000;

struct pxaohci_softc {
	struct ohci_controller sc;
	void	*sc_ih;
};

bool
pxa27x(void)
{
	return (hw_cp15_read(0, 0, 0, 0) & 0xE000) == 0x4000;
}

uint32_t
hr_read(struct pxaohci_softc *sc)
{
	return bus_space_read_4(sc->sc.iot, sc->sc.ioh, USBHC_HR);
}

void
hr_write(struct pxaohci_softc *sc, uint32_t v)
{
	bus_space_write_4(sc->sc.iot, sc->sc.ioh, USBHC_HR, v);
}

// Holds the host controller in reset for 10 ms, then lets it go.
void
pxaohci_reset(struct pxaohci_softc *sc)
{
	hr_write(sc, (hr_read(sc) & USBHC_HR_KEEP_FHR) | USBHC_HR_FHR);
	delay(10000);
	hr_write(sc, hr_read(sc) & USBHC_HR_KEEP_FHR);
}

void
pxaohci_disable(struct pxaohci_softc *sc)
{
	pxaohci_reset(sc);
}

void
pxaohci_undo(struct pxaohci_softc *sc)
{
	pxaohci_disable(sc);
	pxa2x0_clkman_config(CKEN_USBHC, false);
	bus_space_unmap(sc->sc.iot, sc->sc.ioh, sc->sc.sc_size);
	sc->sc.sc_size = 0;
}

int
pxaohci_match(device_t, cfdata_t cf, void *aux)
{
	struct pxaip_attach_args *pxa = (struct pxaip_attach_args *)aux;
	if (!pxa27x() || strcmp(cf->cf_name, pxa->pxa_name) != 0)
		return 0;
	pxa->pxa_size = PXAOHCI_SIZE;
	return 1;
}

void
pxaohci_attach(device_t, device_t self, void *aux)
{
	struct pxaohci_softc *sc = (struct pxaohci_softc *)device_private(self);
	struct pxaip_attach_args *pxa = (struct pxaip_attach_args *)aux;
	aprint_naive("\n");
	aprint_normal("\n");
	sc->sc.sc_dev = self;
	sc->sc.sc_bus.hc_softc = &sc->sc;
	sc->sc.sc_bus.dma_tag = pxa->pxa_dmat;
	sc->sc.iot = pxa->pxa_iot;
	sc->sc_ih = nullptr;
	if (bus_space_map(sc->sc.iot, pxa->pxa_addr, pxa->pxa_size, 0, &sc->sc.ioh) != 0) {
		aprint_error_dev(self, "couldn't map memory space\n");
		return;
	}
	sc->sc.sc_size = pxa->pxa_size;
	pxa2x0_clkman_config(CKEN_USBHC, true);

	pxaohci_reset(sc);
	hr_write(sc, (hr_read(sc) & USBHC_HR_KEEP_FSBIR) | USBHC_HR_FSBIR);
	int polls = 0;
	while ((hr_read(sc) & USBHC_HR_FSBIR) && polls++ < FSBIR_POLLS)
		delay(3);
	hr_write(sc, hr_read(sc) & USBHC_HR_MASK & ~USBHC_HR_SSDC_UIT);
	hr_write(sc, hr_read(sc) & ~USBHC_HR_SSEP_BITS);
	bus_space_write_4(sc->sc.iot, sc->sc.ioh, USBHC_HIE, USBHC_HIE_DEFAULT);
	(void)bus_space_read_4(sc->sc.iot, sc->sc.ioh, OHCI_RH_DESCRIPTOR_A);
	bus_space_write_4(sc->sc.iot, sc->sc.ioh, OHCI_INTERRUPT_DISABLE, OHCI_MIE);

	sc->sc_ih = pxa2x0_intr_establish(PXAOHCI_IRQ, IPL_VM, ohci_intr, &sc->sc);
	if (sc->sc_ih == nullptr) {
		aprint_error_dev(self, "unable to establish interrupt\n");
		pxaohci_undo(sc);
		return;
	}
	strlcpy(sc->sc.sc_vendor, "PXA27x", sizeof(sc->sc.sc_vendor));
	const int r = ohci_init(&sc->sc);
	if (r != 0) {
		aprint_error_dev(self, "init failed, error=%d\n", r);
		pxa2x0_intr_disestablish(sc->sc_ih);
		sc->sc_ih = nullptr;
		pxaohci_undo(sc);
		return;
	}
	sc->sc.sc_child = config_found(self, &sc->sc.sc_bus, usbctlprint);
}

int
pxaohci_detach(device_t self, int flags)
{
	struct pxaohci_softc *sc = (struct pxaohci_softc *)device_private(self);
	// A failed attach has undone itself, and may have stopped before
	// the core set up what ohci_detach takes down.
	if (sc->sc.sc_size == 0)
		return 0;
	const int rv = ohci_detach(&sc->sc, flags);
	if (rv != 0)
		return rv;
	if (sc->sc_ih != nullptr) {
		pxa2x0_intr_disestablish(sc->sc_ih);
		sc->sc_ih = nullptr;
	}
	pxaohci_undo(sc);
	return 0;
}

} // namespace

struct cfattach pxaohci_ca = {
	"pxaohci", {nullptr, nullptr}, sizeof(struct pxaohci_softc), 0x82, pxaohci_match,
	pxaohci_attach, pxaohci_detach, ohci_activate, nullptr, ohci_childdet,
};
