// The fixed-point logarithm against the host's log10 (gen_log10_cases.py).

#include "sys/param.h"
#include "dev/dtv/dtv_math.h"
#include "tests/runner/ktest.h"
#include "log10_cases.h"

KTEST(dtv_math, intlog10_follows_log10_within_its_approximation)
{
	KT_EXPECT_EQ(dtv_intlog10(0), 0u);
	KT_EXPECT_EQ(dtv_intlog10(1), 0u);
	// 0.0013 of a decade.
	const int64_t slack = 21811;
	for (const log10_case &c : log10_cases) {
		const int64_t got = dtv_intlog10(c.x);
		const int64_t d = got - (int64_t)c.want;
		KT_EXPECT(d <= slack && d >= -slack);
	}
	KT_EXPECT(dtv_intlog10(10) > 16777216u - 21811 && dtv_intlog10(10) < 16777216u + 21811);
	// Powers of two are exact up to the scaling's rounding.
	KT_EXPECT_EQ(dtv_intlog10(2), (uint32_t)((1u << 24) / 2136 * 643));
}
