// The terminal core through its entry points: line editing and echo,
// output processing, queue sizing, VMIN/VTIME, job control and signals.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "sys/callout.h"
#include "sys/tty.h"
#include "lib/libkern/libkern.h"
#include "sys/syscallargs.h"
#include "tests/runner/ktest.h"
#include "tests/kern/proc/proc_env.h"
#include "tests/kern/thread/thread_env.h"
#include "tests/kern/tty/tty_env.h"

extern int hz;

namespace {

// The canonical queue's contents as a string.
const char *
canq(struct tty *tp)
{
	// The buffer is static, so a result lasts until the next call. The walk leaves the queue as it
	// is, the cast drops quote bits, and anything past 255 characters is left out.
	static char buf[256];
	int n = 0, c;
	for (u_char *p = firstc(&tp->t_canq, &c); p && n < 255; p = nextc(&tp->t_canq, p, &c))
		buf[n++] = (char)c;
	buf[n] = '\0';
	return buf;
}

const char *
rawq(struct tty *tp)
{
	static char buf[256];
	int n = 0, c;
	for (u_char *p = firstc(&tp->t_rawq, &c); p && n < 255; p = nextc(&tp->t_rawq, p, &c))
		buf[n++] = (char)c;
	buf[n] = '\0';
	return buf;
}

} // namespace

KTEST(tty_input, erase_with_echoe_rubs_out_and_the_line_ends_in_crlf)
{
	tty_boot();
	struct tty *tp = tty_test_line();
	// DEL backs up, writes a blank over the b and backs up again. The newline then moves the whole
	// line from the raw to the canonical queue, which is why canq sees it.
	tty_feed(tp, "ab\177c\n");
	KT_EXPECT_STREQ(canq(tp), "ac\n");
	KT_EXPECT_STREQ(tty_out(), "ab\b \bc\r\n");
}

KTEST(tty_input, word_erase_and_its_alternate_form)
{
	tty_boot();
	struct tty *tp = tty_test_line();
	// Word erase first removes trailing blanks and then the word, so "foo bar  " becomes "foo ".
	// With ALTWERASE it also stops where letters meet punctuation, which keeps "foo."; without it
	// the whole of "foo.bar" goes. A line of blanks alone ends up empty.
	struct { tcflag_t extra; const char *in; const char *left; } cases[] = {
		{0, "foo bar  \027", "foo "},
		{ALTWERASE, "foo.bar\027", "foo."},
		{0, "foo.bar\027", ""},
		{0, "   \027", ""},
	};
	for (auto &c : cases) {
		mutex_spin_enter(&tty_lock);
		// The value 3 flushes both sides; what the previous case left in the raw queue would
		// otherwise join this one's input.
		ttyflush(tp, 3);
		tp->t_lflag = (tp->t_lflag & ~ALTWERASE) | c.extra;
		mutex_spin_exit(&tty_lock);
		tty_feed(tp, c.in);
		KT_EXPECT_STREQ(rawq(tp), c.left);
	}
}

KTEST(tty_input, kill_rubs_out_an_undisturbed_line_else_echoes_kill_and_newline)
{
	tty_boot();
	struct tty *tp = tty_test_line();
	tty_feed(tp, "xy\025");
	KT_EXPECT_STREQ(rawq(tp), "");
	// Each of the two characters is rubbed out by its own backspace, blank, backspace.
	KT_EXPECT_STREQ(tty_out(), "xy\b \b\b \b");

	tty_out_clear();
	tty_feed(tp, "ab");
	int n;
	KT_EXPECT_EQ(tty_write(tp, "!", 1, 0, &n), 0);	// output disturbs the echo
	// The echoed letters and the exclamation mark are forgotten, so that only the answer to the
	// kill character is compared.
	tty_out_clear();
	tty_feed(tp, "\025");
	KT_EXPECT_STREQ(rawq(tp), "");
	KT_EXPECT_STREQ(tty_out(), "^U\r\n");
}

