// Character painting for 1-bit frame buffers: eight pixels a byte, the
// first in the most significant bit. Any colour but 0 is the set pixel.

#include "dev/rasops/rasops_cell.h"
#include "lib/libkern/libkern.h"

namespace {

// A nonzero index reads table entry 1 and index 0 reads entry 0, so colours 1 and 15 paint alike.
// Bit 0 of the entry is the pixel, which lets the table decide which of the two is lit.
inline uint32_t
mono(const struct rasops_info *ri, int colour)
{
	return ri->ri_colour_pixels[colour ? 1 : 0] & 1;
}

// Paints a cell of a font whose width is a whole number of bytes, each
// glyph row stored as it is or inverted.
template <int BYTES>
void
putchar_bytes(struct rasops_info *ri, int row, int col, u_int glyph, long attr)
{
	if (!rasops_cell_ok(ri, row, col))
		return;
	const struct wsdisplay_font *f;
	const uint8_t *g;
	if (!rasops_cell_glyph(ri, glyph, &g, &f))
		return;
	int fgi, bgi, ul;
	rasops_unpack_attr(attr, &fgi, &bgi, &ul);
	const uint32_t fg = mono(ri, fgi), bg = mono(ri, bgi);
	const int fh = (int)f->fontheight;
	uint8_t *rp = rasops_cell(ri, row, col);
	for (int y = 0; y < fh; y++, rp += ri->ri_stride) {
		for (int i = 0; i < BYTES; i++) {
			// With equal colours the glyph is not read and the byte is a solid 0xff or 0.
			// Otherwise a row byte of 0x18 is stored as 0x18 for foreground 1 and as 0xe7 for
			// foreground 0. A null glyph counts as zero bits, which gives the background either
			// way.
			uint8_t b = (g && fg != bg) ? g[i] : 0;
			rp[i] = fg == bg ? (uint8_t)(bg ? 0xff : 0) : fg ? b : (uint8_t)~b;
		}
		rasops_mirror(ri, rp, BYTES);
		if (g)
			g += f->stride;
	}
	if (ul) {
		rp = rasops_cell(ri, row, col) + (size_t)(fh - 2) * ri->ri_stride;
		memset(rp, fg ? 0xff : 0, BYTES);
		rasops_mirror(ri, rp, BYTES);
	}
}

} // namespace

void
rasops1_putchar8(void *c, int row, int col, u_int glyph, long attr)
{
	putchar_bytes<1>((struct rasops_info *)c, row, col, glyph, attr);
}

void
rasops1_putchar16(void *c, int row, int col, u_int glyph, long attr)
{
	putchar_bytes<2>((struct rasops_info *)c, row, col, glyph, attr);
}

void
rasops1_putchar(void *c, int row, int col, u_int glyph, long attr)
{
	auto *ri = (struct rasops_info *)c;
	if (!rasops_cell_ok(ri, row, col))
		return;
	const struct wsdisplay_font *f;
	const uint8_t *g;
	if (!rasops_cell_glyph(ri, glyph, &g, &f))
		return;
	int fgi, bgi, ul;
	rasops_unpack_attr(attr, &fgi, &bgi, &ul);
	const uint32_t fg = mono(ri, fgi), bg = mono(ri, bgi);
	const int fw = (int)f->fontwidth, fh = (int)f->fontheight;
	// The pointer stays at the start of the text row, because a cell may begin inside a byte: with
	// a 12-pixel font, column 1 starts at pixel 12, in the middle of byte 1.
	uint8_t *line = ri->ri_bits + (size_t)row * ri->ri_row_bytes;
	const int x0 = col * fw;
	for (int y = 0; y < fh; y++, line += ri->ri_stride) {
		uint32_t bits = fg == bg ? 0 : rasops_glyph_row(f, g);
		if (y == fh - 2 && ul)
			bits = 0xffffffffu;
		for (int x = 0; x < fw; x++, bits <<= 1)
			rasops_packed_set(ri, line, x0 + x, (bits & 0x80000000u) ? fg : bg);
		if (ri->ri_hwbits) {
			// First byte touched and one past the last. For x0 = 12 and fw = 12 these are 1 and 3,
			// so bytes 1 and 2 are mirrored, including bits that belong to the neighbouring cells.
			int b0 = x0 / 8, b1 = (x0 + fw + 7) / 8;
			rasops_mirror(ri, line + b0, (size_t)(b1 - b0));
		}
		if (g)
			g += f->stride;
	}
}

void
rasops1_erasecols(void *c, int row, int col, int n, long attr)
{
	rasops_packed_erasecols((struct rasops_info *)c, row, col, n, attr, true);
}

void
rasops1_copycols(void *c, int row, int src, int dst, int n)
{
	rasops_packed_copycols((struct rasops_info *)c, row, src, dst, n, true);
}

void
rasops1_do_cursor(struct rasops_info *ri)
{
	rasops_packed_cursor(ri, true);
}

void
rasops1_init(struct rasops_info *ri)
{
	switch (ri->ri_font->fontwidth) {
	case 8:
		ri->ri_ops.putchar = rasops1_putchar8;
		break;
	case 16:
		ri->ri_ops.putchar = rasops1_putchar16;
		break;
	default:
		ri->ri_ops.putchar = rasops1_putchar;
		break;
	}
	// Cells of such widths share bytes with their neighbours, so erasing, copying and the cursor
	// must work on pixels within a byte. For widths of whole bytes, 24 included, the operations
	// already in the record stay.
	if (ri->ri_font->fontwidth % 8 != 0) {
		ri->ri_ops.erasecols = rasops1_erasecols;
		ri->ri_ops.copycols = rasops1_copycols;
		ri->ri_draw_cursor = rasops1_do_cursor;
	}
}
