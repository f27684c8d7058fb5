// kqueue and kevent through their system calls, with pipes as the objects:
// the flags of a change (add, delete, one-shot, clear, disable, enable, a
// second add), errors reported in the event list or returned, change and
// event lists longer than the call's own buffer, the event count a caller
// asks for, times, a kqueue watched by another, and the timer filter's
// arguments.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/event.h"
#include "sys/fcntl.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/hook.h"
#include "sys/lwp.h"
#include "sys/poll.h"
#include "sys/proc.h"
#include "sys/signalvar.h"
#include "sys/stat.h"
#include "sys/uio.h"
#include "sys/syscallargs.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_allocfail.h"
#include "tests/fs/tmpfs/tmpfs_env.h"
#include "tests/support/tsup_proc.h"

void	pipe_init(void);
int	pipe1(struct lwp *, int *, int);
int	sys_fchmod(struct lwp *, const struct sys_fchmod_args *, register_t *);

namespace {

constexpr vaddr_t UCH = 0x200000, UEV = 0x208000, UTS = 0x20f000, UPOLL = 0x20f100;
constexpr vaddr_t UDATA = 0x20f200;
constexpr vaddr_t BAD = 0x1000;
uint8_t *umem;

struct kevent *
changes()
{
	return (struct kevent *)umem;
}

struct kevent *
events()
{
	return (struct kevent *)(umem + (UEV - UCH));
}

void
boot()
{
	tmpfs_env_boot(0);
	pipe_init();
	kqueue_init();
	umem = (uint8_t *)tmpfs_env_user_range(UCH, 0x10000);
}

int
newkq()
{
	register_t rv[2] = {-1, 0};
	KT_EXPECT_EQ(sys_kqueue(curlwp, nullptr, rv), 0);
	return (int)rv[0];
}

struct kevent
kev(int fd, int filter, uint32_t flags, uint32_t udata = 0, int64_t data = 0)
{
	struct kevent k;
	memset(&k, 0, sizeof(k));
	k.ident = (uint32_t)fd;
	k.filter = filter;
	k.flags = flags;
	k.data = data;
	k.udata = udata;
	return k;
}

// kevent: the changes already in changes(), up to nevents out, no waiting
// unless told.
long
call(int kq, size_t nchanges, size_t nevents, bool wait = false)
{
	const int32_t zero[4] = {0, 0, 0, 0};
	memcpy(umem + (UTS - UCH), zero, sizeof(zero));
	memset(events(), 0xee, sizeof(struct kevent) * (nevents + 1));
	return usys(sys___kevent50, sys___kevent50_args{kq, (uint32_t)UCH, (uint32_t)nchanges,
	    (uint32_t)UEV, (uint32_t)nevents, wait ? 0u : (uint32_t)UTS});
}

long
change(int kq, const struct kevent &k, size_t nevents = 4)
{
	changes()[0] = k;
	return call(kq, 1, nevents);
}

void
make_pipe(int fds[2])
{
	KT_ASSERT_EQ(pipe1(curlwp, fds, O_NONBLOCK), 0);
}

void
put(int fd, size_t n)
{
	struct file *fp = fd_getfile((unsigned)fd);
	KT_ASSERT(fp != nullptr);
	memset(umem + (UDATA - UCH), 'x', n);
	struct iovec iov = {(void *)UDATA, n};
	struct uio uio = {&iov, 1, 0, (int)n, UIO_WRITE, curproc->p_vmspace};
	KT_EXPECT_EQ(fp->f_ops->fo_write(fp, &fp->f_offset, &uio, fp->f_cred, 0), 0);
	fd_putfile((unsigned)fd);
}

void
take(int fd, size_t n)
{
	struct file *fp = fd_getfile((unsigned)fd);
	KT_ASSERT(fp != nullptr);
	struct iovec iov = {(void *)UDATA, n};
	struct uio uio = {&iov, 1, 0, (int)n, UIO_READ, curproc->p_vmspace};
	KT_EXPECT_EQ(fp->f_ops->fo_read(fp, &fp->f_offset, &uio, fp->f_cred, 0), 0);
	fd_putfile((unsigned)fd);
}

void
close_fd(int fd)
{
	KT_ASSERT(fd_getfile((unsigned)fd) != nullptr);
	KT_EXPECT_EQ(fd_close((unsigned)fd), 0);
}

} // namespace

