// The PlayStation Eye camera: the OV534 bridge programmed through its
// vendor register request, the sensor through the bridge's SCCB master,
// one picture format (YUY2 640x480), and a kernel thread receiving bulk
// transfers of headed 2048-byte packets for the video class.

#include "sys/types.h"
#include "sys/module.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/kthread.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "sys/pmf.h"
#include "sys/sched.h"
#include "lib/libkern/libkern.h"
#include "dev/video_if.h"
#include "dev/usb/usb.h"
#include "dev/usb/usbdi.h"
#include "dev/usb/usbdi_util.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usb_event.h"
#include "dev/usb/pseyevar.h"

// The video class is not in every kernel yet.
#pragma weak video_attach_mi
#pragma weak video_submit_payload

namespace {

// Flag bits in the second byte of each packet header, tested in pseye_submit_payload. HDR_ERROR
// costs the rest of the transfer, while a packet without HDR_TIMESTAMP only has its own data
// skipped.
enum : uint8_t { HDR_EOF = 0x02, HDR_TIMESTAMP = 0x04, HDR_ERROR = 0x40 };

// One bridge register write; verify makes bridge_init read the register back afterwards. It is
// false for registers fed a run of values, such as 0x97 with nine writes in a row.
struct reg_write {
	uint8_t reg, val;
	bool verify;
};

// The order matters, because several registers are written more than once: 0x88 gets 0xf8 and
// later 0x00, and 0xe7 goes through 0x3a, 0x3e and 0x2e. Sorting or merging entries would change
// what the bridge sees.
const struct reg_write bridge1[] = {
	{0xe7, 0x3a, true}, {0xf1, 0x60, false}, {0xf1, 0x60, false}, {0xf1, 0x60, false},
	{0xf1, 0x42, false}, {0xc2, 0x0c, true}, {0x88, 0xf8, true}, {0xc3, 0x69, true},
	{0x89, 0xff, true}, {0x76, 0x03, true}, {0x92, 0x01, true}, {0x93, 0x18, true},
	{0x94, 0x10, true}, {0x95, 0x10, true}, {0xe2, 0x00, true}, {0xe7, 0x3e, true},
	{0x96, 0x00, true}, {0x97, 0x20, false}, {0x97, 0x20, false}, {0x97, 0x20, false},
	{0x97, 0x0a, false}, {0x97, 0x3f, false}, {0x97, 0x4a, false}, {0x97, 0x20, false},
	{0x97, 0x15, false}, {0x97, 0x0b, false}, {0x8e, 0x40, true}, {0x1f, 0x81, true},
	{0x34, 0x05, true}, {0xe3, 0x04, true}, {0x88, 0x00, true}, {0x89, 0x00, true},
	{0x76, 0x00, true}, {0xe7, 0x2e, true}, {0x31, 0xf9, true}, {0x25, 0x42, true},
	{0x21, 0xf0, true}, {0x1c, 0x00, false}, {0x1d, 0x40, false}, {0x1d, 0x02, false},
	{0x1d, 0x00, false}, {0x1d, 0x02, false}, {0x1d, 0x58, false}, {0x1d, 0x00, false},
	{0x1c, 0x0a, false}, {0x1d, 0x08, false}, {0x1d, 0x0e, false}, {0x8d, 0x1c, true},
	{0x8e, 0x80, true}, {0xe5, 0x04, true},
};

const struct reg_write bridge2[] = {
	{0xc0, 0x50, true}, {0xc1, 0x3c, true}, {0xc2, 0x0c, true},
};

// Register and value pairs for the sensor, sent in this order. 0x13 is set to 0xf0 early and to
// 0xff further down, so the position of an entry is part of its meaning.
const uint8_t sensor1[][2] = {
	{0x12, 0x80}, {0x11, 0x01}, {0x11, 0x01}, {0x11, 0x01}, {0x11, 0x01}, {0x11, 0x01},
	{0x11, 0x01}, {0x11, 0x01}, {0x11, 0x01}, {0x11, 0x01}, {0x11, 0x01}, {0x11, 0x01},
	{0x3d, 0x03}, {0x17, 0x26}, {0x18, 0xa0}, {0x19, 0x07}, {0x1a, 0xf0}, {0x32, 0x00},
	{0x29, 0xa0}, {0x2c, 0xf0}, {0x65, 0x20}, {0x11, 0x01}, {0x42, 0x7f}, {0x63, 0xe0},
	{0x64, 0xff}, {0x66, 0x00}, {0x13, 0xf0}, {0x0d, 0x41}, {0x0f, 0xc5}, {0x14, 0x11},
	{0x22, 0x7f}, {0x23, 0x03}, {0x24, 0x40}, {0x25, 0x30}, {0x26, 0xa1}, {0x2a, 0x00},
	{0x2b, 0x00}, {0x6b, 0xaa}, {0x13, 0xff}, {0x90, 0x05}, {0x91, 0x01}, {0x92, 0x03},
	{0x93, 0x00}, {0x94, 0x60}, {0x95, 0x3c}, {0x96, 0x24}, {0x97, 0x1e}, {0x98, 0x62},
	{0x99, 0x80}, {0x9a, 0x1e}, {0x9b, 0x08}, {0x9c, 0x20}, {0x9e, 0x81}, {0xa6, 0x04},
	{0x7e, 0x0c}, {0x7f, 0x16}, {0x80, 0x2a}, {0x81, 0x4e}, {0x82, 0x61}, {0x83, 0x6f},
	{0x84, 0x7b}, {0x85, 0x86}, {0x86, 0x8e}, {0x87, 0x97}, {0x88, 0xa4}, {0x89, 0xaf},
	{0x8a, 0xc5}, {0x8b, 0xd7}, {0x8c, 0xe8}, {0x8d, 0x20}, {0x0c, 0x90},
};

// Applied after sensor1 and partly overriding it: 0x0c ends at 0xd0 instead of 0x90, and 0x14 at
// 0x41 instead of 0x11.
const uint8_t sensor2[][2] = {
	{0x2b, 0x00}, {0x22, 0x7f}, {0x23, 0x03}, {0x11, 0x01}, {0x0c, 0xd0}, {0x64, 0xff},
	{0x0d, 0x41}, {0x14, 0x41}, {0x0e, 0xcd}, {0xac, 0xbf}, {0x8e, 0x00}, {0x0c, 0xd0},
};

// The sizes follow from two bytes a pixel: a row is 640 * 2 = 1280 bytes and a picture 1280 * 480
// = 614400. The latter must stay equal to PSEYE_FRAME, which bounds what pseye_submit_payload
// hands on.
const struct video_format pseye_format = {
	VIDEO_FORMAT_YUY2, 640, 480, 4, 3, {0, 0}, 614400, 1280, 0, 0, 0, 1, {0, 0, 0}, 0,
};

// The hooks in pseye_hw_if take an opaque pointer that must be the pseye_state itself, not the
// device_t; pseye_detach passes sc the same way.
struct pseye_state *
state_of(void *v)
{
	return (struct pseye_state *)v;
}

// A failed read is logged and returns 0xff, which a caller cannot tell from a register holding
// 0xff. In the status poll of pseye_sccb_setreg that value matches neither outcome, so it just
// uses up one try.
uint8_t
pseye_getreg(struct pseye_state *sc, uint16_t reg)
{
	struct usb_device_request req;
	req.bmRequestType = 0xc0;	// read, vendor, device
	req.bRequest = 1;
	USETW(req.wValue, 0);
	USETW(req.wIndex, reg);
	USETW(req.wLength, 1);
	uint8_t val = 0;
	const usb_status err = usbd_do_request(sc->udev, &req, &val);
	if (err != NORMAL_COMPLETION) {
		aprint_error_dev(sc->dev, "couldn't read reg 0x%04x: %s\n", reg, usbd_errstr(err));
		return 0xff;
	}
	return val;
}

// Failures are logged and not returned, so the start-up sequences run to their end even when
// single writes fail.
void
pseye_setreg(struct pseye_state *sc, uint16_t reg, uint8_t val)
{
	struct usb_device_request req;
	req.bmRequestType = UT_WRITE_VENDOR_DEVICE;
	req.bRequest = 1;
	USETW(req.wValue, 0);
	USETW(req.wIndex, reg);
	USETW(req.wLength, 1);
	const usb_status err = usbd_do_request(sc->udev, &req, &val);
	if (err != NORMAL_COMPLETION)
		aprint_error_dev(sc->dev, "couldn't write reg 0x%04x: %s\n", reg, usbd_errstr(err));
}

void
pseye_setregv(struct pseye_state *sc, uint16_t reg, uint8_t val)
{
	pseye_setreg(sc, reg, val);
	if (pseye_getreg(sc, reg) != val)
		aprint_error_dev(sc->dev, "couldn't verify reg 0x%04x\n", reg);
}

// Register number and value are latched in 0xf2 and 0xf3 first; the write to 0xf5 comes last
// because it starts the bus cycle that uses them. Errors are only logged, as in pseye_setreg.
void
pseye_sccb_setreg(struct pseye_state *sc, uint8_t reg, uint8_t val)
{
	pseye_setreg(sc, 0xf2, reg);
	pseye_setreg(sc, 0xf3, val);
	pseye_setreg(sc, 0xf5, 0x37);
	// There is no delay here: each status read is itself a USB control request, and six of them
	// bound the wait. 0x00 means done, 0x04 refused, and other values mean ask again.
	for (int i = 0; i < 6; i++) {
		const uint8_t st = pseye_getreg(sc, 0xf6);
		if (st == 0x00)
			return;
		if (st == 0x04) {
			aprint_error_dev(sc->dev, "couldn't write sccb reg 0x%04x\n", reg);
			return;
		}
	}
	aprint_error_dev(sc->dev, "timeout reading sccb status\n");
	aprint_error_dev(sc->dev, "couldn't write sccb reg 0x%04x\n", reg);
}

// Both writes keep the low seven bits. Bit 7 of 0x21 is set in either case, so the 0xf0 left there
// by bridge1 stays 0xf0; bit 7 of 0x23 follows the argument, so 0x05 becomes 0x85 for on and stays
// 0x05 for off.
void
pseye_led(struct pseye_state *sc, bool on)
{
	pseye_setreg(sc, 0x21, (uint8_t)((pseye_getreg(sc, 0x21) & 0x7f) | 0x80));
	pseye_setreg(sc, 0x23, (uint8_t)((pseye_getreg(sc, 0x23) & 0x7f) | (on ? 0x80 : 0)));
}

// Taking the table by reference lets the compiler deduce N, so no separate length has to be kept
// in step with the table.
template <size_t N>
void
bridge_init(struct pseye_state *sc, const struct reg_write (&seq)[N])
{
	for (const auto &w : seq) {
		if (w.verify)
			pseye_setregv(sc, w.reg, w.val);
		else
			pseye_setreg(sc, w.reg, w.val);
	}
}

template <size_t N>
void
sensor_init(struct pseye_state *sc, const uint8_t (&seq)[N][2])
{
	for (const auto &w : seq)
		pseye_sccb_setreg(sc, w[0], w[1]);
}

// The counterpart of pseye_open, which lights the LED and writes 0x00 to 0xe0. It also ends the
// set-up in pseye_attach, so the camera idles until it is first opened.
void
pseye_stop(struct pseye_state *sc)
{
	pseye_led(sc, false);
	pseye_setreg(sc, 0xe0, 0x09);
}

// Only vendor-class interface 0 is claimed; the other interfaces of the same device are left to
// other drivers.
int
pseye_match(device_t, cfdata_t, void *aux)
{
	struct usb_interface_attach_args *uiaa = (struct usb_interface_attach_args *)aux;
	if (uiaa->ifaceno == 0 && uiaa->class_ == 0xff && uiaa->vendor == 0x1415 &&
	    uiaa->product == 0x2000)
		return UMATCH_VENDOR_PRODUCT;
	return UMATCH_NONE;
}

// Attach cannot return an error, so a failed step sets dying instead. The device then stays in the
// tree, and pseye_open refuses it with EIO.
void
pseye_attach(device_t, device_t self, void *aux)
{
	struct pseye_state *sc = (struct pseye_state *)device_private(self);
	struct usb_interface_attach_args *uiaa = (struct usb_interface_attach_args *)aux;
	sc->dev = self;
	sc->udev = uiaa->device;
	sc->iface = uiaa->interface;
	char *devinfo = usbd_devinfo_alloc(sc->udev, 0);
	aprint_naive("\n");
	aprint_normal(": %s\n", devinfo);
	usbd_devinfo_free(devinfo);
	snprintf(sc->businfo, sizeof(sc->businfo), "usb:%08x", sc->udev->cookie);
	sc->bulkin_bufferlen = PSEYE_BUFLEN;
	sc->running = sc->dying = false;
	// Set up before the first early return, because pseye_detach uses and destroys both even when
	// attach stopped halfway.
	cv_init(&sc->cv, device_xname(self));
	mutex_init(&sc->lock, MUTEX_DEFAULT, IPL_NONE);

	const struct usb_interface_descriptor *id = usbd_get_interface_descriptor(sc->iface);
	if (id == nullptr) {
		aprint_error_dev(self, "failed to get interface descriptor\n");
		sc->dying = true;
		return;
	}
	// Zero can mean "none found" because an IN endpoint address has its top bit set. The first
	// bulk IN endpoint wins.
	sc->bulkin = 0;
	for (int i = 0; i < id->bNumEndpoints; i++) {
		const struct usb_endpoint_descriptor *ed =
		    usbd_interface2endpoint_descriptor(sc->iface, (uint8_t)i);
		if (ed == nullptr) {
			aprint_error_dev(self, "couldn't get ep %d\n", i);
			sc->dying = true;
			return;
		}
		if (UE_GET_DIR(ed->bEndpointAddress) == UE_DIR_IN &&
		    UE_GET_XFERTYPE(ed->bmAttributes) == UE_BULK) {
			sc->bulkin = ed->bEndpointAddress;
			break;
		}
	}
	if (sc->bulkin == 0) {
		aprint_error_dev(self, "no bulk-in endpoint found\n");
		sc->dying = true;
		return;
	}
	sc->bulkin_xfer = usbd_alloc_xfer(sc->udev);
	if (sc->bulkin_xfer == nullptr) {
		sc->dying = true;
		return;
	}
	// The buffer belongs to the transfer, so the single usbd_free_xfer in pseye_detach gives back
	// both.
	sc->bulkin_buffer = (uint8_t *)usbd_alloc_buffer(sc->bulkin_xfer, sc->bulkin_bufferlen);
	if (sc->bulkin_buffer == nullptr) {
		usbd_free_xfer(sc->bulkin_xfer);
		sc->bulkin_xfer = nullptr;
		sc->dying = true;
		return;
	}
	// The bridge has to come first, since the sensor is reached only through its registers. The
	// second pair of tables then overrides parts of the first.
	bridge_init(sc, bridge1);
	sensor_init(sc, sensor1);
	bridge_init(sc, bridge2);
	sensor_init(sc, sensor2);
	pseye_stop(sc);

	if (!pmf_device_register(self, nullptr, nullptr))
		aprint_error_dev(self, "couldn't establish power handler\n");
	// A weak function that was not linked in has a null address, so it must be tested before the
	// call. Without the video class the camera ends up marked dying.
	sc->videodev = video_attach_mi != nullptr ? video_attach_mi(&pseye_hw_if, self) : nullptr;
	if (sc->videodev == nullptr) {
		aprint_error_dev(self, "couldn't attach video layer\n");
		sc->dying = true;
		return;
	}
	usbd_add_drv_event(USB_EVENT_DRIVER_ATTACH, sc->udev, self);
}

void
pseye_transfer_thread(void *arg)
{
	struct pseye_state *sc = (struct pseye_state *)arg;
	// A dying device ends the loop too: its transfers fail at once, and
	// the detach waits for this thread.
	while (sc->running && !sc->dying) {
		// Reset on every round because the transfer replaces len with the number of bytes
		// received. The 1000 ms timeout brings the loop back to its condition even when the camera
		// sends nothing; failed rounds are dropped and tried again.
		uint32_t len = sc->bulkin_bufferlen;
		const usb_status err = usbd_bulk_transfer(sc->bulkin_xfer, sc->bulkin_pipe,
		    XFER_SHORT_OK | XFER_NO_COPY, 1000, sc->bulkin_buffer, &len, "pseyerb");
		if (err == NORMAL_COMPLETION)
			pseye_submit_payload(sc, len);
	}
	// Clearing running here matters when the loop ended through dying, since nobody else has
	// cleared it then. The broadcast wakes pseye_stop_transfer, which sleeps on the same lock.
	mutex_enter(&sc->lock);
	sc->running = false;
	cv_broadcast(&sc->cv);
	mutex_exit(&sc->lock);
	kthread_exit(0);
}

int
pseye_start_transfer(void *v)
{
	struct pseye_state *sc = state_of(v);
	int err = 0;
	mutex_enter(&sc->lock);
	if (sc->running) {
		aprint_error_dev(sc->dev, "transfer already in progress\n");
	} else {
		// Set before the thread exists, because the thread tests running first and would otherwise
		// leave at once. If creation fails it is taken back, so a later start can try again.
		sc->running = true;
		// 127 less four scheduler quanta (schedppq is 1), as the other
		// capture threads.
		err = kthread_create(PRI_KTHREAD + 31 - 4, 0, nullptr, pseye_transfer_thread, sc,
		    nullptr, "%s", device_xname(sc->dev));
		if (err != 0)
			sc->running = false;
	}
	mutex_exit(&sc->lock);
	return err;
}

// Does not return until the thread has left its loop, which can take as long as the transfer in
// flight. With no thread running it returns at once.
int
pseye_stop_transfer(void *v)
{
	struct pseye_state *sc = state_of(v);
	mutex_enter(&sc->lock);
	if (sc->running) {
		sc->running = false;
		cv_wait(&sc->cv, &sc->lock);
	}
	mutex_exit(&sc->lock);
	return 0;
}

int
pseye_open(void *v, int)
{
	struct pseye_state *sc = state_of(v);
	if (sc->dying)
		return EIO;
	// The pipe is opened before any register is touched, so a failure leaves the camera stopped.
	// Resetting bulkin_pipe to null tells pseye_close and pseye_detach that there is nothing to
	// close.
	const usb_status err = usbd_open_pipe(sc->iface, sc->bulkin, 0, &sc->bulkin_pipe);
	if (err != NORMAL_COMPLETION) {
		aprint_error_dev(sc->dev, "couldn't open bulk-in pipe: %s\n", usbd_errstr(err));
		sc->bulkin_pipe = nullptr;
		return ENOMEM;
	}
	pseye_led(sc, true);
	pseye_setreg(sc, 0xe0, 0x00);
	return 0;
}

void
pseye_close(void *v)
{
	struct pseye_state *sc = state_of(v);
	if (sc->bulkin_pipe != nullptr) {
		usbd_abort_pipe(sc->bulkin_pipe);
		usbd_close_pipe(sc->bulkin_pipe);
		sc->bulkin_pipe = nullptr;
	}
	pseye_stop(sc);
}

const char *
pseye_get_devname(void *)
{
	return "PlayStation Eye";
}

const char *
pseye_get_businfo(void *v)
{
	return state_of(v)->businfo;
}

// Index 0 is the only entry; EINVAL for the others ends a caller's enumeration.
int
pseye_enum_format(void *, uint32_t index, struct video_format *format)
{
	if (index != 0)
		return EINVAL;
	*format = pseye_format;
	return 0;
}

// Fills three neighbouring slots of pseye_hw_if. Whatever format the caller passes in, it is
// overwritten with the fixed one and the call succeeds.
int
pseye_get_format(void *, struct video_format *format)
{
	*format = pseye_format;
	return 0;
}

// Only raises the flag: new opens fail and the receive loop ends. Releasing resources is left to
// pseye_detach.
int
pseye_activate(device_t self, devact_t act)
{
	struct pseye_state *sc = (struct pseye_state *)device_private(self);
	if (act != DVACT_DEACTIVATE)
		return EOPNOTSUPP;
	sc->dying = true;
	return 0;
}

// Drops the pointer when the video child goes away first, so that pseye_detach does not detach it
// again and pseye_submit_payload stops calling it.
void
pseye_childdet(device_t self, device_t child)
{
	struct pseye_state *sc = (struct pseye_state *)device_private(self);
	if (sc->videodev == child)
		sc->videodev = nullptr;
}

// The order is what keeps the thread from using freed objects. The abort ends its transfer early,
// the stop waits for it to leave, and only then are the pipe and transfer it works with released.
// The condvar and lock go after that because the stop needs them.
int
pseye_detach(device_t self, int flags)
{
	struct pseye_state *sc = (struct pseye_state *)device_private(self);
	sc->dying = true;
	pmf_device_deregister(self);
	if (sc->videodev != nullptr) {
		config_detach(sc->videodev, flags);
		sc->videodev = nullptr;
	}
	if (sc->bulkin_pipe != nullptr)
		usbd_abort_pipe(sc->bulkin_pipe);
	(void)pseye_stop_transfer(sc);
	if (sc->bulkin_pipe != nullptr) {
		usbd_close_pipe(sc->bulkin_pipe);
		sc->bulkin_pipe = nullptr;
	}
	if (sc->bulkin_xfer != nullptr)
		usbd_free_xfer(sc->bulkin_xfer);
	sc->bulkin_xfer = nullptr;
	cv_destroy(&sc->cv);
	mutex_destroy(&sc->lock);
	usbd_add_drv_event(USB_EVENT_DRIVER_DETACH, sc->udev, self);
	return 0;
}

} // namespace

