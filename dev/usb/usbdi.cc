// The driver interface: pipes, transfers and synchronous control
// requests, turned into calls of the host controller's methods, and the
// completion path host controllers call. Queues and the running flag are
// touched only at splsoftnet.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/kmem.h"
#include "sys/proc.h"
#include "sys/callout.h"
#include "sys/intr.h"
#include "sys/time.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/timevar.h"
#include "sys/copycount.h"
#include "machine/intr.h"
#include "lib/libkern/libkern.h"
#include "dev/usb/usbdivar.h"

namespace {

// Indexed directly by the status code in usbd_errstr, so the strings must stand in the same order
// as the enum values.
const char *const usbd_error_strs[] = {
	"NORMAL_COMPLETION", "IN_PROGRESS", "PENDING_REQUESTS", "NOT_STARTED", "INVAL",
	"NOMEM", "CANCELLED", "BAD_ADDRESS", "IN_USE", "NO_ADDR", "SET_ADDR_FAILED",
	"NO_POWER", "TOO_DEEP", "IOERROR", "NOT_CONFIGURED", "TIMEOUT", "SHORT_XFER",
	"STALLED", "INTERRUPTED",
};
// Catches a status added without its string, or the reverse; two strings swapped would still pass.
static_assert(sizeof(usbd_error_strs) / sizeof(usbd_error_strs[0]) == ERROR_MAX);

} // namespace

// Above 2 aborts are traced; above 5 each start is traced too, and an abort first dumps the pipe's
// queue.
int usbdebug = 0;

// The next queued transfer of the pipe, started; a start that does not
// leave it in progress stops the pipe.
void
usbd_start_next(struct usb_pipe *pipe)
{
	if (pipe == nullptr) {
		printf("usbd_start_next: pipe == NULL\n");
		return;
	}
	if (pipe->methods == nullptr || pipe->methods->start == nullptr) {
		printf("usbd_start_next: pipe=%p no start method\n", pipe);
		return;
	}
	// The transfer is looked at but not dequeued here; it stays at the head while it runs, and
	// usb_transfer_complete takes it off.
	struct usb_xfer *xfer = SIMPLEQ_FIRST(&pipe->queue);
	if (usbdebug > 5)
		printf("usbd_start_next: pipe=%p, xfer=%p\n", pipe, xfer);
	if (xfer == nullptr) {
		// With running cleared, usb_insert_transfer answers NORMAL_COMPLETION to the next
		// submitter, which tells it that nothing is in progress on the pipe.
		pipe->running = 0;
		return;
	}
	usb_status err = pipe->methods->start(xfer);
	if (err != IN_PROGRESS) {
		printf("usbd_start_next: error=%d\n", err);
		pipe->running = 0;
		// A start the controller refused took the transfer off the queue
		// without completing it: its owner still waits to hear.
		if (!xfer->done && xfer->qstate != USB_XFER_QUEUED) {
			struct usb_bus *bus = pipe->device->bus;
			// The bounce buffer that usbd_transfer allocated goes back before the callback runs,
			// because the callback may free or resubmit the transfer.
			if (xfer->rq_flags & RQ_AUTO_BUF) {
				bus->methods->freem(bus, &xfer->dma);
				xfer->rq_flags &= ~RQ_AUTO_BUF;
			}
			xfer->status = err;
			xfer->done = 1;
			if (xfer->callback != nullptr)
				xfer->callback(xfer, xfer->priv, err);
			if (xfer->flags & XFER_SYNCHRONOUS)
				wakeup(xfer);
		}
	}
}

namespace {

// Nobody waits for an asynchronous request, so its completion callback is what releases the
// transfer.
void
usbd_do_request_async_cb(struct usb_xfer *xfer, void *, usb_status)
{
	usbd_free_xfer(xfer);
}

// Wakes usbd_bulk_transfer, which sleeps on the address of the transfer.
void
usbd_wake_cb(struct usb_xfer *xfer, void *, usb_status)
{
	wakeup(xfer);
}

} // namespace

const char *const usbrev_str[5] = {"unknown", "pre 1.0", "1.0", "1.1", "2.0"};

// Known codes give constant strings. Others are formatted into one static buffer, so such a result
// holds only until the next unknown code is formatted.
const char *
usbd_errstr(usb_status err)
{
	static char buffer[5];
	// The unsigned cast sends a negative code to the numeric branch as well, instead of indexing
	// before the table.
	if ((unsigned)err < ERROR_MAX)
		return usbd_error_strs[err];
	snprintf(buffer, sizeof(buffer), "%d", err);
	return buffer;
}

