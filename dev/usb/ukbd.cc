// The USB keyboard: a HID child whose reports (a modifier bitmap and an
// array of pressed key codes) become key-down and key-up events for the
// keyboard class, with the LEDs, the console keyboard's polled input and
// the key-code rewrites of Apple keyboards and the volume keys.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/kmem.h"
#include "sys/errno.h"
#include "sys/pmf.h"
#include "sys/proc.h"
#include "sys/callout.h"
#include "sys/timevar.h"
#include "sys/param.h"
#include "lib/libkern/libkern.h"
#include "machine/intr.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usbdi_util.h"
#include "dev/usb/hid.h"
#include "dev/usb/uhidev.h"
#include "dev/usb/ukbdvar.h"
#include "dev/wscons/wskbdvar.h"

namespace {

constexpr uint32_t HUP_KEYBOARD = 0x0007, HUP_LEDS = 0x0008, HUP_APPLE = 0x00ff;
constexpr uint32_t HID_USAGE2(uint32_t page, uint32_t u) { return page << 16 | u; }
constexpr uint32_t QUIRK_FALSE_RELEASE = 0x80, QUIRK_KBD_ISO_LAYOUT = 0x20000;
// KEY_RELEASE lies above the eight bits of a key code, so one uint16_t holds a whole event: 0x104
// is the release of key 0x04.
constexpr int KEY_ERROR = 0x01, KEY_RELEASE = 0x100, KEY_LEFT_ALT = 0xe2,
	KEY_RIGHT_ALT = 0xe6;
constexpr u_long WSKBDIO_GTYPE = 0x40045700, WSKBDIO_SETLEDS = 0x8004570B,
	WSKBDIO_GETLEDS = 0x4004570C;
constexpr int WSKBD_TYPE_USB = 5;

struct trtab {
	uint16_t from, to;
};
// Marks a target whose low byte is a power-management event, not a key code.
constexpr uint16_t TR_POWER = 0x8000;

const struct trtab trtab_generic[] = {
	{0x7f, TR_POWER | PMFE_AUDIO_VOLUME_TOGGLE},
	{0x80, TR_POWER | PMFE_AUDIO_VOLUME_UP},
	{0x81, TR_POWER | PMFE_AUDIO_VOLUME_DOWN},
	{0, 0},
};

// 0x35 and 0x64 trade places. This works in one pass because ukbd_translate stops at the first
// match and doesn't look up its own result.
const struct trtab trtab_apple_iso[] = {
	{0x35, 0x64}, {0x64, 0x35}, {0x31, 0x32}, {0, 0},
};

const struct trtab trtab_apple_fn[] = {
	{0x0c, 0x5d}, {0x0d, 0x59}, {0x0e, 0x5a}, {0x0f, 0x5b}, {0x10, 0x62}, {0x12, 0x5e},
	{0x13, 0x55}, {0x18, 0x5c}, {0x2a, 0x4c}, {0x28, 0x49}, {0x24, 0x5f}, {0x25, 0x60},
	{0x26, 0x61}, {0x27, 0x54}, {0x2d, 0x67}, {0x33, 0x56}, {0x37, 0x63}, {0x38, 0x57},
	{0x3a, 0xd1}, {0x3b, 0xd2}, {0x3c, 0xd3}, {0x3d, 0xd4}, {0x3e, 0xd5}, {0x3f, 0xd6},
	{0x40, 0xd7}, {0x41, 0xd8}, {0x42, 0xd9}, {0x43, 0xda}, {0x44, 0xdb}, {0x45, 0xdc},
	{0x4f, 0x4d}, {0x50, 0x4a}, {0x51, 0x4e}, {0x52, 0x4b}, {0, 0},
};

// The next keyboard to attach becomes the console keyboard.
bool ukbd_console_pending;
// Shared by all keyboards, so the message in ukbd_cngetc is printed once.
bool ukbd_broken_told;

struct ukbd_softc *
ukbd_of(void *v)
{
	return (struct ukbd_softc *)v;
}

// Rewrites the key codes in place by a table that ends at a zero from. Empty slots are skipped,
// and a code without an entry stays as it is.
void
ukbd_translate(struct ukbd_softc *sc, const struct trtab *tab, struct ukbd_keydata *ud)
{
	for (int i = 0; i < sc->sc_nkeycode; i++) {
		if (ud->keycode[i] == 0)
			continue;
		for (const struct trtab *t = tab; t->from != 0; t++) {
			if (t->from != ud->keycode[i])
				continue;
			if (t->to & TR_POWER) {
				(void)pmf_event_inject(sc->sc_hdev.sc_dev, t->to & 0xff);
				// The event replaces the key, so the slot is emptied and ukbd_decode sees no
				// press. The event is injected for each report that still holds the key.
				ud->keycode[i] = 0;
			} else {
				ud->keycode[i] = (uint8_t)t->to;
			}
			break;
		}
	}
}

// Compares a report with the previous one in sc_odata and turns the differences into events:
// modifiers first, then releases, then presses. They go to the polling queue or to the attached
// wskbd.
void
ukbd_decode(struct ukbd_softc *sc, struct ukbd_keydata *ud)
{
	// One report can give an event for each modifier plus a release and a press for each key slot,
	// so UKBD_MAXKEYS must cover UKBD_MAXMOD + 2 * UKBD_NKEYCODE.
	uint16_t ibuf[UKBD_MAXKEYS];
	int nkeys = 0;
	// The keyboard reports an error, such as too many keys down, in place of its codes. Returning
	// before sc_odata changes keeps the held keys held, where a comparison would release them all.
	if (ud->keycode[0] == KEY_ERROR)
		return;
	if (sc->sc_flags & UKBD_FLAG_APPLE_ISO)
		ukbd_translate(sc, trtab_apple_iso, ud);
	struct ukbd_keydata *od = &sc->sc_odata;
	const uint32_t mod = ud->modifiers, omod = od->modifiers;
	if (mod != omod)
		for (int i = 0; i < sc->sc_nmod; i++) {
			if (((mod & sc->sc_mods[i].mask) != 0) == ((omod & sc->sc_mods[i].mask) != 0))
				continue;
			int key = sc->sc_mods[i].key | ((mod & sc->sc_mods[i].mask) ? 0 : KEY_RELEASE);
			// Left Alt pressed with Fn held is sent as right Alt. The flag remembers this until
			// the release, so the release names the same key even if Fn was let go first;
			// otherwise right Alt would stay down.
			if ((sc->sc_flags & UKBD_FLAG_APPLE_FN) && sc->sc_mods[i].key == KEY_LEFT_ALT) {
				if (!(key & KEY_RELEASE) && (sc->sc_flags & UKBD_FLAG_FN_HELD)) {
					key = KEY_RIGHT_ALT;
					sc->sc_flags |= UKBD_FLAG_ALT_SWAPPED;
				} else if ((key & KEY_RELEASE) && (sc->sc_flags & UKBD_FLAG_ALT_SWAPPED)) {
					key = KEY_RIGHT_ALT | KEY_RELEASE;
					sc->sc_flags &= ~UKBD_FLAG_ALT_SWAPPED;
				}
			}
			ibuf[nkeys++] = (uint16_t)key;
		}
	const int n = sc->sc_nkeycode;
	// Slot order carries no meaning, so each code is searched for in the whole other array. Old 04
	// 05 and new 05 06 give 0x104, the release of 04, then 0x06, the press of 06; 05 gives
	// nothing.
	if (memcmp(ud->keycode, od->keycode, (size_t)n) != 0) {
		for (int i = 0; i < n; i++) {
			const uint8_t key = od->keycode[i];
			if (key == 0)
				continue;
			bool found = false;
			for (int j = 0; j < n && !found; j++)
				found = ud->keycode[j] == key;
			if (!found)
				ibuf[nkeys++] = (uint16_t)(key | KEY_RELEASE);
		}
		for (int i = 0; i < n; i++) {
			const uint8_t key = ud->keycode[i];
			if (key == 0)
				continue;
			bool found = false;
			for (int j = 0; j < n && !found; j++)
				found = od->keycode[j] == key;
			if (!found)
				ibuf[nkeys++] = key;
		}
	}
	// Saved before the returns below, so the next comparison is right even when these events reach
	// no one.
	sc->sc_odata = *ud;
	if (nkeys == 0)
		return;
	// ukbd_cngetc asks for more input only when its queue is empty, so the queue is filled from
	// the start.
	if (sc->sc_flags & UKBD_FLAG_POLLING) {
		memcpy(sc->sc_pollchars, ibuf, (size_t)nkeys * sizeof(ibuf[0]));
		sc->sc_npollchar = nkeys;
		return;
	}
	if (sc->sc_wskbddev == nullptr)
		return;
	const int s = spltty();
	for (int i = 0; i < nkeys; i++) {
		const int key = ibuf[i];
		wskbd_input(sc->sc_wskbddev, (key & KEY_RELEASE) ? WSCONS_EVENT_KEY_UP_RAW :
		    WSCONS_EVENT_KEY_DOWN_RAW, key & 0xff);
	}
	splx(s);
}

// Turns a raw report into a modifier mask and key codes, applies the Fn and volume tables, and
// passes the result to ukbd_decode, at once or through the callout.
void
ukbd_intr(struct uhidev_child *addr, void *ibuf, u_int len)
{
	struct ukbd_softc *sc = (struct ukbd_softc *)addr;
	struct ukbd_keydata *ud = &sc->sc_ndata;
	memset(ud, 0, sizeof(*ud));
	for (int i = 0; i < sc->sc_nmod; i++)
		if (uhidev_get_udata(ibuf, len, &sc->sc_modloc[i]))
			ud->modifiers |= sc->sc_mods[i].mask;
	// Key codes the descriptor places past what arrived read as none.
	const uint32_t at = sc->sc_keycodeloc.pos / 8;
	const int nkeycode = MIN(sc->sc_nkeycode, UKBD_NKEYCODE);
	for (int i = 0; i < nkeycode; i++)
		ud->keycode[i] = at + (uint32_t)i < len ? ((const uint8_t *)ibuf)[at + (uint32_t)i] : 0;
	if (sc->sc_flags & UKBD_FLAG_APPLE_FN) {
		if (uhidev_get_udata(ibuf, len, &sc->sc_apple_fn)) {
			sc->sc_flags |= UKBD_FLAG_FN_HELD;
			// If Fn is let go while a key stays down, the code changes under it: 0x2a was 0x4c and
			// is now 0x2a, so ukbd_decode sends a release of 0x4c and a press of 0x2a.
			ukbd_translate(sc, trtab_apple_fn, ud);
		} else {
			sc->sc_flags &= ~UKBD_FLAG_FN_HELD;
		}
	}
	ukbd_translate(sc, trtab_generic, ud);
	// Each report restarts the wait of a fiftieth of a second and replaces sc_data, so a false
	// release that is corrected in time is never decoded. At hz = 100 the wait is 2 ticks. Polling
	// skips it, because ukbd_cngetc needs the keys within its own loop.
	if ((sc->sc_flags & UKBD_FLAG_DEBOUNCE) && !(sc->sc_flags & UKBD_FLAG_POLLING)) {
		sc->sc_data = *ud;
		callout_reset(&sc->sc_delay, hz / 50, ukbd_delayed_decode, sc);
	} else if (sc->sc_console_keyboard && !(sc->sc_flags & UKBD_FLAG_POLLING)) {
		// The console keyboard is decoded one tick later from the callout, outside this interrupt
		// call.
		sc->sc_data = *ud;
		callout_reset(&sc->sc_delay, 1, ukbd_delayed_decode, sc);
	} else {
		ukbd_decode(sc, ud);
	}
}

// Learns from the report descriptor where modifiers, key codes and LEDs lie. Returns null on
// success or the reason for refusal, which ukbd_attach prints.
const char *
ukbd_parse_desc(struct ukbd_softc *sc)
{
	void *desc;
	int size;
	uhidev_get_report_desc(sc->sc_hdev.sc_parent, &desc, &size);
	struct hid_parser_state *d = hid_start_parse(desc, size, HID_KIND_INPUT);
	struct hid_item_rec h;
	int imod = 0;
	const char *why = nullptr;
	sc->sc_nkeycode = 0;
	while (why == nullptr && hid_get_item(d, &h)) {
		if (h.kind == HID_KIND_INPUT && (h.flags & HIO_VARIABLE_BIT) &&
		    h.usage == HID_USAGE2(HUP_APPLE, 3)) {
			sc->sc_flags |= UKBD_FLAG_APPLE_FN;
			sc->sc_apple_fn = h.location;
		}
		// Constant items are padding, and items with another report ID belong to a different
		// report, so neither describes data that ukbd_intr gets.
		if (h.kind != HID_KIND_INPUT || (h.flags & HIO_CONST_BIT) ||
		    (h.usage >> 16) != HUP_KEYBOARD || h.report_id != sc->sc_hdev.sc_report_id)
			continue;
		if (h.flags & HIO_VARIABLE_BIT) {
			if (h.location.size != 1) {
				why = "bad modifier size";
			} else if (imod >= UKBD_MAXMOD) {
				why = "too many modifier keys";
			} else {
				// The mask bit follows the order of discovery, not the place in the report: the
				// third modifier found gets 0x04. ukbd_intr and ukbd_decode go by the same index,
				// so they agree.
				sc->sc_modloc[imod] = h.location;
				sc->sc_mods[imod].mask = 1u << imod;
				sc->sc_mods[imod].key = (uint8_t)h.usage;
				imod++;
			}
		} else {
			// A non-variable item is an array whose slots each hold the code of a pressed key.
			// ukbd_intr copies whole bytes from a single array, hence the three conditions.
			if (h.location.size != 8)
				why = "key code size != 8";
			else if (h.location.pos % 8 != 0)
				why = "key codes not on byte boundary";
			else if (sc->sc_nkeycode != 0)
				why = "multiple key code arrays\n";
			else {
				sc->sc_keycodeloc = h.location;
				// Slots beyond UKBD_NKEYCODE are ignored, since struct ukbd_keydata has no room
				// for them.
				sc->sc_nkeycode = (int)MIN(h.location.count, (uint32_t)UKBD_NKEYCODE);
			}
		}
	}
	sc->sc_nmod = imod;
	hid_end_parse(d);
	if (why != nullptr)
		return why;
	const uint8_t id = sc->sc_hdev.sc_report_id;
	(void)hid_locate(desc, size, HID_USAGE2(HUP_LEDS, 0x01), id, HID_KIND_OUTPUT,
	    &sc->sc_numloc, nullptr);
	(void)hid_locate(desc, size, HID_USAGE2(HUP_LEDS, 0x02), id, HID_KIND_OUTPUT,
	    &sc->sc_capsloc, nullptr);
	(void)hid_locate(desc, size, HID_USAGE2(HUP_LEDS, 0x03), id, HID_KIND_OUTPUT,
	    &sc->sc_scroloc, nullptr);
	return nullptr;
}

int
ukbd_enable(void *v, int on)
{
	struct ukbd_softc *sc = ukbd_of(v);
	// Only enabling is refused on a dying device; disabling must still reach uhidev_close.
	if (on && sc->sc_dying)
		return EIO;
	if (on && (sc->sc_flags & UKBD_FLAG_ENABLED))
		return EBUSY;
	if (on) {
		sc->sc_flags |= UKBD_FLAG_ENABLED;
		return uhidev_open(&sc->sc_hdev);
	}
	sc->sc_flags &= ~UKBD_FLAG_ENABLED;
	uhidev_close(&sc->sc_hdev);
	return 0;
}

int
ukbd_ioctl(void *v, u_long cmd, void *data, int, struct lwp *)
{
	struct ukbd_softc *sc = ukbd_of(v);
	switch (cmd) {
	case WSKBDIO_GTYPE:
		*(int *)data = WSKBD_TYPE_USB;
		return 0;
	case WSKBDIO_SETLEDS:
		ukbd_set_leds(v, *(int *)data);
		return 0;
	case WSKBDIO_GETLEDS:
		*(int *)data = sc->sc_leds;
		return 0;
	}
	// Tells the caller that the command is not handled here, which is different from an error in a
	// known command.
	return EPASSTHROUGH;
}

const struct wskbd_accessops ukbd_accessops = {ukbd_enable, ukbd_set_leds, ukbd_ioctl};

// Several reports can share one interface, so the test is for the collection of this child's
// report ID alone.
int
ukbd_match(device_t, cfdata_t, void *aux)
{
	struct uhidev_child_args *uha = (struct uhidev_child_args *)aux;
	void *desc;
	int size;
	uhidev_get_report_desc(uha->parent, &desc, &size);
	if (!hid_is_collection(desc, size, (uint8_t)uha->reportid, HID_USAGE2(1, 6)))
		return UMATCH_NONE;
	return 3;
}

void
ukbd_attach(device_t parent, device_t self, void *aux)
{
	struct ukbd_softc *sc = (struct ukbd_softc *)device_private(self);
	struct uhidev_child_args *uha = (struct uhidev_child_args *)aux;
	(void)parent;
	sc->sc_hdev.sc_dev = self;
	sc->sc_hdev.sc_intr = ukbd_intr;
	sc->sc_hdev.sc_parent = uha->parent;
	sc->sc_hdev.sc_report_id = (uint8_t)uha->reportid;
	sc->sc_flags = 0;
	aprint_naive("\n");
	if (!pmf_device_register(self, nullptr, nullptr)) {
		aprint_normal("\n");
		aprint_error_dev(self, "couldn't establish power handler\n");
	}
	const char *why = ukbd_parse_desc(sc);
	// Leaves before the callout exists and with sc_attached still 0, so ukbd_detach does not touch
	// the callout.
	if (why != nullptr) {
		aprint_normal("\n");
		aprint_error_dev(self, "attach failed, %s\n", why);
		return;
	}
	const uint32_t *q = uha->uiaa != nullptr ? usbd_get_quirks(uha->uiaa->device) : nullptr;
	if (q != nullptr && (*q & QUIRK_FALSE_RELEASE))
		sc->sc_flags |= UKBD_FLAG_DEBOUNCE;
	if (q != nullptr && (*q & QUIRK_KBD_ISO_LAYOUT))
		sc->sc_flags |= UKBD_FLAG_APPLE_ISO;
	aprint_normal("\n");
	struct wskbddev_attach_args a;
	a.console = 0;
	// The request is used up by the first keyboard to get here, so a second one attaches as an
	// ordinary keyboard.
	if (ukbd_console_pending) {
		ukbd_console_pending = false;
		sc->sc_console_keyboard = 1;
		a.console = 1;
		wskbd_cnattach(&ukbd_consops, sc, &ukbd_keymapdata);
		(void)ukbd_enable(sc, 1);
	}
	callout_init(&sc->sc_delay, 0);
	// Lights the LEDs for at least 400 ms and then puts them out. The tick count is rounded up: at
	// hz = 64, 25.6 ticks become 26. sc_leds starts at 0, so neither call is dropped as unchanged.
	ukbd_set_leds(sc, WSKBD_LED_SCROLL | WSKBD_LED_NUM | WSKBD_LED_CAPS);
	(void)kpause("ukbdl", false, MAX(1, (400 * hz + 999) / 1000), nullptr);
	ukbd_set_leds(sc, 0);
	a.keymap = &ukbd_keymapdata;
	a.accessops = &ukbd_accessops;
	a.accesscookie = sc;
	sc->sc_wskbddev = config_found_ia(self, "wskbddev", &a, wskbddevprint);
	// Tells ukbd_detach that the callout was set up and has to be halted and destroyed.
	sc->sc_attached = 1;
}

int
ukbd_activate(device_t self, enum devact_t act)
{
	struct ukbd_softc *sc = (struct ukbd_softc *)device_private(self);
	if (act != DVACT_DEACTIVATE)
		return EOPNOTSUPP;
	sc->sc_dying = 1;
	return 0;
}

void
ukbd_childdet(device_t self, device_t child)
{
	// Clearing the pointer makes ukbd_decode drop its events and keeps ukbd_detach from detaching
	// the child twice.
	struct ukbd_softc *sc = (struct ukbd_softc *)device_private(self);
	if (sc->sc_wskbddev == child)
		sc->sc_wskbddev = nullptr;
}

int
ukbd_detach(device_t self, int flags)
{
	struct ukbd_softc *sc = (struct ukbd_softc *)device_private(self);
	pmf_device_deregister(self);
	// A decode still waiting from an earlier report must not run while the console and the child
	// are being taken down.
	if (sc->sc_attached)
		callout_halt(&sc->sc_delay, nullptr);
	if (sc->sc_console_keyboard) {
		aprint_normal("%s: was console keyboard\n", device_xname(self));
		wskbd_cndetach();
		sc->sc_console_keyboard = 0;
		// The console role is put up again, so the next keyboard to attach takes it over, for
		// instance this one plugged in again.
		ukbd_console_pending = true;
	}
	int rv = 0;
	if (sc->sc_wskbddev != nullptr)
		rv = config_detach(sc->sc_wskbddev, flags);
	// Detaching the child may already have closed the device through ukbd_enable, so the state is
	// tested first.
	if (sc->sc_hdev.sc_state & UHIDEV_OPEN)
		uhidev_close(&sc->sc_hdev);
	if (sc->sc_attached) {
		callout_destroy(&sc->sc_delay);
		sc->sc_attached = 0;
	}
	return rv;
}

} // namespace

