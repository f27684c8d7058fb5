// The EM28xx bridge's attachment: its register requests, the board found
// by the identity the EEPROM gives, the board's power-up and GPIO lines,
// and the digital-TV and consumer-IR children.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/module.h"
#include "sys/mutex.h"
#include "lib/libkern/libkern.h"
#include "dev/usb/usb.h"
#include "dev/usb/usbdi.h"
#include "dev/usb/usbdi_util.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/emdtvvar.h"

// Registers are read and written through emdtv_request, which turns each access into one control
// transfer and logs failures. Attach sets up the I2C bus, lets the EEPROM's vendor and product
// replace the USB ones, and looks up the board; the GPIO code dereferences sc_board, so it can run
// only after that lookup succeeds. Power-up then follows a fixed order: the register script, GPIO
// lines with settling delays, configuration 1, alternate setting 1, and last the TV and infrared
// sides. Detach marks the softc dying before it takes the children down.
int emdtv_debug_regs = 0;

namespace {

// Searched by vendor and product, first match wins. The number before the five GPIO bytes is
// eb_manual_gpio: when it is 0 the bytes are ignored and emdtv_gpio_ctl fetches each line's
// descriptor from the EEPROM.
const struct emdtv_board emdtv_boards[] = {
	{"ATI TV Wonder 600 USB", 0x0438, 0xb002, EMDTV_TUNER_XC3028L, EMDTV_DEMOD_LG3303, 1,
	    {0x80, 0x81, 0x86, 0xc4, 0xd3}},
	{"Pinnacle PCTV HD Pro Stick 800e", 0x2304, 0x0227, EMDTV_TUNER_XC3028,
	    EMDTV_DEMOD_LG3303, 1, {0x80, 0x81, 0x86, 0xc4, 0xd3}},
	// Reached only through an EEPROM's identity; its chips are refused at open.
	{"Empia Hybrid XS ATSC", 0xeb1a, 0x2883, 2, 1, 0, {0, 0, 0, 0, 0}},
};

struct emdtv_device {
	uint16_t vendor, product;
};

// The USB identities that emdtv_match claims. An identity added here also needs an entry in
// emdtv_boards, or attach finds no board unless the EEPROM supplies a known identity.
const struct emdtv_device emdtv_devices[] = {
	{0x0438, 0xb002},
	{0x2304, 0x0227},
};

constexpr uint8_t EMDTV_EEPROM_ADDR = 0xa0;
constexpr uint8_t GPIO_PRESENT = 0x80, GPIO_PULSE = 0x40, GPIO_ACTIVE = 0x20,
    GPIO_SETREG = 0x10, GPIO_BIT = 0x07;

// For a read, the bytes after the arrows are what the buffer holds once the request is over, so on
// a NOK line they may be only the caller's initial contents.
void
emdtv_trace(const char *fn, bool ok, uint8_t type, uint8_t req, uint8_t idx, const uint8_t *p,
    uint16_t n)
{
	if (type == 0xc0)
		printf("%s [%s] c0 %02x 00 00 %02x 00 01 00 <<<", fn, ok ? " OK" : "NOK", req, idx);
	else
		printf("%s [%s] 40 %02x 00 00 %02x 00 %02x 00 >>>", fn, ok ? " OK" : "NOK", req,
		    idx, (unsigned)n);
	for (uint16_t i = 0; i < n; i++)
		printf(" %02x", p[i]);
	printf("\n");
}

// One register or I2C request on the default pipe, traced on request.
bool
emdtv_request(struct emdtv_softc *sc, uint8_t type, uint8_t req, uint8_t index, uint8_t *data,
    uint16_t count, const char *fn)
{
	struct usb_device_request r;
	r.bmRequestType = type;
	r.bRequest = req;
	// USETW stores the low byte first, as a USB setup packet requires. The register number or I2C
	// address travels in wIndex, and wValue stays 0.
	USETW(r.wValue, 0);
	USETW(r.wIndex, index);
	USETW(r.wLength, count);
	const usb_status err = usbd_do_request_flags(sc->sc_udev, &r, data, 0, nullptr,
	    USBD_DEFAULT_TIMEOUT);
	// Traced before the error check, so that a failed request is printed too, as NOK.
	if (emdtv_debug_regs)
		emdtv_trace(fn, err == NORMAL_COMPLETION, type, req, index, data, count);
	if (err != NORMAL_COMPLETION) {
		aprint_error_dev(sc->sc_dev, type == 0xc0 ? "couldn't read %x/%x: %s\n" :
		    "couldn't write %x/%x: %s\n", req, index, usbd_errstr(err));
		return false;
	}
	return true;
}

// Fills sc_eeprom from offset 0; the caller holds the I2C bus. The zero-length read is a probe
// that stops early when no chip answers, and the one-byte write sets the chip's address pointer to
// 0. Sixteen reads of 16 bytes then cover the 256-byte array, relying on the chip to advance its
// pointer. A failure midway leaves the array partly filled, so its contents count only when this
// returns true.
bool
emdtv_read_eeprom_locked(struct emdtv_softc *sc)
{
	i2c_tag_t ic = &sc->sc_i2c;
	const uint8_t zero = 0;
	if (iic_exec(ic, I2C_OP_READ, EMDTV_EEPROM_ADDR, nullptr, 0, nullptr, 0, 0) != 0)
		return false;
	if (iic_exec(ic, I2C_OP_WRITE_WITH_STOP, EMDTV_EEPROM_ADDR, &zero, 1, nullptr, 0, 0) != 0)
		return false;
	for (size_t off = 0; off < sizeof(sc->sc_eeprom); off += 16)
		if (iic_exec(ic, I2C_OP_READ_WITH_STOP, EMDTV_EEPROM_ADDR, nullptr, 0,
		    sc->sc_eeprom + off, 16, 0) != 0)
			return false;
	return true;
}

// Holds the bus over the whole sequence, since another transfer to the chip in between could move
// the address pointer.
bool
emdtv_read_eeprom(struct emdtv_softc *sc)
{
	(void)iic_acquire_bus(&sc->sc_i2c, 0);
	const bool ok = emdtv_read_eeprom_locked(sc);
	iic_release_bus(&sc->sc_i2c, 0);
	return ok;
}

// Plays the board's register script in order. A nonzero ms is a wait after that write: the manual
// script sleeps 310 ms in all, the empia one 20 ms. The board is chosen by sc_vendor and
// sc_product, which may by now be the EEPROM's values.
void
emdtv_board_setup(struct emdtv_softc *sc)
{
	static const struct {
		uint8_t reg, val;
		uint16_t ms;
	} manual[] = {
		{0x0f, 0x27, 0}, {0x06, 0x40, 0}, {0x08, 0xff, 0}, {0x04, 0x00, 100},
		{0x04, 0x08, 100}, {0x08, 0xff, 50}, {0x08, 0x2d, 50}, {0x08, 0x3d, 10},
	}, empia[] = {
		{0x0f, 0x97, 0}, {0x06, 0x40, 10}, {0x08, 0x2d, 10},
	};
	const uint16_t v = sc->sc_vendor, p = sc->sc_product;
	if ((v == 0x2304 && p == 0x0227) || (v == 0x0438 && p == 0xb002)) {
		for (const auto &s : manual) {
			emdtv_write_1(sc, 0, s.reg, s.val);
			if (s.ms != 0)
				usbd_delay_ms(sc->sc_udev, s.ms);
		}
	} else if (v == 0xeb1a && p == 0x2883) {
		for (const auto &s : empia) {
			emdtv_write_1(sc, 0, s.reg, s.val);
			if (s.ms != 0)
				usbd_delay_ms(sc->sc_udev, s.ms);
		}
	} else if (v == 0x2304) {
		aprint_error_dev(sc->sc_dev, "unknown Pinnacle board 0x%04x/0x%04x\n", v, p);
	} else if (v == 0xeb1a) {
		aprint_error_dev(sc->sc_dev, "unknown EMPIA board 0x%04x/0x%04x\n", v, p);
	} else if (v == 0x0438) {
		aprint_error_dev(sc->sc_dev, "unknown AMD board 0x%04x/0x%04x\n", v, p);
	} else {
		aprint_error_dev(sc->sc_dev, "unknown board 0x%04x:0x%04x\n", v, p);
	}
}

int
emdtv_match(device_t, cfdata_t, void *aux)
{
	const struct usb_device_attach_args *uaa = (const struct usb_device_attach_args *)aux;
	for (const struct emdtv_device &d : emdtv_devices)
		if (d.vendor == uaa->vendor && d.product == uaa->product)
			return UMATCH_VENDOR_PRODUCT;
	return UMATCH_NONE;
}

void
emdtv_attach(device_t, device_t self, void *aux)
{
	struct emdtv_softc *sc = (struct emdtv_softc *)device_private(self);
	const struct usb_device_attach_args *uaa = (const struct usb_device_attach_args *)aux;
	char *devinfo = usbd_devinfo_alloc(uaa->device, 0);
	aprint_naive("\n");
	aprint_normal(": %s\n", devinfo);
	usbd_devinfo_free(devinfo);
	sc->sc_dev = self;
	sc->sc_udev = uaa->device;
	sc->sc_vendor = (uint16_t)uaa->vendor;
	sc->sc_product = (uint16_t)uaa->product;

	emdtv_i2c_attach(sc);
	// When the EEPROM can't be read, the USB identity stored above stays in force. Its words are
	// little-endian: bytes 4 and 5 are the vendor, 6 and 7 the product, so 0x04 0x23 gives 0x2304.
	if (emdtv_read_eeprom(sc)) {
		const uint8_t *e = sc->sc_eeprom;
		aprint_normal_dev(self, "id 0x%08x vendor 0x%04x product 0x%04x\n",
		    (uint32_t)(e[0] | e[1] << 8 | e[2] << 16 | (uint32_t)e[3] << 24),
		    e[4] | e[5] << 8, e[6] | e[7] << 8);
		sc->sc_vendor = (uint16_t)(e[4] | e[5] << 8);
		sc->sc_product = (uint16_t)(e[6] | e[7] << 8);
	}
	sc->sc_board = emdtv_board_lookup(sc->sc_vendor, sc->sc_product);
	if (sc->sc_board == nullptr) {
		aprint_error_dev(self, "unsupported board 0x%04x:0x%04x\n", sc->sc_vendor,
		    sc->sc_product);
		// An attach routine can't report failure, so the softc stays with sc_dying set. Rescan
		// then does nothing, and detach passes over the pipes and children that were never made.
		sc->sc_dying = true;
		return;
	}
	emdtv_board_setup(sc);
	emdtv_gpio_ctl(sc, 24, false);
	emdtv_gpio_ctl(sc, 25, false);
	usbd_delay_ms(sc->sc_udev, 100);
	emdtv_gpio_ctl(sc, 24, true);
	emdtv_gpio_ctl(sc, 23, true);
	usbd_delay_ms(sc->sc_udev, 100);

	if (usbd_set_config_no(sc->sc_udev, 1, 1) != NORMAL_COMPLETION) {
		aprint_error_dev(self, "couldn't set config no\n");
		return;
	}
	if (usbd_device2interface_handle(sc->sc_udev, 0, &sc->sc_iface) != NORMAL_COMPLETION) {
		aprint_error_dev(self, "couldn't find iface handle\n");
		return;
	}
	if (usbd_set_interface(sc->sc_iface, 1) != NORMAL_COMPLETION) {
		aprint_error_dev(self, "couldn't set interface\n");
		return;
	}
	emdtv_dtv_attach(sc);
	emdtv_ir_attach(sc);
}

// Also has to cope with an attach that stopped early, hence the null check on sc_iface. Setting 0
// undoes the alternate setting 1 chosen at attach. The I2C lock goes last, after the tuner and
// demodulator that were opened on that bus have been closed.
int
emdtv_detach(device_t self, int flags)
{
	struct emdtv_softc *sc = (struct emdtv_softc *)device_private(self);
	sc->sc_dying = true;
	emdtv_ir_detach(sc, flags);
	emdtv_dtv_detach(sc, flags);
	if (sc->sc_iface != nullptr) {
		const usb_status err = usbd_set_interface(sc->sc_iface, 0);
		if (err != NORMAL_COMPLETION)
			aprint_error_dev(self, "couldn't stop stream: %s\n", usbd_errstr(err));
	}
	mutex_destroy(&sc->sc_i2c_lock);
	return 0;
}

int
emdtv_activate(device_t self, devact_t act)
{
	struct emdtv_softc *sc = (struct emdtv_softc *)device_private(self);
	if (act == DVACT_DEACTIVATE)
		sc->sc_dying = true;
	return 0;
}

// Offers the TV child again, but only if the isochronous pipe was opened; the infrared child is
// not looked for again.
int
emdtv_rescan(device_t self, const char *, const int *)
{
	struct emdtv_softc *sc = (struct emdtv_softc *)device_private(self);
	if (!sc->sc_dying && sc->sc_isoc_pipe != nullptr)
		emdtv_dtv_attach_child(sc);
	return 0;
}

// Forgets a child that has gone, so that a later detach doesn't detach it twice and a rescan can
// attach a new one.
void
emdtv_childdet(device_t self, device_t child)
{
	struct emdtv_softc *sc = (struct emdtv_softc *)device_private(self);
	if (child == sc->sc_dtvdev)
		sc->sc_dtvdev = nullptr;
	if (child == sc->sc_irdev)
		sc->sc_irdev = nullptr;
}

} // namespace

