// The UDA1341 codec layer over a recording L3 routine: the bytes an open,
// a close, a rate change and a mixer setting send; the mixer's ports and
// descriptions; the encodings.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/audioio.h"
#include "lib/libkern/libkern.h"
#include "dev/audio_if.h"
#include "dev/ic/uda1341var.h"
#include "tests/arch/arm/panic_catch.h"
#include "tests/runner/ktest.h"

namespace {

// Each byte sent: mode << 8 | byte.
uint16_t sent[256];
// Counts bytes past the end of sent too, so a codec that sends too much fails the count checks
// instead of having its excess dropped unseen.
int nsent;

// Stands in for the board's L3 routine. The mode goes in the high byte, so an address byte and a
// data byte of equal value stay distinct in the record.
void
l3_write(void *, int mode, uint8_t b)
{
	if (nsent < (int)__arraycount(sent))
		sent[nsent] = (uint16_t)(mode << 8 | b);
	nsent++;
}

// A and D pack an expected address or data byte exactly as l3_write records it, so the two can be
// compared directly.
constexpr uint16_t A(uint8_t b) { return (uint16_t)(UDA1341_L3_ADDR << 8 | b); }
constexpr uint16_t D(uint8_t b) { return (uint16_t)(UDA1341_L3_DATA << 8 | b); }

// The one codec the tests share; a test that uses it calls setup first, so nothing carries over
// from the test before.
struct uda1341_softc codec;

void
setup(void)
{
	// The zeroing must come before the attach, or it would wipe what the attach stores. nsent is
	// cleared last, so counting starts with the test's own calls.
	memset(&codec, 0, sizeof(codec));
	uda1341_attach(&codec);
	codec.sc_l3_write = l3_write;
	codec.parent = &codec;
	// Shows up in the status byte as 4 << 1.
	codec.sc_bus_format = 4;
	nsent = 0;
}

// The bytes of one whole update, for the settings the codec holds.
int
update_bytes(uint16_t *out, uint8_t status, uint8_t vol, uint8_t bass_treble, uint8_t mode)
{
	// Entry 1 is the status, 3 the volume, 4 bass and treble, 5 the mode byte. Six pairs follow,
	// each selecting an extended register and then giving its value, so those values sit at odd
	// entries 7 to 17. The tests index sent by these positions.
	const uint16_t v[] = {A(0x16), D(status), A(0x14), D(vol), D(bass_treble), D(mode),
		D(0xC0), D(0xE0), D(0xC1), D(0xE0), D(0xC2), D(0xE0), D(0xC4), D(0xE0), D(0xC5),
		D(0xE0), D(0xC6), D(0xE0)};
	memcpy(out, v, sizeof(v));
	return (int)__arraycount(v);
}

// Has the signature panic_catch takes. It relies on setup having left sc_system_clock zero.
void
set_params_unset(void *)
{
	audio_params_t p = {44100, AUDIO_ENCODING_SLINEAR_LE, 16, 16, 2};
	(void)uda1341_set_params(&codec, AUMODE_PLAY, AUMODE_PLAY, &p, &p, nullptr, nullptr);
}

} // namespace

KTEST(uda1341, open_for_playback_resets_and_sends_the_whole_state)
{
	setup();
	KT_EXPECT_EQ(uda1341_open(&codec, FWRITE), 0);
	uint16_t want[32];
	// The reset goes out as its own address and status pair, so the whole update starts at entry 2
	// and 20 bytes are expected.
	want[0] = A(0x16);
	want[1] = D(0x40);
	// DAC on, ADC and output gain off; volume 127 is 0x20; no
	// rate yet, so the automatic de-emphasis is off.
	const int n = 2 + update_bytes(want + 2, 0xC3 - 0x02 - 0x40, 0x20, 0x40, 0x80);
	// An assertion, so the loop below compares only entries this open really sent.
	KT_ASSERT_EQ(nsent, n);
	for (int i = 0; i < n; i++)
		KT_EXPECT_EQ(sent[i], want[i]);
	nsent = 0;
	uda1341_close(&codec);
	KT_ASSERT_EQ(nsent, 2);
	KT_EXPECT_EQ(sent[0], A(0x16));
	KT_EXPECT_EQ(sent[1], D(0x80));
	KT_EXPECT_EQ(codec.sc_dac_power, 0);
}

