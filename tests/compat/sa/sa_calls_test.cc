// The scheduler-activation calls on a process of the test: registration
// and its previous entry, the upcall-stack set with its bounds (empty and
// wrapping ranges, duplicates, the per-VP limit), and the calls that need
// an enabled process.

#include "sys/types.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/savar.h"
#include "sys/syscallargs.h"
#include "sys/syscallvar.h"
#include "lib/libkern/libkern.h"
#include "machine/trap.h"
#include "tests/runner/ktest.h"
#include "tests/kern/proc/proc_env.h"

// Registration on; the upcall and the return to user mode never run here.
int sa_system_disabled = 0;
void cpu_upcall(struct lwp *, int, int, int, void *, void *, void *, void *) {}
void userret(struct lwp *) {}
int sys_nosys(struct lwp *, const void *, register_t *) { return ENOSYS; }
void sa_init(void);
struct sys_sa_preempt_args;
int sys_sa_preempt(struct lwp *, const struct sys_sa_preempt_args *, register_t *);

namespace {

constexpr vaddr_t U = UBASE, STK = UBASE + 0x1000, BAD = 0x300000;

template <typename A>
long
ssys(int (*fn)(struct lwp *, const A *, register_t *), const A &args)
{
	register_t rv[2] = {-7, 0};
	const int error = fn(curlwp, &args, rv);
	return error != 0 ? -(long)error : (long)rv[0];
}

struct proc *
boot(void)
{
	proc_boot(false);
	struct proc *p = proc_spawn(&proc0, 0, 0);
	proc_become(p);
	sa_init();
	return p;
}

// n stack records of size bytes from base, each size apart; the
// generation word at offset 0 of each stack is gen.
void
stacks(vaddr_t at, int n, uint32_t base, uint32_t size, uint32_t gen)
{
	for (int i = 0; i < n; i++) {
		const uint32_t rec[3] = {base + (uint32_t)i * size, size, 0};
		memcpy(ukva(at + 12 * (vaddr_t)i), rec, 12);
	}
	(void)gen;
}

} // namespace

KTEST(sa_calls, registration_and_the_previous_entry)
{
	struct proc *p = boot();
	sa_system_disabled = 1;
	KT_EXPECT_EQ(ssys(sys_sa_register, sys_sa_register_args{0x9000, 0, 0, 0}), -(long)EINVAL);
	KT_EXPECT(p->p_sa == nullptr);
	sa_system_disabled = 0;
	memset(ukva(U), 0xEE, 8);
	KT_ASSERT_EQ(ssys(sys_sa_register, sys_sa_register_args{0x9000, (uint32_t)U,
	    SA_FLAG_PREEMPT | SA_FLAG_STACKINFO, 8}), 0L);
	KT_ASSERT(p->p_sa != nullptr);
	KT_EXPECT_EQ(p->p_sa->sa_upcall, 0x9000u);
	KT_EXPECT_EQ(p->p_sa->sa_flag, (int)SA_FLAG_PREEMPT);
	KT_EXPECT_EQ(p->p_sa->sa_stackinfo_offset, 8);
	KT_EXPECT_EQ(p->p_sa->sa_concurrency, 1);
	KT_EXPECT(curlwp->l_savp != nullptr);
	KT_EXPECT_EQ(((struct sadata_vp *)curlwp->l_savp)->savp_id, 0);
	uint32_t w;
	memcpy(&w, ukva(U), 4);
	KT_EXPECT_EQ(w, 0u);
	KT_EXPECT_EQ(((const uint8_t *)ukva(U))[4], 0xEE);
	// Again: the previous entry comes back; the first record stays.
	struct sadata *sa = p->p_sa;
	KT_ASSERT_EQ(ssys(sys_sa_register, sys_sa_register_args{0x9100, (uint32_t)U, 0, 16}), 0L);
	memcpy(&w, ukva(U), 4);
	KT_EXPECT_EQ(w, 0x9000u);
	KT_EXPECT_EQ(p->p_sa, sa);
	KT_EXPECT_EQ(p->p_sa->sa_upcall, 0x9100u);
	KT_EXPECT_EQ(p->p_sa->sa_stackinfo_offset, 8);
	KT_EXPECT_EQ(ssys(sys_sa_register, sys_sa_register_args{0x9200, BAD, 0, 0}), -(long)EFAULT);
	KT_EXPECT_EQ(p->p_sa->sa_upcall, 0x9200u);
	KT_EXPECT_EQ(ssys(sys_sa_register, sys_sa_register_args{0x9300, 0, 0, 0}), 0L);
	// Without the stack-information flag the offset is 0.
	struct proc *q = proc_spawn(&proc0, 0, 0);
	struct sadata_vp *savp = (struct sadata_vp *)curlwp->l_savp;
	proc_become(q);
	curlwp->l_savp = nullptr;
	KT_ASSERT_EQ(ssys(sys_sa_register, sys_sa_register_args{0x9000, 0, 0, 12}), 0L);
	KT_EXPECT_EQ(q->p_sa->sa_stackinfo_offset, 0);
	KT_EXPECT_EQ(q->p_sa->sa_flag, 0);
	curlwp->l_savp = savp;
	proc_become(p);
}

