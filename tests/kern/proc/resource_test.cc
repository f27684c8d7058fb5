// Resource limits and nice values through their system calls.

#include "sys/types.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/kauth.h"
#include "sys/resource.h"
#include "sys/syscallargs.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/kern/proc/proc_env.h"

namespace {

int
setrl(int which, rlim_t cur, rlim_t max)
{
	struct rlimit *u = (struct rlimit *)ukva(UBASE);
	u->rlim_cur = cur;
	u->rlim_max = max;
	struct sys_setrlimit_args a = {which, (uint32_t)UBASE};
	register_t rv[2];
	return sys_setrlimit(curlwp, &a, rv);
}

int
getrl(int which, struct rlimit *out)
{
	struct sys_getrlimit_args a = {which, (uint32_t)(UBASE + 0x100)};
	register_t rv[2];
	int error = sys_getrlimit(curlwp, &a, rv);
	memcpy(out, ukva(UBASE + 0x100), sizeof(*out));
	return error;
}

} // namespace

KTEST(resource, limits_set_read_and_shared_until_changed)
{
	proc_boot(true);
	struct proc *p = proc_spawn(&proc0, 1000, 100);
	proc_become(p);
	struct rlimit rl;
	KT_EXPECT_EQ(getrl(RLIMIT_NOFILE, &rl), 0);
	KT_EXPECT_EQ(rl.rlim_cur, 128u);
	KT_EXPECT_EQ(rl.rlim_max, 1772u);
	KT_EXPECT_EQ(getrl(11, &rl), EINVAL);

	KT_EXPECT_EQ(setrl(RLIMIT_NOFILE, 200, 100), EINVAL);
	// The values in force: nothing copied.
	KT_EXPECT_EQ(setrl(RLIMIT_NOFILE, 128, 1772), 0);
	KT_EXPECT(p->p_limit == &limit0);

	// An ordinary user lowers its hard limit, and cannot raise it again.
	KT_EXPECT_EQ(setrl(RLIMIT_NOFILE, 64, 500), 0);
	KT_EXPECT(p->p_limit != &limit0);
	KT_EXPECT(p->p_limit->pl_writeable);
	KT_EXPECT_EQ(limit0.pl_rlimit[RLIMIT_NOFILE].rlim_max, 1772u);
	KT_EXPECT_EQ(setrl(RLIMIT_NOFILE, 64, 600), EPERM);
	KT_EXPECT_EQ(getrl(RLIMIT_NOFILE, &rl), 0);
	KT_EXPECT_EQ(rl.rlim_max, 500u);
	// Open files are clamped to the system's maximum.
	proc_become(&proc0);
	KT_EXPECT_EQ(setrl(RLIMIT_NOFILE, 5000, 9000), 0);
	KT_EXPECT_EQ(getrl(RLIMIT_NOFILE, &rl), 0);
	KT_EXPECT_EQ(rl.rlim_cur, 1772u);
	KT_EXPECT_EQ(rl.rlim_max, 1772u);
}

KTEST(resource, nice_values_up_for_users_down_for_root)
{
	proc_boot(true);
	struct proc *p = proc_spawn(&proc0, 1000, 100);
	proc_become(p);
	register_t rv[2];
	struct sys_getpriority_args self = {PRIO_PROCESS, 0};
	KT_EXPECT_EQ(sys_getpriority(curlwp, &self, rv), 0);
	KT_EXPECT_EQ(rv[0], 0);
	struct sys_setpriority_args up = {PRIO_PROCESS, 0, 25};
	KT_EXPECT_EQ(sys_setpriority(curlwp, &up, rv), 0);
	KT_EXPECT_EQ(p->p_nice, NZERO + 20); // clamped
	struct sys_setpriority_args down = {PRIO_PROCESS, 0, 5};
	KT_EXPECT_EQ(sys_setpriority(curlwp, &down, rv), EACCES);
	KT_EXPECT_EQ(p->p_nice, NZERO + 20);
	// Another user's process: not even raising.
	struct proc *other = proc_spawn(&proc0, 2000, 100);
	struct sys_setpriority_args theirs = {PRIO_PROCESS, other->p_pid, 10};
	KT_EXPECT_EQ(sys_setpriority(curlwp, &theirs, rv), EPERM);
	// A user with no processes.
	struct sys_getpriority_args nobody = {PRIO_USER, 4242};
	KT_EXPECT_EQ(sys_getpriority(curlwp, &nobody, rv), ESRCH);
	struct sys_getpriority_args bad = {7, 0};
	KT_EXPECT_EQ(sys_getpriority(curlwp, &bad, rv), EINVAL);
	// The lowest nice value among a user's processes.
	struct sys_getpriority_args user = {PRIO_USER, 1000};
	proc_spawn(&proc0, 1000, 100)->p_nice = NZERO - 3;
	KT_EXPECT_EQ(sys_getpriority(curlwp, &user, rv), 0);
	KT_EXPECT_EQ(rv[0], -3);

	proc_become(&proc0);
	struct sys_setpriority_args rootdown = {PRIO_PROCESS, p->p_pid, -20};
	KT_EXPECT_EQ(sys_setpriority(curlwp, &rootdown, rv), 0);
	KT_EXPECT_EQ(p->p_nice, 0);
}
