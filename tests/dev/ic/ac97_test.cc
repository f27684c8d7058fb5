// The AC'97 codec layer on the codec's model: what the attach prints for
// an id, the ports a codec's capabilities give, mixer settings as the
// codec's registers hold them, variable rates, the restore after a power
// loss, and the modem codec's start-up.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/hw.h"
#include "sys/kmem.h"
#include "sys/sysctl.h"
#include "sys/mutex.h"
#include "sys/device.h"
#include "sys/audioio.h"
#include "kern/subr_prf.h"
#include "lib/libkern/libkern.h"
#include "dev/ic/ac97reg.h"
#include "dev/ic/ac97var.h"
#include "dev/ic/ac97_internal.h"
#include "tests/dev/ic/ac97_regs.h"
#include "tests/kern/proc/proc_env.h"
#include "tests/runner/ktest.h"

namespace {

// Holds what the layer prints while capture() stands in for the console's output routine. Tests
// empty it by zeroing the length and the first byte together.
char console[4096];
size_t console_len;

void
capture(int c)
{
	// One byte is kept back for the terminator, so the text can be searched after each character.
	// Output beyond 4095 characters is dropped.
	if (console_len + 1 < sizeof console) {
		console[console_len++] = (char)c;
		console[console_len] = '\0';
	}
}

bool
printed(const char *s)
{
	return strstr(console, s) != nullptr;
}

// While set, t_read fails without asking the model, which forces the codec layer back on its
// shadow registers.
bool fail_reads;
// Filled in by t_attach during the attach and replaced by the next one. The helpers below go
// through it, so they need a successful attach first.
struct ac97_codec_if *codec;

int
t_attach(void *, struct ac97_codec_if *c)
{
	codec = c;
	return 0;
}

int
t_read(void *, uint8_t reg, uint16_t *val)
{
	if (fail_reads)
		return EIO;
	uint32_t v;
	// Codec registers have even numbers and each gets four bytes of address space: register 0x02
	// is read at TAC97_BASE + 4. On failure *val is left as it was.
	if (hw_reg_read(TAC97_BASE + 2u * reg, 2, &v) != 0)
		return EIO;
	*val = (uint16_t)v;
	return 0;
}

int
t_write(void *, uint8_t reg, uint16_t val)
{
	return hw_reg_write(TAC97_BASE + 2u * reg, 2, val) != 0 ? EIO : 0;
}

// The callbacks work on this file's own state, so the host argument is null. The last three
// entries are left null too.
struct ac97_host_if host = {nullptr, t_attach, t_read, t_write, nullptr, nullptr, nullptr};
struct device dev;
kmutex_t lock;			// the host's lock, held by the test after an attach
// Whether the test holds the lock. It outlives a single test, so the next attach can release what
// the previous test left held.
bool held;

// Looks at the codec's register through the model's hook and not through t_read, so it shows the
// true contents even while fail_reads is set.
uint16_t
model(uint8_t reg)
{
	return (uint16_t)hw_test_hook("ac97_reg", reg);
}

// The cast relies on the interface sitting at the very start of the softc.
struct ac97_softc *
as(void)
{
	return (struct ac97_softc *)codec;
}

// Attaches a codec of the given kind with the console captured; the
// attach's result.
int
attach_codec(uint32_t id, uint16_t caps, uint16_t ext_id, int type = AC97_CODEC_TYPE_AUDIO)
{
	// The process environment is started once for the whole program, by whichever test attaches
	// first.
	static bool booted;
	if (!booted)
		proc_boot(false);
	booted = true;
	// A lock left held by the previous test is released before it is initialised again further
	// down.
	if (held)
		mutex_exit(&lock);
	held = false;
	// The model has to be set up before the attach, which reads these registers to choose the name
	// and the ports. A caller that needs other settings, such as the modem id, makes them before
	// calling this function.
	hw_test_hook("ac97_id", id);
	hw_test_hook("ac97_caps", caps);
	hw_test_hook("ac97_ext_id", ext_id);
	dev = {};
	strlcpy(dev.dv_xname, "acu0", sizeof(dev.dv_xname));
	mutex_init(&lock, MUTEX_DEFAULT, IPL_NONE);
	console_len = 0;
	console[0] = '\0';
	// Output is diverted only for the attach itself, so the test runner's own messages still reach
	// the real console.
	void (*saved)(int) = v_putc;
	v_putc = capture;
	const int r = ac97_attach_type(&host, &dev, type, &lock);
	v_putc = saved;
	// After a success the test runs with the host's lock held. After a failure held stays false,
	// so the next attach does not release a lock that nobody took.
	if (r == 0) {
		mutex_enter(&lock);
		held = true;
	}
	return r;
}

// Finds a port's number by class, device and qualifier. A null qualifier means the device itself,
// a null device the class, and -1 means there is no such port.
int
port(const char *cls, const char *d, const char *q)
{
	return codec->vtbl->get_portnum_by_name(codec, cls, d, q);
}

// Sends one level per channel. With a single channel the level that counts is l, and the tests
// pass 0 or the same level again as r.
int
set_value(int idx, int nchan, uint8_t l, uint8_t r)
{
	mixer_ctrl_t c = {};
	c.dev = idx;
	c.type = AUDIO_MIXER_VALUE;
	c.un.value.num_channels = nchan;
	c.un.value.level[0] = l;
	c.un.value.level[1] = r;
	return codec->vtbl->mixer_set_port(codec, &c);
}

int
set_enum(int idx, int ord)
{
	mixer_ctrl_t c = {};
	c.dev = idx;
	c.type = AUDIO_MIXER_ENUM;
	c.un.ord = ord;
	return codec->vtbl->mixer_set_port(codec, &c);
}

// Expects the read to succeed, so a test of a refused read has to call mixer_get_port itself.
mixer_ctrl_t
get_value(int idx, int nchan)
{
	mixer_ctrl_t c = {};
	c.dev = idx;
	c.type = AUDIO_MIXER_VALUE;
	c.un.value.num_channels = nchan;
	KT_EXPECT_EQ(codec->vtbl->mixer_get_port(codec, &c), 0);
	return c;
}

// Every register behind a port: the shadow and the codec agree.
void
expect_shadow_matches_codec(void)
{
	for (int i = 0; i < as()->num_source_info; i++) {
		const struct ac97_source_info *si = &as()->source_info[i];
		if (si->type == AUDIO_MIXER_CLASS)
			continue;
		// Registers are 16 bits wide at even numbers, so the shadow is indexed by half the number:
		// register 0x02 is entry 1. Class rows were skipped above because no register stands
		// behind them.
		KT_EXPECT_EQ(as()->shadow_reg[si->reg >> 1], model(si->reg));
	}
}

} // namespace

