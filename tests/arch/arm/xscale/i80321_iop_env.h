#ifndef _TESTS_ARCH_ARM_XSCALE_I80321_IOP_ENV_H_
#define _TESTS_ARCH_ARM_XSCALE_I80321_IOP_ENV_H_

// Stand-ins for the I/O processor tests, which link neither the pmap, the
// VM system, extents, autoconfiguration nor the PCI core: kernel mappings
// in a table (the register block at its fixed address, the windows'
// pages as the memory tag enters them), kernel virtual space from a
// counter, and records of what was offered and configured.

#include "sys/types.h"
#include "sys/bus.h"
#include "arch/arm/xscale/i80321var.h"

struct iop_env_mapping {
	vaddr_t va;
	paddr_t pa;
	u_int flags;
};

void	iop_env_reset(void);
// The softc as the board's attachment sets it up before the SoC part.
void	iop_env_softc(struct i80321_softc *sc);
int	iop_env_nmappings(void);
const struct iop_env_mapping *iop_env_mapping_at(int i);
extern bool iop_env_va_fails;		// the next uvm_km_alloc fails
extern vaddr_t iop_env_last_va;

// What autoconfiguration was offered: attribute and name of each child.
struct iop_env_child {
	const char *attr;
	char name[16];
	bus_addr_t offset;
	int bus;
	int flags;
};
int	iop_env_nchildren(void);
const struct iop_env_child *iop_env_child_at(int i);

// pci_configure_bus's arguments, and the extents made.
struct iop_env_pciconf {
	int calls;
	u_long io_start, io_end, mem_start, mem_end;
	bool pmem_null;
	int firstbus;
};
extern struct iop_env_pciconf iop_env_pciconf;

// What device_private answers.
extern void *iop_env_private;

// The console's output.
extern char iop_env_console[2048];
void	iop_env_capture(bool on);

#endif
