// CAST-128: the key schedule and the three round functions in rotation.

#include "crypto/cast128/cast128.h"
#include "lib/libkern/libkern.h"

#include "crypto/cast128/cast128_sbox.inc"

namespace {

inline uint32_t
rol(uint32_t v, uint32_t n)
{
	n &= 31;
	return n == 0 ? v : (v << n) | (v >> (32 - n));
}

inline uint32_t
be32(const uint8_t *p)
{
	return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

inline void
put_be32(uint8_t *p, uint32_t v)
{
	p[0] = (uint8_t)(v >> 24);
	p[1] = (uint8_t)(v >> 16);
	p[2] = (uint8_t)(v >> 8);
	p[3] = (uint8_t)v;
}

// Round i (from 0) uses function type i % 3: 1, 2, 3, 1, 2, 3, ...
uint32_t
round_f(int i, uint32_t d, uint32_t km, uint32_t kr)
{
	uint32_t v;
	switch (i % 3) {
	case 0:
		v = rol(km + d, kr);
		return ((cast_sbox1[v >> 24] ^ cast_sbox2[(v >> 16) & 0xff]) -
		    cast_sbox3[(v >> 8) & 0xff]) + cast_sbox4[v & 0xff];
	case 1:
		v = rol(km ^ d, kr);
		return ((cast_sbox1[v >> 24] - cast_sbox2[(v >> 16) & 0xff]) +
		    cast_sbox3[(v >> 8) & 0xff]) ^ cast_sbox4[v & 0xff];
	default:
		v = rol(km - d, kr);
		return ((cast_sbox1[v >> 24] + cast_sbox2[(v >> 16) & 0xff]) ^
		    cast_sbox3[(v >> 8) & 0xff]) - cast_sbox4[v & 0xff];
	}
}

const uint32_t *const key_sbox[4] = {cast_sbox5, cast_sbox6, cast_sbox7, cast_sbox8};

// The key schedule's bytes: x0..xF are 0..15, z0..zF are 16..31. A step
// replaces a word of one half from a word of the other; its five indices
// pick bytes for S5, S6, S7, S8 and a fifth box.
constexpr int X = 0, Z = 16;
struct ks_step {
	int8_t dst;		// first byte of the word replaced
	int8_t src;		// first byte of the word it starts from
	int8_t idx[5];
	int8_t box;		// the fifth box, 0..3 for S5..S8
};

// The two forms of a group's four word steps, alternating group by group.
constexpr ks_step sched_a[4] = {
	{Z + 0, X + 0, {X + 0xd, X + 0xf, X + 0xc, X + 0xe, X + 0x8}, 2},
	{Z + 4, X + 8, {Z + 0x0, Z + 0x2, Z + 0x1, Z + 0x3, X + 0xa}, 3},
	{Z + 8, X + 12, {Z + 0x7, Z + 0x6, Z + 0x5, Z + 0x4, X + 0x9}, 0},
	{Z + 12, X + 4, {Z + 0xa, Z + 0x9, Z + 0xb, Z + 0x8, X + 0xb}, 1},
};
constexpr ks_step sched_b[4] = {
	{X + 0, Z + 8, {Z + 0x5, Z + 0x7, Z + 0x4, Z + 0x6, Z + 0x0}, 2},
	{X + 4, Z + 0, {X + 0x0, X + 0x2, X + 0x1, X + 0x3, Z + 0x2}, 3},
	{X + 8, Z + 4, {X + 0x7, X + 0x6, X + 0x5, X + 0x4, Z + 0x1}, 0},
	{X + 12, Z + 12, {X + 0xa, X + 0x9, X + 0xb, X + 0x8, Z + 0x3}, 1},
};
// The subkeys after each of the four words steps, group by group.
constexpr int8_t subkey_idx[4][4][5] = {
	{{Z + 0x8, Z + 0x9, Z + 0x7, Z + 0x6, Z + 0x2}, {Z + 0xa, Z + 0xb, Z + 0x5, Z + 0x4, Z + 0x6},
	 {Z + 0xc, Z + 0xd, Z + 0x3, Z + 0x2, Z + 0x9}, {Z + 0xe, Z + 0xf, Z + 0x1, Z + 0x0, Z + 0xc}},
	{{X + 0x3, X + 0x2, X + 0xc, X + 0xd, X + 0x8}, {X + 0x1, X + 0x0, X + 0xe, X + 0xf, X + 0xd},
	 {X + 0x7, X + 0x6, X + 0x8, X + 0x9, X + 0x3}, {X + 0x5, X + 0x4, X + 0xa, X + 0xb, X + 0x7}},
	{{Z + 0x3, Z + 0x2, Z + 0xc, Z + 0xd, Z + 0x9}, {Z + 0x1, Z + 0x0, Z + 0xe, Z + 0xf, Z + 0xc},
	 {Z + 0x7, Z + 0x6, Z + 0x8, Z + 0x9, Z + 0x2}, {Z + 0x5, Z + 0x4, Z + 0xa, Z + 0xb, Z + 0x6}},
	{{X + 0x8, X + 0x9, X + 0x7, X + 0x6, X + 0x3}, {X + 0xa, X + 0xb, X + 0x5, X + 0x4, X + 0x7},
	 {X + 0xc, X + 0xd, X + 0x3, X + 0x2, X + 0x8}, {X + 0xe, X + 0xf, X + 0x1, X + 0x0, X + 0xd}},
};

uint32_t
mix(const uint8_t *t, const int8_t *idx, int box)
{
	return cast_sbox5[t[idx[0]]] ^ cast_sbox6[t[idx[1]]] ^ cast_sbox7[t[idx[2]]] ^
	    cast_sbox8[t[idx[3]]] ^ key_sbox[box][t[idx[4]]];
}

}  // namespace

void
cast128_setkey(struct cast_key *key, const uint8_t *rawkey, int keybytes)
{
	uint8_t t[32];
	memset(t, 0, sizeof(t));
	const int n = keybytes < 16 ? keybytes : 16;
	memcpy(t, rawkey, (size_t)(n > 0 ? n : 0));
	key->rounds = n <= 10 ? 12 : 16;
	// Two passes of four groups give the 32 subkeys.
	for (int k = 0; k < 32; k++) {
		const int group = (k / 4) % 4;
		if (k % 4 == 0)
			for (int w = 0; w < 4; w++) {
				const ks_step &s = (group % 2 == 0 ? sched_a : sched_b)[w];
				put_be32(t + s.dst, be32(t + s.src) ^ mix(t, s.idx, s.box));
			}
		key->xkey[k] = mix(t, subkey_idx[group][k % 4], k % 4);
	}
	memset(t, 0, sizeof(t));
}

void
cast128_encrypt(const struct cast_key *key, const uint8_t *in, uint8_t *out)
{
	uint32_t l = be32(in), r = be32(in + 4);
	for (int i = 0; i < key->rounds; i++) {
		const uint32_t t = r;
		r = l ^ round_f(i, r, key->xkey[i], key->xkey[16 + i]);
		l = t;
	}
	put_be32(out, r);
	put_be32(out + 4, l);
}

void
cast128_decrypt(const struct cast_key *key, const uint8_t *in, uint8_t *out)
{
	uint32_t r = be32(in), l = be32(in + 4);
	for (int i = key->rounds - 1; i >= 0; i--) {
		const uint32_t t = l;
		l = r ^ round_f(i, l, key->xkey[i], key->xkey[16 + i]);
		r = t;
	}
	put_be32(out, l);
	put_be32(out + 4, r);
}
