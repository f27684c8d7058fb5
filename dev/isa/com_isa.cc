// A 16550 on the ISA bus: eight ports at the configured address, the
// classic 1.8432 MHz clock, the interrupt edge-triggered.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/intr.h"
#include "sys/pmf.h"
#include "dev/ic/comreg.h"
#include "dev/ic/comvar.h"
#include "dev/isa/isavar.h"

namespace {

constexpr bus_size_t COM_ISA_NPORTS = 8;
// A 16550 divides its clock by 16 and then by the divisor: 1843200 / 16 = 115200 bits per second
// at divisor 1, and 9600 at divisor 12.
constexpr int COM_ISA_FREQ = 1843200;

// With com_softc as the first member, a pointer to the private data is also a pointer to the
// common state. The chipset tag and IRQ are kept because resume must establish the handler again
// long after the attach arguments are gone.
struct com_isa_softc {
	struct com_softc	sc_com;
	isa_chipset_tag_t	sc_ic;
	int			sc_irq;
	void			*sc_ih;
};

bool	com_isa_suspend(device_t, const pmf_qual_t *);
bool	com_isa_resume(device_t, const pmf_qual_t *);

int
com_isa_probe(device_t, cfdata_t, void *aux)
{
	struct isa_attach_args *ia = (struct isa_attach_args *)aux;

	// Needs a port and an IRQ from the configuration table; a wildcard for either is refused
	// below. Devices listed by firmware carry a name and are left to other drivers.
	if (ia->ia_nio < 1 || ia->ia_nirq < 1 || ia->ia_pnpname != nullptr)
		return 0;
	const int port = ia->ia_io[0].ir_addr;
	if (port == ISA_UNKNOWN_PORT || ia->ia_irq[0].ir_irq == ISA_UNKNOWN_IRQ)
		return 0;
	// The console's port is already known to hold a UART and is in use, so it is accepted without
	// being mapped or probed.
	if (!com_is_console(ia->ia_iot, (bus_addr_t)port, nullptr)) {
		bus_space_handle_t ioh;
		if (bus_space_map(ia->ia_iot, (bus_addr_t)port, COM_ISA_NPORTS, 0, &ioh) != 0)
			return 0;
		const int found = comprobe1(ia->ia_iot, ioh);
		// The mapping served the probe alone; attach makes its own, so this one must be released
		// whether or not a UART was found.
		bus_space_unmap(ia->ia_iot, ioh, COM_ISA_NPORTS);
		if (!found)
			return 0;
	}
	// Cuts the arguments down to what the device uses: isasearch turns the zero counts into -1
	// locators, and isaprint prints nothing for them.
	ia->ia_nio = 1;
	ia->ia_io[0].ir_size = (int)COM_ISA_NPORTS;
	ia->ia_nirq = 1;
	ia->ia_niomem = 0;
	ia->ia_ndrq = 0;
	return 1;
}

void
com_isa_attach(device_t, device_t self, void *aux)
{
	struct com_isa_softc *isc = (struct com_isa_softc *)device_private(self);
	struct com_softc *sc = &isc->sc_com;
	struct isa_attach_args *ia = (struct isa_attach_args *)aux;
	const bus_addr_t iobase = (bus_addr_t)ia->ia_io[0].ir_addr;
	bus_space_handle_t ioh = 0;

	// For the console, com_is_console supplies the handle already in use, and the short circuit
	// avoids mapping the same ports again.
	if (!com_is_console(ia->ia_iot, iobase, &ioh) &&
	    bus_space_map(ia->ia_iot, iobase, COM_ISA_NPORTS, 0, &ioh) != 0) {
		aprint_error(": can't map i/o space\n");
		return;
	}
	sc->sc_xname = device_xname(self);
	sc->sc_unit = device_unit(self);
	sc->sc_frequency = COM_ISA_FREQ;
	com_init_regs_stride(&sc->sc_regs, ia->ia_iot, ioh, iobase, 1);
	com_attach_subr(sc);
	if (!pmf_device_register1(self, com_isa_suspend, com_isa_resume, com_cleanup))
		aprint_error_dev(self, "couldn't establish power handler\n");
	isc->sc_ic = ia->ia_ic;
	isc->sc_irq = ia->ia_irq[0].ir_irq;
	// Established last, since comintr is handed sc and needs its registers and state to be set up
	// already.
	isc->sc_ih = isa_intr_establish(ia->ia_ic, isc->sc_irq, IST_EDGE, IPL_SERIAL, comintr, sc);
}

// Suspended, the port holds no interrupt line: the handler goes with the
// UART's own interrupts and comes back before they do.
bool
com_isa_suspend(device_t self, const pmf_qual_t *qual)
{
	struct com_isa_softc *isc = (struct com_isa_softc *)device_private(self);
	// If the common code refuses to suspend, the handler stays in place and the port keeps
	// working.
	if (!com_suspend(self, qual))
		return false;
	if (isc->sc_ih != nullptr) {
		isa_intr_disestablish(isc->sc_ic, isc->sc_ih);
		// The null handle tells resume to establish the handler again and detach that there is
		// none to remove.
		isc->sc_ih = nullptr;
	}
	return true;
}

// Restores the handler if suspend removed it, then restarts the UART. The null test keeps a resume
// without a matching suspend from establishing a second handler.
bool
com_isa_resume(device_t self, const pmf_qual_t *qual)
{
	struct com_isa_softc *isc = (struct com_isa_softc *)device_private(self);
	if (isc->sc_ih == nullptr)
		isc->sc_ih = isa_intr_establish(isc->sc_ic, isc->sc_irq, IST_EDGE, IPL_SERIAL, comintr,
		    &isc->sc_com);
	return com_resume(self, qual);
}

int
com_isa_detach(device_t self, int flags)
{
	struct com_isa_softc *isc = (struct com_isa_softc *)device_private(self);
	struct com_softc *sc = &isc->sc_com;

	// The common layer may refuse, for instance by its flags; nothing has been torn down yet, so
	// the port carries on.
	const int rc = com_detach(sc, flags);
	if (rc != 0)
		return rc;
	// The handler must go before the registers are unmapped below, as comintr would otherwise run
	// against a dead mapping.
	if (isc->sc_ih != nullptr)
		isa_intr_disestablish(isc->sc_ic, isc->sc_ih);
	pmf_device_deregister(self);
	(void)com_cleanup(self, 0);
	bus_space_unmap(sc->sc_regs.cr_iot, sc->sc_regs.cr_ioh, COM_ISA_NPORTS);
	return 0;
}

} // namespace

struct cfattach com_isa_ca = {
	"com_isa", {nullptr, nullptr}, sizeof(struct com_isa_softc), DEV_PRIV_SEPARATE, com_isa_probe,
	com_isa_attach, com_isa_detach, nullptr, nullptr, nullptr,
};
