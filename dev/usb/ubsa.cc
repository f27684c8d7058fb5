// Serial adapters of the Belkin request set, and the 3G data cards that
// speak it: one vendor request per setting, status on an interrupt pipe.
// The GlobeTrotter Fusion Quad Lite cards take class control-line
// requests and no line settings.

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

// Drives a one-port serial adapter beneath the ucom layer, which calls in through ubsa_methods.
// Attach picks the request style, finds the interrupt and two bulk endpoints and hands the bulk
// pair to ucom; settings then go out as control requests without data, built in ubsa_request. Line
// and modem status travel the other way: ubsa_open starts the interrupt pipe, ubsa_intr stores two
// status bytes and notifies the port, and ubsa_get_status returns the stored copy. sc_dying ties
// the paths together: once set, opens fail, reports are ignored and ubsa_close leaves the pipe to
// detach.
enum : uint8_t {
	UBSA_SET_BAUDRATE = 0, UBSA_SET_STOP_BITS = 1, UBSA_SET_DATA_BITS = 2,
	UBSA_SET_PARITY = 3, UBSA_SET_DTR = 10, UBSA_SET_RTS = 11, UBSA_SET_BREAK = 12,
	UBSA_SET_FLOW_CTRL = 16, UBSA_QUADUMTS_SET_PIN = 34,
};
enum : uint16_t { UBSA_PARITY_NONE = 0, UBSA_PARITY_ODD = 1, UBSA_PARITY_EVEN = 2 };
enum : uint16_t { UBSA_FLOW_OCTS = 0x01, UBSA_FLOW_IRTS = 0x10, UBSA_FLOW_IXON = 0x80,
	UBSA_FLOW_OXON = 0x100 };
enum : uint16_t { UBSA_QUADUMTS_DTR = 0x01, UBSA_QUADUMTS_RTS = 0x02 };
// Sizes the per-port arrays and bounds portno; attach fills entry 0 only and sets sc_numif to 1.
constexpr int UBSA_MAXCONN = 3;
constexpr int UBSA_INTR_INTERVAL = 100;

struct ubsa_softc {
	device_t sc_dev;
	struct usb_device *sc_udev;
	struct usb_interface *sc_iface;
	int	sc_iface_number[UBSA_MAXCONN];
	int	sc_intr_number;
	// Null while closed; ubsa_open relies on this to avoid opening the pipe twice.
	struct usb_pipe *sc_intr_pipe;
	u_char	*sc_intr_buf;
	int	sc_isize;
	// Last state asked for, or -1 before the first request; kept even when the request fails.
	int8_t	sc_dtr, sc_rts;
	u_char	sc_lsr, sc_msr;
	device_t sc_subdevs[UBSA_MAXCONN];
	int	sc_numif;
	u_char	sc_dying;
	u_char	sc_quadumts;
};

const struct usb_dev_entry ubsa_devs[] = {
	{0x050d, 0x0103}, {0x050d, 0x1203},	// Belkin F5U103, F5U120-PC
	{0x056c, 0x8007},			// e-TEK Labs serial port
	{0x0921, 0x1001},			// GoHubs GoCOM232
	{0x0565, 0x0001},			// Peracom serial converter
	{0x0af0, 0x5000},			// Option Vodafone Mobile Connect 3G
	{0x0af0, 0x6000}, {0x0af0, 0x6300},	// Option GlobeTrotter Fusion Quad Lite
	{0x16d5, 0x6501},			// AnyDATA ADU-E100H
};

// A product named here must also be in ubsa_devs, or the driver never matches it.
bool
ubsa_is_quadumts(int vendor, int product)
{
	return vendor == 0x0af0 && (product == 0x6000 || product == 0x6300);
}

