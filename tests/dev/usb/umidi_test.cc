// The USB MIDI driver against scripted MIDI functions
// (tests/dev/usb/host/umidi_models.cc) on the controller model: the
// endpoints and jacks it finds, the MIDI devices and their labels, the
// event packets its output methods put on the wire, the packets it takes
// in, and the packet-garbling device's packing, through umidi_hw_if as the
// MIDI layer would call it (with the driver lock held).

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
#include "dev/usb/ehcivar.h"
#include "dev/usb/umidivar.h"
#include "dev/usb/usb_event.h"
#include "tests/dev/usb/usb_test_env.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_allocfail.h"
#include "machine/intr.h"

// The MIDI layer is not part of this test: what the driver hands it is
// recorded instead.
int midi_attach_calls;
const struct midi_hw_if_ext *registered_ext;
device_t
midi_attach_mi(const struct midi_hw_if *hw, void *hdl, device_t)
{
	if (hw == &umidi_hw_if && hdl != nullptr)
		midi_attach_calls++;
	return nullptr;
}

void
midi_register_hw_if_ext(const struct midi_hw_if_ext *ext)
{
	registered_ext = ext;
}

namespace {

constexpr int ADDR = 6;

struct usb_device dev;
uint8_t cdesc[512];
struct usb_interface ifc;
struct device self;
struct umidi_state sc;

struct ktest_mem_out at_attach;

// The function of the variant on port 1, configured (replug false: the
// one plugged last, again), and the driver attached to its interface,
// failnth the no-wait allocation of the attach to fail (0: none); the
// console's text.
const char *
attach(int variant, int vendor = -1, int product = -1, u_int failnth = 0, bool replug = true)
{
	if (replug)
		KT_EXPECT(usbenv_take_model(&dev, "mididev.plug", variant, "mididev.addr", ADDR,
		    cdesc, sizeof(cdesc), &ifc, 1));
	memset(&self, 0, sizeof(self));
	memset(&sc, 0, sizeof(sc));
	strlcpy(self.dv_xname, "umidi0", sizeof(self.dv_xname));
	self.dv_flags = DVF_ACTIVE;
	self.dv_private = &sc;
	struct usb_interface_attach_args uiaa;
	memset(&uiaa, 0, sizeof(uiaa));
	uiaa.port = 1;
	uiaa.configno = 1;
	uiaa.ifaceno = 0;
	uiaa.device = &dev;
	uiaa.interface = &ifc;
	uiaa.vendor = vendor >= 0 ? vendor : UGETW(dev.device_desc.idVendor);
	uiaa.product = product >= 0 ? product : UGETW(dev.device_desc.idProduct);
	uiaa.class_ = ifc.desc->bInterfaceClass;
	uiaa.subclass = ifc.desc->bInterfaceSubClass;
	if (vendor < 0)
		KT_EXPECT_EQ(umidi_ca.ca_match(nullptr, nullptr, &uiaa), 4);
	midi_attach_calls = 0;
	(void)usbenv_console();
	while (usb_get_next_event(nullptr))
		;
	at_attach = ktest_mem_out();
	if (failnth != 0)
		ktest_allocfail_nth(failnth);
	umidi_ca.ca_attach(nullptr, &self, &uiaa);
	return usbenv_console();
}

void
settle(int ms)
{
	int chan;
	(void)tsleep(&chan, 22, "midiwait", ms * hz / 1000 + 1);
}

int out_calls;
uint8_t in_bytes[64];
int in_count;

void
out_cb(void *)
{
	out_calls++;
}

void
in_cb(void *, int b)
{
	if (in_count < (int)sizeof(in_bytes))
		in_bytes[in_count] = (uint8_t)b;
	in_count++;
}

int
open_md(int i, int flags)
{
	out_calls = in_count = 0;
	mutex_enter(&sc.lock);
	const int r = umidi_hw_if.open(&sc.mididevs[i], flags, in_cb, out_cb, nullptr);
	mutex_exit(&sc.lock);
	return r;
}

void
close_md(int i)
{
	mutex_enter(&sc.lock);
	umidi_hw_if.close(&sc.mididevs[i]);
	mutex_exit(&sc.lock);
}

// The OUT endpoint's bytes as 32-bit packets, the first byte lowest.
uint32_t
packet(int ep, int k)
{
	uint32_t v = 0;
	for (int i = 0; i < 4; i++)
		v |= (uint32_t)hw_test_hook("mididev.out", ep | (int64_t)(4 * k + i + 1) << 8) << (8 * i);
	return v;
}

const char *
label(int i)
{
	struct midi_info mi;
	umidi_hw_if.getinfo(&sc.mididevs[i], &mi);
	return mi.name;
}

} // namespace

