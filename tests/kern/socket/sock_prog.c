// Local sockets and FIFOs as a program sees them. Built for the board it is
// /sbin/init: it mounts a tmpfs on /mnt, runs the cases there, one
// "name: answer" line each, and halts. Built for Linux it runs the cases
// POSIX shares in its working directory under qemu-arm. Each build names
// errors from its own table.
#include "lib.h"

// A failing call returns the negated error number, which is the form errname takes; a result of
// zero or more is a count or a descriptor.
int sk_open(const char *, int, int);
int sk_close(int);
int sk_read(int, void *, uint32_t);
int sk_write(int, const void *, uint32_t);
int sk_fork(void);
int sk_wait4(int, int *, int, void *);
int sk_mkdir(const char *, int);
int sk_mount(const char *, const char *, int, const void *, uint32_t);
int sk_reboot(int, const char *);
int sk_poll(void *, uint32_t, int);
int sk_socket(int, int, int);
int sk_bind(int, const void *, uint32_t);
int sk_connect(int, const void *, uint32_t);
int sk_listen(int, int);
int sk_accept(int, void *, uint32_t *);
int sk_socketpair(int, int, int, int *);
int sk_sendto(int, const void *, uint32_t, int, const void *, uint32_t);
int sk_recvfrom(int, void *, uint32_t, int, void *, uint32_t *);
int sk_shutdown(int, int);
int sk_setsockopt(int, int, int, const void *, uint32_t);
int sk_getsockopt(int, int, int, void *, uint32_t *);
int sk_sendmsg(int, const void *, int);
int sk_recvmsg(int, void *, int);
int sk_mknod(const char *, int, int);
int sk_mkfifo(const char *, int);
int sk_kqueue(void);
int sk_ioctl(int, uint32_t, void *);
int sk_dup2(int, int);
int sk_paccept(int, void *, uint32_t *, const void *, int);
int sk_clock_gettime(int, void *);
int sk_kevent(int, const void *, uint32_t, void *, uint32_t, const void *);
int sk_sysctl(const int *, uint32_t, void *, uint32_t *, const void *, uint32_t);
int sk_chroot(const char *);
int sk_getpid(void);
int sk_ktrace(const char *, int, int, int);

enum { AF_LOCAL = 1, SOCK_STREAM = 1, SOCK_DGRAM = 2, SOCK_SEQPACKET = 5, O_RDONLY = 0,
	O_WRONLY = 1, O_RDWR = 2, RB_HALT = 8, MNT_UPDATE = 0x10000, POLLIN = 1 };
#ifdef USERPROG_LINUX
enum { MSG_PEEK = 2, MSG_TRUNC = 0x20, MSG_CTRUNC = 0x8, MSG_WAITALL = 0x100,
	MSG_NOSIGNAL = 0x4000, SOL_SOCKET = 1, O_NONBLOCK = 0x800, O_CREAT = 0x40,
	SO_SNDBUF = 7, SO_RCVBUF = 8 };
enum { EBADF_ = 9, ENXIO_ = 6, EINVAL_ = 22, EPIPE_ = 32, EDOM_ = 33, EAGAIN_ = 11,
	EMSGSIZE_ = 90, EPROTOTYPE_ = 91, ENOTSOCK_ = 88, EADDRINUSE_ = 98, ENOTCONN_ = 107,
	ECONNREFUSED_ = 111, ENOBUFS_ = 105 };
#else
enum { MSG_PEEK = 2, MSG_TRUNC = 0x10, MSG_CTRUNC = 0x20, MSG_WAITALL = 0x40,
	MSG_NOSIGNAL = 0x400, SOL_SOCKET = 0xffff, O_NONBLOCK = 4, O_CREAT = 0x200,
	SO_LINGER = 0x80, SO_RCVTIMEO = 0x100c, SO_SNDBUF = 0x1001, SO_RCVBUF = 0x1002 };
enum { EBADF_ = 9, ENXIO_ = 6, EINVAL_ = 22, EPIPE_ = 32, EDOM_ = 33, EAGAIN_ = 35,
	EMSGSIZE_ = 40, EPROTOTYPE_ = 41, ENOTSOCK_ = 38, EADDRINUSE_ = 48, ENOTCONN_ = 57,
	ECONNREFUSED_ = 61, ENOBUFS_ = 55 };
#endif

struct iov { void *base; uint32_t len; };
// Passed to the kernel as it stands, so the order and sizes of the fields are fixed. A receive
// writes controllen and flags back, so a msg used for a second receive needs its controllen set
// again.
struct msg {
	void *name;
	uint32_t namelen;
	struct iov *iov;
	int iovlen;
	void *control;
	uint32_t controllen;
	int flags;
};
// The len of a control message counts this 12-byte header as well as the data: one descriptor
// makes 12 + 4 = 16.
struct cmsg { uint32_t len; int level, type; };
// The same bytes serve both builds: a 16-bit family of 1 reads on the board
// as length 1 and family 0, which the kernel takes as the older layout.
struct sun { uint16_t family; char path[104]; };
struct pollfd { int32_t fd; int16_t events, revents; };

// The directory path() puts before each name. On the board main sets it to /mnt before any case
// runs.
static const char *dir = ".";

static int
memcmp(const void *a, const void *b, uint32_t n)
{
	const unsigned char *x = a, *y = b;
	for (uint32_t i = 0; i < n; i++)
		if (x[i] != y[i])
			return x[i] - y[i];
	return 0;
}
// Scratch space shared by the cases; nothing in it survives from one case to the next.
static char buf[4096];

