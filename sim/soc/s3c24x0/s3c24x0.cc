/*
 * Models the chip's shared blocks: interrupts, GPIO, timers, watchdog, UARTs, clocks, DMA and SPI.
 * Soc's constructor wires the UARTs to the clock tree and interrupt controller, and attach() puts
 * the blocks on the bus. Timed behaviour runs as events on the machine's clock, whose ids are kept
 * so they can be cancelled; 0 means none. Interrupt requests from these blocks end in
 * Intc::update(), which drives the core's IRQ line.
 */
#include "sim/soc/s3c24x0/s3c24x0.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/boards/boards.h"
#include "sim/machine/mirror.h"
#include "sys/hw.h"

namespace sim::s3c24x0 {

namespace {

// Rounds down. The product needs 128 bits: at 50 MHz, 64 bits would overflow after about 369
// seconds of virtual time.
uint64_t
ticks_at(uint64_t t, uint64_t hz)
{
	return (uint64_t)((unsigned __int128)t * hz / 1000000000u);
}

// Rounds up, so that ticks_at() of the result has reached tick n. At 3 Hz tick 1 falls at
// 333333334 ns; one nanosecond less would still count as tick 0. hz must not be 0.
uint64_t
time_of_tick(uint64_t n, uint64_t hz)
{
	return (uint64_t)(((unsigned __int128)n * 1000000000u + hz - 1) / hz);
}

// The sub-sources of each group's main source, by sub-source number.
constexpr unsigned kSubMain[11] = {IRQ_UART0, IRQ_UART0, IRQ_UART0, IRQ_UART1, IRQ_UART1,
	IRQ_UART1, IRQ_UART2, IRQ_UART2, IRQ_UART2, IRQ_ADC, IRQ_ADC};

} // namespace

// ---- interrupt controller

void
Intc::pulse(unsigned n)
{
	// Latched with no level behind it, so one write to SRCPND clears it for good.
	srcpnd |= 1u << n;
	update();
}

void
Intc::set_level(unsigned n, bool level)
{
	// A raised level is remembered and latched again on each update(), so clearing SRCPND does not
	// hold until the device drops it.
	if (level)
		levels |= 1u << n;
	else
		levels &= ~(1u << n);
	update();
}

void
Intc::set_sub(unsigned n, bool level)
{
	if (level)
		sublevels |= 1u << n;
	else
		sublevels &= ~(1u << n);
	update();
}

void
Intc::update()
{
	// The order carries a request through in one pass: sub-source levels, their main sources,
	// direct levels, then the one source shown in INTPND.
	subsrcpnd |= sublevels;
	for (unsigned i = 0; i < 11; i++)
		if (subsrcpnd & ~intsubmsk & (1u << i))
			srcpnd |= 1u << kSubMain[i];
	srcpnd |= levels;
	// Sources set in INTMOD are kept out of the IRQ path.
	const uint32_t ready = srcpnd & ~intmsk & ~intmod;
	// A source masked before the core took it is no longer requesting.
	if ((intpnd & ready) == 0)
		intpnd = 0;
	// One source is shown at a time, the lowest-numbered ready one: ready 0x4400 gives 0x0400. One
	// that is already shown stays while it remains ready, even if a lower one arrives.
	if (intpnd == 0 && ready != 0)
		intpnd = ready & -ready;
	soc.m.set_irq(intpnd != 0);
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
	case 0x0c: *val = priority; return true;
	case 0x10: *val = intpnd; return true;
	// The bit number of the source shown, so 0x0400 reads as 10; 0 also stands for none.
	case 0x14: *val = intpnd != 0 ? (uint32_t)__builtin_ctz(intpnd) : 0; return true;
	case 0x18: *val = subsrcpnd; return true;
	case 0x1c: *val = intsubmsk; return true;
	default: return false;
	}
}

bool
Intc::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (width != 4)
		return false;
	switch (off) {
	case 0x00: srcpnd &= ~val; break;
	case 0x04: intmod = val; break;
	case 0x08: intmsk = val; intmsk_writes++; break;
	case 0x0c: priority = val & 0x1fffff; break;
	// If the source's SRCPND bit is still set and unmasked, the update() below shows a request
	// again at once. Software therefore clears SRCPND before INTPND.
	case 0x10: intpnd &= ~val; break;
	case 0x18: subsrcpnd &= ~(val & 0x7ff); break;
	case 0x1c: intsubmsk = val & 0x7ff; break;
	default: return false;
	}
	update();
	return true;
}

