// The USB audio driver against the audio model of sim/dev/usb/uac_dev.*
// on the controller model: the mixer built from the control graph, the
// formats from the streaming alternates, and playback and recording
// through uaudio_hw_if as the audio class would drive them, with the
// isochronous transfers running in virtual time. Crafted configurations
// (the model's own bytes, changed) show what the attachment refuses.

#include "sys/types.h"
#include "sys/hw.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/intr.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/fcntl.h"
#include "sys/proc.h"
#include "sys/timevar.h"
#include "lib/libkern/libkern.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usbdi_util.h"
#include "dev/usb/ehcivar.h"
#include "dev/usb/uaudiovar.h"
#include "tests/dev/usb/usb_test_env.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_allocfail.h"
#include "dev/usb/usb_event.h"
#include "machine/intr.h"

// The audio class is not part of this test: the attachment's hand-over
// is counted instead.
int audio_attach_calls;
device_t
audio_attach_mi(const struct audio_hw_if *hw, void *hdl, device_t)
{
	if (hw == &uaudio_hw_if && hdl != nullptr)
		audio_attach_calls++;
	return nullptr;
}

namespace {

constexpr int ADDR = 5;

struct usb_device dev;
uint8_t cdesc[1024];
struct usb_interface ifcs[4];
struct usb_interface *ifaceptrs[4];
struct device self;
struct uaudio_state sc;

// The model on port 1, reset and at ADDR, with a device record a hub
// would have made; its configuration descriptor read into cdesc.
// Interrupts and the soft interrupt run the transfers.
void
plug(uint16_t vendor, uint16_t product)
{
	KT_ASSERT(usbenv_take_model(&dev, "uacdev.plug", (int64_t)vendor << 16 | product,
	    "uacdev.addr", ADDR, cdesc, sizeof(cdesc), ifcs, 0));
	dev.cookie = 0x1234;
	(void)usbenv_console();
}

// The device configured with cd (the model's bytes or changed ones):
// one interface record a number, as enumeration makes them.
void
configure(uint8_t *cd)
{
	dev.config_desc = (struct usb_config_descriptor *)cd;
	dev.interfaces = ifcs;
	memset(ifcs, 0, sizeof(ifcs));
	for (int i = 0; i < 4; i++) {
		ifaceptrs[i] = nullptr;
		if (usbd_fill_iface_data(&dev, i, 0) == NORMAL_COMPLETION)
			ifaceptrs[i] = &ifcs[i];
	}
}

// Attaches the driver to interface 0 of configuration cd, failnth the
// no-wait allocation of the attach to fail (0: none); the console's text
// since plugging.
struct ktest_mem_out at_attach;

const char *
attach(uint8_t *cd, u_int failnth = 0)
{
	configure(cd);
	memset(&self, 0, sizeof(self));
	memset(&sc, 0, sizeof(sc));
	strlcpy(self.dv_xname, "uaudio0", sizeof(self.dv_xname));
	self.dv_flags = DVF_ACTIVE;
	self.dv_private = &sc;
	struct usb_interface_attach_args uiaa;
	memset(&uiaa, 0, sizeof(uiaa));
	uiaa.port = 1;
	uiaa.configno = 1;
	uiaa.device = &dev;
	uiaa.interface = &ifcs[0];
	uiaa.vendor = UGETW(dev.device_desc.idVendor);
	uiaa.product = UGETW(dev.device_desc.idProduct);
	uiaa.class_ = 1;
	uiaa.subclass = 1;
	uiaa.ifaces = ifaceptrs;
	uiaa.nifaces = 3;
	KT_EXPECT_EQ(uaudio_ca.ca_match(nullptr, nullptr, &uiaa), 4);
	while (usb_get_next_event(nullptr))
		;
	at_attach = ktest_mem_out();
	if (failnth != 0)
		ktest_allocfail_nth(failnth);
	uaudio_ca.ca_attach(nullptr, &self, &uiaa);
	return usbenv_console();
}

void
detach()
{
	KT_EXPECT_EQ(uaudio_ca.ca_detach(&self, 0), 0);
}

const struct uaudio_mixer_control *
control(const char *name)
{
	for (int i = 0; i < sc.nctls; i++)
		if (strcmp(sc.ctls[i].name, name) == 0)
			return &sc.ctls[i];
	return nullptr;
}

int
control_index(const char *name)
{
	const struct uaudio_mixer_control *mc = control(name);
	return mc == nullptr ? -1 : (int)(mc - sc.ctls) + UAUDIO_NCLASSES;
}

// What the audio class hands set_params: 16-bit little-endian stereo.
struct audio_params
pcm(u_int rate)
{
	return {rate, AUDIO_ENCODING_SLINEAR_LE, 16, 16, 2};
}

int
set_params(int mode, u_int rate)
{
	struct audio_params p = pcm(rate), r = pcm(rate);
	struct stream_filter_list pf, rf;
	stream_filter_list_init(&pf);
	stream_filter_list_init(&rf);
	return uaudio_hw_if.set_params(&sc, mode, mode, &p, &r, &pf, &rf);
}

int blocks;
void
count_block(void *)
{
	blocks++;
}

// Sleeps ms of virtual time: the transfers run meanwhile.
void
settle(int ms)
{
	int chan;
	(void)tsleep(&chan, 22, "uacwait", ms * hz / 1000 + 1);
}

uint8_t ring[4 * 11520];

uint8_t
ring_byte(uint32_t j)
{
	return (uint8_t)(j * 7 + j / 251);
}

int
trigger(bool play, int ringlen, int blksize)
{
	mutex_enter(&sc.intr_lock);
	const int r = play ?
	    uaudio_hw_if.trigger_output(&sc, ring, ring + ringlen, blksize, count_block, nullptr,
		nullptr) :
	    uaudio_hw_if.trigger_input(&sc, ring, ring + ringlen, blksize, count_block, nullptr,
		nullptr);
	mutex_exit(&sc.intr_lock);
	return r;
}

void
halt(bool play)
{
	mutex_enter(&sc.intr_lock);
	KT_EXPECT_EQ(play ? uaudio_hw_if.halt_output(&sc) : uaudio_hw_if.halt_input(&sc), 0);
	mutex_exit(&sc.intr_lock);
}

uint32_t
in_flight(struct usb_pipe *p)
{
	return ((struct ehci_pipe_rec *)p)->xfers_in_flight;
}

// Offsets of descriptors in the model's configuration.
int
find(const uint8_t *cd, uint8_t type, int subtype, int nth = 0)
{
	const int total = UGETW(cd + 2);
	for (int off = 0; off < total && cd[off] != 0; off += cd[off])
		if (cd[off + 1] == type && (subtype < 0 || cd[off + 2] == subtype) && nth-- == 0)
			return off;
	return -1;
}

uint8_t crafted[1024];

// The model's configuration with n bytes at off replaced by with[0..n)
// and the rest moved by the difference; the total length follows.
uint8_t *
splice(int off, int n, const uint8_t *with, int wn)
{
	const int total = UGETW(cdesc + 2);
	memcpy(crafted, cdesc, (size_t)off);
	memcpy(crafted + off, with, (size_t)wn);
	memcpy(crafted + off + wn, cdesc + off + n, (size_t)(total - off - n));
	USETW(crafted + 2, (uint16_t)(total - n + wn));
	return crafted;
}

} // namespace

