// The HID report multiplexer: reads an interface's report descriptor,
// attaches a child per report id that has fields, owns the interrupt
// pipes while any child is open and hands each report, its id byte
// removed, to the child of that id.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/kmem.h"
#include "sys/errno.h"
#include "sys/pmf.h"
#include "sys/proc.h"
#include "lib/libkern/libkern.h"
#include "machine/intr.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usbdi_util.h"
#include "dev/usb/usb_event.h"
#include "dev/usb/hid.h"
#include "dev/usb/uhidev.h"

namespace {

constexpr uint8_t UICLASS_HID = 3, UR_SET_IDLE = 0x0a, UR_GET_REPORT = 0x01,
	UR_SET_REPORT = 0x09, UDESC_REPORT = 0x22;
constexpr uint32_t UQ_NOT_HID = 0x4000;	// the quirk table's "not a HID device"

usb_status
uhidev_request(struct usb_device *dev, uint8_t type, uint8_t req, uint16_t value,
    uint16_t index, void *data, int len)
{
	struct usb_device_request r;
	r.bmRequestType = type;
	r.bRequest = req;
	USETW(r.wValue, value);
	USETW(r.wIndex, index);
	USETW(r.wLength, (uint16_t)len);
	return usbd_do_request(dev, &r, data);
}

uint16_t
ifaceno(struct uhidev_softc *sc)
{
	return usbd_get_interface_descriptor(sc->sc_iface)->bInterfaceNumber;
}

// The HID descriptor that follows the interface descriptor gives the
// report descriptor's length.
int
report_desc_len(struct usb_interface *iface)
{
	struct usb_config_descriptor *cd = usbd_get_config_descriptor(iface->device);
	struct usb_interface_descriptor *id = iface->desc;
	if (cd == nullptr || id == nullptr)
		return -1;
	const uint8_t *p = (const uint8_t *)id, *end = (const uint8_t *)cd + UGETW(cd->wTotalLength);
	for (p += id->bLength; p + 2 <= end && p[0] >= 2; p += p[0]) {
		if (p[1] == UDESC_INTERFACE)
			break;
		if (p[1] == 0x21 && p[0] >= 9 && p + 9 <= end && p[6] == UDESC_REPORT)
			return p[7] | p[8] << 8;
	}
	return -1;
}

int
uhidev_match(device_t, cfdata_t, void *aux)
{
	struct usb_interface_attach_args *uaa = (struct usb_interface_attach_args *)aux;
	if (uaa->class_ == 0xff && uaa->subclass == 93 && uaa->protocol == 1)
		return 5;
	if (uaa->class_ != UICLASS_HID)
		return UMATCH_NONE;
	if (uaa->device->quirks != nullptr && (*uaa->device->quirks & UQ_NOT_HID))
		return UMATCH_NONE;
	return 2;
}

void
uhidev_intr(struct usb_xfer *xfer, void *addr, usb_status status)
{
	struct uhidev_softc *sc = (struct uhidev_softc *)addr;
	if (status == CANCELLED)
		return;
	if (status != NORMAL_COMPLETION) {
		usbd_clear_endpoint_stall_async(sc->sc_ipipe);
		return;
	}
	uint32_t cc;
	usbd_get_xfer_status(xfer, nullptr, nullptr, &cc, nullptr);
	uint8_t *p = sc->sc_ibuf;
	int rep = 0;
	if (sc->sc_nrepid != 1) {
		if (cc == 0)
			return;
		rep = *p++;
		cc--;
		if (rep >= sc->sc_nrepid) {
			printf("uhidev_intr: bad repid %d\n", rep);
			return;
		}
	}
	device_t cdev = sc->sc_subdevs[rep];
	if (cdev == nullptr)
		return;
	struct uhidev_child *scd = (struct uhidev_child *)device_private(cdev);
	if (!(scd->sc_state & UHIDEV_OPEN) || cc == 0)
		return;
	if (!(scd->sc_rndsource.flags & RND_FLAG_NO_COLLECT))
		rnd_add_uint32(&scd->sc_rndsource, (uint32_t)(uintptr_t)sc->sc_ibuf);
	scd->sc_intr(scd, p, cc);
}

void
uhidev_attach(device_t parent, device_t self, void *aux)
{
	struct uhidev_softc *sc = (struct uhidev_softc *)device_private(self);
	struct usb_interface_attach_args *uaa = (struct usb_interface_attach_args *)aux;
	(void)parent;
	sc->sc_dev = self;
	sc->sc_udev = uaa->device;
	sc->sc_iface = uaa->interface;
	sc->sc_iep_addr = sc->sc_oep_addr = -1;
	aprint_naive("\n");
	aprint_normal("\n");
	char *devinfo = usbd_devinfo_alloc(uaa->device, 0);
	struct usb_interface_descriptor *id = usbd_get_interface_descriptor(sc->sc_iface);
	aprint_normal_dev(self, "%s, iclass %d/%d\n", devinfo, id->bInterfaceClass,
	    id->bInterfaceSubClass);
	usbd_devinfo_free(devinfo);
	if (!pmf_device_register(self, nullptr, nullptr))
		aprint_error_dev(self, "couldn't establish power handler\n");
	(void)uhidev_request(sc->sc_udev, UT_WRITE_CLASS_INTERFACE, UR_SET_IDLE, 0, id->bInterfaceNumber,
	    nullptr, 0);
	for (int i = 0; i < id->bNumEndpoints; i++) {
		struct usb_endpoint_descriptor *ed =
		    usbd_interface2endpoint_descriptor(sc->sc_iface, (uint8_t)i);
		if (ed == nullptr) {
			aprint_error_dev(self, "could not read endpoint descriptor\n");
			sc->sc_dying = 1;
			return;
		}
		const uint8_t a = ed->bEndpointAddress;
		if ((ed->bmAttributes & UE_XFERTYPE) == UE_INTERRUPT && UE_GET_DIR(a) == UE_DIR_IN) {
			sc->sc_iep_addr = a;
			sc->sc_isize = UGETW(ed->wMaxPacketSize);
		} else if ((ed->bmAttributes & UE_XFERTYPE) == UE_INTERRUPT) {
			sc->sc_oep_addr = a;
		} else {
			aprint_verbose_dev(self, "endpoint %d: ignored\n", i);
		}
	}
	if (sc->sc_iep_addr == -1) {
		aprint_error_dev(self, "no input interrupt endpoint\n");
		sc->sc_dying = 1;
		return;
	}
	const int len = report_desc_len(sc->sc_iface);
	void *desc = len > 0 ? kmem_alloc((size_t)len, KM_SLEEP) : nullptr;
	if (desc == nullptr || uhidev_request(sc->sc_udev, UT_READ_INTERFACE, UR_GET_DESCRIPTOR,
	    UDESC_REPORT << 8, id->bInterfaceNumber, desc, len) != NORMAL_COMPLETION) {
		if (desc != nullptr)
			kmem_free(desc, (size_t)len);
		aprint_error_dev(self, "no report descriptor\n");
		sc->sc_dying = 1;
		return;
	}
	uint8_t *d = (uint8_t *)desc;
	// A touch panel that reports only after this feature report.
	if (uaa->vendor == 0x0507 && uaa->product == 0x0011) {
		uint8_t on = 1;
		(void)uhidev_request(sc->sc_udev, UT_WRITE_CLASS_INTERFACE, UR_SET_REPORT,
		    UHID_FEATURE_REPORT << 8, id->bInterfaceNumber, &on, 1);
	}
	// A receiver whose descriptor names an impossible usage range.
	if (uaa->vendor == 0x046d && uaa->product == 0xc517 && len == 177 && d[86] == 0x19 &&
	    d[87] == 0x01 && d[88] == 0x2a && d[89] == 0x8c)
		d[87] = 0;
	// A game controller that sends no reports until feature report 0xf2
	// was read.
	if (uaa->vendor == 0x054c && uaa->product == 0x0268) {
		struct usb_device_request r;
		r.bmRequestType = UT_READ_CLASS_INTERFACE;
		r.bRequest = UR_GET_REPORT;
		USETW(r.wValue, UHID_FEATURE_REPORT << 8 | 0xf2);
		USETW(r.wIndex, 0);
		USETW(r.wLength, 17);
		uint8_t buf[17];
		(void)usbd_do_request_flags(sc->sc_udev, &r, buf, XFER_SHORT_OK, nullptr,
		    USBD_DEFAULT_TIMEOUT);
	}
	sc->sc_repdesc = desc;
	sc->sc_repdesc_size = len;

	int maxid = -1;
	struct hid_item_rec h;
	struct hid_parser_state *hs = hid_start_parse(desc, len, HID_KIND_NONE);
	while (hid_get_item(hs, &h))
		if ((int)h.report_id > maxid)
			maxid = (int)h.report_id;
	hid_end_parse(hs);
	if (maxid < 0)
		return;
	// A report id is one byte on the wire.
	if (maxid > 255)
		maxid = 255;
	if (maxid > 0)
		aprint_normal_dev(self, "%d report ids\n", maxid);
	const int nrepid = maxid + 1;
	sc->sc_subdevs = (device_t *)kmem_zalloc(sizeof(device_t) * (size_t)nrepid, KM_SLEEP);
	sc->sc_nrepid = nrepid;
	usbd_add_drv_event(USB_EVENT_DRIVER_ATTACH, sc->sc_udev, self);
	for (int rep = 0; rep < nrepid; rep++) {
		const int isz = hid_report_size(desc, len, HID_KIND_INPUT, (uint8_t)rep);
		if (isz == 0 && hid_report_size(desc, len, HID_KIND_OUTPUT, (uint8_t)rep) == 0 &&
		    hid_report_size(desc, len, HID_KIND_FEATURE, (uint8_t)rep) == 0)
			continue;
		struct uhidev_child_args uha = {uaa, sc, rep};
		int locs[1] = {rep};
		device_t dev = config_found_sm_loc(self, "uhidbus", locs, &uha, uhidevprint, nullptr);
		sc->sc_subdevs[rep] = dev;
		if (dev != nullptr) {
			struct uhidev_child *csc = (struct uhidev_child *)device_private(dev);
			csc->sc_isize = isz;
			rnd_attach_source(&csc->sc_rndsource, device_xname(dev), RND_TYPE_TTY, 0);
		}
	}
}

int
uhidev_activate(device_t self, enum devact_t act)
{
	struct uhidev_softc *sc = (struct uhidev_softc *)device_private(self);
	if (act != DVACT_DEACTIVATE)
		return EOPNOTSUPP;
	sc->sc_dying = 1;
	return 0;
}

void
uhidev_childdet(device_t self, device_t child)
{
	struct uhidev_softc *sc = (struct uhidev_softc *)device_private(self);
	for (int i = 0; i < sc->sc_nrepid; i++)
		if (sc->sc_subdevs[i] == child) {
			sc->sc_subdevs[i] = nullptr;
			return;
		}
}

int
uhidev_detach(device_t self, int flags)
{
	struct uhidev_softc *sc = (struct uhidev_softc *)device_private(self);
	sc->sc_dying = 1;
	if (sc->sc_ipipe != nullptr)
		usbd_abort_pipe(sc->sc_ipipe);
	int rv = 0;
	for (int i = 0; i < sc->sc_nrepid; i++) {
		if (sc->sc_subdevs[i] == nullptr)
			continue;
		rnd_detach_source(&((struct uhidev_child *)device_private(sc->sc_subdevs[i]))->
		    sc_rndsource);
		rv |= config_detach(sc->sc_subdevs[i], flags);
	}
	if (sc->sc_repdesc != nullptr)
		kmem_free(sc->sc_repdesc, (size_t)sc->sc_repdesc_size);
	sc->sc_repdesc = nullptr;
	if (sc->sc_subdevs != nullptr)
		kmem_free(sc->sc_subdevs, sizeof(device_t) * (size_t)sc->sc_nrepid);
	sc->sc_subdevs = nullptr;
	sc->sc_nrepid = 0;
	if (sc->sc_udev != nullptr)
		usbd_add_drv_event(USB_EVENT_DRIVER_DETACH, sc->sc_udev, self);
	pmf_device_deregister(self);
	return rv;
}

} // namespace

