/*
 * Claims card I/O ports by trying candidate addresses in turn until pcmcia_io_alloc returns 0,
 * either from a fixed range or from the card's own configuration entries.
 */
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

struct pcmcia_config_entry *
xirc_alloc_modem_space(struct pcmcia_function *pf, bool mako, struct pcmcia_io_handle *modem,
    struct pcmcia_io_handle *ethernet)
{
	struct pcmcia_config_entry *cfe;
	SIMPLEQ_FOREACH(cfe, &pf->cfe_head, cfe_list) {
		if (cfe->num_iospace != 1)
			continue;
		const bus_addr_t start = cfe->iospace[0].start;
		const bus_size_t len = cfe->iospace[0].length;
		if (pcmcia_io_alloc(pf, start, len, len, modem) != 0)
			continue;
		if (!mako)
			return cfe;
		bus_addr_t at = start + 8;
		bool got = pcmcia_io_alloc(pf, at, 18, 32, ethernet) == 0;
		// Addresses are unsigned: a start below 24 would wrap on the subtraction, so only +8 is
		// tried for it.
		if (!got && start >= 24) {
			at = start - 24;
			got = pcmcia_io_alloc(pf, at, 18, 32, ethernet) == 0;
		}
		if (got) {
			// The controller's space as claimed, beside the modem's.
			cfe->iospace[1].start = (uint32_t)at;
			cfe->iospace[1].length = 18;
			return cfe;
		}
		// Neither place was free, so the modem's claim is undone before the handle is used for the
		// next entry.
		pcmcia_io_free(pf, modem);
	}
	return nullptr;
}
