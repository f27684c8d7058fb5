// The eGalax panel's driver on a scripted device on the controller model:
// attach (configuration, interface, endpoint, the vendor request) and its
// calibration handed from one panel to the next across an unplug, and its
// reports on the interrupt pipe.

#include "sys/types.h"
#include "sys/hw.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/proc.h"
#include "sys/timevar.h"
#include "common/lib/libprop/proplib.h"
#include "lib/libkern/libkern.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usbdi_util.h"
#include "dev/usb/ehcivar.h"
#include "dev/usb/utsvar.h"
#include "dev/wscons/wsmousevar.h"
#include "tests/dev/usb/usb_test_env.h"
#include "tests/support/tsup_usbdev.h"
#include "tests/runner/ktest.h"
#include "machine/intr.h"

namespace {

constexpr int ADDR = 5;

int nptrs;
struct device fake_child;

struct usb_device *dev;
struct device self;
struct uep_softc sc;

// The scripted device (interrupt IN 3 of 64 bytes) answering the panel's
// vendor request.
void
plug(void)
{
	dev = usbenv_scripted_device(ADDR);
	tsup_usbdev_accept(0x40, 0x0a);
}

const char *
attach(void)
{
	memset(&self, 0, sizeof(self));
	memset(&sc, 0, sizeof(sc));
	snprintf(self.dv_xname, sizeof(self.dv_xname), "uep0");
	self.dv_flags = DVF_ACTIVE;
	self.dv_private = &sc;
	struct usb_device_attach_args uaa;
	memset(&uaa, 0, sizeof(uaa));
	uaa.vendor = 0x0eef;
	uaa.product = 0x0001;
	uaa.device = dev;
	KT_EXPECT_EQ(uep_ca.ca_match(nullptr, nullptr, &uaa), UMATCH_VENDOR_PRODUCT);
	// The bus is polled: the controller's interrupt stays out of the way.
	const int s = splvm();
	uep_ca.ca_attach(nullptr, &self, &uaa);
	splx(s);
	sc.sc_wsmousedev = &fake_child;
	return usbenv_console();
}

void
detach(void)
{
	sc.sc_wsmousedev = nullptr;
	const int s = splvm();
	KT_EXPECT_EQ(uep_ca.ca_detach(&self, 0), 0);
	splx(s);
}

} // namespace

// The last pointer event: buttons, x, y, z, w, flags.
int last_ptr[6];

void
wsmouse_input(struct device *, u_int buttons, int x, int y, int z, int w, u_int flags)
{
	nptrs++;
	const int v[6] = {(int)buttons, x, y, z, w, (int)flags};
	memcpy(last_ptr, v, sizeof(v));
}

int
wsmousedevprint(void *, const char *)
{
	return 0;
}

KTEST(uep, attach_and_calibration_across_an_unplug)
{
	plug();
	const char *out = attach();
	KT_EXPECT(strstr(out, "failed") == nullptr);
	KT_EXPECT_EQ(sc.sc_dying, 0);
	KT_EXPECT_EQ(sc.sc_intr_number, 0x83);
	KT_EXPECT_EQ(sc.sc_isize, 64);
	KT_EXPECT(strstr(out, "Could not find") == nullptr);
	KT_EXPECT(strstr(out, "uep0: ") != nullptr);
	// The vendor request: type 0x40, request 0x0a, value 0x0041, one byte.
	bool seen = false;
	for (int i = 0; i < tsup_usbdev_requests(); i++)
		if (tsup_usbdev_request(i, 0) == 0x40 && tsup_usbdev_request(i, 1) == 0x0a) {
			seen = true;
			KT_EXPECT_EQ(tsup_usbdev_request(i, 2), 0x41);
			KT_EXPECT_EQ(tsup_usbdev_request(i, 6), 1);
		}
	KT_EXPECT(seen);
	// Uncalibrated: positions pass as the panel gives them.
	KT_ASSERT_EQ(uep_ca.ca_activate(&self, (enum devact_t)1), EOPNOTSUPP);
	struct wsmouse_calibcoords c;
	memset(&c, 0, sizeof(c));
	KT_EXPECT_EQ(tpcalib_ioctl(&sc.sc_tpcalib, WSMOUSEIO_GCALIBCOORDS, &c, 0, nullptr), 0);
	KT_EXPECT_EQ(c.samplelen, WSMOUSE_CALIBCOORDS_RESET);
	int x, y;
	tpcalib_trans(&sc.sc_tpcalib, 16383, 16383, &x, &y);
	KT_EXPECT_EQ(x, 16383);
	KT_EXPECT_EQ(y, 16383);
	// Calibrated to half scale, the panel goes; the next panel to attach
	// maps its positions the same way.
	struct wsmouse_calibcoords cal;
	memset(&cal, 0, sizeof(cal));
	cal.minx = cal.miny = 0;
	cal.maxx = cal.maxy = 4095;
	cal.samplelen = 4;
	const int raw[4][2] = {{0, 0}, {2000, 0}, {0, 2000}, {2000, 2000}};
	for (int i = 0; i < 4; i++) {
		cal.samples[i].rawx = raw[i][0];
		cal.samples[i].rawy = raw[i][1];
		cal.samples[i].x = raw[i][0] / 2;
		cal.samples[i].y = raw[i][1] / 2;
	}
	KT_ASSERT_EQ(tpcalib_ioctl(&sc.sc_tpcalib, WSMOUSEIO_SCALIBCOORDS, &cal, 0, nullptr), 0);
	tpcalib_trans(&sc.sc_tpcalib, 1000, 400, &x, &y);
	KT_EXPECT_EQ(x, 500);
	KT_EXPECT_EQ(y, 200);
	detach();
	KT_EXPECT_EQ(uep_default_calib.samplelen, 4);
	plug();
	(void)attach();
	tpcalib_trans(&sc.sc_tpcalib, 1000, 400, &x, &y);
	KT_EXPECT_EQ(x, 500);
	KT_EXPECT_EQ(y, 200);
	memset(&c, 0, sizeof(c));
	KT_EXPECT_EQ(tpcalib_ioctl(&sc.sc_tpcalib, WSMOUSEIO_GCALIBCOORDS, &c, 0, nullptr), 0);
	KT_EXPECT_EQ(c.samplelen, 4);
	KT_EXPECT_EQ(c.samples[1].rawx, 2000);
	detach();
}

