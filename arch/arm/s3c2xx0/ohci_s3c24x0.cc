// The S3C24x0's USB host unit on the SoC bus: an OpenHCI controller at
// the locators' address and source, started by the bus-independent core.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "lib/libkern/libkern.h"
#include "machine/intr.h"
#include "arch/arm/s3c2xx0/s3c2410reg.h"
#include "arch/arm/s3c2xx0/s3c2xx0var.h"
#include "dev/usb/ohcireg.h"
#include "dev/usb/ohcivar.h"

namespace {

// Attaches the SoC's USB host unit by packing the bus tag, address, size, DMA tag and interrupt
// number into an argument record for the OpenHCI core. The record also carries a callback that
// installs ohci_intr as a level interrupt at IPL_VM, which keeps the SoC's interrupt code out of
// the core. The core's result is kept beside its controller state.
struct ohci_ssio_softc {
	struct ohci_controller sc;
	void	*sc_ih;
};

int
ohci_ssio_match(device_t, cfdata_t, void *aux)
{
	const struct s3c2xx0_attach_args *sa = (const struct s3c2xx0_attach_args *)aux;
	// The size and interrupt locators must be given; unlike the address, they are not compared
	// with fixed values.
	return sa->sa_addr == S3C2410_USBHC_BASE && sa->sa_size != 0 && sa->sa_intr != -1;
}

void
ohci_ssio_attach(device_t, device_t self, void *aux)
{
	struct ohci_ssio_softc *sc = (struct ohci_ssio_softc *)device_private(self);
	const struct s3c2xx0_attach_args *sa = (const struct s3c2xx0_attach_args *)aux;

	const struct ohci_soc_args args = {
	    sa->sa_iot, sa->sa_addr, sa->sa_size, sa->sa_dmat, sa->sa_intr, "Samsung",
	    [](int irq, struct ohci_controller *c) {
		    return s3c24x0_intr_establish(irq, IPL_VM, IST_LEVEL, ohci_intr, c);
	    },
	};
	sc->sc_ih = ohci_attach_soc(&sc->sc, self, &args);
}

} // namespace

struct cfattach ohci_ssio_ca = {
	"ohci_ssio", {nullptr, nullptr}, sizeof(struct ohci_ssio_softc), 0x82, ohci_ssio_match,
	ohci_ssio_attach, nullptr, ohci_activate, nullptr, ohci_childdet,
};