KTEST(tty_input, literal_next_interrupt_and_stop_start)
{
	tty_boot();
	struct tty *tp = tty_test_line();
	tty_feed(tp, "\026\003");	// ^V ^C: a literal ^C
	KT_EXPECT_EQ(tp->t_rawq.cl_count, 1);
	// The quote bit marks the character as literal, so later processing does not take it for the
	// interrupt character. Taking it back also empties the queue for the next step.
	KT_EXPECT_EQ(unputc(&tp->t_rawq), 3 | TTY_QUOTE);
	KT_EXPECT_EQ(tty_nsigs, 0);

	tty_feed(tp, "ab\003");		// ^C flushes and interrupts
	KT_EXPECT_EQ(tp->t_rawq.cl_count, 0);
	// The count shows a queued signal; nothing reaches tty_sigs before ttysigintr runs.
	KT_EXPECT_EQ(tp->t_sigcount, 1);

	tty_feed(tp, "\023");
	KT_EXPECT(tp->t_state & TTYS_STOPPED);
	tty_feed(tp, "\021");
	KT_EXPECT(!(tp->t_state & TTYS_STOPPED));

	// A start character equal to the stop character toggles.
	tp->t_cc[VSTART] = tp->t_cc[VSTOP];
	tty_feed(tp, "\023");
	KT_EXPECT(tp->t_state & TTYS_STOPPED);
	tty_feed(tp, "\023");
	KT_EXPECT(!(tp->t_state & TTYS_STOPPED));
}

KTEST(tty_input, breaks_and_parity_marks)
{
	tty_boot();
	struct tty *tp = tty_test_line();
	(*tp->t_ldisc->l_rint)(TTY_FE | 0, tp);		// BRKINT: flush and SIGINT
	KT_EXPECT_EQ(tp->t_sigcount, 1);
	tp->t_iflag = (tp->t_iflag & ~BRKINT) | PARMRK;
	(*tp->t_ldisc->l_rint)(TTY_FE | 0, tp);
	// The mark is queued as 0377, 0, 0, and unputc takes from the tail, so the 0377 comes last.
	KT_EXPECT_EQ(unputc(&tp->t_rawq), 0 | TTY_QUOTE);
	KT_EXPECT_EQ(unputc(&tp->t_rawq), 0 | TTY_QUOTE);
	KT_EXPECT_EQ(unputc(&tp->t_rawq), 0377 | TTY_QUOTE);
}

KTEST(tty_input, ixoff_sends_one_stop_at_half_the_queue)
{
	tty_boot();
	struct tty *tp = tty_test_line();
	// Echo is off so that the capture holds nothing but the stop character.
	tp->t_lflag &= ~(ICANON | ECHO);
	tp->t_iflag |= IXOFF;
	// With a queue of 1024 this feeds 522 characters, 10 past the half; those must not send a
	// second stop, since the line is already marked as blocked.
	for (int i = 0; i < tp->t_qsize / 2 + 10; i++)
		(*tp->t_ldisc->l_rint)('x', tp);
	KT_EXPECT(tp->t_state & TTYS_INBLOCK);
	KT_EXPECT_STREQ(tty_out(), "\023");
}

