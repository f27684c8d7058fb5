// Console dumps of the stack's interface, device, endpoint and pipe
// records, for whoever debugs a driver or a host controller.

#include "sys/types.h"
#include "sys/systm.h"
#include "dev/usb/usbdivar.h"

void
usbd_dump_iface(struct usb_interface *iface)
{
	printf("usbd_dump_iface: iface=%p\n", iface);
	if (iface == nullptr)
		return;
	// The interface keeps no driver pointer of its own.
	printf(" device=%p idesc=%p index=%d altindex=%d priv=%p\n", iface->device, iface->desc,
	    iface->index, iface->alt_index, (void *)nullptr);
}

void
usbd_dump_device(struct usb_device *dev)
{
	printf("usbd_dump_device: dev=%p\n", dev);
	if (dev == nullptr)
		return;
	printf(" bus=%p default_pipe=%p\n", dev->bus, dev->default_pipe);
	printf(" address=%d config=%d depth=%d speed=%d self_powered=%d power=%d langid=%d\n",
	    dev->address, dev->config_value, dev->depth, dev->speed, dev->self_powered,
	    dev->power_ma, dev->lang_id);
}

void
usbd_dump_endpoint(struct usb_endpoint *endp)
{
	printf("usbd_dump_endpoint: endp=%p\n", endp);
	if (endp == nullptr)
		return;
	printf(" edesc=%p refcnt=%d\n", endp->desc, endp->open_count);
	if (endp->desc != nullptr)
		printf(" bEndpointAddress=0x%02x\n", endp->desc->bEndpointAddress);
}

void
usbd_dump_queue(struct usb_pipe *pipe)
{
	printf("usbd_dump_queue: pipe=%p\n", pipe);
	if (pipe == nullptr)
		return;
	struct usb_xfer *xfer;
	SIMPLEQ_FOREACH(xfer, &pipe->queue, next)
		printf("  xfer=%p\n", xfer);
}

void
usbd_dump_pipe(struct usb_pipe *pipe)
{
	printf("usbd_dump_pipe: pipe=%p\n", pipe);
	if (pipe == nullptr)
		return;
	usbd_dump_iface(pipe->interface);
	usbd_dump_device(pipe->device);
	usbd_dump_endpoint(pipe->endpoint);
	printf(" (usbd_dump_pipe:)\n refcnt=%d running=%d aborting=%d\n", pipe->ref_count,
	    pipe->running, pipe->aborting);
	printf(" intrxfer=%p, repeat=%d, interval=%d\n", pipe->repeat_xfer, pipe->repeat,
	    pipe->interval);
}
