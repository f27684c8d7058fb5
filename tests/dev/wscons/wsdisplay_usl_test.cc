// The System V virtual-terminal requests on the test display: screens by
// number, tones, the display and keyboard modes, and switching under a
// process's control, its signals and acknowledgements.

#include "dev/wscons/wsdisplay_usl.h"
#include "dev/wscons/wsconsio.h"
#include "dev/wscons/wskbdvar.h"
#include "lib/libkern/libkern.h"
#include "sys/conf.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/signal.h"
#include "sys/timevar.h"
#include "tests/kern/thread/thread_env.h"
#include "sys/signalvar.h"
#include "sys/systm.h"
#include "tests/dev/wscons/twsdisplay.h"
#include "tests/kern/tty/tty_env.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_console.h"

namespace {

struct wsdisplay_softc *
boot(int screens, int open)
{
	struct wsdisplay_softc *sc = tws_boot(-1);
	for (int i = 0; i < screens; i++)
		KASSERT(wsdisplay_addscreen(sc, i, nullptr, nullptr) == 0);
	for (int i = 0; i < open; i++)
		KASSERT(wsdisplayopen(makedev(47, i), FREAD | FWRITE, 0, curlwp) == 0);
	return sc;
}

int
ioc1(struct wsdisplay_softc *sc, u_long cmd, void *data)
{
	return wsdisplay_usl_ioctl1(sc->sc_dev, cmd, data, FREAD | FWRITE, curlwp);
}

int
ioc2(struct wsdisplay_softc *sc, int screen, u_long cmd, void *data)
{
	return wsdisplay_usl_ioctl2(sc->sc_dev, sc->sc_scr[screen], cmd, data, FREAD | FWRITE,
	    curlwp);
}

// Whether sig was sent to this process since the last look (the
// terminal environment records the signals).
bool
pending(int sig)
{
	bool sent = false;
	for (int i = 0; i < tty_nsigs; i++)
		sent |= tty_sigs[i].sig == sig && tty_sigs[i].p == curproc;
	tty_nsigs = 0;
	return sent;
}

} // namespace

KTEST(wsdisplay_usl, screens_by_number)
{
	struct wsdisplay_softc *sc = boot(3, 0);
	int n = 0;
	KT_EXPECT_EQ(ioc1(sc, VT_ACTIVATE, &n), EINVAL);
	n = 3;
	KT_EXPECT_EQ(ioc1(sc, VT_ACTIVATE, &n), 0);
	KT_EXPECT_EQ(wsdisplay_getactivescreen(sc), 2);
	n = 1;
	KT_EXPECT_EQ(ioc1(sc, VT_ACTIVATE, &n), 0);
	KT_EXPECT_EQ(wsdisplay_getactivescreen(sc), 0);
	KT_EXPECT_EQ(ioc1(sc, VT_GETACTIVE, &n), 0);
	KT_EXPECT_EQ(n, 1);
	n = 9;
	KT_EXPECT_EQ(ioc1(sc, VT_ACTIVATE, &n), EINVAL);
	n = 0;
	KT_EXPECT_EQ(ioc1(sc, VT_WAITACTIVE, &n), EINVAL);
	n = 1;
	KT_EXPECT_EQ(ioc1(sc, VT_WAITACTIVE, &n), 0);
	KT_EXPECT_EQ(ioc1(sc, VT_OPENQRY, &n), 0);
	KT_EXPECT_EQ(n, 1);
	KT_ASSERT_EQ(wsdisplayopen(makedev(47, 0), FREAD | FWRITE, 0, curlwp), 0);
	KT_ASSERT_EQ(wsdisplayopen(makedev(47, 2), FREAD | FWRITE, 0, curlwp), 0);
	KT_EXPECT_EQ(ioc1(sc, VT_OPENQRY, &n), 0);
	KT_EXPECT_EQ(n, 2);
	struct vt_stat st = {0, 0x55, 0};
	KT_EXPECT_EQ(ioc1(sc, VT_GETSTATE, &st), 0);
	KT_EXPECT_EQ(st.v_active, 1);
	KT_EXPECT_EQ(st.v_signal, 0x55);	// untouched
	KT_EXPECT_EQ(st.v_state, 0x5);
	KT_EXPECT_EQ(ioc1(sc, KDMKTONE, &n), EPASSTHROUGH);
}

