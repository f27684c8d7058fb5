// The Rio music players: their bulk pipes as a character device and any
// vendor request on the default pipe through an ioctl. The player's own
// protocol is the program's.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/kmem.h"
#include "sys/errno.h"
#include "sys/conf.h"
#include "sys/uio.h"
#include "sys/fcntl.h"
#include "sys/select.h"
#include "sys/event.h"
#include "sys/vnode.h"
#include "sys/proc.h"
#include "sys/lwp.h"
#include "lib/libkern/libkern.h"
#include "machine/intr.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usbdi_util.h"
#include "dev/usb/usb_event.h"
#include "dev/usb/urio.h"

extern struct cfdriver urio_cd;
// Declared ahead of its definition at the end because urio_detach needs it to look up the major
// number.
extern const struct cdevsw urio_cdevsw;

namespace {

// Size of the transfer buffer, and so the largest piece urio_transfer moves at once.
constexpr uint32_t URIO_BSIZE = 4096;
// Timeouts are in milliseconds; this one applies to each piece and not to a whole read or write.
constexpr uint32_t URIO_RW_TIMEOUT = 4000;
constexpr uint32_t URIO_CMD_TIMEOUT = 5000;

struct urio_dev {
	uint16_t vendor, product;
};
const struct urio_dev urio_devs[] = {
	{0x0841, 0x0001},	// Diamond Rio 500
	{0x045a, 0x5001},	// Rio 600
	{0x045a, 0x5002},	// Rio 800
	{0x045a, 0x5003},	// Nike psa[play 120
};

// One player. The addresses are set by attach, the pipes by open, and the count with the dying
// flag lets detach wait for threads still inside.
struct urio_softc {
	device_t sc_dev;
	struct usb_device *sc_udev;
	struct usb_interface *sc_iface;
	// -1 until attach has found both bulk endpoints; urioopen refuses the device while either
	// address is -1.
	int	sc_in_addr;
	// Also serves as the open mark: urioopen answers EBUSY while it is not null.
	struct usb_pipe *sc_in_pipe;
	int	sc_out_addr;
	struct usb_pipe *sc_out_pipe;
	int	sc_refcnt;	// threads inside read, write and ioctl
	uint8_t	sc_dying;
};

// The minor number is the unit number; null means that no such unit is attached.
struct urio_softc *
urio_lookup(dev_t dev)
{
	return (struct urio_softc *)device_lookup_private(&urio_cd, (int)minor(dev));
}

// The count falls below 0 only after urio_detach has taken its own 1 away. With one reader it goes
// from 1 to 0 in detach, which waits, and to -1 here, which wakes it.
void
urio_leave(struct urio_softc *sc)
{
	if (--sc->sc_refcnt < 0)
		usb_detach_wakeup(sc->sc_dev);
}

// Keeps a signal and a timeout apart for the caller; everything else becomes EIO.
int
urio_errno(usb_status err)
{
	if (err == INTERRUPTED)
		return EINTR;
	if (err == TIMEOUT)
		return ETIMEDOUT;
	return EIO;
}

int
urio_match(device_t, cfdata_t, void *aux)
{
	struct usb_device_attach_args *uaa = (struct usb_device_attach_args *)aux;
	for (const auto &d : urio_devs)
		if (d.vendor == uaa->vendor && d.product == uaa->product)
			return UMATCH_VENDOR_PRODUCT;
	return UMATCH_NONE;
}

// Selects the configuration and looks for one bulk endpoint in each direction. A failure just
// returns; the unit still exists but cannot be opened.
void
urio_attach(device_t, device_t self, void *aux)
{
	struct urio_softc *sc = (struct urio_softc *)device_private(self);
	struct usb_device_attach_args *uaa = (struct usb_device_attach_args *)aux;
	sc->sc_dev = self;
	sc->sc_udev = uaa->device;
	sc->sc_in_addr = sc->sc_out_addr = -1;
	aprint_naive("\n");
	aprint_normal("\n");
	char *devinfo = usbd_devinfo_alloc(sc->sc_udev, 0);
	aprint_normal_dev(self, "%s\n", devinfo);
	usbd_devinfo_free(devinfo);
	if (usbd_set_config_no(sc->sc_udev, 1, 1) != NORMAL_COMPLETION) {
		aprint_error_dev(self, "setting config no failed\n");
		return;
	}
	if (usbd_device2interface_handle(sc->sc_udev, 0, &sc->sc_iface) != NORMAL_COMPLETION) {
		aprint_error_dev(self, "getting interface handle failed\n");
		return;
	}
	struct usb_interface_descriptor *id = usbd_get_interface_descriptor(sc->sc_iface);
	// Without a descriptor the loop runs zero times and attach ends at the missing endpoint
	// message.
	const int n = id != nullptr ? id->bNumEndpoints : 0;
	int in = -1, out = -1;
	for (int i = 0; i < n; i++) {
		struct usb_endpoint_descriptor *ed =
		    usbd_interface2endpoint_descriptor(sc->sc_iface, (uint8_t)i);
		if (ed == nullptr) {
			aprint_error_dev(self, "couldn't get ep %d\n", i);
			return;
		}
		if ((ed->bmAttributes & UE_XFERTYPE) != UE_BULK)
			continue;
		if (UE_GET_DIR(ed->bEndpointAddress) == UE_DIR_IN)
			in = ed->bEndpointAddress;
		else
			out = ed->bEndpointAddress;
	}
	if (in == -1 || out == -1) {
		aprint_error_dev(self, "missing endpoint\n");
		return;
	}
	// Stored together and only at the end, so a search that failed half-way leaves both at -1.
	sc->sc_in_addr = in;
	sc->sc_out_addr = out;
	usbd_add_drv_event(USB_EVENT_DRIVER_ATTACH, sc->sc_udev, self);
}

// Shared by close, detach and an open that failed half-way. Each pipe is aborted first, so that
// waiting transfers end, and its pointer is cleared so that a repeated call does nothing.
void
urio_close_pipes(struct urio_softc *sc)
{
	if (sc->sc_in_pipe != nullptr) {
		usbd_abort_pipe(sc->sc_in_pipe);
		usbd_close_pipe(sc->sc_in_pipe);
		sc->sc_in_pipe = nullptr;
	}
	if (sc->sc_out_pipe != nullptr) {
		usbd_abort_pipe(sc->sc_out_pipe);
		usbd_close_pipe(sc->sc_out_pipe);
		sc->sc_out_pipe = nullptr;
	}
}

int
urio_activate(device_t self, enum devact_t act)
{
	struct urio_softc *sc = (struct urio_softc *)device_private(self);
	if (act != DVACT_DEACTIVATE)
		return EOPNOTSUPP;
	sc->sc_dying = 1;
	return 0;
}

int
urio_detach(device_t self, int)
{
	struct urio_softc *sc = (struct urio_softc *)device_private(self);
	// Set first, so that new opens, transfers and ioctls are turned away while the rest is taken
	// down.
	sc->sc_dying = 1;
	urio_close_pipes(sc);
	const int s = splsoftnet();
	// Closing the pipes has ended their transfers; here detach waits for threads that have yet to
	// leave. An idle device goes from 0 to -1 and does not wait.
	if (--sc->sc_refcnt >= 0)
		usb_detach_wait(self);
	splx(s);
	const int maj = cdevsw_lookup_major(&urio_cdevsw);
	const int mn = device_unit(self);
	// Revokes the vnodes still open on this unit. Each unit has a single minor, so the range
	// starts and ends at the same number.
	vdevgone(maj, mn, mn, VCHR);
	if (sc->sc_udev != nullptr)
		usbd_add_drv_event(USB_EVENT_DRIVER_DETACH, sc->sc_udev, self);
	return 0;
}

// Lets in one opener at a time, who must ask for both reading and writing because both pipes are
// opened together.
int
urioopen(dev_t dev, int flag, int, struct lwp *)
{
	struct urio_softc *sc = urio_lookup(dev);
	if (sc == nullptr)
		return ENXIO;
	if (sc->sc_dying)
		return EIO;
	if (sc->sc_in_pipe != nullptr)
		return EBUSY;
	if ((flag & (FREAD | FWRITE)) != (FREAD | FWRITE))
		return EACCES;
	// A failed attach left no endpoints to open.
	if (sc->sc_in_addr == -1 || sc->sc_out_addr == -1)
		return EIO;
	if (usbd_open_pipe(sc->sc_iface, (uint8_t)sc->sc_in_addr, 0, &sc->sc_in_pipe) !=
	    NORMAL_COMPLETION) {
		sc->sc_in_pipe = nullptr;
		return EIO;
	}
	if (usbd_open_pipe(sc->sc_iface, (uint8_t)sc->sc_out_addr, 0, &sc->sc_out_pipe) !=
	    NORMAL_COMPLETION) {
		sc->sc_out_pipe = nullptr;
		// Closes the in pipe that did open; left in place, it would make later opens fail with
		// EBUSY.
		urio_close_pipes(sc);
		return EIO;
	}
	return 0;
}

int
urioclose(dev_t dev, int, int, struct lwp *)
{
	struct urio_softc *sc = urio_lookup(dev);
	if (sc != nullptr)
		urio_close_pipes(sc);
	return 0;
}

// Moves the uio through the pipe in pieces of at most URIO_BSIZE bytes; a
// short read ends the loop, bytes already moved stay moved.
int
urio_transfer(struct urio_softc *sc, struct uio *uio, bool in)
{
	if (sc->sc_dying)
		return EIO;
	struct usb_pipe *pipe = in ? sc->sc_in_pipe : sc->sc_out_pipe;
	if (pipe == nullptr)
		return EIO;
	struct usb_xfer *xfer = usbd_alloc_xfer(sc->sc_udev);
	if (xfer == nullptr)
		return ENOMEM;
	// The buffer belongs to the transfer and goes with usbd_free_xfer, so no path frees it
	// separately. XFER_NO_COPY below relies on the data being in it already.
	void *buf = usbd_alloc_buffer(xfer, URIO_BSIZE);
	if (buf == nullptr) {
		usbd_free_xfer(xfer);
		return ENOMEM;
	}
	sc->sc_refcnt++;
	int error = 0;
	while (uio->uio_resid > 0) {
		// A request for 10000 bytes is split into 4096, 4096 and 1808.
		const uint32_t want = (uint32_t)MIN((size_t)URIO_BSIZE, (size_t)uio->uio_resid);
		// The transfer replaces n with the length that really moved, while want keeps what was
		// asked so the two can be compared.
		uint32_t n = want;
		if (!in) {
			error = uiomove(buf, n, uio);
			if (error != 0)
				break;
		}
		const usb_status err = usbd_bulk_transfer(xfer, pipe,
		    (uint16_t)(XFER_NO_COPY | (in ? XFER_SHORT_OK : 0)), URIO_RW_TIMEOUT, buf, &n,
		    in ? "uriors" : "uriowr");
		// A short transfer is an ordinary end for a read and an error for a write.
		if (err != NORMAL_COMPLETION && !(in && err == SHORT_XFER)) {
			error = urio_errno(err);
			break;
		}
		if (in) {
			error = uiomove(buf, n, uio);
			// If 4096 bytes were wanted and 100 came, those 100 are copied out and the loop ends
			// without asking for more.
			if (error != 0 || n < want)
				break;
		}
	}
	urio_leave(sc);
	usbd_free_xfer(xfer);
	return error;
}

int
urioread(dev_t dev, struct uio *uio, int)
{
	struct urio_softc *sc = urio_lookup(dev);
	if (sc == nullptr)
		return ENXIO;
	return urio_transfer(sc, uio, true);
}

int
uriowrite(dev_t dev, struct uio *uio, int)
{
	struct urio_softc *sc = urio_lookup(dev);
	if (sc == nullptr)
		return ENXIO;
	return urio_transfer(sc, uio, false);
}

// Runs one vendor request on the default pipe, passing the data through a kernel buffer. It uses
// neither bulk pipe, and needs the device open for writing even when it receives.
int
urioioctl(dev_t dev, u_long cmd, void *addr, int flag, struct lwp *l)
{
	struct urio_softc *sc = urio_lookup(dev);
	if (sc == nullptr)
		return ENXIO;
	if (sc->sc_dying)
		return EIO;
	uint8_t type;
	if (cmd == URIO_SEND_COMMAND)
		type = UT_WRITE_VENDOR_DEVICE;
	else if (cmd == URIO_RECV_COMMAND)
		type = UT_READ_VENDOR_DEVICE;
	else
		return EINVAL;
	if (!(flag & FWRITE))
		return EPERM;
	const struct urio_command *rcmd = (const struct urio_command *)addr;
	const uint16_t len = (uint16_t)rcmd->length;
	if (len >= 0x8000)
		return EINVAL;
	struct usb_device_request req;
	req.bmRequestType = (uint8_t)(type | rcmd->requesttype);
	req.bRequest = (uint8_t)rcmd->request;
	USETW(req.wValue, (uint16_t)rcmd->value);
	USETW(req.wIndex, (uint16_t)rcmd->index);
	USETW(req.wLength, len);
	// Taken from the merged request type and not from the command, so the copy direction agrees
	// with the request sent: a send command (0x40) whose requesttype has 0x80 set becomes 0xc0, a
	// read.
	const bool to_caller = (req.bmRequestType & UT_READ) != 0;
	struct iovec iov = {(void *)(uintptr_t)rcmd->buffer, len};
	// Names the calling process's address space, so uiomove copies to or from the program's own
	// buffer.
	struct uio uio = {&iov, 1, 0, len, to_caller ? UIO_READ : UIO_WRITE,
		l->l_proc->p_vmspace};
	void *ptr = nullptr;
	int error = 0;
	// A request without data needs no buffer; ptr stays null and both copies are skipped.
	if (len != 0) {
		ptr = kmem_alloc(len, KM_SLEEP);
		if (!to_caller)
			error = uiomove(ptr, len, &uio);
	}
	if (error == 0) {
		// Counted only around the request and the copy back, the part that detach has to wait for.
		sc->sc_refcnt++;
		// Each failure becomes EIO here, timeouts included, unlike in urio_transfer.
		if (usbd_do_request_flags(sc->sc_udev, &req, ptr, 0, nullptr, URIO_CMD_TIMEOUT) !=
		    NORMAL_COMPLETION)
			error = EIO;
		else if (len != 0 && to_caller)
			error = uiomove(ptr, len, &uio);
		urio_leave(sc);
	}
	if (ptr != nullptr)
		kmem_free(ptr, len);
	return error;
}

} // namespace

// The last slot is null because this driver attaches no children and has none to forget.
struct cfattach urio_ca = {
	"urio", {nullptr, nullptr}, sizeof(struct urio_softc), DEV_PRIV_SEPARATE,
	urio_match, urio_attach, urio_detach, urio_activate, nullptr, nullptr,
};

// seltrue and seltrue_kqfilter report the device as always ready, so a poll never waits, though a
// read after it still can.
const struct cdevsw urio_cdevsw = {urioopen, urioclose, urioread, uriowrite, urioioctl,
	nullptr, nullptr, seltrue, nullptr, seltrue_kqfilter, D_OTHER};
// The null stands for the block device side, which this driver does not have.
DEVSW_RECORD(urio, nullptr, &urio_cdevsw);