KTEST(umidi, a_standard_device_pairs_its_jacks_into_devices)
{
	const char *out = attach(0);
	KT_EXPECT(usbenv_has_line(out, "umidi0: (genuine USB-MIDI)"));
	KT_EXPECT(usbenv_has_line(out, "umidi0: out=2, in=2"));
	KT_EXPECT_EQ(sc.out_num_endpoints, 1);
	KT_EXPECT_EQ(sc.in_num_endpoints, 1);
	KT_EXPECT_EQ(sc.endpoints[0].addr, 0x01);
	KT_EXPECT_EQ(sc.endpoints[0].buffer_size, 512u);
	KT_EXPECT_EQ(sc.endpoints[1].addr, 0x82);
	KT_ASSERT_EQ(sc.num_mididevs, 2);
	KT_EXPECT_EQ(midi_attach_calls, 2);
	KT_EXPECT_STREQ(label(0), "<0 >0 on umidi0");
	KT_EXPECT_STREQ(label(1), "<1 >1 on umidi0");
	struct midi_info mi;
	umidi_hw_if.getinfo(&sc.mididevs[0], &mi);
	KT_EXPECT_EQ(mi.props, MIDI_PROP_OUT_INTR | MIDI_PROP_CAN_INPUT);
	KT_EXPECT(registered_ext == &umidi_hw_if_ext);
	struct kmutex *il = nullptr, *tl = &sc.lock;
	umidi_hw_if.get_locks(&sc.mididevs[0], &il, &tl);
	KT_EXPECT(il == &sc.lock && tl == nullptr);
	KT_EXPECT_EQ(umidi_ca.ca_detach(&self, 0), 0);
}

// Two OUT endpoints of two jacks, listed after the IN one and out of
// order: out endpoints first by number, cables 0-3 numbered globally, no
// endpoint in the labels.
KTEST(umidi, two_out_endpoints_number_their_cables_globally)
{
	const char *out = attach(1);
	KT_EXPECT(usbenv_has_line(out, "umidi0: out=4, in=1"));
	KT_ASSERT_EQ(sc.out_num_endpoints, 2);
	KT_EXPECT_EQ(sc.endpoints[0].addr, 0x01);
	KT_EXPECT_EQ(sc.endpoints[1].addr, 0x03);
	KT_EXPECT_EQ(sc.endpoints[2].addr, 0x82);
	KT_EXPECT(sc.out_ep == &sc.endpoints[0]);
	KT_EXPECT(sc.in_ep == &sc.endpoints[2]);
	for (int i = 0; i < 4; i++) {
		KT_EXPECT_EQ(sc.out_jacks[i].cable_number, i);
		KT_EXPECT(sc.out_jacks[i].endpoint == &sc.endpoints[i / 2]);
	}
	KT_ASSERT_EQ(sc.num_mididevs, 4);
	KT_EXPECT_STREQ(label(0), "<0 >0 on umidi0");
	KT_EXPECT_STREQ(label(1), ">1 on umidi0");
	KT_EXPECT_STREQ(label(3), ">3 on umidi0");
	struct midi_info mi;
	umidi_hw_if.getinfo(&sc.mididevs[3], &mi);
	KT_EXPECT_EQ(mi.props, MIDI_PROP_OUT_INTR);
	// Cable 3 goes out on the second endpoint.
	KT_ASSERT_EQ(open_md(3, 0x2), 0);
	u_char on[3] = {0x90, 0x3c, 0x40};
	mutex_enter(&sc.lock);
	KT_EXPECT_EQ(umidi_hw_if_ext.channel(&sc.mididevs[3], 0x90, 0, on, 3), 0);
	mutex_exit(&sc.lock);
	settle(20);
	KT_EXPECT_EQ(hw_test_hook("mididev.out", 0x03), 4);
	KT_EXPECT_EQ(packet(0x03, 0), 0x403c9039u);
	KT_EXPECT_EQ(hw_test_hook("mididev.out", 0x01), 0);
	close_md(3);
	KT_EXPECT_EQ(umidi_ca.ca_detach(&self, 0), 0);
}

