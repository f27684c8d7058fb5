// The LWP calls, profil, reboot's permission and the indirect calls,
// through their entry points.

#include "sys/types.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/signalvar.h"
#include "sys/syscallvar.h"
#include "sys/syscallargs.h"
#include "sys/ucontext.h"
#include "sys/timevar.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/kern/thread/thread_env.h"
#include "tests/kern/proc/proc_env.h"
#include "tests/kern/sig/sig_env.h"

int lwp_park(int, const void *);
int lwp_unpark(lwpid_t, const void *);

namespace {

const void *const HINT = (const void *)0x4000;
int park_result = -100;
int parked_runs;

void
parker_main(void *arg)
{
	kmem_free(arg, sizeof(ucontext_t));
	parked_runs++;
	park_result = lwp_park(0, HINT);
	register_t rv;
	(void)sys__lwp_exit(curlwp, nullptr, &rv);
}

int wait_result = -100;

void
waiter_main(void *arg)
{
	kmem_free(arg, sizeof(ucontext_t));
	struct sys__lwp_wait_args wa = {0, 0};
	register_t rv;
	wait_result = sys__lwp_wait(curlwp, &wa, &rv);
	(void)sys__lwp_exit(curlwp, nullptr, &rv);
}

lwpid_t
new_lwp(int flags, void (*fn)(void *) = parker_main)
{
	sig_emul_set(fn, nullptr);
	ucontext_t *uc = (ucontext_t *)ukva(UBASE);
	memset(uc, 0, sizeof(*uc));
	uc->uc_flags = _UC_CPU;
	uc->uc_mcontext.__gregs[_REG_CPSR] = 0x10;
	struct sys__lwp_create_args a = {(uint32_t)UBASE, (uint32_t)flags, (uint32_t)(UBASE + 512)};
	register_t rv;
	KT_EXPECT_EQ(sys__lwp_create(curlwp, &a, &rv), 0);
	return *(lwpid_t *)ukva(UBASE + 512);
}

} // namespace

KTEST(lwp, unpark_before_park_makes_one_park_return_ealready)
{
	sig_boot();
	sig_become(sig_spawn(&proc0, 1000));
	const lwpid_t self = curlwp->l_lid;
	KT_EXPECT_EQ(lwp_unpark(self, HINT), 0);
	KT_EXPECT_EQ(lwp_park(0, HINT), EALREADY);
	KT_EXPECT_EQ(lwp_park(2, HINT), ETIMEDOUT);
	KT_EXPECT_EQ(lwp_unpark(999, HINT), ESRCH);

	// A past absolute time limit: ETIMEDOUT without sleeping.
	uint32_t *ts = (uint32_t *)ukva(UBASE + 64);
	ts[0] = ts[1] = ts[2] = 0;
	struct sys____lwp_park50_args pa = {(uint32_t)(UBASE + 64), 0, (uint32_t)(uintptr_t)HINT, 0};
	register_t rv;
	KT_EXPECT_EQ(sys____lwp_park50(curlwp, &pa, &rv), ETIMEDOUT);
}

KTEST(lwp, a_second_lwp_parks_is_unparked_exits_and_is_collected)
{
	sig_boot();
	struct proc *p = sig_spawn(&proc0, 1000);
	sig_become(p);
	const lwpid_t lid = new_lwp(0);
	KT_EXPECT_EQ(p->p_nlwps, 2);
	thread_sleep(2);
	KT_ASSERT_EQ(parked_runs, 1);
	KT_EXPECT_EQ(park_result, -100);
	struct sys__lwp_unpark_args ua = {(int32_t)lid, (uint32_t)(uintptr_t)HINT};
	register_t rv;
	KT_EXPECT_EQ(sys__lwp_unpark(curlwp, &ua, &rv), 0);
	struct sys__lwp_wait_args wa = {(int32_t)lid, (uint32_t)(UBASE + 600)};
	KT_ASSERT_EQ(sys__lwp_wait(curlwp, &wa, &rv), 0);
	KT_EXPECT_EQ(park_result, 0);
	KT_EXPECT_EQ(*(lwpid_t *)ukva(UBASE + 600), lid);
	KT_EXPECT_EQ(p->p_nlwps, 1);

	// Waking one that is not asleep; detaching twice.
	const lwpid_t s = new_lwp(LWP_SUSPENDED);
	struct sys__lwp_wakeup_args wk = {(int32_t)s};
	KT_EXPECT_EQ(sys__lwp_wakeup(curlwp, &wk, &rv), ENODEV);
	struct sys__lwp_detach_args da = {(int32_t)s};
	KT_EXPECT_EQ(sys__lwp_detach(curlwp, &da, &rv), 0);
	KT_EXPECT_EQ(sys__lwp_detach(curlwp, &da, &rv), EINVAL);
	da.target = 77;
	KT_EXPECT_EQ(sys__lwp_detach(curlwp, &da, &rv), ESRCH);
}

