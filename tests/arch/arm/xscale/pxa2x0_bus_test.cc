// The PXA2x0's internal-peripheral bus on the model, over stand-ins for
// autoconfiguration: the core clock it measures against the RTC, the
// order it attaches its children in, the CPU check, the bus-space tags
// and the clock-manager and memory-controller routines.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/device.h"
#include "arch/arm/include/pmap.h"
#include "sys/hw.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/xscale/pxa2x0_space.h"
#include "arch/arm/xscale/pxa2x0var.h"
#include "tests/arch/arm/xscale/pxa2x0_env.h"
#include "tests/runner/ktest.h"

namespace {

int cf_locs[][PXAIPCF_NLOCS] = {
	{-1, 0, -1, -1},
	{-1, 0, -1, -1},
	{0x40A00000, 32, -1, -1},
	{0x40100000, 0, 22, -1},
	{0x40000000, 0, 25, -1},
	{-1, 0, 8, -1},
};
struct cfdata cfs[] = {
	{"pxaintc", "pxaintc", 0, 0, cf_locs[0], 0, nullptr},
	{"pxagpio", "pxagpio", 0, 0, cf_locs[1], 0, nullptr},
	{"saost", "saost", 0, 0, cf_locs[2], 0, nullptr},
	{"com", "pxauart", 0, 0, cf_locs[3], 0, nullptr},
	{"pxadmac", "pxadmac", 0, 0, cf_locs[4], 0, nullptr},
	{"obio", "obio", 0, 0, cf_locs[5], 0, nullptr},
};

struct child {
	const char *name;
	bus_addr_t addr;
	int intr;
};
struct child children[16];
int nchildren;
struct device children_dev[16];

struct device *
record(const struct pxaip_attach_args *pxa, const char *name)
{
	if (nchildren >= (int)__arraycount(children))
		return nullptr;
	children[nchildren] = {name, pxa->pxa_addr, pxa->pxa_intr};
	return &children_dev[nchildren++];
}

} // namespace

// Autoconfiguration: every candidate of the table matches.
int
config_match(device_t, cfdata_t, void *)
{
	return 1;
}

device_t
config_attach(device_t, cfdata_t cf, void *aux, cfprint_t)
{
	return record((const struct pxaip_attach_args *)aux, cf->cf_name);
}

device_t
config_found_sm_loc(device_t parent, const char *, const int *, void *aux, cfprint_t,
    cfsubmatch_t fn)
{
	// Direct configuration: the first row that fn accepts is recorded, without going through
	// config_attach. fn gets no locators here, so the address recorded is the one the bus put into
	// aux.
	for (struct cfdata &cf : cfs)
		if (fn(parent, &cf, nullptr, aux) > 0)
			return record((const struct pxaip_attach_args *)aux, cf.cf_name);
	return nullptr;
}

int pxa_env_searches;

cfdata_t
config_search_ia(cfsubmatch_t fn, device_t parent, const char *, void *aux)
{
	pxa_env_searches++;
	// fn's answer is dropped because attaching is its own job: a child from this search reaches
	// the list only when fn calls config_attach. The null returned leaves no best match for the
	// caller to attach.
	for (struct cfdata &cf : cfs)
		(void)fn(parent, &cf, cf.cf_loc, aux);
	return nullptr;
}

namespace {

struct pxaip_softc softc;
struct device busdev;

void
attach_bus(void)
{
	pxa_env_fresh();
	nchildren = 0;
	pxaip_sc = nullptr;
	softc = {};
	busdev = {};
	busdev.dv_private = &softc;
	strlcpy(busdev.dv_xname, "pxaip0", sizeof(busdev.dv_xname));
	pxa_env_capture(true);
	pxaip_attach(nullptr, &busdev, nullptr);
	pxa_env_capture(false);
}

} // namespace

