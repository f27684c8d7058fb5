// Posting and taking signals, and the signal calls through their entry
// points with records in real user pages.

#include "sys/types.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/kauth.h"
#include "sys/signalvar.h"
#include "sys/syscallargs.h"
#include "sys/timevar.h"
#include "sys/syncobj.h"
#include "sys/sched.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/kern/thread/thread_env.h"
#include "tests/kern/proc/proc_env.h"
#include "tests/kern/sig/sig_env.h"

namespace {

sigset_t
setof(int a, int b = 0)
{
	sigset_t s;
	sigemptyset(&s);
	sigaddset(&s, a);
	if (b != 0)
		sigaddset(&s, b);
	return s;
}

int
send(struct proc *from, pid_t to, int sig)
{
	ksiginfo_t ksi;
	KSI_INIT(&ksi);
	ksi.ksi_signo = sig;
	ksi.ksi_code = SI_USER;
	ksi.ksi_pid = from->p_pid;
	ksi.ksi_uid = kauth_cred_geteuid(curlwp->l_cred);
	register_t rv = 0;
	return kill1(curlwp, to, &ksi, &rv);
}

int
handle(int sig, uint32_t handler, int flags, const sigset_t *mask = nullptr)
{
	struct sigaction sa = {};
	sa.sa_handler = handler;
	sa.sa_flags = flags;
	if (mask != nullptr)
		sa.sa_mask = *mask;
	return sigaction1(curlwp, sig, &sa, nullptr, (const void *)0x8000, 2);
}

// The next signal the current LWP would act on, taken as the return to
// user mode takes it.
int
take(void)
{
	struct proc *p = curproc;
	mutex_enter(&p->p_lock);
	const int sig = issignal(curlwp);
	if (sig != 0 && SIGACTION(p, sig).sa_handler != SIG_DFL)
		postsig(sig);
	mutex_exit(&p->p_lock);
	return sig;
}

int
queued(struct sigpend *sp)
{
	int n = 0;
	ksiginfo_t *k;
	TAILQ_FOREACH(k, &sp->sp_info, ksi_list)
		n++;
	return n;
}

} // namespace

// The clock subsystem's hook: this program does not link the clock.
void (*ptimer_post)(struct proc *, const struct ptimer_info *);

KTEST(sig, an_expired_timer_posts_its_signal_and_value)
{
	sig_boot();
	struct proc *t = sig_spawn(&proc0, 1000);
	KT_ASSERT(ptimer_post != nullptr);
	sig_become(t);
	KT_ASSERT_EQ(handle(SIGUSR2, 0x9000, 0), 0);

	struct ptimer_info pi = {};
	pi.pi_signo = SIGUSR2;
	pi.pi_code = SI_TIMER;
	pi.pi_value.sival_int = 77;
	mutex_enter(proc_lock);
	ptimer_post(t, &pi);
	mutex_exit(proc_lock);
	KT_ASSERT_EQ(queued(&t->p_sigpend), 1);
	const ksiginfo_t *k = TAILQ_FIRST(&t->p_sigpend.sp_info);
	KT_EXPECT_EQ(k->ksi_signo, SIGUSR2);
	KT_EXPECT_EQ(k->ksi_code, SI_TIMER);
	KT_EXPECT_EQ(k->ksi_value, 77);
	KT_EXPECT_EQ(take(), SIGUSR2);
}