KTEST(uaudio, attach_builds_controls_and_formats_from_the_model)
{
	plug(0x5a5a, 0x0003);
	audio_attach_calls = 0;
	const char *out = attach(cdesc);
	KT_EXPECT(usbenv_has_line(out, "uaudio0: audio rev 1.00"));
	KT_EXPECT_EQ(audio_attach_calls, 1);
	KT_EXPECT_EQ(sc.ac_iface, 0);
	KT_EXPECT_EQ(sc.revision, 0x0100);
	KT_EXPECT_EQ(sc.zero_bw_alt, 0);
	KT_EXPECT_EQ(sc.modes, AUMODE_PLAY | AUMODE_RECORD);
	KT_EXPECT_EQ(sc.format_flags, UAUDIO_HAS_16);
	KT_EXPECT_EQ(sc.channel_config, 3u);
	// Created in unit order: the feature unit, the selector, the mixer.
	static const struct {
		const char *name;
		uint8_t kind, nchan, mclass;
		uint16_t slots[2];
		const char *unit;
	} want[] = {
		{"speaker.mute", UAUDIO_CTL_ONOFF, 1, UAUDIO_CLASS_OUTPUTS, {0x0100, 0}, ""},
		{"speaker", UAUDIO_CTL_S16, 2, UAUDIO_CLASS_OUTPUTS, {0x0201, 0x0202}, "volume"},
		{"sel6-i8i5", UAUDIO_CTL_SELECTOR, 1, UAUDIO_CLASS_RECORD, {0, 0}, ""},
		{"mix8-i4", UAUDIO_CTL_S16, 2, UAUDIO_CLASS_RECORD, {0x0101, 0x0202}, "volume"},
		{"mix8-i5", UAUDIO_CTL_S16, 2, UAUDIO_CLASS_RECORD, {0x0301, 0x0402}, "volume"},
	};
	KT_ASSERT_EQ(sc.nctls, 5);
	for (int i = 0; i < 5; i++) {
		const struct uaudio_mixer_control &mc = sc.ctls[i];
		KT_EXPECT_STREQ(mc.name, want[i].name);
		KT_EXPECT_EQ(mc.kind, want[i].kind);
		KT_EXPECT_EQ(mc.nchan, want[i].nchan);
		KT_EXPECT_EQ(mc.mclass, want[i].mclass);
		for (int c = 0; c < mc.nchan; c++)
			KT_EXPECT_EQ(mc.slots[c], want[i].slots[c]);
		KT_EXPECT_STREQ(mc.unit, want[i].unit);
	}
	// The volume's limits from the device: -64 dB to 0, steps of 1 dB.
	const struct uaudio_mixer_control *vol = control("speaker");
	KT_EXPECT_EQ(vol->index, 0x0200);
	KT_EXPECT_EQ(vol->minval, -16384);
	KT_EXPECT_EQ(vol->maxval, 1);
	KT_EXPECT_EQ(vol->range, 16385);
	KT_EXPECT_EQ(vol->delta, 4);
	const struct uaudio_mixer_control *sel = control("sel6-i8i5");
	KT_EXPECT_EQ(sel->minval, 1);
	KT_EXPECT_EQ(sel->maxval, 2);

	KT_ASSERT_EQ(sc.nformats, 2);
	for (int i = 0; i < 2; i++) {
		const struct audio_format &f = sc.formats[i];
		KT_EXPECT_EQ(f.mode, i == 0 ? AUMODE_PLAY : AUMODE_RECORD);
		KT_EXPECT_EQ(f.encoding, (u_int)AUDIO_ENCODING_SLINEAR_LE);
		KT_EXPECT_EQ(f.precision, 16u);
		KT_EXPECT_EQ(f.validbits, 16u);
		KT_EXPECT_EQ(f.channels, 2u);
		KT_EXPECT_EQ(f.channel_mask, 3u);
		KT_EXPECT_EQ(f.frequency_type, 2u);
		KT_EXPECT_EQ(f.frequency[0], 44100u);
		KT_EXPECT_EQ(f.frequency[1], 48000u);
		KT_EXPECT(sc.alts[i].ifaceh == &ifcs[i + 1]);
	}
	// The streaming interfaces are the driver's now.
	KT_EXPECT(ifaceptrs[0] == &ifcs[0]);
	KT_EXPECT(ifaceptrs[1] == nullptr && ifaceptrs[2] == nullptr);

	struct audio_device ad;
	KT_EXPECT_EQ(uaudio_hw_if.getdev(&sc, &ad), 0);
	KT_EXPECT_STREQ(ad.name, "USB audio");
	KT_EXPECT_STREQ(ad.version, "");
	KT_EXPECT_STREQ(ad.config, "usb:00001234");
	KT_EXPECT_EQ(uaudio_hw_if.get_props(&sc), 5);
	struct kmutex *il = nullptr, *tl = nullptr;
	uaudio_hw_if.get_locks(&sc, &il, &tl);
	KT_EXPECT(il == &sc.intr_lock && tl == &sc.lock);
	KT_EXPECT_EQ(uaudio_hw_if.open(&sc, FREAD | FWRITE), 0);
	detach();
}

KTEST(uaudio, mixer_descriptions_levels_and_errors)
{
	plug(0x5a5a, 0x0003);
	(void)attach(cdesc);
	struct mixer_devinfo mi;
	static const char *const classes[4] = {"outputs", "inputs", "equalization", "record"};
	for (int i = 0; i < 4; i++) {
		memset(&mi, 0, sizeof(mi));
		mi.index = i;
		KT_EXPECT_EQ(uaudio_hw_if.query_devinfo(&sc, &mi), 0);
		KT_EXPECT_EQ(mi.type, AUDIO_MIXER_CLASS);
		KT_EXPECT_EQ(mi.mixer_class, i);
		KT_EXPECT_STREQ(mi.label.name, classes[i]);
		KT_EXPECT_EQ(mi.next, AUDIO_MIXER_LAST);
	}
	const int mute = control_index("speaker.mute"), vol = control_index("speaker");
	const int sel = control_index("sel6-i8i5");
	mi.index = mute;
	KT_EXPECT_EQ(uaudio_hw_if.query_devinfo(&sc, &mi), 0);
	KT_EXPECT_EQ(mi.type, AUDIO_MIXER_ENUM);
	KT_EXPECT_EQ(mi.un.e.num_mem, 2);
	KT_EXPECT_STREQ(mi.un.e.member[1].label.name, "on");
	mi.index = sel;
	KT_EXPECT_EQ(uaudio_hw_if.query_devinfo(&sc, &mi), 0);
	KT_EXPECT_EQ(mi.un.e.num_mem, 2);
	KT_EXPECT_STREQ(mi.un.e.member[0].label.name, "1");
	KT_EXPECT_EQ(mi.un.e.member[1].ord, 2);
	mi.index = vol;
	KT_EXPECT_EQ(uaudio_hw_if.query_devinfo(&sc, &mi), 0);
	KT_EXPECT_EQ(mi.type, AUDIO_MIXER_VALUE);
	KT_EXPECT_STREQ(mi.label.name, "speaker");
	KT_EXPECT_STREQ(mi.un.v.units.name, "volume");
	KT_EXPECT_EQ(mi.un.v.num_channels, 2);
	KT_EXPECT_EQ(mi.un.v.delta, 4);
	mi.index = 4 + sc.nctls;
	KT_EXPECT_EQ(uaudio_hw_if.query_devinfo(&sc, &mi), ENXIO);

	// Levels 200 and 100 become -16384 + 16385 * (level + 2) / 255 on
	// the wire, and come back as ((value + 16384) * 255 + 8192) / 16385.
	struct mixer_ctrl mc;
	memset(&mc, 0, sizeof(mc));
	mc.dev = vol;
	mc.type = AUDIO_MIXER_VALUE;
	mc.un.value.num_channels = 2;
	mc.un.value.level[0] = 200;
	mc.un.value.level[1] = 100;
	KT_EXPECT_EQ(uaudio_hw_if.set_port(&sc, &mc), 0);
	KT_EXPECT_EQ(hw_test_hook("uacdev.cur", 2 << 16 | 0x0201), -3405);
	KT_EXPECT_EQ(hw_test_hook("uacdev.cur", 2 << 16 | 0x0202), -9830);
	memset(&mc.un, 0, sizeof(mc.un));
	mc.un.value.num_channels = 2;
	KT_EXPECT_EQ(uaudio_hw_if.get_port(&sc, &mc), 0);
	KT_EXPECT_EQ(mc.un.value.level[0], 202);
	KT_EXPECT_EQ(mc.un.value.level[1], 102);
	mc.un.value.num_channels = 1;
	KT_EXPECT_EQ(uaudio_hw_if.get_port(&sc, &mc), 0);
	KT_EXPECT_EQ(mc.un.value.level[0], 152);	// the average
	// One level sets both channels.
	mc.un.value.level[0] = 100;
	KT_EXPECT_EQ(uaudio_hw_if.set_port(&sc, &mc), 0);
	KT_EXPECT_EQ(hw_test_hook("uacdev.cur", 2 << 16 | 0x0201), -9830);
	mc.un.value.num_channels = 3;
	KT_EXPECT_EQ(uaudio_hw_if.set_port(&sc, &mc), EINVAL);
	KT_EXPECT_EQ(uaudio_hw_if.get_port(&sc, &mc), EINVAL);
	mc.type = AUDIO_MIXER_ENUM;
	KT_EXPECT_EQ(uaudio_hw_if.set_port(&sc, &mc), EINVAL);

	mc.dev = mute;
	mc.un.ord = 1;
	KT_EXPECT_EQ(uaudio_hw_if.set_port(&sc, &mc), 0);
	KT_EXPECT_EQ(hw_test_hook("uacdev.cur", 2 << 16 | 0x0100), 1);
	mc.un.ord = 7;
	KT_EXPECT_EQ(uaudio_hw_if.get_port(&sc, &mc), 0);
	KT_EXPECT_EQ(mc.un.ord, 1);
	mc.type = AUDIO_MIXER_VALUE;
	KT_EXPECT_EQ(uaudio_hw_if.set_port(&sc, &mc), EINVAL);
	// A selector value outside its inputs goes out as the first.
	mc.dev = sel;
	mc.type = AUDIO_MIXER_ENUM;
	mc.un.ord = 9;
	KT_EXPECT_EQ(uaudio_hw_if.set_port(&sc, &mc), 0);
	KT_EXPECT_EQ(hw_test_hook("uacdev.cur", 6 << 16 | 0), 1);
	mc.un.ord = 2;
	KT_EXPECT_EQ(uaudio_hw_if.set_port(&sc, &mc), 0);
	KT_EXPECT_EQ(hw_test_hook("uacdev.cur", 6 << 16 | 0), 2);
	KT_EXPECT_EQ(uaudio_hw_if.get_port(&sc, &mc), 0);
	KT_EXPECT_EQ(mc.un.ord, 2);
	const int bad_devs[3] = {0, 3, 4 + sc.nctls};
	for (int d : bad_devs) {
		mc.dev = d;
		KT_EXPECT_EQ(uaudio_hw_if.set_port(&sc, &mc), ENXIO);
		KT_EXPECT_EQ(uaudio_hw_if.get_port(&sc, &mc), ENXIO);
	}
	// Deactivated, every method answers EIO.
	KT_EXPECT_EQ(uaudio_ca.ca_activate(&self, DVACT_DEACTIVATE), 0);
	mc.dev = vol;
	KT_EXPECT_EQ(uaudio_hw_if.set_port(&sc, &mc), EIO);
	KT_EXPECT_EQ(uaudio_hw_if.query_devinfo(&sc, &mi), EIO);
	KT_EXPECT_EQ(uaudio_hw_if.open(&sc, FWRITE), EIO);
	KT_EXPECT_EQ(set_params(AUMODE_PLAY, 48000), EIO);
	KT_EXPECT_EQ(uaudio_ca.ca_activate(&self, (devact_t)1), EOPNOTSUPP);
	detach();
}

