// Timecounters: choice by quality and frequency, the hz check, stepping the
// clock, and readers that never go backwards.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/hw.h"
#include "sys/reboot.h"
#include "sys/time.h"
#include "sys/timetc.h"
#include "sys/timevar.h"
#include "sys/timex.h"
#include "sys/timepps.h"
#include "sys/mutex.h"
#include "tests/runner/ktest.h"
#include "tests/kern/thread/thread_env.h"
#include "tests/kern/time/time_env.h"

namespace {

// The count stands still, and so does time while such a counter is current. That is enough for
// testing the choice, which looks only at quality and frequency.
u_int
ctr_fixed(struct timecounter *)
{
	return 0;
}

// Returns a copy, which callers keep in static storage because tc_init links the record by
// address.
struct timecounter
make_tc(const char *name, u_int mask, uint64_t freq, int quality)
{
	struct timecounter tc = {ctr_fixed, nullptr, mask, freq, name, quality, nullptr, nullptr};
	return tc;
}

} // namespace

KTEST(time_tc, quality_then_frequency_chooses_and_a_narrow_counter_is_demoted)
{
	// Set before the boot, because the message looked for below is printed as the clock interrupt
	// counter registers.
	boothowto |= AB_VERBOSE;
	time_boot();
	KT_EXPECT_STREQ(timecounter->tc_name, "testctr");
	KT_EXPECT(strstr(time_console(),
	    "timecounter: Timecounter \"clockinterrupt\" frequency 100 Hz quality 0\n") != nullptr);

	// 10000000 / 65535 = 152, x 11 / 10 = 167 windups a second needed.
	static struct timecounter narrow = make_tc("narrow", 0xffff, 10000000, 500);
	time_console_reset();
	tc_init(&narrow);
	// The clock runs at 100 Hz, short of the 167 needed, so the quality of 500 is overwritten and
	// the counter is not chosen.
	KT_EXPECT_EQ(narrow.tc_quality, -2000);
	KT_EXPECT(strstr(time_console(), "timecounter: Timecounter \"narrow\" frequency 10000000 Hz"
	    " -- Insufficient hz, needs at least 167") != nullptr);
	KT_EXPECT_STREQ(timecounter->tc_name, "testctr");

	static struct timecounter same = make_tc("same", ~0u, 10000000, 100);
	tc_init(&same);
	// A tie in both quality and frequency leaves the current counter in place.
	KT_EXPECT_STREQ(timecounter->tc_name, "testctr");
	static struct timecounter faster = make_tc("faster", ~0u, 20000000, 100);
	tc_init(&faster);
	KT_EXPECT_STREQ(timecounter->tc_name, "faster");

	static struct timecounter stray = make_tc("stray", ~0u, 1000, 1);
	KT_EXPECT_EQ(tc_detach(&stray), ESRCH);
	KT_EXPECT_EQ(tc_detach(&faster), 0);
	KT_EXPECT(timecounter != &faster);

	// A counter gone bad is replaced at the next tick.
	tc_gonebad(&time_test_counter);
	thread_sleep(2);
	// With testctr out, "same" has the best quality left: 100 against 0 for the clock interrupt
	// and -2000 for "narrow".
	KT_EXPECT_STREQ(timecounter->tc_name, "same");
	KT_EXPECT_EQ(tc_getfrequency(), 10000000u);
}