KTEST(sig, a_second_sender_overwrites_the_first_and_is_delivered_once)
{
	sig_boot();
	struct proc *a = sig_spawn(&proc0, 1000);
	struct proc *b = sig_spawn(&proc0, 1000);
	struct proc *t = sig_spawn(&proc0, 1000);
	sig_become(t);
	KT_ASSERT_EQ(handle(SIGUSR1, 0x9000, 0), 0);
	sig_become(a);
	KT_ASSERT_EQ(send(a, t->p_pid, SIGUSR1), 0);
	sig_become(b);
	KT_ASSERT_EQ(send(b, t->p_pid, SIGUSR1), 0);
	KT_EXPECT_EQ(queued(&t->p_sigpend), 1);

	sig_become(t);
	KT_EXPECT_EQ(take(), SIGUSR1);
	KT_EXPECT_EQ(sent.count, 1);
	KT_EXPECT_EQ(sent.pid, b->p_pid);
	KT_EXPECT_EQ(take(), 0);
	KT_EXPECT_EQ(sent.count, 1);
	// The handler ran with its own signal blocked; the reported mask is
	// the one from before.
	KT_EXPECT(sigismember(&curlwp->l_sigmask, SIGUSR1));
	KT_EXPECT(!sigismember(&sent.mask, SIGUSR1));
}

KTEST(sig, kill_checks_numbers_targets_and_forged_senders)
{
	sig_boot();
	struct proc *a = sig_spawn(&proc0, 1000);
	struct proc *t = sig_spawn(&proc0, 1000);
	struct proc *other = sig_spawn(&proc0, 2000);
	sig_become(a);
	KT_EXPECT_EQ(send(a, t->p_pid, 0), 0);
	KT_EXPECT(sigisempty(&t->p_sigpend.sp_set));
	KT_EXPECT_EQ(send(a, 999, SIGTERM), ESRCH);
	KT_EXPECT_EQ(send(a, t->p_pid, 64), EINVAL);
	KT_EXPECT_EQ(send(a, other->p_pid, SIGTERM), EPERM);

	struct {
		int code;
		pid_t pid;
		int err_other, err_self;
	} cases[] = {
	    {SI_USER, 0, 0, 0},
	    {SI_QUEUE, 0, 0, 0},
	    {-5, 0, EPERM, 0},
	    {SI_USER, 77, EPERM, 0},
	};
	for (auto &c : cases) {
		ksiginfo_t ksi;
		KSI_INIT(&ksi);
		ksi.ksi_signo = SIGUSR2;
		ksi.ksi_code = c.code;
		ksi.ksi_pid = c.pid != 0 ? c.pid : a->p_pid;
		ksi.ksi_uid = 1000;
		register_t rv;
		ksiginfo_t copy = ksi;
		KT_EXPECT_EQ(kill1(curlwp, t->p_pid, &ksi, &rv), c.err_other);
		KT_EXPECT_EQ(kill1(curlwp, a->p_pid, &copy, &rv), c.err_self);
	}

	// A zombie or a process being created is signalled with nothing done.
	t->p_stat = SZOMB;
	KT_EXPECT_EQ(send(a, t->p_pid, SIGTERM), 0);
	t->p_stat = SACTIVE;
}

// The last valid number is accepted by every call that takes one and the
// first invalid one refused; 0 is only a probe for kill.
KTEST(sig, signal_numbers_at_the_ends_of_the_range)
{
	sig_boot();
	struct proc *t = sig_spawn(&proc0, 1000);
	sig_become(t);
	struct {
		int sig;
		int kill_err, action_err;
		bool posted;
	} cases[] = {
	    {0, 0, EINVAL, false},
	    {1, 0, 0, true},
	    {NSIG - 1, 0, 0, true},
	    {NSIG, EINVAL, EINVAL, false},
	    {-1, EINVAL, EINVAL, false},
	};
	for (auto &c : cases) {
		// Not deferred, so that the second send is taken too.
		KT_EXPECT_EQ(handle(c.sig, 0x9000, SA_NODEFER), c.action_err);
		// Through the call and through the inner routine, each once.
		struct sys_kill_args ka = {t->p_pid, c.sig};
		register_t rv = 0;
		KT_EXPECT_EQ(sys_kill(curlwp, &ka, &rv), c.kill_err);
		if (c.posted)
			KT_EXPECT(sigismember(&t->p_sigpend.sp_set, c.sig));
		else
			KT_EXPECT(sigisempty(&t->p_sigpend.sp_set));
		KT_EXPECT_EQ(take(), c.posted ? c.sig : 0);
		KT_EXPECT_EQ(send(t, t->p_pid, c.sig), c.kill_err);
		KT_EXPECT_EQ(take(), c.posted ? c.sig : 0);
	}
}

