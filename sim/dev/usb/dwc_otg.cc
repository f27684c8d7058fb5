/*
 * Answers a driver's register accesses for a USB host core and runs its transactions at once
 * against the plugged function. Enabling a channel leads to run(), directly or when write() has
 * received enough FIFO words, and done() latches the outcome and halts the channel. IN data wait
 * in a status queue and a data queue that the driver drains through reads. Changes that can affect
 * the interrupt line end in update_irq(), which recomputes it from the current state; start of
 * frame is the one event scheduled on the clock.
 */
#include "sim/dev/usb/dwc_otg.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace sim {

namespace {

constexpr uint32_t GINT_CURMODE = 0x1, GINT_SOF = 0x8, GINT_RXFLVL = 0x10,
	GINT_PRTINT = 0x1000000, GINT_HCHINT = 0x2000000;
constexpr uint32_t HPRT_CONN = 0x1, HPRT_DET = 0x2, HPRT_ENA = 0x4, HPRT_ENCHG = 0x8,
	HPRT_OCCHG = 0x20, HPRT_SUSP = 0x80, HPRT_RST = 0x100, HPRT_PWR = 0x1000;
constexpr uint32_t HCINT_XFERCOMPL = 0x1, HCINT_CHHLTD = 0x2, HCINT_STALL = 0x8,
	HCINT_NAK = 0x10, HCINT_ACK = 0x20, HCINT_NYET = 0x40, HCINT_XACTERR = 0x80,
	HCINT_BBLERR = 0x100;
constexpr uint32_t HCCHAR_EN = 0x80000000u, HCCHAR_DIS = 0x40000000u, HCCHAR_IN = 0x8000;
constexpr uint32_t HCSPLT_EN = 0x80000000u, HCSPLT_COMP = 0x10000;
constexpr uint64_t kMicroFrameNs = 125000;

} // namespace

DwcOtg::DwcOtg(Machine &m) : m_(m) {}

DwcOtg::~DwcOtg() = default;

uint32_t
DwcOtg::frame_number() const
{
	// At 1 ms this gives 8. The 14-bit count wraps after 16384 micro-frames, about 2.05 s.
	return (uint32_t)(m_.clock.now() / kMicroFrameNs) & 0x3fff;
}

uint32_t
DwcOtg::haint() const
{
	uint32_t v = 0;
	for (int n = 0; n < channels; n++)
		if (ch_[n].hcint & ch_[n].hcintmsk)
			v |= 1u << n;
	return v;
}

uint32_t
DwcOtg::gintsts_now() const
{
	// The three masked bits are levels computed from current state, so writing ones to them clears
	// nothing; the driver has to remove the cause. The mode bit is fixed at host.
	uint32_t v = (gintsts_ & ~(GINT_RXFLVL | GINT_PRTINT | GINT_HCHINT)) | GINT_CURMODE;
	if (!rxsts_.empty())
		v |= GINT_RXFLVL;
	if (det_ || enchg_)
		v |= GINT_PRTINT;
	if (haint() & haintmsk_)
		v |= GINT_HCHINT;
	return v;
}

void
DwcOtg::update_irq()
{
	// The callback gets the level on every update, changed or not. Bit 0 of gahbcfg_ gates all
	// sources.
	if (irq)
		irq((gahbcfg_ & 1) && (gintsts_now() & gintmsk_) != 0);
	// Mask writes end up here too, so unmasking start of frame is what sets the ticks going.
	arm_sof();
}

// Start of frame ticks only while the driver listens for it.
void
DwcOtg::arm_sof()
{
	// At most one tick is pending. After masking, a pending tick still fires once but schedules no
	// successor.
	if (sof_armed_ || !(gintmsk_ & GINT_SOF))
		return;
	sof_armed_ = true;
	m_.clock.schedule_in(kMicroFrameNs, [this] { sof_tick(); });
}

void
DwcOtg::sof_tick()
{
	// Must be cleared before update_irq(), or arm_sof() would take the tick as still pending and
	// the ticks would stop.
	sof_armed_ = false;
	sofs++;
	gintsts_ |= GINT_SOF;
	update_irq();
}