// The input queues hold exactly t_qsize characters: the last that fits
// is kept and read back, the next rings the bell (IMAXBEL) or flushes.
KTEST(tty_input, the_input_queues_hold_exactly_their_size)
{
	tty_boot();
	const int Q = 1024; // the default queue size
	static char buf[Q + 8];
	// The first 1023 characters are always the same and the extra ones decide. With one, the count
	// reaches 1024 and all are kept. With two, the second finds the queue full: with IMAXBEL it is
	// dropped and a bell is sent, without it the whole input is flushed and 0 remain.
	struct {
		bool canon, maxbel;
		int extra;       // characters fed after the first qsize - 1
		int kept;        // in the queues afterwards
		const char *out; // what the line sent back
	} cases[] = {
	    {false, true, 1, Q, ""},
	    {false, true, 2, Q, "\007"},
	    {false, false, 1, Q, ""},
	    {false, false, 2, 0, ""},
	    {true, true, 1, Q, ""},
	    {true, true, 2, Q, "\007"},
	};
	for (auto &c : cases) {
		struct tty *tp = tty_test_line();
		// The table is written in terms of Q, so a different default size has to stop the test
		// here.
		KT_ASSERT_EQ(tp->t_qsize, Q);
		tp->t_lflag &= ~ECHO;
		if (!c.canon)
			tp->t_lflag &= ~ICANON;
		if (!c.maxbel)
			tp->t_iflag &= ~IMAXBEL;
		for (int i = 0; i < tp->t_qsize - 1; i++)
			(*tp->t_ldisc->l_rint)('x', tp);
		// A canonical line ends in its newline; the one after a full
		// queue is lost with the rest.
		for (int i = 0; i < c.extra; i++)
			(*tp->t_ldisc->l_rint)(c.canon ? '\n' : 'y', tp);
		KT_EXPECT_EQ(tp->t_rawq.cl_count + tp->t_canq.cl_count, c.kept);
		KT_EXPECT_STREQ(tty_out(), c.out);
		int n = -1;
		// The non-blocking flag turns the flushed case into EWOULDBLOCK; a plain read would wait
		// for input that never comes. The buffer is 8 bytes larger than the queue, so reading too
		// much would show in n.
		KT_EXPECT_EQ(tty_read(tp, buf, sizeof(buf), TTY_IO_NDELAY, &n),
		    c.kept != 0 ? 0 : EWOULDBLOCK);
		KT_EXPECT_EQ(n, c.kept);
		if (c.kept != 0) {
			KT_EXPECT_EQ(buf[0], 'x');
			KT_EXPECT_EQ(buf[c.kept - 1], c.canon ? '\n' : 'y');
		}
	}
}

KTEST(tty_output, tabs_columns_and_carriage_returns)
{
	tty_boot();
	struct tty *tp = tty_test_line();
	// Without an output routine the characters stay in t_outq, where they can be counted.
	tp->t_oproc = nullptr;
	mutex_spin_enter(&tty_lock);
	tp->t_column = 5;
	// The return value -1 means that the character was dealt with. From column 5 the next tab stop
	// is 8, so the tab becomes 3 spaces.
	KT_EXPECT_EQ(ttyoutput('\t', tp), -1);
	KT_EXPECT_EQ(tp->t_outq.cl_count, 3);
	KT_EXPECT_EQ(tp->t_column, 8);

	ndflush(&tp->t_outq, tp->t_outq.cl_count);
	tp->t_column = 5;
	// With FLUSHO the output is thrown away, yet the column must still advance, or later tabs
	// would be expanded wrongly.
	tp->t_lflag |= FLUSHO;
	KT_EXPECT_EQ(ttyoutput('\t', tp), -1);
	KT_EXPECT_EQ(tp->t_outq.cl_count, 0);
	KT_EXPECT_EQ(tp->t_column, 8);
	tp->t_lflag &= ~FLUSHO;

	// ONOCR suppresses a carriage return at column 0, while from column 3 it is sent and resets
	// the column.
	tp->t_oflag |= ONOCR;
	tp->t_column = 0;
	KT_EXPECT_EQ(ttyoutput('\r', tp), -1);
	KT_EXPECT_EQ(tp->t_outq.cl_count, 0);
	tp->t_column = 3;
	KT_EXPECT_EQ(ttyoutput('\r', tp), -1);
	KT_EXPECT_EQ(tp->t_outq.cl_count, 1);
	KT_EXPECT_EQ(tp->t_column, 0);
	mutex_spin_exit(&tty_lock);
}

