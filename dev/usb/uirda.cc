// IrDA bridge-class dongles: frames on a bulk pair, each behind a header
// byte that carries speed and extra-flag changes, and the class descriptor
// telling which speeds the dongle has.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/device.h"
#include "sys/kmem.h"
#include "sys/uio.h"
#include "sys/poll.h"
#include "sys/event.h"
#include "sys/proc.h"
#include "lib/libkern/libkern.h"
#include "machine/intr.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usbdi_util.h"
#include "dev/usb/usb_event.h"
#include "dev/ir/ir.h"
#include "dev/usb/uirdavar.h"

namespace {

constexpr int UICLASS_APPL_SPEC = 0xfe, UISUBCLASS_IRDA = 2;
constexpr int UMATCH_IFACECLASS_IFACESUBCLASS = 5;
// The extra-flag rows the driver offers, whatever the descriptor says.
constexpr int UIRDA_EBOF_MASK = 0x01;

// Ties a speed or a count of extra flags to its bit in a mask of usable rows and to its half of
// the header byte. Speeds fill the low nibble and flags the high one, so two rows combine with an
// OR: 115200 with 48 flags is 0x06 | 0x10 = 0x16.
struct uirda_row {
	unsigned int value;
	int bit;
	uint8_t header;
};

constexpr uirda_row uirda_speeds[] = {
	{4000000, 0x100, 0x09}, {1152000, 0x080, 0x08}, {576000, 0x040, 0x07},
	{115200, 0x020, 0x06}, {57600, 0x010, 0x05}, {38400, 0x008, 0x04},
	{19200, 0x004, 0x03}, {9600, 0x002, 0x02}, {2400, 0x001, 0x01},
};

// Rows must ascend by value: uirda_find takes the first one that is large enough, which is the
// smallest such row only in this order.
constexpr uirda_row uirda_ebofs[] = {
	{0, 0x80, 0x80}, {1, 0x40, 0x70}, {2, 0x20, 0x60}, {3, 0x10, 0x50},
	{6, 0x08, 0x40}, {12, 0x04, 0x30}, {24, 0x02, 0x20}, {48, 0x01, 0x10},
};

const struct usb_dev_entry uirda_devs[] = {
	{0x09c4, 0x0011},	// ACTiSYS ACT-IR2000U FIR
	{0x08e9, 0x0100},	// Extended Systems XTNDAccess IrDA
	{0x050f, 0x0180},	// Kawatsu Semiconductor KC-180 IrDA
};

// The table is tried first, so a listed dongle gets the stronger vendor-and-product score even
// when its interface also has the class codes.
int
uirda_match(device_t, cfdata_t, void *aux)
{
	const struct usb_interface_attach_args *uiaa = (const struct usb_interface_attach_args *)aux;
	if (usb_match_device(uirda_devs, __arraycount(uirda_devs), sizeof(uirda_devs[0]),
	    uiaa->vendor, uiaa->product) != nullptr)
		return UMATCH_VENDOR_PRODUCT;
	if (uiaa->class_ == UICLASS_APPL_SPEC && uiaa->subclass == UISUBCLASS_IRDA &&
	    uiaa->protocol == 0)
		return UMATCH_IFACECLASS_IFACESUBCLASS;
	return UMATCH_NONE;
}

void uirda_rd_cb(struct usb_xfer *, void *, usb_status);

// Queues one read and returns; uirda_rd_cb reports its end. There is one transfer and one buffer,
// so uirda_open starts the first read and uirda_read the next, once it is done with the buffer.
void
uirda_start_read(struct uirda_softc *sc)
{
	if (sc->sc_dying)
		return;
	// The callback only records a failure. The stall is cleared here, in the thread of the caller,
	// before the endpoint is used again.
	if (sc->sc_rd_err) {
		sc->sc_rd_err = 0;
		(void)usbd_clear_endpoint_stall(sc->sc_rd_pipe);
	}
	// The length stays within the buffer that uirda_open allocates, because uirda_set_params
	// refuses a maxsize above UIRDA_MAX_FRAME. There is no timeout, as a frame may come at any
	// moment or not at all.
	usbd_setup_xfer(sc->sc_rd_xfer, sc->sc_rd_pipe, sc, sc->sc_rd_buf,
	    sc->sc_params.maxsize + sc->sc_hdszi, XFER_SHORT_OK | XFER_NO_COPY, USBD_NO_TIMEOUT,
	    uirda_rd_cb);
	const usb_status err = usbd_transfer(sc->sc_rd_xfer);
	if (err != IN_PROGRESS && err != NORMAL_COMPLETION)
		aprint_debug_dev(sc->sc_dev, "read start failed: %s\n", usbd_errstr(err));
}

void
uirda_rd_cb(struct usb_xfer *xfer, void *priv, usb_status status)
{
	struct uirda_softc *sc = (struct uirda_softc *)priv;
	// Close and detach abort the pipe, which ends the read this way; nothing is published and no
	// sleeper is woken.
	if (status == CANCELLED)
		return;
	uint32_t size;
	if (status != NORMAL_COMPLETION) {
		// A failure is passed on as a header without data: uirda_read wakes, finds 0 frame bytes
		// and starts another read, which clears the stall because of sc_rd_err.
		sc->sc_rd_err = 1;
		size = sc->sc_hdszi;	// an empty frame
	} else
		usbd_get_xfer_status(xfer, nullptr, nullptr, &size, nullptr);
	// A zero-length transfer is an empty frame too: left at 0, the count
	// would read as no transfer done, and no read would follow it.
	if (size == 0)
		size = sc->sc_hdszi;
	sc->sc_rd_count = size;
	wakeup(&sc->sc_rd_count);
	selnotify(&sc->sc_rd_sel, 0, 0);
}

// The header nibble for `value` among `rows` whose bit is in `mask`.
const uirda_row *
uirda_find(const uirda_row *rows, size_t n, int mask, unsigned int value, bool atleast)
{
	// With atleast set, 10 flags under mask 0x01 passes over the row for 12, whose bit 0x04 is not
	// in the mask, and ends at the row for 48.
	for (size_t i = 0; i < n; i++)
		if ((rows[i].bit & mask) != 0 &&
		    (atleast ? rows[i].value >= value : rows[i].value == value))
			return &rows[i];
	return nullptr;
}

void
filt_uirda_rdetach(struct knote *kn)
{
	struct uirda_softc *sc = (struct uirda_softc *)kn->kn_hook;
	// The read callback notifies this same list, so it is changed only with softnet blocked.
	const int s = splsoftnet();
	SLIST_REMOVE(&sc->sc_rd_sel.sel_klist, kn, knote, kn_selnext);
	splx(s);
}

int
filt_uirda_read(struct knote *kn, long)
{
	struct uirda_softc *sc = (struct uirda_softc *)kn->kn_hook;
	kn->kn_data = sc->sc_rd_count;
	return kn->kn_data > 0;
}

void
filt_uirda_wdetach(struct knote *kn)
{
	struct uirda_softc *sc = (struct uirda_softc *)kn->kn_hook;
	const int s = splsoftnet();
	SLIST_REMOVE(&sc->sc_wr_sel.sel_klist, kn, knote, kn_selnext);
	splx(s);
}

// Writing is reported as ready without a test, since uirda_send itself waits for the buffer and
// the transfer.
int
filt_uirda_write(struct knote *, long)
{
	return 1;
}

const struct filterops uirdaread_filtops = {1, nullptr, filt_uirda_rdetach, filt_uirda_read};
const struct filterops uirdawrite_filtops = {1, nullptr, filt_uirda_wdetach, filt_uirda_write};

int
uirda_write(void *h, struct uio *uio, int)
{
	// A zero header byte asks for no change of speed or flags; uirda_set_params sends those
	// changes in transfers of their own.
	static const uint8_t header[] = {0};
	return uirda_send((struct uirda_softc *)h, uio, header, sizeof(header), 0);
}

} // namespace

