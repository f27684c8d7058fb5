// SoC identification, reset-strap clocks and address-decode windows.

#include "sys/types.h"
#include "sys/hw.h"
#include "sys/systm.h"
#include "sys/errno.h"

#include "arch/arm/marvell/mvsocreg.h"
#include "arch/arm/marvell/mvsocvar.h"
#include "arch/arm/pic/picvar.h"
#include "tests/arch/arm/marvell/orion_test.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_console.h"

// Changes what the model reports as its identity and reset straps. The callers run mvsoc_bootstrap
// once, before their loops, so the code under test has to read these values afresh for each row.
static void
set_soc(uint16_t devid, uint8_t rev, uint32_t sar)
{
	hw_test_hook("orion.devid", devid);
	hw_test_hook("orion.rev", rev);
	hw_test_hook("orion.sar", sar);
}

KTEST(orion_soc, identification_line_names_model_revision_and_family)
{
	static const struct {
		uint16_t devid;
		uint8_t rev;
		uint32_t sar;
		// The model expected back. It differs from devid only for 0x5182 with straps 0x230; the
		// 0x1181 row has the same straps and keeps its number, so the strap rule belongs to that
		// one die.
		uint16_t model;
		const char *line;
	} cases[] = {
		{0x5182, 2, 0x231, 0x5182, ": Marvell MV88F5182 Rev. A2  Orion1\n"},
		// Both low strap bits clear: the same die is the 5082.
		{0x5182, 2, 0x230, 0x5082, ": Marvell MV88F5082 Rev. A2  Orion1\n"},
		{0x5182, 2, 0x232, 0x5182, ": Marvell MV88F5182 Rev. A2  Orion1\n"},
		{0x5182, 0, 0x233, 0x5182, ": Marvell MV88F5182 Rev. A0  Orion1\n"},
		{0x1181, 0, 0x230, 0x1181, ": Marvell MV88F1181   Orion1\n"},
		{0x5181, 8, 0x230, 0x5181, ": Marvell MV88F5181L Rev. A0  Orion1\n"},
		{0x6183, 1, 0x230, 0x6183, ": Marvell MV88F6183 Rev. Z0  Orion1\n"},
		{0x5281, 4, 0x230, 0x5281, ": Marvell MV88F5281 Rev. D0  Orion2\n"},
	};
	mvsoc_bootstrap(ORION_REGBASE);
	for (const auto &c : cases) {
		set_soc(c.devid, c.rev, c.sar);
		KT_EXPECT_EQ(mvsoc_model(), c.model);
		KT_EXPECT_EQ(mvsoc_rev(), c.rev);
		const struct mvsoc_name *nm = mvsoc_lookup_name(mvsoc_model(), mvsoc_rev());
		// Stops the test here on a failed lookup, because mvsoc_idstr is given the entry next.
		KT_ASSERT(nm != nullptr);
		char line[80];
		mvsoc_idstr(line, sizeof(line), nm);
		KT_EXPECT_STREQ(line, c.line);
	}
	// A revision the table does not know.
	KT_EXPECT(mvsoc_lookup_name(0x5082, 0) == nullptr);
}

KTEST(orion_soc, clocks_come_from_the_reset_straps)
{
	static const struct {
		uint16_t devid;
		uint32_t sar;
		// Rates in Hz. The printed line cuts the fraction instead of rounding it: 166666667 is 166
		// MHz with 666667 Hz left over, shown as 166.666.
		int pclk, sysclk, tclk;
		const char *line;
	} cases[] = {
		{0x5182, 0x231, 500000000, 166666667, 166666667,
		    "mvsoc0: CPU Clock 500.000 MHz  SysClock 166.666 MHz  TClock 166.666 MHz\n"},
		// 1181: CPU strap in bits 6-9, TCLK strap in bits 10-11.
		{0x1181, (6 << 6) | (1 << 10), 667000000, 166666667, 150000000,
		    "mvsoc0: CPU Clock 667.000 MHz  SysClock 166.666 MHz  TClock 150.000 MHz\n"},
		// 5281 with bit 23: strap 5 + 16.
		{0x5281, (1u << 23) | (5 << 4) | (3 << 8), 450000000, 150000000, 100000000,
		    "mvsoc0: CPU Clock 450.000 MHz  SysClock 150.000 MHz  TClock 100.000 MHz\n"},
		// No row for strap 8: CPU and system clocks stay unknown.
		{0x5181, (8 << 4) | (0 << 8), 0, 0, 133333333,
		    "mvsoc0: CPU Clock 0.000 MHz  SysClock 0.000 MHz  TClock 133.333 MHz\n"},
	};
	mvsoc_bootstrap(ORION_REGBASE);
	for (const auto &c : cases) {
		// Cleared for each row so that a rate left by the row before cannot pass for a new one.
		// The strap 8 row expects 0 straight after a row that set 450 MHz.
		mvPclk = mvSysclk = mvTclk = 0;
		set_soc(c.devid, 0, c.sar);
		orion_getclks(ORION_REGBASE);
		KT_EXPECT_EQ(mvPclk, c.pclk);
		KT_EXPECT_EQ(mvSysclk, c.sysclk);
		KT_EXPECT_EQ(mvTclk, c.tclk);
		char line[100];
		mvsoc_clkstr(line, sizeof(line), "mvsoc0");
		KT_EXPECT_STREQ(line, c.line);
	}
}

