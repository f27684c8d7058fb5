// The HID children over a stand-in multiplexer: each driver attached to a
// report descriptor, its reports handed to its input routine as the
// multiplexer would, and what it sends (set-report requests, output
// reports) and passes on (key and pointer events) recorded here.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/callout.h"
#include "lib/libkern/libkern.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/uhidev.h"
#include "dev/usb/ukbdvar.h"
#include "dev/usb/umsvar.h"
#include "dev/usb/utsvar.h"
#include "dev/usb/uthumvar.h"
#include "dev/wscons/wskbdvar.h"
#include "dev/wscons/wsmousevar.h"
#include "tests/dev/usb/usb_test_env.h"
#include "tests/runner/ktest.h"

namespace {

// What the drivers sent the device.
struct sent {
	int type;
	int len;
	uint8_t data[64];
};
struct sent sends[64];
int nsends, opens, closes;
// The feature report the stand-in device answers with.
uint8_t feature[256];
bool feature_fails;
// The set-report that fails (1: the first), counted over every send; 0: none.
int send_fails_at;
int nfeatures;

// Key (type << 8 | code) and pointer events passed on.
int keys[64], nkeys;
struct ptr {
	u_int btns;
	int x, y, z, w;
	u_int flags;
} ptrs[16];
int nptrs;

struct device fake_child;	// the keyboard and pointer classes' place

struct uhidev_softc parent;
struct usb_device udev;
uint32_t quirks;
struct usb_interface_attach_args uiaa;
struct device self;
union {
	struct ukbd_softc kbd;
	struct ums_softc ms;
	struct uts_softc ts;
	struct uthum_softc th;
	uint8_t pad[2048];
} softc;

void
reset(const uint8_t *desc, int len, uint16_t vendor, uint16_t product)
{
	(void)usbenv_console();
	memset(sends, 0, sizeof(sends));
	nsends = opens = closes = nkeys = nptrs = 0;
	feature_fails = false;
	send_fails_at = 0;
	nfeatures = 0;
	memset(feature, 0, sizeof(feature));
	memset(&parent, 0, sizeof(parent));
	parent.sc_repdesc = const_cast<uint8_t *>(desc);
	parent.sc_repdesc_size = len;
	memset(&udev, 0, sizeof(udev));
	udev.quirks = &quirks;
	memset(&uiaa, 0, sizeof(uiaa));
	uiaa.vendor = vendor;
	uiaa.product = product;
	uiaa.device = &udev;
	memset(&self, 0, sizeof(self));
	memset(&softc, 0, sizeof(softc));
	self.dv_flags = DVF_ACTIVE;
	self.dv_private = &softc;
}

// Attaches the driver of this attachment; what it printed.
const char *
attach(struct cfattach *ca, const char *name)
{
	snprintf(self.dv_xname, sizeof(self.dv_xname), "%s", name);
	struct uhidev_child_args uha = {&uiaa, &parent, 0};
	KT_EXPECT(ca->ca_match(nullptr, nullptr, &uha) > 0);
	ca->ca_attach(nullptr, &self, &uha);
	return usbenv_console();
}

void
report(const uint8_t *r, int len)
{
	struct uhidev_child *c = (struct uhidev_child *)&softc;
	c->sc_intr(c, const_cast<uint8_t *>(r), (u_int)len);
}

int
key(u_int type, int code)
{
	return (int)type << 8 | code;
}

} // namespace

// The stand-in multiplexer and classes.

int
uhidev_open(struct uhidev_child *scd)
{
	if (scd->sc_state & UHIDEV_OPEN)
		return EBUSY;
	scd->sc_state |= UHIDEV_OPEN;
	opens++;
	return 0;
}

void
uhidev_close(struct uhidev_child *scd)
{
	scd->sc_state &= ~UHIDEV_OPEN;
	closes++;
}

void
uhidev_get_report_desc(struct uhidev_softc *sc, void **desc, int *size)
{
	*desc = sc->sc_repdesc;
	*size = sc->sc_repdesc_size;
}

usb_status
uhidev_set_report(struct uhidev_child *, int type, void *data, int len)
{
	if (send_fails_at != 0 && nsends + 1 == send_fails_at) {
		nsends++;
		return IOERROR;
	}
	if (nsends < 64) {
		sends[nsends].type = type;
		sends[nsends].len = len;
		memcpy(sends[nsends].data, data, (size_t)MIN(len, 64));
		nsends++;
	}
	return NORMAL_COMPLETION;
}

void
uhidev_set_report_async(struct uhidev_child *scd, int type, void *data, int len)
{
	(void)uhidev_set_report(scd, type, data, len);
}

usb_status
uhidev_get_report(struct uhidev_child *, int, void *data, int len)
{
	nfeatures++;
	if (feature_fails)
		return IOERROR;
	memcpy(data, feature, (size_t)MIN(len, 256));
	return NORMAL_COMPLETION;
}

usb_status
uhidev_write(struct uhidev_softc *, void *data, int len)
{
	return uhidev_set_report(nullptr, 0, data, len);
}

void
wskbd_input(struct device *, u_int type, int value)
{
	if (nkeys < 64)
		keys[nkeys++] = key(type, value);
}

int
wskbddevprint(void *, const char *)
{
	return 0;
}

namespace {

// What the keyboard class was given as its console keyboard.
const struct wskbd_consops *cons_ops;
void *cons_cookie;
const struct wskbd_mapdata *cons_map;
int cons_attached;

} // namespace

void
wskbd_cnattach(const struct wskbd_consops *ops, void *cookie, const struct wskbd_mapdata *map)
{
	KT_EXPECT_EQ(cons_attached, 0);
	cons_ops = ops;
	cons_cookie = cookie;
	cons_map = map;
	cons_attached = 1;
}

void
wskbd_cndetach(void)
{
	KT_EXPECT_EQ(cons_attached, 1);
	cons_attached = 0;
}

void
wsmouse_input(struct device *, u_int btns, int x, int y, int z, int w, u_int flags)
{
	if (nptrs < 16)
		ptrs[nptrs++] = {btns, x, y, z, w, flags};
}

int
wsmousedevprint(void *, const char *)
{
	return 0;
}

// The sensor class: what the thermometer registers.
namespace {
struct sysmon_envsys sme;
envsys_data_t *sensors[4];
int nsensors, registered, destroyed;
}

struct sysmon_envsys *
sysmon_envsys_create(void)
{
	memset(&sme, 0, sizeof(sme));
	nsensors = registered = destroyed = 0;
	return &sme;
}

void
sysmon_envsys_destroy(struct sysmon_envsys *)
{
	destroyed++;
}

int
sysmon_envsys_sensor_attach(struct sysmon_envsys *, envsys_data_t *e)
{
	if (nsensors < 4)
		sensors[nsensors++] = e;
	return 0;
}

