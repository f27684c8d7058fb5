/*
 * Supplies repeatable pseudo-random bytes, hex decoding and comparison, a block-by-block AES-CBC
 * encryption and a lookup of HMAC descriptors by algorithm number.
 */
#include "tests/opencrypto/oc_util.h"
#include "opencrypto/cryptodev.h"
#include "crypto/rijndael/rijndael.h"
#include "lib/libkern/libkern.h"

uint64_t
oc_stream::next()
{
	uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
	z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
	z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
	return z ^ (z >> 31);
}

void
oc_stream::bytes(uint8_t *out, unsigned n)
{
	// Each pass uses up a whole 64-bit draw, low byte first, so a 5-byte request discards three
	// bytes and two 4-byte requests differ from one of 8.
	for (unsigned i = 0; i < n; i += 8) {
		uint64_t v = next();
		for (unsigned k = 0; k < 8 && i + k < n; k++)
			out[i + k] = (uint8_t)(v >> (8 * k));
	}
}

static int
hexval(char c)
{
	// Setting bit 0x20 folds upper case to lower: 'F' becomes 'f', giving 15. The input must
	// already be hex digits.
	return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

int
oc_hex(const char *s, uint8_t *out)
{
	int n = 0;
	// A trailing odd digit is ignored.
	for (; s[0] && s[1]; s += 2)
		out[n++] = (uint8_t)(hexval(s[0]) << 4 | hexval(s[1]));
	return n;
}

bool
oc_eqhex(const uint8_t *got, const char *want)
{
	uint8_t w[256];
	int n = oc_hex(want, w);
	return memcmp(got, w, n) == 0;
}

void
oc_aes_cbc(const uint8_t *key, int klen, uint8_t *iv, const uint8_t *in, uint8_t *out, int len)
{
	static rijndael_ctx ctx;
	rijndael_set_key(&ctx, key, klen * 8);
	for (int i = 0; i < len; i += 16) {
		uint8_t blk[16];
		for (int k = 0; k < 16; k++)
			blk[k] = in[i + k] ^ iv[k];
		rijndael_encrypt(&ctx, blk, out + i);
		// The caller's iv ends up holding the last ciphertext block, so a following call continues
		// the chain.
		memcpy(iv, out + i, 16);
	}
}

const struct auth_hash *
oc_auth_hash(int alg)
{
	static const struct auth_hash *all[] = {&auth_hash_hmac_md5, &auth_hash_hmac_sha1,
	    &auth_hash_hmac_ripemd_160, &auth_hash_hmac_sha2_256, &auth_hash_hmac_sha2_384,
	    &auth_hash_hmac_sha2_512};
	for (const auth_hash *a : all)
		if (a->type == alg)
			return a;
	return nullptr;
}
