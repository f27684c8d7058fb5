// The Bluetooth keyboard and mouse attached to report descriptors as the
// HID device would offer them, their reports handed to the input routine
// they installed, and what they send (LED reports) and pass on (key and
// pointer events) recorded here.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "lib/libkern/libkern.h"
#include "dev/bluetooth/bthidev.h"
#include "dev/bluetooth/btkbd.h"
#include "dev/bluetooth/btms.h"
#include "dev/wscons/wskbdvar.h"
#include "dev/wscons/wsmousevar.h"
#include "tests/dev/usb/usb_test_env.h"
#include "tests/runner/ktest.h"

namespace {

// Output reports sent and events passed on.
uint8_t sent[16];
int nsent;
int keys[64], nkeys;
struct ptr {
	u_int btns;
	int x, y, z, w;
} ptrs[16];
int nptrs;

struct device fake_child;	// the keyboard and pointer classes' place
struct device self;
union {
	struct btkbd_softc kbd;
	struct btms_softc ms;
	uint8_t pad[1024];
} softc;
struct bthidev_attach_args ba;

int
record_output(struct bthidev *, uint8_t *data, int len)
{
	if (nsent < 16 && len == 1)
		sent[nsent++] = data[0];
	return 0;
}

// Attaches the driver to the descriptor for report identifier 1; what it
// printed.
const char *
attach(struct cfattach *ca, const char *name, const uint8_t *desc, int len)
{
	(void)usbenv_console();
	nsent = nkeys = nptrs = 0;
	memset(&self, 0, sizeof(self));
	memset(&softc, 0, sizeof(softc));
	self.dv_flags = DVF_ACTIVE;
	self.dv_private = &softc;
	snprintf(self.dv_xname, sizeof(self.dv_xname), "%s", name);
	ba = {};
	ba.ba_desc = desc;
	ba.ba_dlen = len;
	ba.ba_id = 1;
	ba.ba_output = record_output;
	KT_EXPECT(ca->ca_match(nullptr, nullptr, &ba) > 0);
	ca->ca_attach(nullptr, &self, &ba);
	return usbenv_console();
}

void
report(const uint8_t *r, int len)
{
	KT_ASSERT(ba.ba_input != nullptr);
	ba.ba_input((struct bthidev *)&softc, const_cast<uint8_t *>(r), len);
}

constexpr u_int UP = 1, DOWN = 2;

int
key(u_int type, int code)
{
	return (int)type << 8 | code;
}

} // namespace

// The stand-in classes.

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

// The USB keyboard beside these may offer itself as the console's.
void
wskbd_cnattach(const struct wskbd_consops *, void *, const struct wskbd_mapdata *)
{
}

void
wskbd_cndetach(void)
{
}

void
wsmouse_input(struct device *, u_int btns, int x, int y, int z, int w, u_int)
{
	if (nptrs < 16)
		ptrs[nptrs++] = {btns, x, y, z, w};
}

int
wsmousedevprint(void *, const char *)
{
	return 0;
}

