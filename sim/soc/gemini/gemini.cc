/*
 * Answers register accesses for the SoC's devices against the machine's simulated clock. The
 * timers and the watchdog do not tick: a count is worked out from the time since a stored base,
 * and a single scheduled event marks the next expiry. Timers and the PCI bridge report through
 * their irq callbacks, while the interrupt controller folds its 32 lines into the machine's one
 * IRQ input. Accesses of an unsupported width or offset return false.
 */
#include "sim/soc/gemini/gemini.h"

namespace sim::gemini {

// --- interrupt controller ---

uint32_t
Icu::pending() const
{
	const uint32_t asserted = (lines & ~level) | (~lines & level);
	return (~mode & asserted) | (mode & latched);
}

void
Icu::update()
{
	m_.set_irq((pending() & enable) != 0);
}

// n must be below 32. Only a real change makes an edge, so repeating a level latches nothing.
// Edges are latched even for disabled sources and show up once these are enabled.
void
Icu::set_line(unsigned n, bool on)
{
	const uint32_t bit = 1u << n;
	const uint32_t old = lines;
	lines = on ? lines | bit : lines & ~bit;
	const uint32_t rising = ~old & lines, falling = old & ~lines;
	latched |= mode & ((rising & ~level) | (falling & level));
	update();
}

bool
Icu::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (width != 4)
		return false;
	switch (off) {
	case SOURCE: *val = lines; return true;
	case ENABLE: *val = enable; return true;
	case MODE: *val = mode; return true;
	case LEVEL: *val = level; return true;
	case STATUS: *val = pending() & enable; return true;
	}
	return false;
}

bool
Icu::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (width != 4)
		return false;
	switch (off) {
	case ENABLE: enable = val; break;
	// Clearing reaches only latched edges; a level source stays pending until its line is
	// released.
	case CLEAR:
		clear_writes++;
		latched &= ~val;
		break;
	// Sources switched to level mode lose their latch, so a stale edge cannot reappear if they are
	// switched back.
	case MODE: mode = val; latched &= mode; break;
	case LEVEL: level = val; break;
	default: return false;
	}
	update();
	return true;
}

// --- timers ---

Timers::~Timers()
{
	// The scheduled callbacks capture this, so they must not outlive the object. An id of 0 means
	// no event.
	for (uint64_t id : event_)
		if (id != 0)
			m_.clock.cancel(id);
}

uint32_t
Timers::counter(unsigned n) const
{
	if (!running(n))
		return base_[n];
	const uint64_t e = (m_.clock.now() - base_ns_[n]) / COUNT_NS;
	if (e <= base_[n])
		return base_[n] - (uint32_t)e;
	// Run out: each period goes from the reload value down to 0.
	const uint64_t period = (uint64_t)load[n] + 1;
	// With a start of 2 and a reload of 9, 2 elapsed counts give 0, 3 give 9, 12 give 0 and 13
	// give 9 again. The period is 64 bits wide so that a reload of 0xffffffff does not overflow to
	// 0.
	return load[n] - (uint32_t)((e - base_[n] - 1) % period);
}

void
Timers::set_counter(unsigned n, uint32_t v)
{
	base_[n] = v;
	base_ns_[n] = m_.clock.now();
	arm(n);
}

// Keeps at most one event per timer, replacing any earlier one. Needed after a change to the base,
// the reload value or the run bit.
void
Timers::arm(unsigned n)
{
	if (event_[n] != 0) {
		m_.clock.cancel(event_[n]);
		event_[n] = 0;
	}
	if (!running(n))
		return;
	// The next time the count reaches 0.
	const uint64_t e = (m_.clock.now() - base_ns_[n]) / COUNT_NS;
	uint64_t at = base_[n];
	// Equality counts as past, so re-arming at the instant of an expiry picks the following one.
	// From a start of 2 with reload 9, at 2 elapsed counts the next zero is at 12, or 480 ns after
	// the base.
	if (e >= at) {
		const uint64_t period = (uint64_t)load[n] + 1;
		at += ((e - at) / period + 1) * period;
	}
	// The time is computed from the base and not from now, so periods do not drift. event_ is
	// zeroed first in the callback because arm() would otherwise cancel an event that has already
	// fired.
	event_[n] = m_.clock.schedule(base_ns_[n] + at * COUNT_NS, [this, n] {
		event_[n] = 0;
		expiries[n]++;
		state |= 1u << (3 * n);
		update();
		arm(n);
	});
}

