// Asynchronous I/O through its system calls on tmpfs: what a request is
// refused for before it is queued (its block, its signal, its size, the
// limits), the block's state, error and result words as the worker leaves
// them, suspend's list and time, cancel, and list I/O's modes and
// operations.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/aio.h"
#include "sys/device.h"
#include "sys/fcntl.h"
#include "sys/lwp.h"
#include "sys/module.h"
#include "sys/proc.h"
#include "sys/syscallargs.h"
#include "sys/signalvar.h"
#include "sys/sysctl.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/fs/tmpfs/tmpfs_env.h"

int	posix_aio_modcmd(int, void *);
void	pipe_init(void);

namespace {

constexpr vaddr_t UDATA = 0x200000;		// I/O buffers
constexpr vaddr_t UCB = 0x220000;		// control blocks, 64 bytes apart
constexpr vaddr_t ULIST = 0x228000, UTS = 0x229000, USIG = 0x229100;
constexpr vaddr_t BAD = 0x1000;
uint8_t *data;

int
modcmd(int cmd)
{
	kernconfig_lock();
	int error = posix_aio_modcmd(cmd, nullptr);
	kernconfig_unlock();
	return error;
}

void
boot()
{
	tmpfs_env_boot(0);
	// A job's signal is queued in a record of its own, on the process's
	// queue, which the test's process does not have otherwise.
	signal_init();
	sigpend_init(&curproc->p_sigpend);
	pipe_init();
	KT_ASSERT_EQ(modcmd(MODULE_CMD_INIT), 0);
	data = (uint8_t *)tmpfs_env_user_range(UDATA, 0x30000);
}

struct aiocb *
cb(int i)
{
	return (struct aiocb *)(data + (UCB - UDATA) + 64 * (size_t)i);
}

uint32_t
ucb(int i)
{
	return (uint32_t)(UCB + 64 * (uint32_t)i);
}

// Block i for fd: nbytes at offset from the buffer at UDATA + 0x1000 * i.
void
fill(int i, int fd, off_t offset, uint32_t nbytes, int opcode = LIO_NOP)
{
	struct aiocb *a = cb(i);
	memset(a, 0, sizeof(*a));
	a->aio_offset = offset;
	a->aio_buf = (uint32_t)(UDATA + 0x1000 * (uint32_t)i);
	a->aio_nbytes = nbytes;
	a->aio_fildes = fd;
	a->aio_lio_opcode = opcode;
	a->_state = 0x55;
	a->_errno = 0x66;
	a->_retval = 0x77;
}

long
uopen(const char *path, int flags)
{
	return usys(sys_open, sys_open_args{ustr(path), flags, 0644});
}

long
aread(int i)
{
	return usys(sys_aio_read, sys_aio_read_args{ucb(i)});
}

long
awrite(int i)
{
	return usys(sys_aio_write, sys_aio_write_args{ucb(i)});
}

long
aerror(int i)
{
	return usys(sys_aio_error, sys_aio_error_args{ucb(i)});
}

long
areturn(int i)
{
	return usys(sys_aio_return, sys_aio_return_args{ucb(i)});
}

// kern.<leaf> as an int, by its name: the old value, a new one if given.
int
kern_int(const char *leaf, int *oldv, const int *newv = nullptr)
{
	static struct sysctlnode nodes[256];
	size_t len = sizeof(nodes);
	int qname[2] = {CTL_KERN, CTL_QUERY};
	struct sysctlnode q;
	memset(&q, 0, sizeof(q));
	q.sysctl_flags = SYSCTL_VERSION;
	int error = old_sysctl(qname, 2, nodes, &len, &q, sizeof(q), nullptr);
	if (error != 0)
		return error;
	for (size_t i = 0; i < len / sizeof(nodes[0]); i++) {
		if (strcmp(nodes[i].sysctl_name, leaf) != 0)
			continue;
		int name[2] = {CTL_KERN, nodes[i].sysctl_num};
		size_t olen = sizeof(int);
		return old_sysctl(name, 2, oldv, &olen, (void *)newv, newv != nullptr ? sizeof(int) : 0,
		    nullptr);
	}
	return ENOENT;
}

// Waits for block i (no time limit).
long
asuspend(int i)
{
	*(uint32_t *)(data + (ULIST - UDATA)) = ucb(i);
	return usys(sys___aio_suspend50, sys___aio_suspend50_args{(uint32_t)ULIST, 1, 0});
}

} // namespace

