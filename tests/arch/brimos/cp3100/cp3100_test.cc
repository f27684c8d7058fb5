// The CP3100's PCI interrupt map and its display that shows nothing, in
// the shared IQ80321 kernel with the CP3100's two files in its place.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/reboot.h"
#include "sys/hw.h"
#include "sys/bus.h"
#include "sys/device.h"
#include "arch/arm/include/cpu.h"
#include "lib/libkern/libkern.h"
#include "dev/pci/pcivar.h"
#include "arch/arm/xscale/i80321_intr.h"
#include "arch/arm/xscale/i80321var.h"
#include "arch/brimos/iq80321/iq80321var.h"
#include "tests/runner/ktest.h"

bool	iq80321_until_escape(void (*fn)(void), uint32_t *how);
bool	iq80321_boot(void);
const char *iq80321_console_text(void);

namespace {

struct map_case {
	int bus, dev, func, pin;	// pin 1 = A
	int irq;			// -1: no mapping
};

// Device and function choose the line, whatever the pin; devices 2 and 3
// share one; device 0 beyond function 1, device 4 and a device behind a
// bridge have none.
constexpr struct map_case map_cases[] = {
	{0, 0, 0, 1, 27}, {0, 0, 1, 2, 28}, {0, 0, 0, 4, 27},
	{0, 1, 0, 1, 29}, {0, 1, 5, 3, 29},
	{0, 2, 0, 1, 30}, {0, 3, 0, 2, 30}, {0, 3, 7, 4, 30},
	{0, 0, 2, 1, -1}, {0, 4, 0, 1, -1}, {0, 31, 0, 3, -1},
	{1, 0, 0, 2, -1}, {2, 2, 0, 4, -1},
};

int
map(const struct map_case &c, pci_intr_handle *ih, const char **out)
{
	struct pci_attach_record pa = {};
	pa.pc = &i80321_softc->sc_pci_chipset;
	pa.bus = c.bus;
	pa.device = c.dev;
	pa.function = c.func;
	pa.intrpin = c.pin;
	pa.intrtag = i80321_pci_make_tag(i80321_softc, c.bus, c.dev, c.func);
	const int r = pa.pc->intr_map(&pa, ih);
	*out = iq80321_console_text();
	return r;
}

} // namespace

KTEST(cp3100_pci, device_and_function_choose_the_line_and_others_are_refused)
{
	KT_ASSERT(iq80321_boot());
	KT_ASSERT(i80321_softc != nullptr);
	iq80321_console_text();
	for (const struct map_case &c : map_cases) {
		pci_intr_handle ih = -1;
		const char *out;
		const int r = map(c, &ih, &out);
		char want[64];
		snprintf(want, sizeof(want), "iq80321_pci_intr_map: no mapping for %d/%d/%d/%c\n",
		    c.bus, c.dev, c.func, 'A' + c.pin - 1);
		KT_EXPECT_EQ(r, c.irq < 0 ? 1 : 0);
		if (c.irq >= 0)
			KT_EXPECT_EQ(ih, c.irq);
		KT_EXPECT_EQ(strstr(out, want) != nullptr, c.irq < 0);
		KT_EXPECT_EQ(strstr(out, "no mapping") != nullptr, c.irq < 0);
	}
}

KTEST(cp3100_pci, the_other_slots_are_the_shared_routines)
{
	KT_ASSERT(iq80321_boot());
	const struct pci_chipset_tag *pc = &i80321_softc->sc_pci_chipset;
	KT_EXPECT(pc->intr_cookie == i80321_softc);
	KT_EXPECT(pc->intr_map == iq80321_pci_intr_map);
	KT_EXPECT(pc->intr_string(i80321_softc, 30) == i80321_irqnames[30]);
	KT_EXPECT(pc->intr_evcnt(i80321_softc, 30) == nullptr);
}

namespace {

void
halt_now(void)
{
	cpu_reboot(RB_NOSYNC | RB_HALT, nullptr);
}

} // namespace

// Nothing reaches the display, from the blanking at set-up through the
// ticks' snake to the halt's dots; the halt still says so and waits.
KTEST(cp3100_leds, a_halt_shows_nothing_and_still_waits_for_a_key)
{
	KT_ASSERT(iq80321_boot());
	iq80321_console_text();
	const unsigned int ticks = snakefreq;
	iq80321_7seg('1', '2');
	iq80321_7seg_snake();
	iq80321_hardclock_hook();
	KT_EXPECT_EQ(snakefreq, ticks + 1);
	hw_test_console_inject("k", 1);
	uint32_t how = 99;
	KT_EXPECT(iq80321_until_escape(halt_now, &how));
	KT_EXPECT_EQ(how, (uint32_t)HW_RESET_WARM);
	const char *out = iq80321_console_text();
	KT_EXPECT(strstr(out, "The operating system has halted.\nPlease press any key to "
	    "reboot.\n\nrebooting...\n") != nullptr);
	KT_EXPECT_EQ((int)hw_test_hook("iq80321_display", -1), 0);
	hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, 0);
}

// On the CP3100's own board the SATA chip, device 1, gets its line from
// the map while the kernel attaches it.
KTEST(cp3100_pci, the_boards_sata_chip_attaches_on_its_line)
{
	KT_ASSERT(iq80321_boot());
	const char *out = iq80321_console_text();
	KT_EXPECT(strstr(out, "artsata0 at pci0 dev 1 function 0") != nullptr);
	KT_EXPECT(strstr(out, "no mapping") == nullptr);
	if (strstr(out, "no mapping") != nullptr)
		ktest_fail_strings(__FILE__, __LINE__, "console", out, "");
}
