// Record locks as a program sees them, one line per answer. On the board
// it is /sbin/init: it mounts a tmpfs on /mnt and runs the cases there and
// on the FFS root, then the board-only cases, then halts the board. The
// Linux build runs the cases POSIX shares in its current directory under
// qemu-arm. Children report through their exit status only, so the output
// has no interleaving. The board's lines also show that its file systems
// keep no extended attributes, in both families' errors. With BENCH it times F_SETLK/F_UNLCK pairs instead.
#include "lib.h"

int lk_open(const char *path, int flags, int mode);
int lk_close(int fd);
int lk_fork(void);
int lk_wait4(int pid, int *status, int options, void *ru);
int lk_kill(int pid, int sig);
int lk_fcntl(int fd, int cmd, void *arg);
int lk_flock(int fd, int how);
int lk_mkdir(const char *path, int mode);
int lk_mount(const char *type, const char *path, int flags, const void *data, size_t len);
int lk_reboot(int how, const char *bootstr);
int lk_ioctl(int fd, unsigned long req, void *arg);
int lk_dup2(int from, int to);
int lk_setuid(int uid);
int lk_nanosleep(const void *ts, void *rem);
int lk_clock_gettime(int clock, void *ts);
int lk_sigaction(int sig, const void *act, void *oact, void *tramp, int vers);
int lk_getcontext(void *uc);
int lk_lwp_create(void *uc, unsigned flags, int *lid);
int lk_lwp_park(const void *ts, int unpark, const void *hint, const void *unparkhint);
void lk_tramp(void);
int xa_extattr_get_file(const char *path, int ns, const char *name, void *data, int n);
int xa_setxattr(const char *path, const char *name, const void *value, int size, int flags);
int xa_getxattr(const char *path, const char *name, void *value, int size);
int xa_listxattr(const char *path, void *list, int size);
int xa_removexattr(const char *path, const char *name);

enum { SIGKILL = 9, WNOHANG = 1 };

#ifdef USERPROG_LINUX
enum { F_RDLCK = 0, F_WRLCK = 1, F_UNLCK = 2 };
enum { O_RDWR = 2, O_CREAT = 0x40, O_TRUNC = 0x200, F_GETLK = 12, F_SETLK = 13, F_SETLKW = 14 };
enum { EINTR_ = 4, ENOMEM_ = 12, EINVAL_ = 22, EAGAIN_ = 11, EDEADLK_ = 35, EOVERFLOW_ = 75 };
struct ulock {
	int16_t type, whence;
	int32_t pad;
	int64_t start, len;
	int32_t pid, pad2;
};
_Static_assert(sizeof(struct ulock) == 32, "flock64");
struct uts {
	int32_t sec, nsec;
};
#else
enum { F_RDLCK = 1, F_UNLCK = 2, F_WRLCK = 3 };
enum { O_RDWR = 2, O_CREAT = 0x200, O_TRUNC = 0x400, F_GETLK = 7, F_SETLK = 8, F_SETLKW = 9 };
enum { EINTR_ = 4, ENOMEM_ = 12, EINVAL_ = 22, EAGAIN_ = 35, EDEADLK_ = 11, EOVERFLOW_ = 84 };
struct ulock {
	int64_t start, len;
	int32_t pid;
	int16_t type, whence;
};
_Static_assert(sizeof(struct ulock) == 24, "flock");
struct uts {
	int64_t sec;
	int32_t nsec, pad;
};
#endif
enum { LOCK_SH = 1, LOCK_EX = 2, SIGUSR1 = 30, RB_HALT = 8, MNT_UPDATE = 0x10000 };
#define TIOCDRAIN 0x2000745eu

static const char *dir = ".";
static char path[64];

static const char *
errname(int e)
{
	switch (e) {
	case 0:
		return "0";
	case EINTR_:
		return "EINTR";
	case ENOMEM_:
		return "ENOMEM";
	case EINVAL_:
		return "EINVAL";
	case EAGAIN_:
		return "EAGAIN";
	case EDEADLK_:
		return "EDEADLK";
	case EOVERFLOW_:
		return "EOVERFLOW";
	default:
		return "other";
	}
}

static int
err(int r)
{
	return r < 0 ? -r : 0;
}