KTEST(uaudio, channel_sizes_by_rate_and_block_rounding)
{
	plug(0x5a5a, 0x0003);
	(void)attach(cdesc);
	static const struct {
		u_int rate;
		int bpf, fraction;
	} cases[] = {{44100, 176, 100}, {48000, 192, 0}};
	for (const auto &c : cases) {
		KT_EXPECT_EQ(set_params(AUMODE_PLAY | AUMODE_RECORD, c.rate), 0);
		KT_EXPECT_EQ(sc.playchan.sample_size, 4);
		KT_EXPECT_EQ(sc.playchan.bytes_per_frame, c.bpf);
		KT_EXPECT_EQ(sc.playchan.fraction, c.fraction);
		KT_EXPECT_EQ(sc.playchan.altidx, 0);
		// The record endpoint's packet size decides its frames.
		KT_EXPECT_EQ(sc.recchan.bytes_per_frame, 200);
		KT_EXPECT_EQ(sc.recchan.fraction, 0);
		KT_EXPECT_EQ(sc.recchan.altidx, 1);
		KT_EXPECT(sc.alts[0].busy && sc.alts[1].busy);
		KT_EXPECT(sc.formats[0].mode < 0);
	}
	struct audio_params p = pcm(48000);
	KT_EXPECT_EQ(uaudio_hw_if.round_blocksize(&sc, 10000, AUMODE_PLAY, &p), 11520);
	KT_EXPECT_EQ(uaudio_hw_if.round_blocksize(&sc, 30000, AUMODE_PLAY, &p), 23040);
	KT_EXPECT_EQ(uaudio_hw_if.round_blocksize(&sc, 10000, AUMODE_RECORD, &p), 12000);
	KT_EXPECT_EQ(uaudio_hw_if.round_blocksize(&sc, 30000, AUMODE_RECORD, &p), 24000);
	detach();
}

// Each transfer's ten frame lengths: 44.1 kHz carries one more sample
// every tenth frame unless the device wants whole frames.
KTEST(uaudio, playback_transfers_carry_the_rate_in_whole_and_fractional_frames)
{
	static const struct {
		u_int rate;
		bool whole;
		uint16_t last;
		int total;
	} cases[] = {
		{44100, false, 180, 1764},
		{44100, true, 176, 1760},
		{48000, false, 192, 1920},
	};
	for (const auto &c : cases) {
		plug(0x5a5a, 0x0003);
		(void)attach(cdesc);
		if (c.whole)
			sc.format_flags |= UAUDIO_NO_FRAC;
		KT_ASSERT_EQ(set_params(AUMODE_PLAY, c.rate), 0);
		for (uint32_t j = 0; j < sizeof(ring); j++)
			ring[j] = ring_byte(j);
		blocks = 0;
		KT_ASSERT_EQ(trigger(true, 4 * 11520, 11520), 0);
		struct usb_pipe *pipe = sc.playchan.pipe;
		KT_ASSERT(pipe != nullptr);
		// Five of the six slots in flight.
		KT_EXPECT_EQ(in_flight(pipe), (uint32_t)UAUDIO_NQUEUED);
		KT_EXPECT_EQ(sc.playchan.next_slot, UAUDIO_NQUEUED);
		const struct uaudio_xfer_slot &s = sc.playchan.slots[0];
		for (int f = 0; f < 9; f++)
			KT_EXPECT_EQ(s.sizes[f], sc.playchan.bytes_per_frame);
		KT_EXPECT_EQ(s.sizes[9], c.last);
		KT_EXPECT_EQ(s.size, c.total);
		// The rate went to the endpoint, the playing setting to the interface.
		KT_EXPECT_EQ(hw_test_hook("uacdev.rate", 0x01), (int64_t)c.rate);
		KT_EXPECT_EQ(hw_test_hook("uacdev.alt", 1), 1);
		KT_EXPECT_EQ(set_params(AUMODE_PLAY, c.rate), EBUSY);
		settle(200);
		KT_EXPECT_EQ(in_flight(pipe), (uint32_t)UAUDIO_NQUEUED);
		halt(true);
		KT_EXPECT(sc.playchan.pipe == nullptr);
		KT_EXPECT_EQ(hw_test_hook("uacdev.alt", 1), 0);
		const int64_t played = hw_test_hook("uacdev.played", -1);
		// About 200 ms went out, block callbacks for each whole block.
		KT_EXPECT(played >= (int64_t)c.rate * 4 / 5 && played <= (int64_t)c.rate * 4 * 3 / 10);
		KT_EXPECT_EQ(hw_test_hook("uacdev.played_mismatches", 4 * 11520), 0);
		KT_EXPECT(blocks >= (int)(played / 11520) - 1 && blocks <= (int)(played / 11520) + 5);
		KT_EXPECT_EQ(set_params(AUMODE_PLAY, c.rate), 0);
		detach();
	}
}

KTEST(uaudio, ten_minutes_of_playback_leave_no_gap)
{
	plug(0x5a5a, 0x0003);
	(void)attach(cdesc);
	KT_ASSERT_EQ(set_params(AUMODE_PLAY, 48000), 0);
	for (uint32_t j = 0; j < sizeof(ring); j++)
		ring[j] = ring_byte(j);
	blocks = 0;
	KT_ASSERT_EQ(trigger(true, 4 * 11520, 11520), 0);
	struct usb_pipe *pipe = sc.playchan.pipe;
	const int t0 = hardclock_ticks;
	int64_t total = 0;
	for (int second = 0; second < 600; second++) {
		settle(1000);
		// About 50 ms queued at every look.
		KT_ASSERT_EQ(in_flight(pipe), (uint32_t)UAUDIO_NQUEUED);
		KT_ASSERT_EQ(hw_test_hook("uacdev.played_mismatches", 4 * 11520), 0);
		total += hw_test_hook("uacdev.played", -1);
		(void)hw_test_hook("uacdev.clear", 0);
	}
	const int t1 = hardclock_ticks;
	halt(true);
	total += hw_test_hook("uacdev.played", -1);
	KT_EXPECT_EQ(hw_test_hook("uacdev.played_mismatches", 4 * 11520), 0);
	// Every 1 ms frame of the run carried its 192 bytes, give or take the
	// clock's 10 ms ticks and the two frames before the first.
	const int64_t ms = (int64_t)(t1 - t0) * 1000 / hz;
	KT_EXPECT(ms >= 600000);
	KT_EXPECT(total >= (ms - 20) * 192 && total <= (ms + 20) * 192);
	KT_EXPECT_EQ(total % 192, 0);
	KT_EXPECT_EQ(hw_test_hook("uacdev.empty_out", 0), 0);
	KT_EXPECT(blocks >= (int)(total / 11520) - 1 && blocks <= (int)(total / 11520));
	detach();
}

