/*
 * Emulates the memory half of a card as a state machine whose current state decides which commands
 * get an answer. The image is opened first, because its size sets both the ID registers and the
 * range check on block addresses. A command then passes through one entry point that logs it,
 * routes it to the I/O half or the memory half, and for data commands sets up either a register
 * buffer or a block stream. The read and write calls drain or fill that stream and return the card
 * to Tran when a register or a single block is finished.
 */
#include "sim/dev/sdmmc_card.h"
#include "sim/dev/image_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sim {

namespace {

// Register bits hi..lo of a 128-bit register kept as four words, word 0
// holding bits 31..0.
void
set_bits(uint32_t w[4], unsigned hi, unsigned lo, uint32_t v)
{
	// Bits are placed from lo upward, zeros as well as ones, and whatever part of v does not fit
	// below hi is dropped. A field may cross words: 69..48 puts its low 16 bits in w[1] and the
	// other six in w[2].
	for (unsigned b = lo; b <= hi; b++, v >>= 1) {
		uint32_t &word = w[b / 32];
		const uint32_t bit = 1u << (b % 32);
		word = (v & 1) ? word | bit : word & ~bit;
	}
}

enum : uint32_t {
	OCR_VOLTS = 0x00FF8000u, OCR_HCS = 0x40000000u, OCR_READY = 0x80000000u,
	R1_READY = 0x100, R1_APP = 0x20, R1_OUT_OF_RANGE = 0x80000000u,
	SECTOR = 512,
};

} // namespace

SdmmcCard::~SdmmcCard()
{
	if (fd_ >= 0)
		close(fd_);
}

bool
SdmmcCard::open(const std::string &path, std::string *err)
{
	uint64_t bytes = 0;
	if ((fd_ = image_open(path, &ro_, &bytes, err)) < 0)
		return false;
	// A tail shorter than a sector is not addressable: 1000 bytes give one sector.
	// make_registers() may lower the count further.
	sectors_ = bytes / SECTOR;
	make_registers();
	return true;
}

// CID and CSD for the kind and the image's size. A standard card's size
// is (C_SIZE + 1) << (C_SIZE_MULT + 2) blocks of 1 << READ_BL_LEN bytes:
// the image is rounded down to what that can say.
void
SdmmcCard::make_registers()
{
	memset(cid_, 0, sizeof(cid_));
	memset(csd_, 0, sizeof(csd_));
	if (kind_ == Kind::MMC) {
		set_bits(cid_, 127, 120, 0x15);
		set_bits(cid_, 119, 104, 0x0100);
		const char pnm[] = "ZMMC04";
		for (unsigned i = 0; i < 6; i++)
			set_bits(cid_, 103 - 8 * i, 96 - 8 * i, (uint8_t)pnm[i]);
		set_bits(cid_, 55, 48, 0x01);
		set_bits(cid_, 47, 16, 0x00C0FFEE);
	} else {
		set_bits(cid_, 127, 120, 0x1D);
		set_bits(cid_, 119, 104, ('Z' << 8) | 'V');
		const char pnm[] = "ZCARD";
		for (unsigned i = 0; i < 5; i++)
			set_bits(cid_, 103 - 8 * i, 96 - 8 * i, (uint8_t)pnm[i]);
		set_bits(cid_, 63, 56, 0x10);
		set_bits(cid_, 55, 24, 0x12345678);
		set_bits(cid_, 19, 8, 0x1A1);
	}
	set_bits(cid_, 0, 0, 1);
	set_bits(csd_, 103, 96, 0x32);		// 25 MHz
	set_bits(csd_, 28, 26, 2);
	set_bits(csd_, 25, 22, 9);
	if (kind_ == Kind::SDHC) {
		set_bits(csd_, 127, 126, 1);
		set_bits(csd_, 95, 84, 0x5B5);
		set_bits(csd_, 83, 80, 9);
		// High-capacity size counts units of 1024 sectors, stored minus one. An image of 10000
		// sectors gives 9 units, a field of 8 and 9216 usable sectors.
		const uint64_t units = sectors_ / 1024;
		set_bits(csd_, 69, 48, (uint32_t)(units ? units - 1 : 0));
		sectors_ = units * 1024;
		return;
	}
	if (kind_ == Kind::MMC) {
		ext_[192] = 5;		// EXT_CSD revision
		ext_[194] = 2;		// CSD structure
		ext_[196] = 3;		// 26 and 52 MHz
		for (unsigned i = 0; i < 4; i++)
			ext_[212 + i] = (uint8_t)(sectors_ >> (8 * i));
	}
	set_bits(csd_, 127, 126, kind_ == Kind::MMC ? 2 : 0);
	if (kind_ == Kind::MMC)
		set_bits(csd_, 125, 122, 4);
	set_bits(csd_, 95, 84, kind_ == Kind::MMC ? 0x0F5 : 0x5B5);
	unsigned bl = 9, mult = 0;
	// The multiplier grows first and the block length only after it, until the count fits the
	// 12-bit field. 100000 sectors stop at mult 3 with c = 3125; 4194304 sectors need mult 7 and
	// bl 10 for c = 4096.
	while ((sectors_ >> (mult + 2)) > 4096 && mult < 7)
		mult++;
	while ((sectors_ >> (mult + 2 + bl - 9)) > 4096 && bl < 11)
		bl++;
	uint64_t c = sectors_ >> (mult + 2 + bl - 9);
	if (c > 4096)
		c = 4096;
	set_bits(csd_, 83, 80, bl);
	set_bits(csd_, 73, 62, (uint32_t)(c ? c - 1 : 0));
	set_bits(csd_, 49, 47, mult);
	// The usable size follows the rounded fields, so the range check in the block commands agrees
	// with the capacity a host works out from the CSD.
	sectors_ = c << (mult + 2 + bl - 9);
}

