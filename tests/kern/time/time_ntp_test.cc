// The NTP discipline: the phase clamp and its 1/16 step, the frequency
// clamp, a leap second inserted at midnight, and the adjtime slew.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/mutex.h"
#include "sys/time.h"
#include "sys/timetc.h"
#include "sys/timevar.h"
#include "sys/timex.h"
#include "tests/runner/ktest.h"
#include "tests/kern/thread/thread_env.h"
#include "tests/kern/time/time_env.h"

namespace {

// One second of the loop, as tc_windup runs it.
int64_t
second(time_t *sec)
{
	int64_t adj;
	mutex_spin_enter(&timecounter_lock);
	ntp_update_second(&adj, sec);
	mutex_spin_exit(&timecounter_lock);
	return adj;
}

int32_t
ntp_offset(void)
{
	struct timex tx = {};
	ntp_adjtime1(&tx);
	return tx.offset;
}

} // namespace

KTEST(time_ntp, phase_is_clamped_and_applied_a_sixteenth_a_second)
{
	time_boot();
	KT_EXPECT_EQ(ntp_timestatus(), TIME_ERROR);
	struct timex tx = {};
	tx.modes = MOD_STATUS | MOD_NANO | MOD_OFFSET | MOD_TIMECONST;
	tx.status = STA_PLL;
	tx.constant = 0;
	tx.offset = 1000000000;
	ntp_adjtime1(&tx);
	KT_EXPECT_EQ(tx.offset, 500000000);
	KT_EXPECT_EQ(tx.precision, 1);
	KT_EXPECT_EQ(tx.tolerance, 32500000);
	KT_EXPECT_EQ(ntp_timestatus(), TIME_OK);

	time_t sec = 1000;
	const int64_t adj = second(&sec);
	KT_EXPECT_EQ(adj >> 32, 500000000 / 16);
	KT_EXPECT_EQ(ntp_offset(), 500000000 - 500000000 / 16);

	// 600 ppm is clamped to 500.
	tx = {};
	tx.modes = MOD_FREQUENCY;
	tx.freq = 600 << 16;
	ntp_adjtime1(&tx);
	KT_EXPECT_EQ(tx.freq, 500 << 16);

	// A PPS time request without a PPS signal is an error state.
	tx = {};
	tx.modes = MOD_STATUS;
	tx.status = STA_PLL | STA_PPSTIME;
	ntp_adjtime1(&tx);
	KT_EXPECT_EQ(ntp_timestatus(), TIME_ERROR);
	tx.status = STA_PPSSIGNAL;	// read-only: kept as it was (clear)
	ntp_adjtime1(&tx);
	KT_EXPECT_EQ(tx.status & STA_PPSSIGNAL, 0);
}

KTEST(time_ntp, a_leap_second_repeats_the_last_second_of_the_day)
{
	time_boot();
	struct timex tx = {};
	tx.modes = MOD_STATUS;
	tx.status = STA_INS;
	ntp_adjtime1(&tx);

	// 2016-12-31 23:59:58 onwards.
	time_t sec = 1483228798;
	(void)second(&sec);
	KT_EXPECT_EQ(sec, 1483228798);
	sec = 1483228799;
	(void)second(&sec);
	sec = 1483228800;	// midnight becomes a repeat of 23:59:59
	(void)second(&sec);
	KT_EXPECT_EQ(sec, 1483228799);
	KT_EXPECT_EQ(time_tai, 1);
	KT_EXPECT_EQ(time_state, TIME_OOP);
	sec = 1483228800;
	(void)second(&sec);
	KT_EXPECT_EQ(sec, 1483228800);
	KT_EXPECT_EQ(time_state, TIME_WAIT);
	tx.status = 0;
	ntp_adjtime1(&tx);
	sec++;
	(void)second(&sec);
	KT_EXPECT_EQ(time_state, TIME_OK);

	// And through the timecounters: the clock steps back by a second.
	tx.status = STA_INS;
	ntp_adjtime1(&tx);
	struct timespec ts = {1483228795, 0, 0};
	tc_setclock(&ts);
	time_t last = 0;
	int repeats = 0;
	for (int i = 0; i < 1000; i++) {
		thread_sleep(1);
		if (time_second == last && time_second == 1483228799)
			repeats++;
		last = time_second;
		if (time_second > 1483228800)
			break;
	}
	KT_EXPECT_EQ(time_tai, 2);
	struct ntptimeval ntv;
	ntp_gettime(&ntv);
	KT_EXPECT_EQ(ntv.tai, 2);
	KT_EXPECT_GE(ntv.tv_sec_lo, 1483228800u);
	KT_EXPECT_GT(repeats, 150);
}

KTEST(time_ntp, adjtime_slews_fast_then_slow_then_the_rest)
{
	time_boot();
	struct timeval two = {2, 300, 0}, old;
	adjtime1(&two, nullptr, nullptr);
	time_t sec = 2000;
	int fast = 0, slow = 0;
	int64_t lastadj = 0;
	while (time_adjtime != 0 && fast + slow < 10000) {
		const int64_t adj = second(&sec) >> 32;
		if (adj == 5000000)
			fast++;
		else if (adj == 500000)
			slow++;
		else
			lastadj = adj;
	}
	// 2000300 us: 200 fast seconds leave 1000300, one more leaves 995300,
	// then 1990 slow ones leave 300.
	KT_EXPECT_EQ(fast, 201);
	KT_EXPECT_EQ(slow, 1990);
	KT_EXPECT_EQ(lastadj, 300000);

	struct timeval back = {-1, -500000, 0};
	adjtime1(&back, nullptr, nullptr);
	adjtime1(nullptr, &old, nullptr);
	KT_EXPECT_EQ(old.tv_sec, -2);
	KT_EXPECT_EQ(old.tv_usec, 500000);

	// The largest whole second the microsecond counter holds, with the
	// most microseconds: past the counter, so it slews for as long as it
	// can; one second less fits exactly.
	static const struct {
		int64_t sec;
		int32_t usec;
		int64_t want_sec, want_usec;
	} edges[] = {
	    {INT64_MAX / 1000000, 999999, INT64_MAX / 1000000, INT64_MAX % 1000000},
	    {INT64_MAX / 1000000 - 1, 999999, INT64_MAX / 1000000 - 1, 999999},
	    {-(INT64_MAX / 1000000), -999999, -(INT64_MAX / 1000000) - 1, 1000000 - INT64_MAX % 1000000},
	};
	for (const auto &e : edges) {
		struct timeval d = {e.sec, e.usec, 0};
		adjtime1(&d, nullptr, nullptr);
		adjtime1(nullptr, &old, nullptr);
		KT_EXPECT_EQ(old.tv_sec, e.want_sec);
		KT_EXPECT_EQ(old.tv_usec, e.want_usec);
	}
}
