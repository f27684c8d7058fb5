/*
 * Models the chip around a pool of numbered packets that move between the driver, a receive queue
 * and a transmit-done queue. The driver reaches it through a banked register window: memory
 * commands allocate, free and send packets, and a pointer register steers byte access to their
 * contents. Incoming frames are filtered, laid out with status, count and control bytes, and
 * stored, or held on the wire until memory is freed. Freeing a packet therefore first serves a
 * waiting allocation and then the held frames. Whatever changes status or mask must end in
 * update(), which drives the interrupt line.
 */
#include "sim/dev/smc91c9x.h"

#include <algorithm>
#include <cstring>

namespace sim {

namespace {

// INT_RCV and INT_TX are not kept in ist_; they are derived from the two queues wherever status is
// read or the line computed.
constexpr uint8_t INT_RCV = 0x01, INT_TX = 0x02, INT_TX_EMPTY = 0x04, INT_ALLOC = 0x08,
	INT_RX_OVRN = 0x10;
constexpr uint16_t TCR_TXENA = 0x0001, RCR_PRMS = 0x0002, RCR_ALMUL = 0x0004,
	RCR_RXEN = 0x0100, RCR_STRIP = 0x0200, RCR_SOFTRST = 0x8000, CTL_AUTO_RELEASE = 0x0800;
constexpr uint16_t PTR_RCV = 0x8000, PTR_AUTOINC = 0x4000, PTR_OFFSET = 0x07ff;
constexpr uint16_t RS_BCAST = 0x4000, RS_ODD = 0x1000, RS_MCAST = 0x0001;
constexpr uint16_t TS_SUCCESS = 0x0001;

} // namespace

Smc91c9x::Smc91c9x(uint8_t id, unsigned pages) : chip_id(id), total_pages(pages)
{
	// The callbacks capture this, so a copied or moved object would still have its management
	// lines tied to the old one.
	mdio.present = [this](unsigned a) { return internal_phy() && a == phy.addr; };
	mdio.read = [this](unsigned, unsigned r) { return r == 18 ? phy_status() : phy.read(r); };
	mdio.write = [this](unsigned, unsigned r, uint16_t v) { phy.write(r, v); };
	reset();
}

bool
Smc91c9x::internal_phy() const
{
	return phy_present && chip_id == 9 && (config_ & 0x0100) == 0;
}

// Register 18's speed and duplex: the best ability both ends advertise,
// or what the control register forces.
uint16_t
Smc91c9x::phy_status()
{
	if (!phy.link())
		return 0;
	// With autonegotiation off, the two forced bits are translated directly: 0x2000 to 0x0080 and
	// 0x0100 to 0x0040.
	if ((phy.bmcr & 0x1000) == 0)
		return (uint16_t)((phy.bmcr & 0x2000 ? 0x0080 : 0) | (phy.bmcr & 0x0100 ? 0x0040 : 0));
	// A partner that does not negotiate counts as 10 Mbit/s half duplex. Otherwise the best common
	// ability wins: 0x01e1 against 0x00a1 leaves 0x00a1 and yields 0x0080.
	const uint16_t both = phy.anar & (phy.partner_autoneg ? phy.partner_anar : 0x0020);
	if (both & 0x0100)
		return 0x00c0;
	if (both & 0x0080)
		return 0x0080;
	return both & 0x0040 ? 0x0040 : 0;
}

unsigned
Smc91c9x::wire_mbit()
{
	return internal_phy() && (phy_status() & 0x0080) ? 100 : 10;
}

void
Smc91c9x::reset()
{
	bank_ = 0;
	tcr_ = rcr_ = counter_ = rpc_ = 0;
	mcr_ = 0x0200;	// a page multiplier of one
	config_ = config_preset;
	base_ = 0x1801;
	gp_ = 0;
	control_ = 0x1210;
	ercv_ = 0;
	memcpy(ia_, ia_preset, sizeof ia_);
	memset(mt_, 0, sizeof mt_);
	mgmt_ = 0;
	pnr_ = 0;
	arr_ = 0x80;
	ptr_ = 0;
	ist_ = INT_TX_EMPTY;
	msk_ = 0;
	free_ = total_pages;
	pending_alloc_ = -1;
	for (Packet &p : pk_)
		p.used = false;
	rxq_.clear();
	txdone_.clear();
	wire_.clear();
	// With the mask now zero this lowers the interrupt line if it was high, and tells the board
	// so.
	update();
}

int
Smc91c9x::alloc(unsigned pages)
{
	// Failure changes nothing, so a caller may simply try again after the next release.
	if (pages == 0 || pages > free_)
		return -1;
	for (unsigned i = 0; i < PACKETS; i++) {
		if (!pk_[i].used) {
			pk_[i].used = true;
			pk_[i].pages = pages;
			memset(pk_[i].mem, 0, sizeof pk_[i].mem);
			free_ -= pages;
			return (int)i;
		}
	}
	return -1;
}

void
Smc91c9x::release(unsigned pnr)
{
	// A second release of the same packet is ignored; otherwise free_ would climb above the real
	// page count.
	if (pnr >= PACKETS || !pk_[pnr].used)
		return;
	pk_[pnr].used = false;
	free_ += pk_[pnr].pages;
	auto it = std::find(txdone_.begin(), txdone_.end(), (uint8_t)pnr);
	if (it != txdone_.end())
		txdone_.erase(it);
	// The driver's waiting allocation gets the freed pages before held frames do, or steady
	// traffic could keep it waiting.
	try_alloc();
	drain_wire();
}

// An allocation that waited for memory completes once it fits.
void
Smc91c9x::try_alloc()
{
	if (pending_alloc_ < 0)
		return;
	const int pnr = alloc((unsigned)pending_alloc_);
	if (pnr < 0)
		return;
	pending_alloc_ = -1;
	arr_ = (uint8_t)pnr;
	ist_ |= INT_ALLOC;
	allocations++;
}

void
Smc91c9x::transmit(unsigned pnr)
{
	if (pnr >= PACKETS || !pk_[pnr].used)
		return;
	Packet &p = pk_[pnr];
	// The count includes six bytes of status, count and control. A count of 66 means 60 data
	// bytes, or 61 when the control byte at mem[65] has its odd bit 0x20 set.
	const unsigned count = (unsigned)(p.mem[2] | p.mem[3] << 8) & 0x7ff;
	size_t len = count >= 6 ? count - 6 : 0;
	if (count >= 6 && (p.mem[count - 1] & 0x20))
		len++;
	len = std::min<size_t>(len, sizeof p.mem - 4);
	uint16_t status = TS_SUCCESS;
	// The injected status works once: the frame is not passed to tx, and transmission is disabled
	// as after a real error.
	if (fail_tx_status != 0) {
		status = fail_tx_status;
		fail_tx_status = 0;
		tx_errors++;
		tcr_ &= (uint16_t)~TCR_TXENA;
	} else {
		last_frame.assign(p.mem + 4, p.mem + 4 + len);
		sent++;
		if (tx)
			tx(last_frame.data(), last_frame.size());
	}
	// The status must be written before release(), which can hand this same slot to a held frame
	// at once.
	p.mem[0] = (uint8_t)status;
	p.mem[1] = (uint8_t)(status >> 8);
	if (status == TS_SUCCESS && (control_ & CTL_AUTO_RELEASE))
		release(pnr);
	else
		txdone_.push_back((uint8_t)pnr);
	ist_ |= INT_TX_EMPTY;
}

void
Smc91c9x::mmu(uint16_t cmd)
{
	switch (cmd & 0xe0) {
	case 0x20: {
		// The old result is wiped first, so the driver sees only this request's outcome. The low
		// three bits hold pages minus one: 0x25 asks for six. A request that does not fit stays
		// pending and replaces any earlier one.
		ist_ &= (uint8_t)~INT_ALLOC;
		arr_ = 0x80;
		pending_alloc_ = (int)(cmd & 7) + 1;
		try_alloc();
		if (pending_alloc_ >= 0)
			alloc_waits++;
		break;
	}
	case 0x40:
		for (Packet &p : pk_)
			p.used = false;
		free_ = total_pages;
		rxq_.clear();
		txdone_.clear();
		pending_alloc_ = -1;
		arr_ = 0x80;
		ist_ &= (uint8_t)~INT_ALLOC;
		drain_wire();
		break;
	case 0x60:
		// This only unlinks the packet; its pages stay taken until a release names it.
		if (!rxq_.empty())
			rxq_.pop_front();
		break;
	case 0x80:
		if (!rxq_.empty()) {
			const uint8_t pnr = rxq_.front();
			rxq_.pop_front();
			release(pnr);
		}
		break;
	case 0xa0:
		release(pnr_ & 0x7f);
		break;
	case 0xc0:
		// Transmission completes inside this call, so the bit comes back at once unless the packet
		// number was not allocated.
		ist_ &= (uint8_t)~INT_TX_EMPTY;
		transmit(pnr_ & 0x7f);
		break;
	default:
		break;
	}
	update();
}

uint8_t
Smc91c9x::data_byte_read()
{
	// PACKETS stands for no packet, which reads as 0xff below. The receive side means the head of
	// the queue, whatever pnr_ holds.
	const unsigned pnr = (ptr_ & PTR_RCV) ? (rxq_.empty() ? PACKETS : rxq_.front()) : (pnr_ & 0x7f);
	const unsigned at = ptr_ & PTR_OFFSET;
	// The offset wraps within 11 bits and leaves the flag bits alone: 0x7ff goes to 0. It moves
	// even when there is no packet.
	if (ptr_ & PTR_AUTOINC)
		ptr_ = (uint16_t)((ptr_ & ~PTR_OFFSET) | ((at + 1) & PTR_OFFSET));
	if (pnr >= PACKETS || !pk_[pnr].used)
		return 0xff;
	return pk_[pnr].mem[at];
}

void
Smc91c9x::data_byte_write(uint8_t v)
{
	const unsigned pnr = (ptr_ & PTR_RCV) ? (rxq_.empty() ? PACKETS : rxq_.front()) : (pnr_ & 0x7f);
	const unsigned at = ptr_ & PTR_OFFSET;
	if (ptr_ & PTR_AUTOINC)
		ptr_ = (uint16_t)((ptr_ & ~PTR_OFFSET) | ((at + 1) & PTR_OFFSET));
	if (pnr < PACKETS && pk_[pnr].used)
		pk_[pnr].mem[at] = v;
}

uint16_t
Smc91c9x::fifo_ports() const
{
	// 0x80 marks an empty queue. With packet 3 received and nothing sent, the result is 0x0380.
	const uint16_t t = txdone_.empty() ? 0x80 : txdone_.front();
	const uint16_t r = rxq_.empty() ? 0x80 : rxq_.front();
	return (uint16_t)(t | r << 8);
}

uint16_t
Smc91c9x::reg_read(unsigned bank, uint32_t off)
{
	if (off == 14)
		return (uint16_t)(0x3300 | bank_);
	switch (bank) {
	case 0:
		switch (off) {
		case 0: return tcr_;
		case 2: return 0x4000;	// link good
		case 4: return rcr_;
		case 6: return counter_;
		case 8: {
			// Each count has one byte, so larger memories read as 255. The free count is in the
			// low byte and the total in the high one.
			const unsigned f = free_pages_override ? free_pages_override : std::min(free_, 255u);
			return (uint16_t)(f | std::min(total_pages, 255u) << 8);
		}
		case 10: return chip_id == 9 ? rpc_ : mcr_;
		}
		return 0;
	case 1:
		switch (off) {
		case 0: return config_;
		case 2: return base_;
		case 4: case 6: case 8: return (uint16_t)(ia_[off - 4] | ia_[off - 3] << 8);
		case 10: return gp_;
		case 12: return control_;
		}
		return 0;
	case 2:
		switch (off) {
		case 0: return 0;	// never busy
		case 2: return (uint16_t)(pnr_ | arr_ << 8);
		case 4: return fifo_ports();
		case 6: return ptr_;
		case 12: {
			uint8_t st = ist_;
			if (!rxq_.empty())
				st |= INT_RCV;
			if (!txdone_.empty())
				st |= INT_TX;
			return (uint16_t)(st | msk_ << 8);
		}
		}
		return 0;
	default:
		switch (off) {
		case 0: case 2: case 4: case 6: return (uint16_t)(mt_[off] | mt_[off + 1] << 8);
		// Bit 1 shows the live line rather than the last value written, which is how the driver
		// reads data bits from the PHY.
		case 8: return (uint16_t)(0x3330 | (mgmt_ & 0x0d) | (mdio.level() ? 0x0002 : 0));
		case 10: return (uint16_t)(0x3300 | chip_id << 4 | revision);
		case 12: return ercv_;
		}
		return 0;
	}
}

void
Smc91c9x::reg_write(unsigned bank, uint32_t off, uint16_t v, uint32_t width)
{
	// A byte write changes one half of its register.
	auto merge = [&](uint16_t old) -> uint16_t {
		// An odd offset replaces the high half: 0xAB written to offset 5 over 0x1234 gives 0xAB34.
		if (width == 2)
			return v;
		return (off & 1) ? (uint16_t)((old & 0x00ff) | (v & 0xff) << 8) :
		    (uint16_t)((old & 0xff00) | (v & 0xff));
	};
	const uint32_t reg = off & ~1u;
	if (reg == 14) {
		if ((off & 1) == 0)
			bank_ = v & 3u;
		return;
	}
	switch (bank) {
	case 0:
		switch (reg) {
		case 0:
			tcr_ = merge(tcr_);
			break;
		case 4:
			rcr_ = merge(rcr_);
			// The bit stays set in rcr_ until the driver clears it. The memory reset also lets
			// held frames in.
			if (rcr_ & RCR_SOFTRST) {
				tcr_ = 0;
				mmu(0x40);
			}
			break;
		case 10:
			if (chip_id == 9)
				rpc_ = merge(rpc_);
			else
				mcr_ = merge(mcr_);
			break;
		}
		break;
	case 1:
		switch (reg) {
		case 0: config_ = merge(config_); break;
		case 2: base_ = merge(base_); break;
		case 4: case 6: case 8: {
			const uint16_t w = merge((uint16_t)(ia_[reg - 4] | ia_[reg - 3] << 8));
			ia_[reg - 4] = (uint8_t)w;
			ia_[reg - 3] = (uint8_t)(w >> 8);
			break;
		}
		case 10: gp_ = merge(gp_); break;
		case 12: control_ = merge(control_); break;
		}
		break;
	case 2:
		switch (reg) {
		case 0:
			// Only the low byte carries the command; a byte write to the high half must not run
			// one.
			if ((off & 1) == 0)
				mmu(v);
			break;
		case 2:
			if (width == 2 || (off & 1) == 0)
				pnr_ = (uint8_t)(v & 0x7f);
			break;
		case 6: ptr_ = merge(ptr_); break;
		case 12:
			// Writing ones acknowledges. INT_ALLOC is left out: it stays until the next allocation
			// command or a memory reset.
			if (width == 2 || (off & 1) == 0)
				ist_ &= (uint8_t)~((v & 0xff) & (INT_TX | INT_TX_EMPTY | INT_RX_OVRN | 0x40 | 0x80));
			if (width == 2)
				msk_ = (uint8_t)(v >> 8);
			else if (off & 1)
				msk_ = (uint8_t)v;
			break;
		}
		break;
	default:
		switch (reg) {
		case 0: case 2: case 4: case 6:
			if (width == 2) {
				mt_[reg] = (uint8_t)v;
				mt_[reg + 1] = (uint8_t)(v >> 8);
			} else {
				mt_[off] = (uint8_t)v;
			}
			break;
		case 8: {
			// MDO drives the line while MDOE is set; MDC clocks it.
			const uint16_t old = mgmt_;
			mgmt_ = merge(mgmt_);
			// Only the rising edge of 0x0004 clocks a bit. With 0x0008 clear the line keeps its
			// own level, so the PHY can drive it.
			if ((old & 0x0004) == 0 && (mgmt_ & 0x0004) != 0)
				mdio.clock(mgmt_ & 0x0008 ? (mgmt_ & 0x0001) != 0 : mdio.level());
			break;
		}
		case 12: ercv_ = merge(ercv_); break;
		}
		break;
	}
	update();
}

bool
Smc91c9x::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (off >= SIZE || off + width > SIZE || (width != 1 && width != 2 && width != 4))
		return false;
	// The data window comes before the width and alignment rules because it takes bytes one by
	// one, low byte first, at any offset in it. Each byte moves the pointer when auto-increment is
	// on.
	if (bank_ == 2 && off >= 8 && off < 12) {
		uint32_t v = 0;
		for (uint32_t i = 0; i < width; i++)
			v |= (uint32_t)data_byte_read() << (8 * i);
		*val = v;
		return true;
	}
	if (width == 4) {
		uint32_t lo = 0, hi = 0;
		(void)read(off, 2, &lo);
		(void)read(off + 2, 2, &hi);
		*val = lo | hi << 16;
		return true;
	}
	if (width == 2 && (off & 1))
		return false;
	const uint16_t r = reg_read(bank_, off & ~1u);
	*val = width == 2 ? r : (off & 1) ? (uint32_t)(r >> 8) : (uint32_t)(r & 0xff);
	return true;
}

