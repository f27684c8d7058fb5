// Serial adapters on FTDI chips: the old SIO and the 8U232AM family with
// its dual and quad versions. Vendor requests on the default pipe set the
// line; two status bytes head every bulk-in transfer; the SIO also wants a
// header byte in front of every bulk-out transfer.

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

// Runs an FTDI adapter as one, two or four ucom ports. Attach picks the chip type and port count,
// finds a bulk pipe pair on each interface and hands ucom the method table; the methods then get
// the softc and a port number counted from 1. Settings go out as vendor requests, input loses its
// status bytes in uftdi_read, and output gains a header in uftdi_write when sc_hdrlen is set.
// sc_dying, set by a failed attach, by deactivation or by detach, makes open and param answer EIO.
constexpr int UFTDI_MAX_PORTS = 4;
enum : int { UFTDI_TYPE_SIO = 0, UFTDI_TYPE_8U232AM = 1 };
enum : uint8_t {
	FTDI_SIO_RESET = 0, FTDI_SIO_MODEM_CTRL = 1, FTDI_SIO_SET_FLOW_CTRL = 2,
	FTDI_SIO_SET_BAUD_RATE = 3, FTDI_SIO_SET_DATA = 4,
};
// The modem-control values hold a mask of the lines to change in the high byte and their new state
// in the low byte, so DTR can move without touching RTS. The data values are or-ed over the number
// of data bits.
enum : uint16_t {
	FTDI_SIO_SET_DTR_HIGH = 0x0101, FTDI_SIO_SET_DTR_LOW = 0x0100,
	FTDI_SIO_SET_RTS_HIGH = 0x0202, FTDI_SIO_SET_RTS_LOW = 0x0200,
	FTDI_SIO_SET_DATA_STOP_BITS_2 = 0x1000, FTDI_SIO_SET_DATA_PARITY_ODD = 0x100,
	FTDI_SIO_SET_DATA_PARITY_EVEN = 0x200, FTDI_SIO_SET_BREAK = 0x4000,
};
enum : uint8_t { FTDI_SIO_RTS_CTS_HS = 0x1, FTDI_SIO_XON_XOFF_HS = 0x4 };
// Line-status bits that count as a change; the two transmitter-empty bits
// come and go with every transfer.
constexpr uint8_t FTDI_LSR_MASK = 0x9f;

// One record for the whole adapter. sc_hdrlen is 1 on the SIO and 0 otherwise; sc_last_lcr keeps
// the last data-format word, which a break request has to repeat; a slot of sc_subdev goes null
// once its child has detached.
struct uftdi_softc {
	device_t sc_dev;
	struct usb_device *sc_udev;
	struct usb_interface *sc_iface[UFTDI_MAX_PORTS];
	int	sc_type;
	u_int	sc_hdrlen;
	int	sc_numports;
	u_int	sc_chiprev;
	u_char	sc_msr, sc_lsr;
	device_t sc_subdev[UFTDI_MAX_PORTS];
	u_char	sc_dying;
	u_int	sc_last_lcr;
};

const struct usb_dev_entry uftdi_devs[] = {
	{0x0856, 0xac01},	// B&B Electronics uLinks RS-422/485
	{0x0f94, 0x0001}, {0x0f94, 0x0005},	// Falcom Twist, Samba 55/56
	{0x0403, 0x6010}, {0x0403, 0x6011}, {0x0403, 0x8372}, {0x0403, 0x6001},
	{0x0403, 0xeee8}, {0x0403, 0xeee9}, {0x0403, 0xeeea}, {0x0403, 0xeeeb},
	{0x0403, 0xeeec}, {0x0403, 0xeeed}, {0x0403, 0xeeee}, {0x0403, 0xeeef},
	{0x0403, 0xf448},	// Coastal ChipWorks TNC-X
	{0x0403, 0xf608}, {0x0403, 0xf60b},	// CTI 485 Mini, Nano 485
	{0x0403, 0xfc82},	// SEMC DSS-20 SyncStation
	{0x0403, 0xfa01}, {0x0403, 0xfa02}, {0x0403, 0xfa03}, {0x0403, 0xfa04},
	{0x0403, 0xfc08}, {0x0403, 0xfc09}, {0x0403, 0xfc0b}, {0x0403, 0xfc0c},
	{0x0403, 0xfc0d},	// Crystalfontz displays
	{0x0403, 0x9e90},	// OpenRD JTAGKey FT2232D B
	{0x9e88, 0x9e8f},	// a plug computer's JTAG adapter
	{0x093c, 0x0601}, {0x093c, 0x0701},	// Intrepid ValueCAN, NeoVI Blue
	{0x0584, 0xb020},	// RATOC REX-USB60F
	{0x0c52, 0x2101}, {0x0c52, 0x2413}, {0x0c52, 0x2423}, {0x0c52, 0x2433},
	{0x0c52, 0x2443},	// Sealevel
	{0x0b39, 0x0421},	// SIIG
	{0x1781, 0x0c30}, {0x1781, 0x0c31},	// Telldus Tellstick, Tellstick Duo
};
// Pins the number of entries, so one lost or doubled in an edit stops the build.
static_assert(sizeof(uftdi_devs) / sizeof(uftdi_devs[0]) == 41);

