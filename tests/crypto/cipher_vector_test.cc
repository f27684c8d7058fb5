// Published vectors of each cipher and MAC, and the edge cases of their
// interfaces.

#include "crypto/blowfish/blowfish.h"
#include "crypto/camellia/camellia.h"
#include "crypto/cast128/cast128.h"
#include "crypto/des/des.h"
#include "crypto/rijndael/rijndael.h"
#include "crypto/skipjack/skipjack.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"

namespace {

// Checks the cipher libraries directly, without the cipher_fn adapters, against fixed hex vectors,
// and probes their interfaces at the edges: wrong directions, odd lengths, refused keys, chains
// split over calls and a block transformed in place. hex turns the text into bytes and eqhex
// compares a result with it. Steps within a test often build on each other, since key schedules,
// IVs and output buffers from one check feed the next.
int
hexval(char c)
{
	// Setting bit 0x20 folds upper case to lower: 'B' is 0x42, becomes 0x62, and less 'a' plus 10
	// gives 11. The character must be a hex digit, as nothing is rejected.
	return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

// Hex text to bytes; returns the byte count.
unsigned
hex(const char *s, uint8_t *out)
{
	unsigned n = 0;
	// A lone last digit is dropped: "abc" yields the single byte 0xab. out has to be large enough
	// for the text.
	for (; s[0] && s[1]; s += 2)
		out[n++] = (uint8_t)(hexval(s[0]) << 4 | hexval(s[1]));
	return n;
}

bool
eqhex(const uint8_t *got, const char *want)
{
	// Room for 256 expected bytes. Only as many bytes as want spells are compared, so got may be
	// longer.
	uint8_t w[256];
	unsigned n = hex(want, w);
	return memcmp(got, w, n) == 0;
}

} // namespace

KTEST(aes, fips197_appendix_c_context_and_ecb_layers)
{
	const char *keys[] = {"000102030405060708090a0b0c0d0e0f",
	    "000102030405060708090a0b0c0d0e0f1011121314151617",
	    "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"};
	const char *cts[] = {"69c4e0d86a7b0430d8cdb78070b4c55a", "dda97ca4864cdfe06eaf70a0ec0d7191",
	    "8ea2b7ca516745bfeafc49904b496089"};
	uint8_t key[32], pt[16], out[16], back[16];
	hex("00112233445566778899aabbccddeeff", pt);
	for (int i = 0; i < 3; i++) {
		unsigned kl = hex(keys[i], key);
		rijndael_ctx ctx;
		rijndael_set_key(&ctx, key, kl * 8);
		KT_EXPECT_EQ(ctx.Nr, 10 + 2 * i);
		rijndael_encrypt(&ctx, pt, out);
		KT_EXPECT(eqhex(out, cts[i]));
		rijndael_decrypt(&ctx, out, back);
		KT_EXPECT(memcmp(back, pt, 16) == 0);

		// A key instance is made for one direction, so each direction needs its own. Lengths in
		// the block calls are bits: 128 is one block.
		static keyInstance ke, kd;
		cipherInstance ci;
		KT_ASSERT_EQ(rijndael_makeKey(&ke, DIR_ENCRYPT, kl * 8, (const char *)key), 1);
		KT_ASSERT_EQ(rijndael_makeKey(&kd, DIR_DECRYPT, kl * 8, (const char *)key), 1);
		KT_ASSERT_EQ(rijndael_cipherInit(&ci, MODE_ECB, nullptr), 1);
		KT_EXPECT_EQ(rijndael_blockEncrypt(&ci, &ke, pt, 128, out), 128);
		KT_EXPECT(eqhex(out, cts[i]));
		KT_EXPECT_EQ(rijndael_blockDecrypt(&ci, &kd, out, 128, back), 128);
		KT_EXPECT(memcmp(back, pt, 16) == 0);
	}
	// 60 words fit the largest schedule, 15 round keys of 4 words. 160 bits is not an AES key
	// size, and the answer is 0.
	uint32_t rk[60];
	KT_EXPECT_EQ(rijndaelKeySetupEnc(rk, key, 160), 0);
}

KTEST(aes, mode_layer_answers)
{
	static keyInstance ke, kd;
	cipherInstance ci;
	uint8_t key[16] = {1, 2, 3}, in[48] = {}, out[64], out2[64], back[64];
	// Each of these calls spoils one argument and leaves the others valid, so the error code
	// points at that argument. ke is usable only after the later makeKey succeeds.
	KT_EXPECT_EQ(rijndael_makeKey(&ke, 2, 128, (const char *)key), BAD_KEY_DIR);
	KT_EXPECT_EQ(rijndael_makeKey(&ke, DIR_ENCRYPT, 100, (const char *)key), BAD_KEY_MAT);
	KT_EXPECT_EQ(rijndael_makeKey(nullptr, DIR_ENCRYPT, 128, (const char *)key),
	    BAD_KEY_INSTANCE);
	KT_EXPECT_EQ(rijndael_cipherInit(&ci, 4, nullptr), BAD_CIPHER_MODE);
	KT_ASSERT_EQ(rijndael_makeKey(&ke, DIR_ENCRYPT, 128, (const char *)key), 1);
	KT_ASSERT_EQ(rijndael_makeKey(&kd, DIR_DECRYPT, 128, (const char *)key), 1);

	// 300 bits are two whole blocks; the rest is ignored.
	KT_ASSERT_EQ(rijndael_cipherInit(&ci, MODE_CBC, "0123456789abcdef"), 1);
	KT_EXPECT_EQ(rijndael_blockEncrypt(&ci, &ke, in, 300, out), 256);
	// The IV is not advanced by encryption: a second call repeats the
	// first block.
	KT_EXPECT_EQ(rijndael_blockEncrypt(&ci, &ke, in, 128, out2), 128);
	KT_EXPECT(memcmp(out, out2, 16) == 0);
	KT_EXPECT_EQ(rijndael_blockEncrypt(&ci, &kd, in, 128, out2), BAD_CIPHER_STATE);
	// Decryption leaves the last ciphertext block in the instance.
	KT_EXPECT_EQ(rijndael_blockDecrypt(&ci, &kd, out, 256, back), 256);
	KT_EXPECT(memcmp(ci.IV, out + 16, 16) == 0);
	KT_EXPECT(memcmp(back, in, 32) == 0);
	KT_EXPECT_EQ(rijndael_blockDecrypt(&ci, &ke, out, 128, back), BAD_CIPHER_STATE);
	KT_ASSERT_EQ(rijndael_cipherInit(&ci, MODE_CFB1, nullptr), 1);
	// CFB runs the forward cipher in both directions, so decryption takes the encryption key that
	// CBC refused just above.
	KT_EXPECT_EQ(rijndael_blockDecrypt(&ci, &ke, out, 128, back), 128);
	KT_EXPECT_EQ(rijndael_blockEncrypt(&ci, &ke, in, 0, out), 0);

	// Padding: 32 bytes become 48 and come back as 32.
	static const uint8_t pad_modes[] = {MODE_ECB, MODE_CBC};
	for (uint8_t mode : pad_modes) {
		KT_ASSERT_EQ(rijndael_cipherInit(&ci, mode, "fedcba9876543210"), 1);
		// Input that already ends on a block boundary gains a whole block of padding, so out needs
		// 16 bytes more. Unlike the block calls, the pad calls take and return bytes.
		KT_EXPECT_EQ(rijndael_padEncrypt(&ci, &ke, in, 32, out), 48);
		KT_ASSERT_EQ(rijndael_cipherInit(&ci, mode, "fedcba9876543210"), 1);
		KT_EXPECT_EQ(rijndael_padDecrypt(&ci, &kd, out, 48, back), 32);
		KT_EXPECT(memcmp(back, in, 32) == 0);
		KT_EXPECT_EQ(rijndael_padDecrypt(&ci, &kd, out, 47, back), BAD_DATA);
		KT_EXPECT_EQ(rijndael_padDecrypt(&ci, &ke, out, 48, back), BAD_CIPHER_STATE);
	}
	// A last block ending in 0x00 or 0x11 is refused.
	KT_ASSERT_EQ(rijndael_cipherInit(&ci, MODE_ECB, nullptr), 1);
	static const uint8_t lasts[] = {0x00, 0x11};
	// Padding counts run from 1 to 16, so 0 and 17 lie just outside. The block is encrypted
	// without padding so that rijndael_padDecrypt finds exactly this last byte.
	for (uint8_t last : lasts) {
		uint8_t blk[16];
		memset(blk, last, 16);
		KT_EXPECT_EQ(rijndael_blockEncrypt(&ci, &ke, blk, 128, out), 128);
		KT_EXPECT_EQ(rijndael_padDecrypt(&ci, &kd, out, 16, back), BAD_DATA);
	}
	KT_ASSERT_EQ(rijndael_cipherInit(&ci, MODE_CFB1, nullptr), 1);
	KT_EXPECT_EQ(rijndael_padEncrypt(&ci, &ke, in, 32, out), BAD_CIPHER_STATE);
}

KTEST(des, fips81_ecb_and_cbc_and_chaining)
{
	uint8_t key[8], iv[8], pt[24], out[32];
	hex("0123456789abcdef", key);
	hex("4e6f77206973207468652074696d6520666f7220616c6c20", pt);
	des_key_schedule ks;
	KT_EXPECT_EQ(des_set_key((const des_cblock *)key, ks), 0);
	for (int i = 0; i < 3; i++)
		des_ecb_encrypt((const des_cblock *)(pt + 8 * i), (des_cblock *)(out + 8 * i), ks,
		    DES_ENCRYPT);
	KT_EXPECT(eqhex(out, "3fa40e8a984d48156a271787ab8883f9893d51ec4b563b53"));
	hex("1234567890abcdef", iv);
	des_ncbc_encrypt(pt, out, 24, ks, (des_cblock *)iv, DES_ENCRYPT);
	KT_EXPECT(eqhex(out, "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6"));
	// The routine writes the last ciphertext block back to iv, which is why iv is loaded again
	// before each new chain.
	KT_EXPECT(eqhex(iv, "683788499a7c05f6"));
	// Two calls of 8 bytes continue one chain.
	uint8_t out2[16];
	hex("1234567890abcdef", iv);
	des_ncbc_encrypt(pt, out2, 8, ks, (des_cblock *)iv, DES_ENCRYPT);
	des_ncbc_encrypt(pt + 8, out2 + 8, 8, ks, (des_cblock *)iv, DES_ENCRYPT);
	KT_EXPECT(memcmp(out2, out, 16) == 0);
	// 12 bytes write a whole second block.
	memset(out, 0xee, sizeof(out));
	hex("1234567890abcdef", iv);
	des_ncbc_encrypt(pt, out, 12, ks, (des_cblock *)iv, DES_ENCRYPT);
	KT_EXPECT(out[15] != 0xee || out[14] != 0xee);
	KT_EXPECT_EQ(out[16], 0xee);
	uint8_t back[16] = {};
	hex("1234567890abcdef", iv);
	// Decryption needs the whole second ciphertext block but writes only the 4 bytes asked for, so
	// back[12] keeps its zero.
	des_ncbc_encrypt(out, back, 12, ks, (des_cblock *)iv, DES_DECRYPT);
	KT_EXPECT(memcmp(back, pt, 12) == 0);
	KT_EXPECT_EQ(back[12], 0);

	// Three equal keys are single DES.
	des_key_schedule k3;
	des_set_key((const des_cblock *)key, k3);
	uint8_t e3[8];
	// Encrypt, decrypt, encrypt: with equal keys the first two steps cancel, leaving the first 8
	// bytes of the ECB result above.
	des_ecb3_encrypt((const des_cblock *)pt, (des_cblock *)e3, ks, k3, ks, DES_ENCRYPT);
	KT_EXPECT(eqhex(e3, "3fa40e8a984d4815"));
	KT_EXPECT_EQ(strcmp(des_options(), "des(idx,cisc,4,long)"), 0);
}

KTEST(des, weak_and_bad_parity_keys)
{
	des_key_schedule ks;
	uint8_t weak[8], bad[8];
	hex("0101010101010101", weak);
	// 0xee has six bits set, an even count, while DES key bytes carry odd parity; setting the
	// lowest bit gives 0xef.
	hex("0123456789abcdee", bad);
	KT_EXPECT_EQ(des_set_key((const des_cblock *)weak, ks), 0);
	KT_EXPECT_EQ(des_set_key((const des_cblock *)bad, ks), 0);
	KT_EXPECT_EQ(des_set_key_checked((const des_cblock *)weak, ks), -2);
	KT_EXPECT_EQ(des_set_key_checked((const des_cblock *)bad, ks), -1);
	KT_EXPECT_EQ(des_check_key_parity((const des_cblock *)bad), 0);
	des_set_odd_parity((des_cblock *)bad);
	KT_EXPECT(eqhex(bad, "0123456789abcdef"));
	KT_EXPECT_EQ(des_is_weak_key((const des_cblock *)weak), 1);
	// With this global set, des_set_key itself refuses the weak key. It has to go back to 0, or
	// the setting would carry over to later users of des_set_key.
	des_check_key = 1;
	KT_EXPECT_EQ(des_set_key((const des_cblock *)weak, ks), -2);
	des_check_key = 0;
}

KTEST(blowfish, published_vectors_and_long_keys)
{
	BF_KEY *k = (BF_KEY *)nullptr;
	static BF_KEY k1, k2;
	k = &k1;
	uint8_t key[100], pt[8], out[8];
	memset(key, 0, 8);
	memset(pt, 0, 8);
	BF_set_key(k, 8, key);
	BF_ecb_encrypt(pt, out, k, BF_ENCRYPT);
	KT_EXPECT(eqhex(out, "4ef997456198dd78"));
	memset(key, 0xff, 8);
	memset(pt, 0xff, 8);
	BF_set_key(k, 8, key);
	BF_ecb_encrypt(pt, out, k, BF_ENCRYPT);
	KT_EXPECT(eqhex(out, "51866fd5b85ecb8a"));
	// Key bytes past 72 are not used.
	for (int i = 0; i < 100; i++)
		key[i] = (uint8_t)(i * 7 + 1);
	// Blowfish mixes the key into 18 subkeys of 32 bits, 72 bytes, so both schedules must come out
	// equal. k1 stays keyed for the chaining check below.
	BF_set_key(&k1, 100, key);
	BF_set_key(&k2, 72, key);
	KT_EXPECT(memcmp(&k1, &k2, sizeof(k1)) == 0);
	// Two CBC calls continue one chain.
	uint8_t iv[8] = {}, a[16], b[16], msg[16] = {1, 2, 3};
	BF_cbc_encrypt(msg, a, 16, &k1, iv, BF_ENCRYPT);
	memset(iv, 0, 8);
	BF_cbc_encrypt(msg, b, 8, &k1, iv, BF_ENCRYPT);
	BF_cbc_encrypt(msg + 8, b + 8, 8, &k1, iv, BF_ENCRYPT);
	KT_EXPECT(memcmp(a, b, 16) == 0);
}

KTEST(camellia, rfc3713_appendix_a)
{
	const char *keys[] = {"0123456789abcdeffedcba9876543210",
	    "0123456789abcdeffedcba98765432100011223344556677",
	    "0123456789abcdeffedcba987654321000112233445566778899aabbccddeeff"};
	const char *cts[] = {"67673138549669730857065648eabe43", "b4993401b3e996f84ee5cee7d79b09b9",
	    "9acc237dff16d76c20ef7c919e3a7509"};
	uint8_t key[32], pt[16], out[16], back[16];
	hex("0123456789abcdeffedcba9876543210", pt);
	// Each key extends the one before, so the length passed on picks the variant: 16, 24 and 32
	// bytes become 128, 192 and 256 bits.
	for (int i = 0; i < 3; i++) {
		unsigned kl = hex(keys[i], key);
		camellia_ctx ctx;
		camellia_set_key(&ctx, key, kl * 8);
		camellia_encrypt(&ctx, pt, out);
		KT_EXPECT(eqhex(out, cts[i]));
		camellia_decrypt(&ctx, out, back);
		KT_EXPECT(memcmp(back, pt, 16) == 0);
	}
}

KTEST(skipjack, published_vector_and_in_place)
{
	uint8_t key[10], blk[8], space[10][256], *tables[10];
	for (int k = 0; k < 10; k++)
		tables[k] = space[k];
	hex("00998877665544332211", key);
	hex("33221100ddccbbaa", blk);
	subkey_table_gen(key, tables);
	// blk is both input and output, so the routine must not overwrite bytes it has yet to read.
	// The same tables serve both directions.
	skipjack_forwards(blk, blk, tables);
	KT_EXPECT(eqhex(blk, "2587cae27a12d300"));
	skipjack_backwards(blk, blk, tables);
	KT_EXPECT(eqhex(blk, "33221100ddccbbaa"));
}

KTEST(cast128, rfc2144_vectors_and_the_rounds_a_key_length_gives)
{
	struct vcase {
		const char *key;
		int rounds;
		const char *ct;
	} cases[] = {
	    {"0123456712345678234567893456789a", 16, "238b4fe5847e44b2"},
	    {"01234567123456782345", 12, "eb6a711a2c02271b"},
	    {"0123456712", 12, "7ac816d16e9b302e"},
	};
	uint8_t key[20], pt[8], out[8], back[8];
	hex("0123456789abcdef", pt);
	// The keys are 16, 10 and 5 bytes long: up to 10 bytes take 12 rounds, longer ones 16.
	for (const auto &c : cases) {
		const unsigned kl = hex(c.key, key);
		struct cast_key k;
		cast128_setkey(&k, key, (int)kl);
		KT_EXPECT_EQ(k.rounds, c.rounds);
		cast128_encrypt(&k, pt, out);
		KT_EXPECT(eqhex(out, c.ct));
		cast128_decrypt(&k, out, back);
		KT_EXPECT(memcmp(back, pt, 8) == 0);
	}
	// Eleven bytes already take 16 rounds; bytes past 16 are ignored.
	struct cast_key k11, k16, k20;
	// The text fills key exactly, 20 bytes; the last four must have no effect on the schedule.
	hex("0123456712345678234567893456789a55aa55aa", key);
	cast128_setkey(&k11, key, 11);
	KT_EXPECT_EQ(k11.rounds, 16);
	cast128_setkey(&k16, key, 16);
	cast128_setkey(&k20, key, 20);
	KT_EXPECT(memcmp(&k16, &k20, sizeof(k16)) == 0);
}
