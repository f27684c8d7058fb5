// Raster operations: font choice, the character grid, colours, box glyphs
// and the painting operations every depth shares.

#include "dev/rasops/rasops.h"
#include "dev/rasops/rasops_cell.h"
#include "dev/wsfont/wsfont.h"
#include "lib/libkern/libkern.h"
#include "sys/errno.h"
#include "machine/intr.h"
#include "sys/kmem.h"
#include "sys/systm.h"

// Chooses a font, fits a grid of character cells into a pixel buffer and paints by copying,
// filling and inverting bytes. rasops_init locks the font, lets rasops_reconfig compute the
// geometry and install the operations, and then turns the first 16 colours of this table into
// pixel patterns. The painting operations find cells through the byte sizes computed there and
// take the patterns by the colour numbers packed in an attribute. Where a second buffer,
// ri_hwbits, is present, they write the same result to it and never read it back.
const uint8_t rasops_cmap[256 * 3] = {
	0, 0, 0, 127, 0, 0, 0, 127, 0, 127, 127, 0,
	0, 0, 127, 127, 0, 127, 0, 127, 127, 199, 199, 199,
	127, 127, 127, 255, 0, 0, 0, 255, 0, 255, 255, 0,
	0, 0, 255, 255, 0, 255, 0, 255, 255, 255, 255, 255,
#define W3 255, 255, 255
#define W12 W3, W3, W3, W3
#define W48 W12, W12, W12, W12
	W48, W48, W48, W48, W48, W48, W48, W48, W48, W48, W48, W48, W48, W48,
#undef W48
#undef W12
#undef W3
	127, 127, 127, 255, 0, 0, 0, 255, 0, 255, 255, 0,
	0, 0, 255, 255, 0, 255, 0, 255, 255, 255, 255, 255,
	0, 0, 0, 127, 0, 0, 0, 127, 0, 127, 127, 0,
	0, 0, 127, 127, 0, 127, 0, 127, 127, 199, 199, 199,
};