// Builds a pipe and has the controller open it. The pipe is not put on the interface's list here;
// usbd_open_pipe_ival does that for the pipes it opens.
usb_status
usbd_setup_pipe(struct usb_device *dev, struct usb_interface *iface, struct usb_endpoint *ep,
    int ival, struct usb_pipe **pipe)
{
	// The bus sets the record size, so a controller can keep its own state behind the common
	// usb_pipe part. Every kmem_free of a pipe must pass this same size.
	struct usb_pipe *p = (struct usb_pipe *)kmem_alloc(dev->bus->pipe_rec_size, KM_NOSLEEP);
	if (p == nullptr)
		return NOMEM;
	p->interface = iface;
	p->device = dev;
	p->endpoint = ep;
	p->ref_count = 1;
	p->running = 0;
	p->aborting = 0;
	SIMPLEQ_INIT(&p->queue);
	p->repeat_xfer = nullptr;
	p->repeat = 0;
	p->interval = ival;
	p->methods = nullptr;
	// Counted before the controller's open method runs, so a failed open has to take the count
	// back.
	ep->open_count++;
	usb_status err = dev->bus->methods->open_pipe(p);
	if (err != NORMAL_COMPLETION) {
		ep->open_count--;
		kmem_free(p, dev->bus->pipe_rec_size);
		return err;
	}
	*pipe = p;
	return NORMAL_COMPLETION;
}

// Finds the endpoint by its full address, direction bit included, so IN 0x81 and OUT 0x01 are
// different endpoints even though both have number 1.
usb_status
usbd_open_pipe_ival(struct usb_interface *iface, uint8_t address, uint8_t flags,
    struct usb_pipe **pipe, int ival)
{
	struct usb_endpoint *ep = nullptr;
	for (int i = 0; i < iface->desc->bNumEndpoints; i++) {
		ep = &iface->endpoints[i];
		if (ep->desc == nullptr)
			return IOERROR;
		if (ep->desc->bEndpointAddress == address)
			break;
		// Reset on each mismatch, so that a loop that runs to its end leaves null and not the last
		// endpoint looked at.
		ep = nullptr;
	}
	if (ep == nullptr)
		return BAD_ADDRESS;
	// An exclusive open is refused with IN_USE when the endpoint already has a pipe.
	if ((flags & OPEN_EXCLUSIVE) && ep->open_count != 0)
		return IN_USE;
	struct usb_pipe *p;
	usb_status err = usbd_setup_pipe(iface->device, iface, ep, ival, &p);
	if (err != NORMAL_COMPLETION)
		return err;
	LIST_INSERT_HEAD(&iface->pipes, p, iface_link);
	*pipe = p;
	return NORMAL_COMPLETION;
}

usb_status
usbd_open_pipe(struct usb_interface *iface, uint8_t address, uint8_t flags,
    struct usb_pipe **pipe)
{
	return usbd_open_pipe_ival(iface, address, flags, pipe, USB_INTERVAL_DEFAULT);
}

// Opens a pipe whose single transfer repeats: after each completion it stays queued and cb is
// called again. The caller's buffer must therefore stay valid until the pipe is aborted or closed.
usb_status
usbd_open_pipe_intr(struct usb_interface *iface, uint8_t address, uint8_t flags,
    struct usb_pipe **pipe, void *priv, void *buffer, uint32_t len, usbd_callback cb, int ival)
{
	struct usb_pipe *ipipe;
	// The caller's flags belong to the transfer, not to the open, which is exclusive in every
	// case.
	usb_status err = usbd_open_pipe_ival(iface, address, OPEN_EXCLUSIVE, &ipipe, ival);
	if (err != NORMAL_COMPLETION)
		return err;
	struct usb_xfer *xfer = usbd_alloc_xfer(iface->device);
	if (xfer == nullptr) {
		usbd_close_pipe(ipipe);
		return NOMEM;
	}
	usbd_setup_xfer(xfer, ipipe, priv, buffer, len, flags, USBD_NO_TIMEOUT, cb);
	// Both fields are set before submitting, because usb_transfer_complete reads pipe->repeat to
	// decide whether the transfer stays queued.
	ipipe->repeat_xfer = xfer;
	ipipe->repeat = 1;
	err = usbd_transfer(xfer);
	*pipe = ipipe;
	if (err != IN_PROGRESS) {
		// Cleared so that usbd_close_pipe below does not free the transfer a second time.
		ipipe->repeat_xfer = nullptr;
		ipipe->repeat = 0;
		// A repeating transfer whose start failed stays queued.
		usb_unqueue_transfer(xfer);
		usbd_free_xfer(xfer);
		usbd_close_pipe(ipipe);
		return err;
	}
	return NORMAL_COMPLETION;
}