// Sends a vendor request without a data stage. The index field carries the port in its low byte
// and an extra value in the high one: index_hi 1 on port 2 gives 0x0102. Only flow control uses
// the high byte.
usb_status
uftdi_request(struct uftdi_softc *sc, int portno, uint8_t request, uint16_t value,
    uint8_t index_hi)
{
	struct usb_device_request req;
	req.bmRequestType = UT_WRITE_VENDOR_DEVICE;
	req.bRequest = request;
	USETW(req.wValue, value);
	USETW(req.wIndex, (uint16_t)(index_hi << 8 | (portno & 0xff)));
	USETW(req.wLength, 0);
	return usbd_do_request(sc->sc_udev, &req, nullptr);
}

// Hands out the bytes uftdi_read last saved, without asking the device. Either pointer may be
// null.
void
uftdi_get_status(void *vsc, int, u_char *lsr, u_char *msr)
{
	struct uftdi_softc *sc = (struct uftdi_softc *)vsc;
	if (msr != nullptr)
		*msr = sc->sc_msr;
	if (lsr != nullptr)
		*lsr = sc->sc_lsr;
}

// Raises or drops one line or the break condition. An unknown reg is ignored, and a failed request
// is not reported since the method returns nothing.
void
uftdi_set(void *vsc, int portno, int reg, int onoff)
{
	struct uftdi_softc *sc = (struct uftdi_softc *)vsc;
	uint8_t request = FTDI_SIO_MODEM_CTRL;
	uint16_t value;
	switch (reg) {
	case UCOM_SET_DTR:
		value = onoff ? FTDI_SIO_SET_DTR_HIGH : FTDI_SIO_SET_DTR_LOW;
		break;
	case UCOM_SET_RTS:
		value = onoff ? FTDI_SIO_SET_RTS_HIGH : FTDI_SIO_SET_RTS_LOW;
		break;
	case UCOM_SET_BREAK:
		request = FTDI_SIO_SET_DATA;
		// The break bit lives in the data-format word, so the whole word is sent again to keep the
		// framing. With 8 bits and two stop bits, 0x1008 becomes 0x5008, and 0x1008 again when the
		// break ends.
		value = (uint16_t)(sc->sc_last_lcr | (onoff ? FTDI_SIO_SET_BREAK : 0));
		break;
	default:
		return;
	}
	(void)uftdi_request(sc, portno, request, value, 0);
}

// The rate's code (SIO) or divisor (8U232AM); -1 for a rate the chip
// does not offer.
int
uftdi_rate(int type, speed_t speed)
{
	// Worked example for the second table: 3,000,000 / 9600 is 312.5, so 312 (0x138) with the half
	// bit 0x4000 gives 0x4138. 57600 comes to 52.08 and is stored as plain 52.
	struct rate { speed_t speed; int value; };
	static constexpr rate sio[] = {
		{300, 0}, {600, 1}, {1200, 2}, {2400, 3}, {4800, 4}, {9600, 5}, {19200, 6},
		{38400, 7}, {57600, 8}, {115200, 9},
	};
	// 3,000,000 / rate: integer part, and the fraction in the top two
	// bits (0x4000 one half, 0x8000 one quarter, 0xc000 one eighth).
	static constexpr rate am[] = {
		{300, 10000}, {600, 5000}, {1200, 2500}, {2400, 1250}, {4800, 625},
		{9600, 0x4138}, {19200, 0x809c}, {38400, 0xc04e}, {57600, 52}, {115200, 26},
		{230400, 13}, {460800, 0x4006}, {921600, 0x8003},
	};
	// Only listed rates match, nothing is rounded to a neighbour: 14400 gives -1 for both types.
	if (type == UFTDI_TYPE_SIO) {
		for (const rate &r : sio)
			if (r.speed == speed)
				return r.value;
	} else if (type == UFTDI_TYPE_8U232AM) {
		for (const rate &r : am)
			if (r.speed == speed)
				return r.value;
	}
	return -1;
}

