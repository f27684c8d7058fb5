// The raster console on a 16-bit frame buffer: the character grid, colours,
// erasing and copying, the painters, and whole pictures written through
// the dumb emulation, compared with the host's own rendering.

#include "dev/rasops/rasops.h"
#include "dev/wscons/wsemul_vt100var.h"
#include "dev/wsfont/wsfont.h"
#include "lib/libkern/libkern.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/systm.h"
#include "tests/dev/rasops/picture.h"
#include "tests/kern/mem/mem_fixture.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_console.h"

namespace {

// One frame of the largest screen, 1572864 bytes. fb and fb2 are shared by the tests and keep
// their contents from one to the next unless a test fills them or asks for RI_CLEAR_AT_SETUP.
constexpr int FBW = 1024, FBH = 768;
uint8_t fb[FBW * FBH * 2] __attribute__((aligned(4)));
uint8_t fb2[FBW * FBH * 2] __attribute__((aligned(4)));

// Leaves the pixels alone, so a test may fill the buffer first and look for what was not painted.
// Zero for wantrows and wantcols takes the default grid, and the record names no font, so the
// configuration picks one. Returns what rasops_init returns, 0 on success.
int
setup(struct rasops_info *ri, uint8_t *bits, int w, int h, int depth, int flags,
    int wantrows = 0, int wantcols = 0)
{
	mem_fixture_init();
	memset(ri, 0, sizeof(*ri));
	ri->ri_depth = depth;
	ri->ri_bits = bits;
	ri->ri_width = w;
	ri->ri_height = h;
	// Two bytes a pixel, rounded up to a multiple of 4: a width of 99 gives 198, then 200.
	ri->ri_stride = (w * 2 + 3) & ~3;
	ri->ri_flags = flags;
	return rasops_init(ri, wantrows, wantcols);
}

// Puts the pixel together from its two bytes, low byte first, so x and y are plain pixel positions
// from the start of the buffer, margins included.
uint16_t
pixel(const uint8_t *bits, int stride, int x, int y)
{
	const uint8_t *p = bits + (size_t)y * stride + (size_t)x * 2;
	return (uint16_t)(p[0] | p[1] << 8);
}

// The grid a test expects, as glyph numbers; ' ' for blank cells.
uint32_t grid[64 * 128];

// The grid is packed by the screen's own column count, not by a fixed 128, so it must be cleared
// and filled with the same cols. rows * cols may not exceed the 8192 cells of the array.
void
grid_clear(int rows, int cols)
{
	for (int i = 0; i < rows * cols; i++)
		grid[i] = ' ';
}

// Does not clip: text that passes the last column runs on into the next row of the grid, and the
// caller keeps it inside the array.
void
grid_put(int cols, int row, int col, const char *s)
{
	for (; *s; s++, col++)
		grid[row * cols + col] = (uint8_t)*s;
}

// The host writes the buffer as a PNG and renders the grid itself.
int
picture(const char *name, const struct rasops_info *ri, int fg, int bg, int crow, int ccol,
    uint16_t margin)
{
	const struct wsdisplay_font *f = ri->ri_font;
	// The host gets the start of the buffer, not ri_bits, which points at the text origin when the
	// grid is centred; the origin travels separately in ri_text_x and ri_text_y. The grid must
	// already hold ri_rows * ri_cols cells for this screen.
	struct rasops_picture_req r = {
		name, ri->ri_bits_start, (uint32_t)ri->ri_width, (uint32_t)ri->ri_height,
		(uint32_t)ri->ri_stride, (const uint8_t *)f->data, f->fontwidth, f->fontheight,
		f->stride, (uint32_t)f->firstchar, (uint32_t)f->numchars, grid,
		(uint32_t)ri->ri_rows, (uint32_t)ri->ri_cols, (uint32_t)ri->ri_text_x,
		(uint32_t)ri->ri_text_y, (uint32_t)fg, (uint32_t)bg, crow, ccol, margin,
	};
	// The hook takes the request as an integer address and has finished with it when it returns,
	// so a local record is enough. The result is 0 if render_check.py accepted the picture and 1
	// otherwise.
	return (int)hw_test_hook("rasops_picture", (int64_t)(uintptr_t)&r);
}

// A screen of the raster record run by the dumb emulation.
struct screen {
	struct wsscreen_descr type;
	void *emul;
	long attr;
};

// Needs a configured record, since the grid size, font size and operations are read from it. The
// default attribute is allocated before the attach that takes it, and the reset clears the screen,
// so each test starts from blank cells.
void
screen_attach(struct screen *s, struct rasops_info *ri)
{
	s->type = {"default", ri->ri_cols, ri->ri_rows, &ri->ri_ops,
	    (int)ri->ri_font->fontwidth, (int)ri->ri_font->fontheight, ri->ri_capabilities,
	    nullptr};
	KT_EXPECT_EQ(ri->ri_ops.allocattr(ri, 0, 0, 0, &s->attr), 0);
	s->emul = wsemul_dumb_ops.attach(0, &s->type, ri, 0, 0, nullptr, s->attr);
	wsemul_dumb_ops.reset(s->emul, WSEMUL_CLEARSCREEN);
}

// The length comes from strlen, so a zero byte cannot be sent this way; the fuzz test calls output
// itself for that.
void
out(struct screen *s, const char *text)
{
	wsemul_dumb_ops.output(s->emul, (const u_char *)text, (u_int)strlen(text), 0);
}

// Ends the emulation and hands back the cursor's last row and column, which the tests compare with
// the position the text should have reached.
void
screen_detach(struct screen *s, u_int *crow, u_int *ccol)
{
	wsemul_dumb_ops.detach(s->emul, crow, ccol);
}

} // namespace

KTEST(rasops, grid_size_centring_and_depths)
{
	// The default grid is 80 x 25, cut to what fits and never below 20 columns and 10 rows where
	// there is room. Centred on 1024 x 768 it starts at (1024 - 640) / 2 = 192 and (768 - 400) / 2
	// = 184. Asking for 50 rows on 480 lines gives 30, and asking for 10 columns gives 20.
	struct {
		int w, h, depth, flags, wantrows, wantcols;
		int result, cols, rows, text_x, text_y;
	} cases[] = {
		{1024, 768, 16, 0, 0, 0, 0, 80, 25, 0, 0},
		{1024, 768, 16, RI_CENTRE, 0, 0, 0, 80, 25, 192, 184},
		{1024, 768, 15, RI_CENTRE, 0, 0, 0, 80, 25, 192, 184},
		{640, 480, 16, 0, 0, 200, 0, 80, 25, 0, 0},
		{640, 480, 16, 0, 50, 10, 0, 20, 30, 0, 0},
		{640, 480, 16, RI_CENTRE, 5, 20, 0, 20, 10, 240, 160},
		{99, 100, 16, 0, 0, 0, 0, 12, 6, 0, 0},
		{1024, 768, 3, 0, 0, 0, -1, 0, 0, 0, 0},
		{1024, 768, 12, 0, 0, 0, -1, 0, 0, 0, 0},
	};
	for (const auto &k : cases) {
		struct rasops_info ri;
		int e = setup(&ri, fb, k.w, k.h, k.depth, k.flags, k.wantrows, k.wantcols);
		KT_EXPECT_EQ(e, k.result);
		if (e != 0) {
			// A refused depth must not leave the record marked as configured; its other fields are
			// not looked at.
			KT_EXPECT_EQ(ri.ri_flags & RI_CONFIGURED, 0);
			continue;
		}
		KT_EXPECT_EQ(ri.ri_cols, k.cols);
		KT_EXPECT_EQ(ri.ri_rows, k.rows);
		KT_EXPECT_EQ(ri.ri_text_x, k.text_x);
		KT_EXPECT_EQ(ri.ri_text_y, k.text_y);
		// For the centred 1024-pixel screen this is 184 * 2048 + 192 * 2 = 377216 bytes.
		KT_EXPECT_EQ(ri.ri_bits - ri.ri_bits_start,
		    (long)k.text_y * ri.ri_stride + k.text_x * 2);
		// What is left of a line after the text: 2048 - 1280 = 768 bytes at 1024 pixels and 80
		// columns.
		KT_EXPECT_EQ(ri.ri_delta, ri.ri_stride - ri.ri_text_stride);
		KT_EXPECT_EQ(ri.ri_cell_bytes, 16);
		KT_EXPECT_EQ(ri.ri_row_bytes, ri.ri_stride * 16);
		KT_EXPECT_EQ(ri.ri_capabilities, 0x17);
		KT_EXPECT(ri.ri_ops.putchar == rasops15_putchar8);
		KT_EXPECT_STREQ(ri.ri_font->name, "Boldface");
	}
}

