// The input multiplexer: keyboards, mice and other multiplexers joined into
// one event source, opened by a program or connected to a display.

#include "dev/wscons/wsconsio.h"
#include "dev/wscons/wskbdvar.h"
#include "dev/wscons/wsksymvar.h"
#include "dev/wscons/wsmousevar.h"
#include "dev/wscons/wsmuxvar.h"
#include "lib/libkern/libkern.h"
#include "sys/conf.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/event.h"
#include "sys/fcntl.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/poll.h"
#include "sys/proc.h"
#include "sys/systm.h"

// The keyboard and pointer classes are devices an image may lack.
#pragma weak wskbd_add_mux
#pragma weak wsmouse_add_mux

struct wsmux_softc {
	struct wsevsrc sc_base;		// first: a parent sees the record as a source
	TAILQ_HEAD(, wsevsrc) sc_cld;	// members, in the order they joined
	kbd_t	sc_kbd_layout;		// last layout set through us; 0: none
};

inline constexpr int WSMUX_MAXDEV = 32;

struct wsmux_device_list {
	int32_t	ndevices;
	struct wsmux_device devices[WSMUX_MAXDEV];
};
// A count of 4 bytes and 32 entries of 8. The list is filled in straight through the ioctl's data
// pointer, so its size must not drift.
static_assert(sizeof(struct wsmux_device_list) == 260, "the member list");

