/*
 * A write of the command word runs the whole command at the card before the write returns. If it
 * carries data, it leaves one block buffer open, which later data port accesses drain or fill four
 * bytes at a time. The access that completes a block fetches or stores it at the card and either
 * starts the next block or closes the transfer. Helpers on these paths only latch status bits, so
 * the caller must end with update(), which derives the interrupt level from them.
 */
#include "sim/dev/sdhc_ctlr.h"

#include <cstring>

namespace sim {

namespace {

enum : uint32_t {
	BLOCK = 0x04, ARG = 0x08, CMD = 0x0C, RESP = 0x10, DATA = 0x20, PRESENT = 0x24,
	HOST = 0x28, CLOCK = 0x2C, NSTAT = 0x30, STAT_EN = 0x34, SIG_EN = 0x38, CAPS = 0x40,
	VERSION = 0xFC,
	// Present state.
	INHIBIT_CMD = 0x1, INHIBIT_DAT = 0x2, WRITE_EN = 0x400, READ_EN = 0x800,
	INSERTED = 0x10000, WP_PIN = 0x80000,
	// Normal and error status.
	CMD_DONE = 0x1, XFER_DONE = 0x2, WRITE_READY = 0x10, READ_READY = 0x20, CARD_INTR = 0x100,
	ERROR = 0x8000,
	CMD_TIMEOUT = 0x1, DATA_TIMEOUT = 0x10, ACMD12_ERR = 0x100,
	// Transfer mode and command.
	TM_COUNT = 0x02, TM_ACMD12 = 0x04, TM_READ = 0x10, TM_MULTI = 0x20, CMD_DATA = 0x20,
};

} // namespace

void
SdhcCtlr::reset(uint8_t mask)
{
	// A full reset also resets the command and data parts, so a running transfer cannot outlive
	// the registers that set it up.
	if (mask & 0x1) {
		blkword_ = arg_ = cmdword_ = 0;
		memset(resp_, 0, sizeof(resp_));
		hostword_ = clkword_ = 0;
		nstat_ = estat_ = nen_ = een_ = nsig_ = esig_ = 0;
		mask |= 0x6;
	}
	if (mask & 0x2)
		present_ &= ~INHIBIT_CMD;
	if (mask & 0x4) {
		present_ &= ~(INHIBIT_DAT | READ_EN | WRITE_EN);
		data_ = false;
		buf_.clear();
		at_ = 0;
	}
	update();
}

void
SdhcCtlr::update()
{
	// The card interrupt follows DAT1 while its status is enabled: writing
	// one does not clear it, the driver masks it until the handlers ran.
	if (card && card->io && card->io->interrupt_line() && (nen_ & CARD_INTR))
		nstat_ |= CARD_INTR;
	else
		nstat_ &= (uint16_t)~CARD_INTR;
	if (estat_ != 0)
		nstat_ |= ERROR;
	else
		nstat_ &= (uint16_t)~ERROR;
	// The summary ERROR bit is left out: an error raises the line only through its own enable in
	// esig_. With nstat_ and nsig_ both 0x8000 and esig_ 0, the line stays low.
	const bool level = (nstat_ & nsig_ & ~ERROR) != 0 || (estat_ & esig_) != 0;
	if (irq_)
		irq_(level);
}

void
SdhcCtlr::end_data()
{
	present_ &= ~(INHIBIT_DAT | READ_EN | WRITE_EN);
	data_ = false;
	// The CMD12 response stays in the local r, so the response registers still hold that of the
	// data command.
	if (stop_ && card) {
		uint32_t r[4] = {};
		auto_stops++;
		if (card->command(12, 0, r) == SdmmcCard::Resp::None)
			estat_ |= ACMD12_ERR;
	}
	nstat_ |= XFER_DONE & nen_;
}

// The next block into the buffer for a read.
void
SdhcCtlr::load_block()
{
	buf_.assign(blksz_, 0);
	at_ = 0;
	// A failed block ends the data phase without CMD12 or XFER_DONE; the driver sees just the
	// timeout, if enabled.
	if (!card || !card->read_data(buf_.data(), blksz_)) {
		estat_ |= DATA_TIMEOUT & een_;
		present_ &= ~(INHIBIT_DAT | READ_EN);
		data_ = false;
		return;
	}
	present_ |= READ_EN;
	nstat_ |= READ_READY & nen_;
}

void
SdhcCtlr::run_command(uint16_t mode, uint16_t cmd)
{
	commands++;
	// For example, a command word of 0x123A0036 gives index 18, response type 2 and a data phase,
	// with mode 0x36: multi-block, read, automatic CMD12 and counted.
	const unsigned index = (cmd >> 8) & 0x3F, rtype = cmd & 3;
	uint32_t r[4] = {};
	SdmmcCard::Resp got = SdmmcCard::Resp::None;
	if (card)
		got = card->command(index, arg_, r);
	// Silence is an error only if a response was asked for. The early return skips CMD_DONE and
	// the data phase.
	if (rtype != 0 && got == SdmmcCard::Resp::None) {
		estat_ |= CMD_TIMEOUT & een_;
		update();
		return;
	}
	if (rtype == 1) {
		// The register without its CRC byte.
		resp_[3] = r[3] >> 8;
		// Each word takes the low byte of the one above: r[3] 0x11223344 and r[2] 0x55667788 give
		// 0x00112233 and 0x44556677.
		resp_[2] = r[2] >> 8 | r[3] << 24;
		resp_[1] = r[1] >> 8 | r[2] << 24;
		resp_[0] = r[0] >> 8 | r[1] << 24;
	}
	else if (rtype != 0)
		resp_[0] = r[0];
	nstat_ |= CMD_DONE & nen_;
	if (cmd & CMD_DATA) {
		blksz_ = blkword_ & 0xFFF;
		// A block word of 0x00080200 means eight blocks of 512 bytes; without TM_COUNT the upper
		// half is ignored and one block moves.
		blocks_left_ = (mode & TM_COUNT) ? blkword_ >> 16 : 1;
		if (blksz_ == 0 || blocks_left_ == 0) {
			estat_ |= DATA_TIMEOUT & een_;
			update();
			return;
		}
		if (blocks_left_ > largest_count)
			largest_count = blocks_left_;
		reading_ = (mode & TM_READ) != 0;
		stop_ = (mode & TM_ACMD12) && (mode & TM_MULTI);
		data_ = true;
		// Set before load_block(), which clears it again if the card fails; the other order would
		// leave the data line busy for good.
		present_ |= INHIBIT_DAT;
		if (reading_)
			load_block();
		else {
			buf_.assign(blksz_, 0);
			at_ = 0;
			present_ |= WRITE_EN;
			nstat_ |= WRITE_READY & nen_;
		}
	}
	update();
}

bool
SdhcCtlr::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (only32 && width != 4) {
		narrow_accesses++;
		*val = 0;
		return true;
	}
	uint32_t v = 0;
	switch (off & ~3u) {
	case BLOCK: v = blkword_; break;
	case ARG: v = arg_; break;
	case CMD: v = cmdword_; break;
	case RESP: case RESP + 4: case RESP + 8: case RESP + 12:
		v = resp_[((off & ~3u) - RESP) / 4];
		break;
	case DATA:
		if (data_ && reading_ && at_ < buf_.size()) {
			memcpy(&v, buf_.data() + at_, 4);
			at_ += 4;
			// The last word of a block, the 128th read for 512 bytes, makes the next block ready
			// within the same access.
			if (at_ >= buf_.size()) {
				present_ &= ~READ_EN;
				if (--blocks_left_ > 0)
					load_block();
				else
					end_data();
				update();
			}
		}
		break;
	case PRESENT:
		v = present_ | (card ? INSERTED | WP_PIN : 0);
		break;
	case HOST: v = hostword_; break;
	case CLOCK: v = clkword_; break;
	case NSTAT: v = (uint32_t)estat_ << 16 | nstat_; break;
	case STAT_EN: v = (uint32_t)een_ << 16 | nen_; break;
	case SIG_EN: v = (uint32_t)esig_ << 16 | nsig_; break;
	case CAPS: v = caps; break;
	case VERSION: v = (uint32_t)version << 16; break;
	default: break;
	}
	if (width == 4)
		*val = v;
	else
		*val = (v >> (8 * (off & 3))) & (width == 2 ? 0xFFFFu : 0xFFu);
	return true;
}

