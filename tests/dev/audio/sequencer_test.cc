// The sequencer over a pair of MIDI units of the real MIDI class
// (tmidi_pair.h), which it opens through their device vnodes. Time is
// virtual: the clock reads the tick count.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/callout.h"
#include "sys/conf.h"
#include "sys/device.h"
#include "sys/event.h"
#include "sys/fcntl.h"
#include "sys/file.h"
#include "sys/lwp.h"
#include "sys/mutex.h"
#include "sys/poll.h"
#include "sys/proc.h"
#include "sys/timevar.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "common/lib/libprop/proplib.h"
#include "lib/libkern/libkern.h"
#include "miscfs/specfs/specdev.h"
#include "dev/audio_if.h"
#include "dev/midivar.h"
#include "dev/sequencervar.h"
#include "tests/dev/audio/tmidi_pair.h"
#include "tests/kern/proc/proc_env.h"
#include "tests/kern/thread/thread_env.h"
#include "tests/runner/ktest.h"

// The clock of the test: one tick is 1/hz s of virtual time.
void
getmicrotime(struct timeval *tv)
{
	const long us = (long)hardclock_ticks * (1000000 / hz);
	tv->tv_sec = us / 1000000;
	tv->tv_usec = us % 1000000;
	tv->__tv_pad = 0;
}

void
microtime(struct timeval *tv)
{
	getmicrotime(tv);
}

namespace {

int seq_major = -1;

dev_t
seqdev(int minor = 0)
{
	return makedev((uint32_t)seq_major, (uint32_t)minor);
}

void
seq_boot(void)
{
	proc_boot(false);
	mutex_obj_init();
	vfsinit();
	static const struct vnodeopv_desc *const spec[] = {&spec_vnodeop_opv_desc, nullptr};
	vfs_opv_init(spec);
	spec_init();
	seq_major = tmidi_pair_attach();
}

void
make_uio(struct uio *uio, struct iovec *iov, void *buf, size_t len, bool write)
{
	iov->iov_base = buf;
	iov->iov_len = len;
	uio->uio_iov = iov;
	uio->uio_iovcnt = 1;
	uio->uio_offset = 0;
	uio->uio_resid = (int)len;
	uio->uio_rw = write ? UIO_WRITE : UIO_READ;
	uio->uio_vmspace = nullptr;
}

// Bytes taken, or -error.
int
swrite(const void *b, size_t n, int ioflag = 0)
{
	struct uio uio;
	struct iovec iov;
	make_uio(&uio, &iov, (void *)b, n, true);
	const int error = sequencerwrite(seqdev(), &uio, ioflag);
	return error != 0 ? -error : (int)n - uio.uio_resid;
}

int
sread(void *b, size_t n, int ioflag = IO_NDELAY)
{
	struct uio uio;
	struct iovec iov;
	make_uio(&uio, &iov, b, n, false);
	const int error = sequencerread(seqdev(), &uio, ioflag);
	return error != 0 ? -error : (int)n - uio.uio_resid;
}

int
sioctl(u_long cmd, void *arg, int flag = FREAD | FWRITE)
{
	return sequencerioctl(seqdev(), cmd, arg, flag, curlwp);
}

int
iioctl(u_long cmd, int v, int flag = FREAD | FWRITE)
{
	const int error = sioctl(cmd, &v, flag);
	return error != 0 ? -error : v;
}

void
receive(const uint8_t *b, size_t n)
{
	mutex_spin_enter(&tm[0].lock);
	for (size_t i = 0; i < n; i++)
		tm[0].in(tm[0].arg, b[i]);
	mutex_spin_exit(&tm[0].lock);
}

struct seq_event_rec
ev(uint8_t a0, uint8_t a1 = 0, uint8_t a2 = 0, uint8_t a3 = 0, uint8_t a4 = 0,
    uint8_t a5 = 0, uint8_t a6 = 0, uint8_t a7 = 0)
{
	return {{a0, a1, a2, a3, a4, a5, a6, a7}};
}

struct seq_event_rec
timing(uint8_t sub, uint32_t v)
{
	return ev(SEQ_CMD_TIMING, sub, 0, 0, (uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16),
	    (uint8_t)(v >> 24));
}

// Opens read-write and forgets the channel reset's bytes.
void
open_rw(void)
{
	KT_ASSERT_EQ(sequenceropen(seqdev(), FREAD | FWRITE, 0, curlwp), 0);
	tm[0].nsent = tm[1].nsent = 0;
}

struct bytes {
	int n;
	uint8_t b[16];
};

bool
sent_is(int u, const struct bytes &want)
{
	return tm[u].nsent == want.n && memcmp(tm[u].sent, want.b, (size_t)want.n) == 0;
}

} // namespace

