// The atomic family: which value each form returns and stores.

#include "sys/types.h"
#include "sys/atomic.h"
#include "sys/hw.h"
#include "tests/runner/ktest.h"

// Runs one sequence per operand type, where every operation starts from the value the last one
// left, so a wrong store also upsets later checks. The second test runs each operation on a word
// whose write faults, and compares the fault count, the result and the final word with a table
// row.
KTEST(arm_atomic, operations_store_and_return_the_right_value)
{
	volatile uint32_t w = 5;
	KT_EXPECT_EQ(atomic_cas_32(&w, 4, 9), 5u);	// no match: unchanged
	KT_EXPECT_EQ(w, 5u);
	KT_EXPECT_EQ(atomic_cas_32(&w, 5, 9), 5u);
	KT_EXPECT_EQ(w, 9u);
	KT_EXPECT_EQ(atomic_swap_32(&w, 3), 9u);
	KT_EXPECT_EQ(atomic_or_32_nv(&w, 0x10), 0x13u);
	KT_EXPECT_EQ(atomic_and_32_nv(&w, 0x11), 0x11u);
	// 0x11 - 0x12 wraps to 0xffffffff, which the next increment takes to 0 and the decrement after
	// it back to 0xffffffff.
	KT_EXPECT_EQ(atomic_add_32_nv(&w, -0x12), 0xffffffffu);
	KT_EXPECT_EQ(atomic_inc_32_nv(&w), 0u);
	KT_EXPECT_EQ(atomic_dec_32_nv(&w), 0xffffffffu);

	volatile u_int u = 1;
	// These two forms return nothing, so the decrement below checks them: 1 goes to 2, then 3,
	// then 2.
	atomic_inc_uint(&u);
	_atomic_inc_uint(&u);
	KT_EXPECT_EQ(atomic_dec_uint_nv(&u), 2u);
	atomic_add_int(&u, -2);
	KT_EXPECT_EQ(u, 0u);

	volatile unsigned long l = 7;
	KT_EXPECT_EQ(atomic_cas_ulong(&l, 7, 8), 7ul);
	// 8 & 0xc is 8, while a 7 left by a failed swap would give 4.
	_atomic_and_ulong(&l, 0xc);
	KT_EXPECT_EQ(l, 8ul);

	static int a, b;
	void *volatile p = &a;
	// The expected value &b does not match, so p must keep &a; the next exchange succeeds only if
	// it did.
	KT_EXPECT(atomic_cas_ptr(&p, &b, nullptr) == &a);
	KT_EXPECT(atomic_cas_ptr(&p, &a, &b) == &a);
	KT_EXPECT(atomic_swap_ptr(&p, nullptr) == &b);
	KT_EXPECT(p == nullptr);
	membar_sync();
	_membar_sync();
}

// An operation whose write faults runs the handler, which adds 1000 to the
// word, and then starts again: the result counts the handler's change (a
// read, then a separate write, would write over it).
KTEST(arm_atomic, an_operation_keeps_what_a_handler_at_its_fault_wrote)
{
	struct Case {
		const char *op;
		// The void forms return 0 here, so only their stored value tells.
		uint64_t (*run)(void *w);	// the operation's result
		uint64_t ret, after;		// from a word of 5, 1005 once faulted
	};
	// In "cas_32 stale" the expected 5 matches before the fault, but the restarted operation finds
	// 5 + 1000 = 1005, stores nothing and returns 1005. The unsigned long rows use bits 40 to 42,
	// so an operation cut to 32 bits would fail.
	static const Case cases[] = {
		{"cas_32 stale", [](void *w) -> uint64_t { return atomic_cas_32((volatile uint32_t *)w, 5, 9); }, 1005, 1005},
		{"cas_32", [](void *w) -> uint64_t { return atomic_cas_32((volatile uint32_t *)w, 1005, 9); }, 1005, 9},
		{"swap_32", [](void *w) -> uint64_t { return atomic_swap_32((volatile uint32_t *)w, 3); }, 1005, 3},
		{"add_32_nv", [](void *w) -> uint64_t { return atomic_add_32_nv((volatile uint32_t *)w, 2); }, 1007, 1007},
		{"inc_32_nv", [](void *w) -> uint64_t { return atomic_inc_32_nv((volatile uint32_t *)w); }, 1006, 1006},
		{"dec_uint_nv", [](void *w) -> uint64_t { return atomic_dec_uint_nv((volatile u_int *)w); }, 1004, 1004},
		{"or_32_nv", [](void *w) -> uint64_t { return atomic_or_32_nv((volatile uint32_t *)w, 0x10000); }, 0x10000 | 1005, 0x10000 | 1005},
		{"and_32_nv", [](void *w) -> uint64_t { return atomic_and_32_nv((volatile uint32_t *)w, ~1u); }, 1004, 1004},
		{"or_32", [](void *w) -> uint64_t { atomic_or_32((volatile uint32_t *)w, 2); return 0; }, 0, 1007},
		{"add_int", [](void *w) -> uint64_t { atomic_add_int((volatile u_int *)w, -5); return 0; }, 0, 1000},
		{"cas_ulong", [](void *w) -> uint64_t { return atomic_cas_ulong((volatile unsigned long *)w, 1005, 1ul << 40); }, 1005, 1ul << 40},
		{"swap_ulong", [](void *w) -> uint64_t { return atomic_swap_ulong((volatile unsigned long *)w, 1ul << 41); }, 1005, 1ul << 41},
		{"add_long_nv", [](void *w) -> uint64_t { return atomic_add_long_nv((volatile unsigned long *)w, 1l << 42); }, (1ul << 42) + 1005, (1ul << 42) + 1005},
		{"and_ulong", [](void *w) -> uint64_t { atomic_and_ulong((volatile unsigned long *)w, 0xff); return 0; }, 0, 1005 & 0xff},
		{"cas_ptr", [](void *w) -> uint64_t { return (uintptr_t)atomic_cas_ptr(w, (void *)5, nullptr); }, 1005, 1005},
		{"swap_ptr", [](void *w) -> uint64_t { return (uintptr_t)atomic_swap_ptr(w, nullptr); }, 1005, 0},
		{"inc_ptr_nv", [](void *w) -> uint64_t { return (uintptr_t)atomic_inc_ptr_nv(w); }, 1006, 1006},
	};
	for (const Case &c : cases) {
		// Each row starts again from a word of 5.
		void *w = (void *)(uintptr_t)hw_test_hook("atomic_fault_word_arm", 5);
		const uint64_t got = c.run(w);
		// Taken before the test's own load of the word, so that load cannot change the count.
		const int64_t faults = hw_test_hook("atomic_fault_word_faults", 0);
		// Reads all 64 bits even after a 32-bit operation, so a stray write to the other half
		// shows.
		const uint64_t after = *(volatile uint64_t *)w;
		// Names the failing operation, which the checks below do not.
		if (faults != 1 || got != c.ret || after != c.after)
			ktest_fail(__FILE__, __LINE__, c.op);
		KT_EXPECT_EQ(faults, 1);
		KT_EXPECT_EQ(got, c.ret);
		KT_EXPECT_EQ(after, c.after);
	}
}
