// Set-up-only drivers on a scripted device: the BlackBerry's vendor
// requests by port current and model, and the YAP phone's download.

#include "sys/types.h"
#include "sys/hw.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "lib/libkern/libkern.h"
#include "dev/usb/usbdivar.h"
#include "tests/dev/usb/usb_test_env.h"
#include "tests/support/tsup_usbdev.h"
#include "tests/runner/ktest.h"
#include "machine/intr.h"

extern struct cfattach uberry_ca;
extern struct cfattach uyap_ca;

namespace {

struct device self;
alignas(8) uint8_t softc[256];

// Attaches ca's driver to the scripted device as vendor:product; the
// index of the first request the driver made.
int64_t
attach(struct cfattach *ca, const char *name, uint16_t vendor, uint16_t product,
    struct usb_device *dev)
{
	memset(&self, 0, sizeof(self));
	memset(softc, 0, sizeof(softc));
	KT_EXPECT(ca->ca_devsize <= sizeof(softc));
	snprintf(self.dv_xname, sizeof(self.dv_xname), "%s", name);
	self.dv_flags = DVF_ACTIVE;
	self.dv_private = softc;
	struct usb_device_attach_args uaa;
	memset(&uaa, 0, sizeof(uaa));
	uaa.vendor = vendor;
	uaa.product = product;
	uaa.device = dev;
	KT_EXPECT_EQ(ca->ca_match(nullptr, nullptr, &uaa), UMATCH_VENDOR_PRODUCT);
	const int64_t n0 = tsup_usbdev_requests();
	const int s = splvm();
	ca->ca_attach(nullptr, &self, &uaa);
	splx(s);
	return n0;
}

// The requests from n0 on, as type << 16 | request << 8 | value.
int
requests(int64_t n0, int *out, int max)
{
	int n = 0;
	for (int64_t i = n0; i < tsup_usbdev_requests() && n < max; i++)
		out[n++] = (int)(tsup_usbdev_request((int)i, 0) << 16 |
		    tsup_usbdev_request((int)i, 1) << 8 | tsup_usbdev_request((int)i, 2));
	return n;
}

} // namespace

struct cfdriver uberry_cd = {{nullptr, nullptr}, {nullptr}, nullptr, "uberry", DV_DULL, 0,
	nullptr};
struct cfdriver uyap_cd = {{nullptr, nullptr}, {nullptr}, nullptr, "uyap", DV_DULL, 0, nullptr};

KTEST(uberry, the_requests_follow_port_current_and_model)
{
	constexpr int PAIR_IN = 0xc0a500, PAIR_OUT = 0x40a200, PEARL = 0xc0a901, CONFIG = 0x000901;
	static const struct {
		const char *what;
		uint16_t product, power;
		int n;
		int reqs[6];
	} cases[] = {
		{"plain, 100 mA", 0x0001, 100, 3, {PAIR_IN, PAIR_OUT, CONFIG}},
		{"plain, 500 mA", 0x0001, 500, 1, {CONFIG}},
		{"Pearl, 100 mA", 0x0006, 100, 5, {PAIR_IN, PAIR_OUT, CONFIG, PEARL, CONFIG}},
		{"Pearl, 500 mA", 0x0006, 500, 3, {CONFIG, PEARL, CONFIG}},
	};
	for (const auto &c : cases) {
		struct usb_device *dev = usbenv_scripted_device(4);
		dev->power_ma = c.power;
		tsup_usbdev_answer(0xc0, 0xa5, 0, (const uint8_t *)"\1\2", 2);
		tsup_usbdev_answer(0xc0, 0xa9, 1, (const uint8_t *)"\1\2", 2);
		tsup_usbdev_accept(0x40, 0xa2);
		const int64_t n0 = attach(&uberry_ca, "uberry0", 0x0fca, c.product, dev);
		int got[16];
		const int n = requests(n0, got, 16);
		// Only the driver's own requests count; the configuration read
		// the selection makes on the way is left out.
		int mine[16], m = 0;
		for (int i = 0; i < n; i++)
			if ((got[i] >> 16) != 0x80)
				mine[m++] = got[i];
		KT_EXPECT_EQ(m, c.n);
		for (int i = 0; i < m && i < c.n; i++)
			KT_EXPECT_EQ(mine[i], c.reqs[i]);
		// The vendor requests go to index 1; the reads take two bytes.
		for (int64_t i = n0; i < tsup_usbdev_requests(); i++) {
			const int64_t type = tsup_usbdev_request((int)i, 0);
			if (type != 0x40 && type != 0xc0)
				continue;
			KT_EXPECT_EQ(tsup_usbdev_request((int)i, 3), 0);
			KT_EXPECT_EQ(tsup_usbdev_request((int)i, 4) | tsup_usbdev_request((int)i, 5) << 8,
			    1);
			KT_EXPECT_EQ(tsup_usbdev_request((int)i, 6) | tsup_usbdev_request((int)i, 7) << 8,
			    type == 0xc0 ? 2 : 0);
		}
		KT_EXPECT_EQ(uberry_ca.ca_detach(&self, 0), 0);
		(void)c.what;
	}
}

