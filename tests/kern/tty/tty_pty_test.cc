// Pseudo-terminals through their device entry points: names, the table's
// growth and limit, data both ways, packet, user-control and remote modes,
// the master's poll and events.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/uio.h"
#include "sys/tty.h"
#include "sys/pty.h"
#include "sys/msgbuf.h"
#include "sys/event.h"
#include "sys/poll.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/kern/tty/tty_env.h"

// The device switch's stop entry, for the slave side.
void
cdev_stop(struct tty *tp, int rw)
{
	// Lines of other majors, such as those of tty_test_line, have nothing to stop.
	if (major(tp->t_dev) == (uint32_t)pts_major)
		ptsstop(tp, rw);
}

namespace {

// The terminal core starts before the table is made. The majors are set by hand because no device
// switch is attached; xfer and cdev_stop tell the two sides apart by them.
void
pty_boot(int count)
{
	tty_boot();
	pty_init_table(count);
	ptc_major = 6;
	pts_major = 7;
	ptm = &ptm_qorpty;
}

int
xfer(dev_t dev, char *buf, int len, int flag, int *n, bool rd)
{
	struct iovec iov = {buf, (size_t)len};
	struct uio uio = {};
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_resid = len;
	uio.uio_rw = rd ? UIO_READ : UIO_WRITE;
	int error;
	// The major picks the side, so one routine serves master and slave; *n is worked out from
	// uio_resid and is valid on errors too.
	if (major(dev) == (uint32_t)ptc_major)
		error = rd ? ptcread(dev, &uio, flag) : ptcwrite(dev, &uio, flag);
	else
		error = rd ? ptsread(dev, &uio, flag) : ptswrite(dev, &uio, flag);
	*n = len - uio.uio_resid;
	return error;
}

int
rd(dev_t dev, char *buf, int len, int flag, int *n)
{
	return xfer(dev, buf, len, flag, n, true);
}

int
wr(dev_t dev, const char *buf, int len, int flag, int *n)
{
	return xfer(dev, const_cast<char *>(buf), len, flag, n, false);
}

// An open pair of index 0.
void
open_pair(dev_t *m, dev_t *s)
{
	*m = pty_makedev('p', 0);
	*s = pty_makedev('t', 0);
	KT_EXPECT_EQ(ptcopen(*m, 3, 0, curlwp), 0);
	KT_EXPECT_EQ(ptsopen(*s, 3, 0, curlwp), 0);
}

} // namespace

KTEST(pty_names, traditional_names_of_the_indexes)
{
	pty_boot(16);
	// The indexes sit at the edges of the naming scheme. The first 256 names end in a hex digit,
	// sixteen to a letter: 255 = 15 * 16 + 15 gives T and f. Later ones use the 46 suffixes g to z
	// and A to Z: 256 starts again at p and g, and 991 - 256 = 735 = 15 * 46 + 45 gives T and Z.
	struct { int n; const char *m; const char *s; } cases[] = {
		{0, "/dev/ptyp0", "/dev/ttyp0"},
		{255, "/dev/ptyTf", "/dev/ttyTf"},
		{256, "/dev/ptypg", "/dev/ttypg"},
		{991, "/dev/ptyTZ", "/dev/ttyTZ"},
	};
	char buf[16];
	for (auto &c : cases) {
		KT_EXPECT_EQ(pty_makename(ptm, curlwp, buf, sizeof(buf), pty_makedev('p', c.n), 'p'), 0);
		KT_EXPECT_STREQ(buf, c.m);
		KT_EXPECT_EQ(pty_makename(ptm, curlwp, buf, sizeof(buf), pty_makedev('t', c.n), 't'), 0);
		KT_EXPECT_STREQ(buf, c.s);
	}
	// The name has 10 characters and needs an eleventh byte for its NUL, so a size of 10 is
	// refused rather than cut short.
	KT_EXPECT_EQ(pty_makename(ptm, curlwp, buf, 10, pty_makedev('p', 0), 'p'), EINVAL);
	// The index must survive in the minor number beyond 8 bits.
	KT_EXPECT_EQ(minor(pty_makedev('t', 991)), 991u);

	struct ptmget pg;
	KT_EXPECT_EQ(ptcopen(pty_makedev('p', 3), 3, 0, curlwp), 0);
	KT_EXPECT_EQ(ptyioctl(pty_makedev('p', 3), TIOCPTSNAME, &pg, 3, curlwp), 0);
	KT_EXPECT_EQ(pg.cfd, 3);
	KT_EXPECT_STREQ(pg.cn, "/dev/ptyp3");
	KT_EXPECT_STREQ(pg.sn, "/dev/ttyp3");
}

