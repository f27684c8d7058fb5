// The audio device class: the machine-independent half of every sound
// device. It attaches below a driver's operation table, owns the
// character device with its four minor kinds, negotiates formats and
// builds converter chains, keeps one ring per direction in the hardware's
// format and trades blocks with the hardware's interrupt.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/conf.h"
#include "sys/cpu.h"
#include "sys/device.h"
#include "sys/event.h"
#include "sys/fcntl.h"
#include "sys/file.h"
#include "sys/intr.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/mutex.h"
#include "sys/pmf.h"
#include "sys/poll.h"
#include "sys/proc.h"
#include "sys/signalvar.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "dev/audiovar.h"
#include "dev/audio_mixer.h"

// Carries sound between programs and a driver one block at a time. On the play side audio_write
// copies the program's bytes into the first buffer, the converters turn them into the ring's
// format, and audio_pint hands the ring to the hardware; recording runs the other way through
// audio_rint, the converters and audio_read. Format and mode changes go through audiosetinfo,
// which halts the hardware, swaps the converters and restarts it. Threads use sc_lock, state
// touched by hardware interrupts needs sc_intr_lock, taken second, and sc_dvlock keeps exclusive
// requests apart from reads and writes even while those drop sc_lock to copy.
const struct audio_params audio_default = {8000, AUDIO_ENCODING_ULAW, 8, 8, 1};
// Length of a block in milliseconds while no program has fixed the block size. A larger value
// gives fewer interrupts but a longer delay before written sound is heard.
int audio_blk_ms = 50;

namespace {

// The power-management events of the volume keys.
constexpr pmf_generic_event_t EV_VOLUME_UP = 7, EV_VOLUME_DOWN = 8, EV_VOLUME_TOGGLE = 9;

// Bits of sc_open. They are tracked apart from sc_mode because the mode can be changed by a
// request while the device stays open.
constexpr int AUOPEN_READ = 0x1, AUOPEN_WRITE = 0x2;

// The minor number packs two fields: the low four bits select the unit and the high four the kind
// of node. Minor 0x83, for instance, gives unit 3 here and kind 0x80 from audiodev, so a unit
// number above 15 cannot be expressed.
inline int
audiounit(dev_t dev)
{
	return (int)(minor(dev) & 0x0f);
}

inline int
audiodev(dev_t dev)
{
	return (int)(minor(dev) & 0xf0);
}

// In a settings request all ones marks a field the caller left alone, the state AUDIO_INITINFO
// puts it in. Zero is therefore a real value, as for a block size of 0.
inline bool
specified(uint32_t v)
{
	return v != ~(uint32_t)0;
}

// The same test for the fields that are one byte wide, such as balance and pause, where the mark
// is 0xff.
inline bool
specified_ch(uint8_t v)
{
	return v != 0xff;
}

// Usable length of a stream. It can be less than bufsize, because audio_init_ringbuffer pulls the
// end back to a whole number of blocks, so wrapping has to be computed from this and not from the
// allocation.
inline int
ring_len(const struct audio_stream *s)
{
	return (int)(s->end - s->start);
}

// Put at the head of a chain when an interrupt runs it. There is no user request to copy from at
// that point, so the converters work on what their streams already hold.
struct stream_fetcher null_fetcher = {null_fetcher_fetch_to};

// The program's I/O request as the first fetcher of the play path.
struct uio_fetcher {
	// Has to stay the first member: the chain passes a pointer to it, and uio_fetcher_fetch_to
	// casts that back to the whole structure.
	struct stream_fetcher base;
	struct uio *uio;
	// Fill level of the target stream at which copying stops. The fetcher goes by this and ignores
	// the amount its caller asks for.
	int usedhigh;
	int last_used;
	// Bytes taken from the program so far. audio_write uses it to work out what the converters
	// consumed and to notice a pass that moved nothing.
	int copied;
};

// Fills the stream from the program's memory in contiguous pieces, each bounded by the high mark,
// the end of the buffer, the free space and what is left of the request. Data that wraps thus
// takes two turns of the loop. It is entered and left with sc_lock held, but the stream must not
// be one that others change while the lock is dropped.
int
uio_fetcher_fetch_to(struct audio_softc *sc, struct stream_fetcher *self,
    struct audio_stream *p, int)
{
	struct uio_fetcher *f = (struct uio_fetcher *)self;
	int error = 0;
	while (p->used < f->usedhigh && f->uio->uio_resid > 0 && error == 0) {
		int n = MIN(f->usedhigh - p->used, (int)(p->end - p->inp));
		n = MIN(n, audio_stream_get_space(p));
		n = MIN(n, (int)f->uio->uio_resid);
		if (n <= 0)
			break;
		const int before = (int)f->uio->uio_resid;
		// The copy may fault on user memory and sleep, so it runs without the mutex. The caller's
		// hold on sc_dvlock remains, which keeps exclusive requests such as a format change out
		// until the write lets go of it.
		mutex_exit(sc->sc_lock);
		error = uiomove(p->inp, (size_t)n, f->uio);
		mutex_enter(sc->sc_lock);
		// A failing copy may still have moved part of the data, so the advance is taken from the
		// change in uio_resid and not from n.
		const int moved = before - (int)f->uio->uio_resid;
		audio_stream_add_inp(p, moved);
		f->copied += moved;
	}
	f->last_used = p->used;
	return error;
}

void
uio_fetcher_init(struct uio_fetcher *f, struct uio *uio, int usedhigh)
{
	f->base.fetch_to = uio_fetcher_fetch_to;
	f->uio = uio;
	f->usedhigh = usedhigh;
	f->last_used = 0;
	f->copied = 0;
}

// Consumes n bytes of a request without copying them, as if they had been accepted. It walks the
// vector piece by piece and steps past each entry it empties; with pieces of 100 and 300 bytes and
// n of 150, the first is dropped and the second starts 50 bytes in.
void
uio_skip(struct uio *uio, int n)
{
	while (n > 0 && uio->uio_iovcnt > 0) {
		struct iovec *iov = uio->uio_iov;
		const int k = MIN(n, (int)iov->iov_len);
		iov->iov_base = (char *)iov->iov_base + k;
		iov->iov_len -= (size_t)k;
		uio->uio_resid -= k;
		uio->uio_offset += k;
		n -= k;
		if (iov->iov_len == 0) {
			uio->uio_iov++;
			uio->uio_iovcnt--;
		}
	}
}

// Silence written into a stream at p, n bytes, wrapping at its end.
void
stream_silence(const struct audio_stream *s, uint8_t *p, int n)
{
	// In a 1200 byte ring with p at 1000 and n of 400, 200 bytes go at the end and 200 at the
	// start. There is one wrap only, so n may not exceed the ring's length.
	const int first = MIN(n, (int)(s->end - p));
	audio_fill_silence(&s->param, p, first);
	if (n > first)
		audio_fill_silence(&s->param, s->start, n - first);
}

} // namespace


// Format check and normalisation.

int
audio_check_params(struct audio_params *p)
{
	// The general names are resolved in two steps: first to plain signed or unsigned linear, then
	// to the little-endian form. PCM16 with 16 bits becomes SLINEAR and then SLINEAR_LE, while
	// with 8 bits it ends as ULINEAR_LE. The structure is changed in place, so callers pass a copy
	// they are ready to keep.
	if (p->encoding == AUDIO_ENCODING_PCM16) {
		p->encoding = p->precision == 8 ? AUDIO_ENCODING_ULINEAR : AUDIO_ENCODING_SLINEAR;
	} else if (p->encoding == AUDIO_ENCODING_PCM8) {
		if (p->precision != 8)
			return EINVAL;
		p->encoding = AUDIO_ENCODING_ULINEAR;
	}
	if (p->encoding == AUDIO_ENCODING_SLINEAR)
		p->encoding = AUDIO_ENCODING_SLINEAR_LE;
	else if (p->encoding == AUDIO_ENCODING_ULINEAR)
		p->encoding = AUDIO_ENCODING_ULINEAR_LE;
	switch (p->encoding) {
	case AUDIO_ENCODING_ULAW:
	case AUDIO_ENCODING_ALAW:
		if (p->precision != 8)
			return EINVAL;
		break;
	case AUDIO_ENCODING_ADPCM:
		if (p->precision != 4 && p->precision != 8)
			return EINVAL;
		break;
	case AUDIO_ENCODING_SLINEAR_LE:
	case AUDIO_ENCODING_SLINEAR_BE:
	case AUDIO_ENCODING_ULINEAR_LE:
	case AUDIO_ENCODING_ULINEAR_BE:
		if (p->precision != 8 && p->precision != 16 && p->precision != 24 &&
		    p->precision != 32)
			return EINVAL;
		// A sample cannot have more meaningful bits than it has room for. This is why audiosetinfo
		// sets validbits together with precision: going from 16 to 8 bits with the old validbits
		// left in place would be refused here.
		if (p->precision < p->validbits)
			return EINVAL;
		// Byte order means nothing for one-byte samples, so both orders are folded into one name.
		// Formats that are really equal then compare equal.
		if (p->precision == 8) {
			if (p->encoding == AUDIO_ENCODING_SLINEAR_BE)
				p->encoding = AUDIO_ENCODING_SLINEAR_LE;
			if (p->encoding == AUDIO_ENCODING_ULINEAR_BE)
				p->encoding = AUDIO_ENCODING_ULINEAR_LE;
		}
		break;
	case AUDIO_ENCODING_MPEG_L1_STREAM:
	case AUDIO_ENCODING_MPEG_L1_PACKETS:
	case AUDIO_ENCODING_MPEG_L1_SYSTEM:
	case AUDIO_ENCODING_MPEG_L2_STREAM:
	case AUDIO_ENCODING_MPEG_L2_PACKETS:
	case AUDIO_ENCODING_MPEG_L2_SYSTEM:
	case AUDIO_ENCODING_AC3:
		break;
	default:
		return EINVAL;
	}
	if (p->channels < 1 || p->channels > AUDIO_MAX_CHANNELS)
		return EINVAL;
	// A rate of 0 would divide the block size and the rate search by 0.
	if (p->sample_rate == 0)
		return EINVAL;
	return 0;
}

void
audio_fill_silence(const struct audio_params *p, uint8_t *buf, int n)
{
	// Zero is silence for signed linear samples and is also what encodings without a case of their
	// own get.
	uint8_t fill = 0;
	switch (p->encoding) {
	case AUDIO_ENCODING_ULAW:
		fill = 0x7f;
		break;
	case AUDIO_ENCODING_ALAW:
		fill = 0x55;
		break;
	case AUDIO_ENCODING_ULINEAR_LE:
	case AUDIO_ENCODING_ULINEAR_BE:
		// An unsigned sample rests at half its range, so only the most significant byte is 0x80
		// and the others are 0. For 16 bits that is 00 80 in little-endian and 80 00 in big-endian
		// order, which a single fill byte cannot express. The pattern starts at buf, so buf has to
		// lie on a sample boundary.
		if (p->precision > 8) {
			const int k = (int)(p->precision + 7) / 8;
			uint8_t *q = buf;
			int left = n;
			if (p->encoding == AUDIO_ENCODING_ULINEAR_LE) {
				// The low bytes of the first sample come first here. After them the same loop as
				// in the big-endian case gives the right order, since each 0x80 is followed by the
				// low bytes of the next sample.
				for (int i = 0; i < k - 1 && left > 0; i++, left--)
					*q++ = 0;
				while (left > 0) {
					*q++ = 0x80, left--;
					for (int i = 0; i < k - 1 && left > 0; i++, left--)
						*q++ = 0;
				}
			} else {
				while (left > 0) {
					*q++ = 0x80, left--;
					for (int i = 0; i < k - 1 && left > 0; i++, left--)
						*q++ = 0;
				}
			}
			return;
		}
		fill = 0x80;
		break;
	default:
		break;
	}
	memset(buf, fill, (size_t)n);
}

// Device lock.

int
audio_enter(dev_t dev, int mode, struct audio_softc **scp)
{
	// The device lock may sleep.
	KASSERT(!cpu_intr_p());
	KASSERT(!cpu_softintr_p());
	// Looks up the unit and takes sc_dvlock in shared mode (0) or exclusive mode (1). On success
	// it returns with sc_lock held as well, and the caller must finish with audio_exit; on an
	// error neither is held.
	struct audio_softc *sc =
	    (struct audio_softc *)device_lookup_private(&audio_cd, audiounit(dev));
	if (sc == nullptr || sc->sc_lock == nullptr)
		return ENXIO;
	mutex_enter(sc->sc_lock);
	if (sc->sc_dying) {
		mutex_exit(sc->sc_lock);
		return EIO;
	}
	// The count is -1 while one exclusive holder has the device, 0 when it is free and otherwise
	// the number of shared holders. Readers and writers share it, so one blocked in a copy does
	// not keep another out.
	if (mode == 0) {
		while (sc->sc_dvlock < 0)
			cv_wait(&sc->sc_lchan, sc->sc_lock);
		sc->sc_dvlock++;
	} else if (mode == 1) {
		while (sc->sc_dvlock != 0)
			cv_wait(&sc->sc_lchan, sc->sc_lock);
		sc->sc_dvlock = -1;
	} else {
		panic("audio_enter");
	}
	*scp = sc;
	return 0;
}

