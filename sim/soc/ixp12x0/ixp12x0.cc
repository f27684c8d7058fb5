/*
 * Models a UART block and a PCI unit in virtual time. Nothing ticks: a received character or a
 * timer expiry is one event on the machine's clock, and the timer's value is worked out from the
 * time passed since its count was last set. Register accesses change the state, then recompute the
 * interrupt level and, where needed, start or move the pending event. An event handle of 0 means
 * none is pending. The configuration windows turn an offset into a PCI function and pass the
 * access on.
 */
#include "sim/soc/ixp12x0/ixp12x0.h"

namespace sim::ixp12x0 {

const uint32_t kCoreClockHz[CCF_ENTRIES] = {
	29491000, 36865000, 44237000, 51610000, 58982000, 66355000, 73728000, 81101000,
	88474000, 95846000, 103219000, 110592000, 132710000, 147456000, 154829000, 162202000,
	165890000, 176947000, 191693000, 199066000, 206438000, 221184000, 232243000,
};

// --- the core block: clock configuration, interrupt status, UART ---

CoreBlock::CoreBlock(Machine &m, unsigned ccf_index) : ccf(ccf_index), m_(m)
{
	m_.console_in_ready = [this] { rx_kick(); };
}

CoreBlock::~CoreBlock()
{
	// The hook and a pending receive event both hold this object's address, so neither may outlive
	// it.
	m_.console_in_ready = nullptr;
	if (rx_event_ != 0)
		m_.clock.cancel(rx_event_);
}

// The baud clock is 3.6864 MHz / 16 / (divisor + 1).
uint64_t
CoreBlock::char_time_ns() const
{
	// A character is a start bit, 7 or 8 data bits (8 needs both DSS bits set), an optional parity
	// bit and 1 or 2 stop bits. Divisor 5 with 8 data bits, no parity and one stop bit gives 10 *
	// 16 * 6 * 10^9 / 3686400 = 260416 ns.
	const uint64_t div = (cr >> 16) + 1;
	unsigned bits = 1 + ((cr & CR_DSS) == CR_DSS ? 8 : 7) + ((cr & CR_SBS) ? 2 : 1);
	if (cr & CR_PE)
		bits++;
	return (uint64_t)bits * 16 * div * 1000000000ull / 3686400;
}

bool
CoreBlock::uart_irq() const
{
	if (!(cr & CR_UE))
		return false;
	// The transmit FIFO always has room: its interrupt stands while
	// enabled.
	return (cr & CR_XIE) != 0 || ((cr & CR_RIE) != 0 && !rxq_.empty());
}

void
CoreBlock::update()
{
	const int level = uart_irq();
	// Only changes reach irq. level_ starts at -1, so the first update with a handler attached
	// reports the level whatever it is; without a handler level_ is left alone.
	if (level != level_ && irq) {
		level_ = level;
		irq(level != 0);
	}
}

bool
CoreBlock::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (width != 4)
		return false;
	switch (off) {
	case CLOCK_CONFIG:
		*val = ccf;
		return true;
	case IRQ_STATUS:
		*val = (uart_irq() ? 1u << UART_IRQ_BIT : 0) | sys_pulse;
		// The read consumes the pulse, while the UART's bit follows its condition and survives the
		// read.
		sys_pulse = 0;
		return true;
	case UART_SR: {
		uint32_t v = SR_TXR | SR_TXE;
		if (!rxq_.empty())
			v |= SR_RXR;
		else
			console_idle_poll();
		// Tested after the idle poll, which may have fetched input and started a character. The
		// queue is filled only by that pending event, so further polls change nothing until its
		// time comes.
		if (rxq_.empty() && rx_event_ != 0)
			m_.spin_wait = true;
		*val = v;
		return true;
	}
	case UART_CR:
		*val = cr;
		return true;
	case UART_DR: {
		uint32_t v = 0;
		// An empty queue reads as 0. Taking a character may drop the interrupt and makes room, so
		// the rx_kick() below restarts a line that stopped on a full queue.
		if (!rxq_.empty()) {
			v = rxq_.front();
			rxq_.pop_front();
			// A key taken by the receive interrupt ends the wait,
			// though no status poll saw it on the line.
			idle_polls_ = 0;
		}
		*val = v;
		update();
		rx_kick();
		return true;
	}
	}
	return false;
}

