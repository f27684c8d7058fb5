// SHA-1.

#include "lib/libkern/md_block.h"
#include "sys/sha1.h"
#include "sys/endian.h"
#include "lib/libkern/libkern.h"

// Computes a 20-byte digest from a byte stream in 64-byte blocks. SHA1Init sets the chaining state
// and clears the count, SHA1Update and SHA1Final hand buffering and padding to the shared md_block
// helpers, and these receive SHA1Transform as the compression to use. Within a block, sha1_round
// draws its message word, function and constant from the round number, so the rounds must run in
// order from 0 to 79.
static inline uint32_t rol32(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Round i's function and constant; i is a constant at every call, so the
// choice folds away. Ch and Maj in forms whose parts add without carries
// between them, so the compiler may reorder the sums.
static inline uint32_t
sha1_f(int i, uint32_t b, uint32_t c, uint32_t d)
{
	// Picks c where a bit of b is 1 and d where it is 0.
	if (i < 20)
		return d ^ (b & (c ^ d));
	// The majority of the three bits: where b and c are both 1 their XOR is 0, so the two terms
	// never share a bit.
	if (i >= 40 && i < 60)
		return (b & c) + (d & (b ^ c));
	// Serves rounds 20 to 39 as well as 60 to 79; the two groups differ in their constants.
	return b ^ c ^ d;
}

static inline uint32_t
sha1_k(int i)
{
	return i < 20 ? 0x5A827999 : i < 40 ? 0x6ED9EBA1 : i < 60 ? 0x8F1BBCDC : 0xCA62C1D6;
}

// Word i of the schedule: the block's own words first, then each one from
// the last 16, kept in a ring.
static inline uint32_t
sha1_w(uint32_t w[16], const uint8_t *block, int i)
{
	if (i < 16)
		return w[i] = be32dec(block + 4 * i);
	// Modulo 16, the offsets 13, 8, 2 and 0 mean 3, 8, 14 and 16 words back. Word 16 combines
	// w[13], w[8], w[2] and w[0] and then replaces w[0], which no later word needs. Asking for a
	// word twice or out of order would spoil the ring.
	return w[i & 15] = rol32(w[(i + 13) & 15] ^ w[(i + 8) & 15] ^ w[(i + 2) & 15] ^
	    w[i & 15], 1);
}

// One round with the working variables renamed instead of moved: the new
// a lands in e and b turns in place, so each call passes them rotated by
// one place and five rounds bring them back to their own names.
static inline void
sha1_round(int i, uint32_t a, uint32_t &b, uint32_t c, uint32_t d, uint32_t &e,
    uint32_t w[16], const uint8_t *block)
{
	// b must still have its old value here, as the function uses it before the rotation below.
	e += rol32(a, 5) + sha1_f(i, b, c, d) + sha1_k(i) + sha1_w(w, block, i);
	b = rol32(b, 30);
}

// Compresses one block into state. The block is read as bytes in big-endian order, so its
// alignment does not matter.
void
SHA1Transform(uint32_t state[5], const uint8_t block[64])
{
	uint32_t w[16];
	uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];

	// Round 0 leaves its result in e, so round 1 gets e in the place of a, and the old a, b, c and
	// d each move one place along. An argument out of this pattern would still compile but change
	// the digest.
	sha1_round( 0, a, b, c, d, e, w, block); sha1_round( 1, e, a, b, c, d, w, block);
	sha1_round( 2, d, e, a, b, c, w, block); sha1_round( 3, c, d, e, a, b, w, block);
	sha1_round( 4, b, c, d, e, a, w, block);
	sha1_round( 5, a, b, c, d, e, w, block); sha1_round( 6, e, a, b, c, d, w, block);
	sha1_round( 7, d, e, a, b, c, w, block); sha1_round( 8, c, d, e, a, b, w, block);
	sha1_round( 9, b, c, d, e, a, w, block);
	sha1_round(10, a, b, c, d, e, w, block); sha1_round(11, e, a, b, c, d, w, block);
	sha1_round(12, d, e, a, b, c, w, block); sha1_round(13, c, d, e, a, b, w, block);
	sha1_round(14, b, c, d, e, a, w, block);
	sha1_round(15, a, b, c, d, e, w, block); sha1_round(16, e, a, b, c, d, w, block);
	sha1_round(17, d, e, a, b, c, w, block); sha1_round(18, c, d, e, a, b, w, block);
	sha1_round(19, b, c, d, e, a, w, block);
	sha1_round(20, a, b, c, d, e, w, block); sha1_round(21, e, a, b, c, d, w, block);
	sha1_round(22, d, e, a, b, c, w, block); sha1_round(23, c, d, e, a, b, w, block);
	sha1_round(24, b, c, d, e, a, w, block);
	sha1_round(25, a, b, c, d, e, w, block); sha1_round(26, e, a, b, c, d, w, block);
	sha1_round(27, d, e, a, b, c, w, block); sha1_round(28, c, d, e, a, b, w, block);
	sha1_round(29, b, c, d, e, a, w, block);
	sha1_round(30, a, b, c, d, e, w, block); sha1_round(31, e, a, b, c, d, w, block);
	sha1_round(32, d, e, a, b, c, w, block); sha1_round(33, c, d, e, a, b, w, block);
	sha1_round(34, b, c, d, e, a, w, block);
	sha1_round(35, a, b, c, d, e, w, block); sha1_round(36, e, a, b, c, d, w, block);
	sha1_round(37, d, e, a, b, c, w, block); sha1_round(38, c, d, e, a, b, w, block);
	sha1_round(39, b, c, d, e, a, w, block);
	sha1_round(40, a, b, c, d, e, w, block); sha1_round(41, e, a, b, c, d, w, block);
	sha1_round(42, d, e, a, b, c, w, block); sha1_round(43, c, d, e, a, b, w, block);
	sha1_round(44, b, c, d, e, a, w, block);
	sha1_round(45, a, b, c, d, e, w, block); sha1_round(46, e, a, b, c, d, w, block);
	sha1_round(47, d, e, a, b, c, w, block); sha1_round(48, c, d, e, a, b, w, block);
	sha1_round(49, b, c, d, e, a, w, block);
	sha1_round(50, a, b, c, d, e, w, block); sha1_round(51, e, a, b, c, d, w, block);
	sha1_round(52, d, e, a, b, c, w, block); sha1_round(53, c, d, e, a, b, w, block);
	sha1_round(54, b, c, d, e, a, w, block);
	sha1_round(55, a, b, c, d, e, w, block); sha1_round(56, e, a, b, c, d, w, block);
	sha1_round(57, d, e, a, b, c, w, block); sha1_round(58, c, d, e, a, b, w, block);
	sha1_round(59, b, c, d, e, a, w, block);
	sha1_round(60, a, b, c, d, e, w, block); sha1_round(61, e, a, b, c, d, w, block);
	sha1_round(62, d, e, a, b, c, w, block); sha1_round(63, c, d, e, a, b, w, block);
	sha1_round(64, b, c, d, e, a, w, block);
	sha1_round(65, a, b, c, d, e, w, block); sha1_round(66, e, a, b, c, d, w, block);
	sha1_round(67, d, e, a, b, c, w, block); sha1_round(68, c, d, e, a, b, w, block);
	sha1_round(69, b, c, d, e, a, w, block);
	sha1_round(70, a, b, c, d, e, w, block); sha1_round(71, e, a, b, c, d, w, block);
	sha1_round(72, d, e, a, b, c, w, block); sha1_round(73, c, d, e, a, b, w, block);
	sha1_round(74, b, c, d, e, a, w, block);
	sha1_round(75, a, b, c, d, e, w, block); sha1_round(76, e, a, b, c, d, w, block);
	sha1_round(77, d, e, a, b, c, w, block); sha1_round(78, c, d, e, a, b, w, block);
	sha1_round(79, b, c, d, e, a, w, block);

	// 80 rounds are sixteen full turns of five, so each variable is back under its own name and is
	// added to its own state word.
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
	// Both words hold the message length, which starts at zero; the buffer is left as it is.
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
	// Padding must come before the digest is read, because it runs the last compression. It takes
	// place even when digest is null.
	md_block_pad(ctx->count, ctx->state, ctx->buffer, SHA1Transform, true);
	if (digest != nullptr)
		for (int i = 0; i < 5; i++)
			be32enc(digest + 4 * i, ctx->state[i]);
}
