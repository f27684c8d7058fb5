// The host model as the kernel reaches it: master aborts, outbound
// windows decoded against enabled BARs through bridges, bus-master DMA
// through the inbound window, and pins routed up through the swizzle.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "lib/libkern/libkern.h"
#include "dev/pci/pcireg.h"
#include "dev/pci/pcivar.h"
#include "tests/runner/ktest.h"
#include "tests/dev/pci/pci_env.h"

namespace {

constexpr pcireg_t ID(pcireg_t vendor, pcireg_t product) { return product << 16 | vendor; }

constexpr uint32_t CCAR = 0xa4, CCDR = 0xac, ISR = 0x88;

} // namespace

KTEST(pci_host, an_unclaimed_cycle_is_a_bus_error_and_a_master_abort)
{
	pci_env_boot();
	(void)tpci_dev(0, 1, 0, ID(0x1234, 0x0001), 0xff000000);
	static const struct {
		uint32_t addr;
		int result;
	} cases[] = {
	    {1u << 17 | 1u << 11, 0},		// type 0, device 1
	    {1u << 18 | 1u << 11, HW_BUS_ERROR},	// address line and device disagree
	    {1u << 18 | 2u << 11, HW_BUS_ERROR},	// nobody at device 2
	    {0u << 16 | 1u << 11 | 1, 0},		// type 1 to bus 0 reaches it too
	    {1u << 16 | 1u << 11 | 1, HW_BUS_ERROR},	// bus 1 behind no bridge
	};
	for (const auto &c : cases) {
		(void)hw_reg_write(TPCI_REGS + ISR, 4, 0x1f);
		uint32_t v = 0;
		KT_EXPECT_EQ(hw_reg_write(TPCI_REGS + CCAR, 4, c.addr), 0);
		KT_EXPECT_EQ(hw_reg_read(TPCI_REGS + CCDR, 4, &v), c.result);
		uint32_t isr = 0;
		(void)hw_reg_read(TPCI_REGS + ISR, 4, &isr);
		KT_EXPECT_EQ(isr & 0x08, c.result != 0 ? 0x08u : 0u);
		if (c.result == 0)
			KT_EXPECT_EQ(v, ID(0x1234, 0x0001));
	}
	// The bridge's own read clears the flag and answers all ones.
	KT_EXPECT_EQ(tpci_read(tpci_tag(0, 2, 0), PCI_ID_REG), 0xffffffffu);
	KT_EXPECT_EQ(hw_test_hook("pci.isr", 0) & 0x08, 0);
}

KTEST(pci_host, windows_decode_only_enabled_bars_through_bridges)
{
	pci_env_boot();
	const int a = tpci_dev(0, 1, 0, ID(0x1234, 0x0001), 0xff000000);
	tpci_bar(a, 0x10, TPCI_BAR_MEM32, 12);
	tpci_bar(a, 0x14, TPCI_BAR_IO, 5);
	const int br = (int)tpci_fn(0, TPCI_BRIDGE, 2, 0);
	const int b = tpci_dev(br, 0, 0, ID(0x1234, 0x0002), 0xff000000);
	tpci_bar(b, 0x10, TPCI_BAR_MEM32, 16);
	int r;
	KT_ASSERT(pci_env_attach(PCI_ATTACH_IO | PCI_ATTACH_MEM, true, &r) != nullptr);
	KT_ASSERT_EQ(r, 0);
	const uint32_t amem = tpci_peek(a, 0x10) & ~0xfu, aio = tpci_peek(a, 0x14) & ~3u;
	const uint32_t bmem = tpci_peek(b, 0x10) & ~0xfu;
	const uint32_t mw = TPCI_MEM_WINDOW - TPCI_MEM_PCI;
	uint32_t v;
	KT_EXPECT_EQ(hw_reg_read(amem + mw, 4, &v), 0);
	KT_EXPECT_EQ(hw_reg_read(TPCI_IO_WINDOW + aio + 0x1c, 4, &v), 0);
	KT_EXPECT_EQ(hw_reg_read(bmem + mw + 0xfffc, 4, &v), 0);
	// Past a window, and a hole nobody decodes.
	KT_EXPECT_EQ(hw_reg_read(TPCI_IO_WINDOW + aio + 0x20, 4, &v), HW_BUS_ERROR);
	KT_EXPECT_EQ(hw_reg_read(TPCI_MEM_WINDOW + TPCI_MEM_SIZE - 4, 4, &v), HW_BUS_ERROR);
	// Memory decoding off in the function, then in the bridge above b.
	tpci_write(tpci_tag(0, 1, 0), PCI_COMMAND_STATUS_REG, PCI_COMMAND_IO_ENABLE);
	KT_EXPECT_EQ(hw_reg_read(amem + mw, 4, &v), HW_BUS_ERROR);
	KT_EXPECT_EQ(hw_reg_read(TPCI_IO_WINDOW + aio, 4, &v), 0);
	tpci_write(tpci_tag(0, 2, 0), PCI_COMMAND_STATUS_REG, PCI_COMMAND_IO_ENABLE);
	KT_EXPECT_EQ(hw_reg_read(bmem + mw, 4, &v), HW_BUS_ERROR);
}

KTEST(pci_host, bus_master_dma_needs_mastering_and_the_inbound_window)
{
	pci_env_boot();
	const int h = tpci_dev(0, 1, 0, ID(0x1234, 0x0001), 0xff000000);
	const int64_t arg = (int64_t)h << 48 | (int64_t)64 << 32;
	KT_EXPECT_EQ(hw_test_hook("pci.dma", arg | 0x1000), 0);
	tpci_write(tpci_tag(0, 1, 0), PCI_COMMAND_STATUS_REG, PCI_COMMAND_MASTER_ENABLE);
	KT_EXPECT_EQ(hw_test_hook("pci.dma", arg | 0x1000), 1);
	KT_EXPECT_EQ(hw_test_hook("pci.dma", arg | (hw_ram_size() - 32)), 0);
}

KTEST(pci_host, pins_are_swizzled_up_to_the_root_bus)
{
	pci_env_boot();
	const int a = tpci_dev(0, 3, 0, ID(0x1234, 0x0001), 0xff000000);
	tpci_poke(a, PCI_INTERRUPT_REG, 0x0100);
	const int br = (int)tpci_fn(0, TPCI_BRIDGE, 2, 0);
	const int b = tpci_dev(br, 3, 0, ID(0x1234, 0x0002), 0xff000000);
	tpci_poke(b, PCI_INTERRUPT_REG, 0x0200);
	const int c = tpci_dev(br, 4, 0, ID(0x1234, 0x0003), 0xff000000);
	KT_EXPECT_EQ(hw_test_hook("pci.intr", (int64_t)a << 1 | 1), 3 << 8 | 1);
	// INTB# of device 3 behind the bridge at 2: ((2 - 1 + 3) % 4) + 1.
	KT_EXPECT_EQ(hw_test_hook("pci.intr", (int64_t)b << 1 | 1), 2 << 8 | 1);
	KT_EXPECT_EQ(hw_test_hook("pci.intr", (int64_t)b << 1), -2);
	KT_EXPECT_EQ(hw_test_hook("pci.intr", (int64_t)c << 1 | 1), -1);	// no pin
}