// Each timer owns three bits of state and mask, 0x38 for timer 1, and a set mask bit blocks its
// cause.
void
Timers::update()
{
	for (unsigned n = 0; n < 3; n++)
		if (irq[n])
			irq[n]((state & ~mask & (7u << (3 * n))) != 0);
}

bool
Timers::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (width != 4)
		return false;
	if (off < 0x30) {
		const unsigned n = off / 16;
		switch (off % 16) {
		case 0: *val = counter(n); return true;
		case 4: *val = load[n]; return true;
		case 8: *val = match1[n]; return true;
		default: *val = match2[n]; return true;
		}
	}
	switch (off) {
	case TMCR: *val = tmcr; return true;
	case INTRSTATE: *val = state; return true;
	case INTRMASK: *val = mask; return true;
	}
	return false;
}

bool
Timers::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (width != 4)
		return false;
	if (off < 0x30) {
		const unsigned n = off / 16;
		switch (off % 16) {
		case 0: set_counter(n, val); return true;
		case 4: load[n] = val; arm(n); return true;
		case 8: match1[n] = val; return true;
		default: match2[n] = val; return true;
		}
	}
	switch (off) {
	case TMCR: {
		// The counts are taken before tmcr changes, because counter() looks at the run bits.
		// Timers whose run bit stays the same keep their base and event.
		uint32_t now[3];
		for (unsigned n = 0; n < 3; n++)
			now[n] = counter(n);
		const uint32_t old = tmcr;
		tmcr = val;
		// A timer that starts or stops keeps its count from here.
		for (unsigned n = 0; n < 3; n++)
			if (((old ^ tmcr) >> (3 * n)) & 1)
				set_counter(n, now[n]);
		return true;
	}
	// The written value replaces the state, so a driver clears a cause by writing its bit as 0.
	case INTRSTATE: state = val & 0x1ff; update(); return true;
	case INTRMASK: mask = val & 0x1ff; update(); return true;
	}
	return false;
}

// --- watchdog ---

Watchdog::~Watchdog()
{
	if (event_ != 0)
		m_.clock.cancel(event_);
}

void
Watchdog::arm()
{
	if (event_ != 0) {
		m_.clock.cancel(event_);
		event_ = 0;
	}
	if ((cr & 1) == 0)
		return;
	// The default load of 66,000,000 counts gives 2.64 s. Expiry happens once and sets status;
	// on_reset follows only with bit 1 of cr set.
	event_ = m_.clock.schedule(start_ns_ + (uint64_t)load * COUNT_NS, [this] {
		event_ = 0;
		expiries++;
		status = 1;
		if ((cr & 2) && on_reset)
			on_reset();
	});
}

bool
Watchdog::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (width != 4)
		return false;
	switch (off) {
	case COUNTER: {
		// A stopped watchdog reads as its full load, and one that has run out stays at 0.
		const uint64_t e = (cr & 1) ? (m_.clock.now() - start_ns_) / COUNT_NS : 0;
		*val = e >= load ? 0 : load - (uint32_t)e;
		return true;
	}
	case LOAD: *val = load; return true;
	case CR: *val = cr; return true;
	case STATUS: *val = status; return true;
	case INTRLEN: *val = intrlen; return true;
	}
	return false;
}

bool
Watchdog::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (width != 4)
		return false;
	switch (off) {
	// An expiry already scheduled keeps its time; the new load reaches it at the next valid
	// restart or CR write.
	case LOAD: load = val; return true;
	case RESTART:
		if (val == RESTART_MAGIC) {
			restarts++;
			start_ns_ = m_.clock.now();
			arm();
		}
		return true;
	case CR: {
		// Only turning the watchdog on starts a new count. Rewriting CR while it runs keeps
		// start_ns_, so changing other bits does not extend the timeout.
		const bool was = cr & 1;
		cr = val & 0x1f;
		if (!was && (cr & 1))
			start_ns_ = m_.clock.now();
		arm();
		return true;
	}
	case CLEAR:
		if (val & 1)
			status = 0;
		return true;
	case INTRLEN: intrlen = val; return true;
	}
	return false;
}

