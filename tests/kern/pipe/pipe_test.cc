// Pipes through their file operations on the real VM system: the buffer's
// size at its bounds (a full pipe, the atomic PIPE_BUF, the big buffer and
// its limit), data kept in order across the buffer's end, what each end
// says through ioctl, stat, poll and kevent, and either end gone.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/event.h"
#include "sys/fcntl.h"
#include "sys/kthread.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/lwp.h"
#include "sys/poll.h"
#include "sys/proc.h"
#include "sys/resource.h"
#include "sys/stat.h"
#include "sys/sysctl.h"
#include "sys/uio.h"
#include "sys/syscallargs.h"
#include "sys/timetc.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/fs/tmpfs/tmpfs_env.h"

void	pipe_init(void);
int	pipe1(struct lwp *, int *, int);
extern int maxbigpipes, maxpipekva, limitpipekva;
extern volatile u_int nbigpipe, amountpipekva;

namespace {

constexpr size_t PIPE_SIZE = 16384, BIG_PIPE_SIZE = 65536, PIPE_BUF = 512;
constexpr vaddr_t BIG = 0x200000;	// user memory for whole buffers
constexpr size_t BIGLEN = 0x40000;
uint8_t *big;

void
boot()
{
	tmpfs_env_boot(0);
	pipe_init();
	kqueue_init();
	big = (uint8_t *)tmpfs_env_user_range(BIG, BIGLEN);
}

struct file *
file_of(int fd)
{
	struct file *fp = fd_getfile((unsigned)fd);
	if (fp != nullptr)
		fd_putfile((unsigned)fd);
	return fp;
}

// A read or write of n bytes at user address ua; the bytes moved.
int
io(int fd, enum uio_rw rw, vaddr_t ua, size_t n, size_t *moved)
{
	struct file *fp = file_of(fd);
	if (fp == nullptr)
		return EBADF;
	struct iovec iov = {(void *)ua, n};
	struct uio uio;
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_offset = 0;
	uio.uio_resid = (int)n;
	uio.uio_rw = rw;
	uio.uio_vmspace = curproc->p_vmspace;
	int error = rw == UIO_WRITE ? fp->f_ops->fo_write(fp, &fp->f_offset, &uio, fp->f_cred, 0)
	    : fp->f_ops->fo_read(fp, &fp->f_offset, &uio, fp->f_cred, 0);
	*moved = n - (size_t)uio.uio_resid;
	return error;
}

// Writes n bytes of the pattern from its offset seq; the bytes written.
size_t
put(int fd, size_t n, uint32_t seq, int *error = nullptr)
{
	for (size_t i = 0; i < n; i++)
		big[i] = (uint8_t)((seq + i) * 7 + 3);
	size_t moved = 0;
	int e = io(fd, UIO_WRITE, BIG, n, &moved);
	if (error != nullptr)
		*error = e;
	return moved;
}

// Reads up to n bytes; how many, and whether they are the pattern from seq.
size_t
get(int fd, size_t n, uint32_t seq, bool *same, int *error = nullptr)
{
	memset(big + BIGLEN / 2, 0xee, n);
	size_t moved = 0;
	int e = io(fd, UIO_READ, BIG + BIGLEN / 2, n, &moved);
	if (error != nullptr)
		*error = e;
	*same = true;
	for (size_t i = 0; i < moved; i++)
		if (big[BIGLEN / 2 + i] != (uint8_t)((seq + i) * 7 + 3))
			*same = false;
	return moved;
}

int
ioctl_int(int fd, u_long cmd)
{
	int v = -12345;
	struct file *fp = file_of(fd);
	KT_EXPECT_EQ(fp->f_ops->fo_ioctl(fp, cmd, &v), 0);
	return v;
}

// poll(2) of one descriptor without waiting: what it returns.
int
poll_of(int fd, int events)
{
	// The user's record: descriptor, events asked, events returned.
	struct {
		int32_t fd;
		int16_t events, revents;
	} pfd = {fd, (int16_t)events, 0x5a5a};
	const vaddr_t ua = UBUF + 0x800;
	memcpy(ukva(ua), &pfd, sizeof(pfd));
	long n = usys(sys_poll, sys_poll_args{(uint32_t)ua, 1, 0});
	memcpy(&pfd, ukva(ua), sizeof(pfd));
	KT_EXPECT_EQ(n, pfd.revents != 0 ? 1L : 0L);
	return pfd.revents;
}

struct stat
stat_of(int fd)
{
	struct stat st;
	memset(&st, 0xa5, sizeof(st));
	struct file *fp = file_of(fd);
	KT_EXPECT_EQ(fp->f_ops->fo_stat(fp, &st), 0);
	return st;
}

void
make(int fds[2], int flags = O_NONBLOCK)
{
	KT_ASSERT_EQ(pipe1(curlwp, fds, flags), 0);
}

void
close_fd(int fd)
{
	KT_ASSERT(fd_getfile((unsigned)fd) != nullptr);
	KT_EXPECT_EQ(fd_close((unsigned)fd), 0);
}

// kevent on the test's user page: n changes from ch, up to 4 events out.
int
kev(int kq, const struct kevent *ch, int n, struct kevent *out)
{
	static const struct timespec zero = {};
	const vaddr_t uch = UBUF, uev = UBUF + 0x400;
	if (n > 0)
		memcpy(ukva(uch), ch, sizeof(*ch) * (size_t)n);
	register_t rv[2] = {-1, 0};
	int error = kevent1(rv, kq, (const struct kevent *)uch, (size_t)n, (struct kevent *)uev, 4,
	    &zero, [](const void *from, void *to, size_t len) {
		memcpy(to, from, len);
		return 0;
	    });
	if (error != 0)
		return -error;
	memcpy(out, ukva(uev), sizeof(*out) * 4);
	return (int)rv[0];
}

struct kevent
note(int fd, int filter, int flags)
{
	struct kevent k;
	memset(&k, 0, sizeof(k));
	k.ident = (uintptr_t)fd;
	k.filter = (short)filter;
	k.flags = (u_short)flags;
	return k;
}

} // namespace

