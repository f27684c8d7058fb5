/*
 * Models a Realtek Ethernet function as a register array plus live state kept beside it: interrupt
 * causes, PHY registers and two ring positions. Driver writes land in mem_write(), which stores
 * the bytes and runs their side effects before returning, so a transmit poll has walked the ring
 * by then. Outgoing frames are gathered from descriptors and go to tx, or to arrive() in loopback;
 * incoming ones are filtered, given status and a CRC, and spread over receive descriptors. Both
 * paths collect causes in isr_, which update_irq() turns into the pin level.
 */
#include "sim/dev/pci/re.h"

#include <algorithm>
#include <cstring>

#include "sim/dev/ether_crc.h"
#include "sim/dev/pci/inet_sum.h"
#include "sim/dev/net/frame_fcs.h"

namespace sim::pci {

namespace {

constexpr uint8_t EE_PROGRAM = 0x80, EE_CS = 0x08, EE_SK = 0x04, EE_DI = 0x02, EE_DO = 0x01;
constexpr uint32_t TCR_HWREV = 0x7cc00000u, TCR_LOOPBACK = 0x00060000u,
    TCR_LOOP_MAC = 0x00020000u;
constexpr uint32_t RCR_AAP = 0x01, RCR_APM = 0x02, RCR_AM = 0x04, RCR_AB = 0x08;
constexpr size_t MIN_FRAME = 60;
// The PHY behind the access register sits at address 7; its
// identifier is no maker's (the generic PHY driver takes it).
constexpr uint16_t PHY_ID1 = 0x0000, PHY_ID2 = 0x0c00;

} // namespace

// The 8139 takes a fixed revision and ignores rev. The station address goes to EEPROM words 7 to
// 9, low byte first (an address starting 00:11 makes word 7 0x1100), and to IDR0, which must be
// filled before reset() because reset() carries it over.
Re::Re(PciHost &host, const uint8_t mac[6], uint16_t product, uint32_t rev)
    : PciFunction(0x10ec, product, 0x02000000u | (product == 0x8139 ? 0x20 : 0x10)),
      host_(host), product_(product), rev_(product == 0x8139 ? 0x74800000u : rev)
{
	add_bar(0x10, BarKind::Io, WINDOW);
	add_bar(0x14, BarKind::Mem32, WINDOW);
	set_pin(1);
	set_masks(0x3c, 0xff);
	add_pm(true, true);
	eeprom.words[0] = 0x8129;
	for (int i = 0; i < 3; i++)
		eeprom.words[7 + i] = (uint16_t)(mac[2 * i] | mac[2 * i + 1] << 8);
	memcpy(&regs_[IDR0], mac, 6);
	reset();
}

bool
Re::format2() const
{
	switch (rev_ & TCR_HWREV) {
	case 0x24800000: case 0x24c00000: case 0x28000000: case 0x28800000:
	case 0x2c000000: case 0x2c800000: case 0x34800000: case 0x3c000000:
	case 0x3c400000: case 0x3c800000:
		return true;
	default:
		return false;
	}
}

uint32_t Re::r32(uint32_t off) const { return dma_le32(&regs_[off]); }
void Re::w32(uint32_t off, uint32_t v) { dma_put_le32(&regs_[off], v); }

uint16_t
Re::r16(uint32_t off) const
{
	return (uint16_t)(regs_[off] | regs_[off + 1] << 8);
}

void
Re::w16(uint32_t off, uint16_t v)
{
	regs_[off] = (uint8_t)v;
	regs_[off + 1] = (uint8_t)(v >> 8);
}

// Of the registers the driver programs, only the station address survives; ring addresses,
// interrupt mask and hash filter go to zero and must be written again.
void
Re::reset()
{
	uint8_t mac[6];
	memcpy(mac, &regs_[IDR0], 6);
	regs_.fill(0);
	memcpy(&regs_[IDR0], mac, 6);
	isr_ = 0;
	tx_next_ = rx_next_ = 0;
	w32(TCR, rev_ & TCR_HWREV);
	phy_.fill(0);
	phy_[0] = 0x1000;		// auto-negotiation on
	phy_[1] = 0x782d;		// 10/100 both duplexes, negotiated, link up
	phy_[2] = PHY_ID1;
	phy_[3] = PHY_ID2;
	phy_[4] = 0x01e1;
	phy_[5] = 0x45e1;
	phy_[6] = 0x0001;
	regs_[GMEDIA] = 0x0b;	// full duplex, link, 100 Mbit/s
	update_irq();
}

uint16_t
Re::phy_read(unsigned reg) const
{
	return reg < phy_.size() ? phy_[reg] : 0;
}

// Registers other than 0, 4 and 9 ignore writes. Writing 0x1200 to register 0 leaves 0x1000, so a
// driver waiting for the restart to finish sees it done at once.
void
Re::phy_write(unsigned reg, uint16_t v)
{
	if (reg == 0)
		phy_[0] = (uint16_t)(v & ~0x8200);	// reset and restart clear themselves
	else if (reg == 4 || reg == 9)
		phy_[reg] = v;
}

// The pin is a level, so it is recomputed after isr_ or the mask changes. mem_write() does this at
// its end, which covers transmit(); arrive() does it itself because frames also come from outside
// a register access.
void
Re::update_irq()
{
	host_.set_pin_level(*this, (isr_ & r16(IMR)) != 0);
}

bool
Re::mem_read(uint32_t reg, uint64_t off, uint32_t width, uint32_t *val)
{
	(void)reg;
	if (off + width > WINDOW)
		return false;
	// The causes, the EEPROM output bit and the PHY state live outside regs_, whose own copies may
	// be stale until refreshed here.
	w16(ISR, isr_);
	if (eeprom.dout())
		regs_[EECR] |= EE_DO;
	else
		regs_[EECR] &= (uint8_t)~EE_DO;
	if (cplus()) {
		w16(BMCR, (uint16_t)(phy_[0] & ~0x4400));
		w16(BMSR, phy_[1]);
		w16(ANAR, phy_[4]);
		w16(ANLPAR, phy_[5]);
		w16(ANER, phy_[6]);
	}
	uint32_t v = 0;
	memcpy(&v, &regs_[off], width);
	*val = v;
	return true;
}

bool
Re::mem_write(uint32_t reg, uint64_t off, uint32_t width, uint32_t val)
{
	(void)reg;
	if (off + width > WINDOW)
		return false;
	const uint32_t end = (uint32_t)off + width;
	auto covers = [&](uint32_t at) { return off <= at && at < end; };
	// Ones clear causes, byte by byte, so a partly overlapping access works too. A 32-bit write of
	// 0x0004ffff at IMR sets the mask to 0xffff and clears just IS_TOK.
	if (covers(ISR) || covers(ISR + 1)) {
		uint16_t clr = 0;
		for (uint32_t i = 0; i < width; i++)
			if (off + i == ISR || off + i == ISR + 1)
				clr |= (uint16_t)((val >> 8 * i & 0xff) << 8 * (off + i - ISR));
		isr_ &= (uint16_t)~clr;
	}
	for (uint32_t i = 0; i < width; i++) {
		const uint32_t at = (uint32_t)off + i;
		const uint8_t b = (uint8_t)(val >> 8 * i);
		if (at == ISR || at == ISR + 1 || at == GMEDIA)
			continue;
		regs_[at] = b;
	}
	// The revision bits read as the chip's whatever is written.
	if (covers(TCR) || covers(TCR + 3))
		w32(TCR, (r32(TCR) & ~TCR_HWREV) | (rev_ & TCR_HWREV));
	if (covers(CR) && (regs_[CR] & CR_RST)) {
		reset();
		return true;
	}
	if (covers(EECR)) {
		const uint8_t e = regs_[EECR];
		if ((e & 0xc0) == EE_PROGRAM)
			eeprom.lines(e & EE_CS, e & EE_SK, e & EE_DI);
		else
			eeprom.lines(false, false, false);
	}
	// The access runs when the top byte is written, since that byte holds the direction flag.
	// Writing 0x80041234 sets register 4 and reads back as 0x00041234; writing 0x00010000 reads
	// back as 0x8001782d, the set flag marking the data ready.
	if (!cplus() && covers(PHYAR + 3)) {
		const uint32_t ar = r32(PHYAR);
		const unsigned r = ar >> 16 & 0x1f;
		if (ar & 0x80000000u) {
			phy_write(r, (uint16_t)ar);
			w32(PHYAR, ar & ~0x80000000u);
		} else {
			w32(PHYAR, 0x80000000u | (uint32_t)r << 16 | phy_read(r));
		}
	}
	if (cplus())
		for (uint32_t r : {BMCR, ANAR})
			if (covers(r))
				phy_write(r == BMCR ? 0 : 4, r16(r));
	// The timer expires at once, counted from a write of its count or of
	// its interval: the moderation of completions, which the model
	// finishes before the write returns, and the loopback diagnostic's
	// wait use it.
	const uint32_t timerint = cplus() ? TIMERINT_CPLUS : TIMERINT;
	if ((covers(TIMERCNT) || covers(timerint)) && r32(timerint) != 0)
		isr_ |= IS_TIMER;
	if ((covers(TPPOLL) && !cplus() && (regs_[TPPOLL] & 0x40)) ||
	    (covers(TPPOLL_CPLUS) && cplus() && (regs_[TPPOLL_CPLUS] & 0x40))) {
		regs_[cplus() ? TPPOLL_CPLUS : TPPOLL] = 0;
		transmit();
	}
	update_irq();
	return true;
}

// Sends frames until it meets a descriptor not handed over. tx_next_ persists between polls, so
// the next poll resumes where this one stopped.
void
Re::transmit()
{
	if (!(regs_[CR] & CR_TE))
		return;
	const unsigned count = cplus() ? 64 : 1024;
	const uint64_t ring = (uint64_t)r32(TXRING + 4) << 32 | r32(TXRING);
	for (unsigned guard = 0; guard < count; guard++) {
		uint8_t *d = host_.dma_ptr(*this, ring + 16 * tx_next_, 16);
		if (!d) {
			isr_ |= IS_TER;
			return;
		}
		uint32_t w0 = dma_le32(d);
		if (!(w0 & D_OWN))
			return;
		// A frame: its descriptors from the first to the last segment.
		std::vector<uint8_t> f;
		std::vector<uint8_t *> descs;
		uint32_t w1 = dma_le32(d + 4);
		bool bad = !(w0 & D_FS);
		unsigned at = tx_next_;
		for (;;) {
			uint8_t *e = host_.dma_ptr(*this, ring + 16 * at, 16);
			const uint32_t c = e ? dma_le32(e) : 0;
			// Nothing has been written back and tx_next_ has not moved, so the next poll gathers
			// this frame again from its first segment.
			if (!e || !(c & D_OWN)) {
				// The rest of the frame is not handed over yet.
				return;
			}
			descs.push_back(e);
			const uint32_t len = c & 0xffff;
			const uint64_t addr = (uint64_t)dma_le32(e + 12) << 32 | dma_le32(e + 8);
			const uint8_t *p = len ? host_.dma_ptr(*this, addr, len) : nullptr;
			if (len && !p)
				bad = true;
			else if (len)
				f.insert(f.end(), p, p + len);
			at = (c & D_EOR) ? 0 : (at + 1) % count;
			if (c & D_LS)
				break;
			if (descs.size() > count) {
				bad = true;
				break;
			}
		}
		tx_next_ = at;
		const bool ipcs = format2() ? (w1 & TX2_IPCS) : (w0 & TX_IPCS);
		const bool l4cs = format2() ? (w1 & (TX2_TCPCS | TX2_UDPCS)) :
		    (w0 & (TX_TCPCS | TX_UDPCS));
		inet_fill_checksums(f, ipcs, l4cs);
		if (w1 & TX_VLAN) {
			// The descriptor holds the tag with its bytes swapped: 0x6400 in word 1 becomes tag
			// 0x0064, VLAN 100, inserted after the two addresses.
			const uint16_t tag = (uint16_t)((w1 & 0xff) << 8 | (w1 >> 8 & 0xff));
			const uint8_t t[4] = {0x81, 0x00, (uint8_t)(tag >> 8), (uint8_t)tag};
			if (f.size() >= 12)
				f.insert(f.begin() + 12, t, t + 4);
		}
		if (f.size() < MIN_FRAME)
			f.resize(MIN_FRAME, 0);
		uint32_t status = 0;
		if (tx_errors_next) {
			tx_errors_next--;
			bad = true;
		}
		if (bad || f.size() > max_frame + 4) {
			status = TX_ERR;
			isr_ |= IS_TER;
		} else {
			if ((r32(TCR) & TCR_LOOPBACK) == TCR_LOOP_MAC)
				arrive(f.data(), f.size());
			else if (tx)
				tx(f.data(), f.size());
			sent++;
			isr_ |= IS_TOK;
		}
		for (size_t i = 0; i < descs.size(); i++) {
			// Dropping OWN hands the descriptor back, while EOR must stay or the ring would lose
			// its wrap. Error status goes on the last segment only.
			uint32_t c = dma_le32(descs[i]) & ~(D_OWN | 0x00ff0000u);
			if (i + 1 == descs.size())
				c |= status;
			dma_put_le32(descs[i], c);
		}
	}
}

bool
Re::accepts(const uint8_t *p, size_t n) const
{
	if (n < 6)
		return false;
	const uint32_t rcr = r32(RCR);
	static const uint8_t bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
	if (!memcmp(p, bcast, 6))
		return rcr & (RCR_AB | RCR_AAP);
	if (p[0] & 1) {
		// The top six hash bits pick one of 64 filter bits: h = 10 tests bit 2 of the byte at MAR0
		// + 1.
		const unsigned h = ether_hash_be(p, 6) >> 26;
		return (rcr & RCR_AAP) || ((rcr & RCR_AM) && (regs_[MAR0 + h / 8] >> (h % 8) & 1));
	}
	if (!memcmp(p, &regs_[IDR0], 6))
		return rcr & (RCR_APM | RCR_AAP);
	return rcr & RCR_AAP;
}

// The receive status bits in the 8139C+'s positions (the others' sit one
// higher) and word 1, for a frame as it is stored.
void
Re::rx_status(const uint8_t *p, size_t n, uint32_t *w0, uint32_t *w1) const
{
	const InetCheck c = inet_check(p, n);
	uint32_t s = 0;
	// Checksum results are reported only with CPCR bit 0x20 set. TCP with a bad checksum but a
	// good IP header gives 0x12000 on the 8139C+ and 0x24000 on the others.
	if (c.ipv4 && (r16(CPCR) & 0x20)) {
		if (c.proto == 6)
			s |= 0x10000 | (c.l4_ok ? 0 : 0x2000);
		else if (c.proto == 17)
			s |= 0x20000 | (c.l4_ok ? 0 : 0x4000);
		else if (!format2())
			s |= 0x30000;	// IPv4 only
		if (!c.ip_ok)
			s |= 0x8000;
		if (format2())
			*w1 |= RX2_IPV4;
	}
	*w0 |= cplus() ? s : s << 1;
}

void
Re::arrive(const uint8_t *p, size_t n)
{
	if (!(regs_[CR] & CR_RE) || n > max_frame + 4 || !accepts(p, n)) {
		filtered++;
		return;
	}
	std::vector<uint8_t> f(p, p + n);
	uint32_t w1 = 0;
	if ((r16(CPCR) & CPCR_VLAN_DETAG) && f.size() >= 18 && f[12] == 0x81 && f[13] == 0x00) {
		w1 = RX_VLAN | f[15] << 8 | f[14];
		f.erase(f.begin() + 12, f.begin() + 16);
	}
	// Padding follows the tag's removal, as a 60-byte tagged frame may be down to 56 by now. The
	// CRC comes after both, so it matches the bytes stored.
	if (f.size() < MIN_FRAME)
		f.resize(MIN_FRAME, 0);
	uint32_t w0 = 0;
	rx_status(f.data(), f.size(), &w0, &w1);
	const uint32_t crc = frame_fcs(f.data(), f.size());
	const uint8_t cb[4] = {(uint8_t)crc, (uint8_t)(crc >> 8), (uint8_t)(crc >> 16),
	    (uint8_t)(crc >> 24)};
	f.insert(f.end(), cb, cb + 4);
	const uint32_t mask = cplus() ? 0x1fff : 0x3fff;
	const uint64_t ring = (uint64_t)r32(RXRING + 4) << 32 | r32(RXRING);
	// The descriptors the frame needs, all owned, before any is written.
	std::vector<uint8_t *> descs;
	size_t room = 0;
	unsigned at = rx_next_;
	// This pass only reads, so a frame that finds too few owned descriptors or too little room is
	// counted in missed and leaves the ring as it was.
	while (room < f.size() && descs.size() < 64) {
		uint8_t *d = host_.dma_ptr(*this, ring + 16 * at, 16);
		if (!d || !(dma_le32(d) & D_OWN)) {
			missed++;
			w32(MPC, r32(MPC) + 1);
			isr_ |= IS_RDU;
			update_irq();
			return;
		}
		descs.push_back(d);
		room += dma_le32(d) & mask;
		at = (dma_le32(d) & D_EOR) ? 0 : (at + 1) % 1024;
	}
	if (room < f.size()) {
		missed++;
		isr_ |= IS_RER;
		update_irq();
		return;
	}
	size_t done = 0;
	for (size_t i = 0; i < descs.size(); i++) {
		uint8_t *d = descs[i];
		const uint32_t c = dma_le32(d);
		const size_t len = std::min<size_t>(c & mask, f.size() - done);
		const uint64_t addr = (uint64_t)dma_le32(d + 12) << 32 | dma_le32(d + 8);
		uint8_t *b = host_.dma_ptr(*this, addr, (uint32_t)len);
		if (!b) {
			isr_ |= IS_RER;
			update_irq();
			return;
		}
		memcpy(b, f.data() + done, len);
		done += len;
		// Each descriptor reports the whole frame's length, CRC included, not its own share: 1518
		// bytes in 1024-byte buffers are stored as 1024 and 494, and both say 1518.
		const size_t told = rx_len_next != 0 ? rx_len_next & mask : f.size();
		uint32_t s = (c & D_EOR) | (i == 0 ? (uint32_t)D_FS : 0u) | (uint32_t)told;
		if (i + 1 == descs.size()) {
			s |= D_LS | w0;
			dma_put_le32(d + 4, w1);
		} else {
			dma_put_le32(d + 4, 0);
		}
		dma_put_le32(d, s);
	}
	rx_next_ = at;
	rx_len_next = 0;
	received++;
	isr_ |= IS_ROK;
	update_irq();
}

} // namespace sim::pci
