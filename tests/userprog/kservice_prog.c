// Run as the first program of an ext2 root image: the terminal's status
// line, UUID generation, the stack and CPU limits, the "emul" magic token
// and raw writes of a mounted disk as a program sees them, one "what: value" line per answer; then it halts.
// The root holds /lx, a Linux program that reads the token's link; the
// second disk a FAT volume. The security level is raised last.
#include "lib.h"

#define CALL(name, num)							\
__attribute__((naked, unused)) static int				\
name(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) \
{									\
	__asm__ volatile("swi 0xa00000 + " #num "\n\trsbcs r0, r0, #0\n\tbx lr"); \
}

CALL(u_exit, 1)
CALL(u_fork, 2)
CALL(u_read, 3)
CALL(u_write, 4)
CALL(u_open, 5)
CALL(u_close, 6)
CALL(u_ioctl, 54)
CALL(u_symlink, 57)
CALL(u_execve, 59)
CALL(u_dup2, 90)
CALL(u_mkdir, 136)
CALL(u_setsid, 147)
CALL(u_getrlimit, 194)
CALL(u_setrlimit, 195)
CALL(u_sysctl, 202)
CALL(u_reboot, 208)
CALL(u_uuidgen, 355)
CALL(u_gettimeofday, 418)
CALL(u_mknod, 450)
CALL(u_mount, 410)
CALL(u_wait4, 449)

enum { O_RDONLY = 0, O_WRONLY = 1, O_RDWR = 2, O_CREAT = 0x200, O_TRUNC = 0x400 };
enum { S_IFCHR = 0x2000, S_IFBLK = 0x6000 };
enum { RB_HALT = 8, MNT_UPDATE = 0x10000, RLIMIT_CPU = 0, RLIMIT_STACK = 3, RLIMIT_CORE = 4 };
#define RLIM_INFINITY 0x7fffffffffffffffull
#define TIOCDRAIN 0x2000745eu
#define TIOCSCTTY 0x20007461u
#define TIOCSTAT 0x80047465u
#define U(x) ((uint32_t)(x))

struct rlimit {
	uint64_t cur, max;
};

struct uuid {
	uint32_t time_low;
	uint16_t time_mid, time_hi_and_version;
	uint8_t seq_hi, seq_low, node[6];
};
_Static_assert(sizeof(struct uuid) == 16, "uuid record");

static void
line(const char *what, int v)
{
	out_str(what);
	out_str(": ");
	out_dec(v);
	out_nl();
}

static void
drain(void)
{
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
}

// The child's end: its exit status, or 1000 + the signal that ended it.
static int
wait_for(int pid)
{
	int status = -1;
	if (pid < 0 || u_wait4(U(pid), U(&status), 0, 0, 0, 0) != pid)
		return -1;
	return (status & 0x7f) != 0 ? 1000 + (status & 0x7f) : (status >> 8) & 0xff;
}

// The process leads a session on the console, so the status line names it;
// it asks for the line from inside the call, where its pc is the call's.
static void
status_line(void)
{
	line("setsid", u_setsid(0, 0, 0, 0, 0, 0) < 0 ? -1 : 0);
	line("controlling terminal", u_ioctl(0, TIOCSCTTY, 0, 0, 0, 0));
	int unused = 0;
	drain();
	line("status line", u_ioctl(0, TIOCSTAT, U(&unused), 0, 0, 0));
}

static struct uuid ids[2048];

static int
same(const struct uuid *a, const struct uuid *b)
{
	const uint8_t *x = (const uint8_t *)a, *y = (const uint8_t *)b;
	for (unsigned i = 0; i < sizeof(*a); i++)
		if (x[i] != y[i])
			return 0;
	return 1;
}

static void
uuids(void)
{
	line("uuidgen 0", u_uuidgen(U(ids), 0, 0, 0, 0, 0));
	line("uuidgen 2049", u_uuidgen(U(ids), 2049, 0, 0, 0, 0));
	line("uuidgen 2048", u_uuidgen(U(ids), 2048, 0, 0, 0, 0));
	line("uuidgen 3", u_uuidgen(U(ids), 3, 0, 0, 0, 0));
	line("uuidgen 1 more", u_uuidgen(U(&ids[3]), 1, 0, 0, 0, 0));
	int version1 = 1, distinct = 1;
	for (int i = 0; i < 4; i++) {
		if ((ids[i].time_hi_and_version >> 12) != 1 || (ids[i].seq_hi & 0xc0) != 0x80)
			version1 = 0;
		for (int j = 0; j < i; j++)
			if (same(&ids[i], &ids[j]))
				distinct = 0;
	}
	line("uuids are version 1", version1);
	line("uuids are distinct", distinct);
}

// Uses about 'deep' bytes of stack below the caller's frame.
static int __attribute__((noinline))
recurse(int deep)
{
	volatile char frame[1024];
	frame[0] = (char)deep;
	frame[sizeof(frame) - 1] = (char)deep;
	if (deep <= (int)sizeof(frame))
		return frame[0];
	return recurse(deep - (int)sizeof(frame)) + frame[sizeof(frame) - 1];
}

static int __attribute__((noinline))
setlimit(uint64_t cur)
{
	struct rlimit r;
	if (u_getrlimit(RLIMIT_STACK, U(&r), 0, 0, 0, 0) != 0)
		return -1000;
	r.cur = cur;
	return u_setrlimit(RLIMIT_STACK, U(&r), 0, 0, 0, 0);
}

// Asks for a limit below the stack this frame holds.
static int __attribute__((noinline))
setlimit_deep(void)
{
	volatile char frame[48 * 1024];
	frame[0] = 1;
	frame[sizeof(frame) - 1] = 1;
	return setlimit(16 * 1024) + frame[0] - frame[sizeof(frame) - 1];
}

// A child that sets its limit to 'first', then to 'then', and recurses
// 'deep' bytes: its exit status, or 1000 + the signal that ended it.
static int
child_recursion(uint64_t first, uint64_t then, int deep)
{
	const int pid = u_fork(0, 0, 0, 0, 0, 0);
	if (pid == 0) {
		if (setlimit(first) != 0 || (then != 0 && setlimit(then) != 0))
			u_exit(2, 0, 0, 0, 0, 0);
		recurse(deep);
		u_exit(0, 0, 0, 0, 0, 0);
	}
	return wait_for(pid);
}

static void
stack_limit(void)
{
	struct rlimit r;
	line("getrlimit stack", u_getrlimit(RLIMIT_STACK, U(&r), 0, 0, 0, 0));
	line("stack limit is 2 MiB", r.cur == 2u << 20);
	line("limit below the stack in use", setlimit_deep());
	line("limit 1 MiB", setlimit(1u << 20));
	line("limit back to 2 MiB", setlimit(2u << 20));
	line("recursion of 256 KiB under 128 KiB", child_recursion(128 * 1024, 0, 256 * 1024));
	line("recursion of 96 KiB under 128 KiB", child_recursion(128 * 1024, 0, 96 * 1024));
	line("recursion of 512 KiB after raising 128 KiB to 1 MiB",
	    child_recursion(128 * 1024, 1u << 20, 512 * 1024));
}

static int
starts(const char *buf, int n, const char *word)
{
	int i = 0;
	for (; word[i] != 0; i++)
		if (i >= n || buf[i] != word[i])
			return 0;
	return 1;
}

static int
read_mark(const char *path)
{
	char buf[16];
	const int fd = u_open(U(path), O_RDONLY, 0, 0, 0, 0);
	if (fd < 0)
		return fd;
	const int n = u_read(U(fd), U(buf), sizeof(buf), 0, 0, 0);
	u_close(U(fd), 0, 0, 0, 0, 0);
	if (starts(buf, n, "linux"))
		return 1;
	if (starts(buf, n, "zorvex"))
		return 2;
	return 3;
}

static int
write_mark(const char *path, const char *text, int len)
{
	const int fd = u_open(U(path), O_WRONLY | O_CREAT | O_TRUNC, 0644, 0, 0, 0);
	if (fd < 0)
		return fd;
	const int n = u_write(U(fd), U(text), U(len), 0, 0, 0);
	u_close(U(fd), 0, 0, 0, 0, 0);
	return n == len ? 0 : -1;
}

// /kd/e names "/kd/@emul": the directory named after the caller's emulation.
static void
emul_token(void)
{
	static const uint32_t noargs[1] = {0};
	line("remount", u_mount(U("ext2fs"), U("/"), MNT_UPDATE, U(noargs), sizeof(noargs), 0));
	int made = u_mkdir(U("/kd"), 0755, 0, 0, 0, 0) | u_mkdir(U("/kd/zorvex"), 0755, 0, 0, 0, 0) |
	    u_mkdir(U("/kd/linux"), 0755, 0, 0, 0, 0) |
	    write_mark("/kd/zorvex/mark", "zorvex\n", 7) | write_mark("/kd/linux/mark", "linux\n", 6) |
	    u_symlink(U("/kd/@emul"), U("/kd/e"), 0, 0, 0, 0);
	line("tree", made);
	static const int name[3] = {3, 0, 4}, on = 1;
	line("magiclinks on", u_sysctl(U(name), 3, 0, 0, U(&on), sizeof(on)));
	line("native process through emul", read_mark("/kd/e/mark"));
	drain();
	const int pid = u_fork(0, 0, 0, 0, 0, 0);
	if (pid == 0) {
		static char *const argv[] = {(char *)"lx", 0};
		u_execve(U("/lx"), U(argv), U(argv), 0, 0, 0);
		u_exit(99, 0, 0, 0, 0, 0);
	}
	line("linux process through emul", wait_for(pid));
}

static int64_t
now(void)
{
	struct {
		int64_t sec;
		int32_t usec, pad;
	} tv;
	return u_gettimeofday(U(&tv), 0, 0, 0, 0, 0) == 0 ? tv.sec : -1;
}

// A child that spins under the given CPU limits for at most 8 seconds.
static int
child_spin(uint64_t soft, uint64_t hard)
{
	const int pid = u_fork(0, 0, 0, 0, 0, 0);
	if (pid == 0) {
		struct rlimit none = {0, 0}, cpu = {soft, hard};
		if (u_setrlimit(RLIMIT_CORE, U(&none), 0, 0, 0, 0) != 0 ||
		    u_setrlimit(RLIMIT_CPU, U(&cpu), 0, 0, 0, 0) != 0)
			u_exit(2, 0, 0, 0, 0, 0);
		const int64_t end = now() + 8;
		// Mostly user time: the clock is read between runs of a loop.
		while (now() < end)
			for (volatile int i = 0; i < 100000; i = i + 1)
				;
		u_exit(0, 0, 0, 0, 0, 0);
	}
	return wait_for(pid);
}

static void
cpu_limit(void)
{
	line("spin past the soft cpu limit", child_spin(1, RLIM_INFINITY));
	line("spin past the hard cpu limit", child_spin(1, 1));
}

struct fat_args {
	uint32_t fspec;
	uint8_t pad[108];
	uint32_t uid, gid, mask, flags, version, dirmask;
	int32_t gmtoff;
};

static int
open_close(const char *path, int flags)
{
	const int fd = u_open(U(path), U(flags), 0, 0, 0, 0);
	if (fd < 0)
		return fd;
	u_close(U(fd), 0, 0, 0, 0, 0);
	return 0;
}

// The second disk (wd1) holds a FAT volume: at security level 1 its raw
// device may be written only while nothing is mounted from the disk.
static void
raw_disk(void)
{
	const uint32_t wd1c = (16 << 8) | 10;
	line("disk nodes", u_mkdir(U("/mnt"), 0755, 0, 0, 0, 0) |
	    u_mknod(U("/kd/wd1c"), S_IFBLK | 0600, wd1c, 0, 0, 0) |
	    u_mknod(U("/kd/rwd1c"), S_IFCHR | 0600, wd1c, 0, 0, 0));
	line("raw write at level 0", open_close("/kd/rwd1c", O_RDWR));
	static const int name[2] = {1, 9}, one = 1;
	line("security level 1", u_sysctl(U(name), 2, 0, 0, U(&one), sizeof(one)));
	line("raw write of an unmounted disk at level 1", open_close("/kd/rwd1c", O_RDWR));
	static struct fat_args fa;
	fa.fspec = U("/kd/wd1c");
	fa.mask = 0777;
	fa.dirmask = 0777;
	fa.flags = 0x10;
	fa.version = 3;
	line("mount the disk", u_mount(U("msdos"), U("/mnt"), 0, U(&fa), sizeof(fa), 0));
	line("raw write of a mounted disk at level 1", open_close("/kd/rwd1c", O_RDWR));
	line("raw read of a mounted disk at level 1", open_close("/kd/rwd1c", O_RDONLY));
}

int
main(void)
{
	if (u_open(U("/dev/console"), O_RDWR, 0, 0, 0, 0) == 0) {
		u_dup2(0, 1, 0, 0, 0, 0);
		u_dup2(0, 2, 0, 0, 0, 0);
	}
	status_line();
	uuids();
	stack_limit();
	emul_token();
	cpu_limit();
	raw_disk();
	out_str("kservice: done\n");
	drain();
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 0;
}
