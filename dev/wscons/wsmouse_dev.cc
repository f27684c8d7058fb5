// The pointer class's device: attachment, its own node, and the event
// source through which a multiplexer opens it on the multiplexer's queue.

#include "dev/wscons/wsmousevar.h"
#include "dev/wscons/wsmuxvar.h"
#include "lib/libkern/libkern.h"
#include "sys/conf.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/event.h"
#include "sys/fcntl.h"
#include "sys/lwp.h"
#include "sys/pmf.h"
#include "sys/poll.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/timevar.h"
#include "sys/vnode.h"

// The multiplexer is a device an image may lack.
#pragma weak wsmux_getmux
#pragma weak wsmux_attach_sc
#pragma weak wsmux_detach_sc

namespace {

// The minor number is the unit number itself. The result is null for a unit that does not exist,
// so each entry point tests it.
struct wsmouse_dev_softc *
unit_sc(dev_t dev)
{
	return (struct wsmouse_dev_softc *)device_lookup_private(&wsmouse_cd, (int)minor(dev));
}

// Shared by the device's own open and the multiplexer's. The queue is in place before the driver
// is enabled, so that a report made at once has somewhere to go; a failed enable takes it away
// again. The pointers in sc_base and sc_mouse must change together.
int
do_open(struct wsmouse_dev_softc *sc, struct wsevent_queue *evp)
{
	sc->sc_base.me_evp = evp;
	wsmouse_take_queue(&sc->sc_mouse, evp);
	const struct wsmouse_accessops *ops = sc->sc_mouse.sc_accessops;
	const int error = (*ops->enable)(sc->sc_mouse.sc_accesscookie);
	if (error) {
		sc->sc_base.me_evp = nullptr;
		wsmouse_take_queue(&sc->sc_mouse, nullptr);
	}
	return error;
}

// The queue goes before the driver is disabled: a report arriving in between is dropped by
// wsmouse_input, and a running repeat is stopped.
void
do_close(struct wsmouse_dev_softc *sc)
{
	sc->sc_base.me_evp = nullptr;
	wsmouse_take_queue(&sc->sc_mouse, nullptr);
	(*sc->sc_mouse.sc_accessops->disable)(sc->sc_mouse.sc_accesscookie);
}

int
wsmouse_mux_open(struct wsevsrc *me, struct wsevent_queue *evp)
{
	auto *sc = (struct wsmouse_dev_softc *)me;
	if (sc->sc_base.me_evp != nullptr)
		return EBUSY;
	return do_open(sc, evp);
}

int
wsmouse_mux_close(struct wsevsrc *me)
{
	do_close((struct wsmouse_dev_softc *)me);
	return 0;
}

int
wsmouse_do_ioctl(struct device *dv, u_long cmd, void *data, int flag, struct lwp *l)
{
	auto *sc = (struct wsmouse_dev_softc *)device_private(dv);
	if (sc->sc_dying)
		return EIO;
	// Counts this thread in for wsmouse_detach, which takes one extra count of its own. With one
	// thread inside, detach lowers 1 to 0 and sleeps; the thread's exit then makes it -1, and that
	// is the signal to wake detach.
	sc->sc_refcnt++;
	int error = wsevent_descriptor_ioctl(sc->sc_base.me_evp, cmd, data);
	// EPASSTHROUGH means the queue did not know the command, so the mouse class and then the
	// driver get their turn.
	if (error == EPASSTHROUGH)
		error = wsmousedoioctl(&sc->sc_mouse, cmd, data, flag, l);
	if (--sc->sc_refcnt < 0)
		wakeup(sc);
	return error;
}

// The two null entries are the display hooks; the multiplexer tests for them and passes over mice
// when it deals with a display.
const struct wssrcops wsmouse_srcops = {
	WSMUX_MOUSE, wsmouse_mux_open, wsmouse_mux_close, wsmouse_do_ioctl, nullptr, nullptr,
};

} // namespace

int
wsmousedevprint(void *, const char *pnp)
{
	if (pnp != nullptr)
		aprint_normal("wsmouse at %s", pnp);
	return UNCONF;
}

