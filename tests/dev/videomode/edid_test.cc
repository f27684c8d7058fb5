// EDID parsing against blocks built in Python and read by edid-decode,
// the standard-timing rules, and GTF against a Python transcription.

#include "dev/videomode/edidvar.h"
#include "lib/libkern/libkern.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "tests/dev/videomode/edid_host.h"
#include "tests/runner/ktest.h"

namespace {

uint8_t blk[128];
struct edid_info info;
char theirs[4096], ours[4096];

int
get_block(int which)
{
	struct edid_host_req r = {};
	r.which = which;
	r.block = blk;
	return (int)hw_test_hook("edid_block", (int64_t)(uintptr_t)&r);
}

int
decode(void)
{
	struct edid_host_req r = {};
	r.block = blk;
	r.out = theirs;
	r.outlen = sizeof(theirs);
	return (int)hw_test_hook("edid_decode", (int64_t)(uintptr_t)&r);
}

// The record as edid_blocks.py lists edid-decode's reading: identity, then
// the distinct modes sorted.
void
summarise(const struct edid_info *e)
{
	char modes[EDID_MAX_MODES][32];
	int n = 0;
	for (int i = 0; i < e->edid_nmodes; i++) {
		char m[32];
		snprintf(m, sizeof(m), "mode %dx%d@%d", e->edid_modes[i].hdisplay,
		    e->edid_modes[i].vdisplay, videomode_refresh(&e->edid_modes[i]));
		int j = 0;
		while (j < n && strcmp(modes[j], m) < 0)
			j++;
		if (j < n && strcmp(modes[j], m) == 0)
			continue;
		memmove(modes[j + 1], modes[j], sizeof(modes[0]) * (size_t)(n - j));
		strlcpy(modes[j], m, sizeof(modes[j]));
		n++;
	}
	size_t o = (size_t)snprintf(ours, sizeof(ours), "vendor %s\nproduct %04x\nserial %s\n",
	    e->edid_vendor, e->edid_product, e->edid_serial);
	if (e->edid_productname[0] && strcmp(e->edid_productname, "Ultrascan 14XE") != 0)
		o += (size_t)snprintf(ours + o, sizeof(ours) - o, "name %s\n", e->edid_productname);
	for (int i = 0; i < n; i++)
		o += (size_t)snprintf(ours + o, sizeof(ours) - o, "%s\n", modes[i]);
}

// Drops one line from edid-decode's listing: a mode it knows that the
// standard-mode table does not.
void
drop_line(char *text, const char *line)
{
	char *p = strstr(text, line);
	if (p != nullptr)
		memmove(p, p + strlen(line), strlen(p + strlen(line)) + 1);
}

const struct videomode *
find(const struct edid_info *e, int w, int h, int hz)
{
	for (int i = 0; i < e->edid_nmodes; i++)
		if (e->edid_modes[i].hdisplay == w && e->edid_modes[i].vdisplay == h &&
		    videomode_refresh(&e->edid_modes[i]) == hz)
			return &e->edid_modes[i];
	return nullptr;
}

} // namespace

