// select, pselect, poll and pollts over pipes, without waiting: the bits
// of each set at word bounds and at the descriptor count, descriptors
// skipped, closed or past the table, the large sets, and the arguments
// each call refuses.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/kthread.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/lwp.h"
#include "sys/poll.h"
#include "sys/proc.h"
#include "sys/resource.h"
#include "sys/signal.h"
#include "sys/syscallargs.h"
#include "sys/uio.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/fs/tmpfs/tmpfs_env.h"

void	pipe_init(void);
int	pipe1(struct lwp *, int *, int);
extern int direct_select;

namespace {

constexpr vaddr_t USETS = UBUF + 0x1000;	// three sets of 0x100 bytes
constexpr vaddr_t UTIME = UBUF + 0x1400, UMASK = UBUF + 0x1480;
constexpr vaddr_t UFDS = 0x200000;		// poll records
constexpr vaddr_t BAD = 0x1000;			// no user page there

// The user's poll record.
struct upoll {
	int32_t fd;
	int16_t events, revents;
};
static_assert(sizeof(struct upoll) == 8);

struct upoll *ufds;
int p0, p1, q0, q1;	// p holds a byte, q is empty

void
boot()
{
	tmpfs_env_boot(0);
	pipe_init();
	ufds = (struct upoll *)tmpfs_env_user_range(UFDS, 0x10000);
	int fds[2];
	KT_ASSERT_EQ(pipe1(curlwp, fds, O_NONBLOCK), 0);
	p0 = fds[0];
	p1 = fds[1];
	KT_ASSERT_EQ(pipe1(curlwp, fds, O_NONBLOCK), 0);
	q0 = fds[0];
	q1 = fds[1];
	struct file *fp = fd_getfile((unsigned)p1);
	KT_ASSERT(fp != nullptr);
	memcpy(ukva(UBUF), "x", 1);
	struct iovec iov = {(void *)UBUF, 1};
	struct uio uio = {&iov, 1, 0, 1, UIO_WRITE, curproc->p_vmspace};
	KT_ASSERT_EQ(fp->f_ops->fo_write(fp, &fp->f_offset, &uio, fp->f_cred, 0), 0);
	fd_putfile((unsigned)p1);
}

void
dup_to(int from, int to)
{
	KT_ASSERT_EQ(usys(sys_dup2, sys_dup2_args{from, to}), (long)to);
}

struct fdset {
	uint32_t w[16];
};

template <typename... T>
fdset
set_of(T... fds)
{
	const int list[] = {fds..., -1};
	fdset s;
	memset(&s, 0, sizeof(s));
	for (int fd : list)
		if (fd >= 0)
			s.w[fd / 32] |= 1u << (fd % 32);
	return s;
}

// The user's timeval: 64-bit seconds, 32-bit microseconds, a pad word.
const int32_t zero_tv[4] = {0, 0, 0, 0};

// select with the three sets (null: none) copied to user memory and back;
// no waiting unless told.
long
sel(int nd, fdset *in, fdset *ou, fdset *ex, const int32_t *tv = zero_tv)
{
	fdset *sets[3] = {in, ou, ex};
	uint32_t u[3];
	for (int i = 0; i < 3; i++) {
		u[i] = sets[i] != nullptr ? (uint32_t)(USETS + 0x100 * i) : 0;
		if (sets[i] != nullptr)
			memcpy(ukva(u[i]), sets[i], sizeof(fdset));
	}
	uint32_t utv = 0;
	if (tv != nullptr) {
		memcpy(ukva(UTIME), tv, 16);
		utv = (uint32_t)UTIME;
	}
	long n = usys(sys___select50, sys___select50_args{nd, u[0], u[1], u[2], utv});
	for (int i = 0; i < 3; i++)
		if (sets[i] != nullptr)
			memcpy(sets[i], ukva(u[i]), sizeof(fdset));
	return n;
}

bool
same(const fdset &a, const fdset &b)
{
	return memcmp(&a, &b, sizeof(a)) == 0;
}

} // namespace

