// The USB video-class driver against the camera model of
// sim/dev/usb/uvc_dev.* on the controller model: the formats and
// alternates it learns, the choice of a frame, probe and commit on the
// wire, payload headers, the picture controls, and whole YUY2 frames
// streamed over isochronous transfers and by the bulk thread, through
// uvideo_hw_if as the video class would call it.

#include "sys/types.h"
#include "sys/hw.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/intr.h"
#include "sys/errno.h"
#include "sys/proc.h"
#include "sys/timevar.h"
#include "lib/libkern/libkern.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usbdi_util.h"
#include "dev/usb/uvideovar.h"
#include "tests/dev/usb/usb_test_env.h"
#include "tests/runner/ktest.h"
#include "machine/intr.h"

// The video class is not part of this test: a stand-in child collects
// what the driver submits, frame by frame.
namespace {

struct device videodev;
int attach_calls;
int payloads;
int empty_eof_payloads;
uint32_t frame_fnv = 2166136261u;
uint32_t frame_bytes;
int frames_done;
int last_frameno = -1;
uint32_t frame_fnvs[8];
uint32_t frame_sizes[8];

void
end_frame()
{
	if (frame_bytes != 0 && frames_done < 8) {
		frame_fnvs[frames_done] = frame_fnv;
		frame_sizes[frames_done] = frame_bytes;
		frames_done++;
	}
	frame_fnv = 2166136261u;
	frame_bytes = 0;
}

} // namespace

device_t
video_attach_mi(const struct video_hw_if *hw, device_t)
{
	if (hw == &uvideo_hw_if)
		attach_calls++;
	return &videodev;
}

void
video_submit_payload(device_t dev, const struct video_payload *p)
{
	if (dev != &videodev)
		return;
	payloads++;
	if (p->size == 0 && p->end_of_frame)
		empty_eof_payloads++;
	if (last_frameno >= 0 && p->frameno != last_frameno)
		end_frame();
	last_frameno = p->frameno;
	for (size_t i = 0; i < p->size; i++)
		frame_fnv = (frame_fnv ^ p->data[i]) * 16777619u;
	frame_bytes += (uint32_t)p->size;
	if (p->end_of_frame)
		end_frame();
}

namespace {

constexpr int ADDR = 7;

struct usb_device dev;
uint8_t cdesc[1024];
struct usb_interface ifcs[2];
struct device self;
struct uvideo_state sc;

void
settle(int ms)
{
	int chan;
	(void)tsleep(&chan, 22, "uvcwait", ms * hz / 1000 + 1);
}

// The camera of the variant on port 1, configured, the driver attached
// to its control interface; the console's text.
const char *
attach(int variant)
{
	KT_EXPECT(usbenv_take_model(&dev, "uvcdev.plug", variant, "uvcdev.addr", ADDR, cdesc,
	    sizeof(cdesc), ifcs, 2));
	dev.cookie = 0xbeef;
	memset(&self, 0, sizeof(self));
	memset(&sc, 0, sizeof(sc));
	strlcpy(self.dv_xname, "uvideo0", sizeof(self.dv_xname));
	self.dv_flags = DVF_ACTIVE;
	self.dv_private = &sc;
	struct usb_interface_attach_args uiaa;
	memset(&uiaa, 0, sizeof(uiaa));
	uiaa.device = &dev;
	uiaa.interface = &ifcs[0];
	uiaa.class_ = 14;
	uiaa.subclass = 1;
	KT_EXPECT_EQ(uvideo_ca.ca_match(nullptr, nullptr, &uiaa), 4);
	attach_calls = 0;
	uvideo_ca.ca_attach(nullptr, &self, &uiaa);
	return usbenv_console();
}

struct uvideo_format_rec *
nth_format(int n)
{
	struct uvideo_format_rec *r;
	SIMPLEQ_FOREACH(r, &sc.stream->formats, entries)
		if (n-- == 0)
			return r;
	return nullptr;
}

// The stand-in child goes first, as the class's own detach would.
void
detach()
{
	uvideo_ca.ca_childdetached(&self, sc.videodev);
	KT_EXPECT(sc.videodev == nullptr);
	KT_EXPECT_EQ(uvideo_ca.ca_detach(&self, 0), 0);
}

void
reset_frames()
{
	payloads = empty_eof_payloads = frames_done = 0;
	frame_fnv = 2166136261u;
	frame_bytes = 0;
	last_frameno = -1;
}

} // namespace

