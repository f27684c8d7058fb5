// A request to the host side of the raster tests: a frame buffer to write
// as a PNG and to compare, pixel for pixel, with a rendering of the same
// character grid made on the host from the same font table.
#ifndef _TESTS_DEV_RASOPS_PICTURE_H_
#define _TESTS_DEV_RASOPS_PICTURE_H_

#include <stdint.h>

struct rasops_picture_req {
	const char *name;		// the PNG's base name
	const uint8_t *pixels;		// 16 bits a pixel, little-endian
	uint32_t width, height, stride;
	const uint8_t *font;		// glyph rows, most significant bit leftmost
	uint32_t fontwidth, fontheight, fontstride, firstchar, numchars;
	const uint32_t *grid;		// rows x cols glyph numbers
	uint32_t rows, cols;
	uint32_t text_x, text_y;	// pixel origin of the grid
	uint32_t fg, bg;		// colour indices for every cell
	int32_t cursor_row, cursor_col;	// an inverted cell, or -1
	uint32_t margin;		// the 16-bit pixel outside the grid
};

// A frame buffer of 1, 2, 24 or 32 bits a pixel whose grid fills it
// exactly, for golden.py to paint again and compare byte for byte.
struct rasops_golden_req {
	const uint8_t *bytes;		// height x stride
	uint32_t depth, width, height, stride;
	const uint8_t *font;
	uint32_t fontwidth, fontheight, fontstride, firstchar, numchars;
	const uint32_t *grid;		// rows x cols glyph numbers
	const uint8_t *fg, *bg, *underline;	// rows x cols each
	uint32_t rows, cols;
};

#endif
