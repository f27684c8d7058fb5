// The entropy pool against a model written from its description and fed
// the same bytes (gen_rnd_vectors.py); the sources' timing estimate, their
// flags, the hardware source's continuous-output and start-up tests (the
// start-up verdict compared with Debian's rngtest on the same blocks), the
// seed's checks and the sinks.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/rnd.h"
#include "sys/rndsink.h"
#include "sys/mutex.h"
#include "dev/cons.h"
#include "sys/sha1.h"
#include "sys/errno.h"
#include "sys/cprng.h"
#include "lib/libkern/libkern.h"
#include "sys/timevar.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_allocfail.h"
#include "tests/kern/thread/thread_env.h"
#include "rnd_vectors.inc"

namespace {

char cons_seen[2048];
size_t cons_len;

void
capture_putc(dev_t, int c)
{
	if (cons_len + 1 < sizeof(cons_seen)) {
		cons_seen[cons_len++] = (char)c;
		cons_seen[cons_len] = '\0';
	}
}

int
nogetc(dev_t)
{
	return 0;
}

struct consdev capture_cons = {
	nullptr, nullptr, nogetc, capture_putc, nullcnpollc,
	nullptr, nullptr, nullptr, NODEV, CN_NORMAL,
};

void
capture_console(void)
{
	cons_len = 0;
	cons_seen[0] = '\0';
	cn_tab = &capture_cons;
}

// A pool as rndpool_init leaves it, over zeroed words.
void
fresh_pool(rndpool_t *rp)
{
	memset(rp, 0, sizeof(*rp));
	rndpool_init(rp);
}

void
boot(void)
{
	thread_boot();
	rnd_init();
}

} // namespace

KTEST(rnd_pool, one_word_into_a_zero_pool_and_the_wrap)
{
	rndpool_t rp;
	fresh_pool(&rp);
	const uint32_t one = 1;
	rndpool_add_data(&rp, &one, 4, 0);
	KT_EXPECT_EQ(rp.pool[0], 2u);
	KT_EXPECT_EQ(rp.cursor, 1u);
	KT_EXPECT_EQ(rp.rotate, 1u);
	for (int i = 1; i < 128; i++)
		rndpool_add_data(&rp, &one, 4, 0);
	KT_EXPECT_EQ(rp.cursor, 0u);
	KT_EXPECT_EQ(rp.rotate, 8u);
	KT_EXPECT_EQ(rndpool_get_poolsize(), 128u);
	KT_EXPECT_EQ(rp.stats.threshold, 10u);
	KT_EXPECT_EQ(rp.stats.maxentropy, 4096u);
}

KTEST(rnd_pool, words_and_output_equal_the_model)
{
	rndpool_t rp;
	fresh_pool(&rp);
	rndpool_add_data(&rp, rndv_input, sizeof(rndv_input), 150);
	KT_EXPECT_EQ(memcmp(rp.pool, rndv_pool_after_add, sizeof(rp.pool)), 0);
	KT_EXPECT_EQ(rp.cursor, rndv_cursor_after_add);
	KT_EXPECT_EQ(rp.rotate, rndv_rotate_after_add);
	KT_EXPECT_EQ(rp.stats.curentropy, 150u);

	uint8_t out[25];
	KT_EXPECT_EQ(rndpool_extract_data(&rp, out, sizeof(out), RND_EXTRACT_ANY), 25u);
	KT_EXPECT_EQ(memcmp(out, rndv_extract25, sizeof(out)), 0);
	KT_EXPECT_EQ(memcmp(rp.pool, rndv_pool_after_extract, sizeof(rp.pool)), 0);
	// Three rounds of 10, 10 and 5 bytes take at most 200 bits.
	KT_EXPECT_EQ(rp.stats.curentropy, 0u);
	KT_EXPECT_EQ(rp.stats.removed, 150u);
	KT_EXPECT_EQ(rp.stats.generated, 50u);
}

KTEST(rnd_pool, good_only_extraction_stops_below_eighty_bits)
{
	rndpool_t rp;
	fresh_pool(&rp);
	rndpool_increment_entropy_count(&rp, 100);
	uint8_t out[25];
	KT_EXPECT_EQ(rndpool_extract_data(&rp, out, sizeof(out), RND_EXTRACT_GOOD), 10u);
	KT_EXPECT_EQ(rp.stats.curentropy, 20u);
	KT_EXPECT_EQ(rndpool_extract_data(&rp, out, sizeof(out), RND_EXTRACT_GOOD), 0u);
}

KTEST(rnd_pool, good_only_extraction_at_exactly_eighty_bits_and_one_below)
{
	// Each round needs 80 bits in the pool and takes 8 a byte it gives.
	static const struct {
		uint32_t bits, bytes, left;
	} cases[] = {
		{80, 10, 0}, {79, 0, 79}, {160, 20, 0}, {159, 10, 79}, {240, 25, 40},
	};
	for (const auto &c : cases) {
		rndpool_t rp;
		fresh_pool(&rp);
		rndpool_increment_entropy_count(&rp, c.bits);
		uint8_t out[25];
		KT_EXPECT_EQ(rndpool_extract_data(&rp, out, sizeof(out), RND_EXTRACT_GOOD), c.bytes);
		KT_EXPECT_EQ(rp.stats.curentropy, c.left);
	}
}

