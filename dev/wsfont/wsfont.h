// The font registry: built-in and loaded fonts, found by name and size,
// handed out in the bit and byte order a console needs.
#pragma once

#include "dev/wscons/wsconsio.h"

// wsfont_find and rasops font kinds.
inline constexpr int WSFONT_FIND_BITMAP = 0x1;
inline constexpr int WSFONT_FIND_ALPHA = 0x2;

// Registry entry flags.
inline constexpr int WSFONT_BUILTIN = 0x1;
inline constexpr int WSFONT_STATIC = 0x2;
inline constexpr int WSFONT_COPY = 0x4;

// The glyph-number value of the synthesised box glyphs.
inline constexpr uint32_t WSFONT_BOX_BASE = 0x01000000;

void	wsfont_init(void);
int	wsfont_find(const char *name, int width, int height, int stride,
	    int bitorder, int byteorder, int flags);
int	wsfont_matches(const struct wsdisplay_font *font, const char *name,
	    int width, int height, int stride, int flags);
int	wsfont_add(struct wsdisplay_font *font, int copy);
int	wsfont_remove(int cookie);
int	wsfont_lock(int cookie, struct wsdisplay_font **fontp);
int	wsfont_unlock(int cookie);
void	wsfont_enum(void (*cb)(const char *, int, int, int));
void	wsfont_walk(void (*cb)(struct wsdisplay_font *, void *, int), void *arg);
int	wsfont_make_cookie(int ident, int bitorder, int byteorder);
int	wsfont_map_unichar(const struct wsdisplay_font *font, int c);

// A quarter turn of a font: clockwise (0) or counter-clockwise (1), into
// a new registered font named with "cw" or "ccw"; its cookie, or -1.
inline constexpr int WSFONT_ROTATE_CW = 0;
inline constexpr int WSFONT_ROTATE_CCW = 1;
int	wsfont_rotate(int cookie, int rotate);
struct wsdisplay_font *wsfont_rotate_cw_internal(struct wsdisplay_font *font);
struct wsdisplay_font *wsfont_rotate_ccw_internal(struct wsdisplay_font *font);

// Checks a font a program hands in before any of it is copied: a glyph
// count and first glyph that name real glyphs, a height, a width a console
// can paint, a stride that holds a row, and data within WSFONT_MAXDATA.
// 0 or EINVAL; *sizep is the glyph data's size.
int	wsfont_check_request(const struct wsdisplay_font_req *req, size_t *sizep);

// The font device.
extern int wsfont_isopen;
int	wsfontopen(dev_t, int, int, struct lwp *);
int	wsfontclose(dev_t, int, int, struct lwp *);
int	wsfontioctl(dev_t, u_long, void *, int, struct lwp *);
void	wsfontattach(int);
extern const struct cdevsw wsfont_cdevsw;
