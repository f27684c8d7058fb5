// The process table: pids in order and reused late, the table's growth,
// groups and sessions with their job-control counts, and the exported
// process record.

#include "sys/types.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/kauth.h"
#include "sys/syscallargs.h"
#include "lib/libkern/libkern.h"
#include "secmodel/secmodel.h"
#include "tests/runner/ktest.h"
#include "tests/kern/proc/proc_env.h"

namespace {

struct {
	struct proc *p;
	int sig;
} posted[8];
int nposted;

// Takes a process out of the table as exit and wait would.
void
reap(struct proc *p)
{
	mutex_enter(proc_lock);
	LIST_REMOVE(p, p_list);
	LIST_REMOVE(p, p_sibling);
	p->p_stat = SDEAD;
	proc_free_pid(p->p_pid);
	proc_leavepgrp(p); // releases proc_lock
}

} // namespace

// Signals the process layer posts, recorded.
void
psignal(struct proc *p, int sig)
{
	if (nposted < 8)
		posted[nposted++] = {p, sig};
}

KTEST(proc, pids_count_up_and_the_table_grows_at_30_in_use)
{
	proc_boot(false);
	struct proc *p = nullptr;
	for (pid_t want = 1; want <= 29; want++) {
		p = proc_spawn(&proc0, 0, 0);
		KT_ASSERT_EQ(p->p_pid, want);
	}
	mutex_enter(proc_lock);
	KT_EXPECT(proc_find(29) == p);
	KT_EXPECT(proc_find(29 + 32) == nullptr);
	KT_EXPECT(proc_find(0) == &proc0);
	mutex_exit(proc_lock);
	// The 30th slot in use doubles the table first: slot 32 of 64 issues
	// its id plus the new size.
	p = proc_spawn(&proc0, 0, 0);
	KT_EXPECT_EQ(p->p_pid, 32 + 64);
	mutex_enter(proc_lock);
	KT_EXPECT(proc_find(96) == p);
	KT_EXPECT(proc_find(29) != nullptr);
	mutex_exit(proc_lock);
}

KTEST(proc, a_freed_pid_is_reused_only_after_every_older_free_slot)
{
	proc_boot(false);
	struct proc *procs[8];
	for (int i = 0; i < 8; i++)
		procs[i] = proc_spawn(&proc0, 0, 0);
	reap(procs[1]); // pid 2
	// Slots 9 to 30 were free before slot 2: they all come first, slot 31
	// is never issued and the table grows instead.
	for (int i = 0; i < 20; i++) {
		struct proc *p = proc_spawn(&proc0, 0, 0);
		KT_EXPECT_EQ(p->p_pid, 9 + i);
		KT_EXPECT_NE(p->p_pid & 31, 2);
	}
	mutex_enter(proc_lock);
	KT_EXPECT(proc_find_raw(2) == nullptr);
	mutex_exit(proc_lock);
}

