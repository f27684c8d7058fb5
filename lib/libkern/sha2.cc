// SHA-224, SHA-256, SHA-384 and SHA-512.

#include "sys/sha2.h"
#include "lib/libkern/libkern.h"

// Implements two hash families on two compressions: SHA-224 and SHA-256 use 32-bit words and
// 64-byte blocks, SHA-384 and SHA-512 use 64-bit words and 128-byte blocks. Within a family the
// variants share update and padding code and differ in their starting values and in how many state
// words are written out. A context goes through Init, any number of Update calls and then Final,
// which wipes it, so it needs a new Init before reuse. The bit count in the context also gives the
// fill of the buffer.
const uint32_t sha256_initial_hash_value[8] = {
	0x6a09e667U, 0xbb67ae85U, 0x3c6ef372U, 0xa54ff53aU,
	0x510e527fU, 0x9b05688cU, 0x1f83d9abU, 0x5be0cd19U,
};

// Different starting values keep a SHA-224 digest from being a mere prefix of the SHA-256 digest
// of the same data.
const uint32_t sha224_initial_hash_value[8] = {
	0xc1059ed8U, 0x367cd507U, 0x3070dd17U, 0xf70e5939U,
	0xffc00b31U, 0x68581511U, 0x64f98fa7U, 0xbefa4fa4U,
};

const uint64_t sha512_initial_hash_value[8] = {
	0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL, 0xa54ff53a5f1d36f1ULL,
	0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL, 0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL,
};

const uint64_t sha384_initial_hash_value[8] = {
	0xcbbb9d5dc1059ed8ULL, 0x629a292a367cd507ULL, 0x9159015a3070dd17ULL, 0x152fecd8f70e5939ULL,
	0x67332667ffc00b31ULL, 0x8eb44a8768581511ULL, 0xdb0c2e0d64f98fa7ULL, 0x47b5481dbefa4fa4ULL,
};

// One constant per round. Each equals the upper half of the K512 entry with the same index.
const uint32_t K256[64] = {
	0x428a2f98U, 0x71374491U, 0xb5c0fbcfU, 0xe9b5dba5U,
	0x3956c25bU, 0x59f111f1U, 0x923f82a4U, 0xab1c5ed5U,
	0xd807aa98U, 0x12835b01U, 0x243185beU, 0x550c7dc3U,
	0x72be5d74U, 0x80deb1feU, 0x9bdc06a7U, 0xc19bf174U,
	0xe49b69c1U, 0xefbe4786U, 0x0fc19dc6U, 0x240ca1ccU,
	0x2de92c6fU, 0x4a7484aaU, 0x5cb0a9dcU, 0x76f988daU,
	0x983e5152U, 0xa831c66dU, 0xb00327c8U, 0xbf597fc7U,
	0xc6e00bf3U, 0xd5a79147U, 0x06ca6351U, 0x14292967U,
	0x27b70a85U, 0x2e1b2138U, 0x4d2c6dfcU, 0x53380d13U,
	0x650a7354U, 0x766a0abbU, 0x81c2c92eU, 0x92722c85U,
	0xa2bfe8a1U, 0xa81a664bU, 0xc24b8b70U, 0xc76c51a3U,
	0xd192e819U, 0xd6990624U, 0xf40e3585U, 0x106aa070U,
	0x19a4c116U, 0x1e376c08U, 0x2748774cU, 0x34b0bcb5U,
	0x391c0cb3U, 0x4ed8aa4aU, 0x5b9cca4fU, 0x682e6ff3U,
	0x748f82eeU, 0x78a5636fU, 0x84c87814U, 0x8cc70208U,
	0x90befffaU, 0xa4506cebU, 0xbef9a3f7U, 0xc67178f2U,
};

