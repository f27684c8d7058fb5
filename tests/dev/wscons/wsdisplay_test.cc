// The display class on a test display driver: screens added, deleted and
// refused; the switch protocol with synchronous and called-back shows, the
// fall-back and the graphics screen that cannot be left; the status and
// control minors; mode requests; text and keys through a screen's terminal.

#include "dev/wscons/wsconsio.h"
#include "dev/wscons/wsdisplay_class.h"
#include "dev/wscons/wsemulvar.h"
#include "dev/wscons/wsemul_vt100var.h"
#include "dev/wscons/wskbdvar.h"
#include "lib/libkern/libkern.h"
#include "sys/conf.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/lwp.h"
#include "sys/pmf.h"
#include "sys/poll.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/tty.h"
#include "sys/uio.h"
#include "common/lib/libprop/proplib.h"
#include "tests/dev/wscons/twsdisplay.h"
#include "tests/kern/tty/tty_env.h"
#include "tests/runner/ktest.h"
#include "tests/runner/kvm.h"
#include "sys/hw.h"

namespace {

struct wsdisplay_softc *
boot(void)
{
	return tws_boot(-1);
}

dev_t
wsdev(int screen)
{
	return makedev(47, screen);
}

int
xfer(dev_t dev, char *buf, int len, bool rd, int *n)
{
	struct iovec iov = {buf, (size_t)len};
	struct uio uio = {};
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_resid = len;
	uio.uio_rw = rd ? UIO_READ : UIO_WRITE;
	const int error = rd ? wsdisplayread(dev, &uio, TTY_IO_NDELAY)
			     : wsdisplaywrite(dev, &uio, 0);
	*n = len - uio.uio_resid;
	return error;
}

int
ioc(int screen, u_long cmd, void *data)
{
	return wsdisplayioctl(wsdev(screen), cmd, data, FREAD | FWRITE, curlwp);
}

// The screen ids the driver's cookies carry, by slot.
int
slot_id(struct wsdisplay_softc *sc, int idx)
{
	return ((struct tscreen *)sc->sc_scr[idx]->scr_dconf->emulcookie)->id;
}

} // namespace

KTEST(wsdisplay, screens_are_added_refused_and_deleted)
{
	struct wsdisplay_softc *sc = boot();
	KT_EXPECT_EQ(wsdisplay_getactivescreen(sc), -1);
	KT_EXPECT_EQ(wsdisplay_maxscreenidx(sc), 7);
	struct {
		int	idx;
		const char *type, *emul;
		int	error;
	} adds[] = {
		{0, nullptr, nullptr, 0},
		{0, nullptr, nullptr, EBUSY},
		{8, nullptr, nullptr, EINVAL},
		{-2, nullptr, nullptr, EINVAL},
		{1, "nosuch", nullptr, ENXIO},
		{1, "std", "nosuch", ENXIO},
		{1, "std", "dumb", 0},
		{2, "raw", nullptr, 0},
	};
	for (const auto &a : adds)
		KT_EXPECT_EQ(wsdisplay_addscreen(sc, a.idx, a.type, a.emul), a.error);
	// The refused emulation gave its driver screen back.
	KT_EXPECT_EQ(td.allocs, 4);
	KT_EXPECT_EQ(td.frees, 1);
	// The first screen took the focus and was shown without a callback.
	KT_EXPECT_EQ(wsdisplay_getactivescreen(sc), 0);
	KT_EXPECT_EQ(td.shown, slot_id(sc, 0));
	// A screen without painting operations starts in graphics mode.
	KT_EXPECT(!(sc->sc_scr[1]->scr_flags & SCR_GRAPHICS_MODE));
	KT_EXPECT(sc->sc_scr[2]->scr_flags & SCR_GRAPHICS_MODE);

	struct {
		int	screen;
		int	error;
	} opens[] = {{8, ENXIO}, {3, ENXIO}, {253, ENXIO}, {1, 0}, {254, 0}, {255, 0}};
	for (const auto &o : opens)
		KT_EXPECT_EQ(wsdisplayopen(wsdev(o.screen), FREAD | FWRITE, 0, curlwp), o.error);
	KT_EXPECT_EQ(wsdisplay_screenstate(sc, 1), EBUSY);
	KT_EXPECT_EQ(wsdisplay_screenstate(sc, 2), 0);
	KT_EXPECT_EQ(wsdisplay_screenstate(sc, 3), ENXIO);
	KT_EXPECT_EQ(wsdisplay_screenstate(sc, 8), EINVAL);

	struct wsdisplay_delscreendata dels[] = {{9, 0}, {3, 0}, {1, 0}};
	const int del_errors[] = {EINVAL, ENXIO, EBUSY};
	for (int i = 0; i < 3; i++)
		KT_EXPECT_EQ(ioc(255, WSDISPLAYIO_DELSCREEN, &dels[i]), del_errors[i]);
	// Forced, an open screen goes; deleting the focused one drops the focus.
	struct wsdisplay_delscreendata force = {1, WSDISPLAY_DELSCR_FORCE};
	KT_EXPECT_EQ(ioc(255, WSDISPLAYIO_DELSCREEN, &force), 0);
	KT_EXPECT(sc->sc_scr[1] == nullptr);
	struct wsdisplay_delscreendata zero = {0, 0};
	KT_EXPECT_EQ(ioc(255, WSDISPLAYIO_DELSCREEN, &zero), 0);
	KT_EXPECT_EQ(wsdisplay_getactivescreen(sc), -1);
	KT_EXPECT_EQ(td.frees, 3);
	// The control device adds with the list's first type and the default
	// emulation when no names come.
	struct wsdisplay_addscreendata add = {5, 0, 0};
	KT_EXPECT_EQ(ioc(255, WSDISPLAYIO_ADDSCREEN, &add), 0);
	KT_EXPECT(sc->sc_scr[5]->scr_dconf->scrdata == &t_std);
	KT_EXPECT(sc->sc_scr[5]->scr_dconf->wsemul == &wsemul_dumb_ops);
	KT_EXPECT_EQ(wsdisplay_getactivescreen(sc), 5);
	// A graphics client's screen cannot be deleted.
	static const struct wscons_syncops none = {};
	KT_EXPECT_EQ(wsscreen_attach_sync(sc->sc_scr[2], &none, nullptr), 0);
	struct wsdisplay_delscreendata two = {2, WSDISPLAY_DELSCR_FORCE};
	KT_EXPECT_EQ(ioc(255, WSDISPLAYIO_DELSCREEN, &two), EBUSY);
}