KTEST(rnd_pool, overflowing_the_estimate_counts_the_discarded_bits)
{
	rndpool_t rp;
	fresh_pool(&rp);
	const unsigned filled = rnd_filled;
	uint8_t b[8] = {};
	rndpool_add_data(&rp, b, sizeof(b), 4100);
	KT_EXPECT_EQ(rp.stats.curentropy, 4096u);
	KT_EXPECT_EQ(rp.stats.discarded, 4u);
	KT_EXPECT_EQ(rnd_filled, filled + 1);
	KT_EXPECT_EQ(rnd_full, 1);
	// Extraction above half the pool keeps the mark; below it clears it.
	uint8_t out[10];
	rndpool_extract_data(&rp, out, sizeof(out), RND_EXTRACT_ANY);
	KT_EXPECT_EQ(rnd_full, 1);
	rp.stats.curentropy = 100;
	rndpool_extract_data(&rp, out, sizeof(out), RND_EXTRACT_ANY);
	KT_EXPECT_EQ(rnd_full, 0);
	// Taking more than the estimate holds leaves it at nothing, counted
	// as removed; an overflow on a pool with discards counts only its own.
	rp.stats.curentropy = 30;
	const uint32_t removed = rp.stats.removed;
	rndpool_extract_data(&rp, out, 4, RND_EXTRACT_ANY);
	KT_EXPECT_EQ(rp.stats.curentropy, 0u);
	KT_EXPECT_EQ(rp.stats.removed, removed + 30);
	rp.stats.curentropy = 4000;
	rndpool_add_data(&rp, b, sizeof(b), 200);
	KT_EXPECT_EQ(rp.stats.curentropy, 4096u);
	KT_EXPECT_EQ(rp.stats.discarded, 4u + 104u);
	// The same by the estimate alone.
	rp.stats.curentropy = 4090;
	const uint32_t added = rp.stats.added;
	rndpool_increment_entropy_count(&rp, 10);
	KT_EXPECT_EQ(rp.stats.curentropy, 4096u);
	KT_EXPECT_EQ(rp.stats.discarded, 4u + 104u + 4u);
	KT_EXPECT_EQ(rp.stats.added, added + 10);
	rndpool_increment_entropy_count(&rp, 0);
	KT_EXPECT_EQ(rp.stats.discarded, 4u + 104u + 4u);
}

KTEST(rnd_sources, equal_intervals_give_no_estimate)
{
	boot();
	static krndsource_t rs;
	rnd_attach_source(&rs, "timing-source-name-long", RND_TYPE_DISK, 0);
	KT_EXPECT_STREQ(rs.name, "timing-source-n");
	// The board's clock moves by the same step between back-to-back calls:
	// whenever an interval equals the one before, nothing is credited.
	int equal = 0;
	for (int i = 0; i < 12; i++) {
		const uint32_t prev_delta = rs.last_delta, prev_total = rs.total;
		_rnd_add_uint32(&rs, (uint32_t)i);
		if (rs.last_delta == prev_delta) {
			equal++;
			KT_EXPECT_EQ(rs.total, prev_total);
		}
	}
	KT_EXPECT(equal > 0);
	rnd_detach_source(&rs);
}

KTEST(rnd_sources, network_source_adds_nothing_until_its_flags_change)
{
	boot();
	static krndsource_t rs;
	rnd_attach_source(&rs, "mvgbe0", RND_TYPE_NET, 0);
	KT_EXPECT_EQ(rs.flags, RND_FLAG_NO_COLLECT | RND_FLAG_NO_ESTIMATE);
	const uint32_t before = rnd_pool.pool[0] ^ rnd_pool.pool[64];
	const uint32_t cursor = rnd_pool.cursor;
	uint32_t w[64];
	for (int i = 0; i < 64; i++)
		w[i] = (uint32_t)i * 0x01010101u;
	cold = 1;	// processed at once
	rnd_add_data(&rs, w, sizeof(w), 64);
	KT_EXPECT_EQ(rnd_pool.cursor, cursor);
	KT_EXPECT_EQ(rnd_pool.pool[0] ^ rnd_pool.pool[64], before);
	KT_EXPECT_EQ(rs.total, 0u);
	rs.flags = 0;
	rnd_add_data(&rs, w, sizeof(w), 64);
	KT_EXPECT_EQ(rs.total, 64u);
	KT_EXPECT_EQ(rnd_pool.cursor, (cursor + 128) % 128);
	cold = 0;
	rnd_detach_source(&rs);
}

