/*
 * Models the SoC's units as register windows whose side effects follow the machine's clock. A bus
 * access lands in a unit's read or write, which returns false for a width or offset it does not
 * take. Timer expiries and UART outputs end in the interrupt controller, whose update() recomputes
 * the core's IRQ line after each change. A running timer stores no live count: it derives one from
 * the machine clock and PCLK, and PCLK from the clock block's words.
 */
#include "sim/soc/s3c2800/s3c2800.h"

#include <cstdio>
#include <string>

#include "sys/hw.h"

namespace sim::s3c2800 {

namespace {

uint64_t
ticks_at(uint64_t t, uint64_t hz)
{
	return (uint64_t)((unsigned __int128)t * hz / 1000000000u);
}

// Rounds up where ticks_at rounds down, so an event set for this time finds tick n reached. At 3
// Hz tick 1 gives 333333334 ns; one less would still read as tick 0.
uint64_t
time_of_tick(uint64_t n, uint64_t hz)
{
	return (uint64_t)(((unsigned __int128)n * 1000000000u + hz - 1) / hz);
}

} // namespace

// ---- interrupt controller

void
Intc::pulse(unsigned n)
{
	srcpnd |= 1u << n;
	update();
}

// Dropping a level leaves its SRCPND bit latched until software clears it.
void
Intc::set_level(unsigned n, bool level)
{
	if (level)
		levels |= 1u << n;
	else
		levels &= ~(1u << n);
	update();
}

void
Intc::update()
{
	// Runs after a write-1-to-clear too, so a source whose level is still high latches again at
	// once.
	srcpnd |= levels;
	soc.m.set_irq(irqpnd() != 0);
}

bool
Intc::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (width != 4)
		return false;
	switch (off) {
	case 0x00: *val = srcpnd; return true;
	case 0x04: *val = intmod; return true;
	case 0x08: *val = intmsk; return true;
	case 0x0c: *val = irqpnd(); return true;
	case 0x10: *val = priority; return true;
	default: return false;
	}
}

bool
Intc::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (width != 4)
		return false;
	switch (off) {
	case 0x00: srcpnd &= ~val; srcpnd_clears.push_back(val); break;
	case 0x04: intmod = val; break;
	case 0x08: intmsk = val; intmsk_writes++; break;
	case 0x10: priority = val; break;
	default: return false;	// IRQPND is read-only
	}
	update();
	return true;
}

// ---- clock block

bool
Clk::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (width != 4 || off % 4 != 0 || off >= CLK_SIZE)
		return false;
	*val = r[off / 4];
	return true;
}

bool
Clk::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (width != 4 || off % 4 != 0 || off >= CLK_SIZE)
		return false;
	if (off == 0x10) {
		if (val & 1) {
			resets++;
			if (!ignore_reset)
				hw_reset(HW_RESET_WARM);
		}
		// Returns before the store: the reset bit never stays in r.
		return true;
	}
	r[off / 4] = val;
	return true;
}

// ---- GPIO

namespace {

constexpr uint32_t PROGRESS = 0x1c, SWITCHES = 0x40;

} // namespace

bool
Gpio::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if ((width != 1 && width != 2 && width != 4) || off % width != 0 || off + width > GPIO_SIZE)
		return false;
	uint32_t v = 0;
	for (uint32_t i = 0; i < width; i++) {
		uint8_t x = b[off + i];
		// Switch bits are active low and replace the stored ones: with switches_down 0x20, bits 5
		// and 7 read as 0x80.
		if (off + i == SWITCHES)
			x = (uint8_t)((x & ~0xa0u) | (~switches_down & 0xa0u));
		v |= (uint32_t)x << (8 * i);
	}
	*val = v;
	return true;
}

bool
Gpio::write(uint32_t off, uint32_t width, uint32_t val)
{
	if ((width != 1 && width != 2 && width != 4) || off % width != 0 || off + width > GPIO_SIZE)
		return false;
	for (uint32_t i = 0; i < width; i++) {
		const uint32_t at = off + i;
		const uint8_t before = b[at];
		b[at] = (uint8_t)(val >> (8 * i));
		// The first write is recorded even if it changes nothing; later ones only when the low
		// three bits differ, so rewriting 3 over 3 adds no entry.
		if (at == PROGRESS && (progress.empty() || ((before ^ b[at]) & 7) != 0)) {
			progress.push_back(b[at] & 7);
			if (on_progress)
				on_progress(b[at] & 7);
		}
	}
	return true;
}

// ---- timers

const char *
Timer::name() const
{
	static const char *const names[] = {"s3c2800-timer0", "s3c2800-timer1", "s3c2800-timer2"};
	return names[n];
}

uint64_t
Timer::tick_hz() const
{
	// With the boot clocks PCLK is 50 MHz; a prescaler field of 24 gives 50000000 / 32 / 25 =
	// 62500 Hz.
	return soc.pclk() / 32 / ((dat >> 16) + 1);
}

