/*
 * Models an Ethernet port as registers plus two descriptor rings in guest memory, one per
 * direction. Driver accesses arrive at read() and write(); enabling the transmit queue schedules
 * run_tx(), which gathers frames through dma_ptr(), fills in checksums and hands them to tx or
 * txv. Incoming frames enter at receive(), which filters them, fills one descriptor and moves to
 * the next. Both directions record events in cause and ext_cause, and update_irq() combines those
 * with their masks into the interrupt level. attach_gbe() builds the device, registers the test
 * hooks and connects the host tap if one is configured.
 */
#include "sim/soc/orion/gbe.h"

#include <cstdio>
#include <cstring>

#include "sim/soc/orion/orion.h"

namespace sim::orion {

namespace {

// Unit registers.
constexpr uint32_t kPhyAddr = 0x2000, kSmi = 0x2004;
constexpr uint32_t kWinBase = 0x2200, kWinRemap = 0x2280, kWinDisable = 0x2290;
constexpr uint32_t kSmiRead = 0x04000000, kSmiValid = 0x08000000, kSmiBusy = 0x10000000;

// Port registers.
constexpr uint32_t kPxc = 0x000, kMacLo = 0x014, kMacHi = 0x018, kSerCtl = 0x03C,
		   kStatus = 0x044, kTqc = 0x048, kCause = 0x060, kExtCause = 0x064,
		   kMask = 0x068, kExtMask = 0x06C, kCrdp = 0x20C, kRqc = 0x280, kTcdp = 0x2C0;

// Ownership bit in the first word of receive and transmit descriptors alike: set while the port
// may use the descriptor, cleared when it goes back to the driver.
constexpr uint32_t kOwn = 0x80000000u;
constexpr uint32_t kExtLink = 0x00100000;

// Descriptors are little-endian in guest memory; going byte by byte gives the same value on any
// host and needs no alignment.
uint32_t
le32(const uint8_t *p)
{
	return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

void
put_le32(uint8_t *p, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		p[i] = (uint8_t)(v >> (8 * i));
}

uint16_t
le16(const uint8_t *p)
{
	return (uint16_t)(p[0] | p[1] << 8);
}

void
put_le16(uint8_t *p, uint16_t v)
{
	p[0] = (uint8_t)v;
	p[1] = (uint8_t)(v >> 8);
}

// The Internet checksum's sum of big-endian 16-bit words, not folded. The
// bulk goes four bytes at a time in host order: a ones'-complement sum of
// byte-swapped words is the byte-swapped sum, so the folded part swapped to
// big-endian is congruent to what the word-by-word sum would give, and
// zero only when those bytes are.
uint32_t
sum16(const uint8_t *p, size_t n, uint32_t s = 0)
{
	uint64_t acc = 0;
	size_t i = 0;
	for (; i + 4 <= n; i += 4) {
		uint32_t w;
		memcpy(&w, p + i, 4);
		acc += w;
	}
	// One pass can carry again, hence the loop: 0x1ffff becomes 0x10000, then 1. The byte swap
	// below needs a value that fits 16 bits.
	while (acc >> 16)
		acc = (acc & 0xffff) + (acc >> 16);
	if constexpr (std::endian::native == std::endian::little)
		acc = (acc & 0xff) << 8 | acc >> 8;
	s += (uint32_t)acc;
	for (; i + 1 < n; i += 2)
		s += (uint32_t)(p[i] << 8 | p[i + 1]);
	// An odd last byte is the high half of a word padded with zero: 0xab counts as 0xab00.
	if (n & 1)
		s += (uint32_t)p[n - 1] << 8;
	return s;
}

uint16_t
fold(uint32_t s)
{
	while (s >> 16)
		s = (s & 0xffff) + (s >> 16);
	return (uint16_t)s;
}

// The pseudo-header sum of an IPv4 packet's transport part.
uint32_t
pseudo(const uint8_t *ip, uint8_t proto, uint32_t l4len)
{
	// The 8 bytes at offset 12 are the source and destination addresses. Protocol and length go in
	// as plain numbers, so a 28-byte UDP part adds 17 + 28 = 45.
	return sum16(ip + 12, 8) + proto + l4len;
}

} // namespace

// Bit-serial CRC, highest bit first, polynomial 0x07, starting from 0; accept() uses the result as
// the index into the multicast hash table. Five zero bytes and then 0x01 give 0x07, because only
// the last bit differs from the bit shifted out.
uint8_t
gbe_crc8(const uint8_t a[6])
{
	uint8_t crc = 0;
	for (int i = 0; i < 6; i++)
		for (int b = 7; b >= 0; b--) {
			bool out = (crc & 0x80) != 0;
			bool in = ((a[i] >> b) & 1) != 0;
			crc = (uint8_t)(crc << 1);
			if (out != in)
				crc ^= 0x07;
		}
	return crc;
}

// The link callback captures this, so the object must stay at its address for as long as phy can
// call it.
Gbe::Gbe(Machine &m) : m_(m)
{
	phy.link_changed = [this] {
		ext_cause |= kExtLink;
		update_irq();
	};
	port[kStatus / 4] = 0x400;
}

// Packs the address the way accept() unpacks it: 02:00:11:22:33:44 is stored as 0x02001122 in the
// high register and 0x3344 in the low one.
void
Gbe::set_mac(const uint8_t a[6])
{
	port[kMacHi / 4] = (uint32_t)a[0] << 24 | (uint32_t)a[1] << 16 | (uint32_t)a[2] << 8 | a[3];
	port[kMacLo / 4] = (uint32_t)a[4] << 8 | a[5];
}

// Recomputes the level from scratch, so it must run after a change to either cause or either mask.
// An extended cause drives the line directly through its own mask, without a summary bit in cause.
void
Gbe::update_irq()
{
	if (irq)
		irq((cause & port[kMask / 4]) != 0 || (ext_cause & port[kExtMask / 4]) != 0);
}

// Translates a bus address to a host pointer valid for len bytes, or nullptr. The first enabled,
// unremapped DRAM window that holds the whole range decides: if its chip select is unknown or the
// RAM does not contain the range, later windows are not tried.
uint8_t *
Gbe::dma_ptr(uint32_t addr, uint32_t len) const
{
	Soc *soc = soc_of(m_);
	uint32_t disable = unit_regs[kWinDisable / 4];
	for (unsigned w = 0; w < 6; w++) {
		if (disable & (1u << w))
			continue;
		uint32_t b = unit_regs[(kWinBase + 8 * w) / 4];
		uint32_t sz = unit_regs[(kWinBase + 8 * w + 4) / 4];
		if ((b & 0xf) != 0)	// only DRAM (target 0) is modelled
			continue;
		if (w < 4 && unit_regs[(kWinRemap + 4 * w) / 4] != 0)
			continue;
		uint32_t base = b & 0xffff0000u;
		// The size register holds the number of 64 KiB units minus one in its top half: 0x0fff0000
		// gives 0x1000 units, 256 MiB. 64 bits are needed because 0xffff0000 means 4 GiB.
		uint64_t size = ((uint64_t)(sz >> 16) + 1) << 16;
		if (addr < base || (uint64_t)addr - base + len > size)
			continue;
		unsigned cs;
		// The attribute selects a chip by its one clear bit among the low four: 0x0e is chip 0,
		// 0x0b is chip 2.
		switch ((b >> 8) & 0xff) {
		case 0x0e: cs = 0; break;
		case 0x0d: cs = 1; break;
		case 0x0b: cs = 2; break;
		case 0x07: cs = 3; break;
		default: return nullptr;
		}
		uint32_t pa = (soc ? soc->cs_base[cs] : 0) + (addr - base);
		if (!m_.ram.contains(pa, len))
			return nullptr;
		return m_.ram.host(pa);
	}
	return nullptr;
}

// Completes a pending command lazily, at the first poll after its time has passed. A PHY read
// therefore samples the register at that poll, not when the command was written. An address
// without a PHY reads as 0xffff.
uint32_t
Gbe::smi_read()
{
	if (smi_pending_ && m_.clock.now() >= smi_done_) {
		smi_pending_ = false;
		if (smi_ & kSmiRead) {
			unsigned a = (smi_ >> 16) & 0x1f, r = (smi_ >> 21) & 0x1f;
			uint16_t d = a == phy.addr ? phy.read(r) : 0xffff;
			smi_ = (smi_ & ~0xffffu) | d;
			if (!smi_no_valid)
				smi_ |= kSmiValid;
		}
	}
	uint32_t v = smi_ & ~kSmiBusy;
	if (smi_pending_ || smi_stuck_busy)
		v |= kSmiBusy;
	return v;
}

// Starts a command: PHY address in bits 16-20, register in bits 21-25, so 0x04280000 reads
// register 1 of PHY 8. A write reaches the PHY at once, though busy still shows until the time is
// up. A command written while another is pending replaces it and restarts the wait.
void
Gbe::smi_write(uint32_t val)
{
	smi_ops++;
	smi_last = val;
	// Drops the valid and busy bits, so a result from the previous command cannot pass for this
	// one's.
	smi_ = val & 0x07ffffffu;
	smi_pending_ = true;
	smi_done_ = m_.clock.now() + kSmiNs;
	if (!(val & kSmiRead)) {
		unsigned a = (val >> 16) & 0x1f, r = (val >> 21) & 0x1f;
		if (a == phy.addr)
			phy.write(r, (uint16_t)val);
	}
}

// Takes only aligned 32-bit accesses; false means no register answers there. Reading has side
// effects: it counts polls, uses up the injected FIFO states and can complete an SMI command.
bool
Gbe::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (width != 4 || (off & 3))
		return false;
	if (off >= kFilter && off < kFilter + 0x400) {
		*val = filter[(off - kFilter) / 4];
		return true;
	}
	if (off >= kPort && off < kPort + 0x400) {
		uint32_t r = off - kPort;
		port_reads[r / 4]++;
		switch (r) {
		case kStatus: {
			uint32_t v = 0x400;	// transmit FIFO empty
			// A busy count takes precedence over the flicker. With the flicker armed, successive
			// reads give 0x400, 0x80, then 0x400 again.
			if (fifo_busy != 0) {
				fifo_busy--;
				v = 0x80;
			} else if (fifo_flicker) {
				if (fifo_empty_seen) {
					v = 0x80;
					fifo_flicker = false;
				}
				fifo_empty_seen = !fifo_empty_seen;
			}
			// Link state comes from the PHY on each read: gigabit full duplex with an empty FIFO
			// reads 0x416. Speed and duplex bits stay clear while the link is down.
			if (phy.link()) {
				v |= 0x2;
				if (phy.full_duplex())
					v |= 0x4;
				if (phy.speed() == 1000)
					v |= 0x10;
				else if (phy.speed() == 100)
					v |= 0x20;
			}
			*val = v;
			return true;
		}
		case kTqc: *val = tx_active_ ? 1 : 0; return true;
		case kRqc: *val = rx_active_ || rx_stuck ? 1 : 0; return true;
		case kCause: *val = cause; return true;
		case kExtCause: *val = ext_cause; return true;
		default: *val = port[r / 4]; return true;
		}
	}
	if (off >= 0x2000 && off < kPort) {
		if (off == kSmi) {
			smi_reads++;
			*val = smi_read();
			return true;
		}
		*val = unit_regs[off / 4];
		return true;
	}
	return false;
}

bool
Gbe::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (width != 4 || (off & 3))
		return false;
	if (off >= kFilter && off < kFilter + 0x400) {
		filter[(off - kFilter) / 4] = val;
		return true;
	}
	// Logged before the decoding below, so writes that have no effect, such as those to the status
	// register, are in the log too. Filter table writes returned earlier and are not.
	if (log_writes && off >= 0x2000 && off < kPort + 0x400)
		writes.push_back(Write{off, val});
	if (off >= kPort && off < kPort + 0x400) {
		uint32_t r = off - kPort;
		switch (r) {
		case kStatus:
			return true;
		case kTqc:
			// Bit 8 stops the queue and bit 0 starts it. The stop is handled first, so a write of
			// 0x101 leaves the queue on.
			if (val & 0x100)
				tx_active_ = false;
			if (val & 1) {
				tx_active_ = true;
				kick_tx();
			}
			return true;
		case kRqc:
			if (val & 0x100)
				rx_active_ = false;
			if (val & 1)
				rx_active_ = true;
			return true;
		case kCause:
			// Zeros clear and ones keep: writing 0xfffffbff acknowledges only bit 10. Writes
			// cannot set a cause.
			cause &= val;
			update_irq();
			return true;
		case kExtCause:
			ext_cause &= val;
			update_irq();
			return true;
		case kMask:
		case kExtMask:
			port[r / 4] = val;
			update_irq();
			return true;
		case kSerCtl:
			port[r / 4] = val;
			// Disabling the port turns both queues off; enabling it again does not bring them
			// back, the driver has to restart each one.
			if (!(val & 1))
				tx_active_ = rx_active_ = false;
			return true;
		default:
			port[r / 4] = val;
			return true;
		}
	}
	if (off >= 0x2000 && off < kPort) {
		if (off == kSmi) {
			if (!smi_stuck_busy)
				smi_write(val);
			return true;
		}
		unit_regs[off / 4] = val;
		return true;
	}
	return false;
}

