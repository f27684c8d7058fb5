// The board's device hook against a stand-in firmware: the SD host's
// clock, the booted card, the LAN chip's address and the frame buffer's
// mode request, word by word as the firmware's property interface lays
// it out (the size from the "fb" option, from the display's EDID or the
// default), and the properties taken from the answer only when every
// tag was answered and nothing came back zero.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/device.h"
#include "kern/kern_subr.h"
#include "lib/libkern/libkern.h"
#include "common/lib/libprop/proplib.h"
#include "arch/arm/broadcom/vcprop.h"
#include "arch/brimos/rpi/rpivar.h"
#include "tests/runner/ktest.h"
#include "tests/common/lib/libprop/prop_fixture.h"

extern char *boot_args;

// The hook reads the device through these only; the dictionary is real.
prop_dictionary_t
device_properties(device_t dev)
{
	return dev->dv_properties;
}

bool
device_is_a(device_t dev, const char *dname)
{
	return strcmp(dev->dv_cfdriver->cd_name, dname) == 0;
}

device_t
device_parent(device_t dev)
{
	return dev->dv_parent;
}

namespace {

// The property interface's tags, by hand.
constexpr uint32_t TAG_EDID = 0x00030020, TAG_PHYS = 0x00048003, TAG_VIRT = 0x00048004,
    TAG_DEPTH = 0x00048005, TAG_ORDER = 0x00048006, TAG_ALPHA = 0x00048007,
    TAG_ALLOC = 0x00040001, TAG_BLANK = 0x00040002, TAG_PITCH = 0x00040008;

// The stand-in firmware: the EDID block it answers (or how it fails),
// what it answers to the mode request, and each buffer as handed over.
struct fb_answer {
	uint32_t w, h;		// 0: echo the request
	uint32_t depth, order, base, size, pitch;
};
uint8_t edid_block[128];
int edid_fail;		// 1 mailbox error, 2 buffer not done, 3 tag not done, 4 status 1
int fb_fail;		// 1 mailbox error, 2 buffer not done
int fb_fail_word;	// this word of the answer (a tag's code or a value) is zeroed
fb_answer fb = {0, 0, 32, 1, 0x3c100000, 0x00400000, 0};
uint32_t seen[4][42];
size_t seen_len[4];
bool seen_first[4];	// the first request of its kind in this process
int nseen;
bool asked_edid, asked_fb;

const fb_answer fb_default = {0, 0, 32, 1, 0x3c100000, 0x00400000, 0};

} // namespace

int
bcmmbox_request(uint8_t chan, void *buf, size_t buflen, uint32_t *res)
{
	KT_EXPECT_EQ(chan, 8u);
	uint32_t *w = (uint32_t *)buf;
	bool &asked = w[2] == TAG_EDID ? asked_edid : asked_fb;
	if (nseen < 4) {
		memcpy(seen[nseen], w, buflen < sizeof(seen[0]) ? buflen : sizeof(seen[0]));
		seen_first[nseen] = !asked;
		seen_len[nseen++] = buflen;
	}
	asked = true;
	*res = 0;
	if (w[2] == TAG_EDID) {
		if (edid_fail == 1)
			return EIO;
		w[1] = edid_fail == 2 ? 0 : VCPROP_REQ_SUCCESS;
		w[4] = edid_fail == 3 ? 136 : VCPROPTAG_RESPONSE | 136;
		w[6] = edid_fail == 4 ? 1 : 0;
		memcpy(&w[7], edid_block, sizeof(edid_block));
		return 0;
	}
	if (fb_fail == 1)
		return EIO;
	w[1] = fb_fail == 2 ? 0 : VCPROP_REQ_SUCCESS;
	// Each tag answered with its value bytes.
	for (int t = 2; t < 37;) {
		w[t + 2] = VCPROPTAG_RESPONSE | w[t + 1];
		t += 3 + (int)(w[t + 1] / 4);
	}
	if (fb.w != 0) {
		w[5] = w[10] = fb.w;
		w[6] = w[11] = fb.h;
	}
	w[15] = fb.depth;
	w[19] = fb.order;
	w[27] = fb.base;
	w[28] = fb.size;
	w[36] = fb.pitch != 0 ? fb.pitch : w[5] * 4;
	if (fb_fail_word != 0)
		w[fb_fail_word] = 0;
	return 0;
}