KTEST(kevent, the_flags_of_a_change_decide_what_is_reported_and_when)
{
	boot();
	const int kq = newkq();
	int p[2];
	make_pipe(p);
	put(p[1], 3);
	// Level: reported at every call while there is data.
	KT_ASSERT_EQ(change(kq, kev(p[0], EVFILT_READ, EV_ADD, 11)), 1L);
	KT_EXPECT_EQ(events()[0].ident, (uint32_t)p[0]);
	KT_EXPECT_EQ(events()[0].filter, EVFILT_READ);
	KT_EXPECT_EQ(events()[0].flags, EV_ADD);
	KT_EXPECT_EQ(events()[0].data, 3);
	KT_EXPECT_EQ(events()[0].udata, 11u);
	KT_EXPECT_EQ(call(kq, 0, 4), 1L);
	// A second add changes the user's word only.
	KT_ASSERT_EQ(change(kq, kev(p[0], EVFILT_READ, EV_ADD, 12)), 1L);
	KT_EXPECT_EQ(events()[0].udata, 12u);
	// Disabled: nothing, though data is there; enabled: at once.
	KT_EXPECT_EQ(change(kq, kev(p[0], EVFILT_READ, EV_DISABLE)), 0L);
	KT_EXPECT_EQ(call(kq, 0, 4), 0L);
	KT_EXPECT_EQ(change(kq, kev(p[0], EVFILT_READ, EV_ENABLE)), 1L);
	KT_EXPECT_EQ(events()[0].data, 3);
	// Added disabled.
	KT_EXPECT_EQ(change(kq, kev(p[1], EVFILT_WRITE, EV_ADD | EV_DISABLE)), 1L);
	KT_EXPECT_EQ(events()[0].filter, EVFILT_READ);
	KT_EXPECT_EQ(change(kq, kev(p[1], EVFILT_WRITE, EV_DELETE)), 1L);
	// Deleted: gone; a second delete, or a disable, finds nothing.
	KT_EXPECT_EQ(change(kq, kev(p[0], EVFILT_READ, EV_DELETE)), 0L);
	KT_EXPECT_EQ(call(kq, 0, 4), 0L);
	static const uint32_t missing[] = {EV_DELETE, EV_DISABLE, EV_ENABLE, 0};
	for (uint32_t f : missing) {
		KT_ASSERT_EQ(change(kq, kev(p[0], EVFILT_READ, f, 99)), 1L);
		KT_EXPECT_EQ(events()[0].flags, EV_ERROR);
		KT_EXPECT_EQ(events()[0].data, ENOENT);
		KT_EXPECT_EQ(events()[0].udata, 99u);
		KT_EXPECT_EQ(events()[0].ident, (uint32_t)p[0]);
	}
	// One-shot: reported once, then gone.
	KT_ASSERT_EQ(change(kq, kev(p[0], EVFILT_READ, EV_ADD | EV_ONESHOT)), 1L);
	KT_EXPECT_EQ(events()[0].flags, EV_ADD | EV_ONESHOT);
	KT_EXPECT_EQ(call(kq, 0, 4), 0L);
	KT_ASSERT_EQ(change(kq, kev(p[0], EVFILT_READ, EV_DELETE)), 1L);
	KT_EXPECT_EQ(events()[0].data, ENOENT);
	// Clear: reported once, then again only when more data comes.
	KT_ASSERT_EQ(change(kq, kev(p[0], EVFILT_READ, EV_ADD | EV_CLEAR)), 1L);
	KT_EXPECT_EQ(call(kq, 0, 4), 0L);
	put(p[1], 2);
	KT_ASSERT_EQ(call(kq, 0, 4), 1L);
	KT_EXPECT_EQ(events()[0].data, 5);
	KT_EXPECT_EQ(call(kq, 0, 4), 0L);
	take(p[0], 5);
	KT_EXPECT_EQ(call(kq, 0, 4), 0L);
	put(p[1], 1);
	KT_ASSERT_EQ(call(kq, 0, 4), 1L);
	KT_EXPECT_EQ(events()[0].data, 1);
	// Flags the system keeps for itself are dropped from a change.
	KT_EXPECT_EQ(change(kq, kev(p[0], EVFILT_READ, EV_DELETE | EV_EOF | EV_ERROR)), 0L);
	KT_EXPECT_EQ(change(kq, kev(p[0], EVFILT_READ, EV_DELETE)), 1L);
	// Closing the descriptor takes its notes.
	KT_ASSERT_EQ(change(kq, kev(p[0], EVFILT_READ, EV_ADD)), 1L);
	close_fd(p[0]);
	KT_EXPECT_EQ(call(kq, 0, 4), 0L);
	close_fd(p[1]);
	close_fd(kq);
}