// Drops one reference and tears the pipe down with the last. Callers must abort queued transfers
// first, or the close is refused.
usb_status
usbd_close_pipe(struct usb_pipe *pipe)
{
	if (pipe == nullptr) {
		printf("usbd_close_pipe: pipe==NULL\n");
		return NORMAL_COMPLETION;
	}
	if (--pipe->ref_count != 0)
		return NORMAL_COMPLETION;
	if (!SIMPLEQ_EMPTY(&pipe->queue)) {
		// The reference is given back, so the pipe stays fully open and the caller can abort it
		// and close again.
		pipe->ref_count++;
		return PENDING_REQUESTS;
	}
	LIST_REMOVE(pipe, iface_link);
	pipe->endpoint->open_count--;
	pipe->methods->close(pipe);
	// A repeating transfer belongs to its pipe once usbd_open_pipe_intr has succeeded, so it is
	// released here and not by the driver.
	if (pipe->repeat_xfer != nullptr)
		usbd_free_xfer(pipe->repeat_xfer);
	kmem_free(pipe, pipe->device->bus->pipe_rec_size);
	return NORMAL_COMPLETION;
}

// Unlike usbd_close_pipe this ignores the reference count and does not touch the interface's pipe
// list.
void
usbd_kill_pipe(struct usb_pipe *pipe)
{
	usbd_abort_pipe(pipe);
	pipe->methods->close(pipe);
	pipe->endpoint->open_count--;
	kmem_free(pipe, pipe->device->bus->pipe_rec_size);
}

// Aborts everything queued on the pipe, with no repeat after it; an
// empty queue only passes through the aborting state.
usb_status
usbd_ar_pipe(struct usb_pipe *pipe)
{
	if (usbdebug > 2) {
		printf("usbd_ar_pipe: pipe=%p\n", pipe);
		if (usbdebug > 5)
			usbd_dump_queue(pipe);
	}
	// Clearing repeat first makes usb_transfer_complete treat an aborted repeating transfer as a
	// normal one and dequeue it; otherwise the loop below would keep finding it at the head.
	pipe->repeat = 0;
	// While this is set, usbd_transfer answers CANCELLED, so a callback that resubmits its
	// transfer cannot refill the queue and keep the loop going.
	pipe->aborting = 1;
	struct usb_xfer *xfer;
	// The loop ends only if each abort call gets its transfer off the queue before the head is
	// read again.
	while ((xfer = SIMPLEQ_FIRST(&pipe->queue)) != nullptr) {
		if (usbdebug > 2)
			printf("usbd_ar_pipe: pipe=%p xfer=%p (methods=%p)\n", pipe, xfer,
			    pipe->methods);
		pipe->methods->abort(xfer);
	}
	pipe->aborting = 0;
	return NORMAL_COMPLETION;
}

usb_status
usbd_abort_pipe(struct usb_pipe *pipe)
{
	struct usb_xfer *intrxfer = pipe->repeat_xfer;
	int s = splsoftnet();
	usbd_ar_pipe(pipe);
	splx(s);
	// The old repeating transfer is freed here only if the pipe stopped pointing to it during the
	// abort. If it is still attached, usbd_close_pipe frees it.
	if (pipe->repeat_xfer != intrxfer && intrxfer != nullptr)
		usbd_free_xfer(intrxfer);
	return NORMAL_COMPLETION;
}

usb_status
usbd_abort_default_pipe(struct usb_device *dev)
{
	return usbd_abort_pipe(dev->default_pipe);
}

void
usbd_clear_endpoint_toggle(struct usb_pipe *pipe)
{
	pipe->methods->cleartoggle(pipe);
}

// Clearing a halt resets the device's data toggle to DATA0, so the host's toggle is reset along
// with it; if the two disagreed, the next packet could be dropped as a repeat. This version waits
// for the request to finish.
usb_status
usbd_clear_endpoint_stall(struct usb_pipe *pipe)
{
	pipe->methods->cleartoggle(pipe);
	struct usb_device_request req;
	req.bmRequestType = UT_WRITE_ENDPOINT;
	req.bRequest = UR_CLEAR_FEATURE;
	USETW(req.wValue, UF_ENDPOINT_HALT);
	USETW(req.wIndex, pipe->endpoint->desc->bEndpointAddress);
	USETW(req.wLength, 0);
	return usbd_do_request(pipe->device, &req, nullptr);
}

