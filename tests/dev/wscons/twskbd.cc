// Test keyboards: two parents that each offer a wskbd at wskbddev.

#include "tests/dev/wscons/twskbd.h"
#include "dev/wscons/wsconsio.h"
#include "lib/libkern/libkern.h"
#include "sys/errno.h"
#include "sys/systm.h"

// Two keyboards share one set of access operations, and each callback finds its own record in
// tkbds through the cookie given at attach. Key events enter either from tkbd_keys or from the
// TKBD_KEY request, and both end in wskbd_input on the attached child. The class calls back into
// the record to enable the keyboard, set LEDs or ring the bell. twskbd_attach does not start
// autoconfiguration itself, so that must already be done.
struct tkbd tkbds[2];
int tkbd_console;
struct cfdriver wskbd_cd = {{}, {}, nullptr, "wskbd", DV_DULL, 0, nullptr};

namespace {

constexpr keysym_t
KC(int n)
{
	return KS_KEYCODE(n);
}

// Each entry opens with a KC key code, followed by an optional command word and then the symbols.
// Key TK_2 gives '2' plain and '@' shifted, while TK_SCREEN1 has the command word 0xf401 ahead of
// its ordinary symbol 0xf301.
const keysym_t tk_map[] = {
	KC(TK_SHIFT), 0xf101, KC(TK_CAPS), 0xf105, KC(TK_CTRL), 0xf103, KC(TK_ALT), 0xf107,
	KC(TK_A), 'a', KC(TK_2), '2', '@', KC(TK_ACUTE), 0x0301, KC(TK_E), 'e', KC(TK_8), '8',
	KC(TK_SCREEN1), 0xf401, 0xf301, KC(TK_CMD1), 0xf10e, KC(TK_CMD2), 0xf10f,
	KC(TK_HOLD), 0xf10c, KC(TK_RETURN), '\r', KC(TK_SCREEN0), 0xf400, 0xf300,
	KC(TK_DEBUG), 0xf420, 0xf30a, KC(TK_RESET), 0xf421, 'r', KC(TK_CLOSE), 0xf422, 'c',
	KC(TK_PARAM), 0xf423, '1', KC(TK_PARAM + 1), 0xf424, '2', KC(TK_PARAM + 2), 0xf425, '3',
	KC(TK_PARAM + 3), 0xf426, '4', KC(TK_PARAM + 4), 0xf427, '5', KC(TK_PARAM + 5), 0xf428, '6',
	KC(TK_PARAM + 6), 0xf429, '7', KC(TK_PARAM + 7), 0xf42a, '8', KC(TK_PARAM + 8), 0xf42b, '9',
};
// Only the difference from the base layout is listed: TK_A gives 'q' here and the other keys come
// from TK_LAYOUT.
const keysym_t tk_map_q[] = {KC(TK_A), 'q'};

// Sizes count keysym words, not keys. The entry with a null map ends the list and must stay last.
const struct wscons_keydesc tk_descs[] = {
	{TK_LAYOUT, 0, sizeof(tk_map) / sizeof(tk_map[0]), tk_map},
	{TK_LAYOUT_Q, TK_LAYOUT, sizeof(tk_map_q) / sizeof(tk_map_q[0]), tk_map_q},
	{0, 0, 0, nullptr},
};
} // namespace

const struct wskbd_mapdata tk_mapdata = {tk_descs, TK_LAYOUT};