KTEST(sig, continue_and_stop_signals_cancel_each_other)
{
	sig_boot();
	struct proc *t = sig_spawn(&proc0, 1000);
	struct proc *o = sig_spawn(&proc0, 1000);
	t->p_pgrp->pg_jobc++;
	mutex_enter(proc_lock);
	psignal(t, SIGTSTP);
	KT_EXPECT(sigismember(&t->p_sigpend.sp_set, SIGTSTP));
	// SIGCONT with the default action only removes the pending stop.
	psignal(t, SIGCONT);
	KT_EXPECT(sigisempty(&t->p_sigpend.sp_set));

	// A stop signal to a stopped process is dropped; SIGKILL makes it active.
	t->p_stat = SSTOP;
	t->p_waited = 1;
	psignal(t, SIGSTOP);
	KT_EXPECT(sigisempty(&t->p_sigpend.sp_set));
	psignal(t, SIGTERM);
	KT_EXPECT(sigismember(&t->p_sigpend.sp_set, SIGTERM));
	KT_EXPECT_EQ(t->p_stat, SSTOP);
	psignal(t, SIGKILL);
	KT_EXPECT_EQ(t->p_stat, SACTIVE);
	KT_EXPECT(sigismember(&t->p_sigpend.sp_set, SIGKILL));

	// Terminal stops to an orphaned group are dropped.
	o->p_pgrp->pg_jobc--;
	psignal(o, SIGTTIN);
	KT_EXPECT(sigisempty(&o->p_sigpend.sp_set));
	mutex_exit(proc_lock);
}

KTEST(sig, defaults_to_process_1_are_discarded_and_ignored_traps_terminate)
{
	sig_boot();
	struct proc *init = sig_spawn(&proc0, 0);
	KT_ASSERT_EQ(init->p_pid, 1);
	sig_become(init);
	mutex_enter(proc_lock);
	psignal(init, SIGTERM);
	psignal(init, SIGKILL);
	mutex_exit(proc_lock);
	KT_EXPECT_EQ(take(), 0);
	KT_EXPECT(sigisempty(&init->p_sigpend.sp_set));

	struct proc *t = sig_spawn(&proc0, 1000);
	sig_become(t);
	KT_ASSERT_EQ(handle(SIGSEGV, SIG_IGN, 0), 0);
	ksiginfo_t ksi;
	KSI_INIT_TRAP(&ksi);
	ksi.ksi_signo = SIGSEGV;
	ksi.ksi_code = SEGV_MAPERR;
	trapsignal(curlwp, &ksi);
	KT_EXPECT(!sigismember(&t->p_sigctx.ps_sigignore, SIGSEGV));
	KT_EXPECT_EQ(SIGACTION(t, SIGSEGV).sa_handler, SIG_DFL);
	mutex_enter(&t->p_lock);
	KT_EXPECT_EQ(issignal(curlwp), SIGSEGV); // the default action: terminate
	mutex_exit(&t->p_lock);

	// A trap with a handler is delivered at once.
	KT_ASSERT_EQ(handle(SIGBUS, 0x9100, 0), 0);
	KSI_INIT_TRAP(&ksi);
	ksi.ksi_signo = SIGBUS;
	const int before = sent.count;
	trapsignal(curlwp, &ksi);
	KT_EXPECT_EQ(sent.count, before + 1);
	KT_EXPECT_EQ(sent.signo, SIGBUS);
}

