// The USB FM tuner on its model (sim/dev/usb/fmtuner_dev.*): the vendor
// requests of tuning, sound on and off, and the stereo status.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/device.h"
#include "sys/hw.h"
#include "lib/libkern/libkern.h"
#include "dev/radio_if.h"
#include "dev/usb/udsbrvar.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usbdi_util.h"
#include "tests/dev/usb/usb_test_env.h"
#include "tests/runner/ktest.h"

struct cfdriver radio_cd = {{}, {}, nullptr, "radio", DV_DULL, 0, nullptr};

namespace {

constexpr int ADDR = 8;

struct usb_device udev;
uint8_t cdesc[256];
struct usb_interface ifc;
struct usb_port port;
struct device self;
struct udsbr_softc sc;

const char *
attach_model()
{
	KT_EXPECT(usbenv_take_model(&udev, "uirdev.plug", 32, "uirdev.addr", ADDR, cdesc,
	    sizeof(cdesc), &ifc, 1));
	memset(&port, 0, sizeof(port));
	port.power = 500;
	udev.power_port = &port;
	memset(&self, 0, sizeof(self));
	memset(&sc, 0, sizeof(sc));
	strlcpy(self.dv_xname, "udsbr0", sizeof(self.dv_xname));
	self.dv_flags = DVF_ACTIVE;
	self.dv_private = &sc;
	struct usb_device_attach_args uaa;
	memset(&uaa, 0, sizeof(uaa));
	uaa.port = 1;
	uaa.device = &udev;
	uaa.vendor = UGETW(udev.device_desc.idVendor);
	uaa.product = UGETW(udev.device_desc.idProduct);
	KT_EXPECT_EQ(udsbr_ca.ca_match(nullptr, nullptr, &uaa), UMATCH_VENDOR_PRODUCT);
	uaa.product++;
	KT_EXPECT_EQ(udsbr_ca.ca_match(nullptr, nullptr, &uaa), UMATCH_NONE);
	uaa.product--;
	udsbr_ca.ca_attach(nullptr, &self, &uaa);
	return usbenv_console();
}

// The vendor requests since the mark as (request, value, index) triples.
int
requests(uint32_t *out, int max)
{
	const int64_t n = hw_test_hook("uirdev.req", 0);
	int k = 0;
	for (int64_t i = 1; i <= n && k < max; i++) {
		const int64_t q = hw_test_hook("uirdev.req", i);
		if ((q >> 40) != 0xc0)
			continue;
		out[k++] = (uint32_t)((q >> 32 & 0xff) << 16 | (q >> 16 & 0xff) << 8 | (q & 0xff));
	}
	return k;
}

} // namespace

KTEST(udsbr, tuning_sound_and_stereo_requests)
{
	KT_ASSERT_EQ(usbenv_attach(), 0);
	const char *text = attach_model();
	KT_EXPECT(strstr(text, "radio at udsbr0 not configured") != nullptr);
	struct {
		int32_t mute, volume;
		uint32_t freq;
		uint32_t want[4];	// (request << 16 | value << 8 | index)
	} const rows[] = {
		// 100.0 MHz: divider 8856 (0x2298), then sound on.
		{0, 255, 100000, {0x012298, 0x0096b7, 0x0000c7, 0x020100}},
		// Volume 0 without mute stops the sound.
		{0, 0, 100000, {0x012298, 0x0096b7, 0x00161c, 0x020000}},
		// Muting and unmuting tune again each time.
		{1, 255, 88000, {0x011ed8, 0x0096b7, 0x00161c, 0x020000}},
		{0, 255, 88000, {0x011ed8, 0x0096b7, 0x0000c7, 0x020100}},
	};
	for (const auto &r : rows) {
		(void)hw_test_hook("uirdev.mark", 0);
		struct radio_info ri = {};
		ri.mute = r.mute;
		ri.volume = r.volume;
		ri.freq = r.freq;
		KT_EXPECT_EQ(udsbr_methods->set_info(&sc, &ri), 0);
		uint32_t got[8];
		KT_ASSERT_EQ(requests(got, 8), 4);
		for (int i = 0; i < 4; i++)
			KT_EXPECT_EQ(got[i], r.want[i]);
	}
	// Stereo when the status byte's bit 0 is clear.
	struct radio_info ri;
	memset(&ri, 0x5a, sizeof(ri));
	(void)hw_test_hook("uirdev.mark", 0);
	KT_EXPECT_EQ(udsbr_methods->get_info(&sc, &ri), 0);
	uint32_t got[4];
	KT_ASSERT_EQ(requests(got, 4), 1);
	KT_EXPECT_EQ(got[0], 0x000024u);
	KT_EXPECT_EQ(ri.mute, 0);
	KT_EXPECT_EQ(ri.volume, 255);
	KT_EXPECT_EQ(ri.freq, 88000u);
	KT_EXPECT_EQ(ri.caps, 1u);
	KT_EXPECT_EQ(ri.info, 1u);
	KT_EXPECT_EQ(ri.rfreq, 0);
	KT_EXPECT_EQ(ri.lock, 0);
	(void)hw_test_hook("uirdev.answer", 0x01);
	KT_EXPECT_EQ(udsbr_methods->get_info(&sc, &ri), 0);
	KT_EXPECT_EQ(ri.info, 0u);
	// Only deactivation is taken; then nothing reaches the tuner.
	KT_EXPECT_EQ(udsbr_ca.ca_activate(&self, (devact_t)1), EOPNOTSUPP);
	KT_EXPECT_EQ(udsbr_ca.ca_activate(&self, DVACT_DEACTIVATE), 0);
	KT_EXPECT_EQ(sc.sc_dying, 1);
	KT_EXPECT_EQ(udsbr_ca.ca_detach(&self, 0), 0);
}