KTEST(rasops, colours_attributes_and_the_default_layout)
{
	struct rasops_info ri;
	KT_ASSERT_EQ(setup(&ri, fb, 640, 480, 16, 0), 0);
	KT_EXPECT_EQ(ri.ri_rpos, 0);
	KT_EXPECT_EQ(ri.ri_gpos, 5);
	KT_EXPECT_EQ(ri.ri_bpos, 11);
	KT_EXPECT_EQ(ri.ri_gnum, 6);
	// Each entry holds its 16-bit pixel twice, so one 32-bit store paints two pixels. Colour 7 has
	// components of 199, which give 24, 49 and 24 in 5, 6 and 5 bits, and so 0xc638.
	struct {
		int colour;
		uint32_t pixels;
	} colours[] = {
		{0, 0}, {9, 0x001f001f}, {10, 0x07e007e0}, {12, 0xf800f800}, {15, 0xffffffff},
		{7, 0xc638c638}, {1, 0x000f000f},
	};
	for (const auto &c : colours)
		KT_EXPECT_EQ(ri.ri_colour_pixels[c.colour], c.pixels);
	struct rasops_info r15;
	KT_ASSERT_EQ(setup(&r15, fb, 640, 480, 15, RI_SWAP_BYTES), 0);
	KT_EXPECT_EQ(r15.ri_bpos, 10);
	// Blue is 0x7c00 at 15 bits, and swapping its two bytes gives 0x007c in each half.
	KT_EXPECT_EQ(r15.ri_colour_pixels[12], 0x007c007cu);

	// Without WSATTR_WSCOLORS the colours asked for are ignored and 7 on 0 is used, with bits 1
	// and 2 set for the two greys. Reverse swaps the colours, and highlight adds 8 to the
	// foreground, so 2 becomes 10. A colour of 16 and blinking are refused.
	struct {
		int fg, bg, flags, error;
		long attr;
	} attrs[] = {
		{3, 4, WSATTR_WSCOLORS, 0, 0x03040000},
		{3, 4, 0, 0, 0x07000000 | 6},
		{3, 4, WSATTR_WSCOLORS | WSATTR_REVERSE, 0, 0x04030000},
		{2, 0, WSATTR_WSCOLORS | WSATTR_HILIT | WSATTR_UNDERLINE, 0, 0x0a000005},
		{16, 0, WSATTR_WSCOLORS, EINVAL, 0},
		{1, 1, WSATTR_WSCOLORS | WSATTR_BLINK, EINVAL, 0},
	};
	for (const auto &a : attrs) {
		long attr = 0;
		KT_EXPECT_EQ(ri.ri_ops.allocattr(&ri, a.fg, a.bg, a.flags, &attr), a.error);
		if (a.error == 0)
			KT_EXPECT_EQ(attr, a.attr);
	}
	long attr;
	// The mono allocator works with 0 and 1 only, so reverse is 0 on 1, and it refuses the
	// highlight that the colour one accepts.
	KT_EXPECT_EQ(rasops_allocattr_mono(&ri, 0, 0, WSATTR_REVERSE, &attr), 0);
	KT_EXPECT_EQ(attr, 0x00010006);
	KT_EXPECT_EQ(rasops_allocattr_mono(&ri, 0, 0, WSATTR_HILIT, &attr), EINVAL);
}

KTEST(rasops, mapchar_through_the_font_encoding)
{
	struct rasops_info ri;
	KT_ASSERT_EQ(setup(&ri, fb, 640, 480, 16, 0), 0);
	u_int g;
	// A character the font has returns 5; one it lacks returns 0 and leaves a space in g, so the
	// caller can paint the result either way.
	KT_EXPECT_EQ(ri.ri_ops.mapchar(&ri, 'A', &g), 5);
	KT_EXPECT_EQ(g, (u_int)'A');
	KT_EXPECT_EQ(ri.ri_ops.mapchar(&ri, 0x0080, &g), 0);
	KT_EXPECT_EQ(g, (u_int)' ');
	KT_EXPECT_EQ(ri.ri_ops.mapchar(&ri, 0, &g), 0);	// below the first glyph
	KT_EXPECT_EQ(ri.ri_ops.mapchar(&ri, 0x2500, &g), 5);
	KT_EXPECT_EQ(g, 0xc4u);
	// An encoding whose box characters are the synthesised glyphs.
	struct wsdisplay_font iso = *ri.ri_font;
	iso.encoding = WSDISPLAY_FONTENC_ISO;
	struct wsdisplay_font *mine = ri.ri_font;
	ri.ri_font = &iso;
	KT_EXPECT_EQ(ri.ri_ops.mapchar(&ri, 0x250c, &g), 5);
	KT_EXPECT_EQ(g, 0x01000006u);
	struct wsdisplay_font none = ri.ri_box_font;
	// With no box data there is nothing to map to, and the lookup falls back to a space. The saved
	// record and the real font are put back below, because iso is a local.
	ri.ri_box_font.data = nullptr;
	KT_EXPECT_EQ(ri.ri_ops.mapchar(&ri, 0x250c, &g), 0);
	KT_EXPECT_EQ(g, (u_int)' ');
	ri.ri_box_font = none;
	ri.ri_font = mine;
}

KTEST(rasops, box_glyphs_draw_two_pixel_arms_from_the_centre)
{
	struct rasops_info ri;
	KT_ASSERT_EQ(setup(&ri, fb, 640, 480, 16, 0), 0);
	const auto *box = (const uint8_t *)ri.ri_box_font.data;
	KT_ASSERT(box != nullptr);
	KT_EXPECT_EQ(ri.ri_box_font.firstchar, 0x01000000);
	KT_EXPECT_EQ(ri.ri_box_font.numchars, 16);
	// 8 x 16: vertical arm at columns 3 and 4, horizontal on rows 7 and 8.
	const uint8_t *cross = box + 15 * 16, *down_right = box + 6 * 16, *up = box + 1 * 16;
	for (int y = 0; y < 16; y++) {
		KT_EXPECT_EQ(cross[y], (y == 7 || y == 8) ? 0xff : 0x18);
		KT_EXPECT_EQ(down_right[y], (y == 7 || y == 8) ? (y >= 8 ? 0x1f : 0x0f) :
		    y >= 8 ? 0x18 : 0);
		KT_EXPECT_EQ(up[y], y <= 7 ? 0x18 : 0);
	}
	struct rasops_info nb;
	KT_ASSERT_EQ(setup(&nb, fb, 640, 480, 16, RI_NO_BOX_GLYPHS), 0);
	KT_EXPECT(nb.ri_box_font.data == nullptr);
}

