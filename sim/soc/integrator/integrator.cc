/*
 * Models the board's core module, system controller, interrupt controller, three timers and
 * real-time clock as separate bus devices. Each takes 32-bit accesses only and returns false for
 * an offset it does not decode. attach() creates them and joins the timer outputs to the interrupt
 * controller's inputs. From then on a timer's expiry travels through its irq callback to
 * Intc::set_line, which records the level and calls update(). Timers and the clock keep a start
 * time rather than a running count, and derive their values from the machine's virtual time.
 */
#include "sim/soc/integrator/integrator.h"

#include <cstdio>

#include "sys/hw.h"

namespace sim::integrator {

bool
CoreModule::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (width != 4)
		return false;
	switch (off) {
	case 0x00: *val = id; return true;
	case 0x04: *val = proc; return true;
	case 0x08: *val = osc; return true;
	case 0x0c: *val = ctrl; return true;
	case 0x10: *val = stat; return true;
	case 0x14: *val = lock; return true;
	case 0x18: *val = 0; return true;	// local-bus cycle count
	case 0x1c: *val = 0; return true;	// auxiliary oscillator
	case 0x20: *val = sdram; return true;
	case 0x24: *val = init; return true;
	}
	return false;
}

bool
CoreModule::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (width != 4)
		return false;
	switch (off) {
	case 0x08: osc = val; return true;
	case 0x0c: ctrl = val; return true;
	case 0x14: lock = val; return true;
	case 0x24: init = val; return true;
	}
	return false;
}

bool
SysCtl::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (width != 4)
		return false;
	switch (off) {
	case 0x00: *val = id; return true;
	case 0x04: *val = osc; return true;
	case 0x08: *val = ctrls; return true;
	case 0x0c: *val = ctrlc; return true;
	case 0x10: *val = dec; return true;
	case 0x14: *val = arb; return true;
	case 0x18: *val = pci; return true;
	case 0x1c: *val = lock; return true;
	case 0x20: case 0x24: *val = 0; return true;	// local-bus fault address, status
	}
	return false;
}

bool
SysCtl::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (width != 4)
		return false;
	switch (off) {
	case 0x04: osc = val; return true;
	case 0x08:
		// The reset bit is a request and is not kept, so it reads back as 0.
		ctrls = val & ~1u;
		if (val & 1) {
			resets++;
			fprintf(stderr, "integrator: reset by the system controller\n");
			// The board resets at the next delivery point, as a
			// reset line would.
			m_.clock.schedule_in(1000, [] { hw_reset(HW_RESET_WARM); });
		}
		return true;
	case 0x0c: ctrlc = val; return true;
	case 0x14: arb = val; return true;
	case 0x18: pci = val; return true;
	case 0x1c: lock = val; return true;
	}
	return false;
}

// Takes a level, not an edge: the bit stays in raw until the source lowers its line. Numbers from
// NIRQ up are ignored.
void
Intc::set_line(unsigned n, bool level)
{
	if (n >= NIRQ)
		return;
	if (level)
		raw |= 1u << n;
	else
		raw &= ~(1u << n);
	update();
}

bool
Intc::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (width != 4)
		return false;
	switch (off) {
	case 0x00: *val = raw & enable; return true;	// IRQ status
	case 0x04: *val = raw; return true;		// raw status
	case 0x08: *val = enable; return true;
	case 0x10: *val = soft; return true;
	case 0x20: *val = raw & fiq_enable; return true;
	case 0x24: *val = raw; return true;
	case 0x28: *val = fiq_enable; return true;
	}
	return false;
}

bool
Intc::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (width != 4)
		return false;
	// Keeps enable bits for lines that do not exist from being set; clearing needs no such mask.
	const uint32_t valid = (1u << NIRQ) - 1;
	switch (off) {
	case 0x08: enable |= val & valid; enable_writes++; update(); return true;
	case 0x0c: enable &= ~val; enable_writes++; update(); return true;
	case 0x10: soft |= val; return true;
	case 0x14: soft &= ~val; return true;
	case 0x28: fiq_enable |= val & valid; return true;
	case 0x2c: fiq_enable &= ~val; return true;
	}
	return false;
}

Timers::~Timers()
{
	// A pending event would call back into a timer that is gone.
	for (auto &x : t)
		if (x.event != 0)
			m_.clock.cancel(x.event);
}

uint64_t
Timers::hz(const Timer &x) const
{
	// Control bits 2-3 choose the prescaler: 0x84 runs at a sixteenth of the input rate, 0x88 at a
	// 256th. The values 0 and 3 leave it undivided.
	switch ((x.ctrl >> 2) & 3) {
	case 1: return TIMER_INPUT_HZ / 16;
	case 2: return TIMER_INPUT_HZ / 256;
	default: return TIMER_INPUT_HZ;
	}
}

uint32_t
Timers::value(const Timer &x) const
{
	if (!(x.ctrl & 0x80))
		return x.load;
	// Nanoseconds times hertz outgrows 64 bits on long runs, at 1 MHz after about five hours,
	// hence the 128-bit product.
	const uint64_t counts = (uint64_t)((unsigned __int128)(m_.clock.now() - x.start) * hz(x) /
	    1000000000u);
	// Periodic mode goes through load + 1 values: with load 4 it reads 4, 3, 2, 1, 0 and then 4
	// again.
	if (x.ctrl & 0x40)
		return x.load - (uint32_t)(counts % ((uint64_t)x.load + 1));
	if (counts <= x.load)
		return x.load - (uint32_t)counts;
	// Free-running mode passes zero once and then wraps through the full 16 bits, so count load +
	// 1 reads 0xffff.
	return 0xffff - (uint32_t)((counts - x.load - 1) % 0x10000);
}

