// The Bluetooth keyboard: a child of the HID device for one report
// identifier whose modifier bits and key-code array become key events,
// with the LED output report sent when the LEDs change.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/pmf.h"
#include "lib/libkern/libkern.h"
#include "machine/intr.h"
#include "dev/usb/hid.h"
#include "dev/usb/ukbdvar.h"
#include "dev/bluetooth/bthidev.h"
#include "dev/bluetooth/btkbd.h"
#include "dev/wscons/wseventvar.h"
#include "dev/wscons/wskbdvar.h"

namespace {

// Turns successive input reports into key transitions by comparing each one with the last one
// kept. Attaching parses the report descriptor once for the places of the modifier bits, the key
// array and the LED bits, and btkbd_input then reads reports at those places and hands the
// differences to the wskbd child. LED changes go the other way, through the output function saved
// from the attach arguments. Input flows only while the wskbd child exists and has enabled the
// keyboard.
constexpr uint32_t HUP_KEYBOARD = 0x07, HUP_LEDS = 0x08;
constexpr uint32_t HUG_KEYBOARD = 0x00010006;
constexpr u_long WSKBDIO_GTYPE = 0x40045700, WSKBDIO_SETLEDS = 0x8004570B,
    WSKBDIO_GETLEDS = 0x4004570C;
constexpr u_int WSKBD_TYPE_BLUETOOTH = 21;
constexpr uint8_t KEY_ERROR = 0x01;

const char *
btkbd_parse_desc(struct btkbd_softc *sc, const void *desc, int dlen, uint8_t id)
{
	struct hid_parser_state *d = hid_start_parse(desc, dlen, HID_KIND_INPUT);
	struct hid_item_rec h;
	int imod = 0;
	const char *why = nullptr;
	sc->sc_nkeycode = 0;
	while (why == nullptr && hid_get_item(d, &h)) {
		// Constant items are padding, and items of other pages or report identifiers belong to
		// someone else; none of them counts as an error.
		if (h.kind != HID_KIND_INPUT || (h.flags & HIO_CONST_BIT) ||
		    (h.usage >> 16) != HUP_KEYBOARD || h.report_id != id)
			continue;
		if (h.flags & HIO_VARIABLE_BIT) {
			if (h.location.size != 1) {
				why = "bad modifier size";
			} else if (imod >= BTKBD_MAXMOD) {
				why = "too many modifier keys";
			} else {
				sc->sc_modloc[imod] = h.location;
				// The mask follows the order of discovery, not the usage: the first modifier found
				// gets 0x1, the third 0x4. The key keeps the usage's low byte, so usage 0x000700E1
				// gives key 0xE1.
				sc->sc_mods[imod].mask = 1u << imod;
				sc->sc_mods[imod].key = (uint8_t)h.usage;
				imod++;
			}
		} else if (h.location.size != 8) {
			// The tests on the array let btkbd_input copy whole bytes: with 8-bit codes at bit
			// position 16, the first code is simply data[2]. The count limit keeps them inside
			// keycode[].
			why = "key code size != 8";
		} else if (h.location.count > BTKBD_NKEYCODE) {
			why = "too many key codes";
		} else if (h.location.pos % 8 != 0) {
			why = "key codes not on byte boundary";
		} else if (sc->sc_nkeycode != 0) {
			why = "multiple key code arrays\n";
		} else {
			sc->sc_keycodeloc = h.location;
			sc->sc_nkeycode = (int)h.location.count;
		}
	}
	sc->sc_nmod = imod;
	// The parser state is freed before the error is looked at, so both outcomes release it.
	hid_end_parse(d);
	if (why != nullptr)
		return why;
	(void)hid_locate(desc, dlen, HUP_LEDS << 16 | 0x01, id, HID_KIND_OUTPUT, &sc->sc_numloc,
	    nullptr);
	(void)hid_locate(desc, dlen, HUP_LEDS << 16 | 0x02, id, HID_KIND_OUTPUT, &sc->sc_capsloc,
	    nullptr);
	(void)hid_locate(desc, dlen, HUP_LEDS << 16 | 0x03, id, HID_KIND_OUTPUT, &sc->sc_scroloc,
	    nullptr);
	return nullptr;
}

bool
btkbd_has(const struct btkbd_data *d, int n, uint8_t key)
{
	for (int i = 0; i < n; i++)
		if (d->keycode[i] == key)
			return true;
	return false;
}

void
btkbd_input(struct bthidev *hidev, uint8_t *data, int len)
{
	// The cast works because the struct bthidev is the first member of the softc.
	struct btkbd_softc *sc = (struct btkbd_softc *)hidev;
	if (sc->sc_wskbd == nullptr || !sc->sc_enabled)
		return;
	struct btkbd_data *ud = &sc->sc_ndata, *od = &sc->sc_odata;
	memset(ud, 0, sizeof(*ud));
	for (int i = 0; i < sc->sc_nmod; i++) {
		const struct hid_field_location *l = &sc->sc_modloc[i];
		// A modifier whose bit lies past the received bytes reads as released: with len 1, only
		// positions 0 to 7 are looked at.
		if (l->pos + 1 <= (uint32_t)len * 8 && hid_get_data(data, l) != 0)
			ud->modifiers |= sc->sc_mods[i].mask;
	}
	// Key codes past the received report read as none.
	const int n = MIN(sc->sc_nkeycode, BTKBD_NKEYCODE);
	const int at = (int)(sc->sc_keycodeloc.pos / 8);
	for (int i = 0; i < n && at + i < len; i++)
		ud->keycode[i] = data[at + i];
	// A keyboard that cannot tell which keys are down fills the array with this code. Returning
	// before sc_odata is updated means the next good report is compared with the last good one, so
	// held keys are not reported as released.
	if (ud->keycode[0] == KEY_ERROR)
		return;
	// Room for the worst case of 8 + 2 * 6 = 20 events: each modifier changes at most once, and
	// all six old codes go up while six new ones come down.
	struct {
		u_int type;
		int key;
	} ev[BTKBD_MAXMOD + 2 * BTKBD_NKEYCODE];
	int nev = 0;
	const int nmod = MIN(sc->sc_nmod, BTKBD_MAXMOD);
	for (int i = 0; i < nmod; i++) {
		const uint32_t m = sc->sc_mods[i].mask;
		if ((ud->modifiers & m) == (od->modifiers & m))
			continue;
		ev[nev++] = {(ud->modifiers & m) ? WSCONS_EVENT_KEY_DOWN : WSCONS_EVENT_KEY_UP,
		    sc->sc_mods[i].key};
	}
	// Codes are compared as sets, since a key may move to another slot while held. From {4, 5} to
	// {5, 6} the events are 4 up and 6 down, and nothing for 5. Releases are queued before
	// presses.
	if (memcmp(ud->keycode, od->keycode, (size_t)n) != 0) {
		for (int i = 0; i < n; i++)
			if (od->keycode[i] != 0 && !btkbd_has(ud, n, od->keycode[i]))
				ev[nev++] = {WSCONS_EVENT_KEY_UP, od->keycode[i]};
		for (int i = 0; i < n; i++)
			if (ud->keycode[i] != 0 && !btkbd_has(od, n, ud->keycode[i]))
				ev[nev++] = {WSCONS_EVENT_KEY_DOWN, ud->keycode[i]};
	}
	*od = *ud;
	if (nev == 0)
		return;
	const int s = spltty();
	for (int i = 0; i < nev; i++)
		wskbd_input(sc->sc_wskbd, ev[i].type, ev[i].key);
	splx(s);
}

} // namespace