KTEST(rasops, erasing_all_rows_clears_the_margins_only_when_asked)
{
	for (int whole = 0; whole < 2; whole++) {
		struct rasops_info ri;
		// Filled before the set-up, which is not asked to clear, so a pixel of 0xaaaa is one the
		// erase never reached.
		memset(fb, 0xaa, sizeof(fb));
		KT_ASSERT_EQ(setup(&ri, fb, FBW, FBH, 16, RI_CENTRE | (whole ? RI_CLEAR_WHOLE : 0)),
		    0);
		long attr;
		KT_ASSERT_EQ(ri.ri_ops.allocattr(&ri, 7, 4, WSATTR_WSCOLORS, &attr), 0);
		ri.ri_ops.eraserows(&ri, 0, ri.ri_rows, attr);
		const uint16_t blue = 0x000f << 11;
		KT_EXPECT_EQ(pixel(fb, ri.ri_stride, 0, 0), whole ? blue : 0xaaaa);
		KT_EXPECT_EQ(pixel(fb, ri.ri_stride, FBW - 1, FBH - 1), whole ? blue : 0xaaaa);
		// One pixel left of the text area, whose first column is 192. The checks below take its
		// first and last pixels, then the one just right of it.
		KT_EXPECT_EQ(pixel(fb, ri.ri_stride, 191, 300), whole ? blue : 0xaaaa);
		KT_EXPECT_EQ(pixel(fb, ri.ri_stride, 192, 184), blue);
		KT_EXPECT_EQ(pixel(fb, ri.ri_stride, 192 + 639, 184 + 399), blue);
		KT_EXPECT_EQ(pixel(fb, ri.ri_stride, 192 + 640, 184 + 399), whole ? blue : 0xaaaa);
		// Fewer rows stay inside the text area.
		KT_ASSERT_EQ(ri.ri_ops.allocattr(&ri, 7, 2, WSATTR_WSCOLORS, &attr), 0);
		ri.ri_ops.eraserows(&ri, 1, 1, attr);
		KT_EXPECT_EQ(pixel(fb, ri.ri_stride, 192, 184 + 16), 0x3e0);
		KT_EXPECT_EQ(pixel(fb, ri.ri_stride, 192, 184 + 15), blue);
		KT_EXPECT_EQ(pixel(fb, ri.ri_stride, 192, 184 + 32), blue);
		// The last column starts 79 * 8 = 632 pixels into the text, and the pixel before it stays
		// blue.
		ri.ri_ops.erasecols(&ri, 3, 79, 1, attr);
		KT_EXPECT_EQ(pixel(fb, ri.ri_stride, 192 + 632, 184 + 48), 0x3e0);
		KT_EXPECT_EQ(pixel(fb, ri.ri_stride, 192 + 631, 184 + 48), blue);
	}
}

KTEST(rasops, a_shadow_buffer_and_the_hardware_buffer_stay_equal)
{
	mem_fixture_init();
	// The two buffers start out different, so they can only become equal if the clearing at set-up
	// writes both.
	memset(fb, 0x33, sizeof(fb));
	memset(fb2, 0x55, sizeof(fb2));
	struct rasops_info ri;
	memset(&ri, 0, sizeof(ri));
	ri.ri_depth = 16;
	ri.ri_bits = fb;	// the shadow
	ri.ri_hwbits = fb2;
	ri.ri_width = 640;
	ri.ri_height = 480;
	ri.ri_stride = 1280;
	ri.ri_flags = RI_CLEAR_AT_SETUP | RI_CENTRE;
	KT_ASSERT_EQ(rasops_init(&ri, 20, 60), 0);
	KT_EXPECT_EQ(fb[100], 0);
	KT_EXPECT_EQ(fb2[100], 0);
	// A reconfiguration starts again from the buffers' beginnings.
	KT_ASSERT_EQ(rasops_reconfig(&ri, 0, 0), 0);
	KT_EXPECT(ri.ri_bits_start == fb);
	KT_EXPECT_EQ(ri.ri_bits - fb, 40 * 1280);
	KT_EXPECT(ri.ri_hwbits_start == fb2);
	KT_EXPECT_EQ(ri.ri_hwbits - fb2, 40 * 1280);
	long attr;
	KT_ASSERT_EQ(ri.ri_ops.allocattr(&ri, 14, 1, WSATTR_WSCOLORS, &attr), 0);
	for (int c = 0; c < 80; c++)
		ri.ri_ops.putchar(&ri, 2, c, (u_int)('!' + c), attr);
	uint8_t first[16 * 16];
	for (int y = 0; y < 16; y++)
		memcpy(first + y * 16, fb + 2 * ri.ri_row_bytes + y * 1280, 16);
	ri.ri_ops.copycols(&ri, 2, 0, 1, 79);
	int moved = 0;
	for (int y = 0; y < 16; y++)
		moved += memcmp(first + y * 16, fb + 2 * ri.ri_row_bytes + y * 1280 + 16, 16) == 0;
	KT_EXPECT_EQ(moved, 16);
	// These copies overlap themselves leftwards, downwards and upwards, so the order of copying
	// matters for both buffers.
	ri.ri_ops.copycols(&ri, 2, 5, 3, 10);
	ri.ri_ops.copyrows(&ri, 2, 3, 2);
	ri.ri_ops.copyrows(&ri, 3, 1, 3);
	ri.ri_ops.erasecols(&ri, 4, 7, 9, attr);
	ri.ri_ops.cursor(&ri, 1, 4, 4);
	// The whole frame is compared, margins included, after painting, copying, erasing and the
	// cursor.
	KT_EXPECT_EQ(memcmp(fb, fb2, 640 * 480 * 2), 0);
}

KTEST(rasops, the_stamp_is_rebuilt_only_when_the_attribute_changes)
{
	struct rasops_info ri;
	KT_ASSERT_EQ(setup(&ri, fb, 640, 480, 16, 0), 0);
	long a, b;
	KT_ASSERT_EQ(ri.ri_ops.allocattr(&ri, 1, 2, WSATTR_WSCOLORS, &a), 0);
	KT_ASSERT_EQ(ri.ri_ops.allocattr(&ri, 3, 4, WSATTR_WSCOLORS, &b), 0);
	// The counter runs on across tests, so only the difference from this point means anything.
	int n = rasops15_stamp_builds();
	ri.ri_ops.putchar(&ri, 0, 0, 'A', a);
	ri.ri_ops.putchar(&ri, 0, 1, 'A', b);
	ri.ri_ops.putchar(&ri, 0, 2, 'A', a);
	// The module remembers a single attribute: going back to a after b costs a third build.
	KT_EXPECT_EQ(rasops15_stamp_builds() - n, 3);
	// The stamp depends on the colours and not on the glyph, so new letters with the same
	// attribute reuse it.
	ri.ri_ops.putchar(&ri, 0, 3, 'B', a);
	ri.ri_ops.putchar(&ri, 0, 4, 'C', a);
	KT_EXPECT_EQ(rasops15_stamp_builds() - n, 3);
	KT_EXPECT_EQ(rasops15_stamp_attr(), a);
}

KTEST(rasops, underline_changes_only_the_second_to_last_row)
{
	struct rasops_info ri;
	KT_ASSERT_EQ(setup(&ri, fb, 640, 480, 16, 0), 0);
	long plain, ul;
	KT_ASSERT_EQ(ri.ri_ops.allocattr(&ri, 15, 0, WSATTR_WSCOLORS, &plain), 0);
	KT_ASSERT_EQ(ri.ri_ops.allocattr(&ri, 15, 0, WSATTR_WSCOLORS | WSATTR_UNDERLINE, &ul), 0);
	// Called directly and not through ri_ops, so that the generic painter is also tried on the
	// 8-pixel font, for which the stamped one is installed.
	void (*const painters[])(void *, int, int, u_int, long) = {rasops15_putchar8,
	    rasops15_putchar};
	for (auto paint : painters) {
		paint(&ri, 0, 0, 'g', plain);
		paint(&ri, 0, 1, 'g', ul);
		for (int y = 0; y < 16; y++) {
			const uint8_t *p = fb + (size_t)y * ri.ri_stride;
			bool same = memcmp(p, p + 16, 16) == 0;
			KT_EXPECT_EQ(same, y != 14);
			if (y == 14)
				for (int x = 0; x < 8; x++)
					KT_EXPECT_EQ(pixel(fb, ri.ri_stride, 8 + x, 14), 0xffff);
		}
	}
}

