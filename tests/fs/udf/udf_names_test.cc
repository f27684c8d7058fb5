// The UDF conversions that need no volume: name translation and coding,
// descriptor tags and sizes, timestamps, sparable-partition translation.
// CRC values are CRC-16/XMODEM as Python's binascii.crc_hqx computes them.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/time.h"
#include "lib/libkern/libkern.h"
#include "fs/udf/udf.h"
#include "tests/runner/ktest.h"
#include "tests/fs/udf/udf_env.h"

namespace {

// The translated form of a name of 16-bit characters, as UTF-8.
void
trans(const uint16_t *in, int n, char *out)
{
	// The callers here pass at most 256 units. Each result unit is narrowed to one char, so this
	// helper suits only results that stay in ASCII.
	uint16_t t[300];
	const int m = UDFTransName(t, in, n);
	for (int i = 0; i < m; i++)
		out[i] = (char)t[i];
	out[m] = 0;
}

// Widens each byte without a terminator; the length goes back through n. The cast to uint8_t keeps
// a byte of 0x80 or more from being sign-extended into 0xFFxx.
void
ascii16(const char *s, uint16_t *out, int *n)
{
	*n = 0;
	while (*s != 0)
		out[(*n)++] = (uint8_t)*s++;
}

} // namespace

KTEST(udf_names, translation_and_coding_edges)
{
	udf_env_boot();
	// 0x31C3 is the well-known check value of CRC-16/XMODEM, so a wrong polynomial, start value or
	// bit order shows here before the name cases that depend on it.
	KT_EXPECT_EQ(udf_cksum((const uint8_t *)"123456789", 9), 0x31C3);
	uint16_t in[300];
	char out[600];
	int n;
	// A run of bad characters becomes one mark, so "a/b" and "a//b" both read "a_b"; the CRC is
	// taken over the original name and keeps them apart. A name that needs no change gets no CRC,
	// even with a dot at its end.
	const struct {
		const char *name, *want;
	} cases[] = {
		{"a/b", "a_b#559E"},
		{"a//b", "a_b#8025"},
		{"x\x01.doc", "x_#D504.doc"},
		{"name.", "name."},
		{"what?", "what?"},
	};
	for (const auto &c : cases) {
		ascii16(c.name, in, &n);
		trans(in, n, out);
		KT_EXPECT_STREQ(out, c.want);
	}
	// The limit is 255 units. A name of 255 passes unchanged; one of 256 keeps its first 250 and
	// gets the five units of "#0FE7", 255 again, so index 249 is the last kept 'a'.
	for (int i = 0; i < 256; i++)
		in[i] = 'a';
	trans(in, 255, out);
	KT_EXPECT_EQ(strlen(out), 255u);
	trans(in, 256, out);
	KT_EXPECT_EQ(strlen(out), 255u);
	KT_EXPECT_EQ(memcmp(out + 250, "#0FE7", 5), 0);
	KT_EXPECT_EQ(out[249], 'a');

	// Compressed Unicode.
	const uint8_t odd[] = {16, 0x00, 0x41, 0x00};
	uint16_t u[4];
	KT_EXPECT_EQ(udf_UncompressUnicode(4, odd, u), 2);
	KT_EXPECT_EQ(u[0], 0x0041);
	KT_EXPECT_EQ(u[1], 0x0000);
	// Only 8 and 16 are widths; 9 when reading and 12 when writing are refused with -1.
	const uint8_t bad[] = {9, 'a'};
	KT_EXPECT_EQ(udf_UncompressUnicode(2, bad, u), -1);
	uint8_t cbuf[8];
	KT_EXPECT_EQ(udf_CompressUnicode(1, 12, u, cbuf), -1);

	// Recorded names to UTF-8, with room limits.
	uint8_t chsp[64];
	udf_osta_charset(chsp);
	const uint8_t abc[] = {8, 'a', 'b', 'c'};
	udf_to_unix_name(out, 10, abc, 4, chsp);
	KT_EXPECT_STREQ(out, "abc");
	// The limit counts bytes of text without the terminator: 2 leaves room for "ab", and the
	// buffer must hold one byte more.
	udf_to_unix_name(out, 2, abc, 4, chsp);
	KT_EXPECT_STREQ(out, "ab");
	const uint8_t e_acute[] = {16, 0x00, 0xE9}, euro[] = {16, 0x20, 0xAC};
	udf_to_unix_name(out, 10, e_acute, 3, chsp);
	KT_EXPECT_STREQ(out, "\xC3\xA9");
	udf_to_unix_name(out, 10, euro, 3, chsp);
	KT_EXPECT_STREQ(out, "\xE2\x82\xAC");
	// The euro sign needs three bytes. With room for two it is dropped whole, as half a sequence
	// would not be valid UTF-8.
	udf_to_unix_name(out, 2, euro, 3, chsp);
	KT_EXPECT_STREQ(out, "");

	// UTF-8 to recorded names.
	uint8_t rec[64], len;
	// U+00E9 fits in 8 bits, so the record is the width byte 8 and one byte, length 2. The euro
	// sign, U+20AC, forces width 16 and two bytes, high byte first, length 3.
	unix_to_udf_name(rec, &len, "\xC3\xA9", 2, chsp);
	KT_EXPECT_EQ(len, 2);
	KT_EXPECT_EQ(rec[0], 8);
	KT_EXPECT_EQ(rec[1], 0xE9);
	unix_to_udf_name(rec, &len, "\xE2\x82\xAC", 3, chsp);
	KT_EXPECT_EQ(len, 3);
	KT_EXPECT_EQ(rec[0], 16);
	KT_EXPECT_EQ(rec[1], 0x20);
	KT_EXPECT_EQ(rec[2], 0xAC);
	// A continuation byte with nothing before it is no UTF-8 sequence; it is recorded as the
	// character of its own value instead of failing the name.
	unix_to_udf_name(rec, &len, "\x80", 1, chsp);
	KT_EXPECT_EQ(len, 2);
	KT_EXPECT_EQ(rec[1], 0x80);
}

