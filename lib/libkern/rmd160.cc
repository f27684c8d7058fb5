// RIPEMD-160.

#include "sys/rmd160.h"
#include "sys/endian.h"
#include "lib/libkern/libkern.h"

// Hashes a byte stream into a 20-byte digest, 64 bytes at a time. RMD160Init sets the chaining
// state, RMD160Update buffers partial blocks and passes full ones to RMD160Transform, and
// RMD160Final pads through RMD160Update itself, writes the digest and wipes the context. The bit
// count in the context also tells how full the buffer is, so the two must never get out of step.
static const uint8_t rmd160_padding[64] = {0x80};

// Word selection and rotation amounts of the left and right lines.
static const uint8_t rl[80] = {
	0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
	7, 4, 13, 1, 10, 6, 15, 3, 12, 0, 9, 5, 2, 14, 11, 8,
	3, 10, 14, 4, 9, 15, 8, 1, 2, 7, 0, 6, 13, 11, 5, 12,
	1, 9, 11, 10, 0, 8, 12, 4, 13, 3, 7, 15, 14, 5, 6, 2,
	4, 0, 5, 9, 7, 12, 2, 10, 14, 1, 3, 8, 11, 6, 15, 13,
};
static const uint8_t rr[80] = {
	5, 14, 7, 0, 9, 2, 11, 4, 13, 6, 15, 8, 1, 10, 3, 12,
	6, 11, 3, 7, 0, 13, 5, 10, 14, 15, 8, 12, 4, 9, 1, 2,
	15, 5, 1, 3, 7, 14, 6, 9, 11, 8, 12, 2, 10, 0, 4, 13,
	8, 6, 4, 1, 3, 11, 15, 0, 5, 12, 2, 13, 9, 7, 10, 14,
	12, 15, 10, 4, 1, 5, 8, 7, 6, 2, 13, 14, 0, 3, 9, 11,
};
// All amounts here and in sr lie between 5 and 15, so rol32 never shifts by 0 or 32.
static const uint8_t sl[80] = {
	11, 14, 15, 12, 5, 8, 7, 9, 11, 13, 14, 15, 6, 7, 9, 8,
	7, 6, 8, 13, 11, 9, 7, 15, 7, 12, 15, 9, 11, 7, 13, 12,
	11, 13, 6, 7, 14, 9, 13, 15, 14, 8, 13, 6, 5, 12, 7, 5,
	11, 12, 14, 15, 14, 15, 9, 8, 9, 14, 5, 6, 8, 6, 5, 12,
	9, 15, 5, 11, 6, 8, 13, 12, 5, 12, 13, 14, 11, 8, 5, 6,
};
static const uint8_t sr[80] = {
	8, 9, 9, 11, 13, 15, 15, 5, 7, 7, 8, 11, 14, 14, 12, 6,
	9, 13, 15, 7, 12, 8, 9, 11, 7, 7, 12, 7, 6, 15, 13, 11,
	9, 7, 15, 11, 8, 6, 6, 14, 12, 13, 5, 14, 13, 13, 7, 5,
	15, 5, 8, 11, 14, 14, 6, 14, 6, 9, 12, 9, 12, 5, 15, 8,
	8, 5, 12, 9, 12, 5, 14, 6, 8, 13, 6, 5, 15, 13, 11, 11,
};
static const uint32_t kl[5] = {0x00000000, 0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xA953FD4E};
static const uint32_t kr[5] = {0x50A28BE6, 0x5C4DD124, 0x6D703EF3, 0x7A6D76E9, 0x00000000};

static inline uint32_t rol32(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

static inline uint32_t
rmd_f(int round, uint32_t x, uint32_t y, uint32_t z)
{
	switch (round) {
	case 0:
		return x ^ y ^ z;
	case 1:
		return (x & y) | (~x & z);
	case 2:
		return (x | ~y) ^ z;
	case 3:
		return (x & z) | (y & ~z);
	default:
		return x ^ (y | ~z);
	}
}

void
RMD160Transform(uint32_t state[5], const uint8_t block[64])
{
	uint32_t x[16];
	for (int i = 0; i < 16; i++)
		x[i] = le32dec(block + 4 * i);

	uint32_t al = state[0], bl = state[1], cl = state[2], dl = state[3], el = state[4];
	// Both lines start from the same state and run independently until the final sums.
	uint32_t ar = al, br = bl, cr = cl, dr = dl, er = el;
	for (int j = 0; j < 80; j++) {
		int round = j >> 4;
		uint32_t t = rol32(al + rmd_f(round, bl, cl, dl) + x[rl[j]] + kl[round], sl[j]) + el;
		al = el;
		el = dl;
		dl = rol32(cl, 10);
		cl = bl;
		bl = t;
		// The right line uses the five functions in reverse order: round 0 takes function 4, round
		// 4 takes function 0.
		t = rol32(ar + rmd_f(4 - round, br, cr, dr) + x[rr[j]] + kr[round], sr[j]) + er;
		ar = er;
		er = dr;
		dr = rol32(cr, 10);
		cr = br;
		br = t;
	}
	// Each sum mixes the old state with both lines, shifted by one word. state[0] is stored last
	// because the sum for state[4] still needs its old value.
	uint32_t t = state[1] + cl + dr;
	state[1] = state[2] + dl + er;
	state[2] = state[3] + el + ar;
	state[3] = state[4] + al + br;
	state[4] = state[0] + bl + cr;
	state[0] = t;
}

void
RMD160Init(RMD160_CTX *ctx)
{
	ctx->state[0] = 0x67452301;
	ctx->state[1] = 0xEFCDAB89;
	ctx->state[2] = 0x98BADCFE;
	ctx->state[3] = 0x10325476;
	ctx->state[4] = 0xC3D2E1F0;
	ctx->count = 0;
}

void
RMD160Update(RMD160_CTX *ctx, const uint8_t *data, size_t len)
{
	size_t used = (size_t)((ctx->count >> 3) & 63);
	ctx->count += (uint64_t)len << 3;

	if (used > 0) {
		size_t room = 64 - used;
		// An input that exactly fills the buffer does not return here but is compressed at once,
		// so the buffer never stays full between calls.
		if (len < room) {
			memcpy(ctx->buffer + used, data, len);
			return;
		}
		memcpy(ctx->buffer + used, data, room);
		RMD160Transform(ctx->state, ctx->buffer);
		data += room;
		len -= room;
	}
	for (; len >= 64; data += 64, len -= 64)
		RMD160Transform(ctx->state, data);
	if (len > 0)
		memcpy(ctx->buffer, data, len);
}

void
RMD160Final(uint8_t digest[RMD160_DIGEST_LENGTH], RMD160_CTX *ctx)
{
	uint8_t count[8];
	// The length must be saved before padding, as RMD160Update adds the padding to ctx->count.
	le64enc(count, ctx->count);

	size_t used = (size_t)((ctx->count >> 3) & 63);
	// Pads to 56 bytes modulo 64, leaving room for the count. With 55 bytes buffered one byte is
	// added; with 56 it takes all 64, spilling into another block.
	RMD160Update(ctx, rmd160_padding, used < 56 ? 56 - used : 120 - used);
	RMD160Update(ctx, count, 8);
	if (digest != nullptr)
		for (int i = 0; i < 5; i++)
			le32enc(digest + 4 * i, ctx->state[i]);
	memset(ctx, 0, sizeof(*ctx));
}
