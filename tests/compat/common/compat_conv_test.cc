// The converters of the old file, memory and process calls, by table.
#include "sys/types.h"
#include "sys/stat.h"
#include "lib/libkern/libkern.h"
#include "compat/common/compat_files.h"
#include "tests/runner/ktest.h"

// Runs the old-format converters over tables of inputs and expected results, many of them at the
// points where an old field runs out of room. Output buffers are filled with 0xa5 before the call,
// so that bytes a converter leaves unwritten show up in the comparison.
KTEST(compat_conv, old_status_record_clamps_links_and_keeps_low_mode_bits)
{
	const struct {
		uint32_t nlink, mode;
		uint16_t onlink, omode;
	} cases[] = {
		{0, 0100644, 0, 0100644}, {1, 040755, 1, 040755}, {32767, 0, 32767, 0},
		{32768, 0, 32767, 0}, {40000, 0x3a1ed, 32767, 0xa1ed}, {65535, 0, 32767, 0},
		{70000, 0x10000, 32767, 0},
	};
	for (const auto &c : cases) {
		struct stat sb;
		memset(&sb, 0, sizeof(sb));
		sb.st_nlink = c.nlink;
		sb.st_mode = c.mode;
		// These values need more than 32 bits: device, inode and seconds keep their low half, so
		// 0x100000005 becomes 5, while the size passes through whole.
		sb.st_dev = 0x1234567800000009ull;
		sb.st_ino = 0x100000007ull;
		sb.st_size = 0x123456789ll;
		sb.st_mtimespec.tv_sec = 0x100000005ll;
		sb.st_mtimespec.tv_nsec = 999;
		struct stat12 o;
		memset(&o, 0xa5, sizeof(o));
		stat_to_stat12(&sb, &o);
		KT_EXPECT_EQ(o.st_nlink, c.onlink);
		KT_EXPECT_EQ(o.st_mode, c.omode);
		KT_EXPECT_EQ(o.st_dev, 9u);
		KT_EXPECT_EQ(o.st_ino, 7u);
		KT_EXPECT_EQ(o.st_size, 0x123456789ll);
		KT_EXPECT_EQ(o.st_mtimespec.tv_sec, 5);
		KT_EXPECT_EQ(o.st_mtimespec.tv_nsec, 999);
		for (uint32_t s : o.st_spare)
			KT_EXPECT_EQ(s, 0u);
	}
}

KTEST(compat_conv, old_limit_is_at_most_31_bits)
{
	// Larger limits saturate instead of losing their high bits: 2^32 + 5 gives 0x7fffffff, not 5.
	const struct {
		rlim_t v;
		int32_t o;
	} cases[] = {
		{0, 0}, {1, 1}, {0x7ffffffe, 0x7ffffffe}, {0x7fffffff, 0x7fffffff},
		{0x80000000u, 0x7fffffff}, {3ull << 30, 0x7fffffff}, {1ull << 32, 0x7fffffff},
		{(1ull << 32) + 5, 0x7fffffff}, {0xffffffffu, 0x7fffffff}, {RLIM_INFINITY, 0x7fffffff},
	};
	for (const auto &c : cases)
		KT_EXPECT_EQ(compat_43_rlim(c.v), c.o);
}

KTEST(compat_conv, old_map_protection_and_flags)
{
	// Bits 1 and 4 trade places and 2 stays, so 6 becomes 3.
	const struct {
		int old, native;
	} prot[] = {{0, 0}, {1, 4}, {2, 2}, {4, 1}, {6, 3}, {7, 7}};
	for (const auto &c : prot)
		KT_EXPECT_EQ(compat_43_mmap_prot(c.old), c.native);
	// 0x10 gives 1 and its absence 2; 0x02, 0x100 and 0x800 move to 0x1000, 0x10 and 0x80, and
	// 0x20 is dropped. So 0x0932 becomes 0x1091.
	const struct {
		int old, native;
	} flags[] = {
		{0x0012, 0x1001}, {0x0002, 0x1002}, {0x0000, 0x0002}, {0x0010, 0x0001},
		{0x0020, 0x0002}, {0x0110, 0x0011}, {0x0800, 0x0082}, {0x0932, 0x1091},
	};
	for (const auto &c : flags)
		KT_EXPECT_EQ(compat_43_mmap_flags(c.old), c.native);
}

KTEST(compat_conv, version_field_from_the_version_line)
{
	// The field joins the text in parentheses with the part from # up to the colon, or to the end
	// without one. No parenthesis gives an empty field, and the limit is 31 characters plus the
	// terminator.
	const struct {
		const char *line, *field;
	} cases[] = {
		{"Zorvex 6.1.5 (DE2120)\n", "DE2120"},
		{"Zorvex 6.1.5 (GENERIC) #12: Mon Jan 1\n", "GENERIC#12"},
		{"Zorvex 6.1.5 (X) # no colon", "X# no colon"},
		{"no parenthesis #3: x", ""},
		{"(unterminated", "unterminated"},
		{"(0123456789012345678901234567890123456789)", "0123456789012345678901234567890"},
	};
	for (const auto &c : cases) {
		char out[32];
		memset(out, 0xa5, sizeof(out));
		compat_09_version(c.line, out);
		KT_EXPECT_STREQ(out, c.field);
	}
}

KTEST(compat_conv, old_file_system_type_numbers)
{
	// The index is the old type number; 0, 8 and 10 must give no name.
	const char *const names[] = {nullptr, "ffs", "nfs", "mfs", "msdos", "cd9660", "fdesc",
		"kernfs", nullptr, "afs", nullptr};
	for (int t = 0; t < 11; t++) {
		const char *n = compat_43_fstype(t);
		if (names[t] == nullptr)
			KT_EXPECT(n == nullptr);
		else
			KT_EXPECT_STREQ(n, names[t]);
	}
	KT_EXPECT(compat_43_fstype(-1) == nullptr);
}