KTEST(pipe, a_write_takes_what_fits_and_keeps_small_writes_whole)
{
	boot();
	// Bytes already in the pipe, the write, what it moves and returns.
	static const struct {
		size_t fill, n, moved;
		int error;
	} cases[] = {
	    {0, PIPE_SIZE, PIPE_SIZE, 0},
	    {0, PIPE_SIZE - 1, PIPE_SIZE - 1, 0},
	    {1, PIPE_SIZE, PIPE_SIZE - 1, EAGAIN},
	    {PIPE_SIZE, 1, 0, EAGAIN},
	    {PIPE_SIZE - 1, 1, 1, 0},
	    {PIPE_SIZE - 1, 2, 0, EAGAIN},
	    {PIPE_SIZE - PIPE_BUF, PIPE_BUF, PIPE_BUF, 0},
	    {PIPE_SIZE - PIPE_BUF + 1, PIPE_BUF, 0, EAGAIN},
	    {PIPE_SIZE - PIPE_BUF + 1, PIPE_BUF - 1, PIPE_BUF - 1, 0},
	    {PIPE_SIZE - PIPE_BUF + 1, PIPE_BUF + 1, PIPE_BUF - 1, EAGAIN},
	    {PIPE_SIZE - PIPE_BUF, PIPE_BUF + 1, PIPE_BUF, EAGAIN},
	    {100, 0, 0, 0},
	    {0, 1, 1, 0},
	    {0, 2, 2, 0},
	};
	for (const auto &c : cases) {
		int fds[2];
		make(fds);
		if (c.fill != 0)
			KT_ASSERT_EQ(put(fds[1], c.fill, 0), c.fill);
		int error = -1;
		KT_EXPECT_EQ(put(fds[1], c.n, (uint32_t)c.fill, &error), c.moved);
		KT_EXPECT_EQ(error, c.error);
		const int held = (int)(c.fill + c.moved);
		KT_EXPECT_EQ(ioctl_int(fds[0], FIONREAD), held);
		KT_EXPECT_EQ(ioctl_int(fds[1], FIONWRITE), held);
		KT_EXPECT_EQ(ioctl_int(fds[1], FIONSPACE), (int)PIPE_SIZE - held);
		KT_EXPECT_EQ(ioctl_int(fds[0], FIONWRITE), 0);
		KT_EXPECT_EQ(ioctl_int(fds[0], FIONSPACE), 0);
		// Whatever went in comes out in order, and then nothing more.
		bool same = false;
		int rerror = -1;
		KT_EXPECT_EQ(get(fds[0], PIPE_SIZE + 10, 0, &same, &rerror), (size_t)held);
		KT_EXPECT(same);
		KT_EXPECT_EQ(rerror, held != 0 ? 0 : EAGAIN);
		KT_EXPECT_EQ(get(fds[0], 10, 0, &same, &rerror), 0u);
		KT_EXPECT_EQ(rerror, EAGAIN);
		close_fd(fds[0]);
		close_fd(fds[1]);
	}
}

