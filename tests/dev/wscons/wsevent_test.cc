// The input event queue through its entry points: record sizes by version,
// the ring's bound and wrap, kqueue data, poll and SIGIO.

#include "dev/wscons/wseventvar.h"
#include "lib/libkern/libkern.h"
#include "sys/errno.h"
#include "sys/event.h"
#include "sys/mutex.h"
#include "sys/poll.h"
#include "sys/proc.h"
#include "sys/signal.h"
#include "sys/time.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "tests/kern/mem/mem_fixture.h"
#include "tests/runner/ktest.h"

// The queue's neighbours, as the test sees them.
namespace {

int notified, signalled, last_sig;
struct proc *signalled_proc;
void (*soft_fn)(void *);
void *soft_arg;
kmutex_t test_proc_lock;

} // namespace

kmutex_t *proc_lock = &test_proc_lock;

// Copies between kernel buffers: the test's reads land in its own memory.
int
uiomove(void *buf, size_t n, struct uio *uio)
{
	char *cp = (char *)buf;
	while (n > 0 && uio->uio_resid > 0) {
		struct iovec *iov = uio->uio_iov;
		size_t cnt = iov->iov_len < n ? iov->iov_len : n;
		if (cnt > (size_t)uio->uio_resid)
			cnt = (size_t)uio->uio_resid;
		if (uio->uio_rw == UIO_READ)
			memcpy(iov->iov_base, cp, cnt);
		else
			memcpy(cp, iov->iov_base, cnt);
		iov->iov_base = (char *)iov->iov_base + cnt;
		iov->iov_len -= cnt;
		uio->uio_resid -= (int)cnt;
		cp += cnt;
		n -= cnt;
		if (iov->iov_len == 0 && uio->uio_iovcnt > 1) {
			uio->uio_iov++;
			uio->uio_iovcnt--;
		}
	}
	return 0;
}

void
selnotify(struct selinfo *, int, long)
{
	notified++;
}

void
psignal(struct proc *p, int sig)
{
	signalled++;
	signalled_proc = p;
	last_sig = sig;
}

void *
softint_establish(u_int, void (*fn)(void *), void *arg)
{
	soft_fn = fn;
	soft_arg = arg;
	return &soft_fn;
}

void
softint_schedule(void *)
{
	soft_fn(soft_arg);
}

void
softint_disestablish(void *)
{
}

void
getnanotime(struct timespec *ts)
{
	ts->tv_sec = 0x123456789ll;
	ts->tv_nsec = 42;
}

namespace {

struct wsevent_queue ev;
uint8_t rbuf[256 * 20];

void
start(void)
{
	mem_fixture_init();
	mutex_init(&test_proc_lock, MUTEX_DEFAULT, 0);
	memset(&ev, 0, sizeof(ev));
	wsevent_init(&ev, nullptr);
	KT_ASSERT_EQ(wsevent_setversion(&ev, WSEVENT_VERSION), 0);
}

int
inject(int n, int first = 0)
{
	static struct wscons_event e[512];
	for (int i = 0; i < n; i++) {
		e[i] = {};
		e[i].type = WSCONS_EVENT_KEY_DOWN;
		e[i].value = first + i;
	}
	return wsevent_inject(&ev, e, (size_t)n);
}

// A read of len bytes; *got is what arrived.
int
rd(size_t len, int *got, int flags = IO_NDELAY)
{
	memset(rbuf, 0xee, sizeof(rbuf));
	struct iovec iov = {rbuf, len};
	struct uio uio = {&iov, 1, 0, (int)len, UIO_READ, nullptr};
	int e = wsevent_read(&ev, &uio, flags);
	*got = (int)len - uio.uio_resid;
	return e;
}

} // namespace