// Sends speed, data format and flow control as three requests in that order. A request that fails
// ends the method with EIO, and the settings sent before it stay in force.
int
uftdi_param(void *vsc, int portno, struct termios *t)
{
	struct uftdi_softc *sc = (struct uftdi_softc *)vsc;
	if (sc->sc_dying)
		return EIO;
	// Looked up before anything is sent, so an unsupported rate leaves the chip as it was.
	const int rate = uftdi_rate(sc->sc_type, t->c_ospeed);
	if (rate < 0)
		return EINVAL;
	if (uftdi_request(sc, portno, FTDI_SIO_SET_BAUD_RATE, (uint16_t)rate, 0) !=
	    NORMAL_COMPLETION)
		return EIO;
	// Eight data bits, even parity and two stop bits make 0x1000 | 0x200 | 8 = 0x1208.
	u_int data = (t->c_cflag & CSTOPB) ? FTDI_SIO_SET_DATA_STOP_BITS_2 : 0;
	if (t->c_cflag & PARENB)
		data |= (t->c_cflag & PARODD) ? FTDI_SIO_SET_DATA_PARITY_ODD :
		    FTDI_SIO_SET_DATA_PARITY_EVEN;
	switch (t->c_cflag & CSIZE) {
	case CS5: data |= 5; break;
	case CS6: data |= 6; break;
	case CS7: data |= 7; break;
	default: data |= 8; break;
	}
	// Kept for uftdi_set, which builds its break request from this word.
	sc->sc_last_lcr = data;
	if (uftdi_request(sc, portno, FTDI_SIO_SET_DATA, (uint16_t)data, 0) != NORMAL_COMPLETION)
		return EIO;
	uint16_t flow = 0;
	uint8_t mode = 0;
	// Hardware handshake wins when both kinds are asked for.
	if (t->c_cflag & CRTSCTS) {
		mode = FTDI_SIO_RTS_CTS_HS;
	} else if (t->c_iflag & (IXON | IXOFF)) {
		mode = FTDI_SIO_XON_XOFF_HS;
		// The start character goes in the low byte and the stop character in the high one: Ctrl-Q
		// and Ctrl-S give 0x1311.
		flow = (uint16_t)(t->c_cc[VSTART] | t->c_cc[VSTOP] << 8);
	}
	if (uftdi_request(sc, portno, FTDI_SIO_SET_FLOW_CTRL, flow, mode) != NORMAL_COMPLETION)
		return EIO;
	return 0;
}

// Resets the port, then loads a default line of 9600 baud with 8 data bits and two stop bits.
int
uftdi_open(void *vsc, int portno)
{
	struct uftdi_softc *sc = (struct uftdi_softc *)vsc;
	if (sc->sc_dying)
		return EIO;
	if (uftdi_request(sc, portno, FTDI_SIO_RESET, 0, 0) != NORMAL_COMPLETION)
		return EIO;
	// The zeroed record asks for no flow control, so uftdi_param turns the handshake off; the
	// RTS/CTS request has to come after it.
	struct termios t = {};
	t.c_ospeed = 9600;
	t.c_cflag = CSTOPB | CS8;
	(void)uftdi_param(sc, portno, &t);
	// The chip keeps RTS/CTS on whatever the line's record says.
	if (uftdi_request(sc, portno, FTDI_SIO_SET_FLOW_CTRL, 0, FTDI_SIO_RTS_CTS_HS) !=
	    NORMAL_COMPLETION)
		return EIO;
	return 0;
}

