// The display class: up to eight virtual screens on one display, each with
// its terminal and emulation; switching between them with the driver's and
// a graphics client's completion callbacks; the status and control devices.

#include "dev/wscons/wsconsio.h"
#include "dev/wscons/wsdisplay_class.h"
#include "dev/wscons/wsdisplay_usl.h"
#include "dev/wscons/wskbdvar.h"
#include "dev/wscons/wsmuxvar.h"
#include "dev/wsfont/wsfont.h"
#include "dev/cons.h"
#include "lib/libkern/libkern.h"
#include "sys/conf.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/event.h"
#include "sys/fcntl.h"
#include "sys/kauth.h"
#include "sys/kthread.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/pmf.h"
#include "sys/poll.h"
#include "sys/proc.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/timevar.h"
#include "sys/tty.h"
#include "sys/vnode.h"

// The multiplexer is a configuration option: without it a display has
// no input source of its own.
#pragma weak wsmux_getmux
#pragma weak wsmux_create
#pragma weak wsmux_set_display
#pragma weak wsmux_evsrc
#pragma weak wsmux_attach_sc
// Without the keyboard class there is no console keyboard to connect.
#pragma weak wskbd_set_console_display

int wsdisplay_defaultscreens = 0;
// When nonzero, closing a screen that has an emulator sends its emulation WSEMUL_CLEARSCREEN after
// the ordinary reset. At 0 the last picture is not cleared that way.
int wsdisplay_clearonclose = 0;
// Stage of the early console: 0 means no record, 1 is set by wsdisplay_preattach and 2 by
// wsdisplay_cnattach. Output through wsdisplay_cnputc is dropped while this is 0, and the stage
// may not go backwards.
int wsdisplay_console_initted;
struct wsdisplay_softc *wsdisplay_console_device;
// The console screen's record is static because it is filled before any display attaches. Its
// address also serves as the mark of the console screen: wsscreen_detach does not free it and
// wsdisplay_delscreen refuses to delete the screen that uses it.
struct wsscreen_internal wsdisplay_console_conf;
int wsdisplay_console_attached;

