// AES key expansion and table-driven rounds. The tables are computed at
// compile time from the field arithmetic that defines the cipher, so no
// hand-typed constant can be wrong.

#include "crypto/rijndael/rijndael.h"
#include "sys/endian.h"

namespace {

// Implements the AES block cipher on four big-endian 32-bit words. Small constexpr functions do
// the GF(2^8) arithmetic, and make_tables uses them to fill T, which combines byte substitution
// and column mixing in single lookups. The key setup functions expand a key into round keys and
// return the number of rounds, which the caller must pass on to the block functions with the same
// schedule. Encryption takes the schedule from rijndaelKeySetupEnc; decryption needs the reordered
// and transformed one from rijndaelKeySetupDec.
constexpr uint8_t
xtime(uint8_t a)
{
	// Doubling in the field: when the top bit is shifted out, 0x1b reduces the result, so 0x80
	// gives 0x1b and 0x40 gives 0x80.
	return (uint8_t)((a << 1) ^ ((a & 0x80) ? 0x1b : 0));
}

constexpr uint8_t
gmul(uint8_t a, uint8_t b)
{
	uint8_t r = 0;
	while (b) {
		// Adds the doubled copies of a chosen by the bits of b; for b = 3 that is a ^ xtime(a).
		if (b & 1)
			r ^= a;
		a = xtime(a);
		b >>= 1;
	}
	return r;
}

constexpr uint8_t
ginv(uint8_t a)
{
	if (a == 0)
		return 0;
	// a^254 is the inverse in GF(2^8).
	uint8_t r = 1, p = a;
	// Square and multiply: 254 has bits 1 to 7 set, so r gathers a^2, a^4 and so on up to a^128,
	// whose exponents add up to 254.
	for (int e = 254; e; e >>= 1) {
		if (e & 1)
			r = gmul(r, p);
		p = gmul(p, p);
	}
	return r;
}

constexpr uint8_t
rotl8(uint8_t x, int s)
{
	return (uint8_t)((x << s) | (x >> (8 - s)));
}

constexpr uint8_t
sbox_entry(int x)
{
	uint8_t b = ginv((uint8_t)x);
	// The affine step of the S-box. For x = 0 the inverse is taken as 0, so the entry is 0x63.
	return (uint8_t)(b ^ rotl8(b, 1) ^ rotl8(b, 2) ^ rotl8(b, 3) ^ rotl8(b, 4) ^ 0x63);
}

struct tables {
	uint32_t Te[4][256];
	uint32_t Td[4][256];
	uint32_t Te4[256];	// S-box in every byte lane
	uint32_t Td4[256];	// inverse S-box in every byte lane
	uint32_t rcon[10];
};

constexpr uint32_t
ror32(uint32_t x, int s)
{
	return (x >> s) | (x << (32 - s));
}

constexpr tables
make_tables()
{
	tables t{};
	uint8_t inv[256] = {};
	// The inverse table must be complete before the next loop, because inv[x] may be written at
	// any step of this one.
	for (int x = 0; x < 256; x++)
		inv[sbox_entry(x)] = (uint8_t)x;
	for (int x = 0; x < 256; x++) {
		uint8_t s = sbox_entry(x), si = inv[x];
		uint32_t e = ((uint32_t)gmul(s, 2) << 24) | ((uint32_t)s << 16) |
		    ((uint32_t)s << 8) | gmul(s, 3);
		uint32_t d = ((uint32_t)gmul(si, 14) << 24) | ((uint32_t)gmul(si, 9) << 16) |
		    ((uint32_t)gmul(si, 13) << 8) | gmul(si, 11);
		for (int k = 0; k < 4; k++) {
			// The other three tables are byte rotations of the first, one for each byte position
			// in a word. The test for k = 0 keeps ror32 from shifting by 32, which is undefined.
			t.Te[k][x] = k ? ror32(e, 8 * k) : e;
			t.Td[k][x] = k ? ror32(d, 8 * k) : d;
		}
		// Multiplying by 0x01010101 copies the byte into all four lanes, so a user can mask out
		// the lane it needs without shifting.
		t.Te4[x] = 0x01010101u * s;
		t.Td4[x] = 0x01010101u * si;
	}
	uint8_t r = 1;
	// The round constants are successive doublings: 0x01, 0x02 and so on to 0x80, then 0x1b and
	// 0x36 after reduction.
	for (int i = 0; i < 10; i++) {
		t.rcon[i] = (uint32_t)r << 24;
		r = xtime(r);
	}
	return t;
}

constexpr tables T = make_tables();

#define Te0 T.Te[0]
#define Te1 T.Te[1]
#define Te2 T.Te[2]
#define Te3 T.Te[3]
#define Td0 T.Td[0]
#define Td1 T.Td[1]
#define Td2 T.Td[2]
#define Td3 T.Td[3]
#define Te4 T.Te4
#define Td4 T.Td4

} // namespace

