// The HID multiplexer's attach on the scripted device, whose interface
// carries a HID descriptor: the requests some devices need once their
// report descriptor is known, the children's entropy sources, reports
// routed with and without report ids.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/rnd.h"
#include "sys/proc.h"
#include "sys/intr.h"
#include "sys/timevar.h"
#include "lib/libkern/libkern.h"
#include "common/lib/libprop/proplib.h"
#include "dev/usb/usbdi.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/uhidev.h"
#include "tests/dev/usb/usb_test_env.h"
#include "tests/support/tsup_usbdev.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_allocfail.h"
#include "machine/intr.h"

extern struct cfattach uhidev_ca;

namespace {

// One vendor input byte.
const uint8_t repdesc[] = {
	0x06, 0x00, 0xff, 0x09, 0x01, 0xa1, 0x01, 0x15, 0x00, 0x26, 0xff, 0x00,
	0x75, 0x08, 0x95, 0x01, 0x09, 0x01, 0x81, 0x02, 0xc0,
};

const struct cfiattrdata uhidbus_iattr = {"uhidbus", 0, nullptr};
const struct cfiattrdata *const attrs[] = {&uhidbus_iattr, nullptr};
struct cfdriver uhidev_cd = {{}, {}, nullptr, "uhidev", DV_DULL, 0, attrs};

struct device self;
alignas(8) uint8_t softc[1024];

// A stand-in child of every report id.
int
thid_match(device_t, cfdata_t, void *)
{
	return 1;
}

void
thid_attach(device_t, device_t self, void *aux)
{
	struct uhidev_child *c = (struct uhidev_child *)device_private(self);
	c->sc_dev = self;
	c->sc_parent = ((struct uhidev_child_args *)aux)->parent;
	c->sc_report_id = (uint8_t)((struct uhidev_child_args *)aux)->reportid;
}

int
thid_detach(device_t, int)
{
	return 0;
}

struct cfdriver thid_cd = {{}, {}, nullptr, "thid", DV_DULL, 0, nullptr};
struct cfattach thid_ca = {"thid", {}, sizeof(struct uhidev_child), DEV_PRIV_SEPARATE,
	thid_match, thid_attach, thid_detach, nullptr, nullptr, nullptr};
const struct cfparent thid_parent = {"uhidbus", "uhidev", -1};
int anyid[1] = {-1};
struct cfdata thid_cfdata[] = {
	{"thid", "thid", 0, FSTATE_STARRED, anyid, 0, &thid_parent},
	{nullptr, nullptr, 0, 0, nullptr, 0, nullptr},
};

const krndsource_t *
source_named(const char *name)
{
	const krndsource_t *rs;
	LIST_FOREACH(rs, &rnd_sources, list)
		if (strcmp(rs->name, name) == 0)
			return rs;
	return nullptr;
}

// Requests of this type, number and value since the device was plugged,
// and the first data byte of the last of them.
int
count_requests(uint8_t type, uint8_t req, uint16_t value, uint16_t length, int *data0)
{
	int n = 0;
	for (int i = 0; i < (int)tsup_usbdev_requests(); i++) {
		if (tsup_usbdev_request(i, 0) != type || tsup_usbdev_request(i, 1) != req ||
		    (tsup_usbdev_request(i, 2) | tsup_usbdev_request(i, 3) << 8) != value ||
		    (tsup_usbdev_request(i, 6) | tsup_usbdev_request(i, 7) << 8) != length)
			continue;
		n++;
		if (data0 != nullptr)
			*data0 = (int)tsup_usbdev_request(i, 8);
	}
	return n;
}

struct fixup_case {
	const char *what;
	uint16_t vendor, product;
	int feature_sets;	// set-report, feature, id 0, the byte 1
	int f2_reads;		// get-report, feature 0xf2, 17 bytes
};

const struct fixup_case cases[] = {
	{"any device", 0x1234, 0x5678, 0, 0},
	{"Hosiden touch panel", 0x0507, 0x0011, 1, 0},
	{"Hosiden, another product", 0x0507, 0x0012, 0, 0},
	{"PLAYSTATION 3 controller", 0x054c, 0x0268, 0, 1},
};

} // namespace