void
DwcOtg::plug(usb::Function *fn)
{
	// Putting a second function straight over a connected one leaves connect_ as it was, so no
	// detect is raised; unplug() in between makes the change visible.
	fn_ = fn;
	port_event();
}

void
DwcOtg::unplug()
{
	fn_ = nullptr;
	port_event();
}

// The connection as the powered port sees it.
void
DwcOtg::port_event()
{
	// Switching port power off looks the same as pulling the device.
	const bool c = power_ && fn_ != nullptr;
	if (c != connect_) {
		connect_ = c;
		det_ = true;
		// Losing the connection also disables the port, but connecting does not enable it: that
		// takes a reset in hprt_write().
		if (!c && enabled_) {
			enabled_ = false;
			enchg_ = true;
		}
	}
	update_irq();
}

void
DwcOtg::hprt_write(uint32_t v)
{
	// Detect and enable-change clear when written as one, and writing one to enable disables the
	// port. A driver writing back what it read must mask these bits out.
	if (v & HPRT_DET)
		det_ = false;
	if (v & HPRT_ENCHG)
		enchg_ = false;
	if (v & HPRT_ENA)
		enabled_ = false;
	const bool was_reset = reset_;
	reset_ = (v & HPRT_RST) != 0;
	// A reset takes two writes, one with the bit set and one with it clear, and acts on the
	// second. connect_ implies that fn_ is not null.
	if (was_reset && !reset_ && connect_) {
		fn_->bus_reset();
		enabled_ = true;
		enchg_ = true;
	}
	if (v & HPRT_SUSP)
		suspend_ = true;
	if (v & 0x40)
		suspend_ = false;
	// Power follows every write, so a value without this bit turns the port off. port_event()
	// comes last to see the new power state.
	power_ = (v & HPRT_PWR) != 0;
	port_event();
}

bool
DwcOtg::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (width != 4 || (off & 3) != 0)
		return false;
	if (off >= 0x1000) {
		// Every channel's FIFO window reads the receive FIFO's head.
		if (rxdata_.empty()) {
			*val = 0;
		} else {
			*val = rxdata_.front();
			// Reading consumes the word, so the driver must read just as many words as the status
			// entry announces.
			rxdata_.pop_front();
		}
		return true;
	}
	if (off >= 0x500 && off < 0x500 + 0x20 * kChannels) {
		const Channel &c = ch_[(off - 0x500) / 0x20];
		switch (off & 0x1f) {
		case 0x00: *val = c.hcchar; return true;
		case 0x04: *val = c.hcsplt; return true;
		case 0x08: *val = c.hcint; return true;
		case 0x0c: *val = c.hcintmsk; return true;
		case 0x10: *val = c.hctsiz; return true;
		case 0x14: *val = c.hcdma; return true;
		default: *val = 0; return true;
		}
	}
	if (off >= 0x900 && off < 0xb00) {
		*val = (off & 0x1f) == 0x08 ? diepint_[(off - 0x900) / 0x20] : 0;
		return true;
	}
	switch (off) {
	case 0x000: *val = gotgctl_ | 0xc0000; return true;	// A and B sessions valid
	case 0x004: *val = 0; return true;
	case 0x008: *val = gahbcfg_; return true;
	case 0x00c: *val = gusbcfg_; return true;
	case 0x010: *val = 0x80000000u; return true;	// AHB idle, no reset or flush left
	case 0x014: *val = gintsts_now(); return true;
	case 0x018: *val = gintmsk_; return true;
	// Peeks at the oldest status; the next register returns the same word and removes it.
	case 0x01c: *val = rxsts_.empty() ? 0 : rxsts_.front(); return true;
	case 0x020:
		if (rxsts_.empty()) {
			*val = 0;
		} else {
			*val = rxsts_.front();
			rxsts_.pop_front();
		}
		// Removing the last status drops the receive level, which may lower the interrupt line.
		update_irq();
		return true;
	case 0x024: *val = grxfsiz_; return true;
	case 0x028: *val = gnptxfsiz_; return true;
	case 0x040: *val = snpsid; return true;
	case 0x044: *val = 0; return true;
	// The channel count is stored less one from bit 14: 8 channels give 7 << 14, and the whole
	// word is 0x1cc00.
	case 0x048: *val = (uint32_t)(channels - 1) << 14 | 3u << 10; return true;
	case 0x04c: *val = fifo_words << 16; return true;
	case 0x050: *val = 3u << 26; return true;
	case 0x054: *val = pwr_; return true;
	case 0x100: *val = hptxfsiz_; return true;
	case 0x400: *val = hcfg_; return true;
	case 0x404: *val = 60000; return true;
	case 0x408: *val = frame_number(); return true;
	case 0x414: *val = haint(); return true;
	case 0x418: *val = haintmsk_; return true;
	case 0x440: {
		uint32_t s = 0;
		// Port speed codes are 0 for high, 1 for full and 2 for low, placed from bit 17.
		if (fn_ != nullptr)
			s = fn_->speed == usb::High ? 0 : fn_->speed == usb::Low ? 2 : 1;
		*val = (connect_ ? HPRT_CONN : 0) | (det_ ? HPRT_DET : 0) |
		    (enabled_ ? HPRT_ENA : 0) | (enchg_ ? HPRT_ENCHG : 0) |
		    (suspend_ ? HPRT_SUSP : 0) | (reset_ ? HPRT_RST : 0) |
		    (power_ ? HPRT_PWR : 0) | s << 17;
		return true;
	}
	case 0x800: *val = dcfg_; return true;
	case 0x804: *val = dctl_; return true;
	case 0x808: *val = 0; return true;
	case 0xe00: *val = pcgcctl_; return true;
	default: *val = 0; return true;
	}
}

