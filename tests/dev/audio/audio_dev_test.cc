// The audio class on the test driver: opens by minor kind, the requests
// by their command words, the play and record rings with their drops,
// pauses and silence, conversion on the play and record paths byte for
// byte against the python transcription, the mixer's ports, gains and
// volume keys, and bad input.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/event.h"
#include "sys/conf.h"
#include "sys/device.h"
#include "sys/fcntl.h"
#include "sys/hw.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/pmf.h"
#include "sys/poll.h"
#include "sys/proc.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "kern/subr_prf.h"
#include "lib/libkern/libkern.h"
#include "dev/audiovar.h"
#include "tests/dev/audio/audio_oracle.h"
#include "tests/dev/audio/taudio.h"
#include "tests/kern/proc/proc_env.h"
#include "tests/kern/thread/thread_env.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_console.h"

namespace {

constexpr int FULL = AUDIO_PROP_FULLDUPLEX | AUDIO_PROP_PLAYBACK | AUDIO_PROP_CAPTURE |
    AUDIO_PROP_INDEPENDENT;
constexpr int HALF = AUDIO_PROP_PLAYBACK | AUDIO_PROP_CAPTURE;

const dev_t SOUND = taudio_dev(SOUND_DEVICE), AUDIO = taudio_dev(AUDIO_DEVICE),
    MIXER = taudio_dev(MIXER_DEVICE), CTL = taudio_dev(AUDIOCTL_DEVICE);

struct audio_softc *
asc(void)
{
	return (struct audio_softc *)device_private(taudio.sc_audio);
}

int
ioc(dev_t dev, u_long cmd, void *arg)
{
	return audioioctl(dev, cmd, arg, FREAD | FWRITE, curlwp);
}

struct audio_info
getinfo(dev_t dev = CTL)
{
	struct audio_info ai;
	memset(&ai, 0, sizeof(ai));
	KT_EXPECT_EQ(ioc(dev, AUDIO_GETINFO, &ai), 0);
	return ai;
}

int
setinfo(dev_t dev, struct audio_info *ai)
{
	return ioc(dev, AUDIO_SETINFO, ai);
}

// A non-blocking transfer; the bytes it moved.
int
xfer(dev_t dev, void *buf, size_t len, bool write, int *errorp = nullptr)
{
	struct uio uio;
	struct iovec iov;
	taudio_uio(&uio, &iov, buf, len, write);
	const int error = write ? audiowrite(dev, &uio, IO_NDELAY) : audioread(dev, &uio, IO_NDELAY);
	if (errorp != nullptr)
		*errorp = error;
	return (int)len - uio.uio_resid;
}

void
set_play_format(struct audio_info *ai, u_int rate, u_int enc, u_int prec, u_int ch)
{
	ai->play.sample_rate = rate;
	ai->play.encoding = enc;
	ai->play.precision = prec;
	ai->play.channels = ch;
}

int
read_level(int dev, uint8_t *l, uint8_t *r)
{
	struct mixer_ctrl mc;
	memset(&mc, 0, sizeof(mc));
	mc.dev = dev;
	mc.type = AUDIO_MIXER_VALUE;
	mc.un.value.num_channels = 2;
	const int error = ioc(MIXER, AUDIO_MIXER_READ, &mc);
	*l = mc.un.value.level[0];
	*r = mc.un.value.level[1];
	return error;
}

int
write_level(int dev, uint8_t l, uint8_t r)
{
	struct mixer_ctrl mc;
	memset(&mc, 0, sizeof(mc));
	mc.dev = dev;
	mc.type = AUDIO_MIXER_VALUE;
	mc.un.value.num_channels = 2;
	mc.un.value.level[0] = l;
	mc.un.value.level[1] = r;
	return ioc(MIXER, AUDIO_MIXER_WRITE, &mc);
}

char console[2048];
size_t console_len;

void
console_putc(int c)
{
	if (console_len < sizeof(console) - 1)
		console[console_len++] = (char)c;
}

uint8_t big[1 << 18];
uint8_t oracle_out[1 << 20];

} // namespace

KTEST(audio_open, second_writer_busy_reader_opens_other_kind_enxio)
{
	taudio_boot(taudio_stereo, 1, FULL);
	KT_ASSERT(taudio.sc_audio != nullptr);
	KT_EXPECT_EQ(audioopen(AUDIO, FWRITE, 0, curlwp), 0);
	KT_EXPECT_EQ(audioopen(AUDIO, FWRITE, 0, curlwp), EBUSY);
	KT_EXPECT_EQ(audioopen(SOUND, FWRITE, 0, curlwp), EBUSY);
	KT_EXPECT_EQ(audioopen(AUDIO, FREAD, 0, curlwp), 0);
	KT_EXPECT_EQ(audioopen(SOUND, FREAD, 0, curlwp), EBUSY);
	const int other_kinds[] = {0x20, 0x40, 0x50, 0xf0};
	for (int k : other_kinds)
		KT_EXPECT_EQ(audioopen(taudio_dev(k), FREAD, 0, curlwp), ENXIO);
	KT_EXPECT_EQ(audioopen(taudio_dev(AUDIO_DEVICE | 1), FREAD, 0, curlwp), ENXIO);
	KT_EXPECT_EQ(audioopen(MIXER, FREAD, 0, curlwp), 0);
	KT_EXPECT_EQ(audioopen(CTL, FREAD, 0, curlwp), 0);
	struct uio uio;
	struct iovec iov;
	uint8_t b[4];
	taudio_uio(&uio, &iov, b, sizeof(b), false);
	KT_EXPECT_EQ(audioread(MIXER, &uio, 0), ENODEV);
	KT_EXPECT_EQ(audioread(CTL, &uio, 0), ENODEV);
	KT_EXPECT_EQ(audiopoll(MIXER, POLLIN, curlwp), 0);
	KT_EXPECT_EQ(audioclose(AUDIO, FREAD | FWRITE, 0, curlwp), 0);
	KT_EXPECT_EQ(audioopen(AUDIO, FWRITE, 0, curlwp), 0);
}

KTEST(audio_open, audio_minor_resets_sound_minor_keeps)
{
	taudio_boot(taudio_stereo, 1, FULL);
	KT_ASSERT_EQ(audioopen(SOUND, FWRITE, 0, curlwp), 0);
	struct audio_info ai;
	AUDIO_INITINFO(&ai);
	set_play_format(&ai, 48000, AUDIO_ENCODING_SLINEAR_LE, 16, 2);
	KT_EXPECT_EQ(setinfo(SOUND, &ai), 0);
	KT_EXPECT_EQ(audioclose(SOUND, FWRITE, 0, curlwp), 0);

	KT_ASSERT_EQ(audioopen(SOUND, FWRITE, 0, curlwp), 0);
	ai = getinfo();
	KT_EXPECT_EQ(ai.play.sample_rate, 48000u);
	KT_EXPECT_EQ(ai.play.encoding, (u_int)AUDIO_ENCODING_SLINEAR_LE);
	KT_EXPECT_EQ(ai.play.channels, 2u);
	KT_EXPECT_EQ(ai.mode, (u_int)(AUMODE_PLAY | AUMODE_PLAY_ALL));
	KT_EXPECT_EQ(audioclose(SOUND, FWRITE, 0, curlwp), 0);

	KT_ASSERT_EQ(audioopen(AUDIO, FWRITE, 0, curlwp), 0);
	ai = getinfo();
	KT_EXPECT_EQ(ai.play.sample_rate, 8000u);
	KT_EXPECT_EQ(ai.play.encoding, (u_int)AUDIO_ENCODING_ULAW);
	KT_EXPECT_EQ(ai.play.precision, 8u);
	KT_EXPECT_EQ(ai.play.channels, 1u);
	KT_EXPECT_EQ(ai.record.sample_rate, 8000u);
	KT_EXPECT_EQ(ai.record.encoding, (u_int)AUDIO_ENCODING_ULAW);
	// 50 ms of the hardware's 48000 Hz 16-bit stereo.
	KT_EXPECT_EQ(ai.blocksize, 9600u);
	KT_EXPECT_EQ(audioclose(AUDIO, FWRITE, 0, curlwp), 0);
}

KTEST(audio_open, failed_ring_allocation_leaves_every_open_enxio)
{
	taudio_attach_parent(taudio_stereo, 1, FULL);
	taudio.sc_fail_allocm = true;
	v_putc = console_putc;
	KT_ASSERT(taudio_attach_audio() != nullptr);
	console[console_len] = '\0';
	KT_EXPECT(strstr(console, "audio: could not allocate play buffer\n") != nullptr);
	KT_EXPECT(asc()->sc_hwif == nullptr);
	KT_EXPECT_EQ(audioopen(AUDIO, FWRITE, 0, curlwp), ENXIO);
	KT_EXPECT_EQ(audioopen(SOUND, FREAD, 0, curlwp), ENXIO);
	KT_EXPECT_EQ(audioopen(MIXER, FREAD, 0, curlwp), ENXIO);
	struct audio_info ai;
	KT_EXPECT_EQ(ioc(CTL, AUDIO_GETINFO, &ai), ENXIO);
	AUDIO_INITINFO(&ai);
	KT_EXPECT_EQ(ioc(CTL, AUDIO_SETINFO, &ai), ENXIO);
	struct mixer_ctrl mc = {};
	KT_EXPECT_EQ(ioc(CTL, AUDIO_MIXER_READ, &mc), ENXIO);
	KT_EXPECT_EQ(audiopoll(CTL, POLLIN, curlwp), POLLERR);
}

// A driver that takes the default format as it is and then settles on a
// hardware precision of 0 for recording: the open fails, and the device
// is left closed for the next.
KTEST(audio_open, a_negotiated_precision_of_0_fails_the_open)
{
	static const struct audio_format ulaw[1] = {
		{nullptr, AUMODE_PLAY | AUMODE_RECORD, AUDIO_ENCODING_ULAW, 8, 8, 1, 0x1, 1, {8000}},
	};
	taudio_boot(ulaw, 1, FULL);
	KT_ASSERT(taudio.sc_audio != nullptr);
	const int opens[] = {FREAD, FREAD | FWRITE};
	for (int flags : opens) {
		taudio.sc_zero_precision = AUMODE_RECORD;
		console_len = 0;
		void (*was)(int) = v_putc;
		v_putc = console_putc;
		KT_EXPECT_EQ(audioopen(AUDIO, flags, 0, curlwp), EINVAL);
		v_putc = was;
		console[console_len] = '\0';
		KT_EXPECT(strstr(console, "audio_open: 0 precision\n") != nullptr);
		KT_EXPECT_EQ(asc()->sc_open, 0);
		KT_EXPECT_EQ(asc()->sc_mode, 0);
		taudio.sc_zero_precision = 0;
		KT_EXPECT_EQ(audioopen(AUDIO, flags, 0, curlwp), 0);
		KT_EXPECT_EQ(audioclose(AUDIO, flags, 0, curlwp), 0);
	}
}