KTEST(sa_calls, the_stack_set_and_its_bounds)
{
	struct proc *p = boot();
	// No registration yet.
	stacks(U, 1, (uint32_t)STK, 0x100, 0);
	KT_EXPECT_EQ(ssys(sys_sa_stacks, sys_sa_stacks_args{1, (uint32_t)U}), -(long)EINVAL);
	KT_ASSERT_EQ(ssys(sys_sa_register, sys_sa_register_args{0x9000, 0, SA_FLAG_STACKINFO, 0}),
	    0L);
	KT_EXPECT_EQ(ssys(sys_sa_stacks, sys_sa_stacks_args{-1, (uint32_t)U}), -(long)EINVAL);
	KT_EXPECT_EQ(ssys(sys_sa_stacks, sys_sa_stacks_args{0, (uint32_t)U}), 0L);
	// Three stacks: the count is the answer.
	stacks(U, 3, (uint32_t)STK, 0x100, 0);
	KT_EXPECT_EQ(ssys(sys_sa_stacks, sys_sa_stacks_args{3, (uint32_t)U}), 3L);
	KT_EXPECT_EQ(p->p_sa->sa_nstacks, 3u);
	// An empty range, a wrapping one: EINVAL after the good ones.
	stacks(U, 1, (uint32_t)STK + 0x400, 0x100, 0);
	const uint32_t empty[3] = {(uint32_t)STK + 0x800, 0, 0};
	memcpy(ukva(U + 12), empty, 12);
	KT_EXPECT_EQ(ssys(sys_sa_stacks, sys_sa_stacks_args{2, (uint32_t)U}), -(long)EINVAL);
	KT_EXPECT_EQ(p->p_sa->sa_nstacks, 4u);
	const uint32_t wrap[3] = {0xFFFFFF00u, 0x200, 0};
	memcpy(ukva(U), wrap, 12);
	KT_EXPECT_EQ(ssys(sys_sa_stacks, sys_sa_stacks_args{1, (uint32_t)U}), -(long)EINVAL);
	KT_EXPECT_EQ(p->p_sa->sa_nstacks, 4u);
	// A record out of reach.
	KT_EXPECT_EQ(ssys(sys_sa_stacks, sys_sa_stacks_args{1, BAD}), -(long)EFAULT);
	// The second record past the end: the first taken, then EFAULT.
	const vaddr_t last = UBASE + UPAGES * PAGE_SIZE - 12;
	stacks(last, 1, (uint32_t)STK + 0x3000, 0x100, 0);
	KT_EXPECT_EQ(ssys(sys_sa_stacks, sys_sa_stacks_args{2, (uint32_t)last}), -(long)EFAULT);
	KT_EXPECT_EQ(p->p_sa->sa_nstacks, 5u);
	// The same range again while its generation is unchanged: EEXIST;
	// once the library has marked it, it is taken back quietly.
	stacks(U, 1, (uint32_t)STK, 0x100, 0);
	KT_EXPECT_EQ(ssys(sys_sa_stacks, sys_sa_stacks_args{1, (uint32_t)U}), -(long)EEXIST);
	const uint32_t gen = 5;
	memcpy(ukva(STK), &gen, 4);
	KT_EXPECT_EQ(ssys(sys_sa_stacks, sys_sa_stacks_args{1, (uint32_t)U}), 1L);
	KT_EXPECT_EQ(p->p_sa->sa_nstacks, 5u);
	// Sixteen a VP at most.
	stacks(U, 13, (uint32_t)STK + 0x1000, 0x100, 0);
	KT_EXPECT_EQ(ssys(sys_sa_stacks, sys_sa_stacks_args{13, (uint32_t)U}), -(long)ENOMEM);
	KT_EXPECT_EQ(p->p_sa->sa_nstacks, 16u);
}

KTEST(sa_calls, calls_that_need_an_enabled_process)
{
	struct proc *p = boot();
	const sys_sa_setconcurrency_args c = {1};
	KT_EXPECT_EQ(ssys(sys_sa_setconcurrency, c), -(long)EINVAL);
	register_t rv[2] = {0, 0};
	KT_EXPECT_EQ(sys_sa_enable(curlwp, nullptr, rv), EINVAL);
	KT_EXPECT_EQ(sys_sa_yield(curlwp, nullptr, rv), EINVAL);
	KT_ASSERT_EQ(ssys(sys_sa_register, sys_sa_register_args{0x9000, 0, 0, 0}), 0L);
	KT_EXPECT_EQ(ssys(sys_sa_setconcurrency, c), -(long)EINVAL);
	KT_EXPECT_EQ(sys_sa_yield(curlwp, nullptr, rv), EINVAL);
	// Enabled by hand: the concurrency call takes 1 and more.
	p->p_flag |= PK_SA;
	KT_EXPECT_EQ(ssys(sys_sa_setconcurrency, c), 0L);
	KT_EXPECT_EQ(ssys(sys_sa_setconcurrency, sys_sa_setconcurrency_args{4}), 0L);
	KT_EXPECT_EQ(ssys(sys_sa_setconcurrency, sys_sa_setconcurrency_args{0}), -(long)EINVAL);
	KT_EXPECT_EQ(ssys(sys_sa_setconcurrency, sys_sa_setconcurrency_args{-1}), -(long)EINVAL);
	KT_EXPECT_EQ(sys_sa_enable(curlwp, nullptr, rv), EBUSY);
	p->p_flag &= ~PK_SA;
	KT_EXPECT_EQ(sys_sa_preempt(curlwp, nullptr, rv), ENOSYS);
}
