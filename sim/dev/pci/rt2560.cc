/*
 * Emulates a wireless controller whose driver works through 32-bit registers and descriptor rings
 * in RAM. A write to 0x060 makes kick() send a frame over the air; its completion writes the
 * result to the descriptor and looks for the next frame in either ring. Frames from the air reach
 * receive(), which fills the ring at 0x088, while the cipher passes walk the 0x06c and 0x088 rings
 * with indices of their own. Finished work shows as cause bits in register 0x01c until the driver
 * clears them.
 */
#include "sim/dev/pci/rt2560.h"

#include <cstring>

namespace sim::pci {

namespace {

constexpr uint32_t DESC = 48;
constexpr uint32_t TX_BUSY = 0x1, TX_VALID = 0x2, TX_CIPHER_BUSY = 0x1000;
constexpr uint32_t RX_BUSY = 0x1, RX_OFDM = 0x40, RX_CIPHER_BUSY = 0x100;
constexpr uint32_t INT_TX_DONE = 0x008, INT_PRIO_DONE = 0x020, INT_RX_DONE = 0x040,
		   INT_DECRYPT_DONE = 0x080, INT_ENCRYPT_DONE = 0x100;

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

// The rate of a PLCP SIGNAL byte, in 500 kb/s units (the short-preamble
// bit dropped for the CCK codes).
uint8_t
signal_rate(uint8_t sig, bool ofdm)
{
	// The low two bits are enough: 0x02 and its short-preamble form 0x06 both give 11, which is
	// 5.5 Mb/s.
	if (!ofdm) {
		static const uint8_t cck[4] = {2, 4, 11, 22};
		return cck[sig & 3];
	}
	switch (sig & 0xf) {
	case 0xb: return 12;
	case 0xf: return 18;
	case 0xa: return 24;
	case 0xe: return 36;
	case 0x9: return 48;
	case 0xd: return 72;
	case 0x8: return 96;
	case 0xc: return 108;
	default: return 12;
	}
}

// The RT2525e's register 2 word of each 2 GHz channel: 1-3, 4-13, 14.
int
rt2525e_channel(uint32_t r2)
{
	if (r2 >= 0x2044d && r2 <= 0x2044f)
		return (int)(r2 - 0x2044d) + 1;
	if (r2 >= 0x20460 && r2 <= 0x20469)
		return (int)(r2 - 0x20460) + 4;
	if (r2 == 0x2046b)
		return 14;
	return 0;
}

} // namespace

// The endpoint's callback captures this, so the object must stay at its address. Bit 0 of 0x080
// starts set, which keeps reception off until the driver clears it.
Rt2560::Rt2560(Machine &m, wlan::Air &air, unsigned eeprom_addr_bits, const uint8_t mac[6])
    : eeprom(eeprom_addr_bits), m_(m), air_(air)
{
	ep_ = air.join();
	memcpy(ep_->addr, mac, 6);
	ep_->receive = [this](const std::vector<uint8_t> &f, const wlan::RxInfo &i) { receive(f, i); };
	reg(0x000) = 0x04;
	reg(0x00c) = le32(mac);
	reg(0x010) = (uint32_t)mac[4] | (uint32_t)mac[5] << 8;
	reg(0x080) = 1;
	bbp[0] = 0x13;
}

Rt2560::~Rt2560()
{
	if (!busy_)
		air_.leave(ep_);
}

uint8_t *
Rt2560::ram(uint32_t pa, uint32_t len)
{
	if (!m_.ram.contains(pa, len))
		m_.fatal("rt2560: DMA outside RAM at %#x (+%u)", pa, len);
	return m_.ram.host(pa);
}

bool
Rt2560::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (width != 4 || off >= sizeof(regs_) || (off & 3) != 0)
		return false;
	switch (off) {
	// Reads as the address of the next descriptor to decrypt: base 0x10000 and index 3 give
	// 0x10090.
	case 0x028: *val = reg(0x088) + dec_idx_ * DESC; return true;
	case 0x158: *val = reg(0x06c) + enc_idx_ * DESC; return true;
	case 0x040: {
		// Reading the low half latches the high half in 0x044, so the low half must be read first
		// for a matching pair.
		const uint64_t us = m_.clock.now() / 1000;
		reg(0x044) = (uint32_t)(us >> 32);
		*val = (uint32_t)us;
		return true;
	}
	case 0x054:
		*val = (reg(0x054) & ~0x30u) | (eeprom.dout() ? 0x10u : 0) |
		    (eeprom.addr_bits == 6 ? 0x20u : 0);
		return true;
	case 0x0a0:
	case 0x0bc:
		*val = 0;	// counters cleared by reading
		return true;
	case 0x0f0: *val = bbp_latch_; return true;
	case 0x0f4: *val = 0; return true;
	default: *val = reg(off); return true;
	}
}

