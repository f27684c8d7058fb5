// The raw scanner device on a scripted device (bulk IN 1, bulk OUT 2):
// the model table's match, opening, poll and kqueue while the unit lives,
// and hang-up once it is going or gone.

#include "sys/types.h"
#include "sys/hw.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/conf.h"
#include "sys/fcntl.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/poll.h"
#include "sys/event.h"
#include "sys/uio.h"
#include "sys/intr.h"
#include "lib/libkern/libkern.h"
#include "dev/usb/usbdivar.h"
#include "tests/dev/usb/usb_test_env.h"
#include "tests/support/tsup_usbdev.h"
#include "tests/runner/ktest.h"
#include "machine/intr.h"

extern struct cfattach uscanner_ca;
extern const struct cdevsw uscanner_cdevsw;

namespace {

struct device self;
// The driver's record is its own; room enough for it.
alignas(8) uint8_t softc[1024];
device_t units[1] = {&self};

struct usb_device_attach_args
args(uint16_t vendor, uint16_t product, struct usb_device *dev)
{
	struct usb_device_attach_args uaa;
	memset(&uaa, 0, sizeof(uaa));
	uaa.vendor = vendor;
	uaa.product = product;
	uaa.device = dev;
	return uaa;
}

} // namespace

struct cfdriver uscanner_cd = {{nullptr, nullptr}, {nullptr}, units, "uscanner", DV_DULL, 1,
	nullptr};

KTEST(uscanner, the_model_table_matches_its_scanners_only)
{
	static const struct {
		uint16_t vendor, product;
		int match;
	} cases[] = {
		{0x04b8, 0x0112, UMATCH_VENDOR_PRODUCT},	// Epson GT-9700F
		{0x04b8, 0x011b, UMATCH_VENDOR_PRODUCT},	// Epson Perfection 2400
		{0x03f0, 0x0605, UMATCH_VENDOR_PRODUCT},	// HP ScanJet 2200C
		{0x04a7, 0x0331, UMATCH_VENDOR_PRODUCT},	// Visioneer OneTouch 8600
		{0x05d8, 0x4002, UMATCH_VENDOR_PRODUCT},	// Ultima 1200UB Plus
		{0x03f0, 0x0701, UMATCH_NONE},	// the SCSI-over-USB Scanjet 5300C
		{0x04b8, 0x0113, UMATCH_NONE},
		{0x5a5a, 0x0112, UMATCH_NONE},
	};
	for (const auto &c : cases) {
		struct usb_device_attach_args uaa = args(c.vendor, c.product, nullptr);
		KT_EXPECT_EQ(uscanner_ca.ca_match(nullptr, nullptr, &uaa), c.match);
	}
}

KTEST(uscanner, poll_is_always_ready_until_the_unit_goes_then_hang_up)
{
	struct usb_device *dev = usbenv_scripted_device(6);
	memset(&self, 0, sizeof(self));
	memset(softc, 0, sizeof(softc));
	KT_ASSERT(uscanner_ca.ca_devsize <= sizeof(softc));
	snprintf(self.dv_xname, sizeof(self.dv_xname), "uscanner0");
	self.dv_flags = DVF_ACTIVE;
	self.dv_private = softc;
	struct usb_device_attach_args uaa = args(0x04b8, 0x011b, dev);
	const int s = splvm();
	uscanner_ca.ca_attach(nullptr, &self, &uaa);
	splx(s);
	const dev_t d = makedev(76, 0);
	KT_ASSERT_EQ(uscanner_cdevsw.d_open(d, FREAD | FWRITE, 0, curlwp), 0);
	KT_EXPECT_EQ(uscanner_cdevsw.d_open(d, FREAD | FWRITE, 0, curlwp), EBUSY);
	KT_EXPECT_EQ(uscanner_cdevsw.d_ioctl(d, 0, nullptr, 0, curlwp), EINVAL);
	KT_EXPECT_EQ(uscanner_cdevsw.d_poll(d, POLLIN | POLLOUT | POLLPRI, curlwp),
	    POLLIN | POLLOUT);
	struct knote kn;
	memset(&kn, 0, sizeof(kn));
	kn.kn_filter = EVFILT_READ;
	KT_EXPECT_EQ(uscanner_cdevsw.d_kqfilter(d, &kn), 0);
	kn.kn_fop->f_detach(&kn);
	struct knote other;
	memset(&other, 0, sizeof(other));
	other.kn_filter = EVFILT_SIGNAL;
	KT_EXPECT_EQ(uscanner_cdevsw.d_kqfilter(d, &other), EINVAL);
	// Unplugging: deactivated first, then detached. Both ways the unit
	// says hang-up and takes no new notes.
	KT_EXPECT_EQ(uscanner_ca.ca_activate(&self, DVACT_DEACTIVATE), 0);
	KT_EXPECT_EQ(uscanner_cdevsw.d_poll(d, POLLIN | POLLOUT, curlwp), POLLHUP);
	KT_EXPECT_EQ(uscanner_cdevsw.d_kqfilter(d, &kn), ENXIO);
	KT_EXPECT_EQ(uscanner_cdevsw.d_close(d, FREAD | FWRITE, 0, curlwp), 0);
	KT_EXPECT_EQ(uscanner_ca.ca_detach(&self, 0), 0);
	units[0] = nullptr;
	KT_EXPECT_EQ(uscanner_cdevsw.d_poll(d, POLLIN | POLLOUT, curlwp), POLLHUP);
	KT_EXPECT_EQ(uscanner_cdevsw.d_open(d, FREAD | FWRITE, 0, curlwp), ENXIO);
}

