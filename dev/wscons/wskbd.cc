// The keyboard class: raw key events queued for a program, or translated
// through the keyboard's map with its command keys, repeat and LEDs and
// handed to the display it is connected to.

#include "dev/cons.h"
#include "dev/wscons/wsconsio.h"
#include "dev/wscons/wsdisplayvar.h"
#include "dev/wscons/wskbdvar.h"
#include "dev/wscons/wsmuxvar.h"
#include "lib/libkern/libkern.h"
#include "sys/conf.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/event.h"
#include "sys/fcntl.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/pmf.h"
#include "sys/poll.h"
#include "sys/proc.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/timevar.h"
#include "sys/vnode.h"

// The display class and the multiplexer are devices an image may lack.
#pragma weak wsdisplay_kbdinput
#pragma weak wsdisplay_switch
#pragma weak wsdisplay_reset
#pragma weak wsdisplay_kbdholdscreen
#pragma weak wsdisplay_param
#pragma weak wsmux_getmux
#pragma weak wsmux_attach_sc
#pragma weak wsmux_detach_sc
#pragma weak wsdisplay_set_cons_kbd
#pragma weak wsdisplay_unset_cons_kbd
#pragma weak wsdisplay_set_console_kbd
// Images without the debugger have no entry to it.
#pragma weak cpu_Debugger

struct wskbd_bell_data wskbd_default_bell_data = {7, 1500, 100, 50};
// Copied into a keyboard when it attaches, so a changed default reaches keyboards attached later
// and not those already present.
struct wskbd_keyrepeat_data wskbd_default_keyrepeat_data = {3, 400, 100};