// Opening resets every channel of both units: all notes off, all
// controllers reset and the pitch bend centred, in the class's running
// status; the table has both units and describes them.
KTEST(sequencer, open_resets_both_units_and_describes_them)
{
	seq_boot();
	KT_ASSERT_EQ(sequenceropen(seqdev(), FREAD | FWRITE, 0, curlwp), 0);
	for (int u = 0; u < 2; u++) {
		KT_ASSERT_EQ(tm[u].nsent, 16 * 8);
		for (int c = 0; c < 16; c++) {
			const uint8_t want[8] = {(uint8_t)(0xB0 | c), 123, 0, 121, 0,
				(uint8_t)(0xE0 | c), 0x00, 0x40};
			KT_EXPECT(memcmp(tm[u].sent + 8 * c, want, 8) == 0);
		}
	}
	KT_EXPECT_EQ(iioctl(SEQUENCER_NRMIDIS, 0), 2);
	KT_EXPECT_EQ(iioctl(SEQUENCER_NRSYNTHS, 0), 2);
	struct synth_info si = {};
	si.device = 0;
	KT_ASSERT_EQ(sioctl(SEQUENCER_INFO, &si), 0);
	KT_EXPECT_STREQ(si.name, "tmidi in/out");
	KT_EXPECT_EQ(si.synth_type, 2);
	KT_EXPECT_EQ(si.capabilities, SYNTH_CAP_INPUT);
	KT_EXPECT_EQ(si.nr_voices, 128);
	si.device = 1;
	KT_ASSERT_EQ(sioctl(SEQUENCER_INFO, &si), 0);
	KT_EXPECT_EQ(si.capabilities, 0);
	const int bads[] = {2, -1};
	for (int bad : bads) {
		si.device = bad;
		KT_EXPECT_EQ(sioctl(SEQUENCER_INFO, &si), EINVAL);
	}
	KT_EXPECT_EQ(sequenceropen(seqdev(), FREAD, 0, curlwp), EBUSY);
	KT_EXPECT_EQ(sequenceropen(seqdev(1), FREAD, 0, curlwp), ENXIO);
	KT_EXPECT_EQ(sequencerclose(seqdev(), FREAD | FWRITE, 0, curlwp), 0);
	for (int u = 0; u < 2; u++)
		KT_EXPECT(!((struct midi_softc *)device_private(tm[u].midi))->isopen);
	// Read-only, the unit that cannot receive is left out.
	KT_ASSERT_EQ(sequenceropen(seqdev(), FREAD, 0, curlwp), 0);
	KT_EXPECT_EQ(iioctl(SEQUENCER_NRMIDIS, 0), 1);
	KT_EXPECT_EQ(sequencerclose(seqdev(), FREAD, 0, curlwp), 0);
}

