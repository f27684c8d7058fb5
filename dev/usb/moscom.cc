// MosChip MCS7703 serial adapters: the 16550's registers written one at a
// time with a vendor request.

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

// Acts as the hardware half of a ucom serial port: the port layer calls through the methods table,
// and each call becomes one or more vendor requests on the control pipe, one register each.
// Opening resets the FIFO and the modem lines, param programs divisor and line format, and set
// changes DTR, RTS and break from values cached in the softc, since nothing here reads a register
// back. sc_dying, set by a failed attach, by deactivation and by detach, makes those methods
// return before they reach the device.
constexpr uint8_t MOSCOM_WRITE = 0x0e;
// The high byte of wValue is 0x03 and the low byte carries the register value, so enabling the
// FIFO with 0xcf sends wValue 0x03cf; wIndex names the register.
constexpr uint16_t MOSCOM_WRITE_BASE = 0x0300;
enum : uint16_t {
	MOSCOM_DIVLO = 0, MOSCOM_DIVHI = 1, MOSCOM_FIFO = 2, MOSCOM_LCR = 3, MOSCOM_MCR = 4,
};
enum : uint8_t { MOSCOM_MCR_DTR = 0x01, MOSCOM_MCR_RTS = 0x02 };
constexpr uint8_t MOSCOM_LCR_DIVLATCH = 0x80, MOSCOM_LCR_BREAK = 0x40;
constexpr uint8_t MOSCOM_FIFO_EN = 0xcf;

struct moscom_softc {
	device_t sc_dev;
	struct usb_device *sc_udev;
	struct usb_interface *sc_iface;
	device_t sc_subdev;
	u_char	sc_msr, sc_lsr;
	// Line format from the last param call, held without the break bit so that ending a break can
	// write it back unchanged.
	u_char	sc_lcr;
	// The modem-control register as last written: DTR and RTS each keep
	// the other's state.
	u_char	sc_mcr;
	u_char	sc_dying;
};

const struct usb_dev_entry moscom_devs[] = {
	{0x9710, 0x7703}, {0x9710, 0x7840},	// MosChip MCS7703, MCS7840
};

int
moscom_request(struct moscom_softc *sc, uint16_t value, uint16_t index)
{
	struct usb_device_request req;
	req.bmRequestType = UT_WRITE_VENDOR_DEVICE;
	req.bRequest = MOSCOM_WRITE;
	USETW(req.wValue, value);
	USETW(req.wIndex, index);
	USETW(req.wLength, 0);
	return usbd_do_request(sc->sc_udev, &req, nullptr) == NORMAL_COMPLETION ? 0 : EIO;
}

int
moscom_cmd(struct moscom_softc *sc, uint16_t reg, uint8_t val)
{
	return moscom_request(sc, (uint16_t)(MOSCOM_WRITE_BASE + val), reg);
}

void
moscom_set(void *vsc, int, int reg, int onoff)
{
	struct moscom_softc *sc = (struct moscom_softc *)vsc;
	if (sc->sc_dying)
		return;
	switch (reg) {
	case UCOM_SET_DTR:
	case UCOM_SET_RTS: {
		const u_char bit = reg == UCOM_SET_DTR ? MOSCOM_MCR_DTR : MOSCOM_MCR_RTS;
		sc->sc_mcr = (u_char)(onoff ? sc->sc_mcr | bit : sc->sc_mcr & ~bit);
		(void)moscom_cmd(sc, MOSCOM_MCR, sc->sc_mcr);
		break;
	}
	case UCOM_SET_BREAK:
		(void)moscom_cmd(sc, MOSCOM_LCR,
		    (uint8_t)(onoff ? sc->sc_lcr | MOSCOM_LCR_BREAK : sc->sc_lcr));
		break;
	}
}