namespace {

struct font_choice {
	int cols;		// wanted columns
	// Lower is better; the search starts at 1000000, so with 80 wanted columns the first usable
	// font replaces it.
	int score;
	// Stays 0 when no font was usable.
	int cookie;
	const struct rasops_info *ri;
};

// Called for each font of the walk. Among fonts that reach the wanted columns the one with the
// fewest columns wins; fonts that fall short score past 100000 and serve only as a last resort.
// For 1280 pixels and 80 columns, a 16-wide bitmap font scores 161, an 8-wide one 321 and a
// 32-wide one 2 * (40 + 50000) + 1 = 100081.
void
rasops_matches(struct wsdisplay_font *f, void *arg, int cookie)
{
	auto *fc = (struct font_choice *)arg;
	// A row with at least one byte per pixel holds alpha values; a shorter one holds bits.
	bool alpha = f->stride >= f->fontwidth;
	if (alpha && !(fc->ri->ri_flags & RI_ALLOW_ALPHA))
		return;
	if (f->fontwidth == 0)
		return;
	int c = fc->ri->ri_width / (int)f->fontwidth;
	int base = c < fc->cols ? fc->cols - c + 50000 : c;
	// Doubling leaves room for the last digit to break ties: at equal columns an alpha font beats
	// a bitmap one.
	int score = 2 * base + (alpha ? 0 : 1);
	if (score < fc->score) {
		fc->score = score;
		fc->cookie = cookie;
	}
}

inline int
depth_bits(int depth)
{
	return depth == 15 ? 16 : depth;
}

// The top bit is the leftmost pixel: x = 10 sets 0x20 in byte 1.
void
set_bit(uint8_t *row, int stride, int x)
{
	(void)stride;
	row[x / 8] |= (uint8_t)(0x80u >> (x % 8));
}

// The 16 box glyphs: an arm from the cell centre for each direction bit.
void
make_box_glyphs(struct wsdisplay_font *bf)
{
	const int w = (int)bf->fontwidth, h = (int)bf->fontheight, st = (int)bf->stride;
	auto *data = (uint8_t *)bf->data;
	const bool alpha = bf->stride >= bf->fontwidth;
	// Bitmap rows of any other width leave the glyphs blank, as the buffer was zeroed.
	if (!alpha && st != 1 && st != 2 && st != 4)
		return;
	for (int n = 0; n < 16; n++) {
		uint8_t *g = data + (size_t)n * h * st;
		if (alpha) {
			// Opposite arms both include the centre, so they join: glyph 5, up and down, is one
			// unbroken column. The bounds tests matter for a font one pixel wide or high, where
			// the centre falls outside.
			const int cx = (w + 1) / 2, cy = (h + 1) / 2;
			for (int y = 0; y < h; y++) {
				bool up = (n & 0x1) && y <= cy, down = (n & 0x4) && y >= cy;
				if ((up || down) && cx < w)
					g[y * st + cx] = 255;
			}
			for (int x = 0; x < w; x++) {
				bool right = (n & 0x2) && x >= cx, left = (n & 0x8) && x <= cx;
				if ((right || left) && cy < h)
					g[cy * st + x] = 255;
			}
			continue;
		}
		// Bitmap strokes are two pixels thick: an 8x16 font uses columns 3 and 4 and rows 7 and 8.
		const int vx0 = w / 2 - 1, vx1 = w / 2;
		const int hy0 = (h + 1) / 2 - 1, hy1 = (h + 1) / 2;
		for (int y = 0; y < h; y++) {
			bool up = (n & 0x1) && y <= (h + 1) / 2 - 1;
			bool down = (n & 0x4) && y >= (h + 1) / 2;
			if (up || down) {
				set_bit(g + y * st, st, vx0);
				set_bit(g + y * st, st, vx1);
			}
		}
		const int hys[2] = {hy0, hy1};
		for (int y : hys) {
			// In a font one row high the second stroke row would be row 1, past the glyph.
			if (y < 0 || y >= h)
				continue;
			for (int x = 0; x < w; x++) {
				bool left = (n & 0x8) && x <= w / 2 - 1;
				bool right = (n & 0x2) && x >= (w + 1) / 2;
				if (left || right)
					set_bit(g + y * st, st, x);
			}
		}
	}
}

// The size comes from the box font's own metrics, since ri_font may have changed since the
// allocation. Clearing the struct makes a repeated call harmless and tells rasops_glyph and
// rasops_mapchar that there are no box glyphs.
void
free_box_glyphs(struct rasops_info *ri)
{
	struct wsdisplay_font *bf = &ri->ri_box_font;
	if (bf->data != nullptr)
		kmem_free(bf->data, (size_t)bf->fontheight * bf->stride * 16);
	memset(bf, 0, sizeof(*bf));
}

// Fills n bytes at p with the 32-bit little-endian pattern v, taken from
// the phase of p's offset in the buffer so that pixel halves stay whole.
void
fill_pattern(uint8_t *p, size_t off, size_t n, uint32_t v)
{
	uint8_t b[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
	// An offset of 6 starts with b[2], then b[3], b[0] and so on.
	for (size_t i = 0; i < n; i++)
		p[i] = b[(off + i) & 3];
}

// Inverts the cell under the cursor, so a second call at the same position restores it;
// rasops_cursor relies on that. A position outside the grid is skipped both times.
void
rasops_do_cursor(struct rasops_info *ri)
{
	if (!rasops_cell_ok(ri, ri->ri_cursor_row, ri->ri_cursor_col))
		return;
	size_t off = (size_t)ri->ri_cursor_row * ri->ri_row_bytes +
	    (size_t)ri->ri_cursor_col * ri->ri_cell_bytes;
	for (u_int y = 0; y < ri->ri_font->fontheight; y++) {
		uint8_t *p = ri->ri_bits + off + (size_t)y * ri->ri_stride;
		for (int i = 0; i < ri->ri_cell_bytes; i++)
			p[i] = (uint8_t)~p[i];
		if (ri->ri_hwbits)
			memcpy(ri->ri_hwbits + off + (size_t)y * ri->ri_stride, p,
			    (size_t)ri->ri_cell_bytes);
	}
}

} // namespace

int
rasops_init(struct rasops_info *ri, int wantrows, int wantcols)
{
	// rasops_reconfig frees whatever the box font points to, so the pointer must be null before
	// the first call.
	memset(&ri->ri_box_font, 0, sizeof(ri->ri_box_font));
	// A font set by the caller is used as it is, without a search, lock or rotation.
	if (ri->ri_font == nullptr) {
		wsfont_init();
		struct font_choice fc = {wantcols ? wantcols : 80, 1000000, 0, ri};
		wsfont_walk(rasops_matches, &fc);
		int cookie = fc.cookie ? wsfont_make_cookie(fc.cookie, WSDISPLAY_FONTORDER_L2R,
		    WSDISPLAY_FONTORDER_L2R) : 0;
		if (cookie <= 0) {
			printf("rasops_init: font table is empty\n");
			return -1;
		}
		if (wsfont_lock(cookie, &ri->ri_font) != 0) {
			printf("rasops_init: couldn't lock font\n");
			return -1;
		}
		ri->ri_font_cookie = cookie;
		// The turned font is locked before the plain one is unlocked, so ri_font refers to a
		// locked font throughout.
		if (ri->ri_flags & RI_ROTATE_MASK) {
			rasops_rotate_font(&cookie,
			    (ri->ri_flags & RI_ROTATE_CW) ? WSFONT_ROTATE_CW : WSFONT_ROTATE_CCW);
			struct wsdisplay_font *turned;
			if (cookie != ri->ri_font_cookie && wsfont_lock(cookie, &turned) == 0) {
				wsfont_unlock(ri->ri_font_cookie);
				ri->ri_font = turned;
				ri->ri_font_cookie = cookie;
			} else {
				// Left on the unturned font: painted unrotated.
				ri->ri_flags &= ~RI_ROTATE_MASK;
			}
		}
	}
	if (rasops_reconfig(ri, wantrows, wantcols) != 0)
		return -1;

	const int d = ri->ri_depth;
	// Each colour is repeated to fill 32 bits so that fills can lay it down bytewise at any depth:
	// at depth 4 colour 3 becomes 0x33333333. Depth 1 turns every colour but 0 into set bits, and
	// depth 2 has four levels to share.
	for (int i = 0; i < 16; i++) {
		uint32_t c;
		if (d == 1)
			c = i == 0 ? 0 : 0xffffffffu;
		else if (d == 2)
			c = i == 0 ? 0 : i == 8 ? 0x55555555u : i == 15 ? 0xffffffffu : 0xaaaaaaaau;
		else if (d == 4)
			c = (uint32_t)i * 0x11111111u;
		else if (d == 8 && !(ri->ri_flags & RI_8BIT_DIRECT))
			c = (uint32_t)i * 0x01010101u;
		else {
			const uint8_t *rgb = &rasops_cmap[i * 3];
			const uint8_t nums[3] = {ri->ri_rnum, ri->ri_gnum, ri->ri_bnum};
			const uint8_t poss[3] = {ri->ri_rpos, ri->ri_gpos, ri->ri_bpos};
			c = 0;
			for (int k = 0; k < 3; k++) {
				uint32_t v = rgb[k];
				// Scales an 8-bit component to the channel width: 199 becomes 199 >> 3 = 24 in 5
				// bits and 199 << 2 = 796 in 10 bits.
				v = nums[k] <= 8 ? v >> (8 - nums[k]) : v << (nums[k] - 8);
				c |= v << poss[k];
			}
			if (d == 24)
				c |= c << 24;
			else if (d == 8)
				c *= 0x01010101u;
			else if (d <= 16)
				c |= c << 16;
			// Swapping stays within a pixel: at 16 bits 0x12341234 becomes 0x34123412, so both
			// halves still hold the same pixel.
			if (ri->ri_flags & RI_SWAP_BYTES) {
				if (d == 32)
					c = __builtin_bswap32(c);
				else if (d == 15 || d == 16)
					c = ((c & 0x00ff00ffu) << 8) | ((c >> 8) & 0x00ff00ffu);
			}
		}
		ri->ri_colour_pixels[i] = c;
	}
	return 0;
}

// Computes the grid and installs the operations for the current font and depth; it may be called
// again to change either. Returns -1, with RI_CONFIGURED cleared, if no cell fits or the depth is
// unknown.
int
rasops_reconfig(struct rasops_info *ri, int wantrows, int wantcols)
{
	// Interrupts stay blocked while the geometry is half updated, so each return must pass through
	// splx.
	int s = splhigh();
	if (wantrows == 0)
		wantrows = 25;
	if (wantcols == 0)
		wantcols = 80;

	struct wsdisplay_font *f = ri->ri_font;
	free_box_glyphs(ri);
	struct wsdisplay_font *bf = &ri->ri_box_font;
	if (!(ri->ri_flags & RI_NO_BOX_GLYPHS)) {
		size_t sz = (size_t)f->fontheight * f->stride * 16;
		bf->data = kmem_zalloc(sz ? sz : 1, KM_SLEEP);
		bf->name = "box";
		bf->firstchar = (int)WSFONT_BOX_BASE;
		bf->numchars = 16;
		bf->encoding = f->encoding;
		bf->fontwidth = f->fontwidth;
		bf->fontheight = f->fontheight;
		bf->stride = f->stride;
		bf->bitorder = f->bitorder;
		bf->byteorder = f->byteorder;
		if (sz != 0)
			make_box_glyphs(bf);
		else {
			kmem_free(bf->data, 1);
			memset(bf, 0, sizeof(*bf));
		}
	}

	if (f->fontwidth < 4 || f->fontwidth > 32)
		panic("rasops_init: fontwidth assumptions botched!");

	// Centring moved ri_bits on the previous run; without going back to the start the offsets
	// would add up.
	if (ri->ri_flags & RI_CONFIGURED) {
		ri->ri_bits = ri->ri_bits_start;
		ri->ri_hwbits = ri->ri_hwbits_start;
	}

	const int b = depth_bits(ri->ri_depth);
	const int fw = (int)f->fontwidth, fh = (int)f->fontheight;
	// At least 20 columns and 10 rows are asked for, then cut to what the buffer holds.
	ri->ri_text_width = fw * (wantcols > 20 ? wantcols : 20);
	ri->ri_text_height = (wantrows > 10 ? wantrows : 10) * fh;
	if (ri->ri_text_width > ri->ri_width)
		ri->ri_text_width = ri->ri_width;
	if (ri->ri_text_height > ri->ri_height)
		ri->ri_text_height = ri->ri_height;
	// A text line must fill whole 32-bit words: at 8 bits per pixel a width of 1366 shrinks to
	// 1364. The assertion on ri_delta below depends on it.
	while (ri->ri_text_width > 0 && (ri->ri_text_width * b) % 32 != 0)
		ri->ri_text_width--;

	ri->ri_cols = ri->ri_text_width / fw;
	ri->ri_rows = ri->ri_text_height / fh;
	if (ri->ri_cols == 0 || ri->ri_rows == 0) {
		// A font larger than the buffer leaves no cell to paint.
		ri->ri_flags &= ~RI_CONFIGURED;
		splx(s);
		return -1;
	}
	ri->ri_text_stride = ri->ri_text_width * b / 8;
	ri->ri_delta = ri->ri_stride - ri->ri_text_stride;
	ri->ri_cursor_row = ri->ri_cursor_col = 0;
	// Zero at depths below 8, where a pixel is smaller than a byte.
	ri->ri_pixel_bytes = b / 8;
	ri->ri_cell_bytes = b * fw / 8;
	ri->ri_row_bytes = ri->ri_stride * fh;
	ri->ri_glyph_bytes = (int)(f->stride * f->fontheight);

	if (ri->ri_flags & RI_CLEAR_AT_SETUP) {
		memset(ri->ri_bits, 0, (size_t)ri->ri_height * ri->ri_stride);
		if (ri->ri_hwbits)
			memset(ri->ri_hwbits, 0, (size_t)ri->ri_height * ri->ri_stride);
	}
	// Saved before centring, for the next reconfiguration and for erasing the margins in
	// rasops_eraserows.
	ri->ri_bits_start = ri->ri_bits;
	ri->ri_hwbits_start = ri->ri_hwbits;

	if (ri->ri_flags & RI_CENTRE) {
		int xoff = ((ri->ri_width * b / 8) - ri->ri_text_stride) / 2;
		// Rounded down to a word boundary: 1280 text pixels in 1366 at 8 bits leave 43 on the
		// left, which becomes 40.
		xoff &= ~3;
		int yoff = ri->ri_stride * ((ri->ri_height - ri->ri_text_height) / 2);
		int off = xoff + yoff;
		ri->ri_bits += off;
		if (ri->ri_hwbits)
			ri->ri_hwbits += off;
		ri->ri_text_y = off / ri->ri_stride;
		ri->ri_text_x = (off % ri->ri_stride) * 8 / b;
	} else
		ri->ri_text_x = ri->ri_text_y = 0;
	KASSERT(ri->ri_delta % 4 == 0);
	KASSERT((ri->ri_bits - ri->ri_bits_start) % 4 == 0);
	KASSERT(ri->ri_stride % 4 == 0);

	// Set before the depth is handled, so that a depth's own setup can replace any of them.
	ri->ri_ops.cursor = rasops_cursor;
	ri->ri_ops.mapchar = rasops_mapchar;
	ri->ri_ops.copycols = rasops_copycols;
	ri->ri_ops.erasecols = rasops_erasecols;
	ri->ri_ops.copyrows = rasops_copyrows;
	ri->ri_ops.eraserows = rasops_eraserows;
	ri->ri_ops.replaceattr = nullptr;
	if (ri->ri_depth < 8 || (ri->ri_flags & RI_MONOCHROME)) {
		ri->ri_ops.allocattr = rasops_allocattr_mono;
		ri->ri_capabilities = WSSCREEN_REVERSE | WSSCREEN_UNDERLINE;
	} else {
		ri->ri_ops.allocattr = rasops_allocattr_color;
		ri->ri_capabilities = WSSCREEN_WSCOLORS | WSSCREEN_REVERSE | WSSCREEN_HILIT |
		    WSSCREEN_UNDERLINE;
	}
	ri->ri_draw_cursor = rasops_do_cursor;

	int error = 0;
	switch (ri->ri_depth) {
	case 15:
	case 16:
		rasops15_init(ri);
		ri->ri_flags |= RI_CONFIGURED;
		break;
	case 8:
		rasops8_init(ri);
		ri->ri_flags |= RI_CONFIGURED;
		break;
	case 4:
		rasops4_init(ri);
		ri->ri_flags |= RI_CONFIGURED;
		break;
	case 1:
		rasops1_init(ri);
		ri->ri_flags |= RI_CONFIGURED;
		break;
	case 2:
		rasops2_init(ri);
		ri->ri_flags |= RI_CONFIGURED;
		break;
	case 24:
		rasops24_init(ri);
		ri->ri_flags |= RI_CONFIGURED;
		break;
	case 32:
		rasops32_init(ri);
		ri->ri_flags |= RI_CONFIGURED;
		break;
	default:
		ri->ri_flags &= ~RI_CONFIGURED;
		error = -1;
		break;
	}
	// Comes last, when the operations to be rotated are final.
	if (error == 0 && (ri->ri_flags & RI_ROTATE_MASK))
		rasops_rotate_install(ri);
	splx(s);
	return error;
}

void
rasops_default_layout(struct rasops_info *ri)
{
	// A non-zero red width means the layout is already given and is kept whole.
	if (ri->ri_rnum != 0)
		return;
	ri->ri_rnum = ri->ri_gnum = ri->ri_bnum = 8;
	ri->ri_rpos = 0;
	ri->ri_gpos = 8;
	ri->ri_bpos = 16;
}

// Foreground sits in bits 24-27, background in bits 16-19 and underline in bit 0: 0x07000001 is
// colour 7 on 0, underlined. The underline pointer may be null.
void
rasops_unpack_attr(long attr, int *fg, int *bg, int *underline)
{
	*fg = (int)((uint32_t)attr >> 24) & 0xf;
	*bg = (int)((uint32_t)attr >> 16) & 0xf;
	if (underline != nullptr)
		*underline = (int)(attr & 1);
}

// Tells whether a stamp built for k can be reused. Pixel values are compared besides the
// attribute, because the colour table may change while the attribute stays the same.
bool
rasops_stamp_fits(const struct rasops_stamp_key *k, const struct rasops_info *ri, long attr)
{
	int fg, bg;
	rasops_unpack_attr(attr, &fg, &bg, nullptr);
	return attr == k->attr && ri->ri_colour_pixels[fg] == k->fg &&
	    ri->ri_colour_pixels[bg] == k->bg && ((ri->ri_flags & RI_SWAP_BYTES) != 0) == k->swap;
}

// Records just the fields that rasops_stamp_fits compares; a field added to one belongs in the
// other.
void
rasops_stamp_made(struct rasops_stamp_key *k, const struct rasops_info *ri, long attr)
{
	int fg, bg;
	rasops_unpack_attr(attr, &fg, &bg, nullptr);
	k->attr = attr;
	k->fg = ri->ri_colour_pixels[fg];
	k->bg = ri->ri_colour_pixels[bg];
	k->swap = (ri->ri_flags & RI_SWAP_BYTES) != 0;
}

const uint8_t *
rasops_glyph(const struct rasops_info *ri, u_int glyph, const struct wsdisplay_font **fontp)
{
	const struct wsdisplay_font *f = ri->ri_font;
	// Bits 24-30 equal to 1 select the box font; bit 31 is ignored in this test.
	if (((glyph >> 24) & 0x7f) == 1) {
		f = &ri->ri_box_font;
		if (f->data == nullptr)
			return nullptr;
	}
	// The first test keeps the unsigned subtraction from wrapping. On failure fontp is left
	// untouched, so callers must check for null before using it.
	if (glyph < (u_int)f->firstchar || glyph - (u_int)f->firstchar >= (u_int)f->numchars)
		return nullptr;
	*fontp = f;
	return (const uint8_t *)f->data + (size_t)(glyph - (u_int)f->firstchar) *
	    f->stride * f->fontheight;
}

void
rasops_cursor(void *c, int on, int row, int col)
{
	auto *ri = (struct rasops_info *)c;
	// The old cell has to be inverted back before the position changes, or its image would stay
	// behind. RI_CURSOR_SHOWN records that a cell is currently inverted.
	if (ri->ri_flags & RI_CURSOR_SHOWN)
		ri->ri_draw_cursor(ri);
	ri->ri_cursor_row = row;
	ri->ri_cursor_col = col;
	if (on) {
		ri->ri_flags |= RI_CURSOR_SHOWN;
		ri->ri_draw_cursor(ri);
	} else
		ri->ri_flags &= ~RI_CURSOR_SHOWN;
}

// A character without a usable glyph becomes a space with result 0. That includes box characters
// when no box glyphs were built.
int
rasops_mapchar(void *c, int uc, u_int *glyph)
{
	auto *ri = (struct rasops_info *)c;
	int g = wsfont_map_unichar(ri->ri_font, uc);
	bool box = g >= 0 && (((u_int)g >> 24) & 0x7f) == 1;
	if (g < 0 || (box && ri->ri_box_font.data == nullptr) ||
	    (!box && g < ri->ri_font->firstchar)) {
		*glyph = ' ';
		return 0;
	}
	*glyph = (u_int)g;
	return 5;
}

// Does no clipping: both row ranges must lie within the grid.
void
rasops_copyrows(void *c, int src, int dst, int n)
{
	auto *ri = (struct rasops_info *)c;
	if (n <= 0 || src == dst)
		return;
	const int fh = (int)ri->ri_font->fontheight;
	const int rows = n * fh;
	uint8_t *sp = ri->ri_bits + (size_t)src * ri->ri_row_bytes;
	uint8_t *dp = ri->ri_bits + (size_t)dst * ri->ri_row_bytes;
	uint8_t *hp = ri->ri_hwbits ? ri->ri_hwbits + (size_t)dst * ri->ri_row_bytes : nullptr;
	const size_t len = (size_t)ri->ri_text_stride;
	for (int i = 0; i < rows; i++) {
		int y = dst < src ? i : rows - 1 - i;
		const uint8_t *s = sp + (size_t)y * ri->ri_stride;
		if (hp)
			memcpy(hp + (size_t)y * ri->ri_stride, s, len);
		memmove(dp + (size_t)y * ri->ri_stride, s, len);
	}
}

void
rasops_copycols(void *c, int row, int src, int dst, int n)
{
	auto *ri = (struct rasops_info *)c;
	if (n <= 0 || src == dst)
		return;
	const size_t base = (size_t)row * ri->ri_row_bytes;
	const size_t len = (size_t)n * ri->ri_cell_bytes;
	for (u_int y = 0; y < ri->ri_font->fontheight; y++) {
		size_t off = base + (size_t)y * ri->ri_stride;
		uint8_t *d = ri->ri_bits + off + (size_t)dst * ri->ri_cell_bytes;
		memmove(d, ri->ri_bits + off + (size_t)src * ri->ri_cell_bytes, len);
		// Taken from the moved bytes, since overlapping columns may have overwritten the source.
		if (ri->ri_hwbits)
			memcpy(ri->ri_hwbits + off + (size_t)dst * ri->ri_cell_bytes, d, len);
	}
}

void
rasops_eraserows(void *c, int row, int n, long attr)
{
	auto *ri = (struct rasops_info *)c;
	int fg, bg;
	rasops_unpack_attr(attr, &fg, &bg, nullptr);
	const uint32_t v = ri->ri_colour_pixels[bg];
	// Only a full erase with RI_CLEAR_WHOLE reaches the margins around the text, hence the
	// unshifted start pointers.
	if (row == 0 && n == ri->ri_rows && (ri->ri_flags & RI_CLEAR_WHOLE)) {
		size_t len = (size_t)ri->ri_height * ri->ri_stride;
		fill_pattern(ri->ri_bits_start, 0, len, v);
		if (ri->ri_hwbits_start)
			fill_pattern(ri->ri_hwbits_start, 0, len, v);
		return;
	}
	// Rows above the grid are cut off: row -2 with n = 5 becomes row 0 with n = 3. A count that
	// ends up negative paints nothing.
	if (row < 0) {
		n += row;
		row = 0;
	}
	if (row + n > ri->ri_rows)
		n = ri->ri_rows - row;
	const int rows = n * (int)ri->ri_font->fontheight;
	for (int y = 0; y < rows; y++) {
		size_t off = (size_t)row * ri->ri_row_bytes + (size_t)y * ri->ri_stride;
		fill_pattern(ri->ri_bits + off, 0, (size_t)ri->ri_text_stride, v);
		if (ri->ri_hwbits)
			fill_pattern(ri->ri_hwbits + off, 0, (size_t)ri->ri_text_stride, v);
	}
}

void
rasops_erasecols(void *c, int row, int col, int n, long attr)
{
	auto *ri = (struct rasops_info *)c;
	if (row < 0 || row >= ri->ri_rows)
		return;
	if (col < 0) {
		n += col;
		col = 0;
	}
	if (col + n > ri->ri_cols)
		n = ri->ri_cols - col;
	if (n <= 0)
		return;
	int fg, bg;
	rasops_unpack_attr(attr, &fg, &bg, nullptr);
	const uint32_t v = ri->ri_colour_pixels[bg];
	const size_t len = (size_t)n * ri->ri_cell_bytes;
	const size_t coff = (size_t)col * ri->ri_cell_bytes;
	for (u_int y = 0; y < ri->ri_font->fontheight; y++) {
		size_t off = (size_t)row * ri->ri_row_bytes + (size_t)y * ri->ri_stride + coff;
		// The column offset alone gives the pattern's phase, because every line starts on a word
		// boundary.
		fill_pattern(ri->ri_bits + off, coff, len, v);
		if (ri->ri_hwbits)
			fill_pattern(ri->ri_hwbits + off, coff, len, v);
	}
}

int
rasops_allocattr_color(void *, int fg, int bg, int flags, long *attrp)
{
	if ((u_int)fg > 15 || (u_int)bg > 15 || (flags & WSATTR_BLINK))
		return EINVAL;
	// Without WSATTR_WSCOLORS the given colours are replaced by 7 on 0, though they must still
	// pass the range check above.
	if (!(flags & WSATTR_WSCOLORS)) {
		fg = 7;
		bg = 0;
	}
	if (flags & WSATTR_REVERSE) {
		int t = fg;
		fg = bg;
		bg = t;
	}
	// Applied after the swap, so it brightens the colour finally used as foreground: reversed
	// default colours give 8 on 7.
	if (flags & WSATTR_HILIT)
		fg += 8;
	long a = ((long)bg << 16) | ((long)fg << 24);
	if (flags & WSATTR_UNDERLINE)
		a |= 1;
	if (rasops_isgray(fg))
		a |= 2;
	if (rasops_isgray(bg))
		a |= 4;
	*attrp = a;
	return 0;
}

// Ignores the colour arguments and refuses flags that need colour. Plain text is 0x01000006 and
// reversed text 0x00010006; the 6 sets the same two bits that the colour version sets for grays.
int
rasops_allocattr_mono(void *, int, int, int flags, long *attrp)
{
	if (flags & (WSATTR_BLINK | WSATTR_HILIT | WSATTR_WSCOLORS))
		return EINVAL;
	int fg = 1, bg = 0;
	if (flags & WSATTR_REVERSE) {
		fg = 0;
		bg = 1;
	}
	long a = ((long)bg << 16) | ((long)fg << 24) | 6;
	if (flags & WSATTR_UNDERLINE)
		a |= 1;
	*attrp = a;
	return 0;
}