// Same request without the wait, for callers that cannot sleep. The request may live on the stack
// because usbd_setup_default_xfer copies it into the transfer.
usb_status
usbd_clear_endpoint_stall_async(struct usb_pipe *pipe)
{
	pipe->methods->cleartoggle(pipe);
	struct usb_device_request req;
	req.bmRequestType = UT_WRITE_ENDPOINT;
	req.bRequest = UR_CLEAR_FEATURE;
	USETW(req.wValue, UF_ENDPOINT_HALT);
	USETW(req.wIndex, pipe->endpoint->desc->bEndpointAddress);
	USETW(req.wLength, 0);
	return usbd_do_request_async(pipe->device, &req, nullptr);
}

struct usb_xfer *
usbd_alloc_xfer(struct usb_device *dev)
{
	struct usb_xfer *xfer = dev->bus->methods->allocx(dev->bus);
	if (xfer == nullptr)
		return nullptr;
	// Freeing the transfer and its buffers finds the bus through this field.
	xfer->device = dev;
	callout_init(&xfer->timeout_callout, 0);
	return xfer;
}

usb_status
usbd_free_xfer(struct usb_xfer *xfer)
{
	if (xfer->rq_flags & (RQ_AUTO_BUF | RQ_DRIVER_BUF))
		xfer->device->bus->methods->freem(xfer->device->bus, &xfer->dma);
	xfer->rq_flags &= ~(RQ_AUTO_BUF | RQ_DRIVER_BUF);
#ifdef DIAGNOSTIC
	if (callout_pending(&xfer->timeout_callout))
		printf("usbd_free_xfer: timout_handle pending\n");
#endif
	// The timer must be stopped before the transfer is released, or it could fire on freed memory.
	callout_stop(&xfer->timeout_callout);
	xfer->device->bus->methods->freex(xfer->device->bus, xfer);
	return NORMAL_COMPLETION;
}

// Gives the transfer a DMA buffer that outlives single submissions: with RQ_DRIVER_BUF set,
// usbd_transfer does not allocate one and usb_transfer_complete does not free it.
void *
usbd_alloc_buffer(struct usb_xfer *xfer, uint32_t size)
{
	struct usb_bus *bus = xfer->device->bus;
#ifdef DIAGNOSTIC
	if (xfer->rq_flags & (RQ_AUTO_BUF | RQ_DRIVER_BUF))
		printf("usbd_alloc_buffer: xfer already has a buffer\n");
#endif
	if (bus->methods->allocm(bus, &xfer->dma, size) != NORMAL_COMPLETION)
		return nullptr;
	xfer->rq_flags |= RQ_DRIVER_BUF;
	return KERNADDR(&xfer->dma, 0);
}

void
usbd_free_buffer(struct usb_xfer *xfer)
{
	if ((xfer->rq_flags & (RQ_AUTO_BUF | RQ_DRIVER_BUF)) == 0) {
#ifdef DIAGNOSTIC
		printf("usbd_free_buffer: no buffer\n");
#endif
		return;
	}
	xfer->rq_flags &= ~(RQ_AUTO_BUF | RQ_DRIVER_BUF);
	xfer->device->bus->methods->freem(xfer->device->bus, &xfer->dma);
}

// Answers null for a buffer that usbd_transfer allocated itself, since that one goes away at
// completion.
void *
usbd_get_buffer(struct usb_xfer *xfer)
{
	if (!(xfer->rq_flags & RQ_DRIVER_BUF))
		return nullptr;
	return KERNADDR(&xfer->dma, 0);
}

void
usbd_setup_xfer(struct usb_xfer *xfer, struct usb_pipe *pipe, void *priv, void *buffer,
    uint32_t length, uint16_t flags, uint32_t timeout, usbd_callback callback)
{
	xfer->pipe = pipe;
	xfer->priv = priv;
	xfer->buffer = buffer;
	xfer->length = length;
	xfer->actlen = 0;
	xfer->flags = flags;
	xfer->timeout = timeout;
	xfer->status = NOT_STARTED;
	xfer->callback = callback;
	// Only the request mark is cleared; the buffer flags survive, so a driver can set up the same
	// transfer again and keep its DMA buffer.
	xfer->rq_flags &= ~RQ_REQUEST;
	xfer->nframes = 0;
}