usb_status
ubsa_request(struct ubsa_softc *sc, int portno, uint8_t request, uint16_t value)
{
	if (portno >= UBSA_MAXCONN) {
		printf("%s: ubsa_request: invalid port(%d)#\n", device_xname(sc->sc_dev), portno);
		return INVAL;
	}
	struct usb_device_request req;
	// The two families differ in request type as well as in request codes; index and empty data
	// stage are the same for both.
	req.bmRequestType = sc->sc_quadumts ? UT_WRITE_CLASS_INTERFACE : UT_WRITE_VENDOR_DEVICE;
	req.bRequest = request;
	USETW(req.wValue, value);
	USETW(req.wIndex, (uint16_t)sc->sc_iface_number[portno]);
	USETW(req.wLength, 0);
	const usb_status err = usbd_do_request(sc->sc_udev, &req, nullptr);
	if (err != NORMAL_COMPLETION)
		printf("%s: ubsa_request: %s\n", device_xname(sc->sc_dev), usbd_errstr(err));
	return err;
}

// The card's lines: both bits in one request; a line never set (-1)
// counts as on.
void
ubsa_quadumts_lines(struct ubsa_softc *sc, int portno)
{
	// Right after attach both fields are -1. Dropping DTR then stores 0 there and sends 0x02, so
	// RTS stays raised.
	const uint16_t v = (uint16_t)((sc->sc_dtr ? UBSA_QUADUMTS_DTR : 0) |
	    (sc->sc_rts ? UBSA_QUADUMTS_RTS : 0));
	(void)ubsa_request(sc, portno, UBSA_QUADUMTS_SET_PIN, v);
}

void
ubsa_dtr(struct ubsa_softc *sc, int portno, int onoff)
{
	// A repeated state costs no request. The initial -1 equals neither 0 nor 1, so the first call
	// always reaches the device.
	if (sc->sc_dtr == onoff)
		return;
	// Must be stored before sending, because ubsa_quadumts_lines builds its value from the fields
	// and not from onoff.
	sc->sc_dtr = (int8_t)onoff;
	if (sc->sc_quadumts)
		ubsa_quadumts_lines(sc, portno);
	else
		(void)ubsa_request(sc, portno, UBSA_SET_DTR, onoff ? 1 : 0);
}

void
ubsa_rts(struct ubsa_softc *sc, int portno, int onoff)
{
	if (sc->sc_rts == onoff)
		return;
	sc->sc_rts = (int8_t)onoff;
	if (sc->sc_quadumts)
		ubsa_quadumts_lines(sc, portno);
	else
		(void)ubsa_request(sc, portno, UBSA_SET_RTS, onoff ? 1 : 0);
}

void
ubsa_set(void *vsc, int portno, int reg, int onoff)
{
	struct ubsa_softc *sc = (struct ubsa_softc *)vsc;
	switch (reg) {
	case UCOM_SET_DTR:
		ubsa_dtr(sc, portno, onoff);
		break;
	case UCOM_SET_RTS:
		ubsa_rts(sc, portno, onoff);
		break;
	case UCOM_SET_BREAK:
		// The quadumts cards have no break request here, so the call is silently dropped.
		if (!sc->sc_quadumts)
			(void)ubsa_request(sc, portno, UBSA_SET_BREAK, onoff ? 1 : 0);
		break;
	}
}

void
ubsa_baudrate(struct ubsa_softc *sc, int portno, speed_t speed)
{
	switch (speed) {
	case 0:
		// Hang up.
		(void)ubsa_request(sc, portno, UBSA_SET_FLOW_CTRL, 0);
		ubsa_dtr(sc, portno, 0);
		ubsa_rts(sc, portno, 0);
		return;
	// The device takes a divisor of 230400, and each listed speed divides it evenly: 9600 sends
	// 24, 115200 sends 2 and 300 sends 768.
	case 300: case 600: case 1200: case 2400: case 4800: case 9600: case 19200:
	case 38400: case 57600: case 115200: case 230400:
		(void)ubsa_request(sc, portno, UBSA_SET_BAUDRATE, (uint16_t)(230400 / speed));
		return;
	default:
		// An unlisted speed is not refused: the line runs at 9600 and ubsa_param still returns 0.
		printf("%s: ubsa_param: unsupported baudrate, forcing default of 9600\n",
		    device_xname(sc->sc_dev));
		(void)ubsa_request(sc, portno, UBSA_SET_BAUDRATE, (uint16_t)(230400 / 9600));
		return;
	}
}