KTEST(uaudio, recording_fills_the_ring_from_the_device)
{
	plug(0x5a5a, 0x0003);
	(void)attach(cdesc);
	KT_ASSERT_EQ(set_params(AUMODE_RECORD, 48000), 0);
	memset(ring, 0xee, sizeof(ring));
	blocks = 0;
	KT_ASSERT_EQ(trigger(false, 2 * 12000, 12000), 0);
	struct usb_pipe *pipe = sc.recchan.pipe;
	KT_EXPECT_EQ(in_flight(pipe), (uint32_t)UAUDIO_NQUEUED);
	KT_EXPECT_EQ(hw_test_hook("uacdev.rate", 0x82), 48000);
	KT_EXPECT_EQ(hw_test_hook("uacdev.alt", 2), 1);
	// 100 ms: about 19200 bytes arrive, a frame's 192 at a time, packed
	// into the ring's start (the device sends less than its 200).
	settle(100);
	halt(false);
	const uint8_t *r = ring;
	int n = 0;
	while (n < (int)sizeof(ring) && !(r[n] == 0xee && r[n + 1] == 0xee))
		n++;
	KT_EXPECT(n >= 15000 && n <= 2 * 12000);
	int bad = 0;
	for (int i = 0; i < n; i++)
		bad += r[i] != (uint8_t)hw_test_hook("uacdev.source", i);
	KT_EXPECT_EQ(bad, 0);
	KT_EXPECT_EQ(blocks, n / 12000);
	KT_EXPECT_EQ(hw_test_hook("uacdev.alt", 2), 0);
	detach();
}

KTEST(uaudio, no_rate_request_for_product_0x0016_or_vendor_0x0582)
{
	static const struct {
		uint16_t vendor, product;
		int requests;
	} cases[] = {{0x5a5a, 0x0003, 1}, {0x5a5a, 0x0016, 0}, {0x0582, 0x0003, 0},
	    {0x0582, 0x0016, 0}};
	for (const auto &c : cases) {
		plug(c.vendor, c.product);
		(void)attach(cdesc);
		KT_ASSERT_EQ(set_params(AUMODE_PLAY, 48000), 0);
		KT_ASSERT_EQ(trigger(true, 4 * 11520, 11520), 0);
		halt(true);
		KT_EXPECT_EQ(hw_test_hook("uacdev.count", 0x2201), c.requests);
		detach();
	}
}

KTEST(uaudio, open_refuses_a_direction_the_device_lacks)
{
	plug(0x5a5a, 0x0003);
	// The record alternate's endpoint made a second OUT: no record mode.
	memcpy(crafted, cdesc, sizeof(cdesc));
	const int ep = find(crafted, UDESC_ENDPOINT, -1, 1);
	KT_ASSERT(ep > 0);
	crafted[ep + 2] = 0x03;
	crafted[ep + 3] = 0x09;
	(void)attach(crafted);
	KT_EXPECT_EQ(sc.modes, AUMODE_PLAY);
	KT_EXPECT_EQ(uaudio_hw_if.open(&sc, FWRITE), 0);
	// A drain with nothing playing waits its 60 ms and answers 0.
	mutex_enter(&sc.intr_lock);
	KT_EXPECT_EQ(uaudio_hw_if.drain(&sc), 0);
	mutex_exit(&sc.intr_lock);
	KT_EXPECT_EQ(uaudio_hw_if.open(&sc, FREAD), EACCES);
	detach();
	// The play alternate's endpoint made an asynchronous IN: no play mode.
	memcpy(crafted, cdesc, sizeof(cdesc));
	const int pep = find(crafted, UDESC_ENDPOINT, -1, 0);
	crafted[pep + 2] = 0x84;
	crafted[pep + 3] = 0x05;
	(void)attach(crafted);
	KT_EXPECT_EQ(sc.modes, AUMODE_RECORD);
	KT_EXPECT_EQ(uaudio_hw_if.open(&sc, FREAD), 0);
	KT_EXPECT_EQ(uaudio_hw_if.open(&sc, FWRITE), EACCES);
	KT_EXPECT_EQ(uaudio_hw_if.open(&sc, FREAD | FWRITE), EACCES);
	detach();
	// A format one byte short of its one rate: that alternate is passed over.
	const int fmt = find(cdesc, 0x24, 2, 3);
	uint8_t f[10];
	memcpy(f, cdesc + fmt, sizeof(f));
	f[0] = sizeof(f);
	f[7] = 1;
	(void)attach(splice(fmt, cdesc[fmt], f, sizeof(f)));
	KT_EXPECT_EQ(sc.modes, AUMODE_RECORD);
	KT_EXPECT_EQ(sc.nformats, 1);
	detach();
}

// Streaming alternates the driver passes over, each with its message.
KTEST(uaudio, unusable_alternates_are_ignored_with_their_messages)
{
	plug(0x5a5a, 0x0003);
	const int rec = find(cdesc, UDESC_INTERFACE, -1, 4);	// interface 2, alternate 1
	// Its format: after the three input terminals and the play format.
	const int fmt = find(cdesc, 0x24, 2, 4);
	const int ep = find(cdesc, UDESC_ENDPOINT, -1, 1);
	KT_ASSERT(rec > 0 && fmt > rec && ep > fmt);
	struct C {
		const char *name;
		int at;
		uint8_t value;
		const char *line;	// null: skipped without a word
	};
	const C cases[] = {
		{"two endpoints", rec + 4, 2, "uaudio0: ignored audio interface with 2 endpoints"},
		{"type II format", fmt + 3, 2, "uaudio0: ignored setting with type 1 format"},
		{"adaptive input", ep + 3, 0x09, "uaudio0: ignored input endpoint of type adaptive"},
		{"12 bits", fmt + 6, 12, "uaudio0: ignored setting with precision 12"},
		{"bulk endpoint", ep + 3, 0x02, nullptr},
		{"format tag 3", fmt - 2, 3, "uaudio0: ignored setting with format 3"},
	};
	for (const C &c : cases) {
		memcpy(crafted, cdesc, sizeof(cdesc));
		crafted[c.at] = c.value;
		const char *out = attach(crafted);
		if (c.line != nullptr)
			KT_EXPECT(usbenv_has_line(out, c.line));
		KT_EXPECT(usbenv_has_line(out, "uaudio0: audio rev 1.00"));
		KT_EXPECT_EQ(sc.modes, AUMODE_PLAY);
		KT_EXPECT_EQ(sc.nalts, 1);
		if (sc.modes != AUMODE_PLAY)
			printf("case %s\n", c.name);
		detach();
	}
	// An asynchronous output endpoint too: nothing usable is left.
	memcpy(crafted, cdesc, sizeof(cdesc));
	crafted[find(crafted, UDESC_ENDPOINT, -1, 0) + 3] = 0x05;
	crafted[ep + 3] = 0x02;
	const char *out = attach(crafted);
	KT_EXPECT(usbenv_has_line(out, "uaudio0: ignored output endpoint of type async"));
	KT_EXPECT(usbenv_has_line(out, "uaudio0: no usable endpoint found"));
	KT_EXPECT(usbenv_has_line(out, "uaudio0: audio descriptors make no sense, error=4"));
}

KTEST(uaudio, more_than_16_rates_keep_16_and_say_16)
{
	plug(0x5a5a, 0x0003);
	const int fmt = find(cdesc, 0x24, 2, 3);	// the play format
	uint8_t f[8 + 3 * 18];
	memcpy(f, cdesc + fmt, 8);
	f[0] = sizeof(f);
	f[7] = 18;
	for (int i = 0; i < 18; i++) {
		const uint32_t r = 8000 + 1000 * (uint32_t)i;
		f[8 + 3 * i] = (uint8_t)r;
		f[9 + 3 * i] = (uint8_t)(r >> 8);
		f[10 + 3 * i] = (uint8_t)(r >> 16);
	}
	const char *out = attach(splice(fmt, cdesc[fmt], f, sizeof(f)));
	KT_EXPECT(usbenv_has_line(out, "uaudio_identify_as: please increase AUFMT_MAX_FREQUENCIES to 18"));
	KT_ASSERT_EQ(sc.nformats, 2);
	KT_EXPECT_EQ(sc.formats[0].frequency_type, 16u);
	KT_EXPECT_EQ(sc.formats[0].frequency[15], 23000u);
	detach();
}

