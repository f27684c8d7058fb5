// The com attachment on the Marvell SoC bus.

#include "sys/types.h"
#include "sys/bus.h"
#include "dev/ic/comvar.h"
#include "dev/marvell/mvuartvar.h"

int
mvuart_cnattach(bus_space_tag_t iot, bus_addr_t addr, int baud, uint32_t sclk, tcflag_t cflag)
{
	struct com_regs regs;
	com_init_regs_stride(&regs, iot, 0, addr, MVUART_REG_STRIDE);
	regs.cr_nports = MVUART_SIZE;
	return comcnattach1(&regs, baud, (int)sclk, COM_TYPE_16650, cflag);
}