KTEST(rnd_sources, a_source_that_does_not_estimate_is_mixed_but_credits_nothing)
{
	boot();
	static krndsource_t rs;
	rnd_attach_source(&rs, "estsrc", RND_TYPE_DISK, RND_FLAG_NO_ESTIMATE);
	KT_EXPECT_EQ(rs.flags, RND_FLAG_NO_ESTIMATE);
	for (uint32_t i = 1; i < 8; i++)
		_rnd_add_uint32(&rs, i * 0x9e3779b9u);
	KT_EXPECT_EQ(rs.total, 0u);
	KT_ASSERT(rs.state != nullptr);
	KT_EXPECT_EQ(rs.state->cursor, 7);
	KT_EXPECT_EQ(rs.state->entropy, 0);
	rnd_detach_source(&rs);
}

KTEST(rnd_sources, a_second_init_keeps_the_sources_and_the_estimate)
{
	boot();
	static krndsource_t rs;
	rnd_attach_source(&rs, "keptsrc", RND_TYPE_DISK, 0);
	mutex_spin_enter(&rndpool_mtx);
	rndpool_increment_entropy_count(&rnd_pool, 123);
	const uint32_t bits = rnd_pool.stats.curentropy;
	mutex_spin_exit(&rndpool_mtx);
	rnd_init();
	KT_EXPECT_EQ(LIST_FIRST(&rnd_sources), &rs);
	KT_EXPECT_EQ(rnd_pool.stats.curentropy, bits);
	rnd_detach_source(&rs);
}

KTEST(rnd_sources, stuck_hardware_source_is_detached)
{
	boot();
	capture_console();
	static krndsource_t rs;
	rnd_attach_source(&rs, "stuckrng", RND_TYPE_RNG, 0);
	KT_EXPECT(rs.test != nullptr);
	KT_EXPECT_EQ(LIST_FIRST(&rnd_sources), &rs);
	uint32_t w[64];
	for (int i = 0; i < 64; i++)
		w[i] = 0x1234u + (uint32_t)(i % 32);
	cold = 1;
	rnd_add_data(&rs, w, sizeof(w), 0);
	cold = 0;
	KT_EXPECT(strstr(cons_seen, "rnd: source \"stuckrng\" failed continuous-output test.\n")
	    != nullptr);
	KT_EXPECT(strstr(cons_seen, "rnd: detaching source \"stuckrng\".") != nullptr);
	KT_EXPECT(LIST_FIRST(&rnd_sources) != &rs);
	KT_EXPECT(rs.test == nullptr);
}

KTEST(rnd_sources, start_up_test_verdict_equals_rngtest)
{
	boot();
	for (size_t b = 0; b < sizeof(rndv_block_passes); b++) {
		capture_console();
		static krndsource_t rs;
		memset(&rs, 0, sizeof(rs));
		rnd_attach_source(&rs, "testrng", RND_TYPE_RNG, 0);
		KT_ASSERT(rs.test != nullptr);
		// 640 words: the first 2500 bytes are the block, the rest filler.
		static uint32_t w[640];
		memset(w, 0, sizeof(w));
		memcpy(w, rndv_blocks[b], 2500);
		for (int i = 625; i < 640; i++)
			w[i] = 0x9e3779b9u * (uint32_t)i;
		cold = 1;
		rnd_add_data(&rs, w, sizeof(w), 0);
		cold = 0;
		const bool detached = strstr(cons_seen,
		    "rnd: source \"testrng\" failed statistical test.") != nullptr;
		KT_EXPECT_EQ(!detached, rndv_block_passes[b]);
		if (!detached) {
			KT_EXPECT_EQ(rs.test_cnt, -1);
			// The record is cleared, and later samples skip the test.
			KT_ASSERT(rs.test != nullptr);
			int set = 0;
			for (size_t i = 0; i < sizeof(rs.test->rt_b); i++)
				set += rs.test->rt_b[i] != 0;
			KT_EXPECT_EQ(set, 0);
			for (int i = 0; i < 64; i++)
				w[i] = 0x7f4a7c15u * (uint32_t)(i + 1) + (uint32_t)b;
			cold = 1;
			rnd_add_data(&rs, w, 64 * 4, 0);
			cold = 0;
			KT_EXPECT_EQ(rs.test_cnt, -1);
			set = 0;
			for (size_t i = 0; i < sizeof(rs.test->rt_b); i++)
				set += rs.test->rt_b[i] != 0;
			KT_EXPECT_EQ(set, 0);
			KT_EXPECT_EQ(LIST_FIRST(&rnd_sources), &rs);
			rnd_detach_source(&rs);
		} else
			KT_EXPECT(strstr(cons_seen, "rnd: detaching source \"testrng\".") != nullptr);
	}
}