namespace {

// Nonzero while the console is polled. Together with sc_isconsole it makes a screen switch run
// straight through instead of waiting for completion callbacks.
int wsdisplay_cons_pollmode;
void (*wsdisplay_cons_kbd_pollc)(dev_t, int);

// Without a console keyboard nothing arrives: a caller polling for a key
// waits for the next interrupt, as the idle loop does, so the board's time
// passes and the machine sees a console that waits for input.
int
wsdisplay_getc_dummy(dev_t)
{
	cpu_idle();
	return 0;
}

// Writes one character straight to the console screen's emulation, past the terminal and its
// queue. The last argument is 1 here and 0 in wsdisplaystart, which lets the emulation tell
// console output from a program's output.
void
wsdisplay_cnputc(dev_t, int i)
{
	if (!wsdisplay_console_initted)
		return;
	struct wsdisplay_softc *sc = wsdisplay_console_device;
	// The display is still null between the early console and its attachment, and output must work
	// then too. Once attached, the console screen sits in slot 0, and while it is in graphics mode
	// the character is dropped so that it does not paint over the client's picture.
	if (sc != nullptr && sc->sc_scr[0] != nullptr &&
	    (sc->sc_scr[0]->scr_flags & SCR_GRAPHICS_MODE))
		return;
	const u_char c = (u_char)i;
	struct wsscreen_internal *dc = &wsdisplay_console_conf;
	(*dc->wsemul->output)(dc->wsemulcookie, &c, 1, 1);
}

// Records the mode first, then tells the display driver and the console keyboard, each only if it
// has a hook. The recorded mode is what polling_console reads.
void
wsdisplay_pollc(dev_t, int on)
{
	wsdisplay_cons_pollmode = on;
	struct wsdisplay_softc *sc = wsdisplay_console_device;
	if (sc != nullptr && sc->sc_accessops->pollc != nullptr)
		(*sc->sc_accessops->pollc)(sc->sc_accesscookie, on);
	if (wsdisplay_cons_kbd_pollc != nullptr)
		(*wsdisplay_cons_kbd_pollc)(NODEV, on);
}

// The console's operations before a keyboard is known: reading uses the dummy and there is no
// bell. wsdisplay_set_cons_kbd fills both in, and the device number stays NODEV until the console
// display attaches.
struct consdev wsdisplay_cons = {
	nullptr, nullptr, wsdisplay_getc_dummy, wsdisplay_cnputc, wsdisplay_pollc, nullptr,
	nullptr, nullptr, NODEV, CN_NORMAL,
};

// Locator slots of the emulating attachment.
constexpr int LOC_CONSOLE = 0, LOC_KBDMUX = 1;

// The stages of a switch: 1 runs once the old screen is released and shows the new one, 2 moves
// the focus and attaches the new screen's client, 3 ends the switch. A step that returns EAGAIN
// resumes the next stage through its callback, any other result is handed on directly. A return of
// 0 can therefore mean that the switch is still under way.
int wsdisplay_switch1(struct device *, int, int);
int wsdisplay_switch2(struct device *, int, int);
int wsdisplay_switch3(struct device *, int, int);

bool
polling_console(struct wsdisplay_softc *sc)
{
	return sc->sc_isconsole && wsdisplay_cons_pollmode;
}

// Gives null when no display is attached at that unit, so callers test the result before using it.
struct wsdisplay_softc *
unit_sc(dev_t dev)
{
	return (struct wsdisplay_softc *)device_lookup_private(&wsdisplay_cd,
	    WSDISPLAYUNIT(dev));
}

// The screen behind a screen minor, or none.
struct wsscreen *
minor_scr(struct wsdisplay_softc *sc, dev_t dev)
{
	const int n = WSDISPLAYSCREEN(dev);
	return n < WSDISPLAY_MAXSCREEN ? sc->sc_scr[n] : nullptr;
}

// The console screen takes the record the early console filled; its
// emulation is attached again only to learn the screen it calls back.
struct wsscreen *
wsscreen_attach(struct wsdisplay_softc *sc, int console, const char *emul,
    const struct wsscreen_descr *type, void *cookie, int ccol, int crow, long defattr)
{
	// The record starts zeroed, which means no sync client, no flags, translated keyboard and
	// output not held. KM_SLEEP waits for memory, so there is no null test.
	auto *scr = (struct wsscreen *)kmem_zalloc(sizeof(struct wsscreen), KM_SLEEP);
	struct wsscreen_internal *dconf;
	if (console) {
		dconf = &wsdisplay_console_conf;
		(void)(*dconf->wsemul->attach)(1, nullptr, nullptr, 0, 0, scr, 0);
	} else {
		dconf = (struct wsscreen_internal *)kmem_zalloc(sizeof(struct wsscreen_internal), KM_SLEEP);
		dconf->emulops = type->textops;
		dconf->emulcookie = cookie;
		dconf->scrdata = type;
	}
	// A screen type without text operations gets no emulation. Such a screen is put in graphics
	// mode below, and WSDISPLAYIO_SMODE later refuses to take it to emulation mode.
	if (!console && dconf->emulops != nullptr) {
		dconf->wsemul = wsemul_pick(emul);
		// The emulation name is unknown. Both records are freed here, before a terminal exists;
		// the driver's own screen is left to the caller, which still holds its cookie.
		if (dconf->wsemul == nullptr) {
			kmem_free(scr, sizeof(*scr));
			kmem_free(dconf, sizeof(*dconf));
			return nullptr;
		}
		dconf->wsemulcookie = (*dconf->wsemul->attach)(0, type, cookie, ccol, crow, scr,
		    defattr);
	}
	scr->scr_dconf = dconf;
	scr->scr_tty = tty_alloc();
	tty_attach(scr->scr_tty);
	scr->sc = sc;
	if (!WSSCREEN_HAS_EMULATOR(scr))
		scr->scr_flags |= SCR_GRAPHICS_MODE;
	return scr;
}

// Undoes wsscreen_attach: the emulation is detached and its reference dropped before the terminal
// and the records go. The cursor position that the emulation reports is discarded. The driver's
// screen is not touched, so the caller must have saved its cookie beforehand.
void
wsscreen_detach(struct wsscreen *scr)
{
	if (WSSCREEN_HAS_EMULATOR(scr)) {
		u_int ccol, crow;
		(*scr->scr_dconf->wsemul->detach)(scr->scr_dconf->wsemulcookie, &crow, &ccol);
		wsemul_drop(scr->scr_dconf->wsemul);
	}
	tty_detach(scr->scr_tty);
	tty_free(scr->scr_tty);
	if (scr->scr_dconf != &wsdisplay_console_conf)
		kmem_free(scr->scr_dconf, sizeof(*scr->scr_dconf));
	kmem_free(scr, sizeof(*scr));
}

// No name picks the first type in the list, while a name that is not in the list gives null rather
// than a default. An absent or empty list also gives null, so a display attached without emulation
// cannot have screens added by wsdisplay_addscreen.
const struct wsscreen_descr *
wsdisplay_screentype_pick(const struct wsscreen_list *scrdata, const char *name)
{
	if (scrdata == nullptr || scrdata->nscreens <= 0)
		return nullptr;
	if (name == nullptr)
		return scrdata->screens[0];
	for (int i = 0; i < scrdata->nscreens; i++)
		if (strcmp(name, scrdata->screens[i]->name) == 0)
			return scrdata->screens[i];
	return nullptr;
}

// A count above 1 prints a range: idx 1 with count 3 gives "screen 1-3". A count of 0 or 1 prints
// the single screen. Type and emulation are read from the first screen of the range.
void
wsdisplay_addscreen_print(struct wsdisplay_softc *sc, int idx, int count)
{
	aprint_verbose_dev(sc->sc_dev, "screen %d", idx);
	if (count > 1)
		aprint_verbose("-%d", idx + (count - 1));
	aprint_verbose(" added (%s", sc->sc_scr[idx]->scr_dconf->scrdata->name);
	if (WSSCREEN_HAS_EMULATOR(sc->sc_scr[idx]))
		aprint_verbose(", %s emulation", sc->sc_scr[idx]->scr_dconf->wsemul->name);
	aprint_verbose(")\n");
}

// Carrier drops and every handle on the screen's minor goes.
void
wsdisplay_closescreen(struct wsdisplay_softc *sc, struct wsscreen *scr)
{
	int idx = 0;
	// The index is found by searching the table, so the screen must still be in its slot. That is
	// why wsdisplay_delscreen calls this before it clears the slot.
	while (idx < WSDISPLAY_MAXSCREEN && sc->sc_scr[idx] != scr)
		idx++;
	if (scr->scr_tty != nullptr && scr->scr_tty->t_ldisc->l_modem != nullptr)
		(void)(*scr->scr_tty->t_ldisc->l_modem)(scr->scr_tty, 0);
	const int maj = cdevsw_lookup_major(&wsdisplay_cdevsw);
	// Each unit owns 256 minors and a screen's index is the offset among them: screen 3 of unit 1
	// is minor 1 * 256 + 3 = 259.
	const int mn = device_unit(sc->sc_dev) * 256 + idx;
	if (maj >= 0)
		vdevgone(maj, mn, mn, VCHR);
}

void
wsdisplay_stat_inject(struct device *dev, u_int type, int value)
{
	auto *sc = (struct wsdisplay_softc *)device_private(dev);
	// Without a queue there is no reader on the status device, and the event is dropped. A full
	// queue only logs a warning, so a slow reader does not hold up a switch.
	if (sc->evar.q == nullptr)
		return;
	struct wscons_event ev = {};
	ev.type = type;
	ev.value = value;
	if (wsevent_inject(&sc->evar, &ev, 1) != 0)
		log(LOG_WARNING, "wsdisplay: event queue overflow\n");
}

// Adapts the stage to the callback type, which returns nothing. The result is dropped because
// whoever asked for the switch has already been given 0.
void
wsdisplay_switch1_cb(void *arg, int error, int waitok)
{
	(void)wsdisplay_switch1((struct device *)arg, error, waitok);
}

void
wsdisplay_switch2_cb(void *arg, int error, int waitok)
{
	(void)wsdisplay_switch2((struct device *)arg, error, waitok);
}

void
wsdisplay_switch3_cb(void *arg, int error, int waitok)
{
	(void)wsdisplay_switch3((struct device *)arg, error, waitok);
}

// The checks every stage makes of the switch it continues; the screen
// wanted, or none with *errp set.  A screen that went away ends the
// switch, so the display is not left pending for ever.
struct wsscreen *
switch_check(struct wsdisplay_softc *sc, const char *stage, int *errp)
{
	// Catches a completion that arrives after its switch has ended, for example a callback
	// delivered twice. Nothing is changed in that case.
	if (!(sc->sc_flags & SC_SWITCHPENDING)) {
		aprint_error_dev(sc->sc_dev, "%s: not switching\n", stage);
		*errp = EINVAL;
		return nullptr;
	}
	const int no = sc->sc_screenwanted;
	// wsdisplay_switch has checked the range and stage 1 deals with -1 before it calls here, so a
	// bad index means corrupted state.
	if (no < 0 || no >= WSDISPLAY_MAXSCREEN)
		panic("%s: invalid screen %d", stage, no);
	struct wsscreen *scr = sc->sc_scr[no];
	if (scr == nullptr) {
		aprint_error_dev(sc->sc_dev, "%s: screen %d disappeared\n", stage, no);
		sc->sc_flags &= ~SC_SWITCHPENDING;
		*errp = ENXIO;
	}
	return scr;
}

// A show or attach failed: back to the screen that had the focus, once.
int
switch_fallback(struct device *dev, const char *stage, int error, int waitok)
{
	auto *sc = (struct wsdisplay_softc *)device_private(dev);
	// Say a switch from screen 2 to 5 fails in stage 2. Screen 2 becomes the wanted one, the old
	// screen becomes -1 and stage 1 starts again. If 2 fails as well, the -1 leads here and the
	// display ends without focus, so two broken screens cannot bounce the switch between them. A
	// switch that began without a focus gives up at its first failure.
	if (sc->sc_oldscreen == -1) {
		aprint_error_dev(dev, "%s: giving up\n", stage);
		sc->sc_focus = nullptr;
		sc->sc_flags &= ~SC_SWITCHPENDING;
		return error;
	}
	sc->sc_screenwanted = sc->sc_oldscreen;
	sc->sc_oldscreen = -1;
	return wsdisplay_switch1(dev, 0, waitok);
}

// Entered with the result of releasing the old screen. Because SC_SWITCHPENDING is set by then, no
// other switch can start until one of the stages clears it.
int
wsdisplay_switch1(struct device *dev, int error, int waitok)
{
	auto *sc = (struct wsdisplay_softc *)device_private(dev);
	if (!(sc->sc_flags & SC_SWITCHPENDING)) {
		aprint_error_dev(dev, "wsdisplay_switch1: not switching\n");
		return EINVAL;
	}
	// A wanted screen of -1 means leaving the display without focus. The focus is cleared before
	// the keyboard update because wsdisplay_update_rawkbd does nothing unless the screen it is
	// given is the focus. The wakeup is for wsscreen_switchwait with -1.
	if (sc->sc_screenwanted == -1) {
		sc->sc_flags &= ~SC_SWITCHPENDING;
		if (error == 0) {
			sc->sc_focus = nullptr;
			sc->sc_flags &= ~SC_SYNC_ATTACHED;
			(void)wsdisplay_update_rawkbd(sc, nullptr);
		}
		wakeup(sc);
		return error;
	}
	int err = 0;
	struct wsscreen *scr = switch_check(sc, "wsdisplay_switch1", &err);
	if (scr == nullptr)
		return err;
	// The old screen was not released, so it keeps the focus and the switch simply ends. No
	// fallback is needed because nothing has been shown yet.
	if (error) {
		sc->sc_flags &= ~SC_SWITCHPENDING;
		return error;
	}
	// The old client has let go and the new one is not attached yet, so the flag stays clear until
	// stage 3.
	sc->sc_flags &= ~SC_SYNC_ATTACHED;
	const int res = (*sc->sc_accessops->show_screen)(sc->sc_accesscookie,
	    scr->scr_dconf->emulcookie, waitok,
	    polling_console(sc) ? nullptr : wsdisplay_switch2_cb, dev);
	// EAGAIN means that the driver will finish later and call wsdisplay_switch2_cb; 0 tells the
	// caller that the switch has been accepted. While the console is polled no callback is passed
	// at all.
	if (res == EAGAIN)
		return 0;
	return wsdisplay_switch2(dev, res, waitok);
}

int
wsdisplay_switch2(struct device *dev, int error, int waitok)
{
	auto *sc = (struct wsdisplay_softc *)device_private(dev);
	int err = 0;
	struct wsscreen *scr = switch_check(sc, "wsdisplay_switch2", &err);
	if (scr == nullptr)
		return err;
	if (error)
		return switch_fallback(dev, "wsdisplay_switch2", error, waitok);
	// The focus moves only after the driver has shown the screen. It has to be set before the
	// keyboard update, which takes over the new screen's raw or translated wish.
	sc->sc_focusidx = sc->sc_screenwanted;
	sc->sc_focus = scr;
	(void)wsdisplay_update_rawkbd(sc, scr);
	int res = 0;
	// A screen without a client, or a polled console, skips the attach and goes on to stage 3 with
	// result 0.
	if (scr->scr_syncops != nullptr && !polling_console(sc)) {
		res = (*scr->scr_syncops->attach)(scr->scr_synccookie, waitok, wsdisplay_switch3_cb,
		    dev);
		if (res == EAGAIN)
			return 0;
	}
	return wsdisplay_switch3(dev, res, waitok);
}

int
wsdisplay_switch3(struct device *dev, int error, int waitok)
{
	auto *sc = (struct wsdisplay_softc *)device_private(dev);
	int err = 0;
	struct wsscreen *scr = switch_check(sc, "wsdisplay_switch3", &err);
	if (scr == nullptr)
		return err;
	if (error)
		return switch_fallback(dev, "wsdisplay_switch3", error, waitok);
	if (scr->scr_syncops != nullptr)
		sc->sc_flags |= SC_SYNC_ATTACHED;
	sc->sc_flags &= ~SC_SWITCHPENDING;
	// Wakes those sleeping on the screen in wsscreen_switchwait. The sleeper clears the flag
	// itself after it has checked that the screen still exists.
	if (scr->scr_flags & SCR_WAIT_ACTIVE)
		wakeup(scr);
	return 0;
}

// Completion for wsdisplay_dosync, whose callback argument is the display's state and not its
// device. The error flag is set before the pending flag is cleared, both under the mutex, since
// the waiter reads the error as soon as the pending flag is gone.
void
wsdisplay_swdone_cb(void *arg, int error, int)
{
	auto *sc = (struct wsdisplay_softc *)arg;
	mutex_enter(&sc->sc_flagsmtx);
	if (error)
		sc->sc_flags |= SC_SWITCH_ERROR;
	sc->sc_flags &= ~SC_SWITCHPENDING;
	cv_signal(&sc->sc_flagscv);
	mutex_exit(&sc->sc_flagsmtx);
}

bool
wsdisplay_suspend(struct device *dv, const pmf_qual_t *)
{
	auto *sc = (struct wsdisplay_softc *)device_private(dv);
	if (sc->sc_flags & SC_SYNC_ATTACHED) {
		printf("%s: emergency X server detach\n", device_xname(dv));
		(void)wsdisplay_dosync(sc, 0);
	}
	// False refuses the suspend. wsdisplay_dosync leaves the flag set when the detach fails, so a
	// client that does not let go stops the suspend.
	return !(sc->sc_flags & SC_SYNC_ATTACHED);
}

// Only records the speeds and control flags in the terminal. There is no line to program, so it
// succeeds for any values.
int
wsdisplayparam(struct tty *tp, struct termios *t)
{
	tp->t_ispeed = t->c_ispeed;
	tp->t_ospeed = t->c_ospeed;
	tp->t_cflag = t->c_cflag;
	return 0;
}

// Copies a program's name of at most 15 characters.
int
copy_name(uint32_t uaddr, char (&buf)[16], const char **namep)
{
	*namep = nullptr;
	// A zero address means that no name was given, and the callers then use a default. The name
	// returned points into the caller's buffer and lasts no longer than that buffer.
	if (uaddr == 0)
		return 0;
	// The buffer includes the terminating null: 15 characters fit, and a name of 16 makes
	// copyinstr fail instead of being cut short.
	int error = copyinstr((const void *)(uintptr_t)uaddr, buf, sizeof(buf), nullptr);
	if (error == 0)
		*namep = buf;
	return error;
}

// Hands a request to the display's input source. EPASSTHROUGH is the answer when there is no
// source or when it takes no requests.
int
input_ioctl(struct wsdisplay_softc *sc, u_long cmd, void *data, int flag, struct lwp *l)
{
	if (sc->sc_input == nullptr || sc->sc_input->me_ops->dioctl == nullptr)
		return EPASSTHROUGH;
	return (*sc->sc_input->me_ops->dioctl)(sc->sc_input->me_dv, cmd, data, flag, l);
}

} // namespace

