// The i80321 watchdog as the system monitor drives it: its period rules,
// and the board reset it gives when nobody tickles it.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/hw.h"
#include "sys/fcntl.h"
#include "sys/lwp.h"
#include "sys/device.h"
#include "sys/reboot.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/xscale/iopwdogvar.h"
#include "dev/sysmon/sysmon_wdog.h"
#include "tests/runner/ktest.h"

// Drives the watchdog's callbacks on a hand-built softc, then the same watchdog through the system
// monitor's ioctl on the booted board, comparing errors, stored periods, resets and the attach
// line. Waits run inside iq80321_until_escape, which returns true when a reset cuts them short. As
// wait_for takes no arguments, wait_ns and tickle_every_ns must be set before each wait, and the
// tickle pointer picks the route.
bool	iq80321_until_escape(void (*fn)(void), uint32_t *how);
bool	iq80321_boot(void);

namespace {

struct iopwdog_softc sc;

// Fills the softc in by hand, without an attach. The memset also clears sc_armed, so a test starts
// from a driver that counts itself disarmed.
void
record(void)
{
	memset(&sc, 0, sizeof(sc));
	sc.sc_period = IOPWDOG_PERIOD;
	sc.sc_smw.smw_name = "iopwdog0";
	sc.sc_smw.smw_cookie = &sc;
	sc.sc_smw.smw_setmode = iopwdog_setmode;
	sc.sc_smw.smw_tickle = iopwdog_tickle;
	sc.sc_smw.smw_period = IOPWDOG_PERIOD;
}

// The callback gets only the smw, so mode and period are stored there before the call. A refusal
// does not undo them: a refused 10 is still 10 afterwards.
int
setmode(int mode, u_int period)
{
	sc.sc_smw.smw_mode = mode;
	sc.sc_smw.smw_period = period;
	return (*sc.sc_smw.smw_setmode)(&sc.sc_smw);
}

constexpr uint64_t SECOND = 1000000000ull;
// Nanoseconds, as hw_delay_ns takes them. With tickle_every_ns at 0 the wait is one unbroken delay
// and nothing is tickled.
uint64_t wait_ns, tickle_every_ns;

void
tickle_the_driver(void)
{
	(void)(*sc.sc_smw.smw_tickle)(&sc.sc_smw);
}

void (*tickle)(void) = tickle_the_driver;

// Waits as a kernel would, tickling when asked to.
void
wait_for(void)
{
	for (uint64_t t = 0; t < wait_ns;) {
		// Steps are whole intervals, so a wait that is no multiple of the interval would overrun;
		// 63 s at 7 s makes exactly nine.
		const uint64_t step = tickle_every_ns != 0 ? tickle_every_ns : wait_ns;
		hw_delay_ns(step);
		t += step;
		if (tickle_every_ns != 0)
			tickle();
	}
}

} // namespace

KTEST(iopwdog, only_its_own_period_arms_it_and_once_armed_it_stays_armed)
{
	record();
	// The rows build on each other: the second disarm is refused because the row before it armed
	// the watchdog. Arming with WDOG_PERIOD_DEFAULT must replace it by 7, while the first row's
	// disarm leaves it alone.
	static const struct {
		const char *what;
		int mode;
		u_int period;
		int error;
		u_int period_after;
		int armed_after;
	} steps[] = {
		{"disarm, never armed", SMW_MODE_DISARMED, WDOG_PERIOD_DEFAULT, 0, WDOG_PERIOD_DEFAULT, 0},
		{"arm, period 10", SMW_MODE_KTICKLE, 10, EOPNOTSUPP, 10, 0},
		{"arm, period 0", SMW_MODE_UTICKLE, 0, EOPNOTSUPP, 0, 0},
		{"arm, the default", SMW_MODE_KTICKLE, WDOG_PERIOD_DEFAULT, 0, 7, 1},
		{"disarm, armed", SMW_MODE_DISARMED, 7, EOPNOTSUPP, 7, 1},
		{"arm again, 7", SMW_MODE_UTICKLE, 7, 0, 7, 1},
	};
	for (const auto &s : steps) {
		const int error = setmode(s.mode, s.period);
		if (error != s.error || sc.sc_smw.smw_period != s.period_after ||
		    sc.sc_armed != s.armed_after)
			ktest_fail_strings(__FILE__, __LINE__, "watchdog step:", s.what, "");
		KT_EXPECT_EQ(error, s.error);
		KT_EXPECT_EQ(sc.sc_smw.smw_period, s.period_after);
	}
}

namespace {

struct wait_case {
	const char *what;
	uint64_t wait, tickle_every;
	bool resets;
};

// The cases in order on one armed watchdog, each from a fresh reload. A
// reset leaves the machine inside its event pass, so it ends the run: only
// the last case may reset.
void
check_waits(const struct wait_case *cases, size_t n)
{
	record();
	KT_ASSERT_EQ(setmode(SMW_MODE_KTICKLE, WDOG_PERIOD_DEFAULT), 0);
	for (size_t i = 0; i < n; i++) {
		const struct wait_case &c = cases[i];
		(void)(*sc.sc_smw.smw_tickle)(&sc.sc_smw);
		wait_ns = c.wait;
		tickle_every_ns = c.tickle_every;
		uint32_t how = 99;
		const bool reset = iq80321_until_escape(wait_for, &how);
		if (reset != c.resets)
			ktest_fail_strings(__FILE__, __LINE__, "watchdog:", c.what,
			    reset ? "reset" : "no reset");
		if (reset)
			KT_EXPECT_EQ(how, (uint32_t)HW_RESET_WARM);
	}
}

} // namespace

