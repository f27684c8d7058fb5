#include "sim/dev/pci/ahc.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace sim::pci {

namespace {

// Registers that hold what the driver wrote and read it back; the others
// either behave (handled by name) or are not the driver's to touch.
bool
plain(uint32_t off)
{
	return off <= 0x1c || (off >= 0x20 && off <= 0x5f) || (off >= 0x64 && off <= 0x7f) ||
	    (off >= 0x80 && off <= 0x8f) || (off >= 0x93 && off <= 0x9f) || off == 0xeb || off == 0xee || off == 0xef ||
	    off == 0xf0 || (off >= 0xf4 && off <= 0xfb);
}

} // namespace

Ahc::Ahc(Machine &m, PciHost *host, const AhcConfig &c)
    : PciFunction(c.vendor, c.product, 0x01000000u | c.revision), cfg(c), m_(m), host_(host)
{
	add_bar(0x10, BarKind::Io, 256);
	add_bar(0x14, BarKind::Mem32, 4096);
	poke(0x2c, (uint32_t)c.subdevice << 16 | c.subvendor);
	set_pin(1);
	set_masks(0x0c, 0x0000ffff);	// cache-line size and latency timer
	program.assign(cfg.seqram_words, 0);
	scbs.assign(cfg.scb_slots >= 255 ? 256 : cfg.scb_slots, {});
	regs[SBLKCTL] = sblkctl_value(0);
	regs[0x1b] = cfg.spiocap;
	hcntrl_ = HC_PAUSE | (cfg.fresh ? HC_CHIPRST : 0);
}

void
Ahc::chip_reset()
{
	resets++;
	// Scratch and SCB RAM keep their contents across a chip reset.
	for (uint32_t off = 0; off < regs.size(); off++)
		if (!((off >= 0x20 && off <= 0x5f) || (off >= 0x70 && off <= 0x7f)))
			regs[off] = 0;
	regs[SBLKCTL] = sblkctl_value(0);
	regs[0x1b] = cfg.spiocap;
	intstat = error = 0;
	seqaddr = 0;
	ram_byte_ = 0;
	update_intr();
}

// The bus-type bits are the board's; an Ultra2 chip's transceivers come
// up in LVD mode (0x08) at once.
uint8_t
Ahc::sblkctl_value(uint8_t v) const
{
	if (cfg.ultra2)
		return (uint8_t)((v & ~0x0e) | cfg.sblkctl_bus | 0x08);
	return (uint8_t)((v & ~0x0a) | cfg.sblkctl_bus);
}

void
Ahc::update_intr()
{
	if (host_)
		host_->set_pin_level(*this, (hcntrl_ & HC_INTEN) && (intstat & 0x0f));
}

void
Ahc::host_control(uint8_t v)
{
	if (v & HC_CHIPRST) {
		chip_reset();
		hcntrl_ = (uint8_t)(v | HC_PAUSE);
		return;
	}
	if (!(v & HC_PAUSE) && (intstat & 0x0d))
		violations++;
	// The reset acknowledge reads set until the sequencer first runs: a
	// chip nobody started since its reset says so.
	const uint8_t ack = (v & HC_PAUSE) ? (hcntrl_ & HC_CHIPRST) : 0;
	hcntrl_ = (uint8_t)(v | ack);
	if (!(v & HC_PAUSE) && (regs[SEQCTL] & SEQ_STEP)) {
		// One instruction, then paused again.
		steps++;
		if (!step_stuck)
			seqaddr = (uint16_t)((seqaddr + 1) % cfg.seqram_words);
		hcntrl_ |= HC_PAUSE;
	} else if (!(v & HC_PAUSE)) {
		if (status_tag_ >= 0) {
			// ARG_1 0x40: the host turned the SCB into a sense request.
			const uint8_t tag = (uint8_t)status_tag_;
			status_tag_ = -1;
			if (regs[0x51] != 0x40) {
				uint8_t *c = dma(scratch32(0x48) + regs[0x4e], 1);
				if (c != nullptr)
					*c = tag;
				regs[0x4e]++;
				intstat |= 0x02;
			}
		}
		run_queue();
	}
	update_intr();
}