// ---- plain registers

bool
Regs::read(uint32_t off, uint32_t width, uint32_t *val)
{
	// The bound is the block's own size, which differs between chips for the clock registers.
	if (width != 4 || off % 4 != 0 || off >= size_)
		return false;
	*val = r[off / 4];
	return true;
}

bool
Regs::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (width != 4 || off % 4 != 0 || off >= size_)
		return false;
	r[off / 4] = val;
	writes++;
	return true;
}

// ---- GPIO

namespace {

constexpr uint32_t GPBDAT = 0x14, GPFDAT = 0x54, EINTMASK = 0xa4, EINTPEND = 0xa8;

} // namespace

Gpio::Gpio(Soc &s) : soc(s)
{
	// External interrupts 4 to 23 start masked.
	r[EINTMASK / 4] = 0x00fffff0;
}

void
Gpio::set_input(uint32_t off, unsigned bit, bool high)
{
	// The pair holds the driven bits and their values. read() lays them over the stored register,
	// so software writing the data register does not change a driven pin.
	std::pair<uint32_t, uint32_t> &in = inputs[off];
	in.first |= 1u << bit;
	in.second = high ? in.second | (1u << bit) : in.second & ~(1u << bit);
}

void
Gpio::extint(unsigned n)
{
	if (n < 4) {
		soc.intc.pulse(n);
		return;
	}
	r[EINTPEND / 4] |= 1u << n;
	update();
}

void
Gpio::extint_level(unsigned n, bool high)
{
	if (n < 4 || n > 23)
		return;
	if (high) {
		levels |= 1u << n;
		// The pending bit is latched as the line rises and outlives it; dropping the line only
		// stops it from being set again.
		r[EINTPEND / 4] |= 1u << n;
	} else {
		levels &= ~(1u << n);
	}
	update();
}

void
Gpio::update()
{
	const uint32_t p = r[EINTPEND / 4] & ~r[EINTMASK / 4];
	// Each group keeps its main source raised while one of its lines is pending and unmasked.
	soc.intc.set_level(IRQ_EINT4_7, (p & 0xf0) != 0);
	soc.intc.set_level(IRQ_EINT8_23, (p & 0xffff00) != 0);
}

bool
Gpio::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (width == 1 && off < size) {
		*val = (r[off / 4] >> (8 * (off % 4))) & 0xff;
		return true;
	}
	if (width != 4 || off % 4 != 0 || off >= size)
		return false;
	uint32_t v = r[off / 4];
	// Buttons pull bits 0 and 2 low while held.
	if (off == GPFDAT)
		v = (v & ~0x5u) | (~buttons_held & 0x5u);
	if (auto in = inputs.find(off); in != inputs.end())
		v = (v & ~in->second.first) | in->second.second;
	*val = v;
	return true;
}

bool
Gpio::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (width == 1 && off < size) {
		const unsigned sh = 8 * (off % 4);
		uint32_t &w = r[off / 4];
		w = (w & ~(0xffu << sh)) | ((val & 0xff) << sh);
		if (off == GPBDAT) {
			marks.push_back((uint8_t)val);
			if (on_mark)
				on_mark((uint8_t)val);
		}
		return true;
	}
	if (width != 4 || off % 4 != 0 || off >= size)
		return false;
	if (off == GPBDAT && on_portb)
		on_portb(val);
	switch (off) {
	case EINTPEND:
		// Writing 1 clears a pending bit, except for lines still high, which stay pending.
		r[off / 4] = (r[off / 4] & ~val) | levels;
		update();
		return true;
	case EINTMASK:
		r[off / 4] = val & 0x00fffff0;
		update();
		return true;
	case GPFDAT: {
		const uint8_t before = (uint8_t)((r[off / 4] >> 4) & 0xf);
		r[off / 4] = val;
		const uint8_t now = (uint8_t)((val >> 4) & 0xf);
		// The four bits at 4 to 7 are recorded on change; the first write is recorded whatever its
		// value.
		if (leds.empty() || now != before) {
			leds.push_back(now);
			if (on_led)
				on_led(now);
		}
		return true;
	}
	}
	r[off / 4] = val;
	return true;
}

// ---- PWM timers

uint64_t
Timers::tick_hz(unsigned n) const
{
	// Timers 0 and 1 share the low prescaler, the others the second. With PCLK at 50 MHz,
	// prescaler 15 and mux 0, the rate is 50000000 / 16 / 2 = 1562500 Hz.
	const uint32_t pre = n < 2 ? tcfg0 & 0xff : (tcfg0 >> 8) & 0xff;
	const uint32_t mux = (tcfg1 >> (4 * n)) & 0xf;
	const uint64_t div = mux < 4 ? 2u << mux : 16;
	return soc.pclk() / (pre + 1) / div;
}

