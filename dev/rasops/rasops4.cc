// Character painting for 4-bit frame buffers: two pixels a byte, the first
// in the high half, four pixels at a time from a stamp. Only fonts 8, 12
// and 16 pixels wide, whose cells start and end on whole bytes.

#include "dev/rasops/rasops_cell.h"
#include "lib/libkern/libkern.h"
#include "sys/systm.h"

namespace {

// One stamp for every 4-bit screen: entry v holds the two bytes of nibble v.
struct {
	struct rasops_stamp_key key;
	uint8_t b[16][2];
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
	const struct wsdisplay_font *f = ri->ri_font;
	const uint8_t *g = nullptr;
	if (glyph != ' ' && (g = rasops_glyph(ri, glyph, &f)) == nullptr)
		return;
	// Painting that interrupts painting leaves the cell alone.
	if (stamp.reentry++ != 0) {
		stamp.reentry--;
		return;
	}
	if (!rasops_stamp_fits(&stamp.key, ri, attr))
		rasops4_makestamp(ri, attr);
	constexpr int nibbles = W / 4;
	const int fh = (int)f->fontheight;
	uint8_t *const start = rasops_cell(ri, row, col);
	uint8_t *rp = start;
	for (int y = 0; y < fh; y++, rp += ri->ri_stride) {
		for (int k = 0; k < nibbles; k++) {
			int v = 0;
			if (g)
				v = (k & 1) ? g[k / 2] & 0xf : g[k / 2] >> 4;
			memcpy(rp + k * 2, stamp.b[v], 2);
		}
		rasops_mirror(ri, rp, (size_t)W / 2);
		if (g)
			g += f->stride;
	}
	if (attr & 1) {
		rp = start + (size_t)(fh - 2) * ri->ri_stride;
		for (int k = 0; k < nibbles; k++)
			memcpy(rp + k * 2, stamp.b[15], 2);
		rasops_mirror(ri, rp, (size_t)W / 2);
	}
	stamp.reentry--;
}

} // namespace

void
rasops4_makestamp(struct rasops_info *ri, long attr)
{
	int fgi, bgi;
	rasops_unpack_attr(attr, &fgi, &bgi, nullptr);
	const uint8_t fg = (uint8_t)(ri->ri_colour_pixels[fgi] & 0xf);
	const uint8_t bg = (uint8_t)(ri->ri_colour_pixels[bgi] & 0xf);
	for (int v = 0; v < 16; v++) {
		stamp.b[v][0] = (uint8_t)(((v & 8) ? fg : bg) << 4 | ((v & 4) ? fg : bg));
		stamp.b[v][1] = (uint8_t)(((v & 2) ? fg : bg) << 4 | ((v & 1) ? fg : bg));
	}
	rasops_stamp_made(&stamp.key, ri, attr);
	stamp.builds++;
}

long
rasops4_stamp_attr(void)
{
	return stamp.key.attr;
}

int
rasops4_stamp_builds(void)
{
	return stamp.builds;
}

void
rasops4_init(struct rasops_info *ri)
{
	switch (ri->ri_font->fontwidth) {
	case 8:
		ri->ri_ops.putchar = rasops4_putchar8;
		break;
	case 12:
		ri->ri_ops.putchar = rasops4_putchar12;
		break;
	case 16:
		ri->ri_ops.putchar = rasops4_putchar16;
		break;
	default:
		panic("fontwidth not 8/12/16 or RASOPS_SMALL - fixme!");
	}
}

void
rasops4_putchar8(void *c, int row, int col, u_int glyph, long attr)
{
	putchar_stamped<8>(c, row, col, glyph, attr);
}

void
rasops4_putchar12(void *c, int row, int col, u_int glyph, long attr)
{
	putchar_stamped<12>(c, row, col, glyph, attr);
}

void
rasops4_putchar16(void *c, int row, int col, u_int glyph, long attr)
{
	putchar_stamped<16>(c, row, col, glyph, attr);
}