// The play format as each type I layout gives it: a continuous range's
// two three-byte rates, above 65535 too; a discrete rate; the sample's
// size from its subframe and channels, which sizes the channel's frames.
KTEST(uaudio, formats_from_continuous_and_discrete_type_i_layouts)
{
	plug(0x5a5a, 0x0003);
	const int fmt = find(cdesc, 0x24, 2, 3);	// the play format
	struct C {
		uint8_t f[14];
		u_int type, lo, hi, channels, precision, validbits;
		int sample_size;
	};
	static const C cases[] = {
		{{14, 0x24, 2, 1, 2, 2, 16, 0, 0x40, 0x1f, 0x00, 0x00, 0x77, 0x01},
		    0, 8000, 96000, 2, 16, 16, 4},
		{{14, 0x24, 2, 1, 2, 2, 16, 0, 0x00, 0x77, 0x01, 0x00, 0xee, 0x02},
		    0, 96000, 192000, 2, 16, 16, 4},
		// 24 bits in 4-byte subframes.
		{{11, 0x24, 2, 1, 2, 4, 24, 1, 0x00, 0x77, 0x01}, 1, 96000, 0, 2, 32, 24, 8},
		{{11, 0x24, 2, 1, 6, 2, 16, 1, 0x80, 0xbb, 0x00}, 1, 48000, 0, 6, 16, 16, 12},
	};
	for (const C &c : cases) {
		(void)attach(splice(fmt, cdesc[fmt], c.f, c.f[0]));
		KT_ASSERT_EQ(sc.nformats, 2);
		const struct audio_format &f = sc.formats[0];
		KT_EXPECT_EQ(f.frequency_type, c.type);
		KT_EXPECT_EQ(f.frequency[0], c.lo);
		if (c.type == 0)
			KT_EXPECT_EQ(f.frequency[1], c.hi);
		KT_EXPECT_EQ(f.channels, c.channels);
		KT_EXPECT_EQ(f.precision, c.precision);
		KT_EXPECT_EQ(f.validbits, c.validbits);
		struct audio_params p = {c.type == 0 ? 96000 : c.lo, AUDIO_ENCODING_SLINEAR_LE,
			c.precision, c.validbits, c.channels};
		struct audio_params r = pcm(48000);
		struct stream_filter_list pf, rf;
		stream_filter_list_init(&pf);
		stream_filter_list_init(&rf);
		KT_EXPECT_EQ(uaudio_hw_if.set_params(&sc, AUMODE_PLAY, AUMODE_PLAY, &p, &r, &pf, &rf),
		    0);
		KT_EXPECT_EQ(sc.playchan.sample_size, c.sample_size);
		KT_EXPECT_EQ(sc.playchan.bytes_per_frame, (int)(p.sample_rate / 1000) * c.sample_size);
		detach();
	}
}

// A value the device reports outside a control's range: a selector's
// comes back as its first input, a mute's as on for anything not 0; a
// volume's as its level, clamped to none.
KTEST(uaudio, device_values_outside_a_controls_range)
{
	plug(0x5a5a, 0x0003);
	(void)attach(cdesc);
	struct mixer_ctrl mc;
	memset(&mc, 0, sizeof(mc));
	mc.type = AUDIO_MIXER_ENUM;
	static const struct {
		const char *name;
		uint32_t key;	// unit << 16 | selector << 8 | channel
		int value, ord;
	} cases[] = {
		{"sel6-i8i5", 6 << 16 | 0, 9, 1},
		{"sel6-i8i5", 6 << 16 | 0, 0, 1},
		{"sel6-i8i5", 6 << 16 | 0, 2, 2},
		{"speaker.mute", 2 << 16 | 0x0100, 5, 1},
		{"speaker.mute", 2 << 16 | 0x0100, 0, 0},
	};
	for (const auto &c : cases) {
		KT_EXPECT_EQ(hw_test_hook("uacdev.put_cur", (int64_t)c.key | (int64_t)c.value << 32), 0);
		mc.dev = control_index(c.name);
		mc.un.ord = -7;
		KT_EXPECT_EQ(uaudio_hw_if.get_port(&sc, &mc), 0);
		KT_EXPECT_EQ(mc.un.ord, c.ord);
	}
	// The mute's members are off 0 and on 1.
	struct mixer_devinfo mi;
	memset(&mi, 0, sizeof(mi));
	mi.index = control_index("speaker.mute");
	KT_EXPECT_EQ(uaudio_hw_if.query_devinfo(&sc, &mi), 0);
	KT_EXPECT_STREQ(mi.un.e.member[0].label.name, "off");
	KT_EXPECT_EQ(mi.un.e.member[0].ord, 0);
	KT_EXPECT_EQ(mi.un.e.member[1].ord, 1);
	// A stereo set is one request a channel, no more.
	const int64_t before = hw_test_hook("uacdev.count", 0x21 << 8 | 0x01);
	memset(&mc, 0, sizeof(mc));
	mc.dev = control_index("speaker");
	mc.type = AUDIO_MIXER_VALUE;
	mc.un.value.num_channels = 2;
	mc.un.value.level[0] = mc.un.value.level[1] = 128;
	KT_EXPECT_EQ(uaudio_hw_if.set_port(&sc, &mc), 0);
	KT_EXPECT_EQ(hw_test_hook("uacdev.count", 0x21 << 8 | 0x01), before + 2);
	// And a stereo get one read a channel.
	const int64_t reads = hw_test_hook("uacdev.count", 0xa1 << 8 | 0x81);
	KT_EXPECT_EQ(uaudio_hw_if.get_port(&sc, &mc), 0);
	KT_EXPECT_EQ(hw_test_hook("uacdev.count", 0xa1 << 8 | 0x81), reads + 2);
	detach();
}

// Control graphs of the tests' own: the model's control interface
// replaced, its streaming interfaces kept.
namespace {

const uint8_t *
with_controls(const uint8_t *units, int n)
{
	const int ac = find(cdesc, 0x24, 1, 0);	// the header
	const int as = find(cdesc, UDESC_INTERFACE, -1, 1);
	static uint8_t u[512];
	memcpy(u, cdesc + ac, 10);
	memcpy(u + 10, units, (size_t)n);
	USETW(u + 5, (uint16_t)(10 + n));
	return splice(ac, as - ac, u, 10 + n);
}

} // namespace