static const char *
name_in(const char *n)
{
	size_t i = 0;
	for (const char *s = dir; *s; s++)
		path[i++] = *s;
	path[i++] = '/';
	for (const char *s = n; *s; s++)
		path[i++] = *s;
	path[i] = 0;
	return path;
}

static int
fresh(const char *n)
{
	return lk_open(name_in(n), O_RDWR | O_CREAT | O_TRUNC, 0666);
}

static int
lk(int fd, int cmd, int type, int64_t start, int64_t len, struct ulock *out)
{
	struct ulock l;
	memset(&l, 0, sizeof(l));
	l.type = (int16_t)type;
	l.whence = 0;
	l.start = start;
	l.len = len;
	int r = lk_fcntl(fd, cmd, &l);
	if (out)
		*out = l;
	return err(r);
}

static void
nap(int ms)
{
	struct uts ts;
	memset(&ts, 0, sizeof(ts));
	ts.sec = ms / 1000;
	ts.nsec = (ms % 1000) * 1000000;
	lk_nanosleep(&ts, 0);
}

static int
wait_for(int pid)
{
	int status = -1;
	lk_wait4(pid, &status, 0, 0);
	return status;
}

// The child's exit code, or "hung" once it is still waiting after a while.
static const char *
child_result(int pid)
{
	int status = -1;
	for (int i = 0; i < 100; i++) {
		if (lk_wait4(pid, &status, WNOHANG, 0) == pid)
			return (status & 0x7f) ? "killed" : errname((status >> 8) & 0xff);
		nap(20);
	}
	lk_kill(pid, SIGKILL);
	wait_for(pid);
	return "hung";
}

static int
spawn(void)
{
	out_flush();
	return lk_fork();
}

static void
show_type(int t)
{
	out_str(t == F_RDLCK ? "R" : t == F_WRLCK ? "W" : t == F_UNLCK ? "U" : "?");
}

// The locks of other owners on fd as a child sees them, lowest first.
static void
probe(const char *what, int fd)
{
	static struct ulock seen[16];
	int n = 0;
	int pid = spawn();
	if (pid == 0) {
		// Through the exit status a child can say little: it writes what
		// it saw to memory the parent cannot see, so it prints instead,
		// alone, while the parent waits.
		int64_t at = 0;
		while (n < 16 && lk(fd, F_GETLK, F_WRLCK, at, 0, &seen[n]) == 0 &&
		    seen[n].type != F_UNLCK) {
			at = seen[n].len == 0 ? (int64_t)1 << 62 : seen[n].start + seen[n].len;
			n++;
		}
		out_str(what);
		out_str(":");
		for (int i = 0; i < n; i++) {
			out_str(" ");
			out_dec((int)seen[i].start);
			out_str("-");
			if (seen[i].len == 0)
				out_str("end");
			else
				out_dec((int)(seen[i].start + seen[i].len - 1));
			out_str(" ");
			show_type(seen[i].type);
		}
		if (n == 0)
			out_str(" none");
		out_nl();
		out_flush();
		sys_exit(0);
	}
	wait_for(pid);
}

static void
line(const char *prefix, const char *what, const char *result)
{
	out_str(prefix);
	out_str(what);
	out_str(": ");
	out_str(result);
	out_nl();
}

static char label[64];

static const char *
tag(const char *prefix, const char *what)
{
	size_t i = 0;
	for (const char *s = prefix; *s; s++)
		label[i++] = *s;
	for (const char *s = what; *s; s++)
		label[i++] = *s;
	label[i] = 0;
	return label;
}

