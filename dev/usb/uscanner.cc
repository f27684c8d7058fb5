// The raw scanner device: a scanner's bulk pipes as a character device,
// read and write moving the scanning program's own protocol in transfers
// of at most 1024 bytes.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/kmem.h"
#include "sys/errno.h"
#include "sys/conf.h"
#include "sys/uio.h"
#include "sys/poll.h"
#include "sys/event.h"
#include "sys/select.h"
#include "sys/vnode.h"
#include "sys/proc.h"
#include "lib/libkern/libkern.h"
#include "machine/intr.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usbdi_util.h"
#include "dev/usb/usb_event.h"

// Ties a listed scanner to a character device whose minor number is the unit. Attaching picks the
// first bulk endpoint of each direction; opening sets up a buffer, a pipe and a transfer for both;
// read and write then loop, moving one buffer at a time between the caller and the pipe. The
// USCANNER_OPEN bit admits one opening at a time. Reads and writes hold sc_refcnt while they run,
// and detaching sets sc_dying, aborts the pipes and waits for that count to drain before it tears
// the rest down.
extern struct cfdriver uscanner_cd;
// Declared ahead because uscanner_detach needs the table's address to find the major number. The
// extern also gives it external linkage, which a const object at namespace scope otherwise lacks
// in C++.
extern const struct cdevsw uscanner_cdevsw;