KTEST(edid, identity_and_modes_agree_with_edid_decode)
{
	KT_ASSERT_EQ(get_block(0), 0);
	KT_EXPECT_EQ(edid_is_valid(blk), 0);
	memset(&info, 0, sizeof(info));
	KT_ASSERT_EQ(edid_parse(blk, &info), 0);
	KT_ASSERT_EQ(decode(), 0);
	summarise(&info);
	KT_EXPECT_STREQ(ours, theirs);
	KT_EXPECT_STREQ(info.edid_vendorname, "Dell");
	KT_EXPECT_STREQ(info.edid_productname, "Zorvex 17");	// the line feed cut
	KT_EXPECT_STREQ(info.edid_serial, "01020304");
	KT_EXPECT_EQ(info.edid_year, 2010);
	KT_EXPECT_EQ(info.edid_week, 10);
	KT_EXPECT_EQ(info.edid_version, 1);
	KT_EXPECT_EQ(info.edid_revision, 3);
	KT_EXPECT_EQ(info.edid_gamma, 220);
	KT_EXPECT_EQ(info.edid_chroma.ec_redx, 639);	// 0x28f = 655 of 1024
	KT_EXPECT_EQ(info.edid_chroma.ec_whitey, 329);

	// The detailed 1024x768 timing took the established mode's place and
	// is preferred; the stereo one is not a mode.
	KT_EXPECT_EQ(info.edid_nmodes, 6);
	const struct videomode *m = find(&info, 1024, 768, 60);
	KT_ASSERT(m != nullptr);
	KT_EXPECT(info.edid_preferred_mode == m);
	KT_EXPECT_EQ(m->dot_clock, 64000);
	KT_EXPECT_EQ(m->hsync_start, 1040);
	KT_EXPECT_EQ(m->hsync_end, 1168);
	KT_EXPECT_EQ(m->htotal, 1328);
	KT_EXPECT_EQ(m->vsync_start, 771);
	KT_EXPECT_EQ(m->vsync_end, 777);
	KT_EXPECT_EQ(m->vtotal, 806);
	KT_EXPECT_EQ(m->flags, VID_PHSYNC | VID_PVSYNC);
	KT_EXPECT(m->name == nullptr);
	KT_EXPECT(m == &info.edid_modes[2]);
	KT_EXPECT(find(&info, 1280, 800, 60) != nullptr);

	// The range's clock rises to the fastest mode's (1600x1200, 162 MHz).
	KT_EXPECT_EQ(info.edid_have_range, 1);
	KT_EXPECT_EQ(info.edid_range.er_min_vfreq, 50);
	KT_EXPECT_EQ(info.edid_range.er_max_hfreq, 82);
	KT_EXPECT_EQ(info.edid_range.er_max_clock, 162);
	edid_print(&info);
	edid_print(nullptr);
}

KTEST(edid, serial_comment_range_and_more_standard_timings)
{
	KT_ASSERT_EQ(get_block(3), 0);
	memset(&info, 0, sizeof(info));
	KT_ASSERT_EQ(edid_parse(blk, &info), 0);
	KT_ASSERT_EQ(decode(), 0);
	// The serial descriptor replaces the number's serial.
	drop_line(theirs, "serial deadbeef\n");
	drop_line(theirs, "mode 640x480@67\n");	// not among the standard modes
	summarise(&info);
	char *s = strstr(ours, "serial ABC123\n");
	KT_ASSERT(s != nullptr);
	memmove(s, s + 14, strlen(s + 14) + 1);
	KT_EXPECT_STREQ(ours, theirs);
	KT_EXPECT_STREQ(info.edid_vendor, "ZZZ");
	KT_EXPECT_STREQ(info.edid_vendorname, "");
	KT_EXPECT_STREQ(info.edid_productname, "");
	KT_EXPECT_STREQ(info.edid_comment, "a comment");
	KT_EXPECT_STREQ(info.edid_serial, "ABC123");
	KT_EXPECT(info.edid_preferred_mode == nullptr);
	// 1152x864x75 is listed twice in the block and once in the record.
	KT_EXPECT_EQ(info.edid_nmodes, 7);
	const struct edid_range &r = info.edid_range;
	KT_EXPECT_EQ(r.er_have_gtf2, 1);
	KT_EXPECT_EQ(r.er_gtf2_hfreq, 120);
	KT_EXPECT_EQ(r.er_gtf2_c, 40);
	KT_EXPECT_EQ(r.er_gtf2_m, 600);
	KT_EXPECT_EQ(r.er_gtf2_k, 128);
	KT_EXPECT_EQ(r.er_gtf2_j, 20);
	KT_EXPECT_EQ(r.er_max_clock, 200);	// above every mode's
	edid_print(&info);
}