bool
Smc91c9x::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (off >= SIZE || off + width > SIZE || (width != 1 && width != 2 && width != 4))
		return false;
	if (bank_ == 2 && off >= 8 && off < 12) {
		for (uint32_t i = 0; i < width; i++)
			data_byte_write((uint8_t)(val >> (8 * i)));
		return true;
	}
	// The low half goes first, so a write at offset 12 reaches its register in the current bank
	// before the upper half selects a new one.
	if (width == 4) {
		(void)write(off, 2, val & 0xffff);
		return write(off + 2, 2, val >> 16);
	}
	if (width == 2 && (off & 1))
		return false;
	reg_write(bank_, off, (uint16_t)val, width);
	return true;
}

bool
Smc91c9x::accepts(const uint8_t *p, size_t len) const
{
	if (len < 14 || (rcr_ & RCR_RXEN) == 0)
		return false;
	if (rcr_ & RCR_PRMS)
		return true;
	if (memcmp(p, ia_, 6) == 0)
		return true;
	static const uint8_t bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
	if (memcmp(p, bcast, 6) == 0)
		return true;
	// The lowest bit of the first byte marks a group address; such frames pass only when all
	// multicast is accepted.
	return (p[0] & 1) != 0 && (rcr_ & RCR_ALMUL) != 0;
}

