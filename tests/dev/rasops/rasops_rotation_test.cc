// Rotated screens: fonts turned a quarter either way (bits placed by the
// rotation rules, checked on single pixels), the turned font's cache, and
// text cells painted, copied and erased at their frame-buffer cells, every
// pixel compared with the source glyph turned by the test itself.

#include "dev/rasops/rasops.h"
#include "dev/wsfont/wsfont.h"
#include "lib/libkern/libkern.h"
#include "sys/kmem.h"
#include "sys/systm.h"
#include "tests/kern/mem/mem_fixture.h"
#include "tests/runner/ktest.h"

namespace {

constexpr int DIRECTIONS[] = {RI_ROTATE_CW, RI_ROTATE_CCW};

// 40 text rows x 30 columns of an 8 x 16 font turned: 640 x 240 at 8 bits.
constexpr int W = 640, H = 240;
uint8_t frame[W * H] __attribute__((aligned(4)));

// A font of two 8 x 16 glyphs, each with one pixel set.
uint8_t probe_bits[2 * 16];
struct wsdisplay_font probe = {
	"probe", 0, 2, WSDISPLAY_FONTENC_ISO, 8, 16, 1, WSDISPLAY_FONTORDER_L2R,
	WSDISPLAY_FONTORDER_L2R, probe_bits,
};

constexpr int L2R = WSDISPLAY_FONTORDER_L2R;

int
probe_cookie(void)
{
	mem_fixture_init();
	wsfont_init();
	int c = wsfont_find("probe", 8, 16, 1, L2R, L2R, WSFONT_FIND_BITMAP);
	if (c == -1) {
		probe_bits[0] = 0x80;			// glyph 0: row 0, column 0
		probe_bits[16 + 9] = 0x80 >> 3;		// glyph 1: row 9, column 3
		KT_EXPECT_EQ(wsfont_add(&probe, 0), 0);
		c = wsfont_find("probe", 8, 16, 1, L2R, L2R, WSFONT_FIND_BITMAP);
	}
	return c;
}

bool
bit(const struct wsdisplay_font *f, int glyph, int row, int col)
{
	const uint8_t *g = (const uint8_t *)f->data + (size_t)glyph * f->fontheight * f->stride;
	return g[row * f->stride + col / 8] & (0x80 >> (col % 8));
}

int
setup(struct rasops_info *ri, int flags)
{
	mem_fixture_init();
	memset(ri, 0, sizeof(*ri));
	memset(frame, 0, sizeof(frame));
	ri->ri_depth = 8;
	ri->ri_bits = frame;
	ri->ri_width = W;
	ri->ri_height = H;
	ri->ri_stride = W;
	ri->ri_flags = flags | RI_NO_BOX_GLYPHS;
	return rasops_init(ri, 100, 100);
}

long
attr_of(int fg, int bg, int ul)
{
	return (long)((uint32_t)fg << 24 | (uint32_t)bg << 16 | (uint32_t)ul);
}

// What text cell (row, col) must show for a glyph of the unturned font
// (or bg only without one), pixel by pixel, at its frame-buffer cell.
int
cell_mismatches(const struct rasops_info *ri, const struct wsdisplay_font *src, int glyph,
    int row, int col, int fg, int bg)
{
	const bool cw = ri->ri_flags & RI_ROTATE_CW;
	const int fw = (int)src->fontwidth, fh = (int)src->fontheight;
	const int rrow = cw ? col : ri->ri_cols - col - 1;
	const int rcol = cw ? ri->ri_rows - row - 1 : row;
	int bad = 0;
	for (int r = 0; r < fh; r++)
		for (int c = 0; c < fw; c++) {
			// The turned pixel: clockwise at (c, fh - 1 - r), else at (fw - 1 - c, r).
			const int y = rrow * fw + (cw ? c : fw - 1 - c);
			const int x = rcol * fh + (cw ? fh - 1 - r : r);
			const bool on = glyph >= 0 && bit(src, glyph - src->firstchar, r, c);
			if (frame[y * W + x] != (on ? fg : bg))
				bad++;
		}
	return bad;
}

int
boldface(struct wsdisplay_font **f)
{
	mem_fixture_init();
	wsfont_init();
	const int c = wsfont_find("Boldface", 8, 16, 1, WSDISPLAY_FONTORDER_L2R,
	    WSDISPLAY_FONTORDER_L2R, WSFONT_FIND_BITMAP);
	KT_EXPECT_EQ(wsfont_lock(c, f), 0);
	return c;
}

} // namespace

