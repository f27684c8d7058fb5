/*
 * Gives the driver an index register and a data port: read() serves MRCMDX and MRCMD from the
 * queued frames, write() appends MWCMD data to load_, and other indexes reach reg_read() and
 * reg_write(). A packet moves from load_ to wire_ in start_tx(), and a clock event or finish_tx()
 * ends it in tx_done(). Both directions latch a bit in ISR, which update() combines with IMR into
 * the interrupt level.
 */
#include "sim/dev/dm9000.h"

#include <algorithm>
#include <cstring>

#include "sim/dev/ether_crc.h"
#include "sim/dev/net/frame_fcs.h"

namespace sim {

namespace {

enum : uint8_t {
	NCR = 0x00, NSR = 0x01, TCR = 0x02, TSR1 = 0x03, TSR2 = 0x04, RCR = 0x05, EPCR = 0x0B,
	EPAR = 0x0C, EPDRL = 0x0D, EPDRH = 0x0E, PAR = 0x10, MAR = 0x16, GPR = 0x1F,
	MRCMDX = 0xF0, MRCMD = 0xF2, MWCMD = 0xF8, TXPLL = 0xFC, TXPLH = 0xFD, ISR = 0xFE,
	IMR = 0xFF,
	NSR_TX1END = 0x04, NSR_TX2END = 0x08, NSR_LINKST = 0x40,
	RCR_RXEN = 0x01, RCR_PRMSC = 0x02, RCR_ALL = 0x08,
	ISR_PRS = 0x01, ISR_PTS = 0x02,
};

} // namespace

Dm9000::Dm9000(Machine &m) : phy(1, 0x0181, 0xb8a0, 0x7809, 0), m_(m)
{
	phy.bmcr = 0x3100;
	reset();
}

Dm9000::~Dm9000()
{
	// The scheduled callback captures this, so it must not outlive the object.
	if (tx_event_ != 0)
		m_.clock.cancel(tx_event_);
}

void
Dm9000::reset()
{
	// The station address is carried across the wipe, unlike the multicast table and the interrupt
	// mask. The constructor's call counts in resets too.
	uint8_t par[6];
	memcpy(par, &regs[PAR], 6);
	memset(regs, 0, sizeof regs);
	memcpy(&regs[PAR], par, 6);
	regs[0x28] = 0x46;
	regs[0x29] = 0x0A;
	regs[0x2A] = 0x00;
	regs[0x2B] = 0x90;
	rxq_.clear();
	rx_at_ = 0;
	load_.clear();
	resets++;
	update();
}

void
Dm9000::update()
{
	const bool on = (regs[ISR] & regs[IMR] & (ISR_PRS | ISR_PTS)) != 0;
	if (on != line_) {
		line_ = on;
		if (irq)
			irq(on);
	}
}

bool
Dm9000::accepts(const uint8_t *da) const
{
	if (regs[RCR] & RCR_PRMSC)
		return true;
	static const uint8_t bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
	if (memcmp(da, bcast, 6) == 0)
		return true;
	if (!(da[0] & 1))
		return memcmp(da, &regs[PAR], 6) == 0;
	if (regs[RCR] & RCR_ALL)
		return true;
	// The hash picks one of 64 bits spread over eight registers: 43 tests bit 3 of register 0x1B.
	const uint32_t h = ether_hash_le(da, 6) & 0x3f;
	return (regs[MAR + h / 8] >> (h % 8)) & 1;
}

bool
Dm9000::receive(const uint8_t *p, size_t len)
{
	if (!(regs[RCR] & RCR_RXEN) || !link() || len < 14 || !accepts(p)) {
		filtered++;
		return false;
	}
	if (rxq_.size() >= RX_QUEUE) {
		missed++;
		return false;
	}
	const uint32_t fcs = frame_fcs(p, len);
	// The stored length covers the frame and its check sequence, not the four header bytes or the
	// pad. A 61-byte frame announces 65 and takes 70 bytes, since reads go by whole words.
	const size_t n = len + 4;
	std::vector<uint8_t> f;
	f.reserve(4 + n + 1);
	f.push_back(next_mark);
	f.push_back(next_status);
	f.push_back((uint8_t)n);
	f.push_back((uint8_t)(n >> 8));
	f.insert(f.end(), p, p + len);
	for (int i = 0; i < 4; i++)
		f.push_back((uint8_t)(fcs >> (8 * i)));
	if (f.size() & 1)
		f.push_back(0);
	// A test's mark and status apply to one accepted frame, then the good values return.
	next_mark = 1;
	next_status = 0;
	rxq_.push_back(std::move(f));
	received++;
	regs[ISR] |= ISR_PRS;
	update();
	return true;
}

uint16_t
Dm9000::rx_word(bool advance)
{
	// An empty queue reads as 0, so the driver sees no ready mark.
	if (rxq_.empty())
		return 0;
	const std::vector<uint8_t> &f = rxq_.front();
	const uint16_t w = (uint16_t)(f[rx_at_] | (rx_at_ + 1 < f.size() ? f[rx_at_ + 1] << 8 : 0));
	if (advance) {
		words_read++;
		rx_at_ += 2;
		if (rx_at_ >= f.size()) {
			rxq_.pop_front();
			rx_at_ = 0;
		}
	}
	return w;
}

void
Dm9000::start_tx()
{
	const uint16_t len = (uint16_t)(regs[TXPLL] | regs[TXPLH] << 8);
	last_tx_len = len;
	// A length beyond what was loaded is cut to the loaded bytes, and last_tx_len keeps the one
	// asked for. Emptying load_ lets the next packet load while this one is on the wire.
	wire_.assign(load_.begin(), load_.begin() + std::min<size_t>(len, load_.size()));
	load_.clear();
	regs[TCR] |= 1;
	max_in_chip = std::max<uint64_t>(max_in_chip, 1);
	// A 60-byte packet ends after 80 * 84 = 6720 ns.
	tx_event_ = m_.clock.schedule_in(NS_PER_BYTE * (wire_.size() + 24), [this] {
		tx_event_ = 0;
		tx_done();
	});
}

void
Dm9000::tx_done()
{
	if (link() && tx)
		tx(wire_.data(), wire_.size());
	last_frame = wire_;
	sent++;
	regs[TCR] &= (uint8_t)~1;
	// Packets alternate between two slots, each with its own end bit and status register. Without
	// a link the packet still completes and interrupts.
	regs[NSR] |= tx_slot_ == 0 ? NSR_TX1END : NSR_TX2END;
	regs[tx_slot_ == 0 ? TSR1 : TSR2] = link() ? 0 : 0x04;	// no carrier
	tx_slot_ ^= 1;
	regs[ISR] |= ISR_PTS;
	update();
}

bool
Dm9000::finish_tx()
{
	if (tx_event_ == 0)
		return false;
	m_.clock.cancel(tx_event_);
	tx_event_ = 0;
	tx_done();
	return true;
}

uint8_t
Dm9000::reg_read(uint8_t r)
{
	switch (r) {
	case NSR: {
		const uint8_t v = (uint8_t)((regs[NSR] & (NSR_TX1END | NSR_TX2END)) |
		    (link() ? NSR_LINKST : 0));
		// Reading acknowledges the end bits, so each is seen once; the link bit is computed
		// afresh.
		regs[NSR] &= (uint8_t)~(NSR_TX1END | NSR_TX2END);
		return v;
	}
	case ISR:
		return regs[ISR] & 0x3f;	// bits 6-7: 16-bit mode
	}
	return regs[r];
}

void
Dm9000::reg_write(uint8_t r, uint8_t v)
{
	switch (r) {
	case NCR:
		if (v & 1) {
			reset();
			return;
		}
		regs[NCR] = v;
		return;
	case NSR:
		regs[NSR] &= (uint8_t)~(v & (NSR_TX1END | NSR_TX2END));
		return;
	case TCR:
		// A request while bit 0 is still set is ignored and the loaded packet stays in load_, so
		// it must be requested again after the current one ends.
		if ((v & 1) && !(regs[TCR] & 1))
			start_tx();
		return;
	case EPCR:
		regs[EPCR] = v & (uint8_t)~1;
		// EPAR holds the PHY address above the register number: 0x42 is register 2 of PHY 1. EPAR,
		// and EPDRL and EPDRH for a write, must be set first, because the transfer happens within
		// this write.
		if ((regs[EPAR] >> 6) == phy.addr) {
			const unsigned reg = regs[EPAR] & 0x1f;
			if ((v & 0x0C) == 0x0C) {
				const uint16_t d = phy.read(reg);
				regs[EPDRL] = (uint8_t)d;
				regs[EPDRH] = (uint8_t)(d >> 8);
			} else if ((v & 0x0A) == 0x0A) {
				phy.write(reg, (uint16_t)(regs[EPDRL] | regs[EPDRH] << 8));
			}
		}
		return;
	case ISR:
		// Writing ones clears the latched bits, which reading ISR does not do.
		regs[ISR] &= (uint8_t)~v;
		update();
		return;
	case IMR:
		regs[IMR] = v;
		update();
		return;
	case 0x28: case 0x29: case 0x2A: case 0x2B:
		return;
	}
	regs[r] = v;
}

bool
Dm9000::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (width != 2 || (off != 0 && off != 4))
		return false;
	if (off == 0) {
		*val = index_;
		return true;
	}
	if (index_ == MRCMDX) {
		*val = rx_word(false);
	} else if (index_ == MRCMD) {
		*val = rx_word(true);
	} else {
		*val = reg_read(index_);
	}
	return true;
}

bool
Dm9000::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (width != 2 || (off != 0 && off != 4))
		return false;
	if (off == 0) {
		index_ = (uint8_t)val;
		return true;
	}
	if (index_ == MWCMD) {
		// Data arrives in whole words, so an odd packet brings one extra byte that the length in
		// start_tx() leaves out.
		load_.push_back((uint8_t)val);
		load_.push_back((uint8_t)(val >> 8));
		words_written++;
		if (regs[TCR] & 1)
			max_in_chip = 2;
		return true;
	}
	reg_write(index_, (uint8_t)val);
	return true;
}

} // namespace sim
