// The Kirkwood's SD/SDIO/MMC host (64 KiB at 0xF1090000, main source 28):
// command and response registers, block size and count, the DMA engine
// moving whole transfers through its four DRAM windows, the automatic
// stop after multiple-block commands, status and interrupt enables, the
// card interrupt. The card behind it is the SD/MMC card model.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "sim/dev/sdmmc_card.h"
#include "sim/machine/machine.h"

namespace sim::orion {

class Sdio : public Device {
public:
	static constexpr uint32_t kBase = 0xF1090000;
	static constexpr uint32_t kSize = 0x10000;

	explicit Sdio(Machine &m) : m_(m) {}
	const char *name() const override { return "orion-sdio"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;

	std::unique_ptr<SdmmcCard> card;
	std::function<void(bool)> irq;

	// For tests: every command index the host issued (the automatic stop
	// included), the last transfer's block count and whether its stop was
	// automatic, and a data time-out to inject on the next data command.
	std::vector<unsigned> commands;
	uint32_t last_blocks = 0;
	bool last_autostop = false;
	bool data_timeout = false;
	// Every data command's index, DMA address and block count, and a
	// DMA fault (a bus error on the memory side) to inject on the next one.
	struct DataXfer {
		unsigned cmd;
		uint32_t addr;
		uint32_t blocks;
	};
	std::vector<DataXfer> xfers;
	bool dma_fault = false;
	// sd-trace=1: each data command on stderr.
	bool trace = false;
	// The card's interrupt line may have changed: a falling DAT1 latches
	// the card-interrupt status.
	void card_line();

private:
	void execute(uint32_t cmd);
	bool dma(uint32_t addr, uint8_t *p, size_t n, bool to_ram);
	bool window_of(uint32_t addr, size_t n) const;
	void update_irq();

	Machine &m_;
	uint32_t dma_lo_ = 0, dma_hi_ = 0, blksize_ = 0, blkcount_ = 0;
	uint32_t arg_lo_ = 0, arg_hi_ = 0, xfer_ = 0, cmd_ = 0;
	uint32_t rsp_[8] = {};
	uint32_t hc_ = 0, nis_ = 0, eis_ = 0, nise_ = 0, eise_ = 0, nisie_ = 0, eisie_ = 0;
	uint32_t acmd_lo_ = 0, acmd_hi_ = 0, acmd_ = 0;
	uint32_t win_ctrl_[4] = {}, win_base_[4] = {};
	uint32_t clkdiv_ = 0;
	bool card_line_ = false;
};

// The host on the machine's Kirkwood, with a card over the image at path
// when one is given.
Sdio *attach_sdio(Machine &m, const std::string &path);
// The machine's host; a fatal error when it has none.
Sdio *sdio_of(Machine &m);

} // namespace sim::orion
