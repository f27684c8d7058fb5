#include "sim/dev/pl011.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/boards/boards.h"

namespace sim {

Pl011::Pl011(Machine &m, const char *name, uint64_t clock_hz, Backend backend)
	: m_(m), name_(name), clock_hz_(clock_hz), backend_(backend)
{
	const char *t = board_option("pl011-trace");
	trace_ = t != nullptr && strcmp(t, "1") == 0;
	if (backend_ == Backend::Console) {
		m_.console_in_ready = [this] { rx_kick(); };
		// A far end that keeps sending while the receiver is full: what
		// the receive FIFO cannot hold is lost (overrun).
		m_.test_hooks["pl011_flood"] = [this](int64_t on) -> int64_t {
			flood = on != 0;
			return (int64_t)overruns;
		};
		// A far end that answers each ENQ with n bytes.
		m_.test_hooks["pl011_answer"] = [this](int64_t n) -> int64_t {
			answer_len = (uint32_t)n;
			return (int64_t)overruns;
		};
	} else if (backend_ == Backend::Pty) {
		pty_ = std::make_unique<HostPty>(m_, [this](const uint8_t *buf, size_t n) {
			in_.insert(in_.end(), buf, buf + n);
			rx_kick();
		});
	}
}

Pl011::~Pl011()
{
	if (backend_ == Backend::Console) {
		m_.console_in_ready = nullptr;
		m_.test_hooks.erase("pl011_flood");
		m_.test_hooks.erase("pl011_answer");
	}
	for (uint64_t id : {rx_event_, rt_event_})
		if (id != 0)
			m_.clock.cancel(id);
}

uint64_t
Pl011::char_time_ns() const
{
	// The baud clock is clock / (16 * (IBRD + FBRD / 64)).
	const uint64_t div64 = (uint64_t)ibrd * 64 + (fbrd & 0x3f);
	if (div64 == 0 || clock_hz_ == 0)
		return 0;
	unsigned bits = 1 + 5 + ((lcr_h >> 5) & 3) + 1;
	if (lcr_h & 0x08)
		bits++;
	if (lcr_h & 0x02)
		bits++;
	return (uint64_t)bits * 16 * div64 * 1000000000ull / (64 * clock_hz_);
}

unsigned
Pl011::rx_trigger() const
{
	if (!(lcr_h & LCR_FEN))
		return 1;
	static const unsigned levels[8] = {2, 4, 8, 12, 14, 14, 14, 14};
	return levels[(ifls >> 3) & 7];
}

bool
Pl011::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (width != 4)
		return false;
	switch (off) {
	case DR: {
		uint32_t v = 0;
		if (!rxq_.empty()) {
			v = rxq_.front();
			rxq_.pop_front();
			rsr_ = (v >> 8) & 0xf;
			// A key taken by the receive interrupt ends the wait,
			// though no flags poll saw it on the line.
			idle_polls_ = 0;
		}
		*val = v;
		if (rxq_.size() < rx_trigger())
			ris &= ~INT_RX;
		if (rxq_.empty())
			ris &= ~INT_RT;
		else
			rt_arm();
		update_irq();
		// The typist waited for room.
		rx_kick();
		return true;
	}
	case RSR:
		*val = rsr_;
		return true;
	case FR: {
		uint32_t v = flags_modem | FR_TXFE;
		if (rxq_.empty())
			v |= FR_RXFE;
		if (rxq_.size() >= ((lcr_h & LCR_FEN) ? (uint32_t)FIFO_LEN : 1u))
			v |= FR_RXFF;
		if (backend_ == Backend::Console && rxq_.empty())
			console_idle_poll();
		// Polled while only the line's own schedule can change it.
		if (rxq_.empty() && rx_event_ != 0)
			m_.spin_wait = true;
		*val = v;
		return true;
	}
	case ILPR:
		*val = 0;
		return true;
	case IBRD:
		*val = ibrd;
		return true;
	case FBRD:
		*val = fbrd;
		return true;
	case LCR_H:
		*val = lcr_h;
		return true;
	case CR:
		*val = cr;
		return true;
	case IFLS:
		*val = ifls;
		return true;
	case IMSC:
		*val = imsc;
		return true;
	case RIS:
		*val = ris;
		return true;
	case MIS:
		*val = ris & imsc;
		return true;
	case DMACR:
		*val = 0;
		return true;
	}
	// The identification registers: a PL011 r1p5.
	static const uint8_t ids[8] = {0x11, 0x10, 0x34, 0x00, 0x0d, 0xf0, 0x05, 0xb1};
	if (off >= 0xfe0 && off <= 0xffc) {
		*val = ids[(off - 0xfe0) / 4];
		return true;
	}
	return false;
}

