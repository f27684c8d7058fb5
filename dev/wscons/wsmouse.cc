// The pointer class's input path: changes become events injected as one
// batch; a held button may repeat with a shrinking delay.

#include "dev/wscons/wsmousevar.h"
#include "lib/libkern/libkern.h"
#include "machine/intr.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/systm.h"

// Turns a driver's button and motion reports into one batch of events for the queue in use, and
// replays a held button from a callout. Each report is compared with the state last delivered, and
// that state moves forward only when the batch gets into the queue, so a refused batch is worked
// out again from the next report. The repeat handler shares the queue and the repeat fields with
// the input path. Initialise the record first; until a queue is taken, reports are dropped.
extern int hz;

namespace {

// Room for the largest report: four axis events and one for each of the 32 bits in the button
// mask.
constexpr int NEVENTS = 36;

// Short delays multiply first to keep precision: 250 ms at hz 100 gives 25 ticks. Long ones divide
// first so that the product stays within 32 bits, which drops the part below a second.
inline int
ms_to_ticks(unsigned ms)
{
	return ms < 131072 ? (int)(ms * (unsigned)hz / 1000) : (int)(ms / 1000 * (unsigned)hz);
}

// A repeat leaves the delivered state as it was (its up and down pair
// cancel out), so stopping it delivers nothing: the release that follows
// is an ordinary button change.
void
cancel_repeat(struct wsmouse_softc *sc)
{
	if (sc->sc_repeat_button != -1) {
		sc->sc_repeat_button = -1;
		sc->sc_repeat_delay = 0;
		callout_stop(&sc->sc_repeat_callout);
	}
}

} // namespace

void
wsmouse_init(struct wsmouse_softc *sc, const struct wsmouse_accessops *ops, void *cookie)
{
	memset(sc, 0, sizeof(*sc));
	sc->sc_accessops = ops;
	sc->sc_accesscookie = cookie;
	// Button 0 is a real button, so the zero left by memset would read as a repeat in progress.
	sc->sc_repeat_button = -1;
	callout_init(&sc->sc_repeat_callout, 0);
	callout_setfunc(&sc->sc_repeat_callout, wsmouse_repeat, sc);
}

void
wsmouse_take_queue(struct wsmouse_softc *sc, struct wsevent_queue *evp)
{
	// No ordinary position equals this value, so the first absolute report on a new queue is
	// delivered even if the pointer has not moved.
	sc->sc_x = sc->sc_y = sc->sc_z = sc->sc_w = WSMOUSE_POS_INVALID;
	sc->sc_evp = evp;
	cancel_repeat(sc);
}

void
wsmouse_input(struct wsmouse_softc *sc, u_int btns, int x, int y, int z, int w, u_int flags)
{
	struct wsevent_queue *evar = sc->sc_evp;
	if (evar == nullptr)
		return;
	sc->sc_mb = btns;
	// Relative motion adds up in the record until delivered: if a batch with 3 is refused and 2
	// follows, the next batch carries 5.
	if (!(flags & WSMOUSE_INPUT_ABSOLUTE_X))
		sc->sc_dx += x;
	if (!(flags & WSMOUSE_INPUT_ABSOLUTE_Y))
		sc->sc_dy += y;
	if (!(flags & WSMOUSE_INPUT_ABSOLUTE_Z))
		sc->sc_dz += z;
	if (!(flags & WSMOUSE_INPUT_ABSOLUTE_W))
		sc->sc_dw += w;

	struct wscons_event events[NEVENTS];
	int nevents = 0;
	struct axis {
		u_int absflag, abstype, deltype;
		int value, *pos, *delta;
	} axes[4] = {
		{WSMOUSE_INPUT_ABSOLUTE_X, WSCONS_EVENT_MOUSE_ABSOLUTE_X, WSCONS_EVENT_MOUSE_DELTA_X,
		    x, &sc->sc_x, &sc->sc_dx},
		{WSMOUSE_INPUT_ABSOLUTE_Y, WSCONS_EVENT_MOUSE_ABSOLUTE_Y, WSCONS_EVENT_MOUSE_DELTA_Y,
		    y, &sc->sc_y, &sc->sc_dy},
		{WSMOUSE_INPUT_ABSOLUTE_Z, WSCONS_EVENT_MOUSE_ABSOLUTE_Z, WSCONS_EVENT_MOUSE_DELTA_Z,
		    z, &sc->sc_z, &sc->sc_dz},
		{WSMOUSE_INPUT_ABSOLUTE_W, WSCONS_EVENT_MOUSE_ABSOLUTE_W, WSCONS_EVENT_MOUSE_DELTA_W,
		    w, &sc->sc_w, &sc->sc_dw},
	};
	for (const axis &a : axes) {
		if (flags & a.absflag) {
			if (a.value != *a.pos) {
				events[nevents].type = a.abstype;
				events[nevents++].value = a.value;
			}
		} else if (*a.delta) {
			events[nevents].type = a.deltype;
			events[nevents++].value = *a.delta;
		}
	}

	u_int ub = sc->sc_ub;
	// Each turn settles the lowest differing button. From ub 0b001 to mb 0b110 the events are 0
	// up, 1 down, 2 down. Every change cancels the repeat first, so only the last change of a
	// report can leave one running.
	while (ub != sc->sc_mb) {
		cancel_repeat(sc);
		const u_int d = ub ^ sc->sc_mb;
		const int btnno = __builtin_ctz(d);
		if (nevents >= NEVENTS) {
			printf("Event queue full (button status mb=0x%x ub=0x%x)\n", sc->sc_mb, ub);
			break;
		}
		const bool down = sc->sc_mb & (1u << btnno);
		events[nevents].type = down ? WSCONS_EVENT_MOUSE_DOWN : WSCONS_EVENT_MOUSE_UP;
		events[nevents++].value = btnno;
		ub ^= 1u << btnno;
		if (down && (sc->sc_repeat.wr_buttons & (1u << btnno)) &&
		    sc->sc_repeat.wr_delay_first != 0) {
			sc->sc_repeat_button = btnno;
			sc->sc_repeat_delay = sc->sc_repeat.wr_delay_first;
			callout_schedule(&sc->sc_repeat_callout, ms_to_ticks(sc->sc_repeat_delay));
		}
	}

	// Positions, deltas and buttons are committed together, and only on success. After a refusal a
	// button pressed and released again before the next accepted batch compares equal and yields
	// no event.
	if (nevents == 0 || wsevent_inject(evar, events, (size_t)nevents) == 0) {
		for (const axis &a : axes)
			if (flags & a.absflag)
				*a.pos = a.value;
		sc->sc_dx = sc->sc_dy = sc->sc_dz = sc->sc_dw = 0;
		sc->sc_ub = ub;
	}
}

