// Run as the first program of a root image: fonts loaded through the font
// device, one line per answer, then it halts the board.
//   open     a second opener is refused
//   load     a new font; the same name and size again; the built-in
//            font's name and size; fonts the checks refuse
//   other    any other request
#include "lib.h"

// Checks which fonts the font device accepts and which it refuses, using one glyph buffer for
// every request. The CALL stubs return a negated error number on failure, and load packs its
// arguments into a struct font for the ioctl, so each printed line is 0 or a negative error. The
// order counts: the repeated load needs the first one to have gone before it.
#define CALL(name, num)							\
__attribute__((naked)) static int					\
name(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) \
{									\
	__asm__ volatile("swi 0xa00000 + " #num "\n\trsbcs r0, r0, #0\n\tbx lr"); \
}

CALL(u_open, 5)
CALL(u_close, 6)
CALL(u_ioctl, 54)
CALL(u_dup2, 90)
CALL(u_reboot, 208)
CALL(u_mount, 410)
CALL(u_mknod, 450)

enum { O_RDONLY = 0, O_RDWR = 2, RB_HALT = 8, MNT_UPDATE = 0x10000, S_IFCHR = 0x2000 };
#define U(x) ((uint32_t)(x))
#define TIOCDRAIN 0x2000745eu
// The request carries the argument size in its upper half: 0x28 is 40 bytes, the ten words of
// struct font, so the two must change together.
#define WSFIO_LOAD_FONT 0x8028574du

struct font {
	uint32_t name;
	int32_t firstchar, numchars, encoding;
	uint32_t fontwidth, fontheight, stride;
	int32_t bitorder, byteorder;
	uint32_t data;
};

static uint8_t glyphs[96 * 16 * 2];

static void
line(const char *what, int v)
{
	out_str(what);
	out_str(": ");
	out_dec(v);
	out_nl();
}

static int
load(int fd, const char *name, int first, int n, uint32_t w, uint32_t h, uint32_t stride)
{
	struct font f = {U(name), first, n, 0, w, h, stride, 1, 1, U(glyphs)};
	return u_ioctl(fd, WSFIO_LOAD_FONT, U(&f), 0, 0, 0);
}

int
main(void)
{
	static uint32_t args[32];
	if (u_open(U("/dev/console"), O_RDWR, 0, 0, 0, 0) == 0) {
		u_dup2(0, 1, 0, 0, 0, 0);
		u_dup2(0, 2, 0, 0, 0, 0);
	}
	line("remount", u_mount(U("ext2fs"), U("/"), MNT_UPDATE, U(args), 0, 0));
	line("mknod", u_mknod(U("/dev/wsfont"), S_IFCHR | 0600, 86 << 8, 0, 0, 0));
	int fd = u_open(U("/dev/wsfont"), O_RDWR, 0, 0, 0, 0);
	// Prints 0 for whatever descriptor came back, so the output does not depend on its number.
	line("open", fd < 0 ? fd : 0);
	// fd is still open here, which is what makes this the second opener.
	int fd2 = u_open(U("/dev/wsfont"), O_RDWR, 0, 0, 0, 0);
	line("second open", fd2 < 0 ? fd2 : 0);
	for (unsigned i = 0; i < sizeof(glyphs); i++)
		glyphs[i] = (uint8_t)(i * 13);
	line("load", load(fd, "zorvex", 32, 96, 8, 16, 1));
	line("load again", load(fd, "zorvex", 32, 96, 8, 16, 1));
	line("load other size", load(fd, "zorvex", 32, 96, 8, 14, 1));
	line("load builtin", load(fd, "Boldface", 1, 96, 8, 16, 1));
	line("load unnamed", load(fd, 0, 32, 96, 8, 16, 1));
	line("load no glyphs", load(fd, "a", 32, 0, 8, 16, 1));
	line("load negative first", load(fd, "b", -1, 96, 8, 16, 1));
	line("load height 0", load(fd, "c", 32, 96, 8, 0, 1));
	line("load width 3", load(fd, "d", 32, 96, 3, 16, 1));
	// 40 pixels fill exactly 5 bytes a row, so the stride agrees and the width alone is being
	// tried.
	line("load width 40", load(fd, "e", 32, 96, 40, 16, 5));
	// 12 pixels need 2 bytes a row, one more than this stride gives.
	line("load short stride", load(fd, "f", 32, 96, 12, 16, 1));
	// 0x8001 glyphs of 16 bytes are 524304 bytes, one glyph more than 512 KiB.
	line("load past the bound", load(fd, "g", 0, 0x8001, 8, 16, 1));
	// 0x10000 * 0x10000 is 2 to the 32nd, which a 32-bit product would turn into 0.
	line("load wrapping size", load(fd, "h", 0, 0x10000, 8, 0x10000, 1));
	line("other request", u_ioctl(fd, 0x20005701u, 0, 0, 0, 0));
	u_close(fd, 0, 0, 0, 0, 0);
	// Shows whether the close let go of the device.
	fd = u_open(U("/dev/wsfont"), O_RDWR, 0, 0, 0, 0);
	line("reopen", fd < 0 ? fd : 0);
	out_str("wsfont: done");
	out_nl();
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 0;
}
