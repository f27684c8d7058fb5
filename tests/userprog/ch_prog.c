// Run as the first program of a root on sd0a with a medium changer at
// target 1 (ch0) whose door opens at the first MOVE MEDIUM and a Mustek
// scanner at target 2 (ss0). The changer: the parameters, the events left
// by attach, a child blocked in poll until the parent's move meets the
// door's unit attention, the move again and the element status with
// volume tags. The scanner: one opener, a window of one inch by half an
// inch at 150 dpi grey, read whole in 1000-byte pieces (the FNV-1a of the
// image for the host to compare), nothing past it. One line per answer;
// then it halts the board.
#include "lib.h"
#include "fnv.h"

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
CALL(u_ioctl, 54)
CALL(u_dup2, 90)
CALL(u_reboot, 208)
CALL(u_poll, 209)
CALL(u_mount, 410)
CALL(u_nanosleep, 430)
CALL(u_wait4, 449)
CALL(u_mknod, 450)
CALL(u_pipe2, 453)

enum { RB_HALT = 8, MNT_UPDATE = 0x10000, O_RDONLY = 0, O_RDWR = 2, S_IFCHR = 0x2000, POLLIN = 0x1,
    POLLRDNORM = 0x40 };
#define U(x) ((uint32_t)(x))
#define TIOCDRAIN 0x2000745eu
#define CH_MOVE_MEDIUM 0x80146301u
#define CH_GET_PARAMS 0x40146306u
#define CH_GET_ELEMENT_STATUS 0x80186309u
#define SS_GET_PARAMS 0x40285301u
#define SS_SET_PARAMS 0x80285302u

struct scan_io {
	uint32_t width, height;
	uint16_t xres, yres;
	uint32_t xorg, yorg;
	uint8_t mode, brightness, contrast, quality;
	uint32_t window_size, lines, pixels;
	uint16_t bits;
	uint8_t type, pad;
};

struct pollfd {
	int32_t fd;
	int16_t events, revents;
};

struct ch_element_status {
	uint32_t flags;
	char xname[16];
	int32_t from_type, from_unit;
	char ptag[33];
	uint8_t ppad;
	uint16_t pserial;
	char atag[33];
	uint8_t apad;
	uint16_t aserial;
	uint32_t vendor_len;
	uint8_t asc, ascq, target, lun;
};

static void
line(const char *label, int v)
{
	out_str(label);
	out_str(" ");
	out_dec(v);
	out_nl();
	out_flush();
}

static struct ch_element_status es[10];
static uint8_t scan[16384];

static void
scanner(void)
{
	u_mknod(U("/dev/ss0"), S_IFCHR | 0600, 14 << 8 | 0, 0, 0, 0);
	int fd = u_open(U("/dev/ss0"), O_RDONLY, 0, 0, 0, 0);
	line("scan open:", fd < 0 ? fd : 0);
	line("scan second open:", u_open(U("/dev/ss0"), O_RDONLY, 0, 0, 0, 0));
	struct scan_io s;
	memset(&s, 0, sizeof(s));
	s.width = 1200;
	s.height = 600;
	s.xres = s.yres = 150;
	s.mode = 2;
	s.brightness = s.contrast = 100;
	s.quality = 100;
	line("scan set:", u_ioctl(U(fd), SS_SET_PARAMS, U(&s), 0, 0, 0));
	line("scan get:", u_ioctl(U(fd), SS_GET_PARAMS, U(&s), 0, 0, 0));
	line("scan window:", (int)s.window_size);
	line("scan lines:", (int)s.lines);
	int total = 0, n;
	while (total < (int)sizeof(scan) &&
	    (n = u_read(U(fd), U(scan + total), 1000, 0, 0, 0)) > 0)
		total += n;
	line("scan read:", total);
	out_str("scan fnv ");
	out_hex(fnv1a(FNV1A_INIT, scan, (uint32_t)total));
	out_nl();
	line("scan past end:", u_read(U(fd), U(scan), 1000, 0, 0, 0));
}