KTEST(rasops, the_generic_painter_equals_the_stamped_one)
{
	// The built-in glyphs widened to 10 pixels (two blank columns) in a
	// font of stride 2 whose data ends right after its last row.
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
	ten.name = "ten";
	ten.fontwidth = 10;
	ten.stride = 2;
	ten.data = wide;

	struct rasops_info r8, r10;
	KT_ASSERT_EQ(setup(&r8, fb, 800, 480, 16, RI_CLEAR_AT_SETUP), 0);
	// Built by hand because setup takes no font. At 800 pixels the 10-pixel font also gets 80
	// columns, so a column number means the same cell on both screens.
	memset(&r10, 0, sizeof(r10));
	r10.ri_depth = 16;
	r10.ri_bits = fb2;
	r10.ri_width = 800;
	r10.ri_height = 480;
	r10.ri_stride = 1600;
	r10.ri_font = &ten;
	r10.ri_flags = RI_CLEAR_AT_SETUP;
	KT_ASSERT_EQ(rasops_init(&r10, 0, 0), 0);
	KT_EXPECT(r10.ri_ops.putchar == rasops15_putchar);
	KT_EXPECT_EQ(r10.ri_cols, 80);
	long attr;
	KT_ASSERT_EQ(r8.ri_ops.allocattr(&r8, 11, 4, WSATTR_WSCOLORS, &attr), 0);
	// Letters, line and block characters, the first and last glyph numbers of the font, 1 and 254,
	// and a space.
	const u_int glyphs[] = {'A', 'g', 0xb3, 0xdb, 0xfe, 1, 254, 0x20};
	int col = 0, wrong = 0;
	for (u_int g : glyphs) {
		r8.ri_ops.putchar(&r8, 0, col, g, attr);
		rasops15_putchar(&r8, 1, col, g, attr);	// the generic one at width 8
		r10.ri_ops.putchar(&r10, 0, col, g, attr);
		for (int y = 0; y < 16; y++)
			for (int x = 0; x < 10; x++) {
				uint16_t p10 = pixel(r10.ri_bits, 1600, col * 10 + x, y);
				// Columns 8 and 9 have no counterpart in the 8-pixel font and must show the
				// background, colour 4.
				uint16_t p8 = x < 8 ? pixel(r8.ri_bits, 1600, col * 8 + x, y) :
				    (uint16_t)(r8.ri_colour_pixels[4] & 0xffff);
				wrong += p10 != p8;
				// The generic painter put the same glyph one text row lower, 16 lines down.
				if (x < 8)
					wrong += pixel(r8.ri_bits, 1600, col * 8 + x, y + 16) != p8;
			}
		col++;
	}
	KT_EXPECT_EQ(wrong, 0);
	// Glyph numbers outside the font paint the background.
	r10.ri_ops.putchar(&r10, 2, 0, 300, attr);
	r8.ri_ops.putchar(&r8, 2, 0, 0x7fffffff, attr);
	KT_EXPECT_EQ(pixel(r10.ri_bits, 1600, 3, 40), 0xf << 11);
	KT_EXPECT_EQ(pixel(r8.ri_bits, 1600, 3, 40), 0xf << 11);
	KT_EXPECT_EQ(wsfont_unlock(c), 0);

	// And the host's rendering of the 10-pixel font agrees.
	grid_clear(r10.ri_rows, r10.ri_cols);
	for (int i = 0; i < 8; i++)
		grid[i] = glyphs[i];
	grid[2 * 80] = ' ';
	// The host draws every cell in one pair of colours, so all cells not painted above have to be
	// erased with the same attribute before the pictures can agree.
	r10.ri_ops.eraserows(&r10, 3, r10.ri_rows - 3, attr);
	r10.ri_ops.eraserows(&r10, 1, 1, attr);
	r10.ri_ops.erasecols(&r10, 0, 8, 72, attr);
	r10.ri_ops.erasecols(&r10, 2, 1, 79, attr);
	KT_EXPECT_EQ(picture("ten_pixel_font", &r10, 11, 4, -1, -1, 0), 0);
}

KTEST(rasops, text_through_the_dumb_emulation_equals_the_rendering)
{
	struct rasops_info ri;
	KT_ASSERT_EQ(setup(&ri, fb, FBW, FBH, 16, RI_CENTRE | RI_CLEAR_AT_SETUP), 0);
	struct screen s;
	screen_attach(&s, &ri);
	// "back", a backspace and "K" leave "bacK" on row 2. After "ab" on row 3 the vertical tab
	// moves up at column 2, where "up" overwrites "cK". The return and two line feeds then lead to
	// row 4.
	out(&s, "Zorvex console\r\n\tone tab\r\nback\bK\r\nab\x0b" "up\r\n\n");
	char row4[81];
	for (int i = 0; i < 77; i++)
		row4[i] = (char)('a' + i % 26);
	row4[77] = 0;
	out(&s, row4);
	out(&s, "\tT");	// 77 -> 79, then T in the last column wraps the line
	// The first tab stops at column 8 and X moves the cursor to 9; two more tabs go to 16 and 24,
	// so Y leaves it at column 25 of row 5, as checked below.
	out(&s, "\tX\t\tY");
	grid_clear(ri.ri_rows, ri.ri_cols);
	grid_put(80, 0, 0, "Zorvex console");
	grid_put(80, 1, 8, "one tab");
	grid_put(80, 2, 0, "baup");	// the vertical tab went up a row
	grid_put(80, 3, 0, "ab");
	grid_put(80, 4, 0, row4);
	grid_put(80, 4, 79, "T");
	grid_put(80, 5, 8, "X");
	grid_put(80, 5, 24, "Y");
	KT_EXPECT_EQ(picture("dumb_text", &ri, 7, 0, 5, 25, 0), 0);
	u_int crow, ccol;
	screen_detach(&s, &crow, &ccol);
	KT_EXPECT_EQ(crow, 5u);
	KT_EXPECT_EQ(ccol, 25u);
}

KTEST(rasops, a_full_last_row_scrolls_and_form_feed_clears)
{
	struct rasops_info ri;
	KT_ASSERT_EQ(setup(&ri, fb, FBW, FBH, 16, RI_CENTRE | RI_CLEAR_AT_SETUP), 0);
	struct screen s;
	screen_attach(&s, &ri);
	char line[96];
	// Twenty-four lines fill rows 0 to 23 and leave the cursor at the start of the last row, 24.
	for (int r = 0; r < 24; r++) {
		snprintf(line, sizeof(line), "line %d\r\n", r);
		out(&s, line);
	}
	char full[81];
	for (int i = 0; i < 80; i++)
		full[i] = (char)('A' + i % 26);
	full[80] = 0;
	out(&s, full);	// exactly ncols on the last row
	grid_clear(25, 80);
	for (int r = 1; r < 24; r++) {
		snprintf(line, sizeof(line), "line %d", r);
		grid_put(80, r - 1, 0, line);
	}
	grid_put(80, 23, 0, full);
	KT_EXPECT_EQ(picture("scrolled", &ri, 7, 0, 24, 0, 0), 0);
	// The form feed clears the screen and sends the cursor to the top left, so three letters leave
	// it at column 3.
	out(&s, "\ftop");
	grid_clear(25, 80);
	grid_put(80, 0, 0, "top");
	KT_EXPECT_EQ(picture("form_feed", &ri, 7, 0, 0, 3, 0), 0);
	u_int crow, ccol;
	screen_detach(&s, &crow, &ccol);
}

