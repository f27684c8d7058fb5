// Exit and wait: status words, stopped children, process groups, option
// checks, re-parenting to init; termination and stopping by signals of
// children that run kernel code and take signals as the return to user
// mode would.

#include "sys/types.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/signalvar.h"
#include "sys/syscallargs.h"
#include "sys/wait.h"
#include "sys/resource.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/kern/thread/thread_env.h"
#include "tests/kern/proc/proc_env.h"
#include "tests/kern/sig/sig_env.h"

namespace {

void
exit_main(void *arg)
{
	struct sys_exit_args a = {(int32_t)(intptr_t)arg};
	register_t rv;
	(void)sys_exit(curlwp, &a, &rv);
}

// Sleeps interruptibly and takes signals on the way back, forever.
void
loiter_main(void *)
{
	for (;;) {
		(void)kpause("loiter", true, 0, nullptr);
		// A signal only cuts the sleep short; stopping or ending the process happens in this call.
		// Without it the loop would go back to sleep with the signal still pending.
		lwp_userret(curlwp);
	}
}

struct proc *
fork_child(void (*fn)(void *), intptr_t arg)
{
	struct proc *c = nullptr;
	KT_EXPECT_EQ(fork1(curlwp, 0, SIGCHLD, nullptr, 0, fn, (void *)arg, nullptr, &c), 0);
	return c;
}

int
wait_for(pid_t pid, int options, int *status, register_t *rv)
{
	// The status word passes through user memory at UBASE, which is written here through its
	// kernel mapping. The preset -1 keeps an earlier call's status from being taken for this
	// one's.
	int *ust = (int *)ukva(UBASE);
	*ust = -1;
	struct sys___wait450_args a = {pid, (uint32_t)UBASE, options, 0};
	const int error = sys___wait450(curlwp, &a, rv);
	*status = *ust;
	return error;
}

void
kill_it(struct proc *p, int sig)
{
	mutex_enter(proc_lock);
	psignal(p, sig);
	mutex_exit(proc_lock);
}

} // namespace

KTEST(exit, status_words_and_options)
{
	sig_boot();
	struct proc *parent = sig_spawn(&proc0, 1000);
	sig_become(parent);
	register_t rv[2];
	int status;

	struct proc *c = fork_child(exit_main, 259);
	// The pid is copied now because a successful wait frees the child, after which c must not be
	// read.
	const pid_t cpid = c->p_pid;
	KT_ASSERT_EQ(wait_for(cpid, 0, &status, rv), 0);
	KT_EXPECT_EQ(rv[0], cpid);
	// The exit code keeps its low eight bits: 259 is 0x103, so 3 remains and the status word is
	// 0x300.
	KT_EXPECT_EQ(status, 3 << 8);
	KT_EXPECT_EQ(wait_for(-1, 0, &status, rv), ECHILD);

	static const int bads[] = {0x10, 0x20, 0x10000};
	// A live child exists at each try, so EINVAL cannot be mistaken for a lack of children. The
	// three left loitering also give the WNOHANG call below something to find still running.
	for (int bad : bads) {
		(void)fork_child(loiter_main, 0);
		KT_EXPECT_EQ(wait_for(-1, bad, &status, rv), EINVAL);
	}
	// Nothing to report yet: 0 and pid 0.
	KT_EXPECT_EQ(wait_for(-1, WNOHANG, &status, rv), 0);
	KT_EXPECT_EQ(rv[0], 0);
}

KTEST(exit, a_stopped_child_is_reported_once_and_sigkill_ends_it)
{
	sig_boot();
	struct proc *parent = sig_spawn(&proc0, 1000);
	sig_become(parent);
	register_t rv[2];
	int status;

	struct proc *c = fork_child(loiter_main, 0);
	const pid_t cpid = c->p_pid;
	thread_sleep(1);
	kill_it(c, SIGSTOP);
	KT_ASSERT_EQ(wait_for(cpid, WUNTRACED, &status, rv), 0);
	KT_EXPECT_EQ(rv[0], cpid);
	// A stop has 0x7f in the low byte and the signal in the byte above it.
	KT_EXPECT_EQ(status, (SIGSTOP << 8) | 0x7f);
	KT_EXPECT_EQ(c->p_stat, SSTOP);
	// The stop was consumed by the first wait. WNOHANG is needed here, as the child stays stopped
	// and a plain wait would sleep with nothing to wake it.
	KT_EXPECT_EQ(wait_for(cpid, WUNTRACED | WNOHANG, &status, rv), 0);
	KT_EXPECT_EQ(rv[0], 0);

	kill_it(c, SIGKILL);
	KT_ASSERT_EQ(wait_for(cpid, 0, &status, rv), 0);
	KT_EXPECT_EQ(rv[0], cpid);
	// Death by a signal puts the bare signal number in the low bits, unshifted, with the core flag
	// clear.
	KT_EXPECT_EQ(status, SIGKILL);
	KT_EXPECT(WIFSIGNALED(status));
	KT_EXPECT_EQ(status & WCOREFLAG, 0);
}

