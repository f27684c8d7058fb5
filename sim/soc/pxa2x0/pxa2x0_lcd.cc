/*
 * Holds the controller's registers and renders the frame on demand rather than scanning it out
 * over time. Setting the enable bit makes start walk the descriptor chain once, which fills the
 * palette and records frame_pa and frame_len. rgb and dump later read the pixels straight from
 * RAM, so they show what has been drawn by then, while a palette changed in RAM needs a new
 * enable. hook gives the tests their numbers and triggers dumps.
 */
#include "sim/soc/pxa2x0/pxa2x0_lcd.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/boards/boards.h"

namespace sim::pxa2x0 {

bool
PxaLcd::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (width != 4)
		return false;
	switch (off) {
	case LCD_LCCR0: case LCD_LCCR1: case LCD_LCCR2: case LCD_LCCR3: case LCD_LCCR4:
		*val = lccr[off / 4];
		return true;
	case LCD_LCSR: *val = lcsr; return true;
	case LCD_FDADR0: *val = fdadr0; return true;
	case LCD_FSADR0: *val = fsadr0; return true;
	case LCD_FIDR0: *val = fidr0; return true;
	case LCD_LDCMD0: *val = ldcmd0; return true;
	case LCD_FDADR1: *val = fdadr1; return true;
	}
	return false;
}

bool
PxaLcd::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (width != 4)
		return false;
	writes++;
	switch (off) {
	case LCD_LCCR0: {
		const uint32_t was = lccr[0];
		lccr[0] = val;
		// Only a rising enable walks the descriptors; later writes with the bit still set leave
		// the frame as it was.
		if ((val & LCCR0_ENB) && !(was & LCCR0_ENB) && !(val & LCCR0_DIS)) {
			enables++;
			start();
		} else if ((val & LCCR0_DIS) && (lccr[0] & LCCR0_ENB)) {
			// The frame in progress ends at once.
			lccr[0] &= ~LCCR0_ENB;
			running = false;
			lcsr |= LCSR_LDD;
		} else if (!(val & LCCR0_ENB)) {
			running = false;
		}
		break;
	}
	case LCD_LCCR1: case LCD_LCCR2: case LCD_LCCR3: case LCD_LCCR4:
		lccr[off / 4] = val;
		break;
	case LCD_LCSR: lcsr &= ~val; break;
	case LCD_FDADR0: fdadr0 = val; break;
	case LCD_FDADR1: fdadr1 = val; break;
	default: return false;
	}
	update();
	return true;
}

// Channel 0's descriptors: a palette load then the frame, at most a few
// steps (a chain that never reaches a frame stops).
void
PxaLcd::start()
{
	running = true;
	uint32_t d = fdadr0;
	// Four steps allow three palette loads before the frame; a chain that loops on palettes ends
	// as a descriptor error.
	for (int step = 0; step < 4; step++) {
		uint32_t w[4];
		bool ok = (d & 0xF) == 0 && m_.ram.contains(d, 16);
		for (int i = 0; ok && i < 4; i++)
			ok = m_.ram.read32(d + 4 * (uint32_t)i, &w[i]);
		if (!ok) {
			descriptor_errors++;
			return;
		}
		fsadr0 = w[1];
		fidr0 = w[2];
		ldcmd0 = w[3];
		const uint32_t len = w[3] & LDCMD_LEN;
		if (w[3] & LDCMD_PAL) {
			palette_loads++;
			// Entries are two bytes: a 512-byte load fills all 256, and a longer one is cut to the
			// array's size.
			const uint32_t n = std::min<uint32_t>(len / 2, 256);
			if (m_.ram.contains(w[1], n * 2))
				memcpy(palette, m_.ram.host(w[1]), n * 2);
			d = w[0];
			continue;
		}
		frame_pa = w[1];
		frame_len = len;
		return;
	}
	descriptor_errors++;
}