KTEST(audio_open, dying_device_answers_eio)
{
	taudio_boot(taudio_stereo, 1, FULL);
	KT_ASSERT_EQ(audioopen(AUDIO, FWRITE, 0, curlwp), 0);
	KT_EXPECT_EQ(config_deactivate(taudio.sc_audio), 0);
	KT_EXPECT_EQ(audioopen(AUDIO, FREAD, 0, curlwp), EIO);
	struct audio_info ai;
	KT_EXPECT_EQ(ioc(CTL, AUDIO_GETINFO, &ai), EIO);
	uint8_t b[16] = {};
	int error;
	xfer(AUDIO, b, sizeof(b), true, &error);
	KT_EXPECT_EQ(error, EIO);
	KT_EXPECT_EQ(audioclose(AUDIO, FWRITE, 0, curlwp), EIO);
	KT_EXPECT_EQ(audiopoll(AUDIO, POLLOUT, curlwp), POLLERR);
	KT_EXPECT_EQ(audiommap(AUDIO, 0, 0), (paddr_t)-1);
}

KTEST(audio_request, unchanged_record_and_normalised_encodings)
{
	taudio_boot(taudio_stereo, 1, FULL);
	KT_ASSERT_EQ(audioopen(AUDIO, FREAD | FWRITE, 0, curlwp), 0);
	const struct audio_info before = getinfo();
	const int calls = taudio.sc_set_params_calls;
	struct audio_info ai;
	AUDIO_INITINFO(&ai);
	KT_EXPECT_EQ(setinfo(AUDIO, &ai), 0);
	const struct audio_info after = getinfo();
	KT_EXPECT(memcmp(&before, &after, sizeof(before)) == 0);
	KT_EXPECT_EQ(taudio.sc_set_params_calls, calls);

	struct enc_case {
		u_int enc, prec, want_enc;
		int error;
	} cases[] = {
		{AUDIO_ENCODING_PCM16, 16, AUDIO_ENCODING_SLINEAR_LE, 0},
		{AUDIO_ENCODING_SLINEAR_BE, 8, AUDIO_ENCODING_SLINEAR_LE, 0},
		{AUDIO_ENCODING_ULINEAR_BE, 8, AUDIO_ENCODING_ULINEAR_LE, 0},
		{AUDIO_ENCODING_SLINEAR, 16, AUDIO_ENCODING_SLINEAR_LE, 0},
		{AUDIO_ENCODING_PCM8, 16, 0, EINVAL},
		{AUDIO_ENCODING_ULAW, 16, 0, EINVAL},
		{AUDIO_ENCODING_SLINEAR_LE, 12, 0, EINVAL},
		{0, 8, 0, EINVAL},
		{19, 8, 0, EINVAL},
	};
	for (const enc_case &c : cases) {
		AUDIO_INITINFO(&ai);
		ai.play.encoding = c.enc;
		ai.play.precision = c.prec;
		KT_EXPECT_EQ(setinfo(AUDIO, &ai), c.error);
		if (c.error == 0)
			KT_EXPECT_EQ(getinfo().play.encoding, c.want_enc);
	}
}

KTEST(audio_request, water_marks_blocks_and_full_duplex)
{
	taudio_boot(taudio_stereo, 1, HALF);
	KT_ASSERT_EQ(audioopen(AUDIO, FWRITE, 0, curlwp), 0);
	struct audio_info ai;
	AUDIO_INITINFO(&ai);
	set_play_format(&ai, 48000, AUDIO_ENCODING_SLINEAR_LE, 16, 2);
	KT_ASSERT_EQ(setinfo(AUDIO, &ai), 0);
	struct audio_softc *sc = asc();
	const int maxblks = sc->sc_pr.maxblks;
	KT_EXPECT_EQ(maxblks, 65536 / 9600);
	const struct {
		u_int hiwat, lowat, want_hi, want_lo;
	} cases[] = {
		{1, 0xffffffff, 2, 1},
		{0, 0xffffffff, 2, 1},
		{0xffffffff, 1000, (u_int)maxblks, (u_int)maxblks - 1},
		{4, 3, 4, 3},
		{4, 4, 4, 3},
	};
	for (const auto &c : cases) {
		AUDIO_INITINFO(&ai);
		ai.hiwat = c.hiwat;
		ai.lowat = c.lowat;
		if (c.hiwat == 0xffffffff) {
			ai.hiwat = (u_int)maxblks;
			KT_EXPECT_EQ(setinfo(AUDIO, &ai), 0);
			AUDIO_INITINFO(&ai);
			ai.lowat = c.lowat;
		}
		KT_EXPECT_EQ(setinfo(AUDIO, &ai), 0);
		const struct audio_info got = getinfo();
		KT_EXPECT_EQ(got.hiwat, c.want_hi);
		KT_EXPECT_EQ(got.lowat, c.want_lo);
	}
	int fd = 1;
	KT_EXPECT_EQ(ioc(AUDIO, AUDIO_SETFD, &fd), ENOTTY);
	fd = 0;
	KT_EXPECT_EQ(ioc(AUDIO, AUDIO_SETFD, &fd), 0);
	int props = 0;
	KT_EXPECT_EQ(ioc(AUDIO, AUDIO_GETPROPS, &props), 0);
	KT_EXPECT_EQ(props, HALF);
	struct audio_encoding ae = {};
	ae.index = 4;
	KT_EXPECT_EQ(ioc(AUDIO, AUDIO_GETENC, &ae), 0);
	KT_EXPECT_STREQ(ae.name, "mulaw");
	KT_EXPECT_EQ(ae.flags, (int32_t)AUDIO_ENCODINGFLAG_EMULATED);
	ae.index = -1;
	KT_EXPECT_EQ(ioc(AUDIO, AUDIO_GETENC, &ae), EINVAL);
	struct audio_device d;
	KT_EXPECT_EQ(ioc(AUDIO, AUDIO_GETDEV, &d), 0);
	KT_EXPECT_STREQ(d.name, "taudio");
}

// One side's parameters changed alone leave the other side's as they
// were: a record rate after a play format keeps the record encoding,
// precision and channels, and the other way round.
KTEST(audio_request, one_sides_parameters_leave_the_others)
{
	taudio_boot(taudio_stereo, 1, FULL);
	KT_ASSERT_EQ(audioopen(AUDIO, FREAD | FWRITE, 0, curlwp), 0);
	struct audio_info ai;
	AUDIO_INITINFO(&ai);
	set_play_format(&ai, 48000, AUDIO_ENCODING_SLINEAR_LE, 16, 2);
	KT_ASSERT_EQ(setinfo(AUDIO, &ai), 0);
	AUDIO_INITINFO(&ai);
	ai.record.sample_rate = 16000;
	KT_ASSERT_EQ(setinfo(AUDIO, &ai), 0);
	struct audio_info got = getinfo();
	KT_EXPECT_EQ(got.record.sample_rate, 16000u);
	KT_EXPECT_EQ(got.record.encoding, (u_int)AUDIO_ENCODING_ULAW);
	KT_EXPECT_EQ(got.record.precision, 8u);
	KT_EXPECT_EQ(got.record.channels, 1u);
	KT_EXPECT_EQ(got.play.sample_rate, 48000u);
	KT_EXPECT_EQ(got.play.encoding, (u_int)AUDIO_ENCODING_SLINEAR_LE);
	KT_EXPECT_EQ(got.play.channels, 2u);
	AUDIO_INITINFO(&ai);
	ai.play.sample_rate = 44100;
	KT_ASSERT_EQ(setinfo(AUDIO, &ai), 0);
	got = getinfo();
	KT_EXPECT_EQ(got.play.sample_rate, 44100u);
	KT_EXPECT_EQ(got.play.precision, 16u);
	KT_EXPECT_EQ(got.play.channels, 2u);
	KT_EXPECT_EQ(got.record.sample_rate, 16000u);
	KT_EXPECT_EQ(got.record.encoding, (u_int)AUDIO_ENCODING_ULAW);
	KT_EXPECT_EQ(audioclose(AUDIO, FREAD | FWRITE, 0, curlwp), 0);
}

// A program's block size as the rings take it: at least 32 bytes, at
// most a third of the 64 KiB ring, a multiple of 16, then the driver's
// rounding (to 4); 0 gives back 50 ms of the hardware's format.
KTEST(audio_request, block_sizes_are_held_within_the_ring)
{
	taudio_boot(taudio_stereo, 1, FULL);
	KT_ASSERT_EQ(audioopen(AUDIO, FREAD | FWRITE, 0, curlwp), 0);
	struct audio_info ai;
	AUDIO_INITINFO(&ai);
	set_play_format(&ai, 48000, AUDIO_ENCODING_SLINEAR_LE, 16, 2);
	KT_ASSERT_EQ(setinfo(AUDIO, &ai), 0);
	static const struct {
		u_int asked;
		int got;
	} cases[] = {
		{1, 32}, {16, 32}, {31, 32}, {32, 32}, {33, 32}, {47, 32}, {48, 48}, {4800, 4800},
		{4804, 4800}, {4812, 4800}, {4816, 4816}, {21839, 21824}, {21840, 21840},
		{21845, 21840}, {21846, 21840}, {21856, 21840}, {65536, 21840}, {0x7fffffff, 21840},
		{0x80000000u, 21840}, {0, 9600},
	};
	struct audio_softc *sc = asc();
	for (const auto &c : cases) {
		AUDIO_INITINFO(&ai);
		ai.blocksize = c.asked;
		KT_EXPECT_EQ(setinfo(AUDIO, &ai), 0);
		KT_EXPECT_EQ(getinfo(AUDIO).blocksize, (u_int)c.got);
		KT_EXPECT_EQ(sc->sc_pr.blksize, c.got);
		KT_EXPECT_EQ(sc->sc_rr.blksize, c.got);
		KT_EXPECT_EQ(sc->sc_pr.maxblks, 65536 / c.got);
		KT_EXPECT_EQ(sc->sc_pr.s.end - sc->sc_pr.s.start, c.got * (65536 / c.got));
	}
	KT_EXPECT_EQ(audioclose(AUDIO, FREAD | FWRITE, 0, curlwp), 0);
}

KTEST(audio_request, a_second_async_process_is_busy)
{
	taudio_boot(taudio_stereo, 1, FULL);
	struct proc *first = proc_spawn(curproc, 0, 0);
	struct proc *other = proc_spawn(curproc, 0, 0);
	proc_become(first);
	KT_ASSERT_EQ(audioopen(AUDIO, FWRITE, 0, curlwp), 0);
	int on = 1;
	KT_EXPECT_EQ(ioc(AUDIO, FIOASYNC, &on), 0);
	KT_EXPECT_EQ(asc()->sc_async_audio, first->p_pid);
	proc_become(other);
	KT_EXPECT_EQ(ioc(AUDIO, FIOASYNC, &on), EBUSY);
	int off = 0;
	KT_EXPECT_EQ(ioc(AUDIO, FIOASYNC, &off), 0);
	KT_EXPECT_EQ(ioc(AUDIO, FIOASYNC, &on), 0);
	KT_EXPECT_EQ(asc()->sc_async_audio, other->p_pid);
}

