// The HID report-descriptor parser over small descriptors: the items it
// hands out field by field, report sizes, usage locations, field values,
// collections, push and pop, and malformed or oversized items.

#include "sys/types.h"
#include "sys/systm.h"
#include "lib/libkern/libkern.h"
#include "dev/usb/hid.h"
#include "tests/dev/usb/usb_test_env.h"
#include "tests/runner/ktest.h"

namespace {

// Mouse: page 1, application collection (mouse), buttons 1-3 (3 x 1 bit),
// 5 constant bits, X, Y, wheel (3 x 8 bits), end.
const uint8_t mouse[] = {
	0x05, 0x01, 0x09, 0x02, 0xa1, 0x01,
	0x05, 0x09, 0x19, 0x01, 0x29, 0x03, 0x75, 0x01, 0x95, 0x03, 0x81, 0x02,
	0x75, 0x05, 0x95, 0x01, 0x81, 0x01,
	0x05, 0x01, 0x19, 0x30, 0x29, 0x32, 0x75, 0x08, 0x95, 0x03, 0x81, 0x06,
	0xc0,
};

struct field {
	uint32_t usage, pos, size;
};

int
inputs(const uint8_t *d, int len, field *out, int max)
{
	struct hid_parser_state *s = hid_start_parse(d, len, HID_KIND_INPUT);
	struct hid_item_rec h;
	int n = 0;
	while (hid_get_item(s, &h))
		if (h.kind == HID_KIND_INPUT && n < max)
			out[n++] = {h.usage, h.location.pos, h.location.size};
	hid_end_parse(s);
	return n;
}

} // namespace

KTEST(hid, fields_of_a_mouse_report)
{
	usbenv_console();	// the kernel's memory and console
	field f[16];
	const int n = inputs(mouse, sizeof(mouse), f, 16);
	static const field want[] = {
		{0x90001, 0, 1}, {0x90002, 1, 1}, {0x90003, 2, 1},
		{0x90000, 3, 5},	// the constant padding, whole
		{0x10030, 8, 8}, {0x10031, 16, 8}, {0x10032, 24, 8},
	};
	KT_ASSERT_EQ(n, 7);
	for (int i = 0; i < n; i++) {
		KT_EXPECT_EQ(f[i].usage, want[i].usage);
		KT_EXPECT_EQ(f[i].pos, want[i].pos);
		KT_EXPECT_EQ(f[i].size, want[i].size);
	}
	KT_EXPECT_EQ(hid_report_size(mouse, sizeof(mouse), HID_KIND_INPUT, 0), 4);
	KT_EXPECT_EQ(hid_report_size(mouse, sizeof(mouse), HID_KIND_INPUT, 7), 0);
	KT_EXPECT_EQ(hid_report_size(mouse, sizeof(mouse), HID_KIND_OUTPUT, 0), 0);
	KT_EXPECT_EQ(hid_is_collection(mouse, sizeof(mouse), 0, 0x10002), 1);
	KT_EXPECT_EQ(hid_is_collection(mouse, sizeof(mouse), 0, 0x10006), 0);
	KT_EXPECT_EQ(hid_is_collection(mouse, sizeof(mouse), 1, 0x10002), 0);

	struct hid_field_location loc;
	uint32_t flags;
	KT_EXPECT_EQ(hid_locate(mouse, sizeof(mouse), 0x10031, 0, HID_KIND_INPUT, &loc, &flags), 1);
	KT_EXPECT_EQ(loc.pos, 16u);
	KT_EXPECT_EQ(loc.size, 8u);
	KT_EXPECT_EQ(flags, 0x06u);
	// The constant padding is never found.
	KT_EXPECT_EQ(hid_locate(mouse, sizeof(mouse), 0x90000, 0, HID_KIND_INPUT, &loc, nullptr),
	    0);
	KT_EXPECT_EQ(loc.size, 0u);
}