// The first keyboard without a display, from the keyboard class when the
// image has it.
#pragma weak wskbd_pickfree

int
wsemuldisplaydevprint(void *, const char *pnp)
{
	if (pnp != nullptr)
		aprint_normal("wsdisplay at %s", pnp);
	return UNCONF;
}

int
wsdisplaydevprint(void *, const char *pnp)
{
	if (pnp != nullptr)
		aprint_normal("wsdisplay at %s", pnp);
	return UNCONF;
}

int
wsdisplay_emul_match(struct device *, struct cfdata *cf, void *aux)
{
	const auto *ap = (const struct wsemuldisplaydev_attach_args *)aux;
	// A locator of -1 is the wildcard and matches with priority 1. A nonzero locator matches a
	// console display with 10 and so wins over the wildcard; for a display that is not the console
	// it gives 0, no match.
	const int loc = cf->cf_loc != nullptr ? cf->cf_loc[LOC_CONSOLE] : -1;
	if (loc == -1)
		return 1;
	if (loc != 0 && ap->console)
		return 10;
	return 0;
}

void
wsdisplay_emul_attach(struct device *, struct device *self, void *aux)
{
	auto *sc = (struct wsdisplay_softc *)device_private(self);
	const auto *ap = (const struct wsemuldisplaydev_attach_args *)aux;
	sc->sc_dev = self;
	// Only the first console display, and only once a console screen
	// exists to give it.
	int console = ap->console;
	if (console && (wsdisplay_console_device != nullptr || wsdisplay_console_initted == 0))
		console = 0;
	const cfdata_t cf = device_cfdata(self);
	const int kbdmux = cf != nullptr && cf->cf_loc != nullptr ? cf->cf_loc[LOC_KBDMUX] : -1;
	wsdisplay_common_attach(sc, console, kbdmux, ap->scrdata, ap->accessops,
	    ap->accesscookie);
}

int
wsdisplay_emul_detach(struct device *dev, int)
{
	auto *sc = (struct wsdisplay_softc *)device_private(dev);
	for (int i = 0; i < WSDISPLAY_MAXSCREEN; i++) {
		if (sc->sc_scr[i] == nullptr)
			continue;
		// The force flag lets open screens go, but the console screen and a screen with a sync
		// client are still refused. The detach then stops with that error.
		int error = wsdisplay_delscreen(sc, i, WSDISPLAY_DELSCR_FORCE);
		if (error)
			return error;
	}
	pmf_device_deregister(dev);
	return 0;
}

int
wsdisplay_noemul_match(struct device *, struct cfdata *, void *)
{
	return 1;
}

void
wsdisplay_noemul_attach(struct device *, struct device *self, void *aux)
{
	auto *sc = (struct wsdisplay_softc *)device_private(self);
	const auto *ap = (const struct wsdisplaydev_attach_args *)aux;
	sc->sc_dev = self;
	const cfdata_t cf = device_cfdata(self);
	// This attachment has no console locator, so its slot 0 holds the multiplexer number that the
	// emulating attachment keeps in slot 1.
	const int kbdmux = cf != nullptr && cf->cf_loc != nullptr ? cf->cf_loc[0] : -1;
	wsdisplay_common_attach(sc, 0, kbdmux, nullptr, ap->accessops, ap->accesscookie);
}