// Bad formats are refused before anything changes; a rate near 2^32 goes
// to the hardware's highest rate through the converter without hanging.
KTEST(audio_request, bad_rates_and_channels)
{
	taudio_boot(taudio_stereo, 1, FULL);
	KT_ASSERT_EQ(audioopen(AUDIO, FWRITE, 0, curlwp), 0);
	const struct {
		u_int rate, channels;
		int error;
	} cases[] = {{0, 2, EINVAL}, {8000, 0, EINVAL}, {8000, 13, EINVAL}, {0xfffffffe, 2, 0},
		{1, 2, 0}, {8000, 12, EINVAL}};
	for (const auto &c : cases) {
		struct audio_info ai;
		AUDIO_INITINFO(&ai);
		set_play_format(&ai, c.rate, AUDIO_ENCODING_SLINEAR_LE, 16, c.channels);
		KT_EXPECT_EQ(setinfo(AUDIO, &ai), c.error);
		if (c.error == 0) {
			KT_EXPECT_EQ(getinfo().play.sample_rate, c.rate);
			int n = xfer(AUDIO, big, 4096, true);
			KT_EXPECT_EQ(n, 4096);
			taudio_play_blocks(3);
		}
	}
	KT_EXPECT_EQ(getinfo().play.sample_rate, 1u);
}

KTEST(audio_ring, late_writer_gets_silence_and_skips)
{
	for (int play_all = 0; play_all < 2; play_all++) {
		if (play_all == 0)
			taudio_boot(taudio_stereo, 1, FULL);
		KT_ASSERT_EQ(audioopen(AUDIO, FWRITE, 0, curlwp), 0);
		struct audio_info ai;
		AUDIO_INITINFO(&ai);
		set_play_format(&ai, 48000, AUDIO_ENCODING_SLINEAR_LE, 16, 2);
		ai.mode = play_all ? AUMODE_PLAY | AUMODE_PLAY_ALL : AUMODE_PLAY;
		KT_ASSERT_EQ(setinfo(AUDIO, &ai), 0);
		memset(big, 0x11, 9600);
		KT_EXPECT_EQ(xfer(AUDIO, big, 9600, true), 9600);
		KT_EXPECT(taudio.sc_prun);
		taudio.sc_outlen = 0;
		taudio_play_blocks(3);
		int perror = 0;
		KT_EXPECT_EQ(ioc(AUDIO, AUDIO_PERROR, &perror), 0);
		// Each interrupt that found less than a block put one in.
		KT_EXPECT_EQ(perror, 3 * 9600);
		// The hardware played the block, then silence.
		KT_EXPECT_EQ(taudio.sc_outlen, (size_t)3 * 9600);
		KT_EXPECT_EQ(taudio.sc_out[9599], 0x11);
		KT_EXPECT_EQ(taudio.sc_out[9600], 0x00);
		KT_EXPECT_EQ(taudio.sc_out[3 * 9600 - 1], 0x00);
		int seek0 = 0, seek1 = 0;
		KT_EXPECT_EQ(ioc(AUDIO, AUDIO_WPENDING, &seek0), 0);
		// Without play-all a write the skip swallows whole is taken, all
		// of it dropped.
		if (!play_all) {
			int error = -1;
			KT_EXPECT_EQ(xfer(AUDIO, big, 9600, true, &error), 9600);
			KT_EXPECT_EQ(error, 0);
			KT_EXPECT_EQ(ioc(AUDIO, AUDIO_WPENDING, &seek1), 0);
			KT_EXPECT_EQ(seek1, seek0);
		}
		KT_EXPECT_EQ(xfer(AUDIO, big, 40000, true), 40000);
		KT_EXPECT_EQ(ioc(AUDIO, AUDIO_WPENDING, &seek1), 0);
		KT_EXPECT_EQ(seek1 - seek0, play_all ? 40000 : 40000 - 2 * 9600);
		const struct audio_info got = getinfo();
		KT_EXPECT_EQ(got.play.error, 1);
		KT_EXPECT_EQ(got.play.samples, 0u);
		struct audio_offset ao;
		KT_EXPECT_EQ(ioc(AUDIO, AUDIO_GETOOFFS, &ao), 0);
		KT_EXPECT_EQ(ao.samples, 3u * 9600);
		KT_EXPECT_EQ(ao.deltablks, 3u);
		KT_EXPECT_EQ(ao.offset, 4u * 9600);
		KT_EXPECT_EQ(ioc(AUDIO, AUDIO_FLUSH, nullptr), 0);
		KT_EXPECT_EQ(audioclose(AUDIO, FWRITE, 0, curlwp), 0);
	}
}

// Hardware that fetches ahead of its interrupts has taken ring bytes past
// the data before the interrupt that finds the ring short: they are
// silence, not what the ring held a lap before.
KTEST(audio_ring, a_late_writer_on_read_ahead_hardware_hears_no_old_data)
{
	taudio_boot(taudio_stereo, 1, FULL);
	taudio.sc_pahead = 4800;
	KT_ASSERT_EQ(audioopen(AUDIO, FWRITE, 0, curlwp), 0);
	struct audio_info ai;
	AUDIO_INITINFO(&ai);
	set_play_format(&ai, 48000, AUDIO_ENCODING_SLINEAR_LE, 16, 2);
	KT_ASSERT_EQ(setinfo(AUDIO, &ai), 0);
	memset(big, 0x22, 9600);
	KT_ASSERT_EQ(xfer(AUDIO, big, 9600, true), 9600);
	KT_ASSERT(taudio.sc_prun);
	taudio.sc_outlen = 0;
	// Laps of the ring, one block ahead of the hardware.
	const int blocks = 20;
	for (int i = 0; i < blocks; i++) {
		KT_ASSERT_EQ(xfer(AUDIO, big, 9600, true), 9600);
		taudio_play_blocks(1);
	}
	taudio_play_blocks(4);
	KT_ASSERT_EQ(taudio.sc_outlen, (size_t)(blocks + 4) * 9600);
	size_t old = 0;
	for (size_t i = (size_t)(blocks + 1) * 9600; i < taudio.sc_outlen; i++)
		old += taudio.sc_out[i] != 0;
	KT_EXPECT_EQ(old, (size_t)0);
	KT_EXPECT_EQ(taudio.sc_out[(blocks + 1) * 9600 - 1], 0x22);
	taudio.sc_pahead = 0;
	KT_EXPECT_EQ(ioc(AUDIO, AUDIO_FLUSH, nullptr), 0);
	KT_EXPECT_EQ(audioclose(AUDIO, FWRITE, 0, curlwp), 0);
}

KTEST(audio_ring, pause_counts_pdrops_not_drops)
{
	taudio_boot(taudio_stereo, 1, FULL);
	KT_ASSERT_EQ(audioopen(AUDIO, FWRITE, 0, curlwp), 0);
	struct audio_info ai;
	AUDIO_INITINFO(&ai);
	set_play_format(&ai, 48000, AUDIO_ENCODING_SLINEAR_LE, 16, 2);
	KT_ASSERT_EQ(setinfo(AUDIO, &ai), 0);
	KT_EXPECT_EQ(xfer(AUDIO, big, 2 * 9600, true), 2 * 9600);
	AUDIO_INITINFO(&ai);
	ai.play.pause = 1;
	KT_ASSERT_EQ(setinfo(AUDIO, &ai), 0);
	KT_EXPECT(taudio.sc_prun);
	taudio_play_blocks(4);
	int perror = -1;
	KT_EXPECT_EQ(ioc(AUDIO, AUDIO_PERROR, &perror), 0);
	KT_EXPECT_EQ(perror, 0);
	KT_EXPECT_EQ(asc()->sc_pr.pdrops, 4u * 9600);
	KT_EXPECT_EQ(getinfo().play.pause, 1);
	// A paused direction takes no data to play.
	KT_EXPECT_EQ(audioclose(AUDIO, FWRITE, 0, curlwp), 0);
}

KTEST(audio_ring, full_record_ring_drops_its_oldest_block)
{
	taudio_boot(taudio_stereo, 1, FULL);
	KT_ASSERT_EQ(audioopen(AUDIO, FREAD, 0, curlwp), 0);
	struct audio_info ai;
	AUDIO_INITINFO(&ai);
	ai.record.sample_rate = 48000;
	ai.record.encoding = AUDIO_ENCODING_SLINEAR_LE;
	ai.record.precision = 16;
	ai.record.channels = 2;
	KT_ASSERT_EQ(setinfo(AUDIO, &ai), 0);
	uint8_t b[4];
	int error;
	KT_EXPECT_EQ(xfer(AUDIO, b, sizeof(b), false, &error), 0);
	KT_EXPECT_EQ(error, EWOULDBLOCK);
	KT_EXPECT(taudio.sc_rrun);
	// Block k of the input is all k.
	const int maxblks = asc()->sc_rr.maxblks, bs = asc()->sc_rr.blksize;
	for (int k = 0; k < maxblks + 2; k++)
		memset(big + k * bs, k, (size_t)bs);
	taudio.sc_in = big;
	taudio.sc_inlen = (size_t)(maxblks + 2) * (size_t)bs;
	taudio_record_blocks(maxblks + 2);
	int rerror = 0;
	KT_EXPECT_EQ(ioc(AUDIO, AUDIO_RERROR, &rerror), 0);
	KT_EXPECT_EQ(rerror, 3 * bs);
	int nread = 0;
	KT_EXPECT_EQ(ioc(AUDIO, FIONREAD, &nread), 0);
	KT_EXPECT_EQ(nread, (maxblks - 1) * bs);
	static uint8_t got[65536];
	// A non-blocking read asking for more than there is takes what there
	// is, without an error.
	error = -1;
	KT_EXPECT_EQ(xfer(AUDIO, got, sizeof(got), false, &error), (maxblks - 1) * bs);
	KT_EXPECT_EQ(error, 0);
	KT_EXPECT_EQ(got[0], 3);
	KT_EXPECT_EQ(got[(maxblks - 1) * bs - 1], maxblks + 1);
	KT_EXPECT_EQ(getinfo().record.error, 1);
}

KTEST(audio_ring, zero_length_write_raises_eof)
{
	taudio_boot(taudio_stereo, 1, FULL);
	KT_ASSERT_EQ(audioopen(AUDIO, FWRITE, 0, curlwp), 0);
	for (int i = 0; i < 3; i++)
		KT_EXPECT_EQ(xfer(AUDIO, big, 0, true), 0);
	KT_EXPECT_EQ(getinfo().play.eof, 3u);
	KT_EXPECT_EQ(getinfo().record.eof, 0u);
}