// Defers transmission so that the register write returns before any frame leaves. At most one
// event is pending, and it serves all the descriptors ready when it runs. While tx_stall is set
// the kick is dropped, so after the stall the queue needs another start.
void
Gbe::kick_tx()
{
	if (tx_event_ != 0 || tx_stall)
		return;
	tx_event_ = m_.clock.schedule_in(1000, [this] {
		// Cleared before the run, so that a kick made during it can schedule a new event.
		tx_event_ = 0;
		run_tx();
	});
}

// Sends frames until the queue meets a descriptor it does not own, a fault, a stall or a disabled
// port. Each frame spans the descriptors from the current one to the one with the last bit,
// 0x00100000; the byte count is at offset 6, the buffer at 8 and the next descriptor at 12.
void
Gbe::run_tx()
{
	while (tx_active_ && !tx_stall && (port[kSerCtl / 4] & 1)) {
		uint32_t first = port[kTcdp / 4];
		uint8_t *d = dma_ptr(first, 32);
		if (d == nullptr) {
			dma_errors++;
			tx_active_ = false;
			break;
		}
		uint32_t cmd = le32(d);
		if (!(cmd & kOwn)) {
			tx_active_ = false;
			break;
		}
		// Gather first..last.
		std::vector<uint8_t> &f = tx_frame_;
		std::vector<uint8_t *> &descs = tx_descs_;
		std::vector<iovec> &segs = tx_segs_;
		f.clear();
		descs.clear();
		segs.clear();
		size_t total = 0;
		uint32_t at = first, next = first, last_cmd = 0;
		bool fault = false, ended = false;
		// Ownership is not given back until the frame is sent, so a ring without a last bit would
		// go round forever but for this bound.
		for (unsigned n = 0; n < 4096 && !ended; n++) {
			uint8_t *e = dma_ptr(at, 32);
			if (e == nullptr || !(le32(e) & kOwn)) {
				fault = true;
				break;
			}
			uint32_t c = le32(e);
			uint16_t cnt = le16(e + 6);
			uint8_t *b = dma_ptr(le32(e + 8), cnt);
			if (b == nullptr) {
				fault = true;
				descs.push_back(e);
				next = le32(e + 12);
				break;
			}
			segs.push_back(iovec{b, cnt});
			total += cnt;
			descs.push_back(e);
			next = le32(e + 12);
			at = next;
			if (c & 0x00100000) {
				ended = true;
				last_cmd = c;
			}
		}
		if (fault && descs.empty()) {
			dma_errors++;
			tx_active_ = false;
			break;
		}
		// A fault sends nothing. The error goes into the last descriptor gathered, and the queue
		// stops after the write-back.
		uint32_t err = 0;
		if (fault) {
			dma_errors++;
			err = 0x1 | (1 << 1);	// error summary, code 1
		} else {
			// Only the headers change when the port computes no transport
			// checksum: the rest goes from memory as it lies. The head
			// holds the longest IPv4 header.
			constexpr size_t kHead = 14 + 60;
			const bool pad = (cmd & 0x00400000) && total < 60;
			// A transport checksum needs the whole payload in f, so such frames are copied in
			// full. More than kHead bytes guarantees a remainder for segs[seg], and fewer than 64
			// segments keeps the list, head included, to 64 entries.
			const bool pieces = txv && !pad && !(cmd & 0x00020000) && total > kHead &&
			    segs.size() < 64;
			size_t seg = 0, seg_off = 0;
			for (; seg < segs.size() && (!pieces || f.size() < kHead); seg++) {
				auto *b = (const uint8_t *)segs[seg].iov_base;
				size_t n = segs[seg].iov_len;
				// With segments of 54 and 1000 bytes, the head takes all of the first and 20 of
				// the second; seg_off is then 20, and 980 bytes go straight from memory.
				if (pieces && n > kHead - f.size())
					n = kHead - f.size();
				f.insert(f.end(), b, b + n);
				if (n < segs[seg].iov_len) {
					seg_off = n;
					break;
				}
			}
			if (pad)
				f.resize(60, 0);
			if (f.size() >= 34 && f[12] == 0x08 && f[13] == 0x00) {
				uint8_t *ip = f.data() + 14;
				// The header length comes from the descriptor, in 32-bit words, not from the
				// packet: 5 means 20 bytes.
				unsigned hl = ((cmd >> 11) & 0xf) * 4;
				if ((cmd & 0x00040000) && hl >= 20 && 14 + hl <= f.size()) {
					ip[10] = ip[11] = 0;
					uint16_t s = (uint16_t)~fold(sum16(ip, hl));
					ip[10] = (uint8_t)(s >> 8);
					ip[11] = (uint8_t)s;
				}
				if ((cmd & 0x00020000) && hl >= 20) {
					// The IP total length bounds the sum, so Ethernet padding after a short packet
					// stays out of it.
					uint32_t tot = (uint32_t)(ip[2] << 8 | ip[3]);
					bool udp = (cmd & 0x00010000) != 0;
					unsigned co = udp ? 6 : 16;
					if (tot >= hl + co + 2 && 14 + tot <= f.size()) {
						uint8_t *l4 = ip + hl;
						uint32_t len = tot - hl;
						l4[co] = l4[co + 1] = 0;
						uint16_t s = (uint16_t)~fold(sum16(l4, len,
						    pseudo(ip, udp ? 17 : 6, len)));
						// In UDP over IPv4 a checksum of zero means none was sent, so a computed
						// zero goes out as its ones'-complement equal, 0xffff.
						if (udp && s == 0)
							s = 0xffff;
						l4[co] = (uint8_t)(s >> 8);
						l4[co + 1] = (uint8_t)s;
					}
				}
			}
			tx_frames++;
			if (pieces) {
				// segs[seg] onwards is what the head did not take.
				segs[seg].iov_base = (uint8_t *)segs[seg].iov_base + seg_off;
				segs[seg].iov_len -= seg_off;
				tx_iov_.assign(1, iovec{f.data(), f.size()});
				tx_iov_.insert(tx_iov_.end(), segs.begin() + (long)seg, segs.end());
				txv(tx_iov_.data(), (int)tx_iov_.size());
			} else if (tx)
				tx(f.data(), f.size());
		}
		// Given back only after the send, since the segments passed to txv point into the buffers
		// these descriptors own. The other command bits are preserved, and only the last
		// descriptor carries the error code.
		for (size_t i = 0; i < descs.size(); i++) {
			uint32_t c = le32(descs[i]) & ~kOwn;
			if (i + 1 == descs.size())
				c = (c & ~0x7u) | err;
			put_le32(descs[i], c);
		}
		port[kTcdp / 4] = next;
		// The interrupt request may sit in the first or the last descriptor; an error raises the
		// cause without one.
		if ((last_cmd | cmd) & 0x00800000 || err)
			ext_cause |= 0x1;
		if (fault)
			tx_active_ = false;
	}
	if (!tx_active_)
		ext_cause |= 0x100;	// transmit ended
	update_irq();
}