// Compile-time check of entry 0: the S-box gives 0x63, doubled 0xc6 and tripled 0xa5, hence
// 0xc66363a5.
static_assert(T.Te[0][0] == 0xc66363a5 && T.Td[0][0] == 0x51f4a750);

// Writes 4 * (rounds + 1) words to rk: 44, 52 or 60 for 128, 192 or 256-bit keys. Returns 10, 12
// or 14 rounds, or 0 for another key size.
int
rijndaelKeySetupEnc(uint32_t rk[], const uint8_t cipherKey[], int keyBits)
{
	int i = 0;
	uint32_t temp;

	rk[0] = be32dec(cipherKey);
	rk[1] = be32dec(cipherKey + 4);
	rk[2] = be32dec(cipherKey + 8);
	rk[3] = be32dec(cipherKey + 12);
	if (keyBits == 128) {
		for (;;) {
			temp = rk[3];
			// The last word is rotated left by one byte, passed through the S-box and xored with
			// the round constant. Bits 16 to 23 of temp therefore feed the top byte.
			rk[4] = rk[0] ^ (Te4[(temp >> 16) & 0xff] & 0xff000000) ^
			    (Te4[(temp >> 8) & 0xff] & 0x00ff0000) ^
			    (Te4[temp & 0xff] & 0x0000ff00) ^
			    (Te4[temp >> 24] & 0x000000ff) ^ T.rcon[i];
			rk[5] = rk[1] ^ rk[4];
			rk[6] = rk[2] ^ rk[5];
			rk[7] = rk[3] ^ rk[6];
			if (++i == 10)
				return 10;
			rk += 4;
		}
	}
	rk[4] = be32dec(cipherKey + 16);
	rk[5] = be32dec(cipherKey + 20);
	if (keyBits == 192) {
		for (;;) {
			temp = rk[5];
			rk[6] = rk[0] ^ (Te4[(temp >> 16) & 0xff] & 0xff000000) ^
			    (Te4[(temp >> 8) & 0xff] & 0x00ff0000) ^
			    (Te4[temp & 0xff] & 0x0000ff00) ^
			    (Te4[temp >> 24] & 0x000000ff) ^ T.rcon[i];
			rk[7] = rk[1] ^ rk[6];
			rk[8] = rk[2] ^ rk[7];
			rk[9] = rk[3] ^ rk[8];
			// Leaves in mid-step: the first 6 words, seven full steps of 6 and these 4 make the 52
			// that 12 rounds need.
			if (++i == 8)
				return 12;
			rk[10] = rk[4] ^ rk[9];
			rk[11] = rk[5] ^ rk[10];
			rk += 6;
		}
	}
	rk[6] = be32dec(cipherKey + 24);
	rk[7] = be32dec(cipherKey + 28);
	if (keyBits == 256) {
		for (;;) {
			temp = rk[7];
			rk[8] = rk[0] ^ (Te4[(temp >> 16) & 0xff] & 0xff000000) ^
			    (Te4[(temp >> 8) & 0xff] & 0x00ff0000) ^
			    (Te4[temp & 0xff] & 0x0000ff00) ^
			    (Te4[temp >> 24] & 0x000000ff) ^ T.rcon[i];
			rk[9] = rk[1] ^ rk[8];
			rk[10] = rk[2] ^ rk[9];
			rk[11] = rk[3] ^ rk[10];
			if (++i == 7)
				return 14;
			temp = rk[11];
			// 256-bit keys get a second substitution halfway through each step, this time with no
			// rotation and no round constant.
			rk[12] = rk[4] ^ (Te4[temp >> 24] & 0xff000000) ^
			    (Te4[(temp >> 16) & 0xff] & 0x00ff0000) ^
			    (Te4[(temp >> 8) & 0xff] & 0x0000ff00) ^
			    (Te4[temp & 0xff] & 0x000000ff);
			rk[13] = rk[5] ^ rk[12];
			rk[14] = rk[6] ^ rk[13];
			rk[15] = rk[7] ^ rk[14];
			rk += 8;
		}
	}
	return 0;
}