KTEST(rnd_seed, wrong_length_and_checksum_are_refused)
{
	boot();
	capture_console();
	static rndsave_t rs;
	memset(&rs, 0x11, sizeof(rs));
	rnd_seed(&rs, 535);
	KT_EXPECT(strstr(cons_seen, "rnd: bad seed length 535\n") != nullptr);
	KT_EXPECT_EQ(rnd_seeded, 0);
	rnd_seed(&rs, sizeof(rs));
	KT_EXPECT(strstr(cons_seen, "rnd: bad seed checksum\n") != nullptr);
	KT_EXPECT_EQ(rnd_seeded, 0);

	rs.entropy = 3000;
	SHA1_CTX s;
	SHA1Init(&s);
	SHA1Update(&s, (const uint8_t *)&rs.entropy, 4);
	SHA1Update(&s, rs.data, sizeof(rs.data));
	SHA1Final(rs.digest, &s);
	const uint32_t before = rnd_pool.stats.curentropy;
	rnd_seed(&rs, sizeof(rs));
	KT_EXPECT_EQ(rnd_seeded, 1);
	// Capped at half the pool.
	KT_EXPECT_EQ(rnd_pool.stats.curentropy, before + 2048);
}

namespace {

int sink_calls;
void
sink_cb(void *arg)
{
	sink_calls++;
	KT_EXPECT_EQ(((struct rndsink *)arg)->state, RSTATE_HASBITS);
}

} // namespace

KTEST(rnd_sinks, a_sink_is_served_once_the_pool_has_enough)
{
	boot();
	static struct rndsink sink;
	mutex_init(&sink.mtx, MUTEX_DEFAULT, IPL_VM);
	sink.cb = sink_cb;
	sink.arg = &sink;
	sink.len = 16;
	sink.state = RSTATE_PENDING;
	mutex_enter(&sink.mtx);
	rndsink_attach(&sink);
	mutex_exit(&sink.mtx);
	thread_sleep(2);
	KT_EXPECT_EQ(sink_calls, 0);
	// 8 x (16 + 10) bits must be exceeded.
	mutex_spin_enter(&rndpool_mtx);
	rndpool_increment_entropy_count(&rnd_pool, 8 * 26 + 1 - rnd_pool.stats.curentropy);
	mutex_spin_exit(&rndpool_mtx);
	rnd_wakeup_readers();
	KT_EXPECT_EQ(sink_calls, 1);
	// 209 - 128 bits are left: above 80, the initial entropy is there.
	KT_EXPECT_EQ(rnd_pool.stats.curentropy, 81u);
	KT_EXPECT_EQ(rnd_initial_entropy, 1);
}

KTEST(rnd_adddata, data_are_credited_without_a_seed_and_mixed_with_one)
{
	boot();
	static rnddata_t rd;
	rd.len = 513;
	KT_EXPECT_EQ(rnd_add_user_data(&rd, true), EINVAL);
	rd.len = 100;
	rd.entropy = 1000;
	for (int i = 0; i < 100; i++)
		rd.data[i] = (uint8_t)(i * 3 + 1);
	uint32_t before = rnd_pool.stats.curentropy;
	KT_EXPECT_EQ(rnd_add_user_data(&rd, true), 0);
	KT_EXPECT_EQ(rnd_pool.stats.curentropy, before + 400);
	before = rnd_pool.stats.curentropy;
	KT_EXPECT_EQ(rnd_add_user_data(&rd, false), 0);
	KT_EXPECT_EQ(rnd_pool.stats.curentropy, before);

	// After a boot seed: mixed (the pool moves on), nothing credited.
	static rndsave_t rs;
	memset(&rs, 0x5a, sizeof(rs));
	rs.entropy = 100;
	SHA1_CTX s;
	SHA1Init(&s);
	SHA1Update(&s, (const uint8_t *)&rs.entropy, 4);
	SHA1Update(&s, rs.data, sizeof(rs.data));
	SHA1Final(rs.digest, &s);
	rnd_seed(&rs, sizeof(rs));
	KT_ASSERT_EQ(rnd_seeded, 1);
	before = rnd_pool.stats.curentropy;
	const uint32_t cursor = rnd_pool.cursor;
	KT_EXPECT_EQ(rnd_add_user_data(&rd, true), 0);
	KT_EXPECT_EQ(rnd_pool.cursor, (cursor + 25) % 128);
	KT_EXPECT_EQ(rnd_pool.stats.curentropy, before);
}

