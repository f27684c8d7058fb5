// MCT USB-RS232 adapters and their Belkin, Sitecom and D-Link versions:
// a request per setting, data in on an interrupt endpoint, the modem
// status on a two-byte one.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/termios.h"
#include "dev/usb/usbdi.h"
#include "dev/usb/usbdi_util.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usb_event.h"
#include "dev/usb/ucomvar.h"

namespace {

// Vendor request codes. Each goes out through umct_request with its argument in the data stage:
// four bytes for the rate, one byte for line control or modem control.
enum : uint8_t { UMCT_SET_BAUD = 5, UMCT_SET_LCR = 7, UMCT_SET_MCR = 10 };
enum : uint8_t { UMCT_MCR_DTR = 0x01, UMCT_MCR_RTS = 0x02, UMCT_MCR_OUT2 = 0x08 };
constexpr uint8_t UMCT_LCR_BREAK = 0x40;
// The two products for which umct_rate gives a table code instead of a divisor. The first also
// gets a smaller output buffer in umct_attach.
constexpr uint16_t USB_PRODUCT_MCT_SITECOM_USB232 = 0x0230, USB_PRODUCT_BELKIN_F5U109 = 0x0109;
// The size that tells the status endpoint from the data endpoint. Both are interrupt-in endpoints,
// so umct_attach sorts them by packet size alone.
constexpr int UMCT_INTR_PACKET_SIZE = 2;
enum : uint8_t { UMCT_MSR_DSR = 0x20, UMCT_MSR_CD = 0x08 };

// Per-adapter state. sc_dtr, sc_rts and sc_lcr mirror what was last sent, since the settings are
// not read back from the adapter. sc_lsr and sc_msr hold the latest report decoded by umct_intr,
// and umct_get_status answers from them without any bus traffic. sc_dying is set by a failed
// attach as well as by deactivation and detach; it makes umct_open refuse and umct_intr return at
// once.
struct umct_softc {
	device_t sc_dev;
	struct usb_device *sc_udev;
	struct usb_interface *sc_iface;
	int	sc_iface_number;
	uint16_t sc_product;
	int	sc_intr_number;
	struct usb_pipe *sc_intr_pipe;
	u_char	*sc_intr_buf;
	int	sc_isize;
	uint8_t	sc_dtr, sc_rts;
	device_t sc_subdev;
	u_char	sc_dying;
	u_char	sc_lsr, sc_msr;
	u_char	sc_lcr;
};

const struct usb_dev_entry umct_devs[] = {
	{0x0711, 0x0210},	// MCT USB-232 interface
	{0x0711, 0x0230},	// Sitecom USB-232
	{0x0711, 0x0200},	// D-Link DU-H3SP USB bay hub
	{0x050d, 0x0109},	// Belkin F5U109
};

// Sends one vendor write addressed to the adapter's interface. The value is laid out low byte
// first whatever the host's byte order, so a rate value of 12 with len 4 goes out as 0c 00 00 00.
// len must not exceed the 4 bytes of data. The request's status is not passed on, so the cached
// settings tell what was sent, not what was accepted.
void
umct_request(struct umct_softc *sc, uint8_t request, uint16_t len, uint32_t value)
{
	uint8_t data[4];
	for (int i = 0; i < 4; i++)
		data[i] = (uint8_t)(value >> (8 * i));
	struct usb_device_request req;
	req.bmRequestType = UT_WRITE_VENDOR_DEVICE;
	req.bRequest = request;
	USETW(req.wValue, 0);
	USETW(req.wIndex, (uint16_t)sc->sc_iface_number);
	USETW(req.wLength, len);
	(void)usbd_do_request(sc->sc_udev, &req, data);
}

// Turns a speed into the argument of UMCT_SET_BAUD. The usual form is a divisor of 115200, so 9600
// gives 12 and 115200 gives 1. The two special products take a code, where 9600 is 8 and 12 means
// 115200; sc_product must therefore be set before the first call.
uint32_t
umct_rate(struct umct_softc *sc, speed_t speed)
{
	if (sc->sc_product != USB_PRODUCT_MCT_SITECOM_USB232 &&
	    sc->sc_product != USB_PRODUCT_BELKIN_F5U109) {
		// A zero speed has no divisor: all ones, what dividing by it
		// would be taken to give.
		return speed == 0 ? 0xffffffffu : 115200u / (uint32_t)speed;
	}
	switch (speed) {
	case 300: return 1;
	case 600: return 2;
	case 1200: return 3;
	case 2400: return 4;
	case 4800: return 6;
	case 9600: return 8;
	case 19200: return 9;
	case 38400: return 10;
	case 57600: return 11;
	case 115200: return 12;
	default: return 0xffffffffu;
	}
}

void
umct_set_mcr(struct umct_softc *sc)
{
	// Both lines share one register, so a change of either resends both. OUT2 goes along with
	// either line: DTR alone gives 0x09, RTS alone 0x0a, both 0x0b, and neither 0.
	const uint8_t mcr = (uint8_t)((sc->sc_dtr ? UMCT_MCR_DTR | UMCT_MCR_OUT2 : 0) |
	    (sc->sc_rts ? UMCT_MCR_RTS | UMCT_MCR_OUT2 : 0));
	umct_request(sc, UMCT_SET_MCR, 1, mcr);
}

// Remembers the settings as well as sending them, so that umct_set can lay a break over them and
// take it off again.
void
umct_set_lcr(struct umct_softc *sc, u_char lcr)
{
	umct_request(sc, UMCT_SET_LCR, 1, lcr);
	sc->sc_lcr = lcr;
}

void
umct_set(void *vsc, int, int reg, int onoff)
{
	struct umct_softc *sc = (struct umct_softc *)vsc;
	// Reduced to 0 or 1 so that it compares equal to the cached flags whatever nonzero value the
	// caller passes.
	const uint8_t on = onoff != 0;
	switch (reg) {
	case UCOM_SET_DTR:
		if (sc->sc_dtr == on)
			return;
		sc->sc_dtr = on;
		umct_set_mcr(sc);
		break;
	case UCOM_SET_RTS:
		if (sc->sc_rts == on)
			return;
		sc->sc_rts = on;
		umct_set_mcr(sc);
		break;
	case UCOM_SET_BREAK:
		// The break bit is added for this request and not stored in sc_lcr. With settings 0x03,
		// break on sends 0x43 and break off sends 0x03 again.
		umct_request(sc, UMCT_SET_LCR, 1,
		    on ? (uint32_t)(sc->sc_lcr | UMCT_LCR_BREAK) : sc->sc_lcr);
		break;
	}
}

int
umct_param(void *vsc, int, struct termios *t)
{
	struct umct_softc *sc = (struct umct_softc *)vsc;
	umct_request(sc, UMCT_SET_BAUD, 4, umct_rate(sc, t->c_ospeed));
	umct_set_lcr(sc, ucom_lcr(t->c_cflag));
	return 0;
}

void
umct_get_status(void *vsc, int, u_char *lsr, u_char *msr)
{
	struct umct_softc *sc = (struct umct_softc *)vsc;
	if (lsr != nullptr)
		*lsr = sc->sc_lsr;
	if (msr != nullptr)
		*msr = sc->sc_msr;
}

void
umct_intr(struct usb_xfer *xfer, void *priv, usb_status status)
{
	struct umct_softc *sc = (struct umct_softc *)priv;
	if (sc->sc_dying)
		return;
	if (status != NORMAL_COMPLETION) {
		// A cancelled or unstarted transfer is no stall, so there is nothing to clear; other
		// errors get the endpoint's stall cleared.
		if (status == NOT_STARTED || status == CANCELLED)
			return;
		usbd_clear_endpoint_stall_async(sc->sc_intr_pipe);
		return;
	}
	// An empty packet leaves in the buffer an older report.
	uint32_t count;
	usbd_get_xfer_status(xfer, nullptr, nullptr, &count, nullptr);
	if (count == 0)
		return;
	const u_char mstatus = sc->sc_intr_buf[0];
	// Both are rebuilt from nothing, so a line missing from this report reads as dropped. No line
	// errors are decoded, which leaves sc_lsr at 0.
	sc->sc_lsr = 0;
	sc->sc_msr = 0;
	if (mstatus & UMCT_MSR_DSR)
		sc->sc_msr |= UMSR_DSR;
	if (mstatus & UMCT_MSR_CD)
		sc->sc_msr |= UMSR_DCD;
	if (sc->sc_subdev != nullptr)
		ucom_status_change((struct ucom_softc *)device_private(sc->sc_subdev));
}

int
umct_open(void *vsc, int)
{
	struct umct_softc *sc = (struct umct_softc *)vsc;
	if (sc->sc_dying)
		return EIO;
	umct_set_lcr(sc, 0x03);
	// The pipe is opened only while sc_intr_pipe is null, so a repeated open keeps the one already
	// running.
	if (sc->sc_intr_number != -1 && sc->sc_intr_pipe == nullptr &&
	    ucom_intr_open(sc->sc_iface, sc->sc_intr_number, sc->sc_isize, USB_INTERVAL_DEFAULT,
	    &sc->sc_intr_pipe, &sc->sc_intr_buf, umct_intr, sc) != NORMAL_COMPLETION) {
		printf("%s: cannot open interrupt pipe (addr %d)\n", device_xname(sc->sc_dev),
		    sc->sc_intr_number);
		return EIO;
	}
	return 0;
}

void
umct_close(void *vsc, int)
{
	struct umct_softc *sc = (struct umct_softc *)vsc;
	// Once the adapter is dying the pipe is left to umct_detach, which closes it without testing
	// the flag.
	if (!sc->sc_dying)
		ucom_intr_close(sc->sc_dev, true, &sc->sc_intr_pipe, &sc->sc_intr_buf, sc->sc_isize);
}

const struct ucom_methods umct_methods = {
	umct_get_status, umct_set, umct_param, nullptr, umct_open, umct_close, nullptr, nullptr,
};

int
umct_match(device_t, cfdata_t, void *aux)
{
	struct usb_device_attach_args *uaa = (struct usb_device_attach_args *)aux;
	return usb_match_device(umct_devs, __arraycount(umct_devs), sizeof(umct_devs[0]),
	    (uint16_t)uaa->vendor, (uint16_t)uaa->product) != nullptr ? UMATCH_VENDOR_PRODUCT :
	    UMATCH_NONE;
}

// Finds the three endpoints, puts the adapter in a known state and attaches the serial port. A
// failure sets sc_dying and returns, which leaves a device that umct_open refuses.
void
umct_attach(device_t, device_t self, void *aux)
{
	struct umct_softc *sc = (struct umct_softc *)device_private(self);
	struct usb_device_attach_args *uaa = (struct usb_device_attach_args *)aux;
	struct usb_device *dev = uaa->device;
	sc->sc_dev = self;
	sc->sc_udev = dev;
	sc->sc_product = (uint16_t)uaa->product;
	aprint_naive("\n");
	char *devinfo = usbd_devinfo_alloc(dev, 0);
	aprint_normal(": %s\n", devinfo);
	usbd_devinfo_free(devinfo);

	usb_status err = usbd_set_config_index(dev, 0, 1);
	if (err != NORMAL_COMPLETION) {
		aprint_error_dev(self, "failed to set configuration, err=%s\n", usbd_errstr(err));
		sc->sc_dying = 1;
		return;
	}
	if (usbd_get_config_descriptor(dev) == nullptr) {
		aprint_error_dev(self, "failed to get configuration descriptor\n");
		sc->sc_dying = 1;
		return;
	}
	err = usbd_device2interface_handle(dev, 0, &sc->sc_iface);
	if (err != NORMAL_COMPLETION) {
		aprint_error_dev(self, "failed to get interface, err=%s\n", usbd_errstr(err));
		sc->sc_dying = 1;
		return;
	}
	struct usb_interface_descriptor *id = usbd_get_interface_descriptor(sc->sc_iface);
	sc->sc_iface_number = id->bInterfaceNumber;
	// -1 marks an endpoint not found yet. Endpoint addresses are single bytes, so no real one can
	// equal it.
	sc->sc_intr_number = -1;
	struct ucom_attach_args uca = {};
	uca.bulkin = uca.bulkout = -1;
	for (int i = 0; i < id->bNumEndpoints; i++) {
		struct usb_endpoint_descriptor *ed =
		    usbd_interface2endpoint_descriptor(sc->sc_iface, (uint8_t)i);
		if (ed == nullptr) {
			aprint_error_dev(self, "no endpoint descriptor for %d\n", i);
			sc->sc_dying = 1;
			return;
		}
		const int type = UE_GET_XFERTYPE(ed->bmAttributes);
		const bool in = UE_GET_DIR(ed->bEndpointAddress) == UE_DIR_IN;
		// The adapter's data come in on an interrupt endpoint; the
		// two-byte one carries the status.
		if (in && type == UE_INTERRUPT) {
			if (UGETW(ed->wMaxPacketSize) == UMCT_INTR_PACKET_SIZE) {
				sc->sc_intr_number = ed->bEndpointAddress;
				sc->sc_isize = UGETW(ed->wMaxPacketSize);
			} else {
				uca.bulkin = ed->bEndpointAddress;
			}
		} else if (!in && type == UE_BULK) {
			uca.bulkout = ed->bEndpointAddress;
		}
	}
	if (uca.bulkin == -1) {
		aprint_error_dev(self, "Could not find data bulk in\n");
		sc->sc_dying = 1;
		return;
	}
	if (uca.bulkout == -1) {
		aprint_error_dev(self, "Could not find data bulk out\n");
		sc->sc_dying = 1;
		return;
	}
	if (sc->sc_intr_number == -1) {
		aprint_error_dev(self, "Could not find interrupt in\n");
		sc->sc_dying = 1;
		return;
	}
	sc->sc_dtr = sc->sc_rts = 0;
	uca.port = UCOM_UNK_PORTNO;
	uca.ibufsize = uca.ibufsizepad = 256;
	uca.obufsize = sc->sc_product == USB_PRODUCT_MCT_SITECOM_USB232 ? 16 : 256;
	uca.opkthdrlen = 0;
	uca.device = dev;
	uca.iface = sc->sc_iface;
	uca.methods = &umct_methods;
	uca.arg = sc;
	umct_request(sc, UMCT_SET_BAUD, 4, umct_rate(sc, 9600));
	umct_set_lcr(sc, 0x03);
	usbd_add_drv_event(USB_EVENT_DRIVER_ATTACH, dev, self);
	// The port comes last, when uca, the cached settings and the adapter agree, because the
	// methods may be called from here on.
	sc->sc_subdev = ucom_attach_port(self, &uca);
}

// Deactivation just raises the flag; pipe and port stay until umct_detach.
int
umct_activate(device_t self, enum devact_t act)
{
	struct umct_softc *sc = (struct umct_softc *)device_private(self);
	if (act != DVACT_DEACTIVATE)
		return EOPNOTSUPP;
	sc->sc_dying = 1;
	return 0;
}

void
umct_childdet(device_t self, device_t child)
{
	struct umct_softc *sc = (struct umct_softc *)device_private(self);
	ucom_forget_port(&sc->sc_subdev, child);
}

int
umct_detach(device_t self, int flags)
{
	struct umct_softc *sc = (struct umct_softc *)device_private(self);
	ucom_intr_close(self, true, &sc->sc_intr_pipe, &sc->sc_intr_buf, sc->sc_isize);
	sc->sc_dying = 1;
	return ucom_detach_port(self, sc->sc_udev, &sc->sc_subdev, flags);
}

} // namespace

struct cfattach umct_ca = {
	"umct", {nullptr, nullptr}, sizeof(struct umct_softc), DEV_PRIV_SEPARATE,
	umct_match, umct_attach, umct_detach, umct_activate, nullptr, umct_childdet,
};