const uint64_t K512[80] = {
	0x428a2f98d728ae22ULL, 0x7137449123ef65cdULL, 0xb5c0fbcfec4d3b2fULL, 0xe9b5dba58189dbbcULL,
	0x3956c25bf348b538ULL, 0x59f111f1b605d019ULL, 0x923f82a4af194f9bULL, 0xab1c5ed5da6d8118ULL,
	0xd807aa98a3030242ULL, 0x12835b0145706fbeULL, 0x243185be4ee4b28cULL, 0x550c7dc3d5ffb4e2ULL,
	0x72be5d74f27b896fULL, 0x80deb1fe3b1696b1ULL, 0x9bdc06a725c71235ULL, 0xc19bf174cf692694ULL,
	0xe49b69c19ef14ad2ULL, 0xefbe4786384f25e3ULL, 0x0fc19dc68b8cd5b5ULL, 0x240ca1cc77ac9c65ULL,
	0x2de92c6f592b0275ULL, 0x4a7484aa6ea6e483ULL, 0x5cb0a9dcbd41fbd4ULL, 0x76f988da831153b5ULL,
	0x983e5152ee66dfabULL, 0xa831c66d2db43210ULL, 0xb00327c898fb213fULL, 0xbf597fc7beef0ee4ULL,
	0xc6e00bf33da88fc2ULL, 0xd5a79147930aa725ULL, 0x06ca6351e003826fULL, 0x142929670a0e6e70ULL,
	0x27b70a8546d22ffcULL, 0x2e1b21385c26c926ULL, 0x4d2c6dfc5ac42aedULL, 0x53380d139d95b3dfULL,
	0x650a73548baf63deULL, 0x766a0abb3c77b2a8ULL, 0x81c2c92e47edaee6ULL, 0x92722c851482353bULL,
	0xa2bfe8a14cf10364ULL, 0xa81a664bbc423001ULL, 0xc24b8b70d0f89791ULL, 0xc76c51a30654be30ULL,
	0xd192e819d6ef5218ULL, 0xd69906245565a910ULL, 0xf40e35855771202aULL, 0x106aa07032bbd1b8ULL,
	0x19a4c116b8d2d0c8ULL, 0x1e376c085141ab53ULL, 0x2748774cdf8eeb99ULL, 0x34b0bcb5e19b48a8ULL,
	0x391c0cb3c5c95a63ULL, 0x4ed8aa4ae3418acbULL, 0x5b9cca4f7763e373ULL, 0x682e6ff3d6b2b8a3ULL,
	0x748f82ee5defb2fcULL, 0x78a5636f43172f60ULL, 0x84c87814a1f0ab72ULL, 0x8cc702081a6439ecULL,
	0x90befffa23631e28ULL, 0xa4506cebde82bde9ULL, 0xbef9a3f7b2c67915ULL, 0xc67178f2e372532bULL,
	0xca273eceea26619cULL, 0xd186b8c721c0c207ULL, 0xeada7dd6cde0eb1eULL, 0xf57d4f7fee6ed178ULL,
	0x06f067aa72176fbaULL, 0x0a637dc5a2c898a6ULL, 0x113f9804bef90daeULL, 0x1b710b35131c471bULL,
	0x28db77f523047d84ULL, 0x32caab7b40c72493ULL, 0x3c9ebe0a15c9bebcULL, 0x431d67c49c100d4cULL,
	0x4cc5d4becb3e42b6ULL, 0x597f299cfc657e2aULL, 0x5fcb6fab3ad6faecULL, 0x6c44198c4a475817ULL,
};

