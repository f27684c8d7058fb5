/*
 * Models the SoC's on-chip units as register files driven by bus accesses and by events on the
 * machine's virtual clock. Nothing ticks: the timer and the real-time clock work out their counts
 * from the clock when read, and timer matches and DMA chains are scheduled events. Units report
 * interrupts through Soc::set_source, which records the level in the interrupt controller, and
 * update_irq then drives the CPU's line from the unmasked sources. Soc::attach puts the units on
 * the bus and arms the timer matches.
 */
#include "sim/soc/pxa2x0/pxa2x0.h"

#include <ctime>

#include <algorithm>
#include <cstring>
#include <vector>

namespace sim::pxa2x0 {

namespace {

// Ticks of a rate in virtual nanoseconds t, and the first time at which
// the tick count reaches n.
uint64_t
ticks_at(uint64_t t, uint64_t hz)
{
	// The product needs 128 bits: at 1 MHz a 64-bit one would overflow after about five hours of
	// virtual time.
	return (uint64_t)((unsigned __int128)t * hz / 1000000000u);
}

uint64_t
time_of_tick(uint64_t n, uint64_t hz)
{
	// Rounded up, so that ticks_at() of the result has reached n. At 3 Hz tick 1 falls at
	// 333333334 ns; one nanosecond earlier ticks_at() still gives 0.
	return (uint64_t)(((unsigned __int128)n * 1000000000u + hz - 1) / hz);
}

// Virtual time a descriptor's bytes take on the internal bus.
constexpr uint64_t kDmaNsPerByte = 5;

} // namespace

// ---- interrupt controller

bool
Icu::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (width != 4)
		return false;
	switch (off) {
	case 0x00: *val = asserted & icmr; return true;		// ICIP
	case 0x04: *val = icmr; return true;			// ICMR
	case 0x10: *val = asserted; return true;		// ICPR
	case 0x14: *val = iccr; return true;			// ICCR
	default: return false;
	}
}

bool
Icu::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (width != 4)
		return false;
	switch (off) {
	case 0x04:
		icmr = val;
		icmr_writes++;
		// A new mask can uncover a source already asserted or hide the last one, so the CPU's line
		// is worked out again at once.
		soc.update_irq();
		return true;
	case 0x14: iccr = val & 1; return true;
	default: return false;
	}
}

// ---- OS timer

uint32_t
Ost::count()
{
	// base is the count at tick ref_ticks, and the elapsed ticks are cut to 32 bits, so the sum
	// wraps as the counter does.
	return base + (uint32_t)(ticks_at(soc.m.clock.now(), OST_HZ) - ref_ticks);
}

void
Ost::expire(unsigned i)
{
	// This event has fired; its handle is cleared first so that reschedule() does not try to
	// cancel it.
	event[i] = 0;
	if (oier & (1u << i))
		ossr |= 1u << i;
	soc.set_source(IRQ_OST0 + i, (ossr & oier & (1u << i)) != 0);
	// The count passes the same match again after a full wrap.
	reschedule(i);
}

// A match is an event at the first tick at which the counter reaches it.
// Only the match written moves: another one falling due meanwhile may wait
// for its event (two due in one pass, or a board that has not looked at
// its clock yet), and recomputing it from the count would put it a wrap
// away.
void
Ost::reschedule(unsigned i)
{
	const uint64_t now_ticks = ticks_at(soc.m.clock.now(), OST_HZ);
	const uint32_t cur = base + (uint32_t)(now_ticks - ref_ticks);
	if (event[i] != 0)
		soc.m.clock.cancel(event[i]);
	// The 32-bit difference is the distance forward across a wrap: match 5 seen from count
	// 0xfffffffe is 7 ticks away. Zero means the count stands on the match, as it does when
	// expire() runs on time, and has to become a full wrap or the event would fire again at the
	// same tick.
	uint64_t delta = (uint32_t)(match[i] - cur);
	if (delta == 0)
		delta = 1ull << 32;
	const uint64_t t = time_of_tick(now_ticks + delta, OST_HZ);
	event[i] = soc.m.clock.schedule(t, [this, i] { expire(i); });
}