// The keysyms by key code of the US layout, the base of every other.
#define K(n) KS_KEYCODE(n)
// Each K() entry opens a key and the keysyms up to the next K() belong to it, plain before
// shifted: key 0x1e gives '1', or '!' with shift. The entries differ in length, so a dropped K()
// would hand its symbols to the key before.
const keysym_t ukbd_keydesc_us[] = {
	K(0x04), 'a', K(0x05), 'b', K(0x06), 'c', K(0x07), 'd', K(0x08), 'e', K(0x09), 'f',
	K(0x0a), 'g', K(0x0b), 'h', K(0x0c), 'i', K(0x0d), 'j', K(0x0e), 'k', K(0x0f), 'l',
	K(0x10), 'm', K(0x11), 'n', K(0x12), 'o', K(0x13), 'p', K(0x14), 'q', K(0x15), 'r',
	K(0x16), 's', K(0x17), 't', K(0x18), 'u', K(0x19), 'v', K(0x1a), 'w', K(0x1b), 'x',
	K(0x1c), 'y', K(0x1d), 'z',
	K(0x1e), '1', '!', K(0x1f), '2', '@', K(0x20), '3', '#', K(0x21), '4', '$',
	K(0x22), '5', '%', K(0x23), '6', '^', K(0x24), '7', '&', K(0x25), '8', '*',
	K(0x26), '9', '(', K(0x27), '0', ')',
	K(0x28), 0x000d, K(0x29), 0xf420, 0x001b, K(0x2a), 0x0008, K(0x2b), 0x0009,
	K(0x2c), 0x0020, K(0x2d), '-', '_', K(0x2e), '=', '+', K(0x2f), '[', '{',
	K(0x30), ']', '}', K(0x31), 0x005c, '|', K(0x32), 0x005c, '|', K(0x33), ';', ':',
	K(0x34), '\'', 0x0022, K(0x35), 0x0060, '~', K(0x36), ',', '<', K(0x37), '.', '>',
	K(0x38), '/', '?', K(0x39), 0xf105,
	K(0x3a), 0xf400, 0xf300, K(0x3b), 0xf401, 0xf301, K(0x3c), 0xf402, 0xf302,
	K(0x3d), 0xf403, 0xf303, K(0x3e), 0xf404, 0xf304, K(0x3f), 0xf405, 0xf305,
	K(0x40), 0xf406, 0xf306, K(0x41), 0xf407, 0xf307, K(0x42), 0xf408, 0xf308,
	K(0x43), 0xf409, 0xf309, K(0x44), 0xf30a, K(0x45), 0xf30b,
	K(0x46), 0xf3c2, K(0x47), 0xf10c, K(0x48), 0xf3c1, K(0x49), 0xf389, K(0x4a), 0xf381,
	K(0x4b), 0xf42c, 0xf382, K(0x4c), 0x007f, K(0x4d), 0xf388, K(0x4e), 0xf42d, 0xf383,
	K(0x4f), 0xf387, K(0x50), 0xf386, K(0x51), 0xf385, K(0x52), 0xf384, K(0x53), 0xf10b,
	K(0x54), 0xf22f, K(0x55), 0xf22a, K(0x56), 0xf22d, K(0x57), 0xf22b, K(0x58), 0xf20d,
	K(0x59), 0xf29c, 0xf231, K(0x5a), 0xf299, 0xf232, K(0x5b), 0xf42d, 0xf29b, 0xf233,
	K(0x5c), 0xf296, 0xf234, K(0x5d), 0xf29d, 0xf235, K(0x5e), 0xf298, 0xf236,
	K(0x5f), 0xf295, 0xf237, K(0x60), 0xf297, 0xf238, K(0x61), 0xf42c, 0xf29a, 0xf239,
	K(0x62), 0xf29e, 0xf230, K(0x63), 0xf29f, 0xf22e, K(0x64), 0x005c, '|',
	K(0x65), 0xf3c0, K(0x68), 0xf30c, K(0x69), 0xf30d, K(0x6a), 0xf30e, K(0x6b), 0xf30f,
	K(0x6d), 0xf36d,
	K(0xe0), 0xf10e, 0xf103, K(0xe1), 0xf101, K(0xe2), 0xf10f, 0xf107, K(0xe3), 0xf110,
	K(0xe4), 0xf104, K(0xe5), 0xf102, K(0xe6), 0xf108, 0xf109, K(0xe7), 0xf111,
};
// Counts array elements, K() markers included, not keys. It must change along with the table.
static_assert(sizeof(ukbd_keydesc_us) / sizeof(keysym_t) == 274, "the US keymap");