KTEST(rasops_rotation, single_pixels_land_where_the_rules_put_them)
{
	const int cookie = probe_cookie();
	KT_ASSERT(cookie != -1);
	static const struct {
		int rotate;
		const char *name;
		int glyph, row, col;
	} cases[] = {
		{WSFONT_ROTATE_CW, "probecw", 0, 0, 15},
		{WSFONT_ROTATE_CW, "probecw", 1, 3, 6},
		{WSFONT_ROTATE_CCW, "probeccw", 0, 7, 0},
		{WSFONT_ROTATE_CCW, "probeccw", 1, 4, 9},
	};
	for (const auto &k : cases) {
		int c = wsfont_find(k.name, 16, 8, 2, 0, 0, WSFONT_FIND_BITMAP);
		if (c == -1)
			c = wsfont_rotate(cookie, k.rotate);
		KT_ASSERT(c != -1);
		struct wsdisplay_font *f;
		KT_ASSERT_EQ(wsfont_lock(c, &f), 0);
		KT_EXPECT_STREQ(f->name, k.name);
		KT_EXPECT_EQ(f->fontwidth, 16u);
		KT_EXPECT_EQ(f->fontheight, 8u);
		KT_EXPECT_EQ(f->stride, 2u);
		int set = 0;
		for (int r = 0; r < 8; r++)
			for (int col = 0; col < 16; col++)
				if (bit(f, k.glyph, r, col)) {
					set++;
					KT_EXPECT_EQ(r, k.row);
					KT_EXPECT_EQ(col, k.col);
				}
		KT_EXPECT_EQ(set, 1);
		wsfont_unlock(c);
	}
	// A second turn of the same font is refused by the registry, as are a
	// third direction and an unknown cookie.
	KT_EXPECT_EQ(wsfont_rotate(cookie, WSFONT_ROTATE_CW), -1);
	KT_EXPECT_EQ(wsfont_rotate(cookie, 2), -1);
	KT_EXPECT_EQ(wsfont_rotate(0x7fffff00, WSFONT_ROTATE_CW), -1);
}

KTEST(rasops_rotation, the_turned_font_is_cached)
{
	mem_fixture_init();
	wsfont_init();
	struct wsdisplay_font *f;
	const int c = boldface(&f);
	int first = c, second = c;
	rasops_rotate_font(&first, WSFONT_ROTATE_CW);
	KT_ASSERT(first != c);
	rasops_rotate_font(&second, WSFONT_ROTATE_CW);
	KT_EXPECT_EQ(second, first);
	struct wsdisplay_font *t;
	KT_ASSERT_EQ(wsfont_lock(first, &t), 0);
	KT_EXPECT_STREQ(t->name, "Boldfacecw");
	KT_EXPECT_EQ(t->fontwidth, 16u);
	KT_EXPECT_EQ(t->fontheight, 8u);
	KT_EXPECT_EQ(t->stride, 2u);
	wsfont_unlock(first);
	wsfont_unlock(c);
	// A cookie that cannot be turned stays as it was.
	int bad = 0x7fffff00;
	rasops_rotate_font(&bad, WSFONT_ROTATE_CW);
	KT_EXPECT_EQ(bad, 0x7fffff00);
}

KTEST(rasops_rotation, text_cells_and_their_frame_buffer_cells)
{
	struct wsdisplay_font *src;
	const int sc = boldface(&src);
	static const struct {
		int flags;
		int row, col;
	} cases[] = {
		{RI_ROTATE_CW, 0, 0}, {RI_ROTATE_CW, 39, 29}, {RI_ROTATE_CW, 7, 12},
		{RI_ROTATE_CCW, 0, 0}, {RI_ROTATE_CCW, 39, 29}, {RI_ROTATE_CCW, 7, 12},
	};
	for (const auto &k : cases) {
		struct rasops_info ri;
		KT_ASSERT_EQ(setup(&ri, k.flags), 0);
		KT_EXPECT_EQ(ri.ri_rows, 40);
		KT_EXPECT_EQ(ri.ri_cols, 30);
		KT_EXPECT_EQ(ri.ri_font->fontwidth, 16u);
		KT_EXPECT(ri.ri_flags & k.flags);
		int rr, rc;
		rasops_rotated_cell(&ri, 0, 0, &rr, &rc);
		if (k.flags == RI_ROTATE_CW) {
			KT_EXPECT_EQ(rr, 0);
			KT_EXPECT_EQ(rc, 39);
		} else {
			KT_EXPECT_EQ(rr, 29);
			KT_EXPECT_EQ(rc, 0);
		}
		u_int g;
		ri.ri_ops.mapchar(&ri, 'A', &g);
		ri.ri_ops.putchar(&ri, k.row, k.col, g, attr_of(7, 0, 0));
		KT_EXPECT_EQ(cell_mismatches(&ri, src, (int)g, k.row, k.col, 7, 0), 0);
		// Nothing outside that cell.
		int lit = 0, want = 0;
		for (int i = 0; i < W * H; i++)
			lit += frame[i] != 0;
		for (int r = 0; r < 16; r++)
			for (int c = 0; c < 8; c++)
				want += bit(src, (int)g - src->firstchar, r, c);
		KT_EXPECT_EQ(lit, want);
		// Outside the text grid nothing is painted.
		ri.ri_ops.putchar(&ri, 40, 0, g, attr_of(7, 0, 0));
		ri.ri_ops.putchar(&ri, 0, 30, g, attr_of(7, 0, 0));
		ri.ri_ops.putchar(&ri, -1, 0, g, attr_of(7, 0, 0));
		int after = 0;
		for (int i = 0; i < W * H; i++)
			after += frame[i] != 0;
		KT_EXPECT_EQ(after, lit);
	}
	wsfont_unlock(sc);
}

