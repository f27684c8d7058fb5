// The PXA2x0's MMC/SD host controller (0x50 bytes at 0x41100000, source
// 23) with one card slot: a command runs at the card when the clock is
// started after a new command/data control word; its response fills the
// 16-bit response FIFO; data pass through the 32-byte receive and transmit
// FIFOs by programmed I/O, a FIFO request each time one empties or needs
// filling, then the data-done (and for writes the programming-done)
// status. With DMA enabled in the control word (0x80) the FIFOs ask the
// DMA controller instead: request line 21 while the receive FIFO holds
// data, 22 while the transmit FIFO has room and data are still due.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "sim/dev/sdmmc_card.h"
#include "sim/machine/machine.h"

namespace sim::pxa2x0 {

inline constexpr uint32_t MMC_BASE = 0x41100000u, MMC_SIZE = 0x50;
inline constexpr unsigned IRQ_MMC = 23, DMA_MMC_RX = 21, DMA_MMC_TX = 22;

enum : uint32_t {
	MMC_STRPCL = 0x00, MMC_STAT = 0x04, MMC_CLKRT = 0x08, MMC_SPI = 0x0C,
	MMC_CMDAT = 0x10, MMC_RESTO = 0x14, MMC_RDTO = 0x18, MMC_BLKLEN = 0x1C,
	MMC_NOB = 0x20, MMC_PRTBUF = 0x24, MMC_I_MASK = 0x28, MMC_I_REG = 0x2C,
	MMC_CMD = 0x30, MMC_ARGH = 0x34, MMC_ARGL = 0x38, MMC_RES = 0x3C,
	MMC_RXFIFO = 0x40, MMC_TXFIFO = 0x44,
	// Interrupt status bits.
	MMC_I_DATA_DONE = 0x001, MMC_I_PRG_DONE = 0x002, MMC_I_END_CMD = 0x004,
	MMC_I_CLK_OFF = 0x010, MMC_I_RXFIFO = 0x020, MMC_I_TXFIFO = 0x040,
	MMC_I_DAT_ERR = 0x100, MMC_I_RES_ERR = 0x200, MMC_I_SDIO = 0x800,
	MMC_CMDAT_DMA = 0x80,
	// Status bits.
	MMC_STAT_READ_TO = 0x01, MMC_STAT_RES_TO = 0x02, MMC_STAT_CLK_ON = 0x100,
};

struct PxaMmc : Device {
	explicit PxaMmc(std::function<void(bool)> irq,
	    std::function<void(unsigned, bool)> dma_request = nullptr)
	    : irq_(std::move(irq)), dma_(std::move(dma_request)) {}
	const char *name() const override { return "pxa2x0-mmc"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;

	std::unique_ptr<SdmmcCard> card;	// none: the slot is empty
	uint32_t strpcl_writes = 0, prtbuf_writes = 0;
	uint64_t rx_fills = 0, commands = 0;
	uint32_t last_short_fill = 0;	// bytes of the last partial transmit fill
	uint32_t clkrt = 0, cmdat = 0, blklen = 0, nob = 0, imask = 0x1FFF;
	uint64_t dma_commands = 0;	// data commands run with DMA enabled
	// Each data command as it starts: index, DMA enabled, bytes.
	std::function<void(unsigned, bool, uint64_t)> on_data;
	// The next response fails the host's check: response error, no data.
	bool res_error = false;
	// The card's DAT1 may have changed (an SDIO card's interrupt).
	void card_line() { update(); }

private:
	void run_command();
	void fill_rx();
	void flush_tx(bool partial);
	void update();

	std::function<void(bool)> irq_;
	std::function<void(unsigned, bool)> dma_;
	bool rx_req_ = false, tx_req_ = false;
	bool clock_on_ = false, pending_ = false;
	uint32_t stat_ = 0, ireg_ = 0, cmd_ = 0, argh_ = 0, argl_ = 0;
	std::deque<uint16_t> res_;
	std::deque<uint8_t> rx_;
	std::vector<uint8_t> tx_;
	uint64_t left_ = 0;		// data bytes still to move
	bool reading_ = false;
};

} // namespace sim::pxa2x0
