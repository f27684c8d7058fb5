// An i80321 board's PCI interrupt routing from its table of routes.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "dev/pci/pcivar.h"
#include "arch/arm/xscale/i80321reg.h"
#include "arch/arm/xscale/i80321var.h"
#include "arch/brimos/iopobio/i80321_pci_route.h"

// Looks up a PCI device's interrupt by walking the board's table from the top, after decoding the
// device's place from its interrupt tag.
int
i80321_pci_route_map(const struct pci_attach_record *pa, const struct i80321_pci_route *routes,
    size_t n, int *irq, int *b, int *d, int *f)
{
	struct i80321_softc *sc = (struct i80321_softc *)pa->pc->intr_cookie;

	i80321_pci_decompose_tag(sc, pa->intrtag, b, d, f);
	// The table has no bus column, so a device numbered 4 on another bus must not reach the row
	// for device 4 here.
	if (*b != i80321_pcibus_number(sc))
		return 1;
	for (size_t i = 0; i < n; i++) {
		const struct i80321_pci_route &r = routes[i];
		// A row with dev 4, func -1 and pin 0 takes all of device 4, so a narrower row for it must
		// come earlier.
		if (r.dev == *d && (r.func < 0 || r.func == *f) &&
		    (r.pin == 0 || r.pin == pa->intrpin)) {
			*irq = r.irq;
			return 0;
		}
	}
	return 1;
}
