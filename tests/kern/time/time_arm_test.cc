// The clock calls from an ARM program through the system-call table, on
// the trap tests' address space; the program's output and exit come back
// through stand-ins of write and exit.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/signalvar.h"
#include "sys/time.h"
#include "sys/timetc.h"
#include "arch/arm/include/pcb.h"
#include "arch/arm/include/trap.h"
#include "arch/arm/include/uaccess.h"
#include "tests/runner/ktest.h"
#include "tests/arch/arm/trap_env.h"
#include "tests/support/tsup_prog.h"
#include "tests/arch/arm/trap_run.h"
#include "tests/kern/time/time_env.h"

KTEST(time_arm, clock_calls_from_user_mode)
{
	// The scheduler first: the clock's start-up needs it.
	trap_env_setup();
	inittimecounter();
	tc_init(&time_test_counter);
	struct timespec set = {1767225600, 0, 0};
	tc_setclock(&set);

	struct trapframe *tf = lwp_getpcb(curlwp)->pcb_tf;
	KT_ASSERT(trap_env_load("time", tf));
	KT_EXPECT_EQ(tsup_prog_enter(curlwp, tf), 0);
	// No errors but EINVAL for clock 9; 100 ns resolution at 10 MHz; the
	// time of day as set.
	KT_EXPECT(trap_run_out_has("errors 00000000 00000000 00000000 00000016 00000000"));
	KT_EXPECT(trap_run_out_has(" 00000064 \ntod 6955b900"));
	trap_run.out[MIN(trap_run.outlen, sizeof(trap_run.out) - 1)] = '\0';
	const char *el = strstr(trap_run.out, "elapsed ");
	KT_ASSERT(el != nullptr);
	uint32_t d = 0;
	for (const char *p = el + 8; *p != ' '; p++)
		d = d * 16 + (uint32_t)(*p <= '9' ? *p - '0' : *p - 'a' + 10);
	KT_EXPECT_GT(d, 0u);
	KT_EXPECT_LT(d, 100000000u);
}