namespace {

// A stand-in wsmouse that takes no panel: it keeps the methods offered.
const struct cfiattrdata wsmousedev_iattr = {"wsmousedev", 0, nullptr};
const struct cfiattrdata *const uep_attrs[] = {&wsmousedev_iattr, nullptr};
struct cfdriver uep_parent_cd = {{}, {}, nullptr, "uep", DV_DULL, 0, uep_attrs};
struct wsmousedev_attach_args offered;

int
tms_match(device_t, cfdata_t, void *aux)
{
	offered = *(const struct wsmousedev_attach_args *)aux;
	return 0;
}

struct cfdriver tms_cd = {{}, {}, nullptr, "tms", DV_DULL, 0, nullptr};
struct cfattach tms_ca = {"tms", {}, sizeof(struct device), 0, tms_match, nullptr, nullptr,
	nullptr, nullptr, nullptr};
const struct cfparent tms_pspec = {"wsmousedev", "uep", -1};
struct cfdata tms_cfdata[] = {
	{"tms", "tms", 0, FSTATE_STARRED, nullptr, 0, &tms_pspec},
	{nullptr, nullptr, 0, 0, nullptr, 0, nullptr},
};

void
settle(void)
{
	int chan;
	(void)tsleep(&chan, 22, "settle", hz * 3 / 10);
}

} // namespace

