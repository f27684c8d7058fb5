// Character painting for 32-bit frame buffers: a word a pixel, from glyph
// bits or blended from coverage bytes.

#include "dev/rasops/rasops_cell.h"
#include "lib/libkern/libkern.h"

namespace {

// Writes the pixel in the host's byte order. memcpy puts no alignment demand on p.
inline void
store(struct rasops_info *ri, uint8_t *p, uint32_t v)
{
	memcpy(p, &v, 4);
	rasops_mirror(ri, p, 4);
}

// Mixes each of the three low bytes on its own and leaves the top byte 0. Dividing by 256 rounds
// down: a = 128 over f = 255 and b = 0 gives 127, and a = 255 would give 254. The caller therefore
// has to handle 0 and 255 itself to get the exact colours.
inline uint32_t
blend(uint32_t fg, uint32_t bg, u_int a)
{
	uint32_t out = 0;
	for (int sh = 0; sh < 24; sh += 8) {
		uint32_t f = (fg >> sh) & 0xff, b = (bg >> sh) & 0xff;
		out |= ((a * f + (255 - a) * b) / 256) << sh;
	}
	return out;
}

// The line two above the cell's bottom in the foreground.
void
underline(struct rasops_info *ri, uint8_t *cell, int fw, int fh, uint32_t fg)
{
	// The cell must be at least two lines high, or the offset would be negative before the
	// conversion to size_t.
	uint8_t *rp = cell + (size_t)(fh - 2) * ri->ri_stride;
	for (int x = 0; x < fw; x++)
		store(ri, rp + 4 * x, fg);
}

} // namespace

void
rasops32_putchar(void *c, int row, int col, u_int glyph, long attr)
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
	const uint32_t fg = ri->ri_colour_pixels[fgi], bg = ri->ri_colour_pixels[bgi];
	const int fw = (int)f->fontwidth, fh = (int)f->fontheight;
	uint8_t *const cell = rasops_cell(ri, row, col);
	uint8_t *rp = cell;
	for (int y = 0; y < fh; y++, rp += ri->ri_stride) {
		uint32_t bits = rasops_glyph_row(f, g);
		// The pixel to paint is always at bit 31, and the shift brings up the next one.
		for (int x = 0; x < fw; x++, bits <<= 1)
			store(ri, rp + 4 * x, (bits & 0x80000000u) ? fg : bg);
		if (g)
			g += f->stride;
	}
	if (ul)
		underline(ri, cell, fw, fh, fg);
}

void
rasops32_putchar_aa(void *c, int row, int col, u_int glyph, long attr)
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
	const uint32_t fg = ri->ri_colour_pixels[fgi], bg = ri->ri_colour_pixels[bgi];
	const int fw = (int)f->fontwidth, fh = (int)f->fontheight;
	uint8_t *const cell = rasops_cell(ri, row, col);
	uint8_t *rp = cell;
	for (int y = 0; y < fh; y++, rp += ri->ri_stride) {
		for (int x = 0; x < fw; x++) {
			// Here a glyph row is one coverage byte a pixel, not bits. A blank glyph counts as
			// coverage 0, so it paints plain background.
			u_int a = g ? g[x] : 0;
			store(ri, rp + 4 * x, a == 0 ? bg : a == 255 ? fg : blend(fg, bg, a));
		}
		if (g)
			g += f->stride;
	}
	if (ul)
		underline(ri, cell, fw, fh, fg);
}

void
rasops32_init(struct rasops_info *ri)
{
	rasops_default_layout(ri);
	const struct wsdisplay_font *f = ri->ri_font;
	// A stride of at least one byte a pixel marks a coverage font. An 8-pixel bit font has rows as
	// short as one byte, below its width, and gets the bit painter.
	ri->ri_ops.putchar = f->stride >= (u_int)f->fontwidth ? rasops32_putchar_aa :
	    rasops32_putchar;
}