bool
Ost::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (width != 4)
		return false;
	switch (off) {
	case 0x00: case 0x04: case 0x08: case 0x0C: *val = match[off / 4]; return true;
	case 0x10:
		*val = count();
		// Once the set number of count reads is used up, the counter jumps by stall_ticks. The
		// read that triggers it still returns the count from before the jump. Every match is
		// rearmed because its distance has changed.
		if (stall_after_reads != 0 && --stall_after_reads == 0) {
			base += stall_ticks;
			for (unsigned i = 0; i < 4; i++)
				reschedule(i);
		}
		return true;
	case 0x14: *val = ossr; return true;
	case 0x1C: *val = oier; return true;
	default: return false;	// the watchdog enable stays untouched
	}
}

bool
Ost::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (width != 4)
		return false;
	switch (off) {
	case 0x00: case 0x04: case 0x08: case 0x0C:
		match[off / 4] = val;
		reschedule(off / 4);
		return true;
	case 0x10:
		base = val;
		ref_ticks = ticks_at(soc.m.clock.now(), OST_HZ);
		for (unsigned i = 0; i < 4; i++)
			reschedule(i);
		return true;
	// Ones written clear status bits: writing 0x1 to status 0x5 leaves 0x4. The loop below then
	// lowers the source of a match that was acknowledged or disabled.
	case 0x14: ossr &= ~(val & 0xf); break;
	case 0x1C: oier = val & 0xf; break;
	default: return false;
	}
	for (unsigned i = 0; i < 4; i++)
		soc.set_source(IRQ_OST0 + i, (ossr & oier & (1u << i)) != 0);
	return true;
}

// ---- clock manager, memory controller

bool
Regs::read(uint32_t off, uint32_t width, uint32_t *val)
{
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

// ---- real-time clock

bool
Rtc::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (wristwatch && width == 4 && (off == 0x10 || off == 0x14)) {
		const uint32_t t = (uint32_t)(soc.m.clock.now() / 1000000000u) + offset;
		const time_t tt = t;
		struct tm tm;
		gmtime_r(&tt, &tm);
		const uint32_t d = (uint32_t)tm.tm_mday, wday = (uint32_t)tm.tm_wday;
		// The day register packs seconds from bit 0, minutes from 6, hours from 12, the weekday
		// (Sunday is 1) from 17 and the week of the month from 20. Weeks begin on Sunday:
		// Wednesday the 15th gives (15 + 5 - 3) / 7 + 1 = 3. The unsigned sum cannot go below
		// zero, as d is at least 1 and wday at most 6.
		if (off == 0x10)
			*val = (uint32_t)tm.tm_sec | (uint32_t)tm.tm_min << 6 |
			    (uint32_t)tm.tm_hour << 12 | ((wday + 1) & 7) << 17 |
			    (((d + 5 - wday) / 7 + 1) & 7) << 20;
		else
			*val = d | (uint32_t)(tm.tm_mon + 1) << 5 |
			    ((uint32_t)(tm.tm_year + 1900) & 0xfff) << 9;
		return true;
	}
	if (width != 4 || off != 0)
		return false;
	const uint64_t now = soc.m.clock.now();
	const uint32_t v = (uint32_t)(now / 1000000000u);
	*val = v + offset;
	// A loop waiting for the next second: nothing but time changes the
	// count, so the read lasts until the next event, which is at the
	// latest the second's end.
	streak = v == last && soc.m.bus.accesses == seen_access + 1 ? streak + 1 : 1;
	// Three reads of one second with no other bus access between them count as such a loop. The
	// empty event at the second's end bounds the wait, and tick_event keeps a second one from
	// being queued.
	if (streak >= 3) {
		if (tick_event == 0)
			tick_event = soc.m.clock.schedule((uint64_t)(v + 1) * 1000000000u,
			    [this] { tick_event = 0; });
		soc.m.spin_wait = true;
	}
	last = v;
	seen_access = soc.m.bus.accesses;
	return true;
}