KTEST(uhidev, device_fixups_after_the_report_descriptor)
{
	static bool configured;
	if (!configured) {
		KT_ASSERT_EQ(usbenv_attach(), 0);
		prop_kern_init();
		rnd_init();
		config_init();
		KT_ASSERT_EQ(config_cfdriver_attach(&thid_cd), 0);
		KT_ASSERT_EQ(config_cfattach_attach("thid", &thid_ca), 0);
		KT_ASSERT_EQ(config_cfdata_attach(thid_cfdata, 0), 0);
		configured = true;
	}
	for (const fixup_case &c : cases) {
		struct usb_device *dev = usbenv_scripted_device(5);
		// The HID descriptor after the interface's: a report descriptor
		// of this many bytes.
		const uint8_t hid[9] = {9, 0x21, 0x11, 0x01, 0, 1, 0x22, sizeof(repdesc), 0};
		tsup_usbdev_config_insert(18, hid, sizeof(hid));
		tsup_usbdev_answer(0x81, 0x06, 0x2200, repdesc, sizeof(repdesc));
		tsup_usbdev_accept(0x21, 0x0a);
		tsup_usbdev_accept(0x21, 0x09);
		static const uint8_t f2[17] = {0xf2};
		tsup_usbdev_answer(0xa1, 0x01, 0x03f2, f2, sizeof(f2));
		const int s = splvm();
		KT_ASSERT_EQ(usbd_set_config_index(dev, 0, 0), NORMAL_COMPLETION);
		memset(&self, 0, sizeof(self));
		memset(softc, 0, sizeof(softc));
		KT_ASSERT(uhidev_ca.ca_devsize <= sizeof(softc));
		strlcpy(self.dv_xname, "uhidev0", sizeof(self.dv_xname));
		self.dv_flags = DVF_ACTIVE;
		self.dv_private = softc;
		self.dv_cfdriver = &uhidev_cd;
		self.dv_cfattach = &uhidev_ca;
		struct usb_interface_attach_args uiaa;
		memset(&uiaa, 0, sizeof(uiaa));
		uiaa.device = dev;
		uiaa.interface = &dev->interfaces[0];
		uiaa.vendor = c.vendor;
		uiaa.product = c.product;
		uiaa.class_ = 3;
		uhidev_ca.ca_attach(nullptr, &self, &uiaa);
		const char *text = usbenv_console();
		KT_EXPECT(strstr(text, "no report descriptor") == nullptr);
		KT_EXPECT(strstr(text, "report ids") == nullptr);	// id 0 alone
		int data0 = -1;
		KT_EXPECT_EQ(count_requests(0x21, 0x09, 0x0300, 1, &data0), c.feature_sets);
		if (c.feature_sets > 0)
			KT_EXPECT_EQ(data0, 1);
		KT_EXPECT_EQ(count_requests(0xa1, 0x01, 0x03f2, 17, nullptr), c.f2_reads);
		// The child of id 0 is an entropy source of type tty under its
		// own name while it is attached.
		const krndsource_t *rs = source_named("thid0");
		KT_ASSERT(rs != nullptr);
		KT_EXPECT_EQ(rs->type, (uint32_t)RND_TYPE_TTY);
		KT_EXPECT_EQ(uhidev_ca.ca_detach(&self, 0), 0);
		KT_EXPECT(source_named("thid0") == nullptr);
		splx(s);
	}
}

namespace {

// Vendor page: report 1 two input bytes; report 3 one input byte, two
// output bytes and one feature byte; no field of report 0 or 2.
const uint8_t ids_desc[] = {
	0x06, 0x00, 0xff, 0x09, 0x01, 0xa1, 0x01, 0x15, 0x00, 0x26, 0xff, 0x00, 0x75, 0x08,
	0x85, 0x01, 0x95, 0x02, 0x09, 0x01, 0x81, 0x02,
	0x85, 0x03, 0x95, 0x01, 0x09, 0x02, 0x81, 0x02, 0x95, 0x02, 0x09, 0x03, 0x91, 0x02,
	0x95, 0x01, 0x09, 0x04, 0xb1, 0x02,
	0xc0,
};

uint8_t got[2][8];
int got_len[2], got_calls[2];

void
record_report(struct uhidev_child *c, void *p, u_int len)
{
	const int i = c->sc_report_id == 1 ? 0 : 1;
	got_calls[i]++;
	got_len[i] = (int)len;
	memcpy(got[i], p, len < 8 ? len : 8);
}

void
settle(void)
{
	int chan;
	(void)tsleep(&chan, 22, "settle", hz * 3 / 10);
}

} // namespace

