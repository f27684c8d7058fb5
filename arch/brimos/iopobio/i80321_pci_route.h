#ifndef _BRIMOS_IOPOBIO_I80321_PCI_ROUTE_H_
#define _BRIMOS_IOPOBIO_I80321_PCI_ROUTE_H_

// An i80321 board's PCI interrupt routing: which of the processor's
// sources each device on its own bus interrupts on.

#include "sys/types.h"
#include "dev/pci/pcivar.h"

// A device, its function (-1: any) and pin (1 = A; 0: any).
struct i80321_pci_route {
	int dev, func, pin, irq;
};

// The route of the device pa names, its first match in the board's n
// routes: 0 with *irq set, else 1; its bus, device and function in *b,
// *d and *f either way, for the board's complaint.
int	i80321_pci_route_map(const struct pci_attach_record *pa,
	    const struct i80321_pci_route *routes, size_t n, int *irq, int *b, int *d, int *f);

#endif
