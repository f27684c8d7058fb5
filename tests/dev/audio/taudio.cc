/*
 * Emulates a sound card in memory for the audio class to drive. The class calls in through
 * taudio_hw_if: a trigger stores a ring and an interrupt callback, and from then on blocks move
 * between the ring and the capture or input buffer, each followed by that callback. A callout, a
 * kernel thread or a stepping test moves the blocks, all through the same per-block functions
 * under sc_intr_lock. State lives in the global taudio, and taudio_attach_driver has to run before
 * taudio_attach_audio.
 */
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/conf.h"
#include "sys/device.h"
#include "sys/kmem.h"
#include "sys/kthread.h"
#include "sys/sched.h"
#include "sys/pmf.h"
#include "sys/uio.h"
#include "lib/libkern/libkern.h"
#include "dev/audiovar.h"
#include "tests/dev/audio/taudio.h"
#include "common/lib/libprop/proplib.h"

// There is a single unit, so the callbacks below ignore their handle argument and use this object.
struct taudio_softc taudio;

const struct audio_format taudio_stereo[1] = {
	{nullptr, AUMODE_PLAY | AUMODE_RECORD, AUDIO_ENCODING_SLINEAR_LE, 16, 16, 2, 0x3, 2,
	    {44100, 48000}},
};
const struct audio_format taudio_mono[1] = {
	{nullptr, AUMODE_PLAY | AUMODE_RECORD, AUDIO_ENCODING_SLINEAR_LE, 16, 16, 1, 0x1, 2,
	    {44100, 48000}},
};

