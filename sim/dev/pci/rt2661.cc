/*
 * Register accesses drive the whole model: a write to 0x3430 kicks a transmit ring, whose frame is
 * gathered from RAM and handed to the air, and the completion callback gives the descriptor back,
 * queues a status word and kicks both rings again. Frames the endpoint hears pass the filter in
 * receive and reach the next receive descriptor through put_rx. The rings share busy_, so one
 * frame at a time is on the air. Interrupt causes gather in 0x3468 until the driver writes them
 * back. Tuning needs radio register 2 written before register 3.
 */
#include "sim/dev/pci/rt2661.h"

#include <cstring>

namespace sim::pci {

namespace {

constexpr uint32_t TX_DESC = 56, RX_DESC = 64;

uint32_t
le32(const uint8_t *p)
{
	return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

void
put_le32(uint8_t *p, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		p[i] = (uint8_t)(v >> (8 * i));
}

// Rates count in units of 500 kb/s, so OFDM code 0xb gives 12, which is 6 Mb/s. Codes are matched
// on their low four bits, and one missing from the table falls back to 12.
uint8_t
signal_rate(uint8_t sig, bool ofdm)
{
	if (!ofdm) {
		static const uint8_t cck[4] = {2, 4, 11, 22};
		return cck[sig & 3];
	}
	static const struct { uint8_t sig, rate; } t[] = {{0xb, 12}, {0xf, 18}, {0xa, 24},
	    {0xe, 36}, {0x9, 48}, {0xd, 72}, {0x8, 96}, {0xc, 108}};
	for (const auto &e : t)
		if (e.sig == (sig & 0xf))
			return e.rate;
	return 12;
}

} // namespace

Rt2661::Rt2661(Machine &m, wlan::Air &air, const uint8_t mac[6]) : m_(m), air_(air)
{
	ep_ = air.join();
	memcpy(ep_->addr, mac, 6);
	ep_->receive = [this](const std::vector<uint8_t> &f, const wlan::RxInfo &i) { receive(f, i); };
	reg(0x3000) = 0x2661d;
	reg(0x3040) = 0x10000;
	bbp[0] = 0x13;
}

Rt2661::~Rt2661()
{
	if (!busy_)
		air_.leave(ep_);
}

uint8_t *
Rt2661::ram(uint32_t pa, uint32_t len)
{
	// Callers use the returned pointer without a check, so a range outside RAM has to be caught
	// here.
	if (!m_.ram.contains(pa, len))
		m_.fatal("rt2661: DMA outside RAM at %#x (+%u)", pa, len);
	return m_.ram.host(pa);
}

bool
Rt2661::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (off >= 0x2c00 && off < kSize && (off < 0x3000 || off >= 0x4000)) {
		if (width != 1)
			return false;
		*val = mem[off];
		return true;
	}
	if (width != 4 || off >= 0x4000 || (off & 3) != 0)
		return false;
	switch (off) {
	case 0x000c:
		*val = reg(off);
		return true;
	case 0x3030: *val = reg(off) | 8; return true;	// awake
	// Reading the low word latches the high half into 0x3074. Low first, then high, gives one
	// consistent 64-bit count even if the low word wraps between the two reads.
	case 0x3070: {
		const uint64_t us = m_.clock.now() / 1000;
		reg(0x3074) = (uint32_t)(us >> 32);
		*val = (uint32_t)us;
		return true;
	}
	case 0x3470:
		*val = (reg(off) & ~0x30u) | (eeprom.dout() ? 0x10u : 0) | 0x20u;
		return true;
	case 0x30c0: case 0x30c4: case 0x30c8: *val = reg(off); reg(off) = 0; return true;
	case 0x308c: *val = bbp_latch_; return true;
	case 0x3090: *val = 0; return true;
	// One word leaves the FIFO per read. The words kick queues have bit 0 set, so 0 can mean
	// empty.
	case 0x30d0:
		if (status.empty()) {
			*val = 0;
		} else {
			*val = status.front();
			status.pop_front();
		}
		return true;
	default: *val = reg(off); return true;
	}
}

bool
Rt2661::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (off >= 0x2c00 && off < kSize && (off < 0x3000 || off >= 0x4000)) {
		if (width != 1)
			return false;
		mem[off] = (uint8_t)val;
		// Bytes count as microcode only while bit 0 of 0x000c is set; a later write of 0 there
		// reports ready only if some were counted.
		if (off >= 0x4000 && (reg(0x000c) & 1))
			ucode_bytes++;
		return true;
	}
	if (width != 4 || off >= 0x4000 || (off & 3) != 0)
		return false;
	switch (off) {
	case 0x000c:
		if (val == 3) {
			ucode_bytes = 0;
			ucode_loads++;
		}
		// Released after a load: the 8051 starts and says it is ready.
		reg(off) = val == 0 && ucode_bytes != 0 && !mcu_dead ? 4u : val;
		return true;
	// Writing 1 to a cause bit clears it.
	case 0x0014: case 0x3468: reg(off) &= ~val; return true;
	case 0x3470:
		reg(off) = val;
		(void)eeprom.lines((val & 4) != 0, (val & 2) != 0, (val & 8) != 0);
		return true;
	case 0x3430:
		// These bits rewind both rings and win over kick bits in the same write.
		if (val & 0x1f0000) {
			tx_idx_[0] = tx_idx_[1] = 0;
			return true;
		}
		if (val & 1)
			kick(0);
		if (val & 16)
			kick(1);
		return true;
	case 0x3400: reg(off) = val; tx_idx_[0] = 0; return true;
	case 0x3410: reg(off) = val; tx_idx_[1] = 0; return true;
	case 0x3450: reg(off) = val; rx_idx_ = 0; return true;
	case 0x3040:
		reg(off) = val;
		ep_->live = ep_->freq != 0 && !(val & 0x10000);
		return true;
	case 0x308c: {
		// Bits 8-14 name the register and bit 15 asks for a read: 0x9100 makes 0x308c return
		// 0x1100 plus the value of register 0x11.
		const uint8_t r = (uint8_t)(val >> 8 & 0x7f);
		if (val & 0x8000)
			bbp_latch_ = (val & 0x7f00u) | bbp[r];
		else
			bbp[r] = (uint8_t)val;
		return true;
	}
	case 0x3090: {
		rf_words.push_back(val);
		const uint32_t v = val >> 2 & 0x1fffff;
		if ((val & 3) == 2)
			last_r2_ = v;
		if ((val & 3) == 3) {
			// 2 GHz: register 2 names a pair of channels, 3 says which.
			int n = 0;
			if (last_r2_ == 0x011e8)
				n = 14;
			else if (last_r2_ >= 0x011e1 && last_r2_ <= 0x011e7)
				n = 2 * (int)(last_r2_ - 0x011e1) + ((v & 0x3ff) == 0x282 ? 1 : 2);
			// With register 2 at 0x011e3 and 0x282 in register 3, n is 2 * 2 + 1 = 5, hence 2432
			// MHz. An unknown pair leaves the old tuning in place.
			if (n != 0) {
				ep_->freq = (uint16_t)(n == 14 ? 2484 : 2407 + 5 * n);
				ep_->live = !(reg(0x3040) & 0x10000);
			}
		}
		return true;
	}
	default: reg(off) = val; return true;
	}
}