KTEST(edid, bad_checksum_or_header_leaves_the_record_untouched)
{
	const int bad[] = {1, 2};
	for (int which : bad) {
		KT_ASSERT_EQ(get_block(which), 0);
		KT_EXPECT_EQ(edid_is_valid(blk), EINVAL);
		memset(&info, 0x5a, sizeof(info));
		KT_EXPECT_EQ(edid_parse(blk, &info), -1);
		const uint8_t *p = (const uint8_t *)&info;
		int changed = 0;
		for (size_t i = 0; i < sizeof(info); i++)
			changed += p[i] != 0x5a;
		KT_EXPECT_EQ(changed, 0);
	}
}

KTEST(edid, standard_timings_from_the_table_or_from_gtf)
{
	struct {
		uint8_t b0, b1;
		int result, w, h, hz, clock;
	} cases[] = {
		{1, 1, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0}, {0x20, 0x20, 0, 0, 0, 0, 0},
		{129, 0x80, 1, 1280, 1024, 60, 108000},	// 5:4, in the table
		{129, 0x00, 1, 1280, 800, 60, 83462},	// 16:10, GTF
		{129, 0xc0, 1, 1280, 720, 60, 74482},	// 16:9, GTF
		{69, 0x4f, 1, 800, 600, 75, 49500},	// 4:3, 75 Hz
		{113, 0x40, 1, 1152, 864, 60, 0},
	};
	for (const auto &k : cases) {
		uint8_t p[2] = {k.b0, k.b1};
		struct videomode m;
		memset(&m, 0x77, sizeof(m));
		KT_EXPECT_EQ(edid_std_timing(p, &m), k.result);
		if (!k.result)
			continue;
		KT_EXPECT_EQ(m.hdisplay, k.w);
		KT_EXPECT_EQ(m.vdisplay, k.h);
		KT_EXPECT_EQ(videomode_refresh(&m), k.hz);
		if (k.clock)
			KT_EXPECT_EQ(m.dot_clock, k.clock);
		if (m.name == nullptr)
			KT_EXPECT_EQ(m.flags, 0);	// nothing stale from the caller
	}
	KT_EXPECT(edid_mode_lookup_list("1280x800x60") == nullptr);
	KT_EXPECT(edid_mode_lookup_list("320x175x85") == nullptr);	// the halves
	const struct videomode *l = edid_mode_lookup_list("1024x768x87i");
	KT_ASSERT(l != nullptr);
	KT_EXPECT_EQ(l->flags, VID_PHSYNC | VID_PVSYNC | VID_INTERLACE);
	KT_EXPECT_EQ(videomode_list[46 + 45].dot_clock, 105560 / 2);
	KT_EXPECT_STREQ(videomode_list[46].name, "320x175x85");
}

KTEST(edid, gtf_equals_the_python_transcription)
{
	struct {
		int w, h, hz;
	} modes[] = {
		{1280, 800, 60}, {640, 480, 60}, {1024, 768, 75}, {1920, 1080, 60}, {1366, 768, 60},
		{800, 600, 85}, {1600, 1200, 100}, {320, 240, 50}, {2560, 1600, 60}, {1283, 720, 72},
	};
	for (const auto &k : modes) {
		struct edid_host_req r = {};
		r.which = k.w;
		r.height = k.h;
		r.refresh = k.hz;
		KT_ASSERT_EQ(hw_test_hook("edid_gtf", (int64_t)(uintptr_t)&r), 0);
		struct videomode m = {};
		vesagtf_mode((unsigned)k.w, (unsigned)k.h, (unsigned)k.hz, &m);
		const int got[9] = {m.dot_clock, m.hdisplay, m.hsync_start, m.hsync_end, m.htotal,
		    m.vdisplay, m.vsync_start, m.vsync_end, m.vtotal};
		for (int i = 0; i < 9; i++)
			KT_EXPECT_EQ(got[i], r.timing[i]);
	}
}

