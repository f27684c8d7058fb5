#include "sim/dev/uart16550.h"

#include <map>
#include <unistd.h>

namespace sim {

namespace {

// Register numbers (offset / stride).
enum Reg : uint32_t {
	R_DATA = 0,	// RBR / THR, DLL with DLAB
	R_IER = 1,	// DLM with DLAB
	R_IIR = 2,	// FCR on write
	R_LCR = 3,
	R_MCR = 4,
	R_LSR = 5,
	R_MSR = 6,
	R_SCR = 7,
	NREGS = 8,
};

constexpr int BREAK_KEY = -1;

std::map<Machine *, Uart16550 *> &
consoles()
{
	static std::map<Machine *, Uart16550 *> c;
	return c;
}

} // namespace

Uart16550::Uart16550(Machine &m, const char *name, uint64_t clock_hz, uint32_t stride,
    Backend backend)
	: m_(m), name_(name), clock_hz_(clock_hz), stride_(stride), backend_(backend)
{
	switch (backend_) {
	case Backend::Console:
		consoles()[&m_] = this;
		m_.console_in_ready = [this] { rx_kick(); };
		m_.console_tx_drain = [this] { tx_drain(); };
		m_.test_hooks["uart_break"] = [this](int64_t) -> int64_t {
			inject_break();
			return 0;
		};
		m_.test_hooks["uart_fifo_broken"] = [this](int64_t on) -> int64_t {
			fifo_broken = on != 0;
			return 0;
		};
		// The far end raises or drops the carrier.
		m_.test_hooks["uart_dcd"] = [this](int64_t on) -> int64_t {
			const uint8_t was = msr & MSR_DCD;
			msr = (uint8_t)(on ? msr | MSR_DCD : msr & ~MSR_DCD);
			if ((msr & MSR_DCD) != was)
				msr_delta |= MSR_DDCD;
			update_irq();
			return 0;
		};
		break;
	case Backend::HostTerminal:
		host_fd_ = 0;
		break;
	case Backend::Pty:
		pty_ = std::make_unique<HostPty>(m_, [this](const uint8_t *buf, size_t n) {
			in_.insert(in_.end(), buf, buf + n);
			rx_kick();
		});
		break;
	case Backend::None:
		break;
	}
	if (host_fd_ >= 0)
		m_.clock.watch_fd(host_fd_, [this] { host_poll(); });
}

Uart16550::~Uart16550()
{
	if (host_fd_ >= 0)
		m_.clock.unwatch_fd(host_fd_);
	auto it = consoles().find(&m_);
	if (it != consoles().end() && it->second == this) {
		consoles().erase(it);
		m_.console_in_ready = nullptr;
		m_.console_tx_drain = nullptr;
		m_.test_hooks.erase("uart_break");
		m_.test_hooks.erase("uart_fifo_broken");
		m_.test_hooks.erase("uart_dcd");
	}
	for (uint64_t id : {tx_event_, rx_event_, rx_timeout_event_})
		if (id)
			m_.clock.cancel(id);
}

Uart16550 *
console_uart(Machine &m)
{
	auto it = consoles().find(&m);
	return it == consoles().end() ? nullptr : it->second;
}

uint64_t
Uart16550::char_time_ns() const
{
	if (divisor == 0 || clock_hz_ == 0)
		return 0;
	unsigned bits2 = 2 * (1 + 5 + (lcr & 3));	// in half bits
	if (lcr & 0x08)
		bits2 += 2;
	bits2 += (lcr & 0x04) ? ((lcr & 3) == 0 ? 3 : 4) : 2;
	return (uint64_t)bits2 * 8 * divisor * 1000000000ull / clock_hz_;
}

unsigned
Uart16550::rx_trigger() const
{
	if (!fifo())
		return 1;
	static const unsigned levels[4] = {1, 4, 8, 14};
	return levels[(fcr >> 6) & 3];
}

uint8_t
Uart16550::lsr()
{
	uint8_t v = lsr_err;
	if (!rxq_.empty()) {
		v |= LSR_DR | rxq_.front().err;
		for (auto &r : rxq_)
			if (r.err)
				v |= LSR_RXFE;
	}
	if (txq_.empty())
		v |= LSR_THRE;
	if (txq_.empty() && !tx_shifting_)
		v |= LSR_TEMT;
	return v;
}

uint8_t
Uart16550::iir_cause()
{
	bool rx_err = lsr_err != 0 || (!rxq_.empty() && rxq_.front().err != 0);
	if ((ier & IER_ELSI) && rx_err)
		return IIR_RLS;
	if ((ier & IER_ERBFI) && rxq_.size() >= rx_trigger())
		return IIR_RXRDY;
	if ((ier & IER_ERBFI) && rx_timeout_ && !rxq_.empty())
		return IIR_RXTOUT;
	if ((ier & IER_ETBEI) && thre_pending_)
		return IIR_TXRDY;
	if ((ier & IER_EDSSI) && msr_delta)
		return IIR_MLSC;
	return IIR_NOPEND;
}

void
Uart16550::update_irq()
{
	if (!irq)
		return;
	int level = iir_cause() != IIR_NOPEND;
	if (level != irq_level_) {
		irq_level_ = level;
		irq(level != 0);
	}
}

bool
Uart16550::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (off % stride_ != 0 || off / stride_ >= NREGS || (width != 1 && width != stride_))
		return false;
	uint8_t v = 0;
	// Reads that change no interrupt cause leave the output alone.
	bool touched = true;
	if (off / stride_ != R_LSR)
		idle_polls_ = 0;
	switch (off / stride_) {
	case R_DATA:
		if (lcr & LCR_DLAB) {
			v = divisor & 0xff;
			break;
		}
		if (!rxq_.empty()) {
			v = rxq_.front().c;
			rxq_.pop_front();
		}
		rx_timeout_ = false;
		rx_timeout_arm();
		rx_kick();
		break;
	case R_IER:
		v = (lcr & LCR_DLAB) ? divisor >> 8 : ier;
		break;
	case R_IIR:
		v = iir_cause();
		// Reading the identification acknowledges a THR-empty cause.
		if (v == IIR_TXRDY)
			thre_pending_ = false;
		if (fifo() && !(fifo_broken && iir_reads_since_fcr_ > 0))
			v |= IIR_FIFO;
		iir_reads_since_fcr_++;
		break;
	case R_LCR:
		v = lcr;
		touched = false;
		break;
	case R_MCR:
		v = mcr;
		touched = false;
		break;
	case R_LSR:
		if (backend_ == Backend::Console)
			console_idle_poll();
		v = lsr();
		touched = lsr_err != 0 || (!rxq_.empty() && rxq_.front().err != 0);
		lsr_err = 0;
		if (!rxq_.empty())
			rxq_.front().err = 0;
		// The same value a third time running, nothing else read or
		// written between: a loop that did not end on it will not end
		// on it now, and only the line's own schedule can change it.
		if (m_.bus.accesses == lsr_access_ + 1 && v == lsr_last_)
			lsr_streak_++;
		else
			lsr_streak_ = 1;
		if (lsr_streak_ >= 3 && (rx_event_ != 0 || (tx_event_ != 0 && !(v & LSR_TEMT))))
			m_.spin_wait = true;
		lsr_access_ = m_.bus.accesses;
		lsr_last_ = v;
		break;
	case R_MSR:
		if (mcr & MCR_LOOP) {
			v = (uint8_t)(((mcr & 0x1) << 5) | ((mcr & 0x2) << 3) |
			    ((mcr & 0x4) << 4) | ((mcr & 0x8) << 4));
		} else {
			v = msr | msr_delta;
		}
		msr_delta = 0;
		break;
	case R_SCR:
		v = scr;
		touched = false;
		break;
	}
	*val = v;
	if (touched)
		update_irq();
	return true;
}

