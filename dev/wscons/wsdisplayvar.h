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

// A driver's screen types; the first is the default.
struct wsscreen_list {
	int	nscreens;
	const struct wsscreen_descr *const *screens;
};

// A font load or selection handed to the driver.
struct wsdisplay_font;

// The display access operations a driver gives its wsdisplay.
struct wsdisplay_accessops {
	int	(*ioctl)(void *v, void *vs, u_long cmd, void *data, int flag, struct lwp *l);
	paddr_t	(*mmap)(void *v, void *vs, off_t off, int prot);
	int	(*alloc_screen)(void *v, const struct wsscreen_descr *type, void **cookiep,
		    int *curxp, int *curyp, long *defattrp);
	void	(*free_screen)(void *v, void *cookie);
	int	(*show_screen)(void *v, void *cookie, int waitok, void (*cb)(void *, int, int),
		    void *cbarg);
	int	(*load_font)(void *v, void *cookie, struct wsdisplay_font *font);
	void	(*pollc)(void *v, int on);
	void	(*scroll)(void *v, void *cookie, int lines);
};

// What a driver hands its wsdisplay_emul child.
struct wsemuldisplaydev_attach_args {
	int	console;
	const struct wsscreen_list *scrdata;
	const struct wsdisplay_accessops *accessops;
	void	*accesscookie;
};

// And a wsdisplay_noemul child.
struct wsdisplaydev_attach_args {
	const struct wsdisplay_accessops *accessops;
	void	*accesscookie;
};

// The answer of an ioctl operation that does not know the command.
inline constexpr int WSDISPLAY_PASSTHROUGH = -4;

// The sync operations a graphics client registers on a screen.
struct wscons_syncops {
	int	(*detach)(void *cookie, int waitok, void (*cb)(void *, int, int), void *cbarg);
	int	(*attach)(void *cookie, int waitok, void (*cb)(void *, int, int), void *cbarg);
	int	(*check)(void *cookie);
	void	(*destroy)(void *cookie);
};

struct device;
struct wsscreen;
struct wsdisplay_softc;

int	wsemuldisplaydevprint(void *aux, const char *pnp);
int	wsdisplaydevprint(void *aux, const char *pnp);

// A screen as the console before autoconfiguration: pre-attached, or
// attached; the display that attaches with the console flag takes it.
void	wsdisplay_cnattach(const struct wsscreen_descr *, void *cookie, int ccol, int crow,
	    long defattr);
void	wsdisplay_preattach(const struct wsscreen_descr *, void *cookie, int ccol, int crow,
	    long defattr);
// 0 none, 1 pre-attached, 2 attached; the console display exists.
extern int wsdisplay_console_initted, wsdisplay_console_attached;

// For keyboards and the multiplexer.
void	wsdisplay_kbdinput(struct device *dev, u_int keysym);
int	wsdisplay_switch(struct device *dev, int no, int waitok);
void	wsdisplay_reset(struct device *dev, int op);
void	wsdisplay_kbdholdscreen(struct device *dev, int hold);
int	wsdisplay_param(struct device *dev, u_long cmd, void *param);
// The console keyboard's hooks into the console record.
void	wsdisplay_set_cons_kbd(int (*getc)(dev_t), void (*pollc)(dev_t, int),
	    void (*bell)(dev_t, u_int, u_int, u_int));
void	wsdisplay_unset_cons_kbd(void);

// For terminal emulations.
void	wsdisplay_emulinput(void *screen, const u_char *data, u_int count);

// For graphics clients.
int	wsscreen_attach_sync(struct wsscreen *, const struct wscons_syncops *, void *cookie);
int	wsscreen_detach_sync(struct wsscreen *);
int	wsscreen_lookup_sync(struct wsscreen *, const struct wscons_syncops *, void **cookiep);
int	wsdisplay_maxscreenidx(struct wsdisplay_softc *);
int	wsdisplay_screenstate(struct wsdisplay_softc *, int idx);
int	wsdisplay_getactivescreen(struct wsdisplay_softc *);
int	wsscreen_switchwait(struct wsdisplay_softc *, int idx);
int	wsdisplay_handlex(int resume);