KTEST(rasops, dumb_translate_and_the_emulation_registry)
{
	mem_fixture_init();
	const char *b;
	// A result of 1 means one byte to send, the low byte of the keysym, so 0x2500 gives 0. A
	// result of 0 means nothing is sent, and the byte is then not looked at.
	struct {
		int keysym, n;
		char byte;
	} keys[] = {
		{'a', 1, 'a'}, {0x00e9, 1, (char)0xe9}, {0x0301, 0, 0}, {0xe012, 0, 0},
		{0xf001, 0, 0}, {0xf7ff, 0, 0}, {0xf800, 1, 0}, {0x2500, 1, 0},
	};
	for (const auto &k : keys) {
		int n = wsemul_dumb_ops.translate(nullptr, k.keysym, &b);
		KT_EXPECT_EQ(n, k.n);
		if (n == 1)
			KT_EXPECT_EQ(*b, k.byte);
	}
	KT_EXPECT(wsemul_pick(nullptr) == &wsemul_dumb_ops);
	KT_EXPECT(wsemul_pick("dumb") == &wsemul_dumb_ops);
	KT_EXPECT(wsemul_pick("vt100") == &wsemul_vt100_ops);
	KT_EXPECT(wsemul_pick("vt52") == nullptr);
	// A copy under a new name, so that the registry treats it as an emulation of its own. It is a
	// local, and so has to be out of the registry before the test ends.
	struct wsemul_ops other = wsemul_dumb_ops;
	other.name = "other";
	KT_EXPECT_EQ(wsemul_remove(&other), ENOENT);
	KT_EXPECT_EQ(wsemul_add(&other), 0);
	KT_EXPECT(wsemul_pick("other") == &other);	// a screen uses it
	// Picking counts as a use, and the entry cannot be removed until wsemul_drop gives that use
	// back.
	KT_EXPECT_EQ(wsemul_remove(&other), EBUSY);
	wsemul_drop(&other);	// the screen went
	KT_EXPECT_EQ(wsemul_remove(&other), 0);
	KT_EXPECT(wsemul_pick("other") == nullptr);
}

namespace {

// A fixed seed makes the runs repeatable. It must not be 0, because the shifts and exclusive-ors
// below would then give 0 for ever. Both fuzz tests draw from this one state, so what the second
// gets depends on whether the first ran.
uint32_t rng = 0x2545f491;

uint32_t
next(void)
{
	rng ^= rng << 13;
	rng ^= rng >> 17;
	rng ^= rng << 5;
	return rng;
}

uint8_t glyph_data[0x80000] __attribute__((aligned(4)));

// The box glyphs a configuration made, which the record keeps until the
// next one.
void
free_box(struct rasops_info *ri)
{
	struct wsdisplay_font *bf = &ri->ri_box_font;
	// Without data there is nothing to give back. The size is that of 16 glyphs, and the pointer
	// is cleared afterwards so that a second call frees nothing.
	if (bf->data != nullptr)
		kmem_free(bf->data, (size_t)bf->fontheight * bf->stride * 16);
	bf->data = nullptr;
}

} // namespace

// Font records as a program hands them in: those the checks let through are
// added, chosen by a console and painted with any glyph number, including
// the last glyph that ends the data and numbers outside the font.
KTEST(rasops_fuzz, program_fonts_that_pass_the_checks_paint_safely)
{
	mem_fixture_init();
	wsfont_init();
	int added = 0;
	for (int round = 0; round < 400; round++) {
		struct wsdisplay_font_req r = {};
		// Each field is any 32-bit value one time in eight and otherwise small, so that absurd
		// sizes are tried while enough records still pass the checks.
		r.firstchar = (int32_t)(next() % 8 == 0 ? next() : next() % 300);
		r.numchars = (int32_t)(next() % 8 == 0 ? next() : 1 + next() % 300);
		r.fontwidth = next() % 8 == 0 ? next() : next() % 36;
		r.fontheight = next() % 8 == 0 ? next() : next() % 40;
		r.stride = next() % 8 == 0 ? next() : next() % 6;
		size_t sz;
		if (wsfont_check_request(&r, &sz) != 0)
			continue;
		// The size worked out by the check is what gets filled, so it has to fit the array first.
		KT_ASSERT(sz <= sizeof(glyph_data));
		for (size_t i = 0; i < sz; i++)
			glyph_data[i] = (uint8_t)next();
		char name[16];
		snprintf(name, sizeof(name), "fuzz%d", round);
		struct wsdisplay_font f = {name, r.firstchar, r.numchars, WSDISPLAY_FONTENC_ISO,
		    r.fontwidth, r.fontheight, r.stride, 1, 1, glyph_data};
		KT_ASSERT_EQ(wsfont_add(&f, 1), 0);
		added++;
		if (r.fontwidth > r.stride)	// bitmap fonts are what the painter takes
		{
			int c = wsfont_find(name, 0, 0, 0, 1, 1, WSFONT_FIND_BITMAP);
			struct wsdisplay_font *lf;
			KT_ASSERT_EQ(wsfont_lock(c, &lf), 0);
			struct rasops_info ri;
			memset(&ri, 0, sizeof(ri));
			ri.ri_depth = 16;
			ri.ri_bits = fb;
			ri.ri_width = FBW;
			ri.ri_height = FBH;
			ri.ri_stride = FBW * 2;
			ri.ri_font = lf;
			// The screen may refuse a font; then nothing is painted, but the unlock and free_box
			// below still run.
			if (rasops_init(&ri, 0, 0) == 0) {
				long attr;
				KT_ASSERT_EQ(ri.ri_ops.allocattr(&ri, 7, 0, 0, &attr), 0);
				const u_int last = (u_int)(r.firstchar + r.numchars - 1);
				// The last glyph ends the data, so reading past its rows would leave the font. The
				// others are just outside it, far outside it, in the range of the box glyphs, or
				// random.
				const u_int glyphs[] = {last, (u_int)r.firstchar, last + 1, 0, 0x20,
				    0xffffffffu, 0x01000005, next()};
				for (u_int g : glyphs) {
					// The bottom right cell is the one nearest the end of the buffer, where
					// painting too far would leave the text area.
					ri.ri_ops.putchar(&ri, ri.ri_rows - 1, ri.ri_cols - 1, g, attr);
					rasops15_putchar(&ri, 0, 0, g, attr | 1);
				}
				ri.ri_ops.cursor(&ri, 1, ri.ri_rows - 1, ri.ri_cols - 1);
			}
			KT_EXPECT_EQ(wsfont_unlock(c), 0);
			free_box(&ri);
		}
		// Searches both kinds of font, since the record may be either, and removes it so that no
		// round leaves an entry behind. The lock taken above has been given back by now.
		int c = wsfont_find(name, 0, 0, 0, 1, 1, WSFONT_FIND_BITMAP | WSFONT_FIND_ALPHA);
		KT_EXPECT_EQ(wsfont_remove(c), 0);
	}
	// Guards the test itself: if the checks refused nearly every record, the loop would pass
	// without having painted much.
	KT_EXPECT_GT(added, 20);
}

