// SHA-1.

#include "lib/libkern/md_block.h"
#include "sys/sha1.h"
#include "sys/endian.h"
#include "lib/libkern/libkern.h"

static inline uint32_t rol32(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void
SHA1Transform(uint32_t state[5], const uint8_t buffer[64])
{
	uint32_t w[16];
	uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];

	for (int j = 0; j < 80; j++) {
		uint32_t wj;
		if (j < 16)
			wj = w[j] = be32dec(buffer + 4 * j);
		else
			wj = w[j & 15] = rol32(w[(j + 13) & 15] ^ w[(j + 8) & 15] ^
			    w[(j + 2) & 15] ^ w[j & 15], 1);
		uint32_t f, k;
		if (j < 20) {
			f = (b & c) | (~b & d);
			k = 0x5A827999;
		} else if (j < 40) {
			f = b ^ c ^ d;
			k = 0x6ED9EBA1;
		} else if (j < 60) {
			f = (b & c) | (b & d) | (c & d);
			k = 0x8F1BBCDC;
		} else {
			f = b ^ c ^ d;
			k = 0xCA62C1D6;
		}
		uint32_t t = rol32(a, 5) + f + e + k + wj;
		e = d;
		d = c;
		c = rol32(b, 30);
		b = a;
		a = t;
	}
	state[0] += a;
	state[1] += b;
	state[2] += c;
	state[3] += d;
	state[4] += e;
}

void
SHA1Init(SHA1_CTX *ctx)
{
	ctx->state[0] = 0x67452301;
	ctx->state[1] = 0xEFCDAB89;
	ctx->state[2] = 0x98BADCFE;
	ctx->state[3] = 0x10325476;
	ctx->state[4] = 0xC3D2E1F0;
	ctx->count[0] = ctx->count[1] = 0;
}

void
SHA1Update(SHA1_CTX *ctx, const uint8_t *data, size_t len)
{
	md_block_update(ctx->count, ctx->state, ctx->buffer, data, len, SHA1Transform);
}

void
SHA1Final(uint8_t digest[SHA1_DIGEST_LENGTH], SHA1_CTX *ctx)
{
	md_block_pad(ctx->count, ctx->state, ctx->buffer, SHA1Transform, true);
	if (digest != nullptr)
		for (int i = 0; i < 5; i++)
			be32enc(digest + 4 * i, ctx->state[i]);
}
