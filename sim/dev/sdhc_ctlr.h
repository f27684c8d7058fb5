// A host controller of the SD Host Controller register interface with one
// card slot: a command runs at the card when the command word is written;
// data pass through the buffer data port a block at a time (programmed
// I/O), with automatic CMD12 after a multi-block transfer. The BCM2835's
// flavour takes 32-bit accesses only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "sim/dev/sdmmc_card.h"
#include "sim/machine/machine.h"

namespace sim {

class SdhcCtlr : public Device {
public:
	enum : uint32_t { SIZE = 0x100 };
	explicit SdhcCtlr(std::function<void(bool)> irq) : irq_(std::move(irq)) { reset(0x7); }
	const char *name() const override { return "sdhc"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;

	std::unique_ptr<SdmmcCard> card;	// none: the slot is empty
	uint32_t caps = 0x1200001;	// no base clock: the firmware knows it
	uint16_t version = 0x9902;	// vendor 0x99, interface 3.0 (a 10-bit divider)
	bool only32 = true;
	// Counts for tests.
	uint64_t commands = 0, auto_stops = 0, narrow_accesses = 0;
	uint32_t largest_count = 0;	// blocks of the largest data command
	uint8_t host_ctl() const { return (uint8_t)hostword_; }
	// The card's DAT1 may have changed (an SDIO card's interrupt).
	void card_line() { update(); }

private:
	void reset(uint8_t mask);
	void run_command(uint16_t mode, uint16_t cmd);
	void load_block();
	void end_data();
	void update();

	std::function<void(bool)> irq_;
	uint32_t blkword_ = 0, arg_ = 0, cmdword_ = 0, resp_[4] = {};
	uint32_t present_ = 0, hostword_ = 0, clkword_ = 0;
	uint16_t nstat_ = 0, estat_ = 0, nen_ = 0, een_ = 0, nsig_ = 0, esig_ = 0;
	// The data phase.
	bool data_ = false, reading_ = false, stop_ = false;
	uint32_t blocks_left_ = 0, blksz_ = 0;
	std::vector<uint8_t> buf_;
	size_t at_ = 0;
};

} // namespace sim
