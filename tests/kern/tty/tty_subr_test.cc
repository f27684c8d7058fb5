// Character lists and the line-discipline registry.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/tty.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/kern/tty/tty_env.h"

KTEST(tty_clist, b_to_q_fills_wraps_and_returns_the_rest)
{
	tty_boot();
	struct clist cl;
	KT_ASSERT_EQ(clalloc(&cl, 8, 1), 0);
	const u_char in[10] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'};
	KT_EXPECT_EQ(b_to_q(in, 3, &cl), 0);
	// Three of the 8 places are taken, so 5 of the 10 characters fit and the return value is the 5
	// that did not.
	KT_EXPECT_EQ(b_to_q(in, 10, &cl), 5);
	KT_EXPECT_EQ(cl.cl_count, 8);
	KT_EXPECT_EQ(putc('z', &cl), -1);

	// Free space split around the end of the storage.
	u_char out[16];
	KT_EXPECT_EQ(q_to_b(&cl, out, 6), 6);
	KT_EXPECT(memcmp(out, "abcabc", 6) == 0);
	// Only d and e remain, in the last two places, so f to j go in at the start of the storage and
	// 7 characters come out in order.
	KT_EXPECT_EQ(b_to_q(in + 5, 5, &cl), 0);
	KT_EXPECT_EQ(q_to_b(&cl, out, 16), 7);
	KT_EXPECT(memcmp(out, "defghij", 7) == 0);
	KT_EXPECT_EQ(q_to_b(&cl, out, 16), 0);
	// An emptied list drops both pointers, so the next character goes to the start of the storage.
	KT_EXPECT(cl.cl_first == nullptr && cl.cl_last == nullptr);
	clfree(&cl);
}

KTEST(tty_clist, quote_bits_travel_and_b_to_q_clears_them)
{
	tty_boot();
	struct clist cl;
	KT_ASSERT_EQ(clalloc(&cl, 8, 1), 0);
	KT_EXPECT_EQ(putc('x' | TTY_QUOTE, &cl), 0);
	KT_EXPECT_EQ(putc('y', &cl), 0);
	int c;
	u_char *p = firstc(&cl, &c);
	KT_EXPECT_EQ(c, 'x' | TTY_QUOTE);
	p = nextc(&cl, p, &c);
	KT_EXPECT_EQ(c, 'y');
	KT_EXPECT(nextc(&cl, p, &c) == nullptr);
	// unputc takes from the tail, so the characters come back in reverse, the quote bit still with
	// its own.
	KT_EXPECT_EQ(unputc(&cl), 'y');
	KT_EXPECT_EQ(unputc(&cl), 'x' | TTY_QUOTE);
	KT_EXPECT_EQ(putc('x' | TTY_QUOTE, &cl), 0);
	KT_EXPECT_EQ(getc(&cl), 'x' | TTY_QUOTE);
	// The list restarts at the start of storage, where the bit was.
	const u_char q = 'q';
	KT_EXPECT_EQ(b_to_q(&q, 1, &cl), 0);
	KT_EXPECT_EQ(getc(&cl), 'q');

	struct clist a, b;
	KT_ASSERT_EQ(clalloc(&a, 8, 1), 0);
	KT_ASSERT_EQ(clalloc(&b, 8, 1), 0);
	(void)putc('m' | TTY_QUOTE, &a);
	(void)putc('n', &a);
	// catq must carry the quote bits across and leave the source empty.
	catq(&a, &b);
	KT_EXPECT_EQ(a.cl_count, 0);
	KT_EXPECT_EQ(getc(&b), 'm' | TTY_QUOTE);
	KT_EXPECT_EQ(ndqb(&b, 0), 1);
	clfree(&a);
	clfree(&b);
	clfree(&cl);
}

namespace {
int nop_open(dev_t, struct tty *) { return 0; }
int nop_close(struct tty *, int) { return 0; }
struct ttyldisc mkdisc(const char *name)
{
	struct ttyldisc d = {};
	d.l_name = name;
	d.l_open = nop_open;
	d.l_close = nop_close;
	return d;
}
} // namespace

KTEST(tty_ldisc, numbers_names_and_references)
{
	tty_boot();
	struct ttyldisc ppp = mkdisc("ppp"), a = mkdisc("one"), b = mkdisc("two"),
	    c = mkdisc("three"), dup = mkdisc("one"),
	    longname = mkdisc("abcdefghijklmnopqrstuvwxyz012345");
	KT_EXPECT_EQ(ttyldisc_attach(&ppp), 0);
	// The name ppp has the fixed number 5, while the names without one are numbered from 10 in the
	// order they are attached.
	KT_EXPECT_EQ(ppp.l_no, 5);
	KT_EXPECT_EQ(ttyldisc_attach(&a), 0);
	KT_EXPECT_EQ(ttyldisc_attach(&b), 0);
	KT_EXPECT_EQ(ttyldisc_attach(&c), 0);
	KT_EXPECT_EQ(a.l_no, 10);
	KT_EXPECT_EQ(b.l_no, 11);
	KT_EXPECT_EQ(c.l_no, 12);
	KT_EXPECT_EQ(ttyldisc_attach(&dup), EEXIST);
	// The name has 32 characters, which leaves no room for the NUL in a 32-byte name field.
	KT_EXPECT_EQ(ttyldisc_attach(&longname), ENAMETOOLONG);

	struct ttyldisc *t = ttyldisc_lookup("termios");
	KT_ASSERT(t != nullptr);
	// A successful lookup takes a reference, and a discipline with references cannot be detached.
	KT_EXPECT_EQ(ttyldisc_detach(t), EBUSY);
	KT_EXPECT_EQ(ttyldisc_lookup_bynum(2)->l_no, 2);
	KT_EXPECT_STREQ(ttyldisc_lookup_bynum(2)->l_name, "ntty");

	KT_EXPECT(ttyldisc_lookup("one") == &a);
	// The lookup just above still holds its reference; the release is what lets the next detach
	// succeed.
	KT_EXPECT_EQ(ttyldisc_detach(&a), EBUSY);
	ttyldisc_release(&a);
	KT_EXPECT_EQ(ttyldisc_detach(&a), 0);
	KT_EXPECT(ttyldisc_lookup("one") == nullptr);

	// Switching a line's discipline by name and number.
	struct tty *tp = tty_test_line();
	char name[32] = "two";
	KT_EXPECT_EQ(ttioctl(tp, TIOCSLINED, name, 3, curlwp), 0);
	int no = -1;
	KT_EXPECT_EQ(ttioctl(tp, TIOCGETD, &no, 3, curlwp), 0);
	KT_EXPECT_EQ(no, 11);
	// The line itself now holds a reference to this discipline, and gives it up when it is
	// switched to number 0.
	KT_EXPECT_EQ(ttyldisc_detach(&b), EBUSY);
	no = 0;
	KT_EXPECT_EQ(ttioctl(tp, TIOCSETD, &no, 3, curlwp), 0);
	KT_EXPECT_EQ(ttyldisc_detach(&b), 0);
	no = 77;
	KT_EXPECT_EQ(ttioctl(tp, TIOCSETD, &no, 3, curlwp), ENXIO);
}