int
rijndaelKeySetupDec(uint32_t rk[], const uint8_t cipherKey[], int keyBits)
{
	int Nr = rijndaelKeySetupEnc(rk, cipherKey, keyBits);
	if (Nr == 0)
		return 0;
	// Reverses the order of the round keys in groups of four words, since decryption uses them
	// last to first. With 10 rounds the middle group, at word 20, stays in place.
	for (int i = 0, j = 4 * Nr; i < j; i += 4, j -= 4) {
		for (int k = 0; k < 4; k++) {
			uint32_t t = rk[i + k];
			rk[i + k] = rk[j + k];
			rk[j + k] = t;
		}
	}
	// Inverse MixColumns on every round key but the first and the last.
	for (int i = 1; i < Nr; i++) {
		rk += 4;
		for (int k = 0; k < 4; k++) {
			uint32_t w = rk[k];
			// The Td tables apply the inverse S-box before mixing. Looking the byte up in Te4
			// first cancels that, leaving only the column mix.
			rk[k] = Td0[Te4[w >> 24] & 0xff] ^ Td1[Te4[(w >> 16) & 0xff] & 0xff] ^
			    Td2[Te4[(w >> 8) & 0xff] & 0xff] ^ Td3[Te4[w & 0xff] & 0xff];
		}
	}
	return Nr;
}

void
rijndaelEncrypt(const uint32_t rk[], int Nr, const uint8_t pt[16], uint8_t ct[16])
{
	uint32_t s0 = be32dec(pt) ^ rk[0], s1 = be32dec(pt + 4) ^ rk[1];
	uint32_t s2 = be32dec(pt + 8) ^ rk[2], s3 = be32dec(pt + 12) ^ rk[3];
	uint32_t t0, t1, t2, t3;

	for (int r = 1; r < Nr; r++) {
		rk += 4;
		// Each output column takes its four bytes from four different columns, which performs
		// ShiftRows as part of the lookup.
		t0 = Te0[s0 >> 24] ^ Te1[(s1 >> 16) & 0xff] ^ Te2[(s2 >> 8) & 0xff] ^ Te3[s3 & 0xff] ^ rk[0];
		t1 = Te0[s1 >> 24] ^ Te1[(s2 >> 16) & 0xff] ^ Te2[(s3 >> 8) & 0xff] ^ Te3[s0 & 0xff] ^ rk[1];
		t2 = Te0[s2 >> 24] ^ Te1[(s3 >> 16) & 0xff] ^ Te2[(s0 >> 8) & 0xff] ^ Te3[s1 & 0xff] ^ rk[2];
		t3 = Te0[s3 >> 24] ^ Te1[(s0 >> 16) & 0xff] ^ Te2[(s1 >> 8) & 0xff] ^ Te3[s2 & 0xff] ^ rk[3];
		// The s words change only after all four t words are computed, because each t reads every
		// s.
		s0 = t0; s1 = t1; s2 = t2; s3 = t3;
	}
	rk += 4;
	// The final round has no column mixing, so it uses the plain S-box table with one lane masked
	// from each lookup.
	t0 = (Te4[s0 >> 24] & 0xff000000) ^ (Te4[(s1 >> 16) & 0xff] & 0x00ff0000) ^
	    (Te4[(s2 >> 8) & 0xff] & 0x0000ff00) ^ (Te4[s3 & 0xff] & 0x000000ff) ^ rk[0];
	t1 = (Te4[s1 >> 24] & 0xff000000) ^ (Te4[(s2 >> 16) & 0xff] & 0x00ff0000) ^
	    (Te4[(s3 >> 8) & 0xff] & 0x0000ff00) ^ (Te4[s0 & 0xff] & 0x000000ff) ^ rk[1];
	t2 = (Te4[s2 >> 24] & 0xff000000) ^ (Te4[(s3 >> 16) & 0xff] & 0x00ff0000) ^
	    (Te4[(s0 >> 8) & 0xff] & 0x0000ff00) ^ (Te4[s1 & 0xff] & 0x000000ff) ^ rk[2];
	t3 = (Te4[s3 >> 24] & 0xff000000) ^ (Te4[(s0 >> 16) & 0xff] & 0x00ff0000) ^
	    (Te4[(s1 >> 8) & 0xff] & 0x0000ff00) ^ (Te4[s2 & 0xff] & 0x000000ff) ^ rk[3];
	// The input was read in full at the start, so ct may be the same buffer as pt.
	be32enc(ct, t0);
	be32enc(ct + 4, t1);
	be32enc(ct + 8, t2);
	be32enc(ct + 12, t3);
}

