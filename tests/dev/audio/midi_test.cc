// The MIDI class on a test driver "tmidi", byte-output, either
// interrupt-driven (its transmit interrupt comes a tick after each byte)
// or polled: running status and the Note Off rules on the way out, the
// canonical form on the way in, system exclusive in pieces, malformed
// output refused, and active sensing both ways in virtual time.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/callout.h"
#include "sys/conf.h"
#include "sys/device.h"
#include "sys/fcntl.h"
#include "sys/lwp.h"
#include "sys/mutex.h"
#include "sys/event.h"
#include "sys/poll.h"
#include "sys/proc.h"
#include "sys/pmf.h"
#include "sys/timevar.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "common/lib/libprop/proplib.h"
#include "lib/libkern/libkern.h"
#include "dev/audio_if.h"
#include "dev/midivar.h"
#include "tests/kern/proc/proc_env.h"
#include "tests/kern/thread/thread_env.h"
#include "tests/runner/ktest.h"

// The generated tables' records of the two classes, here the test's.
struct cfdriver midi_cd = {{}, {}, nullptr, "midi", DV_DULL, 0, nullptr};
struct cfdriver audio_cd = {{}, {}, nullptr, "audio", DV_AUDIODEV, 0, nullptr};

namespace {

struct tmidi {
	device_t dev, midi;
	kmutex_t lock;
	int props;
	void (*in)(void *, int);
	void (*out)(void *);
	void *arg;
	uint8_t sent[256];
	int sent_ticks[256];
	int nsent;
	callout_t ch;
	bool open;
	bool ext;		// registers the message-level table
	char msgs[256];		// what it was given, "c90:903c40 ..."
} tm;

void
tm_xmit_done(void *)
{
	mutex_spin_enter(&tm.lock);
	if (tm.open)
		tm.out(tm.arg);
	mutex_spin_exit(&tm.lock);
}

int
tm_open(void *, int, void (*in)(void *, int), void (*out)(void *), void *arg)
{
	tm.in = in;
	tm.out = out;
	tm.arg = arg;
	tm.open = true;
	return 0;
}

void
tm_close(void *)
{
	tm.open = false;
}

int
tm_output(void *, int b)
{
	if (tm.nsent < (int)sizeof(tm.sent)) {
		tm.sent_ticks[tm.nsent] = hardclock_ticks;
		tm.sent[tm.nsent++] = (uint8_t)b;
	}
	if (tm.props & MIDI_PROP_OUT_INTR)
		callout_schedule(&tm.ch, 1);
	return 0;
}

void
note_msg(char kind, int status, const u_char *b, int n)
{
	size_t len = strlen(tm.msgs);
	snprintf(tm.msgs + len, sizeof(tm.msgs) - len, "%c%02x:", kind, status);
	for (int i = 0; i < n; i++) {
		len = strlen(tm.msgs);
		snprintf(tm.msgs + len, sizeof(tm.msgs) - len, "%02x", b[i]);
	}
	len = strlen(tm.msgs);
	snprintf(tm.msgs + len, sizeof(tm.msgs) - len, " ");
}

int
tm_channel(void *, int status, int chan, u_char *b, int n)
{
	note_msg('c', status | chan, b, n);
	return 0;
}

int
tm_common(void *, int status, u_char *b, int n)
{
	note_msg('m', status, b, n);
	return 0;
}

int
tm_sysex(void *, u_char *b, int n)
{
	note_msg('s', 0, b, n);
	return 0;
}

const struct midi_hw_if_ext tm_ext = {tm_channel, tm_common, tm_sysex, 1};

void
tm_getinfo(void *, struct midi_info *mi)
{
	mi->name = "tmidi";
	mi->props = tm.props;
	if (tm.ext)
		midi_register_hw_if_ext(&tm_ext);
}

void
tm_get_locks(void *, kmutex_t **intr, kmutex_t **thread)
{
	*intr = &tm.lock;
	*thread = nullptr;
}

const struct midi_hw_if tm_hw_if = {tm_open, tm_close, tm_output, tm_getinfo, nullptr,
	tm_get_locks};

const struct cfiattrdata midibus_iattr = {"midibus", 0, nullptr};
const struct cfiattrdata *const tm_attrs[] = {&midibus_iattr, nullptr};
struct cfdriver tmidi_cd = {{}, {}, nullptr, "tmidi", DV_DULL, 0, tm_attrs};

int
t_match(device_t, cfdata_t, void *)
{
	return 1;
}

void
t_attach(device_t, device_t self, void *)
{
	tm.dev = self;
}

struct cfattach tmidi_ca = {"tmidi", {}, sizeof(struct device), 0, t_match, t_attach, nullptr,
	nullptr, nullptr, nullptr};
const struct cfparent midibus_pspec = {"midibus", "tmidi", -1};
struct cfdata tm_cfdata[] = {
	{"tmidi", "tmidi", 0, FSTATE_NOTFOUND, nullptr, 0, nullptr},
	{"midi", "midi", 0, FSTATE_STARRED, nullptr, 0, &midibus_pspec},
	{nullptr, nullptr, 0, 0, nullptr, 0, nullptr},
};

const dev_t MIDI0 = makedev(57, 0);

void
tm_boot(int props, bool ext = false)
{
	tm.ext = ext;
	proc_boot(false);
	prop_kern_init();
	config_init();
	KASSERT(config_cfdriver_attach(&tmidi_cd) == 0);
	KASSERT(config_cfdriver_attach(&midi_cd) == 0);
	KASSERT(config_cfattach_attach("tmidi", &tmidi_ca) == 0);
	KASSERT(config_cfattach_attach("midi", &midi_ca) == 0);
	KASSERT(config_cfdata_attach(tm_cfdata, 0) == 0);
	mutex_init(&tm.lock, MUTEX_DEFAULT, IPL_SCHED);
	callout_init(&tm.ch, CALLOUT_MPSAFE);
	callout_setfunc(&tm.ch, tm_xmit_done, nullptr);
	tm.props = props;
	KASSERT(config_attach_pseudo(&tm_cfdata[0]) != nullptr);
	tm.midi = midi_attach_mi(&tm_hw_if, &tm, tm.dev);
	KASSERT(tm.midi != nullptr);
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

int
mwrite(const uint8_t *b, size_t n, int ioflag = 0)
{
	struct uio uio;
	struct iovec iov;
	make_uio(&uio, &iov, (void *)b, n, true);
	return midiwrite(MIDI0, &uio, ioflag);
}

// Bytes read, or -error.
int
mread(uint8_t *b, size_t n, int ioflag = IO_NDELAY)
{
	struct uio uio;
	struct iovec iov;
	make_uio(&uio, &iov, b, n, false);
	const int error = midiread(MIDI0, &uio, ioflag);
	return error != 0 ? -error : (int)n - uio.uio_resid;
}

void
receive(const uint8_t *b, size_t n)
{
	mutex_spin_enter(&tm.lock);
	for (size_t i = 0; i < n; i++)
		tm.in(tm.arg, b[i]);
	mutex_spin_exit(&tm.lock);
}

struct midi_softc *
msc(void)
{
	return (struct midi_softc *)device_private(tm.midi);
}

} // namespace

KTEST(midi, running_status_and_note_off_on_the_way_out)
{
	const int kinds[] = {0, MIDI_PROP_OUT_INTR};
	for (int props : kinds) {
		if (props == 0)
			tm_boot(MIDI_PROP_CAN_INPUT);
		tm.props = props | MIDI_PROP_CAN_INPUT;
		msc()->props = tm.props;
		tm.nsent = 0;
		KT_ASSERT_EQ(midiopen(MIDI0, FREAD | FWRITE, 0, curlwp), 0);
		const uint8_t a[] = {0x90, 0x3c, 0x40, 0x3e, 0x00};
		const uint8_t b[] = {0x80, 0x3c, 0x40};
		KT_EXPECT_EQ(mwrite(a, sizeof(a)), 0);
		KT_EXPECT_EQ(mwrite(b, sizeof(b)), 0);
		// Interrupt-driven output goes a byte a tick.
		thread_sleep(10);
		const uint8_t want[] = {0x90, 0x3c, 0x40, 0x3e, 0x00, 0x3c, 0x00};
		KT_EXPECT_EQ(tm.nsent, (int)sizeof(want));
		KT_EXPECT(memcmp(tm.sent, want, sizeof(want)) == 0);
		KT_EXPECT_EQ(midiclose(MIDI0, FREAD | FWRITE, 0, curlwp), 0);
	}
}

KTEST(midi, malformed_output_is_refused_and_counted)
{
	tm_boot(MIDI_PROP_CAN_INPUT);
	KT_ASSERT_EQ(midiopen(MIDI0, FWRITE, 0, curlwp), 0);
	const struct {
		uint8_t b[4];
		int n, error;
	} cases[] = {
		{{0x3c}, 1, EPROTO},
		{{0x90, 0x3c, 0x80}, 3, EPROTO},
		{{0xf4}, 1, EPROTO},
		{{0xc0, 0x05}, 2, 0},
		{{0xf9}, 1, EPROTO},
	};
	for (const auto &c : cases)
		KT_EXPECT_EQ(mwrite(c.b, (size_t)c.n), c.error);
	// The data byte, the Note On cut by a status (two bytes, one
	// message), 0xf4 and 0xf9.
	KT_EXPECT_EQ(msc()->xmt.bytesDiscarded.ev_count, 5u);
	KT_EXPECT_EQ(msc()->xmt.incompleteMessages.ev_count, 1u);
	KT_EXPECT_EQ(tm.nsent, 2);
	KT_EXPECT_EQ(tm.sent[0], 0xc0);
}

KTEST(midi, canonical_input_and_system_exclusive_pieces)
{
	tm_boot(MIDI_PROP_CAN_INPUT);
	KT_ASSERT_EQ(midiopen(MIDI0, FREAD, 0, curlwp), 0);
	const uint8_t on0[] = {0x90, 0x3c, 0x00};
	receive(on0, sizeof(on0));
	uint8_t got[16];
	KT_EXPECT_EQ(mread(got, sizeof(got)), 3);
	const uint8_t off[] = {0x80, 0x3c, 0x40};
	KT_EXPECT(memcmp(got, off, 3) == 0);

	const uint8_t syx[] = {0xf0, 0x01, 0x02, 0x03, 0x04, 0xf7};
	receive(syx, sizeof(syx));
	int n = 0;
	KT_EXPECT_EQ(midiioctl(MIDI0, FIONREAD, &n, FREAD, curlwp), 0);
	KT_EXPECT_EQ(n, 6);
	KT_EXPECT_EQ(mread(got, 4), 3);
	KT_EXPECT(memcmp(got, syx, 3) == 0);
	KT_EXPECT_EQ(mread(got, 4), 3);
	KT_EXPECT(memcmp(got, syx + 3, 3) == 0);

	// A short read splits a message; running status reads canonical.
	const uint8_t run[] = {0x90, 0x40, 0x7f, 0x41, 0x7f};
	receive(run, sizeof(run));
	KT_EXPECT_EQ(mread(got, 2), 2);
	KT_EXPECT_EQ(got[0], 0x90);
	KT_EXPECT_EQ(mread(got, 1), 1);
	KT_EXPECT_EQ(got[0], 0x7f);
	KT_EXPECT_EQ(mread(got, sizeof(got)), 3);
	const uint8_t second[] = {0x90, 0x41, 0x7f};
	KT_EXPECT(memcmp(got, second, 3) == 0);
	KT_EXPECT_EQ(mread(got, sizeof(got)), -EWOULDBLOCK);
}

// After one active-sensing byte, 600 ms without anything received end a
// blocked read with 0 bytes, once.
KTEST(midi, lost_active_sensing_reads_as_end_of_file)
{
	tm_boot(MIDI_PROP_CAN_INPUT);
	KT_ASSERT_EQ(midiopen(MIDI0, FREAD, 0, curlwp), 0);
	const uint8_t fe = 0xfe;
	receive(&fe, 1);
	const int t0 = hardclock_ticks;
	uint8_t got[4];
	KT_EXPECT_EQ(mread(got, sizeof(got), 0), 0);
	const int waited = hardclock_ticks - t0;
	KT_EXPECT_EQ(waited, 2 * (MIDI_RCV_ASENSE_MS * hz / 1000));
	KT_EXPECT_EQ(mread(got, sizeof(got)), -EWOULDBLOCK);
}

// 275 ms after output went idle the class sends 0xfe, and again after as
// long while nothing else goes.
KTEST(midi, active_sensing_goes_out_while_output_idles)
{
	tm_boot(MIDI_PROP_CAN_INPUT);
	KT_ASSERT_EQ(midiopen(MIDI0, FWRITE, 0, curlwp), 0);
	const uint8_t c[] = {0xc0, 0x05};
	const int t0 = hardclock_ticks;
	KT_EXPECT_EQ(mwrite(c, sizeof(c)), 0);
	const int period = MIDI_XMT_ASENSE_MS * hz / 1000;
	thread_sleep(period - 1);
	KT_EXPECT_EQ(tm.nsent, 2);
	thread_sleep(period + 2);
	KT_ASSERT_EQ(tm.nsent, 4);
	KT_EXPECT_EQ(tm.sent[2], 0xfe);
	KT_EXPECT_EQ(tm.sent[3], 0xfe);
	KT_EXPECT_EQ(tm.sent_ticks[2] - t0, period);
	KT_EXPECT_EQ(tm.sent_ticks[3] - t0, 2 * period);
}

// Random bytes through both directions' parsers: the queues stay within
// their rings and every byte is delivered, queued or counted.
KTEST(midi, random_bytes_through_both_parsers)
{
	tm_boot(MIDI_PROP_CAN_INPUT);
	KT_ASSERT_EQ(midiopen(MIDI0, FREAD | FWRITE, 0, curlwp), 0);
	uint32_t x = 2024;
	uint8_t b[64];
	for (int round = 0; round < 200; round++) {
		for (uint8_t &c : b) {
			x = x * 1103515245 + 12345;
			c = (uint8_t)(x >> 16);
		}
		receive(b, sizeof(b));
		(void)mwrite(b, sizeof(b), IO_NDELAY);
		tm.nsent = 0;
		uint8_t got[64];
		if (round % 3 == 0)
			while (mread(got, sizeof(got)) > 0)
				;
	}
	struct midi_softc *sc = msc();
	int n = -1;
	KT_EXPECT_EQ(midiioctl(MIDI0, FIONREAD, &n, FREAD, curlwp), 0);
	KT_EXPECT(n >= 0 && n < MIDI_BUF_LEN);
	KT_EXPECT(sc->rcv.bytesDiscarded.ev_count > 0);
	KT_EXPECT(sc->xmt.bytesDiscarded.ev_count > 0);
	// Parsing one message after the noise works again.
	uint8_t got[64];
	while (mread(got, sizeof(got)) > 0)
		;
	const uint8_t reset[] = {0xf7, 0x90, 0x10, 0x20};
	receive(reset, sizeof(reset));
	KT_EXPECT_EQ(mread(got, sizeof(got)), 3);
	KT_EXPECT_EQ(got[0], 0x90);
}

// A driver with the message-level table that applies running status
// itself: whole messages with their status byte, running-status ones
// without it, system exclusive in pieces, real-time bytes byte by byte.
KTEST(midi, message_level_output_of_a_compressing_driver)
{
	tm_boot(MIDI_PROP_CAN_INPUT, true);
	KT_ASSERT(msc()->hw_if_ext == &tm_ext);
	KT_ASSERT_EQ(midiopen(MIDI0, FWRITE, 0, curlwp), 0);
	const uint8_t b[] = {0x90, 0x3c, 0x40, 0x3e, 0x00, 0xf0, 0x01, 0x02, 0x03, 0xf7, 0xf8,
		0xf1, 0x05};
	KT_EXPECT_EQ(mwrite(b, sizeof(b)), 0);
	KT_EXPECT_STREQ(tm.msgs, "c90:903c40 c90:3e00 s00:f00102 s00:03f7 mf0:f105 ");
	KT_EXPECT_EQ(tm.nsent, 1);
	KT_EXPECT_EQ(tm.sent[0], 0xf8);
}

// Running status on the way in, where velocity-0 Note Ons turn into Note
// Offs of velocity 64: each message reads whole with its status, other
// statuses and real-time bytes between them keep to the rules.
KTEST(midi, running_note_offs_read_canonical)
{
	tm_boot(MIDI_PROP_CAN_INPUT);
	KT_ASSERT_EQ(midiopen(MIDI0, FREAD, 0, curlwp), 0);
	const struct {
		const char *what;
		uint8_t in[12];
		int nin;
		uint8_t out[16];
		int nout;
	} cases[] = {
		{"two running offs", {0x90, 0x3c, 0x00, 0x3e, 0x00}, 5,
		 {0x80, 0x3c, 0x40, 0x80, 0x3e, 0x40}, 6},
		{"an off, then a running on", {0x91, 0x3c, 0x00, 0x3e, 0x10}, 5,
		 {0x81, 0x3c, 0x40, 0x91, 0x3e, 0x10}, 6},
		{"an off, an on, an off", {0x90, 0x3c, 0x00, 0x3e, 0x10, 0x3f, 0x00}, 7,
		 {0x80, 0x3c, 0x40, 0x90, 0x3e, 0x10, 0x80, 0x3f, 0x40}, 9},
		{"a program change after the off", {0x90, 0x3c, 0x00, 0xc2, 0x05}, 5,
		 {0x80, 0x3c, 0x40, 0xc2, 0x05}, 5},
		{"an aftertouch after the off", {0x90, 0x3c, 0x00, 0xa0, 0x3c, 0x11}, 6,
		 {0x80, 0x3c, 0x40, 0xa0, 0x3c, 0x11}, 6},
		{"a clock between two offs", {0x90, 0x3c, 0x00, 0xf8, 0x3e, 0x00}, 6,
		 {0x80, 0x3c, 0x40, 0xf8, 0x80, 0x3e, 0x40}, 7},
		{"an off cut by a status", {0x90, 0x3c, 0x00, 0x3e, 0x93, 0x3f, 0x20}, 7,
		 {0x80, 0x3c, 0x40, 0x93, 0x3f, 0x20}, 6},
	};
	for (const auto &c : cases) {
		receive(c.in, (size_t)c.nin);
		uint8_t got[32] = {};
		int n = 0, k;
		while ((k = mread(got + n, sizeof(got) - (size_t)n)) > 0)
			n += k;
		KT_EXPECT_EQ(n, c.nout);
		KT_EXPECT(memcmp(got, c.out, (size_t)c.nout) == 0);
		if (n != c.nout || memcmp(got, c.out, (size_t)c.nout) != 0)
			printf("case %s: %d bytes %02x %02x %02x %02x %02x %02x %02x %02x %02x\n", c.what,
			    n, got[0], got[1], got[2], got[3], got[4], got[5], got[6], got[7], got[8]);
		// Each case starts from no running status.
		const uint8_t reset[] = {0xf6};
		receive(reset, 1);
		(void)mread(got, sizeof(got));
	}
}

// Poll and the event filters count what waits to be read and the room to
// write; FIOASYNC has one owner; a request the driver lacks is EINVAL; a
// deactivated device hangs up.
KTEST(midi, poll_filters_async_and_a_dying_device)
{
	tm_boot(MIDI_PROP_CAN_INPUT);
	KT_ASSERT_EQ(midiopen(MIDI0, FREAD | FWRITE, 0, curlwp), 0);
	KT_EXPECT_EQ(midipoll(MIDI0, POLLIN | POLLRDNORM, curlwp), 0);
	KT_EXPECT_EQ(midipoll(MIDI0, POLLOUT | POLLIN, curlwp), POLLOUT);
	KT_EXPECT_EQ(midipoll(MIDI0, POLLWRNORM, curlwp), POLLWRNORM);
	struct knote rk = {}, wk = {}, bad = {};
	rk.kn_filter = EVFILT_READ;
	wk.kn_filter = EVFILT_WRITE;
	bad.kn_filter = EVFILT_AIO;
	KT_ASSERT_EQ(midikqfilter(MIDI0, &rk), 0);
	KT_ASSERT_EQ(midikqfilter(MIDI0, &wk), 0);
	KT_EXPECT_EQ(midikqfilter(MIDI0, &bad), EINVAL);
	KT_EXPECT_EQ(rk.kn_fop->f_event(&rk, 0), 0);
	KT_EXPECT_EQ(rk.kn_data, 0);
	KT_EXPECT_EQ(wk.kn_fop->f_event(&wk, 0), 1);
	KT_EXPECT_EQ(wk.kn_data, MIDI_IDX_LEN - 1);
	const uint8_t on[] = {0x90, 0x3c, 0x10, 0x3e, 0x20};
	receive(on, sizeof(on));
	KT_EXPECT_EQ(midipoll(MIDI0, POLLIN | POLLOUT, curlwp), POLLIN | POLLOUT);
	KT_EXPECT_EQ(midipoll(MIDI0, POLLRDNORM, curlwp), POLLRDNORM);
	KT_EXPECT_EQ(rk.kn_fop->f_event(&rk, 0), 1);
	KT_EXPECT_EQ(rk.kn_data, 6);
	uint8_t got[4];
	KT_EXPECT_EQ(mread(got, 3), 3);
	KT_EXPECT_EQ(rk.kn_fop->f_event(&rk, 0), 1);
	KT_EXPECT_EQ(rk.kn_data, 3);
	rk.kn_fop->f_detach(&rk);
	wk.kn_fop->f_detach(&wk);
	KT_EXPECT(SLIST_EMPTY(&msc()->rsel.sel_klist));
	KT_EXPECT(SLIST_EMPTY(&msc()->wsel.sel_klist));

	// One owner of the asynchronous signal at a time.
	struct proc *first = proc_spawn(curproc, 0, 0);
	struct proc *other = proc_spawn(curproc, 0, 0);
	proc_become(first);
	int on1 = 1, off = 0, nb = 1;
	KT_EXPECT_EQ(midiioctl(MIDI0, FIOASYNC, &on1, FREAD, curlwp), 0);
	KT_EXPECT_EQ(msc()->async, first->p_pid);
	KT_EXPECT_EQ(midiioctl(MIDI0, FIONBIO, &nb, FREAD, curlwp), 0);
	proc_become(other);
	KT_EXPECT_EQ(midiioctl(MIDI0, FIOASYNC, &on1, FREAD, curlwp), EBUSY);
	KT_EXPECT_EQ(msc()->async, first->p_pid);
	KT_EXPECT_EQ(midiioctl(MIDI0, FIOASYNC, &off, FREAD, curlwp), 0);
	KT_EXPECT_EQ(msc()->async, 0);
	KT_EXPECT_EQ(midiioctl(MIDI0, FIOASYNC, &on1, FREAD, curlwp), 0);
	KT_EXPECT_EQ(msc()->async, other->p_pid);
	KT_EXPECT_EQ(midiioctl(MIDI0, 0x20004d01, &nb, FREAD, curlwp), EINVAL);

	KT_EXPECT_EQ(config_deactivate(tm.midi), 0);
	KT_EXPECT_EQ(midipoll(MIDI0, POLLIN | POLLOUT, curlwp), POLLHUP);
	KT_EXPECT_EQ(midiioctl(MIDI0, FIONREAD, &nb, FREAD, curlwp), EIO);
	KT_EXPECT_EQ(mread(got, 3), -EIO);
	KT_EXPECT_EQ(mwrite(on, 3), EIO);
	KT_EXPECT_EQ(midiopen(MIDI0, FREAD, 0, curlwp), EIO);
}
