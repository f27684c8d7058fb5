/*
 * Runs SD commands against the card model and moves their data through software FIFOs. A SDICCON
 * write with the start bit calls command(), which stores the response and opens a data phase.
 * Reads of SDIDAT take from fifo_, which fill() tops up from the card; writes collect in tx_ until
 * tx_drain() passes them on. left_ counts the bytes not yet exchanged with the card, and update()
 * derives the interrupt line from the resulting state.
 */
#include "sim/soc/s3c24x0/s3c2440_sdi.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/boards/boards.h"

namespace sim::s3c24x0 {

namespace {

enum : uint32_t {
	SDICON = 0x00, SDIPRE = 0x04, SDICARG = 0x08, SDICCON = 0x0c, SDICSTA = 0x10,
	SDIRSP0 = 0x14, SDIDTIMER = 0x24, SDIBSIZE = 0x28, SDIDCON = 0x2c, SDIDCNT = 0x30,
	SDIDSTA = 0x34, SDIFSTA = 0x38, SDIIMSK = 0x3c, SDIDAT = 0x40,
	CCON_START = 0x100, CCON_WAITRSP = 0x200, CCON_LONGRSP = 0x400, CCON_DATA = 0x800,
	CSTA_RSPFIN = 0x200, CSTA_CMDTOUT = 0x400, CSTA_CMDSENT = 0x800,
	DCON_DMA = 0x8000, DSTA_FINISH = 0x10, DSTA_TOUT = 0x20,
	FSTA_RFHALF = 0x100, FSTA_RFLAST = 0x200, FSTA_TFHALF = 0x400,
	FIFO_BYTES = 64,
};

// The request source of the interface on each DMA channel.
constexpr unsigned kDmaSource[4] = {2, 6, 2, 1};

} // namespace

Sdi::Sdi(Soc &s) : soc(s)
{
	const char *t = board_option("sdi-trace");
	trace = t != nullptr && strcmp(t, "1") == 0;
	soc.gpio.set_input(0x64, 8, true);	// port G pin 8: no card yet
}

void
Sdi::insert(std::unique_ptr<SdmmcCard> c)
{
	card = std::move(c);
	// The pin changes before the interrupt is raised, so a handler reads the new state.
	soc.gpio.set_input(0x64, 8, card == nullptr);
	soc.gpio.extint(EXTINT_SD_CD);
}

std::unique_ptr<SdmmcCard>
Sdi::remove()
{
	std::unique_ptr<SdmmcCard> c = std::move(card);
	// A transfer in progress ends with the card, and bytes already received are discarded.
	reading_ = writing_ = false;
	left_ = 0;
	fifo_.clear();
	soc.gpio.set_input(0x64, 8, true);
	soc.gpio.extint(EXTINT_SD_CD);
	return c;
}

bool
Sdi::dma_ready(unsigned c, unsigned src) const
{
	// The FIFO term keeps requests coming for bytes received before a read broke off.
	return c < 4 && src == kDmaSource[c] && (dcon & DCON_DMA) && (reading_ || writing_ ||
	    !fifo_.empty());
}

uint32_t
Sdi::fsta() const
{
	// The count is that of the transmit queue during a write, else of the receive FIFO. At the end
	// of a read with 48 bytes waiting, the result is 0x330: count 0x30, half full and last data.
	const uint32_t n = (uint32_t)(reading_ || !writing_ ? fifo_.size() : tx_.size());
	uint32_t v = n;
	if (reading_ || !fifo_.empty()) {
		if (n >= FIFO_BYTES / 2)
			v |= FSTA_RFHALF;
		if (left_ == 0 && n > 0)
			v |= FSTA_RFLAST;
	}
	if (writing_ && n <= FIFO_BYTES / 2)
		v |= FSTA_TFHALF;
	return v;
}

void
Sdi::update()
{
	const uint32_t f = fsta();
	// The line is a level recomputed from status and mask, so it falls once software clears the
	// cause or empties the FIFO. State changes need a call here to become visible.
	const bool irq = ((csta & CSTA_CMDTOUT) && (imsk & 0x8000)) ||
	    ((csta & CSTA_CMDSENT) && (imsk & 0x10000)) ||
	    ((csta & CSTA_RSPFIN) && (imsk & 0x4000)) ||
	    ((f & FSTA_RFHALF) && (imsk & 0x2)) || ((f & FSTA_RFLAST) && (imsk & 0x4)) ||
	    ((f & FSTA_TFHALF) && (imsk & 0x8)) ||
	    ((dsta & DSTA_FINISH) && (imsk & 0x80)) || ((dsta & DSTA_TOUT) && (imsk & 0x100));
	soc.intc.set_level(IRQ_SDI, irq);
}

// The FIFO from the card, up to its size.
void
Sdi::fill()
{
	while (reading_ && left_ > 0 && fifo_.size() < FIFO_BYTES) {
		uint8_t b[FIFO_BYTES];
		// Takes what fits. A 512-byte read starts with 64 bytes and leaves 448; each word read
		// then makes room for 4 more.
		const size_t n = (size_t)std::min<uint64_t>(left_, FIFO_BYTES - fifo_.size());
		if (card == nullptr || !card->read_data(b, n)) {
			// A missing card or failed read ends the phase as a timeout; bytes already in the FIFO
			// stay readable.
			dsta |= DSTA_TOUT;
			reading_ = false;
			left_ = 0;
			return;
		}
		fifo_.insert(fifo_.end(), b, b + n);
		left_ -= n;
	}
	// The finish bit waits until software has taken the last byte, not merely until the card has
	// delivered it. A read of zero length finishes at once.
	if (reading_ && left_ == 0 && fifo_.empty()) {
		reading_ = false;
		dsta |= DSTA_FINISH;
	}
}

void
Sdi::tx_drain()
{
	if (tx_.empty())
		return;
	std::vector<uint8_t> b(tx_.begin(), tx_.end());
	tx_.clear();
	// Words may overshoot the length: with 6 bytes left, two words bring 8 and the last 2 are
	// dropped.
	const size_t n = (size_t)std::min<uint64_t>(left_, b.size());
	if (card == nullptr || !card->write_data(b.data(), n)) {
		dsta |= DSTA_TOUT;
		writing_ = false;
		left_ = 0;
		return;
	}
	left_ -= n;
	if (left_ == 0) {
		writing_ = false;
		dsta |= DSTA_FINISH;
	}
}

void
Sdi::command()
{
	commands++;
	uint32_t r[4] = {};
	// An empty slot or a clear SDICON bit 0 counts as no response.
	const SdmmcCard::Resp got = card != nullptr && (con & 1) ?
	    card->command(ccon & 0x3f, arg, r) : SdmmcCard::Resp::None;
	csta = (csta & ~0xffu) | (ccon & 0x3f);
	// A timeout returns before the data phase is set up, so no transfer starts.
	if ((ccon & CCON_WAITRSP) && got == SdmmcCard::Resp::None) {
		csta |= CSTA_CMDTOUT;
		return;
	}
	csta |= CSTA_CMDSENT;
	// The four words of a long response are stored in reverse order.
	if (got == SdmmcCard::Resp::R136) {
		rsp[0] = r[3];
		rsp[1] = r[2];
		rsp[2] = r[1];
		rsp[3] = r[0];
	} else {
		rsp[0] = r[0];
		rsp[1] = rsp[2] = rsp[3] = 0;
	}
	if (ccon & CCON_WAITRSP)
		csta |= CSTA_RSPFIN;
	if (ccon & CCON_DATA) {
		const uint32_t mode = (dcon >> 12) & 3;
		// Block count times block size: 8 blocks of 512 bytes give 4096.
		left_ = (uint64_t)(dcon & 0xfff) * (bsize & 0xfff);
		fifo_.clear();
		tx_.clear();
		reading_ = mode == 2;
		writing_ = mode == 3;
		if (trace)
			fprintf(stderr, "sdi: data cmd %u %s %llu\n", ccon & 0x3f,
			    (dcon & DCON_DMA) ? "dma" : "pio", (unsigned long long)left_);
		// For a read this loads the FIFO before software first looks; for a write it does nothing.
		fill();
	}
}

bool
Sdi::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (width != 4 || off % 4 != 0 || off >= SDI_SIZE)
		return false;
	switch (off) {
	case SDICON: *val = con; break;
	case SDIPRE: *val = pre; break;
	case SDICARG: *val = arg; break;
	case SDICCON: *val = ccon; break;
	case SDICSTA: *val = csta; break;
	case SDIDTIMER: *val = dtimer; break;
	case SDIBSIZE: *val = bsize; break;
	case SDIDCON: *val = dcon; break;
	case SDIDCNT: *val = (uint32_t)std::min<uint64_t>(left_, 0xffffff); break;
	case SDIDSTA: *val = dsta; break;
	case SDIFSTA: *val = fsta(); break;
	case SDIIMSK: *val = imsk; break;
	case SDIDAT: {
		uint32_t v = 0;
		// The first byte goes to the low end of the word. A short tail leaves the upper bytes 0,
		// and an empty FIFO reads 0.
		for (unsigned i = 0; i < 4 && !fifo_.empty(); i++) {
			v |= (uint32_t)fifo_.front() << (8 * i);
			fifo_.pop_front();
		}
		(dcon & DCON_DMA) ? dma_words++ : pio_words++;
		fill();
		update();
		*val = v;
		break;
	}
	// The aligned offsets left over are 0x14 to 0x20, which index the four response words.
	default:
		*val = rsp[(off - SDIRSP0) / 4];
		break;
	}
	return true;
}