// Decides by destination address alone. Broadcast must be tested first, because its group bit is
// set too and it would otherwise go to the multicast hash table.
bool
Gbe::accept(const uint8_t *da) const
{
	auto table_byte = [this](uint32_t base, unsigned i) {
		// Four one-byte entries share a word, lowest first: entry 5 is bits 8-15 of the table's
		// second word. Bit 0 of an entry accepts the frame.
		return (uint8_t)(filter[(base + i) / 4] >> (8 * (i % 4)));
	};
	static const uint8_t bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
	if (memcmp(da, bcast, 6) == 0)
		return (port[kPxc / 4] & 0x380) == 0;
	if (da[0] & 1) {
		static const uint8_t special[5] = {0x01, 0x00, 0x5e, 0x00, 0x00};
		if (memcmp(da, special, 5) == 0)
			return table_byte(0x000, da[5]) & 1;
		return table_byte(0x100, gbe_crc8(da)) & 1;
	}
	if (port[kPxc / 4] & 1)
		return true;
	uint32_t hi = port[kMacHi / 4], lo = port[kMacLo / 4];
	uint8_t mine[6] = {(uint8_t)(hi >> 24), (uint8_t)(hi >> 16), (uint8_t)(hi >> 8), (uint8_t)hi,
	    (uint8_t)(lo >> 8), (uint8_t)lo};
	// The top 44 bits must match the port's address and the low four select a table entry. A port
	// ending in 0x44 thus also takes 0x45 if entry 5 is set.
	if (memcmp(da, mine, 5) != 0 || (da[5] & 0xf0) != (mine[5] & 0xf0))
		return false;
	return table_byte(0x200, da[5] & 0xf) & 1;
}

