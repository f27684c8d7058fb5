// USB printers: print data in 4096-byte bulk transfers, the port status
// reported to the log as problems appear, and a bi-directional printer's
// back channel read by the program or drained.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/device.h"
#include "sys/conf.h"
#include "sys/callout.h"
#include "sys/fcntl.h"
#include "sys/uio.h"
#include "sys/poll.h"
#include "sys/event.h"
#include "sys/proc.h"
#include "sys/syslog.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "machine/intr.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usbdi_util.h"
#include "dev/usb/usb_event.h"
#include "dev/usb/ulptvar.h"

extern int hz;
extern struct cfdriver ulpt_cd;

int ulptusein = 1;

namespace {

constexpr int UMATCH_IFACECLASS_IFACESUBCLASS_IFACEPROTO = 5;
constexpr int UICLASS_PRINTER = 7, UISUBCLASS_PRINTER = 1;
constexpr int UIPROTO_PRINTER_UNI = 1, UIPROTO_PRINTER_BI = 2, UIPROTO_PRINTER_1284 = 3;
constexpr uint8_t UR_GET_PORT_STATUS = 1, UR_SOFT_RESET = 2;
constexpr uint8_t LPS_NERR = 0x08, LPS_SELECT = 0x10, LPS_NOPAPER = 0x20;
constexpr uint8_t LPS_INVERT = LPS_SELECT | LPS_NERR;
constexpr uint8_t LPS_MASK = LPS_SELECT | LPS_NERR | LPS_NOPAPER;
constexpr uint32_t ULPT_BSIZE = 4096;
constexpr int ULPT_STATE_CLOSED = 0, ULPT_STATE_OPEN = 1, ULPT_STATE_OPENING = 4;
constexpr uint32_t ULPT_NOPRIME = 0x40;
constexpr uint32_t ULPT_QUIRK_UNIDIR = 0x2000;
constexpr int ULPT_OPEN_WAIT_STEPS = 16 * 4;	// quarter seconds
constexpr uint32_t ULPT_READ_TIMO = 5000;	// milliseconds, non-blocking reads
constexpr u_long FIONBIO_CMD = 0x8004667e;

inline int
ulpt_unit(dev_t dev)
{
	return (int)(minor(dev) & 0x1f);
}

struct ulpt_softc *
ulpt_lookup(dev_t dev)
{
	return (struct ulpt_softc *)device_lookup_private(&ulpt_cd, ulpt_unit(dev));
}

void
ulpt_leave(struct ulpt_softc *sc)
{
	if (--sc->sc_refcnt < 0)
		usb_detach_wakeup(sc->sc_dev);
}

int
ulpt_match(device_t, cfdata_t, void *aux)
{
	const struct usb_interface_attach_args *uiaa = (const struct usb_interface_attach_args *)aux;
	if (uiaa->class_ == UICLASS_PRINTER && uiaa->subclass == UISUBCLASS_PRINTER &&
	    (uiaa->protocol == UIPROTO_PRINTER_UNI || uiaa->protocol == UIPROTO_PRINTER_BI ||
	    uiaa->protocol == UIPROTO_PRINTER_1284))
		return UMATCH_IFACECLASS_IFACESUBCLASS_IFACEPROTO;
	return UMATCH_NONE;
}

// The bi-directional alternate setting of this interface, or -1.
int
ulpt_bidir_alt(struct ulpt_softc *sc)
{
	struct usbd_desc_iter iter;
	usb_desc_iter_init(sc->sc_udev, &iter);
	const struct usb_descriptor *d;
	while ((d = usb_desc_iter_next(&iter)) != nullptr) {
		if (d->bDescriptorType != UDESC_INTERFACE || d->bLength < 9)
			continue;
		const struct usb_interface_descriptor *id = (const struct usb_interface_descriptor *)d;
		if (id->bInterfaceNumber == sc->sc_ifaceno &&
		    id->bInterfaceClass == UICLASS_PRINTER &&
		    id->bInterfaceSubClass == UISUBCLASS_PRINTER &&
		    id->bInterfaceProtocol == UIPROTO_PRINTER_BI)
			return id->bAlternateSetting;
	}
	return -1;
}

void
ulpt_attach(device_t, device_t self, void *aux)
{
	struct ulpt_softc *sc = (struct ulpt_softc *)device_private(self);
	const struct usb_interface_attach_args *uiaa = (const struct usb_interface_attach_args *)aux;
	sc->sc_dev = self;
	sc->sc_udev = uiaa->device;
	sc->sc_iface = uiaa->interface;
	struct usb_interface_descriptor *id = usbd_get_interface_descriptor(sc->sc_iface);
	sc->sc_ifaceno = id->bInterfaceNumber;
	aprint_naive("\n");
	char *devinfo = usbd_devinfo_alloc(sc->sc_udev, 0);
	aprint_normal(": %s, iclass %d/%d\n", devinfo, id->bInterfaceClass,
	    id->bInterfaceSubClass);
	usbd_devinfo_free(devinfo);
	const int alt = ulpt_bidir_alt(sc);
	if (alt >= 0 && alt != id->bAlternateSetting &&
	    usbd_set_interface(sc->sc_iface, alt) != NORMAL_COMPLETION) {
		aprint_error_dev(self, "setting alternate interface failed\n");
		sc->sc_dying = 1;
		return;
	}
	id = usbd_get_interface_descriptor(sc->sc_iface);
	sc->sc_in = sc->sc_out = -1;
	for (int i = 0; i < id->bNumEndpoints; i++) {
		const struct usb_endpoint_descriptor *ed =
		    usbd_interface2endpoint_descriptor(sc->sc_iface, (uint8_t)i);
		if (ed == nullptr) {
			aprint_error_dev(self, "couldn't get ep %d\n", i);
			return;
		}
		if (UE_GET_XFERTYPE(ed->bmAttributes) != UE_BULK)
			continue;
		if (UE_GET_DIR(ed->bEndpointAddress) == UE_DIR_IN)
			sc->sc_in = ed->bEndpointAddress;
		else
			sc->sc_out = ed->bEndpointAddress;
	}
	if (sc->sc_out == -1) {
		aprint_error_dev(self, "could not find bulk out endpoint\n");
		sc->sc_dying = 1;
		return;
	}
	if ((*usbd_get_quirks(sc->sc_udev) & ULPT_QUIRK_UNIDIR) != 0)
		sc->sc_in = -1;
	aprint_normal_dev(self, "using %s-directional mode\n", sc->sc_in >= 0 ? "bi" : "uni");
	callout_init(&sc->sc_read_callout, 0);
	sc->sc_callout_init = 1;
	usbd_add_drv_event(USB_EVENT_DRIVER_ATTACH, sc->sc_udev, self);
}

int
ulpt_activate(device_t self, devact_t act)
{
	struct ulpt_softc *sc = (struct ulpt_softc *)device_private(self);
	if (act != DVACT_DEACTIVATE)
		return EOPNOTSUPP;
	sc->sc_dying = 1;
	return 0;
}

int
ulpt_detach(device_t self, int)
{
	struct ulpt_softc *sc = (struct ulpt_softc *)device_private(self);
	sc->sc_dying = 1;
	if (sc->sc_out_pipe != nullptr)
		usbd_abort_pipe(sc->sc_out_pipe);
	if (sc->sc_in_pipe != nullptr)
		usbd_abort_pipe(sc->sc_in_pipe);
	const int s = splsoftnet();
	if (--sc->sc_refcnt >= 0)
		usb_detach_wait(self);
	splx(s);
	const int maj = cdevsw_lookup_major(&ulpt_cdevsw);
	const int mn = device_unit(self);
	vdevgone(maj, mn, mn, VCHR);
	vdevgone(maj, mn | (int)ULPT_NOPRIME, mn | (int)ULPT_NOPRIME, VCHR);
	if (sc->sc_callout_init) {
		callout_halt(&sc->sc_read_callout, nullptr);
		callout_destroy(&sc->sc_read_callout);
		sc->sc_callout_init = 0;
	}
	if (sc->sc_udev != nullptr && sc->sc_out != -1)
		usbd_add_drv_event(USB_EVENT_DRIVER_DETACH, sc->sc_udev, self);
	return 0;
}

uint8_t
ulpt_status(struct ulpt_softc *sc)
{
	struct usb_device_request req;
	req.bmRequestType = UT_READ_CLASS_INTERFACE;
	req.bRequest = UR_GET_PORT_STATUS;
	USETW(req.wValue, 0);
	USETW(req.wIndex, sc->sc_ifaceno);
	USETW(req.wLength, 1);
	uint8_t status = 0;
	if (usbd_do_request(sc->sc_udev, &req, &status) != NORMAL_COMPLETION)
		return 0;
	return status;
}

void
ulpt_reset(struct ulpt_softc *sc)
{
	struct usb_device_request req;
	req.bmRequestType = UT_WRITE_CLASS_OTHER;
	req.bRequest = UR_SOFT_RESET;
	USETW(req.wValue, 0);
	USETW(req.wIndex, sc->sc_ifaceno);
	USETW(req.wLength, 0);
	// Some printers answer only the interface-addressed form.
	if (usbd_do_request(sc->sc_udev, &req, nullptr) != NORMAL_COMPLETION) {
		req.bmRequestType = UT_WRITE_CLASS_INTERFACE;
		(void)usbd_do_request(sc->sc_udev, &req, nullptr);
	}
}

// Logs each problem bit that was not set at the last report.
void
ulpt_statusmsg(uint8_t status, struct ulpt_softc *sc)
{
	status = (status ^ LPS_INVERT) & LPS_MASK;
	const uint8_t news = status & ~sc->sc_laststatus;
	sc->sc_laststatus = status;
	if (news & LPS_SELECT)
		log(LOG_NOTICE, "%s: offline\n", device_xname(sc->sc_dev));
	if (news & LPS_NOPAPER)
		log(LOG_NOTICE, "%s: out of paper\n", device_xname(sc->sc_dev));
	if (news & LPS_NERR)
		log(LOG_NOTICE, "%s: output error\n", device_xname(sc->sc_dev));
}

void ulpt_read_cb(struct usb_xfer *, void *, usb_status);

void
ulpt_tick(void *priv)
{
	struct ulpt_softc *sc = (struct ulpt_softc *)priv;
	sc->sc_has_callout = 0;
	if (sc->sc_dying || sc->sc_in_pipe == nullptr)
		return;
	usbd_setup_xfer(sc->sc_in_xfer, sc->sc_in_pipe, sc, sc->sc_in_buf, ULPT_BSIZE,
	    XFER_SHORT_OK | XFER_NO_COPY, 10, ulpt_read_cb);
	(void)usbd_transfer(sc->sc_in_xfer);
}

void
ulpt_read_cb(struct usb_xfer *, void *priv, usb_status status)
{
	struct ulpt_softc *sc = (struct ulpt_softc *)priv;
	if (status != NORMAL_COMPLETION && status != TIMEOUT)
		return;
	sc->sc_has_callout = 1;
	callout_reset(&sc->sc_read_callout, hz / 5, ulpt_tick, sc);
}

void
ulpt_free_pipes(struct ulpt_softc *sc)
{
	if (sc->sc_has_callout) {
		callout_stop(&sc->sc_read_callout);
		sc->sc_has_callout = 0;
	}
	if (sc->sc_out_pipe != nullptr) {
		usbd_abort_pipe(sc->sc_out_pipe);
		usbd_close_pipe(sc->sc_out_pipe);
		sc->sc_out_pipe = nullptr;
	}
	if (sc->sc_out_xfer != nullptr) {
		usbd_free_xfer(sc->sc_out_xfer);
		sc->sc_out_xfer = nullptr;
	}
	if (sc->sc_in_pipe != nullptr) {
		usbd_abort_pipe(sc->sc_in_pipe);
		usbd_close_pipe(sc->sc_in_pipe);
		sc->sc_in_pipe = nullptr;
	}
	if (sc->sc_in_xfer != nullptr) {
		usbd_free_xfer(sc->sc_in_xfer);
		sc->sc_in_xfer = nullptr;
	}
}

int
ulptopen(dev_t dev, int flag, int, struct lwp *)
{
	struct ulpt_softc *sc = ulpt_lookup(dev);
	if (sc == nullptr || sc->sc_iface == nullptr || sc->sc_dying)
		return ENXIO;
	if (sc->sc_state != ULPT_STATE_CLOSED)
		return EBUSY;
	sc->sc_state = ULPT_STATE_OPENING;
	sc->sc_flags = minor(dev) & 0xe0;
	sc->sc_refcnt++;
	int error = 0;
	if ((sc->sc_flags & ULPT_NOPRIME) == 0)
		ulpt_reset(sc);
	for (int spin = 0; (ulpt_status(sc) & LPS_SELECT) == 0; spin++) {
		if (spin >= ULPT_OPEN_WAIT_STEPS) {
			error = EBUSY;
			goto fail;
		}
		error = tsleep(sc, PCATCH, "ulptop", hz / 4);
		if (error == EWOULDBLOCK)
			error = 0;
		if (error != 0)
			goto fail;
		if (sc->sc_dying) {
			error = ENXIO;
			goto fail;
		}
	}
	if (usbd_open_pipe(sc->sc_iface, (uint8_t)sc->sc_out, 0, &sc->sc_out_pipe) !=
	    NORMAL_COMPLETION) {
		sc->sc_out_pipe = nullptr;
		error = EIO;
		goto fail;
	}
	sc->sc_out_xfer = usbd_alloc_xfer(sc->sc_udev);
	sc->sc_out_buf = sc->sc_out_xfer == nullptr ? nullptr :
	    (uint8_t *)usbd_alloc_buffer(sc->sc_out_xfer, ULPT_BSIZE);
	if (sc->sc_out_buf == nullptr) {
		error = ENOMEM;
		goto fail_pipes;
	}
	if (ulptusein && sc->sc_in != -1) {
		if (usbd_open_pipe(sc->sc_iface, (uint8_t)sc->sc_in, 0, &sc->sc_in_pipe) !=
		    NORMAL_COMPLETION) {
			sc->sc_in_pipe = nullptr;
			error = EIO;
			goto fail_pipes;
		}
		sc->sc_in_xfer = usbd_alloc_xfer(sc->sc_udev);
		sc->sc_in_buf = sc->sc_in_xfer == nullptr ? nullptr :
		    (uint8_t *)usbd_alloc_buffer(sc->sc_in_xfer, ULPT_BSIZE);
		if (sc->sc_in_buf == nullptr) {
			error = ENOMEM;
			goto fail_pipes;
		}
		if ((flag & FREAD) == 0) {
			sc->sc_has_callout = 1;
			callout_reset(&sc->sc_read_callout, hz / 5, ulpt_tick, sc);
		}
	}
	sc->sc_state = ULPT_STATE_OPEN;
	ulpt_leave(sc);
	return 0;
fail_pipes:
	ulpt_free_pipes(sc);
fail:
	sc->sc_state = ULPT_STATE_CLOSED;
	ulpt_leave(sc);
	return error;
}

int
ulptclose(dev_t dev, int, int, struct lwp *)
{
	struct ulpt_softc *sc = ulpt_lookup(dev);
	if (sc == nullptr || sc->sc_state != ULPT_STATE_OPEN)
		return 0;
	ulpt_free_pipes(sc);
	sc->sc_state = ULPT_STATE_CLOSED;
	return 0;
}

int
ulptwrite(dev_t dev, struct uio *uio, int)
{
	struct ulpt_softc *sc = ulpt_lookup(dev);
	if (sc == nullptr || sc->sc_dying || sc->sc_out_pipe == nullptr)
		return EIO;
	sc->sc_refcnt++;
	int error = 0;
	while (uio->uio_resid > 0) {
		ulpt_statusmsg(ulpt_status(sc), sc);
		uint32_t n = MIN(ULPT_BSIZE, (uint32_t)uio->uio_resid);
		error = uiomove(sc->sc_out_buf, n, uio);
		if (error != 0)
			break;
		if (usbd_bulk_transfer(sc->sc_out_xfer, sc->sc_out_pipe, XFER_NO_COPY,
		    USBD_NO_TIMEOUT, sc->sc_out_buf, &n, "ulptwr") != NORMAL_COMPLETION) {
			error = EIO;
			break;
		}
	}
	ulpt_leave(sc);
	return error;
}

int
ulptread(dev_t dev, struct uio *uio, int flag)
{
	struct ulpt_softc *sc = ulpt_lookup(dev);
	if (sc == nullptr || sc->sc_dying || sc->sc_in_pipe == nullptr)
		return EIO;
	sc->sc_refcnt++;
	const bool nonblock = (flag & IO_NDELAY) != 0;
	int error = 0;
	bool any = false;
	while (uio->uio_resid > 0) {
		const uint32_t want = MIN(ULPT_BSIZE, (uint32_t)uio->uio_resid);
		uint32_t n = want;
		usb_status err = usbd_bulk_transfer(sc->sc_in_xfer, sc->sc_in_pipe,
		    XFER_SHORT_OK | XFER_NO_COPY, nonblock ? ULPT_READ_TIMO : USBD_NO_TIMEOUT,
		    sc->sc_in_buf, &n, "ulptrd");
		if (err == TIMEOUT && !nonblock) {
			aprint_error("ulptread: timeout in blocking mode\n");
			error = EIO;
			break;
		}
		if (err == INTERRUPTED) {
			error = EINTR;
			break;
		}
		if (err != NORMAL_COMPLETION && err != SHORT_XFER && err != TIMEOUT) {
			error = EIO;
			break;
		}
		if (n == 0) {
			if (!any)
				error = EWOULDBLOCK;
			break;
		}
		error = uiomove(sc->sc_in_buf, n, uio);
		any = true;
		if (error != 0 || err != NORMAL_COMPLETION || n < want)
			break;
	}
	ulpt_leave(sc);
	return error;
}

int
ulptioctl(dev_t, u_long cmd, void *, int, struct lwp *)
{
	return cmd == FIONBIO_CMD ? 0 : ENODEV;
}

int
ulptpoll(dev_t, int events, struct lwp *)
{
	return events & (POLLIN | POLLRDNORM | POLLOUT | POLLWRNORM);
}

void
filt_ulpt_detach(struct knote *)
{
}

int
filt_ulpt_event(struct knote *, long)
{
	return 1;
}

const struct filterops ulpt_seltrue_filtops = {1, nullptr, filt_ulpt_detach, filt_ulpt_event};

int
ulptkqfilter(dev_t, struct knote *kn)
{
	kn->kn_fop = &ulpt_seltrue_filtops;
	return 0;
}

} // namespace

struct cfattach ulpt_ca = {
	"ulpt", {nullptr, nullptr}, sizeof(struct ulpt_softc), DEV_PRIV_SEPARATE, ulpt_match,
	ulpt_attach, ulpt_detach, ulpt_activate, nullptr, nullptr,
};

const struct cdevsw ulpt_cdevsw = {ulptopen, ulptclose, ulptread, ulptwrite, ulptioctl,
	nullptr, nullptr, ulptpoll, nullptr, ulptkqfilter, 0};
DEVSW_RECORD(ulpt, nullptr, &ulpt_cdevsw);
