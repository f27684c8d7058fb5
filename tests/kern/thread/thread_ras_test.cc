// Restartable atomic sequences: registration, lookup, fork and exec, and
// the context switch restarting an LWP caught inside one.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/kthread.h"
#include "sys/ras.h"
#include "sys/syscallargs.h"
#include "arch/arm/include/pcb.h"
#include "arch/arm/include/frame.h"
#include "tests/runner/ktest.h"
#include "tests/kern/thread/thread_env.h"

// Drives sys_rasctl on the current process and checks the list it builds, the lookup that turns a
// pc inside a sequence into its start, and the pc an LWP resumes with after a switch. The list
// hangs off the process, not the LWP, so a thread created in the same process is subject to it,
// and each test ends by emptying it. The helper here starts rv at 1 so that the 0 it expects shows
// the call wrote its result, on errors too.
static int
rasctl(uint32_t addr, uint32_t len, int op)
{
	struct sys_rasctl_args args = {addr, len, op};
	register_t rv = 1;
	int error = sys_rasctl(curlwp, &args, &rv);
	KT_EXPECT_EQ(rv, (register_t)0);
	return error;
}

// Walks the list without a lock, so nothing else may be changing it meanwhile.
static int
ras_count(const struct proc *p)
{
	int n = 0;
	for (const struct ras *rp = p->p_raslist; rp != nullptr; rp = rp->ras_next)
		n++;
	return n;
}

KTEST(thread_ras, install_refuses_bad_ranges_overlaps_and_a_seventeenth)
{
	thread_boot();
	// 0xbffffff8 + 9 is 0xc0000001, one byte too far, while + 8 further down ends exactly at the
	// top and is accepted. 0xfffffff0 + 0x20 comes to 0x10 in 32 bits, so a test of the end
	// address alone would miss it.
	const struct {
		uint32_t addr, len;
		int op;
	} bad[] = {
		{0xfff, 8, RAS_OP_INSTALL},		// below the first page
		{0xbffffff8, 9, RAS_OP_INSTALL},	// past the top of user space
		{0xfffffff0, 0x20, RAS_OP_INSTALL},	// would wrap on 32 bits
		{0x20000, 0, RAS_OP_INSTALL},
		{0x20000, 8, 3},
	};
	for (const auto &tc : bad)
		KT_EXPECT_EQ(rasctl(tc.addr, tc.len, tc.op), EINVAL);
	KT_EXPECT_EQ(ras_count(curproc), 0);

	KT_EXPECT_EQ(rasctl(0xbffffff8, 8, RAS_OP_INSTALL), 0);	// ends at the top
	KT_EXPECT_EQ(rasctl(0x2000, 0x10, RAS_OP_INSTALL), 0);
	KT_EXPECT_EQ(rasctl(0x2000, 0x10, RAS_OP_INSTALL), EEXIST);
	// A sequence covers its start but not its end, here 0x2000 up to 0x2010. 0x200c begins inside
	// it, and 0x1ff8 + 9 = 0x2001 reaches one byte in.
	KT_EXPECT_EQ(rasctl(0x200c, 0x10, RAS_OP_INSTALL), EEXIST);
	KT_EXPECT_EQ(rasctl(0x1ff8, 0x9, RAS_OP_INSTALL), EEXIST);
	KT_EXPECT_EQ(rasctl(0x2010, 0x10, RAS_OP_INSTALL), 0);	// adjacent is fine
	// Three sequences are in already, and i from 3 to 15 adds thirteen to reach the limit of 16.
	for (uint32_t i = 3; i < 16; i++)
		KT_EXPECT_EQ(rasctl(0x30000 + i * 0x100, 0x10, RAS_OP_INSTALL), 0);
	KT_EXPECT_EQ(ras_count(curproc), 16);
	KT_EXPECT_EQ(rasctl(0x40000, 0x10, RAS_OP_INSTALL), EINVAL);
	KT_EXPECT_EQ(ras_count(curproc), 16);
	KT_EXPECT_EQ(rasctl(0, 0, RAS_OP_PURGE_ALL), 0);
	KT_EXPECT(curproc->p_raslist == nullptr);
}

KTEST(thread_ras, lookup_restarts_only_strictly_inside_a_sequence)
{
	thread_boot();
	KT_ASSERT(rasctl(0x8000, 0x10, RAS_OP_INSTALL) == 0);
	KT_ASSERT(rasctl(0x9000, 0x8, RAS_OP_INSTALL) == 0);
	const struct {
		vaddr_t pc, want;
	} cases[] = {
		{0x8000, (vaddr_t)-1},	// at the start: nothing to restart
		{0x8004, 0x8000},
		{0x800c, 0x8000},
		{0x8010, (vaddr_t)-1},	// one past the end
		{0x7ffc, (vaddr_t)-1},
		{0x9004, 0x9000},
	};
	for (const auto &tc : cases)
		KT_EXPECT_EQ(ras_lookup(curproc, tc.pc), tc.want);
	ras_purgeall();
}