void
wsdisplay_common_attach(struct wsdisplay_softc *sc, int console, int kbdmux,
    const struct wsscreen_list *scrdata, const struct wsdisplay_accessops *accessops,
    void *accesscookie)
{
	// The state starts zeroed and 0 is a valid screen index, so "none" has to be written as -1.
	sc->sc_focusidx = -1;
	sc->sc_focus = nullptr;
	sc->sc_screenwanted = sc->sc_oldscreen = -1;
	struct wsmux_softc *mux = nullptr;
	// The weak symbol is null in a kernel without the multiplexer. With it, a negative number
	// creates a multiplexer for this display and any other number takes the one with that number,
	// which displays can share.
	if (wsmux_create != nullptr) {
		mux = kbdmux < 0 ? wsmux_create("dmux", device_unit(sc->sc_dev))
				 : wsmux_getmux(kbdmux);
		if (mux == nullptr)
			panic("wsdisplay_common_attach: no memory");
		sc->sc_input = wsmux_evsrc(mux);
		sc->sc_mux = mux;
		aprint_normal(" kbdmux %d", kbdmux);
	} else if (kbdmux >= 0)
		aprint_normal(" (kbdmux ignored)");
	int start = 0;
	sc->sc_isconsole = console;
	if (console) {
		KASSERT(wsdisplay_console_initted >= 1);
		KASSERT(wsdisplay_console_device == nullptr);
		sc->sc_scr[0] = wsscreen_attach(sc, 1, nullptr, nullptr, nullptr, 0, 0, 0);
		wsdisplay_console_device = sc;
		aprint_normal(": console (%s, %s emulation)", wsdisplay_console_conf.scrdata->name,
		    wsdisplay_console_conf.wsemul->name);
		if (wskbd_set_console_display != nullptr) {
			struct wsevsrc *kme = wskbd_set_console_display(sc->sc_dev, mux);
			if (kme != nullptr)
				aprint_normal(", using %s", device_xname(kme->me_dv));
		}
		// The console screen is already on the display, so it takes the focus directly without a
		// call to show_screen. Slot 0 is now in use and the default screens start at 1.
		sc->sc_focusidx = 0;
		sc->sc_focus = sc->sc_scr[0];
		start = 1;
		wsdisplay_console_attached = 1;
	}
	aprint_normal("\n");
	if (mux != nullptr)
		(void)wsmux_set_display(mux, sc->sc_dev);
	mutex_init(&sc->sc_flagsmtx, MUTEX_DEFAULT, IPL_NONE);
	cv_init(&sc->sc_flagscv, "wssw");
	sc->sc_accessops = accessops;
	sc->sc_accesscookie = accesscookie;
	sc->sc_scrdata = scrdata;
	int i = start;
	// With wsdisplay_defaultscreens at 4, a console display adds screens 1 to 3 and another
	// display 0 to 3. The first failure ends the loop without failing the attachment, which also
	// covers a setting larger than the table and a display without screen types.
	for (; i < wsdisplay_defaultscreens; i++)
		if (wsdisplay_addscreen(sc, i, nullptr, nullptr) != 0)
			break;
	if (i > start)
		wsdisplay_addscreen_print(sc, start, i - start);
	if (!pmf_device_register(sc->sc_dev, wsdisplay_suspend, nullptr))
		aprint_error_dev(sc->sc_dev, "couldn't establish power handler\n");
	// The unit is known only now, so the console's device number is filled in here: the minor of
	// screen 0, which is unit * 256.
	if (console) {
		const int maj = cdevsw_lookup_major(&wsdisplay_cdevsw);
		if (maj >= 0)
			wsdisplay_cons.cn_dev = makedev(maj, device_unit(sc->sc_dev) * 256 + 0);
	}
}

namespace {

// The console screen's record with the default emulation in console
// mode, and this class as the console.
void
console_fill(const struct wsscreen_descr *type, void *cookie, int ccol, int crow, long defattr)
{
	KASSERT(type->nrows > 0 && type->ncols > 0);
	KASSERT(crow < type->nrows && ccol < type->ncols);
	struct wsscreen_internal *dc = &wsdisplay_console_conf;
	dc->emulops = type->textops;
	dc->emulcookie = cookie;
	dc->scrdata = type;
	dc->wsemul = wsemul_pick(nullptr);
	dc->wsemulcookie = (*dc->wsemul->cnattach)(type, cookie, ccol, crow, defattr);
	// Installed last because wsdisplay_cnputc uses the emulation set up above. Characters that
	// arrive before the caller sets wsdisplay_console_initted are dropped.
	cn_tab = &wsdisplay_cons;
}

} // namespace

void
wsdisplay_cnattach(const struct wsscreen_descr *type, void *cookie, int ccol, int crow,
    long defattr)
{
	// Accepts 0 or 1: a full console may replace one set up by wsdisplay_preattach, but a second
	// full console trips the assertion.
	KASSERT(wsdisplay_console_initted < 2);
	console_fill(type, cookie, ccol, crow, defattr);
	wsdisplay_console_initted = 2;
}

void
wsdisplay_preattach(const struct wsscreen_descr *type, void *cookie, int ccol, int crow,
    long defattr)
{
	KASSERT(wsdisplay_console_initted == 0);
	console_fill(type, cookie, ccol, crow, defattr);
	wsdisplay_console_initted = 1;
}

void
wsdisplay_set_cons_kbd(int (*get)(dev_t), void (*poll)(dev_t, int),
    void (*bell)(dev_t, u_int, u_int, u_int))
{
	wsdisplay_cons.cn_getc = get;
	wsdisplay_cons.cn_bell = bell;
	wsdisplay_cons_kbd_pollc = poll;
}

// Links a console keyboard that attaches after its display. ENXIO means that there is no console
// display yet. Without a multiplexer, recording the display in the source is all there is to do.
int
wsdisplay_set_console_kbd(struct wsevsrc *src)
{
	struct wsdisplay_softc *sc = wsdisplay_console_device;
	if (sc == nullptr)
		return ENXIO;
	src->me_dispdv = sc->sc_dev;
	if (sc->sc_mux == nullptr)
		return 0;
	const int error = wsmux_attach_sc(sc->sc_mux, src);
	// Takes back the link made above, so that a failed attach does not leave the source pointing
	// at the display.
	if (error)
		src->me_dispdv = nullptr;
	return error;
}

// Puts the dummy reader back, so that console reads and polling no longer call into a keyboard
// that has gone.
void
wsdisplay_unset_cons_kbd(void)
{
	wsdisplay_cons.cn_getc = wsdisplay_getc_dummy;
	wsdisplay_cons.cn_bell = nullptr;
	wsdisplay_cons_kbd_pollc = nullptr;
}

int
wsdisplay_addscreen(struct wsdisplay_softc *sc, int idx, const char *screentype,
    const char *emul)
{
	if (idx < 0 || idx >= WSDISPLAY_MAXSCREEN)
		return EINVAL;
	if (sc->sc_scr[idx] != nullptr)
		return EBUSY;
	// Settled before the driver allocates anything, so a bad index, a used slot or an unknown type
	// needs no cleanup.
	const struct wsscreen_descr *type = wsdisplay_screentype_pick(sc->sc_scrdata, screentype);
	if (type == nullptr)
		return ENXIO;
	void *cookie;
	int ccol, crow;
	long defattr;
	int error = (*sc->sc_accessops->alloc_screen)(sc->sc_accesscookie, type, &cookie, &ccol,
	    &crow, &defattr);
	if (error)
		return error;
	struct wsscreen *scr = wsscreen_attach(sc, 0, emul, type, cookie, ccol, crow, defattr);
	if (scr == nullptr) {
		(*sc->sc_accessops->free_screen)(sc->sc_accesscookie, cookie);
		return ENXIO;
	}
	sc->sc_scr[idx] = scr;
	const int s = spltty();
	// A display without focus shows the new screen at once, outside the staged switch: no waiting,
	// no callback, and the result is ignored. This is how the first screen of a display that is
	// not the console becomes visible.
	if (sc->sc_focus == nullptr) {
		sc->sc_focusidx = idx;
		sc->sc_focus = scr;
		(void)(*sc->sc_accessops->show_screen)(sc->sc_accesscookie, cookie, 0, nullptr,
		    nullptr);
	}
	splx(s);
	return 0;
}

int
wsdisplay_delscreen(struct wsdisplay_softc *sc, int idx, int flags)
{
	if (idx < 0 || idx >= WSDISPLAY_MAXSCREEN)
		return EINVAL;
	struct wsscreen *scr = sc->sc_scr[idx];
	if (scr == nullptr)
		return ENXIO;
	// The force flag overrides only the open test. The console record is static and needed for
	// kernel output, and a sync client still refers to its screen, so both give EBUSY even with
	// force.
	if (scr->scr_dconf == &wsdisplay_console_conf || scr->scr_syncops != nullptr ||
	    ((scr->scr_flags & SCR_IS_OPEN) && !(flags & WSDISPLAY_DELSCR_FORCE)))
		return EBUSY;
	wsdisplay_closescreen(sc, scr);
	const int s = spltty();
	// The slot is cleared with terminal interrupts blocked and before the screen is freed, so
	// later lookups by minor find nothing.
	sc->sc_scr[idx] = nullptr;
	if (sc->sc_focus == scr) {
		sc->sc_focus = nullptr;
		sc->sc_focusidx = -1;
	}
	splx(s);
	// Must come after the slot is cleared and before the screen is freed: the sleeper in
	// wsscreen_switchwait finds a different pointer in the slot and returns ENXIO.
	if (scr->scr_flags & SCR_WAIT_ACTIVE)
		wakeup(scr);
	// Saved because wsscreen_detach frees the record holding it. The driver's screen goes last, as
	// the emulation was attached with the same cookie.
	void *cookie = scr->scr_dconf->emulcookie;
	wsscreen_detach(scr);
	(*sc->sc_accessops->free_screen)(sc->sc_accesscookie, cookie);
	aprint_verbose_dev(sc->sc_dev, "screen %d deleted\n", idx);
	return 0;
}