// A descriptor with report ids: one child for each id with fields, none
// for the ids without; reports reach the open child of their id without
// the id byte, a closed child's and an unknown id's are dropped, an id past
// the highest is said; the set and get requests carry type and id in
// their value, the id ahead of the data of a set; opening is once per
// child and the pipes stay open while any child is.
KTEST(uhidev, report_ids_route_reports_and_requests_to_their_children)
{
	KT_ASSERT_EQ(usbenv_attach(), 0);
	prop_kern_init();
	rnd_init();
	config_init();
	KT_ASSERT_EQ(config_cfdriver_attach(&thid_cd), 0);
	KT_ASSERT_EQ(config_cfattach_attach("thid", &thid_ca), 0);
	KT_ASSERT_EQ(config_cfdata_attach(thid_cfdata, 0), 0);
	struct usb_device *dev = usbenv_scripted_device(5);
	const uint8_t hid[9] = {9, 0x21, 0x11, 0x01, 0, 1, 0x22, sizeof(ids_desc), 0};
	tsup_usbdev_config_insert(18, hid, sizeof(hid));
	tsup_usbdev_answer(0x81, 0x06, 0x2200, ids_desc, sizeof(ids_desc));
	tsup_usbdev_accept(0x21, 0x0a);
	tsup_usbdev_accept(0x21, 0x09);
	static const uint8_t feature[2] = {3, 0x5c};
	tsup_usbdev_answer(0xa1, 0x01, 0x0303, feature, sizeof(feature));
	int s = splvm();
	KT_ASSERT_EQ(usbd_set_config_index(dev, 0, 0), NORMAL_COMPLETION);
	memset(&self, 0, sizeof(self));
	memset(softc, 0, sizeof(softc));
	strlcpy(self.dv_xname, "uhidev0", sizeof(self.dv_xname));
	self.dv_flags = DVF_ACTIVE;
	self.dv_private = softc;
	self.dv_cfdriver = &uhidev_cd;
	self.dv_cfattach = &uhidev_ca;
	struct usb_interface_attach_args uiaa;
	memset(&uiaa, 0, sizeof(uiaa));
	uiaa.device = dev;
	uiaa.interface = &dev->interfaces[0];
	uiaa.vendor = 0x1234;
	uiaa.product = 0x5678;
	uiaa.class_ = 3;
	(void)usbenv_console();
	uhidev_ca.ca_attach(nullptr, &self, &uiaa);
	splx(s);
	const char *text = usbenv_console();
	KT_EXPECT(usbenv_has_line(text, "uhidev0: 3 report ids"));
	struct uhidev_softc *sc = (struct uhidev_softc *)softc;
	KT_ASSERT_EQ(sc->sc_nrepid, 4);
	KT_EXPECT(sc->sc_subdevs[0] == nullptr);
	KT_EXPECT(sc->sc_subdevs[2] == nullptr);
	KT_ASSERT(sc->sc_subdevs[1] != nullptr && sc->sc_subdevs[3] != nullptr);
	struct uhidev_child *one = (struct uhidev_child *)device_private(sc->sc_subdevs[1]);
	struct uhidev_child *three = (struct uhidev_child *)device_private(sc->sc_subdevs[3]);
	KT_EXPECT_EQ(one->sc_isize, 2);
	KT_EXPECT_EQ(three->sc_isize, 1);
	KT_EXPECT_EQ(sc->sc_iep_addr, 0x83);
	KT_EXPECT_EQ(sc->sc_isize, 64);
	void *desc;
	int size;
	uhidev_get_report_desc(sc, &desc, &size);
	KT_EXPECT_EQ(size, (int)sizeof(ids_desc));
	KT_EXPECT_EQ(memcmp(desc, ids_desc, sizeof(ids_desc)), 0);

	// Reports, interrupt-driven as after enumeration.
	struct usb_bus *bus = dev->bus;
	bus->poll_depth = 0;
	bus->soft_handle = softint_establish(SOFTINT_NET, bus->methods->soft_intr, bus);
	cold = 0;
	one->sc_intr = record_report;
	three->sc_intr = record_report;
	memset(got_calls, 0, sizeof(got_calls));
	KT_ASSERT_EQ(uhidev_open(one), 0);
	KT_EXPECT_EQ(uhidev_open(one), EBUSY);
	KT_EXPECT_EQ(sc->sc_refcnt, 1);
	KT_EXPECT(sc->sc_ipipe != nullptr);
	static const uint8_t r1[3] = {1, 0xaa, 0xbb}, r3[2] = {3, 0x33}, r2[2] = {2, 0x22},
	    r4[2] = {4, 0x44};
	tsup_usbdev_in_bytes(0x83, r1, 3);
	settle();
	KT_EXPECT_EQ(got_calls[0], 1);
	KT_EXPECT_EQ(got_len[0], 2);
	KT_EXPECT_EQ(got[0][0], 0xaa);
	KT_EXPECT_EQ(got[0][1], 0xbb);
	tsup_usbdev_in_bytes(0x83, r3, 2);	// child 3 not open
	tsup_usbdev_in_bytes(0x83, r2, 2);	// no child 2
	settle();
	KT_EXPECT_EQ(got_calls[1], 0);
	(void)usbenv_console();
	tsup_usbdev_in_bytes(0x83, r4, 2);
	settle();
	KT_EXPECT(usbenv_has_line(usbenv_console(), "uhidev_intr: bad repid 4"));
	KT_ASSERT_EQ(uhidev_open(three), 0);
	KT_EXPECT_EQ(sc->sc_refcnt, 2);
	tsup_usbdev_in_bytes(0x83, r3, 2);
	settle();
	KT_EXPECT_EQ(got_calls[1], 1);
	KT_EXPECT_EQ(got_len[1], 1);
	KT_EXPECT_EQ(got[1][0], 0x33);
	KT_EXPECT_EQ(got_calls[0], 1);
	// With no output endpoint there is nothing to write to.
	uint8_t w[2] = {1, 2};
	KT_EXPECT_EQ(uhidev_write(sc, w, 2), INVAL);

	// Set report 3 (output): the id byte first; get report 3 (feature).
	const int64_t before = tsup_usbdev_requests();
	uint8_t out[2] = {0x71, 0x72};
	KT_EXPECT_EQ(uhidev_set_report(three, UHID_OUTPUT_REPORT, out, 2), NORMAL_COMPLETION);
	KT_ASSERT_EQ(tsup_usbdev_requests(), before + 1);
	static const int want_set[11] = {0x21, 0x09, 0x03, 0x02, 0, 0, 3, 0, 3, 0x71, 0x72};
	for (int k = 0; k < 11; k++)
		KT_EXPECT_EQ(tsup_usbdev_request((int)before, k), want_set[k]);
	uint8_t in[2] = {0, 0};
	KT_EXPECT_EQ(uhidev_get_report(three, UHID_FEATURE_REPORT, in, 2), NORMAL_COMPLETION);
	static const int want_get[8] = {0xa1, 0x01, 0x03, 0x03, 0, 0, 2, 0};
	for (int k = 0; k < 8; k++)
		KT_EXPECT_EQ(tsup_usbdev_request((int)before + 1, k), want_get[k]);
	KT_EXPECT_EQ(in[1], 0x5c);

	// The pipes close with the last child.
	uhidev_close(one);
	KT_EXPECT(sc->sc_ipipe != nullptr);
	KT_EXPECT_EQ(sc->sc_refcnt, 1);
	uhidev_close(one);	// closed already: nothing
	KT_EXPECT_EQ(sc->sc_refcnt, 1);
	uhidev_close(three);
	KT_EXPECT(sc->sc_ipipe == nullptr);
	KT_EXPECT(sc->sc_ibuf == nullptr);
	KT_EXPECT_EQ(sc->sc_refcnt, 0);
	s = splvm();
	KT_EXPECT_EQ(uhidev_ca.ca_detach(&self, 0), 0);
	splx(s);
	KT_EXPECT(sc->sc_subdevs == nullptr);
	KT_EXPECT_EQ(sc->sc_nrepid, 0);
}

