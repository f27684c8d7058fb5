// Calendar conversion against python's datetime, ticks and timeouts, the
// rate limiters, and the time-of-day clock at boot.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/time.h"
#include "sys/timetc.h"
#include "sys/timevar.h"
#include "dev/clock_subr.h"
#include "tests/runner/ktest.h"
#include "tests/kern/thread/thread_env.h"
#include "tests/kern/time/time_env.h"

#include "calendar_vectors.inc"

namespace {

// Packs a date into one integer so that a single comparison covers every field, the weekday
// included. Hour, minute and second take six bits each, which leaves room for a leap second of 60.
uint64_t
pack(const struct clock_ymdhms &dt)
{
	return ((uint64_t)dt.dt_year << 40) | ((uint64_t)dt.dt_mon << 32) |
	    ((uint64_t)dt.dt_day << 24) | ((uint64_t)dt.dt_wday << 18) |
	    ((uint64_t)dt.dt_hour << 12) | ((uint64_t)dt.dt_min << 6) | dt.dt_sec;
}

// A calendar chip whose answer the test sets.
struct clock_ymdhms chip_time;
int chip_error;
struct clock_ymdhms chip_written;
int chip_writes;

int
chip_get(todr_chip_handle_t, struct clock_ymdhms *dt)
{
	*dt = chip_time;
	// The record is filled in even when an error is returned, so a caller that overlooks the error
	// would take the time as good.
	return chip_error;
}

int
chip_set(todr_chip_handle_t, struct clock_ymdhms *dt)
{
	chip_written = *dt;
	chip_writes++;
	return 0;
}

// Only the calendar pair of handlers is set, so todr_gettime and todr_settime have to convert
// between seconds and date fields.
struct todr_chip_handle chip = {nullptr, nullptr, 0, nullptr, nullptr, chip_get, chip_set,
    nullptr};

// The weekday stays 0, so comparisons with a converted date have to OR it in at bit 18.
struct clock_ymdhms
ymd(int y, int mo, int d, int h, int mi, int s)
{
	struct clock_ymdhms dt = {(uint16_t)y, (uint8_t)mo, (uint8_t)d, 0, (uint8_t)h,
	    (uint8_t)mi, (uint8_t)s};
	return dt;
}

} // namespace

KTEST(time_calendar, conversion_matches_python_over_random_instants_and_leap_edges)
{
	int bad = 0;
	for (const auto &v : cal_vectors) {
		struct clock_ymdhms dt;
		clock_secs_to_ymdhms((int64_t)v[0], &dt);
		// Each vector holds the seconds and the packed date, and is checked in both directions.
		if (pack(dt) != v[1] || clock_ymdhms_to_secs(&dt) != (int64_t)v[0]) {
			// Prints at most five mismatches but counts them all, including instants that fail
			// only on the way back to seconds.
			if (bad++ < 5)
				KT_EXPECT_EQ(pack(dt), v[1]);
		}
	}
	KT_EXPECT_EQ(bad, 0);
	// Guards against a vector table cut short, which would let the loop pass with little tested.
	KT_EXPECT_GT(sizeof(cal_vectors) / sizeof(cal_vectors[0]), 100000u);

	struct clock_ymdhms dt = ymd(2000, 3, 1, 0, 0, 0);
	KT_EXPECT_EQ(clock_ymdhms_to_secs(&dt), 951868800);
	dt = ymd(2100, 3, 1, 0, 0, 0);
	struct clock_ymdhms feb = ymd(2100, 2, 1, 0, 0, 0);
	// 2100 divides by 100 but not by 400, so its February has 28 days.
	KT_EXPECT_EQ(clock_ymdhms_to_secs(&dt) - clock_ymdhms_to_secs(&feb), 28 * 86400);
	dt = ymd(1969, 12, 31, 0, 0, 0);
	// Dates before 1970 are refused: -1 is the error value, as plain arithmetic would give -86400.
	KT_EXPECT_EQ(clock_ymdhms_to_secs(&dt), -1);
	clock_secs_to_ymdhms(0, &dt);
	// 1 January 1970 was a Thursday, day 4 counting from Sunday as 0.
	KT_EXPECT_EQ(pack(dt), pack(ymd(1970, 1, 1, 0, 0, 0)) | (4u << 18));
	clock_secs_to_ymdhms(951782400, &dt);
	KT_EXPECT_EQ(dt.dt_mon, 2);
	KT_EXPECT_EQ(dt.dt_day, 29);
}