KTEST(pipe, data_keeps_its_order_across_the_buffers_end)
{
	boot();
	int fds[2];
	make(fds);
	bool same = false;
	uint32_t wseq = 0, rseq = 0;
	// Each round leaves the reader's place further on, so writes wrap.
	static const struct {
		size_t w, r;
	} rounds[] = {
	    {10000, 9000}, {10000, 11000}, {16384, 100}, {100, 16384}, {7, 3}, {16380, 16384},
	    {PIPE_SIZE, 1}, {1, PIPE_SIZE},
	    // A write that wraps while bytes stay unread, then one more after it.
	    {10000, 9000}, {10000, 5000}, {100, 16384},
	};
	for (const auto &rd : rounds) {
		size_t held = wseq - rseq;
		size_t room = PIPE_SIZE - held;
		size_t want = rd.w < room ? rd.w : room;
		KT_EXPECT_EQ(put(fds[1], rd.w, wseq), want);
		wseq += (uint32_t)want;
		held += want;
		size_t got = get(fds[0], rd.r, rseq, &same);
		KT_EXPECT_EQ(got, rd.r < held ? rd.r : held);
		KT_EXPECT(same);
		rseq += (uint32_t)got;
		KT_EXPECT_EQ(ioctl_int(fds[0], FIONREAD), (int)(wseq - rseq));
		struct stat st = stat_of(fds[0]);
		KT_EXPECT_EQ(st.st_size, (int64_t)(wseq - rseq));
		KT_EXPECT_EQ(st.st_blocks, wseq != rseq ? 1 : 0);
	}
	close_fd(fds[0]);
	close_fd(fds[1]);
}

KTEST(pipe, a_long_write_to_an_empty_pipe_gets_the_big_buffer)
{
	boot();
	// The read end's record keeps its first buffer while it is cached.
	int warm[2];
	make(warm);
	close_fd(warm[0]);
	close_fd(warm[1]);
	const u_int kva0 = amountpipekva;
	static const struct {
		int maxbig;
		size_t fill, n, moved;
		size_t size;
		u_int nbig;
	} cases[] = {
	    {32, 0, PIPE_SIZE + 1, PIPE_SIZE + 1, BIG_PIPE_SIZE, 1},
	    {32, 0, PIPE_SIZE, PIPE_SIZE, PIPE_SIZE, 0},
	    {32, 0, BIG_PIPE_SIZE + 100, BIG_PIPE_SIZE, BIG_PIPE_SIZE, 1},
	    {32, 1, PIPE_SIZE + 1, PIPE_SIZE - 1, PIPE_SIZE, 0},
	    {1, 0, PIPE_SIZE + 1, PIPE_SIZE + 1, BIG_PIPE_SIZE, 1},
	    {0, 0, PIPE_SIZE + 1, PIPE_SIZE, PIPE_SIZE, 0},
	};
	for (const auto &c : cases) {
		maxbigpipes = c.maxbig;
		int fds[2];
		make(fds);
		if (c.fill != 0)
			KT_ASSERT_EQ(put(fds[1], c.fill, 0), c.fill);
		KT_EXPECT_EQ(put(fds[1], c.n, (uint32_t)c.fill), c.moved);
		KT_EXPECT_EQ(nbigpipe, c.nbig);
		KT_EXPECT_EQ(stat_of(fds[0]).st_blksize, (uint32_t)c.size);
		// The write end has no buffer of its own and names its peer's.
		KT_EXPECT_EQ(stat_of(fds[1]).st_blksize, (uint32_t)c.size);
		KT_EXPECT_EQ(ioctl_int(fds[1], FIONSPACE), (int)(c.size - c.fill - c.moved));
		KT_EXPECT_EQ(amountpipekva, kva0 + (c.size > PIPE_SIZE ? c.size : 0));
		bool same = false;
		KT_EXPECT_EQ(get(fds[0], BIGLEN / 2, 0, &same), c.fill + c.moved);
		KT_EXPECT(same);
		// A second long write does not grow it again.
		if (c.nbig != 0) {
			KT_EXPECT_EQ(put(fds[1], PIPE_SIZE + 1, 0), PIPE_SIZE + 1);
			KT_EXPECT_EQ(nbigpipe, 1u);
		}
		close_fd(fds[0]);
		close_fd(fds[1]);
		KT_EXPECT_EQ(nbigpipe, 0u);
		KT_EXPECT_EQ(amountpipekva, kva0);
	}
	maxbigpipes = 32;
}