KTEST(hid, usages_report_ids_and_push_pop)
{
	usbenv_console();	// the kernel's memory and console
	static const struct {
		const char *what;
		uint8_t d[32];
		int len;
		int n;
		field f[5];
	} cases[] = {
		// Count 4, two usages: the last one repeats.
		{"two usages", {0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x75, 0x08, 0x95, 0x04, 0x81, 0x02},
		    12, 4, {{0x10030, 0, 8}, {0x10031, 8, 8}, {0x10031, 16, 8}, {0x10031, 24, 8}}},
		// Report ID 2 starts the bit position again.
		{"report id", {0x05, 0x01, 0x09, 0x30, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02, 0x85, 0x02,
		    0x09, 0x31, 0x81, 0x02}, 16, 2, {{0x10030, 0, 8}, {0x10031, 0, 8}}},
		// Push, a new size, pop: the old size, the position kept.
		{"push pop", {0x05, 0x01, 0x75, 0x04, 0x95, 0x01, 0xa4, 0x75, 0x0c, 0x09, 0x30, 0x81,
		    0x02, 0xb4, 0x09, 0x31, 0x81, 0x02}, 18, 2, {{0x10030, 0, 12}, {0x10031, 12, 4}}},
		// A logical minimum of 0xff reads 255; a 4-byte usage is kept whole.
		{"4-byte usage", {0x05, 0x01, 0x0b, 0x38, 0x00, 0x0c, 0x00, 0x75, 0x08, 0x95, 0x01, 0x81,
		    0x02}, 13, 1, {{0x000c0038, 0, 8}}},
	};
	for (const auto &c : cases) {
		field f[8];
		const int n = inputs(c.d, c.len, f, 8);
		KT_EXPECT_EQ(n, c.n);
		for (int i = 0; i < n && i < c.n; i++) {
			KT_EXPECT_EQ(f[i].usage, c.f[i].usage);
			KT_EXPECT_EQ(f[i].pos, c.f[i].pos);
			KT_EXPECT_EQ(f[i].size, c.f[i].size);
		}
	}
	static const uint8_t d[] = {0x15, 0xff, 0x25, 0x7f, 0x81, 0x00};
	struct hid_parser_state *s = hid_start_parse(d, sizeof(d), HID_KIND_INPUT);
	struct hid_item_rec h;
	KT_ASSERT_EQ(hid_get_item(s, &h), 1);
	KT_EXPECT_EQ(h.logical_minimum, 255u);
	hid_end_parse(s);
	// A push never popped is freed at the end.
	static const uint8_t pushed[] = {0xa4, 0xa4, 0x75, 0x08};
	s = hid_start_parse(pushed, sizeof(pushed), HID_KIND_INPUT);
	KT_EXPECT_EQ(hid_get_item(s, &h), 0);
	hid_end_parse(s);
}

KTEST(hid, field_values)
{
	usbenv_console();	// the kernel's memory and console
	static const uint8_t report[] = {0xe5, 0x3c, 0x81, 0xff, 0x7f};
	static const struct {
		uint32_t pos, size;
		uint32_t u;
		int32_t v;
	} cases[] = {
		{4, 4, 0xe, -2}, {0, 4, 5, 5}, {0, 0, 0, 0}, {8, 8, 0x3c, 0x3c}, {16, 8, 0x81, -127},
		{12, 12, 0x813, -2029}, {8, 32, 0x7fff813c, 0x7fff813c}, {1, 3, 2, 2},
		// At the word's width and past it the value is taken as it is.
		{0, 31, 0x7f813ce5, -8307483}, {0, 32, 0xff813ce5, -8307483},
		{0, 33, 0xff813ce5, -8307483},
	};
	for (const auto &c : cases) {
		const struct hid_field_location loc = {c.size, 1, c.pos};
		KT_EXPECT_EQ(hid_get_udata(report, &loc), c.u);
		KT_EXPECT_EQ(hid_get_data(report, &loc), c.v);
	}
	// Fields in the eighth byte and past it, across byte boundaries.
	static const uint8_t longer[] = {0, 1, 2, 3, 4, 5, 6, 0x07, 0xa5, 0x5a};
	static const struct {
		uint32_t pos, size;
		uint32_t u;
	} far[] = {
		{56, 8, 0x07}, {60, 8, 0x50}, {64, 16, 0x5aa5}, {76, 4, 0x5}, {48, 16, 0x0706},
	};
	for (const auto &c : far) {
		const struct hid_field_location loc = {c.size, 1, c.pos};
		KT_EXPECT_EQ(hid_get_udata(longer, &loc), c.u);
	}
}