void
pseye_submit_payload(struct pseye_state *sc, uint32_t len)
{
	const uint8_t *p = sc->bulkin_buffer;
	// Counts down within one transfer and starts afresh on the next call. A full packet carries
	// 2048 - 12 = 2036 bytes, so a picture takes 301 full packets (612836 bytes) and 1564 bytes of
	// another; PSEYE_BUFLEN is exactly 302 packets.
	uint32_t remaining = PSEYE_FRAME;
	while (len > 0 && remaining > 0) {
		const uint32_t plen = len < PSEYE_PACKET ? len : PSEYE_PACKET;
		// A packet must hold the whole 12-byte header before its bytes are read; a shorter tail
		// ends the walk.
		if (plen <= 11) {
			printf("pseye_submit_payload: len=%u\n", plen);
			return;
		}
		const uint8_t flags = p[1];
		// A packet of just a header is accepted only with HDR_EOF, giving a payload of size 0 that
		// still marks the end of the frame. Packets failing this test are stepped over.
		if (p[0] == 12 && (plen > 12 || (flags & HDR_EOF))) {
			if (flags & HDR_ERROR)
				return;
			if (flags & HDR_TIMESTAMP) {
				struct video_payload payload;
				payload.data = p + 12;
				payload.size = plen - 12 < remaining ? plen - 12 : remaining;
				// Little-endian bytes 2 to 5: 0x10 0x02 0x00 0x00 gives 0x210, that is 528.
				payload.frameno = (int)((uint32_t)p[2] | (uint32_t)p[3] << 8 |
				    (uint32_t)p[4] << 16 | (uint32_t)p[5] << 24);
				payload.end_of_frame = (flags & HDR_EOF) != 0;
				if (video_submit_payload != nullptr && sc->videodev != nullptr)
					video_submit_payload(sc->videodev, &payload);
				remaining -= (uint32_t)payload.size;
			}
		}
		p += plen;
		len -= plen;
	}
}

int
pseye_modcmd(int cmd, void *)
{
	return cmd == 0 || cmd == 1 ? 0 : ENOTTY;
}

MODULE(MODULE_CLASS_DRIVER, pseye, nullptr);

// Initialised by position, so the entries and the null slots between them must follow the member
// order of struct video_hw_if.
const struct video_hw_if pseye_hw_if = {
	pseye_open,
	pseye_close,
	pseye_get_devname,
	pseye_get_businfo,
	pseye_enum_format,
	pseye_get_format,
	pseye_get_format,
	pseye_get_format,
	nullptr,
	nullptr,
	nullptr,
	pseye_start_transfer,
	pseye_stop_transfer,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr,
};

struct cfattach pseye_ca = {
	"pseye", {nullptr, nullptr}, sizeof(struct pseye_state), DEV_PRIV_SEPARATE,
	pseye_match, pseye_attach, pseye_detach, pseye_activate, nullptr, pseye_childdet,
};