void
audio_exit(struct audio_softc *sc)
{
	KASSERT(mutex_owned(sc->sc_lock));
	KASSERT(sc->sc_dvlock != 0);
	// The sign of the count tells which kind of hold is being given back, so the caller need not
	// say. The broadcast wakes all waiters because shared and exclusive ones sleep on the same
	// channel.
	if (sc->sc_dvlock < 0)
		sc->sc_dvlock = 0;
	else
		sc->sc_dvlock--;
	cv_broadcast(&sc->sc_lchan);
	mutex_exit(sc->sc_lock);
}

// Sleeps on chan with the device hold given up, so that other requests can run meanwhile, and
// takes the same kind of hold again before it returns, on an error too. That keeps the caller's
// later audio_exit balanced. Settings and converter chains may have changed during the sleep, so
// callers must read them again; sc_intr_lock has to be released before the call.
int
audio_waitio(struct audio_softc *sc, kcondvar_t *chan)
{
	KASSERT(mutex_owned(sc->sc_lock));
	KASSERT(sc->sc_dvlock != 0);
	// Remembered before release because the count no longer tells it afterwards. Of two shared
	// holders, one that waits here lowers the count from 2 to 1 and raises it again when it wakes.
	const int mode = sc->sc_dvlock < 0 ? 1 : 0;
	if (mode == 1)
		sc->sc_dvlock = 0;
	else
		sc->sc_dvlock--;
	cv_broadcast(&sc->sc_lchan);
	const int error = cv_wait_sig(chan, sc->sc_lock);
	if (mode == 1) {
		// This second wait ignores signals. Giving up here would return without the hold that the
		// caller is going to release.
		while (sc->sc_dvlock != 0)
			cv_wait(&sc->sc_lchan, sc->sc_lock);
		sc->sc_dvlock = -1;
	} else {
		while (sc->sc_dvlock < 0)
			cv_wait(&sc->sc_lchan, sc->sc_lock);
		sc->sc_dvlock++;
	}
	return error;
}

int
audio_get_props(struct audio_softc *sc)
{
	int props = sc->sc_hwif->get_props(sc->sc_hwhdl);
	// A driver that reports neither direction is taken to support both, so the tests for playback
	// and capture cannot both fail.
	if ((props & (AUDIO_PROP_PLAYBACK | AUDIO_PROP_CAPTURE)) == 0)
		props |= AUDIO_PROP_PLAYBACK | AUDIO_PROP_CAPTURE;
	return props;
}

bool
audio_can_playback(struct audio_softc *sc)
{
	return (audio_get_props(sc) & AUDIO_PROP_PLAYBACK) != 0;
}

bool
audio_can_capture(struct audio_softc *sc)
{
	return (audio_get_props(sc) & AUDIO_PROP_CAPTURE) != 0;
}

// Attachment.

device_t
audio_attach_mi(const struct audio_hw_if *ahwp, void *hdlp, device_t dev)
{
	// The arguments live on the stack, which suffices because they are used during the attachment
	// call. audioprobe matches on the type, and audioattach copies out the table and the handle.
	struct audio_attach_args arg;
	arg.type = AUDIODEV_TYPE_AUDIO;
	arg.hwif = ahwp;
	arg.hdl = hdlp;
	return config_found_ia(dev, "audiobus", &arg, audioprint);
}

int
audioprint(void *aux, const char *pnp)
{
	struct audio_attach_args *arg = (struct audio_attach_args *)aux;
	const char *type;
	switch (arg->type) {
	case AUDIODEV_TYPE_AUDIO:
		type = "audio";
		break;
	case AUDIODEV_TYPE_MIDI:
		type = "midi";
		break;
	case AUDIODEV_TYPE_OPL:
		type = "opl";
		break;
	case AUDIODEV_TYPE_MPU:
		type = "mpu";
		break;
	default:
		panic("audioprint: unknown type %d", arg->type);
	}
	if (pnp != nullptr)
		aprint_normal("%s at %s", type, pnp);
	return UNCONF;
}

namespace {

int
audioprobe(device_t, cfdata_t, void *aux)
{
	struct audio_attach_args *sa = (struct audio_attach_args *)aux;
	return sa->type == AUDIODEV_TYPE_AUDIO ? 1 : 0;
}

// Allocates a ring's memory and leaves the ring empty, with no usable length: end equals start
// until audio_init_ringbuffer has divided it into blocks. The size is at least 512 and a multiple
// of 16 before the driver may adjust it; a request for 1000 becomes 992.
int
audio_alloc_ring(struct audio_softc *sc, struct audio_ringbuffer *r, int direction,
    size_t bufsize)
{
	const struct audio_hw_if *hw = sc->sc_hwif;
	if (bufsize < 512)
		bufsize = 512;
	bufsize &= ~(size_t)15;
	if (hw->round_buffersize != nullptr) {
		mutex_enter(sc->sc_lock);
		bufsize = hw->round_buffersize(sc->sc_hwhdl, direction, bufsize);
		mutex_exit(sc->sc_lock);
	}
	// Memory may come from the driver or from the kernel allocator. The size stored is the one
	// finally allocated, because freeing needs it.
	void *mem = hw->allocm != nullptr ? hw->allocm(sc->sc_hwhdl, direction, bufsize) :
	    kmem_alloc(bufsize, KM_SLEEP);
	if (mem == nullptr)
		return ENOMEM;
	r->s.start = (uint8_t *)mem;
	r->s.bufsize = bufsize;
	r->s.end = r->s.inp = r->s.outp = r->s.start;
	r->s.used = 0;
	return 0;
}

void
audio_free_ring(struct audio_softc *sc, struct audio_ringbuffer *r)
{
	// A cleared start marks a ring that was never allocated or is already freed, so a device with
	// one direction can be torn down without special cases.
	if (r->s.start == nullptr)
		return;
	if (sc->sc_hwif != nullptr && sc->sc_hwif->freem != nullptr)
		sc->sc_hwif->freem(sc->sc_hwhdl, r->s.start, r->s.bufsize);
	else
		kmem_free(r->s.start, r->s.bufsize);
	r->s.start = nullptr;
}

// Halts the hardware directly and not through audio_clear, which would reset sc_pbus, sc_rbus and
// the pause flags. audio_resume reads those to decide what to start again.
bool
audio_suspend(device_t dv, const pmf_qual_t *)
{
	struct audio_softc *sc = (struct audio_softc *)device_private(dv);
	if (sc->sc_hwif == nullptr)
		return true;
	mutex_enter(sc->sc_lock);
	audio_mixer_capture(sc);
	mutex_enter(sc->sc_intr_lock);
	if (sc->sc_pbus)
		sc->sc_hwif->halt_output(sc->sc_hwhdl);
	if (sc->sc_rbus)
		sc->sc_hwif->halt_input(sc->sc_hwhdl);
	mutex_exit(sc->sc_intr_lock);
	mutex_exit(sc->sc_lock);
	return true;
}

bool
audio_resume(device_t dv, const pmf_qual_t *)
{
	struct audio_softc *sc = (struct audio_softc *)device_private(dv);
	if (sc->sc_hwif == nullptr)
		return true;
	mutex_enter(sc->sc_lock);
	// The last accepted request is replayed first, then the mixer, and only then is the hardware
	// started, so that sound does not come back with the wrong format or volume. A copy is passed
	// because sc_ai itself is assigned during the call.
	if (sc->sc_aivalid) {
		struct audio_info ai = sc->sc_ai;
		(void)audiosetinfo(sc, &ai);
	}
	audio_mixer_restore(sc);
	mutex_enter(sc->sc_intr_lock);
	if (sc->sc_pbus && !sc->sc_pr.pause)
		(void)audiostartp(sc);
	if (sc->sc_rbus && !sc->sc_rr.pause)
		(void)audiostartr(sc);
	mutex_exit(sc->sc_intr_lock);
	mutex_exit(sc->sc_lock);
	return true;
}

void
audioattach(device_t parent, device_t self, void *aux)
{
	struct audio_softc *sc = (struct audio_softc *)device_private(self);
	struct audio_attach_args *sa = (struct audio_attach_args *)aux;
	const struct audio_hw_if *hw = (const struct audio_hw_if *)sa->hwif;

	sc->sc_self = self;
	cv_init(&sc->sc_rchan, "audiord");
	cv_init(&sc->sc_wchan, "audiowr");
	cv_init(&sc->sc_lchan, "audiolk");
	if (hw == nullptr || hw->get_locks == nullptr) {
		aprint_error(": missing method\n");
		panic("audioattach");
	}
	// The driver supplies both locks. Until this has run sc_lock is null, and the entry points
	// treat such a unit as absent.
	hw->get_locks(sa->hdl, &sc->sc_intr_lock, &sc->sc_lock);
	sc->sc_hwhdl = sa->hdl;
	sc->sc_hwif = hw;
	sc->sc_hwdev = parent;
	sc->sc_aivalid = false;
	sc->sc_monitor_port = -1;

	mutex_enter(sc->sc_lock);
	const int props = audio_get_props(sc);
	mutex_exit(sc->sc_lock);
	aprint_naive("\n");
	aprint_normal(props & AUDIO_PROP_FULLDUPLEX ? ": full duplex" : ": half duplex");
	if (props & AUDIO_PROP_PLAYBACK)
		aprint_normal(", playback");
	if (props & AUDIO_PROP_CAPTURE)
		aprint_normal(", capture");
	if (props & AUDIO_PROP_MMAP)
		aprint_normal(", mmap");
	if (props & AUDIO_PROP_INDEPENDENT)
		aprint_normal(", independent");
	aprint_normal("\n");

	if (props & AUDIO_PROP_PLAYBACK) {
		if (audio_alloc_ring(sc, &sc->sc_pr, AUMODE_PLAY, AU_RING_SIZE) != 0) {
			printf("audio: could not allocate play buffer\n");
			// A null operation table marks a unit that attached but cannot be used; open, read,
			// write and the requests then answer ENXIO.
			sc->sc_hwif = nullptr;
			return;
		}
	}
	if (props & AUDIO_PROP_CAPTURE) {
		if (audio_alloc_ring(sc, &sc->sc_rr, AUMODE_RECORD, AU_RING_SIZE) != 0) {
			printf("audio: could not allocate record buffer\n");
			// This has to come before the table is cleared, because audio_free_ring looks there
			// for the driver's own release function.
			audio_free_ring(sc, &sc->sc_pr);
			sc->sc_hwif = nullptr;
			return;
		}
	}
	sc->sc_pr.s.param = audio_default;
	sc->sc_rr.s.param = audio_default;
	// Without converters the program's side of each direction is the ring itself. The pointers
	// must be set before the defaults are applied, since audiosetinfo compares and uses them.
	sc->sc_pustream = &sc->sc_pr.s;
	sc->sc_rustream = &sc->sc_rr.s;
	sc->sc_lastgain = 128;

	mutex_enter(sc->sc_lock);
	const int error = audio_set_defaults(sc, 0);
	mutex_exit(sc->sc_lock);
	if (error != 0) {
		printf("audioattach: audio_set_defaults() failed\n");
		sc->sc_hwif = nullptr;
		return;
	}

	sc->sc_sih_rd = softint_establish(SOFTINT_SERIAL | SOFTINT_MPSAFE, audio_softintr_rd, sc);
	sc->sc_sih_wr = softint_establish(SOFTINT_SERIAL | SOFTINT_MPSAFE, audio_softintr_wr, sc);

	mutex_enter(sc->sc_lock);
	au_setup_ports_all(sc);
	mutex_exit(sc->sc_lock);
	// The count has to be final here, after the ports are set up, because audiodetach computes the
	// size to free with the same expression. The extra element keeps the allocation from being
	// empty when there are no states.
	const size_t states = (size_t)(sc->sc_nmixer_states + 1) * sizeof(struct mixer_ctrl);
	sc->sc_mixer_state = (struct mixer_ctrl *)kmem_zalloc(states, KM_SLEEP);

	selinit(&sc->sc_rsel);
	selinit(&sc->sc_wsel);
	// A failure to register power or volume handlers is only reported; the device works without
	// them.
	if (!pmf_device_register(self, audio_suspend, audio_resume))
		aprint_error_dev(self, "couldn't establish power handler\n");
	if (!pmf_event_register(self, EV_VOLUME_DOWN, audio_volume_down, true))
		aprint_error_dev(self, "couldn't add volume down handler\n");
	if (!pmf_event_register(self, EV_VOLUME_UP, audio_volume_up, true))
		aprint_error_dev(self, "couldn't add volume up handler\n");
	if (!pmf_event_register(self, EV_VOLUME_TOGGLE, audio_volume_toggle, true))
		aprint_error_dev(self, "couldn't add volume toggle handler\n");
}

int
audioactivate(device_t self, devact_t act)
{
	struct audio_softc *sc = (struct audio_softc *)device_private(self);
	if (act != DVACT_DEACTIVATE)
		return EOPNOTSUPP;
	if (sc->sc_lock != nullptr)
		mutex_enter(sc->sc_lock);
	// From here on audio_enter turns callers away with EIO. The lock may be missing when
	// attachment did not get far enough to fetch it.
	sc->sc_dying = true;
	if (sc->sc_lock != nullptr)
		mutex_exit(sc->sc_lock);
	return 0;
}

// Destroys each converter together with the stream of the same index and resets the counts, so a
// second call finds nothing to do.
void
destroy_chains(struct audio_softc *sc)
{
	for (int i = 0; i < sc->sc_nrfilters; i++) {
		sc->sc_rfilters[i]->dtor(sc->sc_rfilters[i]);
		sc->sc_rfilters[i] = nullptr;
		audio_stream_dtor(&sc->sc_rstreams[i]);
	}
	sc->sc_nrfilters = 0;
	for (int i = 0; i < sc->sc_npfilters; i++) {
		sc->sc_pfilters[i]->dtor(sc->sc_pfilters[i]);
		sc->sc_pfilters[i] = nullptr;
		audio_stream_dtor(&sc->sc_pstreams[i]);
	}
	sc->sc_npfilters = 0;
}

int
audiodetach(device_t self, int)
{
	struct audio_softc *sc = (struct audio_softc *)device_private(self);
	if (sc->sc_lock != nullptr) {
		mutex_enter(sc->sc_lock);
		// The flag is set before the wakeup. Sleepers in read, write and drain test it when they
		// return from audio_waitio and leave with EIO; in the other order they could go back to
		// sleep.
		sc->sc_dying = true;
		cv_broadcast(&sc->sc_wchan);
		cv_broadcast(&sc->sc_rchan);
		mutex_exit(sc->sc_lock);
	}
	const int maj = cdevsw_lookup_major(&audio_cdevsw);
	const int mn = device_unit(self);
	// Each unit has four nodes with different minor numbers, so each is revoked on its own before
	// the memory behind them goes away.
	vdevgone(maj, mn | SOUND_DEVICE, mn | SOUND_DEVICE, VCHR);
	vdevgone(maj, mn | AUDIO_DEVICE, mn | AUDIO_DEVICE, VCHR);
	vdevgone(maj, mn | AUDIOCTL_DEVICE, mn | AUDIOCTL_DEVICE, VCHR);
	vdevgone(maj, mn | MIXER_DEVICE, mn | MIXER_DEVICE, VCHR);
	pmf_event_deregister(self, EV_VOLUME_DOWN, audio_volume_down, true);
	pmf_event_deregister(self, EV_VOLUME_UP, audio_volume_up, true);
	pmf_event_deregister(self, EV_VOLUME_TOGGLE, audio_volume_toggle, true);
	pmf_device_deregister(self);
	audio_free_ring(sc, &sc->sc_rr);
	audio_free_ring(sc, &sc->sc_pr);
	destroy_chains(sc);
	if (sc->sc_mixer_state != nullptr) {
		kmem_free(sc->sc_mixer_state,
		    (size_t)(sc->sc_nmixer_states + 1) * sizeof(struct mixer_ctrl));
		sc->sc_mixer_state = nullptr;
	}
	while (sc->sc_async_mixer != nullptr) {
		struct mixer_asyncs *m = sc->sc_async_mixer;
		sc->sc_async_mixer = m->next;
		kmem_free(m, sizeof(*m));
	}
	if (sc->sc_sih_rd != nullptr)
		softint_disestablish(sc->sc_sih_rd);
	if (sc->sc_sih_wr != nullptr)
		softint_disestablish(sc->sc_sih_wr);
	sc->sc_sih_rd = sc->sc_sih_wr = nullptr;
	seldestroy(&sc->sc_rsel);
	seldestroy(&sc->sc_wsel);
	cv_destroy(&sc->sc_rchan);
	cv_destroy(&sc->sc_wchan);
	cv_destroy(&sc->sc_lchan);
	return 0;
}

} // namespace