// The board's busy wait, in the machine's time.
void
delay(unsigned int us)
{
	// Widened before the multiplication: 5000000 microseconds are 5000000000 ns, more than 32 bits
	// hold.
	hw_delay_ns((uint64_t)us * 1000);
}

namespace {

constexpr uint16_t CAPS_HP = AC97_CAPS_HEADPHONES, EXT_VRA = AC97_EXT_AUDIO_VRA;

} // namespace

KTEST(ac97, attach_names_the_codec_from_its_id)
{
	// The rows run from an exact match to none. 0x414453ee shares its upper three bytes with the
	// first row, so the vendor is still named and only the part is unknown, while 0x01020304
	// matches no vendor either.
	const struct {
		uint32_t id;
		const char *want;
	} cases[] = {
		{0x41445348, "acu0: ac97: Analog Devices AD1881A codec; headphone, no 3D stereo\n"},
		{0x414453ee, "Analog Devices unknown (0x414453ee) codec;"},
		// A revision inside a range row.
		{0x4352595b, "Crystal CS4205 codec;"},
		{0x5a4f5207, "ZOR7 codec;"},
		{0x01020304, "unknown (0x01020304) codec;"},
	};
	for (const auto &c : cases) {
		KT_ASSERT_EQ(attach_codec(c.id, CAPS_HP, 0), 0);
		KT_EXPECT(printed(c.want));
	}
}

KTEST(ac97, ucb1400_gets_its_quirk_writes)
{
	// The attach alone has to make both writes. The next test checks the same two registers under
	// another id, where they must stay zero.
	KT_ASSERT_EQ(attach_codec(0x50534304, 0, 0), 0);
	KT_EXPECT(printed("Philips Semiconductor UCB1400 codec; no 3D stereo\n"));
	KT_EXPECT_EQ(model(0x6a), 0x59u);
	KT_EXPECT_EQ(model(0x6c), 0x1030u);
}

KTEST(ac97, an_unlisted_id_gets_no_quirk)
{
	KT_ASSERT_EQ(attach_codec(0x5a4f5207, 0, 0), 0);
	KT_EXPECT_EQ(model(0x6a), 0u);
	KT_EXPECT_EQ(model(0x6c), 0u);
}

KTEST(ac97, ports_follow_the_capabilities)
{
	KT_ASSERT_EQ(attach_codec(0x41445348, 0, 0), 0);
	KT_EXPECT_EQ(port("outputs", "headphones", nullptr), -1);
	KT_EXPECT_EQ(port("outputs", "surround", nullptr), -1);
	KT_EXPECT_EQ(port("outputs", "bass", nullptr), -1);
	// Attaches again with more capabilities. Port numbers belong to one attach, so each is looked
	// up anew. The extension id 0x80 brings surround but not center.
	KT_ASSERT_EQ(attach_codec(0x41445348, CAPS_HP | AC97_CAPS_TONECTRL, 0x80), 0);
	KT_EXPECT(port("outputs", "headphones", nullptr) >= 0);
	KT_EXPECT(port("outputs", "surround", "mute") >= 0);
	KT_EXPECT(port("outputs", "bass", nullptr) >= 0);
	KT_EXPECT_EQ(port("outputs", "center", nullptr), -1);
}

