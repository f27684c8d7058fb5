#ifndef _DEV_USB_UKBDVAR_H_
#define _DEV_USB_UKBDVAR_H_

// The USB keyboard's record, its keymaps and its console methods.

#include "sys/types.h"
#include "sys/callout.h"
#include "dev/usb/hid.h"
#include "dev/usb/uhidev.h"
#include "dev/wscons/wsksymvar.h"

constexpr int UKBD_NKEYCODE = 6, UKBD_MAXMOD = 8;
// Eight modifiers, six releases and six presses.
constexpr int UKBD_MAXKEYS = UKBD_MAXMOD + 2 * UKBD_NKEYCODE;

enum : uint32_t {
	UKBD_FLAG_ENABLED = 0x001, UKBD_FLAG_POLLING = 0x002, UKBD_FLAG_DEBOUNCE = 0x004,
	UKBD_FLAG_APPLE_ISO = 0x008, UKBD_FLAG_APPLE_FN = 0x010, UKBD_FLAG_FN_HELD = 0x100,
	UKBD_FLAG_ALT_SWAPPED = 0x200,
};

struct ukbd_keydata {
	uint32_t modifiers;
	uint8_t	keycode[UKBD_NKEYCODE];
};

struct ukbd_softc {
	struct uhidev_child sc_hdev;
	struct ukbd_keydata sc_ndata, sc_odata, sc_data;
	struct hid_field_location sc_modloc[UKBD_MAXMOD];
	struct {
		uint32_t mask;
		uint8_t key;
	} sc_mods[UKBD_MAXMOD];
	int	sc_nmod;
	struct hid_field_location sc_keycodeloc;
	int	sc_nkeycode;
	uint32_t sc_flags;
	int	sc_console_keyboard;
	callout_t sc_delay;
	struct hid_field_location sc_apple_fn;
	struct hid_field_location sc_numloc, sc_capsloc, sc_scroloc;
	int	sc_leds;
	device_t sc_wskbddev;
	int	sc_spl;
	int	sc_pollcount;
	uint16_t sc_pollchars[UKBD_MAXKEYS];
	int	sc_npollchar;
	uint8_t	sc_attached;	// the callout is set up
	uint8_t	sc_dying;
};

extern const struct wskbd_mapdata ukbd_keymapdata;
extern const keysym_t ukbd_keydesc_us[274], ukbd_keydesc_swapctrlcaps[5];
// Every layout, ended by a zero entry.
extern const struct wscons_keydesc ukbd_keydesctab[];
extern struct cfattach ukbd_ca;

void	ukbd_set_leds(void *, int);
// The deferred decode of the saved report, which the callout runs.
void	ukbd_delayed_decode(void *);
int	ukbd_cnattach(void);
void	ukbd_cngetc(void *, u_int *, int *);
void	ukbd_cnpollc(void *, int);
// The console keyboard's polled input, handed to the keyboard class.
struct wskbd_consops;
extern const struct wskbd_consops ukbd_consops;

#endif