KTEST(sequencer, timer_and_threshold_requests)
{
	seq_boot();
	open_rw();
	const struct {
		u_long cmd;
		int arg, want;
	} cases[] = {
		{SEQUENCER_TMR_TEMPO, 1000, 360},
		{SEQUENCER_TMR_TEMPO, 3, 8},
		{SEQUENCER_TMR_TEMPO, 120, 120},
		{SEQUENCER_TMR_TIMEBASE, 100, 100},
		{SEQUENCER_CTRLRATE, 0, 200},
		{SEQUENCER_TMR_TIMEBASE, 0, 1},
		{SEQUENCER_TMR_TIMEBASE, 20000, 10000},
		{SEQUENCER_TMR_SOURCE, 0, 1},
		{SEQUENCER_TMR_METRONOME, 1, 1},
		{_IOW('Q', 99, 4), 0, -EINVAL},
	};
	for (const auto &c : cases)
		KT_EXPECT_EQ(iioctl(c.cmd, c.arg), c.want);
	const struct {
		int threshold;
		u_int lowat;
	} th[] = {{0, 256}, {1024, 128}, {2047, 1}, {2048, 1}, {-1, 1}};
	for (const auto &t : th) {
		KT_EXPECT_EQ(iioctl(SEQUENCER_THRESHOLD, t.threshold), t.threshold);
		KT_EXPECT_EQ(seqdevs.lowat, t.lowat);
	}
	// The clock: 100 divisions a second at base 100, tempo 60.
	KT_EXPECT_EQ(iioctl(SEQUENCER_TMR_TIMEBASE, 100), 100);
	KT_EXPECT_EQ(iioctl(SEQUENCER_TMR_TEMPO, 60), 60);
	KT_EXPECT_EQ(seqdevs.timer.usperdiv, 10000u);
	KT_EXPECT_EQ(iioctl(SEQUENCER_TMR_START, 0), 0);
	thread_sleep(hz / 2);
	KT_EXPECT_EQ(iioctl(SEQUENCER_GETTIME, 0), 50);
	// Stopped for half a second, continued: the clock left out the pause.
	KT_EXPECT_EQ(iioctl(SEQUENCER_TMR_STOP, 0), 0);
	thread_sleep(hz / 2);
	KT_EXPECT_EQ(iioctl(SEQUENCER_TMR_CONTINUE, 0), 0);
	thread_sleep(hz / 4);
	KT_EXPECT_EQ(iioctl(SEQUENCER_GETTIME, 0), 75);
	KT_EXPECT_EQ(sequencerclose(seqdev(), FREAD | FWRITE, 0, curlwp), 0);
}

// A note on at division 0, a wait of 100 divisions, a note off: the note
// off reaches the unit a second (and the timeout's rounding tick) later,
// played by the timer while the write has long returned.
KTEST(sequencer, a_relative_wait_plays_one_second_later)
{
	seq_boot();
	open_rw();
	const int t0 = hardclock_ticks;
	const struct seq_event_rec song[] = {
		ev(SEQ_CMD_CHN_VOICE, 1, 0x90, 2, 60, 100),
		timing(TMR_WAIT_REL, 100),
		ev(SEQ_CMD_CHN_VOICE, 1, 0x80, 2, 60, 0x40),
	};
	KT_EXPECT_EQ(swrite(song, sizeof(song)), (int)sizeof(song));
	KT_EXPECT(sent_is(1, {3, {0x92, 60, 100}}));
	KT_EXPECT_EQ(seqdevs.timeout, 1);
	thread_sleep(hz - 1);
	KT_EXPECT_EQ(tm[1].nsent, 3);
	thread_sleep(5);
	// The class sends the note off as a note on of velocity 0 in running
	// status.
	KT_ASSERT(sent_is(1, {5, {0x92, 60, 100, 60, 0}}));
	KT_EXPECT_EQ(tm[1].ticks[0], t0);
	KT_EXPECT_EQ(tm[1].ticks[3] - t0, hz + 1);
	KT_EXPECT_EQ(seqdevs.timer.divs_lastevent, 100u);
	// An absolute wait for a division already past plays at once.
	const struct seq_event_rec late[] = {timing(TMR_WAIT_ABS, 10),
		ev(SEQ_CMD_RAW, 0xF8, 1)};
	KT_EXPECT_EQ(swrite(late, sizeof(late)), (int)sizeof(late));
	KT_EXPECT_EQ(tm[1].nsent, 6);
	KT_EXPECT_EQ(tm[1].sent[5], 0xF8);
	KT_EXPECT_EQ(sequencerclose(seqdev(), FREAD | FWRITE, 0, curlwp), 0);
}

