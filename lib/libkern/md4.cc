// MD4 (RFC 1320).

#include "lib/libkern/md_block.h"
#include "sys/md4.h"
#include "sys/endian.h"
#include "lib/libkern/libkern.h"


static const uint8_t md4_shift[3][4] = {
	{3, 7, 11, 19}, {3, 5, 9, 13}, {3, 9, 11, 15},
};

// Word order of the second and third rounds.
static const uint8_t md4_order[3][16] = {
	{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
	{0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15},
	{0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15},
};

static inline uint32_t rol32(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void
MD4Transform(uint32_t state[4], const uint8_t block[64])
{
	uint32_t x[16];
	for (int i = 0; i < 16; i++)
		x[i] = le32dec(block + 4 * i);

	uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
	for (int j = 0; j < 48; j++) {
		int round = j >> 4;
		uint32_t f;
		if (round == 0)
			f = (b & c) | (~b & d);
		else if (round == 1)
			f = ((b & c) | (b & d) | (c & d)) + 0x5A827999;
		else
			f = (b ^ c ^ d) + 0x6ED9EBA1;
		uint32_t t = d;
		d = c;
		c = b;
		b = rol32(a + f + x[md4_order[round][j & 15]], md4_shift[round][j & 3]);
		a = t;
	}
	state[0] += a;
	state[1] += b;
	state[2] += c;
	state[3] += d;
}

void
MD4Init(MD4_CTX *ctx)
{
	ctx->state[0] = 0x67452301;
	ctx->state[1] = 0xEFCDAB89;
	ctx->state[2] = 0x98BADCFE;
	ctx->state[3] = 0x10325476;
	ctx->count[0] = ctx->count[1] = 0;
}

void
MD4Update(MD4_CTX *ctx, const uint8_t *data, size_t len)
{
	md_block_update(ctx->count, ctx->state, ctx->buffer, data, len, MD4Transform);
}

void
MD4Final(uint8_t digest[MD4_DIGEST_LENGTH], MD4_CTX *ctx)
{
	md_block_pad(ctx->count, ctx->state, ctx->buffer, MD4Transform, false);
	for (int i = 0; i < 4; i++)
		le32enc(digest + 4 * i, ctx->state[i]);
	memset(ctx, 0, sizeof(*ctx));
}