// Block sizes, rings and water marks.

void
audio_calc_blksize(struct audio_softc *sc, int mode)
{
	// A size the program chose is kept until it asks for 0 or the defaults are set again.
	if (sc->sc_blkset)
		return;
	struct audio_ringbuffer *rb = mode == AUMODE_PLAY ? &sc->sc_pr : &sc->sc_rr;
	const struct audio_params *p = &rb->s.param;
	// In 64 bits: a program's rate may be near 2^32.
	uint64_t bs = (uint64_t)p->sample_rate * (u_int)audio_blk_ms / 1000;
	// For the default format 8000 * 50 / 1000 is 400 samples, and with one channel of 8 bits that
	// makes 400 bytes. This is only a wish, which audio_init_ringbuffer fits to the ring and the
	// driver.
	bs = bs * p->channels * p->precision / 8;
	rb->blksize = bs > (uint64_t)INT32_MAX ? INT32_MAX : (int)bs;
}

// Divides the ring into whole blocks and empties it, resetting its counters and its mapped state.
// It must not run while the hardware still works through the ring by the old division.
void
audio_init_ringbuffer(struct audio_softc *sc, struct audio_ringbuffer *rp, int mode)
{
	int blksize = rp->blksize;
	if (blksize < 32)
		blksize = 32;
	// A third of the ring at most leaves room for three blocks before rounding: one playing, one
	// ready and one being filled. Masking to a multiple of 16 comes next, and the driver has the
	// last word.
	if (blksize > (int)(rp->s.bufsize / 3))
		blksize = (int)(rp->s.bufsize / 3);
	blksize &= ~15;
	if (sc->sc_hwif->round_blocksize != nullptr)
		blksize = sc->sc_hwif->round_blocksize(sc->sc_hwhdl, blksize, mode, &rp->s.param);
	if (blksize <= 0)
		panic("audio_init_ringbuffer: blksize");
	rp->blksize = blksize;
	rp->maxblks = (int)(rp->s.bufsize / (size_t)blksize);
	// Bytes past the last whole block are left out. A ring of 4096 bytes with blocks of 400 has 10
	// blocks and ends at 4000, so a block never straddles the wrap.
	rp->s.end = rp->s.start + blksize * rp->maxblks;
	rp->s.inp = rp->s.outp = rp->s.start;
	rp->s.used = 0;
	rp->stamp = rp->stamp_last = rp->fstamp = rp->drops = 0;
	rp->copying = rp->needfill = rp->mmapped = 0;
}

// Divides both rings again, but tells the driver about a ring only when the mode uses that
// direction. Callers hold the interrupt lock and restart the transfer themselves afterwards.
int
audio_initbufs(struct audio_softc *sc)
{
	KASSERT(mutex_owned(sc->sc_intr_lock));
	const struct audio_hw_if *hw = sc->sc_hwif;
	if (audio_can_capture(sc)) {
		audio_init_ringbuffer(sc, &sc->sc_rr, AUMODE_RECORD);
		if (hw->init_input != nullptr && (sc->sc_mode & AUMODE_RECORD)) {
			const int error = hw->init_input(sc->sc_hwhdl, sc->sc_rr.s.start,
			    ring_len(&sc->sc_rr.s));
			if (error != 0)
				return error;
		}
	}
	if (audio_can_playback(sc)) {
		audio_init_ringbuffer(sc, &sc->sc_pr, AUMODE_PLAY);
		sc->sc_sil_count = 0;
		if (hw->init_output != nullptr && (sc->sc_mode & AUMODE_PLAY))
			return hw->init_output(sc->sc_hwhdl, sc->sc_pr.s.start,
			    ring_len(&sc->sc_pr.s));
	}
	return 0;
}

// The marks are in bytes of the program's side of each direction, which with converters is not the
// ring. Writers are filled up to the whole buffer and woken at three quarters, so a 4000 byte
// buffer wakes them at 3000. Recording has a low mark of 0, which makes a single byte enough for
// poll to report input. It must be called again when a block size or one of those streams changes.
void
audio_calcwater(struct audio_softc *sc)
{
	struct audio_ringbuffer *pr = &sc->sc_pr, *rr = &sc->sc_rr;
	pr->usedhigh = ring_len(sc->sc_pustream);
	pr->usedlow = pr->usedhigh * 3 / 4;
	if (pr->usedlow == pr->usedhigh)
		pr->usedlow -= pr->blksize;
	rr->usedhigh = ring_len(sc->sc_rustream) - rr->blksize;
	rr->usedlow = 0;
}

int
audiostartp(struct audio_softc *sc)
{
	KASSERT(mutex_owned(sc->sc_intr_lock));
	if (!audio_can_playback(sc))
		return EINVAL;
	struct audio_ringbuffer *pr = &sc->sc_pr;
	// With less than a block queued there is nothing to start, and that is not an error. Writers
	// are woken to bring more, and sc_pbus stays false so that the next write tries again. A
	// mapped ring is always played, because the program fills it without the counts knowing.
	if (!pr->mmapped && pr->s.used < pr->blksize) {
		cv_broadcast(&sc->sc_wchan);
		return 0;
	}
	const struct audio_hw_if *hw = sc->sc_hwif;
	int error;
	// A driver with trigger_output is given the whole ring once and goes round it by itself. One
	// without it gets a single block, and audio_pint has to start each following one.
	if (hw->trigger_output != nullptr)
		error = hw->trigger_output(sc->sc_hwhdl, pr->s.start, pr->s.end, pr->blksize,
		    audio_pint, sc, &pr->s.param);
	else
		error = hw->start_output(sc->sc_hwhdl, pr->s.outp, pr->blksize, audio_pint, sc);
	if (error == 0)
		sc->sc_pbus = true;
	return error;
}

int
audiostartr(struct audio_softc *sc)
{
	KASSERT(mutex_owned(sc->sc_intr_lock));
	if (!audio_can_capture(sc))
		return EINVAL;
	struct audio_ringbuffer *rr = &sc->sc_rr;
	const struct audio_hw_if *hw = sc->sc_hwif;
	int error;
	if (hw->trigger_input != nullptr)
		error = hw->trigger_input(sc->sc_hwhdl, rr->s.start, rr->s.end, rr->blksize,
		    audio_rint, sc, &rr->s.param);
	else
		error = hw->start_input(sc->sc_hwhdl, rr->s.start, rr->blksize, audio_rint, sc);
	if (error == 0)
		sc->sc_rbus = true;
	return error;
}

// Stops both directions, wakes their sleepers and also lifts a pause. Callers that want to
// continue must save sc_pbus and sc_rbus beforehand, as audiosetinfo and the flush request do.
void
audio_clear(struct audio_softc *sc)
{
	KASSERT(mutex_owned(sc->sc_intr_lock));
	if (sc->sc_rbus) {
		cv_broadcast(&sc->sc_rchan);
		sc->sc_hwif->halt_input(sc->sc_hwhdl);
		sc->sc_rbus = false;
		sc->sc_rr.pause = 0;
	}
	if (sc->sc_pbus) {
		cv_broadcast(&sc->sc_wchan);
		sc->sc_hwif->halt_output(sc->sc_hwhdl);
		sc->sc_pbus = false;
		sc->sc_pr.pause = 0;
	}
}

void
audio_clear_intr_unlocked(struct audio_softc *sc)
{
	mutex_enter(sc->sc_intr_lock);
	audio_clear(sc);
	mutex_exit(sc->sc_intr_lock);
}

namespace {

// Silence into the play ring, remembering the one region known silent
// so that repeated underruns do not rewrite it.
void
audio_pint_silence(struct audio_softc *sc, struct audio_ringbuffer *cb, uint8_t *at, int n)
{
	const int len = ring_len(&cb->s);
	if (sc->sc_sil_count == 0) {
		sc->sc_sil_start = at;
		sc->sc_sil_count = n;
	} else {
		// Offsets are compared after the position is unwrapped. With a 4000 byte ring, a silent
		// region at 3600 of 800 bytes and a request at 0 for 400, the request counts as 4000 to
		// 4400, lies inside and is not written again.
		int q = (int)(at - cb->s.start);
		const int s = (int)(sc->sc_sil_start - cb->s.start);
		if (q < s)
			q += len;
		if (q >= s && q + n <= s + sc->sc_sil_count)
			return;
		if (q >= s && q + n > s + sc->sc_sil_count)
			sc->sc_sil_count = q + n - s;
	}
	stream_silence(&cb->s, at, n);
}

// Bytes still inside the converters, each stream counted in its own format. The sum serves as a
// test for empty, not as a length of sound.
int
pfilters_used(const struct audio_softc *sc)
{
	int used = 0;
	for (int i = 0; i < sc->sc_npfilters; i++)
		used += sc->sc_pstreams[i].used;
	return used;
}

// A partial last block left to the play interrupt would be padded and
// counted as dropped as it starts, waking a drain while it still plays:
// pad it as data.
void
pad_last_block(struct audio_softc *sc, struct audio_ringbuffer *cb)
{
	// With blocks of 400 and the input position at 1050, 250 bytes of the last block are filled
	// and 150 bytes of silence complete it. They are added to the ring's count like data, so the
	// block is played as a full one. On a block boundary nothing is added.
	const int part = (int)((cb->s.inp - cb->s.start) % cb->blksize);
	if (part == 0)
		return;
	stream_silence(&cb->s, cb->s.inp, cb->blksize - part);
	audio_stream_add_inp(&cb->s, cb->blksize - part);
	sc->sc_sil_count = 0;
}

} // namespace