KTEST(uda1341, the_automatic_deemphasis_follows_the_rate)
{
	static const struct {
		u_int rate;
		uint8_t code;
	} cases[] = {{32000, 1}, {44100, 2}, {48000, 3}, {22050, 0}, {8000, 0}};
	// Each rate starts from a fresh codec; otherwise the rate remembered from the previous row
	// would affect which bytes are sent.
	for (const auto &c : cases) {
		setup();
		codec.sc_system_clock = UDA1341_CLOCK_384;
		// Mute and mode are set to nonzero values to show that the de-emphasis code is merged
		// beside them in the same byte.
		codec.sc_mute = 1;
		codec.sc_mode = 3;
		audio_params_t p = {c.rate, AUDIO_ENCODING_SLINEAR_LE, 16, 16, 2};
		KT_EXPECT_EQ(uda1341_set_params(&codec, AUMODE_PLAY, AUMODE_PLAY, &p, &p, nullptr,
		    nullptr), 0);
		// The system clock and bus format first, then the update.
		KT_ASSERT_EQ(nsent, 2 + 18);
		KT_EXPECT_EQ(sent[0], A(0x16));
		KT_EXPECT_EQ(sent[1], D(1 << 4 | 4 << 1));
		// Entry 5 of the update, after the two clock bytes. For 44100 the code is 2, giving 0x80 |
		// 0x10 | 0x04 | 3 = 0x97.
		KT_EXPECT_EQ(sent[2 + 5], D((uint8_t)(0x80 | c.code << 3 | 0x04 | 3)));
		KT_EXPECT_EQ(codec.sc_sample_rate, c.rate);
		// The same rate again sends only the clock.
		nsent = 0;
		KT_EXPECT_EQ(uda1341_set_params(&codec, AUMODE_PLAY, AUMODE_PLAY, &p, &p, nullptr,
		    nullptr), 0);
		KT_EXPECT_EQ(nsent, 2);
	}
}

KTEST(uda1341, set_params_without_a_system_clock_panics)
{
	setup();
	const char *msg = panic_catch(set_params_unset, nullptr);
	KT_ASSERT(msg != nullptr);
	KT_EXPECT_STREQ(msg, "uda1341_set_params was called without sc_system_clock set!\n");
}

KTEST(uda1341, ports_store_their_level_and_update_the_codec)
{
	setup();
	mixer_ctrl_t mc = {};
	mc.dev = UDA1341_OUTPUT_MASTER;
	mc.type = AUDIO_MIXER_VALUE;
	mc.un.value.num_channels = 1;
	KT_EXPECT_EQ(uda1341_get_port(&codec, &mc), 0);
	KT_EXPECT_EQ(mc.un.value.level[0], 127);
	mc.un.value.level[0] = 200;
	KT_EXPECT_EQ(uda1341_set_port(&codec, &mc), 0);
	KT_ASSERT_EQ(nsent, 18);
	// The scale is inverted: 200 >> 2 is 0x32, and flipping its six bits gives 0x0D, so a higher
	// level sends a smaller number.
	KT_EXPECT_EQ(sent[3], D((200 >> 2) ^ 0x3F));
	// Bass and treble share a byte; the input side's extended registers.
	static const struct {
		int dev, type, v;
		// Index into sent of the one byte the row checks, by the layout in update_bytes.
		int at;
		// Bass 160 becomes 10 in bits 2 and up, treble 192 becomes 3 in the low two bits. The
		// output gain row expects 0xC0, with both power bits clear, because this test never opens
		// the codec.
		uint16_t want;
	} cases[] = {
		{UDA1341_OUTPUT_BASS, AUDIO_MIXER_VALUE, 160, 4, D(0x40 | 10 << 2)},
		{UDA1341_OUTPUT_TREBLE, AUDIO_MIXER_VALUE, 192, 4, D(0x40 | 10 << 2 | 3)},
		{UDA1341_OUTPUT_DE, AUDIO_MIXER_ENUM, 3, 5, D(0x80 | 3 << 3)},
		{UDA1341_OUTPUT_OGAIN, AUDIO_MIXER_ENUM, 1, 1, D(0xC3 - 0x03)},
		{UDA1341_INPUT_MIXER1, AUDIO_MIXER_VALUE, 9, 7, D(0xE0 | 9)},
		{UDA1341_INPUT_MIC, AUDIO_MIXER_VALUE, 5, 11, D(0xE0 | (5 << 2 & 0x1C))},
		{UDA1341_INPUT_MODE, AUDIO_MIXER_ENUM, 2, 11, D(0xE0 | (5 << 2 & 0x1C) | 2)},
		{UDA1341_INPUT_AGC, AUDIO_MIXER_ENUM, 1, 13, D(0xE0 | 0x10)},
		{UDA1341_INPUT_CH2_GAIN, AUDIO_MIXER_VALUE, 7, 15, D(0xE0 | 1)},
		{UDA1341_INPUT_AGC_LVL, AUDIO_MIXER_VALUE, 2, 17, D(0xE0 | 2)},
	};
	// The codec is not set up again between rows, so their order matters: the treble row still
	// expects the bass of the row before, and the input mode row the microphone level.
	for (const auto &c : cases) {
		mixer_ctrl_t s = {};
		s.dev = c.dev;
		s.type = c.type;
		if (c.type == AUDIO_MIXER_VALUE) {
			s.un.value.num_channels = 1;
			s.un.value.level[0] = (uint8_t)c.v;
		} else {
			s.un.ord = c.v;
		}
		nsent = 0;
		KT_EXPECT_EQ(uda1341_set_port(&codec, &s), 0);
		KT_ASSERT_EQ(nsent, 18);
		KT_EXPECT_EQ(sent[c.at], c.want);
		mixer_ctrl_t g = {};
		g.dev = c.dev;
		g.type = c.type;
		g.un.value.num_channels = 1;
		KT_EXPECT_EQ(uda1341_get_port(&codec, &g), 0);
		// The value read back is the one stored, not its encoded form: channel 2 gain 7 is sent as
		// 1 but still reads 7.
		KT_EXPECT_EQ(c.type == AUDIO_MIXER_VALUE ? g.un.value.level[0] : g.un.ord, c.v);
	}
}