namespace {

int sync_detach_answer, sync_attach_answer, sync_alive;
int sync_detaches, sync_attaches;

int
s_detach(void *, int, void (*cb)(void *, int, int), void *arg)
{
	sync_detaches++;
	if (sync_detach_answer == -1) {
		// Done before the answer: the waiter must see it finished.
		(*cb)(arg, 0, 1);
		return EAGAIN;
	}
	return sync_detach_answer;
}

int
s_attach(void *, int, void (*)(void *, int, int), void *)
{
	sync_attaches++;
	return sync_attach_answer;
}

int
s_check(void *)
{
	return sync_alive;
}

void
s_destroy(void *)
{
}

const struct wscons_syncops t_syncops = {s_detach, s_attach, s_check, s_destroy};

} // namespace

KTEST(wsdisplay, switches_complete_fall_back_and_refuse)
{
	struct wsdisplay_softc *sc = boot();
	for (int i = 0; i < 4; i++)
		KT_ASSERT_EQ(wsdisplay_addscreen(sc, i, i == 3 ? "raw" : "std", nullptr), 0);
	device_t dv = td.wsdisplay;

	// Plain cases, each from the focus on screen 0.
	struct {
		const char *what;
		int	to;
		int	show_answer;
		int	error;
		int	focus_after;
	} cases[] = {
		{"to the focused screen", 0, 0, 0, 0},
		{"past the last slot", 8, 0, EINVAL, 0},
		{"to an empty slot", 4, 0, ENXIO, 0},
		{"shown at once", 1, 0, 0, 1},
		{"a failed show falls back to the old screen", 2, EIO, 0, 0},
	};
	for (const auto &c : cases) {
		KT_ASSERT_EQ(wsdisplay_switch(dv, 0, 1), 0);
		td.show_answer = c.show_answer;
		const int shows = td.shows;
		KT_EXPECT_EQ(wsdisplay_switch(dv, c.to, 1), c.error);
		KT_EXPECT_EQ(wsdisplay_getactivescreen(sc), c.focus_after);
		KT_EXPECT(!(sc->sc_flags & SC_SWITCHPENDING));
		if (c.show_answer == EIO)
			KT_EXPECT_EQ(td.shows - shows, 2);	// the new screen, then the old
		td.show_answer = 0;
	}
	KT_EXPECT_EQ(td.shown, slot_id(sc, 0));

	// A show that calls back later: the switch pends until it does.
	td.show_answer = EAGAIN;
	KT_EXPECT_EQ(wsdisplay_switch(dv, 1, 1), 0);
	KT_EXPECT(sc->sc_flags & SC_SWITCHPENDING);
	KT_EXPECT_EQ(wsdisplay_getactivescreen(sc), 0);
	KT_EXPECT_EQ(wsdisplay_switch(dv, 2, 1), EBUSY);
	(*td.pending_cb)(td.pending_arg, 0, 1);
	KT_EXPECT(!(sc->sc_flags & SC_SWITCHPENDING));
	KT_EXPECT_EQ(wsdisplay_getactivescreen(sc), 1);
	// A late failure with no screen to return to leaves nothing focused.
	KT_EXPECT_EQ(wsdisplay_switch(dv, -1, 1), 0);
	KT_EXPECT_EQ(wsdisplay_getactivescreen(sc), -1);
	KT_EXPECT_EQ(wsdisplay_switch(dv, -1, 1), 0);
	KT_EXPECT_EQ(wsdisplay_switch(dv, 2, 1), 0);
	KT_EXPECT_EQ(td.shown, slot_id(sc, 2));
	(*td.pending_cb)(td.pending_arg, EIO, 1);
	KT_EXPECT_EQ(wsdisplay_getactivescreen(sc), -1);
	KT_EXPECT(!(sc->sc_flags & SC_SWITCHPENDING));
	td.show_answer = 0;

	// A graphics screen without sync operations keeps the focus.
	KT_EXPECT_EQ(wsdisplay_switch(dv, 3, 1), 0);
	KT_EXPECT_EQ(wsdisplay_getactivescreen(sc), 3);
	KT_EXPECT_EQ(wsdisplay_switch(dv, 0, 1), EBUSY);
	KT_EXPECT_EQ(wsdisplay_getactivescreen(sc), 3);
	// With a client's sync operations it is left through them, and taken
	// back through them.
	KT_EXPECT_EQ(wsscreen_attach_sync(sc->sc_scr[3], &t_syncops, nullptr), 0);
	KT_EXPECT(sc->sc_flags & SC_SYNC_ATTACHED);
	sync_alive = 1;
	KT_EXPECT_EQ(wsscreen_attach_sync(sc->sc_scr[3], &t_syncops, nullptr), EBUSY);
	void *cookie = &cookie;
	KT_EXPECT_EQ(wsscreen_lookup_sync(sc->sc_scr[3], &t_syncops, &cookie), 0);
	KT_EXPECT(cookie == nullptr);
	KT_EXPECT_EQ(wsscreen_lookup_sync(sc->sc_scr[2], &t_syncops, &cookie), EINVAL);
	KT_EXPECT_EQ(wsdisplay_switch(dv, 0, 1), 0);
	KT_EXPECT_EQ(sync_detaches, 1);
	KT_EXPECT_EQ(wsdisplay_getactivescreen(sc), 0);
	KT_EXPECT(!(sc->sc_flags & SC_SYNC_ATTACHED));
	KT_EXPECT_EQ(wsdisplay_switch(dv, 3, 1), 0);
	KT_EXPECT_EQ(sync_attaches, 1);
	KT_EXPECT(sc->sc_flags & SC_SYNC_ATTACHED);
	// The client refuses to let go: the switch fails in the first stage.
	sync_detach_answer = EPERM;
	KT_EXPECT_EQ(wsdisplay_switch(dv, 0, 1), EPERM);
	KT_EXPECT_EQ(wsdisplay_getactivescreen(sc), 3);
	// Suspend and resume through the client; one that finishes before it
	// answers EAGAIN does not leave the waiter asleep.
	sync_detach_answer = -1;
	KT_EXPECT_EQ(wsdisplay_dosync(sc, 0), 0);
	KT_EXPECT(!(sc->sc_flags & (SC_SYNC_ATTACHED | SC_SWITCHPENDING)));
	sync_attach_answer = EIO;
	KT_EXPECT_EQ(wsdisplay_handlex(1), EIO);
	KT_EXPECT(!(sc->sc_flags & SC_SYNC_ATTACHED));
	sync_attach_answer = 0;
	KT_EXPECT_EQ(wsdisplay_handlex(1), 0);
	KT_EXPECT(sc->sc_flags & SC_SYNC_ATTACHED);
	KT_EXPECT_EQ(wsscreen_detach_sync(sc->sc_scr[3]), 0);
	KT_EXPECT_EQ(wsscreen_detach_sync(sc->sc_scr[3]), EINVAL);
	KT_EXPECT(!(sc->sc_flags & SC_SYNC_ATTACHED));
}