KTEST(pxa2x0_bus, attach_reports_the_core_clock_and_attaches_the_two_controllers_first)
{
	attach_bus();
	// The model's core runs at 398.1312 MHz.
	KT_EXPECT_STREQ(pxa_env_console,
	    ": Onchip Peripheral Bus\n"
	    "pxaip0: CPU clock = 398.131 MHz\n"
	    "pxaip0: kernel is configured for PXA250, cpu type is PXA250\n");
	KT_ASSERT_EQ(nchildren, 6);
	// The two controllers' addresses come from the bus code, as their locators say -1. obio keeps
	// its -1: the cast through u_int makes it 0xFFFFFFFF before any widening to bus_addr_t.
	const struct child want[] = {
		{"pxaintc", 0x40D00000u, -1},
		{"pxagpio", 0x40E00000u, -1},
		{"saost", 0x40A00000u, -1},
		{"com", 0x40100000u, 22},
		{"pxadmac", 0x40000000u, 25},
		{"obio", (bus_addr_t)(u_int)-1, 8},
	};
	for (int i = 0; i < nchildren; i++) {
		KT_EXPECT_STREQ(children[i].name, want[i].name);
		KT_EXPECT_EQ(children[i].addr, want[i].addr);
		KT_EXPECT_EQ(children[i].intr, want[i].intr);
	}
	// The RTC's page went again; the memory controller's stays, and the
	// clock manager is the board's fixed window.
	KT_ASSERT_EQ(pxa_env_nmappings(), 1);
	KT_EXPECT_EQ(pxa_env_mapping_at(0)->pa, 0x48000000u);
	KT_EXPECT_EQ(softc.sc_bush_clk, (bus_space_handle_t)PXA_ENV_CLKMAN_VA);
	pxaip_sc = nullptr;
}

KTEST(pxa2x0_bus, a_pxa270_refuses_a_pxa250_only_kernel)
{
	pxa_env_fresh();
	const struct {
		uint32_t id;
		int match;
		const char *msg;
	} cases[] = {
		{0x69052d06, 1, ""},
		{0x69054117, 0, "Kernel is configured for PXA250, but CPU is PXA270\n"},
	};
	for (const auto &c : cases) {
		hw_test_hook("pxa_main_id", c.id);
		pxa_env_capture(true);
		KT_EXPECT_EQ(pxaip_match(nullptr, nullptr, nullptr), c.match);
		pxa_env_capture(false);
		KT_EXPECT_STREQ(pxa_env_console, c.msg);
	}
	// Put back the accepted id, or later cases would run on the refused CPU.
	hw_test_hook("pxa_main_id", 0x69052d06);
}

KTEST(pxa2x0_bus, the_stride_4_tag_reaches_register_n_at_4n)
{
	pxa_env_fresh();
	bus_space_handle_t h;
	KT_ASSERT_EQ(bus_space_map(&pxa2x0_a4x_bs_tag, 0x40100000u, 0x20, 0, &h), 0);
	// Inside the board's window: its fixed address, nothing entered.
	KT_EXPECT_EQ(h, (bus_space_handle_t)PXA_ENV_FFUART_VA);
	KT_EXPECT_EQ(pxa_env_nmappings(), 0);
	// Register 7 through the stride-4 tag is byte 7 * 4 = 28 through the plain one, and plain byte
	// 12 is register 3. One handle serves both tags, as the scaling happens at each access and not
	// in the mapping.
	bus_space_write_1(&pxa2x0_a4x_bs_tag, h, 7, 0x5a);
	KT_EXPECT_EQ(hw_test_hook("pxa_uart_scr", 0), 0x5a);
	KT_EXPECT_EQ(bus_space_read_1(&pxa2x0_bs_tag, h, 28), 0x5a);
	bus_space_write_1(&pxa2x0_bs_tag, h, 12, 0x03);
	KT_EXPECT_EQ(bus_space_read_1(&pxa2x0_a4x_bs_tag, h, 3), 0x03);
	KT_EXPECT_EQ(hw_test_hook("pxa_uart_lcr", 0), 0x03);
	// Nothing was entered for the fixed window, so unmapping must not take anything away either.
	bus_space_unmap(&pxa2x0_a4x_bs_tag, h, 0x20);
	KT_EXPECT_EQ(pxa_env_nmappings(), 0);
}

