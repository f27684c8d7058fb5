// The 1-, 2-, 24- and 32-bit painters: whole frames compared byte for byte
// with golden.py's painting of the same grid, and the rules each depth
// has of its own.

#include "dev/rasops/rasops.h"
#include "dev/wsfont/wsfont.h"
#include "lib/libkern/libkern.h"
#include "sys/systm.h"
#include "tests/dev/rasops/picture.h"
#include "tests/kern/mem/mem_fixture.h"
#include "tests/runner/ktest.h"

namespace {

// The frame is 320 x 96 pixels, 40 x 6 cells of 8 x 16. The three buffers below are sized for 32
// bits a pixel, 122880 bytes each; a shallower frame uses only the front of them, 3840 bytes at 1
// bit.
constexpr int COLS = 40, ROWS = 6, FW = 8, FH = 16;
constexpr int W = COLS * FW, H = ROWS * FH;
uint8_t bits[W * H * 4] __attribute__((aligned(4)));
uint8_t shadow[W * H * 4] __attribute__((aligned(4)));
uint8_t other[W * H * 4] __attribute__((aligned(4)));

// Fills the whole buffer with 0x5a before configuring, so a byte no painter touched can be
// recognised later. p must be one of the full-size buffers above, because the fill takes its
// length from bits. The record starts zeroed, so a test that wants a hardware buffer sets
// ri_hwbits afterwards.
int
setup(struct rasops_info *ri, uint8_t *p, int depth, struct wsdisplay_font *font = nullptr,
    int flags = 0)
{
	mem_fixture_init();
	memset(ri, 0, sizeof(*ri));
	memset(p, 0x5a, sizeof(bits));
	ri->ri_depth = depth;
	ri->ri_bits = p;
	ri->ri_width = W;
	ri->ri_height = H;
	// 320 pixels come to whole 4-byte words at every depth used here, so no rounding is needed:
	// 40, 80, 960 and 1280 bytes for 1, 2, 24 and 32 bits.
	ri->ri_stride = W * depth / 8;
	ri->ri_font = font;
	ri->ri_flags = RI_NO_BOX_GLYPHS | flags;
	return rasops_init(ri, ROWS, COLS);
}

inline long
attr_of(int fg, int bg, int ul)
{
	// For example attr_of(0, 7, 0) is 0x00070004: the background 7 from bit 16, and bit 2 because
	// that background is grey.
	long a = (long)fg << 24 | (long)bg << 16 | (ul ? 1 : 0);
	if (rasops_isgray(bg))
		a |= 4;
	return a;
}

uint32_t grid[ROWS * COLS];
uint8_t fgs[ROWS * COLS], bgs[ROWS * COLS], uls[ROWS * COLS];

} // namespace

// Each cell is painted and noted in grid, fgs, bgs and uls in the same pass, then frame and notes
// go to the host hook. The hook returns 0 only when golden.py exits with 0, and otherwise keeps
// its request file.
KTEST(rasops, each_depth_paints_the_golden_frame)
{
	const char *lines[ROWS] = {
	    "The quick brown fox jumps over the lazy",
	    "dog. 0123456789 !\"#$%&'()*+,-./:;<=>?@",
	    "[\\]^_`{|}~ ABCDEFGHIJKLMNOPQRSTUVWXYZ",
	    "abcdefghijklmnopqrstuvwxyz",
	    "",
	    "gjpqy underlined, and in every colour",
	};
	const int depths[] = {1, 2, 24, 32};
	for (int depth : depths) {
		struct rasops_info ri;
		KT_ASSERT_EQ(setup(&ri, bits, depth), 0);
		KT_ASSERT_EQ(ri.ri_cols, COLS);
		KT_ASSERT_EQ(ri.ri_rows, ROWS);
		ri.ri_ops.eraserows(&ri, 0, ROWS, attr_of(7, 0, 0));
		for (int r = 0; r < ROWS; r++)
			for (int c = 0; c < COLS; c++) {
				const int i = r * COLS + c;
				const char *s = lines[r];
				// Cells past the end of a line are spaces, so the empty row 4 is painted as 40
				// blanks. The cast keeps a character above 0x7f from turning into a huge glyph
				// number.
				grid[i] = c < (int)strlen(s) ? (uint8_t)s[c] : ' ';
				// Row 5 runs through foregrounds 1 to 15: column 14 is 15 on 0, column 15 is 1 on
				// 4.
				fgs[i] = (uint8_t)(r == 5 ? (c % 15) + 1 : 7);
				bgs[i] = (uint8_t)(r == 5 ? (c % 3 == 0 ? 4 : 0) : r == 3 ? 8 : 0);
				uls[i] = r == 5 && c < 5;
				// This override has to come before the putchar below, so that the colours painted
				// and the colours sent to the host stay the same.
				if (depth < 24 && r == 5) {
					// The mono and grey depths show the layout, not the colours.
					fgs[i] = (uint8_t)(c % 2 ? 15 : 7);
					bgs[i] = (uint8_t)(c % 3 == 0 ? 8 : 0);
				}
				ri.ri_ops.putchar(&ri, r, c, grid[i], attr_of(fgs[i], bgs[i], uls[i]));
			}
		// The font is read back only after the set-up: none was passed in, and the configuration
		// filled it in.
		const struct wsdisplay_font *f = ri.ri_font;
		struct rasops_golden_req req = {
			bits, (uint32_t)depth, W, H, (uint32_t)ri.ri_stride,
			(const uint8_t *)f->data, f->fontwidth, f->fontheight, f->stride,
			(uint32_t)f->firstchar, (uint32_t)f->numchars, grid, fgs, bgs, uls,
			ROWS, COLS,
		};
		KT_EXPECT_EQ(hw_test_hook("rasops_golden", (int64_t)(uintptr_t)&req), 0);
	}
}

