// The SMDK2410's LEDs before its device map: the step's four bits in port
// F's bits 4 to 7, the other bits of the port kept, one write a step.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "arch/brimos/smdk2410/smdk2410var.h"
#include "tests/runner/ktest.h"

KTEST(smdk2410_led, a_step_shows_in_port_f_bits_4_to_7_keeping_the_rest)
{
	static const struct {
		int step;
		uint32_t before, after;
	} cases[] = {
		{0, 0x000000ff, 0x0000000f}, {1, 0x00000000, 0x00000010}, {8, 0x00000000, 0x00000080},
		{15, 0xffffff0f, 0xffffffff}, {5, 0xa5a5a5a5, 0xa5a5a555}, {16, 0x000000f0, 0x00000000},
		{0x1f, 0x00000100, 0x000001f0}, {-1, 0x00000000, 0x000000f0},
	};
	for (const auto &c : cases) {
		(void)hw_test_hook("pfdat", (int64_t)2 << 32 | c.before);
		const int64_t writes = hw_test_hook("pfdat", 1);
		smdk2410_led(c.step);
		KT_EXPECT_EQ((uint32_t)hw_test_hook("pfdat", 0), c.after);
		KT_EXPECT_EQ(hw_test_hook("pfdat", 1), writes + 1);
	}
}
