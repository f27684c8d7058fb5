// The kernel's printf engine: formatting against an independent printf,
// the engine's own rules, the output router and panic.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/reboot.h"
#include "sys/msgbuf.h"
#include "dev/cons.h"
#include "kern/subr_prf.h"
#include "tests/support/tsup_msgbuf.h"
#include "tests/runner/ktest.h"
#include "tests/kern/prf/prf_table.h"

namespace {

// Varargs carry no types, so the list has to match what the format reads: each "*" takes an int
// ahead of the value, width before precision. A row with both stars passes w, p, value. ival is a
// long long, so the int kinds narrow it first; passing it whole to a "%d" would be undefined. The
// result is snprintf's count, which the table loop compares with the row's len.
int
format_case(const struct prf_case *c, char *buf, size_t size)
{
	switch (c->kind) {
	case PRF_K_INT:
		if (c->star_w && c->star_p)
			return snprintf(buf, size, c->fmt, c->w, c->p, (int)c->ival);
		if (c->star_w)
			return snprintf(buf, size, c->fmt, c->w, (int)c->ival);
		if (c->star_p)
			return snprintf(buf, size, c->fmt, c->p, (int)c->ival);
		return snprintf(buf, size, c->fmt, (int)c->ival);
	case PRF_K_LL:
		if (c->star_w && c->star_p)
			return snprintf(buf, size, c->fmt, c->w, c->p, c->ival);
		if (c->star_w)
			return snprintf(buf, size, c->fmt, c->w, c->ival);
		if (c->star_p)
			return snprintf(buf, size, c->fmt, c->p, c->ival);
		return snprintf(buf, size, c->fmt, c->ival);
	case PRF_K_STR:
		if (c->star_w && c->star_p)
			return snprintf(buf, size, c->fmt, c->w, c->p, c->sval);
		if (c->star_w)
			return snprintf(buf, size, c->fmt, c->w, c->sval);
		if (c->star_p)
			return snprintf(buf, size, c->fmt, c->p, c->sval);
		return snprintf(buf, size, c->fmt, c->sval);
	default:
		// Character rows land here and go as an int, since varargs promote char. star_p is not
		// looked at in this arm, so a character format must not star its precision.
		if (c->star_w)
			return snprintf(buf, size, c->fmt, c->w, (int)c->ival);
		return snprintf(buf, size, c->fmt, (int)c->ival);
	}
}

} // namespace

#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
#pragma GCC diagnostic ignored "-Wformat-overflow"

KTEST(prf_kprintf, snprintf_matches_host_printf_table)
{
	int failures = 0;
	// An empty or cut-down table would let the loop pass without comparing anything.
	KT_EXPECT_GT(prf_ncases, 10000);
	for (int i = 0; i < prf_ncases; i++) {
		const struct prf_case *c = &prf_cases[i];
		char buf[512];
		int n = format_case(c, buf, sizeof(buf));
		// The count is checked as well as the text because strcmp stops at the first NUL: a "%c"
		// given 0 compares as an empty string but counts 1.
		if (n != c->len || strcmp(buf, c->expect) != 0) {
			// Ten failures are printed in full and the rest just counted. Comparing the format
			// with "" is meant to fail, as that puts the format in the report beside the wrong
			// output.
			if (++failures <= 10) {
				KT_EXPECT_STREQ(c->fmt, "");
				KT_EXPECT_STREQ(buf, c->expect);
			}
		}
	}
	KT_EXPECT_EQ(failures, 0);
}

