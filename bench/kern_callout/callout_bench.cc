// Kernel side of the callout-wheel benchmark: many pending callouts with
// due times spread over a million ticks, and the cost of advancing the
// wheel tick by tick.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/kmem.h"
#include "sys/callout.h"
#include "tests/kern/thread/thread_env.h"

static callout_t *cb_callouts;
static long cb_n;
static long cb_fired;

static void
cb_handler(void *)
{
	cb_fired++;
}

void
callout_bench_boot(void)
{
	thread_boot();
}

// Arms n callouts (replacing those of an earlier call).
void
callout_bench_arm(long n)
{
	if (cb_callouts != nullptr) {
		for (long i = 0; i < cb_n; i++)
			(void)callout_stop(&cb_callouts[i]);
		kmem_free(cb_callouts, cb_n * sizeof(callout_t));
	}
	cb_n = n;
	cb_callouts = (callout_t *)kmem_alloc(n * sizeof(callout_t), KM_SLEEP);
	uint32_t seed = 12345;
	for (long i = 0; i < n; i++) {
		seed = seed * 1103515245u + 12345u;
		callout_init(&cb_callouts[i], CALLOUT_MPSAFE);
		callout_reset(&cb_callouts[i], 1 + (int)((seed >> 8) % (1u << 20)), cb_handler, nullptr);
	}
	// File everything from the to-do list into the wheel once.
	callout_softclock(nullptr);
}

// Advances the wheel by ticks, running due callouts in place; returns how
// many fired.
long
callout_bench_ticks(long ticks)
{
	long before = cb_fired;

	for (long t = 0; t < ticks; t++) {
		thread_tick();
		callout_softclock(nullptr);
	}
	return cb_fired - before;
}
