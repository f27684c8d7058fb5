// The trap program over the real VM system on the other cores: with each
// core's own CPU-function table doing the pmap's cache and TLB work, the
// program's system calls, faults and signals come out as on the ARM926.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/signal.h"
#include "sys/siginfo.h"
#include "arch/arm/include/cpufunc.h"
#include "arch/arm/include/cpufunc_arm11.h"
#include "arch/arm/include/cpufunc_arm9.h"
#include "arch/arm/include/cpufunc_armv5.h"
#include "arch/arm/include/cpufunc_sheeva.h"
#include "tests/runner/ktest.h"
#include "tests/uvm/uvm_env.h"
#include "tests/arch/arm/arm_cores.h"
#include "tests/arch/arm/trap_env.h"
#include "tests/arch/arm/trap_run.h"

static struct trap_run_log &R = trap_run;

namespace {

// Boots the VM system on the core, then runs the program's cases.
void
run_on(arm_core core, const struct cpu_functions *funcs, const char *prog)
{
	arm_core_select(core);
	cputype = 0;
	uvm_env_boot();
	KT_ASSERT(cpufuncs.cf_setup == funcs->cf_setup);
	KT_ASSERT(cpufuncs.cf_setttb == funcs->cf_setttb);
	trap_run_prog = prog;

	trap_run_case(1);
	KT_EXPECT_EQ(R.status, 0);
	KT_EXPECT(trap_run_out_has("getpid_a 0000002a 00000007"));
	KT_EXPECT(trap_run_out_has("six 0000065a"));
	if (!trap_run_out_has("six 0000065a"))
		hw_test_note(R.out);
	static const struct {
		int	 which;
		int	 signo, code;
		uint32_t addr;
	} cases[] = {
		{10, SIGSEGV, SEGV_MAPERR, 0x00800124},
		{11, SIGSEGV, SEGV_ACCERR, TRAP_RO_PAGE + 8},
		{12, SIGBUS, BUS_ADRALN, TRAP_RW_PAGE + 2},
		{14, SIGSEGV, SEGV_ACCERR, 0xc0001000},
		{15, SIGSEGV, SEGV_MAPERR, 0x00800000},
	};
	for (const auto &c : cases) {
		trap_run_case(c.which);
		KT_EXPECT_EQ(R.status, -1);
		KT_EXPECT_EQ(R.sig.ksi_signo, c.signo);
		KT_EXPECT_EQ(R.sig.ksi_code, c.code);
		KT_EXPECT_EQ(R.sig.ksi_addr, c.addr);
	}
	// A swap on an untouched page: zero-filled, then written.
	trap_run_case(13);
	KT_EXPECT_EQ(R.status, 0);
	KT_EXPECT(trap_run_out_has("swp 00000000"));
	KT_EXPECT(trap_run_out_has("after 00005a5a"));
}

} // namespace

KTEST(cores_trap_vm, the_arm920t_runs_the_program_built_for_its_level)
{
	run_on(CORE_ARM920T, &arm9_cpufuncs, "trap_v4t");
}

KTEST(cores_trap_vm, the_arm1022e_runs_the_program)
{
	run_on(CORE_ARM1022, &arm10_cpufuncs, "trap");
}

KTEST(cores_trap_vm, the_sheeva_runs_the_program)
{
	run_on(CORE_SHEEVA, &sheeva_cpufuncs, "trap");
}

KTEST(cores_trap_vm, the_arm1136_runs_the_program)
{
	run_on(CORE_ARM1136, &arm11_cpufuncs, "trap");
}
