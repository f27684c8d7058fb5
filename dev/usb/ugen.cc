// The generic USB device: raw access to a device no other driver took,
// one character node per endpoint number (minor: unit << 4 | endpoint).
// Endpoint 0 carries the descriptor, configuration and request ioctls;
// the others read and write their pipes, bulk ones optionally through a
// kernel ring that reads ahead or writes behind. Ring pointers and counts
// change only at splsoftnet, where the completion routines run.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/kmem.h"
#include "sys/proc.h"
#include "sys/device.h"
#include "sys/conf.h"
#include "sys/uio.h"
#include "sys/poll.h"
#include "sys/event.h"
#include "sys/select.h"
#include "sys/fcntl.h"
#include "sys/errno.h"
#include "sys/tty.h"
#include "sys/vnode.h"
#include "sys/pmf.h"
#include "sys/timevar.h"
#include "sys/copycount.h"
#include "machine/intr.h"
#include "lib/libkern/libkern.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usbdi_util.h"
#include "dev/usb/usb_event.h"
#include "dev/usb/ugen.h"

// Attach fills a table of endpoint records indexed by address and direction, and open, read,
// write, poll and kqueue find their endpoint in it from the minor number. Completion routines put
// interrupt and isochronous input into a queue or ring that readers drain, while bulk pipes
// transfer on the caller's thread unless an ioctl has switched a ring on. sc_refcnt counts the
// threads inside read, write and ioctl, and detach waits for them after setting sc_dying. A new
// configuration or alternate setting rebuilds the records.
extern struct cfdriver ugen_cd;
extern const struct cdevsw ugen_cdevsw;

// -1: a device's configuration flags decide; else true claims every device.
int ugen_override = -1;