int
ubsa_param(void *vsc, int portno, struct termios *t)
{
	struct ubsa_softc *sc = (struct ubsa_softc *)vsc;
	// Reports success without sending anything, so a speed of 0 does not drop the lines on these
	// cards.
	if (sc->sc_quadumts)
		return 0;
	ubsa_baudrate(sc, portno, t->c_ospeed);
	uint16_t parity = UBSA_PARITY_NONE;
	if (t->c_cflag & PARENB)
		parity = (t->c_cflag & PARODD) ? UBSA_PARITY_ODD : UBSA_PARITY_EVEN;
	(void)ubsa_request(sc, portno, UBSA_SET_PARITY, parity);
	uint16_t bits;
	// The device counts from five data bits, so CS5 sends 0 and CS8, through the default, sends 3.
	switch (t->c_cflag & CSIZE) {
	case CS5: bits = 0; break;
	case CS6: bits = 1; break;
	case CS7: bits = 2; break;
	default: bits = 3; break;
	}
	(void)ubsa_request(sc, portno, UBSA_SET_DATA_BITS, bits);
	(void)ubsa_request(sc, portno, UBSA_SET_STOP_BITS, (t->c_cflag & CSTOPB) ? 1 : 0);
	uint16_t flow = 0;
	if (t->c_cflag & CRTSCTS)
		flow |= UBSA_FLOW_OCTS | UBSA_FLOW_IRTS;
	// Either flag switches on both directions: IXON alone gives 0x180, and with CRTSCTS as well
	// the value is 0x191.
	if (t->c_iflag & (IXON | IXOFF))
		flow |= UBSA_FLOW_OXON | UBSA_FLOW_IXON;
	(void)ubsa_request(sc, portno, UBSA_SET_FLOW_CTRL, flow);
	return 0;
}

void
ubsa_intr(struct usb_xfer *xfer, void *priv, usb_status status)
{
	struct ubsa_softc *sc = (struct ubsa_softc *)priv;
	if (sc->sc_dying)
		return;
	if (status != NORMAL_COMPLETION) {
		// The transfer was ended on purpose, as when the pipe closes, so there is no stall to
		// clear.
		if (status == NOT_STARTED || status == CANCELLED)
			return;
		usbd_clear_endpoint_stall_async(sc->sc_intr_pipe);
		return;
	}
	// The buffer past what arrived still holds an older report.
	uint32_t count;
	usbd_get_xfer_status(xfer, nullptr, nullptr, &count, nullptr);
	// Bytes 2 and 3 are read below, so a report of three bytes or fewer leaves the stored status
	// as it was.
	if (count < 4)
		return;
	sc->sc_lsr = sc->sc_intr_buf[2];
	sc->sc_msr = sc->sc_intr_buf[3];
	// The status is stored before the ports are told, so a port that reacts by calling
	// ubsa_get_status sees the new values.
	for (int i = 0; i < sc->sc_numif; i++)
		if (sc->sc_subdevs[i] != nullptr)
			ucom_status_change((struct ucom_softc *)device_private(sc->sc_subdevs[i]));
}

void
ubsa_get_status(void *vsc, int, u_char *lsr, u_char *msr)
{
	struct ubsa_softc *sc = (struct ubsa_softc *)vsc;
	// Either pointer may be null when the caller wants just one value. No request is sent; this is
	// the last report's status.
	if (lsr != nullptr)
		*lsr = sc->sc_lsr;
	if (msr != nullptr)
		*msr = sc->sc_msr;
}