KTEST(proc, sessions_groups_and_their_job_control_counts)
{
	proc_boot(false);
	struct proc *leader = proc_spawn(&proc0, 0, 0); // pid 1
	proc_become(leader);
	register_t rv[2] = {};
	KT_ASSERT_EQ(sys_setsid(curlwp, nullptr, rv), 0);
	KT_EXPECT_EQ(rv[0], 1);
	KT_EXPECT_EQ(sys_setsid(curlwp, nullptr, rv), EPERM);
	KT_EXPECT_EQ(leader->p_pgrp->pg_jobc, 0); // proc0 is in another session

	struct proc *c = proc_spawn(leader, 0, 0), *g;
	struct sys_setpgid_args own = {0, 0};
	proc_become(c);
	KT_ASSERT_EQ(sys_setpgid(curlwp, &own, rv), 0);
	struct pgrp *b = c->p_pgrp;
	KT_EXPECT_EQ(b->pg_id, c->p_pid);
	KT_EXPECT_EQ(b->pg_jobc, 1); // its parent is in another group of the session
	g = proc_spawn(c, 0, 0);
	KT_EXPECT(g->p_pgrp == b);

	// The parent moves its child back; the grandchild keeps b alive.
	proc_become(leader);
	struct sys_setpgid_args back = {c->p_pid, leader->p_pid};
	KT_ASSERT_EQ(sys_setpgid(curlwp, &back, rv), 0);
	KT_EXPECT(c->p_pgrp == leader->p_pgrp);
	KT_EXPECT_EQ(b->pg_jobc, 1);

	// Moving g out too: b loses its last member and is gone.
	const pid_t bid = b->pg_id;
	g->p_stat = SSTOP;
	struct sys_setpgid_args gback = {g->p_pid, leader->p_pid};
	KT_ASSERT_EQ(sys_setpgid(curlwp, &gback, rv), 0);
	mutex_enter(proc_lock);
	KT_EXPECT(pgrp_find(bid) == nullptr);
	mutex_exit(proc_lock);

	// A group made orphaned by a departure signals only its stopped members.
	proc_become(c);
	KT_ASSERT_EQ(sys_setpgid(curlwp, &own, rv), 0); // c leads its group again
	struct sys_setpgid_args gjoin = {g->p_pid, c->p_pid};
	KT_ASSERT_EQ(sys_setpgid(curlwp, &gjoin, rv), 0);
	KT_EXPECT_EQ(c->p_pgrp->pg_jobc, 1);
	nposted = 0;
	mutex_enter(proc_lock);
	fixjobc(c, c->p_pgrp, 0);
	mutex_exit(proc_lock);
	KT_EXPECT_EQ(c->p_pgrp->pg_jobc, 0);
	KT_ASSERT_EQ(nposted, 2);
	KT_EXPECT(posted[0].p == g && posted[0].sig == 1);
	KT_EXPECT(posted[1].p == g && posted[1].sig == 19);

	// setpgid: a process that has called exec, or one that is no descendant.
	proc_become(leader);
	g->p_flag |= PK_EXEC;
	struct sys_setpgid_args ex = {g->p_pid, g->p_pid};
	KT_EXPECT_EQ(sys_setpgid(curlwp, &ex, rv), EACCES);
	struct proc *stranger = proc_spawn(&proc0, 0, 0);
	struct sys_setpgid_args st = {stranger->p_pid, stranger->p_pid};
	KT_EXPECT_EQ(sys_setpgid(curlwp, &st, rv), ESRCH);
	struct sys_setpgid_args neg = {0, -1};
	KT_EXPECT_EQ(sys_setpgid(curlwp, &neg, rv), EINVAL);
}

KTEST(proc, the_session_id_stays_reserved_while_the_session_lives)
{
	proc_boot(false);
	struct proc *leader = proc_spawn(&proc0, 0, 0); // pid 1
	struct proc *member = proc_spawn(leader, 0, 0);
	proc_become(leader);
	register_t rv[2];
	KT_ASSERT_EQ(sys_setsid(curlwp, nullptr, rv), 0);
	// The member joins the leader's session in a group of its own.
	mutex_enter(proc_lock);
	LIST_REMOVE(member, p_pglist);
	member->p_pgrp = leader->p_pgrp;
	LIST_INSERT_HEAD(&leader->p_pgrp->pg_members, member, p_pglist);
	mutex_exit(proc_lock);
	proc_become(member);
	struct sys_setpgid_args own = {0, 0};
	KT_ASSERT_EQ(sys_setpgid(curlwp, &own, rv), 0);
	proc_become(&proc0);
	reap(leader);
	// Slot 1 belongs to the session's group until the session goes.
	for (int i = 0; i < 25; i++)
		KT_EXPECT_NE(proc_spawn(&proc0, 0, 0)->p_pid & 31, 1);
}

KTEST(proc, the_exported_record_has_the_boards_layout)
{
	proc_boot(false);
	struct proc *p = proc_spawn(&proc0, 0, 0);
	p->p_nice = 25;
	struct proc32 e;
	proc_export32(p, &e);
	const uint8_t *b = (const uint8_t *)&e;
	int32_t pid;
	memcpy(&pid, b + 120, 4);
	KT_EXPECT_EQ(pid, p->p_pid);
	KT_EXPECT_EQ(b[116], SACTIVE);
	KT_EXPECT_EQ(b[384], 25);
	KT_EXPECT_STREQ((const char *)b + 385, "child");
	int32_t ppid;
	memcpy(&ppid, b + 328, 4);
	KT_EXPECT_EQ(ppid, 0);
}

KTEST(proc, the_last_five_slots_are_for_privileged_credentials)
{
	proc_boot(true);
	struct proc *user = proc_spawn(&proc0, 1000, 100);
	const struct {
		uid_t uid;
		int n, want;
	} cases[] = {
	    {1000, 1, 0},
	    {1000, 532 - 6, 0},
	    {1000, 532 - 5, EPERM},
	    {0, 532 - 5, 0},
	    {0, 531, 0},
	};
	for (const auto &c : cases) {
		kauth_cred_t cred = c.uid == 0 ? proc0.p_cred : user->p_cred;
		KT_EXPECT_EQ(kauth_authorize_process(cred, KAUTH_PROCESS_FORK, user, KAUTH_ARG(c.n),
		                                     nullptr, nullptr),
		             c.want);
	}
}