KTEST(rasops_rotation, underline_runs_down_the_cells_side)
{
	for (int flags : DIRECTIONS) {
		struct rasops_info ri;
		KT_ASSERT_EQ(setup(&ri, flags), 0);
		ri.ri_ops.putchar(&ri, 0, 0, ' ', attr_of(9, 0, 1));
		int rr, rc;
		rasops_rotated_cell(&ri, 0, 0, &rr, &rc);
		// 16-pixel-wide frame-buffer cells, 8 lines high: the line is one
		// 8-bit pixel wide, at the left edge clockwise, the right one else.
		const int x = rc * 16 + (flags == RI_ROTATE_CW ? 0 : 15);
		int lit = 0;
		for (int y = 0; y < 8; y++)
			KT_EXPECT_EQ(frame[(rr * 8 + y) * W + x], 9);
		for (int i = 0; i < W * H; i++)
			lit += frame[i] != 0;
		KT_EXPECT_EQ(lit, 8);
	}
}

KTEST(rasops_rotation, copies_keep_their_order_and_erase_paints_spaces)
{
	struct wsdisplay_font *src;
	const int sc = boldface(&src);
	for (int flags : DIRECTIONS) {
		struct rasops_info ri;
		KT_ASSERT_EQ(setup(&ri, flags), 0);
		const long a = attr_of(7, 0, 0);
		// Rows 2 and 3 hold 'B' and 'C' in every column; copied down by one,
		// row 4 must show what row 3 held (copied first), row 3 what row 2 held.
		for (int col = 0; col < ri.ri_cols; col++) {
			ri.ri_ops.putchar(&ri, 2, col, 'B', a);
			ri.ri_ops.putchar(&ri, 3, col, 'C', a);
		}
		ri.ri_ops.copyrows(&ri, 2, 3, 2);
		static const int cols3[] = {0, 17, 29};
		for (int col : cols3) {
			KT_EXPECT_EQ(cell_mismatches(&ri, src, 'B', 2, col, 7, 0), 0);
			KT_EXPECT_EQ(cell_mismatches(&ri, src, 'B', 3, col, 7, 0), 0);
			KT_EXPECT_EQ(cell_mismatches(&ri, src, 'C', 4, col, 7, 0), 0);
		}
		// Columns 5 and 6 of row 10 moved right by one, then back left.
		ri.ri_ops.putchar(&ri, 10, 5, 'D', a);
		ri.ri_ops.putchar(&ri, 10, 6, 'E', a);
		ri.ri_ops.copycols(&ri, 10, 5, 6, 2);
		KT_EXPECT_EQ(cell_mismatches(&ri, src, 'D', 10, 6, 7, 0), 0);
		KT_EXPECT_EQ(cell_mismatches(&ri, src, 'E', 10, 7, 7, 0), 0);
		ri.ri_ops.copycols(&ri, 10, 6, 5, 2);
		KT_EXPECT_EQ(cell_mismatches(&ri, src, 'D', 10, 5, 7, 0), 0);
		KT_EXPECT_EQ(cell_mismatches(&ri, src, 'E', 10, 6, 7, 0), 0);
		// Erasing paints spaces of the background.
		ri.ri_ops.erasecols(&ri, 10, 5, 2, attr_of(0, 4, 0));
		KT_EXPECT_EQ(cell_mismatches(&ri, src, -1, 10, 5, 0, 4), 0);
		KT_EXPECT_EQ(cell_mismatches(&ri, src, -1, 10, 6, 0, 4), 0);
		KT_EXPECT_EQ(cell_mismatches(&ri, src, 'E', 10, 7, 7, 0), 0);
		ri.ri_ops.eraserows(&ri, 3, 2, attr_of(0, 2, 0));
		static const int cols2[] = {0, 29};
		for (int col : cols2) {
			KT_EXPECT_EQ(cell_mismatches(&ri, src, -1, 3, col, 0, 2), 0);
			KT_EXPECT_EQ(cell_mismatches(&ri, src, -1, 4, col, 0, 2), 0);
			KT_EXPECT_EQ(cell_mismatches(&ri, src, 'B', 2, col, 7, 0), 0);
		}
	}
	wsfont_unlock(sc);
}