bool
Ahc::reg_read(uint32_t off, uint8_t *v)
{
	switch (off) {
	case HCNTRL:
		*v = hcntrl_;
		return true;
	case INTSTAT:
		*v = gone ? 0xff : intstat;
		return true;
	case ERROR:
		*v = error;
		return true;
	case SEQADDR0:
		*v = (uint8_t)seqaddr;
		return true;
	case SEQADDR1:
		*v = (uint8_t)(seqaddr >> 8);
		return true;
	case SEQCTL:
		*v = regs[SEQCTL];
		return true;
	case SBLKCTL:
		*v = regs[SBLKCTL];
		return true;
	case SEECTL: {
		// Ready comes one read after each write: the clock edge settled.
		uint8_t r = (uint8_t)(seectl_ & (SEE_MS | SEE_CS | SEE_CK | SEE_DO));
		if (see_ready_)
			r |= SEE_RDY;
		see_ready_ = true;
		if (cfg.seeprom ? seeprom.dout() : true)
			r |= SEE_DI;
		*v = r;
		return true;
	}
	case SCBPTR:
		*v = regs[SCBPTR];
		return true;
	case BRDCTL:
		*v = brdctl_read();
		return true;
	default:
		break;
	}
	if (off >= SCB_WINDOW && off < SCB_WINDOW + 64) {
		*v = scbs[regs[SCBPTR] % scbs.size()][off - SCB_WINDOW];
		return true;
	}
	if (!plain(off))
		return false;
	*v = regs[off];
	return true;
}

bool
Ahc::reg_write(uint32_t off, uint8_t v)
{
	switch (off) {
	case HCNTRL:
		host_control(v);
		return true;
	case CLRINT:
		intstat &= (uint8_t)~(v & 0x0f);
		if (v & 0x01)
			intstat &= 0x0f;	// the sequencer interrupt's code goes with it
		update_intr();
		return true;
	case INTSTAT:
		return false;
	case SEQCTL:
		regs[SEQCTL] = v;
		ram_byte_ = 0;
		if (v & SEQ_LOADRAM)
			downloaded = 0;
		return true;
	case SEQRAM:
		if (!(regs[SEQCTL] & SEQ_LOADRAM)) {
			violations++;
			return true;
		}
		ram_word_ = (ram_word_ & ~(0xffu << (8 * ram_byte_))) | (uint32_t)v << (8 * ram_byte_);
		if (++ram_byte_ == 4) {
			ram_byte_ = 0;
			if (seqaddr < program.size())
				program[seqaddr] = ram_word_;
			else
				violations++;
			if (cfg.ultra2 && (std::popcount(ram_word_) & 1) == 0)
				parity_errors++;
			seqaddr = (uint16_t)(seqaddr + 1);
			downloaded++;
		}
		return true;
	case SEQADDR0:
		seqaddr = (uint16_t)((seqaddr & 0x300) | v);
		ram_byte_ = 0;
		return true;
	case SEQADDR1:
		seqaddr = (uint16_t)((seqaddr & 0xff) | (v & 0x3) << 8);
		ram_byte_ = 0;
		return true;
	case SBLKCTL:
		regs[SBLKCTL] = sblkctl_value(v);
		return true;
	case SEECTL:
		seectl_ = v;
		see_ready_ = false;
		if (cfg.seeprom)
			seeprom.lines(v & SEE_CS, v & SEE_CK, v & SEE_DO);
		return true;
	case SCBPTR:
		regs[SCBPTR] = v;
		return true;
	case SSTAT0:
	case SSTAT1:
		// The status registers' clear twins.
		regs[off] &= (uint8_t)~v;
		return true;
	case SCSISEQ:
		if ((v & 0x01) && !(regs[SCSISEQ] & 0x01)) {
			bus_resets++;
			bus.reset();
		}
		regs[SCSISEQ] = v;
		return true;
	case BRDCTL:
		brdctl_write(v);
		return true;
	default:
		break;
	}
	if (off >= SCB_WINDOW && off < SCB_WINDOW + 64) {
		scbs[regs[SCBPTR] % scbs.size()][off - SCB_WINDOW] = v;
		return true;
	}
	if (!plain(off))
		return false;
	regs[off] = v;
	// The host's new input-queue position starts the sequencer on it.
	if (off == 0xf4 && !paused())
		run_queue();
	return true;
}

