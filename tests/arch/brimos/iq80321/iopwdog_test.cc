// The i80321 watchdog as the system monitor drives it: its period rules,
// and the board reset it gives when nobody tickles it.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/hw.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/xscale/iopwdogvar.h"
#include "tests/runner/ktest.h"

bool	iq80321_until_escape(void (*fn)(void), uint32_t *how);

namespace {

struct iopwdog_softc sc;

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

int
setmode(int mode, u_int period)
{
	sc.sc_smw.smw_mode = mode;
	sc.sc_smw.smw_period = period;
	return (*sc.sc_smw.smw_setmode)(&sc.sc_smw);
}

constexpr uint64_t SECOND = 1000000000ull;
uint64_t wait_ns, tickle_every_ns;

// Waits as a kernel would, tickling when asked to.
void
wait_for(void)
{
	for (uint64_t t = 0; t < wait_ns;) {
		const uint64_t step = tickle_every_ns != 0 ? tickle_every_ns : wait_ns;
		hw_delay_ns(step);
		t += step;
		if (tickle_every_ns != 0)
			(void)(*sc.sc_smw.smw_tickle)(&sc.sc_smw);
	}
}

} // namespace

KTEST(iopwdog, only_its_own_period_arms_it_and_once_armed_it_stays_armed)
{
	record();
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
	static const struct wait_case cases[] = {
		{"a minute, tickled every eight seconds", 64 * SECOND, 8 * SECOND, true},
	};
	check_waits(cases, 1);
}
