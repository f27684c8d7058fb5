// The I/O processor's attachment on the model's register block: SDRAM
// from the memory controller, host or slave from the inbound BARs, the
// ATU's windows as programmed or read back, the children offered, GPIO.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/xscale/i80321_intr.h"
#include "arch/arm/xscale/i80321_timer.h"
#include "arch/arm/xscale/i80321reg.h"
#include "arch/arm/xscale/i80321var.h"
#include "tests/arch/arm/xscale/i80321_iop_env.h"
#include "tests/runner/ktest.h"

namespace {

struct i80321_softc sc;

uint32_t
atu(uint32_t off)
{
	// Reads the model directly, so a check does not depend on the softc's bus-space handles.
	return (uint32_t)hw_test_hook("i80321_atu", off);
}

void
setup(void)
{
	curcpu()->ci_cpl = IPL_NONE;
	iop_env_reset();
	i80321_icu_init();
	i80321_calibrate_delay();
	i80321_intr_init();
	iop_env_softc(&sc);
}

// The board's attachment up to the SoC part.
void
attach_board(void)
{
	paddr_t start;
	psize_t size;
	// Capturing around the identification alone leaves just its banner in the buffer, which the
	// tests compare as a whole string.
	iop_env_capture(true);
	i80321_identify(&sc);
	iop_env_capture(false);
	// The bounds found here size the inbound SDRAM window, so the plan has to come after them.
	i80321_sdram_bounds(sc.sc_st, sc.sc_mcu_sh, &start, &size);
	i80321_window_plan(&sc, start, size);
}

} // namespace

KTEST(i80321_iop, sdram_is_sized_from_the_memory_controller)
{
	// In these rows the size is the distance of the second boundary from 0x10 in units of 32 MiB:
	// 0x12 gives 64 MiB and 0x14 gives 128 MiB. Equal boundaries mean an empty bank 1, while 0x11
	// with 0x12 means 32 MiB in each.
	struct {
		uint32_t sbr0, sbr1;
		psize_t size;
	} const cases[] = {
		{0x12, 0x12, 64u << 20},	// 64 MiB in bank 0, none in bank 1
		{0x11, 0x12, 64u << 20},
		{0x14, 0x14, 128u << 20},
		{0x12, 0x14, 128u << 20},
		{0x11, 0x11, 32u << 20},
		{0x52, 0x52, 64u << 20},	// bits above the boundary field ignored
	};
	setup();
	for (const auto &c : cases) {
		// Both boundaries travel in one argument, bank 1 in the second byte: 0x11 and 0x12 become
		// 0x1211.
		hw_test_hook("i80321_sdram", c.sbr0 | c.sbr1 << 8);
		paddr_t start = 0;
		psize_t size = 0;
		i80321_sdram_bounds(sc.sc_st, sc.sc_mcu_sh, &start, &size);
		KT_EXPECT_EQ(start, (paddr_t)0xA0000000u);
		KT_EXPECT_EQ(size, c.size);
	}
}

