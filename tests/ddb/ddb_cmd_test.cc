// The debugger's memory, examine, print, search and write commands, the
// breakpoint and watchpoint tables, stepping decisions and the show
// commands, over the image's own statics (the test has no pmap, so only
// they are reachable) through a captured console.

#include "sys/types.h"
#include "sys/systm.h"
#include "dev/cons.h"
#include "ddb/ddb.h"
#include "ddb/db_break.h"
#include "sys/msgbuf.h"
#include "sys/ksyms.h"
#include "sys/errno.h"
#include "tests/runner/ktest.h"
#include "tests/ddb/ddb_cons.h"

using namespace ddbt;

namespace {

alignas(16) unsigned char mem[64];
char want[512];

// The address as the debugger names it without symbols.
const char *
at(const void *p, int off = 0)
{
	static char b[4][16];
	static int i;
	i = (i + 1) & 3;
	snprintf(b[i], sizeof(b[i]), "%x", (unsigned)((uintptr_t)p + (uintptr_t)off));
	return b[i];
}

// The console's view of a text: tabs to stops of 8 as blanks, trailing
// blanks not sent.
const char *
tabs(const char *in)
{
	static char out[1024];
	int n = 0, col = 0, held = 0;
	for (const char *p = in; *p != '\0' && n < (int)sizeof(out) - 1; p++) {
		if (*p == '\t') {
			held += 8 - (col + held) % 8;
		} else if (*p == ' ') {
			held++;
		} else if (*p == '\n') {
			out[n++] = '\n';
			col = held = 0;
		} else {
			for (; held > 0 && n < (int)sizeof(out) - 1; held--, col++)
				out[n++] = ' ';
			out[n++] = *p;
			col++;
		}
	}
	out[n] = '\0';
	return out;
}

const char *
cmd(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
const char *
cmd(const char *fmt, ...)
{
	static char line[200];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(line, sizeof(line), fmt, ap);
	va_end(ap);
	return run(line);
}

} // namespace

KTEST(ddb_mem, get_value_and_invalid_addresses)
{
	mem[0] = 0x80;
	mem[1] = 0x01;
	reset(nullptr);
	KT_EXPECT_EQ((uint32_t)db_get_value((db_addr_t)(uintptr_t)mem, 1, true), 0xffffff80u);
	KT_EXPECT_EQ((uint32_t)db_get_value((db_addr_t)(uintptr_t)mem, 1, false), 0x80u);
	KT_EXPECT_EQ((uint32_t)db_get_value((db_addr_t)(uintptr_t)mem, 2, true), 0x0180u);
	db_put_value((db_addr_t)(uintptr_t)mem + 4, 4, 0x11223344);
	KT_EXPECT_EQ(mem[4], 0x44);
	KT_EXPECT_EQ(mem[7], 0x11);
	KT_EXPECT_STREQ(seen, "");
	// Outside the image and without a pmap nothing is mapped.
	KT_EXPECT_EQ((uint32_t)db_get_value(0x10, 4, false), 0u);
	KT_EXPECT_STREQ(seen, "address 0x10 is invalid\n");
	KT_EXPECT(db_validate_address(0xc0001000u) != 0);
	// The image's text reads but does not take stores.
	db_addr_t fn = (db_addr_t)(uintptr_t)&db_get_value;
	uint32_t w = (uint32_t)db_get_value(fn, 4, false);
	reset(nullptr);
	db_put_value(fn, 4, 0);
	KT_EXPECT_EQ((uint32_t)db_get_value(fn, 4, false), w);
	snprintf(want, sizeof(want), "address 0x%x is invalid\n", (unsigned)fn);
	KT_EXPECT_STREQ(seen, want);
}

KTEST(ddb_examine, formats_and_repeat)
{
	for (int i = 0; i < 16; i++)
		mem[i] = (unsigned char)(i + 1);
	const char *out = cmd("x/bx %s,4", at(mem));
	snprintf(want, sizeof(want), "%s:\t1   2   3   4", at(mem));
	KT_EXPECT_STREQ(out, tabs(want));
	// An empty line goes on where the last one stopped.
	out = run("");
	snprintf(want, sizeof(want), "%s:\t5   6   7   8", at(mem, 4));
	KT_EXPECT_STREQ(out, tabs(want));

	strcpy(reinterpret_cast<char *>(mem), "hi\001");
	strcpy(reinterpret_cast<char *>(mem) + 4, "yo");
	out = cmd("x/s %s", at(mem));
	snprintf(want, sizeof(want), "%s:\thi\\001", at(mem));
	KT_EXPECT_STREQ(out, tabs(want));
	out = run("");
	snprintf(want, sizeof(want), "%s:\tyo", at(mem, 4));
	KT_EXPECT_STREQ(out, tabs(want));

	memcpy(mem, "ABCDEFGHIJKLMNOP", 16);
	out = cmd("x/m %s,4", at(mem));
	snprintf(want, sizeof(want),
	    "%s:\t41424344 45464748 494a4b4c 4d4e4f50 \tABCDEFGHIJKLMNOP\n", at(mem));
	KT_EXPECT_STREQ(out, tabs(want));
}

KTEST(ddb_examine, print_search_write)
{
	KT_EXPECT_STREQ(run("p/c 7"), "\\007\n");
	KT_EXPECT_STREQ(run("p/c 41"), "A\n");
	KT_EXPECT_STREQ(run("p/x 1f"), "              1f\n");
	KT_EXPECT_STREQ(run("p/d -2"), "         -2\n");

	memset(mem, 0, sizeof(mem));
	cmd("search/b %s 77 ,0t10", at(mem));
	KT_EXPECT_EQ(db_dot, (db_addr_t)(uintptr_t)mem + 9);
	mem[5] = 0x77;
	cmd("search/b %s 77", at(mem));
	KT_EXPECT_EQ(db_dot, (db_addr_t)(uintptr_t)mem + 5);
	KT_EXPECT_STREQ(run("search/q 0 0"), "Bad modifier\n");

	mem[0] = 0x12;
	const char *out = cmd("w/b %s 34 56", at(mem));
	snprintf(want, sizeof(want), "%s\t\t12 = 34\n%s\t\t0 = 56\n", at(mem), at(mem, 1));
	KT_EXPECT_STREQ(out, tabs(want));
	KT_EXPECT_EQ(mem[0], 0x34);
	KT_EXPECT_EQ(mem[1], 0x56);
	out = cmd("w/B %s 9", at(mem));
	snprintf(want, sizeof(want), "%s\t\t= 9\n", at(mem));
	KT_EXPECT_STREQ(out, tabs(want));
	KT_EXPECT_STREQ(cmd("w %s", at(mem)), "Nothing written.\n");
	KT_EXPECT_STREQ(cmd("w/q %s 1", at(mem)), "Unknown size\n");
}

KTEST(ddb_break, table_and_listing)
{
	KT_EXPECT_STREQ(run("show breaks"), "No breakpoints set\n");
	for (int i = 0; i < 100; i++)
		cmd("break %x", 0x1000 + 4 * i);
	KT_EXPECT_STREQ(run("break 1000"), "Already set.\n");
	KT_EXPECT_STREQ(run("break 9000"), "All breakpoints used.\nToo many breakpoints.\n");
	KT_EXPECT_STREQ(run("delete 1004"), "");
	KT_EXPECT_STREQ(run("delete 1004"), "Not set.\n");
	// The freed record is used again (at an address no stand-in symbol
	// names).
	KT_EXPECT_STREQ(run("break 9000,3"), "");
	const char *out = run("show breaks");
	KT_EXPECT(strncmp(out, " Map      Count    Address\n*", 28) == 0);
	KT_EXPECT(strstr(out, "     3    9000\n") != nullptr);
	for (int i = 0; i < 100; i++)
		cmd("delete %x", 0x1000 + 4 * i);
	run("delete 9000");
	KT_EXPECT_STREQ(run("show breaks"), "No breakpoints set\n");
	// The test has no kernel map to watch in.
	KT_EXPECT_STREQ(run("watch 1000"), "No map.\n");
	KT_EXPECT_STREQ(run("show watches"), "No watchpoints set\n");
	KT_EXPECT_STREQ(run("dwatch 1000"), "Not set.\n");
}

// ARM code in a static array stands for a user program's text.
alignas(4) uint32_t text[8];

KTEST(ddb_run, stepping_plants_and_counts)
{
	// An earlier test's free run left its (empty) breakpoint set in, and
	// its words in the text: the steps below put back what they planted
	// over, zeros.
	db_clear_breakpoints();
	memset(text, 0, sizeof(text));
	struct trapframe tf;
	memset(&tf, 0, sizeof(tf));
	tf.tf_spsr = 0x10;
	db_addr_t base = (db_addr_t)(uintptr_t)text;
	// beq .+16: a conditional branch plants at the target and the next word.
	text[0] = 0x0a000002;
	text[1] = 0xe1a00000;
	text[4] = 0xe1a00000;
	tf.tf_pc = base;
	reset(nullptr);
	db_set_single_step(&tf);
	KT_EXPECT_EQ(db_taken_bkpt.address, base + 16);
	KT_EXPECT_EQ(db_not_taken_bkpt.address, base + 4);
	KT_EXPECT_EQ(text[4], BKPT_INST);
	KT_EXPECT_EQ(text[1], BKPT_INST);
	db_clear_single_step(&tf);
	KT_EXPECT_EQ(text[4], 0xe1a00000u);
	KT_EXPECT_EQ(text[1], 0xe1a00000u);
	// b .+16: only the target.
	text[0] = 0xea000002;
	db_set_single_step(&tf);
	KT_EXPECT_EQ(db_taken_bkpt.address, base + 16);
	KT_EXPECT_EQ(db_not_taken_bkpt.address, 0u);
	db_clear_single_step(&tf);
	// ldmfd r13!, {r4, r15}: the return address from the stack.
	static uint32_t stack[2] = {0, 0};
	stack[1] = base + 12;
	tf.tf_svc_sp = (uint32_t)(uintptr_t)stack;
	text[0] = 0xe8bd8010;
	KT_EXPECT_EQ(branch_taken(text[0], base, &tf), base + 12);
	KT_EXPECT_STREQ(seen, "");

	// A breakpoint with count 3 stops on the third hit in a counted run.
	cmd("break %s,3", at(text, 4));
	text[0] = 0xe1a00000;
	int stops = 0;
	for (int hit = 1; hit <= 6; hit++) {
		KT_EXPECT_STREQ(cmd("continue/c"), "");
		KT_EXPECT_EQ(db_run_mode, (int)RUN_COUNTED);
		tf.tf_pc = base + 4;
		bool bkpt = true;
		db_restart_at_pc(&tf, false);
		if (db_stop_at_pc(&tf, &bkpt) && bkpt)
			stops++;
		KT_EXPECT_EQ(stops, hit / 3);
	}
	cmd("delete %s", at(text, 4));
	// A free run inserts the word and takes it out again at the stop.
	cmd("break %s", at(text, 4));
	cmd("c");
	tf.tf_pc = base;
	KT_EXPECT_EQ(text[1], 0xe1a00000u);
	db_restart_at_pc(&tf, false);
	KT_EXPECT_EQ(text[1], BKPT_INST);
	tf.tf_pc = base + 4;
	bool bkpt = true;
	KT_EXPECT(db_stop_at_pc(&tf, &bkpt));
	KT_EXPECT(bkpt);
	KT_EXPECT_EQ(text[1], 0xe1a00000u);
	// continue from there first steps over it silently.
	cmd("c");
	db_restart_at_pc(&tf, false);
	KT_EXPECT_EQ(db_run_mode, (int)RUN_SILENT_STEP);
	KT_EXPECT_EQ(text[2], BKPT_INST);
	KT_EXPECT_EQ(text[1], 0xe1a00000u);
	tf.tf_pc = base + 8;
	bkpt = true;
	KT_EXPECT(!db_stop_at_pc(&tf, &bkpt));
	KT_EXPECT_EQ(db_run_mode, (int)RUN_FREE);
	KT_EXPECT_EQ(text[2], 0u);
	cmd("delete %s", at(text, 4));
}

// Two ARM frames in memory: the saving instruction stored r4-r7, r11,
// r12, r14 and r15.
KTEST(ddb_trace, arm_frames)
{
	static uint32_t code[4], stack[16];
	code[0] = 0xe92dd8f0;
	db_addr_t scp = (db_addr_t)(uintptr_t)&code[2];
	uint32_t *fp1 = &stack[7], *fp2 = &stack[15];
	fp1[0] = scp;
	fp1[-1] = 0x1234;
	fp1[-2] = 0x5678;
	fp1[-3] = (uint32_t)(uintptr_t)fp2;
	fp1[-4] = 7;
	fp1[-5] = 6;
	fp1[-6] = 5;
	fp1[-7] = 4;
	fp2[0] = 0;
	fp2[-3] = 0;
	const char *out = cmd("trace %x", (unsigned)(uintptr_t)fp1);
	snprintf(want, sizeof(want),
	    "%x\n\tscp=0x%08x rlv=0x00001234 (1234)\n\trsp=0x00005678 rfp=0x%08x"
	    "\n\tr7=0x00000007 r6=0x00000006\n\tr5=0x00000005 r4=0x00000004\n"
	    "0\n\tscp=0x00000000 rlv=0x%08x (%x)\n\trsp=0x%08x rfp=0x00000000\n",
	    (unsigned)scp, (unsigned)scp, (unsigned)(uintptr_t)fp2, fp2[-1], fp2[-1], fp2[-2]);
	KT_EXPECT_STREQ(out, tabs(want));
	// A count of 1 prints one frame.
	out = cmd("trace %x,1", (unsigned)(uintptr_t)fp1);
	KT_EXPECT(strstr(out, "rsp=0x00005678") != nullptr && strstr(out, "scp=0x00000000") == nullptr);
	// A chain that does not climb is cut.
	fp1[-3] = (uint32_t)(uintptr_t)&stack[3];
	out = cmd("trace %x,2", (unsigned)(uintptr_t)fp1);
	snprintf(want, sizeof(want), "Bad user frame pointer: 0x%x\n", (unsigned)(uintptr_t)&stack[3]);
	KT_EXPECT(strstr(out, want) != nullptr);
}

KTEST(ddb_show, usage_and_missing)
{
	KT_EXPECT_STREQ(run("show proc"), tabs(
	    "usage: show proc [/a] [/p] address|pid\n"
	    "\t/a == argument is an address of any lwp\n"
	    "\t/p == argument is a pid [default]\n"));
	KT_EXPECT_STREQ(run("show malloc"),
	    "The kernel is not built with the MALLOC_DEBUG option.\n");
	KT_EXPECT_STREQ(run("trace/t 0t4242"), "trace: pid 4242 not found\n");
	KT_EXPECT_STREQ(run("trace 0"), "");
	KT_EXPECT(strncmp(run("ps/m"), "usage: show all procs", 21) == 0);
	KT_EXPECT_STREQ(run("machine frame"), "frame address must be specified\n");
	KT_EXPECT_STREQ(run("sifting/G foo"), "Bad modifier\n");
	KT_EXPECT_STREQ(run("sifting 12"), "Bad argument (non-string)\n");
}

// The line editor's keys, on typed text through the captured console.
KTEST(ddb_readline, editing_keys)
{
	static const struct {
		const char *typed;
		const char *line;
	} cases[] = {
		{"ab\024\r", "ba\n"},		// Ctrl-T at the end
		{"\024ab\r", "ab\n"},		// Ctrl-T at the start: nothing
		{"abc\002\002\024\r", "bac\n"},	// inside: swap, cursor right
		{"abc\001\004\r", "bc\n"},	// Ctrl-A, Ctrl-D
		{"ab\004\r", "ab\n"},		// Ctrl-D at the end: nothing
		{"\010ab\r", "ab\n"},		// Ctrl-H at the start: nothing
		{"abc\177\r", "ab\n"},
		{"abcd\002\002\013\r", "ab\n"},	// Ctrl-K
		{"abcd\002\025\r", "\n"},		// Ctrl-U
		{"abcdef\002\002\002\025z\r", "z\n"},	// Ctrl-U inside, then typing
		{"abc\001\025\025\r", "\n"},	// Ctrl-U at the start, twice
		{"ac\002b\r", "abc\n"},		// insert inside
		{"abc\001\005d\r", "abcd\n"},	// Ctrl-E
		{"abc\001\006X\r", "aXbc\n"},	// Ctrl-F
		{"ab\022c\n", "abc\n"},		// Ctrl-R redraws; LF ends too
		{"a\020\016b\r", "ab\n"},	// no history: Ctrl-P, Ctrl-N ignored
		{"A~ z\r", "A~ z\n"},		// the first and last printable kept
		{"a\037\200b\r", "ab\n"},	// other bytes dropped
	};
	for (const auto &c : cases) {
		char buf[DB_LINE_SIZE];
		reset(c.typed);
		int n = db_readline(buf, sizeof(buf));
		KT_EXPECT_STREQ(buf, c.line);
		KT_EXPECT_EQ(n, (int)strlen(c.line));
	}
	// 118 characters fit; the 119th rings the bell.
	static char typed[200];
	memset(typed, 'x', 119);
	typed[119] = '\r';
	typed[120] = '\0';
	char buf[DB_LINE_SIZE];
	reset(typed);
	KT_EXPECT_EQ(db_readline(buf, sizeof(buf)), 119);
	KT_EXPECT(strchr(seen, '\007') != nullptr);
	KT_EXPECT_EQ(buf[117], 'x');
	KT_EXPECT_EQ(buf[118], '\n');
}

// Command lists: column-major, each table on its own, columns a whole
// number of tab stops wide, as many as the width holds.
KTEST(ddb_command, listings_in_columns)
{
	static const struct {
		const char *line;
		int width;
		const char *first_rows;	// the start of what is printed
		const char *last_row;	// the end of it
	} cases[] = {
		{"show", 80,
		    "callout         all             lock            mbuf            sched_qs\n"
		    "pages           arptab          malloc          ncache          uvmexp\n",
		    "aio_jobs        files           mqueue          registers       watches\n"},
		{"show all", 80, "callout         all             lock", "registers       watches\n"},
		{"machine", 80, "frame   panic\n", "frame   panic\n"},
		{"help", 80,
		    "b               delete          match           search          w\n"
		    "break           dmesg           next            set             watch\n",
		    "d               machine         s               until\n"},
		{"show", 20, "callout\npages\nproc\n", "vmems\nwatches\n"},
		{"machine", 20, "frame   panic\n", "frame   panic\n"},
	};
	int saved = db_max_width, saved_lines = db_max_line;
	db_max_line = 0;	// one column of thirty lines, unpaged
	for (const auto &c : cases) {
		db_max_width = c.width;
		const char *out = run(c.line);
		KT_EXPECT(strncmp(out, c.first_rows, strlen(c.first_rows)) == 0);
		size_t n = strlen(out), m = strlen(c.last_row);
		KT_EXPECT(n >= m);
		KT_EXPECT_STREQ(out + (n >= m ? n - m : 0), c.last_row);
	}
	db_max_width = saved;
	db_max_line = saved_lines;
	// Eight rows of five hold the base table's 37 commands.
	const char *out = run("help");
	int lines = 0;
	for (const char *p = out; *p != '\0'; p++)
		lines += *p == '\n';
	KT_EXPECT_EQ(lines, 8);
}

// A stop after a counted run says how far it went; a step plants its
// word at the next instruction even where a breakpoint of the user's is.
KTEST(ddb_run, counted_stop_reports_instructions)
{
	db_clear_breakpoints();
	struct trapframe tf;
	memset(&tf, 0, sizeof(tf));
	tf.tf_spsr = 0x10;
	db_addr_t base = (db_addr_t)(uintptr_t)text;
	for (int i = 0; i < 8; i++)
		text[i] = 0xe1a00000;
	cmd("break %s", at(text, 8));
	cmd("continue/c");
	tf.tf_pc = base;
	db_restart_at_pc(&tf, false);
	KT_EXPECT_EQ(db_not_taken_bkpt.address, base + 4);
	db_clear_single_step(&tf);
	tf.tf_pc = base + 4;
	db_restart_at_pc(&tf, false);
	KT_EXPECT_EQ(db_not_taken_bkpt.address, base + 8);
	KT_EXPECT_EQ(text[2], BKPT_INST);
	reset("c\r");
	tf.tf_pc = base + 8;
	kdb_trap(1, &tf);
	static const char stop[] = "After 2 instructions (0 loads, 0 stores),\nBreakpoint in pid ";
	KT_EXPECT(strncmp(seen, stop, sizeof(stop) - 1) == 0);
	KT_EXPECT_EQ(text[2], 0xe1a00000u);
	// The continue reset the counts: the next stop says nothing of them.
	db_clear_breakpoints();
	reset("c\r");
	kdb_trap(1, &tf);
	KT_EXPECT(strncmp(seen, "Breakpoint in pid ", 18) == 0);
	db_clear_breakpoints();
	cmd("delete %s", at(text, 8));
}

// A symbol table of two functions in page zero, where no static of the
// image lies: it stands in for the symbol service the test lacks.
namespace {

const struct {
	const char *name;
	unsigned long value;
} test_syms[] = {{"alpha", 0x2000}, {"beta", 0x6000}};
constexpr unsigned long TEST_SYMS_END = 0x8000;

} // namespace

// A host function the call command may reach by its address.
uintptr_t
weigh10(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d, uintptr_t e, uintptr_t f,
    uintptr_t g, uintptr_t h, uintptr_t i, uintptr_t j)
{
	return a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f + 7 * g + 8 * h + 9 * i + 10 * j;
}

int
ksyms_getname(const char **mod, const char **sym, vaddr_t v, int f)
{
	if (v == (vaddr_t)(uintptr_t)&weigh10) {
		*mod = "tmod";
		*sym = "weigh10";
		return 0;
	}
	int best = -1;
	for (int i = 0; i < 2; i++)
		if (test_syms[i].value <= v && v < TEST_SYMS_END)
			best = i;
	if (best < 0 || ((f & KSYMS_EXACT) != 0 && test_syms[best].value != v))
		return ENOENT;
	*mod = "tmod";
	*sym = test_syms[best].name;
	return 0;
}

int
ksyms_getval_unlocked(const char *, const char *sym, unsigned long *val, int)
{
	for (const auto &s : test_syms)
		if (strcmp(s.name, sym) == 0) {
			*val = s.value;
			return 0;
		}
	return ENOENT;
}

// An address names the symbol below it only while its offset is under
// maxoff: one byte short of it prints the offset, at it the number.
KTEST(ddb_examine, symbol_offsets_just_under_and_at_maxoff)
{
	const int saved = db_maxoff;
	db_maxoff = 0x100;
	static const struct {
		unsigned addr;
		const char *print, *reg;
	} cases[] = {
		{0x1fff, "1fff", ""},
		{0x2000, "tmod:alpha", "\talpha"},
		{0x2001, "tmod:alpha+0x1", "\talpha+1"},
		{0x20ff, "tmod:alpha+0xff", "\talpha+ff"},
		{0x2100, "2100", ""},
		{0x2101, "2101", ""},
		{0x60ff, "tmod:beta+0xff", "\tbeta+ff"},
		{0x6100, "6100", ""},
	};
	for (const auto &c : cases) {
		snprintf(want, sizeof(want), "%s\n", c.print);
		KT_EXPECT_STREQ(cmd("p/a %x", c.addr), want);
		char buf[40];
		db_symstr(buf, sizeof(buf), c.addr, KSYMS_ANY);
		KT_EXPECT_STREQ(buf, c.print);
		// The register listing names the symbol the same way.
		ddb_regs.tf_pc = c.addr;
		const char *pc = strstr(run("show registers"), "\npc");
		KT_ASSERT(pc != nullptr);
		const char *end = strchr(pc + 1, '\n');
		KT_ASSERT(end != nullptr);
		char got[64];
		snprintf(got, sizeof(got), "%.*s", (int)(end - pc - 1), pc + 1);
		snprintf(want, sizeof(want), "pc          %x%s", c.addr, c.reg);
		KT_EXPECT_STREQ(got, tabs(want));
	}
	ddb_regs.tf_pc = 0;
	db_maxoff = saved;
	(void)run("p/x 0");
}

// Examine fills a line until the column reaches the output width; the
// next line starts with the address it has reached.
KTEST(ddb_examine, lines_end_at_the_output_width)
{
	static const struct {
		const char *modif;
		int count, unit, width, per_line;
	} cases[] = {
		{"x", 8, 4, 12, 6},
		{"hx", 12, 2, 8, 9},
		{"bx", 20, 1, 4, 18},
		{"d", 7, 4, 12, 6},
	};
	memset(mem, 0, sizeof(mem));
	for (const auto &c : cases) {
		static char text[1024];
		int n = 0;
		for (int i = 0; i < c.count; i++) {
			if (i % c.per_line == 0)
				n += snprintf(text + n, sizeof(text) - (size_t)n, "%s%s:\t",
				    i == 0 ? "" : "\n", at(mem, i * c.unit));
			n += snprintf(text + n, sizeof(text) - (size_t)n, "%-*s", c.width, "0");
		}
		strlcpy(want, tabs(text), sizeof(want));
		KT_EXPECT_STREQ(cmd("x/%s %s,0t%d", c.modif, at(mem), c.count), want);
	}
}

// Only printing characters, blanks, tabs, newlines and the bell reach the
// console; a carriage return printed for the debugger is dropped.
KTEST(ddb_output, other_characters_are_dropped)
{
	static const struct {
		const char *printed, *sent;
	} cases[] = {
		{"ab\rc", "abc"},
		{"a\tb", "a       b"},
		{"a \t\n", "a\n"},
		{"x\007y\001z", "x\007yz"},
		{"abc\r\tq", "abc     q"},
	};
	for (const auto &c : cases) {
		reset(nullptr);
		db_printf("%s", c.printed);
		KT_EXPECT_STREQ(seen, c.sent);
		db_printf("\n");
	}
}

// dmesg reads the ring from its write index, skips priority prefixes and
// NULs, and shows the last count characters when a count is given.
KTEST(ddb_show, dmesg_counts_from_the_end)
{
	static union {
		struct kern_msgbuf mb;
		char raw[MSGBUF_HDRSIZE + 24];
	} ring;
	memset(&ring, 0, sizeof(ring));
	ring.mb.msg_magic = MSG_MAGIC;
	ring.mb.msg_bufs = 24;
	const char text[] = "<6>one\ntwo\n";
	// Through the raw bytes: the record's text array is declared of one.
	char *bufc = ring.raw + offsetof(struct kern_msgbuf, msg_bufc);
	int at = 20;
	for (const char *p = text; *p != '\0'; p++, at = (at + 1) % 24)
		bufc[at] = *p;
	ring.mb.msg_bufx = at;
	struct kern_msgbuf *saved = msgbufp;
	int saved_on = msgbufenabled;
	msgbufp = &ring.mb;
	msgbufenabled = 1;
	static const struct {
		const char *line, *out;
	} cases[] = {
		{"dmesg", "one\ntwo\n"},
		{"dmesg 0", "\n"},
		{"dmesg 4", "two\n"},
		{"dmesg 5", "\ntwo\n"},
		{"dmesg 0t100", "one\ntwo\n"},
	};
	for (const auto &c : cases)
		KT_EXPECT_STREQ(run(c.line), c.out);
	msgbufenabled = 0;
	KT_EXPECT_STREQ(run("dmesg"), "message buffer not available\n");
	msgbufp = saved;
	msgbufenabled = saved_on;
}

// The lexer's escapes and stray characters, and set's own messages.
KTEST(ddb_lex, escapes_stray_characters_and_set)
{
	static const struct {
		const char *line, *out;
	} cases[] = {
		{"p a\\", "Bad escape\n"},
		// A stray character only ends the line: print then shows dot.
		{"p @", "Bad character\n              40\n"},
		{"p 1 < 2", "Bad character\n               1\n"},
		{"set $radix =", "No value\n"},
		{"set $radix = 10 20", "?\n"},
		{"set radix 10", "Unknown variable\n"},
		{"set $irq_sp 0", "$irq_sp\t\t0 = 0\n"},
	};
	for (const auto &c : cases) {
		db_dot = 0x40;
		KT_EXPECT_STREQ(run(c.line), tabs(c.out));
	}
	KT_EXPECT_EQ(db_radix, 16);
}

// The line editor prompts, sends the prompt's blank at once, and echoes.
KTEST(ddb_readline, prompts_and_echoes)
{
	static const struct {
		const char *typed, *sent;
	} cases[] = {
		{"ab\r", "db> ab\n"},
		{"\r", "db> \n"},
		{"x\010y\r", "db> x\b \by\n"},
		// Kill-line on "abc|def": the tail blanked and backed over,
		// then the head; what is typed next starts the line.
		{"abcdef\002\002\002\025z\r",
		 "db> abcdef\b\b\b   \b\b\b\b\b\b   \b\b\bz\n"},
		{"abc\025\025z\r", "db> abc\b\b\b   \b\b\bz\n"},
	};
	for (const auto &c : cases) {
		char buf[DB_LINE_SIZE];
		reset(c.typed);
		db_readline(buf, sizeof(buf));
		KT_EXPECT_STREQ(seen, c.sent);
	}
}

// Each examine size and format over the same eight bytes, worked out by
// hand: sizes 1, 2 and 4 little-endian, signed where the format is.
KTEST(ddb_examine, every_size_and_format_of_the_same_bytes)
{
	static const unsigned char bytes[8] = {0xf0, 0x81, 0x02, 0x80, 0xff, 0x7f, 0x00, 0x41};
	static const struct {
		const char *modif;
		int count, radix;
		const char *out;
	} cases[] = {
		{"bx", 4, 16, "f0  81  2   80"},
		{"bz", 4, 16, "-10 -7f 2   -80"},
		{"bd", 4, 16, "-16 -1272   -128"},
		{"bu", 4, 16, "240 129 2   128"},
		{"bo", 4, 16, "360 201 2   200"},
		{"br", 4, 10, "-16 -1272   -128"},
		{"br", 4, 16, "-10 -7f 2   -80"},
		{"bc", 8, 16, "\\360\\201\\002\\200\\377\\177\\000A"},
		{"hx", 2, 16, "81f0    8002"},
		{"hd", 2, 16, "-32272  -32766"},
		{"hu", 2, 16, "33264   32770"},
		{"ho", 2, 16, "100760  100002"},
		{"hz", 2, 16, "-7e10   -7ffe"},
		{"hr", 2, 8, "-77020  -77776"},
		{"x", 2, 16, "800281f0    41007fff"},
		{"hlx", 2, 16, "800281f0    41007fff"},
		{"bLx", 2, 16, "800281f0    41007fff"},
		{"d", 2, 16, "-2147319312 1090551807"},
		{"u", 2, 16, "2147647984  1090551807"},
		{"o", 2, 16, "20000500760 10100077777"},
		{"z", 2, 16, "-7ffd7e10   41007fff"},
		{"r", 2, 10, "-2147319312 1090551807"},
	};
	const int radix = db_radix;
	for (const auto &c : cases) {
		memcpy(mem, bytes, sizeof(bytes));
		db_radix = c.radix;
		const char *out = cmd("x/%s 0x%s,%d", c.modif, at(mem), c.count);
		// The address too is in the radix.
		unsigned a = (unsigned)(uintptr_t)mem;
		snprintf(want, sizeof(want), c.radix == 8 ? "%o:\t%s" : c.radix == 10 ? "%u:\t%s" :
		    "%x:\t%s", a, c.out);
		KT_EXPECT_STREQ(out, tabs(want));
		// The next examine starts past what this one read.
		int unit = strchr(c.modif, 'h') != nullptr && strchr(c.modif, 'l') == nullptr ? 2 :
		    (c.modif[0] == 'b' && strchr(c.modif, 'L') == nullptr) ? 1 : 4;
		KT_EXPECT_EQ(db_next, (db_addr_t)(uintptr_t)mem + (db_addr_t)(unit * c.count));
	}
	db_radix = radix;

	// "a" names the address and ends the line; "c" reads one byte whatever
	// the size.
	const char *out = cmd("x/a %s", at(mem, 4));
	snprintf(want, sizeof(want), "%s:\t= 0x%s\n", at(mem, 4), at(mem, 4));
	KT_EXPECT_STREQ(out, tabs(want));
	mem[8] = 'U';
	out = cmd("x/lc %s,2", at(mem, 6));
	snprintf(want, sizeof(want), "%s:\t\\000A", at(mem, 6));
	KT_EXPECT_STREQ(out, tabs(want));
	KT_EXPECT_EQ(db_next, (db_addr_t)(uintptr_t)mem + 8);
}

KTEST(ddb_examine, print_in_each_format_and_width)
{
	static const struct {
		const char *line;
		int radix;
		const char *out;
	} cases[] = {
		{"p/z -2", 16, "      -2\n"},
		{"p/z 1f", 16, "      1f\n"},
		{"p/z -12345678", 16, "-12345678\n"},
		{"p/r -1f", 16, "        -1f\n"},
		{"p/r 0t100", 8, "        144\n"},
		{"p/r 0t100", 10, "        100\n"},
		{"p/u -1", 16, " 4294967295\n"},
		{"p/u 0t7", 16, "          7\n"},
		{"p/o 8", 16, "             10\n"},
		{"p/o -1", 16, "    37777777777\n"},
		{"p/d 80000000", 16, "-2147483648\n"},
		{"p/x -1", 16, "        ffffffff\n"},
		{"p/c 141", 16, "A\n"},
	};
	const int radix = db_radix;
	for (const auto &c : cases) {
		db_radix = c.radix;
		KT_EXPECT_STREQ(run(c.line), c.out);
	}
	db_radix = radix;
	// The format stays for a print without one.
	KT_EXPECT_STREQ(run("p/o 9"), "             11\n");
	KT_EXPECT_STREQ(run("p 10"), "             20\n");
	(void)run("p/x 0");
}

// Every register by its name and value, in the order of the frame; a user
// mode frame adds the instruction at pc.
KTEST(ddb_show, registers_list_each_field_of_the_frame)
{
	static const char *const names[] = {"spsr", "r0", "r1", "r2", "r3", "r4", "r5", "r6",
		"r7", "r8", "r9", "r10", "r11", "r12", "usr_sp", "usr_lr", "svc_sp", "svc_lr", "pc"};
	uint32_t *regs[] = {&ddb_regs.tf_spsr, &ddb_regs.tf_r0, &ddb_regs.tf_r1, &ddb_regs.tf_r2,
		&ddb_regs.tf_r3, &ddb_regs.tf_r4, &ddb_regs.tf_r5, &ddb_regs.tf_r6, &ddb_regs.tf_r7,
		&ddb_regs.tf_r8, &ddb_regs.tf_r9, &ddb_regs.tf_r10, &ddb_regs.tf_r11,
		&ddb_regs.tf_r12, &ddb_regs.tf_usr_sp, &ddb_regs.tf_usr_lr, &ddb_regs.tf_svc_sp,
		&ddb_regs.tf_svc_lr, &ddb_regs.tf_pc};
	struct trapframe saved = ddb_regs;
	// Values under the first stand-in symbol, so none is named; spsr in
	// supervisor mode.
	for (int i = 0; i < 19; i++)
		*regs[i] = 0x100u + 0x11u * (unsigned)i;
	ddb_regs.tf_spsr = 0x600000d3;
	char buf[1024];
	int n = 0;
	for (int i = 0; i < 19; i++)
		n += snprintf(buf + n, sizeof(buf) - (size_t)n, "%-12s%x\n", names[i], *regs[i]);
	KT_EXPECT_STREQ(run("show registers"), tabs(buf));
	// FIQ mode (0x11) is not user mode either: still no instruction.
	ddb_regs.tf_spsr = 0x600000d1;
	n = snprintf(buf, sizeof(buf), "%-12s%x\n", "spsr", 0x600000d1u);
	for (int i = 1; i < 19; i++)
		n += snprintf(buf + n, sizeof(buf) - (size_t)n, "%-12s%x\n", names[i], *regs[i]);
	KT_EXPECT_STREQ(run("show registers"), tabs(buf));
	ddb_regs = saved;
}

// Lines the command reader refuses, each with its complaint.
KTEST(ddb_command, malformed_lines_are_refused_with_their_reason)
{
	static const struct {
		const char *line, *out;
	} cases[] = {
		{"x/ 10", "Bad modifier\n"},
		{"x/5 10", "Bad modifier\n"},
		{"x 10,", "Count missing\n"},
		{"5", "?\n"},
		{"(", "?\n"},
	};
	for (const auto &c : cases)
		KT_EXPECT_STREQ(run(c.line), c.out);
	(void)run("p/x 0");
}

// The stepping commands set how far to run; each stop decision below is
// taken over a word of the text: a no-op (mov r0, r0), a call (bl) or a
// return (pop {pc}).
KTEST(ddb_run, step_until_and_next_stop_where_they_say)
{
	db_clear_breakpoints();
	constexpr uint32_t NOP = 0xe1a00000, CALL = 0xeb000010, RET = 0xe8bd8000;
	struct trapframe tf;
	memset(&tf, 0, sizeof(tf));
	tf.tf_spsr = 0x10;
	db_addr_t base = (db_addr_t)(uintptr_t)text;
	auto stops = [&](uint32_t word) {
		text[0] = word;
		tf.tf_pc = base;
		bool bp = false;
		bool s = db_stop_at_pc(&tf, &bp);
		KT_EXPECT(!bp);
		KT_EXPECT_EQ(tf.tf_pc, base);
		return s;
	};

	static const struct {
		const char *line;
		uint32_t words[6];
		int n, stop_at;		// the decision that stops, -1 none
		bool prints;
	} cases[] = {
		{"step", {NOP}, 1, 0, false},
		{"step,3", {NOP, NOP, NOP, NOP}, 4, 2, false},
		{"step,1", {CALL}, 1, 0, false},
		{"step/p,2", {NOP, NOP}, 2, 1, true},
		{"until", {NOP, NOP, CALL}, 3, 2, false},
		{"until", {NOP, RET}, 2, 1, false},
		{"until/p", {NOP, 0xe1a0f00e}, 2, 1, false},
		{"next", {NOP, RET}, 2, 1, false},
		{"next", {CALL, NOP, RET, NOP, RET}, 5, 4, false},
		{"match", {CALL, CALL, RET, RET, NOP, RET}, 6, 5, false},
		{"next/p", {CALL, RET, RET}, 3, 2, true},
		{"next", {NOP, NOP, NOP}, 3, -1, false},
	};
	for (const auto &c : cases) {
		(void)run(c.line);
		KT_EXPECT(db_run_mode != RUN_STOPPED);
		reset(nullptr);
		int stopped = -1;
		for (int i = 0; i < c.n; i++)
			if (stops(c.words[i])) {
				stopped = i;
				break;
			}
		if (stopped != c.stop_at)
			ktest_fail_values(__FILE__, __LINE__, c.line, stopped, c.stop_at);
		if (stopped >= 0)
			KT_EXPECT_EQ(db_run_mode, RUN_STOPPED);
		if ((seen[0] != '\0') != c.prints)
			ktest_fail_strings(__FILE__, __LINE__, c.line, seen, "printed?");
		db_run_mode = RUN_STOPPED;
	}
	// The printed trace of a next: the call and the return, indented by
	// depth, with the count of instructions.
	(void)run("next/p");
	reset(nullptr);
	db_inst_count = 7;
	KT_EXPECT(!stops(CALL));
	KT_EXPECT(strncmp(seen, "[after      7]     ", 19) == 0);
	KT_EXPECT(seen[19] != ' ');
	reset(nullptr);
	KT_EXPECT(!stops(CALL));
	KT_EXPECT(strncmp(seen, "[after      7]       ", 21) == 0);
	KT_EXPECT(seen[21] != ' ');
	reset(nullptr);
	KT_EXPECT(!stops(RET));
	KT_EXPECT(strncmp(seen, "[after      7]       ", 21) == 0);
	KT_EXPECT(seen[21] != ' ');
	reset(nullptr);
	KT_EXPECT(!stops(NOP));
	KT_EXPECT_STREQ(seen, "");
	db_run_mode = RUN_STOPPED;
	memset(text, 0, sizeof(text));
}

namespace {

int called[4];

void
extra_cmd(db_expr_t addr, bool have, db_expr_t, const char *)
{
	called[0]++;
	called[3] = have ? (int)addr : -1;
}

void extra_show(db_expr_t, bool, db_expr_t, const char *) { called[1]++; }
void extra_mach(db_expr_t, bool, db_expr_t, const char *) { called[2]++; }

const struct db_command base_tbl[] = {{"zzcmd", extra_cmd, 0}, {nullptr, nullptr, 0}};
const struct db_command show_tbl[] = {{"zzshow", extra_show, 0}, {nullptr, nullptr, 0}};
const struct db_command mach_tbl[] = {{"zzmach", extra_mach, 0}, {nullptr, nullptr, 0}};
const struct db_command empty_tbl[] = {{nullptr, nullptr, 0}};

} // namespace

// Tables added by modules: found by their kind's command, taken out again
// from any place of the list, and refused past the last kind or slot.
KTEST(ddb_command, tables_registered_and_removed_by_kind)
{
	memset(called, 0, sizeof(called));
	KT_EXPECT_EQ(db_register_tbl(DDB_BASE_CMD, base_tbl), 0);
	KT_EXPECT_EQ(db_register_tbl(DDB_SHOW_CMD, show_tbl), 0);
	KT_EXPECT_EQ(db_register_tbl(DDB_MACH_CMD, mach_tbl), 0);
	KT_EXPECT_EQ(db_register_tbl(3, base_tbl), ENOENT);
	KT_EXPECT_EQ(db_register_tbl(DDB_BASE_CMD, empty_tbl), 0);
	(void)run("zzcmd 40");
	(void)run("show zzshow");
	(void)run("machine zzmach");
	KT_EXPECT_EQ(called[0], 1);
	KT_EXPECT_EQ(called[1], 1);
	KT_EXPECT_EQ(called[2], 1);
	KT_EXPECT_EQ(called[3], 0x40);
	// A show table is not a base one.
	(void)run("zzshow");
	KT_EXPECT_EQ(called[1], 1);

	KT_EXPECT_EQ(db_unregister_tbl(3, base_tbl), EINVAL);
	KT_EXPECT_EQ(db_unregister_tbl(DDB_SHOW_CMD, base_tbl), ENOENT);
	KT_EXPECT_EQ(db_unregister_tbl(DDB_BASE_CMD, base_tbl), 0);
	KT_EXPECT_EQ(db_unregister_tbl(DDB_BASE_CMD, base_tbl), ENOENT);
	(void)run("zzcmd 40");
	KT_EXPECT_EQ(called[0], 1);

	// Sixteen slots in all: two are held by the show and machine tables.
	const struct db_command *tbls[16];
	static struct db_command many[16][2];
	int n = 0;
	for (; n < 16; n++) {
		many[n][0] = {"zzmany", extra_cmd, 0};
		many[n][1] = {nullptr, nullptr, 0};
		tbls[n] = many[n];
		int e = db_register_tbl(DDB_BASE_CMD, tbls[n]);
		if (e != 0) {
			KT_EXPECT_EQ(e, ENOMEM);
			break;
		}
	}
	KT_EXPECT_EQ(n, 14);
	// Out of the middle, then the last, then the first: the rest stay
	// reachable and the list still takes new tables at its end.
	KT_EXPECT_EQ(db_unregister_tbl(DDB_BASE_CMD, tbls[5]), 0);
	KT_EXPECT_EQ(db_unregister_tbl(DDB_BASE_CMD, tbls[n - 1]), 0);
	KT_EXPECT_EQ(db_unregister_tbl(DDB_BASE_CMD, tbls[0]), 0);
	KT_EXPECT_EQ(db_register_tbl(DDB_BASE_CMD, base_tbl), 0);
	called[0] = 0;
	(void)run("zzcmd 41");
	KT_EXPECT_EQ(called[0], 1);
	KT_EXPECT_EQ(called[3], 0x41);
	KT_EXPECT_EQ(db_unregister_tbl(DDB_BASE_CMD, base_tbl), 0);
	for (int i = 1; i < n - 1; i++)
		if (i != 5)
			KT_EXPECT_EQ(db_unregister_tbl(DDB_BASE_CMD, tbls[i]), 0);
	KT_EXPECT_EQ(db_unregister_tbl(DDB_SHOW_CMD, show_tbl), 0);
	KT_EXPECT_EQ(db_unregister_tbl(DDB_MACH_CMD, mach_tbl), 0);
	(void)run("show zzshow");
	KT_EXPECT_EQ(called[1], 1);
	(void)run("p/x 0");
}

// A frame in memory printed field by field, each in its place.
KTEST(ddb_show, frame_prints_each_saved_register_in_its_place)
{
	static struct trapframe f;
	memset(&f, 0, sizeof(f));
	f.tf_spsr = 0x600000d3;
	f.tf_r0 = 0xa0;
	f.tf_r1 = 0xa1;
	f.tf_r2 = 0xa2;
	f.tf_r3 = 0xa3;
	f.tf_r4 = 0xb4;
	f.tf_r5 = 0xb5;
	f.tf_r6 = 0xb6;
	f.tf_r7 = 0xb7;
	f.tf_r8 = 0xc8;
	f.tf_r9 = 0xc9;
	f.tf_r10 = 0xca;
	f.tf_r11 = 0xcb;
	f.tf_r12 = 0xdc;
	f.tf_usr_sp = 0xdd;
	f.tf_usr_lr = 0xde;
	f.tf_pc = 0xdf;
	f.tf_svc_sp = 0xe0;
	f.tf_svc_lr = 0xe1;
	snprintf(want, sizeof(want),
	    "frame address = %08x  spsr=600000d3\n"
	    "r0 =000000a0 r1 =000000a1 r2 =000000a2 r3 =000000a3\n"
	    "r4 =000000b4 r5 =000000b5 r6 =000000b6 r7 =000000b7\n"
	    "r8 =000000c8 r9 =000000c9 r10=000000ca r11=000000cb\n"
	    "r12=000000dc r13=000000dd r14=000000de r15=000000df\n"
	    "slr=000000e1\n", (unsigned)(uintptr_t)&f);
	KT_EXPECT_STREQ(cmd("machine frame %s", at(&f)), want);
}

namespace {

char sift_mod[32], sift_pat[32];
int sift_mode = -1, sifts;

} // namespace

// The symbol service's sifting, as the command hands it over.
int
ksyms_sift(char *mod, char *pat, int mode)
{
	sifts++;
	strlcpy(sift_mod, mod != nullptr ? mod : "(none)", sizeof(sift_mod));
	strlcpy(sift_pat, pat, sizeof(sift_pat));
	sift_mode = mode;
	return 0;
}

struct ksyms_symtab *
ksyms_get_mod(const char *mod)
{
	static char tab;
	return strcmp(mod, "tmod") == 0 ? (struct ksyms_symtab *)&tab : nullptr;
}

// Names in expressions, with and without their module; the exact-symbol
// lookup of the register listing; the offset form cut to the buffer;
// names equal but for a leading character; the sifting command's words.
KTEST(ddb_examine, names_symbols_and_sifting)
{
	db_expr_t v = 0;
	static const struct {
		const char *expr;
		db_expr_t value;
	} names[] = {{"alpha", 0x2000}, {"beta+4", 0x6004}, {"tmod:beta", 0x6000},
		{"alpha-1", 0x1fff}};
	for (const auto &n : names) {
		v = -1;
		KT_EXPECT_STREQ(eval(n.expr, &v), "");
		KT_EXPECT_EQ(v, n.value);
	}
	KT_EXPECT_STREQ(run("p/x alpha"), "            2000\n");
	KT_EXPECT(strstr(run("p/x gamma"), "Symbol not found") != nullptr);

	const char *name = "x";
	db_expr_t val = 0;
	db_symbol_values(0x2000, &name, &val);
	KT_EXPECT_STREQ(name, "alpha");
	KT_EXPECT_EQ(val, 0x2000);
	db_symbol_values(0x2004, &name, &val);
	KT_EXPECT(name == nullptr);
	KT_EXPECT_EQ(val, 0x2004);
	name = "x";
	db_symbol_values(0, &name, nullptr);
	KT_EXPECT(name == nullptr);

	// "tmod:alpha+0x1" takes 14 bytes and its end.
	const int saved = db_maxoff;
	db_maxoff = 0x100;
	static const struct {
		size_t size;
		const char *want;
	} cuts[] = {{40, "tmod:alpha+0x1"}, {15, "tmod:alpha+0x1"}, {14, "tmod:alpha+0x"},
		{12, "tmod:alpha+"}, {11, "tmod:alpha"}, {10, "tmod:alph"}};
	for (const auto &c : cuts) {
		char buf[48];
		memset(buf, 'Z', sizeof(buf));
		db_symstr(buf, c.size, 0x2001, KSYMS_ANY);
		KT_EXPECT_STREQ(buf, c.want);
		KT_EXPECT_EQ(buf[c.size], 'Z');
	}
	db_maxoff = saved;

	KT_EXPECT(db_eqname("alpha", "alpha", '_'));
	KT_EXPECT(db_eqname("_alpha", "alpha", '_'));
	KT_EXPECT(!db_eqname("xalpha", "alpha", '_'));
	KT_EXPECT(!db_eqname("_alph", "alpha", '_'));
	KT_EXPECT(!db_eqname("alpha", "_alpha", '_'));

	static const struct {
		const char *line, *out, *mod, *pat;
		int mode, calls;
	} sift[] = {
		{"sifting alp", "", "(none)", "alp", 0, 1},
		{"sifting/F be", "", "(none)", "be", 'F', 1},
		{"sifting tmod:al", "", "tmod", "al", 0, 1},
		{"sifting nomod:al", "invalid symbol table name", "", "", -1, 0},
		{"sifting/G be", "Bad modifier\n", "", "", -1, 0},
		{"sifting 5", "Bad argument (non-string)\n", "", "", -1, 0},
	};
	for (const auto &s : sift) {
		sifts = 0;
		sift_mode = -1;
		sift_mod[0] = sift_pat[0] = '\0';
		KT_EXPECT_STREQ(run(s.line), s.out);
		KT_EXPECT_EQ(sifts, s.calls);
		KT_EXPECT_EQ(sift_mode, s.mode);
		KT_EXPECT_STREQ(sift_mod, s.mod);
		KT_EXPECT_STREQ(sift_pat, s.pat);
	}
}

// The call command: up to ten arguments in their order, each widened
// without sign, only to a function the symbol table names exactly; the
// commands run on entry, one after another; a repeat with a count.
KTEST(ddb_command, call_on_enter_and_repeat_counts)
{
	const unsigned fn = (unsigned)(uintptr_t)&weigh10;
	KT_ASSERT_EQ((uintptr_t)fn, (uintptr_t)&weigh10);
	static const struct {
		const char *args, *out;
	} calls[] = {
		{"", "0\n"},
		{"()", "0\n"},
		{"(1)", "1\n"},
		{"(0,1)", "2\n"},
		// 1*1 + 2*2 + ... + 10*10 = 385
		{"(1,2,3,4,5,6,7,8,9,a)", "181\n"},
		{"(0,0,0,0,1)", "5\n"},
		{"(0,0,0,0,0,0,0,0,0,1)", "a\n"},
		{"(1,2,3,4,5,6,7,8,9,a,b)", "Too many arguments\n"},
		{"(1,)", "Argument missing\n"},
		{"(1,2", "?\n"},
		{"(1 2)", "?\n"},
	};
	for (const auto &c : calls) {
		const char *out = cmd("call %x%s", fn, c.args);
		if (strcmp(out, c.out) != 0)
			ktest_fail_values(__FILE__, __LINE__, c.args, (long)strlen(out), (long)out[0]);
	}
	// Wider than 32 bits on the host: each word is taken as unsigned.
	KT_EXPECT_STREQ(cmd("call %x(ffffffff)", fn), "ffffffff\n");
	KT_EXPECT_STREQ(cmd("call %x", fn + 4), "Bad function\n");
	KT_EXPECT_STREQ(run("call )"), "Bad function\n");
	KT_EXPECT_STREQ(cmd("!%x(3)", fn), "3\n");

	// Commands on entry, split at each ';', before the prompt.
	strlcpy(db_cmd_on_enter, "p/x 1f;p/d 0t12;p/c 41", sizeof(db_cmd_on_enter));
	reset("c\r");
	struct trapframe tf;
	memset(&tf, 0, sizeof(tf));
	tf.tf_pc = 0x8000;
	kdb_trap(1, &tf);
	db_cmd_on_enter[0] = '\0';
	const char *a = strstr(seen, "              1f\n");
	const char *b = strstr(seen, "         12\n");
	const char *c = strstr(seen, "\nA\n");
	const char *prompt = strstr(seen, "db> ");
	KT_ASSERT(a != nullptr && b != nullptr && c != nullptr && prompt != nullptr);
	KT_EXPECT(a < b && b < c && c < prompt);

	// A line of only a comma and a count repeats the last command from
	// where it stopped; without the count it is refused.
	for (int i = 0; i < 8; i++)
		mem[i] = (unsigned char)(0x10 + i);
	cmd("x/bx %s", at(mem));
	const char *out = run(",2");
	snprintf(want, sizeof(want), "%s:\t11  12", at(mem, 1));
	KT_EXPECT_STREQ(out, tabs(want));
	KT_EXPECT_STREQ(run(",)"), "Count missing\n");
	// Help: the list, or the command named.
	KT_EXPECT(strstr(run("help"), "examine") != nullptr);
	KT_EXPECT_STREQ(run("help examine"), "");
	KT_EXPECT_STREQ(run("help frob"), "No such command: frob\n");
}

namespace {

alignas(4) uint32_t bwords[6] = {0x11111111, 0x22222222, 0x33333333, 0x44444444, 0x55555555,
	0x66666666};

} // namespace

// Planting puts the trap word over each breakpoint's word only, once;
// taking them out puts back each word as it was, once.
KTEST(ddb_break, planted_words_and_their_restoration)
{
	cmd("break %s", at(bwords, 4));
	cmd("break %s", at(bwords, 12));
	db_set_breakpoints();
	static const uint32_t planted[] = {0x11111111, BKPT_INST, 0x33333333, BKPT_INST, 0x55555555,
		0x66666666};
	for (int i = 0; i < 6; i++)
		KT_EXPECT_EQ(bwords[i], planted[i]);
	// Planted already: the saved words stay the originals.
	db_set_breakpoints();
	bwords[0] = 0x77777777;
	db_clear_breakpoints();
	static const uint32_t back[] = {0x77777777, 0x22222222, 0x33333333, 0x44444444, 0x55555555,
		0x66666666};
	for (int i = 0; i < 6; i++)
		KT_EXPECT_EQ(bwords[i], back[i]);
	// Out already: nothing is written.
	bwords[1] = 0x12345678;
	db_clear_breakpoints();
	KT_EXPECT_EQ(bwords[1], 0x12345678u);
	cmd("delete %s", at(bwords, 4));
	cmd("delete %s", at(bwords, 12));
	KT_EXPECT_STREQ(run("show breaks"), "No breakpoints set\n");
}

// Show proc: the usage for a modifier it does not know only; a pid not
// there and an address that is not an lwp's are bad.
KTEST(ddb_show, proc_by_pid_and_by_address)
{
	const char *usage = tabs(
	    "usage: show proc [/a] [/p] address|pid\n"
	    "\t/a == argument is an address of any lwp\n"
	    "\t/p == argument is a pid [default]\n");
	static char u[256];
	strlcpy(u, usage, sizeof(u));
	KT_EXPECT_STREQ(run("show proc/x 0t4242"), u);
	KT_EXPECT_STREQ(run("show proc/p"), u);
	KT_EXPECT_STREQ(run("show proc 0t4242"), "bad address\n");
	KT_EXPECT_STREQ(run("show proc/p 0t4242"), "bad address\n");
	KT_EXPECT_STREQ(run("show proc/a 10"), "lwp_t 10\nbad address\n");
}