// The process's worker (here a parked LWP marked as one) is not the
// program's to wait for: by its id or as the only other LWP there is
// nothing to wait for, and beside it two LWPs that wait for any are
// deadlocked, since the worker does not leave before the process.
KTEST(lwp, waits_do_not_count_the_process_worker)
{
	sig_boot();
	struct proc *p = sig_spawn(&proc0, 1000);
	sig_become(p);
	const lwpid_t w = new_lwp(0);
	thread_sleep(2);
	KT_ASSERT_EQ(parked_runs, 1);
	mutex_enter(&p->p_lock);
	struct lwp *wl = lwp_find(p, w);
	KT_ASSERT(wl != nullptr);
	wl->l_pflag |= LP_WORKER;
	mutex_exit(&p->p_lock);
	register_t rv;
	struct sys__lwp_wait_args by_id = {(int32_t)w, 0};
	KT_EXPECT_EQ(sys__lwp_wait(curlwp, &by_id, &rv), ESRCH);
	struct sys__lwp_wait_args any = {0, 0};
	KT_EXPECT_EQ(sys__lwp_wait(curlwp, &any, &rv), ESRCH);

	(void)new_lwp(0, waiter_main);
	thread_sleep(2);
	KT_EXPECT_EQ(wait_result, -100);	// it waits for this one
	KT_EXPECT_EQ(sys__lwp_wait(curlwp, &any, &rv), EDEADLK);
}

KTEST(lwp, calls_check_their_arguments)
{
	sig_boot();
	struct proc *p = sig_spawn(&proc0, 1000);
	sig_become(p);
	register_t rv = 0;

	struct sys__lwp_suspend_args sa = {(int32_t)curlwp->l_lid};
	KT_EXPECT_EQ(sys__lwp_suspend(curlwp, &sa, &rv), EDEADLK);

	struct sys__lwp_unpark_all_args ua = {0, 0, 0};
	KT_EXPECT_EQ(sys__lwp_unpark_all(curlwp, &ua, &rv), 0);
	KT_EXPECT_EQ(rv, 1024);
	ua = {(uint32_t)UBASE, 1025, 0};
	KT_EXPECT_EQ(sys__lwp_unpark_all(curlwp, &ua, &rv), EINVAL);
	lwpid_t *ids = (lwpid_t *)ukva(UBASE);
	ids[0] = 555; // unknown ids are skipped
	ids[1] = curlwp->l_lid;
	ua = {(uint32_t)UBASE, 2, 0x40};
	KT_EXPECT_EQ(sys__lwp_unpark_all(curlwp, &ua, &rv), 0);
	KT_EXPECT_EQ(lwp_park(0, (const void *)0x40), EALREADY);

	strlcpy((char *)ukva(UBASE + 100), "abcdefghijklmnopqrst", 32);
	struct sys__lwp_setname_args na = {0, (uint32_t)(UBASE + 100)};
	KT_ASSERT_EQ(sys__lwp_setname(curlwp, &na, &rv), 0);
	KT_EXPECT_STREQ(curlwp->l_name, "abcdefghijklmno");
	struct sys__lwp_getname_args ga = {0, (uint32_t)(UBASE + 200), 16};
	KT_ASSERT_EQ(sys__lwp_getname(curlwp, &ga, &rv), 0);
	KT_EXPECT_STREQ((char *)ukva(UBASE + 200), "abcdefghijklmno");

	struct sys__lwp_kill_args ka = {99, SIGUSR1};
	KT_EXPECT_EQ(sys__lwp_kill(curlwp, &ka, &rv), ESRCH);
	ka = {(int32_t)curlwp->l_lid, 64};
	KT_EXPECT_EQ(sys__lwp_kill(curlwp, &ka, &rv), EINVAL);
	ka.signo = SIGUSR1;
	KT_EXPECT_EQ(sys__lwp_kill(curlwp, &ka, &rv), 0);
	KT_EXPECT(sigismember(&curlwp->l_sigpend.sp_set, SIGUSR1));
}

