/*
 * Models the EP93xx's interrupt controllers, tick, 40-bit timer, UARTs, GPIO and the serial port
 * to a temperature sensor. The tick and the UARTs raise numbered lines in the shared Vics, which
 * drives the CPU's IRQ input. Simulated time comes from the machine's clock: Syscon reschedules
 * its own tick, Timers works out its count when asked, and Uart delays each received character by
 * its time on the line. attach() builds the set, with Vics first because the other interrupt parts
 * refer to it.
 */
#include "sim/soc/ep93xx/ep93xx.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "sim/boards/boards.h"

namespace sim::ep93xx {

namespace {

constexpr uint32_t VIC_IRQSTATUS = 0x00, VIC_RAWINTR = 0x08, VIC_INTSELECT = 0x0C,
    VIC_INTENABLE = 0x10, VIC_INTENCLEAR = 0x14;
constexpr uint32_t SC_PWRSTS = 0x00, SC_PWRCNT = 0x04, SC_TEOI = 0x18, SC_CLKSET1 = 0x20,
    SC_CHIPID = 0x94, SC_SIZE = 0xC0;
constexpr uint32_t T4_LOW = 0x60, T4_HIGH = 0x64, T4_ENABLE = 0x100;
constexpr uint64_t TICK_NS = 1000000000ull / 64;

} // namespace

// Source n maps to controller n / 32 and bit n % 32, so source 40 is bit 8 of raw[1]. The level is
// kept until the source lowers it, whatever the enables say.
void
Vics::set_line(unsigned n, bool level)
{
	const unsigned v = n / 32;
	const uint32_t bit = 1u << (n % 32);
	raw[v] = level ? raw[v] | bit : raw[v] & ~bit;
	update();
}

void
Vics::update()
{
	// Both controllers feed one IRQ line; a source with its select bit set is left out.
	const bool on = ((raw[0] & enable[0] & ~select[0]) | (raw[1] & enable[1] & ~select[1])) != 0;
	if (on != m_.cpu.irq_line)
		m_.set_irq(on);
}

bool
Vics::read(unsigned v, uint32_t off, uint32_t *val)
{
	switch (off) {
	case VIC_IRQSTATUS: *val = raw[v] & enable[v] & ~select[v]; return true;
	case VIC_RAWINTR: *val = raw[v]; return true;
	case VIC_INTSELECT: *val = select[v]; return true;
	case VIC_INTENABLE: *val = enable[v]; return true;
	}
	return false;
}

bool
Vics::write(unsigned v, uint32_t off, uint32_t val)
{
	switch (off) {
	case VIC_INTSELECT: select[v] = val; break;
	// Zeros written here change nothing; a source is disabled only through VIC_INTENCLEAR.
	case VIC_INTENABLE: enable[v] |= val; break;
	case VIC_INTENCLEAR: enable[v] &= ~val; break;
	default: return false;
	}
	update();
	return true;
}

Syscon::Syscon(Machine &m, Vics &v) : m_(m), v_(v)
{
	event_ = m_.clock.schedule_in(TICK_NS, [this] { tick(); });
}

Syscon::~Syscon()
{
	// The pending callback captures this, so it must not outlive the object.
	if (event_ != 0)
		m_.clock.cancel(event_);
}

void
Syscon::tick()
{
	ticks++;
	// The line stays high until SC_TEOI is written. Ticks that pass unacknowledged merge into one
	// interrupt, though ticks still counts each.
	v_.set_line(SRC_TICK, true);
	event_ = m_.clock.schedule_in(TICK_NS, [this] { tick(); });
}

bool
Syscon::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (width != 4)
		return false;
	switch (off) {
	// The USB host's bit is worked out at each read, so it follows the clock setting at once.
	case SC_PWRSTS: *val = pwrsts | (usb_host_clock() ? PWRSTS_USH_ON : 0); return true;
	case SC_PWRCNT: *val = pwrcnt; return true;
	case SC_CLKSET1: *val = clkset1; return true;
	case SC_CHIPID: *val = chipid; return true;
	}
	return off < SC_SIZE && (*val = 0, true);
}

