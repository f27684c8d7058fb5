// The keyboard class and the input multiplexer on test keyboards and the
// test display: keys through the display's multiplexer to the focused
// screen, command keys, repeat, LEDs, bells and the keymap requests; raw
// events for a program; multiplexers joined, listed, opened and refused.

#include "dev/wscons/wsconsio.h"
#include "dev/wscons/wsdisplay_class.h"
#include "dev/wscons/wskbdvar.h"
#include "dev/wscons/wsmousevar.h"
#include "dev/wscons/wsmuxvar.h"
#include "lib/libkern/libkern.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/lwp.h"
#include "sys/poll.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/tty.h"
#include "sys/uio.h"
#include "dev/cons.h"
#include "tests/runner/ktest_console.h"
#include "tests/dev/wscons/twsdisplay.h"
#include "tests/dev/wscons/twskbd.h"
#include "tests/dev/wscons/twsmouse.h"
#include "tests/runner/ktest.h"
#include "tests/runner/kvm.h"

namespace {

constexpr u_int UP = 1, DOWN = 2;
constexpr int DMUX = 1;	// the display's multiplexer

struct wsdisplay_softc *
boot(void)
{
	struct wsdisplay_softc *sc = tws_boot(DMUX);
	twskbd_attach(DMUX, -1);
	for (int i = 0; i < 2; i++)
		KASSERT(wsdisplay_addscreen(sc, i, nullptr, nullptr) == 0);
	return sc;
}

dev_t
scrdev(int n)
{
	return makedev(47, n);
}

// Screen 0's terminal open and raw, so a read returns the bytes as keyed.
void
open_raw_screen(void)
{
	KT_ASSERT_EQ(wsdisplayopen(scrdev(0), FREAD | FWRITE, 0, curlwp), 0);
	struct tty *tp = wsdisplaytty(scrdev(0));
	tp->t_lflag = 0;
	tp->t_iflag = 0;
	tp->t_oflag = 0;
	tp->t_cc[VMIN] = 1;
	tp->t_cc[VTIME] = 0;
}

int
read_uio(int (*rd)(dev_t, struct uio *, int), dev_t dev, void *buf, int len, int *n)
{
	struct iovec iov = {buf, (size_t)len};
	struct uio uio = {};
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_resid = len;
	uio.uio_rw = UIO_READ;
	const int error = (*rd)(dev, &uio, TTY_IO_NDELAY);
	*n = len - uio.uio_resid;
	return error;
}

// What the focused screen's terminal got since the last call.
int
screen_bytes(u_char *buf, int len)
{
	int n = 0;
	const int error = read_uio(wsdisplayread, scrdev(0), buf, len, &n);
	return error == EWOULDBLOCK ? 0 : n;
}

} // namespace

namespace {

// What the console keyboard's driver reports when polled.
struct tcev {
	u_int type;
	int data;
};
struct {
	struct tcev ev[16];
	int n, at, polls, bells;
} cons;

void
tc_getc(void *, u_int *type, int *data)
{
	KASSERT(cons.at < cons.n);
	*type = cons.ev[cons.at].type;
	*data = cons.ev[cons.at].data;
	cons.at++;
}

void
tc_pollc(void *, int on)
{
	cons.polls += on ? 1 : 100;
}

void
tc_bell(void *, u_int, u_int, u_int)
{
	cons.bells++;
}

const struct wskbd_consops tc_ops = {tc_getc, tc_pollc, tc_bell};

int debugger_entries;

} // namespace

void
cpu_Debugger(void)
{
	debugger_entries++;
}

namespace {

template <int N>
void
script(const struct tcev (&evs)[N])
{
	cons.n = cons.at = 0;
	for (const auto &e : evs)
		cons.ev[cons.n++] = e;
}

} // namespace

// A keyboard made the console before autoconfiguration is polled through
// the console record; when the display attaches as the console, the
// keyboard joins it and its keys reach the console screen; while a
// program reads its raw events the console gets nothing from it.
KTEST(wskbd, the_console_keyboard_polls_and_joins_the_console_display)
{
	static struct tscreen early;
	memset(early.text, ' ', sizeof(early.text));
	wsdisplay_cnattach(&t_std, &early, 0, 0, 0);
	wskbd_cnattach(&tc_ops, nullptr, &tk_mapdata);
	static const struct tcev typed[] = {{DOWN, TK_A}, {UP, TK_A}, {DOWN, TK_SHIFT},
		{DOWN, TK_A}, {UP, TK_A}, {WSCONS_EVENT_ASCII, 'z'}, {DOWN, TK_A}};
	script(typed);
	KT_EXPECT_EQ(cngetc(), 'a');
	KT_EXPECT_EQ(cngetc(), 'A');
	// The driver's own character clears the shift it saw.
	KT_EXPECT_EQ(cngetc(), 'z');
	KT_EXPECT_EQ(cngetc(), 'a');
	cnpollc(1);
	cnpollc(0);
	KT_EXPECT_EQ(cons.polls, 101);
	cnbell(1000, 100, 50);
	KT_EXPECT_EQ(cons.bells, 1);
	// Kernel output reaches the early screen.
	cnputc('K');
	KT_EXPECT_EQ(early.text[0][0], 'K');

	tws_console = 1;
	tkbd_console = 1;
	ktest_console_capture();
	struct wsdisplay_softc *sc = tws_boot(DMUX);
	twskbd_attach(DMUX, -1);
	const char *out = ktest_console_captured();
	KT_EXPECT(strstr(out, "wsdisplay0 at tfb0 kbdmux 1: console (std, ") != nullptr);
	KT_EXPECT(strstr(out, ": console keyboard, using wsdisplay0\n") != nullptr);
	KT_EXPECT(sc->sc_isconsole);
	KT_EXPECT_EQ(sc->sc_focusidx, 0);
	KT_EXPECT_EQ(wsdisplay_delscreen(sc, 0, WSDISPLAY_DELSCR_FORCE), EBUSY);
	KT_EXPECT(tkbd_sc(0)->sc_isconsole);
	KT_EXPECT(tkbd_sc(0)->sc_base.me_dispdv == td.wsdisplay);
	// The console keyboard belongs to the console display alone.
	KT_EXPECT_EQ(wskbd_set_display(tkbds[0].wskbd, nullptr), EBUSY);

	open_raw_screen();
	const struct tkey a[] = {{DOWN, TK_A}, {UP, TK_A}};
	tkbd_keys(0, a, 2);
	u_char got[4] = {};
	KT_EXPECT_EQ(screen_bytes(got, sizeof(got)), 1);
	KT_EXPECT_EQ(got[0], 'a');

	// The debugger key on the console keyboard, under the command
	// modifiers, enters the debugger and yields nothing; on another
	// keyboard it is no command at all.
	const struct tkey debug[] = {{DOWN, TK_CMD1}, {DOWN, TK_CMD2}, {DOWN, TK_DEBUG},
		{UP, TK_DEBUG}, {UP, TK_CMD2}, {UP, TK_CMD1}};
	tkbd_keys(0, debug, 6);
	KT_EXPECT_EQ(debugger_entries, 1);
	KT_EXPECT_EQ(screen_bytes(got, sizeof(got)), 0);
	tkbd_keys(1, debug, 6);
	KT_EXPECT_EQ(debugger_entries, 1);
	// A deactivated keyboard refuses its device node.
	KT_EXPECT_EQ(config_deactivate(tkbds[1].wskbd), 0);
	KT_EXPECT_EQ(wskbdopen(makedev(48, 1), FREAD, 0, curlwp), EIO);

	KT_ASSERT_EQ(wskbdopen(makedev(48, 0), FREAD, 0, curlwp), 0);
	KT_EXPECT_EQ(cngetc(), 0);
	KT_EXPECT_EQ(wskbdclose(makedev(48, 0), FREAD, 0, curlwp), 0);
	static const struct tcev e[] = {{DOWN, TK_E}};
	script(e);
	KT_EXPECT_EQ(cngetc(), 'e');
	// Polled keys go through the attached keyboard's own map.
	kbd_t was = 0;
	device_t kdv = tkbds[0].wskbd;
	KT_EXPECT_EQ(wskbd_displayioctl(kdv, WSKBDIO_GETENCODING, &was, FREAD, curlwp), 0);
	kbd_t q = TK_LAYOUT_Q;
	KT_EXPECT_EQ(wskbd_displayioctl(kdv, WSKBDIO_SETENCODING, &q, FWRITE, curlwp), 0);
	static const struct tcev qa[] = {{DOWN, TK_A}, {UP, TK_A}};
	script(qa);
	KT_EXPECT_EQ(cngetc(), 'q');
	KT_EXPECT_EQ(wskbd_displayioctl(kdv, WSKBDIO_SETENCODING, &was, FWRITE, curlwp), 0);

	wskbd_cndetach();
	KT_EXPECT_EQ(cngetc(), 0);
}

