// Character painting for 24-bit frame buffers: three bytes a pixel, the
// low byte of the pixel value first (the last first with RI_SWAP_BYTES),
// twelve bytes for each glyph nibble from a stamp.

#include "dev/rasops/rasops_cell.h"
#include "lib/libkern/libkern.h"

namespace {

// One stamp for every 24-bit screen: entry v holds the four pixels of
// nibble v.
struct {
	struct rasops_stamp_key key;
	// Four pixels of three bytes, already in the screen's byte order. That is why the key has to
	// cover the byte order as well as the colours.
	uint8_t b[16][12];
	int reentry;
	int builds;
} stamp;

// For v = 0x123456 the bytes are 56 34 12, or 12 34 56 when swapped. Bits above the low 24 are
// dropped.
inline void
put_pixel(const struct rasops_info *ri, uint8_t *p, uint32_t v)
{
	if (ri->ri_flags & RI_SWAP_BYTES) {
		p[0] = (uint8_t)(v >> 16);
		p[1] = (uint8_t)(v >> 8);
		p[2] = (uint8_t)v;
	} else {
		p[0] = (uint8_t)v;
		p[1] = (uint8_t)(v >> 8);
		p[2] = (uint8_t)(v >> 16);
	}
}

// Fills n pixels from p with v: 36-byte blocks, then 12-byte groups, then
// what is left.
void
fill(const struct rasops_info *ri, uint8_t *p, int n, uint32_t v)
{
	// Holds twelve whole pixels. Both block sizes are multiples of three bytes, so each copy
	// starts on a pixel boundary and the pattern stays in step.
	uint8_t pat[36];
	for (int i = 0; i < 12; i++)
		put_pixel(ri, pat + 3 * i, v);
	// n must not be negative, as the conversion would turn it into a huge length. For n = 17 the
	// 51 bytes go as one block of 36, one of 12 and a last 3.
	size_t len = (size_t)n * 3;
	for (; len >= 36; len -= 36, p += 36)
		memcpy(p, pat, 36);
	for (; len >= 12; len -= 12, p += 12)
		memcpy(p, pat, 12);
	memcpy(p, pat, len);
}

template <int W>
void
putchar_stamped(void *c, int row, int col, u_int glyph, long attr)
{
	auto *ri = (struct rasops_info *)c;
	if (!rasops_cell_ok(ri, row, col))
		return;
	const struct wsdisplay_font *f = ri->ri_font;
	const uint8_t *g = nullptr;
	// The blank glyph skips the lookup: g stays null, which selects entry 0, all background, and f
	// stays the record's font, which gives the height.
	if (glyph != 0xffffffffu && !rasops_cell_glyph(ri, glyph, &g, &f))
		return;
	// When the stamp is already in use, the count is put back and the cell is painted pixel by
	// pixel, which needs no stamp. The cell is still drawn, just more slowly.
	if (stamp.reentry++ != 0) {
		stamp.reentry--;
		rasops24_putchar(c, row, col, glyph, attr);
		return;
	}
	if (!rasops_stamp_fits(&stamp.key, ri, attr))
		rasops24_makestamp(ri, attr);
	constexpr int nibbles = W / 4;
	const int fh = (int)f->fontheight;
	uint8_t *const start = rasops_cell(ri, row, col);
	uint8_t *rp = start;
	for (int y = 0; y < fh; y++, rp += ri->ri_stride) {
		for (int k = 0; k < nibbles; k++) {
			int v = 0;
			if (g)
				v = (k & 1) ? g[k / 2] & 0xf : g[k / 2] >> 4;
			memcpy(rp + k * 12, stamp.b[v], 12);
		}
		if (g)
			g += f->stride;
	}
	// Bit 0 of the attribute asks for the underline, painted over the glyph with the
	// all-foreground entry.
	if (attr & 1) {
		rp = start + (size_t)(fh - 2) * ri->ri_stride;
		for (int k = 0; k < nibbles; k++)
			memcpy(rp + k * 12, stamp.b[15], 12);
	}
	stamp.reentry--;
}

} // namespace

void
rasops24_makestamp(struct rasops_info *ri, long attr)
{
	int fgi, bgi;
	rasops_unpack_attr(attr, &fgi, &bgi, nullptr);
	const uint32_t fg = ri->ri_colour_pixels[fgi] & 0xffffff;
	const uint32_t bg = ri->ri_colour_pixels[bgi] & 0xffffff;
	// 8 >> i tests the nibble from its top bit, so i = 0 is the leftmost pixel. For v = 8 bytes 0
	// to 2 are foreground and the other nine background.
	for (int v = 0; v < 16; v++)
		for (int i = 0; i < 4; i++)
			put_pixel(ri, stamp.b[v] + 3 * i, (v & (8 >> i)) ? fg : bg);
	rasops_stamp_made(&stamp.key, ri, attr);
	stamp.builds++;
}

long
rasops24_stamp_attr(void)
{
	return stamp.key.attr;
}

// Marks the stamp as in use, so the stamped painters fall back to rasops24_putchar until the
// matching rasops24_leave.
void
rasops24_enter(void)
{
	stamp.reentry++;
}

void
rasops24_leave(void)
{
	stamp.reentry--;
}

