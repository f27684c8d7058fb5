// The S3C2440's SD interface (0x5A000000): commands to the card model and
// their responses, the 64-byte FIFO fed from or drained to the card
// block by block, the data phase by programmed I/O or by the DMA
// controller's requests, the status bits and their interrupt mask on main
// source 21. The card-detect line is port G pin 8 (low: a card),
// external interrupt 16 on each change.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>

#include "sim/dev/sdmmc_card.h"
#include "sim/soc/s3c24x0/s3c24x0.h"

namespace sim::s3c24x0 {

inline constexpr uint32_t SDI_BASE = 0x5a000000u, SDI_SIZE = 0x44;
inline constexpr unsigned IRQ_SDI = 21, EXTINT_SD_CD = 16;

struct Sdi : Device {
	explicit Sdi(Soc &s);
	const char *name() const override { return "s3c2440-sdi"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;
	// A card in the slot (null: taken out); the card-detect line follows.
	void insert(std::unique_ptr<SdmmcCard> c);
	std::unique_ptr<SdmmcCard> remove();
	// Whether channel c's request source src is the interface's and its
	// DMA data phase waits.
	bool dma_ready(unsigned c, unsigned src) const;

	Soc &soc;
	std::unique_ptr<SdmmcCard> card;
	uint32_t con = 0, pre = 0, arg = 0, ccon = 0, csta = 0, rsp[4] = {};
	uint32_t dtimer = 0, bsize = 0, dcon = 0, dsta = 0, imsk = 0;
	uint64_t commands = 0, dma_words = 0, pio_words = 0;
	// sdi-trace=1: each prescaler written, on standard
	// error ("sdi: prescaler N").
	bool trace = false;

private:
	void command();
	void fill();
	void tx_drain();
	uint32_t fsta() const;
	void update();
	std::deque<uint8_t> fifo_;
	uint64_t left_ = 0;		// bytes of the data phase still to come from / go to the card
	bool reading_ = false, writing_ = false;
	std::deque<uint8_t> tx_;
};

} // namespace sim::s3c24x0
