/*
 * Models the I/O processor around one Soc object: register accesses arrive through read and write,
 * coprocessor accesses through cp6, and PCI traffic goes on to the host model. Timers, I2C units,
 * the accelerator and routed PCI pins all report levels to set_source, and update_lines turns the
 * sum of them into the core's IRQ and FIQ lines. Time passes as events on the machine's clock; a
 * timer's count is not ticked but worked out from a reference time when somebody asks. I2C bytes
 * complete within the register write that starts them. attach() must run before the processor can
 * reach any of it.
 */
#include "sim/soc/i80321/i80321.h"

#include "sim/arm/cp15.h"
#include "sys/hw.h"

namespace sim::i80321 {

namespace {

// Sources the unit has no input for.
constexpr uint32_t kNoInput = 0x04400030u;

// An outbound window: local addresses onto a PCI space from the ATU's
// translation value on.
struct Window : Device {
	Window(Soc &s, bool io) : soc(s), io(io) {}
	const char *name() const override { return io ? "i80321-pci-io" : "i80321-pci-mem"; }
	uint64_t base() const
	{
		// The memory window's translation is 64 bits wide, the upper half from its own register;
		// the I/O window has 32 bits. Both are read afresh at each access, so reprogramming needs
		// no further step.
		return io ? soc.atu[ATU_OIOWTVR / 4]
			  : ((uint64_t)soc.atu[ATU_OUMWTVR0 / 4] << 32 | soc.atu[ATU_OMWTVR0 / 4]);
	}
	bool read(uint32_t off, uint32_t width, uint32_t *val) override
	{
		if (!(soc.atu[ATU_ATUCR / 4] & 2))
			return false;
		return soc.host.space_read(io, base() + off, width, val);
	}
	bool write(uint32_t off, uint32_t width, uint32_t val) override
	{
		if (!(soc.atu[ATU_ATUCR / 4] & 2))
			return false;
		return soc.host.space_write(io, base() + off, width, val);
	}
	Soc &soc;
	bool io;
};

} // namespace

// ---- I2C unit

bool
I2cUnit::read(uint32_t off, uint32_t *val)
{
	switch (off) {
	case 0x00: *val = icr; return true;
	case 0x04: *val = isr; return true;
	case 0x08: *val = isar; return true;
	case 0x0C: *val = idbr; return true;
	default: return false;
	}
}

void
I2cUnit::stop()
{
	if (cur_ != nullptr)
		cur_->i2c_stop();
	cur_ = nullptr;
}

// The line is a level worked out from status and enable bits together, so it must be recomputed
// after a change to either; write() does so after every accepted register.
void
I2cUnit::update()
{
	if (irq)
		irq(((isr & ISR_ITE) && (icr & ICR_ITEIE)) || ((isr & ISR_IRF) && (icr & ICR_IRFIE)));
}

// One byte on the wire as the control word asks.
void
I2cUnit::byte()
{
	transfers++;
	last_byte_icr = icr;
	// A value of 1 makes this very byte lose. The return skips the done bits and the STOP
	// handling: the driver sees only ISR_ALD, and the target is let go.
	if (lose_arbitration != 0 && --lose_arbitration == 0) {
		isr |= ISR_ALD;
		cur_ = nullptr;
		return;
	}
	if (icr & ICR_START) {
		// The address phase: a NAK shows only in the ACK/NAK bit.
		if (cur_ != nullptr)
			cur_->i2c_stop();
		cur_ = nullptr;
		// The byte holds the address in bits 1-7 and the direction in bit 0: 0xA1 addresses target
		// 0x50 for reading. The direction is kept for the data bytes that follow.
		const uint8_t addr = (uint8_t)(idbr >> 1 & 0x7f);
		reading_ = idbr & 1;
		for (I2cTarget *t : targets)
			if (t->i2c_addr() == addr && t->i2c_start(reading_))
				cur_ = t;
		isr |= ISR_ITE | (cur_ == nullptr ? (uint32_t)ISR_ACKNAK : 0u);
	} else if (reading_) {
		// With no target selected nobody pulls the data line low, so the byte reads as all ones.
		idbr = cur_ != nullptr ? cur_->i2c_read() : 0xff;
		isr |= ISR_IRF;
	} else {
		// A data byte nobody acknowledges is a bus error for the master.
		if (cur_ == nullptr || !cur_->i2c_write((uint8_t)idbr))
			isr |= ISR_ITE | ISR_ACKNAK | ISR_BED;
		else
			isr |= ISR_ITE;
	}
	if (icr & ICR_STOP)
		stop();
}

bool
I2cUnit::write(uint32_t off, uint32_t val)
{
	switch (off) {
	case 0x00:
		icr = val & 0xffff;
		if (icr & ICR_IUE) {
			// An abort wins over a transfer request in the same word, and no byte moves then.
			if (icr & ICR_MA)
				stop();
			else if (icr & ICR_TB)
				byte();
			// The byte is already done, so the request bit drops at once and a driver polling it
			// does not wait. With the unit disabled the bit stays as written.
			icr &= ~(uint32_t)ICR_TB;
		}
		break;
	// Status bits clear where ones are written; zeros leave them alone.
	case 0x04: isr &= ~val; break;
	case 0x08: isar = val & 0x7f; break;
	case 0x0C: idbr = val & 0xff; break;
	default: return false;
	}
	update();
	return true;
}

// ---- the processor

Soc::Soc(Machine &m, const Config &c)
    : cfg(c), host(m), sdbr(c.sdbr), sbr0(c.sbr0), sbr1(c.sbr1), m_(m)
{
	host.own_bus = c.pcix_bus == 0xFF ? 0 : c.pcix_bus;
	// Reset values: no inbound window but the one the host rule expects.
	atu[ATU_IABAR0 / 4] = 0x0000000C;
	atu[ATU_IABAR1 / 4] = 0x80000008;
	atu[ATU_IABAR2 / 4] = 0x0000000C;
	atu[ATU_IABAR3 / 4] = 0x0000000C;
	// The first three BARs lie 8 bytes apart, at 0x10, 0x18 and 0x20, but the fourth sits at 0x90
	// and needs its own case.
	if (c.slave)
		for (unsigned i = 0; i < 4; i++)
			atu[(i < 3 ? ATU_IABAR0 + 8 * i : ATU_IABAR3) / 4] = c.slave_bar[i];
	atu[0] = 0x03198086;	// the ATU function's device and vendor
	pin_levels.assign(cfg.pins.size(), false);
	host.route_pin = [this](unsigned dev, unsigned pin, bool level) {
		for (size_t i = 0; i < cfg.pins.size(); i++) {
			const Config::PinRoute &r = cfg.pins[i];
			if (r.dev != dev || r.pin != pin)
				continue;
			// Store this pin's level first, then OR all pins sharing the source. If two pins share
			// source 28 and one falls while the other is still high, the source stays asserted.
			pin_levels[i] = level;
			bool any = false;
			for (size_t j = 0; j < cfg.pins.size(); j++)
				any = any || (cfg.pins[j].source == r.source && pin_levels[j]);
			set_source(r.source, any);
		}
	};
	for (unsigned i = 0; i < 2; i++)
		iic[i].irq = source(i == 0 ? IRQ_I2C0 : IRQ_I2C1);
	if (c.aau) {
		aau = std::make_unique<Aau>(m);
		aau->set_source = [this](unsigned n, bool level) { set_source(n, level); };
	}
}

Soc::~Soc()
{
	// The pending events hold a pointer to this object, so they must be cancelled before it goes.
	for (Timer &t : tmr)
		if (t.event != 0)
			m_.clock.cancel(t.event);
	if (wdt_event != 0)
		m_.clock.cancel(wdt_event);
}

// Reads give the cycles left; a write of the second key right after the
// first (re)starts the count, any other write only breaks the sequence.
bool
Soc::wdt_access(uint32_t &val, bool write)
{
	// The product is about 4.3e18 and still fits 64 bits. At 600 MHz the period is some 7.16
	// seconds.
	const uint64_t ns_per_period = (uint64_t)((1ull << 32) * 1000000000ull / m_.board.cpu_hz);
	if (!write) {
		if (wdt_event == 0) {
			val = 0;
			return true;
		}
		const uint64_t now = m_.clock.now();
		const uint64_t left = wdt_due_ns > now ? wdt_due_ns - now : 0;
		val = (uint32_t)(left * m_.board.cpu_hz / 1000000000ull);
		return true;
	}
	const uint32_t last = wdt_last;
	// Every write is remembered, wrong ones too, so a value between the two keys breaks the
	// sequence. After a reload both keys are needed again.
	wdt_last = val;
	if (!(last == 0x1E1E1E1Eu && val == 0xE1E1E1E1u))
		return true;
	if (wdt_event != 0)
		m_.clock.cancel(wdt_event);
	wdt_reloads++;
	wdt_due_ns = m_.clock.now() + ns_per_period;
	wdt_event = m_.clock.schedule(wdt_due_ns, [this] {
		// The event has fired; zero keeps a later reload or the destructor from cancelling it.
		wdt_event = 0;
		if (on_watchdog)
			on_watchdog();
		else
			hw_reset(HW_RESET_WARM);
	});
	return true;
}

void
Soc::attach()
{
	m_.bus.attach(PMMR_BASE, PMMR_SIZE, this);
	m_.add_device<Window>(PCI_IO_BASE, PCI_IO_SIZE, *this, true);
	m_.add_device<Window>(PCI_MEM_BASE, PCI_MEM_SIZE, *this, false);
	m_.coproc[6] = [this](const arm::CpAccess &a, uint32_t &val, bool write) {
		return cp6(a, val, write);
	};
}

// n must be below 32. A repeated level changes nothing and leaves the core's lines alone.
void
Soc::set_source(unsigned n, bool level)
{
	const uint32_t bit = 1u << n;
	const uint32_t old = asserted;
	asserted = level ? asserted | bit : asserted & ~bit;
	if (asserted != old)
		update_lines();
}

std::function<void(bool)>
Soc::source(unsigned n)
{
	return [this, n](bool level) { set_source(n, level); };
}

void
Soc::update_lines()
{
	// Masked sources stay recorded in asserted, so enabling one later raises its line at once.
	// Each live source goes to FIQ where its intstr bit is set, otherwise to IRQ.
	const uint32_t live = asserted & intctl & ~kNoInput;
	const bool irq = (live & ~intstr) != 0, fiq = (live & intstr) != 0;
	if (irq != m_.cpu.irq_line)
		m_.set_irq(irq);
	if (fiq != m_.cpu.fiq_line)
		m_.set_fiq(fiq);
}

// ---- timers: 200 counts a microsecond, 5 ns a count

uint32_t
Soc::timer_count(unsigned i)
{
	const Timer &t = tmr[i];
	// Mode bit 1 runs the timer, bit 2 reloads it at zero. A stopped timer keeps its stored count.
	if (!(t.mode & 2))
		return t.count;
	const uint64_t e = (m_.clock.now() - t.ref_ns) / 5;
	if (e <= t.count)
		return t.count - (uint32_t)e;
	if (!(t.mode & 4))
		return 0;
	// At zero the next count loads the reload value: a period of TRR + 1.
	return t.trr - (uint32_t)((e - t.count - 1) % ((uint64_t)t.trr + 1));
}

// Schedules the timer's next zero from its count now.
void
Soc::timer_set(unsigned i)
{
	Timer &t = tmr[i];
	if (t.event != 0) {
		m_.clock.cancel(t.event);
		t.event = 0;
	}
	if (!(t.mode & 2))
		return;
	// The count is rebased to now, so the reference time and the count always change together.
	t.count = timer_count(i);
	t.ref_ns = m_.clock.now();
	if (t.count == 0 && !(t.mode & 4))
		return;
	// A reloading timer already at zero has a whole period ahead of it: one count to load trr,
	// then trr counts down.
	const uint64_t counts = t.count != 0 ? t.count : (uint64_t)t.trr + 1;
	t.event = m_.clock.schedule(t.ref_ns + counts * 5, [this, i] { timer_expire(i); });
}

// Latches the status bit and holds the source asserted until the driver clears that bit through
// cp6. A reloading timer books its next zero here; with trr 199 that is 200 counts, or 1000 ns.
void
Soc::timer_expire(unsigned i)
{
	Timer &t = tmr[i];
	t.event = 0;
	t.count = 0;
	t.ref_ns = m_.clock.now();
	tisr |= 1u << i;
	set_source(i == 0 ? IRQ_TMR0 : IRQ_TMR1, true);
	if (t.mode & 4)
		t.event = m_.clock.schedule(t.ref_ns + ((uint64_t)t.trr + 1) * 5,
		    [this, i] { timer_expire(i); });
}

// CRm 0 holds the interrupt unit, CRm 1 the timers and the watchdog. Time is charged before the
// register is looked at, so a loop polling a timer sees it move.
bool
Soc::cp6(const arm::CpAccess &a, uint32_t &val, bool write)
{
	if (a.op1 != 0 || a.op2 != 0)
		return false;
	// A coprocessor access costs what a register access does.
	if (m_.clock.mode() == Clock::Mode::Deterministic)
		m_.clock.advance(m_.reg_cost_ns);
	else
		m_.clock.run_due();
	write ? cp6_writes++ : cp6_reads++;
	if (a.crm == 0) {
		switch (a.crn) {
		case 0:
			if (write) {
				intctl = val;
				update_lines();
			} else {
				val = intctl;
			}
			return true;
		case 4:
			if (write) {
				intstr = val;
				update_lines();
			} else {
				val = intstr;
			}
			return true;
		case 8:
			if (write)
				return false;
			val = asserted & intctl & ~intstr & ~kNoInput;
			return true;
		default:
			return false;
		}
	}
	if (a.crm == 1 && a.crn == 7)
		return wdt_access(val, write);
	if (a.crm != 1 || a.crn > 6)
		return false;
	if (a.crn == 6) {
		if (write) {
			// Ones clear status bits, and the two sources then follow what is left.
			tisr &= ~val;
			set_source(IRQ_TMR0, tisr & 1);
			set_source(IRQ_TMR1, tisr & 2);
		} else {
			val = tisr;
		}
		return true;
	}
	// The low bit of CRn picks the timer and the rest the register: CRn 3 is the count of timer 1.
	const unsigned i = a.crn & 1;
	Timer &t = tmr[i];
	switch (a.crn >> 1) {
	case 0:	// TMRx
		if (!write) {
			val = t.mode;
			return true;
		}
		// The count must be taken under the old mode, before the new one is stored; otherwise
		// stopping a timer would lose the time it has run.
		t.count = timer_count(i);
		t.ref_ns = m_.clock.now();
		t.mode = val & 0x3f;
		timer_set(i);
		return true;
	case 1:	// TCRx
		if (!write) {
			val = timer_count(i);
			return true;
		}
		t.count = val;
		t.ref_ns = m_.clock.now();
		timer_set(i);
		return true;
	default:	// TRRx
		if (!write) {
			val = t.trr;
			return true;
		}
		// Likewise under the old reload value, since timer_count uses trr once the count has
		// wrapped.
		t.count = timer_count(i);
		t.ref_ns = m_.clock.now();
		t.trr = val;
		timer_set(i);
		return true;
	}
}

// ---- the register block

void
Soc::inbound_changed()
{
	const uint32_t bar = atu[ATU_IABAR2 / 4] & ~0xfu;
	// The size is the two's complement of the limit mask: 0xFE000000 gives 0x02000000, 32 MiB. A
	// zero limit register means no window.
	const uint32_t size = 0u - (atu[ATU_IALR2 / 4] & ~0x3fu);
	host.set_inbound(bar, atu[ATU_IATVR2 / 4], atu[ATU_IALR2 / 4] == 0 ? 0 : size);
}

bool
Soc::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (off >= ATU_OFF && off < ATU_OFF + 0x100) {
		const uint32_t r = off - ATU_OFF;
		if (width != 4)
			return false;
		switch (r) {
		case ATU_ATUISR:
		case ATU_OCCAR:
		case ATU_OCCDR:
			return host.read(r, 4, val);
		case ATU_PCIXSR:
			*val = (uint32_t)cfg.pcix_bus << 8;
			return true;
		default:
			*val = atu[r / 4];
			return true;
		}
	}
	if (off >= MCU_OFF && off < MCU_OFF + 0x100) {
		if (width != 4)
			return false;
		switch (off - MCU_OFF) {
		case 0x08: *val = sdbr; return true;
		case 0x0C: *val = sbr0; return true;
		case 0x10: *val = sbr1; return true;
		default: return false;
		}
	}
	if (off >= GPIO_OFF && off < GPIO_OFF + 12) {
		if (width != 1 || (off - GPIO_OFF) % 4 != 0)
			return false;
		// A clear gpoe bit makes the pin an output. With gpoe 0xF0, gpid 0xA5 and gpod 0x3C, the
		// data read is 0xAC.
		switch (off - GPIO_OFF) {
		case 0: *val = gpoe; return true;
		// A pin driven as an output reads back what it drives.
		case 4: *val = (uint8_t)((gpid & gpoe) | (gpod & ~gpoe)); return true;
		default: *val = gpod; return true;
		}
	}
	for (unsigned i = 0; i < 2; i++) {
		const uint32_t b = i == 0 ? IIC0_OFF : IIC1_OFF;
		if (off >= b && off < b + IIC_SIZE)
			return width == 4 && iic[i].read(off - b, val);
	}
	if (aau && off >= AAU_OFF && off < AAU_OFF + AAU_SIZE)
		return aau->read(off - AAU_OFF, width, val);
	return false;
}