// What the engine defines itself, where it differs from the C library or
// the C library leaves it open.
KTEST(prf_kprintf, engine_rules_of_its_own)
{
	// With no terminator, a "%.2s" that looked for one past its precision would read beyond the
	// array.
	static const char unterminated[2] = {'o', 'k'};
	char one[64];
#define CHECK(want, ...) do { snprintf(one, sizeof(one), __VA_ARGS__); KT_EXPECT_STREQ(one, want); } while (0)
	CHECK("0x0", "%p", (void *)nullptr);
	CHECK("0xc0001000", "%p", (void *)0xc0001000UL);
	CHECK("(null)", "%s", (const char *)nullptr);
	CHECK("ok|", "%.2s|", unterminated);
	// Floating point is not converted: the letters after the percent sign come out as text and the
	// argument is not printed. The next check shows the same for three conversions in a row.
	CHECK("Lf", "%Lf", 1.0);
	CHECK("beg", "%b%e%g", 1);
	CHECK("x", "x%");
	CHECK("-5 5 10", "%D %U %O", -5L, 5UL, 8UL);
	// "hh" does not narrow the value here; a C library would print 300 as 44. "h" does narrow: in
	// the next check 0x18000 keeps 0x8000, which is -32768, and 0x1ffff keeps 65535.
	CHECK("300", "%hhd", 300);
	CHECK("-32768 65535", "%hd %hu", 0x18000, 0x1ffff);
	CHECK("-1 -2", "%qd %jd", -1LL, (intmax_t)-2);
	CHECK("7 -3", "%zu %td", (size_t)7, (ptrdiff_t)-3);
	CHECK("fedcba9876543210", "%lx", 0xfedcba9876543210UL);
	CHECK("5", "%+u", 5);
	CHECK("-0042", "%05d", -42);
	CHECK("   ab|ab   ", "%5s|%-5s", "ab", "ab");
	CHECK("007", "%.3d", 7);
	CHECK("", "%.0d", 0);
	CHECK("010", "%#o", 8);
	CHECK("0", "%#x", 0);
	CHECK("0XFF", "%#X", 255);
	// "0" pads strings and characters with zeros too, "-" still wins.
	CHECK("000ab|00x|ab   ", "%05s|%03c|%-05s", "ab", 'x', "ab");
#undef CHECK

	// "%n" prints nothing and stores the count so far: 3 after "abc", 5 after "de", 6 after "f".
	// The length modifier has to match the object's width, as an int stored through &nh would run
	// over its neighbour.
	int n16 = 0, n32 = 0;
	short nh = 0;
	long long n64 = 0;
	snprintf(one, sizeof(one), "abc%nde%hnf%lln%d", &n32, &nh, &n64, 12);
	n16 = nh;
	KT_EXPECT_EQ(n32, 3);
	KT_EXPECT_EQ(n16, 5);
	KT_EXPECT_EQ(n64, 6);
	KT_EXPECT_STREQ(one, "abcdef12");
}

KTEST(prf_kprintf, snprintf_truncates_and_counts)
{
	// Filled without a terminator, so the string comparison also shows that snprintf wrote one:
	// 12345 leaves "123" and a NUL, and the return is the full length, 5.
	char b[4] = {'x', 'x', 'x', 'x'};
	KT_EXPECT_EQ(snprintf(b, sizeof(b), "%d", 12345), 5);
	KT_EXPECT_STREQ(b, "123");
	KT_EXPECT_EQ(snprintf(nullptr, 0, "%s-%d", "abc", 42), 6);
	char z[2] = {'q', 'q'};
	// With size 0 not even the terminator is stored, so z[0] keeps its 'q' while the count is
	// still 1.
	KT_EXPECT_EQ(snprintf(z, 0, "%d", 7), 1);
	KT_EXPECT_EQ(z[0], 'q');
	char s[16];
	KT_EXPECT_EQ(sprintf(s, "%03d|%-3s|", 7, "a"), 8);
	KT_EXPECT_STREQ(s, "007|a  |");
}

namespace {

char cons_seen[4096];
int cons_len;

// The text is terminated again after each character, so it can be read even when a panic has
// jumped out through cpu_reboot. Characters beyond 4095 are dropped.
void
capture_putc(dev_t, int c)
{
	if (cons_len < (int)sizeof(cons_seen) - 1)
		cons_seen[cons_len++] = (char)c;
	cons_seen[cons_len] = '\0';
}

int
nogetc(dev_t)
{
	return 0;
}

struct consdev capture_cons = {
	nullptr, nullptr, nogetc, capture_putc, nullcnpollc,
	nullptr, nullptr, nullptr, NODEV, CN_NORMAL,
};

// A message buffer in ordinary kernel memory for the router's tests.
alignas(8) char small_msgbuf[MSGBUF_HDRSIZE + 256];

// An empty one: initmsgbuf keeps what a valid buffer holds, as across a
// warm reboot, so an earlier case's messages would stay.
void
fresh_msgbuf(void)
{
	memset(small_msgbuf, 0, sizeof(small_msgbuf));
	initmsgbuf(small_msgbuf, sizeof(small_msgbuf));
}

// Can be called again in mid-case to see just the output that follows, as the second panic below
// does.
void
reset_capture(void)
{
	cons_len = 0;
	cons_seen[0] = '\0';
	cn_tab = &capture_cons;
}

} // namespace