// The cases POSIX shares, on files in dir; each line starts with prefix.
__attribute__((unused)) static void
posix_cases(const char *prefix)
{
	struct ulock g;
	int fd = fresh("split");
	lk(fd, F_SETLK, F_WRLCK, 10, 10, 0);
	lk(fd, F_SETLK, F_WRLCK, 20, 10, 0);
	probe(tag(prefix, "two ranges"), fd);
	lk(fd, F_SETLK, F_RDLCK, 15, 10, 0);
	probe(tag(prefix, "split"), fd);
	lk(fd, F_SETLK, F_UNLCK, 0, 0, 0);
	probe(tag(prefix, "unlocked"), fd);

	lk(fd, F_SETLK, F_WRLCK, 0, 100, 0);
	lk(fd, F_SETLK, F_UNLCK, 40, 20, 0);
	probe(tag(prefix, "middle"), fd);
	lk(fd, F_SETLK, F_UNLCK, 0, 0, 0);

	lk(fd, F_GETLK, F_WRLCK, 0, 0, &g);
	out_str(prefix);
	out_str("getlk none: ");
	show_type(g.type);
	out_nl();

	lk(fd, F_SETLK, F_WRLCK, 20, -5, 0);
	probe(tag(prefix, "negative"), fd);
	line(prefix, "negative below 0", errname(lk(fd, F_SETLK, F_WRLCK, 3, -5, 0)));
	line(prefix, "start below 0", errname(lk(fd, F_SETLK, F_WRLCK, -1, 1, 0)));
	lk(fd, F_SETLK, F_UNLCK, 0, 0, 0);

	// Ranges at the top of the offsets: one ending exactly at the largest
	// offset is held as it was asked, one byte longer overflows; a length
	// of 0 reaches the largest offset too.
	const int64_t off_max = 0x7fffffffffffffffLL;
	static const struct {
		int64_t start, len;
		int64_t at;
		const char *what;
	} tops[] = {
		{off_max - 9, 10, off_max, "top 10 at max"},
		{off_max - 9, 10, off_max - 10, "top 10 below"},
		{off_max - 9, 11, off_max, "top 11 at max"},
		{off_max - 9, 0, off_max, "top to end at max"},
		{100, 0, off_max, "100 to end at max"},
		{100, 0, 99, "100 to end at 99"},
		{100, off_max - 99, off_max, "100 to max at max"},
		{100, off_max - 98, off_max, "100 past max at max"},
	};
	for (unsigned i = 0; i < sizeof(tops) / sizeof(tops[0]); i++) {
		int r = lk(fd, F_SETLK, F_WRLCK, tops[i].start, tops[i].len, 0);
		int pid = spawn();
		if (pid == 0) {
			struct ulock seen;
			lk(fd, F_GETLK, F_WRLCK, tops[i].at, 1, &seen);
			out_str(prefix);
			out_str(tops[i].what);
			out_str(": set ");
			out_str(errname(r));
			out_str(" seen ");
			show_type(seen.type);
			if (seen.type != F_UNLCK) {
				out_str(" start ");
				out_str(seen.start == tops[i].start ? "same" : "other");
				// A range to the end and one to the largest offset are
				// the same range; either length may report it.
				out_str(" reaches max ");
				out_dec(seen.len == 0 || seen.len == off_max - seen.start + 1);
			}
			out_nl();
			out_flush();
			sys_exit(0);
		}
		wait_for(pid);
		lk(fd, F_SETLK, F_UNLCK, 0, 0, 0);
	}

	// Crossing on two bytes: the child holds byte 1 and waits for byte 0.
	lk(fd, F_SETLK, F_WRLCK, 0, 1, 0);
	int pid = spawn();
	if (pid == 0) {
		lk(fd, F_SETLK, F_WRLCK, 1, 1, 0);
		sys_exit(lk(fd, F_SETLKW, F_WRLCK, 0, 1, 0));
	}
	nap(200);
	line(prefix, "deadlock", errname(lk(fd, F_SETLKW, F_WRLCK, 1, 1, 0)));
	lk(fd, F_SETLK, F_UNLCK, 0, 0, 0);
	line(prefix, "deadlock child", child_result(pid));

	// A shared waiter gets the lock when the exclusive one is downgraded.
	lk(fd, F_SETLK, F_WRLCK, 0, 10, 0);
	pid = spawn();
	if (pid == 0)
		sys_exit(lk(fd, F_SETLKW, F_RDLCK, 0, 10, 0));
	nap(200);
	lk(fd, F_SETLK, F_RDLCK, 0, 10, 0);
	line(prefix, "downgrade waiter", child_result(pid));
	lk(fd, F_SETLK, F_UNLCK, 0, 0, 0);

	// Without waiting, a conflicting request is refused.
	lk(fd, F_SETLK, F_WRLCK, 0, 10, 0);
	pid = spawn();
	if (pid == 0)
		sys_exit(lk(fd, F_SETLK, F_RDLCK, 5, 1, 0));
	line(prefix, "conflict", child_result(pid));
	lk_close(fd);
}

#ifndef USERPROG_LINUX
static void
drain(void)
{
	out_flush();
	lk_ioctl(1, TIOCDRAIN, 0);
}

