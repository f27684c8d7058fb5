// A compute-bound program for the interpreter benchmark: integer hashing,
// a sieve and a small matrix product, with a checksum at the end.
#include "lib.h"

// Rounds: long enough that qemu-arm's start-up is a small part of its run.
#ifndef ROUNDS
#define ROUNDS 12000
#endif

static uint8_t sieve[8192];
static int32_t ma[12][12], mb[12][12], mc[12][12];

static uint32_t
run_sieve(void)
{
	uint32_t count = 0;
	memset(sieve, 1, sizeof(sieve));
	for (uint32_t i = 2; i < sizeof(sieve); i++) {
		if (!sieve[i])
			continue;
		count++;
		for (uint32_t j = i + i; j < sizeof(sieve); j += i)
			sieve[j] = 0;
	}
	return count;
}

static uint32_t
run_hash(uint32_t seed, uint32_t n)
{
	uint32_t h = seed;
	for (uint32_t i = 0; i < n; i++) {
		h ^= i;
		h *= 0x01000193u;
		h ^= h >> 13;
		h += (h << 3) | (i & 7);
	}
	return h;
}

static uint32_t
run_matrix(uint32_t seed)
{
	for (int i = 0; i < 12; i++)
		for (int j = 0; j < 12; j++) {
			ma[i][j] = (int32_t)(seed + i * 7 - j);
			mb[i][j] = (int32_t)(seed ^ (i + j * 3));
		}
	for (int i = 0; i < 12; i++)
		for (int j = 0; j < 12; j++) {
			int32_t s = 0;
			for (int k = 0; k < 12; k++)
				s += ma[i][k] * mb[k][j];
			mc[i][j] = s;
		}
	uint32_t sum = 0;
	for (int i = 0; i < 12; i++)
		for (int j = 0; j < 12; j++)
			sum = sum * 3 + (uint32_t)mc[i][j];
	return sum;
}

int
main(void)
{
	uint32_t sum = 0;
	for (uint32_t round = 0; round < ROUNDS; round++) {
		sum += run_sieve();
		sum ^= run_hash(sum, 20000);
		sum += run_matrix(sum);
	}
	out_str("checksum ");
	out_hex(sum);
	out_nl();
	out_flush();
	return 0;
}