// Builds header, frame and padding in the shared write buffer and blocks until the transfer ends
// or times out. The three parts must fit UIRDA_WBUF_SIZE, at most 3 + 2048 + 1 = 2052 bytes, and
// keeping hdrlen and pad within that is up to the caller.
int
uirda_send(struct uirda_softc *sc, struct uio *uio, const uint8_t *hdr, uint32_t hdrlen,
    uint32_t pad)
{
	if (sc->sc_dying)
		return EIO;
	const uint32_t n = (uint32_t)uio->uio_resid;
	if (n > sc->sc_params.maxsize)
		return EINVAL;
	// Counts calls in progress. uirda_detach takes one off too: with one call inside, 1 becomes 0
	// and detach waits, then the decrement below reaches -1 and wakes it. With none inside, 0
	// becomes -1 and detach goes straight on.
	sc->sc_refcnt++;
	mutex_enter(&sc->sc_wr_buf_lk);
	memcpy(sc->sc_wr_buf, hdr, hdrlen);
	int error = uiomove(sc->sc_wr_buf + hdrlen, n, uio);
	if (error == 0) {
		memset(sc->sc_wr_buf + hdrlen + n, 0, pad);
		uint32_t len = hdrlen + n + pad;
		// The dongle finds the end of a frame by a short packet, so XFER_FORCE_SHORT adds an empty
		// one when the length is an exact multiple of the packet size, such as 128 bytes in
		// 64-byte packets.
		const usb_status err = usbd_bulk_transfer(sc->sc_wr_xfer, sc->sc_wr_pipe,
		    XFER_FORCE_SHORT | XFER_NO_COPY, UIRDA_WR_TIMEOUT, sc->sc_wr_buf, &len,
		    "uirdawr");
		if (err != NORMAL_COMPLETION)
			error = usbd_status_errno(err);
	}
	mutex_exit(&sc->sc_wr_buf_lk);
	if (--sc->sc_refcnt < 0)
		usb_detach_wakeup(sc->sc_dev);
	return error;
}

