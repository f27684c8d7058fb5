// Raster operations: a linear frame buffer as a text console.
#pragma once

#include "dev/wscons/wsconsio.h"
#include "dev/wscons/wsdisplayvar.h"

// ri_flags.
inline constexpr int RI_CLEAR_WHOLE = 0x1;
inline constexpr int RI_MONOCHROME = 0x2;
inline constexpr int RI_SWAP_BYTES = 0x4;
inline constexpr int RI_CURSOR_SHOWN = 0x8;
inline constexpr int RI_CLEAR_AT_SETUP = 0x10;
inline constexpr int RI_CENTRE = 0x20;
inline constexpr int RI_CONFIGURED = 0x80;
// The panel is a quarter turn from the frame buffer's scan.
inline constexpr int RI_ROTATE_CW = 0x100;
inline constexpr int RI_ROTATE_CCW = 0x200;
inline constexpr int RI_ROTATE_MASK = RI_ROTATE_CW | RI_ROTATE_CCW;
inline constexpr int RI_NO_BOX_GLYPHS = 0x800;
inline constexpr int RI_ALLOW_ALPHA = 0x1000;
inline constexpr int RI_8BIT_DIRECT = 0x2000;

struct rasops_info {
	// Filled by the caller.
	int	ri_depth;
	uint8_t	*ri_bits;
	int	ri_width;
	int	ri_height;
	int	ri_stride;
	uint8_t	*ri_hwbits;

	struct wsdisplay_font *ri_font;
	struct wsdisplay_font ri_box_font;
	int	ri_font_cookie;
	void	*ri_hw;
	int	ri_cursor_row;
	int	ri_cursor_col;
	int	ri_flags;

	uint8_t	ri_rnum, ri_gnum, ri_bnum;
	uint8_t	ri_rpos, ri_gpos, ri_bpos;

	// Computed.
	int	ri_text_width;
	int	ri_text_height;
	int	ri_text_stride;
	int	ri_rows;
	int	ri_cols;
	int	ri_delta;
	int	ri_pixel_bytes;
	int	ri_glyph_bytes;
	int	ri_cell_bytes;
	int	ri_row_bytes;
	uint8_t	*ri_bits_start;
	uint8_t	*ri_hwbits_start;
	int	ri_text_x;
	int	ri_text_y;
	uint32_t ri_colour_pixels[16];
	struct wsdisplay_emulops ri_ops;
	int	ri_capabilities;
	void	(*ri_draw_cursor)(struct rasops_info *);
	// A rotated screen's painters in frame-buffer cells.
	struct wsdisplay_emulops ri_real_ops;
};

// The 16 console colours, and the rest of the 256-entry palette.
extern const uint8_t rasops_cmap[256 * 3];

inline int
rasops_isgray(int c)
{
	return c == 0 || c == 7 || c == 8 || c == 15;
}

int	rasops_init(struct rasops_info *ri, int wantrows, int wantcols);
int	rasops_reconfig(struct rasops_info *ri, int wantrows, int wantcols);
void	rasops_unpack_attr(long attr, int *fg, int *bg, int *underline);

// What a painter's stamp was made from. A stamp serves every screen of its
// depth, so it fits a screen only when made for the same attribute from
// the same two pixel values and byte order: one made for another screen's
// colours or byte order is remade, not used.
struct rasops_stamp_key {
	long	attr = -1;
	uint32_t fg, bg;
	bool	swap;
};
bool	rasops_stamp_fits(const struct rasops_stamp_key *, const struct rasops_info *, long attr);
void	rasops_stamp_made(struct rasops_stamp_key *, const struct rasops_info *, long attr);

// The generic operations (cookie = the record).
void	rasops_cursor(void *, int on, int row, int col);
int	rasops_mapchar(void *, int c, u_int *glyph);
void	rasops_copyrows(void *, int src, int dst, int n);
void	rasops_copycols(void *, int row, int src, int dst, int n);
void	rasops_eraserows(void *, int row, int n, long attr);
void	rasops_erasecols(void *, int row, int col, int n, long attr);
int	rasops_allocattr_color(void *, int fg, int bg, int flags, long *attrp);
int	rasops_allocattr_mono(void *, int fg, int bg, int flags, long *attrp);

// The 15/16-bit painter.
void	rasops15_init(struct rasops_info *ri);
void	rasops15_makestamp(struct rasops_info *ri, long attr);
void	rasops15_putchar(void *, int row, int col, u_int glyph, long attr);
void	rasops15_putchar8(void *, int row, int col, u_int glyph, long attr);
void	rasops15_putchar12(void *, int row, int col, u_int glyph, long attr);
void	rasops15_putchar16(void *, int row, int col, u_int glyph, long attr);

