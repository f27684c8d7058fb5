// The BCM2835's USB host: a DesignWare OTG core on the SoC bus, started
// once interrupts run (its set-up waits and its root port's events need
// them).

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/intr.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/include/intr.h"
#include "arch/arm/broadcom/bcm2835var.h"
#include "dev/usb/dwc_otgvar.h"

namespace {

// Glue that maps the core's registers, hooks its interrupt and leaves the rest to the shared
// dwc_otg code. Attach fills the embedded controller with the bus tags and register handle, then
// queues bcmdotg_deferred, which sets the core up and only then attaches the USB bus as a child. A
// failed mapping or interrupt returns before the deferral, so no set-up runs on a half-filled
// controller.
struct bcmdotg_softc {
	struct dwc_otg_controller sc;	// first: the core's hooks take the device's record
	bus_size_t sc_size;
	void	*sc_ih;
};

int
bcmdotg_match(device_t, cfdata_t, void *aux)
{
	const struct amba_attach_args *aaa = (const struct amba_attach_args *)aux;
	return strcmp(aaa->aaa_name, "dotg") == 0;
}

void
bcmdotg_deferred(device_t self)
{
	struct bcmdotg_softc *sc = (struct bcmdotg_softc *)device_private(self);
	const int error = dwc_otg_init(&sc->sc);
	if (error != 0) {
		aprint_error_dev(self, "couldn't initialize host, error=%d\n", error);
		return;
	}
	// Reached only when dwc_otg_init returned 0, so a core that failed to start gets no USB bus
	// below it.
	sc->sc.sc_child = config_found(self, &sc->sc.sc_bus, usbctlprint);
}

void
bcmdotg_attach(device_t, device_t self, void *aux)
{
	struct bcmdotg_softc *sc = (struct bcmdotg_softc *)device_private(self);
	const struct amba_attach_args *aaa = (const struct amba_attach_args *)aux;
	sc->sc.sc_dev = self;
	sc->sc.sc_iot = aaa->aaa_iot;
	sc->sc.sc_dmat = aaa->aaa_dmat;
	// The controller and its bus each hold the DMA tag, and hc_softc leads from the bus back to
	// the embedded controller.
	sc->sc.sc_bus.dma_tag = aaa->aaa_dmat;
	sc->sc.sc_bus.hc_softc = &sc->sc;
	strlcpy(sc->sc.sc_vendor, "Broadcom", sizeof(sc->sc.sc_vendor));
	const int error = bus_space_map(aaa->aaa_iot, aaa->aaa_addr, aaa->aaa_size, 0,
	    &sc->sc.sc_ioh);
	if (error != 0) {
		aprint_error(": can't map registers for %s: %d\n", aaa->aaa_name, error);
		return;
	}
	sc->sc_size = aaa->aaa_size;
	aprint_naive(": USB controller\n");
	aprint_normal(": USB controller\n");
	sc->sc_ih = intr_establish(aaa->aaa_intr, IPL_VM, IST_LEVEL, dwc_otg_intr, &sc->sc);
	if (sc->sc_ih == nullptr) {
		aprint_error_dev(self, "failed to establish interrupt %d\n", aaa->aaa_intr);
		// Undoes the mapping made above, as nothing later will use the registers.
		bus_space_unmap(aaa->aaa_iot, sc->sc.sc_ioh, aaa->aaa_size);
		return;
	}
	config_defer(self, bcmdotg_deferred);
}

int
bcmdotg_detach(device_t self, int flags)
{
	struct bcmdotg_softc *sc = (struct bcmdotg_softc *)device_private(self);
	return dwc_otg_detach(&sc->sc, flags);
}

} // namespace

struct cfattach dotg_bcm2835_ca = {
	"dotg_bcm2835", {nullptr, nullptr}, sizeof(struct bcmdotg_softc), DEV_PRIV_SEPARATE,
	bcmdotg_match, bcmdotg_attach, bcmdotg_detach, dwc_otg_activate, nullptr,
	dwc_otg_childdet,
};
