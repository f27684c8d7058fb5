/*
 * Models an NE2000-type Ethernet card around one memory that the host reaches through the data
 * port by remote DMA. A received frame is filtered, padded, given its CRC and laid into a ring of
 * 256-byte pages; a transmit command copies a frame out of the same memory and completes at once.
 * Code that changes isr or imr has to finish with update(), which drives the interrupt line. Timed
 * arrivals queue up and reach receive() one by one on the virtual clock.
 */
#include "sim/dev/ne2000.h"

#include <cstring>

#include "sim/dev/ether_crc.h"

namespace sim {

namespace {

enum : uint8_t {
	CR_STP = 0x01, CR_STA = 0x02, CR_TXP = 0x04, CR_RD_READ = 0x08, CR_RD_WRITE = 0x10,
	CR_RD_ABORT = 0x20, CR_PAGE = 0xC0,
	ISR_PRX = 0x01, ISR_PTX = 0x02, ISR_OVW = 0x10, ISR_RDC = 0x40, ISR_RST = 0x80,
	RCR_AB = 0x04, RCR_AM = 0x08, RCR_PRO = 0x10, RCR_MON = 0x20,
	DCR_WTS = 0x01,
	TCR_LOOP = 0x06,
};
constexpr uint32_t DATA_PORT = 0x10, RESET_PORT = 0x1F;

} // namespace

Ne2000::Ne2000(const uint8_t mac[6])
{
	// These callbacks capture this, so the object must stay at its address.
	mdio.present = [this](unsigned a) { return phy_present && a == phy.addr; };
	mdio.read = [this](unsigned, unsigned r) { return phy.read(r); };
	mdio.write = [this](unsigned, unsigned r, uint16_t v) { phy.write(r, v); };
	phy.cable = true;
	memset(mem, 0xFF, sizeof mem);
	memset(mem + RAM_START, 0, RAM_SIZE);
	// The address ROM: the station address, then 0x57 0x57 at 14-15
	// (an NE2000's signature), each byte twice on a 16-bit card.
	uint8_t rom[16] = {};
	memcpy(rom, mac, 6);
	rom[14] = rom[15] = 0x57;
	for (int i = 0; i < 16; i++)
		mem[2 * i] = mem[2 * i + 1] = rom[i];
	memcpy(par, mac, 6);
}

// Clears the pointer shared with scheduled deliveries, so that one still waiting on the clock
// finds null and returns.
Ne2000::~Ne2000()
{
	*self_ = nullptr;
}

uint8_t
Ne2000::mem_read(uint32_t a) const
{
	// The mask wraps addresses, which needs MEM_SIZE to be a power of two.
	a &= MEM_SIZE - 1;
	// A stuck cell overrides reads only; writes still land in mem. Remote DMA and transmission
	// both read through here.
	for (const auto &s : stuck)
		if (a == RAM_START + s.first)
			return s.second;
	return mem[a];
}

void
Ne2000::mem_write(uint32_t a, uint8_t v)
{
	a &= MEM_SIZE - 1;
	// Writes to the address ROM or past ram_end are dropped silently.
	if (a >= RAM_START && a < ram_end)
		mem[a] = v;
}

void
Ne2000::set_ram_end(uint32_t end)
{
	ram_end = end < MEM_SIZE ? end : MEM_SIZE;
	memset(mem + RAM_START, 0, ram_end - RAM_START);
}

uint32_t
Ne2000::data_read(uint32_t width)
{
	uint32_t v = 0;
	const uint32_t n = width == 2 ? 2 : 1;
	for (uint32_t i = 0; i < n; i++) {
		// Checked for each byte, low byte first: a 16-bit read with rbcr at 1 moves one byte,
		// leaves the upper half 0 and flags completion.
		if ((cr & 0x38) == CR_RD_READ && rbcr != 0) {
			v |= (uint32_t)mem_read(rsar) << (8 * i);
			rsar++;
			if (--rbcr == 0)
				isr |= ISR_RDC;
		}
	}
	update();
	return v;
}

void
Ne2000::data_write(uint32_t width, uint32_t v)
{
	const uint32_t n = width == 2 ? 2 : 1;
	for (uint32_t i = 0; i < n; i++) {
		if ((cr & 0x38) == CR_RD_WRITE && rbcr != 0) {
			mem_write(rsar, (uint8_t)(v >> (8 * i)));
			rsar++;
			// The transfer whose number equals rdma_stall_at ends without ISR_RDC. The order of
			// the tests matters: the number rises only when a transfer's last byte is written.
			if (--rbcr == 0 && ++rdma_writes != rdma_stall_at)
				isr |= ISR_RDC;
		}
	}
	update();
}

void
Ne2000::reset()
{
	cr = CR_RD_ABORT | CR_STP;
	isr |= ISR_RST;
	update();
}

void
Ne2000::command(uint8_t v)
{
	// TXP is not kept, so cr reads back as if the transmission had already ended.
	cr = v & ~CR_TXP;
	if (v & CR_STP) {
		cr &= ~CR_STA;
		isr |= ISR_RST;
	} else if (v & CR_STA) {
		cr &= ~CR_STP;
		isr &= ~ISR_RST;
	}
	// Tests STA in cr, not in v, because STP wins over STA above: 0x07 stops the chip and sends
	// nothing.
	if ((v & CR_TXP) && (cr & CR_STA)) {
		const uint32_t start = (uint32_t)tpsr << 8;
		std::vector<uint8_t> f(tbcr);
		for (uint32_t i = 0; i < tbcr; i++)
			f[i] = mem_read(start + i);
		// In a loopback mode the frame stays off the wire but still counts as sent and raises
		// ISR_PTX.
		if ((tcr & TCR_LOOP) == 0 && tx)
			tx(f.data(), f.size());
		sent++;
		tsr = 0x01;
		isr |= ISR_PTX;
	}
	update();
}

// The clones' PHY ports: a rising clock edge hands the line's level to
// the PHY, the host's data bit while the host drives it.
bool
Ne2000::port_write(uint32_t off, uint8_t v)
{
	uint8_t clk, out, drive;
	if (asix() && off == DATA_PORT + 4) {
		clk = 0x01, out = 0x08, drive = (v & 0x02) == 0;
	} else if ((chip == Chip::Dl10019 || chip == Chip::Dl10022) && off == 0x1C) {
		clk = 0x80, out = 0x40, drive = (v & (chip == Chip::Dl10022 ? 0x20 : 0x10)) != 0;
		port_writes.push_back(v);
	} else if (chip == Chip::Dl10022 && off == 0x1D) {
		duplex = v;
		return true;
	} else {
		return false;
	}
	// The previous byte written supplies the old clock level, so a repeated write with the clock
	// high makes no second edge.
	const bool rise = (mii_port & clk) == 0 && (v & clk) != 0;
	mii_port = v;
	if (rise)
		mdio.clock(drive ? (v & out) != 0 : mdio.level());
	return true;
}

bool
Ne2000::port_read(uint32_t off, uint32_t *val)
{
	if (asix() && off == DATA_PORT + 4) {
		*val = (uint32_t)(mii_port & ~0x04) | (mdio.level() ? 0x04u : 0u);
		return true;
	}
	// The line level replaces the bit last written: on the DL10019, 0x10 is the direction when
	// written and the line when read.
	if ((chip == Chip::Dl10019 || chip == Chip::Dl10022) && off == 0x1C) {
		*val = (uint32_t)(mii_port & ~0x10) | (mdio.level() ? 0x10u : 0u);
		return true;
	}
	if (chip == Chip::Dl10022 && off == 0x1D) {
		*val = duplex;
		return true;
	}
	return false;
}

bool
Ne2000::read(uint32_t off, uint32_t width, uint32_t *val)
{
	// Comes first because the PHY ports overlap the offsets above DATA_PORT that are answered
	// below.
	if (width == 1 && port_read(off, val))
		return true;
	if (off >= WINDOW)
		return false;
	if (off >= DATA_PORT) {
		if (off == DATA_PORT) {
			*val = data_read(width);
			return true;
		}
		// Only a read resets the chip; a write to this offset is accepted without effect.
		if (off == RESET_PORT) {
			reset();
			// The DL10022 names itself in the reset port's byte.
			*val = chip == Chip::Dl10022 ? 0x91 : 0;
			return true;
		}
		if (dl10019 && off >= DATA_PORT + 4 && off < DATA_PORT + 12 && width == 1) {
			*val = asic_id[off - DATA_PORT - 4];
			return true;
		}
		*val = 0;
		return true;
	}
	if (width != 1)
		return false;
	uint8_t v = 0;
	const unsigned page = cr >> 6;
	if (off == 0) {
		v = cr;
	} else if (page == 0) {
		switch (off) {
		case 3: v = bnry; break;
		case 4: v = tsr; break;
		// The AX88790 shows itself here, above the collision count
		// (always 0 on this wire); the AX88190 reads 0.
		case 5: v = chip == Chip::Ax88790 ? 0x10 : 0; break;
		case 7: v = isr; break;
		case 8: v = (uint8_t)rsar; break;
		case 9: v = (uint8_t)(rsar >> 8); break;
		case 10: v = chip == Chip::Rtl8019 ? 0x50 : 0; break;
		case 11: v = chip == Chip::Rtl8019 ? 0x70 : 0; break;
		case 12: v = rsr; break;
		default: v = 0; break;	// counters, collisions: none on this wire
		}
	} else if (page == 1) {
		if (off <= 6)
			v = par[off - 1];
		else if (off == 7)
			v = curr;
		else
			v = mar[off - 8];
	} else if (page == 2) {
		switch (off) {
		case 1: v = pstart; break;
		case 2: v = pstop; break;
		case 4: v = tpsr; break;
		case 12: v = rcr; break;
		case 13: v = tcr; break;
		case 14: v = dcr; break;
		case 15: v = imr; break;
		default: v = 0; break;
		}
	} else if (chip == Chip::Rtl8019) {
		switch (off) {
		case 1: v = cr9346; break;
		case 3: v = config0; break;
		case 5: v = config2; break;
		case 6: v = config3; break;
		default: v = 0; break;
		}
	}
	*val = v;
	return true;
}

bool
Ne2000::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (off >= WINDOW)
		return false;
	if (width == 1 && port_write(off, (uint8_t)val))
		return true;
	if (off >= DATA_PORT) {
		if (off == DATA_PORT)
			data_write(width, val);
		return true;
	}
	if (width != 1)
		return false;
	const uint8_t v = (uint8_t)val;
	const unsigned page = cr >> 6;
	if (off == 0) {
		command(v);
		return true;
	}
	if (page == 1) {
		if (off <= 6)
			par[off - 1] = v;
		else if (off == 7)
			curr = v;
		else
			mar[off - 8] = v;
		return true;
	}
	if (page == 3 && chip == Chip::Rtl8019) {
		// config2 and config3 change only while cr9346 holds 0xC0; other writes are accepted and
		// ignored.
		if (off == 1)
			cr9346 = v;
		else if (off == 5 && cr9346 == 0xC0)
			config2 = v;
		else if (off == 6 && cr9346 == 0xC0)
			config3 = v;
		return true;
	}
	if (page != 0)
		return true;
	switch (off) {
	case 1: pstart = v; break;
	case 2: pstop = v; break;
	case 3: bnry = v; break;
	case 4: tpsr = v; break;
	// Each half is replaced alone, so the two bytes may come in either order.
	case 5: tbcr = (uint16_t)((tbcr & 0xFF00) | v); break;
	case 6: tbcr = (uint16_t)((tbcr & 0x00FF) | v << 8); break;
	// Writing 1 clears a bit, except ISR_RST, which falls only on a start command.
	case 7: isr &= (uint8_t)~(v & 0x7F); break;
	case 8: rsar = (uint16_t)((rsar & 0xFF00) | v); break;
	case 9: rsar = (uint16_t)((rsar & 0x00FF) | v << 8); break;
	case 10: rbcr = (uint16_t)((rbcr & 0xFF00) | v); break;
	case 11: rbcr = (uint16_t)((rbcr & 0x00FF) | v << 8); break;
	case 12: rcr = v; break;
	case 13: tcr = v; break;
	case 14: dcr = v; break;
	case 15: imr = v; break;
	}
	update();
	return true;
}

