// The log device: one reader of the message buffer at a time.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/msgbuf.h"
#include "sys/callout.h"
#include "sys/uio.h"
#include "sys/ttycom.h"
#include "kern/subr_log.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/kern/tty/tty_env.h"

namespace {

alignas(4) char area[16 + 64];

void
log_boot(void)
{
	tty_boot();
	memset(area, 0, sizeof(area));
	initmsgbuf(area, sizeof(area));
	loginit();
	cold = 0;
}

void
logstr(const char *s)
{
	for (; *s; s++)
		logputchar(*s);
}

int
readlog(char *buf, int len, int flag, int *n)
{
	struct iovec iov = {buf, (size_t)len};
	struct uio uio = {};
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_resid = len;
	uio.uio_rw = UIO_READ;
	int error = logread(0, &uio, flag);
	*n = len - uio.uio_resid;
	return error;
}

} // namespace

KTEST(log_dev, exclusive_open_and_a_refused_open_leaves_it_closed)
{
	log_boot();
	KT_EXPECT_EQ(logopen(0, 1, 0, curlwp), 0);
	KT_EXPECT_EQ(logopen(0, 1, 0, curlwp), EBUSY);
	KT_EXPECT_EQ(logclose(0, 1, 0, curlwp), 0);

	msgbufp->msg_magic = 0;
	KT_EXPECT_EQ(logopen(0, 1, 0, curlwp), ENXIO);
	KT_EXPECT_EQ(msgbufenabled, 0);
	msgbufp->msg_magic = MSG_MAGIC;
	KT_EXPECT_EQ(logopen(0, 1, 0, curlwp), 0);	// not EBUSY
}

KTEST(log_dev, reads_fionread_and_nonblocking_empty)
{
	log_boot();
	KT_ASSERT_EQ(logopen(0, 1, 0, curlwp), 0);
	char buf[128];
	int n;
	KT_EXPECT_EQ(readlog(buf, sizeof(buf), LOG_IO_NDELAY, &n), EWOULDBLOCK);
	logstr("0123456789012345678901234567890123456789");	// 40
	KT_EXPECT_EQ(readlog(buf, 30, 0, &n), 0);
	KT_EXPECT_EQ(n, 30);
	logstr("abcdefghijklmnopqrstuvwxyz0123456789");		// wraps
	int unread = -1;
	KT_EXPECT_EQ(logioctl(0, FIONREAD, &unread, 1, curlwp), 0);
	KT_EXPECT_EQ(unread, 46);
	KT_EXPECT_EQ(readlog(buf, sizeof(buf), 0, &n), 0);
	KT_EXPECT_EQ(n, 46);
	KT_EXPECT(memcmp(buf, "0123456789abcdef", 16) == 0);
	KT_EXPECT_EQ(logioctl(0, 0x2000ff00, nullptr, 1, curlwp), EPASSTHROUGH);
}

namespace {
void
overtake(void)
{
	tty_uiomove_hook = nullptr;
	logstr("ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");	// 62
}
} // namespace

KTEST(log_dev, writer_overtaking_a_copy_loses_nothing_after_it)
{
	log_boot();
	KT_ASSERT_EQ(logopen(0, 1, 0, curlwp), 0);
	logstr("xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx");	// 30
	tty_uiomove_hook = overtake;
	char buf[128];
	int n;
	KT_EXPECT_EQ(readlog(buf, 30, 0, &n), 0);
	// The ring now holds the newest 63 characters; all of them remain.
	KT_EXPECT_EQ(readlog(buf, sizeof(buf), LOG_IO_NDELAY, &n), 0);
	KT_EXPECT_EQ(n, 63);
	KT_EXPECT(memcmp(buf + n - 10, "0123456789", 10) == 0);
}

namespace {
void
late_message(void *)
{
	logstr("late\n");
	logwakeup();
}
} // namespace

KTEST(log_dev, blocking_read_waits_for_the_next_wakeup)
{
	log_boot();
	KT_ASSERT_EQ(logopen(0, 1, 0, curlwp), 0);
	callout_t c;
	callout_init(&c, CALLOUT_MPSAFE);
	callout_reset(&c, 7, late_message, nullptr);
	char buf[16];
	int n;
	KT_EXPECT_EQ(readlog(buf, sizeof(buf), 0, &n), 0);
	KT_EXPECT_EQ(n, 5);
	KT_EXPECT(memcmp(buf, "late\n", 5) == 0);
}