int
ubsa_open(void *vsc, int)
{
	struct ubsa_softc *sc = (struct ubsa_softc *)vsc;
	if (sc->sc_dying)
		return ENXIO;
	// An already open pipe counts as success, so repeated opens are harmless.
	if (sc->sc_intr_number == -1 || sc->sc_intr_pipe != nullptr)
		return 0;
	if (ucom_intr_open(sc->sc_iface, sc->sc_intr_number, sc->sc_isize, UBSA_INTR_INTERVAL,
	    &sc->sc_intr_pipe, &sc->sc_intr_buf, ubsa_intr, sc) != NORMAL_COMPLETION) {
		printf("%s: cannot open interrupt pipe (addr %d)\n", device_xname(sc->sc_dev),
		    sc->sc_intr_number);
		return EIO;
	}
	return 0;
}

void
ubsa_close(void *vsc, int)
{
	struct ubsa_softc *sc = (struct ubsa_softc *)vsc;
	if (!sc->sc_dying)
		ucom_intr_close(sc->sc_dev, true, &sc->sc_intr_pipe, &sc->sc_intr_buf, sc->sc_isize);
}

const struct ucom_methods ubsa_methods = {
	ubsa_get_status, ubsa_set, ubsa_param, nullptr, ubsa_open, ubsa_close, nullptr, nullptr,
};

int
ubsa_match(device_t, cfdata_t, void *aux)
{
	struct usb_device_attach_args *uaa = (struct usb_device_attach_args *)aux;
	return usb_match_device(ubsa_devs, sizeof(ubsa_devs) / sizeof(ubsa_devs[0]),
	    sizeof(ubsa_devs[0]), (uint16_t)uaa->vendor, (uint16_t)uaa->product) != nullptr ?
	    UMATCH_VENDOR_PRODUCT : UMATCH_NONE;
}