// n must lie strictly between 0 and the word size, since a shift by the full width is undefined;
// the constant amounts used below all do.
static inline uint32_t ror32(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
static inline uint64_t ror64(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

// Choice and majority in three and four operations instead of four and five.
static inline uint32_t ch32(uint32_t x, uint32_t y, uint32_t z) { return ((y ^ z) & x) ^ z; }
// A bit is set when x and y agree on 1, or when z has it together with at least one of them.
static inline uint32_t maj32(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (z & (x | y)); }
static inline uint64_t ch64(uint64_t x, uint64_t y, uint64_t z) { return ((y ^ z) & x) ^ z; }
static inline uint64_t maj64(uint64_t x, uint64_t y, uint64_t z) { return (x & y) | (z & (x | y)); }

// One round with the working variables renamed instead of moved: d and h
// are the two that change.
static inline void
sha256_round(uint32_t a, uint32_t b, uint32_t c, uint32_t &d, uint32_t e,
    uint32_t f, uint32_t g, uint32_t &h, uint32_t kw)
{
	// h is read here before it is overwritten below. kw is the round constant already added to the
	// message word.
	uint32_t t1 = h + (ror32(e, 6) ^ ror32(e, 11) ^ ror32(e, 25)) + ch32(e, f, g) + kw;
	d += t1;
	h = t1 + (ror32(a, 2) ^ ror32(a, 13) ^ ror32(a, 22)) + maj32(a, b, c);
}

// Same shape as sha256_round, with 64-bit words and its own rotation amounts.
static inline void
sha512_round(uint64_t a, uint64_t b, uint64_t c, uint64_t &d, uint64_t e,
    uint64_t f, uint64_t g, uint64_t &h, uint64_t kw)
{
	uint64_t t1 = h + (ror64(e, 14) ^ ror64(e, 18) ^ ror64(e, 41)) + ch64(e, f, g) + kw;
	d += t1;
	h = t1 + (ror64(a, 28) ^ ror64(a, 34) ^ ror64(a, 39)) + maj64(a, b, c);
}

// One compression; the block's words are read big-endian at any alignment.
static void
sha256_compress(uint32_t state[8], const uint8_t *block)
{
	uint32_t w[64];
	for (int j = 0; j < 16; j++)
		w[j] = be32dec(block + 4 * j);
	// Words 16 to 63 each mix four earlier ones. The first of them, w[16], takes w[0], w[1], w[9]
	// and w[14], so the loop has to run upwards.
	for (int j = 16; j < 64; j++) {
		uint32_t s0 = w[j - 15], s1 = w[j - 2];
		// The last term is a plain shift, not a rotation, so bits drop out at the low end.
		s0 = ror32(s0, 7) ^ ror32(s0, 18) ^ (s0 >> 3);
		s1 = ror32(s1, 17) ^ ror32(s1, 19) ^ (s1 >> 10);
		w[j] = w[j - 16] + s0 + w[j - 7] + s1;
	}

	uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
	uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
	// Each call shifts the names by one place, and eight calls bring them back, so the loop body
	// can repeat unchanged and the sums after it match the state words.
	for (int j = 0; j < 64; j += 8) {
		sha256_round(a, b, c, d, e, f, g, h, K256[j] + w[j]);
		sha256_round(h, a, b, c, d, e, f, g, K256[j + 1] + w[j + 1]);
		sha256_round(g, h, a, b, c, d, e, f, K256[j + 2] + w[j + 2]);
		sha256_round(f, g, h, a, b, c, d, e, K256[j + 3] + w[j + 3]);
		sha256_round(e, f, g, h, a, b, c, d, K256[j + 4] + w[j + 4]);
		sha256_round(d, e, f, g, h, a, b, c, K256[j + 5] + w[j + 5]);
		sha256_round(c, d, e, f, g, h, a, b, K256[j + 6] + w[j + 6]);
		sha256_round(b, c, d, e, f, g, h, a, K256[j + 7] + w[j + 7]);
	}
	state[0] += a;
	state[1] += b;
	state[2] += c;
	state[3] += d;
	state[4] += e;
	state[5] += f;
	state[6] += g;
	state[7] += h;
}

// The 64-bit counterpart of sha256_compress: 16 words of 8 bytes, extended to 80, and one round
// for each.
static void
sha512_compress(uint64_t state[8], const uint8_t *block)
{
	uint64_t w[80];
	for (int j = 0; j < 16; j++)
		w[j] = be64dec(block + 8 * j);
	for (int j = 16; j < 80; j++) {
		uint64_t s0 = w[j - 15], s1 = w[j - 2];
		s0 = ror64(s0, 1) ^ ror64(s0, 8) ^ (s0 >> 7);
		s1 = ror64(s1, 19) ^ ror64(s1, 61) ^ (s1 >> 6);
		w[j] = w[j - 16] + s0 + w[j - 7] + s1;
	}

	uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
	uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
	// 80 rounds make ten passes of eight, so the names again end where they began.
	for (int j = 0; j < 80; j += 8) {
		sha512_round(a, b, c, d, e, f, g, h, K512[j] + w[j]);
		sha512_round(h, a, b, c, d, e, f, g, K512[j + 1] + w[j + 1]);
		sha512_round(g, h, a, b, c, d, e, f, K512[j + 2] + w[j + 2]);
		sha512_round(f, g, h, a, b, c, d, e, K512[j + 3] + w[j + 3]);
		sha512_round(e, f, g, h, a, b, c, d, K512[j + 4] + w[j + 4]);
		sha512_round(d, e, f, g, h, a, b, c, K512[j + 5] + w[j + 5]);
		sha512_round(c, d, e, f, g, h, a, b, K512[j + 6] + w[j + 6]);
		sha512_round(b, c, d, e, f, g, h, a, K512[j + 7] + w[j + 7]);
	}
	state[0] += a;
	state[1] += b;
	state[2] += c;
	state[3] += d;
	state[4] += e;
	state[5] += f;
	state[6] += g;
	state[7] += h;
}

static void
sha256_start(SHA256_CTX *ctx, const uint32_t iv[8])
{
	// A null context is ignored, and the Init functions still return 1.
	if (ctx == nullptr)
		return;
	memcpy(ctx->state, iv, sizeof(ctx->state));
	memset(ctx->buffer, 0, sizeof(ctx->buffer));
	ctx->bitcount = 0;
}

int
SHA256_Init(SHA256_CTX *ctx)
{
	sha256_start(ctx, sha256_initial_hash_value);
	return 1;
}

int
SHA224_Init(SHA224_CTX *ctx)
{
	sha256_start(ctx, sha224_initial_hash_value);
	return 1;
}

// Runs one bare compression: neither the buffer nor the bit count changes, so the block does not
// count towards the length used by the Final call. Despite the pointer type, the data is read as
// big-endian bytes.
void
SHA256_Transform(SHA256_CTX *ctx, const uint32_t *data)
{
	sha256_compress(ctx->state, (const uint8_t *)data);
}

void
SHA224_Transform(SHA224_CTX *ctx, const uint32_t *data)
{
	sha256_compress(ctx->state, (const uint8_t *)data);
}

// Whole blocks go straight from the caller's data: the compression reads
// bytes, so the alignment of the data does not matter.
int
SHA256_Update(SHA256_CTX *ctx, const uint8_t *data, size_t len)
{
	// Returning early means that data is not touched when there is nothing to add.
	if (len == 0)
		return 1;
	// The fill must be taken before the count is raised: with 60 bytes counted and 10 arriving,
	// used is 60 and room 4, and the last 6 bytes end up at the start of the buffer.
	size_t used = (size_t)((ctx->bitcount >> 3) % SHA256_BLOCK_LENGTH);
	ctx->bitcount += (uint64_t)len << 3;

	if (used > 0) {
		size_t room = SHA256_BLOCK_LENGTH - used;
		// When len equals room the block is complete and compressed right away, so fewer than 64
		// bytes remain buffered after a call.
		if (len < room) {
			memcpy(ctx->buffer + used, data, len);
			return 1;
		}
		memcpy(ctx->buffer + used, data, room);
		sha256_compress(ctx->state, ctx->buffer);
		data += room;
		len -= room;
	}
	while (len >= SHA256_BLOCK_LENGTH) {
		sha256_compress(ctx->state, data);
		data += SHA256_BLOCK_LENGTH;
		len -= SHA256_BLOCK_LENGTH;
	}
	if (len > 0)
		memcpy(ctx->buffer, data, len);
	return 1;
}

// Shares the SHA-256 path in full, as the variants differ just at the start and the end.
int
SHA224_Update(SHA224_CTX *ctx, const uint8_t *data, size_t len)
{
	return SHA256_Update(ctx, data, len);
}

static void
sha256_pad(SHA256_CTX *ctx)
{
	size_t used = (size_t)((ctx->bitcount >> 3) % SHA256_BLOCK_LENGTH);
	// There is room for this byte in any case, since used is at most 63.
	ctx->buffer[used++] = 0x80;
	// The length needs the last 8 bytes. After 55 message bytes used is 56 and one block is
	// enough; after 56 it is 57, so the block is filled with zeros and the length goes into a
	// second one.
	if (used > SHA256_BLOCK_LENGTH - 8) {
		memset(ctx->buffer + used, 0, SHA256_BLOCK_LENGTH - used);
		sha256_compress(ctx->state, ctx->buffer);
		used = 0;
	}
	memset(ctx->buffer + used, 0, SHA256_BLOCK_LENGTH - 8 - used);
	// The count is the message length alone, because the padding is written straight into the
	// buffer without passing through SHA256_Update.
	be64enc(ctx->buffer + SHA256_BLOCK_LENGTH - 8, ctx->bitcount);
	sha256_compress(ctx->state, ctx->buffer);
}

static void
sha256_finish(uint8_t *digest, SHA256_CTX *ctx, int words)
{
	// With a null digest the hash is not completed, but the context is still wiped.
	if (digest != nullptr) {
		sha256_pad(ctx);
		for (int i = 0; i < words; i++)
			be32enc(digest + 4 * i, ctx->state[i]);
	}
	memset(ctx, 0, sizeof(*ctx));
}

int
SHA256_Final(uint8_t *digest, SHA256_CTX *ctx)
{
	sha256_finish(digest, ctx, 8);
	return 1;
}

int
SHA224_Final(uint8_t *digest, SHA224_CTX *ctx)
{
	// Seven of the eight state words give 28 bytes.
	sha256_finish(digest, ctx, 7);
	return 1;
}

static void
sha512_start(SHA512_CTX *ctx, const uint64_t iv[8])
{
	if (ctx == nullptr)
		return;
	memcpy(ctx->state, iv, sizeof(ctx->state));
	memset(ctx->buffer, 0, sizeof(ctx->buffer));
	// The length has 128 bits: element 0 is the low half, element 1 the high half.
	ctx->bitcount[0] = ctx->bitcount[1] = 0;
}

int
SHA512_Init(SHA512_CTX *ctx)
{
	sha512_start(ctx, sha512_initial_hash_value);
	return 1;
}

int
SHA384_Init(SHA384_CTX *ctx)
{
	sha512_start(ctx, sha384_initial_hash_value);
	return 1;
}

void
SHA512_Transform(SHA512_CTX *ctx, const uint64_t *data)
{
	sha512_compress(ctx->state, (const uint8_t *)data);
}

void
SHA384_Transform(SHA384_CTX *ctx, const uint64_t *data)
{
	sha512_compress(ctx->state, (const uint8_t *)data);
}

static inline void
sha512_addbits(SHA512_CTX *ctx, size_t len)
{
	uint64_t lo = (uint64_t)len << 3;
	ctx->bitcount[0] += lo;
	// An unsigned sum smaller than one of its addends has wrapped. With the low half 8 below 2^64
	// and 2 bytes added, lo is 16 and the sum 8, so a carry goes to the high half.
	if (ctx->bitcount[0] < lo)
		ctx->bitcount[1]++;
	// Adds the three bits that the shift by 3 pushed out of lo. The cast keeps the shift by 61
	// valid where size_t has 32 bits.
	ctx->bitcount[1] += (uint64_t)len >> 61;
}

int
SHA512_Update(SHA512_CTX *ctx, const uint8_t *data, size_t len)
{
	if (len == 0)
		return 1;
	// The low half is enough for the fill, because its wrap at 2^61 bytes is a multiple of the
	// block size.
	size_t used = (size_t)((ctx->bitcount[0] >> 3) % SHA512_BLOCK_LENGTH);
	sha512_addbits(ctx, len);

	if (used > 0) {
		size_t room = SHA512_BLOCK_LENGTH - used;
		// As in SHA256_Update, an exact fit goes on to the compression instead of returning.
		if (len < room) {
			memcpy(ctx->buffer + used, data, len);
			return 1;
		}
		memcpy(ctx->buffer + used, data, room);
		sha512_compress(ctx->state, ctx->buffer);
		data += room;
		len -= room;
	}
	while (len >= SHA512_BLOCK_LENGTH) {
		sha512_compress(ctx->state, data);
		data += SHA512_BLOCK_LENGTH;
		len -= SHA512_BLOCK_LENGTH;
	}
	if (len > 0)
		memcpy(ctx->buffer, data, len);
	return 1;
}

int
SHA384_Update(SHA384_CTX *ctx, const uint8_t *data, size_t len)
{
	return SHA512_Update(ctx, data, len);
}

// Pads, writes the first words of the state big-endian and wipes the context; a null digest leaves
// just the wipe.
static void
sha512_finish(uint8_t *digest, SHA512_CTX *ctx, int words)
{
	if (digest != nullptr) {
		size_t used = (size_t)((ctx->bitcount[0] >> 3) % SHA512_BLOCK_LENGTH);
		ctx->buffer[used++] = 0x80;
		// The length takes 16 bytes here, so 111 message bytes still fit in one block, while 112
		// make used 113 and need a second.
		if (used > SHA512_BLOCK_LENGTH - 16) {
			memset(ctx->buffer + used, 0, SHA512_BLOCK_LENGTH - used);
			sha512_compress(ctx->state, ctx->buffer);
			used = 0;
		}
		memset(ctx->buffer + used, 0, SHA512_BLOCK_LENGTH - 16 - used);
		// The high half goes first, so that the two together form one big-endian 128-bit number.
		be64enc(ctx->buffer + SHA512_BLOCK_LENGTH - 16, ctx->bitcount[1]);
		be64enc(ctx->buffer + SHA512_BLOCK_LENGTH - 8, ctx->bitcount[0]);
		sha512_compress(ctx->state, ctx->buffer);
		for (int i = 0; i < words; i++)
			be64enc(digest + 8 * i, ctx->state[i]);
	}
	memset(ctx, 0, sizeof(*ctx));
}

int
SHA512_Final(uint8_t *digest, SHA512_CTX *ctx)
{
	sha512_finish(digest, ctx, 8);
	return 1;
}

int
SHA384_Final(uint8_t *digest, SHA384_CTX *ctx)
{
	// Six of the eight state words give 48 bytes.
	sha512_finish(digest, ctx, 6);
	return 1;
}