// More jacks on one endpoint than it has cable slots: the first 16 serve.
KTEST(umidi, jacks_past_16_on_an_endpoint_are_ignored)
{
	const char *out = attach(3);
	KT_EXPECT(usbenv_has_line(out, "umidi0: out=16, in=1"));
	KT_EXPECT_EQ(sc.endpoints[0].num_jacks, 16);
	KT_EXPECT_EQ(sc.num_mididevs, 16);
	KT_EXPECT(sc.endpoints[0].jacks[15] == &sc.out_jacks[15]);
	KT_EXPECT_EQ(umidi_ca.ca_detach(&self, 0), 0);
}

KTEST(umidi, messages_become_event_packets_on_their_cable)
{
	(void)attach(0);
	// Opened for input only, its out jack takes nothing.
	KT_ASSERT_EQ(open_md(1, 0x1), 0);
	u_char off[3] = {0x80, 0x3c, 0x00};
	mutex_enter(&sc.lock);
	KT_EXPECT_EQ(umidi_hw_if_ext.channel(&sc.mididevs[1], 0x80, 0, off, 3), ENODEV);
	mutex_exit(&sc.lock);
	close_md(1);
	KT_EXPECT_EQ(hw_test_hook("mididev.out", 0x01), 0);
	KT_ASSERT_EQ(open_md(1, 0x2), 0);
	KT_EXPECT_EQ(open_md(1, 0x2), EBUSY);
	u_char on[3] = {0x90, 0x3c, 0x40};
	u_char sx1[3] = {0xf0, 0x7d, 0x01}, sx2[2] = {0x20, 0xf7};
	u_char song[2] = {0xf3, 0x05};
	struct umidi_mididev *md = &sc.mididevs[1];
	// One message a turn: each waits for the output callback of the last.
	struct step {
		int kind;	// 0 channel, 1 sysex, 2 common, 3 real time
		u_char *msg;
		int len;
		uint32_t packet;
	};
	const step steps[] = {
		{0, on, 3, 0x403c9019u},	// note-on on cable 1
		{1, sx1, 3, 0x017df014u},	// sysex start, CIN 4
		{1, sx2, 2, 0x00f72016u},	// sysex end in two, CIN 6
		{2, song, 2, 0x0005f312u},	// song select, CIN 2
		{3, nullptr, 0xf8, 0x0000f81fu},	// timing clock, CIN 0xF
	};
	int k = 0;
	for (const step &s : steps) {
		const int calls = out_calls;
		mutex_enter(&sc.lock);
		int r;
		switch (s.kind) {
		case 0: r = umidi_hw_if_ext.channel(md, s.msg[0], 0, s.msg, s.len); break;
		case 1: r = umidi_hw_if_ext.sysex(md, s.msg, s.len); break;
		case 2: r = umidi_hw_if_ext.common(md, s.msg[0], s.msg, s.len); break;
		default: r = umidi_hw_if.output(md, s.len); break;
		}
		mutex_exit(&sc.lock);
		KT_EXPECT_EQ(r, 0);
		settle(20);
		KT_EXPECT_EQ(out_calls, calls + 1);
		KT_EXPECT_EQ(packet(0x01, k), s.packet);
		k++;
	}
	KT_EXPECT_EQ(hw_test_hook("mididev.out", 0x01), 4 * k);
	u_char four[4] = {1, 2, 3, 4};
	mutex_enter(&sc.lock);
	KT_EXPECT_EQ(umidi_hw_if_ext.sysex(md, four, 4), EIO);
	KT_EXPECT_EQ(umidi_hw_if_ext.common(md, 0xf3, four, 4), EIO);
	mutex_exit(&sc.lock);
	close_md(1);
	mutex_enter(&sc.lock);
	KT_EXPECT_EQ(umidi_hw_if.output(md, 0xf8), EIO);
	mutex_exit(&sc.lock);
	KT_EXPECT_EQ(umidi_ca.ca_detach(&self, 0), 0);
}