KTEST(wskbd, keys_reach_the_focused_screen_translated)
{
	boot();
	open_raw_screen();
	// The keyboard joined the display's multiplexer and is connected.
	KT_EXPECT(tkbd_sc(0)->sc_base.me_dispdv == td.wsdisplay);
	KT_EXPECT(tkbd_sc(1)->sc_base.me_dispdv == nullptr);
	KT_EXPECT_EQ(wskbd_pickfree(), 1);
	struct {
		const char *what;
		struct tkey keys[8];
		int	nkeys;
		int	n;
		u_char	bytes[2];
	} cases[] = {
		{"shift + caps lock + a", {{DOWN, TK_CAPS}, {UP, TK_CAPS}, {DOWN, TK_SHIFT},
		    {DOWN, TK_A}, {UP, TK_A}, {UP, TK_SHIFT}, {DOWN, TK_CAPS}, {UP, TK_CAPS}},
		    8, 1, {'A'}},
		{"control + 2", {{DOWN, TK_CTRL}, {DOWN, TK_2}, {UP, TK_2}, {UP, TK_CTRL}}, 4, 1,
		    {0}},
		{"control + 8", {{DOWN, TK_CTRL}, {DOWN, TK_8}, {UP, TK_8}, {UP, TK_CTRL}}, 4, 1,
		    {0x7f}},
		{"control + alt + a", {{DOWN, TK_CTRL}, {DOWN, TK_ALT}, {DOWN, TK_A}, {UP, TK_A},
		    {UP, TK_ALT}, {UP, TK_CTRL}}, 6, 1, {0x81}},
		{"acute then e", {{DOWN, TK_ACUTE}, {UP, TK_ACUTE}, {DOWN, TK_E}, {UP, TK_E}}, 4, 1,
		    {0xe9}},
		{"key codes past the map", {{DOWN, 200}, {DOWN, -3}, {UP, 200}}, 3, 0, {}},
	};
	for (const auto &c : cases) {
		tkbd_keys(0, c.keys, c.nkeys);
		u_char got[8] = {};
		KT_EXPECT_EQ(screen_bytes(got, sizeof(got)), c.n);
		if (c.n > 0)
			KT_EXPECT_EQ(memcmp(got, c.bytes, (size_t)c.n), 0);
	}
	// Caps lock lights its LED, as a change only.
	const int calls = tkbds[0].led_calls;
	const struct tkey caps[] = {{DOWN, TK_CAPS}, {UP, TK_CAPS}, {DOWN, TK_A}};
	tkbd_keys(0, caps, 3);
	KT_EXPECT_EQ(tkbds[0].leds, WSKBD_LED_CAPS);
	KT_EXPECT_EQ(tkbds[0].led_calls, calls + 1);
}

// Raw mode is the focused screen's wish: its keyboards stop translating and
// the driver's own bytes reach the program unchanged, in order.
KTEST(wskbd, a_raw_screen_gets_the_drivers_bytes_unchanged)
{
	boot();
	open_raw_screen();
	int m = 2;
	KT_EXPECT_EQ(wsdisplayioctl(scrdev(0), WSKBDIO_SETMODE, &m, FWRITE, curlwp), EINVAL);
	m = WSKBD_RAW;
	KT_ASSERT_EQ(wsdisplayioctl(scrdev(0), WSKBDIO_SETMODE, &m, FWRITE, curlwp), 0);
	KT_EXPECT_EQ(tkbd_sc(0)->sc_rawkbd, 1);
	m = -1;
	KT_EXPECT_EQ(wsdisplayioctl(scrdev(0), WSKBDIO_GETMODE, &m, FREAD, curlwp), 0);
	KT_EXPECT_EQ(m, WSKBD_RAW);

	const struct tkey a[] = {{DOWN, TK_A}, {UP, TK_A}};
	tkbd_keys(0, a, 2);
	u_char got[8] = {};
	KT_EXPECT_EQ(screen_bytes(got, sizeof(got)), 0);
	const u_char scan[] = {0x1e, 0x9e, 0xe0, 0x4b, 0xe0, 0xcb};
	wskbd_rawinput(tkbds[0].wskbd, scan, 0);
	KT_EXPECT_EQ(screen_bytes(got, sizeof(got)), 0);
	wskbd_rawinput(tkbds[0].wskbd, scan, (int)sizeof(scan));
	KT_EXPECT_EQ(screen_bytes(got, sizeof(got)), (int)sizeof(scan));
	KT_EXPECT_EQ(memcmp(got, scan, sizeof(scan)), 0);
	// A keyboard on no display drops its bytes.
	wskbd_rawinput(tkbds[1].wskbd, scan, (int)sizeof(scan));
	KT_EXPECT_EQ(screen_bytes(got, sizeof(got)), 0);

	// Screen 1 wants translation: the keyboard follows the focus both ways.
	KT_ASSERT_EQ(wsdisplay_switch(td.wsdisplay, 1, 1), 0);
	KT_EXPECT_EQ(tkbd_sc(0)->sc_rawkbd, 0);
	KT_ASSERT_EQ(wsdisplay_switch(td.wsdisplay, 0, 1), 0);
	KT_EXPECT_EQ(tkbd_sc(0)->sc_rawkbd, 1);

	m = WSKBD_TRANSLATED;
	KT_ASSERT_EQ(wsdisplayioctl(scrdev(0), WSKBDIO_SETMODE, &m, FWRITE, curlwp), 0);
	KT_EXPECT_EQ(tkbd_sc(0)->sc_rawkbd, 0);
	tkbd_keys(0, a, 2);
	KT_EXPECT_EQ(screen_bytes(got, sizeof(got)), 1);
	KT_EXPECT_EQ(got[0], 'a');
	wskbd_rawinput(tkbds[0].wskbd, scan, 1);
	KT_EXPECT_EQ(screen_bytes(got, sizeof(got)), 1);
	KT_EXPECT_EQ(got[0], 0x1e);
}