uint64_t
Timers::ticks(unsigned n) const
{
	return ticks_at(soc.m.clock.now(), tick_hz(n));
}

// The count falls from loaded to 0 and, reloaded, from the buffer again;
// the reload comes one tick after 0.
uint32_t
Timers::count(unsigned n)
{
	T &x = t[n];
	if (!x.running)
		return x.loaded;
	// With loaded 100 and cntb 49, 100 ticks give 0, tick 101 gives 49 again, tick 150 gives 0 and
	// tick 151 gives 49.
	const uint64_t el = ticks(n) - x.start_tick;
	if (el <= x.loaded)
		return x.loaded - (uint32_t)el;
	if (!x.reload)
		return 0;
	const uint64_t period = (uint64_t)x.cntb + 1;
	return x.cntb - (uint32_t)((el - x.loaded - 1) % period);
}

void
Timers::schedule(unsigned n)
{
	T &x = t[n];
	// Cancelling first keeps one event for each timer, whatever changed its count.
	if (x.event != 0)
		soc.m.clock.cancel(x.event);
	x.event = 0;
	if (!x.running)
		return;
	const uint64_t hz = tick_hz(n);
	if (hz == 0)
		return;
	// Expiry comes one tick after the count reaches 0, matching the reload in count().
	const uint64_t at = x.start_tick + (uint64_t)x.loaded + 1;
	x.event = soc.m.clock.schedule(time_of_tick(at, hz), [this, n] { expire(n); });
}

void
Timers::expire(unsigned n)
{
	T &x = t[n];
	x.event = 0;
	expiries[n]++;
	// n must be 3 or 4, the timers that tcon_write() starts.
	soc.intc.pulse(IRQ_TIMER3 + (n - 3));
	if (!x.reload) {
		x.running = false;
		// count() returns loaded for a stopped timer, so a finished one-shot reads 0.
		x.loaded = 0;
		return;
	}
	// The next period starts from the exact tick at which the last one ended, not from the current
	// time, so rounding does not add up to drift.
	x.start_tick += (uint64_t)x.loaded + 1;
	x.loaded = x.cntb;
	schedule(n);
}

void
Timers::tcon_write(uint32_t v)
{
	struct Bits {
		unsigned n;
		uint32_t start, update, reload;
	};
	static const Bits bits[] = {{3, 0x10000, 0x20000, 0x80000}, {4, 0x100000, 0x200000, 0x400000}};
	tcon = v;
	for (const Bits &b : bits) {
		T &x = t[b.n];
		// Read before reload and loaded change, since count() depends on both. A running timer
		// then continues from this value, so a TCON write meant for one timer does not disturb the
		// other's count.
		const uint32_t cur = count(b.n);
		x.reload = (v & b.reload) != 0;
		if (v & b.update) {
			x.loaded = x.cntb;
			x.running = false;
		} else if (x.running) {
			x.loaded = cur;
		}
		// The update bit loads the buffer and stops the timer, and start is ignored while it is
		// set. Software writes update first, then start without it.
		const bool run = (v & b.start) != 0 && (v & b.update) == 0;
		if (run) {
			x.running = true;
			x.start_tick = ticks(b.n);
		} else if (!(v & b.start)) {
			x.running = false;
		}
		schedule(b.n);
	}
}

void
Timers::count_read()
{
	// The streak grows only when no other bus access came between two count reads, the sign of a
	// loop polling the counter.
	streak = soc.m.bus.accesses == seen_access + 1 ? streak + 1 : 1;
	seen_access = soc.m.bus.accesses;
	if (streak < 3 || !(t[3].running || t[4].running))
		return;
	// The nudge does no work beyond clearing its own id; it keeps an event at most 1000 ns ahead
	// while software spins.
	if (nudge == 0)
		nudge = soc.m.clock.schedule_in(1000, [this] { nudge = 0; });
	soc.m.spin_wait = true;
}

