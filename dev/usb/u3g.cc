// 3G modems: u3ginit claims a stick while it shows itself as storage and
// sends it the command that makes it a modem (from its match routine);
// the stick comes back with vendor-class interfaces, one port each for
// u3g. No line settings reach these devices.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/pmf.h"
#include "sys/time.h"
#include "dev/usb/usbdi.h"
#include "dev/usb/usbdi_util.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/ucomvar.h"

namespace {

constexpr uint8_t UICLASS_VENDOR = 0xff;
constexpr uint32_t U3G_BUFSIZE = 4096;
constexpr int U3G_INTR_INTERVAL = 100;
constexpr uint8_t UCDC_N_SERIAL_STATE = 0x20;
// Bits in byte 8 of a serial-state report, translated by u3g_intr into the UMSR bits that ucom
// works with.
enum : uint8_t { U3G_DCD = 0x01, U3G_DSR = 0x02, U3G_RI = 0x08 };
constexpr uint8_t UCDC_SET_CONTROL_LINE_STATE = 0x22;
// Bits of the value sent with the control-line request; sc_outpins is kept in the same form.
constexpr uint16_t U3G_LINE_DTR = 0x01, U3G_LINE_RTS = 0x02;
constexpr uint32_t U3G_MSG_TIMEOUT = 5000;

// One of these exists per vendor-class interface, so a stick with several ports has several, each
// with its own line state.
struct u3g_softc {
	device_t sc_dev;
	struct usb_device *sc_udev;
	// Set when attach finds an endpoint descriptor or a bulk direction missing. No port exists
	// then, and u3g_detach has nothing to undo.
	u_char	sc_dying;
	device_t sc_subdev;
	int	sc_ifaceno;
	u_char	sc_open;
	// While set, u3g_read throws received data away. u3g_open sets it; the first write, or a read
	// late enough after the open, clears it.
	u_char	sc_purging;
	struct timeval sc_purge_start;
	u_char	sc_msr;
	// The DTR and RTS state last requested, kept so that u3g_set can change one bit and leave the
	// other.
	uint16_t sc_outpins;
	struct usb_pipe *sc_intr_pipe;
	u_char	*sc_intr_buf;
	int	sc_intr_size;
};

const struct usb_dev_entry u3g_devs[] = {
	{0x413c, 0x8155},	// Dell W5500
	{0x12d1, 0x140c}, {0x12d1, 0x14ac}, {0x12d1, 0x1003}, {0x12d1, 0x1404},
	{0x12d1, 0x1465}, {0x12d1, 0x1001},	// Huawei
	{0x1416, 0x1110},	// Merlin V620
	{0x1410, 0x2100}, {0x1410, 0x2420}, {0x1410, 0x4400}, {0x1410, 0x1400},
	{0x1410, 0x1110}, {0x1410, 0x1130}, {0x1410, 0x2110}, {0x1410, 0x4100},
	{0x1410, 0x1410}, {0x1410, 0x6000}, {0x1410, 0x1420}, {0x1410, 0x1120},
	{0x1410, 0x1450}, {0x1410, 0x1430},	// Novatel
	{0x0af0, 0x6600}, {0x0af0, 0x6701}, {0x0af0, 0x7001},	// Option
	{0x19d2, 0x0001}, {0x19d2, 0x0031},	// Qualcomm
	{0x1199, 0x0120}, {0x1199, 0x0021}, {0x1199, 0x6812}, {0x1199, 0x6850},
	{0x1199, 0x6852}, {0x1199, 0x6855}, {0x1199, 0x6851}, {0x1199, 0x6853},
	{0x1199, 0x6856}, {0x1199, 0x0112}, {0x1199, 0x0019}, {0x1199, 0x6820},
	{0x1199, 0x0023}, {0x1199, 0x0017}, {0x1199, 0x0218}, {0x1199, 0x0018},
	{0x1199, 0x0020}, {0x1199, 0x6804}, {0x1199, 0x6802}, {0x1199, 0x6813},
	{0x1199, 0x6803}, {0x1199, 0x6815}, {0x1199, 0x6832}, {0x1199, 0x6833},
	{0x1199, 0x0220}, {0x1199, 0x68a3},	// Sierra Wireless
	{0x0930, 0x1302},	// Toshiba HSDPA
	{0x1c9e, 0x9605},	// 4G Systems XSStick P14
};
// Adding or removing a stick means changing this count too, which catches an entry lost by
// accident.
static_assert(__arraycount(u3g_devs) == 55);

// The switch messages: command block wrappers of the mass-storage
// bulk-only transport.
constexpr int U3G_MSG_LEN = 31;
// Bytes not listed are zero by initialisation, so each message goes out at its full 31 bytes.
const uint8_t u3g_eject_msg[U3G_MSG_LEN] = {
	0x55, 0x53, 0x42, 0x43, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6, 0x1b, 0, 0, 0, 0x02, 0,
};
const uint8_t u3g_huawei_msg[U3G_MSG_LEN] = {
	0x55, 0x53, 0x42, 0x43, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x11, 0x06,
};
const uint8_t u3g_4gsystems_msg[U3G_MSG_LEN] = {
	0x55, 0x53, 0x42, 0x43, 0x12, 0x34, 0x56, 0x78, 0x80, 0, 0, 0, 0x80, 0, 0x06, 0x06, 0xf5,
	0x04, 0x02, 0x52, 0x70,
};

// UMATCH_HIGHEST when the message went out, else no match.
int
u3g_send_bulkmsg(struct usb_device *dev, const uint8_t *msg)
{
	// The device is not configured yet at match time, and without a configuration there is no
	// interface or endpoint to look up.
	if (usbd_set_config_index(dev, 0, 0) != NORMAL_COMPLETION) {
		printf("u3g: failed to set configuration index\n");
		return UMATCH_NONE;
	}
	struct usb_interface *iface;
	if (usbd_device2interface_handle(dev, 0, &iface) != NORMAL_COMPLETION) {
		printf("u3ginit: failed to get interface\n");
		return UMATCH_NONE;
	}
	struct usb_interface_descriptor *id = usbd_get_interface_descriptor(iface);
	int out = -1;
	// Stops at the first bulk OUT endpoint; -1 cannot clash with an address, which fits in eight
	// bits.
	for (int i = 0; i < id->bNumEndpoints && out == -1; i++) {
		struct usb_endpoint_descriptor *ed =
		    usbd_interface2endpoint_descriptor(iface, (uint8_t)i);
		if (ed != nullptr && UE_GET_DIR(ed->bEndpointAddress) != UE_DIR_IN &&
		    UE_GET_XFERTYPE(ed->bmAttributes) == UE_BULK)
			out = ed->bEndpointAddress;
	}
	if (out == -1)
		return UMATCH_NONE;
	struct usb_pipe *pipe;
	if (usbd_open_pipe(iface, (uint8_t)out, OPEN_EXCLUSIVE, &pipe) != NORMAL_COMPLETION) {
		printf("u3ginit: failed to open bulk transfer pipe %d\n", out);
		return UMATCH_NONE;
	}
	struct usb_xfer *xfer = usbd_alloc_xfer(dev);
	if (xfer == nullptr) {
		printf("u3ginit: failed to allocate xfer\n");
		usbd_close_pipe(pipe);
		return UMATCH_NONE;
	}
	// The transfer call takes a writable buffer, so the constant message is copied first.
	uint8_t buf[U3G_MSG_LEN];
	memcpy(buf, msg, sizeof(buf));
	uint32_t len = U3G_MSG_LEN;
	// Whether the stick took it shows when it comes back as a modem.
	(void)usbd_bulk_transfer(xfer, pipe, 0, U3G_MSG_TIMEOUT, buf, &len, "u3gmsg");
	usbd_free_xfer(xfer);
	usbd_abort_pipe(pipe);
	usbd_close_pipe(pipe);
	return UMATCH_HIGHEST;
}

// A Huawei stick of no listed product: still storage when its one
// configuration has a single interface; the feature request switches it.
int
u3g_huawei_reinit(struct usb_device *dev)
{
	// An unconfigured device must offer exactly one configuration, which is then selected so that
	// its descriptor can be read below. A device that already has one skips this step.
	if (dev->config_desc == nullptr) {
		struct usb_device_descriptor dd;
		if (usbd_get_device_desc(dev, &dd) != NORMAL_COMPLETION)
			return UMATCH_NONE;
		if (dd.bNumConfigurations != 1)
			return UMATCH_NONE;
		if (usbd_set_config_index(dev, 0, 0) != NORMAL_COMPLETION)
			return UMATCH_NONE;
	}
	struct usb_config_descriptor *cd = usbd_get_config_descriptor(dev);
	if (cd == nullptr)
		return UMATCH_NONE;
	if (cd->bNumInterface > 1)
		return UMATCH_NONE;
	struct usb_device_request req;
	req.bmRequestType = UT_WRITE_DEVICE;
	req.bRequest = UR_SET_FEATURE;
	USETW(req.wValue, 1);
	USETW(req.wIndex, 2);
	USETW(req.wLength, 0);
	(void)usbd_do_request(dev, &req, nullptr);
	return UMATCH_HIGHEST;
}

// Matching has side effects here: the switch request is sent while the bus is still asking who
// wants the device. Returning UMATCH_HIGHEST then keeps other drivers, such as mass storage, from
// taking a stick that is about to leave the bus.
int
u3ginit_match(device_t, cfdata_t, void *aux)
{
	struct usb_device_attach_args *uaa = (struct usb_device_attach_args *)aux;
	struct usb_device *dev = uaa->device;
	switch (uaa->vendor) {
	case 0x1199:	// Sierra Wireless
		if (uaa->product == 0x0fff) {
			struct usb_device_request req;
			req.bmRequestType = UT_WRITE_VENDOR_DEVICE;
			req.bRequest = 0x0b;
			USETW(req.wValue, 1);
			USETW(req.wIndex, 0);
			USETW(req.wLength, 0);
			(void)usbd_do_request(dev, &req, nullptr);
			return UMATCH_HIGHEST;
		}
		return UMATCH_NONE;
	case 0x12d1:	// Huawei
		if (uaa->product == 0x1446 || uaa->product == 0x1520)
			return u3g_send_bulkmsg(dev, u3g_huawei_msg);
		// Needs its own test, because all remaining Huawei products go to u3g_huawei_reinit, which
		// claims any with a single interface. Those with more interfaces get UMATCH_NONE there and
		// stay free for u3g.
		if (uaa->product == 0x1465)
			return UMATCH_NONE;	// the K3765 as a modem
		return u3g_huawei_reinit(dev);
	case 0x1410:	// Novatel
		if (uaa->product == 0x5010 || uaa->product == 0x5030)
			return u3g_send_bulkmsg(dev, u3g_eject_msg);
		return UMATCH_NONE;
	case 0x19d2:	// ZTE
		if (uaa->product == 0x2000)
			return u3g_send_bulkmsg(dev, u3g_eject_msg);
		return UMATCH_NONE;
	case 0x1c9e:	// 4G Systems
		if (uaa->product == 0xf000)
			return u3g_send_bulkmsg(dev, u3g_4gsystems_msg);
		return UMATCH_NONE;
	default:
		return UMATCH_NONE;
	}
}

void
u3ginit_attach(device_t, device_t, void *aux)
{
	struct usb_device_attach_args *uaa = (struct usb_device_attach_args *)aux;
	aprint_naive("\n");
	aprint_normal(": Switching to 3G mode\n");
	// These two Novatel products are left as they are; for the rest configuration index 0 is set
	// again.
	if (uaa->vendor == 0x1410 && (uaa->product == 0x5010 || uaa->product == 0x5030))
		return;
	(void)usbd_set_config_index(uaa->device, 0, 1);
}

// There is no state to release, so the stick may drop off the bus at any moment after the switch.
int
u3ginit_detach(device_t, int)
{
	return 0;
}

// Answers from the cached sc_msr without asking the device, so the result is as fresh as the last
// report seen by u3g_intr. The line status is always 0, and either pointer may be null.
void
u3g_get_status(void *vsc, int, u_char *lsr, u_char *msr)
{
	struct u3g_softc *sc = (struct u3g_softc *)vsc;
	if (lsr != nullptr)
		*lsr = 0;
	if (msr != nullptr)
		*msr = sc->sc_msr;
}

void
u3g_set(void *vsc, int, int reg, int onoff)
{
	struct u3g_softc *sc = (struct u3g_softc *)vsc;
	if (sc->sc_dying)
		return;
	uint16_t bit;
	switch (reg) {
	case UCOM_SET_DTR: bit = U3G_LINE_DTR; break;
	case UCOM_SET_RTS: bit = U3G_LINE_RTS; break;
	default: return;
	}
	// From 0, DTR on gives 1, RTS on then gives 3, and DTR off leaves 2. When nothing changes, no
	// request is sent.
	const uint16_t pins = (uint16_t)(onoff ? sc->sc_outpins | bit : sc->sc_outpins & ~bit);
	if (pins == sc->sc_outpins)
		return;
	sc->sc_outpins = pins;
	struct usb_device_request req;
	req.bmRequestType = UT_WRITE_CLASS_INTERFACE;
	req.bRequest = UCDC_SET_CONTROL_LINE_STATE;
	USETW(req.wValue, pins);
	// Names the interface, so the ports of one stick have their lines set separately.
	USETW(req.wIndex, (uint16_t)sc->sc_ifaceno);
	USETW(req.wLength, 0);
	// A device that does not know the request may answer with a stall; clearing it keeps the
	// shared control pipe usable for later requests.
	if (usbd_do_request(sc->sc_udev, &req, nullptr) == STALLED)
		(void)usbd_clear_endpoint_stall(sc->sc_udev->default_pipe);
}

int
u3g_open(void *vsc, int)
{
	struct u3g_softc *sc = (struct u3g_softc *)vsc;
	if (sc->sc_dying)
		return 0;
	struct usb_interface *ih;
	if (usbd_device2interface_handle(sc->sc_udev, (uint8_t)sc->sc_ifaceno, &ih) !=
	    NORMAL_COMPLETION)
		return EIO;
	struct usb_interface_descriptor *id = usbd_get_interface_descriptor(ih);
	for (int i = 0; i < id->bNumEndpoints; i++) {
		// Every bulk endpoint has to be cleared before the port counts as open; any failure
		// returns EIO with sc_open and sc_purging unchanged.
		struct usb_endpoint_descriptor *ed = usbd_interface2endpoint_descriptor(ih,
		    (uint8_t)i);
		if (ed == nullptr)
			return EIO;
		if (UE_GET_XFERTYPE(ed->bmAttributes) != UE_BULK)
			continue;
		// A stick may leave a bulk endpoint halted from its storage life.
		struct usb_device_request req;
		req.bmRequestType = UT_WRITE_ENDPOINT;
		req.bRequest = UR_CLEAR_FEATURE;
		USETW(req.wValue, UF_ENDPOINT_HALT);
		USETW(req.wIndex, ed->bEndpointAddress);
		USETW(req.wLength, 0);
		if (usbd_do_request(sc->sc_udev, &req, nullptr) != NORMAL_COMPLETION)
			return EIO;
	}
	sc->sc_open = 1;
	sc->sc_purging = 1;
	getmicrotime(&sc->sc_purge_start);
	return 0;
}

// The interrupt pipe keeps running, so sc_msr stays current for the next open; only the
// notification to ucom stops.
void
u3g_close(void *vsc, int)
{
	struct u3g_softc *sc = (struct u3g_softc *)vsc;
	sc->sc_open = 0;
}

// What the modem sends in the first two seconds after an open is stale,
// unless something was written first.
void
u3g_read(void *vsc, int, u_char **, uint32_t *cc)
{
	struct u3g_softc *sc = (struct u3g_softc *)vsc;
	if (!sc->sc_purging)
		return;
	struct timeval now;
	getmicrotime(&now);
	// Takes whole elapsed seconds, borrowing one when the microseconds run backwards. Opened at
	// 10.9 and read at 12.1 gives 2 - 1 = 1, so the data is still dropped; at 12.9 it gives 2 and
	// purging ends.
	time_t secs = now.tv_sec - sc->sc_purge_start.tv_sec;
	if (now.tv_usec < sc->sc_purge_start.tv_usec)
		secs--;
	if (secs > 1) {
		sc->sc_purging = 0;
		return;
	}
	*cc = 0;
}

void
u3g_write(void *vsc, int, u_char *to, u_char *from, uint32_t *cc)
{
	struct u3g_softc *sc = (struct u3g_softc *)vsc;
	// What arrives after a write may be the answer to it, so it must no longer be thrown away.
	sc->sc_purging = 0;
	memcpy(to, from, *cc);
}

void
u3g_intr(struct usb_xfer *xfer, void *priv, usb_status status)
{
	struct u3g_softc *sc = (struct u3g_softc *)priv;
	if (sc->sc_dying)
		return;
	if (status != NORMAL_COMPLETION) {
		// These two mean the transfer was withdrawn, as when the pipe is being closed, and there
		// is no stall to clear. For other errors the asynchronous call is used because a
		// completion callback must not sleep.
		if (status == NOT_STARTED || status == CANCELLED)
			return;
		usbd_clear_endpoint_stall_async(sc->sc_intr_pipe);
		return;
	}
	// The buffer past what arrived still holds an older report.
	uint32_t count;
	usbd_get_xfer_status(xfer, nullptr, nullptr, &count, nullptr);
	const u_char *b = sc->sc_intr_buf;
	// Nine bytes are needed because the line bits sit in b[8], after the eight-byte notification
	// header. Other notifications are ignored.
	if (count < 9 || b[0] != UT_READ_CLASS_INTERFACE || b[1] != UCDC_N_SERIAL_STATE)
		return;
	// In the usual modem status layout the mask keeps CTS (0x10), which attach sets and the report
	// does not carry. DCD, DSR and RI are dropped and rebuilt, so a line that went low is cleared.
	u_char msr = (u_char)(sc->sc_msr & 0x1f);
	if (b[8] & U3G_DCD)
		msr |= UMSR_DCD;
	if (b[8] & U3G_DSR)
		msr |= UMSR_DSR;
	if (b[8] & U3G_RI)
		msr |= UMSR_RI;
	if (msr == sc->sc_msr)
		return;
	sc->sc_msr = msr;
	// Reports can arrive with the port closed or its child gone; sc_msr is updated regardless, but
	// ucom is told only when both are there.
	if (sc->sc_open && sc->sc_subdev != nullptr)
		ucom_status_change((struct ucom_softc *)device_private(sc->sc_subdev));
}

const struct ucom_methods u3g_methods = {
	u3g_get_status, u3g_set, nullptr, nullptr, u3g_open, u3g_close, u3g_read, u3g_write,
};

// The product table alone is not enough, since a listed stick can also show interfaces of other
// classes, such as storage. Only vendor-class ones become ports.
int
u3g_match(device_t, cfdata_t, void *aux)
{
	struct usb_interface_attach_args *uiaa = (struct usb_interface_attach_args *)aux;
	if (usb_match_device(u3g_devs, __arraycount(u3g_devs), sizeof(u3g_devs[0]),
	    (uint16_t)uiaa->vendor, (uint16_t)uiaa->product) == nullptr)
		return UMATCH_NONE;
	struct usb_interface *iface;
	const usb_status err = usbd_device2interface_handle(uiaa->device,
	    (uint8_t)uiaa->ifaceno, &iface);
	if (err != NORMAL_COMPLETION) {
		printf("u3g_match: failed to get interface, err=%s\n", usbd_errstr(err));
		return UMATCH_NONE;
	}
	struct usb_interface_descriptor *id = usbd_get_interface_descriptor(iface);
	if (id == nullptr) {
		printf("u3g_match: failed to get interface descriptor\n");
		return UMATCH_NONE;
	}
	return id->bInterfaceClass == UICLASS_VENDOR ? UMATCH_VENDOR_PRODUCT : UMATCH_NONE;
}

void
u3g_attach(device_t, device_t self, void *aux)
{
	struct u3g_softc *sc = (struct u3g_softc *)device_private(self);
	struct usb_interface_attach_args *uiaa = (struct usb_interface_attach_args *)aux;
	struct usb_device *dev = uiaa->device;
	sc->sc_dev = self;
	sc->sc_udev = dev;
	sc->sc_dying = 0;
	aprint_naive("\n");
	aprint_normal("\n");
	struct usb_interface *ih;
	usb_status err = usbd_device2interface_handle(dev, (uint8_t)uiaa->ifaceno, &ih);
	if (err != NORMAL_COMPLETION) {
		aprint_error_dev(self, "failed to get interface, err=%s\n", usbd_errstr(err));
		return;
	}
	struct usb_interface_descriptor *id = usbd_get_interface_descriptor(ih);
	// Carrier, DSR and CTS start out as present. On an interface without an interrupt endpoint
	// nothing updates them, so this is what u3g_get_status goes on reporting.
	sc->sc_msr = UMSR_DCD | UMSR_DSR | UMSR_CTS;
	sc->sc_outpins = 0;
	sc->sc_ifaceno = uiaa->ifaceno;
	sc->sc_open = sc->sc_purging = 0;
	struct ucom_attach_args uca = {};
	uca.bulkin = uca.bulkout = -1;
	int intr = -1;
	// If an interface has several endpoints of one kind, the last one found is used. Both bulk
	// directions are required below, while the interrupt endpoint is optional.
	for (int i = 0; i < id->bNumEndpoints; i++) {
		struct usb_endpoint_descriptor *ed =
		    usbd_interface2endpoint_descriptor(ih, (uint8_t)i);
		if (ed == nullptr) {
			aprint_error_dev(self, "no endpoint descriptor for %d (interface: %d)\n", i,
			    sc->sc_ifaceno);
			sc->sc_dying = 1;
			return;
		}
		const int type = UE_GET_XFERTYPE(ed->bmAttributes);
		const bool in = UE_GET_DIR(ed->bEndpointAddress) == UE_DIR_IN;
		if (in && type == UE_INTERRUPT) {
			intr = ed->bEndpointAddress;
			// Kept in the softc because u3g_detach passes the same size to ucom_intr_close along
			// with the buffer.
			sc->sc_intr_size = UGETW(ed->wMaxPacketSize);
		} else if (in && type == UE_BULK) {
			uca.bulkin = ed->bEndpointAddress;
		} else if (!in && type == UE_BULK) {
			uca.bulkout = ed->bEndpointAddress;
		}
	}
	if (uca.bulkin == -1) {
		aprint_error_dev(self, "Missing bulk in for interface %d\n", sc->sc_ifaceno);
		sc->sc_dying = 1;
		return;
	}
	if (uca.bulkout == -1) {
		aprint_error_dev(self, "Missing bulk out for interface %d\n", sc->sc_ifaceno);
		sc->sc_dying = 1;
		return;
	}
	// The interface number doubles as the port number, which keeps the ports of one stick apart.
	uca.port = sc->sc_ifaceno;
	uca.ibufsize = uca.ibufsizepad = U3G_BUFSIZE;
	uca.obufsize = U3G_BUFSIZE;
	uca.opkthdrlen = 0;
	uca.info = "3G Modem";
	uca.device = dev;
	uca.iface = ih;
	uca.methods = &u3g_methods;
	uca.arg = sc;
	// The port is attached before the interrupt pipe opens, so the first report already finds
	// sc_subdev set.
	sc->sc_subdev = ucom_attach_port(self, &uca);
	if (intr != -1 && ucom_intr_open(ih, intr, sc->sc_intr_size, U3G_INTR_INTERVAL,
	    &sc->sc_intr_pipe, &sc->sc_intr_buf, u3g_intr, sc) != NORMAL_COMPLETION) {
		aprint_error_dev(self, "cannot open interrupt pipe (addr %d)\n", intr);
		return;
	}
	if (!pmf_device_register(self, nullptr, nullptr))
		aprint_error_dev(self, "couldn't establish power handler\n");
}

// Passes deactivation on to the port and returns -1 if that fails; other actions are accepted and
// do nothing.
int
u3g_activate(device_t self, enum devact_t act)
{
	struct u3g_softc *sc = (struct u3g_softc *)device_private(self);
	if (act != DVACT_DEACTIVATE)
		return 0;
	if (sc->sc_subdev != nullptr && config_deactivate(sc->sc_subdev) != 0)
		return -1;
	return 0;
}

void
u3g_childdet(device_t self, device_t child)
{
	struct u3g_softc *sc = (struct u3g_softc *)device_private(self);
	ucom_forget_port(&sc->sc_subdev, child);
}

int
u3g_detach(device_t self, int flags)
{
	struct u3g_softc *sc = (struct u3g_softc *)device_private(self);
	if (sc->sc_dying)
		return 0;
	pmf_device_deregister(self);
	// The port goes first, while the interrupt pipe is still open. If it cannot be detached that
	// is only logged, and the pipe is closed all the same.
	if (sc->sc_subdev != nullptr && config_detach(sc->sc_subdev, flags) != 0)
		aprint_verbose_dev(self, "Can't deallocate port (%d)", sc->sc_ifaceno);
	ucom_intr_close(self, true, &sc->sc_intr_pipe, &sc->sc_intr_buf, sc->sc_intr_size);
	return 0;
}

} // namespace

// The private size is 0 because u3ginit works only from its attach arguments and keeps nothing
// between calls.
struct cfattach u3ginit_ca = {
	"u3ginit", {nullptr, nullptr}, 0, DEV_PRIV_SEPARATE,
	u3ginit_match, u3ginit_attach, u3ginit_detach, nullptr, nullptr, nullptr,
};

struct cfattach u3g_ca = {
	"u3g", {nullptr, nullptr}, sizeof(struct u3g_softc), DEV_PRIV_SEPARATE,
	u3g_match, u3g_attach, u3g_detach, u3g_activate, nullptr, u3g_childdet,
};
