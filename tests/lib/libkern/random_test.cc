// The minimal-standard generator and the Mersenne Twister against their
// published values and python's random module.

#include "lib/libkern/libkern.h"
#include "sys/mtprng.h"
#include "tests/runner/ktest.h"

KTEST(libkern_random, minimal_standard_sequence_from_seed_one)
{
	// The sequence holds only from a seed of 1, so nothing may call random() before this test.
	KT_EXPECT_EQ(randseed, 1u);
	KT_EXPECT_EQ(random(), 16807ul);
	KT_EXPECT_EQ(random(), 282475249ul);
	KT_EXPECT_EQ(random(), 1622650073ul);
	// Three draws were checked above and this loop drops the 4th to the 9999th, so the next one is
	// the 10000th.
	for (int i = 4; i < 10000; i++)
		random();
	KT_EXPECT_EQ(random(), 1043618065ul);
}

KTEST(libkern_random, mt19937_reference_outputs)
{
	static mtprng_state mt;
	mtprng_init32(&mt, 5489);
	KT_EXPECT_EQ(mtprng_rawrandom(&mt), 3499211612u);
	for (int i = 2; i < 10000; i++)
		mtprng_rawrandom(&mt);
	KT_EXPECT_EQ(mtprng_rawrandom(&mt), 4123659995u);
}

KTEST(libkern_random, array_seed_matches_python_random)
{
	// python3: random.seed(k); [random.getrandbits(32) for _ in range(1000)]
	struct { uint32_t key, first[3], thousandth; } cases[] = {
		{1, {577090037u, 2444712010u, 3639700191u}, 1877627338u},
		{5489, {3382763572u, 956215839u, 417760592u}, 2180146995u},
		{0xdeadbeef, {82178386u, 1831771319u, 2017055984u}, 3161971594u},
	};
	static mtprng_state mt;
	for (auto &c : cases) {
		mtprng_initarray(&mt, &c.key, 1);
		for (uint32_t want : c.first)
			KT_EXPECT_EQ(mtprng_rawrandom(&mt), want);
		// Drops outputs 4 to 999, leaving the 1000th for the check.
		for (int i = 4; i < 1000; i++)
			mtprng_rawrandom(&mt);
		KT_EXPECT_EQ(mtprng_rawrandom(&mt), c.thousandth);
	}
}

KTEST(libkern_random, mixed_output_rotates_and_adds_two_raw_outputs)
{
	static mtprng_state a, b;
	// Both states start alike; b supplies the raw outputs that one call on a uses up, two for each
	// step.
	mtprng_init32(&a, 42);
	mtprng_init32(&b, 42);
	unsigned rot = 0;
	for (int i = 0; i < 40; i++) {
		// The rotation runs 13, 26, 7 and so on. As 13 is odd, the first 32 steps reach all 32
		// amounts, including 0, where x >> 32 would be undefined and x is taken as it is.
		rot = (rot + 13) & 31;
		uint32_t x = mtprng_rawrandom(&b), y = mtprng_rawrandom(&b);
		uint32_t want = (rot ? (x << rot) | (x >> (32 - rot)) : x) + y;
		KT_ASSERT_EQ(mtprng_random(&a), want);
	}
}