// The 8-bit painter.
void	rasops8_init(struct rasops_info *ri);
void	rasops8_makestamp(struct rasops_info *ri, long attr);
void	rasops8_putchar(void *, int row, int col, u_int glyph, long attr);
void	rasops8_putchar8(void *, int row, int col, u_int glyph, long attr);
void	rasops8_putchar12(void *, int row, int col, u_int glyph, long attr);
void	rasops8_putchar16(void *, int row, int col, u_int glyph, long attr);
void	rasops8_putchar_aa(void *, int row, int col, u_int glyph, long attr);
long	rasops8_stamp_attr(void);
int	rasops8_stamp_builds(void);
// The 4-bit painter: fonts 8, 12 or 16 pixels wide.
void	rasops4_init(struct rasops_info *ri);
void	rasops4_makestamp(struct rasops_info *ri, long attr);
void	rasops4_putchar8(void *, int row, int col, u_int glyph, long attr);
void	rasops4_putchar12(void *, int row, int col, u_int glyph, long attr);
void	rasops4_putchar16(void *, int row, int col, u_int glyph, long attr);
long	rasops4_stamp_attr(void);
int	rasops4_stamp_builds(void);
// The 1-bit painter.
void	rasops1_init(struct rasops_info *ri);
void	rasops1_putchar(void *, int row, int col, u_int glyph, long attr);
void	rasops1_putchar8(void *, int row, int col, u_int glyph, long attr);
void	rasops1_putchar16(void *, int row, int col, u_int glyph, long attr);
void	rasops1_erasecols(void *, int row, int col, int n, long attr);
void	rasops1_copycols(void *, int row, int src, int dst, int n);
void	rasops1_do_cursor(struct rasops_info *ri);
// The 2-bit painter: fonts 8, 12 or 16 pixels wide.
void	rasops2_init(struct rasops_info *ri);
void	rasops2_makestamp(struct rasops_info *ri, long attr);
void	rasops2_putchar8(void *, int row, int col, u_int glyph, long attr);
void	rasops2_putchar12(void *, int row, int col, u_int glyph, long attr);
void	rasops2_putchar16(void *, int row, int col, u_int glyph, long attr);
void	rasops2_erasecols(void *, int row, int col, int n, long attr);
void	rasops2_copycols(void *, int row, int src, int dst, int n);
void	rasops2_do_cursor(struct rasops_info *ri);
long	rasops2_stamp_attr(void);
// The 24-bit painter.
void	rasops24_init(struct rasops_info *ri);
void	rasops24_makestamp(struct rasops_info *ri, long attr);
void	rasops24_putchar(void *, int row, int col, u_int glyph, long attr);
void	rasops24_putchar8(void *, int row, int col, u_int glyph, long attr);
void	rasops24_putchar12(void *, int row, int col, u_int glyph, long attr);
void	rasops24_putchar16(void *, int row, int col, u_int glyph, long attr);
void	rasops24_eraserows(void *, int row, int n, long attr);
void	rasops24_erasecols(void *, int row, int col, int n, long attr);
long	rasops24_stamp_attr(void);
// The 32-bit painter.
void	rasops32_init(struct rasops_info *ri);
void	rasops32_putchar(void *, int row, int col, u_int glyph, long attr);
void	rasops32_putchar_aa(void *, int row, int col, u_int glyph, long attr);
// Painting as from an interrupt of painting: the stamp is in use in
// between (for tests of the re-entered paths).
void	rasops2_enter(void);
void	rasops2_leave(void);
void	rasops24_enter(void);
void	rasops24_leave(void);
// Red at bit 0, green at 8 and blue at 16, eight bits each, unless the
// record already has a colour layout.
void	rasops_default_layout(struct rasops_info *ri);
// What the painter's stamp holds, for tests of its reuse.
long	rasops15_stamp_attr(void);
int	rasops15_stamp_builds(void);

// Rotated screens: the font turned once (and cached), the text's cells
// mapped onto the frame buffer's.
void	rasops_rotate_font(int *cookie, int rotate);
void	rasops_rotate_install(struct rasops_info *ri);
void	rasops_putchar_rotated_cw(void *, int row, int col, u_int glyph, long attr);
void	rasops_putchar_rotated_ccw(void *, int row, int col, u_int glyph, long attr);
void	rasops_copyrows_rotated_cw(void *, int src, int dst, int n);
void	rasops_copyrows_rotated_ccw(void *, int src, int dst, int n);
void	rasops_copycols_rotated_cw(void *, int row, int src, int dst, int n);
void	rasops_copycols_rotated_ccw(void *, int row, int src, int dst, int n);
void	rasops_erasecols_rotated_cw(void *, int row, int col, int n, long attr);
void	rasops_eraserows_rotated_cw(void *, int row, int n, long attr);
void	rasops_copychar(void *, int srow, int drow, int scol, int dcol);
void	rasops_copychar_ccw(void *, int srow, int drow, int scol, int dcol);
// The frame-buffer cell of a text cell (rotated screens).
void	rasops_rotated_cell(const struct rasops_info *ri, int row, int col, int *rrow,
	    int *rcol);

// The glyph bytes of a glyph number in the record's fonts, or none when
// the number names no glyph of them.
const uint8_t *rasops_glyph(const struct rasops_info *ri, u_int glyph,
	    const struct wsdisplay_font **fontp);
