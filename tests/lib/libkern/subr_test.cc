// Small kernel-library routines: heap sort, pattern matching, byte scans,
// BCD and the MBR type table.

#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"

namespace {

// Counts the calls of int_cmp, so that a test can tell that a sort made none.
int ncompares;

int
int_cmp(const void *a, const void *b)
{
	ncompares++;
	int x = *(const int *)a, y = *(const int *)b;
	// Comparing instead of subtracting keeps the sign right where x - y would overflow.
	return x < y ? -1 : x > y;
}

} // namespace

KTEST(libkern_subr, kheapsort_sorts_and_handles_degenerate_sizes)
{
	int three[3] = {3, 1, 2}, tmp;
	KT_EXPECT_EQ(kheapsort(three, 3, sizeof(int), int_cmp, &tmp), 0);
	KT_EXPECT(three[0] == 1 && three[1] == 2 && three[2] == 3);

	ncompares = 0;
	int one[1] = {7};
	KT_EXPECT_EQ(kheapsort(one, 1, sizeof(int), int_cmp, &tmp), 0);
	KT_EXPECT_EQ(ncompares, 0);
	// An element size of zero is refused with -1.
	KT_EXPECT_EQ(kheapsort(three, 3, 0, int_cmp, &tmp), -1);

	// Many elements with duplicates, against a simple count check.
	static int v[1000];
	uint32_t s = 12345;
	int hist[50] = {};
	for (int &x : v) {
		// Unsigned arithmetic wraps, so each run sorts the same values. With 1000 elements and
		// only 50 possible values, duplicates are certain.
		s = s * 1103515245 + 12345;
		x = (int)((s >> 16) % 50);
		hist[x]++;
	}
	KT_EXPECT_EQ(kheapsort(v, 1000, sizeof(int), int_cmp, &tmp), 0);
	for (int i = 1; i < 1000; i++)
		KT_ASSERT(v[i - 1] <= v[i]);
	// Order alone would also hold if the sort lost one value and doubled another. Taking the
	// sorted values back out of the histogram must leave every count at zero.
	for (int x : v)
		hist[x]--;
	for (int h : hist)
		KT_EXPECT_EQ(h, 0);
}

KTEST(libkern_subr, pmatch_results)
{
	// Result 2 means the pattern took the whole string, 1 that it matched a leading part, 0 no
	// match and -1 a bracket left open. For abcde, a*d stops after the d, which gives 1 and end
	// offset 4.
	struct {
		const char *str, *pat;
		int result;
		int end;	// offset of the end, -1 when not checked
	} cases[] = {
		{"abc", "a*", 2, 3},
		{"abc", "ab", 1, 2},
		{"abc", "a[b-d]c", 2, 3},
		{"abc", "a[^b]c", 0, -1},
		{"a", "a[x", -1, -1},
		{"a", "a[^x]", 0, -1},
		{"abc", "abc", 2, 3},
		{"abc", "a?c", 2, 3},
		{"ab", "a?c", 0, -1},
		{"abcde", "a*d", 1, 4},
		{"abcde", "*c*", 2, 5},
		{"xyz", "*[0-9]", 0, -1},
		{"ST3500", "ST3*", 2, 6},
		{"abc", "[a-c][^d-z]c", 2, 3},
	};
	for (auto &c : cases) {
		const char *end = nullptr;
		KT_EXPECT_EQ(pmatch(c.str, c.pat, &end), c.result);
		if (c.end >= 0)
			KT_EXPECT_EQ(end - c.str, c.end);
		KT_EXPECT_EQ(pmatch(c.str, c.pat, nullptr), c.result);
	}
}

KTEST(libkern_subr, skpc_and_scanc_count_remaining_bytes)
{
	u_char buf[4] = {0, 0, 5, 0};
	// The count runs from the first differing byte to the end: the 5 is at index 2 of 4, so 2
	// remain. Zero means that no byte differs.
	KT_EXPECT_EQ(skpc(0, 4, buf), 2);
	u_char same[3] = {7, 7, 7};
	KT_EXPECT_EQ(skpc(7, 3, same), 0);
	KT_EXPECT_EQ(skpc(7, 0, same), 0);

	u_char table[256] = {};
	table['x'] = 0x2;
	table['y'] = 0x4;
	u_char text[] = {'a', 'y', 'b', 'x', 'c'};
	// A byte stops the scan when its table entry shares a bit with the mask. Mask 0x2 stops at x,
	// index 3, with 5 - 3 = 2 left; mask 0x6 already stops at y, index 1, with 4 left.
	KT_EXPECT_EQ(scanc(5, text, table, 0x2), 2);
	KT_EXPECT_EQ(scanc(5, text, table, 0x6), 4);
	KT_EXPECT_EQ(scanc(5, text, table, 0x8), 0);
}