KTEST(pty_table, grows_by_doubling_up_to_the_limit)
{
	pty_boot(16);
	// Index 16 is the first one outside a table of 16, so asking for it doubles the table to 32.
	KT_EXPECT_EQ(pty_check(16), 0);
	KT_EXPECT_EQ(npty, 32);
	KT_EXPECT_EQ(pty_maxptys(10, 1), 0);		// below npty: refused
	// Called without the set flag this only reads the limit, which shows that the refused 10 left
	// it unchanged.
	KT_EXPECT_EQ(pty_maxptys(0, 0), DEFAULT_MAXPTYS);
}

KTEST(pty_table, limit_caps_growth_and_refuses_beyond)
{
	pty_boot(16);
	alignas(4) static char area[16 + 512];
	// A message buffer of the test's own makes the logged text start at its first byte, where it
	// is compared below.
	initmsgbuf(area, sizeof(area));
	KT_EXPECT_EQ(pty_maxptys(20, 1), 20);
	KT_EXPECT_EQ(pty_check(16), 0);
	// Doubling 16 would give 32; the limit cuts it to 20, so 19 is the last usable index and 20
	// fails.
	KT_EXPECT_EQ(npty, 20);
	KT_EXPECT_EQ(pty_check(20), ENXIO);
	const char want[] = "<3>pty: table is full - increase kern.maxptys\n";
	// The length leaves out the string's NUL, and the index may be larger because other text can
	// follow the message.
	KT_EXPECT(msgbufp->msg_bufx >= (int)sizeof(want) - 1);
	KT_EXPECT(memcmp(msgbufp->msg_bufc, want, sizeof(want) - 1) == 0);
	KT_EXPECT_EQ(ptcopen(pty_makedev('p', 20), 3, 0, curlwp), ENXIO);
	KT_EXPECT(pty_isfree(19, 1));
}

KTEST(pty_io, data_both_ways_and_a_second_master_open)
{
	pty_boot(16);
	dev_t m, s;
	open_pair(&m, &s);
	// A master has one opener at a time, and the failed attempt must leave the pair in use.
	KT_EXPECT_EQ(ptcopen(m, 3, 0, curlwp), EIO);
	KT_EXPECT(!pty_isfree(0, 1));
	char buf[64];
	int n;
	KT_EXPECT_EQ(wr(m, "hi\n", 3, 0, &n), 0);
	KT_EXPECT_EQ(n, 3);
	KT_EXPECT_EQ(rd(s, buf, sizeof(buf), 0, &n), 0);
	KT_EXPECT_EQ(n, 3);
	KT_EXPECT(memcmp(buf, "hi\n", 3) == 0);
	// The echo and the slave's output reach the master, newlines expanded.
	KT_EXPECT_EQ(wr(s, "ok\n", 3, 0, &n), 0);
	KT_EXPECT_EQ(rd(m, buf, sizeof(buf), 0, &n), 0);
	// Four bytes of echo and four of output, each newline having grown to two characters.
	KT_EXPECT_EQ(n, 8);
	KT_EXPECT(memcmp(buf, "hi\r\nok\r\n", 8) == 0);
	KT_EXPECT_EQ(rd(m, buf, 0, 0, &n), EINVAL);
	KT_EXPECT_EQ(rd(m, buf, sizeof(buf), TTY_IO_NDELAY, &n), EWOULDBLOCK);

	KT_EXPECT_EQ(ptcclose(m, 3, 0, curlwp), 0);
	KT_EXPECT_EQ(wr(s, "x", 1, 0, &n), EIO);
	KT_EXPECT_EQ(rd(m, buf, sizeof(buf), 0, &n), 0);	// carrier off: end of file
	KT_EXPECT_EQ(n, 0);
	KT_EXPECT(pty_isfree(0, 1));
}