int
sysmon_envsys_register(struct sysmon_envsys *)
{
	registered++;
	return 0;
}

void
sysmon_envsys_unregister(struct sysmon_envsys *)
{
	registered--;
}

namespace {

constexpr u_int UP = 1, DOWN = 2;

// The boot keyboard: eight modifier bits, a constant byte, six key codes,
// the LEDs Num, Caps and Scroll in bits 0-2 of the output report.
const uint8_t kbd_desc[] = {0x05, 0x01, 0x09, 0x06, 0xa1, 0x01,
	0x05, 0x07, 0x19, 0xe0, 0x29, 0xe7, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x08,
	0x81, 0x02, 0x95, 0x01, 0x75, 0x08, 0x81, 0x01,
	0x95, 0x03, 0x75, 0x01, 0x05, 0x08, 0x19, 0x01, 0x29, 0x03, 0x91, 0x02,
	0x95, 0x01, 0x75, 0x05, 0x91, 0x01,
	0x95, 0x06, 0x75, 0x08, 0x15, 0x00, 0x26, 0xff, 0x00, 0x05, 0x07, 0x19, 0x00, 0x29, 0xff,
	0x81, 0x00, 0xc0};

// An Apple keyboard: the boot layout and, in a byte of its own, the Fn key
// (vendor page 0xff, usage 3).
const uint8_t apple_desc[] = {0x05, 0x01, 0x09, 0x06, 0xa1, 0x01,
	0x05, 0x07, 0x19, 0xe0, 0x29, 0xe7, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x08,
	0x81, 0x02, 0x95, 0x01, 0x75, 0x08, 0x81, 0x01,
	0x95, 0x06, 0x75, 0x08, 0x15, 0x00, 0x26, 0xff, 0x00, 0x05, 0x07, 0x19, 0x00, 0x29, 0xff,
	0x81, 0x00,
	0x06, 0xff, 0x00, 0x09, 0x03, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x01, 0x81, 0x02,
	0x75, 0x07, 0x81, 0x01, 0xc0};

struct ukbd_softc *
kbd(const uint8_t *desc, int len, uint32_t q)
{
	reset(desc, len, 0x05ac, 0x0220);
	quirks = q;
	(void)attach(&ukbd_ca, "ukbd0");
	softc.kbd.sc_wskbddev = &fake_child;
	return &softc.kbd;
}

// The stand-in child is no device to detach.
void
detach_kbd(void)
{
	softc.kbd.sc_wskbddev = nullptr;
	KT_EXPECT_EQ(ukbd_ca.ca_detach(&self, 0), 0);
}

} // namespace

KTEST(hidkids, keyboard_reports_become_key_events_in_order)
{
	struct ukbd_softc *sc = kbd(kbd_desc, sizeof(kbd_desc), 0);
	KT_EXPECT_EQ(sc->sc_nmod, 8);
	KT_EXPECT_EQ(sc->sc_nkeycode, 6);
	// Attach lights all three LEDs and puts them out: two requests.
	KT_ASSERT_EQ(nsends, 2);
	KT_EXPECT_EQ(sends[0].data[0], 0x07);
	KT_EXPECT_EQ(sends[1].data[0], 0x00);
	static const struct {
		uint8_t r[8];
		int n;
		int keys[8];
	} steps[] = {
		// The roll-over error changes nothing.
		{{0, 0, 1, 1, 1, 1, 1, 1}, 0, {}},
		{{0, 0, 0x04, 0x05}, 2, {key(DOWN, 0x04), key(DOWN, 0x05)}},
		{{0, 0, 0x05}, 1, {key(UP, 0x04)}},
		// Modifiers first, then releases, then presses.
		{{0x22, 0, 0x06}, 4, {key(DOWN, 0xe1), key(DOWN, 0xe5), key(UP, 0x05),
		    key(DOWN, 0x06)}},
		{{0x22, 0, 0x06}, 0, {}},
		// The volume keys only as power events.
		{{0x20, 0, 0x06, 0x80, 0x81, 0x7f}, 1, {key(UP, 0xe1)}},
		{{0, 0, 0, 0, 0, 0, 0, 0}, 2, {key(UP, 0xe5), key(UP, 0x06)}},
	};
	for (const auto &s : steps) {
		nkeys = 0;
		report(s.r, 8);
		KT_ASSERT_EQ(nkeys, s.n);
		for (int i = 0; i < s.n; i++)
			KT_EXPECT_EQ(keys[i], s.keys[i]);
	}
	// Key codes past the received report read as none: a 4-byte report
	// carries two codes.
	nkeys = 0;
	static const uint8_t shortr[] = {0, 0, 0x1e, 0x1f, 0x20, 0x21};
	report(shortr, 4);
	KT_ASSERT_EQ(nkeys, 2);
	KT_EXPECT_EQ(keys[0], key(DOWN, 0x1e));
	KT_EXPECT_EQ(keys[1], key(DOWN, 0x1f));
	// LEDs: one request for two equal settings, Num Lock in bit 0.
	nsends = 0;
	ukbd_set_leds(sc, WSKBD_LED_NUM);
	ukbd_set_leds(sc, WSKBD_LED_NUM);
	KT_ASSERT_EQ(nsends, 1);
	KT_EXPECT_EQ(sends[0].type, UHID_OUTPUT_REPORT);
	KT_EXPECT_EQ(sends[0].len, 1);
	KT_EXPECT_EQ(sends[0].data[0], 0x01);
	ukbd_set_leds(sc, WSKBD_LED_CAPS | WSKBD_LED_SCROLL);
	KT_EXPECT_EQ(sends[1].data[0], 0x06);
	KT_EXPECT_EQ(ukbd_ca.ca_activate(&self, DVACT_DEACTIVATE), 0);
	KT_EXPECT_EQ(ukbd_ca.ca_activate(&self, (enum devact_t)1), EOPNOTSUPP);
	// Dying: no more LED requests.
	nsends = 0;
	ukbd_set_leds(sc, 0);
	KT_EXPECT_EQ(nsends, 0);
}