KTEST(uvideo, attach_learns_formats_frames_and_alternates)
{
	(void)attach(0);
	KT_EXPECT_EQ(attach_calls, 1);
	KT_EXPECT_EQ(sc.nunits, 3);
	KT_EXPECT_EQ(sc.units[0].bitmap_size, 3);
	KT_EXPECT_EQ(sc.units[1].nsrcs, 1);
	KT_EXPECT_EQ(sc.units[1].src, 1);
	struct uvideo_stream *vs = sc.stream;
	KT_ASSERT(vs != nullptr);
	KT_EXPECT_EQ(vs->ifaceno, 1);
	KT_EXPECT_EQ(vs->header, UVIDEO_HDR_INPUT);
	KT_EXPECT_EQ(vs->probelen, 34);
	KT_EXPECT_EQ(vs->xfer_type, UVIDEO_XFER_ISOC);
	KT_EXPECT_EQ(vs->ep, 0x81);
	static const struct {
		uint32_t pf, w, h, size, priv;
	} want[] = {
		{VIDEO_FORMAT_YUY2, 320, 240, 153600, 1 | 1 << 8},
		{VIDEO_FORMAT_YUY2, 640, 480, 614400, 1 | 2 << 8},
		{VIDEO_FORMAT_YUY2, 1280, 720, 1843200, 1 | 3 << 8},
		{VIDEO_FORMAT_MJPEG, 640, 480, 100000, 2 | 1 << 8},
	};
	for (int i = 0; i < 4; i++) {
		struct uvideo_format_rec *r = nth_format(i);
		KT_ASSERT(r != nullptr);
		KT_EXPECT_EQ(r->format.pixel_format, want[i].pf);
		KT_EXPECT_EQ(r->format.width, want[i].w);
		KT_EXPECT_EQ(r->format.height, want[i].h);
		KT_EXPECT_EQ(r->format.sample_size, want[i].size);
		KT_EXPECT_EQ(r->format.stride, want[i].size / want[i].h);
		KT_EXPECT_EQ(r->format.priv, want[i].priv);
		KT_EXPECT_EQ(r->format.aspect_x, 4);
		KT_EXPECT_EQ(r->format.aspect_y, 3);
	}
	KT_EXPECT(nth_format(4) == nullptr);
	KT_EXPECT(vs->defaultformat == nth_format(1));
	KT_EXPECT_EQ(vs->frame_interval, 333333u);
	// The alternates, newest first: nothing, 3 x 1024, 512.
	static const uint16_t sizes[3] = {0, 3072, 512};
	int i = 0;
	struct uvideo_alt *a;
	SLIST_FOREACH(a, &vs->alts, entries) {
		KT_ASSERT(i < 3);
		KT_EXPECT_EQ(a->max_packet_size, sizes[i]);
		KT_EXPECT_EQ(a->altno, 3 - i);
		i++;
	}
	KT_EXPECT_EQ(i, 3);
	struct video_format f;
	KT_EXPECT_EQ(uvideo_hw_if.enum_format(&sc, 0, &f), 0);
	KT_EXPECT_EQ(f.pixel_format, (uint32_t)VIDEO_FORMAT_YUY2);
	KT_EXPECT_EQ(uvideo_hw_if.enum_format(&sc, 1, &f), 0);
	KT_EXPECT_EQ(f.pixel_format, (uint32_t)VIDEO_FORMAT_MJPEG);
	KT_EXPECT_EQ(uvideo_hw_if.enum_format(&sc, 2, &f), EINVAL);
	KT_EXPECT_STREQ(uvideo_hw_if.get_businfo(&sc), "usb:0000beef");
	KT_EXPECT(strstr(uvideo_hw_if.get_devname(&sc), "Zorvex Camera") != nullptr);
	detach();
}

