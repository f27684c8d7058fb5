// The S3C24x0's LCD controller (0x800 bytes at 0x4d000000): LCDCON1-5,
// the frame's addresses, the interrupt mask, LPCSEL and the 256-entry
// palette at 0x400. While ENVID is set the panel scans the frame from RAM:
// its size from HOZVAL and LINEVAL, its lines LCDSADDR3's page width plus
// offset apart, pixels in the order the swap bits give, palette entries
// and 16-bit pixels as 5:6:5.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/machine/machine.h"

namespace sim::s3c24x0 {

inline constexpr uint32_t LCD_BASE = 0x4d000000u, LCD_SIZE = 0x800;

struct Lcd : Device {
	explicit Lcd(Machine &m) : m_(m) {}
	const char *name() const override { return "s3c24x0-lcd"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;

	bool envid() const { return con[0] & 1; }
	// Bits a pixel from the pixel mode, 0 for a mode the model lacks.
	unsigned bpp() const;
	unsigned width() const { return ((con[2] >> 8) & 0x7ff) + 1; }
	unsigned height() const { return ((con[1] >> 14) & 0x3ff) + 1; }
	// The frame the panel shows, 8-bit RGB, width() x height(); empty
	// while the video is off or the frame lies outside RAM.
	std::vector<uint8_t> rgb() const;
	bool dump_ppm(const std::string &path) const;
	// With a path (a board's option), dump_ppm to it as the run ends.
	void dump_at_end(const char *path);
	// The tests' hook: register at offset n (0-0x7fc), ENVID-on writes
	// (0x1000), image width (0x1001), height (0x1002), the pixel at x, y
	// as 0xrrggbb (0x10000000 | y << 12 | x; -1 when none).
	int64_t hook(int64_t what) const;

	uint32_t con[5] = {}, saddr[3] = {}, intmsk = 0, lpcsel = 0;
	uint32_t palette[256] = {};
	uint64_t enables = 0;

private:
	Machine &m_;
};

} // namespace sim::s3c24x0
