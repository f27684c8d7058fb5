// What a program sees of the audio device: /dev/audio opens mu-law
// 8000 Hz mono with 50 ms blocks of the hardware's format; a second writer
// is refused while a reader may open; a format set through the audio
// minor plays the program's bytes and the drain request waits for them;
// the sound minor keeps the format, the audio minor resets it; the mixer
// reads its master level. Started with r0 = 1 instead, it records: it
// reads 8000 bytes of the default format from /dev/audio and writes them
// to /rec. The exit status is 0, or the number of the first check that
// failed.
#include "lib.h"

SYSCALL3(a_open, 5)
SYSCALL3(a_close, 6)
SYSCALL3(a_read, 3)
SYSCALL3(a_write, 4)
SYSCALL3(a_ioctl, 54)

enum { O_RDONLY = 0, O_WRONLY = 1, O_RDWR = 2, O_CREAT = 0x200, EBUSY = 16, ENXIO = 6 };
enum {
	AUDIO_GETINFO = 0x40884115,
	AUDIO_SETINFO = 0xc0884116,
	AUDIO_DRAIN = 0x20004117,
	AUDIO_GETOOFFS = 0x400c4121,
	AUDIO_PERROR = 0x4004411f,
	AUDIO_MIXER_READ = 0xc0144d00,
};

struct prinfo {
	uint32_t sample_rate, channels, precision, encoding, gain, port, seek, avail_ports;
	uint32_t buffer_size, spare, samples, eof;
	uint8_t pause, error, waiting, balance, cspare[2], open, active;
};

struct info {
	struct prinfo play, record;
	uint32_t monitor_gain, blocksize, hiwat, lowat, spare, mode;
};

struct offset {
	uint32_t samples, deltablks, offset;
};

struct mixer_ctrl {
	int32_t dev, type, num_channels;
	uint8_t level[8];
};

static uint8_t pcm[19200];

static int
record(void)
{
	int fd = a_open((uint32_t)"/dev/audio", O_RDONLY, 0);
	if (fd < 0)
		return 51;
	int got = 0;
	while (got < 8000) {
		int n = a_read(fd, (uint32_t)pcm + got, 8000 - got);
		if (n <= 0)
			return 52;
		got += n;
	}
	if (a_close(fd, 0, 0) != 0)
		return 53;
	int out = a_open((uint32_t)"/rec", O_WRONLY | O_CREAT, 0644);
	if (out < 0)
		return 54;
	if (a_write(out, (uint32_t)pcm, 8000) != 8000)
		return 55;
	return a_close(out, 0, 0) == 0 ? 0 : 56;
}

static int
is_default(int fd)
{
	struct info ai;
	if (a_ioctl(fd, AUDIO_GETINFO, (uint32_t)&ai) != 0)
		return 0;
	return ai.play.sample_rate == 8000 && ai.play.encoding == 1 && ai.play.precision == 8 &&
	    ai.play.channels == 1 && ai.blocksize == 9600;
}

int
main(int mode)
{
	if (mode == 1)
		return record();
	int w = a_open((uint32_t)"/dev/audio", O_WRONLY, 0);
	if (w < 0)
		return 1;
	if (a_open((uint32_t)"/dev/audio", O_WRONLY, 0) != -EBUSY)
		return 2;
	int r = a_open((uint32_t)"/dev/sound", O_RDONLY, 0);
	if (r < 0)
		return 3;
	if (!is_default(w))
		return 4;
	struct info ai;
	memset(&ai, 0xff, sizeof(ai));
	ai.play.sample_rate = 48000;
	ai.play.encoding = 6;
	ai.play.precision = 16;
	ai.play.channels = 2;
	if (a_ioctl(w, AUDIO_SETINFO, (uint32_t)&ai) != 0)
		return 5;
	for (unsigned i = 0; i < sizeof(pcm); i++)
		pcm[i] = (uint8_t)(i * 7 + 1);
	if (a_write(w, (uint32_t)pcm, sizeof(pcm)) != (int)sizeof(pcm))
		return 6;
	if (a_ioctl(w, AUDIO_DRAIN, 0) != 0)
		return 7;
	struct offset ao;
	if (a_ioctl(w, AUDIO_GETOOFFS, (uint32_t)&ao) != 0 || ao.samples < sizeof(pcm) ||
	    ao.deltablks < 2)
		return 8;
	int perror = 0;
	if (a_ioctl(w, AUDIO_PERROR, (uint32_t)&perror) != 0 || perror == 0)
		return 9;
	if (a_close(w, 0, 0) != 0 || a_close(r, 0, 0) != 0)
		return 10;
	int s = a_open((uint32_t)"/dev/sound", O_WRONLY, 0);
	if (s < 0)
		return 11;
	if (a_ioctl(s, AUDIO_GETINFO, (uint32_t)&ai) != 0 || ai.play.sample_rate != 48000 ||
	    ai.play.channels != 2)
		return 12;
	a_close(s, 0, 0);
	int a = a_open((uint32_t)"/dev/audio", O_WRONLY, 0);
	if (a < 0 || !is_default(a))
		return 13;
	a_close(a, 0, 0);
	int m = a_open((uint32_t)"/dev/mixer", O_RDWR, 0);
	if (m < 0)
		return 14;
	struct mixer_ctrl mc;
	memset(&mc, 0, sizeof(mc));
	mc.dev = 1;
	mc.type = 3;
	mc.num_channels = 2;
	if (a_ioctl(m, AUDIO_MIXER_READ, (uint32_t)&mc) != 0 || mc.level[0] != 200 ||
	    mc.level[1] != 200)
		return 15;
	if (a_close(m, 0, 0) != 0)
		return 16;
	if (a_open((uint32_t)"/dev/audio9", O_RDONLY, 0) != -ENXIO)
		return 17;
	return 0;
}
