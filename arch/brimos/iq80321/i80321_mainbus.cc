// The i80321 I/O processor at the IQ80321's mainbus: the register block's
// tag and sub-regions, the host-or-slave decision, the window plan, the
// board's interrupt routing in the PCI tag, then the processor's own
// attachment.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "dev/pci/pcivar.h"
#include "arch/arm/xscale/i80321_intr.h"
#include "arch/arm/xscale/i80321reg.h"
#include "arch/arm/xscale/i80321var.h"
#include "arch/brimos/iq80321/iq80321var.h"

namespace {

bool i80321_mainbus_found;

int
i80321_mainbus_match(device_t, cfdata_t, void *)
{
	return !i80321_mainbus_found;
}

void
i80321_mainbus_attach(device_t, device_t self, void *)
{
	struct i80321_softc *sc = (struct i80321_softc *)device_private(self);
	paddr_t memstart;
	psize_t memsize;

	sc->sc_dev = self;
	i80321_mainbus_found = true;
	sc->sc_st = &i80321_bs_tag;
	i80321_bs_init(&i80321_bs_tag, sc);
	sc->sc_sh = I80321_PMMR_VBASE;
	if (bus_space_subregion(sc->sc_st, sc->sc_sh, VERDE_MCU_BASE, VERDE_MCU_SIZE,
	    &sc->sc_mcu_sh))
		panic("%s: unable to subregion MCU registers", device_xname(self));
	if (bus_space_subregion(sc->sc_st, sc->sc_sh, VERDE_ATU_BASE, VERDE_ATU_SIZE,
	    &sc->sc_atu_sh))
		panic("%s: unable to subregion ATU registers", device_xname(self));
	sc->sc_iow_vaddr = I80321_IOW_VBASE;

	// Inbound windows still at their reset values: nobody configured the
	// processor, so it is the host.
	sc->sc_is_host = i80321_is_host(sc);
	aprint_naive(": i80321 I/O Processor\n");
	aprint_normal(": i80321 I/O Processor, acting as PCI %s\n",
	    sc->sc_is_host ? "host" : "slave");
	i80321_intr_evcnt_attach();

	i80321_sdram_bounds(sc->sc_st, sc->sc_mcu_sh, &memstart, &memsize);
	i80321_window_plan(sc, memstart, memsize);
	iq80321_pci_init(&sc->sc_pci_chipset, sc);
	i80321_attach(sc);
}

} // namespace

struct cfattach iopxs_mainbus_ca = {
	"iopxs_mainbus", {nullptr, nullptr}, sizeof(struct i80321_softc), DEV_PRIV_SEPARATE,
	i80321_mainbus_match, i80321_mainbus_attach, nullptr, nullptr, nullptr, nullptr,
};
