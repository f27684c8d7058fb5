// Fragment identifiers and flow labels: a linear congruential sequence
// whose values are exponents of a generator in a prime field, masked with
// seeds. Distinct exponents give distinct values, so a cycle never
// repeats one; the top bit flips at every reseed, so consecutive cycles
// never share one; reseeding comes after a count of values or 180 seconds.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "sys/arc4random.h"
#include "netinet6/ip6_var.h"

namespace {

struct randomtab {
	// Constants of the parameter set.
	int	bits;		// result bits
	int	period;		// seconds between reseeds at most
	uint32_t maxid;		// values (counter steps) per cycle
	uint32_t gen;		// base generator
	uint32_t n;		// prime modulus
	uint32_t agen;		// multiplier base
	uint32_t m;		// LCG modulus, 2^7 times a power of 3
	uint32_t pfacts[4];	// prime factors of n - 1, zero-terminated
	// State.
	uint32_t counter, msb, x, seed, seed2, a, b, g;
	int64_t	reseed;
};

randomtab randomtab_32 = {32, 180, 1000000000, 2, 2147483629u, 7, 1836660096u,
    {2, 3, 59652323, 0}, 0, 0, 0, 0, 0, 0, 0, 0, 0};
randomtab randomtab_20 = {20, 180, 200000, 2, 524269, 7, 279936, {2, 3, 14563, 0}, 0, 0, 0, 0,
    0, 0, 0, 0, 0};

uint32_t
mask(int k)
{
	return k >= 32 ? 0xffffffffu : (1u << k) - 1;
}

uint32_t
pmod(uint32_t gen, uint32_t exp, uint32_t mod)
{
	uint64_t s = 1, t = gen;
	for (uint32_t u = exp; u != 0; u >>= 1) {
		if (u & 1)
			s = (s * t) % mod;
		t = (t * t) % mod;
	}
	return (uint32_t)(s % mod);
}

void
initid(randomtab *p)
{
	p->x = _arc4random() % p->m;
	p->seed = _arc4random() & mask(p->bits - 1);
	p->seed2 = _arc4random() & mask(p->bits - 1);
	p->b = (_arc4random() & mask(p->bits)) | 1;
	p->a = pmod(p->agen, _arc4random() & mask(p->bits) & ~1u, p->m);
	while (p->b % 3 == 0)
		p->b += 2;
	// A generator of the multiplicative group: the exponent shares no
	// factor with n - 1.
	uint32_t j = _arc4random() % p->n;
	for (int i = 0; i < 4 && p->pfacts[i] != 0;) {
		if (j % p->pfacts[i] == 0) {
			j = (j + 1) % p->n;
			i = 0;
		} else
			i++;
	}
	p->g = pmod(p->gen, j, p->n);
	p->counter = 0;
	p->reseed = (int64_t)time_uptime + p->period;
	p->msb = p->msb != 0 ? 0 : 1u << (p->bits - 1);
}

uint32_t
randomid(randomtab *p)
{
	if (p->g == 0 || p->counter >= p->maxid || (int64_t)time_uptime > p->reseed)
		initid(p);
	const uint32_t k = _arc4random() & 3;
	if (p->counter + k >= p->maxid)
		initid(p);
	for (uint32_t i = 0; i <= k; i++)
		p->x = (uint32_t)(((uint64_t)p->a * p->x + p->b) % p->m);
	p->counter += k + 1;
	return (p->seed ^ pmod(p->g, p->seed2 + p->x, p->n)) | p->msb;
}

} // namespace

uint32_t
ip6_randomid(void)
{
	return randomid(&randomtab_32);
}

uint32_t
ip6_randomflowlabel(void)
{
	return randomid(&randomtab_20) & IPV6_FLOWLABEL_MASK;
}