// Any result that is not negative prints as "0", so a descriptor's number, which depends on what
// else is open, never shows up in an answer.
static const char *
errname(int r)
{
	if (r >= 0)
		return "0";
	switch (-r) {
	case 1: return "EPERM";
	case EBADF_: return "EBADF";
	case ENXIO_: return "ENXIO";
	case EINVAL_: return "EINVAL";
	case EPIPE_: return "EPIPE";
	case EDOM_: return "EDOM";
	case EAGAIN_: return "EAGAIN";
	case EMSGSIZE_: return "EMSGSIZE";
	case EPROTOTYPE_: return "EPROTOTYPE";
	case ENOTSOCK_: return "ENOTSOCK";
	case EADDRINUSE_: return "EADDRINUSE";
	case ENOTCONN_: return "ENOTCONN";
	case ECONNREFUSED_: return "ECONNREFUSED";
	case ENOBUFS_: return "ENOBUFS";
#ifndef USERPROG_LINUX
	// Board numbers only: on Linux 36, 37 and 53 mean other errors and must fall through to
	// "other".
	case 36: return "EINPROGRESS";
	case 37: return "EALREADY";
	case 53: return "ECONNABORTED";
#endif
	default: return "other";
	}
}

// Flushed line by line, so the answers already given are out even if a later case hangs or dies.
static void
line(const char *prefix, const char *name, const char *answer)
{
	out_str(prefix);
	out_str(name);
	out_str(": ");
	out_str(answer);
	out_nl();
	out_flush();
}

static void
linen(const char *prefix, const char *name, int v)
{
	out_str(prefix);
	out_str(name);
	out_str(": ");
	out_dec(v);
	out_nl();
	out_flush();
}

// The copy loops write no terminator; the memset supplies it. No length is checked, so directory,
// slash and name must stay under 104 bytes together. FIFO cases also use the resulting path as a
// plain C string.
static void
path(struct sun *a, const char *name)
{
	memset(a, 0, sizeof(*a));
	a->family = AF_LOCAL;
	char *p = a->path;
	for (const char *s = dir; *s; s++)
		*p++ = *s;
	*p++ = '/';
	for (const char *s = name; *s; s++)
		*p++ = *s;
}

static int
mkfifo_(const char *p)
{
#ifdef USERPROG_LINUX
	return sk_mknod(p, 0010000 | 0666, 0);
#else
	return sk_mkfifo(p, 0666);
#endif
}

// Gives the raw wait status: the low seven bits hold the signal that ended the child, and are 0
// after a normal exit.
static int
wait_status(int pid)
{
	int st = 0;
	sk_wait4(pid, &st, 0, 0);
	return st;
}

static void
pause_ms(int ms)
{
	sk_poll(0, 0, ms);
}

// The lowest free descriptor, as a count of what the process holds.
static int
lowest_fd(void)
{
	// The open takes the lowest free number and the close gives it back, so measuring changes
	// nothing. Where /dev/null cannot be opened, a socket takes the slot instead.
	int fd = sk_open("/dev/null", O_RDONLY, 0);
	if (fd < 0)
		fd = sk_socket(AF_LOCAL, SOCK_STREAM, 0);
	sk_close(fd);
	return fd;
}

// Sends one data byte with the descriptor attached, so a receiver sees a result of 1. The sender's
// own descriptor stays open, and callers close it when the queued message is to hold the last
// reference.
static int
send_fd(int s, int fd)
{
	struct { struct cmsg h; int fd; } c = {{16, SOL_SOCKET, 1}, fd};
	struct iov v = {"x", 1};
	struct msg m = {0, 0, &v, 1, &c, sizeof(c), 0};
	return sk_sendmsg(s, &m, 0);
}