namespace {

// Static storage, because wskbd_cnattach fills it and wskbd_cngetc can translate with it before a
// keyboard device exists. The console keyboard's softc later adopts it as its id.
struct wskbd_internal wskbd_console_data;
int wskbd_console_initted;
struct wskbd_softc *wskbd_console_device;

const struct wskbd_consops *
cons_ops(void)
{
	return (const struct wskbd_consops *)wskbd_console_data.t_cons_ops;
}

// Locator slots of wskbddev.
constexpr int LOC_CONSOLE = 0, LOC_MUX = 1;

// Short times multiply first to keep precision: 400 ms at hz 100 is 40 ticks. Long ones divide
// first to keep the product small, which drops the part below a second: 131500 ms becomes 13100
// ticks.
int
ms_to_ticks(unsigned ms)
{
	return ms < 131072 ? (int)(ms * (unsigned)hz / 1000) : (int)(ms / 1000 * (unsigned)hz);
}

struct wskbd_softc *
unit_sc(dev_t dev)
{
	return (struct wskbd_softc *)device_lookup_private(&wskbd_cd, (int)minor(dev));
}

// The flag is cleared as well as the callout, since callout_stop does not wait for a handler
// already started; wskbd_repeat checks the flag and gives up.
void
stop_repeat(struct wskbd_softc *sc)
{
	if (sc->sc_repeating) {
		sc->sc_repeating = 0;
		callout_stop(&sc->sc_repeat_ch);
	}
}

// Calls the driver only when the LEDs implied by the modifiers differ from the last state sent.
void
update_leds(struct wskbd_softc *sc)
{
	const int leds = wskbd_mods_leds(sc->id->t_mods);
	if (leds == sc->sc_ledstate)
		return;
	sc->sc_ledstate = leds;
	(*sc->sc_accessops->set_leds)(sc->sc_accesscookie, leds);
}

// Copies the layout's KB_METAESC bit into the translation options, so it has to run after each
// change of sc_layout.
void
set_meta_escape(struct wskbd_softc *sc)
{
	if (sc->sc_layout & KB_METAESC)
		sc->id->t_opts |= WSKBD_TRANSLATION_ESCMETA;
	else
		sc->id->t_opts &= ~WSKBD_TRANSLATION_ESCMETA;
}

void
change_displayparam(struct wskbd_softc *sc, int param, int step, bool wrap)
{
	struct wsdisplay_param dp = {};
	dp.param = param;
	if (wsdisplay_param(sc->sc_base.me_dispdv, WSDISPLAYIO_GETPARAM, &dp) == EINVAL)
		return;
	// A step past either end stops there, or with wrap goes to the opposite end: from a maximum of
	// 255, a step of 1 gives 255 without wrap and the minimum with it.
	dp.curval += step;
	if (dp.curval > dp.max)
		dp.curval = wrap ? dp.min : dp.max;
	if (dp.curval < dp.min)
		dp.curval = wrap ? dp.max : dp.min;
	(void)wsdisplay_param(sc->sc_base.me_dispdv, WSDISPLAYIO_SETPARAM, &dp);
}

// A command keysym for the display; whether it was one.
bool
internal_command(struct wskbd_softc *sc, keysym_t ks)
{
	struct device *disp = sc->sc_base.me_dispdv;
	// The offset from 0xf400 is the screen number, so 0xf403 switches to screen 3.
	if (ks >= 0xf400 && ks <= 0xf409) {
		(void)wsdisplay_switch(disp, ks - 0xf400, 0);
		return true;
	}
	switch (ks) {
	case 0xf421:
		wsdisplay_reset(disp, 0);
		return true;
	case 0xf422:
		wsdisplay_reset(disp, 1);
		return true;
	case 0xf423: case 0xf424: case 0xf425:
	case 0xf426: case 0xf427: case 0xf428:
	case 0xf429: case 0xf42a: case 0xf42b: {
		// Nine keysyms fall into three groups of three, one group for each parameter: step up,
		// step down, step up with wrapping. For 0xf427, k is 4, which gives parameter 2, step -1
		// and no wrap.
		const int k = ks - 0xf423;
		change_displayparam(sc, 1 + k / 3, k % 3 == 1 ? -1 : 1, k % 3 == 2);
		return true;
	}
	default:
		return false;
	}
}

// Returns how many keysyms now wait in id->t_out_syms, with 0 for an event used up here. Both
// wskbd_input and the polling wskbd_cngetc come through it, so hot keys and command keys work on
// either path.
int
class_translate(struct wskbd_softc *sc, u_int type, int value)
{
	struct wskbd_internal *id = sc->id;
	if (type == WSCONS_EVENT_ALL_KEYS_UP_RAW) {
		id->t_mods &= 0x8e0c;
		update_leds(sc);
		return 0;
	}
	// A registered hot-key function sees the event before the map does, and a nonzero answer
	// consumes it.
	if (sc->sc_hotkey != nullptr && (*sc->sc_hotkey)(sc, sc->sc_hotkeycookie, type, value))
		return 0;
	// The map is indexed by the key code, so codes outside it are dropped; an empty map drops them
	// all.
	if (value < 0 || value >= sc->sc_maplen)
		return 0;
	const struct wscons_keymap *kp = &sc->sc_map[value];
	bool iscommand = false;
	if (kp->command != KS_voidSymbol) {
		keysym_t ks = kp->command;
		switch (ks) {
		case 0xf10d:
			wskbd_update_modifier(id, type, 0, MOD_COMMAND);
			// This key's command slot is taken by the modifier, so its ordinary first keysym is
			// the one tried as a command.
			ks = kp->group1[0];
			break;
		case 0xf10e:
			wskbd_update_modifier(id, type, 0, MOD_COMMAND1);
			break;
		case 0xf10f:
			wskbd_update_modifier(id, type, 0, MOD_COMMAND2);
			break;
		case 0xf430: case 0xf431: case 0xf432:
			// Acts on the press alone, so one stroke posts one event; the keysym's offset from
			// 0xf430 selects which.
			if (type == WSCONS_EVENT_KEY_DOWN_RAW)
				(void)pmf_event_inject(nullptr,
				    (pmf_generic_event_t)(PMFE_AUDIO_VOLUME_UP + (ks - 0xf430)));
			break;
		default:
			break;
		}
		// Commands need either MOD_COMMAND by itself or both numbered command modifiers held
		// together.
		const int both = MOD_COMMAND1 | MOD_COMMAND2;
		if (type == WSCONS_EVENT_KEY_DOWN_RAW &&
		    ((id->t_mods & MOD_COMMAND) || (id->t_mods & both) == both)) {
			if (ks == 0xf420 && sc->sc_isconsole && db_fromconsole &&
			    cpu_Debugger != nullptr) {
				cpu_Debugger();
				// The debugger took the key: its release never comes.
				type = WSCONS_EVENT_KEY_UP_RAW;
				iscommand = true;
			} else if (sc->sc_base.me_dispdv != nullptr)
				iscommand = internal_command(sc, ks);
		}
	}
	// Remembered before translation, which may change the modifier, so that the display hears of a
	// change and not of every key.
	const int oldhold = id->t_mods & MOD_HOLDSCREEN;
	int leds;
	const int n = wskbd_translate_entry(id, type, kp, iscommand, &leds);
	const int hold = id->t_mods & MOD_HOLDSCREEN;
	if (hold != oldhold) {
		if (sc->sc_base.me_dispdv != nullptr)
			wsdisplay_kbdholdscreen(sc->sc_base.me_dispdv, hold != 0);
		// While the state is still -1 no LED mask has been sent, so there is nothing to toggle a
		// bit in.
		if (sc->sc_ledstate != -1) {
			sc->sc_ledstate ^= WSKBD_LED_SCROLL;
			(*sc->sc_accessops->set_leds)(sc->sc_accesscookie, sc->sc_ledstate);
		}
	}
	if (leds)
		update_leds(sc);
	return n;
}

// Does nothing while a display is connected, because the display needs the keyboard running
// whether or not a program opens or closes it. wskbd_set_display clears me_dispdv around its call
// to get past this test.
int
wskbd_enable(struct wskbd_softc *sc, int on)
{
	if (sc->sc_base.me_dispdv != nullptr)
		return 0;
	stop_repeat(sc);
	return (*sc->sc_accessops->enable)(sc->sc_accesscookie, on);
}

// The queue is in place before the hardware is enabled, so the first event has somewhere to go. If
// enabling fails, both fields go back and keys are translated again.
int
do_open(struct wskbd_softc *sc, struct wsevent_queue *evp)
{
	sc->sc_base.me_evp = evp;
	sc->sc_translating = 0;
	const int error = wskbd_enable(sc, 1);
	if (error) {
		sc->sc_base.me_evp = nullptr;
		sc->sc_translating = 1;
	}
	return error;
}

int
wskbd_mux_open(struct wsevsrc *me, struct wsevent_queue *evp)
{
	auto *sc = (struct wskbd_softc *)me;
	if (sc->sc_dying)
		return EIO;
	if (sc->sc_base.me_evp != nullptr)
		return EBUSY;
	return do_open(sc, evp);
}

int
wskbd_mux_close(struct wsevsrc *me)
{
	auto *sc = (struct wskbd_softc *)me;
	// With the queue cleared first, a key that arrives before translation is back on finds no
	// queue in wskbd_input and is dropped.
	sc->sc_base.me_evp = nullptr;
	sc->sc_translating = 1;
	(void)wskbd_enable(sc, 0);
	return 0;
}

int
wskbd_do_ioctl(struct device *dv, u_long cmd, void *data, int flag, struct lwp *l)
{
	auto *sc = (struct wskbd_softc *)device_private(dv);
	// Holds the device while the request runs. wskbd_detach takes one more from the count, so a
	// result below zero means it is waiting and has to be woken.
	sc->sc_refcnt++;
	int error = wsevent_descriptor_ioctl(sc->sc_base.me_evp, cmd, data);
	// The queue layer handles the descriptor requests, and whatever it passes on goes to the
	// keyboard.
	if (error == EPASSTHROUGH)
		error = wskbd_displayioctl(dv, cmd, data, flag, l);
	if (--sc->sc_refcnt < 0)
		wakeup(sc);
	return error;
}

const struct wssrcops wskbd_srcops = {
	WSMUX_KBD, wskbd_mux_open, wskbd_mux_close, wskbd_do_ioctl, wskbd_displayioctl,
	wskbd_set_display,
};

// Only the fields `which` names are taken.
void
set_bell(struct wskbd_bell_data *to, const struct wskbd_bell_data *from)
{
	if (from->which & 0x1)
		to->pitch = from->pitch;
	if (from->which & 0x2)
		to->period = from->period;
	if (from->which & 0x4)
		to->volume = from->volume;
}

// Takes just the delays whose bits are set in which: a value of 1 changes del1 and leaves delN as
// it was.
void
set_keyrepeat(struct wskbd_keyrepeat_data *to, const struct wskbd_keyrepeat_data *from)
{
	if (from->which & 0x1)
		to->del1 = from->del1;
	if (from->which & 0x2)
		to->delN = from->delN;
}

// Stops a held key from repeating across the sleep, when its release may go unseen.
bool
wskbd_suspend(struct device *dv, const pmf_qual_t *)
{
	stop_repeat((struct wskbd_softc *)device_private(dv));
	return true;
}

// A null lwp gets 0 without a query, and a refusal of whatever kind becomes EPERM.
int
superuser(struct lwp *l)
{
	if (l == nullptr)
		return 0;
	return kauth_authorize_generic(l->l_cred, KAUTH_GENERIC_ISSUSER, nullptr) ? EPERM : 0;
}

} // namespace