KTEST(tty_queues, size_rounding_and_water_marks)
{
	tty_boot();
	// Sizes are rounded down to a power of two and must then lie between 1024 and 65536. So 1000
	// becomes 512 and fails, 131071 becomes 65536 and passes, and 200000 becomes 131072 and fails.
	struct { int in; int err; int out; } cases[] = {
		{3000, 0, 2048}, {1000, EINVAL, 0}, {200000, EINVAL, 0},
		{131071, 0, 65536}, {1024, 0, 1024}, {65536, 0, 65536},
	};
	for (auto &c : cases) {
		int q = 0;
		KT_EXPECT_EQ(tty_get_qsize(&q, c.in), c.err);
		if (c.err == 0)
			KT_EXPECT_EQ(q, c.out);
	}
	struct tty *tp = tty_test_line();
	// At 9600 baud about 960 characters leave per second. Half of that, 480, is capped at 256 for
	// the low mark, and 960 + 256 = 1216 is the high mark.
	KT_EXPECT_EQ(tp->t_lowat, 256);
	KT_EXPECT_EQ(tp->t_hiwat, 1216);

	int sz = 3000;
	KT_EXPECT_EQ(ttioctl(tp, TIOCSQSIZE, &sz, 3, curlwp), 0);
	KT_EXPECT_EQ(tp->t_qsize, 2048);
	KT_EXPECT_EQ(tp->t_rawq.cl_size, 2048);
	// With no output routine the byte written next stays queued, and a queue that holds characters
	// cannot be resized, hence EBUSY.
	tp->t_oproc = nullptr;
	int n;
	KT_EXPECT_EQ(tty_write(tp, "x", 1, 0, &n), 0);
	sz = 4096;
	KT_EXPECT_EQ(ttioctl(tp, TIOCSQSIZE, &sz, 3, curlwp), EBUSY);
}

KTEST(tty_ioctl, termios_round_trip_ignore_bit_and_window_size)
{
	tty_boot();
	struct tty *tp = tty_test_line();
	struct termios t;
	KT_EXPECT_EQ(ttioctl(tp, TIOCGETA, &t, 3, curlwp), 0);
	// The sum of the local flags set by tty_test_line: 0x400 + 0x100 + 0x80 + 0x40 + 8 + 2 + 1.
	KT_EXPECT_EQ(t.c_lflag, (tcflag_t)0x5CB);
	// CIGNORE makes the call leave the control flags and the speeds alone, so neither CS7 nor 1200
	// may show up afterwards.
	t.c_cflag = CIGNORE | CS7;
	t.c_ospeed = 1200;
	t.c_lflag |= EXTPROC;
	KT_EXPECT_EQ(ttioctl(tp, TIOCSETA, &t, 3, curlwp), 0);
	KT_EXPECT_EQ(tp->t_cflag, (tcflag_t)(CREAD | CS8 | HUPCL));
	KT_EXPECT_EQ(tp->t_ospeed, 9600);
	KT_EXPECT(!(tp->t_lflag & EXTPROC));	// not settable here

	struct winsize ws = {24, 80, 0, 0};
	KT_EXPECT_EQ(ttioctl(tp, TIOCSWINSZ, &ws, 3, curlwp), 0);
	KT_EXPECT_EQ(tp->t_sigcount, 1);
	// Delivers the queued signal and brings the count back to 0; otherwise the check after the
	// unchanged size would still see the first one.
	ttysigintr(nullptr);
	KT_EXPECT_EQ(ttioctl(tp, TIOCSWINSZ, &ws, 3, curlwp), 0);	// unchanged: no signal
	KT_EXPECT_EQ(tp->t_sigcount, 0);

	// A command the terminal layer does not know is handed back with this code, so that the caller
	// can tell it from a real failure.
	KT_EXPECT_EQ(ttioctl(tp, 0x2000ff01, nullptr, 3, curlwp), EPASSTHROUGH);
}