// The revision is read from offset 40 of the logical volume information, so a bare mount structure
// with that one buffer is enough. Stored little-endian, 0x0150 appears in the suffix as 0x50,
// 0x01; the last two kinds carry no revision.
KTEST(udf_names, identifiers_carry_the_suffix_of_their_kind)
{
	uint8_t info[64];
	memset(info, 0, sizeof(info));
	udf_wr16(info + 40, 0x0150);
	struct udf_mount ump;
	memset(&ump, 0, sizeof(ump));
	ump.logvol_info = info;
	const struct {
		void (*add)(struct udf_mount *, uint8_t *);
		uint8_t suffix[8];
	} cases[] = {
		{udf_add_domain_regid, {0x50, 0x01, 0, 0, 0, 0, 0, 0}},
		{udf_add_udf_regid, {0x50, 0x01, 4, 8, 0, 0, 0, 0}},
		{udf_add_impl_regid, {4, 8, 0, 0, 0, 0, 0, 0}},
		{udf_add_app_regid, {0, 5, 0, 0, 0, 0, 0, 0}},
	};
	for (const auto &c : cases) {
		uint8_t regid[32];
		// The filler shows any byte left unwritten: the flags byte at 0, the zero after the name,
		// and the zeros that end each suffix at 24 to 31.
		memset(regid, 0xAA, sizeof(regid));
		udf_set_regid(regid, "*OSTA UDF Compliant");
		c.add(&ump, regid);
		KT_EXPECT_EQ(regid[0], 0);
		KT_EXPECT_STREQ((const char *)regid + 1, "*OSTA UDF Compliant");
		KT_EXPECT_EQ(memcmp(regid + 24, c.suffix, 8), 0);
	}
}

KTEST(udf_names, allocation_extents_keep_a_header_crc_before_revision_2_01)
{
	uint8_t info[64];
	memset(info, 0, sizeof(info));
	struct udf_mount ump;
	memset(&ump, 0, sizeof(ump));
	ump.logvol_info = info;
	// For the older revisions the CRC covers only the 8 header bytes after the 16-byte tag, so the
	// length falls from 40 to 8 and the descriptors that follow are not covered. From 2.01 on the
	// 40 stays.
	const struct {
		uint16_t rev, want_crc_len;
	} cases[] = {
		{0x0102, 8},
		{0x0150, 8},
		{0x0201, 40},
		{0x0250, 40},
	};
	for (const auto &c : cases) {
		udf_wr16(info + 40, c.rev);
		uint8_t aed[512];
		memset(aed, 0, sizeof(aed));
		udf_wr16(aed, TAGID_ALLOCEXTENT);
		udf_wr16(aed + 2, 2);
		udf_wr32(aed + 20, 16);
		udf_wr16(aed + 10, 40);
		// The tag has no sums yet, so the two checks below pass only if the fixup makes them, also
		// for the revisions where the length is kept. It has to compute them after changing the
		// length, which the tag checksum covers.
		udf_fixup_node_internals(&ump, aed, UDF_C_FILENODE);
		KT_EXPECT_EQ(udf_rw16(aed + 10), c.want_crc_len);
		KT_EXPECT_EQ(udf_check_tag(aed), 0);
		KT_EXPECT_EQ(udf_check_tag_payload(aed, 512), 0);
		// Other content classes are not touched.
		udf_wr16(aed + 10, 40);
		udf_fixup_node_internals(&ump, aed, UDF_C_RAW);
		KT_EXPECT_EQ(udf_rw16(aed + 10), 40);
	}
}