// Mapping the play ring fills it with the silence of its format and
// starts play; writes then answer EINVAL.
KTEST(audio_ring, mmap_fills_silence_and_refuses_writes)
{
	static const struct audio_format companded[3] = {
		{nullptr, AUMODE_PLAY | AUMODE_RECORD, AUDIO_ENCODING_ULAW, 8, 8, 1, 0x1, 1, {8000}},
		{nullptr, AUMODE_PLAY | AUMODE_RECORD, AUDIO_ENCODING_ALAW, 8, 8, 1, 0x1, 1, {8000}},
		{nullptr, AUMODE_PLAY | AUMODE_RECORD, AUDIO_ENCODING_ULINEAR_LE, 8, 8, 1, 0x1, 1,
		    {8000}},
	};
	taudio_boot(companded, 3, FULL | AUDIO_PROP_MMAP);
	const struct {
		u_int enc;
		uint8_t fill;
	} cases[] = {{AUDIO_ENCODING_ULAW, 0x7f}, {AUDIO_ENCODING_ALAW, 0x55},
		{AUDIO_ENCODING_ULINEAR_LE, 0x80}};
	for (const auto &c : cases) {
		KT_ASSERT_EQ(audioopen(AUDIO, FWRITE, 0, curlwp), 0);
		struct audio_info ai;
		AUDIO_INITINFO(&ai);
		ai.play.encoding = c.enc;
		KT_ASSERT_EQ(setinfo(AUDIO, &ai), 0);
		struct audio_softc *sc = asc();
		memset(sc->sc_pr.s.start, 0x33, sc->sc_pr.s.bufsize);
		KT_EXPECT_EQ(audiommap(AUDIO, 4096, 0), (paddr_t)4096);
		KT_EXPECT_EQ(audiommap(AUDIO, (off_t)sc->sc_pr.s.bufsize, 0), (paddr_t)-1);
		size_t odd = 0;
		for (size_t i = 0; i < sc->sc_pr.s.bufsize; i++)
			odd += sc->sc_pr.s.start[i] != c.fill;
		KT_EXPECT_EQ(odd, (size_t)0);
		KT_EXPECT(taudio.sc_prun);
		int error;
		KT_EXPECT_EQ(xfer(AUDIO, big, 16, true, &error), 0);
		KT_EXPECT_EQ(error, EINVAL);
		taudio_play_blocks(2);
		KT_EXPECT_EQ(getinfo().play.samples, 2u * (u_int)sc->sc_pr.blksize);
		KT_EXPECT_EQ(audioclose(AUDIO, FWRITE, 0, curlwp), 0);
	}
}

// The default mu-law 8000 Hz mono on 16-bit stereo 44100/48000 Hz
// hardware: decoded, then the rate converter to 48000 Hz.
KTEST(audio_convert, mulaw_play_path_equals_the_transcription)
{
	taudio_boot(taudio_stereo, 1, FULL);
	KT_ASSERT_EQ(audioopen(AUDIO, FWRITE, 0, curlwp), 0);
	struct audio_softc *sc = asc();
	KT_EXPECT_EQ(sc->sc_npfilters, 2);
	KT_EXPECT_EQ(sc->sc_pr.s.param.sample_rate, 48000u);
	KT_EXPECT_EQ(sc->sc_pr.s.param.channels, 2u);
	constexpr int N = 8000;
	uint32_t x = 99;
	for (int i = 0; i < N; i++) {
		x = x * 1103515245 + 12345;
		big[i] = (uint8_t)(x >> 16);
	}
	KT_EXPECT_EQ(xfer(AUDIO, big, N, true), N);
	taudio.sc_outlen = 0;
	taudio_play_blocks(22);
	struct audio_oracle_req rq = {};
	strlcpy(rq.cmd, "play", sizeof(rq.cmd));
	rq.in = big;
	rq.inlen = N;
	rq.out = oracle_out;
	rq.outcap = sizeof(oracle_out);
	KT_ASSERT_EQ(hw_test_hook("audio_oracle", (int64_t)(uintptr_t)&rq), 0);
	// Five frames towards the first input frame, six towards each other.
	KT_EXPECT_EQ(rq.outlen, (uint32_t)(N * 6 - 1) * 4);
	KT_ASSERT(taudio.sc_outlen >= rq.outlen);
	KT_EXPECT(memcmp(taudio.sc_out, oracle_out, rq.outlen) == 0);
	// Then the underrun's silence.
	KT_EXPECT_EQ(taudio.sc_out[rq.outlen], 0);
	KT_EXPECT_EQ(asc()->sc_pr.fstamp, (u_int)N);
	// What was played is told in the caller's bytes, not the hardware's,
	// less the underrun's drops.
	int perror = 0;
	KT_EXPECT_EQ(ioc(AUDIO, AUDIO_PERROR, &perror), 0);
	KT_EXPECT(perror > 0);
	KT_EXPECT_EQ(getinfo().play.samples + (u_int)perror, (u_int)N);
	struct audio_offset ao;
	KT_EXPECT_EQ(ioc(AUDIO, AUDIO_GETOOFFS, &ao), 0);
	KT_EXPECT_EQ(ao.samples, (u_int)N);
}

// A 48000 Hz stereo signal as the hardware's input reads back as 8000 Hz
// mono mu-law: the rate converter keeps every sixth frame as the mean of
// its channels, then the high byte is encoded.
KTEST(audio_convert, record_path_to_mulaw_equals_the_transcription)
{
	taudio_boot(taudio_stereo, 1, FULL);
	KT_ASSERT_EQ(audioopen(AUDIO, FREAD, 0, curlwp), 0);
	struct audio_softc *sc = asc();
	KT_EXPECT_EQ(sc->sc_nrfilters, 2);
	constexpr int FRAMES = 48000;
	struct audio_oracle_req rq = {};
	strlcpy(rq.cmd, "sine", sizeof(rq.cmd));
	rq.nargs = 1;
	rq.args[0] = FRAMES;
	rq.out = big;
	rq.outcap = sizeof(big);
	KT_ASSERT_EQ(hw_test_hook("audio_oracle", (int64_t)(uintptr_t)&rq), 0);
	KT_ASSERT_EQ(rq.outlen, (uint32_t)FRAMES * 4);
	uint8_t b[1];
	int error;
	KT_EXPECT_EQ(xfer(AUDIO, b, 1, false, &error), 0);
	KT_EXPECT_EQ(error, EWOULDBLOCK);
	taudio.sc_in = big;
	taudio.sc_inlen = rq.outlen;
	static uint8_t got[16000];
	int n = 0;
	const int blocks = FRAMES * 4 / sc->sc_rr.blksize;
	for (int k = 0; k < blocks; k++) {
		taudio_record_blocks(1);
		n += xfer(AUDIO, got + n, sizeof(got) - (size_t)n, false);
	}
	int rerror = -1;
	KT_EXPECT_EQ(ioc(AUDIO, AUDIO_RERROR, &rerror), 0);
	KT_EXPECT_EQ(rerror, 0);
	KT_EXPECT_EQ(n, FRAMES / 6);
	struct audio_oracle_req rec = {};
	strlcpy(rec.cmd, "record", sizeof(rec.cmd));
	rec.in = big;
	rec.inlen = (uint32_t)blocks * (uint32_t)sc->sc_rr.blksize;
	rec.out = oracle_out;
	rec.outcap = sizeof(oracle_out);
	KT_ASSERT_EQ(hw_test_hook("audio_oracle", (int64_t)(uintptr_t)&rec), 0);
	KT_EXPECT_EQ(rec.outlen, (uint32_t)n);
	KT_EXPECT(memcmp(got, oracle_out, (size_t)n) == 0);
}

KTEST(audio_mixer, balance_gain_and_ports)
{
	taudio_boot(taudio_stereo, 1, FULL);
	KT_ASSERT_EQ(audioopen(MIXER, FREAD, 0, curlwp), 0);
	struct audio_info ai;
	AUDIO_INITINFO(&ai);
	ai.play.balance = 0;
	KT_EXPECT_EQ(setinfo(CTL, &ai), 0);
	uint8_t l, r;
	KT_EXPECT_EQ(read_level(1, &l, &r), 0);
	KT_EXPECT_EQ(l, 200);
	KT_EXPECT_EQ(r, 0);
	AUDIO_INITINFO(&ai);
	ai.play.balance = 64;
	ai.play.gain = 128;
	KT_EXPECT_EQ(setinfo(CTL, &ai), 0);
	KT_EXPECT_EQ(read_level(1, &l, &r), 0);
	KT_EXPECT_EQ(l, 0);
	KT_EXPECT_EQ(r, 128);

	KT_EXPECT_EQ(write_level(1, 100, 50), 0);
	ai = getinfo();
	KT_EXPECT_EQ(ai.play.gain, 100u);
	KT_EXPECT_EQ(ai.play.balance, 16);
	KT_EXPECT_EQ(ai.monitor_gain, 0u);
	// Without a monitor port a monitor gain asked for is left alone.
	struct audio_info mon;
	AUDIO_INITINFO(&mon);
	mon.monitor_gain = 50;
	KT_EXPECT_EQ(setinfo(CTL, &mon), 0);
	KT_EXPECT_EQ(getinfo().monitor_gain, 0u);

	// The record source is an enumeration of mic and line.
	KT_EXPECT_EQ(ai.record.avail_ports, (u_int)(AUDIO_MICROPHONE | AUDIO_LINE_IN));
	AUDIO_INITINFO(&ai);
	ai.record.port = AUDIO_MICROPHONE | AUDIO_LINE_IN;
	KT_EXPECT_EQ(setinfo(CTL, &ai), EINVAL);
	ai.record.port = AUDIO_CD;
	KT_EXPECT_EQ(setinfo(CTL, &ai), EINVAL);
	ai.record.port = AUDIO_LINE_IN;
	KT_EXPECT_EQ(setinfo(CTL, &ai), 0);
	KT_EXPECT_EQ(taudio.sc_source, 1);
	KT_EXPECT_EQ(getinfo().record.port, (u_int)AUDIO_LINE_IN);
	// The first member too; and no output selection means no port.
	ai.record.port = AUDIO_MICROPHONE;
	KT_EXPECT_EQ(setinfo(CTL, &ai), 0);
	KT_EXPECT_EQ(taudio.sc_source, 0);
	KT_EXPECT_EQ(getinfo().record.port, (u_int)AUDIO_MICROPHONE);
	KT_EXPECT_EQ(getinfo().play.port, 0u);
	KT_EXPECT_EQ(getinfo().play.avail_ports, 0u);

	// A master that refuses two channels is written with their mean.
	taudio.sc_mono_only = true;
	AUDIO_INITINFO(&ai);
	ai.play.gain = 90;
	ai.play.balance = 0;
	KT_EXPECT_EQ(setinfo(CTL, &ai), 0);
	KT_EXPECT_EQ(taudio.sc_master[0], 45);
	KT_EXPECT_EQ(taudio.sc_master[1], 45);

	struct mixer_devinfo mi = {};
	mi.index = 1;
	mi.un.v.delta = 99;
	KT_EXPECT_EQ(ioc(MIXER, AUDIO_MIXER_DEVINFO, &mi), 0);
	KT_EXPECT_STREQ(mi.label.name, "master");
	KT_EXPECT_EQ(mi.un.v.delta, 8);
}