usb_status
uirda_class_desc(struct uirda_softc *sc)
{
	struct usb_device_request req;
	req.bmRequestType = UT_READ_CLASS_INTERFACE;
	req.bRequest = UR_GET_DESCRIPTOR;
	// The type goes in the high byte and the index in the low one, giving 0x2100.
	USETW2(req.wValue, UDESC_IRDA, 0);
	USETW(req.wIndex, 0);
	USETW(req.wLength, sizeof(sc->sc_irdadesc));
	return usbd_do_request(sc->sc_udev, &req, &sc->sc_irdadesc);
}

// A variant driver can set sc_hdszi, sc_loadfw and sc_irm before it calls this. The early returns
// leave sc_locks at 0 and no child, which tells uirda_detach that there is little to undo.
void
uirda_attach(device_t, device_t self, void *aux)
{
	struct uirda_softc *sc = (struct uirda_softc *)device_private(self);
	const struct usb_interface_attach_args *uiaa = (const struct usb_interface_attach_args *)aux;
	sc->sc_dev = self;
	sc->sc_udev = uiaa->device;
	sc->sc_iface = uiaa->interface;
	aprint_naive("\n");
	aprint_normal("\n");
	char *devinfo = usbd_devinfo_alloc(sc->sc_udev, 0);
	aprint_normal_dev(self, "%s\n", devinfo);
	usbd_devinfo_free(devinfo);
	if (sc->sc_hdszi == 0)
		sc->sc_hdszi = 1;

	const struct usb_interface_descriptor *id = usbd_get_interface_descriptor(sc->sc_iface);
	const int neps = id != nullptr ? id->bNumEndpoints : 0;
	// An address is one byte, so -1 can mean not found. If a direction has several bulk endpoints,
	// the last one is kept.
	sc->sc_rd_addr = sc->sc_wr_addr = -1;
	for (int i = 0; i < neps; i++) {
		const struct usb_endpoint_descriptor *ed =
		    usbd_interface2endpoint_descriptor(sc->sc_iface, (uint8_t)i);
		if (ed == nullptr) {
			aprint_error_dev(self, "couldn't get ep %d\n", i);
			return;
		}
		if (UE_GET_XFERTYPE(ed->bmAttributes) != UE_BULK)
			continue;
		if (UE_GET_DIR(ed->bEndpointAddress) == UE_DIR_IN)
			sc->sc_rd_addr = ed->bEndpointAddress;
		else
			sc->sc_wr_addr = ed->bEndpointAddress;
	}
	if (sc->sc_rd_addr == -1 || sc->sc_wr_addr == -1) {
		aprint_error_dev(self, "missing endpoint\n");
		return;
	}
	if (sc->sc_loadfw != nullptr && sc->sc_loadfw(sc) != 0)
		return;

	// Three sources are tried in turn: the class request, the ordinary descriptor request and the
	// descriptors the USB stack already holds. uirda_set_params takes its speeds from the result,
	// so the attach ends if all three fail.
	usb_status err = uirda_class_desc(sc);
	if (err != NORMAL_COMPLETION) {
		aprint_error_dev(self, "error %d reading class desc\n", err);
		err = usbd_get_desc(sc->sc_udev, UDESC_IRDA, 0, sizeof(sc->sc_irdadesc),
		    &sc->sc_irdadesc);
	}
	if (err != NORMAL_COMPLETION) {
		aprint_error_dev(self, "error %d reading desc\n", err);
		struct usbd_desc_iter iter;
		usb_desc_iter_init(sc->sc_udev, &iter);
		const struct usb_descriptor *d;
		while ((d = usb_desc_iter_next(&iter)) != nullptr && d->bDescriptorType != UDESC_IRDA)
			continue;
		// A short descriptor would leave the rest of ours from a stranger.
		if (d == nullptr || d->bLength < sizeof(sc->sc_irdadesc)) {
			aprint_error_dev(self, "Cannot get IrDA descriptor\n");
			return;
		}
		memcpy(&sc->sc_irdadesc, d, sizeof(sc->sc_irdadesc));
	}
	// The version is BCD with the low byte first: bytes 00 01 print as 1.00.
	aprint_normal_dev(self, "USB-IrDA protocol version %x.%02x\n",
	    sc->sc_irdadesc.bcdSpecRevision[1], sc->sc_irdadesc.bcdSpecRevision[0]);
	usbd_add_drv_event(USB_EVENT_DRIVER_ATTACH, sc->sc_udev, self);

	// The locks and select records must be ready before the child attaches, because its methods
	// use them.
	mutex_init(&sc->sc_wr_buf_lk, MUTEX_DEFAULT, IPL_NONE);
	mutex_init(&sc->sc_rd_buf_lk, MUTEX_DEFAULT, IPL_NONE);
	selinit(&sc->sc_rd_sel);
	selinit(&sc->sc_wr_sel);
	sc->sc_locks = 1;
	struct ir_attach_args ia = {IR_TYPE_IRFRAME,
	    sc->sc_irm != nullptr ? sc->sc_irm : &uirda_methods, sc};
	sc->sc_child = config_found_ia(self, "irbus", &ia, ir_print);
}

