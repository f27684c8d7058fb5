// The RC4 generator's keying and rekeying against a stand-in entropy pool.

#include "sys/arc4random.h"
#include "sys/rngtest.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/kern/sync/sync_env.h"
#include "tests/lib/libkern/kern_fakes.h"

namespace {

uint8_t chunk[1 << 16];

void
produce(uint64_t n)
{
	while (n > 0) {
		size_t k = n > sizeof(chunk) ? sizeof(chunk) : (size_t)n;
		_arc4randbytes(chunk, k);
		n -= k;
	}
}

// First use keys from whatever the pool has and leaves the sink waiting;
// the pool's delivery then rekeys.
void
start_and_deliver(void)
{
	sync_boot(200);
	(void)_arc4random();
	KT_EXPECT_EQ(fake_extract_calls[RND_EXTRACT_ANY], 1);
	KT_EXPECT_EQ(fake_attach_calls, 1);
	KT_ASSERT(fake_attached != nullptr);
	KT_EXPECT_STREQ(fake_attached->name, "arc4random");
	KT_EXPECT_EQ(fake_attached->len, 16u);
	fake_deliver();
	KT_EXPECT_EQ(arc4_numbytes, 0u);
}

} // namespace

KTEST(libkern_arc4, rekeys_only_past_sixteen_mebibytes)
{
	start_and_deliver();
	produce(0x1000000);
	KT_EXPECT_EQ(arc4_numbytes, 0x1000000u);
	KT_EXPECT_EQ(fake_extract_calls[RND_EXTRACT_GOOD], 0);
	produce(1);
	KT_EXPECT_EQ(fake_extract_calls[RND_EXTRACT_GOOD], 1);
	KT_EXPECT_EQ(arc4_numbytes, 0u);
}

KTEST(libkern_arc4, rekeys_after_five_minutes)
{
	start_and_deliver();
	time_uptime = (time_t)arc4_nextreseed;
	produce(1);
	KT_EXPECT_EQ(fake_extract_calls[RND_EXTRACT_GOOD], 0);
	time_uptime = (time_t)arc4_nextreseed + 1;
	produce(1);
	KT_EXPECT_EQ(fake_extract_calls[RND_EXTRACT_GOOD], 1);
	KT_EXPECT_EQ(arc4_nextreseed, (uint64_t)time_uptime + 300);
}

KTEST(libkern_arc4, keeps_old_key_until_sink_delivers_or_hard_limit)
{
	start_and_deliver();
	fake_good_bytes = 0;
	produce(0x1000001);
	// Too little good entropy: the sink waits, the old key stays.
	KT_EXPECT_EQ(fake_extract_calls[RND_EXTRACT_GOOD], 1);
	KT_EXPECT_EQ(fake_attach_calls, 2);
	KT_EXPECT_EQ(arc4_numbytes, 0x1000001u);
	produce(100);
	KT_EXPECT_EQ(fake_extract_calls[RND_EXTRACT_GOOD], 1);
	KT_EXPECT_EQ(arc4_numbytes, 0x1000001u + 100);

	// Past 2^29 bytes the generator rekeys from anything and stops waiting.
	arc4_numbytes = 0x20000000;
	produce(1);
	KT_EXPECT_EQ(fake_extract_calls[RND_EXTRACT_ANY], 2);
	KT_EXPECT_EQ(arc4_numbytes, 0u);
	KT_EXPECT(fake_attached == nullptr);

	// A delivery after waiting also rekeys.
	produce(0x1000001);
	KT_ASSERT(fake_attached != nullptr);
	fake_deliver();
	KT_EXPECT_EQ(arc4_numbytes, 0u);
}

KTEST(libkern_arc4, keystream_passes_the_fips_tests)
{
	start_and_deliver();
	static rngtest_t rt;
	strlcpy(rt.rt_name, "arc4", sizeof(rt.rt_name));
	_arc4randbytes(rt.rt_b, sizeof(rt.rt_b));
	KT_EXPECT_EQ(rngtest(&rt), 0);
}
