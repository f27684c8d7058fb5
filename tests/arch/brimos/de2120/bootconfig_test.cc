// The boot-argument scanner and the boot flags it sets.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/reboot.h"
#include "arch/arm/include/bootconfig.h"
#include "tests/runner/ktest.h"

KTEST(bootconfig, boot_flags_from_words)
{
	static const struct {
		const char *args;
		int flags;
	} cases[] = {
		{"-s -k", RB_SINGLE | RB_KDB},
		{"single=0", 0},
		{"single=0 -s", 0},		// the long name found: the short one is not looked at
		{"!single", 0},
		{"single", RB_SINGLE},
		{"single=1", RB_SINGLE},
		{"verb", AB_VERBOSE},		// an abbreviation
		{"-", RB_SINGLE | RB_KDB | RB_ASKNAME | (int)AB_QUIET | (int)AB_VERBOSE},
		{"frobnicate", 0},		// an unknown word
		{"\t-a  quiet", RB_ASKNAME | (int)AB_QUIET},
		{"", 0},
	};
	for (const auto &c : cases) {
		char buf[64];
		strlcpy(buf, c.args, sizeof(buf));
		boothowto = 0;
		parse_mi_bootargs(buf);
		if (boothowto != c.flags)
			ktest_fail_strings(__FILE__, __LINE__, "flags of", c.args, "");
		KT_EXPECT_EQ(boothowto, c.flags);
	}
	// Flags are only ever set.
	boothowto = RB_HALT;
	char none[] = "single=0";
	parse_mi_bootargs(none);
	KT_EXPECT_EQ(boothowto, RB_HALT);
}

KTEST(bootconfig, option_values_by_type)
{
	const char *s = nullptr;
	KT_ASSERT_EQ(get_bootconf_option("root=wd0a", "root", BOOTOPT_TYPE_STRING, &s), 1);
	KT_EXPECT_STREQ(s, "wd0a");
	const char *text = "a=1 root=wd0a console=com";
	KT_ASSERT_EQ(get_bootconf_option(text, "root", BOOTOPT_TYPE_STRING, &s), 1);
	KT_EXPECT(s == text + 9);	// not cut at the next blank
	KT_EXPECT_EQ(get_bootconf_option("root", "root", BOOTOPT_TYPE_STRING, &s), 0);

	int v = -1;
	KT_ASSERT_EQ(get_bootconf_option("x=ff", "x", BOOTOPT_TYPE_HEXINT, &v), 1);
	KT_EXPECT_EQ(v, 255);
	KT_ASSERT_EQ(get_bootconf_option("n=1234", "n", BOOTOPT_TYPE_INT, &v), 1);
	KT_EXPECT_EQ(v, 1234);
	KT_ASSERT_EQ(get_bootconf_option("b=1011", "b", BOOTOPT_TYPE_BININT, &v), 1);
	KT_EXPECT_EQ(v, 11);
	KT_EXPECT_EQ(get_bootconf_option("x=1", "x", 5, &v), 0);	// no such conversion
	// An empty name before "=" matches any option.
	KT_ASSERT_EQ(get_bootconf_option("=7", "anything", BOOTOPT_TYPE_INT, &v), 1);
	KT_EXPECT_EQ(v, 7);
	KT_ASSERT_EQ(get_bootconf_option("!cpu.cache", "cpu.cache", BOOTOPT_TYPE_BOOLEAN, &v), 1);
	KT_EXPECT_EQ(v, 0);
	KT_EXPECT_EQ(get_bootconf_option("   ", "x", BOOTOPT_TYPE_BOOLEAN, &v), 0);
}
