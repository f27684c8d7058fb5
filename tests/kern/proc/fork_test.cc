// Process creation: fork1's limits (the system table, the last five slots,
// the per-user count), what a child inherits, __clone's flag checks, and
// the process count staying balanced across LWPs with pid-table ids. The
// address space and u-areas are the image's stand-ins until the VM system
// joins.

#include "sys/types.h"
#include "sys/errno.h"
#include "sys/atomic.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/kauth.h"
#include "sys/resource.h"
#include "sys/sched.h"
#include "sys/syscallargs.h"
#include "lib/libkern/libkern.h"
#include "secmodel/secmodel.h"
#include "uvm/uvm_extern.h"
#include "tests/runner/ktest.h"
#include "tests/kern/thread/thread_env.h"
#include "tests/kern/proc/proc_env.h"

namespace {

int child_runs;
struct proc *child_saw;

// Counts one run per child, then parks for good: a timeout of 0 lets kpause sleep without a time
// limit, and the loop keeps the function from returning.
void
child_main(void *)
{
	child_saw = curproc;
	child_runs++;
	for (;;)
		(void)kpause("child", false, 0, nullptr);
}

// The parent is whatever process proc_become last made current, since fork1 works from curlwp. rv
// starts at -1 so that a 0 in rv[1] proves fork1 stored it; on an error rv is not examined.
int
fork_as(struct proc **out)
{
	register_t rv[2] = {-1, -1};
	int error = fork1(curlwp, 0, 20, nullptr, 0, child_main, nullptr, rv, out);
	if (error == 0)
		KT_EXPECT_EQ(rv[1], 0);
	return error;
}

} // namespace

KTEST(fork, children_get_pids_in_order_and_inherit_from_the_parent)
{
	proc_boot(true);
	struct proc *parent = proc_spawn(&proc0, 1000, 100); // pid 1
	// Set before forking to a value chosen by the test, so that finding 30 in the child shows it
	// was inherited.
	parent->p_nice = 30;
	proc_become(parent);
	const u_int before = nprocs;

	struct proc *c[3];
	for (int i = 0; i < 3; i++) {
		KT_ASSERT_EQ(fork_as(&c[i]), 0);
		KT_EXPECT_EQ(c[i]->p_pid, 2 + i);
	}
	KT_EXPECT_EQ(nprocs, before + 3);
	KT_EXPECT(c[0]->p_pptr == parent);
	KT_EXPECT_EQ(c[0]->p_ppid, 1);
	KT_EXPECT(c[0]->p_pgrp == parent->p_pgrp);
	KT_EXPECT_EQ(c[0]->p_nice, 30);
	KT_EXPECT_STREQ(c[0]->p_comm, "child");
	// The credential is shared by pointer, not copied. So is the limits record below, as long as
	// the parent's has not been made private.
	KT_EXPECT(c[0]->p_cred == parent->p_cred);
	KT_EXPECT_EQ(c[0]->p_stat, SACTIVE);
	KT_EXPECT_EQ(c[0]->p_exitsig, 20);
	KT_EXPECT(c[0]->p_limit == parent->p_limit);
	struct lwp *l2 = LIST_FIRST(&c[0]->p_lwps);
	KT_ASSERT(l2 != nullptr);
	KT_EXPECT_EQ(l2->l_lid, 1);
	KT_EXPECT_EQ(c[0]->p_nlwps, 1);
	// proc_find needs proc_lock held by its caller. Pid 3 is the second child, the three having
	// got 2, 3 and 4.
	mutex_enter(proc_lock);
	KT_EXPECT(proc_find(3) == c[1]);
	mutex_exit(proc_lock);

	// The child's first LWP runs its function in the child.
	child_runs = 0;
	// Sleeping gives up the CPU, so that the three children can run once each and park.
	thread_sleep(1);
	KT_EXPECT_EQ(child_runs, 3);
	// child_saw is overwritten by each child, so this checks whichever ran last.
	KT_EXPECT(child_saw != nullptr && child_saw->p_pptr == parent);
}

KTEST(fork, the_table_limit_and_the_last_five_slots)
{
	// The security models are needed here: without one, a question that nobody answers is allowed,
	// and the ordinary user would not be refused the last slots.
	proc_boot(true);
	struct proc *user = proc_spawn(&proc0, 1000, 100);
	struct proc *p;

	// One below maxproc: the new count equals maxproc and is refused.
	const int saved = maxproc;
	maxproc = (int)nprocs + 1;
	proc_become(&proc0);
	const u_int before = nprocs;
	KT_EXPECT_EQ(fork_as(&p), EAGAIN);
	KT_EXPECT_EQ(nprocs, before);

	// The last five slots: refused to an ordinary user, not to root.
	maxproc = (int)nprocs + 5;
	// The new process would be number maxproc - 4, inside the reserve. With nprocs + 7 further
	// down it is maxproc - 6, and the same user succeeds.
	proc_become(user);
	KT_EXPECT_EQ(fork_as(&p), EAGAIN);
	KT_EXPECT_EQ(nprocs, before);
	proc_become(&proc0);
	KT_EXPECT_EQ(fork_as(&p), 0);
	maxproc = (int)nprocs + 7;
	proc_become(user);
	KT_EXPECT_EQ(fork_as(&p), 0);
	// maxproc is a global, so the changed value would carry over into later cases.
	maxproc = saved;
}

