#ifndef _BRIMOS_IOPOBIO_I80321_REGS_H_
#define _BRIMOS_IOPOBIO_I80321_REGS_H_

// An i80321 board's processor at mainbus, the steps its attachments share:
// the register block's tag and its memory controller's and address
// translation unit's sub-regions at the boards' window; and, at the end,
// the window plan over the SDRAM the controller reports, the board's
// interrupt routing in the PCI tag, and the processor's own attachment.

#include "sys/types.h"
#include "sys/device.h"
#include "dev/pci/pcivar.h"
#include "arch/arm/xscale/i80321var.h"

void	i80321_regs_map(struct i80321_softc *sc, device_t self);
void	i80321_plan_and_attach(struct i80321_softc *sc,
	    void (*pci_init)(pci_chipset_tag_t pc, void *cookie));

#endif
