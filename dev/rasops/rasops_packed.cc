// Cells of packed pixels (1 or 2 bits) that need not start or end on a
// byte: erasing, copying and the cursor, a pixel at a time.

#include "dev/rasops/rasops_cell.h"
#include "lib/libkern/libkern.h"

namespace {

inline uint8_t *
line_of(struct rasops_info *ri, int row, int y)
{
	return ri->ri_bits + (size_t)row * ri->ri_row_bytes + (size_t)y * ri->ri_stride;
}

inline uint32_t
packed_get(const struct rasops_info *ri, const uint8_t *line, int x)
{
	const int d = ri->ri_depth, bit = x * d;
	const int shift = 8 - d - bit % 8;
	return (uint32_t)(line[bit / 8] >> shift) & ((1u << d) - 1);
}

// Copies the bytes holding pixels x0..x1-1 of a line to the hardware buffer.
void
mirror_span(struct rasops_info *ri, uint8_t *line, int x0, int x1, bool mirror)
{
	if (!mirror || x1 <= x0)
		return;
	const int d = ri->ri_depth;
	const int b0 = x0 * d / 8, b1 = (x1 * d + 7) / 8;
	rasops_mirror(ri, line + b0, (size_t)(b1 - b0));
}

} // namespace

void
rasops_packed_set(struct rasops_info *ri, uint8_t *line, int x, uint32_t v)
{
	const int d = ri->ri_depth, bit = x * d;
	const int shift = 8 - d - bit % 8;
	const uint8_t mask = (uint8_t)(((1u << d) - 1) << shift);
	line[bit / 8] = (uint8_t)((line[bit / 8] & ~mask) | ((v << shift) & mask));
}

void
rasops_packed_erasecols(struct rasops_info *ri, int row, int col, int n, long attr,
    bool mirror)
{
	if (row < 0 || row >= ri->ri_rows)
		return;
	if (col < 0) {
		n += col;
		col = 0;
	}
	if (col + n > ri->ri_cols)
		n = ri->ri_cols - col;
	if (n <= 0)
		return;
	int fg, bg;
	rasops_unpack_attr(attr, &fg, &bg, nullptr);
	const uint32_t v = ri->ri_colour_pixels[bg];
	const int fw = (int)ri->ri_font->fontwidth;
	const int x0 = col * fw, x1 = (col + n) * fw;
	for (u_int y = 0; y < ri->ri_font->fontheight; y++) {
		uint8_t *line = line_of(ri, row, (int)y);
		for (int x = x0; x < x1; x++)
			rasops_packed_set(ri, line, x, v);
		mirror_span(ri, line, x0, x1, mirror);
	}
}

void
rasops_packed_copycols(struct rasops_info *ri, int row, int src, int dst, int n, bool mirror)
{
	if (src == dst || row < 0 || row >= ri->ri_rows)
		return;
	// Clipped to the row as erasing is: a run past either end would
	// reach the margin or the next text row.
	if (src < 0) {
		n += src;
		dst -= src;
		src = 0;
	}
	if (dst < 0) {
		n += dst;
		src -= dst;
		dst = 0;
	}
	if (src + n > ri->ri_cols)
		n = ri->ri_cols - src;
	if (dst + n > ri->ri_cols)
		n = ri->ri_cols - dst;
	if (n <= 0)
		return;
	const int fw = (int)ri->ri_font->fontwidth;
	const int s0 = src * fw, d0 = dst * fw, len = n * fw;
	for (u_int y = 0; y < ri->ri_font->fontheight; y++) {
		uint8_t *line = line_of(ri, row, (int)y);
		// Right to left when the run moves right over itself.
		for (int i = 0; i < len; i++) {
			int k = dst > src ? len - 1 - i : i;
			rasops_packed_set(ri, line, d0 + k, packed_get(ri, line, s0 + k));
		}
		mirror_span(ri, line, d0, d0 + len, mirror);
	}
}

void
rasops_packed_cursor(struct rasops_info *ri, bool mirror)
{
	const int row = ri->ri_cursor_row, col = ri->ri_cursor_col;
	if (!rasops_cell_ok(ri, row, col))
		return;
	const int fw = (int)ri->ri_font->fontwidth;
	const uint32_t all = (1u << ri->ri_depth) - 1;
	for (u_int y = 0; y < ri->ri_font->fontheight; y++) {
		uint8_t *line = line_of(ri, row, (int)y);
		for (int x = col * fw; x < (col + 1) * fw; x++)
			rasops_packed_set(ri, line, x, packed_get(ri, line, x) ^ all);
		mirror_span(ri, line, col * fw, (col + 1) * fw, mirror);
	}
}