KTEST(udf_names, descriptor_tags_and_sizes)
{
	uint8_t d[2048];
	memset(d, 0, sizeof(d));
	udf_wr16(d, TAGID_FSD);
	udf_wr16(d + 2, 3);
	for (int i = 16; i < 512; i++)
		d[i] = (uint8_t)i;
	// 496 is the 512-byte descriptor without its 16-byte tag. The length must be in place before
	// the sums are made, since it says how far the CRC runs and is itself part of the tag
	// checksum.
	udf_wr16(d + 10, 496);
	udf_validate_tag_and_crc_sums(d);
	KT_EXPECT_EQ(udf_check_tag(d), 0);
	KT_EXPECT_EQ(udf_check_tag_payload(d, 512), 0);
	// A CRC length beyond the room given is EIO, found before any comparison of sums; a sum that
	// differs is EINVAL.
	KT_EXPECT_EQ(udf_check_tag_payload(d, 100), EIO);
	// Byte 4 holds the tag checksum. It is tried one too high and one too low, then put back, so
	// that the payload checks below start from a good tag.
	d[4]++;
	KT_EXPECT_EQ(udf_check_tag(d), EINVAL);
	d[4] -= 2;
	KT_EXPECT_EQ(udf_check_tag(d), EINVAL);
	d[4]++;
	KT_EXPECT_EQ(udf_check_tag(d), 0);
	d[100] ^= 1;
	KT_EXPECT_EQ(udf_check_tag_payload(d, 512), EINVAL);
	// With a CRC length of 0 no byte is covered, so the payload passes although byte 100 is still
	// changed.
	udf_wr16(d + 10, 0);
	KT_EXPECT_EQ(udf_check_tag_payload(d, 512), 0);

	memset(d, 0, sizeof(d));
	udf_wr16(d, TAGID_FID);
	d[FID_L_FI] = 1;
	// The fixed part is 38 bytes and the sum is rounded up to a multiple of 4: 38 + 1 = 39 gives
	// 40, and 38 + 2 + 2 = 42 gives 44.
	KT_EXPECT_EQ(udf_fidsize(d), 40u);
	d[FID_L_FI] = 2;
	udf_wr16(d + FID_L_IU, 2);
	KT_EXPECT_EQ(udf_fidsize(d), 44u);
	memset(d, 0, sizeof(d));
	udf_wr16(d, TAGID_LOGVOL_INTEGRITY);
	udf_wr32(d + 72, 1);
	udf_wr32(d + 76, 46);
	// One partition takes 8 bytes after the fixed 80, and 46 bytes of implementation use follow:
	// 80 + 8 + 46 = 134. The second argument is the block size to round up to; 0 gives 0 instead
	// of a division by zero.
	KT_EXPECT_EQ(udf_tagsize(d, 1), 134u);
	KT_EXPECT_EQ(udf_tagsize(d, 2048), 2048u);
	KT_EXPECT_EQ(udf_tagsize(d, 0), 0u);
	udf_wr16(d, 300);
	KT_EXPECT_EQ(udf_tagsize(d, 1), 512u);
	// Lengths from the medium do not wrap.
	udf_wr16(d, TAGID_FENTRY);
	udf_wr32(d + FE_L_EA, 0xFFFFFFFF);
	udf_wr32(d + FE_L_AD, 0xFFFFFFFF);
	// The sum needs 64 bits: 8589934766 would wrap to 174 in 32 bits and pass for a small
	// descriptor.
	KT_EXPECT_EQ(udf_tagsize(d, 1), 176u + 2 * 0xFFFFFFFFull);
}

// A descriptor whose tag Python made (binascii.crc_hqx over bytes 16 to
// 511, the tag checksum over bytes 0 to 15 but 4): it passes as it is, one
// byte changed inside either sum fails, one outside both does not, and
// the CRC length may equal the room given but not pass it.
KTEST(udf_names, a_tag_made_elsewhere_passes_and_each_byte_it_covers_counts)
{
	static const uint8_t tag[16] = {0x00, 0x01, 0x03, 0x00, 0xd2, 0x00, 0x34, 0x12,
	    0x72, 0x1f, 0xf0, 0x01, 0x03, 0x02, 0x01, 0x00};
	uint8_t d[2048];
	// Rebuilds the whole descriptor, so that each flip is judged alone and not on top of the one
	// before.
	auto make = [&]() {
		memset(d, 0, sizeof(d));
		memcpy(d, tag, sizeof(tag));
		for (int i = 16; i < 512; i++)
			d[i] = (uint8_t)(i * 7 + 3);
	};
	make();
	KT_EXPECT_EQ(udf_tagid(d), TAGID_FSD);
	KT_EXPECT_EQ(udf_check_tag(d), 0);
	KT_EXPECT_EQ(udf_check_tag_payload(d, 512), 0);
	static const struct {
		int at;
		int tag_error, payload_error;
	} flips[] = {
		{0, EINVAL, 0},
		{3, EINVAL, 0},
		{5, EINVAL, 0},
		{15, EINVAL, 0},
		{16, 0, EINVAL},
		{511, 0, EINVAL},
		{512, 0, 0},
	};
	for (const auto &f : flips) {
		make();
		d[f.at] ^= 0x10;
		KT_EXPECT_EQ(udf_check_tag(d), f.tag_error);
		// A flip inside the tag is judged by the tag check only, since bytes 8 to 11 there hold
		// the CRC and its length.
		if (f.at >= 16)
			KT_EXPECT_EQ(udf_check_tag_payload(d, 512), f.payload_error);
	}
	make();
	// The room is compared with the CRC length alone, not counting the tag: 496 is just enough,
	// 495 is one short.
	KT_EXPECT_EQ(udf_check_tag_payload(d, 496), 0);
	KT_EXPECT_EQ(udf_check_tag_payload(d, 495), EIO);
}