KTEST(aio, a_request_is_refused_before_it_is_queued)
{
	boot();
	const long fd = uopen("/f", O_CREAT | O_RDWR);
	KT_ASSERT(fd >= 0);
	// No worker yet: error and return know no request.
	fill(0, (int)fd, 0, 4);
	KT_EXPECT_EQ(aerror(0), -(long)EINVAL);
	KT_EXPECT_EQ(areturn(0), -(long)EINVAL);
	KT_EXPECT_EQ(usys(sys_aio_cancel, sys_aio_cancel_args{(int32_t)fd, 0}),
	             (long)AIO_NOTCANCELED);
	KT_EXPECT_EQ(asuspend(0), -(long)EAGAIN);
	KT_EXPECT_EQ(curproc->p_aio, nullptr);
	// Not even a block that says it is done.
	cb(0)->_state = JOB_DONE;
	cb(0)->_errno = 0;
	cb(0)->_retval = 5;
	KT_EXPECT_EQ(aerror(0), -(long)EINVAL);
	KT_EXPECT_EQ(areturn(0), -(long)EINVAL);
	KT_EXPECT_EQ(cb(0)->_state, JOB_DONE);
	static const struct {
		uint32_t buf, nbytes;
		int32_t signo, notify;
		long error;
	} cases[] = {
	    {0, 4, 0, 0, EINVAL},
	    {1, 0x80000000u, 0, 0, EINVAL},
	    {1, 4, -1, 0, EINVAL},
	    {1, 4, 64, 0, EINVAL},
	    {1, 4, 0, -1, EINVAL},
	    {1, 4, 0, 4, EINVAL},
	};
	for (const auto &c : cases) {
		fill(0, (int)fd, 0, c.nbytes);
		if (c.buf == 0)
			cb(0)->aio_buf = 0;
		cb(0)->aio_sigevent.sigev_signo = c.signo;
		cb(0)->aio_sigevent.sigev_notify = c.notify;
		KT_EXPECT_EQ(awrite(0), -c.error);
		// A refused request leaves the block as it was.
		KT_EXPECT_EQ(cb(0)->_state, 0x55);
		KT_EXPECT_EQ(cb(0)->_errno, 0x66);
		KT_EXPECT_EQ(curproc->p_aio, nullptr);
	}
	KT_EXPECT_EQ(usys(sys_aio_write, sys_aio_write_args{(uint32_t)BAD}), -(long)EFAULT);
	KT_EXPECT_EQ(usys(sys_aio_fsync, sys_aio_fsync_args{O_RDWR, ucb(0)}), -(long)EINVAL);
	KT_EXPECT_EQ(usys(sys_lio_listio, sys_lio_listio_args{LIO_WAIT, (uint32_t)ULIST, 0, 0}),
	             -(long)EINVAL);
	KT_EXPECT_EQ(usys(sys_lio_listio, sys_lio_listio_args{LIO_WAIT, (uint32_t)ULIST,
	    (int32_t)AIO_LISTIO_MAX + 1, 0}), -(long)EINVAL);
	KT_EXPECT_EQ(usys(sys___aio_suspend50, sys___aio_suspend50_args{(uint32_t)ULIST, 0, 0}),
	             -(long)EAGAIN);
	KT_EXPECT_EQ(usys(sys___aio_suspend50, sys___aio_suspend50_args{(uint32_t)ULIST,
	    (int32_t)AIO_LISTIO_MAX + 1, 0}), -(long)EAGAIN);
	KT_EXPECT_EQ(usys(sys_aio_cancel, sys_aio_cancel_args{-1, 0}), -(long)EBADF);
	KT_EXPECT_EQ(usys(sys_aio_cancel, sys_aio_cancel_args{99, 0}), -(long)EBADF);
	KT_EXPECT_EQ(modcmd(MODULE_CMD_FINI), 0);
}