// The record gain follows the source's port: the master for a port
// without a level of its own, nothing for a value no known port has (a
// write there changes nothing, so the read gives the untouched 127).
KTEST(audio_mixer, record_gain_by_the_source_value)
{
	taudio_attach_parent(taudio_stereo, 1, FULL);
	taudio.sc_record_master = true;
	KT_ASSERT(taudio_attach_audio() != nullptr);
	taudio.sc_rmaster[0] = taudio.sc_rmaster[1] = 60;
	static const struct {
		int source;
		u_int gain;
	} cases[] = {{0, 60}, {1, 60}, {7, 127}};
	for (const auto &c : cases) {
		taudio.sc_source = c.source;
		KT_EXPECT_EQ(getinfo().record.gain, c.gain);
	}
	// Setting the gain with that value leaves the master alone.
	struct audio_info ai;
	AUDIO_INITINFO(&ai);
	ai.record.gain = 200;
	KT_EXPECT_EQ(setinfo(CTL, &ai), 0);
	KT_EXPECT_EQ(taudio.sc_rmaster[0], 60);
	taudio.sc_source = 0;
	KT_EXPECT_EQ(setinfo(CTL, &ai), 0);
	KT_EXPECT_EQ(taudio.sc_rmaster[0], 200);
	KT_EXPECT_EQ(getinfo().record.gain, 200u);
}

KTEST(audio_mixer, volume_keys_step_the_master_and_toggle_mutes)
{
	taudio_boot(taudio_stereo, 1, FULL);
	struct {
		pmf_generic_event_t ev;
		uint8_t want;
	} steps[] = {{7, 208}, {7, 216}, {8, 208}, {9, 0}, {9, 208}};
	for (const auto &s : steps) {
		KT_EXPECT(pmf_event_inject(nullptr, s.ev));
		thread_sleep(2);
		KT_EXPECT_EQ(taudio.sc_master[0], s.want);
		KT_EXPECT_EQ(taudio.sc_master[1], s.want);
	}
	taudio.sc_master[0] = taudio.sc_master[1] = 0;
	KT_EXPECT(pmf_event_inject(nullptr, 9));
	thread_sleep(2);
	KT_EXPECT_EQ(taudio.sc_master[0], 208);
}

KTEST(audio_mixer, toggle_from_zero_after_attach_sets_128)
{
	taudio_boot(taudio_stereo, 1, FULL);
	taudio.sc_master[0] = taudio.sc_master[1] = 0;
	KT_EXPECT(pmf_event_inject(nullptr, 9));
	thread_sleep(2);
	KT_EXPECT_EQ(taudio.sc_master[0], 128);
	KT_EXPECT_EQ(taudio.sc_master[1], 128);
}

// While suspended, mixer reads come from the state saved at suspend; an
// index outside it, negative included, is ENXIO.
KTEST(audio_mixer, suspended_reads_come_from_the_saved_state)
{
	taudio_boot(taudio_stereo, 1, FULL);
	KT_ASSERT_EQ(audioopen(MIXER, FREAD, 0, curlwp), 0);
	KT_EXPECT_EQ(write_level(1, 60, 70), 0);
	KT_ASSERT(pmf_device_suspend(taudio.sc_audio, PMF_Q_NONE));
	KT_ASSERT(pmf_device_suspend(taudio.sc_dev, PMF_Q_NONE));
	taudio.sc_master[0] = taudio.sc_master[1] = 1;
	uint8_t l, r;
	KT_EXPECT_EQ(read_level(1, &l, &r), 0);
	KT_EXPECT_EQ(l, 60);
	KT_EXPECT_EQ(r, 70);
	const int bad[] = {-1, 4, INT32_MIN, INT32_MAX};
	for (int index : bad) {
		struct mixer_ctrl mc = {};
		mc.dev = index;
		KT_EXPECT_EQ(ioc(MIXER, AUDIO_MIXER_READ, &mc), ENXIO);
	}
	// The first and the last saved controls are there.
	KT_EXPECT_EQ(asc()->sc_nmixer_states, 4);
	const int good[] = {0, 3};
	for (int index : good) {
		struct mixer_ctrl mc = {};
		mc.dev = index;
		KT_EXPECT_EQ(ioc(MIXER, AUDIO_MIXER_READ, &mc), 0);
		KT_EXPECT_EQ(mc.dev, index);
	}
	KT_ASSERT(pmf_device_resume(taudio.sc_dev, PMF_Q_NONE));
	KT_ASSERT(pmf_device_resume(taudio.sc_audio, PMF_Q_NONE));
	KT_EXPECT_EQ(taudio.sc_master[0], 60);
	KT_EXPECT_EQ(taudio.sc_master[1], 70);
}

// Closing while play runs drains: the hardware's callout plays every byte
// written, the last partial block padded with silence to its end.
KTEST(audio_ring, close_drains_what_is_buffered)
{
	taudio_boot(taudio_stereo, 1, FULL);
	KT_ASSERT_EQ(audioopen(AUDIO, FWRITE, 0, curlwp), 0);
	struct audio_info ai;
	AUDIO_INITINFO(&ai);
	set_play_format(&ai, 48000, AUDIO_ENCODING_SLINEAR_LE, 16, 2);
	KT_ASSERT_EQ(setinfo(AUDIO, &ai), 0);
	memset(big, 0x22, 3 * 9600 + 100);
	taudio.sc_outlen = 0;
	KT_EXPECT_EQ(xfer(AUDIO, big, 3 * 9600 + 100, true), 3 * 9600 + 100);
	KT_EXPECT_EQ(audioclose(AUDIO, FWRITE, 0, curlwp), 0);
	KT_EXPECT(!taudio.sc_prun);
	KT_ASSERT_EQ(taudio.sc_outlen, (size_t)4 * 9600);
	size_t odd = 0;
	for (size_t i = 0; i < taudio.sc_outlen; i++)
		odd += taudio.sc_out[i] != (i < 3 * 9600 + 100 ? 0x22 : 0);
	KT_EXPECT_EQ(odd, (size_t)0);
}

// The same through a filter (mono made stereo) that still holds data when
// the drain starts: every sample reaches the hardware in order, the last
// partial block padded, before the drain returns.
KTEST(audio_ring, drain_plays_what_the_filters_still_hold)
{
	taudio_boot(taudio_stereo, 1, FULL);
	KT_ASSERT_EQ(audioopen(AUDIO, FWRITE, 0, curlwp), 0);
	struct audio_info ai;
	AUDIO_INITINFO(&ai);
	set_play_format(&ai, 48000, AUDIO_ENCODING_SLINEAR_LE, 16, 1);
	KT_ASSERT_EQ(setinfo(AUDIO, &ai), 0);
	struct audio_softc *sc = asc();
	KT_ASSERT_EQ(sc->sc_npfilters, 1);
	constexpr int N = 6 * 4800 + 25;	// samples: a block is 2400 frames
	int16_t *in = (int16_t *)(void *)big;
	for (int i = 0; i < N; i++)
		in[i] = (int16_t)(i + 1);
	taudio.sc_outlen = 0;
	KT_EXPECT_EQ(xfer(AUDIO, big, 2 * N, true), 2 * N);
	KT_ASSERT(sc->sc_pstreams[0].used > 0);
	KT_EXPECT_EQ(ioc(AUDIO, AUDIO_DRAIN, nullptr), 0);
	const size_t bytes = (size_t)N * 4, bs = (size_t)sc->sc_pr.blksize;
	KT_ASSERT(taudio.sc_outlen >= (bytes + bs - 1) / bs * bs);
	const int16_t *out = (const int16_t *)(const void *)taudio.sc_out;
	size_t odd = 0;
	for (size_t i = 0; i < (bytes + bs - 1) / bs * bs / 2; i++)
		odd += out[i] != (i / 2 < (size_t)N ? (int16_t)(i / 2 + 1) : 0);
	KT_EXPECT_EQ(odd, (size_t)0);
	KT_EXPECT_EQ(audioclose(AUDIO, FWRITE, 0, curlwp), 0);
}

// A driver table without get_locks is the driver's error: attach stops.
KTEST(audio_open, DISABLED_a_table_without_get_locks_panics)
{
	ktest_console_to_host();
	taudio_attach_parent(taudio_stereo, 1, FULL);
	static struct audio_hw_if broken;
	broken = taudio_hw_if;
	broken.get_locks = nullptr;
	(void)audio_attach_mi(&broken, &taudio, taudio.sc_dev);
}

// The device lock sleeps: taking it from a soft interrupt is a caller's
// fault that assertion builds stop at.
KTEST(audio_open, DISABLED_the_device_lock_from_a_soft_interrupt_panics)
{
	ktest_console_to_host();
	taudio_boot(taudio_stereo, 1, FULL);
	void *sih = softint_establish(SOFTINT_SERIAL | SOFTINT_MPSAFE, [](void *) {
		struct audio_softc *sc;
		if (audio_enter(AUDIO, 0, &sc) == 0)
			audio_exit(sc);
	}, nullptr);
	KT_ASSERT(sih != nullptr);
	softint_schedule(sih);
	thread_sleep(1);
}

// Random status records on the test driver, each followed by a little play
// and record: no panic and no hang, and what the status reports stays a
// valid format with a usable block size.
KTEST(audio_fuzz, random_setinfo_records_on_the_test_driver)
{
	taudio_boot(taudio_stereo, 1, FULL);
	KT_ASSERT_EQ(audioopen(SOUND, FREAD | FWRITE, 0, curlwp), 0);
	uint32_t x = 77;
	auto rnd = [&] {
		x = x * 1103515245 + 12345;
		return x >> 8;
	};
	int accepted = 0;
	for (int round = 0; round < 400; round++) {
		struct audio_info ai;
		uint8_t *b = (uint8_t *)&ai;
		for (size_t i = 0; i < sizeof(ai); i++)
			b[i] = (uint8_t)rnd();
		// Mostly plausible fields, so that deeper paths run too.
		const u_int keep = rnd();
		if (keep & 1)
			memset(&ai, 0xff, sizeof(ai));
		if (keep & 2)
			ai.play.sample_rate = 4000 + rnd() % 100000;
		if (keep & 4)
			ai.play.encoding = rnd() % 20;
		if (keep & 8)
			ai.play.precision = 8 << (rnd() % 3);
		if (keep & 16)
			ai.play.channels = rnd() % 14;
		if (keep & 32)
			ai.record = ai.play;
		if (keep & 64)
			ai.blocksize = rnd() % 70000;
		accepted += setinfo(SOUND, &ai) == 0;
		(void)xfer(SOUND, big, rnd() % 30000, true);
		taudio_play_blocks((int)(rnd() % 3));
		taudio_record_blocks((int)(rnd() % 3));
		(void)xfer(SOUND, big, rnd() % 30000, false);
		const struct audio_info got = getinfo();
		KT_EXPECT(got.play.channels >= 1 && got.play.channels <= 12);
		KT_EXPECT(got.play.sample_rate != 0 && got.record.sample_rate != 0);
		KT_EXPECT(got.blocksize > 0);
	}
	KT_EXPECT(accepted > 20);
	KT_EXPECT_EQ(audioclose(SOUND, FREAD | FWRITE, 0, curlwp), 0);
}