KTEST(uaudio, control_graphs_make_their_controls)
{
	plug(0x5a5a, 0x0003);
	struct C {
		const char *name;
		uint8_t units[96];
		int len;
		const char *controls[4];
		int nchan[4];
		uint16_t slot0[4];
		uint8_t mclass[4];
	};
	static const C cases[] = {
		// A master-only feature unit: one-channel controls.
		{"master only", {
			12, 0x24, 2, 1, 0x01, 0x02, 0, 2, 3, 0, 0, 0,
			10, 0x24, 6, 2, 1, 1, 0x03, 0, 0, 0,
			9, 0x24, 3, 3, 0x01, 0x01, 0, 2, 0}, 31,
		    {"mic.mute", "mic"}, {1, 1}, {0x0100, 0x0200},
		    {UAUDIO_CLASS_RECORD, UAUDIO_CLASS_RECORD}},
		// A mono unit (master and channel 1) with volume on the channel:
		// one channel, selector << 8 | 1; mute on both: the master alone.
		{"per channel and shared", {
			12, 0x24, 2, 1, 0x01, 0x01, 0, 1, 0, 0, 0, 0,
			9, 0x24, 6, 2, 1, 1, 0x01, 0x03, 0,
			9, 0x24, 3, 3, 0x01, 0x03, 0, 2, 0}, 30,
		    {"speaker.mute", "speaker"}, {1, 1}, {0x0100, 0x0201},
		    {UAUDIO_CLASS_OUTPUTS, UAUDIO_CLASS_OUTPUTS}},
		// Selector 5 over inputs 3, 7 and 12.
		{"selector", {
			12, 0x24, 2, 3, 0x01, 0x02, 0, 2, 3, 0, 0, 0,
			12, 0x24, 2, 7, 0x03, 0x06, 0, 2, 3, 0, 0, 0,
			12, 0x24, 2, 12, 0x03, 0x07, 0, 2, 3, 0, 0, 0,
			9, 0x24, 5, 5, 3, 3, 7, 12, 0,
			9, 0x24, 3, 9, 0x01, 0x01, 0, 5, 0}, 54,
		    {"sel5-i3i7i12"}, {1}, {0}, {UAUDIO_CLASS_RECORD}},
		// Mixer 6 of two stereo inputs into two outputs: input 3's left
		// reaches both outputs, so it makes no control; input 7 one
		// with its channels 3 and 4 after input 3's two.
		{"mixer", {
			12, 0x24, 2, 3, 0x01, 0x02, 0, 2, 3, 0, 0, 0,
			12, 0x24, 2, 7, 0x03, 0x06, 0, 2, 3, 0, 0, 0,
			13, 0x24, 4, 6, 2, 3, 7, 2, 3, 0, 0, 0xd9, 0,
			9, 0x24, 3, 9, 0x01, 0x03, 0, 6, 0}, 46,
		    {"mix6-i7"}, {2}, {0x0301}, {UAUDIO_CLASS_OUTPUTS}},
		// Processing 4 (up/down-mix) with enable and mode, extension 8.
		{"processing and extension", {
			12, 0x24, 2, 1, 0x01, 0x01, 0, 2, 3, 0, 0, 0,
			15, 0x24, 7, 4, 0x01, 0x00, 1, 1, 2, 3, 0, 0, 1, 0x03, 0,
			15, 0x24, 8, 8, 0x34, 0x12, 1, 4, 2, 3, 0, 0, 1, 0x01, 0,
			9, 0x24, 3, 3, 0x01, 0x03, 0, 8, 0}, 51,
		    {"pro4.1-enable", "pro4-mode", "ext8-enable"}, {1, 1, 1},
		    {0x0100, 0x0200, 0x0100},
		    {UAUDIO_CLASS_INPUTS, UAUDIO_CLASS_INPUTS, UAUDIO_CLASS_OUTPUTS}},
		// The same without the extension's enable: no control for it.
		{"extension without its enable", {
			12, 0x24, 2, 1, 0x01, 0x01, 0, 2, 3, 0, 0, 0,
			15, 0x24, 7, 4, 0x01, 0x00, 1, 1, 2, 3, 0, 0, 1, 0x03, 0,
			15, 0x24, 8, 8, 0x34, 0x12, 1, 4, 2, 3, 0, 0, 1, 0x00, 0,
			9, 0x24, 3, 3, 0x01, 0x03, 0, 8, 0}, 51,
		    {"pro4.1-enable", "pro4-mode"}, {1, 1}, {0x0100, 0x0200},
		    {UAUDIO_CLASS_INPUTS, UAUDIO_CLASS_INPUTS}},
		// Recorded sources are named by their terminal type.
		{"a synthesizer recorded", {
			12, 0x24, 2, 1, 0x13, 0x07, 0, 2, 3, 0, 0, 0,
			10, 0x24, 6, 2, 1, 1, 0x03, 0, 0, 0,
			9, 0x24, 3, 3, 0x01, 0x01, 0, 2, 0}, 31,
		    {"fmsynth.mute", "fmsynth"}, {1, 1}, {0x0100, 0x0200},
		    {UAUDIO_CLASS_RECORD, UAUDIO_CLASS_RECORD}},
		{"a compact disc recorded", {
			12, 0x24, 2, 1, 0x03, 0x07, 0, 2, 3, 0, 0, 0,
			10, 0x24, 6, 2, 1, 1, 0x03, 0, 0, 0,
			9, 0x24, 3, 3, 0x01, 0x01, 0, 2, 0}, 31,
		    {"cd.mute", "cd"}, {1, 1}, {0x0100, 0x0200},
		    {UAUDIO_CLASS_RECORD, UAUDIO_CLASS_RECORD}},
	};
	for (const C &c : cases) {
		const char *out = attach((uint8_t *)with_controls(c.units, c.len));
		KT_EXPECT(usbenv_has_line(out, "uaudio0: audio rev 1.00"));
		int want = 0;
		while (want < 4 && c.controls[want] != nullptr)
			want++;
		KT_EXPECT_EQ(sc.nctls, want);
		for (int i = 0; i < want && i < sc.nctls; i++) {
			KT_EXPECT_STREQ(sc.ctls[i].name, c.controls[i]);
			KT_EXPECT_EQ(sc.ctls[i].nchan, c.nchan[i]);
			KT_EXPECT_EQ(sc.ctls[i].slots[0], c.slot0[i]);
			KT_EXPECT_EQ(sc.ctls[i].mclass, c.mclass[i]);
		}
		if (sc.nctls != want)
			printf("case %s: %d controls\n", c.name, sc.nctls);
		detach();
	}
}

// What makes no sense is refused with one message and no audio device.
KTEST(uaudio, crafted_descriptors_are_refused)
{
	plug(0x5a5a, 0x0003);
	struct C {
		const char *name;
		uint8_t units[64];
		int len;
	};
	static const C cases[] = {
		{"feature unit control size 0", {
			12, 0x24, 2, 1, 0x01, 0x01, 0, 2, 3, 0, 0, 0,
			10, 0x24, 6, 2, 1, 0, 0x03, 0, 0, 0,
			9, 0x24, 3, 3, 0x01, 0x03, 0, 2, 0}, 31},
		{"a source naming no unit", {
			12, 0x24, 2, 1, 0x01, 0x01, 0, 2, 3, 0, 0, 0,
			9, 0x24, 3, 3, 0x01, 0x03, 0, 9, 0}, 21},
		{"a selector past the enumeration", {
			12, 0x24, 2, 1, 0x01, 0x02, 0, 2, 3, 0, 0, 0,
			39, 0x24, 5, 5, 33, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
			    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0,
			9, 0x24, 3, 9, 0x01, 0x01, 0, 5, 0}, 60},
		{"a mixer shorter than its pins", {
			12, 0x24, 2, 1, 0x01, 0x02, 0, 2, 3, 0, 0, 0,
			8, 0x24, 4, 6, 4, 1, 1, 1,
			9, 0x24, 3, 9, 0x01, 0x01, 0, 6, 0}, 29},
		{"a processing unit naming no unit", {
			12, 0x24, 2, 1, 0x01, 0x01, 0, 2, 3, 0, 0, 0,
			15, 0x24, 7, 4, 0x01, 0x00, 1, 9, 2, 3, 0, 0, 1, 0x03, 0,
			9, 0x24, 3, 3, 0x01, 0x03, 0, 4, 0}, 36},
		{"a processing unit shorter than its controls", {
			12, 0x24, 2, 1, 0x01, 0x01, 0, 2, 3, 0, 0, 0,
			13, 0x24, 7, 4, 0x01, 0x00, 1, 1, 2, 3, 0, 0, 1,
			9, 0x24, 3, 3, 0x01, 0x03, 0, 4, 0}, 34},
		{"a descriptor of length 0", {
			12, 0x24, 2, 1, 0x01, 0x01, 0, 2, 3, 0, 0, 0,
			0, 0x24, 3, 3, 0x01, 0x03, 0, 1, 0}, 21},
		{"a unit past the configuration's end", {
			12, 0x24, 2, 1, 0x01, 0x01, 0, 2, 3, 0, 0, 0,
			200, 0x24, 3, 3, 0x01, 0x03, 0, 1, 0}, 21},
	};
	for (const C &c : cases) {
		audio_attach_calls = 0;
		const uint8_t *cd = with_controls(c.units, c.len);
		const char *out = attach((uint8_t *)cd);
		KT_EXPECT(usbenv_has_line(out, "uaudio0: audio descriptors make no sense, error=4"));
		KT_EXPECT_EQ(audio_attach_calls, 0);
		if (audio_attach_calls != 0 || strstr(out, "make no sense") == nullptr)
			printf("case %s\n", c.name);
		detach();
	}
	// Revision 2.00 without the quirk.
	memcpy(crafted, cdesc, sizeof(cdesc));
	crafted[find(crafted, 0x24, 1, 0) + 4] = 0x02;
	KT_EXPECT(usbenv_has_line(attach(crafted),
	    "uaudio0: audio descriptors make no sense, error=4"));
	detach();
}

// A bounded fuzz: the model's configuration with random bytes changed,
// attached and detached; any message is fine, a fault is not.
KTEST(uaudio, mutated_configurations_attach_or_refuse)
{
	plug(0x5a5a, 0x0003);
	const int total = UGETW(cdesc + 2);
	uint32_t seed = 0x5eed;
	auto rnd = [&]() {
		seed = seed * 1103515245u + 12345u;
		return seed >> 8;
	};
	int attached = 0;
	for (int round = 0; round < 400; round++) {
		memcpy(crafted, cdesc, sizeof(cdesc));
		const int flips = 1 + (int)(rnd() % 4);
		for (int k = 0; k < flips; k++) {
			const int at = 9 + (int)(rnd() % (uint32_t)(total - 9));
			crafted[at] = (uint8_t)(rnd() % 4 == 0 ? 0 : rnd());
		}
		audio_attach_calls = 0;
		(void)attach(crafted);
		attached += audio_attach_calls;
		detach();
	}
	KT_EXPECT(attached > 0);
}

