// The AU0828 bridge against its model (sim/dev/usb/au0828_dev.*): the
// board's start-up writes, the AU8522 and XC5000 models reached through the
// bridge's I2C engine, the fixed picture format, and ffmpeg's transport
// stream arriving whole on the bulk endpoint.

#include "sys/types.h"
#include "sys/hw.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/proc.h"
#include "sys/timevar.h"
#include "lib/libkern/libkern.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usbdi_util.h"
#include "dev/usb/auvitekvar.h"
#include "tests/dev/usb/usb_test_env.h"
#include "tests/runner/ktest.h"
#include "ts_cases.h"

extern struct cfdriver auvitek_cd;

namespace {

constexpr int ADDR = 9;
struct usb_device dev;
uint8_t cdesc[256];
struct usb_interface ifc;
struct usb_port port;
struct device self;
struct auvitek_softc sc;
device_t units[1] = {&self};
const struct cfiattrdata dtvbus_iattr = {"dtvbus", 0, nullptr};
const struct cfiattrdata *const attrs[] = {&dtvbus_iattr, nullptr};

// What the bridge delivered: the bytes, then null packets.
uint8_t got[3 * AUVITEK_BULK_BUFLEN];
size_t ngot;
int ncalls;

void
capture(void *arg, const struct dtv_payload *p)
{
	KT_EXPECT(arg == &ngot);
	ncalls++;
	for (size_t i = 0; i < p->size && ngot < sizeof(got); i++)
		got[ngot++] = p->data[i];
}

const char *
attach()
{
	KT_EXPECT(usbenv_take_model(&dev, "au0828dev.plug", 0, "au0828dev.addr", ADDR, cdesc,
	    sizeof(cdesc), &ifc, 1));
	dev.cookie = 0x1234;
	// The driver selects its configuration itself, within a port's budget.
	memset(&port, 0, sizeof(port));
	port.power = 500;
	dev.power_port = &port;
	memset(&self, 0, sizeof(self));
	memset(&sc, 0, sizeof(sc));
	strlcpy(self.dv_xname, "auvitek0", sizeof(self.dv_xname));
	self.dv_flags = DVF_ACTIVE;
	self.dv_private = &sc;
	self.dv_cfdriver = &auvitek_cd;
	struct usb_device_attach_args uaa;
	memset(&uaa, 0, sizeof(uaa));
	uaa.device = &dev;
	uaa.vendor = 0x2040;
	uaa.product = 0x7200;
	KT_EXPECT_EQ(auvitek_ca.ca_match(nullptr, nullptr, &uaa), UMATCH_VENDOR_PRODUCT);
	const int s = splvm();
	auvitek_ca.ca_attach(nullptr, &self, &uaa);
	splx(s);
	return usbenv_console();
}

void
settle(int ms)
{
	int chan;
	(void)tsleep(&chan, 22, "auvwait", ms * hz / 1000 + 1);
}

} // namespace

// No digital-TV class here: the child is reported unconfigured.
struct cfdriver auvitek_cd = {{nullptr, nullptr}, {nullptr}, units, "auvitek", DV_DULL, 1, attrs};

KTEST(auvitek, attach_starts_the_board_and_reaches_the_decoder)
{
	const char *out = attach();
	KT_EXPECT(strstr(out, ": AU0828") != nullptr);
	KT_EXPECT(strstr(out, "couldn't") == nullptr);
	KT_EXPECT_EQ(sc.sc_isoc_endpt, 0x81);
	KT_EXPECT_EQ(sc.sc_uframe_len, 3072u);
	KT_EXPECT_EQ(sc.sc_bulk_endpt, 0x82);
	KT_EXPECT_STREQ(sc.sc_boardname, "WinTV HVR-950Q");
	KT_EXPECT_STREQ(sc.sc_businfo, "usb:00001234");
	// The GPIO start-up, in order, as the bridge saw it.
	const uint32_t gpio[] = {0x60010, 0x00302, 0x002b0, 0x00100, 0x00000, 0x00302, 0x002f0,
		0x00102, 0x000f0};
	for (size_t i = 0; i < sizeof(gpio) / sizeof(gpio[0]); i++)
		KT_EXPECT_EQ(hw_test_hook("au0828dev.write", (int64_t)i), (int64_t)gpio[i]);
	// The demodulator's reset writes crossed the I2C engine.
	KT_EXPECT(sc.sc_au8522 != nullptr);
	KT_EXPECT_EQ(hw_test_hook("au8522.nwrites", 0), 2);
	KT_EXPECT_EQ(hw_test_hook("au8522.write", 0), 0x0a420);
	KT_EXPECT_EQ(hw_test_hook("au8522.write", 1), 0x10601);
	struct dvb_frontend_info info;
	auvitek_dtv_if.get_devinfo(&sc, &info);
	KT_EXPECT_STREQ(info.name, "WinTV HVR-950Q");
	KT_EXPECT_EQ(info.type, (uint32_t)FE_ATSC);
	KT_EXPECT_EQ(info.caps, 0x20a000u);
	KT_EXPECT_EQ(auvitek_ca.ca_detach(&self, 0), 0);
}