KTEST(select, each_set_reports_its_ready_descriptors_up_to_the_count)
{
	boot();
	// Word bounds of the sets: the same readable end at 31, 32, 63, 64.
	static const int at[] = {31, 32, 63, 64};
	for (int fd : at)
		dup_to(p0, fd);
	for (int direct = 0; direct < 2; direct++) {
		direct_select = direct;
		static const struct {
			int nd;
			long n;
			bool has63;
		} cases[] = {
		    {65, 7, true}, {64, 6, true}, {63, 5, false},
		};
		for (const auto &c : cases) {
			fdset in = set_of(p0, q0, 31, 32, 63, 64);
			fdset ou = set_of(p1, q1, q0);
			fdset ex = set_of(p0, p1);
			KT_EXPECT_EQ(sel(c.nd, &in, &ou, &ex), c.n);
			fdset want_in = set_of(p0, 31, 32);
			if (c.has63)
				want_in.w[1] |= 1u << 31;
			// Bit 64: reported, or in a word past the count left as it was.
			want_in.w[2] |= 1u;
			KT_EXPECT(same(in, want_in));
			KT_EXPECT(same(ou, set_of(p1, q1)));
			KT_EXPECT(same(ex, set_of()));
			// Words past the count are left as they were.
			KT_EXPECT_EQ(in.w[3], 0u);
		}
		// Only the read set, only the write set, nothing at all.
		fdset in = set_of(q0, p0);
		KT_EXPECT_EQ(sel(p0 + 1, &in, nullptr, nullptr), 1L);
		KT_EXPECT(same(in, set_of(p0)));
		fdset ou = set_of(p1);
		KT_EXPECT_EQ(sel(p1 + 1, nullptr, &ou, nullptr), 1L);
		KT_EXPECT(same(ou, set_of(p1)));
		fdset none = set_of(31);
		KT_EXPECT_EQ(sel(31, &none, nullptr, nullptr), 0L);
		KT_EXPECT(same(none, set_of()));
		// A count of none writes nothing back.
		none = set_of(p0);
		KT_EXPECT_EQ(sel(0, &none, nullptr, nullptr), 0L);
		KT_EXPECT(same(none, set_of(p0)));
		KT_EXPECT_EQ(sel(0, nullptr, nullptr, nullptr), 0L);
	}
	direct_select = 0;
}

