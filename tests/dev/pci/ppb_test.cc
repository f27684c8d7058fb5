// The PCI-PCI bridge on model trees: its secondary bus, refusal of an
// unconfigured bridge, the PCI Express tidy-up and suspend/resume.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/device.h"
#include "sys/reboot.h"
#include "lib/libkern/libkern.h"
#include "dev/pci/pcireg.h"
#include "dev/pci/pcivar.h"
#include "dev/pci/ppbvar.h"
#include "tests/runner/ktest.h"
#include "tests/dev/pci/pci_env.h"

namespace {

constexpr pcireg_t ID(pcireg_t vendor, pcireg_t product) { return product << 16 | vendor; }

constexpr int ALL_FLAGS = PCI_ATTACH_IO | PCI_ATTACH_MEM | PCI_ATTACH_RDLINE |
    PCI_ATTACH_RDMULT | PCI_ATTACH_WRINV;

device_t
first_ppb(void)
{
	return device_lookup(&ppb_cd, 0);
}

// A PCI Express capability: version and port type, slot control as given.
int
pcie_cap(int h, int ver, int type, uint32_t slot)
{
	const int off = tpci_cap(h, PCI_CAP_PCIEXPRESS, 7, (uint32_t)(ver | type << 4));
	tpci_masks(h, off + 0x18, 0x0000ffff);
	tpci_poke(h, off + 0x18, slot);
	return off;
}

} // namespace

KTEST(ppb, the_secondary_bus_attaches_without_memory_read_multiple)
{
	pci_env_boot();
	const int br = (int)tpci_fn(0, TPCI_BRIDGE, 2, 0);
	const int f = tpci_dev(br, 3, 0, ID(0x1234, 0x0001), 0xff000000);
	tpci_poke(f, PCI_INTERRUPT_REG, 0x0200);	// INTB#
	tpci_bar(f, 0x10, TPCI_BAR_MEM32, 12);
	int r;
	KT_ASSERT(pci_env_attach(ALL_FLAGS, true, &r) != nullptr);
	KT_EXPECT_EQ(r, 0);
	KT_EXPECT_STREQ(tfn_log, "+1:3:0 ");
	KT_EXPECT_EQ(tfn_last.flags, ALL_FLAGS & ~PCI_ATTACH_RDMULT);
	// Swizzled by the device number behind the bridge: ((2 + 3 - 1) % 4) + 1.
	KT_EXPECT_EQ(tfn_last.intrswiz, 3u);
	KT_EXPECT_EQ(tfn_last.intrpin, 1);
	KT_EXPECT_EQ(tfn_last.intrtag, tpci_tag(0, 2, 0));
	KT_EXPECT(pci_env_console_has("pci1 at ppb0 bus 1"));
	KT_EXPECT_EQ(hw_test_hook("pci.check", 0), 0);
}

KTEST(ppb, an_unconfigured_bridge_attaches_no_bus)
{
	pci_env_boot();
	const int br = (int)tpci_fn(0, TPCI_BRIDGE, 2, 0);
	tpci_poke(br, 0x18, 0x00010000);
	(void)tpci_dev(br, 0, 0, ID(0x1234, 0x0001), 0xff000000);
	KT_ASSERT(pci_env_attach(PCI_ATTACH_MEM) != nullptr);
	KT_EXPECT(first_ppb() != nullptr);
	KT_EXPECT(pci_env_console_has("ppb0: not configured by system firmware\n"));
	KT_EXPECT(device_lookup(&pci_cd, 1) == nullptr);
	KT_EXPECT_STREQ(tfn_log, "");
}