// The order matters: sc_dying turns new calls away, aborting the pipes ends running transfers, and
// the child and locks go only after the last counted call has left.
int
uirda_detach(device_t self, int flags)
{
	struct uirda_softc *sc = (struct uirda_softc *)device_private(self);
	sc->sc_dying = 1;
	if (sc->sc_rd_pipe != nullptr) {
		usbd_abort_pipe(sc->sc_rd_pipe);
		usbd_close_pipe(sc->sc_rd_pipe);
		sc->sc_rd_pipe = nullptr;
	}
	if (sc->sc_wr_pipe != nullptr) {
		usbd_abort_pipe(sc->sc_wr_pipe);
		usbd_close_pipe(sc->sc_wr_pipe);
		sc->sc_wr_pipe = nullptr;
	}
	// The aborted read woke nobody, so a sleeping reader is woken here; it sees sc_dying and
	// returns EIO.
	wakeup(&sc->sc_rd_count);
	const int s = splsoftnet();
	if (--sc->sc_refcnt >= 0)
		usb_detach_wait(self);
	splx(s);
	if (sc->sc_child != nullptr) {
		const int error = config_detach(sc->sc_child, flags);
		if (error != 0)
			return error;
		sc->sc_child = nullptr;
	}
	// Set late in attach, just after the attach event is sent, so the detach event below goes out
	// only for a device that announced itself.
	if (!sc->sc_locks)
		return 0;
	usbd_add_drv_event(USB_EVENT_DRIVER_DETACH, sc->sc_udev, self);
	mutex_destroy(&sc->sc_wr_buf_lk);
	mutex_destroy(&sc->sc_rd_buf_lk);
	seldestroy(&sc->sc_rd_sel);
	seldestroy(&sc->sc_wr_sel);
	sc->sc_locks = 0;
	return 0;
}

