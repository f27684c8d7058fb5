/*
 * Keeps the display controller's registers and palette as plain storage and turns the frame buffer
 * in the machine's RAM into a picture only when asked. Register writes draw nothing; rgb() decodes
 * whatever the registers, palette and RAM hold at that moment. The PPM dump and the pixel queries
 * of hook() both go through it, so they share its rule that an undecodable setup gives an empty
 * picture.
 */
#include "sim/soc/s3c24x0/s3c24x0_lcd.h"

#include <cstdio>
#include <cstdlib>

namespace sim::s3c24x0 {

namespace {

enum : uint32_t {
	LCDCON1 = 0x00, LCDCON5 = 0x10, LCDSADDR1 = 0x14, LCDSADDR3 = 0x1c,
	LCDINTMSK = 0x5c, LPCSEL = 0x60, PALETTE = 0x400, PALETTE_END = 0x800,
	LCDCON5_HWSWP = 1u << 0, LCDCON5_BSWP = 1u << 1,
};

void
from565(uint32_t v, uint8_t *p)
{
	// Scales each field so that its maximum reaches 255, rounding down: a red of 16 gives 16 * 255
	// / 31 = 131.
	p[0] = (uint8_t)(((v >> 11) & 0x1f) * 255 / 31);
	p[1] = (uint8_t)(((v >> 5) & 0x3f) * 255 / 63);
	p[2] = (uint8_t)((v & 0x1f) * 255 / 31);
}

} // namespace

bool
Lcd::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (width != 4 || (off & 3) != 0)
		return false;
	if (off >= PALETTE && off < PALETTE_END) {
		*val = palette[(off - PALETTE) / 4];
		return true;
	}
	if (off <= LCDCON5)
		*val = con[off / 4];
	else if (off <= LCDSADDR3)
		*val = saddr[(off - LCDSADDR1) / 4];
	else if (off == LCDINTMSK)
		*val = intmsk;
	else if (off == LPCSEL)
		*val = lpcsel;
	else
		return false;
	return true;
}

bool
Lcd::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (width != 4 || (off & 3) != 0)
		return false;
	if (off >= PALETTE && off < PALETTE_END) {
		palette[(off - PALETTE) / 4] = val & 0xffff;
		return true;
	}
	if (off == LCDCON1) {
		// Counts only off-to-on changes of bit 0, so the old value must be compared before it is
		// overwritten.
		if ((val & 1) && !(con[0] & 1))
			enables++;
		con[0] = val;
	} else if (off <= LCDCON5) {
		con[off / 4] = val;
	} else if (off <= LCDSADDR3) {
		saddr[(off - LCDSADDR1) / 4] = val;
	} else if (off == LCDINTMSK) {
		intmsk = val & 0x7;
	} else if (off == LPCSEL) {
		lpcsel = val;
	} else {
		return false;
	}
	return true;
}

unsigned
Lcd::bpp() const
{
	switch ((con[0] >> 1) & 0xf) {
	case 0x0: return 1;
	case 0x1: return 2;
	case 0x2: return 4;
	case 0x3: return 8;
	case 0x8 + 0: return 1;
	case 0x9: return 2;
	case 0xa: return 4;
	case 0xb: return 8;
	case 0xc: return 16;
	}
	// Other modes give 0, which rgb() takes as nothing to show.
	return 0;
}

std::vector<uint8_t>
Lcd::rgb() const
{
	const unsigned b = bpp();
	const unsigned w = width(), h = height();
	const uint32_t base = saddr[0] << 1;
	const uint32_t page = saddr[2] & 0x7ff, offsize = (saddr[2] >> 11) & 0x7ff;
	const uint32_t stride = (page + offsize) * 2;
	// Page and offset count 16-bit units, so a line's pixels must fit in page * 16 bits: 240
	// pixels at 16 bits need a page of 240.
	if (!envid() || b == 0 || !m_.ram.contains(base, stride * h) || w * b > page * 16)
		return {};
	std::vector<uint8_t> out((size_t)w * h * 3);
	const bool bswp = con[4] & LCDCON5_BSWP, hwswp = con[4] & LCDCON5_HWSWP;
	const uint8_t *fb = m_.ram.host(base);
	for (unsigned y = 0; y < h; y++) {
		const uint8_t *row = fb + (size_t)y * stride;
		for (unsigned x = 0; x < w; x++) {
			uint8_t *p = &out[((size_t)y * w + x) * 3];
			if (b == 16) {
				// A word holds two pixels, the first in its high half
				// unless the halves are swapped.
				unsigned i = x;
				if (!hwswp)
					i ^= 1;
				from565((uint32_t)(row[2 * i] | row[2 * i + 1] << 8), p);
				continue;
			}
			// A byte of pixels, the first in its high bits; a word's
			// first byte its highest unless the bytes are swapped.
			const unsigned per = 8 / b;
			unsigned byte = x / per;
			if (!bswp)
				byte ^= 3;
			// At 4 bits, unswapped, pixel 5 is in byte 2, read at 2 ^ 3 = 1, with shift 8 - 4 * 2
			// = 0: the low nibble.
			const unsigned shift = 8 - b * (x % per + 1);
			const unsigned v = (row[byte] >> shift) & ((1u << b) - 1);
			from565(palette[v], p);
		}
	}
	return out;
}

bool
Lcd::dump_ppm(const std::string &path) const
{
	const std::vector<uint8_t> px = rgb();
	FILE *f = fopen(path.c_str(), "wb");
	if (f == nullptr)
		return false;
	// An empty picture still writes a file, with a 0 by 0 header.
	const unsigned w = px.empty() ? 0 : width(), h = px.empty() ? 0 : height();
	fprintf(f, "P6\n%u %u\n255\n", w, h);
	const bool ok = fwrite(px.data(), 1, px.size(), f) == px.size();
	// fclose comes first so the file is closed even after a short write, and a failed flush counts
	// as failure.
	return fclose(f) == 0 && ok;
}

void
Lcd::dump_at_end(const char *where)
{
	if (where == nullptr)
		return;
	std::string path = where;
	// The callback holds its own copy of the path but a bare this, so the object must still exist
	// when it runs.
	m_.at_end.push_back([this, path] {
		if (!dump_ppm(path))
			fprintf(stderr, "cannot write %s\n", path.c_str());
	});
}

int64_t
Lcd::hook(int64_t what) const
{
	if (what >= 0 && what < (int64_t)LCD_SIZE) {
		uint32_t v;
		return const_cast<Lcd *>(this)->read((uint32_t)what, 4, &v) ? (int64_t)v : -1;
	}
	switch (what) {
	case 0x1000: return (int64_t)enables;
	case 0x1001: return width();
	case 0x1002: return height();
	}
	// Pixel query: x in bits 0-11, y in bits 12-23, so 0x10005003 asks for x 3, y 5. Each query
	// decodes the whole frame.
	if ((what & 0xf0000000) == 0x10000000) {
		const unsigned x = (unsigned)(what & 0xfff), y = (unsigned)((what >> 12) & 0xfff);
		const std::vector<uint8_t> px = rgb();
		if (px.empty() || x >= width() || y >= height())
			return -1;
		const uint8_t *p = &px[((size_t)y * width() + x) * 3];
		return p[0] << 16 | p[1] << 8 | p[2];
	}
	return -1;
}

} // namespace sim::s3c24x0
