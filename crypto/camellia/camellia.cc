// Camellia rounds, FL layers and key schedules. The subkey table holds the
// 64-bit subkeys as (high, low) word pairs in the order kw1 kw2, k1..k18
// (k1..k24), ke1..ke4 (ke1..ke6), kw3 kw4.

#include "crypto/camellia/camellia.h"
#include "sys/endian.h"
#include "lib/libkern/libkern.h"

namespace {

// Expands a Camellia key into a table of 64-bit subkeys and runs 16-byte blocks through it. The
// setup routines load KL and KR from the key, derive KA and, for longer keys, KB, and let fill
// pick rotated halves as spec128 or spec256 directs. crypt_block reads that table forwards to
// encrypt and backwards to decrypt, so both directions share one schedule. Setup and block calls
// must agree on the key size, because the round count decides where each subkey is looked up. The
// byte-level wrappers convert to and from big-endian words around it.
constexpr uint8_t SBOX1[256] = {
	112, 130, 44, 236, 179, 39, 192, 229, 228, 133, 87, 53, 234, 12, 174, 65,
	35, 239, 107, 147, 69, 25, 165, 33, 237, 14, 79, 78, 29, 101, 146, 189,
	134, 184, 175, 143, 124, 235, 31, 206, 62, 48, 220, 95, 94, 197, 11, 26,
	166, 225, 57, 202, 213, 71, 93, 61, 217, 1, 90, 214, 81, 86, 108, 77,
	139, 13, 154, 102, 251, 204, 176, 45, 116, 18, 43, 32, 240, 177, 132, 153,
	223, 76, 203, 194, 52, 126, 118, 5, 109, 183, 169, 49, 209, 23, 4, 215,
	20, 88, 58, 97, 222, 27, 17, 28, 50, 15, 156, 22, 83, 24, 242, 34,
	254, 68, 207, 178, 195, 181, 122, 145, 36, 8, 232, 168, 96, 252, 105, 80,
	170, 208, 160, 125, 161, 137, 98, 151, 84, 91, 30, 149, 224, 255, 100, 210,
	16, 196, 0, 72, 163, 247, 117, 219, 138, 3, 230, 218, 9, 63, 221, 148,
	135, 92, 131, 2, 205, 74, 144, 51, 115, 103, 246, 243, 157, 127, 191, 226,
	82, 155, 216, 38, 200, 55, 198, 59, 129, 150, 111, 75, 19, 190, 99, 46,
	233, 121, 167, 140, 159, 110, 188, 142, 41, 245, 249, 182, 47, 253, 180, 89,
	120, 152, 6, 106, 231, 70, 113, 186, 212, 37, 171, 66, 136, 162, 141, 250,
	114, 7, 185, 85, 248, 238, 172, 10, 54, 73, 42, 104, 60, 56, 241, 164,
	64, 40, 211, 123, 187, 201, 67, 193, 21, 227, 173, 244, 119, 199, 128, 158,
};

constexpr uint8_t
rotl8(uint8_t x, int s)
{
	return (uint8_t)((x << s) | (x >> (8 - s)));
}

// One box is stored and the other three are derived: s2 and s3 rotate its output left by 1 and 7
// bits, s4 rotates its input. SBOX1[1] is 130 (0x82), so s2(1) = 0x05 and s3(1) = 0x41, while
// s4(1) is SBOX1[2] = 44. x must be 0 to 255.
constexpr uint8_t s1(int x) { return SBOX1[x]; }
constexpr uint8_t s2(int x) { return rotl8(SBOX1[x], 1); }
constexpr uint8_t s3(int x) { return rotl8(SBOX1[x], 7); }
constexpr uint8_t s4(int x) { return SBOX1[rotl8((uint8_t)x, 1)]; }

struct sp_tables {
	uint32_t sp1110[256], sp0222[256], sp3033[256], sp4404[256];
};

// The S-boxes combined with the P-function, one table per byte lane
// pattern: the name gives which of the four output bytes receive the
// substituted byte.
constexpr sp_tables
make_sp()
{
	sp_tables t{};
	for (int x = 0; x < 256; x++) {
		// Widening to uint32_t first keeps the shift by 24 out of the sign bit of int.
		uint32_t a = s1(x), b = s2(x), c = s3(x), d = s4(x);
		t.sp1110[x] = (a << 24) | (a << 16) | (a << 8);
		t.sp0222[x] = (b << 16) | (b << 8) | b;
		t.sp3033[x] = (c << 24) | (c << 8) | c;
		t.sp4404[x] = (d << 24) | (d << 16) | d;
	}
	return t;
}

// The exported camellia_sp tables take their entries from here; camellia_f works from the S-boxes
// directly.
constexpr sp_tables SP = make_sp();

constexpr uint64_t SIGMA[6] = {
	0xA09E667F3BCC908BULL, 0xB67AE8584CAA73B2ULL, 0xC6EF372FE94F82BEULL,
	0x54FF53A5F1D36F1CULL, 0x10E527FADE682D1DULL, 0xB05688C2B3E6C1FDULL,
};

inline uint32_t
rotl32(uint32_t x, int s)
{
	return (x << s) | (x >> (32 - s));
}

// The round function: xor with the subkey, one S-box lookup per byte from the top down, then a mix
// in which each output byte is the xor of five or six substituted bytes. Collecting y as bytes and
// reading it with be64dec keeps the result independent of the host's byte order.
uint64_t
camellia_f(uint64_t in, uint64_t k)
{
	uint64_t x = in ^ k;
	uint8_t t1 = s1((int)(x >> 56)), t2 = s2((int)(x >> 48) & 0xff);
	uint8_t t3 = s3((int)(x >> 40) & 0xff), t4 = s4((int)(x >> 32) & 0xff);
	uint8_t t5 = s2((int)(x >> 24) & 0xff), t6 = s3((int)(x >> 16) & 0xff);
	uint8_t t7 = s4((int)(x >> 8) & 0xff), t8 = s1((int)x & 0xff);
	uint8_t y[8] = {
	    (uint8_t)(t1 ^ t3 ^ t4 ^ t6 ^ t7 ^ t8), (uint8_t)(t1 ^ t2 ^ t4 ^ t5 ^ t7 ^ t8),
	    (uint8_t)(t1 ^ t2 ^ t3 ^ t5 ^ t6 ^ t8), (uint8_t)(t2 ^ t3 ^ t4 ^ t5 ^ t6 ^ t7),
	    (uint8_t)(t1 ^ t2 ^ t6 ^ t7 ^ t8), (uint8_t)(t2 ^ t3 ^ t5 ^ t7 ^ t8),
	    (uint8_t)(t3 ^ t4 ^ t5 ^ t6 ^ t8), (uint8_t)(t1 ^ t4 ^ t5 ^ t6 ^ t7)};
	return be64dec(y);
}

uint64_t
fl(uint64_t in, uint64_t ke)
{
	uint32_t x1 = (uint32_t)(in >> 32), x2 = (uint32_t)in;
	uint32_t k1 = (uint32_t)(ke >> 32), k2 = (uint32_t)ke;
	// The new x2 feeds the x1 step, so the order matters. flinv takes the two steps in reverse,
	// which makes flinv(fl(v, ke), ke) equal v.
	x2 ^= rotl32(x1 & k1, 1);
	x1 ^= (x2 | k2);
	return ((uint64_t)x1 << 32) | x2;
}

uint64_t
flinv(uint64_t in, uint64_t ke)
{
	uint32_t y1 = (uint32_t)(in >> 32), y2 = (uint32_t)in;
	uint32_t k1 = (uint32_t)(ke >> 32), k2 = (uint32_t)ke;
	y1 ^= (y2 | k2);
	y2 ^= rotl32(y1 & k1, 1);
	return ((uint64_t)y1 << 32) | y2;
}

struct u128 {
	uint64_t hi, lo;
};

// The (high, low) halves of x rotated left by n bits.
u128
rot128(u128 x, int n)
{
	n &= 127;
	if (n >= 64) {
		uint64_t t = x.hi;
		x.hi = x.lo;
		x.lo = t;
		n -= 64;
	}
	// n is now 0 to 63, and 0 must leave here because shifting a 64-bit value by 64 is undefined.
	// A rotation by 94 arrives as a swap of halves plus 30 bits.
	if (n == 0)
		return x;
	return {(x.hi << n) | (x.lo >> (64 - n)), (x.lo << n) | (x.hi >> (64 - n))};
}

void
put(uint32_t *sk, int idx, uint64_t v)
{
	// idx counts 64-bit subkeys, so subkey 5 takes words 10 and 11.
	sk[2 * idx] = (uint32_t)(v >> 32);
	sk[2 * idx + 1] = (uint32_t)v;
}

uint64_t
get(const uint32_t *sk, int idx)
{
	return ((uint64_t)sk[2 * idx] << 32) | sk[2 * idx + 1];
}

u128
make_ka(u128 kl, u128 kr)
{
	// KA is four rounds over KL xor KR, with KL mixed in again after the second. Each line uses
	// the half that the line before it changed. With a 128-bit key KR is zero, so the rounds start
	// from KL itself.
	uint64_t d1 = kl.hi ^ kr.hi, d2 = kl.lo ^ kr.lo;
	d2 ^= camellia_f(d1, SIGMA[0]);
	d1 ^= camellia_f(d2, SIGMA[1]);
	d1 ^= kl.hi;
	d2 ^= kl.lo;
	d2 ^= camellia_f(d1, SIGMA[2]);
	d1 ^= camellia_f(d2, SIGMA[3]);
	return {d1, d2};
}

// One 64-bit subkey: half (0 high, 1 low) of a key rotated left.
struct rot_spec {
	uint8_t which;	// 0 KL, 1 KR, 2 KA, 3 KB
	uint8_t rot;
	uint8_t half;
};

// Subkey i comes from specs[i], so the order of a spec table is the layout crypt_block relies on.
// Every entry fills two words: 52 for the 26 entries of spec128, 68 for the 34 of spec256.
void
fill(uint32_t *sk, const u128 *keys, const rot_spec *specs, int n)
{
	for (int i = 0; i < n; i++) {
		u128 v = rot128(keys[specs[i].which], specs[i].rot);
		put(sk, i, specs[i].half ? v.lo : v.hi);
	}
}

// In table order: kw1 kw2, k1..k18, ke1..ke4, kw3 kw4.
constexpr rot_spec spec128[] = {
	{0, 0, 0}, {0, 0, 1},
	{2, 0, 0}, {2, 0, 1}, {0, 15, 0}, {0, 15, 1}, {2, 15, 0}, {2, 15, 1},
	{0, 45, 0}, {0, 45, 1}, {2, 45, 0}, {0, 60, 1}, {2, 60, 0}, {2, 60, 1},
	{0, 94, 0}, {0, 94, 1}, {2, 94, 0}, {2, 94, 1}, {0, 111, 0}, {0, 111, 1},
	{2, 30, 0}, {2, 30, 1}, {0, 77, 0}, {0, 77, 1},
	{2, 111, 0}, {2, 111, 1},
};

// kw1 kw2, k1..k24, ke1..ke6, kw3 kw4.
#define PAIR(w, r) {w, r, 0}, {w, r, 1}
// PAIR(1, 15) stands for two subkeys, the high and then the low half of KR rotated left by 15. The
// two six-pair rows are the round keys, and the three-pair row after them feeds the FL layers.
constexpr rot_spec spec256[] = {
	PAIR(0, 0),
	PAIR(3, 0), PAIR(1, 15), PAIR(2, 15), PAIR(3, 30), PAIR(0, 45), PAIR(2, 45),
	PAIR(1, 60), PAIR(3, 60), PAIR(0, 77), PAIR(1, 94), PAIR(2, 94), PAIR(0, 111),
	PAIR(1, 30), PAIR(0, 60), PAIR(2, 77),
	PAIR(3, 111),
};
#undef PAIR

void
crypt_block(const uint32_t *sk, int rounds, uint32_t *io, bool dec)
{
	// 18 rounds give nke = 2 and kw_out = 12, which is subkeys 24 and 25; 24 rounds give nke = 3
	// and kw_out = 16, subkeys 32 and 33.
	int nk = rounds, nke = rounds / 6 - 1;
	int kw_in = 0, kw_out = 1 + nk / 2 + nke;	// pair indexes
	uint64_t d1 = ((uint64_t)io[0] << 32) | io[1], d2 = ((uint64_t)io[2] << 32) | io[3];
	auto kw = [&](int pair, int half) { return get(sk, 2 * pair + half); };
	// i counts in processing order, and decryption maps it to the far end of its section. With 18
	// rounds, decrypting k(0) reads subkey 19, the last round key, and ke(0) reads subkey 23.
	auto k = [&](int i) { return get(sk, 2 + (dec ? nk - 1 - i : i)); };
	auto ke = [&](int i) { return get(sk, 2 + nk + (dec ? 2 * nke - 1 - i : i)); };
	int in = dec ? kw_out : kw_in, out = dec ? kw_in : kw_out;

	d1 ^= kw(in, 0);
	d2 ^= kw(in, 1);
	for (int r = 0; r < nk; r += 2) {
		// FL layers sit between groups of six rounds: before r = 6 and 12, and before 18 as well
		// when there are 24 rounds. The first and last rounds have none outside them.
		if (r && r % 6 == 0) {
			int l = r / 6 - 1;
			d1 = fl(d1, ke(2 * l));
			d2 = flinv(d2, ke(2 * l + 1));
		}
		d2 ^= camellia_f(d1, k(r));
		d1 ^= camellia_f(d2, k(r + 1));
	}
	// The halves leave swapped, d2 first. Decryption therefore loads this d2 as its d1, and its
	// opening xor with the same kw pair strips what is added here.
	d2 ^= kw(out, 0);
	d1 ^= kw(out, 1);
	io[0] = (uint32_t)(d2 >> 32);
	io[1] = (uint32_t)d2;
	io[2] = (uint32_t)(d1 >> 32);
	io[3] = (uint32_t)d1;
}

} // namespace

