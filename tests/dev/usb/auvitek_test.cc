// The AU0828 bridge against its model (sim/dev/usb/au0828_dev.*): the
// board's start-up writes, the AU8522 and XC5000 models reached through the
// bridge's I2C engine, the fixed picture format, inputs and tuning,
// ffmpeg's transport stream arriving whole on the bulk endpoint and
// ffmpeg's picture built from the fields of isochronous packets.

#include "sys/param.h"
#include "sys/types.h"
#include "sys/hw.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/proc.h"
#include "sys/timevar.h"
#include "lib/libkern/libkern.h"
#include "common/lib/libprop/proplib.h"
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
const struct cfiattrdata usbifif_iattr = {"usbifif", 0, nullptr};
const struct cfiattrdata *const attrs[] = {&dtvbus_iattr, &usbifif_iattr, nullptr};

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

// The bridge attached; last_alt below 5 gives one without the capture
// alternate.
const char *
attach(int last_alt = 0)
{
	KT_EXPECT(usbenv_take_model(&dev, "au0828dev.plug", last_alt, "au0828dev.addr", ADDR, cdesc,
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
	uaa.port = 3;
	uaa.vendor = 0x2040;
	uaa.product = 0x7200;
	KT_EXPECT_EQ(auvitek_ca.ca_match(nullptr, nullptr, &uaa), UMATCH_VENDOR_PRODUCT);
	const int s = splvm();
	auvitek_ca.ca_attach(nullptr, &self, &uaa);
	splx(s);
	return usbenv_console();
}

// The video class here: a stand-in child that keeps the last frame.
struct device videodev;
bool offer_video;
int nframes_got;
uint32_t frame_fnv;
struct video_payload last;
uint8_t frame_copy[AUVITEK_FRAME_BYTES];

uint32_t
fnv(const uint8_t *p, size_t n)
{
	uint32_t h = 2166136261u;
	for (size_t i = 0; i < n; i++)
		h = (h ^ p[i]) * 16777619u;
	return h;
}

void
settle(int ms)
{
	int chan;
	(void)tsleep(&chan, 22, "auvwait", ms * hz / 1000 + 1);
}

} // namespace

device_t
video_attach_mi(const struct video_hw_if *hw, device_t)
{
	return offer_video && hw == &auvitek_video_if ? &videodev : nullptr;
}

void
video_submit_payload(device_t d, const struct video_payload *p)
{
	if (d != &videodev)
		return;
	nframes_got++;
	last = *p;
	frame_fnv = fnv(p->data, p->size);
	memcpy(frame_copy, p->data, MIN(p->size, sizeof(frame_copy)));
}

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
	memset(&info, 0xa5, sizeof(info));
	auvitek_dtv_if.get_devinfo(&sc, &info);
	KT_EXPECT_STREQ(info.name, "WinTV HVR-950Q");
	KT_EXPECT_EQ(info.type, (uint32_t)FE_ATSC);
	KT_EXPECT_EQ(info.caps, 0x20a000u);
	// ATSC's band in 62.5 kHz steps; the rest cleared.
	KT_EXPECT_EQ(info.frequency_min, 54000000u);
	KT_EXPECT_EQ(info.frequency_max, 858000000u);
	KT_EXPECT_EQ(info.frequency_stepsize, 62500u);
	KT_EXPECT_EQ(info.frequency_tolerance, 0u);
	KT_EXPECT_EQ(info.symbol_rate_min, 0u);
	KT_EXPECT_EQ(info.symbol_rate_max, 0u);
	KT_EXPECT_EQ(info.symbol_rate_tolerance, 0u);
	KT_EXPECT_EQ(info.notifier_delay, 0u);
	KT_EXPECT_EQ(auvitek_ca.ca_detach(&self, 0), 0);
}

