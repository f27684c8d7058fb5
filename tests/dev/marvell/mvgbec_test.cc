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