const struct emdtv_board *
emdtv_board_lookup(uint16_t vendor, uint16_t product)
{
	for (const struct emdtv_board &b : emdtv_boards)
		if (b.eb_vendor == vendor && b.eb_product == product)
			return &b;
	return nullptr;
}

bool
emdtv_read_multi_1(struct emdtv_softc *sc, uint8_t req, uint8_t index, uint8_t *data,
    uint16_t count)
{
	return emdtv_request(sc, 0xc0, req, index, data, count, "emdtv_read_multi_1");
}

// v starts at 0, so a request that fails without storing anything yields 0; the caller gets no
// other sign of the failure.
uint8_t
emdtv_read_1(struct emdtv_softc *sc, uint8_t req, uint8_t index)
{
	uint8_t v = 0;
	(void)emdtv_read_multi_1(sc, req, index, &v, 1);
	return v;
}

bool
emdtv_write_multi_1(struct emdtv_softc *sc, uint8_t req, uint8_t index, const uint8_t *data,
    uint16_t count)
{
	// The cast only fits the pointer type shared with reads: type 0x40 sends data to the device,
	// so the buffer is not written.
	return emdtv_request(sc, 0x40, req, index, (uint8_t *)data, count, "emdtv_write_multi_1");
}

void
emdtv_write_1(struct emdtv_softc *sc, uint8_t req, uint8_t index, uint8_t val)
{
	(void)emdtv_write_multi_1(sc, req, index, &val, 1);
}

