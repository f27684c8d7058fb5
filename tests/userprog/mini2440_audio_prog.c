// Run as the first program of a root image on the MINI2440: plays half a
// second of a 441 Hz tone, 44100 Hz 16-bit stereo (the right channel at
// half the left's level), through /dev/audio, after checking that a second
// open is refused and that 96000 Hz is not taken; after the drain, how
// much has played and where; one line per answer (a negative errno for a
// failed call), then it halts the board.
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
enum { AUDIO_MAJOR = 36, AUDIO_MINOR = 0x80, SLINEAR_LE = 6 };
#define U(x) ((uint32_t)(x))
#define TIOCDRAIN 0x2000745eu
#define AUDIO_SETINFO 0xc0884116u
#define AUDIO_DRAIN 0x20004117u
#define AUDIO_GETINFO 0x40884115u
#define AUDIO_GETOOFFS 0x400c4121u

struct prinfo {
	uint32_t sample_rate, channels, precision, encoding, gain, port, seek, avail_ports;
	uint32_t buffer_size, spare, samples, eof;
	uint8_t pause, error, waiting, balance, cspare[2], open, active;
};

struct info {
	struct prinfo play, record;
	uint32_t monitor_gain, blocksize, hiwat, lowat, spare, mode;
};

// A quarter of the tone's 100-sample period: 12000 sin(2 pi i / 100).
static const int16_t quarter[26] = {
	0, 753, 1504, 2249, 2984, 3708, 4417, 5109, 5781, 6430, 7053, 7649, 8215, 8748,
	9246, 9708, 10132, 10516, 10858, 11157, 11413, 11623, 11787, 11905, 11976, 12000,
};

enum { FRAMES = 22050, CHUNK = 4410 };
static int16_t pcm[CHUNK * 2];

static int
tone(int i)
{
	const int q = i % 50;
	const int v = q <= 25 ? quarter[q] : quarter[50 - q];
	return i % 100 < 50 ? v : -v;
}

static void
num(const char *tag, int v)
{
	out_str(tag);
	out_str(" ");
	out_dec(v);
	out_nl();
}

static int
set_format(int fd, uint32_t rate)
{
	static struct info ai;
	memset(&ai, 0xff, sizeof(ai));
	ai.play.sample_rate = rate;
	ai.play.encoding = SLINEAR_LE;
	ai.play.precision = 16;
	ai.play.channels = 2;
	return u_ioctl(fd, AUDIO_SETINFO, U(&ai), 0, 0, 0);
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
	u_mknod(U("/dev/audio"), S_IFCHR | 0600, AUDIO_MAJOR << 8 | AUDIO_MINOR, 0, 0, 0);
	int fd = u_open(U("/dev/audio"), O_WRONLY, 0, 0, 0, 0);
	num("open", fd < 0 ? fd : 0);
	int again = u_open(U("/dev/audio"), O_WRONLY, 0, 0, 0, 0);
	num("second open", again < 0 ? again : 0);
	num("rate 96000", set_format(fd, 96000));
	num("rate 44100", set_format(fd, 44100));
	int written = 0;
	for (int f = 0; f < FRAMES; f += CHUNK) {
		for (int i = 0; i < CHUNK; i++) {
			const int v = tone(f + i);
			pcm[2 * i] = (int16_t)v;
			pcm[2 * i + 1] = (int16_t)(v / 2);
		}
		const int n = u_write(fd, U(pcm), sizeof(pcm), 0, 0, 0);
		if (n != (int)sizeof(pcm)) {
			num("short write", n);
			break;
		}
		written += n;
	}
	num("written", written);
	num("drain", u_ioctl(fd, AUDIO_DRAIN, 0, 0, 0, 0));
	// What has played by now, and the ring's shape to place its offset.
	static uint32_t offs[3];
	static struct info ai;
	if (u_ioctl(fd, AUDIO_GETOOFFS, U(offs), 0, 0, 0) == 0 &&
	    u_ioctl(fd, AUDIO_GETINFO, U(&ai), 0, 0, 0) == 0) {
		num("played", (int)offs[0]);
		num("offset", (int)offs[2]);
		num("block", (int)ai.blocksize);
		num("ring", (int)ai.play.buffer_size);
	}
	num("close", u_close(fd, 0, 0, 0, 0, 0));
	out_str("audio: done\n");
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 1;
}
