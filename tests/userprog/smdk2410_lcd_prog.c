// Run as the first program of a root image on the SMDK2410 (or the
// MINI2440, whose panel has the same size): adds screen 0
// of wsdisplay0 in the 40x25bpp8 type, writes two lines on it through the
// VT100 emulation (the second in bold yellow) and asks the display's requests;
// then adds screen 1, writes a line on it while hidden and shows it twice
// (through the terminal switch where the kernel has it); one line per
// answer (a negative errno for a failed call).
#include "lib.h"

#define CALL(name, num)							\
__attribute__((naked)) static int					\
name(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) \
{									\
	__asm__ volatile("swi 0xa00000 + " #num "\n\trsbcs r0, r0, #0\n\tbx lr"); \
}

CALL(u_write, 4)
CALL(u_open, 5)
CALL(u_ioctl, 54)
CALL(u_dup2, 90)
CALL(u_reboot, 208)
CALL(u_mount, 410)
CALL(u_mknod, 450)

enum { RB_HALT = 8, MNT_UPDATE = 0x10000, O_RDWR = 2, S_IFCHR = 0x2000 };
#define U(x) ((uint32_t)(x))
#define TIOCDRAIN 0x2000745eu
#define VT_ACTIVATE 0x20007605u
#define ADDSCREEN 0x800c574eu
#define GVIDEO 0x40045744u
#define GINFO 0x40105741u
#define LINEBYTES 0x4004575fu
#define GCONF 0xc1084800u

struct addscreen { int32_t idx; uint32_t type, emul; };
struct fbinfo { uint32_t height, width, depth, cmsize; };

static const char text[] = "Hello from Zorvex\r\n\033[1;33mlcd0: 240x320\033[m\r\n";
static const char text1[] = "The second screen\r\n";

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

int
main(void)
{
	static uint32_t args[32];
	if (u_open(U("/dev/console"), O_RDWR, 0, 0, 0, 0) == 0) {
		u_dup2(0, 1, 0, 0, 0, 0);
		u_dup2(0, 2, 0, 0, 0, 0);
	}
	u_mount(U("ext2fs"), U("/"), MNT_UPDATE, U(args), 0, 0);
	u_mknod(U("/dev/lcdcfg"), S_IFCHR | 0600, 60 << 8 | 255, 0, 0, 0);
	u_mknod(U("/dev/lcdscr0"), S_IFCHR | 0600, 60 << 8 | 0, 0, 0, 0);
	int cfg = u_open(U("/dev/lcdcfg"), O_RDWR, 0, 0, 0, 0);
	num("open cfg", cfg < 0 ? cfg : 0);
	static struct addscreen as;
	as.idx = 0;
	as.type = U("40x25bpp8");
	as.emul = U("vt100");
	num("addscreen", u_ioctl(cfg, ADDSCREEN, U(&as), 0, 0, 0));
	int fd = u_open(U("/dev/lcdscr0"), O_RDWR, 0, 0, 0, 0);
	num("open screen", fd < 0 ? fd : 0);
	num("write", u_write(fd, U(text), sizeof(text) - 1, 0, 0, 0));
	num("drain", u_ioctl(fd, TIOCDRAIN, 0, 0, 0, 0));
	num("video", get(fd, GVIDEO));
	static struct fbinfo fb;
	num("ginfo", u_ioctl(fd, GINFO, U(&fb), 0, 0, 0));
	num("height", (int)fb.height);
	num("width", (int)fb.width);
	num("depth", (int)fb.depth);
	num("linebytes", get(fd, LINEBYTES));
	static uint16_t conf[132];
	conf[0] = 1;
	num("gconf 1", u_ioctl(fd, GCONF, U(conf), 0, 0, 0));
	conf[0] = 0;
	num("gconf 0", u_ioctl(fd, GCONF, U(conf), 0, 0, 0));
	num("gconf bpp", conf[46]);
	// A second screen, written while hidden, then shown twice.
	as.idx = 1;
	num("addscreen 1", u_ioctl(cfg, ADDSCREEN, U(&as), 0, 0, 0));
	u_mknod(U("/dev/lcdscr1"), S_IFCHR | 0600, 60 << 8 | 1, 0, 0, 0);
	int fd1 = u_open(U("/dev/lcdscr1"), O_RDWR, 0, 0, 0, 0);
	num("open screen 1", fd1 < 0 ? fd1 : 0);
	num("write 1", u_write(fd1, U(text1), sizeof(text1) - 1, 0, 0, 0));
	num("drain 1", u_ioctl(fd1, TIOCDRAIN, 0, 0, 0, 0));
	num("activate 2", u_ioctl(fd, VT_ACTIVATE, 2, 0, 0, 0));
	num("activate 2 again", u_ioctl(fd1, VT_ACTIVATE, 2, 0, 0, 0));
	num("video 1", get(fd1, GVIDEO));
	out_str("lcd: done\n");
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 1;
}