void
usbd_setup_isoc_xfer(struct usb_xfer *xfer, struct usb_pipe *pipe, void *priv, uint16_t *frlengths,
    uint32_t nframes, uint16_t flags, usbd_callback callback)
{
	xfer->pipe = pipe;
	xfer->priv = priv;
	xfer->buffer = nullptr;
	xfer->length = 0;
	// The total covers all frames: lengths of 192, 192 and 96 give a transfer of 480 bytes.
	for (uint32_t i = 0; i < nframes; i++)
		xfer->length += frlengths[i];
	xfer->actlen = 0;
	xfer->flags = flags;
	xfer->timeout = USBD_NO_TIMEOUT;
	xfer->status = NOT_STARTED;
	xfer->callback = callback;
	xfer->rq_flags &= ~RQ_REQUEST;
	// Only the pointer is kept, so the caller's array must stay valid while the transfer is in
	// use.
	xfer->frame_lengths = frlengths;
	xfer->nframes = (int)nframes;
}

void
usbd_setup_default_xfer(struct usb_xfer *xfer, struct usb_device *dev, void *priv,
    uint32_t timeout, const struct usb_device_request *req, void *buffer, uint32_t length,
    uint16_t flags, usbd_callback callback)
{
	xfer->pipe = dev->default_pipe;
	xfer->priv = priv;
	xfer->buffer = buffer;
	xfer->length = length;
	xfer->actlen = 0;
	xfer->flags = flags;
	xfer->timeout = timeout;
	xfer->status = NOT_STARTED;
	xfer->callback = callback;
	// Copied by value, so the caller's request may go out of scope before an asynchronous transfer
	// completes.
	xfer->request = *req;
	xfer->rq_flags |= RQ_REQUEST;
	xfer->nframes = 0;
}

void
usbd_get_xfer_status(struct usb_xfer *xfer, void **priv, void **buffer, uint32_t *count,
    usb_status *status)
{
	if (priv != nullptr)
		*priv = xfer->priv;
	if (buffer != nullptr)
		*buffer = xfer->buffer;
	if (count != nullptr)
		*count = xfer->actlen;
	if (status != nullptr)
		*status = xfer->status;
}

// Provides a DMA buffer if the driver gave none, copies outgoing data into it and hands the
// transfer to the controller. IN_PROGRESS is the normal answer for an asynchronous transfer; a
// synchronous one sleeps and returns the final status.
usb_status
usbd_transfer(struct usb_xfer *xfer)
{
	struct usb_pipe *pipe = xfer->pipe;
	struct usb_bus *bus = pipe->device->bus;

	// Must be reset before submission: a stale mark from an earlier use would make the synchronous
	// wait below return at once.
	xfer->done = 0;
	if (pipe->aborting)
		return CANCELLED;

	const uint32_t size = xfer->length;
#ifdef DIAGNOSTIC
	if (xfer->rq_flags & RQ_AUTO_BUF)
		printf("usbd_transfer: has old buffer!\n");
#endif
	if (size != 0 && !(xfer->rq_flags & RQ_DRIVER_BUF)) {
		usb_status err = bus->methods->allocm(bus, &xfer->dma, size);
		if (err != NORMAL_COMPLETION)
			return err;
		xfer->rq_flags |= RQ_AUTO_BUF;
	}
	// Only writes are copied here; data read from the device is copied back in
	// usb_transfer_complete. XFER_NO_COPY leaves both copies to the driver.
	if (size != 0 && !(xfer->flags & XFER_NO_COPY) && !usbd_xfer_isread(xfer)) {
		memcpy(KERNADDR(&xfer->dma, 0), xfer->buffer, size);
		copy_count(COPY_USBD, size);
	}

	usb_status err = pipe->methods->transfer(xfer);
	if (err != NORMAL_COMPLETION && err != IN_PROGRESS) {
		// A transfer that was refused will not reach the completion path that normally frees this
		// buffer.
		if (xfer->rq_flags & RQ_AUTO_BUF) {
			bus->methods->freem(bus, &xfer->dma);
			xfer->rq_flags &= ~RQ_AUTO_BUF;
		}
		// Queued transfers stay queued until they complete: with none
		// left, nothing runs on the pipe and the next one must start.
		int s = splsoftnet();
		if (SIMPLEQ_EMPTY(&pipe->queue))
			pipe->running = 0;
		splx(s);
	}

	if (!(xfer->flags & XFER_SYNCHRONOUS) || err != IN_PROGRESS)
		return err;
	int s = splsoftnet();
	// Tested with soft interrupts blocked, so a completion cannot slip in between the test and the
	// sleep and have its wakeup lost.
	if (!xfer->done) {
		// Polling means that sleeping is not possible, so the controller must have finished the
		// transfer before its transfer method returned.
		if (bus->poll_depth != 0)
			panic("usbd_transfer: not done");
		tsleep(xfer, 16, "usbsyn", 0);
	}
	splx(s);
	return xfer->status;
}