uint32_t
SdmmcCard::status() const
{
	// The state sits in bits 12..9, so the order of the State enumerators is part of the protocol:
	// Tran is 4 and reads 0x900 when ready.
	uint32_t st = (uint32_t)state_ << 9;
	if (busy_left_ == 0)
		st |= R1_READY;
	if (app_)
		st |= R1_APP;
	return st;
}

SdmmcCard::Resp
SdmmcCard::command(unsigned opcode, uint32_t arg, uint32_t r[4])
{
	// Application commands are logged with 100 added, so 41 after 55 appears as 141. I/O commands
	// are logged here too, before they are routed.
	log.push_back(app_ ? 100 + opcode : opcode);
	if (io && (fd_ < 0 || opcode == 5 || opcode == 52 || opcode == 53))
		return io->command(opcode, arg, r) ? Resp::R48 : Resp::None;
	const bool app = app_;
	// The application prefix covers one command, so it is dropped before that command is handled.
	app_ = false;
	const bool mmc = kind_ == Kind::MMC;
	const bool me = (arg >> 16) == rca_;
	// A combined card is one card on the bus: one published address and
	// one selection for both halves. CMD0 resets the memory half only;
	// the I/O half keeps its address and power-up.
	const bool combined = io != nullptr;
	if (combined && !app && (opcode == 3 || opcode == 7)) {
		uint32_t ior[4];
		io->address = 0x4567;
		// The I/O half goes first because the memory half's command 3 looks at io->selected() to
		// choose between Stby and Tran.
		const bool io_answered = io->command(opcode, arg, ior);
		const Resp mr = command_memory(opcode, arg, r, false, mmc, me);
		if (mr == Resp::None && io_answered) {
			memcpy(r, ior, 16);
			return Resp::R48;
		}
		return mr;
	}
	return command_memory(opcode, arg, r, app, mmc, me);
}