bool
SdhcCtlr::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (only32 && width != 4) {
		narrow_accesses++;
		return true;
	}
	if (width != 4)
		return false;	// a native-width flavour is not modelled
	switch (off) {
	case BLOCK: blkword_ = val; break;
	case ARG: arg_ = val; break;
	case CMD:
		cmdword_ = val;
		run_command((uint16_t)val, (uint16_t)(val >> 16));
		break;
	case DATA:
		if (data_ && !reading_ && at_ < buf_.size()) {
			memcpy(buf_.data() + at_, &val, 4);
			at_ += 4;
			if (at_ >= buf_.size()) {
				present_ &= ~WRITE_EN;
				if (!card || !card->write_data(buf_.data(), buf_.size())) {
					estat_ |= DATA_TIMEOUT & een_;
					present_ &= ~INHIBIT_DAT;
					data_ = false;
				} else if (--blocks_left_ > 0) {
					at_ = 0;
					present_ |= WRITE_EN;
					nstat_ |= WRITE_READY & nen_;
				} else
					end_data();
				update();
			}
		}
		break;
	case HOST: hostword_ = val; break;
	case CLOCK: {
		const uint8_t rst = (uint8_t)(val >> 24);
		// Stored before the reset below, so a full reset also wipes the clock bits written along
		// with it.
		clkword_ = val & 0x00FFFFFFu;
		if (clkword_ & 0x1)
			clkword_ |= 0x2;	// the internal clock is stable at once
		else
			clkword_ &= ~0x2u;
		if (rst != 0)
			reset(rst);	// done at once: the bits read back clear
		break;
	}
	case NSTAT:
		// Writing one clears, but update() sets ERROR again while any bit of estat_ remains.
		nstat_ &= (uint16_t)~val;
		estat_ &= (uint16_t)~(val >> 16);
		update();
		break;
	case STAT_EN:
		nen_ = (uint16_t)val;
		een_ = (uint16_t)(val >> 16);
		nstat_ &= nen_ | ERROR;
		estat_ &= een_;
		update();
		break;
	case SIG_EN:
		// Enabling a signal whose status is already latched raises the line at once.
		nsig_ = (uint16_t)val;
		esig_ = (uint16_t)(val >> 16);
		update();
		break;
	default: break;
	}
	return true;
}

} // namespace sim
