// The module's start-up reading what the loader left: the boot arguments
// in both of its forms (a command line the fourth word points at, or an
// argument count and vector), the expansion board's and the console's
// keys taken out of them, strings only from the SDRAM window, the line's
// and the vector's bounds; and the serial number from the flash's
// identifier space (on a flash model the test's machine gets at 0).

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/reboot.h"
#include "sys/hw.h"
#include "lib/libkern/libkern.h"
#include "arch/brimos/vozavez/vozavezvar.h"
#include "tests/runner/ktest.h"
#include "tests/runner/kvm.h"

// The start code's (not linked here): the loader's four words.
uint32_t u_boot_args[4];
extern char console[16];
extern char bootargs[255];
extern char *boot_args;
extern uint32_t system_serial_high, system_serial_low;

namespace {

int consinits;
char console_at_consinit[16];

} // namespace

// The console's attach is the board record's; here only when it is asked.
void
consinit(void)
{
	consinits++;
	strlcpy(console_at_consinit, console, sizeof(console_at_consinit));
}

namespace {

constexpr uint32_t SDRAM = 0xA0000000u, WINDOW = 0x04000000u;
constexpr uint32_t LINE_OFF = 0x00200000u, VEC_OFF = 0x00300000u, STR_OFF = 0x00301000u;

char *
at(uint32_t off)
{
	return (char *)ktest_kvm_ptov(off);
}

void
fresh()
{
	ktest_kvm_init();
	consinits = 0;
	console_at_consinit[0] = '\0';
	console[0] = '\0';
	memset(bootargs, 'x', sizeof(bootargs));
	boot_args = nullptr;
	boothowto = 0x5a5a0000;
	memset(u_boot_args, 0, sizeof(u_boot_args));
}

// The pointer form: the first word in SDRAM, the fourth at the line.
void
pointer_form(const char *line, uint32_t first = SDRAM + 0x1000)
{
	fresh();
	strlcpy(at(LINE_OFF), line, 1024);
	u_boot_args[0] = first;
	u_boot_args[3] = SDRAM + LINE_OFF;
	vozavez_read_args();
}

// The vector form: words[0] is the program's name.
uint32_t str_next;

uint32_t
place(const char *s)
{
	const uint32_t pa = SDRAM + str_next;
	strlcpy(at(str_next), s, 512);
	str_next += (uint32_t)strlen(s) + 1;
	return pa;
}

void
vector_form(const char *const *words, uint32_t n, uint32_t argc)
{
	fresh();
	str_next = STR_OFF;
	uint32_t *vec = (uint32_t *)at(VEC_OFF);
	for (uint32_t i = 0; i < n; i++)
		vec[i] = words[i] != nullptr ? place(words[i]) : 0x10000000u;
	u_boot_args[0] = argc;
	u_boot_args[1] = SDRAM + VEC_OFF;
	vozavez_read_args();
}

} // namespace

KTEST(vozavez_machdep, the_line_loses_the_expansion_and_console_keys_and_keeps_the_rest)
{
	static const struct {
		const char *line, *args, *console;
		int howto;
	} cases[] = {
		{"root=ld0a expansion=cfstix console=ttyS0,9600 -s", "root=ld0a -s", "ttyS0,9600",
		    RB_SINGLE},
		{"busheader=gxbus console=lcd quiet", "quiet", "lcd", AB_QUIET},
		{"expansion=a busheader=b single", "busheader=b single", "", RB_SINGLE},
		{"root=a console=ffuart", "root=a ", "ffuart", 0},
		{"console=", "", "", 0},
		{"console=abcdefghijklmnopqrstuvwxyz kdb", "kdb", "abcdefghijklmno", RB_KDB},
		{"", "", "", 0},
		{"-a", "-a", "", RB_ASKNAME},
	};
	for (const auto &c : cases) {
		pointer_form(c.line);
		KT_EXPECT_STREQ(bootargs, c.args);
		KT_EXPECT(boot_args == bootargs);
		KT_EXPECT_STREQ(console, c.console);
		KT_EXPECT_EQ(boothowto, c.howto);
		// consinit only when the line names a console, after it is set.
		const bool named = strstr(c.line, "console=") != nullptr;
		KT_EXPECT_EQ(consinits, named ? 1 : 0);
		if (named)
			KT_EXPECT_STREQ(console_at_consinit, c.console);
	}
}