// Events to bytes, and the events refused, through the out-of-band
// request (which reports each one's error).
KTEST(sequencer, events_become_bytes_or_are_refused)
{
	seq_boot();
	open_rw();
	const struct {
		struct seq_event_rec e;
		int error;
		struct bytes bytes;
	} cases[] = {
		{ev(SEQ_CMD_CHN_VOICE, 0, 0x90, 15, 0x3c, 0xff), 0, {3, {0x9f, 0x3c, 0x7f}}},
		{ev(SEQ_CMD_CHN_VOICE, 0, 0xA0, 3, 0x3c, 0x20), 0, {3, {0xa3, 0x3c, 0x20}}},
		{ev(SEQ_CMD_CHN_VOICE, 0, 0xB0, 3, 0x3c, 0x20), EINVAL, {0, {}}},
		{ev(SEQ_CMD_CHN_VOICE, 0, 0x90, 16, 0x3c, 0x20), ENXIO, {0, {}}},
		{ev(SEQ_CMD_CHN_VOICE, 0, 0x90, 0, 0x80, 0x20), ENXIO, {0, {}}},
		{ev(SEQ_CMD_CHN_VOICE, 2, 0x90, 0, 0x3c, 0x20), ENXIO, {0, {}}},
		{ev(SEQ_CMD_CHN_COMMON, 0, 0xB0, 1, 7, 0, 0xe4, 0x01), 0, {3, {0xb1, 7, 0x64}}},
		{ev(SEQ_CMD_CHN_COMMON, 0, 0xB0, 1, 0x87, 0, 1, 0), EINVAL, {0, {}}},
		{ev(SEQ_CMD_CHN_COMMON, 0, 0xC0, 4, 9), 0, {2, {0xc4, 9}}},
		{ev(SEQ_CMD_CHN_COMMON, 0, 0xD0, 4, 0x90), EINVAL, {0, {}}},
		{ev(SEQ_CMD_CHN_COMMON, 0, 0xE0, 5, 0, 0, 0x01, 0x20), 0, {3, {0xe5, 0x01, 0x40}}},
		{ev(SEQ_CMD_CHN_COMMON, 0, 0xF0, 5), EINVAL, {0, {}}},
		{ev(SEQ_CMD_CHN_COMMON, 0, 0xB0, 16, 7), ENXIO, {0, {}}},
		{ev(SEQ_CMD_RAW, 0xF8, 0), 0, {1, {0xf8}}},
		{ev(SEQ_CMD_RAW, 0xF8, 2), ENXIO, {0, {}}},
		{ev(SEQ_CMD_SYSEX, 2, 1), ENXIO, {0, {}}},
		{ev(0x99), EINVAL, {0, {}}},
		{timing(7, 0), EINVAL, {0, {}}},
		// Each command and field at its bounds.
		{ev(SEQ_CMD_CHN_VOICE, 0, 0x80, 0, 0x7f, 0x40), 0, {3, {0x80, 0x7f, 0x40}}},
		{ev(SEQ_CMD_CHN_VOICE, 0, 0x81, 0, 0x10, 0x40), EINVAL, {0, {}}},
		{ev(SEQ_CMD_CHN_VOICE, 0, 0x9f, 0, 0x10, 0x40), EINVAL, {0, {}}},
		{ev(SEQ_CMD_CHN_COMMON, 0, 0xD0, 15, 0x7f), 0, {2, {0xdf, 0x7f}}},
		{ev(SEQ_CMD_CHN_COMMON, 0, 0xC0, 15, 0x80), EINVAL, {0, {}}},
		{ev(SEQ_CMD_CHN_COMMON, 0, 0xC0, 16, 1), ENXIO, {0, {}}},
		{ev(SEQ_CMD_CHN_COMMON, 0, 0xB0, 15, 0x7f, 0, 0x7f, 0), 0, {3, {0xbf, 0x7f, 0x7f}}},
		{ev(SEQ_CMD_CHN_COMMON, 0, 0xB0, 0, 0, 0, 0x80, 0), 0, {3, {0xb0, 0, 0}}},
		{ev(SEQ_CMD_CHN_COMMON, 0, 0xE0, 0, 0, 0, 0xff, 0x3f), 0, {3, {0xe0, 0x7f, 0x7f}}},
		{ev(SEQ_CMD_CHN_COMMON, 0, 0xE0, 1, 0, 0, 0x80, 0x00), 0, {3, {0xe1, 0x00, 0x01}}},
		{ev(SEQ_CMD_CHN_COMMON, 0, 0xE0, 2, 0, 0, 0x00, 0x40), 0, {3, {0xe2, 0x00, 0x00}}},
		{ev(SEQ_CMD_CHN_COMMON, 2, 0xC0, 0, 1), ENXIO, {0, {}}},
		{ev(SEQ_CMD_CHN_COMMON, 0, 0xA0, 0, 1), EINVAL, {0, {}}},
		{ev(SEQ_CMD_CHN_COMMON, 0, 0xD1, 0, 1), EINVAL, {0, {}}},
		{ev(SEQ_CMD_RAW, 0xFE, 1), 0, {0, {}}},
	};
	for (const auto &c : cases) {
		tm[0].nsent = 0;
		struct seq_event_rec e = c.e;
		KT_EXPECT_EQ(sioctl(SEQUENCER_OUTOFBAND, &e), c.error);
		KT_EXPECT(sent_is(0, c.bytes));
	}
	// The second unit takes its own events.
	tm[0].nsent = tm[1].nsent = 0;
	struct seq_event_rec on1 = ev(SEQ_CMD_CHN_VOICE, 1, 0x90, 2, 0x40, 0x41);
	KT_EXPECT_EQ(sioctl(SEQUENCER_OUTOFBAND, &on1), 0);
	KT_EXPECT_EQ(tm[0].nsent, 0);
	KT_EXPECT(sent_is(1, {3, {0x92, 0x40, 0x41}}));
	tm[1].nsent = 0;
	struct seq_event_rec pc1 = ev(SEQ_CMD_CHN_COMMON, 1, 0xC0, 2, 5);
	KT_EXPECT_EQ(sioctl(SEQUENCER_OUTOFBAND, &pc1), 0);
	KT_EXPECT(sent_is(1, {2, {0xc2, 5}}));
	// System exclusive in pieces: 0xF0 first, 0xFF ends the data and
	// the message; a full piece goes on until one ends with 0xF7.
	tm[0].nsent = 0;
	struct seq_event_rec sx = ev(SEQ_CMD_SYSEX, 0, 0x43, 0x10, 0xFF, 0xFF, 0xFF, 0xFF);
	KT_EXPECT_EQ(sioctl(SEQUENCER_OUTOFBAND, &sx), 0);
	KT_EXPECT(sent_is(0, {3, {0xf0, 0x43, 0x10}}));
	KT_EXPECT_EQ(seqdevs.devs[0]->doingsysex, 0);
	tm[0].nsent = 0;
	const struct seq_event_rec two[] = {ev(SEQ_CMD_SYSEX, 0, 1, 2, 3, 4, 5, 6),
		ev(SEQ_CMD_SYSEX, 0, 7, 8, 9, 10, 11, 0xF7)};
	KT_EXPECT_EQ(swrite(two, sizeof(two)), (int)sizeof(two));
	// The class closes the message the first piece left open before the
	// next begins.
	KT_EXPECT(sent_is(0, {14, {0xf7, 0xf0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0xf7}}));
	KT_EXPECT_EQ(seqdevs.devs[0]->doingsysex, 0);
	// A piece of six data bytes without 0xF7 keeps the message open, a
	// shorter one ends it.
	tm[0].nsent = 0;
	struct seq_event_rec six = ev(SEQ_CMD_SYSEX, 0, 1, 2, 3, 4, 5, 6);
	KT_EXPECT_EQ(sioctl(SEQUENCER_OUTOFBAND, &six), 0);
	KT_EXPECT_EQ(seqdevs.devs[0]->doingsysex, 1);
	KT_EXPECT(tm[0].nsent >= 6);
	KT_EXPECT(memcmp(tm[0].sent, "\xf0\x01\x02\x03\x04\x05", 6) == 0);
	struct seq_event_rec five = ev(SEQ_CMD_SYSEX, 0, 7, 8, 9, 10, 11, 0xFF);
	KT_EXPECT_EQ(sioctl(SEQUENCER_OUTOFBAND, &five), 0);
	KT_EXPECT_EQ(seqdevs.devs[0]->doingsysex, 0);
	KT_EXPECT(tm[0].nsent >= 11);
	KT_EXPECT(memcmp(tm[0].sent + 6, "\x06\x07\x08\x09\x0a", 5) == 0);
	KT_EXPECT_EQ(sequencerclose(seqdev(), FREAD | FWRITE, 0, curlwp), 0);
	// Read-only, an out-of-band event is refused.
	KT_ASSERT_EQ(sequenceropen(seqdev(), FREAD, 0, curlwp), 0);
	KT_EXPECT_EQ(sioctl(SEQUENCER_OUTOFBAND, &sx, FREAD), EBADF);
	KT_EXPECT_EQ(sequencerclose(seqdev(), FREAD, 0, curlwp), 0);
}

