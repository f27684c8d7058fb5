// Objects, dictionaries, arrays and the scalar types.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/malloc.h"
#include "lib/libkern/libkern.h"
#include "common/lib/libprop/proplib.h"
#include "tests/runner/ktest.h"
#include "tests/common/lib/libprop/prop_fixture.h"

namespace {

void
setup(void)
{
	prop_fixture_boot();
	prop_fixture_init();
}

} // namespace

KTEST(prop_object, release_of_40_nested_dictionaries_frees_every_item)
{
	setup();
	prop_dictionary_t inner = prop_dictionary_create();
	KT_ASSERT(prop_dictionary_set_cstring(inner, "leaf", "x"));
	for (int i = 0; i < 40; i++) {
		prop_dictionary_t outer = prop_dictionary_create();
		// The call takes over the reference to inner, so each dictionary is owned by the next one
		// out and a single release of the outermost must free the whole chain.
		KT_ASSERT(prop_dictionary_set_and_rel(outer, "next", inner));
		inner = outer;
	}
	// There are 41 dictionaries, the innermost and 40 around it, besides their keys and the leaf
	// string.
	KT_EXPECT_GT(prop_fixture_items_out(), 40u);
	prop_object_release(inner);
	KT_EXPECT_EQ(prop_fixture_items_out(), 0u);
}

KTEST(prop_object, type_codes_and_typed_equality_wrappers)
{
	setup();
	prop_string_t s = prop_string_create_cstring("a");
	prop_number_t n = prop_number_create_integer(1);
	// Null is accepted and has type 0, the same value the ingest test below sees when no object
	// was found.
	KT_EXPECT_EQ(prop_object_type(nullptr), 0u);
	KT_EXPECT_EQ(prop_object_type(s), 0x73746E67u);
	KT_EXPECT_EQ(prop_object_type(n), 0x6E6D6272u);
	// The cast hands a number to the string comparison, which must answer false rather than read
	// it as a string.
	KT_EXPECT(!prop_string_equals(s, (prop_string_t)(void *)n));
	prop_array_t a1 = prop_array_create(), a2 = prop_array_create();
	KT_EXPECT(prop_array_equals(a1, a2));
	KT_EXPECT(prop_object_equals(a1, a1));
	prop_object_release(a1);
	prop_object_release(a2);
	prop_object_release(s);
	prop_object_release(n);
	KT_EXPECT_EQ(prop_fixture_items_out(), 0u);
}

KTEST(prop_object, unequal_nested_types_leave_no_lock_held)
{
	setup();
	prop_array_t a1 = prop_array_create(), a2 = prop_array_create();
	prop_dictionary_t d = prop_dictionary_create();
	prop_array_t x = prop_array_create();
	prop_array_add(a1, d);
	prop_array_add(a2, x);
	// Both roots are arrays of one element, so the mismatch shows only one level down, when the
	// comparison is already inside a1 and a2.
	KT_EXPECT(!prop_object_equals(a1, a2));
	// Writers would block on a leaked read lock.
	KT_EXPECT(prop_array_add(a1, x));
	// No cycle arises from these writes: a1 and a2 hold d and x, d holds x, and x stays empty, so
	// plain releases can free them all.
	KT_EXPECT(prop_array_add(a2, d));
	KT_EXPECT(prop_dictionary_set(d, "k", x));
	prop_object_release(d);
	prop_object_release(x);
	prop_object_release(a1);
	prop_object_release(a2);
	KT_EXPECT_EQ(prop_fixture_items_out(), 0u);
}

KTEST(prop_dictionary, keys_stay_sorted_and_iterators_see_changes)
{
	setup();
	prop_dictionary_t d = prop_dictionary_create();
	// Inserted out of order, so that the sorted walk below cannot be mere insertion order.
	const char *order[] = {"b", "a", "c"};
	for (const char *k : order)
		KT_ASSERT(prop_dictionary_set_uint32(d, k, 1));
	prop_object_iterator_t it = prop_dictionary_iterator(d);
	const char *want[] = {"a", "b", "c"};
	for (const char *k : want) {
		auto ks = (prop_dictionary_keysym_t)prop_object_iterator_next(it);
		KT_ASSERT(ks != nullptr);
		KT_EXPECT_STREQ(prop_dictionary_keysym_cstring_nocopy(ks), k);
	}
	KT_EXPECT(prop_object_iterator_next(it) == nullptr);
	prop_object_iterator_reset(it);
	// Replacing a value is not a change of the key set...
	KT_ASSERT(prop_dictionary_set_uint32(d, "a", 2));
	KT_EXPECT_EQ(prop_dictionary_count(d), 3u);
	KT_EXPECT(prop_object_iterator_next(it) != nullptr);
	// ...adding a key is.
	KT_ASSERT(prop_dictionary_set_uint32(d, "d", 2));
	// The iterator is stale after the new key and returns null, just as at the end of a walk,
	// until it is reset.
	KT_EXPECT(prop_object_iterator_next(it) == nullptr);
	prop_object_iterator_reset(it);
	KT_EXPECT(prop_object_iterator_next(it) != nullptr);
	prop_object_iterator_release(it);
	prop_object_release(d);
	KT_EXPECT_EQ(prop_fixture_items_out(), 0u);
}

