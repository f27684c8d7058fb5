// BlackBerry handhelds: set up once at attach, no ports. A handheld whose
// port cannot give it 500 mA is told to draw less first; the Pearl also
// wants its second personality chosen.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/pmf.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usbdi_util.h"
#include "dev/usb/usb_event.h"

namespace {

// Matches a handheld by vendor and product, then does all its work in attach: two power requests
// if needed, configuration 1, and for the Pearl one more request followed by the configuration
// again. Each vendor request goes through uberry_cmd, and neither its failures nor those of the
// configuration calls stop the attach. Afterwards the softc only keeps the device pointer that
// detach needs for its event.
constexpr uint16_t UBERRY_VENDOR = 0x0fca;
constexpr uint16_t UBERRY_PEARL = 0x0006;

const uint16_t uberry_devs[] = {
	0x0001,		// BlackBerry
	UBERRY_PEARL,	// BlackBerry Pearl
};

struct uberry_softc {
	device_t sc_dev;
	struct usb_device *sc_udev;
};

// A vendor request of the set-up; its failure is reported and set-up goes on.
void
uberry_cmd(struct uberry_softc *sc, uint8_t type, uint8_t req, uint16_t value, uint16_t len)
{
	struct usb_device_request dr;
	// Takes the reply of a read, which is then dropped; len must not exceed these two bytes.
	uint8_t buf[2];
	dr.bmRequestType = type;
	dr.bRequest = req;
	USETW(dr.wValue, value);
	USETW(dr.wIndex, 1);
	USETW(dr.wLength, len);
	// With len 0 there is no data stage, so no buffer is passed: 0xa2 moves nothing, while 0xa5
	// and 0xa9 read two bytes.
	const usb_status err = usbd_do_request(sc->sc_udev, &dr, len != 0 ? buf : nullptr);
	if (err != NORMAL_COMPLETION)
		aprint_error_dev(sc->sc_dev, "sending command failed %d\n", (int)err);
}

int
uberry_match(device_t, cfdata_t, void *aux)
{
	struct usb_device_attach_args *uaa = (struct usb_device_attach_args *)aux;
	if (uaa->vendor != UBERRY_VENDOR)
		return UMATCH_NONE;
	for (uint16_t p : uberry_devs)
		if (p == uaa->product)
			return UMATCH_VENDOR_PRODUCT;
	return UMATCH_NONE;
}

void
uberry_attach(device_t, device_t self, void *aux)
{
	struct uberry_softc *sc = (struct uberry_softc *)device_private(self);
	struct usb_device_attach_args *uaa = (struct usb_device_attach_args *)aux;
	sc->sc_dev = self;
	sc->sc_udev = uaa->device;
	aprint_naive("\n");
	aprint_normal("\n");
	char *devinfo = usbd_devinfo_alloc(sc->sc_udev, 0);
	aprint_normal_dev(self, "%s\n", devinfo);
	usbd_devinfo_free(devinfo);
	// Any figure but 500 takes this branch, and both requests go out before the configuration is
	// set.
	if (sc->sc_udev->power_ma != 500) {
		uberry_cmd(sc, UT_READ_VENDOR_DEVICE, 0xa5, 0, 2);
		uberry_cmd(sc, UT_WRITE_VENDOR_DEVICE, 0xa2, 0, 0);
	}
	if (usbd_set_config_no(sc->sc_udev, 1, 1) != NORMAL_COMPLETION)
		aprint_error_dev(self, "setting config no failed\n");
	if (uaa->product == UBERRY_PEARL) {
		uberry_cmd(sc, UT_READ_VENDOR_DEVICE, 0xa9, 1, 2);
		// The same configuration number is set once more, so that it follows the 0xa9 request.
		if (usbd_set_config_no(sc->sc_udev, 1, 1) != NORMAL_COMPLETION)
			aprint_error_dev(self, "setting config no failed\n");
	}
	// Null handlers mean there is nothing to do on suspend or resume.
	if (!pmf_device_register(self, nullptr, nullptr))
		aprint_error_dev(self, "couldn't establish power handler\n");
	usbd_add_drv_event(USB_EVENT_DRIVER_ATTACH, sc->sc_udev, self);
}

int
uberry_detach(device_t self, int)
{
	struct uberry_softc *sc = (struct uberry_softc *)device_private(self);
	pmf_device_deregister(self);
	usbd_add_drv_event(USB_EVENT_DRIVER_DETACH, sc->sc_udev, self);
	return 0;
}

} // namespace

struct cfattach uberry_ca = {
	"uberry", {nullptr, nullptr}, sizeof(struct uberry_softc), DEV_PRIV_SEPARATE,
	uberry_match, uberry_attach, uberry_detach, nullptr, nullptr, nullptr,
};