KTEST(select, closed_descriptors_counts_and_times_it_refuses)
{
	boot();
	// A closed descriptor inside the count, or just outside it.
	fdset in = set_of(p0, 10);
	KT_EXPECT_EQ(sel(11, &in, nullptr, nullptr), -(long)EBADF);
	in = set_of(p0, 10);
	KT_EXPECT_EQ(sel(10, &in, nullptr, nullptr), 1L);
	KT_EXPECT(same(in, set_of(p0)));
	KT_EXPECT_EQ(sel(-1, nullptr, nullptr, nullptr), -(long)EINVAL);
	// A count past the table is cut to it.
	const u_int nfiles = curproc->p_fd->fd_dt->dt_nfiles;
	in = set_of(p0);
	KT_EXPECT_EQ(sel((int)nfiles + 100, &in, nullptr, nullptr), 1L);
	KT_EXPECT(same(in, set_of(p0)));
	// Sets too large for the call's own buffer.
	curproc->p_limit->pl_rlimit[RLIMIT_NOFILE].rlim_cur = 1024;
	dup_to(p0, 300);
	dup_to(q0, 301);
	KT_ASSERT(curproc->p_fd->fd_dt->dt_nfiles > 301);
	in = set_of(300, 301, p0);
	fdset ou = set_of(q1);
	KT_EXPECT_EQ(sel(302, &in, &ou, nullptr), 3L);
	KT_EXPECT(same(in, set_of(300, p0)));
	KT_EXPECT(same(ou, set_of(q1)));
	in = set_of(300);
	KT_EXPECT_EQ(sel(300, &in, nullptr, nullptr), 0L);
	// Times: microseconds within a second only, seconds not negative.
	static const struct {
		int64_t sec;
		int32_t usec;
		long want;
	} times[] = {
	    {0, 0, 1}, {0, 999999, 1}, {5, 0, 1}, {0, 1000000, -(long)EINVAL},
	    {0, -1, -(long)EINVAL}, {-1, 0, -(long)EINVAL},
	};
	for (const auto &t : times) {
		int32_t tv[4];
		memcpy(tv, &t.sec, 8);
		tv[2] = t.usec;
		tv[3] = 0;
		in = set_of(p0);
		KT_EXPECT_EQ(sel(p0 + 1, &in, nullptr, nullptr, tv), t.want);
	}
	// Arguments that are not there.
	KT_EXPECT_EQ(usys(sys___select50, sys___select50_args{p0 + 1, (uint32_t)BAD, 0, 0, 0}),
	             -(long)EFAULT);
	KT_EXPECT_EQ(usys(sys___select50, sys___select50_args{p0 + 1, 0, (uint32_t)BAD, 0, 0}),
	             -(long)EFAULT);
	KT_EXPECT_EQ(usys(sys___select50, sys___select50_args{p0 + 1, 0, 0, 0, (uint32_t)BAD}),
	             -(long)EFAULT);
	in = set_of(p0);
	memcpy(ukva(USETS), &in, sizeof(in));
	KT_EXPECT_EQ(usys(sys___pselect50, sys___pselect50_args{p0 + 1, (uint32_t)USETS, 0, 0,
	    (uint32_t)BAD, 0}), -(long)EFAULT);
	KT_EXPECT_EQ(usys(sys___pselect50, sys___pselect50_args{p0 + 1, (uint32_t)USETS, 0, 0, 0,
	    (uint32_t)BAD}), -(long)EFAULT);
	// pselect with a time and a mask, the mask put back after.
	// The user's time: 64-bit seconds, 32-bit nanoseconds, a pad word.
	const int32_t ts[4] = {0, 0, 0, 0};
	memcpy(ukva(UTIME), ts, sizeof(ts));
	sigset_t mask;
	memset(&mask, 0, sizeof(mask));
	memcpy(ukva(UMASK), &mask, sizeof(mask));
	const sigset_t before = curlwp->l_sigmask;
	KT_EXPECT_EQ(usys(sys___pselect50, sys___pselect50_args{p0 + 1, (uint32_t)USETS, 0, 0, 0,
	    0}), 1L);
	KT_EXPECT_EQ(usys(sys___pselect50, sys___pselect50_args{p0 + 1, (uint32_t)USETS, 0, 0, 0,
	    (uint32_t)UMASK}), 1L);
	KT_EXPECT_EQ(usys(sys___pselect50, sys___pselect50_args{p0 + 1, (uint32_t)USETS, 0, 0,
	    (uint32_t)UTIME, (uint32_t)UMASK}), 1L);
	KT_EXPECT_EQ(memcmp(&curlwp->l_sigmask, &before, sizeof(before)), 0);
	const int32_t bad_ts[4] = {0, 0, 1000000000, 0};
	memcpy(ukva(UTIME), bad_ts, sizeof(bad_ts));
	KT_EXPECT_EQ(usys(sys___pselect50, sys___pselect50_args{p0 + 1, (uint32_t)USETS, 0, 0,
	    (uint32_t)UTIME, 0}), -(long)EINVAL);
}