namespace {

struct usb_device *
attach_unit(uint16_t product)
{
	struct usb_device *dev = usbenv_scripted_device(6);
	memset(&self, 0, sizeof(self));
	memset(softc, 0, sizeof(softc));
	snprintf(self.dv_xname, sizeof(self.dv_xname), "uscanner0");
	self.dv_flags = DVF_ACTIVE;
	self.dv_private = softc;
	units[0] = &self;
	struct usb_device_attach_args uaa = args(0x04b8, product, dev);
	const int s = splvm();
	uscanner_ca.ca_attach(nullptr, &self, &uaa);
	splx(s);
	return dev;
}

// Pipes open on the device's interface 0, over all its endpoints.
int
pipes_open(struct usb_device *dev)
{
	struct usb_interface *iface = &dev->interfaces[0];
	int n = 0;
	for (int i = 0; i < iface->desc->bNumEndpoints; i++)
		n += iface->endpoints[i].open_count;
	return n;
}

int
move(int (*op)(dev_t, struct uio *, int), enum uio_rw rw, uint8_t *buf, int len, int *resid)
{
	struct iovec iov = {buf, (size_t)len};
	struct uio uio = {&iov, 1, 0, len, rw, nullptr};
	const int error = op(makedev(76, 0), &uio, 0);
	*resid = uio.uio_resid;
	return error;
}

} // namespace