namespace {

constexpr int WSMUX_CTLMINOR = 0x80;
constexpr u_long WSMOUSEIO_SETVERSION_ = 0x80045729;
constexpr u_long WSDISPLAYIO_SETVERSION_ = 0x80045760;
constexpr u_long WSKBDIO_SETVERSION_ = 0x80045719;

// Indexed by multiplexer number and grown on demand. A slot is null until its number is first
// asked for; once made, a multiplexer stays.
struct wsmux_softc **wsmuxdevs;
int nwsmux;

int wsmux_mux_open(struct wsevsrc *, struct wsevent_queue *);
int wsmux_mux_close(struct wsevsrc *);
int wsmux_do_ioctl(struct device *, u_long, void *, int, struct lwp *);
int wsmux_do_displayioctl(struct device *, u_long, void *, int, struct lwp *);
int wsmux_evsrc_set_display(struct device *, struct wsevsrc *);

// With this table a multiplexer is a source like any other, so it can be a member of another one.
const struct wssrcops wsmux_srcops = {
	WSMUX_MUX, wsmux_mux_open, wsmux_mux_close, wsmux_do_ioctl, wsmux_do_displayioctl,
	wsmux_evsrc_set_display,
};

// A member fed elsewhere already, or listed here but owned by another
// multiplexer, is left as it is: opening it would steal its queue.
void
wsmux_do_open(struct wsmux_softc *sc, struct wsevent_queue *evar)
{
	// Members receive this same queue, and a nested multiplexer hands it on to its own members.
	// Events therefore go straight to the outermost queue and are not relayed level by level.
	// Errors from single members are ignored, so one that fails does not keep the rest from
	// opening.
	sc->sc_base.me_evp = evar;
	struct wsevsrc *me;
	TAILQ_FOREACH(me, &sc->sc_cld, me_next) {
		if (me->me_evp != nullptr) {
			printf("wsmuxopen: dev already in use\n");
			continue;
		}
		if (me->me_parent != sc) {
			printf("wsmux_do_open: bad child=%p\n", (void *)me);
			continue;
		}
		(void)(*me->me_ops->dopen)(me, evar);
	}
}

void
do_close(struct wsmux_softc *sc)
{
	struct wsevsrc *me;
	TAILQ_FOREACH(me, &sc->sc_cld, me_next) {
		(void)(*me->me_ops->dclose)(me);
		me->me_evp = nullptr;
	}
	// Cleared after the members have stopped, so the caller can then dispose of the queue.
	sc->sc_base.me_evp = nullptr;
}

int
wsmux_mux_open(struct wsevsrc *me, struct wsevent_queue *evar)
{
	wsmux_do_open((struct wsmux_softc *)me, evar);
	return 0;
}

int
wsmux_mux_close(struct wsevsrc *me)
{
	do_close((struct wsmux_softc *)me);
	return 0;
}

int
wsmux_add_mux(int unit, struct wsmux_softc *muxsc)
{
	// This creates the multiplexer if the number has not been used yet, so a null result means no
	// memory.
	struct wsmux_softc *sc = wsmux_getmux(unit);
	if (sc == nullptr)
		return ENXIO;
	// Joining itself or an ancestor would make a loop that every fan-out
	// follows for ever; that is refused first, open or not.
	for (struct wsmux_softc *m = muxsc; m != nullptr; m = m->sc_base.me_parent)
		if (m == sc)
			return EINVAL;
	// By now loops are excluded: with 1 inside 0, adding 0 to 1 walks from 1 up to 0, finds it and
	// gets EINVAL. What remains is a multiplexer that has a parent or is open.
	if (sc->sc_base.me_parent != nullptr || sc->sc_base.me_evp != nullptr)
		return EBUSY;
	return wsmux_attach_sc(muxsc, &sc->sc_base);
}

// Commands are tried in three stages: those about the multiplexer itself, those about the open
// queue, and the rest, which go to every member. The last stage succeeds if at least one member
// accepts.
int
wsmux_do_ioctl(struct device *dv, u_long cmd, void *data, int flag, struct lwp *l)
{
	auto *sc = (struct wsmux_softc *)device_private(dv);
	struct wsevent_queue *evar = sc->sc_base.me_evp;
	switch (cmd) {
	case WSMUXIO_ADD_DEVICE: {
		const auto *d = (const struct wsmux_device *)data;
		switch (d->type) {
		case WSMUX_KBD:
			// The function's address is null when the keyboard class is not in the image; the
			// mouse case below works alike.
			return wskbd_add_mux != nullptr ? wskbd_add_mux(d->idx, sc) : ENXIO;
		case WSMUX_MOUSE:
			return wsmouse_add_mux != nullptr ? wsmouse_add_mux(d->idx, sc) : ENXIO;
		case WSMUX_MUX:
			return wsmux_add_mux(d->idx, sc);
		default:
			return EINVAL;
		}
	}
	case WSMUXIO_REMOVE_DEVICE: {
		const auto *d = (const struct wsmux_device *)data;
		struct wsevsrc *me;
		TAILQ_FOREACH(me, &sc->sc_cld, me_next) {
			if (me->me_ops->type == d->type && device_unit(me->me_dv) == d->idx) {
				// The walk must end here, because the removed entry's link can no longer be
				// followed.
				wsmux_detach_sc(me);
				return 0;
			}
		}
		return EINVAL;
	}
	case WSMUXIO_INJECTEVENT:
	case WSMUXIO_OINJECTEVENT: {
		// With nobody reading, the event is dropped and the call still succeeds.
		if (evar == nullptr)
			return 0;
		const auto *in = (const struct wscons_event *)data;
		// Only type and value are taken from the caller; the other fields go in as zero.
		struct wscons_event ev = {};
		ev.type = in->type;
		ev.value = in->value;
		const int s = spltty();
		const int error = wsevent_inject(evar, &ev, 1);
		splx(s);
		return error;
	}
	case WSMUXIO_LIST_DEVICES: {
		auto *dl = (struct wsmux_device_list *)data;
		int n = 0;
		struct wsevsrc *me;
		TAILQ_FOREACH(me, &sc->sc_cld, me_next) {
			// Members past the 32nd are left out, and the count gives the entries written, not the
			// members present.
			if (n >= WSMUX_MAXDEV)
				break;
			dl->devices[n].type = me->me_ops->type;
			dl->devices[n].idx = device_unit(me->me_dv);
			n++;
		}
		dl->ndevices = n;
		return 0;
	}
	case WSKBDIO_SETVERSION_:
	case WSMOUSEIO_SETVERSION_:
	case WSDISPLAYIO_SETVERSION_:
		// The version belongs to the queue all members share, so it is set once here and not
		// passed on; without an open queue there is nothing to set.
		if (evar == nullptr)
			return EINVAL;
		return wsevent_setversion(evar, *(int *)data);
	default:
		break;
	}
	const int error = wsevent_descriptor_ioctl(evar, cmd, data);
	if (error != EPASSTHROUGH)
		return error;
	// Members are reached only while the multiplexer is open or connected to a display.
	if (evar == nullptr && sc->sc_base.me_dispdv == nullptr)
		return EACCES;
	bool ok = false;
	int last = 0;
	struct wsevsrc *me;
	TAILQ_FOREACH(me, &sc->sc_cld, me_next) {
		last = (*me->me_ops->dioctl)(me->me_dv, cmd, data, flag, l);
		if (last == 0)
			ok = true;
	}
	// If all members fail, the last one's error is returned: EIO then EPASSTHROUGH gives
	// EPASSTHROUGH, but EIO then 0 counts as success. Without members this returns 0 and no layout
	// is remembered.
	if (!ok)
		return last;
	// Kept so that wsmux_attach_sc can give the same layout to a keyboard that joins later.
	if (cmd == WSKBDIO_SETENCODING)
		sc->sc_kbd_layout = *(kbd_t *)data;
	return 0;
}

int
wsmux_do_displayioctl(struct device *dv, u_long cmd, void *data, int flag, struct lwp *l)
{
	auto *sc = (struct wsmux_softc *)device_private(dv);
	bool ok = false;
	// This stays the answer when no member has a display hook, telling the caller that nobody
	// handled the command.
	int last = EPASSTHROUGH;
	struct wsevsrc *me;
	TAILQ_FOREACH(me, &sc->sc_cld, me_next) {
		if (me->me_ops->ddispioctl == nullptr)
			continue;
		last = (*me->me_ops->ddispioctl)(me->me_dv, cmd, data, flag, l);
		if (last == 0)
			ok = true;
	}
	return ok ? 0 : last;
}

// Called by a parent when this multiplexer is itself a member. The display is read from the
// parent's source, and a null source means disconnect. Connecting twice gives EBUSY, disconnecting
// when not connected ENXIO.
int
wsmux_evsrc_set_display(struct device *dv, struct wsevsrc *ame)
{
	auto *sc = (struct wsmux_softc *)device_private(dv);
	struct device *displaydv = ame != nullptr ? ame->me_dispdv : nullptr;
	if (displaydv != nullptr) {
		if (sc->sc_base.me_dispdv != nullptr)
			return EBUSY;
	} else if (sc->sc_base.me_dispdv == nullptr)
		return ENXIO;
	return wsmux_set_display(sc, displaydv);
}

struct wsmux_softc *
unit_mux(dev_t dev)
{
	// Drops the control bit, so minors 0x05 and 0x85 both reach multiplexer 5.
	return wsmux_getmux((int)(minor(dev) & 0x7f));
}

bool
ctl_minor(dev_t dev)
{
	return (minor(dev) & WSMUX_CTLMINOR) != 0;
}

} // namespace