bool
Rtc::write(uint32_t off, uint32_t width, uint32_t val)
{
	// The year register is written first; the day register sets the time.
	if (wristwatch && width == 4 && off == 0x14) {
		year_reg = val;
		return true;
	}
	if (wristwatch && width == 4 && off == 0x10) {
		day_reg = val;
		struct tm tm = {};
		// The fields are unpacked from where read() puts them; the weekday and week bits of val
		// are ignored, since the date implies them.
		tm.tm_year = (int)(year_reg >> 9 & 0xfff) - 1900;
		tm.tm_mon = (int)(year_reg >> 5 & 0xf) - 1;
		tm.tm_mday = (int)(year_reg & 0x1f);
		tm.tm_hour = (int)(val >> 12 & 0x1f);
		tm.tm_min = (int)(val >> 6 & 0x3f);
		tm.tm_sec = (int)(val & 0x3f);
		offset = (uint32_t)timegm(&tm) - (uint32_t)(soc.m.clock.now() / 1000000000u);
		return true;
	}
	if (width != 4 || off != 0)
		return false;
	// Only the difference from virtual time is kept, so the clock runs on by itself: 1000 written
	// at second 30 stores 970, and a read at second 40 gives 1010. Unsigned wrapping keeps this
	// right when val is the smaller.
	offset = val - (uint32_t)(soc.m.clock.now() / 1000000000u);
	return true;
}

// ---- GPIO

uint32_t
Gpio::level(unsigned b) const
{
	// Output pins show the latch and input pins the outside level. With gpdr 0x1, out 0x3 and
	// input 0x4 the result is 0x5: latch bit 1 stays hidden until its pin becomes an output.
	return (out[b] & gpdr[b]) | (input[b] & ~gpdr[b]);
}

void
Gpio::set_input(unsigned pin, bool lvl)
{
	if (pin >= pins)
		return;
	const unsigned b = pin / 32;
	const uint32_t bit = 1u << (pin % 32);
	// Levels are compared, not inputs, so an outside change on a pin driven as an output latches
	// no edge. The input is remembered all the same and shows once the pin is turned round.
	const uint32_t before = level(b);
	input[b] = lvl ? input[b] | bit : input[b] & ~bit;
	const uint32_t after = level(b);
	if ((before ^ after) & bit) {
		const bool rising = after & bit;
		if ((rising && (grer[b] & bit)) || (!rising && (gfer[b] & bit)))
			gedr[b] |= bit;
	}
	update();
}

void
Gpio::update()
{
	const bool fourth = pins > 96;
	soc.set_source(IRQ_GPIO0, gedr[0] & 1);
	soc.set_source(IRQ_GPIO1, gedr[0] & 2);
	// Pins 0 and 1 have sources of their own and all others share this one. The masks end the last
	// bank at pin 80 (17 bits) or pin 120 (25 bits).
	soc.set_source(IRQ_GPIO_X, (gedr[0] & ~3u) || gedr[1] ||
	    (fourth ? gedr[2] || (gedr[3] & 0x1ffffff) : (gedr[2] & 0x1ffff)));
}

// Splits an offset into register kind and bank, three banks to a kind: 0x4C is word 19, so kind 6,
// bank 1. For an alternate-function word only af is set, and callers must test it before using
// kind or bank.
bool
Gpio::decode(uint32_t off, unsigned *kind, unsigned *bank, int *af) const
{
	const bool fourth = pins > 96;
	const unsigned w = off / 4;
	*af = -1;
	if (off % 4 != 0)
		return false;
	if (w < 21) {
		*kind = w / 3;
		*bank = w % 3;
		return true;
	}
	if (w < (fourth ? 29u : 27u)) {
		*af = (int)(w - 21);
		return true;
	}
	// The fourth bank lies apart, from 0x100, with the same spacing between kinds: 0x148 is word
	// 82, so kind 6 again.
	if (fourth && w >= 64 && w < 85 && (w - 64) % 3 == 0) {
		*kind = (w - 64) / 3;
		*bank = 3;
		return true;
	}
	return false;
}

bool
Gpio::read(uint32_t off, uint32_t width, uint32_t *val)
{
	unsigned kind, b;
	int af;
	if (width != 4 || !decode(off, &kind, &b, &af))
		return false;
	if (af >= 0) {
		*val = gafr[af];
		return true;
	}
	switch (kind) {
	case 0: *val = level(b); break;
	case 1: *val = gpdr[b]; break;
	case 4: *val = grer[b]; break;
	case 5: *val = gfer[b]; break;
	case 6: *val = gedr[b]; break;
	default: return false;		// set and clear are write-only
	}
	return true;
}

bool
Gpio::write(uint32_t off, uint32_t width, uint32_t val)
{
	unsigned kind, b;
	int af;
	if (width != 4 || !decode(off, &kind, &b, &af))
		return false;
	writes++;
	if (af >= 0) {
		gafr[af] = val;
		return true;
	}
	switch (kind) {
	case 0: return false;		// levels are read-only
	case 1: gpdr[b] = val; break;
	case 2: out[b] |= val; break;
	case 3: out[b] &= ~val; break;
	case 4: grer[b] = val; break;
	case 5: gfer[b] = val; break;
	case 6: gedr[b] &= ~val; break;
	}
	update();
	return true;
}