KTEST(uvideo, the_largest_frame_that_fits_the_request_is_chosen)
{
	(void)attach(0);
	static const struct {
		uint32_t pf, w, h;
		int result;
		uint32_t gw, gh;
	} cases[] = {
		{VIDEO_FORMAT_YUY2, 640, 480, 0, 640, 480},
		{VIDEO_FORMAT_YUY2, 800, 600, 0, 640, 480},
		{VIDEO_FORMAT_YUY2, 1920, 1080, 0, 1280, 720},
		{VIDEO_FORMAT_YUY2, 160, 120, EINVAL, 0, 0},
		{VIDEO_FORMAT_MJPEG, 640, 480, 0, 640, 480},
		{VIDEO_FORMAT_NV12, 640, 480, EINVAL, 0, 0},
	};
	for (const auto &c : cases) {
		struct video_format f;
		memset(&f, 0, sizeof(f));
		f.pixel_format = c.pf;
		f.width = c.w;
		f.height = c.h;
		KT_EXPECT_EQ(uvideo_hw_if.try_format(&sc, &f), c.result);
		if (c.result == 0) {
			KT_EXPECT_EQ(f.width, c.gw);
			KT_EXPECT_EQ(f.height, c.gh);
			KT_EXPECT_EQ(f.pixel_format, c.pf);
		}
	}
	KT_EXPECT_EQ(uvideo_frames_per_xfer(614400, 3072), 200u);
	KT_EXPECT_EQ(uvideo_frames_per_xfer(614400, 3000), 208u);
	detach();
}

// The picture size is the camera's own number: a transfer whose buffer
// of frames x frame length would not fit a 32-bit length, or a picture
// of no bytes, gets no frame count at all.
KTEST(uvideo, frames_per_transfer_at_the_32_bit_length)
{
	static const struct {
		uint32_t frame_size, frlen, frames;
	} cases[] = {
		{0, 3072, 0},
		{1, 3072, 8},
		{4294950912u, 3072, 1398096},	// 1398096 x 3072 = 4294950912
		{4294950913u, 3072, 0},		// 1398104 x 3072 is past 2^32
		{0xffffffffu, 3072, 0},
		{0xfffffff8u, 1, 0xfffffff8u},
		{0xfffffff9u, 1, 0},
		{614400, 0, 0},
	};
	for (const auto &c : cases)
		KT_EXPECT_EQ(uvideo_frames_per_xfer(c.frame_size, c.frlen), c.frames);
}

// A camera that claims a picture no isochronous transfer can hold gets
// no stream: nothing is allocated from a wrapped length and the
// alternate stays 0.
KTEST(uvideo, a_picture_no_transfer_holds_is_refused_at_start)
{
	static const uint32_t sizes[] = {4294950913u, 0xffffffffu, 0};
	for (uint32_t size : sizes) {
		(void)attach(0);
		KT_ASSERT_EQ(uvideo_hw_if.open(&sc, 0), 0);
		struct uvideo_stream *vs = sc.stream;
		vs->current.sample_size = size;
		KT_EXPECT_EQ(uvideo_hw_if.start_transfer(&sc), EINVAL);
		KT_EXPECT(vs->pipe == nullptr);
		KT_EXPECT_EQ(hw_test_hook("uvcdev.alt", 0), 0);
		detach();
	}
}

KTEST(uvideo, set_format_probes_and_commits_the_chosen_frame)
{
	(void)attach(0);
	struct video_format f;
	memset(&f, 0, sizeof(f));
	f.pixel_format = VIDEO_FORMAT_YUY2;
	f.width = 800;
	f.height = 600;
	KT_ASSERT_EQ(uvideo_hw_if.set_format(&sc, &f), 0);
	KT_EXPECT_EQ(f.width, 640u);
	// The probe: format 1, frame 2, the default interval, the maximum's
	// quality; the commit repeats the choice.
	KT_EXPECT_EQ(hw_test_hook("uvcdev.control", 2), 1);
	KT_EXPECT_EQ(hw_test_hook("uvcdev.control", 3), 2);
	KT_EXPECT_EQ(hw_test_hook("uvcdev.control", 4) | hw_test_hook("uvcdev.control", 5) << 8 |
	    hw_test_hook("uvcdev.control", 6) << 16, 333333);
	KT_EXPECT_EQ(hw_test_hook("uvcdev.control", 12) | hw_test_hook("uvcdev.control", 13) << 8,
	    5000);
	KT_EXPECT_EQ(hw_test_hook("uvcdev.control", 1 << 8 | 2), 1);
	KT_EXPECT_EQ(hw_test_hook("uvcdev.control", 1 << 8 | 3), 2);
	KT_EXPECT_EQ(hw_test_hook("uvcdev.control", 1 << 8 | 33), 0);	// 34 bytes went
	KT_EXPECT_EQ(sc.stream->max_payload_size, 3072u);
	struct video_format g;
	KT_EXPECT_EQ(uvideo_hw_if.get_format(&sc, &g), 0);
	KT_EXPECT_EQ(g.height, 480u);
	detach();
}