uint64_t
Timer::ticks() const
{
	return ticks_at(soc.m.clock.now(), tick_hz());
}

uint32_t
Timer::count() const
{
	const uint32_t top = dat & 0xffff;
	if (!running)
		return top;
	const uint64_t el = ticks() - start_tick;
	// A period is top + 1 ticks, 0 included: with top 9 and 12 ticks elapsed, 12 % 10 = 2 and the
	// count is 7.
	return top - (uint32_t)(el % ((uint64_t)top + 1));
}

void
Timer::schedule()
{
	if (event != 0)
		soc.m.clock.cancel(event);
	event = 0;
	const uint64_t hz = tick_hz();
	if (!running || hz == 0)
		return;
	const uint64_t at = start_tick + (uint64_t)(dat & 0xffff) + 1;
	event = soc.m.clock.schedule(time_of_tick(at, hz), [this] { expire(); });
}

void
Timer::expire()
{
	// The event has fired, so its handle is dropped before schedule() could try to cancel it.
	event = 0;
	expiries++;
	if (n < 2)
		soc.intc.pulse(IRQ_TIMER0 + n);
	if (!(con & 2)) {
		running = false;
		return;
	}
	// Advances by exactly one period instead of restarting from the current time, so rounding in
	// event times does not add up.
	start_tick += (uint64_t)(dat & 0xffff) + 1;
	schedule();
}

void
Timer::count_read()
{
	// The streak grows only if no other bus access came between two count reads. From the third
	// on, an event 1000 ns ahead is kept pending, one at a time, and spin_wait is set.
	streak = soc.m.bus.accesses == seen_access + 1 ? streak + 1 : 1;
	seen_access = soc.m.bus.accesses;
	if (streak < 3 || !running)
		return;
	if (nudge == 0)
		nudge = soc.m.clock.schedule_in(1000, [this] { nudge = 0; });
	soc.m.spin_wait = true;
}

bool
Timer::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (width != 4)
		return false;
	switch (off) {
	case 0x0: *val = con; return true;
	case 0x4: *val = dat; return true;
	case 0x8: *val = count(); count_read(); return true;
	default: return false;
	}
}

bool
Timer::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (width != 4)
		return false;
	switch (off) {
	case 0x0:
		con = val & 0xff;
		running = (con & 1) != 0;
		if (running)
			start_tick = ticks();
		schedule();
		return true;
	case 0x4:
		dat = val;
		// Must follow the store to dat: ticks() uses the new prescaler, and a start_tick counted
		// at the old rate would not compare with later ticks.
		if (running)
			start_tick = ticks();
		schedule();
		return true;
	default: return false;	// the count is read-only
	}
}

// ---- the SoC

Soc::Soc(Machine &mach) : m(mach)
{
	for (s3c24x0::Uart *u : uarts) {
		u->pclk = [this] { return pclk(); };
		const unsigned unit = u->unit;
		// Receive, transmit and error: sources of their own.
		u->irq = [this, unit](unsigned kind, bool level) {
			// Indexed by kind, then offset by unit: transmit (1) on UART 1 is source 21 + 1 = 22.
			static const unsigned base[3] = {IRQ_RXD0, IRQ_TXD0, IRQ_ERR0};
			intc.set_level(base[kind] + unit, level);
		};
	}
}

uint64_t
Soc::fclk() const
{
	const uint32_t pll = clk.r[0];
	const uint64_t mdiv = (pll >> 12) & 0xff, pdiv = (pll >> 4) & 0x3f, sdiv = pll & 3;
	// 48000000 is 8 * XTAL_HZ, so this is (MDIV + 8) * 6 MHz over (PDIV + 2) << SDIV. At boot: 100
	// * 6 MHz / 3 = 200 MHz.
	return (mdiv * XTAL_HZ + 48000000u) / ((pdiv + 2) << sdiv);
}

uint64_t
Soc::pclk() const
{
	uint64_t f = fclk();
	if (clk.r[1] & (1u << 11))
		f /= 2;
	if (clk.r[1] & (1u << 12))
		f /= 2;
	return f;
}

void
Soc::attach()
{
	m.bus.attach(CLK_BASE, CLK_SIZE, &clk);
	m.bus.attach(MEMCTL_BASE, MEMCTL_SIZE, &memctl);
	m.bus.attach(INTC_BASE, INTC_SIZE, &intc);
	m.bus.attach(GPIO_BASE, GPIO_SIZE, &gpio);
	for (unsigned i = 0; i < 3; i++)
		m.bus.attach(TIMER_BASE + i * TIMER_STRIDE, TIMER_SIZE, timers[i]);
	for (unsigned i = 0; i < 2; i++)
		m.bus.attach(UART_BASE + i * UART_STRIDE, UART_SIZE, uarts[i]);
}

} // namespace sim::s3c2800
