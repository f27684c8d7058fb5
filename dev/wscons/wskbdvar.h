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

// LED bits.
inline constexpr int WSKBD_LED_CAPS = 0x1, WSKBD_LED_NUM = 0x2, WSKBD_LED_SCROLL = 0x4,
    WSKBD_LED_COMPOSE = 0x8;

// Keysyms produced into id->t_out_syms; their number.
int	wskbd_translate(struct wskbd_internal *id, u_int type, int value);
// The same from a known entry, after the class's command step (iscommand:
// the key was a command and yields nothing); *update_leds is 0 while a
// compose sequence waits for more.
int	wskbd_translate_entry(struct wskbd_internal *id, u_int type,
	    const struct wscons_keymap *entry, int iscommand, int *update_leds);
void	wskbd_update_modifier(struct wskbd_internal *id, u_int type, int toggle, int mask);
// The LEDs the modifiers ask for.
int	wskbd_mods_leds(int mods);

// The keyboard class.

#include "dev/wscons/wsmuxvar.h"
#include "sys/callout.h"
#include "sys/device.h"

struct lwp;

struct wskbd_accessops {
	int	(*enable)(void *, int on);
	void	(*set_leds)(void *, int leds);
	int	(*ioctl)(void *, u_long, void *, int, struct lwp *);
};

struct wskbddev_attach_args {
	int	console;
	const struct wskbd_mapdata *keymap;
	const struct wskbd_accessops *accessops;
	void	*accesscookie;
};

struct wskbd_bell_data {
	uint32_t which;		// 0x1 pitch, 0x2 period, 0x4 volume
	uint32_t pitch;
	uint32_t period;
	uint32_t volume;
};
static_assert(sizeof(struct wskbd_bell_data) == 16, "the bell settings");

struct wskbd_keyrepeat_data {
	uint32_t which;		// 0x1 del1, 0x2 delN
	uint32_t del1;		// ms
	uint32_t delN;
};
static_assert(sizeof(struct wskbd_keyrepeat_data) == 12, "the key-repeat settings");

// A program's keymap: count entries at a user address.
struct wskbd_map_data {
	uint32_t maplen;
	uint32_t map;
};
static_assert(sizeof(struct wskbd_map_data) == 8, "the keymap request");
inline constexpr u_int WSKBDIO_MAXMAPLEN = 65536;

// A display parameter, read and written through the display.
struct wsdisplay_param {
	int32_t	param;
	int32_t	min, max, curval;
	int32_t	reserved[4];
};
static_assert(sizeof(struct wsdisplay_param) == 32, "the display parameter");

inline constexpr u_long WSKBDIO_COMPLEXBELL = 0x80105702;
inline constexpr u_long WSKBDIO_SETBELL = 0x80105703;
inline constexpr u_long WSKBDIO_GETBELL = 0x40105704;
inline constexpr u_long WSKBDIO_SETDEFAULTBELL = 0x80105705;
inline constexpr u_long WSKBDIO_GETDEFAULTBELL = 0x40105706;
inline constexpr u_long WSKBDIO_SETKEYREPEAT = 0x800c5707;
inline constexpr u_long WSKBDIO_GETKEYREPEAT = 0x400c5708;
inline constexpr u_long WSKBDIO_SETDEFAULTKEYREPEAT = 0x800c5709;
inline constexpr u_long WSKBDIO_GETDEFAULTKEYREPEAT = 0x400c570a;
inline constexpr u_long WSKBDIO_GETMAP = 0xc008570d;
inline constexpr u_long WSKBDIO_SETMAP = 0x8008570e;
inline constexpr u_long WSKBDIO_GETENCODING = 0x4004570f;
inline constexpr u_long WSKBDIO_SETVERSION = 0x80045719;
inline constexpr u_long WSKBDIO_GETSCROLL = 0x400c5717;
inline constexpr u_long WSKBDIO_SETSCROLL = 0x800c5718;
inline constexpr u_long WSKBDIO_SETMODE = 0x80045713;
inline constexpr u_long WSKBDIO_GETMODE = 0x40045714;
// The modes of the two requests above.
inline constexpr int WSKBD_TRANSLATED = 0, WSKBD_RAW = 1;

