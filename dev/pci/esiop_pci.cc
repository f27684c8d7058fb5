// The enhanced Symbios driver's PCI attachment: the shared PCI attach with
// the driver's interrupt handler, then the driver's own attach.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "dev/ic/esiopvar.h"
#include "dev/pci/siop_pci_common.h"

namespace {

struct esiop_pci_softc {
	struct esiop_softc esiop;
	struct siop_pci_common siop_pci;
};

void
esiop_pci_attach(device_t, device_t self, void *aux)
{
	struct esiop_pci_softc *sc = (struct esiop_pci_softc *)device_private(self);
	sc->esiop.sc_c.dev = self;
	if (siop_pci_attach_common(&sc->siop_pci, &sc->esiop.sc_c,
		(const struct pci_attach_record *)aux, esiop_intr) == 0)
		return;
	esiop_attach(&sc->esiop);
}

} // namespace

// No detach: the adapter stays for the life of the system.
struct cfattach esiop_pci_ca = {"esiop_pci", {}, sizeof(struct esiop_pci_softc), 0x2,
	esiop_pci_match, esiop_pci_attach, nullptr, nullptr, nullptr, nullptr};