KTEST(udf_names, timestamps_convert_with_their_zone_and_the_mount_offset)
{
	struct udf_mount ump;
	memset(&ump, 0, sizeof(ump));
	uint8_t t[12] = {0, 0, 0xD2, 0x07, 6, 15, 12, 30, 45, 0, 0, 0};	// 2002-06-15 12:30:45
	struct timespec utc, ts;
	udf_wr16(t, 0x1000);
	udf_timestamp_to_timespec(&ump, t, &utc);
	KT_EXPECT_EQ((long long)utc.tv_sec, 1024144245LL);
	// The low 12 bits are the zone in minutes, signed. A clock 60 minutes ahead of UTC shows the
	// same reading 3600 seconds earlier in real time, so the result is smaller.
	udf_wr16(t, 0x1000 | 60);
	udf_timestamp_to_timespec(&ump, t, &ts);
	KT_EXPECT_EQ((long long)(utc.tv_sec - ts.tv_sec), 3600LL);
	// -2047 in 12 bits is 0x801, the value for no zone given; the time is then taken as UTC.
	udf_wr16(t, 0x1000 | (uint16_t)(-2047 & 0xFFF));
	udf_timestamp_to_timespec(&ump, t, &ts);
	KT_EXPECT_EQ((long long)ts.tv_sec, (long long)utc.tv_sec);
	// With type 0 in the top four bits the stamp names no zone of its own, and the mount's offset,
	// in seconds, is subtracted instead.
	ump.mount_args.utc_offset = 3600;
	udf_wr16(t, 0x0000);
	udf_timestamp_to_timespec(&ump, t, &ts);
	KT_EXPECT_EQ((long long)(utc.tv_sec - ts.tv_sec), 3600LL);
	struct timespec in;
	memset(&in, 0, sizeof(in));
	in.tv_sec = 1;
	// 234567 microseconds are split into two digits per byte: 23 hundredths of a second, 45
	// hundreds of microseconds, 67 microseconds.
	in.tv_nsec = 234567000;
	uint8_t out[12];
	udf_timespec_to_timestamp(&in, out);
	KT_EXPECT_EQ(out[9], 23);
	KT_EXPECT_EQ(out[10], 45);
	KT_EXPECT_EQ(out[11], 67);
	KT_EXPECT_EQ(udf_rw16(out), 0x1000);
	KT_EXPECT_EQ(udf_rw16(out + 2), 1970);
}

KTEST(udf_names, sparable_partitions_translate_through_the_sparing_table)
{
	udf_env_boot();
	static struct udf_mount ump;
	memset(&ump, 0, sizeof(ump));
	static uint8_t pd[512], st[64];
	udf_wr32(pd + 188, 0);
	udf_wr32(pd + 192, 100000);
	ump.partitions[0] = pd;
	ump.vtop_tp[0] = MAP_SPARABLE;
	ump.sparable_packet_size = 32;
	// One entry in the table: the packet starting at block 32 now lives at sector 5000. The
	// partition itself starts at sector 0, so unmapped blocks translate to their own number.
	udf_wr16(st + 48, 1);
	udf_wr32(st + 56, 32);
	udf_wr32(st + 60, 5000);
	ump.sparing_table = st;
	struct long_ad icb;
	memset(&icb, 0, sizeof(icb));
	// Block 33 is the second of packet 32 to 63, so it lands at 5000 + 1. The run stops at the
	// packet's end, 64 - 33 = 31 blocks, because the next packet may lie elsewhere.
	icb.lb_num = 33;
	uint32_t sector, run;
	KT_EXPECT_EQ(udf_translate_vtop(&ump, &icb, &sector, &run), 0);
	KT_EXPECT_EQ(sector, 5001u);
	KT_EXPECT_EQ(run, 31u);
	// Packet 64 to 95 has no entry and stays in place, yet its run also ends at the packet edge:
	// 96 - 70 = 26.
	icb.lb_num = 70;
	KT_EXPECT_EQ(udf_translate_vtop(&ump, &icb, &sector, &run), 0);
	KT_EXPECT_EQ(sector, 70u);
	KT_EXPECT_EQ(run, 26u);
	// The partition has blocks 0 to 99999, so its length is the first number refused.
	icb.lb_num = 100000;
	KT_EXPECT_EQ(udf_translate_vtop(&ump, &icb, &sector, &run), EINVAL);
	icb.part_num = 6;
	KT_EXPECT_EQ(udf_translate_vtop(&ump, &icb, &sector, &run), EINVAL);
}

KTEST(udf_names, allocation_descriptors_merge_when_adjacent_and_of_one_type)
{
	// The result is 0 when the second extent was absorbed and 1 when both remain. In the row with
	// a maximum of 2048, the first takes 1024 of the second's bytes; that is two blocks of 512, so
	// the second now starts at 12 + 2 = 14.
	const struct {
		uint32_t t1, len1, lb1, t2, len2, lb2, max;
		int result;
		uint32_t want1, want2, wantlb2;
	} cases[] = {
		{0, 1024, 10, 0, 512, 12, 1 << 30, 0, 1536, 0, 13},	// adjacent: absorbed
		{0, 1024, 10, 0, 512, 13, 1 << 30, 1, 1024, 512, 13},	// a gap
		{0, 1024, 10, 1, 512, 12, 1 << 30, 1, 1024, 512, 12},	// types differ
		{0, 1024, 10, 0, 2048, 12, 2048, 1, 2048, 1024, 14},	// up to the maximum
		{2, 512, 0, 2, 4096, 99, 1 << 30, 0, 4608, 0, 107},	// holes merge anywhere
	};
	for (const auto &c : cases) {
		struct long_ad a1, a2;
		memset(&a1, 0, sizeof(a1));
		memset(&a2, 0, sizeof(a2));
		// The top two bits of the length word are the extent's type and the low 30 its bytes,
		// hence the mask in the checks below.
		a1.len = c.t1 << 30 | c.len1;
		a1.lb_num = c.lb1;
		a2.len = c.t2 << 30 | c.len2;
		a2.lb_num = c.lb2;
		KT_EXPECT_EQ(udf_ads_merge(c.max, 512, &a1, &a2), c.result);
		KT_EXPECT_EQ(a1.len & 0x3FFFFFFF, c.want1);
		KT_EXPECT_EQ(a2.len & 0x3FFFFFFF, c.want2);
		KT_EXPECT_EQ(a2.lb_num, c.wantlb2);
	}
}

