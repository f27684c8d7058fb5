// The PXA2x0's LCD controller (0x220 bytes at 0x44000000, source 17): the
// control and status registers, and DMA channel 0 walking its frame
// descriptors in RAM when the controller is enabled: a descriptor with
// the palette-load bit fills the palette, the next gives the frame the
// panel scans out. Disabling completes at once, as if at the end of the
// frame, with the disable-done status (and its interrupt unless masked).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/machine/machine.h"

namespace sim::pxa2x0 {

inline constexpr uint32_t LCD_BASE = 0x44000000u, LCD_SIZE = 0x220;
inline constexpr unsigned IRQ_LCD = 17;
// The G4250's panel.
inline constexpr unsigned PANEL_WIDTH = 240, PANEL_HEIGHT = 320;

enum : uint32_t {
	LCD_LCCR0 = 0x000, LCD_LCCR1 = 0x004, LCD_LCCR2 = 0x008, LCD_LCCR3 = 0x00C,
	LCD_LCCR4 = 0x010, LCD_LCSR = 0x038, LCD_FDADR0 = 0x200, LCD_FSADR0 = 0x204,
	LCD_FIDR0 = 0x208, LCD_LDCMD0 = 0x20C, LCD_FDADR1 = 0x210,
	LCCR0_ENB = 1u << 0, LCCR0_LDM = 1u << 3, LCCR0_DIS = 1u << 10,
	LCSR_LDD = 1u << 0,
	LDCMD_PAL = 1u << 26, LDCMD_LEN = 0x1FFFFF,
};

struct PxaLcd : Device {
	PxaLcd(Machine &m, std::function<void(bool)> irq) : m_(m), irq_(std::move(irq)) {}
	const char *name() const override { return "pxa2x0-lcd"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;

	// The bits a pixel takes, from the depth code in control 3.
	unsigned bpp() const;
	// The frame as the panel shows it: width x height pixels as 8-bit RGB.
	std::vector<uint8_t> rgb(unsigned width, unsigned height) const;
	// Writes the frame: "ppm" as a picture, anything else the raw bytes.
	bool dump(const std::string &path, bool ppm, unsigned width, unsigned height) const;
	// The tests' hook: running (0), the frame's address (1) and length
	// (2), enables (3), register writes (4), palette loads (5), bits a
	// pixel (6), status (7), control 0 (8), bad descriptors (9); palette
	// entry n (0x100 + n); the panel's frame dumped, raw (0x10) or as a
	// picture (0x11), into the file the lcd-dump option names.
	int64_t hook(int64_t what);

	uint32_t lccr[5] = {}, lcsr = 0, fdadr0 = 0, fdadr1 = 0;
	uint32_t fsadr0 = 0, fidr0 = 0, ldcmd0 = 0;
	uint16_t palette[256] = {};
	uint32_t frame_pa = 0, frame_len = 0;	// what channel 0 scans out
	bool running = false;
	uint64_t writes = 0, enables = 0, palette_loads = 0, descriptor_errors = 0;

private:
	void start();
	void update();
	Machine &m_;
	std::function<void(bool)> irq_;
	bool line_ = false;
};

} // namespace sim::pxa2x0