int
wskbddevprint(void *, const char *pnp)
{
	if (pnp != nullptr)
		aprint_normal("wskbd at %s", pnp);
	return UNCONF;
}

// An unset console locator matches weakly with 1, a nonzero one matches a console keyboard
// strongly with 10, and the remaining cases do not match.
int
wskbd_match(struct device *, struct cfdata *cf, void *aux)
{
	const auto *ap = (const struct wskbddev_attach_args *)aux;
	const int loc = cf->cf_loc != nullptr ? cf->cf_loc[LOC_CONSOLE] : -1;
	if (loc == -1)
		return 1;
	if (loc != 0 && ap->console)
		return 10;
	return 0;
}

void
wskbd_attach(struct device *, struct device *self, void *aux)
{
	auto *sc = (struct wskbd_softc *)device_private(self);
	const auto *ap = (const struct wskbddev_attach_args *)aux;
	sc->sc_base.me_dv = self;
	sc->sc_base.me_ops = &wskbd_srcops;
	const cfdata_t cf = device_cfdata(self);
	const int mux = cf != nullptr && cf->cf_loc != nullptr ? cf->cf_loc[LOC_MUX] : -1;
	if (ap->console) {
		KASSERT(wskbd_console_initted);
		KASSERT(wskbd_console_device == nullptr);
		// Adopting the console's data keeps the modifiers gathered while the console was polled
		// before attachment.
		sc->id = &wskbd_console_data;
		sc->sc_isconsole = 1;
	} else {
		sc->id = (struct wskbd_internal *)kmem_zalloc(sizeof(struct wskbd_internal),
		    KM_SLEEP);
		sc->id->t_mapdata = ap->keymap;
		if (mux >= 0)
			aprint_normal(wsmux_getmux != nullptr ? " mux %d" : " (mux ignored)", mux);
	}
	sc->id->t_kbd = sc;
	sc->sc_accessops = ap->accessops;
	sc->sc_accesscookie = ap->accesscookie;
	sc->sc_repeating = 0;
	// The callout has to be ready before input can arrive, since wskbd_input schedules it after a
	// translated key.
	callout_init(&sc->sc_repeat_ch, 0);
	callout_setfunc(&sc->sc_repeat_ch, wskbd_repeat, sc);
	sc->sc_bell_data = wskbd_default_bell_data;
	sc->sc_keyrepeat_data = wskbd_default_keyrepeat_data;
	if (wskbd_load_keymap(ap->keymap, &sc->sc_map, &sc->sc_maplen) != 0)
		panic("cannot load keymap");
	sc->sc_layout = ap->keymap->layout;
	set_meta_escape(sc);
	sc->sc_translating = 1;
	// A value meaning that no LEDs were set yet; update_leds then sees a difference from a real
	// mask and sends it.
	sc->sc_ledstate = -1;
	if (sc->sc_isconsole) {
		aprint_normal(": console keyboard");
		wskbd_console_device = sc;
		// The address of a weak function is null when the image lacks the display class, so it is
		// tested before the call.
		if (wsdisplay_set_console_kbd != nullptr &&
		    wsdisplay_set_console_kbd(&sc->sc_base) == 0)
			aprint_normal(", using %s", device_xname(sc->sc_base.me_dispdv));
	}
	aprint_normal("\n");
	// The console keyboard is left out here: its multiplexer, if it has one, comes through
	// wskbd_set_console_display.
	if (!sc->sc_isconsole && mux >= 0 && wsmux_getmux != nullptr) {
		const int error = wsmux_attach_sc(wsmux_getmux(mux), &sc->sc_base);
		if (error)
			aprint_error_dev(self, "attach error=%d\n", error);
	}
	if (!pmf_device_register(self, wskbd_suspend, nullptr))
		aprint_error_dev(self, "couldn't establish power handler\n");
}

