// Communications-class modems of the abstract control model: line
// settings and control lines as class requests, carrier, DSR and ring in
// notifications on the interrupt endpoint; the data interface's bulk
// endpoints carry the port.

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
#include "dev/usb/ucdc_line.h"

namespace {

constexpr uint8_t UDESC_CS_INTERFACE = 0x24;
enum : uint8_t { UDESCSUB_CDC_CM = 0x01, UDESCSUB_CDC_ACM = 0x02, UDESCSUB_CDC_UNION = 0x06 };
constexpr uint8_t UICLASS_CDC = 2, UISUBCLASS_ABSTRACT_CONTROL_MODEL = 2, UIPROTO_CDC_AT = 1;
constexpr int UMATCH_IFACECLASS_IFACESUBCLASS_IFACEPROTO = 5;
constexpr uint32_t UQ_MODEM_NO_CAPS = 0x8000, UQ_MODEM_DESC_ANYWHERE = 0x10000,
    UQ_MODEM_CALL_MGMT_DATA = 0x1000;
constexpr uint8_t USB_CDC_CM_OVER_DATA = 0x02;
constexpr uint8_t USB_CDC_ACM_HAS_FEATURE = 0x01, USB_CDC_ACM_HAS_BREAK = 0x04;
constexpr uint16_t UCDC_ABSTRACT_STATE = 0x01, UCDC_DATA_MULTIPLEXED = 0x0002;
constexpr uint8_t UCDC_N_SERIAL_STATE = 0x20;
enum : uint8_t { UCDC_N_SERIAL_RI = 0x08, UCDC_N_SERIAL_DSR = 0x02, UCDC_N_SERIAL_DCD = 0x01 };
constexpr u_long UMODEMIOGET = 0x40045582, UMODEMIOSET = 0x80045583;
constexpr uint32_t UMODEMIBUFSIZE = 4096, UMODEMOBUFSIZE = 4096;

// One notification: its header and up to 16 data bytes.
struct usb_cdc_notification {
	uint8_t bmRequestType;
	uint8_t bNotification;
	uint8_t wValue[2];
	uint8_t wIndex[2];
	uint8_t wLength[2];
	uint8_t data[16];
};
static_assert(sizeof(struct usb_cdc_notification) == 24);
constexpr uint32_t UCDC_NOTIFICATION_HEADER = 8;

struct umodem_softc {
	device_t sc_dev;
	struct usb_device *sc_udev;
	int	sc_ctl_iface_no;
	struct usb_interface *sc_ctl_iface;
	int	sc_data_iface_no;
	struct usb_interface *sc_data_iface;
	int	sc_cm_cap, sc_acm_cap;
	int	sc_cm_over_data;
	struct ucdc_line_coding sc_line_state;
	int8_t	sc_dtr, sc_rts;
	device_t sc_subdev;
	u_char	sc_dying;
	int	sc_notify_addr;
	struct usb_pipe *sc_notify_pipe;
	struct usb_cdc_notification sc_notify_buf;
	u_char	sc_lsr, sc_msr;
};

// The data interface the descriptors name, or -1.
int
umodem_get_caps(struct usb_device *dev, int *cm, int *acm, struct usb_interface_descriptor *id)
{
	*cm = *acm = 0;
	const uint32_t *q = usbd_get_quirks(dev);
	const uint32_t quirks = q != nullptr ? *q : 0;
	if (quirks & UQ_MODEM_NO_CAPS)
		return 0;
	const struct usb_interface_descriptor *at =
	    (quirks & UQ_MODEM_DESC_ANYWHERE) ? nullptr : id;
	const uint8_t *cmd = (const uint8_t *)usb_find_desc_if(dev, UDESC_CS_INTERFACE,
	    UDESCSUB_CDC_CM, at);
	if (cmd != nullptr && cmd[0] >= 5)
		*cm = cmd[3];
	const uint8_t *acmd = (const uint8_t *)usb_find_desc_if(dev, UDESC_CS_INTERFACE,
	    UDESCSUB_CDC_ACM, at);
	if (acmd != nullptr && acmd[0] >= 4)
		*acm = acmd[3];
	const uint8_t *un = (const uint8_t *)usb_find_desc_if(dev, UDESC_CS_INTERFACE,
	    UDESCSUB_CDC_UNION, at);
	if (cmd != nullptr && cmd[0] >= 5)
		return cmd[4];
	if (un != nullptr && un[0] >= 5)
		return un[4];
	return -1;
}

usb_status
umodem_request(struct umodem_softc *sc, uint8_t request, uint16_t value, void *data,
    uint16_t len)
{
	struct usb_device_request req;
	req.bmRequestType = UT_WRITE_CLASS_INTERFACE;
	req.bRequest = request;
	USETW(req.wValue, value);
	USETW(req.wIndex, (uint16_t)sc->sc_ctl_iface_no);
	USETW(req.wLength, len);
	return usbd_do_request(sc->sc_udev, &req, data);
}

void
umodem_set_line_state(struct umodem_softc *sc)
{
	const uint16_t ls = (uint16_t)((sc->sc_dtr ? UCDC_LINE_DTR : 0) |
	    (sc->sc_rts ? UCDC_LINE_RTS : 0));
	(void)umodem_request(sc, UCDC_SET_CONTROL_LINE_STATE, ls, nullptr, 0);
}

void
umodem_set(void *vsc, int, int reg, int onoff)
{
	struct umodem_softc *sc = (struct umodem_softc *)vsc;
	const int8_t on = onoff != 0;
	switch (reg) {
	case UCOM_SET_DTR:
		if (sc->sc_dtr == on)
			return;
		sc->sc_dtr = on;
		umodem_set_line_state(sc);
		break;
	case UCOM_SET_RTS:
		if (sc->sc_rts == on)
			return;
		sc->sc_rts = on;
		umodem_set_line_state(sc);
		break;
	case UCOM_SET_BREAK:
		if (sc->sc_acm_cap & USB_CDC_ACM_HAS_BREAK)
			(void)umodem_request(sc, UCDC_SEND_BREAK, on ? UCDC_BREAK_ON : UCDC_BREAK_OFF,
			    nullptr, 0);
		break;
	}
}

int
umodem_param(void *vsc, int, struct termios *t)
{
	struct umodem_softc *sc = (struct umodem_softc *)vsc;
	struct ucdc_line_coding ls;
	ucdc_line_coding_from(t, &ls);
	if (memcmp(&ls, &sc->sc_line_state, UCDC_LINE_STATE_LENGTH) == 0)
		return 0;
	if (umodem_request(sc, UCDC_SET_LINE_CODING, 0, &ls, UCDC_LINE_STATE_LENGTH) !=
	    NORMAL_COMPLETION)
		return EPASSTHROUGH;
	sc->sc_line_state = ls;
	return 0;
}

void
umodem_get_status(void *vsc, int, u_char *lsr, u_char *msr)
{
	struct umodem_softc *sc = (struct umodem_softc *)vsc;
	if (lsr != nullptr)
		*lsr = sc->sc_lsr;
	if (msr != nullptr)
		*msr = sc->sc_msr;
}

int
umodem_ioctl(void *vsc, int, u_long cmd, void *data, int, struct proc *)
{
	struct umodem_softc *sc = (struct umodem_softc *)vsc;
	if (sc->sc_dying)
		return EIO;
	switch (cmd) {
	case UMODEMIOGET:
		*(int *)data = sc->sc_cm_over_data;
		return 0;
	case UMODEMIOSET:
		return 0;
	default:
		return EPASSTHROUGH;
	}
}

void
umodem_intr(struct usb_xfer *xfer, void *priv, usb_status status)
{
	struct umodem_softc *sc = (struct umodem_softc *)priv;
	if (sc->sc_dying)
		return;
	if (status != NORMAL_COMPLETION) {
		if (status == NOT_STARTED || status == CANCELLED)
			return;
		printf("%s: abnormal status: %s\n", device_xname(sc->sc_dev), usbd_errstr(status));
		if (status == STALLED)
			usbd_clear_endpoint_stall_async(sc->sc_notify_pipe);
		return;
	}
	// The buffer past what arrived still holds an older notification.
	uint32_t count;
	usbd_get_xfer_status(xfer, nullptr, nullptr, &count, nullptr);
	const struct usb_cdc_notification *n = &sc->sc_notify_buf;
	if (count < UCDC_NOTIFICATION_HEADER)
		return;
	if (n->bmRequestType != UT_READ_CLASS_INTERFACE ||
	    n->bNotification != UCDC_N_SERIAL_STATE)
		return;
	if (UGETW(n->wLength) != 2) {
		printf("%s: Invalid notification length! (%d)\n", device_xname(sc->sc_dev),
		    UGETW(n->wLength));
		return;
	}
	if (count < UCDC_NOTIFICATION_HEADER + 2)
		return;
	// No CTS is ever reported.
	sc->sc_msr = 0;
	sc->sc_lsr = 0;
	if (n->data[0] & UCDC_N_SERIAL_RI)
		sc->sc_msr |= UMSR_RI;
	if (n->data[0] & UCDC_N_SERIAL_DSR)
		sc->sc_msr |= UMSR_DSR;
	if (n->data[0] & UCDC_N_SERIAL_DCD)
		sc->sc_msr |= UMSR_DCD;
	if (sc->sc_subdev != nullptr)
		ucom_status_change((struct ucom_softc *)device_private(sc->sc_subdev));
}

int
umodem_open(void *vsc, int)
{
	struct umodem_softc *sc = (struct umodem_softc *)vsc;
	if (sc->sc_notify_addr == -1 || sc->sc_notify_pipe != nullptr)
		return 0;
	if (usbd_open_pipe_intr(sc->sc_ctl_iface, (uint8_t)sc->sc_notify_addr, XFER_SHORT_OK,
	    &sc->sc_notify_pipe, sc, &sc->sc_notify_buf, sizeof(sc->sc_notify_buf), umodem_intr,
	    USB_INTERVAL_DEFAULT) != NORMAL_COMPLETION) {
		sc->sc_notify_pipe = nullptr;
		return EIO;
	}
	return 0;
}

void
umodem_close(void *vsc, int)
{
	struct umodem_softc *sc = (struct umodem_softc *)vsc;
	if (sc->sc_notify_pipe == nullptr)
		return;
	usb_status err = usbd_abort_pipe(sc->sc_notify_pipe);
	if (err != NORMAL_COMPLETION)
		printf("%s: abort notify pipe failed: %s\n", device_xname(sc->sc_dev),
		    usbd_errstr(err));
	err = usbd_close_pipe(sc->sc_notify_pipe);
	if (err != NORMAL_COMPLETION)
		printf("%s: close notify pipe failed: %s\n", device_xname(sc->sc_dev),
		    usbd_errstr(err));
	sc->sc_notify_pipe = nullptr;
}

const struct ucom_methods umodem_methods = {
	umodem_get_status, umodem_set, umodem_param, umodem_ioctl, umodem_open, umodem_close,
	nullptr, nullptr,
};

int
umodem_match(device_t, cfdata_t, void *aux)
{
	struct usb_interface_attach_args *uiaa = (struct usb_interface_attach_args *)aux;
	struct usb_interface_descriptor *id = usbd_get_interface_descriptor(uiaa->interface);
	if (id == nullptr || id->bInterfaceClass != UICLASS_CDC ||
	    id->bInterfaceSubClass != UISUBCLASS_ABSTRACT_CONTROL_MODEL ||
	    id->bInterfaceProtocol != UIPROTO_CDC_AT)
		return UMATCH_NONE;
	int cm, acm;
	if (umodem_get_caps(uiaa->device, &cm, &acm, id) == -1)
		return UMATCH_NONE;
	return UMATCH_IFACECLASS_IFACESUBCLASS_IFACEPROTO;
}

// The attach of every modem of the class; the caller named the port,
// its text and the methods in the attach arguments.
void
umodem_common_attach(device_t self, struct umodem_softc *sc,
    struct usb_interface_attach_args *uiaa, const struct ucom_attach_args *proto)
{
	struct usb_device *dev = uiaa->device;
	sc->sc_dev = self;
	sc->sc_udev = dev;
	sc->sc_ctl_iface = uiaa->interface;
	aprint_naive("\n");
	aprint_normal("\n");
	struct usb_interface_descriptor *id = usbd_get_interface_descriptor(sc->sc_ctl_iface);
	char *devinfo = usbd_devinfo_alloc(dev, 0);
	aprint_normal_dev(self, "%s, iclass %d/%d\n", devinfo, id->bInterfaceClass,
	    id->bInterfaceSubClass);
	usbd_devinfo_free(devinfo);
	sc->sc_ctl_iface_no = id->bInterfaceNumber;