namespace {

// The boot keyboard under report identifier 1: eight modifier bits, a
// constant byte, six key codes; LEDs Num, Caps and Scroll in bits 0-2 of
// the output report.
const uint8_t kbd_desc[] = {0x05, 0x01, 0x09, 0x06, 0xa1, 0x01, 0x85, 0x01,
	0x05, 0x07, 0x19, 0xe0, 0x29, 0xe7, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x08,
	0x81, 0x02, 0x95, 0x01, 0x75, 0x08, 0x81, 0x01,
	0x95, 0x03, 0x75, 0x01, 0x05, 0x08, 0x19, 0x01, 0x29, 0x03, 0x91, 0x02,
	0x95, 0x01, 0x75, 0x05, 0x91, 0x01,
	0x95, 0x06, 0x75, 0x08, 0x15, 0x00, 0x26, 0xff, 0x00, 0x05, 0x07, 0x19, 0x00, 0x29, 0xff,
	0x81, 0x00, 0xc0};

// Num Lock in bit 0, a 2-bit Caps Lock field in bits 1-2, Scroll Lock in
// bit 3.
const uint8_t wide_caps_desc[] = {0x05, 0x01, 0x09, 0x06, 0xa1, 0x01, 0x85, 0x01,
	0x05, 0x07, 0x19, 0xe0, 0x29, 0xe7, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x08,
	0x81, 0x02,
	0x05, 0x08, 0x09, 0x01, 0x75, 0x01, 0x95, 0x01, 0x91, 0x02,
	0x09, 0x02, 0x75, 0x02, 0x91, 0x02, 0x09, 0x03, 0x75, 0x01, 0x91, 0x02,
	0x95, 0x06, 0x75, 0x08, 0x15, 0x00, 0x26, 0xff, 0x00, 0x05, 0x07, 0x19, 0x00, 0x29, 0xff,
	0x81, 0x00, 0xc0};

// Two key arrays.
const uint8_t two_arrays_desc[] = {0x05, 0x01, 0x09, 0x06, 0xa1, 0x01, 0x85, 0x01,
	0x95, 0x03, 0x75, 0x08, 0x15, 0x00, 0x26, 0xff, 0x00, 0x05, 0x07, 0x19, 0x00, 0x29, 0xff,
	0x81, 0x00, 0x81, 0x00, 0xc0};

// A key array of 16-bit codes.
const uint8_t wide_keys_desc[] = {0x05, 0x01, 0x09, 0x06, 0xa1, 0x01, 0x85, 0x01,
	0x95, 0x03, 0x75, 0x10, 0x15, 0x00, 0x26, 0xff, 0x00, 0x05, 0x07, 0x19, 0x00, 0x29, 0xff,
	0x81, 0x00, 0xc0};

// 2-bit modifiers; nine modifiers; seven key codes; key codes after a
// 4-bit pad.
const uint8_t wide_mod_desc[] = {0x05, 0x01, 0x09, 0x06, 0xa1, 0x01, 0x85, 0x01,
	0x05, 0x07, 0x19, 0xe0, 0x29, 0xe7, 0x15, 0x00, 0x25, 0x01, 0x75, 0x02, 0x95, 0x08,
	0x81, 0x02, 0xc0};
const uint8_t nine_mod_desc[] = {0x05, 0x01, 0x09, 0x06, 0xa1, 0x01, 0x85, 0x01,
	0x05, 0x07, 0x19, 0xe0, 0x29, 0xe8, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x09,
	0x81, 0x02, 0xc0};
const uint8_t seven_keys_desc[] = {0x05, 0x01, 0x09, 0x06, 0xa1, 0x01, 0x85, 0x01,
	0x95, 0x07, 0x75, 0x08, 0x15, 0x00, 0x26, 0xff, 0x00, 0x05, 0x07, 0x19, 0x00, 0x29, 0xff,
	0x81, 0x00, 0xc0};
const uint8_t unaligned_desc[] = {0x05, 0x01, 0x09, 0x06, 0xa1, 0x01, 0x85, 0x01,
	0x75, 0x04, 0x95, 0x01, 0x81, 0x01,
	0x95, 0x06, 0x75, 0x08, 0x15, 0x00, 0x26, 0xff, 0x00, 0x05, 0x07, 0x19, 0x00, 0x29, 0xff,
	0x81, 0x00, 0xc0};

} // namespace