KTEST(rnd_cprng, a_generator_made_before_the_initial_entropy_reseeds_after_it)
{
	boot();
	cprng_init();
	KT_ASSERT_EQ(rnd_initial_entropy, 0);
	cprng_strong_t *c = cprng_strong_create("early", IPL_VM,
	    CPRNG_F_INITANY | CPRNG_F_REKEYANY);
	KT_ASSERT(c != nullptr);
	KT_EXPECT_EQ(c->entropy_serial, -1);
	// Too few good bytes at creation: output allowed, a reseed due.
	KT_EXPECT_EQ(c->drbg.reseed_counter, 0x40000000u);
	uint8_t out[32];
	KT_EXPECT_EQ(cprng_strong(c, out, sizeof(out), 0), sizeof(out));
	KT_EXPECT_EQ(c->entropy_serial, -1);

	// The statistical test after a weak rekey rejects about one good block
	// in a thousand: skipped here, since the verdict is not what is tested.
	mutex_spin_enter(&rndpool_mtx);
	rndpool_increment_entropy_count(&rnd_pool, 1000);
	mutex_spin_exit(&rndpool_mtx);
	rnd_wakeup_readers();
	KT_ASSERT_EQ(rnd_initial_entropy, 1);
	KT_EXPECT_EQ(cprng_strong(c, out, sizeof(out), CPRNG_F_NOTEST), sizeof(out));
	// Rekeyed at this first use: the counter starts again.
	KT_EXPECT_EQ(c->entropy_serial, 0);
	KT_EXPECT(c->drbg.reseed_counter < 4u);
	// A generator out of output rekeys at once from whatever the pool gives
	// and serves the request.
	cprng_strong_deplete(c);
	KT_EXPECT_EQ(cprng_strong(c, out, sizeof(out), CPRNG_F_NOTEST), sizeof(out));
	KT_EXPECT(c->drbg.reseed_counter < 0x1000u);
	cprng_strong_destroy(c);

	// A blocking generator without good bytes gives nothing when it may not wait.
	mutex_spin_enter(&rndpool_mtx);
	rnd_pool.stats.curentropy = 0;
	mutex_spin_exit(&rndpool_mtx);
	c = cprng_strong_create("hard", IPL_NONE, CPRNG_F_BLOCKING);
	KT_ASSERT(c != nullptr);
	KT_EXPECT_EQ(c->drbg.reseed_counter, 0x80000000u);
	KT_EXPECT_EQ(cprng_strong(c, out, 16, CPRNG_NONBLOCK), 0u);
	// The pending reseed is served once the pool can give 16 good bytes, at
	// the next wake-up of the pool's readers. The pool's own pass, scheduled
	// when the sink attached, may already have run on an empty pool, so the
	// wake-up a new sample brings is made here; that pass may instead be
	// serving the sink at this moment, hence the short wait.
	mutex_spin_enter(&rndpool_mtx);
	rndpool_increment_entropy_count(&rnd_pool, 1000);
	mutex_spin_exit(&rndpool_mtx);
	rnd_wakeup_readers();
	for (int i = 0; i < 100 && c->reseed.state != RSTATE_IDLE; i++)
		thread_sleep(1);
	KT_EXPECT_EQ(c->reseed.state, RSTATE_IDLE);
	KT_EXPECT_EQ(cprng_strong(c, out, 16, CPRNG_NONBLOCK), 16u);
	cprng_strong_destroy(c);
}

// A reseed is asked for once the generator's counter passes half its
// limit, and not before; a request is cut to the largest length; flags
// read back as set.
KTEST(rnd_cprng, reseed_asked_past_half_and_requests_cut_to_the_largest)
{
	boot();
	cprng_init();
	mutex_spin_enter(&rndpool_mtx);
	rnd_pool.stats.curentropy = 0;
	mutex_spin_exit(&rndpool_mtx);
	static const struct {
		uint32_t counter;
		bool asked;
	} cases[] = {
		{CPRNG_RESEED_HALF - 2, false},
		{CPRNG_RESEED_HALF - 1, false},
		{CPRNG_RESEED_HALF, true},
		{1, false},
	};
	uint8_t out[16];
	for (const auto &c : cases) {
		cprng_strong_t *g = cprng_strong_create("half", IPL_VM, CPRNG_F_INITANY);
		KT_ASSERT(g != nullptr);
		mutex_enter(&g->mtx);
		g->drbg.reseed_counter = c.counter;
		mutex_exit(&g->mtx);
		KT_EXPECT_EQ(cprng_strong(g, out, sizeof(out), 0), sizeof(out));
		// One generation counts one: past half from HALF on.
		KT_EXPECT_EQ(g->drbg.reseed_counter, c.counter + 1);
		KT_EXPECT_EQ(g->reseed.state != RSTATE_IDLE, c.asked);
		cprng_strong_destroy(g);	// a pending reseed is let go
	}
	cprng_strong_t *g = cprng_strong_create("long", IPL_VM, CPRNG_F_INITANY);
	KT_ASSERT(g != nullptr);
	static uint8_t big[CPRNG_MAX_LEN + 16];
	memset(big, 0xa5, sizeof(big));
	KT_EXPECT_EQ(cprng_strong(g, big, CPRNG_MAX_LEN + 1, 0), CPRNG_MAX_LEN);
	for (size_t i = CPRNG_MAX_LEN; i < sizeof(big); i++)
		KT_EXPECT_EQ(big[i], 0xa5);
	size_t same = 0;
	for (size_t i = CPRNG_MAX_LEN - 64; i < CPRNG_MAX_LEN; i++)
		same += big[i] == 0xa5;
	KT_EXPECT_LT(same, 8u);
	memset(big, 0xa5, sizeof(big));
	KT_EXPECT_EQ(cprng_strong(g, big, CPRNG_MAX_LEN, 0), CPRNG_MAX_LEN);
	KT_EXPECT_EQ(big[CPRNG_MAX_LEN], 0xa5);
	mutex_enter(&g->mtx);
	KT_EXPECT_EQ(cprng_strong_getflags(g), CPRNG_F_INITANY);
	cprng_strong_setflags(g, CPRNG_F_INITANY | CPRNG_F_BLOCKING);
	KT_EXPECT_EQ(cprng_strong_getflags(g), CPRNG_F_INITANY | CPRNG_F_BLOCKING);
	cprng_strong_setflags(g, CPRNG_F_REKEYANY);
	KT_EXPECT_EQ(cprng_strong_getflags(g), CPRNG_F_REKEYANY);
	mutex_exit(&g->mtx);
	// The kernel's own word: none before its generator exists.
	cprng_strong_t *saved = kern_cprng;
	kern_cprng = nullptr;
	KT_EXPECT_EQ(cprng_strong32(), 0u);
	kern_cprng = g;
	uint32_t any = 0;
	for (int i = 0; i < 4; i++)
		any |= cprng_strong32();
	KT_EXPECT_NE(any, 0u);
	kern_cprng = saved;
	cprng_strong_destroy(g);
	// No memory for a generator: none made.
	ktest_allocfail_nth(1);
	KT_EXPECT(cprng_strong_create("nomem", IPL_VM, CPRNG_F_INITANY) == nullptr);
	KT_EXPECT_EQ(ktest_allocfail_off(), 1u);
}

