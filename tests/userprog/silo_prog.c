// The console as a raw terminal that stops reading, as the first program
// of a root image: it sends ENQ, which the board's far end answers with a
// burst at the line rate, sleeps through the burst, then prints what the
// terminal kept ("kept N:" and the bytes on one line); once with IMAXBEL
// clear, once with it set. It sleeps past the driver's one-minute error
// report and halts the board.
#include "lib.h"

SYSCALL3(u_read, 3)
SYSCALL3(u_write, 4)
SYSCALL3(u_open, 5)
SYSCALL3(u_ioctl, 54)
SYSCALL3(u_dup2, 90)
SYSCALL3(u_reboot, 208)
SYSCALL3(u_nanosleep, 430)

#define TIOCGETA 0x402c7413u
#define TIOCSETA 0x802c7414u
#define TIOCDRAIN 0x2000745eu

struct termios {
	uint32_t c_iflag, c_oflag, c_cflag, c_lflag;
	uint8_t c_cc[20];
	int32_t c_ispeed, c_ospeed;
};
_Static_assert(sizeof(struct termios) == 44, "termios record");
struct ts64 {
	int64_t sec;
	int32_t nsec, pad;
};

enum { ICRNL = 0x100, IXON = 0x200, IMAXBEL = 0x2000, OPOST = 0x1, ECHO = 0x8, ISIG = 0x80,
	ICANON = 0x100, IEXTEN = 0x400, VMIN = 16, VTIME = 17 };

static uint8_t buf[65536];

static void
sleep_s(int64_t s)
{
	const struct ts64 t = {s, 0, 0};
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
	t.c_iflag &= ~(uint32_t)(ICRNL | IXON | IMAXBEL);
	t.c_oflag &= ~(uint32_t)OPOST;
	t.c_lflag &= ~(uint32_t)(ECHO | ISIG | ICANON | IEXTEN);
	t.c_cc[VMIN] = 0;
	t.c_cc[VTIME] = 0;
	for (int bell = 0; bell < 2; bell++) {
		if (bell)
			t.c_iflag |= IMAXBEL;
		out_str("raw ");
		out_dec(u_ioctl(0, TIOCSETA, (uint32_t)&t));
		out_nl();
		out_flush();
		u_ioctl(1, TIOCDRAIN, 0);

		u_write(1, (uint32_t)"\005", 1);
		sleep_s(5);
		int got = 0;
		for (;;) {
			int n = u_read(0, (uint32_t)(buf + got), sizeof(buf) - (uint32_t)got);
			if (n <= 0)
				break;
			got += n;
		}
		out_str("\nkept ");
		out_dec(got);
		out_str(":");
		out_flush();
		u_write(1, (uint32_t)buf, (uint32_t)got);
		out_str("\nread again\n");
		out_flush();
		u_ioctl(1, TIOCDRAIN, 0);
	}
	sleep_s(70);
	out_str("silo: done\n");
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0);
	u_reboot(8, 0, 0);
	sys_exit(0);
}