KTEST(umidi, received_packets_reach_their_jack_until_an_unknown_cable)
{
	(void)attach(0);
	KT_ASSERT_EQ(open_md(0, 0x1), 0);
	// A note-on for cable 0, one for cable 1 (not open: skipped), a
	// timing clock for cable 0.
	(void)hw_test_hook("mididev.in", 0x82 | (int64_t)0x403c9009u << 8);
	settle(20);
	(void)hw_test_hook("mididev.in", 0x82 | (int64_t)0x403c9019u << 8);
	settle(20);
	(void)hw_test_hook("mididev.in", 0x82 | (int64_t)0x0000f80fu << 8);
	settle(20);
	KT_ASSERT_EQ(in_count, 4);
	KT_EXPECT_EQ(in_bytes[0], 0x90);
	KT_EXPECT_EQ(in_bytes[1], 0x3c);
	KT_EXPECT_EQ(in_bytes[2], 0x40);
	KT_EXPECT_EQ(in_bytes[3], 0xf8);
	// Cable 5 has no jack: input stops there, and what follows waits.
	(void)hw_test_hook("mididev.in", 0x82 | (int64_t)0x403c9059u << 8);
	settle(20);
	(void)hw_test_hook("mididev.in", 0x82 | (int64_t)0x0000f80fu << 8);
	settle(50);
	KT_EXPECT_EQ(in_count, 4);
	close_md(0);
	KT_EXPECT_EQ(umidi_ca.ca_detach(&self, 0), 0);
}

KTEST(umidi, a_packet_garbling_device_packs_bytes_across_messages)
{
	const char *out = attach(2);
	KT_EXPECT(usbenv_has_line(out, "umidi0: (Fixed Endpoint, Cable Numbers Fixed, "
	    "Unit Mapping Fixed, Midiman Packet Garbling)"));
	KT_EXPECT(usbenv_has_line(out, "umidi0: out=4, in=2"));
	KT_ASSERT_EQ(sc.num_mididevs, 4);
	KT_EXPECT_STREQ(label(0), "<0 >0 on umidi0");
	KT_EXPECT_STREQ(label(1), "<1 >1 on umidi0");
	KT_EXPECT_STREQ(label(2), ">2 on umidi0");
	KT_EXPECT_STREQ(label(3), ">3 on umidi0");
	KT_EXPECT(registered_ext == &umidi_hw_if_mm);
	KT_EXPECT_EQ(sc.endpoints[0].addr, 0x02);
	KT_EXPECT_EQ(sc.endpoints[1].addr, 0x04);
	KT_EXPECT_EQ(sc.endpoints[2].addr, 0x81);
	KT_ASSERT_EQ(open_md(0, 0x2), 0);
	// Two clock bytes sent apart, before the solicit pass runs: one packet.
	mutex_enter(&sc.lock);
	KT_EXPECT_EQ(umidi_hw_if.output(&sc.mididevs[0], 0xf8), 0);
	KT_EXPECT_EQ(umidi_hw_if.output(&sc.mididevs[0], 0xf8), 0);
	mutex_exit(&sc.lock);
	settle(20);
	KT_EXPECT_EQ(hw_test_hook("mididev.out", 0x02), 4);
	KT_EXPECT_EQ(packet(0x02, 0), 0x0200f8f8u);
	// A note-on on md 1: out jack 2 of the table, cable 1, endpoint 0x04.
	KT_ASSERT_EQ(open_md(1, 0x2), 0);
	u_char on[3] = {0x90, 0x3c, 0x40};
	mutex_enter(&sc.lock);
	KT_EXPECT_EQ(umidi_hw_if_ext.channel(&sc.mididevs[1], 0x90, 0, on, 3), 0);
	mutex_exit(&sc.lock);
	settle(20);
	KT_EXPECT_EQ(packet(0x04, 0), 0x13403c90u);
	close_md(0);
	close_md(1);
	KT_EXPECT_EQ(umidi_ca.ca_detach(&self, 0), 0);
}

KTEST(umidi, a_deactivated_device_refuses_its_methods)
{
	(void)attach(0);
	KT_EXPECT_EQ(umidi_ca.ca_activate(&self, DVACT_DEACTIVATE), 0);
	KT_EXPECT_EQ(open_md(0, 0x3), EIO);
	KT_EXPECT_EQ(umidi_ca.ca_activate(&self, (devact_t)1), EOPNOTSUPP);
	KT_EXPECT_EQ(umidi_ca.ca_detach(&self, 0), 0);
}