int
wsmouse_match(struct device *, struct cfdata *, void *)
{
	return 1;
}

void
wsmouse_attach(struct device *, struct device *self, void *aux)
{
	auto *sc = (struct wsmouse_dev_softc *)device_private(self);
	const auto *ap = (const struct wsmousedev_attach_args *)aux;
	wsmouse_init(&sc->sc_mouse, ap->accessops, ap->accesscookie);
	sc->sc_base.me_dv = self;
	sc->sc_base.me_ops = &wsmouse_srcops;
	const cfdata_t cf = device_cfdata(self);
	// The first locator names the multiplexer to join; a negative value, or no locator, means
	// none.
	const int mux = cf != nullptr && cf->cf_loc != nullptr ? cf->cf_loc[0] : -1;
	if (mux >= 0 && wsmux_getmux != nullptr) {
		// If that multiplexer is already open, this call opens the mouse immediately, so the input
		// state and me_ops have to be set up by now. A failure is only printed, and the mouse
		// stays usable through its own node.
		const int error = wsmux_attach_sc(wsmux_getmux(mux), &sc->sc_base);
		if (error)
			aprint_normal(" attach error=%d", error);
		else
			aprint_normal(" mux %d", mux);
	}
	aprint_normal("\n");
	if (!pmf_device_register(self, nullptr, nullptr))
		aprint_error_dev(self, "couldn't establish power handler\n");
}

int
wsmouse_activate(struct device *self, devact_t act)
{
	// From here on open, read and ioctl return EIO, which keeps new threads from entering while
	// detach waits.
	if (act == DVACT_DEACTIVATE)
		((struct wsmouse_dev_softc *)device_private(self))->sc_dying = 1;
	return 0;
}

int
wsmouse_detach(struct device *self, int)
{
	auto *sc = (struct wsmouse_dev_softc *)device_private(self);
	// Leaving the multiplexer also closes the source and clears me_evp, so the wait below concerns
	// only a mouse opened through its own node.
	if (sc->sc_base.me_parent != nullptr)
		wsmux_detach_sc(&sc->sc_base);
	struct wsevent_queue *evar = sc->sc_base.me_evp;
	if (evar != nullptr && evar->io != nullptr) {
		const int s = spltty();
		// Takes detach's own count: a result of -1 means no thread is inside and there is nothing
		// to wait for.
		if (--sc->sc_refcnt >= 0) {
			// The blank event is there to wake a blocked reader; if the queue will not take it,
			// the reader is woken directly. The wait gives up after 60 seconds with a message, and
			// detach goes on.
			struct wscons_event ev = {};
			if (wsevent_inject(evar, &ev, 1) != 0)
				wsevent_wakeup(evar);
			if (tsleep(sc, 0, "wsmdet", hz * 60))
				aprint_error("wsmouse_detach: %s didn't detach\n", device_xname(self));
		}
		splx(s);
	}
	// Unlike callout_stop, this waits for a handler that is already running, which still uses the
	// record.
	callout_halt(&sc->sc_mouse.sc_repeat_callout, nullptr);
	pmf_device_deregister(self);
	const int maj = cdevsw_lookup_major(&wsmouse_cdevsw);
	// Revokes the vnodes still open on this unit.
	if (maj >= 0)
		vdevgone(maj, device_unit(self), device_unit(self), VCHR);
	return 0;
}

void
wsmouse_input(struct device *dev, u_int btns, int x, int y, int z, int w, u_int flags)
{
	auto *sc = (struct wsmouse_dev_softc *)device_private(dev);
	wsmouse_input(&sc->sc_mouse, btns, x, y, z, w, flags);
}

int
wsmouse_add_mux(int unit, struct wsmux_softc *muxsc)
{
	auto *sc = (struct wsmouse_dev_softc *)device_lookup_private(&wsmouse_cd, unit);
	if (sc == nullptr)
		return ENXIO;
	// A mouse has one parent at most, and one already feeding a queue cannot be moved to another.
	if (sc->sc_base.me_parent != nullptr || sc->sc_base.me_evp != nullptr)
		return EBUSY;
	return wsmux_attach_sc(muxsc, &sc->sc_base);
}