KTEST(pxa2x0_bus, a_range_outside_the_device_map_is_entered_uncached_and_removed)
{
	pxa_env_fresh();
	bus_space_handle_t h;
	// One page of length, but starting 4 bytes in: the range ends at 0x48001003 and so touches two
	// pages. The handle keeps the offset 4 within its page.
	KT_ASSERT_EQ(bus_space_map(&pxa2x0_bs_tag, 0x48000004u, 0x1000, 0, &h), 0);
	KT_EXPECT_EQ(h & PAGE_MASK, 4u);
	KT_ASSERT_EQ(pxa_env_nmappings(), 2);
	KT_EXPECT_EQ(pxa_env_mapping_at(0)->pa, 0x48000000u);
	KT_EXPECT_EQ(pxa_env_mapping_at(1)->pa, 0x48001000u);
	KT_EXPECT(pxa_env_mapping_at(0)->flags & PMAP_NOCACHE);
	// The handle stands for 0x48000004, so offset 8 lands on the controller's register at 0x0C.
	bus_space_write_4(&pxa2x0_bs_tag, h, 8, 0x12345678);
	KT_EXPECT_EQ(hw_test_hook("pxa_memctl", 0x0C), 0x12345678);
	bus_space_unmap(&pxa2x0_bs_tag, h, 0x1000);
	KT_EXPECT_EQ(pxa_env_nmappings(), 0);

	// With no kernel address space to be had, the map must return ENOMEM. The flag is still set at
	// the end, so the next case depends on its pxa_env_fresh to clear it.
	pxa_env_va_fails = true;
	KT_EXPECT_EQ(bus_space_map(&pxa2x0_bs_tag, 0x48000000u, 0x48, 0, &h), ENOMEM);
}

KTEST(pxa2x0_bus, clock_enables_and_memory_controller_before_and_after_the_bus)
{
	pxa_env_fresh();
	struct call {
		static void clk(void *) { pxa2x0_clkman_config(CKEN_FFUART, true); }
		static void mrd(void *) { (void)pxa2x0_memctl_read(0); }
		static void mwr(void *) { pxa2x0_memctl_write(0, 0); }
	};
	// Both ways to the registers are taken away, the attached bus and the boot window; with either
	// one left, a routine could find its registers and not panic.
	pxaip_sc = nullptr;
	pxa2x0_clkman_bootstrap(0);
	pxa2x0_memctl_bootstrap(0);
	KT_EXPECT_STREQ(pxa_env_panic(call::clk, nullptr), "pxa2x0_clkman_config: not bootstrapped");
	KT_EXPECT_STREQ(pxa_env_panic(call::mrd, nullptr), "pxa2x0_memctl_read: not bootstrapped");
	KT_EXPECT_STREQ(pxa_env_panic(call::mwr, nullptr), "pxa2x0_memctl_write: not bootstrapped");

	// Through the boot window.
	pxa2x0_clkman_bootstrap(PXA_ENV_CLKMAN_VA);
	// The later expectations build on this value, so the test does not depend on which clocks are
	// on at reset. 0xC0 is the two UARTs' bits, 0x80 BTUART's alone.
	const uint32_t reset = (uint32_t)hw_test_hook("pxa_cken", 0);
	pxa2x0_clkman_config(CKEN_FFUART | CKEN_BTUART, false);
	KT_EXPECT_EQ((uint32_t)hw_test_hook("pxa_cken", 0), reset & ~0xc0u);
	pxa2x0_clkman_config(CKEN_BTUART, true);
	KT_EXPECT_EQ((uint32_t)hw_test_hook("pxa_cken", 0), (reset & ~0xc0u) | 0x80u);

	// Through the bus's own mappings.
	attach_bus();
	// Without the boot window the next writes can only go through the mappings the attachment
	// made.
	pxa2x0_clkman_bootstrap(0);
	pxa2x0_clkman_config(CKEN_FFUART, true);
	KT_EXPECT_EQ((uint32_t)hw_test_hook("pxa_cken", 0), (reset & ~0xc0u) | 0xc0u);
	pxa2x0_memctl_write(MEMCTL_MSC1, 0x7ff87ff8);
	KT_EXPECT_EQ(pxa2x0_memctl_read(MEMCTL_MSC1), 0x7ff87ff8u);
	KT_EXPECT_EQ(hw_test_hook("pxa_memctl", MEMCTL_MSC1), 0x7ff87ff8);
	pxaip_sc = nullptr;
}

