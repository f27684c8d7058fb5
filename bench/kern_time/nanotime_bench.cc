// Kernel side of the time-read benchmark: nanotime through the lock-free
// timehands over the SoC's timer, whose reads are counted, and the cheap
// reader that reads no counter.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/bus.h"
#include "sys/time.h"
#include "sys/timetc.h"
#include "arch/arm/marvell/mvsocvar.h"
#include "arch/arm/marvell/mvsoctmrvar.h"
#include "tests/kern/time/time_env.h"

namespace {

uint64_t nreads;

u_int
counted_get(struct timecounter *)
{
	nreads++;
	return mvsoctmr_get_timecount(&mvsoctmr_timecounter);
}

struct timecounter counted = {counted_get, nullptr, ~0u, 0, "mvsoctmr-counted", 1000,
    nullptr, nullptr};

volatile int64_t sink;

} // namespace

void
nanotime_bench_boot(void)
{
	time_boot_core();
	mvsoc_bootstrap(0xF1000000);
	orion_getclks(0xF1000000);
	static struct mvsoctmr_softc tmr;
	mvsoctmr_attach_common(&tmr, nullptr, "mvsoctmr0", &mvsoc_bs_tag, 0xF1000000, 0x20300,
	    MVSOCTMR_SIZE);
	mvsoctmr_timecounter.tc_priv = &tmr;
	counted.tc_frequency = (uint64_t)mvTclk;
	tc_init(&counted);
}

// n precise reads; returns the counter reads they made.
uint64_t
nanotime_bench_precise(long n)
{
	const uint64_t before = nreads;
	struct timespec ts;
	for (long i = 0; i < n; i++) {
		nanotime(&ts);
		sink = ts.tv_nsec;
	}
	return nreads - before;
}

uint64_t
nanotime_bench_cheap(long n)
{
	const uint64_t before = nreads;
	struct timespec ts;
	for (long i = 0; i < n; i++) {
		getnanotime(&ts);
		sink = ts.tv_nsec;
	}
	return nreads - before;
}