void
PxaLcd::update()
{
	const bool level = (lcsr & LCSR_LDD) && !(lccr[0] & LCCR0_LDM);
	if (level != line_) {
		line_ = level;
		irq_(level);
	}
}

unsigned
PxaLcd::bpp() const
{
	const uint32_t code = (lccr[3] >> 24) & 7;
	static const unsigned bits[8] = {1, 2, 4, 8, 16, 18, 18, 24};
	return bits[code];
}

std::vector<uint8_t>
PxaLcd::rgb(unsigned width, unsigned height) const
{
	std::vector<uint8_t> out((size_t)width * height * 3, 0);
	const unsigned b = bpp();
	// Rows are padded to a multiple of four pixels: 242 pixels at 8 bits take 244 bytes, 240 at 16
	// bits take 480. Deeper formats count four bytes a pixel.
	const uint32_t stride = b <= 16 ? ((width + 3) & ~3u) * b / 8 : width * 4;
	auto from565 = [](uint16_t v, uint8_t *p) {
		// Scales each field to 0-255, rounding down: red 16 of 31 gives 131.
		p[0] = (uint8_t)(((v >> 11) & 0x1F) * 255 / 31);
		p[1] = (uint8_t)(((v >> 5) & 0x3F) * 255 / 63);
		p[2] = (uint8_t)((v & 0x1F) * 255 / 31);
	};
	if (!running || !m_.ram.contains(frame_pa, stride * height))
		return out;
	const uint8_t *fb = m_.ram.host(frame_pa);
	for (unsigned y = 0; y < height; y++)
		for (unsigned x = 0; x < width; x++) {
			const uint8_t *row = fb + (size_t)y * stride;
			uint8_t *p = &out[((size_t)y * width + x) * 3];
			switch (b) {
			case 4:
				from565(palette[(row[x / 2] >> (x % 2 ? 0 : 4)) & 0xF], p);
				break;
			case 8:
				from565(palette[row[x]], p);
				break;
			case 16:
				from565((uint16_t)(row[2 * x] | row[2 * x + 1] << 8), p);
				break;
			// The other depths keep the black the buffer was filled with.
			default:
				break;
			}
		}
	return out;
}

bool
PxaLcd::dump(const std::string &path, bool ppm, unsigned width, unsigned height) const
{
	FILE *f = fopen(path.c_str(), "wb");
	if (f == nullptr)
		return false;
	bool ok;
	if (ppm) {
		const std::vector<uint8_t> px = rgb(width, height);
		fprintf(f, "P6\n%u %u\n255\n", width, height);
		ok = fwrite(px.data(), 1, px.size(), f) == px.size();
	} else {
		// A raw dump fails while the controller is stopped, where the picture comes out black.
		ok = running && m_.ram.contains(frame_pa, frame_len) &&
		    fwrite(m_.ram.host(frame_pa), 1, frame_len, f) == frame_len;
	}
	// fclose comes first so that the file is closed even after a failed write, and its own failure
	// counts too.
	return fclose(f) == 0 && ok;
}

} // namespace sim::pxa2x0

namespace sim::pxa2x0 {

int64_t
PxaLcd::hook(int64_t what)
{
	if (what >= 0x100 && what < 0x200)
		return palette[what - 0x100];
	switch (what) {
	case 0: return running;
	case 1: return frame_pa;
	case 2: return frame_len;
	case 3: return (int64_t)enables;
	case 4: return (int64_t)writes;
	case 5: return (int64_t)palette_loads;
	case 6: return bpp();
	case 7: return lcsr;
	case 8: return lccr[0];
	case 9: return (int64_t)descriptor_errors;
	}
	// 0x10 | ppm: the panel's frame into the file lcd-dump names.
	if ((what & ~1) == 0x10) {
		// A missing option or a failed dump gives -1.
		const char *path = board_option("lcd-dump");
		return path != nullptr && dump(path, what & 1, PANEL_WIDTH, PANEL_HEIGHT) ? 0 : -1;
	}
	return -1;
}

} // namespace sim::pxa2x0