bool
Rt2560::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (width != 4 || off >= sizeof(regs_) || (off & 3) != 0)
		return false;
	switch (off) {
	case 0x01c: reg(off) &= ~val; return true;	// ones clear causes
	case 0x028:
		if (val & 1)
			decrypt_pass();
		return true;
	case 0x158:
		if (val & 1)
			encrypt_pass();
		return true;
	case 0x054:
		reg(off) = val;
		(void)eeprom.lines((val & 4) != 0, (val & 2) != 0, (val & 8) != 0);
		return true;
	case 0x060:
		if (val & 8) {
			tx_idx_[0] = tx_idx_[1] = enc_idx_ = 0;
			return true;
		}
		if (val & 1)
			kick(0);
		if (val & 4)
			kick(1);
		return true;
	case 0x088:
		reg(off) = val;
		rx_idx_ = dec_idx_ = 0;
		return true;
	case 0x06c:
		reg(off) = val;
		tx_idx_[0] = enc_idx_ = 0;
		return true;
	case 0x074:
		reg(off) = val;
		tx_idx_[1] = 0;
		return true;
	case 0x080:
		reg(off) = val;
		// Going live takes both a tuned channel and bit 0 clear, so the driver may do the two in
		// either order; tune() applies the same rule.
		ep_->live = ep_->freq != 0 && !(val & 1);
		return true;
	case 0x0f0: {
		// Bits 8 to 14 name the register and bit 16 asks for a write: 0x11140 puts 0x40 in
		// bbp[0x11]. A read leaves its value in the latch, which the driver fetches by reading
		// 0x0f0.
		const uint8_t r = (uint8_t)(val >> 8 & 0x7f);
		if (val & 0x10000) {
			bbp[r] = (uint8_t)val;
			bbp_latch_ = val & ~0x8000u;
		} else {
			const uint8_t v = r == 0 && bbp_dead ? 0 : bbp[r];
			bbp_latch_ = (val & 0x7f00u) | v;
		}
		return true;
	}
	case 0x0f4:
		rf_words.push_back(val);
		if ((val & 3) == 2)
			tune(val >> 2 & 0xfffff);
		return true;
	default: reg(off) = val; return true;
	}
}

void
Rt2560::tune(uint32_t r2)
{
	const int n = rt2525e_channel(r2);
	if (n == 0)
		return;
	// Word 0x20462 is channel 6, hence 2437 MHz; channel 14 lies off the 5 MHz grid. An unknown
	// word has already returned, keeping the old frequency.
	ep_->freq = (uint16_t)(n == 14 ? 2484 : 2407 + 5 * n);
	ep_->live = !(reg(0x080) & 1);
}

// Descriptors the driver handed to the engine (waiting, not owned) get
// the engine's cipher code and word, then go to the transmitter.
void
Rt2560::encrypt_pass()
{
	// Goes round the ring at most once. TX_BUSY is not set here, so kick() will not send such a
	// frame until that bit is set as well.
	for (unsigned n = 0; n < 48; n++) {
		uint8_t *d = ram(reg(0x06c) + enc_idx_ * DESC, DESC);
		uint32_t flags = le32(d);
		if (!(flags & TX_CIPHER_BUSY) || (flags & TX_BUSY))
			break;
		flags = (flags & ~TX_CIPHER_BUSY & 0x1fffffffu) | (uint32_t)cipher << 29;
		put_le32(d + 20, engine_eiv);
		put_le32(d, flags);
		enc_idx_ = (enc_idx_ + 1) % 48;
	}
	reg(0x01c) |= INT_ENCRYPT_DONE;
}

