// The Orion CPU timers: the clock interrupt, the time counter, delay and
// the watchdog.

#include "sys/types.h"
#include "sys/errno.h"
#include "sys/hw.h"
#include "sys/systm.h"
#include "sys/bus.h"

#include "arch/arm/include/intr.h"
#include "arch/arm/marvell/mvsocreg.h"
#include "arch/arm/marvell/mvsocvar.h"
#include "arch/arm/marvell/mvsoctmrvar.h"

extern int hz;
extern int stathz;

struct mvsoctmr_softc *mvsoctmr_sc;

struct timecounter mvsoctmr_timecounter = {
	.tc_get_timecount = mvsoctmr_get_timecount,
	.tc_poll_pps = nullptr,
	.tc_counter_mask = 0xffffffff,
	.tc_frequency = 0,
	.tc_name = "mvsoctmr",
	.tc_quality = 100,
	.tc_priv = nullptr,
	.tc_next = nullptr,
};

namespace {

inline uint32_t
tmr_read(struct mvsoctmr_softc *sc, bus_size_t off)
{
	return bus_space_read_4(sc->sc_iot, sc->sc_ioh, off);
}

inline void
tmr_write(struct mvsoctmr_softc *sc, bus_size_t off, uint32_t v)
{
	bus_space_write_4(sc->sc_iot, sc->sc_ioh, off, v);
}

// The longest watchdog period, in seconds, that the 32-bit counter holds.
inline u_int
wdog_max_period(void)
{
	return 0xffffffffu / (u_int)mvTclk;
}

} // namespace

void
mvsoctmr_attach_common(struct mvsoctmr_softc *sc, struct device *dev, const char *xname,
    bus_space_tag_t iot, bus_space_handle_t ioh, bus_size_t off, bus_size_t size)
{
	aprint_naive("\n");
	aprint_normal(": Marvell SoC Timer\n");

	sc->sc_dev = dev;
	if (mvsoctmr_sc == nullptr)
		mvsoctmr_sc = sc;

	sc->sc_iot = iot;
	if (bus_space_subregion(iot, ioh, off, size, &sc->sc_ioh) != 0)
		panic("%s: Cannot map registers", xname);

	mvsoctmr_timecounter.tc_name = xname;
	mvsoctmr_cntl(sc, MVSOCTMR_TIMER_TC, 0xffffffff, 1, 1);
	mvsoctmr_cntl(sc, MVSOCTMR_TIMER_WDOG, 0xffffffff, 0, 0);

	// The watchdog's expiry resets the system.
	bus_space_write_4(&mvsoc_bs_tag, mlmb_base, MVSOC_MLMB_RSTOUTNMASKR,
	    bus_space_read_4(&mvsoc_bs_tag, mlmb_base, MVSOC_MLMB_RSTOUTNMASKR) |
	    MVSOC_MLMB_RSTOUTNMASKR_WDRSTOUTEN);

	sc->sc_wdog.smw_name = xname;
	sc->sc_wdog.smw_cookie = sc;
	sc->sc_wdog.smw_setmode = mvsoctmr_wdog_setmode;
	sc->sc_wdog.smw_tickle = mvsoctmr_wdog_tickle;
	sc->sc_wdog.smw_period = wdog_max_period();
	if (sysmon_wdog_register(&sc->sc_wdog) != 0)
		aprint_error("%s: unable to register watchdog with sysmon\n", xname);
}

void
mvsoctmr_cntl(struct mvsoctmr_softc *sc, int num, u_int ticks, int en, int autoload)
{
	tmr_write(sc, MVSOCTMR_RELOAD(num), ticks);
	tmr_write(sc, MVSOCTMR_TIMER(num), ticks);

	uint32_t ctrl = tmr_read(sc, MVSOCTMR_CTCR);
	if (en)
		ctrl |= MVSOCTMR_CTCR_CPUTIMEREN(num);
	else
		ctrl &= ~MVSOCTMR_CTCR_CPUTIMEREN(num);
	if (autoload)
		ctrl |= MVSOCTMR_CTCR_CPUTIMERAUTO(num);
	else
		ctrl &= ~MVSOCTMR_CTCR_CPUTIMERAUTO(num);
	tmr_write(sc, MVSOCTMR_CTCR, ctrl);
}

// Timer 1 counts down; the time counter counts up.
u_int
mvsoctmr_get_timecount(struct timecounter *tc)
{
	struct mvsoctmr_softc *sc = (struct mvsoctmr_softc *)tc->tc_priv;
	return ~tmr_read(sc, MVSOCTMR_TIMER(MVSOCTMR_TIMER_TC));
}

int
clockhandler(void *arg)
{
	// Established with a null argument: the framework passes the frame.
	hardclock((struct clockframe *)arg);
	return 1;
}