// Returns true when a descriptor was used, even one completed with an error; false means the frame
// was dropped and the ring did not move. Running out of descriptors raises a cause but leaves the
// queue on, so reception resumes once the driver refills the ring.
bool
Gbe::receive(const uint8_t *fr, size_t len)
{
	if (!(port[kSerCtl / 4] & 1) || !rx_active_ || !phy.link() || len < 14) {
		rx_off++;
		return false;
	}
	if (!accept(fr)) {
		rx_filtered++;
		return false;
	}
	uint32_t at = port[kCrdp / 4];
	uint8_t *d = dma_ptr(at, 32);
	if (d == nullptr) {
		dma_errors++;
		rx_no_desc++;
		return false;
	}
	uint32_t cmd = le32(d);
	if (!(cmd & kOwn)) {
		rx_no_desc++;
		cause |= 0x800;	// receive resource error, queue 0
		update_irq();
		return false;
	}
	uint16_t size = le16(d + 4);
	// Two zero bytes ahead of the frame put the IP header at offset 16, on a 4-byte boundary, and
	// the frame check sequence adds four: a 60-byte frame takes 66.
	uint32_t total = (uint32_t)len + 2 + 4;
	uint32_t st = 0;
	uint16_t info = size;
	uint8_t *b = total <= size ? dma_ptr(le32(d + 8), total) : nullptr;
	if (b == nullptr) {
		if (total <= size)
			dma_errors++;
		st = 0x1 | (3u << 1);	// error summary, resource error
	} else {
		b[0] = b[1] = 0;
		memcpy(b + 2, fr, len);
		put_le32(b + 2 + len, frame_fcs(fr, len));
		if (len >= 34 && fr[12] == 0x08 && fr[13] == 0x00 && (fr[14] >> 4) == 4) {
			const uint8_t *ip = fr + 14;
			unsigned hl = (ip[0] & 0xf) * 4;
			uint32_t tot = (uint32_t)(ip[2] << 8 | ip[3]);
			st |= 1u << 24;
			// Summing a good header together with its own checksum gives 0xffff, so the field need
			// not be cleared first.
			bool hdr_ok = hl >= 20 && 14 + hl <= len && fold(sum16(ip, hl)) == 0xffff;
			if (hdr_ok)
				st |= 1u << 25;
			// Tests the more-fragments flag and the offset, ignoring don't-fragment (0x40). A
			// fragment holds only part of the data its transport checksum covers, so none is
			// verified.
			bool frag = (ip[6] & 0x3f) != 0 || ip[7] != 0;
			if (frag)
				info |= 0x4;
			uint8_t proto = ip[9];
			st |= (proto == 6 ? 0u : proto == 17 ? 1u : 2u) << 21;
			if (hdr_ok && !frag && (proto == 6 || proto == 17) && tot >= hl &&
			    14 + tot <= len) {
				const uint8_t *l4 = ip + hl;
				uint32_t l4len = tot - hl;
				bool ok;
				if (proto == 17 && l4len >= 8 && l4[6] == 0 && l4[7] == 0)
					ok = true;	// no checksum sent
				else
					ok = fold(sum16(l4, l4len, pseudo(ip, proto, l4len))) == 0xffff;
				if (ok)
					st |= 1u << 30;
			}
		}
		rx_frames++;
	}
	put_le16(d + 4, info);
	put_le16(d + 6, (uint16_t)total);
	// The status replaces the whole command word and so clears the ownership bit; the sizes above
	// are stored first. A valid TCP packet gives 0x43000000, a UDP one 0x43200000. The interrupt
	// request is therefore tested in the saved cmd.
	put_le32(d, st);
	port[kCrdp / 4] = le32(d + 12);
	if (cmd & 0x20000000)
		cause |= 0x400;
	update_irq();
	return true;
}