static void
posix_cases(const char *pre)
{
	int sv[2], r;
	char a[16];
	r = sk_socketpair(AF_LOCAL, SOCK_STREAM, 0, sv);
	line(pre, "socketpair", errname(r));
	sk_write(sv[0], "hello", 5);
	// The three reads fill bytes 0-4, 5-9 and 10-14 of the array. Only five bytes were ever
	// written, so a peek that consumed them would leave the next read waiting.
	int p1 = sk_recvfrom(sv[1], a, 5, MSG_PEEK, 0, 0);
	int p2 = sk_recvfrom(sv[1], a + 5, 5, MSG_PEEK, 0, 0);
	int rd = sk_read(sv[1], a + 10, 5);
	linen(pre, "peek twice", p1 == 5 && p2 == 5 && rd == 5 && memcmp(a, a + 5, 5) == 0 &&
	    memcmp(a, a + 10, 5) == 0);

	// Poll: not readable, then readable.
	struct pollfd pf = {sv[1], POLLIN, 0};
	r = sk_poll(&pf, 1, 0);
	linen(pre, "poll empty", r);
	sk_write(sv[0], "z", 1);
	r = sk_poll(&pf, 1, 0);
	// Joins both results in one number: 101 means one descriptor ready and its readable bit set.
	linen(pre, "poll data", r * 100 + (pf.revents & POLLIN));
	sk_read(sv[1], a, 1);

	// MSG_WAITALL ended by the peer's shutdown.
	int pid = sk_fork();
	// The first pause lets the parent start waiting, and the second leaves it with 3 of its 100
	// bytes for a while, so a receive that returned on the first data would not be told apart by
	// count but the wait itself is exercised. The shutdown is needed because the child's exit
	// alone would not end the stream: the parent holds sv[0] too.
	if (pid == 0) {
		pause_ms(50);
		sk_write(sv[0], "abc", 3);
		pause_ms(50);
		sk_shutdown(sv[0], 1);
		sys_exit(0);
	}
	r = sk_recvfrom(sv[1], buf, 100, MSG_WAITALL, 0, 0);
	linen(pre, "waitall short", r);
	wait_status(pid);

	// EPIPE: SIGPIPE kills the writer, unless MSG_NOSIGNAL.
	sk_close(sv[1]);
	// The write is done in a child so that the signal ends the child and not the test; the answer
	// is the number of that signal, 13 for SIGPIPE.
	pid = sk_fork();
	if (pid == 0) {
		sk_write(sv[0], "x", 1);
		sys_exit(0);
	}
	linen(pre, "sigpipe status", wait_status(pid) & 0x7f);
	r = sk_sendto(sv[0], "x", 1, MSG_NOSIGNAL, 0, 0);
	line(pre, "nosignal", errname(r));
	sk_close(sv[0]);

	// A large write (loaned on the board) delivers what the buffer held at
	// the time of the write, also when the writer changes it afterwards.
	{
		static char big[100000], back[100000];
		int bsz = 200000;
		// One process writes everything before it reads anything, so the two sockets must be able
		// to hold all 100000 bytes, or the blocking write would wait for a reader that never
		// comes.
		sk_socketpair(AF_LOCAL, SOCK_STREAM, 0, sv);
		sk_setsockopt(sv[0], SOL_SOCKET, 0x1001, &bsz, 4);
		sk_setsockopt(sv[1], SOL_SOCKET, 0x1002, &bsz, 4);
		for (int i = 0; i < (int)sizeof(big); i++)
			big[i] = (char)(i * 7 + 3);
		int w = sk_write(sv[0], big, sizeof(big));
		// Wiping the source right after the write exposes a kernel that still reads from the
		// caller's pages. The check therefore recomputes the pattern instead of comparing with
		// big: byte 0 is 3, byte 37 is 262, cut to 6.
		memset(big, 0, sizeof(big));
		int got = 0;
		// A stream read may return less than asked, so reads are added up until w bytes are in. A
		// failed or short write also ends as 0, because got must equal the full size.
		while (got < w) {
			int n = sk_read(sv[1], back + got, sizeof(back) - got);
			if (n <= 0)
				break;
			got += n;
		}
		int same = got == (int)sizeof(big);
		for (int i = 0; same && i < got; i++)
			same = back[i] == (char)(i * 7 + 3);
		linen(pre, "large write intact", same);
		sk_close(sv[0]);
		sk_close(sv[1]);
	}

	// Datagrams: a short read truncates, the next read gets the next one.
	sk_socketpair(AF_LOCAL, SOCK_DGRAM, 0, sv);
	memset(buf, 'd', 100);
	sk_write(sv[0], buf, 100);
	sk_write(sv[0], "next", 4);
	struct iov v = {buf, 10};
	struct msg m = {0, 0, &v, 1, 0, 0, 0};
	// The vector has room for 10 bytes, so the other 90 of this datagram are dropped and MSG_TRUNC
	// reports it. The next read must then return the 4 bytes of "next", not the remainder.
	r = sk_recvmsg(sv[1], &m, 0);
	linen(pre, "dgram 10 of 100", r);
	linen(pre, "dgram trunc", (m.flags & MSG_TRUNC) != 0);
	r = sk_read(sv[1], buf, 100);
	linen(pre, "dgram next", r);

	// Vectors: 1,024 work, 1,025 do not.
	static struct iov many[1025];
	// All entries point at the same byte, so 1024 vectors make one datagram of 1024 bytes, which
	// the read below drains from the queue in one go.
	for (int i = 0; i < 1025; i++) {
		many[i].base = buf;
		many[i].len = 1;
	}
	struct msg mm = {0, 0, many, 1024, 0, 0, 0};
	r = sk_sendmsg(sv[0], &mm, 0);
	linen(pre, "1024 vectors", r);
	mm.iovlen = 1025;
	r = sk_sendmsg(sv[0], &mm, 0);
	line(pre, "1025 vectors", errname(r));
	sk_read(sv[1], buf, sizeof(buf));
	sk_close(sv[0]);
	sk_close(sv[1]);

	// A control buffer too small for one descriptor: cut, nothing installed.
	sk_socketpair(AF_LOCAL, SOCK_STREAM, 0, sv);
	// Taken before the extra socket is opened, and that one is closed again after sending. A
	// descriptor installed by the cut receive would therefore take this number and make the later
	// lowest_fd() differ.
	int before = lowest_fd();
	int fd = sk_socket(AF_LOCAL, SOCK_DGRAM, 0);
	r = send_fd(sv[0], fd);
	sk_close(fd);
	// Eight bytes do not even hold the 12-byte header, so the descriptor in the message has
	// nowhere to go.
	char small[8];
	struct iov v2 = {a, 1};
	struct msg m2 = {0, 0, &v2, 1, small, sizeof(small), 0};
	r = sk_recvmsg(sv[1], &m2, 0);
	linen(pre, "ctrunc read", r);
	linen(pre, "ctrunc flag", (m2.flags & MSG_CTRUNC) != 0);
	linen(pre, "fds unchanged", lowest_fd() == before);
	// A descriptor that does arrive works.
	int pp[2];
	sk_socketpair(AF_LOCAL, SOCK_STREAM, 0, pp);
	send_fd(sv[0], pp[0]);
	// From here only the queued message keeps this socket alive. The write through the received
	// descriptor must still reach pp[1], which shows that the reference travelled with the
	// message.
	sk_close(pp[0]);
	struct { struct cmsg h; int fd; } c = {{0, 0, 0}, -1};
	struct msg m3 = {0, 0, &v2, 1, &c, sizeof(c), 0};
	r = sk_recvmsg(sv[1], &m3, 0);
	int got = c.fd;
	sk_write(got, "p", 1);
	r = sk_read(pp[1], a, 1);
	linen(pre, "passed descriptor works", r == 1 && a[0] == 'p' && c.h.len == 16);
	sk_close(got);
	sk_close(pp[1]);
	sk_close(sv[0]);
	sk_close(sv[1]);

	// Names in the file system.
	struct sun sa, sb;
	path(&sa, "sock");
	int ls = sk_socket(AF_LOCAL, SOCK_STREAM, 0);
	line(pre, "bind", errname(sk_bind(ls, &sa, sizeof(sa))));
	int c1 = sk_socket(AF_LOCAL, SOCK_STREAM, 0);
	line(pre, "connect not listening", errname(sk_connect(c1, &sa, sizeof(sa))));
	sk_listen(ls, 5);
	// The same process connects and accepts, so connect has to finish before the accept; the queue
	// made by listen holds the connection until then.
	line(pre, "connect", errname(sk_connect(c1, &sa, sizeof(sa))));
	int as = sk_accept(ls, 0, 0);
	sk_write(c1, "hi", 2);
	linen(pre, "accepted read", sk_read(as, a, 2));
	int c2 = sk_socket(AF_LOCAL, SOCK_STREAM, 0);
	line(pre, "bind in use", errname(sk_bind(c2, &sa, sizeof(sa))));
	int d = sk_socket(AF_LOCAL, SOCK_DGRAM, 0);
	line(pre, "connect other type", errname(sk_connect(d, &sa, sizeof(sa))));
	path(&sb, "dsock");
	int d2 = sk_socket(AF_LOCAL, SOCK_DGRAM, 0);
	sk_bind(d2, &sb, sizeof(sb));
	r = sk_sendto(d, "dg", 2, 0, &sb, sizeof(sb));
	linen(pre, "sendto path", r);
	linen(pre, "recv path", sk_read(d2, a, 16));
	sk_close(as);
	sk_close(c1);
	sk_close(c2);
	sk_close(d);
	sk_close(d2);
	sk_close(ls);

	// FIFOs.
	struct sun fa;
	// This FIFO is never removed, and board_cases depends on that: it later connects to the same
	// path as a file that is no socket.
	path(&fa, "fifo");
	line(pre, "mkfifo", errname(mkfifo_(fa.path)));
	// The order walks through the open rules: a non-blocking writer is refused while nobody reads,
	// a non-blocking reader opens at once, and after that the same write open succeeds.
	line(pre, "fifo nonblock write open", errname(sk_open(fa.path, O_WRONLY | O_NONBLOCK, 0)));
	int rfd = sk_open(fa.path, O_RDONLY | O_NONBLOCK, 0);
	line(pre, "fifo nonblock read open", errname(rfd));
	// Without a writer an empty FIFO reads as end of file, printed as "0"; with one open, the same
	// read below gives EAGAIN.
	line(pre, "fifo read empty no writer", errname(sk_read(rfd, a, 1)));
	int wfd = sk_open(fa.path, O_WRONLY | O_NONBLOCK, 0);
	line(pre, "fifo write open", errname(wfd));
	line(pre, "fifo read empty writer", errname(sk_read(rfd, a, 1)));
	sk_write(wfd, "fifo!", 5);
	// The writer closes before the data is read, so the five bytes must outlive it, and only the
	// following read returns 0.
	sk_close(wfd);
	linen(pre, "fifo data", sk_read(rfd, a, 16));
	linen(pre, "fifo eof", sk_read(rfd, a, 16));
	sk_close(rfd);
	pid = sk_fork();
	if (pid == 0) {
		pause_ms(100);
		int w = sk_open(fa.path, O_WRONLY, 0);
		sk_write(w, "w", 1);
		sk_close(w);
		sys_exit(0);
	}
	// This open blocks until the child opens the other end 100 ms later, and the read then waits
	// for its byte.
	rfd = sk_open(fa.path, O_RDONLY, 0);
	linen(pre, "fifo blocking open read", sk_read(rfd, a, 1));
	sk_close(rfd);
	wait_status(pid);
}

