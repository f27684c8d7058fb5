// Character painting for 15- and 16-bit frame buffers: four pixels at a
// time from a stamp for 8-, 12- and 16-pixel fonts, pixel by pixel else.

#include "dev/rasops/rasops_cell.h"
#include "lib/libkern/libkern.h"

namespace {

// One stamp for every screen: entry v holds the four pixels of nibble v
// as two little-endian words. `reentry` lets painting that interrupts
// painting leave the stamp alone.
struct {
	// Tells whether the words below suit a screen and attribute; it has to change together with
	// them.
	struct rasops_stamp_key key;
	uint32_t w[16][2];
	int reentry;
	int builds;
} stamp;

// Stores byte by byte, so the low byte comes first whatever the host's byte order, and p needs no
// alignment.
inline void
store32(uint8_t *p, uint32_t v)
{
	p[0] = (uint8_t)v;
	p[1] = (uint8_t)(v >> 8);
	p[2] = (uint8_t)(v >> 16);
	p[3] = (uint8_t)(v >> 24);
}

inline void
store16(uint8_t *p, uint32_t v)
{
	p[0] = (uint8_t)v;
	p[1] = (uint8_t)(v >> 8);
}

// Each glyph nibble picks a stamp entry, and its two words paint four pixels in eight bytes. The
// attribute's colours are resolved when the stamp is made, not for each pixel.
template <int W>
void
putchar_stamped(void *c, int row, int col, u_int glyph, long attr)
{
	auto *ri = (struct rasops_info *)c;
	// A nonzero count means the stamp is in use by the painting that was interrupted. The pixel
	// painter takes its colours straight from the record, so it can finish this cell without
	// touching the stamp.
	if (stamp.reentry != 0) {
		rasops15_putchar(c, row, col, glyph, attr);
		return;
	}
	if (!rasops_cell_ok(ri, row, col))
		return;
	// Raised before the stamp is tested, so a painting that interrupts from here on cannot remake
	// it between the test and the last use. Any return added below must lower the count first, or
	// later calls would all take the slow path.
	stamp.reentry++;
	if (!rasops_stamp_fits(&stamp.key, ri, attr))
		rasops15_makestamp(ri, attr);
	constexpr int nibbles = W / 4;
	const int fh = (int)ri->ri_font->fontheight;
	uint8_t *rp = rasops_cell(ri, row, col);
	const struct wsdisplay_font *f = nullptr;
	const uint8_t *g = glyph == 0xffffffffu ? nullptr : rasops_glyph(ri, glyph, &f);
	for (int y = 0; y < fh; y++, rp += ri->ri_stride) {
		for (int k = 0; k < nibbles; k++) {
			int v = 0;
			// Even k takes the high nibble and odd k the low one. A 12-pixel font uses both
			// nibbles of g[0] and the high one of g[1].
			if (g)
				v = (k & 1) ? g[k / 2] & 0xf : g[k / 2] >> 4;
			store32(rp + k * 8, stamp.w[v][0]);
			store32(rp + k * 8 + 4, stamp.w[v][1]);
		}
		rasops_mirror(ri, rp, (size_t)W * 2);
		if (g)
			g += f->stride;
	}
	// Bit 0 of the attribute asks for an underline. Entry 15 has all four pixels in the
	// foreground.
	if (attr & 1) {
		rp = rasops_cell(ri, row, col) + (size_t)(fh - 2) * ri->ri_stride;
		for (int k = 0; k < nibbles; k++) {
			store32(rp + k * 8, stamp.w[15][0]);
			store32(rp + k * 8 + 4, stamp.w[15][1]);
		}
		rasops_mirror(ri, rp, (size_t)W * 2);
	}
	stamp.reentry--;
}

} // namespace

