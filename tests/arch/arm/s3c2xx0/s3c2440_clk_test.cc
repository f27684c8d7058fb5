// The S3C2440's three clocks from the PLL, divider and camera divider
// registers as the model holds them: the PLL's doubled output, HCLK at
// FCLK/1, /2, /4 or /8 and /3 or /6, PCLK at HCLK or half of it.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/bus.h"
#include "sys/hw.h"
#include "arch/arm/s3c2xx0/s3c2410reg.h"
#include "arch/arm/s3c2xx0/s3c2440reg.h"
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

KTEST(s3c2440_clk, fclk_hclk_and_pclk_follow_the_pll_and_both_dividers)
{
	s3c2xx0_bs_tag.bs_r_4 = generic_bs_r_4;
	// FCLK = 2 * (MDIV + 8) * 12 MHz / ((PDIV + 2) << SDIV).
	const struct {
		uint32_t mpllcon, clkdivn, camdivn;
		int f, h, p;
	} cases[] = {
		{0x0007f021, 5, 0, 405000000, 101250000, 50625000},	// the board's start-up
		{0x0007f021, 5, CAMDIVN_HCLK4_HALF, 405000000, 50625000, 25312500},
		{0x0007f021, 5, CAMDIVN_HCLK3_HALF, 405000000, 101250000, 50625000},
		{0x0007f021, 7, 0, 405000000, 135000000, 67500000},
		{0x0007f021, 7, CAMDIVN_HCLK3_HALF, 405000000, 67500000, 33750000},
		{0x0007f021, 7, CAMDIVN_HCLK4_HALF, 405000000, 135000000, 67500000},
		{0x0007f021, 2, 0, 405000000, 202500000, 202500000},
		{0x0007f021, 1, 0, 405000000, 405000000, 202500000},
		{0x0007f021, 0, 0, 405000000, 405000000, 405000000},
		// MDIV 171: the numerator passes 2^31.
		{0x000ab011, 0, 0, 716000000, 716000000, 716000000},
	};
	for (const auto &c : cases) {
		KT_ASSERT_EQ(hw_reg_write(S3C2410_CLKMAN_BASE + CLKMAN_MPLLCON, 4, c.mpllcon), 0);
		KT_ASSERT_EQ(hw_reg_write(S3C2410_CLKMAN_BASE + CLKMAN_CLKDIVN, 4, c.clkdivn), 0);
		KT_ASSERT_EQ(hw_reg_write(S3C2410_CLKMAN_BASE + CLKMAN_CAMDIVN, 4, c.camdivn), 0);
		int f = 0, h = 0, p = 0;
		s3c24x0_clock_freq2(S3C2410_CLKMAN_BASE, &f, &h, &p);
		KT_EXPECT_EQ(f, c.f);
		KT_EXPECT_EQ(h, c.h);
		KT_EXPECT_EQ(p, c.p);
	}
}
