/*
 * Models the interrupt controller, GPIO, memory controller, timers, clock registers, watchdog and
 * L3 agents as register blocks. Storage-like blocks just keep what is written, while the
 * interrupt-driving ones recompute their output after a change. The timer and the watchdog do not
 * tick: each keeps a count and the virtual time it was true at, derives the current count from
 * these, and holds one clock event for the next overflow. Whatever alters a counter's rate or its
 * running state must therefore sample the count first and then rebase it. An access a block does
 * not accept returns false.
 */
#include "sim/soc/omap2/omap2.h"

namespace sim::omap2 {

// --- interrupt controller ---

void
Icu::update()
{
	m_.set_irq(pending(0) != 0 || pending(1) != 0 || pending(2) != 0);
}

void
Icu::set_line(unsigned n, bool level)
{
	// Sources past the three groups of 32 are ignored.
	if (n >= 96)
		return;
	const uint32_t bit = 1u << (n % 32);
	lines[n / 32] = level ? lines[n / 32] | bit : lines[n / 32] & ~bit;
	update();
}

bool
Icu::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (width != 4)
		return false;
	if (off >= ITR && off < ITR + 3 * GROUP) {
		const unsigned g = (off - ITR) / GROUP;
		// The groups repeat one register layout GROUP bytes apart. Taking the offset within the
		// group and adding ITR back lets the first group's constants name the registers of all
		// three.
		switch ((off - ITR) % GROUP + ITR) {
		case ITR: *val = lines[g]; return true;
		case MIR: *val = mir[g]; return true;
		case ISR_SET: *val = soft[g]; return true;
		case PENDING_IRQ: *val = pending(g); return true;
		case PENDING_FIQ: *val = 0; return true;
		}
		return false;
	}
	switch (off) {
	case REVISION: *val = 0x20; return true;
	case SYSCONFIG: *val = sysconfig; return true;
	case SYSSTATUS: *val = 1; return true;
	case SIR_IRQ:
		*val = 0;
		// The lowest pending number wins: bit 3 of group 1 reads as 35. With nothing pending the
		// result is 0, the same as for source 0.
		for (unsigned n = 0; n < 96; n++)
			if (pending(n / 32) & (1u << (n % 32))) {
				*val = n;
				break;
			}
		return true;
	}
	return false;
}

bool
Icu::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (width != 4)
		return false;
	// The last two writes, older first, with the offset in the high word and the value in the low.
	// They are recorded before decoding, so refused offsets appear too.
	last_write[0] = last_write[1];
	last_write[1] = (uint64_t)off << 32 | val;
	if (off >= ITR && off < ITR + 3 * GROUP) {
		const unsigned g = (off - ITR) / GROUP;
		switch ((off - ITR) % GROUP + ITR) {
		case MIR: mir[g] = val; break;
		case MIR_CLEAR: mir[g] &= ~val; break;
		case MIR_SET: mir[g] |= val; break;
		case ISR_SET: soft[g] |= val; break;
		case ISR_CLEAR: soft[g] &= ~val; break;
		default: return false;
		}
		update();
		return true;
	}
	switch (off) {
	case SYSCONFIG: sysconfig = val; return true;
	// The value is ignored; the write is counted and the output evaluated again.
	case CONTROL:
		control_writes++;
		update();
		return true;
	}
	return false;
}

// --- GPIO modules ---

void
Gpio::set_pin(unsigned n, bool level)
{
	const uint32_t bit = 1u << (n % 32);
	// Edges are found by comparing datain() before and after the change, so a pin set to the level
	// it already has latches nothing.
	const uint32_t old = datain();
	pins = level ? pins | bit : pins & ~bit;
	const uint32_t now = datain();
	// Status latches whether or not the pin's interrupt is enabled; enable only gates the output
	// in update().
	status |= (rising & ~old & now) | (falling & old & ~now);
	levels();
	update();
}

// A detected level keeps its status set while it holds.
void
Gpio::levels()
{
	const uint32_t in = datain();
	status |= (low & ~in) | (high & in);
}

void
Gpio::update()
{
	if (irq)
		irq((status & enable) != 0);
}

