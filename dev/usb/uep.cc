// The eGalax touch panel: a whole-device driver whose fixed 5-byte
// reports on an interrupt pipe become absolute pointer positions through
// the touch-panel calibration, which outlives the panel's unplugging.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/kmem.h"
#include "sys/errno.h"
#include "lib/libkern/libkern.h"
#include "machine/intr.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usbdi_util.h"
#include "dev/usb/usb_event.h"
#include "dev/usb/utsvar.h"
#include "dev/wscons/wsmousevar.h"

struct wsmouse_calibcoords uep_default_calib = {
	0, 0, 2047, 2047, WSMOUSE_CALIBCOORDS_RESET, {},
};

namespace {

constexpr u_long WSMOUSEIO_GTYPE = 0x40045720, WSMOUSEIO_GETID = 0xC1085726;
constexpr int WSMOUSE_TYPE_TPANEL = 6, WSMOUSE_ID_TYPE_UIDSTR = 0;
constexpr char UEP_ID[] = "eGalax USB SN000000";

// The identity query's record: its type, the length used, the data.
struct wsmouse_id {
	uint32_t type;
	uint32_t length;
	uint8_t	data[256];
};
static_assert(sizeof(struct wsmouse_id) == 264 && WSMOUSEIO_GETID == (0xC0005726u |
    (sizeof(struct wsmouse_id) << 16)), "the identity query");

const struct {
	uint16_t vendor, product;
} uep_devs[] = {
	{0x0eef, 0x0001}, {0x0eef, 0x0002}, {0x0123, 0x0001},
};

void
uep_intr(struct usb_xfer *xfer, void *addr, usb_status status)
{
	struct uep_softc *sc = (struct uep_softc *)addr;
	if (status == CANCELLED)
		return;
	if (status != NORMAL_COMPLETION) {
		aprint_error_dev(sc->sc_dev, "status %d\n", (int)status);
		usbd_clear_endpoint_stall_async(sc->sc_intr_pipe);
		return;
	}
	uint32_t len;
	usbd_get_xfer_status(xfer, nullptr, nullptr, &len, nullptr);
	uint8_t p[5] = {};
	memcpy(p, sc->sc_ibuf, MIN(len, (uint32_t)sizeof(p)));
	// A cut-off report would be a touch at made-up coordinates.
	if (len < sizeof(p) || !(p[0] & 0x80)) {
		aprint_error_dev(sc->sc_dev, "bad input packet format\n");
		return;
	}
	if (sc->sc_wsmousedev == nullptr)
		return;
	static const uint8_t masks[4] = {0x0f, 0x1f, 0x3f, 0x7f};
	const uint8_t mask = masks[(p[0] >> 1) & 3];
	const int rawx = (p[3] & mask) << 7 | (p[4] & 0x7f);
	const int rawy = (p[1] & mask) << 7 | (p[2] & 0x7f);
	int x, y;
	tpcalib_trans(&sc->sc_tpcalib, rawx, rawy, &x, &y);
	const int s = spltty();
	wsmouse_input(sc->sc_wsmousedev, p[0] & 1, x, y, 0, 0,
	    WSMOUSE_INPUT_ABSOLUTE_X | WSMOUSE_INPUT_ABSOLUTE_Y);
	splx(s);
}

int
uep_enable(void *v)
{
	struct uep_softc *sc = (struct uep_softc *)v;
	if (sc->sc_dying)
		return EIO;
	if (sc->sc_enabled)
		return EBUSY;
	if (sc->sc_isize == 0)
		return 0;
	sc->sc_ibuf = (uint8_t *)kmem_alloc((size_t)sc->sc_isize, KM_SLEEP);
	if (usbd_open_pipe_intr(sc->sc_iface, (uint8_t)sc->sc_intr_number, XFER_SHORT_OK,
	    &sc->sc_intr_pipe, sc, sc->sc_ibuf, (uint32_t)sc->sc_isize, uep_intr,
	    USB_INTERVAL_DEFAULT) != NORMAL_COMPLETION) {
		kmem_free(sc->sc_ibuf, (size_t)sc->sc_isize);
		sc->sc_ibuf = nullptr;
		sc->sc_intr_pipe = nullptr;
		return EIO;
	}
	sc->sc_enabled = 1;
	return 0;
}

void
uep_close_pipe(struct uep_softc *sc)
{
	if (sc->sc_intr_pipe != nullptr) {
		usbd_abort_pipe(sc->sc_intr_pipe);
		usbd_close_pipe(sc->sc_intr_pipe);
		sc->sc_intr_pipe = nullptr;
	}
}

void
uep_disable(void *v)
{
	struct uep_softc *sc = (struct uep_softc *)v;
	if (!sc->sc_enabled) {
		printf("uep_disable: already disabled!\n");
		return;
	}
	uep_close_pipe(sc);
	if (sc->sc_ibuf != nullptr) {
		kmem_free(sc->sc_ibuf, (size_t)sc->sc_isize);
		sc->sc_ibuf = nullptr;
	}
	sc->sc_enabled = 0;
}

int
uep_ioctl(void *v, u_long cmd, void *data, int flag, struct lwp *l)
{
	struct uep_softc *sc = (struct uep_softc *)v;
	switch (cmd) {
	case WSMOUSEIO_GTYPE:
		*(u_int *)data = WSMOUSE_TYPE_TPANEL;
		return 0;
	case WSMOUSEIO_SCALIBCOORDS:
	case WSMOUSEIO_GCALIBCOORDS:
		return tpcalib_ioctl(&sc->sc_tpcalib, cmd, data, flag, l);
	case WSMOUSEIO_GETID: {
		struct wsmouse_id *id = (struct wsmouse_id *)data;
		if (id->type != WSMOUSE_ID_TYPE_UIDSTR)
			return EINVAL;
		memcpy(id->data, UEP_ID, sizeof(UEP_ID) - 1);
		id->length = sizeof(UEP_ID) - 1;
		return 0;
	}
	}
	return EPASSTHROUGH;
}

const struct wsmouse_accessops uep_accessops = {uep_enable, uep_ioctl, uep_disable};

int
uep_match(device_t, cfdata_t, void *aux)
{
	struct usb_device_attach_args *uaa = (struct usb_device_attach_args *)aux;
	for (const auto &d : uep_devs)
		if (uaa->vendor == d.vendor && uaa->product == d.product)
			return UMATCH_VENDOR_PRODUCT;
	return UMATCH_NONE;
}

void
uep_attach(device_t, device_t self, void *aux)
{
	struct uep_softc *sc = (struct uep_softc *)device_private(self);
	struct usb_device_attach_args *uaa = (struct usb_device_attach_args *)aux;
	sc->sc_dev = self;
	sc->sc_udev = uaa->device;
	sc->sc_intr_number = -1;
	aprint_naive("\n");
	aprint_normal("\n");
	char *devinfo = usbd_devinfo_alloc(sc->sc_udev, 0);
	aprint_normal_dev(self, "%s\n", devinfo);
	usbd_devinfo_free(devinfo);
	usb_status err = usbd_set_config_index(sc->sc_udev, 0, 1);
	if (err != NORMAL_COMPLETION) {
		aprint_error("\n%s: failed to set configuration, err=%s\n", device_xname(self),
		    usbd_errstr(err));
		sc->sc_dying = 1;
		return;
	}
	if (usbd_get_config_descriptor(sc->sc_udev) == nullptr) {
		aprint_error_dev(self, "failed to get configuration descriptor\n");
		sc->sc_dying = 1;
		return;
	}
	err = usbd_device2interface_handle(sc->sc_udev, 0, &sc->sc_iface);
	if (err != NORMAL_COMPLETION) {
		aprint_error("\n%s: failed to get interface, err=%s\n", device_xname(self),
		    usbd_errstr(err));
		sc->sc_dying = 1;
		return;
	}
	struct usb_interface_descriptor *id = usbd_get_interface_descriptor(sc->sc_iface);
	sc->sc_iface_number = id->bInterfaceNumber;
	for (int i = 0; i < id->bNumEndpoints; i++) {
		struct usb_endpoint_descriptor *ed =
		    usbd_interface2endpoint_descriptor(sc->sc_iface, (uint8_t)i);
		if (ed == nullptr) {
			aprint_error_dev(self, "no endpoint descriptor for %d\n", i);
			sc->sc_dying = 1;
			return;
		}
		if (UE_GET_DIR(ed->bEndpointAddress) == UE_DIR_IN &&
		    (ed->bmAttributes & UE_XFERTYPE) == UE_INTERRUPT) {
			sc->sc_intr_number = ed->bEndpointAddress;
			sc->sc_isize = UGETW(ed->wMaxPacketSize);
		}
	}
	if (sc->sc_intr_number == -1) {
		aprint_error_dev(self, "Could not find interrupt in\n");
		sc->sc_dying = 1;
		return;
	}
	// The panel starts sending once told to; the byte it takes is 0.
	struct usb_device_request req;
	req.bmRequestType = UT_WRITE_VENDOR_DEVICE;
	req.bRequest = 0x0a;
	USETW(req.wValue, 0x0041);
	USETW(req.wIndex, 0);
	USETW(req.wLength, 1);
	uint8_t byte = 0;
	(void)usbd_do_request(sc->sc_udev, &req, &byte);
	usbd_add_drv_event(USB_EVENT_DRIVER_ATTACH, sc->sc_udev, self);
	struct wsmousedev_attach_args a = {&uep_accessops, sc};
	sc->sc_wsmousedev = config_found_ia(self, "wsmousedev", &a, wsmousedevprint);
	tpcalib_init(&sc->sc_tpcalib);
	(void)tpcalib_ioctl(&sc->sc_tpcalib, WSMOUSEIO_SCALIBCOORDS, &uep_default_calib, 0,
	    nullptr);
}

int
uep_activate(device_t self, enum devact_t act)
{
	struct uep_softc *sc = (struct uep_softc *)device_private(self);
	if (act != DVACT_DEACTIVATE)
		return EOPNOTSUPP;
	sc->sc_dying = 1;
	return 0;
}

void
uep_childdet(device_t self, device_t child)
{
	struct uep_softc *sc = (struct uep_softc *)device_private(self);
	if (sc->sc_wsmousedev == child)
		sc->sc_wsmousedev = nullptr;
}

int
uep_detach(device_t self, int flags)
{
	struct uep_softc *sc = (struct uep_softc *)device_private(self);
	uep_close_pipe(sc);
	sc->sc_dying = 1;
	// The next panel starts from this one's calibration.
	uep_default_calib = sc->sc_tpcalib.sc_saved;
	int rv = 0;
	if (sc->sc_wsmousedev != nullptr)
		rv = config_detach(sc->sc_wsmousedev, flags);
	if (sc->sc_udev != nullptr)
		usbd_add_drv_event(USB_EVENT_DRIVER_DETACH, sc->sc_udev, self);
	return rv;
}

} // namespace

struct cfattach uep_ca = {
	"uep", {nullptr, nullptr}, sizeof(struct uep_softc), DEV_PRIV_SEPARATE,
	uep_match, uep_attach, uep_detach, uep_activate, nullptr, uep_childdet,
};