KTEST(wsdisplay_usl, every_screen_in_use_leaves_none_to_open)
{
	struct wsdisplay_softc *sc = boot(2, 2);
	int n = -1;
	KT_EXPECT_EQ(ioc1(sc, VT_OPENQRY, &n), ENXIO);
}

KTEST(wsdisplay_usl, tones_modes_and_lights_become_display_requests)
{
	struct wsdisplay_softc *sc = boot(1, 0);
	struct {
		u_int arg;
		uint32_t which, pitch, period;
	} tones[] = {
		{0x01000000, 0x2, 0, 256},
		{0x000004a9, 0x1, 1000, 0},
		{0x00640000 | 1193, 0x3, 1000, 100},
	};
	for (const auto &t : tones) {
		u_int v = t.arg;
		td.last_cmd = 0;
		(void)ioc2(sc, 0, KDMKTONE, &v);
		KT_EXPECT_EQ(td.last_cmd, WSKBDIO_COMPLEXBELL);
		struct wskbd_bell_data bd;
		memcpy(&bd, td.last_data, sizeof(bd));
		KT_EXPECT_EQ(bd.which, t.which);
		KT_EXPECT_EQ(bd.pitch, t.pitch);
		KT_EXPECT_EQ(bd.period, t.period);
	}
	struct {
		u_long cmd;
		int arg, error;
		u_long sent;
		int sent_arg;
	} reqs[] = {
		{KDSETMODE, KD_GRAPHICS, 0, 0, 0},
		{KDSETMODE, KD_TEXT, 0, 0, 0},
		{KDSETMODE, 2, EINVAL, 0, 0},
		{KDSKBMODE, 2, EINVAL, 0, 0},
		{KDSKBMODE, K_RAW, ENXIO, 0, 0},	// no keyboard to put in raw mode
		{KDSKBMODE, K_XLATE, 0, 0, 0},	// already translated: nothing to send
		{KDSETLED, 0xff, EPASSTHROUGH, 0x8004570b, 0x7},
	};
	for (const auto &r : reqs) {
		int v = r.arg;
		td.last_cmd = 0;
		KT_EXPECT_EQ(ioc2(sc, 0, r.cmd, &v), r.error);
		if (r.sent != 0) {
			KT_EXPECT_EQ(td.last_cmd, r.sent);
			int got;
			memcpy(&got, td.last_data, sizeof(got));
			KT_EXPECT_EQ(got, r.sent_arg);
		}
	}
	int mode = KD_GRAPHICS;
	KT_EXPECT_EQ(ioc2(sc, 0, KDSETMODE, &mode), 0);
	KT_EXPECT_EQ(td.last_mode, WSDISPLAYIO_MODE_MAPPED);
	int v = 0;
	const u_long accepted[] = {KDENABIO, KDDISABIO, KDSETRAD};
	for (u_long cmd : accepted)
		KT_EXPECT_EQ(ioc2(sc, 0, cmd, &v), 0);
	KT_EXPECT_EQ(ioc2(sc, 0, 0x20004b99, &v), EPASSTHROUGH);
}