// VMIN and VTIME, with input arriving from callouts.
namespace {
// The callouts get no argument, so the line and the next character to feed are kept here and must
// be set before a callout is armed.
struct tty *feed_tp;
const char *feed_str;
void
feed_one(void *)
{
	(*feed_tp->t_ldisc->l_rint)((u_char)*feed_str++, feed_tp);
}
} // namespace

KTEST(tty_read, vmin_vtime_cases)
{
	tty_boot();
	struct tty *tp = tty_test_line();
	tp->t_lflag &= ~(ICANON | ECHO);
	char buf[16];
	int n;

	// 0/0: at once, with nothing.
	tp->t_cc[VMIN] = 0;
	tp->t_cc[VTIME] = 0;
	int t0 = hardclock_ticks;
	KT_EXPECT_EQ(tty_read(tp, buf, sizeof(buf), 0, &n), 0);
	KT_EXPECT_EQ(n, 0);
	// With VMIN at 0 an empty non-blocking read is a success with 0 bytes, not EWOULDBLOCK.
	KT_EXPECT_EQ(tty_read(tp, buf, sizeof(buf), TTY_IO_NDELAY, &n), 0);
	KT_EXPECT_EQ(hardclock_ticks - t0, 0);

	// 0/5: half a second for the first character, then 0.
	tp->t_cc[VTIME] = 5;
	t0 = hardclock_ticks;
	KT_EXPECT_EQ(tty_read(tp, buf, sizeof(buf), 0, &n), 0);
	KT_EXPECT_EQ(n, 0);
	// VTIME counts tenths of a second, so 5 comes to 5 * hz / 10 ticks.
	KT_EXPECT_EQ(hardclock_ticks - t0, 5 * hz / 10);

	// 3/1: the timer restarts at each character; two characters 5 ticks
	// apart, then 0.1 s of silence ends the read with what arrived.
	tp->t_cc[VMIN] = 3;
	tp->t_cc[VTIME] = 1;
	callout_t c1, c2;
	callout_init(&c1, CALLOUT_MPSAFE);
	callout_init(&c2, CALLOUT_MPSAFE);
	feed_tp = tp;
	feed_str = "pq";
	// The characters arrive at ticks 20 and 25. The second restarts the timer, so the read ends
	// near 25 + hz / 10 and not 20 + hz / 10; one tick of slack is allowed. Both callouts have run
	// by then, which matters because they live on this stack frame.
	callout_reset(&c1, 20, feed_one, nullptr);
	callout_reset(&c2, 25, feed_one, nullptr);
	t0 = hardclock_ticks;
	KT_EXPECT_EQ(tty_read(tp, buf, sizeof(buf), 0, &n), 0);
	KT_EXPECT_EQ(n, 2);
	int took = hardclock_ticks - t0;
	KT_EXPECT_GE(took, 25 + hz / 10);
	KT_EXPECT_LE(took, 25 + hz / 10 + 1);
}

KTEST(tty_read, canonical_line_with_veof_returns_three_and_empty_veof_returns_zero)
{
	tty_boot();
	struct tty *tp = tty_test_line();
	tty_feed(tp, "abc\004");
	char buf[16];
	int n;
	KT_EXPECT_EQ(tty_read(tp, buf, sizeof(buf), 0, &n), 0);
	// The end-of-file character ends the line and is consumed, but is not among the bytes
	// returned.
	KT_EXPECT_EQ(n, 3);
	KT_EXPECT(memcmp(buf, "abc", 3) == 0);
	KT_EXPECT_EQ(tp->t_canq.cl_count, 0);
	tty_feed(tp, "\004");
	KT_EXPECT_EQ(tty_read(tp, buf, sizeof(buf), 0, &n), 0);
	KT_EXPECT_EQ(n, 0);
	// The lone end-of-file character was used up by the read before, so the line is empty again
	// and does not stay at end of file.
	KT_EXPECT_EQ(tty_read(tp, buf, sizeof(buf), TTY_IO_NDELAY, &n), EWOULDBLOCK);
}

