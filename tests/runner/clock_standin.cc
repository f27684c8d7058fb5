// The uptime of a test kernel built without the clock subsystem: the
// machine's clock, real time equal to it. Every function is weak and
// linked into every test, so the timecounters take their place wherever
// the test has them; a test with them but no board timer may register the
// machine's clock as their counter.

#include "sys/types.h"
#include "sys/time.h"
#include "sys/timetc.h"
#include "sys/hw.h"
#include "tests/runner/clock_standin.h"

namespace {

struct timespec
machine_uptime(void)
{
	const uint64_t ns = hw_clock_ns();
	return timespec{(time_t)(ns / 1000000000u), (int32_t)(ns % 1000000000u), 0};
}

struct timeval
machine_uptime_us(void)
{
	const struct timespec ts = machine_uptime();
	return timeval{ts.tv_sec, ts.tv_nsec / 1000, 0};
}

u_int
machine_get_timecount(struct timecounter *)
{
	return (u_int)(hw_clock_ns() / 1000);
}

} // namespace

struct timecounter ktest_machine_timecounter = {
	.tc_get_timecount = machine_get_timecount,
	.tc_poll_pps = nullptr,
	.tc_counter_mask = ~0u,
	.tc_frequency = 1000000,
	.tc_name = "machine",
	.tc_quality = 100,
	.tc_priv = nullptr,
	.tc_next = nullptr,
};

__attribute__((weak)) void
binuptime(struct bintime *bt)
{
	const uint64_t ns = hw_clock_ns();
	bt->sec = (time_t)(ns / 1000000000u);
	bt->frac = (uint64_t)(ns % 1000000000u) * 18446744073ull;
}

__attribute__((weak)) void
getnanouptime(struct timespec *ts)
{
	*ts = machine_uptime();
}

__attribute__((weak)) void
getnanotime(struct timespec *ts)
{
	*ts = machine_uptime();
}

__attribute__((weak)) void
getmicrouptime(struct timeval *tv)
{
	*tv = machine_uptime_us();
}

__attribute__((weak)) void
getmicrotime(struct timeval *tv)
{
	*tv = machine_uptime_us();
}

__attribute__((weak)) void
microuptime(struct timeval *tv)
{
	*tv = machine_uptime_us();
}