void
ubsa_attach(device_t, device_t self, void *aux)
{
	struct ubsa_softc *sc = (struct ubsa_softc *)device_private(self);
	struct usb_device_attach_args *uaa = (struct usb_device_attach_args *)aux;
	struct usb_device *dev = uaa->device;
	sc->sc_dev = self;
	sc->sc_udev = dev;
	aprint_naive("\n");
	char *devinfo = usbd_devinfo_alloc(dev, 0);
	aprint_normal(": %s\n", devinfo);
	usbd_devinfo_free(devinfo);
	sc->sc_numif = 1;
	// Neither on nor off, so that the first DTR and RTS calls are not taken for repeats.
	sc->sc_dtr = sc->sc_rts = -1;
	sc->sc_quadumts = ubsa_is_quadumts(uaa->vendor, uaa->product);

	usb_status err = usbd_set_config_index(dev, 0, 1);
	if (err != NORMAL_COMPLETION) {
		aprint_error_dev(self, "failed to set configuration: %s\n", usbd_errstr(err));
		// Attach cannot return an error, so failures set this flag and leave without a port;
		// ubsa_open then answers ENXIO.
		sc->sc_dying = 1;
		return;
	}
	if (usbd_get_config_descriptor(dev) == nullptr) {
		aprint_error_dev(self, "failed to get configuration descriptor\n");
		sc->sc_dying = 1;
		return;
	}
	sc->sc_intr_number = -1;
	sc->sc_intr_pipe = nullptr;
	if (usbd_device2interface_handle(dev, 0, &sc->sc_iface) != NORMAL_COMPLETION) {
		sc->sc_dying = 1;
		return;
	}
	struct usb_interface_descriptor *id = usbd_get_interface_descriptor(sc->sc_iface);
	sc->sc_iface_number[0] = id->bInterfaceNumber;

	struct ucom_attach_args uca = {};
	// -1 marks an endpoint not yet found, and the checks after the loop depend on it. If several
	// endpoints of one kind exist, the last one wins.
	uca.bulkin = uca.bulkout = -1;
	u_int insize = 0, outsize = 0;
	for (int i = 0; i < id->bNumEndpoints; i++) {
		struct usb_endpoint_descriptor *ed =
		    usbd_interface2endpoint_descriptor(sc->sc_iface, (uint8_t)i);
		if (ed == nullptr) {
			aprint_error_dev(self, "no endpoint descriptor for %d\n", i);
			break;
		}
		const int type = UE_GET_XFERTYPE(ed->bmAttributes);
		const bool in = UE_GET_DIR(ed->bEndpointAddress) == UE_DIR_IN;
		if (in && type == UE_INTERRUPT) {
			sc->sc_intr_number = ed->bEndpointAddress;
			sc->sc_isize = UGETW(ed->wMaxPacketSize);
		} else if (in && type == UE_BULK) {
			uca.bulkin = ed->bEndpointAddress;
			insize = UGETW(ed->wMaxPacketSize);
		} else if (type == UE_BULK) {
			uca.bulkout = ed->bEndpointAddress;
			outsize = UGETW(ed->wMaxPacketSize);
		}
	}
	if (sc->sc_intr_number == -1) {
		aprint_error_dev(self, "Could not find interrupt in\n");
		sc->sc_dying = 1;
		return;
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
	uca.port = 0;
	// Buffers are one packet long, using the sizes read from the bulk descriptors.
	uca.ibufsize = uca.ibufsizepad = insize;
	uca.obufsize = outsize;
	uca.opkthdrlen = 0;
	uca.device = dev;
	uca.iface = sc->sc_iface;
	uca.methods = &ubsa_methods;
	uca.arg = sc;
	sc->sc_subdevs[0] = ucom_attach_port(self, &uca);
	usbd_add_drv_event(USB_EVENT_DRIVER_ATTACH, dev, self);
}

int
ubsa_activate(device_t self, enum devact_t act)
{
	struct ubsa_softc *sc = (struct ubsa_softc *)device_private(self);
	// Deactivation is the one action handled; it just sets the flag and leaves pipe and port for
	// detach.
	if (act != DVACT_DEACTIVATE)
		return EOPNOTSUPP;
	sc->sc_dying = 1;
	return 0;
}

void
ubsa_childdet(device_t self, device_t child)
{
	struct ubsa_softc *sc = (struct ubsa_softc *)device_private(self);
	// Passes the slot's address, so that the entry itself can be changed; ubsa_intr and
	// ubsa_detach both skip null entries.
	for (int i = 0; i < sc->sc_numif; i++)
		ucom_forget_port(&sc->sc_subdevs[i], child);
}

int
ubsa_detach(device_t self, int flags)
{
	struct ubsa_softc *sc = (struct ubsa_softc *)device_private(self);
	// Closed here whatever sc_dying says, since ubsa_close does nothing once the flag is set.
	// Closing first also stops reports before the ports go away.
	ucom_intr_close(self, true, &sc->sc_intr_pipe, &sc->sc_intr_buf, sc->sc_isize);
	sc->sc_dying = 1;
	int rv = 0;
	// Every port is tried even if one fails, and a nonzero result tells the caller that at least
	// one did.
	for (int i = 0; i < sc->sc_numif; i++)
		if (sc->sc_subdevs[i] != nullptr)
			rv |= config_detach(sc->sc_subdevs[i], flags);
	usbd_add_drv_event(USB_EVENT_DRIVER_DETACH, sc->sc_udev, self);
	return rv;
}

} // namespace

struct cfattach ubsa_ca = {
	"ubsa", {nullptr, nullptr}, sizeof(struct ubsa_softc), DEV_PRIV_SEPARATE,
	ubsa_match, ubsa_attach, ubsa_detach, ubsa_activate, nullptr, ubsa_childdet,
};