bool
Syscon::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (width != 4)
		return false;
	switch (off) {
	case SC_PWRCNT: pwrcnt = val; return true;
	case SC_TEOI:
		tick_acks++;
		v_.set_line(SRC_TICK, false);
		return true;
	}
	return false;
}

uint64_t
Timers::count() const
{
	if (!enabled_)
		return base_;
	const uint64_t dt = m_.clock.now() - base_ns_;
	// The count is base_ plus the time since base_ns_ in timer periods, wrapped at 40 bits.
	// Nothing has to run while the guest isn't looking.
	return (base_ + dt * TIMER4_HZ / 1000000000ull) & ((1ull << 40) - 1);
}

void
Timers::set_count(uint64_t c)
{
	base_ = c & ((1ull << 40) - 1);
	base_ns_ = m_.clock.now();
}

bool
Timers::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (width != 4 || off >= sizeof(regs_))
		return false;
	switch (off) {
	case T4_LOW: *val = (uint32_t)count(); return true;
	// Bits 32-39 of the count sit in the low byte with the enable above them: a running count of
	// 0x1200000000 reads 0x112.
	case T4_HIGH: *val = (uint32_t)(count() >> 32 & 0xFF) | (enabled_ ? T4_ENABLE : 0); return true;
	}
	*val = regs_[off / 4];
	return true;
}

bool
Timers::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (width != 4 || off >= sizeof(regs_))
		return false;
	if (off == T4_HIGH) {
		// Clearing the enable bit stops and resets the counter.
		const bool en = (val & T4_ENABLE) != 0;
		// Compared with the old enabled_, so this must come before the assignment below. Setting
		// the enable on a running timer leaves its count alone.
		if (!en)
			set_count(0);
		else if (!enabled_)
			set_count(0);
		enabled_ = en;
		return true;
	}
	if (off == T4_LOW)
		return false;
	regs_[off / 4] = val;
	return true;
}

Uart::Uart(Machine &m, const char *name, bool console) : m_(m), name_(name), console_(console)
{
	const char *t = board_option("uart-trace");
	trace_ = t != nullptr && strcmp(t, "1") == 0;
	if (console_)
		m_.console_in_ready = [this] { rx_kick(); };
}

Uart::~Uart()
{
	// The hook captures this and would dangle once the object is gone.
	if (console_)
		m_.console_in_ready = nullptr;
	for (uint64_t id : {rx_event_, rt_event_})
		if (id != 0)
			m_.clock.cancel(id);
}

uint64_t
Uart::char_time_ns() const
{
	// A character is ten bits of 16 clocks each, times the divisor plus one: divisor 7 gives 1280
	// clocks of UART_HZ.
	const uint64_t div = divisor() + 1;
	return 10 * 16 * div * 1000000000ull / UART_HZ;
}

uint32_t
Uart::iir() const
{
	uint32_t v = 0;
	// With the FIFO on, receive interrupts at half full; the time-out
	// covers the rest.
	const size_t trigger = (lcr_h & 0x10) ? FIFO_LEN / 2 : 1;
	if ((cr & CR_RIE) && rxq_.size() >= trigger)
		v |= IIR_RX;
	if (cr & CR_TIE)
		v |= IIR_TX;		// the transmit FIFO is always empty
	if ((cr & CR_RTIE) && rt_)
		v |= IIR_RT;
	return v;
}

void
Uart::update_irq()
{
	const int level = (cr & CR_UARTEN) && iir() != 0;
	// While no irq is attached irq_level_ is left alone, so a later update still passes the level
	// on.
	if (level != irq_level_ && irq) {
		irq_level_ = level;
		irq(level != 0);
	}
}