KTEST(ac97, devinfo_links_a_device_and_its_mute)
{
	KT_ASSERT_EQ(attach_codec(0x41445348, CAPS_HP, 0), 0);
	const int master = port("outputs", "master", nullptr);
	const int mute = port("outputs", "master", "mute");
	const int outputs = port("outputs", nullptr, nullptr);
	KT_ASSERT(master >= 0 && mute >= 0 && outputs >= 0);
	mixer_devinfo_t d = {};
	d.index = master;
	KT_ASSERT_EQ(codec->vtbl->query_devinfo(codec, &d), 0);
	KT_EXPECT_EQ(strcmp(d.label.name, "master"), 0);
	KT_EXPECT_EQ(d.mixer_class, outputs);
	KT_EXPECT_EQ(d.prev, -1);
	KT_EXPECT_EQ(d.next, mute);
	KT_EXPECT_EQ(d.un.v.num_channels, 2);
	// Levels run over 256 values, so a field of 32 steps moves by 256 / 32 = 8.
	KT_EXPECT_EQ(d.un.v.delta, 8);	// a 5-bit field
	d = {};
	d.index = mute;
	KT_ASSERT_EQ(codec->vtbl->query_devinfo(codec, &d), 0);
	KT_EXPECT_EQ(strcmp(d.label.name, "mute"), 0);
	KT_EXPECT_EQ(d.prev, master);
	KT_EXPECT_EQ(d.next, -1);
	KT_EXPECT_EQ(d.un.e.num_mem, 2);
	KT_EXPECT_EQ(strcmp(d.un.e.member[1].label.name, "on"), 0);
	// The index just past the last port gives ENXIO, which is how a caller walking the ports finds
	// the end.
	d.index = as()->num_source_info;
	KT_EXPECT_EQ(codec->vtbl->query_devinfo(codec, &d), ENXIO);
}

KTEST(ac97, a_six_bit_master_is_probed)
{
	hw_test_hook("ac97_master_bits", 6);
	KT_ASSERT_EQ(attach_codec(0x41445348, CAPS_HP, 0), 0);
	mixer_devinfo_t d = {};
	d.index = port("outputs", "master", nullptr);
	KT_ASSERT_EQ(codec->vtbl->query_devinfo(codec, &d), 0);
	// Six bits give 64 steps of 256 / 64 = 4. The default level 127 is then (255 - 127) >> 2 = 32,
	// the 0x20 in each byte below.
	KT_EXPECT_EQ(d.un.v.delta, 4);
	// The probe left the register as the defaults set it: unmuted, 127.
	KT_EXPECT_EQ(model(AC97_REG_MASTER_VOLUME), 0x2020u);
}

KTEST(ac97, attach_defaults_reach_the_codec)
{
	KT_ASSERT_EQ(attach_codec(0x41445348, CAPS_HP, 0), 0);
	// Master 127/127 on a 5-bit attenuation: 128 >> 3 = 16, unmuted.
	KT_EXPECT_EQ(model(AC97_REG_MASTER_VOLUME), 0x1010u);
	KT_EXPECT_EQ(model(AC97_REG_PCMOUT_VOLUME), 0x0808u);
	KT_EXPECT_EQ(model(AC97_REG_RECORD_GAIN), 0x0000u);
	// Bit 15 is the mute, so 0x8008 is attenuation 8 with the mute on.
	KT_EXPECT_EQ(model(AC97_REG_MIC_VOLUME), 0x8008u);	// still muted
	expect_shadow_matches_codec();
}