bool
DwcOtg::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (width != 4 || (off & 3) != 0)
		return false;
	if (off >= 0x1000) {
		// Offset 0x1000 is channel 0 and 0x3000 channel 2; offsets past the last window go to
		// channel 15.
		Channel &c = ch_[std::min<uint32_t>(off / 0x1000 - 1, kChannels - 1)];
		for (int i = 0; i < 4; i++)
			c.tx.push_back((uint8_t)(val >> (8 * i)));
		const int n = (int)(&c - ch_);
		// Words arrive four bytes at a time, so a 5-byte packet runs after the second word with 8
		// bytes queued; run() cuts off the padding.
		if (c.armed && c.tx.size() >= (c.hctsiz & 0x7ffff))
			run(n);
		return true;
	}
	if (off >= 0x500 && off < 0x500 + 0x20 * kChannels) {
		const int n = (int)(off - 0x500) / 0x20;
		Channel &c = ch_[n];
		switch (off & 0x1f) {
		case 0x00: channel_char(n, val); break;
		case 0x04: c.hcsplt = val; break;
		// Writing one clears a bit; the update_irq() below then lets the line fall if nothing else
		// is pending.
		case 0x08: c.hcint &= ~val; break;
		case 0x0c: c.hcintmsk = val; break;
		case 0x10: c.hctsiz = val; break;
		case 0x14: c.hcdma = val; break;
		default: break;
		}
		update_irq();
		return true;
	}
	if (off >= 0x900 && off < 0xb00) {
		if ((off & 0x1f) == 0x08)
			diepint_[(off - 0x900) / 0x20] &= ~val;
		return true;
	}
	switch (off) {
	// The two session-valid bits are not stored, since read() always adds them.
	case 0x000: gotgctl_ = val & ~0xc0000u; break;
	case 0x008: gahbcfg_ = val; break;
	case 0x00c: gusbcfg_ = val; break;
	case 0x010:
		// The core reset drops latched interrupts and received data, but leaves channels, port and
		// configuration as they are.
		if (val & 0x1) {
			gintsts_ = 0;
			rxsts_.clear();
			rxdata_.clear();
		}
		if (val & 0x10) {
			rxsts_.clear();
			rxdata_.clear();
		}
		if (val & 0x20)
			for (Channel &c : ch_)
				c.tx.clear();
		break;
	case 0x014: gintsts_ &= ~val; break;
	case 0x018: gintmsk_ = val; break;
	case 0x024: grxfsiz_ = val; break;
	case 0x028: gnptxfsiz_ = val; break;
	case 0x054: pwr_ = val; break;
	case 0x100: hptxfsiz_ = val; break;
	case 0x400: hcfg_ = val; break;
	case 0x418: haintmsk_ = val; break;
	case 0x440: hprt_write(val); break;
	case 0x800: dcfg_ = val; break;
	case 0x804: dctl_ = val; break;
	case 0xe00: pcgcctl_ = val; break;
	default: break;
	}
	update_irq();
	return true;
}