bool
Timers::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (width != 4 || off % 4 != 0 || off >= TIMER_SIZE)
		return false;
	switch (off) {
	case 0x00: *val = tcfg0; return true;
	case 0x04: *val = tcfg1; return true;
	case 0x08: *val = tcon; return true;
	case 0x30: *val = t[3].cntb; return true;
	case 0x34: *val = t[3].cmpb; return true;
	case 0x38: *val = count(3); count_read(); return true;
	case 0x3c: *val = t[4].cntb; return true;
	case 0x40: *val = count(4); count_read(); return true;
	// Offsets 0x0c to 0x2c, the registers of timers 0 to 2, are plain storage.
	default: *val = other[(off - 0x0c) / 4]; return true;
	}
}

bool
Timers::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (width != 4 || off % 4 != 0 || off >= TIMER_SIZE)
		return false;
	switch (off) {
	case 0x00: tcfg0 = val & 0xffffff; return true;
	case 0x04: tcfg1 = val & 0xffffff; return true;
	case 0x08: tcon_write(val & 0x7fff1f); return true;
	case 0x30: t[3].cntb = val & 0xffff; return true;
	case 0x34: t[3].cmpb = val & 0xffff; return true;
	case 0x3c: t[4].cntb = val & 0xffff; return true;
	case 0x38: case 0x40: return false;	// the observation registers
	default: other[(off - 0x0c) / 4] = val; return true;
	}
}

// ---- watchdog

bool
Wdt::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (width != 4)
		return false;
	switch (off) {
	case 0x0: *val = wtcon; return true;
	case 0x4: *val = wtdat; return true;
	case 0x8: *val = wtcnt; return true;
	default: return false;
	}
}

bool
Wdt::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (width != 4)
		return false;
	switch (off) {
	case 0x0:
		wtcon = val & 0xffff;
		// Each WTCON write drops the old deadline, and an enabling one starts again from WTCNT.
		if (event != 0)
			soc.m.clock.cancel(event);
		event = 0;
		// Enabled with its reset: the board resets when the count has
		// run down at PCLK / (prescaler + 1) / (16 << clock select).
		if ((wtcon & 0x21) == 0x21) {
			armed++;
			// WTCON 0x21 at a 50 MHz PCLK gives 3125000 Hz, so a count of 32768 lasts about 10.5
			// ms.
			const uint64_t hz = soc.pclk() / (((wtcon >> 8) & 0xff) + 1) /
			    (16u << ((wtcon >> 3) & 3));
			if (hz != 0 && !ignore)
				event = soc.m.clock.schedule_in(time_of_tick(wtcnt, hz) + 1,
				    [] { hw_reset(HW_RESET_WARM); });
		}
		return true;
	case 0x4: wtdat = val & 0xffff; return true;
	case 0x8: wtcnt = val & 0xffff; return true;
	default: return false;
	}
}

// ---- UARTs

namespace {

enum : uint32_t {
	ULCON = 0x00, UCON = 0x04, UFCON = 0x08, UMCON = 0x0c, UTRSTAT = 0x10, UERSTAT = 0x14,
	UFSTAT = 0x18, UMSTAT = 0x1c, UTXH = 0x20, URXH = 0x24, UBRDIV = 0x28,
	FIFO_LEN = 16,
};

} // namespace

Uart::Uart(Machine &mach, unsigned u, Backend b) : m(mach), unit(u), backend(b)
{
	name_ = "s3c24x0-uart" + std::to_string(u);
	const char *t = board_option("uart-trace");
	trace = t != nullptr && strcmp(t, "1") == 0;
	if (backend == Backend::Console)
		m.console_in_ready = [this] { rx_kick(); };
}

Uart::~Uart()
{
	// The hook and the events below capture this, so they must go before the object does.
	if (backend == Backend::Console)
		m.console_in_ready = nullptr;
	for (uint64_t id : {rx_event, rt_event})
		if (id != 0)
			m.clock.cancel(id);
}

size_t
Uart::rx_trigger() const
{
	// With the FIFO on, the level is 4, 8, 12 or 16 bytes: UFCON 0x21 gives 12. With it off, one
	// byte is enough.
	return (ufcon & 1) ? 4 * (1 + ((ufcon >> 4) & 3)) : 1;
}

void
Uart::rt_arm()
{
	// Each arrival or read restarts the wait, so the timeout means three character times without
	// either while bytes remain.
	if (rt_event != 0)
		m.clock.cancel(rt_event);
	rt_event = 0;
	const uint64_t t = char_time_ns();
	if (rxq.empty() || t == 0)
		return;
	rt_event = m.clock.schedule_in(3 * t, [this] {
		rt_event = 0;
		if (!rxq.empty() && (ucon & 0x80)) {
			rx_timeout = true;
			update();
		}
	});
}

