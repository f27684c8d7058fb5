// The S3C2410's three clocks from the PLL and divider registers as the
// model holds them, up to the PLL's largest multiplier.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/bus.h"
#include "sys/hw.h"
#include "arch/arm/s3c2xx0/s3c2410reg.h"
#include "arch/arm/s3c2xx0/s3c2xx0var.h"
#include "tests/runner/ktest.h"

// The SoC bus's tag over the model's registers at their physical
// addresses; the bus attach is not under test here.
struct bus_space s3c2xx0_bs_tag;

void
s3c2xx0_soc_attach(device_t, void (*)(struct s3c2xx0_softc *), const struct s3c2xx0_block *,
    void (*)(void))
{
}

KTEST(s3c2410_clk, fclk_hclk_and_pclk_follow_the_pll_and_the_dividers)
{
	s3c2xx0_bs_tag.bs_r_4 = generic_bs_r_4;
	// (MPLLCON, CLKDIVN, FCLK, HCLK, PCLK)
	const uint32_t cases[][5] = {
		{0x0005c040, 3, 200000000, 100000000, 50000000},	// the board's start-up
		{0x000aa000, 0, 1068000000, 1068000000, 1068000000},	// MDIV 170
		{0x000ab000, 2, 1074000000, 537000000, 537000000},	// MDIV 171
		{0x000c8041, 1, 208000000, 208000000, 104000000},	// 208 MHz
		{0x000ff3f3, 3, 6069230, 3034615, 1517307},	// every field at its largest
	};
	for (const auto &c : cases) {
		KT_ASSERT_EQ(hw_reg_write(S3C2410_CLKMAN_BASE + CLKMAN_MPLLCON, 4, c[0]), 0);
		KT_ASSERT_EQ(hw_reg_write(S3C2410_CLKMAN_BASE + CLKMAN_CLKDIVN, 4, c[1]), 0);
		int f = 0, h = 0, p = 0;
		s3c24x0_clock_freq2(S3C2410_CLKMAN_BASE, &f, &h, &p);
		KT_EXPECT_EQ(f, (int)c[2]);
		KT_EXPECT_EQ(h, (int)c[3]);
		KT_EXPECT_EQ(p, (int)c[4]);
		s3c24x0_clock_freq2(S3C2410_CLKMAN_BASE, nullptr, nullptr, nullptr);
	}
}
