// Line editing through a pseudo-terminal pair: the test hands over the
// master (r0) and the slave (r1); the program turns on canonical input
// with echo and echoed erase on the slave, types "ab", erase, "c" and a
// newline on the master and reads the edited line from the slave. The
// exit status is 0, or the number of the first check that failed.
#include "lib.h"

int pty_read(int, void *, int);
int pty_write(int, const void *, int);
int pty_ioctl(int, unsigned long, void *);

enum { TIOCGETA = 0x402c7413, TIOCSETA = 0x802c7414 };
enum { ECHOE = 0x2, ECHO = 0x8, ICANON = 0x100, VERASE = 3 };

struct termios_arm {
	unsigned int c_iflag, c_oflag, c_cflag, c_lflag;
	unsigned char c_cc[20];
	int c_ispeed, c_ospeed;
};

int
main(int master, int slave)
{
	struct termios_arm t;
	if (pty_ioctl(slave, TIOCGETA, &t) != 0)
		return 1;
	t.c_lflag |= ICANON | ECHO | ECHOE;
	t.c_cc[VERASE] = 0x7f;
	if (pty_ioctl(slave, TIOCSETA, &t) != 0)
		return 2;
	if (pty_write(master, "ab\x7f" "c\n", 5) != 5)
		return 3;
	char buf[16];
	int n = pty_read(slave, buf, sizeof(buf));
	if (n != 3)
		return 4;
	if (buf[0] != 'a' || buf[1] != 'c' || buf[2] != '\n')
		return 5;
	return 0;
}