// Starts a switch to the given screen, or to none for -1. A return of 0 means done, already there,
// or still in progress; a caller that needs the end of it uses wsscreen_switchwait.
int
wsdisplay_switch(struct device *dev, int no, int waitok)
{
	auto *sc = (struct wsdisplay_softc *)device_private(dev);
	if (no != -1 && (no < 0 || no >= WSDISPLAY_MAXSCREEN))
		return EINVAL;
	if (no != -1 && sc->sc_scr[no] == nullptr)
		return ENXIO;
	wsdisplay_stat_inject(dev, WSCONS_EVENT_SCREEN_SWITCH, no);
	const int s = spltty();
	if ((sc->sc_focus != nullptr && no == sc->sc_focusidx) ||
	    (sc->sc_focus == nullptr && no == -1)) {
		splx(s);
		return 0;
	}
	// Only one switch runs at a time, since the wanted and old screens are single fields. The test
	// and the setting of the flag share one spltty section, so two requests cannot both pass.
	if (sc->sc_flags & SC_SWITCHPENDING) {
		splx(s);
		return EBUSY;
	}
	sc->sc_flags |= SC_SWITCHPENDING;
	sc->sc_screenwanted = no;
	splx(s);
	struct wsscreen *scr = sc->sc_focus;
	if (scr == nullptr) {
		sc->sc_oldscreen = -1;
		return wsdisplay_switch1(dev, 0, waitok);
	}
	sc->sc_oldscreen = sc->sc_focusidx;
	if (scr->scr_syncops == nullptr) {
		// A graphics screen's state cannot be saved without its client.
		const int res = (scr->scr_flags & SCR_GRAPHICS_MODE) ? EBUSY : 0;
		return wsdisplay_switch1(dev, res, waitok);
	}
	// The client does not hold the display at this moment, or the console is polled and cannot
	// wait for it, so there is nothing to ask and stage 1 runs directly.
	if (!(sc->sc_flags & SC_SYNC_ATTACHED) || polling_console(sc))
		return wsdisplay_switch1(dev, 0, waitok);
	// Asks the client to release the screen. On EAGAIN its callback continues with stage 1; a
	// refusal is passed to stage 1 as an error, and the old screen keeps the focus.
	const int res = (*scr->scr_syncops->detach)(scr->scr_synccookie, waitok,
	    wsdisplay_switch1_cb, dev);
	if (res == EAGAIN)
		return 0;
	return wsdisplay_switch1(dev, res, waitok);
}

// Acts on the focused screen only. Operation 0 resets the emulation; operation 1 drops carrier and
// revokes the open handles but keeps the screen itself. Other values do nothing.
void
wsdisplay_reset(struct device *dev, int op)
{
	auto *sc = (struct wsdisplay_softc *)device_private(dev);
	struct wsscreen *scr = sc->sc_focus;
	if (scr == nullptr)
		return;
	if (op == 0) {
		if (WSSCREEN_HAS_EMULATOR(scr))
			(*scr->scr_dconf->wsemul->reset)(scr->scr_dconf->wsemulcookie, WSEMUL_RESET);
	} else if (op == 1)
		wsdisplay_closescreen(sc, scr);
}

void
wsdisplay_kbdholdscreen(struct device *dev, int hold)
{
	auto *sc = (struct wsdisplay_softc *)device_private(dev);
	struct wsscreen *scr = sc->sc_focus;
	if (scr == nullptr)
		return;
	if (hold)
		scr->scr_hold_screen = 1;
	else {
		scr->scr_hold_screen = 0;
		// Output that was held has left TTYS_TIMEOUT set in wsdisplaystart. The restart callout,
		// scheduled without delay, gets the queue moving again.
		callout_schedule(&scr->scr_tty->t_restart_ch, 0);
	}
}

int
wsdisplay_param(struct device *dev, u_long cmd, void *param)
{
	auto *sc = (struct wsdisplay_softc *)device_private(dev);
	if (sc->sc_focus == nullptr)
		return ENXIO;
	return (*sc->sc_accessops->ioctl)(sc->sc_accesscookie, sc->sc_focus->scr_dconf->emulcookie,
	    cmd, param, FWRITE, nullptr);
}

// Brings the keyboards in line with the focused screen. sc_rawkbd is the mode last set with
// success, so an equal mode costs nothing and a failed change is tried again next time. For a
// screen without the focus it returns 0, and the wish is applied when stage 2 of a switch gives it
// the focus.
int
wsdisplay_update_rawkbd(struct wsdisplay_softc *sc, struct wsscreen *scr)
{
	const int s = spltty();
	const int raw = scr != nullptr ? scr->scr_rawkbd : 0;
	if (scr != sc->sc_focus || sc->sc_rawkbd == raw) {
		splx(s);
		return 0;
	}
	int error = ENXIO;
	if (sc->sc_input != nullptr && sc->sc_input->me_ops->ddispioctl != nullptr) {
		int mode = raw ? WSKBD_RAW : WSKBD_TRANSLATED;
		error = (*sc->sc_input->me_ops->ddispioctl)(sc->sc_input->me_dv, WSKBDIO_SETMODE,
		    &mode, FWRITE, nullptr);
	}
	if (error == 0)
		sc->sc_rawkbd = raw;
	splx(s);
	return error;
}

void
wsdisplay_kbdinput(struct device *dev, u_int ks)
{
	auto *sc = (struct wsdisplay_softc *)device_private(dev);
	struct wsscreen *scr = sc->sc_focus;
	if (scr == nullptr || scr->scr_tty == nullptr)
		return;
	struct tty *tp = scr->scr_tty;
	// Plain keysyms up to 0x7f are their own bytes.
	if (ks <= 0x7f) {
		(void)(*tp->t_ldisc->l_rint)((int)ks, tp);
		return;
	}
	if (!WSSCREEN_HAS_EMULATOR(scr))
		return;
	const char *dp;
	// The emulation turns one keysym into a run of bytes and returns its length. If it gives 3,
	// the loop feeds three characters to the line discipline; 0 feeds none.
	int count = (*scr->scr_dconf->wsemul->translate)(scr->scr_dconf->wsemulcookie, (int)ks,
	    &dp);
	while (count-- > 0)
		(void)(*tp->t_ldisc->l_rint)((u_char)*dp++, tp);
}

// Rings through the same request path a program would use, so the input source is asked first and
// the display driver gets the request if the source passes it on.
void
wsdisplay_emulbell(void *v)
{
	auto *scr = (struct wsscreen *)v;
	if (scr == nullptr || (scr->scr_flags & SCR_GRAPHICS_MODE))
		return;
	(void)wsdisplay_internal_ioctl(scr->sc, scr, WSKBDIO_BELL, nullptr, FWRITE, nullptr);
}

void
wsdisplay_emulinput(void *v, const u_char *data, u_int count)
{
	auto *scr = (struct wsscreen *)v;
	if (scr == nullptr || (scr->scr_flags & SCR_GRAPHICS_MODE) || scr->scr_tty == nullptr)
		return;
	struct tty *tp = scr->scr_tty;
	// Called from the emulation's output, which holds the terminal lock.
	int (*ifn)(int, struct tty *) = tp->t_ldisc->l_rint;
	// ttyinput takes tty_lock itself and would lock up here, so its variant for callers that
	// already hold the lock is used.
	if (ifn == ttyinput)
		ifn = ttyinput_wlock;
	while (count-- > 0)
		(void)(*ifn)(*data++, tp);
}

int
wsscreen_attach_sync(struct wsscreen *scr, const struct wscons_syncops *ops, void *cookie)
{
	// An existing client blocks a new one only while its own check says that it is still alive.
	// Otherwise the new client takes its place.
	if (scr->scr_syncops != nullptr && (*scr->scr_syncops->check)(scr->scr_synccookie))
		return EBUSY;
	scr->scr_syncops = ops;
	scr->scr_synccookie = cookie;
	if (scr == scr->sc->sc_focus)
		scr->sc->sc_flags |= SC_SYNC_ATTACHED;
	return 0;
}

int
wsscreen_detach_sync(struct wsscreen *scr)
{
	if (scr->scr_syncops == nullptr)
		return EINVAL;
	scr->scr_syncops = nullptr;
	if (scr == scr->sc->sc_focus)
		scr->sc->sc_flags &= ~SC_SYNC_ATTACHED;
	return 0;
}

int
wsscreen_lookup_sync(struct wsscreen *scr, const struct wscons_syncops *ops, void **cookiep)
{
	// Comparing the operations tells one kind of client from another, so a caller never gets a
	// cookie that belongs to a different kind.
	if (scr->scr_syncops == nullptr || scr->scr_syncops != ops)
		return EINVAL;
	*cookiep = scr->scr_synccookie;
	return 0;
}