KTEST(pipe, poll_says_what_each_end_can_do)
{
	boot();
	const int IN = POLLIN | POLLRDNORM, OUT = POLLOUT | POLLWRNORM;
	int fds[2];
	make(fds);
	KT_EXPECT_EQ(poll_of(fds[0], IN), 0);
	KT_EXPECT_EQ(poll_of(fds[1], OUT), OUT);
	KT_EXPECT_EQ(poll_of(fds[1], POLLOUT), POLLOUT);
	KT_ASSERT_EQ(put(fds[1], 1, 0), 1u);
	KT_EXPECT_EQ(poll_of(fds[0], IN | POLLOUT), IN);
	KT_EXPECT_EQ(poll_of(fds[0], POLLRDNORM), POLLRDNORM);
	// Writable while PIPE_BUF bytes fit.
	KT_ASSERT_EQ(put(fds[1], PIPE_SIZE - PIPE_BUF - 1, 1), PIPE_SIZE - PIPE_BUF - 1);
	KT_EXPECT_EQ(poll_of(fds[1], OUT), OUT);
	KT_ASSERT_EQ(put(fds[1], 1, PIPE_SIZE - PIPE_BUF), 1u);
	KT_EXPECT_EQ(poll_of(fds[1], OUT), 0);
	bool same = false;
	KT_ASSERT_EQ(get(fds[0], 1, 0, &same), 1u);
	KT_EXPECT_EQ(poll_of(fds[1], OUT), OUT);
	// The writer gone: the reader sees the rest, then the end.
	close_fd(fds[1]);
	KT_EXPECT_EQ(poll_of(fds[0], IN), IN | POLLHUP);
	KT_EXPECT_EQ(poll_of(fds[0], 0), POLLHUP);
	KT_EXPECT_EQ(get(fds[0], PIPE_SIZE, 1, &same), PIPE_SIZE - PIPE_BUF);
	KT_EXPECT(same);
	int error = -1;
	KT_EXPECT_EQ(get(fds[0], 10, 0, &same, &error), 0u);
	KT_EXPECT_EQ(error, 0);
	KT_EXPECT_EQ(poll_of(fds[0], IN), IN | POLLHUP);
	close_fd(fds[0]);
	// The reader gone: the writer is told at once and moves nothing.
	make(fds);
	KT_ASSERT_EQ(put(fds[1], 10, 0), 10u);
	close_fd(fds[0]);
	KT_EXPECT_EQ(poll_of(fds[1], OUT), OUT | POLLHUP);
	KT_EXPECT_EQ(poll_of(fds[1], 0), POLLHUP);
	KT_EXPECT_EQ(put(fds[1], 10, 0, &error), 0u);
	KT_EXPECT_EQ(error, EPIPE);
	KT_EXPECT_EQ(ioctl_int(fds[1], FIONWRITE), 0);
	KT_EXPECT_EQ(ioctl_int(fds[1], FIONSPACE), 0);
	close_fd(fds[1]);
}