int
wskbd_activate(struct device *self, devact_t act)
{
	auto *sc = (struct wskbd_softc *)device_private(self);
	// From here on open, read and ioctl answer EIO, while detaching goes on separately.
	if (act == DVACT_DEACTIVATE)
		sc->sc_dying = 1;
	return 0;
}

int
wskbd_detach(struct device *self, int)
{
	auto *sc = (struct wskbd_softc *)device_private(self);
	if (sc->sc_base.me_parent != nullptr)
		wsmux_detach_sc(&sc->sc_base);
	// callout_halt waits for a running repeat handler, which makes it possible to destroy the
	// callout next.
	callout_halt(&sc->sc_repeat_ch, nullptr);
	callout_destroy(&sc->sc_repeat_ch);
	if (wskbd_console_device == sc) {
		wskbd_console_device = nullptr;
		wskbd_console_data.t_kbd = nullptr;
	}
	pmf_device_deregister(self);
	struct wsevent_queue *evar = sc->sc_base.me_evp;
	if (evar != nullptr && evar->io != nullptr) {
		const int s = spltty();
		// With one reader inside, the count goes from 1 to 0 and this sleeps; the reader then
		// takes it to -1, wakes this thread and returns EIO. With nobody inside it goes to -1 and
		// there is no wait.
		if (--sc->sc_refcnt >= 0) {
			// An empty event gets a sleeping reader out of wsevent_read. If the ring is full, a
			// plain wakeup does the same.
			struct wscons_event ev = {};
			if (wsevent_inject(evar, &ev, 1) != 0)
				wsevent_wakeup(evar);
			if (tsleep(sc, 0, "wskdet", hz * 60))
				aprint_error("wskbd_detach: %s didn't detach\n", device_xname(self));
		}
		splx(s);
	}
	const int maj = cdevsw_lookup_major(&wskbd_cdevsw);
	if (maj >= 0)
		vdevgone(maj, device_unit(self), device_unit(self), VCHR);
	return 0;
}

// Takes one event from a driver and sends it one of two ways: queued untranslated for the program
// that opened the keyboard, or translated and passed to the display.
void
wskbd_input(struct device *dev, u_int type, int value)
{
	auto *sc = (struct wskbd_softc *)device_private(dev);
	// Each new event ends the current repeat, releases included. This also keeps t_out_syms intact
	// for wskbd_repeat, as translation overwrites it.
	stop_repeat(sc);
	(void)device_active(dev, DVA_SYSTEM);
	if (!sc->sc_translating) {
		struct wsevent_queue *evar = sc->sc_base.me_evp;
		if (evar == nullptr)
			return;
		struct wscons_event ev = {};
		ev.type = type;
		ev.value = value;
		if (wsevent_inject(evar, &ev, 1) != 0)
			log(LOG_WARNING, "%s: event queue overflow\n", device_xname(dev));
		return;
	}
	// A raw keyboard's driver hands its bytes over itself.
	if (sc->sc_rawkbd)
		return;
	const int n = class_translate(sc, type, value);
	if (n <= 0 || sc->sc_base.me_dispdv == nullptr)
		return;
	for (int i = 0; i < n; i++)
		wsdisplay_kbdinput(sc->sc_base.me_dispdv, sc->id->t_out_syms[i]);
	if (sc->sc_keyrepeat_data.del1 != 0) {
		// Stores the number of keysyms and not just a flag, so wskbd_repeat can send the same
		// sequence again. A del1 of 0 turns repeating off.
		sc->sc_repeating = n;
		callout_schedule(&sc->sc_repeat_ch, ms_to_ticks(sc->sc_keyrepeat_data.del1));
	}
}

