// Mersenne Twister. Each element is replaced by its next-generation value
// as soon as it is handed out, so the work is spread over the calls and
// the outputs are still the reference sequence.

#include "sys/mtprng.h"

static constexpr unsigned MT_M = 397;
static constexpr uint32_t MT_MATRIX = 0x9908b0df;
static constexpr uint32_t MT_UPPER = 0x80000000;
static constexpr uint32_t MT_LOWER = 0x7fffffff;

static inline uint32_t
mt_next(const uint32_t *e, unsigned i)
{
	uint32_t next = e[(i + 1) % MTPRNG_N];
	uint32_t y = (e[i] & MT_UPPER) | (next & MT_LOWER);
	return e[(i + MT_M) % MTPRNG_N] ^ (y >> 1) ^ ((next & 1) ? MT_MATRIX : 0);
}

void
mtprng_refresh(struct mtprng_state *mt)
{
	for (unsigned i = 0; i < MTPRNG_N; i++)
		mt->mt_elements[i] = mt_next(mt->mt_elements, i);
	mt->mt_idx = 0;
}

static void
mt_seed(struct mtprng_state *mt, uint32_t seed)
{
	uint32_t *e = mt->mt_elements;
	e[0] = seed;
	for (unsigned i = 1; i < MTPRNG_N; i++)
		e[i] = 1812433253U * (e[i - 1] ^ (e[i - 1] >> 30)) + i;
	mt->mt_idx = 0;
	mt->mt_count = 0;
}

void
mtprng_init32(struct mtprng_state *mt, uint32_t seed)
{
	mt_seed(mt, seed);
	mtprng_refresh(mt);
}

void
mtprng_initarray(struct mtprng_state *mt, const uint32_t *key, size_t keylen)
{
	uint32_t *e = mt->mt_elements;
	mt_seed(mt, 19650218U);

	unsigned i = 1;
	size_t j = 0;
	for (size_t k = MTPRNG_N > keylen ? MTPRNG_N : keylen; k > 0; k--) {
		e[i] = (e[i] ^ ((e[i - 1] ^ (e[i - 1] >> 30)) * 1664525U)) +
		    key[j] + (uint32_t)j;
		i++;
		j++;
		if (i >= MTPRNG_N) {
			e[0] = e[MTPRNG_N - 1];
			i = 1;
		}
		if (j >= keylen)
			j = 0;
	}
	for (size_t k = MTPRNG_N - 1; k > 0; k--) {
		e[i] = (e[i] ^ ((e[i - 1] ^ (e[i - 1] >> 30)) * 1566083941U)) - i;
		i++;
		if (i >= MTPRNG_N) {
			e[0] = e[MTPRNG_N - 1];
			i = 1;
		}
	}
	e[0] = 0x80000000U;
	mtprng_refresh(mt);
}

uint32_t
mtprng_rawrandom(struct mtprng_state *mt)
{
	unsigned i = mt->mt_idx;
	uint32_t y = mt->mt_elements[i];
	mt->mt_elements[i] = mt_next(mt->mt_elements, i);
	mt->mt_idx = (i + 1) % MTPRNG_N;

	y ^= y >> 11;
	y ^= (y << 7) & 0x9d2c5680U;
	y ^= (y << 15) & 0xefc60000U;
	y ^= y >> 18;
	return y;
}

uint32_t
mtprng_random(struct mtprng_state *mt)
{
	mt->mt_count = (mt->mt_count + 13) & 31;
	uint32_t a = mtprng_rawrandom(mt);
	uint32_t b = mtprng_rawrandom(mt);
	unsigned r = mt->mt_count;
	return ((a << r) | (a >> ((32 - r) & 31))) + b;
}