KTEST(fork, the_per_user_process_limit_spares_the_superuser)
{
	proc_boot(true);
	struct proc *user = proc_spawn(&proc0, 1000, 100);
	proc_become(user);
	// Must come before the write to rlim_cur: fork shares limits records, so without a private one
	// the new limit could apply to other processes too.
	lim_privatise(user);
	const u_int have = uid_find(1000)->ui_proccnt;
	// At the limit, the new count equal to it is allowed; one more is not.
	user->p_limit->pl_rlimit[RLIMIT_NPROC].rlim_cur = have + 1;
	struct proc *p;
	KT_EXPECT_EQ(fork_as(&p), 0);
	KT_EXPECT_EQ(uid_find(1000)->ui_proccnt, have + 1);
	const u_int n = nprocs;
	// This would make have + 2 against a limit of have + 1. A refused fork must leave both the
	// user's count and nprocs as they were.
	KT_EXPECT_EQ(fork_as(&p), EAGAIN);
	KT_EXPECT_EQ(uid_find(1000)->ui_proccnt, have + 1);
	KT_EXPECT_EQ(nprocs, n);
	// The limits record is private to the parent: the child got a copy.
	KT_EXPECT(p->p_limit != user->p_limit);
}

KTEST(fork, clone_refuses_what_it_cannot_share)
{
	proc_boot(false);
	proc_become(proc_spawn(&proc0, 0, 0));
	register_t rv[2];
	// 0x800 | 20 is refused alone but accepted below once 0x100 joins it.
	const int32_t bad[] = {0x800 | 20, 0x1000 | 20, 0x2000 | 20, 0x100 | 64};
	for (int32_t f : bad) {
		struct sys___clone_args a = {f, 0};
		KT_EXPECT_EQ(sys___clone(curlwp, &a, rv), EINVAL);
	}
	const u_int n = nprocs;
	struct sys___clone_args ok = {0x100 | 0x800 | 20, 0};
	KT_EXPECT_EQ(sys___clone(curlwp, &ok, rv), 0);
	KT_EXPECT_EQ(nprocs, n + 1);
	mutex_enter(proc_lock);
	struct proc *c = proc_find((pid_t)rv[0]);
	mutex_exit(proc_lock);
	KT_ASSERT(c != nullptr);
	KT_EXPECT_EQ(c->p_exitsig, 20);
	// The child runs in the parent's own address space, not in a copy of it.
	KT_EXPECT(c->p_vmspace == curproc->p_vmspace);
}

namespace {

// Set by another LWP while the test sleeps. Nothing clears it, so a further case that checks it
// would have to reset it first.
volatile int pidlid_exited;

void
pidlid_main(void *)
{
	pidlid_exited = 1;
	lwp_exit(curlwp);
}

// Keeps one LWP alive in the process, which would otherwise lose its last one when pidlid_main
// exits.
void
sleeper_main(void *)
{
	for (;;)
		(void)kpause("sleeper", false, 0, nullptr);
}

// lwp_create leaves the LWP off the run queue, so this makes it runnable by hand. The state
// changes under the LWP's lock; lwp_unlock_to then makes the run-queue mutex its lock, and that
// mutex must still be held for sched_enqueue.
void
start(struct lwp *l)
{
	struct schedstate_percpu *spc = &l->l_cpu->ci_schedstate;
	lwp_lock(l);
	mutex_spin_enter(spc->spc_mutex);
	l->l_stat = LSRUN;
	lwp_unlock_to(l, spc->spc_mutex);
	sched_enqueue(l, false);
	mutex_spin_exit(spc->spc_mutex);
}

} // namespace

KTEST(fork, lwps_with_pid_table_ids_keep_the_process_count_balanced)
{
	proc_boot(false);
	struct proc *p = proc_spawn(&proc0, 0, 0);
	struct lwp *a, *b;
	KT_ASSERT_EQ(lwp_create(curlwp, p, uvm_uarea_alloc(), 0, nullptr, 0, sleeper_main, nullptr,
	                        &a, SCHED_OTHER),
	             0);
	KT_EXPECT_EQ(a->l_lid, 1);
	const u_int n = nprocs;
	KT_ASSERT_EQ(lwp_create(curlwp, p, uvm_uarea_alloc(), LWP_PIDLID, nullptr, 0, pidlid_main,
	                        nullptr, &b, SCHED_OTHER),
	             0);
	const lwpid_t lid = b->l_lid;
	KT_EXPECT_NE(lid, p->p_pid);
	// An id from the pid table takes up a process slot, so this LWP counts in nprocs until it
	// exits.
	KT_EXPECT_EQ(nprocs, n + 1);
	mutex_enter(proc_lock);
	KT_EXPECT(proc_find_raw(lid) == p); // the slot names the LWP's process
	mutex_exit(proc_lock);
	start(a);
	start(b);
	thread_sleep(2);
	KT_EXPECT_EQ(pidlid_exited, 1);
	KT_EXPECT_EQ(nprocs, n);
	mutex_enter(proc_lock);
	KT_EXPECT(proc_find_raw(lid) == nullptr);
	mutex_exit(proc_lock);
	// The slot and the count are given back at exit, but the record stays a zombie, as the LWP is
	// not detached and nobody has waited for it.
	KT_EXPECT_EQ(b->l_stat, LSZOMB);
	KT_EXPECT_EQ(p->p_nzlwps, 1);
}