void
Rt2661::kick_all()
{
	kick(0);
	kick(1);
}

void
Rt2661::kick(int ring)
{
	// A kick refused here is not remembered; the completion callback kicks both rings again once
	// the air is free.
	if (busy_ || hold_tx)
		return;
	const uint32_t base = reg(ring == 0 ? 0x3400 : 0x3410);
	uint8_t *d = ram(base + tx_idx_[ring] * TX_DESC, TX_DESC);
	const uint32_t flags = le32(d);
	if ((flags & 3) != 3)
		return;
	// The count sits in the top three bits of a 16-bit field and can reach 7, but the descriptor
	// has just five address slots (bytes 24-43) before the lengths begin at 44.
	const unsigned nsegs = (unsigned)(d[6] | d[7] << 8) >> 13;
	Sent s;
	for (unsigned i = 0; i < nsegs && i < 5; i++) {
		const uint32_t len = (uint32_t)(d[44 + 2 * i] | d[45 + 2 * i] << 8);
		const uint8_t *p = ram(le32(d + 24 + 4 * i), len);
		s.frame.insert(s.frame.end(), p, p + len);
	}
	s.rate = signal_rate(d[8], (flags & 0x20) != 0);
	s.flags = flags;
	sent.push_back(s);
	const uint32_t qid = d[21];
	busy_ = true;
	air_.transmit(ep_, s.frame, s.rate, 7, [this, ring, base, qid](wlan::TxResult r) {
		busy_ = false;
		uint8_t *dd = ram(base + tx_idx_[ring] * TX_DESC, TX_DESC);
		put_le32(dd, le32(dd) & ~1u);
		tx_idx_[ring] = (tx_idx_[ring] + 1) % 32;
		// Retries are capped to fit four bits and stay out of the queue number. No ack, 7 retries
		// and queue 2 give 0x27d.
		const uint32_t result = r.acked ? 0 : 6;
		status.push_back(1u | result << 1 | (r.retries > 15 ? 15 : r.retries) << 4 | qid << 8);
		reg(0x3468) |= (ring == 0 ? 0x10000u : 0x100000u) | 1u;
		kick(ring);
		kick(1 - ring);
	});
}

