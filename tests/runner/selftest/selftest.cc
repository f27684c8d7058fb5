// The framework itself: a passing body passes, and a failing assertion
// fails the run (the DISABLED_ case is run on its own, expecting failure);
// cases run in one go each start afresh.

#include "tests/runner/ktest.h"

KTEST(ktest_selftest, assertions_pass_on_true_conditions)
{
	KT_EXPECT(1 + 1 == 2);
	KT_EXPECT_EQ(3 * 7, 21);
	KT_EXPECT_STREQ("zorvex", "zorvex");
	KT_EXPECT(!ktest_failed());
}

KTEST(ktest_selftest, DISABLED_failing_assertion_fails_the_run)
{
	KT_EXPECT_EQ(1, 2);
}

#include "tests/runner/kvm.h"

KTEST(ktest_selftest, kvm_maps_ram_at_kernel_base)
{
	uint32_t *p = (uint32_t *)ktest_kvm_alloc(8192);
	KT_ASSERT(p != nullptr);
	p[0] = 0x5a5aa5a5;
	// The same byte through physical memory: VA - KERNEL_BASE.
	uint32_t v = 0;
	hw_phys_read((uint32_t)((vaddr_t)p - 0xC0000000UL), &v, 4);
	KT_EXPECT_EQ(v, 0x5a5aa5a5u);
}

// Kernel-world statics outlive a machine; run together, each case still
// starts in a process of its own and finds them as it would alone.
namespace {

int cases_seen;

} // namespace

KTEST(ktest_selftest, together_a_first_case_finds_fresh_statics)
{
	KT_EXPECT_EQ(++cases_seen, 1);
}

KTEST(ktest_selftest, together_a_second_case_finds_fresh_statics)
{
	KT_EXPECT_EQ(++cases_seen, 1);
}