// The callbacks keep the plain pointer g, so the device has to outlive the hooks registered here.
Gbe *
attach_gbe(Machine &m, unsigned irq)
{
	Gbe *g = m.add_device<Gbe>(Gbe::kBase, Gbe::kSize, m);
	if (Soc *soc = soc_of(m))
		g->irq = soc->irq_line(irq);
	g->phy.addr = m.board.phy_addr;
	// For kernel tests: the last SMI command, and SMI faults (0 none,
	// 1 no read-valid, 2 busy forever).
	m.test_hooks["orion.gbe_smi_last"] = [g](int64_t) -> int64_t { return g->smi_last; };
	// Goes through read(), so it has the same side effects as a driver's access, including the
	// read counts.
	m.test_hooks["orion.gbe_reg"] = [g](int64_t off) -> int64_t {
		uint32_t v = 0;
		return g->read((uint32_t)off, 4, &v) ? v : -1;
	};
	m.test_hooks["orion.gbe_cable"] = [g](int64_t up) -> int64_t {
		g->phy.set_cable(up != 0);
		return 0;
	};
	m.test_hooks["orion.gbe_tx_stall"] = [g](int64_t v) -> int64_t {
		g->tx_stall = v != 0;
		return 0;
	};
	// The port's state on standard error, for a stopped board (the image
	// prints it on SIGUSR1): counters, queues, causes, and how many of the
	// receive ring's descriptors from the current one on the DMA owns, to
	// tell a ring the driver stopped refilling from a queue turned off or
	// an interrupt never taken.
	m.test_hooks["orion.gbe_report"] = [g, &m](int64_t) -> int64_t {
		// Follows the next pointers until they return to the start, a descriptor cannot be mapped,
		// or 1024 have been seen; returns the number owned by the port and the number visited.
		auto owned = [g](uint32_t at) {
			unsigned n = 0, seen = 0;
			for (uint32_t a = at; seen < 1024; ) {
				const uint8_t *d = g->dma_ptr(a, 16);
				if (d == nullptr)
					break;
				seen++;
				n += (le32(d) & kOwn) != 0;
				a = le32(d + 12);
				if (a == at)
					break;
			}
			return std::pair<unsigned, unsigned>(n, seen);
		};
		auto rx = owned(g->port[kCrdp / 4]);
		auto tx = owned(g->port[kTcdp / 4]);
		fprintf(stderr,
		    "gbe: rx frames %llu off %llu filtered %llu no-desc %llu; tx frames %llu; "
		    "dma errors %llu; rx queue %s, tx queue %s, link %s; cause 0x%x/0x%x "
		    "ext 0x%x/0x%x, line %d, core irq %d masked %d; rx ring %u of %u owned by "
		    "the port; tx ring %u of %u\n",
		    (unsigned long long)g->rx_frames, (unsigned long long)g->rx_off,
		    (unsigned long long)g->rx_filtered, (unsigned long long)g->rx_no_desc,
		    (unsigned long long)g->tx_frames, (unsigned long long)g->dma_errors,
		    g->rx_enabled() ? "on" : "off", g->tx_active() ? "on" : "off",
		    g->phy.link() ? "up" : "down", g->cause, g->port[kMask / 4], g->ext_cause,
		    g->port[kExtMask / 4],
		    ((g->cause & g->port[kMask / 4]) | (g->ext_cause & g->port[kExtMask / 4])) != 0,
		    m.cpu.irq_line, (m.cpu.cpsr & 0x80) != 0, rx.first, rx.second, tx.first,
		    tx.second);
		return 0;
	};
	m.test_hooks["orion.gbe_tx_frames"] = [g](int64_t) -> int64_t { return (int64_t)g->tx_frames; };
	// A frame of the given length to the port's own address.
	m.test_hooks["orion.gbe_rx"] = [g](int64_t len) -> int64_t {
		std::vector<uint8_t> f((size_t)len, 0x5a);
		uint32_t hi = g->port[0x018 / 4], lo = g->port[0x014 / 4];
		uint8_t da[6] = {(uint8_t)(hi >> 24), (uint8_t)(hi >> 16), (uint8_t)(hi >> 8),
		    (uint8_t)hi, (uint8_t)(lo >> 8), (uint8_t)lo};
		memcpy(f.data(), da, 6);
		f[12] = 0x88, f[13] = 0xb5;	// local experimental type
		return g->receive(f.data(), f.size()) ? 1 : 0;
	};
	// A random frame made from the seed, for fuzzing the driver: runts to
	// jumbo lengths, addressed to the port, to all, to a group or to a
	// stranger, with random bytes after the address.
	m.test_hooks["orion.gbe_rx_random"] = [g](int64_t seed) -> int64_t {
		// The added 1 keeps seed 0 from giving state 0, which the shifts and xors below could
		// never leave.
		uint64_t x = (uint64_t)seed * 0x9E3779B97F4A7C15ull + 1;
		auto next = [&x]() {
			x ^= x << 13;
			x ^= x >> 7;
			x ^= x << 17;
			return (uint32_t)(x >> 11);
		};
		const size_t lens[] = {0, 1, 13, 14, 59, 60, 64, 1514, 1518, 1522, 9018, 9022, 10240};
		uint32_t pick = next();
		// A quarter of the frames take a length from the table. Those have pick % 8 equal to 0 or
		// 4, so they go to the port's own address or to broadcast.
		size_t len = pick % 4 == 0 ? lens[next() % (sizeof(lens) / sizeof(lens[0]))] : next() % 1600;
		std::vector<uint8_t> f(len);
		for (auto &b : f)
			b = (uint8_t)next();
		uint32_t hi = g->port[0x018 / 4], lo = g->port[0x014 / 4];
		const uint8_t own[6] = {(uint8_t)(hi >> 24), (uint8_t)(hi >> 16), (uint8_t)(hi >> 8),
		    (uint8_t)hi, (uint8_t)(lo >> 8), (uint8_t)lo};
		const uint8_t all[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
		const uint8_t group[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0xfb};
		const uint8_t *da = pick % 8 < 4 ? own : pick % 8 < 6 ? all : pick % 8 < 7 ? group : nullptr;
		// A runt gets only as much of the address as fits, and an empty vector's data pointer is
		// never handed to memcpy.
		if (da != nullptr && len != 0)
			memcpy(f.data(), da, len < 6 ? len : 6);
		return g->receive(f.data(), f.size()) ? 1 : 0;
	};
	// The SMI register's reads so far: the driver's polls (0 clears).
	m.test_hooks["orion.gbe_smi_reads"] = [g](int64_t v) -> int64_t {
		uint64_t n = g->smi_reads;
		if (v == 0)
			g->smi_reads = 0;
		return (int64_t)n;
	};
	// The register write log: 1 starts it afresh, 0 stops it; the count of
	// writes logged, and the offset and value of write n.
	m.test_hooks["orion.gbe_log"] = [g](int64_t on) -> int64_t {
		// Stopping clears the log as well, so its entries have to be read before that.
		g->writes.clear();
		g->log_writes = on != 0;
		return 0;
	};
	m.test_hooks["orion.gbe_log_count"] = [g](int64_t) -> int64_t {
		return (int64_t)g->writes.size();
	};
	m.test_hooks["orion.gbe_log_off"] = [g](int64_t n) -> int64_t {
		return n >= 0 && (size_t)n < g->writes.size() ? g->writes[(size_t)n].off : -1;
	};
	m.test_hooks["orion.gbe_log_val"] = [g](int64_t n) -> int64_t {
		return n >= 0 && (size_t)n < g->writes.size() ? g->writes[(size_t)n].val : -1;
	};
	// Raises port cause bits (low 32 bits of the argument) and extended
	// cause bits (high 32), as the unit's engines would.
	m.test_hooks["orion.gbe_raise"] = [g](int64_t bits) -> int64_t {
		// The bits add to those already set and still pass through the masks. An argument of
		// 0x0010000000000000 raises extended cause 0x00100000, the link change.
		g->cause |= (uint32_t)bits;
		g->ext_cause |= (uint32_t)((uint64_t)bits >> 32);
		g->update_irq();
		return 0;
	};
	// Reads of a port register so far (-1 clears them all).
	m.test_hooks["orion.gbe_reads"] = [g](int64_t off) -> int64_t {
		if (off < 0) {
			memset(g->port_reads, 0, sizeof(g->port_reads));
			return 0;
		}
		return off < 0x400 ? g->port_reads[off / 4] : -1;
	};
	// A receive queue that never stops.
	m.test_hooks["orion.gbe_rx_stuck"] = [g](int64_t v) -> int64_t {
		// Changes only what the queue register reads back; receive() still refuses frames once the
		// queue is off.
		g->rx_stuck = v != 0;
		return 0;
	};
	// The transmit FIFO busy for the next n status reads; -1: once, on
	// the read after the first that shows it empty.
	m.test_hooks["orion.gbe_fifo_busy"] = [g](int64_t n) -> int64_t {
		g->fifo_flicker = n < 0;
		g->fifo_empty_seen = false;
		g->fifo_busy = n > 0 ? (uint64_t)n : 0;
		return 0;
	};
	m.test_hooks["orion.gbe_smi_fault"] = [g](int64_t v) -> int64_t {
		// Each call sets both flags, so choosing one fault ends the other and 0 ends both.
		g->smi_no_valid = v == 1;
		g->smi_stuck_busy = v == 2;
		return 0;
	};
	g->set_mac(m.board.mac);
	if (!m.board.tap.empty()) {
		std::string err;
		auto tap = tap_connect(m, m.board.tap,
		    [g](const uint8_t *p, size_t n) { g->receive(p, n); }, &g->tx, &err);
		if (!tap)
			m.refuse(Machine::kHostIo, "--tap %s", err.c_str());
		// With txv set, run_tx() can pass long frames as pieces of guest memory; padded, short or
		// transport-checksummed ones still go through tx.
		g->txv = [tap](const iovec *iov, int n) { tap->sendv(iov, n); };
		g->phy.set_cable(true);
	}
	return g;
}

} // namespace sim::orion