// The next reload after the count reaches 0, from the last load. The line
// rises with the reload rather than on the zero itself: our handlers run in
// no virtual time, and one that read the zero a real core's interrupt entry
// would already have passed would count the whole period as elapsed.
void
Timers::arm(unsigned n)
{
	Timer &x = t[n];
	// At most one event is pending per timer; every rearm drops the former one first.
	if (x.event != 0)
		m_.clock.cancel(x.event);
	x.event = 0;
	if (!(x.ctrl & 0x80))
		return;
	const uint64_t counts = (uint64_t)((unsigned __int128)(m_.clock.now() - x.start) * hz(x) /
	    1000000000u);
	// Zeros fall at count load, then every period after; each reload one count later.
	const uint64_t period = (x.ctrl & 0x40) ? (uint64_t)x.load + 1 : 0x10000;
	uint64_t next = (uint64_t)x.load + 1;
	// Skips to the first reload strictly after the present count. With load 9 in periodic mode and
	// 25 counts gone, next goes from 10 to 30. At exactly 10 it becomes 20, so rearming from
	// expire() does not book the same reload twice.
	if (counts >= next)
		next += ((counts - next) / period + 1) * period;
	// Rounded up to a whole nanosecond: rounded down, the event could run while the count is still
	// one short, and arm() would book the same reload again.
	const uint64_t at = x.start +
	    (uint64_t)(((unsigned __int128)next * 1000000000u + hz(x) - 1) / hz(x));
	x.event = m_.clock.schedule(at, [this, n] {
		t[n].event = 0;
		expire(n);
	});
}

void
Timers::expire(unsigned n)
{
	Timer &x = t[n];
	x.expiries++;
	// The line is raised once and held until the driver writes the clear register. Further
	// expiries are counted and rearmed but do not raise it again.
	if (!x.asserted) {
		x.asserted = true;
		if (irq[n])
			irq[n](true);
	}
	arm(n);
}

bool
Timers::read(uint32_t off, uint32_t width, uint32_t *val)
{
	// Each timer has its own 0x100 bytes, so 0x104 is the value of timer 1.
	const unsigned n = off >> 8;
	if (width != 4 || n >= 3)
		return false;
	Timer &x = t[n];
	switch (off & 0xff) {
	case 0x00: *val = x.load; return true;
	case 0x04: *val = value(x); return true;
	case 0x08: *val = x.ctrl; return true;
	}
	return false;
}

bool
Timers::write(uint32_t off, uint32_t width, uint32_t val)
{
	const unsigned n = off >> 8;
	if (width != 4 || n >= 3)
		return false;
	Timer &x = t[n];
	switch (off & 0xff) {
	case 0x00:
		// The counter is 16 bits wide, and a load restarts it from the new value.
		x.load = val & 0xffff;
		x.start = m_.clock.now();
		arm(n);
		return true;
	case 0x08:
		// Only a change of the enable bit restarts the count. Rewriting the control word with the
		// same enable bit leaves the start time as it was.
		if ((x.ctrl ^ val) & 0x80)
			x.start = m_.clock.now();
		// Keeps enable, periodic mode and the prescaler bits; all others read back as 0.
		x.ctrl = val & 0xcc;
		arm(n);
		return true;
	case 0x0c:
		if (x.asserted) {
			x.asserted = false;
			if (irq[n])
				irq[n](false);
		}
		return true;
	}
	return false;
}

uint32_t
Rtc::now_seconds() const
{
	// Whole seconds since the last load are added to the loaded value; the sum wraps at 32 bits.
	return (uint32_t)(base_ + (m_.clock.now() - loaded_at_) / 1000000000u);
}

bool
Rtc::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (width != 4)
		return false;
	switch (off) {
	case 0x00: *val = now_seconds(); return true;
	case 0x04: *val = match; return true;
	case 0x08: *val = stat; return true;
	case 0x0c: *val = now_seconds(); return true;
	case 0x10: *val = cr; return true;
	}
	// The identification registers: a PL030.
	static const uint8_t ids[8] = {0x30, 0x10, 0x04, 0x00, 0x0d, 0xf0, 0x05, 0xb1};
	// One table byte per 32-bit register, so 0xfe4 yields the second entry and 0xffc the eighth
	// and last.
	if (off >= 0xfe0 && off <= 0xffc) {
		*val = ids[(off - 0xfe0) / 4];
		return true;
	}
	return false;
}

bool
Rtc::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (width != 4)
		return false;
	switch (off) {
	case 0x04: match = val; return true;
	case 0x08: stat = 0; return true;	// end of interrupt
	case 0x0c:
		// The value and the moment it was loaded belong together: without the new moment, time
		// before the load would be counted again.
		base_ = val;
		loaded_at_ = m_.clock.now();
		fprintf(stderr, "integrator: clock loaded with %u\n", val);
		return true;
	case 0x10: cr = val & 1; return true;
	}
	return false;
}

Bus
attach(Machine &m, uint64_t rtc_seconds)
{
	Bus b;
	b.cm = m.add_device<CoreModule>(CM_BASE, 0x200);
	b.sc = m.add_device<SysCtl>(SC_BASE, 0x28, m);
	b.timers = m.add_device<Timers>(TMR_BASE, 0x210, m);
	b.ic = m.add_device<Intc>(IC_BASE, 0x100, m);
	b.rtc = m.add_device<Rtc>(RTC_BASE, 0x1000, m, rtc_seconds);
	// The three timers take consecutive interrupt lines from IRQ_TIMER0 up. Both devices must
	// exist by now.
	for (unsigned i = 0; i < 3; i++)
		b.timers->irq[i] = b.ic->line(IRQ_TIMER0 + i);
	return b;
}

} // namespace sim::integrator