KTEST(ac97, mixer_settings_land_in_the_codec_and_read_back)
{
	KT_ASSERT_EQ(attach_codec(0x41445348, CAPS_HP | AC97_CAPS_TONECTRL | 0x0400, 0x80), 0);
	const int master = port("outputs", "master", nullptr);
	// The master field is an attenuation, so the highest level stores zero.
	KT_ASSERT_EQ(set_value(master, 2, 255, 255), 0);
	KT_EXPECT_EQ(model(AC97_REG_MASTER_VOLUME) & 0x1f1f, 0u);
	KT_ASSERT_EQ(set_value(master, 2, 0, 255), 0);
	// Left sits in the high byte and right in the low one: level 0 becomes 255 >> 3 = 31, or 0x1f,
	// on the left, and 255 becomes 0 on the right.
	KT_EXPECT_EQ(model(AC97_REG_MASTER_VOLUME), 0x1f00u);
	mixer_ctrl_t c = get_value(master, 2);
	KT_EXPECT_EQ(c.un.value.level[0], 7);	// 255 - (31 << 3)
	KT_EXPECT_EQ(c.un.value.level[1], 255);
	c = get_value(master, 1);
	KT_EXPECT_EQ(c.un.value.level[0], 255);	// the right-hand field

	// Record volume grows with the level; a request between two steps
	// still moves the field.
	const int rec = port("record", "volume", nullptr);
	// The record field is a gain of four bits, so 48 >> 4 = 3 is stored directly. One channel
	// given here sets both bytes.
	KT_ASSERT_EQ(set_value(rec, 1, 48, 48), 0);
	KT_EXPECT_EQ(model(AC97_REG_RECORD_GAIN) & 0x0f0f, 0x0303u);
	// 50 >> 4 would still be 3. The field has to go up to 4 all the same, so that a small step
	// upwards is not lost, and it then reads back as 64.
	KT_ASSERT_EQ(set_value(rec, 1, 50, 50), 0);
	KT_EXPECT_EQ(model(AC97_REG_RECORD_GAIN) & 0x0f0f, 0x0404u);
	KT_EXPECT_EQ(get_value(rec, 1).un.value.level[0], 64);

	// Record source in both bytes; the surround mute in both bits; the
	// bass field alone in the tone register.
	KT_ASSERT_EQ(set_enum(port("record", "source", nullptr), 4), 0);
	KT_EXPECT_EQ(model(AC97_REG_RECORD_SELECT), 0x0404u);
	KT_ASSERT_EQ(set_enum(port("outputs", "surround", "mute"), 1), 0);
	KT_EXPECT_EQ(model(AC97_REG_SURR_MASTER) & 0x8080, 0x8080u);
	KT_ASSERT_EQ(set_value(port("outputs", "bass", nullptr), 1, 255, 0), 0);
	// Both tone fields start at 15. Full bass clears bits 11-8 and leaves the treble's 0x0f in
	// place.
	KT_EXPECT_EQ(model(AC97_REG_MASTER_TONE), 0x000fu);
	// Bass in bits 11-8, treble in bits 3-0, each alone.
	KT_ASSERT_EQ(set_value(port("outputs", "treble", nullptr), 1, 255, 0), 0);
	KT_EXPECT_EQ(model(AC97_REG_MASTER_TONE), 0x0000u);
	KT_ASSERT_EQ(set_value(port("outputs", "bass", nullptr), 1, 0, 0), 0);
	KT_EXPECT_EQ(model(AC97_REG_MASTER_TONE), 0x0f00u);
	KT_ASSERT_EQ(set_value(port("outputs", "treble", nullptr), 1, 0, 0), 0);
	KT_EXPECT_EQ(model(AC97_REG_MASTER_TONE), 0x0f0fu);
	KT_EXPECT_EQ(get_value(port("outputs", "treble", nullptr), 1).un.value.level[0], 15);	// 255 - (15 << 4)
	KT_ASSERT_EQ(set_value(port("outputs", "spatial", "depth"), 1, 255, 0), 0);
	// Depth is stored as a gain, so level 255 gives 15 here where the same level gave 0 in the
	// tone register.
	KT_EXPECT_EQ(model(AC97_REG_3D_CONTROL), 0x000fu);
	expect_shadow_matches_codec();
}

// Bass in bits 8-11 of the tone register and treble in bits 0-3, each
// an attenuation of 4 bits: a level lands in its own field alone and
// reads back from it, whatever the other holds.
KTEST(ac97, bass_and_treble_each_keep_to_their_own_field)
{
	KT_ASSERT_EQ(attach_codec(0x41445348, CAPS_HP | AC97_CAPS_TONECTRL, 0x80), 0);
	const int bass = port("outputs", "bass", nullptr);
	const int treble = port("outputs", "treble", nullptr);
	KT_ASSERT(bass >= 0 && treble >= 0);
	KT_EXPECT_EQ(model(AC97_REG_MASTER_TONE), 0x0f0fu);
	// The steps build on one another, so a row's register value also holds what earlier rows left
	// in the other field. Level 128 stores (255 - 128) >> 4 = 7 and reads back as 255 - (7 << 4) =
	// 143. Level 16 stores 14 and reads back as 31.
	static const struct {
		bool is_bass;
		uint8_t level;
		uint16_t reg;
		uint8_t bass_reads, treble_reads;
	} steps[] = {
		{true, 255, 0x000f, 255, 15},
		{false, 255, 0x0000, 255, 255},
		{true, 0, 0x0f00, 15, 255},
		{false, 128, 0x0f07, 15, 143},
		{true, 143, 0x0707, 143, 143},
		{false, 0, 0x070f, 143, 15},
		{true, 16, 0x0e0f, 31, 15},
		{true, 32, 0x0d0f, 47, 15},
	};
	for (const auto &st : steps) {
		KT_ASSERT_EQ(set_value(st.is_bass ? bass : treble, 1, st.level, 0), 0);
		KT_EXPECT_EQ(model(AC97_REG_MASTER_TONE), st.reg);
		KT_EXPECT_EQ(get_value(bass, 1).un.value.level[0], st.bass_reads);
		KT_EXPECT_EQ(get_value(treble, 1).un.value.level[0], st.treble_reads);
	}
	expect_shadow_matches_codec();
}