KTEST(vozavez_machdep, the_line_is_cut_at_254_characters)
{
	char line[400];
	memset(line, 'a', sizeof(line) - 1);
	line[sizeof(line) - 1] = '\0';
	pointer_form(line);
	KT_EXPECT_EQ(strlen(bootargs), 254u);
	KT_EXPECT_EQ(bootargs[253], 'a');
}

// Which first words are the pointer form, and which line pointers are in
// the window a string may lie in.
KTEST(vozavez_machdep, a_pointer_is_taken_only_inside_the_sdram_window)
{
	static const struct {
		uint32_t first, line_pa;
		bool line_read;
	} cases[] = {
		{SDRAM, SDRAM + LINE_OFF, true},
		{0xAFFFFFFFu, SDRAM + LINE_OFF, true},
		{SDRAM, SDRAM + WINDOW - 16, true},
		{SDRAM, SDRAM + WINDOW, false},
		{SDRAM, SDRAM - 1, false},
		{SDRAM, 0, false},
	};
	for (const auto &c : cases) {
		fresh();
		const uint32_t off = c.line_pa - SDRAM;
		if (c.line_read)
			strlcpy(at(off), "verbose root=sd0a", 32);
		u_boot_args[0] = c.first;
		u_boot_args[3] = c.line_pa;
		vozavez_read_args();
		KT_EXPECT_STREQ(bootargs, c.line_read ? "verbose root=sd0a" : "");
		KT_EXPECT_EQ(boothowto, c.line_read ? AB_VERBOSE : 0);
	}
	// A first word outside 0xAxxxxxxx is a count: with an unmapped vector,
	// no argument at all.
	static const uint32_t counts[] = {0x9FFFFFFFu, 0xB0000000u, 2};
	for (uint32_t first : counts) {
		fresh();
		strlcpy(at(LINE_OFF), "single", 32);
		u_boot_args[0] = first;
		u_boot_args[1] = 0x10000000u;
		u_boot_args[3] = SDRAM + LINE_OFF;
		vozavez_read_args();
		KT_EXPECT_STREQ(bootargs, "");
		KT_EXPECT_EQ(boothowto, 0);
	}
}

KTEST(vozavez_machdep, the_vector_joins_its_words_after_the_name_but_the_expansion_board)
{
	static const char *const words[] = {"zorvex", "root=ld0a", "busheader=cfstix",
	    nullptr, "console=ttyS0,38400", "expansion=x", "-s"};
	vector_form(words, 7, 7);
	KT_EXPECT_STREQ(bootargs, "root=ld0a console=ttyS0,38400 -s");
	KT_EXPECT_STREQ(console, "ttyS0,38400");
	KT_EXPECT_EQ(consinits, 1);
	KT_EXPECT_EQ(boothowto, RB_SINGLE);
	KT_EXPECT(boot_args == bootargs);

	// The count bounds the words read: argc 1 is the name alone, 0 none.
	vector_form(words, 7, 2);
	KT_EXPECT_STREQ(bootargs, "root=ld0a");
	vector_form(words, 7, 1);
	KT_EXPECT_STREQ(bootargs, "");
	vector_form(words, 7, 0);
	KT_EXPECT_STREQ(bootargs, "");
	KT_EXPECT_EQ(consinits, 0);
}

KTEST(vozavez_machdep, the_vector_is_read_to_its_64th_word)
{
	static char names[80][8];
	static const char *words[80];
	for (int i = 0; i < 80; i++) {
		snprintf(names[i], sizeof(names[i]), "%d", i);
		words[i] = names[i];
	}
	char want[255] = "";
	for (int i = 1; i < 64; i++) {
		if (i > 1)
			strlcat(want, " ", sizeof(want));
		strlcat(want, names[i], sizeof(want));
	}
	vector_form(words, 80, 80);
	KT_EXPECT_STREQ(bootargs, want);
	vector_form(words, 80, 64);
	KT_EXPECT_STREQ(bootargs, want);
	// One word fewer.
	char less[255];
	strlcpy(less, want, sizeof(less));
	*strrchr(less, ' ') = '\0';
	vector_form(words, 80, 63);
	KT_EXPECT_STREQ(bootargs, less);
}