// Passes bytes to the display one at a time with no map, modifiers or repeat; without a display
// they are dropped.
void
wskbd_rawinput(struct device *dev, const u_char *bytes, int len)
{
	auto *sc = (struct wskbd_softc *)device_private(dev);
	if (sc->sc_base.me_dispdv == nullptr)
		return;
	for (int i = 0; i < len; i++)
		wsdisplay_kbdinput(sc->sc_base.me_dispdv, bytes[i]);
}

void
wskbd_repeat(void *v)
{
	auto *sc = (struct wskbd_softc *)v;
	const int s = spltty();
	// The repeat may have been stopped after this handler was started but before it reached
	// spltty.
	if (!sc->sc_repeating) {
		splx(s);
		return;
	}
	if (sc->sc_translating && sc->sc_base.me_dispdv != nullptr)
		for (int i = 0; i < sc->sc_repeating; i++)
			wsdisplay_kbdinput(sc->sc_base.me_dispdv, sc->id->t_out_syms[i]);
	// The first delay was del1; from here on the handler schedules itself with delN until
	// stop_repeat.
	callout_schedule(&sc->sc_repeat_ch, ms_to_ticks(sc->sc_keyrepeat_data.delN));
	splx(s);
}

// Returns the lowest unit that has no display, or -1 when there is none.
int
wskbd_pickfree(void)
{
	for (int i = 0; i < wskbd_cd.cd_ndevs; i++) {
		auto *sc = (struct wskbd_softc *)device_lookup_private(&wskbd_cd, i);
		if (sc != nullptr && sc->sc_base.me_dispdv == nullptr)
			return i;
	}
	return -1;
}

int
wskbd_add_mux(int unit, struct wsmux_softc *muxsc)
{
	auto *sc = (struct wskbd_softc *)device_lookup_private(&wskbd_cd, unit);
	if (sc == nullptr)
		return ENXIO;
	// A keyboard has one consumer, so one already in a multiplexer or opened by a program is
	// refused.
	if (sc->sc_base.me_parent != nullptr || sc->sc_base.me_evp != nullptr)
		return EBUSY;
	return wsmux_attach_sc(muxsc, &sc->sc_base);
}

// Connects to the display of me, or disconnects when me or its display is null. The console
// keyboard's connection is fixed, and connecting twice or disconnecting when unconnected also
// fails.
int
wskbd_set_display(struct device *dv, struct wsevsrc *me)
{
	auto *sc = (struct wskbd_softc *)device_private(dv);
	struct device *displaydv = me != nullptr ? me->me_dispdv : nullptr;
	struct device *odisplaydv = sc->sc_base.me_dispdv;
	if (sc->sc_isconsole)
		return EBUSY;
	if (displaydv != nullptr) {
		if (odisplaydv != nullptr)
			return EBUSY;
	} else if (odisplaydv == nullptr)
		return ENXIO;
	// wskbd_enable ignores its argument while a display is set, so the field is cleared for the
	// call and then filled in, or restored on failure.
	sc->sc_base.me_dispdv = nullptr;
	const int error = wskbd_enable(sc, displaydv != nullptr);
	sc->sc_base.me_dispdv = displaydv;
	if (error) {
		sc->sc_base.me_dispdv = odisplaydv;
		return error;
	}
	if (displaydv != nullptr)
		aprint_verbose_dev(dv, "connecting to %s\n", device_xname(displaydv));
	else
		aprint_verbose_dev(dv, "disconnecting from %s\n", device_xname(odisplaydv));
	return 0;
}

