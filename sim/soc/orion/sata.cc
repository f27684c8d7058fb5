/*
 * Models a two-port SATA controller as a register file plus, for each port, a queue engine run by
 * the machine's clock. Enabling the engine or writing the request in-pointer calls kick, which
 * takes one block from guest RAM, marks the port busy and schedules complete. That moves the data,
 * posts a response, raises a cause bit and calls kick again, so a port handles one request at a
 * time. Guest addresses go through dma_ptr and need the DRAM windows set up first. The interrupt
 * is derived from hc_cause, the port error registers and main_mask, so code changing these calls
 * update_irq.
 */
#include "sim/soc/orion/sata.h"
#include "sim/dev/atapi_drive.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "sim/boards/boards.h"
#include "sim/soc/orion/orion.h"

namespace sim::orion {

namespace {

// Controller registers.
constexpr uint32_t kMainCause = 0x20, kMainMask = 0x24, kWinCtrl = 0x30;
// Host-controller registers (host controller 0).
constexpr uint32_t kHcReg0c = 0x0c, kHcReg10 = 0x10, kHcCause = 0x14;
constexpr uint32_t kPortBase = 0x2000;

// Port registers.
constexpr uint32_t kEdmaCfg = 0x000, kEdmaErrCause = 0x008, kEdmaErrMask = 0x00c;
constexpr uint32_t kReqInPtr = 0x014, kReqOutPtr = 0x018, kRspInPtr = 0x020,
		   kRspOutPtr = 0x024, kEdmaCmd = 0x028, kEdmaStatus = 0x030;
constexpr uint32_t kShadow = 0x100, kDevCtl = 0x120;
constexpr uint32_t kSStatus = 0x300, kSError = 0x304, kSControl = 0x308;

// Port offsets that hold a plain word: reads return it, and writes store it unless port_write
// handles the offset first. An offset neither listed here nor given its own case makes the access
// fail.
constexpr uint32_t kPlainRegs[] = {
	0x000, 0x004, 0x008, 0x00c, 0x010, 0x014, 0x018, 0x01c, 0x020, 0x024, 0x02c,
	0x034, 0x050, 0x060, 0x310, 0x314, 0x330, 0x360, 0x364,
};

constexpr uint32_t kLinkUp = 0x123;	// device present, Gen 2 speed, active
constexpr uint32_t kSErrLinkUp = 0x04050000;	// PHY ready and X changed, COMWAKE

bool
plain_reg(uint32_t off)
{
	for (uint32_t r : kPlainRegs)
		if (r == off)
			return true;
	return false;
}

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

} // namespace

SataHc::~SataHc()
{
	if (log_fd >= 0)
		close(log_fd);
}

SataHc::SataHc(Machine &m) : m_(m)
{
	for (auto &p : ports) {
		p.r[0x034 / 4] = 0xbc;
		p.r[0x330 / 4] = 0x00000720;
		p.r[0x050 / 4] = 1u << 17;
	}
}

bool
SataHc::attach_disk(unsigned port, const std::string &path, std::string *err)
{
	if (port >= kPorts) {
		*err = path + ": the SATA controller has only two ports";
		return false;
	}
	// "atapi:PATH" puts a packet CD drive with that medium on the port.
	std::unique_ptr<AtaDisk> d;
	std::string file = path;
	if (path.rfind("atapi:", 0) == 0) {
		file = path.substr(6);
		d = std::make_unique<AtapiDrive>(m_);
	} else {
		d = std::make_unique<AtaDisk>(m_);
	}
	// The port is changed only after the image opens, so a failure leaves it as it was.
	if (!d->open(file, err))
		return false;
	// The device's own interrupt sets bit 8 + port, apart from bit port, which complete sets for a
	// posted response. main_cause merges the two.
	d->intrq = [this, port] {
		hc_cause |= 1u << (8 + port);
		update_irq();
	};
	// Taken from the controller as it stands now, so the log must be opened before disks are
	// attached, as attach_sata does.
	d->log_fd = log_fd;
	d->log_tag = "port" + std::to_string(port);
	ports[port].disk = std::move(d);
	ports[port].sstatus = kLinkUp;
	ports[port].serror = kSErrLinkUp;
	return true;
}

uint32_t
SataHc::main_cause() const
{
	uint32_t c = 0;
	for (unsigned p = 0; p < kPorts; p++) {
		const Port &pt = ports[p];
		// Port p owns bit 2p for an unmasked EDMA error and bit 2p + 1 for a response or device
		// interrupt. For port 1, hc_cause 0x200 gives 0x8.
		if (pt.r[kEdmaErrCause / 4] & pt.r[kEdmaErrMask / 4])
			c |= 1u << (2 * p);
		if (hc_cause & ((1u << p) | (1u << (8 + p))))
			c |= 1u << (2 * p + 1);
	}
	return c;
}

void
SataHc::update_irq()
{
	if (irq)
		irq((main_cause() & main_mask) != 0);
}

uint8_t *
SataHc::dma_ptr(uint32_t addr, uint32_t len) const
{
	// Looked up once: every ePRD entry comes through here.
	if (soc_ == nullptr)
		soc_ = soc_of(m_);
	Soc *soc = soc_;
	for (unsigned i = 0; i < 4; i++) {
		uint32_t ctl = win_ctrl[i];
		// A window counts only when bit 0 enables it and its target field, bits 4 to 7, is 0. A
		// ctl of 0x0fff0e01 spans 0x1000 units of 64 KiB, 256 MiB, and its attribute 0xe picks
		// chip select 0.
		if (!(ctl & 1) || ((ctl >> 4) & 0xf) != 0)
			continue;
		uint32_t base = win_base[i] & 0xffff0000u;
		uint64_t size = ((uint64_t)(ctl >> 16) + 1) << 16;
		// The range must fit in this one window. The sum is done in 64 bits so that a long range
		// cannot wrap round and pass.
		if (addr < base || (uint64_t)addr - base + len > size)
			continue;
		// The attribute names one DRAM chip select by its one clear bit.
		unsigned attr = (ctl >> 8) & 0xf;
		unsigned cs;
		switch (attr) {
		case 0xe: cs = 0; break;
		case 0xd: cs = 1; break;
		case 0xb: cs = 2; break;
		case 0x7: cs = 3; break;
		default: return nullptr;
		}
		// Only the offset into the window carries over, since the window's bus base may differ
		// from where the chip select starts in RAM.
		uint32_t pa = (soc ? soc->cs_base[cs] : 0) + (addr - base);
		if (!m_.ram.contains(pa, len))
			return nullptr;
		return m_.ram.host(pa);
	}
	return nullptr;
}

bool
SataHc::read(uint32_t off, uint32_t width, uint32_t *val)
{
	// Port p starts at 0x2000 * (p + 1): offset 0x4028 is port 1, register 0x28.
	if (off >= kPortBase && off < kPortBase * (kPorts + 1)) {
		unsigned p = off / kPortBase - 1;
		uint32_t po = off % kPortBase;
		// Narrow accesses pass only in the shadow block, 0x100 to 0x13f; other port registers need
		// whole words.
		if (width != 4 && (po & ~0x3fu) != kShadow && po != kDevCtl)
			return false;
		return port_read(p, po, val);
	}
	if (width != 4)
		return false;
	switch (off) {
	case kMainCause: *val = main_cause(); return true;
	case kMainMask: *val = main_mask; return true;
	case kHcReg0c: *val = hc_reg0c; return true;
	case kHcReg10: *val = hc_reg10; return true;
	case kHcCause: *val = hc_cause; return true;
	default:
		break;
	}
	if (off >= kWinCtrl && off < kWinCtrl + 0x40) {
		unsigned i = (off - kWinCtrl) / 0x10;
		switch (off & 0xf) {
		case 0: *val = win_ctrl[i]; return true;
		case 4: *val = win_base[i]; return true;
		default: return false;
		}
	}
	return false;
}

bool
SataHc::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (off >= kPortBase && off < kPortBase * (kPorts + 1)) {
		unsigned p = off / kPortBase - 1;
		uint32_t po = off % kPortBase;
		if (width != 4 && (po & ~0x3fu) != kShadow && po != kDevCtl)
			return false;
		return port_write(p, po, val);
	}
	if (width != 4)
		return false;
	switch (off) {
	case kMainCause:
		return true;	// the cause follows its sources
	case kMainMask:
		main_mask = val;
		update_irq();
		return true;
	case kHcReg0c: hc_reg0c = val; return true;
	case kHcReg10: hc_reg10 = val; return true;
	case kHcCause:
		// A bit written 0 is cleared; 1s leave theirs alone.
		hc_cause &= val;
		update_irq();
		return true;
	default:
		break;
	}
	if (off >= kWinCtrl && off < kWinCtrl + 0x40) {
		unsigned i = (off - kWinCtrl) / 0x10;
		switch (off & 0xf) {
		case 0: win_ctrl[i] = val; return true;
		case 4: win_base[i] = val; return true;
		default: return false;
		}
	}
	return false;
}