void
DwcOtg::channel_char(int n, uint32_t v)
{
	Channel &c = ch_[n];
	if (v & HCCHAR_DIS) {
		// A halt: whatever was armed is dropped.
		if (c.hcchar & HCCHAR_EN || c.armed) {
			// The halted bit is raised only if there was something to stop; the halt is counted
			// either way.
			c.armed = false;
			c.tx.clear();
			c.hcint |= HCINT_CHHLTD;
		}
		c.hcchar = v & ~(HCCHAR_EN | HCCHAR_DIS);
		halts++;
		// Stored plus one so that zero can mean no halt to wait for.
		c.halted_at_sof = sofs + 1;
		return;
	}
	c.hcchar = v;
	if (!(v & HCCHAR_EN))
		return;
	// Halted at sofs 10, the field holds 11, and enabling before sofs reaches 12 counts as early.
	// The channel still runs.
	if (c.halted_at_sof != 0 && sofs < c.halted_at_sof - 1 + 2) {
		early_reuse++;
		if (trace)
			fprintf(stderr, "dwc-otg: channel %d enabled before two starts of frame\n", n);
	}
	c.halted_at_sof = 0;
	// Leftover words would become the start of this packet, so data must be written after the
	// enable.
	c.tx.clear();
	c.armed = true;
	const bool in = (v & HCCHAR_IN) != 0;
	const uint32_t size = c.hctsiz & 0x7ffff;
	const bool complete = (c.hcsplt & HCSPLT_EN) && (c.hcsplt & HCSPLT_COMP);
	// IN, zero-length and complete-split transactions need no FIFO words and run now. The others
	// stay armed until write() has collected the transfer size.
	if (in || size == 0 || complete)
		run(n);
}

void
DwcOtg::done(int n, uint32_t bits)
{
	Channel &c = ch_[n];
	// A forced status replaces only the reported bits; the transaction has already taken place.
	if (!forced_hcint.empty()) {
		bits = forced_hcint.front();
		forced_hcint.pop_front();
	}
	// Disarmed so that later FIFO writes cannot run the same transfer again.
	c.armed = false;
	c.hcchar &= ~HCCHAR_EN;
	c.hcint |= bits | HCINT_CHHLTD;
	update_irq();
}

namespace {

uint32_t
hs_bits(usb::Handshake hs)
{
	switch (hs) {
	case usb::Handshake::Ack: return HCINT_ACK | HCINT_XFERCOMPL;
	// No transfer-complete bit here: the channel halts, and the driver has to enable it again to
	// retry.
	case usb::Handshake::Nak: return HCINT_NAK;
	case usb::Handshake::Stall: return HCINT_STALL;
	case usb::Handshake::Babble: return HCINT_BBLERR;
	default: return HCINT_XACTERR;
	}
}

} // namespace

