// One register access by kernel virtual address, for the bus-space code.
#ifndef _ARM_ARM32_BUS_SPACE_ACCESS_H_
#define _ARM_ARM32_BUS_SPACE_ACCESS_H_

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/hw.h"

// Device windows are mapped in the kernel's tables but not in the host:
// the address is resolved through the tables and the access goes to the
// machine's register access; memory behind a handle is accessed directly.
uint32_t bs_reg_read(vaddr_t va, uint32_t width);
// A board's resolver for the accesses before the kernel's pmap exists
// (none: such an access is a kernel fault).
extern bool (*bs_early_pa)(vaddr_t va, paddr_t *pa);
void	bs_reg_write(vaddr_t va, uint32_t width, uint32_t val);

// One register access by bus address, for every tag: an access nothing on
// the bus answers is a bus error, which the kernel cannot go on from.
inline uint32_t
bs_bus_read(uint32_t pa, uint32_t width)
{
	uint32_t v = 0;
	if (hw_reg_read(pa, width, &v) != 0)
		panic("bus_space: bus error reading 0x%lx", (u_long)pa);
	return v;
}

inline void
bs_bus_write(uint32_t pa, uint32_t width, uint32_t val)
{
	if (hw_reg_write(pa, width, val) != 0)
		panic("bus_space: bus error writing 0x%lx", (u_long)pa);
}

#endif
