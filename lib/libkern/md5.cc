// MD5 (RFC 1321).

#include "lib/libkern/md_block.h"
#include "sys/md5.h"
#include "sys/endian.h"
#include "lib/libkern/libkern.h"


static const uint32_t md5_t[64] = {
	0xd76aa478U, 0xe8c7b756U, 0x242070dbU, 0xc1bdceeeU,
	0xf57c0fafU, 0x4787c62aU, 0xa8304613U, 0xfd469501U,
	0x698098d8U, 0x8b44f7afU, 0xffff5bb1U, 0x895cd7beU,
	0x6b901122U, 0xfd987193U, 0xa679438eU, 0x49b40821U,
	0xf61e2562U, 0xc040b340U, 0x265e5a51U, 0xe9b6c7aaU,
	0xd62f105dU, 0x02441453U, 0xd8a1e681U, 0xe7d3fbc8U,
	0x21e1cde6U, 0xc33707d6U, 0xf4d50d87U, 0x455a14edU,
	0xa9e3e905U, 0xfcefa3f8U, 0x676f02d9U, 0x8d2a4c8aU,
	0xfffa3942U, 0x8771f681U, 0x6d9d6122U, 0xfde5380cU,
	0xa4beea44U, 0x4bdecfa9U, 0xf6bb4b60U, 0xbebfbc70U,
	0x289b7ec6U, 0xeaa127faU, 0xd4ef3085U, 0x04881d05U,
	0xd9d4d039U, 0xe6db99e5U, 0x1fa27cf8U, 0xc4ac5665U,
	0xf4292244U, 0x432aff97U, 0xab9423a7U, 0xfc93a039U,
	0x655b59c3U, 0x8f0ccc92U, 0xffeff47dU, 0x85845dd1U,
	0x6fa87e4fU, 0xfe2ce6e0U, 0xa3014314U, 0x4e0811a1U,
	0xf7537e82U, 0xbd3af235U, 0x2ad7d2bbU, 0xeb86d391U,
};

static const uint8_t md5_shift[4][4] = {
	{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21},
};

static inline uint32_t rol32(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void
MD5Transform(uint32_t state[4], const uint8_t block[64])
{
	uint32_t x[16];
	for (int i = 0; i < 16; i++)
		x[i] = le32dec(block + 4 * i);

	uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
	for (int j = 0; j < 64; j++) {
		uint32_t f;
		int k;
		switch (j >> 4) {
		case 0:
			f = (b & c) | (~b & d);
			k = j;
			break;
		case 1:
			f = (b & d) | (c & ~d);
			k = (5 * j + 1) & 15;
			break;
		case 2:
			f = b ^ c ^ d;
			k = (3 * j + 5) & 15;
			break;
		default:
			f = c ^ (b | ~d);
			k = (7 * j) & 15;
			break;
		}
		uint32_t t = d;
		d = c;
		c = b;
		b = b + rol32(a + f + md5_t[j] + x[k], md5_shift[j >> 4][j & 3]);
		a = t;
	}
	state[0] += a;
	state[1] += b;
	state[2] += c;
	state[3] += d;
}

void
MD5Init(MD5_CTX *ctx)
{
	ctx->state[0] = 0x67452301;
	ctx->state[1] = 0xEFCDAB89;
	ctx->state[2] = 0x98BADCFE;
	ctx->state[3] = 0x10325476;
	ctx->count[0] = ctx->count[1] = 0;
}

void
MD5Update(MD5_CTX *ctx, const uint8_t *data, size_t len)
{
	md_block_update(ctx->count, ctx->state, ctx->buffer, data, len, MD5Transform);
}

void
MD5Final(uint8_t digest[MD5_DIGEST_LENGTH], MD5_CTX *ctx)
{
	md_block_pad(ctx->count, ctx->state, ctx->buffer, MD5Transform, false);
	for (int i = 0; i < 4; i++)
		le32enc(digest + 4 * i, ctx->state[i]);
	memset(ctx, 0, sizeof(*ctx));
}