KTEST(iopwdog, tickled_within_its_period_it_never_resets_and_untickled_it_does)
{
	// Exactly seven seconds must pass and eight must not. The second case waits 63 s because that
	// is the first multiple of 7 above a minute.
	static const struct wait_case cases[] = {
		{"a minute, tickled every second", 60 * SECOND, SECOND, false},
		{"a minute, tickled every seven seconds", 63 * SECOND, 7 * SECOND, false},
		{"seven seconds untickled", 7 * SECOND, 0, false},
		{"eight seconds untickled", 8 * SECOND, 0, true},
	};
	check_waits(cases, sizeof(cases) / sizeof(cases[0]));
}

KTEST(iopwdog, tickled_every_eight_seconds_it_resets)
{
	// The first eight-second delay already outlasts the period, so the reset is due before the
	// first tickle.
	static const struct wait_case cases[] = {
		{"a minute, tickled every eight seconds", 64 * SECOND, 8 * SECOND, true},
	};
	check_waits(cases, 1);
}

// The booted board's watchdog as a program reaches it, through the system
// monitor's requests: the same period rules, fed by its tickles for a
// minute, then the reset once they stop.
namespace {

// out is filled even when the request fails, so look at the returned error before reading it.
int
wdog_request(u_long cmd, uint32_t mode, uint32_t period, struct wdog_mode *out = nullptr)
{
	struct wdog_mode wm = {};
	strlcpy(wm.wm_name, "iopwdog0", sizeof(wm.wm_name));
	wm.wm_mode = mode;
	wm.wm_period = period;
	const int error = sysmonioctl_wdog(0, cmd, &wm, FREAD | FWRITE, &lwp0);
	if (out != nullptr)
		*out = wm;
	return error;
}

void
tickle_through_the_monitor(void)
{
	(void)wdog_request(WDOG_IOC_TICKLE, 0, 0);
}

} // namespace

KTEST(iopwdog, armed_through_the_system_monitor_on_the_booted_board)
{
	KT_ASSERT(iq80321_boot());
	struct wdog_mode wm;
	KT_ASSERT_EQ(wdog_request(WDOG_IOC_GETMODE, 0, 0, &wm), 0);
	KT_EXPECT_EQ(wm.wm_mode, (uint32_t)SMW_MODE_DISARMED);
	KT_EXPECT_EQ(wm.wm_period, 7u);
	KT_EXPECT_EQ(wdog_request(WDOG_IOC_SETMODE, SMW_MODE_UTICKLE, 10), EOPNOTSUPP);
	// The refused arm must leave nothing armed, which GETARMED reports as ESRCH.
	KT_EXPECT_EQ(wdog_request(WDOG_IOC_GETARMED, 0, 0), ESRCH);
	KT_ASSERT_EQ(wdog_request(WDOG_IOC_SETMODE, SMW_MODE_UTICKLE, WDOG_PERIOD_DEFAULT), 0);
	KT_ASSERT_EQ(wdog_request(WDOG_IOC_GETARMED, 0, 0, &wm), 0);
	KT_EXPECT_EQ(wm.wm_mode, (uint32_t)SMW_MODE_UTICKLE);
	KT_EXPECT_EQ(wm.wm_period, 7u);
	KT_EXPECT_EQ(wdog_request(WDOG_IOC_SETMODE, SMW_MODE_DISARMED, 7), EOPNOTSUPP);
	KT_EXPECT_EQ(wdog_request(WDOG_IOC_GETARMED, 0, 0), 0);

	uint32_t how = 99;
	tickle = tickle_through_the_monitor;
	// Starts the wait from a full period; the 3 s steps then stay inside the seven seconds.
	KT_ASSERT_EQ(wdog_request(WDOG_IOC_TICKLE, 0, 0), 0);
	wait_ns = 60 * SECOND;
	tickle_every_ns = 3 * SECOND;
	KT_EXPECT(!iq80321_until_escape(wait_for, &how));
	KT_ASSERT_EQ(wdog_request(WDOG_IOC_TICKLE, 0, 0), 0);
	// One second past the period with no tickles. This wait comes last because the reset ends the
	// run.
	wait_ns = 8 * SECOND;
	tickle_every_ns = 0;
	KT_EXPECT(iq80321_until_escape(wait_for, &how));
	KT_EXPECT_EQ(how, (uint32_t)HW_RESET_WARM);
}

// Its attach line: the period on a normal boot, the device's kind alone on
// a quiet one.
extern struct cfattach iopwdog_ca;
const char *iq80321_console_text(void);

KTEST(iopwdog, attach_says_its_period_or_on_a_quiet_boot_what_it_is)
{
	KT_ASSERT(iq80321_boot());
	(void)iq80321_console_text();
	static const struct {
		int how;
		const char *name, *said;
	} cases[] = {
		{0, "iopwdog1", ": 7 second period\n"},
		{AB_QUIET, "iopwdog2", ": Watchdog timer\n"},
	};
	const int saved = boothowto;
	for (const auto &c : cases) {
		static struct iopwdog_softc soft;
		static struct device dev;
		soft = {};
		dev = {};
		dev.dv_private = &soft;
		strlcpy(dev.dv_xname, c.name, sizeof(dev.dv_xname));
		// AB_QUIET is cleared before the case's flag goes in, so the first case is loud even if
		// the boot was quiet.
		boothowto = (saved & ~(int)AB_QUIET) | c.how;
		iopwdog_ca.ca_attach(nullptr, &dev, nullptr);
		boothowto = saved;
		// Compares everything printed since the last read, so any extra text fails too.
		KT_EXPECT_STREQ(iq80321_console_text(), c.said);
		KT_EXPECT_EQ(soft.sc_period, IOPWDOG_PERIOD);
	}
}
