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
#include "tests/runner/ktest_allocfail.h"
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
attach(int variant, uint32_t refuse = 0)
{
	KT_EXPECT(usbenv_take_model(&dev, "uvcdev.plug", variant, "uvcdev.addr", ADDR, cdesc,
	    sizeof(cdesc), ifcs, 2));
	if (refuse != 0)
		KT_EXPECT_EQ(hw_test_hook("uvcdev.refuse", refuse), 0);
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

// The probe's length from the camera's answer to GET_LEN, 26 bytes when
// it gives none: the commit carries that many.
KTEST(uvideo, the_probe_length_comes_from_get_len_or_is_26)
{
	static const struct {
		uint32_t refuse;
		uint16_t len;
	} cases[] = {{0, 34}, {0xa1 << 16 | 0x85 << 8 | 1, 26}};
	for (const auto &c : cases) {
		(void)attach(0, c.refuse);
		KT_EXPECT_EQ(sc.stream->probelen, c.len);
		KT_ASSERT_EQ(hw_test_hook("uvcdev.refuse", 0), 0);
		struct video_format f;
		memset(&f, 0, sizeof(f));
		f.pixel_format = VIDEO_FORMAT_YUY2;
		f.width = 640;
		f.height = 480;
		KT_ASSERT_EQ(uvideo_hw_if.set_format(&sc, &f), 0);
		KT_EXPECT(hw_test_hook("uvcdev.control", 1 << 8 | (c.len - 1)) >= 0);
		KT_EXPECT_EQ(hw_test_hook("uvcdev.control", 1 << 8 | c.len), -1);
		(void)usbenv_console();
		detach();
	}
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

// The control interface's units read within their lengths: a processing
// unit's source, multiplier, controls bitmap (cut at the descriptor's
// end) and the video standards byte only when the descriptor holds it;
// a camera terminal's objective and ocular values and its bitmap, under
// 15 bytes or of another type dropping every unit; a selector's sources
// cut at its end.
KTEST(uvideo, control_units_read_within_their_lengths)
{
	(void)attach(0);
	detach();
	static uint8_t pristine[sizeof(cdesc)];
	memcpy(pristine, cdesc, sizeof(cdesc));
	auto find = [](uint8_t subtype) {
		const int total = UGETW(pristine + 2);
		for (int off = 0; off < total && pristine[off] != 0; off += pristine[off])
			if (pristine[off + 1] == 0x24 && pristine[off + 2] == subtype)
				return off;
		return -1;
	};
	const int it = find(2), pu = find(5), ot = find(3);
	KT_ASSERT(it > 0 && pu > it && ot > pu);
	struct C {
		const char *name;
		int at;			// 0 the terminal, 1 the processing unit, 2 before the output
		uint8_t d[28];
		int nunits;
		int unit;		// the unit checked
		int nsrcs, src, mult, standards, bitmap_size, bitmap0;
		int objective_min, ocular;
	};
	static const C cases[] = {
		{"processing unit with standards", 1,
		    {11, 0x24, 5, 2, 1, 0x34, 0x12, 2, 0x1f, 0x00, 0x07}, 3, 1, 1, 1, 0x1234, 7, 2,
		    0x1f, 0, 0},
		{"processing unit without", 1,
		    {10, 0x24, 5, 2, 1, 0x34, 0x12, 2, 0x1e, 0x00}, 3, 1, 1, 1, 0x1234, 0, 2, 0x1e, 0,
		    0},
		{"processing bitmap past its end", 1,
		    {10, 0x24, 5, 2, 1, 0x00, 0x00, 5, 0x1d, 0x01}, 3, 1, 1, 1, 0, 0, 2, 0x1d, 0, 0},
		{"processing unit of 8", 1, {8, 0x24, 5, 2, 1, 0x34, 0x12, 0}, 3, 1, 1, 1, 0x1234, 0,
		    0, -1, 0, 0},
		{"processing unit of 7", 1, {7, 0x24, 5, 2, 1, 0x34, 0x12}, 3, 1, 0, 0, 0, 0, 0, -1,
		    0, 0},
		{"camera of 15", 0, {15, 0x24, 2, 1, 0x01, 0x02, 0, 0, 0x10, 0x00, 0x20, 0x01, 0x30,
		    0x02, 0}, 3, 0, 0, 0, 0, 0, 0, -1, 0x10, 0x230},
		{"camera bitmap past its end", 0, {16, 0x24, 2, 1, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0,
		    0, 4, 0x0b}, 3, 0, 0, 0, 0, 0, 1, 0x0b, 0, 0},
		{"camera of 14", 0, {14, 0x24, 2, 1, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 0,
		    0, 0, 0, 0, 0, 0, 0, 0},
		{"another input terminal", 0, {15, 0x24, 2, 1, 0x01, 0x04, 0, 0, 0, 0, 0, 0, 0, 0,
		    0}, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
		{"selector of two", 2, {7, 0x24, 4, 4, 2, 1, 2}, 4, 2, 2, -1, 0, 0, 0, -1, 0, 0},
		{"selector cut at its end", 2, {6, 0x24, 4, 4, 3, 2}, 4, 2, 1, 2, 0, 0, 0, -1, 0, 0},
		{"selector of 5", 2, {5, 0x24, 4, 4, 1}, 4, 2, 0, 0, 0, 0, 0, -1, 0, 0},
		// An extension unit: its GUID, one source, a two-byte bitmap.
		{"extension unit", 2, {26, 0x24, 6, 5, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14,
		    15, 16, 4, 1, 2, 2, 0x0f, 0x01}, 4, 2, 1, 2, 0, 0, 2, 0x0f, 0, 0},
		{"extension bitmap past its end", 2, {25, 0x24, 6, 5, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10,
		    11, 12, 13, 14, 15, 16, 4, 1, 2, 3, 0x07}, 4, 2, 1, 2, 0, 0, 1, 0x07, 0, 0},
		{"extension unit of 22", 2, {22, 0x24, 6, 5, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
		    13, 14, 15, 16, 4, 1}, 4, 2, 0, 0, 0, 0, 0, -1, 0, 0},
	};
	for (const C &c : cases) {
		const int total = UGETW(pristine + 2);
		const int off = c.at == 0 ? it : c.at == 1 ? pu : ot;
		const int drop = c.at == 2 ? 0 : pristine[off];
		memcpy(cdesc, pristine, (size_t)off);
		memcpy(cdesc + off, c.d, c.d[0]);
		memcpy(cdesc + off + c.d[0], pristine + off + drop, (size_t)(total - off - drop));
		USETW(cdesc + 2, (uint16_t)(total - drop + c.d[0]));
		memset(ifcs, 0, sizeof(ifcs));
		KT_ASSERT(usbd_fill_iface_data(&dev, 0, 0) == NORMAL_COMPLETION);
		KT_ASSERT(usbd_fill_iface_data(&dev, 1, 0) == NORMAL_COMPLETION);
		memset(&self, 0, sizeof(self));
		memset(&sc, 0, sizeof(sc));
		strlcpy(self.dv_xname, "uvideo0", sizeof(self.dv_xname));
		self.dv_flags = DVF_ACTIVE;
		self.dv_private = &sc;
		struct usb_interface_attach_args uiaa;
		memset(&uiaa, 0, sizeof(uiaa));
		uiaa.device = &dev;
		uiaa.interface = &ifcs[0];
		uvideo_ca.ca_attach(nullptr, &self, &uiaa);
		(void)usbenv_console();
		KT_EXPECT_EQ(sc.nunits, c.nunits);
		if (sc.nunits != c.nunits)
			printf("case %s: %d units\n", c.name, sc.nunits);
		if (c.nunits > 0 && sc.nunits == c.nunits) {
			const struct uvideo_unit *u = &sc.units[c.unit];
			KT_EXPECT_EQ(u->nsrcs, c.nsrcs);
			if (c.src >= 0 && c.nsrcs == 1)
				KT_EXPECT_EQ(u->src, c.src);
			if (c.nsrcs > 1 && u->srcs != nullptr) {
				KT_EXPECT_EQ(u->srcs[0], 1);
				KT_EXPECT_EQ(u->srcs[1], 2);
			}
			KT_EXPECT_EQ(u->max_multiplier, c.mult);
			KT_EXPECT_EQ(u->video_standards, c.standards);
			KT_EXPECT_EQ(u->bitmap_size, c.bitmap_size);
			if (c.bitmap0 >= 0 && u->bitmap != nullptr)
				KT_EXPECT_EQ(u->bitmap[0], c.bitmap0);
			KT_EXPECT_EQ(u->objective_min, c.objective_min);
			KT_EXPECT_EQ(u->ocular, c.ocular);
		}
		detach();
	}
	memcpy(cdesc, pristine, sizeof(cdesc));
}

namespace {

// A frame descriptor of the uncompressed and MJPEG kinds: its size and
// default interval at 17 and 21.
int
frame30(uint8_t *f, uint8_t subtype, uint8_t index, uint16_t w, uint16_t h, uint32_t size,
    uint32_t interval, uint8_t len = 30)
{
	memset(f, 0, 30);
	f[0] = len;
	f[1] = 0x24;
	f[2] = subtype;
	f[3] = index;
	f[5] = (uint8_t)w;
	f[6] = (uint8_t)(w >> 8);
	f[7] = (uint8_t)h;
	f[8] = (uint8_t)(h >> 8);
	for (int i = 0; i < 4; i++) {
		f[17 + i] = (uint8_t)(size >> (8 * i));
		f[21 + i] = (uint8_t)(interval >> (8 * i));
	}
	f[25] = 1;
	return len;
}

// An uncompressed format of this FOURCC: index 2, one frame, default 1,
// aspect 16:9.
int
uncompressed(uint8_t *d, const char *fourcc, uint8_t len = 27)
{
	static const uint8_t tail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00,
	    0x38, 0x9b, 0x71};
	memset(d, 0, 28);
	d[0] = len;
	d[1] = 0x24;
	d[2] = 4;
	d[3] = 2;
	d[4] = 1;
	memcpy(d + 5, fourcc, 4);
	memcpy(d + 9, tail, sizeof(tail));
	d[21] = 12;
	d[22] = 1;
	d[23] = 16;
	d[24] = 9;
	return len;
}

} // namespace

// The streaming formats after the model's YUY2 one, in place of its
// MJPEG one: the pixel format from the GUID (NV12, UYVY, a second YUY2
// counted once, an unknown one none), each frame's size, stride, aspect
// and interval; the frame-based kind's stride from its line length; a
// format or frame one byte short of its least length passed over.
KTEST(uvideo, streaming_formats_and_frames_at_their_bounds)
{
	(void)attach(0);
	detach();
	static uint8_t pristine[sizeof(cdesc)];
	memcpy(pristine, cdesc, sizeof(cdesc));
	const int total = UGETW(pristine + 2);
	int mj = -1;
	for (int off = 0; off < total && pristine[off] != 0; off += pristine[off])
		if (pristine[off + 1] == 0x24 && pristine[off + 2] == 6) {
			mj = off;
			break;
		}
	KT_ASSERT(mj > 0);
	const int drop = pristine[mj] + pristine[mj + pristine[mj]];
	KT_ASSERT_EQ(drop, 41);
	struct C {
		const char *name;
		int kind;		// 0 uncompressed, 1 frame-based, 2 MJPEG
		const char *fourcc;
		uint8_t flen, frlen;	// the format's and the frame's lengths
		int nformats;		// all, the model's three YUY2 ones included
		uint32_t pf;		// the new one's
		uint32_t size, stride;
		int pixel_formats;
	};
	static const C cases[] = {
		{"NV12", 0, "NV12", 27, 30, 4, VIDEO_FORMAT_NV12, 460800, 960, 2},
		{"UYVY", 0, "UYVY", 27, 30, 4, VIDEO_FORMAT_UYVY, 614400, 1280, 2},
		{"a second YUY2", 0, "YUY2", 27, 30, 4, VIDEO_FORMAT_YUY2, 614400, 1280, 1},
		{"an unknown GUID", 0, "ABCD", 27, 30, 4, VIDEO_FORMAT_UNDEFINED, 614400, 1280, 1},
		{"an uncompressed format of 26", 0, "NV12", 26, 30, 3, 0, 0, 0, 1},
		{"a frame of 26", 0, "NV12", 27, 26, 4, VIDEO_FORMAT_NV12, 460800, 960, 2},
		{"a frame of 25", 0, "NV12", 27, 25, 3, 0, 0, 0, 2},
		{"frame-based", 1, "ABCD", 28, 26, 4, VIDEO_FORMAT_UNDEFINED, 480 * 1600, 1600, 1},
		{"frame-based of 27", 1, "ABCD", 27, 26, 3, 0, 0, 0, 1},
		{"MJPEG of 11", 2, nullptr, 11, 30, 4, VIDEO_FORMAT_MJPEG, 100000, 208, 2},
		{"MJPEG of 10", 2, nullptr, 10, 30, 3, 0, 0, 0, 1},
	};
	for (const C &c : cases) {
		uint8_t repl[64];
		int n;
		if (c.kind == 2) {
			const uint8_t m[11] = {c.flen, 0x24, 6, 2, 1, 0, 1, 4, 3, 0, 0};
			memcpy(repl, m, sizeof(m));
			n = c.flen;
			n += frame30(repl + n, 7, 1, 640, 480, 100000, 400000);
		} else if (c.kind == 0) {
			n = uncompressed(repl, c.fourcc, c.flen);
			const uint32_t size = c.pf == VIDEO_FORMAT_NV12 || c.flen == 26 ||
			    c.frlen == 25 ? 460800 : 614400;
			n += frame30(repl + n, 5, 1, 640, 480, size, 400000, c.frlen);
		} else {
			n = uncompressed(repl, c.fourcc, c.flen);
			repl[2] = 0x10;
			repl[22] = 1;
			uint8_t *f = repl + n;
			memset(f, 0, 26);
			f[0] = 26;
			f[1] = 0x24;
			f[2] = 0x11;
			f[3] = 1;
			f[5] = 0x80;	// 640
			f[6] = 0x02;
			f[7] = 0xe0;	// 480
			f[8] = 0x01;
			f[17] = 0x80;	// 400000
			f[18] = 0x1a;
			f[19] = 0x06;
			f[22] = 0x40;	// 1600 bytes a line
			f[23] = 0x06;
			n += 26;
		}
		memcpy(cdesc, pristine, (size_t)mj);
		memcpy(cdesc + mj, repl, (size_t)n);
		memcpy(cdesc + mj + n, pristine + mj + drop, (size_t)(total - mj - drop));
		USETW(cdesc + 2, (uint16_t)(total - drop + n));
		memset(ifcs, 0, sizeof(ifcs));
		KT_ASSERT(usbd_fill_iface_data(&dev, 0, 0) == NORMAL_COMPLETION);
		KT_ASSERT(usbd_fill_iface_data(&dev, 1, 0) == NORMAL_COMPLETION);
		memset(&self, 0, sizeof(self));
		memset(&sc, 0, sizeof(sc));
		strlcpy(self.dv_xname, "uvideo0", sizeof(self.dv_xname));
		self.dv_flags = DVF_ACTIVE;
		self.dv_private = &sc;
		struct usb_interface_attach_args uiaa;
		memset(&uiaa, 0, sizeof(uiaa));
		uiaa.device = &dev;
		uiaa.interface = &ifcs[0];
		uvideo_ca.ca_attach(nullptr, &self, &uiaa);
		(void)usbenv_console();
		KT_ASSERT(sc.stream != nullptr);
		int nf = 0;
		while (nth_format(nf) != nullptr)
			nf++;
		KT_EXPECT_EQ(nf, c.nformats);
		if (nf != c.nformats)
			printf("case %s: %d formats\n", c.name, nf);
		if (c.nformats == 4 && nf == 4) {
			const struct video_format &f = nth_format(3)->format;
			KT_EXPECT_EQ(f.pixel_format, c.pf);
			KT_EXPECT_EQ(f.width, 640u);
			KT_EXPECT_EQ(f.height, 480u);
			KT_EXPECT_EQ(f.sample_size, c.size);
			KT_EXPECT_EQ(f.stride, c.stride);
			KT_EXPECT_EQ(f.priv, 2u | 1u << 8);
			KT_EXPECT_EQ(f.aspect_x, c.kind == 2 ? 4 : 16);
			KT_EXPECT_EQ(f.aspect_y, c.kind == 2 ? 3 : 9);
			KT_EXPECT_EQ(nth_format(3)->interval, 400000u);
		}
		// The pixel formats a program can ask for.
		struct video_format vf;
		int np = 0;
		while (np < 4 && uvideo_hw_if.enum_format(&sc, (uint32_t)np, &vf) == 0)
			np++;
		KT_EXPECT_EQ(np, c.pixel_formats);
		KT_EXPECT(sc.stream->defaultformat == nth_format(1));
		detach();
	}
	memcpy(cdesc, pristine, sizeof(cdesc));
}

// Each no-wait allocation of a start failed in turn, on a fresh camera
// (its controller without free transfers), isochronous and bulk: the start
// fails with no pipe left open, a stop after it is harmless, and the next
// start streams.
KTEST(uvideo, each_failed_allocation_of_a_start_leaves_no_pipe)
{
	for (int variant = 0; variant <= 1; variant++) {
		int failures = 0;
		u_int nth = 1;
		for (; nth < 32; nth++) {
			(void)attach(variant);
			KT_ASSERT_EQ(uvideo_hw_if.open(&sc, 0), 0);
			struct uvideo_stream *vs = sc.stream;
			reset_frames();
			ktest_allocfail_nth(nth);
			const int error = uvideo_hw_if.start_transfer(&sc);
			const u_int failed = ktest_allocfail_off();
			if (failed != 0 && error != 0) {
				failures++;
				KT_EXPECT(error == ENOMEM || error == EIO);
				KT_EXPECT(vs->pipe == nullptr);
				KT_EXPECT(!vs->bulk_running);
				for (int i = 0; i < ifcs[1].desc->bNumEndpoints; i++)
					KT_EXPECT_EQ(ifcs[1].endpoints[i].open_count, 0);
				KT_EXPECT_EQ(uvideo_hw_if.stop_transfer(&sc), 0);
				KT_EXPECT_EQ(uvideo_hw_if.start_transfer(&sc), 0);
			} else {
				KT_EXPECT_EQ(error, 0);
			}
			KT_EXPECT(vs->pipe != nullptr);
			KT_EXPECT_EQ(vs->bulk_running, variant == 1);
			settle(50);
			KT_EXPECT_EQ(uvideo_hw_if.stop_transfer(&sc), 0);
			KT_EXPECT(payloads > 0);
			detach();
			if (failed == 0)
				break;
		}
		KT_EXPECT(failures > 0);
		KT_EXPECT(nth < 32);
	}
}
