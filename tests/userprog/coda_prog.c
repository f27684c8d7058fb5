// Run as the first program of a root image: the vcoda device as a cache
// manager sees it before any file system is mounted through it, one line
// per answer, then it halts the board.
#include "lib.h"

// Naked leaves out the prologue, so the first four arguments are still in r0 to r3 and the last
// two on the stack when swi traps. The kernel sets carry on failure and rsbcs then negates r0, so
// error 6 comes back as -6.
#define CALL(name, num)							\
__attribute__((naked)) static int					\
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
CALL(u_setuid, 23)
CALL(u_ioctl, 54)
CALL(u_dup2, 90)
CALL(u_reboot, 208)
CALL(u_sysctl, 202)
CALL(u_poll, 209)
CALL(u_mount, 410)
CALL(u_wait4, 449)
CALL(u_mknod, 450)

enum { O_RDWR = 2, RB_HALT = 8, S_IFCHR = 0x2000, POLLIN = 1, POLLOUT = 4 };
#define U(x) ((uint32_t)(x))
#define TIOCDRAIN 0x2000745eu
#define CODA_IOC_KERNEL_VERSION 0xc004630au
#define CODA_IOC_STATS 0x20006302u
#define CODA_IOC_RESIZE 0x80086301u

static void
line(const char *label, int v)
{
	out_str(label);
	out_str(" ");
	out_dec(v);
	out_nl();
	out_flush();
}

static uint32_t msg[32];

enum { CTL_VFS = 3, CTL_QUERY = -2, NODE_SIZE = 96 };
static uint8_t qbuf[NODE_SIZE * 64];

// The number of the child of vfs called name (-1 when there is none).
static int
vfs_child(const char *name)
{
	int q[2] = {CTL_VFS, CTL_QUERY};
	static uint32_t qnode[NODE_SIZE / 4];
	qnode[0] = 0x01000000;
	uint32_t len = sizeof(qbuf);
	// A failed query gives -1 just as an absent name does. On success len holds the bytes filled,
	// which bounds the loop.
	if (u_sysctl(U(q), 2, U(qbuf), U(&len), U(qnode), NODE_SIZE) != 0)
		return -1;
	for (uint32_t off = 0; off + NODE_SIZE <= len; off += NODE_SIZE) {
		// A node has its number at byte 4 and its name at byte 8. The scan stops at the first
		// difference or at the end of a, so "cod" against "coda" compares 0 with 'a' and does not
		// match.
		const char *a = (const char *)qbuf + off + 8, *b = name;
		while (*a && *a == *b)
			a++, b++;
		if (*a == *b)
			return *(int32_t *)(qbuf + off + 4);
	}
	return -1;
}

static int
send(int fd, uint32_t op, uint32_t unique, int len)
{
	// Words after op and unique go out as zero: len 12 sends one of them, len 8 none. len must
	// stay within the 128 bytes of msg.
	memset(msg, 0, sizeof(msg));
	msg[0] = op;
	msg[1] = unique;
	return u_write(U(fd), U(msg), U(len), 0, 0, 0);
}

int
main(void)
{
	if (u_open(U("/dev/console"), O_RDWR, 0, 0, 0, 0) == 0) {
		u_dup2(0, 1, 0, 0, 0, 0);
		u_dup2(0, 2, 0, 0, 0, 0);
	}
	static uint32_t margs[32];
	u_mount(U("ext2fs"), U("/"), 0x10000, U(margs), 0, 0);
	// Making nodes needs a writable root, hence the mount call first. The unit sits below bit 8 of
	// the device number, so unit 4 is 59 * 256 + 4 = 15108.
	u_mknod(U("/dev/cfs0"), S_IFCHR | 0666, (59 << 8) | 0, 0, 0, 0);
	u_mknod(U("/dev/cfs1"), S_IFCHR | 0666, (59 << 8) | 1, 0, 0, 0);
	u_mknod(U("/dev/cfs4"), S_IFCHR | 0666, (59 << 8) | 4, 0, 0, 0);
	line("vfs.coda", vfs_child("coda"));
	int fd = u_open(U("/dev/cfs0"), O_RDWR, 0, 0, 0, 0);
	line("open", fd >= 0);
	line("second open", u_open(U("/dev/cfs0"), O_RDWR, 0, 0, 0, 0));
	line("unit 4", u_open(U("/dev/cfs4"), O_RDWR, 0, 0, 0, 0));
	unsigned v = 0;
	line("version 0", u_ioctl(U(fd), CODA_IOC_KERNEL_VERSION, U(&v), 0, 0, 0));
	line("answer", (int)v);
	v = 3;
	line("version 3", u_ioctl(U(fd), CODA_IOC_KERNEL_VERSION, U(&v), 0, 0, 0));
	line("stats", u_ioctl(U(fd), CODA_IOC_STATS, 0, 0, 0, 0));
	static int sizes[2] = {63, 256};
	line("resize 63", u_ioctl(U(fd), CODA_IOC_RESIZE, U(sizes), 0, 0, 0));
	sizes[0] = 32;
	sizes[1] = 128;
	line("resize 32", u_ioctl(U(fd), CODA_IOC_RESIZE, U(sizes), 0, 0, 0));
	line("other ioctl", u_ioctl(U(fd), 0x20006399u, 0, 0, 0, 0));
	uint8_t buf[64];
	line("empty read", u_read(U(fd), U(buf), sizeof(buf), 0, 0, 0));
	// The second word packs two 16-bit fields, wanted events low and returned events high. Timeout
	// 0 makes poll answer at once.
	uint32_t pfd[2] = {U(fd), POLLIN | POLLOUT};
	line("poll", u_poll(U(pfd), 1, 0, 0, 0, 0));
	line("reply nobody waits for", send(fd, 7, 5, 12));
	line("downcall 29", send(fd, 29, 0, 12));
	line("short zapfile", send(fd, 27, 0, 12));
	line("flush", send(fd, 25, 0, 8));
	line("zapdir", send(fd, 28, 0, 28));
	line("close", u_close(U(fd), 0, 0, 0, 0, 0));
	fd = u_open(U("/dev/cfs0"), O_RDWR, 0, 0, 0, 0);
	line("reopen", fd >= 0);
	u_close(U(fd), 0, 0, 0, 0, 0);
	// A cache manager names files past directory permissions: root only.
	out_flush();
	int pid = u_fork(0, 0, 0, 0, 0, 0);
	if (pid == 0) {
		// The user id has to change before the open, and in a child, so that the parent stays root
		// for the halt.
		u_setuid(1000, 0, 0, 0, 0, 0);
		line("user open", u_open(U("/dev/cfs1"), O_RDWR, 0, 0, 0, 0));
		u_exit(0, 0, 0, 0, 0, 0);
	}
	int st;
	u_wait4(U(pid), U(&st), 0, 0, 0, 0);
	out_str("coda: done");
	out_nl();
	out_flush();
	// Wait for the console to send what is queued, since the halt would cut it off.
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 0;
}
