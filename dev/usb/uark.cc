// Arkmicro serial adapters: a 16550 behind a vendor request per register,
// clocked at 3 MHz; no control lines.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/termios.h"
#include "dev/usb/usbdi.h"
#include "dev/usb/usbdi_util.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usb_event.h"
#include "dev/usb/ucomvar.h"

namespace {

// The request code uark_cmd puts in bRequest. The register number travels in wIndex and its value
// in wValue, so a register write has no data stage.
constexpr uint8_t UARK_WRITE = 0xfe;
enum : uint16_t { UARK_DIVLO = 0, UARK_DIVHI = 1, UARK_LCR = 3 };
// Bit 7 is the 16550 divisor latch: while it is set, registers 0 and 1 hold the two halves of the
// divisor. The low bits, 0x03, mean eight data bits, no parity and one stop bit.
constexpr uint8_t UARK_LCR_DIVLATCH_8N1 = 0x83, UARK_LCR_8N1 = 0x03;

struct uark_softc {
	device_t sc_dev;
	struct usb_device *sc_udev;
	struct usb_interface *sc_iface;
	device_t sc_subdev;
	u_char	sc_msr, sc_lsr;
	u_char	sc_dying;
};

const struct usb_dev_entry uark_devs[] = {
	{0x6547, 0x0232},	// ArkMicroChips USB-UART controller
};

// Writes one register. The null buffer goes with wLength 0, and a completion other than
// NORMAL_COMPLETION comes back as EIO.
int
uark_cmd(struct uark_softc *sc, uint16_t index, uint16_t value)
{
	struct usb_device_request req;
	req.bmRequestType = UT_WRITE_VENDOR_DEVICE;
	req.bRequest = UARK_WRITE;
	USETW(req.wValue, value);
	USETW(req.wIndex, index);
	USETW(req.wLength, 0);
	return usbd_do_request(sc->sc_udev, &req, nullptr) == NORMAL_COMPLETION ? 0 : EIO;
}

void
uark_get_status(void *vsc, int, u_char *lsr, u_char *msr)
{
	struct uark_softc *sc = (struct uark_softc *)vsc;
	if (lsr != nullptr)
		*lsr = sc->sc_lsr;
	if (msr != nullptr)
		*msr = sc->sc_msr;
}

void
uark_set(void *, int, int, int)
{
	// The chip has no control lines to set.
}

// An unlisted speed is refused before any register is written, so the old line setting stays. The
// list also keeps a speed of 0 away from the division below.
int
uark_param(void *vsc, int, struct termios *t)
{
	struct uark_softc *sc = (struct uark_softc *)vsc;
	switch (t->c_ospeed) {
	case 300: case 600: case 1200: case 1800: case 2400: case 4800: case 9600: case 19200:
	case 38400: case 57600: case 115200:
		break;
	default:
		return EINVAL;
	}
	// The division rounds down: 9600 gives 312 (0x138), sent as 0x38 low and 0x01 high, and 115200
	// gives 26. The slowest speed, 300, gives 10000, which still fits the two 8-bit halves.
	const uint32_t div = 3000000 / (uint32_t)t->c_ospeed;
	(void)uark_cmd(sc, UARK_LCR, UARK_LCR_DIVLATCH_8N1);
	(void)uark_cmd(sc, UARK_DIVLO, (uint16_t)(div & 0xff));
	(void)uark_cmd(sc, UARK_DIVHI, (uint16_t)((div >> 8) & 0xff));
	(void)uark_cmd(sc, UARK_LCR, UARK_LCR_8N1);
	(void)uark_cmd(sc, UARK_LCR, 0);
	(void)uark_cmd(sc, UARK_LCR, ucom_lcr(t->c_cflag));
	return 0;
}

const struct ucom_methods uark_methods = {
	uark_get_status, uark_set, uark_param, nullptr, nullptr, nullptr, nullptr, nullptr,
};

int
uark_match(device_t, cfdata_t, void *aux)
{
	struct usb_device_attach_args *uaa = (struct usb_device_attach_args *)aux;
	return usb_match_device(uark_devs, __arraycount(uark_devs), sizeof(uark_devs[0]),
	    (uint16_t)uaa->vendor, (uint16_t)uaa->product) != nullptr ? UMATCH_VENDOR_PRODUCT :
	    UMATCH_NONE;
}

void
uark_attach(device_t, device_t self, void *aux)
{
	struct uark_softc *sc = (struct uark_softc *)device_private(self);
	struct usb_device_attach_args *uaa = (struct usb_device_attach_args *)aux;
	sc->sc_dev = self;
	sc->sc_udev = uaa->device;
	struct ucom_attach_args uca = {};
	// This return leaves sc_subdev unset, which is why uark_activate tests it before deactivating
	// the child.
	if (!ucom_uart_attach(self, uaa->device, &sc->sc_iface, &uca)) {
		sc->sc_dying = 1;
		return;
	}
	uca.port = 0;
	uca.methods = &uark_methods;
	// The methods get this pointer back as vsc, so it must stay the softc they cast it to.
	uca.arg = sc;
	usbd_add_drv_event(USB_EVENT_DRIVER_ATTACH, sc->sc_udev, self);
	sc->sc_subdev = ucom_attach_port(self, &uca);
}

int
uark_activate(device_t self, enum devact_t act)
{
	struct uark_softc *sc = (struct uark_softc *)device_private(self);
	if (act != DVACT_DEACTIVATE)
		return 0;
	// There may be no child, either because attach stopped early or because uark_childdet cleared
	// the slot; that counts as success.
	const int rv = sc->sc_subdev != nullptr ? config_deactivate(sc->sc_subdev) : 0;
	sc->sc_dying = 1;
	return rv;
}

// Kept although nothing else than the detach removes the port: a slot
// that outlives its child is a pointer to freed memory.
void
uark_childdet(device_t self, device_t child)
{
	struct uark_softc *sc = (struct uark_softc *)device_private(self);
	ucom_forget_port(&sc->sc_subdev, child);
}

int
uark_detach(device_t self, int flags)
{
	struct uark_softc *sc = (struct uark_softc *)device_private(self);
	sc->sc_dying = 1;
	return ucom_detach_port(self, sc->sc_udev, &sc->sc_subdev, flags);
}

} // namespace

// The initializer is positional, so the entries must keep the member order of struct cfattach. The
// size given here is that of the private area device_private returns.
struct cfattach uark_ca = {
	"uark", {nullptr, nullptr}, sizeof(struct uark_softc), DEV_PRIV_SEPARATE,
	uark_match, uark_attach, uark_detach, uark_activate, nullptr, uark_childdet,
};