KTEST(wsdisplay, status_minor_reports_the_focus_and_switch_events)
{
	struct wsdisplay_softc *sc = boot();
	for (int i = 0; i < 3; i++)
		KT_ASSERT_EQ(wsdisplay_addscreen(sc, i, nullptr, nullptr), 0);
	int focus = 99;
	KT_EXPECT_EQ(ioc(254, WSDISPLAYIO_GETACTIVESCREEN, &focus), 0);
	KT_EXPECT_EQ(focus, 0);
	// Nothing is queued while the status minor is closed.
	KT_EXPECT_EQ(wsdisplay_switch(td.wsdisplay, 1, 1), 0);
	KT_EXPECT_EQ(wsdisplayopen(wsdev(254), FREAD, 0, curlwp), 0);
	int version = WSEVENT_VERSION;
	KT_EXPECT_EQ(ioc(0, WSDISPLAYIO_SETVERSION, &version), 0);
	KT_EXPECT_EQ(wsdisplaypoll(wsdev(254), POLLIN, curlwp), 0);
	// Every request is reported, a refused one too: its index is what the
	// program asked for.
	KT_EXPECT_EQ(wsdisplay_switch(td.wsdisplay, 2, 1), 0);
	KT_EXPECT_EQ(wsdisplay_switch(td.wsdisplay, 2, 1), 0);
	KT_EXPECT_EQ(wsdisplay_switch(td.wsdisplay, -1, 1), 0);
	KT_EXPECT_EQ(ioc(254, WSDISPLAYIO_GETACTIVESCREEN, &focus), 0);
	KT_EXPECT_EQ(focus, -1);
	KT_EXPECT_EQ(wsdisplaypoll(wsdev(254), POLLIN, curlwp), POLLIN);
	struct wscons_event evs[4];
	int n;
	KT_EXPECT_EQ(xfer(wsdev(254), (char *)evs, sizeof(evs), true, &n), 0);
	KT_ASSERT_EQ(n, 3 * (int)sizeof(struct wscons_event));
	const int values[] = {2, 2, -1};
	for (int i = 0; i < 3; i++) {
		KT_EXPECT_EQ(evs[i].type, WSCONS_EVENT_SCREEN_SWITCH);
		KT_EXPECT_EQ(evs[i].value, values[i]);
	}
	// Other requests are not the status minor's; its writes take nothing.
	KT_EXPECT_EQ(ioc(254, WSDISPLAYIO_GMODE, &focus), EPASSTHROUGH);
	char c = 'x';
	KT_EXPECT_EQ(xfer(wsdev(254), &c, 1, false, &n), 0);
	KT_EXPECT_EQ(wsdisplayclose(wsdev(254), FREAD, 0, curlwp), 0);
	KT_EXPECT(sc->evar.q == nullptr);
}