KTEST(sig, sigaction_rules)
{
	sig_boot();
	(void)sig_spawn(&proc0, 0); // process 1, which keeps its zombies
	struct proc *t = sig_spawn(&proc0, 1000);
	sig_become(t);
	KT_EXPECT_EQ(handle(SIGKILL, 0x9000, 0), EINVAL);
	KT_EXPECT_EQ(handle(SIGSTOP, SIG_IGN, 0), EINVAL);
	KT_EXPECT_EQ(handle(0, 0x9000, 0), EINVAL);
	KT_EXPECT_EQ(handle(SIGHUP, 0x9000, 0x100), EINVAL);
	KT_EXPECT_EQ(sigaction1(curlwp, SIGHUP, &SIGACTION(t, SIGHUP), nullptr, nullptr, 2), EINVAL);
	KT_EXPECT_EQ(sigaction1(curlwp, SIGHUP, &SIGACTION(t, SIGHUP), nullptr, (void *)4, 4),
	             EINVAL);

	KT_ASSERT_EQ(handle(SIGTRAP, 0x9000, SA_RESETHAND), 0);
	KT_EXPECT_EQ(SIGACTION(t, SIGTRAP).sa_flags & SA_RESETHAND, 0);

	KT_ASSERT_EQ(handle(SIGCHLD, SIG_IGN, 0), 0);
	KT_EXPECT((t->p_flag & PK_CLDSIGIGN) != 0);
	KT_ASSERT_EQ(handle(SIGCHLD, SIG_DFL, SA_NOCLDWAIT), 0);
	KT_EXPECT((t->p_flag & PK_CLDSIGIGN) == 0);
	KT_EXPECT((t->p_flag & PK_NOCLDWAIT) != 0);

	// Back to the default of a default-ignore signal discards it.
	KT_ASSERT_EQ(handle(SIGURG, 0x9000, 0), 0);
	mutex_enter(proc_lock);
	psignal(t, SIGURG);
	mutex_exit(proc_lock);
	KT_EXPECT(sigismember(&t->p_sigpend.sp_set, SIGURG));
	KT_ASSERT_EQ(handle(SIGURG, SIG_DFL, 0), 0);
	KT_EXPECT(!sigismember(&t->p_sigpend.sp_set, SIGURG));

	// Reset on delivery.
	KT_ASSERT_EQ(handle(SIGUSR2, 0x9000, SA_RESETHAND | SA_NODEFER), 0);
	mutex_enter(proc_lock);
	psignal(t, SIGUSR2);
	mutex_exit(proc_lock);
	KT_EXPECT_EQ(take(), SIGUSR2);
	KT_EXPECT_EQ(SIGACTION(t, SIGUSR2).sa_handler, SIG_DFL);
	KT_EXPECT(!sigismember(&curlwp->l_sigmask, SIGUSR2));
}