KTEST(pty_modes, packet_status_for_flush_and_termios_change)
{
	pty_boot(16);
	dev_t m, s;
	open_pair(&m, &s);
	int on = 1;
	// User-control and packet mode exclude each other: whichever is on makes the other fail with
	// EINVAL until it is switched off, and both orders are tried.
	KT_EXPECT_EQ(ptyioctl(m, TIOCUCNTL, &on, 3, curlwp), 0);
	KT_EXPECT_EQ(ptyioctl(m, TIOCPKT, &on, 3, curlwp), EINVAL);
	int off = 0;
	KT_EXPECT_EQ(ptyioctl(m, TIOCUCNTL, &off, 3, curlwp), 0);
	KT_EXPECT_EQ(ptyioctl(m, TIOCPKT, &on, 3, curlwp), 0);
	KT_EXPECT_EQ(ptyioctl(m, TIOCUCNTL, &on, 3, curlwp), EINVAL);

	int n;
	KT_EXPECT_EQ(wr(s, "zz", 2, 0, &n), 0);
	// The value 2 selects the write side, so the two waiting characters are thrown away and the
	// master reads just the status byte for a write flush.
	int w = 2;
	KT_EXPECT_EQ(ptyioctl(s, TIOCFLUSH, &w, 3, curlwp), 0);
	char buf[64];
	KT_EXPECT_EQ(rd(m, buf, sizeof(buf), TTY_IO_NDELAY, &n), 0);
	KT_EXPECT_EQ(n, 1);
	KT_EXPECT_EQ((u_char)buf[0], 0x02);

	// Termios changes are reported to the master while EXTPROC is on, so it is set before the
	// slave changes anything.
	KT_EXPECT_EQ(ptyioctl(m, TIOCEXT, &on, 3, curlwp), 0);
	KT_EXPECT_EQ(rd(m, buf, sizeof(buf), TTY_IO_NDELAY, &n), 0);	// the EXTPROC change
	struct termios t;
	KT_EXPECT_EQ(ptyioctl(s, TIOCGETA, &t, 3, curlwp), 0);
	t.c_lflag &= ~ECHO;
	KT_EXPECT_EQ(ptyioctl(s, TIOCSETA, &t, 3, curlwp), 0);
	KT_EXPECT_EQ(rd(m, buf, sizeof(buf), TTY_IO_NDELAY, &n), 0);
	// One status byte is followed by the 44 bytes of the termios: four flag words, 20 control
	// characters and two speeds, 16 + 20 + 8.
	KT_EXPECT_EQ(n, 45);
	KT_EXPECT_EQ((u_char)buf[0], 0x40);
	struct termios got;
	// The structure starts at an odd offset in the buffer, so it is copied out instead of being
	// read through a cast pointer.
	memcpy(&got, buf + 1, sizeof(got));
	KT_EXPECT_EQ(got.c_lflag, t.c_lflag | EXTPROC);
	KT_EXPECT_EQ(got.c_ospeed, 9600);

	// Data in packet mode comes behind a 0 byte.
	KT_EXPECT_EQ(wr(s, "d", 1, 0, &n), 0);
	KT_EXPECT_EQ(rd(m, buf, sizeof(buf), 0, &n), 0);
	KT_EXPECT_EQ(n, 2);
	KT_EXPECT(buf[0] == 0 && buf[1] == 'd');
}

KTEST(pty_modes, remote_mode_line_bypasses_editing)
{
	pty_boot(16);
	dev_t m, s;
	open_pair(&m, &s);
	int on = 1, n;
	KT_EXPECT_EQ(ptyioctl(m, TIOCREMOTE, &on, 3, curlwp), 0);
	KT_EXPECT_EQ(wr(m, "l\177s", 3, 0, &n), 0);	// DEL is not an erase here
	KT_EXPECT_EQ(n, 3);
	struct tty *tp = ptytty(s);
	// The three bytes written are followed by a delimiter. The slave's read below consumes it
	// without returning it, hence 3 bytes read and a count of 0 afterwards.
	KT_EXPECT_EQ(tp->t_canq.cl_count, 4);
	char buf[16];
	KT_EXPECT_EQ(rd(s, buf, sizeof(buf), 0, &n), 0);
	KT_EXPECT_EQ(n, 3);
	KT_EXPECT(memcmp(buf, "l\177s", 3) == 0);
	KT_EXPECT_EQ(tp->t_canq.cl_count, 0);
}