KTEST(wskbd, command_keys_repeat_and_hold)
{
	struct wsdisplay_softc *sc = boot();
	open_raw_screen();
	// Both command modifiers and the screen key switch screens; the key
	// yields nothing itself.
	const struct tkey cmd[] = {{DOWN, TK_CMD1}, {DOWN, TK_CMD2}, {DOWN, TK_SCREEN1},
	    {UP, TK_SCREEN1}, {UP, TK_CMD2}, {UP, TK_CMD1}};
	tkbd_keys(0, cmd, 6);
	KT_EXPECT_EQ(wsdisplay_getactivescreen(sc), 1);
	// Without a display the combination is an ordinary key.
	tkbd_keys(1, cmd, 3);
	KT_EXPECT_EQ(tkbd_sc(1)->id->t_out_syms[0], 0xf301);
	KT_EXPECT_EQ(wsdisplay_switch(td.wsdisplay, 0, 1), 0);
	u_char got[8];
	(void)screen_bytes(got, sizeof(got));

	// Escape-prefixed meta: alt + a is two keysyms, and a repeat sends both.
	kbd_t enc = TK_LAYOUT | KB_METAESC;
	KT_EXPECT_EQ(wsdisplayioctl(scrdev(0), WSKBDIO_SETENCODING, &enc, FWRITE, curlwp), 0);
	const struct tkey alt_a[] = {{DOWN, TK_ALT}, {DOWN, TK_A}};
	tkbd_keys(0, alt_a, 2);
	KT_EXPECT_EQ(tkbd_sc(0)->sc_repeating, 2);
	wskbd_repeat(tkbd_sc(0));
	wskbd_repeat(tkbd_sc(0));
	KT_ASSERT_EQ(screen_bytes(got, sizeof(got)), 6);
	KT_EXPECT_EQ(memcmp(got, "\033a\033a\033a", 6), 0);
	// Any key event stops the repeat.
	const struct tkey up_a[] = {{UP, TK_A}, {UP, TK_ALT}};
	tkbd_keys(0, up_a, 2);
	KT_EXPECT_EQ(tkbd_sc(0)->sc_repeating, 0);
	wskbd_repeat(tkbd_sc(0));
	KT_EXPECT_EQ(screen_bytes(got, sizeof(got)), 0);

	// Hold screen stops the screen's output and lights scroll lock.
	const struct tkey hold[] = {{DOWN, TK_HOLD}, {UP, TK_HOLD}};
	tkbd_keys(0, hold, 2);
	KT_EXPECT(sc->sc_scr[0]->scr_hold_screen);
	KT_EXPECT(tkbds[0].leds & WSKBD_LED_SCROLL);
	tkbd_keys(0, hold, 2);
	KT_EXPECT(!sc->sc_scr[0]->scr_hold_screen);
	KT_EXPECT(!(tkbds[0].leds & WSKBD_LED_SCROLL));
}

KTEST(wskbd, bells_settings_and_keymap_requests)
{
	boot();
	struct wskbd_softc *k = tkbd_sc(0);
	device_t dv = tkbds[0].wskbd;
	// A bell from a screen's emulation rings every keyboard of the display.
	KT_ASSERT_EQ(wsdisplayopen(scrdev(0), FREAD | FWRITE, 0, curlwp), 0);
	struct iovec iov = {(void *)"\a", 1};
	struct uio uio = {};
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_resid = 1;
	uio.uio_rw = UIO_WRITE;
	KT_EXPECT_EQ(wsdisplaywrite(scrdev(0), &uio, 0), 0);
	KT_EXPECT_EQ(tkbds[0].bells, 1);
	KT_EXPECT_EQ(tkbds[0].last_bell.pitch, 1500u);
	KT_EXPECT_EQ(tkbds[0].last_bell.volume, 50u);
	KT_EXPECT_EQ(tkbds[1].bells, 0);

	struct wskbd_bell_data bd = {0x1, 440, 0, 0};
	KT_EXPECT_EQ(wskbd_displayioctl(dv, WSKBDIO_SETBELL, &bd, FREAD, curlwp), EACCES);
	KT_EXPECT_EQ(wskbd_displayioctl(dv, WSKBDIO_SETBELL, &bd, FWRITE, curlwp), 0);
	struct wskbd_bell_data got = {};
	KT_EXPECT_EQ(wskbd_displayioctl(dv, WSKBDIO_GETBELL, &got, FREAD, curlwp), 0);
	KT_EXPECT_EQ(got.which, 7u);
	KT_EXPECT_EQ(got.pitch, 440u);
	KT_EXPECT_EQ(got.period, 100u);
	struct wskbd_bell_data vol = {0x4, 1, 2, 9};
	KT_EXPECT_EQ(wskbd_displayioctl(dv, WSKBDIO_COMPLEXBELL, &vol, FWRITE, curlwp), 0);
	KT_EXPECT_EQ(tkbds[0].last_bell.pitch, 440u);
	KT_EXPECT_EQ(tkbds[0].last_bell.volume, 9u);
	KT_EXPECT_EQ(tkbds[0].last_bell.which, 7u);
	struct wskbd_keyrepeat_data kr = {};
	KT_EXPECT_EQ(wskbd_displayioctl(dv, WSKBDIO_GETKEYREPEAT, &kr, FREAD, curlwp), 0);
	KT_EXPECT_EQ(kr.which, 3u);
	KT_EXPECT_EQ(kr.del1, 400u);
	KT_EXPECT_EQ(kr.delN, 100u);

	// Keymaps: too many entries before any copy, unknown layouts, a
	// program's layout only from a program's map.
	struct wskbd_map_data md = {65537, 0x1000};
	KT_EXPECT_EQ(wskbd_displayioctl(dv, WSKBDIO_SETMAP, &md, FWRITE, curlwp), EINVAL);
	const struct {
		kbd_t	enc;
		int	error;
	} encs[] = {{0x4400, EINVAL}, {KB_USER, EINVAL}, {TK_LAYOUT_Q, 0}};
	for (const auto &e : encs) {
		kbd_t w = e.enc;
		KT_EXPECT_EQ(wskbd_displayioctl(dv, WSKBDIO_SETENCODING, &w, FWRITE, curlwp),
		    e.error);
	}
	kbd_t now = 0;
	KT_EXPECT_EQ(wskbd_displayioctl(dv, WSKBDIO_GETENCODING, &now, FREAD, curlwp), 0);
	KT_EXPECT_EQ(now, TK_LAYOUT_Q);
	KT_EXPECT_EQ(k->sc_map[TK_A].group1[0], 'q');
	KT_EXPECT_EQ(k->sc_map[TK_E].group1[0], 'e');
	const u_long nodev[] = {WSKBDIO_GETSCROLL, WSKBDIO_SETSCROLL};
	char buf[16] = {};
	for (u_long c : nodev)
		KT_EXPECT_EQ(wskbd_displayioctl(dv, c, buf, FWRITE, curlwp), ENODEV);
	int v = 1;
	KT_EXPECT_EQ(wskbd_displayioctl(dv, WSKBDIO_SETVERSION, &v, FWRITE, curlwp), EINVAL);
}