int
wsdisplay_maxscreenidx(struct wsdisplay_softc *)
{
	return WSDISPLAY_MAXSCREEN - 1;
}

// 0 means that the screen exists and is closed, EBUSY that it is open, ENXIO that the slot is
// empty.
int
wsdisplay_screenstate(struct wsdisplay_softc *sc, int idx)
{
	if (idx < 0 || idx >= WSDISPLAY_MAXSCREEN)
		return EINVAL;
	if (sc->sc_scr[idx] == nullptr)
		return ENXIO;
	return (sc->sc_scr[idx]->scr_flags & SCR_IS_OPEN) ? EBUSY : 0;
}

int
wsdisplay_getactivescreen(struct wsdisplay_softc *sc)
{
	// The index counts only while there is a focus: a switch to no screen clears sc_focus but
	// leaves the old number in sc_focusidx.
	return sc->sc_focus != nullptr ? sc->sc_focusidx : -1;
}

int
wsscreen_switchwait(struct wsdisplay_softc *sc, int no)
{
	int res = 0;
	if (no == -1) {
		const int s = spltty();
		// Tested again after each wakeup, because stage 1 also wakes the sleepers when the switch
		// failed and the focus stayed. A signal makes res nonzero and ends the wait.
		while (sc->sc_focus != nullptr && res == 0)
			res = tsleep(sc, PCATCH, "wswait", 0);
		splx(s);
		return res;
	}
	if (no < 0 || no >= WSDISPLAY_MAXSCREEN)
		return ENXIO;
	struct wsscreen *scr = sc->sc_scr[no];
	if (scr == nullptr)
		return ENXIO;
	const int s = spltty();
	if (scr != sc->sc_focus) {
		scr->scr_flags |= SCR_WAIT_ACTIVE;
		res = tsleep(scr, PCATCH, "wswait", 0);
		// The screen may have been freed during the sleep, so only the pointer is compared with
		// the slot. Its flags are touched only when it is still there.
		if (scr != sc->sc_scr[no])
			res = ENXIO;	// the screen went while we slept
		else
			scr->scr_flags &= ~SCR_WAIT_ACTIVE;
	}
	splx(s);
	return res;
}

// Detaches or attaches the focused screen's client without changing screens, for suspend and for
// wsdisplay_handlex. It borrows SC_SWITCHPENDING, which also makes wsdisplay_switch answer EBUSY
// meanwhile. With no focus or no client it returns 0.
int
wsdisplay_dosync(struct wsdisplay_softc *sc, int attach)
{
	struct wsscreen *scr = sc->sc_focus;
	if (scr == nullptr || scr->scr_syncops == nullptr)
		return 0;
	sc->sc_flags |= SC_SWITCHPENDING;
	sc->sc_flags &= ~SC_SWITCH_ERROR;
	const int res = attach ? (*scr->scr_syncops->attach)(scr->scr_synccookie, 1,
				     wsdisplay_swdone_cb, sc)
			       : (*scr->scr_syncops->detach)(scr->scr_synccookie, 1,
				     wsdisplay_swdone_cb, sc);
	// The client finishes later, and wsdisplay_swdone_cb clears the flag waited for here. An error
	// reported that way becomes EIO, while an immediate one is returned as it is. On either
	// failure SC_SYNC_ATTACHED keeps its old value.
	if (res == EAGAIN) {
		mutex_enter(&sc->sc_flagsmtx);
		while (sc->sc_flags & SC_SWITCHPENDING)
			(void)cv_wait_sig(&sc->sc_flagscv, &sc->sc_flagsmtx);
		mutex_exit(&sc->sc_flagsmtx);
		if (sc->sc_flags & SC_SWITCH_ERROR)
			return EIO;
	} else {
		sc->sc_flags &= ~SC_SWITCHPENDING;
		if (res)
			return res;
	}
	if (attach)
		sc->sc_flags |= SC_SYNC_ATTACHED;
	else
		sc->sc_flags &= ~SC_SYNC_ATTACHED;
	return 0;
}

// Goes through all units, attaching the clients when resume is nonzero and detaching them
// otherwise. A failure does not stop the loop; the first error is the one returned.
int
wsdisplay_handlex(int resume)
{
	int first = 0;
	for (int i = 0; i < wsdisplay_cd.cd_ndevs; i++) {
		auto *sc = (struct wsdisplay_softc *)device_lookup_private(&wsdisplay_cd, i);
		if (sc == nullptr)
			continue;
		const int error = wsdisplay_dosync(sc, resume);
		if (error && first == 0)
			first = error;
	}
	return first;
}

int
wsdisplay_stat_ioctl(struct wsdisplay_softc *sc, u_long cmd, void *data, int, struct lwp *)
{
	if (cmd != WSDISPLAYIO_GETACTIVESCREEN)
		return EPASSTHROUGH;
	*(int *)data = wsdisplay_getactivescreen(sc);
	return 0;
}

int
wsdisplay_cfg_ioctl(struct wsdisplay_softc *sc, u_long cmd, void *data, int flag,
    struct lwp *l)
{
	switch (cmd) {
	case WSDISPLAYIO_ADDSCREEN: {
		const auto *d = (const struct wsdisplay_addscreendata *)data;
		char typebuf[16], emulbuf[16];
		const char *type, *emul;
		int error = copy_name(d->screentype, typebuf, &type);
		if (error == 0)
			error = copy_name(d->emul, emulbuf, &emul);
		if (error)
			return error;
		error = wsdisplay_addscreen(sc, d->idx, type, emul);
		if (error == 0)
			wsdisplay_addscreen_print(sc, d->idx, 0);
		return error;
	}
	case WSDISPLAYIO_DELSCREEN: {
		const auto *d = (const struct wsdisplay_delscreendata *)data;
		return wsdisplay_delscreen(sc, d->idx, d->flags);
	}
	case WSDISPLAYIO_LDFONT: {
		if (sc->sc_accessops->load_font == nullptr)
			return EINVAL;
		const auto *req = (const struct wsdisplay_font_req *)data;
		// Checked before anything is copied: the size cannot wrap, and a
		// console that picks the font can paint it.
		size_t sz;
		int error = wsfont_check_request(req, &sz);
		if (error)
			return error;
		char namebuf[16];
		const char *name;
		error = copy_name(req->name, namebuf, &name);
		if (error)
			return error;
		if (name == nullptr)
			name = "loaded";
		void *buf = kmem_alloc(sz, KM_SLEEP);
		error = copyin((const void *)(uintptr_t)req->data, buf, sz);
		if (error == 0) {
			// The name and the glyph data live only until this request returns, as the buffer is
			// freed below whatever the outcome. A driver that keeps the font needs its own copy.
			// The null screen cookie marks a load that is not meant for one screen.
			struct wsdisplay_font fd = {
				name, req->firstchar, req->numchars, req->encoding, req->fontwidth,
				req->fontheight, req->stride, req->bitorder, req->byteorder, buf,
			};
			error = (*sc->sc_accessops->load_font)(sc->sc_accesscookie, nullptr, &fd);
		}
		kmem_free(buf, sz);
		return error;
	}
	case WSMUXIO_ADD_DEVICE: {
		auto *d = (struct wsmux_device *)data;
		// An index of -1 asks for the first keyboard without a display. The number found is
		// written into the request, which then goes on to the input source.
		if (d->type == WSMUX_KBD && d->idx == -1)
			d->idx = wskbd_pickfree != nullptr ? wskbd_pickfree() : -1;
		return input_ioctl(sc, cmd, data, flag, l);
	}
	case WSMUXIO_REMOVE_DEVICE:
	case WSMUXIO_INJECTEVENT:
	case WSMUXIO_LIST_DEVICES:
		return input_ioctl(sc, cmd, data, flag, l);
	default:
		return EPASSTHROUGH;
	}
}

