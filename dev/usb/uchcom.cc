// WinChipHead CH340/CH341 serial bridges: registers read and written two
// at a time by vendor requests; the modem lines in a status byte on the
// interrupt endpoint.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/termios.h"
#include "dev/usb/usbdi.h"
#include "dev/usb/usbdi_util.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usb_event.h"
#include "dev/usb/ucomvar.h"

namespace {

// Attaches a USB serial bridge, finds its endpoints, and hands the bulk pair to a ucom child
// together with a table of methods that drive the chip. The child calls back through that table:
// open resets the chip, param programs parity and rate, set drives DTR, RTS and break. Line state
// travels the other way: uchcom_intr decodes a report into the softc and notifies the child, which
// then fetches the copy through uchcom_get_status. An open has to read the chip version before it
// sets the control lines, because the version picks the request. sc_dying stops the methods once
// attach has failed or the device is going away.
enum : uint8_t { UT_READ_VENDOR_DEVICE = 0xc0 };
enum : uint8_t {
	UCHCOM_REQ_GET_VERSION = 0x5f, UCHCOM_REQ_READ_REG = 0x95, UCHCOM_REQ_WRITE_REG = 0x9a,
	UCHCOM_REQ_RESET = 0xa1, UCHCOM_REQ_SET_DTRRTS = 0xa4,
};
// BREAK2 and LCR1 are the same register, 0x18, so the break code and the line-control code each
// have to preserve the other's bits in it.
enum : uint8_t {
	UCHCOM_REG_STAT1 = 0x06, UCHCOM_REG_STAT2 = 0x07, UCHCOM_REG_BPS_PRE = 0x12,
	UCHCOM_REG_BPS_DIV = 0x13, UCHCOM_REG_BPS_MOD = 0x14, UCHCOM_REG_BPS_PAD = 0x0f,
	UCHCOM_REG_BREAK1 = 0x05, UCHCOM_REG_BREAK2 = 0x18, UCHCOM_REG_LCR1 = 0x18,
	UCHCOM_REG_LCR2 = 0x25,
};
constexpr uint8_t UCHCOM_VER_20 = 0x20;
constexpr uint8_t UCHCOM_BRK1_MASK = 0x01, UCHCOM_BRK2_MASK = 0x40;
constexpr uint8_t UCHCOM_LCR1_PARENB = 0x80, UCHCOM_LCR2_PAREVEN = 0x07,
    UCHCOM_LCR2_PARODD = 0x06;
constexpr uint8_t UCHCOM_DTR_MASK = 0x20, UCHCOM_RTS_MASK = 0x40;
constexpr uint16_t UCHCOM_RESET_VALUE = 0, UCHCOM_RESET_INDEX = 0;
constexpr int UCHCOM_INTR_LEAST = 4;
constexpr uint32_t UCHCOM_INTR_STAT = 2;	// the status byte of an interrupt report
constexpr uint32_t UCHCOM_BPS_MOD_BASE = 20000000, UCHCOM_BPS_MOD_BASE_OFS = 1100;

struct uchcom_softc {
	device_t sc_dev;
	struct usb_device *sc_udev;
	device_t sc_subdev;
	struct usb_interface *sc_iface;
	// Set when attach fails, on deactivation and on detach; the methods test it before they touch
	// the device.
	int	sc_dying;
	// -1 until attach finds an interrupt-in endpoint.
	int	sc_intr_endpoint;
	// Both the allocation size and the size given to kmem_free, so it must not change while
	// sc_intr_buf exists.
	int	sc_intr_size;
	struct usb_pipe *sc_intr_pipe;
	u_char	*sc_intr_buf;
	// Read from the chip at each open; uchcom_set_dtrrts depends on it.
	uint8_t	sc_version;
	// The last known or requested state; both are kept because each request to the chip carries
	// the two lines together.
	int	sc_dtr, sc_rts;
	u_char	sc_lsr, sc_msr;
};

// One row of the rate table. With a nonzero base the divisor is computed from the rate; with a
// zero base dv_div is written as it stands.
struct uchcom_divider {
	uint32_t dv_lo, dv_hi;	// rates, inclusive
	uint32_t dv_base;	// 0: the fixed divider
	uint8_t	dv_prescaler;
	uint8_t	dv_div;
};

// The first matching row wins, so the two fixed rates must stay ahead of the 23530 to 2999999 row,
// which also contains them. No row contains 0, which keeps a zero rate away from the divisions in
// uchcom_set_dte_rate.
constexpr uchcom_divider dividers[] = {
	{307200, 307200, 0, 7, 0xd9},
	{921600, 921600, 0, 7, 0xf3},
	{23530, 2999999, 6000000, 3, 0},
	{2942, 23529, 750000, 2, 0},
	{368, 2941, 93750, 1, 0},
	{1, 367, 11719, 0, 0},
};

const struct usb_dev_entry uchcom_devs[] = {
	{0x4348, 0x5523},	// WinChipHead CH341/CH340
	{0x1a86, 0x7523},	// QinHeng CH341
};

usb_status
uchcom_write(struct uchcom_softc *sc, uint8_t req, uint16_t value, uint16_t index)
{
	struct usb_device_request r;
	r.bmRequestType = UT_WRITE_VENDOR_DEVICE;
	r.bRequest = req;
	USETW(r.wValue, value);
	USETW(r.wIndex, index);
	USETW(r.wLength, 0);
	return usbd_do_request(sc->sc_udev, &r, nullptr);
}

// Short replies are accepted and the count is not returned, so callers pass a zeroed buffer: bytes
// that did not arrive then read as 0.
usb_status
uchcom_read(struct uchcom_softc *sc, uint8_t req, uint16_t value, uint16_t index, void *buf,
    uint16_t len)
{
	struct usb_device_request r;
	r.bmRequestType = UT_READ_VENDOR_DEVICE;
	r.bRequest = req;
	USETW(r.wValue, value);
	USETW(r.wIndex, index);
	USETW(r.wLength, len);
	return usbd_do_request_flags(sc->sc_udev, &r, buf, XFER_SHORT_OK, nullptr,
	    USBD_DEFAULT_TIMEOUT);
}

// The register numbers share wValue and the data shares wIndex, the first of each pair in the low
// byte. Prescaler 2 and divisor 0xb2 for registers 0x12 and 0x13 go out as value 0x1312, index
// 0xb202.
usb_status
uchcom_write_reg(struct uchcom_softc *sc, uint8_t reg1, uint8_t val1, uint8_t reg2,
    uint8_t val2)
{
	return uchcom_write(sc, UCHCOM_REQ_WRITE_REG, (uint16_t)(reg1 | reg2 << 8),
	    (uint16_t)(val1 | val2 << 8));
}

usb_status
uchcom_read_reg(struct uchcom_softc *sc, uint8_t reg1, uint8_t *rval1, uint8_t reg2,
    uint8_t *rval2)
{
	uint8_t buf[8] = {};
	const usb_status err = uchcom_read(sc, UCHCOM_REQ_READ_REG, (uint16_t)(reg1 | reg2 << 8),
	    0, buf, sizeof(buf));
	if (err != NORMAL_COMPLETION)
		return err;
	*rval1 = buf[0];
	// rval2 may be null when only the first register matters; on an error neither result is
	// written.
	if (rval2 != nullptr)
		*rval2 = buf[1];
	return NORMAL_COMPLETION;
}

// The lines from a status byte: the inverted low nibble holds them, and
// the modem status's low nibble marks those that changed.
void
uchcom_update_status(struct uchcom_softc *sc, uint8_t cur)
{
	sc->sc_dtr = (cur & UCHCOM_DTR_MASK) == 0;
	sc->sc_rts = (cur & UCHCOM_RTS_MASK) == 0;
	// The line bits are active low. If the old modem status was 0x10 and cur is 0xfc, c is 3 and
	// the new status is 0x30 with change bits 1 ^ 3 = 2, giving 0x32.
	const u_char c = (u_char)(~cur & 0x0f);
	sc->sc_msr = (u_char)(c << 4 | ((sc->sc_msr >> 4) ^ c));
}

int
uchcom_set_dtrrts(struct uchcom_softc *sc, int dtr, int rts)
{
	// Built with 1 meaning on and inverted when sent: DTR on with RTS off gives 0x20, and 0xdf
	// goes to the chip.
	const uint8_t val = (uint8_t)((dtr ? UCHCOM_DTR_MASK : 0) | (rts ? UCHCOM_RTS_MASK : 0));
	usb_status err;
	// Versions below 0x20 take the lines through a status register, named twice because a write
	// always carries a pair; later ones have a request of their own.
	if (sc->sc_version < UCHCOM_VER_20)
		err = uchcom_write_reg(sc, UCHCOM_REG_STAT1, (uint8_t)~val, UCHCOM_REG_STAT1,
		    (uint8_t)~val);
	else
		err = uchcom_write(sc, UCHCOM_REQ_SET_DTRRTS, (uint16_t)(~val & 0xff), 0);
	if (err != NORMAL_COMPLETION) {
		aprint_error_dev(sc->sc_dev, "cannot set DTR/RTS: %s\n", usbd_errstr(err));
		return EIO;
	}
	return 0;
}

// Programs prescaler and divisor, then the modulus. A rate outside the table, or one whose divisor
// does not fit, gives EINVAL before anything is written; a failed transfer gives EIO.
int
uchcom_set_dte_rate(struct uchcom_softc *sc, uint32_t rate)
{
	const uchcom_divider *dv = nullptr;
	for (const uchcom_divider &d : dividers) {
		if (rate >= d.dv_lo && rate <= d.dv_hi) {
			dv = &d;
			break;
		}
	}
	if (dv == nullptr)
		return EINVAL;
	uint8_t div = dv->dv_div;
	if (dv->dv_base != 0) {
		uint32_t d = dv->dv_base / rate;
		// Tested before rounding, so rounding can reach 255 at most and the byte below is never 0.
		// In the lowest row this turns away rates under 46: 11719 / 45 is 260.
		if (d < 1 || d > 254)
			return EINVAL;
		// Rounds to the nearest divisor. For 9600 the base is 750000: the quotient is 78 and the
		// remainder 1200 is under half the rate, so d stays 78.
		if (2 * (dv->dv_base % rate) >= rate)
			d++;
		// The chip gets the divisor as its distance from 256: 78 becomes 178, or 0xb2.
		div = (uint8_t)((256 - d) & 0xff);
	}
	usb_status err = uchcom_write_reg(sc, UCHCOM_REG_BPS_PRE, dv->dv_prescaler,
	    UCHCOM_REG_BPS_DIV, div);
	if (err == NORMAL_COMPLETION) {
		// For 9600, t is 2083 + 1100 = 3183; one and a half times that is 4774, whose high byte
		// 0x12 is written as the modulus.
		const uint32_t t = UCHCOM_BPS_MOD_BASE / rate + UCHCOM_BPS_MOD_BASE_OFS;
		err = uchcom_write_reg(sc, UCHCOM_REG_BPS_MOD, (uint8_t)(((t + t / 2) >> 8) & 0xff),
		    UCHCOM_REG_BPS_PAD, 0);
	}
	if (err != NORMAL_COMPLETION) {
		aprint_error_dev(sc->sc_dev, "cannot set DTE rate: %s\n", usbd_errstr(err));
		return EIO;
	}
	return 0;
}

// Sets parity by read, modify and write, so register bits outside the parity setting can survive.
// A character size other than CS8 returns EINVAL with the registers unchanged.
int
uchcom_set_line_control(struct uchcom_softc *sc, tcflag_t cflag)
{
	uint8_t lcr1 = 0, lcr2 = 0;
	usb_status err = uchcom_read_reg(sc, UCHCOM_REG_LCR1, &lcr1, UCHCOM_REG_LCR2, &lcr2);
	if (err != NORMAL_COMPLETION) {
		aprint_error_dev(sc->sc_dev, "cannot get LCR: %s\n", usbd_errstr(err));
		return EIO;
	}
	// Bit 0x40 is among those kept: it is the break bit of this same register, so changing parity
	// does not start or end a break.
	lcr1 &= 0x50;
	lcr2 &= 0xf8;
	// Only eight data bits work; stop bits are not programmed.
	if ((cflag & CSIZE) != CS8)
		return EINVAL;
	if (cflag & PARENB) {
		lcr1 |= UCHCOM_LCR1_PARENB;
		lcr2 |= (cflag & PARODD) ? UCHCOM_LCR2_PARODD : UCHCOM_LCR2_PAREVEN;
	}
	err = uchcom_write_reg(sc, UCHCOM_REG_LCR1, lcr1, UCHCOM_REG_LCR2, lcr2);
	if (err != NORMAL_COMPLETION) {
		aprint_error_dev(sc->sc_dev, "cannot set LCR: %s\n", usbd_errstr(err));
		return EIO;
	}
	return 0;
}

// Copies out the cached status and sends nothing to the device. Either pointer may be null, and on
// a dying device the caller's values stay as they were.
void
uchcom_get_status(void *vsc, int, u_char *lsr, u_char *msr)
{
	struct uchcom_softc *sc = (struct uchcom_softc *)vsc;
	if (sc->sc_dying)
		return;
	if (lsr != nullptr)
		*lsr = sc->sc_lsr;
	if (msr != nullptr)
		*msr = sc->sc_msr;
}

// Failures are dropped here, as the method has no way to return them.
void
uchcom_set(void *vsc, int, int reg, int onoff)
{
	struct uchcom_softc *sc = (struct uchcom_softc *)vsc;
	if (sc->sc_dying)
		return;
	switch (reg) {
	case UCOM_SET_DTR:
		// Stored before sending, so that a later RTS change repeats the current DTR value instead
		// of disturbing it.
		sc->sc_dtr = onoff != 0;
		(void)uchcom_set_dtrrts(sc, sc->sc_dtr, sc->sc_rts);
		break;
	case UCOM_SET_RTS:
		sc->sc_rts = onoff != 0;
		(void)uchcom_set_dtrrts(sc, sc->sc_dtr, sc->sc_rts);
		break;
	case UCOM_SET_BREAK: {
		uint8_t brk1 = 0, brk2 = 0;
		if (uchcom_read_reg(sc, UCHCOM_REG_BREAK1, &brk1, UCHCOM_REG_BREAK2, &brk2) !=
		    NORMAL_COMPLETION)
			break;
		// Break is active low too: clearing both bits starts it and setting them ends it. The
		// other bits are written back as read, since BREAK2 also holds the parity enable bit.
		if (onoff) {
			brk1 &= (uint8_t)~UCHCOM_BRK1_MASK;
			brk2 &= (uint8_t)~UCHCOM_BRK2_MASK;
		} else {
			brk1 |= UCHCOM_BRK1_MASK;
			brk2 |= UCHCOM_BRK2_MASK;
		}
		(void)uchcom_write_reg(sc, UCHCOM_REG_BREAK1, brk1, UCHCOM_REG_BREAK2, brk2);
		break;
	}
	}
}

int
uchcom_param(void *vsc, int, struct termios *t)
{
	struct uchcom_softc *sc = (struct uchcom_softc *)vsc;
	if (sc->sc_dying)
		return 0;
	// Line control goes first, so an unsupported character size is refused before the rate is
	// changed.
	int error = uchcom_set_line_control(sc, t->c_cflag);
	if (error != 0)
		return error;
	return uchcom_set_dte_rate(sc, (uint32_t)t->c_ospeed);
}

// Interrupt pipe callback. It refreshes the cached lines and then tells the child, which calls
// back into uchcom_get_status for them.
void
uchcom_intr(struct usb_xfer *xfer, void *priv, usb_status status)
{
	struct uchcom_softc *sc = (struct uchcom_softc *)priv;
	if (sc->sc_dying)
		return;
	if (status != NORMAL_COMPLETION) {
		// These mean that the pipe is being torn down, so there is no stall to clear.
		if (status == NOT_STARTED || status == CANCELLED)
			return;
		usbd_clear_endpoint_stall_async(sc->sc_intr_pipe);
		return;
	}
	// The buffer past what arrived still holds an older report.
	uint32_t count;
	usbd_get_xfer_status(xfer, nullptr, nullptr, &count, nullptr);
	if (count <= UCHCOM_INTR_STAT)
		return;
	uchcom_update_status(sc, sc->sc_intr_buf[UCHCOM_INTR_STAT]);
	// The child is absent before it attaches and after uchcom_childdet.
	if (sc->sc_subdev != nullptr)
		ucom_status_change((struct ucom_softc *)device_private(sc->sc_subdev));
}

// A null pipe means nothing is open, so close, deactivation and detach may each call this in any
// order.
void
uchcom_close_intr_pipe(struct uchcom_softc *sc)
{
	if (sc->sc_intr_pipe == nullptr)
		return;
	usb_status err = usbd_abort_pipe(sc->sc_intr_pipe);
	if (err != NORMAL_COMPLETION)
		aprint_error_dev(sc->sc_dev, "abort interrupt pipe failed: %s\n", usbd_errstr(err));
	err = usbd_close_pipe(sc->sc_intr_pipe);
	if (err != NORMAL_COMPLETION)
		aprint_error_dev(sc->sc_dev, "close interrupt pipe failed: %s\n", usbd_errstr(err));
	// Freed only after the abort and close, because the pipe's transfers write into this buffer.
	// An error above is logged and the teardown goes on.
	kmem_free(sc->sc_intr_buf, (size_t)sc->sc_intr_size);
	sc->sc_intr_buf = nullptr;
	sc->sc_intr_pipe = nullptr;
}

// What an open does to the chip, in order; each step stops it.
int
uchcom_open(void *vsc, int)
{
	struct uchcom_softc *sc = (struct uchcom_softc *)vsc;
	if (sc->sc_dying)
		return EIO;
	// Skipped while a pipe from an earlier open still exists, so the buffer is not allocated
	// twice.
	if (sc->sc_intr_endpoint != -1 && sc->sc_intr_pipe == nullptr) {
		sc->sc_intr_buf = (u_char *)kmem_alloc((size_t)sc->sc_intr_size, KM_SLEEP);
		const usb_status err = usbd_open_pipe_intr(sc->sc_iface, (uint8_t)sc->sc_intr_endpoint,
		    XFER_SHORT_OK, &sc->sc_intr_pipe, sc, sc->sc_intr_buf, (uint32_t)sc->sc_intr_size,
		    uchcom_intr, USB_INTERVAL_DEFAULT);
		if (err != NORMAL_COMPLETION) {
			aprint_error_dev(sc->sc_dev, "cannot open interrupt pipe: %s\n",
			    usbd_errstr(err));
			kmem_free(sc->sc_intr_buf, (size_t)sc->sc_intr_size);
			sc->sc_intr_buf = nullptr;
			sc->sc_intr_pipe = nullptr;
			return EIO;
		}
	}
	uint8_t buf[8] = {};
	usb_status err = uchcom_read(sc, UCHCOM_REQ_GET_VERSION, 0, 0, buf, sizeof(buf));
	if (err != NORMAL_COMPLETION) {
		aprint_error_dev(sc->sc_dev, "cannot get version: %s\n", usbd_errstr(err));
		return EIO;
	}
	// Needed by uchcom_set_dtrrts at the end of this function.
	sc->sc_version = buf[0];
	err = uchcom_write(sc, UCHCOM_REQ_RESET, UCHCOM_RESET_VALUE, UCHCOM_RESET_INDEX);
	if (err != NORMAL_COMPLETION) {
		aprint_error_dev(sc->sc_dev, "cannot clear: %s\n", usbd_errstr(err));
		return EIO;
	}
	int error = uchcom_set_dte_rate(sc, 9600);
	if (error == 0)
		error = uchcom_set_line_control(sc, CS8);
	if (error != 0)
		return error;
	uint8_t st1 = 0, st2 = 0;
	err = uchcom_read_reg(sc, UCHCOM_REG_STAT1, &st1, UCHCOM_REG_STAT2, &st2);
	if (err != NORMAL_COMPLETION) {
		aprint_error_dev(sc->sc_dev, "cannot update status: %s\n", usbd_errstr(err));
		return EIO;
	}
	// Seeds the cached modem status, so the child has real line values before the first interrupt
	// report.
	uchcom_update_status(sc, st1);
	// The second reset carries the current settings, so they are read back first. With 9600
	// programmed as above (modulus 0x12, prescaler 2, divisor 0xb2) the index is 0xb212.
	uint8_t lcr1 = 0, lcr2 = 0, pre = 0, div = 0, mod = 0, pad = 0;
	err = uchcom_read_reg(sc, UCHCOM_REG_LCR1, &lcr1, UCHCOM_REG_LCR2, &lcr2);
	if (err == NORMAL_COMPLETION)
		err = uchcom_read_reg(sc, UCHCOM_REG_BPS_PRE, &pre, UCHCOM_REG_BPS_DIV, &div);
	if (err == NORMAL_COMPLETION)
		err = uchcom_read_reg(sc, UCHCOM_REG_BPS_MOD, &mod, UCHCOM_REG_BPS_PAD, &pad);
	if (err == NORMAL_COMPLETION)
		err = uchcom_write(sc, UCHCOM_REQ_RESET,
		    (uint16_t)(((lcr1 & 0xf0) << 8) | ((lcr2 & 0x0f) << 8) | 0x1f),
		    (uint16_t)((mod & 0xf8) | (pre & 0x07) | div << 8));
	if (err != NORMAL_COMPLETION) {
		aprint_error_dev(sc->sc_dev, "%s: cannot reset: %s\n", device_xname(sc->sc_dev),
		    usbd_errstr(err));
		return EIO;
	}
	// The reset request carried the modulus without its low three bits; this writes the whole
	// value again.
	error = uchcom_set_dte_rate(sc, 9600);
	if (error != 0)
		return error;
	sc->sc_dtr = sc->sc_rts = 1;
	return uchcom_set_dtrrts(sc, 1, 1);
}

void
uchcom_close(void *vsc, int)
{
	struct uchcom_softc *sc = (struct uchcom_softc *)vsc;
	// On a dying device, deactivation or detach has already closed the pipe.
	if (!sc->sc_dying)
		uchcom_close_intr_pipe(sc);
}

const struct ucom_methods uchcom_methods = {
	uchcom_get_status, uchcom_set, uchcom_param, nullptr, uchcom_open, uchcom_close, nullptr,
	nullptr,
};

int
uchcom_match(device_t, cfdata_t, void *aux)
{
	struct usb_device_attach_args *uaa = (struct usb_device_attach_args *)aux;
	return usb_match_device(uchcom_devs, sizeof(uchcom_devs) / sizeof(uchcom_devs[0]),
	    sizeof(uchcom_devs[0]), (uint16_t)uaa->vendor, (uint16_t)uaa->product) != nullptr ?
	    UMATCH_VENDOR_PRODUCT : UMATCH_NONE;
}

// Finds one interrupt-in endpoint and a bulk pair, then attaches the ucom child. Each failure
// logs, sets sc_dying and returns without a child; the interrupt pipe itself is not opened until
// uchcom_open.
void
uchcom_attach(device_t, device_t self, void *aux)
{
	struct uchcom_softc *sc = (struct uchcom_softc *)device_private(self);
	struct usb_device_attach_args *uaa = (struct usb_device_attach_args *)aux;
	sc->sc_dev = self;
	sc->sc_udev = uaa->device;
	aprint_naive("\n");
	char *devinfo = usbd_devinfo_alloc(sc->sc_udev, 0);
	aprint_normal(": %s\n", devinfo);
	usbd_devinfo_free(devinfo);
	sc->sc_dying = 0;
	sc->sc_dtr = sc->sc_rts = -1;
	sc->sc_lsr = sc->sc_msr = 0;
	sc->sc_intr_endpoint = -1;
	usb_status err = usbd_set_config_index(sc->sc_udev, 0, 1);
	if (err != NORMAL_COMPLETION) {
		aprint_error_dev(self, "failed to set configuration: %s\n", usbd_errstr(err));
		sc->sc_dying = 1;
		return;
	}
	aprint_normal_dev(self, uaa->release == 0x0250 ? "CH340 detected\n" : "CH341 detected\n");
	err = usbd_device2interface_handle(sc->sc_udev, 0, &sc->sc_iface);
	if (err != NORMAL_COMPLETION) {
		aprint_error("\n%s: failed to get interface: %s\n", device_xname(self),
		    usbd_errstr(err));
		sc->sc_dying = 1;
		return;
	}
	struct usb_interface_descriptor *id = usbd_get_interface_descriptor(sc->sc_iface);
	int bulkin = -1, bulkout = -1;
	for (int i = 0; i < id->bNumEndpoints; i++) {
		struct usb_endpoint_descriptor *ed =
		    usbd_interface2endpoint_descriptor(sc->sc_iface, (uint8_t)i);
		if (ed == nullptr) {
			aprint_error_dev(self, "no endpoint descriptor for %d\n", i);
			sc->sc_dying = 1;
			return;
		}
		const int addr = ed->bEndpointAddress, type = UE_GET_XFERTYPE(ed->bmAttributes);
		if (UE_GET_DIR(addr) == UE_DIR_IN && type == UE_INTERRUPT) {
			sc->sc_intr_endpoint = addr;
			sc->sc_intr_size = UGETW(ed->wMaxPacketSize);
		} else if (UE_GET_DIR(addr) == UE_DIR_IN && type == UE_BULK) {
			bulkin = addr;
		} else if (type == UE_BULK) {
			bulkout = addr;
		}
	}
	if (sc->sc_intr_endpoint == -1) {
		aprint_error_dev(self, "no interrupt end point\n");
		sc->sc_dying = 1;
		return;
	}
	if (bulkin == -1) {
		aprint_error_dev(self, "no data bulk in end point\n");
		sc->sc_dying = 1;
		return;
	}
	if (bulkout == -1) {
		aprint_error_dev(self, "no data bulk out end point\n");
		sc->sc_dying = 1;
		return;
	}
	// Checked after the endpoint test, since sc_intr_size is filled in only when an interrupt
	// endpoint was found.
	if (sc->sc_intr_size < UCHCOM_INTR_LEAST) {
		aprint_error_dev(self, "intr pipe is too short\n");
		sc->sc_dying = 1;
		return;
	}
	// Zeroed so that fields not set below, such as the output header length and the info string,
	// are 0 or null.
	struct ucom_attach_args uca = {};
	uca.port = UCOM_UNK_PORTNO;
	uca.bulkin = bulkin;
	uca.bulkout = bulkout;
	uca.ibufsize = uca.ibufsizepad = 256;
	uca.obufsize = 256;
	uca.device = sc->sc_udev;
	uca.iface = sc->sc_iface;
	uca.methods = &uchcom_methods;
	uca.arg = sc;
	usbd_add_drv_event(USB_EVENT_DRIVER_ATTACH, sc->sc_udev, self);
	sc->sc_subdev = ucom_attach_port(self, &uca);
}

int
uchcom_activate(device_t self, enum devact_t act)
{
	struct uchcom_softc *sc = (struct uchcom_softc *)device_private(self);
	if (act != DVACT_DEACTIVATE)
		return EOPNOTSUPP;
	// The pipe is closed before sc_dying is set, because uchcom_close skips the work once the flag
	// is up.
	uchcom_close_intr_pipe(sc);
	sc->sc_dying = 1;
	return 0;
}

// Drops the pointer to a child that has gone, so that neither uchcom_intr nor uchcom_detach uses
// it.
void
uchcom_childdet(device_t self, device_t child)
{
	struct uchcom_softc *sc = (struct uchcom_softc *)device_private(self);
	ucom_forget_port(&sc->sc_subdev, child);
}

int
uchcom_detach(device_t self, int flags)
{
	struct uchcom_softc *sc = (struct uchcom_softc *)device_private(self);
	uchcom_close_intr_pipe(sc);
	sc->sc_dying = 1;
	// Detaching the child can close its terminal and call uchcom_close, which by now sees sc_dying
	// and does nothing.
	return ucom_detach_port(self, sc->sc_udev, &sc->sc_subdev, flags);
}

} // namespace

struct cfattach uchcom_ca = {
	"uchcom", {nullptr, nullptr}, sizeof(struct uchcom_softc), DEV_PRIV_SEPARATE,
	uchcom_match, uchcom_attach, uchcom_detach, uchcom_activate, nullptr, uchcom_childdet,
};
