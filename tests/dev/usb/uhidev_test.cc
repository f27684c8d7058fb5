// The HID multiplexer's attach on the scripted device, whose interface
// carries a HID descriptor: the requests some devices need once their
// report descriptor is known, and the children's entropy sources.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/rnd.h"
#include "lib/libkern/libkern.h"
#include "common/lib/libprop/proplib.h"
#include "dev/usb/usbdi.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/uhidev.h"
#include "tests/dev/usb/usb_test_env.h"
#include "tests/support/tsup_usbdev.h"
#include "tests/runner/ktest.h"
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
