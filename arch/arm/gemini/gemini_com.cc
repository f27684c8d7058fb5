// The Gemini's 16550 on the on-board bus: registers 4 bytes apart,
// clocked at 48 MHz, a 16650 without the enhanced registers.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/intr.h"
#include "dev/ic/comreg.h"
#include "dev/ic/comvar.h"
#include "arch/arm/gemini/geminireg.h"
#include "arch/arm/gemini/geminivar.h"

namespace {

// Matches and attaches the on-board UART to the generic com driver. Match fills in a default
// register size and probes for the port; attach maps the registers, fills the com softc and hands
// it to com_attach_subr before hooking up comintr. A port that is already the console skips both
// the probe and the second mapping.
struct gemini_com_softc {
	struct com_softc sc_com;
	void	*sc_ih;
};

int
gemini_com_match(device_t, cfdata_t, void *aux)
{
	struct obio_attach_args *const obio = (struct obio_attach_args *)aux;
	bus_space_handle_t bh;

	if (obio->obio_addr == (bus_addr_t)-1 || obio->obio_intr == -1)
		panic("gemini_com must have addr and intr specified in config.");
	// The default is stored in the caller's record, so an attach given that record maps the same
	// size: 32 bytes hold eight registers 4 bytes apart.
	if (obio->obio_size == 0)
		obio->obio_size = 32;
	// A console port is already in use, so it matches without comprobe1 touching its registers.
	if (com_is_console(obio->obio_iot, obio->obio_addr, nullptr))
		return 1;
	if (bus_space_map(obio->obio_iot, obio->obio_addr, obio->obio_size, 0, &bh) != 0)
		return 0;
	const int rv = comprobe1(obio->obio_iot, bh);
	bus_space_unmap(obio->obio_iot, bh, obio->obio_size);
	return rv;
}

void
gemini_com_attach(device_t, device_t self, void *aux)
{
	struct gemini_com_softc *const gsc = (struct gemini_com_softc *)device_private(self);
	struct com_softc *const sc = &gsc->sc_com;
	const struct obio_attach_args *obio = (const struct obio_attach_args *)aux;
	const bus_space_tag_t iot = obio->obio_iot;
	const bus_addr_t iobase = obio->obio_addr;
	bus_space_handle_t ioh = 0;

	sc->sc_xname = device_xname(self);
	sc->sc_unit = device_unit(self);
	sc->sc_frequency = (int)GEMINI_UART_FREQ;
	sc->sc_type = COM_TYPE_16650;
	// For the console, com_is_console supplies the handle through ioh and the short circuit skips
	// bus_space_map.
	if (!com_is_console(iot, iobase, &ioh) &&
	    bus_space_map(iot, iobase, obio->obio_size, 0, &ioh) != 0)
		panic(": can't map registers\n");
	// The tag scales register numbers by the stride itself.
	com_init_regs_stride(&sc->sc_regs, iot, ioh, iobase, 1);
	sc->sc_regs.cr_nports = COM_NPORTS;
	com_attach_subr(sc);
	aprint_naive("\n");
	gsc->sc_ih = intr_establish(obio->obio_intr, IPL_SERIAL, IST_LEVEL_HIGH, comintr, sc);
	if (gsc->sc_ih == nullptr)
		aprint_error_dev(self, "unable to establish interrupt at irq %d\n", obio->obio_intr);
}

} // namespace

struct cfattach gemini_com_ca = {
	"gemini_com", {nullptr, nullptr}, sizeof(struct gemini_com_softc), DEV_PRIV_SEPARATE,
	gemini_com_match, gemini_com_attach, nullptr, nullptr, nullptr, nullptr,
};