// A reader and a writer on two nodes of one full-duplex device: each open
// adds its direction, each close ends only its own.
KTEST(audio_open, two_nodes_keep_each_others_direction)
{
	taudio_boot(taudio_stereo, 1, FULL);
	KT_ASSERT_EQ(audioopen(AUDIO, FWRITE, 0, curlwp), 0);
	KT_ASSERT_EQ(audioopen(SOUND, FREAD, 0, curlwp), 0);
	struct audio_info ai = getinfo();
	KT_EXPECT_EQ(ai.mode, (u_int)(AUMODE_PLAY | AUMODE_PLAY_ALL | AUMODE_RECORD));
	KT_EXPECT_EQ(ai.play.open, 1);
	KT_EXPECT_EQ(ai.record.open, 1);
	int fd = 0;
	KT_EXPECT_EQ(ioc(CTL, AUDIO_GETFD, &fd), 0);
	KT_EXPECT_EQ(fd, 1);
	KT_EXPECT_EQ(audioclose(SOUND, FREAD, 0, curlwp), 0);
	ai = getinfo();
	KT_EXPECT_EQ(ai.mode, (u_int)(AUMODE_PLAY | AUMODE_PLAY_ALL));
	KT_EXPECT_EQ(ai.play.open, 1);
	KT_EXPECT_EQ(ai.record.open, 0);
	KT_EXPECT_EQ(audioopen(AUDIO, FWRITE, 0, curlwp), EBUSY);
	memset(big, 0x44, 9600);
	KT_EXPECT_EQ(xfer(AUDIO, big, 9600, true), 9600);
	KT_EXPECT(taudio.sc_prun);
}

// The play side is writable up to its low-water mark, the mark itself
// included, and not one byte past it.
KTEST(audio_ring, play_is_writable_up_to_and_at_the_low_water_mark)
{
	taudio_boot(taudio_stereo, 1, FULL);
	KT_ASSERT_EQ(audioopen(AUDIO, FWRITE, 0, curlwp), 0);
	struct audio_info ai;
	AUDIO_INITINFO(&ai);
	set_play_format(&ai, 48000, AUDIO_ENCODING_SLINEAR_LE, 16, 2);
	ai.mode = AUMODE_PLAY | AUMODE_PLAY_ALL;
	KT_ASSERT_EQ(setinfo(AUDIO, &ai), 0);
	const int low = asc()->sc_pr.usedlow;
	KT_ASSERT(low > 4);
	memset(big, 0x22, (size_t)low + 4);
	KT_EXPECT_EQ(audiopoll(AUDIO, POLLOUT, curlwp), POLLOUT);
	KT_EXPECT_EQ(xfer(AUDIO, big, (size_t)low, true), low);
	KT_EXPECT_EQ(asc()->sc_pustream->used, low);
	KT_EXPECT_EQ(audiopoll(AUDIO, POLLOUT, curlwp), POLLOUT);
	KT_EXPECT_EQ(xfer(AUDIO, big, 4, true), 4);
	KT_EXPECT_EQ(audiopoll(AUDIO, POLLOUT, curlwp) & POLLOUT, 0);
	KT_EXPECT_EQ(ioc(AUDIO, AUDIO_FLUSH, nullptr), 0);
	KT_EXPECT_EQ(audioclose(AUDIO, FWRITE, 0, curlwp), 0);
}

namespace {

// The processes on the mixer's signal list, newest first.
int
mixer_listeners(pid_t *out, int max)
{
	int n = 0;
	for (struct mixer_asyncs *m = asc()->sc_async_mixer; m != nullptr && n < max; m = m->next)
		out[n++] = m->pid;
	return n;
}

} // namespace

// Every process may ask for the mixer's signal, once each; turning it off
// or closing the mixer takes that process's entry alone off the list.
KTEST(audio_mixer, each_process_holds_one_signal_entry_of_its_own)
{
	taudio_boot(taudio_stereo, 1, FULL);
	struct proc *p[3];
	for (auto &q : p)
		q = proc_spawn(curproc, 0, 0);
	int on = 1, off = 0;
	for (auto *q : p) {
		proc_become(q);
		KT_ASSERT_EQ(audioopen(MIXER, FREAD | FWRITE, 0, curlwp), 0);
		KT_EXPECT_EQ(ioc(MIXER, FIOASYNC, &on), 0);
		KT_EXPECT_EQ(ioc(MIXER, FIOASYNC, &on), 0);
	}
	pid_t got[8];
	KT_ASSERT_EQ(mixer_listeners(got, 8), 3);
	KT_EXPECT_EQ(got[0], p[2]->p_pid);
	KT_EXPECT_EQ(got[1], p[1]->p_pid);
	KT_EXPECT_EQ(got[2], p[0]->p_pid);

	proc_become(p[1]);
	KT_EXPECT_EQ(ioc(MIXER, FIOASYNC, &off), 0);
	KT_ASSERT_EQ(mixer_listeners(got, 8), 2);
	KT_EXPECT_EQ(got[0], p[2]->p_pid);
	KT_EXPECT_EQ(got[1], p[0]->p_pid);
	// Off again, or off for a process not on the list, changes nothing.
	KT_EXPECT_EQ(ioc(MIXER, FIOASYNC, &off), 0);
	KT_EXPECT_EQ(mixer_listeners(got, 8), 2);

	proc_become(p[0]);
	KT_EXPECT_EQ(audioclose(MIXER, FREAD | FWRITE, 0, curlwp), 0);
	KT_ASSERT_EQ(mixer_listeners(got, 8), 1);
	KT_EXPECT_EQ(got[0], p[2]->p_pid);
	proc_become(p[2]);
	KT_EXPECT_EQ(audioclose(MIXER, FREAD | FWRITE, 0, curlwp), 0);
	KT_EXPECT_EQ(mixer_listeners(got, 8), 0);
	proc_become(p[1]);
	KT_EXPECT_EQ(audioclose(MIXER, FREAD | FWRITE, 0, curlwp), 0);
}

// Events on the audio device: readable once a recorded block waits, by
// its bytes; writable while the play ring has room, by that room; the
// mixer and control devices and other filters take no knote.
KTEST(audio_ring, read_and_write_events_count_the_bytes_waiting_and_free)
{
	taudio_boot(taudio_stereo, 1, FULL);
	KT_ASSERT_EQ(audioopen(AUDIO, FREAD | FWRITE, 0, curlwp), 0);
	struct audio_info ai;
	AUDIO_INITINFO(&ai);
	set_play_format(&ai, 48000, AUDIO_ENCODING_SLINEAR_LE, 16, 2);
	ai.record.sample_rate = 48000;
	ai.record.encoding = AUDIO_ENCODING_SLINEAR_LE;
	ai.record.precision = 16;
	ai.record.channels = 2;
	KT_ASSERT_EQ(setinfo(AUDIO, &ai), 0);
	struct audio_softc *sc = asc();

	struct knote kn = {};
	kn.kn_filter = EVFILT_READ;
	KT_EXPECT_EQ(audiokqfilter(MIXER, &kn), 1);
	KT_EXPECT_EQ(audiokqfilter(CTL, &kn), 1);
	kn.kn_filter = EVFILT_AIO;
	KT_EXPECT_EQ(audiokqfilter(AUDIO, &kn), EINVAL);

	struct knote rk = {}, wk = {};
	rk.kn_filter = EVFILT_READ;
	wk.kn_filter = EVFILT_WRITE;
	KT_ASSERT_EQ(audiokqfilter(AUDIO, &rk), 0);
	KT_ASSERT_EQ(audiokqfilter(AUDIO, &wk), 0);
	KT_EXPECT_EQ(rk.kn_fop->f_event(&rk, 0), 0);
	KT_EXPECT_EQ(rk.kn_data, 0);
	const int size = sc->sc_pr.maxblks * sc->sc_pr.blksize;
	KT_EXPECT_EQ(wk.kn_fop->f_event(&wk, 0), 1);
	KT_EXPECT_EQ(wk.kn_data, size);

	uint8_t b[4];
	int error;
	KT_EXPECT_EQ(xfer(AUDIO, b, sizeof(b), false, &error), 0);
	KT_EXPECT_EQ(error, EWOULDBLOCK);
	const int bs = sc->sc_rr.blksize;
	memset(big, 7, (size_t)bs);
	taudio.sc_in = big;
	taudio.sc_inlen = (size_t)bs;
	taudio_record_blocks(1);
	KT_EXPECT_EQ(rk.kn_fop->f_event(&rk, 0), 1);
	KT_EXPECT_EQ(rk.kn_data, bs);
	// Reading all but one byte leaves it readable by that byte.
	KT_EXPECT_EQ(xfer(AUDIO, big, (size_t)bs - 1, false), bs - 1);
	KT_EXPECT_EQ(rk.kn_fop->f_event(&rk, 0), 1);
	KT_EXPECT_EQ(rk.kn_data, 1);
	KT_EXPECT_EQ(xfer(AUDIO, big, 1, false), 1);
	KT_EXPECT_EQ(rk.kn_fop->f_event(&rk, 0), 0);

	// Filled to one byte short, then full.
	memset(big, 0, sizeof(big));
	KT_EXPECT_EQ(xfer(AUDIO, big, (size_t)size - 4, true), size - 4);
	KT_EXPECT_EQ(wk.kn_fop->f_event(&wk, 0), 1);
	KT_EXPECT_EQ(wk.kn_data, 4);
	KT_EXPECT_EQ(xfer(AUDIO, big, 4, true), 4);
	KT_EXPECT_EQ(wk.kn_fop->f_event(&wk, 0), 0);
	KT_EXPECT_EQ(wk.kn_data, 0);

	rk.kn_fop->f_detach(&rk);
	KT_EXPECT(SLIST_EMPTY(&sc->sc_rsel.sel_klist));
	wk.kn_fop->f_detach(&wk);
	KT_EXPECT(SLIST_EMPTY(&sc->sc_wsel.sel_klist));
	KT_EXPECT_EQ(audioclose(AUDIO, FREAD | FWRITE, IO_NDELAY, curlwp), 0);
}