KTEST(kevent, errors_go_to_the_event_list_or_end_the_call)
{
	boot();
	const int kq = newkq();
	int p[2];
	make_pipe(p);
	put(p[1], 1);
	static const struct {
		int ident, filter;
		long error;
	} bad[] = {
	    {0, 100, EINVAL}, {0, -1, EINVAL}, {0, EVFILT_SYSCOUNT, EINVAL}, {50, EVFILT_READ, EBADF},
	    {-1, EVFILT_WRITE, EBADF}, {0, EVFILT_TIMER, EINVAL}, {0, EVFILT_PROC, ESRCH},
	};
	for (const auto &b : bad) {
		const int ident = b.ident == 0 ? (b.filter == EVFILT_PROC ? 99999 : p[0]) : b.ident;
		KT_ASSERT_EQ(change(kq, kev(ident, b.filter, EV_ADD)), 1L);
		KT_EXPECT_EQ(events()[0].flags, EV_ERROR);
		KT_EXPECT_EQ(events()[0].data, b.error);
		// With no room for events, the error is the call's.
		KT_EXPECT_EQ(change(kq, kev(ident, b.filter, EV_ADD), 0), -b.error);
	}
	// Errors and good changes mixed: only the errors come back, in order.
	changes()[0] = kev(50, EVFILT_READ, EV_ADD, 1);
	changes()[1] = kev(p[0], EVFILT_READ, EV_ADD, 2);
	changes()[2] = kev(p[0], 100, EV_ADD, 3);
	KT_ASSERT_EQ(call(kq, 3, 4), 2L);
	KT_EXPECT_EQ(events()[0].udata, 1u);
	KT_EXPECT_EQ(events()[0].data, EBADF);
	KT_EXPECT_EQ(events()[1].udata, 3u);
	KT_EXPECT_EQ(events()[1].data, EINVAL);
	KT_EXPECT_EQ(events()[2].ident, 0xeeeeeeeeu);
	// More errors than room: the rest end the call.
	changes()[0] = kev(50, EVFILT_READ, EV_ADD, 1);
	changes()[1] = kev(51, EVFILT_READ, EV_ADD, 2);
	KT_EXPECT_EQ(call(kq, 2, 1), -(long)EBADF);
	// The good one took effect.
	KT_ASSERT_EQ(call(kq, 0, 4), 1L);
	KT_EXPECT_EQ(events()[0].udata, 2u);
	// Not a kqueue, not a descriptor, lists and times not there.
	KT_EXPECT_EQ(usys(sys___kevent50, sys___kevent50_args{p[0], 0, 0, (uint32_t)UEV, 4, 0}),
	             -(long)EBADF);
	KT_EXPECT_EQ(usys(sys___kevent50, sys___kevent50_args{60, 0, 0, (uint32_t)UEV, 4, 0}),
	             -(long)EBADF);
	KT_EXPECT_EQ(usys(sys___kevent50, sys___kevent50_args{kq, (uint32_t)BAD, 1, (uint32_t)UEV,
	    4, (uint32_t)UTS}), -(long)EFAULT);
	KT_EXPECT_EQ(usys(sys___kevent50, sys___kevent50_args{kq, 0, 0, (uint32_t)BAD, 4,
	    (uint32_t)UTS}), -(long)EFAULT);
	KT_EXPECT_EQ(usys(sys___kevent50, sys___kevent50_args{kq, 0, 0, (uint32_t)UEV, 4,
	    (uint32_t)BAD}), -(long)EFAULT);
	static const struct {
		int32_t sec_lo, sec_hi, nsec;
		long want;
	} times[] = {{0, 0, 0, 1}, {0, 0, 999999999, 1}, {0, 0, 1000000000, -(long)EINVAL},
	    {0, 0, -1, -(long)EINVAL}, {-1, -1, 0, -(long)EINVAL}, {100, 0, 0, 1}};
	for (const auto &t : times) {
		const int32_t ts[4] = {t.sec_lo, t.sec_hi, t.nsec, 0};
		memcpy(umem + (UTS - UCH), ts, sizeof(ts));
		KT_EXPECT_EQ(usys(sys___kevent50, sys___kevent50_args{kq, 0, 0, (uint32_t)UEV, 4,
		    (uint32_t)UTS}), t.want);
	}
	// No events asked for: none, at once.
	KT_EXPECT_EQ(usys(sys___kevent50, sys___kevent50_args{kq, 0, 0, (uint32_t)UEV, 0, 0}), 0L);
	// No time: a ready note returns at once.
	KT_EXPECT_EQ(call(kq, 0, 4, true), 1L);
}