namespace {

constexpr int USCANNER_BUFFERSIZE = 1024;
// Makes uscanner_do_close pass over the pipes, so that the next open finds them non-null and uses
// them again.
constexpr uint32_t USC_KEEP_OPEN = 0x1;
enum : int { USCANNER_OPEN = 0x1 };

// The scanner models by vendor and product; the pipes of the GT-9700F stay
// open from one opening to the next.
struct uscanner_dev {
	uint16_t vendor, product;
	uint32_t flags;
};
const struct uscanner_dev uscanner_devs[] = {
	// Acer Peripherals
	{0x04a5, 0x2022, 0},	// Acerscan 320U
	{0x04a5, 0x2040, 0},	// Acerscan 640U
	{0x04a5, 0x2060, 0},	// Acerscan 620U
	{0x04a5, 0x12a6, 0},	// Acerscan C310U
	// AGFA-Gevaert
	{0x06bd, 0x0002, 0},	// SnapScan 1236U
	{0x06bd, 0x0001, 0},	// SnapScan 1212U
	{0x06bd, 0x2061, 0},	// SnapScan 1212U
	{0x06bd, 0x0100, 0},	// SnapScan Touch
	{0x06bd, 0x208d, 0},	// SnapScan e40
	{0x06bd, 0x208f, 0},	// SnapScan e50
	{0x06bd, 0x2091, 0},	// SnapScan e20
	{0x06bd, 0x2095, 0},	// SnapScan e25
	{0x06bd, 0x2097, 0},	// SnapScan e26
	{0x06bd, 0x20fd, 0},	// SnapScan e52
	// Avision
	{0x0638, 0x0268, 0},	// 1200U scanner
	// Canon
	{0x04a9, 0x2206, 0},	// CanoScan N656U
	{0x04a9, 0x220d, 0},	// CanoScan N670U
	{0x04a9, 0x2207, 0},	// CanoScan N1220U
	{0x04a9, 0x220e, 0},	// CanoScan N1240U
	// KYE Systems
	{0x0458, 0x2001, 0},	// ColorPage Vivid-Pro scanner
	// Hewlett Packard
	{0x03f0, 0x0605, 0},	// ScanJet 2200C
	{0x03f0, 0x0205, 0},	// ScanJet 3300C
	{0x03f0, 0x0405, 0},	// ScanJet 3400cse
	{0x03f0, 0x0101, 0},	// ScanJet 4100C
	{0x03f0, 0x0105, 0},	// ScanJet 4200C
	{0x03f0, 0x0305, 0},	// ScanJet 4300C
	{0x03f0, 0x0102, 0},	// Photosmart S20
	{0x03f0, 0x0401, 0},	// ScanJet 5200C
	{0x03f0, 0x0201, 0},	// ScanJet 6200C
	{0x03f0, 0x0601, 0},	// ScanJet 6300C
	// Minolta
	{0x0686, 0x400e, 0},	// Dimage 5400
	// Mustek Systems
	{0x055f, 0x0001, 0},	// 1200 CU
	{0x055f, 0x0010, 0},	// BearPaw 1200F
	{0x055f, 0x021e, 0},	// BearPaw 1200TA
	{0x055f, 0x0873, 0},	// 600 USB
	{0x055f, 0x0002, 0},	// 600 CU
	{0x055f, 0x0003, 0},	// 1200 USB
	{0x055f, 0x0006, 0},	// 1200UB
	{0x055f, 0x0007, 0},	// 1200 USB Plus
	{0x055f, 0x0008, 0},	// 1200 CU Plus
	// National Semiconductor
	{0x0400, 0x1000, 0},	// BearPaw 1200
	{0x0400, 0x1001, 0},	// BearPaw 2400
	// Primax Electronics
	{0x0461, 0x0300, 0},	// G2-200
	{0x0461, 0x0301, 0},	// G2E-300
	{0x0461, 0x0303, 0},	// G2E-300
	{0x0461, 0x0302, 0},	// G2-300
	{0x0461, 0x0340, 0},	// Colorado USB 9600
	{0x0461, 0x0341, 0},	// Colorado 600u
	{0x0461, 0x0345, 0},	// Visioneer 6200
	{0x0461, 0x0360, 0},	// Colorado USB 19200
	{0x0461, 0x0361, 0},	// Colorado 1200u
	{0x0461, 0x0380, 0},	// G2-600
	{0x0461, 0x0382, 0},	// G2-600
	{0x0461, 0x0381, 0},	// ReadyScan 636i
	{0x0461, 0x0383, 0},	// G2E-600
	// Seiko Epson
	{0x04b8, 0x0101, 0},	// Perfection 636U
	{0x04b8, 0x0103, 0},	// Perfection 610
	{0x04b8, 0x0104, 0},	// Perfection 1200U
	{0x04b8, 0x010b, 0},	// Perfection 1240U
	{0x04b8, 0x010f, 0},	// Perfection 1250U
	{0x04b8, 0x011d, 0},	// Perfection 1260
	{0x04b8, 0x0107, 0},	// Expression 1600
	{0x04b8, 0x010a, 0},	// Perfection 1640SU
	{0x04b8, 0x011e, 0},	// Perfection 1660
	{0x04b8, 0x011f, 0},	// Perfection 1670
	{0x04b8, 0x010c, 0},	// Perfection 640U
	{0x04b8, 0x0110, 0},	// Perfection 1650
	{0x04b8, 0x011b, 0},	// Perfection 2400
	{0x04b8, 0x0112, USC_KEEP_OPEN},	// GT-9700F
	// UMAX Data Systems
	{0x1606, 0x0010, 0},	// Astra 1220U
	{0x1606, 0x0002, 0},	// Astra 1236U
	{0x1606, 0x0030, 0},	// Astra 2000U
	{0x1606, 0x0130, 0},	// Astra 2100U
	{0x1606, 0x0230, 0},	// Astra 2200U
	{0x1606, 0x0060, 0},	// Astra 3400
	// Visioneer
	{0x04a7, 0x0224, 0},	// Scanport 3000
	{0x04a7, 0x0221, 0},	// OneTouch 5300
	{0x04a7, 0x0211, 0},	// OneTouch 7600
	{0x04a7, 0x0231, 0},	// OneTouch 6100
	{0x04a7, 0x0311, 0},	// OneTouch 6200
	{0x04a7, 0x0321, 0},	// OneTouch 8100
	{0x04a7, 0x0331, 0},	// OneTouch 8600
	// Ultima
	{0x05d8, 0x4002, 0},	// 1200UB Plus scanner
};
static_assert(sizeof(uscanner_devs) / sizeof(uscanner_devs[0]) == 83, "the models");

// Returns the entry and not just a yes or no, because attaching also takes the flags from it; null
// means the model is not listed.
const struct uscanner_dev *
uscanner_lookup_dev(uint16_t vendor, uint16_t product)
{
	for (const auto &d : uscanner_devs)
		if (d.vendor == vendor && d.product == product)
			return &d;
	return nullptr;
}

// State of one unit. The interface and endpoint addresses stay from attach on; buffers and
// transfers exist only while the device is open, and so do the pipes unless USC_KEEP_OPEN holds
// them.
struct uscanner_softc {
	device_t sc_dev;
	struct usb_device *sc_udev;
	struct usb_interface *sc_iface;
	uint32_t sc_dev_flags;
	// The endpoint's address, or -1 while none is found; an int keeps -1 apart from the 8-bit
	// addresses.
	int	sc_bulkin;
	struct usb_pipe *sc_bulkin_pipe;
	struct usb_xfer *sc_bulkin_xfer;
	uint8_t	*sc_bulkin_buffer;
	int	sc_bulkin_bufferlen;
	int	sc_bulkout;
	struct usb_pipe *sc_bulkout_pipe;
	struct usb_xfer *sc_bulkout_xfer;
	uint8_t	*sc_bulkout_buffer;
	int	sc_bulkout_bufferlen;
	struct selinfo sc_selq;
	int	sc_state;
	// Reads and writes under way. Detach takes one more off, so -1 means that the last of them has
	// left.
	int	sc_refcnt;
	uint8_t	sc_selq_set;	// the select record is set up
	// Set by a failed attach, by deactivation and by detach. From then on an open fails with
	// ENXIO, and a read or write with EIO.
	uint8_t	sc_dying;
};

// The whole minor number is the unit, with no bits set aside for modes. Detach relies on this when
// it revokes the single minor equal to its unit number.
struct uscanner_softc *
uscanner_lookup(dev_t dev)
{
	return (struct uscanner_softc *)device_lookup_private(&uscanner_cd, (int)minor(dev));
}

// Gives back the count taken at the start of a read or write. It drops below zero only once detach
// has taken its own one off: with one reader, detach turns 1 into 0 and waits, and the reader's
// leave turns 0 into -1 and wakes it.
void
uscanner_leave(struct uscanner_softc *sc)
{
	if (--sc->sc_refcnt < 0)
		usb_detach_wakeup(sc->sc_dev);
}

int
uscanner_match(device_t, cfdata_t, void *aux)
{
	struct usb_device_attach_args *uaa = (struct usb_device_attach_args *)aux;
	return uscanner_lookup_dev(uaa->vendor, uaa->product) != nullptr ? UMATCH_VENDOR_PRODUCT
	    : UMATCH_NONE;
}

void
uscanner_attach(device_t, device_t self, void *aux)
{
	struct uscanner_softc *sc = (struct uscanner_softc *)device_private(self);
	struct usb_device_attach_args *uaa = (struct usb_device_attach_args *)aux;
	sc->sc_dev = self;
	sc->sc_udev = uaa->device;
	sc->sc_bulkin = sc->sc_bulkout = -1;
	aprint_naive("\n");
	aprint_normal("\n");
	char *devinfo = usbd_devinfo_alloc(sc->sc_udev, 0);
	aprint_normal_dev(self, "%s\n", devinfo);
	usbd_devinfo_free(devinfo);
	if (const struct uscanner_dev *d = uscanner_lookup_dev(uaa->vendor, uaa->product))
		sc->sc_dev_flags = d->flags;
	// The driver attaches to the device as a whole, so it must select configuration 1 itself
	// before interface 0 can be looked up.
	if (usbd_set_config_no(sc->sc_udev, 1, 1) != NORMAL_COMPLETION) {
		aprint_error_dev(self, "setting config no failed\n");
		// A failed attach leaves the unit in place but marked as dying, so that opening it is
		// refused.
		sc->sc_dying = 1;
		return;
	}
	struct usb_interface_descriptor *id = nullptr;
	const usb_status err = usbd_device2interface_handle(sc->sc_udev, 0, &sc->sc_iface);
	if (err == NORMAL_COMPLETION)
		id = usbd_get_interface_descriptor(sc->sc_iface);
	if (err != NORMAL_COMPLETION || id == nullptr) {
		aprint_error_dev(self, "could not get interface descriptor, err=%d,id=%p\n", (int)err,
		    (void *)id);
		sc->sc_dying = 1;
		return;
	}
	for (int i = 0; i < id->bNumEndpoints; i++) {
		struct usb_endpoint_descriptor *ed =
		    usbd_interface2endpoint_descriptor(sc->sc_iface, (uint8_t)i);
		if (ed == nullptr) {
			aprint_error_dev(self, "could not read endpoint descriptor\n");
			sc->sc_dying = 1;
			return;
		}
		if ((ed->bmAttributes & UE_XFERTYPE) != UE_BULK)
			continue;
		// The test for -1 makes the first bulk endpoint of each direction win; later ones are
		// passed over.
		if (UE_GET_DIR(ed->bEndpointAddress) == UE_DIR_IN && sc->sc_bulkin == -1)
			sc->sc_bulkin = ed->bEndpointAddress;
		else if (UE_GET_DIR(ed->bEndpointAddress) != UE_DIR_IN && sc->sc_bulkout == -1)
			sc->sc_bulkout = ed->bEndpointAddress;
	}
	if (sc->sc_bulkin == -1 || sc->sc_bulkout == -1) {
		aprint_error_dev(self, "bulk-in and/or bulk-out endpoint not found\n");
		sc->sc_dying = 1;
		return;
	}
	selinit(&sc->sc_selq);
	// The failure paths above return before selinit has run. Detach tests this mark so that it
	// does not destroy a record that was never set up.
	sc->sc_selq_set = 1;
	usbd_add_drv_event(USB_EVENT_DRIVER_ATTACH, sc->sc_udev, self);
}

// Undoes an opening, whether complete or broken off halfway. Each resource is tested before its
// release and its field cleared after, so the error paths of uscanneropen can call this at
// whatever point they have reached.
void
uscanner_do_close(struct uscanner_softc *sc)
{
	if (sc->sc_bulkin_xfer != nullptr) {
		usbd_free_xfer(sc->sc_bulkin_xfer);
		sc->sc_bulkin_xfer = nullptr;
	}
	if (sc->sc_bulkout_xfer != nullptr) {
		usbd_free_xfer(sc->sc_bulkout_xfer);
		sc->sc_bulkout_xfer = nullptr;
	}
	// A kept pipe stays in the softc while its transfer and buffer go; the next open makes those
	// two anew.
	if (!(sc->sc_dev_flags & USC_KEEP_OPEN)) {
		if (sc->sc_bulkin_pipe != nullptr) {
			usbd_abort_pipe(sc->sc_bulkin_pipe);
			usbd_close_pipe(sc->sc_bulkin_pipe);
			sc->sc_bulkin_pipe = nullptr;
		}
		if (sc->sc_bulkout_pipe != nullptr) {
			usbd_abort_pipe(sc->sc_bulkout_pipe);
			usbd_close_pipe(sc->sc_bulkout_pipe);
			sc->sc_bulkout_pipe = nullptr;
		}
	}
	if (sc->sc_bulkin_buffer != nullptr) {
		kmem_free(sc->sc_bulkin_buffer, USCANNER_BUFFERSIZE);
		sc->sc_bulkin_buffer = nullptr;
	}
	if (sc->sc_bulkout_buffer != nullptr) {
		kmem_free(sc->sc_bulkout_buffer, USCANNER_BUFFERSIZE);
		sc->sc_bulkout_buffer = nullptr;
	}
	sc->sc_state &= ~USCANNER_OPEN;
}

int
uscanner_activate(device_t self, enum devact_t act)
{
	struct uscanner_softc *sc = (struct uscanner_softc *)device_private(self);
	if (act != DVACT_DEACTIVATE)
		return EOPNOTSUPP;
	// Only marks the unit. Pipes, transfers and buffers are left for close and detach to release.
	sc->sc_dying = 1;
	return 0;
}

int
uscanner_detach(device_t self, int)
{
	struct uscanner_softc *sc = (struct uscanner_softc *)device_private(self);
	sc->sc_dying = 1;
	// The coming close must really close the pipes.
	sc->sc_dev_flags = 0;
	// The transfers run without a timeout, so a read from a silent scanner could hold its count
	// for good. The abort makes it return, and for that reason comes before the wait.
	if (sc->sc_bulkin_pipe != nullptr)
		usbd_abort_pipe(sc->sc_bulkin_pipe);
	if (sc->sc_bulkout_pipe != nullptr)
		usbd_abort_pipe(sc->sc_bulkout_pipe);
	const int s = splsoftnet();
	// With no read or write under way the count goes from 0 to -1 and there is nothing to wait
	// for.
	if (--sc->sc_refcnt >= 0)
		usb_detach_wait(self);
	splx(s);
	const int maj = cdevsw_lookup_major(&uscanner_cdevsw);
	const int mn = device_unit(self);
	// Revoking the vnodes runs uscannerclose if the device is still open. That frees the buffers
	// and transfers, so it must come after the wait for those who use them.
	vdevgone(maj, mn, mn, VCHR);
	// Pipes kept open for the next opening close now.
	if (!(sc->sc_state & USCANNER_OPEN)) {
		if (sc->sc_bulkin_pipe != nullptr) {
			usbd_close_pipe(sc->sc_bulkin_pipe);
			sc->sc_bulkin_pipe = nullptr;
		}
		if (sc->sc_bulkout_pipe != nullptr) {
			usbd_close_pipe(sc->sc_bulkout_pipe);
			sc->sc_bulkout_pipe = nullptr;
		}
	}
	if (sc->sc_udev != nullptr)
		usbd_add_drv_event(USB_EVENT_DRIVER_DETACH, sc->sc_udev, self);
	if (sc->sc_selq_set)
		seldestroy(&sc->sc_selq);
	return 0;
}

int
uscanneropen(dev_t dev, int, int, struct lwp *)
{
	struct uscanner_softc *sc = uscanner_lookup(dev);
	if (sc == nullptr || sc->sc_dying)
		return ENXIO;
	if (sc->sc_state & USCANNER_OPEN)
		return EBUSY;
	// Taken before the allocations, which may sleep: a second open arriving in the meantime must
	// already find the bit and get EBUSY.
	sc->sc_state |= USCANNER_OPEN;
	sc->sc_bulkin_buffer = (uint8_t *)kmem_alloc(USCANNER_BUFFERSIZE, KM_SLEEP);
	sc->sc_bulkout_buffer = (uint8_t *)kmem_alloc(USCANNER_BUFFERSIZE, KM_SLEEP);
	sc->sc_bulkin_bufferlen = sc->sc_bulkout_bufferlen = USCANNER_BUFFERSIZE;
	// A pipe that is not null here was kept from the previous opening; it is used as it is, since
	// it was opened for exclusive use.
	if (sc->sc_bulkin_pipe == nullptr &&
	    usbd_open_pipe(sc->sc_iface, (uint8_t)sc->sc_bulkin, OPEN_EXCLUSIVE,
	    &sc->sc_bulkin_pipe) != NORMAL_COMPLETION) {
		printf("%s: cannot open bulk-in pipe (addr %d)\n", device_xname(sc->sc_dev),
		    sc->sc_bulkin);
		// Cleared so that the cleanup does not abort or close a pipe that never opened.
		sc->sc_bulkin_pipe = nullptr;
		uscanner_do_close(sc);
		return EIO;
	}
	if (sc->sc_bulkout_pipe == nullptr &&
	    usbd_open_pipe(sc->sc_iface, (uint8_t)sc->sc_bulkout, OPEN_EXCLUSIVE,
	    &sc->sc_bulkout_pipe) != NORMAL_COMPLETION) {
		printf("%s: cannot open bulk-out pipe (addr %d)\n", device_xname(sc->sc_dev),
		    sc->sc_bulkout);
		sc->sc_bulkout_pipe = nullptr;
		uscanner_do_close(sc);
		return EIO;
	}
	sc->sc_bulkin_xfer = usbd_alloc_xfer(sc->sc_udev);
	sc->sc_bulkout_xfer = usbd_alloc_xfer(sc->sc_udev);
	if (sc->sc_bulkin_xfer == nullptr || sc->sc_bulkout_xfer == nullptr) {
		// One of the two allocations may have worked; the cleanup frees that one and skips the
		// null.
		uscanner_do_close(sc);
		return ENOMEM;
	}
	return 0;
}

int
uscannerclose(dev_t dev, int, int, struct lwp *)
{
	struct uscanner_softc *sc = uscanner_lookup(dev);
	if (sc == nullptr)
		return 0;
	if (!(sc->sc_state & USCANNER_OPEN)) {
		printf("uscannerclose: not open\n");
		return 0;
	}
	uscanner_do_close(sc);
	return 0;
}

// Keeps a call broken off by a signal, EINTR, apart from a transfer that failed, EIO.
int
uscanner_errno(usb_status err)
{
	if (err == INTERRUPTED)
		return EINTR;
	if (err == TIMEOUT)
		return ETIMEDOUT;
	return EIO;
}

int
uscannerread(dev_t dev, struct uio *uio, int)
{
	struct uscanner_softc *sc = uscanner_lookup(dev);
	if (sc == nullptr)
		return ENXIO;
	// Counted before sc_dying is tested, while detach sets the flag before it looks at the count.
	// The refused call also runs through uscanner_leave, so the count stays balanced.
	sc->sc_refcnt++;
	int error = 0;
	if (sc->sc_dying)
		error = EIO;
	while (error == 0 && uio->uio_resid > 0) {
		// A read of 2500 bytes asks for 1024, 1024 and then 452.
		uint32_t n = (uint32_t)MIN((size_t)USCANNER_BUFFERSIZE, (size_t)uio->uio_resid);
		const uint32_t want = n;
		// n goes in as the size wanted and comes back as the size received, which is why want
		// keeps the first value.
		const usb_status err = usbd_bulk_transfer(sc->sc_bulkin_xfer, sc->sc_bulkin_pipe,
		    XFER_SHORT_OK, USBD_NO_TIMEOUT, sc->sc_bulkin_buffer, &n, "uscnrb");
		if (err != NORMAL_COMPLETION && err != SHORT_XFER) {
			error = uscanner_errno(err);
			break;
		}
		if (n > 0)
			error = uiomove(sc->sc_bulkin_buffer, n, uio);
		// A short transfer ends the read although the caller has room left: if the second of three
		// transfers brings 300 bytes, the read gives 1324. Asking again could block without end,
		// as there is no timeout.
		if (n < want)
			break;
	}
	uscanner_leave(sc);
	return error;
}

int
uscannerwrite(dev_t dev, struct uio *uio, int)
{
	struct uscanner_softc *sc = uscanner_lookup(dev);
	if (sc == nullptr)
		return ENXIO;
	sc->sc_refcnt++;
	int error = 0;
	if (sc->sc_dying)
		error = EIO;
	while (error == 0 && uio->uio_resid > 0) {
		uint32_t n = (uint32_t)MIN((size_t)USCANNER_BUFFERSIZE, (size_t)uio->uio_resid);
		// The data is copied in before the transfer, so a bad user address ends the write without
		// sending any of this piece.
		error = uiomove(sc->sc_bulkout_buffer, n, uio);
		if (error != 0)
			break;
		// Without XFER_SHORT_OK, unlike in the read, a transfer that moves less than n bytes is an
		// error and not a normal end.
		const usb_status err = usbd_bulk_transfer(sc->sc_bulkout_xfer, sc->sc_bulkout_pipe,
		    0, USBD_NO_TIMEOUT, sc->sc_bulkout_buffer, &n, "uscnwb");
		if (err != NORMAL_COMPLETION) {
			error = err == INTERRUPTED ? EINTR : EIO;
			break;
		}
	}
	uscanner_leave(sc);
	return error;
}

int
uscannerioctl(dev_t, u_long, void *, int, struct lwp *)
{
	// Every command is refused; the scanner is worked through read and write alone.
	return EINVAL;
}

int
uscannerpoll(dev_t dev, int events, struct lwp *)
{
	struct uscanner_softc *sc = uscanner_lookup(dev);
	// A hang-up tells the poller that the unit is missing or going away, in place of a readiness
	// that no read could meet.
	if (sc == nullptr || sc->sc_dying)
		return POLLHUP;
	// The scanner is always ready.
	return events & (POLLIN | POLLRDNORM | POLLOUT | POLLWRNORM);
}

// Undoes the list insertion of uscannerkqfilter, finding the softc through the hook set there.
void
filt_uscannerdetach(struct knote *kn)
{
	struct uscanner_softc *sc = (struct uscanner_softc *)kn->kn_hook;
	SLIST_REMOVE(&sc->sc_selq.sel_klist, kn, knote, kn_selnext);
}

int
filt_uscannerevent(struct knote *, long)
{
	// Reports the event as active at once, in agreement with uscannerpoll.
	return 1;
}

// The attach slot is null because uscannerkqfilter has done that work by the time it installs this
// table.
const struct filterops uscanner_seltrue_filtops = {1, nullptr, filt_uscannerdetach,
	filt_uscannerevent};

int
uscannerkqfilter(dev_t dev, struct knote *kn)
{
	struct uscanner_softc *sc = uscanner_lookup(dev);
	if (sc == nullptr || sc->sc_dying)
		return ENXIO;
	// Tested before the knote is changed, so a refused filter leaves nothing to undo.
	if (kn->kn_filter != EVFILT_READ && kn->kn_filter != EVFILT_WRITE)
		return EINVAL;
	kn->kn_fop = &uscanner_seltrue_filtops;
	kn->kn_hook = sc;
	SLIST_INSERT_HEAD(&sc->sc_selq.sel_klist, kn, kn_selnext);
	return 0;
}

} // namespace

// The size given here is that of the softc which device_private hands to the functions below.
struct cfattach uscanner_ca = {
	"uscanner", {nullptr, nullptr}, sizeof(struct uscanner_softc), DEV_PRIV_SEPARATE,
	uscanner_match, uscanner_attach, uscanner_detach, uscanner_activate, nullptr, nullptr,
};

// Filled by position, so the entries must keep the order of struct cdevsw; a null stands where the
// scanner offers no function.
const struct cdevsw uscanner_cdevsw = {uscanneropen, uscannerclose, uscannerread,
	uscannerwrite, uscannerioctl, nullptr, nullptr, uscannerpoll, nullptr, uscannerkqfilter, 0};
DEVSW_RECORD(uscanner, nullptr, &uscanner_cdevsw);
