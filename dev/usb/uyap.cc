// The YAP phone arrives without firmware: load it into the EZ-USB core and
// let the core run, after which the phone leaves the bus and comes back as
// the phone proper. Nothing else is attached here.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/ezload.h"

namespace {

constexpr uint16_t UYAP_VENDOR = 0x1527;	// Silicon Portals
constexpr uint16_t UYAP_PRODUCT = 0x0200;	// YAP Phone, no firmware

// The phone maker's image is not ours to carry; this one only parks the
// core (a jump to itself at the reset vector), so the download and the
// reset run as they would with the real image, which takes its place here.
const uint8_t uyap_park[2] = {0x80, 0xfe};
const struct ezdata uyap_firmware[] = {
	{sizeof(uyap_park), 0x0000, uyap_park},
	{0, 0, nullptr},
};
const struct ezdata *const uyap_firmwares[] = {uyap_firmware, nullptr};

int
uyap_match(device_t, cfdata_t, void *aux)
{
	struct usb_device_attach_args *uaa = (struct usb_device_attach_args *)aux;
	return uaa->vendor == UYAP_VENDOR && uaa->product == UYAP_PRODUCT ?
	    UMATCH_VENDOR_PRODUCT : UMATCH_NONE;
}

void
uyap_attach(device_t, device_t self, void *aux)
{
	struct usb_device_attach_args *uaa = (struct usb_device_attach_args *)aux;
	aprint_naive("\n");
	aprint_normal("\n");
	char *devinfo = usbd_devinfo_alloc(uaa->device, 0);
	aprint_normal_dev(self, "%s\n", devinfo);
	usbd_devinfo_free(devinfo);
	aprint_verbose_dev(self, "downloading firmware\n");
	const usb_status err = ezload_downloads_and_reset(uaa->device, uyap_firmwares);
	if (err != NORMAL_COMPLETION) {
		aprint_error_dev(self, "download ezdata error: %s\n", usbd_errstr(err));
		return;
	}
	aprint_verbose_dev(self, "firmware download complete, disconnecting.\n");
}

int
uyap_detach(device_t, int)
{
	return 0;
}

int
uyap_activate(device_t, enum devact_t)
{
	return 0;
}

} // namespace

struct cfattach uyap_ca = {
	"uyap", {nullptr, nullptr}, 0, 0,
	uyap_match, uyap_attach, uyap_detach, uyap_activate, nullptr, nullptr,
};
