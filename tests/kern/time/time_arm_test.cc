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
#include "tests/arch/arm/trap_run.h"
#include "tests/kern/time/time_env.h"

struct trap_run_log trap_run;
void *trap_exit_jmp[5];
stack_t trap_sigstk = {0, 0, SS_DISABLE};
sigset_t trap_mask;

namespace {

[[noreturn]] void
end_run(int status)
{
	trap_run.status = status;
	__builtin_longjmp(trap_exit_jmp, 1);
}

} // namespace

struct sys_exit_args;
struct sys_write_args;

int
sys_exit(struct lwp *, const struct sys_exit_args *uap, register_t *)
{
	end_run((int)((const uint32_t *)uap)[0]);
}

int
sys_write(struct lwp *, const struct sys_write_args *uap, register_t *rv)
{
	const uint32_t *a = (const uint32_t *)uap;
	if (a[2] > sizeof(trap_run.out) - trap_run.outlen)
		return EFBIG;
	const int error = copyin((const void *)(vaddr_t)a[1], trap_run.out + trap_run.outlen, a[2]);
	if (error == 0) {
		trap_run.outlen += a[2];
		rv[0] = a[2];
	}
	return error;
}

void
trapsignal(struct lwp *, ksiginfo_t *)
{
	end_run(-1);
}

void
psignal(struct proc *, int)
{
}

void
sendsig_reset(struct lwp *, int)
{
}

void
sigexit(struct lwp *, int)
{
	end_run(-2);
}

void
sigdelivery_get(struct lwp *, int, struct sigdelivery *)
{
}

bool
trap_run_out_has(const char *s)
{
	trap_run.out[MIN(trap_run.outlen, sizeof(trap_run.out) - 1)] = '\0';
	return strstr(trap_run.out, s) != nullptr;
}

KTEST(time_arm, clock_calls_from_user_mode)
{
	trap_env_setup();
	inittimecounter();
	tc_init(&time_test_counter);
	struct timespec set = {1767225600, 0, 0};
	tc_setclock(&set);

	trap_run.status = -99;
	struct trapframe *tf = lwp_getpcb(curlwp)->pcb_tf;
	KT_ASSERT(trap_env_load("time", tf));
	if (__builtin_setjmp(trap_exit_jmp) == 0)
		user_return(curlwp, tf);
	KT_EXPECT_EQ(trap_run.status, 0);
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