namespace {

// A display's EDID: 1920x1080 at 148.5 MHz as its first detailed timing
// (so its preferred mode) or none, the sum byte making the block's 0.
void
make_edid(bool with_timing, bool good_sum = true)
{
	static const uint8_t head[20] = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00,
	    0x10, 0xac, 0x34, 0x12, 0x01, 0x02, 0x03, 0x04, 0x01, 0x1e, 0x01, 0x03};
	static const uint8_t dtd[18] = {0x02, 0x3a, 0x80, 0x18, 0x71, 0x38, 0x2d, 0x40,
	    0x58, 0x2c, 0x45, 0x00, 0x10, 0x09, 0x00, 0x00, 0x00, 0x1e};
	memset(edid_block, 0, sizeof(edid_block));
	memcpy(edid_block, head, sizeof(head));
	// No standard timings.
	for (int i = 38; i < 54; i++)
		edid_block[i] = 0x01;
	if (with_timing)
		memcpy(edid_block + 54, dtd, sizeof(dtd));
	else {
		// A serial-number text descriptor in its place.
		static const uint8_t text[18] = {0, 0, 0, 0xff, 0, 'Z', 'V', '1', '\n', ' ', ' ',
		    ' ', ' ', ' ', ' ', ' ', ' ', ' '};
		memcpy(edid_block + 54, text, sizeof(text));
	}
	uint8_t sum = 0;
	for (int i = 0; i < 127; i++)
		sum = (uint8_t)(sum + edid_block[i]);
	edid_block[127] = (uint8_t)(0x100 - sum + (good_sum ? 0 : 1));
}

struct cfdriver genfb_cd = {}, sdhc_cd = {}, ld_cd = {}, sdmmc_cd = {}, usmsc_cd = {},
    wd_cd = {};
struct device dev, parent;
struct rpi_boot_request answer;
char args[128];

void
fresh(const char *bootargs)
{
	prop_fixture_boot();
	prop_fixture_init();
	genfb_cd.cd_name = "genfb";
	sdhc_cd.cd_name = "sdhc";
	ld_cd.cd_name = "ld";
	sdmmc_cd.cd_name = "sdmmc";
	usmsc_cd.cd_name = "usmsc";
	wd_cd.cd_name = "wd";
	nseen = 0;
	edid_fail = fb_fail = fb_fail_word = 0;
	fb = fb_default;
	make_edid(true);
	if (bootargs != nullptr) {
		strlcpy(args, bootargs, sizeof(args));
		boot_args = args;
	} else
		boot_args = nullptr;
	memset(&answer, 0, sizeof(answer));
	vb = &answer;
	booted_device = nullptr;
	booted_partition = 7;
}

prop_dictionary_t
registered(struct cfdriver *cd, struct device *p = nullptr)
{
	dev = {};
	dev.dv_cfdriver = cd;
	dev.dv_parent = p;
	dev.dv_properties = prop_dictionary_create();
	rpi_device_register(&dev, nullptr);
	return dev.dv_properties;
}

uint32_t
u32(prop_dictionary_t d, const char *key)
{
	uint32_t v = 0xdeadbeef;
	KT_EXPECT(prop_dictionary_get_uint32(d, key, &v));
	return v;
}

// The mode request as the driver must hand it over, word by word. The
// request is the driver's own record, which keeps an earlier answer's
// order, allocation and pitch; those are checked on the first one.
void
expect_setfb_request(const uint32_t *w, bool first, uint32_t width, uint32_t height)
{
	const uint32_t want[40] = {
	    160, 0,
	    TAG_PHYS, 8, 0, width, height,
	    TAG_VIRT, 8, 0, width, height,
	    TAG_DEPTH, 4, 0, 32,
	    TAG_ORDER, 4, 0, 0,
	    TAG_ALPHA, 4, 0, 2,
	    TAG_ALLOC, 8, 0, 4096, 0,
	    TAG_BLANK, 4, 0, 0,
	    TAG_PITCH, 4, 0, 0,
	    0, 0, 0,
	};
	for (int i = 0; i < 40; i++) {
		if (!first && (i == 19 || i == 27 || i == 28 || i == 36))
			continue;
		if (w[i] != want[i])
			KT_EXPECT_EQ(i * 1000 + (int)w[i], i * 1000 + (int)want[i]);
	}
}