// ---- DMA controller

void
Dmac::update()
{
	bool any = false;
	for (unsigned c = 0; c < DMAC_CHANNELS; c++)
		any |= (dcsr[c] & (DCSR_ENDINTR | DCSR_BUSERR)) != 0;
	soc.set_source(IRQ_DMA, any);
}

// Fetches the descriptor at ddadr and moves its bytes; what a
// flow-controlled one waits for is its request line.
void
Dmac::run(unsigned c)
{
	Machine &m = soc.m;
	// Each pass moves one burst or one whole descriptor. The loop leaves when the channel stops or
	// fails, when a request is missing, or when the next descriptor has been put on the clock.
	while ((dcsr[c] & DCSR_RUN) && !(dcsr[c] & DCSR_STOPSTATE)) {
		// loaded marks a descriptor that is fetched but not finished, so a channel resumed by a
		// request goes on with it instead of fetching the next.
		if (!loaded[c]) {
			uint32_t d[4];
			const uint32_t pa = ddadr[c] & ~0xfu;
			bool ok = m.ram.contains(pa, 16);
			for (unsigned i = 0; ok && i < 4; i++)
				ok = m.ram.read32(pa + 4 * i, &d[i]);
			if (!ok) {
				dcsr[c] |= DCSR_BUSERR | DCSR_STOPSTATE;
				update();
				return;
			}
			descriptors++;
			// ddadr already points at the next descriptor while this one runs; the stop bit tested
			// at its end therefore comes from the word just fetched.
			ddadr[c] = d[0];
			dsadr[c] = d[1];
			dtadr[c] = d[2];
			dcmd[c] = d[3];
			loaded[c] = true;
		}
		const uint32_t cmd = dcmd[c];
		const bool flow = cmd & (DCMD_FLOWSRC | DCMD_FLOWTRG);
		if (flow) {
			bool req = false;
			for (unsigned r = 0; r < DMAC_LINES; r++)
				if ((drcmr[r] & 0x80) && (drcmr[r] & 0xf) == c && request[r])
					req = true;
			// Nothing is lost by leaving here: set_request() or a write mapping the line calls
			// run() again.
			if (!req)
				return;
		}
		// A device's request is for one burst (8, 16 or 32 bytes); it
		// asks again when it has room.
		const uint32_t left = cmd & DCMD_LEN, burst = (cmd >> 16 & 3) ? 4u << (cmd >> 16 & 3) : left;
		// With 40 bytes left and a burst of 32, a flow-controlled channel moves 32 and then, on a
		// further request, 8. Without flow control everything goes in one pass.
		const uint32_t len = flow ? std::min(left, burst) : left;
		std::vector<uint8_t> buf(len);
		const uint32_t widths[4] = {4, 1, 2, 4};
		const uint32_t wdt = widths[cmd >> 14 & 3];
		bool ok = true;
		// Incrementing RAM addresses are copied in one piece, cut at the end of RAM. Addresses
		// outside RAM go over the bus in units of wdt: 6 bytes at width 4 take two reads, and the
		// upper half of the second is dropped.
		for (uint32_t i = 0; ok && i < len;) {
			const uint32_t sa = dsadr[c] + ((cmd & DCMD_INCSRCADDR) ? i : 0);
			if (m.ram.contains(sa, 1) && (cmd & DCMD_INCSRCADDR)) {
				const uint32_t n = std::min(len - i, m.ram.base() + m.ram.size() - sa);
				memcpy(&buf[i], m.ram.host(sa), n);
				i += n;
			} else if (m.ram.contains(sa, 1)) {
				buf[i++] = *m.ram.host(sa);
			} else {
				uint32_t v = 0;
				ok = m.bus.read(sa, wdt, &v) == 0;
				for (uint32_t k = 0; k < wdt && i < len; k++)
					buf[i++] = (uint8_t)(v >> 8 * k);
			}
		}
		for (uint32_t i = 0; ok && i < len;) {
			const uint32_t ta = dtadr[c] + ((cmd & DCMD_INCTRGADDR) ? i : 0);
			if (m.ram.contains(ta, 1) && (cmd & DCMD_INCTRGADDR)) {
				const uint32_t n = std::min(len - i, m.ram.base() + m.ram.size() - ta);
				memcpy(m.ram.host(ta), &buf[i], n);
				i += n;
			} else if (m.ram.contains(ta, 1)) {
				*m.ram.host(ta) = buf[i++];
			} else {
				uint32_t v = 0;
				for (uint32_t k = 0; k < wdt && i < len; k++)
					v |= (uint32_t)buf[i++] << 8 * k;
				ok = m.bus.write(ta, wdt, v) == 0;
			}
		}
		bytes += len;
		// Part of the descriptor remains: the registers move past the burst and the loop tests the
		// request line again, which the device may have dropped meanwhile.
		if (ok && len < left) {
			dsadr[c] += (cmd & DCMD_INCSRCADDR) ? len : 0;
			dtadr[c] += (cmd & DCMD_INCTRGADDR) ? len : 0;
			dcmd[c] = (cmd & ~DCMD_LEN) | (left - len);
			continue;
		}
		loaded[c] = false;
		if (!ok) {
			dcsr[c] |= DCSR_BUSERR | DCSR_STOPSTATE;
			update();
			return;
		}
		dsadr[c] = dtadr[c] = dcmd[c] = 0;
		if (cmd & DCMD_ENDIRQEN)
			dcsr[c] |= DCSR_ENDINTR;
		if (ddadr[c] & DDADR_STOP)
			dcsr[c] |= DCSR_STOPSTATE;
		update();
		// The next descriptor follows once this one's bytes have moved.
		if (!(dcsr[c] & DCSR_STOPSTATE) && len != 0) {
			// A last move of 4096 bytes delays the next fetch by 20480 ns. The handle is kept so
			// that a write stopping the channel can cancel it.
			ev[c] = m.clock.schedule_in(len * kDmaNsPerByte, [this, c] {
				ev[c] = 0;
				run(c);
			});
			return;
		}
	}
}

