// The AU0828 bridge's attachment: the board's GPIO start-up, the
// demodulator behind the bridge's I2C master, the tuner once its firmware
// can be read, and the video, audio and digital-TV children.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/module.h"
#include "sys/mutex.h"
#include "sys/pmf.h"
#include "lib/libkern/libkern.h"
#include "dev/i2c/au8522var.h"
#include "dev/i2c/xc5kvar.h"
#include "dev/usb/usb.h"
#include "dev/usb/usbdi.h"
#include "dev/usb/usbdi_util.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/auvitekvar.h"

#pragma weak video_attach_mi

namespace {

enum : uint8_t { UICLASS_AUDIO = 1, UISUBCLASS_AUDIOCONTROL = 1 };

// GPIO words for the two start-up steps, each sent as a high and a low byte, and the clock divider
// that attach copies for the I2C master. A zero gpio_first skips the first step.
struct auvitek_board_config {
	uint16_t gpio_first, gpio_second;
	uint8_t i2c_clkdiv;
};

// Indexed by the board number in auvitek_devices, so the order matters and a new board number
// needs an entry here.
const struct auvitek_board_config auvitek_board_config[] = {
	{0x02b0, 0x02f0, 0x40},
	{0x02b0, 0x02f0, 0x40},
};

struct auvitek_device {
	uint16_t vendor, product;
	const char *name;
	unsigned int board;
};

const struct auvitek_device auvitek_devices[] = {
	{0x2040, 0x7200, "WinTV HVR-950Q", 1},
	{0x2040, 0x7240, "WinTV HVR-850", 0},
};

constexpr unsigned int AUVITEK_IF_FREQ = 6000000;
constexpr i2c_addr_t AU8522_ADDR = 0x47, XC5K_ADDR = 0x61;
constexpr uint8_t USB_CLASS_AUDIO = 1, USB_SUBCLASS_AUDIOCONTROL = 1;

// Returns null for an unlisted pair. Match relies on that to refuse a device, and attach then uses
// the result unchecked because the same pair has already matched.
const struct auvitek_device *
auvitek_lookup(uint16_t vendor, uint16_t product)
{
	for (const struct auvitek_device &d : auvitek_devices)
		if (d.vendor == vendor && d.product == product)
			return &d;
	return nullptr;
}

// Handed to xc5k_open as the tuner's reset callback, with the softc as its argument. It clears bit
// 0x02 of register 0x001 and sets it again, waiting 10 ms after each change. Reading the register
// first keeps the other bits, which auvitek_board_init has set up.
int
auvitek_board_tuner_reset(void *v)
{
	struct auvitek_softc *sc = (struct auvitek_softc *)v;
	auvitek_write_1(sc, 0x001, auvitek_read_1(sc, 0x001) & ~0x02);
	usbd_delay_ms(sc->sc_udev, 10);
	auvitek_write_1(sc, 0x001, auvitek_read_1(sc, 0x001) | 0x02);
	usbd_delay_ms(sc->sc_udev, 10);
	return 0;
}

void
auvitek_board_init(struct auvitek_softc *sc)
{
	// With 0x02b0 and 0x02f0, the first step writes 0x02 to 0x003 and 0xb0 to 0x002, then zero to
	// 0x001 and 0x000. The second writes 0x02 and 0xf0 to both pairs, so bit 0x02 of 0x001, the
	// one the tuner reset toggles, goes from low to high. The delays let the board settle before
	// the I2C chips are addressed.
	const struct auvitek_board_config &c = auvitek_board_config[sc->sc_board];
	auvitek_write_1(sc, 0x600, 0x10);
	if (c.gpio_first != 0) {
		auvitek_write_1(sc, 0x003, (uint8_t)(c.gpio_first >> 8));
		auvitek_write_1(sc, 0x002, (uint8_t)c.gpio_first);
		auvitek_write_1(sc, 0x001, 0);
		auvitek_write_1(sc, 0x000, 0);
		usbd_delay_ms(sc->sc_udev, 100);
	}
	auvitek_write_1(sc, 0x003, (uint8_t)(c.gpio_second >> 8));
	auvitek_write_1(sc, 0x002, (uint8_t)c.gpio_second);
	auvitek_write_1(sc, 0x001, (uint8_t)(c.gpio_second >> 8));
	auvitek_write_1(sc, 0x000, (uint8_t)c.gpio_second);
	usbd_delay_ms(sc->sc_udev, 250);
}

// Autoconfiguration passes a parent name only when no driver took the child; UNCONF then has it
// report the device as not configured.
int
auvitek_dtv_print(void *, const char *pnp)
{
	if (pnp != nullptr)
		aprint_normal("dtv at %s", pnp);
	return UNCONF;
}

void
auvitek_attach_dtv(struct auvitek_softc *sc)
{
	// A child already present is left alone, which lets rescan call this repeatedly.
	if (sc->sc_dtvdev != nullptr)
		return;
	struct dtv_attach_args daa = {&auvitek_dtv_if, sc};
	sc->sc_dtvdev = config_found_ia(sc->sc_dev, "dtvbus", &daa, auvitek_dtv_print);
}

void
auvitek_attach_video(struct auvitek_softc *sc)
{
	// The symbol is weak, so in a kernel without the video driver its address is null and the
	// video child is simply left out.
	if (sc->sc_videodev == nullptr && video_attach_mi != nullptr)
		sc->sc_videodev = video_attach_mi(&auvitek_video_if, sc->sc_dev);
}

// The device's own audio interfaces go to whichever USB audio driver the
// configuration puts under the bridge.
void
auvitek_attach_audio(struct auvitek_softc *sc)
{
	struct usb_device *dev = sc->sc_udev;
	const int nifaces = dev->config_desc->bNumInterface;
	// A KM_NOSLEEP allocation can fail, in which case the bridge carries on without audio. The
	// array is freed at the end of this function, so the pointer in uiaa.ifaces is good only
	// during the attach calls.
	struct usb_interface **ifaces =
	    (struct usb_interface **)kmem_zalloc((size_t)nifaces * sizeof(*ifaces), KM_NOSLEEP);
	if (ifaces == nullptr) {
		aprint_error_dev(sc->sc_dev, "audio attach: no memory\n");
		return;
	}
	for (int i = 0; i < nifaces; i++)
		ifaces[i] = &dev->interfaces[i];
	const struct usb_device_descriptor *dd = &dev->device_desc;
	struct usb_interface_attach_args uiaa;
	memset(&uiaa, 0, sizeof(uiaa));
	uiaa.device = dev;
	uiaa.port = sc->sc_uport;
	uiaa.vendor = UGETW(dd->idVendor);
	uiaa.product = UGETW(dd->idProduct);
	uiaa.release = UGETW(dd->bcdDevice);
	uiaa.configno = dev->config_desc->bConfigurationValue;
	uiaa.ifaces = ifaces;
	uiaa.nifaces = nifaces;
	// Locators let a configuration line tie the audio driver to a particular port, vendor or
	// interface. The interface number is filled in by the loop, as it differs for each candidate.
	int ilocs[USBDEVIFCF_NLOCS];
	ilocs[USBDEVIFCF_PORT] = uiaa.port;
	ilocs[USBDEVIFCF_CONFIGURATION] = uiaa.configno;
	ilocs[USBDEVIFCF_VENDOR] = uiaa.vendor;
	ilocs[USBDEVIFCF_PRODUCT] = uiaa.product;
	ilocs[USBDEVIFCF_RELEASE] = uiaa.release;
	// Stops at the first audio control interface that a driver accepts. If none accepts one,
	// sc_audiodev stays null and the next candidate is tried.
	for (int i = 0; i < nifaces && sc->sc_audiodev == nullptr; i++) {
		const struct usb_interface_descriptor *id = ifaces[i]->desc;
		if (id == nullptr || id->bInterfaceClass != UICLASS_AUDIO ||
		    id->bInterfaceSubClass != UISUBCLASS_AUDIOCONTROL)
			continue;
		uiaa.interface = ifaces[i];
		uiaa.class_ = id->bInterfaceClass;
		uiaa.subclass = id->bInterfaceSubClass;
		uiaa.protocol = id->bInterfaceProtocol;
		uiaa.ifaceno = id->bInterfaceNumber;
		ilocs[USBDEVIFCF_INTERFACE] = uiaa.ifaceno;
		sc->sc_audiodev = config_found_sm_loc(sc->sc_dev, "usbifif", ilocs, &uiaa,
		    usbd_ifprint, config_stdsubmatch);
	}
	kmem_free(ifaces, (size_t)nifaces * sizeof(*ifaces));
}

// Deferred until the root is mounted because the tuner's firmware comes from a file. The device
// may have started to go away in the meantime, hence the test. A tuner that fails to open is not
// fatal: sc_xc5k stays null and a later auvitek_attach_tuner call can try again.
void
auvitek_mountroot(device_t self)
{
	struct auvitek_softc *sc = (struct auvitek_softc *)device_private(self);
	if (sc->sc_dying)
		return;
	(void)auvitek_attach_tuner(sc);
}

int
auvitek_match(device_t, cfdata_t, void *aux)
{
	const struct usb_device_attach_args *uaa = (const struct usb_device_attach_args *)aux;
	return auvitek_lookup((uint16_t)uaa->vendor, (uint16_t)uaa->product) != nullptr ?
	    UMATCH_VENDOR_PRODUCT : UMATCH_NONE;
}

// Goes from the USB interfaces and endpoints through the board start-up and the I2C bus to the
// chips and children, each stage needing the one before. Attach cannot return an error, so on
// failure it stops early and leaves what it has obtained to auvitek_detach.
void
auvitek_attach(device_t, device_t self, void *aux)
{
	struct auvitek_softc *sc = (struct auvitek_softc *)device_private(self);
	const struct usb_device_attach_args *uaa = (const struct usb_device_attach_args *)aux;

	aprint_naive("\n");
	aprint_normal(": AU0828\n");
	const struct auvitek_device *d = auvitek_lookup((uint16_t)uaa->vendor,
	    (uint16_t)uaa->product);
	sc->sc_dev = self;
	sc->sc_udev = uaa->device;
	sc->sc_uport = uaa->port;
	sc->sc_board = d->board;
	sc->sc_boardname = d->name;
	sc->sc_i2c_clkdiv = auvitek_board_config[d->board].i2c_clkdiv;
	// -1 stands for not found; it cannot clash with a real endpoint address, which is an unsigned
	// byte.
	sc->sc_bulk_endpt = -1;
	sc->sc_isoc_endpt = -1;
	// Both locks are set up before the first early return, because detach destroys them
	// unconditionally.
	mutex_init(&sc->sc_i2c_lock, MUTEX_DEFAULT, IPL_NONE);
	mutex_init(&sc->sc_subdev_lock, MUTEX_DEFAULT, IPL_NONE);

	usb_status err = usbd_set_config_index(sc->sc_udev, 0, 1);
	if (err != NORMAL_COMPLETION) {
		aprint_error_dev(self, "couldn't set config index: %s\n", usbd_errstr(err));
		return;
	}
	err = usbd_device2interface_handle(sc->sc_udev, 0, &sc->sc_isoc_iface);
	if (err == NORMAL_COMPLETION)
		err = usbd_device2interface_handle(sc->sc_udev, 3, &sc->sc_bulk_iface);
	if (err != NORMAL_COMPLETION) {
		aprint_error_dev(self, "couldn't get interface handle: %s\n", usbd_errstr(err));
		return;
	}
	// Setting 5 is selected just to read its endpoints, and setting 0 is restored after the scan.
	// The interface descriptor has to be fetched after the switch, since it describes the setting
	// in force.
	err = usbd_set_interface(sc->sc_isoc_iface, 5);
	if (err != NORMAL_COMPLETION) {
		aprint_error_dev(self, "couldn't set interface: %s\n", usbd_errstr(err));
		sc->sc_dying = 1;
		return;
	}
	const struct usb_interface_descriptor *id =
	    usbd_get_interface_descriptor(sc->sc_isoc_iface);
	for (int i = 0; i < id->bNumEndpoints; i++) {
		const struct usb_endpoint_descriptor *ed =
		    usbd_interface2endpoint_descriptor(sc->sc_isoc_iface, (uint8_t)i);
		if (ed == nullptr) {
			aprint_error_dev(self, "couldn't read endpoint descriptor %d\n", i);
			continue;
		}
		if (UE_GET_DIR(ed->bEndpointAddress) == UE_DIR_IN &&
		    UE_GET_XFERTYPE(ed->bmAttributes) == UE_ISOCHRONOUS) {
			const uint16_t mps = UGETW(ed->wMaxPacketSize);
			sc->sc_isoc_endpt = ed->bEndpointAddress;
			// Bits 11 and 12 hold the extra transactions per microframe and the low 11 bits the
			// packet size. For example, 0x1400 gives (2 + 1) * 1024 = 3072 bytes. A zero size is
			// refused further down.
			sc->sc_uframe_len = (((mps >> 11) & 3) + 1) * (mps & 0x7ff);
			break;
		}
	}
	(void)usbd_set_interface(sc->sc_isoc_iface, 0);
	if (sc->sc_isoc_endpt == -1) {
		aprint_error_dev(self, "couldn't find isoc endpoint\n");
		sc->sc_dying = 1;
		return;
	}
	if (sc->sc_uframe_len == 0) {
		aprint_error_dev(self, "couldn't determine packet length\n");
		sc->sc_dying = 1;
		return;
	}
	aprint_debug_dev(self, "isoc endpoint 0x%02x size %d\n", sc->sc_isoc_endpt,
	    (int)sc->sc_uframe_len);

	id = usbd_get_interface_descriptor(sc->sc_bulk_iface);
	// Used only in the debug message; the transfers are sized by AUVITEK_BULK_BUFLEN.
	int bulk_size = 0;
	for (int i = 0; i < id->bNumEndpoints; i++) {
		const struct usb_endpoint_descriptor *ed =
		    usbd_interface2endpoint_descriptor(sc->sc_bulk_iface, (uint8_t)i);
		if (ed == nullptr) {
			aprint_error_dev(self, "couldn't read endpoint descriptor %d\n", i);
			continue;
		}
		if (UE_GET_DIR(ed->bEndpointAddress) == UE_DIR_IN &&
		    UE_GET_XFERTYPE(ed->bmAttributes) == UE_BULK) {
			sc->sc_bulk_endpt = ed->bEndpointAddress;
			bulk_size = UGETW(ed->wMaxPacketSize);
			break;
		}
	}
	if (sc->sc_bulk_endpt == -1) {
		aprint_error_dev(self, "couldn't find bulk endpoint\n");
		sc->sc_dying = 1;
		return;
	}
	sc->sc_bulk_xfer.ax_sc = sc;
	sc->sc_bulk_xfer.ax_xfer = usbd_alloc_xfer(sc->sc_udev);
	if (sc->sc_bulk_xfer.ax_xfer == nullptr) {
		aprint_error_dev(self, "couldn't allocate xfer\n");
		sc->sc_dying = 1;
		return;
	}
	// The buffer is released along with its transfer, so detach frees only the transfer.
	sc->sc_bulk_xfer.ax_buf = (uint8_t *)usbd_alloc_buffer(sc->sc_bulk_xfer.ax_xfer,
	    AUVITEK_BULK_BUFLEN);
	if (sc->sc_bulk_xfer.ax_buf == nullptr) {
		aprint_error_dev(self, "couldn't allocate xfer buffer\n");
		sc->sc_dying = 1;
		return;
	}
	aprint_debug_dev(self, "bulk endpoint 0x%02x size %d\n", sc->sc_bulk_endpt, bulk_size);

	// The order is fixed: the GPIO start-up comes before any I2C traffic, and the bus must exist
	// before the demodulator is opened on it.
	auvitek_board_init(sc);
	auvitek_i2c_attach(sc);
	sc->sc_au8522 = au8522_open(self, &sc->sc_i2c, AU8522_ADDR, AUVITEK_IF_FREQ);
	if (sc->sc_au8522 == nullptr) {
		aprint_error_dev(self, "couldn't initialize decoder\n");
		sc->sc_dying = 1;
		return;
	}
	snprintf(sc->sc_businfo, sizeof(sc->sc_businfo), "usb:%08x", (uint32_t)sc->sc_udev->cookie);
	// The hook may run inside this call if the root is already mounted, so the bus it opens the
	// tuner on has to be ready by now. A failed demodulator returns above and never schedules the
	// tuner.
	config_mountroot(self, auvitek_mountroot);
	auvitek_attach_video(sc);
	auvitek_attach_audio(sc);
	auvitek_attach_dtv(sc);
}

// Also undoes an attach that stopped halfway, which is why the pointers are tested. sc_dying is
// set first so that a pending mountroot hook does nothing. Children go before the tuner and
// demodulator that serve them, and the locks are destroyed only after both chips are closed.
int
auvitek_detach(device_t self, int flags)
{
	struct auvitek_softc *sc = (struct auvitek_softc *)device_private(self);
	sc->sc_dying = 1;
	pmf_device_deregister(self);
	if (sc->sc_dtvdev != nullptr)
		config_detach(sc->sc_dtvdev, flags);
	if (sc->sc_audiodev != nullptr)
		config_detach(sc->sc_audiodev, flags);
	if (sc->sc_videodev != nullptr)
		config_detach(sc->sc_videodev, flags);
	if (sc->sc_xc5k != nullptr)
		xc5k_close(sc->sc_xc5k);
	sc->sc_xc5k = nullptr;
	if (sc->sc_au8522 != nullptr)
		au8522_close(sc->sc_au8522);
	sc->sc_au8522 = nullptr;
	mutex_destroy(&sc->sc_i2c_lock);
	mutex_destroy(&sc->sc_subdev_lock);
	if (sc->sc_bulk_xfer.ax_xfer != nullptr)
		usbd_free_xfer(sc->sc_bulk_xfer.ax_xfer);
	sc->sc_bulk_xfer.ax_xfer = nullptr;
	// kmem_free needs the size that was allocated, so the frame buffer must be allocated with this
	// same constant.
	if (sc->sc_frame != nullptr)
		kmem_free(sc->sc_frame, AUVITEK_FRAME_BYTES);
	sc->sc_frame = nullptr;
	return 0;
}

int
auvitek_activate(device_t self, devact_t act)
{
	struct auvitek_softc *sc = (struct auvitek_softc *)device_private(self);
	// Only marks the device as dying; releasing resources is left to detach. Other actions are
	// accepted and ignored.
	if (act == DVACT_DEACTIVATE)
		sc->sc_dying = 1;
	return 0;
}

// Retries only the video and digital-TV children, and each helper skips one that is present. Audio
// is tried only during attach.
int
auvitek_rescan(device_t self, const char *, const int *)
{
	struct auvitek_softc *sc = (struct auvitek_softc *)device_private(self);
	auvitek_attach_video(sc);
	auvitek_attach_dtv(sc);
	return 0;
}

// Called when a child has detached. Clearing its pointer keeps auvitek_detach from detaching it a
// second time and lets a rescan attach a new one.
void
auvitek_childdet(device_t self, device_t child)
{
	struct auvitek_softc *sc = (struct auvitek_softc *)device_private(self);
	if (child == sc->sc_videodev)
		sc->sc_videodev = nullptr;
	if (child == sc->sc_dtvdev)
		sc->sc_dtvdev = nullptr;
	if (child == sc->sc_audiodev)
		sc->sc_audiodev = nullptr;
}

} // namespace