SdmmcCard::Resp
SdmmcCard::command_memory(unsigned opcode, uint32_t arg, uint32_t r[4], bool app, bool mmc,
    bool me)
{
	memset(r, 0, 16);
	const bool combined = io != nullptr;
	// Application indexes not listed here fall through to the plain commands below.
	if (app && !mmc) {
		switch (opcode) {
		case 41:
			if (state_ != Idle)
				return Resp::None;
			r[0] = OCR_VOLTS;
			// A zero argument only asks for the voltages and does not count as a poll. The third
			// non-zero one reports ready.
			if (arg != 0 && ++op_polls_ >= 3) {
				hcs_ = (arg & OCR_HCS) != 0;
				r[0] |= OCR_READY | (kind_ == Kind::SDHC && hcs_ ? (uint32_t)OCR_HCS : 0u);
				state_ = Ready;
			}
			return Resp::R48;
		case 6:
			r[0] = status();
			return Resp::R48;
		case 51:
			if (state_ != Tran)
				return Resp::None;
			r[0] = status();
			reg_.assign(8, 0);
			reg_[0] = 0x02;		// structure 0, SD version 2
			reg_[1] = 0x05;		// 1- and 4-bit buses
			reg_at_ = 0;
			blocks_ = false;
			state_ = Data;
			return Resp::R48;
		}
	}
	switch (opcode) {
	case 0:
		state_ = Idle;
		op_polls_ = 0;
		rca_ = 0;
		busy_left_ = 0;
		return Resp::None;
	case 1:
		if (!mmc || state_ != Idle)
			return Resp::None;
		r[0] = OCR_VOLTS;
		if (++op_polls_ >= 3) {
			r[0] |= OCR_READY;
			state_ = Ready;
		}
		return Resp::R48;
	case 2:
		if (state_ != Ready)
			return Resp::None;
		state_ = Ident;
		memcpy(r, cid_, 16);
		return Resp::R136;
	case 3:
		if (state_ != Ident && state_ != Stby)
			return Resp::None;
		rca_ = mmc ? (uint16_t)(arg >> 16) : 0x4567;
		// Addressed after the I/O half selected the card: already chosen.
		state_ = combined && io->selected() ? Tran : Stby;
		// The published address fills the upper half over the low status bits: 0x45670700 for an
		// idle-bus SD card in Stby.
		r[0] = mmc ? status() : ((uint32_t)rca_ << 16 | (status() & 0x1FFF));
		return Resp::R48;
	case 6:
		if (state_ != Tran)
			return Resp::None;
		r[0] = status();
		if (mmc) {
			// A byte written in EXT_CSD: index 23..16, value 15..8.
			ext_[(arg >> 16) & 0xFF] = (uint8_t)(arg >> 8);
			return Resp::R48;
		}
		reg_.assign(64, 0);
		reg_[12] = 0x80;
		reg_[13] = 0x03;	// group 1: functions 0 and 1
		reg_[16] = (uint8_t)(arg & 0xF);
		reg_at_ = 0;
		blocks_ = false;
		state_ = Data;
		return Resp::R48;
	case 7:
		// The address is tested against 0 as well, since before command 3 rca_ is 0 and a deselect
		// with argument 0 would otherwise match.
		if (me && rca_ != 0 && state_ == Stby) {
			r[0] = status();
			state_ = Tran;
			return Resp::R48;
		}
		if (state_ == Tran || state_ == Data || state_ == Prg)
			state_ = Stby;
		return Resp::None;
	case 8:
		// The index has two meanings: MMC streams EXT_CSD, while SD echoes the voltage and check
		// pattern, so 0x1AA comes back as 0x1AA.
		if (mmc) {
			if (state_ != Tran)
				return Resp::None;
			r[0] = status();
			reg_.assign(ext_, ext_ + 512);
			reg_at_ = 0;
			blocks_ = false;
			state_ = Data;
			return Resp::R48;
		}
		if (state_ != Idle)
			return Resp::None;
		r[0] = arg & 0xFFF;
		return Resp::R48;
	case 9:
		// A combined card may have gone straight from Ident to Tran, so its CSD must also be
		// readable there.
		if (!me || (state_ != Stby && !(combined && state_ == Tran)))
			return Resp::None;
		memcpy(r, csd_, 16);
		return Resp::R136;
	case 12:
		if (state_ != Data && state_ != Rcv)
			return Resp::None;
		r[0] = status();
		if (writing_ && !stuck)
			busy_left_ = busy_polls;
		else if (writing_)
			busy_left_ = 1;
		state_ = Tran;
		return Resp::R48;
	case 13:
		if (!me)
			return Resp::None;
		// Busy time is counted in status polls, not in real time. With busy_polls at 2 the host
		// sees 0xE00 twice and then 0x900; when stuck, the count never falls.
		if (busy_left_ != 0) {
			r[0] = (uint32_t)Prg << 9;
			if (!stuck)
				busy_left_--;
			return Resp::R48;
		}
		r[0] = status();
		return Resp::R48;
	case 16:
		r[0] = status();
		return Resp::R48;
	case 17: case 18: case 24: case 25: {
		if (state_ != Tran)
			return Resp::None;
		// The argument is widened before the multiplication, because sector 0x800000 already lies
		// at byte 2^32.
		const uint64_t at = kind_ == Kind::SDHC ? (uint64_t)arg * SECTOR : arg;
		r[0] = status();
		// A bad address is answered with the error bit, but the state stays Tran, so no data phase
		// opens.
		if (at / SECTOR >= sectors_ || at % SECTOR != 0) {
			r[0] |= R1_OUT_OF_RANGE;
			return Resp::R48;
		}
		addr_ = at;
		blocks_ = true;
		multi_ = opcode == 18 || opcode == 25;
		writing_ = opcode >= 24;
		// The buffer must start empty: a read takes that as the signal to fetch, and a write would
		// otherwise begin with old bytes.
		wbuf_.clear();
		blocks_read_here_ = 0;
		state_ = writing_ ? Rcv : Data;
		return Resp::R48;
	}
	case 55:
		if (mmc)
			return Resp::None;
		app_ = true;
		r[0] = status();
		return Resp::R48;
	default:
		return Resp::None;
	}
}

