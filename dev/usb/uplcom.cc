// Prolific PL2303 and PL2303X serial adapters: communications-class
// requests for the line coding and control lines, vendor requests for
// the chip's set-up, modem status in a notification on the interrupt
// endpoint.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/termios.h"
#include "dev/usb/usbdi.h"
#include "dev/usb/usbdi_util.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usb_event.h"
#include "dev/usb/ucomvar.h"
#include "dev/usb/ucdc_line.h"

namespace {

// Device-to-host (0x80) combined with the vendor type (0x40).
enum : uint8_t { UT_READ_VENDOR_DEVICE = 0xc0 };
enum : int { TYPE_PL2303 = 0, TYPE_PL2303X = 1 };
constexpr uint8_t UPLCOM_SET_REQUEST = 0x01;
// Index of the request with value 2 that starts every open; the two chip types take different
// ones.
constexpr uint16_t UPLCOM_INITIAL_INDEX = 0x24, UPLCOM_INITIAL_INDEX_X = 0x44;
constexpr uint16_t UPLCOM_CRTSCTS_INDEX = 0x41, UPLCOM_CRTSCTS_INDEX_X = 0x61;
// The status byte follows the 8-byte header of a communications-class notification, so a report
// needs at least 9 bytes to carry it.
constexpr int UPLCOM_STATE_INDEX = 8;
enum : uint8_t {
	UPLCOM_CTS = 0x80, UPLCOM_RI = 0x08, UPLCOM_DSR = 0x02, UPLCOM_DCD = 0x01,
};

// One adapter. Attach fills in the interfaces, the endpoint and the chip type, open and close own
// the interrupt pipe with its buffer, and the callbacks from ucom share the line state.
struct uplcom_softc {
	device_t sc_dev;
	struct usb_device *sc_udev;
	struct usb_interface *sc_iface;
	// Goes into wIndex of the class requests. On a device with two interfaces it is the number of
	// the second.
	int	sc_iface_number;
	// The interface with the interrupt endpoint, which can differ from sc_iface, where the bulk
	// endpoints are looked up.
	struct usb_interface *sc_intr_iface;
	int	sc_intr_number;
	struct usb_pipe *sc_intr_pipe;
	u_char	*sc_intr_buf;
	// Size of sc_intr_buf, taken from the endpoint's packet size; the same value must go to
	// kmem_alloc and kmem_free.
	int	sc_isize;
	// The last coding the chip accepted, kept so that uplcom_param can leave out a request that
	// changes nothing.
	struct ucdc_line_coding sc_line_state;
	// 0 or 1 once known, -1 from attach until the first line-state request.
	int	sc_dtr, sc_rts;
	device_t sc_subdev;
	u_char	sc_dying;
	u_char	sc_lsr, sc_msr;
	int	sc_type;
};

// The PL2303X set-up of every open: (read, value, index) in order.
struct pl2303x_step {
	bool	read;
	uint16_t value, index;
};
// Reads fetch one byte that nobody looks at; writes carry no data. The last step equals the
// request that uplcom_open has already sent for this type.
constexpr pl2303x_step pl2303x[] = {
	{true, 0x8484, 0}, {false, 0x0404, 0}, {true, 0x8484, 0}, {true, 0x8383, 0},
	{true, 0x8484, 0}, {false, 0x0404, 1}, {true, 0x8484, 0}, {true, 0x8383, 0},
	{false, 0, 1}, {false, 1, 0}, {false, 2, 0x44},
};

const struct usb_dev_entry uplcom_devs[] = {
	{0x067b, 0x04bb}, {0x067b, 0xaaa2}, {0x067b, 0x2303}, {0x067b, 0xaaa0},
	{0x04bb, 0x0a03}, {0x04bb, 0x0a0e},	// I-O Data USB-RSAQ1, USB-RSAQ5
	{0x0557, 0x2008},	// ATEN
	{0x0b8c, 0x2303},	// SMART Technologies
	{0x2478, 0x2008},	// Tripp-Lite U209
	{0x056e, 0x5003}, {0x056e, 0x5004},	// Elecom UC-SGT, UC-SGT0
	{0x04da, 0x3900},	// Panasonic TY-TP50P6-S
	{0x0584, 0xb000},	// RATOC REX-USB60
	{0x04bf, 0x0117}, {0x04bf, 0x0115},	// TDK UHA6400, UPA9664
	{0x0731, 0x0528},	// Susteen
	{0x0833, 0x039f}, {0x0833, 0x012e},	// SOURCENEXT KeikaiDenwa 8
	{0x0b41, 0x0011},	// HAL Crossam2+USB IR commander
	{0x6189, 0x2068},	// Sitecom CN104
	{0x11f6, 0x2001},	// NetIndex Willcom WS002IN
	{0x07aa, 0x002a},	// Corega CG-USBRS232R
};
// Adding or removing an entry means changing this count too.
static_assert(sizeof(uplcom_devs) / sizeof(uplcom_devs[0]) == 22);

// Sends one control request on the default pipe and waits for it. USETW stores the fields in USB
// byte order; callers with no data pass a null pointer and length 0.
usb_status
uplcom_request(struct uplcom_softc *sc, uint8_t type, uint8_t request, uint16_t value,
    uint16_t index, void *data, uint16_t len)
{
	struct usb_device_request req;
	req.bmRequestType = type;
	req.bRequest = request;
	USETW(req.wValue, value);
	USETW(req.wIndex, index);
	USETW(req.wLength, len);
	return usbd_do_request(sc->sc_udev, &req, data);
}

// One request carries both lines, so a line still unknown has to be settled first. With DTR set to
// 1 and RTS at -1, RTS becomes 0 and only the DTR bit goes out.
void
uplcom_set_line_state(struct uplcom_softc *sc)
{
	if (sc->sc_dtr == -1)
		sc->sc_dtr = 0;
	if (sc->sc_rts == -1)
		sc->sc_rts = 0;
	const uint16_t ls = (uint16_t)((sc->sc_dtr ? UCDC_LINE_DTR : 0) |
	    (sc->sc_rts ? UCDC_LINE_RTS : 0));
	(void)uplcom_request(sc, UT_WRITE_CLASS_INTERFACE, UCDC_SET_CONTROL_LINE_STATE, ls,
	    (uint16_t)sc->sc_iface_number, nullptr, 0);
}

// Called by ucom to change one line. A DTR or RTS value equal to the saved one sends nothing,
// while the initial -1 never equals 0 or 1 and so always leads to a request. Break is not
// remembered and is sent each time.
void
uplcom_set(void *vsc, int, int reg, int onoff)
{
	struct uplcom_softc *sc = (struct uplcom_softc *)vsc;
	const int on = onoff != 0;
	switch (reg) {
	case UCOM_SET_DTR:
		if (sc->sc_dtr != -1 && sc->sc_dtr == on)
			return;
		sc->sc_dtr = on;
		uplcom_set_line_state(sc);
		break;
	case UCOM_SET_RTS:
		if (sc->sc_rts != -1 && sc->sc_rts == on)
			return;
		sc->sc_rts = on;
		uplcom_set_line_state(sc);
		break;
	case UCOM_SET_BREAK:
		(void)uplcom_request(sc, UT_WRITE_CLASS_INTERFACE, UCDC_SEND_BREAK,
		    on ? UCDC_BREAK_ON : UCDC_BREAK_OFF, (uint16_t)sc->sc_iface_number, nullptr, 0);
		break;
	}
}

int
uplcom_param(void *vsc, int, struct termios *t)
{
	struct uplcom_softc *sc = (struct uplcom_softc *)vsc;
	struct ucdc_line_coding ls;
	ucdc_line_coding_from(t, &ls);
	// Compares just the bytes that go over the wire.
	if (memcmp(&ls, &sc->sc_line_state, UCDC_LINE_STATE_LENGTH) != 0) {
		if (uplcom_request(sc, UT_WRITE_CLASS_INTERFACE, UCDC_SET_LINE_CODING, 0,
		    (uint16_t)sc->sc_iface_number, &ls, UCDC_LINE_STATE_LENGTH) != NORMAL_COMPLETION)
			return EIO;
		// Saved only after the chip took it, so a failed request is tried again on the next call.
		sc->sc_line_state = ls;
	}
	// Nothing turns it off: the chip keeps it until it is plugged again.
	if (t->c_cflag & CRTSCTS)
		(void)uplcom_request(sc, UT_WRITE_VENDOR_DEVICE, UPLCOM_SET_REQUEST, 0,
		    sc->sc_type == TYPE_PL2303X ? UPLCOM_CRTSCTS_INDEX_X : UPLCOM_CRTSCTS_INDEX,
		    nullptr, 0);
	// If ucom has not set both lines by now, the missing ones go out as 0. After that neither is
	// -1 and this step is skipped.
	if (sc->sc_dtr == -1 || sc->sc_rts == -1)
		uplcom_set_line_state(sc);
	return 0;
}

// Completion of the interrupt pipe: turns the status byte into modem bits and tells the port about
// them.
void
uplcom_intr(struct usb_xfer *xfer, void *priv, usb_status status)
{
	struct uplcom_softc *sc = (struct uplcom_softc *)priv;
	if (sc->sc_dying)
		return;
	if (status != NORMAL_COMPLETION) {
		// These two come from a pipe being stopped, so there is no stall to clear.
		if (status == NOT_STARTED || status == CANCELLED)
			return;
		// The asynchronous form is needed because a completion callback must not sleep.
		usbd_clear_endpoint_stall_async(sc->sc_intr_pipe);
		return;
	}
	// The buffer past what arrived still holds an older report.
	uint32_t count;
	usbd_get_xfer_status(xfer, nullptr, nullptr, &count, nullptr);
	// A count of 8 ends just before the status byte, 9 is the first that includes it.
	if (count <= UPLCOM_STATE_INDEX)
		return;
	const u_char pstatus = sc->sc_intr_buf[UPLCOM_STATE_INDEX];
	// Both are rebuilt from nothing for each report, so a signal that dropped disappears. A status
	// byte of 0x81 gives CTS and DCD; the line status stays 0, as no bit here feeds it.
	sc->sc_lsr = 0;
	sc->sc_msr = 0;
	if (pstatus & UPLCOM_CTS)
		sc->sc_msr |= UMSR_CTS;
	if (pstatus & UPLCOM_RI)
		sc->sc_msr |= UMSR_RI;
	if (pstatus & UPLCOM_DSR)
		sc->sc_msr |= UMSR_DSR;
	if (pstatus & UPLCOM_DCD)
		sc->sc_msr |= UMSR_DCD;
	if (sc->sc_subdev != nullptr)
		ucom_status_change((struct ucom_softc *)device_private(sc->sc_subdev));
}

// Prepares the chip in a fixed order: the initial vendor request, the interrupt pipe, then the
// step table for a PL2303X. An attach that failed has set sc_dying and ends at the first check.
int
uplcom_open(void *vsc, int)
{
	struct uplcom_softc *sc = (struct uplcom_softc *)vsc;
	if (sc->sc_dying)
		return EIO;
	(void)uplcom_request(sc, UT_WRITE_VENDOR_DEVICE, UPLCOM_SET_REQUEST, 2,
	    sc->sc_type == TYPE_PL2303X ? UPLCOM_INITIAL_INDEX_X : UPLCOM_INITIAL_INDEX, nullptr, 0);
	// The pipe pointer tells whether the buffer exists, so a pipe still open keeps its buffer and
	// no second one is allocated.
	if (sc->sc_intr_number != -1 && sc->sc_intr_pipe == nullptr) {
		sc->sc_intr_buf = (u_char *)kmem_alloc((size_t)sc->sc_isize, KM_SLEEP);
		// Short reports count as normal completions, which is why uplcom_intr checks the length
		// itself.
		if (usbd_open_pipe_intr(sc->sc_intr_iface, (uint8_t)sc->sc_intr_number,
		    XFER_SHORT_OK, &sc->sc_intr_pipe, sc, sc->sc_intr_buf, (uint32_t)sc->sc_isize,
		    uplcom_intr, USB_INTERVAL_DEFAULT) != NORMAL_COMPLETION) {
			kmem_free(sc->sc_intr_buf, (size_t)sc->sc_isize);
			sc->sc_intr_buf = nullptr;
			// Null again, so that uplcom_close_intr has nothing to release and a later open starts
			// afresh.
			sc->sc_intr_pipe = nullptr;
			return EIO;
		}
	}
	if (sc->sc_type != TYPE_PL2303X)
		return 0;
	for (const pl2303x_step &s : pl2303x) {
		uint8_t buf[1];
		const usb_status err = uplcom_request(sc,
		    s.read ? (uint8_t)UT_READ_VENDOR_DEVICE : (uint8_t)UT_WRITE_VENDOR_DEVICE, UPLCOM_SET_REQUEST,
		    s.value, s.index, s.read ? buf : nullptr, s.read ? 1 : 0);
		if (err != NORMAL_COMPLETION) {
			aprint_error_dev(sc->sc_dev, "uplcom_pl2303x_init failed: %s\n",
			    usbd_errstr(err));
			return EIO;
		}
	}
	return 0;
}

// Abort, close, free, in that order, because a transfer still running would write into the buffer.
// Errors are only logged and the teardown goes on. The null check makes a second call harmless, as
// when detach follows close.
void
uplcom_close_intr(struct uplcom_softc *sc)
{
	if (sc->sc_intr_pipe == nullptr)
		return;
	usb_status err = usbd_abort_pipe(sc->sc_intr_pipe);
	if (err != NORMAL_COMPLETION)
		aprint_error("%s: abort interrupt pipe failed: %s\n", device_xname(sc->sc_dev),
		    usbd_errstr(err));
	err = usbd_close_pipe(sc->sc_intr_pipe);
	if (err != NORMAL_COMPLETION)
		aprint_error("%s: close interrupt pipe failed: %s\n", device_xname(sc->sc_dev),
		    usbd_errstr(err));
	kmem_free(sc->sc_intr_buf, (size_t)sc->sc_isize);
	sc->sc_intr_buf = nullptr;
	sc->sc_intr_pipe = nullptr;
}

void
uplcom_close(void *vsc, int)
{
	struct uplcom_softc *sc = (struct uplcom_softc *)vsc;
	// Once the device is dying the pipe is left to uplcom_detach, which closes it without this
	// test.
	if (!sc->sc_dying)
		uplcom_close_intr(sc);
}

// Returns what the last interrupt report left; nothing is asked of the chip. Either pointer may be
// null.
void
uplcom_get_status(void *vsc, int, u_char *lsr, u_char *msr)
{
	struct uplcom_softc *sc = (struct uplcom_softc *)vsc;
	if (lsr != nullptr)
		*lsr = sc->sc_lsr;
	if (msr != nullptr)
		*msr = sc->sc_msr;
}

const struct ucom_methods uplcom_methods = {
	uplcom_get_status, uplcom_set, uplcom_param, nullptr, uplcom_open, uplcom_close, nullptr,
	nullptr,
};

int
uplcom_match(device_t, cfdata_t, void *aux)
{
	struct usb_device_attach_args *uaa = (struct usb_device_attach_args *)aux;
	return usb_match_device(uplcom_devs, sizeof(uplcom_devs) / sizeof(uplcom_devs[0]),
	    sizeof(uplcom_devs[0]), (uint16_t)uaa->vendor, (uint16_t)uaa->product) != nullptr ?
	    UMATCH_VENDOR_PRODUCT : UMATCH_NONE;
}

// Works out the chip type, finds the endpoints, resets the chip and attaches a ucom port. Each
// failure sets sc_dying and returns before a port exists.
void
uplcom_attach(device_t, device_t self, void *aux)
{
	struct uplcom_softc *sc = (struct uplcom_softc *)device_private(self);
	struct usb_device_attach_args *uaa = (struct usb_device_attach_args *)aux;
	struct usb_device *dev = uaa->device;
	sc->sc_dev = self;
	sc->sc_udev = dev;
	aprint_naive("\n");
	char *devinfo = usbd_devinfo_alloc(dev, 0);
	aprint_normal(": %s\n", devinfo);
	usbd_devinfo_free(devinfo);
	// Set ahead of the first return, because uplcom_detach looks at the pipe even after a failed
	// attach.
	sc->sc_intr_number = -1;
	sc->sc_intr_pipe = nullptr;
	usb_status err = usbd_set_config_index(dev, 0, 1);
	if (err != NORMAL_COMPLETION) {
		aprint_error("\n%s: failed to set configuration, err=%s\n", device_xname(self),
		    usbd_errstr(err));
		sc->sc_dying = 1;
		return;
	}
	const struct usb_device_descriptor *dd = usbd_get_device_descriptor(dev);
	// Both conditions must hold: device class 0 with a 64-byte control packet is a PL2303X, class
	// 2 or a smaller packet is a plain PL2303.
	sc->sc_type = dd->bDeviceClass != 0x02 && dd->bMaxPacketSize == 0x40 ? TYPE_PL2303X :
	    TYPE_PL2303;
	err = usbd_set_config_index(dev, 0, 1);
	if (err != NORMAL_COMPLETION) {
		aprint_error_dev(self, "failed to set configuration: %s\n", usbd_errstr(err));
		sc->sc_dying = 1;
		return;
	}
	struct usb_config_descriptor *cdesc = usbd_get_config_descriptor(dev);
	if (cdesc == nullptr) {
		aprint_error_dev(self, "failed to get configuration descriptor\n");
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
		// If several interrupt-in endpoints exist, the last one wins. Bulk endpoints are left for
		// ucom_find_bulk.
		if (UE_GET_DIR(ed->bEndpointAddress) == UE_DIR_IN &&
		    UE_GET_XFERTYPE(ed->bmAttributes) == UE_INTERRUPT) {
			sc->sc_intr_number = ed->bEndpointAddress;
			sc->sc_isize = UGETW(ed->wMaxPacketSize);
		}
	}
	if (sc->sc_intr_number == -1) {
		aprint_error_dev(self, "Could not find interrupt in\n");
		sc->sc_dying = 1;
		return;
	}
	// Must be saved before sc_iface moves on. With two interfaces the interrupt pipe stays on
	// interface 0, while the bulk pipes and class requests use interface 1.
	sc->sc_intr_iface = sc->sc_iface;
	if (cdesc->bNumInterface == 2) {
		err = usbd_device2interface_handle(dev, 1, &sc->sc_iface);
		if (err != NORMAL_COMPLETION) {
			aprint_error("\n%s: failed to get second interface, err=%s\n",
			    device_xname(self), usbd_errstr(err));
			sc->sc_dying = 1;
			return;
		}
		sc->sc_iface_number = usbd_get_interface_descriptor(sc->sc_iface)->bInterfaceNumber;
	}
	struct ucom_attach_args uca = {};
	if (!ucom_find_bulk(self, sc->sc_iface, &uca)) {
		sc->sc_dying = 1;
		return;
	}
	// Set before the port is attached, so that the first request for either line is not taken for
	// a repeat.
	sc->sc_dtr = sc->sc_rts = -1;
	uca.port = UCOM_UNK_PORTNO;
	uca.ibufsize = uca.ibufsizepad = 256;
	uca.obufsize = 256;
	uca.device = dev;
	uca.iface = sc->sc_iface;
	uca.methods = &uplcom_methods;
	// Comes back as the first argument of each function in uplcom_methods.
	uca.arg = sc;
	err = uplcom_request(sc, UT_WRITE_VENDOR_DEVICE, UPLCOM_SET_REQUEST, 0,
	    (uint16_t)sc->sc_iface_number, nullptr, 0);
	if (err != NORMAL_COMPLETION) {
		aprint_error_dev(self, "reset failed, %s\n", usbd_errstr(err));
		sc->sc_dying = 1;
		return;
	}
	usbd_add_drv_event(USB_EVENT_DRIVER_ATTACH, dev, self);
	sc->sc_subdev = ucom_attach_port(self, &uca);
}

int
uplcom_activate(device_t self, enum devact_t act)
{
	struct uplcom_softc *sc = (struct uplcom_softc *)device_private(self);
	if (act != DVACT_DEACTIVATE)
		return EOPNOTSUPP;
	sc->sc_dying = 1;
	return 0;
}

// Passes the address of sc_subdev, the pointer through which uplcom_intr finds the port.
void
uplcom_childdet(device_t self, device_t child)
{
	struct uplcom_softc *sc = (struct uplcom_softc *)device_private(self);
	ucom_forget_port(&sc->sc_subdev, child);
}

// The interrupt pipe goes first, so that no report arrives for a port being torn down.
int
uplcom_detach(device_t self, int flags)
{
	struct uplcom_softc *sc = (struct uplcom_softc *)device_private(self);
	uplcom_close_intr(sc);
	sc->sc_dying = 1;
	return ucom_detach_port(self, sc->sc_udev, &sc->sc_subdev, flags);
}

} // namespace

struct cfattach uplcom_ca = {
	"uplcom", {nullptr, nullptr}, sizeof(struct uplcom_softc), DEV_PRIV_SEPARATE,
	uplcom_match, uplcom_attach, uplcom_detach, uplcom_activate, nullptr, uplcom_childdet,
};
