#include "sys/types.h"
#include "dev/pcmcia/xircvar.h"

bool
xirc_alloc_ethernet_space(struct pcmcia_function *pf, struct pcmcia_io_handle *pcihp)
{
	for (bus_addr_t addr = 0x300; addr <= 0x3f0; addr += 0x10) {
		if (pcmcia_io_alloc(pf, addr, 0x10, 0x10, pcihp) == 0)
			return true;
	}
	return false;
}
