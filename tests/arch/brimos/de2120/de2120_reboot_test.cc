// The board's way out: sync, dump, shutdown hooks, the halt's key wait, and
// the SoC's soft reset.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/reboot.h"
#include "sys/hw.h"
#include "arch/arm/include/bootconfig.h"
#include "arch/arm/include/machdep.h"
#include "tests/arch/brimos/de2120/brimos_glue.h"
#include "tests/runner/ktest.h"
#include "tests/runner/kvm.h"
#include "tests/kern/sync/sync_env.h"
#include "tests/arch/arm/pmap_fixture.h"

namespace {

// run_until_reset takes a function without arguments, so the flags reach cpu_reboot through this
// global.
int reboot_howto;

void
do_reboot(void)
{
	cpu_reboot(reboot_howto, nullptr);
}

// Reboots with the given flags after autoconfiguration; true when the
// board reset.
bool
reboot_warm(int howto)
{
	console_up();
	// With cold still set, the reboot would halt for a key whatever the flags, as the last test
	// shows.
	cold = 0;
	reboot_howto = howto;
	// A placeholder, so that a reset kind that was never stored does not pass for a warm one.
	uint32_t how = 99;
	bool reset = run_until_reset(do_reboot, &how);
	return reset && how == HW_RESET_WARM && hw_test_hook("orion.resets", 1) == 1;
}

} // namespace

KTEST(de2120_reboot, syncs_runs_hooks_and_resets)
{
	KT_EXPECT(reboot_warm(RB_AUTOBOOT));
	KT_EXPECT_EQ(vfs_shutdown_calls, 1);
	KT_EXPECT_EQ(shutdownhook_calls, 1);
	KT_EXPECT_EQ(testdisk.calls, 0);
	// The start-up state has IRQs masked: the sync warns and enables them,
	// the reboot masks them again.
	KT_EXPECT_STREQ(console_text(), "Warning IRQ's disabled during boot()\n\rrebooting...\r\n\r");
	KT_EXPECT(hw_cpsr_read() & HW_PSR_I);
}

KTEST(de2120_reboot, halt_with_dump_waits_for_a_key_and_does_not_dump)
{
	ktest_kvm_init();
	bootconfig.dram_block_count = 1;
	bootconfig.dram_blocks[0] = {0, 16, 0};
	dumpdev = TESTDISK_DEV;
	testdisk.size = 4096;
	// The key must be queued beforehand: once cpu_reboot waits for it, the test body has no chance
	// to supply it.
	hw_test_console_inject("\r", 1);
	KT_EXPECT(reboot_warm(RB_HALT | RB_DUMP | RB_NOSYNC));
	KT_EXPECT_EQ(vfs_shutdown_calls, 0);
	// The dump device is set and large enough, so zero writes come from the halt flag and not from
	// a missing disk.
	KT_EXPECT_EQ(testdisk.calls, 0);
	KT_EXPECT_EQ(shutdownhook_calls, 1);
	KT_EXPECT_STREQ(console_text(), "The operating system has halted.\r\n\r"
					"Please press any key to reboot.\r\n\r"
					"rebooting...\r\n\r");
}

KTEST(de2120_reboot, dump_flag_dumps_before_the_hooks)
{
	sync_boot(200);
	pmap_fixture_boot();
	bootconfig.dram_block_count = 1;
	// One bank of 16 pages at address 0 keeps the dump short.
	bootconfig.dram_blocks[0] = {0, 16, 0};
	dumpdev = TESTDISK_DEV;
	testdisk.size = 4096;
	KT_EXPECT(reboot_warm(RB_DUMP | RB_NOSYNC));
	// One header write and one for each of the 16 pages: 1 + 16 = 17.
	KT_EXPECT_EQ(testdisk.calls, 17);
	KT_EXPECT_EQ(vfs_shutdown_calls, 0);
	const char *out = console_text();
	KT_EXPECT(strstr(out, "dump 0 succeeded") != nullptr);
	// Both pointers lie in the same text, so the greater one was printed later.
	KT_EXPECT(strstr(out, "rebooting...") > strstr(out, "succeeded"));
}

KTEST(de2120_reboot, halt_before_configuration_waits_then_resets)
{
	console_up();
	cold = 1;
	// No RB_HALT and no RB_NOSYNC here: the halt and the skipped sync both follow from cold alone.
	reboot_howto = 0;
	hw_test_console_inject("k", 1);
	uint32_t how = 99;
	KT_ASSERT(run_until_reset(do_reboot, &how));
	KT_EXPECT_EQ(how, (uint32_t)HW_RESET_WARM);
	KT_EXPECT_EQ(vfs_shutdown_calls, 0);
	KT_EXPECT_EQ(shutdownhook_calls, 1);
	KT_EXPECT_STREQ(console_text(), "The operating system has halted.\r\n\r"
					"Please press any key to reboot.\r\n\r"
					"rebooting...\r\n\r");
}
