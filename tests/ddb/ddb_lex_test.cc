// The debugger's lexer, expression evaluator and command lookup against
// hand-computed values, through a captured console.

#include "sys/types.h"
#include "sys/systm.h"
#include "dev/cons.h"
#include "ddb/ddb.h"
#include "tests/runner/ktest.h"
#include "tests/ddb/ddb_cons.h"

using namespace ddbt;

// Checks the debugger's lexer, expressions and number formatting on short texts, and its command
// loop on a typed script. Expressions go through eval, which returns the captured console text, so
// an empty string means no message. That text lives in one shared buffer and has to be compared
// before the next evaluation. The input radix is shared too: tests that change it put back 16,
// which the others count on.
KTEST(ddb_lex, numbers_and_operators)
{
	// Unprefixed digits are hex, shift counts included: 1<<20 shifts by 32 and gives 0, while
	// 1<<0t20 gives 0x100000. Right shifts bring in zeros, so -1>>0t28 is 15. The # operator
	// rounds up to a multiple: 7#4 is 8 and 8#4 stays 8. Sums wrap at 32 bits.
	static const struct {
		const char *text;
		db_expr_t value;
	} cases[] = {
		{"10", 16}, {"0t10", 10}, {"0o10", 8}, {"0x10", 16}, {"0", 0},
		{"019", 0x19}, {"-2*3", -6}, {"2*(0-3)", -6}, {"7#4", 8},
		{"8#4", 8}, {"-1>>0t28", 15}, {"-1>>28", 0}, {"1<<4", 16}, {"cafe", 0xcafe},
		{"7/2", 3}, {"-7%2", -1}, {"1+2*3", 7}, {"ffffffff+2", 1},
		{"1<<0t20", 0x100000}, {"1<<20", 0}, {"5<<0", 5}, {"5>>0", 5},
	};
	for (const auto &c : cases) {
		db_expr_t v;
		const char *err = eval(c.text, &v);
		KT_EXPECT_STREQ(err, "");
		// eval stores a marker value when it finds no expression or leftover tokens, without
		// printing anything, so this comparison catches those cases too.
		KT_EXPECT_EQ(v, c.value);
	}
}

KTEST(ddb_lex, digits_at_the_bounds_of_each_radix)
{
	// Each radix is tried with its last valid digit and the first one beyond it. The characters @
	// and ` come just before A and a in ASCII. A letter that is no digit in the radix starts a
	// symbol, but 8 in octal still starts a number and is refused there.
	static const struct {
		int radix;
		const char *text;
		const char *msg;
		db_expr_t value;
	} cases[] = {
		{16, "0o7", "", 7}, {16, "0o8", "Bad character in number\n", 0},
		{16, "0t9", "", 9}, {16, "0ta", "Bad character in number\n", 0},
		{16, "0xf", "", 15}, {16, "0xF", "", 15}, {16, "0x9a", "", 0x9a},
		{16, "0xg", "Bad character in number\n", 0},
		{16, "0x@", "Bad character\n", 0}, {16, "0x`", "Bad character\n", 0},
		{16, "0xffffffff", "", -1}, {16, "0t4294967295", "", -1},
		{16, "0o37777777777", "", -1}, {16, "0x100000001", "", 1},
		{16, "fF", "", 0xff}, {16, "g", "Symbol not found\n", 0},
		{10, "9", "", 9}, {10, "0", "", 0}, {10, "19", "", 19},
		{10, "a", "Symbol not found\n", 0}, {10, "0x1f", "", 0x1f},
		{8, "7", "", 7}, {8, "17", "", 15}, {8, "8", "Bad character in number\n", 0},
		{8, "0t8", "", 8},
	};
	for (const auto &c : cases) {
		db_radix = c.radix;
		db_expr_t v = 0;
		const char *err = eval(c.text, &v);
		KT_EXPECT_STREQ(err, c.msg);
		// For a case that expects a message the value column is only a filler.
		if (c.msg[0] == '\0')
			KT_EXPECT_EQ(v, c.value);
	}
	db_radix = 16;
}

KTEST(ddb_lex, errors)
{
	// The names straddle the length limit: 120 characters are refused, 119 reach the symbol
	// lookup. Both start with a letter that is no hex digit, otherwise they would be read as
	// numbers.
	static char longname[130];
	memset(longname, 'a', 120);
	longname[0] = 'z';
	longname[120] = '\0';
	static char okname[130];
	memset(okname, 'q', 119);
	okname[119] = '\0';
	// A unary minus may not follow *, so 2*-3 fails in the parser, while 1<<-1 parses and fails on
	// the shift count.
	static const struct {
		const char *text;
		const char *msg;
	} cases[] = {
		{"0o18", "Bad character in number\n"},
		{"12g", "Bad character in number\n"},
		{"2*-3", "Syntax error\n"},
		{"1<<-1", "Negative shift amount\n"},
		{"1/0", "Divide by 0\n"},
		{"3#0", "Divide by 0\n"},
		{"(1+2", "Syntax error\n"},
		{"1+", "Syntax error\n"},
		{longname, "String too long\n"},
		{okname, "Symbol not found\n"},
		{"$nosuch", "Unknown variable\n"},
	};
	for (const auto &c : cases) {
		db_expr_t v;
		KT_EXPECT_STREQ(eval(c.text, &v), c.msg);
	}
}

