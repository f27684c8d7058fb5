// The sequencer: plays 8-byte event records on every MIDI unit against a
// timer counting divisions of a beat, and turns what the units receive
// into records with time stamps. One opener at a time; it opens the MIDI
// units itself through their device vnodes.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/conf.h"
#include "sys/device.h"
#include "sys/event.h"
#include "sys/fcntl.h"
#include "sys/file.h"
#include "sys/intr.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/poll.h"
#include "sys/proc.h"
#include "sys/signalvar.h"
#include "sys/timevar.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "dev/midi_if.h"
#include "dev/midivar.h"
#include "dev/sequencervar.h"

struct sequencer_softc seqdevs;

namespace {

struct sequencer_softc *const sc = &seqdevs;

bool
q_full(const struct sequencer_queue *q)
{
	return q->count >= SEQ_MAXQ;
}

void
q_put(struct sequencer_queue *q, const struct seq_event_rec *ev)
{
	q->buf[q->in] = *ev;
	q->in = (q->in + 1) % SEQ_MAXQ;
	q->count++;
}

void
q_get(struct sequencer_queue *q, struct seq_event_rec *ev)
{
	*ev = q->buf[q->out];
	q->out = (q->out + 1) % SEQ_MAXQ;
	q->count--;
}

void
q_reset(struct sequencer_queue *q)
{
	q->in = q->out = q->count = 0;
}

uint32_t
get32(const uint8_t *b)
{
	return (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
}

void
put32(uint8_t *b, uint32_t v)
{
	b[0] = (uint8_t)v;
	b[1] = (uint8_t)(v >> 8);
	b[2] = (uint8_t)(v >> 16);
	b[3] = (uint8_t)(v >> 24);
}

int
seq_enter(dev_t dev)
{
	if ((minor(dev) & 0x7f) != 0)
		return ENXIO;
	mutex_enter(&sc->lock);
	while (sc->dvlock != 0)
		cv_wait(&sc->lchan, &sc->lock);
	sc->dvlock++;
	return 0;
}

void
seq_leave(void)
{
	sc->dvlock--;
	cv_broadcast(&sc->lchan);
	mutex_exit(&sc->lock);
}

void
seq_sigio(void)
{
	if (sc->async == 0)
		return;
	mutex_enter(proc_lock);
	struct proc *p = proc_find(sc->async);
	if (p != nullptr)
		psignal(p, SIGIO);
	mutex_exit(proc_lock);
}

void
tmr_recompute(struct syn_timer *t)
{
	t->usperdiv = 60000000u / ((u_int)t->timebase * t->tempo);
}

// Divisions at time tv (32-bit microseconds, as the counter is kept).
u_int
tmr_divs(const struct timeval *tv)
{
	struct syn_timer *t = &sc->timer;
	struct timeval d;
	timevalsub(tv, &t->reftime, &d);
	const uint32_t us = (uint32_t)d.tv_sec * 1000000u + (uint32_t)d.tv_usec;
	return us / t->usperdiv + t->divs_lastchange;
}

u_int
tmr_now(void)
{
	struct timeval now;
	getmicrotime(&now);
	return tmr_divs(&now);
}

void
seq_timeout(void *);

void
tmr_wait(u_int divs)
{
	struct syn_timer *t = &sc->timer;
	t->divs_lastevent = divs;
	const uint64_t us = (uint64_t)(divs - t->divs_lastchange) * t->usperdiv;
	struct timeval when, off;
	off.tv_sec = (time_t)(us / 1000000u);
	off.tv_usec = (suseconds_t)(us % 1000000u);
	off.__tv_pad = 0;
	timevaladd(&t->reftime, &off, &when);
	const int ticks = tvhzto(&when);
	if (ticks > 0) {
		sc->timeout = 1;
		callout_reset(&sc->sc_callout, ticks, seq_timeout, sc);
	}
}

int
seq_input_event(const struct seq_event_rec *ev)
{
	if (q_full(&sc->inq))
		return ENOMEM;
	q_put(&sc->inq, ev);
	cv_broadcast(&sc->rchan);
	selnotify(&sc->rsel, 0, NOTE_SUBMIT);
	seq_sigio();
	return 0;
}

int
seq_do_timing(const struct seq_event_rec *ev)
{
	struct syn_timer *t = &sc->timer;
	const uint32_t param = get32(ev->arr + 4);
	struct timeval now;
	getmicrotime(&now);
	switch (ev->arr[1]) {
	case TMR_RESET:
		t->reftime = now;
		t->divs_lastevent = t->divs_lastchange = 0;
		return 0;
	case TMR_WAIT_REL:
		tmr_wait(param + t->divs_lastevent);
		return 0;
	case TMR_WAIT_ABS:
		tmr_wait(param);
		return 0;
	case TMR_STOP:
		t->stoptime = now;
		t->running = 0;
		return 0;
	case TMR_START:
		t->reftime = now;
		t->divs_lastevent = t->divs_lastchange = 0;
		t->running = 1;
		return 0;
	case TMR_CONTINUE:
		if (!t->running) {
			struct timeval d;
			timevalsub(&now, &t->stoptime, &d);
			timevaladd(&t->reftime, &d, &t->reftime);
			t->running = 1;
		}
		return 0;
	case TMR_TEMPO:
		t->tempo = (uint16_t)(param < 8 ? 8 : param > 360 ? 360 : param);
		t->divs_lastchange = t->divs_lastevent;
		t->reftime = now;
		tmr_recompute(t);
		return 0;
	case TMR_ECHO:
		return seq_input_event(ev);
	default:
		return EINVAL;
	}
}

int
seq_send(struct midi_dev *md, const uint8_t *b, int n)
{
	return midi_writebytes(md->unit, (u_char *)b, n);
}

int
seq_do_command(const struct seq_event_rec *ev)
{
	const uint8_t *a = ev->arr;
	switch (a[0]) {
	case SEQ_CMD_TIMING:
		return seq_do_timing(ev);
	case SEQ_CMD_CHN_VOICE: {
		const int dev = a[1], cmd = a[2], chan = a[3], note = a[4];
		if (dev >= sc->nmidi || chan > 15 || (note & 0x80))
			return ENXIO;
		if (cmd != 0x80 && cmd != 0x90 && cmd != 0xA0)
			return EINVAL;
		const uint8_t m[3] = {(uint8_t)(cmd | chan), (uint8_t)note, (uint8_t)(a[5] & 0x7f)};
		return seq_send(sc->devs[dev], m, 3);
	}
	case SEQ_CMD_CHN_COMMON: {
		const int dev = a[1], cmd = a[2], chan = a[3], p1 = a[4];
		const int val = a[6] | a[7] << 8;
		if (dev >= sc->nmidi || chan > 15)
			return ENXIO;
		struct midi_dev *md = sc->devs[dev];
		switch (cmd) {
		case 0xB0: {
			if (p1 & 0x80)
				return EINVAL;
			const uint8_t m[3] = {(uint8_t)(0xB0 | chan), (uint8_t)p1, (uint8_t)(val & 0x7f)};
			return seq_send(md, m, 3);
		}
		case 0xC0:
		case 0xD0: {
			if (p1 & 0x80)
				return EINVAL;
			const uint8_t m[2] = {(uint8_t)(cmd | chan), (uint8_t)p1};
			return seq_send(md, m, 2);
		}
		case 0xE0: {
			const uint8_t m[3] = {(uint8_t)(0xE0 | chan), (uint8_t)(val & 0x7f),
				(uint8_t)((val >> 7) & 0x7f)};
			return seq_send(md, m, 3);
		}
		default:
			return EINVAL;
		}
	}
	case SEQ_CMD_SYSEX: {
		if (a[1] >= sc->nmidi)
			return ENXIO;
		struct midi_dev *md = sc->devs[a[1]];
		int error = 0;
		if (!md->doingsysex) {
			const uint8_t f0 = 0xF0;
			error = seq_send(md, &f0, 1);
			md->doingsysex = 1;
		}
		int n = 0;
		while (n < 6 && a[2 + n] != 0xFF)
			n++;
		if (n > 0 && error == 0)
			error = seq_send(md, a + 2, n);
		if (n < 6 || a[7] == 0xF7)
			md->doingsysex = 0;
		return error;
	}
	case SEQ_CMD_RAW:
		if (a[2] >= sc->nmidi)
			return ENXIO;
		return seq_send(sc->devs[a[2]], a + 1, 1);
	default:
		return EINVAL;
	}
}

void
seq_startoutput(void)
{
	KASSERT(mutex_owned(&sc->lock));
	while (!sc->timeout && sc->outq.count > 0) {
		struct seq_event_rec ev;
		q_get(&sc->outq, &ev);
		(void)seq_do_command(&ev);
	}
}

void
seq_timeout(void *)
{
	mutex_enter(&sc->lock);
	if (sc->timeout) {
		sc->timeout = 0;
		seq_startoutput();
		if (sc->outq.count < sc->lowat) {
			cv_broadcast(&sc->wchan);
			selnotify(&sc->wsel, 0, NOTE_SUBMIT);
			seq_sigio();
		}
	}
	mutex_exit(&sc->lock);
}

int
seq_drain(void)
{
	seq_startoutput();
	int error = 0;
	while (sc->outq.count > 0 && error == 0)
		error = cv_timedwait_sig(&sc->wchan, &sc->lock, 60 * hz);
	return error;
}

void
seq_reset(void)
{
	if (!(sc->mode & FWRITE))
		return;
	for (int i = 0; i < sc->nmidi; i++) {
		struct midi_dev *md = sc->devs[i];
		for (int chan = 0; chan < 16; chan++) {
			const uint8_t c = (uint8_t)chan;
			const uint8_t off[3] = {(uint8_t)(0xB0 | c), 123, 0};
			const uint8_t rst[3] = {(uint8_t)(0xB0 | c), 121, 0};
			const uint8_t bend[3] = {(uint8_t)(0xE0 | c), 8192 & 0x7f, (8192 >> 7) & 0x7f};
			(void)seq_send(md, off, 3);
			(void)seq_send(md, rst, 3);
			(void)seq_send(md, bend, 3);
		}
	}
}

// A received message as a record after its time stamp.
void
seq_input_message(uintptr_t w)
{
	const uint8_t status = (uint8_t)w, b1 = (uint8_t)(w >> 8), b2 = (uint8_t)(w >> 16);
	const uint8_t unit = (uint8_t)((w >> 24) & 0x7f);
	const uint8_t cmd = status & 0xF0, chan = status & 0x0F;
	struct seq_event_rec ev = {};
	switch (cmd) {
	case 0x80:
	case 0x90:
	case 0xA0:
		ev = {{SEQ_CMD_CHN_VOICE, unit, cmd, chan, b1, b2, 0, 0}};
		break;
	case 0xB0:
		ev = {{SEQ_CMD_CHN_COMMON, unit, cmd, chan, b1, 0, b2, 0}};
		break;
	case 0xC0:
	case 0xD0:
		ev = {{SEQ_CMD_CHN_COMMON, unit, cmd, chan, b1, 0, 0, 0}};
		break;
	case 0xE0: {
		const int v = b2 << 7 | b1;
		ev = {{SEQ_CMD_CHN_COMMON, unit, cmd, chan, 0, 0, (uint8_t)v, (uint8_t)(v >> 8)}};
		break;
	}
	default:
		return;
	}
	struct timeval now;
	if (sc->timer.running)
		getmicrotime(&now);
	else
		now = sc->timer.stoptime;
	const u_int stamp = tmr_divs(&now);
	if (stamp != sc->input_stamp) {
		struct seq_event_rec t = {{SEQ_CMD_TIMING, TMR_WAIT_ABS, 0, 0, 0, 0, 0, 0}};
		put32(t.arr + 4, stamp);
		(void)seq_input_event(&t);
		sc->input_stamp = stamp;
	}
	(void)seq_input_event(&ev);
}

// Every message queued when it runs: two messages scheduling it once
// would otherwise leave the second until a third came.
void
seq_softintr(void *)
{
	mutex_enter(&sc->lock);
	uintptr_t w;
	while ((w = (uintptr_t)pcq_get(sc->pcq)) != 0)
		seq_input_message(w);
	mutex_exit(&sc->lock);
}

int
seq_send_locked(struct midi_dev *md, const uint8_t *b, int n)
{
	mutex_enter(&sc->lock);
	const int error = seq_send(md, b, n);
	mutex_exit(&sc->lock);
	return error;
}

// A whole system-exclusive message following its record in the write
// (called unlocked).
int
seq_fullsize(const struct seq_event_rec *ev, struct uio *uio)
{
	const int dev = (int16_t)(ev->arr[2] | ev->arr[3] << 8);
	if (dev < 0 || dev >= sc->nmidi)
		return ENXIO;
	if ((ev->arr[0] | ev->arr[1] << 8) != SEQ_FULLSIZE_KEY)
		return EINVAL;
	struct midi_dev *md = sc->devs[dev];
	uint32_t len = get32(ev->arr + 4);
	if (len > (uint32_t)uio->uio_resid)
		len = (uint32_t)uio->uio_resid;
	if (len == 0)
		return EINVAL;
	uint8_t c;
	int error = uiomove(&c, 1, uio);
	if (error != 0)
		return error;
	if (c != 0xF0)
		return EINVAL;
	if ((error = seq_send_locked(md, &c, 1)) != 0)
		return error;
	len--;
	uint8_t b[128];
	while (len > 0 && error == 0) {
		const int cc = (int)MIN(len, sizeof(b));
		if ((error = uiomove(b, (size_t)cc, uio)) != 0)
			break;
		int n = 0;
		while (n < cc && !(b[n] & 0x80))
			n++;
		if (n > 0)
			error = seq_send_locked(md, b, n);
		len -= (uint32_t)n;
		if (n < cc)
			break;
	}
	// What the message leaves of the write is consumed unplayed.
	uio->uio_resid = 0;
	const uint8_t f7 = 0xF7;
	if (error == 0)
		error = seq_send_locked(md, &f7, 1);
	return error;
}

void
filt_sequencerrdetach(struct knote *kn)
{
	mutex_enter(&sc->lock);
	SLIST_REMOVE(&sc->rsel.sel_klist, kn, knote, kn_selnext);
	mutex_exit(&sc->lock);
}

int
filt_sequencerread(struct knote *kn, long hint)
{
	if (hint != NOTE_SUBMIT)
		mutex_enter(&sc->lock);
	const int r = sc->inq.count > 0;
	if (r)
		kn->kn_data = 8;
	if (hint != NOTE_SUBMIT)
		mutex_exit(&sc->lock);
	return r;
}

void
filt_sequencerwdetach(struct knote *kn)
{
	mutex_enter(&sc->lock);
	SLIST_REMOVE(&sc->wsel.sel_klist, kn, knote, kn_selnext);
	mutex_exit(&sc->lock);
}

int
filt_sequencerwrite(struct knote *kn, long hint)
{
	if (hint != NOTE_SUBMIT)
		mutex_enter(&sc->lock);
	const int r = sc->outq.count < sc->lowat;
	if (r)
		kn->kn_data = 8;
	if (hint != NOTE_SUBMIT)
		mutex_exit(&sc->lock);
	return r;
}

const struct filterops sequencerread_filtops = {1, nullptr, filt_sequencerrdetach,
	filt_sequencerread};
const struct filterops sequencerwrite_filtops = {1, nullptr, filt_sequencerwdetach,
	filt_sequencerwrite};

} // namespace

void
sequencerattach(int)
{
	callout_init(&sc->sc_callout, CALLOUT_MPSAFE);
	sc->sih = softint_establish(SOFTINT_NET | SOFTINT_MPSAFE, seq_softintr, sc);
	mutex_init(&sc->lock, MUTEX_DEFAULT, IPL_NONE);
	cv_init(&sc->wchan, "midiseqw");
	cv_init(&sc->rchan, "midiseqr");
	cv_init(&sc->lchan, "midiseql");
	selinit(&sc->wsel);
	selinit(&sc->rsel);
	sc->pcq = pcq_create(SEQ_MAXQ, KM_SLEEP);
	if (sc->pcq == nullptr)
		panic("sequencerattach");
}
PSEUDO_DEVICE(sequencer);

// From the MIDI class's receive path (its lock held): nothing here but
// the lock-free queue and the soft interrupt.
void
midiseq_in(struct midi_dev *md, u_char *msg, int len)
{
	uint32_t w = msg[0];
	if (len > 1)
		w |= (uint32_t)msg[1] << 8;
	if (len > 2)
		w |= (uint32_t)msg[2] << 16;
	w |= (uint32_t)(md->unit | 0x80) << 24;
	(void)pcq_put(sc->pcq, (void *)(uintptr_t)w);
	softint_schedule(sc->sih);
}

int
sequenceropen(dev_t dev, int flags, int, struct lwp *l)
{
	int error = seq_enter(dev);
	if (error != 0)
		return error;
	if (sc->isopen) {
		seq_leave();
		return EBUSY;
	}
	sc->isopen = true;
	sc->flags = flags;
	sc->mode = flags & (FREAD | FWRITE);
	sc->async = 0;
	sc->nmidi = 0;
	sc->input_stamp = ~0u;
	struct syn_timer *t = &sc->timer;
	t->timebase = 100;
	t->tempo = 60;
	tmr_recompute(t);
	t->divs_lastevent = t->divs_lastchange = 0;
	t->running = 0;
	getmicrotime(&t->reftime);
	t->stoptime = t->reftime;
	q_reset(&sc->outq);
	q_reset(&sc->inq);
	sc->lowat = SEQ_MAXQ / 2;
	sc->timeout = 0;
	sc->ndevs = midi_unit_count();
	sc->devs = nullptr;
	if (sc->ndevs > 0) {
		mutex_exit(&sc->lock);
		sc->devs = (struct midi_dev **)kmem_zalloc(sizeof(*sc->devs) * (size_t)sc->ndevs,
		    KM_SLEEP);
		const int cmaj = devsw_name2chr("midi", nullptr, 0);
		for (int unit = 0; cmaj >= 0 && unit < sc->ndevs; unit++) {
			const dev_t mdev = makedev((uint32_t)cmaj, (uint32_t)unit);
			struct vnode *vp;
			if (cdevvp(mdev, &vp) != 0)
				continue;
			vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
			error = VOP_OPEN(vp, flags, l != nullptr ? l->l_cred : NOCRED);
			VOP_UNLOCK(vp);
			if (error != 0) {
				vrele(vp);
				continue;
			}
			struct midi_info mi = {};
			midi_getinfo(mdev, &mi);
			const int uflags = flags & ((mi.props & MIDI_PROP_CAN_INPUT) ? FREAD | FWRITE :
			    FWRITE);
			if (uflags == 0) {
				(void)vn_close(vp, flags, l != nullptr ? l->l_cred : NOCRED);
				continue;
			}
			struct midi_dev *md = (struct midi_dev *)kmem_zalloc(sizeof(*md), KM_SLEEP);
			md->name = mi.name;
			md->subtype = 0;
			md->capabilities = (mi.props & MIDI_PROP_CAN_INPUT) ? SYNTH_CAP_INPUT : 0;
			md->nr_voices = 128;
			md->instr_bank_size = 128;
			md->unit = unit;
			md->seq = sc;
			md->doingsysex = 0;
			md->msc = (struct midi_softc *)device_lookup_private(&midi_cd, unit);
			md->vp = vp;
			md->msc->seq_md = md;
			sc->devs[sc->nmidi++] = md;
		}
		mutex_enter(&sc->lock);
	}
	for (int i = 0; i < sc->nmidi; i++) {
		struct midi_softc *msc = sc->devs[i]->msc;
		mutex_enter(msc->lock);
		msc->seqopen = 1;
		mutex_exit(msc->lock);
	}
	seq_reset();
	seq_leave();
	return 0;
}

int
sequencerclose(dev_t dev, int flags, int, struct lwp *l)
{
	int error = seq_enter(dev);
	if (error != 0)
		return error;
	(void)seq_drain();
	if (sc->timeout) {
		callout_halt(&sc->sc_callout, &sc->lock);
		sc->timeout = 0;
	}
	for (int i = 0; i < sc->nmidi; i++) {
		struct midi_softc *msc = sc->devs[i]->msc;
		mutex_enter(msc->lock);
		msc->seqopen = 0;
		mutex_exit(msc->lock);
	}
	mutex_exit(&sc->lock);
	for (int i = 0; i < sc->nmidi; i++) {
		struct midi_dev *md = sc->devs[i];
		(void)vn_close(md->vp, 0, l != nullptr ? l->l_cred : NOCRED);
		kmem_free(md, sizeof(*md));
	}
	if (sc->devs != nullptr)
		kmem_free(sc->devs, sizeof(*sc->devs) * (size_t)sc->ndevs);
	sc->devs = nullptr;
	sc->nmidi = 0;
	mutex_enter(&sc->lock);
	sc->isopen = false;
	seq_leave();
	(void)flags;
	return 0;
}

int
sequencerread(dev_t dev, struct uio *uio, int ioflag)
{
	int error = seq_enter(dev);
	if (error != 0)
		return error;
	while (sc->inq.count == 0) {
		if (ioflag & IO_NDELAY) {
			seq_leave();
			return EWOULDBLOCK;
		}
		sc->dvlock--;
		cv_broadcast(&sc->lchan);
		error = cv_wait_sig(&sc->rchan, &sc->lock);
		while (sc->dvlock != 0)
			cv_wait(&sc->lchan, &sc->lock);
		sc->dvlock++;
		if (error != 0) {
			seq_leave();
			return error;
		}
	}
	while (uio->uio_resid >= (int)sizeof(struct seq_event_rec) && sc->inq.count > 0 &&
	    error == 0) {
		struct seq_event_rec ev;
		q_get(&sc->inq, &ev);
		mutex_exit(&sc->lock);
		error = uiomove(&ev, sizeof(ev), uio);
		mutex_enter(&sc->lock);
	}
	seq_leave();
	return error;
}

int
sequencerwrite(dev_t dev, struct uio *uio, int ioflag)
{
	int error = seq_enter(dev);
	if (error != 0)
		return error;
	while (uio->uio_resid >= (int)sizeof(struct seq_event_rec) && error == 0) {
		// Room first: a record taken from the caller and then refused
		// would be counted as written and lost.
		while (q_full(&sc->outq) && error == 0) {
			seq_startoutput();
			if (!q_full(&sc->outq))
				break;
			if (ioflag & IO_NDELAY)
				error = EWOULDBLOCK;
			else
				error = cv_wait_sig(&sc->wchan, &sc->lock);
		}
		if (error != 0)
			break;
		struct seq_event_rec ev;
		mutex_exit(&sc->lock);
		error = uiomove(&ev, sizeof(ev), uio);
		if (error == 0 && ev.arr[0] == SEQ_CMD_FULLSIZE) {
			error = seq_fullsize(&ev, uio);
			mutex_enter(&sc->lock);
			continue;
		}
		mutex_enter(&sc->lock);
		if (error != 0)
			break;
		q_put(&sc->outq, &ev);
	}
	if (error == 0)
		seq_startoutput();
	seq_leave();
	return error;
}

int
sequencerioctl(dev_t dev, u_long cmd, void *addr, int flag, struct lwp *l)
{
	int error = seq_enter(dev);
	if (error != 0)
		return error;
	struct syn_timer *t = &sc->timer;
	int *ip = (int *)addr;
	switch (cmd) {
	case SEQUENCER_RESET:
	case SEQUENCER_PANIC:
		seq_reset();
		break;
	case SEQUENCER_SYNC:
		if (sc->mode != FREAD)
			(void)seq_drain();
		break;
	case SEQUENCER_INFO: {
		struct synth_info *si = (struct synth_info *)addr;
		const int devno = si->device;
		if (devno < 0 || devno >= sc->nmidi) {
			error = EINVAL;
			break;
		}
		const struct midi_dev *md = sc->devs[devno];
		strlcpy(si->name, md->name != nullptr ? md->name : "", sizeof(si->name));
		si->synth_type = SYNTH_TYPE_MIDI;
		si->synth_subtype = md->subtype;
		si->nr_voices = md->nr_voices;
		si->instr_bank_size = md->instr_bank_size;
		si->capabilities = md->capabilities;
		break;
	}
	case SEQUENCER_CTRLRATE:
		*ip = ((int)t->tempo * t->timebase + 30) / 60;
		break;
	case SEQUENCER_NRSYNTHS:
	case SEQUENCER_NRMIDIS:
		*ip = sc->nmidi;
		break;
	case SEQUENCER_THRESHOLD: {
		const u_int v = (u_int)*ip;
		sc->lowat = v > 2047 ? 1 : SEQ_MAXQ - v / 8;
		break;
	}
	case SEQUENCER_OUTOFBAND:
		if (flag & FWRITE)
			error = seq_do_command((const struct seq_event_rec *)addr);
		else
			error = EBADF;
		break;
	case SEQUENCER_GETTIME:
		*ip = (int)tmr_now();
		break;
	case SEQUENCER_TMR_TIMEBASE: {
		int v = *ip;
		v = v < 1 ? 1 : v > 10000 ? 10000 : v;
		*ip = v;
		t->timebase = (uint16_t)v;
		t->divs_lastchange = t->divs_lastevent;
		getmicrotime(&t->reftime);
		tmr_recompute(t);
		break;
	}
	case SEQUENCER_TMR_START:
	case SEQUENCER_TMR_STOP:
	case SEQUENCER_TMR_CONTINUE: {
		const uint8_t sub = cmd == SEQUENCER_TMR_START ? TMR_START :
		    cmd == SEQUENCER_TMR_STOP ? TMR_STOP : TMR_CONTINUE;
		const struct seq_event_rec ev = {{SEQ_CMD_TIMING, sub, 0, 0, 0, 0, 0, 0}};
		error = seq_do_timing(&ev);
		break;
	}
	case SEQUENCER_TMR_TEMPO: {
		struct seq_event_rec ev = {{SEQ_CMD_TIMING, TMR_TEMPO, 0, 0, 0, 0, 0, 0}};
		put32(ev.arr + 4, (uint32_t)*ip);
		error = seq_do_timing(&ev);
		*ip = t->tempo;
		break;
	}
	case SEQUENCER_TMR_SOURCE:
		*ip = 1;
		break;
	case SEQUENCER_TMR_METRONOME:
	case FIONBIO:
		break;
	case FIOASYNC:
		if (*ip != 0) {
			if (sc->async != 0)
				error = EBUSY;
			else
				sc->async = l->l_proc->p_pid;
		} else {
			sc->async = 0;
		}
		break;
	default:
		error = EINVAL;
		break;
	}
	seq_leave();
	return error;
}

int
sequencerpoll(dev_t, int events, struct lwp *l)
{
	int revents = 0;
	mutex_enter(&sc->lock);
	if ((events & (POLLIN | POLLRDNORM)) && (sc->mode & FREAD) && sc->inq.count > 0)
		revents |= events & (POLLIN | POLLRDNORM);
	if ((events & (POLLOUT | POLLWRNORM)) && (sc->mode & FWRITE) &&
	    sc->outq.count < sc->lowat)
		revents |= events & (POLLOUT | POLLWRNORM);
	if (revents == 0) {
		if (events & (POLLIN | POLLRDNORM))
			selrecord(l, &sc->rsel);
		if (events & (POLLOUT | POLLWRNORM))
			selrecord(l, &sc->wsel);
	}
	mutex_exit(&sc->lock);
	return revents;
}

int
sequencerkqfilter(dev_t, struct knote *kn)
{
	struct klist *klist;
	switch (kn->kn_filter) {
	case EVFILT_READ:
		klist = &sc->rsel.sel_klist;
		kn->kn_fop = &sequencerread_filtops;
		break;
	case EVFILT_WRITE:
		klist = &sc->wsel.sel_klist;
		kn->kn_fop = &sequencerwrite_filtops;
		break;
	default:
		return EINVAL;
	}
	kn->kn_hook = sc;
	mutex_enter(&sc->lock);
	SLIST_INSERT_HEAD(klist, kn, kn_selnext);
	mutex_exit(&sc->lock);
	return 0;
}

const struct cdevsw sequencer_cdevsw = {
	sequenceropen, sequencerclose, sequencerread, sequencerwrite, sequencerioctl,
	nullptr, nullptr, sequencerpoll, nullptr, sequencerkqfilter, D_MPSAFE,
};
DEVSW_RECORD(sequencer, nullptr, &sequencer_cdevsw);
