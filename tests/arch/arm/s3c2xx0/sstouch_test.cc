// The S3C2440 touch screen on the ADC model: a held pen reports every
// 20 ms the average of five conversions as button 1 at an absolute
// position, a lift reports the release, a tap shorter than five
// conversions reports only the release, and every ioctl says so on the
// console.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/device.h"
#include "sys/hw.h"
#include "sys/timevar.h"
#include "lib/libkern/libkern.h"
#include "dev/wscons/wsmousevar.h"
#include "dev/tpcalib/tpcalibvar.h"
#include "kern/subr_prf.h"
#include "arch/arm/s3c2xx0/sstouchvar.h"
#include "tests/arch/arm/s3c2xx0/s3c2440_units_env.h"
#include "tests/arch/arm/s3c2xx0/s3c2xx0_env.h"
#include "tests/runner/ktest.h"

extern struct cfattach sstouch_ca;

namespace {

constexpr uint32_t ADCCON = 0x58000000, ADCTSC = 0x58000004, ADCDLY = 0x58000008;
constexpr u_int ABS_XY = WSMOUSE_INPUT_ABSOLUTE_X | WSMOUSE_INPUT_ABSOLUTE_Y;

struct sstouch_softc softc;

char printed[256];
size_t nprinted;

void
capture(int c)
{
	// One byte is held back, so at most 255 characters are stored and the terminator written at
	// printed[nprinted] still fits. Further output is dropped.
	if (nprinted + 1 < sizeof(printed))
		printed[nprinted++] = (char)c;
}

void
attach_and_enable(void)
{
	// The attach comes first because the accessops and the cookie used below are taken from
	// units_wsmouse_args. The input count is zeroed so that each test counts its own reports from
	// 0.
	units_attach(&sstouch_ca, &softc, sizeof(softc), "sstouch0");
	units_ninputs = 0;
	KT_EXPECT_EQ(units_wsmouse_args.accessops->enable(units_wsmouse_args.accesscookie), 0);
}

int64_t
conversions(void)
{
	return hw_test_hook("s3c_pen", -2);
}

// Packs the position into one hook argument, x in the low ten bits and y above them: (100, 200)
// becomes 100 + 200 * 1024 = 204900. An x of 1024 or more would spill into y. The same hook takes
// -1 for a lift and -2 to read the conversion count.
void
press(int x, int y)
{
	(void)hw_test_hook("s3c_pen", x | y << 10);
}

// Time passes until n more conversions have ended.
void
wait_conversions(int64_t n)
{
	const int64_t until = conversions() + n;
	// The loop is bounded, so a driver that stops converting makes the expectations after it fail
	// instead of hanging the run.
	for (int i = 0; i < 100000 && conversions() < until; i++)
		units_wait(1);
}

} // namespace

KTEST(sstouch, filter_averages_five_or_more_samples)
{
	// Fewer than five samples give -1, which no real average can be. The division truncates: 10,
	// 10, 10, 10, 14 sum to 54 and give 10. The row of six shows that the divisor is the sample
	// count, not a fixed five: 600 / 6 = 100.
	static const struct {
		int n;
		int samples[SSTOUCH_MAX_SAMPLES];
		int want;
	} cases[] = {
		{0, {}, -1},
		{4, {100, 100, 100, 100}, -1},
		{5, {1, 2, 3, 4, 5}, 3},
		{5, {10, 10, 10, 10, 14}, 10},
		{5, {1023, 1023, 1023, 1023, 1023}, 1023},
		{6, {0, 0, 0, 0, 0, 600}, 100},
	};
	for (const auto &c : cases)
		KT_EXPECT_EQ(sstouch_filter_values(c.samples, c.n), c.want);
}

KTEST(sstouch, enable_programs_the_adc_and_disable_stops_it)
{
	attach_and_enable();
	// Bit 15 is left out of the comparison, here and after the disable.
	KT_EXPECT_EQ(s3c_env_reg(ADCCON) & 0x7fff, 0x7fc0u);
	KT_EXPECT_EQ(s3c_env_reg(ADCTSC), 0xd3u);
	KT_EXPECT_EQ(s3c_env_reg(ADCDLY), 10000u);
	units_wsmouse_args.accessops->disable(units_wsmouse_args.accesscookie);
	KT_EXPECT_EQ(s3c_env_reg(ADCCON) & 0x7fff, 0u);
}

