// FAT names and times: short names with their results, long-name slots,
// the checksum, the character tables against code page 850, and times.

#include "fs/msdosfs/direntry.h"
#include "sys/dirent.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"

namespace {

struct shortname_case {
	const char *un;
	u_int gen;
	const char *dn;
	int result;
};

const shortname_case shortname_cases[] = {
	{"readme.txt", 1, "README  TXT", 2},
	{"README.TXT", 1, "README  TXT", 1},
	{"a.b.c", 1, "AB~1    C  ", 3},
	{"ab* .c", 1, "AB~1    C  ", 3},
	{".profile", 1, "PROFIL~1   ", 3},
	{"NAME.", 1, "NAME       ", 1},
	{"NAME", 1, "NAME       ", 1},
	{"name", 1, "NAME       ", 2},
	{"README.TXT", 2, "README  TXT", 0},
	{"a.b.c", 1234567, "", 0},
	{"a.b.c", 123456, "A~123456C  ", 3},
	{"longfilename.text", 12, "LONGF~12TEX", 3},
	{"...", 1, "", 0},
	{". .", 1, "", 0},
	{".", 1, ".          ", 1},
	{"..", 1, "..         ", 1},
	{"..", 2, "", 0},
	{"a+b", 1, "A+B        ", 2},
	{"a b", 1, "A B        ", 2},
	{"\xf5x", 1, "\x05X         ", 2},
	{"\xe9t\xe9.c", 1, "\x90T\x90     C  ", 2},
	// Two characters, one of them a dot.
	{"a.", 1, "A          ", 2},
	{"A.", 1, "A          ", 1},
	{".a", 1, "A~1        ", 3},
	{"..", 3, "", 0},
	// A short base with an extension of four.
	{"AB.CDEF", 1, "AB~1    CDE", 3},
	{"ab.cdef", 2, "AB~2    CDE", 3},
};

// Short names, as the volume's bytes, and the name a program sees.
struct dosname_case {
	const char *dn;
	int lower;
	const char *un;
};

const dosname_case dosname_cases[] = {
	{"README  TXT", 0, "README.TXT"},
	{"README  TXT", 1, "readme.txt"},
	{"NOEXT      ", 0, "NOEXT"},
	{"\x05" "ABC    D  ", 0, "\xd5" "ABC.D"},
	{"\x90T\x90     C  ", 1, "\xe9t\xe9.c"},
	{"A\x01      \x9f  ", 0, "A?.?"},
};

void
fill_name(u_char *buf, int len, char c)
{
	for (int i = 0; i < len; i++)
		buf[i] = (u_char)(c + i % 20);
}

} // namespace

KTEST(msdosfs_conv, short_names)
{
	for (const shortname_case &c : shortname_cases) {
		u_char dn[12];
		int r = unix2dosfn((const u_char *)c.un, dn, (int)strlen(c.un), c.gen);
		KT_EXPECT_EQ(r, c.result);
		if (r != 0) {
			KT_EXPECT(memcmp(dn, c.dn, 11) == 0);
			KT_EXPECT_EQ(dn[11], 0);
		}
	}
	for (const dosname_case &c : dosname_cases) {
		u_char un[13];
		int n = dos2unixfn((const u_char *)c.dn, un, c.lower);
		KT_EXPECT_EQ(n, (int)strlen(c.un));
		KT_EXPECT_STREQ((const char *)un, c.un);
	}
}

