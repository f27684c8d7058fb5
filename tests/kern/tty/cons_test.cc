// /dev/console and its redirection to a terminal, and kernel output to a
// process's controlling terminal.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/uio.h"
#include "sys/poll.h"
#include "sys/msgbuf.h"
#include "sys/tty.h"
#include "dev/cons.h"
#include "kern/subr_prf.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/kern/tty/tty_env.h"

namespace {

dev_t written_to = NODEV;
char conbuf[64];
int conlen;

void
t_cnputc(dev_t, int c)
{
	if (conlen < 63)
		conbuf[conlen++] = (char)c;
}

int
t_cngetc(dev_t)
{
	return 0;
}

struct consdev t_cons = {
	nullptr, nullptr, t_cngetc, t_cnputc, nullcnpollc, nullptr, nullptr, nullptr,
	makedev(12, 0), CN_NORMAL,
};

int
cons_rw(bool rd, int *n)
{
	char buf[8] = "abc";
	struct iovec iov = {buf, 3};
	struct uio uio = {};
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_resid = 3;
	uio.uio_rw = rd ? UIO_READ : UIO_WRITE;
	int error = rd ? cnread(makedev(0, 0), &uio, 0) : cnwrite(makedev(0, 0), &uio, 0);
	*n = 3 - uio.uio_resid;
	return error;
}

} // namespace

// The device switch, standing in for the real console's driver.
int
cdev_write(dev_t dev, struct uio *uio, int)
{
	written_to = dev;
	uio->uio_resid = 0;
	return 0;
}

int
cdev_read(dev_t dev, struct uio *uio, int)
{
	written_to = dev;
	return 0;
}

KTEST(cons_dev, redirection_sends_writes_to_the_terminal_and_reads_see_end_of_file)
{
	tty_boot();
	cn_tab = &t_cons;
	struct tty *tp = tty_test_line();
	int n;
	KT_EXPECT_EQ(cons_rw(false, &n), 0);
	KT_EXPECT_EQ(written_to, t_cons.cn_dev);

	int on = 1;
	KT_EXPECT_EQ(ttioctl(tp, TIOCCONS, &on, 3, curlwp), 0);
	KT_EXPECT(constty == tp);
	written_to = NODEV;
	KT_EXPECT_EQ(cons_rw(true, &n), 0);
	KT_EXPECT_EQ(n, 0);
	KT_EXPECT_EQ(written_to, NODEV);		// not forwarded
	KT_EXPECT_EQ(cons_rw(false, &n), 0);
	KT_EXPECT_EQ(written_to, tp->t_dev);

	// Console output follows.
	printf("to the terminal\n");
	KT_EXPECT_EQ(conlen, 0);
	KT_EXPECT(strstr(tty_out(), "to the terminal") != nullptr);

	// A remote console ignores redirection.
	t_cons.cn_pri = CN_REMOTE;
	KT_EXPECT_EQ(cons_rw(false, &n), 0);
	KT_EXPECT_EQ(written_to, t_cons.cn_dev);
	t_cons.cn_pri = CN_NORMAL;

	// Taking it back through the console device; closing the terminal
	// also ends it.
	KT_EXPECT_EQ(cnioctl(makedev(0, 0), TIOCCONS, &on, 3, curlwp), 0);
	KT_EXPECT(constty == nullptr);
	KT_EXPECT_EQ(ttioctl(tp, TIOCCONS, &on, 3, curlwp), 0);
	KT_EXPECT(constty == tp);
	ttyclose(tp);
	KT_EXPECT(constty == nullptr);
	KT_EXPECT_EQ(cnopen(makedev(0, 2), 3, 0, curlwp), ENODEV);
	cn_tab = nullptr;
	KT_EXPECT_EQ(cnpoll(makedev(0, 0), POLLIN, curlwp), POLLHUP);
}

KTEST(cons_dev, uprintf_and_tprintf_reach_the_controlling_terminal)
{
	tty_boot();
	alignas(4) static char area[16 + 256];
	initmsgbuf(area, sizeof(area));
	struct tty *tp = tty_test_line();
	uprintf("nobody\n");			// no controlling terminal yet
	KT_EXPECT_STREQ(tty_out(), "");

	struct pgrp *g, *fg;
	struct session *s;
	tty_job_setup(tp, true, &g, &fg, &s);
	s->s_ttyvp = (struct vnode *)&area;	// any terminal vnode
	uprintf("hello %d\n", 7);
	KT_EXPECT_STREQ(tty_out(), "hello 7\r\r\n");

	tty_out_clear();
	int before = s->s_count;
	tpr_t cookie = tprintf_open(curproc);
	KT_ASSERT(cookie == s);
	KT_EXPECT_EQ(s->s_count, before + 1);
	tprintf(cookie, "nfs server not responding\n");
	KT_EXPECT(strstr(tty_out(), "nfs server not responding") != nullptr);
	bool tagged = false;
	for (int i = 0; i + 13 <= msgbufp->msg_bufx; i++)
		tagged |= memcmp(msgbufp->msg_bufc + i, "<6>nfs server", 13) == 0;
	KT_EXPECT(tagged);
	tprintf_close(cookie);
	KT_EXPECT_EQ(s->s_count, before);
}
