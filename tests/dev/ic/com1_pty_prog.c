// The second serial line as a program sees it when the board puts it on
// a host pseudo-terminal: /sbin/init of an FFS root. It makes the line's
// node on a tmpfs /dev, writes a line to it and reads the host's answer.
// LINE names the unit in what it prints, LINE_NODE and LINE_DEV give its
// node: com1 (character major 12, minor 1), or with LINE_PLCOM1 the
// PrimeCell UART's unit 1 (major 197, minor 1).
#include "lib.h"

#ifdef LINE_PLCOM1
#define LINE "plcom1"
#define LINE_NODE "/dev/plcom1"
#define LINE_DEV ((197u << 8) | 1u)
#else
#define LINE "com1"
#define LINE_NODE "/dev/tty01"
#define LINE_DEV ((12u << 8) | 1u)
#endif

#define CALL(name, num)							\
__attribute__((naked, unused)) static int				\
name(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) \
{									\
	__asm__ volatile("swi 0xa00000 + " #num "\n\trsbcs r0, r0, #0\n\tbx lr"); \
}

CALL(u_read, 3)
CALL(u_write, 4)
CALL(u_open, 5)
CALL(u_ioctl, 54)
CALL(u_reboot, 208)
CALL(u_nanosleep, 430)
CALL(u_mknod, 450)
CALL(u_dup2, 90)
CALL(u_mount, 410)

#define U(x) ((uint32_t)(uintptr_t)(x))
enum { O_RDWR = 2, O_NONBLOCK = 4, RB_HALT = 8, S_IFCHR = 0020000, EAGAIN = 35 };

static void
line(const char *name, int v)
{
	out_str(name);
	out_str(": ");
	if (v < 0) {
		out_str("errno ");
		out_dec(-v);
	} else
		out_dec(v);
	out_nl();
	out_flush();
}

int
main(void)
{
	if (u_open(U("/dev/console"), O_RDWR, 0, 0, 0, 0) == 0) {
		u_dup2(0, 1, 0, 0, 0, 0);
		u_dup2(0, 2, 0, 0, 0, 0);
	}
	struct { int32_t version; uint32_t nm[2], sm[2], uid, gid, mode; } ta;
	memset(&ta, 0, sizeof(ta));
	ta.version = 1;
	ta.mode = 0755;
	line(LINE " tmpfs", u_mount(U("tmpfs"), U("/dev"), 0, U(&ta), sizeof(ta), 0));
	line(LINE " mknod", u_mknod(U(LINE_NODE), S_IFCHR | 0600, LINE_DEV, 0, 0, 0));
	// Without waiting for a carrier the line has none.
	int fd = u_open(U(LINE_NODE), O_RDWR | O_NONBLOCK, 0, 0, 0, 0);
	line(LINE " open", fd);
	static const char hello[] = "hello from " LINE "\n";
	line(LINE " write", u_write((uint32_t)fd, U(hello), sizeof(hello) - 1, 0, 0, 0));
	char buf[128];
	int have = 0;
	struct { int64_t sec; int32_t nsec, pad; } t = {0, 10000000, 0};
	for (int i = 0; i < 3000 && (have == 0 || buf[have - 1] != '\n'); i++) {
		int n = u_read((uint32_t)fd, U(buf + have), (uint32_t)(sizeof(buf) - 1 - have), 0, 0, 0);
		if (n > 0)
			have += n;
		else if (n != -EAGAIN)
			break;
		else
			u_nanosleep(U(&t), 0, 0, 0, 0, 0);
	}
	while (have > 0 && (buf[have - 1] == '\n' || buf[have - 1] == '\r'))
		have--;
	buf[have] = 0;
	out_str(LINE " read: ");
	out_str(buf);
	out_nl();
	out_str(LINE ": done\n");
	out_flush();
	u_ioctl(1, 0x2000745eu, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 1;
}