KTEST(aio, a_write_and_a_read_leave_their_results_in_the_block)
{
	boot();
	const long fd = uopen("/f", O_CREAT | O_RDWR);
	KT_ASSERT(fd >= 0);
	for (int i = 0; i < 100; i++)
		data[0x1000 + i] = (uint8_t)(i * 3 + 1);
	fill(1, (int)fd, 1000, 100);
	KT_ASSERT_EQ(awrite(1), 0L);
	KT_EXPECT(curproc->p_aio != nullptr);
	// Queued: in progress; the same block twice is refused.
	KT_EXPECT_EQ(cb(1)->_state, JOB_WIP);
	KT_EXPECT_EQ(aerror(1), (long)EINPROGRESS);
	KT_EXPECT_EQ(areturn(1), -(long)EINVAL);
	KT_EXPECT_EQ(awrite(1), -(long)EINVAL);
	KT_EXPECT_EQ(asuspend(1), 0L);
	KT_EXPECT_EQ(cb(1)->_state, JOB_DONE);
	KT_EXPECT_EQ(aerror(1), 0L);
	KT_EXPECT_EQ(areturn(1), 100L);
	// Returned once: the block is free again.
	KT_EXPECT_EQ(cb(1)->_state, JOB_NONE);
	KT_EXPECT_EQ(cb(1)->_retval, -1);
	KT_EXPECT_EQ(aerror(1), -(long)EINVAL);
	KT_EXPECT_EQ(areturn(1), -(long)EINVAL);
	// Read it back from its offset, and from past the end.
	static const struct {
		off_t offset;
		uint32_t nbytes;
		long got;
		uint8_t first;
	} reads[] = {{1000, 100, 100, 1}, {1050, 100, 50, 151}, {1100, 10, 0, 0}, {999, 2, 2, 0}};
	for (const auto &r : reads) {
		memset(data + 0x2000, 0xee, 200);
		fill(2, (int)fd, r.offset, r.nbytes);
		KT_ASSERT_EQ(aread(2), 0L);
		KT_EXPECT_EQ(asuspend(2), 0L);
		KT_EXPECT_EQ(aerror(2), 0L);
		KT_EXPECT_EQ(cb(2)->aio_nbytes, (uint32_t)r.got);
		KT_EXPECT_EQ(areturn(2), r.got);
		if (r.got > 0)
			KT_EXPECT_EQ(data[0x2000], r.first);
		KT_EXPECT_EQ(data[0x2000 + r.got], 0xee);
	}
	// The worker's errors: the wrong kind of descriptor, none at all.
	const long ro = uopen("/f", O_RDONLY);
	KT_ASSERT(ro >= 0);
	static const struct {
		int fd;
		bool write;
		int error;
	} bad[] = {{(int)ro, true, EBADF}, {77, false, EBADF}, {77, true, EBADF}};
	for (const auto &b : bad) {
		fill(3, b.fd, 0, 4);
		KT_ASSERT_EQ(b.write ? awrite(3) : aread(3), 0L);
		KT_EXPECT_EQ(asuspend(3), 0L);
		KT_EXPECT_EQ(aerror(3), (long)b.error);
		KT_EXPECT_EQ(areturn(3), -1L);
	}
	// fsync of a file, and of a descriptor not open for writing.
	fill(4, (int)fd, 0, 0);
	cb(4)->aio_buf = 0;
	KT_ASSERT_EQ(usys(sys_aio_fsync, sys_aio_fsync_args{O_SYNC, ucb(4)}), 0L);
	KT_EXPECT_EQ(asuspend(4), 0L);
	KT_EXPECT_EQ(aerror(4), 0L);
	KT_EXPECT_EQ(areturn(4), 0L);
	fill(4, (int)ro, 0, 0);
	KT_ASSERT_EQ(usys(sys_aio_fsync, sys_aio_fsync_args{O_DSYNC, ucb(4)}), 0L);
	KT_EXPECT_EQ(asuspend(4), 0L);
	KT_EXPECT_EQ(aerror(4), (long)EBADF);
	KT_EXPECT_EQ(areturn(4), -1L);
	// Nor is there a file to sync behind a pipe.
	KT_ASSERT_EQ(usys(sys_pipe2, sys_pipe2_args{(uint32_t)USIG, 0}), 0L);
	const int32_t pw = ((const int32_t *)(data + (USIG - UDATA)))[1];
	fill(4, pw, 0, 0);
	KT_ASSERT_EQ(usys(sys_aio_fsync, sys_aio_fsync_args{O_SYNC, ucb(4)}), 0L);
	KT_EXPECT_EQ(asuspend(4), 0L);
	KT_EXPECT_EQ(aerror(4), (long)EINVAL);
	KT_EXPECT_EQ(areturn(4), -1L);
	// A module with a process still using it stays.
	KT_EXPECT_EQ(modcmd(MODULE_CMD_FINI), EBUSY);
}

