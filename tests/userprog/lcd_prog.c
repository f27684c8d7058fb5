// Run as the first program of a TWINTAIL root: adds screen 0 of the LCD at
// 8 bits a pixel with the VT100 emulation, writes text there, reads the
// display's geometry, switches the video on (the board dumps the frame
// then), and waits for the key matrix's events; one line per answer,
// then it halts the board.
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
CALL(u_ioctl, 54)
CALL(u_dup2, 90)
CALL(u_reboot, 208)

// mmap takes eight words: the last four from the stack.
__attribute__((naked)) static int
u_mmap(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f, uint32_t g,
    uint32_t h)
{
	__asm__ volatile("swi 0xa00000 + 197\n\trsbcs r0, r0, #0\n\tbx lr");
}

enum { O_RDONLY = 0, O_RDWR = 2, RB_HALT = 8 };
#define U(x) ((uint32_t)(x))
#define TIOCDRAIN 0x2000745eu
#define ADDSCREEN 0x800c574eu
#define GINFO 0x40105741u
#define SVIDEO 0x80045745u
#define LINEBYTES 0x4004575fu
#define SMODE 0x8004574cu
enum { MODE_MAPPED = 1, PROT_RW = 3, MAP_SHARED = 1 };
// The pattern the program paints through the mapping: lines 200-219.
enum { PAT_TOP = 200, PAT_LINES = 20, STRIDE = 240 };

struct addscreen { int32_t idx; uint32_t type, emul; };
struct fbinfo { uint32_t height, width, depth, cmsize; };
// The first version's record.
struct event { uint32_t type; int32_t value; int32_t sec, nsec; };

static void
say(const char *name, int v)
{
	out_str(name);
	out_str(" ");
	out_dec(v);
	out_nl();
	out_flush();
}

static const char text[] = "\033[2J\033[HZORVEX\r\n\033[31mRED\033[m\r\n\033[3;5H\033(0qqq";

int
main(uint32_t ps_strings)
{
	(void)ps_strings;
	if (u_open(U("/dev/console"), O_RDWR, 0, 0, 0, 0) == 0) {
		u_dup2(0, 1, 0, 0, 0, 0);
		u_dup2(0, 2, 0, 0, 0, 0);
	}
	int cfg = u_open(U("/dev/ttyEcfg"), O_RDWR, 0, 0, 0, 0);
	say("open control", cfg < 0 ? cfg : 0);
	struct addscreen a = {0, U("bpp8"), U("vt100")};
	say("add screen", u_ioctl(cfg, ADDSCREEN, U(&a), 0, 0, 0));
	int s0 = u_open(U("/dev/ttyE0"), O_RDWR, 0, 0, 0, 0);
	say("open screen", s0 < 0 ? s0 : 0);
	say("written", u_write(s0, U(text), sizeof(text) - 1, 0, 0, 0));
	say("drain", u_ioctl(s0, TIOCDRAIN, 0, 0, 0, 0));
	uint32_t lb = 0;
	say("line bytes call", u_ioctl(s0, LINEBYTES, U(&lb), 0, 0, 0));
	say("line bytes", (int)lb);
	struct fbinfo fb = {0, 0, 0, 0};
	say("info call", u_ioctl(s0, GINFO, U(&fb), 0, 0, 0));
	say("height", (int)fb.height);
	say("width", (int)fb.width);
	say("depth", (int)fb.depth);
	int on = 1;
	say("video", u_ioctl(s0, SVIDEO, U(&on), 0, 0, 0));
	// The frame through a mapping of the screen, in the mapped mode.
	int mode = MODE_MAPPED;
	say("mapped mode", u_ioctl(s0, SMODE, U(&mode), 0, 0, 0));
	int a0 = u_mmap(0, 320 * STRIDE, PROT_RW, MAP_SHARED, (uint32_t)s0, 0, 0, 0);
	say("mmap", a0 < 0 && a0 > -4096 ? a0 : 0);
	if (!(a0 < 0 && a0 > -4096)) {
		volatile uint8_t *fb = (volatile uint8_t *)a0;
		for (int y = PAT_TOP; y < PAT_TOP + PAT_LINES; y++)
			for (int x = 0; x < STRIDE; x++)
				fb[y * STRIDE + x] = (uint8_t)(16 + ((x + y) & 0x3f));
	}
	say("video again", u_ioctl(s0, SVIDEO, U(&on), 0, 0, 0));
	int kbd = u_open(U("/dev/wskbd0"), O_RDONLY, 0, 0, 0, 0);
	say("open keyboard", kbd < 0 ? kbd : 0);
	for (int i = 0; i < 2; i++) {
		struct event ev;
		int n = u_read(kbd, U(&ev), sizeof(ev), 0, 0, 0);
		say("read", n);
		if (n != (int)sizeof(ev))
			break;
		say("type", (int)ev.type);
		say("value", ev.value);
	}
	out_str("lcd: done\n");
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 0;
}