// Recorded names made presentable, against the published translation
// algorithm run independently (a script of the layouts, the CRC from
// Python's binascii.crc_hqx over the name's UTF-16BE bytes): marks for
// each run of characters a name may not hold, the CRC, and the extension
// kept at the name's end when it is short enough.
KTEST(udf_names, translation_follows_the_published_algorithm)
{
	udf_env_boot();
	// An extension of up to five characters goes behind the CRC; with six, as in ".abcdef", it is
	// treated as part of the name. When the name must be cut, the room is 255 - 5 - extension: 244
	// fills and "/.tx" make 248 units, the first 247 are kept, and so ".t" stands before the CRC
	// and ".tx" after it.
	static const struct {
		const char16_t *head;
		int nfill;	// times 'a' after the head
		const char16_t *tail;
		int len;
		const char16_t *end;	// the whole name when nfill is 0, else its end
	} cases[] = {
		{u"\u0141/\u00e9", 0, u"", 8, u"\u0141_\u00e9#3869"},
		{u"a b", 0, u"", 3, u"a b"},
		{u"a" u"\x1f" u"b", 0, u"", 8, u"a_b#903B"},
		{u"a" u"\x7f" u"b", 0, u"", 8, u"a_b#0B50"},
		{u"a~b", 0, u"", 3, u"a~b"},
		{u"long/name.txt", 0, u"", 18, u"long_name#2F5E.txt"},
		{u"a/b.tar.gz", 0, u"", 15, u"a_b.tar#FE9B.gz"},
		{u"a/b.abcde", 0, u"", 14, u"a_b#DE05.abcde"},
		{u"a/b.abcdef", 0, u"", 15, u"a_b.abcdef#6AED"},
		{u"x/y.", 0, u"", 9, u"x_y.#F9B4"},
		{u"a/b.c" u"\x01" u"" u"\x02" u"d", 0, u"", 12, u"a_b#ECC7.c_d"},
		{u"ab" u"\x01" u"" u"\x02" u"", 0, u"", 8, u"ab_#4156"},
		{u"" u"\x01" u"" u"\x02" u"", 0, u"", 6, u"_#1772"},
		{u"a/.b", 0, u"", 9, u"a_#B715.b"},
		{u"\u00e9\u0100\uffff/", 0, u"", 9, u"\u00e9\u0100\uffff_#27C2"},
		{u"", 300, u".txt", 255, u"aaaaa#3C1D.txt"},
		{u"", 250, u"/", 255, u"aaaaaaaaa#524B"},
		{u"", 249, u"/", 255, u"aaaaaaaa_#AE7C"},
		{u"", 260, u".abcde", 255, u"aaa#89EE.abcde"},
		{u"/", 254, u"", 255, u"aaaaaaaaa#8DB5"},
		{u"", 255, u"", 255, u"aaaaaaaaaaaaaa"},
		{u"", 244, u"/.tx", 255, u"aaa_.t#0F4F.tx"},
		{u"", 255, u".e" u"\x01" u"" u"\x01" u"", 255, u"aaaaaa#D344.e_"},
		{u"a/b.c" u"\x01" u"" u"\x01" u"" u"\x01" u"" u"\x01" u"", 0, u"", 11, u"a_b#721C.c_"},
		{u"a/b." u"\x01" u"" u"\x01" u"" u"\x01" u"" u"\x01" u"" u"\x01" u"", 0, u"", 10,
		    u"a_b#4C5E._"},
		{u"a/b." u"\x01" u"" u"\x01" u"x" u"\x01" u"" u"\x01" u"", 0, u"", 12, u"a_b#F9A4._x_"},
	};
	for (const auto &c : cases) {
		static uint16_t in[400], out[400];
		int n = 0;
		for (const char16_t *p = c.head; *p != 0; p++)
			in[n++] = *p;
		for (int i = 0; i < c.nfill; i++)
			in[n++] = 'a';
		for (const char16_t *p = c.tail; *p != 0; p++)
			in[n++] = *p;
		// Units written past the result would show as a wrong length.
		memset(out, 0xee, sizeof(out));
		const int m = UDFTransName(out, in, n);
		KT_EXPECT_EQ(m, c.len);
		int e = 0;
		while (c.end[e] != 0)
			e++;
		// A result shorter than the expected end fails here, before m - e could index in front of
		// the array.
		bool same = m >= e;
		for (int i = 0; same && i < e; i++)
			same = out[m - e + i] == c.end[i];
		// For filled names the part before the compared end is checked too: all 'a', except that a
		// head of "/" must have become one '_' at index 0.
		for (int i = 0; same && c.nfill > 0 && i < m - e; i++)
			same = out[i] == (i < (int)(c.head[0] != 0) ? '_' : 'a');
		if (!same)
			printf("case of %d units translated wrongly\n", n);
		KT_EXPECT(same);
	}
	// The attribute header's checksum: the sum of its first 48 bytes.
	uint8_t ea[64];
	// The highest byte is 47 * 5 = 235, so none wraps and the sum is 5 * 1128 = 5640. The 0xff
	// bytes behind would show if the sum ran past 48.
	memset(ea, 0xff, sizeof(ea));
	for (int i = 0; i < 48; i++)
		ea[i] = (uint8_t)(i * 5);
	KT_EXPECT_EQ(udf_ea_cksum(ea), (uint16_t)(5 * 47 * 48 / 2));
}