// The formula's published modelines (default parameters, no margins, not
// interlaced): the clock in MHz to two places, then the horizontal and
// vertical timings. The clock may differ by a unit of the last place:
// the line period is taken to the nanosecond.
KTEST(edid, gtf_gives_the_published_modelines)
{
	struct {
		int w, h, hz, clock10k;
		int timing[8];
	} modes[] = {
		{640, 480, 60, 2386, {640, 656, 720, 800, 480, 481, 484, 497}},
		{800, 600, 60, 3822, {800, 832, 912, 1024, 600, 601, 604, 622}},
		{1024, 768, 60, 6411, {1024, 1080, 1184, 1344, 768, 769, 772, 795}},
		{1920, 1080, 60, 17280, {1920, 2040, 2248, 2576, 1080, 1081, 1084, 1118}},
	};
	for (const auto &k : modes) {
		struct videomode m = {};
		vesagtf_mode((unsigned)k.w, (unsigned)k.h, (unsigned)k.hz, &m);
		KT_EXPECT(m.dot_clock >= k.clock10k * 10 - 10 && m.dot_clock <= k.clock10k * 10 + 10);
		const int got[8] = {m.hdisplay, m.hsync_start, m.hsync_end, m.htotal, m.vdisplay,
		    m.vsync_start, m.vsync_end, m.vtotal};
		for (int i = 0; i < 8; i++)
			KT_EXPECT_EQ(got[i], k.timing[i]);
	}
}

namespace {

uint32_t rng = 0x9e3779b9;

uint32_t
next(void)
{
	rng ^= rng << 13;
	rng ^= rng >> 17;
	rng ^= rng << 5;
	return rng;
}

bool
terminated(const char *s, size_t n)
{
	for (size_t i = 0; i < n; i++)
		if (s[i] == 0)
			return true;
	return false;
}

} // namespace

// Mutated blocks with their checksum fixed up: every parse stays inside the
// record, and printing what it found never fails.
KTEST(edid_fuzz, mutated_blocks_parse_and_print_within_the_record)
{
	uint8_t base[2][128];
	for (int b = 0; b < 2; b++) {
		KT_ASSERT_EQ(get_block(b == 0 ? 0 : 3), 0);
		memcpy(base[b], blk, 128);
	}
	int parsed = 0;
	for (int round = 0; round < 4000; round++) {
		memcpy(blk, base[round & 1], 128);
		const int flips = 1 + (int)(next() % 12);
		for (int i = 0; i < flips; i++) {
			// Mostly the descriptors and timings; now and then the header.
			int at = (next() % 8) == 0 ? (int)(next() % 128) : 35 + (int)(next() % 91);
			blk[at] = (uint8_t)next();
		}
		uint8_t sum = 0;
		for (int i = 0; i < 127; i++)
			sum = (uint8_t)(sum + blk[i]);
		blk[127] = (uint8_t)-sum;
		memset(&info, 0, sizeof(info));
		const int r = edid_parse(blk, &info);
		if (r != 0) {
			KT_EXPECT_EQ(r, -1);
			KT_EXPECT_EQ(edid_is_valid(blk), EINVAL);
			continue;
		}
		parsed++;
		KT_ASSERT(info.edid_nmodes >= 0 && info.edid_nmodes <= EDID_MAX_MODES);
		KT_ASSERT(info.edid_preferred_mode == nullptr ||
		    (info.edid_preferred_mode >= info.edid_modes &&
		    info.edid_preferred_mode < info.edid_modes + info.edid_nmodes));
		KT_ASSERT(terminated(info.edid_vendorname, 16) && terminated(info.edid_productname, 16) &&
		    terminated(info.edid_comment, 16) && terminated(info.edid_serial, 16));
		edid_print(&info);
	}
	KT_EXPECT_GT(parsed, 3000);
}