KTEST(aio, suspend_takes_a_list_and_a_time)
{
	boot();
	const long fd = uopen("/f", O_CREAT | O_RDWR);
	KT_ASSERT(fd >= 0);
	fill(0, (int)fd, 0, 8);
	KT_ASSERT_EQ(awrite(0), 0L);
	// Times that are over before they start.
	static const struct {
		int64_t sec;
		int32_t nsec;
		long want;
	} times[] = {{0, 0, EAGAIN}, {-1, 0, EAGAIN}, {-1, 999999999, EAGAIN}};
	uint32_t *list = (uint32_t *)(data + (ULIST - UDATA));
	for (const auto &t : times) {
		list[0] = ucb(0);
		int32_t ts[4];
		memcpy(ts, &t.sec, 8);
		ts[2] = t.nsec;
		ts[3] = 0x7777;
		memcpy(data + (UTS - UDATA), ts, sizeof(ts));
		KT_EXPECT_EQ(usys(sys___aio_suspend50, sys___aio_suspend50_args{(uint32_t)ULIST, 1,
		    (uint32_t)UTS}), -t.want);
	}
	KT_EXPECT_EQ(usys(sys___aio_suspend50, sys___aio_suspend50_args{(uint32_t)ULIST, 1,
	    (uint32_t)BAD}), -(long)EFAULT);
	KT_EXPECT_EQ(usys(sys___aio_suspend50, sys___aio_suspend50_args{(uint32_t)BAD, 1, 0}),
	             -(long)EFAULT);
	// Empty entries are skipped; a long enough time sees the job done.
	list[0] = 0;
	list[1] = ucb(0);
	list[2] = 0;
	const int32_t ts[4] = {5, 0, 0, 0};
	memcpy(data + (UTS - UDATA), ts, sizeof(ts));
	KT_EXPECT_EQ(usys(sys___aio_suspend50, sys___aio_suspend50_args{(uint32_t)ULIST, 3,
	    (uint32_t)UTS}), 0L);
	KT_EXPECT_EQ(cb(0)->_state, JOB_DONE);
	KT_EXPECT_EQ(areturn(0), 8L);
	// A job done sends the signal its block asks for, and only then.
	static const struct {
		int notify, signo;
		bool sent;
	} notes[] = {{SIGEV_NONE, SIGUSR2, false}, {SIGEV_SIGNAL, 0, false},
	             {SIGEV_SIGNAL, SIGUSR1, true}};
	// Held by every thread (the worker's too), so a signal stays pending
	// instead of ending the test.
	struct lwp *l;
	LIST_FOREACH(l, &curproc->p_lwps, l_sibling) {
		sigaddset(&l->l_sigmask, SIGUSR1);
		sigaddset(&l->l_sigmask, SIGUSR2);
	}
	sigaddset(&curlwp->l_sigmask, SIGUSR1);
	sigaddset(&curlwp->l_sigmask, SIGUSR2);
	for (const auto &n : notes) {
		fill(1, (int)fd, 0, 4);
		cb(1)->aio_sigevent.sigev_notify = n.notify;
		cb(1)->aio_sigevent.sigev_signo = n.signo;
		KT_ASSERT_EQ(awrite(1), 0L);
		// The worker takes jobs in turn: once the next one is done, so is
		// all this one sends.
		fill(2, (int)fd, 4, 4);
		KT_ASSERT_EQ(awrite(2), 0L);
		KT_EXPECT_EQ(asuspend(2), 0L);
		KT_EXPECT_EQ(cb(1)->_state, JOB_DONE);
		KT_EXPECT_EQ(cb(2)->_state, JOB_DONE);
		for (int sig = 1; sig < NSIG; sig++) {
			bool pending = sigismember(&curproc->p_sigpend.sp_set, sig) ||
			    sigismember(&curlwp->l_sigpend.sp_set, sig);
			LIST_FOREACH(l, &curproc->p_lwps, l_sibling)
				pending = pending || sigismember(&l->l_sigpend.sp_set, sig);
			KT_EXPECT_EQ(pending, n.sent && sig == n.signo);
		}
	}
}

