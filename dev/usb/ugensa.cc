// Generic serial devices (3G cards, a GPS receiver): a bulk pair and
// nothing else to set.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/pmf.h"
#include "dev/usb/usbdi.h"
#include "dev/usb/usbdi_util.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usb_event.h"
#include "dev/usb/ucomvar.h"

int ugensadebug = 0;

namespace {

constexpr uint16_t UNTESTED = 0x0001;
constexpr u_int UGENSA_BUFSIZE = 1024;

struct ugensa_softc {
	device_t sc_dev;
	struct usb_device *sc_udev;
	struct usb_interface *sc_iface;
	device_t sc_subdev;
	u_char	sc_dying;
};

struct ugensa_type {
	struct usb_dev_entry ug_dev;
	uint16_t ug_flags;
};
static_assert(sizeof(struct ugensa_type) == 6);

const struct ugensa_type ugensa_devs[] = {
	{{0x0f3d, 0x0112}, 0},		// AirPrime CDMA wireless PC card
	{{0x413c, 0x8137}, 0},		// Dell/Novatel HSDPA modem
	{{0x09d7, 0x0100}, 0},		// NovAtel FlexPack GPS receiver
	{{0x0c88, 0x17da}, 0},		// Qualcomm Kyocera CDMA MSM
	{{0x19d2, 0xfffe}, 0},		// Qualcomm CDMA 1xEVDO modem
	{{0x1199, 0x68a3}, 0},		// Sierra Wireless AirCard USB 305
	{{0x16d5, 0x6502}, UNTESTED},	// AnyDATA ADU-E500A
	{{0x1410, 0x1100}, UNTESTED},	// Novatel ExpressCard 3G
	{{0x1004, 0x6613}, UNTESTED},	// Qualcomm HSDPA MSM
	{{0x1199, 0x6820}, UNTESTED},	// Sierra Wireless Aircard 875
	{{0x1199, 0x0017}, UNTESTED},	// Sierra Wireless EM5625
};
static_assert(__arraycount(ugensa_devs) == 11);

const struct ugensa_type *
ugensa_lookup(int vendor, int product)
{
	return (const struct ugensa_type *)usb_match_device(&ugensa_devs[0].ug_dev,
	    __arraycount(ugensa_devs), sizeof(ugensa_devs[0]), (uint16_t)vendor,
	    (uint16_t)product);
}

const struct ucom_methods ugensa_methods = {};

int
ugensa_match(device_t, cfdata_t, void *aux)
{
	struct usb_device_attach_args *uaa = (struct usb_device_attach_args *)aux;
	if (ugensadebug > 20)
		printf("ugensa: vendor=0x%x, product=0x%x\n", uaa->vendor, uaa->product);
	return ugensa_lookup(uaa->vendor, uaa->product) != nullptr ? UMATCH_VENDOR_PRODUCT :
	    UMATCH_NONE;
}

void
ugensa_attach(device_t, device_t self, void *aux)
{
	struct ugensa_softc *sc = (struct ugensa_softc *)device_private(self);
	struct usb_device_attach_args *uaa = (struct usb_device_attach_args *)aux;
	struct usb_device *dev = uaa->device;
	if (ugensadebug > 10)
		printf("\nugensa_attach: sc=%p\n", (void *)sc);
	sc->sc_dev = self;
	sc->sc_udev = dev;
	aprint_naive("\n");
	char *devinfo = usbd_devinfo_alloc(dev, 0);
	aprint_normal(": %s\n", devinfo);
	usbd_devinfo_free(devinfo);

	usb_status err = usbd_set_config_index(dev, 0, 1);
	if (err != NORMAL_COMPLETION) {
		aprint_error("\n%s: failed to set configuration, err=%s\n", device_xname(self),
		    usbd_errstr(err));
		goto bad;
	}
	err = usbd_device2interface_handle(dev, 0, &sc->sc_iface);
	if (err != NORMAL_COMPLETION) {
		aprint_error("\n%s: failed to get interface, err=%s\n", device_xname(self),
		    usbd_errstr(err));
		goto bad;
	}
	if (ugensa_lookup(uaa->vendor, uaa->product)->ug_flags & UNTESTED)
		aprint_normal_dev(self, "WARNING: This device is marked as untested. "
		    "Please submit a problem report.\n");
	{
		struct ucom_attach_args uca = {};
		uca.port = UCOM_UNK_PORTNO;
		uca.info = "Generic Serial Device";
		uca.ibufsize = uca.ibufsizepad = UGENSA_BUFSIZE;
		uca.obufsize = UGENSA_BUFSIZE;
		uca.opkthdrlen = 0;
		uca.device = dev;
		uca.iface = sc->sc_iface;
		uca.methods = &ugensa_methods;
		uca.arg = sc;
		usbd_add_drv_event(USB_EVENT_DRIVER_ATTACH, dev, self);
		uca.bulkin = uca.bulkout = -1;
		struct usb_interface_descriptor *id = usbd_get_interface_descriptor(sc->sc_iface);
		for (int i = 0; i < id->bNumEndpoints; i++) {
			struct usb_endpoint_descriptor *ed =
			    usbd_interface2endpoint_descriptor(sc->sc_iface, (uint8_t)i);
			if (ed == nullptr) {
				aprint_error_dev(self, "could not read endpoint descriptor: %s\n",
				    usbd_errstr(IOERROR));
				goto bad;
			}
			const bool bulk = UE_GET_XFERTYPE(ed->bmAttributes) == UE_BULK;
			const bool in = UE_GET_DIR(ed->bEndpointAddress) == UE_DIR_IN;
			if (bulk && in && uca.bulkin == -1) {
				uca.bulkin = ed->bEndpointAddress;
				if (ugensadebug > 0)
					printf("%s: Bulk in %d\n", device_xname(self), i);
			} else if (bulk && !in && uca.bulkout == -1) {
				uca.bulkout = ed->bEndpointAddress;
				if (ugensadebug > 0)
					printf("%s: Bulk out %d\n", device_xname(self), i);
			} else {
				aprint_error_dev(self, "unexpected endpoint\n");
			}
		}
		if (uca.bulkin == -1) {
			aprint_error_dev(self, "Could not find data bulk in\n");
			goto bad;
		}
		if (uca.bulkout == -1) {
			aprint_error_dev(self, "Could not find data bulk out\n");
			goto bad;
		}
		if (ugensadebug > 0)
			printf("ugensa: in=0x%x out=0x%x\n", uca.bulkin, uca.bulkout);
		sc->sc_subdev = ucom_attach_port(self, &uca);
	}
	if (!pmf_device_register(self, nullptr, nullptr))
		aprint_error_dev(self, "couldn't establish power handler\n");
	return;
bad:
	if (ugensadebug > 0)
		printf("ugensa_attach: ATTACH ERROR\n");
	sc->sc_dying = 1;
}

int
ugensa_activate(device_t self, enum devact_t act)
{
	struct ugensa_softc *sc = (struct ugensa_softc *)device_private(self);
	if (ugensadebug > 0)
		printf("ugensa_activate: sc=%p\n", (void *)sc);
	if (act != DVACT_DEACTIVATE)
		return EOPNOTSUPP;
	sc->sc_dying = 1;
	return 0;
}

void
ugensa_childdet(device_t self, device_t child)
{
	struct ugensa_softc *sc = (struct ugensa_softc *)device_private(self);
	ucom_forget_port(&sc->sc_subdev, child);
}

int
ugensa_detach(device_t self, int flags)
{
	struct ugensa_softc *sc = (struct ugensa_softc *)device_private(self);
	if (ugensadebug > 0)
		printf("ugensa_detach: sc=%p flags=%d\n", (void *)sc, flags);
	sc->sc_dying = 1;
	pmf_device_deregister(self);
	return ucom_detach_port(self, sc->sc_udev, &sc->sc_subdev, flags);
}

} // namespace

struct cfattach ugensa_ca = {
	"ugensa", {nullptr, nullptr}, sizeof(struct ugensa_softc), DEV_PRIV_SEPARATE,
	ugensa_match, ugensa_attach, ugensa_detach, ugensa_activate, nullptr, ugensa_childdet,
};