KTEST(wskbd, a_program_reads_raw_events_and_the_keyboard_leaves_its_mux)
{
	boot();
	struct wskbd_softc *k = tkbd_sc(0);
	const dev_t kdev = makedev(48, 0);
	KT_ASSERT_EQ(wskbdopen(kdev, FREAD, 0, curlwp), 0);
	KT_EXPECT(k->sc_base.me_parent == nullptr);
	KT_EXPECT(k->sc_base.me_dispdv == nullptr);
	KT_EXPECT_EQ(tkbds[0].enabled, 1);
	KT_EXPECT_EQ(wskbdopen(kdev, FREAD, 0, curlwp), EBUSY);
	// A second opener for writing only is let in.
	KT_EXPECT_EQ(wskbdopen(kdev, FWRITE, 0, curlwp), 0);
	int v = 1;
	KT_EXPECT_EQ(wskbdioctl(kdev, WSKBDIO_SETVERSION, &v, FWRITE, curlwp), 0);
	const struct tkey keys[] = {{DOWN, TK_A}, {UP, TK_A}, {DOWN, 200}};
	tkbd_keys(0, keys, 3);
	struct wscons_event ev[4];
	int n;
	KT_EXPECT_EQ(read_uio(wskbdread, kdev, ev, 19, &n), EMSGSIZE);
	KT_EXPECT_EQ(read_uio(wskbdread, kdev, ev, sizeof(ev), &n), 0);
	KT_ASSERT_EQ(n, 3 * 20);
	const u_int types[] = {DOWN, UP, DOWN};
	const int values[] = {TK_A, TK_A, 200};
	for (int i = 0; i < 3; i++) {
		KT_EXPECT_EQ(ev[i].type, types[i]);
		KT_EXPECT_EQ(ev[i].value, values[i]);
	}
	// Descriptor requests against the opener.
	int pid = curlwp->l_proc->p_pid;
	KT_EXPECT_EQ(wskbdioctl(kdev, 0x8004667c, &pid, FWRITE, curlwp), 0);
	int other = pid + 1000;
	KT_EXPECT_EQ(wskbdioctl(kdev, 0x8004667c, &other, FWRITE, curlwp), EPERM);
	KT_EXPECT_EQ(wskbdpoll(kdev, POLLIN, curlwp), 0);
	KT_EXPECT_EQ(wskbdclose(kdev, FREAD, 0, curlwp), 0);
	KT_EXPECT_EQ(tkbds[0].enabled, 0);
	KT_EXPECT_EQ(wskbdpoll(kdev, POLLIN, curlwp), POLLERR);
	// Back in the display's multiplexer, keys reach the screen again.
	struct wsmux_device d = {WSMUX_KBD, 0};
	KT_EXPECT_EQ(wsdisplay_cfg_ioctl((struct wsdisplay_softc *)device_private(td.wsdisplay),
	    WSMUXIO_ADD_DEVICE, &d, FWRITE, curlwp), 0);
	KT_EXPECT(k->sc_base.me_dispdv == td.wsdisplay);
	// The free keyboard by unit -1.
	struct wsmux_device any = {WSMUX_KBD, -1};
	KT_EXPECT_EQ(wsdisplay_cfg_ioctl((struct wsdisplay_softc *)device_private(td.wsdisplay),
	    WSMUXIO_ADD_DEVICE, &any, FWRITE, curlwp), 0);
	KT_EXPECT(tkbd_sc(1)->sc_base.me_dispdv == td.wsdisplay);
	KT_EXPECT_EQ(wskbd_pickfree(), -1);
}

namespace {

dev_t
muxdev(int n, bool ctl = false)
{
	return makedev(49, n | (ctl ? 0x80 : 0));
}

int
muxioc(int n, u_long cmd, void *data)
{
	return wsmuxioctl(muxdev(n), cmd, data, FREAD | FWRITE, curlwp);
}

} // namespace

KTEST(wsmux, members_join_list_and_refuse_loops)
{
	boot();
	struct wsmux_device self = {WSMUX_MUX, 2};
	KT_EXPECT_EQ(muxioc(2, WSMUXIO_ADD_DEVICE, &self), EINVAL);
	struct wsmux_device three = {WSMUX_MUX, 3};
	KT_EXPECT_EQ(muxioc(2, WSMUXIO_ADD_DEVICE, &three), 0);
	// 3 is in 2: 2 joining 3 is a loop; 3 joining anything else is taken.
	struct wsmux_device two = {WSMUX_MUX, 2};
	KT_EXPECT_EQ(muxioc(3, WSMUXIO_ADD_DEVICE, &two), EINVAL);
	KT_EXPECT_EQ(muxioc(4, WSMUXIO_ADD_DEVICE, &three), EBUSY);
	struct wsmux_device bad[] = {{7, 0}, {WSMUX_KBD, 9}, {WSMUX_MOUSE, 0}};
	const int bad_errors[] = {EINVAL, ENXIO, ENXIO};
	for (int i = 0; i < 3; i++)
		KT_EXPECT_EQ(muxioc(4, WSMUXIO_ADD_DEVICE, &bad[i]), bad_errors[i]);
	// A keyboard a program holds cannot join.
	KT_ASSERT_EQ(wskbdopen(makedev(48, 1), FREAD, 0, curlwp), 0);
	struct wsmux_device kbd1 = {WSMUX_KBD, 1};
	KT_EXPECT_EQ(muxioc(4, WSMUXIO_ADD_DEVICE, &kbd1), EBUSY);
	// Nor one in a multiplexer already.
	struct wsmux_device kbd0 = {WSMUX_KBD, 0};
	KT_EXPECT_EQ(muxioc(4, WSMUXIO_ADD_DEVICE, &kbd0), EBUSY);

	// Forty members list as the first thirty-two, in the order they came.
	for (int i = 0; i < 40; i++) {
		struct wsmux_device m = {WSMUX_MUX, 10 + i};
		KT_ASSERT_EQ(muxioc(5, WSMUXIO_ADD_DEVICE, &m), 0);
	}
	struct {
		int32_t	ndevices;
		struct wsmux_device devices[32];
	} list = {};
	list.ndevices = -1;
	KT_EXPECT_EQ(muxioc(5, WSMUXIO_LIST_DEVICES, &list), 0);
	KT_EXPECT_EQ(list.ndevices, 32);
	for (int i = 0; i < 32; i++) {
		KT_EXPECT_EQ(list.devices[i].type, WSMUX_MUX);
		KT_EXPECT_EQ(list.devices[i].idx, 10 + i);
	}
	struct wsmux_device gone = {WSMUX_MUX, 10};
	KT_EXPECT_EQ(muxioc(5, WSMUXIO_REMOVE_DEVICE, &gone), 0);
	KT_EXPECT_EQ(muxioc(5, WSMUXIO_REMOVE_DEVICE, &gone), EINVAL);
	KT_EXPECT_EQ(muxioc(5, WSMUXIO_LIST_DEVICES, &list), 0);
	KT_EXPECT_EQ(list.devices[0].idx, 11);
	// The display's multiplexer lists its keyboard.
	KT_EXPECT_EQ(muxioc(DMUX, WSMUXIO_LIST_DEVICES, &list), 0);
	KT_EXPECT_EQ(list.ndevices, 1);
	KT_EXPECT_EQ(list.devices[0].type, WSMUX_KBD);
	KT_EXPECT_EQ(list.devices[0].idx, 0);
}

