// Sigmatel bridge dongles: the bridge class after a firmware download,
// with a three-byte header on each side and a pad byte where a frame would
// otherwise end exactly on a packet boundary.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/device.h"
#include "sys/uio.h"
#include "sys/firmload.h"
#include "lib/libkern/libkern.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usbdi_util.h"
#include "dev/usb/uirdavar.h"

namespace {

// Used for both the header built in stuirda_write and sc_hdszi, the size given to the shared uirda
// code.
constexpr uint8_t STUIRDA_HEADER_SIZE = 3;
constexpr uint8_t STUIRDA_TURNAROUND = 7;
// One byte under the 1024-byte transfer buffer allocated in stuirda_send_image, and must not grow
// beyond it.
constexpr uint32_t STUIRDA_CHUNK = 1023;
constexpr uint8_t STUIRDA_DLMODE = 2;

const struct usb_dev_entry stuirda_devs[] = {
	{0x066f, 0x4116},	// StIR4116 SIR
	{0x066f, 0x4210},	// StIR4210 FIR
	{0x066f, 0x4220},	// StIR4220 VFIR
};

int
stuirda_match(device_t, cfdata_t, void *aux)
{
	const struct usb_interface_attach_args *uiaa = (const struct usb_interface_attach_args *)aux;
	return usb_match_device(stuirda_devs, __arraycount(stuirda_devs), sizeof(stuirda_devs[0]),
	    uiaa->vendor, uiaa->product) != nullptr ? UMATCH_VENDOR_PRODUCT : UMATCH_NONE;
}

// The image after the text header's 0x1a and the magic; false without one.
bool
stuirda_find_image(const uint8_t *fw, size_t size, size_t *start)
{
	// The bound keeps the marker and the four magic bytes inside the file, so anything under 22
	// bytes is rejected. A marker at offset 100 puts the image at 105.
	for (size_t i = 17; i + 5 <= size; i++) {
		if (fw[i] != 0x1a)
			continue;
		// The first 0x1a from offset 17 on decides: if the magic does not follow it, the search
		// ends instead of trying later ones.
		if (memcmp(fw + i + 1, "STMP", 4) != 0)
			return false;
		*start = i + 5;
		return true;
	}
	return false;
}

int
stuirda_send_image(struct uirda_softc *sc, const uint8_t *p, uint32_t left)
{
	const char *name = device_xname(sc->sc_dev);
	struct usb_pipe *pipe;
	usb_status rc = usbd_open_pipe(sc->sc_iface, (uint8_t)sc->sc_wr_addr, 0, &pipe);
	if (rc != NORMAL_COMPLETION) {
		aprint_error("%s: Cannot open pipe, rc=%d\n", name, rc);
		return EIO;
	}
	int error = 0;
	struct usb_xfer *xfer = usbd_alloc_xfer(sc->sc_udev);
	// Allocation failures set error rather than return, which skips the loop and still reaches the
	// common clean-up at the end.
	uint8_t *buf = xfer == nullptr ? nullptr : (uint8_t *)usbd_alloc_buffer(xfer, 1024);
	if (xfer == nullptr) {
		aprint_error("%s: Cannot alloc xfer\n", name);
		error = ENOMEM;
	} else if (buf == nullptr) {
		aprint_error("%s: Cannot alloc usb buf\n", name);
		error = ENOMEM;
	}
	uint32_t written = 0;
	// An image of 2500 bytes goes out as 1023, 1023 and 454. The transfer stores the number of
	// bytes sent in n, and the counters advance by that.
	while (error == 0 && left > 0) {
		uint32_t n = MIN(left, STUIRDA_CHUNK);
		memcpy(buf, p, n);
		rc = usbd_bulk_transfer(xfer, pipe, XFER_FORCE_SHORT | XFER_NO_COPY,
		    USBD_DEFAULT_TIMEOUT, buf, &n, "uirda-fw-wr");
		if (rc != NORMAL_COMPLETION) {
			aprint_error("%s: write: rc=%d, %d bytes written\n", name, rc, written);
			error = usbd_status_errno(rc);
			break;
		}
		p += n;
		left -= n;
		written += n;
		aprint_debug("%s: write: rc=%d, %d left\n", name, rc, left);
	}
	if (error == 0) {
		aprint_debug("%s: written %d\n", name, written);
		usbd_delay_ms(sc->sc_udev, 100);
	}
	if (xfer != nullptr)
		usbd_free_xfer(xfer);
	usbd_close_pipe(pipe);
	return error;
}

// Runs as the sc_loadfw hook. The image goes out only after the device has accepted the switch to
// download mode, and a nonzero result is either a USB status or an errno value.
int
stuirda_fwload(struct uirda_softc *sc)
{
	const char *name = device_xname(sc->sc_dev);
	aprint_debug("%s: needing to download firmware\n", name);
	struct usb_device_descriptor dd;
	usb_status rc = usbd_get_device_desc(sc->sc_udev, &dd);
	if (rc != NORMAL_COMPLETION) {
		aprint_error("%s: can't get device descriptor, status %d\n", name, rc);
		return rc;
	}
	rc = uirda_class_desc(sc);
	// A failure here is only reported; the download goes ahead without the class descriptor.
	if (rc != NORMAL_COMPLETION)
		aprint_error_dev(sc->sc_dev, "error %d reading class desc\n", rc);

	char fwname[12];
	// The device release picks the file, high byte first: descriptor bytes 0x10 0x04 give
	// "42100410.sb". That is 11 characters and the terminator, which fills fwname exactly.
	snprintf(fwname, sizeof(fwname), "4210%02x%02x.sb", dd.bcdDevice[1], dd.bcdDevice[0]);
	aprint_debug("%s: Attempting to load firmware %s\n", name, fwname);
	firmware_handle_t fh;
	if (firmware_open("stuirda", fwname, &fh) != 0) {
		aprint_error("%s: Cannot load firmware\n", name);
		return 0;
	}
	const uint64_t size = firmware_get_size(fh);
	aprint_debug("%s: Firmware size %lld\n", name, (long long)size);
	uint8_t *fw = size == 0 ? nullptr : (uint8_t *)firmware_malloc((size_t)size);
	if (fw == nullptr) {
		aprint_error("%s: Cannot load firmware: out of memory\n", name);
		firmware_close(fh);
		return 0;
	}
	int error = firmware_read(fh, 0, fw, (size_t)size);
	if (error != 0) {
		aprint_error("%s: Cannot read firmware\n", name);
		goto out;
	}
	size_t start;
	if (!stuirda_find_image(fw, (size_t)size, &start)) {
		aprint_error("%s: Bad firmware\n", name);
		goto out;
	}
	{
		struct usb_device_request req;
		req.bmRequestType = UT_WRITE_VENDOR_DEVICE;
		req.bRequest = STUIRDA_DLMODE;
		USETW(req.wValue, 0);
		USETW(req.wIndex, 0);
		USETW(req.wLength, 0);
		rc = usbd_do_request(sc->sc_udev, &req, nullptr);
		if (rc != NORMAL_COMPLETION) {
			aprint_error("%s: Cannot switch to f/w d/l mode, error %d\n", name, rc);
			error = rc;
			goto out;
		}
		// Gives the device 100 ms to change mode before the first bulk write.
		usbd_delay_ms(sc->sc_udev, 100);
		error = stuirda_send_image(sc, fw + start, (uint32_t)(size - start));
	}
out:
	// Every path after the allocation ends here, and the size passed must be the one used for
	// firmware_malloc.
	firmware_free(fw, (size_t)size);
	firmware_close(fh);
	return error;
}

int
stuirda_write(void *h, struct uio *uio, int)
{
	const uint32_t n = (uint32_t)uio->uio_resid;
	// A frame ending exactly on a 128-byte packet (but not a 512-byte one)
	// needs a pad byte after it for the dongle to see its end.
	const uint8_t pad = n != 0 && n % 128 == 0 && n % 512 != 0 ? 1 : 0;
	const uint8_t header[STUIRDA_HEADER_SIZE] = {0, pad, STUIRDA_TURNAROUND};
	return uirda_send((struct uirda_softc *)h, uio, header, sizeof(header), pad);
}

void
stuirda_attach(device_t parent, device_t self, void *aux)
{
	struct uirda_softc *sc = (struct uirda_softc *)device_private(self);
	// These three fields are what sets this driver apart from the plain bridge class, and they are
	// filled in before uirda_attach starts working on the same softc.
	sc->sc_loadfw = stuirda_fwload;
	sc->sc_irm = &stuirda_methods;
	sc->sc_hdszi = STUIRDA_HEADER_SIZE;
	uirda_attach(parent, self, aux);
}

} // namespace

// Only the write entry is this driver's own; the others come from the uirda class, and the order
// follows struct irframe_methods.
const struct irframe_methods stuirda_methods = {
	uirda_open, uirda_close, uirda_read, stuirda_write, uirda_poll, uirda_kqfilter,
	uirda_set_params, uirda_get_speeds, uirda_get_turnarounds,
};

struct cfattach stuirda_ca = {
	"stuirda", {nullptr, nullptr}, sizeof(struct uirda_softc), DEV_PRIV_SEPARATE, stuirda_match,
	stuirda_attach, uirda_detach, uirda_activate, nullptr, uirda_childdet,
};