bool
Gpio::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (width != 4 || off >= SIZE)
		return false;
	switch (off) {
	case REVISION: *val = 0x18; return true;
	case SYSSTATUS: *val = 1; return true;
	case IRQSTATUS1: *val = status; return true;
	case IRQENABLE1: *val = enable; return true;
	case OE: *val = oe; return true;
	case DATAIN: *val = datain(); return true;
	case DATAOUT: *val = dataout; return true;
	case LEVELDETECT0: *val = low; return true;
	case LEVELDETECT1: *val = high; return true;
	case RISINGDETECT: *val = rising; return true;
	case FALLINGDETECT: *val = falling; return true;
	// The set and clear registers read back the register they act on.
	case CLEARIRQENABLE1:
	case SETIRQENABLE1: *val = enable; return true;
	case CLEARDATAOUT:
	case SETDATAOUT: *val = dataout; return true;
	}
	*val = regs[off / 4];
	return true;
}

bool
Gpio::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (width != 4 || off >= SIZE)
		return false;
	writes++;
	switch (off) {
	case REVISION:
	case SYSSTATUS:
	case DATAIN: return false;
	case IRQSTATUS1: status &= ~val; break;
	case IRQENABLE1: enable = val; break;
	case OE: oe = val; break;
	case DATAOUT: dataout = val; break;
	case LEVELDETECT0: low = val; break;
	case LEVELDETECT1: high = val; break;
	case RISINGDETECT: rising = val; break;
	case FALLINGDETECT: falling = val; break;
	case CLEARIRQENABLE1: enable &= ~val; break;
	case SETIRQENABLE1: enable |= val; break;
	case CLEARDATAOUT: dataout &= ~val; break;
	case SETDATAOUT: dataout |= val; break;
	// Offsets without behaviour are plain storage and cannot affect the interrupt, so the steps
	// below are skipped.
	default: regs[off / 4] = val; return true;
	}
	// This comes after the status clear and before update(): a level that still holds sets its bit
	// again at once, and the output never sees it gone.
	levels();
	update();
	return true;
}

// --- memory controller ---

Gpmc::Gpmc()
{
	// The bus cannot write these two, so the values set here stay.
	regs[REVISION / 4] = 0x20;
	regs[SYSSTATUS / 4] = 1;
}

void
Gpmc::set_cs(unsigned cs, uint32_t base, uint32_t mask_code)
{
	// Only address bits 24-29 of the base are kept. Base 0x08000000 with mask code 0xc gives 0x40
	// | 0x08 | 0xc00 = 0xc48.
	regs[(CONFIG7 + CS * cs) / 4] = 0x40 | ((base >> 24) & 0x3f) | (mask_code & 0xf) << 8;
}

bool
Gpmc::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (width != 4 || off >= SIZE)
		return false;
	*val = regs[off / 4];
	return true;
}

bool
Gpmc::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (width != 4 || off >= SIZE || off == REVISION || off == SYSSTATUS)
		return false;
	regs[off / 4] = val;
	return true;
}

// --- general-purpose timers ---

Gptimer::~Gptimer()
{
	if (event_ != 0)
		m_.clock.cancel(event_);
}

// 12 counts a microsecond before the prescaler.
uint64_t
Gptimer::counts_since(uint64_t ns) const
{
	return (m_.clock.now() - ns) * 12 / 1000 / divisor();
}

uint32_t
Gptimer::counter() const
{
	if (!(tclr & TCLR_ST))
		return base_;
	const uint64_t e = counts_since(base_ns_);
	// Up to the overflow the count is base_ plus the elapsed counts; with auto-reload it then
	// cycles from tldr. For base_ 0xfffffffe and tldr 0xfffffff0, 2 counts give tldr, and so do
	// 18, the period being 16.
	const uint64_t to_ovf = (1ull << 32) - base_;
	if (e < to_ovf || !(tclr & TCLR_AR))
		return (uint32_t)(base_ + e);
	const uint64_t period = (1ull << 32) - tldr;
	return tldr + (uint32_t)((e - to_ovf) % period);
}

void
Gptimer::set_counter(uint32_t v)
{
	// Both halves of the base must be set before arm(), which reads them through counter().
	base_ = v;
	base_ns_ = m_.clock.now();
	arm();
}