// Before the initial entropy every extraction first mixes in the
// counter and credits it one bit; after it, nothing is added. A sink is
// served only past 8 x (its length + 10) bits, not at it.
KTEST(rnd_sinks, the_counter_credited_before_the_initial_entropy_and_the_sink_bound)
{
	boot();
	mutex_spin_enter(&rndpool_mtx);
	rnd_pool.stats.curentropy = 40;
	mutex_spin_exit(&rndpool_mtx);
	rnd_initial_entropy = 0;
	uint8_t buf[4];
	KT_EXPECT_EQ(rnd_extract_data(buf, 0, RND_EXTRACT_ANY), 0u);
	KT_EXPECT_EQ(rnd_pool.stats.curentropy, 41u);
	KT_EXPECT_EQ(rnd_extract_data(buf, 0, RND_EXTRACT_ANY), 0u);
	KT_EXPECT_EQ(rnd_pool.stats.curentropy, 42u);
	rnd_initial_entropy = 1;
	KT_EXPECT_EQ(rnd_extract_data(buf, 0, RND_EXTRACT_ANY), 0u);
	KT_EXPECT_EQ(rnd_pool.stats.curentropy, 42u);
	// Four bytes taken: 32 bits off.
	KT_EXPECT_EQ(rnd_extract_data(buf, 4, RND_EXTRACT_ANY), 4u);
	KT_EXPECT_EQ(rnd_pool.stats.curentropy, 10u);

	static struct rndsink sink;
	mutex_init(&sink.mtx, MUTEX_DEFAULT, IPL_VM);
	sink.cb = sink_cb;
	sink.arg = &sink;
	sink.len = 4;
	sink.state = RSTATE_PENDING;
	mutex_enter(&sink.mtx);
	rndsink_attach(&sink);
	mutex_exit(&sink.mtx);
	thread_sleep(2);
	const int calls = sink_calls;
	mutex_spin_enter(&rndpool_mtx);
	rnd_pool.stats.curentropy = 8 * (4 + 10);
	mutex_spin_exit(&rndpool_mtx);
	rnd_wakeup_readers();
	KT_EXPECT_EQ(sink_calls, calls);
	KT_EXPECT_EQ(rnd_pool.stats.curentropy, 112u);
	mutex_spin_enter(&rndpool_mtx);
	rnd_pool.stats.curentropy = 8 * (4 + 10) + 1;
	mutex_spin_exit(&rndpool_mtx);
	rnd_wakeup_readers();
	KT_EXPECT_EQ(sink_calls, calls + 1);
	KT_EXPECT_EQ(rnd_pool.stats.curentropy, 113u - 32u);
}