void
Rt2661::put_rx(const std::vector<uint8_t> &f, uint32_t stated, uint8_t rate, bool ofdm, uint8_t raw)
{
	uint8_t *d = ram(reg(0x3450) + rx_idx_ * RX_DESC, RX_DESC);
	// A descriptor without bit 0 still belongs to the driver, and the frame is dropped.
	if (!(le32(d) & 1))
		return;
	const uint32_t len = f.size() > 2048 ? 2048 : (uint32_t)f.size();
	memcpy(ram(le32(d + 20), len), f.data(), len);
	d[4] = rate;
	d[5] = raw;
	// This rewrites the whole word, which clears bit 0 and gives the descriptor to the driver, so
	// it follows the data and the rate bytes.
	put_le32(d, (stated & 0xfff) << 16 | (ofdm ? 0x80u : 0));
	rx_idx_ = (rx_idx_ + 1) % 64;
	reg(0x3468) |= 2;
}

void
Rt2661::receive(const std::vector<uint8_t> &f, const wlan::RxInfo &i)
{
	const uint32_t filter = reg(0x3040);
	if ((filter & 0x10000) || (reg(0x3458) & 1) == 0)
		return;
	// Group addresses pass this filter, as do frames too short to hold a whole first address.
	if ((filter & 0x100000) && f.size() >= 10 && !(f[4] & 1) && memcmp(&f[4], ep_->addr, 6) != 0)
		return;
	// Rate 22 lies among the OFDM numbers but is CCK, so a plain threshold would not do.
	const bool ofdm = !(i.rate == 22 || i.rate < 12);
	uint8_t rate = (uint8_t)(i.rate * 5);
	if (ofdm) {
		static const struct { uint8_t r, sig; } t[] = {{12, 0xb}, {18, 0xf}, {24, 0xa},
		    {36, 0xe}, {48, 0x9}, {72, 0xd}, {96, 0x8}, {108, 0xc}};
		for (const auto &e : t)
			if (e.r == i.rate)
				rate = e.sig;
	}
	// LNA code 2 on 2 GHz: the level is 2 × gain − 74.
	int g = (i.signal_dbm + 74) / 2;
	// The clamp keeps the gain within five bits, clear of the LNA code. A level of -60 dBm gives
	// 7, stored as 0x47.
	g = g < 0 ? 0 : g > 31 ? 31 : g;
	put_rx(f, (uint32_t)f.size(), rate, ofdm, (uint8_t)(0x40 | g));
}

void
Rt2661::inject(const std::vector<uint8_t> &frame, uint32_t stated_len)
{
	// This goes round the filter and the receiver enable bit, but still needs a free descriptor.
	put_rx(frame, stated_len, 110, false, 0x45);
}

} // namespace sim::pci