void
Rt2560::kick(int ring)
{
	// One frame is on the air at a time for both rings. A kick that comes meanwhile does nothing,
	// as the completion below looks at both rings again.
	if (busy_ || hold_tx)
		return;
	const uint32_t base = reg(ring == 0 ? 0x06c : 0x074);
	const unsigned count = ring == 0 ? 48 : 16;
	uint8_t *d = ram(base + tx_idx_[ring] * DESC, DESC);
	const uint32_t flags = le32(d);
	if ((flags & (TX_BUSY | TX_VALID)) != (TX_BUSY | TX_VALID) || (flags & TX_CIPHER_BUSY))
		return;
	const uint32_t len = flags >> 16 & 0xfff;
	const uint8_t *buf = ram(le32(d + 4), len);
	Sent s{std::vector<uint8_t>(buf, buf + len), le32(d + 20),
	    signal_rate(d[12], (flags & 0x800) != 0)};
	sent.push_back(s);
	busy_ = true;
	air_.transmit(ep_, s.frame, s.rate, 7, [this, ring, base, count](wlan::TxResult r) {
		busy_ = false;
		uint8_t *dd = ram(base + tx_idx_[ring] * DESC, DESC);
		// Of the bits set below, 0x08 marks a frame not acknowledged and 0x04 one acknowledged
		// after retries; neither means the first try got through.
		uint32_t f = le32(dd) & ~(TX_BUSY | 0x1cu);
		if (!r.acked)
			f |= 0x08;
		else if (r.retries != 0)
			f |= 0x04;
		put_le32(dd, f);
		tx_idx_[ring] = (tx_idx_[ring] + 1) % count;
		reg(0x01c) |= ring == 0 ? INT_TX_DONE : INT_PRIO_DONE;
		// The same ring goes first; the other gets its turn only if this one had nothing to send,
		// since a started frame sets busy_ again.
		kick(ring);
		kick(1 - ring);
	});
}

void
Rt2560::receive(const std::vector<uint8_t> &f, const wlan::RxInfo &i)
{
	const uint32_t filter = reg(0x080);
	if (filter & 1)
		return;
	// Unicast frames for others only when the filter lets them through.
	if ((filter & 0x10) && f.size() >= 10 && !(f[4] & 1) && memcmp(&f[4], ep_->addr, 6) != 0)
		return;
	(void)i;
	// Rate 22 is CCK at 11 Mb/s though it lies above 12, the lowest OFDM rate, so it needs its own
	// test.
	const bool ofdm = !(i.rate == 22 || i.rate < 12);
	uint8_t rate = i.rate;
	if (ofdm) {
		static const struct { uint8_t r, sig; } t[] = {{12, 0xb}, {18, 0xf}, {24, 0xa},
		    {36, 0xe}, {48, 0x9}, {72, 0xd}, {96, 0x8}, {108, 0xc}};
		for (const auto &e : t)
			if (e.r == i.rate)
				rate = e.sig;
	} else {
		rate = (uint8_t)(i.rate * 5);	// the CCK rate in 100 kb/s
	}
	const uint8_t rssi = (uint8_t)(i.signal_dbm + 120);
	uint8_t *d = ram(reg(0x088) + rx_idx_ * DESC, DESC);
	if (!(le32(d) & RX_BUSY)) {
		rx_dropped++;
		return;
	}
	const uint32_t len = (uint32_t)f.size() > 2048 ? 2048 : (uint32_t)f.size();
	memcpy(ram(le32(d + 4), len), f.data(), len);
	d[8] = rate;
	d[9] = rssi;
	put_le32(d, len << 16 | (ofdm ? RX_OFDM : 0));
	rx_idx_ = (rx_idx_ + 1) % 32;
	reg(0x01c) |= INT_RX_DONE;
}

// Stores a frame whose stated length and status need not match its bytes, bypassing the filter in
// receive(). Bit 0 of status is masked off, or the descriptor would still look owned by the
// device.
void
Rt2560::inject(const std::vector<uint8_t> &frame, uint32_t stated_len, uint32_t status)
{
	uint8_t *d = ram(reg(0x088) + rx_idx_ * DESC, DESC);
	if (!(le32(d) & RX_BUSY)) {
		rx_dropped++;
		return;
	}
	const uint32_t len = frame.size() > 2048 ? 2048 : (uint32_t)frame.size();
	memcpy(ram(le32(d + 4), len), frame.data(), len);
	d[8] = 110;
	d[9] = 80;
	put_le32(d, (stated_len & 0xfff) << 16 | (status & 0xf000fffe));
	rx_idx_ = (rx_idx_ + 1) % 32;
	reg(0x01c) |= INT_RX_DONE;
}

// Frames the receive pass handed over (waiting, not owned) come out in
// the clear.
void
Rt2560::decrypt_pass()
{
	// Stops at the first descriptor not waiting, so frames are released in ring order. The done
	// cause is raised even when none was waiting.
	for (unsigned n = 0; n < 32; n++) {
		uint8_t *d = ram(reg(0x088) + dec_idx_ * DESC, DESC);
		const uint32_t flags = le32(d);
		if (!(flags & RX_CIPHER_BUSY) || (flags & RX_BUSY))
			break;
		put_le32(d, flags & ~RX_CIPHER_BUSY);
		dec_idx_ = (dec_idx_ + 1) % 32;
	}
	reg(0x01c) |= INT_DECRYPT_DONE;
}

} // namespace sim::pci