usb_status
usbd_sync_transfer(struct usb_xfer *xfer)
{
	xfer->flags |= XFER_SYNCHRONOUS;
	return usbd_transfer(xfer);
}

// Queues the transfer and tells the caller whether to start it: NORMAL_COMPLETION means the pipe
// was idle and is now claimed, IN_PROGRESS means an earlier transfer is running and this one waits
// its turn.
usb_status
usb_insert_transfer(struct usb_xfer *xfer)
{
	struct usb_pipe *pipe = xfer->pipe;
	int s = splsoftnet();
#ifdef DIAGNOSTIC
	// Queued twice, the pipe's queue would loop.
	if (xfer->qstate != USB_XFER_BUSY) {
		printf("usb_insert_transfer: xfer=%p not busy 0x%08x\n", xfer, xfer->qstate);
		splx(s);
		return INVAL;
	}
#endif
	xfer->qstate = USB_XFER_QUEUED;
	SIMPLEQ_NEXT(xfer, next) = nullptr;
	SIMPLEQ_INSERT_TAIL(&pipe->queue, xfer, next);
	usb_status err;
	if (pipe->running) {
		err = IN_PROGRESS;
	} else {
		// Set in the same blocked section as the test, so two submitters cannot both find the pipe
		// idle.
		pipe->running = 1;
		err = NORMAL_COMPLETION;
	}
	splx(s);
	return err;
}

// Takes back a queued transfer the controller never started, so that it
// can be submitted again.
void
usb_unqueue_transfer(struct usb_xfer *xfer)
{
	int s = splsoftnet();
	if (xfer->qstate == USB_XFER_QUEUED) {
		SIMPLEQ_REMOVE(&xfer->pipe->queue, xfer, usb_xfer, next);
		xfer->qstate = USB_XFER_BUSY;
	}
	splx(s);
}

// Called by the controller when a transfer ends, with status and actlen already set. It copies
// read data back, dequeues the transfer unless it repeats, reports to the owner and starts the
// next one.
void
usb_transfer_complete(struct usb_xfer *xfer)
{
	struct usb_pipe *pipe = xfer->pipe;
#ifdef DIAGNOSTIC
	if (xfer->qstate != USB_XFER_QUEUED)
		printf("usb_transfer_complete: xfer=%p not busy 0x%08x\n", xfer, xfer->qstate);
#endif
	if (pipe == nullptr) {
		printf("usbd_transfer_cb: pipe==0, xfer=%p\n", xfer);
		return;
	}
	struct usb_bus *bus = pipe->device->bus;
	// These values are read now because the callback may free the transfer or set it up again,
	// after which its fields cannot be relied on.
	const bool sync = (xfer->flags & XFER_SYNCHRONOUS) != 0;
	const usb_status status = xfer->status;
	const bool polling = bus->poll_depth != 0;
	const bool repeat = pipe->repeat != 0;

	if (polling)
		pipe->running = 0;
	// A controller's count beyond what was asked must not overrun the
	// driver's buffer.
	if (xfer->actlen > xfer->length) {
#ifdef DIAGNOSTIC
		printf("usb_transfer_complete: actlen > len %d > %d\n", (int)xfer->actlen,
		    (int)xfer->length);
#endif
		xfer->actlen = xfer->length;
	}
	if (!(xfer->flags & XFER_NO_COPY) && xfer->actlen != 0 && usbd_xfer_isread(xfer)) {
		memcpy(xfer->buffer, KERNADDR(&xfer->dma, 0), xfer->actlen);
		copy_count(COPY_USBD, xfer->actlen);
	}
	// A repeating transfer keeps its buffer, since the same memory serves its next round.
	if ((xfer->rq_flags & RQ_AUTO_BUF) && !repeat) {
		bus->methods->freem(bus, &xfer->dma);
		xfer->rq_flags &= ~RQ_AUTO_BUF;
	}
	if (!repeat) {
		if (SIMPLEQ_FIRST(&pipe->queue) == xfer) {
			SIMPLEQ_REMOVE_HEAD(&pipe->queue, next);
		} else {
#ifdef DIAGNOSTIC
			printf("usb_transfer_complete: bad dequeue %p != %p\n", xfer,
			    SIMPLEQ_FIRST(&pipe->queue));
#endif
			// Left in the queue, it would be started again.
			if (xfer->qstate == USB_XFER_QUEUED)
				SIMPLEQ_REMOVE(&pipe->queue, xfer, usb_xfer, next);
		}
		// Out of the queue before the callback runs, so the callback may submit the same transfer
		// again.
		xfer->qstate = USB_XFER_BUSY;
	}

	bus->xfers_done[pipe->endpoint->desc->bmAttributes & UE_XFERTYPE]++;
	// Set before the callback and the wakeup, because a synchronous waiter tests it to see whether
	// it still has to sleep.
	xfer->done = 1;
	// Isochronous frames report their own lengths: a short one is no error.
	const bool isoc = (pipe->endpoint->desc->bmAttributes & UE_XFERTYPE) == UE_ISOCHRONOUS;
	// With 64 bytes asked for and 18 received, a bulk transfer ends as SHORT_XFER unless the
	// driver passed XFER_SHORT_OK, in which case it stays NORMAL_COMPLETION.
	if (xfer->status == NORMAL_COMPLETION && xfer->actlen < xfer->length &&
	    !(xfer->flags & XFER_SHORT_OK) && !isoc)
		xfer->status = SHORT_XFER;

	if (repeat) {
		if (xfer->callback != nullptr)
			xfer->callback(xfer, xfer->priv, xfer->status);
		pipe->methods->done(xfer);
	} else {
		// The controller's method runs before the callback here, since a callback such as
		// usbd_do_request_async_cb frees the transfer.
		pipe->methods->done(xfer);
		if (xfer->callback != nullptr)
			xfer->callback(xfer, xfer->priv, xfer->status);
	}

	// Uses the saved flag and only the address of the transfer. A polling caller is not asleep, so
	// it needs no wakeup.
	if (sync && !polling)
		wakeup(xfer);

	// The repeating transfer still holds the head of the queue, so there is nothing else to start.
	if (repeat)
		return;
	// After a cancel or timeout an interface's pipe stops and leaves the next step to its driver.
	// A pipe without an interface carries on with its next queued transfer.
	if ((status == CANCELLED || status == TIMEOUT) && pipe->interface != nullptr)
		pipe->running = 0;
	else
		usbd_start_next(pipe);
}