KTEST(btkids, keyboard_reports_become_key_events_in_order)
{
	(void)attach(&btkbd_ca, "btkbd0", kbd_desc, sizeof(kbd_desc));
	struct btkbd_softc *sc = &softc.kbd;
	KT_EXPECT_EQ(sc->sc_nmod, 8);
	KT_EXPECT_EQ(sc->sc_nkeycode, 6);
	sc->sc_wskbd = &fake_child;
	// Not enabled: nothing.
	static const uint8_t shift_a[] = {0x02, 0, 0x04};
	report(shift_a, 3);
	KT_EXPECT_EQ(nkeys, 0);
	KT_EXPECT_EQ(btkbd_enable(sc, 1), 0);
	static const struct {
		uint8_t r[8];
		int n;
		int keys[8];
	} steps[] = {
		{{0, 0, 0, 0, 0, 0, 0, 0}, 0, {}},
		// Left Shift and 0x04: the modifier first.
		{{0x02, 0, 0x04}, 2, {key(DOWN, 0xe1), key(DOWN, 0x04)}},
		// The roll-over error changes nothing.
		{{0, 0, 1, 1, 1, 1, 1, 1}, 0, {}},
		{{0x02, 0, 0x04, 0x05}, 1, {key(DOWN, 0x05)}},
		// Releases before presses.
		{{0x02, 0, 0x05, 0x06}, 2, {key(UP, 0x04), key(DOWN, 0x06)}},
		{{0, 0, 0, 0, 0, 0, 0, 0}, 3, {key(UP, 0xe1), key(UP, 0x05), key(UP, 0x06)}},
	};
	for (const auto &s : steps) {
		nkeys = 0;
		report(s.r, 8);
		KT_ASSERT_EQ(nkeys, s.n);
		for (int i = 0; i < s.n; i++)
			KT_EXPECT_EQ(keys[i], s.keys[i]);
	}
	// A report cut short: the codes past it read as none.
	nkeys = 0;
	static const uint8_t cut[] = {0, 0, 0x1e, 0x1f, 0x20};
	report(cut, 4);
	KT_ASSERT_EQ(nkeys, 2);
	KT_EXPECT_EQ(keys[0], key(DOWN, 0x1e));
	KT_EXPECT_EQ(keys[1], key(DOWN, 0x1f));
	// LEDs: one report for two equal settings.
	btkbd_set_leds(sc, WSKBD_LED_NUM);
	btkbd_set_leds(sc, WSKBD_LED_NUM);
	KT_ASSERT_EQ(nsent, 1);
	KT_EXPECT_EQ(sent[0], 0x01);
	int leds = WSKBD_LED_CAPS | WSKBD_LED_SCROLL;
	KT_EXPECT_EQ(btkbd_ioctl(sc, 0x8004570B, &leds, 0, nullptr), 0);
	KT_ASSERT_EQ(nsent, 2);
	KT_EXPECT_EQ(sent[1], 0x06);
	leds = 0;
	KT_EXPECT_EQ(btkbd_ioctl(sc, 0x4004570C, &leds, 0, nullptr), 0);
	KT_EXPECT_EQ(leds, WSKBD_LED_CAPS | WSKBD_LED_SCROLL);
	u_int type = 0;
	KT_EXPECT_EQ(btkbd_ioctl(sc, 0x40045700, &type, 0, nullptr), 0);
	KT_EXPECT_EQ(type, 21u);
	KT_EXPECT_EQ(btkbd_ioctl(sc, 0x20005701, nullptr, 0, nullptr), EPASSTHROUGH);
	sc->sc_wskbd = nullptr;
	KT_EXPECT_EQ(btkbd_ca.ca_detach(&self, 0), 0);
}

KTEST(btkids, keyboard_leds_and_refused_descriptors)
{
	// A 2-bit Caps Lock field is left out of the byte sent.
	(void)attach(&btkbd_ca, "btkbd0", wide_caps_desc, sizeof(wide_caps_desc));
	btkbd_set_leds(&softc.kbd, WSKBD_LED_CAPS | WSKBD_LED_SCROLL | WSKBD_LED_NUM);
	KT_ASSERT_EQ(nsent, 1);
	KT_EXPECT_EQ(sent[0], 0x09);
	static const struct {
		const uint8_t *desc;
		int len;
		const char *why;
	} bad[] = {
		{two_arrays_desc, sizeof(two_arrays_desc), "multiple key code arrays\n\n"},
		{wide_keys_desc, sizeof(wide_keys_desc), "key code size != 8\n"},
		{wide_mod_desc, sizeof(wide_mod_desc), "bad modifier size\n"},
		{nine_mod_desc, sizeof(nine_mod_desc), "too many modifier keys\n"},
		{seven_keys_desc, sizeof(seven_keys_desc), "too many key codes\n"},
		{unaligned_desc, sizeof(unaligned_desc), "key codes not on byte boundary\n"},
	};
	for (const auto &b : bad) {
		const char *out = attach(&btkbd_ca, "btkbd0", b.desc, b.len);
		KT_EXPECT(strstr(out, b.why) != nullptr);
		KT_EXPECT(softc.kbd.sc_wskbd == nullptr);
	}
}