KTEST(aio, list_io_runs_its_operations_and_skips_the_rest)
{
	boot();
	const long fd = uopen("/f", O_CREAT | O_RDWR);
	KT_ASSERT(fd >= 0);
	uint32_t *list = (uint32_t *)(data + (ULIST - UDATA));
	memset(data + 0x1000, 'a', 16);
	memset(data + 0x2000, 'b', 16);
	fill(1, (int)fd, 0, 16, LIO_WRITE);
	fill(2, (int)fd, 16, 16, LIO_WRITE);
	fill(3, (int)fd, 0, 16, LIO_NOP);
	list[0] = ucb(1);
	list[1] = 0;
	list[2] = ucb(2);
	list[3] = ucb(3);
	KT_EXPECT_EQ(usys(sys_lio_listio, sys_lio_listio_args{LIO_WAIT, (uint32_t)ULIST, 4, 0}), 0L);
	KT_EXPECT_EQ(cb(1)->_state, JOB_DONE);
	KT_EXPECT_EQ(cb(2)->_state, JOB_DONE);
	KT_EXPECT_EQ(cb(3)->_state, 0x55);
	KT_EXPECT_EQ(areturn(1), 16L);
	KT_EXPECT_EQ(areturn(2), 16L);
	// Read both back in one list.
	memset(data + 0x4000, 0, 32);
	fill(4, (int)fd, 0, 32, LIO_READ);
	list[0] = ucb(4);
	KT_EXPECT_EQ(usys(sys_lio_listio, sys_lio_listio_args{LIO_WAIT, (uint32_t)ULIST, 1, 0}), 0L);
	KT_EXPECT_EQ(areturn(4), 32L);
	KT_EXPECT_EQ(data[0x4000], 'a');
	KT_EXPECT_EQ(data[0x4000 + 15], 'a');
	KT_EXPECT_EQ(data[0x4000 + 16], 'b');
	KT_EXPECT_EQ(data[0x4000 + 31], 'b');
	// A bad operation fails the list, the good ones still run.
	fill(5, (int)fd, 0, 4, 7);
	fill(6, (int)fd, 0, 4, LIO_READ);
	list[0] = ucb(5);
	list[1] = ucb(6);
	KT_EXPECT_EQ(usys(sys_lio_listio, sys_lio_listio_args{LIO_WAIT, (uint32_t)ULIST, 2, 0}),
	             -(long)EIO);
	KT_EXPECT_EQ(cb(5)->_state, 0x55);
	KT_EXPECT_EQ(asuspend(6), 0L);
	KT_EXPECT_EQ(areturn(6), 4L);
	// Modes and the signal a list may carry.
	KT_EXPECT_EQ(usys(sys_lio_listio, sys_lio_listio_args{2, (uint32_t)ULIST, 1, 0}),
	             -(long)EINVAL);
	const int32_t badsig[5] = {1, 64, 0, 0, 0};
	memcpy(data + (USIG - UDATA), badsig, sizeof(badsig));
	KT_EXPECT_EQ(usys(sys_lio_listio, sys_lio_listio_args{LIO_NOWAIT, (uint32_t)ULIST, 1,
	    (uint32_t)USIG}), -(long)EINVAL);
	KT_EXPECT_EQ(usys(sys_lio_listio, sys_lio_listio_args{LIO_NOWAIT, (uint32_t)ULIST, 1,
	    (uint32_t)BAD}), -(long)EFAULT);
	KT_EXPECT_EQ(usys(sys_lio_listio, sys_lio_listio_args{LIO_WAIT, (uint32_t)BAD, 1, 0}),
	             -(long)EFAULT);
	// No wait: the job runs after the call returns.
	fill(7, (int)fd, 0, 4, LIO_READ);
	list[0] = ucb(7);
	KT_EXPECT_EQ(usys(sys_lio_listio, sys_lio_listio_args{LIO_NOWAIT, (uint32_t)ULIST, 1, 0}),
	             0L);
	KT_EXPECT_EQ(asuspend(7), 0L);
	KT_EXPECT_EQ(areturn(7), 4L);
	// Cancel: nothing queued for the descriptor is all done.
	KT_EXPECT_EQ(usys(sys_aio_cancel, sys_aio_cancel_args{(int32_t)fd, 0}), (long)AIO_ALLDONE);
	KT_EXPECT_EQ(usys(sys_aio_cancel, sys_aio_cancel_args{(int32_t)fd, ucb(7)}),
	             (long)AIO_ALLDONE);
}

