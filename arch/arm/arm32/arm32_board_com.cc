// The serial console of the boards whose UART is a 16550.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/bus.h"
#include "dev/ic/comreg.h"
#include "dev/ic/comvar.h"
#include "arch/arm/arm32/arm32_board.h"

int
arm32_com_cons_attach(bus_space_tag_t tag, bus_addr_t addr, int speed, int hz, tcflag_t mode)
{
	if (comcnattach(tag, addr, speed, hz, COM_TYPE_NORMAL, mode))
		panic("can't init serial console @%lx", (u_long)addr);
	return 0;
}