namespace {

int
tk_enable(void *c, int on)
{
	auto *k = (struct tkbd *)c;
	k->enabled = on;
	// Counts calls in both directions: one enable and one disable leave enables at 2 and enabled
	// at 0.
	k->enables++;
	return 0;
}

void
tk_set_leds(void *c, int leds)
{
	auto *k = (struct tkbd *)c;
	k->leds = leds;
	k->led_calls++;
}

int
tk_ioctl(void *c, u_long cmd, void *data, int, struct lwp *)
{
	auto *k = (struct tkbd *)c;
	if (cmd == TKBD_KEY) {
		// A program presses keys through the driver, as its hardware would.
		const auto *key = (const struct tkey *)data;
		// The event goes to the child of the keyboard that received the request, before the
		// request returns.
		wskbd_input(k->wskbd, key->type, key->code);
		return 0;
	}
	// Only the bell is handled here; other requests go back to the class as not ours.
	if (cmd != WSKBDIO_COMPLEXBELL)
		return EPASSTHROUGH;
	k->bells++;
	k->last_bell = *(struct wskbd_bell_data *)data;
	return 0;
}

const struct wskbd_accessops tk_accessops = {tk_enable, tk_set_leds, tk_ioctl};

const struct cfiattrdata wskbddev_iattr = {"wskbddev", 0, nullptr};
const struct cfiattrdata *const tkbd_attrs[] = {&wskbddev_iattr, nullptr};
struct cfdriver tkbd_cd = {{}, {}, nullptr, "tkbd", DV_DULL, 0, tkbd_attrs};

int
tkbd_match(device_t, cfdata_t, void *)
{
	return 1;
}

void
tkbd_attach(device_t, device_t self, void *)
{
	struct tkbd *k = &tkbds[device_unit(self)];
	// Only unit 0 can be the console, and only if tkbd_console was set before attaching. The unit
	// number also picks the record, so units must stay below 2.
	struct wskbddev_attach_args a = {tkbd_console && device_unit(self) == 0, &tk_mapdata,
		&tk_accessops, k};
	k->wskbd = config_found_ia(self, "wskbddev", &a, wskbddevprint);
}

struct cfattach tkbd_ca = {"tkbd", {}, sizeof(struct device), 0, tkbd_match, tkbd_attach,
	nullptr, nullptr, nullptr, nullptr};

// One locator pair per keyboard; the second number is the multiplexer to join.
int wskbd_locs[2][2] = {{-1, -1}, {-1, -1}};
const struct cfparent wskbd_pspec[2] = {{"wskbddev", "tkbd", 0}, {"wskbddev", "tkbd", 1}};
// Units and parents are fixed instead of starred, so wskbd 0 always sits on tkbd 0 and wskbd 1 on
// tkbd 1. Tests rely on this when they address a keyboard by unit.
struct cfdata tk_cfdata[] = {
	{"tkbd", "tkbd", 0, FSTATE_NOTFOUND, nullptr, 0, nullptr},
	{"tkbd", "tkbd", 1, FSTATE_NOTFOUND, nullptr, 0, nullptr},
	{"wskbd", "wskbd", 0, FSTATE_NOTFOUND, wskbd_locs[0], 0, &wskbd_pspec[0]},
	{"wskbd", "wskbd", 1, FSTATE_NOTFOUND, wskbd_locs[1], 0, &wskbd_pspec[1]},
	{nullptr, nullptr, 0, 0, nullptr, 0, nullptr},
};

} // namespace

void
twskbd_attach(int mux0, int mux1)
{
	// The records are cleared before attaching because tkbd_attach stores the child device in
	// them.
	memset(tkbds, 0, sizeof(tkbds));
	wskbd_locs[0][1] = mux0;
	wskbd_locs[1][1] = mux1;
	KASSERT(config_cfdriver_attach(&tkbd_cd) == 0);
	KASSERT(config_cfdriver_attach(&wskbd_cd) == 0);
	KASSERT(config_cfattach_attach("tkbd", &tkbd_ca) == 0);
	KASSERT(config_cfattach_attach("wskbd", &wskbd_ca) == 0);
	KASSERT(config_cfdata_attach(tk_cfdata, 0) == 0);
	KASSERT(config_attach_pseudo(&tk_cfdata[0]) != nullptr);
	KASSERT(config_attach_pseudo(&tk_cfdata[1]) != nullptr);
	KASSERT(tkbds[0].wskbd != nullptr && tkbds[1].wskbd != nullptr);
}

// Events are delivered one by one in array order, so a modifier must come before the key it
// changes and needs its own release. The keyboards must be attached first.
void
tkbd_keys(int unit, const struct tkey *keys, int n)
{
	for (int i = 0; i < n; i++)
		wskbd_input(tkbds[unit].wskbd, keys[i].type, keys[i].code);
}