KTEST(ac97, bad_mixer_requests_are_refused)
{
	KT_ASSERT_EQ(attach_codec(0x41445348, CAPS_HP, AC97_EXT_AUDIO_SPDIF), 0);
	const int master = port("outputs", "master", nullptr);
	const int mono = port("outputs", "mono", nullptr);
	// Port numbers end at num_source_info - 1, so this one and the -1 below are the nearest bad
	// values on either side.
	KT_EXPECT_EQ(set_value(as()->num_source_info, 2, 0, 0), EINVAL);
	KT_EXPECT_EQ(set_value(-1, 2, 0, 0), EINVAL);
	KT_EXPECT_EQ(set_enum(master, 0), EINVAL);	// wrong type
	KT_EXPECT_EQ(set_value(master, 3, 0, 0), EINVAL);
	KT_EXPECT_EQ(set_value(master, 0, 0, 0), EINVAL);
	KT_EXPECT_EQ(set_value(mono, 2, 0, 0), EINVAL);
	KT_EXPECT_EQ(set_enum(port("record", "source", nullptr), 8), EINVAL);
	KT_EXPECT_EQ(set_enum(port("outputs", "master", "mute"), -1), EINVAL);
	// Called directly because get_value() expects success, and mono has just one channel to give.
	mixer_ctrl_t c = {};
	c.dev = mono;
	c.type = AUDIO_MIXER_VALUE;
	c.un.value.num_channels = 2;
	KT_EXPECT_EQ(codec->vtbl->mixer_get_port(codec, &c), EINVAL);
	// S/PDIF mode changes wait for the host's permission.
	const int spdif = port("spdif", "enable", nullptr);
	KT_ASSERT(spdif >= 0);
	KT_EXPECT_EQ(set_enum(spdif, 1), EBUSY);
	// This permission is separate from the host's mutex, which the test holds throughout.
	codec->vtbl->unlock(codec);
	KT_EXPECT_EQ(set_enum(spdif, 1), 0);
	KT_EXPECT_EQ(model(AC97_REG_EXT_AUDIO_CTRL) & AC97_EXT_AUDIO_SPDIF, AC97_EXT_AUDIO_SPDIF);
	codec->vtbl->lock(codec);
	// With the permission withdrawn, switching S/PDIF off is refused just as switching it on was.
	KT_EXPECT_EQ(set_enum(spdif, 0), EBUSY);
}

KTEST(ac97, failed_reads_are_served_from_the_shadow)
{
	KT_ASSERT_EQ(attach_codec(0x41445348, CAPS_HP, 0), 0);
	const int master = port("outputs", "master", nullptr);
	// The two channels get different levels so that a swap would show. They are stored as
	// attenuations 15 and 23, which read back as 135 and 71.
	KT_ASSERT_EQ(set_value(master, 2, 128, 64), 0);
	// The expected value comes from a read that works. Only the one read after it runs with
	// failures on, and the flag is cleared before anything is compared.
	const mixer_ctrl_t want = get_value(master, 2);
	fail_reads = true;
	const mixer_ctrl_t got = get_value(master, 2);
	fail_reads = false;
	KT_EXPECT_EQ(got.un.value.level[0], want.un.value.level[0]);
	KT_EXPECT_EQ(got.un.value.level[1], want.un.value.level[1]);
}

KTEST(ac97, variable_rates_read_back)
{
	KT_ASSERT_EQ(attach_codec(0x41445348, CAPS_HP, EXT_VRA), 0);
	KT_EXPECT(printed("acu0: ac97: ext id 0x1<VRA>\n"));
	KT_EXPECT_EQ(model(AC97_REG_EXT_AUDIO_CTRL) & EXT_VRA, EXT_VRA);
	const struct {
		int reg;
		u_int rate;
	} cases[] = {
		{AC97_REG_PCM_FRONT_DAC_RATE, 44100}, {AC97_REG_PCM_FRONT_DAC_RATE, 8000},
		{AC97_REG_PCM_LR_ADC_RATE, 44100}, {AC97_REG_PCM_LR_ADC_RATE, 8000},
	};
	for (const auto &c : cases) {
		// The rate goes in and comes out through the same variable: set_rate leaves in it the rate
		// the codec really took.
		u_int r = c.rate;
		KT_ASSERT_EQ(codec->vtbl->set_rate(codec, c.reg, &r), 0);
		KT_EXPECT_EQ(r, c.rate);
		KT_EXPECT_EQ(model((uint8_t)c.reg), c.rate);
		// The converter's power is back as it was.
		KT_EXPECT_EQ(model(AC97_REG_POWER) & 0x0300, 0u);
	}
	// Above what the register holds without double rate.
	u_int r = 96000;
	KT_EXPECT_EQ(codec->vtbl->set_rate(codec, AC97_REG_PCM_FRONT_DAC_RATE, &r), EINVAL);
	// The mic ADC has no variable rate here.
	r = 8000;
	// A converter without variable rate is not an error. The call succeeds and hands back 48000,
	// so a caller has to look at the rate and not only at the result.
	KT_EXPECT_EQ(codec->vtbl->set_rate(codec, AC97_REG_PCM_MIC_ADC_RATE, &r), 0);
	KT_EXPECT_EQ(r, 48000u);
	// The attach's output is dropped and the capture switched on again by hand, because
	// attach_codec() captures only during the attach.
	console_len = 0;
	console[0] = '\0';
	void (*saved)(int) = v_putc;
	v_putc = capture;
	r = 8000;
	KT_EXPECT_EQ(codec->vtbl->set_rate(codec, AC97_REG_CENTER_LFE_MASTER, &r), EINVAL);
	v_putc = saved;
	KT_EXPECT(printed("ac97_set_rate: Unknown register: 0x36\n"));
}