void
wsmouse_repeat(void *v)
{
	auto *sc = (struct wsmouse_softc *)v;
	int s = spltty();
	// The repeat may have been cancelled after the callout fired but before this ran.
	if (sc->sc_repeat_button == -1 || sc->sc_evp == nullptr) {
		splx(s);
		return;
	}
	struct wscons_event events[2] = {};
	events[0].type = WSCONS_EVENT_MOUSE_UP;
	events[0].value = sc->sc_repeat_button;
	events[1].type = WSCONS_EVENT_MOUSE_DOWN;
	events[1].value = sc->sc_repeat_button;
	if (wsevent_inject(sc->sc_evp, events, 2) == 0) {
		// The subtraction is unsigned and can wrap, which the first test below catches. With delay
		// 500, decrement 100 and minimum 150 the delays run 400, 300, 200, 150 and stay there. A
		// refused pair leaves the delay unchanged.
		unsigned next = sc->sc_repeat_delay - sc->sc_repeat.wr_delay_decrement;
		if (sc->sc_repeat_delay < sc->sc_repeat.wr_delay_decrement ||
		    next < sc->sc_repeat.wr_delay_minimum)
			next = sc->sc_repeat.wr_delay_minimum;
		sc->sc_repeat_delay = next;
	}
	callout_schedule(&sc->sc_repeat_callout, ms_to_ticks(sc->sc_repeat_delay));
	splx(s);
}

int
wsmousedoioctl(struct wsmouse_softc *sc, u_long cmd, void *data, int flag, struct lwp *l)
{
	switch (cmd) {
	case WSMOUSEIO_SETREPEAT: {
		if (!(flag & FWRITE))
			return EACCES;
		const auto *wr = (const struct wsmouse_repeat_settings *)data;
		// A zero first delay turns repeat off and skips the checks. The separate comparisons
		// matter because the sum in the last one can wrap in 32 bits and look small.
		if (wr->wr_delay_first != 0 &&
		    (wr->wr_delay_first < wr->wr_delay_decrement ||
		    wr->wr_delay_first < wr->wr_delay_minimum ||
		    wr->wr_delay_first < wr->wr_delay_minimum + wr->wr_delay_decrement))
			return EINVAL;
		// A repeat begun under the old settings ends here; a button still held repeats again only
		// after a new press.
		cancel_repeat(sc);
		sc->sc_repeat = *wr;
		return 0;
	}
	case WSMOUSEIO_GETREPEAT:
		*(struct wsmouse_repeat_settings *)data = sc->sc_repeat;
		return 0;
	case WSMOUSEIO_SETVERSION:
		return wsevent_setversion(sc->sc_evp, *(int *)data);
	default:
		if (sc->sc_accessops != nullptr && sc->sc_accessops->ioctl != nullptr)
			return sc->sc_accessops->ioctl(sc->sc_accesscookie, cmd, data, flag, l);
		return EPASSTHROUGH;
	}
}