KTEST(pipe, kevent_reports_bytes_and_room_and_the_end)
{
	boot();
	int fds[2];
	make(fds);
	register_t rv[2] = {0, 0};
	KT_ASSERT_EQ(sys_kqueue(curlwp, nullptr, rv), 0);
	const int kq = (int)rv[0];
	struct kevent ev[4];
	const struct kevent add[] = {note(fds[0], EVFILT_READ, EV_ADD),
	    note(fds[1], EVFILT_WRITE, EV_ADD)};
	// Room for a whole buffer, nothing to read.
	KT_ASSERT_EQ(kev(kq, add, 2, ev), 1);
	KT_EXPECT_EQ(ev[0].ident, (uintptr_t)fds[1]);
	KT_EXPECT_EQ(ev[0].filter, EVFILT_WRITE);
	KT_EXPECT_EQ(ev[0].data, (int64_t)PIPE_SIZE);
	KT_EXPECT_EQ(ev[0].flags & EV_EOF, 0);
	// Bytes to read; room until less than PIPE_BUF is left.
	KT_ASSERT_EQ(put(fds[1], PIPE_SIZE - PIPE_BUF, 0), PIPE_SIZE - PIPE_BUF);
	KT_ASSERT_EQ(kev(kq, nullptr, 0, ev), 2);
	for (int i = 0; i < 2; i++) {
		if (ev[i].filter == EVFILT_READ) {
			KT_EXPECT_EQ(ev[i].ident, (uintptr_t)fds[0]);
			KT_EXPECT_EQ(ev[i].data, (int64_t)(PIPE_SIZE - PIPE_BUF));
		} else {
			KT_EXPECT_EQ(ev[i].filter, EVFILT_WRITE);
			KT_EXPECT_EQ(ev[i].data, (int64_t)PIPE_BUF);
		}
	}
	KT_ASSERT_EQ(put(fds[1], 1, 0), 1u);
	KT_ASSERT_EQ(kev(kq, nullptr, 0, ev), 1);
	KT_EXPECT_EQ(ev[0].filter, EVFILT_READ);
	KT_EXPECT_EQ(ev[0].data, (int64_t)(PIPE_SIZE - PIPE_BUF + 1));
	// A read that leaves exactly PIPE_BUF of room wakes the write note.
	bool same = false;
	KT_ASSERT_EQ(get(fds[0], 1, 0, &same), 1u);
	KT_ASSERT_EQ(kev(kq, nullptr, 0, ev), 2);
	KT_EXPECT_EQ(ev[0].filter + ev[1].filter, EVFILT_READ + EVFILT_WRITE);
	for (int i = 0; i < 2; i++)
		KT_EXPECT_EQ(ev[i].data, (int64_t)(ev[i].filter == EVFILT_WRITE ? PIPE_BUF
		    : PIPE_SIZE - PIPE_BUF));
	KT_ASSERT_EQ(put(fds[1], 1, 0), 1u);
	KT_ASSERT_EQ(kev(kq, nullptr, 0, ev), 1);
	// A deleted note says nothing more; deleting it twice is an error.
	const struct kevent del = note(fds[0], EVFILT_READ, EV_DELETE);
	KT_EXPECT_EQ(kev(kq, &del, 1, ev), 0);
	KT_ASSERT_EQ(kev(kq, &del, 1, ev), 1);
	KT_EXPECT_EQ(ev[0].flags, EV_ERROR);
	KT_EXPECT_EQ(ev[0].data, ENOENT);
	// The reader gone: the write note ends with no room.
	close_fd(fds[0]);
	KT_ASSERT_EQ(kev(kq, nullptr, 0, ev), 1);
	KT_EXPECT_EQ(ev[0].filter, EVFILT_WRITE);
	KT_EXPECT_EQ(ev[0].data, 0);
	KT_EXPECT_NE(ev[0].flags & EV_EOF, 0);
	close_fd(fds[1]);
	KT_EXPECT_EQ(kev(kq, nullptr, 0, ev), 0);
	// The writer gone: the read note ends and counts what is left.
	make(fds);
	const struct kevent radd = note(fds[0], EVFILT_READ, EV_ADD);
	KT_ASSERT_EQ(kev(kq, &radd, 1, ev), 0);
	KT_ASSERT_EQ(put(fds[1], 3, 0), 3u);
	close_fd(fds[1]);
	KT_ASSERT_EQ(kev(kq, nullptr, 0, ev), 1);
	KT_EXPECT_EQ(ev[0].data, 3);
	KT_EXPECT_NE(ev[0].flags & EV_EOF, 0);
	// A write note on an end whose peer is gone, and a filter a pipe lacks.
	const struct kevent wadd = note(fds[0], EVFILT_WRITE, EV_ADD);
	KT_ASSERT_EQ(kev(kq, &wadd, 1, ev), 1);
	KT_EXPECT_EQ(ev[0].flags, EV_ERROR);
	KT_EXPECT_EQ(ev[0].data, EBADF);
	const struct kevent vadd = note(fds[0], EVFILT_VNODE, EV_ADD);
	KT_ASSERT_EQ(kev(kq, &vadd, 1, ev), 1);
	KT_EXPECT_EQ(ev[0].flags, EV_ERROR);
	KT_EXPECT_EQ(ev[0].data, EINVAL);
	close_fd(fds[0]);
	close_fd(kq);
}