KTEST(wsmux, an_open_mux_merges_its_members_events)
{
	boot();
	// Injecting into a closed multiplexer does nothing and succeeds.
	struct wscons_event in = {};
	in.type = WSCONS_EVENT_MOUSE_DELTA_X;
	in.value = 5;
	KT_EXPECT_EQ(muxioc(6, WSMUXIO_INJECTEVENT, &in), 0);
	int v = 1;
	KT_EXPECT_EQ(muxioc(6, WSKBDIO_SETVERSION, &v), EINVAL);
	char buf[16] = {};
	KT_EXPECT_EQ(muxioc(6, 0x20004400, buf), EACCES);
	KT_EXPECT_EQ(wsmuxopen(muxdev(6, true), FREAD, 0, curlwp), EINVAL);
	KT_EXPECT_EQ(wsmuxopen(muxdev(6, true), FWRITE, 0, curlwp), 0);
	KT_EXPECT_EQ(wsmuxpoll(muxdev(6), POLLIN, curlwp), POLLHUP);

	KT_ASSERT_EQ(wsmuxopen(muxdev(6), FREAD, 0, curlwp), 0);
	KT_EXPECT_EQ(wsmuxopen(muxdev(6), FREAD, 0, curlwp), EBUSY);
	KT_EXPECT_EQ(muxioc(6, WSKBDIO_SETVERSION, &v), 0);
	// The free keyboard joins the open multiplexer and is opened on its
	// queue: its raw events arrive there, after the injected one.
	KT_EXPECT_EQ(muxioc(6, WSMUXIO_INJECTEVENT, &in), 0);
	struct wsmux_device kbd1 = {WSMUX_KBD, 1};
	KT_EXPECT_EQ(muxioc(6, WSMUXIO_ADD_DEVICE, &kbd1), 0);
	KT_EXPECT_EQ(tkbds[1].enabled, 1);
	const struct tkey keys[] = {{DOWN, TK_E}};
	tkbd_keys(1, keys, 1);
	struct wscons_event ev[4];
	int n;
	KT_EXPECT_EQ(read_uio(wsmuxread, muxdev(6), ev, sizeof(ev), &n), 0);
	KT_ASSERT_EQ(n, 2 * 20);
	KT_EXPECT_EQ(ev[0].type, WSCONS_EVENT_MOUSE_DELTA_X);
	KT_EXPECT_EQ(ev[0].value, 5);
	KT_EXPECT_EQ(ev[1].type, WSCONS_EVENT_KEY_DOWN);
	KT_EXPECT_EQ(ev[1].value, TK_E);
	// Opened directly, the keyboard leaves; the multiplexer runs on.
	const dev_t kdev = makedev(48, 1);
	KT_ASSERT_EQ(wskbdopen(kdev, FREAD, 0, curlwp), 0);
	KT_EXPECT(tkbd_sc(1)->sc_base.me_parent == nullptr);
	tkbd_keys(1, keys, 1);
	KT_EXPECT_EQ(read_uio(wsmuxread, muxdev(6), ev, sizeof(ev), &n), EWOULDBLOCK);
	KT_EXPECT_EQ(read_uio(wskbdread, kdev, ev, sizeof(ev), &n), 0);
	KT_EXPECT_EQ(n, 16);	// the keyboard's own queue starts in version 0
	KT_EXPECT_EQ(wsmuxclose(muxdev(6), FREAD, 0, curlwp), 0);
	KT_EXPECT_EQ(read_uio(wsmuxread, muxdev(6), ev, sizeof(ev), &n), EINVAL);
}

// Opening a multiplexer leaves alone a member that is fed already or that
// names another multiplexer as its parent; the others are opened.
KTEST(wsmux, opening_skips_members_in_use_or_not_its_own)
{
	boot();
	struct wsmux_device m21 = {WSMUX_MUX, 21}, m22 = {WSMUX_MUX, 22}, m23 = {WSMUX_MUX, 23};
	KT_ASSERT_EQ(muxioc(20, WSMUXIO_ADD_DEVICE, &m21), 0);
	KT_ASSERT_EQ(muxioc(20, WSMUXIO_ADD_DEVICE, &m22), 0);
	KT_ASSERT_EQ(muxioc(20, WSMUXIO_ADD_DEVICE, &m23), 0);
	struct wsevsrc *busy = wsmux_evsrc(wsmux_getmux(21));
	struct wsevsrc *stray = wsmux_evsrc(wsmux_getmux(22));
	struct wsevsrc *plain = wsmux_evsrc(wsmux_getmux(23));
	struct wsevent_queue elsewhere = {};
	busy->me_evp = &elsewhere;
	struct wsmux_softc *parent = stray->me_parent;
	stray->me_parent = wsmux_getmux(24);

	ktest_console_capture();
	KT_ASSERT_EQ(wsmuxopen(muxdev(20), FREAD, 0, curlwp), 0);
	const char *out = ktest_console_captured();
	KT_EXPECT(busy->me_evp == &elsewhere);
	KT_EXPECT(stray->me_evp == nullptr);
	KT_EXPECT(plain->me_evp == wsmux_evsrc(wsmux_getmux(20))->me_evp);
	KT_EXPECT(plain->me_evp != nullptr);
	KT_EXPECT(strstr(out, "wsmuxopen: dev already in use\n") != nullptr);
	char bad[64];
	snprintf(bad, sizeof(bad), "wsmux_do_open: bad child=%p\n", (void *)stray);
	KT_EXPECT(strstr(out, bad) != nullptr);

	stray->me_parent = parent;
	busy->me_evp = nullptr;
	KT_EXPECT_EQ(wsmuxclose(muxdev(20), FREAD, 0, curlwp), 0);
}

KTEST(wsmux, a_layout_set_through_the_mux_reaches_later_keyboards)
{
	boot();
	// The display's multiplexer is connected, so requests fan out though
	// nobody has it open; the layout is remembered.
	kbd_t enc = TK_LAYOUT_Q;
	KT_EXPECT_EQ(muxioc(DMUX, WSKBDIO_SETENCODING, &enc), 0);
	KT_EXPECT_EQ(tkbd_sc(0)->sc_layout, TK_LAYOUT_Q);
	KT_EXPECT_EQ(tkbd_sc(1)->sc_layout, TK_LAYOUT);
	struct wsmux_device kbd1 = {WSMUX_KBD, 1};
	KT_EXPECT_EQ(muxioc(DMUX, WSMUXIO_ADD_DEVICE, &kbd1), 0);
	KT_EXPECT_EQ(tkbd_sc(1)->sc_layout, TK_LAYOUT_Q);
	KT_EXPECT(tkbd_sc(1)->sc_base.me_dispdv == td.wsdisplay);
	// A refused layout is not remembered.
	kbd_t bad = 0x4400;
	KT_EXPECT_EQ(muxioc(DMUX, WSKBDIO_SETENCODING, &bad), EINVAL);
	// Display requests reach the keyboards through the screen.
	kbd_t got = 0;
	KT_EXPECT_EQ(wsdisplayioctl(scrdev(0), WSKBDIO_GETENCODING, &got, FREAD, curlwp), 0);
	KT_EXPECT_EQ(got, TK_LAYOUT_Q);
	// Leaving the display's multiplexer disconnects the keyboard.
	KT_EXPECT_EQ(muxioc(DMUX, WSMUXIO_REMOVE_DEVICE, &kbd1), 0);
	KT_EXPECT(tkbd_sc(1)->sc_base.me_dispdv == nullptr);
	KT_EXPECT_EQ(tkbds[1].enabled, 0);
}