bool
Uart::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (width != 4)
		return false;
	switch (off) {
	case DR: {
		uint32_t v = 0;
		if (!rxq_.empty()) {
			v = rxq_.front();
			rxq_.pop_front();
			// A key taken by the receive interrupt ends the wait,
			// though no flags poll saw it on the line.
			idle_polls_ = 0;
		}
		// Reading data drops the time-out flag even if bytes remain; only rt_event_ firing sets it
		// again.
		rt_ = false;
		*val = v;
		update_irq();
		// An arrival that found the FIFO full left its byte in in_ with nothing scheduled; this
		// read made room, so reception has to be restarted here.
		rx_kick();
		return true;
	}
	case RSR: *val = rsr_; return true;
	case LCR_H: *val = lcr_h; return true;
	case LCR_M: *val = lcr_m; return true;
	case LCR_L: *val = lcr_l; return true;
	case CR: *val = cr; return true;
	case FR: {
		uint32_t v = FR_TXFE;
		if (rxq_.empty())
			v |= FR_RXFE;
		if (rxq_.size() >= FIFO_LEN)
			v |= FR_RXFF;
		if (console_ && rxq_.empty())
			console_idle_poll();
		// Tells the machine the guest is only polling, and only when an arrival is already
		// scheduled to end the wait.
		if (rxq_.empty() && rx_event_ != 0)
			m_.spin_wait = true;
		*val = v;
		return true;
	}
	case IIR: *val = iir(); return true;
	}
	return false;
}

bool
Uart::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (width != 4)
		return false;
	switch (off) {
	case DR:
		// Output is dropped while the UART is disabled or bit 0 of the line control is set.
		if ((cr & CR_UARTEN) && !(lcr_h & 0x01)) {
			const char c = (char)(val & 0xFF);
			sent.push_back(c);
			if (console_) {
				if (m_.console_host_out)
					m_.console_host_out(c);
				else
					m_.console_out.push_back(c);
			}
		}
		update_irq();
		return true;
	case RSR: rsr_ = 0; return true;
	case LCR_H:
		// The divisor takes effect with the line control's write; a test
		// may ask to see it (uart-trace=1).
		if (trace_)
			fprintf(stderr, "%s: divisor %u\n", name_.c_str(), divisor());
		lcr_h = val & 0x7F;
		rx_kick();
		return true;
	case LCR_M: lcr_m = val & 0xFF; return true;
	case LCR_L: lcr_l = val & 0xFF; return true;
	// Enabling the UART starts the bytes that queued up while it was off.
	case CR: cr = val & 0xFF; rx_kick(); update_irq(); return true;
	case IIR: return true;
	}
	return false;
}

void
Uart::receive(uint8_t c)
{
	in_.push_back(c);
	rx_kick();
}

void
Uart::rx_kick()
{
	if (console_) {
		// Console input moves to in_ even while the UART is disabled, so it waits there in order.
		while (!m_.console_in.empty()) {
			in_.push_back((uint8_t)m_.console_in.front());
			m_.console_in.pop_front();
		}
	}
	// One character is on the line at a time; rx_running_ keeps a second kick from scheduling
	// another.
	if (rx_running_ || in_.empty() || !(cr & CR_UARTEN))
		return;
	rx_running_ = true;
	rx_event_ = m_.clock.schedule_in(char_time_ns(), [this] {
		// Cleared first, since rx_arrive() may schedule the next character and store its id here.
		rx_event_ = 0;
		rx_arrive();
	});
}

void
Uart::rx_arrive()
{
	rx_running_ = false;
	if (in_.empty())
		return;
	// The byte stays in in_ and no new arrival is scheduled. With flood set it is taken anyway and
	// lost as an overrun below.
	if (rxq_.size() >= FIFO_LEN && !flood)
		return;		// the typist waits for room
	const uint8_t c = in_.front();
	in_.pop_front();
	if (rxq_.size() < FIFO_LEN) {
		rxq_.push_back(c);
	} else {
		overruns++;
		rsr_ |= 0x8;
	}
	// The receive time-out: data waiting and nothing new for a while.
	if (rt_event_ != 0)
		m_.clock.cancel(rt_event_);
	// 32 bit periods: a character's ten, 3.2 times.
	rt_event_ = m_.clock.schedule_in(char_time_ns() * 32 / 10, [this] {
		// Each byte taken from in_ cancels the previous wait, so this runs only after a quiet
		// spell. If the guest has emptied the FIFO by then, no time-out is raised.
		rt_event_ = 0;
		if (!rxq_.empty()) {
			rt_ = true;
			update_irq();
		}
	});
	update_irq();
	rx_kick();
}

