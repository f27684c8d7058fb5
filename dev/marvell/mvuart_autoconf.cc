// The com attachment on the Marvell SoC bus, as autoconfiguration finds
// the SoC's UARTs.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/intr.h"
#include "dev/marvell/marvellvar.h"
#include "dev/ic/comreg.h"
#include "dev/ic/comvar.h"
#include "dev/marvell/mvuartvar.h"

// Attaches the SoC's UARTs to the common com driver, with the com state embedded in a bus-specific
// softc. The match probes the registers unless the unit is already the console, and sets the
// window size that the attach then maps. The attach needs a "frequency" property on the device
// before it runs, and without one it leaves the unit unattached to com.
struct mvuart_softc {
	device_t	 sc_dev;
	struct com_softc sc_com;
};

static int
mvuart_match(device_t parent, cfdata_t match, void *aux)
{
	struct mvsoc_attach_args *mva = (struct mvsoc_attach_args *)aux;
	bus_space_handle_t ioh;

	if (strcmp(mva->mva_name, match->cf_name) != 0)
		return 0;
	if (mva->mva_offset == (bus_size_t)-1 || mva->mva_irq == -1)
		return 0;
	// A console port is in use already, so it is accepted without mapping or probing it again.
	if (!com_is_console(mva->mva_iot, mva->mva_addr + mva->mva_offset, nullptr)) {
		struct com_regs regs;
		if (bus_space_subregion(mva->mva_iot, mva->mva_ioh, mva->mva_offset, MVUART_SIZE,
			&ioh) != 0)
			return 0;
		com_init_regs_stride(&regs, mva->mva_iot, ioh, mva->mva_addr + mva->mva_offset,
		    MVUART_REG_STRIDE);
		if (!com_probe_subr(&regs))
			return 0;
	}
	mva->mva_size = MVUART_SIZE;
	return 1;
}

static void
mvuart_attach(device_t parent, device_t self, void *aux)
{
	struct mvuart_softc *msc = (struct mvuart_softc *)device_private(self);
	struct com_softc *sc = &msc->sc_com;
	struct mvsoc_attach_args *mva = (struct mvsoc_attach_args *)aux;
	bus_space_handle_t ioh;
	uint32_t freq;

	msc->sc_dev = self;
	sc->sc_xname = device_xname(self);
	sc->sc_unit = device_unit(self);
	sc->sc_type = COM_TYPE_16650;
	if (!prop_dictionary_get_uint32(device_properties(self), "frequency", &freq)) {
		aprint_error(": no frequency property\n");
		return;
	}
	sc->sc_frequency = (int)freq;

	const bus_addr_t iobase = mva->mva_addr + mva->mva_offset;
	// For the console, com_is_console fills in the handle that is already mapped and the subregion
	// call is skipped; any other port gets its handle from the subregion.
	if (!com_is_console(mva->mva_iot, iobase, &ioh) &&
	    bus_space_subregion(mva->mva_iot, mva->mva_ioh, mva->mva_offset, mva->mva_size,
		&ioh) != 0) {
		aprint_error(": can't map registers\n");
		return;
	}
	com_init_regs_stride(&sc->sc_regs, mva->mva_iot, ioh, iobase, MVUART_REG_STRIDE);
	sc->sc_regs.cr_nports = mva->mva_size;

	com_attach_subr(sc);
	// The interrupt comes last, because comintr works on the com state that com_attach_subr has
	// just set up.
	intr_establish(mva->mva_irq, IPL_SERIAL, IST_LEVEL, comintr, sc);
}

struct cfattach mvuart_mbus_ca = {
	"mvuart_mbus", {nullptr, nullptr}, sizeof(struct mvuart_softc), DEV_PRIV_SEPARATE,
	mvuart_match, mvuart_attach, nullptr, nullptr, nullptr, nullptr,
};