bool
CoreBlock::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (width != 4)
		return false;
	switch (off) {
	case UART_CR:
		cr_writes++;
		cr = val;
		update();
		rx_kick();
		return true;
	case UART_DR: {
		// With the UART off or a break set the byte is dropped, yet the write itself succeeds.
		if (!(cr & CR_UE) || (cr & CR_BRK))
			return true;
		const char c = (char)(val & ((cr & CR_DSS) == CR_DSS ? 0xff : 0x7f));
		sent.push_back(c);
		sent_divisor.push_back(cr >> 16);
		if (m_.console_host_out)
			m_.console_host_out(c);
		else
			m_.console_out.push_back(c);
		update();
		return true;
	}
	}
	return false;
}

void
CoreBlock::rx_kick()
{
	// Host input moves to in_ even while the UART is off; it waits there until UE is set. One
	// character is on the line at a time, guarded by rx_running_, so everything that may unblock
	// reception can call this freely.
	while (!m_.console_in.empty()) {
		in_.push_back((uint8_t)m_.console_in.front());
		m_.console_in.pop_front();
	}
	if (rx_running_ || in_.empty() || !(cr & CR_UE))
		return;
	rx_running_ = true;
	rx_event_ = m_.clock.schedule_in(char_time_ns(), [this] {
		rx_event_ = 0;
		rx_arrive();
	});
}

void
CoreBlock::rx_arrive()
{
	rx_running_ = false;
	// The typist waits while the FIFO is full.
	if (in_.empty() || rxq_.size() >= FIFO_LEN)
		return;
	const uint8_t c = in_.front();
	in_.pop_front();
	rxq_.push_back((uint16_t)((cr & CR_DSS) == CR_DSS ? c : c & 0x7f));
	update();
	rx_kick();
}

// The kernel polls the status while nothing moves on the line: it waits
// for a key. Ask the host now and then; when its input has ended, a long
// enough wait never ends.
void
CoreBlock::console_idle_poll()
{
	constexpr uint64_t kPollEvery = 256;
	constexpr uint64_t kHopeless = 100000;

	if (!in_.empty()) {
		idle_polls_ = 0;
		return;
	}
	idle_polls_++;
	m_.console_idle_polled(idle_polls_);
	// The host is asked on polls 1, 257, 513 and so on, so a short wait still asks at once.
	if (m_.console_poll && idle_polls_ % kPollEvery == 1) {
		m_.console_poll();
		if (!m_.console_in.empty()) {
			rx_kick();
			idle_polls_ = 0;
			return;
		}
	}
	if (m_.console_input_ended && idle_polls_ > kHopeless && m_.on_console_wait_at_end)
		m_.on_console_wait_at_end();
}

// --- the PCI unit ---

PciUnit::PciUnit(Machine &m, uint32_t hz, uint32_t ram_base, uint32_t ram_size)
	: host(m), m_(m), hz_(hz)
{
	host.map_window(true, PCI_IO_BASE, PCI_IO_SIZE, 0);
	host.map_window(false, PCI_MEM_BASE, PCI_MEM_SIZE, PCI_MEM_BASE);
	// PCI address 0 is the start of RAM: the kernel's DMA range is
	// physical start + 0x40000000, modulo 2^32.
	host.set_inbound(ram_base + 0x40000000u, ram_base, ram_size);
	host.route_pin = [this](unsigned dev, unsigned pin, bool level) {
		// Each device and pin has its own bit, pins counting from 1: device 2, pin 1 is bit 8. The
		// raw PCI bit is the OR of them all, so one device dropping its line does not hide another
		// still asserting.
		const uint32_t bit = 1u << ((4 * dev + pin - 1) & 31);
		pins_ = level ? pins_ | bit : pins_ & ~bit;
		raw = pins_ != 0 ? raw | 1u << PCI_DEV_BIT : raw & ~(1u << PCI_DEV_BIT);
		update();
	};
}

PciUnit::~PciUnit()
{
	if (event_ != 0)
		m_.clock.cancel(event_);
}

uint32_t
PciUnit::value() const
{
	// A stopped timer holds base_. A running one counts base_ down to 0 and goes on from load:
	// with both at 3, 3 counts give 0, 4 give 3 and 7 give 0 again.
	if (!(ctl & TIMER_CTL_EN) || hz_ == 0)
		return base_;
	const uint64_t e = (m_.clock.now() - base_ns_) * hz_ / 1000000000ull;
	if (e <= base_)
		return base_ - (uint32_t)e;
	const uint64_t period = (uint64_t)(load & TIMER_MASK) + 1;
	return (load & TIMER_MASK) - (uint32_t)((e - base_ - 1) % period);
}

