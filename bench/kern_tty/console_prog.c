// Run as the first program of the benchmark's card: CON_BYTES of text
// lines written to the console in 4 KiB writes, bracketed by console
// lines, drained before the closing one; then it halts the board.
#include "lib.h"

#define CALL(name, num)							\
__attribute__((naked)) static int					\
name(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) \
{									\
	__asm__ volatile("swi 0xa00000 + " #num "\n\trsbcs r0, r0, #0\n\tbx lr"); \
}

CALL(u_open, 5)
CALL(u_write, 4)
CALL(u_dup2, 90)
CALL(u_ioctl, 54)
CALL(u_reboot, 208)

enum { O_RDWR = 2, RB_HALT = 8, CHUNK = 4096, LINE = 64 };
#define U(x) ((uint32_t)(x))
#define TIOCDRAIN 0x2000745eu

static char buf[CHUNK];

static void
mark(const char *s)
{
	out_str(s);
	out_nl();
	out_flush();
}

int
main(void)
{
	if (u_open(U("/dev/console"), O_RDWR, 0, 0, 0, 0) == 0) {
		u_dup2(0, 1, 0, 0, 0, 0);
		u_dup2(0, 2, 0, 0, 0, 0);
	}
	// Lines of one letter each, the letter running through the
	// alphabet, so that the host sees a dropped or doubled byte.
	for (int i = 0; i < CHUNK; i++)
		buf[i] = (i % LINE == LINE - 1) ? '\n' : (char)('a' + (i / LINE) % 26);
	mark("con-start");
	int sent = 0;
	for (int left = CON_BYTES; left > 0; left -= CHUNK) {
		const int n = u_write(1, U(buf), CHUNK, 0, 0, 0);
		if (n != CHUNK)
			break;
		sent += n;
	}
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	mark("con-done");
	out_str("con-bytes ");
	out_dec(sent);
	out_nl();
	out_flush();
	// The halt does not wait for the console's last lines.
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 0;
}
