// Rotated screens: the text's grid is a quarter turn from the frame
// buffer's. The depth's own painters (ri_real_ops) paint the turned font in
// frame-buffer cells; these routines map every text cell onto one.

#include "dev/rasops/rasops.h"
#include "dev/rasops/rasops_cell.h"
#include "dev/wsfont/wsfont.h"
#include "lib/libkern/libkern.h"
#include "sys/kmem.h"
#include "sys/systm.h"

namespace {

// Fonts already turned: newest first, never shortened. Keyed by the
// direction too: one font may serve screens turned either way.
struct rotatedfont {
	struct rotatedfont *next;
	int	cookie;
	int	rotate;
	int	rotated;
};
struct rotatedfont *rotatedfonts;

bool
clockwise(const struct rasops_info *ri)
{
	return (ri->ri_flags & RI_ROTATE_CW) != 0;
}

// One pixel of the foreground down a cell's side, for every line of the
// cell: the underline of a turned glyph.
void
side_line(struct rasops_info *ri, int rrow, int rcol, bool right, long attr)
{
	int fg, bg;
	rasops_unpack_attr(attr, &fg, &bg, nullptr);
	const uint32_t v = ri->ri_colour_pixels[fg];
	uint8_t *p = rasops_cell(ri, rrow, rcol);
	const int pb = ri->ri_pixel_bytes;
	int at = 0;
	uint8_t nibble = 0xF0;
	if (pb == 0) {		// 4 bits a pixel: the first or last nibble
		at = right ? ri->ri_cell_bytes - 1 : 0;
		nibble = right ? 0x0F : 0xF0;
	} else if (right) {
		at = ri->ri_cell_bytes - pb;
	}
	for (u_int y = 0; y < ri->ri_font->fontheight; y++, p += ri->ri_stride) {
		if (pb == 0)
			p[at] = (uint8_t)((p[at] & ~nibble) | (v & nibble));
		else
			memcpy(p + at, &v, (size_t)pb);
		rasops_mirror(ri, p + at, pb ? (size_t)pb : 1);
	}
}

void
putchar_rotated(void *c, int row, int col, u_int glyph, long attr)
{
	auto *ri = (struct rasops_info *)c;
	if (row < 0 || row >= ri->ri_rows || col < 0 || col >= ri->ri_cols)
		return;
	int rrow, rcol;
	rasops_rotated_cell(ri, row, col, &rrow, &rcol);
	ri->ri_real_ops.putchar(ri, rrow, rcol, glyph, attr & ~1L);
	if (attr & 1)
		side_line(ri, rrow, rcol, !clockwise(ri), attr);
}

// Moves one text cell's pixels to another's.
void
copy_cell(struct rasops_info *ri, int srow, int drow, int scol, int dcol)
{
	int sr, sc, dr, dc;
	rasops_rotated_cell(ri, srow, scol, &sr, &sc);
	rasops_rotated_cell(ri, drow, dcol, &dr, &dc);
	uint8_t *sp = rasops_cell(ri, sr, sc);
	uint8_t *dp = rasops_cell(ri, dr, dc);
	for (u_int y = 0; y < ri->ri_font->fontheight; y++) {
		memmove(dp, sp, (size_t)ri->ri_cell_bytes);
		rasops_mirror(ri, dp, (size_t)ri->ri_cell_bytes);
		sp += ri->ri_stride;
		dp += ri->ri_stride;
	}
}

bool
rows_ok(const struct rasops_info *ri, int a, int b, int n)
{
	return n > 0 && a >= 0 && b >= 0 && a + n <= ri->ri_rows && b + n <= ri->ri_rows;
}

void
copyrows_rotated(void *c, int src, int dst, int n)
{
	auto *ri = (struct rasops_info *)c;
	if (src == dst || !rows_ok(ri, src, dst, n))
		return;
	for (int i = 0; i < n; i++) {
		const int k = dst >= src ? n - 1 - i : i;
		for (int col = 0; col < ri->ri_cols; col++)
			copy_cell(ri, src + k, dst + k, col, col);
	}
}

void
copycols_rotated(void *c, int row, int src, int dst, int n)
{
	auto *ri = (struct rasops_info *)c;
	if (src == dst || n <= 0 || row < 0 || row >= ri->ri_rows || src < 0 || dst < 0 ||
	    src + n > ri->ri_cols || dst + n > ri->ri_cols)
		return;
	for (int i = 0; i < n; i++) {
		const int k = dst >= src ? n - 1 - i : i;
		copy_cell(ri, row, row, src + k, dst + k);
	}
}

// The cursor: the real one on the turned cell.
void
cursor_rotated(void *c, int on, int row, int col)
{
	auto *ri = (struct rasops_info *)c;
	int rrow = -1, rcol = -1;
	if (row >= 0 && row < ri->ri_rows && col >= 0 && col < ri->ri_cols)
		rasops_rotated_cell(ri, row, col, &rrow, &rcol);
	ri->ri_real_ops.cursor(ri, on, rrow, rcol);
}

} // namespace