#ifndef USERPROG_LINUX
static void trace_cases(const char *);

static void
board_cases(const char *pre)
{
	int sv[2], r;
	sk_socketpair(AF_LOCAL, SOCK_STREAM, 0, sv);
	// One byte short of the 12-byte control header.
	char ctl[11];
	memset(ctl, 0, sizeof(ctl));
	struct iov v = {"x", 1};
	struct msg m = {0, 0, &v, 1, ctl, sizeof(ctl), 0};
	line(pre, "control 11 bytes", errname(sk_sendmsg(sv[0], &m, 0)));
	struct { int32_t on, secs; } lg = {1, 65536};
	line(pre, "linger 65536", errname(sk_setsockopt(sv[0], SOL_SOCKET, SO_LINGER, &lg, 8)));
	// Packed to the 12 bytes passed as the option length; natural alignment of the 64-bit field
	// would pad the struct to 16.
	struct { int64_t sec; int32_t usec; } __attribute__((packed, aligned(4))) tv = {0, 1};
	sk_setsockopt(sv[0], SOL_SOCKET, SO_RCVTIMEO, &tv, 12);
	// Cleared so that the printed value can only come from the kernel, which shows what it made of
	// a 1 microsecond limit.
	memset(&tv, 0, sizeof(tv));
	uint32_t len = 12;
	sk_getsockopt(sv[0], SOL_SOCKET, SO_RCVTIMEO, &tv, &len);
	linen(pre, "rcvtimeo 1us", (int)tv.usec);
	int kq = sk_kqueue();
	struct { struct cmsg h; int fd; } c = {{16, SOL_SOCKET, 1}, kq};
	struct msg m2 = {0, 0, &v, 1, &c, sizeof(c), 0};
	line(pre, "pass kqueue", errname(sk_sendmsg(sv[0], &m2, 0)));
	sk_close(kq);
	// A lingering close of a connected local stream socket returns at once.
	lg.secs = 5;
	sk_setsockopt(sv[0], SOL_SOCKET, SO_LINGER, &lg, 8);
	line(pre, "linger close", errname(sk_close(sv[0])));
	sk_close(sv[1]);
	// kqueue on a socket: read data and end of file, write space.
	{
		struct kev { uint32_t ident; int32_t filter; uint32_t flags, fflags; int64_t data;
			uint32_t udata; } __attribute__((packed, aligned(4))) ch[2], ev[2];
		struct { int64_t sec; int32_t nsec, pad; } zero = {0, 0, 0};
		int kq2 = sk_kqueue();
		sk_socketpair(AF_LOCAL, SOCK_STREAM, 0, sv);
		memset(ch, 0, sizeof(ch));
		ch[0].ident = (uint32_t)sv[1];
		ch[0].filter = 0;
		ch[0].flags = 1;
		ch[1].ident = (uint32_t)sv[0];
		ch[1].filter = 1;
		ch[1].flags = 1;
		int n = sk_kevent(kq2, ch, 2, ev, 2, &zero);
		// Encodes count and filter together: 11 is a single event from the write filter (1), while
		// two events would give 29. The zero timeout keeps the call from waiting.
		linen(pre, "kevent write only", n * 10 + (n == 1 ? ev[0].filter : 9));
		sk_write(sv[0], "abc", 3);
		// No changes are passed, as the registrations from the first call persist. The write event
		// is reported again too, so the loop looks for the read filter (0) and takes its byte
		// count, 3.
		n = sk_kevent(kq2, 0, 0, ev, 2, &zero);
		int rd = -1;
		for (int i = 0; i < n; i++)
			if (ev[i].filter == 0)
				rd = (int)ev[i].data;
		linen(pre, "kevent read data", rd);
		sk_close(sv[0]);
		// The three bytes are still unread, so end of file has to show as flag 0x8000 on the read
		// event and not as an absence of data.
		n = sk_kevent(kq2, 0, 0, ev, 2, &zero);
		int eof = 0;
		for (int i = 0; i < n; i++)
			if (ev[i].filter == 0 && (ev[i].flags & 0x8000))
				eof = 1;
		linen(pre, "kevent read eof", eof);
		sk_close(sv[1]);
		sk_close(kq2);
	}
	// kern.somaxkva refuses less than 16 MiB.
	{
		int mib[2] = {1, 73}, v = 1 << 20, old = 0;
		uint32_t ol = 4;
		line(pre, "somaxkva 1 MiB", errname(sk_sysctl(mib, 2, 0, 0, &v, 4)));
		// Reading the value back shows whether the refused write left the old limit in place.
		sk_sysctl(mib, 2, &old, &ol, 0, 0);
		linen(pre, "somaxkva MiB", old >> 20);
	}
	// Accepting: a non-blocking listener without connections, a connect
	// that waits for the accept, a listener shut down for reading.
	{
		struct sun la;
		path(&la, "lsock");
		int ls = sk_socket(AF_LOCAL, SOCK_STREAM, 0);
		sk_bind(ls, &la, sizeof(la));
		sk_listen(ls, 4);
		int on = 1;
		sk_ioctl(ls, 0x8004667eu, &on);
		line(pre, "accept none", errname(sk_accept(ls, 0, 0)));
		int cs = sk_socket(AF_LOCAL, SOCK_STREAM, 0);
		sk_setsockopt(cs, 0, 2, &on, 4);
		// This connect would wait for an accept that the same process makes further down, so the
		// socket must not block. The first connect starts the attempt, the second meets it still
		// pending, and the accept completes it.
		sk_ioctl(cs, 0x8004667eu, &on);
		line(pre, "connwait connect", errname(sk_connect(cs, &la, sizeof(la))));
		line(pre, "connwait again", errname(sk_connect(cs, &la, sizeof(la))));
		int as = sk_accept(ls, 0, 0);
		line(pre, "connwait accept", errname(as));
		linen(pre, "connwait write", sk_write(cs, "c", 1));
		sk_close(as);
		sk_close(cs);
		int off = 0;
		// The listener blocks again, so a non-blocking accepted socket can only come from the flag
		// given to paccept. It also means the accept after the shutdown has to fail by itself
		// instead of answering that nothing is there yet.
		sk_ioctl(ls, 0x8004667eu, &off);
		// paccept with a signal mask and SOCK_NONBLOCK: the new socket
		// does not block.
		int c2 = sk_socket(AF_LOCAL, SOCK_STREAM, 0);
		sk_connect(c2, &la, sizeof(la));
		uint32_t mask[4] = {0, 0, 0, 0};
		int p2 = sk_paccept(ls, 0, 0, mask, 0x20000000);
		line(pre, "paccept nonblock read", errname(sk_read(p2, buf, 1)));
		sk_close(p2);
		sk_close(c2);
		sk_shutdown(ls, 0);
		line(pre, "accept after shutdown", errname(sk_accept(ls, 0, 0)));
		sk_close(ls);
	}
	// A datagram the receiver has no room for.
	{
		int dv[2], tiny = 64;
		sk_socketpair(AF_LOCAL, SOCK_DGRAM, 0, dv);
		sk_setsockopt(dv[1], SOL_SOCKET, 0x1002, &tiny, 4);
		line(pre, "dgram receiver full", errname(sk_write(dv[0], buf, 1000)));
		sk_close(dv[0]);
		sk_close(dv[1]);
	}
	// After the last writer's end of file, a blocking read waits for the
	// next writer.
	{
		struct sun fb;
		char a[4] = {0};
		path(&fb, "fifo2");
		mkfifo_(fb.path);
		// Opening the reader without blocking lets one process hold both ends: with a reader
		// present, the writer's blocking open returns at once.
		int r0 = sk_open(fb.path, O_RDONLY | O_NONBLOCK, 0);
		int w0 = sk_open(fb.path, O_WRONLY, 0);
		sk_close(w0);
		int eof0 = sk_read(r0, a, 1);
		int pid = sk_fork();
		if (pid == 0) {
			pause_ms(100);
			int w = sk_open(fb.path, O_WRONLY, 0);
			sk_write(w, "n", 1);
			sk_close(w);
			sys_exit(0);
		}
		// Blocking from here on.
		int fl = 0;
		sk_ioctl(r0, 0x8004667eu, &fl);
		int n = sk_read(r0, a, 1);
		// The expected answer is 11: 0 for the first end of file, one byte read, and that byte an
		// 'n'. A second read that returned end of file at once would print 0.
		linen(pre, "fifo read after eof waits", eof0 * 100 + n * 10 + (a[0] == 'n'));
		wait_status(pid);
		sk_close(r0);
	}
	// A non-socket path.
	struct sun fa;
	path(&fa, "fifo");
	int s = sk_socket(AF_LOCAL, SOCK_STREAM, 0);
	line(pre, "connect not a socket", errname(sk_connect(s, &fa, sizeof(fa))));
	sk_close(s);
	// Credentials, once per stream connection.
	sk_socketpair(AF_LOCAL, SOCK_STREAM, 0, sv);
	int one = 1;
	// Set on the receiving end, and before the writes, so that both bytes are sent while the
	// option is on.
	sk_setsockopt(sv[1], 0, 1, &one, 4);
	sk_write(sv[0], "a", 1);
	sk_write(sv[0], "b", 1);
	char cb[64];
	char a[4];
	struct iov v2 = {a, 1};
	struct msg m3 = {0, 0, &v2, 1, cb, sizeof(cb), 0};
	r = sk_recvmsg(sv[1], &m3, 0);
	int first = (int)m3.controllen;
	// A fresh msg, because the first receive overwrote controllen. The second answer is the
	// control length itself, 0 when no credentials came.
	struct msg m4 = {0, 0, &v2, 1, cb, sizeof(cb), 0};
	r = sk_recvmsg(sv[1], &m4, 0);
	linen(pre, "creds first", first > 0);
	linen(pre, "creds second", (int)m4.controllen);
	(void)r;
	sk_close(sv[0]);
	sk_close(sv[1]);

	// Credentials with every datagram while the receiver asks.
	{
		int dv[2];
		char cb2[64];
		sk_socketpair(AF_LOCAL, SOCK_DGRAM, 0, dv);
		sk_setsockopt(dv[1], 0, 1, &one, 4);
		sk_write(dv[0], "1", 1);
		sk_write(dv[0], "2", 1);
		int withcreds = 0;
		for (int i = 0; i < 2; i++) {
			struct iov dvv = {a, 1};
			struct msg dm = {0, 0, &dvv, 1, cb2, sizeof(cb2), 0};
			if (sk_recvmsg(dv[1], &dm, 0) == 1 && dm.controllen > 0 &&
			    ((struct cmsg *)cb2)->type == 4)
				withcreds++;
		}
		linen(pre, "dgram creds", withcreds);
		sk_close(dv[0]);
		sk_close(dv[1]);
	}

	// At most maxfiles / 2 (886) files in flight; a refused message
	// leaves no count behind.
	static struct { struct cmsg h; int fd[887]; } many;
	sk_socketpair(AF_LOCAL, SOCK_STREAM, 0, sv);
	int big = 1 << 16;
	sk_setsockopt(sv[1], SOL_SOCKET, 0x1002, &big, 4);
	many.h.level = SOL_SOCKET;
	many.h.type = 1;
	// The same socket fills every slot, so the limit has to count passed references, not distinct
	// open files.
	for (int i = 0; i < 887; i++)
		many.fd[i] = sv[0];
	many.h.len = 12 + 4 * 887;
	struct iov vm = {"m", 1};
	struct msg mm = {0, 0, &vm, 1, &many, many.h.len, 0};
	line(pre, "rights 887", errname(sk_sendmsg(sv[0], &mm, 0)));
	many.h.len = 12 + 4 * 886;
	mm.controllen = many.h.len;
	// The header's len and controllen both shrink to 12 + 4 * 886 = 3556. Had the refused 887
	// stayed counted, this message would fail as well; it prints 1, its data byte.
	linen(pre, "rights 886", sk_sendmsg(sv[0], &mm, 0));
	sk_close(sv[0]);
	sk_close(sv[1]);

	// A stream receiver without room for the control: the send fails.
	sk_socketpair(AF_LOCAL, SOCK_STREAM, 0, sv);
	int tiny = 16;
	sk_setsockopt(sv[1], SOL_SOCKET, 0x1002, &tiny, 4);
	struct { struct cmsg h; int fd; } rc = {{16, SOL_SOCKET, 1}, sv[0]};
	struct iov vb = {buf, 100};
	struct msg mb = {0, 0, &vb, 1, &rc, sizeof(rc), 0};
	line(pre, "stream control refused", errname(sk_sendmsg(sv[0], &mb, 0)));
	sk_close(sv[0]);
	sk_close(sv[1]);

	// A cycle: each socket of a pair queued on the other, both closed; a
	// third socket rides along and is closed with them by the collector.
	int cyc[2], wit[2];
	sk_socketpair(AF_LOCAL, SOCK_STREAM, 0, cyc);
	sk_socketpair(AF_LOCAL, SOCK_STREAM, 0, wit);
	// Sending on cyc[0] queues on cyc[1] and the reverse, so after the closes each socket is
	// referenced only from the other's queue, and plain reference counts never reach zero.
	send_fd(cyc[0], cyc[0]);
	send_fd(cyc[1], cyc[1]);
	send_fd(cyc[0], wit[0]);
	sk_close(wit[0]);
	sk_close(cyc[0]);
	sk_close(cyc[1]);
	// wit[1] turns readable only when wit[0], held by the cycle, is finally closed. The five
	// seconds allow for a collector that runs after the closes return.
	struct pollfd wp = {wit[1], POLLIN, 0};
	linen(pre, "cycle collected", sk_poll(&wp, 1, 5000));
	linen(pre, "witness eof", sk_read(wit[1], a, 1));
	sk_close(wit[1]);

	// A process in a changed root is not handed a directory outside it;
	// one inside it arrives.
	int pid = sk_fork();
	// The root change cannot be undone here, so a child takes it and exits. /mnt must be opened
	// and sent before the chroot, since the path no longer leads there afterwards.
	if (pid == 0) {
		int jv[2];
		sk_socketpair(AF_LOCAL, SOCK_STREAM, 0, jv);
		sk_mkdir("/mnt/jail", 0755);
		int out = sk_open("/mnt", O_RDONLY, 0);
		send_fd(jv[0], out);
		sk_close(out);
		sk_chroot("/mnt/jail");
		struct { struct cmsg h; int fd; } jc;
		struct iov jvv = {a, 1};
		struct msg jm = {0, 0, &jvv, 1, &jc, sizeof(jc), 0};
		int r1 = sk_recvmsg(jv[1], &jm, 0);
		line(pre, "chroot outside directory", errname(r1));
		// A refused message leaves its data byte behind.
		if (r1 < 0)
			sk_read(jv[1], a, 1);
		int in = sk_open("/", O_RDONLY, 0);
		send_fd(jv[0], in);
		sk_close(in);
		// The earlier receive may have changed controllen, so the full size is restored before the
		// msg is used again.
		jm.controllen = sizeof(jc);
		linen(pre, "chroot inside directory", sk_recvmsg(jv[1], &jm, 0) == 1 &&
		    jm.controllen == 16 && jc.fd >= 0);
		sys_exit(0);
	}
	wait_status(pid);
	trace_cases(pre);
}

