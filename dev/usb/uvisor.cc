// Handspring Visor and Treo, Palm and Sony Clie handhelds: the device
// says at attach which bulk endpoint pairs carry which service, one port
// each, up to eight.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "dev/usb/usbdi.h"
#include "dev/usb/usbdi_util.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usb_event.h"
#include "dev/usb/ucomvar.h"

namespace {

// Attaches USB handhelds as serial ports by asking the device how its bulk endpoints are paired
// and giving each pair it accepts a ucom child. The match table holds a style flag beside the ids;
// that flag picks the query uvisor_init sends and the reply layout uvisor_attach decodes. Once the
// ports are attached, the one callback supplied to ucom is uvisor_close, which sends the device a
// notice. sc_dying is set by a failed attach, by deactivation and by detach, and keeps
// uvisor_close from sending anything.
constexpr uint8_t UT_READ_VENDOR_ENDPOINT = 0xc2;
enum : uint8_t {
	UVISOR_REQUEST_BYTES_AVAILABLE = 0x01, UVISOR_CLOSE_NOTIFICATION = 0x02,
	UVISOR_GET_CONNECTION_INFORMATION = 0x03, UVISOR_GET_PALM_INFORMATION = 0x04,
};
constexpr int UVISOR_MAX_CONN = 8;
constexpr uint16_t UVISOR_CONNECTION_INFO_SIZE = 18, UVISOR_PALM_INFO_SIZE = 68;
constexpr uint16_t PUCOM = 0x0001, VISOR = 0x0002;	// Palm OS 4 style, Visor style
constexpr uint32_t UVISOR_TIMEOUT = 5000;
constexpr u_int UVISORIBUFSIZE = 64, UVISOROBUFSIZE = 1024;

// The Visor style's answer: a port count, then a function and a port
// number (the endpoint number) per port.
struct uvisor_connection_info {
	uint8_t num_ports[2];
	struct {
		uint8_t port_function_id;
		uint8_t port;
	} connections[UVISOR_MAX_CONN];
};
// The reply is read straight into the struct, so the layout must have no padding: 2 bytes of count
// plus 8 ports of 2 bytes is 18.
static_assert(sizeof(struct uvisor_connection_info) == UVISOR_CONNECTION_INFO_SIZE);

// The Palm OS 4 style's: 8 bytes a port.
struct uvisor_palm_connection_info {
	uint8_t num_ports;
	// Zero means both directions of a port use the endpoint number in port; nonzero means
	// end_point_info packs a separate number for each.
	uint8_t endpoint_numbers_different;
	uint8_t reserved1[2];
	struct {
		uint8_t port_function_id[4];
		uint8_t port;
		uint8_t end_point_info;
		uint8_t reserved[2];
	} connections[UVISOR_MAX_CONN];
};
// 4 bytes of header plus 8 ports of 8 bytes is 68, the length uvisor_init asks for.
static_assert(sizeof(struct uvisor_palm_connection_info) == UVISOR_PALM_INFO_SIZE);

struct uvisor_softc {
	device_t sc_dev;
	struct usb_device *sc_udev;
	struct usb_interface *sc_iface;
	// Indexed by the port's place in the reply. A slot is null where no child was attached, so
	// uvisor_detach tests it first.
	device_t sc_subdevs[UVISOR_MAX_CONN];
	// Slots to walk in sc_subdevs, clamped to UVISOR_MAX_CONN. It is still zero when attach stops
	// early, so detach then has no children to visit.
	int	sc_numcon;
	uint16_t sc_flags;
	u_char	sc_dying;
};

// Vendor, product and the style flags.
struct uvisor_type {
	// Must stay the first member: uvisor_lookup passes its address as the table and casts the
	// result back to the whole entry.
	struct usb_dev_entry uv_dev;
	uint16_t uv_flags;
};
static_assert(sizeof(struct uvisor_type) == 6);

const struct uvisor_type uvisor_devs[] = {
	{{0x082d, 0x0100}, VISOR},	// Handspring Visor
	{{0x082d, 0x0200}, PUCOM},	// Handspring Treo
	{{0x082d, 0x0300}, PUCOM},	// Handspring Treo 600
	{{0x0830, 0x0001}, PUCOM}, {{0x0830, 0x0002}, PUCOM}, {{0x0830, 0x0003}, PUCOM},
	{{0x0830, 0x0020}, PUCOM}, {{0x0830, 0x0040}, PUCOM}, {{0x0830, 0x0050}, PUCOM},
	{{0x0830, 0x0031}, PUCOM}, {{0x0830, 0x0060}, PUCOM}, {{0x0830, 0x0061}, PUCOM},
	{{0x0830, 0x0070}, PUCOM},	// Palm m500 ... Zire
	{{0x054c, 0x0066}, PUCOM}, {{0x054c, 0x009a}, PUCOM}, {{0x054c, 0x0095}, PUCOM},
	{{0x054c, 0x00da}, PUCOM},	// Sony Clie v4.0, v4.1, s360, nx60
	{{0x054c, 0x0038}, 0},		// Sony Clie v3.5
};
static_assert(__arraycount(uvisor_devs) == 18);

const struct uvisor_type *
uvisor_lookup(int vendor, int product)
{
	// The stride is the size of the larger entry, 6 bytes, so the generic matcher steps over
	// uv_flags. The result is null when the ids are not in the table.
	return (const struct uvisor_type *)usb_match_device(&uvisor_devs[0].uv_dev,
	    __arraycount(uvisor_devs), sizeof(uvisor_devs[0]), (uint16_t)vendor,
	    (uint16_t)product);
}

const char *
uvisor_function(uint8_t id)
{
	switch (id) {
	case 0: return "Generic";
	case 1: return "Debugger";
	case 2: return "HotSync";
	case 4: return "Remote File System";
	default: return "unknown";
	}
}

// Reads len bytes from the device by a vendor control request, waiting at most UVISOR_TIMEOUT
// milliseconds. Without shortok a reply shorter than len counts as an error; with it the caller
// gets success and is not told the length.
usb_status
uvisor_request(struct uvisor_softc *sc, uint8_t request, uint16_t index, void *data,
    uint16_t len, bool shortok)
{
	struct usb_device_request req;
	req.bmRequestType = UT_READ_VENDOR_ENDPOINT;
	req.bRequest = request;
	USETW(req.wValue, 0);
	USETW(req.wIndex, index);
	USETW(req.wLength, len);
	int actlen;
	return usbd_do_request_flags(sc->sc_udev, &req, data, shortok ? XFER_SHORT_OK : 0,
	    &actlen, UVISOR_TIMEOUT);
}

// Fills ci or cpi according to the style flag and leaves the other untouched. The steps are
// chained on err, so the first failure skips the rest and is what the caller sees.
usb_status
uvisor_init(struct uvisor_softc *sc, struct uvisor_connection_info *ci,
    struct uvisor_palm_connection_info *cpi)
{
	usb_status err = NORMAL_COMPLETION;
	if (sc->sc_flags & VISOR)
		err = uvisor_request(sc, UVISOR_GET_CONNECTION_INFORMATION, 0, ci,
		    UVISOR_CONNECTION_INFO_SIZE, false);
	if (err == NORMAL_COMPLETION && (sc->sc_flags & PUCOM))
		err = uvisor_request(sc, UVISOR_GET_PALM_INFORMATION, 0, cpi,
		    UVISOR_PALM_INFO_SIZE, true);
	if (err == NORMAL_COMPLETION) {
		// The two bytes are thrown away; only the status counts, and a failure here fails the
		// attach.
		uint8_t avail[2];
		err = uvisor_request(sc, UVISOR_REQUEST_BYTES_AVAILABLE, 5, avail, 2, false);
	}
	return err;
}

// Called by ucom when a port closes. The reply and the status are both ignored, since a close has
// nobody to report to. The request names no port, so it is the same whichever one closed.
void
uvisor_close(void *vsc, int)
{
	struct uvisor_softc *sc = (struct uvisor_softc *)vsc;
	if (sc->sc_dying)
		return;
	uint8_t buf[UVISOR_CONNECTION_INFO_SIZE];
	(void)uvisor_request(sc, UVISOR_CLOSE_NOTIFICATION, 0, buf, sizeof(buf), true);
}

// The initialiser is positional: uvisor_close has to stay in the sixth slot, the one that
// uvscom_methods also fills with its close routine.
const struct ucom_methods uvisor_methods = {
	nullptr, nullptr, nullptr, nullptr, nullptr, uvisor_close, nullptr, nullptr,
};

int
uvisor_match(device_t, cfdata_t, void *aux)
{
	struct usb_device_attach_args *uaa = (struct usb_device_attach_args *)aux;
	return uvisor_lookup(uaa->vendor, uaa->product) != nullptr ? UMATCH_VENDOR_PRODUCT :
	    UMATCH_NONE;
}

// The bulk endpoints of the interface with this number, by direction.
void
uvisor_count_endpoints(struct usb_interface *iface, int number, int *in, int *out)
{
	*in = *out = 0;
	struct usb_interface_descriptor *id = usbd_get_interface_descriptor(iface);
	for (int j = 0; j < id->bNumEndpoints; j++) {
		struct usb_endpoint_descriptor *ed =
		    usbd_interface2endpoint_descriptor(iface, (uint8_t)j);
		if (ed == nullptr)
			break;
		// Both directions of a pair share the number: for number 2, bulk endpoints 0x82 and 0x02
		// give one in and one out. UE_GET_ADDR yields four bits, so a number above 15 matches
		// nothing and both counts stay zero.
		if (UE_GET_ADDR(ed->bEndpointAddress) != number ||
		    UE_GET_XFERTYPE(ed->bmAttributes) != UE_BULK)
			continue;
		if (UE_GET_DIR(ed->bEndpointAddress) == UE_DIR_IN)
			(*in)++;
		else
			(*out)++;
	}
}

void
uvisor_attach(device_t, device_t self, void *aux)
{
	struct uvisor_softc *sc = (struct uvisor_softc *)device_private(self);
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
	err = usbd_device2interface_handle(dev, 0, &sc->sc_iface);
	if (err != NORMAL_COMPLETION) {
		aprint_error("\n%s: failed to get interface, err=%s\n", device_xname(self),
		    usbd_errstr(err));
		sc->sc_dying = 1;
		return;
	}
	// The result is used without a null test because uvisor_match has already found the same ids
	// in the same table.
	sc->sc_flags = uvisor_lookup(uaa->vendor, uaa->product)->uv_flags;
	if (!(sc->sc_flags & (VISOR | PUCOM))) {
		aprint_error_dev(self, "init failed, device type is neither visor nor palm\n");
		sc->sc_dying = 1;
		return;
	}
	struct ucom_attach_args uca = {};
	uca.ibufsize = uca.ibufsizepad = UVISORIBUFSIZE;
	uca.obufsize = UVISOROBUFSIZE;
	uca.opkthdrlen = 0;
	uca.device = dev;
	uca.iface = sc->sc_iface;
	uca.methods = &uvisor_methods;
	uca.arg = sc;

	// Both start zeroed because the Palm reply may be short: whatever the device does not send
	// then reads as zero instead of stack contents.
	struct uvisor_connection_info coninfo = {};
	struct uvisor_palm_connection_info palmconinfo = {};
	err = uvisor_init(sc, &coninfo, &palmconinfo);
	if (err != NORMAL_COMPLETION) {
		aprint_error_dev(self, "init failed, %s\n", usbd_errstr(err));
		sc->sc_dying = 1;
		return;
	}
	usbd_add_drv_event(USB_EVENT_DRIVER_ATTACH, dev, self);

	if (sc->sc_flags & VISOR) {
		// The count comes from the device and can be as high as 65535, while the reply and
		// sc_subdevs hold 8 entries; the clamp keeps the loop inside both.
		sc->sc_numcon = UGETW(coninfo.num_ports);
		if (sc->sc_numcon > UVISOR_MAX_CONN)
			sc->sc_numcon = UVISOR_MAX_CONN;
		for (int i = 0; i < sc->sc_numcon; i++) {
			const int port = coninfo.connections[i].port;
			uca.port = port;
			uca.bulkin = port | UE_DIR_IN;
			uca.bulkout = port;
			uca.info = uvisor_function(coninfo.connections[i].port_function_id);
			int hasin, hasout;
			uvisor_count_endpoints(sc->sc_iface, port, &hasin, &hasout);
			// Exactly one bulk endpoint each way is required, because the number alone must
			// identify the pair. A refused port leaves its slot null and the loop goes on to the
			// next.
			if (hasin == 1 && hasout == 1)
				sc->sc_subdevs[i] = ucom_attach_port(self, &uca);
			else
				aprint_error_dev(self, "no proper endpoints for port %d (%d,%d)\n",
				    port, hasin, hasout);
		}
	} else {
		sc->sc_numcon = palmconinfo.num_ports;
		if (sc->sc_numcon > UVISOR_MAX_CONN)
			sc->sc_numcon = UVISOR_MAX_CONN;
		for (int i = 0; i < sc->sc_numcon; i++) {
			const uint8_t port = palmconinfo.connections[i].port;
			const uint8_t ep = palmconinfo.connections[i].end_point_info;
			// Here the child's port number is the place in the reply, whereas the Visor branch
			// uses the endpoint number.
			uca.port = i;
			uca.info = "sync";
			if (palmconinfo.endpoint_numbers_different) {
				// The high nibble is the in endpoint and the low nibble the out: 0x34 gives bulkin
				// 0x83 and bulkout 4.
				uca.bulkin = (ep >> 4) | UE_DIR_IN;
				uca.bulkout = ep & 0x0f;
			} else {
				uca.bulkin = port | UE_DIR_IN;
				uca.bulkout = port;
			}
			sc->sc_subdevs[i] = ucom_attach_port(self, &uca);
		}
	}
}

int
uvisor_activate(device_t self, enum devact_t act)
{
	struct uvisor_softc *sc = (struct uvisor_softc *)device_private(self);
	if (act != DVACT_DEACTIVATE)
		return EOPNOTSUPP;
	sc->sc_dying = 1;
	return 0;
}

// Runs when a child goes away, so that no stale handle is left in sc_subdevs for uvisor_detach to
// use.
void
uvisor_childdet(device_t self, device_t child)
{
	struct uvisor_softc *sc = (struct uvisor_softc *)device_private(self);
	for (int i = 0; i < sc->sc_numcon; i++)
		ucom_forget_port(&sc->sc_subdevs[i], child);
}

int
uvisor_detach(device_t self, int flags)
{
	struct uvisor_softc *sc = (struct uvisor_softc *)device_private(self);
	sc->sc_dying = 1;
	int rv = 0;
	// One child failing to detach does not stop the others; the results are ORed, so rv is nonzero
	// if any failed.
	for (int i = 0; i < sc->sc_numcon; i++)
		if (sc->sc_subdevs[i] != nullptr)
			rv |= config_detach(sc->sc_subdevs[i], flags);
	if (sc->sc_udev != nullptr)
		usbd_add_drv_event(USB_EVENT_DRIVER_DETACH, sc->sc_udev, self);
	return rv;
}

} // namespace

struct cfattach uvisor_ca = {
	"uvisor", {nullptr, nullptr}, sizeof(struct uvisor_softc), DEV_PRIV_SEPARATE,
	uvisor_match, uvisor_attach, uvisor_detach, uvisor_activate, nullptr, uvisor_childdet,
};