KTEST(fork, a_detached_lwps_record_is_reused_by_the_next_creation)
{
	proc_boot(false);
	struct proc *p = proc_spawn(&proc0, 0, 0);
	struct lwp *a, *b, *c;
	KT_ASSERT_EQ(lwp_create(curlwp, p, uvm_uarea_alloc(), 0, nullptr, 0, sleeper_main, nullptr,
	                        &a, SCHED_OTHER),
	             0);
	KT_ASSERT_EQ(lwp_create(curlwp, p, uvm_uarea_alloc(), LWP_DETACHED, nullptr, 0, pidlid_main,
	                        nullptr, &b, SCHED_OTHER),
	             0);
	KT_EXPECT_EQ(b->l_lid, 2);
	b->l_name = "named";
	start(a);
	start(b);
	thread_sleep(2);
	// Nobody can wait for a detached LWP, so its record is parked here for the next lwp_create.
	// That is also why b can still be read after its exit.
	KT_EXPECT(p->p_zomblwp == b);
	KT_EXPECT_STREQ(b->l_name, "(zombie)");
	KT_ASSERT_EQ(lwp_create(curlwp, p, uvm_uarea_alloc(), 0, nullptr, 0, sleeper_main, nullptr,
	                        &c, SCHED_OTHER),
	             0);
	KT_EXPECT(c == b);
	KT_EXPECT(p->p_zomblwp == nullptr);
	// The record is reused but the id is not: b had 2, and c gets the next one.
	KT_EXPECT_EQ(c->l_lid, 3);
	KT_EXPECT_EQ(p->p_nlwps, 2);
	KT_EXPECT_EQ(p->p_ndlwps, 0);
}

namespace {

int wait_self, wait_none, wait_exited;
lwpid_t departed;

void
waiter_main(void *)
{
	struct lwp *l = curlwp;
	struct proc *p = l->l_proc;

	mutex_enter(&p->p_lock);
	wait_self = lwp_wait(l, l->l_lid, nullptr, false);
	wait_none = lwp_wait(l, 99, nullptr, false);
	// 3 is the id of the third LWP created, which the test checks before it starts this one. The
	// call blocks until that LWP exits.
	wait_exited = lwp_wait(l, 3, &departed, false);
	mutex_exit(&p->p_lock);
	for (;;)
		(void)kpause("waited", false, 0, nullptr);
}

} // namespace

KTEST(fork, lwp_wait_refuses_itself_and_collects_an_exited_lwp)
{
	proc_boot(false);
	struct proc *p = proc_spawn(&proc0, 0, 0);
	struct lwp *s, *w, *e;
	KT_ASSERT_EQ(lwp_create(curlwp, p, uvm_uarea_alloc(), 0, nullptr, 0, sleeper_main, nullptr,
	                        &s, SCHED_OTHER),
	             0);
	KT_ASSERT_EQ(lwp_create(curlwp, p, uvm_uarea_alloc(), 0, nullptr, 0, waiter_main, nullptr,
	                        &w, SCHED_OTHER),
	             0);
	KT_ASSERT_EQ(lwp_create(curlwp, p, uvm_uarea_alloc(), 0, nullptr, 0, pidlid_main, nullptr,
	                        &e, SCHED_OTHER),
	             0);
	KT_EXPECT_EQ(e->l_lid, 3);
	// No outcome of lwp_wait expected here is -1, so the value tells a wait still in progress from
	// a finished one. It has to be set before the waiter starts.
	wait_exited = -1;
	start(s);
	start(w);
	thread_sleep(1);
	KT_EXPECT_EQ(wait_self, EDEADLK);
	KT_EXPECT_EQ(wait_none, ESRCH);
	KT_EXPECT_EQ(wait_exited, -1); // still waiting
	// Started only now, so that the waiter is already blocked and the exit has to wake it.
	start(e);
	thread_sleep(2);
	KT_EXPECT_EQ(wait_exited, 0);
	KT_EXPECT_EQ(departed, 3);
	// The wait has collected e, leaving the sleeper and the waiter, and no zombie.
	KT_EXPECT_EQ(p->p_nlwps, 2);
	KT_EXPECT_EQ(p->p_nzlwps, 0);
}