// The multiplexer takes HID interfaces unless a quirk says they are not,
// and the vendor interface 0xff/93/1 first.
KTEST(uhidev, match_by_class_quirk_and_vendor_interface)
{
	static const uint32_t not_hid = 0x4000;
	static const struct {
		int class_, subclass, protocol;
		const uint32_t *quirks;
		int want;
	} cases[] = {
		{3, 0, 0, &usbd_no_quirk, 2},
		{3, 1, 1, nullptr, 2},
		{3, 0, 0, &not_hid, UMATCH_NONE},
		{0xff, 93, 1, &not_hid, 5},
		{0xff, 93, 2, &usbd_no_quirk, UMATCH_NONE},
		{0xff, 92, 1, &usbd_no_quirk, UMATCH_NONE},
		{0xfe, 93, 1, &usbd_no_quirk, UMATCH_NONE},
		{2, 0, 0, &usbd_no_quirk, UMATCH_NONE},
	};
	for (const auto &c : cases) {
		struct usb_device dev;
		memset(&dev, 0, sizeof(dev));
		dev.quirks = c.quirks;
		struct usb_interface_attach_args uiaa;
		memset(&uiaa, 0, sizeof(uiaa));
		uiaa.device = &dev;
		uiaa.class_ = c.class_;
		uiaa.subclass = c.subclass;
		uiaa.protocol = c.protocol;
		KT_EXPECT_EQ(uhidev_ca.ca_match(nullptr, nullptr, &uiaa), c.want);
	}
}

