// The key matrix on the board FPGA's model: keys held in the model raise
// board interrupt 8; the callouts (run by the test, one tick count each)
// scan, debounce and report them as wskbd events (a recorder here).

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/device.h"
#include "sys/intr.h"
#include "sys/callout.h"
#include "sys/hw.h"
#include "lib/libkern/libkern.h"
#include "arch/brimos/g42xxeb/g42xxebvar.h"
#include "arch/brimos/g42xxeb/obiovar.h"
#include "arch/brimos/g42xxeb/kmkbdvar.h"
#include "dev/wscons/wskbdvar.h"
#include "dev/wscons/wsksymvar.h"
#include "dev/wscons/wseventvar.h"
#include "tests/arch/arm/xscale/pxa2x0_env.h"
#include "tests/arch/brimos/g42xxeb/obio_test_env.h"
#include "tests/runner/ktest.h"

// Runs the key matrix driver against the board model with the test in charge of time. The wskbd,
// autoconfiguration and callout functions defined here record what the driver asks for instead of
// doing it. A test calls attach(), enables the keyboard, sets keys with hold() and then steps the
// armed callout with run(); each step is one scan that may re-arm the callout or add to events.
// The recorders are file-wide, so attach() has to come first to clear what an earlier test left.
extern struct cfattach kmkbd_ca;

namespace {

struct event {
	u_int type;
	int value;
};
struct event events[32];
int nevents;

// The one callout the driver arms: what and when.
struct {
	void (*fn)(void *);
	void *arg;
	int ticks;
	bool pending;
} armed;
int elapsed;	// ticks of the callouts run

// A copy of the driver's attach arguments, so that they can still be examined after the attach
// routine has returned.
struct wskbddev_attach_args found;
struct device wskbd_dev;

} // namespace

// Events beyond the array's 32 are dropped and nevents stops there, so a flood of reports cannot
// write past the end.
void
wskbd_input(struct device *, u_int type, int value)
{
	if (nevents < (int)__arraycount(events))
		events[nevents++] = {type, value};
}

int
wskbddevprint(void *, const char *)
{
	return UNCONF;
}

// Returns a fixed device so that a test can check that the driver kept exactly this pointer as its
// wskbd child.
device_t
config_found(device_t, void *aux, cfprint_t)
{
	found = *(const struct wskbddev_attach_args *)aux;
	return &wskbd_dev;
}

void
callout_init(callout_t *, u_int)
{
	armed = {};
}

void
callout_reset(callout_t *, int ticks, void (*fn)(void *), void *arg)
{
	armed = {fn, arg, ticks, true};
}

// Reports whether a callout was waiting. Only the pending flag is cleared; function and ticks stay
// readable in the record.
bool
callout_stop(callout_t *)
{
	const bool was = armed.pending;
	armed.pending = false;
	return was;
}

namespace {

struct obio_softc *obio;
struct kmkbd_softc kbd;
struct device kbd_dev;

// The bit of one key in the model's word, four rows to a column. key(1, 1) is bit 5 and key(4, 3)
// is bit 19; the same number is the value in the key's event.
constexpr uint32_t
key(int column, int row)
{
	return 1u << (4 * column + row);
}

// The bus is attached first because that starts a fresh model. The driver's record is zeroed
// before the attach, and the matrix is emptied last, so each test begins with no key held.
void
attach(void)
{
	obio = obio_test_attach();
	kbd = {};
	kbd_dev = {};
	kbd_dev.dv_private = &kbd;
	strlcpy(kbd_dev.dv_xname, "kmkbd0", sizeof(kbd_dev.dv_xname));
	struct obio_attach_args oba = {obio, obio->sc_iot, (bus_addr_t)-1, G42XXEB_INT_KEY};
	found = {};
	nevents = 0;
	elapsed = 0;
	KT_EXPECT_EQ(kmkbd_ca.ca_match(nullptr, nullptr, &oba), 1);
	kmkbd_ca.ca_attach(nullptr, &kbd_dev, &oba);
	hw_test_hook("g42xxeb_keys", 0);
}

// A set bit means that the board source is masked.
uint16_t
fpga_mask(void)
{
	return (uint16_t)hw_test_hook("g42xxeb_fpga_mask", 0);
}

// The keys the model holds from now on; a board interrupt is taken and
// its soft interrupt served.
void
hold(uint32_t keys)
{
	hw_test_hook("g42xxeb_keys", keys);
	hw_intr_point();
	obio_softint(obio);
}

// Runs the armed callout n times (or until none is armed).
void
run(int n)
{
	for (int i = 0; i < n && armed.pending; i++) {
		// Cleared before the call, because the function may arm itself again and that new request
		// must survive. The ticks are likewise added first, since re-arming overwrites them.
		armed.pending = false;
		elapsed += armed.ticks;
		armed.fn(armed.arg);
	}
}

} // namespace