const uint32_t camellia_sp1110[256] = {
#define E(x) SP.sp1110[x]
#include "crypto/camellia/camellia_lanes.inc"
#undef E
};
const uint32_t camellia_sp0222[256] = {
#define E(x) SP.sp0222[x]
#include "crypto/camellia/camellia_lanes.inc"
#undef E
};
const uint32_t camellia_sp3033[256] = {
#define E(x) SP.sp3033[x]
#include "crypto/camellia/camellia_lanes.inc"
#undef E
};
const uint32_t camellia_sp4404[256] = {
#define E(x) SP.sp4404[x]
#include "crypto/camellia/camellia_lanes.inc"
#undef E
};

void
camellia_setup128(const unsigned char *key, uint32_t *subkey)
{
	// KR stays zero for a 128-bit key, and KB is left zero because spec128 has no entry that
	// selects it.
	u128 keys[4] = {{be64dec(key), be64dec(key + 8)}, {0, 0}, {0, 0}, {0, 0}};
	keys[2] = make_ka(keys[0], keys[1]);
	fill(subkey, keys, spec128, sizeof(spec128) / sizeof(spec128[0]));
}

void
camellia_setup256(const unsigned char *key, uint32_t *subkey)
{
	u128 keys[4] = {{be64dec(key), be64dec(key + 8)}, {be64dec(key + 16), be64dec(key + 24)},
	    {0, 0}, {0, 0}};
	keys[2] = make_ka(keys[0], keys[1]);
	// KB is two more rounds, over KA xor KR. The low half must change first, since the second
	// round takes it as input.
	u128 kb = {keys[2].hi ^ keys[1].hi, keys[2].lo ^ keys[1].lo};
	kb.lo ^= camellia_f(kb.hi, SIGMA[4]);
	kb.hi ^= camellia_f(kb.lo, SIGMA[5]);
	keys[3] = kb;
	fill(subkey, keys, spec256, sizeof(spec256) / sizeof(spec256[0]));
}

