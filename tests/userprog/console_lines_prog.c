// The console's line settings from a program, as the first program of a
// root image: each speed set through termios with its result, an
// unsupported speed and a speed of 0 refused, the modem bits as
// TIOCMGET reports them, a break set and cleared; it halts the board at
// the end.
#include "lib.h"

SYSCALL3(u_open, 5)
SYSCALL3(u_ioctl, 54)
SYSCALL3(u_dup2, 90)
SYSCALL3(u_reboot, 208)

#define TIOCGETA 0x402c7413u
#define TIOCSETA 0x802c7414u
#define TIOCDRAIN 0x2000745eu
#define TIOCMGET 0x4004746au
#define TIOCSBRK 0x2000747bu
#define TIOCCBRK 0x2000747au

struct termios {
	uint32_t c_iflag, c_oflag, c_cflag, c_lflag;
	uint8_t c_cc[20];
	int32_t c_ispeed, c_ospeed;
};

static void
put_line(const char *what, int a, int b)
{
	out_str(what);
	out_dec(a);
	out_str(" ");
	out_dec(b);
	out_nl();
	out_flush();
}

int
main(uint32_t ps_strings)
{
	(void)ps_strings;
	if (u_open((uint32_t)"/dev/console", 2, 0) == 0) {
		u_dup2(0, 1, 0);
		u_dup2(0, 2, 0);
	}
	struct termios t;
	u_ioctl(0, TIOCGETA, (uint32_t)&t);
	static const int32_t speeds[] = {9600, 19200, 38400, 57600, 115200, 1500000, 0, 115200};
	for (unsigned i = 0; i < sizeof(speeds) / sizeof(speeds[0]); i++) {
		u_ioctl(1, TIOCDRAIN, 0);
		t.c_ispeed = t.c_ospeed = speeds[i];
		put_line("speed ", speeds[i], u_ioctl(0, TIOCSETA, (uint32_t)&t));
	}
	int bits = 0;
	const int r = u_ioctl(0, TIOCMGET, (uint32_t)&bits);
	put_line("modem ", r, bits);
	u_ioctl(1, TIOCDRAIN, 0);
	const int sbrk = u_ioctl(0, TIOCSBRK, 0);
	const int cbrk = u_ioctl(0, TIOCCBRK, 0);
	put_line("break ", sbrk, cbrk);
	u_reboot(8, 0, 0);
	sys_exit(0);
}