KTEST(wsmouse_dev, a_mouse_in_an_open_mux_feeds_its_queue_and_stays_there)
{
	boot();
	twsmouse_attach(7);
	KT_EXPECT(((struct wsmouse_dev_softc *)device_private(tmouse.wsmouse))->sc_base.me_parent
	    != nullptr);
	// Reports while nothing is open are dropped.
	wsmouse_input(tmouse.wsmouse, 0, 3, 0, 0, 0, 0);
	KT_ASSERT_EQ(wsmuxopen(muxdev(7), FREAD, 0, curlwp), 0);
	KT_EXPECT_EQ(tmouse.enabled, 1);
	int v = 1;
	KT_EXPECT_EQ(muxioc(7, WSMOUSEIO_SETVERSION, &v), 0);
	wsmouse_input(tmouse.wsmouse, 0x1, 5, -2, 0, 0, 0);
	struct wscons_event ev[4];
	int n;
	KT_EXPECT_EQ(read_uio(wsmuxread, muxdev(7), ev, sizeof(ev), &n), 0);
	KT_ASSERT_EQ(n, 3 * 20);
	const u_int types[] = {WSCONS_EVENT_MOUSE_DELTA_X, WSCONS_EVENT_MOUSE_DELTA_Y,
	    WSCONS_EVENT_MOUSE_DOWN};
	const int values[] = {5, -2, 0};
	for (int i = 0; i < 3; i++) {
		KT_EXPECT_EQ(ev[i].type, types[i]);
		KT_EXPECT_EQ(ev[i].value, values[i]);
	}
	// Its own node is refused while the multiplexer holds it open.
	const dev_t mdev = makedev(50, 0);
	KT_EXPECT_EQ(wsmouseopen(mdev, FREAD, 0, curlwp), EBUSY);
	struct {
		int32_t	ndevices;
		struct wsmux_device devices[32];
	} list = {};
	KT_EXPECT_EQ(muxioc(7, WSMUXIO_LIST_DEVICES, &list), 0);
	KT_EXPECT_EQ(list.ndevices, 1);
	KT_EXPECT_EQ(list.devices[0].type, WSMUX_MOUSE);
	// Repeat settings go to the mouse through the multiplexer.
	struct wsmouse_repeat_settings wr = {0x1, 500, 100, 200};
	KT_EXPECT_EQ(muxioc(7, WSMOUSEIO_SETREPEAT, &wr), 0);
	struct wsmouse_repeat_settings bad = {0x1, 250, 100, 200};
	KT_EXPECT_EQ(muxioc(7, WSMOUSEIO_SETREPEAT, &bad), EINVAL);
	KT_EXPECT_EQ(wsmuxclose(muxdev(7), FREAD, 0, curlwp), 0);
	KT_EXPECT_EQ(tmouse.enabled, 0);
	// Out of the multiplexer, the mouse opens by itself; then it cannot
	// join one.
	struct wsmux_device mouse = {WSMUX_MOUSE, 0};
	KT_EXPECT_EQ(muxioc(7, WSMUXIO_REMOVE_DEVICE, &mouse), 0);
	KT_ASSERT_EQ(wsmouseopen(mdev, FREAD, 0, curlwp), 0);
	KT_EXPECT_EQ(muxioc(7, WSMUXIO_ADD_DEVICE, &mouse), EBUSY);
	struct wsmux_device none = {WSMUX_MOUSE, 3};
	KT_EXPECT_EQ(muxioc(7, WSMUXIO_ADD_DEVICE, &none), ENXIO);
	wsmouse_input(tmouse.wsmouse, 0, 0, 0, 0, 0, WSMOUSE_INPUT_ABSOLUTE_X);
	KT_EXPECT_EQ(read_uio(wsmouseread, mdev, ev, sizeof(ev), &n), 0);
	// An absolute position after an open always reports; the button
	// delivered down earlier comes up.
	KT_ASSERT_EQ(n, 32);
	struct owscons_event *old = (struct owscons_event *)ev;
	KT_EXPECT_EQ(old[0].type, WSCONS_EVENT_MOUSE_ABSOLUTE_X);
	KT_EXPECT_EQ(old[0].value, 0);
	KT_EXPECT_EQ(old[1].type, WSCONS_EVENT_MOUSE_UP);
	KT_EXPECT_EQ(wsmouseclose(mdev, FREAD, 0, curlwp), 0);
	KT_EXPECT_EQ(wsmousepoll(mdev, POLLIN, curlwp), POLLERR);
}

KTEST(wsmouse_dev, a_deactivated_mouse_refuses_opens_and_requests)
{
	boot();
	twsmouse_attach(7);
	const dev_t mdev = makedev(50, 0);
	struct wsmux_device mouse = {WSMUX_MOUSE, 0};
	KT_ASSERT_EQ(muxioc(7, WSMUXIO_REMOVE_DEVICE, &mouse), 0);
	// Only deactivation marks it; other requests leave it usable.
	KT_EXPECT_EQ(wsmouse_ca.ca_activate(tmouse.wsmouse, (devact_t)1), 0);
	KT_ASSERT_EQ(wsmouseopen(mdev, FREAD, 0, curlwp), 0);
	KT_ASSERT_EQ(wsmouseclose(mdev, FREAD, 0, curlwp), 0);
	KT_EXPECT_EQ(wsmouse_ca.ca_activate(tmouse.wsmouse, DVACT_DEACTIVATE), 0);
	KT_EXPECT_EQ(wsmouseopen(mdev, FREAD, 0, curlwp), EIO);
	int v = 1;
	KT_EXPECT_EQ(wsmouseioctl(mdev, WSMOUSEIO_SETVERSION, &v, FREAD, curlwp), EIO);
}

namespace {

// A command key pressed with both command modifiers.
void
command_key(int code)
{
	const struct tkey k[] = {{DOWN, TK_CMD1}, {DOWN, TK_CMD2}, {DOWN, code}, {UP, code},
		{UP, TK_CMD2}, {UP, TK_CMD1}};
	tkbd_keys(0, k, 6);
}

} // namespace

// The display parameter keys step a parameter up or down, stopping at its
// ends, or up round to its lowest; the reset key is not the close key.
KTEST(wskbd, display_parameter_reset_and_close_keys)
{
	boot();
	open_raw_screen();
	td.params[1] = {0, 10, 5};
	td.params[2] = {0, 10, 0};
	td.params[3] = {-5, 5, 5};
	const struct {
		int key, param, before, after;
	} cases[] = {
		{0, 1, 5, 6}, {1, 1, 6, 5}, {2, 1, 9, 10}, {2, 1, 10, 0}, {0, 1, 10, 10},
		{1, 1, 0, 0}, {0, 1, 9, 10},
		{3, 2, 0, 1}, {4, 2, 0, 0}, {4, 2, 1, 0}, {5, 2, 10, 0}, {3, 2, 10, 10},
		{6, 3, 5, 5}, {7, 3, -5, -5}, {7, 3, -4, -5}, {8, 3, 5, -5}, {8, 3, 4, 5},
		{6, 3, -5, -4},
	};
	for (const auto &c : cases) {
		int others[4];
		for (int p = 1; p <= 3; p++)
			others[p] = td.params[p].cur;
		td.params[c.param].cur = c.before;
		others[c.param] = c.after;
		command_key(TK_PARAM + c.key);
		for (int p = 1; p <= 3; p++)
			KT_EXPECT_EQ(td.params[p].cur, others[p]);
	}
	u_char got[16];
	KT_EXPECT_EQ(screen_bytes(got, sizeof(got)), 0);
	// A parameter the display does not offer is left alone.
	td.params[2] = {0, 0, 0};
	const int sets = td.param_sets;
	command_key(TK_PARAM + 3);
	command_key(TK_PARAM + 5);
	KT_EXPECT_EQ(td.param_sets, sets);
	// Without the modifiers the keys are their symbols.
	const struct tkey plain[] = {{DOWN, TK_PARAM}, {UP, TK_PARAM}, {DOWN, TK_RESET},
		{UP, TK_RESET}, {DOWN, TK_PARAM + 8}, {UP, TK_PARAM + 8}};
	tkbd_keys(0, plain, 6);
	KT_ASSERT_EQ(screen_bytes(got, sizeof(got)), 3);
	KT_EXPECT_EQ(memcmp(got, "1r9", 3), 0);
	KT_EXPECT_EQ(td.params[1].cur, 10);

	// Reset keeps the screen's terminal; close hangs it up.
	struct tty *tp = wsdisplaytty(scrdev(0));
	KT_ASSERT(tp->t_state & TTYS_CARRIER);
	command_key(TK_RESET);
	KT_EXPECT(tp->t_state & TTYS_CARRIER);
	KT_EXPECT_EQ(screen_bytes(got, sizeof(got)), 0);
	command_key(TK_CLOSE);
	KT_EXPECT(!(tp->t_state & TTYS_CARRIER));
}

