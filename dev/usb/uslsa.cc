// Silicon Labs CP210x serial bridges: every setting a vendor request to
// the interface, the modem status read on demand.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/termios.h"
#include "sys/ttycom.h"
#include "dev/usb/usbdi.h"
#include "dev/usb/usbdi_util.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usb_event.h"
#include "dev/usb/ucomvar.h"

namespace {

// Works beneath the ucom serial layer: the functions in uslsa_methods get the softc as their first
// argument and turn port settings into control requests, which uslsa_request builds. Attaching
// finds the bulk endpoints and hands them, with those methods, to a ucom port. Setting the
// parameters sends speed, framing and flow control in that order. Once sc_dying is set, no more
// requests go to the device.
enum : uint8_t { UT_WRITE_VENDOR_INTERFACE = 0x41, UT_READ_VENDOR_INTERFACE = 0xc1 };
enum : uint8_t {
	SLSA_R_IFC_ENABLE = 0x00, SLSA_R_SET_BAUDDIV = 0x01, SLSA_R_SET_LINE_CTL = 0x03,
	SLSA_R_SET_BREAK = 0x05, SLSA_R_SET_MHS = 0x07, SLSA_R_GET_MDMSTS = 0x08,
	SLSA_R_SET_FLOW = 0x13, SLSA_R_GET_FLOW = 0x14,
};
// The rate that uslsa_param divides by the speed: 9600 gives a divisor of 384, 115200 one of 32.
constexpr uint32_t SLSA_FREQ = 3686400;
// Each modem line has a value bit and, eight bits higher, a mask bit that says the request is
// about that line.
enum : uint16_t {
	SLSA_RV_LINE_CTL_STOP_2 = 0x0002, SLSA_RV_LINE_CTL_PARITY_ODD = 0x0010,
	SLSA_RV_LINE_CTL_PARITY_EVEN = 0x0020,
	SLSA_RV_SET_MHS_DTR = 0x0001, SLSA_RV_SET_MHS_DTR_MASK = 0x0100,
	SLSA_RV_SET_MHS_RTS = 0x0002, SLSA_RV_SET_MHS_RTS_MASK = 0x0200,
};
enum : uint32_t {
	SLSA_FLOW_DTR_ACTIVE = 0x1, SLSA_FLOW_CTS_HS = 0x8,
	SLSA_FLOW_RTS_ACTIVE = 0x40, SLSA_FLOW_RTS_HS = 0x80,
};

// The chip's flow record: four little-endian words.
struct slsa_fcs {
	// Bytes and not 32-bit words, so that the order is the chip's whatever the host's.
	uint8_t fcs_handshake[4];
	uint8_t fcs_flow_replace[4];
	uint8_t fcs_xon_limit[4];
	uint8_t fcs_xoff_limit[4];
};
// The record is sent and received just as it lies in memory, with sizeof as the length, so it must
// have no padding.
static_assert(sizeof(struct slsa_fcs) == 16);

struct uslsa_softc {
	device_t sc_dev;
	// The ucom child; null unless attaching got as far as its last step, so it is tested before
	// use.
	device_t sc_subdev;
	struct usb_device *sc_udev;
	struct usb_interface *sc_iface;
	// Goes into wIndex of each request, to address this interface of the bridge.
	uint8_t	sc_ifnum;
	uint8_t	sc_dying;
};

const struct usb_dev_entry uslsa_devs[] = {
	{0x13ad, 0x9999},	// Baltech card reader
	{0x0fcf, 0x1003},	// Dynastream ANT development board
	{0x16d6, 0x0001},	// Jablotron PC-60B
	{0x10c4, 0x8066}, {0x10c4, 0x807a}, {0x10c4, 0x80ca}, {0x10c4, 0x813d},
	{0x10c4, 0x815e}, {0x10c4, 0x8218}, {0x10c4, 0x81c8}, {0x10c4, 0x81e2},
	{0x10c4, 0x803b}, {0x10c4, 0xea60}, {0x10c4, 0xea61}, {0x10c4, 0x80f6},
	{0x10a6, 0xaa26},	// DCU-11 clone
	{0x10ab, 0x10c5},	// USI MC60
};
static_assert(sizeof(uslsa_devs) / sizeof(uslsa_devs[0]) == 17);

// A stall is how a device refuses a control request, hence EINVAL; other failures become a plain
// I/O error.
int
uslsa_usbd_errno(usb_status status)
{
	switch (status) {
	case NORMAL_COMPLETION: return 0;
	case STALLED: return EINVAL;
	default: return EIO;
	}
}

// USETW stores the fields in the little-endian order USB uses. Settings that fit in value pass
// null data and length 0; only the modem status and the flow record have a data stage.
usb_status
uslsa_request(struct uslsa_softc *sc, uint8_t type, uint8_t request, uint16_t value,
    void *data, uint16_t len)
{
	struct usb_device_request req;
	req.bmRequestType = type;
	req.bRequest = request;
	USETW(req.wValue, value);
	USETW(req.wIndex, sc->sc_ifnum);
	USETW(req.wLength, len);
	return usbd_do_request(sc->sc_udev, &req, data);
}

void
uslsa_get_status(void *vsc, int, u_char *lsr, u_char *msr)
{
	struct uslsa_softc *sc = (struct uslsa_softc *)vsc;
	if (sc->sc_dying)
		return;
	uint8_t mdmsts;
	const usb_status err = uslsa_request(sc, UT_READ_VENDOR_INTERFACE, SLSA_R_GET_MDMSTS, 0,
	    &mdmsts, 1);
	// On failure the caller's lsr and msr stay untouched.
	if (err != NORMAL_COMPLETION) {
		aprint_error_dev(sc->sc_dev, "%s: GET_MDMSTS %s\n", "uslsa_get_status",
		    usbd_errstr(err));
		return;
	}
	// No line status is read from the chip, so none is reported.
	if (lsr != nullptr)
		*lsr = 0;
	// Only the upper four bits are passed on: 0xb3 would be reported as 0xb0.
	if (msr != nullptr)
		*msr = (u_char)(mdmsts & 0xf0);
}

void
uslsa_set(void *vsc, int, int reg, int onoff)
{
	struct uslsa_softc *sc = (struct uslsa_softc *)vsc;
	if (sc->sc_dying)
		return;
	switch (reg) {
	// DTR on sends 0x0101 and off sends 0x0100. The RTS mask bit stays clear, so RTS keeps its
	// state.
	case UCOM_SET_DTR:
		if (uslsa_request(sc, UT_WRITE_VENDOR_INTERFACE, SLSA_R_SET_MHS,
		    (uint16_t)(SLSA_RV_SET_MHS_DTR_MASK | (onoff ? SLSA_RV_SET_MHS_DTR : 0)), nullptr,
		    0) != NORMAL_COMPLETION)
			aprint_error_dev(sc->sc_dev, "SET_MHS/DTR failed\n");
		break;
	// The same for RTS: 0x0202 for on, 0x0200 for off.
	case UCOM_SET_RTS:
		if (uslsa_request(sc, UT_WRITE_VENDOR_INTERFACE, SLSA_R_SET_MHS,
		    (uint16_t)(SLSA_RV_SET_MHS_RTS_MASK | (onoff ? SLSA_RV_SET_MHS_RTS : 0)), nullptr,
		    0) != NORMAL_COMPLETION)
			aprint_error_dev(sc->sc_dev, "SET_MHS/RTS failed\n");
		break;
	case UCOM_SET_BREAK:
		if (uslsa_request(sc, UT_WRITE_VENDOR_INTERFACE, SLSA_R_SET_BREAK, onoff ? 1 : 0,
		    nullptr, 0) != NORMAL_COMPLETION)
			aprint_error_dev(sc->sc_dev, "SET_BREAK failed\n");
		break;
	}
}

// The record is written as a whole, so it is read first to have the two limit words at hand. With
// CRTSCTS the handshake word becomes 0x09 and the replace word 0x80; without it they are 0x01 and
// 0x40.
int
uslsa_set_flow(struct uslsa_softc *sc, tcflag_t cflag)
{
	struct slsa_fcs fcs;
	usb_status err = uslsa_request(sc, UT_READ_VENDOR_INTERFACE, SLSA_R_GET_FLOW, 0, &fcs,
	    sizeof(fcs));
	if (err != NORMAL_COMPLETION) {
		aprint_error_dev(sc->sc_dev, "%s: GET_FLOW %s\n", "uslsa_set_flow", usbd_errstr(err));
		return uslsa_usbd_errno(err);
	}
	const bool hw = (cflag & CRTSCTS) != 0;
	const uint32_t hs = hw ? SLSA_FLOW_DTR_ACTIVE | SLSA_FLOW_CTS_HS : SLSA_FLOW_DTR_ACTIVE;
	const uint32_t rp = hw ? SLSA_FLOW_RTS_HS : SLSA_FLOW_RTS_ACTIVE;
	// Lowest byte first: 0x80 is stored as the bytes 80 00 00 00.
	for (int i = 0; i < 4; i++) {
		fcs.fcs_handshake[i] = (uint8_t)(hs >> (8 * i));
		fcs.fcs_flow_replace[i] = (uint8_t)(rp >> (8 * i));
	}
	// The limits go back as the chip gave them.
	err = uslsa_request(sc, UT_WRITE_VENDOR_INTERFACE, SLSA_R_SET_FLOW, 0, &fcs, sizeof(fcs));
	return uslsa_usbd_errno(err);
}

// Each step takes effect as it is sent. If one fails, the later ones are skipped and the earlier
// ones stay in force.
int
uslsa_param(void *vsc, int, struct termios *t)
{
	struct uslsa_softc *sc = (struct uslsa_softc *)vsc;
	if (sc->sc_dying)
		return EIO;
	// A zero speed has no divisor: all ones, without dividing by it.
	const uint16_t div = t->c_ospeed == 0 ? 0xffff :
	    (uint16_t)(SLSA_FREQ / (uint32_t)t->c_ospeed);
	usb_status err = uslsa_request(sc, UT_WRITE_VENDOR_INTERFACE, SLSA_R_SET_BAUDDIV, div,
	    nullptr, 0);
	if (err != NORMAL_COMPLETION) {
		aprint_error_dev(sc->sc_dev, "%s: SET_BAUDDIV failed\n", "uslsa_param");
		return uslsa_usbd_errno(err);
	}
	// Stop bits, parity and data bits share one word. Seven bits, even parity and two stop bits
	// give 0x0700 | 0x0020 | 0x0002 = 0x0722; eight bits, no parity and one stop bit give 0x0800.
	uint16_t lcr = (t->c_cflag & CSTOPB) ? SLSA_RV_LINE_CTL_STOP_2 : 0;
	// PARODD only chooses the kind of parity; without PARENB it has no effect.
	if (t->c_cflag & PARENB)
		lcr |= (t->c_cflag & PARODD) ? SLSA_RV_LINE_CTL_PARITY_ODD :
		    SLSA_RV_LINE_CTL_PARITY_EVEN;
	switch (t->c_cflag & CSIZE) {
	case CS5: lcr |= 0x0500; break;
	case CS6: lcr |= 0x0600; break;
	case CS7: lcr |= 0x0700; break;
	default: lcr |= 0x0800; break;
	}
	err = uslsa_request(sc, UT_WRITE_VENDOR_INTERFACE, SLSA_R_SET_LINE_CTL, lcr, nullptr, 0);
	if (err != NORMAL_COMPLETION) {
		aprint_error_dev(sc->sc_dev, "SET_LINE_CTL failed\n");
		return uslsa_usbd_errno(err);
	}
	return uslsa_set_flow(sc, t->c_cflag);
}

// Handles no command to its end: EPASSTHROUGH leaves the answer to the caller, also after the
// refresh for TIOCMGET.
int
uslsa_ioctl(void *vsc, int, u_long cmd, void *, int, struct proc *)
{
	struct uslsa_softc *sc = (struct uslsa_softc *)vsc;
	// The answer reflects the bridge's present lines.
	if (cmd == TIOCMGET && sc->sc_subdev != nullptr)
		ucom_status_change((struct ucom_softc *)device_private(sc->sc_subdev));
	return EPASSTHROUGH;
}

int
uslsa_open(void *vsc, int)
{
	struct uslsa_softc *sc = (struct uslsa_softc *)vsc;
	if (sc->sc_dying)
		return EIO;
	// Switches the interface on; uslsa_close switches it off again with a value of 0.
	return uslsa_usbd_errno(uslsa_request(sc, UT_WRITE_VENDOR_INTERFACE, SLSA_R_IFC_ENABLE, 1,
	    nullptr, 0));
}

void
uslsa_close(void *vsc, int)
{
	struct uslsa_softc *sc = (struct uslsa_softc *)vsc;
	if (!sc->sc_dying)
		(void)uslsa_request(sc, UT_WRITE_VENDOR_INTERFACE, SLSA_R_IFC_ENABLE, 0, nullptr, 0);
}

// Filled by position; the two nulls are callbacks this driver does not provide.
const struct ucom_methods uslsa_methods = {
	uslsa_get_status, uslsa_set, uslsa_param, uslsa_ioctl, uslsa_open, uslsa_close, nullptr,
	nullptr,
};

int
uslsa_match(device_t, cfdata_t, void *aux)
{
	struct usb_interface_attach_args *uiaa = (struct usb_interface_attach_args *)aux;
	return usb_match_device(uslsa_devs, sizeof(uslsa_devs) / sizeof(uslsa_devs[0]),
	    sizeof(uslsa_devs[0]), (uint16_t)uiaa->vendor, (uint16_t)uiaa->product) != nullptr ?
	    UMATCH_VENDOR_PRODUCT : UMATCH_NONE;
}

void
uslsa_attach(device_t, device_t self, void *aux)
{
	struct uslsa_softc *sc = (struct uslsa_softc *)device_private(self);
	struct usb_interface_attach_args *uiaa = (struct usb_interface_attach_args *)aux;
	sc->sc_dev = self;
	sc->sc_udev = uiaa->device;
	sc->sc_iface = uiaa->interface;
	aprint_naive("\n");
	aprint_normal("\n");
	char *devinfo = usbd_devinfo_alloc(sc->sc_udev, 0);
	aprint_normal_dev(self, "%s\n", devinfo);
	usbd_devinfo_free(devinfo);
	struct usb_interface_descriptor *id = usbd_get_interface_descriptor(sc->sc_iface);
	// Needed before the port exists, since the requests of the methods carry it.
	sc->sc_ifnum = id->bInterfaceNumber;

	struct ucom_attach_args uca = {};
	uca.port = UCOM_UNK_PORTNO;
	uca.bulkin = uca.bulkout = -1;
	uca.info = "Silicon Labs CP210x";
	uca.ibufsize = uca.ibufsizepad = 256;
	uca.obufsize = 256;
	uca.opkthdrlen = 0;
	uca.device = sc->sc_udev;
	uca.iface = sc->sc_iface;
	uca.methods = &uslsa_methods;
	// Comes back as the vsc argument of the methods.
	uca.arg = sc;
	usbd_add_drv_event(USB_EVENT_DRIVER_ATTACH, sc->sc_udev, self);

	for (int i = 0; i < id->bNumEndpoints; i++) {
		struct usb_endpoint_descriptor *ed =
		    usbd_interface2endpoint_descriptor(sc->sc_iface, (uint8_t)i);
		if (ed == nullptr) {
			aprint_error_dev(self, "could not read endpoint descriptor\n");
			sc->sc_dying = 1;
			return;
		}
		const int addr = ed->bEndpointAddress;
		// The last bulk endpoint of a direction wins. One of another type is reported but does not
		// stop the attach.
		if (UE_GET_XFERTYPE(ed->bmAttributes) == UE_BULK && UE_GET_DIR(addr) == UE_DIR_IN)
			uca.bulkin = addr;
		else if (UE_GET_XFERTYPE(ed->bmAttributes) == UE_BULK)
			uca.bulkout = addr;
		else
			aprint_error_dev(self, "unexpected endpoint\n");
	}
	aprint_debug_dev(self, "EPs: in=%#x out=%#x\n", uca.bulkin, uca.bulkout);
	if (uca.bulkin == -1 || uca.bulkout == -1) {
		aprint_error_dev(self, "could not find endpoints\n");
		// No port is attached on this path, so sc_subdev stays null.
		sc->sc_dying = 1;
		return;
	}
	// Comes last because the port's methods may be called from here on and need the softc filled
	// in.
	sc->sc_subdev = ucom_attach_port(self, &uca);
}

int
uslsa_activate(device_t self, enum devact_t act)
{
	struct uslsa_softc *sc = (struct uslsa_softc *)device_private(self);
	if (act != DVACT_DEACTIVATE)
		return EOPNOTSUPP;
	sc->sc_dying = 1;
	return 0;
}

// uslsa_ioctl follows sc_subdev whenever it is not null, so the field must not outlive the child;
// its address is passed for that reason.
void
uslsa_childdet(device_t self, device_t child)
{
	struct uslsa_softc *sc = (struct uslsa_softc *)device_private(self);
	ucom_forget_port(&sc->sc_subdev, child);
}

int
uslsa_detach(device_t self, int flags)
{
	struct uslsa_softc *sc = (struct uslsa_softc *)device_private(self);
	// Set before the port is detached, so that a close on the way sends no request to a device
	// that may be gone.
	sc->sc_dying = 1;
	return ucom_detach_port(self, sc->sc_udev, &sc->sc_subdev, flags);
}

} // namespace

struct cfattach uslsa_ca = {
	"uslsa", {nullptr, nullptr}, sizeof(struct uslsa_softc), DEV_PRIV_SEPARATE,
	uslsa_match, uslsa_attach, uslsa_detach, uslsa_activate, nullptr, uslsa_childdet,
};