// Called by the driver each time a block has been played, with the interrupt lock held. It
// releases that block, pulls more data through the converters, covers a shortage with silence,
// starts the next block where the driver needs that, and has the writers woken. It runs in
// interrupt context and so cannot copy from the program.
void
audio_pint(void *v)
{
	struct audio_softc *sc = (struct audio_softc *)v;
	KASSERT(mutex_owned(sc->sc_intr_lock));
	if (sc->sc_open == 0)
		return;
	const struct audio_hw_if *hw = sc->sc_hwif;
	struct audio_ringbuffer *cb = &sc->sc_pr;
	const int blksize = cb->blksize;
	const int len = ring_len(&cb->s);

	uint8_t *played = cb->s.outp;
	audio_stream_add_outp(&cb->s, blksize);
	cb->stamp += (u_int)blksize;
	// In a mapped ring the program places the data itself, so there is no shortage to detect and
	// nothing may be overwritten with silence.
	if (cb->mmapped) {
		if (hw->trigger_output == nullptr)
			(void)hw->start_output(sc->sc_hwhdl, cb->s.outp, blksize, audio_pint, sc);
		return;
	}
	// Hardware that fetches ahead of its interrupts (USB isochronous
	// slots) takes free ring bytes before an interrupt can find the ring
	// short: keep them silent from the moment they are free, not a lap old.
	stream_silence(&cb->s, played, blksize);
	// The chain is left alone while a write is copying, because that write runs the same
	// converters without the interrupt lock. At most two blocks are pulled, which bounds the time
	// spent here.
	if (sc->sc_npfilters > 0 && cb->s.used <= cb->usedlow && !cb->copying) {
		struct stream_filter *first = sc->sc_pfilters[0];
		struct stream_filter *last = sc->sc_pfilters[sc->sc_npfilters - 1];
		const int before = sc->sc_pustream->used;
		first->set_fetcher(first, &null_fetcher);
		(void)last->fetch_to(sc, (struct stream_fetcher *)last, &cb->s,
		    MIN(2 * blksize, len));
		// No input arrives during this run, so the fall in the first stream is what the converters
		// consumed. It is counted in the program's format, unlike stamp, which counts ring bytes.
		cb->fstamp += (u_int)(before - sc->sc_pustream->used);
		// The filters' last data is in the ring: the drain's padding.
		if (cb->draining && pfilters_used(sc) == 0)
			pad_last_block(sc, cb);
	}
	if (cb->s.used < blksize) {
		if (cb->copying) {
			// The writer owns the input position at this moment, so the padding is left to it. It
			// finds this flag when it takes the lock again.
			cb->needfill = 1;
		} else {
			// The shortage is filled to the next block boundary: 150 bytes when the position is
			// 250 into a block of 400, and a whole block when it is already on a boundary. Outside
			// a pause it counts as dropped, and audio_drain waits for exactly that count to move.
			const int d = blksize - (int)((cb->s.inp - cb->s.start) % blksize);
			if (!cb->pause) {
				cb->drops += (u_int)d;
				// Remembered so that a program that does not ask for all its data to be played can
				// skip as much and stay in step with real time.
				sc->sc_playdrop += d;
			} else {
				cb->pdrops += (u_int)d;
			}
			audio_pint_silence(sc, cb, cb->s.inp, d);
			audio_stream_add_inp(&cb->s, d);
			// One more block is silenced ahead, without being counted as data, so that a late
			// writer does not let old sound be heard.
			if (cb->s.used + blksize < len)
				audio_pint_silence(sc, cb, cb->s.inp, blksize);
		}
	}
	if (hw->trigger_output == nullptr &&
	    hw->start_output(sc->sc_hwhdl, cb->s.outp, blksize, audio_pint, sc) != 0)
		audio_clear(sc);
	// Writers are woken only once the level is down to the low mark, which lets them refill a
	// larger piece at a time.
	if ((sc->sc_mode & AUMODE_PLAY) && !cb->pause &&
	    audio_stream_get_used(sc->sc_pustream) <= cb->usedlow && sc->sc_sih_wr != nullptr)
		softint_schedule(sc->sc_sih_wr);
	// On a half-duplex device in play mode a read returns silence at the pace of playback, so a
	// played block is also news for readers.
	if (!sc->sc_full_duplex && sc->sc_sih_rd != nullptr)
		softint_schedule(sc->sc_sih_rd);
}

// Called by the driver for each recorded block, with the interrupt lock held. The block is added
// to the ring, converted as far as the program's stream has room, and readers are woken through
// the soft interrupt.
void
audio_rint(void *v)
{
	struct audio_softc *sc = (struct audio_softc *)v;
	KASSERT(mutex_owned(sc->sc_intr_lock));
	if (sc->sc_open == 0)
		return;
	const struct audio_hw_if *hw = sc->sc_hwif;
	struct audio_ringbuffer *cb = &sc->sc_rr;
	const int blksize = cb->blksize;

	audio_stream_add_inp(&cb->s, blksize);
	cb->stamp += (u_int)blksize;
	if (cb->mmapped) {
		if (hw->trigger_input == nullptr)
			(void)hw->start_input(sc->sc_hwhdl, cb->s.inp, blksize, audio_rint, sc);
		return;
	}
	if (!cb->pause && sc->sc_nrfilters > 0) {
		struct stream_filter *first = sc->sc_rfilters[0];
		struct stream_filter *last = sc->sc_rfilters[sc->sc_nrfilters - 1];
		const int before = sc->sc_rustream->used;
		first->set_fetcher(first, &null_fetcher);
		(void)last->fetch_to(sc, (struct stream_fetcher *)last, sc->sc_rustream,
		    ring_len(sc->sc_rustream));
		cb->fstamp += (u_int)(sc->sc_rustream->used - before);
	}
	// While paused the new block is discarded at once and counted apart from the real losses in
	// drops.
	if (cb->pause) {
		audio_stream_add_outp(&cb->s, blksize);
		cb->pdrops += (u_int)blksize;
	} else if (cb->s.used + blksize > ring_len(&cb->s) && !cb->copying) {
		audio_stream_add_outp(&cb->s, blksize);
		cb->drops += (u_int)blksize;
	}
	if (hw->trigger_input == nullptr &&
	    hw->start_input(sc->sc_hwhdl, cb->s.inp, blksize, audio_rint, sc) != 0)
		audio_clear(sc);
	if (sc->sc_sih_rd != nullptr)
		softint_schedule(sc->sc_sih_rd);
}

namespace {

void
audio_softintr(struct audio_softc *sc, kcondvar_t *cv, struct selinfo *sel)
{
	// Waiters hold this lock from their test until they sleep, and the wakeup takes it too, so one
	// cannot slip in between. The hardware interrupt holds only sc_intr_lock, which is why it
	// leaves this work to a soft interrupt.
	mutex_enter(sc->sc_lock);
	cv_broadcast(cv);
	selnotify(sel, 0, NOTE_SUBMIT);
	const pid_t pid = sc->sc_async_audio;
	mutex_exit(sc->sc_lock);
	// The signal is sent after sc_lock is released, so that it is not held while proc_lock is
	// taken. A process id is stored and not a pointer, and a process that has gone is simply not
	// found.
	if (pid != 0) {
		mutex_enter(proc_lock);
		struct proc *p = proc_find(pid);
		if (p != nullptr)
			psignal(p, SIGIO);
		mutex_exit(proc_lock);
	}
}

} // namespace

void
audio_softintr_rd(void *v)
{
	struct audio_softc *sc = (struct audio_softc *)v;
	audio_softintr(sc, &sc->sc_rchan, &sc->sc_rsel);
}

void
audio_softintr_wr(void *v)
{
	struct audio_softc *sc = (struct audio_softc *)v;
	audio_softintr(sc, &sc->sc_wchan, &sc->sc_wsel);
}

// Read, write, drain.

namespace {

int
audio_read(struct audio_softc *sc, struct uio *uio, int ioflag)
{
	KASSERT(mutex_owned(sc->sc_lock));
	struct audio_ringbuffer *cb = &sc->sc_rr;
	if (cb->mmapped)
		return EINVAL;
	const int resid0 = (int)uio->uio_resid;
	int error = 0;
	// A nonblocking call that already moved data ends as a success with a short count. EWOULDBLOCK
	// is returned only when nothing was moved, and -1 stands for the first case.
	auto would_block = [&] { return (int)uio->uio_resid == resid0 ? EWOULDBLOCK : -1; };

	// A device that is playing and cannot record at the same time still answers reads, with as
	// many bytes of silence as have been played. With stamp at 1200 and sc_wstamp at 800, 400
	// bytes are due, and they go out as three pieces of 128 and one of 16.
	if (!sc->sc_full_duplex && (sc->sc_mode & AUMODE_PLAY)) {
		uint8_t zero[128];
		audio_fill_silence(&sc->sc_rparams, zero, (int)sizeof(zero));
		while (uio->uio_resid > 0 && error == 0) {
			mutex_enter(sc->sc_intr_lock);
			while (sc->sc_pr.stamp <= sc->sc_wstamp) {
				mutex_exit(sc->sc_intr_lock);
				if (ioflag & IO_NDELAY) {
					const int e = would_block();
					return e < 0 ? 0 : e;
				}
				error = audio_waitio(sc, &sc->sc_rchan);
				if (sc->sc_dying)
					error = EIO;
				if (error != 0)
					return error;
				mutex_enter(sc->sc_intr_lock);
			}
			// The amount is fixed under the interrupt lock and copied after it is released, since
			// the copy to the program may sleep.
			int n = (int)MIN(sc->sc_pr.stamp - sc->sc_wstamp, (u_int)uio->uio_resid);
			mutex_exit(sc->sc_intr_lock);
			while (n > 0 && error == 0) {
				const int k = MIN(n, (int)sizeof(zero));
				mutex_exit(sc->sc_lock);
				error = uiomove(zero, (size_t)k, uio);
				mutex_enter(sc->sc_lock);
				sc->sc_wstamp += (u_int)k;
				n -= k;
			}
		}
		return error;
	}

	mutex_enter(sc->sc_intr_lock);
	while (uio->uio_resid > 0 && error == 0) {
		struct audio_stream *us = sc->sc_rustream;
		while (us->used <= 0) {
			// Recording starts with the first read that finds nothing, so no sound is captured
			// before a program asks for it. While paused it only waits.
			if (!sc->sc_rbus && !cb->pause) {
				error = audiostartr(sc);
				if (error != 0)
					goto out;
			}
			if (ioflag & IO_NDELAY) {
				const int e = would_block();
				error = e < 0 ? 0 : e;
				goto out;
			}
			mutex_exit(sc->sc_intr_lock);
			error = audio_waitio(sc, &sc->sc_rchan);
			mutex_enter(sc->sc_intr_lock);
			if (sc->sc_dying)
				error = EIO;
			if (error != 0)
				goto out;
			// The sleep let other requests in, and a format change may have replaced the
			// converters, so the stream is looked up again.
			us = sc->sc_rustream;
		}
		uint8_t *outp = us->outp;
		const int cc = MIN(MIN(us->used, (int)(us->end - outp)), (int)uio->uio_resid);
		// With this set, audio_rint does not move the output position to make room, so the bytes
		// being copied stay in place although both locks are released.
		cb->copying = 1;
		mutex_exit(sc->sc_intr_lock);
		mutex_exit(sc->sc_lock);
		const int before = (int)uio->uio_resid;
		error = uiomove(outp, (size_t)cc, uio);
		mutex_enter(sc->sc_lock);
		mutex_enter(sc->sc_intr_lock);
		// Only what reached the program is removed. After a copy that failed half way, the rest
		// stays for the next read.
		audio_stream_add_outp(us, before - (int)uio->uio_resid);
		cb->copying = 0;
	}
out:
	mutex_exit(sc->sc_intr_lock);
	return error;
}

int
audio_write(struct audio_softc *sc, struct uio *uio, int ioflag)
{
	KASSERT(mutex_owned(sc->sc_lock));
	struct audio_ringbuffer *cb = &sc->sc_pr;
	if (cb->mmapped)
		return EINVAL;
	if (uio->uio_resid == 0) {
		// An empty write plays nothing but is counted, and audiogetinfo reports the count as eof.
		// Programs can use it as a marker between pieces of sound.
		sc->sc_eof++;
		return 0;
	}
	// While the device records in half duplex, written data is accepted and thrown away, so a
	// program doing both is not stopped.
	if (!sc->sc_full_duplex && (sc->sc_mode & AUMODE_RECORD)) {
		uio_skip(uio, (int)uio->uio_resid);
		return 0;
	}
	// Data the hardware did not wait for is skipped to catch up. After 400 bytes of inserted
	// silence, a write of 1000 plays only its last 600. With AUMODE_PLAY_ALL, which open sets,
	// nothing is skipped.
	if (!(sc->sc_mode & AUMODE_PLAY_ALL) && sc->sc_playdrop > 0) {
		const int n = MIN(sc->sc_playdrop, (int)uio->uio_resid);
		uio_skip(uio, n);
		sc->sc_playdrop -= n;
		if (uio->uio_resid == 0)
			return 0;
	}
	const int resid0 = (int)uio->uio_resid;
	int error = 0;
	mutex_enter(sc->sc_intr_lock);
	while (uio->uio_resid > 0 && error == 0) {
		while (audio_stream_get_used(sc->sc_pustream) >= cb->usedhigh) {
			if (ioflag & IO_NDELAY) {
				if ((int)uio->uio_resid == resid0)
					error = EWOULDBLOCK;
				goto out;
			}
			mutex_exit(sc->sc_intr_lock);
			error = audio_waitio(sc, &sc->sc_wchan);
			mutex_enter(sc->sc_intr_lock);
			if (sc->sc_dying)
				error = EIO;
			if (error != 0)
				goto out;
		}
		cb->copying = 1;
		// The copy and conversion work on this private copy of the ring's positions, so they can
		// run without the interrupt lock. The bytes themselves go straight into the shared ring,
		// in the free part that the interrupt does not hand out yet.
		struct audio_stream stream = cb->s;
		const int used0 = stream.used;
		uint8_t *inp0 = stream.inp;
		mutex_exit(sc->sc_intr_lock);

		struct uio_fetcher ufetcher;
		uio_fetcher_init(&ufetcher, uio, cb->usedhigh);
		int consumed = 0;
		if (sc->sc_npfilters > 0) {
			struct stream_filter *first = sc->sc_pfilters[0];
			struct stream_filter *last = sc->sc_pfilters[sc->sc_npfilters - 1];
			const int before = sc->sc_pustream->used;
			first->set_fetcher(first, &ufetcher.base);
			error = last->fetch_to(sc, (struct stream_fetcher *)last, &stream,
			    MIN(2 * cb->blksize, ring_len(&stream)));
			if (error != 0)
				error = ufetcher.base.fetch_to(sc, &ufetcher.base, sc->sc_pustream,
				    cb->usedhigh);
			// What the converters used is what was there, plus what came in, less what is left:
			// 100 + 400 - 50 gives 450 bytes.
			consumed = before + ufetcher.copied - sc->sc_pustream->used;
		} else {
			error = ufetcher.base.fetch_to(sc, &ufetcher.base, &stream, cb->usedhigh);
		}

		mutex_enter(sc->sc_intr_lock);
		if (sc->sc_npfilters > 0)
			cb->fstamp += (u_int)consumed;
		// The amount added is applied as a difference, because the interrupt may have played a
		// block meanwhile. With 800 bytes before, 1200 in the copy and 400 played since, the ring
		// ends at 800. The input position can be taken over whole, since the interrupt leaves it
		// alone while copying is set.
		cb->s.used += stream.used - used0;
		cb->s.inp = stream.inp;
		// New data may lie over the region remembered as silent, so that memory is dropped.
		// Otherwise a later underrun could skip silencing bytes that now hold sound.
		sc->sc_sil_count = 0;
		int pad = 0;
		// If the interrupt ran short during the copy and the write did not get past the block it
		// began in, that block is completed with silence. With blocks of 400 and a move from 800
		// to 1000, 200 bytes are added.
		if (cb->needfill && cb->s.inp > inp0 &&
		    (cb->s.inp - cb->s.start) / cb->blksize == (inp0 - cb->s.start) / cb->blksize)
			pad = cb->blksize - (int)((cb->s.inp - cb->s.start) % cb->blksize);
		cb->needfill = 0;
		cb->copying = 0;
		if (pad > 0) {
			stream_silence(&cb->s, cb->s.inp, pad);
			audio_stream_add_inp(&cb->s, pad);
		}
		// Starting is tried after each pass. Until a full block is queued audiostartp does
		// nothing, so playback begins with the first complete block.
		if (!sc->sc_pbus && !cb->pause) {
			const int e = audiostartp(sc);
			if (error == 0)
				error = e;
		}
		// A pass that moved nothing and reported no error would otherwise repeat forever.
		if (ufetcher.copied == 0 && error == 0 && sc->sc_npfilters == 0)
			break;
	}
out:
	mutex_exit(sc->sc_intr_lock);
	return error;
}

} // namespace