void
Dmac::set_request(unsigned line, bool level)
{
	if (line >= DMAC_LINES)
		return;
	request[line] = level;
	if (level && (drcmr[line] & 0x80))
		run(drcmr[line] & 0xf);
}

bool
Dmac::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (width != 4 || off % 4 != 0)
		return false;
	if (off < 0x40) {
		*val = dcsr[off / 4];
		return true;
	}
	if (off == 0xF0) {
		uint32_t v = 0;
		for (unsigned c = 0; c < DMAC_CHANNELS; c++)
			if (dcsr[c] & (DCSR_ENDINTR | DCSR_BUSERR))
				v |= 1u << c;
		*val = v;
		return true;
	}
	if (off >= 0x100 && off < 0x100 + 4 * DMAC_LINES) {
		*val = drcmr[(off - 0x100) / 4];
		return true;
	}
	if (off >= 0x200 && off < 0x300) {
		const unsigned c = (off - 0x200) / 16;
		switch (off % 16) {
		case 0: *val = ddadr[c]; return true;
		case 4: *val = dsadr[c]; return true;
		case 8: *val = dtadr[c]; return true;
		default: *val = dcmd[c]; return true;
		}
	}
	return false;
}

bool
Dmac::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (width != 4 || off % 4 != 0)
		return false;
	if (off < 0x40) {
		const unsigned c = off / 4;
		const bool was_run = dcsr[c] & DCSR_RUN;
		// The status bits clear when written back; stopped is read-only.
		uint32_t st = dcsr[c] & (DCSR_ENDINTR | DCSR_BUSERR | DCSR_STOPSTATE | 2u);
		st &= ~(val & (DCSR_ENDINTR | DCSR_BUSERR | 2u));
		dcsr[c] = (val & 0xe0000000u) | st;
		// Stopping, or starting from a stop, drops the pending event and any half-moved
		// descriptor, so a start fetches afresh from ddadr. A write that keeps a running channel
		// running, such as an acknowledge, leaves both alone.
		if (!(val & DCSR_RUN) || !was_run) {
			if (ev[c] != 0)
				soc.m.clock.cancel(ev[c]);
			ev[c] = 0;
			loaded[c] = false;
		}
		if (!(val & DCSR_RUN)) {
			dcsr[c] |= DCSR_STOPSTATE;
		} else if (!was_run) {
			dcsr[c] &= ~DCSR_STOPSTATE;
			run(c);
		}
		update();
		return true;
	}
	if (off == 0xF0)
		return true;	// its bits follow the channels' status
	if (off >= 0x100 && off < 0x100 + 4 * DMAC_LINES) {
		const unsigned r = (off - 0x100) / 4;
		drcmr[r] = val & 0x8f;
		// The device may have raised its request before the line was mapped, and that level will
		// not be announced again, so the channel is run here.
		if (request[r] && (val & 0x80))
			run(val & 0xf);
		return true;
	}
	if (off >= 0x200 && off < 0x300 && off % 16 == 0) {
		ddadr[(off - 0x200) / 16] = val;
		return true;
	}
	return false;
}