// Any bytes into the dumb emulation: the cursor stays on the screen.
KTEST(rasops_fuzz, any_bytes_through_the_dumb_emulation)
{
	struct rasops_info ri;
	KT_ASSERT_EQ(setup(&ri, fb, 320, 200, 16, RI_CLEAR_AT_SETUP | RI_CENTRE, 0, 0), 0);
	struct screen s;
	screen_attach(&s, &ri);
	static u_char bytes[512];
	for (int round = 0; round < 300; round++) {
		// Between 0 and 511 bytes, so an empty output is tried as well.
		const u_int n = next() % sizeof(bytes);
		for (u_int i = 0; i < n; i++) {
			// Control characters often, the rest of the byte range too.
			u_int v = next();
			// When v % 4 is 0, v % 16 is 0, 4, 8 or 12, so backspace and form feed come up often.
			// Otherwise bits 8 to 15 are taken, which can be any byte.
			bytes[i] = (u_char)(v % 4 == 0 ? v % 16 : v >> 8);
		}
		wsemul_dumb_ops.output(s.emul, bytes, n, round & 1);
	}
	u_int crow, ccol;
	screen_detach(&s, &crow, &ccol);
	// The position is unsigned, so a cursor that had gone below 0 would show up as a huge number
	// and fail here too.
	KT_EXPECT_LT(crow, (u_int)ri.ri_rows);
	KT_EXPECT_LT(ccol, (u_int)ri.ri_cols);
}

namespace {

// An 8 x 16 font of two glyphs: ' ' blank and 'A' whose every row is 0xA5;
// and the same at 16 and 12 pixels (two bytes a row, 0xA5 0xA5).
uint8_t small_bits[2 * 16 * 2];

// The record is returned by value, but its data is the shared small_bits. Each call rewrites those
// glyphs, also for records returned earlier, so a test must finish with one font before making the
// next.
struct wsdisplay_font
small_font(int width)
{
	memset(small_bits, 0, sizeof(small_bits));
	const u_int stride = width > 8 ? 2 : 1;
	// Glyph rows 16 to 31 belong to the second glyph, the one painted as GLYPH_A.
	for (int y = 0; y < 16; y++)
		for (u_int b = 0; b < stride; b++)
			small_bits[(16 + y) * stride + b] = 0xA5;
	struct wsdisplay_font f;
	memset(&f, 0, sizeof(f));
	f.name = "small";
	f.firstchar = ' ';
	f.numchars = 2;
	f.fontwidth = width;
	f.fontheight = 16;
	f.stride = stride;
	f.data = small_bits;
	return f;
}

// 'A' and ' ' are glyphs 0x20 and 0x21 of the font: 'A' is painted as 0x21.
constexpr u_int GLYPH_A = 0x21;

// Sets the colours and the underline only, without the grey bits that allocattr adds: attr_of(15,
// 0, 1) is 0x0f000001.
long
attr_of(int fg, int bg, int ul)
{
	return (long)((uint32_t)fg << 24 | (uint32_t)bg << 16 | (uint32_t)ul);
}

// Paints into fb at 8 bits a pixel or fewer. The fill of w * h bytes covers the whole frame at 8
// bits and more than it at 4 or 2, so untouched bytes read 0x5a.
int
setup_small(struct rasops_info *ri, struct wsdisplay_font *f, int depth, int w = 64,
    int h = 64, int flags = 0)
{
	mem_fixture_init();
	memset(ri, 0, sizeof(*ri));
	memset(fb, 0x5a, (size_t)w * h);
	ri->ri_depth = depth;
	ri->ri_bits = fb;
	ri->ri_width = w;
	ri->ri_height = h;
	ri->ri_stride = w * depth / 8;
	ri->ri_font = f;
	ri->ri_flags = RI_NO_BOX_GLYPHS | flags;
	return rasops_init(ri, 4, 4);
}

} // namespace

KTEST(rasops, four_and_eight_bit_cells_from_the_bit_rules)
{
	// 0xA5 is 10100101. At 8 bits each pixel is a byte, 0x0F where the bit is set. At 4 bits two
	// pixels share a byte with the left one in the high half, so the pairs 10 10 01 01 become F0
	// F0 0F 0F.
	struct {
		int depth, width;
		void (*want_putchar)(void *, int, int, u_int, long);
		uint8_t row[8];		// one pixel row of 'A' in fg 15 on bg 0
		int rowbytes;
	} cases[] = {
		{8, 8, rasops8_putchar8, {0x0F, 0x00, 0x0F, 0x00, 0x00, 0x0F, 0x00, 0x0F}, 8},
		{4, 8, rasops4_putchar8, {0xF0, 0xF0, 0x0F, 0x0F}, 4},
		{4, 16, rasops4_putchar16, {0xF0, 0xF0, 0x0F, 0x0F, 0xF0, 0xF0, 0x0F, 0x0F}, 8},
		{4, 12, rasops4_putchar12, {0xF0, 0xF0, 0x0F, 0x0F, 0xF0, 0xF0}, 6},
	};
	for (const auto &k : cases) {
		struct wsdisplay_font f = small_font(k.width);
		struct rasops_info ri;
		KT_ASSERT_EQ(setup_small(&ri, &f, k.depth, 96, 64), 0);
		KT_EXPECT(ri.ri_ops.putchar == k.want_putchar);
		KT_EXPECT_EQ(ri.ri_cell_bytes, k.rowbytes);
		ri.ri_ops.putchar(&ri, 1, 1, GLYPH_A, attr_of(15, 0, 0));
		const uint8_t *cellp = ri.ri_bits + ri.ri_row_bytes + ri.ri_cell_bytes;
		for (int y = 0; y < 16; y++)
			KT_EXPECT_EQ(memcmp(cellp + y * ri.ri_stride, k.row, (size_t)k.rowbytes), 0);
		// The cells around are untouched.
		KT_EXPECT_EQ(cellp[-1], 0x5a);
		KT_EXPECT_EQ(cellp[k.rowbytes], 0x5a);
		// An underlined space: background everywhere but the line two above
		// the bottom, in the foreground.
		ri.ri_ops.putchar(&ri, 1, 1, ' ', attr_of(15, 0, 1));
		// One pixel of colour 15 at 8 bits, two of them at 4 bits.
		const uint8_t fgbyte = k.depth == 8 ? 0x0F : 0xFF;
		// The line number is added to both sides, so a failed comparison also tells on which line
		// it happened.
		for (int y = 0; y < 16; y++)
			for (int x = 0; x < k.rowbytes; x++)
				KT_EXPECT_EQ(cellp[y * ri.ri_stride + x] * 100 + y,
				    (y == 14 ? fgbyte : 0) * 100 + y);
	}
}

KTEST(rasops, eight_bit_stamp_is_built_once_per_attribute_and_swaps_bytes)
{
	struct wsdisplay_font f = small_font(8);
	struct rasops_info ri;
	KT_ASSERT_EQ(setup_small(&ri, &f, 8), 0);
	// Leaves a known attribute in the stamp, so that the first paint with 3 on 4 has to build a
	// new one and the second can reuse it.
	ri.ri_ops.putchar(&ri, 0, 0, GLYPH_A, attr_of(1, 2, 0));
	int n = rasops8_stamp_builds();
	ri.ri_ops.putchar(&ri, 0, 1, GLYPH_A, attr_of(3, 4, 0));
	ri.ri_ops.putchar(&ri, 0, 2, GLYPH_A, attr_of(3, 4, 0));
	KT_EXPECT_EQ(rasops8_stamp_builds() - n, 1);
	KT_EXPECT_EQ(rasops8_stamp_attr(), attr_of(3, 4, 0));
	// A byte-swapped buffer holds each group of four pixels reversed.
	struct rasops_info rs;
	KT_ASSERT_EQ(setup_small(&rs, &f, 8), 0);
	// Set after the configuration, so the colours stay as they were and only the order in which
	// the painter stores its pixels changes.
	rs.ri_flags |= RI_SWAP_BYTES;
	rs.ri_ops.putchar(&rs, 0, 0, GLYPH_A, attr_of(15, 0, 0));
	const uint8_t swapped[8] = {0x00, 0x0F, 0x00, 0x0F, 0x0F, 0x00, 0x0F, 0x00};
	KT_EXPECT_EQ(memcmp(rs.ri_bits, swapped, 8), 0);
}