KTEST(uep, a_report_shorter_than_five_bytes_is_no_touch)
{
	KT_ASSERT_EQ(usbenv_attach(), 0);
	prop_kern_init();
	config_init();
	KT_ASSERT_EQ(config_cfdriver_attach(&tms_cd), 0);
	KT_ASSERT_EQ(config_cfattach_attach("tms", &tms_ca), 0);
	KT_ASSERT_EQ(config_cfdata_attach(tms_cfdata, 0), 0);
	plug();
	memset(&self, 0, sizeof(self));
	memset(&sc, 0, sizeof(sc));
	memset(&offered, 0, sizeof(offered));
	snprintf(self.dv_xname, sizeof(self.dv_xname), "uep0");
	self.dv_flags = DVF_ACTIVE;
	self.dv_private = &sc;
	self.dv_cfdriver = &uep_parent_cd;
	struct usb_device_attach_args uaa;
	memset(&uaa, 0, sizeof(uaa));
	uaa.vendor = 0x0eef;
	uaa.product = 0x0001;
	uaa.device = dev;
	int s = splvm();
	uep_ca.ca_attach(nullptr, &self, &uaa);
	splx(s);
	KT_ASSERT(offered.accessops != nullptr);
	sc.sc_wsmousedev = &fake_child;
	struct usb_bus *bus = &usbenv_sc.sc.sc_usbbus;
	bus->poll_depth = 0;
	bus->soft_handle = softint_establish(SOFTINT_NET, bus->methods->soft_intr, bus);
	KT_ASSERT(bus->soft_handle != nullptr);
	cold = 0;
	KT_ASSERT_EQ(offered.accessops->enable(offered.accesscookie), 0);
	// Enabled once; the methods' answers.
	KT_EXPECT_EQ(offered.accessops->enable(offered.accesscookie), EBUSY);
	u_int type = 0;
	KT_EXPECT_EQ(offered.accessops->ioctl(offered.accesscookie, 0x40045720, &type, 0, nullptr),
	    0);
	KT_EXPECT_EQ(type, 6u);
	struct {
		uint32_t type, length;
		uint8_t data[256];
	} ident;
	memset(&ident, 0, sizeof(ident));
	KT_EXPECT_EQ(offered.accessops->ioctl(offered.accesscookie, 0xC1085726, &ident, 0, nullptr),
	    0);
	KT_EXPECT_EQ(ident.length, 19u);
	KT_EXPECT_EQ(memcmp(ident.data, "eGalax USB SN000000", 19), 0);
	ident.type = 1;
	KT_EXPECT_EQ(offered.accessops->ioctl(offered.accesscookie, 0xC1085726, &ident, 0, nullptr),
	    EINVAL);
	KT_EXPECT_EQ(offered.accessops->ioctl(offered.accesscookie, 0x20007777, &ident, 0, nullptr),
	    EPASSTHROUGH);
	nptrs = 0;
	// A whole report is a touch; each shorter one after it is none.
	static const uint8_t report[5] = {0x81, 0x10, 0x20, 0x30, 0x40};
	tsup_usbdev_in_bytes(0x83, report, 5);
	settle();
	KT_EXPECT_EQ(nptrs, 1);
	for (uint32_t n = 1; n < 5; n++) {
		tsup_usbdev_in_bytes(0x83, report, n);
		settle();
		KT_EXPECT_EQ(nptrs, 1);
	}
	// Positions at each resolution, 11 to 14 bits: the high bits from
	// bytes 3 (x) and 1 (y) under the resolution's mask, the low seven
	// from bytes 4 and 2; the touch in bit 0. A report without its
	// sync bit is none.
	static const struct {
		uint8_t r[5];
		int touch, x, y;
	} cases[] = {
		{{0x81, 0x75, 0xaa, 0x7f, 0xff}, 1, 2047, 682},
		{{0x83, 0x75, 0xaa, 0x7f, 0xff}, 1, 4095, 2730},
		{{0x85, 0x75, 0xaa, 0x7f, 0xff}, 1, 8191, 6826},
		{{0x86, 0x75, 0xaa, 0x7f, 0xff}, 0, 16383, 15018},
		{{0x87, 0x00, 0x01, 0x40, 0x00}, 1, 8192, 1},
	};
	for (const auto &c : cases) {
		const int had = nptrs;
		tsup_usbdev_in_bytes(0x83, c.r, 5);
		settle();
		KT_ASSERT_EQ(nptrs, had + 1);
		KT_EXPECT_EQ(last_ptr[0], c.touch);
		KT_EXPECT_EQ(last_ptr[1], c.x);
		KT_EXPECT_EQ(last_ptr[2], c.y);
		KT_EXPECT_EQ(last_ptr[3], 0);
		KT_EXPECT_EQ(last_ptr[4], 0);
		KT_EXPECT_EQ(last_ptr[5], (int)(WSMOUSE_INPUT_ABSOLUTE_X | WSMOUSE_INPUT_ABSOLUTE_Y));
	}
	static const uint8_t unsynced[5] = {0x01, 0x10, 0x20, 0x30, 0x40};
	tsup_usbdev_in_bytes(0x83, unsynced, 5);
	settle();
	KT_EXPECT_EQ(nptrs, 1 + (int)(sizeof(cases) / sizeof(cases[0])));
	KT_EXPECT(usbenv_has_line(usbenv_console(), "uep0: bad input packet format"));
	offered.accessops->disable(offered.accesscookie);
	KT_EXPECT_EQ(sc.sc_enabled, 0);
	KT_EXPECT(sc.sc_intr_pipe == nullptr);
	KT_EXPECT(sc.sc_ibuf == nullptr);
	// Disabled, reports go nowhere; enabled again, they come.
	tsup_usbdev_in_bytes(0x83, report, 5);
	settle();
	const int off = nptrs;
	KT_ASSERT_EQ(offered.accessops->enable(offered.accesscookie), 0);
	tsup_usbdev_in_bytes(0x83, report, 5);
	settle();
	KT_EXPECT(nptrs > off);
	offered.accessops->disable(offered.accesscookie);
	// Gone: enable refused, activate's answers.
	KT_EXPECT_EQ(uep_ca.ca_activate(&self, (enum devact_t)1), EOPNOTSUPP);
	KT_EXPECT_EQ(sc.sc_dying, 0);
	KT_EXPECT_EQ(uep_ca.ca_activate(&self, DVACT_DEACTIVATE), 0);
	KT_EXPECT_EQ(offered.accessops->enable(offered.accesscookie), EIO);
	sc.sc_wsmousedev = nullptr;
	s = splvm();
	KT_EXPECT_EQ(uep_ca.ca_detach(&self, 0), 0);
	splx(s);
	cold = 1;
}
