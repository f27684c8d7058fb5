/*
 * Turns register accesses into Ethernet traffic through descriptor queues in RAM. Enqueue writes
 * add to counts of available entries: receive() spends one receive descriptor and one status entry
 * per stored frame, while run_tx() spends as many transmit descriptors as a frame has. Finished
 * frames record a cause in ists_, which update_irq() combines with the enable registers to drive
 * the interrupt line. Transmission runs inside the register write that makes it possible, so there
 * is no event to wait for.
 */
#include "sim/soc/ep93xx/epe.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "sim/dev/ether_crc.h"

namespace sim::ep93xx {

namespace {

enum : uint32_t {
	RXCTL = 0x00, TXCTL = 0x04, TESTCTL = 0x08, MIICMD = 0x10, MIIDATA = 0x14, MIISTS = 0x18,
	SELFCTL = 0x20, INTEN = 0x24, INTSTSC = 0x2C, AFP = 0x4C, INDAD = 0x50, GIINTMSK = 0x64,
	TXCOLLCNT = 0x70, RXMISSCNT = 0x74, BMCTL = 0x80, BMSTS = 0x84,
	RXDQBADD = 0x90, RXDQBLEN = 0x94, RXDCURADD = 0x98, RXDENQ = 0x9C,
	RXSTSQBADD = 0xA0, RXSTSQBLEN = 0xA4, RXSTSQCURADD = 0xA8, RXSTSENQ = 0xAC,
	TXDQBADD = 0xB0, TXDQBLEN = 0xB4, TXDQCURADD = 0xB8, TXDENQ = 0xBC,
	TXSTSQBADD = 0xC0, TXSTSQBLEN = 0xC4, TXSTSQCURADD = 0xC8,
	RX_ON = 0x10000, RX_IA0 = 0x1, RX_IA2 = 0x4, RX_IA3 = 0x8, RX_MA = 0x200, RX_BA = 0x400,
	RX_PA = 0x800,
	INT_RXSQ = 0x4, INT_TXSQ = 0x2000000,
	RX_GOOD = 0xD0000000u, TX_SENT = 0x40000000u, TX_EOF = 0x80000000u,
};

} // namespace

Epe::Epe(Machine &m) : phy(1, 0x0022, 0x1619, 0x7809, 0), m_(m)
{
	phy.bmcr = 0x3100;
	reset();
}

// Filter slot 0 is carried over so that the address from set_mac() outlasts a driver's reset.
// line_ is left alone, which lets update_irq() notice a raised line and lower it through the
// callback.
void
Epe::reset()
{
	uint8_t station[8];
	memcpy(station, filter[0], sizeof station);
	memset(regs, 0, sizeof regs);
	memset(filter, 0, sizeof filter);
	memcpy(filter[0], station, sizeof station);
	ists_ = 0;
	rx_desc_avail_ = rx_stat_avail_ = tx_pending_ = 0;
	update_irq();
}

void
Epe::set_mac(const uint8_t mac[6])
{
	memcpy(filter[0], mac, 6);
}

uint32_t *
Epe::ram32(uint32_t pa)
{
	if ((pa & 3) != 0 || !m_.ram.contains(pa, 4))
		return nullptr;
	return (uint32_t *)(void *)m_.ram.host(pa);
}

// Steps a queue pointer and wraps it at the end; the length register counts bytes. With base
// 0x1000, length 0x40 and step 8, 0x1038 becomes 0x1040 and so goes back to 0x1000.
void
Epe::advance(uint32_t cur_reg, uint32_t base_reg, uint32_t len_reg, uint32_t step)
{
	uint32_t c = regs[cur_reg / 4] + step;
	if (c >= regs[base_reg / 4] + regs[len_reg / 4])
		c = regs[base_reg / 4];
	regs[cur_reg / 4] = c;
}

// Calls irq only when the level changes. It depends on ists_, INTEN and bit 15 of GIINTMSK.
void
Epe::update_irq()
{
	const bool on = (regs[GIINTMSK / 4] & 0x8000) && (ists_ & regs[INTEN / 4]) != 0;
	if (on != line_) {
		line_ = on;
		if (irq)
			irq(on);
	}
}

bool
Epe::accepts(const uint8_t *da) const
{
	const uint32_t rc = regs[RXCTL / 4];
	if (rc & RX_PA)
		return true;
	static const uint8_t bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
	// Broadcast is settled before the multicast test because its group bit is also set, and RX_MA
	// with a matching hash bit would otherwise let it in.
	if (memcmp(da, bcast, 6) == 0)
		return (rc & RX_BA) != 0;
	if ((rc & RX_IA0) && memcmp(da, filter[0], 6) == 0)
		return true;
	if ((rc & RX_IA2) && memcmp(da, filter[2], 6) == 0)
		return true;
	if ((rc & RX_IA3) && memcmp(da, filter[3], 6) == 0)
		return true;
	if ((da[0] & 1) && (rc & RX_MA)) {
		// The hash is 0 to 63 and picks one bit of filter slot 7: 42 tests bit 2 of byte 5.
		const uint32_t bit = ether_hash_le(da, 6) >> 26;
		return (filter[7][bit / 8] >> (bit % 8)) & 1;
	}
	return false;
}

bool
Epe::receive(const uint8_t *p, size_t len)
{
	if (!(regs[RXCTL / 4] & RX_ON) || !(regs[BMCTL / 4] & 1) || !phy.link() || len < 14) {
		rx_filtered++;
		return false;
	}
	if (!accepts(p)) {
		rx_filtered++;
		return false;
	}
	// A frame needs both a buffer and a place to report it. With either count at zero it is
	// dropped, and the driver can see the loss in RXMISSCNT.
	if (rx_desc_avail_ == 0 || rx_stat_avail_ == 0) {
		rx_missed++;
		regs[RXMISSCNT / 4]++;
		return false;
	}
	uint32_t *d = ram32(regs[RXDCURADD / 4]);
	uint32_t *s = ram32(regs[RXSTSQCURADD / 4]);
	if (d == nullptr || s == nullptr) {
		dma_errors++;
		return false;
	}
	const uint32_t buf = d[0], blen = d[1] & 0xffff, index = (d[1] >> 16) & 0x7fff;
	// The length test comes first and limits len to 0xffff, so the cast cannot truncate. A refusal
	// here leaves the counts and queue pointers alone, so the next frame meets the same
	// descriptor.
	if (len > blen || !m_.ram.contains(buf, (uint32_t)len)) {
		dma_errors++;
		rx_missed++;
		regs[RXMISSCNT / 4]++;
		return false;
	}
	memcpy(m_.ram.host(buf), p, len);
	// An injected status is used up only by a frame that is stored; refused frames leave it in
	// place.
	s[0] = next_rx_status != 0 ? next_rx_status : RX_GOOD;
	next_rx_status = 0;
	// Index 5 and a 60-byte frame give 0x0005003c.
	s[1] = index << 16 | (uint32_t)len;
	rx_desc_avail_--;
	rx_stat_avail_--;
	advance(RXDCURADD, RXDQBADD, RXDQBLEN, 8);
	advance(RXSTSQCURADD, RXSTSQBADD, RXSTSQBLEN, 8);
	rx_frames++;
	ists_ |= INT_RXSQ;
	update_irq();
	return true;
}

// Gathers with a local queue position and commits it only once the end-of-frame bit is found. If
// only part of a frame is enqueued, the next call starts again from its first descriptor.
void
Epe::run_tx()
{
	while (tx_pending_ != 0 && (regs[TXCTL / 4] & 1) && (regs[BMCTL / 4] & 0x100)) {
		// A frame's descriptors must all be enqueued before it leaves.
		std::vector<uint8_t> f;
		uint32_t at = regs[TXDQCURADD / 4], used = 0, first_index = 0;
		bool ended = false, fault = false;
		while (used < tx_pending_ && !ended) {
			uint32_t *d = ram32(at);
			if (d == nullptr) {
				fault = true;
				break;
			}
			const uint32_t len = d[1] & 0xffff;
			if (used == 0)
				first_index = (d[1] >> 16) & 0x7fff;
			if (!m_.ram.contains(d[0], len)) {
				fault = true;
				break;
			}
			const uint8_t *b = m_.ram.host(d[0]);
			f.insert(f.end(), b, b + len);
			ended = (d[1] & TX_EOF) != 0;
			used++;
			at += 8;
			if (at >= regs[TXDQBADD / 4] + regs[TXDQBLEN / 4])
				at = regs[TXDQBADD / 4];
		}
		// A fault discards everything still enqueued but leaves TXDQCURADD at the frame that
		// failed.
		if (fault) {
			dma_errors++;
			tx_pending_ = 0;
			return;
		}
		if (!ended)
			return;
		uint32_t *s = ram32(regs[TXSTSQCURADD / 4]);
		if (s == nullptr) {
			dma_errors++;
			tx_pending_ = 0;
			return;
		}
		tx_pending_ -= used;
		regs[TXDQCURADD / 4] = at;
		// With the link down the frame is still consumed, counted and given a status word, only
		// without TX_SENT. With the link up and first index 3 the word is 0x40000003.
		const bool up = phy.link();
		if (up && tx)
			tx(f.data(), f.size());
		tx_frames++;
		*s = (up ? (uint32_t)TX_SENT : 0u) | first_index;
		advance(TXSTSQCURADD, TXSTSQBADD, TXSTSQBLEN, 4);
		ists_ |= INT_TXSQ;
	}
	update_irq();
}

bool
Epe::read(uint32_t off, uint32_t width, uint32_t *val)
{
	// The low three bits of AFP choose the slot seen through this window, so AFP must be written
	// first. Bytes work at any offset in it, words only at 0 and 4.
	if (off >= INDAD && off < INDAD + 8 && (width == 1 || width == 4)) {
		const uint8_t *f = filter[regs[AFP / 4] & 7];
		const uint32_t i = off - INDAD;
		if (width == 1) {
			*val = f[i];
		} else {
			if (i % 4 != 0)
				return false;
			*val = (uint32_t)f[i] | (uint32_t)f[i + 1] << 8 | (uint32_t)f[i + 2] << 16 |
			    (uint32_t)f[i + 3] << 24;
		}
		return true;
	}
	if (width != 4 || off >= sizeof regs || off % 4 != 0)
		return false;
	switch (off) {
	case INTSTSC:
		*val = ists_;
		// Reading consumes the causes and drops the line, so a handler must act on everything the
		// value shows.
		ists_ = 0;
		update_irq();
		return true;
	// A management command completes within the write to MIICMD, so none is ever in progress here.
	case MIISTS:
		*val = 0;
		return true;
	case BMSTS:
		*val = regs[BMCTL / 4] & 1 ? 0x80 : 0;
		return true;
	case TXCOLLCNT:
	case RXMISSCNT:
		*val = regs[off / 4];
		regs[off / 4] = 0;
		return true;
	}
	*val = regs[off / 4];
	return true;
}

bool
Epe::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (off >= INDAD && off < INDAD + 8 && (width == 1 || width == 4)) {
		uint8_t *f = filter[regs[AFP / 4] & 7];
		const uint32_t i = off - INDAD;
		if (width == 1) {
			f[i] = (uint8_t)val;
		} else {
			if (i % 4 != 0)
				return false;
			for (int k = 0; k < 4; k++)
				f[i + (uint32_t)k] = (uint8_t)(val >> (8 * k));
		}
		return true;
	}
	if (width != 4 || off >= sizeof regs || off % 4 != 0)
		return false;
	switch (off) {
	case SELFCTL:
		// reset() zeroes regs, so the value is stored afterwards, with bit 0 clear to tell a
		// polling driver that the reset is over.
		if (val & 1) {
			reset();
			regs[SELFCTL / 4] = val & ~1u;
			return true;
		}
		break;
	case MIICMD: {
		// 0x8021 reads register 1 of PHY address 1 into MIIDATA. For a PHY write, MIIDATA must be
		// loaded before the command. An address without a PHY reads as 0xffff.
		const unsigned addr = (val >> 5) & 0x1f, reg = val & 0x1f;
		if (val & 0x8000)
			regs[MIIDATA / 4] = addr == phy.addr ? phy.read(reg) : 0xffff;
		else if ((val & 0x4000) && addr == phy.addr)
			phy.write(reg, (uint16_t)regs[MIIDATA / 4]);
		regs[MIICMD / 4] = val;
		return true;
	}
	case RXDENQ:
		rx_desc_avail_ += val & 0xff;
		return true;
	case RXSTSENQ:
		rx_stat_avail_ += val & 0xff;
		return true;
	case TXDENQ:
		max_tx_enqueue = std::max(max_tx_enqueue, val & 0xff);
		tx_pending_ += val & 0xff;
		run_tx();
		return true;
	case INTSTSC:
		return true;
	}
	regs[off / 4] = val;
	if (off == INTEN || off == GIINTMSK)
		update_irq();
	// Descriptors may be enqueued while TXCTL or BMCTL still holds transmission off; a write to
	// either tries them again.
	if (off == TXCTL || off == BMCTL)
		run_tx();
	return true;
}

} // namespace sim::ep93xx