KTEST(hid, huge_ranges_and_malformed_items)
{
	usbenv_console();	// the kernel's memory and console
	// Usage Minimum 0, Usage Maximum 0xffffffff, 300 fields: the list ends
	// at 256 entries and the last repeats.
	static const uint8_t huge[] = {0x05, 0x01, 0x1b, 0, 0, 0, 0, 0x2b, 0xff, 0xff, 0xff, 0xff,
	    0x75, 0x01, 0x96, 0x2c, 0x01, 0x81, 0x02};
	struct hid_parser_state *s = hid_start_parse(huge, sizeof(huge), HID_KIND_INPUT);
	struct hid_item_rec h;
	int n = 0;
	uint32_t last = 0, at255 = 0;
	while (hid_get_item(s, &h)) {
		if (n == 255)
			at255 = h.usage;
		last = h.usage;
		n++;
	}
	hid_end_parse(s);
	KT_EXPECT_EQ(n, 300);
	KT_EXPECT_EQ(at255, 255u);
	KT_EXPECT_EQ(last, 255u);

	// Report Counts past what a 65535-byte report holds: the fields end
	// there (as 8-bit fields after a 16-bit one, or 1-bit fields claiming
	// 2^32 - 1), and a field already past the end yields none.
	static const struct {
		uint8_t desc[24];
		int len;
		int fields;
		uint32_t last_pos;
	} counts[] = {
		{{0x05, 0x01, 0x09, 0x30, 0x75, 0x10, 0x95, 0x01, 0x81, 0x02,
		    0x75, 0x08, 0x97, 0x00, 0x00, 0x01, 0x00, 0x81, 0x02}, 19,
		    1 + 65533, 16 + 65532 * 8},
		{{0x05, 0x01, 0x09, 0x30, 0x75, 0x01, 0x97, 0xff, 0xff, 0xff, 0xff, 0x81, 0x02,
		    0x09, 0x31, 0x95, 0x02, 0x81, 0x02}, 19, 65535 * 8, 65535 * 8 - 1},
		{{0x05, 0x01, 0x09, 0x30, 0x75, 0x08, 0x96, 0x00, 0x10, 0x81, 0x02}, 11,
		    4096, 4095 * 8},
	};
	for (const auto &c : counts) {
		s = hid_start_parse(c.desc, c.len, HID_KIND_INPUT);
		n = 0;
		uint32_t pos = 0;
		while (hid_get_item(s, &h)) {
			pos = h.location.pos;
			n++;
		}
		hid_end_parse(s);
		KT_EXPECT_EQ(n, c.fields);
		KT_EXPECT_EQ(pos, c.last_pos);
	}

	// Messages for what cannot be used; parsing goes on past each.
	usbenv_console();
	static const uint8_t bad[] = {
		0xfe, 0x03, 0x00, 0x10, 1, 2, 3,	// long item, 3 data bytes
		0xfe, 0x02, 0x00, 0x10, 1, 2,		// long item, 2 data bytes
		0x0c,				// reserved type 3
		0xd0,				// main tag 13
		0x74,				// global tag 7, no data
		0xf4,				// global tag 15
		0x68,				// local tag 6
		0x75, 0x08, 0x95, 0x01, 0x09, 0x30, 0x81, 0x02,
	};
	field f[4];
	KT_EXPECT_EQ(inputs(bad, sizeof(bad), f, 4), 1);
	KT_EXPECT_EQ(f[0].usage, 0x30u);
	const char *o = usbenv_console();
	static const char *const lines[] = {"BAD LENGTH 3", "default bType=255", "default bType=3",
	    "Main bTag=13", "Global bTag=15", "Local bTag=6"};
	for (const char *l : lines)
		KT_EXPECT(usbenv_has_line(o, l));
	// A descriptor cut inside an item ends the parse.
	static const uint8_t cut[] = {0x75, 0x08, 0x96, 0x01};
	s = hid_start_parse(cut, sizeof(cut), HID_KIND_INPUT);
	KT_EXPECT_EQ(hid_get_item(s, &h), 0);
	hid_end_parse(s);
}

// A long item at the descriptor's end, its data one short of, at and one
// past what its size says: only a whole one is taken (and said, as a long
// item has no use), a cut one ends the parse unsaid.
KTEST(hid, a_long_item_is_taken_only_when_its_data_is_all_there)
{
	static const struct {
		uint8_t tail[8];
		int len;	// bytes of the item, zeros after the tail
		const char *said;
	} cases[] = {
		{{0xfe}, 1, ""},
		{{0xfe, 0x00}, 2, ""},
		{{0xfe, 0x00, 0x00}, 3, ""},
		{{0xfe, 0x00, 0x00, 0x10}, 4, "default bType=255\n"},		// size 0
		{{0xfe, 0x02, 0x00, 0x10, 1}, 5, ""},
		{{0xfe, 0x02, 0x00, 0x10, 1, 2}, 6, "default bType=255\n"},
		{{0xfe, 0x02, 0x00, 0x10, 1, 2, 3}, 7, "default bType=255\n"},	// a short item's byte after
		{{0xfe, 0x00, 0x01, 0x10, 1, 2, 3, 4}, 8, ""},	// 256 claimed
		{{0xfe, 0x00, 0x01, 0x10}, 4 + 255, ""},
		{{0xfe, 0x00, 0x01, 0x10}, 4 + 256, "BAD LENGTH 256\n"},
	};
	for (const auto &c : cases) {
		static uint8_t d[8 + 4 + 256];
		static const uint8_t field_item[] = {0x75, 0x08, 0x95, 0x01, 0x09, 0x30, 0x81, 0x02};
		memset(d, 0, sizeof(d));
		memcpy(d, field_item, sizeof(field_item));
		memcpy(d + 8, c.tail, sizeof(c.tail));
		field f[2];
		usbenv_console();
		KT_EXPECT_EQ(inputs(d, 8 + c.len, f, 2), 1);
		KT_EXPECT_STREQ(usbenv_console(), c.said);
	}
}