KTEST(kevent, a_closed_queue_leaves_no_note_on_any_descriptor)
{
	boot();
	int p[2];
	make_pipe(p);
	const int kq = newkq();
	// Notes on both ends; the write end is the highest descriptor watched.
	KT_ASSERT_EQ(change(kq, kev(p[0], EVFILT_READ, EV_ADD)), 0L);
	KT_ASSERT_EQ(change(kq, kev(p[1], EVFILT_WRITE, EV_ADD), 0), 0L);
	KT_EXPECT_EQ(curproc->p_fd->fd_lastkqfile, p[1]);
	struct fdtab *dt = curproc->p_fd->fd_dt;
	KT_EXPECT(!SLIST_EMPTY((struct klist *)&dt->dt_ff[p[0]]->ff_knlist));
	KT_EXPECT(!SLIST_EMPTY((struct klist *)&dt->dt_ff[p[1]]->ff_knlist));
	close_fd(kq);
	for (int e = 0; e < 2; e++)
		KT_EXPECT(SLIST_EMPTY((struct klist *)&dt->dt_ff[p[e]]->ff_knlist));
	put(p[1], 1);
	close_fd(p[0]);
	close_fd(p[1]);
}

// A watched process forks and exits, through the hooks fork and exit run.
KTEST(kevent, a_watched_process_reports_its_forks_and_its_exit)
{
	boot();
	const int kq = newkq();
	struct proc *c = tsup_proc_spawn(curproc, 0, 0, "watched");
	changes()[0] = kev(c->p_pid, EVFILT_PROC, EV_ADD, 7);
	changes()[0].fflags = NOTE_FORK | NOTE_EXIT | NOTE_TRACK;
	KT_ASSERT_EQ(call(kq, 1, 4), 0L);
	// Its child is watched as well, by the same note's flags; both report.
	struct proc *g = tsup_proc_spawn(c, 0, 0, "child");
	doforkhooks(g, c);
	KT_ASSERT_EQ(call(kq, 0, 4), 2L);
	bool parent = false, child = false;
	for (int i = 0; i < 2; i++) {
		const struct kevent &e = events()[i];
		KT_EXPECT_EQ(e.filter, EVFILT_PROC);
		KT_EXPECT_EQ(e.udata, 7u);
		if (e.ident == (uint32_t)c->p_pid) {
			parent = true;
			KT_EXPECT_EQ(e.fflags, (uint32_t)NOTE_FORK);
			KT_EXPECT_EQ(e.flags, EV_ADD | EV_CLEAR);
		} else if (e.ident == (uint32_t)g->p_pid) {
			child = true;
			KT_EXPECT_EQ(e.fflags, (uint32_t)NOTE_CHILD);
			KT_EXPECT_EQ(e.data, (int64_t)c->p_pid);
		}
	}
	KT_EXPECT(parent && child);
	KT_EXPECT_EQ(call(kq, 0, 4), 0L);
	// Without tracking, a fork is only reported.
	changes()[0] = kev(g->p_pid, EVFILT_PROC, EV_ADD, 8);
	changes()[0].fflags = NOTE_FORK | NOTE_EXIT;
	KT_ASSERT_EQ(call(kq, 1, 4), 0L);
	struct proc *gg = tsup_proc_spawn(g, 0, 0, "grandchild");
	doforkhooks(gg, g);
	KT_ASSERT_EQ(call(kq, 0, 4), 1L);
	KT_EXPECT_EQ(events()[0].ident, (uint32_t)g->p_pid);
	KT_EXPECT_EQ(events()[0].fflags, (uint32_t)NOTE_FORK);
	// A note that asks for exits only hears of no fork.
	changes()[0] = kev(gg->p_pid, EVFILT_PROC, EV_ADD, 9);
	changes()[0].fflags = NOTE_EXIT;
	KT_ASSERT_EQ(call(kq, 1, 4), 0L);
	doforkhooks(tsup_proc_spawn(gg, 0, 0, "last"), gg);
	KT_EXPECT_EQ(call(kq, 0, 4), 0L);
	// The exit ends the note: reported once, with the end of file.
	doexithooks(c);
	KT_ASSERT_EQ(call(kq, 0, 4), 1L);
	KT_EXPECT_EQ(events()[0].ident, (uint32_t)c->p_pid);
	KT_EXPECT_EQ(events()[0].fflags, (uint32_t)NOTE_EXIT);
	KT_EXPECT_EQ(events()[0].flags & (EV_EOF | EV_ONESHOT), EV_EOF | EV_ONESHOT);
	KT_EXPECT_EQ(call(kq, 0, 4), 0L);
	KT_EXPECT(SLIST_EMPTY((struct klist *)&c->p_klist));
}