int
uirda_activate(device_t self, devact_t act)
{
	struct uirda_softc *sc = (struct uirda_softc *)device_private(self);
	if (act != DVACT_DEACTIVATE)
		return EOPNOTSUPP;
	sc->sc_dying = 1;
	return 0;
}

void
uirda_childdet(device_t self, device_t child)
{
	// Forgetting a child that is already gone keeps uirda_detach from detaching it again.
	struct uirda_softc *sc = (struct uirda_softc *)device_private(self);
	if (sc->sc_child == child)
		sc->sc_child = nullptr;
}

int
uirda_open(void *h, int, int, struct lwp *)
{
	struct uirda_softc *sc = (struct uirda_softc *)h;
	if (usbd_open_pipe(sc->sc_iface, (uint8_t)sc->sc_rd_addr, 0, &sc->sc_rd_pipe) !=
	    NORMAL_COMPLETION) {
		// Close and detach treat a non-null pipe as open, so a failed open has to leave null
		// behind.
		sc->sc_rd_pipe = nullptr;
		return EIO;
	}
	if (usbd_open_pipe(sc->sc_iface, (uint8_t)sc->sc_wr_addr, 0, &sc->sc_wr_pipe) !=
	    NORMAL_COMPLETION) {
		sc->sc_wr_pipe = nullptr;
		usbd_close_pipe(sc->sc_rd_pipe);
		sc->sc_rd_pipe = nullptr;
		return EIO;
	}
	sc->sc_rd_xfer = usbd_alloc_xfer(sc->sc_udev);
	sc->sc_wr_xfer = usbd_alloc_xfer(sc->sc_udev);
	sc->sc_rd_buf = sc->sc_rd_xfer == nullptr ? nullptr :
	    (uint8_t *)usbd_alloc_buffer(sc->sc_rd_xfer, UIRDA_MAX_FRAME + sc->sc_hdszi);
	sc->sc_wr_buf = sc->sc_wr_xfer == nullptr ? nullptr :
	    (uint8_t *)usbd_alloc_buffer(sc->sc_wr_xfer, UIRDA_WBUF_SIZE);
	// uirda_close tests each pointer, so it can also undo an open that got only halfway.
	if (sc->sc_rd_buf == nullptr || sc->sc_wr_buf == nullptr) {
		(void)uirda_close(sc, 0, 0, nullptr);
		return ENOMEM;
	}
	sc->sc_rd_count = 0;
	sc->sc_rd_err = 0;
	// No row has speed 0 and no header equals -1, so the first real speed is sent to the dongle.
	// maxsize must be set before uirda_start_read, which sizes its request by it.
	sc->sc_params = {0, 0, UIRDA_MAX_FRAME};
	sc->sc_wr_hdr = -1;
	uirda_start_read(sc);
	return 0;
}

