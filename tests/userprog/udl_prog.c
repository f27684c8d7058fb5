// Run as the first program of a root image on a board with the
// DisplayLink model (sim/dev/usb/udl_dev.*) on a root port: it adds
// screen 0 to wsdisplay0 through the control node, writes two lines of
// text on it, and asks the display for its kind, picture and video state,
// blanks and unblanks it, switches to the frame-buffer mode and back, and
// tries a mode and a video state it does not have; one line per answer (a negative errno for a failed call).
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

enum { RB_HALT = 8, MNT_UPDATE = 0x10000, O_RDWR = 2, S_IFCHR = 0x2000 };
#define U(x) ((uint32_t)(x))
#define TIOCDRAIN 0x2000745eu
#define ADDSCREEN 0x800c574eu
#define GTYPE 0x40045740u
#define GINFO 0x40105741u
#define GVIDEO 0x40045744u
#define SVIDEO 0x80045745u
#define LINEBYTES 0x4004575fu
#define SMODE 0x8004574cu

struct addscreen { int32_t idx; uint32_t type, emul; };
struct fbinfo { uint32_t height, width, depth, cmsize; };

static const char text[] = "Hello from Zorvex\r\nudl0: 800x600, 16 bits\r\n";

static void
num(const char *tag, int v)
{
	out_str(tag);
	out_str(" ");
	out_dec(v);
	out_nl();
}

static int
get(int fd, uint32_t cmd)
{
	static uint32_t v;
	v = 0xdead;
	const int r = u_ioctl(fd, cmd, U(&v), 0, 0, 0);
	return r < 0 ? r : (int)v;
}

static int
set(int fd, uint32_t cmd, int value)
{
	static int32_t v;
	v = value;
	return u_ioctl(fd, cmd, U(&v), 0, 0, 0);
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
	u_mknod(U("/dev/udlcfg"), S_IFCHR | 0600, 60 << 8 | 255, 0, 0, 0);
	u_mknod(U("/dev/udlscr0"), S_IFCHR | 0600, 60 << 8 | 0, 0, 0, 0);
	int cfg = u_open(U("/dev/udlcfg"), O_RDWR, 0, 0, 0, 0);
	num("open cfg", cfg < 0 ? cfg : 0);
	static struct addscreen as;
	as.idx = 0;
	as.type = U("default");
	as.emul = U("dumb");
	num("addscreen", u_ioctl(cfg, ADDSCREEN, U(&as), 0, 0, 0));
	int fd = u_open(U("/dev/udlscr0"), O_RDWR, 0, 0, 0, 0);
	num("open screen", fd < 0 ? fd : 0);
	// The frame-buffer mode (no firmware tables on this root) and back.
	num("mode 2", set(fd, SMODE, 2));
	num("mode 0", set(fd, SMODE, 0));
	num("write", u_write(fd, U(text), sizeof(text) - 1, 0, 0, 0));
	num("drain", u_ioctl(fd, TIOCDRAIN, 0, 0, 0, 0));
	num("type", get(fd, GTYPE));
	static struct fbinfo fb;
	num("ginfo", u_ioctl(fd, GINFO, U(&fb), 0, 0, 0));
	num("height", (int)fb.height);
	num("width", (int)fb.width);
	num("depth", (int)fb.depth);
	num("cmsize", (int)fb.cmsize);
	num("linebytes", get(fd, LINEBYTES));
	num("video", get(fd, GVIDEO));
	num("video on again", set(fd, SVIDEO, 1));
	num("video 7", set(fd, SVIDEO, 7));
	num("video off", set(fd, SVIDEO, 0));
	num("video", get(fd, GVIDEO));
	num("video on", set(fd, SVIDEO, 1));
	num("mode 1", set(fd, SMODE, 1));
	num("close", u_close(fd, 0, 0, 0, 0, 0));
	out_str("udl: done\n");
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 1;
}