// Holds only the two keys that differ from the US table: 0xf105 moves from key 0x39 to 0xe0, and
// 0xf103 goes the other way.
const keysym_t ukbd_keydesc_swapctrlcaps[] = {
	K(0x39), 0xf103, K(0xe0), 0xf10e, 0xf105,
};
#undef K

// The national layouts are in ukbdmap.cc.
const struct wskbd_mapdata ukbd_keymapdata = {ukbd_keydesctab, 0x200};

// Works on sc_data, the copy made when the callout was armed, because ukbd_intr clears and refills
// sc_ndata with each report.
void
ukbd_delayed_decode(void *addr)
{
	struct ukbd_softc *sc = ukbd_of(addr);
	ukbd_decode(sc, &sc->sc_data);
}

void
ukbd_set_leds(void *v, int leds)
{
	struct ukbd_softc *sc = ukbd_of(v);
	// Sending is skipped when nothing changes, so sc_leds must hold the last state asked for.
	if (sc->sc_dying || sc->sc_leds == leds)
		return;
	sc->sc_leds = leds;
	// Each LED sets the bit at its place in the output report: Num Lock at 0 and Caps Lock at 1,
	// both on, give 0x03. An LED whose location isn't one bit wide is left out.
	uint8_t res = 0;
	// Only LEDs within the one byte sent can be lit.
	if ((leds & WSKBD_LED_SCROLL) && sc->sc_scroloc.size == 1 && sc->sc_scroloc.pos < 8)
		res |= (uint8_t)(1 << sc->sc_scroloc.pos);
	if ((leds & WSKBD_LED_NUM) && sc->sc_numloc.size == 1 && sc->sc_numloc.pos < 8)
		res |= (uint8_t)(1 << sc->sc_numloc.pos);
	if ((leds & WSKBD_LED_CAPS) && sc->sc_capsloc.size == 1 && sc->sc_capsloc.pos < 8)
		res |= (uint8_t)(1 << sc->sc_capsloc.pos);
	uhidev_set_report_async(&sc->sc_hdev, UHID_OUTPUT_REPORT, &res, 1);
}

