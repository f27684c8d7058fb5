// Run as the first program of a root image on a board with the STIr4200
// model facing a mirror (--usb PORT=stir4200): through /dev/irframe0 it
// sends one frame and reads the frame that comes back; one line per answer.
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
CALL(u_mount, 410)
CALL(u_mknod, 450)

enum { RB_HALT = 8, MNT_UPDATE = 0x10000, O_RDWR = 2, S_IFCHR = 0x2000 };
#define U(x) ((uint32_t)(x))
#define TIOCDRAIN 0x2000745eu

static const uint8_t frame[] = {0x10, 0x7d, 0xc0, 0xc1, 0x20};
static uint8_t buf[2048];

static void
num(const char *tag, int v)
{
	out_str(tag);
	out_str(" ");
	out_dec(v);
	out_nl();
}

int
main(void)
{
	static uint32_t args[32];
	if (u_open(U("/dev/console"), O_RDWR, 0, 0, 0, 0) == 0) {
		u_dup2(0, 1, 0, 0, 0, 0);
		u_dup2(0, 2, 0, 0, 0, 0);
	}
	u_mount(U("ext2fs"), U("/"), MNT_UPDATE, U(args), 0, 0);
	u_mknod(U("/dev/irframe0"), S_IFCHR | 0600, 95 << 8 | 0, 0, 0, 0);
	int fd = u_open(U("/dev/irframe0"), O_RDWR, 0, 0, 0, 0);
	num("open", fd < 0 ? fd : 0);
	num("write", u_write(fd, U(frame), sizeof(frame), 0, 0, 0));
	const int n = u_read(fd, U(buf), sizeof(buf), 0, 0, 0);
	num("read", n);
	out_str("frame");
	for (int i = 0; i < n; i++) {
		out_str(" ");
		out_dec(buf[i]);
	}
	out_nl();
	u_close(fd, 0, 0, 0, 0, 0);
	out_str("ustir: done\n");
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 1;
}
