// CTR_DRBG against NIST's first known answer (AES-128, derivation function,
// no additional input) and a reference of the standard over python's AES,
// and its refusals.

#include "crypto/nist_ctr_drbg/nist_ctr_drbg.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"

#include "tests/crypto/drbg_vectors.inc"

namespace {

// Rebuilds each reference case's inputs from its 64-bit seed. The order and size of the draws are
// part of the vectors: one draw more or fewer changes all the bytes after it.
struct stream {
	uint64_t s;
	uint64_t next()
	{
		// This is the SplitMix64 step: the sum and products wrap modulo 2^64, and only the sum is
		// kept in s; the mixing works on a copy.
		uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
		z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
		z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
		return z ^ (z >> 31);
	}
	void bytes(uint8_t *out, unsigned n)
	{
		// Words go out low byte first, and the unused end of the last one is dropped: n = 20 draws
		// three words and uses four bytes of the third. n = 0 draws none.
		for (unsigned i = 0; i < n; i += 8) {
			uint64_t v = next();
			for (unsigned k = 0; k < 8 && i + k < n; k++)
				out[i + k] = (uint8_t)(v >> (8 * k));
		}
	}
};

NIST_CTR_DRBG drbg;

} // namespace

KTEST(ctr_drbg, nist_known_answer)
{
	static const uint8_t entropy[16] = {0x89, 0x0e, 0xb0, 0x67, 0xac, 0xf7, 0x38, 0x2e, 0xff,
	    0x80, 0xb0, 0xc7, 0x3b, 0xc8, 0x72, 0xc6};
	static const uint8_t nonce[8] = {0xaa, 0xd4, 0x71, 0xef, 0x3e, 0xf1, 0xd2, 0x03};
	static const uint8_t want[64] = {0xa5, 0x51, 0x4e, 0xd7, 0x09, 0x5f, 0x64, 0xf3, 0xd0,
	    0xd3, 0xa5, 0x76, 0x03, 0x94, 0xab, 0x42, 0x06, 0x2f, 0x37, 0x3a, 0x25, 0x07, 0x2a,
	    0x6e, 0xa6, 0xbc, 0xfd, 0x84, 0x89, 0xe9, 0x4a, 0xf6, 0xcf, 0x18, 0x65, 0x9f, 0xea,
	    0x22, 0xed, 0x1c, 0xa0, 0xa9, 0xe3, 0x3f, 0x71, 0x8b, 0x11, 0x5e, 0xe5, 0x36, 0xb1,
	    0x28, 0x09, 0xc3, 0x1b, 0x72, 0xb0, 0x8d, 0xdd, 0x8b, 0xe1, 0x91, 0x0f, 0xa3};
	uint8_t out[64];
	nist_ctr_initialize();
	KT_EXPECT_EQ(nist_ctr_drbg_instantiate(&drbg, entropy, 16, nonce, 8, nullptr, 0), 0);
	KT_EXPECT_EQ(drbg.reseed_counter, 1u);
	KT_EXPECT_EQ(nist_ctr_drbg_generate(&drbg, out, 64, nullptr, 0), 0);
	// The expected bytes are those of the second call, which overwrites the first's output.
	// Instantiation leaves the counter at 1 and two generates bring it to 3.
	KT_EXPECT_EQ(nist_ctr_drbg_generate(&drbg, out, 64, nullptr, 0), 0);
	KT_EXPECT(memcmp(out, want, 64) == 0);
	KT_EXPECT_EQ(drbg.reseed_counter, 3u);
}