KTEST(sig, masks_and_alternate_stacks_through_the_calls)
{
	sig_boot();
	struct proc *t = sig_spawn(&proc0, 1000);
	sig_become(t);
	register_t rv;
	sigset_t *uset = (sigset_t *)ukva(UBASE);
	sigset_t *uold = (sigset_t *)ukva(UBASE + 16);

	*uset = setof(SIGKILL, SIGUSR1);
	struct sys___sigprocmask14_args a = {SIG_BLOCK, (uint32_t)UBASE, (uint32_t)(UBASE + 16)};
	KT_ASSERT_EQ(sys___sigprocmask14(curlwp, &a, &rv), 0);
	KT_EXPECT(sigismember(&curlwp->l_sigmask, SIGUSR1));
	KT_EXPECT(!sigismember(&curlwp->l_sigmask, SIGKILL));
	a.how = 4;
	KT_EXPECT_EQ(sys___sigprocmask14(curlwp, &a, &rv), EINVAL);
	a.set = 0;
	memset(uold, 0, sizeof(*uold));
	KT_EXPECT_EQ(sys___sigprocmask14(curlwp, &a, &rv), 0);
	KT_EXPECT(sigismember(uold, SIGUSR1));

	stack_t *uss = (stack_t *)ukva(UBASE + 64);
	struct sys___sigaltstack14_args s = {(uint32_t)(UBASE + 64), 0};
	*uss = {0x20000, 8191, 0};
	KT_EXPECT_EQ(sys___sigaltstack14(curlwp, &s, &rv), ENOMEM);
	*uss = {0x20000, 8192, 0};
	KT_EXPECT_EQ(sys___sigaltstack14(curlwp, &s, &rv), 0);
	*uss = {0x20000, 8192, 0x8};
	KT_EXPECT_EQ(sys___sigaltstack14(curlwp, &s, &rv), EINVAL);
	curlwp->l_sigstk.ss_flags |= SS_ONSTACK;
	*uss = {0, 0, SS_DISABLE};
	KT_EXPECT_EQ(sys___sigaltstack14(curlwp, &s, &rv), EINVAL);

	// sigpending: the union of the LWP's and the process's sets.
	mutex_enter(proc_lock);
	psignal(t, SIGUSR1);
	mutex_exit(proc_lock);
	struct sys___sigpending14_args pa = {(uint32_t)UBASE};
	KT_ASSERT_EQ(sys___sigpending14(curlwp, &pa, &rv), 0);
	KT_EXPECT(sigismember(uset, SIGUSR1));

	struct sys_setcontext_args sc = {(uint32_t)UBASE + 256};
	memset(ukva(UBASE + 256), 0, 256);
	KT_EXPECT_EQ(sys_setcontext(curlwp, &sc, &rv), EINVAL);
}

namespace {

struct proc *waiter;

void
poster_main(void *)
{
	mutex_enter(proc_lock);
	ksiginfo_t ksi;
	KSI_INIT(&ksi);
	ksi.ksi_signo = SIGUSR2;
	ksi.ksi_code = SI_QUEUE;
	ksi.ksi_value = 42;
	mutex_enter(&waiter->p_lock);
	kpsignal2(waiter, &ksi);
	mutex_exit(&waiter->p_lock);
	mutex_exit(proc_lock);
	for (;;)
		(void)kpause("idle", false, 0, nullptr);
}

} // namespace

KTEST(sig, sigtimedwait_takes_the_signal_without_leaving_it_pending)
{
	sig_boot();
	struct proc *t = sig_spawn(&proc0, 1000);
	sig_become(t);
	register_t rv = 0;
	*(sigset_t *)ukva(UBASE) = setof(SIGUSR1, SIGUSR2);
	struct sys_____sigtimedwait50_args a = {(uint32_t)UBASE, (uint32_t)(UBASE + 64), 0};

	// Already pending: returned at once, and gone.
	mutex_enter(proc_lock);
	psignal(t, SIGUSR1);
	mutex_exit(proc_lock);
	KT_ASSERT_EQ(sys_____sigtimedwait50(curlwp, &a, &rv), 0);
	KT_EXPECT_EQ(rv, SIGUSR1);
	KT_EXPECT(sigisempty(&t->p_sigpend.sp_set));

	// Handed over by a sender while waiting.
	waiter = t;
	KT_ASSERT_EQ(fork1(curlwp, 0, SIGCHLD, nullptr, 0, poster_main, nullptr, nullptr, nullptr),
	             0);
	KT_ASSERT_EQ(sys_____sigtimedwait50(curlwp, &a, &rv), 0);
	KT_EXPECT_EQ(rv, SIGUSR2);
	KT_EXPECT_EQ(((struct _ksiginfo *)ukva(UBASE + 64))->_reason._rt._value, 42);
	KT_EXPECT(sigisempty(&t->p_sigpend.sp_set));
	KT_EXPECT(sigisempty(&curlwp->l_sigpend.sp_set));

	// A time limit that passes: EAGAIN.
	uint32_t *ts = (uint32_t *)ukva(UBASE + 128);
	ts[0] = 0;
	ts[1] = 0;
	ts[2] = 30000000;
	a.timeout = (uint32_t)(UBASE + 128);
	KT_EXPECT_EQ(sys_____sigtimedwait50(curlwp, &a, &rv), EAGAIN);
}

