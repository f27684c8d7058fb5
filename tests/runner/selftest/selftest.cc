// The framework itself: a passing body passes, and a failing assertion
// fails the run (the DISABLED_ case is run on its own, expecting failure).

#include <tests/runner/ktest.h>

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