bool
Ne2000::accepts(const uint8_t *p, size_t len) const
{
	if (len < 14)
		return false;
	if (rcr & RCR_PRO)
		return true;
	if (memcmp(p, par, 6) == 0)
		return true;
	if ((p[0] & 1) == 0)
		return false;
	static const uint8_t bcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
	if (memcmp(p, bcast, 6) == 0)
		return (rcr & RCR_AB) != 0;
	if ((rcr & RCR_AM) == 0)
		return false;
	// The hash's top six bits pick one of 64 filter bits: 43 tests bit 3 of mar[5].
	const uint32_t h = ether_hash_be(p, 6) >> 26;
	return (mar[h >> 3] >> (h & 7)) & 1;
}

bool
Ne2000::receive(const uint8_t *p, size_t len)
{
	// Besides a stopped or monitoring chip, this refuses an unset ring; pstop above pstart also
	// keeps the modulo below from dividing by zero.
	if ((cr & CR_STA) == 0 || (rcr & RCR_MON) || pstop <= pstart || curr < pstart ||
	    curr >= pstop) {
		dropped++;
		return false;
	}
	const bool taken = accepts(p, len);
	static const uint8_t bcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
	if (multicast && len >= 6 && (p[0] & 1) && memcmp(p, bcast, 6) != 0)
		multicast(p, taken);
	if (!taken) {
		filtered++;
		return false;
	}
	// A short frame arrives padded, as the sender's interface pads it,
	// and with its CRC; the count is the frame's with the CRC, and the
	// header comes before it in the ring.
	const size_t flen = len < 60 ? 60 : len;
	std::vector<uint8_t> f(p, p + len);
	f.resize(flen, 0);
	const uint32_t fcs = ether_fcs(f.data(), f.size());
	for (int k = 0; k < 4; k++)
		f.push_back((uint8_t)(fcs >> (8 * k)));
	const uint32_t count = (uint32_t)f.size();
	// The 4 is the ring header: a 1514-byte frame makes 1518 with its CRC, 1522 with the header,
	// so 6 pages.
	const unsigned npages = (unsigned)((count + 4 + 255) / 256);
	const unsigned ring = (unsigned)(pstop - pstart);
	// Pages from curr up to bnry, across the wrap: a ring of 0x46 to 0x80 with curr 0x7E and bnry
	// 0x50 has 12. Equal pointers give 0, so the host must keep bnry apart from curr even when the
	// ring is empty.
	const unsigned room = (unsigned)((bnry + ring - curr) % ring);
	// Numbers accepted frames from 1, including those lost to overflow but not those filtered or
	// dropped.
	const uint64_t nth = received + overflows + 1;
	if (npages > room || nth == overflow_at) {
		isr |= ISR_OVW;
		overflows++;
		update();
		return false;
	}
	unsigned next = curr + npages;
	if (next >= pstop)
		next -= ring;
	const uint32_t ring_start = (uint32_t)pstart << 8, ring_end = (uint32_t)pstop << 8;
	uint32_t a = (uint32_t)curr << 8;
	auto put = [&](uint8_t b) {
		mem_write(a, b);
		if (++a >= ring_end)
			a = ring_start;
	};
	rsr = (uint8_t)(0x01 | ((p[0] & 1) ? 0x20 : 0));
	put(rsr);
	// A corrupted header names pstop, a page outside the ring, while curr still advances
	// correctly.
	put(nth == corrupt_at ? pstop : (uint8_t)next);
	put((uint8_t)count);
	put((uint8_t)(count >> 8));
	for (uint8_t b : f)
		put(b);
	curr = (uint8_t)next;
	isr |= ISR_PRX;
	received++;
	update();
	return true;
}