KTEST(sstouch, a_held_pen_reports_the_average_of_five_every_20ms)
{
	attach_and_enable();
	press(100, 200);
	units_wait(1);
	wait_conversions(2);
	// Three of the five samples from the new place.
	press(300, 400);
	wait_conversions(3);
	units_wait(1);
	KT_ASSERT_EQ(units_ninputs, 1);
	KT_EXPECT_EQ(units_inputs[0].buttons, 1u);
	// Two samples from the first place and three from the second: x is (200 + 900) / 5 = 220 and y
	// is (400 + 1200) / 5 = 320. A report of only the last sample would give 300 and 400.
	KT_EXPECT_EQ(units_inputs[0].x, (2 * 100 + 3 * 300) / 5);
	KT_EXPECT_EQ(units_inputs[0].y, (2 * 200 + 3 * 400) / 5);
	KT_EXPECT_EQ(units_inputs[0].flags, ABS_XY);
	KT_EXPECT_EQ(units_callout_ticks, hz / 50);
	// Differs from the value after enable in bit 8 alone. The bit is set once a held pen has been
	// reported, and the release below brings back 0xd3.
	KT_EXPECT_EQ(s3c_env_reg(ADCTSC), 0x1d3u);
	// Nothing more until the callout, however long.
	units_wait(5000);
	KT_EXPECT_EQ(units_ninputs, 1);

	// The callout starts the next round of five. All of them come from the second place, so an
	// exact 300 and 400 shows that no sample of the first round was carried over.
	units_run_callout();
	wait_conversions(5);
	units_wait(1);
	KT_ASSERT_EQ(units_ninputs, 2);
	KT_EXPECT_EQ(units_inputs[1].buttons, 1u);
	KT_EXPECT_EQ(units_inputs[1].x, 300);
	KT_EXPECT_EQ(units_inputs[1].y, 400);

	(void)hw_test_hook("s3c_pen", -1);
	units_wait(1);
	KT_ASSERT_EQ(units_ninputs, 3);
	// A release carries no position: x, y and flags are all 0, so the zeros are not marked as
	// absolute coordinates.
	KT_EXPECT_EQ(units_inputs[2].buttons, 0u);
	KT_EXPECT_EQ(units_inputs[2].x, 0);
	KT_EXPECT_EQ(units_inputs[2].y, 0);
	KT_EXPECT_EQ(units_inputs[2].flags, 0u);
	KT_EXPECT_EQ(s3c_env_reg(ADCTSC), 0xd3u);
	// The callout still due finds the pen up and converts nothing.
	const int64_t before = conversions();
	units_run_callout();
	units_wait(2000);
	KT_EXPECT_EQ(conversions(), before);
	KT_EXPECT_EQ(units_ninputs, 3);
}

KTEST(sstouch, a_tap_shorter_than_five_conversions_reports_only_the_release)
{
	attach_and_enable();
	press(500, 600);
	units_wait(1);
	wait_conversions(2);
	(void)hw_test_hook("s3c_pen", -1);
	units_wait(2000);
	KT_ASSERT_EQ(units_ninputs, 1);
	KT_EXPECT_EQ(units_inputs[0].buttons, 0u);
	// The next press starts from no samples.
	press(40, 50);
	units_wait(1);
	wait_conversions(5);
	units_wait(1);
	KT_ASSERT_EQ(units_ninputs, 2);
	KT_EXPECT_EQ(units_inputs[1].buttons, 1u);
	// Had the two samples of the broken-off tap been kept, x would come out as (2 * 500 + 3 * 40)
	// / 5 = 224.
	KT_EXPECT_EQ(units_inputs[1].x, 40);
	KT_EXPECT_EQ(units_inputs[1].y, 50);
}

KTEST(sstouch, every_ioctl_is_logged_and_the_type_is_touch_panel)
{
	attach_and_enable();
	void (*old)(int) = v_putc;
	v_putc = capture;
	const struct wsmouse_accessops *ops = units_wsmouse_args.accessops;
	void *c = units_wsmouse_args.accesscookie;
	u_int type = 0;
	KT_EXPECT_EQ(ops->ioctl(c, 0x40045720, &type, 0, nullptr), 0);
	KT_EXPECT_EQ(type, 6u);
	// A command the driver does not handle is passed on with EPASSTHROUGH, yet it is logged like
	// the others.
	KT_EXPECT_EQ(ops->ioctl(c, 0x20007701, nullptr, 0, nullptr), EPASSTHROUGH);
	struct wsmouse_calibcoords cal = {};
	KT_EXPECT_EQ(ops->ioctl(c, WSMOUSEIO_GCALIBCOORDS, &cal, 0, nullptr), 0);
	// With no calibration set, the driver answers with the reset marker as the sample count.
	// Setting a count of 0 is refused below.
	KT_EXPECT_EQ(cal.samplelen, WSMOUSE_CALIBCOORDS_RESET);
	cal.samplelen = 0;
	KT_EXPECT_EQ(ops->ioctl(c, WSMOUSEIO_SCALIBCOORDS, &cal, 0, nullptr), EINVAL);
	// Put back before the comparison, so that later console output no longer lands in the buffer.
	v_putc = old;
	printed[nprinted] = '\0';
	KT_EXPECT_STREQ(printed, "sstouch_ioctl\nsstouch_ioctl\nsstouch_ioctl\nsstouch_ioctl\n");
}