// --- global registers and the DRAM controller ---

bool
Global::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (width != 4 || off >= SIZE)
		return false;
	*val = regs[off / 4];
	return true;
}

bool
Global::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (width != 4 || off >= SIZE || off == CHIP_ID)
		return false;
	regs[off / 4] = val;
	if (off == RESET_CTL && (val & RESET_GLOBAL)) {
		reset_writes++;
		// The reset bit clears itself, and does so before the callback runs.
		regs[off / 4] &= ~RESET_GLOBAL;
		if (on_reset)
			on_reset();
	}
	return true;
}

bool
Dramc::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (width != 4 || off != RMCR)
		return false;
	*val = rmcr;
	return true;
}

bool
Dramc::write(uint32_t, uint32_t, uint32_t)
{
	return false;
}

// --- PCI bridge ---

PciBridge::PciBridge(Machine &m, uint32_t ram_size) : host(m)
{
	self = host.root.add(0, 0, std::make_unique<pci::PciFunction>(0x159b, 0x4321, 0x06000000));
	self->set_masks(CTRL2, CTRL2_INTMASK, CTRL2_INTSTS);
	self->set_masks(0x50, 0xffffffff);
	host.map_window(true, PCI_IO_BASE, PCI_IO_SIZE, PCI_IO_BASE);
	host.map_window(false, PCI_MEM_BASE, PCI_MEM_SIZE, PCI_MEM_BASE);
	host.set_inbound(0, 0, ram_size);
	host.route_pin = [this](unsigned dev, unsigned pin, bool level) {
		// Pins count from 1, with four bits per device: device 2 pin 1 is bit 8. Device numbers
		// wrap at 8, so device 8 shares bits with device 0.
		const uint32_t bit = 1u << ((4 * dev + pin - 1) & 31);
		pins_ = level ? pins_ | bit : pins_ & ~bit;
		update();
	};
}

void
PciBridge::update()
{
	uint32_t sts = 0;
	// Gathers one pin across the devices, so a status bit stays set until the last device sharing
	// it lets go. Bit 8 falls under p = 0 and sets bit 28.
	for (unsigned p = 0; p < 4; p++)
		if (pins_ & (0x11111111u << p))
			sts |= 1u << (28 + p);
	const uint32_t r = self->peek(CTRL2);
	self->poke(CTRL2, (r & ~CTRL2_INTSTS) | sts);
	if (irq)
		irq(sts != 0 && (r & CTRL2_INTMASK) != 0);
}

bool
PciBridge::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (width != 4)
		return false;
	switch (off) {
	case CFG_CMD:
		*val = addr_;
		return true;
	// Bit 31 of the address enables the cycle. 0x8000104c selects bus 0, device 2, function 0,
	// register 0x4c.
	case CFG_DATA: {
		pci::PciFunction *f = (addr_ & 0x80000000u) == 0 ? nullptr :
		    host.route(addr_ >> 16 & 0xff, addr_ >> 11 & 0x1f, addr_ >> 8 & 7);
		if (f == nullptr) {
			if (absent_faults)
				return false;
			*val = 0xffffffff;
			return true;
		}
		*val = f->conf_read(addr_ & 0xfc);
		return true;
	}
	}
	return false;
}

bool
PciBridge::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (width != 4)
		return false;
	switch (off) {
	case CFG_CMD:
		addr_writes++;
		addr_ = val;
		return true;
	case CFG_DATA: {
		pci::PciFunction *f = (addr_ & 0x80000000u) == 0 ? nullptr :
		    host.route(addr_ >> 16 & 0xff, addr_ >> 11 & 0x1f, addr_ >> 8 & 7);
		// A write to an absent function is dropped but still succeeds, whatever absent_faults
		// says.
		if (f != nullptr) {
			f->conf_write(addr_ & 0xfc, val);
			// The mask may have changed, and status bits for pins still asserted must be put back.
			if (f == self && (addr_ & 0xfc) == CTRL2)
				update();
		}
		return true;
	}
	}
	return false;
}

} // namespace sim::gemini