KTEST(exit, wait_reports_the_childs_usage_and_adds_it_to_the_parents)
{
	sig_boot();
	struct proc *parent = sig_spawn(&proc0, 1000);
	struct pstats ps;
	memset(&ps, 0, sizeof(ps));
	ps.p_ru.ru_nsignals = 5; // the parent's own, not passed on
	parent->p_stats = &ps;
	sig_become(parent);

	struct proc *c = fork_child(exit_main, 0);
	KT_ASSERT(c->p_stats != nullptr);
	KT_EXPECT_EQ(c->p_stats->p_ru.ru_nsignals, 0);
	c->p_stats->p_ru.ru_maxrss = 300;
	c->p_stats->p_cru.ru_maxrss = 900; // a grandchild's
	c->p_stats->p_cru.ru_inblock = 4;
	const pid_t cpid = c->p_pid;

	struct rusage *uru = (struct rusage *)ukva(UBASE + 0x100);
	// The fill pattern makes a field that the wait leaves unwritten show up in the checks below.
	memset(uru, 0xA5, sizeof(*uru));
	struct sys___wait450_args a = {cpid, 0, 0, (uint32_t)(UBASE + 0x100)};
	register_t rv[2];
	KT_ASSERT_EQ(sys___wait450(curlwp, &a, rv), 0);
	KT_EXPECT_EQ(rv[0], cpid);
	// The child's own usage is merged with that of its collected children: the resident size takes
	// the larger of 300 and 900, while block counts add up, 0 + 4.
	KT_EXPECT_EQ(uru->ru_maxrss, 900);
	KT_EXPECT_EQ(uru->ru_inblock, 4);
	KT_EXPECT_EQ(uru->ru_nsignals, 0);
	KT_EXPECT(uru->ru_utime.tv_usec >= 0 && uru->ru_utime.tv_usec < 1000000);
	// The parent's total for children began as zeroes, so after one child it must equal the
	// reported record byte for byte.
	KT_EXPECT(memcmp(uru, &ps.p_cru, sizeof(*uru)) == 0);
	// ps lives on this function's stack, so the process must not keep pointing at it after the
	// return.
	parent->p_stats = nullptr;
}

KTEST(exit, pid_0_waits_for_the_callers_group)
{
	sig_boot();
	struct proc *parent = sig_spawn(&proc0, 1000);
	sig_become(parent);
	register_t rv[2];
	int status;

	KT_ASSERT_EQ(proc_enterpgrp(parent, parent->p_pid, parent->p_pid, true), 0);
	struct proc *other = fork_child(exit_main, 7);
	const pid_t opid = other->p_pid;
	// This child gets a group of its own, while the next one stays in the parent's. Pid 0 must
	// therefore pass over the older child, which only the negative group id then selects.
	KT_ASSERT_EQ(proc_enterpgrp(parent, opid, opid, false), 0);
	struct proc *mine = fork_child(exit_main, 5);
	const pid_t mpid = mine->p_pid;

	KT_ASSERT_EQ(wait_for(0, 0, &status, rv), 0);
	KT_EXPECT_EQ(rv[0], mpid);
	KT_EXPECT_EQ(status, 5 << 8);
	KT_ASSERT_EQ(wait_for(-opid, 0, &status, rv), 0);
	KT_EXPECT_EQ(rv[0], opid);
	KT_EXPECT_EQ(status, 7 << 8);
}