bool
Uart16550::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (off % stride_ != 0 || off / stride_ >= NREGS || (width != 1 && width != stride_))
		return false;
	uint8_t v = (uint8_t)val;
	switch (off / stride_) {
	case R_DATA:
		if (lcr & LCR_DLAB) {
			divisor = (uint16_t)((divisor & 0xff00) | v);
			rx_kick();
			tx_kick();
			break;
		}
		if (txq_.size() < fifo_len())
			txq_.push_back(v);
		thre_pending_ = false;
		tx_kick();
		break;
	case R_IER:
		if (lcr & LCR_DLAB) {
			divisor = (uint16_t)((divisor & 0x00ff) | (v << 8));
			rx_kick();
			tx_kick();
			break;
		}
		// Enabling the THR-empty cause with the FIFO empty raises it.
		if ((v & IER_ETBEI) && !(ier & IER_ETBEI) && txq_.empty())
			thre_pending_ = true;
		ier = v & 0x0f;
		break;
	case R_IIR: {
		bool was = fifo();
		if ((v & FCR_ENABLE) != was || (v & FCR_RCV_RST))
			rxq_.clear();
		if ((v & FCR_ENABLE) != was || (v & FCR_XMT_RST))
			txq_.clear();
		fcr = v & 0xc9;
		if (!fifo())
			fcr = 0;
		iir_reads_since_fcr_ = 0;
		rx_kick();
		break;
	}
	case R_LCR:
		if ((v & LCR_SBREAK) && !(lcr & LCR_SBREAK))
			breaks_sent++;
		lcr = v;
		break;
	case R_MCR:
		mcr = v & 0x1f;
		break;
	case R_SCR:
		scr = v;
		break;
	default:
		// Line and modem status are read-only.
		return false;
	}
	update_irq();
	return true;
}

// When the character before ended at line_free, the next one follows it
// on the line's own schedule. An event that ran late (a busy host in real
// time) does not push back the characters after it; one that ran later
// than a whole character starts the next at once, without a burst.
uint64_t
Uart16550::line_next(uint64_t line_free, uint64_t t)
{
	uint64_t now = m_.clock.now();
	if (line_free == 0)
		return now + t;
	return line_free + t > now ? line_free + t : now;
}