void
usb_schedsoftintr(struct usb_bus *bus)
{
	// While polling, the completion work runs directly in the caller instead of waiting for a soft
	// interrupt.
	if (bus->poll_depth != 0)
		bus->methods->soft_intr(bus);
	else
		softint_schedule(bus->soft_handle);
}

usb_status
usbd_do_request(struct usb_device *dev, const struct usb_device_request *req, void *data)
{
	return usbd_do_request_flags(dev, req, data, 0, nullptr, USBD_DEFAULT_TIMEOUT);
}

usb_status
usbd_do_request_flags(struct usb_device *dev, const struct usb_device_request *req, void *data,
    uint16_t flags, int *actlen, uint32_t timeout)
{
	return usbd_do_request_flags_pipe(dev, dev->default_pipe, req, data, flags, actlen,
	    timeout);
}

// Runs one control request to its end on the given pipe, using a transfer of its own, so it needs
// a context that may sleep unless the bus is polling.
usb_status
usbd_do_request_flags_pipe(struct usb_device *dev, struct usb_pipe *pipe,
    const struct usb_device_request *req, void *data, uint16_t flags, int *actlen,
    uint32_t timeout)
{
#ifdef DIAGNOSTIC
	// Sleeping for the answer inside the controller's interrupt work
	// would never wake.
	if (dev->bus->hc_intr_depth != 0) {
		printf("usbd_do_request: not in process context\n");
		return INVAL;
	}
#endif
	struct usb_xfer *xfer = usbd_alloc_xfer(dev);
	if (xfer == nullptr)
		return NOMEM;
	usbd_setup_default_xfer(xfer, dev, nullptr, timeout, req, data, UGETW(req->wLength),
	    flags, nullptr);
	// usbd_setup_default_xfer has just chosen the default pipe; this replaces it with the
	// caller's.
	xfer->pipe = pipe;
	usb_status err = usbd_sync_transfer(xfer);
	// Read before the stall recovery, which uses the same transfer again and overwrites its count.
	if (actlen != nullptr)
		*actlen = (int)xfer->actlen;
	if (err == STALLED) {
		// Recover the default pipe; what the recovery answers is not the
		// caller's business.
		struct usb_device_request treq;
		usb_status_word status;
		treq.bmRequestType = UT_READ_ENDPOINT;
		treq.bRequest = UR_GET_STATUS;
		USETW(treq.wValue, 0);
		USETW(treq.wIndex, 0);
		USETW(treq.wLength, sizeof(status));
		usbd_setup_default_xfer(xfer, dev, nullptr, USBD_DEFAULT_TIMEOUT, &treq, &status,
		    sizeof(status), 0, nullptr);
		// Bit 0 of the endpoint status is the halt bit; the clear request is sent only when it is
		// set.
		if (usbd_sync_transfer(xfer) == NORMAL_COMPLETION &&
		    (UGETW(status.wStatus) & 1) != 0) {
			treq.bmRequestType = UT_WRITE_ENDPOINT;
			treq.bRequest = UR_CLEAR_FEATURE;
			USETW(treq.wValue, UF_ENDPOINT_HALT);
			USETW(treq.wIndex, 0);
			USETW(treq.wLength, 0);
			usbd_setup_default_xfer(xfer, dev, nullptr, USBD_DEFAULT_TIMEOUT, &treq,
			    &status, 0, 0, nullptr);
			(void)usbd_sync_transfer(xfer);
		}
	}
	usbd_free_xfer(xfer);
	return err;
}

