// The BRH's console 16550 beside the BECC: byte-wide registers one byte
// apart, clocked at 33.3 MHz, its interrupt on the chip's source 24.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/intr.h"
#include "dev/ic/comreg.h"
#include "dev/ic/comvar.h"
#include "arch/arm/becc/beccvar.h"
#include "arch/brimos/adi_brh/brhvar.h"

namespace {

// Attaches a single 16550 console port. The match succeeds only until the first attach sets
// com_becc_found; the attach then fills in the softc, maps the registers, hands the port to the
// common com code and hooks comintr to the interrupt, in that order.
constexpr int BRH_UART1_IRQ = 24;

struct com_becc_softc {
	struct com_softc sc_com;
	void	*sc_ih;
};

bool com_becc_found;

int
com_becc_match(device_t, cfdata_t, void *)
{
	return !com_becc_found;
}

void
com_becc_attach(device_t, device_t self, void *)
{
	struct com_becc_softc *osc = (struct com_becc_softc *)device_private(self);
	struct com_softc *sc = &osc->sc_com;
	bus_space_handle_t ioh;

	// Set before the mapping can fail, so even a failed attach makes every later match return 0.
	com_becc_found = true;
	sc->sc_xname = device_xname(self);
	sc->sc_unit = device_unit(self);
	sc->sc_frequency = (int)BRH_UART_HZ;
	sc->sc_hwflags = COM_HW_NO_TXPRELOAD;
	sc->sc_type = COM_TYPE_NORMAL;
	const int error = bus_space_map(&obio_bs_tag, BRH_UART1_PA, COM_NPORTS, 0, &ioh);
	if (error != 0) {
		aprint_error(": failed to map registers: %d\n", error);
		return;
	}
	com_init_regs_stride(&sc->sc_regs, &obio_bs_tag, ioh, BRH_UART1_PA, 1);
	com_attach_subr(sc);
	// The handler's argument is the inner com_softc, not osc. A null handle is only reported, and
	// the port stays attached.
	osc->sc_ih = becc_intr_establish(BRH_UART1_IRQ, IPL_HIGH, comintr, sc);
	if (osc->sc_ih == nullptr)
		aprint_error_dev(self, "unable to establish interrupt at irq %d\n", BRH_UART1_IRQ);
}

} // namespace

struct cfattach com_becc_ca = {
	"com_becc", {nullptr, nullptr}, sizeof(struct com_becc_softc), DEV_PRIV_SEPARATE,
	com_becc_match, com_becc_attach, nullptr, nullptr, nullptr, nullptr,
};