// Timestamps at their fields' limits, against Python's calendar.timegm and
// datetime: months and days outside their range read as the first, the
// zone at both ends of its range and the value that means none, leap days
// of the century rules, the 32-bit end of the seconds.
KTEST(udf_names, timestamps_at_their_field_limits)
{
	// Zones are signed minutes: 0x1fc4 is -60, so UTC is 3600 seconds later. Of the extreme values
	// only -2047 means none; 0x1800 is -2048 and is applied as a number, 122880 seconds. Seconds
	// are kept as 32 unsigned bits, so the second before 1970 reads as 4294967295.
	static const struct {
		uint16_t tz;
		int year, month, day, hour, min, sec, cs, hus, us;
		long long tv_sec;
		long tv_nsec;
	} in[] = {
		{0x1000, 2024, 2, 29, 23, 59, 59, 99, 99, 99, 1709251199LL, 999999000},
		{0x1000, 2000, 2, 29, 0, 0, 0, 0, 0, 0, 951782400LL, 0},
		{0x1000, 2100, 3, 1, 12, 0, 0, 1, 2, 3, 4107585600LL, 10203000},
		{0x1000, 1970, 1, 1, 0, 0, 0, 0, 0, 0, 0LL, 0},
		{0x1000, 1969, 12, 31, 23, 59, 59, 0, 0, 0, 4294967295LL, 0},
		{0x1000, 2001, 0, 15, 0, 0, 0, 0, 0, 0, 979516800LL, 0},
		{0x1000, 2001, 13, 15, 0, 0, 0, 0, 0, 0, 979516800LL, 0},
		{0x1000, 2001, 12, 0, 0, 0, 0, 0, 0, 0, 1007164800LL, 0},
		{0x1000, 2001, 12, 31, 0, 0, 0, 0, 0, 0, 1009756800LL, 0},
		{0x1000, 2001, 12, 32, 0, 0, 0, 0, 0, 0, 1007164800LL, 0},
		{0x1fc4, 2001, 1, 1, 0, 0, 0, 0, 0, 0, 978310800LL, 0},
		{0x17ff, 2001, 1, 1, 0, 0, 0, 0, 0, 0, 978184380LL, 0},
		{0x1800, 2001, 1, 1, 0, 0, 0, 0, 0, 0, 978430080LL, 0},
		{0x1000, 2106, 2, 7, 6, 28, 15, 0, 0, 0, 4294967295LL, 0},
	};
	for (const auto &c : in) {
		uint8_t t[12];
		udf_wr16(t, c.tz);
		udf_wr16(t + 2, (uint16_t)c.year);
		const int f[] = {c.month, c.day, c.hour, c.min, c.sec, c.cs, c.hus, c.us};
		for (int i = 0; i < 8; i++)
			t[4 + i] = (uint8_t)f[i];
		struct timespec ts;
		// No mount is needed here: each stamp has type 1, for which the mount's offset plays no
		// part.
		udf_timestamp_to_timespec(nullptr, t, &ts);
		KT_EXPECT_EQ((long long)ts.tv_sec, c.tv_sec);
		KT_EXPECT_EQ((long)ts.tv_nsec, c.tv_nsec);
	}
	// Nanoseconds are cut, not rounded: 999 leaves 0 microseconds. The first word is 0x1000, type
	// 1 with a zone of 0, stored low byte first.
	static const struct {
		long long tv_sec;
		long tv_nsec;
		uint8_t ts[12];
	} out[] = {
		{951782400, 999999000, {0x00, 0x10, 0xd0, 0x07, 2, 29, 0, 0, 0, 99, 99, 99}},
		{4294967295LL, 1000, {0x00, 0x10, 0x3a, 0x08, 2, 7, 6, 28, 15, 0, 0, 1}},
		{68256000, 500000, {0x00, 0x10, 0xb4, 0x07, 3, 1, 0, 0, 0, 0, 5, 0}},
		{1709251199, 0, {0x00, 0x10, 0xe8, 0x07, 2, 29, 23, 59, 59, 0, 0, 0}},
		{0, 999, {0x00, 0x10, 0xb2, 0x07, 1, 1, 0, 0, 0, 0, 0, 0}},
	};
	for (const auto &c : out) {
		struct timespec ts;
		ts.tv_sec = (time_t)c.tv_sec;
		ts.tv_nsec = c.tv_nsec;
		uint8_t t[12];
		memset(t, 0xee, sizeof(t));
		udf_timespec_to_timestamp(&ts, t);
		KT_EXPECT_EQ(memcmp(t, c.ts, sizeof(t)), 0);
	}
}

