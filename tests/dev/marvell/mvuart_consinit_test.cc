// The boot banner and the version line reach the DE2120's serial line
// through the board's own console set-up, as the start-up code prints them.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "arch/arm/marvell/mvsocvar.h"
#include "kern/init_main.h"
#include "tests/runner/ktest.h"

namespace {

constexpr bus_addr_t DE2120_REGBASE = 0xF1000000;

int
console_take(char *buf, int max)
{
	hw_delay_ns(20000000);
	int n = (int)hw_test_console_read(buf, (uint32_t)max - 1);
	buf[n] = '\0';
	return n;
}

} // namespace

KTEST(mvuart_consinit, banner_and_version_come_out_in_order)
{
	// What the board's start-up does before consinit: the SoC's register
	// base and its clocks, the UART's among them.
	mvsoc_bootstrap(DE2120_REGBASE);
	orion_getclks(DE2120_REGBASE);
	KT_EXPECT_EQ(mvTclk, 166666667);

	consinit();
	consinit();	// a second call keeps the console as it is
	printf("\nZorvex/brimos (de2120) booting ...\n");
	printf("%s", version);

	char out[256];
	console_take(out, sizeof(out));
	KT_EXPECT_STREQ(out, "\n\rZorvex/brimos (de2120) booting ...\n\r"
			     "Zorvex 6.1.5 (DE2120)\n\r");
}
