// TWINTAIL: the G4250 evaluation board (a PXA250 XScale SoC). 64 MiB of
// SDRAM at 0xA0000000, flash from 0, the board FPGA on static chip select
// 3 at 0x0C000000 (16-bit registers: its interrupt controller merges ten
// board sources onto GPIO pin 0, active low), the console on the SoC's
// full-function UART.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "sim/machine/machine.h"

namespace sim {

inline constexpr uint32_t G42XXEB_RAM_BASE = 0xA0000000u;
inline constexpr uint32_t G42XXEB_IMAGE_PA = 0xA0200000u;
inline constexpr uint32_t G42XXEB_FLASH_BASE = 0x00000000u;
inline constexpr uint32_t G42XXEB_FLASH_SIZE = 0x02000000u;
inline constexpr uint32_t G42XXEB_FPGA_BASE = 0x0C000000u;
inline constexpr uint32_t G42XXEB_FPGA_SIZE = 0x100u;
// The translation table the loader leaves in the table-base register.
inline constexpr uint32_t G42XXEB_LOADER_L1 = 0xA0004000u;
// The longest image the loader places: up to 1 MiB below the kernel's
// virtual memory.
inline constexpr uint32_t G42XXEB_IMAGE_MAX = 0x00D00000u;
inline constexpr unsigned G42XXEB_BOARD_SOURCES = 10;
// The on-board NE2000 and its board source.
inline constexpr uint32_t G42XXEB_NE_BASE = 0x0E000200u;
inline constexpr unsigned G42XXEB_NE_SOURCE = 5;
// The SD slot's card-detect edges come in on board source 0.
inline constexpr unsigned G42XXEB_SD_SOURCE = 0;

// The FPGA's registers.
enum : uint32_t {
	FPGA_INTSTS = 0x0A, FPGA_SDSTS = 0x0C, FPGA_INTTYPE1 = 0x0E, FPGA_INTTYPE2 = 0x10,
	FPGA_INTMASK = 0x14, FPGA_DIPSW = 0x16, FPGA_PROGRESS = 0x18, FPGA_RESET = 0x1A,
	FPGA_OPTCTL = 0x1C, FPGA_OPTID = 0x20, FPGA_BOARDID = 0x22, FPGA_LCDCTL = 0x28,
	FPGA_KEYMATRIX = 0x2A, FPGA_SDWP = 0x2C,
};
// The key matrix's board source.
inline constexpr unsigned G42XXEB_KEY_SOURCE = 8;

// The board FPGA. A source's request latches its status bit; writing the
// status register clears the bits written as 0, except those of sources
// still requesting. The interrupt line (GPIO pin 0) is low while an
// unmasked status bit is set.
class G42xxebFpga : public Device {
public:
	explicit G42xxebFpga(std::function<void(bool)> line) : line_(std::move(line)) {}
	const char *name() const override { return "g42xxeb-fpga"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;
	// Board source n (0-9) requesting or not.
	void set_source(unsigned n, bool level);
	// The keys held: bit 4 x column + row (5 columns, 4 rows).
	void set_keys(uint32_t pressed);
	// The tests' hook: the keys held from now on, or with -1 the row
	// line reads so far.
	int64_t keys_hook(int64_t keys);

	uint16_t status = 0, mask = 0xFFFF, type1 = 0, type2 = 0, dip = 3, reset = 0;
	uint16_t optctl = 0, lcdctl = 0, board_id = 0x0102;
	uint16_t opt_id = 0;		// 1: the option board is fitted
	std::function<void(uint16_t)> on_reset_write;
	uint16_t requesting = 0;
	bool sd_present = false, sd_wp = false;	// the SD slot's switches
	std::vector<uint8_t> progress;	// every progress write, in order
	std::function<void(uint8_t)> on_progress;
	uint64_t mask_writes = 0, status_writes = 0;
	// The key matrix: the keys held, the column lines written (bits 8-12,
	// a 0 drives its column), the reads of the row lines.
	uint32_t keys = 0;
	uint16_t km_columns = 0x1F00;
	uint64_t km_reads = 0;
	std::function<void(uint16_t)> on_keymatrix_write;

private:
	void update();
	uint16_t km_rows() const;
	std::function<void(bool)> line_;
	bool low_ = false;
};

// Flash: read-only words holding what the loader wrote there.
class G42xxebFlash : public Device {
public:
	const char *name() const override { return "g42xxeb-flash"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t, uint32_t, uint32_t) override { return false; }
	std::vector<uint8_t> bytes;
	uint64_t reads = 0;
};

BoardDesc board_g42xxeb();

} // namespace sim