// The console keyboard: the next keyboard to attach takes the console and
// is enabled at once; polled, its keys queue for the console's reads in
// order and reach nobody else; a read without the poll switched on says so
// once and still works; unpolled, its reports wait a tick; at detach the
// next keyboard takes the console.
KTEST(hidkids, the_console_keyboard_polls_its_keys)
{
	struct ukbd_softc *sc = kbd(kbd_desc, sizeof(kbd_desc), 0);
	KT_EXPECT_EQ(sc->sc_console_keyboard, 0);
	KT_EXPECT_EQ(opens, 0);
	detach_kbd();
	KT_EXPECT_EQ(cons_attached, 0);
	KT_EXPECT_EQ(ukbd_cnattach(), 0);
	sc = kbd(kbd_desc, sizeof(kbd_desc), 0);
	KT_EXPECT_EQ(sc->sc_console_keyboard, 1);
	KT_EXPECT_EQ(opens, 1);
	// The keyboard class reads the console through this keyboard's polls.
	KT_EXPECT_EQ(cons_attached, 1);
	KT_ASSERT(cons_ops == &ukbd_consops);
	KT_EXPECT(cons_ops->getc == ukbd_cngetc && cons_ops->pollc == ukbd_cnpollc);
	KT_EXPECT(cons_ops->bell == nullptr);
	KT_EXPECT(cons_cookie == sc);
	KT_EXPECT(cons_map == &ukbd_keymapdata);
	KT_EXPECT((sc->sc_flags & UKBD_FLAG_ENABLED) != 0);
	static const uint8_t ab[8] = {0, 0, 0x04, 0x05}, none[8] = {};
	u_int type = 0;
	int code = 0;
	ukbd_cnpollc(sc, 1);
	KT_EXPECT_EQ(sc->sc_pollcount, 1);
	// As the console's read would while it polls the bus.
	sc->sc_flags |= UKBD_FLAG_POLLING;
	report(ab, 8);
	sc->sc_flags &= ~UKBD_FLAG_POLLING;
	KT_EXPECT_EQ(sc->sc_npollchar, 2);
	KT_EXPECT_EQ(nkeys, 0);
	ukbd_cngetc(sc, &type, &code);
	KT_EXPECT_EQ((int)type, (int)DOWN);
	KT_EXPECT_EQ(code, 0x04);
	ukbd_cngetc(sc, &type, &code);
	KT_EXPECT_EQ((int)type, (int)DOWN);
	KT_EXPECT_EQ(code, 0x05);
	KT_EXPECT_EQ(sc->sc_npollchar, 0);
	ukbd_cnpollc(sc, 0);
	KT_EXPECT_EQ(sc->sc_pollcount, 0);
	(void)usbenv_console();
	sc->sc_flags |= UKBD_FLAG_POLLING;
	report(none, 8);
	sc->sc_flags &= ~UKBD_FLAG_POLLING;
	ukbd_cngetc(sc, &type, &code);
	KT_EXPECT_EQ((int)type, (int)UP);
	KT_EXPECT_EQ(code, 0x04);
	ukbd_cngetc(sc, &type, &code);
	KT_EXPECT_EQ(code, 0x05);
	KT_EXPECT_EQ(sc->sc_pollcount, 0);
	const char *out = usbenv_console();
	KT_EXPECT(usbenv_has_line(out,
	    "This port is broken, it does not call cnpollc() before calling cngetc()."));
	KT_EXPECT(usbenv_has_line(out, "This should be fixed, but it will work anyway (for now)."));
	// Said once a boot: the second read was quiet.
	KT_EXPECT(strstr(strstr(out, "broken") + 1, "broken") == nullptr);
	// Unpolled, a report waits for the callout's tick.
	report(ab, 8);
	KT_EXPECT_EQ(nkeys, 0);
	ukbd_delayed_decode(sc);
	KT_ASSERT_EQ(nkeys, 2);
	KT_EXPECT_EQ(keys[0], key(DOWN, 0x04));
	KT_EXPECT_EQ(keys[1], key(DOWN, 0x05));
	detach_kbd();
	KT_EXPECT(usbenv_has_line(usbenv_console(), "ukbd0: was console keyboard"));
	KT_EXPECT_EQ(cons_attached, 0);
	sc = kbd(kbd_desc, sizeof(kbd_desc), 0);
	KT_EXPECT_EQ(sc->sc_console_keyboard, 1);
	KT_EXPECT_EQ(cons_attached, 1);
	KT_EXPECT(cons_cookie == sc);
}

KTEST(hidkids, keyboard_attach_refuses_bad_descriptors)
{
	// Modifier counts 8 and 9, a 2-bit modifier, 4-bit key codes, key codes
	// off a byte boundary, two key-code arrays.
	static const struct {
		const char *why;
		uint8_t d[64];
		int len;
	} cases[] = {
		{nullptr, {0x05, 0x01, 0x09, 0x06, 0xa1, 0x01, 0x05, 0x07, 0x19, 0xe0, 0x29, 0xe7, 0x25,
		    0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x06, 0x75, 0x08, 0x26, 0xff, 0x00,
		    0x19, 0x00, 0x29, 0xff, 0x81, 0x00, 0xc0}, 34},
		{"ukbd0: attach failed, too many modifier keys\n", {0x05, 0x01, 0x09, 0x06, 0xa1, 0x01,
		    0x05, 0x07, 0x19, 0xe0, 0x29, 0xe8, 0x25, 0x01, 0x75, 0x01, 0x95, 0x09, 0x81, 0x02,
		    0x95, 0x06, 0x75, 0x08, 0x26, 0xff, 0x00, 0x19, 0x00, 0x29, 0xff, 0x81, 0x00, 0xc0},
		    34},
		{"ukbd0: attach failed, bad modifier size\n", {0x05, 0x01, 0x09, 0x06, 0xa1, 0x01, 0x05,
		    0x07, 0x09, 0xe0, 0x25, 0x01, 0x75, 0x02, 0x95, 0x01, 0x81, 0x02, 0xc0}, 19},
		{"ukbd0: attach failed, key code size != 8\n", {0x05, 0x01, 0x09, 0x06, 0xa1, 0x01,
		    0x05, 0x07, 0x95, 0x06, 0x75, 0x04, 0x25, 0x0f, 0x19, 0x00, 0x29, 0x0f, 0x81, 0x00,
		    0xc0}, 21},
		{"ukbd0: attach failed, key codes not on byte boundary\n", {0x05, 0x01, 0x09, 0x06,
		    0xa1, 0x01, 0x05, 0x07, 0x09, 0xe0, 0x25, 0x01, 0x75, 0x01, 0x95, 0x01, 0x81, 0x02,
		    0x95, 0x06, 0x75, 0x08, 0x26, 0xff, 0x00, 0x19, 0x00, 0x29, 0xff, 0x81, 0x00, 0xc0},
		    32},
		{"ukbd0: attach failed, multiple key code arrays\n\n", {0x05, 0x01, 0x09, 0x06, 0xa1,
		    0x01, 0x05, 0x07, 0x95, 0x06, 0x75, 0x08, 0x26, 0xff, 0x00, 0x19, 0x00, 0x29, 0xff,
		    0x81, 0x00, 0x95, 0x01, 0x81, 0x00, 0xc0}, 26},
	};
	for (const auto &c : cases) {
		reset(c.d, c.len, 0x1234, 0x5678);
		quirks = 0;
		const char *out = attach(&ukbd_ca, "ukbd0");
		if (c.why == nullptr) {
			KT_EXPECT(strstr(out, "attach failed") == nullptr);
			KT_EXPECT_EQ(softc.kbd.sc_nmod, 8);
			KT_EXPECT_EQ(softc.kbd.sc_attached, 1);
		} else {
			KT_EXPECT(strstr(out, c.why) != nullptr);
			KT_EXPECT_EQ(softc.kbd.sc_attached, 0);
		}
		if (softc.kbd.sc_attached)
			detach_kbd();
	}
}