// No keyboard exists yet at this point; the flag is acted on in ukbd_attach.
int
ukbd_cnattach(void)
{
	ukbd_console_pending = true;
	return 0;
}

// Calls come in pairs: on raises the interrupt level and keeps the old one in sc_spl, off restores
// it. sc_pollcount lets ukbd_cngetc see whether polling was switched on.
void
ukbd_cnpollc(void *v, int on)
{
	struct ukbd_softc *sc = ukbd_of(v);
	if (on) {
		sc->sc_spl = splsoftnet();
		sc->sc_pollcount++;
	} else {
		splx(sc->sc_spl);
		sc->sc_pollcount--;
	}
	struct usb_device *dev = sc->sc_hdev.sc_parent->sc_udev;
	if (dev != nullptr)
		usbd_set_polling(dev, on);
}

// Waits without interrupts for one key event and returns it as type and code. The flag sends the
// output of ukbd_decode to sc_pollchars, and the loop drives the USB interface by hand until
// something is there.
void
ukbd_cngetc(void *v, u_int *type, int *data)
{
	struct ukbd_softc *sc = ukbd_of(v);
	bool broken = false;
	if (sc->sc_pollcount == 0) {
		if (!ukbd_broken_told) {
			ukbd_broken_told = true;
			printf("\nThis port is broken, it does not call cnpollc() before calling "
			    "cngetc().\nThis should be fixed, but it will work anyway (for now).\n");
		}
		// Remembers that polling was switched on here, so it is switched off again before
		// returning and the caller's state is kept.
		broken = true;
		ukbd_cnpollc(v, 1);
	}
	sc->sc_flags |= UKBD_FLAG_POLLING;
	while (sc->sc_npollchar <= 0)
		usbd_dopoll(sc->sc_hdev.sc_parent->sc_iface);
	sc->sc_flags &= ~UKBD_FLAG_POLLING;
	const int c = sc->sc_pollchars[0];
	// One report can yield several events; the rest move down and are returned by later calls
	// without polling.
	sc->sc_npollchar--;
	memmove(sc->sc_pollchars, sc->sc_pollchars + 1, (size_t)sc->sc_npollchar *
	    sizeof(sc->sc_pollchars[0]));
	*type = (c & KEY_RELEASE) ? WSCONS_EVENT_KEY_UP_RAW : WSCONS_EVENT_KEY_DOWN_RAW;
	*data = c & 0xff;
	if (broken)
		ukbd_cnpollc(v, 0);
}

const struct wskbd_consops ukbd_consops = {ukbd_cngetc, ukbd_cnpollc, nullptr};

struct cfattach ukbd_ca = {
	"ukbd", {nullptr, nullptr}, sizeof(struct ukbd_softc), DEV_PRIV_SEPARATE,
	ukbd_match, ukbd_attach, ukbd_detach, ukbd_activate, nullptr, ukbd_childdet,
};