KTEST(time_tc, uptime_follows_the_board_and_never_goes_backwards)
{
	time_boot();
	thread_sleep(3);
	struct timespec prev, ts;
	nanouptime(&prev);
	const uint64_t ns0 = hw_clock_ns();
	const int64_t up0 = prev.tv_sec * 1000000000ll + prev.tv_nsec;
	for (int i = 0; i < 500; i++) {
		// 1.7 ms does not divide the 10 ms tick evenly, so the readings fall at varying points
		// within it.
		hw_delay_ns(1700000);
		// Sleeping lets a tick and its windup run, so readings are compared across windups as well
		// as between them.
		if (i % 7 == 0)
			thread_sleep(1);
		nanouptime(&ts);
		KT_ASSERT(timespeccmp(&ts, &prev) >= 0);
		prev = ts;
	}
	const int64_t up = prev.tv_sec * 1000000000ll + prev.tv_nsec - up0;
	const int64_t board = (int64_t)(hw_clock_ns() - ns0);
	// The two clocks may differ by less than 1 us either way over the whole run; one count of the
	// 10 MHz counter is 100 ns.
	KT_EXPECT_LT(up - board < 0 ? board - up : up - board, 1000);

	// The cheap readers lag by at most a tick.
	struct timespec cheap;
	// Read before the precise clock, so that the difference cannot come out negative.
	getnanouptime(&cheap);
	nanouptime(&ts);
	timespecsub(&ts, &cheap, &ts);
	KT_EXPECT_EQ(ts.tv_sec, 0);
	KT_EXPECT_LE(ts.tv_nsec, 10000000);
	KT_EXPECT_EQ(time_uptime, cheap.tv_sec);
}

KTEST(time_tc, a_step_runs_the_per_second_work_for_each_second_up_to_200)
{
	// Steps of up to 200 seconds run the work once per second, and larger ones run it just twice.
	// At 5000 us a run, 10 seconds slew 50000 us, 200 slew 1000000 and 1000 only 10000; the table
	// holds a tenth of each.
	static const struct {
		time_t step;
		int64_t slewed;		// us: 500 per second run
	} cases[] = {{10, 5000}, {1000, 1000}, {200, 100000}};
	time_boot();
	for (const auto &c : cases) {
		thread_sleep(2);
		struct timeval big = {100, 0, 0}, old;
		// Replaces what is left of the previous round's adjustment, so each case starts from a
		// full 100 s.
		adjtime1(&big, nullptr, nullptr);
		struct timespec now;
		nanotime(&now);
		now.tv_sec += c.step;
		tc_setclock(&now);
		adjtime1(nullptr, &old, nullptr);
		// 100 s to slew is above 1 s: 5000 us a second.
		KT_EXPECT_EQ(100000000 - (old.tv_sec * 1000000 + old.tv_usec), c.slewed * 10);
		KT_EXPECT_EQ(time_second, now.tv_sec);
	}
}

namespace {

// Moved by the test alone. At 1 MHz one count is 1 us.
u_int pps_counter;

u_int
ctr_pps(struct timecounter *)
{
	return pps_counter;
}

} // namespace

