// start_init refuses to run init while no security model is registered.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "kern/init_main.h"
#include "tests/kern/proc/proc_env.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_console.h"

namespace {

int exec_calls;

int
count_exec(struct lwp *, const struct sys_execve_args *, register_t *)
{
	exec_calls++;
	return 0;
}

} // namespace

KTEST(start_init, DISABLED_init_is_refused_without_a_security_model)
{
	ktest_console_to_host();
	proc_boot(false);
	start_init_execve = count_exec;
	start_init_exec = 1;
	start_init(curlwp);
	// Not reached: the refusal panics before any program is tried.
	KT_EXPECT_EQ(exec_calls, 0);
}