// ---- UARTs

PxaUart::PxaUart(Soc &s, const char *n, unsigned src, Uart16550::Backend backend)
    : soc(s), source(src), uart(s.m, n, UART_HZ, 4, backend)
{
	// The 16550 model's line reaches the interrupt controller only while the unit-enable bit 0x40
	// is set. The raw level is kept in line so that enabling the unit later can raise it.
	uart.irq = [this](bool l) {
		line = l;
		soc.set_source(source, l && (ier_hi & 0x40));
	};
}

bool
PxaUart::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (off >= 0x20)
		return false;
	if (!uart.read(off, width, val))
		return false;
	// The upper enable bits live in ier_hi, outside the 16550 model, and are merged in here. With
	// the divisor latch open, offset 4 is a divisor byte and stays as read.
	if (off == 4 && !(uart.lcr & Uart16550::LCR_DLAB))
		*val |= ier_hi;
	return true;
}

bool
PxaUart::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (off >= 0x20)
		return false;
	const bool dlab = uart.lcr & Uart16550::LCR_DLAB;
	if (off == 4 && !dlab) {
		ier_hi = (uint8_t)(val & 0xf0);
		soc.set_source(source, line && (ier_hi & 0x40));
	}
	if (off == 12)
		ier_at_lcr = (uint8_t)(ier_hi | uart.ier);
	// A disabled unit sends nothing.
	if (off == 0 && !dlab && !(ier_hi & 0x40))
		return true;
	return uart.write(off, width, off == 4 && !dlab ? val & 0x0f : val);
}

// ---- the SoC

Soc::Soc(Machine &mach, Uart16550::Backend ff, Uart16550::Backend bt)
    : m(mach), ffuart(*this, "pxa2x0-ffuart", IRQ_FFUART, ff),
      btuart(*this, "pxa2x0-btuart", IRQ_BTUART, bt)
{
	clkman.r[0] = 0x121;		// CCCR at reset
	clkman.r[1] = 0x17def;		// CKEN at reset
	memctl.r[0] = MDCNFG_BOOT;
	for (uint32_t &s : dmac.dcsr)
		s = DCSR_STOPSTATE;
}

void
Soc::attach()
{
	m.bus.attach(ICU_BASE, ICU_SIZE, &icu);
	m.bus.attach(OST_BASE, OST_SIZE, &ost);
	m.bus.attach(CLKMAN_BASE, CLKMAN_SIZE, &clkman);
	m.bus.attach(MEMCTL_BASE, MEMCTL_SIZE, &memctl);
	m.bus.attach(RTC_BASE, RTC_SIZE_PXA27X, &rtc);
	// A PXA25x's unit answers only its first GPIO_SIZE bytes of it.
	m.bus.attach(GPIO_BASE, GPIO_SIZE_PXA27X, &gpio);
	m.bus.attach(DMAC_BASE, DMAC_SIZE, &dmac);
	m.bus.attach(FFUART_BASE, 0x100000, &ffuart);
	m.bus.attach(BTUART_BASE, 0x100000, &btuart);
	// No match has been written yet, so the first events are armed here; after this each expiry or
	// register write rearms them.
	for (unsigned i = 0; i < 4; i++)
		ost.reschedule(i);
}

void
Soc::set_source(unsigned n, bool level)
{
	if (n >= 32 || n < first_source)
		return;
	const uint32_t bit = 1u << n;
	icu.asserted = level ? icu.asserted | bit : icu.asserted & ~bit;
	update_irq();
}

void
Soc::update_irq()
{
	// The machine is told only of changes, so repeated calls with the same outcome cost nothing.
	const bool line = (icu.asserted & icu.icmr) != 0;
	if (line != m.cpu.irq_line)
		m.set_irq(line);
}

} // namespace sim::pxa2x0