KTEST(uda1341, bad_ports_are_refused_without_sending)
{
	setup();
	// A wrong type, a second channel, the class entries, and the numbers just outside 0 to 15 on
	// either side.
	static const struct {
		int dev, type, channels;
	} cases[] = {
		{UDA1341_OUTPUT_MASTER, AUDIO_MIXER_ENUM, 1},
		{UDA1341_OUTPUT_MASTER, AUDIO_MIXER_VALUE, 2},
		{UDA1341_OUTPUT_MUTE, AUDIO_MIXER_VALUE, 1},
		{UDA1341_OUTPUT_CLASS, AUDIO_MIXER_CLASS, 1},
		{UDA1341_INPUT_CLASS, AUDIO_MIXER_CLASS, 1},
		{16, AUDIO_MIXER_VALUE, 1},
		{-1, AUDIO_MIXER_VALUE, 1},
	};
	for (const auto &c : cases) {
		mixer_ctrl_t mc = {};
		mc.dev = c.dev;
		mc.type = c.type;
		mc.un.value.num_channels = c.channels;
		KT_EXPECT_EQ(uda1341_set_port(&codec, &mc), EINVAL);
		KT_EXPECT_EQ(uda1341_get_port(&codec, &mc), EINVAL);
	}
	KT_EXPECT_EQ(nsent, 0);
}

KTEST(uda1341, an_ordinal_no_member_names_is_refused_and_the_setting_kept)
{
	setup();
	// 256 has a zero low byte, so a range check made after narrowing to eight bits would wrongly
	// accept it.
	static const struct {
		int dev, ord;
	} cases[] = {
		{UDA1341_OUTPUT_MODE, 2},	// between "minimum" 1 and "maximum" 3
		{UDA1341_OUTPUT_MODE, 4},
		{UDA1341_OUTPUT_MUTE, 2},
		{UDA1341_OUTPUT_OGAIN, -1},
		{UDA1341_OUTPUT_DE, 5},
		{UDA1341_INPUT_MODE, 4},
		{UDA1341_INPUT_AGC, 256},
	};
	for (const auto &c : cases) {
		mixer_ctrl_t g = {};
		g.dev = c.dev;
		g.type = AUDIO_MIXER_ENUM;
		KT_ASSERT_EQ(uda1341_get_port(&codec, &g), 0);
		const int before = g.un.ord;
		// Copying the answer keeps the device and type valid, leaving the ordinal as the only
		// reason for a refusal.
		mixer_ctrl_t s = g;
		s.un.ord = c.ord;
		nsent = 0;
		KT_EXPECT_EQ(uda1341_set_port(&codec, &s), EINVAL);
		KT_EXPECT_EQ(nsent, 0);
		KT_ASSERT_EQ(uda1341_get_port(&codec, &g), 0);
		KT_EXPECT_EQ(g.un.ord, before);
	}
	// The last members are taken.
	mixer_ctrl_t s = {};
	s.dev = UDA1341_OUTPUT_MODE;
	s.type = AUDIO_MIXER_ENUM;
	s.un.ord = 3;
	KT_EXPECT_EQ(uda1341_set_port(&codec, &s), 0);
	s.dev = UDA1341_OUTPUT_DE;
	s.un.ord = 4;
	KT_EXPECT_EQ(uda1341_set_port(&codec, &s), 0);
}