// Job control.
namespace {
struct pgrp *fg_to_set;
void
to_foreground(void *)
{
	// The group is changed under the lock that guards it, and the lock is dropped before feeding,
	// as the receive routine is called without it throughout these tests.
	mutex_spin_enter(&tty_lock);
	feed_tp->t_pgrp = fg_to_set;
	mutex_spin_exit(&tty_lock);
	tty_feed(feed_tp, "x\n");
}
} // namespace

KTEST(tty_job, background_read_eio_when_ignored_else_sigttin_and_retry)
{
	tty_boot();
	struct tty *tp = tty_test_line();
	struct pgrp *g, *fg;
	struct session *s;
	tty_job_setup(tp, true, &g, &fg, &s);
	char buf[8];
	int n;
	// A caller that masks SIGTTIN would not be stopped by it, so the background read fails at once
	// and no signal is sent.
	tty_masked_sig = SIGTTIN;
	KT_EXPECT_EQ(tty_read(tp, buf, sizeof(buf), 0, &n), EIO);
	KT_EXPECT_EQ(tty_nsigs, 0);

	tty_masked_sig = 0;
	feed_tp = tp;
	fg_to_set = g;
	callout_t c;
	callout_init(&c, CALLOUT_MPSAFE);
	// Half a second into the read the caller's group moves to the foreground and a line arrives,
	// so the retried read finds both and returns its 2 bytes.
	callout_reset(&c, hz / 2, to_foreground, nullptr);
	KT_EXPECT_EQ(tty_read(tp, buf, sizeof(buf), 0, &n), 0);
	KT_EXPECT_EQ(n, 2);
	KT_ASSERT_EQ(tty_nsigs, 1);
	KT_EXPECT_EQ(tty_sigs[0].sig, SIGTTIN);
	KT_EXPECT(tty_sigs[0].pg == g);

	// An orphaned group gets EIO.
	tp->t_pgrp = fg;
	g->pg_jobc = 0;
	KT_EXPECT_EQ(tty_read(tp, buf, sizeof(buf), 0, &n), EIO);
}

KTEST(tty_job, output_speed_zero_hangs_up_the_session_leader)
{
	tty_boot();
	struct tty *tp = tty_test_line();
	struct pgrp *g, *fg;
	struct session *s;
	tty_job_setup(tp, true, &g, &fg, &s);
	// The caller is put in the foreground, so changing the settings is not treated as a background
	// job's attempt.
	tp->t_pgrp = g;
	struct termios t = tp->t_termios;
	t.c_ospeed = 0;
	KT_EXPECT_EQ(ttioctl(tp, TIOCSETA, &t, 3, curlwp), 0);
	// The hang-up is only queued by the ioctl; this call delivers it to the leader process, not to
	// a group.
	ttysigintr(nullptr);
	KT_ASSERT_EQ(tty_nsigs, 1);
	KT_EXPECT_EQ(tty_sigs[0].sig, SIGHUP);
	KT_EXPECT(tty_sigs[0].p == s->s_leader);
}

KTEST(tty_job, a_signal_queued_twice_is_delivered_once_in_target_order)
{
	tty_boot();
	struct tty *tp = tty_test_line();
	struct pgrp *g, *fg;
	struct session *s;
	tty_job_setup(tp, true, &g, &fg, &s);
	mutex_spin_enter(&tty_lock);
	ttysig(tp, TTYSIG_LEADER, SIGHUP);
	ttysig(tp, TTYSIG_PG1, SIGINT);
	ttysig(tp, TTYSIG_PG1, SIGINT);
	mutex_spin_exit(&tty_lock);
	ttysigintr(nullptr);
	// Three requests give two deliveries: the repeated SIGINT merges with the first, and the
	// group's signal goes before the leader's although the leader's was queued first.
	KT_ASSERT_EQ(tty_nsigs, 2);
	KT_EXPECT_EQ(tty_sigs[0].sig, SIGINT);
	KT_EXPECT(tty_sigs[0].pg == fg);
	KT_EXPECT_EQ(tty_sigs[1].sig, SIGHUP);
}