// Each converter's rate limit, one below, at and one above, on the
// standard clock (the register takes the rate itself): 16 bits for the
// ADCs and for a DAC without double rate, 17 with it, where from 0x10000
// on the register holds half and the double-rate bit is set.
KTEST(ac97, each_rate_limit_one_below_at_and_above)
{
	constexpr uint16_t VRM = AC97_EXT_AUDIO_VRM, DRA = AC97_EXT_AUDIO_DRA;
	// Half of 0x10000 is 0x8000, and the odd rate 0x1ffff loses its half and stores 0xffff like
	// 0x1fffe. The value column is not used in the rows that fail.
	static const struct {
		uint16_t ext;
		int reg;
		u_int rate;
		int error;
		uint16_t value;	// the register after a good rate
		bool dra;
	} cases[] = {
		{EXT_VRA, AC97_REG_PCM_FRONT_DAC_RATE, 0xffff, 0, 0xffff, false},
		{EXT_VRA, AC97_REG_PCM_FRONT_DAC_RATE, 0x10000, EINVAL, 0, false},
		{EXT_VRA | DRA, AC97_REG_PCM_FRONT_DAC_RATE, 0xffff, 0, 0xffff, false},
		{EXT_VRA | DRA, AC97_REG_PCM_FRONT_DAC_RATE, 0x10000, 0, 0x8000, true},
		{EXT_VRA | DRA, AC97_REG_PCM_FRONT_DAC_RATE, 0x1fffe, 0, 0xffff, true},
		{EXT_VRA | DRA, AC97_REG_PCM_FRONT_DAC_RATE, 0x1ffff, 0, 0xffff, true},
		{EXT_VRA | DRA, AC97_REG_PCM_FRONT_DAC_RATE, 0x20000, EINVAL, 0, false},
		{EXT_VRA | DRA, AC97_REG_PCM_LR_ADC_RATE, 0xfffe, 0, 0xfffe, false},
		{EXT_VRA | DRA, AC97_REG_PCM_LR_ADC_RATE, 0xffff, 0, 0xffff, false},
		{EXT_VRA | DRA, AC97_REG_PCM_LR_ADC_RATE, 0x10000, EINVAL, 0, false},
		{EXT_VRA | VRM, AC97_REG_PCM_MIC_ADC_RATE, 0xfffe, 0, 0xfffe, false},
		{EXT_VRA | VRM, AC97_REG_PCM_MIC_ADC_RATE, 0xffff, 0, 0xffff, false},
		{EXT_VRA | VRM, AC97_REG_PCM_MIC_ADC_RATE, 0x10000, EINVAL, 0, false},
	};
	for (const auto &c : cases) {
		// Each row gets a fresh attach, so neither the register nor the double-rate bit carries
		// over from the row before.
		KT_ASSERT_EQ(attach_codec(0x41445348, CAPS_HP, c.ext), 0);
		const uint16_t before = model((uint8_t)c.reg);
		u_int r = c.rate;
		KT_EXPECT_EQ(codec->vtbl->set_rate(codec, c.reg, &r), c.error);
		// A refused rate must leave the register at what it held before the call.
		KT_EXPECT_EQ(model((uint8_t)c.reg), c.error == 0 ? c.value : before);
		if (c.error == 0 && (c.ext & DRA))
			KT_EXPECT_EQ(model(AC97_REG_EXT_AUDIO_CTRL) & DRA, c.dra ? DRA : 0u);
	}
}