// The sequencer's contract, not its program: from the input queue in host
// memory it takes tags, fetches each 64-byte hardware SCB, runs selection,
// the CDB (inline up to 12 bytes, else through the pointer in bytes 0-3),
// the S/G data and status on the bus, writes the residual and status back
// and posts the tag to the completion queue with a completion interrupt.
// Where the program would stop for the host (a selection time-out, a
// status other than good) the chip pauses with that interrupt.
uint8_t *
Ahc::dma(uint64_t addr, uint32_t len)
{
	if (!master_enabled() && host_ != nullptr)
		return nullptr;
	if (host_ != nullptr)
		return host_->dma_ptr(*this, addr, len);
	if (addr > 0xffffffffu || !m_.ram.contains((uint32_t)addr, len))
		return nullptr;
	return m_.ram.host((uint32_t)addr);
}

uint32_t
Ahc::scratch32(uint32_t off) const
{
	return (uint32_t)regs[off] | (uint32_t)regs[off + 1] << 8 | (uint32_t)regs[off + 2] << 16 |
	    (uint32_t)regs[off + 3] << 24;
}

namespace {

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

} // namespace

void
Ahc::run_queue()
{
	const uint32_t shared = scratch32(0x48);
	while (!paused() && regs[0xf6] != regs[0xf4]) {
		uint8_t *q = dma(shared + 256 + regs[0xf6], 1);
		if (q == nullptr) {
			error |= 0x40;	// a PCI error: the host's queue is not there
			intstat |= 0x08;
			hcntrl_ |= HC_PAUSE;
			break;
		}
		const uint8_t tag = *q;
		regs[0xf6]++;
		if (hold)
			continue;
		if (!run_scb(tag))
			break;
	}
	update_intr();
}

bool
Ahc::run_scb(uint8_t tag)
{
	uint8_t *h = dma(scratch32(0x44) + (uint32_t)tag * 64, 64);
	if (h == nullptr) {
		error |= 0x40;
		intstat |= 0x08;
		hcntrl_ |= HC_PAUSE;
		return false;
	}
	const uint8_t cdb_len = h[28];
	cdb_lens.push_back(cdb_len);
	scsi::Exchange x;
	x.lun = h[26];
	const uint8_t *cdb = cdb_len > 12 ? dma(le32(h), cdb_len) : h;
	if (cdb != nullptr)
		x.cdb.assign(cdb, cdb + cdb_len);
	cdbs.push_back(x.cdb);
	luns.push_back(x.lun);
	x.tagged = h[24] & 0x20;
	x.tag_type = h[24] & 0x23;
	x.tag = tag;
	// The sequencer keeps whom it selected where the host looks on a stop.
	regs[0x3d] = h[25];	// SAVED_SCSIID
	regs[0x3e] = h[26];	// SAVED_LUN
	scsi::Target *t = bus.select((h[25] >> 4) & 0xf);
	if (t == nullptr) {
		regs[SSTAT1] |= 0x80;	// selection time-out
		park(tag, h);
		regs[0x40] = regs[SCBPTR];	// still at the waiting list's head
		intstat |= 0x04;
		hcntrl_ |= HC_PAUSE;
		return false;
	}
	t->start(x);
	// The transfer's segments: the first in the SCB, the rest from the list.
	struct Seg {
		uint32_t addr, len;
		uint32_t next;	// bus address of the element after it
	};
	std::vector<Seg> segs;
	const uint32_t sgptr = le32(h + 20);
	if (!(sgptr & 0x01)) {
		uint32_t len = le32(h + 16), next = sgptr & ~7u;
		segs.push_back({le32(h + 12), len & 0xffffff, next});
		while (!(len & 0x80000000u) && segs.size() < 256) {
			uint8_t *e = dma(next, 8);
			if (e == nullptr)
				break;
			len = le32(e + 4);
			segs.push_back({le32(e), len & 0xffffff, next + 8});
			next += 8;
		}
	}
	uint64_t room = 0;
	for (auto &g : segs)
		room += g.len;
	const uint32_t move = (uint32_t)std::min<uint64_t>(x.want, room);
	(void)scsi::move_data(x, segs, move, [this](uint64_t a, uint32_t n) { return dma(a, n); },
	    bytes_in, bytes_out);
	t->finish(x);
	commands++;
	// Residual: what the buffer had beyond what the command moved.
	uint32_t out_sgptr = sgptr;
	if (!(sgptr & 0x01) && move < room) {
		// Valid residual; "all of it" only while nothing moved.
		out_sgptr = (sgptr & ~0x02u) | 0x04;
		uint32_t done = 0;
		for (size_t i = 0; i < segs.size(); i++) {
			if (done + segs[i].len > move) {
				put_le32(h + 0, done + segs[i].len - move);
				put_le32(h + 4, segs[i].next);
				break;
			}
			done += segs[i].len;
		}
		if (move == 0)
			out_sgptr |= 0x02;
	}
	put_le32(h + 20, out_sgptr);
	h[8] = x.status;
	if (x.status != scsi::GOOD) {
		h[24] |= 0x80;
		park(tag, h);
		status_tag_ = tag;
		intstat = (uint8_t)(0x71 | (intstat & 0x0e));
		hcntrl_ |= HC_PAUSE;
		return false;
	}
	uint8_t *c = dma(scratch32(0x48) + regs[0x4e], 1);
	if (c != nullptr)
		*c = tag;
	regs[0x4e]++;
	intstat |= 0x02;
	return true;
}