// The stamp serves every screen of a depth: painting on one screen and
// then on another with the same attribute but other colours or another
// byte order remakes it, so each gets its own pixels.
KTEST(rasops, screens_of_one_depth_do_not_share_a_stamp_made_for_another)
{
	struct wsdisplay_font f = small_font(8);
	static struct rasops_info scr[3];
	// All three records share fb and paint the same cell with the same attribute, so each paint
	// replaces the last and only the screen's own colours and byte order can make a difference.
	for (auto &r : scr)
		KT_ASSERT_EQ(setup_small(&r, &f, 8), 0);
	// Changed behind the attribute's back: a stamp kept for its attribute alone would paint 0x0F
	// here.
	scr[1].ri_colour_pixels[15] = 0x33;
	scr[2].ri_flags |= RI_SWAP_BYTES;
	static const struct {
		int screen;
		uint8_t row[8];		// the first pixel row of 'A' in fg 15 on bg 0
	} cases[] = {
		{0, {0x0F, 0x00, 0x0F, 0x00, 0x00, 0x0F, 0x00, 0x0F}},
		{1, {0x33, 0x00, 0x33, 0x00, 0x00, 0x33, 0x00, 0x33}},
		{2, {0x00, 0x0F, 0x00, 0x0F, 0x0F, 0x00, 0x0F, 0x00}},
		{0, {0x0F, 0x00, 0x0F, 0x00, 0x00, 0x0F, 0x00, 0x0F}},
	};
	for (const auto &c : cases) {
		struct rasops_info *ri = &scr[c.screen];
		ri->ri_ops.putchar(ri, 0, 0, GLYPH_A, attr_of(15, 0, 0));
		KT_EXPECT_EQ(memcmp(ri->ri_bits, c.row, 8), 0);
	}
}

KTEST(rasops, eight_bit_general_and_blended_painters)
{
	// Ten pixels wide: the general routine, bit by bit.
	struct wsdisplay_font f = small_font(10);
	for (int y = 0; y < 16; y++) {
		small_bits[(16 + y) * 2] = 0xA5;
		// 0xC0 sets pixels 8 and 9, so the ten bits of a line are 1010010111.
		small_bits[(16 + y) * 2 + 1] = 0xC0;
	}
	struct rasops_info ri;
	KT_ASSERT_EQ(setup_small(&ri, &f, 8, 80), 0);
	KT_EXPECT(ri.ri_ops.putchar == rasops8_putchar);
	ri.ri_ops.putchar(&ri, 0, 0, GLYPH_A, attr_of(15, 0, 0));
	const uint8_t ten[10] = {0x0F, 0, 0x0F, 0, 0, 0x0F, 0, 0x0F, 0x0F, 0x0F};
	KT_EXPECT_EQ(memcmp(ri.ri_bits + 3 * ri.ri_stride, ten, 10), 0);
	// Coverage bytes, blended in RGB 3:3:2 from the console palette:
	// white (7: 0xaa each) on black, coverage 0x80 gives 0x55 each, so
	// red 0x55*0x80 >> 13 = 5, green 5, blue >> 14 = 2.
	static uint8_t aa[2 * 16 * 8];
	memset(aa, 0, sizeof(aa));
	for (int y = 0; y < 16; y++) {
		aa[(16 + y) * 8 + 0] = 255;
		aa[(16 + y) * 8 + 1] = 0x80;
	}
	struct wsdisplay_font fa = small_font(8);
	// Eight bytes for eight pixels make this a coverage font, which brings in the blending
	// painter.
	fa.stride = 8;
	fa.data = aa;
	struct rasops_info ra;
	KT_ASSERT_EQ(setup_small(&ra, &fa, 8, 64, 64, RI_8BIT_DIRECT), 0);
	KT_EXPECT(ra.ri_ops.putchar == rasops8_putchar_aa);
	// Three fields in one number: 3 bits of red, red at bit 5 and blue at bit 0.
	KT_EXPECT_EQ(ra.ri_rnum * 100 + ra.ri_rpos * 10 + ra.ri_bpos, 350);
	ra.ri_ops.putchar(&ra, 0, 0, GLYPH_A, attr_of(7, 0, 0));
	const uint8_t *rgb = &rasops_cmap[7 * 3];
	u_int r = rgb[0] * 0x80u, g = rgb[1] * 0x80u, b = rgb[2] * 0x80u;
	// A component times its coverage is a 16-bit number. Shifting by 13 keeps the top three bits
	// for red and green, and by 14 the top two for blue.
	KT_EXPECT_EQ(ra.ri_bits[1], ((r >> 13) & 7) << 5 | ((g >> 13) & 7) << 2 | ((b >> 14) & 3));
	// Full coverage is the foreground's own 3:3:2 byte.
	KT_EXPECT_EQ(ra.ri_bits[0], (rgb[0] >> 5) << 5 | (rgb[1] >> 5) << 2 | rgb[2] >> 6);
	// Zero coverage leaves the plain background.
	KT_EXPECT_EQ(ra.ri_bits[2], ra.ri_colour_pixels[0] & 0xff);
}

// The set-up is not expected to return, so reaching the check after it is the failure. The console
// goes to the host first, so that the message is seen.
KTEST(rasops, DISABLED_ten_pixel_font_at_four_bits_is_fatal)
{
	struct wsdisplay_font f = small_font(10);
	struct rasops_info ri;
	ktest_console_to_host();
	(void)setup_small(&ri, &f, 4, 80);
	KT_EXPECT(false);
}

// Here a cell would take 20 bits, two and a half bytes; as above, coming back from the set-up
// fails the test.
KTEST(rasops, DISABLED_ten_pixel_font_at_two_bits_is_fatal)
{
	struct wsdisplay_font f = small_font(10);
	struct rasops_info ri;
	ktest_console_to_host();
	(void)setup_small(&ri, &f, 2, 80);
	KT_EXPECT(false);
}