int
wsdisplay_internal_ioctl(struct wsdisplay_softc *sc, struct wsscreen *scr, u_long cmd,
    void *data, int flag, struct lwp *l)
{
	// The keyboard mode is the screen's wish; the keyboards follow the focus.
	if (cmd == WSKBDIO_SETMODE) {
		const int m = *(int *)data;
		if (m != WSKBD_RAW && m != WSKBD_TRANSLATED)
			return EINVAL;
		// The wish is stored even if the screen has no focus; in that case the call returns 0 and
		// the keyboards stay as they are.
		scr->scr_rawkbd = m == WSKBD_RAW;
		return wsdisplay_update_rawkbd(sc, scr);
	}
	if (cmd == WSKBDIO_GETMODE) {
		*(int *)data = scr->scr_rawkbd ? WSKBD_RAW : WSKBD_TRANSLATED;
		return 0;
	}
	// The input source comes before the screen's own requests and the driver. The keyboard mode is
	// handled above it, because the source would otherwise apply one screen's wish regardless of
	// the focus.
	if (sc->sc_input != nullptr && sc->sc_input->me_ops->ddispioctl != nullptr) {
		const int error = (*sc->sc_input->me_ops->ddispioctl)(sc->sc_input->me_dv, cmd,
		    data, flag, l);
		if (error != EPASSTHROUGH)
			return error;
	}
	switch (cmd) {
	case WSDISPLAYIO_GMODE:
		if (!(scr->scr_flags & SCR_GRAPHICS_MODE))
			*(int *)data = WSDISPLAYIO_MODE_EMUL;
		else
			*(int *)data = (scr->scr_flags & SCR_DUMB_FB) ? WSDISPLAYIO_MODE_DUMBFB
								       : WSDISPLAYIO_MODE_MAPPED;
		return 0;
	case WSDISPLAYIO_SMODE: {
		const int d = *(int *)data;
		if (d < 0 || d > WSDISPLAYIO_MODE_DUMBFB)
			return EINVAL;
		if (WSSCREEN_HAS_EMULATOR(scr)) {
			// Both flags are cleared first, so going from the dumb frame buffer (2) to mapped (1)
			// does not keep SCR_DUMB_FB and WSDISPLAYIO_GMODE reports the right mode. The driver
			// is told of the change below, but its answer is ignored.
			scr->scr_flags &= ~(SCR_GRAPHICS_MODE | SCR_DUMB_FB);
			if (d == WSDISPLAYIO_MODE_MAPPED)
				scr->scr_flags |= SCR_GRAPHICS_MODE;
			else if (d == WSDISPLAYIO_MODE_DUMBFB)
				scr->scr_flags |= SCR_GRAPHICS_MODE | SCR_DUMB_FB;
		} else if (d == WSDISPLAYIO_MODE_EMUL)
			return EINVAL;
		(void)(*sc->sc_accessops->ioctl)(sc->sc_accesscookie, scr->scr_dconf->emulcookie,
		    cmd, data, flag, l);
		return 0;
	}
	case WSDISPLAYIO_SFONT: {
		if (sc->sc_accessops->load_font == nullptr)
			return EINVAL;
		char namebuf[16];
		const char *name;
		int error = copy_name(*(uint32_t *)data, namebuf, &name);
		if (error)
			return error;
		// Only the name is filled in, so there is no glyph data: unlike WSDISPLAYIO_LDFONT, this
		// asks the driver to use a font by name on this one screen. The emulation is then told to
		// sync with it.
		struct wsdisplay_font fd = {};
		fd.name = name;
		error = (*sc->sc_accessops->load_font)(sc->sc_accesscookie,
		    scr->scr_dconf->emulcookie, &fd);
		if (error == 0 && WSSCREEN_HAS_EMULATOR(scr))
			(*scr->scr_dconf->wsemul->reset)(scr->scr_dconf->wsemulcookie,
			    WSEMUL_SYNCFONT);
		return error;
	}
	case WSDISPLAYIO_SETVERSION:
		return wsevent_setversion(&sc->evar, *(int *)data);
	// Answered here, so these requests do not reach the driver even if it knows them.
	case WSDISPLAYIO_GMSGATTRS:
	case WSDISPLAYIO_SMSGATTRS:
	case WSDISPLAYIO_GBORDER:
	case WSDISPLAYIO_SBORDER:
		return ENODEV;
	default:
		return (*sc->sc_accessops->ioctl)(sc->sc_accesscookie, scr->scr_dconf->emulcookie,
		    cmd, data, flag, l);
	}
}

void
wsdisplaystart(struct tty *tp)
{
	KASSERT(mutex_owned(&tty_lock));
	// Output is already running, waiting for the restart callout or stopped by flow control;
	// whichever it is will start it again.
	if (tp->t_state & (TTYS_BUSY | TTYS_TIMEOUT | TTYS_STOPPED))
		return;
	struct wsdisplay_softc *sc = unit_sc(tp->t_dev);
	struct wsscreen *scr = sc != nullptr ? minor_scr(sc, tp->t_dev) : nullptr;
	if (scr == nullptr)
		return;
	// Setting TTYS_TIMEOUT makes later starts return at the test above until the hold is released
	// or the screen is closed.
	if (scr->scr_hold_screen) {
		tp->t_state |= TTYS_TIMEOUT;
		return;
	}
	tp->t_state |= TTYS_BUSY;
	scr->scr_in_ttyoutput = 1;
	// The run up to the queue's wrap point, then the run after it.
	for (int pass = 0; pass < 2; pass++) {
		// For example, with a 1024-byte queue whose first byte is at 1000 and 50 bytes waiting,
		// the first pass gets 24 and the second the remaining 26.
		const int n = ndqb(&tp->t_outq, 0);
		if (n <= 0)
			break;
		// In graphics mode the bytes are still taken off the queue but not painted, so a writer
		// does not block for as long as the client holds the screen.
		if (!(scr->scr_flags & SCR_GRAPHICS_MODE))
			(*scr->scr_dconf->wsemul->output)(scr->scr_dconf->wsemulcookie,
			    tp->t_outq.cl_first, (u_int)n, 0);
		ndflush(&tp->t_outq, n);
	}
	scr->scr_in_ttyoutput = 0;
	tp->t_state &= ~TTYS_BUSY;
	// Bytes are left in the queue, so the rest is put off to the callout rather than handled in
	// this call. The delay is about 1/128 second and at least one tick: 7 ticks at hz 1000, 1 tick
	// at hz 100.
	if (ttypull(tp)) {
		tp->t_state |= TTYS_TIMEOUT;
		callout_schedule(&tp->t_restart_ch, hz > 128 ? hz / 128 : 1);
	}
}

int
wsdisplayopen(dev_t dev, int flag, int, struct lwp *l)
{
	struct wsdisplay_softc *sc = unit_sc(dev);
	if (sc == nullptr)
		return ENXIO;
	const int n = WSDISPLAYSCREEN(dev);
	if (n == WSDISPLAY_STATUS_MINOR) {
		wsevent_init(&sc->evar, l->l_proc);
		return 0;
	}
	if (n == WSDISPLAY_CONTROL_MINOR)
		return 0;
	struct wsscreen *scr = minor_scr(sc, dev);
	if (scr == nullptr)
		return ENXIO;
	struct tty *tp = scr->scr_tty;
	tp->t_oproc = wsdisplaystart;
	tp->t_param = wsdisplayparam;
	tp->t_dev = dev;
	if (kauth_authorize_device_tty(l->l_cred, KAUTH_DEVICE_TTY_OPEN, tp) != 0)
		return EBUSY;
	mutex_spin_enter(&tty_lock);
	const bool newopen = !ISSET(tp->t_state, TTYS_ISOPEN);
	// The defaults apply to the first open only; a second open must not undo the settings the
	// first user has made.
	if (newopen) {
		ttychars(tp);
		tp->t_iflag = BRKINT | ICRNL | IXON | IXANY | IMAXBEL;
		tp->t_oflag = OPOST | ONLCR | OXTABS;
		tp->t_lflag = ECHOKE | ECHOE | ECHO | ECHOCTL | ISIG | ICANON | IEXTEN;
		tp->t_cflag = CREAD | CS8 | HUPCL;
		tp->t_ispeed = tp->t_ospeed = 9600;
		ttsetwater(tp);
	}
	// A display has no modem line, so carrier is simply declared present.
	tp->t_state |= TTYS_CARRIER;
	mutex_spin_exit(&tty_lock);
	(void)flag;
	int error = (*tp->t_ldisc->l_open)(dev, tp);
	if (error)
		return error;
	if (newopen && WSSCREEN_HAS_EMULATOR(scr)) {
		tp->t_winsize.ws_row = (uint16_t)scr->scr_dconf->scrdata->nrows;
		tp->t_winsize.ws_col = (uint16_t)scr->scr_dconf->scrdata->ncols;
	}
	// Set only after the line discipline has accepted the open. wsdisplay_delscreen and
	// wsdisplay_screenstate rely on it to tell whether the screen is in use.
	scr->scr_flags |= SCR_IS_OPEN;
	return 0;
}