// Each kind's size from its own length fields, with every other byte set
// so that a field read one off shows; a CRC of one byte (Python's
// binascii.crc_hqx of 0x5a); UTF-8 at the ends of each sequence length.
KTEST(udf_names, sizes_by_kind_crcs_and_utf8_at_their_bounds)
{
	udf_env_boot();
	// An offset of -1 means the kind has no such field. A tag without length fields, as the
	// primary volume descriptor, counts as 512 bytes.
	static const struct {
		uint16_t tagid;
		int off[2], width[2];
		uint32_t value[2];
		uint64_t size;
	} kinds[] = {
		{TAGID_SPARING_TABLE, {48, -1}, {2, 0}, {3, 0}, 56 + 24},
		{TAGID_LOGVOL, {264, -1}, {4, 0}, {6, 0}, 446},
		{TAGID_UNALLOC_SPACE, {20, -1}, {4, 0}, {2, 0}, 40},
		{TAGID_LOGVOL_INTEGRITY, {72, 76}, {4, 4}, {2, 46}, 80 + 16 + 46},
		{TAGID_FID, {FID_L_IU, FID_L_FI}, {2, 1}, {0, 5}, 44},
		{TAGID_FID, {FID_L_IU, FID_L_FI}, {2, 1}, {3, 0}, 44},
		{TAGID_FENTRY, {FE_L_EA, FE_L_AD}, {4, 4}, {24, 16}, 216},
		{TAGID_SPACE_BITMAP, {20, -1}, {4, 0}, {100, 0}, 124},
		{TAGID_EXTFENTRY, {EFE_L_EA, EFE_L_AD}, {4, 4}, {0, 8}, 224},
		{TAGID_PRI_VOL, {-1, -1}, {0, 0}, {0, 0}, 512},
	};
	static uint8_t d[1024];
	for (const auto &k : kinds) {
		memset(d, 0x11, sizeof(d));
		udf_wr16(d, k.tagid);
		for (int i = 0; i < 2; i++) {
			if (k.off[i] < 0)
				continue;
			if (k.width[i] == 1)
				d[k.off[i]] = (uint8_t)k.value[i];
			else if (k.width[i] == 2)
				udf_wr16(d + k.off[i], (uint16_t)k.value[i]);
			else
				udf_wr32(d + k.off[i], k.value[i]);
		}
		// A block size of 1 shows the exact size; 512 shows the rounding, where 142 becomes 512.
		KT_EXPECT_EQ(udf_tagsize(d, 1), k.size);
		KT_EXPECT_EQ(udf_tagsize(d, 512), (k.size + 511) / 512 * 512);
	}

	memset(d, 0, 64);
	// The byte right after the tag is the only one covered, so a CRC that starts one byte off
	// would read a zero and differ.
	d[16] = 0x5a;
	udf_wr16(d + 10, 1);
	udf_validate_tag_and_crc_sums(d);
	KT_EXPECT_EQ(udf_rw16(d + 8), 0xfbbf);
	KT_EXPECT_EQ(udf_check_tag_payload(d, 1), 0);

	uint8_t chsp[64];
	udf_osta_charset(chsp);
	// U+0080 and U+07FF are the ends of the two-byte range, U+0800 is the first that needs three
	// bytes, and U+FFFD lies near the top of that range.
	const uint8_t edges[] = {16, 0x00, 0x80, 0x07, 0xff, 0x08, 0x00, 0xff, 0xfd};
	char out[64];
	udf_to_unix_name(out, sizeof(out), edges, sizeof(edges), chsp);
	KT_EXPECT_STREQ(out, "\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBD");
	// One character above 0xFF puts the whole name in 16 bits, which is why the stray 0xC3 after
	// the euro sign becomes 0x00, 0xC3. Cut, broken and four-byte sequences are not decoded: their
	// bytes are recorded one by one as characters.
	static const struct {
		const char *utf8;
		uint8_t rec[12];
		uint8_t len;
	} names[] = {
		{"\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBD",
		    {16, 0x00, 0x80, 0x07, 0xff, 0x08, 0x00, 0xff, 0xfd}, 9},
		{"\xC2\x80\xC3\xBF", {8, 0x80, 0xff}, 3},
		{"a\xE2\x82", {8, 'a', 0xE2, 0x82}, 4},		// cut short
		{"\xC3\x41", {8, 0xC3, 0x41}, 3},		// no continuation
		{"\xF0\x9F\x98\x80", {8, 0xF0, 0x9F, 0x98, 0x80}, 5},
		{"\xE2\x82\xAC\xC3", {16, 0x20, 0xAC, 0x00, 0xC3}, 5},
	};
	for (const auto &n : names) {
		uint8_t rec[64], len = 0;
		memset(rec, 0xee, sizeof(rec));
		unix_to_udf_name(rec, &len, n.utf8, (int)strlen(n.utf8), chsp);
		KT_EXPECT_EQ(len, n.len);
		KT_EXPECT_EQ(memcmp(rec, n.rec, n.len), 0);
	}
}