KTEST(poll, each_record_gets_its_events_and_the_count_its_bound)
{
	boot();
	for (int direct = 0; direct < 2; direct++) {
		direct_select = direct;
		static const struct {
			int fd;
			int16_t events, want;
		} recs[] = {
		    {0, POLLIN, POLLIN},		// p0
		    {2, POLLIN | POLLRDNORM, 0},	// q0
		    {-1, POLLIN, 0},
		    {40, POLLIN, POLLNVAL},
		    {1, POLLOUT, POLLOUT},		// p1
		    {3, POLLOUT | POLLIN, POLLOUT},	// q1
		    {0, POLLRDNORM | POLLOUT, POLLRDNORM},
		    {0, 0, 0},
		};
		KT_ASSERT(p0 == 0 && p1 == 1 && q0 == 2 && q1 == 3);
		const int n = (int)(sizeof(recs) / sizeof(recs[0]));
		for (int i = 0; i < n; i++)
			ufds[i] = {recs[i].fd, recs[i].events, 0x7777};
		KT_EXPECT_EQ(usys(sys_poll, sys_poll_args{(uint32_t)UFDS, (uint32_t)n, 0}), 5L);
		for (int i = 0; i < n; i++) {
			KT_EXPECT_EQ(ufds[i].revents, recs[i].want);
			KT_EXPECT_EQ(ufds[i].fd, recs[i].fd);
			KT_EXPECT_EQ(ufds[i].events, recs[i].events);
		}
	}
	direct_select = 0;
	// Records past the call's own buffer, and the count's bound.
	const u_int nfiles = curproc->p_fd->fd_dt->dt_nfiles;
	const u_int counts[] = {32, 33, 100, nfiles + 1000};
	for (u_int count : counts) {
		for (u_int i = 0; i < count; i++)
			ufds[i] = {-1, POLLIN, 0x7777};
		ufds[count - 1] = {0, POLLIN, 0};
		ufds[count - 2] = {3, POLLOUT, 0};
		KT_EXPECT_EQ(usys(sys_poll, sys_poll_args{(uint32_t)UFDS, count, 0}), 2L);
		KT_EXPECT_EQ(ufds[count - 1].revents, POLLIN);
		KT_EXPECT_EQ(ufds[count - 2].revents, POLLOUT);
		KT_EXPECT_EQ(ufds[0].revents, 0);
	}
	KT_EXPECT_EQ(usys(sys_poll, sys_poll_args{(uint32_t)UFDS, nfiles + 1001, 0}),
	             -(long)EINVAL);
	KT_EXPECT_EQ(usys(sys_poll, sys_poll_args{(uint32_t)UFDS, 0, 0}), 0L);
	KT_EXPECT_EQ(usys(sys_poll, sys_poll_args{(uint32_t)BAD, 1, 0}), -(long)EFAULT);
	// No time limit: a ready record returns at once.
	ufds[0] = {0, POLLIN, 0};
	KT_EXPECT_EQ(usys(sys_poll, sys_poll_args{(uint32_t)UFDS, 1, -1}), 1L);
	KT_EXPECT_EQ(usys(sys_poll, sys_poll_args{(uint32_t)UFDS, 1, 1999}), 1L);
	// pollts: its time and mask, read from the user.
	static const struct {
		int64_t sec;
		int32_t nsec;
		long want;
	} times[] = {
	    {0, 0, 1}, {0, 999999999, 1}, {0, 1000000000, -(long)EINVAL}, {0, -1, -(long)EINVAL},
	    {-1, 0, -(long)EINVAL},
	};
	for (const auto &t : times) {
		int32_t ts[4];
		memcpy(ts, &t.sec, 8);
		ts[2] = t.nsec;
		ts[3] = 0;
		memcpy(ukva(UTIME), ts, sizeof(ts));
		KT_EXPECT_EQ(usys(sys___pollts50, sys___pollts50_args{(uint32_t)UFDS, 1,
		    (uint32_t)UTIME, 0}), t.want);
	}
	KT_EXPECT_EQ(usys(sys___pollts50, sys___pollts50_args{(uint32_t)UFDS, 1, (uint32_t)BAD, 0}),
	             -(long)EFAULT);
	KT_EXPECT_EQ(usys(sys___pollts50, sys___pollts50_args{(uint32_t)UFDS, 1, 0, (uint32_t)BAD}),
	             -(long)EFAULT);
	sigset_t mask;
	memset(&mask, 0, sizeof(mask));
	memcpy(ukva(UMASK), &mask, sizeof(mask));
	KT_EXPECT_EQ(usys(sys___pollts50, sys___pollts50_args{(uint32_t)UFDS, 1, 0, (uint32_t)UMASK}),
	             1L);
	KT_EXPECT_EQ(usys(sys___pollts50, sys___pollts50_args{(uint32_t)UFDS, 1, 0, 0}), 1L);
}