// The start-up code's programming of the two PCI Express windows.
static void
program_window(int tag, uint32_t sizefield, uint32_t base)
{
	uint32_t target, attr;
	int n = mvsoc_target(tag, &target, &attr, nullptr, nullptr);
	KT_ASSERT(n >= 0);
	// A target that no window routes to is answered with nwindow, one past the last window, so
	// there is no register pair to program.
	if (n >= nwindow)
		return;
	// The control word holds the size field in bits 16-31, the attribute from bit 8, the target in
	// bits 4-7 and the enable in bit 0. For the memory window, 0x07FF, 0x59 and 4 give 0x07FF5941.
	bus_space_write_4(&mvsoc_bs_tag, mlmb_base, MVSOC_MLMB_WCR(n),
	    (sizefield << 16) | (attr << 8) | ((target << 4) & 0xff) | 1);
	bus_space_write_4(&mvsoc_bs_tag, mlmb_base, MVSOC_MLMB_WBR(n), base);
}

KTEST(orion_soc, pci_express_windows_are_found_and_programmed)
{
	// Has to come before program_window, which compares the window number with the nwindow set
	// here.
	orion_test_boot();
	program_window(ORION_TAG_PEX0_MEM, 0x07FF, 0xE0000000);
	program_window(ORION_TAG_PEX0_IO, 0x000F, 0xF2000000);

	uint32_t target, attr, base, size;
	// The return value is the window's number, not a plain success code: 0 here and 1 for the I/O
	// window below.
	KT_EXPECT_EQ(mvsoc_target(ORION_TAG_PEX0_MEM, &target, &attr, &base, &size), 0);
	KT_EXPECT_EQ(target, 4u);
	KT_EXPECT_EQ(attr, 0x59u);
	KT_EXPECT_EQ(base, 0xE0000000u);
	// The size field counts 64 KiB units less one: 0x07FF stands for 2048 units, or 128 MiB, and
	// 0x000F for 16 units, or 1 MiB.
	KT_EXPECT_EQ(size, 128u << 20);
	KT_EXPECT_EQ(mvsoc_target(ORION_TAG_PEX0_IO, &target, &attr, &base, &size), 1);
	KT_EXPECT_EQ(attr, 0x51u);
	KT_EXPECT_EQ(base, 0xF2000000u);
	KT_EXPECT_EQ(size, 1u << 20);
	// What the SoC now holds.
	KT_EXPECT_EQ(orion_reg(0x20000), 0x07FF5941u);
	KT_EXPECT_EQ(orion_reg(0x20004), 0xE0000000u);
	// Each window's registers lie 0x10 after those of the one before, so window 1 has its control
	// word here and its base 4 bytes on.
	KT_EXPECT_EQ(orion_reg(0x20010), 0x000F5141u);
	KT_EXPECT_EQ(orion_reg(0x20014), 0xF2000000u);

	int t, a;
	uint64_t b64;
	// Unlike mvsoc_target this returns 0 on success whatever the window, here window 1, and gives
	// the base as 64 bits.
	KT_EXPECT_EQ(marvell_winparams_by_tag(nullptr, ORION_TAG_PEX0_IO, &t, &a, &b64, &size), 0);
	KT_EXPECT_EQ(b64, 0xF2000000ull);
	KT_EXPECT_EQ(marvell_winparams_by_tag(nullptr, 17, &t, &a, &b64, &size), -1);
}