KTEST(ac97, a_codec_clock_off_the_standard_scales_the_register)
{
	KT_ASSERT_EQ(attach_codec(0x41445348, CAPS_HP, EXT_VRA), 0);
	codec->vtbl->set_clock(codec, 96000);
	u_int r = 44100;
	KT_ASSERT_EQ(codec->vtbl->set_rate(codec, AC97_REG_PCM_FRONT_DAC_RATE, &r), 0);
	// The register is scaled by 48000 over the codec's clock: 44100 * 48000 / 96000 = 22050. The
	// caller is still told the real rate, 44100.
	KT_EXPECT_EQ(model(AC97_REG_PCM_FRONT_DAC_RATE), 22050u);
	KT_EXPECT_EQ(r, 44100u);
}

KTEST(ac97, double_rate_halves_the_register)
{
	KT_ASSERT_EQ(attach_codec(0x41445348, CAPS_HP, EXT_VRA | AC97_EXT_AUDIO_DRA), 0);
	u_int r = 96000;
	KT_ASSERT_EQ(codec->vtbl->set_rate(codec, AC97_REG_PCM_FRONT_DAC_RATE, &r), 0);
	KT_EXPECT_EQ(r, 96000u);
	// Double rate stores half of the rate, 96000 / 2 = 48000, and sets the matching control bit.
	// Going back to 44100 has to clear that bit again.
	KT_EXPECT_EQ(model(AC97_REG_PCM_FRONT_DAC_RATE), 48000u);
	KT_EXPECT_EQ(model(AC97_REG_EXT_AUDIO_CTRL) & AC97_EXT_AUDIO_DRA, AC97_EXT_AUDIO_DRA);
	r = 44100;
	KT_ASSERT_EQ(codec->vtbl->set_rate(codec, AC97_REG_PCM_FRONT_DAC_RATE, &r), 0);
	KT_EXPECT_EQ(model(AC97_REG_EXT_AUDIO_CTRL) & AC97_EXT_AUDIO_DRA, 0u);
	r = 200000;
	// Even halved, 200000 is 100000 and does not fit the 16-bit register.
	KT_EXPECT_EQ(codec->vtbl->set_rate(codec, AC97_REG_PCM_FRONT_DAC_RATE, &r), EINVAL);
}

KTEST(ac97, without_variable_rate_the_rate_is_48000)
{
	KT_ASSERT_EQ(attach_codec(0x41445348, CAPS_HP, 0), 0);
	u_int r = 44100;
	KT_EXPECT_EQ(codec->vtbl->set_rate(codec, AC97_REG_PCM_FRONT_DAC_RATE, &r), 0);
	KT_EXPECT_EQ(r, 48000u);
	KT_EXPECT_EQ(model(AC97_REG_PCM_FRONT_DAC_RATE), 48000u);
}

KTEST(ac97, restore_after_a_power_loss_replays_the_shadow)
{
	KT_ASSERT_EQ(attach_codec(0x41445348, CAPS_HP, EXT_VRA), 0);
	KT_ASSERT_EQ(set_value(port("outputs", "master", nullptr), 2, 200, 100), 0);
	KT_ASSERT_EQ(set_value(port("inputs", "cd", nullptr), 2, 40, 30), 0);
	u_int r = 8000;
	KT_ASSERT_EQ(codec->vtbl->set_rate(codec, AC97_REG_PCM_FRONT_DAC_RATE, &r), 0);
	// What the restore must bring back is taken from the codec itself, before its registers are
	// lost.
	const uint16_t master = model(AC97_REG_MASTER_VOLUME);
	const uint16_t cd = model(AC97_REG_CD_VOLUME);
	hw_test_hook("ac97_reset", 0);
	// Shows that the reset really lost the setting. Without this, a restore that did nothing could
	// pass.
	KT_ASSERT(model(AC97_REG_MASTER_VOLUME) != master);
	codec->vtbl->restore_shadow(codec);
	KT_EXPECT_EQ(model(AC97_REG_MASTER_VOLUME), master);
	KT_EXPECT_EQ(model(AC97_REG_CD_VOLUME), cd);
	KT_EXPECT_EQ(model(AC97_REG_EXT_AUDIO_CTRL) & EXT_VRA, EXT_VRA);
	expect_shadow_matches_codec();
}

KTEST(ac97, detach_powers_everything_down)
{
	KT_ASSERT_EQ(attach_codec(0x41445348, CAPS_HP, 0), 0);
	// The lock is released before the detach, and held is cleared with it so that the next attach
	// does not release it a second time.
	mutex_exit(&lock);
	held = false;
	codec->vtbl->detach(codec);
	KT_EXPECT_EQ(model(AC97_REG_POWER) & 0xff00, 0xff00u);
}

KTEST(ac97, a_missing_modem_codec_fails_the_attach)
{
	// With no extended modem id the model has no modem to offer, so the attach fails and the
	// helper leaves the lock untaken.
	hw_test_hook("ac97_ext_mid", 0);
	KT_EXPECT_EQ(attach_codec(0x43585429, 0, 0, AC97_CODEC_TYPE_MODEM), ENXIO);
	KT_EXPECT(printed("acu0: no modem codec found\n"));
}