KTEST(msdosfs_conv, tables_follow_code_page_850)
{
	// Code page 850 bytes of a few ISO 8859-1 capitals, and the way back.
	KT_EXPECT_EQ(unix2dos[0xe9], 0x90);	// é -> É
	KT_EXPECT_EQ(unix2dos[0xc9], 0x90);
	KT_EXPECT_EQ(unix2dos[0xdf], 0xe1);	// ß has no capital
	KT_EXPECT_EQ(unix2dos[0xff], 0x98);
	KT_EXPECT_EQ(unix2dos[0xb5], 0xe6);
	KT_EXPECT_EQ(unix2dos[(u_char)'+'], '+');
	KT_EXPECT_EQ(unix2dos[(u_char)' '], 0);
	KT_EXPECT_EQ(unix2dos[0xa0], 0);
	KT_EXPECT_EQ(u2l[0xd7], 0xd7);
	KT_EXPECT_EQ(u2l[0xde], 0xfe);
	for (int c = 0x21; c < 0x100; c++) {
		u_char d = unix2dos[c];
		// Every allowed character reads back as its upper-case form, but
		// the acute accent, which the volume's 0xef does not give back.
		if (d != 0 && c != 0xb5 && c != 0xdf && c != 0xff && c != 0xb4)
			KT_EXPECT_EQ(u2l[dos2unix[d]], u2l[c]);
	}
	KT_EXPECT_EQ(dos2unix[0xef], '?');
	KT_EXPECT_EQ(dos2unix[0xff], '?');
	KT_EXPECT_EQ(dos2unix[0x1f], '?');
}