// A bridge whose capture alternate cannot be selected ends its attach
// dying: it gets no children, and a later open would answer EIO.
KTEST(auvitek, an_unselectable_capture_alternate_leaves_the_bridge_dying)
{
	const char *out = attach(4);
	KT_EXPECT(strstr(out, "couldn't set interface") != nullptr);
	KT_EXPECT_EQ(sc.sc_dying, 1);
	KT_EXPECT(sc.sc_au8522 == nullptr);
	KT_EXPECT_EQ(auvitek_video_if.open(&sc, 0), EIO);
}

// A configuration of one test audio driver under the bridge, which
// keeps what it was offered.
struct cfdriver taud_cd = {{}, {}, nullptr, "taud", DV_DULL, 0, nullptr};
bool taud_takes;
int taud_attached, taud_detached;
struct usb_interface_attach_args taud_got;

int
taud_match(device_t, cfdata_t, void *)
{
	return taud_takes ? 1 : 0;
}

void
taud_attach(device_t, device_t, void *aux)
{
	taud_attached++;
	taud_got = *(const struct usb_interface_attach_args *)aux;
}

int
taud_detach(device_t, int)
{
	taud_detached++;
	return 0;
}

struct cfattach taud_ca = {"taud", {}, sizeof(struct device), 0, taud_match, taud_attach,
	taud_detach, nullptr, nullptr, nullptr};
const struct cfparent taud_pspec = {"usbifif", "auvitek", -1};
struct cfdata taud_cfdata[] = {
	{"taud", "taud", 0, FSTATE_STARRED, nullptr, 0, &taud_pspec},
	{nullptr, nullptr, 0, 0, nullptr, 0, nullptr},
};

// The test driver in the configuration, taking what it is offered or not;
// the console of the bridge's attach. Once a process: the bridge's attach
// defers its tuner.
const char *
attach_with_taud(bool takes)
{
	KT_EXPECT_EQ(usbenv_attach(), 0);
	prop_kern_init();
	config_init();
	KT_EXPECT_EQ(config_cfdriver_attach(&taud_cd), 0);
	KT_EXPECT_EQ(config_cfattach_attach("taud", &taud_ca), 0);
	KT_EXPECT_EQ(config_cfdata_attach(taud_cfdata, 0), 0);
	taud_takes = takes;
	const char *out = attach();
	// Detaching a child tells its parent.
	self.dv_cfattach = &auvitek_ca;
	return out;
}

KTEST(auvitek, the_audio_control_interface_goes_to_an_audio_driver_under_the_bridge)
{
	const char *out = attach_with_taud(true);
	KT_EXPECT(sc.sc_audiodev != nullptr);
	KT_EXPECT_EQ(taud_attached, 1);
	KT_EXPECT(strstr(out, "taud0 at auvitek0 port 3 configuration 1 interface 1") != nullptr);
	// Interface 1 is the model's audio control; all four are offered.
	const struct usb_interface_attach_args &g = taud_got;
	KT_EXPECT_EQ(g.ifaceno, 1);
	KT_EXPECT_EQ(g.class_, 1);
	KT_EXPECT_EQ(g.subclass, 1);
	KT_EXPECT_EQ(g.port, 3);
	KT_EXPECT_EQ(g.configno, 1);
	KT_EXPECT_EQ(g.vendor, 0x2040);
	KT_EXPECT_EQ(g.product, 0x7200);
	KT_EXPECT_EQ(g.release, 0x0100);
	KT_EXPECT(g.device == &dev);
	KT_EXPECT_EQ(g.nifaces, 4);
	KT_EXPECT(g.interface == &dev.interfaces[1]);
	KT_EXPECT_EQ(auvitek_ca.ca_detach(&self, 0), 0);
	KT_EXPECT_EQ(taud_detached, 1);
	KT_EXPECT(sc.sc_audiodev == nullptr);
}