KTEST(wsdisplay, modes_fonts_and_mappings)
{
	struct wsdisplay_softc *sc = boot();
	KT_ASSERT_EQ(wsdisplay_addscreen(sc, 0, "std", nullptr), 0);
	KT_ASSERT_EQ(wsdisplay_addscreen(sc, 1, "raw", nullptr), 0);
	struct {
		int	screen, mode, error, got;
		bool	mappable;
	} cases[] = {
		{0, 3, EINVAL, 0, false},
		{0, -1, EINVAL, 0, false},
		{0, 1, 0, 1, true},
		{0, 2, 0, 2, true},
		{0, 0, 0, 0, false},
		{1, 0, EINVAL, 1, true},
		{1, 2, 0, 1, true},
	};
	for (const auto &c : cases) {
		int m = c.mode;
		KT_EXPECT_EQ(ioc(c.screen, WSDISPLAYIO_SMODE, &m), c.error);
		int got = -5;
		KT_EXPECT_EQ(ioc(c.screen, WSDISPLAYIO_GMODE, &got), 0);
		KT_EXPECT_EQ(got, c.got);
		KT_EXPECT_EQ(wsdisplaymmap(wsdev(c.screen), 0, 0) != (paddr_t)-1, c.mappable);
	}
	KT_EXPECT_EQ(td.last_mode, 2);
	KT_EXPECT(wsdisplaymmap(wsdev(254), 0, 0) == (paddr_t)-1);
	KT_EXPECT(wsdisplaymmap(wsdev(3), 0, 0) == (paddr_t)-1);
	// Attributes and borders are not offered.
	const u_long nodev[] = {WSDISPLAYIO_GMSGATTRS, WSDISPLAYIO_SMSGATTRS,
	    WSDISPLAYIO_GBORDER, WSDISPLAYIO_SBORDER};
	char buf[32] = {};
	for (u_long cmd : nodev)
		KT_EXPECT_EQ(ioc(0, cmd, buf), ENODEV);
	// The status queue's version: only when it is open.
	int v = 1;
	KT_EXPECT_EQ(ioc(0, WSDISPLAYIO_SETVERSION, &v), EINVAL);
	// A font by no name reaches the driver with an empty record.
	uint32_t noname = 0;
	KT_EXPECT_EQ(ioc(0, WSDISPLAYIO_SFONT, &noname), 0);
	KT_EXPECT_EQ(td.fonts_loaded, 1);
	// Requests nobody knows.
	KT_EXPECT_EQ(ioc(0, 0x20004400, buf), EPASSTHROUGH);
	KT_EXPECT_EQ(ioc(255, 0x20004400, buf), EPASSTHROUGH);
}

// The mends: a program's font is checked before any copy, so a size that
// wraps or a width the painter cannot take never reaches the driver.
KTEST(wsdisplay, font_loads_are_checked_before_the_copy)
{
	boot();
	struct {
		const char *what;
		int32_t	firstchar, numchars;
		uint32_t width, height, stride;
	} bad[] = {
		{"no glyphs", 0, 0, 8, 16, 1},
		{"negative glyph count", 0, -5, 8, 16, 1},
		{"negative first glyph", -1, 10, 8, 16, 1},
		{"height 0", 0, 10, 8, 0, 1},
		{"width 3", 0, 10, 3, 16, 1},
		{"width 33", 0, 10, 33, 16, 5},
		{"short stride", 0, 10, 12, 16, 1},
		{"past the bound", 0, 0x8001, 8, 16, 4},
		{"wraps in 32 bits", 0, 0x10000, 8, 0x10000, 1},
	};
	for (const auto &b : bad) {
		struct wsdisplay_font_req req = {};
		req.firstchar = b.firstchar;
		req.numchars = b.numchars;
		req.fontwidth = b.width;
		req.fontheight = b.height;
		req.stride = b.stride;
		req.data = 0x1000;
		KT_EXPECT_EQ(ioc(255, WSDISPLAYIO_LDFONT, &req), EINVAL);
	}
	KT_EXPECT_EQ(td.fonts_loaded, 0);
}

