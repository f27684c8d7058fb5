// Random initial sequence numbers: the bits each part of a result holds,
// when the key changes, and that one period never repeats a counter half.
// The strong generator is a counter the test reads back, so every re-key
// is seen as a fresh table.

#include "sys/types.h"
#include "sys/time.h"
#include "sys/cprng.h"
#include "sys/arc4random.h"
#include "netinet/tcp_rndiss.h"
#include "tests/runner/ktest.h"

volatile time_t time_second;


namespace {
int rekeys;		// tables drawn from the strong generator
uint8_t next_byte = 1;
uint32_t arc4_value = 0xffffffff;	// every low bit set: bit 15 must be cut

uint8_t seen[32768 / 8];

void
fresh(time_t now)
{
	tcp_rndiss_msb = 0;
	tcp_rndiss_cnt = 0;
	tcp_rndiss_reseed = 0;
	time_second = now;
	rekeys = 0;
}
}

size_t
cprng_strong(cprng_strong_t *, void *buf, size_t len, int)
{
	uint8_t *p = (uint8_t *)buf;
	for (size_t i = 0; i < len; i++) {
		p[i] = next_byte;
		next_byte = (uint8_t)(next_byte * 5 + 3);
	}
	rekeys++;
	return len;
}

uint32_t
_arc4random(void)
{
	return arc4_value;
}

KTEST(tcp_rndiss, first_call_rekeys_and_its_period_sets_bit_31)
{
	// At time 0 as well as later: a generator never keyed re-keys.
	const time_t starts[] = {0, 1, 1700000000};
	for (time_t now : starts) {
		fresh(now);
		uint32_t v = tcp_rndiss_next();
		KT_EXPECT_EQ(rekeys, 1);
		KT_EXPECT_EQ(tcp_rndiss_msb, 0x8000);
		KT_EXPECT_EQ(v >> 31, 1u);
		KT_EXPECT_EQ(tcp_rndiss_reseed, (uint32_t)now + 7200);
		KT_EXPECT_EQ(tcp_rndiss_cnt, 1);
	}
}

KTEST(tcp_rndiss, bit_15_is_always_clear_and_the_low_bits_are_random)
{
	const uint32_t randoms[] = {0xffffffff, 0x00008000, 0x12345678, 0};
	fresh(100);
	for (uint32_t r : randoms) {
		arc4_value = r;
		for (int i = 0; i < 40000; i++) {
			uint32_t v = tcp_rndiss_next();
			KT_ASSERT((v & 0x8000) == 0);
			KT_ASSERT((v & 0x7fff) == (r & 0x7fff));
		}
	}
	arc4_value = 0xffffffff;
}

KTEST(tcp_rndiss, the_30001st_call_rekeys_and_flips_bit_31)
{
	fresh(1000);
	uint32_t first = tcp_rndiss_next();
	for (int i = 1; i < 30000; i++) {
		uint32_t v = tcp_rndiss_next();
		KT_ASSERT(v >> 31 == first >> 31);
	}
	KT_EXPECT_EQ(rekeys, 1);
	KT_EXPECT_EQ(tcp_rndiss_cnt, 30000);
	uint32_t v = tcp_rndiss_next();
	KT_EXPECT_EQ(rekeys, 2);
	KT_EXPECT_EQ(v >> 31, (first >> 31) ^ 1);
	KT_EXPECT_EQ(tcp_rndiss_cnt, 1);
	// And back again after the next 30000.
	for (int i = 1; i < 30000; i++)
		(void)tcp_rndiss_next();
	KT_EXPECT_EQ(tcp_rndiss_next() >> 31, first >> 31);
	KT_EXPECT_EQ(rekeys, 3);
}

KTEST(tcp_rndiss, a_call_past_the_two_hours_rekeys)
{
	struct {
		time_t later;	// seconds after the re-key
		int rekeys;	// re-keys the call adds
	} cases[] = {{0, 0}, {7199, 0}, {7200, 0}, {7201, 1}, {100000, 1}};
	for (auto &c : cases) {
		fresh(5000);
		(void)tcp_rndiss_next();
		(void)tcp_rndiss_next();
		time_second = 5000 + c.later;
		uint16_t msb = tcp_rndiss_msb;
		(void)tcp_rndiss_next();
		KT_EXPECT_EQ(rekeys, 1 + c.rekeys);
		KT_EXPECT_EQ(tcp_rndiss_msb == msb, c.rekeys == 0);
		KT_EXPECT_EQ(tcp_rndiss_cnt, c.rekeys ? 1 : 3);
	}
}

KTEST(tcp_rndiss, one_period_never_repeats_a_top_half)
{
	fresh(42);
	for (auto &b : seen)
		b = 0;
	for (int i = 0; i < 30000; i++) {
		uint32_t hi = (tcp_rndiss_next() >> 16) & 0x7fff;
		KT_ASSERT((seen[hi / 8] & (1 << (hi % 8))) == 0);
		seen[hi / 8] = (uint8_t)(seen[hi / 8] | (1 << (hi % 8)));
	}
	KT_EXPECT_EQ(rekeys, 1);
}

KTEST(tcp_rndiss, encrypt_is_a_permutation_of_15_bits_for_any_table)
{
	const uint8_t fills[] = {0x00, 0xff, 0x5a};
	for (int t = 0; t < 4; t++) {
		for (int i = 0; i < 128; i++)
			tcp_rndiss_sbox[i] = t < 3 ? fills[t] : (uint8_t)(i * 37 + 11);
		for (auto &b : seen)
			b = 0;
		for (uint32_t v = 0; v < 32768; v++) {
			uint16_t e = tcp_rndiss_encrypt((uint16_t)v);
			KT_ASSERT(e < 32768);
			KT_ASSERT((seen[e / 8] & (1 << (e % 8))) == 0);
			seen[e / 8] = (uint8_t)(seen[e / 8] | (1 << (e % 8)));
		}
	}
}