KTEST(pipe, the_flags_of_a_new_pipe_and_its_ioctls)
{
	boot();
	static const struct {
		int flags, error;
	} cases[] = {
	    {0, 0}, {O_NONBLOCK, 0}, {O_CLOEXEC, 0}, {O_NOSIGPIPE, 0},
	    {O_NONBLOCK | O_CLOEXEC | O_NOSIGPIPE, 0}, {O_APPEND, EINVAL}, {O_RDWR, EINVAL},
	    {O_NONBLOCK | O_EXCL, EINVAL},
	};
	for (const auto &c : cases) {
		int fds[2] = {-1, -1};
		KT_EXPECT_EQ(pipe1(curlwp, fds, c.flags), c.error);
		if (c.error != 0)
			continue;
		const int kept = c.flags & (O_NONBLOCK | O_NOSIGPIPE);
		KT_EXPECT_EQ(file_of(fds[0])->f_flag, FREAD | kept);
		KT_EXPECT_EQ(file_of(fds[1])->f_flag, FWRITE | kept);
		KT_EXPECT_EQ(file_of(fds[0])->f_type, DTYPE_PIPE);
		for (int e = 0; e < 2; e++)
			KT_EXPECT_EQ(curproc->p_fd->fd_dt->dt_ff[fds[e]]->ff_exclose,
			             (c.flags & O_CLOEXEC) != 0);
		struct stat st = stat_of(fds[0]);
		KT_EXPECT_EQ(st.st_mode, (mode_t)(S_IFIFO | 0600));
		KT_EXPECT_EQ(st.st_size, 0);
		KT_EXPECT_EQ(st.st_blocks, 0);
		KT_EXPECT_EQ(st.st_uid, 0u);
		close_fd(fds[0]);
		close_fd(fds[1]);
	}
	int fds[2];
	make(fds);
	struct file *fp = file_of(fds[0]);
	int on = 1;
	KT_EXPECT_EQ(fp->f_ops->fo_ioctl(fp, FIONBIO, &on), 0);
	KT_EXPECT_EQ(fp->f_ops->fo_ioctl(fp, FIOASYNC, &on), 0);
	on = 0;
	KT_EXPECT_EQ(fp->f_ops->fo_ioctl(fp, FIOASYNC, &on), 0);
	KT_EXPECT_EQ(fp->f_ops->fo_ioctl(fp, FIOCLEX, &on), EPASSTHROUGH);
	close_fd(fds[0]);
	close_fd(fds[1]);
	// pipe2 whose descriptors cannot be stored leaves none open.
	const long bad = usys(sys_pipe2, sys_pipe2_args{0x1000, 0});
	KT_EXPECT_EQ(bad, -(long)EFAULT);
	KT_EXPECT_EQ(file_of(fds[0]), nullptr);
	KT_EXPECT_EQ(file_of(fds[1]), nullptr);
	KT_EXPECT_EQ(usys(sys_pipe2, sys_pipe2_args{(uint32_t)UBUF, O_NONBLOCK}), 0);
	int got[2];
	memcpy(got, ukva(UBUF), sizeof(got));
	KT_EXPECT_EQ(got[0], fds[0]);
	KT_EXPECT_EQ(got[1], fds[1]);
	KT_EXPECT_EQ(usys(sys_pipe2, sys_pipe2_args{(uint32_t)UBUF, 0x7fffffff}), -(long)EINVAL);
	// The old call answers both descriptors in its two result words.
	register_t rv[2] = {-1, -1};
	KT_ASSERT_EQ(sys_pipe(curlwp, nullptr, rv), 0);
	KT_EXPECT_EQ(file_of((int)rv[0])->f_flag, FREAD);
	KT_EXPECT_EQ(file_of((int)rv[1])->f_flag, FWRITE);
	KT_EXPECT_EQ(put((int)rv[1], 5, 0), 5u);
	bool same = false;
	KT_EXPECT_EQ(get((int)rv[0], 10, 0, &same), 5u);
	KT_EXPECT(same);
}

// A pipe's records are kept for the next pipe once closed: what the old
// one had (its times, its owner) must not show through.
KTEST(pipe, a_new_pipe_has_its_own_times_and_no_owner)
{
	boot();
	const time_t made[2] = {1000000000, 1000005000};
	auto set_clock = [](time_t sec) {
		struct timespec ts;
		memset(&ts, 0, sizeof(ts));
		ts.tv_sec = sec;
		tc_setclock(&ts);
	};
	int fds[2];
	for (int round = 0; round < 2; round++) {
		set_clock(made[round]);
		make(fds);
		for (int e = 0; e < 2; e++) {
			struct stat st = stat_of(fds[e]);
			const time_t at = made[round];
			KT_EXPECT_EQ(st.st_atimespec.tv_sec, at);
			KT_EXPECT_EQ(st.st_mtimespec.tv_sec, at);
			KT_EXPECT_EQ(st.st_ctimespec.tv_sec, at);
			KT_EXPECT_EQ(st.st_birthtimespec.tv_sec, at);
			struct file *fp = file_of(fds[e]);
			int owner = -1;
			KT_EXPECT_EQ(fp->f_ops->fo_ioctl(fp, FIOGETOWN, &owner), 0);
			KT_EXPECT_EQ(owner, 0);
			owner = curproc->p_pid;
			KT_EXPECT_EQ(fp->f_ops->fo_ioctl(fp, FIOSETOWN, &owner), 0);
		}
		// Both ends read and written a little later than they were made.
		set_clock(made[round] + 7);
		KT_EXPECT_EQ(put(fds[1], 3, 0), 3u);
		struct stat st = stat_of(fds[0]);
		KT_EXPECT_EQ(st.st_mtimespec.tv_sec, made[round] + 7);
		KT_EXPECT_EQ(st.st_atimespec.tv_sec, made[round]);
		set_clock(made[round] + 9);
		bool same = false;
		KT_EXPECT_EQ(get(fds[0], 3, 0, &same), 3u);
		st = stat_of(fds[0]);
		KT_EXPECT_EQ(st.st_atimespec.tv_sec, made[round] + 9);
		KT_EXPECT_EQ(st.st_mtimespec.tv_sec, made[round] + 7);
		KT_EXPECT_EQ(st.st_ctimespec.tv_sec, made[round]);
		close_fd(fds[0]);
		close_fd(fds[1]);
	}
}