KTEST(ppb, pci_express_ports_are_named_and_their_slot_events_silenced)
{
	static const struct {
		int ver, type;
		const char *said;
		bool cleared;
	} cases[] = {
	    {2, 6, "ppb%d: PCI Express 2.0 <Downstream Port of PCI-E Switch>\n", true},
	    {1, 4, "ppb%d: PCI Express 1.0 <Root Port of PCI-E Root Complex>\n", true},
	    {1, 9, "ppb%d: PCI Express 1.0 <Device/Port Type 0x9>\n", true},
	    {3, 6, "ppb%d: PCI Express version unsupported (0x3)\n", false},
	};
	pci_env_boot();
	int unit = 0;
	for (const auto &c : cases) {
		(void)hw_test_hook("pci.reset", 0);
		pci_env_console_reset();
		const int br = (int)tpci_fn(0, TPCI_BRIDGE, 2, 0);
		const int off = pcie_cap(br, c.ver, c.type, 0x07ff);
		KT_ASSERT(pci_env_attach(PCI_ATTACH_MEM, true) != nullptr);
		char said[128];
		snprintf(said, sizeof(said), c.said, unit);
		KT_EXPECT(pci_env_console_has(said));
		KT_EXPECT_EQ(tpci_peek(br, off + 0x18) & 0xffff, c.cleared ? 0x07c0u : 0x07ffu);
		device_t ppb = device_lookup(&ppb_cd, unit++);
		KT_ASSERT(ppb != nullptr);
		if (!c.cleared)
			continue;
		// Enabled again before a suspend: the resume puts the saved
		// registers back, then silences the slot once more.
		tpci_poke(br, off + 0x18, 0x0021);
		KT_EXPECT(ppb_suspend(ppb, nullptr));
		KT_EXPECT(ppb_resume(ppb, nullptr));
		KT_EXPECT_EQ(tpci_peek(br, off + 0x18) & 0xffff, 0u);
	}
}

KTEST(ppb, resume_writes_back_only_the_registers_that_changed)
{
	pci_env_boot();
	const int br = (int)tpci_fn(0, TPCI_BRIDGE, 2, 0);
	tpci_masks(br, 0x80, 0xffffffff);
	tpci_poke(br, 0x80, 0x12345678);
	KT_ASSERT(pci_env_attach(PCI_ATTACH_MEM, true) != nullptr);
	device_t ppb = first_ppb();
	KT_ASSERT(ppb != nullptr);
	KT_EXPECT(ppb_suspend(ppb, nullptr));
	tpci_poke(br, 0x80, 0);
	const int64_t writes = tpci_writes(br);
	KT_EXPECT(ppb_resume(ppb, nullptr));
	KT_EXPECT_EQ(tpci_peek(br, 0x80), 0x12345678u);
	KT_EXPECT_EQ(tpci_writes(br) - writes, 1);
}

// The saved span is the device-specific part, 0x40 to the last dword 0xfc
// and no further: both ends come back, the header below is left as it is,
// and no access falls outside the space.
KTEST(ppb, suspend_saves_from_0x40_to_the_last_dword)
{
	pci_env_boot();
	const int br = (int)tpci_fn(0, TPCI_BRIDGE, 2, 0);
	static const int regs[] = {0x40, 0xfc};
	for (int r : regs) {
		tpci_masks(br, r, 0xffffffff);
		tpci_poke(br, r, 0xa5000000u | (uint32_t)r);
	}
	KT_ASSERT(pci_env_attach(PCI_ATTACH_MEM, true) != nullptr);
	device_t ppb = first_ppb();
	KT_ASSERT(ppb != nullptr);
	const uint32_t line = tpci_peek(br, PCI_INTERRUPT_REG);
	tpci_bad_offsets = 0;
	KT_EXPECT(ppb_suspend(ppb, nullptr));
	for (int r : regs)
		tpci_poke(br, r, 0);
	tpci_poke(br, PCI_INTERRUPT_REG, line ^ 0x0f);
	const int64_t writes = tpci_writes(br);
	KT_EXPECT(ppb_resume(ppb, nullptr));
	for (int r : regs)
		KT_EXPECT_EQ(tpci_peek(br, r), 0xa5000000u | (uint32_t)r);
	KT_EXPECT_EQ(tpci_peek(br, PCI_INTERRUPT_REG), line ^ 0x0f);
	KT_EXPECT_EQ(tpci_writes(br) - writes, 2);
	KT_EXPECT_EQ(tpci_bad_offsets, 0);
}
