// The i80321 core's two timers (coprocessor 6, CRm 1): timer 0 gives the
// clock tick and the busy wait, timer 1 runs free as the time counter.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/timetc.h"
#include "sys/timevar.h"
#include "arch/arm/xscale/i80321_intr.h"
#include "arch/arm/xscale/i80321_timer.h"

// Timer 0 counts down and reloads once per tick: its interrupt drives hardclock, while delay()
// just samples its count. counts_per_hz must equal the value in the reload register, because
// delay() uses it to bridge a reload; i80321_calibrate_delay sets both for 100 Hz and
// cpu_initclocks sets both for hz. One of the two must have run before delay() can work.
uint32_t counts_per_hz;
void *clock_ih;
void (*i80321_hardclock_hook)(void);
int (*i80321_initclocks_hook)(void);

namespace {

enum : uint32_t {
	TMR_TMR0 = 0,
	TMR_TMR1 = 1,
	TMR_TCR0 = 2,
	TMR_TCR1 = 3,
	TMR_TRR0 = 4,
	TMR_TRR1 = 5,
	TMR_TISR = 6,
};

inline uint32_t
tmr_read(uint32_t reg)
{
	uint32_t v = 0;
	(void)hw_cp_read(6, reg, 0, 1, 0, &v);
	return v;
}

inline void
tmr_write(uint32_t reg, uint32_t v)
{
	(void)hw_cp_write(6, reg, 0, 1, 0, v);
}

// A timecounter has to count up and timer 1 counts down, so the value is inverted: 0xffffffff
// reads as 0 and 0xfffffffe as 1. At 200 MHz it wraps after about 21 seconds.
u_int
tmr1_tc_get(struct timecounter *)
{
	return ~tmr_read(TMR_TCR1);
}

} // namespace

struct timecounter tmr1_tc = {
	.tc_get_timecount = tmr1_tc_get,
	.tc_poll_pps = nullptr,
	.tc_counter_mask = 0xffffffff,
	.tc_frequency = COUNTS_PER_SEC,
	.tc_name = "tmr1_count",
	.tc_quality = 100,
	.tc_priv = nullptr,
	.tc_next = nullptr,
};

uint32_t
i80321_tmr0_count(void)
{
	return tmr_read(TMR_TCR0);
}

void
i80321_calibrate_delay(void)
{
	counts_per_hz = COUNTS_PER_SEC / 100;
	tmr_write(TMR_TMR0, 0);
	tmr_write(TMR_TISR, TISR_TMR0);
	tmr_write(TMR_TRR0, counts_per_hz);
	tmr_write(TMR_TCR0, counts_per_hz);
	tmr_write(TMR_TMR0, TMRx_ENABLE | TMRx_RELOAD);
}

// Registered with a null argument, so the dispatcher passes the trap frame that hardclock needs.
// The timer is acknowledged first, since a level-triggered source left asserted would interrupt
// again once re-enabled.
int
clockhandler(void *arg)
{
	tmr_write(TMR_TISR, TISR_TMR0);
	hardclock((struct clockframe *)arg);
	if (i80321_hardclock_hook != nullptr)
		(*i80321_hardclock_hook)();
	return 1;
}

void
cpu_initclocks(void)
{
	// The tick must be a whole number of counts: 64 Hz gives 3125000 and is kept, while 60 Hz
	// leaves a remainder and falls back to 100.
	if (hz < 50 || COUNTS_PER_SEC % hz != 0) {
		aprint_error("Cannot get %d Hz clock; using 100 Hz\n", hz);
		hz = 100;
	}
	if (stathz != 0) {
		aprint_error("Cannot get %d Hz statclock\n", stathz);
		stathz = 0;
	}
	if (profhz != 0) {
		aprint_error("Cannot get %d Hz profclock\n", profhz);
		profhz = 0;
	}
	aprint_normal("clock: hz=%d stathz=%d profhz=%d\n", hz, stathz, profhz);

	// Establishing the handler enables the source, so interrupts stay off until the timer and
	// counts_per_hz agree on the new period.
	const uint32_t s = hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, HW_PSR_I | HW_PSR_F);
	clock_ih = i80321_intr_establish(ICU_IRQ_TMR0, IPL_CLOCK, clockhandler, nullptr);
	if (clock_ih == nullptr ||
	    (i80321_initclocks_hook != nullptr && (*i80321_initclocks_hook)() != 0))
		panic("cpu_initclocks: unable to register timer interrupt");
	tmr_write(TMR_TMR0, 0);
	tmr_write(TMR_TISR, TISR_TMR0);
	counts_per_hz = COUNTS_PER_SEC / (uint32_t)hz;
	tmr_write(TMR_TRR0, counts_per_hz);
	tmr_write(TMR_TCR0, counts_per_hz);
	tmr_write(TMR_TMR0, TMRx_ENABLE | TMRx_RELOAD);
	hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, s);

	tmr_write(TMR_TRR1, 0xffffffff);
	tmr_write(TMR_TCR1, 0xffffffff);
	tmr_write(TMR_TMR1, TMRx_ENABLE | TMRx_RELOAD);
	tmr_write(TMR_TRR1, 0xffffffff);
	tc_init(&tmr1_tc);
}

void
setstatclockrate(int rate)
{
	// The statistics run from the tick.
}

// Safe at any level and with interrupts off: it reads only the timer.
void
delay(unsigned int n)
{
	uint32_t last = tmr_read(TMR_TCR0);
	if (n == 0)
		return;
	uint32_t usecs = 0, counts = 0;
	while (n > usecs) {
		// With a period of 2000000, going from 100 to 1999900 means 100 + 2000000 - 1999900 = 200
		// counts. Only one reload can be recognised between samples.
		const uint32_t cur = tmr_read(TMR_TCR0);
		// The counter counts down; a larger value means it reloaded.
		if (cur > last)
			counts += last + counts_per_hz - cur;
		else
			counts += last - cur;
		// The remainder is carried over: 450 counts add 2 microseconds and leave 50 for the next
		// pass.
		if (counts >= COUNTS_PER_USEC) {
			usecs += counts / COUNTS_PER_USEC;
			counts %= COUNTS_PER_USEC;
		}
		last = cur;
	}
}
