// The EP93xx's USB host unit on the SoC bus: an OpenHCI controller at
// the locators' address and source, started by the bus-independent core.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "lib/libkern/libkern.h"
#include "machine/intr.h"
#include "arch/arm/ep93xx/ep93xxvar.h"
#include "dev/usb/ohcireg.h"
#include "dev/usb/ohcivar.h"

namespace {

struct ohci_epsoc_softc {
	struct ohci_controller sc;
	void	*sc_ih;
};

int
ohci_epsoc_match(device_t, cfdata_t, void *aux)
{
	const struct epsoc_attach_args *sa = (const struct epsoc_attach_args *)aux;
	return sa->sa_addr == 0x80020000 && sa->sa_size != 0 && sa->sa_intr != -1;
}

void
ohci_epsoc_attach(device_t, device_t self, void *aux)
{
	struct ohci_epsoc_softc *sc = (struct ohci_epsoc_softc *)device_private(self);
	const struct epsoc_attach_args *sa = (const struct epsoc_attach_args *)aux;

	aprint_naive("\n");
	aprint_normal("\n");
	sc->sc.sc_dev = self;
	sc->sc.sc_bus.hc_softc = &sc->sc;
	sc->sc.sc_bus.dma_tag = sa->sa_dmat;
	sc->sc.iot = sa->sa_iot;
	if (bus_space_map(sc->sc.iot, sa->sa_addr, sa->sa_size, 0, &sc->sc.ioh) != 0) {
		aprint_error_dev(self, "can't map mem space\n");
		return;
	}
	sc->sc.sc_size = sa->sa_size;
	bus_space_write_4(sc->sc.iot, sc->sc.ioh, OHCI_INTERRUPT_DISABLE, OHCI_ALL_INTRS);
	sc->sc_ih = ep93xx_intr_establish(sa->sa_intr, IPL_VM, ohci_intr, &sc->sc);
	strlcpy(sc->sc.sc_vendor, "Cirrus Logic", sizeof(sc->sc.sc_vendor));
	const int r = ohci_init(&sc->sc);
	if (r != 0) {
		aprint_error_dev(self, "init failed, error=%d\n", r);
		return;
	}
	sc->sc.sc_child = config_found(self, &sc->sc.sc_bus, usbctlprint);
}

} // namespace

struct cfattach ohci_epsoc_ca = {
	"ohci_epsoc", {nullptr, nullptr}, sizeof(struct ohci_epsoc_softc), 0x82, ohci_epsoc_match,
	ohci_epsoc_attach, nullptr, ohci_activate, nullptr, ohci_childdet,
};
