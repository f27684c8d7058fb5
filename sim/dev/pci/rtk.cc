/*
 * The register window is a flat byte array; reads first refresh the bits that follow live state,
 * and writes store their bytes before acting on them. Writing a transmit status with OWN clear
 * sends that slot's buffer through tx at once. Frames from arrive are filtered, given a header and
 * CRC, and copied into the ring between the chip's position cbr_ and the driver's CAPR. The true
 * interrupt status is isr_, and update_irq has to follow a change to it or to the mask for the pin
 * to be right.
 */
#include "sim/dev/pci/rtk.h"

#include <algorithm>
#include <cstring>

#include "sim/dev/ether_crc.h"
#include "sim/dev/net/frame_fcs.h"

namespace sim::pci {

namespace {

// The TCR's hardware version bits of an 8139C; the 8129 reads none.
constexpr uint32_t TCR_8139C = 0x74000000;
constexpr uint8_t EE_PROGRAM = 0x80, EE_CS = 0x08, EE_SK = 0x04, EE_DI = 0x02, EE_DO = 0x01;
// Both sizes leave out the 4-byte CRC; 1514 is a 14-byte Ethernet header and 1500 bytes of
// payload.
constexpr size_t MIN_FRAME = 60, MAX_FRAME = 1514;

} // namespace

unsigned
Rtk::hash_bit(const uint8_t addr[6])
{
	return ether_hash_be(addr, 6) >> 26;
}

Rtk::Rtk(PciHost &host, const uint8_t mac[6], uint16_t product)
    : PciFunction(0x10ec, product, 0x02000000u | 0x10), host_(host), product_(product)
{
	add_bar(0x10, BarKind::Io, WINDOW);
	add_bar(0x14, BarKind::Mem32, WINDOW);
	set_pin(1);
	set_masks(0x3c, 0xff);
	add_pm(true, true);
	// Word 0 tells the EEPROM's width to the driver; 7-9 the address.
	eeprom.words[0] = 0x8129;
	for (int i = 0; i < 3; i++)
		eeprom.words[7 + i] = (uint16_t)(mac[2 * i] | mac[2 * i + 1] << 8);
	reset();
	// reset carries the station address across instead of reloading it from the EEPROM, so it is
	// put in the registers once here.
	memcpy(&regs_[IDR0], mac, 6);
}

void
Rtk::reset()
{
	uint8_t mac[6];
	memcpy(mac, &regs_[IDR0], 6);
	regs_.fill(0);
	memcpy(&regs_[IDR0], mac, 6);
	isr_ = 0;
	cbr_ = 0;
	w32(TCR, product_ == 0x8139 ? TCR_8139C : 0);
	// OWN set means the slot is idle; left at zero, a slot would look like one still waiting to be
	// sent.
	for (unsigned s = 0; s < 4; s++)
		w32(TSD0 + 4 * s, TSD_OWN);
	// CAPR runs 16 behind the driver's read position. 0xfff0 plus 16 wraps to 0 in 16 bits, equal
	// to cbr_, so the ring starts out empty.
	regs_[CAPR] = 0xf0;
	regs_[CAPR + 1] = 0xff;
	regs_[BMCR] = 0x00;
	regs_[BMCR + 1] = 0x31;
	regs_[BMSR] = 0x2d;
	regs_[BMSR + 1] = 0x78;
	regs_[ANAR] = 0xe1;
	regs_[ANAR + 1] = 0x01;
	regs_[ANLPAR] = 0xe1;
	regs_[ANLPAR + 1] = 0x45;
	update_irq();
}

uint32_t
Rtk::r32(uint32_t off) const
{
	uint32_t v;
	memcpy(&v, &regs_[off], 4);
	return v;
}

void
Rtk::w32(uint32_t off, uint32_t v)
{
	memcpy(&regs_[off], &v, 4);
}

uint32_t
Rtk::ring_len() const
{
	// The two-bit field gives 8, 16, 32 or 64 KB; a field of 2 gives 32768 bytes.
	return 8192u << (r32(RCR) >> RCR_RBLEN_SHIFT & 3);
}

void
Rtk::update_irq()
{
	uint16_t imr;
	memcpy(&imr, &regs_[IMR], 2);
	// The pin is a level worked out afresh, so masking a pending cause lowers it and unmasking
	// raises it again.
	host_.set_pin_level(*this, (isr_ & imr) != 0);
}

bool
Rtk::mem_read(uint32_t reg, uint64_t off, uint32_t width, uint32_t *val)
{
	(void)reg;
	if (off + width > WINDOW)
		return false;
	uint16_t capr;
	memcpy(&capr, &regs_[CAPR], 2);
	// Equal positions mean an empty ring. The cast makes the sum wrap at 16 bits before the
	// modulo.
	const uint8_t bufe = (uint16_t)(capr + 16) % ring_len() == cbr_ % ring_len() ? CR_BUFE : 0;
	regs_[CR] = (uint8_t)((regs_[CR] & ~CR_BUFE) | bufe);
	memcpy(&regs_[CBR], &cbr_, 2);
	memcpy(&regs_[ISR], &isr_, 2);
	if (eeprom.dout())
		regs_[EECR] |= EE_DO;
	else
		regs_[EECR] &= (uint8_t)~EE_DO;
	if (mii_wire != nullptr) {
		const uint8_t m = regs_[MII];
		// While the driver drives the line (0x80) it reads back its own output bit; otherwise it
		// reads the level on the wire.
		const bool line = (m & 0x80) ? (m & 0x04) != 0 : mii_wire->level();
		regs_[MII] = (uint8_t)((m & ~0x02) | (line ? 0x02 : 0));
	}
	uint32_t v = 0;
	memcpy(&v, &regs_[off], width);
	*val = v;
	return true;
}

bool
Rtk::mem_write(uint32_t reg, uint64_t off, uint32_t width, uint32_t val)
{
	(void)reg;
	if (off + width > WINDOW)
		return false;
	const uint32_t end = (uint32_t)off + width;
	auto covers = [&](uint32_t at) { return off <= at && at < end; };
	// Interrupt status: write 1 to clear.
	if (covers(ISR) || covers(ISR + 1)) {
		// The mask is built from the byte lanes that land on ISR, so a 32-bit write at IMR clears
		// causes with its upper half, and a single-byte write touches only its own half.
		uint16_t clr = 0;
		for (uint32_t i = 0; i < width; i++)
			if (off + i == ISR || off + i == ISR + 1)
				clr |= (uint16_t)((val >> 8 * i & 0xff) << 8 * (off + i - ISR));
		isr_ &= (uint16_t)~clr;
	}
	// The old values are kept before the bytes go in, because stopping the receiver and clocking
	// the MII act on a change, not on a level.
	const bool rx_was_on = regs_[CR] & CR_RE;
	const uint8_t mii_was = regs_[MII];
	for (uint32_t i = 0; i < width; i++) {
		const uint32_t at = (uint32_t)off + i;
		const uint8_t b = (uint8_t)(val >> 8 * i);
		// These bytes keep their value whatever is written. ISR was dealt with above, and the top
		// TCR byte is fixed only on the 8139.
		if (at == ISR || at == ISR + 1 || at == CBR || at == CBR + 1 ||
		    (at >= TCR + 3 && at < TCR + 4 && product_ == 0x8139) ||
		    at == BMSR || at == BMSR + 1 || at == MSR)
			continue;
		regs_[at] = b;
	}
	// The PHY's reset and restart-negotiation bits clear themselves.
	if (covers(BMCR + 1))
		regs_[BMCR + 1] &= (uint8_t)~0x82;
	// The reset discards the rest of the write and updates the pin itself.
	if (covers(CR) && (regs_[CR] & CR_RST)) {
		reset();
		return true;
	}
	// The receiver turned off forgets its place in the ring: turned on
	// again, it writes from the start (how a driver recovers from a
	// header it cannot trust).
	if (covers(CR) && rx_was_on && !(regs_[CR] & CR_RE)) {
		cbr_ = 0;
		regs_[CAPR] = 0xf0;
		regs_[CAPR + 1] = 0xff;
	}
	if (covers(MII) && mii_wire != nullptr) {
		const uint8_t m = regs_[MII];
		// The wire is clocked on the rising edge alone; rewriting the register with the clock
		// still high does nothing.
		if (!(mii_was & 0x01) && (m & 0x01))
			mii_wire->clock((m & 0x80) ? (m & 0x04) != 0 : mii_wire->level());
	}
	if (covers(EECR)) {
		const uint8_t e = regs_[EECR];
		// Outside program mode the EEPROM is deselected, which ends a command in progress.
		if ((e & 0xc0) == EE_PROGRAM)
			eeprom.lines(e & EE_CS, e & EE_SK, e & EE_DI);
		else
			eeprom.lines(false, false, false);
	}
	// The buffer address is read as soon as the status is written, so the driver must fill TSAD
	// first.
	for (unsigned s = 0; s < 4; s++)
		if (covers(TSD0 + 4 * s) && !(r32(TSD0 + 4 * s) & TSD_OWN))
			transmit(s);
	update_irq();
	return true;
}

void
Rtk::transmit(unsigned slot)
{
	uint32_t tsd = r32(TSD0 + 4 * slot);
	if (!(regs_[CR] & CR_TE))
		return;
	const uint32_t len = tsd & TSD_SIZE;
	// The field counts units of 32 bytes and 0 stands for 8 bytes: a field of 3 gives 96.
	last_threshold = (tsd & TSD_THRESH_MASK) >> TSD_THRESH_SHIFT;
	last_threshold = last_threshold ? 32 * last_threshold : 8;
	tsd &= ~(TSD_TUN | TSD_TOK);
	// A length of 0 gives no pointer and ends as a transmit error.
	const uint8_t *p = len ? host_.dma_ptr(*this, r32(TSAD0 + 4 * slot), len) : nullptr;
	if (underruns_next) {
		underruns_next--;
		tsd |= TSD_TUN;
		isr_ |= IS_TER;
	} else if (!p || len > MAX_FRAME + 4) {
		isr_ |= IS_TER;
	} else {
		if (tx)
			tx(p, len);
		sent++;
		tsd |= TSD_TOK;
		isr_ |= IS_TOK;
	}
	// OWN comes back on errors as well as success, so the driver can reuse the slot.
	w32(TSD0 + 4 * slot, tsd | TSD_OWN);
}

bool
Rtk::accepts(const uint8_t *p, size_t n, uint16_t *status) const
{
	if (n < 6)
		return false;
	const uint32_t rcr = r32(RCR);
	*status = RX_ROK;
	// Broadcast is tested before multicast because its address has the group bit set too.
	static const uint8_t bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
	if (!memcmp(p, bcast, 6)) {
		*status |= RX_BAR;
		return rcr & (RCR_AB | RCR_AAP);
	}
	if (p[0] & 1) {
		*status |= RX_MAR;
		// The hash runs from 0 to 63 over eight register bytes: 42 selects bit 2 of byte 5.
		const unsigned h = hash_bit(p);
		return (rcr & RCR_AAP) || ((rcr & RCR_AM) && (regs_[MAR0 + h / 8] >> (h % 8) & 1));
	}
	if (!memcmp(p, &regs_[IDR0], 6)) {
		*status |= RX_PAM;
		return rcr & (RCR_APM | RCR_AAP);
	}
	return rcr & RCR_AAP;
}

void
Rtk::arrive(const uint8_t *p, size_t n)
{
	uint16_t status;
	if (!(regs_[CR] & CR_RE) || n > MAX_FRAME || !accepts(p, n, &status)) {
		// This also counts oversized frames and those that come while the receiver is off.
		filtered++;
		return;
	}
	// The zeroed buffer supplies the padding of short frames, and the CRC covers it. A 42-byte
	// frame becomes 60, with a stated length of 64.
	uint8_t frame[MAX_FRAME + 8] = {};
	memcpy(frame + 4, p, n);
	const size_t body = std::max(n, MIN_FRAME);
	const uint32_t crc = frame_fcs(frame + 4, body);
	memcpy(frame + 4 + body, &crc, 4);
	const uint16_t len = (uint16_t)(body + 4);
	memcpy(frame, &status, 2);
	memcpy(frame + 2, &len, 2);
	// Only the header is replaced; the space taken in the ring still follows the real frame.
	if (header_next_set) {
		header_next_set = false;
		memcpy(frame, &header_next, 4);
	}
	const uint32_t total = (uint32_t)(4 + body + 4);
	const uint32_t rl = ring_len();
	uint16_t capr;
	memcpy(&capr, &regs_[CAPR], 2);
	const uint32_t rd = (uint16_t)(capr + 16) % rl, wr = cbr_ % rl;
	// In an 8192-byte ring with the writer at 8000 and the reader at 400, the room is 592.
	const uint32_t room = rd == wr ? rl : (rd + rl - wr) % rl;
	// Keep a dword between writer and reader: a full ring must not read
	// as empty.
	if (((total + 3) & ~3u) + 4 > room) {
		missed++;
		w32(MPC, r32(MPC) + 1);
		isr_ |= IS_RXOVW;
		update_irq();
		return;
	}
	const uint32_t base = r32(RBSTART);
	// With WRAP set the chip runs on past the ring's end (the driver gives
	// it the room); otherwise it goes on at the start.
	if (r32(RCR) & RCR_WRAP || wr + total <= rl) {
		uint8_t *d = host_.dma_ptr(*this, base + wr, total);
		if (!d) {
			isr_ |= IS_RER;
			update_irq();
			return;
		}
		memcpy(d, frame, total);
	} else {
		// With the writer at 8160 in an 8192-byte ring, a 68-byte record splits into 32 and 36.
		// Both pointers are checked before either copy, so a failure writes nothing.
		const uint32_t first = rl - wr;
		uint8_t *d0 = host_.dma_ptr(*this, base + wr, first);
		uint8_t *d1 = host_.dma_ptr(*this, base, total - first);
		if (!d0 || !d1) {
			isr_ |= IS_RER;
			update_irq();
			return;
		}
		memcpy(d0, frame, first);
		memcpy(d1, frame + first, total - first);
	}
	// The position moves on by whole dwords, and wraps even when the data ran past the ring's end.
	cbr_ = (uint16_t)((wr + ((total + 3) & ~3u)) % rl);
	received++;
	isr_ |= IS_ROK;
	update_irq();
}

} // namespace sim::pci