// The silence a mapped play ring starts with, for each unsigned and
// signed linear format wider than a byte: the unsigned ones' middle
// value in the sample's top byte, where its byte order puts it.
KTEST(audio_ring, mapped_silence_of_wide_linear_formats)
{
	const struct {
		u_int enc, prec;
		uint8_t pattern[4];
	} cases[] = {
		{AUDIO_ENCODING_ULINEAR_LE, 16, {0x00, 0x80}},
		{AUDIO_ENCODING_ULINEAR_BE, 16, {0x80, 0x00}},
		{AUDIO_ENCODING_ULINEAR_LE, 24, {0x00, 0x00, 0x80}},
		{AUDIO_ENCODING_ULINEAR_BE, 24, {0x80, 0x00, 0x00}},
		{AUDIO_ENCODING_ULINEAR_LE, 32, {0x00, 0x00, 0x00, 0x80}},
		{AUDIO_ENCODING_SLINEAR_BE, 16, {0x00, 0x00}},
	};
	// Each as the hardware's own, beside the mu-law an open starts with.
	static struct audio_format formats[__arraycount(cases) + 1] = {
		{nullptr, AUMODE_PLAY | AUMODE_RECORD, AUDIO_ENCODING_ULAW, 8, 8, 1, 0x1, 1, {8000}},
	};
	for (size_t i = 0; i < __arraycount(cases); i++)
		formats[i + 1] = {nullptr, AUMODE_PLAY | AUMODE_RECORD, cases[i].enc, cases[i].prec,
		    cases[i].prec, 1, 0x1, 1, {8000}};
	taudio_boot(formats, (int)__arraycount(formats), FULL | AUDIO_PROP_MMAP);
	for (const auto &c : cases) {
		KT_ASSERT_EQ(audioopen(AUDIO, FWRITE, 0, curlwp), 0);
		struct audio_info ai;
		AUDIO_INITINFO(&ai);
		set_play_format(&ai, 8000, c.enc, c.prec, 1);
		KT_ASSERT_EQ(setinfo(AUDIO, &ai), 0);
		struct audio_softc *sc = asc();
		KT_EXPECT_EQ(sc->sc_npfilters, 0);
		memset(sc->sc_pr.s.start, 0x33, sc->sc_pr.s.bufsize);
		KT_EXPECT_EQ(audiommap(AUDIO, 0, 0), (paddr_t)0);
		const size_t k = c.prec / 8;
		size_t odd = 0;
		for (size_t i = 0; i < sc->sc_pr.s.bufsize; i++)
			odd += sc->sc_pr.s.start[i] != c.pattern[i % k];
		KT_EXPECT_EQ(odd, (size_t)0);
		KT_EXPECT_EQ(audioclose(AUDIO, FWRITE, 0, curlwp), 0);
	}
}

// A mixer with an output select set, mono and stereo port levels, a
// monitor and a record class whose source has a mixer-out member: the
// status record's ports and gains land on the controls named, a port
// without a level of its own falls to the class's master.
KTEST(audio_mixer, ports_and_gains_on_a_select_set_and_a_record_class)
{
	taudio_attach_parent(taudio_stereo, 1, FULL);
	taudio.sc_full_mixer = true;
	KT_ASSERT(taudio_attach_audio() != nullptr);
	int (&m)[12][2] = taudio.sc_full;
	struct audio_info ai = getinfo();
	KT_EXPECT_EQ(ai.play.avail_ports, (u_int)(AUDIO_SPEAKER | AUDIO_HEADPHONE | AUDIO_LINE_OUT));
	KT_EXPECT_EQ(ai.record.avail_ports, (u_int)(AUDIO_MICROPHONE | AUDIO_LINE_IN));
	KT_EXPECT_EQ(ai.play.port, 0u);
	KT_EXPECT_EQ(ai.record.port, (u_int)AUDIO_MICROPHONE);

	// Output ports by the select set's masks.
	const struct {
		u_int port;
		int error, mask;
	} outs[] = {{AUDIO_HEADPHONE, 0, 2}, {AUDIO_SPEAKER | AUDIO_LINE_OUT, 0, 5},
		{0x8, EINVAL, 5}, {0, 0, 0}, {AUDIO_SPEAKER | AUDIO_HEADPHONE, 0, 3}};
	for (const auto &o : outs) {
		AUDIO_INITINFO(&ai);
		ai.play.port = o.port;
		KT_EXPECT_EQ(setinfo(CTL, &ai), o.error);
		KT_EXPECT_EQ(m[5][0], o.mask);
		if (o.error == 0)
			KT_EXPECT_EQ(getinfo().play.port, o.port);
	}
	// The gain goes to both selected ports (the mono one as the mean),
	// the balance scales the right channel; the read is their mean.
	AUDIO_INITINFO(&ai);
	ai.play.gain = 200;
	KT_ASSERT_EQ(setinfo(CTL, &ai), 0);
	KT_EXPECT_EQ(m[6][0], 200);
	KT_EXPECT_EQ(m[6][1], 200);
	KT_EXPECT_EQ(m[7][0], 200);
	KT_EXPECT_EQ(m[4][0], 0);
	ai = getinfo();
	KT_EXPECT_EQ(ai.play.gain, 200u);
	KT_EXPECT_EQ(ai.play.balance, AUDIO_MID_BALANCE);
	AUDIO_INITINFO(&ai);
	ai.play.balance = 16;
	KT_ASSERT_EQ(setinfo(CTL, &ai), 0);
	KT_EXPECT_EQ(m[6][0], 200);
	KT_EXPECT_EQ(m[6][1], 100);
	KT_EXPECT_EQ(m[7][0], 150);
	KT_EXPECT_EQ(m[7][1], 150);
	ai = getinfo();
	// Left (200 + 150) / 2, right (100 + 150) / 2.
	KT_EXPECT_EQ(ai.play.gain, 175u);
	KT_EXPECT_EQ(ai.play.balance, 125 * AUDIO_MID_BALANCE / 175);
	AUDIO_INITINFO(&ai);
	ai.play.balance = 48;
	KT_ASSERT_EQ(setinfo(CTL, &ai), 0);
	// Gain 175: the left scaled by (64 - 48) / 32.
	KT_EXPECT_EQ(m[6][0], 87);
	KT_EXPECT_EQ(m[6][1], 175);
	// A port with no level of its own: the master takes the gain.
	AUDIO_INITINFO(&ai);
	ai.play.port = AUDIO_LINE_OUT;
	ai.play.gain = 50;
	KT_ASSERT_EQ(setinfo(CTL, &ai), 0);
	KT_EXPECT_EQ(m[5][0], 4);
	KT_EXPECT_EQ(m[4][0], 50);
	KT_EXPECT_EQ(m[4][1], 50);
	KT_EXPECT_EQ(m[6][0], 87);
	KT_EXPECT_EQ(getinfo().play.gain, 50u);

	// Record: a port with a level is chosen through mixer-out, remembered
	// as the current port; one without falls to the record volume.
	AUDIO_INITINFO(&ai);
	ai.record.port = AUDIO_MICROPHONE;
	KT_ASSERT_EQ(setinfo(CTL, &ai), 0);
	KT_EXPECT_EQ(m[10][0], 2);
	KT_EXPECT_EQ(getinfo().record.port, (u_int)AUDIO_MICROPHONE);
	AUDIO_INITINFO(&ai);
	ai.record.gain = 100;
	KT_ASSERT_EQ(setinfo(CTL, &ai), 0);
	KT_EXPECT_EQ(m[11][0], 100);
	KT_EXPECT_EQ(m[11][1], 100);
	KT_EXPECT_EQ(m[9][0], 0);
	KT_EXPECT_EQ(getinfo().record.gain, 100u);
	AUDIO_INITINFO(&ai);
	ai.record.port = AUDIO_LINE_IN;
	KT_ASSERT_EQ(setinfo(CTL, &ai), 0);
	KT_EXPECT_EQ(m[10][0], 2);
	KT_EXPECT_EQ(getinfo().record.port, (u_int)AUDIO_LINE_IN);
	AUDIO_INITINFO(&ai);
	ai.record.gain = 60;
	KT_ASSERT_EQ(setinfo(CTL, &ai), 0);
	KT_EXPECT_EQ(m[9][0], 60);
	KT_EXPECT_EQ(m[9][1], 60);
	KT_EXPECT_EQ(m[11][0], 100);
	KT_EXPECT_EQ(getinfo().record.gain, 60u);
	// Port 0 selects the current port's own source value.
	AUDIO_INITINFO(&ai);
	ai.record.port = 0;
	KT_ASSERT_EQ(setinfo(CTL, &ai), 0);
	KT_EXPECT_EQ(m[10][0], 1);
	ai = getinfo();
	KT_EXPECT_EQ(ai.record.port, (u_int)AUDIO_LINE_IN);
	KT_EXPECT_EQ(ai.record.gain, 60u);
	AUDIO_INITINFO(&ai);
	ai.record.port = AUDIO_MICROPHONE | AUDIO_LINE_IN;
	KT_EXPECT_EQ(setinfo(CTL, &ai), EINVAL);
	KT_EXPECT_EQ(m[10][0], 1);
	// Mixer-out set behind the class's back is no known port.
	m[10][0] = 2;
	KT_EXPECT_EQ(getinfo().record.port, 0u);
	m[10][0] = 0;
	KT_EXPECT_EQ(getinfo().record.port, (u_int)AUDIO_MICROPHONE);

	// The monitor gain, mono.
	AUDIO_INITINFO(&ai);
	ai.monitor_gain = 77;
	KT_ASSERT_EQ(setinfo(CTL, &ai), 0);
	KT_EXPECT_EQ(m[8][0], 77);
	KT_EXPECT_EQ(m[8][1], 77);
	m[8][0] = m[8][1] = 33;
	KT_EXPECT_EQ(getinfo().monitor_gain, 33u);

	// Controls that cannot be read: no port, the middle gain, and a gain
	// that needs the select set refused.
	taudio.sc_full_fail_get = 5;
	ai = getinfo();
	KT_EXPECT_EQ(ai.play.port, 0u);
	KT_EXPECT_EQ(ai.play.gain, (u_int)AUDIO_MAX_GAIN / 2);
	KT_EXPECT_EQ(ai.play.balance, AUDIO_MID_BALANCE);
	AUDIO_INITINFO(&ai);
	ai.play.gain = 10;
	KT_EXPECT_EQ(setinfo(CTL, &ai), EIO);
	KT_EXPECT_EQ(m[4][0], 50);
	taudio.sc_full_fail_get = 10;
	ai = getinfo();
	KT_EXPECT_EQ(ai.record.port, 0u);
	taudio.sc_full_fail_get = 0;
}