// Each step of the negotiation the camera refuses: a refused maximum
// only leaves the quality at 0; a refused probe, probe read-back or
// commit fails the format with EIO and puts none in use.
KTEST(uvideo, a_refused_negotiation_step_fails_the_format)
{
	static const struct {
		uint32_t refuse;	// type << 16 | request << 8 | selector
		int error;
		int64_t quality;
	} cases[] = {
		{0xa1 << 16 | 0x83 << 8 | 1, 0, 0},
		{0x21 << 16 | 0x01 << 8 | 1, EIO, -1},
		{0xa1 << 16 | 0x81 << 8 | 1, EIO, 5000},
		{0x21 << 16 | 0x01 << 8 | 2, EIO, 5000},
	};
	for (const auto &c : cases) {
		(void)attach(0);
		KT_ASSERT_EQ(hw_test_hook("uvcdev.refuse", c.refuse), 0);
		struct video_format f;
		memset(&f, 0, sizeof(f));
		f.pixel_format = VIDEO_FORMAT_YUY2;
		f.width = 1280;
		f.height = 720;
		KT_EXPECT_EQ(uvideo_hw_if.set_format(&sc, &f), c.error);
		const int64_t q = hw_test_hook("uvcdev.control", 12);
		KT_EXPECT_EQ(q < 0 ? -1 : q | hw_test_hook("uvcdev.control", 13) << 8, c.quality);
		struct video_format g;
		KT_EXPECT_EQ(uvideo_hw_if.get_format(&sc, &g), 0);
		KT_EXPECT_EQ(g.width, c.error == 0 ? 1280u : 0u);
		(void)usbenv_console();
		detach();
	}
}

KTEST(uvideo, payload_headers_decide_what_reaches_the_class)
{
	(void)attach(0);
	struct uvideo_stream *vs = sc.stream;
	reset_frames();
	static const uint8_t only_header[2] = {2, 0x01};
	static const uint8_t header_eof[2] = {2, 0x03};
	static const uint8_t too_long[16] = {13, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 9, 9};
	static const uint8_t error[6] = {2, 0x41, 1, 2, 3, 4};
	static const uint8_t data[6] = {2, 0x00, 1, 2, 3, 4};
	static const uint8_t twelve[14] = {12, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 7};
	KT_EXPECT_EQ(uvideo_stream_recv_process(vs, only_header, 1), 0);
	KT_EXPECT_EQ(uvideo_stream_recv_process(vs, only_header, 2), 0);
	KT_EXPECT_EQ(payloads, 0);
	KT_EXPECT_EQ(uvideo_stream_recv_process(vs, too_long, 16), 0);
	KT_EXPECT_EQ(payloads, 0);
	KT_EXPECT_EQ(uvideo_stream_recv_process(vs, error, 6), -1);
	KT_EXPECT_EQ(payloads, 0);
	KT_EXPECT_EQ(uvideo_stream_recv_process(vs, header_eof, 2), 0);
	KT_EXPECT_EQ(payloads, 1);
	KT_EXPECT_EQ(empty_eof_payloads, 1);
	KT_EXPECT_EQ(uvideo_stream_recv_process(vs, data, 6), 0);
	KT_EXPECT_EQ(uvideo_stream_recv_process(vs, twelve, 14), 0);
	KT_EXPECT_EQ(payloads, 3);
	KT_EXPECT_EQ(frame_bytes, 6u);
	detach();
}

// Three transfers of 200 microframes of 3 x 1024 bytes: the 3 x 1024
// alternate is the largest the agreed payload fits; whole frames arrive
// as the camera sent them.
KTEST(uvideo, isochronous_frames_arrive_whole)
{
	(void)attach(0);
	KT_ASSERT_EQ(uvideo_hw_if.open(&sc, 0), 0);
	reset_frames();
	KT_ASSERT_EQ(uvideo_hw_if.start_transfer(&sc), 0);
	struct uvideo_stream *vs = sc.stream;
	KT_EXPECT_EQ(hw_test_hook("uvcdev.alt", 0), 2);
	KT_EXPECT_EQ(vs->frlen, 3072u);
	KT_EXPECT_EQ(vs->nframes, 200u);
	settle(200);
	KT_EXPECT_EQ(uvideo_hw_if.stop_transfer(&sc), 0);
	KT_EXPECT_EQ(hw_test_hook("uvcdev.alt", 0), 0);
	KT_ASSERT(frames_done >= 3);
	// Frames begin where the camera's do: compare those after the first.
	const int64_t sent = hw_test_hook("uvcdev.frames_sent", 0);
	KT_EXPECT(sent >= frames_done);
	int matched = 0;
	for (int i = 0; i < frames_done; i++) {
		KT_EXPECT_EQ(frame_sizes[i], 614400u);
		for (int f = 0; f < sent; f++)
			if ((int64_t)frame_fnvs[i] == hw_test_hook("uvcdev.frame_fnv", f))
				matched++;
	}
	KT_EXPECT_EQ(matched, frames_done);
	detach();
}