KTEST(uberry, a_refused_request_is_reported_and_set_up_goes_on)
{
	struct usb_device *dev = usbenv_scripted_device(4);
	dev->power_ma = 100;
	// Neither request of the pair is answered: the device stalls them.
	const int64_t n0 = attach(&uberry_ca, "uberry0", 0x0fca, 0x0001, dev);
	KT_EXPECT(usbenv_has_line(usbenv_console(), "uberry0: sending command failed 17"));
	int got[16];
	const int n = requests(n0, got, 16);
	KT_EXPECT_EQ(got[n - 1] >> 8, 0x0009);
	KT_EXPECT_EQ(uberry_ca.ca_detach(&self, 0), 0);
}

KTEST(uberry, other_handhelds_are_not_matched)
{
	struct usb_device_attach_args uaa;
	memset(&uaa, 0, sizeof(uaa));
	uaa.vendor = 0x0fca;
	uaa.product = 0x0004;
	KT_EXPECT_EQ(uberry_ca.ca_match(nullptr, nullptr, &uaa), UMATCH_NONE);
	uaa.vendor = 0x1527;
	uaa.product = 0x0001;
	KT_EXPECT_EQ(uberry_ca.ca_match(nullptr, nullptr, &uaa), UMATCH_NONE);
	uaa.product = 0x0201;
	KT_EXPECT_EQ(uyap_ca.ca_match(nullptr, nullptr, &uaa), UMATCH_NONE);
}

KTEST(uyap, the_image_goes_in_with_the_core_held_in_reset)
{
	struct usb_device *dev = usbenv_scripted_device(4);
	tsup_usbdev_accept(0x40, 0xa0);
	const int64_t n0 = attach(&uyap_ca, "uyap0", 0x1527, 0x0200, dev);
	KT_EXPECT_EQ(tsup_usbdev_requests() - n0, 3);
	// Reset held, the image at its address, reset released.
	KT_EXPECT_EQ(tsup_usbdev_request((int)n0, 8), 1);
	KT_EXPECT_EQ(tsup_usbdev_request((int)n0 + 1, 2) | tsup_usbdev_request((int)n0 + 1, 3) << 8,
	    0x0000);
	KT_EXPECT_EQ(tsup_usbdev_request((int)n0 + 2, 8), 0);
	KT_EXPECT(!strstr(usbenv_console(), "error"));
	KT_EXPECT_EQ(uyap_ca.ca_detach(&self, 0), 0);
}

KTEST(uyap, a_failed_download_stays_attached_and_does_nothing_more)
{
	struct usb_device *dev = usbenv_scripted_device(4);
	// Nothing accepted: the first request of the download stalls.
	const int64_t n0 = attach(&uyap_ca, "uyap0", 0x1527, 0x0200, dev);
	// The stack's own look at the stalled pipe aside, the refused reset
	// was the only request.
	int vendor = 0;
	for (int64_t i = n0; i < tsup_usbdev_requests(); i++)
		vendor += tsup_usbdev_request((int)i, 0) == 0x40;
	KT_EXPECT_EQ(vendor, 1);
	KT_EXPECT(usbenv_has_line(usbenv_console(), "uyap0: download ezdata error: STALLED"));
	KT_EXPECT_EQ(uyap_ca.ca_activate(&self, DVACT_DEACTIVATE), 0);
	KT_EXPECT_EQ(uyap_ca.ca_detach(&self, 0), 0);
}