KTEST(pty_io, nonblocking_master_write_into_full_input)
{
	pty_boot(16);
	dev_t m, s;
	open_pair(&m, &s);
	struct termios t;
	KT_EXPECT_EQ(ptyioctl(s, TIOCGETA, &t, 3, curlwp), 0);
	// Without canonical mode the input counts as readable at once, and without echo it adds
	// nothing to the output side.
	t.c_lflag &= ~(ICANON | ECHO);
	KT_EXPECT_EQ(ptyioctl(s, TIOCSETA, &t, 3, curlwp), 0);
	static char big[1100];
	memset(big, 'a', sizeof(big));
	int n;
	KT_EXPECT_EQ(wr(m, big, sizeof(big), TTY_IO_NDELAY, &n), 0);
	// A write that moved something succeeds with a short count, here 1024 of 1100; EWOULDBLOCK is
	// for the next one, which moves nothing.
	KT_EXPECT_EQ(n, 1024);
	KT_EXPECT_EQ(wr(m, big, 10, TTY_IO_NDELAY, &n), EWOULDBLOCK);
	KT_EXPECT_EQ(n, 0);
}

KTEST(pty_io, signal_from_the_master_flushes_and_queues)
{
	pty_boot(16);
	dev_t m, s;
	open_pair(&m, &s);
	int n;
	KT_EXPECT_EQ(wr(m, "abc", 3, 0, &n), 0);
	// Signal numbers end at 63, so 64 is the first bad value.
	int sig = 64;
	KT_EXPECT_EQ(ptyioctl(m, TIOCSIG, &sig, 3, curlwp), EINVAL);
	sig = SIGINT;
	KT_EXPECT_EQ(ptyioctl(m, TIOCSIG, &sig, 3, curlwp), 0);
	struct tty *tp = ptytty(s);
	KT_EXPECT_EQ(tp->t_rawq.cl_count, 0);
	// The signal is only queued at this point; delivery is a later step, which is why the test
	// looks at the count and the request bit and not at tty_sigs.
	KT_EXPECT_EQ(tp->t_sigcount, 1);
	KT_EXPECT(tp->t_state & TTYS_SIGREQ);
}

