// Run as the first program of the benchmark's root image on the RPI
// booted with a frame buffer: CON_BYTES of text lines in 4 KiB writes to
// the serial console, then the same to a VT100 screen on the frame
// buffer, each bracketed by lines on the serial console and drained
// before its closing line; then it halts with the screen still open, so
// that the model's dump shows the last lines.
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

enum { RB_HALT = 8, MNT_UPDATE = 0x10000, O_RDWR = 2, CHUNK = 4096, LINE = 64 };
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

// BYTES to FD; the bytes written.
static int
send(int fd, int bytes)
{
	int sent = 0;
	for (int left = bytes; left > 0; left -= CHUNK) {
		const int n = u_write(fd, U(buf), CHUNK, 0, 0, 0);
		if (n != CHUNK)
			break;
		sent += n;
	}
	u_ioctl(fd, TIOCDRAIN, 0, 0, 0, 0);
	return sent;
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
	int cfg, added;
	const int fb = fbscreen_open(&cfg, &added);
	if (fb < 0) {
		mark("fbcon: no screen");
		u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	}
	// Lines of one letter each, the letter running through the
	// alphabet, so that a dropped or doubled byte shows.
	for (int i = 0; i < CHUNK; i++)
		buf[i] = (i % LINE == LINE - 1) ? '\n' : (char)('a' + (i / LINE) % 26);
	mark("serial-start");
	send(1, SERIAL_BYTES);
	mark("serial-done");
	mark("fb-start");
	const int sent = send(fb, CON_BYTES);
	mark("fb-done");
	out_str("fb-bytes ");
	out_dec(sent);
	out_nl();
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 0;
}