uint8_t
auvitek_read_1(struct auvitek_softc *sc, uint16_t reg)
{
	struct usb_device_request req;
	req.bmRequestType = 0xc0;
	req.bRequest = 0x00;
	USETW(req.wValue, 0);
	USETW(req.wIndex, reg);
	USETW(req.wLength, 1);
	// A failed read therefore usually returns 0, which a caller cannot tell from a register that
	// holds 0; the console message is the only sign.
	uint8_t val = 0;
	const usb_status err = usbd_do_request_flags(sc->sc_udev, &req, &val, 0, nullptr,
	    USBD_DEFAULT_TIMEOUT);
	if (err != NORMAL_COMPLETION)
		aprint_error_dev(sc->sc_dev, "read failed: %s\n", usbd_errstr(err));
	return val;
}

// The value travels in wValue and the register in wIndex, so there is no data stage and the length
// is zero. Errors are logged but not returned, so callers carry on with their sequence.
void
auvitek_write_1(struct auvitek_softc *sc, uint16_t reg, uint8_t val)
{
	struct usb_device_request req;
	req.bmRequestType = 0x40;
	req.bRequest = 0x01;
	USETW(req.wValue, val);
	USETW(req.wIndex, reg);
	USETW(req.wLength, 0);
	const usb_status err = usbd_do_request_flags(sc->sc_udev, &req, nullptr, 0, nullptr,
	    USBD_DEFAULT_TIMEOUT);
	if (err != NORMAL_COMPLETION)
		aprint_error_dev(sc->sc_dev, "write failed: %s\n", usbd_errstr(err));
}