// Without report ids every report is the one child's, whole, its first
// byte data; an empty one reaches no one. Its set report carries no id.
KTEST(uhidev, without_report_ids_each_report_is_the_childs_whole)
{
	KT_ASSERT_EQ(usbenv_attach(), 0);
	prop_kern_init();
	rnd_init();
	config_init();
	KT_ASSERT_EQ(config_cfdriver_attach(&thid_cd), 0);
	KT_ASSERT_EQ(config_cfattach_attach("thid", &thid_ca), 0);
	KT_ASSERT_EQ(config_cfdata_attach(thid_cfdata, 0), 0);
	struct usb_device *dev = usbenv_scripted_device(5);
	const uint8_t hid[9] = {9, 0x21, 0x11, 0x01, 0, 1, 0x22, sizeof(repdesc), 0};
	tsup_usbdev_config_insert(18, hid, sizeof(hid));
	tsup_usbdev_answer(0x81, 0x06, 0x2200, repdesc, sizeof(repdesc));
	tsup_usbdev_accept(0x21, 0x0a);
	tsup_usbdev_accept(0x21, 0x09);
	int s = splvm();
	KT_ASSERT_EQ(usbd_set_config_index(dev, 0, 0), NORMAL_COMPLETION);
	memset(&self, 0, sizeof(self));
	memset(softc, 0, sizeof(softc));
	strlcpy(self.dv_xname, "uhidev0", sizeof(self.dv_xname));
	self.dv_flags = DVF_ACTIVE;
	self.dv_private = softc;
	self.dv_cfdriver = &uhidev_cd;
	self.dv_cfattach = &uhidev_ca;
	struct usb_interface_attach_args uiaa;
	memset(&uiaa, 0, sizeof(uiaa));
	uiaa.device = dev;
	uiaa.interface = &dev->interfaces[0];
	uiaa.vendor = 0x1234;
	uiaa.product = 0x5678;
	uiaa.class_ = 3;
	(void)usbenv_console();
	uhidev_ca.ca_attach(nullptr, &self, &uiaa);
	splx(s);
	KT_EXPECT(strstr(usbenv_console(), "report ids") == nullptr);
	struct uhidev_softc *sc = (struct uhidev_softc *)softc;
	KT_ASSERT_EQ(sc->sc_nrepid, 1);
	KT_ASSERT(sc->sc_subdevs[0] != nullptr);
	struct uhidev_child *only = (struct uhidev_child *)device_private(sc->sc_subdevs[0]);
	KT_EXPECT_EQ(only->sc_isize, 1);
	// SET_IDLE at the interface, first of attach's class requests.
	int idle = 0;
	KT_EXPECT_EQ(count_requests(0x21, 0x0a, 0, 0, &idle), 1);

	struct usb_bus *bus = dev->bus;
	bus->poll_depth = 0;
	bus->soft_handle = softint_establish(SOFTINT_NET, bus->methods->soft_intr, bus);
	cold = 0;
	only->sc_intr = record_report;
	memset(got_calls, 0, sizeof(got_calls));
	KT_ASSERT_EQ(uhidev_open(only), 0);
	static const uint8_t r[2] = {0x00, 0x5a};
	tsup_usbdev_in_bytes(0x83, r, 2);
	settle();
	KT_EXPECT_EQ(got_calls[1], 1);
	KT_EXPECT_EQ(got_len[1], 2);
	KT_EXPECT_EQ(got[1][0], 0x00);
	KT_EXPECT_EQ(got[1][1], 0x5a);
	tsup_usbdev_in_bytes(0x83, r, 0);
	settle();
	KT_EXPECT_EQ(got_calls[1], 1);
	const int64_t before = tsup_usbdev_requests();
	uint8_t out[1] = {0x42};
	KT_EXPECT_EQ(uhidev_set_report(only, UHID_FEATURE_REPORT, out, 1), NORMAL_COMPLETION);
	KT_ASSERT_EQ(tsup_usbdev_requests(), before + 1);
	static const int want_set[9] = {0x21, 0x09, 0x00, 0x03, 0, 0, 1, 0, 0x42};
	for (int k = 0; k < 9; k++)
		KT_EXPECT_EQ(tsup_usbdev_request((int)before, k), want_set[k]);
	uhidev_close(only);
	KT_EXPECT(sc->sc_ipipe == nullptr);
	KT_EXPECT_EQ(uhidev_ca.ca_activate(&self, DVACT_DEACTIVATE), 0);
	KT_EXPECT_EQ(uhidev_ca.ca_activate(&self, (enum devact_t)1), EOPNOTSUPP);
	s = splvm();
	KT_EXPECT_EQ(uhidev_ca.ca_detach(&self, 0), 0);
	splx(s);
}