KTEST(hid, a_report_whose_first_field_is_not_at_bit_0_is_said)
{
	usbenv_console();
	// Push, report 2's 8-bit field, Pop: report 0 is back but the
	// position stays, so its one field starts at bit 8.
	static const uint8_t desc[] = {0x05, 0x01, 0x75, 0x08, 0x95, 0x01, 0xa4, 0x85, 0x02,
	    0x09, 0x30, 0x81, 0x02, 0xb4, 0x09, 0x31, 0x81, 0x02};
	const int size0 = hid_report_size(desc, sizeof(desc), HID_KIND_INPUT, 0);
	const bool said = usbenv_has_line(usbenv_console(), "hid_report_size: lo != 0");
	const int size2 = hid_report_size(desc, sizeof(desc), HID_KIND_INPUT, 2);
	KT_EXPECT_EQ(size0, 1);
	KT_EXPECT(said);
	KT_EXPECT_EQ(size2, 1);
	KT_EXPECT_STREQ(usbenv_console(), "");
}

// A variable item of no fields hands none out and still ends: its usages
// belong to it alone and the count it leaves is its own 0, as after any
// variable item. Counts 0, 1 and 2, each followed by a constant item that
// takes the count left behind and by one Y field of its own usage.
KTEST(hid, a_variable_item_without_fields_leaves_no_usages_behind)
{
	usbenv_console();	// the kernel's memory and console
	for (uint8_t n = 0; n <= 2; n++) {
		// Page 1, X, 8 bits x n, Input (Var); Input (Const); Y, 1 field,
		// Input (Var).
		const uint8_t d[] = {0x05, 0x01, 0x09, 0x30, 0x75, 0x08, 0x95, n, 0x81, 0x02,
		    0x81, 0x01, 0x09, 0x31, 0x95, 0x01, 0x81, 0x02};
		struct hid_parser_state *s = hid_start_parse(d, sizeof(d), HID_KIND_INPUT);
		struct hid_item_rec h;
		int xs = 0, items = 0;
		bool konst = false, y = false;
		while (hid_get_item(s, &h)) {
			items++;
			if (h.flags & HIO_CONST_BIT) {
				konst = true;
				KT_EXPECT_EQ(h.location.pos, 8u * n);
				KT_EXPECT_EQ(h.location.count, (uint32_t)n);
			} else if (h.usage == 0x10030) {
				KT_EXPECT_EQ(h.location.pos, 8u * xs);
				xs++;
			} else {
				KT_EXPECT_EQ(h.usage, 0x10031u);
				KT_EXPECT_EQ(h.location.pos, 16u * n);
				KT_EXPECT_EQ(h.location.count, 1u);
				y = true;
			}
		}
		hid_end_parse(s);
		KT_EXPECT_EQ(xs, (int)n);
		KT_EXPECT(konst);
		KT_EXPECT(y);
		KT_EXPECT_EQ(items, n + 2);
		// The Y field is found where it lies, X only when it has a field.
		struct hid_field_location loc;
		KT_EXPECT_EQ(hid_locate(d, sizeof(d), 0x10031, 0, HID_KIND_INPUT, &loc, nullptr), 1);
		KT_EXPECT_EQ(loc.pos, 16u * n);
		KT_EXPECT_EQ(hid_locate(d, sizeof(d), 0x10030, 0, HID_KIND_INPUT, &loc, nullptr),
		    n != 0 ? 1 : 0);
		KT_EXPECT_EQ(hid_report_size(d, sizeof(d), HID_KIND_INPUT, 0), 2 * n + 1);
	}
}