KTEST(prop_dictionary, growth_key_limits_and_shared_keysyms)
{
	setup();
	prop_dictionary_t d = prop_dictionary_create();
	char key[8];
	for (int i = 0; i < 17; i++) {
		// Two digits keep text order equal to number order, so k00 sorts first; the comparison of
		// element 0 below depends on that.
		snprintf(key, sizeof(key), "k%02d", i);
		KT_ASSERT(prop_dictionary_set_bool(d, key, true));
		KT_EXPECT_EQ(prop_dictionary_count(d), (unsigned)i + 1);
	}
	char longkey[130];
	memset(longkey, 'x', sizeof(longkey));
	// The NUL is moved to try both sides of the limit: a key of 128 characters is accepted, one of
	// 129 refused.
	longkey[128] = '\0';
	KT_EXPECT(prop_dictionary_set_bool(d, longkey, true));
	longkey[128] = 'x';
	longkey[129] = '\0';
	KT_EXPECT(!prop_dictionary_set_bool(d, longkey, true));
	prop_string_t s = prop_string_create();
	// The reference to s is given up even though the call fails. The test never releases s itself,
	// and the final count must still be zero.
	KT_EXPECT(!prop_dictionary_set_and_rel(d, longkey, s));

	prop_dictionary_t d2 = prop_dictionary_create();
	KT_ASSERT(prop_dictionary_set_bool(d2, "k00", true));
	prop_array_t k1 = prop_dictionary_all_keys(d), k2 = prop_dictionary_all_keys(d2);
	// The 17 short keys and the one of 128 characters; the refused key left nothing behind.
	KT_EXPECT_EQ(prop_array_count(k1), 18u);
	// The keys come from two different dictionaries, and k00 is the first in each.
	KT_EXPECT(prop_dictionary_keysym_equals(
	    (prop_dictionary_keysym_t)prop_array_get(k1, 0),
	    (prop_dictionary_keysym_t)prop_array_get(k2, 0)));
	prop_object_release(k1);
	prop_object_release(k2);
	prop_object_release(d);
	prop_object_release(d2);
	KT_EXPECT_EQ(prop_fixture_items_out(), 0u);
}

KTEST(prop_dictionary, equality_ignores_insertion_order_and_immutable_refuses)
{
	setup();
	prop_dictionary_t d1 = prop_dictionary_create(), d2 = prop_dictionary_create();
	prop_dictionary_set_int32(d1, "x", 1);
	prop_dictionary_set_cstring(d1, "y", "two");
	prop_dictionary_set_cstring(d2, "y", "two");
	prop_dictionary_set_int32(d2, "x", 1);
	KT_EXPECT(prop_dictionary_equals(d1, d2));
	prop_dictionary_set_bool(d2, "z", false);
	KT_EXPECT(!prop_dictionary_equals(d1, d2));
	prop_dictionary_make_immutable(d2);
	// Removal returns nothing, so only the unchanged count of x, y and z shows that it was
	// refused.
	prop_dictionary_remove(d2, "z");
	KT_EXPECT_EQ(prop_dictionary_count(d2), 3u);
	KT_EXPECT(!prop_dictionary_set_bool(d2, "w", true));
	prop_object_release(d1);
	prop_object_release(d2);
	KT_EXPECT_EQ(prop_fixture_items_out(), 0u);
}

