// An i80321 board's processor at mainbus: the steps its attachments share.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "dev/pci/pcivar.h"
#include "arch/arm/xscale/i80321reg.h"
#include "arch/arm/xscale/i80321var.h"
#include "arch/brimos/iopobio/i80321_regs.h"

// Sets up the i80321 softc in two steps that must run in order. i80321_regs_map gives it the bus
// tag and the register handles, and i80321_plan_and_attach then reads the SDRAM bounds through the
// memory controller's handle to plan the windows.
void
i80321_regs_map(struct i80321_softc *sc, device_t self)
{
	sc->sc_st = &i80321_bs_tag;
	i80321_bs_init(&i80321_bs_tag, sc);
	// The handle is the fixed virtual base of the register block; nothing is mapped here, and both
	// sub-regions are cut from it.
	sc->sc_sh = I80321_PMMR_VBASE;
	if (bus_space_subregion(sc->sc_st, sc->sc_sh, VERDE_MCU_BASE, VERDE_MCU_SIZE,
	    &sc->sc_mcu_sh))
		panic("%s: unable to subregion MCU registers", device_xname(self));
	if (bus_space_subregion(sc->sc_st, sc->sc_sh, VERDE_ATU_BASE, VERDE_ATU_SIZE,
	    &sc->sc_atu_sh))
		panic("%s: unable to subregion ATU registers", device_xname(self));
	sc->sc_iow_vaddr = I80321_IOW_VBASE;
}

void
i80321_plan_and_attach(struct i80321_softc *sc,
    void (*pci_init)(pci_chipset_tag_t pc, void *cookie))
{
	paddr_t memstart;
	psize_t memsize;

	i80321_sdram_bounds(sc->sc_st, sc->sc_mcu_sh, &memstart, &memsize);
	i80321_window_plan(sc, memstart, memsize);
	// The board fills in the PCI tag before the processor's attachment is handed the softc.
	pci_init(&sc->sc_pci_chipset, sc);
	i80321_attach(sc);
}
