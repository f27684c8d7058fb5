// Virtual consoles over raster operations: per-screen text buffers that
// every painting lands in first, so screens can be switched and redrawn.
#pragma once

#include "dev/rasops/rasops.h"
#include "dev/wscons/wsdisplayvar.h"
#include "sys/callout.h"
#include "sys/queue.h"

// Declares the two records behind the virtual consoles and the functions that work on them. A
// vcons_state belongs to one display and holds the driver's hooks, the saved painting functions
// and the switch in progress; each vcons_screen on its list holds a raster record and the text
// buffers. vcons_init must come before any screen is set up, because it clears the state and its
// list.
struct vcons_state;

struct vcons_screen {
	struct rasops_info scr_ri;	// scr_ri.ri_hw points back here
	LIST_ENTRY(vcons_screen) next;
	void	*scr_cookie;
	struct vcons_state *scr_vd;
	const struct wsscreen_descr *scr_type;
	// Start of the single allocation; scr_chars points into it and must not be freed by itself.
	uint32_t *scr_attrs;		// cols x rows, then the characters
	uint32_t *scr_chars;
	// Fills new cells, and clears the display before a redraw when RI_CLEAR_WHOLE is set.
	long	scr_defattr;
	int	scr_flags;
	int	scr_status;
	// Nonzero while the screen is being painted; vcons_do_switch waits for it to clear.
	int	scr_busy;
};

// scr_flags.
inline constexpr int VCONS_NO_REDRAW = 0x01;
// The screen's memory is not freed by vcons_free_screen, only unlinked.
inline constexpr int VCONS_SCREEN_IS_STATIC = 0x02;
// Painting reaches the buffers only, even while the screen is visible.
inline constexpr int VCONS_DONT_DRAW = 0x08;
// Copies are painted from the buffers instead of by the raster copy; it is read in
// vcons_init_screen, so the init_screen hook is the last place to set it.
inline constexpr int VCONS_NO_COPYCOLS = 0x10;
inline constexpr int VCONS_NO_COPYROWS = 0x20;
// scr_status.
inline constexpr int VCONS_IS_VISIBLE = 0x01;

struct vcons_state {
	void	*cookie;
	void	(*init_screen)(void *cookie, struct vcons_screen *scr, int existing,
		    long *defattr);
	int	(*ioctl)(void *v, void *vs, u_long cmd, void *data, int flag, struct lwp *l);
	// The raster record's own painting, saved from the first screen.
	void	(*copycols)(void *, int, int, int, int);
	void	(*erasecols)(void *, int, int, int, long);
	void	(*copyrows)(void *, int, int, int);
	void	(*eraserows)(void *, int, int, long);
	void	(*putchar)(void *, int, int, u_int, long);
	void	(*cursor)(void *, int, int, int);
	void	(*show_screen_cb)(struct vcons_screen *scr);
	// Null for a switch made without a callback.
	void	(*switch_cb)(void *, int, int);
	void	*switch_cb_arg;
	callout_t switch_callout;
	LIST_HEAD(, vcons_screen) screens;
	struct vcons_screen *active;
	// The target of a requested switch, null again once it is made.
	struct vcons_screen *wanted;
	const struct wsscreen_descr *defaulttype;
	// Ticks spent waiting for the old screen.
	int	switch_poll_count;
};

// A character cell through the display's ioctls.
struct wsdisplay_char {
	int32_t	row, col;
	uint16_t letter;
	uint8_t	foreground, background;
	uint32_t flags;
};
// The size, 0x10, is also encoded in the two request numbers below, so a change here would change
// them.
static_assert(sizeof(struct wsdisplay_char) == 16);

inline constexpr u_long WSDISPLAYIO_GETWSCHAR = 0xc0105755;
inline constexpr u_long WSDISPLAYIO_PUTWSCHAR = 0xc0105756;
inline constexpr u_long WSDISPLAYIO_SET_POLLING = 0x80045767;

int	vcons_init(struct vcons_state *vd, void *cookie, const struct wsscreen_descr *def,
	    struct wsdisplay_accessops *ao);
int	vcons_init_screen(struct vcons_state *vd, struct vcons_screen *scr, int existing,
	    long *defattr);
int	vcons_alloc_screen(void *v, const struct wsscreen_descr *type, void **cookiep,
	    int *curxp, int *curyp, long *defattrp);
void	vcons_free_screen(void *v, void *cookie);
int	vcons_show_screen(void *v, void *cookie, int waitok, void (*cb)(void *, int, int),
	    void *cbarg);
int	vcons_ioctl(void *v, void *vs, u_long cmd, void *data, int flag, struct lwp *l);
void	vcons_redraw_screen(struct vcons_screen *scr);
void	vcons_hard_switch(struct vcons_screen *scr);
void	vcons_enable_polling(struct vcons_state *vd);
void	vcons_disable_polling(struct vcons_state *vd);
void	vcons_replay_msgbuf(struct vcons_screen *scr);
void	vcons_dummy_init_screen(void *cookie, struct vcons_screen *scr, int existing,
	    long *defattr);
// The interposed painting (cookie = the screen's raster record).
void	vcons_putchar(void *, int row, int col, u_int c, long attr);
void	vcons_cursor(void *, int on, int row, int col);
void	vcons_copycols(void *, int row, int src, int dst, int n);
void	vcons_erasecols(void *, int row, int col, int n, long attr);
void	vcons_copyrows(void *, int src, int dst, int n);
void	vcons_eraserows(void *, int row, int n, long attr);
