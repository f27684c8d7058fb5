// SUNTAC Slipper U and U-Cable adapters: a request per setting, the
// unit's status on an interrupt pipe; a port opens only once the unit
// says a card is there.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/proc.h"
#include "sys/termios.h"
#include "sys/timevar.h"
#include "dev/usb/usbdi.h"
#include "dev/usb/usbdi_util.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usb_event.h"
#include "dev/usb/ucomvar.h"

namespace {

// Drives a serial adapter whose settings are each sent as a vendor control request and whose
// status arrives as two-byte reports on an interrupt pipe. Attach finds the bulk pair and the
// interrupt endpoint, then hands the bulk pair to a single ucom port that calls back through
// uvscom_methods. uvscom_open starts the interrupt pipe, uvscom_intr decodes reports into the
// softc, and uvscom_get_status merely returns those saved values. uvscom_open also waits on the
// saved unit status, so the pipe must be running before it can succeed from a fresh start.
// sc_dying stops the callbacks that would otherwise touch a device on its way out.
enum : uint8_t {
	UVSCOM_LINE_CTL = 0x12, UVSCOM_SET_SPEED = 0x10, UVSCOM_SET_PARAM = 0x11,
	UVSCOM_READ_STATUS = 0xd0, UVSCOM_SHUTDOWN = 0xe0,
};
// Bits of the sc_lineout word, which uvscom_set_line sends whole.
enum : uint16_t { UVSCOM_DTR = 0x01, UVSCOM_RTS = 0x02, UVSCOM_BREAK = 0x40 };
// The line-output word at attach.
constexpr uint16_t UVSCOM_LINE_INIT = 0x08;
// Unit status: the three bits that say the unit answered; no card.
constexpr u_char UVSCOM_USTAT_MASK = 0x07, UVSCOM_NOCARD = 0x04;
// Bits of byte 0 of an interrupt report.
enum : u_char { UVSCOM_TXRDY = 0x04, UVSCOM_RXRDY = 0x01 };
// Bits of byte 1, the same byte that is kept as sc_usr; CTS and DSR therefore also fall within
// UVSCOM_USTAT_MASK.
enum : u_char { UVSCOM_CTS = 0x01, UVSCOM_DSR = 0x02, UVSCOM_DCD = 0x08 };
constexpr int UVSCOM_INTR_INTERVAL = 100;
constexpr int UVSCOM_OPEN_SECONDS = 5;

struct uvscom_softc {
	device_t sc_dev;
	struct usb_device *sc_udev;
	struct usb_interface *sc_iface;
	int	sc_iface_number;
	// The interrupt endpoint's full address, or -1 while none has been found.
	int	sc_intr_number;
	// Null while the pipe is closed; uvscom_open relies on that to open it only once.
	struct usb_pipe *sc_intr_pipe;
	u_char	*sc_intr_buf;
	int	sc_isize;
	// The last DTR and RTS states asked for, as 0 or 1, so that uvscom_set can drop a repeated
	// request.
	uint8_t	sc_dtr, sc_rts;
	u_char	sc_lsr, sc_msr;
	// The current output word. It is changed one bit at a time and resent in full, so the other
	// lines keep their state.
	uint16_t sc_lineout;
	// Byte 1 of the latest report; zero means none with a unit status bit has come since the pipe
	// was opened.
	u_char	sc_usr;
	device_t sc_subdev;
	u_char	sc_dying;
};

const struct usb_dev_entry uvscom_devs[] = {
	{0x05db, 0x0011},	// U-Cable type A4
	{0x05db, 0x0003},	// U-Cable type D2
	{0x05db, 0x0005},	// U-Cable type P1
	{0x05db, 0x0009},	// Slipper U
	{0x05db, 0x000a},	// Ir-Trinity
};

// All control requests of this driver pass through here, with wIndex fixed at 0. Settings travel
// in wValue with no data stage, so they pass a null data and a zero len.
usb_status
uvscom_request(struct uvscom_softc *sc, uint8_t type, uint8_t request, uint16_t value,
    void *data, uint16_t len)
{
	struct usb_device_request req;
	req.bmRequestType = type;
	req.bRequest = request;
	USETW(req.wValue, value);
	USETW(req.wIndex, 0);
	USETW(req.wLength, len);
	return usbd_do_request(sc->sc_udev, &req, data);
}

// The two bytes read are not used: this only checks that the unit answers. sc_usr is filled by
// uvscom_intr, not from here.
int
uvscom_readstat(struct uvscom_softc *sc)
{
	uint8_t r[2];
	const usb_status err = uvscom_request(sc, UT_READ_VENDOR_DEVICE, UVSCOM_READ_STATUS, 0,
	    r, 2);
	if (err != NORMAL_COMPLETION) {
		printf("%s: uvscom_readstat: %s\n", device_xname(sc->sc_dev), usbd_errstr(err));
		return EIO;
	}
	return 0;
}

// The output word goes out under UVSCOM_SET_PARAM, while uvscom_param sends the framing under
// UVSCOM_LINE_CTL. A failure is printed but not returned, so sc_lineout can then differ from what
// the unit holds.
void
uvscom_set_line(struct uvscom_softc *sc, uint16_t line)
{
	const usb_status err = uvscom_request(sc, UT_WRITE_VENDOR_DEVICE, UVSCOM_SET_PARAM, line,
	    nullptr, 0);
	if (err != NORMAL_COMPLETION)
		printf("%s: uvscom_set_line: %s\n", device_xname(sc->sc_dev), usbd_errstr(err));
}

void
uvscom_set(void *vsc, int, int reg, int onoff)
{
	struct uvscom_softc *sc = (struct uvscom_softc *)vsc;
	const uint8_t on = onoff != 0;
	switch (reg) {
	case UCOM_SET_DTR:
	case UCOM_SET_RTS: {
		uint8_t *kept = reg == UCOM_SET_DTR ? &sc->sc_dtr : &sc->sc_rts;
		const uint16_t bit = reg == UCOM_SET_DTR ? UVSCOM_DTR : UVSCOM_RTS;
		// An unchanged DTR or RTS costs no USB request. As the kept state starts at 0, turning a
		// line off before it was ever on sends nothing.
		if (*kept == on)
			return;
		*kept = on;
		sc->sc_lineout = (uint16_t)(on ? sc->sc_lineout | bit : sc->sc_lineout & ~bit);
		uvscom_set_line(sc, sc->sc_lineout);
		break;
	}
	// Break has no remembered state, so each call sends the word, changed or not.
	case UCOM_SET_BREAK:
		sc->sc_lineout = (uint16_t)(on ? sc->sc_lineout | UVSCOM_BREAK :
		    sc->sc_lineout & ~UVSCOM_BREAK);
		uvscom_set_line(sc, sc->sc_lineout);
		break;
	}
}

// The code is the rate's place in the table, so the order of the entries is part of the protocol:
// 150 gives 0, 9600 gives 6 and 115200 gives 10. A rate not listed gives -1.
int
uvscom_speed_code(speed_t speed)
{
	static const speed_t rates[] = {
		150, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200,
	};
	for (size_t i = 0; i < __arraycount(rates); i++)
		if (rates[i] == speed)
			return (int)i;
	return -1;
}

// Sends the speed first, then the character framing that ucom_lcr derives from c_cflag. An
// unlisted speed is refused before anything is sent; if the second request fails, the new speed
// has already been accepted.
int
uvscom_param(void *vsc, int, struct termios *t)
{
	struct uvscom_softc *sc = (struct uvscom_softc *)vsc;
	const int code = uvscom_speed_code(t->c_ospeed);
	if (code < 0)
		return EIO;
	usb_status err = uvscom_request(sc, UT_WRITE_VENDOR_DEVICE, UVSCOM_SET_SPEED,
	    (uint16_t)code, nullptr, 0);
	if (err == NORMAL_COMPLETION)
		err = uvscom_request(sc, UT_WRITE_VENDOR_DEVICE, UVSCOM_LINE_CTL,
		    ucom_lcr(t->c_cflag), nullptr, 0);
	if (err != NORMAL_COMPLETION) {
		printf("%s: uvscom_set_line_coding: %s\n", device_xname(sc->sc_dev),
		    usbd_errstr(err));
		return EIO;
	}
	return 0;
}

void
uvscom_intr(struct usb_xfer *xfer, void *priv, usb_status status)
{
	struct uvscom_softc *sc = (struct uvscom_softc *)priv;
	if (sc->sc_dying)
		return;
	if (status != NORMAL_COMPLETION) {
		// These two are how a transfer ends when the pipe is being closed, so they are not worth a
		// message or a stall clear.
		if (status == NOT_STARTED || status == CANCELLED)
			return;
		printf("%s: uvscom_intr: abnormal status: %s\n", device_xname(sc->sc_dev),
		    usbd_errstr(status));
		// Completion callbacks may not sleep, hence the asynchronous form.
		usbd_clear_endpoint_stall_async(sc->sc_intr_pipe);
		return;
	}
	// The buffer past what arrived still holds an older report.
	uint32_t count;
	usbd_get_xfer_status(xfer, nullptr, nullptr, &count, nullptr);
	// Both bytes are needed below. A shorter report is dropped whole and the previous status
	// stands.
	if (count < 2)
		return;
	const u_char *buf = sc->sc_intr_buf;
	sc->sc_usr = buf[1];
	// Both registers are rebuilt from zero for each report, so a signal that has dropped
	// disappears without separate handling.
	sc->sc_lsr = 0;
	sc->sc_msr = 0;
	if (buf[0] & UVSCOM_TXRDY)
		sc->sc_lsr |= ULSR_TXRDY;
	if (buf[0] & UVSCOM_RXRDY)
		sc->sc_lsr |= ULSR_RXRDY;
	if (buf[1] & UVSCOM_CTS)
		sc->sc_msr |= UMSR_CTS;
	if (buf[1] & UVSCOM_DSR)
		sc->sc_msr |= UMSR_DSR;
	if (buf[1] & UVSCOM_DCD)
		sc->sc_msr |= UMSR_DCD;
	// Reports can come only after an open, but the child may already have been forgotten by
	// uvscom_childdet, so the pointer is tested.
	if (sc->sc_subdev != nullptr)
		ucom_status_change((struct ucom_softc *)device_private(sc->sc_subdev));
}

// Sends no request: the values are as old as the last report. Either pointer may be null if the
// caller wants just the other.
void
uvscom_get_status(void *vsc, int, u_char *lsr, u_char *msr)
{
	struct uvscom_softc *sc = (struct uvscom_softc *)vsc;
	if (lsr != nullptr)
		*lsr = sc->sc_lsr;
	if (msr != nullptr)
		*msr = sc->sc_msr;
}

int
uvscom_open(void *vsc, int)
{
	struct uvscom_softc *sc = (struct uvscom_softc *)vsc;
	if (sc->sc_dying)
		return EIO;
	if (sc->sc_intr_number != -1 && sc->sc_intr_pipe == nullptr) {
		// Cleared before the pipe opens, so that a status left from an earlier session is not
		// taken for a fresh report. Clearing it afterwards could wipe out the first one.
		sc->sc_usr = 0;
		if (uvscom_readstat(sc) != 0)
			return EIO;
		if (ucom_intr_open(sc->sc_iface, sc->sc_intr_number, sc->sc_isize,
		    UVSCOM_INTR_INTERVAL, &sc->sc_intr_pipe, &sc->sc_intr_buf, uvscom_intr,
		    sc) != NORMAL_COMPLETION) {
			printf("%s: cannot open interrupt pipe (addr %d)\n",
			    device_xname(sc->sc_dev), sc->sc_intr_number);
			return EIO;
		}
	}
	if (sc->sc_usr & UVSCOM_USTAT_MASK)
		return 0;
	// The unit's first report tells whether a card is in it.
	for (int i = 0; i < UVSCOM_OPEN_SECONDS; i++) {
		(void)tsleep(&sc->sc_usr, 25, "uvsop", hz);
		// Each pass sleeps for up to one second, five in all. uvscom_intr does not wake this
		// channel, so a report is noticed when the current sleep times out. Status 0x01 ends the
		// wait with success, 0x04 with EIO.
		if (sc->sc_usr & UVSCOM_USTAT_MASK)
			return (sc->sc_usr & UVSCOM_NOCARD) ? EIO : 0;
	}
	return EIO;
}

// The shutdown request is best effort: if it fails, the interrupt pipe is still closed, which lets
// the next open start again with a cleared sc_usr. When the device is dying this returns early and
// uvscom_detach closes the pipe.
void
uvscom_close(void *vsc, int)
{
	struct uvscom_softc *sc = (struct uvscom_softc *)vsc;
	if (sc->sc_dying)
		return;
	const usb_status err = uvscom_request(sc, UT_WRITE_VENDOR_DEVICE, UVSCOM_SHUTDOWN, 0,
	    nullptr, 0);
	if (err != NORMAL_COMPLETION)
		printf("%s: uvscom_shutdown: %s\n", device_xname(sc->sc_dev), usbd_errstr(err));
	ucom_intr_close(sc->sc_dev, false, &sc->sc_intr_pipe, &sc->sc_intr_buf, sc->sc_isize);
}

const struct ucom_methods uvscom_methods = {
	uvscom_get_status, uvscom_set, uvscom_param, nullptr, uvscom_open, uvscom_close, nullptr,
	nullptr,
};

int
uvscom_match(device_t, cfdata_t, void *aux)
{
	struct usb_device_attach_args *uaa = (struct usb_device_attach_args *)aux;
	return usb_match_device(uvscom_devs, __arraycount(uvscom_devs), sizeof(uvscom_devs[0]),
	    (uint16_t)uaa->vendor, (uint16_t)uaa->product) != nullptr ? UMATCH_VENDOR_PRODUCT :
	    UMATCH_NONE;
}

void
uvscom_attach(device_t, device_t self, void *aux)
{
	struct uvscom_softc *sc = (struct uvscom_softc *)device_private(self);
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
	// -1 can stand for "not found" here and in bulkin and bulkout because endpoint addresses are
	// 8-bit and never negative.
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
		// Endpoints are told apart by type and direction, not by position. If there are several of
		// one kind, the last one wins; other kinds are ignored.
		const int type = UE_GET_XFERTYPE(ed->bmAttributes);
		const bool in = UE_GET_DIR(ed->bEndpointAddress) == UE_DIR_IN;
		if (in && type == UE_BULK) {
			uca.bulkin = ed->bEndpointAddress;
		} else if (!in && type == UE_BULK) {
			uca.bulkout = ed->bEndpointAddress;
		} else if (in && type == UE_INTERRUPT) {
			sc->sc_intr_number = ed->bEndpointAddress;
			// The packet size becomes the length of the report buffer, and the same value is
			// passed again when the pipe is closed.
			sc->sc_isize = UGETW(ed->wMaxPacketSize);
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
	// The saved line state has to be in place before ucom_attach_port, since the new port may call
	// uvscom_set from then on.
	sc->sc_dtr = sc->sc_rts = 0;
	sc->sc_lineout = UVSCOM_LINE_INIT;
	uca.port = UCOM_UNK_PORTNO;
	uca.ibufsize = uca.ibufsizepad = 512;
	uca.obufsize = 64;
	uca.opkthdrlen = 0;
	uca.device = dev;
	uca.iface = sc->sc_iface;
	uca.methods = &uvscom_methods;
	uca.arg = sc;
	usbd_add_drv_event(USB_EVENT_DRIVER_ATTACH, dev, self);
	sc->sc_subdev = ucom_attach_port(self, &uca);
}

int
uvscom_activate(device_t self, enum devact_t act)
{
	struct uvscom_softc *sc = (struct uvscom_softc *)device_private(self);
	if (act != DVACT_DEACTIVATE)
		return EOPNOTSUPP;
	sc->sc_dying = 1;
	return 0;
}

// The softc holds a single child, so there is one handle to forget; uvscom_intr stops notifying
// the port once it is null.
void
uvscom_childdet(device_t self, device_t child)
{
	struct uvscom_softc *sc = (struct uvscom_softc *)device_private(self);
	ucom_forget_port(&sc->sc_subdev, child);
}

int
uvscom_detach(device_t self, int flags)
{
	struct uvscom_softc *sc = (struct uvscom_softc *)device_private(self);
	// The pipe is closed here because uvscom_close does nothing once sc_dying is set, which
	// happens before the port is detached. This also ends the reports before the child they notify
	// goes away.
	ucom_intr_close(self, false, &sc->sc_intr_pipe, &sc->sc_intr_buf, sc->sc_isize);
	sc->sc_dying = 1;
	return ucom_detach_port(self, sc->sc_udev, &sc->sc_subdev, flags);
}

} // namespace

struct cfattach uvscom_ca = {
	"uvscom", {nullptr, nullptr}, sizeof(struct uvscom_softc), DEV_PRIV_SEPARATE,
	uvscom_match, uvscom_attach, uvscom_detach, uvscom_activate, nullptr, uvscom_childdet,
};