uint64_t
Uart::char_time_ns() const
{
	const uint64_t hz = pclk ? pclk() : 0;
	if (hz == 0)
		return 0;
	// Start, data, stop and parity bits. ULCON 3 gives 10 bits; with UBRDIV 26 and a 50 MHz PCLK
	// that is 10 * 16 * 27 cycles, 86400 ns.
	const unsigned bits = 1 + 5 + (ulcon & 3) + ((ulcon & 4) ? 2 : 1) +
	    ((ulcon & 0x20) ? 1 : 0);
	return (uint64_t)bits * 16 * ((uint64_t)ubrdiv + 1) * 1000000000ull / hz;
}

void
Uart::receive(uint8_t c, uint8_t err)
{
	// The error flags ride in the high byte, so they stay with their character through the queue.
	in.push_back((uint16_t)(c | err << 8));
	rx_kick();
}

void
Uart::rx_kick()
{
	if (backend == Backend::Console) {
		while (!m.console_in.empty()) {
			in.push_back((uint8_t)m.console_in.front());
			m.console_in.pop_front();
		}
	}
	const uint64_t t = char_time_ns();
	// One character is on the line at a time. Without a clock, input or receive mode nothing is
	// scheduled, so changes to these call here again.
	if (rx_running || t == 0 || in.empty() || (ucon & 3) == 0)
		return;
	rx_running = true;
	rx_event = m.clock.schedule_in(t, [this] {
		rx_event = 0;
		rx_arrive();
	});
}

void
Uart::rx_arrive()
{
	rx_running = false;
	if (in.empty())
		return;
	// The typist waits for room.
	const size_t room = (ufcon & 1) ? (size_t)FIFO_LEN : 1;
	// The character stays in the input queue and no new arrival is scheduled; the next URXH read
	// makes room and restarts delivery.
	if (rxq.size() >= room)
		return;
	rxq.push_back(in.front());
	in.pop_front();
	rt_arm();
	update();
	rx_kick();
}

void
Uart::update()
{
	if (rxq.empty())
		rx_timeout = false;
	if (!irq)
		return;
	// Kinds 0, 1 and 2 are receive, transmit and error. Transmission takes no time here, so the
	// transmit request stays up for as long as its mode is on.
	irq(0, (ucon & 3) != 0 && (rxq.size() >= rx_trigger() || rx_timeout));
	irq(1, (ucon & 0xc) != 0);
	irq(2, (ucon & 0x40) != 0 && head_error() != 0);
}

void
Uart::console_idle_poll()
{
	constexpr uint64_t kPollEvery = 256;
	constexpr uint64_t kHopeless = 100000;
	if (!in.empty()) {
		idle_polls = 0;
		return;
	}
	idle_polls++;
	m.console_idle_polled(idle_polls);
	// The host is polled on the first idle poll and then on each 256th after it: 1, 257, 513.
	if (m.console_poll && idle_polls % kPollEvery == 1) {
		m.console_poll();
		if (!m.console_in.empty()) {
			rx_kick();
			idle_polls = 0;
			return;
		}
	}
	// Once input has ended, more than 100000 idle polls in a row count as a wait that nothing will
	// end.
	if (m.console_input_ended && idle_polls > kHopeless && m.on_console_wait_at_end)
		m.on_console_wait_at_end();
}

bool
Uart::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (off >= UART_SIZE)
		return false;
	switch (off) {
	case ULCON: *val = ulcon; return true;
	case UCON: *val = ucon; return true;
	case UFCON: *val = ufcon; return true;
	case UMCON: *val = umcon; return true;
	case UTRSTAT:
		*val = 0x6 | (rxq.empty() ? 0u : 1u);
		if (rxq.empty()) {
			if (backend == Backend::Console)
				console_idle_poll();
			// Spinning is flagged only while an arrival is scheduled, so there is an event that
			// can end the wait.
			if (rx_event != 0)
				m.spin_wait = true;
		}
		return true;
	case UERSTAT:
		*val = head_error();
		return true;
	case UFSTAT: {
		// A full FIFO shows as bit 8 with a count of 0.
		const uint32_t n = (uint32_t)rxq.size();
		*val = n >= FIFO_LEN ? 0x100 : n;
		if (rxq.empty() && backend == Backend::Console)
			console_idle_poll();
		return true;
	}
	case UMSTAT: *val = 1; return true;	// CTS: the far end is ready
	case URXH: {
		uint32_t v = 0;
		if (!rxq.empty()) {
			v = rxq.front() & 0xff;
			rxq.pop_front();
			// A key taken by the receive interrupt is no hopeless wait,
			// though no idle poll saw it on the line.
			idle_polls = 0;
		}
		*val = v;
		// A read ends the timeout condition, restarts the wait for the bytes left and lets a
		// held-back character in.
		rx_timeout = false;
		rt_arm();
		update();
		rx_kick();
		return true;
	}
	case UBRDIV: *val = ubrdiv; return true;
	default: return false;
	}
	(void)width;
}