// The SCB the sequencer stopped on sits in a slot of its own, as the
// program leaves it for the host to name through SCB_TAG.
void
Ahc::park(uint8_t tag, const uint8_t *h)
{
	const uint8_t slot = (uint8_t)(tag % scbs.size());
	std::copy(h, h + 32, scbs[slot].begin());
	scbs[slot][0x1f] = 0xff;	// no next in the waiting list
	regs[SCBPTR] = slot;
}

// Board control: a strobe latches termination data; reads with the read
// select give the cable sense.
void
Ahc::brdctl_write(uint8_t v)
{
	const uint8_t old = brdctl_;
	brdctl_ = v;
	if (cfg.ultra2) {
		if ((v & 0x01) && !(old & 0x01)) {
			term_latched = v & 0xf0;
			term_latches++;
		}
		return;
	}
	// Legacy boards take the data when the strobe (0x10) falls with the
	// chip select (0x08) held.
	if ((old & 0x10) && !(v & 0x10) && (v & 0x08)) {
		brd_latch_ = v & 0xe0;
		term_latched = brd_latch_;
		term_latches++;
	}
}

uint8_t
Ahc::brdctl_read()
{
	if (cfg.ultra2)
		return (brdctl_ & 0x02) ? cfg.ultra2_sense : 0;
	if (brdctl_ & 0x04) {
		// The second sense set follows data bit 0x20 of the last latch.
		if (brd_latch_ & 0x20)
			return (uint8_t)((cfg.ext ? 0 : 0x40) | (cfg.bios_eeprom ? 0x80 : 0));
		return (uint8_t)((cfg.int50 ? 0 : 0x40) | (cfg.int68 ? 0 : 0x80));
	}
	// Boards with the capability register sense with no select at all.
	return (uint8_t)((cfg.int50 ? 0 : 0x20) | (cfg.ext ? 0 : 0x40));
}

bool
Ahc::mem_read(uint32_t, uint64_t off, uint32_t width, uint32_t *val)
{
	uint32_t r = 0;
	for (uint32_t i = 0; i < width; i++) {
		uint8_t b;
		if (off + i >= 256 || !reg_read((uint32_t)off + i, &b))
			return false;
		r |= (uint32_t)b << (8 * i);
	}
	*val = r;
	return true;
}

bool
Ahc::mem_write(uint32_t, uint64_t off, uint32_t width, uint32_t val)
{
	for (uint32_t i = 0; i < width; i++)
		if (off + i >= 256 || !reg_write((uint32_t)off + i, (uint8_t)(val >> (8 * i))))
			return false;
	return true;
}

bool
AhcWindow::read(uint32_t off, uint32_t width, uint32_t *val)
{
	return ahc->mem_read(0x14, off, width, val);
}

bool
AhcWindow::write(uint32_t off, uint32_t width, uint32_t val)
{
	return ahc->mem_write(0x14, off, width, val);
}

} // namespace sim::pci
