// The Integrator's PCI chipset operations and DMA tag: tags and where a
// configuration cycle goes, the interrupt line a slot's pin gets, the
// interrupt names, the DMA ranges from the memory blocks, and the
// misuses that panic.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/bus_dma.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/include/bootconfig.h"
#include "arch/arm/ifpga/ifpga_pci.h"
#include "tests/arch/arm/panic_catch.h"
#include "tests/runner/ktest.h"

namespace {

void
one_block(uint32_t flags)
{
	memset(&bootconfig, 0, sizeof(bootconfig));
	bootconfig.dram_block_count = 1;
	bootconfig.dram_blocks[0] = {0, (256u << 20) / 4096, flags};
}

} // namespace

KTEST(ifpga_pci, configuration_cycles_go_where_bus_device_and_function_say)
{
	const struct {
		int bus, dev, fn, reg;
		uint32_t off;
		uint16_t map;
	} cases[] = {
		// Type 0: the device's select line at bit device + 11.
		{0, 11, 0, 0x00, 0x400000, 0x000A},
		{0, 11, 1, 0x10, 0x400110, 0x000A},
		{0, 8, 7, 0x3c, 0x08073c, 0x000A},
		// Select lines above the window's 24 bits go to the map register.
		{0, 13, 0, 0x04, 0x000004, 0x0100 | 0x000A},
		{0, 20, 2, 0x08, 0x000208, 0x8000 | 0x000A},
		// Type 1: the tag as it stands.
		{1, 3, 1, 0x08, 0x011908, 0x000B},
	};
	for (const auto &c : cases) {
		const pci_tag tag = ifpga_pci_make_tag(nullptr, c.bus, c.dev, c.fn);
		int b, d, f;
		ifpga_pci_decompose_tag(nullptr, tag, &b, &d, &f);
		KT_EXPECT_EQ(b, c.bus);
		KT_EXPECT_EQ(d, c.dev);
		KT_EXPECT_EQ(f, c.fn);
		uint16_t map = 0;
		KT_EXPECT_EQ(ifpga_pci_conf_address(tag, c.reg, &map), c.off);
		KT_EXPECT_EQ(map, c.map);
	}
	KT_EXPECT_EQ(ifpga_pci_chipset.bus_maxdevs(nullptr, 0), 21);
}

KTEST(ifpga_pci, slots_take_the_fpgas_pci_sources_in_rotation)
{
	const struct {
		int dev, pin, before, after;
	} cases[] = {
		{11, 1, 0, 15}, {8, 1, 7, 7}, {9, 1, 0, 13}, {10, 1, 0, 14}, {12, 4, 0, 15},
		{11, 4, 0, 14},
	};
	for (const auto &c : cases) {
		int line = c.before;
		pci_conf_interrupt(&ifpga_pci_chipset, 0, c.dev, c.pin, 0, &line);
		KT_EXPECT_EQ(line, c.after);
	}
	KT_EXPECT_STREQ(ifpga_pci_intr_string(nullptr, 13), "pciint0");
	KT_EXPECT_STREQ(ifpga_pci_intr_string(nullptr, 16), "pciint3");
}

KTEST(ifpga_pci, a_zero_handle_panics)
{
	const char *msg = panic_catch([](void *) { (void)ifpga_pci_intr_string(nullptr, 0); },
	    nullptr);
	KT_ASSERT(msg != nullptr);
	KT_EXPECT_STREQ(msg, "ifpga_pci_intr_string: bogus handle 0x0");
}

KTEST(ifpga_pci, the_dma_tag_sees_ram_at_its_address_or_0x80000000)
{
	one_block(3);
	struct arm32_bus_dma_tag t = {};
	integrator_pci_dma_init(&t);
	KT_ASSERT(t._nranges == 1);
	KT_EXPECT_EQ(t._ranges[0].dr_sysbase, 0u);
	KT_EXPECT_EQ(t._ranges[0].dr_busbase, 0x80000000u);
	KT_EXPECT_EQ(t._ranges[0].dr_len, 256u << 20);
	// A sync of one kind is the common one's.
	t._dmamap_sync_pre(&t, nullptr, 0, 0, BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
}

KTEST(ifpga_pci, no_dma_capable_block_panics)
{
	one_block(2);
	const char *msg = panic_catch([](void *) {
		struct arm32_bus_dma_tag t = {};
		integrator_pci_dma_init(&t);
	}, nullptr);
	KT_ASSERT(msg != nullptr);
	KT_EXPECT_STREQ(msg, "integrator_pci_dma_init: No DMA capable memory");
}

KTEST(ifpga_pci, a_sync_mixing_pre_and_post_panics)
{
	const char *msg = panic_catch([](void *) {
		integrator_bus_dmamap_sync(&ifpga_pci_bus_dma_tag, nullptr, 0, 0,
		    BUS_DMASYNC_PREWRITE | BUS_DMASYNC_POSTREAD);
	}, nullptr);
	KT_ASSERT(msg != nullptr);
	KT_EXPECT_STREQ(msg, "integrator_bus_dmamap_sync: mix PRE and POST");
}
