#include "sim/dev/pci/pciide.h"

#include <cstring>

namespace sim::pci {

namespace {

// Pseudo BAR numbers for the compatibility decoders.
constexpr uint32_t kCompatCmd = 0x100, kCompatCtl = 0x110;
constexpr uint64_t kLegacyCmd[2] = {0x1f0, 0x170}, kLegacyCtl[2] = {0x3f6, 0x376};

constexpr uint8_t kNien = 0x02, kSrst = 0x04;

bool
is_dma_cmd(uint8_t cmd)
{
	switch (cmd) {
	case 0xc8: case 0xc9: case 0x25:
	case 0xca: case 0xcb: case 0x35:
		return true;
	default:
		return false;
	}
}

} // namespace

PciIde::PciIde(Machine &m, PciHost &host, const PciIdeConfig &cfg)
    : PciFunction(cfg.vendor, cfg.product,
	  (uint32_t)0x01 << 24 | (uint32_t)cfg.subclass << 16 | (uint32_t)cfg.interface << 8 |
	      cfg.revision),
      m_(m), host_(host), conf_(cfg)
{
	cfg_[0x0c] = cfg.cacheline;
	if (cfg.cacheline_ro)
		set_masks(0x0c, 0x0000ff00);
	set_pin(cfg.pin);
	if (sii3114()) {
		// BA5 only; 0x88 as for the 3112 (here bit 16: a 66MHz bus).
		add_bar(0x24, BarKind::Mem32, 0x400);
		set_masks(0x88, 0xffffffff);
		poke(0x88, 0x00010000);
		return;
	}
	if (pdcsata()) {
		add_bar(0x1c, BarKind::Mem32, 0x800);
		add_bar(0x20, BarKind::Mem32, 0x100);
		return;
	}
	if (dpa()) {
		// The ports' window, and the interface-control and PHY words the
		// driver sets.
		add_bar(0x10, BarKind::Mem32, 0x1000);
		set_masks(0x98, 0xffffffff);
		set_masks(0xa0, 0xffffffff);
		poke(0x98, 0x10000000);
		return;
	}
	add_bar(0x10, BarKind::Io, 8);
	add_bar(0x14, BarKind::Io, 4);
	if (cfg.cmd1_block)
		add_bar(0x18, BarKind::Io, 8);
	add_bar(0x1c, BarKind::Io, 4);
	if (cfg.vendor == 0x105a)
		bm_size_ = 64;
	if (cfg.bm_block)
		add_bar(0x20, BarKind::Io, bm_size_);
	if (cfg.chip_regs) {
		for (uint32_t r = 0x40; r < 0x58; r += 4)
			set_masks(r, 0xffffffff);
		// The cable bits say what the connectors found; software cannot
		// change them.
		set_masks(0x48, 0xfffffcff);
		poke(0x48, (uint32_t)(cfg.cable40 & 3) << 8);
	}
	if (satalink()) {
		// BA5 decoding on (bit 16 of 0x88), the channel reset bits.
		add_bar(0x24, BarKind::Mem32, 512);
		set_masks(0x88, 0xffffffff);
		poke(0x88, 0x00010000);
		set_masks(0xc0, 0x000001fc);
		set_masks(0xc4, 0xffffffff);
	} else if (cfg.vendor == 0x1095 && cfg.product == 0x0680) {
		// The Silicon Image 0680: mode bytes 0x80/0x84, the clock byte
		// 0x8A (bits 4-5 read-only, 1 = the fast clock once bit 0 asks
		// for it), per channel n the cable bit 0 of 0xA0 + 16n (set: an
		// 80-wire cable) and the timing bytes after it.
		for (uint32_t r = 0x80; r < 0xc0; r += 4)
			set_masks(r, 0xffffffff);
		set_masks(0x88, 0xffcfffff);
		set_masks(0xa0, 0xfffffffe);
		set_masks(0xb0, 0xfffffffe);
		poke(0xa0, ~cfg.cable40 & 1);
		poke(0xb0, ~cfg.cable40 >> 1 & 1);
	} else if (cfg.vendor == 0x1095) {
		// The CMD chips: configuration 0x50 (channel 0's interrupt bit 2,
		// write 1 to clear; channel 1 enabled by bit 11), data timings
		// from 0x54 (channel 1's interrupt at bit 28, write 1 to clear),
		// the Ultra-DMA bytes 0x73 and 0x7B, and the cable bits of 0x79
		// (bit n: an 80-wire cable on channel n).
		for (uint32_t r = 0x50; r < 0x80; r += 4)
			set_masks(r, 0xffffffff);
		set_masks(0x50, 0xfffffffb, 0x00000004);
		set_masks(0x54, 0xefffffff, 0x10000000);
		set_masks(0x78, 0xffff00ff);
		poke(0x50, 0x00000800);
		poke(0x78, (uint32_t)(~cfg.cable40 & 3) << 8);
	}
	if (cfg.vendor == 0x1103) {
		// HighPoint: a timing word per drive from 0x40, channel n
		// enabled by bit 2 of byte 0x50 + n, and a 40-wire cable on
		// channel 0 seen in bit 1 of 0x5A, on channel 1 in bit 0.
		for (uint32_t r = 0x40; r < 0x5c; r += 4)
			set_masks(r, 0xffffffff);
		set_masks(0x58, 0xfffcffff);
		uint32_t en = 0;
		for (unsigned c = 0; c < 2; c++)
			if (!(cfg.disabled & (1u << c)))
				en |= 0x04u << (8 * c);
		poke(0x50, en);
		poke(0x58, (uint32_t)((cfg.cable40 & 1) << 1 | (cfg.cable40 >> 1 & 1)) << 16);
	}
	if (cfg.vendor == 0x105a) {
		// Promise: the state word at 0x50 (bit 0 RAID mode, which
		// software clears; bit 7 native; bit 10 + n a 40-wire cable on
		// channel n; bit 12 + n channel n enabled) and the timing words.
		set_masks(0x50, 0x00000001);
		uint32_t st = 0x0080;
		for (unsigned c = 0; c < 2; c++) {
			if (cfg.cable40 & (1u << c))
				st |= 0x400u << c;
			if (!(cfg.disabled & (1u << c)))
				st |= 0x1000u << c;
		}
		poke(0x50, st);
		for (uint32_t r = 0x60; r < 0x70; r += 4)
			set_masks(r, 0xffffffff);
	}
}

void
PciIde::conf_written(uint32_t reg)
{
	// The 0680's clock: asked for with bit 0 of 0x8A, it runs fast.
	if (conf_.vendor == 0x1095 && conf_.product == 0x0680 && reg == 0x88 &&
	    (cfg_[0x8a] & 0x01))
		cfg_[0x8a] = (uint8_t)((cfg_[0x8a] & ~0x30) | 0x10);
	// The SATALink window: an offset written to 0xC0 brings its word into
	// 0xC4; a value written to 0xC4 goes to the word.
	if (satalink() && (reg == 0xc0 || reg == 0xc4)) {
		const uint32_t off = peek(0xc0);
		uint32_t v = 0;
		if (reg == 0xc0) {
			if (!sii_ba5_read(off, 4, &v))
				m_.fatal("SATALink window: no BA5 word at 0x%x", off);
			poke(0xc4, v);
		} else if (!sii_ba5_write(off, 4, peek(0xc4))) {
			m_.fatal("SATALink window: no BA5 word at 0x%x", off);
		}
	}
}

bool
PciIde::attach_disk(unsigned chan, unsigned drive, const std::string &path, std::string *err)
{
	auto d = std::make_unique<AtaDisk>(m_);
	if (!d->open(path, err))
		return false;
	attach_device(chan, drive, std::move(d));
	return true;
}

void
PciIde::attach_device(unsigned chan, unsigned drive, std::unique_ptr<AtaDisk> d)
{
	d->intrq = [this, chan, drive] { drive_intr(chan, drive); };
	ch_[chan].disk[drive] = std::move(d);
}

uint32_t
PciIde::decode(bool io, uint64_t addr, uint64_t *off) const
{
	if (io && io_enabled()) {
		for (unsigned c = 0; c < 2; c++) {
			if (!compat(c))
				continue;
			if (addr >= kLegacyCmd[c] && addr < kLegacyCmd[c] + 8) {
				*off = addr - kLegacyCmd[c];
				return kCompatCmd + c;
			}
			if (addr == kLegacyCtl[c]) {
				*off = 2;
				return kCompatCtl + c;
			}
		}
	}
	const uint32_t reg = PciFunction::decode(io, addr, off);
	// A native window of a channel in compatibility mode decodes nothing.
	if (reg >= 0x10 && reg < 0x20 && compat((reg - 0x10) / 8))
		return 0;
	return reg;
}

void
PciIde::update_irq()
{
	bool level = false;
	for (unsigned c = 0; c < channels(); c++) {
		const Channel &ch = ch_[c];
		if (!compat(c) && ch.pending[ch.sel] && !(ch.ctl & kNien))
			level = true;
	}
	if (level != line_) {
		line_ = level;
		host_.set_pin_level(*this, level);
	}
}

void
PciIde::drive_intr(unsigned c, unsigned d)
{
	Channel &ch = ch_[c];
	ch.pending[d] = true;
	ch.bm_status |= BMS_INTR;
	if (pdcsata())
		pdc_intr_ |= 1u << (c + 1);
	if (conf_.vendor == 0x1095 && conf_.product >= 0x0640 && conf_.product <= 0x0649) {
		if (c == 0)
			cfg_[0x50] |= 0x04;
		else
			cfg_[0x57] |= 0x10;
	}
	interrupts++;
	update_irq();
}

bool
PciIde::cmd_read(unsigned c, uint32_t off, uint32_t width, uint32_t *val)
{
	Channel &ch = ch_[c];
	AtaDisk *d = ch.disk[ch.sel].get();
	if (off == 0 && (width == 2 || width == 4)) {
		if (d == nullptr) {
			*val = width == 2 ? 0xffff : 0xffffffff;
			return true;
		}
		uint32_t v = d->read_data();
		if (width == 4)
			v |= (uint32_t)d->read_data() << 16;
		*val = v;
		return true;
	}
	if (width != 1 || off > 7)
		return false;
	if (off == 6) {
		*val = ch.dev;
		return true;
	}
	if (d == nullptr) {
		*val = 0xff;	// nobody drives the bus
		return true;
	}
	static const AtaDisk::Reg regs[] = {AtaDisk::Data, AtaDisk::Error, AtaDisk::Count,
	    AtaDisk::LbaLo, AtaDisk::LbaMid, AtaDisk::LbaHi, AtaDisk::Device, AtaDisk::Status};
	*val = d->read_reg(regs[off]);
	if (off == 7) {
		ch.pending[ch.sel] = false;
		update_irq();
	}
	return true;
}

bool
PciIde::cmd_write(unsigned c, uint32_t off, uint32_t width, uint32_t val)
{
	Channel &ch = ch_[c];
	if (off == 0 && (width == 2 || width == 4)) {
		AtaDisk *d = ch.disk[ch.sel].get();
		if (d != nullptr) {
			d->write_data((uint16_t)val);
			if (width == 4)
				d->write_data((uint16_t)(val >> 16));
		}
		return true;
	}
	if (width != 1 || off > 7 || off == 0)
		return false;
	const uint8_t v = (uint8_t)val;
	static const AtaDisk::Reg regs[] = {AtaDisk::Data, AtaDisk::Error, AtaDisk::Count,
	    AtaDisk::LbaLo, AtaDisk::LbaMid, AtaDisk::LbaHi, AtaDisk::Device};
	switch (off) {
	case 2:
		ch.count_hob = ch.count;
		ch.count = v;
		break;
	case 3: case 4: case 5:
		ch.lba_hob[off - 3] = ch.lba[off - 3];
		ch.lba[off - 3] = v;
		break;
	case 6:
		ch.dev = v;
		ch.sel = (v >> 4) & 1;
		update_irq();
		break;
	case 7: {
		AtaDisk *d = ch.disk[ch.sel].get();
		if (d == nullptr)
			return true;
		ch.pending[ch.sel] = false;
		update_irq();
		if (is_dma_cmd(v) && !(d->status & 0x88)) {
			dma_command(c, v);
			return true;
		}
		d->write_reg(AtaDisk::Status, v);
		return true;
	}
	default:
		break;
	}
	// Both devices latch the task file; only the selected one runs commands.
	for (auto &d : ch.disk)
		if (d != nullptr)
			d->write_reg(regs[off], v);
	return true;
}

bool
PciIde::ctl_read(unsigned c, uint32_t *val)
{
	Channel &ch = ch_[c];
	AtaDisk *d = ch.disk[ch.sel].get();
	*val = d != nullptr ? d->read_reg(AtaDisk::Ctl) : 0xff;
	return true;
}

bool
PciIde::ctl_write(unsigned c, uint32_t val)
{
	Channel &ch = ch_[c];
	const uint8_t v = (uint8_t)val;
	if ((v & kSrst) && !(ch.ctl & kSrst)) {
		ch.gen++;
		ch.dma_cmd = false;
		ch.pending[0] = ch.pending[1] = false;
	}
	ch.ctl = v;
	for (auto &d : ch.disk)
		if (d != nullptr)
			d->write_reg(AtaDisk::Ctl, v);
	update_irq();
	return true;
}

void
PciIde::dma_command(unsigned c, uint8_t cmd)
{
	Channel &ch = ch_[c];
	AtaDisk *d = ch.disk[ch.sel].get();
	const bool ext = cmd == 0x25 || cmd == 0x35;
	uint64_t lba = ch.lba[0] | (uint32_t)ch.lba[1] << 8 | (uint32_t)ch.lba[2] << 16;
	uint32_t count;
	if (ext) {
		lba |= (uint64_t)ch.lba_hob[0] << 24 | (uint64_t)ch.lba_hob[1] << 32 |
		    (uint64_t)ch.lba_hob[2] << 40;
		count = ch.count | (uint32_t)ch.count_hob << 8;
		if (count == 0)
			count = 65536;
	} else {
		if (ch.dev & 0x40) {
			lba |= (uint64_t)(ch.dev & 0x0f) << 24;
		} else {
			const uint64_t cyl = ch.lba[1] | (uint32_t)ch.lba[2] << 8;
			lba = ch.lba[0] == 0 ? UINT64_MAX : (cyl * 16 + (ch.dev & 0x0f)) * 63 + ch.lba[0] - 1;
		}
		count = ch.count ? ch.count : 256;
	}
	if (!d->check_dma(cmd, lba, count, &ch.dma)) {
		// The device refuses at once: its status says why.
		const uint64_t g = ch.gen;
		const unsigned drive = ch.sel;
		m_.clock.schedule_in(d->cmd_ns, [this, c, g, drive] {
			if (ch_[c].gen == g)
				drive_intr(c, drive);
		});
		return;
	}
	ch.dma_cmd = true;
	ch.dma_drive = ch.sel;
	dma_try_start(c);
}

void
PciIde::dma_try_start(unsigned c)
{
	Channel &ch = ch_[c];
	if (!ch.dma_cmd || !(ch.bm_cmd & BMC_START))
		return;
	AtaDisk *d = ch.disk[ch.dma_drive].get();
	const uint64_t g = ch.gen;
	m_.clock.schedule_in(d->service_ns(ch.dma.count), [this, c, g] {
		if (ch_[c].gen == g)
			dma_run(c);
	});
}

// The transfer: the engine walks the table and moves the sectors; its
// status then says whether the table held them exactly.
void
PciIde::dma_run(unsigned c)
{
	Channel &ch = ch_[c];
	AtaDisk *d = ch.disk[ch.dma_drive].get();
	ch.dma_cmd = false;
	dma_runs[c]++;
	const size_t bytes = (size_t)ch.dma.count * AtaDisk::kSector;
	struct Seg {
		uint8_t *p;
		uint32_t len;
	};
	std::vector<Seg> segs;
	last_prds[c].clear();
	size_t table = 0;
	bool abort = false;
	if (dma_aborts[c] > 0) {
		dma_aborts[c]--;
		abort = true;
	}
	for (uint32_t i = 0; !abort && i < 8192; i++) {
		const uint8_t *e = host_.dma_ptr(*this, (uint64_t)ch.bm_prd + 8 * i, 8);
		if (e == nullptr) {
			abort = true;
			break;
		}
		uint32_t addr, cnt;
		std::memcpy(&addr, e, 4);
		std::memcpy(&cnt, e + 4, 4);
		last_prds[c].push_back({addr, cnt});
		const uint32_t len = (cnt & 0xffff) ? (cnt & 0xffff) : 0x10000;
		uint8_t *p = host_.dma_ptr(*this, addr & ~1u, len);
		if (p == nullptr) {
			abort = true;
			break;
		}
		segs.push_back({p, len});
		table += len;
		if ((cnt & 0x80000000u) || table >= bytes)
			break;
	}
	// The device moves data in the direction of its command; an engine
	// set the other way, a short table or a master abort stops it.
	const bool dev_to_mem = !ch.dma.write;
	if (dev_to_mem != ((ch.bm_cmd & BMC_READ) != 0) || table < bytes)
		abort = true;
	if (abort) {
		ch.bm_status = (uint8_t)((ch.bm_status & ~BMS_ACTIVE) | BMS_ERROR);
		d->status = 0x51;
		d->error = 0x04;
	} else {
		// Straight between the image and guest memory, in the table's
		// order, up to the transfer's length.
		std::vector<iovec> v;
		size_t at = 0;
		for (const Seg &s : segs) {
			if (at == bytes)
				break;
			const size_t n = s.len < bytes - at ? s.len : bytes - at;
			v.push_back({s.p, n});
			at += n;
		}
		d->transfer_dma(ch.dma, v.data(), v.size());
		dma_bytes[c] += bytes;
		// A table longer than the transfer leaves the engine active.
		if (table == bytes)
			ch.bm_status &= (uint8_t)~BMS_ACTIVE;
	}
	if (d->drop_intrq > 0) {
		d->drop_intrq--;
		return;
	}
	drive_intr(c, ch.dma_drive);
}

uint8_t
PciIde::bm_read_byte(uint32_t off)
{
	if (off >= 16) {
		if (promise() && off >= 0x1c && off < 0x20) {
			// The system control register: channel n's interrupt
			// line at bit 10 + 4n.
			uint32_t scr = bm_word(0x1c) & ~0x4400u;
			for (unsigned c = 0; c < 2; c++)
				if (ch_[c].pending[ch_[c].sel])
					scr |= 0x400u << (4 * c);
			if (off == 0x1c) {
				polls[0]++;
				polls[1]++;
			}
			return (uint8_t)(scr >> (8 * (off - 0x1c)));
		}
		return bm_extra_[off & 0x3f];
	}
	if (promise() && off % 8 == 3)
		// Index 0x0B's bit 2: a 40-wire cable.
		return bm_index_[off / 8] == 0x0b && (conf_.cable40 & (1u << (off / 8))) ? 0x04 : 0;
	return bm_chan_read(off / 8, off % 8);
}

uint8_t
PciIde::bm_chan_read(unsigned c, uint32_t off)
{
	const Channel &ch = ch_[c];
	if (off == BM_STATUS)
		polls[c]++;
	switch (off) {
	case BM_CMD:
		return ch.bm_cmd;
	case BM_STATUS:
		return ch.bm_status;
	case 4: case 5: case 6: case 7:
		return (uint8_t)(ch.bm_prd >> (8 * (off - 4)));
	default:
		return 0;
	}
}

void
PciIde::bm_write_byte(uint32_t off, uint8_t v)
{
	if (off >= 16) {
		bm_extra_[off & 0x3f] = v;
		return;
	}
	if (promise() && off % 8 == 1) {
		bm_index_[off / 8] = v;
		return;
	}
	bm_chan_write(off / 8, off % 8, v);
}

void
PciIde::bm_chan_write(unsigned c, uint32_t off, uint8_t v)
{
	Channel &ch = ch_[c];
	switch (off) {
	case BM_CMD: {
		const uint8_t old = ch.bm_cmd;
		ch.bm_cmd = v & (BMC_START | BMC_READ);
		if ((v & BMC_START) && !(old & BMC_START)) {
			ch.bm_status |= BMS_ACTIVE;
			dma_try_start(c);
		} else if (!(v & BMC_START) && (old & BMC_START)) {
			ch.bm_status &= (uint8_t)~BMS_ACTIVE;
			if (ch.dma_cmd)
				ch.gen++;
		}
		return;
	}
	case BM_STATUS:
		ch.bm_status = (uint8_t)((ch.bm_status & ~(v & (BMS_ERROR | BMS_INTR)) &
		    ~(BMS_DRV0 | BMS_DRV1)) | (v & (BMS_DRV0 | BMS_DRV1)));
		return;
	case 4: case 5: case 6: case 7: {
		const unsigned sh = 8 * (off - 4);
		ch.bm_prd = (ch.bm_prd & ~(0xffu << sh)) | (uint32_t)v << sh;
		ch.bm_prd &= ~3u;
		return;
	}
	default:
		return;
	}
}

bool
PciIde::mem_read(uint32_t reg, uint64_t off, uint32_t width, uint32_t *val)
{
	if (reg == kCompatCmd || reg == kCompatCmd + 1)
		return cmd_read(reg - kCompatCmd, (uint32_t)off, width, val);
	if (reg == kCompatCtl || reg == kCompatCtl + 1)
		return ctl_read(reg - kCompatCtl, val);
	if (reg == 0x10 && dpa())
		return dpa_read(off, width, val);
	if (pdcsata()) {
		if (reg == 0x1c)
			return pdc_read(off, width, val);
		return false;
	}
	if (sii3114())
		return reg == 0x24 && sii3114_read(off, width, val);
	switch (reg) {
	case 0x10: case 0x18:
		return cmd_read((reg - 0x10) / 8, (uint32_t)off, width, val);
	case 0x14: case 0x1c:
		if (off == 2 && width == 1)
			return ctl_read((reg - 0x14) / 8, val);
		*val = 0xff;
		return width == 1;
	case 0x24:
		return (cfg_[0x8a] & 0x01) && sii_ba5_read(off, width, val);
	case 0x20: {
		if (width != 1 && width != 2 && width != 4)
			return false;
		if (off + width > bm_size_)
			return false;
		uint32_t v = 0;
		for (uint32_t i = 0; i < width; i++)
			v |= (uint32_t)bm_read_byte((uint32_t)off + i) << (8 * i);
		*val = v;
		return true;
	}
	default:
		return false;
	}
}

bool
PciIde::mem_write(uint32_t reg, uint64_t off, uint32_t width, uint32_t val)
{
	if (reg == kCompatCmd || reg == kCompatCmd + 1)
		return cmd_write(reg - kCompatCmd, (uint32_t)off, width, val);
	if (reg == kCompatCtl || reg == kCompatCtl + 1)
		return width == 1 && ctl_write(reg - kCompatCtl, val);
	if (reg == 0x10 && dpa())
		return dpa_write(off, width, val);
	if (pdcsata()) {
		if (reg == 0x1c)
			return pdc_write(off, width, val);
		return false;
	}
	if (sii3114())
		return reg == 0x24 && sii3114_write(off, width, val);
	switch (reg) {
	case 0x10: case 0x18:
		return cmd_write((reg - 0x10) / 8, (uint32_t)off, width, val);
	case 0x14: case 0x1c:
		if (width != 1)
			return false;
		if (off == 2)
			return ctl_write((reg - 0x14) / 8, val);
		return true;
	case 0x24:
		return (cfg_[0x8a] & 0x01) && sii_ba5_write(off, width, val);
	case 0x20:
		if ((width != 1 && width != 2 && width != 4) || off + width > bm_size_)
			return false;
		for (uint32_t i = 0; i < width; i++)
			bm_write_byte((uint32_t)off + i, (uint8_t)(val >> (8 * i)));
		return true;
	default:
		return false;
	}
}

uint32_t
PciIde::port_sstatus(unsigned c) const
{
	if (sstatus[c] != UINT32_MAX)
		return sstatus[c];
	return ch_[c].disk[0] != nullptr ? 0x113 : 0;
}

// A port window of the 31244: which task-file register (in the channel's
// own 0-7 numbering) an offset holds, its widths, and the rest by hand.
namespace {

struct DpaReg {
	uint32_t off;
	uint8_t reg;		// 0-7; 8: the command register, written only
	uint8_t widths;		// bit w: an access of w bytes
	bool read, write;
};

constexpr DpaReg kDpaRegs[] = {
	{0x00, 0, 0x14, true, true},	// data
	{0x04, 1, 0x02, true, true},	// error / features
	{0x06, 1, 0x06, false, true},	// features (both bytes when wide)
	{0x08, 2, 0x06, true, true},	// count
	{0x0c, 3, 0x06, true, true},	// LBA low
	{0x10, 4, 0x06, true, true},	// LBA mid
	{0x14, 5, 0x06, true, true},	// LBA high
	{0x18, 6, 0x02, true, true},	// device
	{0x1c, 7, 0x02, true, false},	// status
	{0x1d, 7, 0x02, false, true},	// command
};

const DpaReg *
dpa_reg(uint32_t off, uint32_t width, bool write)
{
	for (const DpaReg &r : kDpaRegs)
		if (r.off == off && (r.widths & (1u << width)) && (write ? r.write : r.read))
			return &r;
	return nullptr;
}

} // namespace

// An access of width bytes at a channel's bus-master block, inside it.
bool
PciIde::bm_chan_read_n(unsigned c, uint32_t at, uint32_t width, uint32_t *val)
{
	if (at + width > 8)
		return false;
	uint32_t v = 0;
	for (uint32_t i = 0; i < width; i++)
		v |= (uint32_t)bm_chan_read(c, at + i) << (8 * i);
	*val = v;
	return true;
}

bool
PciIde::bm_chan_write_n(unsigned c, uint32_t at, uint32_t width, uint32_t val)
{
	if (at + width > 8)
		return false;
	for (uint32_t i = 0; i < width; i++)
		bm_chan_write(c, at + i, (uint8_t)(val >> (8 * i)));
	return true;
}

bool
PciIde::dpa_read(uint64_t off, uint32_t width, uint32_t *val)
{
	if (off == 0x340 && width == 4) {
		*val = conf_.ssc ? 0x00010000 : 0;
		return true;
	}
	if (off < 0x200 || off >= 0xa00)
		return false;
	const unsigned c = (unsigned)(off / 0x200 - 1);
	const uint32_t o = (uint32_t)(off % 0x200);
	if (o >= 0x70 && o < 0x78)
		return bm_chan_read_n(c, o - 0x70, width, val);
	if (width == 4 && (o == 0x100 || o == 0x104 || o == 0x108)) {
		*val = o == 0x100 ? port_sstatus(c) : o == 0x108 ? scontrol[c] : 0;
		return true;
	}
	if (o == 0x29 && width == 1)
		return ctl_read(c, val);
	const DpaReg *r = dpa_reg(o, width, false);
	if (r == nullptr)
		return false;
	return cmd_read(c, r->reg, r->reg == 0 ? width : 1, val);
}

bool
PciIde::dpa_write(uint64_t off, uint32_t width, uint32_t val)
{
	if (off < 0x200 || off >= 0xa00)
		return false;
	const unsigned c = (unsigned)(off / 0x200 - 1);
	const uint32_t o = (uint32_t)(off % 0x200);
	if (o >= 0x70 && o < 0x78)
		return bm_chan_write_n(c, o - 0x70, width, val);
	if (width == 4 && (o == 0x104 || o == 0x108)) {
		if (o == 0x108)
			scontrol[c] = val;
		return true;
	}
	if (o == 0x29 && width == 1)
		return ctl_write(c, val);
	const DpaReg *r = dpa_reg(o, width, true);
	if (r == nullptr)
		return false;
	if (r->reg == 0)
		return cmd_write(c, 0, width, val);
	// A two-byte write gives the previous (high-order) byte first, as two
	// byte writes would.
	if (width == 2 && !cmd_write(c, r->reg, 1, val >> 8 & 0xff))
		return false;
	return cmd_write(c, r->reg, 1, val & 0xff);
}

// Which port's part of BA5 an offset falls in, and where in that part.
namespace {

struct SiiPlace {
	unsigned port;
	enum { Bm, Task, Ctl, Sstatus, Word } what;
	uint32_t at;		// offset within the block
};

SiiPlace
sii3114_place(uint64_t off)
{
	const unsigned row = (unsigned)(off >> 9 & 1);
	const uint32_t o = (uint32_t)(off & 0x1ff);
	if (o < 0x10)
		return {row * 2 + o / 8, SiiPlace::Bm, o % 8};
	if ((o >= 0x80 && o < 0x88) || (o >= 0xc0 && o < 0xc8))
		return {row * 2 + (o - 0x80) / 0x40, SiiPlace::Task, o & 7};
	if ((o == 0x8a || o == 0xca))
		return {row * 2 + (o - 0x80) / 0x40, SiiPlace::Ctl, 0};
	if (o == 0x104 || o == 0x184)
		return {row * 2 + (o - 0x100) / 0x80, SiiPlace::Sstatus, 0};
	return {0, SiiPlace::Word, 0};
}

} // namespace

bool
PciIde::sii3114_read(uint64_t off, uint32_t width, uint32_t *val)
{
	if (off + width > sizeof(ba5_))
		return false;
	const SiiPlace p = sii3114_place(off);
	switch (p.what) {
	case SiiPlace::Bm:
		return bm_chan_read_n(p.port, p.at, width, val);
	case SiiPlace::Task:
		if (p.at != 0 && width != 1)
			return false;
		return cmd_read(p.port, p.at, width, val);
	case SiiPlace::Ctl:
		return width == 1 && ctl_read(p.port, val);
	case SiiPlace::Sstatus:
		if (width != 4)
			return false;
		*val = port_sstatus(p.port);
		return true;
	default:
		if (width != 4)
			return false;
		*val = ba5_word((uint32_t)off);
		return true;
	}
}

bool
PciIde::sii3114_write(uint64_t off, uint32_t width, uint32_t val)
{
	if (off + width > sizeof(ba5_))
		return false;
	const SiiPlace p = sii3114_place(off);
	switch (p.what) {
	case SiiPlace::Bm:
		return bm_chan_write_n(p.port, p.at, width, val);
	case SiiPlace::Task:
		if (p.at == 0 ? width == 1 : width != 1)
			return false;
		return cmd_write(p.port, p.at, width, val);
	case SiiPlace::Ctl:
		return width == 1 && ctl_write(p.port, val);
	case SiiPlace::Sstatus:
		return width == 4;
	default:
		if (width != 4)
			return false;
		std::memcpy(ba5_ + off, &val, 4);
		return true;
	}
}

bool
PciIde::sii_ba5_read(uint64_t off, uint32_t width, uint32_t *val)
{
	if (width != 4 || off + 4 > 512 || off % 4)
		return false;
	if (off == 0x104 || off == 0x184) {
		*val = port_sstatus((unsigned)(off >> 7 & 1));
		return true;
	}
	*val = ba5_word((uint32_t)off);
	return true;
}

bool
PciIde::sii_ba5_write(uint64_t off, uint32_t width, uint32_t val)
{
	if (width != 4 || off + 4 > 512 || off % 4)
		return false;
	std::memcpy(ba5_ + off, &val, 4);
	return true;
}

unsigned
PciIde::pdc_channels() const
{
	switch (conf_.product) {
	case 0x3318: case 0x3319: case 0x3515: case 0x3519: case 0x3577: case 0x3d17: case 0x3d18:
		return 4;
	case 0x3371: case 0x3372: case 0x3373: case 0x3375: case 0x3376: case 0x3377:
	case 0x3570: case 0x3571: case 0x3574: case 0x3d73: case 0x3d75:
		return 3;
	default:
		return 2;	// no extra parallel ports in 0x48
	}
}

bool
PciIde::pdc_sata(unsigned c) const
{
	const unsigned n = pdc_channels();
	return conf_.product >> 8 != 0x66 && (n == 4 || c < 2);
}

bool
PciIde::pdc_read(uint64_t off, uint32_t width, uint32_t *val)
{
	if (off == 0x40 && width == 4) {
		*val = pdc_intr_;
		return true;
	}
	if (off == 0x48 && width == 4) {
		*val = 0;
		return true;
	}
	if (off >= 0x400 && off < 0x800 && width == 4) {
		const unsigned c = (unsigned)((off - 0x400) / 0x100);
		const uint32_t o = (uint32_t)(off % 0x100);
		if (c >= channels() || !pdc_sata(c) || o > 8 || o % 4)
			return false;
		*val = o == 0 ? port_sstatus(c) : o == 8 ? scontrol[c] : 0;
		return true;
	}
	if (off < 0x200 || off >= 0x200 + 0x80 * (uint64_t)channels())
		return false;
	const unsigned c = (unsigned)((off - 0x200) / 0x80);
	const uint32_t o = (uint32_t)((off - 0x200) % 0x80);
	if (o < 0x20 && o % 4 == 0)
		return cmd_read(c, o / 4, o == 0 ? width : 1, val) && (o == 0 || width == 1);
	if (o == 0x38 && width == 1)
		return ctl_read(c, val);
	if (width != 4)
		return false;
	switch (o) {
	case 0x44:
		*val = ch_[c].bm_prd;
		return true;
	case 0x48:
		*val = 0;	// no link or engine errors
		return true;
	case 0x60:
		*val = pdc_cmd_[c];
		return true;
	default:
		return false;
	}
}

bool
PciIde::pdc_write(uint64_t off, uint32_t width, uint32_t val)
{
	if (width == 4 && log_pdc_writes)
		pdc_writes.push_back({(uint32_t)off, val});
	if (width == 4 && off == 0x40) {
		pdc_intr_ &= ~(val & 0xffff);
		return true;
	}
	// Each channel's acknowledge word and the interrupt masks.
	if (width == 4 && ((off >= 0x04 && off <= 0x10 && off % 4 == 0) || off == 0x60 ||
	    off == 0x6c))
		return true;
	if (off >= 0x400 && off < 0x800 && width == 4) {
		const unsigned c = (unsigned)((off - 0x400) / 0x100);
		const uint32_t o = (uint32_t)(off % 0x100);
		if (c >= channels() || !pdc_sata(c) || o > 8 || o % 4)
			return false;
		if (o == 8)
			scontrol[c] = val;
		return true;
	}
	if (off < 0x200 || off >= 0x200 + 0x80 * (uint64_t)channels())
		return false;
	const unsigned c = (unsigned)((off - 0x200) / 0x80);
	const uint32_t o = (uint32_t)((off - 0x200) % 0x80);
	if (o < 0x20 && o % 4 == 0) {
		if (o != 0 && width != 1)
			return false;
		return cmd_write(c, o / 4, o == 0 ? width : 1, val);
	}
	if (o == 0x38 && width == 1)
		return ctl_write(c, val);
	if (width != 4)
		return false;
	switch (o) {
	case 0x44:
		ch_[c].bm_prd = val & ~3u;
		return true;
	case 0x60: {
		const uint32_t old = pdc_cmd_[c];
		pdc_cmd_[c] = val;
		// The reset bit stops the engine and forgets a waiting command.
		if ((val & 0x800) && !(old & 0x800)) {
			ch_[c].gen++;
			ch_[c].dma_cmd = false;
			ch_[c].bm_cmd = 0;
			ch_[c].bm_status = 0;
			return true;
		}
		// Bit 7 runs the engine, bit 6 from memory to the device.
		const uint8_t bm = (uint8_t)((val & 0x80 ? BMC_START : 0) | (val & 0x40 ? 0 : BMC_READ));
		bm_chan_write(c, BM_CMD, bm);
		return true;
	}
	default:
		return false;
	}
}

PciIde *
add_pciide(Machine &m, PciHost &host, PciBus &bus, unsigned dev, const PciIdeConfig &cfg)
{
	return bus.make<PciIde>(dev, 0, m, host, cfg);
}

// A chip by the name boards and benchmarks give it (cmd0649: a CMD
// PCI0649, both channels native, 80-wire cables; hpt370: a HighPoint
// HPT370, pdc20267: a Promise Ultra100, sii3112: a SiI3112 SATA chip,
// art31244: an Intel 31244 wired for direct port access with the
// cache-line size the firmware sets, art31244-nocls: the same with a
// cache-line register that reads 0 whatever is written, so that its ports
// run without DMA, pdc20318: a Promise PDC20318,
// sii3114: a four-port SiI3114, all but the CMD of the "other mass
// storage" class); SATA says whether its disks are one a port. False for
// a name it does not know.
bool
pciide_chip_config(const std::string &c, PciIdeConfig *cfg, bool *sata)
{
	*cfg = PciIdeConfig();
	cfg->vendor = 0x1095;
	cfg->product = 0x0649;
	cfg->revision = 0x02;
	cfg->interface = 0x8f;
	cfg->chip_regs = false;
	*sata = false;
	if (c == "hpt370") {
		cfg->vendor = 0x1103;
		cfg->product = 0x0004;
		cfg->revision = 0x03;
	} else if (c == "pdc20267") {
		cfg->vendor = 0x105a;
		cfg->product = 0x4d30;
		cfg->revision = 0x02;
	} else if (c == "sii3112") {
		cfg->product = 0x3112;
		*sata = true;
	} else if (c == "art31244" || c == "art31244-nocls") {
		cfg->vendor = 0x8086;
		cfg->product = 0x3200;
		cfg->cacheline = c == "art31244" ? 8 : 0;
		cfg->cacheline_ro = c != "art31244";
		*sata = true;
	} else if (c == "sii3114") {
		cfg->product = 0x3114;
		*sata = true;
	} else if (c == "pdc20318") {
		cfg->vendor = 0x105a;
		cfg->product = 0x3318;
		*sata = true;
	} else if (c != "cmd0649") {
		return false;
	}
	if (c != "cmd0649") {
		cfg->subclass = 0x80;
		cfg->interface = 0x00;
	}
	return true;
}

} // namespace sim::pci