int
uirda_close(void *h, int, int, struct lwp *)
{
	struct uirda_softc *sc = (struct uirda_softc *)h;
	// Pipes go before transfers, so that nothing is queued when a transfer is freed. The buffers
	// belong to the transfers and go with them.
	if (sc->sc_rd_pipe != nullptr) {
		usbd_abort_pipe(sc->sc_rd_pipe);
		usbd_close_pipe(sc->sc_rd_pipe);
		sc->sc_rd_pipe = nullptr;
	}
	if (sc->sc_wr_pipe != nullptr) {
		usbd_abort_pipe(sc->sc_wr_pipe);
		usbd_close_pipe(sc->sc_wr_pipe);
		sc->sc_wr_pipe = nullptr;
	}
	if (sc->sc_rd_xfer != nullptr) {
		usbd_free_xfer(sc->sc_rd_xfer);
		sc->sc_rd_xfer = nullptr;
		sc->sc_rd_buf = nullptr;
	}
	if (sc->sc_wr_xfer != nullptr) {
		usbd_free_xfer(sc->sc_wr_xfer);
		sc->sc_wr_xfer = nullptr;
		sc->sc_wr_buf = nullptr;
	}
	return 0;
}

// Hands over one frame per call, without its header, and loops past empty frames, since a read of
// 0 bytes would look like end of file.
int
uirda_read(void *h, struct uio *uio, int)
{
	struct uirda_softc *sc = (struct uirda_softc *)h;
	if (sc->sc_dying)
		return EIO;
	sc->sc_refcnt++;
	int error = 0;
	for (;;) {
		// Blocking softnet before the test keeps a completion from falling between the test and
		// the sleep, where its wakeup would be lost.
		const int s = splsoftnet();
		while (error == 0 && sc->sc_rd_count == 0) {
			error = tsleep(&sc->sc_rd_count, PCATCH, "uirdrd", 0);
			if (sc->sc_dying)
				error = EIO;
		}
		splx(s);
		if (error != 0)
			break;
		mutex_enter(&sc->sc_rd_buf_lk);
		// A transfer shorter than the header is an empty frame.
		const uint32_t n = sc->sc_rd_count > sc->sc_hdszi ? sc->sc_rd_count - sc->sc_hdszi : 0;
		if (n > (uint32_t)uio->uio_resid)
			error = EINVAL;
		else
			error = uiomove(sc->sc_rd_buf + sc->sc_hdszi, n, uio);
		// The count must be cleared before the next read starts: cleared later, it could wipe out
		// the count of a frame that had just arrived.
		sc->sc_rd_count = 0;
		mutex_exit(&sc->sc_rd_buf_lk);
		uirda_start_read(sc);
		if (error != 0 || n != 0)
			break;
	}
	if (--sc->sc_refcnt < 0)
		usb_detach_wakeup(sc->sc_dev);
	return error;
}

int
uirda_poll(void *h, int events, struct lwp *l)
{
	struct uirda_softc *sc = (struct uirda_softc *)h;
	int revents = events & (POLLOUT | POLLWRNORM);
	const int s = splsoftnet();
	if ((events & (POLLIN | POLLRDNORM)) != 0) {
		if (sc->sc_rd_count != 0)
			revents |= events & (POLLIN | POLLRDNORM);
		else
			selrecord(l, &sc->sc_rd_sel);
	}
	splx(s);
	return revents;
}

int
uirda_kqfilter(void *h, struct knote *kn)
{
	struct uirda_softc *sc = (struct uirda_softc *)h;
	struct selinfo *sip;
	switch (kn->kn_filter) {
	case EVFILT_READ:
		sip = &sc->sc_rd_sel;
		kn->kn_fop = &uirdaread_filtops;
		break;
	case EVFILT_WRITE:
		sip = &sc->sc_wr_sel;
		kn->kn_fop = &uirdawrite_filtops;
		break;
	default:
		return EINVAL;
	}
	kn->kn_hook = sc;
	const int s = splsoftnet();
	SLIST_INSERT_HEAD(&sip->sel_klist, kn, kn_selnext);
	splx(s);
	return 0;
}