bool
Soc::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (off >= ATU_OFF && off < ATU_OFF + 0x100) {
		const uint32_t r = off - ATU_OFF;
		if (width != 4)
			return false;
		switch (r) {
		case ATU_ATUISR:
		case ATU_OCCAR:
		case ATU_OCCDR:
			return host.write(r, 4, val);
		case ATU_PCIXSR:
			return false;
		default:
			atu[r / 4] = val;
			if (r == ATU_IABAR2 || r == ATU_IALR2 || r == ATU_IATVR2)
				inbound_changed();
			// Called last, so the board's hook finds the register stored and the inbound window
			// already moved.
			if (on_atu_write)
				on_atu_write(r, val);
			return true;
		}
	}
	if (off >= MCU_OFF && off < MCU_OFF + 0x100)
		return false;
	if (off >= GPIO_OFF && off < GPIO_OFF + 12) {
		if (width != 1 || (off - GPIO_OFF) % 4 != 0)
			return false;
		switch (off - GPIO_OFF) {
		case 0: gpoe = (uint8_t)val; return true;
		case 4: return false;
		default: gpod = (uint8_t)val; return true;
		}
	}
	for (unsigned i = 0; i < 2; i++) {
		const uint32_t b = i == 0 ? IIC0_OFF : IIC1_OFF;
		if (off >= b && off < b + IIC_SIZE)
			return width == 4 && iic[i].write(off - b, val);
	}
	if (aau && off >= AAU_OFF && off < AAU_OFF + AAU_SIZE)
		return aau->write(off - AAU_OFF, width, val);
	return false;
}

} // namespace sim::i80321
