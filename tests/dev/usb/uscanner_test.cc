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