// Only the 24-bit module brings its own row erase; the other three share rasops_eraserows.
KTEST(rasops, depth_modules_install_their_painters)
{
	struct {
		int depth;
		void (*putchar)(void *, int, int, u_int, long);
		void (*eraserows)(void *, int, int, long);
	} cases[] = {
		{1, rasops1_putchar8, rasops_eraserows},
		{2, rasops2_putchar8, rasops_eraserows},
		{24, rasops24_putchar8, rasops24_eraserows},
		{32, rasops32_putchar, rasops_eraserows},
	};
	for (const auto &k : cases) {
		struct rasops_info ri;
		KT_ASSERT_EQ(setup(&ri, bits, k.depth), 0);
		KT_EXPECT(ri.ri_ops.putchar == k.putchar);
		KT_EXPECT(ri.ri_ops.eraserows == k.eraserows);
		// Red sits in the low byte and blue in the third, hence 0x0000ff for colour 9 and 0xff0000
		// for 12. The mask leaves the top byte of the pixel word out of the check.
		if (k.depth >= 24) {
			KT_EXPECT_EQ(ri.ri_rpos, 0);
			KT_EXPECT_EQ(ri.ri_gpos, 8);
			KT_EXPECT_EQ(ri.ri_bpos, 16);
			KT_EXPECT_EQ(ri.ri_colour_pixels[9] & 0xffffff, 0x0000ffu);
			KT_EXPECT_EQ(ri.ri_colour_pixels[12] & 0xffffff, 0xff0000u);
		}
	}
}

KTEST(rasops, anti_aliased_half_coverage_between_white_and_black)
{
	static uint8_t alpha[2 * FH * FW];
	memset(alpha, 128, sizeof(alpha));
	memset(alpha, 0, FH * FW);	// the space
	struct wsdisplay_font aa;
	memset(&aa, 0, sizeof(aa));
	aa.name = "alpha";
	aa.firstchar = ' ';
	aa.numchars = 2;
	aa.fontwidth = FW;
	aa.fontheight = FH;
	// A stride equal to the width means one coverage byte a pixel instead of one bit, and that
	// makes the configuration choose the blending painter.
	aa.stride = FW;
	aa.data = alpha;
	struct rasops_info ri;
	KT_ASSERT_EQ(setup(&ri, bits, 32, &aa), 0);
	KT_ASSERT(ri.ri_ops.putchar == rasops32_putchar_aa);
	// The second buffer is attached after the set-up, so it must first be given the same contents;
	// from then on any difference comes from the painter.
	ri.ri_hwbits = shadow;
	memcpy(shadow, bits, sizeof(shadow));
	ri.ri_ops.putchar(&ri, 0, 0, '!', attr_of(15, 0, 0));
	uint32_t px;
	memcpy(&px, bits + 4 * 3 + 5 * ri.ri_stride, 4);
	// Half coverage of white over black is 255 * 128 / 256, rounded down to 127, in each of the
	// three components.
	KT_EXPECT_EQ(px & 0xffffff, 0x7f7f7fu);
	KT_EXPECT_EQ(memcmp(bits, shadow, (size_t)ri.ri_stride * FH), 0);
	// Outside the font nothing is painted.
	memcpy(&px, bits + 4 * FW, 4);
	ri.ri_ops.putchar(&ri, 0, 1, 'A', attr_of(15, 0, 0));
	uint32_t after;
	memcpy(&after, bits + 4 * FW, 4);
	KT_EXPECT_EQ(after, px);
}

