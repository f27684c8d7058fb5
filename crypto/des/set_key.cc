// The DES key schedule, parity and weak-key checks.

#include "crypto/des/des.h"
#include "sys/endian.h"
#include "lib/libkern/libkern.h"

// Turns an 8-byte DES key into sixteen round subkeys, with optional checks first. des_key_sched
// and des_set_key both end in des_set_key_unchecked, but when the global des_check_key is nonzero
// they go through des_set_key_checked, which refuses bad parity and weak keys. The flag starts at
// zero, so by default a key is taken as it stands and the call returns 0. The parity table is
// built at compile time, and the parity helpers only look bytes up in it.
int des_check_key = 0;

namespace {

// Entries count key bits from 1 at the most significant end. Multiples of 8, the parity bits, do
// not appear, so parity never affects the schedule.
constexpr uint8_t pc1[56] = {57, 49, 41, 33, 25, 17, 9, 1, 58, 50, 42, 34, 26, 18,
	10, 2, 59, 51, 43, 35, 27, 19, 11, 3, 60, 52, 44, 36,
	63, 55, 47, 39, 31, 23, 15, 7, 62, 54, 46, 38, 30, 22,
	14, 6, 61, 53, 45, 37, 29, 21, 13, 5, 28, 20, 12, 4};

constexpr uint8_t pc2[48] = {14, 17, 11, 24, 1, 5, 3, 28, 15, 6, 21, 10,
	23, 19, 12, 4, 26, 8, 16, 7, 27, 20, 13, 2,
	41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
	44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

// The shifts add up to 28, one full turn of each 28-bit half.
constexpr uint8_t shifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

constexpr uint8_t weak_keys[16][8] = {
	{0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01},
	{0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE},
	{0x1F, 0x1F, 0x1F, 0x1F, 0x0E, 0x0E, 0x0E, 0x0E},
	{0xE0, 0xE0, 0xE0, 0xE0, 0xF1, 0xF1, 0xF1, 0xF1},
	{0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE},
	{0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01},
	{0x1F, 0xE0, 0x1F, 0xE0, 0x0E, 0xF1, 0x0E, 0xF1},
	{0xE0, 0x1F, 0xE0, 0x1F, 0xF1, 0x0E, 0xF1, 0x0E},
	{0x01, 0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1},
	{0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1, 0x01},
	{0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E, 0xFE},
	{0xFE, 0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E},
	{0x01, 0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E},
	{0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E, 0x01},
	{0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1, 0xFE},
	{0xFE, 0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1},
};

struct parity_table {
	uint8_t t[256];
};

constexpr parity_table
make_parity()
{
	parity_table p{};
	for (int v = 0; v < 256; v++) {
		int ones = 0;
		for (int b = 1; b < 8; b++)
			ones += (v >> b) & 1;
		// Bit 0 makes the number of set bits odd: 0x00 becomes 0x01, while 0x02 already has one
		// set bit and stays 0x02.
		p.t[v] = (uint8_t)((v & 0xfe) | ((ones & 1) ? 0 : 1));
	}
	return p;
}

constexpr parity_table PAR = make_parity();

} // namespace

// Each byte with its low bit chosen for odd parity.
const uint8_t odd_parity[256] = {
#define P(v) PAR.t[v]
#define P8(v) P(v), P(v + 1), P(v + 2), P(v + 3), P(v + 4), P(v + 5), P(v + 6), P(v + 7)
#define P64(v) P8(v), P8(v + 8), P8(v + 16), P8(v + 24), P8(v + 32), P8(v + 40), P8(v + 48), P8(v + 56)
	P64(0), P64(64), P64(128), P64(192)
#undef P64
#undef P8
#undef P
};

void
des_set_odd_parity(des_cblock *key)
{
	for (int i = 0; i < 8; i++)
		(*key)[i] = odd_parity[(*key)[i]];
}

void
des_fixup_key_parity(des_cblock *key)
{
	des_set_odd_parity(key);
}

int
des_check_key_parity(const des_cblock *key)
{
	for (int i = 0; i < 8; i++)
		if ((*key)[i] != odd_parity[(*key)[i]])
			return 0;
	return 1;
}

int
des_is_weak_key(const des_cblock *key)
{
	for (const auto &w : weak_keys)
		if (memcmp(w, *key, 8) == 0)
			return 1;
	return 0;
}

void
des_set_key_unchecked(const des_cblock *key, des_key_schedule schedule)
{
	uint64_t k = be64dec(*key), cd = 0;
	// pc1[0] is 57, so the key bit reached by shifting right 7 lands in bit 55 of cd, the top of
	// the 56-bit value.
	for (int i = 0; i < 56; i++)
		cd |= ((k >> (64 - pc1[i])) & 1) << (55 - i);
	uint32_t c = (uint32_t)(cd >> 28), d = (uint32_t)(cd & 0x0fffffff);
	for (int r = 0; r < 16; r++) {
		// c and d carry over from one round to the next, so the rounds must run in this order.
		for (int s = 0; s < shifts[r]; s++) {
			c = ((c << 1) | (c >> 27)) & 0x0fffffff;
			d = ((d << 1) | (d >> 27)) & 0x0fffffff;
		}
		uint64_t both = ((uint64_t)c << 28) | d, sub = 0;
		for (int i = 0; i < 48; i++)
			sub |= ((both >> (56 - pc2[i])) & 1) << (47 - i);
		// Chunks 1-4 in the first word, 5-8 in the second, 6 bits each.
		schedule[r].ks[0] = (uint32_t)(sub >> 24);
		schedule[r].ks[1] = (uint32_t)(sub & 0xffffff);
		schedule[r].unused = 0;
	}
}

int
des_set_key_checked(const des_cblock *key, des_key_schedule schedule)
{
	if (!des_check_key_parity(key))
		return -1;
	// The table holds odd-parity bytes, so this comparison relies on the parity check before it.
	// Either failure leaves schedule unwritten.
	if (des_is_weak_key(key))
		return -2;
	des_set_key_unchecked(key, schedule);
	return 0;
}

int
des_set_key(const des_cblock *key, des_key_schedule schedule)
{
	if (des_check_key)
		return des_set_key_checked(key, schedule);
	des_set_key_unchecked(key, schedule);
	return 0;
}

int
des_key_sched(const des_cblock *key, des_key_schedule schedule)
{
	return des_set_key(key, schedule);
}
