/*
 * Models PCI configuration space, address decoding, bridges and interrupt routing. A configuration
 * cycle goes through CCAR and CCDR to the function the bridges' bus numbers lead to, where masks
 * decide which written bits stick. A CPU access to a mapped window becomes a PCI address and goes
 * to the function whose BAR claims it, so BARs, bridge windows and command bits must be programmed
 * first. In the other direction, DMA passes the inbound windows into RAM, and an interrupt pin is
 * swizzled up to the root bus. Unclaimed window accesses and refused DMA set the master-abort bit
 * in isr.
 */
#include "sim/dev/pci/pci.h"

#include <cstring>
#include <stdexcept>

namespace sim::pci {

namespace {

// Copies in the host's byte order. conf_write stores the low byte first, so the two agree on a
// little-endian host.
uint32_t
rd32(const std::array<uint8_t, 256> &a, uint32_t reg)
{
	uint32_t v;
	std::memcpy(&v, &a[reg], 4);
	return v;
}

void
wr32(std::array<uint8_t, 256> &a, uint32_t reg, uint32_t v)
{
	std::memcpy(&a[reg], &v, 4);
}

// A window that spans the whole range behind a bridge: encoded base and
// limit in 4 KB (I/O) or 1 MB (memory) units, limit inclusive.
bool
within(uint64_t addr, uint64_t base, uint64_t limit)
{
	// A base above the limit is a closed window and holds no address.
	return base <= limit && addr >= base && addr <= limit;
}

} // namespace

// The vendor sits in the low half of register 0. In the status half of register 4, bits 8 and
// 11-15 clear by writing ones.
PciFunction::PciFunction(uint16_t vendor, uint16_t product, uint32_t class_rev, uint8_t header)
{
	wr32(cfg_, 0x00, (uint32_t)product << 16 | vendor);
	wr32(cfg_, 0x08, class_rev);
	cfg_[0x0e] = header;
	// Command: I/O, memory, master, parity, SERR#, fast back-to-back.
	set_masks(0x04, 0x0347, 0xf9000000);
	// Cache line size and latency timer.
	set_masks(0x0c, 0x0000ffff);
	// Interrupt line.
	set_masks(0x3c, 0x000000ff);
}

uint32_t
PciFunction::conf_read(uint32_t reg) const
{
	// Only reads of the VPD address register use up the busy count; the data register can be read
	// at once.
	if (vpd_pending_ != 0 && (reg & 0xfc) == vpd_at_) {
		vpd_pending_--;
		// Still busy: the flag as the request left it.
		return vpd_done_ ^ 0x80000000;
	}
	return rd32(cfg_, reg & 0xfc);
}

void
PciFunction::conf_write(uint32_t reg, uint32_t val)
{
	reg &= 0xfc;
	writes++;
	// The transfer itself is done here at once; only the flag's change is held back, for vpd_polls
	// reads. Writing 0x00080000 asks for byte address 8, word 2: the word goes to the data
	// register and the flag ends up set. A read past the end gives all ones, a write there is
	// dropped. This path returns before conf_written.
	if (vpd_at_ != 0 && reg == vpd_at_) {
		// The flag says which way: clear asks for a read, which sets it
		// when the data register holds the word; set asks for a write,
		// which clears it when the word is stored.
		const uint32_t i = (val >> 16 & 0x7fff) / 4;
		const uint32_t cap = (peek(reg) & 0xffff) | (val & 0x7fff0000);
		if (val & 0x80000000) {
			if (i < vpd.size())
				vpd[i] = peek(reg + 4);
			poke(reg, cap);
		} else {
			poke(reg + 4, i < vpd.size() ? vpd[i] : 0xffffffff);
			poke(reg, cap | 0x80000000);
		}
		vpd_pending_ = vpd_polls;
		vpd_done_ = peek(reg);
		return;
	}
	for (unsigned i = 0; i < 4; i++) {
		const uint8_t b = (uint8_t)(val >> (8 * i));
		uint8_t &c = cfg_[reg + i];
		// Bits outside the writable mask keep their old value, and then ones written to
		// clear-on-write bits drop them. With the power management masks, writing 0x8003 sets
		// power state 3 and clears PME status.
		c = (uint8_t)((c & ~wmask_[reg + i]) | (b & wmask_[reg + i]));
		c = (uint8_t)(c & ~(b & w1c_[reg + i]));
	}
	conf_written(reg);
}

// Bypasses both masks and the conf_written hook, so the model can set bits that are read-only to
// software.
void
PciFunction::poke(uint32_t reg, uint32_t val)
{
	wr32(cfg_, reg & 0xfc, val);
}

uint32_t
PciFunction::peek(uint32_t reg) const
{
	return rd32(cfg_, reg & 0xfc);
}

// Replaces both masks of the whole 32-bit register, so a second call must name all the bits again.
// Bits in neither mask are read-only.
void
PciFunction::set_masks(uint32_t reg, uint32_t writable, uint32_t w1c)
{
	wr32(wmask_, reg, writable);
	wr32(w1c_, reg, w1c);
}

void
PciFunction::add_bar(uint32_t reg, BarKind kind, uint64_t size, bool prefetch)
{
	if (size == 0 || (size & (size - 1)) != 0)
		throw std::invalid_argument("pci: BAR size must be a power of two");
	// The address bits below the size stay read-only, which is how software sizes a BAR: for
	// 0x1000 bytes, writing all ones to a 32-bit memory BAR reads back 0xfffff000 plus the type
	// bits.
	const uint64_t keep = ~(size - 1);
	switch (kind) {
	case BarKind::Io:
		poke(reg, 1);
		set_masks(reg, (uint32_t)keep & 0xfffffffc);
		break;
	case BarKind::Mem32:
	case BarKind::Mem1M:
		poke(reg, (kind == BarKind::Mem1M ? 2 : 0) | (prefetch ? 8 : 0));
		set_masks(reg, (uint32_t)keep & 0xfffffff0);
		break;
	// Takes two registers, the upper half of the address at reg + 4, so no other BAR may be placed
	// there.
	case BarKind::Mem64:
		poke(reg, 4 | (prefetch ? 8 : 0));
		set_masks(reg, (uint32_t)keep & 0xfffffff0);
		poke(reg + 4, 0);
		set_masks(reg + 4, (uint32_t)(keep >> 32));
		break;
	case BarKind::Rom:
		poke(reg, 0);
		// Bit 0 is the ROM's own enable, which decode checks besides the command register.
		set_masks(reg, ((uint32_t)keep & 0xfffff800) | 1);
		break;
	}
	bars_.push_back({reg, kind, size});
}

uint64_t
PciFunction::bar_base(const Bar &b) const
{
	const uint32_t lo = peek(b.reg);
	switch (b.kind) {
	case BarKind::Io:
		return lo & ~3u;
	case BarKind::Mem64:
		return (uint64_t)peek(b.reg + 4) << 32 | (lo & ~0xfu);
	case BarKind::Rom:
		return lo & ~0x7ffu;
	default:
		return lo & ~0xfu;
	}
}

uint8_t
PciFunction::add_cap(uint8_t id, std::vector<uint32_t> body)
{
	const uint8_t at = next_free_;
	if (body.empty())
		body.push_back(0);
	if (at + 4 * body.size() > 256)
		throw std::invalid_argument("pci: capabilities past 256 bytes");
	// The low half is overwritten with the ID and a zero next pointer, so a new capability always
	// ends the list.
	body[0] = (body[0] & 0xffff0000u) | id;
	for (size_t i = 0; i < body.size(); i++)
		poke(at + 4 * (uint32_t)i, body[i]);
	// The first capability hangs off the header's pointer, at 0x14 for header type 2 and 0x34
	// otherwise; later ones off the next byte of the one before.
	if (last_cap_ == 0) {
		const uint32_t head = header_type() == 2 ? 0x14 : 0x34;
		cfg_[head] = at;
	} else {
		cfg_[last_cap_ + 1] = at;
	}
	// Status bit 4 tells software that a capability list exists.
	cfg_[0x06] |= 0x10;
	last_cap_ = at;
	next_free_ = (uint8_t)(at + 4 * body.size());
	return at;
}

uint8_t
PciFunction::add_vpd(std::vector<uint32_t> words)
{
	vpd = std::move(words);
	vpd_at_ = add_cap(0x03, {0, 0});
	set_masks(vpd_at_ + 4, 0xffffffff);
	return vpd_at_;
}

uint8_t
PciFunction::add_pm(bool d1, bool d2, uint16_t version)
{
	// The capability half-word sits above ID and next pointer: version 2 with D1 gives 0x0202, and
	// so the register 0x02020001.
	const uint32_t caps = version | (d1 ? 0x200u : 0) | (d2 ? 0x400u : 0);
	const uint8_t at = add_cap(0x01, {caps << 16, 0});
	// Power state bits 0-1, PME enable bit 8; PME status bit 15 clears.
	set_masks(at + 4, 0x0103, 0x8000);
	return at;
}

uint8_t
PciFunction::power_state() const
{
	const uint8_t head = header_type() == 2 ? cfg_[0x14] : cfg_[0x34];
	// A pointer below 0x40 ends the list. The 48 steps are as many 4-byte entries as fit from 0x40
	// to 0xff, so a looping list ends too. Without a power management capability the state is D0.
	for (uint8_t p = head, n = 0; p >= 0x40 && n < 48; p = cfg_[p + 1], n++)
		if (cfg_[p] == 0x01)
			return cfg_[p + 4] & 3;
	return 0;
}

// Returns the register of the BAR that holds the address, or 0 for none, which works because no
// BAR lives at register 0. The offset is written only on a match.
uint32_t
PciFunction::decode(bool io, uint64_t addr, uint64_t *off) const
{
	if (io ? !io_enabled() : !mem_enabled())
		return 0;
	for (const Bar &b : bars_) {
		if ((b.kind == BarKind::Io) != io)
			continue;
		if (b.kind == BarKind::Rom && !(peek(b.reg) & 1))
			continue;
		const uint64_t base = bar_base(b);
		// Base 0 counts as not yet assigned, so a fresh BAR doesn't claim low addresses.
		if (base == 0)
			continue;
		if (addr >= base && addr - base < b.size) {
			*off = addr - base;
			return b.reg;
		}
	}
	return 0;
}

// By default a claimed read succeeds with zero and a claimed write is swallowed; functions with
// registers override both.
bool
PciFunction::mem_read(uint32_t, uint64_t, uint32_t, uint32_t *val)
{
	*val = 0;
	return true;
}

bool
PciFunction::mem_write(uint32_t, uint64_t, uint32_t, uint32_t)
{
	return true;
}

PciFunction *
PciBus::add(unsigned dev, unsigned fn, std::unique_ptr<PciFunction> f)
{
	if (dev >= 32 || fn >= 8)
		throw std::invalid_argument("pci: no such slot");
	// The bus owns the function. Filling a slot again destroys the previous occupant, and pointers
	// to it go stale.
	slots_[dev * 8 + fn] = std::move(f);
	return slots_[dev * 8 + fn].get();
}

PciBridge::PciBridge(uint16_t vendor, uint16_t product, bool io32, bool pmem64)
    : PciFunction(vendor, product, 0x06040000, 1)
{
	// Primary, secondary, subordinate bus and secondary latency.
	set_masks(0x18, 0xffffffff);
	// I/O base and limit: address bits 12-15 in the high nibbles; the low
	// nibbles say 32-bit I/O. Secondary status clears by writing ones.
	poke(0x1c, io32 ? 0x0101 : 0);
	set_masks(0x1c, 0x0000f0f0, 0xf9000000);
	set_masks(0x20, 0xfff0fff0);
	poke(0x24, pmem64 ? 0x00010001 : 0);
	set_masks(0x24, 0xfff0fff0);
	// Upper halves of the prefetchable base and limit; without 64-bit support they stay read-only.
	if (pmem64) {
		set_masks(0x28, 0xffffffff);
		set_masks(0x2c, 0xffffffff);
	}
	if (io32)
		set_masks(0x30, 0xffffffff);
	// Interrupt line and bridge control.
	set_masks(0x3c, 0xffff00ff);
}

bool
PciBridge::forwards_io(uint64_t addr) const
{
	if (!io_enabled())
		return false;
	// A low half of 0x3121 with zero upper bits forwards 0x2000 to 0x3fff: the nibbles give
	// address bits 12-15, and the limit is filled up with ones.
	const uint32_t w = peek(0x1c), up = (w & 1) ? peek(0x30) : 0;
	const uint64_t base = (uint64_t)(up & 0xffff) << 16 | (w & 0xf0) << 8;
	const uint64_t limit = (uint64_t)(up >> 16) << 16 | (w & 0xf000) | 0xfff;
	return within(addr, base, limit);
}

bool
PciBridge::forwards_mem(uint64_t addr) const
{
	if (!mem_enabled())
		return false;
	// A register of 0xe010e000 forwards 0xe0000000 to 0xe01fffff. The prefetchable window takes
	// its upper 32 bits only if its low bit says 64-bit.
	const uint32_t m = peek(0x20), p = peek(0x24);
	const uint64_t mb = (uint64_t)(m & 0xfff0) << 16, ml = (uint64_t)(m & 0xfff00000) | 0xfffff;
	uint64_t pb = (uint64_t)(p & 0xfff0) << 16, pl = (uint64_t)(p & 0xfff00000) | 0xfffff;
	if (p & 1) {
		pb |= (uint64_t)peek(0x28) << 32;
		pl |= (uint64_t)peek(0x2c) << 32;
	}
	return within(addr, mb, ml) || within(addr, pb, pl);
}

PciFunction *
PciHost::find_in(const PciBus &b, unsigned busno, unsigned bus, unsigned dev, unsigned fn) const
{
	if (bus == busno)
		return b.at(dev, fn);
	// A type-1 cycle: the bridge whose secondary-subordinate range holds
	// the bus takes it, as type 0 on its secondary bus or type 1 beyond.
	for (unsigned d = 0; d < 32; d++) {
		for (unsigned f = 0; f < 8; f++) {
			PciFunction *p = b.at(d, f);
			// A secondary number of 0 means the bridge is not configured yet. The first bridge
			// whose range fits decides the result, even if nothing answers behind it.
			PciBridge *br = p ? p->as_bridge() : nullptr;
			if (br == nullptr || br->secondary_no() == 0)
				continue;
			if (bus < br->secondary_no() || bus > br->subordinate_no())
				continue;
			return find_in(br->secondary, br->secondary_no(), bus, dev, fn);
		}
	}
	return nullptr;
}

PciFunction *
PciHost::route(unsigned bus, unsigned dev, unsigned fn) const
{
	return find_in(root, own_bus, bus, dev, fn);
}

void
PciHost::each(const std::function<void(unsigned, unsigned, unsigned, PciFunction &)> &f) const
{
	std::function<void(const PciBus &, unsigned)> walk = [&](const PciBus &b, unsigned no) {
		b.each([&](unsigned d, unsigned fn, PciFunction &p) {
			// The visitor runs before the descent, so it sees a bridge ahead of the functions
			// behind it.
			f(no, d, fn, p);
			if (PciBridge *br = p.as_bridge())
				walk(br->secondary, br->secondary_no());
		});
	};
	walk(root, own_bus);
}

bool
PciHost::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (width != 4)
		return false;
	switch (off) {
	case ISR: *val = isr; return true;
	case CCAR: *val = ccar_; return true;
	case XSR: *val = (uint32_t)own_bus << 8; return true;
	case CCDR: break;
	default: return false;
	}
	cycles++;
	unsigned bus, dev, fn;
	const uint32_t reg = ccar_ & 0xfc;
	if (ccar_ & 1) {
		bus = ccar_ >> 16 & 0xff;
		dev = ccar_ >> 11 & 0x1f;
		fn = ccar_ >> 8 & 7;
	} else {
		// Type 0: one address line above bit 16 selects the device; it
		// must agree with the device field the cycle also carries.
		bus = own_bus;
		dev = ccar_ >> 11 & 0x1f;
		fn = ccar_ >> 8 & 7;
		// Device 3 needs bit 19 alone in the upper half, as in 0x00081800. A mismatch aborts the
		// read and leaves the caller's value untouched.
		if (dev > 15 || (ccar_ >> 16) != (1u << dev)) {
			isr |= ISR_MASTER_ABORT;
			return false;
		}
	}
	PciFunction *f = route(bus, dev, fn);
	if (f == nullptr) {
		isr |= ISR_MASTER_ABORT;
		return false;
	}
	*val = f->conf_read(reg);
	return true;
}