bool
Pl011::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (width != 4)
		return false;
	switch (off) {
	case DR:
		// Sent at once while the UART and its transmitter are enabled.
		if ((cr & (CR_UARTEN | CR_TXE)) == (CR_UARTEN | CR_TXE) && !(lcr_h & LCR_BRK)) {
			const char c = (char)(val & 0xff);
			sent.push_back(c);
			if (backend_ == Backend::Console) {
				if (m_.console_host_out)
					m_.console_host_out(c);
				else
					m_.console_out.push_back(c);
			} else if (pty_) {
				pty_->put((uint8_t)c);
			}
			if (c == 0x05 && answer_len != 0)
				answer();
		}
		ris |= INT_TX;
		update_irq();
		return true;
	case RSR:
		rsr_ = 0;
		return true;
	case ILPR:
		return true;
	case IBRD:
		ibrd = val & 0xffff;
		return true;
	case FBRD:
		fbrd = val & 0x3f;
		return true;
	case LCR_H:
		// The divisors take effect with the line control's write; a test
		// may ask to see them (pl011-trace=1).
		if (trace_)
			fprintf(stderr, "pl011: divisor %u %u\n", ibrd, fbrd);
		// Turning the FIFOs off or on empties them.
		if ((lcr_h ^ val) & LCR_FEN)
			rxq_.clear();
		lcr_h = val & 0xff;
		rx_kick();
		return true;
	case CR:
		cr = val & 0xff87;
		rx_kick();
		return true;
	case IFLS:
		ifls = val & 0x3f;
		return true;
	case IMSC:
		imsc = val & 0x7ff;
		update_irq();
		return true;
	case ICR:
		ris &= ~val;
		update_irq();
		return true;
	case DMACR:
		return true;
	}
	return false;
}

void
Pl011::update_irq()
{
	// The transmit FIFO is always empty: below any level, its interrupt
	// stands until cleared, and a write of data raises it again.
	const int level = (ris & imsc) != 0;
	if (level != irq_level_ && irq) {
		irq_level_ = level;
		irq(level != 0);
	}
}

void
Pl011::receive(uint8_t c)
{
	in_.push_back(c);
	rx_kick();
}

void
Pl011::rx_kick()
{
	if (backend_ == Backend::Console) {
		while (!m_.console_in.empty()) {
			in_.push_back((uint8_t)m_.console_in.front());
			m_.console_in.pop_front();
		}
	}
	const uint64_t t = char_time_ns();
	if (rx_running_ || t == 0 || in_.empty() || !(cr & CR_UARTEN) || !(cr & CR_RXE))
		return;
	rx_running_ = true;
	rx_event_ = m_.clock.schedule_in(t, [this] {
		rx_event_ = 0;
		rx_arrive();
	});
}

void
Pl011::rx_arrive()
{
	rx_running_ = false;
	if (in_.empty())
		return;
	const size_t room = (lcr_h & LCR_FEN) ? (size_t)FIFO_LEN : 1;
	// The typist waits while the receiver has no room; the next read of
	// the data register resumes the line.
	if (rxq_.size() >= room && !flood && unpaced_ == 0)
		return;
	const uint8_t c = in_.front();
	in_.pop_front();
	if (unpaced_ != 0)
		unpaced_--;
	if (rxq_.size() < room) {
		rxq_.push_back(c);
	} else {
		overruns++;
		rsr_ |= 0x8;
		rxq_.back() |= DR_OE;
		ris |= INT_OE;
	}
	if (rxq_.size() >= rx_trigger())
		ris |= INT_RX;
	rt_arm();
	update_irq();
	rx_kick();
}

void
Pl011::answer()
{
	for (uint32_t i = 0; i < answer_len; i++) {
		char rec[8];
		snprintf(rec, sizeof(rec), "%05u ", (i / 6) % 100000);
		in_.push_back((uint8_t)rec[i % 6]);
	}
	unpaced_ = in_.size();
	rx_kick();
}

// The receive time-out: 32 bit periods with data waiting and nothing new.
void
Pl011::rt_arm()
{
	if (rt_event_ != 0)
		m_.clock.cancel(rt_event_);
	rt_event_ = 0;
	const uint64_t t = char_time_ns();
	if (rxq_.empty() || t == 0)
		return;
	rt_event_ = m_.clock.schedule_in(t * 32 / 10, [this] {
		rt_event_ = 0;
		if (!rxq_.empty()) {
			ris |= INT_RT;
			update_irq();
		}
	});
}

// The kernel reads the flags while nothing moves on the line: it waits
// for a key. Ask the host side for input now and then; when its input
// has ended, a long enough wait can never end.
void
Pl011::console_idle_poll()
{
	constexpr uint64_t kPollEvery = 256;
	constexpr uint64_t kHopeless = 100000;

	if (!in_.empty()) {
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

} // namespace sim