int
wskbd_displayioctl(struct device *dv, u_long cmd, void *data, int flag, struct lwp *l)
{
	auto *sc = (struct wskbd_softc *)device_private(dv);
	const bool writable = (flag & FWRITE) != 0;
	switch (cmd) {
	case WSKBDIO_SETMODE: {
		const int m = *(int *)data;
		if (m != WSKBD_RAW && m != WSKBD_TRANSLATED)
			return EINVAL;
		// A repeat begun in the old mode would go on sending translated keysyms.
		stop_repeat(sc);
		sc->sc_rawkbd = m == WSKBD_RAW;
		return 0;
	}
	case WSKBDIO_GETMODE:
		*(int *)data = sc->sc_rawkbd ? WSKBD_RAW : WSKBD_TRANSLATED;
		return 0;
	case WSKBDIO_BELL: {
		if (!writable)
			return EACCES;
		struct wskbd_bell_data bd = sc->sc_bell_data;
		// The driver gets a complete request, with 7 marking the three values as present.
		bd.which = 7;
		return (*sc->sc_accessops->ioctl)(sc->sc_accesscookie, WSKBDIO_COMPLEXBELL, &bd,
		    flag, l);
	}
	case WSKBDIO_COMPLEXBELL: {
		if (!writable)
			return EACCES;
		// Starts from the keyboard's own settings, so a request with which 1 and pitch 800 rings
		// at 800 with the stored period and volume, and the stored settings stay as they were.
		struct wskbd_bell_data bd = sc->sc_bell_data;
		set_bell(&bd, (const struct wskbd_bell_data *)data);
		bd.which = 7;
		return (*sc->sc_accessops->ioctl)(sc->sc_accesscookie, WSKBDIO_COMPLEXBELL, &bd,
		    flag, l);
	}
	case WSKBDIO_SETBELL:
		if (!writable)
			return EACCES;
		set_bell(&sc->sc_bell_data, (const struct wskbd_bell_data *)data);
		return 0;
	case WSKBDIO_GETBELL:
		*(struct wskbd_bell_data *)data = sc->sc_bell_data;
		((struct wskbd_bell_data *)data)->which = 7;
		return 0;
	case WSKBDIO_SETDEFAULTBELL: {
		const int error = superuser(l);
		if (error)
			return error;
		set_bell(&wskbd_default_bell_data, (const struct wskbd_bell_data *)data);
		return 0;
	}
	case WSKBDIO_GETDEFAULTBELL:
		*(struct wskbd_bell_data *)data = wskbd_default_bell_data;
		((struct wskbd_bell_data *)data)->which = 7;
		return 0;
	case WSKBDIO_SETKEYREPEAT:
		if (!writable)
			return EACCES;
		set_keyrepeat(&sc->sc_keyrepeat_data, (const struct wskbd_keyrepeat_data *)data);
		return 0;
	case WSKBDIO_GETKEYREPEAT:
		*(struct wskbd_keyrepeat_data *)data = sc->sc_keyrepeat_data;
		((struct wskbd_keyrepeat_data *)data)->which = 3;
		return 0;
	case WSKBDIO_SETDEFAULTKEYREPEAT: {
		const int error = superuser(l);
		if (error)
			return error;
		set_keyrepeat(&wskbd_default_keyrepeat_data,
		    (const struct wskbd_keyrepeat_data *)data);
		return 0;
	}
	case WSKBDIO_GETDEFAULTKEYREPEAT:
		*(struct wskbd_keyrepeat_data *)data = wskbd_default_keyrepeat_data;
		((struct wskbd_keyrepeat_data *)data)->which = 3;
		return 0;
	case WSKBDIO_SETMAP: {
		if (!writable)
			return EACCES;
		const auto *md = (const struct wskbd_map_data *)data;
		// Bounding the length first keeps the size computed from it, and the allocation, within
		// limits.
		if (md->maplen > WSKBDIO_MAXMAPLEN)
			return EINVAL;
		// Copied in whole before the old map goes, so a failed copy
		// leaves the keyboard as it was.
		const size_t len = (size_t)md->maplen * sizeof(struct wscons_keymap);
		struct wscons_keymap *map = nullptr;
		if (len > 0) {
			map = (struct wscons_keymap *)kmem_alloc(len, KM_SLEEP);
			const int error = copyin((const void *)(uintptr_t)md->map, map, len);
			if (error) {
				kmem_free(map, len);
				return error;
			}
		}
		if (sc->sc_maplen > 0)
			kmem_free(sc->sc_map, (size_t)sc->sc_maplen * sizeof(struct wscons_keymap));
		sc->sc_map = map;
		sc->sc_maplen = (int)md->maplen;
		// Marks the map as the user's, which WSKBDIO_SETENCODING checks for, and carries over the
		// meta-escape choice.
		sc->sc_layout = KB_USER | (sc->sc_layout & KB_METAESC);
		set_meta_escape(sc);
		return 0;
	}
	case WSKBDIO_GETMAP: {
		auto *md = (struct wskbd_map_data *)data;
		// The length is cut to what the map holds and left in the caller's structure, which tells
		// it how many entries were copied.
		if (md->maplen > (uint32_t)sc->sc_maplen)
			md->maplen = (uint32_t)sc->sc_maplen;
		return copyout(sc->sc_map, (void *)(uintptr_t)md->map,
		    (size_t)md->maplen * sizeof(struct wscons_keymap));
	}
	case WSKBDIO_SETENCODING: {
		if (!writable)
			return EACCES;
		const kbd_t enc = *(kbd_t *)data;
		// A user map cannot be built from an encoding, so one has to be loaded already and the
		// request may differ from the current layout in KB_METAESC alone.
		if (KB_ENCODING(enc) == KB_USER) {
			if (KB_ENCODING(sc->sc_layout) != KB_USER ||
			    (enc & ~KB_METAESC) != (sc->sc_layout & ~KB_METAESC))
				return EINVAL;
		} else {
			// Works on a copy, because the driver's map data is shared and has to keep its own
			// layout.
			struct wskbd_mapdata md = *sc->id->t_mapdata;
			md.layout = enc;
			const int error = wskbd_load_keymap(&md, &sc->sc_map, &sc->sc_maplen);
			if (error)
				return error;
		}
		// Reached only after the map loaded, so a failure leaves the old layout value in force.
		sc->sc_layout = enc;
		set_meta_escape(sc);
		return 0;
	}
	case WSKBDIO_GETENCODING:
		*(kbd_t *)data = sc->sc_layout;
		return 0;
	case WSKBDIO_SETVERSION:
		// Without an open queue this gives EINVAL, as wsevent_setversion checks for a null
		// pointer.
		return wsevent_setversion(sc->sc_base.me_evp, *(int *)data);
	case WSKBDIO_GETSCROLL:
	case WSKBDIO_SETSCROLL:
		return ENODEV;
	default:
		// Requests not known here are left to the hardware driver.
		return (*sc->sc_accessops->ioctl)(sc->sc_accesscookie, cmd, data, flag, l);
	}
}