KTEST(libkern_subr, bcd_conversions)
{
	KT_EXPECT_EQ(bcdtobin(0x59), 59u);
	KT_EXPECT_EQ(bintobcd(59), 0x59u);
	KT_EXPECT_EQ(bcdtobin(0x00), 0u);
	KT_EXPECT_EQ(bintobcd(99), 0x99u);
	for (u_int i = 0; i < 100; i++)
		KT_EXPECT_EQ(bcdtobin(bintobcd(i)), i);
}

KTEST(libkern_subr, xlat_mbr_fstype_table)
{
	struct { int mbr, fs; } cases[] = {
		{0x83, 17}, {0x00, 10}, {0xa5, 7}, {0xa9, 7}, {0xa8, 22},
		{0x01, 8}, {0x04, 8}, {0x06, 8}, {0x0b, 8}, {0x0c, 8}, {0x0e, 8},
		{0x82, 1}, {0x07, 18}, {0x81, 29}, {0xff, 10},
	};
	for (auto &c : cases)
		KT_EXPECT_EQ(xlat_mbr_fstype(c.mbr), c.fs);
}

// Through a pointer, so that the compiler's own copy cannot stand in for
// the library's; memmove forwards to memcpy for the non-overlapping case.
KTEST(libkern_subr, memcpy_copies_every_length_and_alignment_and_nothing_else)
{
	void *(*volatile copy)(void *, const void *, size_t) = memcpy;
	void *(*volatile move)(void *, const void *, size_t) = memmove;
	static uint8_t src[70000], dst[70016];
	// i * 31 alone repeats every 256 bytes; the i / 253 term breaks that, so a copy taken from 256
	// bytes too far on still shows.
	for (size_t i = 0; i < sizeof(src); i++)
		src[i] = (uint8_t)(i * 31 + i / 253);
	struct { size_t n, soff, doff; } cases[] = {
		{0, 0, 0}, {1, 0, 0}, {31, 1, 3}, {32, 0, 0}, {511, 0, 0}, {511, 5, 2},
		{512, 0, 0}, {512, 3, 0}, {513, 0, 7}, {4096, 0, 0}, {4097, 1, 1},
		{65536, 0, 0}, {65536 + 5, 9, 13}, {69999, 1, 0},
	};
	for (auto &c : cases) {
		for (int mv = 0; mv < 2; mv++) {
			memset(dst, 0xa5, sizeof(dst));
			void *r = (mv ? move : copy)(dst + c.doff, src + c.soff, c.n);
			KT_EXPECT(r == dst + c.doff);
			KT_EXPECT_EQ(memcmp(dst + c.doff, src + c.soff, c.n), 0);
			size_t bad = 0;
			// Bytes before and after the target must keep the 0xa5 fill, which catches a copy that
			// writes too much at either end.
			for (size_t i = 0; i < sizeof(dst); i++)
				if ((i < c.doff || i >= c.doff + c.n) && dst[i] != 0xa5)
					bad++;
			KT_EXPECT_EQ(bad, (size_t)0);
		}
	}
	// Overlapping moves both ways, long enough for the string move.
	static const size_t shifts[] = {1, 100, 4096};
	for (size_t shift : shifts) {
		for (int down = 0; down < 2; down++) {
			// The move before this one overwrote part of its own source, so dst is filled afresh
			// each time.
			memcpy(dst, src, sizeof(src));
			const size_t n = 8000;
			uint8_t *to = down ? dst + 10 : dst + 10 + shift;
			const uint8_t *from = down ? dst + 10 + shift : dst + 10;
			move(to, from, n);
			// The expected bytes come from src, because the overlap has changed the source range
			// within dst. Every shift is below n, so all six moves do overlap.
			KT_EXPECT_EQ(memcmp(to, src + (from - dst), n), 0);
		}
	}
}