KTEST(kmkbd, attach_leaves_it_disabled_and_enable_arms_the_interrupt)
{
	attach();
	KT_EXPECT_EQ(kbd.state, KMKBD_DISABLED);
	KT_EXPECT(fpga_mask() & (1u << 8));
	// Board source 8's type field: falling edge.
	KT_EXPECT_EQ((hw_test_hook("g42xxeb_fpga_type", 1) >> 9) & 7, 4);
	KT_EXPECT(found.keymap == &kmkbd_keymapdata);
	KT_EXPECT(found.accessops == &kmkbd_accessops);
	KT_EXPECT(found.accesscookie == &kbd);
	KT_EXPECT_EQ(found.console, 0);
	KT_EXPECT(kbd.wskbddev == &wskbd_dev);
	KT_EXPECT_EQ(kmkbd_accessops.enable(&kbd, 1), 0);
	KT_EXPECT_EQ(kbd.state, KMKBD_IDLE);
	KT_EXPECT_EQ(fpga_mask() & (1u << 8), 0);
	pxa_env_capture(true);
	// Enabling is accepted only from the disabled state. The refusal prints the current state and
	// changes nothing, so the disable below still works.
	KT_EXPECT_EQ(kmkbd_accessops.enable(&kbd, 1), EBUSY);
	pxa_env_capture(false);
	KT_EXPECT_STREQ(pxa_env_console, "kmkbd_enable: bad enable (state=2)\n");
	KT_EXPECT_EQ(kmkbd_accessops.enable(&kbd, 0), 0);
	KT_EXPECT_EQ(kbd.state, KMKBD_DISABLED);
	KT_EXPECT(fpga_mask() & (1u << 8));
}