KTEST(wsdisplay_usl, vt_modes_and_their_signals)
{
	struct wsdisplay_softc *sc = boot(2, 0);
	struct vt_mode m = {VT_AUTO, 0, 0, 0, 0};
	KT_EXPECT_EQ(ioc2(sc, 0, VT_SETMODE, &m), 0);	// no record, nothing to do
	KT_EXPECT_EQ(ioc2(sc, 0, VT_GETMODE, &m), 0);
	KT_EXPECT_EQ(m.mode, VT_AUTO);
	// Signals outside 1..NSIG-1 are refused.
	struct {
		int16_t rel, acq, fr;
		int error;
	} sigs[] = {
		{0, SIGUSR2, SIGUSR1, EINVAL}, {SIGUSR1, NSIG, SIGUSR1, EINVAL},
		{SIGUSR1, SIGUSR2, -3, EINVAL}, {SIGUSR1, SIGUSR2, 1000, EINVAL},
		{SIGUSR1, SIGUSR2, SIGHUP, 0},
	};
	for (const auto &s : sigs) {
		struct vt_mode p = {VT_PROCESS, 0, s.rel, s.acq, s.fr};
		KT_EXPECT_EQ(ioc2(sc, 1, VT_SETMODE, &p), s.error);
	}
	KT_EXPECT_EQ(ioc2(sc, 1, VT_GETMODE, &m), 0);
	KT_EXPECT_EQ(m.mode, VT_PROCESS);
	KT_EXPECT_EQ(m.relsig, SIGUSR1);
	KT_EXPECT_EQ(m.acqsig, SIGUSR2);
	KT_EXPECT_EQ(m.frsig, SIGHUP);
	// No release asked yet.
	ktest_console_capture();
	int v = VT_TRUE;
	KT_EXPECT_EQ(ioc2(sc, 1, VT_RELDISP, &v), EINVAL);
	KT_EXPECT(strstr(ktest_console_captured(), "usl_detachack: not detaching\n") != nullptr);
	v = VT_ACKACQ;
	KT_EXPECT_EQ(ioc2(sc, 1, VT_RELDISP, &v), EINVAL);
	KT_EXPECT(strstr(ktest_console_captured(), "usl_attachack: not attaching\n") != nullptr);
	ktest_console_to_host();
	v = VT_TRUE;
	KT_EXPECT_EQ(ioc2(sc, 0, VT_RELDISP, &v), EINVAL);	// screen 0 has no record

	// Screen 1 shown: its process is asked to take it, and the switch
	// ends with the acknowledgement; then left: asked to let it go.
	int n = 2;
	KT_EXPECT_EQ(ioc1(sc, VT_ACTIVATE, &n), 0);
	KT_EXPECT_EQ(wsdisplay_getactivescreen(sc), 1);
	KT_EXPECT(pending(SIGUSR2));
	KT_EXPECT(sc->sc_flags & SC_SWITCHPENDING);
	n = 1;
	KT_EXPECT_EQ(ioc1(sc, VT_ACTIVATE, &n), EBUSY);
	v = VT_ACKACQ;
	KT_EXPECT_EQ(ioc2(sc, 1, VT_RELDISP, &v), 0);
	KT_EXPECT(!(sc->sc_flags & SC_SWITCHPENDING));
	KT_EXPECT(!pending(SIGUSR1));
	KT_EXPECT_EQ(ioc1(sc, VT_ACTIVATE, &n), 0);
	KT_EXPECT(pending(SIGUSR1));
	KT_EXPECT_EQ(wsdisplay_getactivescreen(sc), 1);
	v = VT_TRUE;
	KT_EXPECT_EQ(ioc2(sc, 1, VT_RELDISP, &v), 0);
	KT_EXPECT_EQ(wsdisplay_getactivescreen(sc), 0);
	// Back to automatic: the record goes.
	m = {VT_AUTO, 0, 0, 0, 0};
	KT_EXPECT_EQ(ioc2(sc, 1, VT_SETMODE, &m), 0);
	KT_EXPECT_EQ(ioc2(sc, 1, VT_GETMODE, &m), 0);
	KT_EXPECT_EQ(m.mode, VT_AUTO);
}