KTEST(umidi, match_by_quirk_row_else_by_class)
{
	static const struct {
		int vendor, product, ifaceno, class_, subclass, match;
	} cases[] = {
		{0x0582, 0x0009, 2, 0xff, 0, 4},	// UM-1 on its interface 2
		{0x0582, 0x0009, 1, 0xff, 0, 0},
		{0x0499, 0x7777, 0, 0xff, 0, 4},	// any Yamaha
		{0x5a5a, 1, 0, 1, 3, 4},
		{0x5a5a, 1, 0, 1, 1, 0},
	};
	for (const auto &c : cases) {
		struct usb_interface_attach_args uiaa;
		memset(&uiaa, 0, sizeof(uiaa));
		uiaa.vendor = c.vendor;
		uiaa.product = c.product;
		uiaa.ifaceno = c.ifaceno;
		uiaa.class_ = c.class_;
		uiaa.subclass = c.subclass;
		KT_EXPECT_EQ(umidi_ca.ca_match(nullptr, nullptr, &uiaa), c.match);
	}
}

// A bounded fuzz: each variant's configuration with random bytes of its
// streaming interface changed, attached and detached; a message or a
// disabled device is fine, a fault is not.
KTEST(umidi, mutated_configurations_attach_or_refuse)
{
	uint32_t seed = 0x1d1;
	auto rnd = [&]() {
		seed = seed * 1103515245u + 12345u;
		return seed >> 8;
	};
	static uint8_t pristine[512];
	int attached = 0;
	for (int round = 0; round < 200; round++) {
		const int variant = round % 4;
		(void)attach(variant);
		(void)umidi_ca.ca_detach(&self, 0);
		memcpy(pristine, cdesc, sizeof(cdesc));
		const int total = UGETW(cdesc + 2);
		const int flips = 1 + (int)(rnd() % 4);
		for (int k = 0; k < flips; k++) {
			const int at = 18 + (int)(rnd() % (uint32_t)(total - 18));
			cdesc[at] = (uint8_t)(rnd() % 4 == 0 ? 0 : rnd());
		}
		memset(&ifc, 0, sizeof(ifc));
		if (usbd_fill_iface_data(&dev, 0, 0) != NORMAL_COMPLETION)
			continue;
		memset(&self, 0, sizeof(self));
		memset(&sc, 0, sizeof(sc));
		strlcpy(self.dv_xname, "umidi0", sizeof(self.dv_xname));
		self.dv_flags = DVF_ACTIVE;
		self.dv_private = &sc;
		struct usb_interface_attach_args uiaa;
		memset(&uiaa, 0, sizeof(uiaa));
		uiaa.device = &dev;
		uiaa.interface = &ifc;
		uiaa.vendor = UGETW(dev.device_desc.idVendor);
		uiaa.product = UGETW(dev.device_desc.idProduct);
		midi_attach_calls = 0;
		umidi_ca.ca_attach(nullptr, &self, &uiaa);
		attached += midi_attach_calls > 0;
		(void)usbenv_console();
		(void)umidi_ca.ca_detach(&self, 0);
	}
	KT_EXPECT(attached > 0);
}

// A Yamaha device: one endpoint each way, the last bulk one of its
// direction listed, with as many jacks as the class descriptors within
// the header's total length name.
KTEST(umidi, a_yamaha_device_counts_its_jacks_in_the_class_descriptors)
{
	static const struct {
		int variant;
		uint8_t out_addr, in_addr;
		uint8_t quiet;		// an OUT endpoint left alone, or 0
	} cases[] = {
		{0, 0x01, 0x82, 0},
		{1, 0x01, 0x82, 0x03},
	};
	for (const auto &c : cases) {
		const char *out = attach(c.variant, 0x0499);
		KT_EXPECT(usbenv_has_line(out, "umidi0: out=1, in=1"));
		KT_ASSERT_EQ(sc.out_num_endpoints, 1);
		KT_ASSERT_EQ(sc.in_num_endpoints, 1);
		KT_EXPECT_EQ(sc.out_num_jacks, 1);
		KT_EXPECT_EQ(sc.in_num_jacks, 1);
		KT_EXPECT_EQ(sc.endpoints[0].addr, c.out_addr);
		KT_EXPECT_EQ(sc.endpoints[0].num_jacks, 1);
		KT_EXPECT_EQ(sc.endpoints[1].addr, c.in_addr);
		KT_EXPECT_EQ(sc.endpoints[1].num_jacks, 1);
		KT_ASSERT_EQ(sc.num_mididevs, 1);
		KT_EXPECT_STREQ(label(0), "<0 >0 on umidi0");
		KT_ASSERT_EQ(open_md(0, 0x3), 0);
		u_char on[3] = {0x90, 0x3c, 0x40};
		mutex_enter(&sc.lock);
		KT_EXPECT_EQ(umidi_hw_if_ext.channel(&sc.mididevs[0], 0x90, 0, on, 3), 0);
		mutex_exit(&sc.lock);
		settle(20);
		KT_EXPECT_EQ(hw_test_hook("mididev.out", c.out_addr), 4);
		KT_EXPECT_EQ(packet(c.out_addr, 0), 0x403c9009u);
		if (c.quiet != 0)
			KT_EXPECT_EQ(hw_test_hook("mididev.out", c.quiet), 0);
		(void)hw_test_hook("mididev.in", c.in_addr | (int64_t)0x0000f80fu << 8);
		settle(20);
		KT_EXPECT_EQ(in_count, 1);
		KT_EXPECT_EQ(in_bytes[0], 0xf8);
		close_md(0);
		KT_EXPECT_EQ(umidi_ca.ca_detach(&self, 0), 0);
	}
}

