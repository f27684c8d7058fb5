// Kernel side of the soft-interrupt latency benchmark, over the thread
// services and the test interrupt controller: a hardware handler
// schedules a soft interrupt and the interrupted LWP waits for its run.
// With the fast soft interrupts linked (the ARM1176 kernels) the handler
// runs on its level's LWP as the hardware handler returns; with the level
// threads (the DE2120's kernel) the LWP gives way, as it would on its way
// back to user mode, and the scheduler runs the level's thread.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/lwp.h"
#include "sys/intr.h"
#include "sys/cpu.h"
#include "sys/sched.h"
#include "arch/arm/include/cpu.h"
#include "tests/arch/arm/tpic.h"
#include "tests/kern/thread/thread_env.h"

namespace {

constexpr int IRQ = 5;

void *cookie;
volatile long nsoft;

void
soft(void *)
{
	nsoft = nsoft + 1;
}

int
hard(void *)
{
	softint_schedule(cookie);
	tpic_clear(IRQ);
	return 1;
}

} // namespace

void
softint_bench_boot(void)
{
	thread_boot();
	tpic_attach();
	cookie = softint_establish(SOFTINT_NET | SOFTINT_MPSAFE, soft, nullptr);
	if (cookie == nullptr || intr_establish(IRQ, IPL_VM, IST_LEVEL, hard, nullptr) == nullptr)
		panic("softint bench: no handler");
}

// n interrupts, each waited for until its soft handler ran; returns the
// soft handler's runs (n, unless one never came).
long
softint_bench_run(long n)
{
	const long before = nsoft;
	for (long i = 0; i < n; i++) {
		const long want = nsoft + 1;
		tpic_assert(IRQ);
		for (int tries = 0; nsoft != want; tries++) {
			if (tries == 16)
				return nsoft - before;
			preempt();
		}
	}
	return nsoft - before;
}

// The context switches so far on the CPU.
long
softint_bench_switches(void)
{
	return (long)curcpu()->ci_data.cpu_nswtch;
}