namespace {

// Device numbers of the small mixer. M_COUNT also serves as the number of the optional record
// master, which follows the four fixed controls.
constexpr int M_OUTPUTS = 0, M_MASTER = 1, M_INPUTS = 2, M_SOURCE = 3, M_COUNT = 4;

void
capture(const uint8_t *p, int n)
{
	struct taudio_softc *sc = &taudio;
	if (sc->sc_outlen + (size_t)n > sc->sc_outcap) {
		// Doubling keeps copying rare on long runs, and the second operand covers the first call,
		// when sc_outcap is 0: a 4096-byte block then allocates 69632 bytes.
		const size_t cap = MAX(sc->sc_outcap * 2, sc->sc_outlen + (size_t)n + 65536);
		uint8_t *b = (uint8_t *)kmem_alloc(cap, KM_SLEEP);
		if (sc->sc_out != nullptr) {
			memcpy(b, sc->sc_out, sc->sc_outlen);
			kmem_free(sc->sc_out, sc->sc_outcap);
		}
		sc->sc_out = b;
		sc->sc_outcap = cap;
	}
	memcpy(sc->sc_out + sc->sc_outlen, p, (size_t)n);
	sc->sc_outlen += (size_t)n;
}

// One block each way, with the interrupt lock held.
// Hardware that reads ahead takes n ring bytes into what it holds.
void
fetch(int n)
{
	struct taudio_softc *sc = &taudio;
	// play_one fetches a block on top of what is already held, so sc_pahead plus one block has to
	// fit in sc_fetched.
	KASSERT(sc->sc_nfetched + n <= (int)sizeof(sc->sc_fetched));
	for (int i = 0; i < n; i++) {
		sc->sc_fetched[sc->sc_nfetched++] = *sc->sc_pread++;
		if (sc->sc_pread >= sc->sc_pend)
			sc->sc_pread = sc->sc_pstart;
	}
}

void
play_one(void)
{
	struct taudio_softc *sc = &taudio;
	// With read-ahead the oldest bytes held are played, so data written to the ring after its
	// fetch is missed. With sc_pahead 4096 and 1024-byte blocks, the hold grows to 5120, the first
	// 1024 are captured and 4096 move to the front.
	if (sc->sc_pahead > 0) {
		fetch(sc->sc_pblksize);
		capture(sc->sc_fetched, sc->sc_pblksize);
		sc->sc_nfetched -= sc->sc_pblksize;
		memmove(sc->sc_fetched, sc->sc_fetched + sc->sc_pblksize, (size_t)sc->sc_nfetched);
	} else {
		capture(sc->sc_pcur, sc->sc_pblksize);
	}
	sc->sc_pcur += sc->sc_pblksize;
	// The copy above doesn't split a block, so the ring length has to be a multiple of the block
	// size for the wrap to land exactly on the start.
	if (sc->sc_pcur >= sc->sc_pend)
		sc->sc_pcur = sc->sc_pstart;
	// Called last, with sc_pcur already on the next block and sc_intr_lock held. The callback may
	// halt output, so callers test sc_prun again afterwards.
	sc->sc_pintr(sc->sc_parg);
}

void
record_one(void)
{
	struct taudio_softc *sc = &taudio;
	// Once the input is used up the block is filled with zeros, which is silence in signed linear
	// samples, so recording goes on.
	for (int i = 0; i < sc->sc_rblksize; i++)
		sc->sc_rcur[i] = sc->sc_inpos < sc->sc_inlen ? sc->sc_in[sc->sc_inpos++] : 0;
	sc->sc_rcur += sc->sc_rblksize;
	if (sc->sc_rcur >= sc->sc_rend)
		sc->sc_rcur = sc->sc_rstart;
	sc->sc_rintr(sc->sc_rarg);
}

void
tick(void *)
{
	struct taudio_softc *sc = &taudio;
	mutex_spin_enter(&sc->sc_intr_lock);
	if (sc->sc_prun)
		play_one();
	if (sc->sc_rrun)
		record_one();
	// Read after the callbacks, since either may have halted its direction. When both are stopped
	// the callout is not rearmed, and the next trigger starts it again through kick.
	const bool again = sc->sc_prun || sc->sc_rrun;
	mutex_spin_exit(&sc->sc_intr_lock);
	if (again)
		callout_schedule(&sc->sc_ch, 1);
}

// Without a clock, a kernel thread is the hardware: it plays and records
// a block whenever it runs, and sleeps while neither direction runs.
kcondvar_t hw_cv;	// under sc_intr_lock
bool hw_thread;

void
hw_loop(void *)
{
	struct taudio_softc *sc = &taudio;
	for (;;) {
		mutex_spin_enter(&sc->sc_intr_lock);
		while (!sc->sc_prun && !sc->sc_rrun)
			cv_wait(&hw_cv, &sc->sc_intr_lock);
		if (sc->sc_prun)
			play_one();
		if (sc->sc_rrun)
			record_one();
		mutex_spin_exit(&sc->sc_intr_lock);
		// While a direction runs this loop doesn't sleep, so it gives up the processor after each
		// pass to let other threads run.
		yield();
	}
}

// Takes no lock itself: hw_loop can miss the wakeup unless the trigger's caller holds
// sc_intr_lock. Starting a second direction just reschedules the one callout, so both share a
// tick.
void
kick(void)
{
	if (hw_thread) {
		cv_broadcast(&hw_cv);
		return;
	}
	callout_schedule(&taudio.sc_ch, 1);
}

int
t_query_encoding(void *h, struct audio_encoding *ae)
{
	return auconv_query_encoding(taudio.sc_encodings, ae);
}

int
t_set_params(void *h, int setmode, int usemode, struct audio_params *play,
    struct audio_params *rec, struct stream_filter_list *pfil, struct stream_filter_list *rfil)
{
	struct taudio_softc *sc = &taudio;
	sc->sc_set_params_calls++;
	for (int mode = AUMODE_RECORD; mode != -1; mode = mode == AUMODE_RECORD ? (int)AUMODE_PLAY : -1) {
		if ((setmode & mode) == 0)
			continue;
		struct audio_params *p = mode == AUMODE_PLAY ? play : rec;
		struct stream_filter_list *fil = mode == AUMODE_PLAY ? pfil : rfil;
		if (auconv_set_converter(sc->sc_formats, sc->sc_nformats, mode, p, true, fil) < 0)
			return EINVAL;
		// When a converter was added, the hardware format is in filters[0].param; otherwise the
		// hardware takes p as it is. The precision is zeroed in whichever one describes the
		// hardware.
		if (sc->sc_zero_precision & mode) {
			if (fil->req_size > 0)
				fil->filters[0].param.precision = 0;
			else
				p->precision = 0;
		}
	}
	return 0;
}

int
t_round_blocksize(void *h, int bs, int mode, const struct audio_params *p)
{
	// Rounds down to 4 bytes, one 16-bit stereo frame: 1023 becomes 1020.
	return bs & ~3;
}

int
t_trigger_output(void *h, void *start, void *end, int bs, void (*intr)(void *), void *arg,
    const struct audio_params *)
{
	struct taudio_softc *sc = &taudio;
	sc->sc_pstart = sc->sc_pcur = (uint8_t *)start;
	sc->sc_pend = (uint8_t *)end;
	sc->sc_pblksize = bs;
	sc->sc_pintr = intr;
	sc->sc_parg = arg;
	sc->sc_prun = true;
	// Read-ahead starts afresh at the ring's start and fills the hold at once. The ring bounds
	// have to be set before fetch, which wraps by them.
	sc->sc_pread = sc->sc_pstart;
	sc->sc_nfetched = 0;
	fetch(sc->sc_pahead);
	kick();
	return 0;
}

int
t_trigger_input(void *h, void *start, void *end, int bs, void (*intr)(void *), void *arg,
    const struct audio_params *)
{
	struct taudio_softc *sc = &taudio;
	sc->sc_rstart = sc->sc_rcur = (uint8_t *)start;
	sc->sc_rend = (uint8_t *)end;
	sc->sc_rblksize = bs;
	sc->sc_rintr = intr;
	sc->sc_rarg = arg;
	sc->sc_rrun = true;
	kick();
	return 0;
}

int
t_halt_output(void *)
{
	taudio.sc_prun = false;
	return 0;
}

int
t_halt_input(void *)
{
	taudio.sc_rrun = false;
	return 0;
}

int
t_getdev(void *, struct audio_device *d)
{
	memset(d, 0, sizeof(*d));
	strlcpy(d->name, "taudio", sizeof(d->name));
	return 0;
}

// The full mixer (taudio.h): each control's type, class, label, channels.
struct full_control {
	// The row number is the control's device number, and mclass is the device number of its class
	// row; a class row names itself.
	int type, mclass;
	const char *label;
	int channels;
} const full_controls[12] = {
	{AUDIO_MIXER_CLASS, 0, "outputs", 0}, {AUDIO_MIXER_CLASS, 1, "inputs", 0},
	{AUDIO_MIXER_CLASS, 2, "monitor", 0}, {AUDIO_MIXER_CLASS, 3, "record", 0},
	{AUDIO_MIXER_VALUE, 0, "master", 2}, {AUDIO_MIXER_SET, 0, "select", 0},
	{AUDIO_MIXER_VALUE, 0, "speaker", 2}, {AUDIO_MIXER_VALUE, 0, "headphones", 1},
	{AUDIO_MIXER_VALUE, 2, "monitor", 1}, {AUDIO_MIXER_VALUE, 3, "volume", 2},
	{AUDIO_MIXER_ENUM, 3, "source", 0}, {AUDIO_MIXER_VALUE, 3, "mic", 2},
};

int
full_set_port(struct mixer_ctrl *mc)
{
	if (mc->dev < 0 || mc->dev >= 12)
		return ENXIO;
	const struct full_control &c = full_controls[mc->dev];
	int *v = taudio.sc_full[mc->dev];
	if (mc->type != c.type || c.type == AUDIO_MIXER_CLASS)
		return EINVAL;
	if (c.type == AUDIO_MIXER_SET) {
		if (mc->un.mask & ~7)
			return EINVAL;
		v[0] = mc->un.mask;
		return 0;
	}
	if (c.type == AUDIO_MIXER_ENUM) {
		if (mc->un.ord < 0 || mc->un.ord > 2)
			return EINVAL;
		v[0] = mc->un.ord;
		return 0;
	}
	// One level is accepted for a stereo control too. Both slots are filled, so the average in
	// full_get_port equals the level written.
	const int n = mc->un.value.num_channels;
	if (n != 1 && n != c.channels)
		return EINVAL;
	v[0] = mc->un.value.level[0];
	v[1] = n == 1 ? v[0] : mc->un.value.level[1];
	return 0;
}

int
full_get_port(struct mixer_ctrl *mc)
{
	if (mc->dev < 0 || mc->dev >= 12)
		return ENXIO;
	if (taudio.sc_full_fail_get != 0 && mc->dev == taudio.sc_full_fail_get)
		return EIO;
	const struct full_control &c = full_controls[mc->dev];
	const int *v = taudio.sc_full[mc->dev];
	if (c.type == AUDIO_MIXER_SET) {
		mc->un.mask = v[0];
		return 0;
	}
	if (c.type == AUDIO_MIXER_ENUM) {
		mc->un.ord = v[0];
		return 0;
	}
	if (c.type != AUDIO_MIXER_VALUE)
		return EINVAL;
	// The caller chooses the channel count. A mono read of a stereo control gets the average: 100
	// and 201 read back as 150.
	const int n = mc->un.value.num_channels;
	if (n == 1) {
		mc->un.value.level[0] = (uint8_t)((v[0] + v[1]) / 2);
		return 0;
	}
	if (n != c.channels)
		return EINVAL;
	mc->un.value.level[0] = (uint8_t)v[0];
	mc->un.value.level[1] = (uint8_t)v[1];
	return 0;
}

void label(struct audio_mixer_name *n, const char *s);

// Relies on t_query_devinfo having cleared mi and set its index and links beforehand.
int
full_query_devinfo(struct mixer_devinfo *mi)
{
	if (mi->index < 0 || mi->index >= 12)
		return ENXIO;
	const struct full_control &c = full_controls[mi->index];
	mi->type = c.type;
	mi->mixer_class = c.mclass;
	label(&mi->label, c.label);
	if (c.type == AUDIO_MIXER_VALUE) {
		mi->un.v.num_channels = c.channels;
		mi->un.v.delta = 4;
	} else if (c.type == AUDIO_MIXER_SET) {
		const char *names[] = {"speaker", "headphones", "line"};
		mi->un.s.num_mem = 3;
		for (int i = 0; i < 3; i++) {
			label(&mi->un.s.member[i].label, names[i]);
			mi->un.s.member[i].mask = 1 << i;
		}
	} else if (c.type == AUDIO_MIXER_ENUM) {
		const char *names[] = {"mic", "line", "mixerout"};
		mi->un.e.num_mem = 3;
		for (int i = 0; i < 3; i++) {
			label(&mi->un.e.member[i].label, names[i]);
			mi->un.e.member[i].ord = i;
		}
	}
	return 0;
}

int
t_set_port(void *, struct mixer_ctrl *mc)
{
	struct taudio_softc *sc = &taudio;
	if (sc->sc_full_mixer)
		return full_set_port(mc);
	switch (mc->dev) {
	case M_MASTER:
		if (mc->type != AUDIO_MIXER_VALUE)
			return EINVAL;
		if (mc->un.value.num_channels == 1) {
			sc->sc_master[0] = sc->sc_master[1] = mc->un.value.level[0];
			return 0;
		}
		if (mc->un.value.num_channels != 2 || sc->sc_mono_only)
			return EINVAL;
		sc->sc_master[0] = mc->un.value.level[0];
		sc->sc_master[1] = mc->un.value.level[1];
		return 0;
	case M_SOURCE:
		if (mc->type != AUDIO_MIXER_ENUM || mc->un.ord < 0 || mc->un.ord > 1)
			return EINVAL;
		sc->sc_source = mc->un.ord;
		return 0;
	// Without sc_record_master this control doesn't exist and answers ENXIO; with it, a wrong type
	// or channel count is EINVAL.
	case M_COUNT:
		if (!sc->sc_record_master || mc->type != AUDIO_MIXER_VALUE ||
		    mc->un.value.num_channels != 2)
			return sc->sc_record_master ? EINVAL : ENXIO;
		sc->sc_rmaster[0] = mc->un.value.level[0];
		sc->sc_rmaster[1] = mc->un.value.level[1];
		return 0;
	default:
		return ENXIO;
	}
}

int
t_get_port(void *, struct mixer_ctrl *mc)
{
	struct taudio_softc *sc = &taudio;
	if (sc->sc_full_mixer)
		return full_get_port(mc);
	switch (mc->dev) {
	case M_MASTER:
		if (mc->un.value.num_channels == 1) {
			mc->un.value.level[0] = (uint8_t)((sc->sc_master[0] + sc->sc_master[1]) / 2);
			return 0;
		}
		if (mc->un.value.num_channels != 2 || sc->sc_mono_only)
			return EINVAL;
		mc->un.value.level[0] = sc->sc_master[0];
		mc->un.value.level[1] = sc->sc_master[1];
		return 0;
	case M_SOURCE:
		mc->un.ord = sc->sc_source;
		return 0;
	case M_COUNT:
		if (!sc->sc_record_master)
			return ENXIO;
		if (mc->un.value.num_channels != 2)
			return EINVAL;
		mc->un.value.level[0] = sc->sc_rmaster[0];
		mc->un.value.level[1] = sc->sc_rmaster[1];
		return 0;
	default:
		return ENXIO;
	}
}

void
label(struct audio_mixer_name *n, const char *s)
{
	strlcpy(n->name, s, sizeof(n->name));
}

int
t_query_devinfo(void *, struct mixer_devinfo *mi)
{
	// Saved first because the memset below clears the caller's request, index included.
	const int index = mi->index;
	memset(mi, 0, sizeof(*mi));
	mi->index = index;
	mi->next = mi->prev = AUDIO_MIXER_LAST;
	if (taudio.sc_full_mixer)
		return full_query_devinfo(mi);
	switch (index) {
	case M_OUTPUTS:
	case M_INPUTS:
		mi->type = AUDIO_MIXER_CLASS;
		mi->mixer_class = index;
		label(&mi->label, index == M_OUTPUTS ? "outputs" : "inputs");
		return 0;
	case M_MASTER:
		mi->type = AUDIO_MIXER_VALUE;
		mi->mixer_class = M_OUTPUTS;
		label(&mi->label, "master");
		mi->un.v.num_channels = 2;
		mi->un.v.delta = 8;
		return 0;
	case M_SOURCE:
		mi->type = AUDIO_MIXER_ENUM;
		mi->mixer_class = M_INPUTS;
		label(&mi->label, "source");
		mi->un.e.num_mem = 2;
		label(&mi->un.e.member[0].label, "mic");
		mi->un.e.member[0].ord = 0;
		label(&mi->un.e.member[1].label, "line");
		mi->un.e.member[1].ord = 1;
		return 0;
	case M_COUNT:
		if (!taudio.sc_record_master)
			return ENXIO;
		mi->type = AUDIO_MIXER_VALUE;
		mi->mixer_class = M_INPUTS;
		label(&mi->label, "master");
		mi->un.v.num_channels = 2;
		return 0;
	default:
		return ENXIO;
	}
}

void *
t_allocm(void *, int, size_t size)
{
	if (taudio.sc_fail_allocm)
		return nullptr;
	return kmem_alloc(size, KM_SLEEP);
}

void
t_freem(void *, void *p, size_t size)
{
	// size has to be the size given to t_allocm, as kmem_free requires.
	taudio.sc_freems++;
	taudio.sc_freed += size;
	kmem_free(p, size);
}

paddr_t
t_mappage(void *, void *start, off_t off, int)
{
	return (paddr_t)off;
}

int
t_get_props(void *)
{
	return taudio.sc_props;
}

void
t_get_locks(void *, kmutex_t **intr, kmutex_t **thread)
{
	*intr = &taudio.sc_intr_lock;
	*thread = &taudio.sc_lock;
}

const struct cfiattrdata audiobus_iattr = {"audiobus", 0, nullptr};
const struct cfiattrdata *const taudio_attrs[] = {&audiobus_iattr, nullptr};
struct cfdriver taudio_cd = {{}, {}, nullptr, "taudio", DV_DULL, 0, taudio_attrs};

int
t_match(device_t, cfdata_t, void *)
{
	return 1;
}

void
t_attach(device_t, device_t self, void *)
{
	taudio.sc_dev = self;
	(void)pmf_device_register(self, nullptr, nullptr);
}

struct cfattach taudio_ca = {"taudio", {}, sizeof(struct device), 0, t_match, t_attach, nullptr,
	nullptr, nullptr, nullptr};

const struct cfparent audiobus_pspec = {"audiobus", "taudio", -1};
struct cfdata taudio_cfdata[] = {
	{"taudio", "taudio", 0, FSTATE_NOTFOUND, nullptr, 0, nullptr},
	{"audio", "audio", 0, FSTATE_STARRED, nullptr, 0, &audiobus_pspec},
	{nullptr, nullptr, 0, 0, nullptr, 0, nullptr},
};

} // namespace