namespace {

constexpr int USB_MAX_ENDPOINTS = 16;
constexpr int OUT = 0, IN = 1;
constexpr int UGEN_CHUNK = 1024;		// the unbuffered paths' piece
constexpr int UGEN_IBSIZE = 1020;		// interrupt input queue
constexpr int UGEN_NISOREQS = 4;
constexpr int UGEN_NISORFRMS = 8;
// A transfer of UGEN_NISORFRMS frames fills at most a quarter of this ring, so moving a pointer by
// one transfer passes the end no more than once.
constexpr int UGEN_NISOFRAMES = 32;		// ring of frames per endpoint
constexpr uint32_t UGEN_BULK_RA_WB_BUFSIZE = 16384;
constexpr uint32_t UGEN_BULK_RA_WB_BUFMAX = 1 << 20;

// UGEN_SLEEPING means a thread is in ugen_wait and needs a wakeup. UGEN_RA_WB_STOPPED means no
// ring transfer is queued, so the completion routine will not run again until a read or write
// starts the next one.
enum : int {
	UGEN_SLEEPING = 0x2, UGEN_SHORT_OK = 0x4, UGEN_READ_AHEAD = 0x8,
	UGEN_WRITE_BEHIND = 0x10, UGEN_RA_WB_STOPPED = 0x20,
};

struct ugen_softc;

// One isochronous transfer that is queued again from its own completion. sizes holds the requested
// frame lengths going out and the actual ones coming back, so it must be reset before each reuse.
struct isoreq {
	struct ugen_endpoint *sce;
	struct usb_xfer *xfer;
	void	*dmabuf;
	uint16_t sizes[UGEN_NISORFRMS];
};

// One direction of one endpoint. A null edesc means the current setting has no such endpoint, and
// a null pipeh that it is not open. In the rings fill is where data goes in and cur where it comes
// out, both between ibuf and limit. The bulk rings keep ra_wb_used because fill equals cur both
// when empty and when full; the isochronous ring has no count and must never become quite full.
struct ugen_endpoint {
	struct ugen_softc *sc;
	struct usb_endpoint_descriptor *edesc;
	struct usb_interface *iface;
	int	state;
	struct usb_pipe *pipeh;
	struct clist q;
	struct selinfo rsel;
	uint8_t	*ibuf;			// interrupt packet, or the ring
	uint8_t	*fill, *limit, *cur;
	uint32_t timeout;		// ms
	uint32_t ra_wb_bufsize;
	uint32_t ra_wb_reqsize;
	uint32_t ra_wb_used;
	// The piece size fixed when the ring was switched on, which is also the size of the DMA
	// buffer. ra_wb_reqsize may be changed later without affecting it.
	uint32_t ra_wb_xferlen;
	struct usb_xfer *ra_wb_xfer;
	struct isoreq isoreqs[UGEN_NISOREQS];
};

// State of one device. sc_buffer is the bounce buffer of the unbuffered bulk and interrupt
// transfers. sc_refcnt falls below zero only once detach has taken its own count and no thread is
// left inside.
struct ugen_softc {
	device_t sc_dev;
	struct usb_device *sc_udev;
	char	sc_is_open[USB_MAX_ENDPOINTS];
	struct ugen_endpoint sc_endpoints[USB_MAX_ENDPOINTS][2];
	int	sc_refcnt;
	uint8_t	sc_buffer[UGEN_CHUNK];
	uint8_t	sc_dying;
	uint8_t	sc_selinit;		// the select records were made
};

// Minor 0x23 is unit 2, endpoint 3.
inline int UGENUNIT(dev_t d) { return (int)((minor(d) >> 4) & 0xf); }
inline int UGENENDPOINT(dev_t d) { return (int)(minor(d) & 0xf); }

struct ugen_softc *
ugen_lookup(dev_t dev)
{
	return (struct ugen_softc *)device_lookup_private(&ugen_cd, UGENUNIT(dev));
}

// A timeout of a few ms must not round to 0 ticks, which means no timeout.
int
ugen_ticks(uint32_t ms)
{
	if (ms == 0)
		return 0;
	// Multiplying first keeps the milliseconds but could overflow a 32-bit long for large values,
	// so from 131072 ms on whole seconds are used: 200500 ms counts as 200 seconds.
	const long t = ms < 131072 ? (long)ms * hz / 1000 : (long)(ms / 1000) * hz;
	return t > 0 ? (int)t : 1;
}

int
ugen_errno(usb_status err)
{
	if (err == INTERRUPTED)
		return EINTR;
	if (err == TIMEOUT)
		return ETIMEDOUT;
	return EIO;
}

// Ends a stay counted by sc_refcnt. Detach subtracts one of its own, so the last thread to leave
// takes the count from 0 to -1 and wakes it; without a detach the count never gets that low.
void
ugen_leave(struct ugen_softc *sc)
{
	if (--sc->sc_refcnt < 0)
		usb_detach_wakeup(sc->sc_dev);
}

// Tells a sleeping reader or writer, and anyone in poll or kqueue, that the endpoint has changed.
// The completion routines call it after the ring or queue is up to date, because those woken look
// there at once.
void
ugen_notify(struct ugen_endpoint *sce)
{
	if (sce->state & UGEN_SLEEPING) {
		sce->state &= ~UGEN_SLEEPING;
		wakeup(sce);
	}
	selnotify(&sce->rsel, 0, 0);
}

// Sleep for data on an endpoint; 0, or the error that ends the transfer.
int
ugen_wait(struct ugen_softc *sc, struct ugen_endpoint *sce, const char *wmesg)
{
	// Callers test their condition and come here at splsoftnet, so a completion cannot slip in
	// between the test and the sleep. A wakeup promises nothing about data; the callers loop and
	// test again.
	sce->state |= UGEN_SLEEPING;
	int error = tsleep(sce, 22 | PCATCH, wmesg, ugen_ticks(sce->timeout));
	// Checked before the result of the sleep, so a detach is reported as EIO even when a signal or
	// timeout came too.
	if (sc->sc_dying)
		return EIO;
	if (error != 0)
		sce->state &= ~UGEN_SLEEPING;
	return error;
}

// Claims the device at the highest priority when the override or bit 0 of the configuration flags
// says so. Otherwise it takes only what is offered as generic, after the specific drivers have had
// their turn.
int
ugen_match(device_t, cfdata_t match, void *aux)
{
	struct usb_device_attach_args *uaa = (struct usb_device_attach_args *)aux;
	const int override = ugen_override != -1 ? ugen_override : (match->cf_flags & 1);
	if (override)
		return UMATCH_HIGHEST;
	return uaa->usegeneric ? UMATCH_GENERIC : UMATCH_NONE;
}

// The endpoint records of the interface's current setting, filled or
// cleared.
void
ugen_iface_records(struct ugen_softc *sc, struct usb_interface *iface, bool fill)
{
	// Walks the endpoints of the setting in force now. To drop the old records it must therefore
	// run before the setting changes, and to load new ones after it.
	const int nendpt = iface->desc->bNumEndpoints;
	for (int e = 0; e < nendpt; e++) {
		struct usb_endpoint_descriptor *ed =
		    usbd_interface2endpoint_descriptor(iface, (uint8_t)e);
		if (ed == nullptr)
			continue;
		const int a = ed->bEndpointAddress;
		// Address 0x82 lands in row 2, column IN. The two directions of one number are separate
		// endpoints and may differ in type.
		struct ugen_endpoint *sce = &sc->sc_endpoints[UE_GET_ADDR(a)][UE_GET_DIR(a) ? IN : OUT];
		sce->sc = fill ? sc : nullptr;
		sce->edesc = fill ? ed : nullptr;
		sce->iface = fill ? iface : nullptr;
	}
}

// Switches configuration and rebuilds the record table. The records point into descriptors of the
// old configuration, so the table is emptied completely before it is filled again.
usb_status
ugen_set_config(struct ugen_softc *sc, int configno)
{
	struct usb_device *dev = sc->sc_udev;
	// Starts at 1, since the ioctl that asks for the change comes in through endpoint 0. An open
	// pipe would be left with a record that no longer describes it.
	for (int ep = 1; ep < USB_MAX_ENDPOINTS; ep++)
		if (sc->sc_is_open[ep])
			return IN_USE;
	// Skips the request when the configuration is already active, as it is when called from
	// attach.
	if (dev->config_value != configno) {
		usb_status err = usbd_set_config_no(dev, configno, 1);
		if (err != NORMAL_COMPLETION)
			return err;
	}
	for (int ep = 0; ep < USB_MAX_ENDPOINTS; ep++)
		for (int dir = OUT; dir <= IN; dir++) {
			struct ugen_endpoint *sce = &sc->sc_endpoints[ep][dir];
			sce->sc = nullptr;
			sce->edesc = nullptr;
			sce->iface = nullptr;
		}
	// An unconfigured device has no interfaces; the empty table is then the right result.
	if (dev->config_desc == nullptr)
		return NORMAL_COMPLETION;
	const int nifaces = dev->config_desc->bNumInterface;
	for (int ifaceno = 0; ifaceno < nifaces; ifaceno++) {
		struct usb_interface *iface;
		if (usbd_device2interface_handle(dev, (uint8_t)ifaceno, &iface) != NORMAL_COMPLETION)
			return IOERROR;
		ugen_iface_records(sc, iface, true);
	}
	return NORMAL_COMPLETION;
}

// Selects the first configuration and loads its endpoint records. When either step fails the unit
// stays but is marked dying, so opening a node gives ENXIO.
void
ugen_attach(device_t parent, device_t self, void *aux)
{
	struct ugen_softc *sc = (struct ugen_softc *)device_private(self);
	struct usb_device_attach_args *uaa = (struct usb_device_attach_args *)aux;
	(void)parent;
	sc->sc_dev = self;
	sc->sc_udev = uaa->device;

	char *devinfo = usbd_devinfo_alloc(uaa->device, 1);
	aprint_naive("\n");
	aprint_normal(": %s\n", devinfo);
	usbd_devinfo_free(devinfo);

	usb_status err = usbd_set_config_index(sc->sc_udev, 0, 0);
	if (err != NORMAL_COMPLETION) {
		aprint_error_dev(self, "setting configuration index 0 failed\n");
		sc->sc_dying = 1;
		return;
	}
	const int conf = sc->sc_udev->config_desc->bConfigurationValue;
	err = ugen_set_config(sc, conf);
	if (err != NORMAL_COMPLETION) {
		aprint_error_dev(self, "setting configuration %d failed\n", conf);
		sc->sc_dying = 1;
		return;
	}
	for (int ep = 0; ep < USB_MAX_ENDPOINTS; ep++)
		for (int dir = OUT; dir <= IN; dir++)
			selinit(&sc->sc_endpoints[ep][dir].rsel);
	// Lets detach know that the select records exist; after a failed attach there are none to
	// destroy.
	sc->sc_selinit = 1;
	usbd_add_drv_event(USB_EVENT_DRIVER_ATTACH, sc->sc_udev, self);
	if (!pmf_device_register(self, nullptr, nullptr))
		aprint_error_dev(self, "couldn't establish power handler\n");
}

int
ugen_activate(device_t self, enum devact_t act)
{
	struct ugen_softc *sc = (struct ugen_softc *)device_private(self);
	if (act != DVACT_DEACTIVATE)
		return EOPNOTSUPP;
	sc->sc_dying = 1;
	return 0;
}

// Takes the device away from under its users: new calls are turned off, pipes aborted, threads
// inside waited for, and the open nodes revoked. The select records go last, once nothing can use
// them through a node.
int
ugen_detach(device_t self, int)
{
	struct ugen_softc *sc = (struct ugen_softc *)device_private(self);
	sc->sc_dying = 1;
	pmf_device_deregister(self);
	for (int ep = 0; ep < USB_MAX_ENDPOINTS; ep++) {
		if (!sc->sc_is_open[ep])
			continue;
		// Ends transfers that threads are waiting for. Ring and queue completions see CANCELLED
		// and return without queueing more.
		for (int dir = OUT; dir <= IN; dir++)
			if (sc->sc_endpoints[ep][dir].pipeh != nullptr)
				usbd_abort_pipe(sc->sc_endpoints[ep][dir].pipeh);
	}
	int s = splsoftnet();
	// With nobody inside, the count goes from 0 to -1 and there is no wait. With two threads
	// inside it goes from 2 to 1, and the second ugen_leave brings it to -1.
	if (--sc->sc_refcnt >= 0) {
		for (int ep = 0; ep < USB_MAX_ENDPOINTS; ep++)
			wakeup(&sc->sc_endpoints[ep][IN]);
		// Threads still inside leave through ugen_leave.
		usb_detach_wait(sc->sc_dev);
	}
	splx(s);
	const int maj = cdevsw_lookup_major(&ugen_cdevsw);
	// The unit's nodes are 16 minors in a row: unit 2 has 32 to 47.
	const int mn = device_unit(self) * USB_MAX_ENDPOINTS;
	vdevgone(maj, mn, mn + USB_MAX_ENDPOINTS - 1, VCHR);
	if (sc->sc_udev != nullptr)
		usbd_add_drv_event(USB_EVENT_DRIVER_DETACH, sc->sc_udev, self);
	if (sc->sc_selinit)
		for (int ep = 0; ep < USB_MAX_ENDPOINTS; ep++)
			for (int dir = OUT; dir <= IN; dir++)
				seldestroy(&sc->sc_endpoints[ep][dir].rsel);
	return 0;
}

// Completion of the repeating interrupt pipe. It moves the packet from ibuf to the queue at once,
// because the next packet arrives in the same buffer.
void
ugenintr(struct usb_xfer *xfer, void *addr, usb_status status)
{
	struct ugen_endpoint *sce = (struct ugen_endpoint *)addr;
	if (status == CANCELLED)
		return;
	if (status != NORMAL_COMPLETION) {
		if (status == STALLED)
			usbd_clear_endpoint_stall_async(sce->pipeh);
		return;
	}
	uint32_t count;
	usbd_get_xfer_status(xfer, nullptr, nullptr, &count, nullptr);
	(void)b_to_q(sce->ibuf, (int)count, &sce->q);
	ugen_notify(sce);
}

// Empties a finished isochronous transfer into the ring and queues it again. The ring never blocks
// the device: when a reader is slow, room is made by moving cur ahead.
void
ugen_isoc_rintr(struct usb_xfer *xfer, void *addr, usb_status status)
{
	struct isoreq *req = (struct isoreq *)addr;
	struct ugen_endpoint *sce = req->sce;
	if (status == CANCELLED)
		return;
	uint32_t count;
	usbd_get_xfer_status(xfer, nullptr, nullptr, &count, nullptr);
	// A reader behind the device loses the oldest input: the ring is
	// measured around its end too, so an overrun that wraps is seen.
	const size_t size = (size_t)(sce->limit - sce->ibuf);
	const size_t used = sce->fill >= sce->cur ? (size_t)(sce->fill - sce->cur) :
	    size - (size_t)(sce->cur - sce->fill);
	// Equality counts as an overrun, because a full ring would have cur equal to fill and look
	// empty. With 3200 bytes of ring, 3000 used and 300 arriving, cur moves on 300 and 3000 stay
	// used.
	if (used + count >= size) {
		sce->cur += count;
		if (sce->cur >= sce->limit)
			sce->cur = sce->ibuf + (sce->cur - sce->limit);
	}
	const uint32_t mps = UGETW(sce->edesc->wMaxPacketSize);
	for (int i = 0; i < UGEN_NISORFRMS; i++) {
		uint32_t actlen = req->sizes[i];
		// Frames sit at fixed steps of the packet size however short they came in, so the source
		// is found by index and the gaps are left out of the ring.
		const uint8_t *tbuf = (const uint8_t *)req->dmabuf + i * mps;
		while (actlen > 0) {
			const uint32_t n = (uint32_t)lmin(actlen, sce->limit - sce->fill);
			memcpy(sce->fill, tbuf, n);
			copy_count(COPY_UGEN, n);
			tbuf += n;
			actlen -= n;
			sce->fill += n;
			if (sce->fill == sce->limit)
				sce->fill = sce->ibuf;
		}
		// The length that came back is replaced by the full packet size; otherwise a short frame
		// would shrink the next request.
		req->sizes[i] = (uint16_t)mps;
	}
	usbd_setup_isoc_xfer(xfer, sce->pipeh, req, req->sizes, UGEN_NISORFRMS, XFER_NO_COPY,
	    ugen_isoc_rintr);
	(void)usbd_transfer(xfer);
	ugen_notify(sce);
}

void ugen_bulkra_intr(struct usb_xfer *, void *, usb_status);
void ugen_bulkwb_intr(struct usb_xfer *, void *, usb_status);

// The next read-ahead piece; false when it could not be queued.
bool
ugen_ra_start(struct ugen_endpoint *sce)
{
	// The piece never exceeds the free room, so its completion can copy everything without
	// overrunning unread data: with 16384 bytes of ring and 16000 used, only 384 are asked for.
	// Callers make sure that there is some room.
	const uint32_t room = sce->ra_wb_bufsize - sce->ra_wb_used;
	const uint32_t n = min(sce->ra_wb_xferlen, room);
	// A short packet ends a piece; without the flag it would stop the ring
	// and lose what it brought.
	usbd_setup_xfer(sce->ra_wb_xfer, sce->pipeh, sce, nullptr, n, XFER_NO_COPY | XFER_SHORT_OK,
	    USBD_NO_TIMEOUT, ugen_bulkra_intr);
	usb_status err = usbd_transfer(sce->ra_wb_xfer);
	// IN_PROGRESS is the usual answer for a queued transfer and is no failure here.
	return err == IN_PROGRESS || err == NORMAL_COMPLETION;
}

// The next write-behind piece from cur, wrapping; false when it could not
// be queued.
bool
ugen_wb_start(struct ugen_endpoint *sce)
{
	// Only one piece is under way at a time. cur and ra_wb_used stay as they are until it
	// completes, so the writer cannot reuse these bytes meanwhile, and only what the device took
	// is removed.
	const uint32_t n = min(sce->ra_wb_used, sce->ra_wb_xferlen);
	uint8_t *dbuf = (uint8_t *)usbd_get_buffer(sce->ra_wb_xfer);
	// A piece that runs past the ring's end is joined in the DMA buffer from two parts: with 100
	// bytes before the limit and 300 to send, 100 come from cur and 200 from the ring's start.
	const uint32_t first = (uint32_t)lmin(n, sce->limit - sce->cur);
	memcpy(dbuf, sce->cur, first);
	if (n > first)
		memcpy(dbuf + first, sce->ibuf, n - first);
	copy_count(COPY_UGEN, n);
	usbd_setup_xfer(sce->ra_wb_xfer, sce->pipeh, sce, nullptr, n, XFER_NO_COPY,
	    USBD_NO_TIMEOUT, ugen_bulkwb_intr);
	usb_status err = usbd_transfer(sce->ra_wb_xfer);
	return err == IN_PROGRESS || err == NORMAL_COMPLETION;
}

// Puts a read-ahead piece into the ring and asks for the next one, so input goes on without a
// reader until the ring is full or a transfer fails.
void
ugen_bulkra_intr(struct usb_xfer *xfer, void *addr, usb_status status)
{
	struct ugen_endpoint *sce = (struct ugen_endpoint *)addr;
	if (status == CANCELLED)
		return;
	if (status != NORMAL_COMPLETION) {
		sce->state |= UGEN_RA_WB_STOPPED;
		if (status == STALLED)
			usbd_clear_endpoint_stall_async(sce->pipeh);
		ugen_notify(sce);
		return;
	}
	uint32_t count;
	usbd_get_xfer_status(xfer, nullptr, nullptr, &count, nullptr);
	sce->ra_wb_used += count;
	const uint8_t *tbuf = (const uint8_t *)usbd_get_buffer(xfer);
	// Two rounds at most for a piece that wraps: up to the limit, then from the start of the ring.
	while (count > 0) {
		const uint32_t n = (uint32_t)lmin(count, sce->limit - sce->fill);
		memcpy(sce->fill, tbuf, n);
		copy_count(COPY_UGEN, n);
		tbuf += n;
		count -= n;
		sce->fill += n;
		if (sce->fill == sce->limit)
			sce->fill = sce->ibuf;
	}
	// With no room left nothing is queued; ugen_do_read starts the transfer again after it has
	// taken data out.
	if (sce->ra_wb_used == sce->ra_wb_bufsize) {
		sce->state |= UGEN_RA_WB_STOPPED;
	} else if (!ugen_ra_start(sce)) {
		printf("usbd_bulkra_intr: error=%d\n", (int)sce->ra_wb_xfer->status);
		sce->state |= UGEN_RA_WB_STOPPED;
	}
	ugen_notify(sce);
}

// Removes what was sent from the ring and sends the next piece. A partly sent piece loses only its
// sent bytes, so the following one begins at the first unsent byte.
void
ugen_bulkwb_intr(struct usb_xfer *xfer, void *addr, usb_status status)
{
	struct ugen_endpoint *sce = (struct ugen_endpoint *)addr;
	if (status == CANCELLED)
		return;
	if (status != NORMAL_COMPLETION) {
		sce->state |= UGEN_RA_WB_STOPPED;
		if (status == STALLED)
			usbd_clear_endpoint_stall_async(sce->pipeh);
		ugen_notify(sce);
		return;
	}
	uint32_t count;
	usbd_get_xfer_status(xfer, nullptr, nullptr, &count, nullptr);
	sce->ra_wb_used -= count;
	sce->cur += count;
	if (sce->cur >= sce->limit)
		sce->cur = sce->ibuf + (sce->cur - sce->limit);
	// An empty ring stops the chain, and the next ugenwrite starts it again.
	if (sce->ra_wb_used == 0) {
		sce->state |= UGEN_RA_WB_STOPPED;
	} else if (!ugen_wb_start(sce)) {
		printf("usbd_bulkwb_intr: error=%d\n", (int)sce->ra_wb_xfer->status);
		sce->state |= UGEN_RA_WB_STOPPED;
	}
	ugen_notify(sce);
}

// Frees the first n transfers and clears their pointers.
void
ugen_free_isoreqs(struct ugen_endpoint *sce, int n)
{
	for (int i = 0; i < n; i++) {
		usbd_free_xfer(sce->isoreqs[i].xfer);
		sce->isoreqs[i].xfer = nullptr;
	}
}

// Opens the pipe of one direction with the buffers its type needs. ugenopen has already checked
// that the record exists, so edesc can be used here. The result is 0 or an errno.
int
ugen_open_dir(struct ugen_softc *sc, int endpt, int dir)
{
	struct ugen_endpoint *sce = &sc->sc_endpoints[endpt][dir];
	struct usb_endpoint_descriptor *edesc = sce->edesc;
	// Options and timeout belong to one opening, so those set by an earlier user do not carry
	// over.
	sce->state = 0;
	sce->timeout = 0;
	const uint32_t mps = UGETW(edesc->wMaxPacketSize);
	usb_status err;
	switch (UE_GET_XFERTYPE(edesc->bmAttributes)) {
	case UE_INTERRUPT:
		// Interrupt output is sent directly by ugenwrite and needs no queue.
		if (dir == OUT) {
			err = usbd_open_pipe(sce->iface, edesc->bEndpointAddress, 0, &sce->pipeh);
			return err == NORMAL_COMPLETION ? 0 : EIO;
		}
		if (mps == 0)
			return EINVAL;
		sce->ibuf = (uint8_t *)kmem_alloc(mps, KM_SLEEP);
		if (clalloc(&sce->q, UGEN_IBSIZE, 0) == -1) {
			kmem_free(sce->ibuf, mps);
			sce->ibuf = nullptr;
			return ENOMEM;
		}
		// Buffer and queue come first, since input can arrive as soon as this pipe is open. On
		// failure all of it is undone.
		err = usbd_open_pipe_intr(sce->iface, edesc->bEndpointAddress, XFER_SHORT_OK,
		    &sce->pipeh, sce, sce->ibuf, mps, ugenintr, USB_INTERVAL_DEFAULT);
		if (err != NORMAL_COMPLETION) {
			sce->pipeh = nullptr;
			kmem_free(sce->ibuf, mps);
			sce->ibuf = nullptr;
			clfree(&sce->q);
			return EIO;
		}
		return 0;
	case UE_BULK:
		err = usbd_open_pipe(sce->iface, edesc->bEndpointAddress, 0, &sce->pipeh);
		if (err != NORMAL_COMPLETION)
			return EIO;
		// Only the default sizes are set here. The ring itself is allocated when the ioctl
		// switches buffering on, so the sizes can be changed before that.
		sce->ra_wb_bufsize = UGEN_BULK_RA_WB_BUFSIZE;
		sce->ra_wb_reqsize = UGEN_CHUNK;
		return 0;
	case UE_ISOCHRONOUS: {
		// Isochronous output is not offered. A packet size of zero would make an empty ring.
		if (dir == OUT || mps == 0)
			return EINVAL;
		const size_t size = (size_t)mps * UGEN_NISOFRAMES;
		sce->ibuf = (uint8_t *)kmem_alloc(size, KM_SLEEP);
		sce->cur = sce->fill = sce->ibuf;
		sce->limit = sce->ibuf + size;
		err = usbd_open_pipe(sce->iface, edesc->bEndpointAddress, 0, &sce->pipeh);
		if (err != NORMAL_COMPLETION) {
			kmem_free(sce->ibuf, size);
			sce->ibuf = nullptr;
			return EIO;
		}
		// Several transfers are kept queued so that the device still has one to fill while the
		// completion routine empties another.
		for (int i = 0; i < UGEN_NISOREQS; i++) {
			struct isoreq *req = &sce->isoreqs[i];
			req->sce = sce;
			req->xfer = usbd_alloc_xfer(sc->sc_udev);
			req->dmabuf = req->xfer == nullptr ? nullptr :
			    usbd_alloc_buffer(req->xfer, mps * UGEN_NISORFRMS);
			if (req->dmabuf == nullptr) {
				ugen_free_isoreqs(sce, req->xfer == nullptr ? i : i + 1);
				usbd_close_pipe(sce->pipeh);
				sce->pipeh = nullptr;
				kmem_free(sce->ibuf, size);
				sce->ibuf = nullptr;
				return ENOMEM;
			}
			for (int j = 0; j < UGEN_NISORFRMS; j++)
				req->sizes[j] = (uint16_t)mps;
			usbd_setup_isoc_xfer(req->xfer, sce->pipeh, req, req->sizes, UGEN_NISORFRMS,
			    XFER_NO_COPY, ugen_isoc_rintr);
			(void)usbd_transfer(req->xfer);
		}
		return 0;
	}
	default:
		return EINVAL;	// a control endpoint other than 0
	}
}

// Undoes ugen_open_dir and any ring that was switched on. It does nothing for a direction that is
// not open, so ugenopen can use it after a partial failure.
void
ugen_close_dir(struct ugen_endpoint *sce)
{
	if (sce->edesc == nullptr || sce->pipeh == nullptr)
		return;
	// The abort has to precede the frees below, because completion routines write to these
	// buffers.
	usbd_abort_pipe(sce->pipeh);
	usbd_close_pipe(sce->pipeh);
	sce->pipeh = nullptr;
	const uint32_t mps = UGETW(sce->edesc->wMaxPacketSize);
	switch (UE_GET_XFERTYPE(sce->edesc->bmAttributes)) {
	case UE_INTERRUPT:
		ndflush(&sce->q, sce->q.cl_count);
		clfree(&sce->q);
		break;
	case UE_ISOCHRONOUS:
		ugen_free_isoreqs(sce, UGEN_NISOREQS);
		break;
	case UE_BULK:
		if (sce->state & (UGEN_READ_AHEAD | UGEN_WRITE_BEHIND)) {
			usbd_free_xfer(sce->ra_wb_xfer);
			sce->ra_wb_xfer = nullptr;
			kmem_free(sce->ibuf, sce->ra_wb_bufsize);
			sce->ibuf = nullptr;
			sce->state &= ~(UGEN_READ_AHEAD | UGEN_WRITE_BEHIND);
		}
		// Returns ahead of the common free below: a bulk ring has its own size and has just been
		// released, or was never allocated.
		return;
	default:
		break;
	}
	if (sce->ibuf != nullptr) {
		// kmem_free must be given the size that was allocated: the whole ring for isochronous
		// input, one packet for interrupt input.
		const size_t size = UE_GET_XFERTYPE(sce->edesc->bmAttributes) == UE_ISOCHRONOUS ?
		    (size_t)mps * UGEN_NISOFRAMES : mps;
		kmem_free(sce->ibuf, size);
		sce->ibuf = nullptr;
	}
}

// Endpoint 0 can be opened any number of times and has no pipe here. The others admit one opener
// at a time, which may ask for either direction or both.
int
ugenopen(dev_t dev, int flag, int, struct lwp *)
{
	struct ugen_softc *sc = ugen_lookup(dev);
	if (sc == nullptr || sc->sc_dying)
		return ENXIO;
	const int endpt = UGENENDPOINT(dev);
	if (endpt == 0) {
		sc->sc_is_open[0] = 1;
		return 0;
	}
	if (sc->sc_is_open[endpt])
		return EBUSY;
	// A record without a softc means the current setting has no endpoint in that direction.
	if ((flag & FWRITE) && sc->sc_endpoints[endpt][OUT].sc == nullptr)
		return ENXIO;
	if ((flag & FREAD) && sc->sc_endpoints[endpt][IN].sc == nullptr)
		return ENXIO;
	int error = 0;
	bool opened_out = false;
	if (flag & FWRITE) {
		error = ugen_open_dir(sc, endpt, OUT);
		opened_out = error == 0;
	}
	if (error == 0 && (flag & FREAD))
		error = ugen_open_dir(sc, endpt, IN);
	if (error != 0) {
		// Open both ways or not at all: a failed input side closes the output side again.
		if (opened_out)
			ugen_close_dir(&sc->sc_endpoints[endpt][OUT]);
		return error;
	}
	sc->sc_is_open[endpt] = 1;
	return 0;
}

// Closes the directions given in the flags. Endpoint 0 has a single mark and no count, so one
// close clears it.
int
ugenclose(dev_t dev, int flag, int, struct lwp *)
{
	struct ugen_softc *sc = ugen_lookup(dev);
	if (sc == nullptr)
		return ENXIO;
	const int endpt = UGENENDPOINT(dev);
	if (!sc->sc_is_open[endpt]) {
		printf("ugenclose: not open\n");
		return EINVAL;
	}
	if (endpt == 0) {
		sc->sc_is_open[0] = 0;
		return 0;
	}
	if (flag & FWRITE)
		ugen_close_dir(&sc->sc_endpoints[endpt][OUT]);
	if (flag & FREAD)
		ugen_close_dir(&sc->sc_endpoints[endpt][IN]);
	sc->sc_is_open[endpt] = 0;
	return 0;
}

// Checks of an endpoint a read or write goes through: 0 or the errno.
int
ugen_usable(struct ugen_endpoint *sce, const char *who)
{
	if (sce->edesc == nullptr) {
		printf("%s: no edesc\n", who);
		return EIO;
	}
	if (sce->pipeh == nullptr) {
		printf("%s: no pipe\n", who);
		return EIO;
	}
	return 0;
}

// Reads according to the endpoint's type. Interrupt and isochronous input wait until something is
// there and then return what they have, while a buffered bulk read goes on waiting until the
// request is filled, an error occurs or the caller does not want to block.
int
ugen_do_read(struct ugen_softc *sc, int endpt, struct uio *uio, int flag)
{
	struct ugen_endpoint *sce = &sc->sc_endpoints[endpt][IN];
	if (endpt == 0)
		return ENODEV;
	if (int e = ugen_usable(sce, "ugenread"))
		return e;
	int error = 0;
	switch (UE_GET_XFERTYPE(sce->edesc->bmAttributes)) {
	case UE_INTERRUPT: {
		int s = splsoftnet();
		while (sce->q.cl_count == 0) {
			if (flag & IO_NDELAY) {
				splx(s);
				return EWOULDBLOCK;
			}
			if ((error = ugen_wait(sc, sce, "ugenri")) != 0)
				break;
		}
		splx(s);
		uint8_t buf[UGEN_CHUNK];
		// Skipped when the wait above ended with an error. The data goes through a stack buffer,
		// so uiomove, which may fault on user memory, runs at normal level.
		while (error == 0 && sce->q.cl_count > 0 && uio->uio_resid > 0) {
			const int n = imin(sce->q.cl_count, imin(uio->uio_resid, UGEN_CHUNK));
			s = splsoftnet();
			const int got = q_to_b(&sce->q, buf, n);
			splx(s);
			error = uiomove(buf, (size_t)got, uio);
		}
		return error;
	}
	case UE_BULK:
		if (sce->state & UGEN_READ_AHEAD) {
			int s = splsoftnet();
			if (sce->ra_wb_used == 0 && (flag & IO_NDELAY)) {
				splx(s);
				return EWOULDBLOCK;
			}
			while (uio->uio_resid > 0 && error == 0) {
				while (sce->ra_wb_used == 0) {
					// Non-blocking: what was copied is the read.
					if (flag & IO_NDELAY) {
						error = EWOULDBLOCK;
						break;
					}
					if ((error = ugen_wait(sc, sce, "ugenrb")) != 0)
						break;
				}
				if (error != 0)
					break;
				while (uio->uio_resid > 0 && sce->ra_wb_used > 0) {
					// The least of what is stored, what is wanted and what lies before the ring's
					// end. A read across the end takes another round.
					const uint32_t n = (uint32_t)lmin(
					    lmin(sce->ra_wb_used, uio->uio_resid),
					    sce->limit - sce->cur);
					error = uiomove(sce->cur, n, uio);
					if (error != 0)
						break;
					sce->cur += n;
					sce->ra_wb_used -= n;
					if (sce->cur == sce->limit)
						sce->cur = sce->ibuf;
				}
				// The completion routine stopped at a full ring. Now that there is room, input
				// starts again here. The flag is cleared first and set back when the start fails,
				// since it must tell whether a transfer is queued.
				if ((sce->state & UGEN_RA_WB_STOPPED) &&
				    sce->ra_wb_used < sce->ra_wb_bufsize) {
					sce->state &= ~UGEN_RA_WB_STOPPED;
					if (!ugen_ra_start(sce)) {
						sce->state |= UGEN_RA_WB_STOPPED;
						break;
					}
				}
			}
			splx(s);
			return error;
		}
		{
			struct usb_xfer *xfer = usbd_alloc_xfer(sc->sc_udev);
			if (xfer == nullptr)
				return ENOMEM;
			while (uio->uio_resid > 0 && error == 0) {
				const uint32_t n = (uint32_t)imin(uio->uio_resid, UGEN_CHUNK);
				uint32_t tn = n;
				// Without UGEN_SHORT_OK the USB layer treats a short packet as an error; with it
				// the packet ends the read below with what it brought.
				usb_status err = usbd_bulk_transfer(xfer, sce->pipeh,
				    (sce->state & UGEN_SHORT_OK) ? XFER_SHORT_OK : 0, sce->timeout,
				    sc->sc_buffer, &tn, "ugenrb");
				if (err != NORMAL_COMPLETION) {
					error = ugen_errno(err);
					break;
				}
				error = uiomove(sc->sc_buffer, tn, uio);
				// Less than was asked for means the device has finished: for 3000 bytes wanted and
				// pieces of 1024 and 500 received, the read returns 1524.
				if (tn < n)
					break;
			}
			usbd_free_xfer(xfer);
			return error;
		}
	case UE_ISOCHRONOUS: {
		int s = splsoftnet();
		while (sce->cur == sce->fill) {
			if (flag & IO_NDELAY) {
				splx(s);
				return EWOULDBLOCK;
			}
			if ((error = ugen_wait(sc, sce, "ugenri")) != 0)
				break;
		}
		while (error == 0 && sce->cur != sce->fill && uio->uio_resid > 0) {
			// Only the contiguous part is copied. When fill has wrapped behind cur, this round
			// goes to the limit and the next one starts at ibuf.
			long n = sce->fill > sce->cur ? sce->fill - sce->cur : sce->limit - sce->cur;
			n = lmin(n, uio->uio_resid);
			error = uiomove(sce->cur, (size_t)n, uio);
			sce->cur += n;
			if (sce->cur >= sce->limit)
				sce->cur = sce->ibuf;
		}
		splx(s);
		return error;
	}
	default:
		return ENXIO;
	}
}

int
ugenread(dev_t dev, struct uio *uio, int flag)
{
	struct ugen_softc *sc = ugen_lookup(dev);
	if (sc == nullptr)
		return ENXIO;
	if (sc->sc_dying)
		return EIO;
	// Counted before anything that can sleep, so detach knows there is a thread to wait for.
	sc->sc_refcnt++;
	int error = ugen_do_read(sc, UGENENDPOINT(dev), uio, flag);
	ugen_leave(sc);
	// A detach during the read outranks the result of the transfer.
	return sc->sc_dying ? EIO : error;
}

// Buffered bulk output is done once the data is in the ring, so a later transfer error does not
// show in this call. Unbuffered bulk and interrupt output wait for each piece to be sent.
int
ugen_do_write(struct ugen_softc *sc, int endpt, struct uio *uio, int flag)
{
	struct ugen_endpoint *sce = &sc->sc_endpoints[endpt][OUT];
	if (endpt == 0)
		return ENODEV;
	if (int e = ugen_usable(sce, "ugenwrite"))
		return e;
	int error = 0;
	switch (UE_GET_XFERTYPE(sce->edesc->bmAttributes)) {
	case UE_BULK:
		if (sce->state & UGEN_WRITE_BEHIND) {
			int s = splsoftnet();
			if (sce->ra_wb_used == sce->ra_wb_bufsize && (flag & IO_NDELAY)) {
				splx(s);
				return EWOULDBLOCK;
			}
			while (uio->uio_resid > 0 && error == 0) {
				while (sce->ra_wb_used == sce->ra_wb_bufsize) {
					// Non-blocking: what went into the ring is the write.
					if (flag & IO_NDELAY) {
						error = EWOULDBLOCK;
						break;
					}
					if ((error = ugen_wait(sc, sce, "ugenwb")) != 0)
						break;
				}
				if (error != 0)
					break;
				while (uio->uio_resid > 0 && sce->ra_wb_used < sce->ra_wb_bufsize) {
					// Bounded by the data left, the distance to the ring's end and the free room.
					// The last matters because the free part may end at cur, before the limit.
					const uint32_t n = (uint32_t)lmin(
					    lmin(uio->uio_resid, sce->limit - sce->fill),
					    sce->ra_wb_bufsize - sce->ra_wb_used);
					error = uiomove(sce->fill, n, uio);
					if (error != 0)
						break;
					sce->fill += n;
					sce->ra_wb_used += n;
					if (sce->fill == sce->limit)
						sce->fill = sce->ibuf;
				}
				// The ring starts out stopped and stops again whenever it runs empty, so the
				// writer has to start the first transfer.
				if ((sce->state & UGEN_RA_WB_STOPPED) && sce->ra_wb_used > 0) {
					sce->state &= ~UGEN_RA_WB_STOPPED;
					if (!ugen_wb_start(sce)) {
						sce->state |= UGEN_RA_WB_STOPPED;
						break;
					}
				}
			}
			splx(s);
			return error;
		}
		// Bulk without write-behind uses the same synchronous loop as interrupt output.
		[[fallthrough]];
	case UE_INTERRUPT: {
		const bool bulk = UE_GET_XFERTYPE(sce->edesc->bmAttributes) == UE_BULK;
		// An interrupt piece is one packet at most, while a bulk piece may span several packets.
		const uint32_t piece = bulk ? UGEN_CHUNK :
		    min(UGETW(sce->edesc->wMaxPacketSize), UGEN_CHUNK);
		if (piece == 0)
			return EINVAL;
		struct usb_xfer *xfer = usbd_alloc_xfer(sc->sc_udev);
		if (xfer == nullptr)
			return EIO;
		while (uio->uio_resid > 0 && error == 0) {
			uint32_t n = min((uint32_t)uio->uio_resid, piece);
			error = uiomove(sc->sc_buffer, n, uio);
			if (error != 0)
				break;
			usb_status err = bulk ?
			    usbd_bulk_transfer(xfer, sce->pipeh, 0, sce->timeout, sc->sc_buffer, &n,
				"ugenwb") :
			    usbd_intr_transfer(xfer, sce->pipeh, 0, sce->timeout, sc->sc_buffer, &n,
				"ugenwi");
			if (err != NORMAL_COMPLETION)
				error = ugen_errno(err);
		}
		usbd_free_xfer(xfer);
		return error;
	}
	default:
		return ENXIO;
	}
}

int
ugenwrite(dev_t dev, struct uio *uio, int flag)
{
	struct ugen_softc *sc = ugen_lookup(dev);
	if (sc == nullptr)
		return ENXIO;
	if (sc->sc_dying)
		return EIO;
	sc->sc_refcnt++;
	int error = ugen_do_write(sc, UGENENDPOINT(dev), uio, flag);
	ugen_leave(sc);
	return sc->sc_dying ? EIO : error;
}

// A copy of a configuration descriptor, whole; null when it cannot be had.
// The caller frees *lenp bytes.
struct usb_config_descriptor *
ugen_get_cdesc(struct ugen_softc *sc, int index, int *lenp)
{
	// The active configuration is copied from memory, so the caller can free the result the same
	// way in both cases. Any other index is read from the device.
	struct usb_device *dev = sc->sc_udev;
	if (index == USB_CURRENT_CONFIG_INDEX) {
		struct usb_config_descriptor *cur = usbd_get_config_descriptor(dev);
		if (cur == nullptr)
			return nullptr;
		const int len = UGETW(cur->wTotalLength);
		void *copy = kmem_alloc((size_t)len, KM_SLEEP);
		memcpy(copy, cur, (size_t)len);
		*lenp = len;
		return (struct usb_config_descriptor *)copy;
	}
	if (index < 0 || index >= dev->device_desc.bNumConfigurations)
		return nullptr;
	// The total length is known only from the descriptor's header, so the header is read first and
	// the whole afterwards.
	struct usb_config_descriptor cd;
	if (usbd_get_config_desc(dev, index, &cd) != NORMAL_COMPLETION)
		return nullptr;
	const int len = UGETW(cd.wTotalLength);
	// A length too small for the header itself would leave later accesses to its fields outside
	// the copy.
	if (len < USB_CONFIG_DESCRIPTOR_SIZE)
		return nullptr;
	void *copy = kmem_alloc((size_t)len, KM_SLEEP);
	if (usbd_get_config_desc_full(dev, index, copy, len) != NORMAL_COMPLETION) {
		kmem_free(copy, (size_t)len);
		return nullptr;
	}
	// The whole read may claim more than its header did: what was read
	// is all there is.
	struct usb_config_descriptor *c = (struct usb_config_descriptor *)copy;
	if (UGETW(c->wTotalLength) > len)
		USETW(c->wTotalLength, (uint16_t)len);
	*lenp = len;
	return (struct usb_config_descriptor *)copy;
}

int
ugen_get_alt_index(struct ugen_softc *sc, int ifaceidx)
{
	struct usb_interface *iface;
	if (usbd_device2interface_handle(sc->sc_udev, (uint8_t)ifaceidx, &iface) !=
	    NORMAL_COMPLETION)
		return -1;
	return iface->alt_index;
}

// Probes by index until a setting is not found. Zero means that the interface does not exist.
int
ugen_count_alts(struct usb_config_descriptor *cd, int ifaceidx)
{
	int n = 0;
	while (usbd_find_idesc(cd, ifaceidx, n) != nullptr)
		n++;
	return n;
}

// Selects an alternate setting given by its own number and brings the endpoint records into line
// with it.
usb_status
ugen_set_interface(struct ugen_softc *sc, int ifaceidx, int altno)
{
	struct usb_device *dev = sc->sc_udev;
	if (dev->config_desc == nullptr || ifaceidx < 0 ||
	    ifaceidx >= dev->config_desc->bNumInterface)
		return INVAL;
	struct usb_interface *iface;
	usb_status err = usbd_device2interface_handle(dev, (uint8_t)ifaceidx, &iface);
	if (err != NORMAL_COMPLETION)
		return err;
	// The alternate setting by number, as the device numbers them.
	int altidx = -1;
	// The USB call wants a position, not a number. With settings numbered 0 and 2, asking for 2
	// gives index 1.
	for (int i = 0;; i++) {
		struct usb_interface_descriptor *id = usbd_find_idesc(dev->config_desc, ifaceidx, i);
		if (id == nullptr)
			break;
		if (id->bAlternateSetting == altno) {
			altidx = i;
			break;
		}
	}
	if (altidx < 0)
		return INVAL;
	// Cleared while the old setting is still in force, since its endpoints are the ones to find.
	ugen_iface_records(sc, iface, false);
	// Refused (a pipe open) or failed, the interface keeps its setting,
	// whose records come back: cleared, an open endpoint could never be
	// closed again.
	err = usbd_set_interface(iface, altidx);
	ugen_iface_records(sc, iface, true);
	return err;
}

// Passes a control request from the user to the device. Any such request needs write access, even
// one that only reads, because its effect on the device is unknown here.
int
ugen_request(struct ugen_softc *sc, struct usb_ctl_request *ur, int flag)
{
	if (!(flag & FWRITE))
		return EPERM;
	const struct usb_device_request *r = &ur->ucr_request;
	// These would change address, configuration or setting without the USB layer or the endpoint
	// records noticing. Configuration and setting have ioctls of their own that keep both up to
	// date.
	if ((r->bmRequestType == UT_WRITE_DEVICE && r->bRequest == UR_SET_ADDRESS) ||
	    (r->bmRequestType == UT_WRITE_DEVICE && r->bRequest == UR_SET_CONFIG) ||
	    (r->bmRequestType == UT_WRITE_INTERFACE && r->bRequest == UR_SET_INTERFACE))
		return EINVAL;
	const int len = UGETW(r->wLength);
	if (len >= 32768)
		return EINVAL;
	const bool in = (r->bmRequestType & UT_READ) != 0;
	void *ptr = nullptr;
	int error = 0;
	if (len != 0) {
		ptr = kmem_alloc((size_t)len, KM_SLEEP);
		if (!in)
			error = copyin((void *)(uintptr_t)ur->ucr_data, ptr, (size_t)len);
	}
	if (error == 0) {
		int actlen = 0;
		// The time limit is the one set through the endpoint 0 node, which UGENIOC_TIMEOUT stores
		// in the IN record.
		usb_status err = usbd_do_request_flags(sc->sc_udev, r, ptr, (uint16_t)ur->ucr_flags,
		    &actlen, sc->sc_endpoints[0][IN].timeout);
		ur->ucr_actlen = actlen;
		if (err != NORMAL_COMPLETION)
			error = EIO;
		else if (in && len != 0)
			error = copyout(ptr, (void *)(uintptr_t)ur->ucr_data,
			    (size_t)imin(len, actlen));
	}
	if (ptr != nullptr)
		kmem_free(ptr, (size_t)len);
	return error;
}

// Buffering switched on: the transfer, its DMA buffer and the ring.
int
ugen_ra_wb_on(struct ugen_softc *sc, struct ugen_endpoint *sce, bool read)
{
	if (sce->ra_wb_bufsize == 0 || sce->ra_wb_reqsize == 0)
		return EINVAL;
	sce->ra_wb_xfer = usbd_alloc_xfer(sc->sc_udev);
	if (sce->ra_wb_xfer == nullptr)
		return ENOMEM;
	// Fixed now, together with the DMA buffer below; ugen_ra_start and ugen_wb_start never ask for
	// more than this.
	sce->ra_wb_xferlen = sce->ra_wb_reqsize;
	if (usbd_alloc_buffer(sce->ra_wb_xfer, sce->ra_wb_xferlen) == nullptr) {
		usbd_free_xfer(sce->ra_wb_xfer);
		sce->ra_wb_xfer = nullptr;
		return ENOMEM;
	}
	sce->ibuf = (uint8_t *)kmem_alloc(sce->ra_wb_bufsize, KM_SLEEP);
	sce->fill = sce->cur = sce->ibuf;
	sce->limit = sce->ibuf + sce->ra_wb_bufsize;
	sce->ra_wb_used = 0;
	// Write-behind has nothing to send yet, so it begins stopped and the first write starts it.
	// Read-ahead begins at once, before anybody reads.
	if (!read) {
		sce->state |= UGEN_WRITE_BEHIND | UGEN_RA_WB_STOPPED;
		return 0;
	}
	sce->state |= UGEN_READ_AHEAD;
	sce->state &= ~UGEN_RA_WB_STOPPED;
	int s = splsoftnet();
	const bool started = ugen_ra_start(sce);
	splx(s);
	// No transfer is queued, so the ring and the transfer can be freed directly and the endpoint
	// goes back to unbuffered reads.
	if (!started) {
		sce->state &= ~UGEN_READ_AHEAD;
		usbd_free_xfer(sce->ra_wb_xfer);
		sce->ra_wb_xfer = nullptr;
		kmem_free(sce->ibuf, sce->ra_wb_bufsize);
		sce->ibuf = nullptr;
		return EIO;
	}
	return 0;
}

// Switches a ring off and drops what is still in it. The pipe is aborted before the frees because
// a queued transfer uses both the DMA buffer and the ring; the pipe itself stays open for
// unbuffered use.
void
ugen_ra_wb_off(struct ugen_endpoint *sce, int flagbit)
{
	sce->state &= ~flagbit;
	usbd_abort_pipe(sce->pipeh);
	usbd_free_xfer(sce->ra_wb_xfer);
	sce->ra_wb_xfer = nullptr;
	kmem_free(sce->ibuf, sce->ra_wb_bufsize);
	sce->ibuf = nullptr;
}

int
ugen_endpoint_ioctl(struct ugen_softc *sc, int endpt, u_long cmd, void *addr)
{
	struct ugen_endpoint *in = &sc->sc_endpoints[endpt][IN];
	struct ugen_endpoint *out = &sc->sc_endpoints[endpt][OUT];
	const auto is_bulk = [](struct ugen_endpoint *sce) {
		return sce->edesc != nullptr && sce->pipeh != nullptr &&
		    UE_GET_XFERTYPE(sce->edesc->bmAttributes) == UE_BULK;
	};
	switch (cmd) {
	case UGENIOC_SHORT_OK:
		if (in->edesc == nullptr || in->pipeh == nullptr)
			return EINVAL;
		if (*(int32_t *)addr)
			in->state |= UGEN_SHORT_OK;
		else
			in->state &= ~UGEN_SHORT_OK;
		return 0;
	case UGENIOC_READ_AHEAD:
	case UGENIOC_WRITE_BEHIND: {
		const bool read = cmd == UGENIOC_READ_AHEAD;
		struct ugen_endpoint *sce = read ? in : out;
		const int bit = read ? UGEN_READ_AHEAD : UGEN_WRITE_BEHIND;
		if (!is_bulk(sce))
			return EINVAL;
		if (*(int32_t *)addr) {
			// Switching on twice must not allocate a second ring over the first.
			if (sce->state & bit)
				return 0;
			return ugen_ra_wb_on(sc, sce, read);
		}
		if (sce->state & bit)
			ugen_ra_wb_off(sce, bit);
		return 0;
	}
	case UGENIOC_READ_AHEAD_OPT:
	case UGENIOC_WRITE_BEHIND_OPT: {
		struct ugen_endpoint *sce = cmd == UGENIOC_READ_AHEAD_OPT ? in : out;
		const struct usb_bulk_ra_wb_opt *opt = (const struct usb_bulk_ra_wb_opt *)addr;
		if (sce->edesc == nullptr || sce->pipeh == nullptr)
			return EINVAL;
		// A zero size would make ugen_ra_wb_on fail, and a piece larger than the ring could never
		// be filled.
		if (opt->uro_bufsize < 1 || opt->uro_bufsize > UGEN_BULK_RA_WB_BUFMAX ||
		    opt->uro_readsize < 1 || opt->uro_readsize > opt->uro_bufsize)
			return EINVAL;
		sce->ra_wb_bufsize = opt->uro_bufsize;
		sce->ra_wb_reqsize = opt->uro_readsize;
		return 0;
	}
	default:
		return EINVAL;
	}
}

int
ugen_control_ioctl(struct ugen_softc *sc, u_long cmd, void *addr, int flag)
{
	struct usb_device *dev = sc->sc_udev;
	switch (cmd) {
	// Asks the device itself instead of using the stored value. The answer is one byte, widened
	// for the caller.
	case UGENIOC_GET_CONFIG: {
		struct usb_device_request req;
		req.bmRequestType = UT_READ_DEVICE;
		req.bRequest = UR_GET_CONFIG;
		USETW(req.wValue, 0);
		USETW(req.wIndex, 0);
		USETW(req.wLength, 1);
		uint8_t conf = 0;
		if (usbd_do_request(dev, &req, &conf) != NORMAL_COMPLETION)
			return EIO;
		*(int32_t *)addr = conf;
		return 0;
	}
	case UGENIOC_DEVICE_DESC:
		memcpy(addr, usbd_get_device_descriptor(dev), sizeof(struct usb_device_descriptor));
		return 0;
	case UGENIOC_DEVICE_INFO:
		memset(addr, 0, sizeof(struct usb_device_info));
		usbd_fill_deviceinfo(dev, (struct usb_device_info *)addr, 0);
		return 0;
	case UGENIOC_DEVICE_INFO_OLD:
		usbd_fill_deviceinfo_old(dev, (struct usb_device_info_old *)addr, 0);
		return 0;
	case UGENIOC_SET_CONFIG: {
		if (!(flag & FWRITE))
			return EPERM;
		usb_status err = ugen_set_config(sc, *(int32_t *)addr);
		if (err == IN_USE)
			return EBUSY;
		return err == NORMAL_COMPLETION ? 0 : EIO;
	}
	case UGENIOC_GET_ALT: {
		struct usb_alt_interface *ai = (struct usb_alt_interface *)addr;
		struct usb_interface *iface;
		if (usbd_device2interface_handle(dev, (uint8_t)ai->uai_interface_index, &iface) !=
		    NORMAL_COMPLETION || ai->uai_interface_index < 0)
			return EINVAL;
		if (iface->desc == nullptr)
			return EIO;
		ai->uai_alt_no = iface->desc->bAlternateSetting;
		return 0;
	}
	case UGENIOC_SET_ALT: {
		if (!(flag & FWRITE))
			return EPERM;
		struct usb_alt_interface *ai = (struct usb_alt_interface *)addr;
		return ugen_set_interface(sc, ai->uai_interface_index, ai->uai_alt_no) ==
		    NORMAL_COMPLETION ? 0 : EINVAL;
	}
	case UGENIOC_COUNT_ALTS: {
		struct usb_alt_interface *ai = (struct usb_alt_interface *)addr;
		int len;
		struct usb_config_descriptor *cd = ugen_get_cdesc(sc, ai->uai_config_index, &len);
		if (cd == nullptr)
			return EINVAL;
		const int n = ugen_count_alts(cd, ai->uai_interface_index);
		kmem_free(cd, (size_t)len);
		if (n == 0)
			return EINVAL;
		ai->uai_alt_no = n;
		return 0;
	}
	case UGENIOC_CONFIG_DESC: {
		struct usb_config_desc *cd = (struct usb_config_desc *)addr;
		int len;
		struct usb_config_descriptor *c = ugen_get_cdesc(sc, cd->ucd_config_index, &len);
		if (c == nullptr)
			return EINVAL;
		// Only the fixed header is returned; UGENIOC_FULL_DESC gives the descriptors that follow
		// it.
		cd->ucd_desc = *c;
		kmem_free(c, (size_t)len);
		return 0;
	}
	case UGENIOC_IFACE_DESC:
	case UGENIOC_EP_DESC: {
		// Both records begin with the same three indices.
		struct usb_interface_desc *id = (struct usb_interface_desc *)addr;
		int len;
		struct usb_config_descriptor *c = ugen_get_cdesc(sc, id->uid_config_index, &len);
		if (c == nullptr)
			return EINVAL;
		// The current setting has a meaning only within the current configuration. When its lookup
		// fails, alt is -1 and the request ends with EINVAL below.
		int alt = id->uid_alt_index;
		if (id->uid_config_index == USB_CURRENT_CONFIG_INDEX &&
		    alt == USB_CURRENT_ALT_INDEX)
			alt = ugen_get_alt_index(sc, id->uid_interface_index);
		int error = 0;
		if (cmd == UGENIOC_IFACE_DESC) {
			struct usb_interface_descriptor *d =
			    alt < 0 ? nullptr : usbd_find_idesc(c, id->uid_interface_index, alt);
			if (d == nullptr)
				error = EINVAL;
			else
				id->uid_desc = *d;
		} else {
			struct usb_endpoint_desc *ed = (struct usb_endpoint_desc *)addr;
			struct usb_endpoint_descriptor *d = alt < 0 ? nullptr :
			    usbd_find_edesc(c, ed->ued_interface_index, alt, ed->ued_endpoint_index);
			if (d == nullptr)
				error = EINVAL;
			else
				ed->ued_desc = *d;
		}
		// The descriptor found points into this copy, so the result is copied out before the free.
		kmem_free(c, (size_t)len);
		return error;
	}
	case UGENIOC_FULL_DESC: {
		struct usb_full_desc *fd = (struct usb_full_desc *)addr;
		int len;
		struct usb_config_descriptor *c = ugen_get_cdesc(sc, fd->ufd_config_index, &len);
		if (c == nullptr)
			return EINVAL;
		// A caller with a small buffer gets the front part, for instance just the header in order
		// to learn the total length.
		const size_t n = ulmin(fd->ufd_size, (size_t)UGETW(c->wTotalLength));
		int error = copyout(c, (void *)(uintptr_t)fd->ufd_data, n);
		kmem_free(c, (size_t)len);
		return error;
	}
	case UGENIOC_STRING_DESC: {
		struct usb_string_desc *si = (struct usb_string_desc *)addr;
		int size;
		if (usbd_get_string_desc(dev, si->usd_string_index, si->usd_language_id,
		    &si->usd_desc, &size) != NORMAL_COMPLETION)
			return EINVAL;
		return 0;
	}
	case UGENIOC_REQUEST:
		return ugen_request(sc, (struct usb_ctl_request *)addr, flag);
	default:
		return EINVAL;
	}
}

int
ugenioctl(dev_t dev, u_long cmd, void *addr, int flag, struct lwp *)
{
	struct ugen_softc *sc = ugen_lookup(dev);
	if (sc == nullptr)
		return ENXIO;
	if (sc->sc_dying)
		return EIO;
	if (cmd == 0x8004667e)		// non-blocking: the read and write flags say it
		return 0;
	const int endpt = UGENENDPOINT(dev);
	sc->sc_refcnt++;
	int error;
	// Accepted on every node, open endpoints and endpoint 0 alike. Zero means no limit, as
	// ugen_ticks shows.
	if (cmd == UGENIOC_TIMEOUT) {
		sc->sc_endpoints[endpt][IN].timeout = (uint32_t)*(int32_t *)addr;
		error = 0;
	} else if (endpt != 0) {
		error = ugen_endpoint_ioctl(sc, endpt, cmd, addr);
	} else {
		error = ugen_control_ioctl(sc, cmd, addr, flag);
	}
	ugen_leave(sc);
	return sc->sc_dying ? EIO : error;
}

// Reports what a read or write could do without waiting, and otherwise leaves a record so that
// ugen_notify wakes the caller.
int
ugenpoll(dev_t dev, int events, struct lwp *l)
{
	struct ugen_softc *sc = ugen_lookup(dev);
	if (sc == nullptr)
		return POLLERR;
	if (sc->sc_dying)
		return POLLHUP;
	const int endpt = UGENENDPOINT(dev);
	// The control endpoint has no data to wait for.
	if (endpt == 0)
		return POLLERR;
	struct ugen_endpoint *sce_in = &sc->sc_endpoints[endpt][IN];
	struct ugen_endpoint *sce_out = &sc->sc_endpoints[endpt][OUT];
	if (sce_in->edesc == nullptr && sce_out->edesc == nullptr) {
		printf("ugenpoll: no edesc\n");
		return POLLERR;
	}
	if (sce_in->pipeh == nullptr && sce_out->pipeh == nullptr) {
		printf("ugenpoll: no pipe\n");
		return POLLERR;
	}
	int revents = 0;
	// Test and record happen at one level, so input arriving between them cannot go unnoticed.
	int s = splsoftnet();
	if (sce_in->pipeh != nullptr && (events & (POLLIN | POLLRDNORM))) {
		bool ready = false;
		switch (UE_GET_XFERTYPE(sce_in->edesc->bmAttributes)) {
		case UE_INTERRUPT:
			ready = sce_in->q.cl_count > 0;
			break;
		case UE_ISOCHRONOUS:
			ready = sce_in->cur != sce_in->fill;
			break;
		case UE_BULK:
			// Without read-ahead nothing is known until a read asks the device, so the endpoint
			// counts as ready.
			ready = !(sce_in->state & UGEN_READ_AHEAD) || sce_in->ra_wb_used > 0;
			break;
		default:
			break;
		}
		if (ready)
			revents |= events & (POLLIN | POLLRDNORM);
		else
			selrecord(l, &sce_in->rsel);
	}
	if (sce_out->pipeh != nullptr && (events & (POLLOUT | POLLWRNORM)) &&
	    UE_GET_XFERTYPE(sce_out->edesc->bmAttributes) == UE_BULK) {
		if (!(sce_out->state & UGEN_WRITE_BEHIND) ||
		    sce_out->ra_wb_used < sce_out->ra_wb_bufsize)
			revents |= events & (POLLOUT | POLLWRNORM);
		else
			selrecord(l, &sce_out->rsel);
	}
	splx(s);
	return revents;
}

// Takes the note off the endpoint's list at splsoftnet, since completions walk that list through
// selnotify.
void
filt_ugenrdetach(struct knote *kn)
{
	struct ugen_endpoint *sce = (struct ugen_endpoint *)kn->kn_hook;
	int s = splsoftnet();
	SLIST_REMOVE(&sce->rsel.sel_klist, kn, knote, kn_selnext);
	splx(s);
}

int
filt_ugenread_intr(struct knote *kn, long)
{
	struct ugen_endpoint *sce = (struct ugen_endpoint *)kn->kn_hook;
	kn->kn_data = sce->q.cl_count;
	return kn->kn_data > 0;
}

int
filt_ugenread_isoc(struct knote *kn, long)
{
	struct ugen_endpoint *sce = (struct ugen_endpoint *)kn->kn_hook;
	if (sce->cur == sce->fill)
		return 0;
	// When fill has wrapped, the data is in two parts: with a ring of 3200, cur at 3000 and fill
	// at 200, there are 200 + 200 = 400 bytes.
	kn->kn_data = sce->cur < sce->fill ? sce->fill - sce->cur :
	    (sce->limit - sce->cur) + (sce->fill - sce->ibuf);
	return 1;
}

// An unbuffered endpoint is always ready, and kn_data is then left alone because the amount is
// unknown.
int
filt_ugenread_bulk(struct knote *kn, long)
{
	struct ugen_endpoint *sce = (struct ugen_endpoint *)kn->kn_hook;
	if (!(sce->state & UGEN_READ_AHEAD))
		return 1;
	kn->kn_data = sce->ra_wb_used;
	return sce->ra_wb_used > 0;
}

int
filt_ugenwrite_bulk(struct knote *kn, long)
{
	struct ugen_endpoint *sce = (struct ugen_endpoint *)kn->kn_hook;
	if (!(sce->state & UGEN_WRITE_BEHIND))
		return 1;
	// For writers the figure is the free room in the ring, not the data stored.
	kn->kn_data = sce->ra_wb_bufsize - sce->ra_wb_used;
	return kn->kn_data > 0;
}

// One table per kind of input, because the amount waiting is kept differently: a queue count, a
// pair of pointers or ra_wb_used.
const struct filterops ugenread_intr_filtops = {1, nullptr, filt_ugenrdetach, filt_ugenread_intr};
const struct filterops ugenread_isoc_filtops = {1, nullptr, filt_ugenrdetach, filt_ugenread_isoc};
const struct filterops ugenread_bulk_filtops = {1, nullptr, filt_ugenrdetach, filt_ugenread_bulk};
const struct filterops ugenwrite_bulk_filtops = {1, nullptr, filt_ugenrdetach,
	filt_ugenwrite_bulk};

// Attaches a note to one direction of an open endpoint, with the filter that suits its type. Write
// notes are accepted for bulk output only.
int
ugenkqfilter(dev_t dev, struct knote *kn)
{
	struct ugen_softc *sc = ugen_lookup(dev);
	if (sc == nullptr || sc->sc_dying)
		return ENXIO;
	const int endpt = UGENENDPOINT(dev);
	if (endpt == 0)
		return ENODEV;
	struct ugen_endpoint *sce;
	switch (kn->kn_filter) {
	case EVFILT_READ:
		sce = &sc->sc_endpoints[endpt][IN];
		if (sce->edesc == nullptr || sce->pipeh == nullptr)
			return EINVAL;
		switch (UE_GET_XFERTYPE(sce->edesc->bmAttributes)) {
		case UE_INTERRUPT:
			kn->kn_fop = &ugenread_intr_filtops;
			break;
		case UE_ISOCHRONOUS:
			kn->kn_fop = &ugenread_isoc_filtops;
			break;
		case UE_BULK:
			kn->kn_fop = &ugenread_bulk_filtops;
			break;
		default:
			return EINVAL;
		}
		break;
	case EVFILT_WRITE:
		sce = &sc->sc_endpoints[endpt][OUT];
		if (sce->edesc == nullptr || sce->pipeh == nullptr ||
		    UE_GET_XFERTYPE(sce->edesc->bmAttributes) != UE_BULK)
			return EINVAL;
		kn->kn_fop = &ugenwrite_bulk_filtops;
		break;
	default:
		return EINVAL;
	}
	// Set before the note goes on the list, as a completion may run its filter as soon as it is
	// there.
	kn->kn_hook = sce;
	int s = splsoftnet();
	SLIST_INSERT_HEAD(&sce->rsel.sel_klist, kn, kn_selnext);
	splx(s);
	return 0;
}

} // namespace

struct cfattach ugen_ca = {
	"ugen", {nullptr, nullptr}, sizeof(struct ugen_softc), DEV_PRIV_SEPARATE,
	ugen_match, ugen_attach, ugen_detach, ugen_activate, nullptr, nullptr,
};

// The entries go by position, so a null marks an operation the device lacks. ugen_detach also
// looks this table up to find the major number of the nodes it revokes.
const struct cdevsw ugen_cdevsw = {ugenopen, ugenclose, ugenread, ugenwrite, ugenioctl, nullptr,
	nullptr, ugenpoll, nullptr, ugenkqfilter, D_OTHER};
DEVSW_RECORD(ugen, nullptr, &ugen_cdevsw);