// Erases and copies reaching past the grid are clipped to it; those
// wholly outside, empty or onto themselves change no byte.
KTEST(rasops, erases_and_copies_clip_to_the_grid)
{
	struct rasops_info ri;
	memset(fb, 0xaa, sizeof(fb));
	KT_ASSERT_EQ(setup(&ri, fb, FBW, FBH, 16, RI_CENTRE), 0);
	KT_ASSERT_EQ(ri.ri_rows, 25);
	KT_ASSERT_EQ(ri.ri_cols, 80);
	long blue, green;
	KT_ASSERT_EQ(ri.ri_ops.allocattr(&ri, 7, 4, WSATTR_WSCOLORS, &blue), 0);
	KT_ASSERT_EQ(ri.ri_ops.allocattr(&ri, 7, 2, WSATTR_WSCOLORS, &green), 0);
	const uint16_t B = 0x000f << 11, G = 0x3e0, M = 0xaaaa;
	// Reads a pixel dy lines and dx columns into a cell. Row 25 and columns -1 and 80 are allowed
	// on purpose: they look into the margin around the centred grid.
	auto cell = [&](int row, int col, int dy = 0, int dx = 0) {
		return pixel(fb, ri.ri_stride, 192 + col * 8 + dx, 184 + row * 16 + dy);
	};
	ri.ri_ops.eraserows(&ri, 0, 25, blue);
	// Rows before the first and after the last.
	ri.ri_ops.eraserows(&ri, -2, 3, green);
	// Rows -2 to 0 were asked for and only row 0 exists, so row 1 must still be blue.
	KT_EXPECT_EQ(cell(0, 0), G);
	KT_EXPECT_EQ(cell(0, 79, 15, 7), G);
	KT_EXPECT_EQ(cell(1, 0), B);
	ri.ri_ops.eraserows(&ri, 24, 5, green);
	KT_EXPECT_EQ(cell(24, 0), G);
	KT_EXPECT_EQ(cell(24, 79, 15, 7), G);
	KT_EXPECT_EQ(cell(23, 0, 15), B);
	KT_EXPECT_EQ(cell(25, 0), M);
	// Columns before the first and after the last.
	ri.ri_ops.erasecols(&ri, 5, -3, 5, green);
	KT_EXPECT_EQ(cell(5, 0), G);
	// Columns -3 to 1 were asked for, which leaves 0 and 1.
	KT_EXPECT_EQ(cell(5, 1, 15, 7), G);
	KT_EXPECT_EQ(cell(5, 2), B);
	KT_EXPECT_EQ(cell(5, -1, 0, 7), M);
	ri.ri_ops.erasecols(&ri, 6, 78, 10, green);
	KT_EXPECT_EQ(cell(6, 77, 0, 7), B);
	KT_EXPECT_EQ(cell(6, 78), G);
	KT_EXPECT_EQ(cell(6, 79, 15, 7), G);
	KT_EXPECT_EQ(cell(6, 80), M);
	KT_EXPECT_EQ(cell(7, 78), B);
	// Gives row 24 a first cell unlike the rest, so the row copy at the end can show that columns
	// keep their places.
	ri.ri_ops.erasecols(&ri, 24, 0, 1, blue);
	KT_EXPECT_EQ(cell(24, 0), B);
	ri.ri_ops.erasecols(&ri, 0, 79, 1, blue);
	KT_EXPECT_EQ(cell(0, 79), B);
	// Static because a copy of the whole frame, about 1.5 MB, is too much for a stack.
	static uint8_t snap[sizeof(fb)];
	memcpy(snap, fb, sizeof(fb));
	ri.ri_ops.erasecols(&ri, -1, 0, 80, green);
	ri.ri_ops.erasecols(&ri, 25, 0, 80, green);
	ri.ri_ops.erasecols(&ri, 3, 80, 1, green);
	ri.ri_ops.erasecols(&ri, 3, 10, 0, green);
	// Five columns from -5 end just before column 0, so nothing is left after clipping.
	ri.ri_ops.erasecols(&ri, 3, -5, 5, green);
	ri.ri_ops.copycols(&ri, 5, 0, 10, 0);
	ri.ri_ops.copycols(&ri, 5, 0, 10, -1);
	ri.ri_ops.copycols(&ri, 5, 3, 3, 10);
	ri.ri_ops.copyrows(&ri, 0, 10, 0);
	ri.ri_ops.copyrows(&ri, 0, 10, -2);
	ri.ri_ops.copyrows(&ri, 4, 4, 3);
	KT_EXPECT_EQ(memcmp(snap, fb, sizeof(fb)), 0);
	// A copy moves exactly its cells.
	ri.ri_ops.copycols(&ri, 5, 0, 40, 2);
	// The two green cells 0 and 1 arrive at 40 and 41, and their neighbours 39 and 42 stay blue.
	KT_EXPECT_EQ(cell(5, 40), G);
	KT_EXPECT_EQ(cell(5, 41, 15, 7), G);
	KT_EXPECT_EQ(cell(5, 42), B);
	KT_EXPECT_EQ(cell(5, 39, 0, 7), B);
	ri.ri_ops.copyrows(&ri, 24, 10, 1);
	// Row 24 is blue in column 0 and green after it, and row 10 must now look the same while rows
	// 9 and 11 do not change.
	KT_EXPECT_EQ(cell(10, 1), G);
	KT_EXPECT_EQ(cell(10, 0), B);
	KT_EXPECT_EQ(cell(11, 1), B);
	KT_EXPECT_EQ(cell(9, 1, 15), B);
}

// The stamped painters for fonts 12 and 16 pixels wide, at 16 and 24 bits,
// paint every glyph, plain and underlined, as the generic painter does.
KTEST(rasops, stamped_twelve_and_sixteen_pixel_painters_equal_the_generic_one)
{
	mem_fixture_init();
	wsfont_init();
	int c = wsfont_find("Boldface", 8, 16, 0, 1, 1, WSFONT_FIND_BITMAP);
	struct wsdisplay_font *bold;
	KT_ASSERT_EQ(wsfont_lock(c, &bold), 0);
	static uint8_t wide[254 * 16 * 2];
	for (int i = 0; i < 254 * 16; i++) {
		const uint8_t b = ((const uint8_t *)bold->data)[i];
		wide[2 * i] = b;
		// The second byte is the first with its halves swapped, 0x1C giving 0xC1, so the right
		// part of the glyph has pixels too. A width of 12 uses only the upper half of it.
		wide[2 * i + 1] = (uint8_t)(b << 4 | b >> 4);
	}
	const struct {
		int depth, width;
		void (*stamped)(void *, int, int, u_int, long);
		void (*generic)(void *, int, int, u_int, long);
	} cases[] = {
		{16, 12, nullptr, rasops15_putchar}, {16, 16, rasops15_putchar16, rasops15_putchar},
		{24, 12, nullptr, rasops24_putchar}, {24, 16, rasops24_putchar16, rasops24_putchar},
	};
	for (const auto &k : cases) {
		struct wsdisplay_font f = *bold;
		f.name = "wide";
		f.fontwidth = (u_int)k.width;
		f.stride = 2;
		f.data = wide;
		struct rasops_info a, b;
		struct rasops_info *both[] = {&a, &b};
		// Both screens are cleared at set-up and differ only in their buffer: a is painted by the
		// installed painter in fb, b by the generic one in fb2.
		for (struct rasops_info *ri : both) {
			memset(ri, 0, sizeof(*ri));
			ri->ri_depth = k.depth;
			ri->ri_bits = ri == &a ? fb : fb2;
			ri->ri_width = 640;
			ri->ri_height = 320;
			ri->ri_stride = 640 * (k.depth / 8);
			ri->ri_font = &f;
			ri->ri_flags = RI_CLEAR_AT_SETUP;
			KT_ASSERT_EQ(rasops_init(ri, 0, 0), 0);
		}
		KT_EXPECT(a.ri_ops.putchar != k.generic);
		if (k.stamped != nullptr)
			KT_EXPECT(a.ri_ops.putchar == k.stamped);
		long plain, under;
		KT_ASSERT_EQ(a.ri_ops.allocattr(&a, 14, 1, WSATTR_WSCOLORS, &plain), 0);
		KT_ASSERT_EQ(a.ri_ops.allocattr(&a, 3, 6, WSATTR_WSCOLORS | WSATTR_UNDERLINE,
		    &under), 0);
		// Forty glyphs a row fit even at 16 pixels, 640 / 16 = 40, and glyph 254 ends up on row 6,
		// column 14.
		for (u_int g = 1; g < 255; g++) {
			const int row = (int)(g / 40), col = (int)(g % 40);
			// Every third glyph is underlined and in other colours, so the painters have to switch
			// attribute again and again.
			const long attr = g % 3 == 0 ? under : plain;
			a.ri_ops.putchar(&a, row, col, g, attr);
			k.generic(&b, row, col, g, attr);
		}
		KT_EXPECT_EQ(memcmp(fb, fb2, (size_t)a.ri_stride * 320), 0);
	}
	KT_EXPECT_EQ(wsfont_unlock(c), 0);
}