void
Ne2000::arrive(Clock &clock, const uint8_t *p, size_t len)
{
	wire_.emplace_back(p, p + len);
	// When busy, the pending callback will take this frame in its turn.
	if (!wire_busy_)
		deliver_next(clock);
}

// A frame and its gap take (preamble + frame + CRC + gap) x 8 bits at
// 100 ns each.
void
Ne2000::deliver_next(Clock &clock)
{
	if (wire_.empty()) {
		wire_busy_ = false;
		return;
	}
	wire_busy_ = true;
	const size_t len = wire_.front().size();
	// A minimum frame takes (60 + 8 + 4 + 12) x 800 = 67200 ns.
	const uint64_t ns = (uint64_t)((len < 60 ? 60 : len) + 8 + 4 + 12) * 8 * 100;
	clock.schedule_in(ns, [self = self_, &clock] {
		Ne2000 *ne = *self;
		if (ne == nullptr)
			return;
		// Taken off the queue before receive(); wire_busy_ is still true, so an arrive() from a
		// callback only appends.
		std::vector<uint8_t> f = std::move(ne->wire_.front());
		ne->wire_.pop_front();
		ne->receive(f.data(), f.size());
		ne->deliver_next(clock);
	});
}

void
Ne2000::update()
{
	const bool line = (isr & imr & 0x7F) != 0;
	if (line == line_)
		return;
	// Stored before the call, so an update() made from within irq compares against the new level.
	line_ = line;
	if (irq)
		irq(line);
}

} // namespace sim