int
uhidevprint(void *aux, const char *pnp)
{
	struct uhidev_child_args *uha = (struct uhidev_child_args *)aux;
	if (pnp != nullptr)
		printf("uhid at %s", pnp);
	if (uha->reportid != 0)
		printf(" reportid %d", uha->reportid);
	return 1;
}

int
uhidev_open(struct uhidev_child *scd)
{
	struct uhidev_softc *sc = scd->sc_parent;
	if (scd->sc_state & UHIDEV_OPEN)
		return EBUSY;
	scd->sc_state |= UHIDEV_OPEN;
	if (sc->sc_refcnt++)
		return 0;
	if (sc->sc_isize == 0)
		return 0;
	sc->sc_ibuf = (uint8_t *)kmem_alloc((size_t)sc->sc_isize, KM_SLEEP);
	int error = 0;
	if (usbd_open_pipe_intr(sc->sc_iface, (uint8_t)sc->sc_iep_addr, XFER_SHORT_OK, &sc->sc_ipipe,
	    sc, sc->sc_ibuf, (uint32_t)sc->sc_isize, uhidev_intr, USB_INTERVAL_DEFAULT) !=
	    NORMAL_COMPLETION) {
		sc->sc_ipipe = nullptr;
		error = EIO;
	} else if (sc->sc_oep_addr != -1) {
		if (usbd_open_pipe(sc->sc_iface, (uint8_t)sc->sc_oep_addr, 0, &sc->sc_opipe) !=
		    NORMAL_COMPLETION) {
			sc->sc_opipe = nullptr;
			error = EIO;
		} else if ((sc->sc_oxfer = usbd_alloc_xfer(sc->sc_udev)) == nullptr) {
			error = ENOMEM;
		}
	}
	if (error == 0)
		return 0;
	if (sc->sc_opipe != nullptr) {
		usbd_close_pipe(sc->sc_opipe);
		sc->sc_opipe = nullptr;
	}
	if (sc->sc_ipipe != nullptr) {
		usbd_abort_pipe(sc->sc_ipipe);
		usbd_close_pipe(sc->sc_ipipe);
		sc->sc_ipipe = nullptr;
	}
	kmem_free(sc->sc_ibuf, (size_t)sc->sc_isize);
	sc->sc_ibuf = nullptr;
	scd->sc_state &= ~UHIDEV_OPEN;
	sc->sc_refcnt = 0;
	return error;
}

