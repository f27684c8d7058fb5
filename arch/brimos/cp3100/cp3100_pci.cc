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
#include "arch/brimos/iq80321/iq80321var.h"

namespace {

// Own-bus device and function (-1: any) to the i80321 source.
struct cp3100_pci_route {
	int dev, func, irq;
};
constexpr struct cp3100_pci_route cp3100_pci_routes[] = {
	{0, 0, ICU_IRQ_XINT0},
	{0, 1, ICU_IRQ_XINT0 + 1},
	{1, -1, ICU_IRQ_XINT0 + 2},
	{2, -1, ICU_IRQ_XINT0 + 3},
	{3, -1, ICU_IRQ_XINT0 + 3},
};

} // namespace

int
iq80321_pci_intr_map(const struct pci_attach_record *pa, pci_intr_handle *ihp)
{
	struct i80321_softc *sc = (struct i80321_softc *)pa->pc->intr_cookie;
	int b, d, f;

	i80321_pci_decompose_tag(sc, pa->intrtag, &b, &d, &f);
	if (b == i80321_pcibus_number(sc)) {
		for (const struct cp3100_pci_route &r : cp3100_pci_routes) {
			if (r.dev == d && (r.func < 0 || r.func == f)) {
				*ihp = r.irq;
				return 0;
			}
		}
	}
	printf("iq80321_pci_intr_map: no mapping for %d/%d/%d/%c\n", b, d, f,
	    pa->intrpin + 0x40);
	return 1;
}