// Waits until everything queued has been played. It is called with the interrupt lock held and
// gives it up while sleeping, and it also gives up the device hold through audio_waitio. An empty
// device and a mapped ring return at once.
int
audio_drain(struct audio_softc *sc)
{
	KASSERT(mutex_owned(sc->sc_intr_lock));
	struct audio_ringbuffer *cb = &sc->sc_pr;
	if (cb->mmapped)
		return 0;
	const int held = pfilters_used(sc);
	if (cb->s.used + held <= 0)
		return 0;
	// Pad the last block now, or, while filter streams still hold what
	// comes before it, have the play interrupt pad it once they are empty.
	if (sc->sc_pbus && held == 0 && !cb->copying)
		pad_last_block(sc, cb);
	// Less than a block may have been written, in which case playback never started. Filling up to
	// the next boundary gives audiostartp the full block it needs.
	if (!sc->sc_pbus) {
		const int cc = cb->blksize - (int)((cb->s.inp - cb->s.start) % cb->blksize);
		stream_silence(&cb->s, cb->s.inp, cc);
		audio_stream_add_inp(&cb->s, cc);
		const int error = audiostartp(sc);
		if (error != 0)
			return error;
	}
	// Hardware that reads ahead of its interrupts (USB isochronous slots)
	// would play stale ring bytes past the data while we wait: silence the
	// whole free part, not just the block after the data.
	const int len = ring_len(&cb->s);
	if (cb->s.used < len && !cb->copying) {
		stream_silence(&cb->s, cb->s.inp, len - cb->s.used);
		sc->sc_sil_count = 0;
	}
	// The first underrun after this point means the hardware has run past the last data, so a
	// change in this count ends the wait. While paused, audio_pint counts elsewhere and the wait
	// would not end.
	const u_int drops = cb->drops;
	int error = 0;
	cb->draining = 1;
	while (cb->drops == drops && error == 0) {
		mutex_exit(sc->sc_intr_lock);
		error = audio_waitio(sc, &sc->sc_wchan);
		mutex_enter(sc->sc_intr_lock);
		if (sc->sc_dying)
			error = EIO;
	}
	cb->draining = 0;
	return error;
}

// Open and close.

namespace {

int
audio_open(dev_t dev, struct audio_softc *sc, int flags, int, struct lwp *)
{
	const struct audio_hw_if *hw = sc->sc_hwif;
	if (hw == nullptr)
		return ENXIO;
	if (((flags & FREAD) && (sc->sc_open & AUOPEN_READ)) ||
	    ((flags & FWRITE) && (sc->sc_open & AUOPEN_WRITE)))
		return EBUSY;
	int error;
	if (hw->open != nullptr) {
		mutex_enter(sc->sc_intr_lock);
		error = hw->open(sc->sc_hwhdl, flags & (FREAD | FWRITE));
		mutex_exit(sc->sc_intr_lock);
		if (error != 0)
			return error;
	}
	// Kept so that a failed open can put back the state of a direction that another node has open.
	const uint8_t was_open = sc->sc_open, was_mode = sc->sc_mode;
	// Counters and flags are reset only by the first open, because a second one may join a device
	// that is already running.
	if (was_open == 0) {
		sc->sc_async_audio = 0;
		sc->sc_sil_count = 0;
		sc->sc_rbus = sc->sc_pbus = false;
		sc->sc_eof = 0;
		sc->sc_playdrop = 0;
	}
	// A direction opened before through another node stays in use: this
	// open adds its own, and full duplex holds when both end up open.
	const int props = audio_get_props(sc);
	u_int mode = was_mode;
	if (!(was_open & AUOPEN_READ))
		mode &= ~AUMODE_RECORD;
	if (!(was_open & AUOPEN_WRITE))
		mode &= ~(AUMODE_PLAY | AUMODE_PLAY_ALL);
	if (flags & FREAD) {
		sc->sc_open |= AUOPEN_READ;
		mode |= AUMODE_RECORD;
	}
	if (flags & FWRITE) {
		sc->sc_open |= AUOPEN_WRITE;
		mode |= AUMODE_PLAY | AUMODE_PLAY_ALL;
	}
	mutex_enter(sc->sc_intr_lock);
	sc->sc_full_duplex = (sc->sc_open & AUOPEN_READ) && (sc->sc_open & AUOPEN_WRITE) &&
	    (props & AUDIO_PROP_FULLDUPLEX);
	mutex_exit(sc->sc_intr_lock);
	// This kind of node starts each open from the default format. The other keeps the format set
	// last and changes only the mode.
	if (audiodev(dev) == AUDIO_DEVICE) {
		error = audio_set_defaults(sc, mode);
	} else {
		struct audio_info ai;
		AUDIO_INITINFO(&ai);
		ai.mode = mode;
		error = audiosetinfo(sc, &ai);
	}
#ifdef DIAGNOSTIC
	// A driver that settled on no sample size would have the rings
	// run with blocks of no bytes.
	if (error == 0 && (sc->sc_pr.s.param.precision == 0 || sc->sc_rr.s.param.precision == 0)) {
		printf("audio_open: 0 precision\n");
		error = EINVAL;
	}
#endif
	if (error != 0) {
		mutex_enter(sc->sc_intr_lock);
		if (hw->close != nullptr)
			hw->close(sc->sc_hwhdl);
		sc->sc_open = was_open;
		sc->sc_mode = was_mode;
		mutex_exit(sc->sc_intr_lock);
		sc->sc_full_duplex = 0;
		return error;
	}
	audio_calcwater(sc);
	return 0;
}

int
audio_close(struct audio_softc *sc, int flags, int, struct lwp *)
{
	const struct audio_hw_if *hw = sc->sc_hwif;
	if (hw == nullptr)
		return ENXIO;
	mutex_enter(sc->sc_intr_lock);
	if ((flags & FREAD) && sc->sc_rbus) {
		// When one driver function stops both directions, calling it here would also cut off the
		// sound that is still to be drained below.
		if (!(sc->sc_full_duplex && hw->halt_input == hw->halt_output))
			hw->halt_input(sc->sc_hwhdl);
		sc->sc_rbus = false;
	}
	// Lowering the mark to a single block keeps the writer's wakeup quiet during the drain until
	// hardly anything is left.
	sc->sc_pr.usedlow = sc->sc_pr.blksize;
	if ((flags & FWRITE) && sc->sc_pbus) {
		// A paused device is not drained: the wait depends on a count that does not move during a
		// pause, so the close would hang.
		if (!sc->sc_pr.pause) {
			if (audio_drain(sc) == 0 && hw->drain != nullptr)
				(void)hw->drain(sc->sc_hwhdl);
		}
		hw->halt_output(sc->sc_hwhdl);
		sc->sc_pbus = false;
	}
	if (hw->close != nullptr)
		hw->close(sc->sc_hwhdl);
	// Only the directions this close covers end: another node may keep
	// the other one open.
	if (flags & FREAD) {
		sc->sc_open &= ~AUOPEN_READ;
		sc->sc_mode &= ~AUMODE_RECORD;
	}
	if (flags & FWRITE) {
		sc->sc_open &= ~AUOPEN_WRITE;
		sc->sc_mode &= ~(AUMODE_PLAY | AUMODE_PLAY_ALL);
	}
	sc->sc_full_duplex = 0;
	mutex_exit(sc->sc_intr_lock);
	if (sc->sc_open == 0)
		sc->sc_async_audio = 0;
	return 0;
}

} // namespace

// Resets both directions to the default format, frees the block size for computation and applies
// it all through audiosetinfo. Attachment passes mode 0, which sets up the format without starting
// either direction.
int
audio_set_defaults(struct audio_softc *sc, u_int mode)
{
	sc->sc_pparams = audio_default;
	sc->sc_rparams = audio_default;
	sc->sc_blkset = false;
	struct audio_info ai;
	AUDIO_INITINFO(&ai);
	ai.record.sample_rate = ai.play.sample_rate = audio_default.sample_rate;
	ai.record.encoding = ai.play.encoding = audio_default.encoding;
	ai.record.channels = ai.play.channels = audio_default.channels;
	ai.record.precision = ai.play.precision = audio_default.precision;
	ai.record.pause = ai.play.pause = 0;
	ai.mode = mode;
	return audiosetinfo(sc, &ai);
}

// Filter chains.