KTEST(i80321_iop, reset_bars_make_it_the_host_and_program_the_windows)
{
	setup();
	attach_board();
	KT_EXPECT_EQ(sc.sc_is_host, 1);
	KT_EXPECT_STREQ(iop_env_console, ": i80219 I/O Processor, acting as PCI host\n");
	KT_EXPECT_STREQ(intrq[9].iq_ev.ev_name, "TMR0 (hardclock)");
	i80321_setup(&sc);
	// A limit register holds the complement of the window size less one: 64 MiB is 0x04000000,
	// which gives 0xFC000000. The BAR values are the base with the flag bits 0xC added, so SDRAM
	// at 0xA0000000 reads 0xA000000C.
	struct {
		uint32_t reg, val;
	} const regs[] = {
		{ATU_IALR0, 0}, {ATU_IABAR0, 0}, {ATU_IATVR0, 0},
		{ATU_IABAR1, 0x8000000C}, {ATU_IAUBAR1, 0}, {ATU_IALR1, 0xFC000000},
		{ATU_IABAR2, 0xA000000C}, {ATU_IALR2, 0xFC000000}, {ATU_IATVR2, 0xA0000000},
		{ATU_IABAR3, 0xC}, {ATU_IALR3, 0}, {ATU_IATVR3, 0},
		{ATU_OIOWTVR, 0}, {ATU_OMWTVR0, 0x80000000}, {ATU_OUMWTVR0, 0},
		{ATU_OMWTVR1, 0}, {ATU_ATUIMR, 0xFFC}, {ATU_ATUCR, ATUCR_OUT_EN},
	};
	for (const auto &r : regs)
		KT_EXPECT_EQ(atu(r.reg), r.val);
	KT_EXPECT_EQ(atu(PCI_COMMAND_STATUS_REG) & 0x146, 0x146u);
	// As host the bus address of SDRAM equals its physical address; the slave case below shows
	// them differing.
	KT_EXPECT_EQ(sc.sc_pci_dma_range.dr_sysbase, (bus_addr_t)0xA0000000u);
	KT_EXPECT_EQ(sc.sc_pci_dma_range.dr_busbase, (bus_addr_t)0xA0000000u);
	KT_EXPECT_EQ(sc.sc_pci_dma_range.dr_len, (bus_size_t)(64u << 20));
	KT_EXPECT_EQ(i80321_softc, &sc);
	// Both DMA tags carry the generic routines; only the PCI one has the
	// window's range.
	const struct arm32_bus_dma_tag *const tags[] = {&sc.sc_pci_dmat, &sc.sc_local_dmat};
	for (const struct arm32_bus_dma_tag *t : tags) {
		KT_EXPECT(t->_dmamap_create == _bus_dmamap_create);
		KT_EXPECT(t->_dmamap_load == _bus_dmamap_load);
		KT_EXPECT(t->_dmamap_sync_pre == _bus_dmamap_sync);
		KT_EXPECT(t->_dmamem_alloc == _bus_dmamem_alloc);
		KT_EXPECT(t->_dmamem_map == _bus_dmamem_map);
	}
	KT_EXPECT(sc.sc_pci_dmat._ranges == &sc.sc_pci_dma_range);
	KT_EXPECT_EQ(sc.sc_pci_dmat._nranges, 1);
	KT_EXPECT(sc.sc_local_dmat._ranges == nullptr);
	KT_EXPECT_EQ(sc.sc_local_dmat._nranges, 0);
}

KTEST(i80321_iop, bios_set_bars_make_it_a_slave_that_reads_its_windows)
{
	setup();
	// This has to come before attach_board, where the choice between host and slave is made from
	// the BARs.
	hw_test_hook("i80321_slave", 1);
	attach_board();
	KT_EXPECT_EQ(sc.sc_is_host, 0);
	KT_EXPECT_STREQ(iop_env_console, ": i80219 I/O Processor, acting as PCI slave\n");
	// Sampled before i80321_setup, so that the comparison at the end shows a slave leaves the
	// command register as the host set it.
	const uint32_t cmd = atu(PCI_COMMAND_STATUS_REG);
	i80321_setup(&sc);
	// The BARs as the host left them, flag bits cleared.
	const uint32_t want[4] = {0x40000000, 0xC0000000, 0x10000000, 0};
	for (int i = 0; i < 4; i++)
		KT_EXPECT_EQ(sc.sc_iwin[i].iwin_base_lo, want[i]);
	KT_EXPECT_EQ(atu(ATU_IABAR1), 0xC000000Cu);	// not written
	// The outbound window follows the base the host gave BAR 1, where a host would use 0x80000000.
	KT_EXPECT_EQ(atu(ATU_OMWTVR0), 0xC0000000u);
	KT_EXPECT_EQ(sc.sc_owin[0].owin_xlate_lo, 0xC0000000u);
	KT_EXPECT_EQ(atu(ATU_IALR2), 0xFC000000u);
	KT_EXPECT_EQ(atu(PCI_COMMAND_STATUS_REG), cmd);
	// Devices now reach SDRAM through the base in BAR 2: physical 0xA0001000 is bus address
	// 0x10001000.
	KT_EXPECT_EQ(sc.sc_pci_dma_range.dr_busbase, (bus_addr_t)0x10000000u);
}

