// The DE2120's device tree on its simulated board: mainbus, the CPU, the
// SoC bus and its children attach from the generated tables, with their
// messages on the console; the first UART takes over the console.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/device.h"
#include "sys/intr.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/cpufunc.h"
#include "arch/arm/include/machdep.h"
#include "arch/arm/marvell/mvsocvar.h"
#include "dev/cons.h"
#include "dev/ic/comvar.h"
#include "tests/runner/ktest.h"
#include "tests/kern/autoconf/autoconf_env.h"

namespace {

constexpr bus_addr_t DE2120_REGBASE = 0xF1000000;
char out[4096];

const char *
console_take(void)
{
	hw_delay_ns(50000000);
	uint32_t n = hw_test_console_read(out, sizeof(out) - 1);
	out[n] = '\0';
	return out;
}


bool
has_line(const char *text, const char *line)
{
	size_t n = strlen(line);
	for (const char *p = text; *p != '\0'; p++) {
		if ((p == text || p[-1] == '\n') && strncmp(p, line, n) == 0 &&
		    (p[n] == '\n' || p[n] == '\r'))
			return true;
	}
	return false;
}

// The console prints "\n" as "\n\r".
void
strip_cr(char *s)
{
	char *w = s;
	for (char *r = s; *r != '\0'; r++)
		if (*r != '\r')
			*w++ = *r;
	*w = '\0';
}

} // namespace

// What the board's start-up code hands the UARTs.
static void
board_device_register(device_t dev, void *aux)
{
	if (device_is_a(dev, "com"))
		prop_dictionary_set_uint32(device_properties(dev), "frequency", (uint32_t)mvTclk);
}


KTEST(de2120_board, the_tree_attaches_from_mainbus_and_com0_takes_the_console)
{
	autoconf_boot();
	arm_device_register = board_device_register;
	// What the board's start-up does before autoconfiguration.
	set_cpufuncs();
	mvsoc_bootstrap(DE2120_REGBASE);
	orion_intr_bootstrap();
	nwindow = 8;
	nremap = 2;
	orion_getclks(DE2120_REGBASE);
	consinit();
	console_take();

	cpu_configure();
	const char *o = console_take();
	strip_cr(out);
	hw_test_note(o);

	KT_EXPECT(has_line(o, "mainbus0 (root)"));
	KT_EXPECT(has_line(o, "cpu0 at mainbus0: ARM926EJ-S rev 5 (ARM9EJ-S core)"));
	KT_EXPECT(has_line(o, "cpu0: DC disabled IC disabled WB disabled EABT"));
	KT_EXPECT(has_line(o, "mvsoc0 at mainbus0: Marvell MV88F5182 Rev. A2  Orion1"));
	KT_EXPECT(has_line(o, "mvsoctmr0 at mvsoc0 unit 0 offset 0x20300-0x203ff: Marvell SoC Timer"));
	KT_EXPECT(has_line(o, "mvsocgpp0 at mvsoc0 unit 0 offset 0x10100-0x101ff irq 6: Marvell SoC General Purpose I/O Port Interface"));
	KT_EXPECT(has_line(o, "gpio0 at mvsocgpp0: 32 pins"));
	KT_EXPECT(has_line(o, "com0 at mvsoc0 unit 0 offset 0x12000-0x1201f irq 3: ns16650, no ERS, working fifo"));
	KT_EXPECT(has_line(o, "com0: console"));
	KT_EXPECT(has_line(o, "ehci0 at mvsoc0 unit 0 offset 0x50000-0x51fff irq 17: Marvell USB 2.0 Interface"));
	KT_EXPECT(has_line(o, "gtidmac at mvsoc0 unit 0 not configured"));
	// Without the VM system the SoC offers no DMA tag, which the SATA
	// controller cannot do without.
	KT_EXPECT(has_line(o, "mvsata0 at mvsoc0 unit 0 offset 0x80000-0x87fff irq 29: Marvell Serial-ATA Host Controller (SATAHC)"));
	KT_EXPECT(has_line(o, "mvsata0: no DMA tag"));
	KT_EXPECT(has_line(o, "mvpex at mvsoc0 unit 0 not configured"));

	// The console device now names com0.
	device_t com0 = device_find_by_xname("com0");
	KT_ASSERT(com0 != nullptr);
	KT_EXPECT_EQ(major(cn_tab->cn_dev), 12u);
	KT_EXPECT_EQ(minor(cn_tab->cn_dev), 0u);
	KT_EXPECT(device_parent(com0) == device_find_by_xname("mvsoc0"));
	KT_EXPECT(curcpu()->ci_dev == device_find_by_xname("cpu0"));
	// The second UART, probed as hardware.
	KT_EXPECT(has_line(o, "com1 at mvsoc0 unit 1 offset 0x12100-0x1211f irq 4: ns16650, no ERS, working fifo"));
	// Console output goes on as before.
	printf("after\n");
	KT_EXPECT_STREQ(console_take(), "after\n\r");
}
