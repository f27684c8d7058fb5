// Run as the first program of a root image on the RPI board booted with
// a 640 x 480 frame buffer: it adds screen 0 of wsdisplay0 and writes a
// fixed text through the VT100 emulation (a screen clear, colours and
// attributes, cursor motions, a line erase and a scroll), then halts with
// the screen still open so that the model's dump holds the picture.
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

enum { RB_HALT = 8, MNT_UPDATE = 0x10000, O_RDWR = 2 };
#define U(x) ((uint32_t)(x))
#define TIOCDRAIN 0x2000745eu

// Kept in step with the screen tests/dev/wsfb/host/rpifb_golden_test.py
// expects.
static const char text[] =
    "cleared away\r\nand this\r\n\033[2J\033[H"
    "scrolled off\r\n"
    "and this too\r\n"
    "plain text\r\n"
    "\033[31mred \033[32mgreen \033[34;47mblue on grey\033[m\r\n"
    "\033[1mbright\033[m \033[4munder\033[m \033[7mreverse\033[m \033[1;4;36;41mall\033[m\r\n"
    "\033[33m3\033[35m5\033[36m6\033[37m7\033[1;30m8\033[m "
    "\033[42mg\033[43my\033[44mb\033[45mm\033[46mc\033[m"
    "\033[8;12Hmoved\033[3Cfwd\033[2Aup"
    "\033[12;1Hxxxxxxxx\033[5D\033[K"
    "\033[30;1Hbottom\r\n\r\n"
    "\033[9;40H";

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
	const int fd = fbscreen_open(&cfg, &added);
	const int n = u_write(fd, U(text), sizeof(text) - 1, 0, 0, 0);
	u_ioctl(fd, TIOCDRAIN, 0, 0, 0, 0);
	out_str("golden: cfg ");
	out_dec(cfg);
	out_str(" addscreen ");
	out_dec(added);
	out_str(" write ");
	out_dec(n);
	out_nl();
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 1;
}
