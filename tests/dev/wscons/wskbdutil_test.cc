// Keymaps from compact descriptions, single lookups, upper-casing and the
// compose table.

#include "dev/wscons/wsksymvar.h"
#include "dev/wscons/wskbd_compose.h"
#include "sys/errno.h"
#include "tests/kern/mem/mem_fixture.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_console.h"

namespace {

// Decodes small keymaps through both the full load and the single-key lookup and compares the
// results with entries written out by hand, then checks upper-casing and composing against tables
// of pairs. The maps and descriptions are constant and shared; a test picks one by the layout
// number in its own wskbd_mapdata. A test that loads a keymap sets up the memory fixture first.
constexpr keysym_t KC(int n)
{
	return KS_KEYCODE(n);
}

constexpr keysym_t acute = 0x0301, cmd_screen0 = 0xf410, f1 = 0xf300;

// After the key code come an optional command and up to four symbols. Symbols left out are
// derived: 'a' alone gives a and A in both groups, while e, E, acute fills group two with acute
// twice.
const keysym_t base_map[] = {
	KC(4), 'a',
	KC(5), 'b', 'B',
	KC(6), '1', '!',
	KC(7), f1,
	KC(8), cmd_screen0, f1,
	KC(9), 'e', 'E', acute,
	KC(10), 'q', 'Q', '@', 0x00e9,
	KC(11), 0xf10d,	// a command and no symbols
	KC(30), 0x00e0,
};

const keysym_t child_map[] = {
	KC(5), 'z',
	KC(8), 'w',	// keeps the base's command
};

const keysym_t link_map[] = {KC(2), 'x'};

// The third column counts keysyms, not keys: link_map describes one key and has length 2.
const struct wscons_keydesc descs[] = {
	{0x0100, 0, sizeof(base_map) / 2, base_map},
	{0x0200, 0x0100, sizeof(child_map) / 2, child_map},
	{0x0300, 0x0999, sizeof(child_map) / 2, child_map},	// a base not in the table
	// Eleven descriptions, each on the next.
	{0x1000, 0x1001, 2, link_map}, {0x1001, 0x1002, 2, link_map},
	{0x1002, 0x1003, 2, link_map}, {0x1003, 0x1004, 2, link_map},
	{0x1004, 0x1005, 2, link_map}, {0x1005, 0x1006, 2, link_map},
	{0x1006, 0x1007, 2, link_map}, {0x1007, 0x1008, 2, link_map},
	{0x1008, 0x1009, 2, link_map}, {0x1009, 0x100a, 2, link_map},
	{0x100a, 0, 2, link_map},
	{0, 0, 0, nullptr},
};

struct want {
	int key;
	keysym_t command, g1a, g1b, g2a, g2b;
};

constexpr keysym_t V = KS_voidSymbol;

// Keys 0 and 29 are inside the loaded range but absent from base_map, so every field is void.
const want base_keys[] = {
	{4, V, 'a', 'A', 'a', 'A'},
	{5, V, 'b', 'B', 'b', 'B'},
	{6, V, '1', '!', '1', '!'},
	{7, V, f1, 0xf340, f1, 0xf340},
	{8, cmd_screen0, f1, 0xf340, f1, 0xf340},
	{9, V, 'e', 'E', acute, acute},
	{10, V, 'q', 'Q', '@', 0x00e9},
	{11, 0xf10d, V, V, V, V},
	{30, V, 0x00e0, 0x00c0, 0x00e0, 0x00c0},
	{0, V, V, V, V, V},
	{29, V, V, V, V, V},
};

bool
same(const struct wscons_keymap &e, const want &w)
{
	return e.command == w.command && e.group1[0] == w.g1a && e.group1[1] == w.g1b &&
	    e.group2[0] == w.g2a && e.group2[1] == w.g2b;
}

} // namespace