bool
SataHc::port_read(unsigned p, uint32_t off, uint32_t *val)
{
	Port &pt = ports[p];
	// The shadow registers sit a word apart, so offset 0x11c becomes register number 7 and kDevCtl
	// number 8.
	if (off >= kShadow && off <= kDevCtl && off % 4 == 0) {
		AtaDisk *d = pt.disk.get();
		// An empty port still answers. Bit 7 of 0x7f is clear, so software polling the ATA busy
		// bit does not wait forever.
		if (d == nullptr) {
			*val = off == kShadow ? 0xffff : 0x7f;
			return true;
		}
		if (off == kShadow)
			*val = d->read_data();
		else
			*val = d->read_reg((AtaDisk::Reg)((off - kShadow) / 4));
		return true;
	}
	switch (off) {
	case kEdmaCmd: *val = pt.enabled ? 1 : 0; return true;
	case kEdmaStatus: {
		uint32_t in = (pt.r[kReqInPtr / 4] >> 5) & 31, out = (pt.r[kReqOutPtr / 4] >> 5) & 31;
		bool idle = !pt.busy && (!pt.enabled || in == out);
		*val = idle ? 0x80 : 0;
		return true;
	}
	case kSStatus: *val = pt.sstatus; return true;
	case kSError: *val = pt.serror; return true;
	case kSControl: *val = pt.scontrol; return true;
	default:
		break;
	}
	if (!plain_reg(off))
		return false;
	*val = pt.r[off / 4];
	return true;
}

