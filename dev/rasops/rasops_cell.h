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