namespace {

// Posts SIGUSR2 to the waiter a few ticks after it started waiting.
void
late_poster_main(void *)
{
	(void)kpause("late", false, 5, nullptr);
	poster_main(nullptr);
}

struct limit_case {
	int64_t sec;
	int32_t nsec;
	int error; // 0: the late poster's signal ends the wait
};

} // namespace

// Time limits far beyond any clock wait for the signal, and malformed
// ones are refused before any waiting.
KTEST(sig, sigtimedwait_limits_at_the_range_ends)
{
	sig_boot();
	struct proc *t = sig_spawn(&proc0, 1000);
	sig_become(t);
	waiter = t;
	register_t rv = 0;
	*(sigset_t *)ukva(UBASE) = setof(SIGUSR2);
	static const struct limit_case cases[] = {
	    {(int64_t)1 << 62, 0, 0},
	    {(int64_t)1 << 62, 1, 0},
	    {INT64_MAX, 999999999, 0},
	    {0, -1, EINVAL},
	    {0, 1000000000, EINVAL},
	    {INT64_MAX, -1, EINVAL},
	    {-1, 0, EINVAL},
	};
	for (const struct limit_case &c : cases) {
		int32_t *ts = (int32_t *)ukva(UBASE + 128);
		memcpy(ts, &c.sec, 8);
		ts[2] = c.nsec;
		struct sys_____sigtimedwait50_args a = {(uint32_t)UBASE, (uint32_t)(UBASE + 64),
		                                        (uint32_t)(UBASE + 128)};
		if (c.error == 0)
			KT_ASSERT_EQ(fork1(curlwp, 0, SIGCHLD, nullptr, 0, late_poster_main, nullptr,
			                   nullptr, nullptr), 0);
		rv = 0;
		KT_EXPECT_EQ(sys_____sigtimedwait50(curlwp, &a, &rv), c.error);
		if (c.error == 0)
			KT_EXPECT_EQ(rv, SIGUSR2);
	}
}

namespace {

void
deep_sleep_main(void *)
{
	for (;;)
		(void)kpause("deep", false, 0, nullptr);
}

} // namespace

// A signal whose default action ends the process raises its LWPs to
// priority 63, even those it cannot wake yet; others leave it alone.
KTEST(sig, a_terminating_signal_raises_the_targets_priority)
{
	sig_boot();
	sig_become(sig_spawn(&proc0, 1000));
	struct proc *c = nullptr;
	KT_ASSERT_EQ(fork1(curlwp, 0, SIGCHLD, nullptr, 0, deep_sleep_main, nullptr, nullptr, &c), 0);
	thread_sleep(1);
	struct lwp *cl = LIST_FIRST(&c->p_lwps);
	KT_ASSERT_EQ(cl->l_stat, LSSLEEP);
	// The test's threads are real-time; the target is an ordinary process.
	lwp_lock(cl);
	cl->l_class = SCHED_OTHER;
	lwp_unlock(cl);
	static const struct {
		int sig;
		pri_t want;
	} cases[] = {{SIGURG, 10}, {SIGUSR1, 63}};
	for (const auto &k : cases) {
		lwp_lock(cl);
		(*cl->l_syncobj->sobj_changepri)(cl, 10);
		lwp_unlock(cl);
		mutex_enter(proc_lock);
		psignal(c, k.sig);
		mutex_exit(proc_lock);
		KT_EXPECT_EQ(cl->l_priority, k.want);
		KT_EXPECT_EQ(cl->l_stat, LSSLEEP);
	}
}