// The records a traced process leaves in its trace file: the user
// records of the arguments and results the socket calls copy, and the
// data sent.
static void
traced_calls(const char *file)
{
	// Runs in a child and never returns, so only these calls are traced and the parent can read
	// the finished file. The mask has one bit per record kind: bits 4 and 8 give 272.
	enum { KTR_GENIO = 4, KTR_USER = 8, VERSION_2 = 2 << 24 };
	if (sk_ktrace(file, VERSION_2, (1 << KTR_GENIO) | (1 << KTR_USER), sk_getpid()) != 0)
		sys_exit(1);
	struct sun sa, from;
	path(&sa, "trc");
	int d1 = sk_socket(AF_LOCAL, SOCK_DGRAM, 0);
	sk_bind(d1, &sa, sizeof(sa));
	int d2 = sk_socket(AF_LOCAL, SOCK_DGRAM, 0);
	sk_sendto(d2, "hello", 5, 0, &sa, sizeof(sa));
	uint32_t fromlen = sizeof(from);
	char a[16];
	sk_recvfrom(d1, a, sizeof(a), 0, &from, &fromlen);
	int sv[2];
	sk_socketpair(AF_LOCAL, SOCK_STREAM, 0, sv);
	send_fd(sv[0], sv[0]);
	struct { struct cmsg h; int fd; } c;
	struct iov v = {a, 1};
	struct msg m = {0, 0, &v, 1, &c, sizeof(c), 0};
	sk_recvmsg(sv[1], &m, 0);
	sk_ktrace(file, 1, (1 << KTR_GENIO) | (1 << KTR_USER), sk_getpid());
	sys_exit(0);
}

