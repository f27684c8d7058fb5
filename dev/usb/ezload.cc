// EZ-USB download: every write is the loader's vendor request to load
// internal memory, at most 16 bytes at a time.

#include "sys/types.h"
#include "sys/systm.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/ezload.h"

namespace {

constexpr uint8_t ANCHOR_LOAD_INTERNAL = 0xa0;
constexpr uint16_t ANCHOR_CPUCS_REG = 0x7f92;	// bit 0 holds the core in reset
constexpr int ANCHOR_CHUNK = 16;
constexpr unsigned EZLOAD_SETTLE_MS = 250;

usb_status
ezload_write(struct usb_device *dev, uint16_t addr, const uint8_t *data, uint16_t len)
{
	struct usb_device_request req;
	req.bmRequestType = UT_WRITE_VENDOR_DEVICE;
	req.bRequest = ANCHOR_LOAD_INTERNAL;
	USETW(req.wValue, addr);
	USETW(req.wIndex, 0);
	USETW(req.wLength, len);
	// The request only reads the bytes it sends.
	return usbd_do_request(dev, &req, const_cast<uint8_t *>(data));
}

} // namespace

usb_status
ezload_reset(struct usb_device *dev, int reset)
{
	const uint8_t rst = reset ? 1 : 0;
	return ezload_write(dev, ANCHOR_CPUCS_REG, &rst, 1);
}

usb_status
ezload_download(struct usb_device *dev, const struct ezdata *rec)
{
	for (; rec->length != 0; rec++) {
		for (int off = 0; off < rec->length; off += ANCHOR_CHUNK) {
			const int len = rec->length - off < ANCHOR_CHUNK ? rec->length - off :
			    ANCHOR_CHUNK;
			usb_status err = ezload_write(dev, (uint16_t)(rec->address + off),
			    rec->data + off, (uint16_t)len);
			if (err != NORMAL_COMPLETION)
				return err;
		}
	}
	return NORMAL_COMPLETION;
}

usb_status
ezload_downloads_and_reset(struct usb_device *dev, const struct ezdata *const *images)
{
	usb_status err = ezload_reset(dev, 1);
	if (err != NORMAL_COMPLETION)
		return err;
	usbd_delay_ms(dev, EZLOAD_SETTLE_MS);
	for (; *images != nullptr; images++) {
		err = ezload_download(dev, *images);
		if (err != NORMAL_COMPLETION)
			return err;
	}
	usbd_delay_ms(dev, EZLOAD_SETTLE_MS);
	err = ezload_reset(dev, 0);
	usbd_delay_ms(dev, EZLOAD_SETTLE_MS);
	return err;
}
