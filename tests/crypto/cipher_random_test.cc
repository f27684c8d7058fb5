// Every cipher and mode over 1000 random (key, IV, message) triples whose
// ciphertexts python's cryptography package and openssl enc computed
// (Skipjack: a reference of the published algorithm), both directions.

#include "crypto/blowfish/blowfish.h"
#include "crypto/camellia/camellia.h"
#include "crypto/des/des.h"
#include "crypto/rijndael/rijndael.h"
#include "crypto/skipjack/skipjack.h"
#include "lib/libkern/libkern.h"
#include "sys/sha1.h"
#include "tests/crypto/cipher_impls.h"
#include "tests/runner/ktest.h"

#include "tests/crypto/cipher_vectors.inc"

namespace {

// Replays pseudo-random cases from a seed and checks each ciphertext against a stored SHA-1, then
// decrypts it again. run_named pairs an implementation with its row of cipher_cases, and run_case
// draws key length, key, IV, message length and message from one stream. That order of draws is
// bound to the stored digests: one draw more or fewer changes the inputs that follow, and they no
// longer match.
struct stream {
	uint64_t s;
	uint64_t next()
	{
		uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
		z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
		z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
		return z ^ (z >> 31);
	}
	void bytes(uint8_t *out, unsigned n)
	{
		// Each round draws a full 64-bit value, lowest byte first, and drops what is left over: 10
		// bytes take two draws and use two bytes of the second.
		for (unsigned i = 0; i < n; i += 8) {
			uint64_t v = next();
			for (unsigned k = 0; k < 8 && i + k < n; k++)
				out[i + k] = (uint8_t)(v >> (8 * k));
		}
	}
};

bool
same(const char *a, const char *b)
{
	return ktest_streq(a, b);
}

void
run_case(const cipher_case &c, cipher_fn fn)
{
	stream st{c.seed};
	static uint8_t key[64], iv[16], msg[128], ct[128], pt[128], iv2[16];
	int bad = 0;
	for (unsigned t = 0; t < CIPHER_TRIPLES; t++) {
		unsigned klen = c.klens[st.next() % c.nklens];
		st.bytes(key, klen);
		st.bytes(iv, c.ivlen);
		// One to eight blocks, so with 16-byte blocks at most 128 bytes, the size of the buffers.
		unsigned len = (unsigned)(1 + st.next() % 8) * c.block;
		st.bytes(msg, len);
		// fn may advance the IV it gets, so each direction works on a fresh copy.
		memcpy(iv2, iv, sizeof(iv));
		fn(key, klen, iv2, msg, ct, len, true);
		uint8_t d[20];
		SHA1_CTX sc;
		SHA1Init(&sc);
		SHA1Update(&sc, ct, len);
		SHA1Final(d, &sc);
		// Digest t starts at byte 20 * t. bad counts both kinds of mismatch, so one case reports
		// at most three.
		if (memcmp(d, c.sha1 + 20 * t, 20) != 0 && bad++ < 3)
			ktest_fail_values(__FILE__, __LINE__, "ciphertext differs (triple, key length)",
			    t, klen);
		memcpy(iv2, iv, sizeof(iv));
		fn(key, klen, iv2, ct, pt, len, false);
		if (memcmp(pt, msg, len) != 0 && bad++ < 3)
			ktest_fail_values(__FILE__, __LINE__, "decryption differs (triple, key length)",
			    t, klen);
	}
}

void
run_named(const char *name, const char *mode)
{
	cipher_fn fn = cipher_impl(name, mode);
	KT_ASSERT(fn != nullptr);
	for (const auto &c : cipher_cases)
		if (same(c.name, name) && same(c.mode, mode)) {
			run_case(c, fn);
			return;
		}
	// Reached only when no row matched; a string literal is non-null, so its negation is false.
	KT_ASSERT(!"no vectors");
}

} // namespace

KTEST(cipher_random, aes_ecb) { run_named("aes", "ecb"); }
KTEST(cipher_random, aes_cbc) { run_named("aes", "cbc"); }
KTEST(cipher_random, aes_cfb1) { run_named("aes", "cfb1"); }
KTEST(cipher_random, des_ecb) { run_named("des", "ecb"); }
KTEST(cipher_random, des_cbc) { run_named("des", "cbc"); }
KTEST(cipher_random, tdes_ecb) { run_named("3des", "ecb"); }
KTEST(cipher_random, tdes_cbc) { run_named("3des", "cbc"); }
KTEST(cipher_random, blowfish_ecb) { run_named("bf", "ecb"); }
KTEST(cipher_random, blowfish_cbc) { run_named("bf", "cbc"); }
KTEST(cipher_random, cast128_ecb) { run_named("cast", "ecb"); }
KTEST(cipher_random, cast128_cbc) { run_named("cast", "cbc"); }
KTEST(cipher_random, camellia_ecb) { run_named("camellia", "ecb"); }
KTEST(cipher_random, camellia_cbc) { run_named("camellia", "cbc"); }
KTEST(cipher_random, skipjack_ecb) { run_named("skipjack", "ecb"); }
KTEST(cipher_random, skipjack_cbc) { run_named("skipjack", "cbc"); }
