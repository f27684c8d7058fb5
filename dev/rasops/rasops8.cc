// Character painting for 8-bit frame buffers: four pixels at a time from a
// stamp for 8-, 12- and 16-pixel fonts, pixel by pixel for other widths,
// and blended pixels for fonts of coverage bytes.

#include "dev/rasops/rasops_cell.h"
#include "lib/libkern/libkern.h"

namespace {

// One stamp for every 8-bit screen: entry v holds the four pixel bytes of
// nibble v, first pixel at the lowest address. `reentry` sends painting
// that interrupts painting to the general routine.
struct {
	struct rasops_stamp_key key;
	uint8_t b[16][4];
	int reentry;
	int builds;
} stamp;

// The line two above the cell's bottom in the foreground.
void
underline(struct rasops_info *ri, int row, int col, int fh, int fw, uint8_t fg)
{
	uint8_t *rp = rasops_cell(ri, row, col) + (size_t)(fh - 2) * ri->ri_stride;
	memset(rp, fg, (size_t)fw);
	rasops_mirror(ri, rp, (size_t)fw);
}

template <int W>
void
putchar_stamped(void *c, int row, int col, u_int glyph, long attr)
{
	auto *ri = (struct rasops_info *)c;
	if (!rasops_cell_ok(ri, row, col))
		return;
	const struct wsdisplay_font *f;
	const uint8_t *g;
	// Checked before the counter is raised, so this return leaves nothing to undo. The lookup may
	// set f to another font than ri_font, hence height and stride come from f.
	if (!rasops_cell_glyph(ri, glyph, &g, &f))
		return;
	// A nonzero count means an outer call may be midway through building or reading the stamp, and
	// a rebuild here would change its colours.
	if (stamp.reentry++ != 0) {
		stamp.reentry--;
		rasops8_putchar(c, row, col, glyph, attr);
		return;
	}
	if (!rasops_stamp_fits(&stamp.key, ri, attr))
		rasops8_makestamp(ri, attr);
	constexpr int nibbles = W / 4;
	const int fh = (int)f->fontheight;
	uint8_t *rp = rasops_cell(ri, row, col);
	for (int y = 0; y < fh; y++, rp += ri->ri_stride) {
		for (int k = 0; k < nibbles; k++) {
			// W 12 takes g[0] high, g[0] low, then g[1] high, leaving the low half of g[1] unread;
			// a space keeps v at 0, whose entry is all background.
			int v = 0;
			if (g)
				v = (k & 1) ? g[k / 2] & 0xf : g[k / 2] >> 4;
			memcpy(rp + k * 4, stamp.b[v], 4);
		}
		rasops_mirror(ri, rp, (size_t)W);
		if (g)
			g += f->stride;
	}
	// Bit 0 of attr asks for the underline; entry 15 is foreground in all four bytes, whatever the
	// byte order.
	if (attr & 1) {
		rp = rasops_cell(ri, row, col) + (size_t)(fh - 2) * ri->ri_stride;
		for (int k = 0; k < nibbles; k++)
			memcpy(rp + k * 4, stamp.b[15], 4);
		rasops_mirror(ri, rp, (size_t)W);
	}
	// Lowered only after the underline, the last use of the stamp.
	stamp.reentry--;
}

} // namespace

void
rasops8_makestamp(struct rasops_info *ri, long attr)
{
	int fgi, bgi;
	rasops_unpack_attr(attr, &fgi, &bgi, nullptr);
	const uint8_t fg = (uint8_t)ri->ri_colour_pixels[fgi];
	const uint8_t bg = (uint8_t)ri->ri_colour_pixels[bgi];
	const bool swap = ri->ri_flags & RI_SWAP_BYTES;
	for (int v = 0; v < 16; v++)
		for (int i = 0; i < 4; i++) {
			// Pixel i stands for bit 3 - i of the nibble.
			uint8_t p = (v & (8 >> i)) ? fg : bg;
			// Nibble 8 gives fg bg bg bg, or bg bg bg fg when bytes are swapped.
			stamp.b[v][swap ? 3 - i : i] = p;
		}
	rasops_stamp_made(&stamp.key, ri, attr);
	stamp.builds++;
}

long
rasops8_stamp_attr(void)
{
	return stamp.key.attr;
}

int
rasops8_stamp_builds(void)
{
	return stamp.builds;
}