// The generated tables' record of the class's driver, here the test's.
struct cfdriver audio_cd = {{}, {}, nullptr, "audio", DV_AUDIODEV, 0, nullptr};

// Slots are positional, so their order has to follow struct audio_hw_if. With the start entries
// null, streaming goes through the triggers, which get the whole ring once.
const struct audio_hw_if taudio_hw_if = {
	nullptr,		// open
	nullptr,		// close
	nullptr,		// drain
	t_query_encoding,
	t_set_params,
	t_round_blocksize,
	nullptr,		// commit_settings
	nullptr,		// init_output
	nullptr,		// init_input
	nullptr,		// start_output
	nullptr,		// start_input
	t_halt_output,
	t_halt_input,
	nullptr,		// speaker_ctl
	t_getdev,
	nullptr,		// setfd
	t_set_port,
	t_get_port,
	t_query_devinfo,
	t_allocm,
	t_freem,
	nullptr,		// round_buffersize
	t_mappage,
	t_get_props,
	t_trigger_output,
	t_trigger_input,
	nullptr,		// dev_ioctl
	t_get_locks,
};

void
taudio_attach_driver(const struct audio_format *formats, int nformats, int props)
{
	prop_kern_init();
	config_init();
	pmf_init();
	// Drivers are registered before their attachments, and both before the cfdata rows that refer
	// to them by name.
	KASSERT(config_cfdriver_attach(&taudio_cd) == 0);
	KASSERT(config_cfdriver_attach(&audio_cd) == 0);
	KASSERT(config_cfattach_attach("taudio", &taudio_ca) == 0);
	KASSERT(config_cfattach_attach("audio", &audio_ca) == 0);
	KASSERT(config_cfdata_attach(taudio_cfdata, 0) == 0);
	struct taudio_softc *sc = &taudio;
	mutex_init(&sc->sc_lock, MUTEX_DEFAULT, IPL_NONE);
	// IPL_SCHED makes this a spin mutex, as mutex_spin_enter requires; sc_lock at IPL_NONE is one
	// that can sleep.
	mutex_init(&sc->sc_intr_lock, MUTEX_DEFAULT, IPL_SCHED);
	callout_init(&sc->sc_ch, CALLOUT_MPSAFE);
	callout_setfunc(&sc->sc_ch, tick, nullptr);
	sc->sc_formats = formats;
	sc->sc_nformats = nformats;
	sc->sc_props = props;
	sc->sc_master[0] = sc->sc_master[1] = 200;
	KASSERT(auconv_create_encodings(formats, nformats, &sc->sc_encodings) == 0);
	// Attaching runs t_attach, which sets sc_dev for taudio_attach_audio. It comes last, once
	// locks, formats and encodings are ready.
	KASSERT(config_attach_pseudo(&taudio_cfdata[0]) != nullptr);
}

