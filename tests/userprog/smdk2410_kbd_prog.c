// Run as the first program of a root image on the SMDK2410: opens the
// keyboard's wskbd, reads two events (what the board model's keyboard
// sends once the program waits) and the keymap's keysyms for their codes;
// one line per answer (a negative errno for a failed call).
#include "lib.h"

#define CALL(name, num)							\
__attribute__((naked)) static int					\
name(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) \
{									\
	__asm__ volatile("swi 0xa00000 + " #num "\n\trsbcs r0, r0, #0\n\tbx lr"); \
}

CALL(u_read, 3)
CALL(u_open, 5)
CALL(u_ioctl, 54)
CALL(u_dup2, 90)
CALL(u_reboot, 208)
CALL(u_mount, 410)
CALL(u_mknod, 450)

enum { RB_HALT = 8, MNT_UPDATE = 0x10000, O_RDONLY = 0, O_RDWR = 2, S_IFCHR = 0x2000 };
#define U(x) ((uint32_t)(x))
#define TIOCDRAIN 0x2000745eu
#define GTYPE 0x40045700u
#define GETMAP 0xc008570du

struct event { uint32_t type; int32_t value; int32_t sec, nsec; };
struct keymap { uint16_t command, group1[2], group2[2]; };
struct mapdata { uint32_t maplen, map; };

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
	u_mknod(U("/dev/kbd0"), S_IFCHR | 0600, 61 << 8 | 0, 0, 0, 0);
	int kbd = u_open(U("/dev/kbd0"), O_RDONLY, 0, 0, 0, 0);
	num("open keyboard", kbd < 0 ? kbd : 0);
	static uint32_t type;
	num("gtype", u_ioctl(kbd, GTYPE, U(&type), 0, 0, 0));
	num("type", (int)type);
	static struct event ev[2];
	for (int i = 0; i < 2; i++) {
		num("read", u_read(kbd, U(&ev[i]), sizeof(ev[i]), 0, 0, 0));
		num("event type", (int)ev[i].type);
		num("event value", ev[i].value);
	}
	static struct keymap map[128];
	static struct mapdata md;
	md.maplen = 128;
	md.map = U(map);
	num("getmap", u_ioctl(kbd, GETMAP, U(&md), 0, 0, 0));
	const int code = ev[0].value;
	if (code >= 0 && code < 128) {
		num("plain", map[code].group1[0]);
		num("shifted", map[code].group1[1]);
	}
	out_str("kbd: done\n");
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 1;
}