void
uhidev_close(struct uhidev_child *scd)
{
	struct uhidev_softc *sc = scd->sc_parent;
	if (!(scd->sc_state & UHIDEV_OPEN))
		return;
	scd->sc_state &= ~UHIDEV_OPEN;
	if (--sc->sc_refcnt)
		return;
	if (sc->sc_oxfer != nullptr) {
		usbd_free_xfer(sc->sc_oxfer);
		sc->sc_oxfer = nullptr;
	}
	if (sc->sc_opipe != nullptr) {
		usbd_abort_pipe(sc->sc_opipe);
		usbd_close_pipe(sc->sc_opipe);
		sc->sc_opipe = nullptr;
	}
	if (sc->sc_ipipe != nullptr) {
		usbd_abort_pipe(sc->sc_ipipe);
		usbd_close_pipe(sc->sc_ipipe);
		sc->sc_ipipe = nullptr;
	}
	if (sc->sc_ibuf != nullptr) {
		kmem_free(sc->sc_ibuf, (size_t)sc->sc_isize);
		sc->sc_ibuf = nullptr;
	}
}

void
uhidev_get_report_desc(struct uhidev_softc *sc, void **desc, int *size)
{
	*desc = sc->sc_repdesc;
	*size = sc->sc_repdesc_size;
}

