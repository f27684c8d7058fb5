// Deep lists on a small kernel stack: release, equality and writing take
// heap frames, not stack, per level.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/malloc.h"
#include "lib/libkern/libkern.h"
#include "common/lib/libprop/proplib.h"
#include "tests/runner/ktest.h"
#include "tests/runner/kvm.h"
#include "tests/common/lib/libprop/prop_fixture.h"

namespace {

constexpr uint32_t SMALL_STACK = 16 * 1024;

// depth arrays, each the only element of the one above; the innermost
// holds leaf.
prop_array_t
chain(int depth, prop_object_t leaf)
{
	// The innermost array is made before the loop, so depth 3 means two turns of it. Each outer
	// array keeps its own reference to inner, which is why inner can be released right after the
	// add; in the end the outermost array owns the whole chain. The caller still owns its
	// reference to leaf and has to release it.
	prop_array_t inner = prop_array_create_with_capacity(1);
	prop_array_add(inner, leaf);
	for (int i = 1; i < depth; i++) {
		prop_array_t outer = prop_array_create_with_capacity(1);
		if (outer == nullptr || !prop_array_add(outer, inner))
			panic("chain: out of memory at %d", i);
		prop_object_release(inner);
		inner = outer;
	}
	return inner;
}

struct deep_result {
	bool equal_same;
	bool equal_other;
	bool stopped;
	// Pool items still out after the function has released everything it made.
	unsigned int left;
};

void
deep_compare_release(void *arg)
{
	auto *r = (struct deep_result *)arg;
	prop_number_t one = prop_number_create_integer(1);
	prop_number_t two = prop_number_create_integer(2);
	// c differs from a in its leaf alone, so the answer "unequal" can only come from walking down
	// all 100000 levels. a and b are separate chains over the same leaf.
	prop_array_t a = chain(100000, one), b = chain(100000, one), c = chain(100000, two);
	r->equal_same = prop_object_equals_with_error(a, b, &r->stopped);
	r->equal_other = prop_object_equals(a, c);
	prop_object_release(a);
	prop_object_release(b);
	prop_object_release(c);
	prop_object_release(one);
	prop_object_release(two);
	// Counted after the last release, so that an item lost at any level shows up here.
	r->left = prop_fixture_items_out();
}

struct write_result {
	bool written;
	bool read_back_equal;
	unsigned int left;
};

void
deep_write_read(void *arg)
{
	auto *r = (struct write_result *)arg;
	prop_string_t s = prop_string_create_cstring("bottom");
	prop_array_t a = chain(2000, s);
	char *text = prop_array_externalize(a);
	r->written = text != nullptr;
	if (text != nullptr) {
		prop_array_t back = prop_array_internalize(text);
		r->read_back_equal = prop_array_equals(a, back);
		if (back != nullptr)
			prop_object_release(back);
		free(text, M_TEMP);
	}
	prop_object_release(a);
	prop_object_release(s);
	r->left = prop_fixture_items_out();
}

} // namespace

KTEST(prop_deep, list_nested_100000_deep_compares_and_releases_on_16k_stack)
{
	prop_fixture_boot();
	void *stack = ktest_kvm_alloc(SMALL_STACK);
	prop_fixture_init();
	struct deep_result r = {};
	// The function only records its findings in r; the checks run after the switch back, on the
	// test's own stack.
	prop_fixture_run_on_stack(stack, SMALL_STACK, deep_compare_release, &r);
	KT_EXPECT(r.equal_same);
	KT_EXPECT(!r.stopped);
	KT_EXPECT(!r.equal_other);
	KT_EXPECT_EQ(r.left, 0u);
}

KTEST(prop_deep, list_nested_2000_deep_is_written_and_read_on_16k_stack)
{
	prop_fixture_boot();
	void *stack = ktest_kvm_alloc(SMALL_STACK);
	prop_fixture_init();
	// Starts all false: when no text is produced, read_back_equal is never assigned and its check
	// fails too.
	struct write_result r = {};
	prop_fixture_run_on_stack(stack, SMALL_STACK, deep_write_read, &r);
	KT_EXPECT(r.written);
	KT_EXPECT(r.read_back_equal);
	KT_EXPECT_EQ(r.left, 0u);
}
