// The BECC's clock: timer A counts down from its preload at 33.3 MHz and
// reloads, interrupting on source 1 at each reload; the time counter is
// the completed ticks' counts plus the current tick's.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/atomic.h"
#include "sys/hw.h"
#include "sys/timetc.h"
#include "sys/timevar.h"
#include "arch/arm/include/intr.h"
#include "arch/arm/becc/beccvar.h"

uint32_t counts_per_hz;
uint32_t becc_base;
void (*becc_hardclock_hook)(void);

namespace {

void *clock_ih;

u_int
becc_get_timecount(struct timecounter *)
{
	const uint32_t s = hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, HW_PSR_I | HW_PSR_F);
	const uint32_t count = becc_read(BECC_TCVRA);
	const uint32_t base = becc_base;
	hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, s & (HW_PSR_I | HW_PSR_F));
	return base - count;
}

struct timecounter becc_timecounter = {
	.tc_get_timecount = becc_get_timecount,
	.tc_poll_pps = nullptr,
	.tc_counter_mask = 0xffffffff,
	.tc_frequency = BECC_TIMER_HZ,
	.tc_name = "becc",
	.tc_quality = 100,
	.tc_priv = nullptr,
	.tc_next = nullptr,
};

} // namespace

// Before the clock interrupt exists: timer A at 100 Hz for delay().
void
becc_calibrate_delay(void)
{
	counts_per_hz = BECC_TIMER_HZ / 100;
	becc_write(BECC_TSCRA, TSCRx_TIF);
	becc_write(BECC_TSCRB, TSCRx_TIF);
	becc_write(BECC_TPRA, counts_per_hz - 1);
	becc_write(BECC_TSCRA, TSCRx_TE | TSCRx_CM);
}

int
clockhandler(void *frame)
{
	becc_write(BECC_TSCRA, TSCRx_TIF | TSCRx_TE | TSCRx_CM);
	hardclock((struct clockframe *)frame);
	atomic_add_int(&becc_base, counts_per_hz);
	if (becc_hardclock_hook != nullptr)
		(*becc_hardclock_hook)();
	return 1;
}

void
cpu_initclocks(void)
{
	if (stathz != 0)
		printf("Cannot get %d Hz statclock\n", stathz);
	stathz = 0;
	if (profhz != 0)
		printf("Cannot get %d Hz profclock\n", profhz);
	profhz = 0;
	aprint_normal("clock: hz=%d stathz=%d profhz=%d\n", hz, stathz, profhz);

	const uint32_t s = hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, HW_PSR_I | HW_PSR_F);
	clock_ih = becc_intr_establish(ICU_TIMERA, IPL_CLOCK, clockhandler, nullptr);
	if (clock_ih == nullptr)
		panic("cpu_initclocks: unable to register timer interrupt");
	becc_write(BECC_TSCRA, TSCRx_TIF);
	counts_per_hz = BECC_TIMER_HZ / (uint32_t)hz;
	becc_write(BECC_TPRA, counts_per_hz - 1);
	becc_write(BECC_TSCRA, TSCRx_TE | TSCRx_CM);
	hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, s & (HW_PSR_I | HW_PSR_F));

	tc_init(&becc_timecounter);
}

void
setstatclockrate(int)
{
}

// 34 counts to the microsecond, rounded up; fewer than one period passes
// between two reads, so a reload is seen as the count going up.
void
delay(u_int us)
{
	if (us == 0)
		return;
	uint32_t last = becc_read(BECC_TCVRA);
	uint32_t counts = 0, usecs = 0;
	for (;;) {
		const uint32_t now = becc_read(BECC_TCVRA);
		if (last < now)
			counts += last + counts_per_hz - now;
		else
			counts += last - now;
		last = now;
		if (counts > 33) {
			usecs += counts / 34;
			counts %= 34;
		}
		if (usecs >= us)
			return;
	}
}