int
main(void)
{
	if (u_open(U("/dev/console"), O_RDWR, 0, 0, 0, 0) == 0) {
		u_dup2(0, 1, 0, 0, 0, 0);
		u_dup2(0, 2, 0, 0, 0, 0);
	}
	static uint32_t args[32];
	u_mount(U("ext2fs"), U("/"), MNT_UPDATE, U(args), 0, 0);
	u_mknod(U("/dev/ch0"), S_IFCHR | 0600, 13 << 8 | 0, 0, 0, 0);
	out_str("ch: start\n");
	int fd = u_open(U("/dev/ch0"), O_RDWR, 0, 0, 0, 0);
	line("open:", fd < 0 ? fd : 0);
	int32_t p[5] = {0};
	line("params:", u_ioctl(U(fd), CH_GET_PARAMS, U(p), 0, 0, 0));
	line("pickers:", p[1]);
	line("slots:", p[2]);
	line("portals:", p[3]);
	line("drives:", p[4]);
	uint32_t ev = 0;
	line("short read:", u_read(U(fd), U(&ev), 8, 0, 0, 0));
	line("events read:", u_read(U(fd), U(&ev), 4, 0, 0, 0));
	int pfd[2];
	u_pipe2(U(pfd), 0, 0, 0, 0, 0);
	int kid = u_fork(0, 0, 0, 0, 0, 0);
	if (kid == 0) {
		struct pollfd q = {fd, POLLIN | POLLRDNORM, 0};
		char b = 1;
		u_write(U(pfd[1]), U(&b), 1, 0, 0, 0);
		const int n = u_poll(U(&q), 1, 60000, 0, 0, 0);
		line("child poll:", n);
		line("child revents:", q.revents);
		uint32_t e = 0;
		line("child read:", u_read(U(fd), U(&e), 4, 0, 0, 0));
		line("child events:", (int)e);
		u_exit(0, 0, 0, 0, 0, 0);
	}
	char b;
	u_read(U(pfd[0]), U(&b), 1, 0, 0, 0);
	// Let the child reach its poll (it is ready either way).
	struct { int64_t s; int32_t ns, pad; } ts = {0, 100000000, 0};
	u_nanosleep(U(&ts), 0, 0, 0, 0, 0);
	// Slot 1 to drive 0: this command meets the door's attention first.
	int32_t mv[5] = {1, 1, 3, 0, 0};
	int r = u_ioctl(U(fd), CH_MOVE_MEDIUM, U(mv), 0, 0, 0);
	if (r != 0)
		r = u_ioctl(U(fd), CH_MOVE_MEDIUM, U(mv), 0, 0, 0);
	line("move:", r);
	int st = -1;
	u_wait4(U(kid), U(&st), 0, 0, 0, 0);
	line("child status:", st);
	int32_t rq[6] = {1, 0, 10, 1, (int32_t)U(es), 0};
	line("slot status:", u_ioctl(U(fd), CH_GET_ELEMENT_STATUS, U(rq), 0, 0, 0));
	for (int i = 0; i < 5; i++) {
		out_str("slot ");
		out_dec(i);
		out_str(es[i].flags & 1 ? " full " : " empty ");
		out_str(es[i].ptag);
		out_nl();
	}
	int32_t dq[6] = {3, 0, 2, 1, (int32_t)U(es), 0};
	line("drive status:", u_ioctl(U(fd), CH_GET_ELEMENT_STATUS, U(dq), 0, 0, 0));
	out_str("drive 0 ");
	out_str(es[0].flags & 1 ? "full " : "empty ");
	out_str(es[0].ptag);
	out_nl();
	line("drive 0 from slot:", es[0].from_unit);
	int ro = u_open(U("/dev/ch0"), O_RDONLY, 0, 0, 0, 0);
	line("second open:", ro);
	scanner();
	out_str("ch: done\n");
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 1;
}