bool
SataHc::port_write(unsigned p, uint32_t off, uint32_t val)
{
	Port &pt = ports[p];
	if (off >= kShadow && off <= kDevCtl && off % 4 == 0) {
		AtaDisk *d = pt.disk.get();
		if (d == nullptr)
			return true;
		if (off == kShadow)
			d->write_data((uint16_t)val);
		else
			d->write_reg((AtaDisk::Reg)((off - kShadow) / 4), (uint8_t)val);
		return true;
	}
	switch (off) {
	case kEdmaCmd:
		// Reset wins over the other bits, and disable over enable. Disabling does not cancel a
		// request in flight: its completion still posts, and the kick after it does nothing.
		if (val & 4) {
			hard_reset(p);
			return true;
		}
		if (val & 2)
			pt.enabled = false;
		else if (val & 1) {
			pt.enabled = true;
			kick(p);
		}
		return true;
	case kEdmaErrCause:
		// Bits written 0 are cleared here, whereas kSError below clears the bits written 1.
		pt.r[off / 4] &= val;
		update_irq();
		return true;
	case kEdmaErrMask:
		pt.r[off / 4] = val;
		update_irq();
		return true;
	case kReqInPtr:
		pt.r[off / 4] = val;
		kick(p);
		return true;
	case kSStatus:
		return true;
	case kSError:
		pt.serror &= ~val;
		return true;
	case kSControl: {
		// The old field is kept because the link comes up on the change from nonzero to 0: writing
		// 1 and then 0 runs link_reset, while writing 0 again leaves the link alone.
		uint32_t det_was = pt.scontrol & 0xf;
		pt.scontrol = val;
		uint32_t det = val & 0xf;
		if (det == 1) {
			pt.sstatus = pt.disk ? 0x1 : 0;	// COMRESET in progress
		} else if (det == 4) {
			pt.sstatus = 0x4;	// interface off line
		} else if (det == 0 && det_was != 0) {
			link_reset(p);
		}
		return true;
	}
	default:
		break;
	}
	if (!plain_reg(off))
		return false;
	pt.r[off / 4] = val;
	return true;
}

// The link comes back up after a COMRESET: the device resets and sends
// its signature.
void
SataHc::link_reset(unsigned p)
{
	Port &pt = ports[p];
	if (!pt.disk) {
		pt.sstatus = 0;
		return;
	}
	pt.disk->reset();
	pt.sstatus = kLinkUp;
	pt.serror |= kSErrLinkUp;
}