// NORMAL_COMPLETION here means the request was submitted, not that the device accepted it; the
// outcome is not reported. The data buffer must stay valid until the transfer completes.
usb_status
usbd_do_request_async(struct usb_device *dev, const struct usb_device_request *req,
    void *data)
{
	struct usb_xfer *xfer = usbd_alloc_xfer(dev);
	if (xfer == nullptr)
		return NOMEM;
	usbd_setup_default_xfer(xfer, dev, nullptr, USBD_DEFAULT_TIMEOUT, req, data,
	    UGETW(req->wLength), 0, usbd_do_request_async_cb);
	usb_status err = usbd_transfer(xfer);
	// Without a transfer in progress the callback is not relied on to free it, so it is released
	// here.
	if (err != IN_PROGRESS) {
		usbd_free_xfer(xfer);
		return err;
	}
	return NORMAL_COMPLETION;
}

// Submits a transfer and sleeps until it ends or a signal arrives. On entry *size is the length
// wanted; after a completed wait it holds the count moved, even if the status is an error.
usb_status
usbd_bulk_transfer(struct usb_xfer *xfer, struct usb_pipe *pipe, uint16_t flags,
    uint32_t timeout, void *buf, uint32_t *size, const char *wmesg)
{
	usbd_setup_xfer(xfer, pipe, nullptr, buf, *size, flags, timeout, usbd_wake_cb);
	// Soft interrupts stay blocked from submission until tsleep, so the wakeup from usbd_wake_cb
	// cannot come before the sleep begins.
	int s = splsoftnet();
	usb_status err = usbd_transfer(xfer);
	if (err != IN_PROGRESS) {
		splx(s);
		return err;
	}
	// The sleep has no time limit of its own; the transfer's timeout is what bounds it.
	int error = tsleep(xfer, 22 | PCATCH, wmesg, 0);
	splx(s);
	if (error != 0) {
		// The transfer must be off the pipe before returning, since the controller would otherwise
		// still be using the caller's transfer and buffer.
		usbd_abort_pipe(pipe);
		return INTERRUPTED;
	}
	usbd_get_xfer_status(xfer, nullptr, nullptr, size, &err);
	if (err != NORMAL_COMPLETION)
		usbd_clear_endpoint_stall(pipe);
	return err;
}

usb_status
usbd_intr_transfer(struct usb_xfer *xfer, struct usb_pipe *pipe, uint16_t flags,
    uint32_t timeout, void *buf, uint32_t *size, const char *wmesg)
{
	return usbd_bulk_transfer(xfer, pipe, flags, timeout, buf, size, wmesg);
}

// Polling nests by depth, so each call with on set needs a matching one without it.
void
usbd_set_polling(struct usb_device *dev, int on)
{
	if (on)
		dev->bus->poll_depth++;
	else
		dev->bus->poll_depth--;
	// Runs the controller's soft interrupt work at once, so completions pending at the switch are
	// handled in either direction.
	dev->bus->methods->soft_intr(dev->bus);
}

void
usbd_dopoll(struct usb_interface *iface)
{
	iface->device->bus->methods->do_poll(iface->device->bus);
}

int
usbd_ratecheck(struct timeval *last)
{
	static struct timeval errinterval;
	errinterval.tv_sec = 0;
	// A quarter of a second between messages, so at most about four a second for each caller's
	// timestamp.
	errinterval.tv_usec = 250000;
	return ratecheck(last, &errinterval);
}

// Sleeps on the device's address until usb_detach_wakeup is called for the same device. After 60
// seconds it prints a message and returns, so returning does not prove the detach has finished.
void
usb_detach_wait(device_t dv)
{
	if (tsleep(dv, 22, "usbdet", 60 * hz) == EWOULDBLOCK)
		printf("usb_detach_wait: %s didn't detach\n", device_xname(dv));
}

void
usb_detach_wakeup(device_t dv)
{
	wakeup(dv);
}
