// Run as the first program of a root image on a board with the EM28xx
// model on a root port: it reads the remote control's reports from
// /dev/cir0 (3 bytes each, once poll says one waits) until it has three,
// prints them, then tries dtv0's frontend, whose tuner has no firmware on
// this root; one line per answer.
#include "lib.h"

#define CALL(name, num)							\
__attribute__((naked)) static int					\
name(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) \
{									\
	__asm__ volatile("swi 0xa00000 + " #num "\n\trsbcs r0, r0, #0\n\tbx lr"); \
}

CALL(u_read, 3)
CALL(u_open, 5)
CALL(u_close, 6)
CALL(u_ioctl, 54)
CALL(u_dup2, 90)
CALL(u_reboot, 208)
CALL(u_poll, 209)
CALL(u_mount, 410)
CALL(u_mknod, 450)

enum { RB_HALT = 8, MNT_UPDATE = 0x10000, O_RDONLY = 0, O_RDWR = 2, S_IFCHR = 0x2000 };
enum { CIR_MAJOR = 96, DTV_MAJOR = 200, REPORTS = 3, TRIES = 10, POLLIN = 1 };

struct pollfd {
	int fd;
	short events, revents;
};
#define U(x) ((uint32_t)(x))
#define TIOCDRAIN 0x2000745eu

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
	u_mknod(U("/dev/cir0"), S_IFCHR | 0600, CIR_MAJOR << 8 | 0, 0, 0, 0);
	u_mknod(U("/dev/dtv0.fe"), S_IFCHR | 0600, DTV_MAJOR << 8 | 0x00, 0, 0, 0);
	int cir = u_open(U("/dev/cir0"), O_RDONLY, 0, 0, 0, 0);
	num("open cir", cir < 0 ? cir : 0);
	static uint8_t buf[4];
	num("read 4", u_read(cir, U(buf), 4, 0, 0, 0));
	int got = 0;
	for (int i = 0; i < TRIES && got < REPORTS && cir >= 0; i++) {
		// Ten seconds for the next report.
		static struct pollfd pfd;
		pfd.fd = cir;
		pfd.events = POLLIN;
		if (u_poll(U(&pfd), 1, 10000, 0, 0, 0) <= 0)
			continue;
		int n = u_read(cir, U(buf), 3, 0, 0, 0);
		if (n < 0) {
			num("read", n);
			break;
		}
		if (n == 0)
			continue;
		out_str("report ");
		out_hex((uint32_t)(buf[0] << 16 | buf[1] << 8 | buf[2]));
		out_nl();
		got++;
	}
	num("close cir", u_close(cir, 0, 0, 0, 0, 0));
	num("open frontend", u_open(U("/dev/dtv0.fe"), O_RDWR, 0, 0, 0, 0));
	out_str("emdtv: done\n");
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 1;
}