namespace {

int called_with;

int
sys_probe(struct lwp *, const void *v, register_t *rv)
{
	called_with = (int)((const uint32_t *)v)[0];
	*rv = 1234;
	return 0;
}

int
sys_indirect_slot(struct lwp *, const void *, register_t *)
{
	return 0;
}

struct sysent table[SYS_NSYSENT];

} // namespace

KTEST(prof, profil_scale_and_the_indirect_calls)
{
	sig_boot();
	struct proc *p = sig_spawn(&proc0, 1000);
	sig_become(p);
	register_t rv = 0;

	struct sys_profil_args pa = {(uint32_t)UBASE, 64, 0x8000, 65537};
	KT_EXPECT_EQ(sys_profil(curlwp, &pa, &rv), EINVAL);
	pa.scale = 0x10000;
	KT_ASSERT_EQ(sys_profil(curlwp, &pa, &rv), 0);
	KT_EXPECT((p->p_stflag & PST_PROFIL) != 0);
	// Two ticks owed at 0x8006 land in counter 3.
	uint16_t *h = (uint16_t *)ukva(UBASE);
	memset(h, 0, 64);
	addupc_task(curlwp, 0x8006, 2);
	KT_EXPECT_EQ(h[3], 2);
	addupc_task(curlwp, 0x7000, 5); // below the offset
	KT_EXPECT_EQ(h[0], 0);
	pa.scale = 0;
	KT_EXPECT_EQ(sys_profil(curlwp, &pa, &rv), 0);
	KT_EXPECT((p->p_stflag & PST_PROFIL) == 0);
	// An unwritable histogram stops profiling.
	pa = {0x7fff0000, 64, 0x8000, 0x10000};
	KT_ASSERT_EQ(sys_profil(curlwp, &pa, &rv), 0);
	addupc_task(curlwp, 0x8000, 1);
	KT_EXPECT((p->p_stflag & PST_PROFIL) == 0);

	table[SYS_getpid] = {1, 4, 0, sys_probe};
	table[SYS_syscall] = {9, 36, SYCALL_INDIRECT, sys_indirect_slot};
	sig_emul_set(nullptr, table);
	struct sys_syscall_args sa = {};
	sa.code = SYS_getpid + 512;
	sa.args[0] = 77;
	KT_EXPECT_EQ(sys_syscall(curlwp, &sa, &rv), 0);
	KT_EXPECT_EQ(called_with, 77);
	KT_EXPECT_EQ(rv, 1234);
	sa.code = SYS_syscall;
	KT_EXPECT_EQ(sys_syscall(curlwp, &sa, &rv), ENOSYS);
	struct sys___syscall_args s64 = {};
	s64.code_lo = SYS_getpid;
	s64.args[0] = 5;
	KT_EXPECT_EQ(sys___syscall(curlwp, &s64, &rv), 0);
	KT_EXPECT_EQ(called_with, 5);

	// An unprivileged reboot is refused.
	struct sys_reboot_args ra = {0, 0};
	KT_EXPECT_EQ(sys_reboot(curlwp, &ra, &rv), EPERM);
}

namespace {

kmutex_t fake_lock;

// An LWP record of the caller's process in the given state, never run.
void
fake_lwp(struct lwp *l, int stat)
{
	memset(l, 0, sizeof(*l));
	l->l_proc = curlwp->l_proc;
	l->l_mutex = &fake_lock;
	l->l_stat = stat;
	l->l_cpu = curcpu();
}

int
suspend(struct lwp *t)
{
	struct proc *p = curlwp->l_proc;
	mutex_enter(&p->p_lock);
	lwp_lock(t);
	const int error = lwp_suspend(curlwp, t);
	mutex_exit(&p->p_lock);
	return error;
}

} // namespace