// One transaction of an armed channel.
void
DwcOtg::run(int n)
{
	Channel &c = ch_[n];
	const uint32_t ch = c.hcchar;
	// The address sits in bits 22 to 28 and the endpoint in bits 11 to 14.
	const uint8_t addr = (uint8_t)(ch >> 22 & 0x7f), ep = (uint8_t)(ch >> 11 & 0xf);
	const bool in = (ch & HCCHAR_IN) != 0;
	const uint32_t pid = c.hctsiz >> 29 & 3;
	const uint32_t size = c.hctsiz & 0x7ffff;
	const bool split = (c.hcsplt & HCSPLT_EN) != 0, comp = (c.hcsplt & HCSPLT_COMP) != 0;
	// A port that is not enabled reaches nobody, and neither does an unclaimed address; both end
	// as a transaction error below.
	usb::Function *fn = enabled_ && fn_ != nullptr ? fn_->route(addr) : nullptr;
	Packet p{addr, ep, (uint8_t)(pid == 3 ? 2 : in ? 1 : 0), split && !comp, split && comp,
	    in ? 0 : size, usb::Handshake::XactErr, (uint8_t)pid, (uint8_t)(frame_number() & 7)};
	if (split && trace && !split_seen_) {
		split_seen_ = true;
		fprintf(stderr, "dwc-otg: split transactions to address %u through hub %u port %u\n",
		    addr, c.hcsplt >> 7 & 0x7f, c.hcsplt & 0x7f);
	}
	if (fn == nullptr) {
		log.push_back(p);
		done(n, HCINT_XACTERR);
		return;
	}
	if (trace && !speed_warned_ && (fn->speed == usb::Low) != ((ch & 0x20000) != 0)) {
		speed_warned_ = true;
		fprintf(stderr, "dwc-otg: low-speed bit wrong for address %u\n", addr);
	}
	if (!in) {
		if (split && !comp) {
			// The translator takes the packet; the complete split tells
			// how the device answered it.
			c.split_data.assign(c.tx.begin(),
			    c.tx.begin() + std::min<size_t>(size, c.tx.size()));
			c.split_pid = pid;
			c.split_pending = true;
			p.hs = usb::Handshake::Ack;
			log.push_back(p);
			// Acknowledged without transfer-complete, because the device has not seen the packet
			// yet.
			done(n, HCINT_ACK);
			return;
		}
		std::vector<uint8_t> data;
		uint32_t op = pid;
		if (split) {
			// A complete split with no start split before it has no packet to deliver.
			if (!c.split_pending) {
				log.push_back(p);
				done(n, HCINT_XACTERR);
				return;
			}
			c.split_pending = false;
			data.swap(c.split_data);
			// The PID and data come from the start split, whatever the channel registers hold now.
			op = c.split_pid;
		} else {
			data.assign(c.tx.begin(), c.tx.begin() + std::min<size_t>(size, c.tx.size()));
		}
		p.pid = (uint8_t)(op == 3 ? 2 : 0);
		p.data_pid = (uint8_t)op;
		p.len = (uint32_t)data.size();
		// A setup packet is 8 bytes; any other length never reaches the device and ends as a
		// transaction error.
		if (op == 3 && data.size() == 8) {
			memcpy(last_setup, data.data(), 8);
			p.hs = fn->setup(ep, data.data());
		} else if (op == 3) {
			p.hs = usb::Handshake::XactErr;
		} else {
			p.hs = fn->out(ep, data.data(), (uint32_t)data.size());
		}
		log.push_back(p);
		done(n, hs_bits(p.hs));
		return;
	}
	// The device is not asked yet; its data are fetched at the complete split.
	if (split && !comp) {
		p.hs = usb::Handshake::Ack;
		log.push_back(p);
		done(n, HCINT_ACK);
		return;
	}
	if (pad_addr != 0 && addr == pad_addr && pad_addr_to != 0) {
		pad_next_in = pad_addr_to;
		pad_addr_to = 0;
	}
	// The four spare bytes let the copy into words below round up: 5 bytes of data are read as two
	// whole words.
	std::vector<uint8_t> buf(std::max<uint32_t>(size, pad_next_in) + 4, 0);
	uint32_t len = 0;
	p.hs = fn->in(ep, buf.data(), size, &len);
	// Padding is used up only by an acknowledged answer shorter than it, so a Nak leaves it for
	// the next try.
	if (p.hs == usb::Handshake::Ack && pad_next_in > len) {
		for (uint32_t i = len; i < pad_next_in; i++)
			buf[i] = (uint8_t)(i * 5 + 1);
		len = pad_next_in;
		pad_next_in = 0;
	}
	p.len = len;
	log.push_back(p);
	if (p.hs != usb::Handshake::Ack) {
		done(n, hs_bits(p.hs));
		return;
	}
	// Channel in the low four bits, byte count from bit 4, packet code 2 from bit 17: channel 3
	// with 8 bytes gives 0x40083.
	rxsts_.push_back((uint32_t)n | (len & 0x7ff) << 4 | 2u << 17);
	for (uint32_t i = 0; i < (len + 3) / 4; i++) {
		uint32_t w;
		memcpy(&w, &buf[i * 4], 4);
		rxdata_.push_back(w);
	}
	// Comes after the queues are filled, so the interrupt update in done() sees the received data
	// along with the channel's completion.
	done(n, HCINT_ACK | HCINT_XFERCOMPL);
}

} // namespace sim