// Unlike a keyboard, a mouse a multiplexer holds open stays there: its
// own open is refused.
int
wsmouseopen(dev_t dev, int flags, int, struct lwp *l)
{
	struct wsmouse_dev_softc *sc = unit_sc(dev);
	if (sc == nullptr)
		return ENXIO;
	if (sc->sc_dying)
		return EIO;
	// An open without read access takes no queue and does not enable the driver; it still allows
	// ioctls. Close makes the same test.
	if (!(flags & FREAD))
		return 0;
	if (sc->sc_base.me_evp != nullptr)
		return EBUSY;
	struct wsevent_queue *evar = &sc->sc_base.me_evar;
	// The queue must be ready before do_open, since events can arrive as soon as the driver is
	// enabled.
	wsevent_init(evar, l->l_proc);
	const int error = do_open(sc, evar);
	if (error)
		wsevent_fini(evar);
	return error;
}

int
wsmouseclose(dev_t dev, int flags, int, struct lwp *)
{
	struct wsmouse_dev_softc *sc = unit_sc(dev);
	// If me_evp is a multiplexer's queue, this node does not own it and closing the node must not
	// stop it.
	if (sc == nullptr || !(flags & FREAD) || sc->sc_base.me_evp != &sc->sc_base.me_evar)
		return 0;
	do_close(sc);
	wsevent_fini(&sc->sc_base.me_evar);
	return 0;
}

int
wsmouseread(dev_t dev, struct uio *uio, int flags)
{
	struct wsmouse_dev_softc *sc = unit_sc(dev);
	if (sc == nullptr)
		return ENXIO;
	if (sc->sc_dying)
		return EIO;
	if (sc->sc_base.me_evp == nullptr)
		return EINVAL;
	sc->sc_refcnt++;
	int error = wsevent_read(sc->sc_base.me_evp, uio, flags);
	// Below zero, detach is waiting for this thread: wake it, and report EIO whatever the read
	// returned.
	if (--sc->sc_refcnt < 0) {
		wakeup(sc);
		error = EIO;
	}
	return error;
}

int
wsmouseioctl(dev_t dev, u_long cmd, void *data, int flag, struct lwp *l)
{
	struct wsmouse_dev_softc *sc = unit_sc(dev);
	if (sc == nullptr)
		return ENXIO;
	return wsmouse_do_ioctl(sc->sc_base.me_dv, cmd, data, flag, l);
}

int
wsmousepoll(dev_t dev, int events, struct lwp *l)
{
	struct wsmouse_dev_softc *sc = unit_sc(dev);
	if (sc == nullptr || sc->sc_base.me_evp == nullptr)
		return POLLERR;
	return wsevent_poll(sc->sc_base.me_evp, events, l);
}

int
wsmousekqfilter(dev_t dev, struct knote *kn)
{
	struct wsmouse_dev_softc *sc = unit_sc(dev);
	// Nonzero refuses the filter, as there is no queue to watch.
	if (sc == nullptr || sc->sc_base.me_evp == nullptr)
		return 1;
	return wsevent_kqfilter(sc->sc_base.me_evp, kn);
}

namespace {

int
wsmouse_nodev_rw(dev_t, struct uio *, int)
{
	return ENODEV;
}

void
wsmouse_stop(struct tty *, int)
{
}

paddr_t
wsmouse_mmap(dev_t, off_t, int)
{
	return (paddr_t)-1;
}

} // namespace

const struct cdevsw wsmouse_cdevsw = {
	wsmouseopen, wsmouseclose, wsmouseread, wsmouse_nodev_rw, wsmouseioctl, wsmouse_stop,
	nullptr, wsmousepoll, wsmouse_mmap, wsmousekqfilter, D_OTHER,
};
DEVSW_RECORD(wsmouse, nullptr, &wsmouse_cdevsw);

struct cfattach wsmouse_ca = {"wsmouse", {}, sizeof(struct wsmouse_dev_softc), DVF_PRIV_ALLOC,
	wsmouse_match, wsmouse_attach, wsmouse_detach, wsmouse_activate, nullptr, nullptr};