namespace {

// Builds the play converters from the program's format pp down to the hardware's. The driver lists
// them from the hardware side, so with two entries filters[1] is built first and takes pp, and
// filters[0] comes last and feeds the ring. The new chain is finished before the old one is
// touched, so a failure leaves the device as it was. sc_lock is dropped on the way and held again
// on return.
int
audio_setup_pfilters(struct audio_softc *sc, const struct audio_params *pp,
    struct stream_filter_list *pfilters)
{
	struct stream_filter *pf[AUDIO_MAX_FILTERS] = {};
	struct audio_stream ps[AUDIO_MAX_FILTERS] = {};
	const int n = pfilters->req_size;
	int built = 0;
	mutex_exit(sc->sc_lock);
	const struct audio_params *from_param = pp;
	for (int i = n - 1; i >= 0; i--, built++) {
		struct audio_params to = pfilters->filters[i].param;
		(void)audio_check_params(&to);
		pf[built] = pfilters->filters[i].factory(sc, from_param, &to);
		if (pf[built] == nullptr)
			break;
		// Each stream is the input buffer of the converter with the same index, so it has the
		// format that converter reads.
		if (audio_stream_ctor(&ps[built], from_param, AU_RING_SIZE) != 0) {
			pf[built]->dtor(pf[built]);
			pf[built] = nullptr;
			break;
		}
		if (built > 0)
			pf[built]->set_fetcher(pf[built], (struct stream_fetcher *)pf[built - 1]);
		from_param = &pfilters->filters[i].param;
	}
	// The entry that failed has cleaned up after itself, and built counts only the complete ones
	// before it, so each is released exactly once.
	if (built != n) {
		for (int i = 0; i < built; i++) {
			pf[i]->dtor(pf[i]);
			audio_stream_dtor(&ps[i]);
		}
		mutex_enter(sc->sc_lock);
		return EINVAL;
	}
	mutex_enter(sc->sc_lock);

	struct stream_filter *of[AUDIO_MAX_FILTERS];
	struct audio_stream os[AUDIO_MAX_FILTERS];
	// The exchange happens under the interrupt lock, so audio_pint sees either the old chain or
	// the new one and never a mixture.
	mutex_enter(sc->sc_intr_lock);
	const int on = sc->sc_npfilters;
	memcpy(of, sc->sc_pfilters, sizeof(of));
	memcpy(os, sc->sc_pstreams, sizeof(os));
	for (int i = 0; i < AUDIO_MAX_FILTERS; i++) {
		sc->sc_pfilters[i] = pf[i];
		sc->sc_pstreams[i] = ps[i];
	}
	sc->sc_npfilters = n;
	// Has to wait until the streams have been copied into the device structure. Pointers taken
	// earlier would lead to the local array, which is gone after the return.
	for (int i = 0; i < n; i++)
		sc->sc_pfilters[i]->set_inputbuffer(sc->sc_pfilters[i], &sc->sc_pstreams[i]);
	if (n == 0) {
		sc->sc_pr.s.param = *pp;
		sc->sc_pustream = &sc->sc_pr.s;
	} else {
		sc->sc_pr.s.param = pfilters->filters[0].param;
		sc->sc_pustream = &sc->sc_pstreams[0];
	}
	mutex_exit(sc->sc_intr_lock);

	// The old converters are destroyed after both locks are released. No interrupt can reach them
	// any more, since the arrays already hold the new ones.
	mutex_exit(sc->sc_lock);
	for (int i = 0; i < on; i++) {
		of[i]->dtor(of[i]);
		audio_stream_dtor(&os[i]);
	}
	mutex_enter(sc->sc_lock);
	return 0;
}

// The record chain runs in list order: filters[0] reads the hardware's format and the last one
// writes the program's format rp. Here each stream is the output of the converter with the same
// index, the opposite of the play side. The locking and the clean-up on failure are the same.
int
audio_setup_rfilters(struct audio_softc *sc, const struct audio_params *rp,
    struct stream_filter_list *rfilters)
{
	struct stream_filter *rf[AUDIO_MAX_FILTERS] = {};
	struct audio_stream rs[AUDIO_MAX_FILTERS] = {};
	const int n = rfilters->req_size;
	int built = 0;
	mutex_exit(sc->sc_lock);
	for (int i = 0; i < n; i++, built++) {
		struct audio_params from = rfilters->filters[i].param;
		(void)audio_check_params(&from);
		const struct audio_params *to =
		    i + 1 < n ? &rfilters->filters[i + 1].param : rp;
		rf[i] = rfilters->filters[i].factory(sc, &from, to);
		if (rf[i] == nullptr)
			break;
		if (audio_stream_ctor(&rs[i], to, AU_RING_SIZE) != 0) {
			rf[i]->dtor(rf[i]);
			rf[i] = nullptr;
			break;
		}
		if (i > 0)
			rf[i]->set_fetcher(rf[i], (struct stream_fetcher *)rf[i - 1]);
	}
	if (built != n) {
		for (int i = 0; i < built; i++) {
			rf[i]->dtor(rf[i]);
			audio_stream_dtor(&rs[i]);
		}
		mutex_enter(sc->sc_lock);
		return EINVAL;
	}
	mutex_enter(sc->sc_lock);

	struct stream_filter *of[AUDIO_MAX_FILTERS];
	struct audio_stream os[AUDIO_MAX_FILTERS];
	mutex_enter(sc->sc_intr_lock);
	const int on = sc->sc_nrfilters;
	memcpy(of, sc->sc_rfilters, sizeof(of));
	memcpy(os, sc->sc_rstreams, sizeof(os));
	for (int i = 0; i < AUDIO_MAX_FILTERS; i++) {
		sc->sc_rfilters[i] = rf[i];
		sc->sc_rstreams[i] = rs[i];
	}
	sc->sc_nrfilters = n;
	if (n == 0) {
		sc->sc_rr.s.param = *rp;
		sc->sc_rustream = &sc->sc_rr.s;
	} else {
		sc->sc_rr.s.param = rfilters->filters[0].param;
		// The first converter reads straight from the record ring and each later one from its
		// predecessor's output. The program then reads from the last stream.
		sc->sc_rfilters[0]->set_inputbuffer(sc->sc_rfilters[0], &sc->sc_rr.s);
		for (int i = 1; i < n; i++)
			sc->sc_rfilters[i]->set_inputbuffer(sc->sc_rfilters[i],
			    &sc->sc_rstreams[i - 1]);
		sc->sc_rustream = &sc->sc_rstreams[n - 1];
	}
	mutex_exit(sc->sc_intr_lock);

	mutex_exit(sc->sc_lock);
	for (int i = 0; i < on; i++) {
		of[i]->dtor(of[i]);
		audio_stream_dtor(&os[i]);
	}
	mutex_enter(sc->sc_lock);
	return 0;
}

} // namespace

// Set and status requests.

int
audiosetinfo(struct audio_softc *sc, struct audio_info *ai)
{
	KASSERT(mutex_owned(sc->sc_lock));
	const struct audio_hw_if *hw = sc->sc_hwif;
	if (hw == nullptr)
		return ENXIO;
	struct audio_dirinfo *r = &ai->record, *p = &ai->play;
	// What was running is noted now because halting clears the flags. The end of the function
	// restarts by these two, which a change of pause overrides.
	bool rbus = sc->sc_rbus, pbus = sc->sc_pbus;
	bool cleared = false, pausechange = false;
	int error = 0;
	// Halts the hardware at most once, and only when a setting needs it. A request that sets just
	// the volume therefore does not interrupt the sound.
	auto clear = [&] {
		if (!cleared) {
			audio_clear_intr_unlocked(sc);
			cleared = true;
		}
	};

	struct audio_params pp = sc->sc_pparams, rp = sc->sc_rparams;
	int np = 0, nr = 0;
	if (specified(p->sample_rate))
		pp.sample_rate = p->sample_rate, np++;
	if (specified(r->sample_rate))
		rp.sample_rate = r->sample_rate, nr++;
	if (specified(p->encoding))
		pp.encoding = p->encoding, np++;
	if (specified(r->encoding))
		rp.encoding = r->encoding, nr++;
	if (specified(p->precision))
		pp.precision = pp.validbits = p->precision, np++;
	if (specified(r->precision))
		rp.precision = rp.validbits = r->precision, nr++;
	if (specified(p->channels))
		pp.channels = p->channels, np++;
	if (specified(r->channels))
		rp.channels = r->channels, nr++;
	// Format fields for a direction the device lacks are ignored, not refused, so programs can
	// fill in both halves.
	if (!audio_can_capture(sc))
		nr = 0;
	if (!audio_can_playback(sc))
		np = 0;
	if (nr > 0 && (error = audio_check_params(&rp)) != 0)
		return error;
	if (np > 0 && (error = audio_check_params(&pp)) != 0)
		return error;

	const int oldpblksize = sc->sc_pr.blksize, oldrblksize = sc->sc_rr.blksize;
	struct audio_stream *oldpus = sc->sc_pustream, *oldrus = sc->sc_rustream;
	int setmode = 0;
	bool modechange = false;
	if (nr > 0) {
		clear();
		setmode |= AUMODE_RECORD;
	}
	if (np > 0) {
		clear();
		setmode |= AUMODE_PLAY;
	}
	if (specified(ai->mode)) {
		clear();
		sc->sc_mode = (uint8_t)ai->mode;
		if (sc->sc_mode & AUMODE_PLAY_ALL)
			sc->sc_mode |= AUMODE_PLAY;
		// Without full duplex, playing wins: a request for both modes ends up as play alone.
		if ((sc->sc_mode & AUMODE_PLAY) && !sc->sc_full_duplex)
			sc->sc_mode &= ~AUMODE_RECORD;
		modechange = true;
	}

	if (modechange || nr > 0 || np > 0) {
		const bool indep = (audio_get_props(sc) & AUDIO_PROP_INDEPENDENT) != 0;
		// On hardware whose directions share one format, the direction being set imposes its
		// format on the other. When both are set in one request neither is copied. This runs again
		// after set_params, because the driver may have changed the values.
		auto tie = [&] {
			if (indep)
				return;
			if (setmode == AUMODE_RECORD)
				pp = rp;
			else if (setmode == AUMODE_PLAY)
				rp = pp;
		};
		tie();
		struct stream_filter_list pfilters, rfilters;
		stream_filter_list_init(&pfilters);
		stream_filter_list_init(&rfilters);
		error = hw->set_params(sc->sc_hwhdl, setmode,
		    sc->sc_mode & (AUMODE_PLAY | AUMODE_RECORD), &pp, &rp, &pfilters, &rfilters);
		if (error != 0)
			goto cleanup;
		(void)audio_check_params(&pp);
		(void)audio_check_params(&rp);
		tie();
		// A mapped program writes hardware samples directly into the ring, so no converter can
		// stand in between.
		if (sc->sc_pr.mmapped && pfilters.req_size > 0) {
			error = EINVAL;
			goto cleanup;
		}
		if (setmode & AUMODE_PLAY) {
			if (audio_setup_pfilters(sc, &pp, &pfilters) != 0) {
				error = EINVAL;
				goto cleanup;
			}
		}
		if (setmode & AUMODE_RECORD) {
			if (audio_setup_rfilters(sc, &rp, &rfilters) != 0) {
				error = EINVAL;
				goto cleanup;
			}
		}
		// The program's formats are recorded only after both chains are in place, so that an error
		// leaves the old ones to be reported.
		sc->sc_pparams = pp;
		sc->sc_rparams = rp;
	}
	if (nr > 0 || np > 0) {
		audio_calc_blksize(sc, AUMODE_RECORD);
		audio_calc_blksize(sc, AUMODE_PLAY);
	}

	if (specified(p->port)) {
		clear();
		if ((error = au_set_port(sc, &sc->sc_outports, p->port)) != 0)
			goto cleanup;
	}
	if (specified(r->port)) {
		clear();
		if ((error = au_set_port(sc, &sc->sc_inports, r->port)) != 0)
			goto cleanup;
	}
	{
		u_int gain;
		u_char balance;
		// Gain and balance are set together, so the one not being changed is read first. Balance
		// is handled after gain and so picks up a gain given in the same request.
		if (specified(p->gain)) {
			au_get_gain(sc, &sc->sc_outports, &gain, &balance);
			if ((error = au_set_gain(sc, &sc->sc_outports, (int)p->gain, balance)) != 0)
				goto cleanup;
		}
		if (specified(r->gain)) {
			au_get_gain(sc, &sc->sc_inports, &gain, &balance);
			if ((error = au_set_gain(sc, &sc->sc_inports, (int)r->gain, balance)) != 0)
				goto cleanup;
		}
		if (specified_ch(p->balance)) {
			au_get_gain(sc, &sc->sc_outports, &gain, &balance);
			if ((error = au_set_gain(sc, &sc->sc_outports, (int)gain, p->balance)) != 0)
				goto cleanup;
		}
		if (specified_ch(r->balance)) {
			au_get_gain(sc, &sc->sc_inports, &gain, &balance);
			if ((error = au_set_gain(sc, &sc->sc_inports, (int)gain, r->balance)) != 0)
				goto cleanup;
		}
	}
	if (specified(ai->monitor_gain) && sc->sc_monitor_port != -1) {
		struct mixer_ctrl ct;
		memset(&ct, 0, sizeof(ct));
		ct.dev = sc->sc_monitor_port;
		ct.type = AUDIO_MIXER_VALUE;
		ct.un.value.num_channels = 1;
		ct.un.value.level[AUDIO_MIXER_LEVEL_MONO] = (uint8_t)ai->monitor_gain;
		if ((error = hw->set_port(sc->sc_hwhdl, &ct)) != 0)
			goto cleanup;
	}

	if (specified_ch(p->pause)) {
		sc->sc_pr.pause = p->pause != 0;
		pbus = !sc->sc_pr.pause;
		pausechange = true;
	}
	if (specified_ch(r->pause)) {
		sc->sc_rr.pause = r->pause != 0;
		rbus = !sc->sc_rr.pause;
		pausechange = true;
	}

	if (specified(ai->blocksize)) {
		// A size of 0 returns the choice to the device, and the size is computed from the block
		// duration again.
		if (ai->blocksize == 0) {
			clear();
			sc->sc_blkset = false;
			audio_calc_blksize(sc, AUMODE_RECORD);
			audio_calc_blksize(sc, AUMODE_PLAY);
		} else {
			sc->sc_blkset = true;
			const int bs = ai->blocksize > (u_int)INT32_MAX ? INT32_MAX : (int)ai->blocksize;
			int pbs = bs, rbs = bs;
			if (hw->round_blocksize != nullptr) {
				pbs = hw->round_blocksize(sc->sc_hwhdl, bs, AUMODE_PLAY,
				    &sc->sc_pr.s.param);
				rbs = hw->round_blocksize(sc->sc_hwhdl, bs, AUMODE_RECORD,
				    &sc->sc_rr.s.param);
			}
			// The sizes are compared after the driver's rounding, so asking for the size already
			// in use does not halt anything. The unrounded value is stored, since
			// audio_init_ringbuffer rounds it for each direction.
			if (pbs != sc->sc_pr.blksize || rbs != sc->sc_rr.blksize) {
				clear();
				sc->sc_pr.blksize = sc->sc_rr.blksize = bs;
			}
		}
	}

	if (specified(ai->mode)) {
		if (sc->sc_mode & AUMODE_PLAY) {
			if (hw->speaker_ctl != nullptr)
				hw->speaker_ctl(sc->sc_hwhdl, 1);
			sc->sc_wstamp = sc->sc_pr.stamp;
		}
		if ((sc->sc_mode & AUMODE_RECORD) &&
		    !(sc->sc_full_duplex && (sc->sc_mode & AUMODE_PLAY)) &&
		    hw->speaker_ctl != nullptr)
			hw->speaker_ctl(sc->sc_hwhdl, 0);
	}

	error = hw->commit_settings != nullptr ? hw->commit_settings(sc->sc_hwhdl) : 0;
	if (error == 0) {
		// Kept for audio_resume, which applies it again after the hardware has lost its state.
		sc->sc_ai = *ai;
		sc->sc_aivalid = true;
	}

cleanup:
	// Reached on success and on errors. Halted hardware needs its rings divided anew before it can
	// go on, and the old settings are still valid if the request failed. A failure of the restart
	// itself is what the caller gets to see.
	if (cleared || pausechange) {
		mutex_enter(sc->sc_intr_lock);
		int init_error = audio_initbufs(sc);
		// The rings start their count again: what a half-duplex read
		// owes is counted from there.
		if (init_error == 0 && modechange && (sc->sc_mode & AUMODE_PLAY))
			sc->sc_wstamp = sc->sc_pr.stamp;
		if (init_error == 0) {
			if (sc->sc_pr.blksize != oldpblksize || sc->sc_rr.blksize != oldrblksize ||
			    sc->sc_pustream != oldpus || sc->sc_rustream != oldrus)
				audio_calcwater(sc);
			if ((sc->sc_mode & AUMODE_PLAY) && pbus && !sc->sc_pbus)
				init_error = audiostartp(sc);
			if (init_error == 0 && (sc->sc_mode & AUMODE_RECORD) && rbus && !sc->sc_rbus)
				init_error = audiostartr(sc);
		}
		mutex_exit(sc->sc_intr_lock);
		if (init_error != 0)
			return init_error;
	}

	struct audio_ringbuffer *pr = &sc->sc_pr;
	if (specified(ai->hiwat)) {
		u_int blks = ai->hiwat;
		// The high mark is kept between two blocks and the whole ring, and the low mark below at
		// least one block less than that. With blocks of 400, a high mark of 4 and a low mark of 6
		// in a ring of ten, the marks come out as 1600 and 2400, and the low one is then pulled
		// down to 1200.
		if (blks > (u_int)pr->maxblks)
			blks = (u_int)pr->maxblks;
		if (blks < 2)
			blks = 2;
		pr->usedhigh = pr->blksize * (int)blks;
	}
	if (specified(ai->lowat)) {
		u_int blks = ai->lowat;
		if (blks > (u_int)(pr->maxblks - 1))
			blks = (u_int)(pr->maxblks - 1);
		pr->usedlow = pr->blksize * (int)blks;
	}
	if ((specified(ai->hiwat) || specified(ai->lowat)) &&
	    pr->usedhigh - pr->blksize < pr->usedlow)
		pr->usedlow = pr->usedhigh - pr->blksize;
	return error;
}

