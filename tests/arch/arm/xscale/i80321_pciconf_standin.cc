// The bus configuration recorded, for the tests that link neither the
// PCI core nor extents (the ones that do take the real ones).

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/extent.h"
#include "dev/pci/pcivar.h"
#include "tests/arch/arm/xscale/i80321_iop_env.h"

namespace {

struct extent extents[4];
int nextents;

} // namespace

// Extents and the bus configuration.
struct extent *
extent_create(const char *name, u_long start, u_long end, void *, size_t, int)
{
	struct extent *ex = &extents[nextents++ % 4];
	ex->ex_name = name;
	ex->ex_start = start;
	ex->ex_end = end;
	return ex;
}

void
extent_destroy(struct extent *)
{
}

int
pci_configure_bus(pci_chipset_tag_t, struct extent *io, struct extent *mem,
    struct extent *pmem, int firstbus, int)
{
	iop_env_pciconf.calls++;
	iop_env_pciconf.io_start = io->ex_start;
	iop_env_pciconf.io_end = io->ex_end;
	iop_env_pciconf.mem_start = mem->ex_start;
	iop_env_pciconf.mem_end = mem->ex_end;
	iop_env_pciconf.pmem_null = pmem == nullptr;
	iop_env_pciconf.firstbus = firstbus;
	return 0;
}