int
moscom_param(void *vsc, int, struct termios *t)
{
	struct moscom_softc *sc = (struct moscom_softc *)vsc;
	if (sc->sc_dying)
		return EIO;
	if (t->c_ospeed <= 0 || t->c_ospeed > 115200)
		return EINVAL;
	// The divisor counts from a base of 115200: 9600 baud gives 12 and 115200 gives 1. The
	// division truncates. While LCR holds just the latch bit, registers 0 and 1 take the divisor's
	// low and high byte, so the real line format has to be written last.
	const uint32_t div = 115200 / (uint32_t)t->c_ospeed;
	if (div >= 65536)
		return EINVAL;
	(void)moscom_cmd(sc, MOSCOM_LCR, MOSCOM_LCR_DIVLATCH);
	(void)moscom_cmd(sc, MOSCOM_DIVLO, (uint8_t)div);
	(void)moscom_cmd(sc, MOSCOM_DIVHI, (uint8_t)(div >> 8));
	sc->sc_lcr = ucom_lcr(t->c_cflag);
	(void)moscom_cmd(sc, MOSCOM_LCR, sc->sc_lcr);
	return 0;
}

int
moscom_open(void *vsc, int)
{
	struct moscom_softc *sc = (struct moscom_softc *)vsc;
	if (sc->sc_dying)
		return EIO;
	// Zero goes in before the enabling value, and a failure of either request ends the open with
	// EIO.
	if (moscom_cmd(sc, MOSCOM_FIFO, 0) != 0 || moscom_cmd(sc, MOSCOM_FIFO, MOSCOM_FIFO_EN) != 0)
		return EIO;
	// The chip's reset of its modem lines.
	if (moscom_request(sc, 0x0008, 0x0001) != 0)
		return EIO;
	return 0;
}

const struct ucom_methods moscom_methods = {
	nullptr, moscom_set, moscom_param, nullptr, moscom_open, nullptr, nullptr, nullptr,
};

int
moscom_match(device_t, cfdata_t, void *aux)
{
	struct usb_device_attach_args *uaa = (struct usb_device_attach_args *)aux;
	return usb_match_device(moscom_devs, __arraycount(moscom_devs), sizeof(moscom_devs[0]),
	    (uint16_t)uaa->vendor, (uint16_t)uaa->product) != nullptr ? UMATCH_VENDOR_PRODUCT :
	    UMATCH_NONE;
}

void
moscom_attach(device_t, device_t self, void *aux)
{
	struct moscom_softc *sc = (struct moscom_softc *)device_private(self);
	struct usb_device_attach_args *uaa = (struct usb_device_attach_args *)aux;
	sc->sc_dev = self;
	sc->sc_udev = uaa->device;
	struct ucom_attach_args uca = {};
	if (!ucom_uart_attach(self, uaa->device, &sc->sc_iface, &uca)) {
		// No port is attached in this case, so sc_subdev stays unset and sc_dying turns later
		// calls away.
		sc->sc_dying = 1;
		return;
	}
	uca.port = 0;
	uca.methods = &moscom_methods;
	uca.arg = sc;
	usbd_add_drv_event(USB_EVENT_DRIVER_ATTACH, sc->sc_udev, self);
	sc->sc_subdev = ucom_attach_port(self, &uca);
}

int
moscom_activate(device_t self, enum devact_t act)
{
	struct moscom_softc *sc = (struct moscom_softc *)device_private(self);
	if (act != DVACT_DEACTIVATE)
		return EOPNOTSUPP;
	sc->sc_dying = 1;
	return 0;
}

void
moscom_childdet(device_t self, device_t child)
{
	struct moscom_softc *sc = (struct moscom_softc *)device_private(self);
	ucom_forget_port(&sc->sc_subdev, child);
}

int
moscom_detach(device_t self, int flags)
{
	struct moscom_softc *sc = (struct moscom_softc *)device_private(self);
	// Set before the port is taken down, so that methods called during the teardown send no more
	// requests.
	sc->sc_dying = 1;
	return ucom_detach_port(self, sc->sc_udev, &sc->sc_subdev, flags);
}

} // namespace

struct cfattach moscom_ca = {
	"moscom", {nullptr, nullptr}, sizeof(struct moscom_softc), DEV_PRIV_SEPARATE,
	moscom_match, moscom_attach, moscom_detach, moscom_activate, nullptr, moscom_childdet,
};
