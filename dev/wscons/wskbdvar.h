// Key translation: raw key events through a keymap into keysyms, with
// modifiers, locks, dead accents and compose sequences.
#pragma once

#include "dev/wscons/wsksymvar.h"

// Modifier bits of t_mods.
inline constexpr int MOD_SHIFT_L = 0x1, MOD_SHIFT_R = 0x2, MOD_SHIFTLOCK = 0x4;
inline constexpr int MOD_CAPSLOCK = 0x8, MOD_CONTROL_L = 0x10, MOD_CONTROL_R = 0x20;
inline constexpr int MOD_META_L = 0x40, MOD_META_R = 0x80, MOD_MODESHIFT = 0x100;
inline constexpr int MOD_NUMLOCK = 0x200, MOD_COMPOSE = 0x400, MOD_HOLDSCREEN = 0x800;
inline constexpr int MOD_COMMAND = 0x1000, MOD_COMMAND1 = 0x2000, MOD_COMMAND2 = 0x4000;

inline constexpr int WSKBD_TRANSLATION_ESCMETA = 0x1;

struct wskbd_softc;

struct wskbd_internal {
	const struct wskbd_mapdata *t_mapdata;
	const void *t_cons_ops;
	void	*t_cons_cookie;
	int	t_mods;
	int	t_compose_left;
	keysym_t t_compose_buf[2];
	int	t_opts;
	keysym_t t_out_syms[2];
	struct wskbd_softc *t_kbd;	// none for the early console
};

// Raw event types a keyboard driver reports.
inline constexpr u_int WSCONS_EVENT_KEY_UP_RAW = 1;
inline constexpr u_int WSCONS_EVENT_KEY_DOWN_RAW = 2;
inline constexpr u_int WSCONS_EVENT_ALL_KEYS_UP_RAW = 3;

// Keysyms produced into id->t_out_syms; their number.
int	wskbd_translate(struct wskbd_internal *id, u_int type, int value);
