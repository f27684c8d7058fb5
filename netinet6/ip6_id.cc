// Fragment identifiers and flow labels: a non-repeating sequence within a
// cycle, its top bit alternating between cycles, reseeded at least every
// 180 seconds.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "sys/arc4random.h"
#include "netinet6/ip6_var.h"

namespace {

// A multiplicative sequence modulo a prime below 2^bits, scrambled by an
// exclusive-or, gives no repeat within one cycle.
struct randomtab {
	int	bits;		// 32 for identifiers, 20 for labels
	uint32_t prime;		// a prime just below 2^(bits-1)
	uint32_t gen;		// generator of the multiplicative group
	uint32_t seed, mask_xor, cur, count, limit;
	uint32_t msb;		// the alternating top bit
	time_t	reseed_at;
};

randomtab ids = {32, 2147483647u, 7, 0, 0, 1, 0, 0, 0, 0};
randomtab labels = {20, 524287u, 3, 0, 0, 1, 0, 0, 0, 0};

uint64_t
mulmod(uint64_t a, uint64_t b, uint64_t p)
{
	return (a * b) % p;
}

void
reseed(randomtab *t)
{
	t->mask_xor = _arc4random() & ((1u << (t->bits - 1)) - 1);
	t->cur = 1 + _arc4random() % (t->prime - 1);
	t->count = 0;
	t->limit = t->prime / 2 + _arc4random() % (t->prime / 2);
	t->msb ^= 1u << (t->bits - 1);
	t->reseed_at = time_uptime + 180;
}

uint32_t
next(randomtab *t)
{
	if (t->count >= t->limit || time_uptime >= t->reseed_at || t->reseed_at == 0)
		reseed(t);
	t->cur = (uint32_t)mulmod(t->cur, t->gen, t->prime);
	t->count++;
	return t->msb | ((t->cur ^ t->mask_xor) & ((1u << (t->bits - 1)) - 1));
}

} // namespace

uint32_t
ip6_randomid(void)
{
	return next(&ids);
}

uint32_t
ip6_randomflowlabel(void)
{
	return next(&labels) & IPV6_FLOWLABEL_MASK;
}