KTEST(wsdisplay, text_and_keys_through_a_screen_terminal)
{
	struct wsdisplay_softc *sc = boot();
	KT_ASSERT_EQ(wsdisplay_addscreen(sc, 0, nullptr, nullptr), 0);
	KT_ASSERT_EQ(wsdisplay_addscreen(sc, 1, nullptr, nullptr), 0);
	KT_ASSERT_EQ(wsdisplayopen(wsdev(0), FREAD | FWRITE, 0, curlwp), 0);
	struct tty *tp = wsdisplaytty(wsdev(0));
	KT_ASSERT(tp != nullptr);
	KT_EXPECT_EQ(tp->t_winsize.ws_row, ROWS);
	KT_EXPECT_EQ(tp->t_winsize.ws_col, COLS);
	auto *scr0 = (struct tscreen *)sc->sc_scr[0]->scr_dconf->emulcookie;
	int n;
	char out[] = "ab\ncd";
	KT_EXPECT_EQ(xfer(wsdev(0), out, 5, false, &n), 0);
	KT_EXPECT_EQ(n, 5);
	KT_EXPECT_STREQ(scr0->text[0], "ab        ");
	KT_EXPECT_STREQ(scr0->text[1], "cd        ");
	// In graphics mode the bytes are taken and not painted.
	int m = WSDISPLAYIO_MODE_MAPPED;
	KT_EXPECT_EQ(ioc(0, WSDISPLAYIO_SMODE, &m), 0);
	KT_EXPECT_EQ(xfer(wsdev(0), out, 2, false, &n), 0);
	KT_EXPECT_EQ(n, 2);
	KT_EXPECT_STREQ(scr0->text[1], "cd        ");
	m = WSDISPLAYIO_MODE_EMUL;
	KT_EXPECT_EQ(ioc(0, WSDISPLAYIO_SMODE, &m), 0);

	// Keys reach the focused screen's line discipline: plain keysyms as
	// themselves, others through the emulation, which drops functions.
	const u_int keys[] = {'h', 0xf300, 0xe9, 'i', '\r'};
	for (u_int k : keys)
		wsdisplay_kbdinput(td.wsdisplay, k);
	char in[16] = {};
	KT_EXPECT_EQ(xfer(wsdev(0), in, sizeof(in) - 1, true, &n), 0);
	KT_EXPECT_EQ(n, 4);
	KT_EXPECT_EQ(memcmp(in, "h\xe9i\n", 4), 0);
	// The echo went to the screen, after the text.
	KT_EXPECT_EQ(scr0->text[1][2], 'h');
	KT_EXPECT_EQ(scr0->text[1][4], 'i');
	// A screen without the focus gets no keys; nothing is queued for it.
	KT_EXPECT_EQ(wsdisplay_switch(td.wsdisplay, 1, 1), 0);
	wsdisplay_kbdinput(td.wsdisplay, 'z');
	wsdisplay_kbdinput(td.wsdisplay, '\r');
	KT_EXPECT_EQ(xfer(wsdev(0), in, sizeof(in) - 1, true, &n), EWOULDBLOCK);

	// Closing resets the emulation and clears the open mark.
	KT_EXPECT_EQ(wsdisplayclose(wsdev(0), FREAD | FWRITE, 0, curlwp), 0);
	KT_EXPECT_EQ(wsdisplay_screenstate(sc, 0), 0);
}