void
rasops_rotated_cell(const struct rasops_info *ri, int row, int col, int *rrow, int *rcol)
{
	if (clockwise(ri)) {
		*rrow = col;
		*rcol = ri->ri_rows - row - 1;
	} else {
		*rrow = ri->ri_cols - col - 1;
		*rcol = row;
	}
}

void
rasops_rotate_font(int *cookie, int rotate)
{
	for (struct rotatedfont *f = rotatedfonts; f != nullptr; f = f->next)
		if (f->cookie == *cookie && f->rotate == rotate) {
			*cookie = f->rotated;
			return;
		}
	auto *f = (struct rotatedfont *)kmem_alloc(sizeof(struct rotatedfont), KM_SLEEP);
	const int ncookie = wsfont_rotate(*cookie, rotate);
	if (ncookie == -1) {
		kmem_free(f, sizeof(*f));
		return;
	}
	f->cookie = *cookie;
	f->rotate = rotate;
	f->rotated = ncookie;
	f->next = rotatedfonts;
	rotatedfonts = f;
	*cookie = ncookie;
}

// Called with the depth's painters installed and the grid of the frame
// buffer computed: the text's grid is that grid turned.
void
rasops_rotate_install(struct rasops_info *ri)
{
	ri->ri_real_ops = ri->ri_ops;
	const int rows = ri->ri_rows;
	ri->ri_rows = ri->ri_cols;
	ri->ri_cols = rows;
	ri->ri_ops.cursor = cursor_rotated;
	ri->ri_ops.erasecols = rasops_erasecols_rotated_cw;
	ri->ri_ops.eraserows = rasops_eraserows_rotated_cw;
	if (clockwise(ri)) {
		ri->ri_ops.putchar = rasops_putchar_rotated_cw;
		ri->ri_ops.copyrows = rasops_copyrows_rotated_cw;
		ri->ri_ops.copycols = rasops_copycols_rotated_cw;
	} else {
		ri->ri_ops.putchar = rasops_putchar_rotated_ccw;
		ri->ri_ops.copyrows = rasops_copyrows_rotated_ccw;
		ri->ri_ops.copycols = rasops_copycols_rotated_ccw;
	}
}

void
rasops_putchar_rotated_cw(void *c, int row, int col, u_int glyph, long attr)
{
	putchar_rotated(c, row, col, glyph, attr);
}

void
rasops_putchar_rotated_ccw(void *c, int row, int col, u_int glyph, long attr)
{
	putchar_rotated(c, row, col, glyph, attr);
}

void
rasops_copychar(void *c, int srow, int drow, int scol, int dcol)
{
	copy_cell((struct rasops_info *)c, srow, drow, scol, dcol);
}

void
rasops_copychar_ccw(void *c, int srow, int drow, int scol, int dcol)
{
	copy_cell((struct rasops_info *)c, srow, drow, scol, dcol);
}

void
rasops_copyrows_rotated_cw(void *c, int src, int dst, int n)
{
	copyrows_rotated(c, src, dst, n);
}

void
rasops_copyrows_rotated_ccw(void *c, int src, int dst, int n)
{
	copyrows_rotated(c, src, dst, n);
}

void
rasops_copycols_rotated_cw(void *c, int row, int src, int dst, int n)
{
	copycols_rotated(c, row, src, dst, n);
}

void
rasops_copycols_rotated_ccw(void *c, int row, int src, int dst, int n)
{
	copycols_rotated(c, row, src, dst, n);
}

void
rasops_erasecols_rotated_cw(void *c, int row, int col, int n, long attr)
{
	auto *ri = (struct rasops_info *)c;
	for (int i = 0; i < n; i++)
		ri->ri_ops.putchar(ri, row, col + i, ' ', attr);
}

void
rasops_eraserows_rotated_cw(void *c, int row, int n, long attr)
{
	auto *ri = (struct rasops_info *)c;
	for (int i = 0; i < n; i++)
		for (int col = 0; col < ri->ri_cols; col++)
			ri->ri_ops.putchar(ri, row + i, col, ' ', attr);
}