KTEST(ctr_drbg, instantiate_generate_reseed_equal_the_reference)
{
	nist_ctr_initialize();
	static uint8_t entropy[16], nonce[8], pers[64], add[64], out[128];
	for (const auto &c : drbg_cases) {
		stream st{c.seed};
		st.bytes(entropy, 16);
		st.bytes(nonce, 8);
		// Gives 1 to 100, so a request is never empty and fits out[128].
		unsigned outlen = (unsigned)(1 + st.next() % 100);
		// A mismatch here shows the stream out of step with the table before any output is
		// compared.
		KT_ASSERT_EQ(outlen, c.outlen);
		st.bytes(pers, c.perslen);
		nist_ctr_drbg_instantiate(&drbg, entropy, 16, nonce, 8, c.perslen ? pers : nullptr,
		    c.perslen);
		if (c.addlen)
			st.bytes(add, c.addlen);
		KT_EXPECT_EQ(nist_ctr_drbg_generate(&drbg, out, outlen, c.addlen ? add : nullptr,
		    c.addlen), 0);
		KT_EXPECT(memcmp(out, c.out1, outlen) == 0);
		// Reseeding takes fresh entropy but no nonce, so only entropy is redrawn, ahead of the
		// additional input.
		st.bytes(entropy, 16);
		if (c.addlen)
			st.bytes(add, c.addlen);
		nist_ctr_drbg_reseed(&drbg, entropy, 16, c.addlen ? add : nullptr, c.addlen);
		if (c.addlen)
			st.bytes(add, c.addlen);
		KT_EXPECT_EQ(nist_ctr_drbg_generate(&drbg, out, outlen, c.addlen ? add : nullptr,
		    c.addlen), 0);
		KT_EXPECT(memcmp(out, c.out2, outlen) == 0);
	}
}

KTEST(ctr_drbg, refusals_partial_blocks_and_alignment)
{
	nist_ctr_initialize();
	uint8_t seed[16] = {1, 2, 3}, nonce[4] = {4};
	static NIST_CTR_DRBG a, b;
	nist_ctr_drbg_instantiate(&a, seed, 16, nonce, 4, "name", 4);
	// Kept from before a generates anything, so the alignment check below starts from a fresh
	// state.
	b = a;
	uint8_t out[64];
	KT_EXPECT_EQ(nist_ctr_drbg_generate(&a, out, 0, nullptr, 0), 1);
	KT_EXPECT_EQ(a.reseed_counter, 1u);

	// 17 bytes take two blocks: the next output starts after the second.
	static NIST_CTR_DRBG c;
	c = a;
	uint8_t two[32], seventeen[17];
	// The same blocks with the same key: 32 bytes from a copy.
	KT_EXPECT_EQ(nist_ctr_drbg_generate(&c, two, 32, nullptr, 0), 0);
	KT_EXPECT_EQ(nist_ctr_drbg_generate(&a, seventeen, 17, nullptr, 0), 0);
	KT_EXPECT(memcmp(two, seventeen, 17) == 0);
	// Equal V shows that the 15 bytes left of the second block are discarded, not saved for the
	// next call.
	KT_EXPECT(memcmp(a.V, c.V, 16) == 0);

	// Aligned and unaligned outputs are the same bytes.
	static NIST_CTR_DRBG d;
	d = b;
	// With the array aligned to 8, unaligned + 1 is certain to be misaligned. 70 bytes also end in
	// a partial block: four of 16 and 6 over.
	alignas(8) uint8_t aligned[72], unaligned[73];
	KT_EXPECT_EQ(nist_ctr_drbg_generate(&b, aligned, 70, "x", 1), 0);
	KT_EXPECT_EQ(nist_ctr_drbg_generate(&d, unaligned + 1, 70, "x", 1), 0);
	KT_EXPECT(memcmp(aligned, unaligned + 1, 70) == 0);

	// A counter past the interval refuses until a reseed.
	b.reseed_counter = 0x7fffffff;
	// A marker to show that the refused call leaves these nine bytes of the output alone.
	memcpy(out, "untouched", 9);
	KT_EXPECT_EQ(nist_ctr_drbg_generate(&b, out, 16, nullptr, 0), 1);
	KT_EXPECT(memcmp(out, "untouched", 9) == 0);
	KT_EXPECT_EQ(nist_ctr_drbg_reseed(&b, seed, 16, nonce, 4), 0);
	KT_EXPECT_EQ(nist_ctr_drbg_generate(&b, out, 16, nullptr, 0), 0);

	KT_EXPECT_EQ(nist_ctr_drbg_destroy(&b), 1);
	KT_EXPECT_EQ(b.reseed_counter, 0xffffffffu);
	KT_EXPECT_EQ(nist_ctr_drbg_generate(&b, out, 16, nullptr, 0), 1);
}