KTEST(kevent, long_lists_and_the_count_asked_for)
{
	boot();
	const int kq = newkq();
	// Pipes with data, more than one buffer of changes and of events.
	const int N = 19;
	int rd[N], wr[N];
	for (int i = 0; i < N; i++) {
		int p[2];
		make_pipe(p);
		rd[i] = p[0];
		wr[i] = p[1];
		put(wr[i], (size_t)i + 1);
	}
	for (int i = 0; i < N; i++)
		changes()[i] = kev(rd[i], EVFILT_READ, EV_ADD, 100 + (uint32_t)i);
	KT_ASSERT_EQ(call(kq, N, 0), 0L);
	static const size_t asks[] = {1, 7, 8, 9, 16, 17, 19, 30};
	for (size_t ask : asks) {
		const long want = ask < (size_t)N ? (long)ask : N;
		KT_ASSERT_EQ(call(kq, 0, ask), want);
		bool seen[N] = {};
		for (long i = 0; i < want; i++) {
			const struct kevent &e = events()[i];
			const int n = (int)e.udata - 100;
			KT_ASSERT(n >= 0 && n < N);
			KT_EXPECT(!seen[n]);
			seen[n] = true;
			KT_EXPECT_EQ(e.ident, (uint32_t)rd[n]);
			KT_EXPECT_EQ(e.data, (int64_t)n + 1);
		}
		// Nothing past what was asked is written.
		KT_EXPECT_EQ(events()[want].ident, 0xeeeeeeeeu);
	}
	// One-shot notes over several buffers all go. A second add keeps a
	// note's flags, so each is deleted first, in the same list.
	for (int i = 0; i < N; i++) {
		changes()[2 * i] = kev(rd[i], EVFILT_READ, EV_DELETE);
		changes()[2 * i + 1] = kev(rd[i], EVFILT_READ, EV_ADD | EV_ONESHOT, 100 + (uint32_t)i);
	}
	KT_ASSERT_EQ(call(kq, 2 * N, 0), 0L);
	KT_EXPECT_EQ(call(kq, 0, 30), (long)N);
	KT_EXPECT_EQ(call(kq, 0, 30), 0L);
	// The kqueue's own state: pending count, poll, stat.
	KT_ASSERT_EQ(change(kq, kev(rd[0], EVFILT_READ, EV_ADD)), 1L);
	struct file *fp = fd_getfile((unsigned)kq);
	struct stat st;
	KT_EXPECT_EQ(fp->f_ops->fo_stat(fp, &st), 0);
	KT_EXPECT_EQ(st.st_mode, (mode_t)S_IFIFO);
	KT_EXPECT_EQ(st.st_size, 1);
	KT_EXPECT_EQ(st.st_blksize, (uint32_t)sizeof(struct kevent));
	fd_putfile((unsigned)kq);
	struct {
		int32_t fd;
		int16_t events, revents;
	} pfd = {kq, POLLIN | POLLOUT, 0};
	memcpy(umem + (UPOLL - UCH), &pfd, sizeof(pfd));
	KT_EXPECT_EQ(usys(sys_poll, sys_poll_args{(uint32_t)UPOLL, 1, 0}), 1L);
	memcpy(&pfd, umem + (UPOLL - UCH), sizeof(pfd));
	KT_EXPECT_EQ(pfd.revents, POLLIN);
	// Watched by another kqueue: readable with the count pending.
	const int outer = newkq();
	KT_ASSERT_EQ(change(outer, kev(kq, EVFILT_READ, EV_ADD)), 1L);
	KT_EXPECT_EQ(events()[0].data, 1);
	KT_ASSERT_EQ(change(outer, kev(kq, EVFILT_WRITE, EV_ADD)), 1L);
	KT_EXPECT_EQ(events()[0].flags, EV_ERROR);
	KT_EXPECT_EQ(events()[0].data, EPERM);
	KT_EXPECT_EQ(change(kq, kev(rd[0], EVFILT_READ, EV_DELETE)), 0L);
	KT_EXPECT_EQ(call(outer, 0, 4), 0L);
	memcpy(umem + (UPOLL - UCH), &pfd, sizeof(pfd));
	KT_EXPECT_EQ(usys(sys_poll, sys_poll_args{(uint32_t)UPOLL, 1, 0}), 0L);
	// The inner kqueue closed: the outer's note goes with it.
	close_fd(kq);
	KT_EXPECT_EQ(call(outer, 0, 4), 0L);
	// Reads and writes of a kqueue are refused; kqueue1 keeps its flags.
	register_t rv[2] = {-1, 0};
	KT_ASSERT_EQ(sys_kqueue1(curlwp, &(const struct sys_kqueue1_args &)(sys_kqueue1_args{
	    O_NONBLOCK | O_CLOEXEC}), rv), 0);
	const int k1 = (int)rv[0];
	fp = fd_getfile((unsigned)k1);
	KT_EXPECT_EQ(fp->f_flag, FREAD | FWRITE | FNONBLOCK);
	KT_EXPECT_EQ(fp->f_type, DTYPE_KQUEUE);
	struct iovec iov = {(void *)UDATA, 4};
	struct uio uio = {&iov, 1, 0, 4, UIO_READ, curproc->p_vmspace};
	KT_EXPECT_EQ(fp->f_ops->fo_read(fp, &fp->f_offset, &uio, fp->f_cred, 0), ENXIO);
	uio.uio_rw = UIO_WRITE;
	KT_EXPECT_EQ(fp->f_ops->fo_write(fp, &fp->f_offset, &uio, fp->f_cred, 0), ENXIO);
	fd_putfile((unsigned)k1);
	KT_EXPECT(curproc->p_fd->fd_dt->dt_ff[k1]->ff_exclose);
}