KTEST(auvitek, an_audio_interface_no_driver_takes_prints_nothing)
{
	const char *out = attach_with_taud(false);
	KT_EXPECT(sc.sc_audiodev == nullptr);
	KT_EXPECT_EQ(taud_attached, 0);
	KT_EXPECT_STREQ(out, ": AU0828\ndtv at auvitek0 not configured\n");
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
	std = 0;
	KT_EXPECT_EQ(auvitek_video_if.enum_standard(&sc, 1, &std), EINVAL);
	KT_EXPECT_EQ(std, 0u);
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

KTEST(auvitek, fields_fill_alternate_lines_and_a_complete_header_hands_the_frame_on)
{
	static uint8_t frame[AUVITEK_FRAME_BYTES + 2 * 2880];
	memset(frame, 0xee, sizeof(frame));
	struct auvitek_softc t;
	memset(&t, 0, sizeof(t));
	t.sc_frame = frame;
	t.sc_stride = AUVITEK_STRIDE;
	t.sc_videodev = &videodev;
	static uint8_t pkt[8 + 2 * 1440];
	auto send = [&](uint8_t first, uint32_t hdr, uint32_t n, uint8_t v) {
		memset(pkt, 0, hdr);
		pkt[0] = first;
		memset(pkt + hdr, v, n);
		auvitek_isoc_packet(&t, pkt, hdr + n);
	};
	// An odd-field header: frame line 1, then 10 bytes of frame line 3.
	send(0x80, 8, 1450, 0x11);
	// No header: the odd field goes on.
	send(0x00, 4, 5, 0x22);
	KT_EXPECT_EQ(frame[1440], 0x11);
	KT_EXPECT_EQ(frame[2879], 0x11);
	KT_EXPECT_EQ(frame[2880], 0xee);	// even line 2 untouched
	KT_EXPECT_EQ(frame[2880 + 1440 + 9], 0x11);
	KT_EXPECT_EQ(frame[2880 + 1440 + 10], 0x22);
	KT_EXPECT_EQ(frame[2880 + 1440 + 15], 0xee);
	// Packets too short for their header carry nothing.
	send(0x80, 7, 0, 0);
	send(0x00, 3, 0, 0);
	auvitek_isoc_packet(&t, pkt, 0);
	KT_EXPECT_EQ(nframes_got, 0);
	// An even header marks the frame complete once its bytes are in.
	send(0xc0, 8, 3, 0x33);
	KT_EXPECT_EQ(nframes_got, 1);
	KT_EXPECT(last.data == frame);
	KT_EXPECT_EQ(last.size, (size_t)AUVITEK_FRAME_BYTES);
	KT_EXPECT_EQ(last.frameno, -1);
	KT_EXPECT(last.end_of_frame);
	KT_EXPECT_EQ(frame_copy[2], 0x33);
	KT_EXPECT_EQ(frame_copy[3], 0xee);
	// Both fields start again: the next even bytes land on line 0.
	send(0x00, 4, 1, 0x44);
	KT_EXPECT_EQ(frame[0], 0x44);
	// A field of 241 lines: the last is dropped, nothing past the frame.
	send(0x80, 8, 0, 0);
	for (int line = 0; line < 241; line++)
		send(0x00, 4, 1440, (uint8_t)line);
	KT_EXPECT_EQ(frame[239 * 2880 + 1440], 239);
	KT_EXPECT_EQ(frame[AUVITEK_FRAME_BYTES - 1], 239);
	for (size_t i = AUVITEK_FRAME_BYTES; i < sizeof(frame); i++)
		KT_EXPECT_EQ(frame[i], 0xee);
	KT_EXPECT_EQ(nframes_got, 1);
}

KTEST(auvitek, inputs_sound_and_the_tuner)
{
	attach();
	KT_ASSERT(hw_test_hook("xc5k.set", 8 << 16 | 5000) >= 0);
	KT_ASSERT(hw_test_hook("xc5k.set", 4 << 16 | 1) >= 0);	// locked
	KT_ASSERT_EQ(auvitek_video_if.open(&sc, 0), 0);
	const char *const names[] = {"Composite", "S-Video", "Television", "Cable TV"};
	struct video_input vi;
	for (uint32_t i = 0; i < 4; i++) {
		KT_ASSERT_EQ(auvitek_video_if.enum_input(&sc, i, &vi), 0);
		KT_EXPECT_STREQ(vi.name, names[i]);
		KT_EXPECT_EQ(vi.type, i < 2 ? VIDEO_INPUT_TYPE_BASEBAND : VIDEO_INPUT_TYPE_TUNER);
		KT_EXPECT_EQ(vi.standards, (uint64_t)VIDEO_STD_NTSC_M);
	}
	KT_EXPECT_EQ(auvitek_video_if.enum_input(&sc, 4, &vi), EINVAL);
	struct video_audio va;
	memset(&va, 0xa5, sizeof(va));
	KT_ASSERT_EQ(auvitek_video_if.enum_audio(&sc, 1, &va), 0);
	KT_EXPECT_STREQ(va.name, "Line In");
	KT_EXPECT_EQ(va.index, 1u);
	KT_EXPECT_EQ(va.caps, 1u);	// stereo
	KT_EXPECT_EQ(va.flags, 0u);
	KT_EXPECT_EQ(va.name[sizeof(va.name) - 1], 0);
	KT_EXPECT_EQ(auvitek_video_if.enum_audio(&sc, 2, &va), EINVAL);
	struct video_tuner vt;
	memset(&vt, 0xa5, sizeof(vt));
	vt.index = 0;
	KT_ASSERT_EQ(auvitek_video_if.get_tuner(&sc, &vt), 0);
	KT_EXPECT_STREQ(vt.name, "XC5000");
	KT_EXPECT_EQ(vt.freq_lo, 704u);
	KT_EXPECT_EQ(vt.freq_hi, 15328u);
	KT_EXPECT_EQ(vt.caps, 2u);	// stereo
	KT_EXPECT_EQ(vt.mode, 2u);
	KT_EXPECT_EQ(vt.afc, 0);
	KT_EXPECT_EQ(vt.index, 0u);
	KT_EXPECT_EQ(auvitek_video_if.set_tuner(&sc, &vt), 0);
	vt.index = 1;
	KT_EXPECT_EQ(auvitek_video_if.get_tuner(&sc, &vt), EINVAL);
	KT_EXPECT_EQ(auvitek_video_if.set_tuner(&sc, &vt), EINVAL);

	// Composite: line-in sound, no frequency, the external input bit set.
	vi.index = 0;
	KT_ASSERT_EQ(auvitek_video_if.set_input(&sc, &vi), 0);
	KT_EXPECT_EQ(hw_test_hook("au0828dev.reg", 0x000) & 0x10, 0x10);
	KT_ASSERT_EQ(auvitek_video_if.get_audio(&sc, &va), 0);
	KT_EXPECT_STREQ(va.name, "Line In");
	va.index = 0;
	KT_EXPECT_EQ(auvitek_video_if.set_audio(&sc, &va), EINVAL);
	struct video_frequency vf = {0, 1000};
	KT_EXPECT_EQ(auvitek_video_if.get_frequency(&sc, &vf), EINVAL);
	KT_EXPECT_EQ(auvitek_video_if.set_frequency(&sc, &vf), EINVAL);
	vi.index = 4;
	KT_EXPECT_EQ(auvitek_video_if.set_input(&sc, &vi), EINVAL);

	// Television tunes over the air; Cable TV tunes the same channel again
	// from the cable.
	vi.index = 2;
	KT_ASSERT_EQ(auvitek_video_if.set_input(&sc, &vi), 0);
	KT_EXPECT_EQ(hw_test_hook("au0828dev.reg", 0x000) & 0x10, 0);
	vf = {1, 1000};
	KT_EXPECT_EQ(auvitek_video_if.set_frequency(&sc, &vf), EINVAL);
	vf = {0, 1000};
	KT_ASSERT_EQ(auvitek_video_if.set_frequency(&sc, &vf), 0);
	KT_EXPECT_EQ(hw_test_hook("xc5k.written", 13), 0);
	KT_EXPECT_EQ(hw_test_hook("xc5k.written", 16), 4000);
	KT_EXPECT_EQ(hw_test_hook("au0828dev.reg", 0x100), 0xb3);
	KT_ASSERT(hw_test_hook("xc5k.clear", 0) >= 0);
	vi.index = 3;
	KT_ASSERT_EQ(auvitek_video_if.set_input(&sc, &vi), 0);
	KT_EXPECT_EQ(hw_test_hook("xc5k.written", 13), 1);
	KT_EXPECT_EQ(hw_test_hook("xc5k.written", 16), 4000);
	vf = {7, 0};
	KT_ASSERT_EQ(auvitek_video_if.get_frequency(&sc, &vf), 0);
	KT_EXPECT_EQ(vf.frequency, 1000u);
	KT_EXPECT_EQ(vf.tuner_index, 0u);
	KT_ASSERT_EQ(auvitek_video_if.get_input(&sc, &vi), 0);
	KT_EXPECT_STREQ(vi.name, "Cable TV");
	KT_ASSERT_EQ(auvitek_video_if.get_audio(&sc, &va), 0);
	KT_EXPECT_STREQ(va.name, "Television");
	KT_EXPECT_EQ(auvitek_video_if.set_audio(&sc, &va), 0);
	KT_EXPECT_EQ(auvitek_ca.ca_detach(&self, 0), 0);
}

KTEST(auvitek, an_ffmpeg_picture_arrives_whole_from_the_isochronous_fields)
{
	offer_video = true;
	attach();
	KT_ASSERT(sc.sc_videodev == &videodev);
	KT_ASSERT(hw_test_hook("xc5k.set", 8 << 16 | 5000) >= 0);
	const int64_t want = hw_test_hook("au0828dev.uyvy", 0);
	KT_ASSERT(want >= 0);
	KT_ASSERT_EQ(auvitek_video_if.open(&sc, 0), 0);
	const int64_t before = hw_test_hook("au0828dev.write", -1);
	KT_ASSERT_EQ(auvitek_video_if.start_transfer(&sc), 0);
	KT_EXPECT_EQ(sc.sc_nframes, 232u);
	// The start's register writes, in order, as reg << 8 | value.
	static const int64_t writes[] = {0x10300, 0x11000, 0x11100, 0x11200, 0x11300, 0x114a0,
		0x11505, 0x116f2, 0x11700, 0x100b3, 0x50c01};
	KT_ASSERT(hw_test_hook("au0828dev.write", -1) >= before + 11);
	for (int i = 0; i < 11; i++)
		KT_EXPECT_EQ(hw_test_hook("au0828dev.write", before + i), writes[i]);
	// The line of 1440 bytes and the 242 lines, low byte first.
	const uint32_t regs[][2] = {{0x114, 0xa0}, {0x115, 0x05}, {0x116, 0xf2}, {0x117, 0x00},
		{0x100, 0xb3}, {0x50c, 0x01}};
	for (const auto &r : regs)
		KT_EXPECT_EQ(hw_test_hook("au0828dev.reg", r[0]), (int64_t)r[1]);
	for (int i = 0; i < 200 && hw_test_hook("au0828dev.isoleft", 0) > 0; i++)
		settle(20);
	settle(50);
	KT_EXPECT_EQ(auvitek_video_if.stop_transfer(&sc), 0);
	KT_EXPECT_EQ(hw_test_hook("au0828dev.reg", 0x100), 0);
	KT_EXPECT(sc.sc_isoc_pipe == nullptr);
	KT_EXPECT_STREQ(usbenv_console(), "");
	// The opening header hands on nothing, the last one ffmpeg's frame.
	KT_EXPECT_EQ(nframes_got, 1);
	KT_EXPECT_EQ(last.size, (size_t)AUVITEK_FRAME_BYTES);
	KT_EXPECT_EQ((int64_t)frame_fnv, want);
	sc.sc_videodev = nullptr;
	KT_EXPECT_EQ(auvitek_ca.ca_detach(&self, 0), 0);
}