// A whole system-exclusive message after its record: sent up to the
// first status byte, closed with 0xF7, the rest of the write consumed.
KTEST(sequencer, full_size_messages)
{
	seq_boot();
	open_rw();
	struct {
		uint8_t head[8];
		uint8_t data[8];
	} w = {{0xFD, 0x05, 0, 0, 5, 0, 0, 0}, {0xF0, 0x41, 0x42, 0x43, 0xF7, 0x11, 0x22, 0x33}};
	KT_EXPECT_EQ(swrite(&w, sizeof(w)), (int)sizeof(w));
	KT_EXPECT(sent_is(0, {5, {0xf0, 0x41, 0x42, 0x43, 0xf7}}));
	const struct {
		uint8_t head[8];
		uint8_t first;
		int error;
	} bad[] = {
		{{0xFD, 0x05, 0, 0, 0, 0, 0, 0}, 0xF0, EINVAL},
		{{0xFD, 0x05, 0, 0, 2, 0, 0, 0}, 0x41, EINVAL},
		{{0xFD, 0x06, 0, 0, 2, 0, 0, 0}, 0xF0, EINVAL},
		{{0xFD, 0x05, 2, 0, 2, 0, 0, 0}, 0xF0, ENXIO},
		{{0xFD, 0x05, 0xff, 0xff, 2, 0, 0, 0}, 0xF0, ENXIO},
	};
	for (const auto &b : bad) {
		tm[0].nsent = 0;
		uint8_t buf[10];
		memcpy(buf, b.head, 8);
		buf[8] = b.first;
		buf[9] = 0x01;
		KT_EXPECT_EQ(swrite(buf, sizeof(buf)), -b.error);
		KT_EXPECT_EQ(tm[0].nsent, 0);
	}
	// A length past the write is cut to it.
	tm[0].nsent = 0;
	const uint8_t longer[] = {0xFD, 0x05, 0, 0, 200, 0, 0, 0, 0xF0, 0x7E, 0x7F};
	KT_EXPECT_EQ(swrite(longer, sizeof(longer)), (int)sizeof(longer));
	KT_EXPECT(sent_is(0, {4, {0xf0, 0x7e, 0x7f, 0xf7}}));
	KT_EXPECT_EQ(sequencerclose(seqdev(), FREAD | FWRITE, 0, curlwp), 0);
}