int
emdtv_gpio_ctl(struct emdtv_softc *sc, int line, bool on)
{
	uint8_t d = 0;
	if (sc->sc_board->eb_manual_gpio) {
		static const int lines[5] = {25, 24, 23, 17, 16};
		int i = 0;
		while (i < 5 && lines[i] != line)
			i++;
		if (i == 5) {
			aprint_error_dev(sc->sc_dev, "unknown gpio reg %d\n", line);
			return 0;
		}
		d = (uint8_t)sc->sc_board->eb_gpio_regs[i];
	} else {
		const uint8_t at = (uint8_t)(line + 60);
		(void)iic_acquire_bus(&sc->sc_i2c, 0);
		if (iic_exec(&sc->sc_i2c, I2C_OP_WRITE_WITH_STOP, EMDTV_EEPROM_ADDR, &at, 1,
		    nullptr, 0, 0) == 0)
			(void)iic_exec(&sc->sc_i2c, I2C_OP_READ_WITH_STOP, EMDTV_EEPROM_ADDR,
			    nullptr, 0, &d, 1, 0);
		iic_release_bus(&sc->sc_i2c, 0);
	}
	if ((d & GPIO_PRESENT) == 0) {
		aprint_error_dev(sc->sc_dev, "gpio reg %d not enabled\n", line);
		return 0;
	}
	const uint8_t reg = (d & GPIO_SETREG) ? 0x04 : 0x08;
	const uint8_t bit = (uint8_t)(1u << (d & GPIO_BIT));
	const bool active = (d & GPIO_ACTIVE) != 0;
	// The other bits of the register belong to other lines, so the current value is read first and
	// only this line's bit changes.
	const uint8_t v = emdtv_read_1(sc, 0, reg);
	auto level = [&](bool high) { return (uint8_t)(high ? (v | bit) : (v & ~bit)); };
	// A pulse line ignores the on argument: it goes to its active level for 100 ms, then back,
	// with another 100 ms to settle.
	if (d & GPIO_PULSE) {
		emdtv_write_1(sc, 0, reg, level(active));
		usbd_delay_ms(sc->sc_udev, 100);
		emdtv_write_1(sc, 0, reg, level(!active));
		usbd_delay_ms(sc->sc_udev, 100);
	} else {
		emdtv_write_1(sc, 0, reg, level(on ? active : !active));
	}
	return 1;
}

int
emdtv_modcmd(int cmd, void *)
{
	return cmd == MODULE_CMD_INIT || cmd == MODULE_CMD_FINI ? 0 : ENOTTY;
}

MODULE(MODULE_CLASS_DRIVER, emdtv, "cir,lg3303,xc3028");

struct cfattach emdtv_ca = {
	"emdtv", {nullptr, nullptr}, sizeof(struct emdtv_softc), DEV_PRIV_SEPARATE, emdtv_match,
	emdtv_attach, emdtv_detach, emdtv_activate, emdtv_rescan, emdtv_childdet,
};
