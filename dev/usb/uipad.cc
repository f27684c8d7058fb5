// The iPad attachment: a whole-device driver that only asks the device to
// draw its charging current where the port cannot give 500 mA.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/pmf.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usb_event.h"

namespace {

struct uipad_softc {
	device_t sc_dev;
	struct usb_device *sc_udev;
};

struct usb_devno {
	uint16_t vendor, product;
};

const struct usb_devno uipad_devs[] = {
	{0x05ac, 0x129a},	// iPad
};

int
uipad_match(device_t, cfdata_t, void *aux)
{
	struct usb_device_attach_args *uaa = (struct usb_device_attach_args *)aux;
	for (const auto &d : uipad_devs)
		if (uaa->vendor == d.vendor && uaa->product == d.product)
			return UMATCH_VENDOR_PRODUCT;
	return UMATCH_NONE;
}

void
uipad_charge(struct uipad_softc *sc)
{
	struct usb_device_request req;
	req.bmRequestType = UT_WRITE_VENDOR_DEVICE;
	req.bRequest = 0x40;
	USETW(req.wValue, 0x6400);
	USETW(req.wIndex, 0x6400);
	USETW(req.wLength, 0);
	usb_status err = usbd_do_request(sc->sc_udev, &req, nullptr);
	if (err != NORMAL_COMPLETION)
		aprint_error_dev(sc->sc_dev, "sending command failed %d\n", (int)err);
}

void
uipad_attach(device_t, device_t self, void *aux)
{
	struct uipad_softc *sc = (struct uipad_softc *)device_private(self);
	struct usb_device_attach_args *uaa = (struct usb_device_attach_args *)aux;
	sc->sc_dev = self;
	sc->sc_udev = uaa->device;

	char *devinfo = usbd_devinfo_alloc(sc->sc_udev, 1);
	aprint_naive("\n");
	aprint_normal(": %s\n", devinfo);
	usbd_devinfo_free(devinfo);

	// A whole-device driver attaches before any configuration is set, so
	// what the port can give decides, not the device's configured draw.
	const struct usb_port *port = sc->sc_udev->power_port;
	if (port == nullptr || port->power != 500)
		uipad_charge(sc);

	if (!pmf_device_register(self, nullptr, nullptr))
		aprint_error_dev(self, "couldn't establish power handler\n");
	usbd_add_drv_event(USB_EVENT_DRIVER_ATTACH, sc->sc_udev, self);
}

int
uipad_detach(device_t self, int)
{
	struct uipad_softc *sc = (struct uipad_softc *)device_private(self);
	pmf_device_deregister(self);
	usbd_add_drv_event(USB_EVENT_DRIVER_DETACH, sc->sc_udev, self);
	return 0;
}

} // namespace

struct cfattach uipad_ca = {
	"uipad", {nullptr, nullptr}, sizeof(struct uipad_softc), DEV_PRIV_SEPARATE,
	uipad_match, uipad_attach, uipad_detach, nullptr, nullptr, nullptr,
};