KTEST(pty_io, the_masters_poll_and_events_follow_output_and_room_for_input)
{
	pty_boot(16);
	dev_t m, s;
	open_pair(&m, &s);
	struct tty *tp = ptytty(s);
	struct termios t;
	KT_EXPECT_EQ(ptyioctl(s, TIOCGETA, &t, 3, curlwp), 0);
	t.c_lflag &= ~(ICANON | ECHO);
	KT_EXPECT_EQ(ptyioctl(s, TIOCSETA, &t, 3, curlwp), 0);

	struct knote kr = {}, kw = {}, kbad = {};
	kr.kn_filter = EVFILT_READ;
	kw.kn_filter = EVFILT_WRITE;
	kbad.kn_filter = EVFILT_VNODE;
	KT_ASSERT_EQ(ptckqfilter(m, &kr), 0);
	KT_ASSERT_EQ(ptckqfilter(m, &kw), 0);
	KT_EXPECT_EQ(ptckqfilter(m, &kbad), EINVAL);
	const int room = tp->t_canq.cl_size;
	KT_EXPECT_GT(room, 0);

	// Nothing to read yet, all the room to write.
	KT_EXPECT_EQ(ptcpoll(m, POLLIN | POLLOUT | POLLRDNORM | POLLWRNORM, curlwp),
	    POLLOUT | POLLWRNORM);
	// The filter routines are called directly through kn_fop, so no event queue is needed.
	KT_EXPECT_EQ(kr.kn_fop->f_event(&kr, 0), 0);
	KT_EXPECT_EQ(kr.kn_data, 0);
	KT_EXPECT_EQ(kw.kn_fop->f_event(&kw, 0), 1);
	KT_EXPECT_EQ(kw.kn_data, room);

	// The slave's output: readable, its count the event's data.
	int n;
	KT_EXPECT_EQ(wr(s, "abc", 3, 0, &n), 0);
	KT_EXPECT_EQ(ptcpoll(m, POLLIN, curlwp), POLLIN);
	KT_EXPECT_EQ(ptcpoll(m, POLLRDNORM, curlwp), POLLRDNORM);
	KT_EXPECT_EQ(kr.kn_fop->f_event(&kr, 0), 1);
	KT_EXPECT_EQ(kr.kn_data, 3);
	// Stopped output is not readable.
	KT_EXPECT_EQ(ptyioctl(s, TIOCSTOP, nullptr, 3, curlwp), 0);
	KT_EXPECT_EQ(kr.kn_fop->f_event(&kr, 0), 0);
	KT_EXPECT_EQ(ptcpoll(m, POLLIN, curlwp), 0);
	KT_EXPECT_EQ(ptyioctl(s, TIOCSTART, nullptr, 3, curlwp), 0);
	KT_EXPECT_EQ(kr.kn_fop->f_event(&kr, 0), 1);

	// A pending packet status counts one byte more.
	int on = 1;
	KT_EXPECT_EQ(ptyioctl(m, TIOCPKT, &on, 3, curlwp), 0);
	int w = 1;
	KT_EXPECT_EQ(ptyioctl(s, TIOCFLUSH, &w, 3, curlwp), 0);	// the read side only
	KT_EXPECT_EQ(kr.kn_fop->f_event(&kr, 0), 1);
	// Three characters of output and one status byte.
	KT_EXPECT_EQ(kr.kn_data, 4);

	// The master's input fills the slave's: the room shrinks by each byte,
	// and is gone two short of the queue's size.
	char buf[64];
	memset(buf, 'x', sizeof(buf));
	KT_EXPECT_EQ(wr(m, buf, 10, 0, &n), 0);
	KT_EXPECT_EQ(kw.kn_fop->f_event(&kw, 0), 1);
	KT_EXPECT_EQ(kw.kn_data, room - 10);
	// With a queue of 1024 this is 1012. Writing 1011 brings the input to 1021, still writable;
	// one more byte makes 1022 and the event goes off, although kn_data still shows the last two
	// places.
	int left = tp->t_qsize - 2 - 10;
	KT_ASSERT(left > 1);
	static char fill[4096];
	memset(fill, 'y', sizeof(fill));
	KT_ASSERT_EQ(wr(m, fill, left - 1, 0, &n), 0);
	KT_EXPECT_EQ(n, left - 1);
	KT_EXPECT_EQ(kw.kn_fop->f_event(&kw, 0), 1);
	KT_EXPECT_EQ(ptcpoll(m, POLLOUT, curlwp), POLLOUT);
	KT_ASSERT_EQ(wr(m, fill, 1, 0, &n), 0);
	KT_EXPECT_EQ(kw.kn_fop->f_event(&kw, 0), 0);
	KT_EXPECT_EQ(kw.kn_data, room - (tp->t_qsize - 2));
	KT_EXPECT_EQ(ptcpoll(m, POLLOUT | POLLWRNORM, curlwp), 0);

	// In remote mode the room is the whole line queue once it is empty.
	KT_EXPECT_EQ(ptyioctl(m, TIOCREMOTE, &on, 3, curlwp), 0);
	KT_EXPECT_EQ(kw.kn_fop->f_event(&kw, 0), 1);
	// Remote mode looks at the line queue alone, so the raw input written above no longer counts;
	// a single written line then takes the room away until it is read.
	KT_EXPECT_EQ(kw.kn_data, room);
	KT_EXPECT_EQ(wr(m, "r", 1, 0, &n), 0);
	KT_EXPECT_EQ(kw.kn_fop->f_event(&kw, 0), 0);

	// The knotes live on this stack frame and must leave the terminal's lists before the function
	// returns.
	kr.kn_fop->f_detach(&kr);
	kw.kn_fop->f_detach(&kw);
}
