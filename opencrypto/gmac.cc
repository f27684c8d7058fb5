// GHASH by the bitwise multiplication in GF(2^128), and the GCM tag.

#include "opencrypto/gmac.h"
#include "sys/endian.h"
#include "lib/libkern/libkern.h"

// Computes the AES-GCM tag: ghash_gfmul multiplies two field elements, ghash_update chains blocks
// through it, and the AES_GMAC functions add the key, the nonce and the final mask. Calls go Init,
// Setkey, Reinit, Update, Final, since Init clears the whole context, key included. The top bit of
// word 0 is the first coefficient, so the multiplication shifts right and reduces with 0xe1000000.
void
ghash_gfmul(const uint32_t *H, const uint32_t *X, uint32_t *result)
{
	uint32_t z[4] = {0, 0, 0, 0};
	uint32_t v[4] = {H[0], H[1], H[2], H[3]};

	for (int i = 0; i < 128; i++) {
		if ((X[i >> 5] >> (31 - (i & 31))) & 1) {
			for (int k = 0; k < 4; k++)
				z[k] ^= v[k];
		}
		uint32_t lsb = v[3] & 1;
		v[3] = (v[3] >> 1) | (v[2] << 31);
		v[2] = (v[2] >> 1) | (v[1] << 31);
		v[1] = (v[1] >> 1) | (v[0] << 31);
		v[0] >>= 1;
		if (lsb)
			v[0] ^= 0xe1000000;
	}
	for (int k = 0; k < 4; k++)
		result[k] = z[k];
}

void
ghash_update(GHASH_CTX *ctx, const uint8_t *data, size_t len)
{
	const uint32_t *prev = ctx->Z;
	for (; len >= GMAC_BLOCK_LEN; len -= GMAC_BLOCK_LEN, data += GMAC_BLOCK_LEN) {
		uint32_t x[4];
		for (int k = 0; k < 4; k++)
			x[k] = prev[k] ^ be32dec(data + 4 * k);
		ghash_gfmul(ctx->H, x, ctx->S);
		prev = ctx->S;
	}
	memcpy(ctx->Z, prev, sizeof(ctx->Z));
}

void
AES_GMAC_Init(AES_GMAC_CTX *ctx)
{
	memset(ctx, 0, sizeof(*ctx));
}

void
AES_GMAC_Setkey(AES_GMAC_CTX *ctx, const uint8_t *key, uint16_t klen)
{
	// The last four bytes are the salt of the counter block.
	ctx->rounds = rijndaelKeySetupEnc(ctx->K, key, (klen - 4) * 8);
	uint8_t h[GMAC_BLOCK_LEN] = {};
	rijndaelEncrypt(ctx->K, ctx->rounds, h, h);
	for (int k = 0; k < 4; k++)
		ctx->ghash.H[k] = be32dec(h + 4 * k);
	memcpy(ctx->J, key + klen - 4, 4);
	memset(h, 0, sizeof(h));
}

void
AES_GMAC_Reinit(AES_GMAC_CTX *ctx, const uint8_t *iv, uint16_t ivlen)
{
	// ivlen must not exceed 12, the room left after the salt.
	memcpy(ctx->J + 4, iv, ivlen);
}

int
AES_GMAC_Update(AES_GMAC_CTX *ctx, const uint8_t *data, uint16_t len)
{
	// A short tail is padded with zeros: 20 bytes give one whole block, then 4 bytes and 12 zeros.
	// Later data starts a new block, so only the last piece of a part may have a length not
	// divisible by 16.
	size_t whole = len & ~(size_t)(GMAC_BLOCK_LEN - 1);
	if (whole)
		ghash_update(&ctx->ghash, data, whole);
	if (len > whole) {
		uint8_t blk[GMAC_BLOCK_LEN] = {};
		memcpy(blk, data + whole, len - whole);
		ghash_update(&ctx->ghash, blk, GMAC_BLOCK_LEN);
	}
	return 0;
}

void
AES_GMAC_Final(uint8_t digest[GMAC_DIGEST_LEN], AES_GMAC_CTX *ctx)
{
	uint8_t keystream[GMAC_BLOCK_LEN];
	// Counter value 1 is kept for this mask; aes_gcm_reinit makes the data start at 2. No length
	// block is added here, so it must already have gone through AES_GMAC_Update.
	ctx->J[12] = 0;
	ctx->J[13] = 0;
	ctx->J[14] = 0;
	ctx->J[15] = 1;
	rijndaelEncrypt(ctx->K, ctx->rounds, ctx->J, keystream);
	for (int k = 0; k < 4; k++) {
		uint8_t s[4];
		be32enc(s, ctx->ghash.Z[k]);
		for (int b = 0; b < 4; b++)
			digest[4 * k + b] = keystream[4 * k + b] ^ s[b];
	}
	memset(keystream, 0, sizeof(keystream));
}
