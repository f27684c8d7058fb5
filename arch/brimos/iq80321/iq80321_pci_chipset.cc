// The i80321 PCI chipset's interrupt slots as the IQ80321-built boards fill
// them; each board links its own interrupt map beside these.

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

// The handle itself is the index into the name table, so pass only one that a successful
// iq80321_pci_intr_map gave.
const char *
iq80321_pci_intr_string(void *, pci_intr_handle ih)
{
	return i80321_irqnames[ih];
}

// No event counter is offered for any handle; callers get null.
const struct evcnt *
iq80321_pci_intr_evcnt(void *, pci_intr_handle)
{
	return nullptr;
}

void *
iq80321_pci_intr_establish(void *, pci_intr_handle ih, int ipl, int (*func)(void *),
    void *arg)
{
	return i80321_intr_establish(ih, ipl, func, arg);
}

// The cookie must be the value iq80321_pci_intr_establish returned, not the interrupt handle.
void
iq80321_pci_intr_disestablish(void *, void *cookie)
{
	i80321_intr_disestablish(cookie);
}

} // namespace

// Sets only the interrupt members, leaving the rest of pc as it was; the map comes from the
// board's own file.
void
iq80321_pci_init(pci_chipset_tag_t pc, void *cookie)
{
	pc->intr_cookie = cookie;
	pc->intr_map = iq80321_pci_intr_map;
	pc->intr_string = iq80321_pci_intr_string;
	pc->intr_evcnt = iq80321_pci_intr_evcnt;
	pc->intr_establish = iq80321_pci_intr_establish;
	pc->intr_disestablish = iq80321_pci_intr_disestablish;
}

// Writes nothing through the last pointer, so the caller's value stands.
void
pci_conf_interrupt(pci_chipset_tag_t, int, int, int, int, int *)
{
}