// A hardware source whose test record cannot be had runs without the
// start-up test, and its samples still go in.
KTEST(rnd_sources, a_hardware_source_without_a_test_record)
{
	boot();
	static krndsource_t rs;
	ktest_allocfail_nth(1);
	rnd_attach_source(&rs, "norecord", RND_TYPE_RNG, 0);
	KT_EXPECT_EQ(ktest_allocfail_off(), 1u);
	KT_EXPECT(rs.test == nullptr);
	KT_EXPECT_EQ(rs.test_cnt, -1);
	static uint32_t w[64];
	for (int i = 0; i < 64; i++)
		w[i] = 0x9e3779b9u * (uint32_t)(i + 3);
	const uint32_t cursor = rnd_pool.cursor;
	static uint32_t words[sizeof(rnd_pool.pool) / 4];
	memcpy(words, rnd_pool.pool, sizeof(words));
	cold = 1;
	rnd_add_data(&rs, w, sizeof(w), 0);
	cold = 0;
	KT_EXPECT_EQ(rs.test_cnt, -1);
	KT_EXPECT_EQ(LIST_FIRST(&rnd_sources), &rs);
	// The sample's values and times went in: 128 words, the pool round once.
	KT_EXPECT_EQ(rnd_pool.cursor, cursor);
	KT_EXPECT(memcmp(words, rnd_pool.pool, sizeof(words)) != 0);
	// Not another source's test either.
	static krndsource_t disk;
	rnd_attach_source(&disk, "plaindisk", RND_TYPE_DISK, 0);
	KT_EXPECT(disk.test == nullptr);
	KT_EXPECT_EQ(disk.test_cnt, -1);
	rnd_detach_source(&disk);
	rnd_detach_source(&rs);
}

namespace {

// The change from a to b as a signed 32-bit difference, made non-negative.
uint32_t
distance(uint32_t a, uint32_t b)
{
	const int32_t d = (int32_t)(a - b);
	return d < 0 ? 0u - (uint32_t)d : (uint32_t)d;
}

// The interval from one sample's time to the next's: their distance, one
// more when the counter went back (or wrapped).
uint32_t
interval(uint32_t from, uint32_t to)
{
	return to >= from ? distance(from, to) : distance(to, from + 1);
}

} // namespace

// Each sample's estimate from the times the source kept, whatever the
// clock read: one bit when the interval, its change and the change of
// that are all nonzero, none otherwise; the history moves on by one.
KTEST(rnd_sources, timing_estimate_by_interval_and_its_changes)
{
	boot();
	static krndsource_t rs;
	rs.last_delta = rs.last_delta2 = rs.total = 77;
	rnd_attach_source(&rs, "deltas", RND_TYPE_DISK, 0);
	KT_EXPECT_EQ(rs.last_delta, 0u);
	KT_EXPECT_EQ(rs.last_delta2, 0u);
	KT_EXPECT_EQ(rs.total, 0u);
	// Histories set before a sample (the rest as the clock leaves them):
	// a time 1000 back with no earlier changes, a time in the future,
	// changes larger than the interval.
	static const struct {
		bool set;
		int32_t back;
		uint32_t d1, d2;
	} cases[] = {
		{false, 0, 0, 0}, {false, 0, 0, 0}, {false, 0, 0, 0},
		{true, 1000, 0, 0}, {false, 0, 0, 0}, {false, 0, 0, 0},
		{true, -5000, 7, 3}, {false, 0, 0, 0},
		{true, 400, 0xfffffff0u, 0x7ffffff0u}, {false, 0, 0, 0},
		{true, 1, 1, 1}, {false, 0, 0, 0}, {false, 0, 0, 0},
	};
	int credited = 0;
	for (const auto &c : cases) {
		if (c.set) {
			rs.last_time = rnd_counter() - (uint32_t)c.back;
			rs.last_delta = c.d1;
			rs.last_delta2 = c.d2;
		}
		const uint32_t t0 = rs.last_time, d1 = rs.last_delta, d2 = rs.last_delta2;
		const uint32_t total = rs.total;
		_rnd_add_uint32(&rs, 0x1234u);
		const uint32_t t = rs.last_time;
		const uint32_t delta = interval(t0, t);
		const uint32_t delta2 = distance(d1, delta);
		const uint32_t delta3 = distance(d2, delta2);
		KT_EXPECT_EQ(rs.last_delta, delta);
		KT_EXPECT_EQ(rs.last_delta2, delta2);
		const uint32_t bit = delta != 0 && delta2 != 0 && delta3 != 0 ? 1 : 0;
		KT_EXPECT_EQ(rs.total - total, bit);
		credited += (int)bit;
	}
	KT_EXPECT(credited > 0);
	rnd_detach_source(&rs);
}

// The pool's readers: a sink of no bytes is served only past 80 bits,
// which is also where the initial entropy is first declared.
KTEST(rnd_sinks, readers_woken_only_past_eighty_bits)
{
	boot();
	static struct rndsink sink;
	mutex_init(&sink.mtx, MUTEX_DEFAULT, IPL_VM);
	sink.cb = sink_cb;
	sink.arg = &sink;
	sink.len = 0;
	static const struct {
		uint32_t bits;
		bool served;
	} cases[] = {{79, false}, {80, false}, {81, true}};
	for (const auto &c : cases) {
		mutex_spin_enter(&rndpool_mtx);
		rnd_pool.stats.curentropy = c.bits;
		mutex_spin_exit(&rndpool_mtx);
		rnd_initial_entropy = 0;
		const int calls = sink_calls;
		sink.state = RSTATE_PENDING;
		mutex_enter(&sink.mtx);
		rndsink_attach(&sink);
		mutex_exit(&sink.mtx);
		thread_sleep(2);
		rnd_wakeup_readers();
		KT_EXPECT_EQ(sink_calls - calls, c.served ? 1 : 0);
		KT_EXPECT_EQ(rnd_initial_entropy, c.served ? 1 : 0);
		KT_EXPECT_EQ(rnd_pool.stats.curentropy, c.bits);
		if (!c.served)
			rndsink_detach(&sink);
	}
}