static void
handler(int sig)
{
	(void)sig;
}

struct action {
	void (*handler)(int);
	uint32_t mask[4];
	int flags;
};

static uint32_t stack2[1024] __attribute__((aligned(8)));

static void
park_forever(void)
{
	for (;;)
		lk_lwp_park(0, 0, 0, 0);
}

// The cases of this system: whole-file locks seen by F_GETLK, the record
// limit, the deadlock walk at a multi-threaded owner, an interrupted
// waiter, and a lock on a device node.
__attribute__((unused)) static void
board_cases(const char *prefix)
{
	struct ulock g;
	int fd = fresh("flock");
	lk_flock(fd, LOCK_EX);
	int pid = spawn();
	if (pid == 0) {
		int fd2 = lk_open(name_in("flock"), O_RDWR, 0);
		lk(fd2, F_GETLK, F_RDLCK, 0, 0, &g);
		out_str(prefix);
		out_str("flock getlk: ");
		show_type(g.type);
		out_str(" pid ");
		out_dec(g.pid);
		out_str(" len ");
		out_dec((int)g.len);
		out_nl();
		out_flush();
		sys_exit(0);
	}
	wait_for(pid);
	lk_close(fd);

	// A user's records: one range, then single bytes until refused.
	fd = fresh("limit");
	pid = spawn();
	if (pid == 0) {
		lk_setuid(100);
		int held = lk(fd, F_SETLK, F_WRLCK, 100000, 10, 0) == 0;
		int e;
		while ((e = lk(fd, F_SETLK, F_WRLCK, 2 * held, 1, 0)) == 0)
			held++;
		int mid = lk(fd, F_SETLK, F_UNLCK, 100003, 2, 0);
		int from0 = lk(fd, F_SETLK, F_UNLCK, 0, 1, 0);
		int toend = lk(fd, F_SETLK, F_UNLCK, 100008, 0, 0);
		out_str(prefix);
		out_str("limit user: held ");
		out_dec(held);
		out_str(" then ");
		out_str(errname(e));
		out_str(" middle unlock ");
		out_str(errname(mid));
		out_str(" unlock from 0 ");
		out_str(errname(from0));
		out_str(" unlock to end ");
		out_str(errname(toend));
		out_nl();
		out_flush();
		sys_exit(0);
	}
	wait_for(pid);
	int held = 0, e;
	while (held < 1100 && (e = lk(fd, F_SETLK, F_WRLCK, 2 * held, 1, 0)) == 0)
		held++;
	out_str(prefix);
	out_str("limit superuser: held ");
	out_dec(held);
	out_nl();
	lk_close(fd);

	// The walk stops at an owner with two LWPs: this request waits, until
	// a helper kills that owner, and is then granted.
	fd = fresh("threads");
	lk(fd, F_SETLK, F_WRLCK, 0, 1, 0);
	int owner = spawn();
	if (owner == 0) {
		static uint32_t uc[64];
		lk_getcontext(uc);
		uc[(36 + 13 * 4) / 4] = (uint32_t)&stack2[1024];
		uc[(36 + 15 * 4) / 4] = (uint32_t)park_forever;
		int lid = 0;
		lk_lwp_create(uc, 0, &lid);
		lk(fd, F_SETLK, F_WRLCK, 1, 1, 0);
		sys_exit(lk(fd, F_SETLKW, F_WRLCK, 0, 1, 0));
	}
	nap(200);
	int killer = spawn();
	if (killer == 0) {
		nap(300);
		lk_kill(owner, SIGKILL);
		sys_exit(0);
	}
	line(prefix, "multithreaded owner", errname(lk(fd, F_SETLKW, F_WRLCK, 1, 1, 0)));
	line(prefix, "multithreaded owner child", child_result(owner));
	wait_for(killer);
	lk(fd, F_SETLK, F_UNLCK, 0, 0, 0);

	// A waiter interrupted by a signal: its error, and no record left.
	lk(fd, F_SETLK, F_WRLCK, 0, 10, 0);
	pid = spawn();
	if (pid == 0) {
		struct action a = {handler, {0, 0, 0, 0}, 0};
		lk_sigaction(SIGUSR1, &a, 0, (void *)lk_tramp, 2);
		sys_exit(lk(fd, F_SETLKW, F_WRLCK, 0, 10, 0));
	}
	nap(200);
	lk_kill(pid, SIGUSR1);
	line(prefix, "interrupted waiter", child_result(pid));
	lk(fd, F_SETLK, F_UNLCK, 0, 0, 0);
	probe(tag(prefix, "after interrupt"), fd);
	lk_close(fd);

	// No file system here keeps extended attributes: the native calls
	// answer EOPNOTSUPP, the second family ENOTSUP.
	static char buf[16];
	const char *f = name_in("threads");
	out_str(prefix);
	out_str("xattr:");
	int r[] = {xa_extattr_get_file(f, 1, "a", buf, sizeof(buf)),
	    xa_setxattr(f, "user.a", "v", 1, 0), xa_getxattr(f, "user.a", buf, sizeof(buf)),
	    xa_listxattr(f, buf, sizeof(buf)), xa_removexattr(f, "user.a")};
	for (unsigned i = 0; i < sizeof(r) / sizeof(r[0]); i++) {
		out_str(" ");
		out_dec(-r[i]);
	}
	out_nl();
}
#endif

