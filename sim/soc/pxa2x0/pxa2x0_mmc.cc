/*
 * Runs card commands and moves their data through two byte queues. A CMDAT write only arms a
 * command; the next clock start runs it with whatever the command and argument registers hold by
 * then. run_command queues the response and opens the data phase, left_ counts the bytes still to
 * pass to or from the card, and fill_rx and flush_tx pass them in chunks. update follows register
 * writes and FIFO reads to set the interrupt and DMA lines.
 */
#include "sim/soc/pxa2x0/pxa2x0_mmc.h"

#include <algorithm>

namespace sim::pxa2x0 {

void
PxaMmc::update()
{
	if (clock_on_)
		ireg_ &= ~MMC_I_CLK_OFF;
	else
		ireg_ |= MMC_I_CLK_OFF;
	// The SDIO interrupt follows DAT1; the driver masks it until the
	// handlers ran.
	if (card && card->io && card->io->interrupt_line())
		ireg_ |= MMC_I_SDIO;
	else
		ireg_ &= ~MMC_I_SDIO;
	irq_((ireg_ & ~imask & (0x3FF | MMC_I_SDIO)) != 0);
	// Only changes go out: the controller moves what a raised line asks
	// for from inside the call, through this model's FIFOs.
	const bool dma = (cmdat & MMC_CMDAT_DMA) && dma_;
	const bool rx = dma && !rx_.empty();
	// More is asked for only while the write has bytes left and less than a 32-byte chunk waits.
	const bool tx = dma && !reading_ && left_ > 0 && tx_.size() < 32;
	if (rx != rx_req_) {
		// Stored before the call: a FIFO access made from inside it runs update again, which would
		// otherwise see a change and raise the line once more.
		rx_req_ = rx;
		dma_(DMA_MMC_RX, rx);
	}
	if (tx != tx_req_) {
		tx_req_ = tx;
		dma_(DMA_MMC_TX, tx);
	}
}

bool
PxaMmc::read(uint32_t off, uint32_t width, uint32_t *val)
{
	switch (off) {
	case MMC_STAT: *val = stat_ | (clock_on_ ? (uint32_t)MMC_STAT_CLK_ON : 0u); return true;
	case MMC_CLKRT: *val = clkrt; return true;
	case MMC_CMDAT: *val = cmdat; return true;
	case MMC_BLKLEN: *val = blklen; return true;
	case MMC_NOB: *val = nob; return true;
	case MMC_I_MASK: *val = imask; return true;
	case MMC_I_REG: *val = ireg_; return true;
	case MMC_CMD: *val = cmd_; return true;
	case MMC_RES:
		*val = 0;
		if (!res_.empty()) {
			*val = res_.front();
			res_.pop_front();
		}
		return true;
	case MMC_RXFIFO: {
		uint32_t v = 0;
		for (uint32_t i = 0; i < width; i++) {
			if (rx_.empty())
				break;
			v |= (uint32_t)rx_.front() << (8 * i);
			rx_.pop_front();
		}
		*val = v;
		// A 512-byte read takes 16 fills, the first from run_command and 15 from here; the next
		// call finds nothing left and marks the data done.
		if (rx_.empty() && reading_) {
			ireg_ &= ~MMC_I_RXFIFO;
			fill_rx();
		}
		update();
		return true;
	}
	default:
		*val = 0;
		return off < MMC_SIZE;
	}
}

bool
PxaMmc::write(uint32_t off, uint32_t width, uint32_t val)
{
	switch (off) {
	case MMC_STRPCL:
		strpcl_writes++;
		if (val & 1)
			clock_on_ = false;
		if (val & 2) {
			clock_on_ = true;
			if (pending_) {
				pending_ = false;
				run_command();
			}
		}
		break;
	case MMC_CLKRT: clkrt = val & 7; break;
	case MMC_CMDAT:
		cmdat = val;
		pending_ = true;
		break;
	case MMC_BLKLEN: blklen = val & 0x3FF; break;
	case MMC_NOB: nob = val & 0xFFFF; break;
	case MMC_PRTBUF:
		prtbuf_writes++;
		// Sends a tail shorter than 32 bytes, which would otherwise wait in the queue.
		if (val & 1)
			flush_tx(true);
		break;
	case MMC_I_MASK: imask = val & 0x1FFF; break;
	case MMC_CMD: cmd_ = val & 0x3F; break;
	case MMC_ARGH: argh_ = val & 0xFFFF; break;
	case MMC_ARGL: argl_ = val & 0xFFFF; break;
	case MMC_TXFIFO:
		for (uint32_t i = 0; i < width; i++)
			tx_.push_back((uint8_t)(val >> (8 * i)));
		if (tx_.size() >= 32)
			flush_tx(false);
		break;
	case MMC_SPI: case MMC_RESTO: case MMC_RDTO:
		break;
	default:
		return off < MMC_SIZE;
	}
	update();
	return true;
}

void
PxaMmc::run_command()
{
	commands++;
	stat_ = 0;
	ireg_ &= ~(MMC_I_DATA_DONE | MMC_I_PRG_DONE | MMC_I_END_CMD | MMC_I_RXFIFO |
	    MMC_I_TXFIFO | MMC_I_DAT_ERR | MMC_I_RES_ERR);
	res_.clear();
	rx_.clear();
	tx_.clear();
	left_ = 0;
	reading_ = false;
	// Format 0 expects no response, so silence from the card is a time-out only for the others.
	const uint32_t format = cmdat & 3;
	uint32_t r[4] = {};
	SdmmcCard::Resp got = card ? card->command(cmd_, argh_ << 16 | argl_, r)
	    : SdmmcCard::Resp::None;
	if (format != 0 && got == SdmmcCard::Resp::None) {
		stat_ |= MMC_STAT_RES_TO;
		ireg_ |= MMC_I_END_CMD;
		return;
	}
	if (got == SdmmcCard::Resp::R136) {
		// The register without its CRC byte, from the top.
		uint32_t v[4];
		// Shifts the 128 bits down by one byte: r[3] = 0xAABBCCDD and r[2] = 0x11223344 give v[3]
		// = 0x00AABBCC and v[2] = 0xDD112233, queued as half-words, top first.
		v[3] = r[3] >> 8;
		v[2] = r[2] >> 8 | r[3] << 24;
		v[1] = r[1] >> 8 | r[2] << 24;
		v[0] = r[0] >> 8 | r[1] << 24;
		for (int i = 3; i >= 0; i--) {
			res_.push_back((uint16_t)(v[i] >> 16));
			res_.push_back((uint16_t)v[i]);
		}
	} else if (got == SdmmcCard::Resp::R48) {
		// Command 17 answering 0x00000900 queues 0x1100, 0x0009, 0x0001.
		res_.push_back((uint16_t)(cmd_ << 8 | r[0] >> 24));
		res_.push_back((uint16_t)(r[0] >> 8));
		res_.push_back((uint16_t)((r[0] & 0xFF) << 8 | 1));
	}
	ireg_ |= MMC_I_END_CMD;
	// A one-shot error: the card has already run the command, but no data phase follows.
	if (res_error) {
		res_error = false;
		ireg_ |= MMC_I_RES_ERR;
		return;
	}
	if (cmdat & 0x04) {
		left_ = (uint64_t)blklen * nob;
		reading_ = !(cmdat & 0x08);
		if (cmdat & MMC_CMDAT_DMA)
			dma_commands++;
		if (on_data)
			on_data(cmd_, (cmdat & MMC_CMDAT_DMA) != 0, left_);
		if (reading_)
			fill_rx();
		else
			ireg_ |= MMC_I_TXFIFO;
	}
}

void
PxaMmc::fill_rx()
{
	if (left_ == 0) {
		reading_ = false;
		ireg_ |= MMC_I_DATA_DONE;
		return;
	}
	uint8_t b[32];
	const size_t n = (size_t)std::min<uint64_t>(left_, 32);
	if (!card || !card->read_data(b, n)) {
		stat_ |= MMC_STAT_READ_TO;
		reading_ = false;
		left_ = 0;
		ireg_ |= MMC_I_DAT_ERR;
		return;
	}
	rx_fills++;
	rx_.insert(rx_.end(), b, b + n);
	left_ -= n;
	ireg_ |= MMC_I_RXFIFO;
}

void
PxaMmc::flush_tx(bool partial)
{
	if (reading_ || left_ == 0 || tx_.empty())
		return;
	if (partial)
		last_short_fill = (uint32_t)tx_.size();
	// Bytes beyond the transfer's length are dropped: with 4 left and 32 queued, 4 reach the card.
	const size_t n = (size_t)std::min<uint64_t>(left_, tx_.size());
	const bool ok = card && card->write_data(tx_.data(), n);
	tx_.clear();
	if (!ok) {
		left_ = 0;
		ireg_ &= ~MMC_I_TXFIFO;
		ireg_ |= MMC_I_DAT_ERR;
		return;
	}
	left_ -= n;
	if (left_ == 0) {
		ireg_ &= ~MMC_I_TXFIFO;
		ireg_ |= MMC_I_DATA_DONE | MMC_I_PRG_DONE;
	}
}

} // namespace sim::pxa2x0
