// The boot-time configuration editor on the DE2120's console, over the
// generated candidate table.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/device.h"
#include "sys/userconf.h"
#include "arch/arm/marvell/mvsocvar.h"
#include "tests/runner/ktest.h"
#include "tests/kern/autoconf/autoconf_env.h"

namespace {

char out[4096];

// Returns the console output since the last call, with line-ending carriage returns removed. The
// text lives in one shared buffer, so the next call overwrites it.
const char *
take(void)
{
	// Waits 20 ms so that output still on its way reaches the console first.
	hw_delay_ns(20000000);
	uint32_t n = hw_test_console_read(out, sizeof(out) - 1);
	out[n] = '\0';
	char *w = out;
	// Compacts in place; w never passes r. A carriage return before a space is kept, because the
	// pager uses it to blank out its prompt.
	for (char *r = out; *r != '\0'; r++)
		if (*r != '\r' || r[1] == ' ')
			*w++ = *r;
	*w = '\0';
	return out;
}

void
boot(void)
{
	// The editor runs after config_init: it names locators through the
	// registered drivers.
	autoconf_boot();
	mvsoc_bootstrap(0xF1000000);
	orion_getclks(0xF1000000);
	consinit();
	userconf_init();
	// Throws away the start-up output, so each test begins with an empty console.
	take();
}

// The parser takes a writable string, so the literal is copied first. Commands longer than 39
// characters would be cut.
void
parse(const char *cmd)
{
	char buf[40];
	strlcpy(buf, cmd, sizeof(buf));
	userconf_parse(buf);
}

} // namespace

KTEST(userconf, numbers_parse_in_three_bases_and_refuse_what_does_not_fit)
{
	// rc is 0 for a number, -1 for malformed text and 1 for a value out of range. A leading 0
	// means octal: "017" is 8 + 7 = 15, while "08" fails on the digit 8. The lowest value accepted
	// is -0x7fffffff.
	static const struct {
		const char *text;
		int rc, value;
	} cases[] = {
		{"0x1F", 0, 31}, {"017", 0, 15}, {"08", -1, 0}, {"42 ", 0, 42}, {"-12", 0, -12},
		{"-0x80000000", 1, 0}, {"-0x7fffffff", 0, -0x7fffffff}, {"12z", -1, 0},
		{"0", 0, 0}, {"0xg", -1, 0},
	};
	for (auto &c : cases) {
		int v = 0;
		KT_EXPECT_EQ(userconf_number(c.text, &v), c.rc);
		if (c.rc == 0)
			KT_EXPECT_EQ(v, c.value);
	}
}

namespace {

// The index of the first entry named name: the table grows as drivers are
// added, so the cases find their entries rather than number them.
int
entry_of(const char *name)
{
	for (int i = 0; cfdata[i].cf_name != nullptr; i++)
		if (strcmp(cfdata[i].cf_name, name) == 0)
			return i;
	return -1;
}

int
entries(void)
{
	int n = 0;
	while (cfdata[n].cf_name != nullptr)
		n++;
	return n;
}

// The editor's lines, each printf'd with the entries' numbers.
char want[512];

// Unused numbers default to 0 and are ignored by the format. The result sits in want, apart from
// take()'s buffer, so both can be used in one comparison.
const char *
lines(const char *fmt, int a, int b = 0, int c = 0, int d = 0)
{
	snprintf(want, sizeof(want), fmt, a, b, c, d);
	return want;
}

} // namespace

KTEST(userconf, starred_entries_are_disabled_and_enabled_by_name)
{
	boot();
	// wd0, wd1, then the starred wd at atabus and at umass.
	const int wd0 = entry_of("wd");
	KT_ASSERT(wd0 >= 0);
	const int star = wd0 + 2;
	// userconf_maxdev is the last valid index, not the count.
	KT_EXPECT_EQ(userconf_maxdev, entries() - 1);
	parse("disable wd*");
	KT_EXPECT_STREQ(take(), lines("[%3d] wd* disabled\n[%3d] wd* disabled\n", star, star + 1));
	KT_EXPECT_EQ(cfdata[star].cf_fstate, FSTATE_DISABLED_STARRED);
	// The star is part of the name to match, so the fixed wd0 is left alone.
	KT_EXPECT_EQ(cfdata[wd0].cf_fstate, FSTATE_NOTFOUND);
	parse("disable WD*");
	KT_EXPECT_STREQ(take(), lines("[%3d] wd* already disabled\n[%3d] wd* already disabled\n",
	    star, star + 1));
	parse("enable wd*");
	KT_EXPECT_STREQ(take(), lines("[%3d] wd* enabled\n[%3d] wd* enabled\n", star, star + 1));
	KT_EXPECT_EQ(cfdata[star].cf_fstate, FSTATE_STARRED);
	// The same entry is disabled by name and then by number, so the second command reports it as
	// already disabled.
	parse("disable wd0");
	char num[16];
	snprintf(num, sizeof(num), "disable %d", wd0);
	parse(num);
	KT_EXPECT_STREQ(take(), lines("[%3d] wd0 disabled\n[%3d] wd0 already disabled\n", wd0, wd0));
	KT_EXPECT_EQ(cfdata[wd0].cf_fstate, FSTATE_DISABLED);
	parse("find wd");
	KT_EXPECT_STREQ(take(), lines("[%3d] wd0 at atabus0 disable drive 0\n"
				      "[%3d] wd1 at atabus1 drive 0\n"
				      "[%3d] wd* at atabus? drive ?\n"
				      "[%3d] wd* at umass? drive ?\n", wd0, wd0 + 1, star, star + 1));
	// The entry count is the index of the terminator, the first number that must be refused.
	snprintf(num, sizeof(num), "disable %d", entries());
	parse(num);
	KT_EXPECT_STREQ(take(), lines("Unknown devno (max is %d)\n", entries() - 1));
	parse("disable");
	KT_EXPECT_STREQ(take(), "Attr, DevNo or Dev expected\n");
	parse("find wd0x");
	KT_EXPECT_STREQ(take(), "Unknown argument\n");
}