// Takes the two status bytes off the front of a transfer. A transfer with fewer than two bytes
// counts as empty. With a count of 5 the pointer moves by 2 and three data bytes remain before the
// end.
void
uftdi_read(void *vsc, int portno, u_char **ptr, uint32_t *count)
{
	struct uftdi_softc *sc = (struct uftdi_softc *)vsc;
	if (*count < 2) {
		*count = 0;
		return;
	}
	const u_char msr = (u_char)((*ptr)[0] & 0xf0);
	const u_char lsr = (*ptr)[1];
	// The low four bits of the modem byte are masked off before the comparison. Status is saved,
	// and ucom told, only when something that counts has changed.
	if (msr != sc->sc_msr || ((lsr ^ sc->sc_lsr) & FTDI_LSR_MASK) != 0) {
		sc->sc_msr = msr;
		sc->sc_lsr = lsr;
		// Ports count from 1 and slots from 0. The slot is null when the child has gone, and then
		// only the saved status changes.
		device_t sub = portno >= 1 && portno <= sc->sc_numports ?
		    sc->sc_subdev[portno - 1] : nullptr;
		if (sub != nullptr)
			ucom_status_change((struct ucom_softc *)device_private(sub));
	}
	// The count stays the end of the data from the buffer's start.
	*ptr += 2;
}

// Copies the output behind room for the header and raises the count by the header's length, so the
// caller sends both.
void
uftdi_write(void *vsc, int portno, u_char *to, u_char *from, uint32_t *count)
{
	struct uftdi_softc *sc = (struct uftdi_softc *)vsc;
	// The length sits above the two port bits: 10 bytes on port 1 give 1 | 40 = 0x29. Six bits
	// hold at most 63, which the buffer size set in attach respects.
	if (sc->sc_hdrlen > 0)
		*to = (u_char)(portno | (*count << 2));
	memcpy(to + sc->sc_hdrlen, from, *count);
	*count += sc->sc_hdrlen;
}

const struct ucom_methods uftdi_methods = {
	uftdi_get_status, uftdi_set, uftdi_param, nullptr, uftdi_open, nullptr, uftdi_read,
	uftdi_write,
};

int
uftdi_match(device_t, cfdata_t, void *aux)
{
	struct usb_device_attach_args *uaa = (struct usb_device_attach_args *)aux;
	return usb_match_device(uftdi_devs, sizeof(uftdi_devs) / sizeof(uftdi_devs[0]),
	    sizeof(uftdi_devs[0]), (uint16_t)uaa->vendor, (uint16_t)uaa->product) != nullptr ?
	    UMATCH_VENDOR_PRODUCT : UMATCH_NONE;
}