// The language bits of a layout word; 1 is a map a program loaded.
inline constexpr kbd_t KB_ENCODING(kbd_t k) { return k & 0x0000ff00; }
inline constexpr kbd_t KB_USER = 0x0100;

typedef int wskbd_hotkey_plugin(struct wskbd_softc *, void *, u_int, int);

struct wskbd_softc {
	struct wsevsrc sc_base;		// first: the multiplexer sees the record as it
	struct wskbd_internal *id;
	const struct wskbd_accessops *sc_accessops;
	void	*sc_accesscookie;
	int	sc_ledstate;		// -1: none sent yet
	int	sc_isconsole;
	struct wskbd_bell_data sc_bell_data;
	struct wskbd_keyrepeat_data sc_keyrepeat_data;
	int	sc_repeating;		// keysyms repeated; 0: none
	callout_t sc_repeat_ch;
	int	sc_translating;		// 0 while a program reads raw events
	int	sc_rawkbd;		// the display takes the driver's own bytes
	int	sc_maplen;
	struct wscons_keymap *sc_map;
	kbd_t	sc_layout;
	int	sc_refcnt;		// threads in read and ioctl; detach waits
	u_char	sc_dying;
	wskbd_hotkey_plugin *sc_hotkey;
	void	*sc_hotkeycookie;
};

// The console keyboard's driver hooks, usable before it attaches.
struct wskbd_consops {
	void	(*getc)(void *, u_int *type, int *data);	// polls for one event
	void	(*pollc)(void *, int on);
	void	(*bell)(void *, u_int pitch, u_int period, u_int volume);	// optional
};

void	wskbd_cnattach(const struct wskbd_consops *, void *conscookie,
	    const struct wskbd_mapdata *);
void	wskbd_cndetach(void);
int	wskbd_cngetc(dev_t);
void	wskbd_cnpollc(dev_t, int on);
void	wskbd_cnbell(dev_t, u_int pitch, u_int period, u_int volume);
// The console keyboard joins the display that attaches as the console.
struct wsevsrc *wskbd_set_console_display(struct device *displaydv, struct wsmux_softc *);
// The console keyboard joins the console display's multiplexer.
int	wsdisplay_set_console_kbd(struct wsevsrc *);

extern struct cfdriver wskbd_cd;
extern const struct cdevsw wskbd_cdevsw;
extern struct cfattach wskbd_ca;
extern struct wskbd_bell_data wskbd_default_bell_data;
extern struct wskbd_keyrepeat_data wskbd_default_keyrepeat_data;

int	wskbddevprint(void *, const char *);
int	wskbd_match(struct device *, struct cfdata *, void *);
void	wskbd_attach(struct device *, struct device *, void *);
int	wskbd_detach(struct device *, int);
int	wskbd_activate(struct device *, devact_t);
void	wskbd_input(struct device *, u_int type, int value);
// In raw mode: the driver's own bytes (scan codes), for the display.
void	wskbd_rawinput(struct device *, const u_char *bytes, int len);
void	wskbd_repeat(void *);
int	wskbd_pickfree(void);
int	wskbd_add_mux(int unit, struct wsmux_softc *);
int	wskbd_set_display(struct device *, struct wsevsrc *);
int	wskbd_displayioctl(struct device *, u_long, void *, int, struct lwp *);
struct device *wskbd_hotkey_register(struct device *, void *, wskbd_hotkey_plugin *);
void	wskbd_hotkey_deregister(struct device *);
int	wskbdopen(dev_t, int, int, struct lwp *);
int	wskbdclose(dev_t, int, int, struct lwp *);
int	wskbdread(dev_t, struct uio *, int);
int	wskbdioctl(dev_t, u_long, void *, int, struct lwp *);
int	wskbdpoll(dev_t, int, struct lwp *);
int	wskbdkqfilter(dev_t, struct knote *);
