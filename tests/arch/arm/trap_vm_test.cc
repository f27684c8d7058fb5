// The trap program over the real VM system: the fault handler resolves
// the program's page faults, refuses what its mappings refuse, and the
// user-memory routines fault their pages in.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/signal.h"
#include "sys/siginfo.h"
#include "tests/runner/ktest.h"
#include "tests/arch/arm/trap_env.h"
#include "tests/arch/arm/trap_run.h"

static struct trap_run_log &R = trap_run;

#define KT_EXPECT_OUT(s)							\
	do {									\
		if (!trap_run_out_has(s)) {					\
			hw_test_note(R.out);					\
			KT_EXPECT(trap_run_out_has(s));				\
		}								\
	} while (0)

KTEST(arm_trap_vm, system_calls_over_a_vmspace)
{
	trap_run_case(1);
	KT_EXPECT_EQ(R.status, 0);
	KT_EXPECT_OUT("getpid_a 0000002a 00000007");
	KT_EXPECT_OUT("six 0000065a");
	KT_EXPECT_OUT("nosys ffffffb2");
}

KTEST(arm_trap_vm, page_faults_resolve_or_signal_as_the_map_says)
{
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
	KT_EXPECT_OUT("swp 00000000");
	KT_EXPECT_OUT("after 00005a5a");
}

KTEST(arm_trap_vm, signal_frame_written_into_the_vmspace)
{
	R.deliver = true;
	trap_run_case(30);
	KT_EXPECT_EQ(R.status, 0);
	KT_EXPECT_OUT("info 0000000b 00000001");
	KT_EXPECT_OUT("svc ffffffea");
	KT_EXPECT_OUT("resumed");
}