// Each unit and terminal at the least length that holds what the graph
// walk and the control makers read, and one byte short of it: between
// an input terminal (1) and an output terminal (3) naming it, the first
// attaches with its control, the second is refused whole.
KTEST(uaudio, units_at_their_least_length_and_one_byte_short)
{
	plug(0x5a5a, 0x0003);
	static const uint8_t input[12] = {12, 0x24, 2, 1, 0x01, 0x02, 0, 2, 3, 0, 0, 0};
	struct C {
		const char *name;
		uint8_t unit[40];	// at its least length, unit[0]
		int place;		// 0 a unit between, 1 the input, 2 the output
		const char *control;	// made at the least length, or null
	};
	static const C cases[] = {
		{"input terminal", {12, 0x24, 2, 1, 0x01, 0x02, 0, 2, 3, 0, 0, 0}, 1, nullptr},
		{"output terminal", {9, 0x24, 3, 3, 0x01, 0x01, 0, 1, 0}, 2, nullptr},
		// One pin: each of its two channels to one of two outputs.
		{"mixer", {11, 0x24, 4, 2, 1, 1, 2, 3, 0, 0, 0x90}, 0, "mix2-i1"},
		{"selector", {7, 0x24, 5, 2, 1, 1, 0}, 0, "sel2-i1"},
		{"selector of 32", {38, 0x24, 5, 2, 32, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
		    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0}, 0, "sel2-i1i1i1i1i1"},
		{"feature", {8, 0x24, 6, 2, 1, 1, 0x01, 0}, 0, "mic.mute"},
		{"processing", {14, 0x24, 7, 2, 0x01, 0x00, 1, 1, 2, 3, 0, 0, 1, 0x01}, 0,
		    "pro2.1-enable"},
		{"extension", {14, 0x24, 8, 2, 0x34, 0x12, 1, 1, 2, 3, 0, 0, 1, 0x01}, 0,
		    "ext2-enable"},
		// A unit of no known subtype needs its id byte, no more.
		{"unknown subtype", {4, 0x24, 0x0a, 5}, 0, nullptr},
	};
	for (const C &c : cases) {
		for (int shorter = 0; shorter < 2; shorter++) {
			uint8_t units[96];
			int n = 0;
			const int ulen = c.unit[0] - shorter;
			if (c.place != 1) {
				memcpy(units, input, sizeof(input));
				n = sizeof(input);
			}
			memcpy(units + n, c.unit, (size_t)ulen);
			units[n] = (uint8_t)ulen;
			n += ulen;
			if (c.place != 2) {
				const uint8_t out[9] = {9, 0x24, 3, 3, 0x01, 0x01, 0,
				    (uint8_t)(c.place == 1 || c.unit[2] == 0x0a ? 1 : 2), 0};
				memcpy(units + n, out, sizeof(out));
				n += sizeof(out);
			}
			audio_attach_calls = 0;
			const char *out = attach((uint8_t *)with_controls(units, n));
			const bool refused = usbenv_has_line(out,
			    "uaudio0: audio descriptors make no sense, error=4");
			KT_EXPECT_EQ(refused, shorter == 1);
			KT_EXPECT_EQ(audio_attach_calls, 1 - shorter);
			if (shorter == 0 && c.control != nullptr) {
				KT_EXPECT_EQ(sc.nctls, 1);
				KT_EXPECT(control(c.control) != nullptr);
			}
			if (shorter == 0 && c.unit[2] == 0x0a)
				KT_EXPECT(usbenv_has_line(out,
				    "uaudio_identify_ac: bad AC desc subtype=0x0a"));
			if (refused != (shorter == 1) || (shorter == 0 && c.control != nullptr &&
			    control(c.control) == nullptr))
				printf("case %s, %d bytes\n", c.name, ulen);
			detach();
		}
	}
}

// The play alternate's general descriptor names its format by tag, and
// its format gives the precision: each taken one sets its encoding and
// flag; a general descriptor one byte short of 7, or a continuous range
// one byte short of its two rates, leaves the alternate out unsaid.
KTEST(uaudio, play_encodings_by_tag_and_streaming_descriptor_bounds)
{
	plug(0x5a5a, 0x0003);
	const int fmt = find(cdesc, 0x24, 2, 3);	// the play format
	const int asg = find(cdesc, 0x24, 1, 1);	// its general descriptor
	KT_ASSERT(asg > 0 && fmt == asg + cdesc[asg]);
	KT_ASSERT_EQ(cdesc[asg], 7);
	struct C {
		uint8_t tag, prec;
		u_int encoding;
		int flag;
	};
	static const C cases[] = {
		{1, 16, AUDIO_ENCODING_SLINEAR_LE, UAUDIO_HAS_16},
		{1, 8, AUDIO_ENCODING_SLINEAR_LE, UAUDIO_HAS_8},
		{1, 24, AUDIO_ENCODING_SLINEAR_LE, UAUDIO_HAS_24},
		{2, 8, AUDIO_ENCODING_ULINEAR_LE, UAUDIO_HAS_8U},
		{4, 8, AUDIO_ENCODING_ALAW, UAUDIO_HAS_ALAW},
		{5, 8, AUDIO_ENCODING_ULAW, UAUDIO_HAS_MULAW},
	};
	for (const C &c : cases) {
		memcpy(crafted, cdesc, sizeof(cdesc));
		crafted[asg + 5] = c.tag;
		crafted[asg + 6] = 0;
		crafted[fmt + 6] = c.prec;
		(void)attach(crafted);
		KT_ASSERT_EQ(sc.modes, AUMODE_PLAY | AUMODE_RECORD);
		KT_ASSERT_EQ(sc.nalts, 2);
		KT_ASSERT(sc.formats != nullptr);
		KT_EXPECT_EQ((u_int)sc.alts[0].encoding, c.encoding);
		KT_EXPECT((sc.format_flags & c.flag) != 0);
		KT_EXPECT_EQ(sc.formats[0].validbits, (u_int)c.prec);
		if ((u_int)sc.alts[0].encoding != c.encoding || !(sc.format_flags & c.flag))
			printf("case tag %d precision %d: flags 0x%x\n", c.tag, c.prec,
			    sc.format_flags);
		detach();
	}
	// The 16-bit PCM of the record side alone: none of the play flags.
	memcpy(crafted, cdesc, sizeof(cdesc));
	crafted[asg + 5] = 9;
	(void)attach(crafted);
	KT_EXPECT_EQ(sc.modes, AUMODE_RECORD);
	KT_EXPECT_EQ(sc.format_flags & (UAUDIO_HAS_8 | UAUDIO_HAS_8U | UAUDIO_HAS_ALAW |
	    UAUDIO_HAS_MULAW | UAUDIO_HAS_24), 0);
	detach();
	// Lengths: the general descriptor at 7 and 6, a continuous format
	// at 14 and 13.
	uint8_t g[7];
	memcpy(g, cdesc + asg, sizeof(g));
	const uint8_t range[14] = {14, 0x24, 2, 1, 2, 2, 16, 0, 0x40, 0x1f, 0x00, 0x80, 0xbb,
	    0x00};
	for (int shorter = 0; shorter < 2; shorter++) {
		g[0] = (uint8_t)(7 - shorter);
		const char *out = attach(splice(asg, 7, g, 7 - shorter));
		KT_EXPECT_EQ(sc.modes, shorter ? AUMODE_RECORD : AUMODE_PLAY | AUMODE_RECORD);
		KT_EXPECT(strstr(out, "ignored") == nullptr);
		detach();
		uint8_t f[14];
		memcpy(f, range, sizeof(f));
		f[0] = (uint8_t)(14 - shorter);
		out = attach(splice(fmt, cdesc[fmt], f, 14 - shorter));
		KT_EXPECT_EQ(sc.modes, shorter ? AUMODE_RECORD : AUMODE_PLAY | AUMODE_RECORD);
		if (!shorter && sc.formats != nullptr) {
			KT_EXPECT_EQ(sc.formats[0].frequency_type, 0u);
			KT_EXPECT_EQ(sc.formats[0].frequency[0], 8000u);
			KT_EXPECT_EQ(sc.formats[0].frequency[1], 48000u);
		}
		detach();
	}
}