KTEST(uvideo, the_bulk_thread_delivers_whole_frames)
{
	(void)attach(1);
	struct uvideo_stream *vs = sc.stream;
	KT_EXPECT_EQ(vs->xfer_type, UVIDEO_XFER_BULK);
	KT_EXPECT_EQ(vs->ep, 0x82);
	KT_ASSERT_EQ(uvideo_hw_if.open(&sc, 0), 0);
	KT_EXPECT_EQ(vs->max_payload_size, 16384u);
	reset_frames();
	KT_ASSERT_EQ(uvideo_hw_if.start_transfer(&sc), 0);
	// The receive thread, named after the device, at the capture
	// threads' priority.
	int threads = 0;
	struct lwp *l;
	LIST_FOREACH(l, &alllwp, l_list)
		if (l->l_name != nullptr && strcmp(l->l_name, "uvideo0") == 0) {
			threads++;
			KT_EXPECT_EQ(l->l_priority, 123);
		}
	KT_EXPECT_EQ(threads, 1);
	// A payload a transfer, one transfer at a time: about 10 ms each.
	settle(2000);
	KT_EXPECT_EQ(uvideo_hw_if.stop_transfer(&sc), 0);
	KT_EXPECT(!vs->bulk_running);
	KT_ASSERT(frames_done >= 2);
	for (int i = 0; i < frames_done; i++) {
		KT_EXPECT_EQ(frame_sizes[i], 614400u);
		KT_EXPECT_EQ((int64_t)frame_fnvs[i], hw_test_hook("uvcdev.frame_fnv", i));
	}
	detach();
}

// An alternate that moves nothing fits every payload size, yet a
// transfer could not be sized from it.
KTEST(uvideo, an_alternate_of_no_bytes_is_never_chosen)
{
	(void)attach(0);
	(void)hw_test_hook("uvcdev.payload_max", 100);
	KT_ASSERT_EQ(uvideo_hw_if.open(&sc, 0), 0);
	KT_EXPECT_EQ(sc.stream->max_payload_size, 100u);
	KT_EXPECT_EQ(uvideo_hw_if.start_transfer(&sc), EINVAL);
	KT_EXPECT_EQ(hw_test_hook("uvcdev.alt", 0), 0);
	detach();
}

// The bulk stream's transfer is sized by the committed payload: one of
// no bytes is refused like the isochronous stream that no alternate fits.
KTEST(uvideo, a_bulk_payload_of_no_bytes_is_refused)
{
	static const struct {
		int64_t payload;
		int result;
	} cases[] = {{0, EINVAL}, {1, 0}, {16384, 0}};
	for (const auto &c : cases) {
		(void)attach(1);
		(void)hw_test_hook("uvcdev.payload_max", c.payload);
		KT_ASSERT_EQ(uvideo_hw_if.open(&sc, 0), 0);
		struct uvideo_stream *vs = sc.stream;
		KT_EXPECT_EQ(vs->max_payload_size, (uint32_t)c.payload);
		KT_EXPECT_EQ(uvideo_hw_if.start_transfer(&sc), c.result);
		KT_EXPECT_EQ(vs->bulk_running, c.result == 0);
		KT_EXPECT_EQ(vs->pipe != nullptr, c.result == 0);
		KT_EXPECT_EQ(uvideo_hw_if.stop_transfer(&sc), 0);
		detach();
	}
}

KTEST(uvideo, an_output_header_attaches_no_video_device)
{
	(void)attach(2);
	KT_EXPECT_EQ(attach_calls, 0);
	KT_EXPECT(sc.videodev == nullptr);
	detach();
}

