// DES rounds over S-box and P-permutation tables built at compile time from
// the published S-boxes, with the initial and final permutations.

#include "crypto/des/des.h"
#include "sys/endian.h"
#include "lib/libkern/libkern.h"

namespace {

// Encrypts and decrypts DES and three-key EDE blocks. A block goes from little-endian words to a
// big-endian 64-bit integer, through IP, sixteen feistel rounds in des_encrypt2 and FP, then back
// to words. The three-key routines run three such passes between a single IP and FP. The ECB
// routines wrap one block call, while both CBC routines share the cbc template and hand it their
// block function as a lambda. Key schedules come from the caller, already filled.
constexpr uint8_t sbox[8][64] = {
	{14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7,
	 0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8,
	 4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0,
	 15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13},
	{15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10,
	 3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5,
	 0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15,
	 13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9},
	{10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8,
	 13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1,
	 13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7,
	 1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12},
	{7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15,
	 13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9,
	 10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4,
	 3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14},
	{2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9,
	 14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6,
	 4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14,
	 11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3},
	{12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11,
	 10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8,
	 9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6,
	 4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13},
	{4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1,
	 13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6,
	 1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2,
	 6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12},
	{13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7,
	 1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2,
	 7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8,
	 2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11},
};

// Entry k names the input bit, counted from 1 at the most significant end, that becomes output bit
// k + 1. perm_ip follows the same convention.
constexpr uint8_t perm_p[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1, 15, 23, 26, 5, 18, 31, 10,
	2, 8, 24, 14, 32, 27, 3, 9, 19, 13, 30, 6, 22, 11, 4, 25};

constexpr uint8_t perm_ip[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
	62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
	57, 49, 41, 33, 25, 17, 9, 1, 59, 51, 43, 35, 27, 19, 11, 3,
	61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

// Bit n (1 = most significant) of a 32-bit word.
constexpr uint32_t
bit32(uint32_t w, int n)
{
	// n must be 1 to 32, as n = 0 would shift a 32-bit word by 32.
	return (w >> (32 - n)) & 1;
}

struct sp_tables {
	uint32_t sp[8][64];
};

constexpr sp_tables
make_sp()
{
	sp_tables t{};
	for (int i = 0; i < 8; i++)
		for (int x = 0; x < 64; x++) {
			// The outer two bits of x choose the row and the middle four the column. x = 27
			// (011011) gives row 1, column 13, where the first box holds 5; placed in the top
			// nibble and sent through P, that becomes 0x00008002.
			int row = ((x >> 4) & 2) | (x & 1), col = (x >> 1) & 15;
			// Each box gets its own nibble, and P moves every bit to a place of its own, so
			// feistel can join the eight entries with or.
			uint32_t s = (uint32_t)sbox[i][row * 16 + col] << (28 - 4 * i);
			uint32_t p = 0;
			for (int k = 0; k < 32; k++)
				p |= bit32(s, perm_p[k]) << (31 - k);
			t.sp[i][x] = p;
		}
	return t;
}

constexpr sp_tables SP = make_sp();

// Byte-wide lookup tables for a 64-bit permutation: entry [byte][value]
// is the contribution of that input byte.
struct perm64 {
	uint64_t t[8][256];
};

constexpr perm64
make_perm(bool inverse)
{
	uint8_t map[64] = {};	// output bit k (0 = msb) comes from input bit map[k]
	for (int k = 0; k < 64; k++) {
		// The inverse swaps source and destination. For k = 0, perm_ip holds 58: forwards, output
		// bit 0 comes from input bit 57; inverted, output bit 57 comes from input bit 0.
		if (inverse)
			map[perm_ip[k] - 1] = (uint8_t)k;
		else
			map[k] = (uint8_t)(perm_ip[k] - 1);
	}
	perm64 p{};
	for (int k = 0; k < 64; k++) {
		int src = map[k];
		// Bit src lies in byte src >> 3, counted from that byte's top bit. src = 57 means byte 7
		// and mask 0x40, so the values of v with that bit set contribute output bit k.
		for (int v = 0; v < 256; v++)
			if ((v >> (7 - (src & 7))) & 1)
				p.t[src >> 3][v] |= (uint64_t)1 << (63 - k);
	}
	return p;
}

constexpr perm64 IP = make_perm(false);
constexpr perm64 FP = make_perm(true);

uint64_t
permute(const perm64 &p, uint64_t x)
{
	uint64_t r = 0;
	// The input bytes feed disjoint output bits, so the eight lookups can be joined with or.
	for (int i = 0; i < 8; i++)
		r |= p.t[i][(x >> (56 - 8 * i)) & 0xff];
	return r;
}

inline uint32_t
rotl(uint32_t x, int s)
{
	// A zero s has to bypass the shift by 32, which is undefined.
	return s ? (x << s) | (x >> (32 - s)) : x;
}

inline uint32_t
feistel(uint32_t r, const des_ks_struct &k)
{
	// Expansion: chunk i is bits 4i-1 .. 4i+4 of R, taken cyclically.
	uint32_t f = 0;
	uint32_t sub[2] = {k.ks[0], k.ks[1]};
	for (int i = 0; i < 8; i++) {
		// The rotation brings the chunk to the top six bits. i = 0 rotates by 31, putting bit 32
		// ahead of bits 1 to 5; i = 1 rotates by 3, giving bits 4 to 9.
		uint32_t e = rotl(r, (4 * i + 31) & 31) >> 26;
		// Chunks are packed from bit 23 down, four to a word: i = 5 reads word 1 at shift 12.
		uint32_t kk = (sub[i >> 2] >> (18 - 6 * (i & 3))) & 0x3f;
		f |= SP.sp[i][e ^ kk];
	}
	return f;
}

// Words in the order the caller's bytes give them, to and from the DES
// block as a big-endian 64-bit integer.
inline uint64_t
words_to_block(const DES_LONG *data)
{
	// The little-endian store recovers the caller's byte order, so the first byte ends up most
	// significant on any host.
	uint8_t b[8];
	le32enc(b, data[0]);
	le32enc(b + 4, data[1]);
	return be64dec(b);
}

inline void
block_to_words(uint64_t v, DES_LONG *data)
{
	uint8_t b[8];
	be64enc(b, v);
	data[0] = le32dec(b);
	data[1] = le32dec(b + 4);
}

} // namespace

void
des_encrypt2(DES_LONG *data, const des_key_schedule ks, int enc)
{
	uint32_t l = data[0], r = data[1];
	for (int i = 0; i < 16; i++) {
		uint32_t t = r;
		// Decryption is the same network with the schedule read from entry 15 down to 0.
		r = l ^ feistel(r, ks[enc ? i : 15 - i]);
		l = t;
	}
	// Stored crosswise to undo the last round's swap. FP needs this order, and so does a following
	// pass that takes the result as its input.
	data[0] = r;
	data[1] = l;
}

void
des_encrypt1(DES_LONG *data, const des_key_schedule ks, int enc)
{
	uint64_t v = permute(IP, words_to_block(data));
	DES_LONG lr[2] = {(uint32_t)(v >> 32), (uint32_t)v};
	des_encrypt2(lr, ks, enc);
	v = permute(FP, ((uint64_t)lr[0] << 32) | lr[1]);
	block_to_words(v, data);
}

void
des_encrypt3(DES_LONG *data, const des_key_schedule ks1, const des_key_schedule ks2,
    const des_key_schedule ks3)
{
	uint64_t v = permute(IP, words_to_block(data));
	DES_LONG lr[2] = {(uint32_t)(v >> 32), (uint32_t)v};
	// The final and initial permutations between the passes cancel.
	des_encrypt2(lr, ks1, DES_ENCRYPT);
	// The middle pass runs the other way, so with ks1 equal to ks2 the first two passes cancel and
	// single DES under ks3 remains.
	des_encrypt2(lr, ks2, DES_DECRYPT);
	des_encrypt2(lr, ks3, DES_ENCRYPT);
	v = permute(FP, ((uint64_t)lr[0] << 32) | lr[1]);
	block_to_words(v, data);
}

void
des_decrypt3(DES_LONG *data, const des_key_schedule ks1, const des_key_schedule ks2,
    const des_key_schedule ks3)
{
	uint64_t v = permute(IP, words_to_block(data));
	DES_LONG lr[2] = {(uint32_t)(v >> 32), (uint32_t)v};
	// Undoes des_encrypt3 from its last pass back, each key in the opposite direction.
	des_encrypt2(lr, ks3, DES_DECRYPT);
	des_encrypt2(lr, ks2, DES_ENCRYPT);
	des_encrypt2(lr, ks1, DES_DECRYPT);
	v = permute(FP, ((uint64_t)lr[0] << 32) | lr[1]);
	block_to_words(v, data);
}

void
des_ecb_encrypt(const des_cblock *in, des_cblock *out, const des_key_schedule ks, int enc)
{
	// Both words are read before either is written, so in and out may be the same block.
	DES_LONG d[2] = {le32dec(*in), le32dec(*in + 4)};
	des_encrypt1(d, ks, enc);
	le32enc(*out, d[0]);
	le32enc(*out + 4, d[1]);
}

void
des_ecb3_encrypt(const des_cblock *in, des_cblock *out, const des_key_schedule ks1,
    const des_key_schedule ks2, const des_key_schedule ks3, int enc)
{
	DES_LONG d[2] = {le32dec(*in), le32dec(*in + 4)};
	if (enc)
		des_encrypt3(d, ks1, ks2, ks3);
	else
		des_decrypt3(d, ks1, ks2, ks3);
	le32enc(*out, d[0]);
	le32enc(*out + 4, d[1]);
}

namespace {

// block changes two words in place and encrypts when passed true. On return *ivec holds the last
// ciphertext block, so a further call continues the chain; a length of zero or less leaves it
// unchanged.
template <typename F>
void
cbc(const uint8_t *in, uint8_t *out, long length, des_cblock *ivec, int enc, F block)
{
	uint8_t iv[8], buf[8], ct[8];
	memcpy(iv, *ivec, 8);
	for (long off = 0; off < length; off += 8) {
		// A length of 20 gives n = 4 at offset 16: encryption pads with zeros and writes 24 bytes
		// in all, so out needs that room, while decryption reads 24 and writes 20.
		long n = length - off < 8 ? length - off : 8;
		// A short last block was written whole by encryption.
		memset(buf, 0, 8);
		memcpy(buf, in + off, enc ? n : 8);
		if (enc) {
			for (int i = 0; i < 8; i++)
				buf[i] ^= iv[i];
			DES_LONG d[2] = {le32dec(buf), le32dec(buf + 4)};
			block(d, true);
			le32enc(out + off, d[0]);
			le32enc(out + off + 4, d[1]);
			memcpy(iv, out + off, 8);
		} else {
			// Saved before out is written, because the next block chains on this ciphertext even
			// when out is the same buffer as in.
			memcpy(ct, buf, 8);
			DES_LONG d[2] = {le32dec(buf), le32dec(buf + 4)};
			block(d, false);
			le32enc(buf, d[0]);
			le32enc(buf + 4, d[1]);
			for (int i = 0; i < n; i++)
				out[off + i] = buf[i] ^ iv[i];
			memcpy(iv, ct, 8);
		}
	}
	memcpy(*ivec, iv, 8);
}

} // namespace

void
des_ncbc_encrypt(const uint8_t *in, uint8_t *out, long length, const des_key_schedule ks,
    des_cblock *ivec, int enc)
{
	cbc(in, out, length, ivec, enc, [&](DES_LONG *d, bool e) { des_encrypt1(d, ks, e); });
}

void
des_ede3_cbc_encrypt(const uint8_t *in, uint8_t *out, long length, const des_key_schedule ks1,
    const des_key_schedule ks2, const des_key_schedule ks3, des_cblock *ivec, int enc)
{
	// The same flag selects the key order as well as the direction, through the choice of
	// three-key routine.
	cbc(in, out, length, ivec, enc, [&](DES_LONG *d, bool e) {
		if (e)
			des_encrypt3(d, ks1, ks2, ks3);
		else
			des_decrypt3(d, ks1, ks2, ks3);
	});
}

const char *
des_options(void)
{
	static char buf[32];
	// The first call joins the parts into des(idx,cisc,4,long), 20 characters plus the terminator.
	// Later calls find a non-zero first byte and return the same static buffer, which the caller
	// must not free.
	if (buf[0] == 0) {
		const char *parts[] = {"des(", "idx", ",", "cisc", ",", "4", ",", "long", ")"};
		size_t n = 0;
		for (const char *p : parts)
			for (; *p; p++)
				buf[n++] = *p;
		buf[n] = 0;
	}
	return buf;
}
