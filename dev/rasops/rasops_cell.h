// What the painters share: a cell's first byte, the bounds check, and the
// copy of a painted span to the hardware buffer behind a shadow.
#pragma once

#include "dev/rasops/rasops.h"
#include "lib/libkern/libkern.h"

inline uint8_t *
rasops_cell(struct rasops_info *ri, int row, int col)
{
	return ri->ri_bits + (size_t)row * ri->ri_row_bytes + (size_t)col * ri->ri_cell_bytes;
}

// A cell of the frame buffer's own grid: on a rotated screen its rows are
// the text's columns and its columns the text's rows.
inline bool
rasops_cell_ok(const struct rasops_info *ri, int row, int col)
{
	const bool turned = (ri->ri_flags & RI_ROTATE_MASK) != 0;
	const int rows = turned ? ri->ri_cols : ri->ri_rows;
	const int cols = turned ? ri->ri_rows : ri->ri_cols;
	return row >= 0 && row < rows && col >= 0 && col < cols;
}

inline void
rasops_mirror(struct rasops_info *ri, const uint8_t *p, size_t len)
{
	if (ri->ri_hwbits)
		memcpy(ri->ri_hwbits + (p - ri->ri_bits), p, len);
}

// A cell's glyph bytes and font, none for a space; false when the glyph
// number names nothing in the record's fonts, and nothing is painted.
inline bool
rasops_cell_glyph(const struct rasops_info *ri, u_int glyph, const uint8_t **g,
    const struct wsdisplay_font **f)
{
	*f = ri->ri_font;
	*g = nullptr;
	if (glyph == ' ')
		return true;
	*g = rasops_glyph(ri, glyph, f);
	return *g != nullptr;
}

// One glyph row's bits, the leftmost pixel in bit 31; only the row's own
// bytes are read, as the last glyph may end the font's data.
inline uint32_t
rasops_glyph_row(const struct wsdisplay_font *f, const uint8_t *g)
{
	uint32_t bits = 0;
	if (g == nullptr)
		return 0;
	u_int n = f->stride < 4 ? f->stride : 4;
	for (u_int i = 0; i < 4; i++)
		bits = (bits << 8) | (i < n ? g[i] : 0);
	return bits;
}

// Pixels of fewer than eight bits, packed from the most significant bit of
// each byte: the erase, copy and cursor of cells that need not start on a
// byte, shared by the 1- and 2-bit painters. `mirror` says whether the
// hardware buffer behind a shadow gets every changed byte too.
void	rasops_packed_erasecols(struct rasops_info *ri, int row, int col, int n, long attr,
	    bool mirror);
void	rasops_packed_copycols(struct rasops_info *ri, int row, int src, int dst, int n,
	    bool mirror);
void	rasops_packed_cursor(struct rasops_info *ri, bool mirror);
// Sets pixel x of a packed line to v.
void	rasops_packed_set(struct rasops_info *ri, uint8_t *line, int x, uint32_t v);