// Matches the whole name, not just a prefix. It stops at the first difference and so reads at most
// one byte more than the name is long.
static int
id_is(const char *body, const char *id)
{
	int i = 0;
	while (id[i] != '\0' && body[i] == id[i])
		i++;
	return id[i] == '\0' && body[i] == '\0';
}

static void
trace_cases(const char *pre)
{
	static const char file[] = "/mnt/ktr";
	sk_close(sk_open(file, O_WRONLY | O_CREAT, 0644));
	int pid = sk_fork();
	if (pid == 0)
		traced_calls(file);
	wait_status(pid);
	// The trace file's writer finishes once the process is gone.
	pause_ms(200);
	static char t[8192];
	int fd = sk_open(file, O_RDONLY, 0);
	int n = sk_read(fd, t, sizeof(t));
	sk_close(fd);
	static const char *const ids[] = {"mbsoname", "msghdr", "sockname", "mbcontrol",
		"msgcontrol"};
	int counts[5] = {0}, sent = 0, hello = 0;
	// Each record is a 48-byte header, with the length at byte 0 and the type at byte 4, followed
	// by len bytes. The fields are copied out because records need not start aligned: one with 13
	// bytes of data moves the offset by 61. A negative length or a record cut off by the end of
	// the buffer stops the walk.
	for (int off = 0; n > 0 && off + 48 <= n;) {
		int len;
		int16_t type;
		memcpy(&len, t + off, 4);
		memcpy(&type, t + off + 4, 2);
		const char *body = t + off + 48;
		if (len < 0 || off + 48 + len > n)
			break;
		if (type == 8 && len >= 20)
			for (int i = 0; i < 5; i++)
				counts[i] += id_is(body, ids[i]);
		if (type == 4 && len > 8 && body[4] == 1) {
			sent++;
			// Eight bytes precede the data in such a record, so "hello" has a length of 8 + 5 =
			// 13.
			hello += len == 13 && memcmp(body + 8, "hello", 5) == 0;
		}
		off += 48 + len;
	}
	char name[32];
	for (int i = 0; i < 5; i++) {
		memset(name, 0, sizeof(name));
		memcpy(name, "trace ", 6);
		for (int j = 0; ids[i][j] != '\0'; j++)
			name[6 + j] = ids[i][j];
		linen(pre, name, counts[i]);
	}
	linen(pre, "trace sent", sent);
	linen(pre, "trace sent hello", hello);
}
#endif