int
btkbd_enable(void *self, int on)
{
	struct btkbd_softc *sc = (struct btkbd_softc *)self;
	sc->sc_enabled = on;
	return 0;
}

void
btkbd_set_leds(void *self, int leds)
{
	struct btkbd_softc *sc = (struct btkbd_softc *)self;
	// An unchanged state sends nothing, which spares the link a report.
	if (sc->sc_leds == leds)
		return;
	sc->sc_leds = leds;
	// Only one-bit LED fields fit the byte sent.
	uint8_t res = 0;
	static const struct {
		int led;
		size_t off;
	} map[] = {
		{WSKBD_LED_NUM, offsetof(struct btkbd_softc, sc_numloc)},
		{WSKBD_LED_CAPS, offsetof(struct btkbd_softc, sc_capsloc)},
		{WSKBD_LED_SCROLL, offsetof(struct btkbd_softc, sc_scroloc)},
	};
	// Each lit LED sets the bit at its field's position: with num lock at position 0 and caps lock
	// at 1, both lit give 0x03. An LED whose field does not fit is left out and the rest are still
	// sent.
	for (const auto &m : map) {
		const struct hid_field_location *l =
		    (const struct hid_field_location *)((const char *)sc + m.off);
		if ((leds & m.led) && l->size == 1 && l->pos < 8)
			res |= (uint8_t)(1u << l->pos);
	}
	if (sc->sc_output != nullptr)
		(void)sc->sc_output(&sc->sc_hidev, &res, 1);
}

