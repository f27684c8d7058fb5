// The console as a raw terminal, as the first program of a root image:
// 64 KiB in (their FNV-1a hash printed), 64 KiB out between two marker
// lines, then a speed of 0 (a hang-up) and back to 115200, then speeds
// of 9600 to 115200; it halts the board at the end.
#include "fnv.h"
#include "lib.h"

SYSCALL3(u_read, 3)
SYSCALL3(u_write, 4)
SYSCALL3(u_open, 5)
SYSCALL3(u_ioctl, 54)
SYSCALL3(u_dup2, 90)
SYSCALL3(u_reboot, 208)

#define TIOCGETA 0x402c7413u
#define TIOCSETA 0x802c7414u
#define TIOCDRAIN 0x2000745eu

struct termios {
	uint32_t c_iflag, c_oflag, c_cflag, c_lflag;
	uint8_t c_cc[20];
	int32_t c_ispeed, c_ospeed;
};

enum { ICRNL = 0x100, IXON = 0x200, OPOST = 0x1, ECHO = 0x8, ISIG = 0x80, ICANON = 0x100,
	IEXTEN = 0x400, VMIN = 16, VTIME = 17, BULK = 65536 };

static uint8_t buf[4096];

static void
put(const char *s)
{
	uint32_t n = 0;
	while (s[n] != '\0')
		n++;
	u_write(1, (uint32_t)s, n);
}

static void
put_line(const char *what, int v)
{
	out_str(what);
	out_dec(v);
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
	t.c_iflag &= ~(uint32_t)(ICRNL | IXON);
	t.c_oflag &= ~(uint32_t)OPOST;
	t.c_lflag &= ~(uint32_t)(ECHO | ISIG | ICANON | IEXTEN);
	t.c_cc[VMIN] = 1;
	t.c_cc[VTIME] = 0;
	put_line("raw ", u_ioctl(0, TIOCSETA, (uint32_t)&t));
	put("ready\n");

	uint32_t h = FNV1A_INIT;
	int got = 0;
	while (got < BULK) {
		int n = u_read(0, (uint32_t)buf, sizeof(buf) < (uint32_t)(BULK - got) ?
		    sizeof(buf) : (uint32_t)(BULK - got));
		if (n <= 0)
			break;
		h = fnv1a(h, buf, n);
		got += n;
	}
	out_str("in ");
	out_dec(got);
	out_str(" ");
	out_hex(h);
	out_nl();
	out_flush();

	put("out-begin\n");
	for (int done = 0; done < BULK;) {
		for (uint32_t i = 0; i < sizeof(buf); i++)
			buf[i] = (uint8_t)('a' + (uint32_t)(done + (int)i) * 7 % 26);
		u_write(1, (uint32_t)buf, sizeof(buf));
		done += (int)sizeof(buf);
	}
	put("\nout-end\n");
	u_ioctl(1, TIOCDRAIN, 0);

	// A speed of 0 hangs up; the divisor stays and the line comes back.
	t.c_ispeed = t.c_ospeed = 0;
	const int hup = u_ioctl(0, TIOCSETA, (uint32_t)&t);
	t.c_ispeed = t.c_ospeed = 115200;
	const int back = u_ioctl(0, TIOCSETA, (uint32_t)&t);
	put_line("hangup ", hup);
	put_line("back ", back);
	// Speeds from the program: the divisors the UART is given.
	static const int32_t speeds[] = {9600, 38400, 57600, 115200};
	for (unsigned i = 0; i < sizeof(speeds) / sizeof(speeds[0]); i++) {
		u_ioctl(1, TIOCDRAIN, 0);
		t.c_ispeed = t.c_ospeed = speeds[i];
		put_line("speed ", u_ioctl(0, TIOCSETA, (uint32_t)&t));
	}
	u_reboot(8, 0, 0);
	sys_exit(0);
}