// The port's hard reset: the engine drops what it holds and stops; the
// device is reset with the link.
void
SataHc::hard_reset(unsigned p)
{
	Port &pt = ports[p];
	// Without the cancel, the completion would later post a response for a dropped request. A lost
	// request has no event, and clearing busy is what frees the engine from it. The queue pointers
	// are kept, so the next kick goes on with the following block.
	if (pt.event)
		m_.clock.cancel(pt.event);
	pt.event = 0;
	pt.busy = false;
	pt.enabled = false;
	if (pt.disk)
		pt.disk->reset();
	hc_cause &= ~((1u << p) | (1u << (8 + p)));
	update_irq();
}

// Turns an ePRD table into host segments without copying data; segs needs room for kEprdMax
// entries. It fails on an odd or unmapped address, on a table too short for bytes, and when no
// entry carries the end flag 0x8000. For 0x1800 bytes over two entries of 0x1000, the segments are
// 0x1000 and 0x800 long.
bool
SataHc::walk_eprd(uint32_t eprd, uint32_t bytes, iovec *segs, size_t *nsegs)
{
	// Only the bytes the transfer moves: the last entry is cut to them.
	uint32_t have = 0;
	size_t k = 0;
	// The whole table through one window when it lies in one, else entry
	// by entry, as far as the engine gets.
	uint8_t *table = dma_ptr(eprd, 16 * kEprdMax);
	for (unsigned i = 0; i < kEprdMax; i++) {
		uint8_t *e = table != nullptr ? table + 16 * i : dma_ptr(eprd + 16 * i, 16);
		if (e == nullptr)
			return false;
		uint32_t addr = le32(e);
		uint32_t len = (uint32_t)(e[4] | e[5] << 8);
		uint16_t flags = (uint16_t)(e[6] | e[7] << 8);
		if (len == 0)
			len = 0x10000;
		if (addr & 1)
			return false;
		uint8_t *h = dma_ptr(addr, len);
		if (h == nullptr)
			return false;
		if (have < bytes) {
			uint32_t n = len < bytes - have ? len : bytes - have;
			segs[k++] = {h, n};
		}
		have += len;
		if (flags & 0x8000) {
			*nsegs = k;
			return have >= bytes;
		}
	}
	return false;
}

// Takes the next request block when the engine is free.
void
SataHc::kick(unsigned p)
{
	Port &pt = ports[p];
	if (!pt.enabled || pt.busy)
		return;
	uint32_t inreg = pt.r[kReqInPtr / 4];
	// Both pointers hold a ring index in bits 5 to 9, and the in-pointer also holds the ring's
	// base: 0x00100040 means base 0x00100000, index 2. Equal indices mean an empty ring, so at
	// most 31 blocks can wait.
	uint32_t in = (inreg >> 5) & 31, out = (pt.r[kReqOutPtr / 4] >> 5) & 31;
	if (in == out)
		return;
	uint32_t base = inreg & 0xfffffc00u;
	uint8_t *q = dma_ptr(base + 32 * out, 32);
	// The out-index moves on, wrapping from 31 to 0, before the block is examined, so a failed or
	// lost request is consumed too.
	pt.r[kReqOutPtr / 4] = (pt.r[kReqOutPtr / 4] & ~0x3e0u) | ((out + 1) & 31) << 5;
	pt.busy = true;
	pt.requests++;
	uint8_t crqb[32] = {};
	if (q != nullptr)
		memcpy(crqb, q, 32);
	uint32_t eprd = le32(crqb);
	uint32_t ctl = le32(crqb + 8);
	uint32_t tag = (ctl >> 1) & 31;
	// The last few only: a long run would otherwise grow it a command.
	if (pt.tags.size() == 32)
		pt.tags.erase(pt.tags.begin());
	pt.tags.push_back(tag);
	uint8_t cmd = crqb[18];
	uint32_t w20 = le32(crqb + 20), w24 = le32(crqb + 24);
	uint32_t cnt = le32(crqb + 28) & 0xffff;
	bool ext = cmd == 0x25 || cmd == 0x35;
	// A 28-bit command keeps address bits 24 to 27 in the low nibble of w20's top byte: 0xe1234567
	// gives LBA 0x1234567. The two extended commands take bits 24 to 47 from w24.
	uint64_t lba = w20 & 0xffffff;
	if (ext)
		lba |= (uint64_t)(w24 & 0xffffff) << 24;
	else
		lba |= (uint64_t)((w20 >> 24) & 0x0f) << 24;
	// A zero count means the largest transfer: 65536 sectors for the extended commands, 256 for
	// the others.
	uint32_t count = ext ? (cnt ? cnt : 65536) : ((cnt & 0xff) ? (cnt & 0xff) : 256);

	AtaDisk::Dma d;
	uint8_t edma_err = 0;
	if (q == nullptr)
		edma_err = 0x01;
	if (!pt.edma_errors.empty()) {
		edma_err = pt.edma_errors.front();
		pt.edma_errors.erase(pt.edma_errors.begin());
	}
	bool ok = pt.disk && edma_err == 0 && pt.disk->check_dma(cmd, lba, count, &d);
	// With a zero count, complete skips the data phase and only posts a response.
	if (!ok)
		d.count = 0;
	if (pt.lose > 0) {
		pt.lose--;
		return;		// never answered: only a hard reset frees the engine
	}
	uint64_t ns = pt.disk ? pt.disk->service_ns(d.count) : 1000;
	pt.req = {tag, edma_err, d, eprd};
	pt.event = m_.clock.schedule_in(ns, [this, p] {
		Port &q = ports[p];
		q.event = 0;
		// A copy, because complete takes d by reference and its closing kick may refill q.req.
		const Port::Request r = q.req;
		complete(p, r.tag, r.edma_err, r.d, r.eprd);
	});
}