// A process that never answers: each switch it is asked for gives up five
// seconds later, not before. Not taken, screen 1 leaves screen 0 shown;
// not let go, it stays shown itself.
KTEST(wsdisplay_usl, an_unanswered_switch_times_out_after_five_seconds)
{
	struct wsdisplay_softc *sc = boot(2, 0);
	struct vt_mode p = {VT_PROCESS, 0, SIGUSR1, SIGUSR2, SIGHUP};
	KT_ASSERT_EQ(ioc2(sc, 1, VT_SETMODE, &p), 0);
	struct {
		bool held;		// screen 1 shown and acknowledged first
		int to;			// VT number asked for
		const char *line;	// what the time-out prints
		int sig;		// what the process is sent
		int shown;		// the screen after the time-out
	} cases[] = {
		{false, 2, "usl_attachtimeout\n", SIGUSR2, 0},
		{true, 1, "usl_detachtimeout\n", SIGUSR1, 1},
	};
	for (const auto &k : cases) {
		if (k.held) {
			int n = 2, v = VT_ACKACQ;
			KT_EXPECT_EQ(ioc1(sc, VT_ACTIVATE, &n), 0);
			KT_EXPECT_EQ(ioc2(sc, 1, VT_RELDISP, &v), 0);
			KT_EXPECT_EQ(wsdisplay_getactivescreen(sc), 1);
		}
		tty_nsigs = 0;
		ktest_console_capture();
		int n = k.to;
		KT_EXPECT_EQ(ioc1(sc, VT_ACTIVATE, &n), 0);
		KT_EXPECT(pending(k.sig));
		KT_EXPECT(sc->sc_flags & SC_SWITCHPENDING);
		thread_sleep(5 * hz - 2);
		KT_EXPECT(strstr(ktest_console_captured(), k.line) == nullptr);
		KT_EXPECT(sc->sc_flags & SC_SWITCHPENDING);
		thread_sleep(4);
		KT_EXPECT(strstr(ktest_console_captured(), k.line) != nullptr);
		KT_EXPECT(!(sc->sc_flags & SC_SWITCHPENDING));
		ktest_console_to_host();
		KT_EXPECT_EQ(wsdisplay_getactivescreen(sc), k.shown);
	}
}

// Random virtual-terminal requests from a fixed seed: mode records with
// any signals, acknowledgements, switches, tones and modes; the answers
// stay within each request's set and a process-mode record never holds a
// signal outside 1..NSIG-1.
KTEST(wsdisplay_usl_fuzz, random_vt_requests_answer_within_their_contracts)
{
	struct wsdisplay_softc *sc = boot(3, 0);
	ktest_console_capture();
	uint32_t seed = 0x35119;
	auto rnd = [&seed]() {
		seed = seed * 1103515245u + 12345u;
		return seed >> 8;
	};
	for (int i = 0; i < 2000; i++) {
		const int screen = (int)(rnd() % 3);
		const uint32_t pick = rnd() % 5;
		int error;
		if (pick == 0) {
			struct vt_mode m = {(int8_t)(rnd() % 3), 0, (int16_t)(rnd() % 80 - 8),
			    (int16_t)(rnd() % 80 - 8), (int16_t)(rnd() % 80 - 8)};
			if (rnd() % 2)
				m.relsig = m.acqsig = m.frsig = (int16_t)(rnd() % 63 + 1);
			error = ioc2(sc, screen, VT_SETMODE, &m);
			KT_EXPECT(error == 0 || error == EINVAL || error == EBUSY);
		} else if (pick == 1) {
			int v = (int)(rnd() % 5) - 1;
			error = ioc2(sc, screen, VT_RELDISP, &v);
			KT_EXPECT(error == 0 || error == EINVAL);
		} else if (pick == 2) {
			int n = (int)(rnd() % 6) - 1;
			error = ioc1(sc, VT_ACTIVATE, &n);
			KT_EXPECT(error == 0 || error == EINVAL || error == ENXIO || error == EBUSY);
		} else if (pick == 3) {
			u_int v = rnd() << 8 ^ rnd();
			(void)ioc2(sc, screen, KDMKTONE, &v);
			int m = (int)(rnd() % 4) - 1;
			error = ioc2(sc, screen, KDSETMODE, &m);
			KT_EXPECT(m == 0 || m == 1 ? error == 0 : error == EINVAL);
		} else {
			struct vt_mode m;
			KT_EXPECT_EQ(ioc2(sc, screen, VT_GETMODE, &m), 0);
			if (m.mode == VT_PROCESS)
				KT_EXPECT(m.relsig >= 1 && m.relsig < NSIG && m.acqsig >= 1 &&
				    m.acqsig < NSIG && m.frsig >= 1 && m.frsig < NSIG);
		}
		tty_nsigs = 0;
		if (i % 256 == 0)
			ktest_console_capture();	// the acknowledgements' complaints
	}
	ktest_console_to_host();
}