// At 1 bit any colour but 0 is a set pixel, so 3 and 9 look the same, and 0 on 5 gives the
// complement. An 8-pixel cell is one byte, so l[0], l[1] and l[2] are the three cells of a line.
KTEST(rasops, one_bit_colours_three_and_nine_paint_alike)
{
	struct rasops_info ri;
	KT_ASSERT_EQ(setup(&ri, bits, 1), 0);
	ri.ri_ops.putchar(&ri, 0, 0, 'A', attr_of(3, 0, 0));
	ri.ri_ops.putchar(&ri, 0, 1, 'A', attr_of(9, 0, 0));
	ri.ri_ops.putchar(&ri, 0, 2, 'A', attr_of(0, 5, 0));
	int same = 0, inverted = 0;
	for (int y = 0; y < FH; y++) {
		const uint8_t *l = bits + y * ri.ri_stride;
		same += l[0] == l[1];
		inverted += l[2] == (uint8_t)~l[0];
	}
	KT_EXPECT_EQ(same, FH);
	KT_EXPECT_EQ(inverted, FH);
}

// Bit 2 of the attribute marks a grey background. Clearing it for b sends the same colour down the
// other path, and both frames must match byte for byte.
KTEST(rasops, a_grey_erase_at_24_bits_equals_the_patterned_fill)
{
	struct rasops_info a, b;
	KT_ASSERT_EQ(setup(&a, bits, 24), 0);
	KT_ASSERT_EQ(setup(&b, other, 24), 0);
	const long grey = attr_of(0, 7, 0);
	KT_ASSERT(grey & 4);
	a.ri_ops.eraserows(&a, 1, 3, grey);
	b.ri_ops.eraserows(&b, 1, 3, grey & ~4L);
	a.ri_ops.erasecols(&a, 4, 3, 17, grey);
	b.ri_ops.erasecols(&b, 4, 3, 17, grey & ~4L);
	KT_EXPECT_EQ(memcmp(bits, other, (size_t)H * a.ri_stride), 0);
	// Row 1 begins with colour 7, whose components are all 199, while row 0 still holds the fill
	// from setup.
	KT_EXPECT_EQ(bits[FH * a.ri_stride], 199);
	KT_EXPECT_EQ(bits[0], 0x5a);
}

KTEST(rasops, underline_is_the_second_to_last_line_at_every_depth)
{
	const int depths[] = {1, 2, 24, 32};
	for (int depth : depths) {
		struct rasops_info ri;
		KT_ASSERT_EQ(setup(&ri, bits, depth), 0);
		ri.ri_ops.putchar(&ri, 0, 0, 'g', attr_of(15, 0, 0));
		ri.ri_ops.putchar(&ri, 0, 1, 'g', attr_of(15, 0, 1));
		const int cb = FW * depth / 8;
		for (int y = 0; y < FH; y++) {
			const uint8_t *l = bits + y * ri.ri_stride;
			KT_EXPECT_EQ(memcmp(l, l + cb, (size_t)cb) == 0, y != FH - 2);
			// Colour 15 sets every bit of the underline, except that at 32 bits the fourth byte of
			// each pixel stays 0.
			if (y == FH - 2)
				for (int i = 0; i < cb; i++)
					KT_EXPECT_EQ(l[cb + i], depth == 32 && i % 4 == 3 ? 0 : 0xff);
		}
	}
}