KTEST(msdosfs_conv, long_name_slots)
{
	u_char name[300];
	fill_name(name, 300, 'a');
	KT_EXPECT_EQ(winSlotCnt(name, 256), 0);
	KT_EXPECT_EQ(winSlotCnt(name, 255), 20);
	KT_EXPECT_EQ(winSlotCnt(name, 26), 2);
	KT_EXPECT_EQ(winSlotCnt((const u_char *)"ab...  ", 7), 1);

	// 26 characters: the second slot is last and has no terminator unit.
	struct winentry w[2];
	KT_EXPECT_EQ(unix2winfn(name, 26, &w[0], 1, 0x5a), 13);
	KT_EXPECT_EQ(unix2winfn(name, 26, &w[1], 2, 0x5a), 0);
	KT_EXPECT_EQ(w[0].weCnt, 1);
	KT_EXPECT_EQ(w[1].weCnt, 0x42);
	KT_EXPECT_EQ(w[1].weAttributes, 0x0f);
	KT_EXPECT_EQ(w[1].wePart3[2], name[25]);
	KT_EXPECT_EQ(w[1].wePart3[3], 0);
	KT_EXPECT(w[1].weReserved2[0] == 0 && w[1].weReserved2[1] == 0);

	// 'Readme.txt' in one slot: a terminator, then 0xffff.
	struct winentry r;
	KT_EXPECT_EQ(unix2winfn((const u_char *)"Readme.txt", 10, &r, 1, 0x33), 0);
	KT_EXPECT_EQ(r.weCnt, 0x41);
	KT_EXPECT(r.wePart2[10] == 0 && r.wePart2[11] == 0);
	KT_EXPECT(r.wePart3[0] == 0xff && r.wePart3[3] == 0xff);
	KT_EXPECT_EQ(winChkName((const u_char *)"README.TXT", 10, &r, -1), 0x33);
	KT_EXPECT_EQ(winChkName((const u_char *)"readme.tx", 9, &r, -1), -1);
	KT_EXPECT_EQ(winChkName((const u_char *)"readme.txtx", 11, &r, -1), -1);

	// Collected descending, the name comes back whole.
	struct dirent d;
	memset(&d, 0, sizeof d);
	KT_EXPECT_EQ(win2unixfn(&w[1], &d, -1), 0x5a);
	KT_EXPECT_EQ(win2unixfn(&w[0], &d, 0x5a), 0x5a);
	KT_EXPECT_EQ(d.d_namlen, 26);
	KT_EXPECT(memcmp(d.d_name, name, 26) == 0);
	KT_EXPECT_EQ(win2unixfn(&w[0], &d, 0x11), -1);
	KT_EXPECT_EQ(winChkName(name, 26, &w[1], -1), 0x5a);
	KT_EXPECT_EQ(winChkName(name, 26, &w[0], 0x5a), 0x5a);
	KT_EXPECT_EQ(winChkName(name, 26, &w[0], 0x11), -1);

	// The longest name, 255 characters, fills 20 slots and comes back
	// whole; a 256th character in its last slot, ended there, makes it
	// unusable.
	static struct winentry l[20];
	for (int k = 1; k <= 20; k++)
		(void)unix2winfn(name, 255, &l[k - 1], k, 0x5a);
	memset(&d, 0, sizeof d);
	int c = -1;
	for (int k = 20; k >= 1; k--)
		c = win2unixfn(&l[k - 1], &d, c);
	KT_EXPECT_EQ(c, 0x5a);
	KT_EXPECT_EQ(d.d_namlen, 255);
	KT_EXPECT(memcmp(d.d_name, name, 255) == 0);
	l[19].wePart2[6] = 'z';
	l[19].wePart2[8] = 0;
	l[19].wePart2[9] = 0;
	KT_EXPECT_EQ(win2unixfn(&l[19], &d, -1), -1);

	// A unit outside ISO 8859-1 makes the long name unusable; so does '/'.
	struct winentry bad = r;
	bad.wePart1[0] = 0x01;
	bad.wePart1[1] = 0x01;
	KT_EXPECT_EQ(win2unixfn(&bad, &d, -1), -1);
	bad.wePart1[0] = '/';
	bad.wePart1[1] = 0;
	KT_EXPECT_EQ(win2unixfn(&bad, &d, -1), -1);
	bad.weCnt = 0x40 | 21;
	KT_EXPECT_EQ(win2unixfn(&r, &d, -1), 0x33);
	KT_EXPECT_EQ(win2unixfn(&bad, &d, -1), -1);

	// Fourteen characters: the first slot holds 13 and is not the last.
	struct winentry f;
	KT_EXPECT_EQ(unix2winfn(name, 14, &f, 1, 0x21), 1);
	KT_EXPECT_EQ(f.weCnt, 1);
	KT_EXPECT_EQ(f.weReserved1, 0);
	KT_EXPECT_EQ(f.wePart3[2], name[12]);
	KT_EXPECT_EQ(unix2winfn(name, 14, &f, 2, 0x21), 0);
	KT_EXPECT_EQ(f.weCnt, 0x42);
	KT_EXPECT_EQ(f.weReserved1, 0);
	KT_EXPECT(f.wePart1[0] == name[13] && f.wePart1[1] == 0);
	KT_EXPECT(f.wePart1[2] == 0 && f.wePart1[3] == 0);
	KT_EXPECT(f.wePart1[4] == 0xff && f.wePart3[3] == 0xff);

	// ISO 8859-1 units above 0x7f are names' bytes.
	struct winentry latin = r;
	latin.wePart1[0] = 0xe9;
	latin.wePart1[1] = 0;
	memset(&d, 0, sizeof d);
	KT_EXPECT_EQ(win2unixfn(&latin, &d, -1), 0x33);
	KT_EXPECT_EQ(d.d_namlen, 10);
	KT_EXPECT_EQ((u_char)d.d_name[0], 0xe9);
	latin.wePart1[0] = 0xff;
	KT_EXPECT_EQ(win2unixfn(&latin, &d, -1), 0x33);
	KT_EXPECT_EQ((u_char)d.d_name[0], 0xff);

	// The published checksum of "README  TXT".
	KT_EXPECT_EQ(winChksum((const uint8_t *)"README  TXT"), 0x73);
}