// The EDID request: its 168 bytes with block 0 asked.
// (its status word, the driver's record's, keeps an earlier answer's).
void
expect_edid_request(const uint32_t *w, bool first, size_t len)
{
	KT_EXPECT_EQ(len, 168u);
	const uint32_t want[7] = {168, 0, TAG_EDID, 136, 0, 0, 0};
	for (int i = 0; i < (first ? 7 : 6); i++)
		KT_EXPECT_EQ(w[i], want[i]);
	KT_EXPECT_EQ(w[39], 0u);
}

} // namespace

KTEST(rpi_machdep, the_fb_options_size_is_asked_and_the_answer_becomes_the_properties)
{
	fresh("root=ld0a fb=fb:1024x768 genfb.type=21 console=fb");
	fb = {1024, 768, 32, 0, 0x3c100000, 0x00300000, 4096};
	prop_dictionary_t d = registered(&genfb_cd);
	KT_ASSERT_EQ(nseen, 1);	// no EDID asked
	KT_EXPECT_EQ(seen_len[0], 160u);
	expect_setfb_request(seen[0], seen_first[0], 1024, 768);
	KT_EXPECT_EQ(u32(d, "width"), 1024u);
	KT_EXPECT_EQ(u32(d, "height"), 768u);
	uint8_t depth = 0;
	KT_EXPECT(prop_dictionary_get_uint8(d, "depth", &depth));
	KT_EXPECT_EQ(depth, 32u);
	uint16_t linebytes = 0;
	KT_EXPECT(prop_dictionary_get_uint16(d, "linebytes", &linebytes));
	KT_EXPECT_EQ(linebytes, 4096u);
	KT_EXPECT_EQ(u32(d, "address"), 0x3c100000u);
	bool b = false;
	KT_EXPECT(prop_dictionary_get_bool(d, "is_bgr", &b));
	KT_EXPECT(b);
	KT_EXPECT_EQ(u32(d, "wsdisplay_type"), 21u);
	b = false;
	KT_EXPECT(prop_dictionary_get_bool(d, "is_console", &b));
	KT_EXPECT(b);
	KT_EXPECT_EQ(prop_dictionary_count(d), 8u);
}

KTEST(rpi_machdep, the_answers_own_size_order_and_pitch_win_and_rgb_is_not_bgr)
{
	fresh("fb=fb:800x600 console=serial");
	fb = {720, 480, 16, 1, 0x1f000000, 0x00100000, 1440};
	prop_dictionary_t d = registered(&genfb_cd);
	KT_ASSERT_EQ(nseen, 1);
	expect_setfb_request(seen[0], seen_first[0], 800, 600);
	KT_EXPECT_EQ(u32(d, "width"), 720u);
	KT_EXPECT_EQ(u32(d, "height"), 480u);
	uint8_t depth = 0;
	KT_EXPECT(prop_dictionary_get_uint8(d, "depth", &depth));
	KT_EXPECT_EQ(depth, 16u);
	uint16_t linebytes = 0;
	KT_EXPECT(prop_dictionary_get_uint16(d, "linebytes", &linebytes));
	KT_EXPECT_EQ(linebytes, 1440u);
	KT_EXPECT_EQ(u32(d, "address"), 0x1f000000u);
	KT_EXPECT(prop_dictionary_get(d, "is_bgr") == nullptr);
	KT_EXPECT(prop_dictionary_get(d, "wsdisplay_type") == nullptr);
	bool b = true;
	KT_EXPECT(prop_dictionary_get_bool(d, "is_console", &b));
	KT_EXPECT(!b);
	KT_EXPECT_EQ(prop_dictionary_count(d), 6u);
}