KTEST(kmkbd, one_key_gives_one_down_after_four_equal_scans_and_its_release_all_up)
{
	attach();
	KT_ASSERT_EQ(kmkbd_accessops.enable(&kbd, 1), 0);
	// Nothing polls an idle matrix.
	const int64_t reads = hw_test_hook("g42xxeb_keys", -1);
	KT_EXPECT(!armed.pending);
	hold(key(1, 1));
	KT_EXPECT_EQ(kbd.state, KMKBD_DEBOUNCE);
	// Passing -1 leaves the held keys alone and returns a count that has grown once the driver has
	// scanned.
	KT_EXPECT(hw_test_hook("g42xxeb_keys", -1) > reads);
	KT_EXPECT(fpga_mask() & (1u << 8));
	KT_EXPECT_EQ(armed.ticks, 2);	// hz / 50
	// The interrupt's own scan was the first of the four. These two callouts make the second and
	// third, and the next one completes the count: three callouts of 2 ticks are the 6 in elapsed.
	run(2);
	KT_EXPECT_EQ(nevents, 0);
	run(1);
	KT_ASSERT_EQ(nevents, 1);
	KT_EXPECT_EQ(events[0].type, WSCONS_EVENT_KEY_DOWN);
	KT_EXPECT_EQ(events[0].value, 5);
	KT_EXPECT_EQ(elapsed, 6);	// 60 ms at hz 100
	KT_EXPECT_EQ(kbd.state, KMKBD_WATCH);
	KT_EXPECT_EQ(armed.ticks, 10);	// hz / 10
	// A key that stays down is polled at the slower rate without being reported again.
	run(3);
	KT_EXPECT_EQ(nevents, 1);
	hw_test_hook("g42xxeb_keys", 0);
	// One watch scan notices the change, then three debounce scans confirm it. With no key left
	// the report is "all up" with value 0, not a key-up for key 5.
	run(4);
	KT_ASSERT_EQ(nevents, 2);
	KT_EXPECT_EQ(events[1].type, WSCONS_EVENT_ALL_KEYS_UP);
	KT_EXPECT_EQ(events[1].value, 0);
	KT_EXPECT_EQ(kbd.state, KMKBD_IDLE);
	// The scans latched the source while it was masked: unmasked, it is
	// taken once more, and one quiet debounce finds nothing.
	obio_softint(obio);
	KT_EXPECT_EQ(kbd.state, KMKBD_DEBOUNCE);
	run(3);
	KT_EXPECT_EQ(nevents, 2);
	KT_EXPECT_EQ(kbd.state, KMKBD_IDLE);
	KT_EXPECT(!armed.pending);
	KT_EXPECT_EQ(fpga_mask() & (1u << 8), 0);
	// A further chance for an interrupt: nothing is latched any more, so the driver stays idle.
	hw_intr_point();
	obio_softint(obio);
	KT_EXPECT_EQ(kbd.state, KMKBD_IDLE);
}

KTEST(kmkbd, a_second_key_and_the_release_of_one_of_two)
{
	attach();
	KT_ASSERT_EQ(kmkbd_accessops.enable(&kbd, 1), 0);
	hold(key(1, 1));
	run(3);
	// The matrix's corners beside the held key.
	static const struct {
		uint32_t keys;
		u_int type;
		int code;
	} steps[] = {
		{key(1, 1) | key(4, 3), WSCONS_EVENT_KEY_DOWN, 19},
		{key(1, 1) | key(4, 3) | key(0, 0), WSCONS_EVENT_KEY_DOWN, 0},
		{key(4, 3) | key(0, 0), WSCONS_EVENT_KEY_UP, 5},
	};
	// Each step changes exactly one key, so it must add exactly one event. Dropping key(1, 1)
	// while two others remain gives a key-up with its code 5.
	for (const auto &st : steps) {
		const int before = nevents;
		hw_test_hook("g42xxeb_keys", st.keys);
		// This is the watch poll that sees the difference and counts as the first equal scan; the
		// three after it finish the debounce.
		run(1);
		KT_EXPECT_EQ(kbd.state, KMKBD_DEBOUNCE);
		run(3);
		KT_ASSERT_EQ(nevents, before + 1);
		KT_EXPECT_EQ(events[before].type, st.type);
		KT_EXPECT_EQ(events[before].value, st.code);
		KT_EXPECT_EQ(kbd.state, KMKBD_WATCH);
	}
}

KTEST(kmkbd, a_bounce_restarts_the_count)
{
	attach();
	KT_ASSERT_EQ(kmkbd_accessops.enable(&kbd, 1), 0);
	hold(key(2, 3));
	run(2);
	// Contact lost for one scan, then back: three more equal scans.
	hw_test_hook("g42xxeb_keys", 0);
	run(1);
	hw_test_hook("g42xxeb_keys", key(2, 3));
	// The first of these sees the key return and starts a new count, so after three the count is
	// one short of four and nothing is reported yet.
	run(3);
	KT_EXPECT_EQ(nevents, 0);
	run(1);
	KT_ASSERT_EQ(nevents, 1);
	KT_EXPECT_EQ(events[0].value, 11);
}