bool
SdmmcCard::block_io(uint8_t *rp, const uint8_t *wp, size_t n)
{
	if (addr_ / SECTOR >= sectors_)
		return false;
	for (size_t done = 0; done < n;) {
		// Short transfers are continued. End of file, an I/O error and a write to a read-only
		// image all fail, and addr_ then stays where it was.
		ssize_t k = wp ? (ro_ ? -1 : pwrite(fd_, wp + done, n - done, (off_t)(addr_ + done)))
		    : pread(fd_, rp + done, n - done, (off_t)(addr_ + done));
		if (k <= 0)
			return false;
		done += (size_t)k;
	}
	addr_ += n;
	return true;
}

bool
SdmmcCard::read_data(uint8_t *p, size_t n)
{
	if (io && io->in_data())
		return io->read_data(p, n);
	if (state_ != Data)
		return false;
	if (!blocks_) {
		if (reg_at_ + n > reg_.size())
			return false;
		memcpy(p, reg_.data() + reg_at_, n);
		reg_at_ += n;
		if (reg_at_ == reg_.size())
			state_ = Tran;
		return true;
	}
	// Whole blocks from the image, a block at a time as the FIFO drains.
	while (n > 0) {
		// wbuf_ holds the unread rest of a block between calls, so the caller may drain it in
		// pieces of any size.
		if (wbuf_.empty()) {
			if (!multi_ && blocks_read_here_ > 0)
				return false;
			wbuf_.resize(SECTOR);
			const uint64_t sector = addr_ / SECTOR;
			if (!block_io(wbuf_.data(), nullptr, SECTOR))
				return false;
			if (on_read)
				on_read(sector);
			blocks_read++;
			blocks_read_here_++;
			wbuf_at_ = 0;
		}
		const size_t k = std::min(n, wbuf_.size() - wbuf_at_);
		memcpy(p, wbuf_.data() + wbuf_at_, k);
		wbuf_at_ += k;
		p += k;
		n -= k;
		if (wbuf_at_ == wbuf_.size()) {
			wbuf_.clear();
			if (!multi_) {
				state_ = Tran;
				blocks_read_here_ = 0;
			}
		}
	}
	return true;
}

bool
SdmmcCard::write_data(const uint8_t *p, size_t n)
{
	if (io && io->in_data())
		return io->write_data(p, n);
	if (state_ != Rcv)
		return false;
	while (n > 0) {
		const size_t k = std::min(n, (size_t)SECTOR - wbuf_.size());
		wbuf_.insert(wbuf_.end(), p, p + k);
		p += k;
		n -= k;
		// The image changes only in whole sectors; a partial block waits in wbuf_ for the next
		// call. A multiple write turns busy at command 12, a single one right here.
		if (wbuf_.size() == SECTOR) {
			if (!block_io(nullptr, wbuf_.data(), SECTOR))
				return false;
			blocks_written++;
			wbuf_.clear();
			if (!multi_) {
				state_ = Tran;
				busy_left_ = stuck ? 1 : busy_polls;
				if (n > 0)
					return false;
			}
		}
	}
	return true;
}

} // namespace sim