// 25 words of 9 and a blank each fill 249 characters; the 26th fits only
// its first four, and nothing comes after it.
KTEST(vozavez_machdep, the_vector_stops_at_the_first_word_that_does_not_fit)
{
	static char names[30][12];
	static const char *words[30];
	words[0] = "zorvex";
	for (int i = 1; i < 30; i++) {
		snprintf(names[i], sizeof(names[i]), "word%05d", i);
		words[i] = names[i];
	}
	vector_form(words, 30, 30);
	KT_EXPECT_EQ(strlen(bootargs), 254u);
	KT_EXPECT_EQ(strncmp(bootargs + 240, "word00025 word", 14), 0);

	// Words filling exactly 254: the next one finds no room for its blank.
	static char big[260];
	memset(big, 'b', 254);
	big[254] = '\0';
	static const char *const exact[] = {"zorvex", big, "single"};
	vector_form(exact, 3, 3);
	KT_EXPECT_EQ(strlen(bootargs), 254u);
	KT_EXPECT_EQ(boothowto, 0);
	// One shorter: the blank fits, none of the next word does.
	big[253] = '\0';
	vector_form(exact, 3, 3);
	KT_EXPECT_EQ(strlen(bootargs), 254u);
	KT_EXPECT_EQ(bootargs[253], ' ');
	KT_EXPECT_EQ(boothowto, 0);
	// Two shorter: "s" of the next fits.
	big[252] = '\0';
	vector_form(exact, 3, 3);
	KT_EXPECT_EQ(strlen(bootargs), 254u);
	KT_EXPECT_EQ(strcmp(bootargs + 252, " s"), 0);
}

namespace {

// The flash model's hook: 1 << 32 | off << 8 | byte sets an identifier
// byte; 2 the commands written; 3 << 32 | i the i-th; 4 whether it is
// left in identifier mode.
void
flash_id(uint32_t off, uint8_t v)
{
	(void)hw_test_hook("vzflash", (int64_t)1 << 32 | (int64_t)off << 8 | v);
}

int
flash_commands()
{
	return (int)hw_test_hook("vzflash", (int64_t)2 << 32);
}

int
flash_command(int i)
{
	return (int)hw_test_hook("vzflash", (int64_t)3 << 32 | i);
}

} // namespace

KTEST(vozavez_machdep, the_serial_number_is_eight_bytes_at_0x10a_or_else_at_0x102)
{
	static const struct {
		int where;	// 0: none; 1: at 0x10A; 2: at 0x102; 3: both
		uint8_t first;	// the first byte at 0x10A
		uint32_t high, low;
		int rounds;
	} cases[] = {
		{1, 0x01, 0x01020304, 0x05060708, 1},
		{3, 0x01, 0x01020304, 0x05060708, 1},
		{1, 0xff, 0xff020304, 0x05060708, 1},
		{2, 0, 0x11121314, 0x15161718, 2},
		{0, 0, 0xffffffff, 0xffffffff, 2},
	};
	for (const auto &c : cases) {
		const int before = flash_commands();
		// Bytes just outside each place, never read.
		for (uint32_t off = 0x100; off < 0x120; off++)
			flash_id(off, 0xff);
		flash_id(0x101, 0x5a);
		flash_id(0x10A + 8, 0x5b);
		if (c.where & 1)
			for (uint32_t i = 0; i < 8; i++)
				flash_id(0x10A + i, (uint8_t)(i == 0 ? c.first : i + 1));
		if (c.where & 2)
			for (uint32_t i = 0; i < 8; i++)
				flash_id(0x102 + i, (uint8_t)(0x11 + i));
		if (c.where == 0) {
			flash_id(0x101, 0xff);
			flash_id(0x10A + 8, 0xff);
		}
		vozavez_read_serial();
		KT_EXPECT_EQ(system_serial_high, c.high);
		KT_EXPECT_EQ(system_serial_low, c.low);
		// Each place read between an identifier command and a read-array.
		KT_ASSERT_EQ(flash_commands() - before, 2 * c.rounds);
		for (int r = 0; r < c.rounds; r++) {
			KT_EXPECT_EQ(flash_command(before + 2 * r), 0x90);
			KT_EXPECT_EQ(flash_command(before + 2 * r + 1), 0xff);
		}
		KT_EXPECT_EQ(hw_test_hook("vzflash", (int64_t)4 << 32), 0);
	}
}