void
rijndaelDecrypt(const uint32_t rk[], int Nr, const uint8_t ct[16], uint8_t pt[16])
{
	uint32_t s0 = be32dec(ct) ^ rk[0], s1 = be32dec(ct + 4) ^ rk[1];
	uint32_t s2 = be32dec(ct + 8) ^ rk[2], s3 = be32dec(ct + 12) ^ rk[3];
	uint32_t t0, t1, t2, t3;

	for (int r = 1; r < Nr; r++) {
		rk += 4;
		// Columns are taken in the opposite direction from encryption (s0, s3, s2, s1), which
		// undoes ShiftRows.
		t0 = Td0[s0 >> 24] ^ Td1[(s3 >> 16) & 0xff] ^ Td2[(s2 >> 8) & 0xff] ^ Td3[s1 & 0xff] ^ rk[0];
		t1 = Td0[s1 >> 24] ^ Td1[(s0 >> 16) & 0xff] ^ Td2[(s3 >> 8) & 0xff] ^ Td3[s2 & 0xff] ^ rk[1];
		t2 = Td0[s2 >> 24] ^ Td1[(s1 >> 16) & 0xff] ^ Td2[(s0 >> 8) & 0xff] ^ Td3[s3 & 0xff] ^ rk[2];
		t3 = Td0[s3 >> 24] ^ Td1[(s2 >> 16) & 0xff] ^ Td2[(s1 >> 8) & 0xff] ^ Td3[s0 & 0xff] ^ rk[3];
		s0 = t0; s1 = t1; s2 = t2; s3 = t3;
	}
	rk += 4;
	t0 = (Td4[s0 >> 24] & 0xff000000) ^ (Td4[(s3 >> 16) & 0xff] & 0x00ff0000) ^
	    (Td4[(s2 >> 8) & 0xff] & 0x0000ff00) ^ (Td4[s1 & 0xff] & 0x000000ff) ^ rk[0];
	t1 = (Td4[s1 >> 24] & 0xff000000) ^ (Td4[(s0 >> 16) & 0xff] & 0x00ff0000) ^
	    (Td4[(s3 >> 8) & 0xff] & 0x0000ff00) ^ (Td4[s2 & 0xff] & 0x000000ff) ^ rk[1];
	t2 = (Td4[s2 >> 24] & 0xff000000) ^ (Td4[(s1 >> 16) & 0xff] & 0x00ff0000) ^
	    (Td4[(s0 >> 8) & 0xff] & 0x0000ff00) ^ (Td4[s3 & 0xff] & 0x000000ff) ^ rk[2];
	t3 = (Td4[s3 >> 24] & 0xff000000) ^ (Td4[(s2 >> 16) & 0xff] & 0x00ff0000) ^
	    (Td4[(s1 >> 8) & 0xff] & 0x0000ff00) ^ (Td4[s0 & 0xff] & 0x000000ff) ^ rk[3];
	be32enc(pt, t0);
	be32enc(pt + 4, t1);
	be32enc(pt + 8, t2);
	be32enc(pt + 12, t3);
}
