// The DE2120's serial console: the SoC's first UART, set up by polling long
// before autoconfiguration.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/bus.h"
#include "arch/arm/marvell/mvsocvar.h"
#include "dev/marvell/mvuartvar.h"
#include "arch/brimos/de2120/de2120var.h"

int comcnspeed = 115200;
tcflag_t comcnmode = CREAD | CS8 | HUPCL;

inline constexpr bus_addr_t DE2120_CONSADDR = 0xF1012000;

int
de2120_cons_attach(void)
{
	if (mvuart_cnattach(&mvsoc_bs_tag, DE2120_CONSADDR, comcnspeed, (uint32_t)mvTclk,
	    comcnmode))
		panic("can't init serial console");
	return 0;
}

// An image's consinit is the board layer's, through the board's record;
// this one serves what links the console without the board (its tests).
__attribute__((weak)) void
consinit(void)
{
	static bool consinit_called;

	if (consinit_called)
		return;
	consinit_called = true;
	(void)de2120_cons_attach();
}