KTEST(pipe, a_pipe_without_room_for_both_descriptors_leaves_none)
{
	boot();
	rlim_t *cur = &curproc->p_limit->pl_rlimit[RLIMIT_NOFILE].rlim_cur;
	const rlim_t saved = *cur;
	for (rlim_t lim = 0; lim < 3; lim++) {
		*cur = lim;
		int fds[2] = {-1, -1};
		KT_EXPECT_EQ(pipe1(curlwp, fds, 0), lim < 2 ? EMFILE : 0);
		*cur = saved;
		if (lim >= 2) {
			KT_EXPECT_EQ(fds[0], 0);
			KT_EXPECT_EQ(fds[1], 1);
			close_fd(fds[0]);
			close_fd(fds[1]);
		}
		KT_EXPECT_EQ(file_of(0), nullptr);
		KT_EXPECT_EQ(file_of(1), nullptr);
	}
	// What was given back serves the next pipe.
	int fds[2];
	make(fds);
	KT_EXPECT_EQ(put(fds[1], 5, 0), 5u);
	bool same = false;
	KT_EXPECT_EQ(get(fds[0], 5, 0, &same), 5u);
	KT_EXPECT(same);
}

KTEST(pipe, its_sysctl_nodes_name_its_limits_and_counts)
{
	boot();
	// kern.pipe.N by number: the user's name, old value and length.
	const vaddr_t uname = UBUF + 0xa00, uold = UBUF + 0xb00, ulen = UBUF + 0xb80,
	    unew = UBUF + 0xc00;
	auto rw = [&](int leaf, int *old, const int *nw) {
		const int name[3] = {CTL_KERN, 56, leaf};
		memcpy(ukva(uname), name, sizeof(name));
		*(uint32_t *)ukva(ulen) = 4;
		*(int *)ukva(uold) = -7;
		if (nw != nullptr)
			*(int *)ukva(unew) = *nw;
		const long r = usys(sys___sysctl, sys___sysctl_args{(uint32_t)uname, 3, (uint32_t)uold,
		    (uint32_t)ulen, nw != nullptr ? (uint32_t)unew : 0, nw != nullptr ? 4u : 0u});
		*old = *(int *)ukva(uold);
		return r;
	};
	int fds[2];
	make(fds);
	KT_ASSERT_EQ(put(fds[1], PIPE_SIZE + 1, 0), PIPE_SIZE + 1);
	const struct {
		int leaf;
		int value;
	} nodes[] = {
	    {1, maxpipekva}, {2, 16777216}, {3, 32}, {4, 1}, {5, (int)amountpipekva},
	};
	for (const auto &n : nodes) {
		int v = 0;
		KT_EXPECT_EQ(rw(n.leaf, &v, nullptr), 0L);
		KT_EXPECT_EQ(v, n.value);
	}
	KT_EXPECT_EQ(maxpipekva, 8388608);
	// The limits can be set; the counts cannot.
	const int three = 3;
	int v = 0;
	KT_EXPECT_EQ(rw(3, &v, &three), 0L);
	KT_EXPECT_EQ(v, 32);
	KT_EXPECT_EQ(maxbigpipes, 3);
	static const int limits[] = {1, 2}, counts[] = {4, 5};
	for (int leaf : limits) {
		KT_EXPECT_EQ(rw(leaf, &v, &three), 0L);
		KT_EXPECT_EQ(rw(leaf, &v, nullptr), 0L);
		KT_EXPECT_EQ(v, 3);
	}
	for (int leaf : counts)
		KT_EXPECT_EQ(rw(leaf, &v, &three), -(long)EPERM);
	KT_EXPECT_EQ(nbigpipe, 1u);
	KT_EXPECT_EQ(rw(6, &v, nullptr), -(long)ENOENT);
	maxbigpipes = 32;
	maxpipekva = 8388608;
	limitpipekva = 16777216;
}

