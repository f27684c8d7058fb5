// The EP93xx's USB host unit on the SoC bus: an OpenHCI controller whose
// clock is off until the system controller turns it on, started by the
// bus-independent core once interrupts run.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "lib/libkern/libkern.h"
#include "machine/intr.h"
#include "arch/arm/ep93xx/ep93xxreg.h"
#include "arch/arm/ep93xx/ep93xxvar.h"
#include "dev/usb/ohcireg.h"
#include "dev/usb/ohcivar.h"

namespace {

struct epohci_softc {
	struct ohci_controller sc;
	int	sc_intr;
	void	*sc_ih;
};

// The host's clock comes up within microseconds; a unit that never says
// so is left off rather than hanging the boot.
constexpr int EPOHCI_POWER_POLLS = 100000;

int
epohci_match(device_t, cfdata_t, void *)
{
	return 1;
}

void
epohci_callback(device_t self)
{
	struct epohci_softc *esc = (struct epohci_softc *)device_private(self);
	struct ohci_controller *sc = &esc->sc;

	bus_space_write_4(sc->iot, sc->ioh, OHCI_INTERRUPT_DISABLE, OHCI_ALL_INTRS);
	strlcpy(sc->sc_vendor, "Cirrus Logic", sizeof(sc->sc_vendor));
	esc->sc_ih = ep93xx_intr_establish(esc->sc_intr, IPL_VM, ohci_intr, sc);
	const int r = ohci_init(sc);
	if (r != 0) {
		aprint_error_dev(self, "init failed, error=%d\n", r);
		if (esc->sc_ih != nullptr)
			ep93xx_intr_disestablish(esc->sc_ih);
		esc->sc_ih = nullptr;
		return;
	}
	sc->sc_child = config_found(self, &sc->sc_bus, usbctlprint);
}

void
epohci_attach(device_t, device_t self, void *aux)
{
	struct epohci_softc *esc = (struct epohci_softc *)device_private(self);
	struct ohci_controller *sc = &esc->sc;
	const struct epsoc_attach_args *sa = (const struct epsoc_attach_args *)aux;

	sc->sc_dev = self;
	sc->sc_bus.hc_softc = sc;
	sc->iot = sa->sa_iot;
	sc->sc_bus.dma_tag = sa->sa_dmat;
	esc->sc_intr = sa->sa_intr;
	if (bus_space_map(sc->iot, sa->sa_addr, sa->sa_size, 0, &sc->ioh) != 0) {
		aprint_error(": cannot map mem space\n");
		return;
	}
	sc->sc_size = sa->sa_size;

	bus_space_handle_t syscon;
	if (bus_space_map(sc->iot, EP93XX_SYSCON_BASE, EP93XX_SYSCON_SIZE, 0, &syscon) == 0) {
		const uint32_t pwr = bus_space_read_4(sc->iot, syscon, EP93XX_SYSCON_PWRCNT);
		bus_space_write_4(sc->iot, syscon, EP93XX_SYSCON_PWRCNT, pwr | EP93XX_PWRCNT_USH_EN);
		for (int n = 0; n < EPOHCI_POWER_POLLS &&
		    !(bus_space_read_4(sc->iot, syscon, EP93XX_SYSCON_PWRSTS) & EP93XX_PWRSTS_USH_ON);
		    n++)
			;
		bus_space_unmap(sc->iot, syscon, EP93XX_SYSCON_SIZE);
	}
	aprint_naive("\n");
	aprint_normal("\n");
	config_defer(self, epohci_callback);
}

} // namespace

struct cfattach epohci_ca = {
	"epohci", {nullptr, nullptr}, sizeof(struct epohci_softc), 0x82, epohci_match,
	epohci_attach, nullptr, ohci_activate, nullptr, ohci_childdet,
};