KTEST(auvitek, isochronous_packets_per_frame)
{
	const struct {
		uint32_t len, nframes;
	} cases[] = {{3072, 232}, {1024, 680}, {3000, 232}, {691200, 8}, {2880, 240}};
	for (const auto &c : cases)
		KT_EXPECT_EQ(auvitek_isoc_nframes(c.len), c.nframes);
}

KTEST(auvitek, one_fixed_uyvy_format)
{
	struct video_format f;
	memset(&f, 0, sizeof(f));
	f.pixel_format = VIDEO_FORMAT_YUY2;
	KT_EXPECT_EQ(auvitek_video_if.set_format(&sc, &f), EINVAL);
	f.pixel_format = VIDEO_FORMAT_UYVY;
	f.width = 320;
	f.height = 240;
	KT_EXPECT_EQ(auvitek_video_if.set_format(&sc, &f), 0);
	KT_EXPECT_EQ(f.width, 720u);
	KT_EXPECT_EQ(f.height, 480u);
	KT_EXPECT_EQ(f.sample_size, 691200u);
	KT_EXPECT_EQ(f.stride, 1440u);
	KT_EXPECT_EQ(f.color_primaries, 4u);
	KT_EXPECT_EQ(auvitek_video_if.enum_format(&sc, 1, &f), EINVAL);
	uint32_t std = 0;
	KT_EXPECT_EQ(auvitek_video_if.enum_standard(&sc, 0, &std), 0);
	KT_EXPECT_EQ(std, 4096u);
	KT_EXPECT_EQ(auvitek_video_if.set_standard(&sc, 0x2000), EINVAL);
}

KTEST(auvitek, opens_need_a_tuner_and_a_live_device)
{
	attach();
	// The tuner answers with no known product: no tuner, every open ENXIO.
	KT_EXPECT_EQ(auvitek_dtv_if.open(&sc, 0), ENXIO);
	KT_EXPECT_EQ(auvitek_video_if.open(&sc, 0), ENXIO);
	KT_EXPECT(hw_test_hook("xc5k.set", 8 << 16 | 5000) >= 0);
	KT_EXPECT_EQ(auvitek_video_if.open(&sc, 0), 0);
	KT_EXPECT(sc.sc_xc5k != nullptr);
	KT_EXPECT_EQ(auvitek_ca.ca_activate(&self, DVACT_DEACTIVATE), 0);
	KT_EXPECT_EQ(auvitek_dtv_if.open(&sc, 0), EIO);
	KT_EXPECT_EQ(auvitek_ca.ca_detach(&self, 0), 0);
}

KTEST(auvitek, the_transport_stream_arrives_whole)
{
	attach();
	KT_ASSERT(hw_test_hook("xc5k.set", 8 << 16 | 5000) >= 0);
	KT_ASSERT_EQ(auvitek_dtv_if.open(&sc, 0), 0);
	KT_ASSERT_EQ(auvitek_dtv_if.start_transfer(&sc, capture, &ngot), 0);
	KT_EXPECT_EQ(hw_test_hook("au0828dev.reg", 0x608), 0x90);
	KT_EXPECT_EQ(hw_test_hook("au0828dev.reg", 0x60b), 0x01);
	for (int i = 0; i < 100 && ngot < sizeof(got); i++)
		settle(50);
	KT_EXPECT_EQ(auvitek_dtv_if.stop_transfer(&sc), 0);
	const uint32_t regs[] = {0x608, 0x609, 0x60a, 0x60b};
	for (uint32_t r : regs)
		KT_EXPECT_EQ(hw_test_hook("au0828dev.reg", r), 0);
	auvitek_dtv_if.close(&sc);
	KT_EXPECT_STREQ(usbenv_console(), "");
	KT_ASSERT_EQ(ngot, sizeof(got));
	KT_EXPECT(ncalls >= 3);
	KT_ASSERT(sizeof(ts_stream) < sizeof(got));
	KT_EXPECT_EQ(memcmp(got, ts_stream, sizeof(ts_stream)), 0);
	// After the stream, whole null packets (PID 0x1fff).
	for (size_t p = sizeof(ts_stream); p + 188 <= ngot; p += 188) {
		KT_EXPECT_EQ(got[p], 0x47);
		KT_EXPECT_EQ(got[p + 1], 0x1f);
		KT_EXPECT_EQ(got[p + 2], 0xff);
	}
	KT_EXPECT_EQ(auvitek_ca.ca_detach(&self, 0), 0);
}
