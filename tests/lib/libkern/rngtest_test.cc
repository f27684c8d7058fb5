// The FIPS 140-2 tests on samples whose statistics are known.

#include "sys/rngtest.h"
#include "sys/mtprng.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"

KTEST(libkern_rngtest, all_zero_sample_fails_every_test)
{
	static rngtest_t rt;
	memset(&rt, 0, sizeof(rt));
	strlcpy(rt.rt_name, "zeros", sizeof(rt.rt_name));
	KT_EXPECT_EQ(rngtest(&rt), 15);
	KT_EXPECT_EQ(rt.rt_nerrs, 15);
	KT_EXPECT_EQ(rt.rt_runs[0][6], 1);	// the long run, counted at 6
}

KTEST(libkern_rngtest, twister_output_passes_and_sample_is_cleared)
{
	static rngtest_t rt;
	static mtprng_state mt;
	mtprng_init32(&mt, 5489);
	memset(rt.rt_name, 'x', sizeof(rt.rt_name));	// not terminated
	for (size_t i = 0; i < sizeof(rt.rt_b); i += 4) {
		uint32_t v = mtprng_rawrandom(&mt);
		memcpy(rt.rt_b + i, &v, 4);
	}
	KT_EXPECT_EQ(rngtest(&rt), 0);
	KT_EXPECT_EQ(rt.rt_name[15], '\0');
	for (uint8_t b : rt.rt_b)
		KT_ASSERT_EQ(b, 0);
}

KTEST(libkern_rngtest, alternating_bits_fail_poker_and_runs)
{
	// 0x55: every run has length 1, 10000 of each; exactly 10000 ones.
	static rngtest_t rt;
	memset(rt.rt_b, 0x55, sizeof(rt.rt_b));
	rt.rt_name[0] = '\0';
	int n = rngtest(&rt);
	KT_EXPECT_EQ(rt.rt_runs[0][1], 10000);
	KT_EXPECT_EQ(rt.rt_runs[1][1], 10000);
	// poker (one nibble value), too many runs of length 1 (two), too few
	// of lengths 2 to 6 (ten).
	KT_EXPECT_EQ(n, 13);
}

namespace {

// n times the bits 1 0 from the first bit on, then zeros.
int
runs_of_single_ones(rngtest_t *rt, int n)
{
	memset(rt->rt_b, 0, sizeof(rt->rt_b));
	for (int i = 0; i < n; i++)
		rt->rt_b[(2 * i) / 8] |= (uint8_t)(0x80 >> ((2 * i) % 8));
	rt->rt_name[0] = '\0';
	return rngtest(rt);
}

} // namespace

KTEST(libkern_rngtest, runs_bounds_are_exclusive)
{
	static rngtest_t rt;
	int at_bound = runs_of_single_ones(&rt, 2315);
	KT_EXPECT_EQ(rt.rt_runs[1][1], 2315);
	int above = runs_of_single_ones(&rt, 2316);
	KT_EXPECT_EQ(rt.rt_runs[1][1], 2316);
	// Everything else fails alike in both; only the single-ones count differs.
	KT_EXPECT_EQ(at_bound - above, 1);
}