KTEST(kevent, a_timer_takes_a_period_and_goes_with_its_note)
{
	boot();
	const int kq = newkq();
	const struct ktest_mem_out before = ktest_mem_out();
	static const struct {
		int64_t ms;
		long error;
	} periods[] = {{0, EINVAL}, {1, 0}, {-5, 0}, {1000, 0}, {131072, 0}, {INT64_MAX, 0}};
	for (const auto &t : periods) {
		KT_EXPECT_EQ(change(kq, kev(1, EVFILT_TIMER, EV_ADD, 0, t.ms)), t.error != 0 ? 1L : 0L);
		if (t.error != 0) {
			KT_EXPECT_EQ(events()[0].data, t.error);
			continue;
		}
		KT_EXPECT_EQ(change(kq, kev(1, EVFILT_TIMER, EV_DELETE)), 0L);
	}
	// Timers on several identifiers at once, and the close that ends them.
	for (int i = 0; i < 5; i++)
		KT_EXPECT_EQ(change(kq, kev(10 + i, EVFILT_TIMER, EV_ADD, 0, 60000)), 0L);
	KT_EXPECT_EQ(change(kq, kev(12, EVFILT_TIMER, EV_ADD, 0, 60000)), 0L);
	KT_EXPECT_EQ(call(kq, 0, 4), 0L);
	close_fd(kq);
	KT_EXPECT_MEM_OUT(before);
}

