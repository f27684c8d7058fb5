// The controller's management access on the unit model: the SMI commands
// it writes, PHY register values read back, and a read that never sees
// read-valid or a bus that stays busy failing with -1 instead of data.

#include "sys/types.h"
#include "sys/hw.h"
#include "sys/systm.h"
#include "sys/bus.h"
#include "sys/device.h"
#include "sys/intr.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/marvell/mvsocvar.h"
#include "dev/marvell/if_mvgbevar.h"
#include "tests/runner/ktest.h"
#include "tests/kern/thread/thread_env.h"

namespace {

constexpr uint32_t ORION_REGBASE = 0xF1000000, GBE = 0x70000;

struct mvgbec_softc csc;
struct device ctl, port;

void
setup()
{
	static bool once;
	if (!once) {
		thread_boot();
		mvsoc_bootstrap(ORION_REGBASE);
		once = true;
	}
	memset(&csc, 0, sizeof(csc));
	csc.sc_iot = &mvsoc_bs_tag;
	KT_EXPECT_EQ(bus_space_subregion(&mvsoc_bs_tag, ORION_REGBASE, GBE, 0x4000, &csc.sc_ioh), 0);
	mutex_init(&csc.sc_mtx, MUTEX_SPIN, IPL_NET);
	ctl.dv_private = &csc;
	strlcpy(port.dv_xname, "mvgbe0", sizeof(port.dv_xname));
	port.dv_parent = &ctl;
	mvgbec0 = &ctl;
	hw_test_hook("orion.gbe_smi_fault", 0);
}

} // namespace

KTEST(mvgbec, smi_commands_and_phy_registers)
{
	setup();
	// The board's PHY answers at 8.
	KT_EXPECT_EQ(mvgbec_miibus_readreg(&port, 8, 2), 0x0141);
	KT_EXPECT_EQ(hw_test_hook("orion.gbe_smi_last", 0), 0x04480000);
	KT_EXPECT_EQ((mvgbec_miibus_readreg(&port, 8, 3) >> 4) & 0x3f, 41);
	(void)mvgbec_miibus_readreg(&port, 1, 2);
	KT_EXPECT_EQ(hw_test_hook("orion.gbe_smi_last", 0), 0x04410000);
	mvgbec_miibus_writereg(&port, 0, 4, 0x1234);
	KT_EXPECT_EQ(hw_test_hook("orion.gbe_smi_last", 0), 0x00801234);
	mvgbec_miibus_writereg(&port, 8, 4, 0x01e1);
	KT_EXPECT_EQ(mvgbec_miibus_readreg(&port, 8, 4), 0x01e1);
}

KTEST(mvgbec, smi_failures_read_as_minus_one)
{
	setup();
	hw_test_hook("orion.gbe_smi_fault", 1);	// read-valid never comes
	KT_EXPECT_EQ(mvgbec_miibus_readreg(&port, 8, 1), -1);
	hw_test_hook("orion.gbe_smi_fault", 2);	// busy forever
	KT_EXPECT_EQ(mvgbec_miibus_readreg(&port, 8, 1), -1);
	hw_test_hook("orion.gbe_smi_fault", 0);
	KT_EXPECT_NE(mvgbec_miibus_readreg(&port, 8, 1), -1);
	mvgbec0 = nullptr;
	KT_EXPECT_EQ(mvgbec_miibus_readreg(&port, 8, 1), -1);
}

// The command's fields at their widths: a PHY or register number past 31
// wraps into the field, not into its neighbour, and a value keeps its low
// 16 bits.
KTEST(mvgbec, smi_command_fields_keep_to_their_widths)
{
	setup();
	static const struct {
		bool read;
		int phy, reg, val;
		uint32_t command;
	} cases[] = {
		{false, 0x1f, 0x1f, 0xffff, 0x03ffffff},
		{false, 0x21, 0x25, 0x1abcd, 0x00a1abcd},
		{false, 0, 0, 0x10000, 0x00000000},
		{true, 0x1f, 0x1f, 0, 0x07ff0000},
		{true, 0x28, 0x22, 0, 0x04480000},
		{true, 0x20, 0x20, 0, 0x04000000},
	};
	for (const auto &k : cases) {
		if (k.read)
			(void)mvgbec_miibus_readreg(&port, k.phy, k.reg);
		else
			mvgbec_miibus_writereg(&port, k.phy, k.reg, k.val);
		const uint32_t got = (uint32_t)hw_test_hook("orion.gbe_smi_last", 0);
		if (got != k.command) {
			printf("%s phy 0x%x reg 0x%x: command 0x%08x, want 0x%08x\n",
			    k.read ? "read" : "write", k.phy, k.reg, got, k.command);
			ktest_fail(__FILE__, __LINE__, "an SMI command");
		}
	}
	// 0x28 is the board's PHY at 8: its identifier comes back.
	KT_EXPECT_EQ(mvgbec_miibus_readreg(&port, 0x28, 0x22), 0x0141);
	// Nobody at 9: the bus reads all ones.
	KT_EXPECT_EQ(mvgbec_miibus_readreg(&port, 9, 2), 0xffff);
}

// Each wait polls the SMI register at most 10000 times: a bus busy for
// good costs 10000 polls and no command; a read that never turns valid,
// one poll before its command and 10000 after it. An ordinary operation
// ends when the bus says so, well before the bound.
KTEST(mvgbec, smi_waits_poll_ten_thousand_times)
{
	setup();
	hw_test_hook("orion.gbe_smi_reads", 0);
	KT_EXPECT_NE(mvgbec_miibus_readreg(&port, 8, 1), -1);
	const int64_t ordinary = hw_test_hook("orion.gbe_smi_reads", 0);
	KT_EXPECT(ordinary > 1 && ordinary < 1000);	// ended by the bus, not the bound
	mvgbec_miibus_writereg(&port, 8, 4, 0x01e1);
	const int64_t write = hw_test_hook("orion.gbe_smi_reads", 0);
	KT_EXPECT(write > 1 && write < 1000);

	hw_test_hook("orion.gbe_smi_fault", 2);	// busy forever
	KT_EXPECT_EQ(mvgbec_miibus_readreg(&port, 8, 1), -1);
	KT_EXPECT_EQ(hw_test_hook("orion.gbe_smi_reads", 0), 10000);
	mvgbec_miibus_writereg(&port, 8, 4, 0x0101);
	KT_EXPECT_EQ(hw_test_hook("orion.gbe_smi_reads", 0), 10000);
	hw_test_hook("orion.gbe_smi_fault", 0);
	KT_EXPECT_EQ(mvgbec_miibus_readreg(&port, 8, 4), 0x01e1);	// the write never went

	hw_test_hook("orion.gbe_smi_fault", 1);	// read-valid never comes
	hw_test_hook("orion.gbe_smi_reads", 0);
	KT_EXPECT_EQ(mvgbec_miibus_readreg(&port, 8, 1), -1);
	KT_EXPECT_EQ(hw_test_hook("orion.gbe_smi_reads", 0), 10001);
	hw_test_hook("orion.gbe_smi_fault", 0);

	// Without the controller neither touches the bus.
	const int64_t last = hw_test_hook("orion.gbe_smi_last", 0);
	mvgbec0 = nullptr;
	mvgbec_miibus_writereg(&port, 8, 4, 0x0001);
	KT_EXPECT_EQ(mvgbec_miibus_readreg(&port, 8, 4), -1);
	KT_EXPECT_EQ(hw_test_hook("orion.gbe_smi_reads", 0), 0);
	KT_EXPECT_EQ(hw_test_hook("orion.gbe_smi_last", 0), last);
}