KTEST(kmkbd, an_interrupt_outside_idle_is_spurious_and_masked)
{
	attach();
	KT_ASSERT_EQ(kmkbd_accessops.enable(&kbd, 1), 0);
	hold(key(0, 2));
	pxa_env_capture(true);
	// Called directly while the driver is debouncing. It still claims the interrupt, but leaves
	// the running debounce as it was.
	KT_EXPECT_EQ(kmkbd_intr(&kbd), 1);
	pxa_env_capture(false);
	KT_EXPECT_STREQ(pxa_env_console, "Spurious interrupt from key matrix\n");
	KT_EXPECT(fpga_mask() & (1u << 8));
	KT_EXPECT_EQ(kbd.state, KMKBD_DEBOUNCE);
}

namespace {

struct {
	void *arg;
	u_int pitch, period, volume;
	int poll, calls;
} rang;

void
bell(void *arg, u_int pitch, u_int period, u_int volume, int poll)
{
	// The old count is read while the new record is being built, so calls goes up although the
	// whole structure is replaced.
	rang = {arg, pitch, period, volume, poll, rang.calls + 1};
}

void
other_bell(void *, u_int, u_int, u_int, int)
{
}

} // namespace

KTEST(kmkbd, keymap_type_and_the_bell_hook)
{
	const struct wscons_keydesc *d = kmkbd_keymapdata.keydesc;
	KT_EXPECT_EQ(kmkbd_keymapdata.layout, 0x80u);
	// Three keysyms for each of the 20 keys.
	KT_EXPECT_EQ(d[0].map_size, 60);
	static const keysym_t want[][3] = {
		{0, 'a', 'A'}, {5, 'f', 'F'}, {17, 'r', 'R'}, {18, 0x03, 0x03}, {19, 0x0D, 0x0A},
	};
	for (const auto &w : want) {
		// A key's row starts at three times its code, for example 51 for key 17, and holds the
		// keycode, the plain symbol and the shifted one.
		const keysym_t *m = d[0].map + 3 * w[0];
		KT_EXPECT_EQ(m[0], KS_KEYCODE(w[0]));
		KT_EXPECT_EQ(m[1], w[1]);
		KT_EXPECT_EQ(m[2], w[2]);
	}
	u_int type = 0;
	KT_EXPECT_EQ(kmkbd_accessops.ioctl(nullptr, 0x40045700, &type, 0, nullptr), 0);
	KT_EXPECT_EQ(type, 3u);
	KT_EXPECT_EQ(kmkbd_accessops.ioctl(nullptr, 0x12345678, &type, 0, nullptr), EPASSTHROUGH);
	struct wskbd_bell_data b = {7, 440, 100, 50};
	rang = {};
	// With no bell hooked up the request succeeds and rings nothing; the count of 1 checked below
	// comes from the second request alone.
	KT_EXPECT_EQ(kmkbd_accessops.ioctl(nullptr, WSKBDIO_COMPLEXBELL, &b, 0, nullptr), 0);
	kmkbd_hookup_bell(bell, &rang);
	kmkbd_hookup_bell(other_bell, nullptr);		// the first keeps it
	KT_EXPECT_EQ(kmkbd_accessops.ioctl(nullptr, WSKBDIO_COMPLEXBELL, &b, 0, nullptr), 0);
	KT_EXPECT_EQ(rang.calls, 1);
	KT_EXPECT(rang.arg == &rang);
	KT_EXPECT_EQ(rang.pitch, 440u);
	KT_EXPECT_EQ(rang.period, 100u);
	KT_EXPECT_EQ(rang.volume, 50u);
	KT_EXPECT_EQ(rang.poll, 0);
	// A direct call passes its poll argument through, whereas the ioctl above rang with poll 0.
	kmkbd_bell(1, 2, 3, 1);
	KT_EXPECT_EQ(rang.calls, 2);
	KT_EXPECT_EQ(rang.poll, 1);
	// The hook is global and the first function keeps it, so it is emptied here for whatever runs
	// next.
	kmkbd_bell_fn = nullptr;
	kmkbd_bell_fn_arg = nullptr;
}