// A held screen keeps its output queued; releasing the hold restarts it
// through the terminal's restart timer (run here by hand, as the clock
// would).
KTEST(wsdisplay, a_held_screen_resumes_its_output_when_released)
{
	struct wsdisplay_softc *sc = boot();
	KT_ASSERT_EQ(wsdisplay_addscreen(sc, 0, nullptr, nullptr), 0);
	KT_ASSERT_EQ(wsdisplayopen(wsdev(0), FREAD | FWRITE, 0, curlwp), 0);
	struct tty *tp = wsdisplaytty(wsdev(0));
	auto *scr0 = (struct tscreen *)sc->sc_scr[0]->scr_dconf->emulcookie;
	wsdisplay_kbdholdscreen(td.wsdisplay, 1);
	char out[] = "held";
	int n;
	KT_EXPECT_EQ(xfer(wsdev(0), out, 4, false, &n), 0);
	KT_EXPECT_EQ(n, 4);
	KT_EXPECT_STREQ(scr0->text[0], "          ");
	KT_EXPECT(tp->t_state & TTYS_TIMEOUT);
	KT_EXPECT_EQ(tp->t_outq.cl_count, 4);
	wsdisplay_kbdholdscreen(td.wsdisplay, 0);
	KT_EXPECT(callout_pending(&tp->t_restart_ch));
	ttrstrt(tp);
	KT_EXPECT_STREQ(scr0->text[0], "held      ");
	KT_EXPECT_EQ(tp->t_outq.cl_count, 0);
	// Closing a held screen releases it.
	wsdisplay_kbdholdscreen(td.wsdisplay, 1);
	KT_EXPECT_EQ(wsdisplayclose(wsdev(0), FREAD | FWRITE, 0, curlwp), 0);
	KT_EXPECT(!sc->sc_scr[0]->scr_hold_screen);
}

// What the keyboard asks of the display: a new terminal's settings, input
// the emulation answers with, the reset and close commands, parameters
// for the focused screen's driver.
KTEST(wsdisplay, keyboard_hooks_reach_the_focused_screen_and_its_terminal)
{
	struct wsdisplay_softc *sc = boot();
	KT_ASSERT_EQ(wsdisplay_addscreen(sc, 0, "std", "vt100"), 0);
	KT_ASSERT_EQ(wsdisplay_addscreen(sc, 1, "raw", nullptr), 0);
	KT_ASSERT_EQ(wsdisplayopen(wsdev(0), FREAD | FWRITE, 0, curlwp), 0);
	struct tty *tp = wsdisplaytty(wsdev(0));
	KT_ASSERT(tp != nullptr);
	KT_EXPECT_EQ(tp->t_iflag, (tcflag_t)(BRKINT | ICRNL | IXON | IXANY | IMAXBEL));
	KT_EXPECT_EQ(tp->t_oflag, (tcflag_t)(OPOST | ONLCR | OXTABS));
	KT_EXPECT_EQ(tp->t_lflag, (tcflag_t)(ECHOKE | ECHOE | ECHO | ECHOCTL | ISIG | ICANON | IEXTEN));
	KT_EXPECT_EQ(tp->t_cflag, (tcflag_t)(CREAD | CS8 | HUPCL));
	KT_EXPECT_EQ(tp->t_ispeed, 9600);
	KT_EXPECT_EQ(tp->t_ospeed, 9600);
	KT_EXPECT(tp->t_state & TTYS_CARRIER);
	// The terminal's parameters take the speeds and control flags as given.
	struct termios t = {};
	t.c_ispeed = 1200;
	t.c_ospeed = 38400;
	t.c_cflag = CREAD | CS7 | CLOCAL;
	KT_EXPECT_EQ((*tp->t_param)(tp, &t), 0);
	KT_EXPECT_EQ(tp->t_ispeed, 1200);
	KT_EXPECT_EQ(tp->t_ospeed, 38400);
	KT_EXPECT_EQ(tp->t_cflag, (tcflag_t)(CREAD | CS7 | CLOCAL));
	// A second open keeps what the first one's user set.
	tp->t_ispeed = 300;
	KT_ASSERT_EQ(wsdisplayopen(wsdev(0), FREAD | FWRITE, 0, curlwp), 0);
	KT_EXPECT_EQ(tp->t_ispeed, 300);
	KT_EXPECT_EQ(tp->t_cflag, (tcflag_t)(CREAD | CS7 | CLOCAL));

	// The emulation's answers go into the screen's input, byte by byte.
	wsdisplay_emulinput(sc->sc_scr[0], (const u_char *)"ok\r", 3);
	char in[16] = {};
	int n;
	KT_EXPECT_EQ(xfer(wsdev(0), in, sizeof(in) - 1, true, &n), 0);
	KT_EXPECT_EQ(n, 3);
	KT_EXPECT_EQ(memcmp(in, "ok\n", 3), 0);
	// In graphics mode, and for no screen, nothing is taken.
	int m = WSDISPLAYIO_MODE_MAPPED;
	KT_ASSERT_EQ(ioc(0, WSDISPLAYIO_SMODE, &m), 0);
	wsdisplay_emulinput(sc->sc_scr[0], (const u_char *)"no\r", 3);
	wsdisplay_emulinput(nullptr, (const u_char *)"no\r", 3);
	KT_EXPECT_EQ(xfer(wsdev(0), in, sizeof(in) - 1, true, &n), EWOULDBLOCK);
	m = WSDISPLAYIO_MODE_EMUL;
	KT_ASSERT_EQ(ioc(0, WSDISPLAYIO_SMODE, &m), 0);

	// A parameter goes to the driver with the focused screen's request.
	struct wsdisplay_param dp = {};
	dp.param = 3;
	dp.curval = 77;
	const struct wsdisplay_param asked = dp;
	td.params[3] = {5, 100, 40};
	td.last_cmd = 0;
	KT_EXPECT_EQ(wsdisplay_param(td.wsdisplay, WSDISPLAYIO_GETPARAM, &dp), 0);
	KT_EXPECT_EQ(td.last_cmd, WSDISPLAYIO_GETPARAM);
	KT_EXPECT_EQ(memcmp(td.last_data, &asked, sizeof(td.last_data)), 0);
	KT_EXPECT_EQ(dp.curval, 40);
	KT_EXPECT_EQ(dp.max, 100);

	// Reset puts the emulation's scrolling region back; close hangs the
	// terminal up.
	auto *edp = (struct wsemul_vt100_emuldata *)sc->sc_scr[0]->scr_dconf->wsemulcookie;
	char region[] = "\033[2;3r";
	KT_ASSERT_EQ(xfer(wsdev(0), region, 6, false, &n), 0);
	KT_EXPECT_EQ(edp->scrreg_startrow, 1);
	KT_EXPECT_EQ(edp->scrreg_nrows, 2);
	wsdisplay_reset(td.wsdisplay, 2);
	KT_EXPECT_EQ(edp->scrreg_nrows, 2);
	KT_EXPECT(tp->t_state & TTYS_CARRIER);
	wsdisplay_reset(td.wsdisplay, 0);
	KT_EXPECT_EQ(edp->scrreg_startrow, 0);
	KT_EXPECT_EQ(edp->scrreg_nrows, ROWS);
	KT_EXPECT(tp->t_state & TTYS_CARRIER);
	tp->t_cflag &= ~CLOCAL;
	KT_ASSERT_EQ(xfer(wsdev(0), region, 6, false, &n), 0);
	wsdisplay_reset(td.wsdisplay, 1);
	KT_EXPECT(!(tp->t_state & TTYS_CARRIER));
	KT_EXPECT_EQ(edp->scrreg_nrows, 2);
	// Without a focus neither hook does anything.
	KT_EXPECT_EQ(wsdisplayclose(wsdev(0), FREAD | FWRITE, 0, curlwp), 0);
	struct wsdisplay_delscreendata force = {0, WSDISPLAY_DELSCR_FORCE};
	KT_ASSERT_EQ(ioc(255, WSDISPLAYIO_DELSCREEN, &force), 0);
	KT_ASSERT_EQ(wsdisplay_getactivescreen(sc), -1);
	wsdisplay_reset(td.wsdisplay, 1);
	td.last_cmd = 0;
	KT_EXPECT_EQ(wsdisplay_param(td.wsdisplay, WSDISPLAYIO_GETPARAM, &dp), ENXIO);
	KT_EXPECT_EQ(td.last_cmd, 0u);
}

