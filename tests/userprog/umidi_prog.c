// Run as the first program of a root image on a board with the USB MIDI
// model (sim/dev/usb/midi_dev.*) on a root port: it writes a stream of
// MIDI messages to /dev/rmidi0 (channel messages, one in running status,
// a program change, a song position, a system exclusive message and a
// clock), or the bytes of /song when the root has one, and reads the six
// bytes of the two notes the model holds; one line per answer.
#include "lib.h"

#define CALL(name, num)							\
__attribute__((naked)) static int					\
name(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) \
{									\
	__asm__ volatile("swi 0xa00000 + " #num "\n\trsbcs r0, r0, #0\n\tbx lr"); \
}

CALL(u_read, 3)
CALL(u_write, 4)
CALL(u_open, 5)
CALL(u_close, 6)
CALL(u_ioctl, 54)
CALL(u_dup2, 90)
CALL(u_reboot, 208)
CALL(u_mount, 410)
CALL(u_mknod, 450)

enum { RB_HALT = 8, MNT_UPDATE = 0x10000, O_RDWR = 2, S_IFCHR = 0x2000 };
#define U(x) ((uint32_t)(x))
#define TIOCDRAIN 0x2000745eu

// What the test expects on the wire, message by message.
static const uint8_t stream[] = {
	0x90, 0x3c, 0x40,		// note on
	0x3e, 0x41,			// another, in running status
	0x80, 0x3c, 0x00,		// note off
	0xc5, 0x07,			// program change
	0xb1, 0x07, 0x64,		// control change
	0xf2, 0x10, 0x02,		// song position
	0xf0, 0x7d, 0x01, 0x02, 0x03, 0xf7,	// system exclusive
	0xf8,				// clock
};

static uint8_t song[16384];

int
main(void)
{
	static uint32_t args[32];
	static uint8_t in[8];
	const uint8_t *what = stream;
	int len = (int)sizeof(stream);
	if (u_open(U("/dev/console"), O_RDWR, 0, 0, 0, 0) == 0) {
		u_dup2(0, 1, 0, 0, 0, 0);
		u_dup2(0, 2, 0, 0, 0, 0);
	}
	u_mount(U("ext2fs"), U("/"), MNT_UPDATE, U(args), 0, 0);
	int sf = u_open(U("/song"), 0, 0, 0, 0, 0);
	if (sf >= 0) {
		len = 0;
		for (int n; len < (int)sizeof(song) &&
		    (n = u_read(sf, U(song + len), sizeof(song) - len, 0, 0, 0)) > 0;)
			len += n;
		u_close(sf, 0, 0, 0, 0, 0);
		what = song;
	}
	u_mknod(U("/dev/rmidi0"), S_IFCHR | 0600, 57 << 8 | 0, 0, 0, 0);
	int fd = u_open(U("/dev/rmidi0"), O_RDWR, 0, 0, 0, 0);
	out_str("open ");
	out_dec(fd < 0 ? fd : 0);
	out_nl();
	out_str("wrote ");
	out_dec(u_write(fd, U(what), len, 0, 0, 0));
	out_nl();
	int got = 0;
	while (got < 6) {
		int n = u_read(fd, U(in + got), 6 - got, 0, 0, 0);
		if (n <= 0)
			break;
		got += n;
	}
	out_str("read");
	for (int i = 0; i < got; i++) {
		out_str(" ");
		out_hex(in[i]);
	}
	out_nl();
	out_str("close ");
	out_dec(u_close(fd, 0, 0, 0, 0, 0));
	out_nl();
	out_str("umidi: done\n");
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 1;
}
