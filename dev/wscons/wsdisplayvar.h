// What display drivers and terminal emulations share with the display class.
#pragma once

#include "sys/types.h"

// The emulation-painting operations a driver gives each screen type.
struct wsdisplay_emulops {
	void	(*cursor)(void *c, int on, int row, int col);
	int	(*mapchar)(void *c, int unicode, u_int *glyph);
	void	(*putchar)(void *c, int row, int col, u_int glyph, long attr);
	void	(*copycols)(void *c, int row, int srccol, int dstcol, int ncols);
	void	(*erasecols)(void *c, int row, int startcol, int ncols, long attr);
	void	(*copyrows)(void *c, int srcrow, int dstrow, int nrows);
	void	(*eraserows)(void *c, int row, int nrows, long attr);
	int	(*allocattr)(void *c, int fg, int bg, int flags, long *attrp);
	void	(*replaceattr)(void *c, long oldattr, long newattr);
};

// allocattr flags.
inline constexpr int WSATTR_REVERSE = 0x1;
inline constexpr int WSATTR_HILIT = 0x2;
inline constexpr int WSATTR_BLINK = 0x4;
inline constexpr int WSATTR_UNDERLINE = 0x8;
inline constexpr int WSATTR_WSCOLORS = 0x10;

// Screen capabilities.
inline constexpr int WSSCREEN_WSCOLORS = 0x1;
inline constexpr int WSSCREEN_REVERSE = 0x2;
inline constexpr int WSSCREEN_HILIT = 0x4;
inline constexpr int WSSCREEN_BLINK = 0x8;
inline constexpr int WSSCREEN_UNDERLINE = 0x10;

// A screen type a driver offers.
struct wsscreen_descr {
	const char *name;
	int	ncols, nrows;
	const struct wsdisplay_emulops *textops;
	int	fontwidth, fontheight;
	int	capabilities;
	void	*modecookie;
};

// Rings the bells of the display's keyboards for a screen's emulation.
void	wsdisplay_emulbell(void *screen);