int
audiogetinfo(struct audio_softc *sc, struct audio_info *ai, int buf_only_mode)
{
	KASSERT(mutex_owned(sc->sc_lock));
	if (sc->sc_hwif == nullptr)
		return ENXIO;
	memset(ai, 0, sizeof(*ai));
	struct audio_dirinfo *r = &ai->record, *p = &ai->play;
	p->sample_rate = sc->sc_pparams.sample_rate;
	r->sample_rate = sc->sc_rparams.sample_rate;
	p->channels = sc->sc_pparams.channels;
	r->channels = sc->sc_rparams.channels;
	p->precision = sc->sc_pparams.precision;
	r->precision = sc->sc_rparams.precision;
	p->encoding = sc->sc_pparams.encoding;
	r->encoding = sc->sc_rparams.encoding;
	// A caller interested only in the buffers skips the mixer queries, which have to ask the
	// driver.
	if (!buf_only_mode) {
		r->port = (u_int)au_get_port(sc, &sc->sc_inports);
		p->port = (u_int)au_get_port(sc, &sc->sc_outports);
		r->avail_ports = sc->sc_inports.allports;
		p->avail_ports = sc->sc_outports.allports;
		au_get_gain(sc, &sc->sc_inports, &r->gain, &r->balance);
		au_get_gain(sc, &sc->sc_outports, &p->gain, &p->balance);
		if (sc->sc_monitor_port != -1) {
			struct mixer_ctrl ct;
			memset(&ct, 0, sizeof(ct));
			ct.dev = sc->sc_monitor_port;
			ct.type = AUDIO_MIXER_VALUE;
			ct.un.value.num_channels = 1;
			if (sc->sc_hwif->get_port(sc->sc_hwhdl, &ct) == 0)
				ai->monitor_gain = ct.un.value.level[AUDIO_MIXER_LEVEL_MONO];
		}
	}
	if (sc->sc_pustream != nullptr) {
		p->seek = (u_int)sc->sc_pustream->used;
		p->buffer_size = (u_int)sc->sc_pustream->bufsize;
	}
	if (sc->sc_rustream != nullptr) {
		r->seek = (u_int)sc->sc_rustream->used;
		r->buffer_size = (u_int)sc->sc_rustream->bufsize;
	}
	const struct audio_ringbuffer *pr = &sc->sc_pr, *rr = &sc->sc_rr;
	// Positions are given in the program's format. Without converters that is the ring's own
	// count, otherwise the count of converted bytes. Inserted silence or lost input is subtracted.
	p->samples = (sc->sc_pustream == &pr->s ? pr->stamp : pr->fstamp) - pr->drops;
	r->samples = (sc->sc_rustream == &rr->s ? rr->stamp : rr->fstamp) - rr->drops;
	p->eof = (u_int)sc->sc_eof;
	r->eof = 0;
	p->pause = pr->pause;
	r->pause = rr->pause;
	p->error = pr->drops != 0;
	r->error = rr->drops != 0;
	p->waiting = r->waiting = 0;
	p->open = (sc->sc_open & AUOPEN_WRITE) != 0;
	r->open = (sc->sc_open & AUOPEN_READ) != 0;
	p->active = sc->sc_pbus;
	r->active = sc->sc_rbus;
	ai->blocksize = (u_int)pr->blksize;
	if (pr->blksize > 0) {
		ai->hiwat = (u_int)(pr->usedhigh / pr->blksize);
		ai->lowat = (u_int)(pr->usedlow / pr->blksize);
	}
	ai->mode = sc->sc_mode;
	return 0;
}

// Requests, poll, kqueue and mapping.