struct device *
wskbd_hotkey_register(struct device *self, void *cookie, wskbd_hotkey_plugin *hotkey)
{
	auto *sc = (struct wskbd_softc *)device_private(self);
	// There is room for one hot-key function, and registering another replaces it.
	sc->sc_hotkey = hotkey;
	sc->sc_hotkeycookie = cookie;
	return self;
}

void
wskbd_hotkey_deregister(struct device *self)
{
	auto *sc = (struct wskbd_softc *)device_private(self);
	sc->sc_hotkey = nullptr;
	sc->sc_hotkeycookie = nullptr;
}

int
wskbdopen(dev_t dev, int flags, int, struct lwp *l)
{
	struct wskbd_softc *sc = unit_sc(dev);
	if (sc == nullptr)
		return ENXIO;
	if (sc->sc_dying)
		return EIO;
	// An open without reading gets no queue and leaves the keyboard with its display; wskbdclose
	// makes the same test.
	if (!(flags & FREAD))
		return 0;
	// Opening the keyboard directly takes it out of its multiplexer, so that its events go to this
	// program.
	if (sc->sc_base.me_parent != nullptr)
		wsmux_detach_sc(&sc->sc_base);
	if (sc->sc_base.me_evp != nullptr)
		return EBUSY;
	struct wsevent_queue *evar = &sc->sc_base.me_evar;
	wsevent_init(evar, l->l_proc);
	const int error = do_open(sc, evar);
	if (error)
		wsevent_fini(evar);
	return error;
}

int
wskbdclose(dev_t dev, int flags, int, struct lwp *)
{
	struct wskbd_softc *sc = unit_sc(dev);
	if (sc == nullptr || !(flags & FREAD))
		return 0;
	struct wsevent_queue *evar = sc->sc_base.me_evp;
	if (evar == nullptr)
		return 0;
	// The queue is detached from the keyboard before wsevent_fini frees the ring, so later input
	// cannot be stored in it.
	sc->sc_translating = 1;
	(void)wskbd_enable(sc, 0);
	sc->sc_base.me_evp = nullptr;
	wsevent_fini(evar);
	return 0;
}

int
wskbdread(dev_t dev, struct uio *uio, int flags)
{
	struct wskbd_softc *sc = unit_sc(dev);
	if (sc == nullptr)
		return ENXIO;
	if (sc->sc_dying)
		return EIO;
	if (sc->sc_base.me_evp == nullptr)
		return EINVAL;
	sc->sc_refcnt++;
	int error = wsevent_read(sc->sc_base.me_evp, uio, flags);
	// Below zero means the keyboard was detached during the read, so the sleeping wskbd_detach is
	// woken and EIO replaces whatever was read.
	if (--sc->sc_refcnt < 0) {
		wakeup(sc);
		error = EIO;
	}
	return error;
}

int
wskbdioctl(dev_t dev, u_long cmd, void *data, int flag, struct lwp *l)
{
	struct wskbd_softc *sc = unit_sc(dev);
	if (sc == nullptr)
		return ENXIO;
	if (sc->sc_dying)
		return EIO;
	return wskbd_do_ioctl(sc->sc_base.me_dv, cmd, data, flag, l);
}

int
wskbdpoll(dev_t dev, int events, struct lwp *l)
{
	struct wskbd_softc *sc = unit_sc(dev);
	if (sc == nullptr || sc->sc_base.me_evp == nullptr)
		return POLLERR;
	return wsevent_poll(sc->sc_base.me_evp, events, l);
}

int
wskbdkqfilter(dev_t dev, struct knote *kn)
{
	struct wskbd_softc *sc = unit_sc(dev);
	// The filter needs a queue to hang on, so a keyboard not open for reading is refused.
	if (sc == nullptr || sc->sc_base.me_evp == nullptr)
		return 1;
	return wsevent_kqfilter(sc->sc_base.me_evp, kn);
}

