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

// Kernel-world statics outlive a machine; run together, in processes of
// their own or all in one (the whole run), each case finds them as a fresh
// boot has them: the zeroed ones zero, the initialised ones at their
// image's value.
namespace {

int cases_seen;
int image_word = 0x5eed;
char big_zeroed[3 * 4096 + 5];

void
finds_fresh_statics()
{
	KT_EXPECT_EQ(++cases_seen, 1);
	KT_EXPECT_EQ(image_word, 0x5eed);
	image_word = 0;
	for (size_t i = 0; i < sizeof big_zeroed; i++)
		if (big_zeroed[i] != 0) {
			KT_EXPECT_EQ(i, (size_t)-1);
			break;
		}
	big_zeroed[0] = big_zeroed[sizeof big_zeroed - 1] = 1;
}

} // namespace

KTEST(ktest_selftest, together_a_first_case_finds_fresh_statics)
{
	finds_fresh_statics();
}

KTEST(ktest_selftest, together_a_second_case_finds_fresh_statics)
{
	finds_fresh_statics();
}