void
rasops8_init(struct rasops_info *ri)
{
	// The same layout that rasops8_putchar_aa packs by hand: red in bits 5-7, green in 2-4, blue
	// in 0-1.
	if (ri->ri_flags & RI_8BIT_DIRECT) {
		ri->ri_rnum = 3;
		ri->ri_rpos = 5;
		ri->ri_gnum = 3;
		ri->ri_gpos = 2;
		ri->ri_bnum = 2;
		ri->ri_bpos = 0;
	}
	const struct wsdisplay_font *f = ri->ri_font;
	// A row with at least one byte for each pixel holds coverage; a 12-pixel bitmap row packed in
	// 2 bytes goes on to the switch.
	if (f->stride >= (u_int)f->fontwidth) {
		ri->ri_ops.putchar = rasops8_putchar_aa;
		return;
	}
	switch (f->fontwidth) {
	case 8:
		ri->ri_ops.putchar = rasops8_putchar8;
		break;
	case 12:
		ri->ri_ops.putchar = rasops8_putchar12;
		break;
	case 16:
		ri->ri_ops.putchar = rasops8_putchar16;
		break;
	default:
		ri->ri_ops.putchar = rasops8_putchar;
		break;
	}
}

void
rasops8_putchar8(void *c, int row, int col, u_int glyph, long attr)
{
	putchar_stamped<8>(c, row, col, glyph, attr);
}

void
rasops8_putchar12(void *c, int row, int col, u_int glyph, long attr)
{
	putchar_stamped<12>(c, row, col, glyph, attr);
}

void
rasops8_putchar16(void *c, int row, int col, u_int glyph, long attr)
{
	putchar_stamped<16>(c, row, col, glyph, attr);
}

// Works straight from the glyph bits and leaves the shared stamp alone, so putchar_stamped can
// fall back on it while the stamp is in use.
void
rasops8_putchar(void *c, int row, int col, u_int glyph, long attr)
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
	const uint8_t fg = (uint8_t)ri->ri_colour_pixels[fgi];
	const uint8_t bg = (uint8_t)ri->ri_colour_pixels[bgi];
	const int fw = (int)f->fontwidth, fh = (int)f->fontheight;
	uint8_t *rp = rasops_cell(ri, row, col);
	for (int y = 0; y < fh; y++, rp += ri->ri_stride) {
		// A null g yields zero bits, so a space paints as background; pixels beyond the 32nd do
		// too, as zeros are shifted in.
		uint32_t bits = rasops_glyph_row(f, g);
		if (g)
			g += f->stride;
		for (int x = 0; x < fw; x++, bits <<= 1)
			rp[x] = (bits & 0x80000000u) ? fg : bg;
		rasops_mirror(ri, rp, (size_t)fw);
	}
	if (ul)
		underline(ri, row, col, fh, fw, fg);
}

void
rasops8_putchar_aa(void *c, int row, int col, u_int glyph, long attr)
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
	const uint8_t fg = (uint8_t)ri->ri_colour_pixels[fgi];
	const uint8_t bg = (uint8_t)ri->ri_colour_pixels[bgi];
	const uint8_t *frgb = &rasops_cmap[fgi * 3], *brgb = &rasops_cmap[bgi * 3];
	// Wider fonts are painted over their first 32 pixels only.
	const int fw = (int)f->fontwidth < 32 ? (int)f->fontwidth : 32;
	const int fh = (int)f->fontheight;
	uint8_t *rp = rasops_cell(ri, row, col);
	uint8_t line[32];
	for (int y = 0; y < fh; y++, rp += ri->ri_stride) {
		for (int x = 0; x < fw; x++) {
			u_int a = g ? g[x] : 0;
			// Both ends of the range take the palette pixel itself; only values between them are
			// blended.
			if (a == 0)
				line[x] = bg;
			else if (a == 255)
				line[x] = fg;
			else {
				// Each sum is at most 255 * 255, and its top bits are kept: white on black at a =
				// 128 gives 32640, so red and green are 3, blue is 1 and the pixel 0x6d.
				u_int r = frgb[0] * a + brgb[0] * (255 - a);
				u_int gr = frgb[1] * a + brgb[1] * (255 - a);
				u_int b = frgb[2] * a + brgb[2] * (255 - a);
				line[x] = (uint8_t)(((r >> 13) & 7) << 5 | ((gr >> 13) & 7) << 2 |
				    ((b >> 14) & 3));
			}
		}
		memcpy(rp, line, (size_t)fw);
		rasops_mirror(ri, rp, (size_t)fw);
		if (g)
			g += f->stride;
	}
	if (ul)
		underline(ri, row, col, fh, fw, fg);
}