void
Gptimer::arm()
{
	if (event_ != 0) {
		m_.clock.cancel(event_);
		event_ = 0;
	}
	if (!(tclr & TCLR_ST))
		return;
	const uint64_t counts = (1ull << 32) - counter();
	// Rounded up so that the count has really overflowed when the event runs: one count at divisor
	// 1 takes 84 ns, as 83 * 12 / 1000 is still 0.
	const uint64_t ns = (counts * divisor() * 1000 + 11) / 12;
	event_ = m_.clock.schedule(m_.clock.now() + ns, [this] {
		event_ = 0;
		overflows++;
		tisr |= OVF;
		update();
		if (tclr & TCLR_AR) {
			// Reloading moves the base to this overflow and arms the next one.
			set_counter(tldr);
		} else {
			// A one-shot stops itself, so the control register reads back without ST and the
			// counter reads 0.
			tclr &= ~TCLR_ST;
			base_ = 0;
		}
	});
}

bool
Gptimer::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (width != 4)
		return false;
	switch (off) {
	case TIDR: *val = tidr; return true;
	case REG04: *val = reg04; return true;
	case TIOCP_CFG: *val = tiocp; return true;
	case TISTAT: *val = 1; return true;
	case TISR: *val = tisr; return true;
	case TIER: *val = tier; return true;
	case TWER: *val = twer; return true;
	case TCLR: *val = tclr; return true;
	case TCRR: *val = counter(); return true;
	case TLDR: *val = tldr; return true;
	case TWPS: *val = 0; return true;
	case TMAR: *val = tmar; return true;
	}
	return false;
}

bool
Gptimer::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (width != 4)
		return false;
	switch (off) {
	// The attachment's first writes go to the identification register
	// and the one after it: kept, without effect.
	case TIDR: tidr = val; return true;
	case REG04: reg04 = val; return true;
	case TIOCP_CFG: tiocp = val; return true;
	// Writing ones clears status bits, which can drop the interrupt.
	case TISR: tisr &= ~val; update(); return true;
	case TIER: tier = val & 7; update(); return true;
	case TWER: twer = val; return true;
	case TCLR: {
		// Sampled under the old control value, since the start bit and the prescaler decide how
		// elapsed time counts. set_counter() then carries on from there at the new rate, or
		// cancels the event if ST is now clear.
		const uint32_t now = counter();
		tclr = val & 0x1ffff;
		set_counter(now);
		return true;
	}
	case TCRR: set_counter(val); return true;
	// The running count and its pending event stay as they are; the new value is used by the next
	// reload or trigger.
	case TLDR: tldr = val; return true;
	case TTGR: set_counter(tldr); return true;
	case TMAR: tmar = val; return true;
	}
	return false;
}

// --- clock management ---

namespace {

bool
cm_reg(uint32_t off, uint32_t width)
{
	// Only these three registers answer; refused accesses are not counted in accesses.
	return width == 4 &&
	    (off == Cm::FCLKEN1_CORE || off == Cm::ICLKEN1_CORE || off == Cm::CLKSEL2_CORE);
}

} // namespace

bool
Cm::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (!cm_reg(off, width))
		return false;
	accesses++;
	*val = regs[off / 4];
	return true;
}

bool
Cm::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (!cm_reg(off, width))
		return false;
	accesses++;
	regs[off / 4] = val;
	return true;
}

// --- 32 kHz watchdog ---

Wdt32k::~Wdt32k()
{
	if (event_ != 0)
		m_.clock.cancel(event_);
}

// Nanoseconds a count: the 32,768 Hz clock, halved PTV times when the
// prescaler is on.
uint64_t
Wdt32k::count_ns() const
{
	// Bits 2-4 are the PTV. With wclr 0x2c it is 3, so a count is 8 * 10^9 / 32768 = 244140 ns;
	// with the prescaler off it is 30517 ns.
	const uint64_t div = (wclr & 0x20) ? 1ull << ((wclr >> 2) & 7) : 1;
	return 1000000000ull * div / 32768;
}