KTEST(prf_kprintf, printf_goes_to_console_and_log)
{
	reset_capture();
	fresh_msgbuf();
	printf("one %d\n", 1);
	printf_nolog("two\n");
	printf_tolog("three\n");
	// The console gets a carriage return after each newline; the message buffer keeps the bare
	// newline.
	KT_EXPECT_STREQ(cons_seen, "one 1\n\rtwo\n\r");
	char lb[300];
	tsup_msgbuf_text(lb, sizeof(lb));
	KT_EXPECT_STREQ(lb, "one 1\nthree\n");
}

KTEST(prf_kprintf, log_while_closed_tags_only_the_buffer)
{
	reset_capture();
	fresh_msgbuf();
	log(3, "disk %s\n", "wd0");
	tablefull("proc", nullptr);
	KT_EXPECT_STREQ(cons_seen, "disk wd0\n\rproc: table is full\n\r");
	char lb[300];
	tsup_msgbuf_text(lb, sizeof(lb));
	KT_EXPECT_STREQ(lb, "<3>disk wd0\n<3>proc: table is full\n");
}

KTEST(prf_kprintf, aprint_levels_follow_boot_flags)
{
	struct {
		int howto;
		const char *cons;
		const char *logged;
	} cases[] = {
		{0, "N\n\rE\n\r", "N\nE\nV\n"},
		{AB_QUIET, "I\n\r", "N\nE\nV\n"},
		{AB_QUIET | AB_VERBOSE, "N\n\rE\n\rV\n\r", "N\nE\nV\n"},
		{AB_SILENT, "", "N\nE\nV\n"},
		{AB_DEBUG, "N\n\rE\n\rD\n\r", "N\nE\nV\nD\n"},
	};
	for (auto &c : cases) {
		reset_capture();
		fresh_msgbuf();
		boothowto = c.howto;
		aprint_normal("N\n");
		aprint_error("E\n");
		aprint_verbose("V\n");
		aprint_naive("I\n");
		aprint_debug("D\n");
		KT_EXPECT_STREQ(cons_seen, c.cons);
		char lb[300];
		tsup_msgbuf_text(lb, sizeof(lb));
		KT_EXPECT_STREQ(lb, c.logged);
	}
	// One aprint_error per row over five rows gives 5. Reading the count clears it, hence the 0
	// after it.
	KT_EXPECT_EQ(aprint_get_error_count(), 5);
	KT_EXPECT_EQ(aprint_get_error_count(), 0);
	boothowto = 0;
}

KTEST(prf_kprintf, msgbuf_drops_oldest_when_full)
{
	fresh_msgbuf();
	int size = msgbufp->msg_bufs;
	KT_EXPECT_EQ(size, 256);
	// Equal indexes mean empty, so 256 slots hold 255 characters. The last write brings the write
	// index round to 0, where it meets the read index and pushes it to 1, dropping the first 'a'.
	for (int i = 0; i < size; i++)
		logputchar('a' + i % 26);
	KT_EXPECT_EQ(msgbuf_unread(msgbufp), size - 1);
	KT_EXPECT_EQ(msgbufp->msg_bufr, 1);
	// The read index pushed on from size - 1 wraps to 0, the write index
	// likewise.
	msgbufp->msg_bufx = size - 2;
	// A full ring again, at its end: the write at 254 moves the write index to 255, onto the read
	// index, which must step to 0.
	msgbufp->msg_bufr = size - 1;
	logputchar('x');
	KT_EXPECT_EQ(msgbufp->msg_bufx, size - 1);
	KT_EXPECT_EQ(msgbufp->msg_bufr, 0);
	logputchar('y');
	KT_EXPECT_EQ(msgbufp->msg_bufx, 0);
	KT_EXPECT_EQ(msgbufp->msg_bufr, 1);
	KT_EXPECT_EQ(msgbuf_unread(msgbufp), size - 1);
	// A clobbered record stops logging for good.
	msgbufp->msg_magic = 0;
	// Logging stays off until initmsgbuf runs again, so a case that reads the buffer needs
	// fresh_msgbuf first.
	logputchar('z');
	KT_EXPECT_EQ(msgbufenabled, 0);
}