KTEST(wsevent, short_reads_full_rings_and_the_wrap)
{
	start();
	int got;
	KT_EXPECT_EQ(rd(20, &got), EWOULDBLOCK);
	KT_EXPECT_EQ(inject(3), 0);
	KT_EXPECT_EQ(rd(19, &got), EMSGSIZE);
	KT_EXPECT_EQ(rd(20, &got), 0);
	KT_EXPECT_EQ(got, 20);
	const auto *r = (const struct wscons_event *)rbuf;
	KT_EXPECT_EQ(r[0].type, WSCONS_EVENT_KEY_DOWN);
	KT_EXPECT_EQ(r[0].value, 0);
	KT_EXPECT_EQ(r[0].tv_sec, 0x123456789ll);
	KT_EXPECT_EQ(r[0].tv_nsec, 42);
	// A size that is not a multiple: the next record's head, and it is gone.
	KT_EXPECT_EQ(rd(30, &got), 0);
	KT_EXPECT_EQ(got, 30);
	KT_EXPECT_EQ(r[1].value, 2);
	KT_EXPECT_EQ(rd(20, &got), EWOULDBLOCK);

	// 255 records fill the ring; one more waits for a read.
	KT_EXPECT_EQ(inject(200), 0);
	KT_EXPECT_EQ(inject(55, 200), 0);
	KT_EXPECT_EQ(inject(1), ENOSPC);
	KT_EXPECT_EQ(rd(20, &got), 0);
	KT_EXPECT_EQ(inject(2), ENOSPC);	// all or nothing
	KT_EXPECT_EQ(inject(1, 255), 0);
	KT_EXPECT_EQ(inject(1), ENOSPC);
	// One read takes the records on both sides of the wrap point.
	KT_EXPECT_EQ(rd(sizeof(rbuf), &got), 0);
	KT_EXPECT_EQ(got, 255 * 20);
	int wrong = 0;
	for (int i = 0; i < 255; i++)
		wrong += r[i].value != i + 1;
	KT_EXPECT_EQ(wrong, 0);
	KT_EXPECT_EQ(rd(20, &got), EWOULDBLOCK);
	wsevent_fini(&ev);
	KT_EXPECT(ev.q == nullptr);
	KT_EXPECT_EQ(inject(1), EINVAL);
}

KTEST(wsevent, versions_record_sizes_and_kqueue_data)
{
	start();
	struct knote kn = {};
	kn.kn_filter = EVFILT_WRITE;
	KT_EXPECT_EQ(wsevent_kqfilter(&ev, &kn), EINVAL);
	kn.kn_filter = EVFILT_READ;
	KT_ASSERT_EQ(wsevent_kqfilter(&ev, &kn), 0);
	KT_EXPECT(SLIST_FIRST(&ev.sel.sel_klist) == &kn);
	KT_EXPECT_EQ(kn.kn_fop->f_event(&kn, 0), 0);
	KT_EXPECT_EQ(inject(3), 0);
	KT_EXPECT_EQ(kn.kn_fop->f_event(&kn, 0), 1);
	KT_EXPECT_EQ(kn.kn_data, 60);
	KT_EXPECT_EQ(wsevent_setversion(&ev, 1), 0);	// the same: kept
	KT_EXPECT_EQ(kn.kn_fop->f_event(&kn, 0), 1);
	KT_EXPECT_EQ(wsevent_setversion(&ev, 2), EINVAL);
	KT_EXPECT_EQ(wsevent_setversion(&ev, -1), EINVAL);
	KT_EXPECT_EQ(wsevent_setversion(&ev, 0), 0);	// another: discarded
	KT_EXPECT_EQ(kn.kn_fop->f_event(&kn, 0), 0);
	KT_EXPECT_EQ(inject(4), 0);
	KT_EXPECT_EQ(kn.kn_fop->f_event(&kn, 0), 1);
	KT_EXPECT_EQ(kn.kn_data, 64);
	int got;
	KT_EXPECT_EQ(rd(15, &got), EMSGSIZE);
	KT_EXPECT_EQ(rd(32, &got), 0);
	KT_EXPECT_EQ(got, 32);
	const auto *o = (const struct owscons_event *)rbuf;
	KT_EXPECT_EQ(o[1].value, 1);
	KT_EXPECT_EQ(o[1].tv_sec, 0x23456789);	// the low half of the seconds
	KT_EXPECT_EQ(o[1].tv_nsec, 42);
	KT_EXPECT_EQ(kn.kn_data, 64);
	KT_EXPECT_EQ(kn.kn_fop->f_event(&kn, 0), 1);
	KT_EXPECT_EQ(kn.kn_data, 32);
	kn.kn_fop->f_detach(&kn);
	KT_EXPECT(SLIST_EMPTY(&ev.sel.sel_klist));
	struct wsevent_queue none = {};
	KT_EXPECT_EQ(wsevent_setversion(&none, 1), EINVAL);
	KT_EXPECT_EQ(wsevent_setversion(nullptr, 1), EINVAL);
	wsevent_fini(&ev);
}