namespace {

int
audio_ioctl(dev_t, struct audio_softc *sc, u_long cmd, void *addr, int flag, struct lwp *l)
{
	const struct audio_hw_if *hw = sc->sc_hwif;
	if (hw == nullptr)
		return ENXIO;
	// Mixer requests are also accepted on the audio nodes, so a program can set volumes without
	// opening a second one.
	if (IOCGROUP(cmd) == 'M')
		return mixer_ioctl(sc, cmd, addr, flag, l);
	int error = 0;
	switch (cmd) {
	case FIONBIO:
		return 0;
	case FIOASYNC:
		if (*(int *)addr) {
			// One process at a time can ask for signals, and a second is refused until the first
			// has turned them off or the device is closed.
			if (sc->sc_async_audio != 0)
				return EBUSY;
			sc->sc_async_audio = curproc->p_pid;
		} else {
			sc->sc_async_audio = 0;
		}
		return 0;
	case AUDIO_FLUSH: {
		mutex_enter(sc->sc_intr_lock);
		// Saved because audio_clear resets both flags. Flushing discards the queued data but
		// leaves a running direction running, as far as there is something to play.
		const bool rbus = sc->sc_rbus, pbus = sc->sc_pbus;
		audio_clear(sc);
		error = audio_initbufs(sc);
		if (error == 0) {
			if ((sc->sc_mode & AUMODE_PLAY) && pbus)
				error = audiostartp(sc);
			if (error == 0 && (sc->sc_mode & AUMODE_RECORD) && rbus)
				error = audiostartr(sc);
		}
		mutex_exit(sc->sc_intr_lock);
		return error;
	}
	case AUDIO_PERROR:
		*(int *)addr = (int)sc->sc_pr.drops;
		return 0;
	case AUDIO_RERROR:
		*(int *)addr = (int)sc->sc_rr.drops;
		return 0;
	case AUDIO_GETIOFFS:
	case AUDIO_GETOOFFS: {
		struct audio_offset *ao = (struct audio_offset *)addr;
		const bool play = cmd == AUDIO_GETOOFFS;
		struct audio_ringbuffer *rb = play ? &sc->sc_pr : &sc->sc_rr;
		struct audio_stream *us = play ? sc->sc_pustream : sc->sc_rustream;
		mutex_enter(sc->sc_intr_lock);
		const u_int c = us == &rb->s ? rb->stamp : rb->fstamp;
		const int bs = rb->blksize > 0 ? rb->blksize : 1;
		ao->samples = c;
		// Counts block boundaries crossed since the last query and not the bytes divided by the
		// block size. With blocks of 400 and positions 700 and 1300 the result is 3 - 1, that is
		// 2.
		ao->deltablks = c / (u_int)bs - rb->stamp_last / (u_int)bs;
		rb->stamp_last = c;
		if (play) {
			// For playing, the offset is that of the block after the one being played, the next
			// place a program may fill. At the end of the buffer it returns to 0.
			int off = (int)(us->outp - us->start) + bs;
			if (us->start + off >= us->end)
				off = 0;
			ao->offset = (u_int)off;
		} else {
			ao->offset = (u_int)(us->inp - us->start);
		}
		mutex_exit(sc->sc_intr_lock);
		return 0;
	}
	case AUDIO_WPENDING:
		*(int *)addr = sc->sc_pustream != nullptr ? sc->sc_pustream->used : 0;
		return 0;
	case FIONREAD:
		*(int *)addr = sc->sc_rustream != nullptr ? sc->sc_rustream->used : 0;
		return 0;
	case AUDIO_SETINFO:
		return audiosetinfo(sc, (struct audio_info *)addr);
	case AUDIO_GETINFO:
		return audiogetinfo(sc, (struct audio_info *)addr, 0);
	case AUDIO_GETBUFINFO:
		return audiogetinfo(sc, (struct audio_info *)addr, 1);
	case AUDIO_DRAIN:
		mutex_enter(sc->sc_intr_lock);
		error = audio_drain(sc);
		if (error == 0 && hw->drain != nullptr)
			error = hw->drain(sc->sc_hwhdl);
		mutex_exit(sc->sc_intr_lock);
		return error;
	case AUDIO_GETDEV:
		return hw->getdev(sc->sc_hwhdl, (struct audio_device *)addr);
	case AUDIO_GETENC:
		return hw->query_encoding(sc->sc_hwhdl, (struct audio_encoding *)addr);
	case AUDIO_GETFD:
		*(int *)addr = sc->sc_full_duplex;
		return 0;
	case AUDIO_SETFD: {
		const int fd = *(int *)addr;
		if (!(audio_get_props(sc) & AUDIO_PROP_FULLDUPLEX))
			return fd ? ENOTTY : 0;
		if (hw->setfd != nullptr && (error = hw->setfd(sc->sc_hwhdl, fd)) != 0)
			return error;
		sc->sc_full_duplex = fd;
		return 0;
	}
	case AUDIO_GETPROPS:
		*(int *)addr = audio_get_props(sc);
		return 0;
	default:
		if (hw->dev_ioctl != nullptr)
			return hw->dev_ioctl(sc->sc_hwhdl, cmd, addr, flag, l);
		return EINVAL;
	}
}

int
audio_poll(struct audio_softc *sc, int events, struct lwp *l)
{
	int revents = 0;
	mutex_enter(sc->sc_intr_lock);
	const bool half_play = !sc->sc_full_duplex && (sc->sc_mode & AUMODE_PLAY);
	const bool half_rec = !sc->sc_full_duplex && (sc->sc_mode & AUMODE_RECORD);
	if (events & (POLLIN | POLLRDNORM)) {
		// When a read would return silence in step with playback, readiness depends on bytes
		// played and not on recorded data.
		if (half_play ? sc->sc_pr.stamp > sc->sc_wstamp :
		    sc->sc_rustream->used > sc->sc_rr.usedlow)
			revents |= events & (POLLIN | POLLRDNORM);
	}
	if (events & (POLLOUT | POLLWRNORM)) {
		// Writes that would be discarded, in record mode or to catch up after dropped sound, do
		// not block, so they count as ready whatever the buffer level.
		if (half_rec || (!(sc->sc_mode & AUMODE_PLAY_ALL) && sc->sc_playdrop > 0) ||
		    sc->sc_pustream->used <= sc->sc_pr.usedlow)
			revents |= events & (POLLOUT | POLLWRNORM);
	}
	// The caller is registered under the same lock that guarded the tests, and only when nothing
	// was ready.
	if (revents == 0) {
		if (events & (POLLIN | POLLRDNORM))
			selrecord(l, &sc->sc_rsel);
		if (events & (POLLOUT | POLLWRNORM))
			selrecord(l, &sc->sc_wsel);
	}
	mutex_exit(sc->sc_intr_lock);
	return revents;
}

void
filt_audiordetach(struct knote *kn)
{
	struct audio_softc *sc = (struct audio_softc *)kn->kn_hook;
	mutex_enter(sc->sc_intr_lock);
	SLIST_REMOVE(&sc->sc_rsel.sel_klist, kn, knote, kn_selnext);
	mutex_exit(sc->sc_intr_lock);
}

int
filt_audioread(struct knote *kn, long hint)
{
	struct audio_softc *sc = (struct audio_softc *)kn->kn_hook;
	if (hint != NOTE_SUBMIT)
		mutex_enter(sc->sc_intr_lock);
	// The same rule as in audio_read: in half-duplex play the data available is the silence still
	// owed. The difference is computed in 64 bits with sign, so nothing owed gives 0 and not a
	// huge number.
	if (!sc->sc_full_duplex && (sc->sc_mode & AUMODE_PLAY))
		kn->kn_data = (int64_t)sc->sc_pr.stamp - (int64_t)sc->sc_wstamp;
	else
		kn->kn_data = sc->sc_rustream->used - sc->sc_rr.usedlow;
	if (hint != NOTE_SUBMIT)
		mutex_exit(sc->sc_intr_lock);
	return kn->kn_data > 0;
}

void
filt_audiowdetach(struct knote *kn)
{
	struct audio_softc *sc = (struct audio_softc *)kn->kn_hook;
	mutex_enter(sc->sc_intr_lock);
	SLIST_REMOVE(&sc->sc_wsel.sel_klist, kn, knote, kn_selnext);
	mutex_exit(sc->sc_intr_lock);
}

int
filt_audiowrite(struct knote *kn, long hint)
{
	struct audio_softc *sc = (struct audio_softc *)kn->kn_hook;
	if (hint != NOTE_SUBMIT)
		mutex_enter(sc->sc_intr_lock);
	kn->kn_data = audio_stream_get_space(sc->sc_pustream);
	if (hint != NOTE_SUBMIT)
		mutex_exit(sc->sc_intr_lock);
	return kn->kn_data > 0;
}

const struct filterops audioread_filtops = {1, nullptr, filt_audiordetach, filt_audioread};
const struct filterops audiowrite_filtops = {1, nullptr, filt_audiowdetach, filt_audiowrite};

int
audio_kqfilter(struct audio_softc *sc, struct knote *kn)
{
	struct klist *klist;
	switch (kn->kn_filter) {
	case EVFILT_READ:
		klist = &sc->sc_rsel.sel_klist;
		kn->kn_fop = &audioread_filtops;
		break;
	case EVFILT_WRITE:
		klist = &sc->sc_wsel.sel_klist;
		kn->kn_fop = &audiowrite_filtops;
		break;
	default:
		return EINVAL;
	}
	kn->kn_hook = sc;
	mutex_enter(sc->sc_intr_lock);
	SLIST_INSERT_HEAD(klist, kn, kn_selnext);
	mutex_exit(sc->sc_intr_lock);
	return 0;
}

// Maps the play ring. The first mapping silences the whole buffer, makes the ring the program's
// stream and starts playback; from then on read of a mapped ring's direction and write are
// refused. The state lasts until the rings are initialised again.
paddr_t
audio_mmap(struct audio_softc *sc, off_t off, int prot)
{
	const struct audio_hw_if *hw = sc->sc_hwif;
	if (hw == nullptr || !(audio_get_props(sc) & AUDIO_PROP_MMAP) || hw->mappage == nullptr)
		return (paddr_t)-1;
	struct audio_ringbuffer *cb = &sc->sc_pr;
	if (off < 0 || (size_t)off >= cb->s.bufsize)
		return (paddr_t)-1;
	if (!cb->mmapped) {
		cb->mmapped = 1;
		audio_fill_silence(&cb->s.param, cb->s.start, (int)cb->s.bufsize);
		mutex_enter(sc->sc_intr_lock);
		sc->sc_pustream = &cb->s;
		if (!sc->sc_pbus && !cb->pause)
			(void)audiostartp(sc);
		mutex_exit(sc->sc_intr_lock);
	}
	// The driver's function is called without sc_lock. The shared hold taken by audiommap stays,
	// so an exclusive request cannot change the ring meanwhile.
	mutex_exit(sc->sc_lock);
	const paddr_t pa = hw->mappage(sc->sc_hwhdl, cb->s.start, off, prot);
	mutex_enter(sc->sc_lock);
	return pa;
}

} // namespace

// Device-switch entries.

int
audioopen(dev_t dev, int flags, int ifmt, struct lwp *l)
{
	const int kind = audiodev(dev);
	if (kind != SOUND_DEVICE && kind != AUDIO_DEVICE && kind != MIXER_DEVICE &&
	    kind != AUDIOCTL_DEVICE)
		return ENXIO;
	struct audio_softc *sc;
	// Open and close take the exclusive hold, since they change the mode and the converters that
	// reads and writes depend on.
	int error = audio_enter(dev, 1, &sc);
	if (error != 0)
		return error;
	device_active(sc->sc_self, DVA_SYSTEM);
	switch (kind) {
	case SOUND_DEVICE:
	case AUDIO_DEVICE:
		error = audio_open(dev, sc, flags, ifmt, l);
		break;
	case MIXER_DEVICE:
		error = mixer_open(dev, sc, flags, ifmt, l);
		break;
	default:
		break;
	}
	audio_exit(sc);
	return error;
}

int
audioclose(dev_t dev, int flags, int ifmt, struct lwp *l)
{
	const int kind = audiodev(dev);
	struct audio_softc *sc;
	int error = audio_enter(dev, 1, &sc);
	if (error != 0)
		return error;
	device_active(sc->sc_self, DVA_SYSTEM);
	switch (kind) {
	case SOUND_DEVICE:
	case AUDIO_DEVICE:
		error = audio_close(sc, flags, ifmt, l);
		break;
	case MIXER_DEVICE:
		error = mixer_close(sc, flags, ifmt, l);
		break;
	case AUDIOCTL_DEVICE:
		break;
	default:
		error = ENXIO;
		break;
	}
	audio_exit(sc);
	return error;
}

int
audioread(dev_t dev, struct uio *uio, int ioflag)
{
	struct audio_softc *sc;
	// A shared hold lets a reader and a writer be inside at once, which full duplex needs.
	int error = audio_enter(dev, 0, &sc);
	if (error != 0)
		return error;
	switch (audiodev(dev)) {
	case SOUND_DEVICE:
	case AUDIO_DEVICE:
		error = sc->sc_hwif == nullptr ? ENXIO : audio_read(sc, uio, ioflag);
		break;
	case AUDIOCTL_DEVICE:
	case MIXER_DEVICE:
		error = ENODEV;
		break;
	default:
		error = ENXIO;
		break;
	}
	audio_exit(sc);
	return error;
}

int
audiowrite(dev_t dev, struct uio *uio, int ioflag)
{
	struct audio_softc *sc;
	int error = audio_enter(dev, 0, &sc);
	if (error != 0)
		return error;
	switch (audiodev(dev)) {
	case SOUND_DEVICE:
	case AUDIO_DEVICE:
		error = sc->sc_hwif == nullptr ? ENXIO : audio_write(sc, uio, ioflag);
		break;
	case AUDIOCTL_DEVICE:
	case MIXER_DEVICE:
		error = ENODEV;
		break;
	default:
		error = ENXIO;
		break;
	}
	audio_exit(sc);
	return error;
}

int
audioioctl(dev_t dev, u_long cmd, void *addr, int flag, struct lwp *l)
{
	const int kind = audiodev(dev);
	// Requests that rebuild the rings or wait for them to empty run alone; queries share the
	// device with transfers.
	const bool excl = cmd == AUDIO_SETINFO || cmd == AUDIO_SETFD || cmd == AUDIO_DRAIN ||
	    cmd == AUDIO_FLUSH;
	struct audio_softc *sc;
	int error = audio_enter(dev, excl ? 1 : 0, &sc);
	if (error != 0)
		return error;
	device_active(sc->sc_self, DVA_SYSTEM);
	switch (kind) {
	case SOUND_DEVICE:
	case AUDIO_DEVICE:
	case AUDIOCTL_DEVICE:
		error = audio_ioctl(dev, sc, cmd, addr, flag, l);
		break;
	case MIXER_DEVICE:
		error = mixer_ioctl(sc, cmd, addr, flag, l);
		break;
	default:
		error = ENXIO;
		break;
	}
	audio_exit(sc);
	return error;
}

int
audiopoll(dev_t dev, int events, struct lwp *l)
{
	// Takes only sc_lock and not the device hold, so it does not wait for an exclusive holder that
	// has dropped the mutex. The checks that audio_enter would make are therefore repeated here.
	struct audio_softc *sc =
	    (struct audio_softc *)device_lookup_private(&audio_cd, audiounit(dev));
	if (sc == nullptr || sc->sc_lock == nullptr)
		return POLLERR;
	mutex_enter(sc->sc_lock);
	int revents;
	if (sc->sc_dying)
		revents = POLLERR;
	else if (sc->sc_hwif == nullptr)
		revents = POLLERR;
	else if (audiodev(dev) == SOUND_DEVICE || audiodev(dev) == AUDIO_DEVICE)
		revents = audio_poll(sc, events, l);
	else if (audiodev(dev) == MIXER_DEVICE || audiodev(dev) == AUDIOCTL_DEVICE)
		revents = 0;
	else
		revents = POLLERR;
	mutex_exit(sc->sc_lock);
	return revents;
}

int
audiokqfilter(dev_t dev, struct knote *kn)
{
	struct audio_softc *sc =
	    (struct audio_softc *)device_lookup_private(&audio_cd, audiounit(dev));
	if (sc == nullptr || sc->sc_lock == nullptr)
		return ENXIO;
	mutex_enter(sc->sc_lock);
	int error;
	if (sc->sc_dying)
		error = EIO;
	else if (sc->sc_hwif == nullptr)
		error = ENXIO;
	else if (audiodev(dev) == SOUND_DEVICE || audiodev(dev) == AUDIO_DEVICE)
		error = audio_kqfilter(sc, kn);
	else
		error = 1;
	mutex_exit(sc->sc_lock);
	return error;
}

paddr_t
audiommap(dev_t dev, off_t off, int prot)
{
	struct audio_softc *sc;
	if (audio_enter(dev, 0, &sc) != 0)
		return (paddr_t)-1;
	device_active(sc->sc_self, DVA_SYSTEM);
	paddr_t pa = (paddr_t)-1;
	if (audiodev(dev) == SOUND_DEVICE || audiodev(dev) == AUDIO_DEVICE)
		pa = audio_mmap(sc, off, prot);
	audio_exit(sc);
	return pa;
}

namespace {

void
audio_nostop(struct tty *, int)
{
}

struct tty *
audio_notty(dev_t)
{
	return nullptr;
}

} // namespace

// The entries are matched by position, so their order has to follow the structure. D_MPSAFE tells
// the kernel not to take its big lock around these calls, which leaves all locking to the
// functions themselves.
const struct cdevsw audio_cdevsw = {
	audioopen, audioclose, audioread, audiowrite, audioioctl, audio_nostop, audio_notty,
	audiopoll, audiommap, audiokqfilter, D_MPSAFE,
};
DEVSW_RECORD(audio, nullptr, &audio_cdevsw);

// The size given is what the autoconfiguration code allocates as each unit's private data. The
// entry points reach it through the unit number.
struct cfattach audio_ca = {
	"audio", {nullptr, nullptr}, sizeof(struct audio_softc), DEV_PRIV_SEPARATE,
	audioprobe, audioattach, audiodetach, audioactivate, nullptr, nullptr,
};
