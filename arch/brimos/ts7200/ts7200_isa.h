#ifndef _BRIMOS_TS7200_TS7200_ISA_H_
#define _BRIMOS_TS7200_TS7200_ISA_H_

// The TS-7200's PC/104 bus: its bus-space tags over the windows, their
// set-up from start-up, and the board PLD's attachment of the bus.

#include "sys/types.h"
#include "sys/bus.h"
#include "sys/device.h"

extern struct bus_space isa_io_bs_tag, isa_mem_bs_tag;

void	isa_io_init(vaddr_t iobase, vaddr_t membase);
void	isa_tsarm_init(vaddr_t iobase, vaddr_t membase);
void	isa_intr_init(void);
void	isa_bs_mallocok(void);
vaddr_t	isa_io_data_vaddr(void);
vaddr_t	isa_mem_data_vaddr(void);
void	tspld_attach_isa(device_t self);

#endif
