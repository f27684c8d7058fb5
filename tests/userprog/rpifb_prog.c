// Run as the first program of a root image on the RPI board booted with
// a 640 x 480 frame buffer: it adds screen 0 of wsdisplay0, writes two
// lines on it through the VT100 emulation, asks for the picture and the
// colour map, then switches to the mapped mode and paints a block of
// pixels through a mapping of the frame buffer; one line per answer (a
// negative errno for a failed call).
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

#include "fbscreen.h"

// mmap takes eight words: the last four from the stack.
__attribute__((naked)) static int
u_mmap(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f, uint32_t g,
    uint32_t h)
{
	__asm__ volatile("swi 0xa00000 + 197\n\trsbcs r0, r0, #0\n\tbx lr");
}

enum { RB_HALT = 8, MNT_UPDATE = 0x10000, O_RDWR = 2 };
#define U(x) ((uint32_t)(x))
#define TIOCDRAIN 0x2000745eu
#define GTYPE 0x40045740u
#define GINFO 0x40105741u
#define LINEBYTES 0x4004575fu
#define SMODE 0x8004574cu
#define GETCMAP 0x80145742u
#define GET_BUSID 0x40245765u
#define GET_FBINFO 0xc0485768u
#define VT_OPENQRY 0x40047601u
#define VT_SETMODE 0x80087602u
#define VT_GETMODE 0x40087603u
#define VT_RELDISP 0x20007604u
#define VT_ACTIVATE 0x20007605u
#define VT_GETACTIVE 0x40047607u

struct fbinfo { uint32_t height, width, depth, cmsize; };
struct cmap { uint32_t index, count, red, green, blue; };
struct fbinfo2 {
	uint64_t fboffset, fbsize;
	uint32_t width, height, stride, bitsperpixel, pixeltype;
	uint32_t roff, rsize, goff, gsize, boff, bsize, aoff, asize;
	uint32_t flags;
};
_Static_assert(sizeof(struct fbinfo2) == 72, "the frame-buffer information");
struct vt_mode { int8_t mode, waitv; int16_t relsig, acqsig, frsig; };

static const char text[] = "Hello from Zorvex\r\n\033[1;33mgenfb0: 640x480, 32 bits\033[m\r\n";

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

static int
getcmap(int fd, uint32_t index, uint32_t count)
{
	static uint8_t r[256], g[256], b[256];
	static struct cmap cm;
	cm.index = index;
	cm.count = count;
	cm.red = U(r);
	cm.green = U(g);
	cm.blue = U(b);
	const int e = u_ioctl(fd, GETCMAP, U(&cm), 0, 0, 0);
	return e < 0 ? e : r[0] << 16 | g[0] << 8 | b[0];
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
	int cfg, added;
	int fd = fbscreen_open(&cfg, &added);
	num("open cfg", cfg);
	num("addscreen", added);
	num("open screen", fd < 0 ? fd : 0);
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
	static uint32_t busid[9];
	num("busid", u_ioctl(fd, GET_BUSID, U(busid), 0, 0, 0));
	num("bustype", (int)busid[0]);
	static struct fbinfo2 fi;
	num("fbinfo", u_ioctl(fd, GET_FBINFO, U(&fi), 0, 0, 0));
	num("fbi offset", (int)fi.fboffset);
	num("fbi size", (int)fi.fbsize);
	num("fbi width", (int)fi.width);
	num("fbi height", (int)fi.height);
	num("fbi stride", (int)fi.stride);
	num("fbi bpp", (int)fi.bitsperpixel);
	num("fbi type", (int)fi.pixeltype);
	num("fbi red", (int)(fi.roff << 8 | fi.rsize));
	num("fbi green", (int)(fi.goff << 8 | fi.gsize));
	num("fbi blue", (int)(fi.boff << 8 | fi.bsize));
	num("fbi alpha", (int)(fi.aoff << 8 | fi.asize));
	num("fbi flags", (int)fi.flags);
	num("cmap 255 1", getcmap(fd, 255, 1));
	num("cmap 9 1", getcmap(fd, 9, 1));
	num("cmap 256 1", getcmap(fd, 256, 1));
	num("cmap 200 57", getcmap(fd, 200, 57));
	// The virtual-terminal requests: screens by number from 1, and
	// process-controlled switching with signals in range only.
	num("vt active", get(fd, VT_GETACTIVE));
	num("vt activate 0", u_ioctl(fd, VT_ACTIVATE, 0, 0, 0, 0));
	num("vt activate 1", u_ioctl(fd, VT_ACTIVATE, 1, 0, 0, 0));
	num("vt openqry", get(fd, VT_OPENQRY));
	static struct vt_mode vm;
	vm.mode = 1;
	vm.relsig = 0;
	vm.acqsig = 31;
	vm.frsig = 1;
	num("vt setmode signal 0", u_ioctl(fd, VT_SETMODE, U(&vm), 0, 0, 0));
	vm.relsig = 64;
	num("vt setmode signal 64", u_ioctl(fd, VT_SETMODE, U(&vm), 0, 0, 0));
	vm.relsig = 30;
	num("vt setmode", u_ioctl(fd, VT_SETMODE, U(&vm), 0, 0, 0));
	vm.mode = 0;
	vm.relsig = 0;
	num("vt getmode", u_ioctl(fd, VT_GETMODE, U(&vm), 0, 0, 0));
	num("vt mode", vm.mode);
	num("vt relsig", vm.relsig);
	num("vt reldisp 1", u_ioctl(fd, VT_RELDISP, 1, 0, 0, 0));
	vm.mode = 0;
	num("vt setmode auto", u_ioctl(fd, VT_SETMODE, U(&vm), 0, 0, 0));
	// The picture through a mapping: a block of 64 x 32 pixels at (560,
	// 440), each 0x00rrggbb with the low bytes of its x in red and y in green.
	num("mode 1", set(fd, SMODE, 1));
	const int len = 640 * 480 * 4;
	int va = u_mmap(0, len, 3, 1, (uint32_t)fd, 0, 0, 0);
	num("mmap", va < 0 && va > -200 ? va : 0);
	if (!(va < 0 && va > -200)) {
		volatile uint32_t *px = (volatile uint32_t *)va;
		for (int y = 440; y < 472; y++)
			for (int x = 560; x < 624; x++)
				px[y * 640 + x] = (uint32_t)(x & 0xff) << 16 | (uint32_t)(y & 0xff) << 8 | 0x5a;
	}
	// Still open at the halt: a close would take the display back to text.
	out_str("rpifb: done\n");
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 1;
}