KTEST(tty_job, status_line_of_a_shell_waiting_for_input)
{
	tty_boot();
	struct tty *tp = tty_test_line();
	struct pgrp *g, *fg;
	struct session *s;
	tty_job_setup(tp, true, &g, &fg, &s);
	struct proc *p = curproc;
	p->p_pid = 231;
	memcpy(p->p_comm, "sh", 3);
	static struct lwp sleeper;
	static kmutex_t sleeplock;
	if (sleeper.l_mutex == nullptr) {
		// The status line reads run times under each LWP's lock.
		mutex_init(&sleeplock, MUTEX_SPIN, IPL_SCHED);
		sleeper.l_mutex = &sleeplock;
	}
	sleeper.l_stat = LSSLEEP;
	// Sleeping on the line's own input channel with this wait message is what puts [ttyraw] into
	// the status line.
	sleeper.l_wchan = &tp->t_rawcv;
	sleeper.l_wmesg = "ttyraw";
	LIST_INSERT_HEAD(&p->p_lwps, &sleeper, l_sibling);
	tp->t_pgrp = g;
	// 1065 / 2048 is 0.5200, shown as 0.52.
	averunnable.ldavg[0] = 1065;	// 0.52 with 11 fraction bits
	char buf[200];
	mutex_enter(proc_lock);
	ttygetinfo(tp, 0, buf, sizeof(buf));
	mutex_exit(proc_lock);
	KT_EXPECT_STREQ(buf, "load: 0.52  cmd: sh 231 [ttyraw] 0.00u 0.00s 0% 0k");
	// The LWP is static and outlives this process's use of it, so it is taken off the list again.
	LIST_REMOVE(&sleeper, l_sibling);

	tp->t_pgrp = nullptr;
	mutex_enter(proc_lock);
	ttygetinfo(tp, 0, buf, sizeof(buf));
	mutex_exit(proc_lock);
	KT_EXPECT_STREQ(buf, "load: 0.52 no foreground process group\n");
}

// The user and system times of the status line, each its own and rounded
// to hundredths, carried into the seconds at the top.
KTEST(tty_job, status_line_times_round_to_hundredths_each_from_its_own_share)
{
	tty_boot();
	struct tty *tp = tty_test_line();
	struct pgrp *g, *fg;
	struct session *s;
	tty_job_setup(tp, true, &g, &fg, &s);
	struct proc *p = curproc;
	p->p_pid = 232;
	memcpy(p->p_comm, "cc", 3);
	tp->t_pgrp = g;
	averunnable.ldavg[0] = 0;
	// The run time is shared out in proportion to user and system ticks: 2.6 s at 3 to 1 gives
	// 1.95 and 0.65, and 12.345678 s at 1 to 9 gives 1.2346 and 11.1111, shown as 1.23 and 11.11.
	const struct {
		uint64_t rtime_ns, uticks, sticks;
		const char *times;
	} cases[] = {
		{5000000000ull, 1, 4, "1.00u 4.00s"},
		{300000000ull, 1, 2, "0.10u 0.20s"},
		{2600000000ull, 3, 1, "1.95u 0.65s"},
		{1999996000ull, 1, 1, "1.00u 1.00s"},		// 0.999998 each: carried
		{1990000000ull, 1, 1, "1.00u 1.00s"},		// 0.995 each: just carried
		{1989980000ull, 1, 1, "0.99u 0.99s"},		// 0.99499: not
		{4000000000ull, 0, 0, "2.00u 2.00s"},		// no ticks: halves
		{12345678000ull, 1, 9, "1.23u 11.11s"},
	};
	for (const auto &c : cases) {
		p->p_rtime = c.rtime_ns;
		p->p_uticks = c.uticks;
		p->p_sticks = c.sticks;
		// Interrupt ticks are held at 0 so that the whole run time is divided between the two
		// figures shown.
		p->p_iticks = 0;
		char buf[200], want[200];
		mutex_enter(proc_lock);
		ttygetinfo(tp, 0, buf, sizeof(buf));
		mutex_exit(proc_lock);
		snprintf(want, sizeof(want), "load: 0.00  cmd: cc 232 [] %s 0%% 0k", c.times);
		KT_EXPECT_STREQ(buf, want);
	}
	p->p_rtime = 0;
	p->p_uticks = p->p_sticks = 0;
}