// An interface with an interrupt OUT endpoint as well: opening the first
// child opens that pipe with its transfer, writes go out on it as they
// are, and closing the last child gives both back; with no child open a
// write has no pipe.
KTEST(uhidev, an_output_endpoint_is_opened_and_written_with_the_first_child)
{
	KT_ASSERT_EQ(usbenv_attach(), 0);
	prop_kern_init();
	rnd_init();
	config_init();
	KT_ASSERT_EQ(config_cfdriver_attach(&thid_cd), 0);
	KT_ASSERT_EQ(config_cfattach_attach("thid", &thid_ca), 0);
	KT_ASSERT_EQ(config_cfdata_attach(thid_cfdata, 0), 0);
	struct usb_device *dev = usbenv_scripted_device(5);
	const uint8_t hid[9] = {9, 0x21, 0x11, 0x01, 0, 1, 0x22, sizeof(repdesc), 0};
	tsup_usbdev_config_insert(18, hid, sizeof(hid));
	static const uint8_t out_ep[7] = {7, 5, 0x04, 3, 8, 0, 4};
	tsup_usbdev_config_insert(48, out_ep, sizeof(out_ep));
	tsup_usbdev_config_set(13, 4);
	tsup_usbdev_answer(0x81, 0x06, 0x2200, repdesc, sizeof(repdesc));
	tsup_usbdev_accept(0x21, 0x0a);
	int s = splvm();
	KT_ASSERT_EQ(usbd_set_config_index(dev, 0, 0), NORMAL_COMPLETION);
	memset(&self, 0, sizeof(self));
	memset(softc, 0, sizeof(softc));
	strlcpy(self.dv_xname, "uhidev0", sizeof(self.dv_xname));
	self.dv_flags = DVF_ACTIVE;
	self.dv_private = softc;
	self.dv_cfdriver = &uhidev_cd;
	self.dv_cfattach = &uhidev_ca;
	struct usb_interface_attach_args uiaa;
	memset(&uiaa, 0, sizeof(uiaa));
	uiaa.device = dev;
	uiaa.interface = &dev->interfaces[0];
	uiaa.vendor = 0x1234;
	uiaa.product = 0x5678;
	uiaa.class_ = 3;
	(void)usbenv_console();
	uhidev_ca.ca_attach(nullptr, &self, &uiaa);
	splx(s);
	(void)usbenv_console();
	struct uhidev_softc *sc = (struct uhidev_softc *)softc;
	KT_EXPECT_EQ(sc->sc_iep_addr, 0x83);
	KT_EXPECT_EQ(sc->sc_oep_addr, 0x04);
	KT_ASSERT_EQ(sc->sc_nrepid, 1);
	KT_ASSERT(sc->sc_subdevs[0] != nullptr);
	struct uhidev_child *only = (struct uhidev_child *)device_private(sc->sc_subdevs[0]);
	uint8_t w[3] = {0x11, 0x22, 0x33};
	KT_EXPECT_EQ(uhidev_write(sc, w, 3), INVAL);

	struct usb_bus *bus = dev->bus;
	bus->poll_depth = 0;
	bus->soft_handle = softint_establish(SOFTINT_NET, bus->methods->soft_intr, bus);
	cold = 0;
	for (int round = 0; round < 2; round++) {
		KT_ASSERT_EQ(uhidev_open(only), 0);
		KT_EXPECT(sc->sc_ipipe != nullptr);
		KT_EXPECT(sc->sc_opipe != nullptr);
		KT_EXPECT(sc->sc_oxfer != nullptr);
		const int64_t had = tsup_usbdev_out_len(4);
		KT_EXPECT_EQ(uhidev_write(sc, w, 3), NORMAL_COMPLETION);
		KT_ASSERT_EQ(tsup_usbdev_out_len(4), had + 3);
		for (int i = 0; i < 3; i++)
			KT_EXPECT_EQ(tsup_usbdev_out_byte(4, (uint32_t)(had + i)), w[i]);
		uhidev_close(only);
		KT_EXPECT(sc->sc_ipipe == nullptr);
		KT_EXPECT(sc->sc_opipe == nullptr);
		KT_EXPECT(sc->sc_oxfer == nullptr);
		KT_EXPECT_EQ(uhidev_write(sc, w, 3), INVAL);
	}
	// Each no-wait allocation of an open failed in turn (the pipes'
	// records, the first transfer's, the output transfer's): the open
	// fails with nothing left open, held or counted, and the next one
	// starts afresh.
	struct usb_interface *ifc = &dev->interfaces[0];
	u_int n;
	for (n = 1; n < 20; n++) {
		// Transfer records from the allocator, not the controller's cache.
		SIMPLEQ_INIT(&usbenv_sc.sc.sc_xfer_cache);
		ktest_allocfail_nth(n);
		const int error = uhidev_open(only);
		if (ktest_allocfail_off() == 0) {
			KT_EXPECT_EQ(error, 0);
			KT_EXPECT(sc->sc_oxfer != nullptr);
			uhidev_close(only);
			break;
		}
		KT_EXPECT(error == EIO || error == ENOMEM);
		KT_EXPECT(sc->sc_ipipe == nullptr);
		KT_EXPECT(sc->sc_opipe == nullptr);
		KT_EXPECT(sc->sc_oxfer == nullptr);
		KT_EXPECT(sc->sc_ibuf == nullptr);
		KT_EXPECT_EQ(sc->sc_refcnt, 0);
		KT_EXPECT(LIST_EMPTY(&ifc->pipes));
		for (int i = 0; i < ifc->desc->bNumEndpoints; i++)
			KT_EXPECT_EQ(n << 8 | ifc->endpoints[i].open_count, n << 8 | 0);
	}
	KT_EXPECT_GT(n, 2u);
	KT_EXPECT(sc->sc_ipipe == nullptr);
	s = splvm();
	KT_EXPECT_EQ(uhidev_ca.ca_detach(&self, 0), 0);
	splx(s);
}