// Rows of fixed endpoints take the interface's endpoints by index, each
// with the row's jack count, cables numbered across the endpoints; an
// index past the interface's endpoints or an endpoint of the wrong kind
// disables the unit with its message.
KTEST(umidi, fixed_endpoint_rows_take_their_endpoints_by_index)
{
	struct C {
		int variant, vendor, product;
		const char *line;	// the jack counts, or the refusal
		uint8_t out_addr, in_addr;
		int outs, ins;
	};
	static const C cases[] = {
		{0, 0x0582, 0x0014, "umidi0: out=9, in=9", 0x01, 0x82, 9, 9},
		{0, 0x0499, 0x1000, "umidi0: out=16, in=8", 0x01, 0x82, 16, 8},
		{1, 0x0499, 0x1000, "umidi0: out=16, in=8", 0x03, 0x82, 16, 8},
		{0, 0x0582, 0x0027, "umidi0: out=2, in=3", 0x01, 0x82, 2, 3},
		{2, 0x0499, 0x1000, "umidi0: illegal endpoint(out:0)", 0, 0, 0, 0},
		{0, 0x0763, 0x1041, "umidi0: cannot get endpoint descriptor(out:2)", 0, 0, 0, 0},
	};
	for (const C &c : cases) {
		const char *out = attach(c.variant, c.vendor, c.product);
		KT_EXPECT(usbenv_has_line(out, c.line));
		if (c.outs == 0) {
			KT_EXPECT(usbenv_has_line(out, "umidi0: alloc_all_endpoints failed. (err=4)"));
			KT_EXPECT(usbenv_has_line(out, "umidi0: disabled."));
			KT_EXPECT(sc.dying);
			KT_EXPECT_EQ(midi_attach_calls, 0);
			KT_EXPECT_EQ(sc.num_mididevs, 0);
			KT_EXPECT_EQ(umidi_ca.ca_detach(&self, 0), 0);
			continue;
		}
		KT_EXPECT(strstr(out, "(Fixed Endpoint)") != nullptr);
		KT_ASSERT_EQ(sc.out_num_endpoints, 1);
		KT_ASSERT_EQ(sc.in_num_endpoints, 1);
		KT_EXPECT_EQ(sc.endpoints[0].addr, c.out_addr);
		KT_EXPECT_EQ(sc.endpoints[0].num_jacks, c.outs);
		KT_EXPECT_EQ(sc.endpoints[1].addr, c.in_addr);
		KT_EXPECT_EQ(sc.endpoints[1].num_jacks, c.ins);
		const int n = c.outs > c.ins ? c.outs : c.ins;
		KT_ASSERT_EQ(sc.num_mididevs, n);
		KT_EXPECT_EQ(midi_attach_calls, n);
		char want[32];
		const int both = (c.outs < c.ins ? c.outs : c.ins) - 1;
		snprintf(want, sizeof(want), "<%d >%d on umidi0", both, both);
		KT_EXPECT_STREQ(label(both), want);
		if (c.outs > c.ins) {
			snprintf(want, sizeof(want), ">%d on umidi0", c.outs - 1);
			KT_EXPECT_STREQ(label(c.outs - 1), want);
		} else if (c.ins > c.outs) {
			snprintf(want, sizeof(want), "<%d on umidi0", c.ins - 1);
			KT_EXPECT_STREQ(label(c.ins - 1), want);
		}
		// The last out jack's cable on the wire: a note-on.
		const int last = c.outs - 1;
		KT_ASSERT_EQ(open_md(last, 0x2), 0);
		u_char on[3] = {0x90, 0x3c, 0x40};
		mutex_enter(&sc.lock);
		KT_EXPECT_EQ(umidi_hw_if_ext.channel(&sc.mididevs[last], 0x90, 0, on, 3), 0);
		mutex_exit(&sc.lock);
		settle(20);
		KT_EXPECT_EQ(hw_test_hook("mididev.out", c.out_addr), 4);
		KT_EXPECT_EQ(packet(c.out_addr, 0), 0x403c9009u | (uint32_t)last << 4);
		close_md(last);
		KT_EXPECT_EQ(umidi_ca.ca_detach(&self, 0), 0);
	}
}