KTEST(wskbdutil, a_layout_and_one_based_on_it)
{
	mem_fixture_init();
	struct wscons_keymap *map = nullptr;
	int len = 0;
	struct wskbd_mapdata md = {descs, 0x0100};
	KT_ASSERT_EQ(wskbd_load_keymap(&md, &map, &len), 0);
	// The highest key code is 30, and the length is one more because key 0 counts.
	KT_EXPECT_EQ(len, 31);
	for (const want &w : base_keys) {
		KT_EXPECT(same(map[w.key], w));
		struct wscons_keymap e;
		wskbd_get_mapentry(&md, w.key, &e);
		KT_EXPECT(same(e, w));
	}
	// Based on it: keys 5 and 8 change, the command of 8 stays; the
	// meta-Escape bit does not take part in the lookup.
	md.layout = 0x0200 | KB_METAESC;
	KT_ASSERT_EQ(wskbd_load_keymap(&md, &map, &len), 0);
	KT_EXPECT_EQ(len, 31);
	// Rows 0 and 2 are also used by index below, so keep their order.
	const want changed[] = {
		{5, V, 'z', 'Z', 'z', 'Z'}, {8, cmd_screen0, 'w', 'W', 'w', 'W'},
		{4, V, 'a', 'A', 'a', 'A'}, {30, V, 0x00e0, 0x00c0, 0x00e0, 0x00c0},
	};
	for (const want &w : changed)
		KT_EXPECT(same(map[w.key], w));
	struct wscons_keymap e;
	wskbd_get_mapentry(&md, 5, &e);
	KT_EXPECT(same(e, changed[0]));
	wskbd_get_mapentry(&md, 4, &e);
	KT_EXPECT(same(e, changed[2]));
	// The single lookup takes this description's entry whole.
	wskbd_get_mapentry(&md, 8, &e);
	KT_EXPECT(same(e, want{8, V, 'w', 'W', 'w', 'W'}));

	// 0x0400 has no description; 0x0300 has one, but key 4 is not in child_map and its base is
	// missing.
	const kbd_t bad[] = {0x0400, 0x0300};
	for (kbd_t l : bad) {
		md.layout = l;
		KT_EXPECT_EQ(wskbd_load_keymap(&md, &map, &len), EINVAL);
		wskbd_get_mapentry(&md, 4, &e);
		KT_EXPECT(same(e, want{4, V, V, V, V, V}));
	}
	// Ten descriptions deep is still a layout.
	md.layout = 0x1001;
	KT_EXPECT_EQ(wskbd_load_keymap(&md, &map, &len), 0);
	// The length follows the layout just loaded, down from 31: link_map's only key is 2.
	KT_EXPECT_EQ(len, 3);
}

// The chain from 0x1000 to 0x100a is one description longer than the one that loads from 0x1001.
KTEST(wskbdutil, DISABLED_eleven_descriptions_deep_is_fatal)
{
	ktest_console_to_host();
	mem_fixture_init();
	struct wscons_keymap *map = nullptr;
	int len = 0;
	struct wskbd_mapdata md = {descs, 0x1000};
	wskbd_load_keymap(&md, &map, &len);
}

KTEST(wskbdutil, upcase_and_compose)
{
	// Latin-1 letters drop by 0x20 and 0xf300 to 0xf313 rise by 0x40; neighbours such as 0xf7,
	// 0xff and 0xf314 stay unchanged.
	const keysym_t up[][2] = {
		{'a', 'A'}, {'z', 'Z'}, {'A', 'A'}, {'1', '1'}, {0xe0, 0xc0}, {0xfe, 0xde},
		{0xf7, 0xf7}, {0xff, 0xff}, {0xdf, 0xdf}, {0xf300, 0xf340}, {0xf313, 0xf353},
		{0xf314, 0xf314}, {0x0301, 0x0301}, {0x0161, 0x0161},
	};
	for (const auto &u : up)
		KT_EXPECT_EQ(ksym_upcase(u[0]), u[1]);
	// Order counts: acute then e composes, e then acute gives void.
	const keysym_t pairs[][3] = {
		{0x0301, 'e', 0x00e9}, {'a', 'a', 0x0040}, {'"', 'u', 0x00fc},
		{0x030c, 'z', 0x017e}, {0x0300, ' ', 0x0060}, {'(', '(', '['}, {'/', '/', '\\'},
		{0x0301, 'x', V}, {'e', 0x0301, V}, {0, 0, V}, {0xffff, 0xffff, V},
	};
	for (const auto &p : pairs)
		KT_EXPECT_EQ(wskbd_compose_value(p), p[2]);
	// Looking up each row by its own pair also exposes a pair listed twice with different results,
	// since one lookup cannot match both.
	int missing = 0;
	for (const auto &p : compose_pairs)
		missing += wskbd_compose_value(p) != p[2];
	KT_EXPECT_EQ(missing, 0);
	KT_EXPECT_EQ(sizeof(compose_pairs) / sizeof(compose_pairs[0]), 196u);
}
