// The IQ80310-family boards' clock: a 33 MHz up-counter in the board
// logic that starts again from 0 after its preload value, read by bytes
// of six count bits, interrupting at each wrap on board IRQ 0.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/atomic.h"
#include "sys/bus.h"
#include "sys/hw.h"
#include "sys/timetc.h"
#include "sys/timevar.h"
#include "arch/arm/include/intr.h"
#include "arch/brimos/iopobio/obiovar.h"
#include "arch/brimos/iq80310/iq80310var.h"

uint32_t counts_per_hz;
uint32_t iq80310_base;
unsigned int snakefreq;

namespace {

void *clock_ih;

inline uint8_t
rd(bus_addr_t a)
{
	return bus_space_read_1(&obio_bs_tag, a, 0);
}

inline void
wr(bus_addr_t a, uint8_t v)
{
	bus_space_write_1(&obio_bs_tag, a, 0, v);
}

// Count bits n to n+4 are byte bits 0-4, count bit n+5 byte bit 6.
inline uint32_t
chunk(uint8_t b)
{
	return (uint32_t)(b & 0x1f) | ((uint32_t)(b & 0x40) >> 1);
}

inline void
ctl_clear(uint8_t bits)
{
	wr(IQ80310_TIMER_CTL, (uint8_t)(rd(IQ80310_TIMER_CTL) & ~bits));
}

inline void
ctl_set(uint8_t bits)
{
	wr(IQ80310_TIMER_CTL, (uint8_t)(rd(IQ80310_TIMER_CTL) | bits));
}

void
preload_write(uint32_t v)
{
	wr(IQ80310_TIMER_LA0, (uint8_t)(v & 0xff));
	wr(IQ80310_TIMER_LA1, (uint8_t)((v >> 8) & 0xff));
	wr(IQ80310_TIMER_LA2, (uint8_t)((v >> 16) & 0x3f));
}

u_int
iq80310_get_timecount(struct timecounter *)
{
	const uint32_t s = hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, HW_PSR_I | HW_PSR_F);
	const uint32_t base = iq80310_base;
	const uint32_t count = iq80310_counter_read();
	hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, s & (HW_PSR_I | HW_PSR_F));
	return base + count;
}

struct timecounter iq80310_timecounter = {
	.tc_get_timecount = iq80310_get_timecount,
	.tc_poll_pps = nullptr,
	.tc_counter_mask = 0xffffffff,
	.tc_frequency = IQ80310_COUNTER_HZ,
	.tc_name = "iq80310",
	.tc_quality = 100,
	.tc_priv = nullptr,
	.tc_next = nullptr,
};

} // namespace

// The low byte may read 0 while the counter carries into the next; the
// read waits until it has moved on.
uint32_t
iq80310_counter_read(void)
{
	uint8_t b0;
	while ((b0 = rd(IQ80310_TIMER_LA0)) == 0)
		continue;
	const uint8_t b1 = rd(IQ80310_TIMER_LA1);
	const uint8_t b2 = rd(IQ80310_TIMER_LA2);
	const uint8_t b3 = rd(IQ80310_TIMER_LA3);
	return chunk(b0) | (chunk(b1) << 6) | (chunk(b2) << 12) | ((uint32_t)(b3 & 0xf) << 18);
}

void
iq80310_calibrate_delay(void)
{
	counts_per_hz = IQ80310_COUNTER_HZ / 100;
	ctl_clear(TIMER_CTL_INTR);
	ctl_clear(TIMER_CTL_ENABLE);
	preload_write(counts_per_hz);
	ctl_set(TIMER_CTL_ENABLE);
}

int
clockhandler(void *frame)
{
	// The interrupt is acknowledged by its enable going off and on.
	ctl_clear(TIMER_CTL_INTR);
	ctl_set(TIMER_CTL_INTR);
	atomic_add_int(&iq80310_base, counts_per_hz);
	hardclock((struct clockframe *)frame);
	if (iq80310_board.snake && (snakefreq++ & 15) == 0)
		iq80310_7seg_snake();
	return 1;
}

void
cpu_initclocks(void)
{
	if (hz < 50 || IQ80310_COUNTER_HZ % hz != 0) {
		printf("Cannot get %d Hz clock; using 100 Hz\n", hz);
		hz = 100;
	}
	if (stathz != 0)
		printf("Cannot get %d Hz statclock\n", stathz);
	stathz = 0;
	if (profhz != 0)
		printf("Cannot get %d Hz profclock\n", profhz);
	profhz = 0;
	printf("clock: hz=%d stathz=%d profhz=%d\n", hz, stathz, profhz);

	clock_ih = iq80310_intr_establish(XINT3_IRQ_TIMER, IPL_CLOCK, clockhandler, nullptr);
	if (clock_ih == nullptr)
		panic("cpu_initclocks: unable to register timer interrupt");

	const uint32_t s = hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, HW_PSR_I | HW_PSR_F);
	ctl_clear(TIMER_CTL_ENABLE);
	counts_per_hz = IQ80310_COUNTER_HZ / (uint32_t)hz;
	KDASSERT((counts_per_hz & iq80310_board.counter_mask) == counts_per_hz);
	preload_write(counts_per_hz);
	ctl_set(TIMER_CTL_INTR);
	ctl_set(TIMER_CTL_ENABLE);
	hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, s & (HW_PSR_I | HW_PSR_F));

	tc_init(&iq80310_timecounter);
}

void
setstatclockrate(int)
{
}

// Wraps are counted from the period: fewer than one period passes
// between two reads.
void
delay(u_int us)
{
	uint32_t last = iq80310_counter_read();
	if (us == 0)
		return;
	uint32_t ticks = 0, usecs = 0;
	for (;;) {
		const uint32_t cur = iq80310_counter_read();
		if (cur < last)
			ticks += counts_per_hz - last + cur;
		else
			ticks += cur - last;
		if (ticks > 32) {
			usecs += ticks / 33;
			ticks %= 33;
		}
		if (usecs >= us)
			return;
		last = cur;
	}
}