// Builds the device record by hand, since no autoconfiguration takes place; device_private,
// device_unit and device_xname depend on the fields filled in here. Zeroed memory already means no
// queue, display, parent or layout, but the member list needs TAILQ_INIT before anything can be
// appended. Both allocations may fail, and then nothing is left behind.
struct wsmux_softc *
wsmux_create(const char *name, int unit)
{
	auto *sc = (struct wsmux_softc *)kmem_zalloc(sizeof(struct wsmux_softc), KM_NOSLEEP);
	if (sc == nullptr)
		return nullptr;
	auto *dv = (struct device *)kmem_zalloc(sizeof(struct device), KM_NOSLEEP);
	if (dv == nullptr) {
		kmem_free(sc, sizeof(*sc));
		return nullptr;
	}
	snprintf(dv->dv_xname, sizeof(dv->dv_xname), "%s%d", name, unit);
	dv->dv_unit = unit;
	dv->dv_private = sc;
	TAILQ_INIT(&sc->sc_cld);
	sc->sc_base.me_ops = &wsmux_srcops;
	sc->sc_base.me_dv = dv;
	return sc;
}

struct wsmux_softc *
wsmux_getmux(int n)
{
	n = n & 0x7f;
	if (n >= nwsmux) {
		// Grows just far enough: asking for 5 with two slots in use allocates six, copies two and
		// leaves the others null. Only the table moves, so pointers to existing multiplexers stay
		// valid.
		const int nn = n + 1;
		auto **nt = (struct wsmux_softc **)kmem_zalloc((size_t)nn * sizeof(struct wsmux_softc *),
		    KM_NOSLEEP);
		if (nt == nullptr) {
			printf("wsmux_getmux: no memory for mux %d\n", n);
			return nullptr;
		}
		if (wsmuxdevs != nullptr) {
			memcpy(nt, wsmuxdevs, (size_t)nwsmux * sizeof(*nt));
			kmem_free(wsmuxdevs, (size_t)nwsmux * sizeof(*nt));
		}
		wsmuxdevs = nt;
		nwsmux = nn;
	}
	struct wsmux_softc *sc = wsmuxdevs[n];
	if (sc == nullptr) {
		sc = wsmux_create("wsmux", n);
		if (sc == nullptr)
			printf("wsmux: attach out of memory\n");
		// After a failure this stores null again, so a later call retries.
		wsmuxdevs[n] = sc;
	}
	return sc;
}