void
camellia_setup192(const unsigned char *key, uint32_t *subkey)
{
	unsigned char k[32];
	memcpy(k, key, 24);
	// The missing last quarter of a 256-bit key is the complement of key bytes 16 to 23, so 0x0f
	// there yields 0xf0. From here on a 192-bit key is handled as a 256-bit one.
	for (int i = 0; i < 8; i++)
		k[24 + i] = (unsigned char)~key[16 + i];
	camellia_setup256(k, subkey);
	memset(k, 0, sizeof(k));
}

void
camellia_encrypt128(const uint32_t *subkey, uint32_t *io)
{
	crypt_block(subkey, 18, io, false);
}

void
camellia_decrypt128(const uint32_t *subkey, uint32_t *io)
{
	crypt_block(subkey, 18, io, true);
}

void
camellia_encrypt256(const uint32_t *subkey, uint32_t *io)
{
	crypt_block(subkey, 24, io, false);
}

void
camellia_decrypt256(const uint32_t *subkey, uint32_t *io)
{
	crypt_block(subkey, 24, io, true);
}

void
Camellia_Ekeygen(int keyBitLength, const unsigned char *rawKey, KEY_TABLE_TYPE subkey)
{
	// A length that matches no case leaves subkey as it was.
	switch (keyBitLength) {
	case 128:
		camellia_setup128(rawKey, subkey);
		break;
	case 192:
		camellia_setup192(rawKey, subkey);
		break;
	case 256:
		camellia_setup256(rawKey, subkey);
		break;
	}
}