KTEST(prop_array, set_add_remove_and_iterators)
{
	setup();
	prop_array_t a = prop_array_create();
	for (int i = 0; i < 17; i++)
		KT_ASSERT(prop_array_add_int32(a, i));
	// Seventeen elements do not fit in 16 slots; the capacity after growing is 32.
	KT_EXPECT_EQ(prop_array_capacity(a), 32u);
	prop_string_t s = prop_string_create_cstring("s");
	// Setting at the index equal to the count appends. The count is then 18, so index 19 would
	// leave a hole at 18 and is refused.
	KT_EXPECT(prop_array_set(a, 17, s));
	KT_EXPECT(!prop_array_set(a, 19, s));
	KT_EXPECT_EQ(prop_array_count(a), 18u);
	prop_object_iterator_t it = prop_array_iterator(a);
	// Replacing an element makes an array iterator stale, whereas replacing a dictionary value
	// does not.
	KT_EXPECT(prop_array_set(a, 0, s));
	KT_EXPECT(prop_object_iterator_next(it) == nullptr);
	prop_object_iterator_release(it);
	// The elements above close the gap, so the value 1 moves from index 1 to index 0. Index 100 is
	// past the end and changes nothing: 18 less one leaves the 17 checked below.
	prop_array_remove(a, 0);
	prop_array_remove(a, 100);
	int32_t v;
	KT_EXPECT(prop_array_get_int32(a, 0, &v));
	KT_EXPECT_EQ(v, 1);
	prop_array_make_immutable(a);
	prop_array_remove(a, 0);
	KT_EXPECT_EQ(prop_array_count(a), 17u);
	KT_EXPECT(!prop_array_add(a, s));

	// The same two strings in opposite order: unlike dictionary entries, array elements are
	// compared by position.
	prop_array_t o1 = prop_array_create(), o2 = prop_array_create();
	prop_array_set_cstring(o1, 0, "p");
	prop_array_set_cstring(o1, 1, "q");
	prop_array_set_cstring(o2, 0, "q");
	prop_array_set_cstring(o2, 1, "p");
	KT_EXPECT(!prop_array_equals(o1, o2));
	prop_object_release(o1);
	prop_object_release(o2);
	prop_object_release(s);
	prop_object_release(a);
	KT_EXPECT_EQ(prop_fixture_items_out(), 0u);
}

KTEST(prop_number, shared_values_sizes_and_cross_sign_equality)
{
	setup();
	prop_number_t a = prop_number_create_integer(5), b = prop_number_create_integer(5);
	// Equal signed values share one object, but each create gives a reference of its own, so a and
	// b are both released at the end.
	KT_EXPECT(a == b);
	prop_number_t u5 = prop_number_create_unsigned_integer(5);
	// Signedness keeps the objects apart, while equality goes by value, so 5 equals 5 across the
	// two kinds.
	KT_EXPECT(u5 != a);
	KT_EXPECT(prop_number_equals(a, u5));
	prop_number_t m1 = prop_number_create_integer(-1);
	prop_number_t umax = prop_number_create_unsigned_integer(~0ULL);
	// Both hold the same 64 bits, so comparing bits alone would wrongly call them equal.
	KT_EXPECT(!prop_number_equals(m1, umax));
	// The size is the smallest of 8, 16, 32 and 64 bits that holds the value under its own
	// signedness. Signed 200 is above 127 and needs 16 while unsigned 200 fits 8; -129 is just
	// below the 8-bit minimum; 1 << 32 needs 33 bits and so takes 64; 2147483648 is one more than
	// a signed 32-bit number can hold.
	struct { int64_t v; bool uns; int size; } cases[] = {
		{200, false, 16}, {200, true, 8}, {-129, false, 16}, {127, false, 8},
		{1LL << 32, true, 64}, {65535, true, 16}, {-2147483648LL, false, 32},
		{2147483648LL, false, 64},
	};
	for (auto &c : cases) {
		prop_number_t n = c.uns ? prop_number_create_unsigned_integer((uint64_t)c.v) :
		    prop_number_create_integer(c.v);
		KT_EXPECT_EQ(prop_number_size(n), c.size);
		prop_object_release(n);
	}
	prop_object_release(a);
	prop_object_release(b);
	prop_object_release(u5);
	prop_object_release(m1);
	prop_object_release(umax);
	KT_EXPECT_EQ(prop_fixture_items_out(), 0u);
}

KTEST(prop_util, number_getters_apply_fit_rules)
{
	setup();
	prop_dictionary_t d = prop_dictionary_create();
	prop_dictionary_set_int64(d, "s200", 200);
	prop_dictionary_set_uint64(d, "u200", 200);
	uint8_t u8;
	int8_t i8;
	int16_t i16;
	// A signed number is measured by its signed size, so 200 counts as 16 bits and is refused for
	// uint8_t although the value would fit.
	KT_EXPECT(!prop_dictionary_get_uint8(d, "s200", &u8));
	KT_EXPECT(prop_dictionary_get_uint8(d, "u200", &u8));
	KT_EXPECT_EQ(u8, 200);
	// For the unsigned 200 the value decides: it is above 127, so int8_t is refused and int16_t
	// accepted.
	KT_EXPECT(!prop_dictionary_get_int8(d, "u200", &i8));
	KT_EXPECT(prop_dictionary_get_int16(d, "u200", &i16));
	KT_EXPECT_EQ(i16, 200);

	prop_array_t a = prop_array_create();
	// The two calls store different kinds of number: add makes a signed one and set an unsigned
	// one. The written text shows it, decimal for the first and hexadecimal for the second.
	KT_ASSERT(prop_array_add_uint32(a, 5));
	KT_ASSERT(prop_array_set_uint32(a, 1, 5));
	KT_EXPECT(!prop_number_unsigned((prop_number_t)prop_array_get(a, 0)));
	KT_EXPECT(prop_number_unsigned((prop_number_t)prop_array_get(a, 1)));
	char *x = prop_array_externalize(a);
	KT_ASSERT(x != nullptr);
	KT_EXPECT(strstr(x, "<integer>5</integer>") != nullptr);
	KT_EXPECT(strstr(x, "<integer>0x5</integer>") != nullptr);
	free(x, M_TEMP);
	prop_object_release(a);
	prop_object_release(d);
	KT_EXPECT_EQ(prop_fixture_items_out(), 0u);
}