bool
Uart::write(uint32_t off, uint32_t width, uint32_t val)
{
	(void)width;
	switch (off) {
	case ULCON: ulcon = val & 0x7f; return true;
	case UCON:
		// Compared with the old UCON, so a break counts once when the bit rises, not on each write
		// that keeps it set.
		if ((val & 0x10) && !(ucon & 0x10)) {
			breaks_sent++;
			if (trace)
				fprintf(stderr, "uart%u: break\n", unit);
		}
		ucon = val & 0x7ff;
		update();
		rx_kick();
		return true;
	case UFCON:
		ufcon = val & 0xf7;
		if (val & 2)
			rxq.clear();
		update();
		return true;
	case UMCON: umcon = val & 0x11; return true;
	case UTXH:
		// Bytes written with the transmitter off or during a break are dropped.
		if ((ucon & 0xc) != 0 && !(ucon & 0x10)) {
			const char c = (char)(val & 0xff);
			sent.push_back(c);
			if (backend == Backend::Console) {
				if (m.console_host_out)
					m.console_host_out(c);
				else
					m.console_out.push_back(c);
			}
		}
		return true;
	case UBRDIV:
		ubrdiv = val & 0xffff;
		ubrdiv_writes.push_back(ubrdiv);
		if (trace)
			fprintf(stderr, "uart%u: ubrdiv %u\n", unit, ubrdiv);
		rx_kick();
		return true;
	default: return false;
	}
}

// ---- the SoC

Soc::Soc(Machine &mach, Chip c) : m(mach), chip(c)
{
	// What the chip leaves after reset: the PLL at its reset value, no
	// clock division.
	clk.r[1] = 0x0005c080;
	clk.r[3] = 0x7fff0;
	clk.r[4] = 0x4;
	for (Uart *u : uarts) {
		u->pclk = [this] { return pclk(); };
		// Three sub-sources per unit: UART1's error, kind 2, is 1 * 3 + 2 = 5. u is captured by
		// value because the loop variable changes.
		u->irq = [this, u](unsigned kind, bool level) { intc.set_sub(u->unit * 3 + kind, level); };
	}
	if (chip == Chip::S3C2440) {
		clk.size_ = CLK_SIZE_2440;
		gpio.size = GPIO_SIZE_2440;
	}
}

void
Soc::clocks(uint64_t *fclk, uint64_t *hclk, uint64_t *pclk) const
{
	const uint32_t mpll = clk.r[1];
	// The reset value 0x5c080 gives mdiv 92, pdiv 8 and sdiv 0, so FCLK is 100 / 10 = 10 times
	// XTAL_HZ, or 20 times on the S3C2440.
	const uint64_t mdiv = (mpll >> 12) & 0xff, pdiv = (mpll >> 4) & 0x3f, sdiv = mpll & 3;
	const uint32_t divn = clk.r[5];
	uint64_t f, h;
	if (chip == Chip::S3C2440) {
		f = 2 * ((mdiv + 8) * XTAL_HZ / ((pdiv + 2) << sdiv));
		const uint32_t camdivn = clk.r[6];
		// CLKDIVN picks the HCLK divisor, and two CAMDIVN bits double it from 4 to 8 or from 3 to
		// 6.
		switch ((divn >> 1) & 3) {
		case 0: h = f; break;
		case 1: h = f / 2; break;
		case 2: h = (camdivn & 0x100) ? f / 8 : f / 4; break;
		default: h = (camdivn & 0x200) ? f / 6 : f / 3; break;
		}
	} else {
		f = (mdiv + 8) * XTAL_HZ / ((pdiv + 2) << sdiv);
		h = (divn & 2) ? f / 2 : f;
	}
	*fclk = f;
	*hclk = h;
	*pclk = (divn & 1) ? h / 2 : h;
}

uint64_t
Soc::pclk() const
{
	uint64_t f, h, p;
	clocks(&f, &h, &p);
	return p;
}

// ---- DMA controller (the S3C2440's)

