// The big kernel lock: recursive per LWP, counted per CPU, given up and
// taken back across sleeps. Nothing in this system takes it; the
// scheduler still reads its counters.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/atomic.h"
#include "sys/lwp.h"
#include "sys/sched.h"
#include "sys/intr.h"
#include "sys/cpu.h"
#include "sys/lock.h"

// Implements one global spin lock as a byte that is swapped to 1 to take it and stored back to 0
// to release it. Ownership is kept beside the byte: cpu_biglock_count tells a CPU that it already
// holds the lock, and l_blcnt tells an LWP how many holds it has to give back. Both counters
// change together at splvm. The other routines check that the caller may sleep and report lock
// errors.
alignas(64) volatile uint8_t kernel_lock[64];
int kernel_lock_dodebug = 0;
volatile u_int ld_panic;

lockops_t _kernel_lock_ops = {"Kernel lock", LOCKOPS_SPIN, _kernel_lock_dump};

void
kernel_lock_init(void)
{
	kernel_lock[0] = 0;
}
INIT_STEP(kernel_lock_init);

void
_kernel_lock_dump(const volatile void *)
{
	struct cpu_info *ci = curcpu();

	printf_nolog("curcpu holds : %18d wanted by: %#018lx\n",
	    ci->ci_data.cpu_biglock_count, (u_long)(uintptr_t)ci->ci_data.cpu_biglock_wanted);
}

void
_kernel_lock(int nlocks)
{
	struct cpu_info *ci = curcpu();
	struct lwp *l = curlwp;

	int s = splvm();
	// A nonzero count means this CPU already owns the byte, so a nested call only adds to the
	// counters; the exchange would spin on itself forever.
	if (ci->ci_data.cpu_biglock_count != 0) {
		ci->ci_data.cpu_biglock_count += nlocks;
		l->l_blcnt += nlocks;
		splx(s);
		return;
	}
	if (__atomic_exchange_n(&kernel_lock[0], 1, __ATOMIC_ACQUIRE) == 0) {
		ci->ci_data.cpu_biglock_count = nlocks;
		l->l_blcnt = nlocks;
		splx(s);
		return;
	}

	membar_sync();
	// Saved so that a nested waiter, such as an interrupt handler spinning below, puts back the
	// entry of the LWP it interrupted.
	struct lwp *owant = ci->ci_data.cpu_biglock_wanted;
	ci->ci_data.cpu_biglock_wanted = l;
	do {
		// Interrupts are let in while spinning, then blocked again before the exchange, so no
		// handler held off by splvm sees the byte taken but the counts unset.
		splx(s);
		while (kernel_lock[0] == 1)
			__asm__ volatile("" ::: "memory");
		s = splvm();
	} while (__atomic_exchange_n(&kernel_lock[0], 1, __ATOMIC_ACQUIRE) != 0);
	ci->ci_data.cpu_biglock_count = nlocks;
	l->l_blcnt = nlocks;
	splx(s);
	(void)atomic_swap_ptr(&ci->ci_data.cpu_biglock_wanted, owant);
	membar_sync();
}

void
_kernel_unlock(int nlocks, int *countp)
{
	struct cpu_info *ci = curcpu();
	struct lwp *l = curlwp;
	u_int olocks = l->l_blcnt;

	if (olocks == 0) {
		if (countp != nullptr)
			*countp = 0;
		return;
	}
	// Zero gives up every hold: with l_blcnt at 3, nlocks becomes 3 and *countp gets 3, the number
	// that _kernel_lock needs to restore them.
	if (nlocks == 0)
		nlocks = (int)olocks;
	else if (nlocks == -1)
		nlocks = 1;
	KASSERT((u_int)nlocks <= olocks);

	int s = splvm();
	if (ci->ci_data.cpu_biglock_count == (u_int)nlocks) {
		ci->ci_data.cpu_biglock_count = 0;
		__atomic_store_n(&kernel_lock[0], 0, __ATOMIC_RELEASE);
		l->l_blcnt -= nlocks;
		splx(s);
		if (l->l_dopreempt != 0)
			kpreempt(0);
	} else {
		ci->ci_data.cpu_biglock_count -= nlocks;
		l->l_blcnt -= nlocks;
		splx(s);
	}
	if (countp != nullptr)
		*countp = (int)olocks;
}

bool
_kernel_locked_p(void)
{
	// True when any CPU holds the lock, not just the caller's.
	return kernel_lock[0] == 1;
}

void
assert_sleepable(void)
{
	if (panicstr != nullptr)
		return;

	struct cpu_info *ci = curcpu();
	const char *reason = nullptr;
	if (ci->ci_curlwp == ci->ci_data.cpu_idlelwp && !cold)
		reason = "idle";
	if (cpu_intr_p())
		reason = "interrupt";
	if (cpu_softintr_p())
		reason = "softint";
	if (reason != nullptr)
		panic("%s: %s caller=%p", "assert_sleepable", reason, __builtin_return_address(0));
}

void
lockdebug_abort(const volatile void *lock, lockops_t *ops, const char *func, const char *msg)
{
	// Only the first caller prints; an error raised during the dump goes straight to the panic.
	if (atomic_inc_uint_nv(&ld_panic) == 1) {
		printf_nolog("%s error: %s: %s\n\nlock address : %#018lx\n"
		    "current cpu  : %18d\ncurrent lwp  : %#018lx\n",
		    ops->lo_name, func, msg, (u_long)(uintptr_t)lock,
		    (int)cpu_number(), (u_long)(uintptr_t)curlwp);
		(*ops->lo_dump)(lock);
		printf_nolog("\n");
	}
	panic("lock error");
}

void
lockdebug_lock_print(void *, void (*pr)(const char *, ...))
{
	(*pr)("Sorry, kernel not built with the LOCKDEBUG option.\n");
}