void
rasops24_putchar8(void *c, int row, int col, u_int glyph, long attr)
{
	putchar_stamped<8>(c, row, col, glyph, attr);
}

void
rasops24_putchar12(void *c, int row, int col, u_int glyph, long attr)
{
	putchar_stamped<12>(c, row, col, glyph, attr);
}

void
rasops24_putchar16(void *c, int row, int col, u_int glyph, long attr)
{
	putchar_stamped<16>(c, row, col, glyph, attr);
}

// Serves fonts of other widths and painting that finds the stamp busy, so it must not use the
// stamp itself.
void
rasops24_putchar(void *c, int row, int col, u_int glyph, long attr)
{
	auto *ri = (struct rasops_info *)c;
	if (!rasops_cell_ok(ri, row, col))
		return;
	const struct wsdisplay_font *f = ri->ri_font;
	const uint8_t *g = nullptr;
	if (glyph != 0xffffffffu && !rasops_cell_glyph(ri, glyph, &g, &f))
		return;
	int fgi, bgi, ul;
	rasops_unpack_attr(attr, &fgi, &bgi, &ul);
	const uint32_t fg = ri->ri_colour_pixels[fgi], bg = ri->ri_colour_pixels[bgi];
	const int fw = (int)f->fontwidth, fh = (int)f->fontheight;
	uint8_t *rp = rasops_cell(ri, row, col);
	for (int y = 0; y < fh; y++, rp += ri->ri_stride) {
		uint32_t bits = rasops_glyph_row(f, g);
		// Setting all the bits turns the whole row to foreground, whatever the glyph has there.
		if (ul && y == fh - 2)
			bits = 0xffffffffu;
		for (int x = 0; x < fw; x++, bits <<= 1)
			put_pixel(ri, rp + 3 * x, (bits & 0x80000000u) ? fg : bg);
		if (g)
			g += f->stride;
	}
}

void
rasops24_eraserows(void *c, int row, int n, long attr)
{
	auto *ri = (struct rasops_info *)c;
	// Attributes with this bit go to the generic operation; the code below just fills with the
	// background colour.
	if (attr & 4) {
		rasops_eraserows(c, row, n, attr);
		return;
	}
	int fgi, bgi;
	rasops_unpack_attr(attr, &fgi, &bgi, nullptr);
	const uint32_t v = ri->ri_colour_pixels[bgi];
	// Clearing all rows with this flag covers the full height and stride from ri_bits_start, so
	// the margins around the text are cleared too.
	if (row == 0 && n == ri->ri_rows && (ri->ri_flags & RI_CLEAR_WHOLE)) {
		for (int y = 0; y < ri->ri_height; y++)
			fill(ri, ri->ri_bits_start + (size_t)y * ri->ri_stride, ri->ri_stride / 3, v);
		return;
	}
	// Clips to the screen: row = -2 with n = 5 becomes row 0 with n = 3. If nothing is left, lines
	// is zero or less and the loop below does not run.
	if (row < 0) {
		n += row;
		row = 0;
	}
	if (row + n > ri->ri_rows)
		n = ri->ri_rows - row;
	const int lines = n * (int)ri->ri_font->fontheight;
	uint8_t *p = ri->ri_bits + (size_t)row * ri->ri_row_bytes;
	// Fills the width of the text and steps over the rest of the line by ri_delta, which leaves
	// the side margins alone.
	for (int y = 0; y < lines; y++, p += ri->ri_text_stride + ri->ri_delta)
		fill(ri, p, ri->ri_text_stride / 3, v);
}

void
rasops24_erasecols(void *c, int row, int col, int n, long attr)
{
	auto *ri = (struct rasops_info *)c;
	if (attr & 4) {
		rasops_erasecols(c, row, col, n, attr);
		return;
	}
	if (row < 0 || row >= ri->ri_rows)
		return;
	if (col < 0) {
		n += col;
		col = 0;
	}
	if (col + n > ri->ri_cols)
		n = ri->ri_cols - col;
	// Needed before fill, which takes a pixel count that must not be negative: col = -3 with n = 2
	// arrives here as n = -1.
	if (n <= 0)
		return;
	int fgi, bgi;
	rasops_unpack_attr(attr, &fgi, &bgi, nullptr);
	const uint32_t v = ri->ri_colour_pixels[bgi];
	const int fw = (int)ri->ri_font->fontwidth;
	uint8_t *p = rasops_cell(ri, row, col);
	for (u_int y = 0; y < ri->ri_font->fontheight; y++, p += ri->ri_stride)
		fill(ri, p, n * fw, v);
}

void
rasops24_init(struct rasops_info *ri)
{
	rasops_default_layout(ri);
	switch (ri->ri_font->fontwidth) {
	case 8:
		ri->ri_ops.putchar = rasops24_putchar8;
		break;
	case 12:
		ri->ri_ops.putchar = rasops24_putchar12;
		break;
	case 16:
		ri->ri_ops.putchar = rasops24_putchar16;
		break;
	default:
		ri->ri_ops.putchar = rasops24_putchar;
		break;
	}
	// Set for every font width, since filling depends on the pixel size and not on the glyph
	// painter.
	ri->ri_ops.erasecols = rasops24_erasecols;
	ri->ri_ops.eraserows = rasops24_eraserows;
}
