// The PlayStation Eye driver against its bridge model
// (sim/dev/usb/pseye_dev.*): the register and SCCB sequences of the
// attachment, the one format, the walk over headed packets, and whole
// frames from the receive thread, through pseye_hw_if.

#include "sys/types.h"
#include "sys/hw.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/proc.h"
#include "sys/module.h"
#include "sys/timevar.h"
#include "lib/libkern/libkern.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usbdi_util.h"
#include "dev/usb/pseyevar.h"
#include "tests/dev/usb/usb_test_env.h"
#include "tests/runner/ktest.h"

namespace {

struct device videodev;
int payloads;
uint32_t sizes[400];
uint32_t frame_fnv = 2166136261u;
uint32_t frame_bytes;
int frames_done;
uint32_t fnvs[8];
int framenos[8];
// The last payload's frame number, end mark and first byte.
int last_frameno;
bool last_eof;
int last_first;

} // namespace

device_t
video_attach_mi(const struct video_hw_if *hw, device_t)
{
	return hw == &pseye_hw_if ? &videodev : nullptr;
}

void
video_submit_payload(device_t dev, const struct video_payload *p)
{
	if (dev != &videodev)
		return;
	if (payloads < 400)
		sizes[payloads] = (uint32_t)p->size;
	payloads++;
	last_frameno = p->frameno;
	last_eof = p->end_of_frame;
	last_first = p->size > 0 ? p->data[0] : -1;
	for (size_t i = 0; i < p->size; i++)
		frame_fnv = (frame_fnv ^ p->data[i]) * 16777619u;
	frame_bytes += (uint32_t)p->size;
	if (p->end_of_frame) {
		if (frames_done < 8 && frame_bytes == 614400) {
			fnvs[frames_done] = frame_fnv;
			framenos[frames_done] = p->frameno;
			frames_done++;
		}
		frame_fnv = 2166136261u;
		frame_bytes = 0;
	}
}

namespace {

constexpr int ADDR = 8;
struct usb_device dev;
uint8_t cdesc[256];
struct usb_interface ifc;
struct device self;
struct pseye_state sc;

const char *
attach()
{
	KT_EXPECT(usbenv_take_model(&dev, "pseyedev.plug", 0, "pseyedev.addr", ADDR, cdesc,
	    sizeof(cdesc), &ifc, 1));
	dev.cookie = 0x42;
	memset(&self, 0, sizeof(self));
	memset(&sc, 0, sizeof(sc));
	strlcpy(self.dv_xname, "pseye0", sizeof(self.dv_xname));
	self.dv_flags = DVF_ACTIVE;
	self.dv_private = &sc;
	struct usb_interface_attach_args uiaa;
	memset(&uiaa, 0, sizeof(uiaa));
	uiaa.device = &dev;
	uiaa.interface = &ifc;
	uiaa.vendor = 0x1415;
	uiaa.product = 0x2000;
	uiaa.class_ = 0xff;
	KT_EXPECT_EQ(pseye_ca.ca_match(nullptr, nullptr, &uiaa), 13);
	pseye_ca.ca_attach(nullptr, &self, &uiaa);
	return usbenv_console();
}

void
detach()
{
	pseye_ca.ca_childdetached(&self, sc.videodev);
	KT_EXPECT_EQ(pseye_ca.ca_detach(&self, 0), 0);
}

void
settle(int ms)
{
	int chan;
	(void)tsleep(&chan, 22, "pseyewt", ms * hz / 1000 + 1);
}

// A packet at p: the header with the flags and time stamp, then data.
void
packet(uint8_t *p, uint8_t flags, uint32_t ts, uint32_t len)
{
	memset(p, 0x5a, len);
	p[0] = 12;
	p[1] = flags;
	p[2] = (uint8_t)ts;
	p[3] = (uint8_t)(ts >> 8);
	p[4] = (uint8_t)(ts >> 16);
	p[5] = (uint8_t)(ts >> 24);
}

} // namespace