void
SataHc::complete(unsigned p, uint32_t tag, uint8_t edma_err, const AtaDisk::Dma &d, uint32_t eprd)
{
	Port &pt = ports[p];
	AtaDisk *disk = pt.disk.get();
	// A nonzero count implies a disk, since kick leaves one only after check_dma has passed, so
	// disk can be used here without a test.
	if (d.count != 0 && edma_err == 0) {
		uint32_t bytes = d.count * AtaDisk::kSector;
		iovec v[kEprdMax];
		size_t k = 0;
		if (!walk_eprd(eprd, bytes, v, &k)) {
			edma_err = 0x01;	// ePRD fault: nothing moved
			disk->status = 0x50;
		} else {
			// Straight between the image and guest memory, in the
			// ePRD's order, up to the transfer's length.
			disk->transfer_dma(d, v, k);
		}
	}
	uint8_t st = disk ? disk->status : 0x7f;
	if (st & 0x01)
		pt.r[kEdmaErrCause / 4] |= 1u << 2;	// device error
	// The response at the response queue's in index.
	uint32_t rin = (pt.r[kRspInPtr / 4] >> 3) & 31;
	// The base comes from the out-pointer and the index from bits 3 to 7 of the in-pointer: 0x28
	// is index 5, 40 bytes in. If the slot cannot be reached the response is dropped, but the
	// index and the interrupt still advance.
	uint32_t rbase = pt.r[kRspOutPtr / 4] & 0xffffff00u;
	if (uint8_t *r = dma_ptr(rbase + 8 * rin, 8)) {
		r[0] = (uint8_t)tag;
		r[1] = 0;
		r[2] = edma_err & 0x7f;
		r[3] = st;
		put_le32(r + 4, (uint32_t)(m_.clock.now() / 1000));
	}
	pt.r[kRspInPtr / 4] = (pt.r[kRspInPtr / 4] & ~0xf8u) | ((rin + 1) & 31) << 3;
	// This must come before kick, which returns at once on a busy port.
	pt.busy = false;
	hc_cause |= 1u << p;
	update_irq();
	kick(p);
}

SataHc *
attach_sata(Machine &m, const std::vector<std::string> &disks)
{
	SataHc *hc = m.add_device<SataHc>(SataHc::kBase, SataHc::kSize, m);
	if (Soc *soc = soc_of(m))
		hc->irq = soc->irq_line(29);
	if (const char *path = board_option("sata-log")) {
		hc->log_fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
		if (hc->log_fd < 0)
			m.refuse(Machine::kHostIo, "sata-log %s: %s", path, strerror(errno));
	}
	// A disk's place in the list is its port number, so attach_disk rejects a third one.
	for (size_t i = 0; i < disks.size(); i++) {
		std::string err;
		if (!hc->attach_disk((unsigned)i, disks[i], &err))
			m.refuse(Machine::kHostIo, "--disk %s", err.c_str());
	}
	return hc;
}

} // namespace sim::orion
