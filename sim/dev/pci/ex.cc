/*
 * Models the card as registers plus two descriptor lists in host memory, with nothing running in
 * the background. Register writes do their work before they return: command() changes the engine
 * and interrupt state, and a write to the download pointer sends the whole list. Received frames
 * enter through arrive(), which fills one upload descriptor per accepted frame. Both directions
 * record their causes in status_, and update_irq() derives the interrupt pin from status_ and
 * intmask_, so code that changes either must call it afterwards.
 */
#include "sim/dev/pci/ex.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "sim/dev/ether_crc.h"
#include "sim/dev/pci/inet_sum.h"

namespace sim::pci {

namespace {

constexpr size_t MIN_FRAME = 60, MAX_FRAME = 1518;
// Window 4's management bits: clock, data, and data driven by the host.
constexpr uint16_t MGMT_CLK = 0x01, MGMT_DATA = 0x02, MGMT_DIR = 0x04;
constexpr uint16_t MEDIA_LINKBEAT = 0x0800;

} // namespace

Ex::Ex(PciHost &host, const uint8_t mac[6], uint16_t product, bool d3, bool pm)
    : PciFunction(0x10b7, product, 0x02000000u | (product == 0x9200 ? 0x78 : product == 0x9004 ? 0x04 : 0x30)),
      host_(host), product_(product)
{
	add_bar(0x10, BarKind::Io, WINDOW);
	add_bar(0x30, BarKind::Rom, 0x20000);
	set_pin(1);
	set_masks(0x3c, 0xff);
	set_masks(0x0c, 0xff00);
	// The card keeps its power management at 0xdc, the control register
	// at 0xe0 where the driver writes it directly.
	next_free_ = 0xdc;
	if (pm)
		add_pm(true, true);
	if (pm && d3) {
		poke(PMCSR, 3);
		pm_state_ = 3;
	}
	// Station address words hold the earlier byte on top: an address starting 00:10 gives 0x0010.
	// The same three words go to 10-12 and 0-2.
	for (int i = 0; i < 3; i++)
		eeprom[10 + i] = (uint16_t)(mac[2 * i] << 8 | mac[2 * i + 1]);
	eeprom[0] = (uint16_t)(mac[0] << 8 | mac[1]);
	eeprom[1] = (uint16_t)(mac[2] << 8 | mac[3]);
	eeprom[2] = (uint16_t)(mac[4] << 8 | mac[5]);
	eeprom[3] = product;
	eeprom[7] = 0x6d50;	// the maker's code
	uint8_t sum = 0;
	// Folds both bytes of words 0 to 0x16 into one 8-bit XOR. It must run after those words are
	// set; a later change to any of them needs the sum in word 0x17 computed again.
	for (int i = 0; i < 0x17; i++)
		sum ^= (uint8_t)(eeprom[i] ^ eeprom[i] >> 8);
	eeprom[0x17] = sum;
	mdio.present = [this](unsigned a) { return product_ == 0x9055 || a == phy.addr; };
	mdio.read = [this](unsigned, unsigned r) { return phy.read(r); };
	mdio.write = [this](unsigned, unsigned r, uint16_t v) { phy.write(r, v); };
	phy.cable = true;
	reset();
}

void
Ex::reset()
{
	window_ = 0;
	filter_ = 0;
	status_ = 0;
	intmask_ = 0;
	eecmd_ = eedata_ = 0;
	mgmt_ = 0;
	macctl_ = mediastat_ = w2_0c_ = 0;
	// The 3c900B-TPO's one transceiver, the others' MII.
	icfg_ = product_ == 0x9004 ? 0 : 0x01800000;
	dmactrl_ = dnptr_ = upptr_ = upstat_ = tx_start_ = 0;
	dnpoll_ = 0;
	station_.fill(0);
	hash_.fill(0);
	stats_.fill(0);
	txstat_.clear();
	rx_on_ = tx_on_ = dn_stalled_ = up_stalled_ = false;
	update_irq();
}

void
Ex::conf_written(uint32_t reg)
{
	if (reg != PMCSR)
		return;
	const uint8_t now = (uint8_t)(peek(PMCSR) & 3);
	// Out of D3 the card comes up as from a power-on reset.
	if (pm_state_ == 3 && now == 0) {
		// Taken before the clearing below, so before_wake shows what the driver had programmed
		// rather than the zeros that follow.
		for (uint32_t r : {0x04u, 0x0cu, 0x10u, 0x14u, 0x30u, 0x3cu})
			before_wake[r / 4] = peek(r);
		// Clears just the bits software can write, gathering the byte-wise masks into a dword;
		// read-only bits, such as a BAR's type, survive the wake.
		for (uint32_t r : {0x04u, 0x0cu, 0x10u, 0x14u, 0x30u, 0x3cu}) {
			uint32_t writable = 0;
			for (uint32_t i = 0; i < 4; i++)
				writable |= (uint32_t)wmask_[r + i] << 8 * i;
			poke(r, peek(r) & ~writable);
		}
		reset();
	}
	pm_state_ = now;
}

void
Ex::update_irq()
{
	host_.set_pin_level(*this, (status_ & intmask_) != 0);
}

void
Ex::command(uint16_t c)
{
	// The top five bits select the operation and the low eleven are its argument: 0x0804 is
	// operation 1 with argument 4, selecting window 4.
	const unsigned op = c >> 11, arg = c & 0x7ff;
	switch (op) {
	case 0: reset(); break;
	case 1: window_ = (uint8_t)(arg & 7); break;
	case 2: case 23: break;		// coax transceiver: none on this card
	case 3: rx_on_ = false; break;
	case 4: rx_on_ = true; break;
	case 5: rx_on_ = false; up_stalled_ = false; upstat_ = 0; break;
	// Arguments 0 and 1 stall and release the upload side, 2 and 3 the download side. Releasing
	// the download walks the list again at once from dnptr_.
	case 6:
		if (arg == 0) up_stalled_ = true;
		else if (arg == 1) { up_stalled_ = false; upstat_ &= ~UP_STALLED; }
		else if (arg == 2) dn_stalled_ = true;
		else if (arg == 3) { dn_stalled_ = false; download(); }
		break;
	case 9: tx_on_ = true; break;
	case 10: tx_on_ = false; break;
	case 11: tx_on_ = false; txstat_.clear(); dnptr_ = 0; break;
	// Acknowledges by clearing the status bits that are set in the argument; the update_irq() at
	// the end then drops the pin if no enabled cause remains.
	case 13: status_ &= (uint16_t)~arg; break;
	case 14: intmask_ = (uint16_t)arg; break;
	case 15: break;			// read-zero mask: every bit reads
	case 16: filter_ = (uint8_t)(arg & 0x1f); break;
	case 17: break;			// early receive: off
	case 19: tx_start_ = arg; break;
	case 21: break;			// statistics on
	case 24: break;			// reclaim threshold
	case 25: {
		// Bit 0x400 chooses between set and clear, the low byte picks one of 256 filter bits:
		// argument 0x445 sets bit 69, which is bit 5 of hash_[1].
		const unsigned i = arg & 0xff;
		if (arg & 0x400)
			hash_[i / 64] |= 1ull << (i % 64);
		else
			hash_[i / 64] &= ~(1ull << (i % 64));
		break;
	}
	default: break;
	}
	update_irq();
}

uint32_t
Ex::win_read(uint32_t off, uint32_t width)
{
	auto bytes = [&](const uint8_t *b) {
		uint32_t v = 0;
		memcpy(&v, b + off, width);
		return v;
	};
	switch (window_) {
	case 0:
		if (off == 0x0a) return eecmd_;
		if (off == 0x0c) return eedata_;
		break;
	case 2:
		if (off + width <= 12) return bytes(station_.data());
		if (off == 0x0c) return w2_0c_;
		break;
	case 3:
		if (off == 0x00 && width == 4) return icfg_;
		if (off == 0x02 && width == 2) return icfg_ >> 16;
		if (off == 0x06) return macctl_;
		if (off == 0x08) return media_options();
		break;
	case 4:
		if (off == 0x08) {
			uint16_t v = mgmt_;
			// While the host is not driving the data line, the bit read back is the level on the
			// MDIO wire, not the value last written.
			if (!(mgmt_ & MGMT_DIR))
				v = (uint16_t)((v & ~MGMT_DATA) | (mdio.level() ? MGMT_DATA : 0));
			return v;
		}
		if (off == 0x0a) return (uint32_t)mediastat_ | (phy.cable ? MEDIA_LINKBEAT : 0);
		if (off == 0x0c) return 0;
		break;
	case 6:
		// Statistics clear as they are read, and just the bytes covered by this access, so a
		// second read returns 0 until new traffic is counted.
		if (off + width <= 14) {
			const uint32_t v = bytes(stats_.data());
			for (uint32_t i = 0; i < width; i++)
				stats_[off + i] = 0;
			return v;
		}
		break;
	}
	// Marks an offset that the selected window does not decode; mem_read turns it into a failed
	// access.
	return 0xdeadbeef;
}

// An offset that no case takes sets window_ to 0xff. mem_write then reports failure, and further
// accesses below 0x0e fail until a command selects a window or resets the card.
void
Ex::win_write(uint32_t off, uint32_t width, uint32_t val)
{
	switch (window_) {
	case 0:
		if (off == 0x0a) {
			eecmd_ = (uint16_t)val;
			// With 10 in bits 7-6 this is a word read that finishes at once: 0x8a loads eeprom[10]
			// into eedata_ for the next read at 0x0c.
			if ((val & 0xc0) == 0x80)
				eedata_ = eeprom[val & 0x3f];
			return;
		}
		if (off == 0x00)
			return;
		break;
	case 2:
		if (off + width <= 12) {
			for (uint32_t i = 0; i < width; i++)
				station_[off + i] = (uint8_t)(val >> 8 * i);
			return;
		}
		if (off == 0x0c) { w2_0c_ = (uint16_t)val; return; }
		break;
	case 3:
		if (off == 0x00 && width == 4) { icfg_ = val; return; }
		if (off == 0x02 && width == 2) { icfg_ = (icfg_ & 0xffff) | val << 16; return; }
		if (off == 0x06) { macctl_ = (uint16_t)val; return; }
		break;
	case 4:
		if (off == 0x08) {
			// The edge has to be found before mgmt_ takes the new value. One bit moves per rising
			// clock: the host's data bit when it drives, otherwise the level already on the wire.
			const bool rise = !(mgmt_ & MGMT_CLK) && (val & MGMT_CLK);
			mgmt_ = (uint16_t)val;
			if (rise)
				mdio.clock((val & MGMT_DIR) ? (val & MGMT_DATA) != 0 : mdio.level());
			return;
		}
		if (off == 0x0a) { mediastat_ = (uint16_t)(val & ~MEDIA_LINKBEAT); return; }
		break;
	}
	// Anything else in a window the driver has no business with.
	window_ = 0xff;
}

bool
Ex::mem_read(uint32_t reg, uint64_t off, uint32_t width, uint32_t *val)
{
	(void)reg;
	// In any power state but D0 the registers do not respond at all, so the access fails.
	if (off + width > WINDOW || pm_state_ != 0)
		return false;
	uint32_t v;
	switch (off) {
	// The selected window reads back in bits 13-15: window 4 contributes 0x8000.
	case CMD: v = status_ | (uint32_t)window_ << 13; break;
	// The status belongs to the byte at 0x1b, hence the shift within a read at 0x1a. Reading
	// leaves the entry in place; a write to TXSTAT pops it.
	case TXSTAT: v = txstat_.empty() ? 0 : (uint32_t)txstat_.front() << 8; break;
	case DMACTRL: v = dmactrl_; break;
	case DNLISTPTR: v = dnptr_; break;
	case DNPOLL: v = dnpoll_; break;
	case UPSTAT: v = upstat_ | (up_stalled_ ? (uint32_t)UP_STALLED : 0u); break;
	case UPLISTPTR: v = upptr_; break;
	default:
		if (off >= 0x0e || window_ == 0xff)
			return false;
		v = win_read((uint32_t)off, width);
		if (v == 0xdeadbeef)
			return false;
	}
	*val = width == 4 ? v : v & ((1u << 8 * width) - 1);
	return true;
}

bool
Ex::mem_write(uint32_t reg, uint64_t off, uint32_t width, uint32_t val)
{
	(void)reg;
	if (off + width > WINDOW || pm_state_ != 0)
		return false;
	switch (off) {
	case CMD: command((uint16_t)val); return true;
	case TXSTAT: if (!txstat_.empty()) txstat_.pop_front(); return true;
	case DMACTRL: dmactrl_ = val & ~0x80u; return true;
	case DNLISTPTR: dnptr_ = val; download(); return true;
	case DNPOLL: dnpoll_ = (uint8_t)val; return true;
	case UPLISTPTR: upptr_ = val; return true;
	default:
		if (off >= 0x0e || window_ == 0xff)
			return false;
		win_write((uint32_t)off, width, val);
		return window_ != 0xff;
	}
}

// Every frame on the list goes out before the write that started it
// returns: the download engine never reads as busy.
void
Ex::download()
{
	// The bound ends the walk on a list that links back to itself.
	for (unsigned guard = 0; dnptr_ != 0 && !dn_stalled_ && guard < 256; guard++) {
		// 264 bytes are the 8-byte head, next pointer and frame header, plus 32 fragments of 8
		// bytes. The whole span must be reachable even when fewer fragments are used.
		uint8_t *d = host_.dma_ptr(*this, dnptr_, 264);
		if (d == nullptr) {
			status_ |= S_ADAPTER_FAIL;
			break;
		}
		const uint32_t fsh = dma_le32(d + 4);
		std::vector<uint8_t> f;
		unsigned frags = 0;
		for (unsigned i = 0; i < 32; i++) {
			const uint32_t addr = dma_le32(d + 8 + 8 * i), len = dma_le32(d + 12 + 8 * i);
			const uint32_t n = len & 0x1fff;
			const uint8_t *p = n ? host_.dma_ptr(*this, addr, n) : nullptr;
			// Drops the partly gathered frame and leaves dnptr_ on this descriptor. This return
			// skips the update_irq() at the end, so it makes its own call.
			if (n && p == nullptr) {
				status_ |= S_ADAPTER_FAIL;
				update_irq();
				return;
			}
			if (n)
				f.insert(f.end(), p, p + n);
			frags++;
			if (len & FRAG_LAST)
				break;
		}
		last_frags = frags;
		last_fsh = fsh;
		if (underruns_next > 0) {
			// The frame is lost and the engine stops on it.
			underruns_next--;
			txstat_.push_back(TS_VALID | TS_UNDERRUN);
			status_ |= S_TX_COMPLETE;
			// dnptr_ has not moved on, so releasing the stall fetches this same descriptor again
			// unless a transmit reset has cleared the pointer first.
			dn_stalled_ = true;
			break;
		}
		if (fsh & (FSH_ADD_IP | FSH_ADD_TCP | FSH_ADD_UDP))
			inet_fill_checksums(f, (fsh & FSH_ADD_IP) != 0,
			    (fsh & (FSH_ADD_TCP | FSH_ADD_UDP)) != 0);
		if (f.size() < MIN_FRAME)
			f.resize(MIN_FRAME, 0);
		// A frame that is too long or meets a disabled transmitter is dropped, but its descriptor
		// is still completed below and the list goes on.
		if (tx_on_ && f.size() <= MAX_FRAME + 4) {
			if (tx)
				tx(f.data(), f.size());
			sent++;
			stats_[6] = (uint8_t)(stats_[6] + 1);
		}
		dma_put_le32(d + 4, fsh | FSH_DN_COMPLETE);
		if (fsh & FSH_DN_INDICATE)
			status_ |= S_DN_COMPLETE;
		dnptr_ = dma_le32(d);
	}
	update_irq();
}

bool
Ex::accepts(const uint8_t *p, size_t n) const
{
	if (n < 14)
		return false;
	if (filter_ & 0x08)
		return true;
	static const uint8_t bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
	if (!memcmp(p, bcast, 6))
		return filter_ & 0x04;
	// For group addresses filter bit 0x02 takes them all, while 0x10 takes those whose hash, cut
	// to 8 bits, selects a set bit in hash_.
	if (p[0] & 1) {
		if (filter_ & 0x02)
			return true;
		return (filter_ & 0x10) && hash_bit(ether_hash_be(p, 6) & 0xff);
	}
	// Bytes 6-11 of station_ are a mask whose set bits are ignored in the comparison: with 0x0f in
	// the last mask byte, a station ending in 0x50 also matches 0x5c.
	for (int i = 0; i < 6; i++)
		if ((p[i] & ~station_[6 + i]) != (station_[i] & ~station_[6 + i]))
			return false;
	return filter_ & 0x01;
}

void
Ex::arrive(const uint8_t *p, size_t n)
{
	if (!rx_on_ || n > MAX_FRAME || !accepts(p, n)) {
		filtered++;
		return;
	}
	uint8_t *u = upptr_ != 0 && !up_stalled_ ? host_.dma_ptr(*this, upptr_, 16) : nullptr;
	// A descriptor still marked complete has not been given back by the driver, so the upload side
	// stalls. With no list, or when already stalled, the frame just counts as missed.
	if (u == nullptr || (dma_le32(u + 4) & UP_COMPLETE)) {
		// No armed descriptor: the engine stalls until told to go on.
		missed++;
		if (u != nullptr)
			up_stalled_ = true;
		return;
	}
	std::vector<uint8_t> f(p, p + n);
	if (f.size() < MIN_FRAME)
		f.resize(MIN_FRAME, 0);
	const uint32_t room = dma_le32(u + 12) & 0x1fff;
	// Length and completion share one word: a 60-byte frame that fits gives 0x803c. Later steps
	// add error and checksum bits.
	uint32_t st = (uint32_t)std::min<size_t>(f.size(), room) | UP_COMPLETE;
	if (f.size() > room)
		st |= 0x4000 | 0x10000;	// overrun, oversized
	uint8_t *b = host_.dma_ptr(*this, dma_le32(u + 8), (uint32_t)std::min<size_t>(f.size(), room));
	if (b == nullptr) {
		status_ |= S_ADAPTER_FAIL;
		update_irq();
		return;
	}
	memcpy(b, f.data(), std::min<size_t>(f.size(), room));
	// For IPv4 one bit says a checksum was examined and a second that it failed; TCP and UDP each
	// have their own pair. Other frames get neither.
	const InetCheck c = inet_check(f.data(), f.size());
	if (c.ipv4) {
		st |= 0x20000000u | (c.ip_ok ? 0 : 0x02000000u);
		if (c.proto == 6)
			st |= 0x40000000u | (c.l4_ok ? 0 : 0x04000000u);
		else if (c.proto == 17)
			st |= 0x80000000u | (c.l4_ok ? 0 : 0x08000000u);
	}
	if (uplen_next != 0)
		st = (st & ~0x1fffu) | (uplen_next & 0x1fff);
	uplen_next = 0;
	// The status goes in after the data, since its complete bit hands the buffer to the driver.
	dma_put_le32(u + 4, st);
	upptr_ = lose_uplist_next ? 0 : dma_le32(u);
	lose_uplist_next = false;
	received++;
	stats_[7] = (uint8_t)(stats_[7] + 1);
	status_ |= S_UP_COMPLETE;
	update_irq();
}

} // namespace sim::pci
