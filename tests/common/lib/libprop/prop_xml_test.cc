// The XML form: exact output, what the reader accepts, and round trips
// against python3's plistlib.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/malloc.h"
#include "lib/libkern/libkern.h"
#include "common/lib/libprop/proplib.h"
#include "tests/runner/ktest.h"
#include "tests/common/lib/libprop/prop_fixture.h"
#include "tests/common/lib/libprop/plist_peer.h"

namespace {

// Drives the property list library through its XML text in both directions. Writer output goes to
// written_as, which compares it byte for byte, and most reader input is one element that
// array_text wraps into a document. Each test calls setup first, because the fixture's count of
// live items must be back at zero once the objects are released. The round-trip test also trades
// texts with plistlib through hw_test_hook, in the order generate, get, put and verify.
constexpr char HEADER[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";

void
setup(void)
{
	prop_fixture_boot();
	prop_fixture_init();
}

// HEADER + body + the plist end line.
bool
written_as(char *text, const char *body)
{
	char want[1024];
	snprintf(want, sizeof(want), "%s%s</plist>\n", HEADER, body);
	bool same = strcmp(text, want) == 0;
	if (!same)
		KT_EXPECT_STREQ(text, want);
	// The externalized text belongs to the caller and is M_TEMP memory, so a test can pass the
	// writer's result straight in but must not use it afterwards.
	free(text, M_TEMP);
	return same;
}

// A one-element array in the XML form, for the reader cases.
void
array_text(char *buf, size_t size, const char *element)
{
	// buf needs room for the header and both closing tags as well as the element: a truncated text
	// would be refused and make a valid element look rejected.
	snprintf(buf, size, "%s<array>\n%s\n</array>\n</plist>\n", HEADER, element);
}

} // namespace

KTEST(prop_xml, writes_the_documented_layout)
{
	setup();
	prop_dictionary_t d = prop_dictionary_create();
	KT_EXPECT(written_as(prop_dictionary_externalize(d), "<dict/>\n"));
	prop_dictionary_set_int64(d, "a", 1);
	prop_dictionary_set_cstring(d, "b", "x<y");
	KT_EXPECT(written_as(prop_dictionary_externalize(d),
	    "<dict>\n\t<key>a</key>\n\t<integer>1</integer>\n"
	    "\t<key>b</key>\n\t<string>x&lt;y</string>\n</dict>\n"));
	prop_object_release(d);

	prop_array_t a = prop_array_create();
	// Unsigned numbers are written in hex and signed ones in decimal, which lets the reader
	// recover the signedness: 255 becomes 0xff, -2 stays -2.
	prop_array_set_uint64(a, 0, 255);
	prop_array_add_int64(a, -2);
	// The array takes over the new object's reference, so releasing the array is enough to free
	// its elements. The three lengths cover base64 padding: 3 bytes give YWJj, 1 byte gives YQ==
	// and none gives the short form.
	prop_array_add_and_rel(a, prop_data_create_data("abc", 3));
	prop_array_add_and_rel(a, prop_data_create_data("a", 1));
	prop_array_add_and_rel(a, prop_data_create_data(nullptr, 0));
	prop_array_add_and_rel(a, prop_string_create());
	prop_array_add_and_rel(a, prop_bool_create(true));
	prop_array_add_and_rel(a, prop_array_create());
	KT_EXPECT(written_as(prop_array_externalize(a),
	    "<array>\n\t<integer>0xff</integer>\n\t<integer>-2</integer>\n"
	    "\t<data>YWJj</data>\n\t<data>YQ==</data>\n\t<data/>\n\t<string/>\n"
	    "\t<true/>\n\t<array/>\n</array>\n"));
	prop_object_release(a);
	KT_EXPECT_EQ(prop_fixture_items_out(), 0u);
}

KTEST(prop_xml, reads_numbers_in_base_zero)
{
	setup();
	// A hex text without a minus sign is expected to be unsigned; decimal, octal and negative
	// texts are signed. v holds the 64-bit pattern, so 0xffffffffffffffff is compared as -1, and
	// the leading zero of 010 selects base eight.
	struct { const char *text; bool uns; int64_t v; } cases[] = {
		{"0x10", true, 16}, {"16", false, 16}, {"-0x10", false, -16},
		{"010", false, 8}, {"-2", false, -2}, {"0xffffffffffffffff", true, -1},
		{"-9223372036854775808", false, INT64_MIN},
		{"9223372036854775807", false, INT64_MAX},
		{"", false, 0},		// no digits: strtoll's 0
	};
	char buf[512];
	for (auto &c : cases) {
		char el[64];
		snprintf(el, sizeof(el), "<integer>%s</integer>", c.text);
		array_text(buf, sizeof(buf), el);
		prop_array_t a = prop_array_internalize(buf);
		KT_ASSERT(a != nullptr);
		auto n = (prop_number_t)prop_array_get(a, 0);
		KT_EXPECT_EQ(prop_number_unsigned(n), c.uns);
		KT_EXPECT_EQ(prop_number_integer_value(n), c.v);
		prop_object_release(a);
	}
	KT_EXPECT_EQ(prop_fixture_items_out(), 0u);
}

KTEST(prop_xml, data_that_exactly_fills_its_size_decodes_every_byte)
{
	setup();
	// Each size equals the decoded length, so the last byte lands on the final position announced.
	// YWJjZA== needs a second group of four characters for its one remaining byte.
	struct { const char *element, *bytes; } cases[] = {
		{"<data size=\"1\">YQ==</data>", "a"},
		{"<data size=\"2\">YWI=</data>", "ab"},
		{"<data size=\"3\">YWJj</data>", "abc"},
		{"<data size=\"4\">YWJjZA==</data>", "abcd"},
	};
	char buf[512];
	for (auto &c : cases) {
		array_text(buf, sizeof(buf), c.element);
		prop_array_t a = prop_array_internalize(buf);
		KT_ASSERT(a != nullptr);
		auto d = (prop_data_t)prop_array_get(a, 0);
		KT_EXPECT_EQ(prop_data_size(d), strlen(c.bytes));
		KT_EXPECT(memcmp(prop_data_data_nocopy(d), c.bytes, strlen(c.bytes)) == 0);
		prop_object_release(a);
	}
	KT_EXPECT_EQ(prop_fixture_items_out(), 0u);
}

KTEST(prop_xml, reader_accepts_and_rejects_elements)
{
	setup();
	char key129[140];
	memset(key129, 'k', 129);
	key129[129] = '\0';
	char longkey[200];
	snprintf(longkey, sizeof(longkey), "<dict><key>%s</key><true/></dict>", key129);
	// Whitespace inside base64 is skipped, even between the padding characters, but a letter after
	// the padding is refused. YWJj holds 3 bytes, so a stated size of 2 fails. The short form of
	// an empty integer is refused, although the long form with no digits reads as 0 in the number
	// test.
	struct { const char *element; bool ok; } cases[] = {
		{"<string/>", true},
		{"<string>a &amp; &apos;&quot;</string>", true},
		{"<string>&bad;</string>", false},
		{"<data/>", true},		// what the writer puts for empty data
		{"<data></data>", true},
		{"<data>\n\tYW Jj\n</data>", true},
		{"<data>YWJ</data>", false},
		{"<data>YQ= =</data>", true},
		{"<data>YQ==x</data>", false},
		{"<data size=\"3\">YWJj</data>", true},
		{"<data size=\"2\">YWJj</data>", false},
		{"<data size = \"3\">YWJj</data>", false},
		// The size is the sender's claim: a huge one must not be allocated.
		{"<data size=\"2147483647\">YWJj</data>", false},
		{"<true></true>", false},
		{"<true />", false},
		{"<true/>", true},
		{"<integer/>", false},
		{"<integer>5 </integer>", true},
		{"<integer>99999999999999999999</integer>", false},
		// One past the largest value of each signedness.
		{"<integer>9223372036854775808</integer>", false},
		{"<integer>-9223372036854775809</integer>", false},
		{"<integer>0x10000000000000000</integer>", false},
		{"<integer>x</integer>", false},
		{"<real>1.0</real>", false},
		{"<!-- note --><false/>", true},
		{"<dict><key>a</key><true/><key>a</key><false/></dict>", true},
		{longkey, false},
		{"<dict><key/><true/></dict>", false},
		{"<array attr=\"1\"></array>", false},
	};
	char buf[1024];
	for (auto &c : cases) {
		array_text(buf, sizeof(buf), c.element);
		prop_array_t a = prop_array_internalize(buf);
		if ((a != nullptr) != c.ok)
			ktest_fail_strings(__FILE__, __LINE__, "element", c.element,
			    c.ok ? "accepted" : "rejected");
		if (a != nullptr)
			prop_object_release(a);
	}
	// Refused elements count here too: whatever the reader had built before it met the error must
	// have been released.
	KT_EXPECT_EQ(prop_fixture_items_out(), 0u);

	array_text(buf, sizeof(buf), "<dict><key>a</key><true/><key>a</key><false/></dict>");
	prop_array_t a = prop_array_internalize(buf);
	KT_ASSERT(a != nullptr);
	// Starting from true means that a false result can only come from the second entry: a repeated
	// key replaces the earlier value.
	bool v = true;
	KT_EXPECT(prop_dictionary_get_bool((prop_dictionary_t)prop_array_get(a, 0), "a", &v));
	KT_EXPECT(!v);
	prop_object_release(a);
}

KTEST(prop_xml, documents_need_the_right_root_and_plist_tags)
{
	setup();
	char buf[512];
	array_text(buf, sizeof(buf), "<true/>");
	KT_EXPECT(prop_dictionary_internalize(buf) == nullptr);
	KT_EXPECT(prop_dictionary_internalize(" \n\t ") == nullptr);
	KT_EXPECT(prop_array_internalize("<plist><array/>") == nullptr);
	KT_EXPECT(prop_array_internalize("<plist/><array/></plist>") == nullptr);
	KT_EXPECT(prop_array_internalize("<plist vers=\"1\"><array/></plist>") == nullptr);
	// The version's value is not checked, comments may stand on either side of the opening plist
	// tag, and text after the closing tag is ignored.
	prop_array_t a = prop_array_internalize(
	    "<!-- c --> <plist version=\"9\"><!-- d --><array/></plist>trailing");
	KT_EXPECT(a != nullptr);
	prop_object_release(a);

	// Fifty dictionaries deep.
	char deep[2048];
	// n adds up what snprintf returns, which is the terminator's offset only while nothing is cut.
	// The text fits: 50 * 18 bytes of openings, 7 of value and 50 * 7 of closings, with header and
	// end tag, stay under 1500.
	size_t n = (size_t)snprintf(deep, sizeof(deep), "%s", HEADER);
	for (int i = 0; i < 50; i++)
		n += (size_t)snprintf(deep + n, sizeof(deep) - n, "<dict><key>k</key>");
	n += (size_t)snprintf(deep + n, sizeof(deep) - n, "<true/>");
	for (int i = 0; i < 50; i++)
		n += (size_t)snprintf(deep + n, sizeof(deep) - n, "</dict>");
	snprintf(deep + n, sizeof(deep) - n, "</plist>");
	prop_dictionary_t d = prop_dictionary_internalize(deep);
	KT_ASSERT(d != nullptr);
	prop_dictionary_t cur = d;
	// d is the first of the 50 levels, so 49 steps reach the innermost dictionary, the one whose k
	// is the boolean. cur only borrows each level; releasing d frees the whole chain.
	for (int i = 0; i < 49; i++)
		KT_ASSERT(prop_dictionary_get_dict(cur, "k", &cur));
	bool v = false;
	KT_EXPECT(prop_dictionary_get_bool(cur, "k", &v) && v);
	prop_object_release(d);
	KT_EXPECT_EQ(prop_fixture_items_out(), 0u);
}

// Each of plistlib's random trees is read, written back and read again:
// the two readings are equal, and plistlib (and xmllint) find our text the
// same tree as the one it wrote.
KTEST(prop_xml, plistlib_round_trips_1000_random_trees)
{
	setup();
	constexpr int COUNT = 1000;
	constexpr uint32_t CAP = 256 * 1024;
	KT_ASSERT_EQ(hw_test_hook("prop_peer_gen", COUNT), COUNT);
	char *buf = (char *)malloc(CAP, M_TEMP, M_WAITOK | M_ZERO);
	int failures = 0;
	for (int i = 0; i < COUNT; i++) {
		struct prop_peer_text pt = {i, CAP, buf};
		KT_ASSERT(hw_test_hook("prop_peer_get", (int64_t)(uintptr_t)&pt) > 0);
		prop_object_t obj;
		char *ours;
		// The root decides which reader to call. Leaving the closing bracket out of the search
		// makes it match both a filled dictionary and an empty one; any other text is read as an
		// array.
		if (strstr(buf, "<plist version=\"1.0\">\n<dict") != nullptr) {
			obj = prop_dictionary_internalize(buf);
			ours = prop_dictionary_externalize((prop_dictionary_t)obj);
		} else {
			obj = prop_array_internalize(buf);
			ours = prop_array_externalize((prop_array_t)obj);
		}
		if (obj == nullptr || ours == nullptr) {
			failures++;
			continue;
		}
		prop_object_t again = prop_object_type(obj) == PROP_TYPE_ARRAY ?
		    (prop_object_t)prop_array_internalize(ours) :
		    (prop_object_t)prop_dictionary_internalize(ours);
		if (!prop_object_equals(obj, again))
			failures++;
		struct prop_peer_text out = {i, 0, ours};
		KT_EXPECT_EQ(hw_test_hook("prop_peer_put", (int64_t)(uintptr_t)&out), 0);
		free(ours, M_TEMP);
		if (again != nullptr)
			prop_object_release(again);
		prop_object_release(obj);
	}
	free(buf, M_TEMP);
	KT_EXPECT_EQ(failures, 0);
	KT_EXPECT_EQ(prop_fixture_items_out(), 0u);
	KT_EXPECT_EQ(hw_test_hook("prop_peer_verify", COUNT), 0);
}

// Every text cut short is refused, with nothing left allocated; the bytes
// after the cut are the rest of the valid text, so a reader that looked
// past the end would accept it.
KTEST(prop_xml, texts_cut_short_are_refused_without_reading_past_the_end)
{
	setup();
	constexpr char doc[] =
	    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
	    "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" \"x\">\n"
	    "<!-- c --><plist version=\"1.0\">\n<dict>\n"
	    "\t<key>a&amp;b</key>\n\t<array>\n\t\t<integer>-0x10</integer>\n"
	    "\t\t<integer>0xff</integer>\n\t\t<data size=\"3\">YWJj</data>\n"
	    "\t\t<data>YQ==</data>\n\t\t<string>x&lt;y</string>\n\t\t<true/>\n"
	    "\t\t<string/>\n\t\t<dict/>\n\t</array>\n"
	    "\t<key>b</key>\n\t<false/>\n</dict>\n</plist>\n";
	char buf[sizeof(doc)];
	size_t full = strlen(doc);
	// end is the offset just past the closing plist tag. Only the final newline lies beyond it, so
	// the single accepted cut is the last one, at full - 1.
	size_t end = (size_t)(strstr(doc, "</plist>") - doc) + strlen("</plist>");
	for (size_t cut = 0; cut < full; cut++) {
		// Copying the whole document again restores the byte that the previous cut overwrote and
		// keeps valid text behind the new terminator.
		memcpy(buf, doc, sizeof(doc));
		buf[cut] = '\0';
		prop_dictionary_t d = prop_dictionary_internalize(buf);
		if ((d != nullptr) != (cut >= end)) {
			char at[16];
			snprintf(at, sizeof(at), "%zu", cut);
			ktest_fail_strings(__FILE__, __LINE__, "cut at", at,
			    d != nullptr ? "accepted" : "rejected");
		}
		if (d != nullptr)
			prop_object_release(d);
		KT_EXPECT_EQ(prop_fixture_items_out(), 0u);
	}
}