// Where the size comes from: the option when it names both sides, else
// the display's preferred mode, else 1280x720.
KTEST(rpi_machdep, the_size_comes_from_the_option_the_edid_or_the_default)
{
	static const struct {
		const char *args;
		int edid;		// 0 good with timing, 1 good without, 2 bad sum, 3.. failures
		bool edid_asked;
		uint32_t w, h;
	} cases[] = {
		{"fb=fb:1024x768", 0, false, 1024, 768},
		{"fb=fb:1x1", 0, false, 1, 1},
		{"fb=fb:65535x4095", 0, false, 65535, 4095},
		{"fb=fb:1024x0", 0, true, 1920, 1080},
		{"fb=fb:x768", 0, true, 1920, 1080},
		{"fb=fb:1024", 0, true, 1920, 1080},
		{"fb=fb:1024 x768", 0, true, 1920, 1080},
		{"fb=fb:1024\tx768", 0, true, 1920, 1080},
		{"fb=fb", 0, true, 1920, 1080},
		{"fb=fbx:1024x768", 0, true, 1920, 1080},
		{"fb=fbz1024x768", 0, true, 1920, 1080},
		{nullptr, 0, true, 1920, 1080},
		{"quiet", 0, true, 1920, 1080},
		{"fb=fb:1024x0", 1, true, 1280, 720},
		{"fb=fb", 2, true, 1280, 720},
		{"fb=fb", 3, true, 1280, 720},
		{"fb=fb", 4, true, 1280, 720},
		{"fb=fb", 5, true, 1280, 720},
		{"fb=fb", 6, true, 1280, 720},
	};
	for (const auto &c : cases) {
		fresh(c.args);
		make_edid(c.edid != 1, c.edid != 2);
		edid_fail = c.edid >= 3 ? c.edid - 2 : 0;
		prop_dictionary_t d = registered(&genfb_cd);
		const int n = c.edid_asked ? 2 : 1;
		KT_ASSERT_EQ(nseen, n);
		if (c.edid_asked)
			expect_edid_request(seen[0], seen_first[0], seen_len[0]);
		expect_setfb_request(seen[n - 1], seen_first[n - 1], c.w, c.h);
		KT_EXPECT_EQ(u32(d, "width"), c.w);
		KT_EXPECT_EQ(u32(d, "height"), c.h);
	}
}

KTEST(rpi_machdep, an_fb_option_not_naming_the_frame_buffer_asks_nothing)
{
	fresh("fb=off");
	prop_dictionary_t d = registered(&genfb_cd);
	KT_EXPECT_EQ(nseen, 0);
	KT_EXPECT_EQ(prop_dictionary_count(d), 0u);
}

// Any answer short of a full one sets no property: the mailbox's error,
// the buffer or any tag but the alpha one unanswered, a zero size,
// address or pitch.
KTEST(rpi_machdep, a_mode_answer_short_of_full_sets_nothing)
{
	static const struct {
		int fail, word;
	} cases[] = {
		{1, 0}, {2, 0},
		// Tags' codes: physical, virtual, depth, order, allocation, blank, pitch.
		{0, 4}, {0, 9}, {0, 14}, {0, 18}, {0, 26}, {0, 31}, {0, 35},
		// Values: physical and virtual sizes, base, size, pitch.
		{0, 5}, {0, 6}, {0, 10}, {0, 11}, {0, 27}, {0, 28}, {0, 36},
	};
	for (const auto &c : cases) {
		fresh("fb=fb:640x480 console=fb genfb.type=3");
		fb_fail = c.fail;
		fb_fail_word = c.word;
		prop_dictionary_t d = registered(&genfb_cd);
		KT_EXPECT_EQ(nseen, 1);
		KT_EXPECT_EQ(c.word * 100 + (int)prop_dictionary_count(d), c.word * 100);
	}
	// The alpha tag's code is not looked at.
	fresh("fb=fb:640x480");
	fb_fail_word = 22;
	KT_EXPECT_EQ(u32(registered(&genfb_cd), "width"), 640u);
}

KTEST(rpi_machdep, the_edid_mode_is_taken_only_from_a_full_answer_with_a_preferred_timing)
{
	static const struct {
		bool timing, sum;
		int fail;
		int ret;
	} cases[] = {
		{true, true, 0, 1},
		{false, true, 0, 1},	// parsed, no preferred mode: sizes kept
		{true, false, 0, 0},
		{true, true, 1, 0},
		{true, true, 2, 0},
		{true, true, 3, 0},
		{true, true, 4, 0},
	};
	for (const auto &c : cases) {
		fresh(nullptr);
		make_edid(c.timing, c.sum);
		edid_fail = c.fail;
		uint32_t w = 7, h = 9;
		KT_EXPECT_EQ(rpi_fb_get_edid_mode(&w, &h), c.ret);
		KT_ASSERT_EQ(nseen, 1);
		expect_edid_request(seen[0], seen_first[0], seen_len[0]);
		const bool set = c.ret == 1 && c.timing;
		KT_EXPECT_EQ(w, set ? 1920u : 7u);
		KT_EXPECT_EQ(h, set ? 1080u : 9u);
	}
}

