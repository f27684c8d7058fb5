// The input event queue: a ring of 256 records filled at the terminal
// interrupt level and drained by read, with poll, kqueue and SIGIO.

#include "dev/wscons/wseventvar.h"
#include "lib/libkern/libkern.h"
#include "machine/intr.h"
#include "sys/errno.h"
#include "sys/event.h"
#include "sys/intr.h"
#include "sys/kmem.h"
#include "sys/mutex.h"
#include "sys/poll.h"
#include "sys/proc.h"
#include "sys/signal.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "sys/uio.h"
#include "sys/vnode.h"

namespace {

// Carries input events from drivers to a reading program through a fixed ring. wsevent_inject
// stamps and stores records at put, then wsevent_wakeup notifies pollers, a sleeping reader and,
// if asked for, the owner by signal. wsevent_read takes records from get and converts them to the
// older layout during the copy, as the ring itself holds the newer one. wsevent_init must come
// first, and a non-null q is what marks the queue as live for the calls that check it.
constexpr size_t QBYTES = WSEVENT_QSIZE * sizeof(struct wscons_event);

inline size_t
record_size(int version)
{
	return version == 0 ? sizeof(struct owscons_event) : sizeof(struct wscons_event);
}

// Adding the ring size first keeps the difference from going below zero after put wraps: put 3 and
// get 250 give (3 + 256 - 250) % 256 = 9.
inline u_int
queued(const struct wsevent_queue *ev)
{
	return (ev->put + WSEVENT_QSIZE - ev->get) % WSEVENT_QSIZE;
}

// Runs as the soft interrupt wsevent_wakeup schedules, so proc_lock is taken here and not in the
// context that injected the event.
void
wsevent_intr(void *cookie)
{
	auto *ev = (struct wsevent_queue *)cookie;
	if (ev->async && ev->io != nullptr) {
		mutex_enter(proc_lock);
		psignal(ev->io, SIGIO);
		mutex_exit(proc_lock);
	}
}

int
wsevent_copyout_events(const struct wscons_event *events, u_int cnt, struct uio *uio,
    int ver)
{
	switch (ver) {
	case 0:
		for (u_int i = 0; i < cnt; i++) {
			// The old record has 32 bits for the seconds, so each event is rebuilt and copied out
			// singly.
			struct owscons_event o = {events[i].type, events[i].value,
			    (int32_t)events[i].tv_sec, events[i].tv_nsec};
			int error = uiomove(&o, sizeof(o), uio);
			if (error)
				return error;
		}
		return 0;
	case 1:
		return uiomove(const_cast<struct wscons_event *>(events),
		    cnt * sizeof(struct wscons_event), uio);
	default:
		panic("%s: unknown version %d", "wsevent_copyout_events", ver);
	}
}

void
filt_wseventrdetach(struct knote *kn)
{
	auto *ev = (struct wsevent_queue *)kn->kn_hook;
	int s = spltty();
	SLIST_REMOVE(&ev->sel.sel_klist, kn, knote, kn_selnext);
	splx(s);
}

int
filt_wseventread(struct knote *kn, long)
{
	auto *ev = (struct wsevent_queue *)kn->kn_hook;
	if (ev->get == ev->put)
		return 0;
	// The count is in bytes of the reader's own layout: 9 queued events report 144 in version 0
	// and 180 in version 1.
	kn->kn_data = (int64_t)queued(ev) * (int64_t)record_size(ev->version);
	return 1;
}

const struct filterops wsevent_filtops = {1, nullptr, filt_wseventrdetach, filt_wseventread};

} // namespace

void
wsevent_init(struct wsevent_queue *ev, struct proc *p)
{
	if (ev->q != nullptr) {
#ifdef DIAGNOSTIC
		printf("wsevent_init: already init\n");
#endif
		return;
	}
	// A new queue speaks version 0 until wsevent_setversion says otherwise.
	ev->version = 0;
	ev->get = ev->put = 0;
	ev->q = (struct wscons_event *)kmem_zalloc(QBYTES, KM_SLEEP);
	selinit(&ev->sel);
	ev->io = p;
	ev->sih = softint_establish(SOFTINT_BIO | SOFTINT_MPSAFE, wsevent_intr, ev);
}

void
wsevent_fini(struct wsevent_queue *ev)
{
	if (ev->q == nullptr)
		return;
	seldestroy(&ev->sel);
	kmem_free(ev->q, QBYTES);
	// The null pointer makes a second call return at once and lets wsevent_init set the queue up
	// again.
	ev->q = nullptr;
	if (ev->sih != nullptr)
		softint_disestablish(ev->sih);
	ev->sih = nullptr;
}

void
wsevent_wakeup(struct wsevent_queue *ev)
{
	selnotify(&ev->sel, 0, 0);
	if (ev->wanted) {
		ev->wanted = 0;
		wakeup(ev);
	}
	if (ev->async && ev->sih != nullptr)
		softint_schedule(ev->sih);
}