namespace {

// A thread of its own writes one byte to a pipe's write end once the test
// body waits.
struct file *writer_fp;

void
writer(void *)
{
	char c = 'w';
	struct iovec iov = {&c, 1};
	struct uio uio = {&iov, 1, 0, 1, UIO_WRITE, nullptr};
	uio_setup_sysspace(&uio);
	(void)writer_fp->f_ops->fo_write(writer_fp, &writer_fp->f_offset, &uio, writer_fp->f_cred,
	    0);
	kthread_exit(0);
}

struct lwp *
start_writer(int fd)
{
	writer_fp = fd_getfile((unsigned)fd);
	fd_putfile((unsigned)fd);
	struct lwp *l = nullptr;
	KT_EXPECT_EQ(kthread_create(PRI_NONE, KTHREAD_MPSAFE | KTHREAD_MUSTJOIN, nullptr, writer,
	    nullptr, &l, "pwriter"), 0);
	return l;
}

} // namespace

KTEST(select, a_waiting_select_or_poll_wakes_for_another_threads_write)
{
	boot();
	for (int direct = 0; direct < 2; direct++) {
		direct_select = direct;
		int fds[2];
		// select with no time limit, on the read end and a write end that
		// is never ready.
		KT_ASSERT_EQ(pipe1(curlwp, fds, O_NONBLOCK), 0);
		struct lwp *w = start_writer(fds[1]);
		fdset in = set_of(fds[0], q0);
		fdset ex = set_of(fds[0]);
		KT_EXPECT_EQ(sel(fds[0] + 1, &in, nullptr, &ex, nullptr), 1L);
		KT_EXPECT(same(in, set_of(fds[0])));
		KT_EXPECT(same(ex, set_of()));
		kthread_join(w);
		// The same on descriptors past the first word of the sets.
		KT_ASSERT_EQ(pipe1(curlwp, fds, O_NONBLOCK), 0);
		dup_to(fds[0], 40);
		dup_to(q0, 41);
		w = start_writer(fds[1]);
		in = set_of(40, 41);
		KT_EXPECT_EQ(sel(42, &in, nullptr, nullptr, nullptr), 1L);
		KT_EXPECT(same(in, set_of(40)));
		kthread_join(w);
		// poll, with a time limit that does not run out first.
		KT_ASSERT_EQ(pipe1(curlwp, fds, O_NONBLOCK), 0);
		w = start_writer(fds[1]);
		ufds[0] = {q0, POLLIN, 0};
		ufds[1] = {fds[0], POLLIN | POLLRDNORM, 0};
		ufds[2] = {-1, POLLIN, 0};
		KT_EXPECT_EQ(usys(sys_poll, sys_poll_args{(uint32_t)UFDS, 3, 60000}), 1L);
		KT_EXPECT_EQ(ufds[0].revents, 0);
		KT_EXPECT_EQ(ufds[1].revents, POLLIN | POLLRDNORM);
		kthread_join(w);
		// pselect with a mask and a time limit.
		KT_ASSERT_EQ(pipe1(curlwp, fds, O_NONBLOCK), 0);
		w = start_writer(fds[1]);
		in = set_of(fds[0]);
		memcpy(ukva(USETS), &in, sizeof(in));
		const int32_t ts[4] = {60, 0, 0, 0};
		memcpy(ukva(UTIME), ts, sizeof(ts));
		sigset_t mask;
		memset(&mask, 0, sizeof(mask));
		memcpy(ukva(UMASK), &mask, sizeof(mask));
		KT_EXPECT_EQ(usys(sys___pselect50, sys___pselect50_args{fds[0] + 1, (uint32_t)USETS, 0,
		    0, (uint32_t)UTIME, (uint32_t)UMASK}), 1L);
		kthread_join(w);
	}
	direct_select = 0;
}