KTEST(hidkids, debounce_apple_fn_and_iso_layout)
{
	// The false-release quirk: a report waits 20 ms (hz / 50 ticks); an
	// up-down pair inside them is never seen.
	struct ukbd_softc *sc = kbd(kbd_desc, sizeof(kbd_desc), 0x80);
	KT_EXPECT(sc->sc_flags & UKBD_FLAG_DEBOUNCE);
	static const uint8_t a[8] = {0, 0, 0x04}, none[8] = {};
	report(a, 8);
	KT_EXPECT(callout_pending(&sc->sc_delay));
	KT_EXPECT_EQ(nkeys, 0);
	callout_stop(&sc->sc_delay);
	ukbd_delayed_decode(sc);
	KT_ASSERT_EQ(nkeys, 1);
	KT_EXPECT_EQ(keys[0], key(DOWN, 0x04));
	nkeys = 0;
	report(none, 8);
	report(a, 8);
	callout_stop(&sc->sc_delay);
	ukbd_delayed_decode(sc);
	KT_EXPECT_EQ(nkeys, 0);
	detach_kbd();

	// Fn held: F1 becomes 0xd1 and Left Alt becomes Right Alt, whose
	// release follows even when Fn went up first.
	sc = kbd(apple_desc, sizeof(apple_desc), 0);
	KT_EXPECT(sc->sc_flags & UKBD_FLAG_APPLE_FN);
	static const struct {
		uint8_t r[9];
		int n;
		int keys[4];
	} steps[] = {
		{{0, 0, 0x3a, 0, 0, 0, 0, 0, 1}, 1, {key(DOWN, 0xd1)}},
		{{0x04, 0, 0x3a, 0, 0, 0, 0, 0, 1}, 1, {key(DOWN, 0xe6)}},
		{{0x04, 0, 0, 0, 0, 0, 0, 0, 0}, 1, {key(UP, 0xd1)}},
		{{0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, {key(UP, 0xe6)}},
		// Without Fn Left Alt is itself.
		{{0x04, 0, 0, 0, 0, 0, 0, 0, 0}, 1, {key(DOWN, 0xe2)}},
		{{0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, {key(UP, 0xe2)}},
	};
	for (const auto &s : steps) {
		nkeys = 0;
		report(s.r, 9);
		KT_ASSERT_EQ(nkeys, s.n);
		for (int i = 0; i < s.n; i++)
			KT_EXPECT_EQ(keys[i], s.keys[i]);
	}
	detach_kbd();

	// The ISO quirk swaps the grave and the extra backslash key.
	sc = kbd(kbd_desc, sizeof(kbd_desc), 0x20000);
	static const uint8_t grave[8] = {0, 0, 0x35};
	report(grave, 8);
	KT_ASSERT_EQ(nkeys, 1);
	KT_EXPECT_EQ(keys[0], key(DOWN, 0x64));
	detach_kbd();
}

KTEST(hidkids, pointer_attach_lines_and_reports)
{
	// No X: refused. A relative three-button mouse with a wheel. A
	// digitizer pen with absolute X and Y, tip and barrel switches.
	static const uint8_t nox[] = {0x05, 0x01, 0x09, 0x02, 0xa1, 0x01, 0x09, 0x31, 0x15, 0x81,
	    0x25, 0x7f, 0x75, 0x08, 0x95, 0x01, 0x81, 0x06, 0xc0};
	reset(nox, sizeof(nox), 1, 1);
	KT_EXPECT(strstr(attach(&ums_ca, "ums0"), "\nums0: mouse has no X report\n") != nullptr);
	static const uint8_t constx[] = {0x05, 0x01, 0x09, 0x02, 0xa1, 0x01, 0x09, 0x30, 0x75,
	    0x08, 0x95, 0x01, 0x81, 0x03, 0xc0};
	reset(constx, sizeof(constx), 1, 1);
	KT_EXPECT(strstr(attach(&ums_ca, "ums0"), "\nums0: mouse has no X report\n") != nullptr);
	static const uint8_t wheel[] = {0x05, 0x01, 0x09, 0x02, 0xa1, 0x01,
	    0x05, 0x09, 0x19, 0x01, 0x29, 0x03, 0x25, 0x01, 0x75, 0x01, 0x95, 0x03, 0x81, 0x02,
	    0x75, 0x05, 0x95, 0x01, 0x81, 0x01,
	    0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x09, 0x38, 0x15, 0x81, 0x25, 0x7f, 0x75, 0x08,
	    0x95, 0x03, 0x81, 0x06, 0xc0};
	reset(wheel, sizeof(wheel), 1, 1);
	KT_EXPECT(strstr(attach(&ums_ca, "ums0"), ": 3 buttons and Z dir\n") != nullptr);
	softc.ms.sc_wsmousedev = &fake_child;
	static const uint8_t m1[] = {0x01, 0xfe, 0x02, 0x01};
	report(m1, 4);
	KT_ASSERT_EQ(nptrs, 1);
	KT_EXPECT_EQ(ptrs[0].btns, 1u);
	KT_EXPECT_EQ(ptrs[0].x, -2);
	KT_EXPECT_EQ(ptrs[0].y, -2);
	KT_EXPECT_EQ(ptrs[0].z, -1);
	KT_EXPECT_EQ(ptrs[0].flags, 0u);
	// Unchanged buttons and no motion: nothing; a report cut after the
	// buttons moves nothing.
	report(m1, 1);
	KT_EXPECT_EQ(nptrs, 1);
	static const uint8_t pen[] = {0x05, 0x0d, 0x09, 0x02, 0xa1, 0x01,
	    0x09, 0x42, 0x09, 0x44, 0x25, 0x01, 0x75, 0x01, 0x95, 0x02, 0x81, 0x02,
	    0x95, 0x06, 0x81, 0x01,
	    0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x26, 0xff, 0x7f, 0x75, 0x10, 0x95, 0x02, 0x81, 0x02,
	    0xc0};
	reset(pen, sizeof(pen), 1, 1);
	KT_EXPECT(strstr(attach(&ums_ca, "ums0"), ": 2 buttons digitizer, tip, barrel\n") !=
	    nullptr);
	KT_EXPECT(softc.ms.flags & UMS_ABS);
	softc.ms.sc_wsmousedev = &fake_child;
	static const uint8_t p1[] = {0x01, 0x34, 0x92, 0x10, 0x00};
	report(p1, 5);
	KT_ASSERT_EQ(nptrs, 1);
	KT_EXPECT_EQ(ptrs[0].btns, 1u);
	KT_EXPECT_EQ(ptrs[0].x, 0x9234);
	KT_EXPECT_EQ(ptrs[0].y, 0x0010);
	KT_EXPECT_EQ(ptrs[0].flags, 3u);
}

KTEST(hidkids, touch_screen_needs_its_fields_and_sends_changes)
{
	static const uint8_t notip[] = {0x05, 0x0d, 0x09, 0x04, 0xa1, 0x01,
	    0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x26, 0xff, 0x0f, 0x75, 0x10, 0x95, 0x02, 0x81, 0x02,
	    0xc0};
	reset(notip, sizeof(notip), 1, 1);
	KT_EXPECT(strstr(attach(&uts_ca, "uts0"), "uts0: touchscreen has no tip switch report\n") !=
	    nullptr);
	// X from 100 to 3000: the calibration clamps nothing while reset.
	static const uint8_t ts[] = {0x05, 0x0d, 0x09, 0x04, 0xa1, 0x01,
	    0x09, 0x42, 0x09, 0x32, 0x25, 0x01, 0x75, 0x01, 0x95, 0x02, 0x81, 0x02,
	    0x95, 0x06, 0x81, 0x01,
	    0x05, 0x01, 0x09, 0x30, 0x16, 0x64, 0x00, 0x26, 0xb8, 0x0b, 0x75, 0x10, 0x95, 0x01,
	    0x81, 0x02, 0x09, 0x31, 0x15, 0x00, 0x26, 0xff, 0x0f, 0x81, 0x02, 0xc0};
	reset(ts, sizeof(ts), 1, 1);
	(void)attach(&uts_ca, "uts0");
	KT_EXPECT_EQ(softc.ts.sc_calibcoords.minx, 100);
	KT_EXPECT_EQ(softc.ts.sc_calibcoords.maxx, 3000);
	KT_EXPECT_EQ(softc.ts.sc_calibcoords.maxy, 4095);
	softc.ts.sc_wsmousedev = &fake_child;
	static const uint8_t zero[5] = {}, touch[] = {0x03, 0x00, 0x08, 0x01, 0x00};
	report(zero, 5);
	KT_EXPECT_EQ(nptrs, 0);
	report(touch, 5);
	KT_ASSERT_EQ(nptrs, 1);
	KT_EXPECT_EQ(ptrs[0].btns, 1u);
	KT_EXPECT_EQ(ptrs[0].x, 0x800);
	KT_EXPECT_EQ(ptrs[0].y, 1);
	KT_EXPECT_EQ(ptrs[0].z, 1);
	KT_EXPECT_EQ(ptrs[0].flags, 7u);
	// Fields past a short report read as 0: only the tip and range bits.
	report(touch, 1);
	KT_ASSERT_EQ(nptrs, 2);
	KT_EXPECT_EQ(ptrs[1].x, 0);
	KT_EXPECT_EQ(ptrs[1].z, 1);
	// Only deactivation is taken, and marks the screen dying.
	KT_EXPECT_EQ(uts_ca.ca_activate(&self, (enum devact_t)1), EOPNOTSUPP);
	KT_EXPECT_EQ(softc.ts.sc_dying, 0);
	KT_EXPECT_EQ(uts_ca.ca_activate(&self, DVACT_DEACTIVATE), 0);
	KT_EXPECT_EQ(softc.ts.sc_dying, 1);
	uts_ca.ca_childdetached(&self, &fake_child);
	KT_EXPECT(softc.ts.sc_wsmousedev == nullptr);
	KT_EXPECT_EQ(uts_ca.ca_detach(&self, 0), 0);
}

namespace {

// Vendor page: 8-byte input and output reports, a feature report of fsize
// bytes (a byte each).
uint8_t thum_desc[40];

int
thum_descriptor(int osize, int fsize)
{
	const uint8_t d[] = {0x06, 0x00, 0xff, 0x09, 0x01, 0xa1, 0x01,
	    0x15, 0x00, 0x26, 0xff, 0x00, 0x75, 0x08, 0x95, 0x08, 0x09, 0x02, 0x81, 0x02,
	    0x96, (uint8_t)osize, (uint8_t)(osize >> 8), 0x09, 0x03, 0x91, 0x02,
	    0x96, (uint8_t)fsize, (uint8_t)(fsize >> 8), 0x09, 0x04, 0xb1, 0x02, 0xc0};
	memcpy(thum_desc, d, sizeof(d));
	return (int)sizeof(d);
}

struct uthum_softc *
thum(int osize, int fsize, const uint8_t sig[8])
{
	const int n = thum_descriptor(osize, fsize);
	reset(thum_desc, n, 0x1130, 0x660c);
	uiaa.device = nullptr;
	memcpy(feature, sig, 8);
	(void)attach(&uthum_ca, "uthum0");
	return &softc.th;
}

const uint8_t SIG_TEMPER[8] = {'W', 'X', 0x14, 0x00, 0x14, 0x00, 'S', 0x00};
const uint8_t SIG_SHT1X[8] = {'W', 'Z', 0x13, 0x00, 0x14, 0x00, 'S', 0x00};

} // namespace

KTEST(hidkids, thermometer_readings)
{
	struct uthum_softc *sc = thum(8, 32, SIG_TEMPER);
	KT_EXPECT_EQ(sc->sc_sensortype, UTHUM_TYPE_TEMPER);
	KT_ASSERT_EQ(nsensors, 1);
	KT_EXPECT_EQ(registered, 1);
	KT_EXPECT(strcmp(sensors[0]->ed_desc, "temp") == 0);
	// The type read: start, the command, seven empty reports, end.
	KT_ASSERT_EQ(nsends, 10);
	KT_EXPECT_EQ(sends[0].data[6], 0x02);
	KT_EXPECT_EQ(sends[1].data[0], 0x52);
	KT_EXPECT_EQ(sends[5].data[0], 0x00);
	KT_EXPECT_EQ(sends[9].data[6], 0x01);
	for (int i = 0; i < 10; i++) {
		KT_EXPECT_EQ(sends[i].type, UHID_OUTPUT_REPORT);
		KT_EXPECT_EQ(sends[i].len, 8);
	}
	static const struct {
		uint8_t b0, b1;
		int32_t uk;
	} temper[] = {
		{0x19, 0x80, 298650000},	// 25.50 C
		{0xff, 0x80, 272650000},	// -0.50 C
		{0x00, 0x00, 273150000},
		{0x80, 0x00, 145150000},	// -128.00 C
	};
	for (const auto &t : temper) {
		feature[0] = t.b0;
		feature[1] = t.b1;
		uthum_refresh(sc->sc_sme, sensors[0]);
		KT_EXPECT_EQ(sensors[0]->ed_cur, t.uk);
		KT_EXPECT_EQ(sensors[0]->ed_state, (uint32_t)ENVSYS_SVALID);
	}
	feature_fails = true;
	uthum_refresh(sc->sc_sme, sensors[0]);
	KT_EXPECT_EQ(sensors[0]->ed_state, (uint32_t)ENVSYS_SINVALID);
	(void)uthum_ca.ca_detach(&self, 0);
	KT_EXPECT_EQ(registered, 0);

	// SHT1x: temperature and humidity.
	sc = thum(8, 32, SIG_SHT1X);
	KT_EXPECT_EQ(sc->sc_sensortype, UTHUM_TYPE_SHT1X);
	KT_ASSERT_EQ(nsensors, 2);
	KT_EXPECT(strcmp(sensors[1]->ed_desc, "relative humidity") == 0);
	feature[0] = 0x1a;
	feature[1] = 0x0a;	// 6666: 25.70 C
	feature[2] = 0x05;
	feature[3] = 0xdc;	// 1500 ticks
	uthum_refresh(sc->sc_sme, sensors[0]);
	KT_EXPECT_EQ(sensors[0]->ed_cur, 298850000);
	KT_EXPECT_EQ(sensors[0]->ed_state, (uint32_t)ENVSYS_SVALID);
	// ((2570 - 2500) * (1500 / 128 + 1) + 405 * 1500 - 7 * 1500 * 1500 / 250
	// - 40000) / 10 = 50534 thousandths: 50 %.
	KT_EXPECT_EQ(sensors[1]->ed_cur, 50);
	KT_EXPECT_EQ(sensors[1]->ed_state, (uint32_t)ENVSYS_SVALID);
	// At 0 ticks the numerator is negative: no meaningful humidity.
	feature[2] = feature[3] = 0;
	uthum_refresh(sc->sc_sme, sensors[0]);
	KT_EXPECT_EQ(sensors[1]->ed_state, (uint32_t)ENVSYS_SINVALID);
	KT_EXPECT_EQ(sensors[0]->ed_state, (uint32_t)ENVSYS_SVALID);
	(void)uthum_ca.ca_detach(&self, 0);

	// A 16-byte feature report is not the sensor; output reports over 32
	// or feature reports over 256 bytes do not fit the buffers.
	static const int sizes[][2] = {{8, 16}, {33, 32}, {8, 257}};
	for (const auto &s : sizes) {
		nsensors = registered = 0;
		sc = thum(s[0], s[1], SIG_TEMPER);
		KT_EXPECT_EQ(sc->sc_num_sensors, 0);
		KT_EXPECT_EQ(registered, 0);
		KT_EXPECT_EQ(nsends, 0);
		(void)uthum_ca.ca_detach(&self, 0);
	}
}

// Random reports of random lengths (up to 300 bytes, past what any of the
// descriptors places) through the keyboard, the mouse, the digitizer and
// the touch screen: every event stays within what the fields can say.
KTEST(hidkids, random_reports_leave_the_drivers_standing)
{
	static const uint8_t mouse5[] = {0x05, 0x01, 0x09, 0x02, 0xa1, 0x01,
	    0x05, 0x09, 0x19, 0x01, 0x29, 0x05, 0x25, 0x01, 0x75, 0x01, 0x95, 0x05, 0x81, 0x02,
	    0x75, 0x03, 0x95, 0x01, 0x81, 0x01,
	    0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x09, 0x38, 0x09, 0x32, 0x15, 0x81, 0x25, 0x7f,
	    0x75, 0x08, 0x95, 0x04, 0x81, 0x06, 0xc0};
	static const uint8_t ts[] = {0x05, 0x0d, 0x09, 0x04, 0xa1, 0x01,
	    0x09, 0x42, 0x09, 0x32, 0x25, 0x01, 0x75, 0x01, 0x95, 0x02, 0x81, 0x02,
	    0x95, 0x06, 0x81, 0x01,
	    0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x15, 0x00, 0x26, 0xff, 0x0f, 0x75, 0x10, 0x95, 0x02,
	    0x81, 0x02, 0xc0};
	static uint8_t r[300];
	uint32_t seed = 12345;
	auto next = [&seed]() {
		seed = seed * 1103515245u + 12345u;
		return seed >> 16;
	};
	for (int drv = 0; drv < 3; drv++) {
		if (drv == 0)
			(void)kbd(kbd_desc, sizeof(kbd_desc), 0);
		else {
			reset(drv == 1 ? mouse5 : ts, drv == 1 ? (int)sizeof(mouse5) : (int)sizeof(ts), 1,
			    1);
			(void)attach(drv == 1 ? &ums_ca : &uts_ca, drv == 1 ? "ums0" : "uts0");
			if (drv == 1)
				softc.ms.sc_wsmousedev = &fake_child;
			else
				softc.ts.sc_wsmousedev = &fake_child;
		}
		for (int i = 0; i < 2000; i++) {
			const int len = (int)(next() % 301);
			for (int j = 0; j < len; j++)
				r[j] = (uint8_t)next();
			nkeys = nptrs = 0;
			report(r, len);
			for (int k = 0; k < nkeys; k++) {
				KT_EXPECT((keys[k] >> 8) == (int)UP || (keys[k] >> 8) == (int)DOWN);
				KT_EXPECT((keys[k] & 0xff) != 0);
			}
			for (int k = 0; k < nptrs; k++) {
				if (drv == 1) {
					KT_EXPECT(ptrs[k].btns < 32u);
					KT_EXPECT(ptrs[k].x >= -128 && ptrs[k].x <= 127);
					KT_EXPECT(ptrs[k].w >= -128 && ptrs[k].w <= 127);
				} else if (drv == 2) {
					KT_EXPECT(ptrs[k].btns <= 1u);
					KT_EXPECT(ptrs[k].x >= 0 && ptrs[k].x <= 65535);
					KT_EXPECT(ptrs[k].z == 0 || ptrs[k].z == 1);
				}
			}
		}
		if (drv == 0)
			detach_kbd();
	}
}

// Five buttons, X, Y, a wheel and a pan: the wheel is Z turned the other
// way (back again on a device with the flipped-Z quirk), the pan is W, and
// the device's second and third buttons swap. A Z axis alone is Z; an
// absolute wheel is none. The child gone, reports reach no one.
KTEST(hidkids, pointer_wheel_pan_and_buttons)
{
	static const uint8_t pan[] = {0x05, 0x01, 0x09, 0x02, 0xa1, 0x01,
	    0x05, 0x09, 0x19, 0x01, 0x29, 0x05, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x05,
	    0x81, 0x02, 0x75, 0x03, 0x95, 0x01, 0x81, 0x01,
	    0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x09, 0x38, 0x15, 0x81, 0x25, 0x7f, 0x75, 0x08,
	    0x95, 0x03, 0x81, 0x06,
	    0x05, 0x0c, 0x0a, 0x38, 0x02, 0x95, 0x01, 0x81, 0x06, 0xc0};
	static const struct {
		uint32_t quirk;
		int zsign;
	} flips[] = {{0, -1}, {0x4, 1}};
	for (const auto &f : flips) {
		reset(pan, sizeof(pan), 1, 1);
		quirks = f.quirk;
		KT_EXPECT(strstr(attach(&ums_ca, "ums0"), ": 5 buttons, W and Z dirs\n") != nullptr);
		softc.ms.sc_wsmousedev = &fake_child;
		static const struct {
			uint8_t r[5];
			u_int btns;
		} reps[] = {
			{{0x01, 3, 4, 1, 0xfe}, 0x01}, {{0x02, 0, 0, 0, 0}, 0x04},
			{{0x04, 0, 0, 0, 0}, 0x02}, {{0x08, 0, 0, 0, 0}, 0x08},
			{{0x10, 0, 0, 0, 0}, 0x10}, {{0x1f, 0, 0, 0, 0}, 0x1f},
		};
		for (const auto &rp : reps) {
			nptrs = 0;
			report(rp.r, 5);
			KT_ASSERT_EQ(nptrs, 1);
			KT_EXPECT_EQ(ptrs[0].btns, rp.btns);
			KT_EXPECT_EQ(ptrs[0].x, (int)(int8_t)rp.r[1]);
			KT_EXPECT_EQ(ptrs[0].y, -(int)(int8_t)rp.r[2]);
			KT_EXPECT_EQ(ptrs[0].z, f.zsign * (int)(int8_t)rp.r[3]);
			KT_EXPECT_EQ(ptrs[0].w, (int)(int8_t)rp.r[4]);
			KT_EXPECT_EQ(ptrs[0].flags, 0u);
		}
		// Only a wheel turn: still a report.
		nptrs = 0;
		static const uint8_t turn[5] = {0x1f, 0, 0, 0, 2};
		report(turn, 5);
		KT_ASSERT_EQ(nptrs, 1);
		KT_EXPECT_EQ(ptrs[0].w, 2);
		ums_ca.ca_childdetached(&self, &fake_child);
		KT_EXPECT(softc.ms.sc_wsmousedev == nullptr);
		nptrs = 0;
		report(pan, 5);
		KT_EXPECT_EQ(nptrs, 0);
		KT_EXPECT_EQ(ums_ca.ca_activate(&self, DVACT_DEACTIVATE), 0);
		KT_EXPECT_EQ(ums_ca.ca_activate(&self, (enum devact_t)1), EOPNOTSUPP);
		KT_EXPECT_EQ(ums_ca.ca_detach(&self, 0), 0);
	}
	quirks = 0;
	static const uint8_t zonly[] = {0x05, 0x01, 0x09, 0x02, 0xa1, 0x01,
	    0x05, 0x09, 0x19, 0x01, 0x29, 0x01, 0x25, 0x01, 0x75, 0x01, 0x95, 0x01, 0x81, 0x02,
	    0x75, 0x07, 0x95, 0x01, 0x81, 0x01,
	    0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x09, 0x32, 0x15, 0x81, 0x25, 0x7f, 0x75, 0x08,
	    0x95, 0x03, 0x81, 0x06, 0xc0};
	reset(zonly, sizeof(zonly), 1, 1);
	KT_EXPECT(strstr(attach(&ums_ca, "ums0"), ": 1 button and Z dir\n") != nullptr);
	softc.ms.sc_wsmousedev = &fake_child;
	static const uint8_t z1[] = {0x00, 0, 0, 3};
	report(z1, 4);
	KT_ASSERT_EQ(nptrs, 1);
	KT_EXPECT_EQ(ptrs[0].z, 3);
	softc.ms.sc_wsmousedev = nullptr;
	KT_EXPECT_EQ(ums_ca.ca_detach(&self, 0), 0);
	static const uint8_t abswheel[] = {0x05, 0x01, 0x09, 0x02, 0xa1, 0x01,
	    0x05, 0x09, 0x19, 0x01, 0x29, 0x02, 0x25, 0x01, 0x75, 0x01, 0x95, 0x02, 0x81, 0x02,
	    0x75, 0x06, 0x95, 0x01, 0x81, 0x01,
	    0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x15, 0x81, 0x25, 0x7f, 0x75, 0x08,
	    0x95, 0x02, 0x81, 0x06, 0x09, 0x38, 0x95, 0x01, 0x81, 0x02, 0xc0};
	reset(abswheel, sizeof(abswheel), 1, 1);
	KT_EXPECT(strstr(attach(&ums_ca, "ums0"), ": 2 buttons\n") != nullptr);
	KT_EXPECT_EQ(ums_ca.ca_detach(&self, 0), 0);
	// The match: a pointer or a digitizer, not the excluded pad nor a
	// keyboard.
	struct uhidev_child_args uha = {&uiaa, &parent, 0};
	reset(pan, sizeof(pan), 0x077d, 0x0410);
	KT_EXPECT_EQ(ums_ca.ca_match(nullptr, nullptr, &uha), UMATCH_NONE);
	reset(pan, sizeof(pan), 0x077d, 0x0411);
	KT_EXPECT_EQ(ums_ca.ca_match(nullptr, nullptr, &uha), 3);
	reset(pan, sizeof(pan), 0x077e, 0x0410);
	KT_EXPECT_EQ(ums_ca.ca_match(nullptr, nullptr, &uha), 3);
	reset(kbd_desc, sizeof(kbd_desc), 1, 1);
	KT_EXPECT_EQ(ums_ca.ca_match(nullptr, nullptr, &uha), UMATCH_NONE);
}

// A reading is ten output reports, then the feature report: a failed
// report at any step ends the reading there, nothing more sent and no
// feature read, the sensor invalid until the next good reading. Feature
// reports of 32 to 256 bytes and output reports up to 32 make sensors;
// 31 bytes of feature do not. The humidity at a numerator of exactly 0
// is 0 %, valid.
KTEST(hidkids, thermometer_readings_end_at_a_failed_report)
{
	struct uthum_softc *sc = thum(8, 32, SIG_TEMPER);
	KT_ASSERT_EQ(nsensors, 1);
	feature[0] = 0x19;
	feature[1] = 0x80;
	for (int step = 1; step <= 10; step++) {
		nsends = 0;
		const int sent = nsends, reads = nfeatures;
		send_fails_at = sent + step;
		uthum_refresh(sc->sc_sme, sensors[0]);
		KT_EXPECT_EQ(sensors[0]->ed_state, (uint32_t)ENVSYS_SINVALID);
		KT_EXPECT_EQ(nsends, sent + step);
		KT_EXPECT_EQ(nfeatures, reads);
		send_fails_at = 0;
		uthum_refresh(sc->sc_sme, sensors[0]);
		KT_EXPECT_EQ(sensors[0]->ed_state, (uint32_t)ENVSYS_SVALID);
		KT_EXPECT_EQ(sensors[0]->ed_cur, 298650000);
		KT_EXPECT_EQ(nsends, sent + step + 10);
		KT_EXPECT_EQ(nfeatures, reads + 1);
	}
	(void)uthum_ca.ca_detach(&self, 0);
	// The type read failing at its command: an unknown sensor, none made.
	nsensors = registered = 0;
	reset(thum_desc, thum_descriptor(8, 32), 0x1130, 0x660c);
	uiaa.device = nullptr;
	memcpy(feature, SIG_TEMPER, 8);
	send_fails_at = 2;
	(void)attach(&uthum_ca, "uthum0");
	KT_EXPECT_EQ(softc.th.sc_sensortype, UTHUM_TYPE_UNKNOWN);
	KT_EXPECT_EQ(softc.th.sc_num_sensors, 0);
	KT_EXPECT_EQ(nsends, 2);
	KT_EXPECT_EQ(nfeatures, 0);
	KT_EXPECT_EQ(registered, 0);
	(void)uthum_ca.ca_detach(&self, 0);
	// The sizes at their bounds.
	static const struct {
		int osize, fsize, sensors;
	} sizes[] = {{8, 31, 0}, {32, 32, 1}, {8, 256, 1}, {32, 256, 1}};
	for (const auto &z : sizes) {
		nsensors = registered = 0;
		sc = thum(z.osize, z.fsize, SIG_TEMPER);
		KT_EXPECT_EQ(sc->sc_num_sensors, z.sensors);
		KT_EXPECT_EQ(registered, z.sensors);
		KT_EXPECT_EQ(nsends, z.sensors ? 10 : 0);
		if (z.sensors != 0)
			KT_EXPECT_EQ(sends[0].len, z.osize);
		(void)uthum_ca.ca_detach(&self, 0);
	}
	// SHT1x at -37.05 C and 115 ticks: a numerator of 0, so 0 %.
	nsensors = registered = 0;
	sc = thum(8, 32, SIG_SHT1X);
	KT_ASSERT_EQ(nsensors, 2);
	feature[0] = 0x01;
	feature[1] = 0x87;
	feature[2] = 0x00;
	feature[3] = 0x73;
	uthum_refresh(sc->sc_sme, sensors[0]);
	KT_EXPECT_EQ(sensors[0]->ed_cur, 236100000);
	KT_EXPECT_EQ(sensors[1]->ed_state, (uint32_t)ENVSYS_SVALID);
	KT_EXPECT_EQ(sensors[1]->ed_cur, 0);
	// One tick fewer: below 0, invalid.
	feature[3] = 0x72;
	uthum_refresh(sc->sc_sme, sensors[0]);
	KT_EXPECT_EQ(sensors[1]->ed_state, (uint32_t)ENVSYS_SINVALID);
	(void)uthum_ca.ca_detach(&self, 0);
	// Deactivated: dying, the answer 0 either way.
	sc = thum(8, 32, SIG_TEMPER);
	KT_EXPECT_EQ(uthum_ca.ca_activate(&self, (enum devact_t)1), 0);
	KT_EXPECT_EQ(sc->sc_dying, 0);
	KT_EXPECT_EQ(uthum_ca.ca_activate(&self, DVACT_DEACTIVATE), 0);
	KT_EXPECT_EQ(sc->sc_dying, 1);
	(void)uthum_ca.ca_detach(&self, 0);
}

// Each child takes the application collections of its kind at priority
// 3, by an input report inside them; the thermometer by its ids at the
// vendor-and-product priority; the excluded pad is no mouse.
KTEST(hidkids, children_match_their_collections)
{
	struct C {
		uint8_t page, usage;
		uint16_t vendor, product;
		int kbd, ms, ts, th;
	};
	static const C cases[] = {
		{0x01, 0x06, 1, 1, 3, 0, 0, 0},		// keyboard
		{0x01, 0x02, 1, 1, 0, 3, 0, 0},		// mouse
		{0x01, 0x01, 1, 1, 0, 3, 0, 0},		// pointer
		{0x0d, 0x02, 1, 1, 0, 3, 0, 0},		// pen
		{0x0d, 0x04, 1, 1, 0, 0, 3, 0},		// touch screen
		{0x0d, 0x22, 1, 1, 0, 0, 3, 0},		// finger
		{0x01, 0x05, 1, 1, 0, 0, 0, 0},		// game pad
		{0x01, 0x02, 0x077d, 0x0410, 0, 0, 0, 0},	// the excluded pad
		{0x01, 0x02, 0x077d, 0x0411, 0, 3, 0, 0},
		{0xff, 0x01, 0x1130, 0x660c, 0, 0, 0, UMATCH_VENDOR_PRODUCT},
		{0xff, 0x01, 0x1130, 0x660d, 0, 0, 0, 0},
	};
	for (const C &c : cases) {
		const uint8_t d[] = {0x05, c.page, 0x09, c.usage, 0xa1, 0x01,
		    0x75, 0x08, 0x95, 0x01, 0x81, 0x02, 0xc0};
		reset(d, sizeof(d), c.vendor, c.product);
		struct uhidev_child_args uha = {&uiaa, &parent, 0};
		KT_EXPECT_EQ(ukbd_ca.ca_match(nullptr, nullptr, &uha), c.kbd);
		KT_EXPECT_EQ(ums_ca.ca_match(nullptr, nullptr, &uha), c.ms);
		KT_EXPECT_EQ(uts_ca.ca_match(nullptr, nullptr, &uha), c.ts);
		KT_EXPECT_EQ(uthum_ca.ca_match(nullptr, nullptr, &uha), c.th);
		// The collection's input under another report id is not it.
		struct uhidev_child_args other = {&uiaa, &parent, 1};
		KT_EXPECT_EQ(ukbd_ca.ca_match(nullptr, nullptr, &other), 0);
		KT_EXPECT_EQ(ums_ca.ca_match(nullptr, nullptr, &other), 0);
		KT_EXPECT_EQ(uts_ca.ca_match(nullptr, nullptr, &other), 0);
	}
}