KTEST(msdosfs_conv, times)
{
	struct timespec ts = {};
	ts.tv_sec = 315532801;
	ts.tv_nsec = 250000000;	// 1980-01-01 00:00:01.25 UTC
	uint16_t dd, dt;
	uint8_t dh;
	unix2dostime(&ts, 0, &dd, &dt, &dh);
	KT_EXPECT_EQ(dd, 0x0021);
	KT_EXPECT_EQ(dt, 0);
	KT_EXPECT_EQ(dh, 125);
	// The hundredths at their last value, on an even and an odd second.
	ts.tv_sec = 315532800;
	ts.tv_nsec = 999999999;
	unix2dostime(&ts, 0, &dd, &dt, &dh);
	KT_EXPECT_EQ(dh, 99);
	ts.tv_sec = 315532801;
	unix2dostime(&ts, 0, &dd, &dt, &dh);
	KT_EXPECT_EQ(dh, 199);
	KT_EXPECT_EQ(dt, 0);
	// 23:59:59 of the last day of 1980, and the first second after.
	ts.tv_sec = 315532800 + 366 * 86400 - 1;
	ts.tv_nsec = 0;
	unix2dostime(&ts, 0, &dd, &dt, &dh);
	KT_EXPECT_EQ(dd, (12 << 5) | 31);
	KT_EXPECT_EQ(dt, (23 << 11) | (59 << 5) | 29);
	KT_EXPECT_EQ(dh, 100);
	ts.tv_sec++;
	unix2dostime(&ts, 0, &dd, &dt, &dh);
	KT_EXPECT_EQ(dd, (1 << 9) | (1 << 5) | 1);
	KT_EXPECT_EQ(dt, 0);

	// 2024-02-29 13:45:58 UTC, an hour east.
	ts.tv_sec = 1709214358;
	ts.tv_nsec = 0;
	unix2dostime(&ts, 3600, &dd, &dt, nullptr);
	KT_EXPECT_EQ(dd, (44 << 9) | (2 << 5) | 29);
	KT_EXPECT_EQ(dt, (14 << 11) | (45 << 5) | 29);
	struct timespec back;
	dos2unixtime(dd, dt, 0, 3600, &back);
	KT_EXPECT_EQ(back.tv_sec, 1709214358);
	dos2unixtime(dd, dt, 150, 0, &back);
	KT_EXPECT_EQ(back.tv_sec, 1709214358 + 3600 + 1);
	KT_EXPECT_EQ(back.tv_nsec, 500000000);

	// 2100 has no 29 February: the day after the 28th is 1 March, both ways.
	static const struct {
		int64_t secs;
		uint16_t dd;
	} days2100[] = {
		{4107456000, (120 << 9) | (2 << 5) | 28},
		{4107542400, (120 << 9) | (3 << 5) | 1},
		{4133894400, (120 << 9) | (12 << 5) | 31},
		{4133980800, (121 << 9) | (1 << 5) | 1},
	};
	for (const auto &d : days2100) {
		ts.tv_sec = d.secs;
		ts.tv_nsec = 0;
		unix2dostime(&ts, 0, &dd, &dt, nullptr);
		KT_EXPECT_EQ(dd, d.dd);
		KT_EXPECT_EQ(dt, 0);
		dos2unixtime(d.dd, 0, 0, 0, &back);
		KT_EXPECT_EQ(back.tv_sec, d.secs);
	}

	// Date 0 is "no time"; a month of 0 or 15 stays within the tables.
	dos2unixtime(0, 0xbf7d, 199, 0, &back);
	KT_EXPECT(back.tv_sec == 0 && back.tv_nsec == 0);
	dos2unixtime((1 << 9) | 1, 0, 0, 0, &back);
	KT_EXPECT_EQ(back.tv_sec, 315532800 + 366 * 86400);
	dos2unixtime((1 << 9) | (15 << 5) | 1, 0, 0, 0, &back);
	KT_EXPECT_EQ(back.tv_sec, 315532800 + (366 + 334) * 86400);

	// Every day from 1980 to 2106 goes there and back.
	for (int64_t s = 315532800; s < 4294000000LL; s += 86400 * 7 + 3601) {
		struct timespec t = {};
		t.tv_sec = s;
		unix2dostime(&t, 0, &dd, &dt, &dh);
		dos2unixtime(dd, dt, dh, 0, &back);
		KT_EXPECT_EQ(back.tv_sec, s);
	}
}