// What unit 0 receives comes back as records, each after a time stamp
// when the division changed; two messages in one division share one.
KTEST(sequencer, input_records_with_time_stamps)
{
	seq_boot();
	open_rw();
	uint8_t got[64];
	KT_EXPECT_EQ(sread(got, sizeof(got)), -EWOULDBLOCK);
	KT_EXPECT_EQ(iioctl(SEQUENCER_TMR_START, 0), 0);
	thread_sleep(37);
	const uint8_t two[] = {0x90, 0x3c, 0x40, 0x91, 0x3e, 0x41};
	receive(two, sizeof(two));
	thread_sleep(1);
	KT_ASSERT_EQ(sread(got, sizeof(got)), 24);
	const uint8_t want[24] = {0x81, 2, 0, 0, 37, 0, 0, 0, 0x93, 0, 0x90, 0, 0x3c, 0x40, 0, 0,
		0x93, 0, 0x90, 1, 0x3e, 0x41, 0, 0};
	KT_EXPECT(memcmp(got, want, 24) == 0);
	// The other kinds, in a later division; a system-exclusive message
	// and the real-time clock are dropped.
	thread_sleep(3);
	const uint8_t more[] = {0xB2, 7, 0x64, 0xC3, 5, 0xD4, 0x22, 0xE5, 0x01, 0x02, 0xF0, 1, 2, 0xF7,
		0xF8, 0x80, 0x3c, 0x10};
	receive(more, sizeof(more));
	thread_sleep(1);
	KT_ASSERT_EQ(sread(got, sizeof(got)), 48);
	const uint8_t want2[48] = {0x81, 2, 0, 0, 41, 0, 0, 0,
		0x92, 0, 0xB0, 2, 7, 0, 0x64, 0,
		0x92, 0, 0xC0, 3, 5, 0, 0, 0,
		0x92, 0, 0xD0, 4, 0x22, 0, 0, 0,
		0x92, 0, 0xE0, 5, 0, 0, 0x01, 0x01,
		0x93, 0, 0x80, 0, 0x3c, 0x10, 0, 0};
	KT_EXPECT(memcmp(got, want2, 48) == 0);
	// An echo comes back as it went; a read of 4 bytes takes nothing.
	struct seq_event_rec echo = timing(TMR_ECHO, 0x12345678);
	KT_EXPECT_EQ(sioctl(SEQUENCER_OUTOFBAND, &echo), 0);
	KT_EXPECT_EQ(sread(got, 4), 0);
	KT_EXPECT_EQ(sread(got, 12), 8);
	KT_EXPECT(memcmp(got, echo.arr, 8) == 0);
	KT_EXPECT_EQ(sread(got, sizeof(got)), -EWOULDBLOCK);
	// The unit's own queue got none of it.
	int n = -1;
	KT_EXPECT_EQ(midiioctl(makedev(0, 0), FIONREAD, &n, FREAD, curlwp), 0);
	KT_EXPECT_EQ(n, 0);
	KT_EXPECT_EQ(sequencerclose(seqdev(), FREAD | FWRITE, 0, curlwp), 0);
}