// A jack closed while another on its endpoint reads: its cable's packets
// reach no one, the open jack's still arrive; closed, open again, it
// reads again.
KTEST(umidi, a_closed_in_jack_gets_nothing_while_its_endpoint_reads)
{
	(void)attach(0);
	KT_ASSERT_EQ(open_md(0, 0x1), 0);
	close_md(0);
	KT_ASSERT_EQ(open_md(1, 0x1), 0);
	(void)hw_test_hook("mididev.in", 0x82 | (int64_t)0x403c9009u << 8);
	settle(20);
	(void)hw_test_hook("mididev.in", 0x82 | (int64_t)0x0000f81fu << 8);
	settle(20);
	KT_ASSERT_EQ(in_count, 1);
	KT_EXPECT_EQ(in_bytes[0], 0xf8);
	close_md(1);
	KT_ASSERT_EQ(open_md(0, 0x1), 0);
	(void)hw_test_hook("mididev.in", 0x82 | (int64_t)0x403c9009u << 8);
	settle(20);
	KT_EXPECT_EQ(in_count, 3);
	KT_EXPECT_EQ(in_bytes[0], 0x90);
	close_md(0);
	KT_EXPECT_EQ(umidi_ca.ca_detach(&self, 0), 0);
}

// Each kind and length of message takes its code index on cable 0:
// channel messages their status's high nibble, common ones 5, 2 or 3 by
// length, system exclusive pieces 5, 6, 4 or (ending in 0xf7) 7; unused
// bytes of the packet are 0; lengths outside 1-3 are EIO, nothing sent.
KTEST(umidi, every_message_kind_takes_its_code_index)
{
	(void)attach(0);
	KT_ASSERT_EQ(open_md(0, 0x2), 0);
	struct umidi_mididev *md = &sc.mididevs[0];
	struct step {
		int kind;	// 0 channel, 1 sysex, 2 common
		u_char msg[3];
		int len;
		uint32_t packet;
	};
	static const step steps[] = {
		{0, {0x80, 0x3c, 0x00}, 3, 0x003c8008u},	// note off
		{0, {0xa1, 0x3c, 0x10}, 3, 0x103ca10au},	// key pressure
		{0, {0xb2, 0x07, 0x64}, 3, 0x6407b20bu},	// control change
		{0, {0xc3, 0x05, 0}, 2, 0x0005c30cu},		// program change
		{0, {0xd4, 0x40, 0}, 2, 0x0040d40du},		// channel pressure
		{0, {0xe5, 0x00, 0x40}, 3, 0x4000e50eu},	// pitch bend
		{1, {0xf7, 0, 0}, 1, 0x0000f705u},		// sysex end alone
		{1, {0x01, 0x02, 0xf7}, 3, 0xf7020107u},	// sysex end of three
		{1, {0x01, 0x02, 0x03}, 3, 0x03020104u},	// sysex going on
		{2, {0xf6, 0, 0}, 1, 0x0000f605u},		// tune request
		{2, {0xf1, 0x12, 0}, 2, 0x0012f102u},		// time code quarter frame
		{2, {0xf2, 0x10, 0x20}, 3, 0x2010f203u},	// song position
	};
	int k = 0;
	for (const step &s : steps) {
		const int calls = out_calls;
		u_char m[3];
		memcpy(m, s.msg, 3);
		mutex_enter(&sc.lock);
		const int r = s.kind == 0 ? umidi_hw_if_ext.channel(md, m[0], 0, m, s.len) :
		    s.kind == 1 ? umidi_hw_if_ext.sysex(md, m, s.len) :
		    umidi_hw_if_ext.common(md, m[0], m, s.len);
		mutex_exit(&sc.lock);
		KT_EXPECT_EQ(r, 0);
		settle(20);
		KT_EXPECT_EQ(out_calls, calls + 1);
		KT_EXPECT_EQ(packet(0x01, k), s.packet);
		if (packet(0x01, k) != s.packet)
			printf("step %d: 0x%08x\n", k, packet(0x01, k));
		k++;
	}
	u_char none[4] = {0xf0, 1, 2, 3};
	mutex_enter(&sc.lock);
	KT_EXPECT_EQ(umidi_hw_if_ext.sysex(md, none, 0), EIO);
	KT_EXPECT_EQ(umidi_hw_if_ext.common(md, 0xf6, none, 0), EIO);
	mutex_exit(&sc.lock);
	settle(20);
	KT_EXPECT_EQ(hw_test_hook("mididev.out", 0x01), 4 * k);
	close_md(0);
	KT_EXPECT_EQ(umidi_ca.ca_detach(&self, 0), 0);
}