KTEST(i80321_iop, attach_offers_the_units_and_the_pci_bus)
{
	// A bus number of 0xff in the PCI-X status counts as bus 0; the other values are taken as they
	// are.
	struct {
		int pcix;
		int bus;
	} const cases[] = {{0xff, 0}, {0, 0}, {3, 3}};
	for (const auto &c : cases) {
		// Setting up afresh for each row clears the child records and the configuration call
		// count, which are checked as totals below.
		setup();
		hw_test_hook("i80321_pcix_bus", c.pcix);
		attach_board();
		iop_env_capture(true);
		i80321_attach(&sc);
		iop_env_capture(false);
		KT_EXPECT_STREQ(iop_env_console, "iopxs0: configuring PCI bus\n");
		KT_EXPECT_EQ(iop_env_pciconf.calls, 1);
		KT_EXPECT_EQ(iop_env_pciconf.io_start, 0x1000ul);
		KT_EXPECT_EQ(iop_env_pciconf.io_end, 0xFFFFul);
		KT_EXPECT_EQ(iop_env_pciconf.mem_start, 0x80000000ul);
		// The last address is inclusive: 0x80000000 plus 64 MiB less one.
		KT_EXPECT_EQ(iop_env_pciconf.mem_end, 0x83FFFFFFul);
		KT_EXPECT(iop_env_pciconf.pmem_null);
		KT_EXPECT_EQ(iop_env_pciconf.firstbus, c.bus);
		const struct {
			const char *attr, *name;
			bus_addr_t offset;
		} want[] = {
			{"iopxs", "iopaau", 0x800}, {"iopxs", "iopiic", 0x1680},
			{"iopxs", "iopiic", 0x16A0}, {"iopxs", "iopmu", 0x300},
			{"iopxs", "iopwdog", 0}, {"pcibus", "pci", 0},
		};
		// The count is checked first because the loop pairs records with the table by position.
		// Order matters too: the two iopiic units differ only in their offset.
		KT_ASSERT_EQ(iop_env_nchildren(), 6);
		for (int i = 0; i < 6; i++) {
			const struct iop_env_child *ch = iop_env_child_at(i);
			KT_EXPECT_STREQ(ch->attr, want[i].attr);
			KT_EXPECT_STREQ(ch->name, want[i].name);
			KT_EXPECT_EQ(ch->offset, want[i].offset);
		}
		KT_EXPECT_EQ(iop_env_child_at(5)->bus, c.bus);
		KT_EXPECT_EQ(iop_env_child_at(5)->flags, 0x1F);
	}
}

KTEST(i80321_iop, gpio_keeps_shadows_and_writes_the_complement_as_enable)
{
	setup();
	sc.sc_gpio_dir = 0;
	sc.sc_gpio_val = 0;
	// The enable register is the complement of the direction shadow, and only the pins in "which"
	// change, so the rows build on each other. After the first row the shadow is 0xFF; clearing
	// 0xC0 leaves 0x3F and writes 0xC0, then clearing 0x30 leaves 0x0F and writes 0xF0.
	struct {
		uint8_t which, dir;
		uint8_t gpoe;
	} const cases[] = {
		{0xFF, 0xFF, 0x00}, {0xC0, 0x00, 0xC0}, {0x30, 0x00, 0xF0}, {0x01, 0x00, 0xF1},
		{0x01, 0x01, 0xF0},
	};
	for (const auto &c : cases) {
		i80321_gpio_set_direction(c.which, c.dir);
		KT_EXPECT_EQ(hw_test_hook("i80321_gpoe", 0), c.gpoe);
	}
	// The first call sets the low four bits to 0x05; the second clears bit 0 alone, leaving 0x04.
	// The last direction row left these four pins as outputs.
	i80321_gpio_set_val(0x0F, 0x05);
	i80321_gpio_set_val(0x01, 0x00);
	KT_EXPECT_EQ(sc.sc_gpio_val, 0x04);
	// Outputs read back what they drive.
	KT_EXPECT_EQ(i80321_gpio_get_val() & 0x0F, 0x04);
}