uint32_t
Wdt32k::counter() const
{
	if (!running)
		return base_;
	// Uses the same truncated count_ns() as arm(), so the count reaches 2^32 exactly when the
	// event is due.
	return base_ + (uint32_t)((m_.clock.now() - base_ns_) / count_ns());
}

void
Wdt32k::set_counter(uint32_t v)
{
	base_ = v;
	base_ns_ = m_.clock.now();
	arm();
}

void
Wdt32k::arm()
{
	if (event_ != 0) {
		m_.clock.cancel(event_);
		event_ = 0;
	}
	if (!running)
		return;
	const uint64_t counts = (1ull << 32) - base_;
	// From 0xfffffff0 with the prescaler off, 16 counts remain, or 488272 ns. The watchdog is
	// marked stopped before on_reset runs, so the callback finds it no longer running.
	event_ = m_.clock.schedule(base_ns_ + counts * count_ns(), [this] {
		event_ = 0;
		expiries++;
		running = false;
		if (on_reset)
			on_reset();
	});
}

bool
Wdt32k::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (width != 4)
		return false;
	switch (off) {
	case WIDR: *val = 0x11; return true;
	case WD_SYSCONFIG: *val = sysconfig; return true;
	case WD_SYSSTATUS: *val = 1; return true;
	case WISR: *val = 0; return true;
	case WIER: *val = 0; return true;
	case WCLR: *val = wclr; return true;
	case WCRR: *val = counter(); return true;
	case WLDR: *val = wldr; return true;
	case WTGR: *val = wtgr; return true;
	case WWPS: *val = 0; return true;	// writes take effect at once
	case WSPR: *val = wspr; return true;
	}
	return false;
}

bool
Wdt32k::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (width != 4)
		return false;
	switch (off) {
	case WD_SYSCONFIG: sysconfig = val; return true;
	case WCLR: {
		// The old prescaler must value the time already passed, so the count is taken before wclr
		// changes.
		const uint32_t now = counter();
		wclr = val & 0x3c;
		set_counter(now);
		return true;
	}
	case WCRR: set_counter(val); return true;
	case WLDR: wldr = val; return true;
	case WTGR:
		// Only a changed value reloads the counter; writing the same one again does not hold off
		// the expiry.
		if (val != wtgr) {
			wtgr = val;
			set_counter(wldr);
		}
		return true;
	case WSPR: {
		// Starting takes 0xbbbb then 0x4444, stopping 0xaaaa then 0x5555. The pair must be
		// consecutive writes to this register, as just the previous value is remembered; a start
		// while running or a stop while stopped has no effect.
		const uint32_t prev = wspr;
		wspr = val;
		if (prev == 0xbbbb && val == 0x4444 && !running) {
			// Read before running changes: a start resumes from the held count, leaving out the
			// stopped time, and the stop below freezes the count reached so far.
			const uint32_t now = counter();
			running = true;
			starts++;
			set_counter(now);
		} else if (prev == 0xaaaa && val == 0x5555 && running) {
			const uint32_t now = counter();
			running = false;
			stops++;
			set_counter(now);
		}
		return true;
	}
	}
	return false;
}

// --- L3 target agents ---

uint32_t *
L3Agents::reg(uint32_t off)
{
	switch (off) {
	case COMPONENT: return &component;
	case CORE: return &core;
	case AGENT_CONTROL: return &control;
	case AGENT_STATUS: return &status;
	case ERROR_LOG: return &error_log;
	case ERROR_LOG_ADDR: return &error_log_addr;
	default: return nullptr;
	}
}

bool
L3Agents::read(uint32_t off, uint32_t width, uint32_t *val)
{
	// Every 0x400 block within SIZE folds onto the same set of registers, so all agents show the
	// same values.
	uint32_t *r = width == 4 && off < SIZE ? reg(off % 0x400) : nullptr;
	if (r == nullptr)
		return false;
	*val = *r;
	return true;
}

bool
L3Agents::set(uint32_t off, uint32_t val)
{
	// The offset here is the one within an agent, not folded as in read().
	uint32_t *r = reg(off);
	if (r == nullptr)
		return false;
	*r = val;
	return true;
}

} // namespace sim::omap2