int
wsevent_inject(struct wsevent_queue *ev, const struct wscons_event *events, size_t nevents)
{
	if (ev->q == nullptr)
		return EINVAL;
	int s = spltty();
	// One slot stays empty, since get equal to put has to mean an empty ring; with 9 queued, 246
	// more fit.
	const u_int avail = WSEVENT_QSIZE - 1 - queued(ev);
	// A batch goes in whole or not at all.
	if (nevents > avail) {
		splx(s);
		return ENOSPC;
	}
	// One time is taken for the whole batch, and the caller's own time fields are ignored.
	struct timespec t;
	getnanotime(&t);
	for (size_t i = 0; i < nevents; i++) {
		struct wscons_event *we = &ev->q[ev->put];
		we->type = events[i].type;
		we->value = events[i].value;
		we->tv_sec = (int64_t)t.tv_sec;
		we->tv_nsec = (int32_t)t.tv_nsec;
		ev->put = (ev->put + 1) % WSEVENT_QSIZE;
	}
	splx(s);
	wsevent_wakeup(ev);
	return 0;
}

int
wsevent_read(struct wsevent_queue *ev, struct uio *uio, int flags)
{
	const size_t s = record_size(ev->version);
	if ((size_t)uio->uio_resid < s)
		return EMSGSIZE;
	int spl = spltty();
	// The test and the sleep share spltty, so an event cannot arrive unnoticed between them. The
	// loop tests again after waking, because another reader may have emptied the ring.
	while (ev->get == ev->put) {
		if (flags & IO_NDELAY) {
			splx(spl);
			return EWOULDBLOCK;
		}
		ev->wanted = 1;
		int error = tsleep(ev, 23 | PCATCH, "wsevent_read", 0);
		if (error) {
			splx(spl);
			return error;
		}
	}
	// Counts only the run up to the end of the array. With get 250 and put 3 that is 6 records;
	// the second copy below then takes the 3 at the front and leaves get at 3.
	u_int cnt = ev->put < ev->get ? WSEVENT_QSIZE - ev->get : ev->put - ev->get;
	splx(spl);

	const u_int n = (u_int)(((size_t)uio->uio_resid + s - 1) / s);
	u_int take = cnt < n ? cnt : n;
	int error = wsevent_copyout_events(&ev->q[ev->get], take, uio, ev->version);
	ev->get = (ev->get + take) % WSEVENT_QSIZE;
	if (ev->get != 0 || take == n || error || ev->put == 0)
		return error;
	u_int more = n - take < ev->put ? n - take : ev->put;
	error = wsevent_copyout_events(&ev->q[0], more, uio, ev->version);
	ev->get = more;
	return error;
}

int
wsevent_poll(struct wsevent_queue *ev, int events, struct lwp *l)
{
	int revents = 0;
	int s = spltty();
	// The caller is recorded for a later selnotify only when it asked for input and none is
	// waiting.
	if (ev->get != ev->put)
		revents |= events & (POLLIN | POLLRDNORM);
	else if (events & (POLLIN | POLLRDNORM))
		selrecord(l, &ev->sel);
	splx(s);
	return revents;
}

int
wsevent_kqfilter(struct wsevent_queue *ev, struct knote *kn)
{
	if (kn->kn_filter != EVFILT_READ)
		return EINVAL;
	kn->kn_fop = &wsevent_filtops;
	kn->kn_hook = ev;
	int s = spltty();
	SLIST_INSERT_HEAD(&ev->sel.sel_klist, kn, kn_selnext);
	splx(s);
	return 0;
}

int
wsevent_setversion(struct wsevent_queue *ev, int vers)
{
	if (ev == nullptr || ev->q == nullptr)
		return EINVAL;
	if (vers < 0 || vers > WSEVENT_VERSION)
		return EINVAL;
	if (vers == ev->version)
		return 0;
	// Changing the version discards what is queued; asking for the current version returned
	// earlier and keeps it.
	int s = spltty();
	ev->get = ev->put = 0;
	ev->version = vers;
	splx(s);
	return 0;
}

int
wsevent_descriptor_ioctl(struct wsevent_queue *ev, u_long cmd, void *data)
{
	const u_long fionbio = 0x8004667e, fioasync = 0x8004667d, fiosetown = 0x8004667c,
	    tiocspgrp = 0x80047476;
	// Answered before the queue is looked at, so it succeeds even without one; wsevent_read takes
	// its non-blocking flag per call.
	if (cmd == fionbio)
		return 0;
	if (cmd != fioasync && cmd != fiosetown && cmd != tiocspgrp)
		return EPASSTHROUGH;
	if (ev == nullptr || ev->q == nullptr)
		return EINVAL;
	const int v = *(int *)data;
	if (cmd == fioasync) {
		ev->async = v != 0;
		return 0;
	}
	// The owner requests only check the value and leave ev->io alone. For an opener with pid 40 in
	// group 30, fiosetown accepts 40 or -30, while tiocspgrp accepts 30.
	const pid_t pgid = ev->io != nullptr && ev->io->p_pgrp != nullptr ? ev->io->p_pgrp->pg_id : -1;
	if (cmd == fiosetown)
		return (ev->io != nullptr && v == ev->io->p_pid) || v == -pgid ? 0 : EPERM;
	return v == pgid ? 0 : EPERM;
}
