// The Linux signal-set conversions, the old one-word sets with the signal
// frame's extra word included, against sets worked out by hand from the
// signal-number table.

#include "sys/types.h"
#include "sys/signal.h"
#include "compat/linux/common/linux_signal.h"
#include "tests/runner/ktest.h"

namespace {

// Up to four native signals; 0 is none.
sigset_t
native(int a, int b = 0, int c = 0, int d = 0)
{
	sigset_t s;
	sigemptyset(&s);
	const int sigs[4] = {a, b, c, d};
	for (int n : sigs)
		if (n != 0)
			sigaddset(&s, n);
	return s;
}

bool
same(const sigset_t &a, const sigset_t &b)
{
	for (int i = 0; i < 4; i++)
		if (a.__bits[i] != b.__bits[i])
			return false;
	return true;
}

} // namespace

KTEST(linux_sigset, native_sets_reach_the_old_word_and_the_extra_word)
{
	const struct {
		sigset_t in;
		uint32_t old, extra;
	} cases[] = {
		// 1 stays; 33, 40 and 63 move down one, past the first word.
		{native(1, 33, 40, 63), 0x80000001u, 0x20000040u},
		// Native 32 is Linux 30; native 30 (USR1) is Linux 10.
		{native(32, 30), 0x20000200u, 0},
		// Native 20 (CHLD) is Linux 17; native 34 the extra word's first bit.
		{native(20, 34), 0x00010000u, 0x1u},
		// Native 7 and 29 have no Linux number.
		{native(7, 29), 0, 0},
	};
	for (const auto &c : cases) {
		uint32_t old = 0xdeadbeef, extra = 0xdeadbeef;
		native_to_linux_old_extra_sigset(&c.in, &old, &extra);
		KT_EXPECT_EQ(old, c.old);
		KT_EXPECT_EQ(extra, c.extra);
		old = 0xdeadbeef;
		native_to_linux_old_extra_sigset(&c.in, &old, nullptr);
		KT_EXPECT_EQ(old, c.old);
	}
}

KTEST(linux_sigset, old_and_extra_words_reach_native_sets)
{
	const uint32_t all = 0xffffffffu, zero = 0;
	const struct {
		uint32_t old;
		const uint32_t *extra;
		sigset_t want;
	} cases[] = {
		{0x20000200u, nullptr, native(32, 30)},
		{0x20000200u, &zero, native(32, 30)},
		// Linux 32-64 name no native signal.
		{0x80000001u, &all, native(1)},
		// Linux 17 (CHLD) is native 20, Linux 7 native 10.
		{0x00010040u, &all, native(20, 10)},
		// Linux 7 (BUS) is native 10, 16 (STKFLT) none, 23 (URG) native 16.
		{0x00408040u, nullptr, native(10, 16)},
	};
	for (const auto &c : cases) {
		sigset_t got;
		linux_old_extra_to_native_sigset(&c.old, c.extra, &got);
		KT_EXPECT(same(got, c.want));
	}
}
