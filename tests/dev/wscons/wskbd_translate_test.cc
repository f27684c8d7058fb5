// Key translation as the early console does it: modifiers and locks,
// control and alt, keypad with num lock, dead accents and the multi-key.

#include "dev/wscons/wskbdvar.h"
#include "tests/runner/ktest.h"

namespace {

constexpr keysym_t KC(int n)
{
	return KS_KEYCODE(n);
}

const keysym_t us[] = {
	KC(1), 0xf101, KC(2), 0xf105, KC(3), 0xf103, KC(4), 0xf107, KC(5), 0xf106,
	KC(10), 'a', KC(11), '2', '@', KC(12), '1', '!', KC(13), 0x0301, KC(14), 'e',
	KC(15), 'x', KC(16), 0xf109, KC(17), '8', KC(18), 0xf250, 0xf237, KC(19), 0xf10a,
	KC(20), 'q', 'Q', '@', KC(21), 0xf10b, KC(22), 0x00e9, KC(23), ' ', KC(24), '/',
	KC(25), '5',
};

const struct wscons_keydesc descs[] = {
	{0x0100, 0, sizeof(us) / 2, us},
	{0, 0, 0, nullptr},
};

const struct wskbd_mapdata md = {descs, 0x0100};

constexpr u_int UP = 1, DOWN = 2, ALLUP = 3;

struct step {
	u_int type;
	int key;
	int n;
	keysym_t s0, s1;
};

void
run(const step *steps, int nsteps, int opts = 0)
{
	struct wskbd_internal id = {};
	id.t_mapdata = &md;
	id.t_opts = opts;
	for (int i = 0; i < nsteps; i++) {
		const step &s = steps[i];
		int n = wskbd_translate(&id, s.type, s.key);
		KT_EXPECT_EQ(i * 1000 + n, i * 1000 + s.n);
		if (n >= 1)
			KT_EXPECT_EQ(i * 0x10000 + id.t_out_syms[0], i * 0x10000 + s.s0);
		if (n == 2)
			KT_EXPECT_EQ(i * 0x10000 + id.t_out_syms[1], i * 0x10000 + s.s1);
	}
}

} // namespace

KTEST(wskbd_translate, shift_caps_lock_and_the_mode_switch)
{
	const step steps[] = {
		{DOWN, 10, 1, 'a', 0}, {UP, 10, 0, 0, 0},
		{DOWN, 1, 0, 0, 0}, {DOWN, 10, 1, 'A', 0}, {DOWN, 12, 1, '!', 0}, {UP, 1, 0, 0, 0},
		{DOWN, 2, 0, 0, 0}, {UP, 2, 0, 0, 0},	// caps lock on
		{DOWN, 10, 1, 'A', 0}, {DOWN, 12, 1, '1', 0}, {DOWN, 22, 1, 0xc9, 0},
		{DOWN, 1, 0, 0, 0}, {DOWN, 10, 1, 'A', 0}, {DOWN, 12, 1, '!', 0}, {UP, 1, 0, 0, 0},
		{DOWN, 2, 0, 0, 0}, {UP, 2, 0, 0, 0},	// and off
		{DOWN, 10, 1, 'a', 0},
		{DOWN, 5, 0, 0, 0}, {DOWN, 10, 1, 'A', 0}, {DOWN, 5, 0, 0, 0}, {DOWN, 10, 1, 'a', 0},
		{DOWN, 19, 0, 0, 0}, {DOWN, 20, 1, '@', 0}, {UP, 19, 0, 0, 0}, {DOWN, 20, 1, 'q', 0},
		// All keys up keeps the locks and drops the rest.
		{DOWN, 1, 0, 0, 0}, {DOWN, 2, 0, 0, 0}, {ALLUP, 0, 0, 0, 0}, {DOWN, 10, 1, 'A', 0},
		{DOWN, 12, 1, '1', 0},
		{DOWN, 99, 0, 0, 0},	// a key the layout does not have
	};
	run(steps, sizeof(steps) / sizeof(steps[0]));
}

KTEST(wskbd_translate, control_alt_and_meta_escape)
{
	const step steps[] = {
		{DOWN, 3, 0, 0, 0},
		{DOWN, 11, 1, 0, 0}, {DOWN, 10, 1, 0x01, 0}, {DOWN, 17, 1, 0x7f, 0},
		{DOWN, 25, 1, 0x1d, 0}, {DOWN, 23, 1, 0, 0}, {DOWN, 24, 1, 0x1f, 0},
		{DOWN, 12, 1, '1', 0},
		{DOWN, 4, 0, 0, 0}, {DOWN, 10, 1, 0x81, 0}, {UP, 3, 0, 0, 0},
		{DOWN, 15, 1, 0xf8, 0}, {UP, 4, 0, 0, 0}, {DOWN, 15, 1, 'x', 0},
	};
	run(steps, sizeof(steps) / sizeof(steps[0]));
	const step esc[] = {
		{DOWN, 3, 0, 0, 0}, {DOWN, 4, 0, 0, 0}, {DOWN, 10, 2, 0x1b, 0x01},
	};
	run(esc, sizeof(esc) / sizeof(esc[0]), WSKBD_TRANSLATION_ESCMETA);
}

KTEST(wskbd_translate, keypad_num_lock_dead_accents_and_compose)
{
	const step steps[] = {
		{DOWN, 18, 1, 0xf250, 0},
		{DOWN, 21, 0, 0, 0}, {UP, 21, 0, 0, 0}, {DOWN, 18, 1, 0xf237, 0},
		{DOWN, 1, 0, 0, 0}, {DOWN, 18, 1, 0xf250, 0}, {UP, 1, 0, 0, 0},
		{DOWN, 21, 0, 0, 0},
		// Acute then e; acute then x is not a pair: nothing.
		{DOWN, 13, 0, 0, 0}, {UP, 13, 0, 0, 0}, {DOWN, 14, 1, 0xe9, 0},
		{DOWN, 13, 0, 0, 0}, {DOWN, 15, 0, 0, 0}, {DOWN, 15, 1, 'x', 0},
		// The multi-key and two keysyms: a a is @, " then u.
		{DOWN, 16, 0, 0, 0}, {DOWN, 10, 0, 0, 0}, {DOWN, 10, 1, '@', 0},
		{DOWN, 16, 0, 0, 0}, {DOWN, 13, 0, 0, 0}, {DOWN, 23, 1, 0xb4, 0},
	};
	run(steps, sizeof(steps) / sizeof(steps[0]));
}