// Poll and the asynchronous registration.
KTEST(sequencer, poll_and_asynchronous_registration)
{
	seq_boot();
	open_rw();
	KT_EXPECT_EQ(sequencerpoll(seqdev(), POLLIN | POLLOUT, curlwp), POLLOUT);
	struct seq_event_rec echo = timing(TMR_ECHO, 1);
	KT_EXPECT_EQ(sioctl(SEQUENCER_OUTOFBAND, &echo), 0);
	KT_EXPECT_EQ(sequencerpoll(seqdev(), POLLIN | POLLRDNORM, curlwp), POLLIN | POLLRDNORM);
	// Output beyond the low-water mark is not writable until played.
	KT_EXPECT_EQ(iioctl(SEQUENCER_THRESHOLD, 2040), 2040);	// low-water mark 1
	const struct seq_event_rec w[] = {timing(TMR_WAIT_REL, 10),
		ev(SEQ_CMD_RAW, 0xF8, 0), ev(SEQ_CMD_RAW, 0xF8, 0)};
	tm[0].nsent = 0;
	KT_EXPECT_EQ(swrite(w, sizeof(w)), (int)sizeof(w));
	// (Poll would record the caller for a wake-up here; the write
	// filter says the same without one.)
	struct knote kn = {};
	kn.kn_filter = EVFILT_WRITE;
	KT_ASSERT_EQ(sequencerkqfilter(seqdev(), &kn), 0);
	KT_EXPECT_EQ(kn.kn_fop->f_event(&kn, 0), 0);
	thread_sleep(12);
	KT_EXPECT_EQ(tm[0].nsent, 2);
	KT_EXPECT_EQ(sequencerpoll(seqdev(), POLLOUT, curlwp), POLLOUT);
	KT_EXPECT_EQ(kn.kn_fop->f_event(&kn, 0), 1);
	KT_EXPECT_EQ(kn.kn_data, 8);
	kn.kn_fop->f_detach(&kn);
	kn.kn_filter = EVFILT_AIO;
	KT_EXPECT_EQ(sequencerkqfilter(seqdev(), &kn), EINVAL);
	// A second registrant is refused and the device stays usable.
	// Two callers of their own processes (the test's own is process 0,
	// which reads as nobody registered).
	static struct proc pa, pb;
	static struct lwp la, lb;
	pa.p_pid = 77;
	pb.p_pid = 78;
	la.l_proc = &pa;
	lb.l_proc = &pb;
	int on = 1, off = 0;
	KT_EXPECT_EQ(sequencerioctl(seqdev(), FIOASYNC, &on, FREAD | FWRITE, &la), 0);
	KT_EXPECT_EQ(seqdevs.async, 77);
	KT_EXPECT_EQ(sequencerioctl(seqdev(), FIOASYNC, &on, FREAD | FWRITE, &lb), EBUSY);
	KT_EXPECT_EQ(seqdevs.async, 77);
	KT_EXPECT_EQ(iioctl(SEQUENCER_NRMIDIS, 0), 2);
	KT_EXPECT_EQ(sequencerioctl(seqdev(), FIOASYNC, &off, FREAD | FWRITE, &la), 0);
	KT_EXPECT_EQ(sequencerioctl(seqdev(), FIOASYNC, &on, FREAD | FWRITE, &lb), 0);
	KT_EXPECT_EQ(seqdevs.async, 78);
	KT_EXPECT_EQ(sequencerioctl(seqdev(), FIOASYNC, &off, FREAD | FWRITE, &lb), 0);
	KT_EXPECT_EQ(iioctl(FIONBIO, 1), 1);
	KT_EXPECT_EQ(sequencerclose(seqdev(), FREAD | FWRITE, 0, curlwp), 0);
}

