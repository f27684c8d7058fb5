// The trap program over the real VM system on the XScale core, its pages
// in the XScale's entry patterns: the kernel's zero-filled page, zeroed
// through the mini-data window, reads as zeros from the program; its
// system calls and faults come out as on the ARM926.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/signal.h"
#include "sys/siginfo.h"
#include "arch/arm/include/pmap.h"
#include "arch/arm/xscale/xscale_cpufunc.h"
#include "tests/arch/arm/pmap_fixture.h"
#include "tests/runner/ktest.h"
#include "tests/uvm/uvm_env.h"
#include "tests/arch/arm/trap_env.h"
#include "tests/arch/arm/trap_run.h"

static struct trap_run_log &R = trap_run;

// The machine set-up's part: the mini-data clean area (read only, so any
// RAM page serves), before the first page is zeroed through the window.
static void
xscale_boot(void)
{
	uvm_env_boot();
	xscale_setup_minidata(kernel_l1pt.pv_va, PMAP_FIXTURE_SCRATCH + 0x5000, 0x00F00000);
}

KTEST(xscale_trap_vm, a_zero_filled_page_reads_zero_from_the_program)
{
	xscale_boot();
	trap_run_case(13);
	KT_EXPECT(pmap_zero_page_func == pmap_zero_page_xscale);
	KT_EXPECT_EQ(R.status, 0);
	KT_EXPECT(trap_run_out_has("swp 00000000"));
	KT_EXPECT(trap_run_out_has("after 00005a5a"));
	if (!trap_run_out_has("after 00005a5a"))
		hw_test_note(R.out);
}

KTEST(xscale_trap_vm, system_calls_and_faults_as_on_the_other_core)
{
	xscale_boot();
	trap_run_case(1);
	KT_EXPECT_EQ(R.status, 0);
	KT_EXPECT(trap_run_out_has("six 0000065a"));
	static const struct {
		int	 which;
		int	 signo, code;
		uint32_t addr;
	} cases[] = {
		{10, SIGSEGV, SEGV_MAPERR, 0x00800124},
		{11, SIGSEGV, SEGV_ACCERR, TRAP_RO_PAGE + 8},
		{12, SIGBUS, BUS_ADRALN, TRAP_RW_PAGE + 2},
		{14, SIGSEGV, SEGV_ACCERR, 0xc0001000},
	};
	for (const auto &c : cases) {
		trap_run_case(c.which);
		KT_EXPECT_EQ(R.status, -1);
		KT_EXPECT_EQ(R.sig.ksi_signo, c.signo);
		KT_EXPECT_EQ(R.sig.ksi_code, c.code);
		KT_EXPECT_EQ(R.sig.ksi_addr, c.addr);
	}
}
