// The CP3100's PCI interrupt routing: its own devices on the processor's
// bus, by device and function whatever pin they use; nothing else has a
// line.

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

constexpr struct i80321_pci_route cp3100_pci_routes[] = {
	{0, 0, 0, ICU_IRQ_XINT0},
	{0, 1, 0, ICU_IRQ_XINT0 + 1},
	{1, -1, 0, ICU_IRQ_XINT0 + 2},
	{2, -1, 0, ICU_IRQ_XINT0 + 3},
	{3, -1, 0, ICU_IRQ_XINT0 + 3},
};

} // namespace

int
iq80321_pci_intr_map(const struct pci_attach_record *pa, pci_intr_handle *ihp)
{
	int b, d, f;

	if (i80321_pci_route_map(pa, cp3100_pci_routes, __arraycount(cp3100_pci_routes),
	    ihp, &b, &d, &f) == 0)
		return 0;
	printf("iq80321_pci_intr_map: no mapping for %d/%d/%d/%c\n", b, d, f,
	    pa->intrpin + 0x40);
	return 1;
}