namespace {

constexpr uint32_t DISRC = 0x00, DISRCC = 0x04, DIDST = 0x08, DIDSTC = 0x0c, DCON = 0x10,
	DSTAT = 0x14, DCSRC = 0x18, DCDST = 0x1c, DMASKTRIG = 0x20;

} // namespace

bool
Dmac::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (width != 4 || off % 4 != 0 || off / 0x40 >= 4)
		return false;
	const Ch &c = ch[off / 0x40];
	switch (off % 0x40) {
	case DISRC: *val = c.disrc; return true;
	case DISRCC: *val = c.disrcc; return true;
	case DIDST: *val = c.didst; return true;
	case DIDSTC: *val = c.didstc; return true;
	case DCON: *val = c.dcon; return true;
	case DSTAT: *val = 0; return true;	// never busy once a request is served
	case DCSRC: *val = c.csrc; return true;
	case DCDST: *val = c.cdst; return true;
	case DMASKTRIG: *val = c.dmasktrig; return true;
	default: return false;
	}
}

bool
Dmac::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (width != 4 || off % 4 != 0 || off / 0x40 >= 4)
		return false;
	const unsigned n = off / 0x40;
	Ch &c = ch[n];
	switch (off % 0x40) {
	case DISRC: c.disrc = val; return true;
	case DISRCC: c.disrcc = val & 3; return true;
	case DIDST: c.didst = val; return true;
	case DIDSTC: c.didstc = val & 3; return true;
	case DCON: c.dcon = val; return true;
	case DMASKTRIG:
		// The stop bit wins over the others and turns the channel off.
		if (val & 4) {
			c.dmasktrig = 0;
			return true;
		}
		c.dmasktrig = val & 2;
		// A software trigger runs the transfer inside this register write. A hardware channel runs
		// now if its device is already asking; otherwise it stays on until request() is called.
		if ((val & 3) == 3 ||
		    ((val & 2) && (c.dcon & (1u << 23)) && ready && ready(n, (c.dcon >> 24) & 7)))
			run(n);
		return true;
	default:
		return false;
	}
}

void
Dmac::request(unsigned n)
{
	if (n < 4 && (ch[n].dmasktrig & 2))
		run(n);
}

// The whole count, unit by unit: RAM by its bytes, anything else (a
// device register) through the bus.
void
Dmac::run(unsigned n)
{
	Ch &c = ch[n];
	// The count is in units, not bytes: size field 2 and count 128 move 512 bytes.
	const uint32_t unit = 1u << ((c.dcon >> 20) & 3);
	const uint32_t count = c.dcon & 0xfffff;
	// Working copies leave the programmed addresses intact, so software can start the same block
	// again without rewriting them.
	uint32_t src = c.disrc, dst = c.didst;
	Machine &mach = soc.m;
	for (uint32_t i = 0; i < count; i++) {
		uint32_t v = 0;
		if (mach.ram.contains(src, unit))
			memcpy(&v, mach.ram.host(src), unit);
		else if (mach.bus.read(src, unit, &v) != 0)
			mach.fatal("dma%u: no register at 0x%08x", n, src);
		if (mach.ram.contains(dst, unit)) {
			memcpy(mach.ram.host(dst), &v, unit);
			// The copy above bypasses the bus, so the mirror is told of the change separately.
			mach.mirror().phys_written(dst, unit);
		} else if (mach.bus.write(dst, unit, v) != 0)
			mach.fatal("dma%u: no register at 0x%08x", n, dst);
		// Bit 0 set keeps the address fixed, as a device's FIFO register needs.
		if ((c.disrcc & 1) == 0)
			src += unit;
		if ((c.didstc & 1) == 0)
			dst += unit;
	}
	c.csrc = src;
	c.cdst = dst;
	c.transfers++;
	// The channel is off before the interrupt is raised, so the handler finds it ready to be
	// programmed; software must turn it on for each block.
	c.dmasktrig = 0;
	if (c.dcon & (1u << 29))
		soc.intc.pulse(IRQ_DMA0 + n);
}

// ---- SPI (the S3C2410's) and the SMDK2410's keyboard on channel 1

namespace {

constexpr uint32_t SPCON = 0x00, SPSTA = 0x04, SPPRE = 0x0c, SPTDAT = 0x10, SPRDAT = 0x14;
constexpr uint64_t KBD_REPEAT_NS = 1000000;

} // namespace