namespace {

int
wskbd_nodev_rw(dev_t, struct uio *, int)
{
	// Events come from the hardware, so the device has no write.
	return ENODEV;
}

void
wskbd_stop(struct tty *, int)
{
}

paddr_t
wskbd_mmap(dev_t, off_t, int)
{
	return (paddr_t)-1;
}

} // namespace

const struct cdevsw wskbd_cdevsw = {
	wskbdopen, wskbdclose, wskbdread, wskbd_nodev_rw, wskbdioctl, wskbd_stop, nullptr,
	wskbdpoll, wskbd_mmap, wskbdkqfilter, D_OTHER,
};
DEVSW_RECORD(wskbd, nullptr, &wskbd_cdevsw);

struct cfattach wskbd_ca = {"wskbd", {}, sizeof(struct wskbd_softc), DVF_PRIV_ALLOC,
	wskbd_match, wskbd_attach, wskbd_detach, wskbd_activate, nullptr, nullptr};

// Sets up the early console keyboard from the driver's functions and map, before
// autoconfiguration. It may run again only after wskbd_cndetach.
void
wskbd_cnattach(const struct wskbd_consops *consops, void *conscookie,
    const struct wskbd_mapdata *mapdata)
{
	KASSERT(!wskbd_console_initted);
	wskbd_console_data = {};
	wskbd_console_data.t_mapdata = mapdata;
	wskbd_console_data.t_cons_ops = consops;
	wskbd_console_data.t_cons_cookie = conscookie;
	if (mapdata->layout & KB_METAESC)
		wskbd_console_data.t_opts |= WSKBD_TRANSLATION_ESCMETA;
	if (wsdisplay_set_cons_kbd != nullptr)
		wsdisplay_set_cons_kbd(wskbd_cngetc, wskbd_cnpollc, wskbd_cnbell);
	wskbd_console_initted = 1;
}

void
wskbd_cndetach(void)
{
	KASSERT(wskbd_console_initted);
	// The link to an attached keyboard is kept across the clearing, because that softc still uses
	// this structure as its id.
	struct wskbd_softc *kbd = wskbd_console_data.t_kbd;
	wskbd_console_data = {};
	wskbd_console_data.t_kbd = kbd;
	if (wsdisplay_unset_cons_kbd != nullptr)
		wsdisplay_unset_cons_kbd();
	wskbd_console_initted = 0;
}

// Polls the driver until a plain character results, working through key events that yield nothing.
// It returns 0 without waiting if there is no console or a program is reading the keyboard's raw
// events.
int
wskbd_cngetc(dev_t)
{
	// Translation can yield two keysyms: the second waits for the next call.
	static int num, pos;
	if (!wskbd_console_initted)
		return 0;
	if (wskbd_console_device != nullptr && !wskbd_console_device->sc_translating)
		return 0;
	for (;;) {
		while (num > 0) {
			const keysym_t ks = wskbd_console_data.t_out_syms[pos++];
			num--;
			// Keysyms that are not plain characters, such as function keys, are skipped, since the
			// caller expects one character.
			if (KS_IS_PLAIN(ks))
				return ks;
		}
		u_int type;
		int data;
		(*cons_ops()->getc)(wskbd_console_data.t_cons_cookie, &type, &data);
		if (type == WSCONS_EVENT_ASCII) {
			// A character the driver made itself: the modifiers it
			// saw are not ours to keep.
			wskbd_console_data.t_mods = 0;
			return data;
		}
		// Once attached, the keyboard's own map (perhaps a program's) and
		// its command keys apply here too.
		struct wskbd_softc *kbd = wskbd_console_data.t_kbd;
		// Before attachment there is no softc, so the basic translation is used, without hot keys
		// or command keys.
		num = kbd != nullptr ? class_translate(kbd, type, data) :
		    wskbd_translate(&wskbd_console_data, type, data);
		pos = 0;
	}
}

void
wskbd_cnpollc(dev_t, int on)
{
	if (!wskbd_console_initted)
		return;
	// A program that has the keyboard open keeps its normal interrupt-driven input, so polling is
	// not switched.
	if (wskbd_console_device != nullptr && !wskbd_console_device->sc_translating)
		return;
	(*cons_ops()->pollc)(wskbd_console_data.t_cons_cookie, on);
}

void
wskbd_cnbell(dev_t, u_int pitch, u_int period, u_int volume)
{
	if (!wskbd_console_initted)
		return;
	// The bell is optional in the driver's table, and without it the request is silently dropped.
	if (cons_ops()->bell != nullptr)
		(*cons_ops()->bell)(wskbd_console_data.t_cons_cookie, pitch, period, volume);
}

struct wsevsrc *
wskbd_set_console_display(struct device *displaydv, struct wsmux_softc *muxsc)
{
	struct wskbd_softc *sc = wskbd_console_device;
	if (sc == nullptr)
		return nullptr;
	// Set directly, because wskbd_set_display answers EBUSY for the console keyboard.
	sc->sc_base.me_dispdv = displaydv;
	if (muxsc != nullptr && wsmux_attach_sc != nullptr)
		(void)wsmux_attach_sc(muxsc, &sc->sc_base);
	return &sc->sc_base;
}
