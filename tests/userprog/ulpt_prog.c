// Run as the first program of a root image on a board with the printer
// model (--usb PORT=printer:PATH) on a root port: through /dev/ulpt0 it
// prints 10000 bytes (byte i is (i * 7 + 3) & 0xff) in one write and 5
// more through the node that skips the reset; one line per answer.
#include "lib.h"

#define CALL(name, num)							\
__attribute__((naked)) static int					\
name(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) \
{									\
	__asm__ volatile("swi 0xa00000 + " #num "\n\trsbcs r0, r0, #0\n\tbx lr"); \
}

CALL(u_write, 4)
CALL(u_open, 5)
CALL(u_close, 6)
CALL(u_ioctl, 54)
CALL(u_dup2, 90)
CALL(u_reboot, 208)
CALL(u_mount, 410)
CALL(u_mknod, 450)

enum { RB_HALT = 8, MNT_UPDATE = 0x10000, O_RDWR = 2, O_WRONLY = 1, S_IFCHR = 0x2000 };
#define U(x) ((uint32_t)(x))
#define TIOCDRAIN 0x2000745eu

static uint8_t buf[10000];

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
	u_mknod(U("/dev/ulpt0"), S_IFCHR | 0600, 66 << 8 | 0, 0, 0, 0);
	u_mknod(U("/dev/unlpt0"), S_IFCHR | 0600, 66 << 8 | 0x40, 0, 0, 0);
	for (unsigned i = 0; i < sizeof(buf); i++)
		buf[i] = (uint8_t)(i * 7 + 3);
	int fd = u_open(U("/dev/ulpt0"), O_WRONLY, 0, 0, 0, 0);
	num("open", fd < 0 ? fd : 0);
	num("open again", u_open(U("/dev/ulpt0"), O_WRONLY, 0, 0, 0, 0));
	num("write", u_write(fd, U(buf), sizeof(buf), 0, 0, 0));
	num("close", u_close(fd, 0, 0, 0, 0, 0));
	fd = u_open(U("/dev/unlpt0"), O_WRONLY, 0, 0, 0, 0);
	num("open noreset", fd < 0 ? fd : 0);
	num("write", u_write(fd, U(buf), 5, 0, 0, 0));
	u_close(fd, 0, 0, 0, 0, 0);
	out_str("ulpt: done\n");
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 1;
}