// The defaults new keyboards take, the repeat settings by the fields
// named, the mode, and a deactivated keyboard's node.
KTEST(wskbd, default_bell_repeat_and_mode_requests)
{
	boot();
	device_t dv = tkbds[0].wskbd;
	const struct wskbd_bell_data bell0 = wskbd_default_bell_data;
	const struct wskbd_keyrepeat_data rep0 = wskbd_default_keyrepeat_data;
	struct wskbd_bell_data bd = {0x2 | 0x4, 1, 250, 60};
	KT_EXPECT_EQ(wskbd_displayioctl(dv, WSKBDIO_SETDEFAULTBELL, &bd, FWRITE, nullptr), 0);
	struct wskbd_bell_data got = {};
	KT_EXPECT_EQ(wskbd_displayioctl(dv, WSKBDIO_GETDEFAULTBELL, &got, FREAD, curlwp), 0);
	KT_EXPECT_EQ(got.which, 7u);
	KT_EXPECT_EQ(got.pitch, 1500u);
	KT_EXPECT_EQ(got.period, 250u);
	KT_EXPECT_EQ(got.volume, 60u);
	// The keyboard's own bell is what it took at attach.
	KT_EXPECT_EQ(wskbd_displayioctl(dv, WSKBDIO_GETBELL, &got, FREAD, curlwp), 0);
	KT_EXPECT_EQ(got.period, 100u);
	struct wskbd_keyrepeat_data kr = {0x2, 9, 33};
	KT_EXPECT_EQ(wskbd_displayioctl(dv, WSKBDIO_SETDEFAULTKEYREPEAT, &kr, FWRITE, nullptr), 0);
	struct wskbd_keyrepeat_data kg = {};
	KT_EXPECT_EQ(wskbd_displayioctl(dv, WSKBDIO_GETDEFAULTKEYREPEAT, &kg, FREAD, curlwp), 0);
	KT_EXPECT_EQ(kg.which, 3u);
	KT_EXPECT_EQ(kg.del1, 400u);
	KT_EXPECT_EQ(kg.delN, 33u);
	kr = {0x1, 250, 7};
	KT_EXPECT_EQ(wskbd_displayioctl(dv, WSKBDIO_SETDEFAULTKEYREPEAT, &kr, FWRITE, nullptr), 0);
	KT_EXPECT_EQ(wskbd_displayioctl(dv, WSKBDIO_GETDEFAULTKEYREPEAT, &kg, FREAD, curlwp), 0);
	KT_EXPECT_EQ(kg.del1, 250u);
	KT_EXPECT_EQ(kg.delN, 33u);
	// The keyboard's own repeat, writable only, by the fields named.
	kr = {0x2, 1, 55};
	KT_EXPECT_EQ(wskbd_displayioctl(dv, WSKBDIO_SETKEYREPEAT, &kr, FREAD, curlwp), EACCES);
	KT_EXPECT_EQ(wskbd_displayioctl(dv, WSKBDIO_GETKEYREPEAT, &kg, FREAD, curlwp), 0);
	KT_EXPECT_EQ(kg.delN, 100u);
	KT_EXPECT_EQ(wskbd_displayioctl(dv, WSKBDIO_SETKEYREPEAT, &kr, FWRITE, curlwp), 0);
	KT_EXPECT_EQ(wskbd_displayioctl(dv, WSKBDIO_GETKEYREPEAT, &kg, FREAD, curlwp), 0);
	KT_EXPECT_EQ(kg.del1, 400u);
	KT_EXPECT_EQ(kg.delN, 55u);
	kr = {0x1, 321, 1};
	KT_EXPECT_EQ(wskbd_displayioctl(dv, WSKBDIO_SETKEYREPEAT, &kr, FWRITE, curlwp), 0);
	KT_EXPECT_EQ(wskbd_displayioctl(dv, WSKBDIO_GETKEYREPEAT, &kg, FREAD, curlwp), 0);
	KT_EXPECT_EQ(kg.del1, 321u);
	KT_EXPECT_EQ(kg.delN, 55u);
	wskbd_default_bell_data = bell0;
	wskbd_default_keyrepeat_data = rep0;
	// The mode.
	const struct {
		int set, error, got;
	} modes[] = {{WSKBD_RAW, 0, WSKBD_RAW}, {7, EINVAL, WSKBD_RAW},
		{WSKBD_TRANSLATED, 0, WSKBD_TRANSLATED}, {-1, EINVAL, WSKBD_TRANSLATED}};
	for (const auto &m : modes) {
		int v = m.set;
		KT_EXPECT_EQ(wskbdioctl(makedev(48, 0), WSKBDIO_SETMODE, &v, FWRITE, curlwp), m.error);
		v = 99;
		KT_EXPECT_EQ(wskbdioctl(makedev(48, 0), WSKBDIO_GETMODE, &v, FREAD, curlwp), 0);
		KT_EXPECT_EQ(v, m.got);
	}
	// A deactivated keyboard answers its node's requests and reads with EIO.
	KT_EXPECT_EQ(config_deactivate(dv), 0);
	int v = 0;
	KT_EXPECT_EQ(wskbdioctl(makedev(48, 0), WSKBDIO_GETMODE, &v, FREAD, curlwp), EIO);
	char buf[32];
	struct iovec iov = {buf, sizeof(buf)};
	struct uio uio = {};
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_resid = sizeof(buf);
	uio.uio_rw = UIO_READ;
	KT_EXPECT_EQ(wskbdread(makedev(48, 0), &uio, 0), EIO);
	KT_EXPECT_EQ(wskbdioctl(makedev(48, 5), WSKBDIO_GETMODE, &v, FREAD, curlwp), ENXIO);
}

