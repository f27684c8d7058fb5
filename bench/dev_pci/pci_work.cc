// Kernel side of the PCI benchmark: one round is bus configuration of the
// whole tree from the test host bridge's ranges, then enumeration of every
// bus it numbered.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/extent.h"
#include "lib/libkern/libkern.h"
#include "dev/pci/pcivar.h"
#include "tests/dev/pci/pci_env.h"

namespace {

long functions;

int
count(const struct pci_attach_record *)
{
	functions++;
	return 0;
}

} // namespace

void
pci_bench_boot(void)
{
	pci_env_boot();
}

// Functions seen by the enumeration, or -1 when configuration failed.
long
pci_bench_round(int buses)
{
	struct extent *io = extent_create("pciio", 0x1000, TPCI_IO_SIZE - 1, nullptr, 0, 0);
	struct extent *mem = extent_create("pcimem", TPCI_MEM_PCI, TPCI_MEM_PCI + TPCI_MEM_SIZE - 1,
	    nullptr, 0, 0);
	const int r = pci_configure_bus(&tpci_chipset, io, mem, nullptr, 0, 32);
	extent_destroy(io);
	extent_destroy(mem);
	if (r != 0)
		return -1;
	static struct pci_softc sc;
	static const int any[2] = {-1, -1};
	functions = 0;
	for (int b = 0; b < buses; b++) {
		memset(&sc, 0, sizeof(sc));
		sc.pc = &tpci_chipset;
		sc.bus = b;
		sc.flags = PCI_ATTACH_IO | PCI_ATTACH_MEM;
		sc.maxndevs = 32;
		(void)pci_enumerate_bus(&sc, any, count, nullptr);
	}
	return functions;
}