// The garbling device's input packets carry their bytes first and the cable
// and count in the last byte; a count past 3 is cut to 3.
KTEST(umidi, a_packet_garbling_device_reads_cable_and_count_from_the_last_byte)
{
	(void)attach(2);
	KT_ASSERT_EQ(sc.endpoints[2].addr, 0x81);
	KT_ASSERT_EQ(open_md(0, 0x1), 0);
	static const struct {
		uint32_t packet;
		int bytes;
		uint8_t first;
	} cases[] = {
		{0x03403c90u, 3, 0x90}, // cable 0, three bytes
		{0x12003c90u, 0, 0}, // cable 1: its jack is not open
		{0x000000f8u, 0, 0}, // cable 0, no bytes
		{0x01000ff8u, 1, 0xf8}, // cable 0, one byte
		{0x0f0201a0u, 3, 0xa0}, // a count of 15, cut to 3
		{0x020201b0u, 2, 0xb0},
	};
	for (const auto &c : cases) {
		in_count = 0;
		memset(in_bytes, 0, sizeof(in_bytes));
		(void)hw_test_hook("mididev.in", 0x81 | (int64_t)c.packet << 8);
		settle(20);
		KT_EXPECT_EQ(in_count, c.bytes);
		if (c.bytes > 0)
			KT_EXPECT_EQ(in_bytes[0], c.first);
		for (int i = 1; i < c.bytes; i++)
			KT_EXPECT_EQ(in_bytes[i], (uint8_t)(c.packet >> (8 * i)));
	}
	close_md(0);
	KT_EXPECT_EQ(umidi_ca.ca_detach(&self, 0), 0);
}

// Every no-wait allocation of an attach failed in turn (transfers, their
// buffers, the pipes): the unit is disabled with the error or whole. On a
// fresh unit every transfer is a new allocation; on one whose free lists
// an attach filled, the detach gives back all the attach took.
KTEST(umidi, each_failed_allocation_of_the_attach_is_undone)
{
	static const struct {
		int variant, vendor, product;
		int mididevs;
	} cases[] = {
		{0, -1, -1, 2},
		{1, -1, -1, 4},
		{2, -1, -1, 4},
		{0, 0x0582, 0x0014, 9},
	};
	for (const auto &c : cases) {
		for (int fresh = 1; fresh >= 0; fresh--) {
			if (!fresh) {
				(void)attach(c.variant, c.vendor, c.product);
				KT_ASSERT_EQ(sc.num_mididevs, c.mididevs);
				KT_EXPECT_EQ(umidi_ca.ca_detach(&self, 0), 0);
			}
			u_int nth = 1;
			for (; nth < 64; nth++) {
				const char *out = attach(c.variant, c.vendor, c.product, nth, fresh);
				const u_int failed = ktest_allocfail_off();
				const struct ktest_mem_out before = at_attach;
				// The first is the device's names, which it does without.
				if (failed == 0 || nth == 1) {
					KT_EXPECT(!sc.dying);
					KT_EXPECT_EQ(sc.num_mididevs, c.mididevs);
					KT_EXPECT_EQ(midi_attach_calls, c.mididevs);
				} else {
					KT_EXPECT(usbenv_has_line(out, "umidi0: disabled."));
					KT_EXPECT(strstr(out, "alloc_all_endpoints failed. (err=") != nullptr);
					KT_EXPECT_EQ(midi_attach_calls, 0);
				}
				KT_EXPECT_EQ(umidi_ca.ca_detach(&self, 0), 0);
				while (usb_get_next_event(nullptr))
					;
				if (!fresh)
					KT_EXPECT_MEM_OUT(before);
				if (failed == 0)
					break;
			}
			KT_EXPECT(nth > 1 && nth < 64);
		}
	}
}