void
Uart::console_idle_poll()
{
	constexpr uint64_t kPollEvery = 256;
	constexpr uint64_t kHopeless = 100000;

	// A character is still on its way, so the guest isn't waiting for the host.
	if (!in_.empty()) {
		idle_polls_ = 0;
		return;
	}
	idle_polls_++;
	m_.console_idle_polled(idle_polls_);
	// The host is asked on the first empty poll and every 256th after it: polls 1, 257, 513.
	if (m_.console_poll && idle_polls_ % kPollEvery == 1) {
		m_.console_poll();
		if (!m_.console_in.empty()) {
			idle_polls_ = 0;
			rx_kick();
			return;
		}
	}
	// Once input has ended, more than 100000 empty polls in a row are taken as a guest that waits
	// for good.
	if (m_.console_input_ended && idle_polls_ > kHopeless && m_.on_console_wait_at_end)
		m_.on_console_wait_at_end();
}

bool
Gpio::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (width != 4 || off >= sizeof(regs))
		return false;
	*val = regs[off / 4];
	return true;
}

bool
Gpio::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (width != 4 || off >= sizeof(regs))
		return false;
	regs[off / 4] = val & 0xFF;
	return true;
}

bool
Ssp::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (width != 4)
		return false;
	switch (off) {
	case 0x00: *val = cr0; return true;
	case 0x04: *val = cr1; return true;
	case 0x08: *val = data_; return true;
	case 0x0C: *val = 0x5; return true;	// transmit empty, receive not empty
	case 0x10: *val = cpsr; return true;
	}
	return false;
}

bool
Ssp::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (width != 4)
		return false;
	switch (off) {
	case 0x00: cr0 = val; return true;
	case 0x04: cr1 = val; return true;
	case 0x08: {
		// Port F direction bit 2 selects the sensor (the board drives its
		// chip select from that pin).
		const bool selected = (gpio_.regs[0x34 / 4] & 0x04) != 0;
		// Sixteenths of a degree, as 13 bits of two's complement above three zero bits. 25000
		// gives 400 and reads 0xC80; -1000 gives -16 and reads 0xFF80.
		const int32_t sixteenths = millidegrees * 16 / 1000;
		// The reading is latched by the write that clocks it out; later reads return it until the
		// next write.
		data_ = selected ? ((uint32_t)(sixteenths & 0x1FFF) << 3) & 0xFFFF : 0;
		return true;
	}
	case 0x10: cpsr = val; return true;
	}
	return false;
}

Soc
attach(Machine &m)
{
	Soc s;
	auto vics = std::make_unique<Vics>(m);
	s.vics = vics.get();
	m.add_device<Vic>(VIC1_BASE, 0x1000, *s.vics, 0u);
	m.add_device<Vic>(VIC2_BASE, 0x1000, *s.vics, 1u);
	// The controllers' shared state lives with a device that answers
	// nothing, so the machine owns it.
	struct Holder : Device {
		std::unique_ptr<Vics> v;
		const char *name() const override { return "ep93xx-vics"; }
		bool read(uint32_t, uint32_t, uint32_t *) override { return false; }
		bool write(uint32_t, uint32_t, uint32_t) override { return false; }
	};
	auto h = std::make_unique<Holder>();
	// Moving the unique_ptr hands over ownership but not the object, so s.vics and the references
	// taken above stay valid.
	h->v = std::move(vics);
	m.devices.push_back(std::move(h));
	s.syscon = m.add_device<Syscon>(SYSCON_BASE, 0x1000, m, *s.vics);
	s.timers = m.add_device<Timers>(TIMER_BASE, 0x90, m);
	s.gpio = m.add_device<Gpio>(GPIO_BASE, 0xD0);
	// Ssp looks at the GPIO registers for its chip select, so the GPIO has to exist first.
	s.ssp = m.add_device<Ssp>(SSP_BASE, 0x18, *s.gpio);
	s.uart1 = m.add_device<Uart>(UART1_BASE, 0x1000, m, "ep93xx-uart1", true);
	s.uart1->irq = s.vics->line(SRC_UART1);
	s.uart2 = m.add_device<Uart>(UART2_BASE, 0x1000, m, "ep93xx-uart2", false);
	s.uart2->irq = s.vics->line(SRC_UART2);
	return s;
}

} // namespace sim::ep93xx
