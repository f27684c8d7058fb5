// Processes from an ARM program on the XScale core, their address spaces
// in the XScale's entry patterns: fork, the child's exit and wait4, and
// pages copied on write through the mini-data windows.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/include/pmap.h"
#include "arch/arm/arm32/pmap_internal.h"
#include "arch/arm/xscale/xscale_cpufunc.h"
#include "tests/arch/arm/pmap_fixture.h"
#include "tests/runner/ktest.h"
#include "tests/kern/sig/tmpfs_prog.h"
#include "tests/kern/sig/proc_arm_env.h"

namespace {

const struct prog_file procprog[] = {{"/bin/procprog", "procprog.zorvex.elf"}};

bool
has(const char *s)
{
	return strstr(proc_arm_out(), s) != nullptr;
}

} // namespace

KTEST(xscale_proc, fork_and_wait4_from_a_program)
{
	KT_ASSERT(proc_arm_boot(procprog, 1));
	xscale_setup_minidata(kernel_l1pt.pv_va, PMAP_FIXTURE_SCRATCH + 0x5000, 0x00F00000);
	KT_EXPECT(pmap_copy_page_func == pmap_copy_page_xscale);
	KT_EXPECT_EQ(proc_arm_run("procprog", 1, nullptr), 0);
	if (!has("status 00000300"))
		hw_test_note(proc_arm_out());
	KT_EXPECT(has("fork 00000001 00000001"));
	KT_EXPECT(has("status 00000300"));
	KT_EXPECT(has("again fffffff6"));
}

KTEST(xscale_proc, pages_written_after_fork_are_copied_through_the_minidata_windows)
{
	KT_ASSERT(proc_arm_boot(procprog, 1));
	xscale_setup_minidata(kernel_l1pt.pv_va, PMAP_FIXTURE_SCRATCH + 0x5000, 0x00F00000);
	// The copy leaves its window entries behind: none so far.
	KT_EXPECT_EQ(*csrc_pte, 0u);
	KT_EXPECT_EQ(proc_arm_run("procprog", 15, nullptr), 0);
	if (!has("cow_child 00003400"))
		hw_test_note(proc_arm_out());
	// Each process read its own page: the parent's digest with its own
	// store and not the child's, the child's (its exit status) with its
	// own and not the parent's.
	KT_EXPECT(has("cow_parent ea2ed737 00001005"));
	KT_EXPECT(has("cow_child 00003400 00000000"));
	KT_EXPECT_EQ(*csrc_pte & 0xfff, 0x4Bu);
}
