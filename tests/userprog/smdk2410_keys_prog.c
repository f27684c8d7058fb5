// Run as the first program of a root image on the SMDK2410: adds screen
// 0 of wsdisplay0 and reads a line from its terminal (the keyboard's keys
// through the display's input multiplexer, translated by the keymap);
// then takes the keyboard for itself and lets it go (disabled, what it
// sends is dropped), sleeps past the next keys, and reads twenty events
// from the keyboard's own node. One line per answer (a negative errno
// for a failed call).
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
CALL(u_mount, 410)
CALL(u_nanosleep, 430)
CALL(u_mknod, 450)

enum { RB_HALT = 8, MNT_UPDATE = 0x10000, O_RDONLY = 0, O_RDWR = 2, S_IFCHR = 0x2000 };
#define U(x) ((uint32_t)(x))
#define TIOCDRAIN 0x2000745eu
#define ADDSCREEN 0x800c574eu
#define NEVENTS 20

struct addscreen { int32_t idx; uint32_t type, emul; };
struct event { uint32_t type; int32_t value; int32_t sec, nsec; };

static void
num(const char *tag, int v)
{
	out_str(tag);
	out_str(" ");
	out_dec(v);
	out_nl();
	out_flush();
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
	u_mknod(U("/dev/kbd0"), S_IFCHR | 0600, 61 << 8 | 0, 0, 0, 0);

	int cfg = u_open(U("/dev/lcdcfg"), O_RDWR, 0, 0, 0, 0);
	static struct addscreen as;
	as.idx = 0;
	as.type = U("40x25bpp8");
	as.emul = U("vt100");
	num("addscreen", u_ioctl(cfg, ADDSCREEN, U(&as), 0, 0, 0));
	int scr = u_open(U("/dev/lcdscr0"), O_RDWR, 0, 0, 0, 0);
	num("open screen", scr < 0 ? scr : 0);
	static char line[64];
	int have = 0;
	while (have < (int)sizeof(line) && (have == 0 || line[have - 1] != '\n')) {
		const int n = u_read(scr, U(line + have), sizeof(line) - have, 0, 0, 0);
		if (n <= 0) {
			num("screen read", n);
			break;
		}
		have += n;
	}
	for (int i = 0; i < have; i++)
		num("screen byte", line[i]);

	int kbd = u_open(U("/dev/kbd0"), O_RDONLY, 0, 0, 0, 0);
	num("open keyboard", kbd < 0 ? kbd : 0);
	num("close keyboard", u_close(kbd, 0, 0, 0, 0, 0));
	static struct { int64_t s; int32_t ns, pad; } ts = {30, 0, 0};
	num("sleep", u_nanosleep(U(&ts), 0, 0, 0, 0, 0));
	kbd = u_open(U("/dev/kbd0"), O_RDONLY, 0, 0, 0, 0);
	num("open keyboard", kbd < 0 ? kbd : 0);
	static struct event ev[NEVENTS];
	int got = 0;
	while (got < NEVENTS) {
		const int n = u_read(kbd, U(&ev[got]), (NEVENTS - got) * sizeof(ev[0]), 0, 0, 0);
		if (n <= 0) {
			num("keyboard read", n);
			break;
		}
		got += n / (int)sizeof(ev[0]);
	}
	for (int i = 0; i < got; i++) {
		out_str("event ");
		out_dec((int)ev[i].type);
		out_str(" ");
		out_dec(ev[i].value);
		out_nl();
	}
	out_str("keys: done\n");
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 1;
}