KTEST(rasops, one_bit_cells_off_the_byte_grid)
{
	// A 10-pixel font: cells start at any bit, and erasing, copying and
	// the cursor work pixel by pixel.
	mem_fixture_init();
	wsfont_init();
	int c = wsfont_find("Boldface", 8, 16, 0, 1, 1, WSFONT_FIND_BITMAP);
	struct wsdisplay_font *bold;
	KT_ASSERT_EQ(wsfont_lock(c, &bold), 0);
	static uint8_t wide[254 * 16 * 2];
	for (int i = 0; i < 254 * 16; i++) {
		// The added byte is zero, so columns 8 and 9 of each glyph are blank. At 10 pixels a cell,
		// column 1 starts at bit 10, inside a byte.
		wide[2 * i] = ((const uint8_t *)bold->data)[i];
		wide[2 * i + 1] = 0;
	}
	struct wsdisplay_font ten = *bold;
	ten.fontwidth = 10;
	ten.stride = 2;
	ten.data = wide;
	struct rasops_info a, b;
	KT_ASSERT_EQ(setup(&a, bits, 1, &ten), 0);
	KT_ASSERT_EQ(setup(&b, other, 1, &ten), 0);
	KT_EXPECT(a.ri_ops.putchar == rasops1_putchar);
	KT_EXPECT(a.ri_ops.copycols == rasops1_copycols);
	const long at = attr_of(15, 0, 0);
	a.ri_ops.eraserows(&a, 0, a.ri_rows, at);
	b.ri_ops.eraserows(&b, 0, b.ri_rows, at);
	const char *s = "Hello";
	for (int i = 0; s[i]; i++) {
		a.ri_ops.putchar(&a, 1, 1 + i, (u_int)s[i], at);
		b.ri_ops.putchar(&b, 1, 4 + i, (u_int)s[i], at);
	}
	// Cells 1-5 go to 4-8 and share 4 and 5, so a copy running left to right would overwrite its
	// own source. Erasing 1-3 then leaves what b painted directly.
	a.ri_ops.copycols(&a, 1, 1, 4, 5);	// rightwards over itself
	a.ri_ops.erasecols(&a, 1, 1, 3, at);
	KT_EXPECT_EQ(memcmp(bits, other, (size_t)H * a.ri_stride), 0);
	a.ri_ops.copycols(&a, 1, 4, 2, 5);	// and back leftwards
	b.ri_ops.erasecols(&b, 1, 4, 5, at);
	for (int i = 0; s[i]; i++)
		b.ri_ops.putchar(&b, 1, 2 + i, (u_int)s[i], at);
	// The text now stands at 2-6; columns 7 and 8 still show its old end and have to be cleared to
	// match b.
	a.ri_ops.erasecols(&a, 1, 7, 2, at);
	KT_EXPECT_EQ(memcmp(bits, other, (size_t)H * a.ri_stride), 0);
	// The cursor twice leaves the cell as it was; once inverts its bits.
	a.ri_ops.cursor(&a, 1, 1, 3);
	a.ri_ops.cursor(&a, 0, 1, 3);
	KT_EXPECT_EQ(memcmp(bits, other, (size_t)H * a.ri_stride), 0);
	a.ri_ops.cursor(&a, 1, 1, 3);
	int flipped = 0;
	for (int i = 0; i < H * a.ri_stride; i++)
		flipped += __builtin_popcount((uint8_t)(bits[i] ^ other[i]));
	KT_EXPECT_EQ(flipped, 10 * 16);
}