Spi::Spi(Soc &s) : soc(s)
{
	const char *t = board_option("spi-trace");
	trace = t != nullptr && strcmp(t, "1") == 0;
}

Spi::~Spi()
{
	if (event != 0)
		soc.m.clock.cancel(event);
}

void
Spi::attention()
{
	// An empty queue ends the repetition, as the pending event then schedules nothing more.
	if (keys.empty())
		return;
	if (trace && !answered)
		fprintf(stderr, "s3c2410-spi: attention unanswered after %llu bytes\n",
		    (unsigned long long)run);
	if (!answered)
		run = 0;
	answered = false;
	edges++;
	soc.gpio.extint(1);
	// The edge repeats each millisecond while keys wait, so one that software missed does not
	// strand them.
	if (event == 0)
		event = soc.m.clock.schedule_in(KBD_REPEAT_NS, [this] {
			event = 0;
			attention();
		});
}

void
Spi::key(uint8_t b)
{
	keys.push_back(b);
	// Only the first byte in an empty queue raises an edge here; later ones are covered by the
	// repeat and by the SPTDAT write. Setting answered keeps this first edge from being traced as
	// unanswered.
	if (keys.size() == 1) {
		run = 0;
		answered = true;
		attention();
	}
}

bool
Spi::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (width != 4 || off % 4 != 0 || off >= SPI_SIZE)
		return false;
	Ch &c = ch[off / 0x20];
	switch (off % 0x20) {
	case SPCON: *val = c.spcon; return true;
	case SPSTA: *val = 1; return true;	// every shift is over at once
	case SPPRE: *val = c.sppre; return true;
	case SPRDAT: *val = c.rdat; return true;
	case SPTDAT: case 0x08: case 0x18: *val = 0; return true;
	default: return false;
	}
}

bool
Spi::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (width != 4 || off % 4 != 0 || off >= SPI_SIZE)
		return false;
	const unsigned n = off / 0x20;
	Ch &c = ch[n];
	switch (off % 0x20) {
	case SPCON: c.spcon = val & 0x7f; return true;
	case SPPRE:
		c.sppre = val & 0xff;
		if (trace)
			fprintf(stderr, "s3c2410-spi: channel %u SPPRE %u, clock %llu Hz\n", n, c.sppre,
			    (unsigned long long)(soc.pclk() / 2 / (c.sppre + 1)));
		return true;
	case 0x08: case 0x18: return true;	// pin control, idle levels
	case SPTDAT: {
		shifts++;
		// Port B goes through read() so that driven inputs are included; bit 6 low selects the
		// keyboard on channel 1.
		uint32_t gpb = 0;
		(void)soc.gpio.read(0x14, 4, &gpb);
		const bool selected = n == 1 && (gpb & 0x40) == 0;
		if (selected && !keys.empty()) {
			// A shift sends and receives together, so software writes a byte to fetch one. Without
			// a key or a selected device it gets 0xff.
			c.rdat = keys.front();
			keys.pop_front();
			answered = true;
			run++;
			if (trace)
				fprintf(stderr, "s3c2410-spi: shifted 0x%02x\n", c.rdat);
		} else {
			c.rdat = 0xff;
		}
		// Raised after rdat is set, so the handler finds the received byte.
		if (((c.spcon >> 5) & 3) == 1)
			soc.intc.pulse(n == 0 ? IRQ_SPI0 : IRQ_SPI1);
		if (selected && !keys.empty())
			attention();
		return true;
	}
	default: return false;
	}
}

void
Soc::attach()
{
	// The clock and GPIO sizes were fixed by the constructor for the chip; the S3C2440 gets the
	// DMA controller where the other chip gets SPI.
	m.bus.attach(INTC_BASE, INTC_SIZE, &intc);
	m.bus.attach(CLK_BASE, clk.size_, &clk);
	m.bus.attach(MEMCTL_BASE, MEMCTL_SIZE, &memctl);
	m.bus.attach(GPIO_BASE, gpio.size, &gpio);
	if (chip == Chip::S3C2440)
		m.bus.attach(DMAC_BASE, DMAC_SIZE, &dmac);
	else
		m.bus.attach(SPI_BASE, SPI_SIZE, &spi);
	m.bus.attach(TIMER_BASE, TIMER_SIZE, &timers);
	m.bus.attach(WDT_BASE, WDT_SIZE, &wdt);
	for (unsigned i = 0; i < 3; i++)
		m.bus.attach(UART_BASE + i * UART_STRIDE, UART_SIZE, uarts[i]);
}

} // namespace sim::s3c24x0
