// Pocket PC handhelds: one plain bulk pair, with the communications
// class's control-line and break requests.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "dev/usb/usbdi.h"
#include "dev/usb/usbdi_util.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usb_event.h"
#include "dev/usb/ucomvar.h"

namespace {

// Matches devices by a vendor and product table, finds one bulk endpoint for each direction and
// hands both to a ucom child that does the serial work. The child calls back through
// uipaq_methods, where only uipaq_set is filled in; it turns line and break changes into class
// requests on the control pipe. The softc passed as uca.arg links the two sides, and sc_lcr
// remembers the output lines between calls.
enum : uint8_t { UCDC_SET_CONTROL_LINE_STATE = 0x22, UCDC_SEND_BREAK = 0x23 };
enum : uint16_t { UCDC_LINE_DTR = 0x01, UCDC_LINE_RTS = 0x02 };
// As the duration of a break, 0xffff means until further notice and 0 ends it.
constexpr uint16_t UCDC_BREAK_ON = 0xffff, UCDC_BREAK_OFF = 0;
constexpr u_int UIPAQ_BUFSIZE = 1024;
constexpr int UIPAQ_TRIES = 3;

struct uipaq_softc {
	device_t sc_dev;
	struct usb_device *sc_udev;
	struct usb_interface *sc_iface;
	device_t sc_subdev;
	uint16_t sc_lcr;	// the line-output bits
	uint16_t sc_flags;
	u_char	sc_dying;
};

// Vendor, product and flags (none of these devices has any).
struct uipaq_type {
	// Must stay the first member: uipaq_lookup gets a pointer to it back and casts that to the
	// whole entry.
	struct usb_dev_entry uv_dev;
	uint16_t uv_flags;
};
static_assert(sizeof(struct uipaq_type) == 6);

const struct uipaq_type uipaq_devs[] = {
	{{0x03f0, 0x1016}, 0},	// HP iPAQ 22xx/Jornada 548
	{{0x03f0, 0x1116}, 0},	// HP Jornada 568
	{{0x049f, 0x0003}, 0},	// Compaq iPAQ PocketPC
	{{0x07cf, 0x2002}, 0},	// CASIO BE-300
	{{0x04dd, 0x9123}, 0},	// Sharp WS007SH
	{{0x04dd, 0x91ac}, 0},	// Sharp WS011SH
};
static_assert(__arraycount(uipaq_devs) == 6);

// The entry size is passed along so that the search steps over uv_flags as well. Returns null if
// nothing matches.
const struct uipaq_type *
uipaq_lookup(int vendor, int product)
{
	return (const struct uipaq_type *)usb_match_device(&uipaq_devs[0].uv_dev,
	    __arraycount(uipaq_devs), sizeof(uipaq_devs[0]), (uint16_t)vendor,
	    (uint16_t)product);
}

// Up to three tries; the last result does not matter.
void
uipaq_request(struct uipaq_softc *sc, uint8_t request, uint16_t value)
{
	struct usb_device_request req;
	req.bmRequestType = UT_WRITE_CLASS_INTERFACE;
	req.bRequest = request;
	USETW(req.wValue, value);
	USETW(req.wIndex, 0);
	USETW(req.wLength, 0);
	for (int i = 0; i < UIPAQ_TRIES; i++)
		if (usbd_do_request(sc->sc_udev, &req, nullptr) == NORMAL_COMPLETION)
			break;
}

// Does nothing if the line already has the wanted state. The request carries both lines at once,
// so the whole word is sent: with DTR on (0x01), raising RTS sends 0x03, and dropping DTR then
// sends 0x02.
void
uipaq_line(struct uipaq_softc *sc, uint16_t bit, int onoff)
{
	if (((sc->sc_lcr & bit) != 0) == (onoff != 0))
		return;
	// The new state is kept even if all tries fail, so asking for the same state again sends
	// nothing.
	sc->sc_lcr = (uint16_t)(onoff ? sc->sc_lcr | bit : sc->sc_lcr & ~bit);
	uipaq_request(sc, UCDC_SET_CONTROL_LINE_STATE, sc->sc_lcr);
}

// Called by the ucom child with the softc from uca.arg. A break is not recorded in sc_lcr and is
// therefore sent on every call.
void
uipaq_set(void *vsc, int, int reg, int onoff)
{
	struct uipaq_softc *sc = (struct uipaq_softc *)vsc;
	switch (reg) {
	case UCOM_SET_DTR:
		uipaq_line(sc, UCDC_LINE_DTR, onoff);
		break;
	case UCOM_SET_RTS:
		uipaq_line(sc, UCDC_LINE_RTS, onoff);
		break;
	case UCOM_SET_BREAK:
		uipaq_request(sc, UCDC_SEND_BREAK, onoff ? UCDC_BREAK_ON : UCDC_BREAK_OFF);
		break;
	default:
		aprint_error_dev(sc->sc_dev, "unhandled set request: reg=%x onoff=%x\n", reg, onoff);
		break;
	}
}

const struct ucom_methods uipaq_methods = {
	nullptr, uipaq_set, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

int
uipaq_match(device_t, cfdata_t, void *aux)
{
	struct usb_device_attach_args *uaa = (struct usb_device_attach_args *)aux;
	return uipaq_lookup(uaa->vendor, uaa->product) != nullptr ? UMATCH_VENDOR_PRODUCT :
	    UMATCH_NONE;
}

void
uipaq_attach(device_t, device_t self, void *aux)
{
	struct uipaq_softc *sc = (struct uipaq_softc *)device_private(self);
	struct usb_device_attach_args *uaa = (struct usb_device_attach_args *)aux;
	struct usb_device *dev = uaa->device;
	sc->sc_dev = self;
	sc->sc_udev = dev;
	aprint_naive("\n");
	char *devinfo = usbd_devinfo_alloc(dev, 0);
	aprint_normal(": %s\n", devinfo);
	usbd_devinfo_free(devinfo);

	// The configuration must be set first, since the interfaces belong to it.
	usb_status err = usbd_set_config_no(dev, 1, 1);
	if (err != NORMAL_COMPLETION) {
		aprint_error("\n%s: failed to set configuration, err=%s\n", device_xname(self),
		    usbd_errstr(err));
		sc->sc_dying = 1;
		return;
	}
	err = usbd_device2interface_handle(dev, 0, &sc->sc_iface);
	if (err != NORMAL_COMPLETION) {
		aprint_error("\n%s: failed to get interface, err=%s\n", device_xname(self),
		    usbd_errstr(err));
		sc->sc_dying = 1;
		return;
	}
	// The lookup cannot fail here: uipaq_match accepted the device with the same vendor and
	// product.
	sc->sc_flags = uipaq_lookup(uaa->vendor, uaa->product)->uv_flags;
	struct ucom_attach_args uca = {};
	uca.port = UCOM_UNK_PORTNO;
	uca.info = "Generic";
	uca.ibufsize = uca.ibufsizepad = UIPAQ_BUFSIZE;
	uca.obufsize = UIPAQ_BUFSIZE;
	uca.opkthdrlen = 0;
	uca.device = dev;
	uca.iface = sc->sc_iface;
	uca.methods = &uipaq_methods;
	uca.arg = sc;
	usbd_add_drv_event(USB_EVENT_DRIVER_ATTACH, dev, self);

	// No endpoint address is negative, so -1 marks a direction not found yet.
	uca.bulkin = uca.bulkout = -1;
	struct usb_interface_descriptor *id = usbd_get_interface_descriptor(sc->sc_iface);
	for (int i = 0; i < id->bNumEndpoints; i++) {
		struct usb_endpoint_descriptor *ed =
		    usbd_interface2endpoint_descriptor(sc->sc_iface, (uint8_t)i);
		if (ed == nullptr) {
			aprint_error_dev(self, "no endpoint descriptor for %d\n", i);
			sc->sc_dying = 1;
			return;
		}
		// Endpoints of other types are passed over. If a direction has several bulk endpoints, the
		// last one is used.
		if (UE_GET_XFERTYPE(ed->bmAttributes) != UE_BULK)
			continue;
		if (UE_GET_DIR(ed->bEndpointAddress) == UE_DIR_IN)
			uca.bulkin = ed->bEndpointAddress;
		else
			uca.bulkout = ed->bEndpointAddress;
	}
	// Both directions are required; without them no ucom child is attached and sc_subdev is not
	// set.
	if (uca.bulkin == -1 || uca.bulkout == -1) {
		aprint_error_dev(self, "no proper endpoints found (%d,%d) \n", uca.bulkin,
		    uca.bulkout);
		return;
	}
	sc->sc_subdev = ucom_attach_port(self, &uca);
}

// Deactivation only marks the softc; taking the child away is left to uipaq_detach.
int
uipaq_activate(device_t self, enum devact_t act)
{
	struct uipaq_softc *sc = (struct uipaq_softc *)device_private(self);
	if (act != DVACT_DEACTIVATE)
		return EOPNOTSUPP;
	sc->sc_dying = 1;
	return 0;
}

// Passes the address of sc_subdev, so that the reference to a departing child can be dropped and
// detach does not use it again.
void
uipaq_childdet(device_t self, device_t child)
{
	struct uipaq_softc *sc = (struct uipaq_softc *)device_private(self);
	ucom_forget_port(&sc->sc_subdev, child);
}

// The softc is marked as dying before the child is detached, and the child's result becomes the
// result of the detach.
int
uipaq_detach(device_t self, int flags)
{
	struct uipaq_softc *sc = (struct uipaq_softc *)device_private(self);
	sc->sc_dying = 1;
	return ucom_detach_port(self, sc->sc_udev, &sc->sc_subdev, flags);
}

} // namespace

// The null entry is the rescan slot, which uhub_ca fills and this driver does without.
struct cfattach uipaq_ca = {
	"uipaq", {nullptr, nullptr}, sizeof(struct uipaq_softc), DEV_PRIV_SEPARATE,
	uipaq_match, uipaq_attach, uipaq_detach, uipaq_activate, nullptr, uipaq_childdet,
};
