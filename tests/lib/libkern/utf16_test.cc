// UTF-8/UTF-16 conversion: the edge cases one table, valid names against
// python's codecs.

#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"

namespace {

struct to16_case {
	const char *in;
	size_t len;
	int flags;
	size_t nunits;
	uint16_t units[4];
	int errs;
};

// A complete sequence with a forbidden value is one error: c0 80 is too long for its value, ed a0
// 80 is a surrogate. In a cut-off sequence each byte counts, so e2 82 gives two. With flags 1 or 3
// the stray e9 becomes the unit 0x00e9 instead of an error.
const to16_case to16_cases[] = {
	{"\x41", 1, 0, 1, {0x0041}, 0},
	{"\xc3\xa9", 2, 0, 1, {0x00e9}, 0},
	{"\xe2\x82\xac", 3, 0, 1, {0x20ac}, 0},
	{"\xf0\x9f\x98\x80", 4, 0, 2, {0xd83d, 0xde00}, 0},
	{"\xc0\x80", 2, 0, 0, {}, 1},
	{"\xed\xa0\x80", 3, 0, 0, {}, 1},
	{"\xe9\x41", 2, 3, 2, {0x00e9, 0x0041}, 0},
	{"\xe9\x41", 2, 1, 2, {0x00e9, 0x0041}, 0},
	{"\xe9\x41", 2, 0, 1, {0x0041}, 1},
	{"\xe2", 1, 0, 0, {}, 1},
	{"\xe2\x82", 2, 0, 0, {}, 2},
	{"\xf4\x8f\xbf\xbf", 4, 0, 2, {0xdbff, 0xdfff}, 0},
	// Above U+10FFFF: one error, no unit.
	{"\xf4\x90\x80\x80", 4, 0, 0, {}, 1},
	{"\xf4\xbf\xbf\xbf", 4, 0, 0, {}, 1},
	{"\xf5\x41", 2, 0, 1, {0x0041}, 1},
	{"\x80\xbf", 2, 0, 0, {}, 2},
	{"\xf0\x8f\xbf\xbf", 4, 0, 0, {}, 1},
	{"\xe0\x9f\xbf", 3, 0, 0, {}, 1},
};

// A zero back skips the way back to UTF-8. utf16_to_utf8 counts a surrogate pair as two errors, so
// a name holding one cannot return.
struct valid_case {
	size_t u8len;
	const char *u8;
	size_t nunits;
	uint16_t units[80];
	int back;
};

const valid_case valid_cases[] = {
#include "tests/lib/libkern/utf16_vectors.inc"
};

} // namespace

KTEST(libkern_utf16, utf8_edge_cases)
{
	for (const to16_case &c : to16_cases) {
		uint16_t out[8] = {};
		// No error count is negative, so -1 shows if the call left errs unwritten.
		int errs = -1;
		size_t n = utf8_to_utf16(out, 8, c.in, c.len, c.flags, &errs);
		KT_EXPECT_EQ(n, c.nunits);
		KT_EXPECT_EQ(errs, c.errs);
		for (size_t i = 0; i < c.nunits && i < 4; i++)
			KT_EXPECT_EQ(out[i], c.units[i]);
	}
	// Counted but not stored beyond the room; no error pointer needed.
	uint16_t two[3] = {0, 0, 0x7777};
	KT_EXPECT_EQ(utf8_to_utf16(two, 2, "abc", 3, 0, nullptr), 3u);
	KT_EXPECT(two[0] == 'a' && two[1] == 'b' && two[2] == 0x7777);
	// With no room and no buffer the call just measures: two units, a surrogate pair.
	KT_EXPECT_EQ(utf8_to_utf16(nullptr, 0, "\xf0\x9f\x98\x80", 4, 0, nullptr), 2u);
}

KTEST(libkern_utf16, utf16_edge_cases)
{
	char out[800];
	int errs = -1;
	const uint16_t e_euro[] = {0x00e9, 0x20ac};
	memset(out, 0x55, sizeof out);
	// The full length is 2 + 3 = 5 bytes. The euro sign does not fit in the two left over, and no
	// part of it is stored.
	KT_EXPECT_EQ(utf16_to_utf8(out, 4, e_euro, 2, 0, &errs), 5u);
	KT_EXPECT(out[0] == '\xc3' && out[1] == '\xa9' && out[2] == 0x55 && out[3] == 0x55);
	KT_EXPECT_EQ(errs, 0);

	// A shorter character after one that did not fit is not stored either.
	const uint16_t euro_a[] = {0x20ac, 0x0041};
	memset(out, 0x55, sizeof out);
	KT_EXPECT_EQ(utf16_to_utf8(out, 2, euro_a, 2, 0, &errs), 4u);
	KT_EXPECT(out[0] == 0x55 && out[1] == 0x55);

	const uint16_t ff01[] = {0xff01};
	KT_EXPECT_EQ(utf16_to_utf8(out, 3, ff01, 1, 0, &errs), 3u);
	KT_EXPECT(memcmp(out, "\xef\xbc\x81", 3) == 0);

	const uint16_t pair[] = {0xd83d, 0xde00};
	KT_EXPECT_EQ(utf16_to_utf8(out, 8, pair, 2, 0, &errs), 0u);
	KT_EXPECT_EQ(errs, 2);

	uint16_t wide[255];
	// The values run from 0x0800 to 0x0800 + 254 * 200 = 0xce70, below the surrogates, so each
	// takes three bytes: 255 * 3 = 765.
	for (int i = 0; i < 255; i++)
		wide[i] = (uint16_t)(0x0800 + i * 200);
	KT_EXPECT_EQ(utf16_to_utf8(out, sizeof out, wide, 255, 0, &errs), 765u);
	KT_EXPECT_EQ(errs, 0);
	KT_EXPECT_EQ(utf16_to_utf8(nullptr, 0, wide, 255, 0, nullptr), 765u);
}

KTEST(libkern_utf16, valid_names_match_python_codecs)
{
	for (const valid_case &c : valid_cases) {
		uint16_t units[80];
		int errs = -1;
		KT_EXPECT_EQ(utf8_to_utf16(units, 80, c.u8, c.u8len, 0, &errs), c.nunits);
		KT_EXPECT_EQ(errs, 0);
		KT_EXPECT(memcmp(units, c.units, c.nunits * 2) == 0);
		if (!c.back)
			continue;
		char bytes[200];
		// Starts from the table's units, not the ones just converted, so a fault in one direction
		// cannot hide one in the other.
		KT_EXPECT_EQ(utf16_to_utf8(bytes, sizeof bytes, c.units, c.nunits, 0, &errs), c.u8len);
		KT_EXPECT_EQ(errs, 0);
		KT_EXPECT(memcmp(bytes, c.u8, c.u8len) == 0);
	}
}
