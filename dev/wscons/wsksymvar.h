// Keysyms, keymap entries and keymap descriptions.
#pragma once

#include "sys/types.h"

typedef uint16_t keysym_t;
typedef uint32_t kbd_t;

// Keysym groups.
inline constexpr keysym_t KS_GROUP_Dead_first = 0x0300, KS_GROUP_Dead_last = 0x036f;
inline constexpr keysym_t KS_GROUP_Keycode = 0xe000;
inline constexpr keysym_t KS_GROUP_Mod = 0xf100, KS_GROUP_Keypad = 0xf200;
inline constexpr keysym_t KS_GROUP_Function = 0xf300, KS_GROUP_Command = 0xf400;
inline constexpr keysym_t KS_GROUP_Internal = 0xf500;

inline constexpr keysym_t KS_voidSymbol = 0xf500;
inline constexpr keysym_t KS_Multi_key = 0xf109;
inline constexpr keysym_t KS_f1 = 0xf300, KS_f20 = 0xf313, KS_F1 = 0xf340;

inline constexpr bool
KS_IS_DEADKEY(keysym_t k)
{
	return k >= KS_GROUP_Dead_first && k <= KS_GROUP_Dead_last;
}

inline constexpr bool
KS_IS_KEYCODE(keysym_t k)
{
	return (k & 0xf000) == KS_GROUP_Keycode;
}

// Neither dead, a key code, nor a modifier, keypad, function, command or
// internal keysym: a character.
inline constexpr bool
KS_IS_PLAIN(keysym_t k)
{
	return !KS_IS_DEADKEY(k) && !KS_IS_KEYCODE(k) && !(k >= 0xf000 && k <= 0xf7ff);
}

inline constexpr int
KS_VALUE(keysym_t k)
{
	return k & 0x0fff;
}

inline constexpr keysym_t
KS_KEYCODE(int n)
{
	return (keysym_t)(KS_GROUP_Keycode | (n & 0x0fff));
}

// A keysym that goes in an entry's command field: the command group, and
// the three modifier keys that double as commands (0xf10d..0xf10f).
inline constexpr bool
KS_IS_CMD(keysym_t k)
{
	return (k & 0xff00) == KS_GROUP_Command || (k >= 0xf10d && k <= 0xf10f);
}

// The meta-Escape bit of a layout word.
inline constexpr kbd_t KB_METAESC = 0x20;

struct wscons_keymap {
	keysym_t command;
	keysym_t group1[2];
	keysym_t group2[2];
};
static_assert(sizeof(struct wscons_keymap) == 10, "the keymap entry");

struct wscons_keydesc {
	kbd_t	name;
	kbd_t	base;
	int	map_size;
	const keysym_t *map;
};

struct wskbd_mapdata {
	const struct wscons_keydesc *keydesc;
	kbd_t	layout;
};

keysym_t ksym_upcase(keysym_t);
void	fillmapentry(const keysym_t *, int, struct wscons_keymap *);
void	wskbd_init_keymap(int, struct wscons_keymap **, int *);
int	wskbd_load_keymap(const struct wskbd_mapdata *, struct wscons_keymap **, int *);
void	wskbd_get_mapentry(const struct wskbd_mapdata *, int, struct wscons_keymap *);
keysym_t wskbd_compose_value(const keysym_t *);
