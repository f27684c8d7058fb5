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

struct ohci_ssio_softc {
	struct ohci_controller sc;
	void	*sc_ih;
};

int
ohci_ssio_match(device_t, cfdata_t, void *aux)
{
	const struct s3c2xx0_attach_args *sa = (const struct s3c2xx0_attach_args *)aux;
	return sa->sa_addr == S3C2410_USBHC_BASE && sa->sa_size != 0 && sa->sa_intr != -1;
}

void
ohci_ssio_attach(device_t, device_t self, void *aux)
{
	struct ohci_ssio_softc *sc = (struct ohci_ssio_softc *)device_private(self);
	const struct s3c2xx0_attach_args *sa = (const struct s3c2xx0_attach_args *)aux;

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
	sc->sc_ih = s3c24x0_intr_establish(sa->sa_intr, IPL_VM, IST_LEVEL, ohci_intr, &sc->sc);
	strlcpy(sc->sc.sc_vendor, "Samsung", sizeof(sc->sc.sc_vendor));
	const int r = ohci_init(&sc->sc);
	if (r != 0) {
		aprint_error_dev(self, "init failed, error=%d\n", r);
		return;
	}
	sc->sc.sc_child = config_found(self, &sc->sc.sc_bus, usbctlprint);
}

} // namespace

struct cfattach ohci_ssio_ca = {
	"ohci_ssio", {nullptr, nullptr}, sizeof(struct ohci_ssio_softc), 0x82, ohci_ssio_match,
	ohci_ssio_attach, nullptr, ohci_activate, nullptr, ohci_childdet,
};