struct wsevsrc *
wsmux_evsrc(struct wsmux_softc *sc)
{
	return &sc->sc_base;
}

// Brings a new member up to the multiplexer's present state: the display if connected, the
// remembered layout, and the queue if open. The source must be fully set up and have no parent,
// since its hooks may be called before this returns.
int
wsmux_attach_sc(struct wsmux_softc *sc, struct wsevsrc *me)
{
	if (sc == nullptr)
		return EINVAL;
	TAILQ_INSERT_TAIL(&sc->sc_cld, me, me_next);
	me->me_parent = sc;
	int error = 0;
	if (sc->sc_base.me_dispdv != nullptr && me->me_ops->dsetdisplay != nullptr) {
		error = (*me->me_ops->dsetdisplay)(me->me_dv, &sc->sc_base);
		// A member that already has a display keeps it and still joins.
		if (error == EBUSY)
			error = 0;
		if (error == 0 && sc->sc_kbd_layout != 0) {
			kbd_t layout = sc->sc_kbd_layout;
			(void)(*me->me_ops->dioctl)(me->me_dv, WSKBDIO_SETENCODING, &layout, FWRITE,
			    nullptr);
		}
	}
	if (sc->sc_base.me_evp != nullptr)
		error = (*me->me_ops->dopen)(me, sc->sc_base.me_evp);
	// A member that could not be brought up is unlinked again, so the caller sees either a
	// complete join or none.
	if (error) {
		me->me_parent = nullptr;
		TAILQ_REMOVE(&sc->sc_cld, me, me_next);
	}
	return error;
}

// Undoes the join in the same terms: display, queue, list. The source must have a parent, as it is
// followed without a test.
void
wsmux_detach_sc(struct wsevsrc *me)
{
	struct wsmux_softc *sc = me->me_parent;
	if (sc->sc_base.me_dispdv != nullptr && me->me_ops->dsetdisplay != nullptr)
		(void)(*me->me_ops->dsetdisplay)(me->me_dv, nullptr);
	// A member that leaves an open multiplexer stops feeding its queue.
	if (me->me_evp != nullptr) {
		(void)(*me->me_ops->dclose)(me);
		me->me_evp = nullptr;
	}
	TAILQ_REMOVE(&sc->sc_cld, me, me_next);
	me->me_parent = nullptr;
}

int
wsmux_set_display(struct wsmux_softc *sc, struct device *displaydv)
{
	struct device *odisplaydv = sc->sc_base.me_dispdv;
	// Must be set before the members are called, because a nested multiplexer reads the display
	// from the source it is given.
	sc->sc_base.me_dispdv = displaydv;
	if (displaydv != nullptr)
		aprint_verbose_dev(sc->sc_base.me_dv, "connecting to %s\n",
		    device_xname(displaydv));
	bool ok = false;
	int error = 0;
	struct wsevsrc *me;
	TAILQ_FOREACH(me, &sc->sc_cld, me_next) {
		if (me->me_ops->dsetdisplay == nullptr)
			continue;
		error = (*me->me_ops->dsetdisplay)(me->me_dv, displaydv != nullptr ? &sc->sc_base
										   : nullptr);
		if (error == 0)
			ok = true;
	}
	// One member that accepts is enough; otherwise the last error stands, or 0 if no member has
	// the hook.
	if (ok)
		error = 0;
	if (displaydv == nullptr && odisplaydv != nullptr)
		aprint_verbose("%s: disconnecting from %s\n", device_xname(sc->sc_base.me_dv),
		    device_xname(odisplaydv));
	return error;
}