KTEST(wsevent, poll_wakeups_and_sigio_to_the_opener)
{
	start();
	static struct proc opener;
	ev.io = &opener;
	KT_EXPECT_EQ(wsevent_poll(&ev, POLLIN | POLLOUT, nullptr), 0);
	int before = notified;
	KT_EXPECT_EQ(inject(1), 0);
	KT_EXPECT_EQ(notified, before + 1);
	KT_EXPECT_EQ(signalled, 0);	// asynchronous I/O is off
	KT_EXPECT_EQ(wsevent_poll(&ev, POLLIN | POLLRDNORM | POLLOUT, nullptr),
	    POLLIN | POLLRDNORM);
	KT_EXPECT_EQ(wsevent_poll(&ev, POLLOUT, nullptr), 0);
	ev.async = 1;
	KT_EXPECT_EQ(inject(2), 0);
	KT_EXPECT_EQ(signalled, 1);
	KT_EXPECT(signalled_proc == &opener);
	KT_EXPECT_EQ(last_sig, SIGIO);
	KT_EXPECT_EQ(inject(300), ENOSPC);
	KT_EXPECT_EQ(signalled, 1);	// nothing queued, nothing signalled
	wsevent_fini(&ev);
}

// The descriptor requests of a queue: non-blocking is accepted, other
// requests pass through, asynchronous mode by its flag, and the owner or
// process group only as the opener's own.
KTEST(wsevent, descriptor_requests_own_only_the_openers_process_and_group)
{
	start();
	static struct proc opener;
	static struct pgrp group;
	group.pg_id = 70;
	opener.p_pid = 71;
	opener.p_pgrp = &group;
	ev.io = &opener;
	constexpr u_long FIONBIO = 0x8004667e, FIOASYNC = 0x8004667d, FIOSETOWN = 0x8004667c,
	    TIOCSPGRP = 0x80047476;
	const struct {
		u_long cmd;
		int v, error, async;
	} cases[] = {
		{FIONBIO, 1, 0, 0}, {FIOASYNC, 1, 0, 1}, {FIOASYNC, 0, 0, 0}, {FIOASYNC, 7, 0, 1},
		{FIOSETOWN, 71, 0, 1}, {FIOSETOWN, -70, 0, 1}, {FIOSETOWN, 70, EPERM, 1},
		{FIOSETOWN, 72, EPERM, 1}, {FIOSETOWN, -71, EPERM, 1}, {TIOCSPGRP, 70, 0, 1},
		{TIOCSPGRP, 71, EPERM, 1}, {TIOCSPGRP, -70, EPERM, 1}, {0x8004667b, 1, EPASSTHROUGH, 1},
		{0x80047477, 1, EPASSTHROUGH, 1},
	};
	for (const auto &c : cases) {
		int v = c.v;
		KT_EXPECT_EQ(wsevent_descriptor_ioctl(&ev, c.cmd, &v), c.error);
		KT_EXPECT_EQ(ev.async, c.async);
	}
	// Without a group, only the opener's own number.
	opener.p_pgrp = nullptr;
	int v = 71;
	KT_EXPECT_EQ(wsevent_descriptor_ioctl(&ev, FIOSETOWN, &v), 0);
	v = 70;
	KT_EXPECT_EQ(wsevent_descriptor_ioctl(&ev, TIOCSPGRP, &v), EPERM);
	// A queue not set up refuses all but non-blocking and the unknown.
	v = 1;
	KT_EXPECT_EQ(wsevent_descriptor_ioctl(nullptr, FIOASYNC, &v), EINVAL);
	KT_EXPECT_EQ(wsevent_descriptor_ioctl(nullptr, FIONBIO, &v), 0);
	KT_EXPECT_EQ(wsevent_descriptor_ioctl(nullptr, 0x8004667b, &v), EPASSTHROUGH);
	wsevent_fini(&ev);
	KT_EXPECT_EQ(wsevent_descriptor_ioctl(&ev, FIOSETOWN, &v), EINVAL);
}
