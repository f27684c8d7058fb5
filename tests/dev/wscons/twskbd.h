// Test keyboards the keyboard class's tests attach: a small layout with
// modifiers, a dead accent and command keys, and access operations that
// record enables, LEDs and bells.
#pragma once

#include "dev/wscons/wskbdvar.h"
#include "sys/device.h"

// Key codes of the test layout.
enum : int {
	TK_SHIFT = 1, TK_CAPS = 2, TK_CTRL = 3, TK_ALT = 4, TK_A = 10, TK_2 = 11, TK_ACUTE = 13,
	TK_E = 14, TK_8 = 17, TK_SCREEN1 = 30, TK_CMD1 = 31, TK_CMD2 = 32, TK_HOLD = 33,
	TK_RETURN = 34, TK_SCREEN0 = 35, TK_DEBUG = 36,
	// The display's reset and close keys, then for parameters 1 to 3 each
	// up, down and up round to the lowest.
	TK_RESET = 37, TK_CLOSE = 38, TK_PARAM = 39,
};
// Layout words the test descriptions offer.
inline constexpr kbd_t TK_LAYOUT = 0x0200, TK_LAYOUT_Q = 0x0300;

struct tkbd {
	device_t wskbd;
	int	enabled, enables;
	int	leds, led_calls;
	int	bells;
	struct wskbd_bell_data last_bell;
};
extern struct tkbd tkbds[2];

// Keyboard 0 attaches as the console keyboard.
extern int tkbd_console;
extern const struct wskbd_mapdata tk_mapdata;
// Two test keyboards, joining the multiplexers of those numbers (-1: none).
void	twskbd_attach(int mux0, int mux1);

inline struct wskbd_softc *
tkbd_sc(int unit)
{
	return (struct wskbd_softc *)device_private(tkbds[unit].wskbd);
}

// Presses (type 2) and releases (type 1) in order.
struct tkey {
	u_int	type;
	int	code;
};
// The driver's own request: one key event, as if the hardware reported it.
inline constexpr u_long TKBD_KEY = 0x80085a01;
void	tkbd_keys(int unit, const struct tkey *keys, int n);