	sc->sc_data_iface_no = umodem_get_caps(dev, &sc->sc_cm_cap, &sc->sc_acm_cap, id);
	if (sc->sc_data_iface_no == -1) {
		aprint_error_dev(self, "no pointer to data interface\n");
		sc->sc_dying = 1;
		return;
	}
	aprint_normal_dev(self, "data interface %d, has %sCM over data, has %sbreak\n",
	    sc->sc_data_iface_no, (sc->sc_cm_cap & USB_CDC_CM_OVER_DATA) ? "" : "no ",
	    (sc->sc_acm_cap & USB_CDC_ACM_HAS_BREAK) ? "" : "no ");
	// Claimed here, so that no other driver is offered it.
	for (int i = 0; i < uiaa->nifaces; i++) {
		struct usb_interface *ifc = uiaa->ifaces[i];
		if (ifc == nullptr)
			continue;
		if (usbd_get_interface_descriptor(ifc)->bInterfaceNumber == sc->sc_data_iface_no) {
			sc->sc_data_iface = ifc;
			uiaa->ifaces[i] = nullptr;
		}
	}
	if (sc->sc_data_iface == nullptr) {
		aprint_error_dev(self, "no data interface\n");
		sc->sc_dying = 1;
		return;
	}
	struct ucom_attach_args uca = *proto;
	if (!ucom_find_bulk(self, sc->sc_data_iface, &uca)) {
		sc->sc_dying = 1;
		return;
	}
	const uint32_t *q = usbd_get_quirks(dev);
	if (q != nullptr && (*q & UQ_MODEM_CALL_MGMT_DATA)) {
		sc->sc_cm_over_data = 1;
	} else if (sc->sc_cm_cap & USB_CDC_CM_OVER_DATA) {
		if (sc->sc_acm_cap & USB_CDC_ACM_HAS_FEATURE) {
			uint8_t ast[2];
			USETW(ast, UCDC_DATA_MULTIPLEXED);
			if (umodem_request(sc, UCDC_SET_COMM_FEATURE, UCDC_ABSTRACT_STATE, ast, 2) !=
			    NORMAL_COMPLETION) {
				aprint_error_dev(self, "could not set data multiplex mode\n");
				sc->sc_dying = 1;
				return;
			}
		}
		sc->sc_cm_over_data = 1;
	}
	sc->sc_notify_addr = -1;
	sc->sc_notify_pipe = nullptr;
	for (int i = 0; i < id->bNumEndpoints; i++) {
		struct usb_endpoint_descriptor *ed =
		    usbd_interface2endpoint_descriptor(sc->sc_ctl_iface, (uint8_t)i);
		if (ed == nullptr)
			continue;
		if (UE_GET_DIR(ed->bEndpointAddress) == UE_DIR_IN &&
		    UE_GET_XFERTYPE(ed->bmAttributes) == UE_INTERRUPT) {
			aprint_error_dev(self, "status change notification available\n");
			sc->sc_notify_addr = ed->bEndpointAddress;
		}
	}
	sc->sc_dtr = -1;
	uca.ibufsize = uca.ibufsizepad = UMODEMIBUFSIZE;
	uca.obufsize = UMODEMOBUFSIZE;
	uca.device = dev;
	uca.iface = sc->sc_data_iface;
	uca.arg = sc;
	usbd_add_drv_event(USB_EVENT_DRIVER_ATTACH, dev, self);
	sc->sc_subdev = ucom_attach_port(self, &uca);
}

void
umodem_attach(device_t, device_t self, void *aux)
{
	struct ucom_attach_args uca = {};
	uca.port = UCOM_UNK_PORTNO;
	uca.methods = &umodem_methods;
	umodem_common_attach(self, (struct umodem_softc *)device_private(self),
	    (struct usb_interface_attach_args *)aux, &uca);
}

int
umodem_activate(device_t self, enum devact_t act)
{
	struct umodem_softc *sc = (struct umodem_softc *)device_private(self);
	if (act != DVACT_DEACTIVATE)
		return EOPNOTSUPP;
	sc->sc_dying = 1;
	return 0;
}

void
umodem_childdet(device_t self, device_t child)
{
	struct umodem_softc *sc = (struct umodem_softc *)device_private(self);
	ucom_forget_port(&sc->sc_subdev, child);
}

int
umodem_detach(device_t self, int flags)
{
	struct umodem_softc *sc = (struct umodem_softc *)device_private(self);
	sc->sc_dying = 1;
	return ucom_detach_port(self, sc->sc_udev, &sc->sc_subdev, flags);
}

// The Kyocera AH-K3001V phone: a modem port on interface 0 and a data
// port on interface 3, both of the class, whose lines always show carrier.
constexpr uint16_t USB_VENDOR_KYOCERA = 0x0482, USB_PRODUCT_KYOCERA_AHK3001V = 0x0203;
constexpr int UKYOPON_MODEM_IFACE_INDEX = 0, UKYOPON_DATA_IFACE_INDEX = 3;
constexpr int UKYOPON_MODEM_PORT = 1, UKYOPON_DATA_PORT = 2;
constexpr u_long UKYOPON_IDENTIFY = 0x402855d2;	// a 40-byte record read back

// What the identify request fills.
struct ukyopon_identify {
	char	ui_name[16];
	int	ui_busno;
	uint8_t	ui_address;
	uint8_t	ui_pad[3];
	int	ui_model;
	int	ui_porttype;
	uint8_t	ui_reserved[8];
};
static_assert(sizeof(struct ukyopon_identify) == 40);
static_assert(sizeof(struct ukyopon_identify) == ((UKYOPON_IDENTIFY >> 16) & 0x1fff));

void
ukyopon_get_status(void *vsc, int portno, u_char *lsr, u_char *msr)
{
	struct umodem_softc *sc = (struct umodem_softc *)vsc;
	sc->sc_msr |= UMSR_DCD;
	umodem_get_status(vsc, portno, lsr, msr);
}

int
ukyopon_ioctl(void *vsc, int portno, u_long cmd, void *data, int flag, struct proc *p)
{
	struct umodem_softc *sc = (struct umodem_softc *)vsc;
	if (cmd != UKYOPON_IDENTIFY)
		return umodem_ioctl(vsc, portno, cmd, data, flag, p);
	struct ukyopon_identify *arg = (struct ukyopon_identify *)data;
	memset(arg, 0, sizeof(*arg));
	strncpy(arg->ui_name, "ukyopon", sizeof(arg->ui_name));
	arg->ui_busno = device_unit(sc->sc_udev->bus->bus_device);
	arg->ui_address = sc->sc_udev->address;
	arg->ui_model = 0;
	arg->ui_porttype = portno;
	return 0;
}

const struct ucom_methods ukyopon_methods = {
	ukyopon_get_status, umodem_set, umodem_param, ukyopon_ioctl, umodem_open, umodem_close,
	nullptr, nullptr,
};

int
ukyopon_match(device_t, cfdata_t, void *aux)
{
	struct usb_interface_attach_args *uiaa = (struct usb_interface_attach_args *)aux;
	if (uiaa->vendor != USB_VENDOR_KYOCERA || uiaa->product != USB_PRODUCT_KYOCERA_AHK3001V)
		return UMATCH_NONE;
	struct usb_interface_descriptor *id = usbd_get_interface_descriptor(uiaa->interface);
	if (id == nullptr)
		return UMATCH_NONE;
	if (id->bInterfaceNumber == UKYOPON_MODEM_IFACE_INDEX ||
	    id->bInterfaceNumber == UKYOPON_DATA_IFACE_INDEX)
		return UMATCH_VENDOR_PRODUCT;
	return UMATCH_NONE;
}

void
ukyopon_attach(device_t, device_t self, void *aux)
{
	struct usb_interface_attach_args *uiaa = (struct usb_interface_attach_args *)aux;
	struct usb_interface_descriptor *id = usbd_get_interface_descriptor(uiaa->interface);
	struct ucom_attach_args uca = {};
	if (id->bInterfaceNumber == UKYOPON_MODEM_IFACE_INDEX) {
		uca.port = UKYOPON_MODEM_PORT;
		uca.info = "modem port";
	} else {
		uca.port = UKYOPON_DATA_PORT;
		uca.info = "data transfer port";
	}
	uca.methods = &ukyopon_methods;
	umodem_common_attach(self, (struct umodem_softc *)device_private(self), uiaa, &uca);
}

} // namespace

struct cfattach umodem_ca = {
	"umodem", {nullptr, nullptr}, sizeof(struct umodem_softc), DEV_PRIV_SEPARATE,
	umodem_match, umodem_attach, umodem_detach, umodem_activate, nullptr, umodem_childdet,
};

struct cfattach ukyopon_ca = {
	"ukyopon", {nullptr, nullptr}, sizeof(struct umodem_softc), DEV_PRIV_SEPARATE,
	ukyopon_match, ukyopon_attach, umodem_detach, umodem_activate, nullptr, umodem_childdet,
};