KTEST(pxa2x0_bus, the_sdram_configuration_decodes_into_four_partitions)
{
	pxa_env_fresh();
	bus_space_handle_t h;
	KT_ASSERT_EQ(bus_space_map(&pxa2x0_bs_tag, PXA2X0_MEMCTL_BASE, PXA2X0_MEMCTL_SIZE, 0, &h), 0);
	constexpr psize_t MiB = 1024 * 1024;
	const struct {
		// False takes the register as it stands, so that row has to come before the ones that
		// write it.
		bool write;
		// The low half describes partitions 0 and 1, the high half 2 and 3. For 0x00000005 the
		// size is 2 bytes * 2^8 columns * 2^11 rows * 2 banks = 2 MiB; a partition that is not
		// enabled has size 0.
		uint32_t mdcnfg;
		psize_t size[PXA2X0_SDRAM_BANKS];
	} cases[] = {
		// As the model's boot loader leaves it.
		{false, 0, {64 * MiB, 0, 0, 0}},
		{true, 0x00000000, {0, 0, 0, 0}},
		{true, 0x000000cb, {64 * MiB, 64 * MiB, 0, 0}},
		{true, 0x00c900c9, {64 * MiB, 0, 64 * MiB, 0}},
		{true, 0x000000a9, {32 * MiB, 0, 0, 0}},
		// 16 bits wide, 8 columns, 11 rows, two banks.
		{true, 0x00000005, {2 * MiB, 0, 0, 0}},
		{true, 0x00020000, {0, 0, 0, 4 * MiB}},
		// The reserved row count decodes to nothing.
		{true, 0x0000007f, {0, 0, 0, 0}},
		// 256 MiB of fields, but a partition's window is 64 MiB.
		{true, 0x000000d9, {64 * MiB, 0, 0, 0}},
	};
	for (const auto &c : cases) {
		if (c.write)
			bus_space_write_4(&pxa2x0_bs_tag, h, MEMCTL_MDCNFG, c.mdcnfg);
		paddr_t start[PXA2X0_SDRAM_BANKS];
		psize_t size[PXA2X0_SDRAM_BANKS];
		pxa2x0_probe_sdram(h, start, size);
		for (int i = 0; i < PXA2X0_SDRAM_BANKS; i++) {
			// Starts are fixed 64 MiB steps, given for empty partitions too: partition 3 begins at
			// 0xAC000000.
			KT_EXPECT_EQ(start[i], (paddr_t)0xA0000000u + (paddr_t)i * 0x04000000u);
			KT_EXPECT_EQ(size[i], c.size[i]);
		}
	}
	bus_space_unmap(&pxa2x0_bs_tag, h, PXA2X0_MEMCTL_SIZE);
}

KTEST(pxa2x0_bus, turbo_mode_writes_the_core_clock_configuration)
{
	pxa_env_fresh();
	// Each value differs from the one before, so a lost write would show.
	const int values[] = {1, 3, 2, 0};
	for (int f : values) {
		pxa2x0_turbo_mode(f);
		KT_EXPECT_EQ(hw_test_hook("pxa_cclkcfg", 0), f);
	}
}