#ifdef BENCH
// BENCH MiB through a local stream socket in 64 KiB writes, from a child
// to its parent.
static char bulk[65536];

static void
bench(void)
{
	int sv[2];
	sk_socketpair(AF_LOCAL, SOCK_STREAM, 0, sv);
	// Both builds ask for the same buffers, so neither runs on its own
	// defaults.
	int bsz = BENCH_SOCKBUF;
	if (sk_setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &bsz, 4) != 0 ||
	    sk_setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &bsz, 4) != 0) {
		out_str("sock-setsockopt failed\n");
		out_flush();
		return;
	}
	// Sixteen writes of 64 KiB make one MiB.
	const int writes = BENCH * 16;
	out_str("sock-start\n");
	out_flush();
#ifdef USERPROG_LINUX
	struct { int32_t sec, nsec; } t0, t1;
	sk_clock_gettime(1, &t0);
#else
	sk_ioctl(1, 0x2000745eu, 0);
#endif
	int pid = sk_fork();
	if (pid == 0) {
		sk_close(sv[1]);
		for (int i = 0; i < writes; i++)
			for (uint32_t done = 0; done < sizeof(bulk);) {
				// A write may take only part of the block, so the rest is offered again until all
				// 65536 bytes are through.
				int n = sk_write(sv[0], bulk + done, sizeof(bulk) - done);
				if (n <= 0)
					sys_exit(1);
				done += (uint32_t)n;
			}
		sys_exit(0);
	}
	// The parent must drop its copy of the writing end, or its reads would never see end of file
	// after the child exits.
	sk_close(sv[0]);
	uint64_t total = 0;
	for (;;) {
		int n = sk_read(sv[1], bulk, sizeof(bulk));
		if (n <= 0)
			break;
		total += (uint32_t)n;
	}
	wait_status(pid);
