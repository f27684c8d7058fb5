// Character painting for 2-bit frame buffers: four pixels a byte, the
// first in the two most significant bits, one stamp byte for each glyph
// nibble. Only fonts 8, 12 or 16 pixels wide.

#include "dev/rasops/rasops_cell.h"
#include "lib/libkern/libkern.h"
#include "sys/systm.h"

namespace {

// One stamp for every 2-bit screen: entry v holds the byte of nibble v.
struct {
	struct rasops_stamp_key key;
	// Sixteen bytes cover all nibble values, so painting needs no shifting of pixels.
	uint8_t b[16];
	int reentry;
	int builds;
} stamp;

template <int W>
void
putchar_stamped(void *c, int row, int col, u_int glyph, long attr)
{
	auto *ri = (struct rasops_info *)c;
	if (!rasops_cell_ok(ri, row, col))
		return;
	const struct wsdisplay_font *f;
	const uint8_t *g;
	if (!rasops_cell_glyph(ri, glyph, &g, &f))
		return;
	// Painting that interrupts painting leaves the cell alone.
	if (stamp.reentry++ != 0) {
		// The test has already raised the count, so this path takes back its own step and leaves
		// the outer painting's count as it was.
		stamp.reentry--;
		return;
	}
	// Done with the count already raised, so a painting that interrupts cannot change the stamp
	// while it is being made or read.
	if (!rasops_stamp_fits(&stamp.key, ri, attr))
		rasops2_makestamp(ri, attr);
	constexpr int nibbles = W / 4;
	const int fh = (int)f->fontheight;
	uint8_t *const start = rasops_cell(ri, row, col);
	uint8_t *rp = start;
	for (int y = 0; y < fh; y++, rp += ri->ri_stride) {
		// One byte for each nibble: an 8-pixel font writes two bytes a line, a 12-pixel font three
		// and a 16-pixel font four.
		for (int k = 0; k < nibbles; k++) {
			int v = 0;
			if (g)
				v = (k & 1) ? g[k / 2] & 0xf : g[k / 2] >> 4;
			rp[k] = stamp.b[v];
		}
		if (g)
			g += f->stride;
	}
	// Entry 15 is four foreground pixels, so repeating that byte draws the whole underline, two
	// lines above the cell's end.
	if (attr & 1)
		memset(start + (size_t)(fh - 2) * ri->ri_stride, stamp.b[15], nibbles);
	stamp.reentry--;
}

} // namespace

void
rasops2_makestamp(struct rasops_info *ri, long attr)
{
	int fgi, bgi;
	rasops_unpack_attr(attr, &fgi, &bgi, nullptr);
	// Two bits are kept, so that a pixel value cannot spill into its neighbours in the byte.
	const uint32_t fg = ri->ri_colour_pixels[fgi] & 3;
	const uint32_t bg = ri->ri_colour_pixels[bgi] & 3;
	// Bit 3 of the nibble becomes the top pixel pair. With foreground 3 and background 0, v = 10
	// (binary 1010) gives 3 << 6 | 3 << 2, which is 0xcc.
	for (int v = 0; v < 16; v++)
		stamp.b[v] = (uint8_t)(((v & 8) ? fg : bg) << 6 | ((v & 4) ? fg : bg) << 4 |
		    ((v & 2) ? fg : bg) << 2 | ((v & 1) ? fg : bg));
	rasops_stamp_made(&stamp.key, ri, attr);
	stamp.builds++;
}

long
rasops2_stamp_attr(void)
{
	return stamp.key.attr;
}

// Holds the count above zero, so stamped painting behaves as if it had interrupted another. Each
// call needs a matching rasops2_leave, or 2-bit cells stay unpainted afterwards.
void
rasops2_enter(void)
{
	stamp.reentry++;
}

void
rasops2_leave(void)
{
	stamp.reentry--;
}

void
rasops2_putchar8(void *c, int row, int col, u_int glyph, long attr)
{
	putchar_stamped<8>(c, row, col, glyph, attr);
}

void
rasops2_putchar12(void *c, int row, int col, u_int glyph, long attr)
{
	putchar_stamped<12>(c, row, col, glyph, attr);
}

void
rasops2_putchar16(void *c, int row, int col, u_int glyph, long attr)
{
	putchar_stamped<16>(c, row, col, glyph, attr);
}

void
rasops2_erasecols(void *c, int row, int col, int n, long attr)
{
	rasops_packed_erasecols((struct rasops_info *)c, row, col, n, attr, false);
}

void
rasops2_copycols(void *c, int row, int src, int dst, int n)
{
	rasops_packed_copycols((struct rasops_info *)c, row, src, dst, n, false);
}

void
rasops2_do_cursor(struct rasops_info *ri)
{
	rasops_packed_cursor(ri, false);
}

void
rasops2_init(struct rasops_info *ri)
{
	// The font must be set before this runs. A width without a painter here ends in a panic
	// instead of leaving putchar unset.
	switch (ri->ri_font->fontwidth) {
	case 8:
		ri->ri_ops.putchar = rasops2_putchar8;
		break;
	case 12:
		ri->ri_ops.putchar = rasops2_putchar12;
		break;
	case 16:
		ri->ri_ops.putchar = rasops2_putchar16;
		break;
	default:
		panic("fontwidth not 8/12/16 or RASOPS_SMALL - fixme!");
	}
	if (ri->ri_font->fontwidth % 4 != 0) {
		ri->ri_ops.erasecols = rasops2_erasecols;
		ri->ri_ops.copycols = rasops2_copycols;
		ri->ri_draw_cursor = rasops2_do_cursor;
	}
}