// On a half-duplex device open for play, reads give the record format's
// silence, as many bytes as were played since the last read or mode
// change; poll and the read filter count the same.
KTEST(audio_ring, half_duplex_reads_give_silence_for_what_was_played)
{
	taudio_boot(taudio_stereo, 1, HALF);
	KT_ASSERT_EQ(audioopen(AUDIO, FREAD | FWRITE, 0, curlwp), 0);
	struct audio_info ai;
	AUDIO_INITINFO(&ai);
	set_play_format(&ai, 48000, AUDIO_ENCODING_SLINEAR_LE, 16, 2);
	ai.record.encoding = AUDIO_ENCODING_ULAW;
	ai.record.precision = 8;
	ai.record.channels = 1;
	ai.record.sample_rate = 8000;
	ai.blocksize = 1024;
	ai.mode = AUMODE_PLAY;
	KT_ASSERT_EQ(setinfo(AUDIO, &ai), 0);
	struct audio_softc *sc = asc();
	KT_ASSERT(!sc->sc_full_duplex);
	const int bs = sc->sc_pr.blksize;
	KT_ASSERT_EQ(bs, 1024);
	static uint8_t in[8192];
	KT_EXPECT_EQ(xfer(AUDIO, in, sizeof(in), false), 0);
	KT_EXPECT_EQ(audiopoll(AUDIO, POLLIN | POLLRDNORM, curlwp), 0);
	struct knote kn = {};
	kn.kn_filter = EVFILT_READ;
	KT_ASSERT_EQ(audiokqfilter(AUDIO, &kn), 0);
	KT_EXPECT_EQ(kn.kn_fop->f_event(&kn, 0), 0);
	KT_EXPECT_EQ(kn.kn_data, 0);
	memset(big, 0x11, 6 * (size_t)bs);
	KT_ASSERT_EQ(xfer(AUDIO, big, 6 * (size_t)bs, true), 6 * bs);
	taudio_play_blocks(2);
	KT_EXPECT_EQ(audiopoll(AUDIO, POLLIN | POLLOUT, curlwp) & POLLIN, POLLIN);
	KT_EXPECT_EQ(kn.kn_fop->f_event(&kn, 0), 1);
	KT_EXPECT_EQ(kn.kn_data, 2 * bs);
	// A short read takes part, the next the rest, then nothing.
	memset(in, 0, sizeof(in));
	KT_EXPECT_EQ(xfer(AUDIO, in, 300, false), 300);
	KT_EXPECT_EQ(kn.kn_fop->f_event(&kn, 0), 1);
	KT_EXPECT_EQ(kn.kn_data, 2 * bs - 300);
	KT_EXPECT_EQ(xfer(AUDIO, in + 300, sizeof(in) - 300, false), 2 * bs - 300);
	for (int i = 0; i < 2 * bs; i++)
		if (in[i] != 0x7f) {
			KT_EXPECT_EQ(in[i], 0x7f);
			break;
		}
	KT_EXPECT_EQ(in[2 * bs], 0);
	int error = 0;
	KT_EXPECT_EQ(xfer(AUDIO, in, sizeof(in), false, &error), 0);
	KT_EXPECT_EQ(error, EWOULDBLOCK);
	KT_EXPECT_EQ(audiopoll(AUDIO, POLLIN, curlwp), 0);
	KT_EXPECT_EQ(kn.kn_fop->f_event(&kn, 0), 0);
	// Setting the mode forgets what was played before.
	taudio_play_blocks(1);
	AUDIO_INITINFO(&ai);
	ai.mode = AUMODE_PLAY;
	KT_ASSERT_EQ(setinfo(AUDIO, &ai), 0);
	KT_EXPECT_EQ(xfer(AUDIO, in, sizeof(in), false, &error), 0);
	KT_EXPECT_EQ(error, EWOULDBLOCK);
	KT_ASSERT_EQ(xfer(AUDIO, big, 2 * (size_t)bs, true), 2 * bs);
	taudio_play_blocks(1);
	KT_EXPECT_EQ(xfer(AUDIO, in, sizeof(in), false), bs);
	kn.kn_fop->f_detach(&kn);
	KT_EXPECT_EQ(audioclose(AUDIO, FREAD | FWRITE, 0, curlwp), 0);
	// So does the next open, whatever the last one played.
	KT_ASSERT_EQ(audioopen(AUDIO, FREAD | FWRITE, 0, curlwp), 0);
	AUDIO_INITINFO(&ai);
	ai.blocksize = 1024;
	KT_ASSERT_EQ(setinfo(AUDIO, &ai), 0);
	KT_EXPECT_EQ(xfer(AUDIO, in, sizeof(in), false, &error), 0);
	KT_EXPECT_EQ(error, EWOULDBLOCK);
	KT_ASSERT_EQ(xfer(AUDIO, big, 2 * (size_t)bs, true), 2 * bs);
	taudio_play_blocks(1);
	KT_EXPECT_EQ(xfer(AUDIO, in, sizeof(in), false), bs);
	KT_EXPECT_EQ(audioclose(AUDIO, FREAD | FWRITE, 0, curlwp), 0);
}

// Detaching gives both rings back to the driver once, ends the nodes, and
// leaves a device that opens no more.
KTEST(audio_open, detach_gives_the_rings_back_and_ends_the_nodes)
{
	taudio_boot(taudio_stereo, 1, FULL);
	KT_ASSERT_EQ(audioopen(AUDIO, FREAD | FWRITE, 0, curlwp), 0);
	KT_EXPECT_EQ(xfer(AUDIO, big, 4096, true), 4096);
	KT_EXPECT_EQ(audioclose(AUDIO, FREAD | FWRITE, 0, curlwp), 0);
	struct audio_softc *sc = asc();
	const size_t rings = sc->sc_pr.s.bufsize + sc->sc_rr.s.bufsize;
	KT_ASSERT(rings > 0);
	KT_EXPECT_EQ(taudio.sc_freems, 0);
	KT_ASSERT_EQ(config_detach(taudio.sc_audio, DETACH_FORCE), 0);
	KT_EXPECT_EQ(taudio.sc_freems, 2);
	KT_EXPECT_EQ(taudio.sc_freed, rings);
	const dev_t nodes[] = {SOUND, AUDIO, MIXER, CTL};
	for (dev_t d : nodes)
		KT_EXPECT_EQ(audioopen(d, FREAD | FWRITE, 0, curlwp), ENXIO);
}

namespace {

// Hardware that plays and records a block at a time (no ring trigger): the
// class hands it each block and its interrupt asks for the next.
struct {
	int opens, open_flags, closes;
	int outs, ins;
	void *oblock, *iblock;
	int oblksize, iblksize;
	void (*ointr)(void *), (*iintr)(void *);
	void *oarg, *iarg;
} blk;

int
b_open(void *, int flags)
{
	blk.opens++;
	blk.open_flags = flags;
	return 0;
}

void
b_close(void *)
{
	blk.closes++;
}

int
b_start_output(void *, void *block, int bs, void (*intr)(void *), void *arg)
{
	blk.outs++;
	blk.oblock = block;
	blk.oblksize = bs;
	blk.ointr = intr;
	blk.oarg = arg;
	return 0;
}

int
b_start_input(void *, void *block, int bs, void (*intr)(void *), void *arg)
{
	blk.ins++;
	blk.iblock = block;
	blk.iblksize = bs;
	blk.iintr = intr;
	blk.iarg = arg;
	return 0;
}

void
b_interrupt(void (*intr)(void *), void *arg)
{
	mutex_enter(&taudio.sc_intr_lock);
	intr(arg);
	mutex_exit(&taudio.sc_intr_lock);
}

} // namespace

// Block hardware: each block reaches start_output in ring order with the
// bytes written, an empty ring plays silence; the driver's open is called
// with the node's flags.
KTEST(audio_ring, block_hardware_plays_block_by_block)
{
	memset(&blk, 0, sizeof(blk));
	static struct audio_hw_if blk_if;
	blk_if = taudio_hw_if;
	blk_if.trigger_output = nullptr;
	blk_if.trigger_input = nullptr;
	blk_if.start_output = b_start_output;
	blk_if.start_input = b_start_input;
	blk_if.open = b_open;
	blk_if.close = b_close;
	taudio_attach_parent(taudio_stereo, 1, FULL);
	taudio.sc_audio = audio_attach_mi(&blk_if, &taudio, taudio.sc_dev);
	KT_ASSERT(taudio.sc_audio != nullptr);
	KT_ASSERT_EQ(audioopen(AUDIO, FREAD | FWRITE, 0, curlwp), 0);
	KT_EXPECT_EQ(blk.opens, 1);
	KT_EXPECT_EQ(blk.open_flags, FREAD | FWRITE);
	struct audio_info ai;
	AUDIO_INITINFO(&ai);
	set_play_format(&ai, 48000, AUDIO_ENCODING_SLINEAR_LE, 16, 2);
	ai.record.sample_rate = 48000;
	ai.record.encoding = AUDIO_ENCODING_SLINEAR_LE;
	ai.record.precision = 16;
	ai.record.channels = 2;
	ai.blocksize = 1024;
	KT_ASSERT_EQ(setinfo(AUDIO, &ai), 0);
	struct audio_softc *sc = asc();
	KT_ASSERT_EQ(sc->sc_pr.blksize, 1024);
	for (int i = 0; i < 3 * 1024; i++)
		big[i] = (uint8_t)(i / 1024 + 1 + i * 3);
	KT_ASSERT_EQ(xfer(AUDIO, big, 3 * 1024, true), 3 * 1024);
	KT_ASSERT_EQ(blk.outs, 1);
	KT_EXPECT(blk.oblock == sc->sc_pr.s.start);
	KT_EXPECT_EQ(blk.oblksize, 1024);
	KT_EXPECT_EQ(memcmp(blk.oblock, big, 1024), 0);
	for (int b = 1; b < 3; b++) {
		b_interrupt(blk.ointr, blk.oarg);
		KT_EXPECT_EQ(blk.outs, b + 1);
		KT_EXPECT(blk.oblock == sc->sc_pr.s.start + b * 1024);
		KT_EXPECT_EQ(memcmp(blk.oblock, big + b * 1024, 1024), 0);
	}
	KT_EXPECT_EQ(sc->sc_pr.stamp, 2u * 1024);
	// Played out: the next block is silence, counted as dropped.
	b_interrupt(blk.ointr, blk.oarg);
	KT_EXPECT_EQ(blk.outs, 4);
	static const uint8_t zero[1024] = {};
	KT_EXPECT_EQ(memcmp(blk.oblock, zero, 1024), 0);
	KT_EXPECT_EQ(sc->sc_pr.drops, 1024u);
	b_interrupt(blk.ointr, blk.oarg);
	KT_EXPECT_EQ(sc->sc_pr.drops, 2048u);

}