void
PciUnit::arm()
{
	if (event_ != 0) {
		m_.clock.cancel(event_);
		event_ = 0;
	}
	if (!(ctl & TIMER_CTL_EN) || hz_ == 0)
		return;
	const uint64_t e = (m_.clock.now() - base_ns_) * hz_ / 1000000000ull;
	uint64_t at = base_;
	// The zero at `at` has been reached, so a one-shot has no more events. A periodic timer takes
	// the next zero: with base_ and load 3, 3 counts passed give 3 + (0 / 4 + 1) * 4 = 7.
	if (e >= at) {
		if (!(ctl & TIMER_CTL_PERIODIC))
			return;
		const uint64_t period = (uint64_t)(load & TIMER_MASK) + 1;
		at += ((e - at) / period + 1) * period;
	}
	// The first nanosecond at which `at` counts have passed.
	const uint64_t t = base_ns_ + (at * 1000000000ull + hz_ - 1) / hz_;
	// Because the time is rounded up, arm() called from here already sees `at` counts passed and
	// picks the following zero. Rounded down, it could schedule this same expiry again.
	event_ = m_.clock.schedule(t, [this] {
		event_ = 0;
		expiries++;
		raw |= 1u << TIMER_BIT;
		update();
		if (ctl & TIMER_CTL_PERIODIC)
			arm();
	});
}

void
PciUnit::update()
{
	// The level is passed on at every update, changed or not, so the handler must accept repeats.
	if (irq)
		irq((raw & enable) != 0);
}

bool
PciUnit::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (width != 4 || off >= PCI_UNIT_SIZE)
		return false;
	switch (off) {
	case IRQ_STATUS: *val = raw & enable; return true;
	case IRQ_RAW: *val = raw; return true;
	case IRQ_ENABLE_SET: *val = enable; return true;
	case TIMER_LOAD: *val = load; return true;
	case TIMER_VALUE: *val = value() & TIMER_MASK; return true;
	case TIMER_CTL: *val = ctl; return true;
	case IRQ_ENABLE_CLEAR:
	case TIMER_CLEAR:
		return false;
	}
	// The configuration registers start-up programs read back as
	// written.
	if (off < 0x180) {
		*val = regs[off / 4];
		return true;
	}
	return false;
}

bool
PciUnit::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (width != 4 || off >= PCI_UNIT_SIZE)
		return false;
	switch (off) {
	case IRQ_ENABLE_SET: enable |= val; update(); return true;
	case IRQ_ENABLE_CLEAR: enable &= ~val; update(); return true;
	case TIMER_LOAD:
		load = val & TIMER_MASK;
		// Loading restarts the count from the new value.
		base_ = load;
		base_ns_ = m_.clock.now();
		arm();
		return true;
	case TIMER_CTL: {
		// The count is sampled before ctl changes, because value() depends on the enable bit.
		// Rebasing on it freezes the count on a stop and leaves the stopped time out on a restart.
		const uint32_t now = value();
		ctl = val & 0xFF;
		base_ = now;
		base_ns_ = m_.clock.now();
		arm();
		return true;
	}
	case TIMER_CLEAR:
		// Any value written clears the timer's bit; the PCI bit follows the pins alone.
		raw &= ~(1u << TIMER_BIT);
		update();
		return true;
	case RESET:
		regs[off / 4] = val;
		// Other values are only stored, to be read back.
		if (val == RESET_VALUE) {
			reset_writes++;
			if (on_reset)
				on_reset();
		}
		return true;
	case IRQ_STATUS:
	case IRQ_RAW:
	case TIMER_VALUE:
		return false;
	}
	if (off < 0x180) {
		regs[off / 4] = val;
		return true;
	}
	return false;
}

// --- configuration windows ---

pci::PciFunction *
PciConfigWindow::route(uint32_t off) const
{
	if (type1_)
		return host_.route(off >> 16 & 0xff, off >> 11 & 0x1f, off >> 8 & 7);
	// One device select bit from bit 10 up; the function is not encoded.
	const uint32_t sel = off >> 10;
	// Exactly one select bit must be set, and device 0 sits at bit 10: offset 0x1000 gives sel 4,
	// device 2. None or several select no device, which reads as absent.
	if (sel == 0 || (sel & (sel - 1)) != 0)
		return nullptr;
	return host_.route(0, (unsigned)__builtin_ctz(sel), 0);
}

bool
PciConfigWindow::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (width != 4)
		return false;
	pci::PciFunction *f = route(off);
	if (f == nullptr) {
		absent_reads++;
		*val = 0xffffffff;
		return true;
	}
	*val = f->conf_read(off & 0xfc);
	return true;
}

bool
PciConfigWindow::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (width != 4)
		return false;
	if (pci::PciFunction *f = route(off))
		f->conf_write(off & 0xfc, val);
	return true;
}

} // namespace sim::ixp12x0