// Panic: the test's board reboot returns here instead of resetting.
namespace {
void *panic_jb[5];
int reboot_howto = -1;
int debugger_entries;
} // namespace

// panic must not return to its caller, so this stub notes the flags and jumps back to the test.
// Every panic here has to run under a live __builtin_setjmp on panic_jb, or the jump would land in
// a dead frame.
void
cpu_reboot(int howto, char *bootstr)
{
	reboot_howto = howto;
	__builtin_longjmp(panic_jb, 1);
}

// Returning lets panic carry on to cpu_reboot, so one case can check both the debugger entry and
// the reboot flags.
void
cpu_Debugger(void)
{
	debugger_entries++;
}

namespace {

// No panic under way and the panic options as the kernel starts with
// them, whatever an earlier case's panic left.
void
panic_fresh(void)
{
	panicstr = nullptr;
	// Clearing panicstr alone is not enough for a first panic: the db_onpanic loop further down
	// does just that and still gets the skipped-dump line.
	doing_shutdown = 0;
	dumponpanic = 1;
	db_onpanic = 1;
	debugger_entries = 0;
	reboot_howto = -1;
}

} // namespace

KTEST(prf_kprintf, panic_prints_and_reboots_without_sync)
{
	panic_fresh();
	reset_capture();
	fresh_msgbuf();
	if (__builtin_setjmp(panic_jb) == 0)
		panic("disk %d on fire", 3);
	KT_EXPECT_STREQ(cons_seen, "panic: disk 3 on fire\n\r");
	KT_EXPECT_EQ(reboot_howto, RB_NOSYNC | RB_DUMP);
	KT_EXPECT_STREQ(panicstr, "disk 3 on fire");
	KT_EXPECT_EQ(debugger_entries, 1);
	KT_EXPECT_EQ(panicstart, 0);
	// Offsets into the message buffer, which is why it had to be empty: "panic: " is 7 characters,
	// the message 14 and the newline 1.
	KT_EXPECT_EQ(panicend, 22);

	// A second panic skips the dump and keeps the first message.
	reset_capture();
	// panic_fresh is left out on purpose, so that this panic counts as recursive.
	if (__builtin_setjmp(panic_jb) == 0)
		panic("again");
	KT_EXPECT_STREQ(cons_seen, "Skipping crash dump on recursive panic\n\rpanic: again\n\r");
	KT_EXPECT_EQ(reboot_howto, RB_NOSYNC);
	KT_EXPECT_STREQ(panicstr, "disk 3 on fire");
}

KTEST(prf_kprintf, panic_without_dumponpanic_and_with_traceback)
{
	panic_fresh();
	reset_capture();
	dumponpanic = 0;
	db_onpanic = 0;
	if (__builtin_setjmp(panic_jb) == 0)
		panic("x");
	KT_EXPECT_STREQ(cons_seen, "panic: x\n\rcpu0: Begin traceback...\n\rcpu0: End traceback...\n\r");
	KT_EXPECT_EQ(reboot_howto, RB_NOSYNC);
	KT_EXPECT_EQ(debugger_entries, 0);
	// 2: the trace, then the debugger; negative: neither.
	static const struct {
		int onpanic;
		const char *seen;
		int entries;
	} cases[] = {
		{2, "panic: y\n\rcpu0: Begin traceback...\n\rcpu0: End traceback...\n\r", 1},
		{-1, "panic: y\n\r", 0},
	};
	for (const auto &c : cases) {
		reset_capture();
		db_onpanic = c.onpanic;
		debugger_entries = 0;
		panicstr = nullptr;
		if (__builtin_setjmp(panic_jb) == 0)
			panic("y");
		// After the first panic of the run the dump is skipped first.
		size_t n = strlen(cons_seen), m = strlen(c.seen);
		// Only the tail is compared, because the skipped-dump line comes first. If the output is
		// shorter than expected, n - m would wrap round, so the comparison then starts at the
		// beginning.
		KT_EXPECT(n >= m);
		KT_EXPECT_STREQ(cons_seen + (n >= m ? n - m : 0), c.seen);
		KT_EXPECT_EQ(debugger_entries, c.entries);
	}
	db_onpanic = 1;
}