KTEST(uvideo, picture_controls_map_to_their_requests)
{
	(void)attach(0);
	struct video_control c = {VIDEO_CONTROL_BRIGHTNESS, VIDEO_CONTROL_BRIGHTNESS, 0x1234};
	struct video_control_group g = {VIDEO_CONTROL_BRIGHTNESS, 1, &c};
	static const struct {
		uint16_t id;
		int wvalue;
	} cases[] = {{VIDEO_CONTROL_BRIGHTNESS, 0x0200}, {VIDEO_CONTROL_GAIN, 0x0400},
	    {VIDEO_CONTROL_SHARPNESS, 0x0800}};
	int n = 0;
	for (const auto &k : cases) {
		g.group_id = c.group_id = c.control_id = k.id;
		c.value = 0x100 + n;
		KT_EXPECT_EQ(uvideo_hw_if.set_control_group(&sc, &g), 0);
		KT_EXPECT_EQ(hw_test_hook("uvcdev.last_control_value", 0), k.wvalue);
		KT_EXPECT_EQ(hw_test_hook("uvcdev.control_sets", n), 0x100 + n);
		n++;
	}
	struct video_control four[4];
	struct video_control_group g12 = {12, 4, four};
	KT_EXPECT_EQ(uvideo_hw_if.set_control_group(&sc, &g12), ERANGE);
	g.group_id = 99;
	KT_EXPECT_EQ(uvideo_hw_if.set_control_group(&sc, &g), EINVAL);
	g.group_id = c.control_id = VIDEO_CONTROL_SHARPNESS;
	c.value = 0;
	KT_EXPECT_EQ(uvideo_hw_if.get_control_group(&sc, &g), 0);
	KT_EXPECT_EQ(c.value, 3);
	g.group_id = VIDEO_CONTROL_GAIN;
	KT_EXPECT_EQ(uvideo_hw_if.get_control_group(&sc, &g), EINVAL);
	KT_EXPECT_EQ(uvideo_ca.ca_activate(&self, DVACT_DEACTIVATE), 0);
	KT_EXPECT_EQ(uvideo_hw_if.open(&sc, 0), EIO);
	detach();
}

// A bounded fuzz: the camera's configuration with random bytes of its
// class descriptors changed, attached and detached, and random payloads
// through the header walk; a message or no video device is fine, a fault
// is not.
KTEST(uvideo, mutated_configurations_and_payloads)
{
	(void)attach(0);
	detach();
	static uint8_t pristine[sizeof(cdesc)];
	memcpy(pristine, cdesc, sizeof(cdesc));
	const int total = UGETW(cdesc + 2);
	uint32_t seed = 0xc0ffee;
	auto rnd = [&]() {
		seed = seed * 1103515245u + 12345u;
		return seed >> 8;
	};
	int attached = 0;
	for (int round = 0; round < 300; round++) {
		memcpy(cdesc, pristine, sizeof(cdesc));
		const int flips = 1 + (int)(rnd() % 4);
		for (int k = 0; k < flips; k++) {
			const int at = 18 + (int)(rnd() % (uint32_t)(total - 18));
			cdesc[at] = (uint8_t)(rnd() % 4 == 0 ? 0 : rnd());
		}
		memset(ifcs, 0, sizeof(ifcs));
		if (usbd_fill_iface_data(&dev, 0, 0) != NORMAL_COMPLETION ||
		    usbd_fill_iface_data(&dev, 1, 0) != NORMAL_COMPLETION)
			continue;
		memset(&self, 0, sizeof(self));
		memset(&sc, 0, sizeof(sc));
		strlcpy(self.dv_xname, "uvideo0", sizeof(self.dv_xname));
		self.dv_flags = DVF_ACTIVE;
		self.dv_private = &sc;
		struct usb_interface_attach_args uiaa;
		memset(&uiaa, 0, sizeof(uiaa));
		uiaa.device = &dev;
		uiaa.interface = &ifcs[0];
		attach_calls = 0;
		uvideo_ca.ca_attach(nullptr, &self, &uiaa);
		attached += attach_calls;
		(void)usbenv_console();
		if (sc.stream != nullptr) {
			struct video_format f;
			memset(&f, 0, sizeof(f));
			f.pixel_format = VIDEO_FORMAT_YUY2;
			f.width = 640;
			f.height = 480;
			(void)uvideo_hw_if.try_format(&sc, &f);
			static uint8_t p[64];
			for (int k = 0; k < 20; k++) {
				const uint32_t len = rnd() % sizeof(p);
				for (uint32_t i = 0; i < len; i++)
					p[i] = (uint8_t)rnd();
				if (len > 0 && rnd() % 2)
					p[0] = (uint8_t)(rnd() % 14);
				(void)uvideo_stream_recv_process(sc.stream, p, len);
			}
		}
		detach();
	}
	KT_EXPECT(attached > 0);
}