KTEST(thread_ras, purge_needs_the_installed_range_exactly)
{
	thread_boot();
	KT_ASSERT(rasctl(0x8000, 0x10, RAS_OP_INSTALL) == 0);
	KT_ASSERT(rasctl(0x9000, 0x10, RAS_OP_INSTALL) == 0);
	// Each of these two misses on one bound: the first ends at 0x800c, the second ends correctly
	// at 0x8010 but starts at 0x8004.
	KT_EXPECT_EQ(rasctl(0x8000, 0xc, RAS_OP_PURGE), ESRCH);
	KT_EXPECT_EQ(rasctl(0x8004, 0xc, RAS_OP_PURGE), ESRCH);
	KT_EXPECT_EQ(rasctl(0x8000, 0x10, RAS_OP_PURGE), 0);
	KT_EXPECT_EQ(rasctl(0x8000, 0x10, RAS_OP_PURGE), ESRCH);
	KT_EXPECT_EQ(ras_lookup(curproc, 0x8004), (vaddr_t)-1);
	KT_EXPECT_EQ(ras_lookup(curproc, 0x9004), (vaddr_t)0x9000);
	KT_EXPECT_EQ(ras_count(curproc), 1);
	ras_purgeall();
}

KTEST(thread_ras, fork_copies_the_sequences_and_exec_purges_them)
{
	thread_boot();
	// Static storage starts out zeroed, so the child's list is empty before the fork fills it.
	static struct proc child;
	KT_ASSERT(rasctl(0x8000, 0x10, RAS_OP_INSTALL) == 0);
	KT_ASSERT(rasctl(0x9000, 0x20, RAS_OP_INSTALL) == 0);
	KT_EXPECT_EQ(ras_fork(curproc, &child), 0);
	// The child's list is the parent's reversed.
	const struct ras *rp = child.p_raslist;
	KT_ASSERT(rp != nullptr && rp->ras_next != nullptr);
	KT_EXPECT_EQ(rp->ras_startaddr, (vaddr_t)0x8000);
	KT_EXPECT_EQ(rp->ras_endaddr, (vaddr_t)0x8010);
	KT_EXPECT_EQ(rp->ras_next->ras_startaddr, (vaddr_t)0x9000);
	KT_EXPECT_EQ(rp->ras_next->ras_endaddr, (vaddr_t)0x9020);
	KT_EXPECT(rp->ras_next->ras_next == nullptr);
	KT_EXPECT_EQ(ras_lookup(&child, 0x9010), (vaddr_t)0x9000);

	KT_EXPECT_EQ(ras_purgeall(), 0);
	KT_EXPECT(curproc->p_raslist == nullptr);
	KT_EXPECT_EQ(ras_lookup(curproc, 0x9010), (vaddr_t)-1);
	KT_EXPECT_EQ(ras_count(&child), 2);	// the child keeps its copies
	KT_EXPECT_EQ(ras_purgeall(), 0);	// nothing left: still fine
}

static uint32_t ras_resumed_pc;

static void
ras_body(void *)
{
	// Read by the LWP itself once it runs, after the switch has had its chance to move the saved
	// pc.
	ras_resumed_pc = lwp_getpcb(curlwp)->pcb_tf->tf_pc;
	kthread_exit(0);
}

// Runs an LWP of this process whose saved user pc is pc and reports the
// pc it finds once switched in.
static uint32_t
ras_switch_in_at(uint32_t pc)
{
	struct lwp *l = nullptr;
	// The LWP must belong to the current process, or the sequences registered there would not
	// apply to it.
	if (kthread_create(PRI_KTHREAD, KTHREAD_MPSAFE | KTHREAD_NOSTART, nullptr,
	    ras_body, nullptr, &l, "ras") != 0 || l->l_proc != curproc)
		panic("ras_switch_in_at: no LWP of this process");
	lwp_getpcb(l)->pcb_tf->tf_pc = pc;
	// No case expects 0, so a 0 returned would mean the LWP never ran.
	ras_resumed_pc = 0;

	struct schedstate_percpu *spc = &l->l_cpu->ci_schedstate;
	// Makes the LWP runnable by hand. Its state changes with both its own lock and the run queue's
	// held; then the queue's mutex becomes its lock, and the LWP is queued before that mutex is
	// released.
	lwp_lock(l);
	mutex_spin_enter(spc->spc_mutex);
	l->l_stat = LSRUN;
	lwp_unlock_to(l, spc->spc_mutex);
	sched_enqueue(l, false);
	mutex_spin_exit(spc->spc_mutex);
	// Gives up the CPU so that the queued LWP gets to run and store its pc.
	thread_sleep(1);
	return ras_resumed_pc;
}

KTEST(thread_ras, switch_resumes_an_lwp_inside_a_sequence_at_its_start)
{
	thread_boot();
	KT_EXPECT_EQ(ras_switch_in_at(0x8008), 0x8008u);	// nothing registered
	KT_ASSERT(rasctl(0x8000, 0x10, RAS_OP_INSTALL) == 0);
	const struct {
		uint32_t pc, want;
	} cases[] = {
		{0x8008, 0x8000},
		{0x8004, 0x8000},
		{0x8000, 0x8000},
		{0x8010, 0x8010},
		{0x20000, 0x20000},
	};
	for (const auto &tc : cases)
		KT_EXPECT_EQ(ras_switch_in_at(tc.pc), tc.want);
	ras_purgeall();
}
