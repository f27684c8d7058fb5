/*
 * This interprets the chip's SCRIPTS programs against a simulated SCSI bus. A write to DSP starts
 * the processor, and run steps through instructions until one raises an interrupt, waits for a
 * reselection or uses up the budget. The live connection is w_, whose next bus phase advance picks
 * from what the target still has to do; disconnected ones wait in parked_ until try_reselect
 * brings them back. Interrupt causes gather in dstat_, sist_ and intf_, and update_intr recomputes
 * the pin when they change. Instructions return true to let the processor go on and false to stop
 * it.
 */
#include "sim/dev/pci/siop.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/boards/boards.h"

namespace sim::pci {

namespace {

// Registers.
enum : uint32_t {
	SCNTL1 = 0x01, SCNTL3 = 0x03, SCID = 0x04, SXFER = 0x05, SDID = 0x06, SFBR = 0x08,
	SSID = 0x0a, DSTAT = 0x0c, SSTAT0 = 0x0d, SSTAT1 = 0x0e, DSA = 0x10, ISTAT = 0x14,
	CTEST2 = 0x1a, CTEST3 = 0x1b, TEMP = 0x1c, DBC = 0x24, DCMD = 0x27, DNAD = 0x28,
	DSP = 0x2c, DSPS = 0x30, DIEN = 0x39, DCNTL = 0x3b, SIEN0 = 0x40, SIEN1 = 0x41,
	SIST0 = 0x42, SIST1 = 0x43, STEST4 = 0x52, DFBC = 0xf0,
};
// DSTAT, SIST and ISTAT bits.
enum : uint8_t { D_IID = 0x01, D_SIR = 0x04, D_ABRT = 0x10, D_BF = 0x20, D_DFE = 0x80 };
enum : uint16_t { S_RST = 0x0002, S_UDC = 0x0004, S_MA = 0x0080, S_STO = 0x0400 };
enum : uint8_t { I_DIP = 0x01, I_SIP = 0x02, I_INTF = 0x04, I_CON = 0x08, I_SIGP = 0x20 };

// Instructions run before the processor lets the rest of the board go on.
constexpr unsigned kBudget = 4096;

} // namespace

Siop::Siop(Machine &m, PciHost *host, const SiopConfig &c)
    : PciFunction(0x1000, c.product, 0x01000000u | c.revision), cfg(c), ram(c.ram_size),
      m_(m), host_(host)
{
	add_bar(0x10, BarKind::Io, 256);
	add_bar(0x14, c.io_bar_at_14 ? BarKind::Io : BarKind::Mem32, 1024);
	if (c.ram_size != 0)
		add_bar(0x18, BarKind::Mem32, c.ram_size);
	set_pin(1);
	chip_reset();
	// siop-trace=1: every instruction on standard error, for
	// program faults seen on a booted board.
	if (board_option("siop-trace") != nullptr)
		trace = [this](uint32_t dsp, uint32_t w0, uint32_t w1, uint32_t dsa) {
			fprintf(stderr, "siop %08x: %08x %08x dsa %08x sfbr %02x scratcha %08x phase %d\n",
			    dsp, w0, w1, dsa, r_[SFBR], rd32(0x34), w_.on ? w_.phase : -1);
		};
}

uint32_t
Siop::rd32(uint32_t off) const
{
	// Registers are kept as bytes, lowest first, so the value does not depend on the host's byte
	// order.
	return (uint32_t)r_[off] | (uint32_t)r_[off + 1] << 8 | (uint32_t)r_[off + 2] << 16 |
	    (uint32_t)r_[off + 3] << 24;
}

void
Siop::wr32(uint32_t off, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		r_[off + i] = (uint8_t)(v >> (8 * i));
}

void
Siop::chip_reset()
{
	// On-chip RAM, the targets and the parked connections outlive a chip reset; a bus reset is
	// what clears parked_.
	r_.fill(0);
	r_[SCID] = cfg.scid;
	r_[STEST4] = (uint8_t)(cfg.bus_mode | 0x20);	// the PLL locked
	wr32(DSA, 0);
	dstat_ = 0;
	sist_ = 0;
	sigp_ = intf_ = carry_ = atn_ = ack_ = abort_ = sel_pending_ = false;
	run_ = Run::Stopped;
	drop_wire();
	update_intr();
}

void
Siop::update_intr()
{
	// A SCRIPTS interrupt reaches the pin whatever DIEN says, as do bus reset and selection
	// time-out whatever SIEN says. An on-the-fly interrupt has no mask here.
	const bool dip = (dstat_ & (r_[DIEN] | D_SIR)) != 0;
	const uint16_t sien = (uint16_t)(r_[SIEN0] | r_[SIEN1] << 8);
	const bool sip = (sist_ & (sien | S_RST | S_STO)) != 0;
	if (host_ != nullptr)
		host_->set_pin_level(*this, dip || sip || intf_);
}

void
Siop::dma_int(uint8_t bits)
{
	// Causes add up until the driver reads them, and the processor stays stopped until it is
	// started again.
	dstat_ |= bits;
	run_ = Run::Stopped;
	update_intr();
}

void
Siop::scsi_int(uint16_t bits)
{
	sist_ |= bits;
	run_ = Run::Stopped;
	update_intr();
}

uint32_t
Siop::reg_read(uint32_t off, uint32_t width)
{
	// Wide reads are split down to bytes so that the side effects of each one still happen: a
	// 16-bit read of SIST0 returns and clears both halves.
	if (width == 4 && off <= 0xfc)
		return reg_read(off, 2) | reg_read(off + 2, 2) << 16;
	if (width == 2 && off <= 0xfe)
		return reg_read(off, 1) | reg_read(off + 1, 1) << 8;
	off &= 0xff;
	switch (off) {
	case ISTAT: {
		uint8_t v = (dstat_ ? I_DIP : 0) | (sist_ ? I_SIP : 0) | (intf_ ? I_INTF : 0) |
		    (w_.on ? I_CON : 0) | (sigp_ ? I_SIGP : 0) | (abort_ ? 0x80 : 0);
		return v;
	}
	case DSTAT: {
		const uint8_t v = dstat_ | D_DFE;
		dstat_ = 0;
		update_intr();
		return v;
	}
	case SIST0:
	case SIST1: {
		const uint8_t v = (uint8_t)(sist_ >> (off == SIST1 ? 8 : 0));
		// Only the half that was read is cleared; causes in the other half keep the pin up.
		sist_ &= off == SIST1 ? 0x00ff : 0xff00;
		update_intr();
		return v;
	}
	// Reading this register takes the signal, so a second read gives 0.
	case CTEST2: {
		const uint8_t v = sigp_ ? 0x40 : 0;
		sigp_ = false;
		return v;
	}
	case SSTAT1:
		return w_.on ? w_.phase & 7 : 0;
	case DFBC:
	case DFBC + 1:
		return 0;	// the FIFO is always empty: moves are whole
	default:
		return r_[off];
	}
}

void
Siop::reg_write(uint32_t off, uint32_t width, uint32_t v)
{
	// A whole-word write starts the processor once with the full address. Written in bytes, DSP
	// starts on its top byte, so that byte must come last.
	if (width == 4 && off == DSP) {
		wr32(DSP, v);
		start(v);
		return;
	}
	for (uint32_t i = 0; i < width && off + i < 256; i++) {
		const uint32_t o = off + i;
		const uint8_t b = (uint8_t)(v >> (8 * i));
		switch (o) {
		case ISTAT:
			if (b & 0x40) {		// software reset
				// The reset ends the write; bytes after ISTAT in the same access are dropped.
				resets++;
				chip_reset();
				return;
			}
			if (b & I_INTF) {
				intf_ = false;
				update_intr();
			}
			if (b & 0x80) {		// abort the SCRIPTS
				abort_ = true;
				dma_int(D_ABRT);
			} else {
				abort_ = false;
			}
			// A processor waiting for reselection is sent to the alternate address that WAIT
			// RESELECT saved. Otherwise the signal stays pending until a CTEST2 read or a later
			// WAIT RESELECT finds it.
			if (b & I_SIGP) {
				sigp_ = true;
				if (run_ == Run::Reselect) {
					wr32(DSP, alt_);
					start(alt_);
				}
			}
			break;
		case SCNTL1:
			r_[o] = b & ~0x08;
			if (b & 0x08)
				bus_reset();
			break;
		case CTEST3:
			r_[o] = b & ~0x04;	// the FIFO clears at once
			break;
		case DSP + 3:
			r_[o] = b;
			start(rd32(DSP));
			break;
		// A new mask can raise or lower the pin at once for causes already pending.
		case DIEN:
		case SIEN0:
		case SIEN1:
			r_[o] = b;
			update_intr();
			break;
		default:
			r_[o] = b;
		}
	}
}

bool
Siop::mem_read(uint32_t reg, uint64_t off, uint32_t width, uint32_t *val)
{
	if (reg == 0x18) {
		if (off + width > ram.size())
			return false;
		uint32_t v = 0;
		memcpy(&v, &ram[off], width);
		*val = v;
		return true;
	}
	if (off + width > 256)
		return false;
	*val = reg_read((uint32_t)off, width);
	return true;
}

bool
Siop::mem_write(uint32_t reg, uint64_t off, uint32_t width, uint32_t val)
{
	if (reg == 0x18) {
		if (off + width > ram.size())
			return false;
		memcpy(&ram[off], &val, width);
		return true;
	}
	// The second register window is declared larger, but offsets from 256 up are refused.
	if (off + width > 256)
		return false;
	reg_write((uint32_t)off, width, val);
	return true;
}

void
Siop::bus_reset()
{
	bus.reset();
	drop_wire();
	// After a bus reset the targets have forgotten their commands, so no parked connection may
	// come back.
	parked_.clear();
	sel_pending_ = false;
	scsi_int(S_RST);
}

// A target that disconnected comes back with IDENTIFY and its tag.
void
Siop::park()
{
	// The copy keeps the command and its data position, so the transfer resumes where it stopped.
	// LUN 2 with tag type 0x20 and tag 7 comes back saying 0x82, 0x20, 0x07. The caller drops w_
	// afterwards.
	Wire p = w_;
	p.leaving = false;
	p.msgin.clear();
	p.msgin.push_back((uint8_t)(0x80 | p.x.lun));
	if (p.x.tagged) {
		p.msgin.push_back(p.x.tag_type);
		p.msgin.push_back(p.x.tag);
	}
	p.phase = MsgIn;
	parked_.push_back(p);
}

// Reselection while the SCRIPTS wait for one, a little later (as a target
// takes the bus after bus free): the SCRIPTS go on after WAIT RESELECT.
void
Siop::try_reselect()
{
	if (resel_scheduled_)
		return;
	// The flag keeps a single timer pending, however often a reselection is asked for.
	resel_scheduled_ = true;
	m_.clock.schedule_in(2000, [this] {
		resel_scheduled_ = false;
		if (parked_.empty())
			return;
		// The SCRIPTS may have been signalled away during the delay. The connection then stays
		// parked, and the next WAIT RESELECT sets a new timer.
		if (run_ != Run::Reselect || w_.on) {
			if (run_ == Run::Reselect)
				try_reselect();
			return;
		}
		w_ = parked_.front();
		parked_.pop_front();
		atn_ = ack_ = false;
		r_[SSID] = (uint8_t)(0x80 | w_.id);
		reselections++;
		// DSP already points past WAIT RESELECT, because step moves it before the instruction
		// runs.
		start(rd32(DSP));
	});
}

void
Siop::drop_wire()
{
	w_ = Wire{};
	atn_ = ack_ = false;
}

uint8_t *
Siop::ram_at(uint32_t addr, uint32_t n)
{
	if (ram.empty())
		return nullptr;
	for (const auto &b : bars()) {
		if (b.reg != 0x18)
			continue;
		const uint64_t base = bar_base(b);
		// The 64-bit sum keeps a range near the top of the address space from wrapping. Null also
		// tells callers that the address is not on the chip.
		if (addr >= base && addr + (uint64_t)n <= base + ram.size())
			return &ram[addr - base];
	}
	return nullptr;
}

bool
Siop::mem_rw(uint32_t addr, uint8_t *buf, uint32_t n, bool write)
{
	// On-chip RAM is tried first and works with bus mastering off; host memory needs it on.
	// Callers turn a false return into a bus fault interrupt.
	uint8_t *p = ram_at(addr, n);
	if (p == nullptr && host_ != nullptr && master_enabled())
		p = host_->dma_ptr(*this, addr, n);
	if (p == nullptr)
		return false;
	if (write)
		memcpy(p, buf, n);
	else
		memcpy(buf, p, n);
	return true;
}

bool
Siop::fetch(uint32_t addr, uint32_t *w)
{
	uint8_t b[4];
	// On a big-endian board, words from host memory are swapped, while words from on-chip RAM are
	// taken as they are.
	const bool onchip = ram_at(addr, 4) != nullptr;
	if (!mem_rw(addr, b, 4, false))
		return false;
	uint32_t v = (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 |
	    (uint32_t)b[3] << 24;
	*w = (cfg.big_endian && !onchip) ? __builtin_bswap32(v) : v;
	return true;
}

void
Siop::start(uint32_t addr)
{
	wr32(DSP, addr);
	run_ = Run::Going;
	run();
}

void
Siop::run()
{
	for (unsigned n = 0; run_ == Run::Going; n++) {
		if (n == kBudget) {
			// A program spinning (on a ring slot, say) lets the board run.
			if (!scheduled_) {
				// One timer at a time resumes the loop. If the processor was stopped meanwhile,
				// run finds that it is no longer Going and does nothing.
				scheduled_ = true;
				m_.clock.schedule_in(1000, [this] {
					scheduled_ = false;
					run();
				});
			}
			return;
		}
		if (!step())
			return;
	}
}

bool
Siop::step()
{
	const uint32_t at = rd32(DSP);
	uint32_t w0, w1;
	if (!fetch(at, &w0) || !fetch(at + 4, &w1)) {
		dma_int(D_BF);
		return false;
	}
	instructions++;
	if (trace)
		trace(at, w0, w1, rd32(DSA));
	wr32(DBC, w0 & 0xffffff);
	r_[DCMD] = (uint8_t)(w0 >> 24);
	wr32(DSPS, w1);
	// DSP passes both words before the instruction runs. Relative targets, the return address of
	// CALL and the third word of a memory move all count from there.
	wr32(DSP, at + 8);
	// The top two bits choose the class. In class 1, operations 5 to 7 work on registers and the
	// rest on the bus; in class 3, bit 29 separates load and store from memory move.
	switch (w0 >> 30) {
	case 0:
		return block_move(w0, w1);
	case 1:
		if (((w0 >> 27) & 7) >= 5)
			return reg_instr(w0);
		return io_instr(w0, w1);
	case 2:
		return transfer(w0, w1);
	default:
		if ((w0 >> 29) == 6)
			return memory_move(w0, w1);
		return load_store(w0, w1);
	}
}

uint8_t
Siop::phase_now()
{
	return w_.on ? w_.phase : (uint8_t)BusFree;
}

void
Siop::advance()
{
	Wire &k = w_;
	// The order of these tests is the order of a command: attention from our side comes first,
	// then queued messages, command, data, status and COMMAND COMPLETE.
	if (atn_) {
		k.phase = MsgOut;
		return;
	}
	if (!k.msgin.empty()) {
		k.phase = MsgIn;
		return;
	}
	if (!k.have_cmd) {
		k.phase = Command;
		return;
	}
	if (!k.data_done) {
		// data_done is set along with finish, so the target finishes a command once. A transfer
		// that wants 0 bytes goes straight on to status.
		if (k.pos >= k.x.want) {
			k.data_done = true;
			k.t->finish(k.x);
		} else {
			k.phase = k.x.dir == scsi::Dir::In ? DataIn : DataOut;
			return;
		}
	}
	if (!k.status_done) {
		k.phase = Status;
		return;
	}
	if (!k.cc_sent) {
		k.cc_sent = true;
		k.msgin.push_back(0x00);	// COMMAND COMPLETE
		k.phase = MsgIn;
		return;
	}
	// Nothing is left to send here; a further message-in move finds the queue empty and ends in an
	// unexpected disconnect.
	k.phase = MsgIn;
}

void
Siop::take_msgout(const std::vector<uint8_t> &m)
{
	Wire &k = w_;
	// One move can carry several messages, so the buffer is walked to its end. 0xc1 is an IDENTIFY
	// for LUN 1 that allows disconnecting.
	for (size_t i = 0; i < m.size();) {
		const uint8_t b = m[i];
		if (b & 0x80) {				// IDENTIFY
			k.x.lun = b & 0x3f;
			k.may_disc = (b & 0x40) != 0;
			i++;
		} else if (b >= 0x20 && b <= 0x22 && i + 1 < m.size()) {
			k.x.tagged = true;
			k.x.tag_type = b;
			k.x.tag = m[i + 1];
			i += 2;
		} else if (b == 0x01 && i + 2 < m.size()) {
			const size_t len = m[i + 1];
			const uint8_t code = m[i + 2];
			const uint8_t *d = &m[i + 3];
			// The bytes present are counted from the message code on, so a truncated negotiation
			// is answered with a reject (0x07) instead of being read past its end.
			const size_t have = m.size() - (i + 2);
			std::vector<uint8_t> reply;
			if (code == 0x01 && len == 3 && have >= 3)
				reply = k.t->sdtr(d[0], d[1]);
			else if (code == 0x03 && len == 2 && have >= 2)
				reply = k.t->wdtr(d[0]);
			else if (code == 0x04 && len == 6 && have >= 6)
				reply = k.t->ppr_msg(d[0], d[2], d[3], d[4]);
			else
				reply = {0x07};
			k.msgin.insert(k.msgin.end(), reply.begin(), reply.end());
			// The length leaves out the first two bytes: a synchronous request with length 3 takes
			// 5 in all.
			i += 2 + len;
		} else if (b == 0x06 || b == 0x0c) {	// ABORT, BUS DEVICE RESET
			if (b == 0x0c)
				k.t->reset();
			k.leaving = true;
			i++;
		} else {
			i++;				// MESSAGE REJECT and the rest
		}
	}
}

bool
Siop::block_move(uint32_t w0, uint32_t w1)
{
	const uint8_t phase = (w0 >> 24) & 7;
	uint32_t count = w0 & 0xffffff, addr = w1;
	if (w0 & 0x10000000) {		// table-indirect from DSA
		// The low 24 bits are a signed offset, extended by the two shifts: 0xfffff8 means 8 bytes
		// before DSA. The table entry holds the count, then the address.
		const uint32_t t = rd32(DSA) + (uint32_t)((int32_t)(w0 << 8) >> 8);
		uint32_t e[2];
		if (!fetch(t, &e[0]) || !fetch(t + 4, &e[1])) {
			dma_int(D_BF);
			return false;
		}
		count = e[0] & 0xffffff;
		addr = e[1];
	} else if (w0 & 0x20000000) {	// indirect: not in our programs
		dma_int(D_IID);
		return false;
	}
	if (count == 0 || !(w0 & 0x08000000)) {
		dma_int(D_IID);
		return false;
	}
	// A failed selection is reported here, where the program first needs the bus, and not at
	// SELECT itself.
	if (sel_pending_) {
		sel_pending_ = false;
		scsi_int(S_STO);
		return false;
	}
	if (!w_.on) {
		scsi_int(S_UDC);
		return false;
	}
	Wire &k = w_;
	// On a mismatch no byte moves and the target stays in its phase, so a handler can look at the
	// phase and carry on from there.
	if (k.phase != phase) {
		mismatches++;
		scsi_int(S_MA);
		return false;
	}
	std::vector<uint8_t> buf(count);
	uint32_t n = count;
	switch (phase) {
	case MsgOut:
		if (!mem_rw(addr, buf.data(), count, false)) {
			dma_int(D_BF);
			return false;
		}
		atn_ = false;	// dropped before the last byte
		take_msgout(buf);
		// After an abort or device reset message the target is gone. The program continues, and a
		// WAIT DISCONNECT that follows accepts the missing connection.
		if (k.leaving) {
			drop_wire();
			return true;
		}
		advance();
		return true;
	case Command:
		if (!mem_rw(addr, buf.data(), count, false)) {
			dma_int(D_BF);
			return false;
		}
		k.x.cdb = buf;
		k.have_cmd = true;
		k.t->start(k.x);
		// A command without data is finished at once; data_done then keeps advance from finishing
		// it again.
		if (k.x.ended || k.x.dir == scsi::Dir::None) {
			k.t->finish(k.x);
			k.data_done = true;
		}
		// The target disconnects at most once per command, and only if IDENTIFY allowed it and
		// data is still to move.
		if (cfg.disconnect && k.may_disc && !k.disc_done && !k.data_done) {
			k.disc_done = true;
			k.msgin.push_back(0x04);	// DISCONNECT
		}
		advance();
		return true;
	case Status:
		buf[0] = k.x.status;
		n = 1;
		k.status_done = true;
		break;
	case MsgIn: {
		if (k.msgin.empty()) {
			// Nothing more to say: the target leaves.
			drop_wire();
			scsi_int(S_UDC);
			return false;
		}
		n = 0;
		// Arguments are tracked so that they are not taken for message codes. In 01 03 01 19 0f,
		// the 03 sets three argument bytes to skip and last_msg stays 0x01, which ack_dropped
		// relies on.
		while (n < count && !k.msgin.empty()) {
			const uint8_t b = k.msgin.front();
			buf[n++] = b;
			k.msgin.pop_front();
			if (k.ext_len) {
				k.ext_len = false;
				k.in_arg = b;
			} else if (k.in_arg > 0) {
				k.in_arg--;
			} else {
				k.last_msg = b;
				if (b == 0x01)
					k.ext_len = true;
				else if (b >= 0x20 && b <= 0x2f)
					k.in_arg = 1;
			}
		}
		k.last_in = buf[n - 1];
		// The phase does not move on here; that waits for the program to clear ACK, which gives it
		// time to raise attention and answer.
		ack_ = true;	// held on the last byte
		break;
	}
	case DataIn: {
		n = std::min(count, k.x.want - k.pos);
		memcpy(buf.data(), k.x.in.data() + k.pos, n);
		break;
	}
	case DataOut:
		// Only what the target still wants is read from memory; the rest of the count is reported
		// as a residue below.
		n = std::min(count, k.x.want - k.pos);
		break;
	default:
		dma_int(D_IID);
		return false;
	}
	if (phase == DataOut) {
		if (!mem_rw(addr, buf.data(), n, false)) {
			dma_int(D_BF);
			return false;
		}
		k.x.out.insert(k.x.out.end(), buf.begin(), buf.begin() + n);
		k.pos += n;
		bytes_out += n;
	} else {
		if (!mem_rw(addr, buf.data(), n, true)) {
			dma_int(D_BF);
			return false;
		}
		if (phase == DataIn) {
			k.pos += n;
			bytes_in += n;
		}
	}
	// The first byte goes to SFBR, where the program can compare it and branch.
	r_[SFBR] = buf[0];
	if (phase != MsgIn)
		advance();
	// If the target ends a 512-byte move after 36, DBC keeps 476 and DNAD points 36 bytes further
	// on, so the driver can work out how much was moved.
	if (n < count) {
		// The target changed phase with bytes of the move left.
		wr32(DBC, (count - n) | (uint32_t)r_[DCMD] << 24);
		wr32(DNAD, addr + n);
		mismatches++;
		if (phase == MsgIn)
			k.phase = MsgIn;
		scsi_int(S_MA);
		return false;
	}
	return true;
}

bool
Siop::io_instr(uint32_t w0, uint32_t w1)
{
	const uint32_t op = (w0 >> 27) & 7;
	// A relative alternate address is a signed 24-bit distance from the next instruction.
	const uint32_t alt = (w0 & 0x04000000) ? rd32(DSP) + (uint32_t)((int32_t)(w1 << 8) >> 8) : w1;
	switch (op) {
	case 0: {	// SELECT
		if (w_.on) {
			dma_int(D_IID);
			return false;
		}
		uint32_t id_word;
		// The table word also carries the transfer settings: 0x13050800 selects target 5 with
		// SCNTL3 at 0x13 and SXFER at 0x08. The direct form carries the id alone and sets both
		// registers to 0.
		if (w0 & 0x02000000) {
			const uint32_t t = rd32(DSA) + (uint32_t)((int32_t)(w0 << 8) >> 8);
			if (!fetch(t, &id_word)) {
				dma_int(D_BF);
				return false;
			}
		} else {
			id_word = w0 & 0x00ff0000;
		}
		const unsigned id = (id_word >> 16) & 0x0f;
		r_[SCNTL3] = (uint8_t)(id_word >> 24);
		r_[SXFER] = (uint8_t)(id_word >> 8);
		r_[SDID] = (uint8_t)id;
		selections++;
		scsi::Target *t = bus.select(id);
		if (t == nullptr) {
			// The SCRIPTS go on; the time-out stops them where they
			// next wait for the bus.
			sel_timeouts++;
			sel_pending_ = true;
			return true;
		}
		w_ = Wire{};
		w_.on = true;
		w_.id = id;
		w_.t = t;
		// With attention the target first asks for a message, normally IDENTIFY; without it, the
		// command comes straight away.
		atn_ = (w0 & 0x01000000) != 0;
		w_.phase = atn_ ? MsgOut : Command;
		return true;
	}
	case 1:		// WAIT DISCONNECT
		// The target must already be leaving, which happens when ACK is cleared after its last
		// message. Waiting on a target that is still busy counts as an illegal instruction.
		if (w_.on && !w_.leaving) {
			dma_int(D_IID);
			return false;
		}
		// Only a DISCONNECT message means that the target will return; after COMMAND COMPLETE the
		// connection is forgotten.
		if (w_.on && w_.last_msg == 0x04)
			park();
		drop_wire();
		return true;
	case 2:		// WAIT RESELECT
		if (w_.on) {
			dma_int(D_IID);
			return false;
		}
		// A signal that came before the wait takes the alternate path at once, so it is not lost.
		if (sigp_) {
			wr32(DSP, alt);
			return true;
		}
		alt_ = alt;
		// The processor pauses without an interrupt. Either a reselection or a signal through
		// ISTAT restarts it.
		run_ = Run::Reselect;
		if (!parked_.empty())
			try_reselect();
		return false;
	case 3:		// SET
	case 4: {	// CLEAR
		const bool set = op == 3;
		if (w0 & 0x400)
			carry_ = set;
		// Attention is handled before ACK because ack_dropped looks at atn_: one CLEAR of both
		// must not send the target to message out.
		if (w0 & 0x8)
			atn_ = set;
		if (w0 & 0x40) {
			if (set)
				ack_ = true;
			else if (ack_)
				ack_dropped();
		}
		return true;
	}
	default:
		dma_int(D_IID);
		return false;
	}
}

void
Siop::ack_dropped()
{
	// The message byte taken: the target goes on, takes our message, or
	// leaves after COMMAND COMPLETE or DISCONNECT.
	ack_ = false;
	Wire &k = w_;
	if (!k.on || k.phase != MsgIn)
		return;
	if (atn_) {
		// Raising attention during a message cuts off the rest of it, so that the target listens
		// first.
		k.msgin.clear();
		k.phase = MsgOut;
	} else if (!k.msgin.empty()) {
		return;
	} else if (k.in_arg == 0 && !k.ext_len && (k.last_msg == 0x00 || k.last_msg == 0x04)) {
		// The connection stays in w_ until WAIT DISCONNECT, which still needs last_msg to decide
		// whether to park it.
		k.leaving = true;
		k.phase = BusFree;
	} else {
		// This is how a transfer resumes after the IDENTIFY of a reselection.
		advance();
	}
}

bool
Siop::reg_instr(uint32_t w0)
{
	const uint32_t op = (w0 >> 27) & 7;
	const uint32_t oper = (w0 >> 24) & 7;
	const uint32_t reg = (w0 >> 16) & 0x7f;
	const uint8_t data = (uint8_t)(w0 >> 8);
	auto get = [this](uint32_t o) -> uint8_t {
		// As with a read from the driver's side, reading CTEST2 here takes the signal.
		if (o == CTEST2) {
			const uint8_t v = sigp_ ? 0x40 : 0;
			sigp_ = false;
			return v;
		}
		if (o == SSTAT1)
			return w_.on ? w_.phase & 7 : 0;
		return r_[o];
	};
	const uint8_t a = op == 5 ? r_[SFBR] : get(reg);	// from SFBR: SFBR is the source
	uint8_t v;
	unsigned sum;
	switch (oper) {
	case 0: v = op == 7 ? data : (op == 5 ? r_[SFBR] : a); break;
	// Shifts go through the carry: 0x81 shifted left with carry clear gives 0x02 and sets carry.
	case 1: v = (uint8_t)(a << 1 | (carry_ ? 1 : 0)); carry_ = a & 0x80; break;
	case 2: v = a | data; break;
	case 3: v = a ^ data; break;
	case 4: v = a & data; break;
	case 5: v = (uint8_t)(a >> 1 | (carry_ ? 0x80 : 0)); carry_ = a & 1; break;
	// The sum is kept wider than a byte to catch the carry: 0xf0 + 0x20 gives 0x10 with carry set.
	case 6: sum = a + data; v = (uint8_t)sum; carry_ = sum > 0xff; break;
	default: sum = a + data + (carry_ ? 1 : 0); v = (uint8_t)sum; carry_ = sum > 0xff; break;
	}
	if (op == 6)
		r_[SFBR] = v;		// register to SFBR
	else
		r_[reg] = v;		// SFBR to register, or read-modify-write
	return true;
}

bool
Siop::transfer(uint32_t w0, uint32_t w1)
{
	const uint32_t op = (w0 >> 27) & 7;
	// The enabled tests are joined by AND, and bit 19 then says whether to act on true or on
	// false. With no test enabled, bit 19 set makes the transfer unconditional.
	bool ok = true;
	if (w0 & 0x00020000) {		// compare phase
		const uint8_t ph = phase_now();
		// Bit 16 makes the program wait for a phase, so a failed selection or a lost target must
		// interrupt here; the wait could not end otherwise.
		if ((w0 & 0x00010000) && sel_pending_) {
			sel_pending_ = false;
			scsi_int(S_STO);
			return false;
		}
		if ((w0 & 0x00010000) && ph == BusFree) {
			scsi_int(S_UDC);
			return false;
		}
		ok = ok && ph == ((w0 >> 24) & 7);
	}
	if (w0 & 0x00040000) {		// compare data
		// Bits set in the mask are ignored: mask 0x0f with data 0x80 matches SFBR from 0x80 to
		// 0x8f.
		const uint8_t mask = (uint8_t)(w0 >> 8);
		ok = ok && ((r_[SFBR] & ~mask) == ((uint8_t)w0 & ~mask));
	}
	if (w0 & 0x00200000)		// carry test
		ok = ok && carry_;
	if (!(w0 & 0x00080000))
		ok = !ok;
	if (!ok)
		return true;
	const uint32_t target = (w0 & 0x00800000) ? rd32(DSP) + (uint32_t)((int32_t)(w1 << 8) >> 8) : w1;
	switch (op) {
	case 0:		// JUMP
		wr32(DSP, target);
		return true;
	case 1:		// CALL
		// TEMP holds one return address, so a nested CALL overwrites it unless the program saves
		// it.
		wr32(TEMP, rd32(DSP));
		wr32(DSP, target);
		return true;
	case 2:		// RETURN
		wr32(DSP, rd32(TEMP));
		return true;
	case 3:		// INT, INTFLY
		wr32(DSPS, w1);
		// The on-the-fly form raises the pin and lets the program go on; the plain form stops it,
		// with the second word left in DSPS for the driver to tell which interrupt it was.
		if (w0 & 0x00100000) {
			intf_ = true;
			update_intr();
			return true;
		}
		dma_int(D_SIR);
		return false;
	default:
		dma_int(D_IID);
		return false;
	}
}

bool
Siop::memory_move(uint32_t w0, uint32_t src)
{
	// The third word is the destination.
	const uint32_t at = rd32(DSP);
	uint32_t dst;
	if (!fetch(at, &dst)) {
		dma_int(D_BF);
		return false;
	}
	// This instruction is three words long, so DSP moves once more to keep the next fetch off the
	// destination word.
	wr32(DSP, at + 4);
	const uint32_t n = w0 & 0xffffff;
	// The source is read in full before anything is written, so overlapping ranges copy correctly.
	std::vector<uint8_t> buf(n);
	if (n == 0 || !mem_rw(src, buf.data(), n, false) || !mem_rw(dst, buf.data(), n, true)) {
		dma_int(n == 0 ? D_IID : D_BF);
		return false;
	}
	return true;
}

bool
Siop::load_store(uint32_t w0, uint32_t w1)
{
	const uint32_t reg = (w0 >> 16) & 0x7f;
	const uint32_t n = w0 & 7;
	const uint32_t addr = (w0 & 0x10000000) ? rd32(DSA) + (uint32_t)((int32_t)(w1 << 8) >> 8) : w1;
	// One to four bytes may move, and they must stay within the first 128 registers.
	if (n == 0 || n > 4 || reg + n > 0x80) {
		dma_int(D_IID);
		return false;
	}
	const bool onchip = ram_at(addr, n) != nullptr;
	uint8_t buf[4];
	const bool load = w0 & 0x01000000;
	if (!load) {
		memcpy(buf, &r_[reg], n);
		// Whole words are swapped just as fetch does, so a value stored to host memory reads back
		// the same through a table. Shorter moves keep their byte order.
		if (n == 4 && cfg.big_endian && !onchip) {
			uint32_t v;
			memcpy(&v, buf, 4);
			v = __builtin_bswap32(v);
			memcpy(buf, &v, 4);
		}
	}
	if (!mem_rw(addr, buf, n, !load)) {
		dma_int(D_BF);
		return false;
	}
	if (load) {
		if (n == 4 && cfg.big_endian && !onchip) {
			uint32_t v;
			memcpy(&v, buf, 4);
			v = __builtin_bswap32(v);
			memcpy(buf, &v, 4);
		}
		memcpy(&r_[reg], buf, n);
	}
	return true;
}

} // namespace sim::pci
