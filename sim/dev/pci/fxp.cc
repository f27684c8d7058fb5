/*
 * Models the adapter as a register block that starts two engines working on linked blocks in host
 * memory. A command byte written through mem_write reaches command(), which starts or resumes the
 * command unit and arms the receive unit. cu_run() executes blocks one after another until one
 * ends or suspends the list, all within the register write, and transmit blocks leave through tx.
 * Frames from the wire enter at arrive(), which needs an armed receive unit and is governed by the
 * bytes a configure block stored in config. Both engines gather causes in statack_, from which
 * update_irq() sets the pin.
 */
#include "sim/dev/pci/fxp.h"
#include "sim/dev/pci/inet_sum.h"

#include <algorithm>
#include <cstring>

namespace sim::pci {

namespace {

constexpr uint16_t EE_SK = 0x01, EE_CS = 0x02, EE_DI = 0x04, EE_DO = 0x08;
constexpr uint16_t CB_C = 0x8000, CB_OK = 0x2000;
constexpr uint16_t CMD_I = 0x2000, CMD_S = 0x4000, CMD_EL = 0x8000;
constexpr uint8_t CX = 0x80, FR = 0x40, CNA = 0x20, RNR = 0x10, SWI = 0x04;
constexpr uint8_t CUS_IDLE = 0x00, CUS_SUSPENDED = 0x40;
constexpr uint8_t RUS_IDLE = 0x00, RUS_SUSPENDED = 0x04, RUS_NORES = 0x08, RUS_READY = 0x10;
constexpr size_t MIN_FRAME = 60, MAX_FRAME = 1518;
// A list that never suspends or ends is cut after this many blocks.
constexpr int MAX_BLOCKS = 4096;

uint16_t
rd16(const uint8_t *p)
{
	return (uint16_t)(p[0] | p[1] << 8);
}

uint32_t
rd32(const uint8_t *p)
{
	return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

void
wr16(uint8_t *p, uint16_t v)
{
	p[0] = (uint8_t)v;
	p[1] = (uint8_t)(v >> 8);
}

void
wr32(uint8_t *p, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		p[i] = (uint8_t)(v >> 8 * i);
}

} // namespace

// Advances one bit per rising clock, provided chip select was already high on the previous call.
// Dropping chip select abandons a command in progress but keeps the write enable. The first 1
// clocked in while idle is the start bit.
bool
FxpEeprom::lines(bool cs, bool sk, bool di)
{
	if (!cs) {
		st_ = St::Idle;
		cs_ = sk_ = false;
		dout_ = true;	// high impedance reads as 1; a write is done by now
		return dout_;
	}
	const bool rising = cs_ && !sk_ && sk;
	cs_ = cs;
	sk_ = sk;
	if (!rising)
		return dout_;
	switch (st_) {
	case St::Idle:
		if (di) {
			st_ = St::Cmd;
			shift_ = 0;
			nbits_ = 0;
		}
		break;
	case St::Cmd:
		shift_ = shift_ << 1 | (di ? 1 : 0);
		nbits_++;
		if (nbits_ < 2 + addr_bits)
			break;
		{
			// Two opcode bits come before the address: with 6 address bits, 10 000011 shifts in as
			// 0x83, which is opcode 2, a read, of word 3.
			const unsigned op = shift_ >> addr_bits;
			addr_ = shift_ & ((1u << addr_bits) - 1);
			if (op == 2) {		// READ
				st_ = St::Out;
				outbit_ = 16;
				dout_ = false;	// the dummy 0 after the last address bit
			} else if (op == 1) {	// WRITE
				st_ = St::Data;
				shift_ = 0;
				nbits_ = 0;
			} else if (op == 0) {
				// Opcode 0 has no word address; its top two address bits choose instead: 11
				// enables writes and 00 disables them.
				const unsigned top = addr_ >> (addr_bits - 2);
				if (top == 3)
					wen_ = true;
				else if (top == 0)
					wen_ = false;
				st_ = St::Idle;
			} else {
				st_ = St::Idle;
			}
		}
		break;
	case St::Data:
		shift_ = shift_ << 1 | (di ? 1 : 0);
		if (++nbits_ == 16) {
			// Without a preceding write enable the data bits are still taken, but the word is left
			// as it was.
			if (wen_) {
				words[addr_] = (uint16_t)shift_;
				writes++;
			}
			st_ = St::Idle;
		}
		break;
	case St::Out:
		// Clocking on past 16 bits continues with the next word, wrapping at the end, so a whole
		// part can be read with one command.
		if (outbit_ == 0) {
			addr_ = (addr_ + 1) & ((1u << addr_bits) - 1);
			outbit_ = 16;
		}
		outbit_--;
		dout_ = (words[addr_] >> outbit_) & 1;
		break;
	}
	return dout_;
}

void
FxpEeprom::replace(unsigned bits)
{
	addr_bits = bits;
	words.assign(1u << bits, 0xffff);
	st_ = St::Idle;
	cs_ = sk_ = wen_ = false;
	dout_ = true;
}

uint16_t
FxpEeprom::sum() const
{
	uint16_t s = 0;
	for (uint16_t w : words)
		s = (uint16_t)(s + w);
	return s;
}

void
FxpEeprom::seal()
{
	words.back() = 0;
	// Chooses the last word so that all words add up to 0xBABA modulo 0x10000; it is zeroed first
	// to stay out of its own sum. If the others add up to 0x1234, it becomes 0xA886.
	words.back() = (uint16_t)(0xBABA - sum());
}

Fxp::Fxp(PciHost &host, const uint8_t mac[6], uint16_t product, uint8_t revision,
    unsigned eeprom_bits)
    : PciFunction(0x8086, product, 0x02000000u | revision), eeprom(eeprom_bits), host_(host)
{
	add_bar(0x10, BarKind::Mem32, 4096);
	add_bar(0x14, BarKind::Io, WINDOW);
	set_pin(1);
	set_masks(0x3c, 0xff);
	set_masks(0x0c, 0x0000ffff);
	add_pm(true, true);
	// Here the earlier address byte is the low one: an address starting 00:11 is stored as 0x1100.
	for (int i = 0; i < 3; i++)
		eeprom.words[i] = (uint16_t)(mac[2 * i] | mac[2 * i + 1] << 8);
	// Word 3: no receiver lock-up workaround needed; word 6: an i82555
	// (type 7) at PHY address 1.
	eeprom.words[3] = 0x0003;
	eeprom.words[6] = 0x0701;
	for (size_t i = 7; i + 1 < eeprom.words.size(); i++)
		if (i != 3 && i != 6)
			eeprom.words[i] = 0;
	eeprom.seal();
	reset(false);
}

// A selective reset merely idles the two units. Base addresses, configuration, pending causes and
// the PHY registers survive it and are cleared or reloaded by a full reset.
void
Fxp::reset(bool selective)
{
	cus_ = CUS_IDLE;
	rus_ = RUS_IDLE;
	if (selective)
		return;
	statack_ = 0;
	intrcntl_ = 0;
	general_ = cu_base_ = ru_base_ = dump_addr_ = 0;
	config.fill(0);
	// The PHY: 100 Mb/s full duplex, link up, autonegotiation done.
	std::fill(std::begin(phy_regs), std::end(phy_regs), 0);
	phy_regs[0] = 0x3100;
	phy_regs[1] = 0x782d;
	phy_regs[2] = 0x02a8;
	phy_regs[3] = 0x0154;
	phy_regs[4] = 0x01e1;
	phy_regs[5] = 0x45e1;
	phy_regs[0x10] = 0x0003;
	update_irq();
}

void
Fxp::update_irq()
{
	host_.set_pin_level(*this, statack_ != 0 && !(intrcntl_ & 1));
}

void
Fxp::raise(uint8_t cause)
{
	statack_ |= cause;
	update_irq();
}

bool
Fxp::mem_read(uint32_t reg, uint64_t off, uint32_t width, uint32_t *val)
{
	(void)reg;
	if (off + width > WINDOW)
		return false;
	// Builds an image of the whole window and copies the requested bytes out of it, so accesses of
	// differing widths see the same registers. Offsets not filled in here read as 0.
	uint8_t r[WINDOW] = {};
	r[SCB_STATUS] = (uint8_t)(cus_ | rus_);
	r[SCB_STATACK] = statack_;
	r[SCB_COMMAND] = 0;	// every command is taken at once
	r[SCB_INTRCNTL] = intrcntl_;
	wr32(r + SCB_GENERAL, general_);
	wr16(r + EECONTROL, (uint16_t)((eectl_ & ~EE_DO) | (eeprom.dout() ? EE_DO : 0)));
	wr32(r + MDICONTROL, mdictl_);
	uint32_t v = 0;
	memcpy(&v, r + off, width);
	*val = v;
	return true;
}

bool
Fxp::mem_write(uint32_t reg, uint64_t off, uint32_t width, uint32_t val)
{
	(void)reg;
	if (off + width > WINDOW)
		return false;
	// Goes byte by byte because one wide write can cover several of these registers at once.
	for (uint32_t i = 0; i < width; i++) {
		const uint32_t at = (uint32_t)off + i;
		const uint8_t b = (uint8_t)(val >> 8 * i);
		if (at == SCB_STATACK) {
			statack_ &= (uint8_t)~b;
			update_irq();
		} else if (at == SCB_INTRCNTL) {
			// Bit 1 requests a software interrupt and is not stored, so it reads back as 0; bit 0
			// stays and masks the pin.
			intrcntl_ = (uint8_t)(b & ~0x02);
			if (b & 0x02)
				statack_ |= SWI;
			update_irq();
		} else if (at >= SCB_GENERAL && at < SCB_GENERAL + 4) {
			const unsigned sh = 8 * (at - SCB_GENERAL);
			general_ = (general_ & ~(0xffu << sh)) | (uint32_t)b << sh;
		}
	}
	// Runs after the byte loop, so acknowledgements and mask bits carried by the same write are
	// already in force when the command raises new causes.
	if (off <= SCB_COMMAND && SCB_COMMAND < off + width)
		command((uint8_t)(val >> 8 * (SCB_COMMAND - off)));
	if (off == PORT && width == 4) {
		if ((val & 0xf) == 0)
			reset(false);
		else if ((val & 0xf) == 2)
			reset(true);
	}
	if (off == EECONTROL && width >= 2) {
		eectl_ = (uint16_t)val;
		eeprom.lines(eectl_ & EE_CS, eectl_ & EE_SK, eectl_ & EE_DI);
	}
	if (off == MDICONTROL && width == 4)
		mdi(val);
	return true;
}

void
Fxp::mdi(uint32_t v)
{
	// For example 0x08210000 is operation 2, a read, of register 1 at PHY 1; mdictl_ becomes
	// 0x1821782d after a full reset, with bit 28 reporting the transfer as done.
	const unsigned op = v >> 26 & 3, phy = v >> 21 & 31, r = v >> 16 & 31;
	uint16_t data = (uint16_t)v;
	if (phy == 1) {
		if (op == 1) {
			if (r == 0) {
				// Reset and renegotiation finish at once.
				data &= (uint16_t)~0x8200;
				phy_regs[0] = data;
			} else if (r != 1 && r != 2 && r != 3) {
				phy_regs[r] = data;
			}
		} else if (op == 2) {
			data = phy_regs[r];
		}
	} else if (op == 2) {
		// With no PHY at the address, a read returns all ones.
		data = 0xffff;
	}
	mdictl_ = (v & 0xffff0000u) | data | 0x10000000u;
}

void
Fxp::command(uint8_t cmd)
{
	// One byte carries two commands: the low three bits for the receive unit, handled first, and
	// the high nibble for the command unit.
	switch (cmd & 0x07) {
	case 0x01:
		rfa_ = ru_base_ + general_;
		rus_ = RUS_READY;
		break;
	case 0x04:
		rus_ = RUS_IDLE;
		break;
	case 0x06:
		ru_base_ = general_;
		break;
	default:
		break;
	}
	switch (cmd & 0xf0) {
	case 0x10:
		cu_run(cu_base_ + general_);
		break;
	case 0x20:
		if (cus_ == CUS_SUSPENDED) {
			// The link is read from the suspended block now rather than saved at suspend time, so
			// blocks the driver has chained on since are found. A resume in any other state does
			// nothing.
			const uint8_t *cb = dma(cu_at_, 8);
			if (cb)
				cu_run(cu_base_ + rd32(cb + 4));
		}
		break;
	case 0x40:
		dump_addr_ = general_;
		break;
	case 0x60:
		cu_base_ = general_;
		break;
	case 0x50:
	case 0x70:
		dump_stats(true);
		break;
	default:
		break;
	}
}

void
Fxp::dump_stats(bool reset_counts)
{
	uint8_t *d = dma(dump_addr_, 88);
	if (!d)
		return;
	// Clears the 21 counter dwords and fills the three that are kept. The dword at 84, why 88
	// bytes are needed, is written last as the completion mark.
	memset(d, 0, 84);
	wr32(d + 0, st_tx_good_);
	wr32(d + 36, st_rx_good_);
	wr32(d + 48, st_rx_rnr_);
	wr32(d + 84, 0xA007);
	if (reset_counts)
		st_tx_good_ = st_rx_good_ = st_rx_rnr_ = 0;
}

void
Fxp::cu_run(uint32_t addr)
{
	for (int n = 0; n < MAX_BLOCKS; n++) {
		uint8_t *cb = dma(addr, 8);
		if (!cb) {
			cus_ = CUS_IDLE;
			raise(CNA);
			return;
		}
		// Command and link are read before the block executes; its status word is written only
		// afterwards.
		const uint16_t cmd = rd16(cb + 2);
		const uint32_t link = rd32(cb + 4);
		const bool ok = cu_exec(addr, cmd);
		// Executing a block can call out through tx, so the block is looked up again instead of
		// keeping the old pointer across the call.
		cb = dma(addr, 8);
		if (!cb)
			return;
		wr16(cb, (uint16_t)(CB_C | (ok ? CB_OK : 0)));
		if (cmd & CMD_I)
			statack_ |= CX;
		// The end-of-list bit is tested first and wins over suspend when both are set; the unit
		// then cannot be resumed and needs a new start.
		if (cmd & CMD_EL) {
			cus_ = CUS_IDLE;
			raise(CNA);
			return;
		}
		if (cmd & CMD_S) {
			cus_ = CUS_SUSPENDED;
			cu_at_ = addr;
			raise(CNA);
			return;
		}
		// Links are offsets from cu_base_, not bus addresses, unless the driver loaded a base of
		// 0.
		addr = cu_base_ + link;
	}
	cus_ = CUS_IDLE;
	raise(CNA);
}

// Returns false when the block's data cannot be reached, and cu_run() then completes the block
// without its OK bit.
bool
Fxp::cu_exec(uint32_t addr, uint16_t cmd)
{
	const unsigned op = cmd & 7;
	switch (op) {
	case 0:
		return true;
	case 1:
		if (cmd & 0x8) {	// the IP control block's transmit
			transmit(addr, cmd);
			return true;
		}
		if (const uint8_t *p = dma(addr + 8, 6)) {
			memcpy(ia, p, 6);
			return true;
		}
		return false;
	case 2:
		if (const uint8_t *p = dma(addr + 8, 32)) {
			// The block's first byte gives its length, held between 8 and 32: 0x16 copies 22
			// bytes, and 0 still copies 8. Bytes past the length keep their earlier values.
			const unsigned n = std::clamp<unsigned>(p[0] & 0x3f, 8, 32);
			memcpy(config.data(), p, n);
			configures++;
			return true;
		}
		return false;
	case 3: {
		const uint8_t *p = dma(addr + 8, 2);
		if (!p)
			return false;
		const unsigned cnt = rd16(p) & 0x3fff;
		const uint8_t *a = dma(addr + 10, cnt);
		if (!a && cnt)
			return false;
		mcast.clear();
		// The count is in bytes, six per address, so 14 yields two entries and ignores the rest. A
		// count of 0 leaves the list empty.
		for (unsigned i = 0; i + 6 <= cnt; i += 6) {
			std::array<uint8_t, 6> e;
			memcpy(e.data(), a + i, 6);
			mcast.push_back(e);
		}
		return true;
	}
	case 4:
		transmit(addr, cmd);
		return true;
	case 5:
		if (const uint8_t *p = dma(addr + 8, 4 * 192)) {
			ucode.assign(192, 0);
			for (unsigned i = 0; i < 192; i++)
				ucode[i] = rd32(p + 4 * i);
			ucode_loads++;
			return true;
		}
		return false;
	default:
		return true;
	}
}

void
Fxp::transmit(uint32_t addr, uint16_t cmd)
{
	const uint8_t *cb = dma(addr, 16);
	if (!cb)
		return;
	std::vector<uint8_t> frame;
	last_tbds.clear();
	const uint32_t tbd_array = rd32(cb + 8);
	const uint16_t count = rd16(cb + 12) & 0x3fff;
	const unsigned ntbd = cb[15];
	// An array address of all ones also means there are no fragment descriptors, even with the
	// flexible bit 0x8 set.
	if (!(cmd & 0x8) || tbd_array == 0xffffffffu) {
		// Simplified: the data follows the block.
		if (const uint8_t *d = dma(addr + 16, count))
			frame.assign(d, d + count);
	} else {
		if (count) {
			if (const uint8_t *d = dma(addr + 16, count))
				frame.assign(d, d + count);
		}
		const uint8_t *t = dma(tbd_array, 8 * ntbd);
		for (unsigned i = 0; t && i < ntbd; i++) {
			const uint32_t a = rd32(t + 8 * i), len = rd32(t + 8 * i + 4) & 0x7fff;
			last_tbds.push_back(len);
			const uint8_t *d = len ? dma(a, len) : nullptr;
			if (len && !d)
				return;
			if (frame.size() + len > MAX_FRAME)
				return;
			if (d)
				frame.insert(frame.end(), d, d + len);
		}
	}
	// Only opcode 1 with the flexible bit, 9 together, has the extra control bytes at offset 16.
	// Checksums are filled in before padding.
	if ((cmd & 0xf) == 9) {
		const uint8_t *ipcb = dma(addr + 16, 8);
		if (ipcb)
			inet_fill_checksums(frame, ipcb[2] & 0x10, ipcb[2] & 0x20);
	}
	// Short frames go out padded.
	if (frame.size() < MIN_FRAME && (config[18] & 0x02))
		frame.resize(MIN_FRAME, 0);
	sent++;
	st_tx_good_++;
	if (tx)
		tx(frame.data(), frame.size());
}

// Relies on config: bit 0 of byte 15 takes every frame of at least 14 bytes, and bit 3 of byte 21
// takes all multicast. Broadcast needs no setting.
bool
Fxp::accepts(const uint8_t *p, size_t n) const
{
	if (n < 14)
		return false;
	if (config[15] & 0x01)
		return true;
	static const uint8_t bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
	if (!memcmp(p, bcast, 6))
		return true;
	if (p[0] & 1) {
		if (config[21] & 0x08)
			return true;
		for (const auto &e : mcast)
			if (!memcmp(e.data(), p, 6))
				return true;
		return false;
	}
	return !memcmp(p, ia, 6);
}

void
Fxp::arrive(const uint8_t *p, size_t n)
{
	if (n > MAX_FRAME || !accepts(p, n)) {
		filtered++;
		return;
	}
	if (rus_ != RUS_READY) {
		missed++;
		st_rx_rnr_++;
		return;
	}
	uint8_t *rfd = dma(rfa_, 16);
	if (!rfd) {
		rus_ = RUS_IDLE;
		raise(RNR);
		return;
	}
	const uint16_t control = rd16(rfd + 2);
	const uint32_t link = rd32(rfd + 4);
	const uint16_t size = rd16(rfd + 14) & 0x3fff;
	const bool ext = (config[7] & 0x20) != 0;
	// The extended receive block has a 32-byte header, which moves the start of the data.
	const uint32_t hdr = ext ? 32 : 16;
	std::vector<uint8_t> f(p, p + n);
	if (f.size() < MIN_FRAME)
		f.resize(MIN_FRAME, 0);
	const bool csum = (config[9] & 0x01) != 0;
	if (csum) {
		// The 82559's sum over the IP packet's payload, big-endian.
		uint32_t s = 0;
		if (f.size() >= 34 && f[12] == 0x08 && f[13] == 0x00) {
			const size_t hl = (size_t)(f[14] & 0x0f) * 4;
			const size_t total = (size_t)(f[16] << 8 | f[17]);
			// Both lengths come from the packet, so they are checked before use. A 20-byte header
			// with a total of 60 sums the 40 bytes from offset 34; inconsistent lengths leave the
			// sum at 0.
			if (hl >= 20 && total >= hl && 14 + total <= f.size())
				s = inet_sum16(f.data() + 14 + hl, total - hl);
		}
		f.push_back((uint8_t)(s >> 8));
		f.push_back((uint8_t)s);
	}
	// The two checksum bytes count towards the length, so a 60-byte frame needs 62. In a smaller
	// buffer the frame is cut and its status lacks the OK bit.
	uint32_t len = (uint32_t)std::min<size_t>(f.size(), size);
	uint8_t *d = dma(rfa_ + hdr, len);
	if (!d && len) {
		rus_ = RUS_IDLE;
		raise(RNR);
		return;
	}
	memcpy(d, f.data(), len);
	rfd = dma(rfa_, 16);
	if (rx_force.on) {
		rx_force.on = false;
		wr16(rfd + 12, rx_force.count);
		wr16(rfd, (uint16_t)(CB_C | rx_force.status));
		if (uint8_t *x = ext ? dma(rfa_ + 16, 2) : nullptr) {
			x[0] = (uint8_t)(rx_force.vlan >> 8);	// network order
			x[1] = (uint8_t)rx_force.vlan;
		}
	} else {
		// The top two bits mark the count as valid: 60 bytes read as 0xc03c. The status with its
		// complete bit follows the count.
		wr16(rfd + 12, (uint16_t)(len | 0xc000));
		wr16(rfd, (uint16_t)(CB_C | (len == f.size() ? CB_OK : 0)));
	}
	received++;
	st_rx_good_++;
	statack_ |= FR;
	// The last block still receives this frame; later ones count as missed until the receive unit
	// is started again.
	if (control & CMD_EL) {
		rus_ = RUS_NORES;
		statack_ |= RNR;
	} else if (control & CMD_S) {
		rus_ = RUS_SUSPENDED;
	} else {
		rfa_ = ru_base_ + link;
	}
	update_irq();
}

} // namespace sim::pci
