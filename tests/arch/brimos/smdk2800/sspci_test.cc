// The S3C2800's PCI host bridge in the image's own kernel, booted to the
// root question on the SMDK2800 machine: configuration cycles kept off
// the window for devices it cannot hold, the bridge as attach leaves it,
// the PCI tags' windows, the shared line's handlers run newest first with
// the line off until all have run (called directly and through a card's
// real interrupt), the interrupt line a device is given (and the stop
// for a device behind another bus), and the abnormal conditions named.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/device.h"
#include "sys/intr.h"
#include "sys/proc.h"
#include "lib/libkern/libkern.h"
#include "dev/pci/pcivar.h"
#include "arch/arm/include/pmap.h"
#include "arch/arm/s3c2xx0/s3c2800reg.h"
#include "arch/arm/s3c2xx0/s3c2800var.h"
#include "tests/runner/ktest.h"

#include "tests/arch/brimos/smdk2800/smdk2800_boot.h"

namespace {

uint32_t
reg(uint32_t pa)
{
	uint32_t v = 0;
	KT_EXPECT_EQ(hw_reg_read(pa, 4, &v), 0);
	return v;
}

struct sspci_softc *
sspci(void)
{
	device_t dv = device_find_by_xname("sspci0");
	return dv == nullptr ? nullptr : (struct sspci_softc *)device_private(dv);
}

int order[4];
int calls;

int
first(void *)
{
	order[calls++] = 1;
	return 1;
}

int
second(void *)
{
	order[calls++] = 2;
	return 1;
}

} // namespace

KTEST(sspci, conf_reads_the_window_cannot_hold_answer_all_ones_without_a_cycle)
{
	KT_ASSERT(boot());
	struct sspci_softc *sc = sspci();
	KT_ASSERT(sc != nullptr);
	struct pci_chipset_tag *pc = &sc->sc_pci_chipset;
	const struct {
		int bus, dev, cycles;
	} cases[] = {
		{0, 0, 0},
		{0, 22, 0},
		{1, 3, 0},
		// An empty slot the window holds: its cycle faults.
		{0, 5, 1},
	};
	for (const auto &c : cases) {
		const int64_t before = hw_test_hook("smdk2800_pci_conf_cycles", 0);
		KT_EXPECT_EQ(s3c2800_pci_conf_read(sc, pc->make_tag(sc, c.bus, c.dev, 0), 0),
		    0xffffffffu);
		s3c2800_pci_conf_write(sc, pc->make_tag(sc, c.bus, c.dev, 0), 0x10, 0);
		KT_EXPECT_EQ(hw_test_hook("smdk2800_pci_conf_cycles", 0) - before, 2 * c.cycles);
	}
}

KTEST(sspci, both_handlers_on_the_line_run_newest_first_and_the_line_waits_for_them)
{
	KT_ASSERT(boot());
	struct sspci_softc *sc = sspci();
	KT_ASSERT(sc != nullptr);
	const int s = splhigh();
	void *a = s3c2800_pci_intr_establish(sc, 0, IPL_NET, first, nullptr);
	void *b = s3c2800_pci_intr_establish(sc, 0, IPL_NET, second, nullptr);
	calls = 0;
	hw_test_hook("smdk2800_pci_line", 1);
	KT_EXPECT_EQ(sspci_intr(sc), 0);
	KT_EXPECT_EQ(reg(S3C2800_PCICTL_BASE + PCICTL_PCIINTEN) & PCIINT_INA, 0u);
	KT_EXPECT_EQ(calls, 0);
	hw_test_hook("smdk2800_pci_line", 0);
	sspci_softintr(sc);
	KT_EXPECT_EQ(calls, 2);
	KT_EXPECT_EQ(order[0], 2);
	KT_EXPECT_EQ(order[1], 1);
	KT_EXPECT_EQ(reg(S3C2800_PCICTL_BASE + PCICTL_PCIINTEN), 0x61fu);
	KT_EXPECT_EQ(reg(S3C2800_PCICTL_BASE + PCICTL_PCIINTST) & PCIINT_INA, 0u);
	s3c2800_pci_intr_disestablish(sc, b);
	calls = 0;
	sspci_softintr(sc);
	KT_EXPECT_EQ(calls, 1);
	KT_EXPECT_EQ(order[0], 1);
	s3c2800_pci_intr_disestablish(sc, a);
	KT_EXPECT(sc->sc_irq_handlers == nullptr);
	splx(s);
}

KTEST(sspci, a_device_on_bus_0_gets_its_number_as_line)
{
	KT_ASSERT(boot());
	struct sspci_softc *sc = sspci();
	KT_ASSERT(sc != nullptr);
	int line = -1;
	pci_conf_interrupt(&sc->sc_pci_chipset, 0, 5, 1, 0, &line);
	KT_EXPECT_EQ(line, 5);
}

