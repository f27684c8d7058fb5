// One register access by kernel virtual address, for the bus-space code.
#ifndef _ARM_ARM32_BUS_SPACE_ACCESS_H_
#define _ARM_ARM32_BUS_SPACE_ACCESS_H_

#include "sys/types.h"

// Device windows are mapped in the kernel's tables but not in the host:
// the address is resolved through the tables and the access goes to the
// machine's register access; memory behind a handle is accessed directly.
uint32_t bs_reg_read(vaddr_t va, uint32_t width);
void	bs_reg_write(vaddr_t va, uint32_t width, uint32_t val);

#endif