int
wsdisplayclose(dev_t dev, int flag, int, struct lwp *)
{
	struct wsdisplay_softc *sc = unit_sc(dev);
	if (sc == nullptr)
		return ENXIO;
	const int n = WSDISPLAYSCREEN(dev);
	if (n == WSDISPLAY_STATUS_MINOR) {
		wsevent_fini(&sc->evar);
		return 0;
	}
	if (n == WSDISPLAY_CONTROL_MINOR)
		return 0;
	struct wsscreen *scr = minor_scr(sc, dev);
	if (scr == nullptr)
		return 0;
	struct tty *tp = scr->scr_tty;
	// A held screen would leave its queued output stuck. Hold and TTYS_TIMEOUT are cleared before
	// the line discipline closes, so that wsdisplaystart can run for what is still queued.
	if (scr->scr_hold_screen) {
		scr->scr_hold_screen = 0;
		mutex_spin_enter(&tty_lock);
		tp->t_state &= ~TTYS_TIMEOUT;
		mutex_spin_exit(&tty_lock);
	}
	(void)(*tp->t_ldisc->l_close)(tp, flag);
	(void)ttyclose(tp);
	if (scr->scr_syncops != nullptr)
		(*scr->scr_syncops->destroy)(scr->scr_synccookie);
	if (WSSCREEN_HAS_EMULATOR(scr)) {
		// The client is gone, so the screen returns to text and the emulation starts afresh for
		// the next user. A screen without an emulator stays in graphics mode.
		scr->scr_flags &= ~SCR_GRAPHICS_MODE;
		(*scr->scr_dconf->wsemul->reset)(scr->scr_dconf->wsemulcookie, WSEMUL_RESET);
		if (wsdisplay_clearonclose)
			(*scr->scr_dconf->wsemul->reset)(scr->scr_dconf->wsemulcookie,
			    WSEMUL_CLEARSCREEN);
	}
	scr->scr_flags &= ~SCR_IS_OPEN;
	return 0;
}

int
wsdisplayread(dev_t dev, struct uio *uio, int flag)
{
	struct wsdisplay_softc *sc = unit_sc(dev);
	if (sc == nullptr)
		return ENXIO;
	const int n = WSDISPLAYSCREEN(dev);
	if (n == WSDISPLAY_STATUS_MINOR)
		return wsevent_read(&sc->evar, uio, flag);
	if (n == WSDISPLAY_CONTROL_MINOR)
		return 0;
	struct wsscreen *scr = minor_scr(sc, dev);
	if (scr == nullptr)
		return ENXIO;
	return (*scr->scr_tty->t_ldisc->l_read)(scr->scr_tty, uio, flag);
}

int
wsdisplaywrite(dev_t dev, struct uio *uio, int flag)
{
	struct wsdisplay_softc *sc = unit_sc(dev);
	if (sc == nullptr)
		return ENXIO;
	const int n = WSDISPLAYSCREEN(dev);
	if (n == WSDISPLAY_STATUS_MINOR || n == WSDISPLAY_CONTROL_MINOR)
		return 0;
	struct wsscreen *scr = minor_scr(sc, dev);
	if (scr == nullptr)
		return ENXIO;
	return (*scr->scr_tty->t_ldisc->l_write)(scr->scr_tty, uio, flag);
}

// The virtual-terminal requests, in kernels that have them.
#pragma weak wsdisplay_usl_ioctl1
#pragma weak wsdisplay_usl_ioctl2

int
wsdisplayioctl(dev_t dev, u_long cmd, void *data, int flag, struct lwp *l)
{
	struct wsdisplay_softc *sc = unit_sc(dev);
	if (sc == nullptr)
		return ENXIO;
	const int n = WSDISPLAYSCREEN(dev);
	if (n == WSDISPLAY_STATUS_MINOR)
		return wsdisplay_stat_ioctl(sc, cmd, data, flag, l);
	if (n == WSDISPLAY_CONTROL_MINOR)
		return wsdisplay_cfg_ioctl(sc, cmd, data, flag, l);
	struct wsscreen *scr = minor_scr(sc, dev);
	if (scr == nullptr)
		return ENXIO;
	struct tty *tp = scr->scr_tty;
	// The request is offered in turn to the line discipline, the terminal layer, the
	// virtual-terminal requests if present, and the display. EPASSTHROUGH alone moves it on; any
	// other result, including 0, is final.
	int error = (*tp->t_ldisc->l_ioctl)(tp, cmd, data, flag, l);
	if (error != EPASSTHROUGH)
		return error;
	error = ttioctl(tp, cmd, data, flag, l);
	if (error != EPASSTHROUGH)
		return error;
	if (wsdisplay_usl_ioctl1 != nullptr) {
		error = wsdisplay_usl_ioctl1(sc->sc_dev, cmd, data, flag, l);
		if (error != EPASSTHROUGH)
			return error;
		error = wsdisplay_usl_ioctl2(sc->sc_dev, scr, cmd, data, flag, l);
		if (error != EPASSTHROUGH)
			return error;
	}
	return wsdisplay_internal_ioctl(sc, scr, cmd, data, flag, l);
}

int
wsdisplaypoll(dev_t dev, int events, struct lwp *l)
{
	struct wsdisplay_softc *sc = unit_sc(dev);
	// The result is a set of poll events and not an error number, so a missing display or screen
	// is reported as a hangup.
	if (sc == nullptr)
		return POLLHUP;
	const int n = WSDISPLAYSCREEN(dev);
	if (n == WSDISPLAY_STATUS_MINOR)
		return wsevent_poll(&sc->evar, events, l);
	if (n == WSDISPLAY_CONTROL_MINOR)
		return 0;
	struct wsscreen *scr = minor_scr(sc, dev);
	if (scr == nullptr)
		return POLLHUP;
	return (*scr->scr_tty->t_ldisc->l_poll)(scr->scr_tty, events, l);
}

int
wsdisplaykqfilter(dev_t dev, struct knote *kn)
{
	struct wsdisplay_softc *sc = unit_sc(dev);
	if (sc == nullptr)
		return 1;
	const int n = WSDISPLAYSCREEN(dev);
	if (n == WSDISPLAY_STATUS_MINOR)
		return wsevent_kqfilter(&sc->evar, kn);
	if (n == WSDISPLAY_CONTROL_MINOR || minor_scr(sc, dev) == nullptr)
		return 1;
	return ttykqfilter(dev, kn);
}

paddr_t
wsdisplaymmap(dev_t dev, off_t off, int prot)
{
	struct wsdisplay_softc *sc = unit_sc(dev);
	if (sc == nullptr)
		return (paddr_t)-1;
	struct wsscreen *scr = minor_scr(sc, dev);
	// Only a screen in graphics mode can be mapped, since the emulation paints the others. The
	// value -1 is how this entry reports failure.
	if (scr == nullptr || !(scr->scr_flags & SCR_GRAPHICS_MODE))
		return (paddr_t)-1;
	return (*sc->sc_accessops->mmap)(sc->sc_accesscookie, scr->scr_dconf->emulcookie, off,
	    prot);
}

struct tty *
wsdisplaytty(dev_t dev)
{
	const int n = WSDISPLAYSCREEN(dev);
	// The status and control minors have no terminal, so a request for one is a bug in the caller
	// and stops the kernel.
	if (n == WSDISPLAY_STATUS_MINOR)
		panic("wsdisplaytty() on status device");
	if (n == WSDISPLAY_CONTROL_MINOR)
		panic("wsdisplaytty() on ctl device");
	struct wsdisplay_softc *sc = unit_sc(dev);
	struct wsscreen *scr = sc != nullptr ? minor_scr(sc, dev) : nullptr;
	return scr != nullptr ? scr->scr_tty : nullptr;
}

// Output is handed to the emulation as it is queued, so a stop finds
// nothing in flight to flush.
void
wsdisplaystop(struct tty *, int)
{
}

const struct cdevsw wsdisplay_cdevsw = {
	wsdisplayopen, wsdisplayclose, wsdisplayread, wsdisplaywrite, wsdisplayioctl,
	wsdisplaystop, wsdisplaytty, wsdisplaypoll, wsdisplaymmap, wsdisplaykqfilter, D_TTY,
};
DEVSW_RECORD(wsdisplay, nullptr, &wsdisplay_cdevsw);

struct cfattach wsdisplay_emul_ca = {"wsdisplay_emul", {}, sizeof(struct wsdisplay_softc),
	DVF_PRIV_ALLOC,
	wsdisplay_emul_match, wsdisplay_emul_attach, wsdisplay_emul_detach, nullptr, nullptr,
	nullptr};

// Shares its detach routine with the emulating attachment, since both keep their screens in the
// same table. DVF_PRIV_ALLOC has the device framework allocate the softc, whose size is given
// here.
struct cfattach wsdisplay_noemul_ca = {"wsdisplay_noemul", {}, sizeof(struct wsdisplay_softc),
	DVF_PRIV_ALLOC,
	wsdisplay_noemul_match, wsdisplay_noemul_attach, wsdisplay_emul_detach, nullptr,
	nullptr, nullptr};