KTEST(exit, children_of_a_parent_ignoring_sigchld_go_to_init)
{
	sig_boot();
	struct proc *init = sig_spawn(&proc0, 0);
	initproc = init;
	struct proc *parent = sig_spawn(&proc0, 1000);
	sig_become(parent);
	struct sigaction sa = {};
	sa.sa_handler = SIG_IGN;
	KT_ASSERT_EQ(sigaction1(curlwp, SIGCHLD, &sa, nullptr, (void *)0x8000, 2), 0);
	register_t rv[2];
	int status;

	struct proc *c = fork_child(exit_main, 1);
	const pid_t cpid = c->p_pid;
	// The caller has one child, which is handed to init when it exits, so the wait ends with no
	// children left and no status.
	KT_EXPECT_EQ(wait_for(-1, 0, &status, rv), ECHILD);
	mutex_enter(proc_lock);
	// The lookup goes by pid and includes zombies. Nobody waits on behalf of init here, so the
	// record is still there to inspect, and proc_lock covers both the search and the checks.
	struct proc *z = proc_find_raw(cpid);
	KT_ASSERT(z != nullptr);
	KT_EXPECT(z->p_pptr == init);
	KT_EXPECT_EQ(z->p_stat, SZOMB);
	mutex_exit(proc_lock);
	initproc = nullptr;
}

KTEST(exit, the_exit_signal_carries_the_childs_status)
{
	sig_boot();
	struct proc *parent = sig_spawn(&proc0, 1000);
	sig_become(parent);
	struct sigaction sa = {};
	// SIGCHLD is ignored by default, so a handler is set to have it queued. The address is never
	// run, since the signal stays blocked.
	sa.sa_handler = 0x9000;
	KT_ASSERT_EQ(sigaction1(curlwp, SIGCHLD, &sa, nullptr, (void *)0x8000, 2), 0);
	register_t rv[2];
	int status;

	// Blocked, so that it stays pending instead of interrupting the wait.
	mutex_enter(&parent->p_lock);
	sigaddset(&curlwp->l_sigmask, SIGCHLD);
	mutex_exit(&parent->p_lock);
	struct proc *c = fork_child(exit_main, 9);
	const pid_t cpid = c->p_pid;
	KT_ASSERT_EQ(wait_for(cpid, 0, &status, rv), 0);
	KT_EXPECT(sigismember(&parent->p_sigpend.sp_set, SIGCHLD));
	ksiginfo_t ksi;
	mutex_enter(&parent->p_lock);
	siggetinfo(&parent->p_sigpend, &ksi, SIGCHLD);
	mutex_exit(&parent->p_lock);
	KT_EXPECT_EQ(ksi.ksi_code, CLD_EXITED);
	KT_EXPECT_EQ(ksi.ksi_info._reason._child._pid, cpid);
	// The signal carries the status in wait form, 0x900, and not the bare exit code 9.
	KT_EXPECT_EQ(ksi.ksi_status, 9 << 8);
}

// A traced child stopped for its debugger: SIGKILL still ends it, and a
// signal posted meanwhile waits in its pending set for the debugger.
KTEST(exit, sigkill_ends_a_stopped_traced_child)
{
	sig_boot();
	struct proc *parent = sig_spawn(&proc0, 1000);
	sig_become(parent);
	register_t rv[2];
	int status;

	struct proc *c = fork_child(loiter_main, 0);
	const pid_t cpid = c->p_pid;
	mutex_enter(proc_lock);
	// The flag is set by hand, with no debugger attached; the parent's waits stand in for one.
	c->p_slflag |= PSL_TRACED;
	mutex_exit(proc_lock);
	thread_sleep(1);
	kill_it(c, SIGSTOP);
	KT_ASSERT_EQ(wait_for(cpid, WUNTRACED, &status, rv), 0);
	KT_EXPECT_EQ(rv[0], cpid);
	KT_EXPECT(WIFSTOPPED(status));
	KT_EXPECT_EQ(c->p_stat, SSTOP);
	kill_it(c, SIGUSR1);
	KT_EXPECT(sigismember(&c->p_sigpend.sp_set, SIGUSR1));
	KT_EXPECT_EQ(c->p_stat, SSTOP);

	kill_it(c, SIGKILL);
	// Polled, so that a child that never ends fails instead of hanging.
	int error = 0;
	// rv[0] still holds cpid from the stop report. Without this reset the loop would not run at
	// all and the old pid would pass the check after it.
	rv[0] = 0;
	for (int i = 0; i < 50 && error == 0 && rv[0] == 0; i++) {
		error = wait_for(cpid, WNOHANG, &status, rv);
		if (error == 0 && rv[0] == 0)
			thread_sleep(1);
	}
	KT_ASSERT_EQ(error, 0);
	// If all 50 polls find nothing, error is still 0 and rv[0] is 0, so it is this check that
	// reports a child that did not end.
	KT_EXPECT_EQ(rv[0], cpid);
	KT_EXPECT(WIFSIGNALED(status));
	KT_EXPECT_EQ(WTERMSIG(status), SIGKILL);
}
