// The board's part of initclocks for the clock tests: a 10 MHz counter
// read from the board's virtual time; the idle LWP ticks.

#include "sys/types.h"
#include "sys/hw.h"
#include "sys/time.h"
#include "sys/timetc.h"
#include "tests/kern/time/time_env.h"

namespace {

u_int
test_get_timecount(struct timecounter *)
{
	return (u_int)(hw_clock_ns() / 100);
}

} // namespace

struct timecounter time_test_counter = {
	.tc_get_timecount = test_get_timecount,
	.tc_poll_pps = nullptr,
	.tc_counter_mask = ~0u,
	.tc_frequency = 10000000,
	.tc_name = "testctr",
	.tc_quality = 100,
	.tc_priv = nullptr,
	.tc_next = nullptr,
};

// The board's part of initclocks.
void
cpu_initclocks(void)
{
	tc_init(&time_test_counter);
}

void
setstatclockrate(int)
{
}