KTEST(kevent, filters_by_name_and_number_signals_and_processes)
{
	boot();
	const int kq = newkq();
	int mine = -1;
	KT_ASSERT_EQ(kfilter_register("x", &(const struct filterops &)(struct filterops){0, nullptr,
	    nullptr, nullptr}, &mine), 0);
	KT_EXPECT_EQ(mine, EVFILT_SYSCOUNT);
	KT_EXPECT_EQ(kfilter_unregister(""), EINVAL);
	KT_EXPECT_EQ(kfilter_register("", &(const struct filterops &)(struct filterops){0, nullptr,
	    nullptr, nullptr}, nullptr), EINVAL);
	struct file *fp = fd_getfile((unsigned)kq);
	KT_ASSERT(fp != nullptr);
	// The kernel's record: the user's name buffer, its length, the number.
	struct {
		uint32_t name, len;
		int32_t filter;
	} km;
	constexpr u_long BYFILTER = 0xc00c6b00, BYNAME = 0xc00c6b01;
	static const struct {
		int filter;
		const char *name;
	} byfilter[] = {
	    {EVFILT_READ, "EVFILT_READ"}, {EVFILT_WRITE, "EVFILT_WRITE"},
	    {EVFILT_AIO, "EVFILT_AIO"}, {EVFILT_VNODE, "EVFILT_VNODE"},
	    {EVFILT_PROC, "EVFILT_PROC"}, {EVFILT_SIGNAL, "EVFILT_SIGNAL"},
	    {EVFILT_TIMER, "EVFILT_TIMER"}, {EVFILT_SYSCOUNT, "x"}, {EVFILT_SYSCOUNT + 1, nullptr},
	    {-1, nullptr},
	};
	char *ubuf = (char *)umem + (UDATA - UCH);
	for (const auto &b : byfilter) {
		memset(ubuf, 0, 64);
		km = {(uint32_t)UDATA, 64, b.filter};
		KT_EXPECT_EQ(fp->f_ops->fo_ioctl(fp, BYFILTER, &km), b.name != nullptr ? 0 : ENOENT);
		if (b.name != nullptr)
			KT_EXPECT_STREQ(ubuf, b.name);
		if (b.name == nullptr)
			continue;
		strlcpy(ubuf, b.name, 64);
		km = {(uint32_t)UDATA, 64, -7};
		KT_EXPECT_EQ(fp->f_ops->fo_ioctl(fp, BYNAME, &km), 0);
		KT_EXPECT_EQ(km.filter, b.filter);
	}
	// A name longer than the user's buffer.
	km = {(uint32_t)UDATA, 5, EVFILT_READ};
	KT_EXPECT_EQ(fp->f_ops->fo_ioctl(fp, BYFILTER, &km), ENAMETOOLONG);
	strlcpy(ubuf, "EVFILT_NONE", 64);
	km = {(uint32_t)UDATA, 64, -7};
	KT_EXPECT_EQ(fp->f_ops->fo_ioctl(fp, BYNAME, &km), ENOENT);
	KT_EXPECT_EQ(fp->f_ops->fo_ioctl(fp, FIONREAD, &km), ENOTTY);
	fd_putfile((unsigned)kq);
	KT_EXPECT_EQ(kfilter_unregister("x"), 0);
	// A filter with no operations.
	KT_ASSERT_EQ(change(kq, kev(0, EVFILT_AIO, EV_ADD)), 1L);
	KT_EXPECT_EQ(events()[0].data, EINVAL);
	// Signals: counted while the note is there, cleared when reported.
	KT_ASSERT_EQ(change(kq, kev(SIGUSR1, EVFILT_SIGNAL, EV_ADD)), 0L);
	for (int i = 0; i < 2; i++) {
		mutex_enter(proc_lock);
		psignal(curproc, SIGUSR1);
		psignal(curproc, SIGUSR2);
		mutex_exit(proc_lock);
	}
	KT_ASSERT_EQ(call(kq, 0, 4), 1L);
	KT_EXPECT_EQ(events()[0].ident, (uint32_t)SIGUSR1);
	KT_EXPECT_EQ(events()[0].filter, EVFILT_SIGNAL);
	KT_EXPECT_EQ(events()[0].data, 2);
	KT_EXPECT_EQ(events()[0].flags, EV_ADD | EV_CLEAR);
	KT_EXPECT_EQ(call(kq, 0, 4), 0L);
	// A file's notes: what happened since the last report, and only that.
	const long fd = usys(sys_open, sys_open_args{ustr("/kv"), O_CREAT | O_RDWR, 0644});
	KT_ASSERT(fd >= 0);
	changes()[0] = kev((int)fd, EVFILT_VNODE, EV_ADD | EV_CLEAR);
	changes()[0].fflags = NOTE_WRITE | NOTE_ATTRIB | NOTE_EXTEND;
	KT_ASSERT_EQ(call(kq, 1, 4), 0L);
	put((int)fd, 3);
	KT_ASSERT_EQ(call(kq, 0, 4), 1L);
	KT_EXPECT_EQ(events()[0].fflags, (uint32_t)(NOTE_WRITE | NOTE_EXTEND));
	KT_EXPECT_EQ(usys(sys_fchmod, sys_fchmod_args{(int32_t)fd, 0600}), 0L);
	KT_ASSERT_EQ(call(kq, 0, 4), 1L);
	KT_EXPECT_EQ(events()[0].fflags, (uint32_t)NOTE_ATTRIB);
	KT_EXPECT_EQ(call(kq, 0, 4), 0L);
	close_fd((int)fd);
	// Counted again from nothing.
	mutex_enter(proc_lock);
	psignal(curproc, SIGUSR1);
	mutex_exit(proc_lock);
	KT_ASSERT_EQ(call(kq, 0, 4), 1L);
	KT_EXPECT_EQ(events()[0].data, 1);
	KT_EXPECT_EQ(change(kq, kev(SIGUSR1, EVFILT_SIGNAL, EV_DELETE)), 0L);
	// A process: one's own, one that is not there.
	KT_EXPECT_EQ(change(kq, kev(curproc->p_pid, EVFILT_PROC, EV_ADD, 0, 0)), 0L);
	KT_EXPECT_EQ(call(kq, 0, 4), 0L);
	KT_EXPECT_EQ(change(kq, kev(curproc->p_pid, EVFILT_PROC, EV_DELETE)), 0L);
	KT_ASSERT_EQ(change(kq, kev(77777, EVFILT_PROC, EV_ADD)), 1L);
	KT_EXPECT_EQ(events()[0].data, ESRCH);
	// A user may not watch another user's process.
	const pid_t root = curproc->p_pid;
	tmpfs_env_become(1000, 1000);
	const int ukq = newkq();
	KT_ASSERT_EQ(change(ukq, kev(root, EVFILT_PROC, EV_ADD)), 1L);
	KT_EXPECT_EQ(events()[0].flags, EV_ERROR);
	KT_EXPECT_EQ(events()[0].data, EACCES);
	// Its own process it may, unless that has changed its ids.
	KT_EXPECT_EQ(change(ukq, kev(curproc->p_pid, EVFILT_PROC, EV_ADD, 0, 0)), 0L);
	KT_EXPECT_EQ(change(ukq, kev(curproc->p_pid, EVFILT_PROC, EV_DELETE)), 0L);
	curproc->p_flag |= PK_SUGID;
	KT_ASSERT_EQ(change(ukq, kev(curproc->p_pid, EVFILT_PROC, EV_ADD)), 1L);
	KT_EXPECT_EQ(events()[0].data, EACCES);
	curproc->p_flag &= ~PK_SUGID;
}
