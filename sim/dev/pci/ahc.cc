#include "sim/dev/pci/ahc.h"

#include <bit>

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
		*v = intstat;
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
	return true;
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