int
btkbd_ioctl(void *self, u_long cmd, void *data, int, struct lwp *)
{
	struct btkbd_softc *sc = (struct btkbd_softc *)self;
	switch (cmd) {
	case WSKBDIO_GTYPE:
		*(u_int *)data = WSKBD_TYPE_BLUETOOTH;
		return 0;
	case WSKBDIO_SETLEDS:
		btkbd_set_leds(sc, *(int *)data);
		return 0;
	case WSKBDIO_GETLEDS:
		*(int *)data = sc->sc_leds;
		return 0;
	default:
		return EPASSTHROUGH;
	}
}

namespace {

const struct wskbd_accessops btkbd_accessops = {btkbd_enable, btkbd_set_leds, btkbd_ioctl};
// The USB keyboard's usage-keyed map serves: the reports are the same.
const struct wskbd_mapdata btkbd_keymapdata = {ukbd_keydesctab, 0x200};

int
btkbd_match(device_t, cfdata_t, void *aux)
{
	struct bthidev_attach_args *ba = (struct bthidev_attach_args *)aux;
	// The descriptor may describe several reports, so the keyboard collection has to be found
	// under the identifier being offered.
	return hid_is_collection(ba->ba_desc, ba->ba_dlen, (uint8_t)ba->ba_id, HUG_KEYBOARD) ?
	    1 : 0;
}

void
btkbd_attach(device_t, device_t self, void *aux)
{
	struct btkbd_softc *sc = (struct btkbd_softc *)device_private(self);
	struct bthidev_attach_args *ba = (struct bthidev_attach_args *)aux;
	sc->sc_output = ba->ba_output;
	// The attach arguments also carry results back: the parent finds the input handler here. It is
	// set before parsing, and should parsing fail, sc_wskbd stays null and btkbd_input drops what
	// arrives.
	ba->ba_input = btkbd_input;
	const char *why = btkbd_parse_desc(sc, ba->ba_desc, ba->ba_dlen, (uint8_t)ba->ba_id);
	if (why != nullptr) {
		aprint_error("%s\n", why);
		return;
	}
	aprint_normal("\n");
	struct wskbddev_attach_args wska = {0, &btkbd_keymapdata, &btkbd_accessops, sc};
	sc->sc_wskbd = config_found_ia(self, "wskbddev", &wska, wskbddevprint);
	pmf_device_register(self, nullptr, nullptr);
}

void
btkbd_childdet(device_t self, device_t child)
{
	struct btkbd_softc *sc = (struct btkbd_softc *)device_private(self);
	// Clearing the pointer stops btkbd_input from using a child that is gone and keeps
	// btkbd_detach from detaching it twice.
	if (sc->sc_wskbd == child)
		sc->sc_wskbd = nullptr;
}

int
btkbd_detach(device_t self, int flags)
{
	struct btkbd_softc *sc = (struct btkbd_softc *)device_private(self);
	pmf_device_deregister(self);
	int rv = 0;
	if (sc->sc_wskbd != nullptr)
		rv = config_detach(sc->sc_wskbd, flags);
	return rv;
}

} // namespace

struct cfattach btkbd_ca = {"btkbd", {}, sizeof(struct btkbd_softc), DVF_PRIV_ALLOC,
    btkbd_match, btkbd_attach, btkbd_detach, nullptr, nullptr, btkbd_childdet};