// Which display wins a parent: the console locator takes the console's
// display first; detaching gives every screen back to the driver.
KTEST(wsdisplay, match_by_the_console_locator_and_detach_frees_every_screen)
{
	struct wsdisplay_softc *sc = boot();
	const struct {
		int loc;
		bool console;
		int match;
	} cases[] = {{-1, false, 1}, {-1, true, 1}, {1, true, 10}, {1, false, 0}, {0, true, 0},
		{0, false, 0}, {2, true, 10}};
	for (const auto &c : cases) {
		int locs[2] = {c.loc, -1};
		struct cfdata cf = {"wsdisplay", "wsdisplay_emul", 0, FSTATE_STARRED, locs, 0, nullptr};
		struct wsemuldisplaydev_attach_args aa = {};
		aa.console = c.console;
		KT_EXPECT_EQ(wsdisplay_emul_match(nullptr, &cf, &aa), c.match);
	}
	struct cfdata none = {"wsdisplay", "wsdisplay_emul", 0, FSTATE_STARRED, nullptr, 0, nullptr};
	struct wsemuldisplaydev_attach_args aa = {};
	aa.console = true;
	KT_EXPECT_EQ(wsdisplay_emul_match(nullptr, &none, &aa), 1);
	KT_EXPECT_EQ(wsdisplay_noemul_match(nullptr, &none, &aa), 1);

	const int slots[] = {0, 2, 7};
	for (int idx : slots)
		KT_ASSERT_EQ(wsdisplay_addscreen(sc, idx, nullptr, nullptr), 0);
	KT_ASSERT_EQ(wsdisplayopen(wsdev(2), FREAD | FWRITE, 0, curlwp), 0);
	KT_EXPECT_EQ(td.allocs, 3);
	KT_EXPECT_EQ(td.frees, 0);
	KT_EXPECT_EQ(config_detach(td.wsdisplay, DETACH_FORCE), 0);
	KT_EXPECT_EQ(td.frees, 3);
	KT_EXPECT_EQ(wsdisplayopen(wsdev(0), FREAD | FWRITE, 0, curlwp), ENXIO);
}

