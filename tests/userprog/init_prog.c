// The first program of the root images: it takes the console as its
// standard descriptors, as an init does, says hello, reads one line back,
// reports that line and its argument vector, and halts the board.
#include "lib.h"

SYSCALL3(u_read, 3)
SYSCALL3(u_open, 5)
SYSCALL3(u_ioctl, 54)
SYSCALL3(u_dup2, 90)
SYSCALL3(u_reboot, 208)

enum { O_RDWR = 2, RB_HALT = 8 };
#define TIOCDRAIN 0x2000745eu

static char line[256];

// The kernel's argument area: argv, argc, envp, envc.
int
main(uint32_t ps_strings)
{
	if (u_open((uint32_t)"/dev/console", O_RDWR, 0) == 0) {
		u_dup2(0, 1, 0);
		u_dup2(0, 2, 0);
	}
	out_str("init: hello from the first program\n");
	out_str("init: type a line: ");
	out_flush();
	int n = u_read(0, (uint32_t)line, sizeof(line) - 1);
	if (n < 0) {
		out_str("init: read error ");
		out_dec(-n);
		out_str("\n");
	} else {
		while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r'))
			n--;
		line[n] = '\0';
		out_str("init: read \"");
		out_str(line);
		out_str("\"\n");
	}
	const uint32_t *ps = (const uint32_t *)ps_strings;
	char **argv = (char **)ps[0];
	out_str("init: argc ");
	out_dec((int)ps[1]);
	for (uint32_t i = 0; i < ps[1]; i++) {
		out_str(" argv[");
		out_dec((int)i);
		out_str("] \"");
		out_str(argv[i]);
		out_str("\"");
	}
	out_str("\ninit: halting\n");
	out_flush();
	// The halt stops the console's output where it stands.
	u_ioctl(1, TIOCDRAIN, 0);
	u_reboot(RB_HALT, 0, 0);
	return 1;
}
