// Kernel-world tests: a body registered in the ktests link set, run by the
// host-side runner as one GoogleTest test each (and one process each under
// CTest). Failures are reported through the machine boundary.
#ifndef _TESTS_RUNNER_KTEST_H_
#define _TESTS_RUNNER_KTEST_H_

#include "sys/types.h"
#include "sys/link_set.h"
#include "sys/hw.h"
#include "tests/runner/ktest_record.h"

#define KTEST(suite, name)                                                   \
	static void ktest_##suite##_##name(void);                            \
	static const struct ktest ktest_rec_##suite##_##name = {             \
	    #suite, #name, ktest_##suite##_##name, __FILE__, __LINE__};      \
	__link_set_add_rodata(ktests, ktest_rec_##suite##_##name);           \
	static void ktest_##suite##_##name(void)

void ktest_fail(const char *file, int line, const char *what);
void ktest_fail_values(const char *file, int line, const char *what, long long a, long long b);
void ktest_fail_strings(const char *file, int line, const char *what, const char *a, const char *b);
bool ktest_streq(const char *a, const char *b);
// True once any assertion of the running test failed.
bool ktest_failed(void);
// A fuzz run's seed: ZORVEX_FUZZ_SEED when the host sets it, else dflt;
// written to the log either way, so a failing run can be repeated.
uint32_t ktest_seed(uint32_t dflt);

#define KT_EXPECT(c)                                                        \
	do {                                                                 \
		if (!(c))                                                    \
			ktest_fail(__FILE__, __LINE__, "expected: " #c);     \
	} while (0)
#define KT_ASSERT(c)                                                        \
	do {                                                                 \
		if (!(c)) {                                                  \
			ktest_fail(__FILE__, __LINE__, "required: " #c);     \
			return;                                              \
		}                                                            \
	} while (0)

#define KT__CMP(a, op, b, fail_action)                                      \
	do {                                                                 \
		long long kt_a_ = (long long)(a), kt_b_ = (long long)(b);    \
		if (!(kt_a_ op kt_b_)) {                                     \
			ktest_fail_values(__FILE__, __LINE__,                \
			    #a " " #op " " #b, kt_a_, kt_b_);                \
			fail_action;                                         \
		}                                                            \
	} while (0)

#define KT_EXPECT_EQ(a, b) KT__CMP(a, ==, b, (void)0)
#define KT_EXPECT_NE(a, b) KT__CMP(a, !=, b, (void)0)
#define KT_EXPECT_LT(a, b) KT__CMP(a, <, b, (void)0)
#define KT_EXPECT_LE(a, b) KT__CMP(a, <=, b, (void)0)
#define KT_EXPECT_GT(a, b) KT__CMP(a, >, b, (void)0)
#define KT_EXPECT_GE(a, b) KT__CMP(a, >=, b, (void)0)
#define KT_ASSERT_EQ(a, b) KT__CMP(a, ==, b, return)
#define KT_ASSERT_NE(a, b) KT__CMP(a, !=, b, return)

#define KT_EXPECT_STREQ(a, b)                                               \
	do {                                                                 \
		const char *kt_a_ = (a), *kt_b_ = (b);                       \
		if (!ktest_streq(kt_a_, kt_b_))                              \
			ktest_fail_strings(__FILE__, __LINE__,               \
			    #a " == " #b, kt_a_, kt_b_);                     \
	} while (0)

#endif