KTEST(uda1341, devinfo_describes_sixteen_controls_in_two_classes)
{
	static const struct {
		int index;
		const char *label;
		// A class row carries its own index as its class, 7 or 15; -1 in next or prev marks no
		// neighbour.
		int type, cls, next, prev;
		const char *detail;	// units, or the last member's label
		int n;			// delta, or members
	} cases[] = {
		{0, "speaker", AUDIO_MIXER_VALUE, 7, 1, -1, "volume", 4},
		{2, "treble", AUDIO_MIXER_VALUE, 7, 3, 1, "treble", 64},
		{3, "mode", AUDIO_MIXER_ENUM, 7, 4, 2, "maximum", 3},
		{6, "deemphasis", AUDIO_MIXER_ENUM, 7, -1, 5, "auto", 5},
		{7, "outputs", AUDIO_MIXER_CLASS, 7, -1, -1, nullptr, 0},
		{10, "mic", AUDIO_MIXER_VALUE, 15, -1, -1, "volume", 32},
		{11, "inmode", AUDIO_MIXER_ENUM, 15, -1, -1, "mix", 4},
		{14, "ch2gain", AUDIO_MIXER_VALUE, 15, -1, -1, "volume", 2},
		{15, "inputs", AUDIO_MIXER_CLASS, 15, -1, -1, nullptr, 0},
	};
	for (const auto &c : cases) {
		mixer_devinfo_t di = {};
		di.index = c.index;
		// The descriptions need no codec state, hence the null first argument.
		KT_ASSERT_EQ(uda1341_query_devinfo(nullptr, &di), 0);
		KT_EXPECT_STREQ(di.label.name, c.label);
		KT_EXPECT_EQ(di.type, c.type);
		KT_EXPECT_EQ(di.mixer_class, c.cls);
		KT_EXPECT_EQ(di.next, c.next);
		KT_EXPECT_EQ(di.prev, c.prev);
		if (c.type == AUDIO_MIXER_VALUE) {
			KT_EXPECT_STREQ(di.un.v.units.name, c.detail);
			KT_EXPECT_EQ(di.un.v.num_channels, 1);
			KT_EXPECT_EQ(di.un.v.delta, c.n);
		} else if (c.type == AUDIO_MIXER_ENUM) {
			// Asserted, because the next line indexes the member list by this count.
			KT_ASSERT_EQ(di.un.e.num_mem, c.n);
			KT_EXPECT_STREQ(di.un.e.member[c.n - 1].label.name, c.detail);
		}
	}
	mixer_devinfo_t di = {};
	di.index = 3;
	KT_ASSERT_EQ(uda1341_query_devinfo(nullptr, &di), 0);
	// Ordinals are not member positions: the third mode is 3 and 2 is skipped, which is why
	// setting 2 is refused.
	KT_EXPECT_EQ(di.un.e.member[2].ord, 3);
	di.index = 16;
	KT_EXPECT_EQ(uda1341_query_devinfo(nullptr, &di), ENXIO);
}

KTEST(uda1341, five_encodings_then_einval)
{
	static const struct {
		const char *name;
		int encoding, precision, flags;
	} want[] = {
		{"mulaw", AUDIO_ENCODING_ULAW, 8, AUDIO_ENCODINGFLAG_EMULATED},
		{"slinear_le", AUDIO_ENCODING_SLINEAR_LE, 8, 0},
		{"slinear_le", AUDIO_ENCODING_SLINEAR_LE, 16, 0},
		{"ulinear_le", AUDIO_ENCODING_ULINEAR_LE, 8, 0},
		{"ulinear_le", AUDIO_ENCODING_ULINEAR_LE, 16, 0},
	};
	// The index alone selects an encoding, so the order of want is part of what is checked.
	for (int i = 0; i < 5; i++) {
		struct audio_encoding ae = {};
		ae.index = i;
		KT_ASSERT_EQ(uda1341_query_encodings(nullptr, &ae), 0);
		KT_EXPECT_STREQ(ae.name, want[i].name);
		KT_EXPECT_EQ(ae.encoding, want[i].encoding);
		KT_EXPECT_EQ(ae.precision, want[i].precision);
		KT_EXPECT_EQ(ae.flags, want[i].flags);
	}
	struct audio_encoding ae = {};
	ae.index = 5;
	KT_EXPECT_EQ(uda1341_query_encodings(nullptr, &ae), EINVAL);
	KT_EXPECT_EQ(uda1341_formats[1].precision, 16u);
	KT_EXPECT_EQ(uda1341_formats[3].encoding, (u_int)AUDIO_ENCODING_ULINEAR_LE);
}