KTEST(lwp, suspension_by_state_and_migration_on_one_cpu)
{
	sig_boot();
	sig_become(sig_spawn(&proc0, 1000));
	mutex_init(&fake_lock, MUTEX_SPIN, IPL_SCHED);
	struct lwp t;
	const struct {
		int stat, error;
		bool flagged;
	} cases[] = {
	    {LSIDL, EINTR, false},
	    {LSZOMB, EINTR, false},
	    {LSRUN, 0, true},
	    {LSSUSPENDED, 0, false},
	};
	for (const auto &c : cases) {
		fake_lwp(&t, c.stat);
		KT_EXPECT_EQ(suspend(&t), c.error);
		KT_EXPECT_EQ((t.l_flag & LW_WSUSPEND) != 0, c.flagged);
	}
	// An exiting LWP never waits for another.
	fake_lwp(&t, LSRUN);
	curlwp->l_flag |= LW_WEXIT;
	KT_EXPECT_EQ(suspend(&t), EDEADLK);
	curlwp->l_flag &= ~LW_WEXIT;
	KT_EXPECT_EQ(t.l_flag & LW_WSUSPEND, 0);

	// Continuing clears the request, except a reboot's.
	struct proc *p = curlwp->l_proc;
	fake_lwp(&t, LSRUN);
	t.l_flag = LW_WSUSPEND;
	mutex_enter(&p->p_lock);
	lwp_lock(&t);
	lwp_continue(&t);
	KT_EXPECT_EQ(t.l_flag & LW_WSUSPEND, 0);
	t.l_flag = LW_WSUSPEND | LW_WREBOOT;
	lwp_lock(&t);
	lwp_continue(&t);
	KT_EXPECT((t.l_flag & LW_WSUSPEND) != 0);
	mutex_exit(&p->p_lock);

	// Migration: to its own CPU nothing; a runnable LWP moves at its next
	// switch, a sleeping one at once; a pending move is retargeted.
	struct cpu_info other, third;
	memset(&other, 0, sizeof(other));
	memset(&third, 0, sizeof(third));
	fake_lwp(&t, LSRUN);
	lwp_lock(&t);
	lwp_migrate(&t, curcpu());
	KT_EXPECT(t.l_target_cpu == nullptr && t.l_cpu == curcpu());
	lwp_lock(&t);
	lwp_migrate(&t, &other);
	KT_EXPECT(t.l_target_cpu == &other && t.l_cpu == curcpu());
	lwp_lock(&t);
	lwp_migrate(&t, &third);
	KT_EXPECT(t.l_target_cpu == &third);
	fake_lwp(&t, LSSLEEP);
	lwp_lock(&t);
	lwp_migrate(&t, &other);
	KT_EXPECT(t.l_cpu == &other && t.l_target_cpu == nullptr);
	// Every path left the lock free: taking it again would panic.
	lwp_lock(&t);
	lwp_unlock(&t);
}

// An absolute limit far in the future converts without overflow (the
// unpark given with it ends the park at once); malformed ones are
// refused, and times before the epoch have passed.
KTEST(lwp, park_limits_at_the_range_ends)
{
	sig_boot();
	sig_become(sig_spawn(&proc0, 1000));
	struct {
		int64_t sec;
		int32_t nsec;
		int error;
	} const cases[] = {
	    {(int64_t)1 << 62, 0, EALREADY},
	    {INT64_MAX, 999999999, EALREADY},
	    {0, -1, EINVAL},
	    {0, 1000000000, EINVAL},
	    {INT64_MAX, 1000000000, EINVAL},
	    {-1, 0, ETIMEDOUT},
	    {INT64_MIN, 0, ETIMEDOUT},
	};
	for (const auto &c : cases) {
		int32_t *ts = (int32_t *)ukva(UBASE + 64);
		memcpy(ts, &c.sec, 8);
		ts[2] = c.nsec;
		struct sys____lwp_park50_args pa = {(uint32_t)(UBASE + 64), (int32_t)curlwp->l_lid,
		                                    (uint32_t)(uintptr_t)HINT, (uint32_t)(uintptr_t)HINT};
		register_t rv;
		KT_EXPECT_EQ(sys____lwp_park50(curlwp, &pa, &rv), c.error);
		// A refused limit leaves the unpark pending: use it up.
		(void)lwp_park(1, HINT);
	}
}
