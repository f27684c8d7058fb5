// The classic Symbios driver's PCI attachment: the shared PCI attach with
// the driver's interrupt handler, then the driver's own attach.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "dev/ic/siopvar.h"
#include "dev/pci/siop_pci_common.h"

namespace {

struct siop_pci_softc {
	struct siop_softc siop;
	struct siop_pci_common siop_pci;
};

void
siop_pci_attach(device_t, device_t self, void *aux)
{
	struct siop_pci_softc *sc = (struct siop_pci_softc *)device_private(self);
	sc->siop.sc_c.dev = self;
	if (siop_pci_attach_common(&sc->siop_pci, &sc->siop.sc_c,
		(const struct pci_attach_record *)aux, siop_intr) == 0)
		return;
	siop_attach(&sc->siop);
}

} // namespace

// No detach: the adapter stays for the life of the system.
struct cfattach siop_pci_ca = {"siop_pci", {}, sizeof(struct siop_pci_softc), 0x2, siop_pci_match,
	siop_pci_attach, nullptr, nullptr, nullptr, nullptr};