namespace {

// Three buttons, X, Y and a wheel; optionally an AC Pan control after them.
const uint8_t wheel_desc[] = {0x05, 0x01, 0x09, 0x02, 0xa1, 0x01, 0x85, 0x01,
	0x05, 0x09, 0x19, 0x01, 0x29, 0x03, 0x25, 0x01, 0x75, 0x01, 0x95, 0x03, 0x81, 0x02,
	0x75, 0x05, 0x95, 0x01, 0x81, 0x01,
	0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x09, 0x38, 0x15, 0x81, 0x25, 0x7f, 0x75, 0x08,
	0x95, 0x03, 0x81, 0x06, 0xc0};
const uint8_t pan_desc[] = {0x05, 0x01, 0x09, 0x02, 0xa1, 0x01, 0x85, 0x01,
	0x05, 0x09, 0x19, 0x01, 0x29, 0x03, 0x25, 0x01, 0x75, 0x01, 0x95, 0x03, 0x81, 0x02,
	0x75, 0x05, 0x95, 0x01, 0x81, 0x01,
	0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x09, 0x38, 0x15, 0x81, 0x25, 0x7f, 0x75, 0x08,
	0x95, 0x03, 0x81, 0x06,
	0x05, 0x0c, 0x0a, 0x38, 0x02, 0x95, 0x01, 0x81, 0x06, 0xc0};
// Two buttons, X and Y.
const uint8_t two_desc[] = {0x05, 0x01, 0x09, 0x02, 0xa1, 0x01, 0x85, 0x01,
	0x05, 0x09, 0x19, 0x01, 0x29, 0x02, 0x25, 0x01, 0x75, 0x01, 0x95, 0x02, 0x81, 0x02,
	0x75, 0x06, 0x95, 0x01, 0x81, 0x01,
	0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x15, 0x81, 0x25, 0x7f, 0x75, 0x08,
	0x95, 0x02, 0x81, 0x06, 0xc0};
// An absolute X.
const uint8_t abs_desc[] = {0x05, 0x01, 0x09, 0x02, 0xa1, 0x01, 0x85, 0x01,
	0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x15, 0x81, 0x25, 0x7f, 0x75, 0x08,
	0x95, 0x02, 0x81, 0x02, 0xc0};
// An absolute wheel.
const uint8_t abs_wheel_desc[] = {0x05, 0x01, 0x09, 0x02, 0xa1, 0x01, 0x85, 0x01,
	0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x15, 0x81, 0x25, 0x7f, 0x75, 0x08,
	0x95, 0x02, 0x81, 0x06, 0x09, 0x38, 0x95, 0x01, 0x81, 0x02, 0xc0};

} // namespace

KTEST(btkids, mouse_attach_lines)
{
	static const struct {
		const uint8_t *desc;
		int len;
		const char *line;
		bool attached;
	} cases[] = {
		{pan_desc, sizeof(pan_desc), ": 3 buttons, W and Z dirs.\n", true},
		{wheel_desc, sizeof(wheel_desc), ": 3 buttons and Z dir.\n", true},
		{two_desc, sizeof(two_desc), ": 2 buttons.\n", true},
		{abs_desc, sizeof(abs_desc), "X report 0x0002 not supported\n", false},
		{abs_wheel_desc, sizeof(abs_wheel_desc), "Wheel report 0x0002 ignored\n", true},
	};
	for (const auto &c : cases) {
		const char *out = attach(&btms_ca, "btms0", c.desc, c.len);
		KT_EXPECT(strstr(out, c.line) != nullptr);
		KT_EXPECT_EQ(ba.ba_input != nullptr, true);
		if (c.attached)
			KT_EXPECT(strstr(out, " button") != nullptr);
	}
	KT_EXPECT(!(softc.ms.sc_flags & BTMS_HASZ));
}

KTEST(btkids, mouse_reports_buttons_wheel_and_enable)
{
	(void)attach(&btms_ca, "btms0", pan_desc, sizeof(pan_desc));
	struct btms_softc *sc = &softc.ms;
	sc->sc_wsmouse = &fake_child;
	static const uint8_t none[] = {0x02, 0, 0, 0, 0};
	report(none, 5);
	KT_EXPECT_EQ(nptrs, 0);
	KT_EXPECT_EQ(btms_wsmouse_enable(sc), 0);
	KT_EXPECT_EQ(btms_wsmouse_enable(sc), EBUSY);
	static const struct {
		uint8_t r[5];
		u_int btns;
		int x, y, z, w;
	} steps[] = {
		// The second button is wscons button 3 (bit 2), the third bit 1.
		{{0x02, 0, 0, 0, 0}, 0x4, 0, 0, 0, 0},
		{{0x04, 0, 0, 0, 0}, 0x2, 0, 0, 0, 0},
		// A wheel step of +1 is Z = -1; Y is negated; pan is W.
		{{0x01, 0x05, 0xfd, 0x01, 0x02}, 0x1, 5, 3, -1, 2},
	};
	for (const auto &s : steps) {
		nptrs = 0;
		report(s.r, 5);
		KT_ASSERT_EQ(nptrs, 1);
		KT_EXPECT_EQ(ptrs[0].btns, s.btns);
		KT_EXPECT_EQ(ptrs[0].x, s.x);
		KT_EXPECT_EQ(ptrs[0].y, s.y);
		KT_EXPECT_EQ(ptrs[0].z, s.z);
		KT_EXPECT_EQ(ptrs[0].w, s.w);
	}
	// No motion and the same buttons: nothing; a report cut after the
	// buttons moves nothing.
	nptrs = 0;
	static const uint8_t same[] = {0x01, 0, 0, 0, 0};
	report(same, 5);
	report(same, 1);
	KT_EXPECT_EQ(nptrs, 0);
	u_int type = 0;
	KT_EXPECT_EQ(btms_wsmouse_ioctl(sc, 0x40045720, &type, 0, nullptr), 0);
	KT_EXPECT_EQ(type, 14u);
	KT_EXPECT_EQ(btms_wsmouse_ioctl(sc, 0x40045721, &type, 0, nullptr), EPASSTHROUGH);
	btms_wsmouse_disable(sc);
	KT_EXPECT_EQ(btms_wsmouse_enable(sc), 0);
	sc->sc_wsmouse = nullptr;
	KT_EXPECT_EQ(btms_ca.ca_detach(&self, 0), 0);
}