namespace {

// Another thread's part once the test body waits: read or write n bytes
// of a file, or close a descriptor.
struct other {
	struct file *fp;
	enum uio_rw rw;
	size_t n;
	int error;
	size_t moved;
} job;
char jobbuf[PIPE_SIZE];

void
other_run(void *)
{
	struct iovec iov = {jobbuf, job.n};
	struct uio uio = {&iov, 1, 0, (int)job.n, job.rw, nullptr};
	uio_setup_sysspace(&uio);
	memset(jobbuf, 'o', sizeof(jobbuf));
	job.error = job.rw == UIO_WRITE
	    ? job.fp->f_ops->fo_write(job.fp, &job.fp->f_offset, &uio, job.fp->f_cred, 0)
	    : job.fp->f_ops->fo_read(job.fp, &job.fp->f_offset, &uio, job.fp->f_cred, 0);
	job.moved = job.n - (size_t)uio.uio_resid;
	kthread_exit(0);
}

struct lwp *
start_other(int fd, enum uio_rw rw, size_t n)
{
	job = {file_of(fd), rw, n, -1, 0};
	struct lwp *l = nullptr;
	KT_EXPECT_EQ(kthread_create(PRI_NONE, KTHREAD_MPSAFE | KTHREAD_MUSTJOIN, nullptr, other_run,
	    nullptr, &l, "pother"), 0);
	return l;
}

void
closer_run(void *arg)
{
	struct file *fp = (struct file *)arg;
	(void)fp->f_ops->fo_close(fp);
	kthread_exit(0);
}

} // namespace

KTEST(pipe, a_blocked_reader_or_writer_wakes_for_the_other_end)
{
	boot();
	maxbigpipes = 0;
	int fds[2];
	make(fds, 0);
	// A reader waits for a writer, and gets what was written.
	struct lwp *l = start_other(fds[1], UIO_WRITE, 7);
	bool same = false;
	size_t moved = 0;
	KT_EXPECT_EQ(io(fds[0], UIO_READ, BIG, 100, &moved), 0);
	KT_EXPECT_EQ(moved, 7u);
	KT_EXPECT_EQ(big[0], 'o');
	kthread_join(l);
	KT_EXPECT_EQ(job.error, 0);
	// One byte is enough to wake it.
	l = start_other(fds[1], UIO_WRITE, 1);
	KT_EXPECT_EQ(io(fds[0], UIO_READ, BIG, 100, &moved), 0);
	KT_EXPECT_EQ(moved, 1u);
	kthread_join(l);
	// A writer of more than fits waits for a reader to take it below a
	// third of the buffer.
	l = start_other(fds[0], UIO_READ, 12000);
	KT_EXPECT_EQ(put(fds[1], PIPE_SIZE + 500, 0), PIPE_SIZE + 500);
	kthread_join(l);
	KT_EXPECT_EQ(job.error, 0);
	KT_EXPECT_EQ(job.moved, 12000u);
	KT_EXPECT_EQ(ioctl_int(fds[0], FIONREAD), (int)PIPE_SIZE + 500 - 12000);
	KT_ASSERT_EQ(get(fds[0], PIPE_SIZE, 12000, &same), PIPE_SIZE + 500 - 12000);
	KT_EXPECT(same);
	// A small write waiting for room goes in whole.
	KT_ASSERT_EQ(put(fds[1], PIPE_SIZE - 100, 0), PIPE_SIZE - 100);
	l = start_other(fds[0], UIO_READ, 11000);
	KT_EXPECT_EQ(put(fds[1], PIPE_BUF, 0), PIPE_BUF);
	kthread_join(l);
	KT_EXPECT_EQ(ioctl_int(fds[0], FIONREAD), (int)(PIPE_SIZE - 100 - 11000 + PIPE_BUF));
	KT_ASSERT_EQ(get(fds[0], PIPE_SIZE, 0, &same), PIPE_SIZE - 11100 + PIPE_BUF);
	// The reader gone while a writer waits: the writer is told.
	KT_ASSERT_EQ(put(fds[1], PIPE_SIZE, 0), PIPE_SIZE);
	struct file *rfp = file_of(fds[0]);
	struct lwp *c = nullptr;
	KT_ASSERT_EQ(kthread_create(PRI_NONE, KTHREAD_MPSAFE | KTHREAD_MUSTJOIN, nullptr, closer_run,
	    rfp, &c, "pcloser"), 0);
	int error = 0;
	KT_EXPECT_EQ(put(fds[1], 10, 0, &error), 0u);
	KT_EXPECT_EQ(error, EPIPE);
	kthread_join(c);
	maxbigpipes = 32;
}