bool
Sdi::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (width != 4 || off % 4 != 0 || off >= SDI_SIZE)
		return false;
	switch (off) {
	case SDICON: con = val; break;
	case SDIPRE:
		pre = val & 0xff;
		if (trace)
			fprintf(stderr, "sdi: prescaler %u\n", pre);
		break;
	case SDICARG: arg = val; break;
	case SDICCON:
		ccon = val;
		if (val & CCON_START)
			command();
		break;
	// Writing 1 clears bits 9 to 12; the command index in the low byte stays.
	case SDICSTA: csta &= ~(val & 0x1e00); break;
	case SDIDTIMER: dtimer = val; break;
	case SDIBSIZE: bsize = val; break;
	case SDIDCON:
		dcon = val;
		// A zero transfer mode aborts the data phase and empties both queues.
		if ((val & 0x3000) == 0) {
			reading_ = writing_ = false;
			left_ = 0;
			fifo_.clear();
			tx_.clear();
		}
		break;
	case SDIDSTA: dsta &= ~(val & 0x7f); break;
	case SDIFSTA: break;	// its interrupt conditions are the FIFO's state
	case SDIIMSK: imsk = val; break;
	case SDIDAT:
		if (writing_) {
			for (unsigned i = 0; i < 4; i++)
				tx_.push_back((uint8_t)(val >> (8 * i)));
			(dcon & DCON_DMA) ? dma_words++ : pio_words++;
			// Drains at a full FIFO or as soon as the rest of the transfer is present, so a tail
			// shorter than 64 bytes does not wait.
			if (tx_.size() >= FIFO_BYTES || tx_.size() >= left_)
				tx_drain();
		}
		break;
	default:
		return false;
	}
	update();
	return true;
}

} // namespace sim::s3c24x0