// Sets up the chip and attaches one ucom child per interface. A failure sets sc_dying and returns
// at once; children attached before it stay, but their open then answers EIO.
void
uftdi_attach(device_t, device_t self, void *aux)
{
	struct uftdi_softc *sc = (struct uftdi_softc *)device_private(self);
	struct usb_device_attach_args *uaa = (struct usb_device_attach_args *)aux;
	struct usb_device *dev = uaa->device;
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
		sc->sc_dying = 1;
		return;
	}
	// Anything but product 0x8372 is handled as the newer type with no output header.
	sc->sc_type = UFTDI_TYPE_8U232AM;
	sc->sc_hdrlen = 0;
	sc->sc_numports = 1;
	if (uaa->vendor == 0x0403 && uaa->product == 0x8372) {
		sc->sc_type = UFTDI_TYPE_SIO;
		sc->sc_hdrlen = 1;
	}
	sc->sc_chiprev = UGETW(dev->device_desc.bcdDevice);
	if (sc->sc_chiprev == 0x0500 || sc->sc_chiprev == 0x0700)
		sc->sc_numports = 2;
	else if (sc->sc_chiprev == 0x0800)
		sc->sc_numports = 4;

	for (int i = 0; i < sc->sc_numports; i++) {
		struct usb_interface *iface;
		err = usbd_device2interface_handle(dev, (uint8_t)i, &iface);
		if (err != NORMAL_COMPLETION) {
			aprint_error("\n%s: failed to get interface idx=%d, err=%s\n",
			    device_xname(self), i, usbd_errstr(err));
			sc->sc_dying = 1;
			return;
		}
		sc->sc_iface[i] = iface;
		struct usb_interface_descriptor *id = usbd_get_interface_descriptor(iface);
		struct ucom_attach_args uca = {};
		// An address of -1 marks a pipe not found yet; both must be found before the port is
		// attached.
		uca.bulkin = uca.bulkout = -1;
		u_int ibufsize = 0, obufsize = 0;
		for (int j = 0; j < id->bNumEndpoints; j++) {
			struct usb_endpoint_descriptor *ed =
			    usbd_interface2endpoint_descriptor(iface, (uint8_t)j);
			if (ed == nullptr) {
				aprint_error_dev(self, "could not read endpoint descriptor: %s\n",
				    usbd_errstr(IOERROR));
				sc->sc_dying = 1;
				return;
			}
			const u_int mps = UGETW(ed->wMaxPacketSize);
			if (UE_GET_DIR(ed->bEndpointAddress) == UE_DIR_IN &&
			    UE_GET_XFERTYPE(ed->bmAttributes) == UE_BULK) {
				uca.bulkin = ed->bEndpointAddress;
				// The buffer takes one packet, so the status bytes occur only at its front.
				ibufsize = mps > 511 ? 512 : mps;
			} else if (UE_GET_DIR(ed->bEndpointAddress) != UE_DIR_IN &&
			    UE_GET_XFERTYPE(ed->bmAttributes) == UE_BULK) {
				uca.bulkout = ed->bEndpointAddress;
				// The test keeps a packet size no larger than the header from wrapping; the zero
				// is replaced by the 64-byte default below.
				obufsize = mps > sc->sc_hdrlen ? mps - sc->sc_hdrlen : 0;
				if (obufsize > 256)
					obufsize = 256;
				// The SIO's packets are 64 bytes with their header,
				// whose length field holds no more than 63.
				if (sc->sc_type == UFTDI_TYPE_SIO && obufsize > 64 - sc->sc_hdrlen)
					obufsize = 64 - sc->sc_hdrlen;
			} else {
				aprint_error_dev(self, "unexpected endpoint\n");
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
		if (ibufsize == 0)
			ibufsize = 64;
		if (obufsize == 0)
			obufsize = 64 - sc->sc_hdrlen;
		uca.port = i + 1;
		uca.ibufsize = uca.ibufsizepad = ibufsize;
		uca.obufsize = obufsize;
		uca.opkthdrlen = sc->sc_hdrlen;
		uca.device = dev;
		uca.iface = iface;
		uca.methods = &uftdi_methods;
		uca.arg = sc;
		sc->sc_subdev[i] = ucom_attach_port(self, &uca);
	}
	usbd_add_drv_event(USB_EVENT_DRIVER_ATTACH, dev, self);
}

int
uftdi_activate(device_t self, enum devact_t act)
{
	struct uftdi_softc *sc = (struct uftdi_softc *)device_private(self);
	if (act != DVACT_DEACTIVATE)
		return EOPNOTSUPP;
	sc->sc_dying = 1;
	return 0;
}

// Clears the slot of a child that has gone, so that neither uftdi_read nor uftdi_detach uses the
// stale pointer.
void
uftdi_childdet(device_t self, device_t child)
{
	struct uftdi_softc *sc = (struct uftdi_softc *)device_private(self);
	for (int i = 0; i < sc->sc_numports; i++)
		if (sc->sc_subdev[i] == child)
			sc->sc_subdev[i] = nullptr;
}

int
uftdi_detach(device_t self, int flags)
{
	struct uftdi_softc *sc = (struct uftdi_softc *)device_private(self);
	// Set before the children go, so an open or param call from here on fails instead of reaching
	// the device.
	sc->sc_dying = 1;
	for (int i = 0; i < sc->sc_numports; i++)
		if (sc->sc_subdev[i] != nullptr)
			(void)config_detach(sc->sc_subdev[i], flags);
	usbd_add_drv_event(USB_EVENT_DRIVER_DETACH, sc->sc_udev, self);
	return 0;
}

} // namespace

struct cfattach uftdi_ca = {
	"uftdi", {nullptr, nullptr}, sizeof(struct uftdi_softc), DEV_PRIV_SEPARATE,
	uftdi_match, uftdi_attach, uftdi_detach, uftdi_activate, nullptr, uftdi_childdet,
};
