// Run as the first program of a root image: poll and kqueue on a
// pseudo-terminal pair, on the clone device and on the log device, one
// "what: value" line per answer, then it halts the board.
#include "lib.h"

// Gets its answers through raw system calls whose negative results are errors. main takes the
// console as its descriptors, remounts the root so nodes can be made, then runs pty and klog. In
// both, watch adds one filter to a queue and collect takes at most one pending event without
// sleeping, leaving it in the shared got, which the next collect overwrites.
#define CALL(name, num)							\
__attribute__((naked)) static int					\
name(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) \
{									\
	__asm__ volatile("swi 0xa00000 + " #num "\n\trsbcs r0, r0, #0\n\tbx lr"); \
}

// Naked wrappers add no frame: a to d stay in r0-r3, e and f on the stack. With carry set r0 is
// negated, so error 35 returns as -35.
CALL(u_exit, 1)
CALL(u_fork, 2)
CALL(u_read, 3)
CALL(u_write, 4)
CALL(u_open, 5)
CALL(u_ioctl, 54)
CALL(u_dup2, 90)
CALL(u_reboot, 208)
CALL(u_poll, 209)
CALL(u_kqueue, 344)
CALL(u_mount, 410)
CALL(u_nanosleep, 430)
CALL(u_kevent, 435)
CALL(u_wait4, 449)
CALL(u_mknod, 450)

#define U(x) ((uint32_t)(x))
enum { O_RDONLY = 0, O_RDWR = 2, O_NONBLOCK = 4, RB_HALT = 8 };
// A cleared record also has filter 0, so got.filter proves a read event only when collect returned
// 1.
enum { EVFILT_READ = 0, EVFILT_WRITE = 1, EVFILT_VNODE = 3 };
enum { EV_ADD = 1, EV_DELETE = 2 };
enum { POLLIN = 1, POLLOUT = 4 };
#define TIOCDRAIN 0x2000745eu
#define TIOCPTMGET 0x40287446u
#define S_IFCHR 0020000u
#define DEV(ma, mi) (((ma) << 8) | (mi))

// Packed to 28 bytes; the 64-bit field's alignment would otherwise round the record up to 32.
struct kev {
	uint32_t ident;
	int32_t filter;
	uint32_t flags, fflags;
	int64_t data;
	uint32_t udata;
} __attribute__((packed, aligned(4)));
_Static_assert(sizeof(struct kev) == 28, "kevent record");

struct ts64 {
	int64_t sec;
	int32_t nsec, pad;
};
static const struct ts64 zero = {0, 0, 0};

struct ptmget {
	int32_t cfd, sfd;
	char cn[16], sn[16];
};
_Static_assert(sizeof(struct ptmget) == 40, "ptmget");

struct pollfd {
	int32_t fd;
	int16_t events, revents;
};

static void
line(const char *what, int v)
{
	out_str(what);
	out_str(": ");
	out_dec(v);
	out_nl();
}

static struct kev got;

// With no room for events, a refused filter comes back as the call's own negative error; 0 means
// added.
static int
watch(int kq, int fd, int filter)
{
	struct kev k = {U(fd), filter, EV_ADD, 0, 0, 0};
	return u_kevent(U(kq), U(&k), 1, 0, 0, U(&zero));
}

static int
collect(int kq)
{
	memset(&got, 0, sizeof(got));
	return u_kevent(U(kq), 0, 0, U(&got), 1, U(&zero));
}

// The result is the revents bits (POLLIN gives 1), 0 on timeout, negative on error.
static int
poll1(int fd, int events, int ms)
{
	struct pollfd p = {fd, (int16_t)events, 0};
	int n = u_poll(U(&p), 1, U(ms), 0, 0, 0);
	return n == 1 ? p.revents : n;
}

static void
pty(void)
{
	u_mknod(U("/dev/ptm"), S_IFCHR | 0666, DEV(165, 1), 0, 0, 0);
	u_mknod(U("/dev/ptyp0"), S_IFCHR | 0666, DEV(6, 0), 0, 0, 0);
	u_mknod(U("/dev/ttyp0"), S_IFCHR | 0666, DEV(7, 0), 0, 0, 0);
	int ptm = u_open(U("/dev/ptm"), O_RDWR, 0, 0, 0, 0);
	struct ptmget pg;
	line("ptm get", u_ioctl(U(ptm), TIOCPTMGET, U(&pg), 0, 0, 0));
	int m = pg.cfd, s = pg.sfd;

	int kq = u_kqueue(0, 0, 0, 0, 0, 0);
	line("clone note", watch(kq, ptm, EVFILT_READ));
	line("clone ready", collect(kq));
	watch(kq, ptm, EVFILT_READ);
	// Removed because collect returns a single event: a ready clone device could hide the master's
	// answer.
	struct kev del = {U(ptm), EVFILT_READ, EV_DELETE, 0, 0, 0};
	u_kevent(U(kq), U(&del), 1, 0, 0, U(&zero));

	line("master poll empty", poll1(m, POLLIN, 0));
	line("master note", watch(kq, m, EVFILT_READ));
	line("master nothing", collect(kq));
	u_write(U(s), U("hi\n"), 3, 0, 0, 0);
	line("master ready", collect(kq));
	line("master data", (int)got.data);	// the newline goes out as CR LF
	line("master poll", poll1(m, POLLIN, 0));
	char buf[32];
	// Without EV_CLEAR an event repeats while data waits, so the queue goes quiet only once this
	// read has emptied the master.
	u_read(U(m), U(buf), sizeof(buf), 0, 0, 0);
	line("master drained", collect(kq));

	int kqs = u_kqueue(0, 0, 0, 0, 0, 0);
	line("slave note", watch(kqs, s, EVFILT_READ));
	line("slave write note", watch(kqs, s, EVFILT_WRITE));
	line("slave writable", collect(kqs));
	line("slave writable filter", got.filter);
	struct kev delw = {U(s), EVFILT_WRITE, EV_DELETE, 0, 0, 0};
	u_kevent(U(kqs), U(&delw), 1, 0, 0, U(&zero));
	// In canonical mode x alone is no readable line; the newline after y completes it, 3 bytes in
	// all.
	u_write(U(m), U("x"), 1, 0, 0, 0);
	line("slave partial line", collect(kqs));
	u_write(U(m), U("y\n"), 2, 0, 0, 0);
	line("slave line", collect(kqs));
	line("slave data", (int)got.data);
	u_read(U(s), U(buf), sizeof(buf), 0, 0, 0);
	int kqw = u_kqueue(0, 0, 0, 0, 0, 0);
	line("master write note", watch(kqw, m, EVFILT_WRITE));
	line("master writable", collect(kqw) == 1 && got.filter == EVFILT_WRITE);
	line("vnode filter on a terminal", watch(kq, s, EVFILT_VNODE));

	// A poll that sleeps is woken by the other side's write.
	int pid = u_fork(0, 0, 0, 0, 0, 0);
	if (pid == 0) {
		// The 50 ms delay gives the parent time to enter its poll first.
		struct ts64 t = {0, 50000000, 0};
		u_nanosleep(U(&t), 0, 0, 0, 0, 0);
		u_write(U(m), U("z\n"), 2, 0, 0, 0);
		// Exits here, or the child would run on into klog and halt the board.
		u_exit(0, 0, 0, 0, 0, 0);
	}
	line("slave poll woken", poll1(s, POLLIN, 5000));
	int st;
	u_wait4(U(pid), U(&st), 0, 0, 0, 0);
	pid = u_fork(0, 0, 0, 0, 0, 0);
	if (pid == 0) {
		struct ts64 t = {0, 50000000, 0};
		u_nanosleep(U(&t), 0, 0, 0, 0, 0);
		u_write(U(s), U("w\n"), 2, 0, 0, 0);
		u_exit(0, 0, 0, 0, 0, 0);
	}
	line("master poll woken", poll1(m, POLLIN, 5000));
	u_wait4(U(pid), U(&st), 0, 0, 0, 0);
}

static void
klog(void)
{
	u_mknod(U("/dev/klog"), S_IFCHR | 0600, DEV(5, 0), 0, 0, 0);
	// Nonblocking, so the drain loop below ends with an error instead of sleeping on an empty log.
	int fd = u_open(U("/dev/klog"), O_RDONLY | O_NONBLOCK, 0, 0, 0, 0);
	int kq = u_kqueue(0, 0, 0, 0, 0, 0);
	line("log note", watch(kq, fd, EVFILT_READ));
	line("log ready", collect(kq));
	line("log data positive", got.data > 0);
	line("log write filter", watch(kq, fd, EVFILT_WRITE));
	static char buf[4096];
	while (u_read(U(fd), U(buf), sizeof(buf), 0, 0, 0) > 0)
		;
	line("log drained", collect(kq));
	line("log poll drained", poll1(fd, POLLIN, 0));
}

int
main(void)
{
	if (u_open(U("/dev/console"), O_RDWR, 0, 0, 0, 0) == 0) {
		u_dup2(0, 1, 0, 0, 0, 0);
		u_dup2(0, 2, 0, 0, 0, 0);
	}
	static const uint32_t noargs[1] = {0};
	line("remount", u_mount(U("ext2fs"), U("/"), 0x10000, U(noargs), sizeof(noargs), 0));
	pty();
	klog();
	out_str("ttykq: done\n");
	out_flush();
	// Waits for the console's output to go out before the halt.
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 0;
}