#ifdef USERPROG_LINUX
	sk_clock_gettime(1, &t1);
	out_str("sock-us ");
	// The nanosecond part may be negative and still comes out right: from 5.9 s to 7.1 s it is
	// 2000000 - 800000 = 1200000.
	out_dec((int)((t1.sec - t0.sec) * 1000000 + (t1.nsec - t0.nsec) / 1000));
	out_nl();
#endif
	// The 64-bit product matters from 2048 MiB on, where an int would overflow. A child that
	// stopped early shows up as "sock-short".
	out_str(total == (uint64_t)writes * 65536 ? "sock-done\n" : "sock-short\n");
	out_flush();
}
#endif

int
main(void)
{
#ifdef BENCH
#ifndef USERPROG_LINUX
	if (sk_open("/dev/console", O_RDWR, 0) == 0) {
		sk_dup2(0, 1);
		sk_dup2(0, 2);
	}
#endif
	bench();
#ifdef USERPROG_LINUX
	sys_exit(0);
#else
	sk_ioctl(1, 0x2000745eu, 0);
	sk_reboot(RB_HALT, 0);
	return 1;
#endif
#endif
#ifdef USERPROG_LINUX
	posix_cases("host ");
	out_str("sock: done\n");
	out_flush();
	sys_exit(0);
#else
	// The console is expected as descriptor 0; it is then copied to 1 and 2 so that the output
	// calls have somewhere to write.
	if (sk_open("/dev/console", O_RDWR, 0) == 0) {
		sk_dup2(0, 1);
		sk_dup2(0, 2);
	}
	static uint32_t args[32];
	// The root is updated first because the mkdir of /mnt has to write to it.
	sk_mount("ffs", "/", MNT_UPDATE, args, 0);
	struct {
		int32_t version;
		uint32_t nodes_max[2], size_max[2], root_uid, root_gid, root_mode;
	} __attribute__((packed, aligned(4))) ta;
	// Everything but the version and the mode stays 0, including the limits and the root's owner.
	memset(&ta, 0, sizeof(ta));
	ta.version = 1;
	ta.root_mode = 01777;
	sk_mkdir("/mnt", 0755);
	int mr = sk_mount("tmpfs", "/mnt", 0, &ta, sizeof(ta));
	line("", "tmpfs mount", errname(mr));
	dir = "/mnt";
	posix_cases("tmpfs ");
	board_cases("tmpfs ");
	out_str("sock: done\n");
	out_flush();
	// The console's queue drains before the board halts.
	sk_ioctl(1, 0x2000745eu, 0);
	// Reached only after the output has drained; the return below matters only if the halt fails.
	sk_reboot(RB_HALT, 0);
	return 1;
#endif
}