namespace {

// A file entry whose attribute area holds a header (implementation-use
// attributes from offset impl), a type 1 attribute of 20 bytes at 24 and
// an implementation-use attribute of iu_len bytes named name after it.
void
ea_entry(uint8_t *fe, uint32_t l_ea, uint32_t impl, uint32_t iu_len, const char *name)
{
	memset(fe, 0, 2048);
	udf_wr16(fe, TAGID_FENTRY);
	// The same attributes are laid out whatever l_ea says, so a short area differs only in its
	// stated length, and a search that ran past it would find real attributes there.
	udf_wr32(fe + FE_L_EA, l_ea);
	uint8_t *h = fe + FE_DATA;
	udf_wr16(h, TAGID_EXTATTR_HDR);
	udf_wr32(h + 16, impl);
	udf_wr32(h + 20, 0xFFFFFFFF);
	// The CRC covers just the two offsets at 16 to 23. They have to be written before the sums are
	// made, while the attributes behind can be filled in afterwards.
	udf_wr16(h + 10, 8);
	udf_validate_tag_and_crc_sums(h);
	udf_wr32(h + 24, 1);
	h[28] = 3;
	udf_wr32(h + 32, 20);
	udf_wr32(h + 44, 2048);
	h[48] = 3;
	udf_wr32(h + 52, iu_len);
	// The name lies one byte into the identifier, behind its flags, in a field of 23 bytes;
	// strncpy fills the rest with zeros.
	strncpy((char *)h + 44 + 17, name, 23);
}

} // namespace

// Extended attributes found by type and, for implementation-use ones, by
// name: each length at, below and past its bound, the header's pointers.
KTEST(udf_names, extended_attributes_are_found_within_their_area_only)
{
	udf_env_boot();
	static struct udf_mount ump;
	memset(&ump, 0, sizeof(ump));
	// The sector size bounds the attribute area: in the cases below 2011 bytes are still searched
	// and 2012 are refused.
	ump.sector_size = 2048;
	static struct udf_node node;
	memset(&node, 0, sizeof(node));
	static uint8_t fe[2048];
	node.fe = fe;
	node.ump = &ump;
	// ENOENT means the area is sound but holds no match, EINVAL that it contradicts itself. At
	// l_ea 35 the 11 bytes after the 24-byte header are too few for an attribute's type and
	// length, so there is none; at 43 the length can be read, but 24 + 20 passes the end. An
	// attribute length of 0 is refused, as a walk would not advance over it.
	static const struct {
		uint32_t l_ea, impl, iu_len;
		const char *name;
		uint32_t sattr;
		const char *want;
		int error;
		uint32_t off, len;
	} cases[] = {
		{44 + 48, 44, 48, "*UDF FreeEASpace", 2048, "*UDF FreeEASpace", 0, 44, 48},
		{44 + 48, 44, 48, "*UDF FreeEASpace", 2048, "*UDF FreeEASpacf", ENOENT, 0, 0},
		{44 + 47, 44, 47, "*UDF FreeEASpace", 2048, "*UDF FreeEASpace", ENOENT, 0, 0},
		{44 + 48, 44, 49, "*UDF FreeEASpace", 2048, "*UDF FreeEASpace", EINVAL, 0, 0},
		{44 + 48, 44, 0, "*UDF FreeEASpace", 2048, "*UDF FreeEASpace", EINVAL, 0, 0},
		{44 + 48, 0xFFFFFFFF, 48, "*UDF FreeEASpace", 2048, "*UDF FreeEASpace", ENOENT, 0, 0},
		{44 + 48, 44 + 49, 48, "*UDF FreeEASpace", 2048, "*UDF FreeEASpace", EINVAL, 0, 0},
		{44 + 48, 44 + 48, 48, "*UDF FreeEASpace", 2048, "*UDF FreeEASpace", ENOENT, 0, 0},
		{44 + 48, 44, 48, "*UDF FreeEASpace", 65536, "", ENOENT, 0, 0},
		{44 + 48, 44, 48, "", 1, "", 0, 24, 20},
		{44 + 48, 44, 48, "", 5, "", ENOENT, 0, 0},
		{2048 - 12 - 24 - 1, 44, 48, "", 1, "", 0, 24, 20},
		{2048 - 12 - 24, 44, 48, "", 1, "", EINVAL, 0, 0},
		{0, 44, 48, "", 1, "", ENOENT, 0, 0},
		{23, 44, 48, "", 1, "", EINVAL, 0, 0},
		{24, 44, 48, "", 1, "", ENOENT, 0, 0},
		{35, 44, 48, "", 1, "", ENOENT, 0, 0},
		{43, 44, 48, "", 1, "", EINVAL, 0, 0},	// the first attribute past the area
	};
	for (const auto &c : cases) {
		ea_entry(fe, c.l_ea, c.impl, c.iu_len, c.name);
		uint32_t off = 0, len = 0;
		KT_EXPECT_EQ(udf_extattr_search_intern(&node, c.sattr, c.want, &off, &len), c.error);
		// The offset counts from the start of the attribute area, header included, and is compared
		// only when something was found.
		if (c.error == 0) {
			KT_EXPECT_EQ(off, c.off);
			KT_EXPECT_EQ(len, c.len);
		}
	}
	// A damaged header is no area at all.
	ea_entry(fe, 44 + 48, 44, 48, "*UDF FreeEASpace");
	// Byte 4 is the header's tag checksum; the flip at 20 further down hits a byte under the CRC
	// instead. A type 1 search succeeds on the undamaged entry, so each error comes from the one
	// flipped bit.
	fe[FE_DATA + 4] ^= 1;
	uint32_t off, len;
	KT_EXPECT_EQ(udf_extattr_search_intern(&node, 1, "", &off, &len), EINVAL);
	ea_entry(fe, 44 + 48, 44, 48, "*UDF FreeEASpace");
	fe[FE_DATA + 20] ^= 1;
	KT_EXPECT_EQ(udf_extattr_search_intern(&node, 1, "", &off, &len), EINVAL);
}
