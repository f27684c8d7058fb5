// Bit-field formatting and the file-system type names.

#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"

KTEST(libkern_snprintb, one_line_formats)
{
	// A first byte of \020, \012 or \010 is the base, and each item is then a bit number counted
	// from 1 and a name: 5 in octal has bits 1 and 3 set and prints 05<A,C>. After \177 the base
	// comes second and a letter starts each item: b counts bits from 0, f takes a start bit and a
	// width, so f\4\4N on 0x25 prints N=0x2.
	struct {
		const char *fmt;
		size_t fmtlen;	// formats hold NUL bytes
		uint64_t val;
		const char *want;
	} cases[] = {
		{"\020\001A\002B", 6, 3, "0x3<A,B>"},
		{"\020\001A\002B", 6, 4, "0x4"},
		{"\020\001A\002B", 6, 0, "0x0"},
		{"\012\001A", 3, 0, "0"},
		{"\010\001A\003C", 6, 5, "05<A,C>"},
		{"\177\020b\0A\0f\4\4N\0", 13, 0x25, "0x25<A,N=0x2>"},
		{"\177\012b\0A\0", 6, ~(uint64_t)0, "-1<A>"},
		{"\012\040TOP", 5, ~(uint64_t)0, "-1<TOP>"},
		{"\177\020F\0\2:\1ONE\0:\2TWO\0", 18, 2, "0x2<TWO>"},
		{"\177\020F\0\2:\1ONE\0:\2TWO\0", 18, 3, "0x3<>"},
		{"\177\020f\0\4M\0=\5FIVE\0", 14, 5, "0x5<M=0x5=FIVE>"},
		{"\177\020b\077HI\0*\0ignored\0b\1L\0", 20, 0x8000000000000002ULL,
		    "0x8000000000000002<HI,L>"},
	};
	for (auto &c : cases) {
		char fmt[32], buf[64];
		memcpy(fmt, c.fmt, c.fmtlen);
		fmt[c.fmtlen] = '\0';
		int n = snprintb(buf, sizeof(buf), fmt, c.val);
		KT_EXPECT_STREQ(buf, c.want);
		KT_EXPECT_EQ(n, (int)strlen(c.want));
	}
}

KTEST(libkern_snprintb, short_buffer_truncates_and_reports_full_length)
{
	char buf[4];
	memset(buf, 'x', sizeof(buf));
	// The result is the length of the whole text, 3 + 1 + 4 + 1 + 2 + 1 = 12, though only three
	// characters and the NUL fit.
	KT_EXPECT_EQ(snprintb(buf, sizeof(buf), "\020\001ABCD\002EF", 3), 12);	// 0x3<ABCD,EF>
	KT_EXPECT_STREQ(buf, "0x3");
}

KTEST(libkern_snprintb, bad_base_is_refused)
{
	char buf[16];
	// Base 9, then base 2 behind \177: both styles check it.
	KT_EXPECT_EQ(snprintb(buf, sizeof(buf), "\011\001A", 1), -1);
	KT_EXPECT_EQ(snprintb(buf, sizeof(buf), "\177\002b\0A", 1), -1);
}

KTEST(libkern_snprintb, line_limit_splits_between_items)
{
	char buf[128];
	// 0xf<ONE,TWO,THREE,FOUR> in lines of at most 12 characters.
	const char *fmt = "\020\001ONE\002TWO\003THREE\004FOUR";
	// Adding ,THREE to the first line would pass 12 characters, so a new line starts and repeats
	// the value.
	int n = snprintb_m(buf, sizeof(buf), fmt, 0xf, 12);
	const char *want[] = {"0xf<ONE,TWO>", "0xf<THREE>", "0xf<FOUR>", ""};
	const char *p = buf;
	size_t total = 0;
	for (const char *w : want) {
		KT_EXPECT_STREQ(p, w);
		KT_EXPECT_LE(strlen(p), 12u);
		total += strlen(p) + 1;
		p += strlen(p) + 1;
	}
	// The lines take 13 + 11 + 10 bytes with their NULs, so n is 34; the NUL of the closing empty
	// string is not counted.
	KT_EXPECT_EQ(n, (int)total - 1);

	// A separator due with exactly the limit's characters on the line
	// breaks it: the items from the last separator on move down.
	const char fields[] = "\177\020b\0A\0F\1\1F\2\1";
	KT_ASSERT_EQ(snprintb(buf, sizeof(buf), fields, 1), 8);
	KT_EXPECT_STREQ(buf, "0x1<A,,>");
	n = snprintb_m(buf, sizeof(buf), fields, 1, 6);
	const char *want6[] = {"0x1<A>", "0x1<,>", ""};
	p = buf;
	for (const char *w : want6) {
		KT_EXPECT_STREQ(p, w);
		p += strlen(p) + 1;
	}
	// Two lines of 6 characters, each with its NUL.
	KT_EXPECT_EQ(n, 14);

	// An item longer than a line still ends, over several lines.
	n = snprintb_m(buf, sizeof(buf), "\020\001ABCDEFGHIJKL", 1, 6);
	KT_EXPECT(n > 0 && n < (int)sizeof(buf));
	for (p = buf; *p != '\0'; p += strlen(p) + 1) {
		KT_EXPECT_LE(strlen(p), 6u);
		// The repeated 0x1< and the closing > leave room for one character of the name on each
		// line.
		KT_EXPECT(strncmp(p, "0x1<", 4) == 0);
	}
}

KTEST(libkern_snprintb, fstype_names)
{
	KT_EXPECT_STREQ(getfstypename(7), "ffs");
	KT_EXPECT_STREQ(getfstypename(0), "unused");
	KT_EXPECT_STREQ(getfstypename(29), "minixfs3");
	// Numbers past the names, and negative ones, get an empty string and not a null pointer.
	KT_EXPECT_STREQ(getfstypename(30), "");
	KT_EXPECT_STREQ(getfstypename(200), "");
	KT_EXPECT_STREQ(getfstypename(-1), "");
}