KTEST(ddb_lex, variables_and_addresses)
{
	db_expr_t v;
	ddb_regs.tf_r0 = 0x1234;
	KT_EXPECT_STREQ(eval("$r0+1", &v), "");
	KT_EXPECT_EQ(v, 0x1235);
	KT_EXPECT_STREQ(eval("$radix", &v), "");
	KT_EXPECT_EQ(v, 16);
	db_dot = 0x100;
	db_prev = 0x80;
	db_next = 0x104;
	db_last_addr = 0x40;
	// The three tokens read db_dot, db_prev and db_last_addr: 0x100 + 0x80 + 0x40 = 0x1c0. A lone
	// + reads db_next.
	KT_EXPECT_STREQ(eval(". + .. + \"", &v), "");
	KT_EXPECT_EQ(v, 0x1c0);
	KT_EXPECT_STREQ(eval("+", &v), "");
	KT_EXPECT_EQ(v, 0x104);
}

KTEST(ddb_lex, number_text)
{
	// db_num_to_str treats the value as unsigned in the current radix, while db_format_radix keeps
	// the sign and adds a 0x or 0 prefix, except for zero and in decimal.
	KT_EXPECT_STREQ(db_num_to_str(-1), "ffffffff");
	char buf[40];
	db_format_radix(buf, sizeof(buf), -16, 1);
	KT_EXPECT_STREQ(buf, "-0x10");
	db_format_radix(buf, sizeof(buf), 0, 1);
	KT_EXPECT_STREQ(buf, "0");
	db_radix = 10;
	KT_EXPECT_STREQ(db_num_to_str(-1), "4294967295");
	db_format_radix(buf, sizeof(buf), 255, 1);
	KT_EXPECT_STREQ(buf, "255");
	db_radix = 8;
	db_format_radix(buf, sizeof(buf), 8, 1);
	KT_EXPECT_STREQ(buf, "010");
	db_radix = 16;
}

// The command loop over the console: lookup, repetition, set and
// continue.
KTEST(ddb_command, loop_through_console)
{
	// The final c has to stay last: it makes kdb_trap return, and a used-up script would only go
	// on supplying carriage returns.
	reset("wh\r"
	    "show p\r"
	    "frob\r"
	    "ex\r"
	    "set $r1 = 10+1\r"
	    "p $r1\r"
	    "p/c 7\r"
	    ",3\r"
	    "machine panic\r"
	    "c\r");
	struct trapframe tf;
	memset(&tf, 0, sizeof(tf));
	tf.tf_pc = 0x8000;
	kdb_trap(1, &tf);
	// The script's 10+1 is hex, and the result must reach the caller's frame, not just the
	// debugger's copy.
	KT_EXPECT_EQ(tf.tf_r1, 0x11u);
	KT_EXPECT(strstr(seen, "Stopped in pid ") != nullptr);
	KT_EXPECT(strstr(seen, "db> ") != nullptr);
	// This comes from "show p"; a bare p is accepted as a command further down.
	KT_EXPECT(strstr(seen, "Ambiguous command: p\n") != nullptr);
	KT_EXPECT(strstr(seen, "No such command: frob\n") != nullptr);
	KT_EXPECT(strstr(seen, "Ambiguous command: ex\n") != nullptr);	// examine, exit
	KT_EXPECT(strstr(seen, "$r1             0 = 11\n") != nullptr);
	KT_EXPECT(strstr(seen, "\n              11\n") != nullptr);
	KT_EXPECT(strstr(seen, "\n\\007\n") != nullptr);
	KT_EXPECT(strstr(seen, "Panic string: none\n") != nullptr);
	KT_EXPECT_EQ(db_active, 0);
}

// Random bytes into the lexer and expressions: only the known messages
// come out, and every error returns to the recovery point.
KTEST(ddb_lex, random_input_gives_known_messages)
{
	static const char *const known[] = {
		"", "Bad character in number\n", "Bad escape\n", "String too long\n",
		"Symbol not found\n", "Syntax error\n", "Divide by 0\n",
		"Negative shift amount\n", "Unknown variable\n",
		"Faulted in DDB; continuing...\n",
	};
	static const char alphabet[] = "0123456789abcdefgxotXOT$.+-*/%#()<>,\"\\ _:r";
	uint32_t seed = 12345;
	int bad = 0;
	for (int i = 0; i < 3000; i++) {
		char text[40];
		seed = seed * 1103515245u + 12345u;
		// The length is 0 to 29, which leaves room for the terminator. The upper bits are used
		// because the low bits of such a generator repeat in short cycles.
		int n = (int)(seed >> 16) % 30;
		for (int j = 0; j < n; j++) {
			seed = seed * 1103515245u + 12345u;
			text[j] = alphabet[(seed >> 16) % (sizeof(alphabet) - 1)];
		}
		text[n] = '\0';
		db_expr_t v;
		const char *msg = eval(text, &v);
		// "Bad character\n" only flushes, and a read of an unmapped word
		// says so and goes on with 0: what follows may add one more.
		for (;;) {
			// The newline is part of the match, so "Bad character in number" is not stripped here
			// and stays for the table.
			if (strncmp(msg, "Bad character\n", 14) == 0)
				msg += 14;
			else if (strncmp(msg, "address ", 8) == 0 &&
			    strstr(msg, " is invalid\n") != nullptr)
				msg = strstr(msg, " is invalid\n") + 12;
			else
				break;
		}
		bool ok = false;
		for (const char *k : known)
			ok = ok || strcmp(msg, k) == 0;
		if (!ok && bad++ < 3)
			KT_EXPECT_STREQ(msg, text);
	}
	KT_EXPECT_EQ(bad, 0);
}