void
rasops15_makestamp(struct rasops_info *ri, long attr)
{
	int fg, bg;
	rasops_unpack_attr(attr, &fg, &bg, nullptr);
	// Cut to 16 bits, since two pixels share a word and higher bits of one would run into the
	// other.
	const uint32_t f = ri->ri_colour_pixels[fg] & 0xffff;
	const uint32_t b = ri->ri_colour_pixels[bg] & 0xffff;
	for (int v = 0; v < 16; v++) {
		// Bit 3 of the nibble is the leftmost pixel and goes in the low half, which is stored
		// first. For v = 8 the first word is f | b << 16 and the second is b | b << 16.
		stamp.w[v][0] = ((v & 8) ? f : b) | (((v & 4) ? f : b) << 16);
		stamp.w[v][1] = ((v & 2) ? f : b) | (((v & 1) ? f : b) << 16);
	}
	rasops_stamp_made(&stamp.key, ri, attr);
	stamp.builds++;
}

long
rasops15_stamp_attr(void)
{
	return stamp.key.attr;
}

int
rasops15_stamp_builds(void)
{
	return stamp.builds;
}

void
rasops15_init(struct rasops_info *ri)
{
	switch (ri->ri_font->fontwidth) {
	case 8:
		ri->ri_ops.putchar = rasops15_putchar8;
		break;
	case 12:
		ri->ri_ops.putchar = rasops15_putchar12;
		break;
	case 16:
		ri->ri_ops.putchar = rasops15_putchar16;
		break;
	default:
		ri->ri_ops.putchar = rasops15_putchar;
		break;
	}
	// A red width of 0 means that no layout was given. Depth 16 gets 5, 6 and 5 bits at positions
	// 0, 5 and 11; other depths get 5 bits each at 0, 5 and 10.
	if (ri->ri_rnum == 0) {
		ri->ri_rnum = 5;
		ri->ri_rpos = 0;
		ri->ri_gnum = ri->ri_depth == 16 ? 6 : 5;
		ri->ri_gpos = 5;
		ri->ri_bnum = 5;
		ri->ri_bpos = ri->ri_depth == 16 ? 11 : 10;
	}
}

void
rasops15_putchar8(void *c, int row, int col, u_int glyph, long attr)
{
	putchar_stamped<8>(c, row, col, glyph, attr);
}

void
rasops15_putchar12(void *c, int row, int col, u_int glyph, long attr)
{
	putchar_stamped<12>(c, row, col, glyph, attr);
}

void
rasops15_putchar16(void *c, int row, int col, u_int glyph, long attr)
{
	putchar_stamped<16>(c, row, col, glyph, attr);
}

void
rasops15_putchar(void *c, int row, int col, u_int glyph, long attr)
{
	auto *ri = (struct rasops_info *)c;
	if (!rasops_cell_ok(ri, row, col))
		return;
	int fgi, bgi, ul;
	rasops_unpack_attr(attr, &fgi, &bgi, &ul);
	const uint32_t fg = ri->ri_colour_pixels[fgi] & 0xffff;
	const uint32_t bg = ri->ri_colour_pixels[bgi] & 0xffff;
	const int fw = (int)ri->ri_font->fontwidth, fh = (int)ri->ri_font->fontheight;
	const struct wsdisplay_font *f = nullptr;
	const uint8_t *g = glyph == ' ' ? nullptr : rasops_glyph(ri, glyph, &f);
	uint8_t *rp = rasops_cell(ri, row, col);
	for (int y = 0; y < fh; y++, rp += ri->ri_stride) {
		// Only the row's own bytes: the last glyph may end the data.
		uint32_t bits = 0;
		if (g) {
			// The row's bytes are packed from the top of the word, with zeros for those it lacks.
			// A stride of 2 fills bits 31 to 16, so the first pixel is at bit 31 for any stride.
			u_int n = f->stride < 4 ? f->stride : 4;
			for (u_int i = 0; i < 4; i++)
				bits = (bits << 8) | (i < n ? g[i] : 0);
			g += f->stride;
		}
		for (int x = 0; x < fw; x++, bits <<= 1)
			store16(rp + x * 2, (bits & 0x80000000u) ? fg : bg);
		rasops_mirror(ri, rp, (size_t)fw * 2);
	}
	if (ul) {
		rp = rasops_cell(ri, row, col) + (size_t)(fh - 2) * ri->ri_stride;
		for (int x = 0; x < fw; x++)
			store16(rp + x * 2, fg);
		rasops_mirror(ri, rp, (size_t)fw * 2);
	}
}