KTEST(time_tc, pps_events_are_stamped_from_the_captured_count)
{
	time_boot();
	static struct timecounter ppsctr = {ctr_pps, nullptr, ~0u, 1000000, "ppsctr", 500,
	    nullptr, nullptr};
	// Its quality of 500 beats the test counter's 100, so the time now depends on pps_counter.
	tc_init(&ppsctr);
	struct timespec set = {1600000000, 0, 0};
	tc_setclock(&set);

	struct pps_state pps = {};
	pps.ppscap = PPS_CAPTUREASSERT;
	pps_init(&pps);
	// pps_init adds the offset and timestamp format capabilities to what the driver declared.
	KT_EXPECT_EQ(pps.ppscap, PPS_CAPTUREASSERT | PPS_OFFSETASSERT | PPS_TSFMT_TSPEC);

	struct pps_params pp = {};
	pp.mode = PPS_CAPTURECLEAR;
	// Capturing the clear edge is not among the declared capabilities, so the request is refused.
	KT_EXPECT_EQ(pps_ioctl(PPS_IOC_SETPARAMS, &pp, &pps), EINVAL);
	pp.mode = PPS_CAPTUREASSERT | PPS_OFFSETASSERT;
	pp.assert_off_tu = {0, 0, -250000};	// -250 us
	KT_EXPECT_EQ(pps_ioctl(PPS_IOC_SETPARAMS, &pp, &pps), 0);

	// The first event only notes the counter; the second is stamped
	// 300 ms after the clock step, less the offset.
	mutex_spin_enter(&timecounter_lock);
	// The capture latches the count and the event turns it into a time, so they go in this order.
	// Holding the lock keeps a windup from coming between them, which would make the captured
	// count stale.
	pps_capture(&pps);
	pps_event(&pps, PPS_CAPTURE_ASSERT_EVENT);
	pps_counter += 300000;
	pps_capture(&pps);
	pps_event(&pps, PPS_CAPTURE_ASSERT_EVENT);
	mutex_spin_exit(&timecounter_lock);

	struct pps_info info = {};
	KT_EXPECT_EQ(pps_ioctl(PPS_IOC_FETCH, &info, &pps), 0);
	KT_EXPECT_EQ(info.assert_sequence, 1u);
	KT_EXPECT_EQ(info.assert_tu.sec_lo, 1600000000u);
	// 300 ms less 250 us is 299750000 ns, with 10 ns either way for rounding in the scaling.
	KT_EXPECT_GE(info.assert_tu.nsec, 299749990);
	KT_EXPECT_LE(info.assert_tu.nsec, 299750010);
	KT_EXPECT_EQ(info.current_mode, PPS_CAPTUREASSERT | PPS_OFFSETASSERT);

	int32_t cap = 0;
	KT_EXPECT_EQ(pps_ioctl(PPS_IOC_GETCAP, &cap, &pps), 0);
	KT_EXPECT_EQ(cap, pps.ppscap);
	KT_EXPECT_EQ(pps_ioctl(PPS_IOC_GETPARAMS, &pp, &pps), 0);
	KT_EXPECT_EQ(pp.api_version, 1);
	KT_EXPECT_EQ(pps_ioctl(PPS_IOC_KCBIND, &cap, &pps), EOPNOTSUPP);
	KT_EXPECT_EQ(pps_ioctl(0x1234, &cap, &pps), EPASSTHROUGH);
	KT_EXPECT_EQ(pps_ioctl(PPS_IOC_CREATE, nullptr, &pps), 0);
}

namespace {

u_int narrow_count;

// narrow_count runs on past 16 bits, and the mask makes the reading wrap as a 16-bit register
// would.
u_int
ctr_narrow(struct timecounter *)
{
	return narrow_count & 0xffff;
}

int64_t
uptime_ns(void)
{
	struct timespec ts;
	nanouptime(&ts);
	return ts.tv_sec * 1000000000ll + ts.tv_nsec;
}

} // namespace

// A 16-bit counter at 1 MHz wraps every 65.5 ms; across a wrap, and across
// a windup that falls after one, time moves by the masked difference.
KTEST(time_tc, a_16_bit_counter_wraps_between_windups)
{
	time_boot();
	static struct timecounter c16 = {ctr_narrow, nullptr, 0xffff, 1000000, "c16", 1000,
	                                 nullptr, nullptr};
	// Set before tc_init so that the counter starts 256 counts short of its wrap.
	narrow_count = 0xff00;
	tc_init(&c16);
	KT_ASSERT(timecounter == &c16);
	// 1000000 / 65535 = 15, x 11 / 10 = 16 windups a second, well within 100 Hz, so the quality is
	// kept.
	KT_EXPECT_EQ(c16.tc_quality, 1000);

	narrow_count = 0xfff0;
	const int64_t t0 = uptime_ns();
	// The reading falls from 0xfff0 to 0x0010, and the difference masked to 16 bits is 0x20, or 32
	// us.
	narrow_count = 0x10010; // 32 counts later, past the wrap
	const int64_t d = uptime_ns() - t0;
	KT_EXPECT(d >= 31999 && d <= 32001);

	// Windups on both sides of the next wrap.
	int64_t last = uptime_ns();
	// Each round adds 30 ms, less than one full turn of the counter, so the masked difference is
	// unambiguous. The six rounds add 180000 counts and cross two wraps.
	for (int i = 0; i < 6; i++) {
		// Moved before the sleep, so that the windup during the sleep takes these counts in.
		narrow_count += 30000;
		thread_sleep(1);
		const int64_t now = uptime_ns();
		KT_EXPECT(now - last >= 29999990 && now - last <= 30000010);
		last = now;
	}
}
