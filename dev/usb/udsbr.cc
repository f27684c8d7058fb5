// The USB FM tuner: a radio device whose tuning, sound on and off and
// stereo status are single vendor requests answering one byte each.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/device.h"
#include "lib/libkern/libkern.h"
#include "dev/radio_if.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usbdi_util.h"
#include "dev/usb/usb_event.h"
#include "dev/usb/udsbrvar.h"

namespace {

constexpr uint16_t UDSBR_VENDOR = 0x04b4, UDSBR_PRODUCT = 0x1002;
constexpr uint32_t UDSBR_SETTLE_MS = 240;

// Frequency in kHz to the tuner's divider: the intermediate frequency
// added, in 12.5 kHz steps.
constexpr uint32_t
udsbr_divider(uint32_t khz)
{
	return (khz * 1000 + 10700001) / 12500;
}
static_assert(udsbr_divider(100000) == 8856, "100.0 MHz tunes with divider 0x2298");

// The request's answer: 1 when bit 0 of the returned byte is clear.
int
udsbr_req(struct udsbr_softc *sc, uint8_t ureq, uint16_t value, uint16_t index)
{
	struct usb_device_request req;
	req.bmRequestType = UT_READ_VENDOR_DEVICE;
	req.bRequest = ureq;
	USETW(req.wValue, value);
	USETW(req.wIndex, index);
	USETW(req.wLength, 1);
	uint8_t data = 0;
	const usb_status err = usbd_do_request(sc->sc_udev, &req, &data);
	if (err != NORMAL_COMPLETION)
		aprint_error_dev(sc->sc_dev, "request failed err=%d\n", err);
	return (data & 1) == 0;
}

void
udsbr_setfreq(struct udsbr_softc *sc, uint32_t khz)
{
	const uint32_t d = udsbr_divider(khz);
	(void)udsbr_req(sc, 1, (d >> 8) & 0xff, d & 0xff);
	(void)udsbr_req(sc, 0, 0x96, 0xb7);
	usbd_delay_ms(sc->sc_udev, UDSBR_SETTLE_MS);
}

void
udsbr_start(struct udsbr_softc *sc)
{
	(void)udsbr_req(sc, 0, 0x00, 0xc7);
	(void)udsbr_req(sc, 2, 0x01, 0x00);
}

void
udsbr_stop(struct udsbr_softc *sc)
{
	(void)udsbr_req(sc, 0, 0x16, 0x1c);
	(void)udsbr_req(sc, 2, 0x00, 0x00);
}

int
udsbr_get_info(void *v, struct radio_info *ri)
{
	struct udsbr_softc *sc = (struct udsbr_softc *)v;
	ri->mute = sc->sc_mute;
	ri->volume = sc->sc_vol ? 255 : 0;
	ri->rfreq = 0;
	ri->lock = 0;
	ri->freq = sc->sc_freq;
	ri->caps = 1;	// stereo detection
	ri->info = udsbr_req(sc, 0, 0x00, 0x24) ? 1 : 0;
	return 0;
}

int
udsbr_set_info(void *v, struct radio_info *ri)
{
	struct udsbr_softc *sc = (struct udsbr_softc *)v;
	sc->sc_mute = ri->mute != 0;
	sc->sc_vol = ri->volume != 0;
	sc->sc_freq = ri->freq;
	udsbr_setfreq(sc, sc->sc_freq);
	if (sc->sc_mute || !sc->sc_vol)
		udsbr_stop(sc);
	else
		udsbr_start(sc);
	return 0;
}

const struct radio_hw_if udsbr_hw_if = {
	nullptr, nullptr, udsbr_get_info, udsbr_set_info, nullptr,
};

int
udsbr_match(device_t, cfdata_t, void *aux)
{
	const struct usb_device_attach_args *uaa = (const struct usb_device_attach_args *)aux;
	return uaa->vendor == UDSBR_VENDOR && uaa->product == UDSBR_PRODUCT ?
	    UMATCH_VENDOR_PRODUCT : UMATCH_NONE;
}

void
udsbr_attach(device_t, device_t self, void *aux)
{
	struct udsbr_softc *sc = (struct udsbr_softc *)device_private(self);
	const struct usb_device_attach_args *uaa = (const struct usb_device_attach_args *)aux;
	sc->sc_dev = self;
	aprint_naive("\n");
	aprint_normal("\n");
	char *devinfo = usbd_devinfo_alloc(uaa->device, 0);
	aprint_normal_dev(self, "%s\n", devinfo);
	usbd_devinfo_free(devinfo);
	if (usbd_set_config_no(uaa->device, 1, 1) != NORMAL_COMPLETION) {
		aprint_error_dev(self, "setting config no failed\n");
		return;
	}
	sc->sc_udev = uaa->device;
	usbd_add_drv_event(USB_EVENT_DRIVER_ATTACH, sc->sc_udev, self);
	sc->sc_child = radio_attach_mi(&udsbr_hw_if, sc, self);
}

int
udsbr_detach(device_t self, int flags)
{
	struct udsbr_softc *sc = (struct udsbr_softc *)device_private(self);
	if (sc->sc_child != nullptr) {
		const int error = config_detach(sc->sc_child, flags);
		if (error != 0)
			return error;
		sc->sc_child = nullptr;
	}
	if (sc->sc_udev != nullptr)
		usbd_add_drv_event(USB_EVENT_DRIVER_DETACH, sc->sc_udev, self);
	return 0;
}

int
udsbr_activate(device_t self, devact_t act)
{
	struct udsbr_softc *sc = (struct udsbr_softc *)device_private(self);
	if (act != DVACT_DEACTIVATE)
		return EOPNOTSUPP;
	sc->sc_dying = 1;
	return 0;
}

void
udsbr_childdet(device_t self, device_t child)
{
	struct udsbr_softc *sc = (struct udsbr_softc *)device_private(self);
	if (sc->sc_child == child)
		sc->sc_child = nullptr;
}

} // namespace

struct cfattach udsbr_ca = {
	"udsbr", {nullptr, nullptr}, sizeof(struct udsbr_softc), DEV_PRIV_SEPARATE, udsbr_match,
	udsbr_attach, udsbr_detach, udsbr_activate, nullptr, udsbr_childdet,
};

const struct radio_hw_if *const udsbr_methods = &udsbr_hw_if;