namespace {

// One user section, read/write for user mode, and its kernel alias.
constexpr uint32_t USER_VA = 0x00100000;
uint8_t *user_mem;

void
map_user_section(void)
{
	auto raw = (vaddr_t)ktest_kvm_alloc(2u << 20);
	vaddr_t va = (raw + 0xfffff) & ~(vaddr_t)0xfffff;
	uint32_t pa = hw_ram_base() + (uint32_t)(va - 0xC0000000UL);
	uint32_t desc = (pa & 0xfff00000u) | 0x2 | (3u << 10);
	hw_phys_write(0x4000 + (USER_VA >> 20) * 4, &desc, 4);
	hw_cp15_write(8, 0, 7, 0, 0);	// whole TLB
	user_mem = (uint8_t *)va;
}

} // namespace

// Names and fonts a program hands the control device come from its
// memory: screens by type and emulation name, a font with every field
// and its glyphs; a fault reaches nothing.
KTEST(wsdisplay, screen_names_and_fonts_from_a_programs_memory)
{
	map_user_section();
	struct wsdisplay_softc *sc = boot();
	strlcpy((char *)user_mem, "raw", 16);
	strlcpy((char *)user_mem + 0x10, "vt100", 16);
	strlcpy((char *)user_mem + 0x20, "nosuch", 16);
	strlcpy((char *)user_mem + 0x30, "mine", 16);
	memset(user_mem + 0x40, 'x', 40);
	struct wsdisplay_addscreendata add = {3, USER_VA, 0};
	KT_ASSERT_EQ(ioc(255, WSDISPLAYIO_ADDSCREEN, &add), 0);
	KT_EXPECT(sc->sc_scr[3]->scr_dconf->scrdata == &t_raw);
	const struct {
		int idx;
		uint32_t type, emul;
		int error;
	} adds[] = {{4, USER_VA + 0x20, 0, ENXIO}, {4, 0, USER_VA + 0x20, ENXIO},
		{4, 0x900000, 0, EFAULT}, {4, 0, 0x900000, EFAULT},
		{4, USER_VA + 0x40, 0, ENAMETOOLONG}, {4, 0, USER_VA, ENXIO}};
	for (const auto &a : adds) {
		struct wsdisplay_addscreendata d = {a.idx, a.type, a.emul};
		KT_EXPECT_EQ(ioc(255, WSDISPLAYIO_ADDSCREEN, &d), a.error);
	}
	// "raw" is no emulation: every one was refused, none added.
	KT_EXPECT(sc->sc_scr[4] == nullptr);
	struct wsdisplay_addscreendata five = {5, 0, USER_VA + 0x10};
	KT_ASSERT_EQ(ioc(255, WSDISPLAYIO_ADDSCREEN, &five), 0);
	KT_EXPECT(sc->sc_scr[5]->scr_dconf->scrdata == &t_std);
	KT_EXPECT(sc->sc_scr[5]->scr_dconf->wsemul == &wsemul_vt100_ops);

	for (int i = 0; i < 8; i++)
		user_mem[0x100 + i] = (uint8_t)(0x11 * (i + 1));
	struct wsdisplay_font_req req = {USER_VA + 0x30, 65, 2, WSDISPLAY_FONTENC_ISO, 8, 4, 1,
		WSDISPLAY_FONTORDER_R2L, WSDISPLAY_FONTORDER_L2R, USER_VA + 0x100};
	KT_ASSERT_EQ(ioc(255, WSDISPLAYIO_LDFONT, &req), 0);
	KT_EXPECT_EQ(td.fonts_loaded, 1);
	KT_EXPECT_STREQ(td.font_name, "mine");
	KT_EXPECT_EQ(td.last_font.firstchar, 65);
	KT_EXPECT_EQ(td.last_font.numchars, 2);
	KT_EXPECT_EQ(td.last_font.encoding, WSDISPLAY_FONTENC_ISO);
	KT_EXPECT_EQ(td.last_font.fontwidth, 8u);
	KT_EXPECT_EQ(td.last_font.fontheight, 4u);
	KT_EXPECT_EQ(td.last_font.stride, 1u);
	KT_EXPECT_EQ(td.last_font.bitorder, WSDISPLAY_FONTORDER_R2L);
	KT_EXPECT_EQ(td.last_font.byteorder, WSDISPLAY_FONTORDER_L2R);
	KT_EXPECT_EQ(memcmp(td.font_data, user_mem + 0x100, 8), 0);
	KT_EXPECT_EQ(td.font_data[8], 0);
	req.name = 0;
	KT_ASSERT_EQ(ioc(255, WSDISPLAYIO_LDFONT, &req), 0);
	KT_EXPECT_STREQ(td.font_name, "loaded");
	req.name = 0x900000;
	KT_EXPECT_EQ(ioc(255, WSDISPLAYIO_LDFONT, &req), EFAULT);
	req.name = USER_VA + 0x30;
	req.data = 0x900000;
	KT_EXPECT_EQ(ioc(255, WSDISPLAYIO_LDFONT, &req), EFAULT);
	KT_EXPECT_EQ(td.fonts_loaded, 2);
}
