// hexdump's lines: the offset column as wide as the length needs, bytes
// in groups, the characters lined up under a short last line, runs of
// equal full lines as one "*", and the flags that drop each part.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_console.h"

namespace {

const char *
dumped(const uint8_t *b, size_t len, int flags)
{
	ktest_console_capture();
	hexdump(b, len, 16, 4, flags);
	return ktest_console_captured();
}

#define Z4 "00 00 00 00 "
#define ZLINE Z4 " " Z4 " " Z4 " " Z4
#define DOTS "   .... .... .... ...."

} // namespace

KTEST(hexdump, lines_groups_collapse_and_flags)
{
	static uint8_t b[80];
	struct {
		const char *what;
		size_t len;
		int fill;	// 0 zeros, 1 counting, 2 zeros then 'a' from 32, 3 "ABCDEFGHIJ"
		int flags;
		const char *want;
	} const cases[] = {
		{"nothing", 0, 0, 0, ""},
		{"a short line padded under its characters", 10, 3, 0,
		    "0: 41 42 43 44  45 46 47 48  49 4a                       ABCD EFGH IJ\n"},
		{"one byte past a full line", 17, 1, 0,
		    "00: 00 01 02 03  04 05 06 07  08 09 0a 0b  0c 0d 0e 0f    .... .... .... ....\n"
		    "10: 10                                                    .\n"},
		{"equal lines to the end", 64, 0, 0, "00: " ZLINE DOTS "\n10: *\n40"},
		{"equal lines, then another", 48, 2, 0,
		    "00: " ZLINE DOTS "\n10: *\n20: 61 61 61 61  61 61 61 61  61 61 61 61  61 61 61 61"
		    "    aaaa aaaa aaaa aaaa\n"},
		{"no collapse", 48, 0, 0x1,
		    "00: " ZLINE DOTS "\n10: " ZLINE DOTS "\n20: " ZLINE DOTS "\n"},
		{"no offsets, no characters", 20, 1, 0x6,
		    "00 01 02 03  04 05 06 07  08 09 0a 0b  0c 0d 0e 0f \n10 11 12 13 \n"},
	};
	for (const auto &c : cases) {
		for (size_t i = 0; i < sizeof b; i++) {
			switch (c.fill) {
			case 0: b[i] = 0; break;
			case 1: b[i] = (uint8_t)i; break;
			case 2: b[i] = i < 32 ? 0 : 'a'; break;
			default: b[i] = (uint8_t)('A' + i); break;
			}
		}
		KT_EXPECT_STREQ(dumped(b, c.len, c.flags), c.want);
	}
}
