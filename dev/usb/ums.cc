// The USB mouse: a HID child for mice, pointers and digitizer pens; the
// X, Y, wheel, Z/pan and button fields of its reports become pointer
// events (relative, or absolute for tablets) with up to 31 buttons.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/pmf.h"
#include "lib/libkern/libkern.h"
#include "machine/intr.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usbdi_util.h"
#include "dev/usb/hid.h"
#include "dev/usb/uhidev.h"
#include "dev/usb/umsvar.h"
#include "dev/wscons/wsmousevar.h"

namespace {

// HID usages are 32 bits wide, the usage page in the high half and the usage in the low half, so
// HUG(0x30) is 0x00010030, the X axis. HUD does the same for the digitizer page and HUB for the
// button page.
constexpr uint32_t HUG(uint32_t u) { return 0x00010000 | u; }
constexpr uint32_t HUD(uint32_t u) { return 0x000d0000 | u; }
constexpr uint32_t HUB(uint32_t u) { return 0x00090000 | u; }
// The two masks share the value 4 but test different words: HIO_RELATIVE the flags of a report
// field, QUIRK_MOUSE_FLIP_Z the quirk word of the device.
constexpr uint32_t HIO_RELATIVE = 0x4, QUIRK_MOUSE_FLIP_Z = 0x4;
constexpr u_long WSMOUSEIO_GTYPE = 0x40045720;
constexpr int WSMOUSE_TYPE_USB = 3, WSMOUSE_TYPE_TPANEL = 6;

// Pen switches that attach appends after the ordinary buttons. The flag beside each usage feeds
// the attach message; the switch itself reaches ums_intr as one more entry of sc_loc_btn.
const struct {
	uint32_t usage, flag;
} digbut[] = {
	{HUD(0x42), UMS_TIP_SWITCH}, {HUD(0x43), UMS_SEC_TIP_SWITCH},
	{HUD(0x44), UMS_BARREL_SWITCH}, {HUD(0x45), UMS_ERASER},
};

// Runs for each report of this child's id. It pulls the fields out at the places ums_attach
// stored, builds a button mask and hands both to wsmouse, with the absolute flags if UMS_ABS is
// set.
void
ums_intr(struct uhidev_child *addr, void *ibuf, u_int len)
{
	struct ums_softc *sc = (struct ums_softc *)addr;
	int dx, dy;
	if (sc->flags & UMS_ABS) {
		// A tablet's positions are never negative.
		dx = (int)uhidev_get_udata(ibuf, len, &sc->sc_loc_x);
		dy = (int)uhidev_get_udata(ibuf, len, &sc->sc_loc_y);
	} else {
		dx = uhidev_get_data(ibuf, len, &sc->sc_loc_x);
		// Relative Y changes sign on the way to wsmouse, so a report of 5 gives dy = -5; the
		// absolute Y above keeps its sign.
		dy = -uhidev_get_data(ibuf, len, &sc->sc_loc_y);
	}
	int dz = uhidev_get_data(ibuf, len, &sc->sc_loc_z);
	if (sc->flags & UMS_REVZ)
		dz = -dz;
	const int dw = uhidev_get_data(ibuf, len, &sc->sc_loc_w);
	uint32_t buttons = 0;
	// Buttons 1 and 2 held down are i = 0 and i = 1, which set bits 0 and 2, a mask of 5. With at
	// most 31 buttons the shift stays inside 32 bits.
	for (int i = 0; i < sc->nbuttons; i++) {
		if (!uhidev_get_data(ibuf, len, &sc->sc_loc_btn[i]))
			continue;
		// The device's third button is the middle one.
		const int bit = i == 1 ? 2 : i == 2 ? 1 : i;
		buttons |= 1u << bit;
	}
	// A button release carries no motion but still passes, because the mask differs from the saved
	// one.
	if (dx == 0 && dy == 0 && dz == 0 && dw == 0 && buttons == sc->sc_buttons)
		return;
	// Saved before the check for a child, so the next report is compared with the newest state
	// even when nobody received this one.
	sc->sc_buttons = buttons;
	if (sc->sc_wsmousedev == nullptr)
		return;
	const int s = spltty();
	wsmouse_input(sc->sc_wsmousedev, buttons, dx, dy, dz, dw,
	    (sc->flags & UMS_ABS) ? WSMOUSE_INPUT_ABSOLUTE_X | WSMOUSE_INPUT_ABSOLUTE_Y : 0);
	splx(s);
}

// Called by wsmouse through ums_accessops. One user at a time: a second enable gets EBUSY until
// ums_disable clears sc_enabled.
int
ums_enable(void *v)
{
	struct ums_softc *sc = (struct ums_softc *)v;
	if (sc->sc_dying)
		return EIO;
	if (sc->sc_enabled)
		return EBUSY;
	sc->sc_enabled = 1;
	// Cleared before the open, since reports can arrive as soon as the pipe runs; a button already
	// held then differs from 0 and is reported.
	sc->sc_buttons = 0;
	return uhidev_open(&sc->sc_hdev);
}

void
ums_disable(void *v)
{
	struct ums_softc *sc = (struct ums_softc *)v;
	sc->sc_enabled = 0;
	uhidev_close(&sc->sc_hdev);
}

int
ums_ioctl(void *v, u_long cmd, void *data, int, struct lwp *)
{
	struct ums_softc *sc = (struct ums_softc *)v;
	if (cmd == WSMOUSEIO_GTYPE) {
		*(u_int *)data = (sc->flags & UMS_ABS) ? WSMOUSE_TYPE_TPANEL : WSMOUSE_TYPE_USB;
		return 0;
	}
	// Tells the caller that the command is not handled here, which is different from a failure.
	return EPASSTHROUGH;
}

// Filled by position: enable, ioctl, disable.
const struct wsmouse_accessops ums_accessops = {ums_enable, ums_ioctl, ums_disable};

int
ums_match(device_t, cfdata_t, void *aux)
{
	struct uhidev_child_args *uha = (struct uhidev_child_args *)aux;
	// This one product is refused before its descriptor is read. The test is skipped when uiaa is
	// null, and ums_attach has to allow for that as well.
	if (uha->uiaa != nullptr && uha->uiaa->vendor == 0x077d && uha->uiaa->product == 0x0410)
		return UMATCH_NONE;
	void *desc;
	int size;
	uhidev_get_report_desc(uha->parent, &desc, &size);
	const uint8_t id = (uint8_t)uha->reportid;
	// Only collections under this child's report id count, so a device with several reports is
	// judged one report at a time. Autoconf gives the child to the driver that returns the highest
	// value.
	if (hid_is_collection(desc, size, id, HUG(0x02)) ||
	    hid_is_collection(desc, size, id, HUG(0x01)) ||
	    hid_is_collection(desc, size, id, HUD(0x02)))
		return 3;
	return UMATCH_NONE;
}

// Finds the report fields and stores their locations for ums_intr, then attaches the wsmouse child
// last, when everything its callbacks use is in place. A return before that leaves sc_wsmousedev
// null.
void
ums_attach(device_t parent, device_t self, void *aux)
{
	struct ums_softc *sc = (struct ums_softc *)device_private(self);
	struct uhidev_child_args *uha = (struct uhidev_child_args *)aux;
	(void)parent;
	sc->sc_hdev.sc_dev = self;
	sc->sc_hdev.sc_intr = ums_intr;
	sc->sc_hdev.sc_parent = uha->parent;
	sc->sc_hdev.sc_report_id = (uint8_t)uha->reportid;
	const uint8_t id = (uint8_t)uha->reportid;
	const uint32_t *q = uha->uiaa != nullptr ? usbd_get_quirks(uha->uiaa->device) : nullptr;
	if (q != nullptr && (*q & QUIRK_MOUSE_FLIP_Z))
		sc->flags |= UMS_REVZ;
	void *desc;
	int size;
	uhidev_get_report_desc(uha->parent, &desc, &size);
	const bool isdigitizer = hid_is_collection(desc, size, id, HUD(0x02));
	if (!pmf_device_register(self, nullptr, nullptr))
		aprint_error_dev(self, "couldn't establish power handler\n");
	uint32_t flags;
	static const struct {
		uint32_t usage;
		const char *name;
	} axes[] = {{HUG(0x30), "X"}, {HUG(0x31), "Y"}};
	// Both axes are required, and they share one mode: a single absolute axis sets UMS_ABS for the
	// pair.
	for (const auto &a : axes) {
		struct hid_field_location *loc = a.usage == HUG(0x30) ? &sc->sc_loc_x : &sc->sc_loc_y;
		bool abs = false;
		const int found = uhidev_locate_axis(desc, size, a.usage, id, loc, &flags, &abs);
		if (found == 0) {
			aprint_error("\n%s: mouse has no %s report\n", device_xname(self), a.name);
			return;
		}
		if (found < 0) {
			aprint_error("\n%s: %s report 0x%04x not supported\n", device_xname(self),
			    a.name, flags);
			return;
		}
		if (abs)
			sc->flags |= UMS_ABS;
	}
	// zloc points at the slot the next scroll field will fill. A usable wheel takes sc_loc_z and
	// moves zloc on to sc_loc_w; otherwise the Z or pan field below gets sc_loc_z.
	struct hid_field_location *zloc = &sc->sc_loc_z;
	if (hid_locate(desc, size, HUG(0x38), id, HID_KIND_INPUT, zloc, &flags)) {
		if ((flags & HIO_RELATIVE) == HIO_RELATIVE) {
			// The toggle works with the quirk: without it a wheel ends up with UMS_REVZ set and
			// ums_intr negates dz, with it the two cancel out.
			sc->flags |= UMS_Z;
			// The wheel turns the other way from the Z axis.
			sc->flags ^= UMS_REVZ;
			zloc = &sc->sc_loc_w;
		} else {
			aprint_verbose("\n%s: Wheel report 0x%04x not supported\n",
			    device_xname(self), flags);
			// hid_locate has already filled in the location, so the size is zeroed to drop the
			// field again.
			zloc->size = 0;
		}
	}
	if (hid_locate(desc, size, HUG(0x32), id, HID_KIND_INPUT, zloc, &flags) ||
	    hid_locate(desc, size, 0x000c0238, id, HID_KIND_INPUT, zloc, &flags)) {
		if ((flags & HIO_RELATIVE) != HIO_RELATIVE) {
			aprint_verbose("\n%s: Z report 0x%04x not supported\n", device_xname(self),
			    flags);
			zloc->size = 0;
		} else if (sc->flags & UMS_Z) {
			// UMS_W is set only where UMS_Z already is, so W never appears without Z.
			sc->flags |= UMS_W;
		} else {
			sc->flags |= UMS_Z;
		}
	}
	// For these two products a scroll location at bit 0 is replaced: Z goes to bit 24 and W 8 bits
	// after it, to bit 32. A position other than 0 is kept.
	if (uha->uiaa != nullptr && uha->uiaa->vendor == 0x045e &&
	    (uha->uiaa->product == 0x071d || uha->uiaa->product == 0x071f)) {
		if ((sc->flags & UMS_Z) && sc->sc_loc_z.pos == 0)
			sc->sc_loc_z.pos = 24;
		if ((sc->flags & UMS_W) && sc->sc_loc_w.pos == 0)
			sc->sc_loc_w.pos = sc->sc_loc_z.pos + 8;
	}
	int i;
	// Stops at the first missing button number. With 1 to 3 present, i ends at 4 and nbuttons is
	// 3; with all 31 present, i ends at 32 and nbuttons is 31.
	for (i = 1; i <= UMS_MAX_BUTTONS; i++)
		if (!hid_locate(desc, size, HUB(i), id, HID_KIND_INPUT, &sc->sc_loc_btn[i - 1],
		    nullptr))
			break;
	sc->nbuttons = i - 1;
	if (isdigitizer)
		for (const auto &d : digbut) {
			// The count is tested first because hid_locate writes to sc_loc_btn[nbuttons], and
			// index 31 would lie past the array. A switch the pen lacks is passed over and leaves
			// no gap in the numbering.
			if (sc->nbuttons < UMS_MAX_BUTTONS &&
			    hid_locate(desc, size, d.usage, id, HID_KIND_INPUT,
			    &sc->sc_loc_btn[sc->nbuttons], nullptr)) {
				sc->nbuttons++;
				sc->flags |= d.flag;
			} else if (sc->nbuttons >= UMS_MAX_BUTTONS) {
				aprint_error_dev(self, "ran out of buttons\n");
			}
		}
	// Three buttons with both scroll fields print as ": 3 buttons, W and Z dirs".
	aprint_normal(": %d button%s%s%s%s%s%s%s%s%s\n", sc->nbuttons,
	    sc->nbuttons == 1 ? "" : "s",
	    (sc->flags & UMS_W) ? ", W" : "",
	    (sc->flags & UMS_Z) ? " and Z dir" : "",
	    (sc->flags & UMS_W) ? "s" : "",
	    isdigitizer ? " digitizer" : "",
	    (sc->flags & UMS_TIP_SWITCH) ? ", tip" : "",
	    (sc->flags & UMS_SEC_TIP_SWITCH) ? ", sec tip" : "",
	    (sc->flags & UMS_BARREL_SWITCH) ? ", barrel" : "",
	    (sc->flags & UMS_ERASER) ? ", eraser" : "");
	struct wsmousedev_attach_args a = {&ums_accessops, sc};
	sc->sc_wsmousedev = config_found_ia(self, "wsmousedev", &a, wsmousedevprint);
}

// Only marks the device as going away, after which ums_enable answers EIO; the teardown itself is
// left to ums_detach.
int
ums_activate(device_t self, enum devact_t act)
{
	struct ums_softc *sc = (struct ums_softc *)device_private(self);
	if (act != DVACT_DEACTIVATE)
		return EOPNOTSUPP;
	sc->sc_dying = 1;
	return 0;
}

// Clears the pointer when the child goes, so that neither ums_intr nor ums_detach uses a device
// that no longer exists.
void
ums_childdet(device_t self, device_t child)
{
	struct ums_softc *sc = (struct ums_softc *)device_private(self);
	if (sc->sc_wsmousedev == child)
		sc->sc_wsmousedev = nullptr;
}

int
ums_detach(device_t self, int flags)
{
	struct ums_softc *sc = (struct ums_softc *)device_private(self);
	int rv = 0;
	if (sc->sc_wsmousedev != nullptr)
		rv = config_detach(sc->sc_wsmousedev, flags);
	pmf_device_deregister(self);
	return rv;
}

} // namespace

// DEV_PRIV_SEPARATE has autoconf allocate the softc apart from the device_t, which is why the
// functions above fetch it with device_private.
struct cfattach ums_ca = {
	"ums", {nullptr, nullptr}, sizeof(struct ums_softc), DEV_PRIV_SEPARATE,
	ums_match, ums_attach, ums_detach, ums_activate, nullptr, ums_childdet,
};