KTEST(userconf, the_base_command_takes_8_10_or_16)
{
	boot();
	// Entry 6 is addressed by position, so a table change that moves it also changes the lines
	// expected here.
	parse("find 6");
	KT_EXPECT_STREQ(take(), "[  6] pcf8563rtc* at iic? addr 0x51 size ?\n");
	parse("base 12");
	parse("base");
	KT_EXPECT_STREQ(take(), "8|10|16 expected\n8|10|16 expected\n");
	parse("base 8");
	parse("find 6");
	parse("base 10");
	parse("find 6");
	// One address in two bases: 0121 is 64 + 16 + 1 = 81, which is 0x51.
	KT_EXPECT_STREQ(take(), "[  6] pcf8563rtc* at iic? addr 0121 size ?\n"
				"[  6] pcf8563rtc* at iic? addr 81 size ?\n");
	parse("frobnicate");
	parse("lines");
	parse("f 6");	// commands are named in full
	KT_EXPECT_STREQ(take(), "Unknown command, try help\nArgument expected\n"
				"Unknown command, try help\n");
}

KTEST(userconf, listing_stops_after_a_page_when_q_is_pressed)
{
	boot();
	// The key must be waiting before the command starts, since the list stops for one after a
	// page.
	hw_test_console_inject("q", 1);
	parse("list");
	const char *o = take();
	int lines = 0;
	for (const char *p = o; *p != '\0'; p++)
		lines += *p == '\n';
	// Entries 0 to 11 end in newlines; the pager's prompt does not.
	KT_EXPECT_EQ(lines, 12);
	KT_EXPECT(strncmp(o, "[  0] audio* at audiobus?\n", 26) == 0);
	KT_EXPECT(strstr(o, "[ 11] cir* at emdtv?\n-- more --\r            ") != nullptr);
}

KTEST(userconf, a_40th_character_rings_the_bell_and_is_not_stored)
{
	boot();
	char typed[48];
	memset(typed, 'a', 45);
	typed[45] = '\r';
	hw_test_console_inject(typed, 46);
	char line[40];
	KT_EXPECT_EQ(userconf_getline(line, sizeof(line)), 39);
	const char *o = take();
	// 45 letters are typed: 39 are echoed, the other 6 ring the bell, and the return leaves one
	// newline.
	KT_EXPECT_EQ(strlen(o), 39u + 6u + 1u);
	KT_EXPECT_EQ(o[39], '\a');
	// Erase and kill.
	hw_test_console_inject("ab#c@xy\b\bz\r", 11);
	// '#' erases the b, '@' kills "ac", the two backspaces remove "xy", and z is left.
	KT_EXPECT_EQ(userconf_getline(line, sizeof(line)), 1);
	KT_EXPECT_STREQ(line, "z");
}

KTEST(userconf, changing_an_entry_asks_for_each_locator)
{
	boot();
	// y confirms the change, 0x52 answers for addr, and the empty line keeps size as it was.
	hw_test_console_inject("y0x52\r\r", 7);
	parse("change 6");
	const char *o = take();
	KT_EXPECT(strstr(o, "[  6] pcf8563rtc* changed\n[  6] pcf8563rtc* at iic? addr 0x52 size ?\n")
	    != nullptr);
	KT_EXPECT_EQ(cfdata[6].cf_loc[0], 0x52);
	hw_test_console_inject("q", 1);
	parse("quit");
}

KTEST(userconf, the_prompt_reads_commands_until_quit)
{
	boot();
	const char typed[] = "\rhelp\rquit\r";
	// The whole session is queued first, because the prompt returns only after quit. The leading
	// return is an empty command and just brings up a new prompt.
	hw_test_console_inject(typed, sizeof(typed) - 1);
	userconf_prompt();
	const char *o = take();
	const char *want = "userconf: configure system autoconfiguration:\nuc> \nuc> help\n"
			   "command   args                description\n"
			   "base      8|10|16             base on large numbers\n";
	KT_EXPECT(strncmp(o, want, strlen(want)) == 0);
	KT_EXPECT(strstr(o, "?         " "                    this message\n") != nullptr);
	const char *tail = o + strlen(o) - strlen("uc> quit\nContinuing...\n");
	KT_EXPECT_STREQ(tail, "uc> quit\nContinuing...\n");
}