KTEST(aio, cancel_takes_what_is_still_queued)
{
	boot();
	const long f1 = uopen("/a", O_CREAT | O_RDWR);
	const long f2 = uopen("/b", O_CREAT | O_RDWR);
	KT_ASSERT(f1 >= 0 && f2 >= 0);
	// The worker runs only when this thread waits: these stay queued.
	fill(0, (int)f1, 0, 4);
	fill(1, (int)f1, 4, 4);
	fill(2, (int)f2, 0, 4);
	fill(3, (int)f1, 8, 4);
	for (int i = 0; i < 4; i++)
		KT_ASSERT_EQ(awrite(i), 0L);
	// One job by its block; a block on another descriptor is refused.
	KT_EXPECT_EQ(usys(sys_aio_cancel, sys_aio_cancel_args{(int32_t)f1, ucb(1)}),
	             (long)AIO_CANCELED);
	KT_EXPECT_EQ(cb(1)->_state, JOB_DONE);
	KT_EXPECT_EQ(cb(1)->_errno, ECANCELED);
	KT_EXPECT_EQ(aerror(1), (long)ECANCELED);
	KT_EXPECT_EQ(areturn(1), -1L);
	KT_EXPECT_EQ(usys(sys_aio_cancel, sys_aio_cancel_args{(int32_t)f2, ucb(0)}), -(long)EBADF);
	KT_EXPECT_EQ(cb(0)->_state, JOB_WIP);
	// Every job of a descriptor, and then none are left.
	KT_EXPECT_EQ(usys(sys_aio_cancel, sys_aio_cancel_args{(int32_t)f1, 0}), (long)AIO_CANCELED);
	KT_EXPECT_EQ(cb(0)->_errno, ECANCELED);
	KT_EXPECT_EQ(cb(3)->_errno, ECANCELED);
	KT_EXPECT_EQ(cb(2)->_state, JOB_WIP);
	KT_EXPECT_EQ(usys(sys_aio_cancel, sys_aio_cancel_args{(int32_t)f1, 0}), (long)AIO_ALLDONE);
	// The other descriptor's job still runs.
	KT_EXPECT_EQ(asuspend(2), 0L);
	KT_EXPECT_EQ(aerror(2), 0L);
	KT_EXPECT_EQ(areturn(2), 4L);
	// A process holds as many queued jobs as the list limit.
	const u_int saved = aio_listio_max;
	aio_listio_max = 2;
	for (int i = 0; i < 3; i++)
		fill(i, (int)f1, 0, 4);
	KT_EXPECT_EQ(awrite(0), 0L);
	KT_EXPECT_EQ(awrite(1), 0L);
	KT_EXPECT_EQ(awrite(2), -(long)EAGAIN);
	KT_EXPECT_EQ(cb(2)->_state, 0x55);
	aio_listio_max = saved;
	KT_EXPECT_EQ(awrite(2), 0L);
	KT_EXPECT_EQ(usys(sys_aio_cancel, sys_aio_cancel_args{(int32_t)f1, 0}), (long)AIO_CANCELED);
	// The limits by name: each keeps the list's no larger than the
	// system's, and the system's holds as many jobs as it says.
	int v = -1;
	KT_EXPECT_EQ(kern_int("posix_aio", &v), 0);
	KT_EXPECT_EQ(v, 200112);
	int sys_max = -1;
	KT_ASSERT_EQ(kern_int("aio_max", &sys_max), 0);
	KT_EXPECT_EQ(kern_int("aio_listio_max", &v), 0);
	KT_EXPECT_EQ(v, (int)AIO_LISTIO_MAX);
	static const struct {
		const char *leaf;
		int value;
		int error;
	} limits[] = {
	    {"aio_listio_max", 0, EINVAL}, {"aio_listio_max", sys_max + 1, EINVAL},
	    {"aio_listio_max", sys_max, 0}, {"aio_listio_max", 1, 0}, {"aio_listio_max", 2, 0},
	    {"aio_max", 1, EINVAL}, {"aio_max", 0, EINVAL}, {"aio_max", 2, 0},
	};
	for (const auto &c : limits) {
		KT_EXPECT_EQ(kern_int(c.leaf, &v, &c.value), c.error);
		KT_EXPECT_EQ(kern_int(c.leaf, &v), 0);
		if (c.error == 0)
			KT_EXPECT_EQ(v, c.value);
	}
	for (int i = 0; i < 3; i++)
		fill(i, (int)f1, 0, 4);
	KT_EXPECT_EQ(awrite(0), 0L);
	KT_EXPECT_EQ(awrite(1), 0L);
	KT_EXPECT_EQ(awrite(2), -(long)EAGAIN);
	KT_EXPECT_EQ(cb(2)->_state, 0x55);
	KT_EXPECT_EQ(usys(sys_aio_cancel, sys_aio_cancel_args{(int32_t)f1, 0}), (long)AIO_CANCELED);
	KT_EXPECT_EQ(kern_int("aio_max", &v, &sys_max), 0);
	const int list_max = (int)AIO_LISTIO_MAX;
	KT_EXPECT_EQ(kern_int("aio_listio_max", &v, &list_max), 0);
	// A job of a list, cancelled: the list's share goes with it.
	uint32_t *list = (uint32_t *)(data + (ULIST - UDATA));
	fill(4, (int)f2, 0, 4, LIO_WRITE);
	fill(5, (int)f2, 4, 4, LIO_WRITE);
	list[0] = ucb(4);
	list[1] = ucb(5);
	KT_EXPECT_EQ(usys(sys_lio_listio, sys_lio_listio_args{LIO_NOWAIT, (uint32_t)ULIST, 2, 0}),
	             0L);
	KT_EXPECT_EQ(usys(sys_aio_cancel, sys_aio_cancel_args{(int32_t)f2, ucb(4)}),
	             (long)AIO_CANCELED);
	KT_EXPECT_EQ(asuspend(5), 0L);
	KT_EXPECT_EQ(areturn(5), 4L);
	KT_EXPECT_EQ(cb(4)->_errno, ECANCELED);
	// Suspend on a list of only cancelled or empty entries waits for none.
	list[0] = ucb(4);
	list[1] = 0;
	KT_EXPECT_EQ(usys(sys___aio_suspend50, sys___aio_suspend50_args{(uint32_t)ULIST, 2, 0}), 0L);
}