// A recorded feature unit's controls are named by the input terminal's
// type, or "mixerout" when more than one terminal feeds it.
KTEST(uaudio, recorded_features_are_named_by_their_terminal_type)
{
	plug(0x5a5a, 0x0003);
	static const struct {
		uint16_t type;
		const char *name;
	} cases[] = {
		{0x0101, "dac"}, {0x0201, "mic"}, {0x0203, "mic"}, {0x0206, "mic"},
		{0x0207, "master"}, {0x0301, "speaker"}, {0x0302, "headphones"},
		{0x0303, "master"}, {0x0304, "speaker"}, {0x0306, "speaker"}, {0x0307, "lfe"},
		{0x0308, "master"}, {0x0500, "phone"}, {0x0503, "phone"}, {0x0504, "master"},
		{0x0600, "master"}, {0x0601, "line"}, {0x0602, "aux"}, {0x0603, "line"},
		{0x0604, "line"}, {0x0605, "aux"}, {0x0607, "aux"}, {0x0608, "master"},
		{0x0702, "master"}, {0x0703, "cd"}, {0x0709, "master"}, {0x070a, "video"},
		{0x070c, "video"}, {0x070d, "master"}, {0x0712, "master"}, {0x0713, "fmsynth"},
		{0x0714, "master"},
	};
	for (const auto &c : cases) {
		const uint8_t units[] = {
			12, 0x24, 2, 1, (uint8_t)c.type, (uint8_t)(c.type >> 8), 0, 2, 3, 0, 0, 0,
			8, 0x24, 6, 2, 1, 1, 0x01, 0,
			9, 0x24, 3, 3, 0x01, 0x01, 0, 2, 0};
		(void)attach((uint8_t *)with_controls(units, sizeof(units)));
		char want[32];
		snprintf(want, sizeof(want), "%s.mute", c.name);
		KT_EXPECT_EQ(sc.nctls, 1);
		const struct uaudio_mixer_control *mc = control(want);
		KT_EXPECT(mc != nullptr);
		if (mc == nullptr)
			printf("type 0x%04x: %s\n", c.type, sc.nctls > 0 ? sc.ctls[0].name : "-");
		else
			KT_EXPECT_EQ(mc->mclass, UAUDIO_CLASS_RECORD);
		detach();
	}
	// Two terminals through a mixer: the mixer's output.
	static const uint8_t mixed[] = {
		12, 0x24, 2, 1, 0x01, 0x02, 0, 2, 3, 0, 0, 0,
		12, 0x24, 2, 7, 0x03, 0x06, 0, 2, 3, 0, 0, 0,
		13, 0x24, 4, 6, 2, 1, 7, 2, 3, 0, 0, 0x99, 0,
		8, 0x24, 6, 2, 6, 1, 0x01, 0,
		9, 0x24, 3, 3, 0x01, 0x01, 0, 2, 0};
	(void)attach((uint8_t *)with_controls(mixed, sizeof(mixed)));
	const struct uaudio_mixer_control *mc = control("mixerout.mute");
	KT_EXPECT(mc != nullptr);
	if (mc != nullptr)
		KT_EXPECT_EQ(mc->mclass, UAUDIO_CLASS_RECORD);
	detach();
	// One feature unit reaching a speaker and the host: neither output
	// names it, its one input does, as an input.
	static const uint8_t two_outputs[] = {
		12, 0x24, 2, 1, 0x01, 0x02, 0, 2, 3, 0, 0, 0,
		8, 0x24, 6, 2, 1, 1, 0x01, 0,
		9, 0x24, 3, 3, 0x01, 0x03, 0, 2, 0,
		9, 0x24, 3, 4, 0x01, 0x01, 0, 2, 0};
	(void)attach((uint8_t *)with_controls(two_outputs, sizeof(two_outputs)));
	KT_EXPECT_EQ(sc.nctls, 1);
	mc = control("mic.mute");
	KT_EXPECT(mc != nullptr);
	if (mc != nullptr)
		KT_EXPECT_EQ(mc->mclass, UAUDIO_CLASS_INPUTS);
	detach();
}

// A mixer's channels come from the cluster of what feeds each pin: an
// input terminal's channel count through a feature unit, a selector or
// an output terminal, a mixer's or a processing unit's own count.
KTEST(uaudio, mixer_channels_from_the_cluster_upstream)
{
	plug(0x5a5a, 0x0003);
	struct C {
		const char *name;
		uint8_t units[80];
		int len;
		const char *control;
	};
	// Input terminal 3 of two channels (an id none of the units' other
	// bytes holds); mixer 6 of one pin, two outputs, each input channel
	// to its own; output terminal 9 after it.
#define IT3 12, 0x24, 2, 3, 0x01, 0x02, 0, 2, 3, 0, 0, 0
#define MU6(src) 11, 0x24, 4, 6, 1, src, 2, 3, 0, 0, 0x90
#define OT9 9, 0x24, 3, 9, 0x01, 0x01, 0, 6, 0
	static const C cases[] = {
		{"a feature unit", {IT3, 8, 0x24, 6, 2, 3, 1, 0x00, 0, MU6(2), OT9}, 40, "mix6-i2"},
		{"a selector", {IT3, 7, 0x24, 5, 5, 1, 3, 0, MU6(5), OT9}, 39, "mix6-i5"},
		{"a mixer", {IT3, 11, 0x24, 4, 4, 1, 3, 2, 3, 0, 0, 0x90, MU6(4), OT9}, 43,
		    "mix6-i4"},
		{"a processing unit", {IT3, 14, 0x24, 7, 4, 0x01, 0x00, 1, 3, 2, 3, 0, 0, 1, 0x00,
		    MU6(4), OT9}, 46, "mix6-i4"},
		{"an output terminal", {IT3, 9, 0x24, 3, 5, 0x01, 0x03, 0, 3, 0, MU6(5), OT9}, 41,
		    "mix6-i5"},
	};
#undef IT3
#undef MU6
#undef OT9
	for (const C &c : cases) {
		(void)attach((uint8_t *)with_controls(c.units, c.len));
		const struct uaudio_mixer_control *mc = control(c.control);
		KT_EXPECT(mc != nullptr);
		if (mc == nullptr) {
			printf("case %s: %d controls\n", c.name, sc.nctls);
		} else {
			KT_EXPECT_EQ(mc->nchan, 2);
			KT_EXPECT_EQ(mc->slots[0], 0x0101);
			KT_EXPECT_EQ(mc->slots[1], 0x0202);
			KT_EXPECT_EQ(mc->kind, UAUDIO_CTL_S16);
		}
		detach();
	}
}

// A ring smaller than what arrives: recording wraps to the ring's start at
// its end, never past it, and the ring holds the device's samples in order
// (16-bit, each 3 above the one before) with one seam where the newest
// meet the oldest.
KTEST(uaudio, recording_wraps_at_the_rings_end)
{
	plug(0x5a5a, 0x0003);
	(void)attach(cdesc);
	KT_ASSERT_EQ(set_params(AUMODE_RECORD, 48000), 0);
	memset(ring, 0xee, sizeof(ring));
	blocks = 0;
	constexpr int R = 2 * 1920;
	KT_ASSERT_EQ(trigger(false, R, 1920), 0);
	settle(100);
	halt(false);
	KT_EXPECT(blocks >= 6);
	int past = 0;
	for (int i = R; i < (int)sizeof(ring); i++)
		past += ring[i] != 0xee;
	KT_EXPECT_EQ(past, 0);
	int seams = 0;
	for (int i = 0; i + 3 < R; i += 2) {
		const int a = ring[i] | ring[i + 1] << 8, b = ring[i + 2] | ring[i + 3] << 8;
		seams += b != ((a + 3) & 0xffff);
	}
	const int first = ring[0] | ring[1] << 8, last = ring[R - 2] | ring[R - 1] << 8;
	seams += first != ((last + 3) & 0xffff);
	KT_EXPECT_EQ(seams, 1);
	detach();
}

// Each no-wait allocation of the attach failed in turn (the terminal
// lists, the controls, the alternates, the formats): the attach says so
// and goes on without what it could not keep, and the detach gives back
// all the attach took.
KTEST(uaudio, each_failed_allocation_of_the_attach_is_given_back)
{
	plug(0x5a5a, 0x0003);
	(void)attach(cdesc);
	const int nctls = sc.nctls, nformats = sc.nformats, nalts = sc.nalts;
	KT_ASSERT(nctls > 0 && nformats > 0);
	detach();
	int said = 0;
	u_int nth = 1;
	for (; nth < 1000; nth++) {
		const char *out = attach(cdesc, nth);
		const u_int failed = ktest_allocfail_off();
		const struct ktest_mem_out before = at_attach;
		if (failed == 0) {
			KT_EXPECT_EQ(sc.nctls, nctls);
			KT_EXPECT_EQ(sc.nformats, nformats);
			KT_EXPECT_EQ(sc.nalts, nalts);
		} else if (strstr(out, "no memory") != nullptr) {
			said++;
			KT_EXPECT(sc.nctls <= nctls);
			KT_EXPECT(sc.nalts <= nalts);
		}
		detach();
		while (usb_get_next_event(nullptr))
			;
		KT_EXPECT_MEM_OUT(before);
		if (failed == 0)
			break;
	}
	KT_EXPECT(nth < 1000);
	KT_EXPECT(said > 0);
}