int
wsmuxopen(dev_t dev, int flags, int, struct lwp *l)
{
	struct wsmux_softc *sc = unit_mux(dev);
	if (sc == nullptr)
		return ENXIO;
	// The control device carries only ioctls, so opening it for reading is refused.
	if (ctl_minor(dev))
		return (flags & FREAD) ? EINVAL : 0;
	if (!(flags & FREAD))
		return 0;
	// The program takes precedence over the parent: the multiplexer leaves it, which also closes
	// it if it was open through the parent. The busy test that follows thus catches an earlier
	// direct open.
	if (sc->sc_base.me_parent != nullptr)
		wsmux_detach_sc(&sc->sc_base);
	if (sc->sc_base.me_evp != nullptr)
		return EBUSY;
	struct wsevent_queue *evar = &sc->sc_base.me_evar;
	// Initialised first, because members may feed the queue while wsmux_do_open is still going
	// through them.
	wsevent_init(evar, l->l_proc);
	wsmux_do_open(sc, evar);
	return 0;
}

int
wsmuxclose(dev_t dev, int, int, struct lwp *)
{
	struct wsmux_softc *sc = unit_mux(dev);
	if (sc == nullptr || ctl_minor(dev) || sc->sc_base.me_evp == nullptr)
		return 0;
	// Saved because do_close clears me_evp; the queue is finished only once the members have
	// stopped feeding it.
	struct wsevent_queue *evar = sc->sc_base.me_evp;
	do_close(sc);
	wsevent_fini(evar);
	return 0;
}

int
wsmuxread(dev_t dev, struct uio *uio, int flags)
{
	struct wsmux_softc *sc = unit_mux(dev);
	if (sc == nullptr || ctl_minor(dev) || sc->sc_base.me_evp == nullptr)
		return EINVAL;
	return wsevent_read(sc->sc_base.me_evp, uio, flags);
}

int
wsmuxioctl(dev_t dev, u_long cmd, void *data, int flag, struct lwp *l)
{
	struct wsmux_softc *sc = unit_mux(dev);
	if (sc == nullptr)
		return ENXIO;
	// Serves the ordinary and the control minor alike, and works without an open queue, so members
	// can be added beforehand.
	return wsmux_do_ioctl(sc->sc_base.me_dv, cmd, data, flag, l);
}

int
wsmuxpoll(dev_t dev, int events, struct lwp *l)
{
	struct wsmux_softc *sc = unit_mux(dev);
	if (sc == nullptr || ctl_minor(dev))
		return 0;
	// No queue is open, so a poller is told of a hangup instead of waiting for events.
	if (sc->sc_base.me_evp == nullptr)
		return POLLHUP;
	return wsevent_poll(sc->sc_base.me_evp, events, l);
}

int
wsmuxkqfilter(dev_t dev, struct knote *kn)
{
	struct wsmux_softc *sc = unit_mux(dev);
	if (sc == nullptr || ctl_minor(dev) || sc->sc_base.me_evp == nullptr)
		return 1;
	return wsevent_kqfilter(sc->sc_base.me_evp, kn);
}

// Multiplexers appear on first use.
void
wsmuxattach(int)
{
}

namespace {

int
wsmux_nodev_rw(dev_t, struct uio *, int)
{
	return ENODEV;
}

void
wsmux_stop(struct tty *, int)
{
}

paddr_t
wsmux_mmap(dev_t, off_t, int)
{
	return (paddr_t)-1;
}

} // namespace

const struct cdevsw wsmux_cdevsw = {
	wsmuxopen, wsmuxclose, wsmuxread, wsmux_nodev_rw, wsmuxioctl, wsmux_stop, nullptr,
	wsmuxpoll, wsmux_mmap, wsmuxkqfilter, D_OTHER,
};
DEVSW_RECORD(wsmux, nullptr, &wsmux_cdevsw);

PSEUDO_DEVICE(wsmux);