// Reads go in pieces of at most 1024 bytes and end at a short one; what
// the device has queued after it stays there.
KTEST(uscanner, reads_go_in_pieces_of_1024_and_end_at_a_short_one)
{
	attach_unit(0x011b);
	const dev_t d = makedev(76, 0);
	KT_ASSERT_EQ(uscanner_cdevsw.d_open(d, FREAD | FWRITE, 0, curlwp), 0);
	// Transfers without a time limit complete by the controller's
	// interrupt, not by polling.
	struct usb_bus *bus = &usbenv_sc.sc.sc_usbbus;
	if (bus->soft_handle == nullptr)
		bus->soft_handle = softint_establish(SOFTINT_NET, bus->methods->soft_intr, bus);
	bus->poll_depth = 0;
	cold = 0;
	// The device's transfers, byte i of each = i + seed.
	tsup_usbdev_in(0x81, 1024, 0);
	tsup_usbdev_in(0x81, 1024, 1);
	tsup_usbdev_in(0x81, 952, 2);
	tsup_usbdev_in(0x81, 1024, 3);
	tsup_usbdev_in(0x81, 976, 4);
	tsup_usbdev_in(0x81, 100, 5);
	static uint8_t buf[8192];
	memset(buf, 0xee, sizeof(buf));
	int resid = -1;
	KT_EXPECT_EQ(move(uscanner_cdevsw.d_read, UIO_READ, buf, 3000, &resid), 0);
	KT_EXPECT_EQ(resid, 0);
	KT_EXPECT_EQ(buf[1023], (uint8_t)1023);
	KT_EXPECT_EQ(buf[1024], 1);
	KT_EXPECT_EQ(buf[2048], 2);
	KT_EXPECT_EQ(buf[2999], (uint8_t)(951 + 2));
	KT_EXPECT_EQ(buf[3000], 0xee);
	// 1024, then 976 ending short: the read stops with 2000 bytes.
	memset(buf, 0xee, sizeof(buf));
	KT_EXPECT_EQ(move(uscanner_cdevsw.d_read, UIO_READ, buf, 8192, &resid), 0);
	KT_EXPECT_EQ(resid, 8192 - 2000);
	KT_EXPECT_EQ(buf[0], 3);
	KT_EXPECT_EQ(buf[1024], 4);
	KT_EXPECT_EQ(buf[1999], (uint8_t)(975 + 4));
	KT_EXPECT_EQ(buf[2000], 0xee);
	KT_EXPECT_EQ(move(uscanner_cdevsw.d_read, UIO_READ, buf, 1024, &resid), 0);
	KT_EXPECT_EQ(resid, 1024 - 100);
	KT_EXPECT_EQ(buf[0], 5);
	// Nothing left to write: no transfer at all.
	const int64_t before = tsup_usbdev_packets(2);
	KT_EXPECT_EQ(move(uscanner_cdevsw.d_write, UIO_WRITE, buf, 0, &resid), 0);
	KT_EXPECT_EQ(tsup_usbdev_packets(2), before);
	for (int i = 0; i < 2100; i++)
		buf[i] = (uint8_t)(i * 3);
	KT_EXPECT_EQ(move(uscanner_cdevsw.d_write, UIO_WRITE, buf, 2100, &resid), 0);
	KT_EXPECT_EQ(resid, 0);
	KT_EXPECT_EQ(tsup_usbdev_out_len(2), 2100);
	KT_EXPECT_EQ(tsup_usbdev_out_byte(2, 2099), (uint8_t)(2099 * 3));
	// A dying unit moves nothing.
	KT_EXPECT_EQ(uscanner_ca.ca_activate(&self, DVACT_DEACTIVATE), 0);
	KT_EXPECT_EQ(move(uscanner_cdevsw.d_read, UIO_READ, buf, 10, &resid), EIO);
	KT_EXPECT_EQ(move(uscanner_cdevsw.d_write, UIO_WRITE, buf, 10, &resid), EIO);
	KT_EXPECT_EQ(uscanner_cdevsw.d_close(d, FREAD | FWRITE, 0, curlwp), 0);
	KT_EXPECT_EQ(uscanner_ca.ca_detach(&self, 0), 0);
	bus->poll_depth = 1;
	cold = 1;
	usbenv_console();
}

// The GT-9700F's pipes stay open from one opening to the next and close
// at detach; the other models' close with the unit.
KTEST(uscanner, the_gt_9700f_keeps_its_pipes_open_across_close)
{
	static const struct {
		uint16_t product;
		int open_after_close;
	} cases[] = {{0x0112, 2}, {0x011b, 0}};
	for (const auto &c : cases) {
		struct usb_device *dev = attach_unit(c.product);
		const dev_t d = makedev(76, 0);
		KT_ASSERT_EQ(uscanner_cdevsw.d_open(d, FREAD | FWRITE, 0, curlwp), 0);
		KT_EXPECT_EQ(pipes_open(dev), 2);
		KT_EXPECT_EQ(uscanner_cdevsw.d_close(d, FREAD | FWRITE, 0, curlwp), 0);
		KT_EXPECT_EQ(pipes_open(dev), c.open_after_close);
		// Opened again: the kept pipes are taken as they are.
		KT_EXPECT_EQ(uscanner_cdevsw.d_open(d, FREAD | FWRITE, 0, curlwp), 0);
		KT_EXPECT_EQ(pipes_open(dev), 2);
		KT_EXPECT_EQ(uscanner_cdevsw.d_close(d, FREAD | FWRITE, 0, curlwp), 0);
		KT_EXPECT_EQ(uscanner_ca.ca_detach(&self, 0), 0);
		KT_EXPECT_EQ(pipes_open(dev), 0);
	}
	usbenv_console();
}