// Bounded random reports of every length to both children: key events
// are presses and releases of codes a byte holds, pointer events carry
// only the three buttons the descriptor has.
KTEST(btkids, random_reports_leave_both_children_sound)
{
	static const struct {
		struct cfattach *ca;
		const char *name;
		const uint8_t *desc;
		int len;
	} kids[] = {
		{&btkbd_ca, "btkbd0", kbd_desc, sizeof(kbd_desc)},
		{&btms_ca, "btms0", pan_desc, sizeof(pan_desc)},
	};
	uint32_t seed = 0x1d2c3b4a;
	for (const auto &k : kids) {
		(void)attach(k.ca, k.name, k.desc, k.len);
		if (k.ca == &btkbd_ca) {
			softc.kbd.sc_wskbd = &fake_child;
			KT_EXPECT_EQ(btkbd_enable(&softc.kbd, 1), 0);
		} else {
			softc.ms.sc_wsmouse = &fake_child;
			KT_EXPECT_EQ(btms_wsmouse_enable(&softc.ms), 0);
		}
		uint8_t r[16];
		for (int i = 0; i < 2000; i++) {
			seed ^= seed << 13;
			seed ^= seed >> 17;
			seed ^= seed << 5;
			const int len = (int)(seed % sizeof(r));
			for (int j = 0; j < len; j++) {
				seed ^= seed << 13;
				seed ^= seed >> 17;
				seed ^= seed << 5;
				r[j] = (uint8_t)seed;
			}
			nkeys = nptrs = 0;
			report(r, len);
			// A code past a byte would show in the type.
			for (int j = 0; j < nkeys; j++)
				KT_ASSERT((keys[j] >> 8) == (int)UP || (keys[j] >> 8) == (int)DOWN);
			for (int j = 0; j < nptrs; j++)
				KT_ASSERT((ptrs[j].btns & ~7u) == 0);
		}
		if (k.ca == &btkbd_ca)
			softc.kbd.sc_wskbd = nullptr;
		else
			softc.ms.sc_wsmouse = nullptr;
		KT_EXPECT_EQ(k.ca->ca_detach(&self, 0), 0);
	}
}

namespace {

// The modifier byte alone reaches its last bit; a full set of six codes
// losing its last one releases that key only; an empty report releases
// all, the modifier first.
KTEST(btkids, keyboard_reports_of_one_byte_and_a_full_set_of_codes)
{
	(void)attach(&btkbd_ca, "btkbd0", kbd_desc, sizeof(kbd_desc));
	struct btkbd_softc *sc = &softc.kbd;
	sc->sc_wskbd = &fake_child;
	KT_EXPECT_EQ(btkbd_enable(sc, 1), 0);
	static const struct {
		uint8_t r[8];
		int len;
		int n;
		int keys[8];
	} steps[] = {
		{{0x80}, 1, 1, {key(DOWN, 0xe7)}},
		{{0x80, 0, 4, 5, 6, 7, 8, 9}, 8, 6,
		    {key(DOWN, 4), key(DOWN, 5), key(DOWN, 6), key(DOWN, 7), key(DOWN, 8), key(DOWN, 9)}},
		{{0x80, 0, 4, 5, 6, 7, 8, 0}, 8, 1, {key(UP, 9)}},
		{{0}, 1, 6, {key(UP, 0xe7), key(UP, 4), key(UP, 5), key(UP, 6), key(UP, 7), key(UP, 8)}},
	};
	for (const auto &s : steps) {
		nkeys = 0;
		report(s.r, s.len);
		KT_ASSERT_EQ(nkeys, s.n);
		for (int i = 0; i < s.n; i++)
			KT_EXPECT_EQ(keys[i], s.keys[i]);
	}
	sc->sc_wskbd = nullptr;
	KT_EXPECT_EQ(btkbd_ca.ca_detach(&self, 0), 0);
}

} // namespace