#ifdef BENCH
// The host times the board's run between the two marks; under qemu-arm the
// program times itself with the host's monotonic clock.
static void
bench(void)
{
	int fd = fresh("bench");
	const int n = BENCH;
	out_str("lockf-start\n");
	out_flush();
#ifdef USERPROG_LINUX
	struct uts t0, t1;
	lk_clock_gettime(1, &t0);
#else
	lk_ioctl(1, TIOCDRAIN, 0);
#endif
	for (int i = 0; i < n; i++) {
		lk(fd, F_SETLK, F_WRLCK, 0, 1, 0);
		lk(fd, F_SETLK, F_UNLCK, 0, 1, 0);
	}
#ifdef USERPROG_LINUX
	lk_clock_gettime(1, &t1);
	out_str("lockf-us ");
	out_dec((int)((t1.sec - t0.sec) * 1000000 + (t1.nsec - t0.nsec) / 1000));
	out_nl();
#endif
	out_str("lockf-done\n");
	out_flush();
	lk_close(fd);
}
#endif

int
main(void)
{
#ifdef USERPROG_LINUX
#ifdef BENCH
	bench();
#else
	posix_cases("host ");
#endif
	out_str("lockf: done\n");
	out_flush();
	sys_exit(0);
#else
	if (lk_open("/dev/console", O_RDWR, 0) == 0) {
		lk_dup2(0, 1);
		lk_dup2(0, 2);
	}
	static uint32_t args[32];
	lk_mount("ffs", "/", MNT_UPDATE, args, 0);
	struct {
		int32_t version;
		uint32_t nodes_max[2], size_max[2], root_uid, root_gid, root_mode;
	} __attribute__((packed, aligned(4))) ta;
	memset(&ta, 0, sizeof(ta));
	ta.version = 1;
	ta.root_mode = 01777;
	lk_mkdir("/mnt", 0755);
	int m = lk_mount("tmpfs", "/mnt", 0, &ta, sizeof(ta));
	out_str("tmpfs mount: ");
	out_str(errname(err(m)));
	out_nl();
	dir = "/mnt";
#ifdef BENCH
	bench();
#else
	posix_cases("tmpfs ");
	board_cases("tmpfs ");
	drain();
	dir = "";
	posix_cases("ffs ");
	board_cases("ffs ");

	// A device node: its lock lives with the device, through specfs.
	struct ulock g;
	int fd = lk_open("/dev/console", O_RDWR, 0);
	lk(fd, F_SETLK, F_WRLCK, 0, 1, 0);
	int me = sys_getpid();
	int pid = spawn();
	if (pid == 0) {
		int fd2 = lk_open("/dev/console", O_RDWR, 0);
		int e = lk(fd2, F_GETLK, F_WRLCK, 0, 0, &g);
		out_str("device getlk: ");
		out_str(errname(e));
		out_str(" ");
		show_type(g.type);
		out_str(g.pid == me ? " pid of holder" : " other pid");
		out_nl();
		out_flush();
		sys_exit(0);
	}
	wait_for(pid);
#endif
	out_str("lockf: done\n");
	drain();
	lk_reboot(RB_HALT, 0);
	return 1;
#endif
}