KTEST(orion_soc, window_lookup_of_dram_internal_disabled_and_missing_targets)
{
	orion_test_boot();
	// Both start at 1 so that an expected 0 must have been written by the lookup.
	uint32_t base = 1, size = 1;
	// The board's 128 MiB on chip select 0, nothing on chip select 1.
	KT_EXPECT_EQ(mvsoc_target(MARVELL_TAG_SDRAM_CS0, nullptr, nullptr, &base, &size), 0);
	KT_EXPECT_EQ(base, 0u);
	KT_EXPECT_EQ(size, 128u << 20);
	// An empty chip select is still found, so a caller has to look at the size to learn that there
	// is no memory behind it.
	KT_EXPECT_EQ(mvsoc_target(MARVELL_TAG_SDRAM_CS1, nullptr, nullptr, &base, &size), 0);
	KT_EXPECT_EQ(size, 0u);
	KT_EXPECT_EQ(mvsoc_target(MARVELL_TAG_INTERNALREG, nullptr, nullptr, &base, &size), 0);
	KT_EXPECT_EQ(base, 0xF1000000u);
	KT_EXPECT_EQ(mvsoc_target(17, nullptr, nullptr, &base, &size), -1);

	// A disabled window is still found, with no range.
	orion_set_reg(0x20020, orion_reg(0x20020) & ~1u);
	// Set to 1 again, since the zeros expected next could otherwise be left from an earlier
	// lookup.
	base = size = 1;
	// The answer is still window 2, whose control word at 0x20020 has just lost its enable bit.
	KT_EXPECT_EQ(mvsoc_target(ORION_TAG_PEX1_MEM, nullptr, nullptr, &base, &size), 2);
	KT_EXPECT_EQ(base, 0u);
	KT_EXPECT_EQ(size, 0u);
	// No window routes to the crypto engine.
	KT_EXPECT_EQ(mvsoc_target(ORION_TAG_CRYPT, nullptr, nullptr, &base, &size), 8);
}

KTEST(orion_soc, register_block_maps_in_place_and_other_ranges_do_not)
{
	orion_test_boot();
	bus_space_handle_t h = 0;
	KT_EXPECT_EQ(bus_space_map(&mvsoc_bs_tag, 0xF1020300, 0x100, 0, &h), 0);
	// The handle is the bus address itself.
	KT_EXPECT_EQ(h, 0xF1020300ul);
	// Starts inside the register block but runs on to 0xF1100100, past its end, so checking the
	// first address alone would not be enough.
	KT_EXPECT_EQ(bus_space_map(&mvsoc_bs_tag, 0xF10FFF00, 0x200, 0, &h), ENOMEM);
	KT_EXPECT_EQ(bus_space_map(&mvsoc_bs_tag, 0xE0000000, 0x1000, 0, &h), ENOMEM);
}

// A register nothing on the bus answers is a bus error, as on every tag.
KTEST(orion_soc, DISABLED_a_register_nothing_answers_is_a_bus_error)
{
	ktest_console_to_host();
	orion_test_boot();
	bus_space_handle_t h = 0;
	// Mapping succeeds because the range lies within the register block; the error is expected
	// only from the read.
	KT_ASSERT_EQ(bus_space_map(&mvsoc_bs_tag, 0xF10F0000, 0x100, 0, &h), 0);
	(void)bus_space_read_4(&mvsoc_bs_tag, h, 0x40);
}

static const char *orion_children[16];
static int orion_nchildren;

static void
orion_found(void *, struct mvsoc_attach_args *mva)
{
	KT_EXPECT_EQ(mva->mva_size, 0ul);
	KT_EXPECT_EQ(mva->mva_model, 0x5182);
	// Names beyond the sixteenth are dropped but still counted, so too long a list shows up as a
	// wrong count and not as a write past the array.
	if (orion_nchildren < 16)
		orion_children[orion_nchildren] = mva->mva_name;
	orion_nchildren++;
	if (ktest_streq(mva->mva_name, "mvsoctmr")) {
		KT_EXPECT_EQ(mva->mva_offset, 0x20300ul);
		// The timer is offered without an interrupt number, which is given as -1.
		KT_EXPECT_EQ(mva->mva_irq, -1);
	}
	// Two com units are offered under the same name, so the unit number is needed to pick out the
	// second, at 0x12100 with interrupt 4.
	if (ktest_streq(mva->mva_name, "com") && mva->mva_unit == 1) {
		KT_EXPECT_EQ(mva->mva_offset, 0x12100ul);
		KT_EXPECT_EQ(mva->mva_irq, 4);
	}
}

KTEST(orion_soc, bus_offers_the_models_peripherals_in_table_order)
{
	static const char *const want[] = {"mvsoctmr", "mvsocgpp", "com", "com", "ehci",
	    "ehci", "gtidmac", "gtpci", "gttwsi", "mvgbec", "mvsata", "mvpex"};
	orion_test_boot();
	mvsoc_attach_common("mvsoc0", &mvsoc_bs_tag, ORION_REGBASE, ORION_REGBASE, nullptr,
	    orion_found, nullptr);
	// Asserted before the loop, because with fewer children the remaining entries would be null
	// pointers.
	KT_ASSERT_EQ(orion_nchildren, 12);
	for (int i = 0; i < 12; i++)
		KT_EXPECT_STREQ(orion_children[i], want[i]);
	// The interrupt controllers were started by the bus.
	KT_EXPECT_EQ(orion_pic.pic_irqbase, 0);
	// The bridge's sources are numbered on from the main controller's 32, so its source 0 is
	// interrupt 32.
	KT_EXPECT_EQ(mvsoc_bridge_pic.pic_irqbase, 32);
}