bool
PciHost::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (width != 4)
		return false;
	switch (off) {
	case ISR:
		// Writing ones clears the low five status bits.
		isr &= ~(val & 0x1f);
		return true;
	case CCAR:
		ccar_ = val;
		return true;
	case CCDR:
		break;
	default:
		return false;
	}
	cycles++;
	unsigned bus = own_bus, dev = ccar_ >> 11 & 0x1f, fn = ccar_ >> 8 & 7;
	if (ccar_ & 1)
		bus = ccar_ >> 16 & 0xff;
	else if (dev > 15 || (ccar_ >> 16) != (1u << dev))
		return true;	// nobody claims it; a write is silently lost
	if (PciFunction *f = route(bus, dev, fn))
		f->conf_write(ccar_ & 0xfc, val);
	return true;
}

namespace {

// An outbound window: CPU physical addresses onto one PCI space.
struct Window : sim::Device {
	PciHost &host;
	bool io;
	uint64_t pci_base;
	Window(PciHost &h, bool i, uint64_t b) : host(h), io(i), pci_base(b) {}
	const char *name() const override { return io ? "pci-io-window" : "pci-mem-window"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override
	{
		// Adds the window's PCI base to the offset, so CPU and PCI addresses may differ.
		return host.space_read(io, pci_base + off, width, val);
	}
	bool write(uint32_t off, uint32_t width, uint32_t val) override
	{
		return host.space_write(io, pci_base + off, width, val);
	}
};

} // namespace

void
PciHost::map_window(bool io, uint32_t base, uint32_t size, uint64_t pci_base)
{
	m_.add_device<Window>(base, size, *this, io, pci_base);
}

namespace {

// Depth-first search for the claiming function. A bridge's own BARs are tried before its
// forwarding windows, and the first hit stops further decoding, so reg and off stay those of the
// claimant.
PciFunction *
claim(const PciBus &b, bool io, uint64_t addr, uint32_t *reg, uint64_t *off)
{
	PciFunction *hit = nullptr;
	b.each([&](unsigned, unsigned, PciFunction &f) {
		if (hit != nullptr)
			return;
		if (uint32_t r = f.decode(io, addr, off)) {
			hit = &f;
			*reg = r;
			return;
		}
		if (PciBridge *br = f.as_bridge()) {
			if (io ? br->forwards_io(addr) : br->forwards_mem(addr))
				hit = claim(br->secondary, io, addr, reg, off);
		}
	});
	return hit;
}

} // namespace

bool
PciHost::space_read(bool io, uint64_t addr, uint32_t width, uint32_t *val)
{
	uint32_t reg;
	uint64_t off;
	PciFunction *f = claim(root, io, addr, &reg, &off);
	if (f == nullptr) {
		isr |= ISR_MASTER_ABORT;
		return false;
	}
	return f->mem_read(reg, off, width, val);
}

bool
PciHost::space_write(bool io, uint64_t addr, uint32_t width, uint32_t val)
{
	uint32_t reg;
	uint64_t off;
	PciFunction *f = claim(root, io, addr, &reg, &off);
	if (f == nullptr) {
		isr |= ISR_MASTER_ABORT;
		return false;
	}
	return f->mem_write(reg, off, width, val);
}

void
PciHost::set_inbound(uint64_t pci_base, uint32_t ram_pa, uint32_t size)
{
	set_inbound_window(0, pci_base, ram_pa, size);
}

void
PciHost::set_inbound_window(unsigned n, uint64_t pci_base, uint32_t ram_pa, uint32_t size)
{
	if (n >= NINBOUND)
		m_.fatal("pci: inbound window %u of %u", n, NINBOUND);
	in_[n] = {pci_base, ram_pa, size};
}

uint8_t *
PciHost::dma_ptr(const PciFunction &f, uint64_t addr, uint32_t len)
{
	// A transfer lies in one window: the kernel's DMA ranges never
	// span two.
	const Inbound *w = nullptr;
	// The whole transfer must fit in the window. Where windows overlap, the highest-numbered match
	// wins.
	for (const Inbound &x : in_)
		if (addr >= x.base && addr - x.base + len <= x.size)
			w = &x;
	if (!f.master_enabled() || w == nullptr) {
		isr |= ISR_MASTER_ABORT;
		return nullptr;
	}
	const uint32_t pa = w->pa + (uint32_t)(addr - w->base);
	if (!m_.ram.contains(pa, len)) {
		isr |= ISR_MASTER_ABORT;
		return nullptr;
	}
	// A direct pointer into simulated RAM, good for len bytes; callers must handle the null of the
	// refusals above.
	return m_.ram.host(pa);
}

bool
PciHost::locate(const PciFunction &f, unsigned *rootdev, unsigned *pin) const
{
	// Swizzle the pin up through every bridge on the way to the root bus.
	std::function<bool(const PciBus &, unsigned *, unsigned *)> find =
	    [&](const PciBus &b, unsigned *d, unsigned *p) -> bool {
		for (unsigned i = 0; i < 256; i++) {
			PciFunction *x = b.at(i / 8, i % 8);
			if (x == nullptr)
				continue;
			if (x == &f) {
				*d = i / 8;
				return true;
			}
			PciBridge *br = x->as_bridge();
			unsigned cd;
			// The recursion returns from the innermost bridge outwards, turning the pin once per
			// bridge by the device number on its secondary bus: pin 1 of device 5 becomes (0 + 5)
			// % 4 + 1 = 2.
			if (br != nullptr && find(br->secondary, &cd, p)) {
				*p = (*p - 1 + cd) % 4 + 1;
				*d = i / 8;
				return true;
			}
		}
		return false;
	};
	*pin = f.peek(0x3c) >> 8 & 0xff;
	// Pin 0 means the function has no interrupt, so nothing is routed.
	if (*pin < 1 || *pin > 4)
		return false;
	return find(root, rootdev, pin);
}

void
PciHost::set_pin_level(const PciFunction &f, bool level)
{
	unsigned dev, pin;
	if (route_pin && locate(f, &dev, &pin))
		route_pin(dev, pin, level);
}

} // namespace sim::pci
