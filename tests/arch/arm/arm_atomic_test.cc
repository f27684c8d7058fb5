// The atomic family: which value each form returns and stores.

#include "sys/types.h"
#include "sys/atomic.h"
#include "tests/runner/ktest.h"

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
	KT_EXPECT_EQ(atomic_add_32_nv(&w, -0x12), 0xffffffffu);
	KT_EXPECT_EQ(atomic_inc_32_nv(&w), 0u);
	KT_EXPECT_EQ(atomic_dec_32_nv(&w), 0xffffffffu);

	volatile u_int u = 1;
	atomic_inc_uint(&u);
	_atomic_inc_uint(&u);
	KT_EXPECT_EQ(atomic_dec_uint_nv(&u), 2u);
	atomic_add_int(&u, -2);
	KT_EXPECT_EQ(u, 0u);

	volatile unsigned long l = 7;
	KT_EXPECT_EQ(atomic_cas_ulong(&l, 7, 8), 7ul);
	_atomic_and_ulong(&l, 0xc);
	KT_EXPECT_EQ(l, 8ul);

	static int a, b;
	void *volatile p = &a;
	KT_EXPECT(atomic_cas_ptr(&p, &b, nullptr) == &a);
	KT_EXPECT(atomic_cas_ptr(&p, &a, &b) == &a);
	KT_EXPECT(atomic_swap_ptr(&p, nullptr) == &b);
	KT_EXPECT(p == nullptr);
	membar_sync();
	_membar_sync();
}
