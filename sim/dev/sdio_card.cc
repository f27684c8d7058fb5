/*
 * Commands walk the card from idle through ready and standby to the command state, where registers
 * can be reached. CMD52 does its one access immediately, while CMD53 only latches function,
 * address, direction and count for the read_data() or write_data() calls that follow. Both paths
 * meet in reg_read() and reg_write(), which serve function 0 from the space array and pass others
 * to their function object. Call layout() once the functions and CIS bytes are in place, before
 * any register access.
 */
#include "sim/dev/sdio_card.h"

#include <cstring>

namespace sim {

namespace {

enum : uint32_t {
	CCCR_REV = 0x00, CCCR_SD = 0x01, CCCR_IOE = 0x02, CCCR_IOR = 0x03, CCCR_IEN = 0x04,
	CCCR_INT = 0x05, CCCR_BUS = 0x07, CCCR_CAP = 0x08, CCCR_CIS = 0x09, CCCR_HS = 0x13,
	FBR_CIS = 0x09,
	OCR_READY = 0x80000000u, OCR_MEM = 0x08000000u,
	R5_STATE_CMD = 0x1000, R5_STATE_TRN = 0x2000, R5_FUNC_ERR = 0x0200,
};

} // namespace

uint8_t
SdioTestFunction::read(uint32_t reg)
{
	if (reg == DATA)
		return out_at < port_out.size() ? port_out[out_at++] : 0;
	if (reg == INTR)
		return intr;
	return regs[reg & 0xFF];
}

void
SdioTestFunction::write(uint32_t reg, uint8_t v)
{
	if (reg == DATA) {
		port_in.push_back(v);
		return;
	}
	if (reg == INTR) {
		intr &= (uint8_t)~v;
		return;
	}
	regs[reg & 0xFF] = v;
}

SdioCard::SdioCard() : space(SPACE, 0)
{
	space[CCCR_REV] = 0x32;		// SDIO 2.00, CCCR 2.00
	space[CCCR_SD] = 0x02;
	space[CCCR_CAP] = 0x00;		// full speed
	space[CCCR_HS] = 0x01;		// high speed offered
}

void
SdioCard::layout()
{
	uint32_t at = CIS_BASE;
	// Copies one CIS to the next free address and stores that address, low byte first, in the
	// three pointer registers.
	auto place = [&](const std::vector<uint8_t> &t, uint32_t ptr_reg) {
		space[ptr_reg] = (uint8_t)at;
		space[ptr_reg + 1] = (uint8_t)(at >> 8);
		space[ptr_reg + 2] = (uint8_t)(at >> 16);
		memcpy(&space[at], t.data(), t.size());
		at += (uint32_t)t.size();
	};
	place(common_cis, CCCR_CIS);
	for (size_t n = 0; n < fns.size(); n++) {
		// Function 1 is fns[0], with its registers at 0x100 and its CIS pointer at 0x109.
		const uint32_t fbr = (uint32_t)(n + 1) * 0x100;
		space[fbr] = fns[n]->interface & 0xF;
		space[fbr + 1] = fns[n]->ext_interface;
		place(fns[n]->cis, fbr + FBR_CIS);
	}
	ready_reads_.assign(fns.size(), 0);
}

bool
SdioCard::interrupt_line() const
{
	const uint8_t ien = space[CCCR_IEN];
	// Bit 0 is the master enable and bit n+1 belongs to fns[n], so function 1 needs 0x03.
	if (!(ien & 1))
		return false;
	for (size_t n = 0; n < fns.size(); n++)
		if ((ien & (2u << n)) && fns[n]->interrupting())
			return true;
	return false;
}

uint8_t
SdioCard::reg_read(unsigned fn, uint32_t reg)
{
	if (fn != 0)
		return fns[fn - 1]->read(reg);
	if (reg == CCCR_IOR) {
		uint8_t ready = 0;
		for (size_t n = 0; n < fns.size(); n++) {
			if (!(space[CCCR_IOE] & (2u << n)) || fns[n]->never_ready)
				continue;
			// Each read of this register counts as a poll: with ready_after 2, an enabled function
			// shows ready on the third read.
			if (ready_reads_[n] >= fns[n]->ready_after)
				ready |= (uint8_t)(2u << n);
			ready_reads_[n]++;
		}
		return ready;
	}
	// Pending bits ignore the enables, which count only in interrupt_line().
	if (reg == CCCR_INT) {
		uint8_t pend = 0;
		for (size_t n = 0; n < fns.size(); n++)
			if (fns[n]->interrupting())
				pend |= (uint8_t)(2u << n);
		return pend;
	}
	return space[reg];
}

void
SdioCard::reg_write(unsigned fn, uint32_t reg, uint8_t v)
{
	if (fn != 0) {
		fns[fn - 1]->write(reg, v);
		// Any function write may set or clear an interrupt cause or its enable.
		line_changed();
		return;
	}
	// The common registers a host may write; the rest, the FBR's codes
	// and the CIS are read-only.
	switch (reg) {
	case CCCR_IOE:
		// Disabling a function restarts its ready count, so enabling it again means waiting again.
		for (size_t n = 0; n < fns.size(); n++)
			if (!(v & (2u << n)))
				ready_reads_[n] = 0;
		space[reg] = v;
		break;
	case CCCR_IEN:
		space[reg] = v;
		line_changed();
		break;
	case CCCR_BUS:
		space[reg] = v & 0x83;
		break;
	case CCCR_HS:
		// Bit 0 is the card's own and survives; the host controls only bit 1, so writing 2 over 1
		// gives 3.
		space[reg] = (uint8_t)((space[reg] & 1) | (v & 2));
		break;
	}
}

bool
SdioCard::command(unsigned opcode, uint32_t arg, uint32_t r[4])
{
	memset(r, 0, 16);
	switch (opcode) {
	case 0:
		state_ = Idle;
		op_polls_ = 0;
		rca_ = 0;
		count_ = 0;
		return false;
	case 5:
		if (state_ != Idle && state_ != Ready)
			return false;
		log.push_back({opcode, arg});
		r[0] = (uint32_t)fns.size() << 28 | (memory_present ? (uint32_t)OCR_MEM : 0u) |
		    ocr_volts;
		// An inquiry with no matching voltage does not count as a poll; the second one that
		// matches reports ready.
		if ((arg & ocr_volts) != 0 && ++op_polls_ >= 2) {
			r[0] |= OCR_READY;
			state_ = Ready;
		}
		return true;
	case 3:
		if (state_ != Ready && state_ != Stby)
			return false;
		rca_ = address;
		state_ = Stby;
		r[0] = (uint32_t)rca_ << 16 | 0x0500;
		return true;
	case 7:
		if ((arg >> 16) == rca_ && rca_ != 0 && (state_ == Stby || state_ == Command)) {
			state_ = Command;
			r[0] = 0x0700;
			return true;
		}
		// Addressing another card deselects this one, which then gives no response.
		if (state_ == Command)
			state_ = Stby;
		return false;
	case 52: {
		if (state_ != Command)
			return false;
		log.push_back({opcode, arg});
		const unsigned fn = (arg >> 28) & 7;
		const uint32_t reg = (arg >> 9) & 0x1FFFF;
		// A bad function number is still answered, with the error flag in the response, so this
		// returns true.
		if (fn > fns.size()) {
			r[0] = R5_STATE_CMD | R5_FUNC_ERR;
			return true;
		}
		// The write comes first, so the response shows what the register kept: 0xFF written to
		// CCCR_BUS answers 0x83.
		if (arg & 0x80000000u)
			reg_write(fn, reg, (uint8_t)arg);
		r[0] = R5_STATE_CMD | reg_read(fn, reg);
		return true;
	}
	case 53: {
		if (state_ != Command)
			return false;
		log.push_back({opcode, arg});
		const unsigned fn = (arg >> 28) & 7;
		if (fn > fns.size() || (arg & (1u << 27))) {
			r[0] = R5_STATE_CMD | R5_FUNC_ERR;
			return true;
		}
		fn_ = fn;
		addr_ = (arg >> 9) & 0x1FFFF;
		inc_ = (arg & (1u << 26)) != 0;
		writing_ = (arg & 0x80000000u) != 0;
		count_ = arg & 0x1FF;
		// The 9-bit field cannot hold 512, so zero stands for it.
		if (count_ == 0)
			count_ = 512;
		r[0] = R5_STATE_TRN;
		return true;
	}
	default:
		return false;
	}
}

bool
SdioCard::read_data(uint8_t *p, size_t n)
{
	// Checked before any register is touched, as reads can have side effects. Smaller pieces may
	// follow one another until count_ is used up.
	if (writing_ || n > count_)
		return false;
	for (size_t i = 0; i < n; i++) {
		p[i] = reg_read(fn_, addr_);
		if (inc_)
			addr_ = (addr_ + 1) & 0x1FFFF;
	}
	count_ -= n;
	return true;
}

bool
SdioCard::write_data(const uint8_t *p, size_t n)
{
	if (!writing_ || n > count_)
		return false;
	for (size_t i = 0; i < n; i++) {
		reg_write(fn_, addr_, p[i]);
		// Without increment every byte goes to the same register, which is how a data port is
		// filled.
		if (inc_)
			addr_ = (addr_ + 1) & 0x1FFFF;
	}
	count_ -= n;
	return true;
}

std::unique_ptr<SdioCard>
sdio_test_card(SdioTestFunction **fnp)
{
	auto io = std::make_unique<SdioCard>();
	auto fn = std::make_unique<SdioTestFunction>();
	fn->interface = 0xF;
	fn->ext_interface = 0x42;
	fn->cis = {0x20, 4, 0x96, 0x02, 0x01, 0x90, 0x21, 2, 0x07, 0x00, 0xFF};
	if (fnp != nullptr)
		*fnp = fn.get();
	io->fns.push_back(std::move(fn));
	std::vector<uint8_t> &t = io->common_cis;
	t = {0x15, 0, 0x01, 0x00};
	for (const char *s : {"Zorvex", "Test IO", "one", "two", "five"})
		t.insert(t.end(), s, s + strlen(s) + 1);
	t.push_back(0xFF);
	// Patched before the remaining tuples are appended, or the length would cover them too; here
	// 33 bytes give 31.
	t[1] = (uint8_t)(t.size() - 2);
	static const uint8_t rest[] = {
		0x00,					// filler
		0x20, 4, 0x96, 0x02, 0x47, 0x53,	// identity 0x0296, 0x5347
		0x21, 2, 0x0C, 0x00,			// function id
		0x22, 4, 0x00, 0x00, 0x02, 0x32,	// 25 MHz
		0xFF,
	};
	t.insert(t.end(), rest, rest + sizeof(rest));
	io->layout();
	return io;
}

} // namespace sim