void
Uart16550::tx_kick(uint64_t line_free)
{
	uint64_t t = char_time_ns();
	if (tx_shifting_ || txq_.empty() || t == 0)
		return;
	uint8_t c = txq_.front();
	txq_.pop_front();
	tx_shifting_ = true;
	tx_byte_ = c;
	if (txq_.empty())
		thre_pending_ = true;
	uint64_t at = line_next(line_free, t);
	tx_event_ = m_.clock.schedule(at, [this, c, at] {
		tx_event_ = 0;
		line_out(c);
		tx_done(at);
	});
	update_irq();
}

void
Uart16550::tx_drain()
{
	if (char_time_ns() == 0)
		return;		// no divisor: nothing would ever leave
	if (tx_event_ != 0) {
		m_.clock.cancel(tx_event_);
		tx_event_ = 0;
		tx_shifting_ = false;
		line_out(tx_byte_);
	}
	while (!txq_.empty()) {
		const uint8_t c = txq_.front();
		txq_.pop_front();
		line_out(c);
	}
	update_irq();
}

void
Uart16550::tx_done(uint64_t at)
{
	tx_shifting_ = false;
	tx_kick(at);
	update_irq();
}

void
Uart16550::line_out(uint8_t c)
{
	if (lcr & LCR_SBREAK)
		return;		// the line is held in break
	if (mcr & MCR_LOOP) {
		in_.push_back(c);
		rx_kick();
		return;
	}
	sent.push_back((char)c);
	if (on_line_out)
		on_line_out(c);
	switch (backend_) {
	case Backend::Console:
		if (m_.console_host_out)
			m_.console_host_out((char)c);
		else
			m_.console_out.push_back((char)c);
		break;
	case Backend::HostTerminal:
		if (::write(1, &c, 1) < 0) {
		}
		break;
	case Backend::Pty:
		pty_->put(c);
		break;
	case Backend::None:
		break;
	}
}

// The kernel reads the line status while nothing moves on the line: it
// waits for a key. Ask the host side for input now and then; when its
// input has ended, a long enough wait can never end.
void
Uart16550::console_idle_poll()
{
	constexpr uint64_t kPollEvery = 256;
	constexpr uint64_t kHopeless = 100000;

	if (!rxq_.empty() || !in_.empty() || !txq_.empty() || tx_shifting_) {
		idle_polls_ = 0;
		return;
	}
	idle_polls_++;
	m_.console_idle_polled(idle_polls_);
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

void
Uart16550::receive(uint8_t c)
{
	in_.push_back(c);
	rx_kick();
}

void
Uart16550::inject_break()
{
	in_.push_back(BREAK_KEY);
	rx_kick();
}

void
Uart16550::host_poll()
{
	uint8_t buf[256];
	ssize_t n = ::read(host_fd_, buf, sizeof(buf));
	for (ssize_t i = 0; i < n; i++)
		in_.push_back(buf[i]);
	rx_kick();
}

void
Uart16550::rx_kick(uint64_t line_free)
{
	// The console capture's bytes join the line in the order they came.
	if (backend_ == Backend::Console) {
		auto &q = in_;
		while (!m_.console_in.empty()) {
			q.push_back((uint8_t)m_.console_in.front());
			m_.console_in.pop_front();
		}
	}
	uint64_t t = char_time_ns();
	if (rx_running_ || t == 0 || in_.empty())
		return;
	rx_running_ = true;
	uint64_t at = line_next(line_free, t);
	rx_event_ = m_.clock.schedule(at, [this, at] {
		rx_event_ = 0;
		rx_arrive(at);
	});
}

void
Uart16550::rx_arrive(uint64_t at)
{
	rx_running_ = false;
	auto &q = in_;
	if (q.empty())
		return;
	// The console's input is a typist, or a script standing in for one,
	// who waits while the receiver has no room rather than lose what is
	// typed: a loaded host can hold a real-time board past several
	// character times, and the bytes due meanwhile would otherwise all
	// arrive at once. The next read of the data register resumes the line.
	if (backend_ == Backend::Console && rxq_.size() >= fifo_len())
		return;
	int k = q.front();
	q.pop_front();
	RxChar r{(uint8_t)(k == BREAK_KEY ? 0 : k), (uint8_t)(k == BREAK_KEY ? LSR_BI : 0)};
	if (rxq_.size() < fifo_len())
		rxq_.push_back(r);
	else
		lsr_err |= LSR_OE;
	rx_timeout_ = false;
	rx_timeout_arm();
	rx_kick(at);
	update_irq();
}

void
Uart16550::rx_timeout_arm()
{
	if (rx_timeout_event_) {
		m_.clock.cancel(rx_timeout_event_);
		rx_timeout_event_ = 0;
	}
	uint64_t t = char_time_ns();
	if (rxq_.empty() || !fifo() || t == 0)
		return;
	rx_timeout_event_ = m_.clock.schedule_in(4 * t, [this] {
		rx_timeout_event_ = 0;
		rx_timeout_ = true;
		update_irq();
	});
}

} // namespace sim
