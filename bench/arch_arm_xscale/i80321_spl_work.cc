// Kernel side of the i80321 priority-level benchmark: its own levels over
// the model's coprocessor-6 interrupt unit. A raise and its splx with
// nothing pending; a source that comes in blocked, is disabled and held,
// and runs when the splx enables it again.

#include "sys/types.h"
#include "sys/hw.h"
#include "sys/systm.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/intr.h"
#include "sys/timetc.h"
#include "sys/timevar.h"
#include "arch/arm/xscale/i80321_intr.h"

// The clock, which the benchmark does not start.
int hz = 100;
int stathz;
int profhz;

void
hardclock(struct clockframe *)
{
}

void
tc_init(struct timecounter *)
{
}

namespace {

constexpr int SOURCE = 27;

long nruns;

void
line(bool level)
{
	hw_test_hook("i80321_assert", SOURCE | (level ? 1 << 8 : 0));
}

int
handler(void *)
{
	nruns++;
	line(false);
	return 1;
}

} // namespace

void
spl_bench_boot(void)
{
	curcpu()->ci_cpl = IPL_NONE;
	i80321_icu_init();
	i80321_intr_init();
	if (i80321_intr_establish(SOURCE, IPL_VM, handler, (void *)1) == nullptr)
		panic("spl bench: no handler");
}

long
spl_bench_raise(long n)
{
	const long before = nruns;
	for (long i = 0; i < n; i++) {
		int s = splvm();
		splx(s);
	}
	return nruns - before;
}

long
spl_bench_deferred(long n)
{
	const long before = nruns;
	for (long i = 0; i < n; i++) {
		int s = splvm();
		line(true);
		hw_intr_point();
		splx(s);
	}
	return nruns - before;
}