// An open multiplexer is taken by its opener and cannot join another; a
// display set on a multiplexer without members is set all the same.
KTEST(wsmux, an_open_mux_cannot_join_and_an_empty_mux_takes_a_display)
{
	boot();
	KT_ASSERT_EQ(wsmuxopen(muxdev(6), FREAD, 0, curlwp), 0);
	struct wsmux_device six = {WSMUX_MUX, 6};
	KT_EXPECT_EQ(muxioc(7, WSMUXIO_ADD_DEVICE, &six), EBUSY);
	struct {
		int32_t	ndevices;
		struct wsmux_device devices[32];
	} list = {};
	KT_EXPECT_EQ(muxioc(7, WSMUXIO_LIST_DEVICES, &list), 0);
	KT_EXPECT_EQ(list.ndevices, 0);
	KT_EXPECT_EQ(wsmuxclose(muxdev(6), FREAD, 0, curlwp), 0);
	KT_EXPECT_EQ(muxioc(7, WSMUXIO_ADD_DEVICE, &six), 0);
	struct wsmux_softc *empty = wsmux_getmux(8);
	KT_ASSERT(empty != nullptr);
	KT_EXPECT_EQ(wsmux_set_display(empty, td.wsdisplay), 0);
	KT_EXPECT_EQ(wsmux_set_display(empty, nullptr), 0);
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

// A program's keymap: read back entry by entry and clamped to the map's
// length, replaced whole from the program's memory (a fault or a refused
// length leaves the old one), keys past its end giving nothing.
KTEST(wskbd, a_programs_keymap_is_copied_whole_and_read_back)
{
	map_user_section();
	boot();
	open_raw_screen();
	struct wskbd_softc *k = tkbd_sc(0);
	device_t dv = tkbds[0].wskbd;
	const int layout_len = k->sc_maplen;
	KT_ASSERT(layout_len > TK_PARAM);
	struct wskbd_map_data md = {5, USER_VA + 0x800};
	memset(user_mem + 0x800, 0xee, 0x400);
	KT_ASSERT_EQ(wskbd_displayioctl(dv, WSKBDIO_GETMAP, &md, FREAD, curlwp), 0);
	KT_EXPECT_EQ(md.maplen, 5u);
	KT_EXPECT_EQ(memcmp(user_mem + 0x800, k->sc_map, 5 * sizeof(struct wscons_keymap)), 0);
	KT_EXPECT_EQ(user_mem[0x800 + 5 * sizeof(struct wscons_keymap)], 0xee);
	md = {100000, USER_VA + 0x800};
	KT_ASSERT_EQ(wskbd_displayioctl(dv, WSKBDIO_GETMAP, &md, FREAD, curlwp), 0);
	KT_EXPECT_EQ(md.maplen, (uint32_t)layout_len);

	// Twenty entries: key TK_A gives 'z'.
	auto *um = (struct wscons_keymap *)user_mem;
	for (int i = 0; i < 20; i++)
		um[i] = {KS_voidSymbol, {KS_voidSymbol, KS_voidSymbol}, {KS_voidSymbol, KS_voidSymbol}};
	um[TK_A].group1[0] = 'z';
	um[TK_E].group1[0] = 'y';
	md = {20, USER_VA};
	KT_EXPECT_EQ(wskbd_displayioctl(dv, WSKBDIO_SETMAP, &md, FREAD, curlwp), EACCES);
	KT_ASSERT_EQ(wskbd_displayioctl(dv, WSKBDIO_SETMAP, &md, FWRITE, curlwp), 0);
	KT_EXPECT_EQ(k->sc_maplen, 20);
	kbd_t enc = 0;
	KT_EXPECT_EQ(wskbd_displayioctl(dv, WSKBDIO_GETENCODING, &enc, FREAD, curlwp), 0);
	KT_EXPECT_EQ(enc, KB_USER);
	const struct tkey keys[] = {{DOWN, TK_A}, {UP, TK_A}, {DOWN, TK_E}, {UP, TK_E},
		{DOWN, TK_SCREEN1}, {UP, TK_SCREEN1}};
	tkbd_keys(0, keys, 6);
	u_char got[8];
	KT_ASSERT_EQ(screen_bytes(got, sizeof(got)), 2);
	KT_EXPECT_EQ(memcmp(got, "zy", 2), 0);
	// Refused: too long, or a fault; the map stays.
	md = {WSKBDIO_MAXMAPLEN + 1, USER_VA};
	KT_EXPECT_EQ(wskbd_displayioctl(dv, WSKBDIO_SETMAP, &md, FWRITE, curlwp), EINVAL);
	md = {20, 0x900000};
	KT_EXPECT_EQ(wskbd_displayioctl(dv, WSKBDIO_SETMAP, &md, FWRITE, curlwp), EFAULT);
	KT_EXPECT_EQ(k->sc_maplen, 20);
	tkbd_keys(0, keys, 2);
	KT_ASSERT_EQ(screen_bytes(got, sizeof(got)), 1);
	KT_EXPECT_EQ(got[0], 'z');
	md = {20, USER_VA + 0x800};
	KT_ASSERT_EQ(wskbd_displayioctl(dv, WSKBDIO_GETMAP, &md, FREAD, curlwp), 0);
	KT_EXPECT_EQ(memcmp(user_mem + 0x800, user_mem, 20 * sizeof(struct wscons_keymap)), 0);
	md = {20, 0x900000};
	KT_EXPECT_EQ(wskbd_displayioctl(dv, WSKBDIO_GETMAP, &md, FREAD, curlwp), EFAULT);
	// The program's layout may be named again; an empty map has no keys.
	enc = KB_USER;
	KT_EXPECT_EQ(wskbd_displayioctl(dv, WSKBDIO_SETENCODING, &enc, FWRITE, curlwp), 0);
	md = {0, USER_VA};
	KT_ASSERT_EQ(wskbd_displayioctl(dv, WSKBDIO_SETMAP, &md, FWRITE, curlwp), 0);
	KT_EXPECT_EQ(k->sc_maplen, 0);
	tkbd_keys(0, keys, 2);
	KT_EXPECT_EQ(screen_bytes(got, sizeof(got)), 0);
	md = {5, USER_VA + 0x800};
	KT_ASSERT_EQ(wskbd_displayioctl(dv, WSKBDIO_GETMAP, &md, FREAD, curlwp), 0);
	KT_EXPECT_EQ(md.maplen, 0u);
	// A built-in layout again.
	enc = TK_LAYOUT;
	KT_ASSERT_EQ(wskbd_displayioctl(dv, WSKBDIO_SETENCODING, &enc, FWRITE, curlwp), 0);
	KT_EXPECT_EQ(k->sc_maplen, layout_len);
	tkbd_keys(0, keys, 2);
	KT_ASSERT_EQ(screen_bytes(got, sizeof(got)), 1);
	KT_EXPECT_EQ(got[0], 'a');
}

namespace {

int hot_calls;
u_int hot_type;
int hot_value;

int
hot_eat_a(struct wskbd_softc *, void *cookie, u_int type, int value)
{
	hot_calls++;
	hot_type = type;
	hot_value = value;
	return value == TK_A && cookie == &hot_calls;
}

} // namespace

// A hot-key plugin sees every key first and eats those it takes; all keys
// up releases the held modifiers but keeps the locks and their lights.
KTEST(wskbd, hot_keys_and_all_keys_up)
{
	boot();
	open_raw_screen();
	device_t dv = tkbds[0].wskbd;
	KT_EXPECT(wskbd_hotkey_register(dv, &hot_calls, hot_eat_a) == dv);
	const struct tkey ae[] = {{DOWN, TK_A}, {UP, TK_A}, {DOWN, TK_E}, {UP, TK_E}};
	tkbd_keys(0, ae, 4);
	KT_EXPECT_EQ(hot_calls, 4);
	KT_EXPECT_EQ(hot_type, UP);
	KT_EXPECT_EQ(hot_value, TK_E);
	u_char got[8];
	KT_ASSERT_EQ(screen_bytes(got, sizeof(got)), 1);
	KT_EXPECT_EQ(got[0], 'e');
	wskbd_hotkey_deregister(dv);
	tkbd_keys(0, ae, 4);
	KT_EXPECT_EQ(hot_calls, 4);
	KT_ASSERT_EQ(screen_bytes(got, sizeof(got)), 2);
	KT_EXPECT_EQ(memcmp(got, "ae", 2), 0);

	struct wskbd_softc *k = tkbd_sc(0);
	const struct tkey held[] = {{DOWN, TK_CAPS}, {UP, TK_CAPS}, {DOWN, TK_SHIFT}, {DOWN, TK_CTRL},
		{DOWN, TK_ALT}};
	tkbd_keys(0, held, 5);
	KT_EXPECT(k->id->t_mods & MOD_CAPSLOCK);
	KT_EXPECT(k->id->t_mods & MOD_SHIFT_L);
	KT_EXPECT(k->id->t_mods & MOD_CONTROL_L);
	wskbd_input(dv, WSCONS_EVENT_ALL_KEYS_UP_RAW, 0);
	KT_EXPECT_EQ(k->id->t_mods, MOD_CAPSLOCK);
	KT_EXPECT(tkbds[0].leds & WSKBD_LED_CAPS);
	tkbd_keys(0, ae, 2);
	KT_ASSERT_EQ(screen_bytes(got, sizeof(got)), 1);
	KT_EXPECT_EQ(got[0], 'A');
}
