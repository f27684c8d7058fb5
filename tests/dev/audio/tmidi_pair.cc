/*
 * Sets up two MIDI units whose driver writes bytes to an in-memory log in place of a wire. The
 * class opens a unit through tm_hw_if and leaves its input callback there; bytes it sends then
 * reach tm_output, which logs them and, with loopback on, hands them straight back through that
 * callback. tmidi_pair_attach does the registration, both attachments and the device switches in
 * the order they depend on each other.
 */
#include "tests/dev/audio/tmidi_pair.h"

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/conf.h"
#include "common/lib/libprop/proplib.h"
#include "dev/audio_if.h"
#include "dev/midivar.h"
#include "dev/sequencervar.h"
#include "tests/kern/thread/thread_env.h"

// The generated tables' records of the two classes, here the test's.
struct cfdriver midi_cd = {{}, {}, nullptr, "midi", DV_DULL, 0, nullptr};
struct cfdriver audio_cd = {{}, {}, nullptr, "audio", DV_AUDIODEV, 0, nullptr};

struct tmidi tm[2];

namespace {

int
tm_open(void *h, int, void (*in)(void *, int), void (*)(void *), void *arg)
{
	struct tmidi *t = (struct tmidi *)h;
	// The other callback isn't kept: tm_output finishes each byte before it returns.
	t->in = in;
	t->arg = arg;
	t->open = true;
	return 0;
}

void
tm_close(void *h)
{
	((struct tmidi *)h)->open = false;
}

int
tm_output(void *h, int b)
{
	struct tmidi *t = (struct tmidi *)h;
	// The class's own active sensing while output idles is not logged.
	if (b == 0xFE)
		return 0;
	// A full log drops further bytes silently, but they are still looped back below.
	if (t->nsent < (int)sizeof(t->sent)) {
		t->ticks[t->nsent] = hardclock_ticks;
		t->sent[t->nsent++] = (uint8_t)b;
	}
	if (t->loopback && t->open)
		t->in(t->arg, b);	// the unit's lock is held
	return 0;
}

void
tm_getinfo(void *h, struct midi_info *mi)
{
	struct tmidi *t = (struct tmidi *)h;
	mi->name = t == &tm[0] ? "tmidi in/out" : "tmidi out";
	mi->props = t->props;
}

void
tm_get_locks(void *h, kmutex_t **intr, kmutex_t **thread)
{
	*intr = &((struct tmidi *)h)->lock;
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
	tm[device_unit(self)].dev = self;
}

struct cfattach tmidi_ca = {"tmidi", {}, sizeof(struct device), 0, t_match, t_attach, nullptr,
	nullptr, nullptr, nullptr};
const struct cfparent midibus_pspec = {"midibus", "tmidi", -1};
struct cfdata tm_cfdata[] = {
	{"tmidi", "tmidi", 0, FSTATE_NOTFOUND, nullptr, 0, nullptr},
	{"tmidi", "tmidi", 1, FSTATE_NOTFOUND, nullptr, 0, nullptr},
	{"midi", "midi", 0, FSTATE_STARRED, nullptr, 0, &midibus_pspec},
	{nullptr, nullptr, 0, 0, nullptr, 0, nullptr},
};


} // namespace

int
tmidi_pair_attach(void)
{
	prop_kern_init();
	config_init();
	KASSERT(config_cfdriver_attach(&tmidi_cd) == 0);
	KASSERT(config_cfdriver_attach(&midi_cd) == 0);
	KASSERT(config_cfattach_attach("tmidi", &tmidi_ca) == 0);
	KASSERT(config_cfattach_attach("midi", &midi_ca) == 0);
	KASSERT(config_cfdata_attach(tm_cfdata, 0) == 0);
	for (int i = 0; i < 2; i++) {
		// Lock and properties are set before midi_attach_mi, because the class can ask for them
		// through tm_hw_if. Attaching the pseudo-device fills in dev, which that call takes as
		// parent.
		mutex_init(&tm[i].lock, MUTEX_DEFAULT, IPL_SCHED);
		tm[i].props = i == 0 ? MIDI_PROP_CAN_INPUT : 0;
		KASSERT(config_attach_pseudo(&tm_cfdata[i]) != nullptr);
		tm[i].midi = midi_attach_mi(&tm_hw_if, &tm[i], tm[i].dev);
		KASSERT(tm[i].midi != nullptr);
	}
	// -1 asks devsw_attach to pick a major number. b is reset before the second call so that it
	// starts from -1 again.
	int b = -1, c = -1, seq = -1;
	KASSERT(devsw_attach("midi", nullptr, &b, &midi_cdevsw, &c) == 0);
	b = -1;
	KASSERT(devsw_attach("sequencer", nullptr, &b, &sequencer_cdevsw, &seq) == 0);
	sequencerattach(1);
	return seq;
}