namespace {

void
block(int bits, const unsigned char *in, const KEY_TABLE_TYPE sk, unsigned char *out, bool dec)
{
	// The whole block is loaded before out is written, so in and out may be the same buffer.
	uint32_t io[4] = {be32dec(in), be32dec(in + 4), be32dec(in + 8), be32dec(in + 12)};
	// 192-bit keys take the 24-round branch, matching the layout camellia_setup192 builds.
	if (bits == 128)
		(dec ? camellia_decrypt128 : camellia_encrypt128)(sk, io);
	else
		(dec ? camellia_decrypt256 : camellia_encrypt256)(sk, io);
	for (int i = 0; i < 4; i++)
		be32enc(out + 4 * i, io[i]);
}

} // namespace

void
Camellia_EncryptBlock(int keyBitLength, const unsigned char *plaintext,
    const KEY_TABLE_TYPE subkey, unsigned char *ciphertext)
{
	block(keyBitLength, plaintext, subkey, ciphertext, false);
}

void
Camellia_DecryptBlock(int keyBitLength, const unsigned char *ciphertext,
    const KEY_TABLE_TYPE subkey, unsigned char *plaintext)
{
	block(keyBitLength, ciphertext, subkey, plaintext, true);
}

void
camellia_set_key(camellia_ctx *ctx, const u_char *key, int bits)
{
	// Kept so that later block calls choose the round count this schedule was built for.
	ctx->bits = bits;
	Camellia_Ekeygen(bits, key, ctx->subkey);
}

void
camellia_encrypt(const camellia_ctx *ctx, const u_char *src, u_char *dst)
{
	Camellia_EncryptBlock(ctx->bits, src, ctx->subkey, dst);
}

void
camellia_decrypt(const camellia_ctx *ctx, const u_char *src, u_char *dst)
{
	Camellia_DecryptBlock(ctx->bits, src, ctx->subkey, dst);
}