namespace {

// 177 bytes: the vendor byte report, then local usage items with no data
// around a usage range of minimum 1, maximum 0x28c at offset 86.
uint8_t receiver_desc[177];

void
make_receiver_desc(void)
{
	memset(receiver_desc, 0x08, sizeof(receiver_desc));
	memcpy(receiver_desc, repdesc, sizeof(repdesc));
	static const uint8_t range[5] = {0x19, 0x01, 0x2a, 0x8c, 0x02};
	memcpy(receiver_desc + 86, range, sizeof(range));
}

} // namespace

// One receiver's descriptor names an impossible usage range: that one
// byte is cleared in the kept descriptor, for that device and that exact
// descriptor only.
KTEST(uhidev, a_receivers_bad_usage_range_is_mended_only_for_it)
{
	KT_ASSERT_EQ(usbenv_attach(), 0);
	prop_kern_init();
	rnd_init();
	config_init();
	KT_ASSERT_EQ(config_cfdriver_attach(&thid_cd), 0);
	KT_ASSERT_EQ(config_cfattach_attach("thid", &thid_ca), 0);
	KT_ASSERT_EQ(config_cfdata_attach(thid_cfdata, 0), 0);
	static const struct {
		uint16_t vendor, product;
		int len;
		int at, value;		// a byte of the range changed, -1 none
		int byte87;
	} cases[] = {
		{0x046d, 0xc517, 177, -1, 0, 0},
		{0x046c, 0xc517, 177, -1, 0, 1},
		{0x046d, 0xc516, 177, -1, 0, 1},
		{0x046d, 0xc517, 176, -1, 0, 1},
		{0x046d, 0xc517, 177, 86, 0x18, 1},
		{0x046d, 0xc517, 177, 88, 0x29, 1},
		{0x046d, 0xc517, 177, 89, 0x8d, 1},
	};
	for (const auto &c : cases) {
		make_receiver_desc();
		if (c.at >= 0)
			receiver_desc[c.at] = (uint8_t)c.value;
		struct usb_device *dev = usbenv_scripted_device(5);
		const uint8_t hid[9] = {9, 0x21, 0x11, 0x01, 0, 1, 0x22, (uint8_t)c.len, 0};
		tsup_usbdev_config_insert(18, hid, sizeof(hid));
		tsup_usbdev_answer(0x81, 0x06, 0x2200, receiver_desc, (uint32_t)c.len);
		tsup_usbdev_accept(0x21, 0x0a);
		const int s = splvm();
		KT_ASSERT_EQ(usbd_set_config_index(dev, 0, 0), NORMAL_COMPLETION);
		memset(&self, 0, sizeof(self));
		memset(softc, 0, sizeof(softc));
		strlcpy(self.dv_xname, "uhidev0", sizeof(self.dv_xname));
		self.dv_flags = DVF_ACTIVE;
		self.dv_private = softc;
		self.dv_cfdriver = &uhidev_cd;
		self.dv_cfattach = &uhidev_ca;
		struct usb_interface_attach_args uiaa;
		memset(&uiaa, 0, sizeof(uiaa));
		uiaa.device = dev;
		uiaa.interface = &dev->interfaces[0];
		uiaa.vendor = c.vendor;
		uiaa.product = c.product;
		uiaa.class_ = 3;
		(void)usbenv_console();
		uhidev_ca.ca_attach(nullptr, &self, &uiaa);
		KT_EXPECT(strstr(usbenv_console(), "no report descriptor") == nullptr);
		void *desc = nullptr;
		int size = 0;
		uhidev_get_report_desc((struct uhidev_softc *)softc, &desc, &size);
		KT_ASSERT(desc != nullptr);
		KT_EXPECT_EQ(size, c.len);
		const uint8_t *d = (const uint8_t *)desc;
		KT_EXPECT_EQ(d[87], c.byte87);
		// Nothing else moved.
		int other = 0;
		for (int i = 0; i < c.len; i++)
			other += i != 87 && d[i] != receiver_desc[i];
		KT_EXPECT_EQ(other, 0);
		KT_EXPECT_EQ(uhidev_ca.ca_detach(&self, 0), 0);
		splx(s);
	}
}

