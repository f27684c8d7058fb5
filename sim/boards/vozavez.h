// VOZAVEZ: a Vozavez computer module, a PXA255 (core generation 0x2000)
// or a PXA270 (0x4000). SDRAM at 0xA0000000 that the memory bus sees
// again and again above its size; boot flash at 0 with the module's
// serial number in its identifier space; the console on the full-function
// UART; the MMC unit's slot; the I2C unit with a clock chip at 0x68.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "sim/machine/machine.h"

namespace sim {

inline constexpr uint32_t VOZAVEZ_RAM_BASE = 0xA0000000u;
inline constexpr uint32_t VOZAVEZ_IMAGE_PA = 0xA0200000u;
// The SDRAM partitions' span on the memory bus.
inline constexpr uint32_t VOZAVEZ_SDRAM_SPAN = 0x20000000u;
inline constexpr uint32_t VOZAVEZ_FLASH_SIZE = 0x02000000u;
// Where the loader leaves its argument words' strings.
inline constexpr uint32_t VOZAVEZ_ARGS_PA = 0xA0008000u;
inline constexpr uint32_t VOZAVEZ_IMAGE_MAX = 0x00D00000u;
// The Ethernet expansion boards' chip.
inline constexpr uint32_t VOZAVEZ_SM_BASE = 0x04000300u;

// The SDRAM through the memory bus: an address past the memory's size
// reaches the same cell as its remainder.
class VozavezSdram : public Device {
public:
	explicit VozavezSdram(Machine &m) : m_(m) {}
	const char *name() const override { return "vozavez-sdram"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;
	uint64_t wrapped = 0;	// accesses past the memory's size

private:
	uint32_t cell(uint32_t off, uint32_t width);
	Machine &m_;
};

// Boot flash: reads the erased array (0xFF) in read-array mode; after the
// read-identifier command (0x90) its identifier space, whose bytes at
// 0x102 and 0x10A hold the serial numbers (0xFF where none).
class VozavezFlash : public Device {
public:
	const char *name() const override { return "vozavez-flash"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;
	std::vector<uint8_t> id_space = std::vector<uint8_t>(0x200, 0xFF);
	bool id_mode = false;
	std::vector<uint16_t> commands;	// every command written, in order
	std::function<void()> on_read_array;	// after each read-array command
};

BoardDesc board_vozavez();

} // namespace sim