// Column copies of cells off the byte grid keep to the row, as erasing
// does: what a run past either end would carry is dropped, the rest moves.
KTEST(rasops, packed_column_copies_keep_to_the_row)
{
	mem_fixture_init();
	wsfont_init();
	int c = wsfont_find("Boldface", 8, 16, 0, 1, 1, WSFONT_FIND_BITMAP);
	struct wsdisplay_font *bold;
	KT_ASSERT_EQ(wsfont_lock(c, &bold), 0);
	static uint8_t wide[254 * 16 * 2];
	for (int i = 0; i < 254 * 16; i++) {
		wide[2 * i] = ((const uint8_t *)bold->data)[i];
		wide[2 * i + 1] = 0;
	}
	struct wsdisplay_font ten = *bold;
	ten.fontwidth = 10;
	ten.stride = 2;
	ten.data = wide;
	struct rasops_info a, b;
	KT_ASSERT_EQ(setup(&a, bits, 1, &ten), 0);
	const int cols = a.ri_cols;
	KT_ASSERT(cols >= 10);
	// {source, destination, count asked; the copy that stays inside}
	const int cases[][6] = {
		{0, cols - 2, 5, 0, cols - 2, 2},
		{cols - 3, 1, 6, cols - 3, 1, 3},
		{-2, 3, 4, 0, 5, 2},
		{4, -3, 5, 7, 0, 2},
		{0, cols, 3, 0, 0, 0},
	};
	// In the third case cells -2 to 1 are asked to go to 3 to 6. The first two do not exist, so
	// only 0 and 1 move, to 5 and 6.
	for (const auto &k : cases) {
		KT_ASSERT_EQ(setup(&a, bits, 1, &ten), 0);
		KT_ASSERT_EQ(setup(&b, other, 1, &ten), 0);
		KT_ASSERT(a.ri_ops.copycols == rasops1_copycols);
		const long at = attr_of(15, 0, 0);
		// Both whole buffers get one pattern, so the final comparison also covers the bits right
		// of the last cell and the bytes after the frame. The copy is made on the last row, where
		// an overrun would land there.
		memset(bits, 0xa5, sizeof(bits));
		memset(other, 0xa5, sizeof(other));
		for (int r = 0; r < ROWS; r++)
			for (int i = 0; i < cols; i++) {
				a.ri_ops.putchar(&a, r, i, (u_int)('A' + (r + i) % 26), at);
				b.ri_ops.putchar(&b, r, i, (u_int)('A' + (r + i) % 26), at);
			}
		a.ri_ops.copycols(&a, ROWS - 1, k[0], k[1], k[2]);
		if (k[5] > 0)
			b.ri_ops.copycols(&b, ROWS - 1, k[3], k[4], k[5]);
		KT_EXPECT_EQ(memcmp(bits, other, sizeof(bits)), 0);
	}
}

KTEST(rasops, a_re_entered_stamp_is_left_alone)
{
	struct rasops_info a, b;
	// At 2 bits the interrupting call paints nothing.
	KT_ASSERT_EQ(setup(&a, bits, 2), 0);
	// Entering by hand puts the module in the state an interrupted painter leaves it in; each
	// enter needs its leave, or later painting would still count as nested.
	rasops2_enter();
	a.ri_ops.putchar(&a, 0, 0, 'A', attr_of(15, 0, 0));
	rasops2_leave();
	KT_EXPECT_EQ(bits[0], 0x5a);
	// At 24 bits it paints the same pixels without the stamp.
	KT_ASSERT_EQ(setup(&a, bits, 24), 0);
	KT_ASSERT_EQ(setup(&b, other, 24), 0);
	a.ri_ops.putchar(&a, 2, 3, 'R', attr_of(1, 6, 0));
	const long before = rasops24_stamp_attr();
	rasops24_enter();
	// The extra bit 0x100 changes no colour but makes the attribute differ from the stamp's, so a
	// rebuilt stamp would show in rasops24_stamp_attr.
	b.ri_ops.putchar(&b, 2, 3, 'R', attr_of(1, 6, 0) | 0x100);
	rasops24_leave();
	KT_EXPECT_EQ(rasops24_stamp_attr(), before);
	KT_EXPECT_EQ(memcmp(bits, other, (size_t)H * a.ri_stride), 0);
	// All bits set fills the cell with the background.
	a.ri_ops.putchar(&a, 2, 3, 0xffffffffu, attr_of(1, 6, 0));
	b.ri_ops.erasecols(&b, 2, 3, 1, attr_of(1, 6, 0));
	KT_EXPECT_EQ(memcmp(bits, other, (size_t)H * a.ri_stride), 0);
}

KTEST(rasops, the_one_bit_shadow_gets_every_change)
{
	struct rasops_info ri;
	KT_ASSERT_EQ(setup(&ri, bits, 1), 0);
	ri.ri_hwbits = shadow;
	memcpy(shadow, bits, sizeof(bits));
	const long at = attr_of(15, 0, 1);
	for (int c = 0; c < COLS; c++)
		ri.ri_ops.putchar(&ri, 3, c, (u_int)('#' + c), at);
	// The copy overlaps itself, and the cursor below falls inside the erased columns 5 to 8, so
	// each step works on what the one before left in both buffers.
	ri.ri_ops.copycols(&ri, 3, 0, 2, 30);
	ri.ri_ops.erasecols(&ri, 3, 5, 4, at);
	ri.ri_ops.cursor(&ri, 1, 3, 7);
	KT_EXPECT_EQ(memcmp(bits, shadow, (size_t)H * ri.ri_stride), 0);
}