namespace {

char listing[2048];
size_t listed;

void
collect(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = vsnprintf(listing + listed, sizeof(listing) - listed, fmt, ap);
	va_end(ap);
	if (n > 0)
		listed = MIN(listed + (size_t)n, sizeof(listing) - 1);
}

} // namespace

KTEST(aio, the_debuggers_listing_names_each_queued_job_by_its_block)
{
	boot();
	const long fd = uopen("/f", O_CREAT | O_RDWR);
	KT_ASSERT(fd >= 0);
	listed = 0;
	aio_print_jobs(collect);
	char want[2048];
	snprintf(want, sizeof(want), "AIO data is not initialized (PID = %d).\n", curproc->p_pid);
	KT_EXPECT_STREQ(listing, want);
	// Two jobs that stay queued: the worker runs only when this thread waits.
	fill(1, (int)fd, 1000, 100);
	fill(2, (int)fd, 7, 3);
	KT_ASSERT_EQ(awrite(1), 0L);
	KT_ASSERT_EQ(aread(2), 0L);
	listed = 0;
	aio_print_jobs(collect);
	size_t n = (size_t)snprintf(want, sizeof(want),
	    "AIO: PID = %d\nAIO: Global count of the jobs = 2\nAIO: Count of the jobs = 2\n"
	    "\nAIO queue:\n", curproc->p_pid);
	static const struct {
		int i, op;
		off_t offset;
		uint32_t nbytes;
	} jobs[] = {{1, AIO_WRITE, 1000, 100}, {2, AIO_READ, 7, 3}};
	for (const auto &j : jobs)
		n += (size_t)snprintf(want + n, sizeof(want) - n,
		    " opcode = %d, errno = %d, state = %d, aiocb_ptr = %p\n"
		    "   fd = %d, offset = %u, buf = %p, nbytes = %u\n", j.op, EINPROGRESS, JOB_WIP,
		    (void *)(uintptr_t)ucb(j.i), (int)fd, (u_int)j.offset,
		    (void *)(uintptr_t)(UDATA + 0x1000 * (uint32_t)j.i), j.nbytes);
	KT_EXPECT_STREQ(listing, want);
	KT_EXPECT_EQ(asuspend(2), 0L);
}
