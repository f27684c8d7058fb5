// The Bluetooth mouse: a child of the HID device for one report
// identifier whose X, Y, wheel, Z/pan and button fields become relative
// pointer events.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/pmf.h"
#include "lib/libkern/libkern.h"
#include "machine/intr.h"
#include "dev/usb/hid.h"
#include "dev/bluetooth/bthidev.h"
#include "dev/bluetooth/btms.h"
#include "dev/wscons/wsmousevar.h"

namespace {

constexpr uint32_t HUG(uint32_t u) { return 0x00010000 | u; }
constexpr uint32_t HUB(uint32_t u) { return 0x00090000 | u; }
constexpr uint32_t HIO_RELATIVE = 0x4;
constexpr u_long WSMOUSEIO_GTYPE = 0x40045720;
constexpr u_int WSMOUSE_TYPE_BLUETOOTH = 14;

// A signed field of a report of len bytes; a field that is missing or
// runs past the report reads as 0.
int
btms_field(const uint8_t *data, int len, const struct hid_field_location *loc)
{
	if (loc->size == 0 || len <= 0 || loc->pos + loc->size > (uint32_t)len * 8)
		return 0;
	return hid_get_data(data, loc);
}

void
btms_input(struct bthidev *hidev, uint8_t *data, int len)
{
	struct btms_softc *sc = (struct btms_softc *)hidev;
	if (sc->sc_wsmouse == nullptr || !sc->sc_enabled)
		return;
	const int dx = btms_field(data, len, &sc->sc_loc_x);
	const int dy = btms_field(data, len, &sc->sc_loc_y);
	int dz = btms_field(data, len, &sc->sc_loc_z);
	const int dw = btms_field(data, len, &sc->sc_loc_w);
	uint32_t buttons = 0;
	for (int i = 0; i < sc->sc_num_buttons; i++) {
		if (btms_field(data, len, &sc->sc_loc_button[i]) == 0)
			continue;
		// The device's second button is the right one, its third the middle.
		const int bit = i == 1 ? 2 : i == 2 ? 1 : i;
		buttons |= 1u << bit;
	}
	if (sc->sc_flags & BTMS_REVZ)
		dz = -dz;
	if (dx == 0 && dy == 0 && dz == 0 && dw == 0 && buttons == sc->sc_buttons)
		return;
	sc->sc_buttons = buttons;
	const int s = spltty();
	wsmouse_input(sc->sc_wsmouse, buttons, dx, -dy, dz, dw, 0);
	splx(s);
}

} // namespace

int
btms_wsmouse_enable(void *self)
{
	struct btms_softc *sc = (struct btms_softc *)self;
	if (sc->sc_enabled)
		return EBUSY;
	sc->sc_enabled = 1;
	return 0;
}

void
btms_wsmouse_disable(void *self)
{
	struct btms_softc *sc = (struct btms_softc *)self;
	sc->sc_enabled = 0;
}

int
btms_wsmouse_ioctl(void *, u_long cmd, void *data, int, struct lwp *)
{
	if (cmd == WSMOUSEIO_GTYPE) {
		*(u_int *)data = WSMOUSE_TYPE_BLUETOOTH;
		return 0;
	}
	return EPASSTHROUGH;
}

const struct wsmouse_accessops btms_wsmouse_accessops = {btms_wsmouse_enable,
    btms_wsmouse_ioctl, btms_wsmouse_disable};

namespace {

int
btms_match(device_t, cfdata_t, void *aux)
{
	struct bthidev_attach_args *ba = (struct bthidev_attach_args *)aux;
	return hid_is_collection(ba->ba_desc, ba->ba_dlen, (uint8_t)ba->ba_id, HUG(0x02)) ? 1 : 0;
}

void
btms_attach(device_t, device_t self, void *aux)
{
	struct btms_softc *sc = (struct btms_softc *)device_private(self);
	struct bthidev_attach_args *ba = (struct bthidev_attach_args *)aux;
	const void *desc = ba->ba_desc;
	const int dlen = ba->ba_dlen;
	const uint8_t id = (uint8_t)ba->ba_id;
	ba->ba_input = btms_input;
	uint32_t flags;
	static const struct {
		uint32_t usage;
		const char *name;
	} axes[] = {{HUG(0x30), "X"}, {HUG(0x31), "Y"}};
	for (const auto &a : axes) {
		struct hid_field_location *loc = a.usage == HUG(0x30) ? &sc->sc_loc_x : &sc->sc_loc_y;
		flags = 0;
		if (!hid_locate(desc, dlen, a.usage, id, HID_KIND_INPUT, loc, &flags) ||
		    (flags & (HIO_RELATIVE | HIO_CONST_BIT)) != HIO_RELATIVE) {
			aprint_error("%s report 0x%04x not supported\n", a.name, flags);
			return;
		}
	}
	struct hid_field_location *zloc = &sc->sc_loc_z;
	if (hid_locate(desc, dlen, HUG(0x38), id, HID_KIND_INPUT, zloc, &flags)) {
		if (flags & HIO_RELATIVE) {
			sc->sc_flags |= BTMS_HASZ;
			// The wheel turns the other way from the Z axis.
			sc->sc_flags ^= BTMS_REVZ;
			zloc = &sc->sc_loc_w;
		} else {
			aprint_normal("Wheel report 0x%04x ignored\n", flags);
			memset(zloc, 0, sizeof(*zloc));
		}
	}
	if (hid_locate(desc, dlen, HUG(0x32), id, HID_KIND_INPUT, zloc, &flags) ||
	    hid_locate(desc, dlen, 0x000c0238, id, HID_KIND_INPUT, zloc, &flags)) {
		if (!(flags & HIO_RELATIVE))
			memset(zloc, 0, sizeof(*zloc));
		else if (sc->sc_flags & BTMS_HASZ)
			sc->sc_flags |= BTMS_HASW;
		else
			sc->sc_flags |= BTMS_HASZ;
	}
	int i;
	for (i = 1; i <= BTMS_MAX_BUTTONS; i++)
		if (!hid_locate(desc, dlen, HUB(i), id, HID_KIND_INPUT, &sc->sc_loc_button[i - 1],
		    nullptr))
			break;
	sc->sc_num_buttons = i - 1;
	const bool w = (sc->sc_flags & BTMS_HASW) != 0;
	aprint_normal(": %d button%s%s%s%s.\n", sc->sc_num_buttons,
	    sc->sc_num_buttons == 1 ? "" : "s", w ? ", W" : "",
	    (sc->sc_flags & BTMS_HASZ) ? " and Z dir" : "", w ? "s" : "");
	struct wsmousedev_attach_args wsma = {&btms_wsmouse_accessops, sc};
	sc->sc_wsmouse = config_found_ia(self, "wsmousedev", &wsma, wsmousedevprint);
	pmf_device_register(self, nullptr, nullptr);
}

void
btms_childdet(device_t self, device_t child)
{
	struct btms_softc *sc = (struct btms_softc *)device_private(self);
	if (sc->sc_wsmouse == child)
		sc->sc_wsmouse = nullptr;
}

int
btms_detach(device_t self, int flags)
{
	struct btms_softc *sc = (struct btms_softc *)device_private(self);
	pmf_device_deregister(self);
	int rv = 0;
	if (sc->sc_wsmouse != nullptr)
		rv = config_detach(sc->sc_wsmouse, flags);
	return rv;
}

} // namespace

struct cfattach btms_ca = {"btms", {}, sizeof(struct btms_softc), DVF_PRIV_ALLOC, btms_match,
    btms_attach, btms_detach, nullptr, nullptr, btms_childdet};
