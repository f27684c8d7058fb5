// Paths into property lists: building paths, resolving them, and the
// in-place and copy-on-write object operations.

#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/kmem.h"
#include "sys/malloc.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest_console.h"
#include "common/lib/libprop/proplib.h"
#include "common/lib/libppath/ppath.h"
#include "tests/runner/ktest.h"
#include "tests/common/lib/libprop/prop_fixture.h"

namespace {

// Allocations left before ppath_alloc fails; negative: never fails.
int allocs_until_failure = -1;
// Goes up with each successful ppath_alloc and down with each ppath_free, so 0 at the end of a
// test means that paths and components were all given back.
int paths_memory_out;
// Freed path memory is kept, so that a count reaching 0 stays readable.
bool keep_freed;

// Lifts a failure limit an earlier test may have left, since path() does not check its pushes and
// would build a shorter path. It does not reset the memory count or keep_freed.
void
setup(void)
{
	prop_fixture_boot();
	prop_fixture_init();
	allocs_until_failure = -1;
}

// Stops at the first character that is not a digit; with none at all the result is 0. "12" goes 0,
// 1, 12.
unsigned int
number(const char *s)
{
	unsigned int n = 0;
	while (*s >= '0' && *s <= '9')
		n = n * 10 + (unsigned int)(*s++ - '0');
	return n;
}

// The fold releases the paths from left to right, one reference each.
template <typename... P>
void
release_paths(P... p)
{
	(ppath_release(p), ...);
}

// A path from its components: "#n" is index n, anything else a key.
ppath_t *
path(const char *const *cmpts, unsigned int n)
{
	// Push results are ignored, so the list must stay within the 16 components a path can hold;
	// further ones would be dropped silently. The caller owns the returned path.
	ppath_t *p = ppath_create();
	for (unsigned int i = 0; i < n; i++) {
		// A key that itself starts with "#" cannot be written in this notation.
		if (cmpts[i][0] == '#')
			ppath_push_idx(p, number(cmpts[i] + 1));
		else
			ppath_push_key(p, cmpts[i]);
	}
	return p;
}

// Takes the count from a braced list. An empty list gives the compiler no N to deduce, so an empty
// path comes from ppath_create or from the overload above with n = 0.
template <unsigned int N>
ppath_t *
path(const char *const (&cmpts)[N])
{
	return path(cmpts, N);
}

// The test tree: {a: {b: -5, s: "str", u: 0x7, t: true, d: <01 02>},
// l: [10, {k: "v"}]}.
constexpr char TREE[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n"
    "<dict><key>a</key><dict><key>b</key><integer>-5</integer>"
    "<key>s</key><string>str</string><key>u</key><integer>0x7</integer>"
    "<key>t</key><true/><key>d</key><data>AQI=</data></dict>"
    "<key>l</key><array><integer>10</integer><dict><key>k</key>"
    "<string>v</string></dict></array></dict>\n</plist>\n";

// Each call parses a fresh, independent tree that the caller must release. Tests that check an
// object stays unchanged build two and compare them.
prop_dictionary_t
tree(void)
{
	prop_dictionary_t d = prop_dictionary_internalize(TREE);
	KASSERT(d != nullptr);
	return d;
}

// Compares the external text, so two separately built trees can match. A failed externalize counts
// as different, and both arguments must be dictionaries because of the casts.
bool
same_text(prop_object_t a, prop_object_t b)
{
	char *ta = prop_dictionary_externalize((prop_dictionary_t)a);
	char *tb = prop_dictionary_externalize((prop_dictionary_t)b);
	bool same = ta != nullptr && tb != nullptr && strcmp(ta, tb) == 0;
	free(ta, M_TEMP);
	free(tb, M_TEMP);
	return same;
}

} // namespace

// Counts path memory and fails on demand; otherwise as the library's own.
void *
ppath_alloc(size_t size)
{
	// The limit is the number of calls that still succeed: with 1, the first call works and the
	// second fails. It then stays at 0, so calls keep failing until a test sets it back. Failed
	// calls are not counted as memory out.
	if (allocs_until_failure == 0)
		return nullptr;
	if (allocs_until_failure > 0)
		allocs_until_failure--;
	paths_memory_out++;
	return kmem_zalloc(size, KM_NOSLEEP);
}

// With keep_freed set, the count still drops but the block stays mapped and unchanged, so a second
// release can read the reference count the first one left.
void
ppath_free(void *ptr, size_t size)
{
	paths_memory_out--;
	if (!keep_freed)
		kmem_free(ptr, size);
}

KTEST(ppath_path, components_report_their_own_kind_only)
{
	setup();
	ppath_component_t *i = ppath_idx(3), *k = ppath_key("name");
	// Asking for the wrong kind is answered, not refused: an index component has a null key, and a
	// key component has index -1.
	KT_EXPECT_EQ(ppath_component_idx(i), 3);
	KT_EXPECT(ppath_component_key(i) == nullptr);
	KT_EXPECT_EQ(ppath_component_idx(k), -1);
	KT_EXPECT_STREQ(ppath_component_key(k), "name");
	// The extra reference is taken and given back, and the key must stay readable on the one from
	// ppath_key.
	ppath_component_retain(k);
	ppath_component_release(k);
	KT_EXPECT_STREQ(ppath_component_key(k), "name");
	ppath_component_release(i);
	ppath_component_release(k);
	KT_EXPECT_EQ(paths_memory_out, 0);
}

KTEST(ppath_path, push_stops_at_16_and_pop_hands_back_the_last)
{
	setup();
	ppath_t *p = ppath_create();
	KT_EXPECT_EQ(ppath_length(p), 0u);
	// An empty path has nothing to pop, which gives null instead of the path.
	KT_EXPECT(ppath_pop(p, nullptr) == nullptr);
	// A push returns the path itself on success. Sixteen fill it; the next returns null and leaves
	// the length at 16.
	for (unsigned int n = 0; n < 16; n++)
		KT_EXPECT(ppath_push_idx(p, n) == p);
	KT_EXPECT(ppath_push_key(p, "seventeenth") == nullptr);
	KT_EXPECT_EQ(ppath_length(p), 16u);
	// ppath_component_at hands out a reference of the caller's own, which has to be released even
	// though the path still holds the component.
	ppath_component_t *pc = ppath_component_at(p, 15);
	KT_EXPECT_EQ(ppath_component_idx(pc), 15);
	ppath_component_release(pc);
	KT_EXPECT(ppath_component_at(p, 16) == nullptr);

	// With a variable given, pop passes the removed component to the caller, who must release it.
	// With null, pop disposes of it itself. The two calls bring the length from 16 to 14.
	KT_EXPECT(ppath_pop(p, &pc) == p);
	KT_EXPECT_EQ(ppath_component_idx(pc), 15);
	ppath_component_release(pc);
	KT_EXPECT(ppath_pop(p, nullptr) == p);
	KT_EXPECT_EQ(ppath_length(p), 14u);

	// A null path yields null from these calls, so a failed step in a chain carries through to the
	// end.
	KT_EXPECT(ppath_push(nullptr, pc) == nullptr);
	KT_EXPECT(ppath_pop(nullptr, nullptr) == nullptr);
	KT_EXPECT(ppath_subpath(nullptr, 0, 1) == nullptr);
	KT_EXPECT(ppath_replace_idx(nullptr, 1) == nullptr);
	// Releasing the path also releases the 14 components still in it, which is what brings the
	// count to 0.
	ppath_release(p);
	KT_EXPECT_EQ(paths_memory_out, 0);
}

KTEST(ppath_path, subpath_copy_and_replace)
{
	setup();
	ppath_t *p = path({"a", "#1", "b"});
	struct {
		unsigned int first, end, len;
	} cases[] = {{0, 3, 3}, {1, 3, 2}, {1, 2, 1}, {2, 99, 1}, {3, 5, 0}, {2, 1, 0}};
	// The end is exclusive and cut to the length: {2, 99} on three components gives one. A start
	// at or past the end, as in {3, 5} or {2, 1}, gives an empty path and not null.
	for (auto &c : cases) {
		ppath_t *s = ppath_subpath(p, c.first, c.end);
		KT_EXPECT_EQ(ppath_length(s), c.len);
		if (c.len != 0) {
			ppath_component_t *x = ppath_component_at(s, 0);
			ppath_component_t *y = ppath_component_at(p, c.first);
			// A subpath shares the component objects with its source instead of copying them.
			KT_EXPECT(x == y);
			ppath_component_release(x);
			ppath_component_release(y);
		}
		ppath_release(s);
	}

	// Replace works on the last component and only with one of the same kind, so an index cannot
	// take the place of a key.
	ppath_t *c = ppath_copy(p);
	KT_EXPECT(ppath_replace_idx(c, 9) == nullptr);	// last is a key
	KT_EXPECT(ppath_replace_key(c, "z") == c);
	ppath_component_t *pc = ppath_component_at(c, 2);
	KT_EXPECT_STREQ(ppath_component_key(pc), "z");
	ppath_component_release(pc);
	// The copy shares components too, so replacing must swap the copy's slot and not edit the
	// shared component: the source still ends in "b".
	pc = ppath_component_at(p, 2);
	KT_EXPECT_STREQ(ppath_component_key(pc), "b");
	ppath_component_release(pc);
	// Removes "z", so the copy is now a, #1 and ends in an index; the accepted kind turns round.
	ppath_pop(c, nullptr);
	KT_EXPECT(ppath_replace_key(c, "z") == nullptr);	// last is an index
	KT_EXPECT(ppath_replace_idx(c, 4) == c);
	ppath_release(c);

	ppath_t *e = ppath_create();
	KT_EXPECT(ppath_replace_key(e, "z") == nullptr);
	// Two references are out after this, one from create and one from retain, hence two releases.
	ppath_retain(e);
	ppath_release(e);
	ppath_release(e);
	ppath_release(p);
	KT_EXPECT_EQ(paths_memory_out, 0);
}

KTEST(ppath_path, allocation_failure_gives_null_and_leaves_the_path)
{
	setup();
	ppath_t *p = ppath_create();
	// The key component, then its text.
	for (int fail_at = 0; fail_at < 2; fail_at++) {
		// With 0 the component itself fails. With 1 the push gets its component but not the text,
		// and must free the component again, or the count at the end would not be 0.
		allocs_until_failure = fail_at;
		KT_EXPECT(ppath_push_key(p, "k") == nullptr);
		KT_EXPECT(ppath_key("k") == nullptr);
		allocs_until_failure = -1;
		KT_EXPECT_EQ(ppath_length(p), 0u);
	}
	allocs_until_failure = 0;
	KT_EXPECT(ppath_create() == nullptr);
	KT_EXPECT(ppath_push_idx(p, 0) == nullptr);
	KT_EXPECT(ppath_copy(p) == nullptr);
	// Even a subpath of an empty path allocates a path object, so it fails as well.
	KT_EXPECT(ppath_subpath(p, 0, 1) == nullptr);
	allocs_until_failure = -1;
	// The tree and the path are built while path allocation works. The limit covers ppath_alloc
	// alone, so the property list library is not affected by it.
	prop_dictionary_t d = tree();
	ppath_t *q = path({"a", "b"});
	prop_object_t wc = d;
	allocs_until_failure = 0;
	// A copy-on-write set needs path memory of its own. When that runs out, the working copy
	// variable must still name the source, not a half-made copy; so releasing d alone frees
	// everything here.
	KT_EXPECT_EQ(ppath_copyset_int64(d, &wc, q, 1), ENOMEM);
	allocs_until_failure = -1;
	KT_EXPECT(wc == d);
	ppath_release(q);
	ppath_release(p);
	prop_object_release(d);
	KT_EXPECT_EQ(paths_memory_out, 0);
	KT_EXPECT_EQ(prop_fixture_items_out(), 0u);
}

KTEST(ppath_object, get_resolves_keys_in_dictionaries_and_indices_in_arrays)
{
	setup();
	prop_dictionary_t d = tree();
	struct {
		const char *cmpts[3];
		unsigned int n;
		int rc;
		prop_type_t type;
	} cases[] = {
		{{}, 0, 0, PROP_TYPE_DICTIONARY},
		{{"a"}, 1, 0, PROP_TYPE_DICTIONARY},
		{{"a", "s"}, 2, 0, PROP_TYPE_STRING},
		{{"l", "#1", "k"}, 3, 0, PROP_TYPE_STRING},
		{{"l", "#0"}, 2, 0, PROP_TYPE_NUMBER},
		{{"#0"}, 1, ENOENT, PROP_TYPE_UNKNOWN},	   // index in a dictionary
		{{"l", "k"}, 2, ENOENT, PROP_TYPE_UNKNOWN},   // key in an array
		{{"l", "#2"}, 2, ENOENT, PROP_TYPE_UNKNOWN},
		{{"a", "s", "x"}, 3, ENOENT, PROP_TYPE_UNKNOWN},   // into a string
		{{"nope", "b"}, 2, ENOENT, PROP_TYPE_UNKNOWN},
	};
	// The root is a dictionary and "l" an array of two items, so #0 and #1 resolve and #2 does
	// not. The empty path resolves to the root itself.
	for (auto &c : cases) {
		ppath_t *p = path(c.cmpts, c.n);
		// Starts as null so that a failed get leaves null, whose type reads as unknown and which
		// equals the null from ppath_lookup.
		prop_object_t o = nullptr;
		KT_EXPECT_EQ(ppath_get_object(d, p, &o), c.rc);
		KT_EXPECT_EQ(prop_object_type(o), c.type);
		KT_EXPECT(ppath_lookup(d, p) == o);
		// A null result pointer makes the call a mere test for presence, with the same return
		// codes.
		KT_EXPECT_EQ(ppath_get_object(d, p, nullptr), c.rc);
		ppath_release(p);
	}
	// The objects found were borrowed: none is released here, and still no item is left once the
	// tree is gone.
	prop_object_release(d);
	KT_EXPECT_EQ(prop_fixture_items_out(), 0u);
}

KTEST(ppath_object, create_set_and_delete_report_where_the_path_fails)
{
	setup();
	prop_dictionary_t d = tree();
	ppath_t *ab = path({"a", "b"}), *an = path({"a", "new"}), *mid = path({"x", "new"});
	ppath_t *l2 = path({"l", "#2"}), *l4 = path({"l", "#4"}), *e = ppath_create();
	prop_string_t s = prop_string_create_cstring("o");

	// Create demands that the last component is absent and its container present: an existing
	// entry gives EEXIST, a missing "x" gives ENOENT.
	KT_EXPECT_EQ(ppath_create_int64(d, ab, 1), EEXIST);
	KT_EXPECT_EQ(ppath_create_int64(d, mid, 1), ENOENT);
	KT_EXPECT_EQ(ppath_create_int64(d, an, 1), 0);
	KT_EXPECT_EQ(ppath_create_int64(d, l2, 2), 0);	// the count appends
	// "l" has three items by now, so index 4 would leave a gap at 3.
	KT_EXPECT_EQ(ppath_create_int64(d, l4, 4), ENOMEM);	// refused by the array
	// The empty path names the root, which exists, so create refuses it; set and delete below
	// refuse it with ENOENT, as the root has no container to change it in.
	KT_EXPECT_EQ(ppath_create_object(d, e, s), EEXIST);
	int64_t v = 0;
	KT_EXPECT_EQ(ppath_get_int64(d, an, &v), 0);
	KT_EXPECT_EQ(v, 1);
	KT_EXPECT_EQ(prop_array_count((prop_array_t)prop_dictionary_get(d, "l")), 3u);

	KT_EXPECT_EQ(ppath_set_object(d, e, s), ENOENT);
	KT_EXPECT_EQ(ppath_set_object(d, mid, s), ENOENT);
	// The object form replaces whatever is there, here a number with a string, so the integer
	// getter then reports a wrong type.
	KT_EXPECT_EQ(ppath_set_object(d, an, s), 0);
	KT_EXPECT_EQ(ppath_get_int64(d, an, &v), EFTYPE);

	KT_EXPECT_EQ(ppath_delete_object(d, e), ENOENT);
	KT_EXPECT_EQ(ppath_delete_object(d, an), 0);
	KT_EXPECT_EQ(ppath_delete_object(d, an), ENOENT);
	// Removes the appended number, and the array shrinks from three items to two.
	KT_EXPECT_EQ(ppath_delete_int64(d, l2), 0);
	KT_EXPECT_EQ(prop_array_count((prop_array_t)prop_dictionary_get(d, "l")), 2u);

	release_paths(ab, an, mid, l2, l4, e);
	// The test keeps its own reference on s through the sets, and it must be given back separately
	// from the tree's.
	prop_object_release(s);
	prop_object_release(d);
	KT_EXPECT_EQ(paths_memory_out, 0);
	KT_EXPECT_EQ(prop_fixture_items_out(), 0u);
}

KTEST(ppath_typed, getters_check_the_type_and_signedness)
{
	setup();
	prop_dictionary_t d = tree();
	ppath_t *b = path({"a", "b"}), *u = path({"a", "u"}), *s = path({"a", "s"});
	ppath_t *t = path({"a", "t"}), *dd = path({"a", "d"}), *m = path({"a", "m"});
	int64_t i = 0;
	uint64_t n = 0;
	bool f = false;
	const char *str = nullptr;
	const void *data = nullptr;
	size_t size = 0;

	// The calls run in the order written while the table is built; the loop only compares results.
	// A missing entry is ENOENT, a wrong type EFTYPE. The number 0x7 counts as unsigned, so the
	// signed getter refuses it although 7 would fit.
	struct {
		int got, want;
	} cases[] = {
		{ppath_get_int64(d, b, &i), 0},
		{ppath_get_uint64(d, b, &n), EFTYPE},
		{ppath_get_uint64(d, u, &n), 0},
		{ppath_get_int64(d, u, nullptr), EFTYPE},
		{ppath_get_int64(d, s, nullptr), EFTYPE},
		{ppath_get_string(d, s, &str), 0},
		{ppath_get_bool(d, t, &f), 0},
		{ppath_get_bool(d, s, nullptr), EFTYPE},
		{ppath_get_data(d, dd, &data, &size), 0},
		{ppath_get_data(d, dd, nullptr, nullptr), 0},
		{ppath_get_string(d, m, nullptr), ENOENT},
		{ppath_dup_string(d, m, nullptr), ENOENT},
		{ppath_dup_data(d, s, nullptr, nullptr), EFTYPE},
	};
	for (auto &c : cases)
		KT_EXPECT_EQ(c.got, c.want);
	KT_EXPECT_EQ(i, -5);
	KT_EXPECT_EQ(n, 7u);
	KT_EXPECT(f);
	KT_EXPECT_STREQ(str, "str");
	KT_EXPECT_EQ(size, 2u);
	KT_EXPECT(memcmp(data, "\1\2", 2) == 0);

	// The dup forms return fresh copies that the caller frees with M_TEMP. The plain getters above
	// return pointers that belong to the tree, so those are not freed.
	char *sc = nullptr;
	void *dc = nullptr;
	KT_EXPECT_EQ(ppath_dup_string(d, s, &sc), 0);
	KT_EXPECT_EQ(ppath_dup_data(d, dd, &dc, &size), 0);
	KT_EXPECT(sc != str && strcmp(sc, "str") == 0);
	KT_EXPECT(dc != data && memcmp(dc, "\1\2", 2) == 0);
	free(sc, M_TEMP);
	free(dc, M_TEMP);

	release_paths(b, u, s, t, dd, m);
	prop_object_release(d);
	KT_EXPECT_EQ(prop_fixture_items_out(), 0u);
}

KTEST(ppath_typed, set_and_delete_keep_an_object_of_another_type)
{
	setup();
	prop_dictionary_t d = tree();
	ppath_t *b = path({"a", "b"}), *u = path({"a", "u"}), *s = path({"a", "s"});
	ppath_t *t = path({"a", "t"}), *dd = path({"a", "d"}), *m = path({"a", "m"});

	// A typed set checks the existing type first, so the refused call must leave -5 in place.
	KT_EXPECT_EQ(ppath_set_string(d, b, "x"), EFTYPE);
	int64_t i = 0;
	KT_EXPECT_EQ(ppath_get_int64(d, b, &i), 0);
	KT_EXPECT_EQ(i, -5);
	// The order matters: "b" becomes 6, then 8, and is still a number when the string delete is
	// refused; "d" and "t" are set before being deleted. A typed set does not create, so the
	// missing "m" gives ENOENT.
	struct {
		int got, want;
	} cases[] = {
		{ppath_set_string(d, m, "x"), ENOENT},
		{ppath_set_bool(d, t, false), 0},
		{ppath_set_int64(d, b, 6), 0},
		{ppath_set_uint64(d, b, 8), 0},	 // any number replaces a number
		{ppath_set_data(d, dd, "xyz", 3), 0},
		{ppath_set_string(d, s, "new"), 0},
		{ppath_delete_string(d, b), EFTYPE},
		{ppath_delete_bool(d, m), ENOENT},
		{ppath_delete_uint64(d, u), 0},
		{ppath_delete_data(d, dd), 0},
		{ppath_delete_bool(d, t), 0},
	};
	for (auto &c : cases)
		KT_EXPECT_EQ(c.got, c.want);
	uint64_t n = 0;
	const char *str = nullptr;
	KT_EXPECT_EQ(ppath_get_uint64(d, b, &n), 0);
	KT_EXPECT_EQ(n, 8u);
	KT_EXPECT_EQ(ppath_get_string(d, s, &str), 0);
	KT_EXPECT_STREQ(str, "new");
	// Of the five entries b, s, u, t and d, the last three were deleted.
	KT_EXPECT_EQ(prop_dictionary_count((prop_dictionary_t)prop_dictionary_get(d, "a")), 2u);

	release_paths(b, u, s, t, dd, m);
	prop_object_release(d);
	KT_EXPECT_EQ(prop_fixture_items_out(), 0u);
}

KTEST(ppath_cow, copyset_changes_only_the_working_copy)
{
	setup();
	prop_dictionary_t src = tree(), orig = tree();
	ppath_t *ab = path({"a", "b"}), *au = path({"a", "u"}), *lk = path({"l", "#1", "k"});
	ppath_t *at = path({"a", "t"}), *am = path({"a", "m"}), *x = path({"x"});
	// Starting with the source itself means that nothing has been copied yet. The first successful
	// change replaces it with a copy, which the test then owns and releases on its own.
	prop_object_t wc = src;

	// Copies just the containers along the path, the root and "a", and sets the number in the
	// copied "a".
	KT_EXPECT_EQ(ppath_copyset_int64(src, &wc, ab, 42), 0);
	KT_EXPECT(wc != src);
	KT_EXPECT(same_text(src, orig));
	int64_t v = 0;
	KT_EXPECT_EQ(ppath_get_int64(wc, ab, &v), 0);
	KT_EXPECT_EQ(v, 42);
	// Off the path, the copy shares the source's objects.
	KT_EXPECT(prop_dictionary_get((prop_dictionary_t)wc, "l") == prop_dictionary_get(src, "l"));

	// Containers already copied are changed in place.
	prop_object_t root1 = wc, a1 = prop_dictionary_get((prop_dictionary_t)wc, "a");
	KT_EXPECT_EQ(ppath_copyset_uint64(src, &wc, au, 9), 0);
	KT_EXPECT(wc == root1);
	KT_EXPECT(prop_dictionary_get((prop_dictionary_t)wc, "a") == a1);
	// This path runs through containers not copied so far: the array "l" and the dictionary at
	// index 1 are copied into the existing root.
	KT_EXPECT_EQ(ppath_copyset_string(src, &wc, lk, "w"), 0);
	KT_EXPECT_EQ(ppath_copydel_bool(src, &wc, at), 0);
	KT_EXPECT(same_text(src, orig));

	struct {
		int got, want;
	} cases[] = {
		{ppath_copyset_string(src, &wc, ab, "x"), EFTYPE},
		{ppath_copyset_bool(src, &wc, am, true), ENOENT},
		{ppath_copydel_string(src, &wc, ab), EFTYPE},
		{ppath_copydel_int64(src, &wc, x), ENOENT},
	};
	// Refused calls may not alter the working copy; the comparison with WANT below would show it.
	for (auto &c : cases)
		KT_EXPECT_EQ(c.got, c.want);

	constexpr char WANT[] =
	    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n"
	    "<dict><key>a</key><dict><key>b</key><integer>42</integer>"
	    "<key>s</key><string>str</string><key>u</key><integer>0x9</integer>"
	    "<key>d</key><data>AQI=</data></dict>"
	    "<key>l</key><array><integer>10</integer><dict><key>k</key>"
	    "<string>w</string></dict></array></dict>\n</plist>\n";
	// The sum of the four accepted changes: b is 42, u is 0x9, t is gone and k is "w". The rest
	// reads as in the source.
	prop_dictionary_t want = prop_dictionary_internalize(WANT);
	KT_EXPECT(prop_dictionary_equals(want, (prop_dictionary_t)wc));

	prop_object_release(want);
	prop_object_release(orig);
	prop_object_release(src);
	prop_object_release(wc);
	release_paths(ab, au, lk, at, am, x);
	KT_EXPECT_EQ(paths_memory_out, 0);
	KT_EXPECT_EQ(prop_fixture_items_out(), 0u);
}

KTEST(ppath_cow, without_a_working_copy_variable_the_copy_is_released)
{
	setup();
	prop_dictionary_t src = tree(), orig = tree();
	ppath_t *p = path({"l", "#1", "k"});
	// Taken after the trees exist, so the comparison covers what the two calls leave behind. With
	// no variable to return it in, the changed copy has to be released inside the call.
	unsigned int before = prop_fixture_items_out();
	KT_EXPECT_EQ(ppath_copyset_string(src, nullptr, p, "w"), 0);
	KT_EXPECT_EQ(ppath_copydel_string(src, nullptr, p), 0);
	KT_EXPECT_EQ(prop_fixture_items_out(), before);
	KT_EXPECT(same_text(src, orig));
	ppath_release(p);
	prop_object_release(src);
	prop_object_release(orig);
	KT_EXPECT_EQ(prop_fixture_items_out(), 0u);
}

// The working copy's container is used whenever it exists, even when
// the entry itself was removed from the copy earlier: copying the source's
// container again would drop the earlier change and the copy holding it.
KTEST(ppath_cow, set_after_delete_in_one_working_copy_keeps_both_changes)
{
	setup();
	prop_dictionary_t src = tree();
	ppath_t *ab = path({"a", "b"}), *as = path({"a", "s"}), *l = path({"l"});
	prop_object_t wc = src;
	// Copies the root and "a", then removes "b" from the copy; the source still has it.
	KT_EXPECT_EQ(ppath_copydel_int64(src, &wc, ab), 0);
	KT_EXPECT_EQ(ppath_copydel_object(src, &wc, l), 0);
	// Returns 0 although "b" is missing from the copy, because existence is judged by the source.
	// The value must go into the "a" copied earlier.
	KT_EXPECT_EQ(ppath_copyset_int64(src, &wc, ab, 3), 0);
	KT_EXPECT_EQ(ppath_copyset_string(src, &wc, as, "z"), 0);
	int64_t v = 0;
	const char *str = nullptr;
	KT_EXPECT_EQ(ppath_get_int64(wc, ab, &v), 0);
	KT_EXPECT_EQ(v, 3);
	KT_EXPECT_EQ(ppath_get_string(wc, as, &str), 0);
	KT_EXPECT_STREQ(str, "z");
	// If a later set had begun again from the source, "l" would be back.
	KT_EXPECT_EQ(ppath_get_object(wc, l, nullptr), ENOENT);
	KT_EXPECT_EQ(ppath_get_object(src, l, nullptr), 0);
	prop_object_release(src);
	prop_object_release(wc);
	release_paths(ab, as, l);
	KT_EXPECT_EQ(prop_fixture_items_out(), 0u);
}

// Where the working copy holds something else than a container of the
// source's kind, the source's container is copied again.
KTEST(ppath_cow, copyset_below_an_entry_the_copy_replaced_recopies_the_source)
{
	setup();
	prop_dictionary_t src = tree();
	ppath_t *a = path({"a"}), *ab = path({"a", "b"});
	prop_object_t wc = src;
	prop_string_t z = prop_string_create_cstring("z");
	// The copy now holds a string under "a" where the source holds a dictionary.
	KT_EXPECT_EQ(ppath_copyset_object(src, &wc, a, z), 0);
	// The working copy keeps its own reference, so the test can drop this one at once.
	prop_object_release(z);
	prop_object_t root1 = wc;
	// A string cannot take the key "b", so the source's "a" is copied over it. The root was
	// already a copy and stays the same object.
	KT_EXPECT_EQ(ppath_copyset_int64(src, &wc, ab, 7), 0);
	KT_EXPECT(wc == root1);
	int64_t v = 0;
	KT_EXPECT_EQ(ppath_get_int64(wc, ab, &v), 0);
	KT_EXPECT_EQ(v, 7);
	KT_EXPECT_EQ(ppath_get_int64(src, ab, &v), 0);
	KT_EXPECT_EQ(v, -5);
	prop_object_release(src);
	prop_object_release(wc);
	release_paths(a, ab);
	KT_EXPECT_EQ(prop_fixture_items_out(), 0u);
}

// Run by ppath_release_error in the build fragment; must panic.
KTEST(ppath_path, DISABLED_releasing_a_released_path_panics)
{
	ktest_console_to_host();
	setup();
	// Must be set before the first release. That release brings the count to 0 and keeps the
	// memory, so the second one reads a real 0 and not the contents of a freed block.
	keep_freed = true;
	ppath_t *p = ppath_create();
	ppath_release(p);
	ppath_release(p);
}
