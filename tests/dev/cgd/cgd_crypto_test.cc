// The encrypted disk's ciphers: CBC over published vectors (AES from the
// block-mode examples, Blowfish from its CBC example, triple DES from the
// host's cryptography library), the chaining value each run leaves, and
// the key and block sizes each cipher takes.

#include "dev/cgd/cgdvar.h"
#include "crypto/des/des.h"
#include "sys/errno.h"
#include "tests/runner/ktest.h"
#include "tests/kern/mem/mem_fixture.h"
#include "lib/libkern/libkern.h"

namespace {

// Lowercase only: 'c' gives 99 - 97 + 10 = 12, while an uppercase letter would come out negative.
// The digits are not checked, so the vectors below must stay in lowercase hex.
int
hexval(char c)
{
	return c <= '9' ? c - '0' : c - 'a' + 10;
}

// Packs two digits to a byte, high half first, and returns the byte count, which the callers turn
// into key and block bits. An odd last digit is dropped. Nothing bounds the output, so each caller
// sizes its array for the longest string it passes.
size_t
unhex(const char *s, uint8_t *out)
{
	size_t n = 0;
	for (; s[0] != '\0' && s[1] != '\0'; s += 2)
		out[n++] = (uint8_t)(hexval(s[0]) << 4 | hexval(s[1]));
	return n;
}

// Four 16-byte blocks, shared by the three AES vectors.
const char AES_PT[] =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";

// No lengths are stored: the test takes them from the strings. The key's length gives the key
// bits, and the IV's length doubles as the block size the cipher has to report.
struct vector {
	const char *alg;
	const char *key;
	const char *iv;
	const char *pt;
	const char *ct;
};

// The AES rows differ in key length: 32, 48 and 64 digits make 128, 192 and 256 bits. The last
// Blowfish row is a single 8-byte block, so it skips the two-call check.
const struct vector vectors[] = {
	{"aes-cbc", "2b7e151628aed2a6abf7158809cf4f3c", "000102030405060708090a0b0c0d0e0f", AES_PT,
	    "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
	    "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
	{"aes-cbc", "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
	    "000102030405060708090a0b0c0d0e0f", AES_PT,
	    "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
	    "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
	{"aes-cbc", "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
	    "000102030405060708090a0b0c0d0e0f", AES_PT,
	    "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
	    "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
	{"3des-cbc", "0123456789abcdef23456789abcdef01456789abcdef0123", "f69f2445df4f9b17",
	    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51",
	    "2079c3d53aa763e193b79e2569ab5262516570481f25b50f73c0bda85c8e0da7"},
	// "7654321 Now is the time for " and four zero bytes.
	{"blowfish-cbc", "0123456789abcdeff0e1d2c3b4a59687", "fedcba9876543210",
	    "37363534333231204e6f77206973207468652074696d6520666f722000000000",
	    "6b77b4d63006dee605b156e27403979358deb9e7154616d959f1652bd5ff92cc"},
	{"blowfish-cbc", "0000000000000000", "0000000000000000", "0000000000000000",
	    "4ef997456198dd78"},
};

} // namespace

KTEST(cgd_crypto, each_cipher_gives_the_published_cbc_vectors_and_the_last_block_as_iv)
{
	mem_fixture_init();
	for (const struct vector &v : vectors) {
		// The 8 spare bytes of out keep out[len] inside the array even for the 64-byte runs.
		uint8_t key[32], iv[16], iv0[16], pt[64], ct[64], out[64 + 8];
		size_t klen = unhex(v.key, key), ivlen = unhex(v.iv, iv0);
		size_t len = unhex(v.pt, pt);
		// CBC without padding keeps the length, so a mistyped vector stops here and not in the
		// comparisons below, which use len for both texts.
		KT_ASSERT_EQ(unhex(v.ct, ct), len);
		const struct cryptfuncs *cf = cryptfuncs_find(v.alg);
		KT_ASSERT(cf != nullptr);
		// A block size of -1 leaves the choice to the cipher, which writes it back in bits: 128
		// for a 16-byte IV, 64 for an 8-byte one.
		size_t bs = (size_t)-1;
		void *priv = cf->cf_init(klen * 8, key, &bs);
		KT_ASSERT(priv != nullptr);
		KT_EXPECT_EQ(bs, ivlen * 8);

		// A guard byte past the run stays as it was.
		memset(out, 0xa5, sizeof(out));
		// The cipher overwrites iv with its chaining value, so it is reloaded from iv0 before each
		// independent run.
		memcpy(iv, iv0, ivlen);
		cf->cf_cipher(priv, out, pt, len, iv, CGD_CIPHER_ENCRYPT);
		KT_EXPECT(memcmp(out, ct, len) == 0);
		KT_EXPECT_EQ(out[len], 0xa5);
		// The value left is the last ciphertext block: for 64 bytes of AES, the 16 bytes at ct +
		// 48.
		KT_EXPECT(memcmp(iv, ct + len - ivlen, ivlen) == 0);

		// In place, as the disk decrypts a read.
		memcpy(iv, iv0, ivlen);
		// Each block's ciphertext is needed to decrypt the next one, so a cipher working in place
		// has to keep it before overwriting it. The iv is compared with ct because out holds
		// plaintext by then.
		cf->cf_cipher(priv, out, out, len, iv, CGD_CIPHER_DECRYPT);
		KT_EXPECT(memcmp(out, pt, len) == 0);
		KT_EXPECT(memcmp(iv, ct + len - ivlen, ivlen) == 0);

		// A run in two calls chains through the value the first left.
		if (len >= 2 * ivlen) {
			// One block goes first and the rest second, with iv deliberately not reloaded in
			// between. Fewer than two blocks would leave nothing for the second call.
			memcpy(iv, iv0, ivlen);
			cf->cf_cipher(priv, out, pt, ivlen, iv, CGD_CIPHER_ENCRYPT);
			cf->cf_cipher(priv, out + ivlen, pt + ivlen, len - ivlen, iv,
			    CGD_CIPHER_ENCRYPT);
			KT_EXPECT(memcmp(out, ct, len) == 0);
		}

		// A trailing part block and an unknown direction are left alone.
		memset(out, 0xa5, sizeof(out));
		memcpy(iv, iv0, ivlen);
		// One and a half blocks: for AES 24 bytes, of which 16 are written, so out[16] still holds
		// the fill.
		cf->cf_cipher(priv, out, pt, ivlen + ivlen / 2, iv, CGD_CIPHER_ENCRYPT);
		KT_EXPECT(memcmp(out, ct, ivlen) == 0);
		KT_EXPECT_EQ(out[ivlen], 0xa5);
		memset(out, 0xa5, sizeof(out));
		memcpy(iv, iv0, ivlen);
		// Direction 0 must leave both the output and the iv as they were.
		cf->cf_cipher(priv, out, ct, len, iv, 0);
		KT_EXPECT_EQ(out[0], 0xa5);
		KT_EXPECT(memcmp(iv, iv0, ivlen) == 0);
		cf->cf_destroy(priv);
	}
}

KTEST(cgd_crypto, ciphers_are_found_by_their_whole_names_only)
{
	KT_EXPECT(cryptfuncs_find("aes-cbc") != nullptr);
	KT_EXPECT(cryptfuncs_find("3des-cbc") != nullptr);
	KT_EXPECT(cryptfuncs_find("blowfish-cbc") != nullptr);
	// Distinct entries, so that a lookup which ignored the name and returned one table would not
	// pass.
	KT_EXPECT(cryptfuncs_find("aes-cbc") != cryptfuncs_find("3des-cbc"));
	KT_EXPECT(cryptfuncs_find("3des-cbc") != cryptfuncs_find("blowfish-cbc"));
	KT_EXPECT(cryptfuncs_find("aes") == nullptr);
	KT_EXPECT(cryptfuncs_find("aes-cbc ") == nullptr);
	KT_EXPECT(cryptfuncs_find("AES-CBC") == nullptr);
	KT_EXPECT(cryptfuncs_find("") == nullptr);
}

KTEST(cgd_crypto, key_and_block_sizes_one_below_at_and_one_above_each_bound)
{
	mem_fixture_init();
	// Sizes are in bits, and ok tells whether cf_init must return a state or null. The Blowfish
	// rows separate two rules: 44 lies in range but is no multiple of 8, while 32 and 456 are
	// multiples of 8 outside 40 to 448.
	struct {
		const char *alg;
		size_t keylen, blocksize;
		bool ok;
	} cases[] = {
		{"aes-cbc", 128, (size_t)-1, true},
		{"aes-cbc", 127, (size_t)-1, false},
		{"aes-cbc", 129, (size_t)-1, false},
		{"aes-cbc", 192, 128, true},
		{"aes-cbc", 191, 128, false},
		{"aes-cbc", 193, 128, false},
		{"aes-cbc", 256, 128, true},
		{"aes-cbc", 255, 128, false},
		{"aes-cbc", 257, 128, false},
		{"aes-cbc", 128, 127, false},
		{"aes-cbc", 128, 129, false},
		{"aes-cbc", 128, 64, false},
		{"3des-cbc", 192, (size_t)-1, true},
		{"3des-cbc", 192, 64, true},
		{"3des-cbc", 191, 64, false},
		{"3des-cbc", 193, 64, false},
		{"3des-cbc", 128, 64, false},
		{"3des-cbc", 192, 63, false},
		{"3des-cbc", 192, 65, false},
		{"3des-cbc", 192, 128, false},
		{"blowfish-cbc", 40, (size_t)-1, true},
		{"blowfish-cbc", 32, (size_t)-1, false},
		{"blowfish-cbc", 39, (size_t)-1, false},
		{"blowfish-cbc", 41, (size_t)-1, false},
		{"blowfish-cbc", 48, (size_t)-1, true},
		{"blowfish-cbc", 44, (size_t)-1, false},
		{"blowfish-cbc", 448, 64, true},
		{"blowfish-cbc", 447, 64, false},
		{"blowfish-cbc", 449, 64, false},
		{"blowfish-cbc", 456, 64, false},
		{"blowfish-cbc", 128, 63, false},
		{"blowfish-cbc", 128, 65, false},
		{"blowfish-cbc", 128, 128, false},
	};
	// Large enough for the longest key asked for, 456 bits or 57 bytes, even though that one is
	// refused.
	uint8_t key[64];
	for (size_t i = 0; i < sizeof(key); i++)
		key[i] = (uint8_t)(i * 13 + 1);
	for (const auto &c : cases) {
		const struct cryptfuncs *cf = cryptfuncs_find(c.alg);
		KT_ASSERT(cf != nullptr);
		// A fresh copy for each case, since cf_init writes the size it settled on through the
		// pointer.
		size_t bs = c.blocksize;
		void *priv = cf->cf_init(c.keylen, key, &bs);
		if ((priv != nullptr) != c.ok)
			ktest_fail_values(__FILE__, __LINE__,
			    c.ok ? "refused (key bits, block bits)" : "taken (key bits, block bits)",
			    (long long)c.keylen, (long long)c.blocksize);
		if (priv != nullptr) {
			KT_EXPECT_EQ(bs, (size_t)(strcmp(c.alg, "aes-cbc") == 0 ? 128 : 64));
			cf->cf_destroy(priv);
		}
	}
}

KTEST(cgd_crypto, keys_of_the_three_des_stages_each_count)
{
	mem_fixture_init();
	// Three keys: a change in any of them changes the first block.
	uint8_t key[24], pt[8] = {}, ref[8], out[8], iv[8];
	// Each byte has odd parity, which the checked part below relies on.
	unhex("0123456789abcdef23456789abcdef01456789abcdef0123", key);
	const struct cryptfuncs *cf = cryptfuncs_find("3des-cbc");
	size_t bs = 64;
	void *priv = cf->cf_init(192, key, &bs);
	KT_ASSERT(priv != nullptr);
	memset(iv, 0, sizeof(iv));
	// The reference block: eight zero bytes under a zero iv, so only the key can make later
	// outputs differ.
	cf->cf_cipher(priv, ref, pt, 8, iv, CGD_CIPHER_ENCRYPT);
	cf->cf_destroy(priv);
	for (int stage = 0; stage < 3; stage++) {
		uint8_t k2[24];
		memcpy(k2, key, sizeof(k2));
		// Bytes 0, 8 and 16 start the three stages. The flip also spoils the parity (0x01 becomes
		// 0x03), so it has to come before des_check_key is set.
		k2[8 * stage] ^= 0x02;	// a key bit, not a parity bit
		priv = cf->cf_init(192, k2, &bs);
		KT_ASSERT(priv != nullptr);
		memset(iv, 0, sizeof(iv));
		cf->cf_cipher(priv, out, pt, 8, iv, CGD_CIPHER_ENCRYPT);
		KT_EXPECT(memcmp(out, ref, 8) != 0);
		cf->cf_destroy(priv);
	}

	// With checked keys, a key of bad parity in any stage is refused.
	des_check_key = 1;
	priv = cf->cf_init(192, key, &bs);
	KT_EXPECT(priv != nullptr);
	if (priv != nullptr)
		cf->cf_destroy(priv);
	for (int stage = 0; stage < 3; stage++) {
		uint8_t k2[24];
		memcpy(k2, key, sizeof(k2));
		// Flips the parity bit of each stage's last byte: 0xef becomes 0xee, 0x01 becomes 0x00 and
		// 0x23 becomes 0x22, each with an even number of ones.
		k2[8 * stage + 7] ^= 0x01;
		KT_EXPECT(cf->cf_init(192, k2, &bs) == nullptr);
	}
	// The flag is global, so leaving it set would carry the parity check into whatever runs next.
	des_check_key = 0;
}
