// A console line whose reader stops, as the first program of a root
// image (on a board whose far end sends regardless of flow control): raw
// with RTS/CTS flow control, it sleeps while the far end keeps sending,
// then reads what the line kept and sleeps past the driver's report of
// what it lost; it halts the board at the end.
#include "lib.h"

SYSCALL3(u_read, 3)
SYSCALL3(u_open, 5)
SYSCALL3(u_ioctl, 54)
SYSCALL3(u_dup2, 90)
SYSCALL3(u_reboot, 208)
SYSCALL3(u_nanosleep, 430)

#define TIOCGETA 0x402c7413u
#define TIOCSETA 0x802c7414u

struct termios {
	uint32_t c_iflag, c_oflag, c_cflag, c_lflag;
	uint8_t c_cc[20];
	int32_t c_ispeed, c_ospeed;
};

struct ts {
	int64_t sec;
	int32_t nsec, pad;
};

enum { ICRNL = 0x100, IXON = 0x200, OPOST = 0x1, ECHO = 0x8, ISIG = 0x80, ICANON = 0x100,
	IEXTEN = 0x400, VMIN = 16, VTIME = 17, CRTSCTS = 0x00010000 };

static uint8_t buf[4096];

static void
line(const char *what, int v)
{
	out_str(what);
	out_dec(v);
	out_nl();
	out_flush();
}

static void
nap(int sec)
{
	struct ts t = {sec, 0, 0};
	u_nanosleep((uint32_t)&t, 0, 0);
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
	t.c_iflag &= ~(uint32_t)(ICRNL | IXON);
	t.c_oflag &= ~(uint32_t)OPOST;
	t.c_lflag &= ~(uint32_t)(ECHO | ISIG | ICANON | IEXTEN);
	t.c_cflag |= CRTSCTS;
	t.c_cc[VMIN] = 0;
	t.c_cc[VTIME] = 10;
	line("raw ", u_ioctl(0, TIOCSETA, (uint32_t)&t));
	line("pause ", 0);
	nap(3);
	int got = 0;
	for (;;) {
		int n = u_read(0, (uint32_t)buf, sizeof(buf));
		if (n <= 0)
			break;
		got += n;
	}
	line("kept ", got);
	nap(65);
	line("done ", 0);
	u_reboot(8, 0, 0);
	sys_exit(0);
}