// An interface with no HID descriptor has no report descriptor to read:
// nothing is asked for it and the device is left unused.
KTEST(uhidev, no_hid_descriptor_no_report_descriptor)
{
	KT_ASSERT_EQ(usbenv_attach(), 0);
	prop_kern_init();
	rnd_init();
	config_init();
	struct usb_device *dev = usbenv_scripted_device(5);
	tsup_usbdev_answer(0x81, 0x06, 0x2200, repdesc, sizeof(repdesc));
	tsup_usbdev_accept(0x21, 0x0a);
	const int s = splvm();
	KT_ASSERT_EQ(usbd_set_config_index(dev, 0, 0), NORMAL_COMPLETION);
	memset(&self, 0, sizeof(self));
	memset(softc, 0, sizeof(softc));
	strlcpy(self.dv_xname, "uhidev0", sizeof(self.dv_xname));
	self.dv_flags = DVF_ACTIVE;
	self.dv_private = softc;
	self.dv_cfdriver = &uhidev_cd;
	self.dv_cfattach = &uhidev_ca;
	struct usb_interface_attach_args uiaa;
	memset(&uiaa, 0, sizeof(uiaa));
	uiaa.device = dev;
	uiaa.interface = &dev->interfaces[0];
	uiaa.vendor = 0x1234;
	uiaa.product = 0x5678;
	uiaa.class_ = 3;
	(void)usbenv_console();
	uhidev_ca.ca_attach(nullptr, &self, &uiaa);
	KT_EXPECT(usbenv_has_line(usbenv_console(), "uhidev0: no report descriptor"));
	KT_EXPECT_EQ(count_requests(0x81, 0x06, 0x2200, 0, nullptr), 0);
	struct uhidev_softc *sc = (struct uhidev_softc *)softc;
	KT_EXPECT_EQ(sc->sc_dying, 1);
	KT_EXPECT_EQ(sc->sc_nrepid, 0);
	splx(s);
}
