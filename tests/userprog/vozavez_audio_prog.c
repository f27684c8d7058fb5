// Run as the first program of a root image on a board with an AC'97
// codec behind /dev/audio: sets 16-bit stereo at 8000 Hz, plays 200
// periods of a 500 Hz tone in 128-byte writes, drains and closes; one line per answer, then
// it halts the board.
#include "lib.h"

#define CALL(name, num)							\
__attribute__((naked)) static int					\
name(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) \
{									\
	__asm__ volatile("swi 0xa00000 + " #num "\n\trsbcs r0, r0, #0\n\tbx lr"); \
}

CALL(u_write, 4)
CALL(u_open, 5)
CALL(u_close, 6)
CALL(u_ioctl, 54)
CALL(u_dup2, 90)
CALL(u_reboot, 208)
CALL(u_mount, 410)
CALL(u_mknod, 450)

enum { RB_HALT = 8, MNT_UPDATE = 0x10000, O_WRONLY = 1, O_RDWR = 2, S_IFCHR = 0x2000 };
#define U(x) ((uint32_t)(x))
#define TIOCDRAIN 0x2000745eu
#define AUDIO_SETINFO 0xc0884116u
#define AUDIO_DRAIN 0x20004117u

struct prinfo {
	uint32_t sample_rate, channels, precision, encoding, gain, port, seek, avail_ports;
	uint32_t buffer_size, spare, samples, eof;
	uint8_t pause, error, waiting, balance, cspare[2], open, active;
};

struct info {
	struct prinfo play, record;
	uint32_t monitor_gain, blocksize, hiwat, lowat, spare, mode;
};

// One period: round(12000 sin x), round(9000 cos x), x = 2 pi k / 16.
static const int16_t tone[16 * 2] = {
	0, 9000, 4592, 8315, 8485, 6364, 11087, 3444,
	12000, 0, 11087, -3444, 8485, -6364, 4592, -8315,
	0, -9000, -4592, -8315, -8485, -6364, -11087, -3444,
	-12000, 0, -11087, 3444, -8485, 6364, -4592, 8315,
};

static void
num(const char *tag, int v)
{
	out_str(tag);
	out_str(" ");
	out_dec(v);
	out_nl();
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
	u_mknod(U("/dev/audio"), S_IFCHR | 0600, 36 << 8 | 0x80, 0, 0, 0);
	int fd = u_open(U("/dev/audio"), O_WRONLY, 0, 0, 0, 0);
	num("open", fd < 0 ? fd : 0);
	static struct info ai;
	memset(&ai, 0xff, sizeof(ai));
	ai.play.sample_rate = 8000;
	ai.play.encoding = 6;	// signed linear, little-endian
	ai.play.precision = 16;
	ai.play.channels = 2;
	num("set", u_ioctl(fd, AUDIO_SETINFO, U(&ai), 0, 0, 0));
	// Small writes, two periods each: the codec takes the frames at its
	// rate, so the layer keeps ahead of it between calls.
	static int16_t all[200 * 16 * 2];
	for (int i = 0; i < 200; i++)
		memcpy(all + i * 32, tone, sizeof(tone));
	int wrote = 0;
	for (unsigned at = 0; at < sizeof(all); at += 128) {
		int r = u_write(fd, U((char *)all + at), 128, 0, 0, 0);
		if (r < 0) {
			wrote = r;
			break;
		}
		wrote += r;
	}
	num("wrote", wrote);
	num("drain", u_ioctl(fd, AUDIO_DRAIN, 0, 0, 0, 0));
	num("close", u_close(fd, 0, 0, 0, 0, 0));
	out_str("audio: done\n");
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 1;
}