// A full queue: a non-blocking write takes the events that fit and stops
// with EWOULDBLOCK, every event it took queued; they all play once the
// wait ends.
KTEST(sequencer, a_full_queue_takes_what_fits_and_loses_nothing)
{
	seq_boot();
	open_rw();
	static struct seq_event_rec evs[1 + SEQ_MAXQ + 10];
	evs[0] = timing(TMR_WAIT_REL, 10);
	for (int i = 1; i < (int)(sizeof(evs) / sizeof(evs[0])); i++)
		evs[i] = ev(SEQ_CMD_RAW, 0xF8, 0);
	tm[0].nsent = 0;
	struct uio uio;
	struct iovec iov;
	make_uio(&uio, &iov, evs, sizeof(evs), true);
	KT_EXPECT_EQ(sequencerwrite(seqdev(), &uio, IO_NDELAY), EWOULDBLOCK);
	const int taken = (int)(sizeof(evs) - (size_t)uio.uio_resid) / (int)sizeof(evs[0]);
	KT_EXPECT_EQ(seqdevs.outq.count, SEQ_MAXQ);
	KT_EXPECT_EQ(tm[0].nsent, 0);
	// Everything taken is queued: the wait, then the clocks that fit.
	KT_EXPECT_EQ(taken, 1 + SEQ_MAXQ);
	thread_sleep(20);
	KT_EXPECT_EQ(seqdevs.outq.count, 0);
	KT_EXPECT_EQ(tm[0].nsent, taken - 1);
	KT_EXPECT_EQ(sequencerclose(seqdev(), FREAD | FWRITE, 0, curlwp), 0);
}