KTEST(prop_string, empty_nocopy_and_append)
{
	setup();
	prop_string_t e = prop_string_create();
	KT_EXPECT_STREQ(prop_string_cstring_nocopy(e), "");
	KT_EXPECT(prop_string_append_cstring(e, "ab"));
	// Source and destination are the same string, so the append must take the old contents and
	// length before it changes either: ab becomes abab, 4 characters.
	KT_EXPECT(prop_string_append(e, e));
	KT_EXPECT_STREQ(prop_string_cstring_nocopy(e), "abab");
	KT_EXPECT_EQ(prop_string_size(e), 4u);
	// Static, since the string objects below point at this storage instead of holding a copy.
	static const char text[] = "fixed";
	prop_string_t nc = prop_string_create_cstring_nocopy(text);
	// A string that borrows its text cannot grow, so the append is refused; a copy of it borrows
	// the same pointer.
	KT_EXPECT(!prop_string_append_cstring(nc, "x"));
	prop_string_t c = prop_string_copy(nc);
	KT_EXPECT(prop_string_cstring_nocopy(c) == text);
	KT_EXPECT(prop_string_equals_cstring(c, "fixed"));
	prop_object_release(e);
	prop_object_release(nc);
	prop_object_release(c);
	KT_EXPECT_EQ(prop_fixture_items_out(), 0u);
}

KTEST(prop_data, empty_data_and_copies)
{
	setup();
	// With length 0 the source pointer does not matter: null and non-null both give empty data,
	// and the two compare equal.
	prop_data_t a = prop_data_create_data(nullptr, 0), b = prop_data_create_data("", 0);
	KT_EXPECT(prop_data_data(a) == nullptr);
	KT_EXPECT_EQ(prop_data_size(a), 0u);
	KT_EXPECT(prop_data_equals(a, b));
	prop_data_t c = prop_data_create_data("abc", 3);
	KT_EXPECT(prop_data_equals_data(c, "abc", 3));
	KT_EXPECT(!prop_data_equals(a, c));
	prop_object_release(a);
	prop_object_release(b);
	prop_object_release(c);
	prop_bool_t t = prop_bool_create(true);
	KT_EXPECT(prop_bool_true(t));
	// Bools are not released here, and the count below still has to be zero, as the fixture counts
	// no pool for them.
	KT_EXPECT(!prop_bool_equals(t, prop_bool_create(false)));
	KT_EXPECT_EQ(prop_fixture_items_out(), 0u);
}

KTEST(prop_ingest, missing_required_key_stops_with_its_name)
{
	setup();
	// Static, because the handler has to convert to a plain function pointer and so cannot capture
	// a local; it is cleared on each run for the same reason.
	static int calls;
	calls = 0;
	prop_dictionary_t d = prop_dictionary_create();
	prop_dictionary_set_cstring(d, "name", "wd0");
	auto count = [](prop_ingest_context_t, prop_object_t) { calls++; return true; };
	// Rules are taken in order up to the entry with a null key.
	const struct prop_ingest_table rules[] = {
		{"name", PROP_TYPE_STRING, 0, count},
		{"unit", PROP_TYPE_NUMBER, 0, count},
		{"opt", PROP_TYPE_NUMBER, PROP_INGEST_FLAG_OPTIONAL, count},
		{nullptr, PROP_TYPE_UNKNOWN, 0, nullptr},
	};
	prop_ingest_context_t ctx = prop_ingest_context_alloc(nullptr);
	KT_EXPECT(!prop_dictionary_ingest(d, rules, ctx));
	// The name handler runs, then unit is missing and not optional, so ingestion stops there with
	// one call made. The context keeps the key at fault, and its type is 0 because there was no
	// object to take one from.
	KT_EXPECT_EQ(prop_ingest_context_error(ctx), PROP_INGEST_ERROR_NO_KEY);
	KT_EXPECT_STREQ(prop_ingest_context_key(ctx), "unit");
	KT_EXPECT_EQ(prop_ingest_context_type(ctx), 0u);
	KT_EXPECT_EQ(calls, 1);
	prop_ingest_context_free(ctx);
	prop_object_release(d);
}