bool
Smc91c9x::store(uint16_t status, uint16_t count, const uint8_t *p, size_t len)
{
	// Space is reserved for the larger of the declared count and the real bytes, since
	// receive_raw() may pass a count that does not match. Pages round up: 257 bytes take two.
	const size_t bytes = std::max<size_t>((size_t)(count & 0x7ff), len + 4);
	if (bytes > sizeof pk_[0].mem || rxq_.size() >= PACKETS)
		return false;
	const int pnr = alloc((unsigned)((bytes + PAGE - 1) / PAGE));
	if (pnr < 0)
		return false;
	Packet &pk = pk_[pnr];
	pk.mem[0] = (uint8_t)status;
	pk.mem[1] = (uint8_t)(status >> 8);
	pk.mem[2] = (uint8_t)count;
	pk.mem[3] = (uint8_t)(count >> 8);
	if (len > 0)
		memcpy(pk.mem + 4, p, len);
	rxq_.push_back((uint8_t)pnr);
	received++;
	return true;
}

bool
Smc91c9x::receive_raw(uint16_t status, uint16_t count, const uint8_t *p, size_t len)
{
	const bool ok = store(status, count, p, len);
	if (!ok) {
		overruns++;
		ist_ |= INT_RX_OVRN;
	}
	update();
	return ok;
}