KTEST(time_calendar, ticks_timeouts_and_rate_limits)
{
	time_boot();
	// At 100 Hz a tick is 10000 us. The time is rounded up to whole ticks and one more is added
	// for the tick already under way: 2147.999999 s gives 214800 + 1. Zero and negative times give
	// 0, and 30000000 s would be 3000000000 ticks, so it is capped at the largest int.
	static const struct {
		time_t sec;
		int32_t usec;
		int ticks;
	} tv_cases[] = {
		{0, 10000, 2}, {0, 0, 0}, {3000, 0, 300001}, {0, 1, 2}, {-1, 0, 0},
		{2147, 999999, 214801}, {0x80000000ll, 0, 0x7FFFFFFF}, {30000000, 0, 0x7FFFFFFF},
	};
	for (const auto &c : tv_cases) {
		struct timeval tv = {c.sec, c.usec, 0};
		KT_EXPECT_EQ(tvtohz(&tv), c.ticks);
	}

	struct timespec ts = {0, 1, 0};
	KT_EXPECT_EQ(itimespecfix(&ts), 0);
	// A non-zero time shorter than a tick is raised to one tick, 10 ms.
	KT_EXPECT_EQ(ts.tv_nsec, 10000000);
	ts = {0, 1000000000, 0};
	KT_EXPECT_EQ(itimespecfix(&ts), EINVAL);
	struct timeval tv = {0, 5, 0};
	KT_EXPECT_EQ(itimerfix(&tv), 0);
	KT_EXPECT_EQ(tv.tv_usec, 10000);

	int timo = 0;
	getnanotime(&ts);
	KT_EXPECT_EQ(abstimeout2timo(&ts, &timo), ETIMEDOUT);
	ts.tv_sec += 1;
	KT_EXPECT_EQ(abstimeout2timo(&ts, &timo), 0);
	// One second is 100 ticks, and rounding may add one.
	KT_EXPECT_GE(timo, 100);
	KT_EXPECT_LE(timo, 101);

	struct timeval last = {0, 0, 0};
	const struct timeval sec1 = {1, 0, 0};
	KT_EXPECT_EQ(ratecheck(&last, &sec1), 1);
	thread_sleep(50);
	// A refused call must leave the stamp alone. Had it moved here, the call 50 ticks later would
	// see only half a second and be refused as well.
	KT_EXPECT_EQ(ratecheck(&last, &sec1), 0);
	thread_sleep(50);
	KT_EXPECT_EQ(ratecheck(&last, &sec1), 1);

	struct timeval plast = {0, 0, 0};
	int count = 0;
	int passed = 0;
	for (int i = 0; i < 4; i++)
		passed += ppsratecheck(&plast, &count, 3);
	KT_EXPECT_EQ(passed, 3);
	KT_EXPECT_EQ(count, 4);
	// Just over a second, so a new window opens and the count restarts at 1.
	thread_sleep(101);
	KT_EXPECT_EQ(ppsratecheck(&plast, &count, 3), 1);
	KT_EXPECT_EQ(count, 1);
}

KTEST(time_calendar, chip_reads_are_checked)
{
	struct timeval tv;
	chip_error = 0;
	chip_time = ymd(2012, 6, 30, 23, 59, 60);
	KT_EXPECT_EQ(todr_gettime(&chip, &tv), 0);
	// Second 60 is accepted and carries over to midnight, 2012-07-01 00:00:00.
	KT_EXPECT_EQ(tv.tv_sec, 1341100800);
	chip_time.dt_mon = 0;
	KT_EXPECT_EQ(todr_gettime(&chip, &tv), EINVAL);
	chip_time.dt_mon = 13;
	KT_EXPECT_EQ(todr_gettime(&chip, &tv), EINVAL);

	struct todr_chip_handle none = {};
	KT_EXPECT_EQ(todr_gettime(&none, &tv), ENXIO);
	KT_EXPECT_EQ(todr_settime(&none, &tv), ENXIO);

	tv = {1341100799, 500000, 0};
	KT_EXPECT_EQ(todr_settime(&chip, &tv), 0);
	// Half a second rounds up, so 23:59:59.5 on 30 June is written as midnight on 1 July, a
	// Sunday, hence weekday 0.
	KT_EXPECT_EQ(pack(chip_written), pack(ymd(2012, 7, 1, 0, 0, 0)) | (0u << 18));
}

KTEST(time_calendar, inittodr_believes_the_chip_or_warns)
{
	// The base is the file system's time. A chip that fails, reads 1980 or lies three days behind
	// the base loses to the base or, with a base of 0, to the default, noon on 1 January 2010. A
	// base of 1000 is itself implausible, so there the chip wins.
	static const struct {
		bool have_chip;
		int error;
		struct clock_ymdhms chip_time;
		time_t base;
		const char *printed;
		time_t set;
	} cases[] = {
		{true, 0, ymd(2012, 1, 1, 0, 0, 0), 0, "", 1325376000},
		{false, 0, {}, 0, "WARNING: no TOD clock present\nWARNING: using default initial time\n",
		    1262347200},
		{true, 0, ymd(2012, 1, 1, 0, 0, 0), 1325376000 + 3 * 86400,
		    "WARNING: clock lost 3 days\nWARNING: using filesystem time\n"
		    "WARNING: CHECK AND RESET THE DATE!\n", 1325376000 + 3 * 86400},
		{true, 5, ymd(2012, 1, 1, 0, 0, 0), 1325376000,
		    "WARNING: preposterous TOD clock time\nWARNING: using filesystem time\n"
		    "WARNING: CHECK AND RESET THE DATE!\n", 1325376000},
		{true, 0, ymd(2012, 1, 1, 0, 0, 0), 1000,
		    "WARNING: preposterous time in file system\n", 1325376000},
		{true, 0, ymd(1980, 1, 1, 0, 0, 0), 0,
		    "WARNING: preposterous TOD clock time\nWARNING: using default initial time\n",
		    1262347200},
	};
	time_boot();
	for (const auto &c : cases) {
		todr_handle = c.have_chip ? &chip : nullptr;
		chip_error = c.error;
		chip_time = c.chip_time;
		// Cleared in each round so that the check below shows this call of inittodr set it.
		timeset = false;
		time_console_reset();
		inittodr(c.base);
		KT_EXPECT_STREQ(time_console(), c.printed);
		struct timespec now;
		getnanotime(&now);
		KT_EXPECT_EQ(now.tv_sec, c.set);
		KT_EXPECT(timeset);
	}
	// From then on every step writes the chip.
	todr_handle = &chip;
	chip_writes = 0;
	struct timespec ts = {1400000000, 0, 0};
	// No process is needed, since SETTIME_NOCHECK leaves out the authorisation check.
	KT_EXPECT_EQ(settime1(nullptr, &ts, SETTIME_NOCHECK), 0);
	KT_EXPECT_EQ(chip_writes, 1);
	KT_EXPECT_EQ(chip_written.dt_year, 2014);
	todr_handle = nullptr;
}
