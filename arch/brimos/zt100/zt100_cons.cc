// The ZT100's serial console: the 16550 in its device window, polled from
// initarm on.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/bus.h"
#include "dev/ic/comreg.h"
#include "dev/ic/comvar.h"
#include "arch/brimos/zt100/zt100var.h"

extern struct bus_space mainbus_bs_tag;

int
zt100_cons_attach(void)
{
	struct com_regs regs;

	// The main bus spaces registers 4 bytes apart, as the UART has them.
	com_init_regs_stride(&regs, &mainbus_bs_tag, 0, ZT100_UART, 1);
	if (comcnattach1(&regs, 115200, (int)ZT100_UART_HZ, COM_TYPE_16650, CREAD | CS8 | HUPCL))
		panic("can't init serial console");
	return 0;
}
