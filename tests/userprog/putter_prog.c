// Run as the first program of a root image: the transport device as a
// server sees it before any protocol claims its instance, one line per
// answer for the test to compare, then it halts the board.
#include "lib.h"

#define CALL(name, num)							\
__attribute__((naked)) static int					\
name(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) \
{									\
	__asm__ volatile("swi 0xa00000 + " #num "\n\trsbcs r0, r0, #0\n\tbx lr"); \
}

CALL(u_read, 3)
CALL(u_write, 4)
CALL(u_open, 5)
CALL(u_close, 6)
CALL(u_ioctl, 54)
CALL(u_dup2, 90)
CALL(u_reboot, 208)
CALL(u_poll, 209)
CALL(u_mount, 410)
CALL(u_fstat, 440)
CALL(u_mknod, 450)

enum { O_RDWR = 2, O_NONBLOCK = 4, RB_HALT = 8, S_IFCHR = 0x2000, POLLIN = 1, POLLOUT = 4,
	POLLERR = 8 };
#define U(x) ((uint32_t)(x))
#define TIOCDRAIN 0x2000745eu
#define FIONBIO 0x8004667eu
#define FIONREAD 0x4004667fu

static uint8_t st[124];
static uint8_t buf[64];

static void
line2(const char *label, int a, int b)
{
	out_str(label);
	out_str(" ");
	out_dec(a);
	out_str(" ");
	out_dec(b);
	out_nl();
}

static uint32_t
get32(const uint8_t *p)
{
	return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
}

// The device (major, minor) and the mode of a descriptor.
static void
statline(const char *label, int fd)
{
	int r = u_fstat(U(fd), U(st), 0, 0, 0, 0);
	uint32_t dev = get32(st);
	out_str(label);
	out_str(" ");
	out_dec(r);
	out_str(" ");
	out_dec((int)((dev & 0x000fff00) >> 8));
	out_str(" ");
	out_dec((int)(((dev & 0xfff00000) >> 12) | (dev & 0xff)));
	out_str(" ");
	out_hex(get32(st + 8));
	out_nl();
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
	line2("mknod", u_mknod(U("/dev/putter"), S_IFCHR | 0600, (178 << 8) | 0, 0, 0, 0),
	    u_mknod(U("/dev/putter5"), S_IFCHR | 0600, (178 << 8) | 5, 0, 0, 0));
	int a = u_open(U("/dev/putter"), O_RDWR, 0, 0, 0, 0);
	int b = u_open(U("/dev/putter"), O_RDWR | O_NONBLOCK, 0, 0, 0, 0);
	line2("open", a >= 0, b >= 0);
	statline("stat a", a);
	statline("stat b", b);
	line2("read", u_read(U(a), U(buf), sizeof(buf), 0, 0, 0),
	    u_read(U(b), U(buf), sizeof(buf), 0, 0, 0));
	memset(buf, 0, sizeof(buf));
	buf[0] = 16;
	line2("write", u_write(U(a), U(buf), 16, 0, 0, 0), 0);
	int one = 1;
	line2("ioctl", u_ioctl(U(a), FIONBIO, U(&one), 0, 0, 0),
	    u_ioctl(U(a), FIONREAD, U(&one), 0, 0, 0));
	uint32_t pfd[2] = {U(a), POLLIN | POLLOUT};
	int r = u_poll(U(pfd), 1, 0, 0, 0, 0);
	line2("poll", r, (int)(pfd[1] >> 16));
	// The lowest free index goes to the next open.
	u_close(U(a), 0, 0, 0, 0, 0);
	int c = u_open(U("/dev/putter"), O_RDWR, 0, 0, 0, 0);
	statline("stat c", c);
	line2("open minor 5", u_open(U("/dev/putter5"), O_RDWR, 0, 0, 0, 0), 0);
	u_close(U(b), 0, 0, 0, 0, 0);
	u_close(U(c), 0, 0, 0, 0, 0);

	out_str("putter: done");
	out_nl();
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 0;
}
