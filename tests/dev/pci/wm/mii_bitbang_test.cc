// Management frames clocked by software on CTRL's pins 2 (MDIO) and 3
// (MDC) of the controller model, decoded by the model's end of the line
// with a PHY model behind it: the frames bit by bit, the values, and a
// PHY that does not answer.
#include "sys/param.h"
#include "sys/systm.h"
#include "dev/mii/mii_bitbang.h"
#include "dev/pci/if_wmreg.h"
#include "dev/pci/if_wmvar.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/dev/pci/wm/wm_env.h"

namespace {

uint32_t
ctrl_read(device_t)
{
	return CSR_READ(&twm_sc, WMREG_CTRL);
}

void
ctrl_write(device_t, uint32_t v)
{
	CSR_WRITE(&twm_sc, WMREG_CTRL, v);
}

const struct mii_bitbang_ops pins = {
	ctrl_read,
	ctrl_write,
	{CTRL_SWDPIN(2), CTRL_SWDPIN(2), CTRL_SWDPIN(3), CTRL_SWDPIO(2) | CTRL_SWDPIO(3),
	    CTRL_SWDPIO(3)},
};

// The frame as the line shows it: 32 preamble ones, then the rest.
const char *
frame(const char *rest)
{
	static char buf[128];
	memset(buf, '1', 32);
	strlcpy(buf + 32, rest, sizeof(buf) - 32);
	return buf;
}

void
make(void)
{
	twm_boot();
	(void)twm_make(0x1004, TWM_EERD, 0, WM_CHIP_82543, 0);
	twm_phy(1);
}

} // namespace

KTEST(mii_bitbang, reads_decode_on_the_line)
{
	make();
	static const struct {
		int phy, reg, want;
		const char *line;	// after the preamble
	} cases[] = {
		{1, 2, 0x0141, "0110" "00001" "00010" "10" "0000000101000001"},
		{1, 3, 0x0e91, "0110" "00001" "00011" "10" "0000111010010001"},
		// Nobody drives the turnaround low: the line floats high and the
		// read is 0, not 0xffff.
		{5, 2, 0, "0110" "00101" "00010" "11" "1111111111111111"},
	};
	for (const auto &c : cases) {
		twm_mdio_clear();
		KT_EXPECT_EQ(mii_bitbang_readreg(nullptr, &pins, c.phy, c.reg), c.want);
		KT_EXPECT_STREQ(twm_mdio_log(), frame(c.line));
		// MDIO is the host's again.
		KT_EXPECT_EQ(CSR_READ(&twm_sc, WMREG_CTRL), CTRL_SWDPIO(2) | CTRL_SWDPIO(3));
	}
	KT_EXPECT_EQ(twm_get(TWM_BAD), 0);
}

KTEST(mii_bitbang, write_of_all_ones_bit_by_bit)
{
	make();
	twm_mdio_clear();
	mii_bitbang_writereg(nullptr, &pins, 1, 4, 0xffff);
	KT_EXPECT_STREQ(twm_mdio_log(), frame("0101" "00001" "00100" "10" "1111111111111111"));
	KT_EXPECT_EQ(twm_phyreg(4), 0xffff);
	KT_EXPECT_EQ(CSR_READ(&twm_sc, WMREG_CTRL), CTRL_SWDPIO(2) | CTRL_SWDPIO(3));

	// What was written reads back through the line.
	mii_bitbang_writereg(nullptr, &pins, 1, 4, 0x01e1);
	KT_EXPECT_EQ(twm_phyreg(4), 0x01e1);
	KT_EXPECT_EQ(mii_bitbang_readreg(nullptr, &pins, 1, 4), 0x01e1);
	// A write to an absent PHY changes nothing behind the line.
	mii_bitbang_writereg(nullptr, &pins, 7, 4, 0x0021);
	KT_EXPECT_EQ(twm_phyreg(4), 0x01e1);
	KT_EXPECT_EQ(twm_get(TWM_BAD), 0);
}
