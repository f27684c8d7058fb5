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

	const struct ohci_soc_args args = {
	    sa->sa_iot, sa->sa_addr, sa->sa_size, sa->sa_dmat, sa->sa_intr, "Cirrus Logic",
	    [](int irq, struct ohci_controller *c) {
		    return ep93xx_intr_establish(irq, IPL_VM, ohci_intr, c);
	    },
	};
	sc->sc_ih = ohci_attach_soc(&sc->sc, self, &args);
}

} // namespace

struct cfattach ohci_epsoc_ca = {
	"ohci_epsoc", {nullptr, nullptr}, sizeof(struct ohci_epsoc_softc), 0x82, ohci_epsoc_match,
	ohci_epsoc_attach, nullptr, ohci_activate, nullptr, ohci_childdet,
};
