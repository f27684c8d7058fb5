// Run as the first program of a root image on the MINI2440: opens the touch
// screen's pointer, says its type, takes the events with 64-bit seconds,
// then prints each event it reads ("ev TYPE VALUE MS", MS its time in
// milliseconds, modulo 1000 seconds) until the pen is lifted, and halts
// the board.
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
enum { WSMOUSE_MAJOR = 62, EVENT_UP = 4, MAX_EVENTS = 64 };
#define U(x) ((uint32_t)(x))
#define TIOCDRAIN 0x2000745eu
#define MOUSE_GTYPE 0x40045720u
#define MOUSE_SETVERSION 0x80045729u

struct event { uint32_t type; int32_t value; uint32_t sec_lo, sec_hi, nsec; };

static struct event evs[8];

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
	u_mknod(U("/dev/wsmouse0"), S_IFCHR | 0600, WSMOUSE_MAJOR << 8, 0, 0, 0);
	int fd = u_open(U("/dev/wsmouse0"), O_RDONLY, 0, 0, 0, 0);
	num("open", fd < 0 ? fd : 0);
	if (fd >= 0) {
		int type = -1;
		u_ioctl(fd, MOUSE_GTYPE, U(&type), 0, 0, 0);
		num("type", type);
		int version = 1;
		num("version", u_ioctl(fd, MOUSE_SETVERSION, U(&version), 0, 0, 0));
		int seen = 0, lifted = 0;
		while (!lifted && seen < MAX_EVENTS) {
			const int r = u_read(fd, U(evs), sizeof(evs), 0, 0, 0);
			if (r <= 0) {
				num("read", r);
				break;
			}
			for (int i = 0; i < r / (int)sizeof(evs[0]); i++, seen++) {
				out_str("ev ");
				out_dec((int)evs[i].type);
				out_str(" ");
				out_dec(evs[i].value);
				out_str(" ");
				out_dec((int)(evs[i].sec_lo % 1000 * 1000 + evs[i].nsec / 1000000));
				out_nl();
				if (evs[i].type == EVENT_UP)
					lifted = 1;
			}
			out_flush();
		}
	}
	out_str("touch: done\n");
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 1;
}