device_t
taudio_attach_audio(void)
{
	taudio.sc_audio = audio_attach_mi(&taudio_hw_if, &taudio, taudio.sc_dev);
	return taudio.sc_audio;
}

void
taudio_hardware_thread(void)
{
	// The condition variable and the flag are ready before the thread exists. Call this before the
	// first trigger, or that trigger goes to the callout instead.
	cv_init(&hw_cv, "taudiohw");
	hw_thread = true;
	KASSERT(kthread_create(PRI_NONE, KTHREAD_MPSAFE, nullptr, hw_loop, nullptr, nullptr,
	    "taudiohw") == 0);
}

void
taudio_play_blocks(int n)
{
	mutex_spin_enter(&taudio.sc_intr_lock);
	// sc_prun is tested for each block because the callback may halt output, so fewer than n
	// blocks can be played.
	for (int i = 0; i < n && taudio.sc_prun; i++)
		play_one();
	mutex_spin_exit(&taudio.sc_intr_lock);
}

void
taudio_record_blocks(int n)
{
	mutex_spin_enter(&taudio.sc_intr_lock);
	for (int i = 0; i < n && taudio.sc_rrun; i++)
		record_one();
	mutex_spin_exit(&taudio.sc_intr_lock);
}

dev_t
taudio_dev(int kind)
{
	return makedev(36, (uint32_t)kind);
}

void
taudio_uio(struct uio *uio, struct iovec *iov, void *buf, size_t len, bool write)
{
	// uio points at the caller's iov, so both have to stay valid until the transfer is over.
	iov->iov_base = buf;
	iov->iov_len = len;
	uio->uio_iov = iov;
	uio->uio_iovcnt = 1;
	uio->uio_offset = 0;
	uio->uio_resid = (int)len;
	uio->uio_rw = write ? UIO_WRITE : UIO_READ;
	uio->uio_vmspace = nullptr;
}
