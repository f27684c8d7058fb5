// The console 16550 on the I/O-processor boards' on-board bus: byte-wide registers one
// byte apart, clocked at 1.8432 MHz, its interrupt on an external input.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/intr.h"
#include "dev/ic/comreg.h"
#include "dev/ic/comvar.h"
#include "arch/brimos/iopobio/obiovar.h"

namespace {

// Brings up a 16550 serial port as a child of the on-board bus. The match accepts whatever it is
// offered, so the choice is left to the configuration; attach then takes the tag, address and
// interrupt from the bus's attach arguments. It fills in the com driver's softc, maps the
// registers, lets the com driver attach, and hooks up the interrupt last.
struct com_obio_softc {
	struct com_softc sc_com;
	void	*sc_ih;
};

int
com_obio_match(device_t, cfdata_t, void *)
{
	return 1;
}

void
com_obio_attach(device_t, device_t self, void *aux)
{
	struct com_obio_softc *osc = (struct com_obio_softc *)device_private(self);
	struct com_softc *sc = &osc->sc_com;
	const struct obio_attach_args *oba = (const struct obio_attach_args *)aux;
	bus_space_handle_t ioh;

	sc->sc_xname = device_xname(self);
	sc->sc_unit = device_unit(self);
	sc->sc_frequency = (int)IOP_OBIO_UART_HZ;
	sc->sc_hwflags = COM_HW_NO_TXPRELOAD;
	sc->sc_type = COM_TYPE_NORMAL;
	// On failure attach returns here, before the com driver has been given any registers and
	// before an interrupt is established.
	const int error = bus_space_map(oba->oba_st, oba->oba_addr, COM_NPORTS, 0, &ioh);
	if (error != 0) {
		aprint_error(": failed to map registers: %d\n", error);
		return;
	}
	com_init_regs_stride(&sc->sc_regs, oba->oba_st, ioh, oba->oba_addr, 1);
	com_attach_subr(sc);
	// The handler's argument is the embedded com softc, not the wrapper around it.
	osc->sc_ih = intr_establish(oba->oba_irq, IPL_HIGH, IST_LEVEL, comintr, sc);
	if (osc->sc_ih == nullptr)
		aprint_error_dev(self, "unable to establish interrupt at irq %d\n", oba->oba_irq);
}

} // namespace

struct cfattach com_obio_ca = {
	"com_obio", {nullptr, nullptr}, sizeof(struct com_obio_softc), DEV_PRIV_SEPARATE,
	com_obio_match, com_obio_attach, nullptr, nullptr, nullptr, nullptr,
};