KTEST(pseye, attach_programs_the_bridge_and_the_sensor)
{
	const char *out = attach();
	KT_EXPECT(strstr(out, "couldn't") == nullptr);
	KT_EXPECT(sc.videodev == &videodev);
	KT_EXPECT_EQ(sc.bulkin, 0x81);
	KT_EXPECT_EQ(sc.bulkin_bufferlen, 618496u);
	// Both sensor sequences through the SCCB master, in order.
	KT_EXPECT_EQ(hw_test_hook("pseyedev.sccb", -1), 71 + 12);
	KT_EXPECT_EQ(hw_test_hook("pseyedev.sccb", 0), 0x1280);
	KT_EXPECT_EQ(hw_test_hook("pseyedev.sccb", 70), 0x0c90);
	KT_EXPECT_EQ(hw_test_hook("pseyedev.sccb", 82), 0x0cd0);
	// The bridge's last values; the camera stopped and its LED off.
	KT_EXPECT_EQ(hw_test_hook("pseyedev.reg", 0xe5), 0x04);
	KT_EXPECT_EQ(hw_test_hook("pseyedev.reg", 0xc1), 0x3c);
	KT_EXPECT_EQ(hw_test_hook("pseyedev.reg", 0x97), 0x0b);
	KT_EXPECT_EQ(hw_test_hook("pseyedev.reg", 0xe0), 0x09);
	KT_EXPECT_EQ(hw_test_hook("pseyedev.reg", 0x21) & 0x80, 0x80);
	KT_EXPECT_EQ(hw_test_hook("pseyedev.reg", 0x23) & 0x80, 0);
	KT_EXPECT_STREQ(pseye_hw_if.get_devname(&sc), "PlayStation Eye");
	KT_EXPECT_STREQ(pseye_hw_if.get_businfo(&sc), "usb:00000042");
	struct video_format f;
	memset(&f, 0, sizeof(f));
	f.width = 320;
	f.height = 240;
	KT_EXPECT_EQ(pseye_hw_if.set_format(&sc, &f), 0);
	KT_EXPECT_EQ(f.pixel_format, (uint32_t)VIDEO_FORMAT_YUY2);
	KT_EXPECT_EQ(f.width, 640u);
	KT_EXPECT_EQ(f.height, 480u);
	KT_EXPECT_EQ(f.sample_size, 614400u);
	KT_EXPECT_EQ(f.stride, 1280u);
	KT_EXPECT_EQ(pseye_hw_if.enum_format(&sc, 0, &f), 0);
	KT_EXPECT_EQ(pseye_hw_if.enum_format(&sc, 1, &f), EINVAL);
	KT_EXPECT_EQ(pseye_modcmd(0, nullptr), 0);
	KT_EXPECT_EQ(pseye_modcmd(1, nullptr), 0);
	KT_EXPECT_EQ(pseye_modcmd(2, nullptr), ENOTTY);
	// Its record among the built-in modules.
	int records = 0;
	const modinfo_t *const *mi;
	__link_set_foreach(mi, modules) {
		if (*mi == nullptr || (*mi)->mi_name == nullptr || strcmp((*mi)->mi_name, "pseye") != 0)
			continue;
		records++;
		KT_EXPECT_EQ((*mi)->mi_version, 601000500);
		KT_EXPECT_EQ((*mi)->mi_class, MODULE_CLASS_DRIVER);
		KT_EXPECT((*mi)->mi_modcmd == pseye_modcmd);
		KT_EXPECT((*mi)->mi_required == nullptr);
	}
	KT_EXPECT_EQ(records, 1);
	detach();
}

KTEST(pseye, headed_packets_become_payloads_until_an_error)
{
	(void)attach();
	uint8_t *b = sc.bulkin_buffer;
	payloads = 0;
	packet(b, 0x04, 7, 2048);
	packet(b + 2048, 0x04, 7, 2048);
	pseye_submit_payload(&sc, 4096);
	KT_EXPECT_EQ(payloads, 2);
	KT_EXPECT_EQ(sizes[0], 2036u);
	KT_EXPECT_EQ(sizes[1], 2036u);
	// 301 packets leave 1564 bytes of the frame, then an error: the walk
	// stops. The next transfer starts with a whole frame to go.
	payloads = 0;
	for (int i = 0; i < 301; i++)
		packet(b + i * 2048, 0x04, 1, 2048);
	packet(b + 301 * 2048, 0x44, 1, 2048);
	packet(b + 302 * 2048 - 2048, 0x44, 1, 2048);
	pseye_submit_payload(&sc, 302 * 2048);
	KT_EXPECT_EQ(payloads, 301);
	payloads = 0;
	packet(b, 0x04, 2, 2048);
	packet(b + 2048, 0x04, 2, 2048);
	pseye_submit_payload(&sc, 4096);
	KT_EXPECT_EQ(payloads, 2);
	KT_EXPECT_EQ(sizes[1], 2036u);
	// A short packet ends the walk with its message; a header alone without
	// the end bit is passed over.
	payloads = 0;
	packet(b, 0x04, 3, 12);
	packet(b + 12, 0x04, 3, 11);
	(void)usbenv_console();
	pseye_submit_payload(&sc, 12);
	KT_EXPECT_EQ(payloads, 0);
	memmove(b, b + 12, 11);
	pseye_submit_payload(&sc, 11);
	KT_EXPECT(usbenv_has_line(usbenv_console(), "pseye_submit_payload: len=11"));
	// The header's four-byte time stamp is the frame number, the data
	// starts after the 12 bytes, the end bit ends the frame; a header
	// alone with the end bit is an empty end. A header of another length
	// or without the time stamp bit is no payload.
	struct C {
		uint8_t hlen, flags;
		uint32_t ts, len;
		int payloads, size;
		bool eof;
	};
	static const C cases[] = {
		{12, 0x06, 0x89abcdef, 100, 1, 88, true},
		{12, 0x04, 0x01020304, 13, 1, 1, false},
		{12, 0x06, 0x7f000001, 12, 1, 0, true},
		{12, 0x04, 5, 12, 0, 0, false},
		{11, 0x06, 5, 100, 0, 0, false},
		{13, 0x06, 5, 100, 0, 0, false},
		{12, 0x02, 5, 100, 0, 0, false},
	};
	for (const C &c : cases) {
		payloads = 0;
		last_frameno = -1;
		last_first = -2;
		packet(b, c.flags, c.ts, c.len);
		b[0] = c.hlen;
		if (c.len > 12)
			b[12] = 0x11;
		pseye_submit_payload(&sc, c.len);
		KT_EXPECT_EQ(payloads, c.payloads);
		if (c.payloads == 0)
			continue;
		KT_EXPECT_EQ(sizes[0], (uint32_t)c.size);
		KT_EXPECT_EQ(last_frameno, (int)c.ts);
		KT_EXPECT_EQ(last_eof, c.eof);
		KT_EXPECT_EQ(last_first, c.size > 0 ? 0x11 : -1);
	}
	frame_bytes = 0;
	detach();
}

