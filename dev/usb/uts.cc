// The HID touch screen: absolute X and Y through the touch-panel
// calibration, the tip switch as button 1 and the in-range field as Z.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/pmf.h"
#include "lib/libkern/libkern.h"
#include "machine/intr.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/hid.h"
#include "dev/usb/uhidev.h"
#include "dev/usb/utsvar.h"
#include "dev/wscons/wsmousevar.h"

namespace {

// A full usage keeps its page in the upper 16 bits and its number in the lower 16, so HUG(0x30),
// the X axis, is 0x00010030 and HUD(0x42), the tip switch, is 0x000d0042.
constexpr uint32_t HUG(uint32_t u) { return 0x00010000 | u; }
constexpr uint32_t HUD(uint32_t u) { return 0x000d0000 | u; }
constexpr u_long WSMOUSEIO_GTYPE = 0x40045720;
constexpr int WSMOUSE_TYPE_USB = 3, WSMOUSE_TYPE_TPANEL = 6;

// Turns one input report into at most one wsmouse event. The cast from the child record works
// because sc_hdev is the first member of uts_softc. UTS_ABS, set while attaching, decides whether
// X and Y are screen positions or movements.
void
uts_intr(struct uhidev_child *addr, void *ibuf, u_int len)
{
	struct uts_softc *sc = (struct uts_softc *)addr;
	int dx, dy;
	u_int flags;
	if (sc->flags & UTS_ABS) {
		// Positions and the in-range flag are never negative: a field
		// with its top bit set is a large position, not a negative one.
		const int x = (int)uhidev_get_udata(ibuf, len, &sc->sc_loc_x);
		const int y = (int)uhidev_get_udata(ibuf, len, &sc->sc_loc_y);
		tpcalib_trans(&sc->sc_tpcalib, x, y, &dx, &dy);
		flags = WSMOUSE_INPUT_ABSOLUTE_X | WSMOUSE_INPUT_ABSOLUTE_Y |
		    WSMOUSE_INPUT_ABSOLUTE_Z;
	} else {
		dx = uhidev_get_data(ibuf, len, &sc->sc_loc_x);
		// Relative HID reports count Y downwards and wsmouse counts it upwards, so a reported 5 is
		// passed on as -5.
		dy = -uhidev_get_data(ibuf, len, &sc->sc_loc_y);
		flags = WSMOUSE_INPUT_ABSOLUTE_Z;
	}
	const int dz = (int)uhidev_get_udata(ibuf, len, &sc->sc_loc_z);
	const uint32_t buttons = uhidev_get_udata(ibuf, len, &sc->sc_loc_btn) ? 1 : 0;
	// A report that is all zero and leaves the button as it was is dropped. A release at zero
	// still gets through, since buttons then differs from sc_buttons.
	if (dx == 0 && dy == 0 && dz == 0 && buttons == sc->sc_buttons)
		return;
	sc->sc_buttons = buttons;
	if (sc->sc_wsmousedev == nullptr)
		return;
	const int s = spltty();
	wsmouse_input(sc->sc_wsmousedev, buttons, dx, dy, dz, 0, flags);
	splx(s);
}

int
uts_enable(void *v)
{
	struct uts_softc *sc = (struct uts_softc *)v;
	if (sc->sc_dying)
		return EIO;
	if (sc->sc_enabled)
		return EBUSY;
	// Clearing the button state makes the first touch after an open count as a change.
	sc->sc_enabled = 1;
	sc->sc_buttons = 0;
	return uhidev_open(&sc->sc_hdev);
}

void
uts_disable(void *v)
{
	struct uts_softc *sc = (struct uts_softc *)v;
	sc->sc_enabled = 0;
	uhidev_close(&sc->sc_hdev);
}

int
uts_ioctl(void *v, u_long cmd, void *data, int flag, struct lwp *l)
{
	struct uts_softc *sc = (struct uts_softc *)v;
	switch (cmd) {
	case WSMOUSEIO_GTYPE:
		*(u_int *)data = (sc->flags & UTS_ABS) ? WSMOUSE_TYPE_TPANEL : WSMOUSE_TYPE_USB;
		return 0;
	case WSMOUSEIO_SCALIBCOORDS:
	case WSMOUSEIO_GCALIBCOORDS:
		return tpcalib_ioctl(&sc->sc_tpcalib, cmd, data, flag, l);
	}
	// EPASSTHROUGH marks the command as not handled here, so the caller can go on to try it
	// elsewhere.
	return EPASSTHROUGH;
}

const struct wsmouse_accessops uts_accessops = {uts_enable, uts_ioctl, uts_disable};

int
uts_match(device_t, cfdata_t, void *aux)
{
	struct uhidev_child_args *uha = (struct uhidev_child_args *)aux;
	void *desc;
	int size;
	uhidev_get_report_desc(uha->parent, &desc, &size);
	const uint8_t id = (uint8_t)uha->reportid;
	if (hid_is_collection(desc, size, id, HUD(0x04)) ||
	    hid_is_collection(desc, size, id, HUD(0x22)))
		return 3;
	return UMATCH_NONE;
}

// Finds one axis and reports why it cannot be used: uhidev_locate_axis gives 0 for a missing field
// and a negative value for one with unsupported flags. One absolute axis is enough to set UTS_ABS,
// which uts_intr then applies to X and Y alike.
bool
uts_axis(device_t self, const void *desc, int size, uint8_t id, uint32_t usage,
    struct hid_field_location *loc, const char *name, uint32_t *abs)
{
	uint32_t flags;
	bool isabs = false;
	const int found = uhidev_locate_axis(desc, size, usage, id, loc, &flags, &isabs);
	if (found == 0)
		aprint_error_dev(self, "touchscreen has no %s report\n", name);
	else if (found < 0)
		aprint_error_dev(self, "%s report 0x%04x not supported\n", name, flags);
	else if (isabs)
		*abs |= UTS_ABS;
	return found > 0;
}

void
uts_attach(device_t parent, device_t self, void *aux)
{
	struct uts_softc *sc = (struct uts_softc *)device_private(self);
	struct uhidev_child_args *uha = (struct uhidev_child_args *)aux;
	(void)parent;
	sc->sc_hdev.sc_dev = self;
	sc->sc_hdev.sc_intr = uts_intr;
	sc->sc_hdev.sc_parent = uha->parent;
	sc->sc_hdev.sc_report_id = (uint8_t)uha->reportid;
	const uint8_t id = (uint8_t)uha->reportid;
	aprint_normal("\n");
	if (!pmf_device_register(self, nullptr, nullptr))
		aprint_error_dev(self, "couldn't establish power handler\n");
	void *desc;
	int size;
	uhidev_get_report_desc(uha->parent, &desc, &size);
	// X, Y, the tip switch and the range field are all required. Leaving early keeps sc_wsmousedev
	// null, a state that uts_intr and uts_detach both allow for.
	if (!uts_axis(self, desc, size, id, HUG(0x30), &sc->sc_loc_x, "X", &sc->flags) ||
	    !uts_axis(self, desc, size, id, HUG(0x31), &sc->sc_loc_y, "Y", &sc->flags))
		return;
	if (!hid_locate(desc, size, HUD(0x42), id, HID_KIND_INPUT, &sc->sc_loc_btn, nullptr)) {
		aprint_error_dev(self, "touchscreen has no tip switch report\n");
		return;
	}
	if (!hid_locate(desc, size, HUD(0x32), id, HID_KIND_INPUT, &sc->sc_loc_z, nullptr)) {
		aprint_error_dev(self, "touchscreen has no range report\n");
		return;
	}
	struct wsmousedev_attach_args a = {&uts_accessops, sc};
	sc->sc_wsmousedev = config_found_ia(self, "wsmousedev", &a, wsmousedevprint);
	struct wsmouse_calibcoords *c = &sc->sc_calibcoords;
	memset(c, 0, sizeof(*c));
	// The 0 to 4095 range stands only for an axis whose item is not found below. A panel that
	// declares X from 0 to 32767 ends with minx 0 and maxx 32767.
	c->minx = c->miny = 0;
	c->maxx = c->maxy = 4095;
	c->samplelen = WSMOUSE_CALIBCOORDS_RESET;
	struct hid_parser_state *d = hid_start_parse(desc, size, HID_KIND_INPUT);
	struct hid_item_rec h;
	while (hid_get_item(d, &h)) {
		// Only input items of this child's own report count, since one descriptor can describe
		// several reports with ranges of their own.
		if (h.kind != HID_KIND_INPUT || h.report_id != id || (h.usage >> 16) != 0x0001)
			continue;
		if (h.usage == HUG(0x30)) {
			c->minx = (int32_t)h.logical_minimum;
			c->maxx = (int32_t)h.logical_maximum;
		} else if (h.usage == HUG(0x31)) {
			c->miny = (int32_t)h.logical_minimum;
			c->maxy = (int32_t)h.logical_maximum;
		}
	}
	hid_end_parse(d);
	tpcalib_init(&sc->sc_tpcalib);
	(void)tpcalib_ioctl(&sc->sc_tpcalib, WSMOUSEIO_SCALIBCOORDS, c, 0, nullptr);
}

int
uts_activate(device_t self, enum devact_t act)
{
	struct uts_softc *sc = (struct uts_softc *)device_private(self);
	if (act != DVACT_DEACTIVATE)
		return EOPNOTSUPP;
	// From here on uts_enable answers EIO; an open report path is closed separately, by
	// uts_disable.
	sc->sc_dying = 1;
	return 0;
}

void
uts_childdet(device_t self, device_t child)
{
	struct uts_softc *sc = (struct uts_softc *)device_private(self);
	// Detaching the mouse child comes back here, so that uts_intr does not go on using a device
	// that is gone.
	if (sc->sc_wsmousedev == child)
		sc->sc_wsmousedev = nullptr;
}

int
uts_detach(device_t self, int flags)
{
	struct uts_softc *sc = (struct uts_softc *)device_private(self);
	int rv = 0;
	if (sc->sc_wsmousedev != nullptr)
		rv = config_detach(sc->sc_wsmousedev, flags);
	pmf_device_deregister(self);
	return rv;
}

} // namespace

struct cfattach uts_ca = {
	"uts", {nullptr, nullptr}, sizeof(struct uts_softc), DEV_PRIV_SEPARATE,
	uts_match, uts_attach, uts_detach, uts_activate, nullptr, uts_childdet,
};
