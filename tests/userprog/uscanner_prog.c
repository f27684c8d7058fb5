// Run as the first program of a root image on a board with the scanner
// model (--usb PORT=scanner) on a root port: through /dev/uscanner0 it
// opens twice, asks an ioctl and a poll, reads 3000 bytes three times (a
// short answer of the model ends a read), writes 0 and 2500 bytes, closes
// and opens again; one line per answer.
#include "lib.h"
#include "fnv.h"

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
CALL(u_mknod, 450)

enum { RB_HALT = 8, MNT_UPDATE = 0x10000, O_RDWR = 2, S_IFCHR = 0x2000 };
#define U(x) ((uint32_t)(x))
#define TIOCDRAIN 0x2000745eu

struct pollfd { int32_t fd; int16_t events, revents; };
static uint8_t buf[4096];

static void
num(const char *tag, int v)
{
	out_str(tag);
	out_str(" ");
	out_dec(v);
	out_nl();
}

static void
readn(int fd)
{
	memset(buf, 0, sizeof(buf));
	const int n = u_read(fd, U(buf), 3000, 0, 0, 0);
	out_str("read ");
	out_dec(n);
	out_str(" ");
	out_hex(fnv1a(FNV1A_INIT, buf, n > 0 ? n : 0));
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
	u_mknod(U("/dev/uscanner0"), S_IFCHR | 0600, 76 << 8 | 0, 0, 0, 0);
	int fd = u_open(U("/dev/uscanner0"), O_RDWR, 0, 0, 0, 0);
	num("open", fd < 0 ? fd : 0);
	num("open again", u_open(U("/dev/uscanner0"), O_RDWR, 0, 0, 0, 0));
	num("ioctl", u_ioctl(fd, 0x40045700u, U(buf), 0, 0, 0));
	struct pollfd p = {fd, 0x45, 0};
	num("poll", u_poll(U(&p), 1, 0, 0, 0, 0));
	num("revents", p.revents);
	readn(fd);
	readn(fd);
	readn(fd);
	num("write 0", u_write(fd, U(buf), 0, 0, 0, 0));
	num("write", u_write(fd, U(buf), 2500, 0, 0, 0));
	num("close", u_close(fd, 0, 0, 0, 0, 0));
	fd = u_open(U("/dev/uscanner0"), O_RDWR, 0, 0, 0, 0);
	num("reopen", fd < 0 ? fd : 0);
	num("write", u_write(fd, U(buf), 100, 0, 0, 0));
	u_close(fd, 0, 0, 0, 0, 0);
	out_str("uscanner: done\n");
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 1;
}