usb_status
uhidev_set_report(struct uhidev_child *scd, int type, void *data, int len)
{
	struct uhidev_softc *sc = scd->sc_parent;
	const uint16_t value = (uint16_t)(type << 8 | scd->sc_report_id);
	if (scd->sc_report_id == 0)
		return uhidev_request(sc->sc_udev, UT_WRITE_CLASS_INTERFACE, UR_SET_REPORT, value,
		    ifaceno(sc), data, len);
	uint8_t *buf = (uint8_t *)kmem_alloc((size_t)len + 1, KM_SLEEP);
	buf[0] = scd->sc_report_id;
	memcpy(buf + 1, data, (size_t)len);
	usb_status err = uhidev_request(sc->sc_udev, UT_WRITE_CLASS_INTERFACE, UR_SET_REPORT, value,
	    ifaceno(sc), buf, len + 1);
	kmem_free(buf, (size_t)len + 1);
	return err;
}

void
uhidev_set_report_async(struct uhidev_child *scd, int type, void *data, int len)
{
	// Synchronous here: the callers send one byte and need no answer.
	(void)uhidev_set_report(scd, type, data, len);
}

usb_status
uhidev_get_report(struct uhidev_child *scd, int type, void *data, int len)
{
	struct uhidev_softc *sc = scd->sc_parent;
	struct usb_device_request r;
	r.bmRequestType = UT_READ_CLASS_INTERFACE;
	r.bRequest = UR_GET_REPORT;
	USETW(r.wValue, (uint16_t)(type << 8 | scd->sc_report_id));
	USETW(r.wIndex, ifaceno(sc));
	USETW(r.wLength, (uint16_t)len);
	return usbd_do_request(sc->sc_udev, &r, data);
}

usb_status
uhidev_write(struct uhidev_softc *sc, void *data, int len)
{
	if (sc->sc_opipe == nullptr)
		return INVAL;
	uint32_t n = (uint32_t)len;
	return usbd_intr_transfer(sc->sc_oxfer, sc->sc_opipe, 0, USBD_NO_TIMEOUT, data, &n,
	    "uhidevwi");
}

struct cfattach uhidev_ca = {
	"uhidev", {nullptr, nullptr}, sizeof(struct uhidev_softc), DEV_PRIV_SEPARATE,
	uhidev_match, uhidev_attach, uhidev_detach, uhidev_activate, nullptr, uhidev_childdet,
};