// A kernel without board code (a test kernel) starts the SoC's timer as
// its clock; a board's cpu_initclocks replaces this one.
__attribute__((weak)) void
cpu_initclocks(void)
{
	mvsoctmr_initclocks();
}

void
mvsoctmr_initclocks(void)
{
	struct mvsoctmr_softc *sc = mvsoctmr_sc;
	if (sc == nullptr)
		panic("cpu_initclocks: mvsoctmr not found");

	mvsoctmr_timecounter.tc_frequency = (uint64_t)mvTclk;
	mvsoctmr_timecounter.tc_priv = sc;

	// Reload = mvTclk / hz, rounded to the nearest tick.
	uint64_t q = (2 * (uint64_t)mvTclk) / (uint64_t)hz;
	u_int ticks = (u_int)(q / 2 + (q & 1));
	mvsoctmr_cntl(sc, MVSOCTMR_TIMER_CLOCK, ticks, 1, 1);
	mvsoctmr_cntl(sc, MVSOCTMR_TIMER_TC, 0xffffffff, 1, 1);

	if (mvsoc_bridge_intr_establish(MVSOC_MLMB_MLMBI_CPUTIMER0INTREQ, IPL_SCHED,
	    clockhandler, nullptr) == nullptr)
		panic("cpu_initclocks: unable to register timer interrupt");

	tc_init(&mvsoctmr_timecounter);
}

void
setstatclockrate(int rate)
{
	// There is no separate statistics clock.
}

void
delay(unsigned int us)
{
	struct mvsoctmr_softc *sc = mvsoctmr_sc;
	if (sc == nullptr) {
		printf("%s: called before start mvsoctmr\n", "delay");
		return;
	}

	// Read first, so that the set-up below is part of the wait.
	uint32_t prev = tmr_read(sc, MVSOCTMR_TIMER(MVSOCTMR_TIMER_TC));
	const uint32_t tclk = (uint32_t)mvTclk;
	int64_t left;
	if (us <= 0xffffffffu / tclk)
		left = (int64_t)(us * tclk / 1000000);
	else
		left = (int64_t)((uint64_t)us * tclk / 1000000);

	while (left > 0) {
		// Let the board's time pass for what is left, never as much as
		// half the counter's range, so that no wrap goes unseen.
		int64_t step = left < 0x7fffffff ? left : 0x7fffffff;
		hw_delay_ns((uint64_t)step * 1000000000ull / tclk);
		uint32_t cur = tmr_read(sc, MVSOCTMR_TIMER(MVSOCTMR_TIMER_TC));
		left -= (uint32_t)(prev - cur);
		prev = cur;
	}
}

int
mvsoctmr_wdog_setmode(struct sysmon_wdog *smw)
{
	struct mvsoctmr_softc *sc = (struct mvsoctmr_softc *)smw->smw_cookie;

	if ((smw->smw_mode & WDOG_MODE_MASK) == SMW_MODE_DISARMED) {
		sc->sc_wdog_armed = false;
		mvsoctmr_cntl(sc, MVSOCTMR_TIMER_WDOG, 0xffffffff, 0, 0);
		return 0;
	}

	// A refused period leaves the watchdog as it was, armed or not, so
	// that the debugger hook never starts one that was not.
	const u_int maxperiod = wdog_max_period();
	if (smw->smw_period == WDOG_PERIOD_DEFAULT)
		smw->smw_period = maxperiod;
	else if (smw->smw_period == 0 || smw->smw_period > maxperiod)
		return EOPNOTSUPP;
	sc->sc_wdog_armed = true;
	sc->sc_wdog_period = smw->smw_period * (u_int)mvTclk;
	mvsoctmr_cntl(sc, MVSOCTMR_TIMER_WDOG, sc->sc_wdog_period, 1, 0);
	return 0;
}

int
mvsoctmr_wdog_tickle(struct sysmon_wdog *smw)
{
	struct mvsoctmr_softc *sc = (struct mvsoctmr_softc *)smw->smw_cookie;
	mvsoctmr_cntl(sc, MVSOCTMR_TIMER_WDOG, sc->sc_wdog_period, 1, 0);
	return 0;
}

// The debugger stops the watchdog while it holds the machine.
void
mvsoctmr_wdog_ddb_trap(int enter)
{
	struct mvsoctmr_softc *sc = mvsoctmr_sc;
	if (sc == nullptr || !sc->sc_wdog_armed)
		return;
	if (enter)
		mvsoctmr_cntl(sc, MVSOCTMR_TIMER_WDOG, 0xffffffff, 0, 0);
	else
		mvsoctmr_cntl(sc, MVSOCTMR_TIMER_WDOG, sc->sc_wdog_period, 1, 0);
}