KTEST(tty_open, carrier_and_dialout)
{
	tty_boot();
	struct tty *tp = tty_alloc();
	// A dial-out open succeeds at once although the line has no carrier. While it lasts, an
	// ordinary open is refused, even a non-blocking one.
	KT_EXPECT_EQ(ttyopen(tp, 1, 0), 0);
	KT_EXPECT(tp->t_state & TTYS_DIALOUT);
	KT_EXPECT_EQ(ttyopen(tp, 0, 1), EBUSY);
	// Setting the state by hand makes the line open without dial-out, and then it is the dial-out
	// open that fails.
	tp->t_state = TTYS_ISOPEN;
	KT_EXPECT_EQ(ttyopen(tp, 1, 0), EBUSY);

	// Carrier off on a local line: no hang-up.
	tp->t_state = TTYS_ISOPEN | TTYS_CARRIER;
	tp->t_cflag = CLOCAL;
	KT_EXPECT_EQ(ttymodem(tp, 0), 1);
	KT_EXPECT(!(tp->t_state & TTYS_CARRIER));
	KT_EXPECT_EQ(tp->t_sigcount, 0);
	tp->t_cflag = 0;
	tp->t_state |= TTYS_CARRIER;
	// Without CLOCAL the loss of carrier returns 0 and queues a hang-up; the carrier bit is set
	// again first, so that there is a loss to report.
	KT_EXPECT_EQ(ttymodem(tp, 0), 0);
	KT_EXPECT_EQ(tp->t_sigcount, 1);
	tty_free(tp);
}

// The statistics counters through the sysctl call, as a program reads them.
KTEST(tty_sysctl, tkstat_counts_received_characters)
{
	tty_boot();
	struct tty *tp = tty_test_line();
	tty_feed(tp, "abc\n");
	tp->t_lflag &= ~ICANON;
	tty_feed(tp, "d");
	// The name, the length and the result each get a place of their own in user memory, because
	// the call takes user addresses.
	const vaddr_t U_NAME = UBASE, U_OLDLEN = UBASE + 0x100, U_OLD = UBASE + 0x200;
	// Four characters arrived in canonical mode and one after ICANON was cleared, so the total is
	// 5 and the two shares are 4 and 1.
	struct { int num; uint64_t want; } cases[] = {{1, 5}, {3, 4}, {4, 1}};
	for (auto &c : cases) {
		int name[3] = {1, 59, c.num};
		memcpy(ukva(U_NAME), name, sizeof(name));
		*(uint32_t *)ukva(U_OLDLEN) = 8;
		struct sys___sysctl_args a = {(uint32_t)U_NAME, 3, (uint32_t)U_OLD,
		    (uint32_t)U_OLDLEN, 0, 0};
		register_t rv[2] = {};
		KT_EXPECT_EQ(sys___sysctl(curlwp, &a, rv), 0);
		uint64_t v;
		memcpy(&v, ukva(U_OLD), 8);
		KT_EXPECT_EQ(v, c.want);
	}
}