KTEST(ac97, a_modem_codec_starts_its_line)
{
	hw_test_hook("ac97_ext_mid", AC97_EXT_MODEM_LINE1);
	KT_ASSERT_EQ(attach_codec(0x43585429, 0, 0, AC97_CODEC_TYPE_MODEM), 0);
	KT_EXPECT(printed("acu0: ac97: ext mid 0x1<LINE1>, primary codec\n"));
	KT_EXPECT_EQ(model(AC97_REG_LINE1_RATE), 8000u);
	KT_EXPECT_EQ(model(AC97_REG_GPIO_STICKY), 0xffffu);
	KT_EXPECT(port("inputs", "line1", nullptr) >= 0);
	KT_EXPECT(port("outputs", "line1", "mute") >= 0);
	// A nonzero number shows that the off-hook sysctl node was created. The test further down uses
	// this number to reach it.
	KT_EXPECT(as()->offhook_line1_mib != 0);
}

// A modem codec with only its first line still has its modem control word
// replayed after a power loss.
KTEST(ac97, restore_replays_the_modem_control_of_a_line1_codec)
{
	hw_test_hook("ac97_ext_mid", AC97_EXT_MODEM_LINE1);
	KT_ASSERT_EQ(attach_codec(0x43585429, 0, 0, AC97_CODEC_TYPE_MODEM), 0);
	// Written through the layer and not straight to the model, so the shadow learns the value that
	// the restore has to replay.
	KT_ASSERT_EQ(ac97_write(as(), AC97_REG_EXT_MODEM_CTRL, 0x0500), 0);
	hw_test_hook("ac97_reset", 0);
	KT_ASSERT_EQ(model(AC97_REG_EXT_MODEM_CTRL) & 0xff00, 0u);
	codec->vtbl->restore_shadow(codec);
	KT_EXPECT_EQ(model(AC97_REG_EXT_MODEM_CTRL) & 0xff00, 0x0500u);
}

// The first line's off-hook node under hw.<device>: 0 and 1 reach the
// line's GPIO bit, anything else is refused and leaves it.
KTEST(ac97, the_line1_off_hook_node_takes_0_and_1_only)
{
	hw_test_hook("ac97_ext_mid", AC97_EXT_MODEM_LINE1);
	KT_ASSERT_EQ(attach_codec(0x43585429, 0, 0, AC97_CODEC_TYPE_MODEM), 0);
	// The sysctl calls are made without the host's lock, and held is cleared to match.
	mutex_exit(&lock);
	held = false;
	static struct sysctlnode nodes[64];
	struct sysctlnode q;
	memset(&q, 0, sizeof(q));
	q.sysctl_flags = SYSCTL_VERSION;
	// Asking for CTL_QUERY under hw lists its nodes. The device's number is assigned at run time,
	// so it has to be found by its name.
	int name[3] = {CTL_HW, CTL_QUERY};
	size_t sz = sizeof(nodes);
	KT_ASSERT_EQ(old_sysctl(name, 2, nodes, &sz, &q, sizeof(q), nullptr), 0);
	int dev_num = -1;
	// The query has set sz to the bytes it returned, which gives the number of nodes to look
	// through.
	for (size_t i = 0; i < sz / sizeof(nodes[0]); i++)
		if (strcmp(nodes[i].sysctl_name, "acu0") == 0)
			dev_num = nodes[i].sysctl_num;
	KT_ASSERT(dev_num >= 0);
	name[1] = dev_num;
	name[2] = as()->offhook_line1_mib;
	// The refused 2 is tried once with the bit set and once with it clear, so a refusal that
	// changed the bit in either direction would show. The last row leaves the line off hook for
	// the read below.
	static const struct {
		int value, error;
		uint16_t bit;	// the line's GPIO bit after the write
	} rows[] = {
		{1, 0, AC97_GPIO_LINE1_OH}, {2, EINVAL, AC97_GPIO_LINE1_OH},
		{0, 0, 0}, {-1, EINVAL, 0}, {2, EINVAL, 0}, {1, 0, AC97_GPIO_LINE1_OH},
	};
	for (const auto &r : rows) {
		int v = r.value;
		KT_EXPECT_EQ(old_sysctl(name, 3, nullptr, nullptr, &v, sizeof(v), nullptr), r.error);
		KT_EXPECT_EQ(model(AC97_REG_GPIO_STATUS) & AC97_GPIO_LINE1_OH, r.bit);
	}
	// Starts at a value the node cannot hold, so a read that stored nothing would not pass for the
	// expected 1.
	int got = -1;
	sz = sizeof(got);
	KT_ASSERT_EQ(old_sysctl(name, 3, &got, &sz, nullptr, 0, nullptr), 0);
	KT_EXPECT_EQ(got, 1);
}