KTEST(rpi_machdep, the_sd_hosts_clock_is_the_answers_rate_when_answered_and_not_zero)
{
	static const struct {
		uint32_t buf, tag, rate;
		bool set;
	} cases[] = {
		{VCPROP_REQ_SUCCESS, VCPROPTAG_RESPONSE | 8, 250000000, true},
		{VCPROP_REQ_SUCCESS, VCPROPTAG_RESPONSE | 8, 1, true},
		{VCPROP_REQ_SUCCESS, VCPROPTAG_RESPONSE | 8, 0, false},
		{0, VCPROPTAG_RESPONSE | 8, 250000000, false},
		{VCPROP_REQ_SUCCESS, 8, 250000000, false},
	};
	for (const auto &c : cases) {
		fresh(nullptr);
		answer.vb_hdr.vpb_rcode = c.buf;
		answer.vbt_emmcclockrate.tag.vpt_rcode = c.tag;
		answer.vbt_emmcclockrate.rate = c.rate;
		answer.vbt_armclockrate.tag.vpt_rcode = VCPROPTAG_RESPONSE | 8;
		answer.vbt_armclockrate.rate = 700000000;
		prop_dictionary_t d = registered(&sdhc_cd);
		if (c.set) {
			KT_EXPECT_EQ(u32(d, "frequency"), c.rate);
			KT_EXPECT_EQ(prop_dictionary_count(d), 1u);
		} else
			KT_EXPECT_EQ(prop_dictionary_count(d), 0u);
		KT_EXPECT_EQ(nseen, 0);
	}
}

KTEST(rpi_machdep, the_first_card_disk_is_the_booted_device_partition_0)
{
	fresh(nullptr);
	struct device other = {};
	other.dv_cfdriver = &wd_cd;
	registered(&ld_cd, &other);	// a disk on another bus
	KT_EXPECT(booted_device == nullptr);
	KT_EXPECT_EQ(booted_partition, 7);

	parent = {};
	parent.dv_cfdriver = &sdmmc_cd;
	registered(&ld_cd, &parent);
	KT_EXPECT(booted_device == &dev);
	KT_EXPECT_EQ(booted_partition, 0);

	// A second card's disk leaves the first one booted.
	struct device first = dev;
	booted_device = &first;
	booted_partition = 3;
	registered(&ld_cd, &parent);
	KT_EXPECT(booted_device == &first);
	KT_EXPECT_EQ(booted_partition, 3);

	// Another device under the card's bus is not a disk.
	booted_device = nullptr;
	registered(&sdhc_cd, &parent);
	KT_EXPECT(booted_device == nullptr);
}

KTEST(rpi_machdep, the_lan_chip_gets_the_answers_address_low_byte_first)
{
	static const struct {
		uint32_t buf, tag;
		bool set;
	} cases[] = {
		{VCPROP_REQ_SUCCESS, VCPROPTAG_RESPONSE | 6, true},
		{0, VCPROPTAG_RESPONSE | 6, false},
		{VCPROP_REQ_SUCCESS, 6, false},
	};
	for (const auto &c : cases) {
		fresh(nullptr);
		answer.vb_hdr.vpb_rcode = c.buf;
		answer.vbt_macaddr.tag.vpt_rcode = c.tag;
		answer.vbt_macaddr.addr[0] = 0x44332211;
		answer.vbt_macaddr.addr[1] = 0xaa996655;
		prop_dictionary_t d = registered(&usmsc_cd);
		prop_data_t pd = (prop_data_t)prop_dictionary_get(d, "mac-address");
		if (!c.set) {
			KT_EXPECT(pd == nullptr);
			KT_EXPECT_EQ(prop_dictionary_count(d), 0u);
			continue;
		}
		KT_ASSERT(pd != nullptr);
		KT_ASSERT_EQ(prop_data_size(pd), 6u);
		static const uint8_t want[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
		KT_EXPECT_EQ(memcmp(prop_data_data_nocopy(pd), want, 6), 0);
		KT_EXPECT_EQ(prop_dictionary_count(d), 1u);
	}
	// Other devices get nothing from the answer.
	fresh(nullptr);
	answer.vb_hdr.vpb_rcode = VCPROP_REQ_SUCCESS;
	answer.vbt_macaddr.tag.vpt_rcode = VCPROPTAG_RESPONSE | 6;
	answer.vbt_emmcclockrate.tag.vpt_rcode = VCPROPTAG_RESPONSE | 8;
	answer.vbt_emmcclockrate.rate = 5;
	KT_EXPECT_EQ(prop_dictionary_count(registered(&wd_cd)), 0u);
	KT_EXPECT_EQ(nseen, 0);
}