KTEST(pseye, the_receive_thread_delivers_whole_frames)
{
	(void)attach();
	KT_ASSERT_EQ(pseye_hw_if.open(&sc, 0), 0);
	KT_EXPECT_EQ(hw_test_hook("pseyedev.reg", 0xe0), 0x00);
	KT_EXPECT_EQ(hw_test_hook("pseyedev.reg", 0x23) & 0x80, 0x80);
	payloads = frames_done = 0;
	frame_bytes = 0;
	frame_fnv = 2166136261u;
	KT_ASSERT_EQ(pseye_hw_if.start_transfer(&sc), 0);
	// The receive thread, named after the device, at the capture
	// threads' priority.
	int threads = 0;
	struct lwp *l;
	LIST_FOREACH(l, &alllwp, l_list)
		if (l->l_name != nullptr && strcmp(l->l_name, "pseye0") == 0) {
			threads++;
			KT_EXPECT_EQ(l->l_priority, 123);
		}
	KT_EXPECT_EQ(threads, 1);
	(void)usbenv_console();
	KT_EXPECT_EQ(pseye_hw_if.start_transfer(&sc), 0);
	KT_EXPECT(usbenv_has_line(usbenv_console(), "pseye0: transfer already in progress"));
	settle(3000);
	KT_EXPECT_EQ(pseye_hw_if.stop_transfer(&sc), 0);
	KT_EXPECT(!sc.running);
	pseye_hw_if.close(&sc);
	KT_EXPECT_EQ(hw_test_hook("pseyedev.reg", 0xe0), 0x09);
	KT_ASSERT(frames_done >= 2);
	for (int i = 0; i < frames_done; i++) {
		KT_EXPECT_EQ((int64_t)fnvs[i], hw_test_hook("pseyedev.frame_fnv", framenos[i]));
		KT_EXPECT_EQ(framenos[i], i);
	}
	detach();
}

KTEST(pseye, a_dying_camera_ends_its_thread_and_detaches)
{
	(void)attach();
	KT_ASSERT_EQ(pseye_hw_if.open(&sc, 0), 0);
	KT_ASSERT_EQ(pseye_hw_if.start_transfer(&sc), 0);
	settle(100);
	KT_EXPECT_EQ(pseye_ca.ca_activate(&self, (devact_t)1), EOPNOTSUPP);
	KT_EXPECT(!sc.dying);
	KT_EXPECT_EQ(pseye_ca.ca_activate(&self, DVACT_DEACTIVATE), 0);
	KT_EXPECT(sc.dying);
	KT_EXPECT_EQ(pseye_hw_if.open(&sc, 0), EIO);
	detach();
	KT_EXPECT(!sc.running);
}

// A bounded fuzz of received transfers: random packet headers, flags and
// lengths through the walk; payloads stay within the frame and the buffer.
KTEST(pseye, random_transfers_stay_within_the_frame)
{
	(void)attach();
	uint32_t seed = 0x5eed5;
	auto rnd = [&]() {
		seed = seed * 1103515245u + 12345u;
		return seed >> 8;
	};
	for (int round = 0; round < 200; round++) {
		const uint32_t len = rnd() % (sc.bulkin_bufferlen + 1);
		for (uint32_t at = 0; at < len; at += 2048) {
			uint8_t *p = sc.bulkin_buffer + at;
			const uint32_t n = len - at < 2048 ? len - at : 2048;
			for (uint32_t i = 0; i < n && i < 16; i++)
				p[i] = (uint8_t)rnd();
			if (n > 1 && rnd() % 4 != 0)
				p[0] = 12;
		}
		payloads = 0;
		frame_bytes = 0;
		pseye_submit_payload(&sc, len);
		uint32_t sum = 0;
		for (int i = 0; i < payloads && i < 400; i++) {
			KT_ASSERT(sizes[i] <= 2036u);
			sum += sizes[i];
		}
		KT_ASSERT(sum <= 614400u);
		(void)usbenv_console();
	}
	detach();
}