// Held frames move into memory the chip has freed, in order.
void
Smc91c9x::drain_wire()
{
	while (!wire_.empty()) {
		const Held &h = wire_.front();
		// Stopping at the first frame that does not fit keeps arrival order, even if a smaller one
		// behind it would. The interrupt line is left to the caller.
		if (!store(h.status, h.count, h.bytes.data(), h.bytes.size()))
			return;
		wire_.pop_front();
	}
}

bool
Smc91c9x::receive(const uint8_t *p, size_t len)
{
	if (!accepts(p, len)) {
		filtered++;
		return false;
	}
	// A short frame arrives padded, as the sender's interface pads it.
	std::vector<uint8_t> f(p, p + len);
	if (f.size() < 60)
		f.resize(60, 0);
	// Unless stripping is on, four zero bytes stand in for the CRC. A 42-byte frame is padded to
	// 60, grows to 64 and gets a count of 70.
	if ((rcr_ & RCR_STRIP) == 0)
		f.resize(f.size() + 4, 0);
	const size_t n = f.size();
	const bool odd = (n & 1) != 0;
	uint16_t status = odd ? RS_ODD : 0;
	if (f[0] & 1)
		status |= (f[0] == 0xff && f[1] == 0xff) ? RS_BCAST : RS_MCAST;
	// The data, then the control word: the odd byte low, the control
	// byte high.
	f.resize(odd ? n + 1 : n + 2, 0);
	f.back() = odd ? 0x60 : 0x40;
	// The count is even in both cases: 60 and 61 data bytes both give 66, and only the odd flags
	// tell them apart.
	const uint16_t count = (uint16_t)((n & ~(size_t)1) + 6);
	// A new frame goes straight in only when none is held, or it would overtake the earlier ones.
	if (wire_.empty() && store(status, count, f.data(), f.size())) {
		update();
		return true;
	}
	if (wire_.size() >= WIRE_BACKLOG) {
		overruns++;
		ist_ |= INT_RX_OVRN;
		update();
		return false;
	}
	// A held frame counts as taken, though received rises only once it is stored.
	wire_.push_back(Held{status, count, std::move(f)});
	return true;
}

void
Smc91c9x::update()
{
	uint8_t st = ist_;
	if (!rxq_.empty())
		st |= INT_RCV;
	if (!txdone_.empty())
		st |= INT_TX;
	const bool line = (st & msk_) != 0;
	if (line == line_)
		return;
	// The new level is recorded before the callback, so a handler that accesses the chip again
	// compares against the current one.
	line_ = line;
	if (irq)
		irq(line);
}

} // namespace sim