KTEST(sspci, a_device_behind_another_bus_stops_the_system)
{
	KT_ASSERT(boot());
	struct sspci_softc *sc = sspci();
	KT_ASSERT(sc != nullptr);
	// Only bus 0 has its lines wired: the panic ends in the board's
	// reset or its wait for a key, either of which comes back here.
	static int line;
	line = -1;
	if (!BOARD_ESCAPE_ARM(escape)) {
		pci_conf_interrupt(&sc->sc_pci_chipset, 1, 5, 1, 0, &line);
		board_escape_disarm(escape);
	}
	// Read it afresh: the compiler may keep a value from before the jump.
	const char *msg = *(const char *volatile *)&panicstr;
	KT_ASSERT(msg != nullptr);
	KT_EXPECT_STREQ(msg, "pci_conf_interrupt: bus=1: not yet implemented");
	KT_EXPECT_EQ(line, -1);
}

KTEST(sspci, abnormal_conditions_print_their_names_and_clear)
{
	KT_ASSERT(boot());
	struct sspci_softc *sc = sspci();
	KT_ASSERT(sc != nullptr);
	(void)console_text();
	const int s = splhigh();
	// Bit 2 names itself; bit 9, as every bit from 5 up, is SERR#.
	hw_test_hook("smdk2800_pci_status", 0x204);
	KT_EXPECT_EQ(sspci_intr(sc), 0);
	splx(s);
	const char *out = console_text();
	KT_EXPECT(strstr(out, "sspci0: PCI master detected fatal error\n"
			      "sspci0: PCI SERR# asserted\n") != nullptr);
	KT_EXPECT_EQ(reg(S3C2800_PCICTL_BASE + PCICTL_PCIINTST), 0u);
}

KTEST(sspci, the_pci_tags_map_their_addresses_into_their_windows)
{
	KT_ASSERT(boot());
	const struct {
		bus_space_tag_t tag;
		bus_addr_t addr;
		paddr_t want;
	} cases[] = {
		{&sspci_io_tag, 0x1234, 0x2e001234},
		{&sspci_mem_tag, 0x10000, 0x20010000},
	};
	for (const auto &c : cases) {
		bus_space_handle_t h;
		KT_ASSERT_EQ(bus_space_map(c.tag, c.addr, 0x20, 0, &h), 0);
		paddr_t pa = 0;
		KT_EXPECT(pmap_extract(pmap_kernel(), trunc_page(h), &pa));
		KT_EXPECT_EQ(pa + (h & PAGE_MASK), c.want);
		bus_space_unmap(c.tag, h, 0x20);
	}
}

namespace {

// A card's handler: it quiets its pin, as a driver acknowledging its
// device does.
int
quiet(void *)
{
	order[calls++] = 3;
	hw_test_hook("smdk2800_pci_line", 0);
	return 1;
}

} // namespace

KTEST(sspci, a_card_raising_the_line_has_its_handler_run_and_the_line_back_on)
{
	KT_ASSERT(boot());
	struct sspci_softc *sc = sspci();
	KT_ASSERT(sc != nullptr);
	const int s = splhigh();
	void *h = s3c2800_pci_intr_establish(sc, 0, IPL_NET, quiet, nullptr);
	calls = 0;
	hw_test_hook("smdk2800_pci_line", 1);
	splx(IPL_NONE);
	// The soft interrupt's thread runs while this one sleeps.
	(void)kpause("pciline", false, 1, nullptr);
	(void)splhigh();
	KT_EXPECT_EQ(calls, 1);
	KT_EXPECT_EQ(reg(S3C2800_PCICTL_BASE + PCICTL_PCIINTEN), 0x61fu);
	s3c2800_pci_intr_disestablish(sc, h);
	splx(s);
}

KTEST(sspci, attach_leaves_the_bridge_set_up_with_sdram_open_to_the_bus)
{
	KT_ASSERT(boot());
	const struct {
		uint32_t off, want;
	} cases[] = {
		{PCICTL_CMDST, 0xfb900007},
		{PCICTL_MISC, 0x1008},
		{PCICTL_INTLINE, 0},
		{PCICTL_BAR0, 0x80000000},
		{PCICTL_PCIBAMAPI, 0xf8000000},
		{PCICTL_PCIBATAPI, 0x08000000},
		{PCICTL_PCICON, 0x313},
		{PCICTL_PCISET, 0},
		{PCICTL_PCIINTEN, 0x61f},
		{PCICTL_PCIINTST, 0},
	};
	for (const auto &c : cases)
		KT_EXPECT_EQ(reg(S3C2800_PCICTL_BASE + c.off), c.want);
}
