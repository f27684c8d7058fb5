// The IQ80321's PCI interrupt routing: the slots' pins on the processor's
// own bus to the i80321's external inputs; nothing else has a line.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "dev/pci/pcivar.h"
#include "arch/arm/xscale/i80321_intr.h"
#include "arch/arm/xscale/i80321reg.h"
#include "arch/arm/xscale/i80321var.h"
#include "arch/brimos/iopobio/i80321_pci_route.h"
#include "arch/brimos/iq80321/iq80321var.h"

namespace {

constexpr struct i80321_pci_route iq80321_pci_routes[] = {
	{4, -1, 1, ICU_IRQ_XINT0},
	{6, -1, 1, ICU_IRQ_XINT0 + 2},
	{6, -1, 2, ICU_IRQ_XINT0 + 3},
};

} // namespace

int
iq80321_pci_intr_map(const struct pci_attach_record *pa, pci_intr_handle *ihp)
{
	int b, d, f;

	if (i80321_pci_route_map(pa, iq80321_pci_routes, __arraycount(iq80321_pci_routes),
	    ihp, &b, &d, &f) == 0)
		return 0;
	printf("iq80321_pci_intr_map: no mapping for %d/%d/%d\n", pa->bus, pa->device,
	    pa->function);
	return 1;
}