// Turns the changed parameters into one header byte and sends it without a frame. Going from 9600
// with no extra flags to 10 flags selects the row for 48 and gives 0x10 | 0x02 = 0x12.
int
uirda_set_params(void *h, struct irda_params *p)
{
	struct uirda_softc *sc = (struct uirda_softc *)h;
	if (sc->sc_dying)
		return EIO;
	int hdr = 0;
	if (p->ebofs != sc->sc_params.ebofs) {
		const uirda_row *r = uirda_find(uirda_ebofs, __arraycount(uirda_ebofs),
		    UIRDA_EBOF_MASK, p->ebofs, true);
		// A count above 48 matches no row; searching again for 0 takes the first usable row, so
		// the request is capped, not refused.
		if (r == nullptr)
			r = uirda_find(uirda_ebofs, __arraycount(uirda_ebofs), UIRDA_EBOF_MASK, 0,
			    true);
		if (r == nullptr)
			return EINVAL;
		hdr = r->header;
	}
	// New flags bring the speed row in as well, even at an unchanged speed, so that the byte
	// carries both. A speed missing from the descriptor gives EINVAL.
	if (hdr != 0 || p->speed != sc->sc_params.speed) {
		const uirda_row *r = uirda_find(uirda_speeds, __arraycount(uirda_speeds),
		    UGETW(sc->sc_irdadesc.wBaudRate), p->speed, false);
		if (r == nullptr)
			return EINVAL;
		hdr |= r->header;
	}
	if (p->maxsize != sc->sc_params.maxsize && p->maxsize > UIRDA_MAX_FRAME)
		return EINVAL;
	if (hdr != 0 && hdr != sc->sc_wr_hdr) {
		sc->sc_wr_hdr = hdr;
		// uirda_send builds its frames in this same buffer.
		mutex_enter(&sc->sc_wr_buf_lk);
		sc->sc_wr_buf[0] = (uint8_t)hdr;
		uint32_t n = 1;
		const usb_status err = usbd_bulk_transfer(sc->sc_wr_xfer, sc->sc_wr_pipe,
		    XFER_FORCE_SHORT | XFER_NO_COPY, UIRDA_WR_TIMEOUT, sc->sc_wr_buf, &n,
		    "uirdast");
		if (err != NORMAL_COMPLETION) {
			aprint_error_dev(sc->sc_dev, "set failed, err=%d\n", err);
			(void)usbd_clear_endpoint_stall(sc->sc_wr_pipe);
		}
		mutex_exit(&sc->sc_wr_buf_lk);
	}
	sc->sc_params = *p;
	return 0;
}

int
uirda_get_speeds(void *h, int *speeds)
{
	// The mask 0x1ff covers the bits 0x001 to 0x100 of the nine rows in uirda_speeds.
	struct uirda_softc *sc = (struct uirda_softc *)h;
	if (sc->sc_dying)
		return EIO;
	*speeds = UGETW(sc->sc_irdadesc.wBaudRate) & 0x1ff;
	return 0;
}

int
uirda_get_turnarounds(void *h, int *turnarounds)
{
	struct uirda_softc *sc = (struct uirda_softc *)h;
	if (sc->sc_dying)
		return EIO;
	*turnarounds = sc->sc_irdadesc.bmMinTurnaroundTime;
	return 0;
}

const struct irframe_methods uirda_methods = {
	uirda_open, uirda_close, uirda_read, uirda_write, uirda_poll, uirda_kqfilter,
	uirda_set_params, uirda_get_speeds, uirda_get_turnarounds,
};

struct cfattach uirda_ca = {
	"uirda", {nullptr, nullptr}, sizeof(struct uirda_softc), DEV_PRIV_SEPARATE, uirda_match,
	uirda_attach, uirda_detach, uirda_activate, nullptr, uirda_childdet,
};