// The boot time goes into the pool at the first extraction, credited
// nothing.
KTEST(rnd_pool, boot_time_mixed_at_the_first_extraction_without_credit)
{
	boot();
	boottime.tv_sec = 1700000000;
	boottime.tv_nsec = 123456789;
	rnd_initial_entropy = 1;
	mutex_spin_enter(&rndpool_mtx);
	rnd_pool.stats.curentropy = 100;
	mutex_spin_exit(&rndpool_mtx);
	uint8_t buf[4];
	KT_EXPECT_EQ(rnd_extract_data(buf, 0, RND_EXTRACT_ANY), 0u);
	KT_EXPECT_EQ(rnd_pool.stats.curentropy, 100u);
	KT_EXPECT_EQ(rnd_extract_data(buf, 0, RND_EXTRACT_ANY), 0u);
	KT_EXPECT_EQ(rnd_pool.stats.curentropy, 100u);
	boottime.tv_sec = 0;
	boottime.tv_nsec = 0;
}

namespace {

// A boot seed handed over before the pool is set up, with its digest.
void
seed_before_init(uint32_t entropy)
{
	thread_boot();
	static rndsave_t rs;
	memset(&rs, 0x6b, sizeof(rs));
	rs.entropy = entropy;
	SHA1_CTX s;
	SHA1Init(&s);
	SHA1Update(&s, (const uint8_t *)&rs.entropy, 4);
	SHA1Update(&s, rs.data, sizeof(rs.data));
	SHA1Final(rs.digest, &s);
	KT_ASSERT_EQ(rnd_ready, 0);
	rnd_seed(&rs, sizeof(rs));
	KT_ASSERT_EQ(rnd_seeded, 1);
	KT_EXPECT_EQ(rnd_pool.stats.curentropy, 0u);
	rnd_init();
}

} // namespace

// A seed that came before the pool goes in when the pool is set up,
// credited at most half the pool; past 80 bits it is the initial entropy.
KTEST(rnd_seed, an_early_seed_of_80_bits_is_not_yet_the_initial_entropy)
{
	seed_before_init(80);
	KT_EXPECT_EQ(rnd_pool.stats.curentropy, 80u);
	KT_EXPECT_EQ(rnd_initial_entropy, 0);
}

KTEST(rnd_seed, an_early_seed_of_81_bits_is_the_initial_entropy)
{
	seed_before_init(81);
	KT_EXPECT_EQ(rnd_pool.stats.curentropy, 81u);
	KT_EXPECT_EQ(rnd_initial_entropy, 1);
}

KTEST(rnd_seed, an_early_seed_is_credited_half_the_pool_at_most)
{
	seed_before_init(5000);
	KT_EXPECT_EQ(rnd_pool.stats.curentropy, 2048u);
	KT_EXPECT_EQ(rnd_initial_entropy, 1);
	// Mixed once: a second set-up adds nothing.
	rnd_init();
	KT_EXPECT_EQ(rnd_pool.stats.curentropy, 2048u);
}

// Bits a sink handed over while the generator was busy are used at its
// next request past half its counter: the generator reseeded from them,
// its counter back at the start, its mark of the pool's fills taken.
KTEST(rnd_cprng, bits_left_by_a_busy_reseed_are_used_at_the_next_request)
{
	boot();
	cprng_init();
	cprng_strong_t *g = cprng_strong_create("bits", IPL_VM, CPRNG_F_INITANY);
	KT_ASSERT(g != nullptr);
	rnd_filled = 7;
	mutex_enter(&g->mtx);
	g->drbg.reseed_counter = CPRNG_RESEED_HALF;
	g->reseed.state = RSTATE_HASBITS;
	g->reseed.len = 16;
	memset(g->reseed.data, 0x5c, 16);
	mutex_exit(&g->mtx);
	uint8_t out[16];
	KT_EXPECT_EQ(cprng_strong(g, out, sizeof(out), 0), sizeof(out));
	KT_EXPECT_EQ(g->reseed.state, RSTATE_IDLE);
	KT_EXPECT_EQ(g->drbg.reseed_counter, 1u);
	KT_EXPECT_EQ(g->entropy_serial, 7);
	int left = 0;
	for (size_t i = 0; i < sizeof(g->reseed.data); i++)
		left += g->reseed.data[i] != 0;
	KT_EXPECT_EQ(left, 0);	// the bits are not kept
	cprng_strong_destroy(g);
}
