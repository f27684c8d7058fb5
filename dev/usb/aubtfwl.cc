// The firmware loader of a USB Bluetooth controller that comes up without
// its firmware: the image's first 20 bytes go in a vendor request, the
// rest in bulk chunks. The device then leaves the bus and comes back as a
// controller the transport driver takes.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/device.h"
#include "sys/firmload.h"
#include "dev/usb/usb.h"
#include "dev/usb/usbdi.h"
#include "dev/usb/usbdi_util.h"
#include "dev/usb/usb_event.h"

namespace {

// Splits the image between the two ways of sending it: these bytes go in the control request, and
// the bulk loop starts at this same offset.
constexpr int AR3K_FIRMWARE_HEADER_SIZE = 20;
constexpr uint32_t AR3K_FIRMWARE_CHUNK_SIZE = 4096;
constexpr uint8_t AR3K_SEND_FIRMWARE = 0x01;
constexpr uint8_t AR3K_BULK_EP = 0x02;
const char AR3K_FIRMWARE[] = "ath3k-1.fw";

struct aubtfwl_softc {
	struct usb_device *sc_udev;
};

int
aubtfwl_match(device_t, cfdata_t, void *aux)
{
	const struct usb_device_attach_args *uaa = (const struct usb_device_attach_args *)aux;
	if (uaa->vendor == 0x0CF3 && uaa->product == 0x3000)
		return UMATCH_VENDOR_PRODUCT;
	return UMATCH_NONE;
}

// Runs once the root file system is mounted, because the image is read from a file. It returns
// nothing, so a failure shows only as a console message. If the open fails there is no handle to
// close, hence the plain return; later failures leave through the label out.
void
aubtfwl_attach_hook(device_t self)
{
	struct aubtfwl_softc *sc = (struct aubtfwl_softc *)device_private(self);
	firmware_handle_t fh;
	int error = firmware_open("ubt", AR3K_FIRMWARE, &fh);
	if (error != 0) {
		aprint_error_dev(self, "%s open fail %d\n", AR3K_FIRMWARE, error);
		return;
	}
	const uint64_t fwsize = firmware_get_size(fh);
	// These start as null so that the clean-up can tell which were obtained. They are also
	// declared ahead of the first goto, since C++ forbids a jump past an initialised variable in
	// the same scope.
	struct usb_interface *iface = nullptr;
	struct usb_pipe *pipe = nullptr;
	struct usb_xfer *xfer = nullptr;
	uint8_t *buf = nullptr;
	usb_status err = usbd_set_config_no(sc->sc_udev, 1, 0);
	if (err != NORMAL_COMPLETION) {
		aprint_error_dev(self, "could not set configuration no\n");
		goto out;
	}
	err = usbd_device2interface_handle(sc->sc_udev, 0, &iface);
	if (err != NORMAL_COMPLETION) {
		aprint_error_dev(self, "failed to get interface, %s\n", usbd_errstr(err));
		goto out;
	}
	err = usbd_open_pipe(iface, AR3K_BULK_EP, OPEN_EXCLUSIVE, &pipe);
	if (err != NORMAL_COMPLETION) {
		aprint_error_dev(self, "failed to open pipe, %s\n", usbd_errstr(err));
		goto out;
	}
	xfer = usbd_alloc_xfer(sc->sc_udev);
	if (xfer == nullptr) {
		aprint_error_dev(self, "failed to alloc xfer\n");
		goto out;
	}
	// The buffer belongs to the transfer and goes away with it, so it has no release of its own
	// below. It first holds the header and is then reused for each chunk.
	buf = (uint8_t *)usbd_alloc_buffer(xfer, AR3K_FIRMWARE_CHUNK_SIZE);
	if (buf == nullptr) {
		aprint_error_dev(self, "failed to alloc buffer\n");
		goto out;
	}
	error = firmware_read(fh, 0, buf, AR3K_FIRMWARE_HEADER_SIZE);
	if (error != 0) {
		aprint_error_dev(self, "firmware_read failed %d\n", error);
		goto out;
	}
	aprint_verbose_dev(self, "beginning firmware load\n");
	{
		struct usb_device_request req;
		req.bmRequestType = UT_WRITE_VENDOR_DEVICE;
		req.bRequest = AR3K_SEND_FIRMWARE;
		USETW(req.wValue, 0);
		USETW(req.wIndex, 0);
		USETW(req.wLength, AR3K_FIRMWARE_HEADER_SIZE);
		err = usbd_do_request(sc->sc_udev, &req, buf);
		if (err != NORMAL_COMPLETION) {
			aprint_error_dev(self, "%s\n", usbd_errstr(err));
			goto out;
		}
	}
	// For example, an image of 10000 bytes is sent from offset 20 as 4096, 4096 and 1788 bytes,
	// with offs going through 4116 and 8212 to 10000. An image of just the header skips the loop.
	for (uint64_t offs = AR3K_FIRMWARE_HEADER_SIZE; offs < fwsize;) {
		const uint64_t left = fwsize - offs;
		uint32_t n = left < AR3K_FIRMWARE_CHUNK_SIZE ? (uint32_t)left : AR3K_FIRMWARE_CHUNK_SIZE;
		if (firmware_read(fh, offs, buf, n) != 0)
			break;
		// The data already sits in the transfer's own buffer, so XFER_NO_COPY avoids a second
		// copy. n goes in as the length wanted and comes back as the length moved, and offs
		// advances by the latter.
		err = usbd_bulk_transfer(xfer, pipe, XFER_NO_COPY, USBD_DEFAULT_TIMEOUT, buf, &n,
		    "aubtfw");
		if (err != NORMAL_COMPLETION) {
			aprint_error_dev(self, "xfer failed, %s\n", usbd_errstr(err));
			break;
		}
		offs += n;
	}
	aprint_verbose_dev(self, "firmware load complete\n");
// Success and failure both end here, with the firmware handle open in either case.
out:
	if (xfer != nullptr)
		usbd_free_xfer(xfer);
	if (pipe != nullptr) {
		usbd_abort_pipe(pipe);
		usbd_close_pipe(pipe);
	}
	firmware_close(fh);
}

void
aubtfwl_attach(device_t, device_t self, void *aux)
{
	struct aubtfwl_softc *sc = (struct aubtfwl_softc *)device_private(self);
	const struct usb_device_attach_args *uaa = (const struct usb_device_attach_args *)aux;
	aprint_naive("\n");
	aprint_normal("\n");
	// The device must be stored before the hook is registered: with the root already mounted, as
	// on a later plug-in, config_mountroot may call the hook at once.
	sc->sc_udev = uaa->device;
	config_mountroot(self, aubtfwl_attach_hook);
}

int
aubtfwl_detach(device_t self, int)
{
	struct aubtfwl_softc *sc = (struct aubtfwl_softc *)device_private(self);
	usbd_add_drv_event(USB_EVENT_DRIVER_DETACH, sc->sc_udev, self);
	return 0;
}

} // namespace

struct cfattach aubtfwl_ca = {"aubtfwl", {nullptr, nullptr}, sizeof(struct aubtfwl_softc),
    DVF_PRIV_ALLOC, aubtfwl_match, aubtfwl_attach, aubtfwl_detach, nullptr, nullptr,
    nullptr};