// Opens the tuner at most once: the lock covers both the test and the open, so two callers cannot
// both create it. Returns 0 when the tuner is open, whether now or from before, and ENXIO when the
// open fails, leaving the pointer null for another try.
int
auvitek_attach_tuner(struct auvitek_softc *sc)
{
	mutex_enter(&sc->sc_subdev_lock);
	if (sc->sc_xc5k == nullptr)
		sc->sc_xc5k = xc5k_open(sc->sc_dev, &sc->sc_i2c, XC5K_ADDR,
		    auvitek_board_tuner_reset, sc, AUVITEK_IF_FREQ, FE_ATSC);
	const int error = sc->sc_xc5k != nullptr ? 0 : ENXIO;
	mutex_exit(&sc->sc_subdev_lock);
	return error;
}

// Loading and unloading need no work here, so both just succeed; other commands get ENOTTY.
int
auvitek_modcmd(int cmd, void *)
{
	return cmd == MODULE_CMD_INIT || cmd == MODULE_CMD_FINI ? 0 : ENOTTY;
}

// The last argument names the chip drivers this module requires, since it calls au8522_open and
// xc5k_open directly.
MODULE(MODULE_CLASS_DRIVER, auvitek, "au8522,xc5k");

struct cfattach auvitek_ca = {
	"auvitek", {nullptr, nullptr}, sizeof(struct auvitek_softc), DEV_PRIV_SEPARATE,
	auvitek_match, auvitek_attach, auvitek_detach, auvitek_activate, auvitek_rescan,
	auvitek_childdet,
};
