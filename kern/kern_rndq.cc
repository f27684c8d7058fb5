// Entropy sources, samples and sinks around the pool: sources batch
// (time stamp, value) pairs 64 to a sample so that interrupt handlers only
// store two words; full samples are queued and mixed in from a callout (at
// once while the system is cold); sinks waiting for good bytes are served
// after each pass.

#include "sys/rnd.h"
#include "sys/rndsink.h"
#include "sys/systm.h"
#include "sys/param.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "sys/callout.h"
#include "sys/pool.h"
#include "sys/kmem.h"
#include "sys/cpu.h"
#include "sys/intr.h"
#include "sys/time.h"
#include "sys/sha1.h"
#include "sys/initstep.h"
#include "sys/errno.h"
#include "lib/libkern/libkern.h"

// Data enters through a source's own partly filled sample, which is written without a lock, so
// calls for one source must not overlap. A full sample moves to rnd_samples under rnd_mtx;
// rnd_process_events drains that queue, tests the output of RNG sources, mixes the samples into
// rnd_pool under rndpool_mtx and then serves the sinks. rnd_mtx is dropped before rndpool_mtx is
// taken, while rndsink_mtx nests inside rndpool_mtx. A boot seed may arrive before or after
// rnd_init, and whichever of the two runs second mixes it.
rndpool_t rnd_pool;
kmutex_t rndpool_mtx;
int rnd_ready;
int rnd_initial_entropy;
int rnd_seeded;
struct rndsource_head rnd_sources = {nullptr};

namespace {

SIMPLEQ_HEAD(rnd_sampleq, rnd_sample_t);
TAILQ_HEAD(rndsink_head, rndsink);

kmutex_t rnd_mtx;		// sample queue, pending mark, detach
kmutex_t rndsink_mtx;		// the sink list
rnd_sampleq rnd_samples = {nullptr, &rnd_samples.sqh_first};
rndsink_head rnd_sinks = {nullptr, &rnd_sinks.tqh_first};
int rnd_timeout_pending;
callout_t rnd_callout;
kcondvar_t rndpool_cv;
pool_cache_t rnd_mempc;
// Points at boot_seed while a verified seed waits to be mixed, and is null otherwise.
rndsave_t *boot_rsp;
rndsave_t boot_seed;
bool rnd_boottime_mixed;
[[maybe_unused]] bool rnd_tested;
// Becomes the owner of queued samples whose real source has been detached; its NO_COLLECT flag
// gets them freed unmixed.
krndsource_t rnd_source_no_collect;

// What a source detached from soft-interrupt context leaves to be freed
// by the next thread-context attach or detach.
rnd_sampleq rnd_deferred = {nullptr, &rnd_deferred.sqh_first};
rngtest_t *rnd_deferred_tests[8];

uint32_t
min_u32(uint32_t a, uint32_t b)
{
	return a < b ? a : b;
}

rnd_sample_t *
rnd_sample_allocate(krndsource_t *source, int flags)
{
	rnd_sample_t *c = (rnd_sample_t *)pool_cache_get(rnd_mempc, flags);
	if (c == nullptr)
		return nullptr;
	c->source = source;
	c->cursor = 0;
	c->entropy = 0;
	return c;
}

void
rnd_sample_free(rnd_sample_t *c)
{
	// Cleared before it goes back to the cache, so raw samples do not linger in free memory.
	memset(c, 0, sizeof(*c));
	pool_cache_put(rnd_mempc, c);
}

void
rnd_free_deferred(void)
{
	rnd_sampleq q = {nullptr, &q.sqh_first};
	rngtest_t *tests[8];
	// Both deferred lists are only emptied under the spin mutex; the freeing itself happens after
	// it is released.
	mutex_spin_enter(&rnd_mtx);
	while (rnd_sample_t *s = SIMPLEQ_FIRST(&rnd_deferred)) {
		SIMPLEQ_REMOVE_HEAD(&rnd_deferred, next);
		SIMPLEQ_INSERT_TAIL(&q, s, next);
	}
	memcpy(tests, rnd_deferred_tests, sizeof(tests));
	memset(rnd_deferred_tests, 0, sizeof(rnd_deferred_tests));
	mutex_spin_exit(&rnd_mtx);
	while (rnd_sample_t *s = SIMPLEQ_FIRST(&q)) {
		SIMPLEQ_REMOVE_HEAD(&q, next);
		rnd_sample_free(s);
	}
	for (rngtest_t *t : tests)
		if (t != nullptr) {
			memset(t, 0, sizeof(*t));
			kmem_free(t, sizeof(*t));
		}
}

void
rnd_schedule_process(void)
{
	// Entered with rnd_mtx held.
	if (rnd_timeout_pending)
		return;
	// However many samples or sinks ask for a pass, one callout is outstanding at a time.
	rnd_timeout_pending = 1;
	callout_schedule(&rnd_callout, 1);
}

void rnd_process_events(void);

// The one-time self-test of the pool, in the builds with diagnostics.
void
rnd_test_pool(void)
{
#ifdef DIAGNOSTIC
	// Set only after a pass succeeds, so a failed allocation here means the test is tried again at
	// the next extraction.
	if (rnd_tested)
		return;
	rngtest_t *kat = (rngtest_t *)kmem_zalloc(sizeof(rngtest_t), KM_NOSLEEP);
	uint8_t *copy = (uint8_t *)kmem_zalloc(sizeof(kat->rt_b), KM_NOSLEEP);
	if (kat == nullptr || copy == nullptr) {
		if (kat != nullptr)
			kmem_free(kat, sizeof(*kat));
		if (copy != nullptr)
			kmem_free(copy, sizeof(kat->rt_b));
		return;
	}
	// Read before the test extracts anything, since extraction debits the estimate; the tested
	// bytes are later mixed back in with this credit.
	const uint32_t entropy = rndpool_get_entropy_count(&rnd_pool);
	for (;;) {
		if (rndpool_extract_data(&rnd_pool, kat->rt_b, sizeof(kat->rt_b), RND_EXTRACT_ANY) !=
		    sizeof(kat->rt_b))
			panic("rnd: could not get bits for statistical test");
		memcpy(copy, kat->rt_b, sizeof(kat->rt_b));
		strlcpy(kat->rt_name, "entropy pool", sizeof(kat->rt_name));
		if (rngtest(kat) == 0)
			break;
		printf("rnd: WARNING, ENTROPY POOL FAILED STATISTICAL TEST!\n");
	}
	memset(kat, 0, sizeof(*kat));
	rndpool_add_data(&rnd_pool, copy, sizeof(kat->rt_b), entropy);
	memset(copy, 0, sizeof(kat->rt_b));
	kmem_free(kat, sizeof(*kat));
	kmem_free(copy, sizeof(kat->rt_b));
	rnd_tested = true;
#endif
}

// A good seed record's bytes, with its estimate capped at half the pool.
void
rnd_mix_seed(rndsave_t *rsp)
{
	rndpool_add_data(&rnd_pool, rsp->data, sizeof(rsp->data),
	    min_u32(rsp->entropy, RND_POOLBITS / 2));
}

} // namespace

uint32_t
rnd_counter(void)
{
	// Callers may come before rnd_init and then get a time stamp of 0.
	if (!rnd_ready)
		return 0;
	struct timeval tv;
	microtime(&tv);
	// Microseconds cut to 32 bits, so the counter wraps about every 4295 seconds, or 71 minutes.
	return (uint32_t)((uint64_t)tv.tv_sec * 1000000 + (uint64_t)tv.tv_usec);
}

void
rnd_init(void)
{
	if (rnd_ready)
		return;
	mutex_init(&rnd_mtx, MUTEX_SPIN, IPL_VM);
	mutex_init(&rndsink_mtx, MUTEX_SPIN, IPL_VM);
	mutex_init(&rndpool_mtx, MUTEX_SPIN, IPL_VM);
	callout_init(&rnd_callout, CALLOUT_MPSAFE);
	callout_setfunc(&rnd_callout, rnd_timeout, nullptr);
	SIMPLEQ_INIT(&rnd_samples);
	TAILQ_INIT(&rnd_sinks);
	LIST_INIT(&rnd_sources);
	rndpool_init(&rnd_pool);
	cv_init(&rndpool_cv, "rndread");
	rnd_mempc = pool_cache_init(sizeof(rnd_sample_t), 0, 0, 0, "rndsample", nullptr, IPL_VM,
	    nullptr, nullptr, nullptr);
	// Bounds the memory held in samples; at the limit a PR_NOWAIT allocation fails and
	// rnd_add_data_ts drops its input.
	pool_cache_sethardlimit(rnd_mempc, RND_POOLCACHE_MAX, nullptr, 0);
	strlcpy(rnd_source_no_collect.name, "NoCollect", sizeof(rnd_source_no_collect.name));
	rnd_source_no_collect.flags = RND_FLAG_NO_COLLECT | RND_FLAG_NO_ESTIMATE;
	rnd_source_no_collect.test_cnt = -1;
	rnd_ready = 1;

	// A seed accepted before the pool was set up has been waiting in boot_seed. It is wiped once
	// mixed, so that it does not stay in memory.
	if (boot_rsp != nullptr) {
		mutex_spin_enter(&rndpool_mtx);
		rnd_mix_seed(boot_rsp);
		if (rndpool_get_entropy_count(&rnd_pool) > 8 * RND_ENTROPY_THRESHOLD)
			rnd_initial_entropy = 1;
		mutex_spin_exit(&rndpool_mtx);
		memset(boot_rsp, 0, sizeof(*boot_rsp));
		boot_rsp = nullptr;
	}
}
INIT_STEP(rnd_init);

void
rnd_seed(void *base, size_t len)
{
	if (len != sizeof(rndsave_t)) {
		printf("rnd: bad seed length %d\n", (int)len);
		return;
	}
	rndsave_t *rsp = (rndsave_t *)base;
	SHA1_CTX s;
	uint8_t digest[SHA1_DIGEST_LENGTH];
	// The checksum covers the entropy field as well as the data, so a record with an altered
	// estimate is rejected too.
	SHA1Init(&s);
	SHA1Update(&s, (const uint8_t *)&rsp->entropy, sizeof(rsp->entropy));
	SHA1Update(&s, rsp->data, sizeof(rsp->data));
	SHA1Final(digest, &s);
	if (memcmp(digest, rsp->digest, sizeof(digest)) != 0) {
		printf("rnd: bad seed checksum\n");
		return;
	}
	// Copied so that a seed waiting for rnd_init does not depend on the caller's buffer.
	memcpy(&boot_seed, rsp, sizeof(boot_seed));
	boot_rsp = &boot_seed;
	// From here on rnd_add_user_data mixes its input without crediting it.
	rnd_seeded = 1;
	if (rnd_ready) {
		mutex_spin_enter(&rndpool_mtx);
		rnd_mix_seed(boot_rsp);
		mutex_spin_exit(&rndpool_mtx);
		memset(boot_rsp, 0, sizeof(*boot_rsp));
		boot_rsp = nullptr;
	}
}

void
rnd_attach_source(krndsource_t *rs, const char *name, uint32_t type, uint32_t flags)
{
	if (!cpu_softintr_p())
		rnd_free_deferred();
	const uint32_t ts = rnd_counter();
	strlcpy(rs->name, name, sizeof(rs->name));
	rs->last_time = ts;
	rs->last_delta = 0;
	rs->last_delta2 = 0;
	rs->total = 0;
	if (type == RND_TYPE_NET)
		flags |= RND_FLAG_NO_COLLECT | RND_FLAG_NO_ESTIMATE;
	if (type == RND_TYPE_RNG) {
		rs->test = (rngtest_t *)kmem_zalloc(sizeof(rngtest_t), KM_NOSLEEP);
		// test_cnt is the number of bytes gathered so far for the statistical test; -1 means no
		// test is running, here because the buffer could not be allocated.
		rs->test_cnt = rs->test != nullptr ? 0 : -1;
	} else {
		rs->test = nullptr;
		rs->test_cnt = -1;
	}
	rs->type = type;
	rs->flags = flags;
	// Done before the spin mutex is taken, because a PR_WAITOK allocation may sleep.
	rs->state = rnd_sample_allocate(rs, PR_WAITOK);

	mutex_spin_enter(&rndpool_mtx);
	LIST_INSERT_HEAD(&rnd_sources, rs, list);
	rndpool_add_data(&rnd_pool, &ts, sizeof(ts), 1);
	mutex_spin_exit(&rndpool_mtx);
}

void
rnd_detach_source(krndsource_t *source)
{
	mutex_spin_enter(&rnd_mtx);
	LIST_REMOVE(source, list);
	rnd_sample_t *s;
	// Queued samples keep a pointer to their source, which the caller may free after this returns,
	// so they are handed to rnd_source_no_collect.
	SIMPLEQ_FOREACH(s, &rnd_samples, next)
		if (s->source == source)
			s->source = &rnd_source_no_collect;
	if (cpu_softintr_p()) {
		// No freeing here: the next thread-context call frees them.
		if (source->state != nullptr)
			SIMPLEQ_INSERT_TAIL(&rnd_deferred, source->state, next);
		if (source->test != nullptr) {
			for (rngtest_t *&t : rnd_deferred_tests)
				if (t == nullptr) {
					t = source->test;
					source->test = nullptr;
					break;
				}
		}
		source->state = nullptr;
		source->test = nullptr;	// a full table leaks it rather than free here
		mutex_spin_exit(&rnd_mtx);
		return;
	}
	mutex_spin_exit(&rnd_mtx);
	// A partly filled sample is thrown away here; its words never reach the pool.
	if (source->state != nullptr) {
		rnd_sample_free(source->state);
		source->state = nullptr;
	}
	if (source->test != nullptr) {
		memset(source->test, 0, sizeof(*source->test));
		kmem_free(source->test, sizeof(*source->test));
		source->test = nullptr;
	}
	rnd_free_deferred();
}

void
_rnd_add_uint32(krndsource_t *rs, uint32_t val)
{
	if (rs->flags & RND_FLAG_NO_COLLECT)
		return;
	const uint32_t ts = rnd_counter();
	uint32_t entropy = 0;
	// One bit is credited only if the first, second and third differences of the time stamps are
	// all nonzero. With last_time 1000, last_delta 10 and last_delta2 4, an event at 1025 gives
	// 25, 15 and 11, so 1 bit; an event at 1010 gives a second difference of 0, so none.
	if ((rs->flags & RND_FLAG_NO_ESTIMATE) == 0) {
		// Signed 32-bit distances made non-negative, as the history keeps them.
		int32_t delta = ts < rs->last_time ? (int32_t)(ts - rs->last_time - 1)
		    : (int32_t)(rs->last_time - ts);
		delta = delta < 0 ? (int32_t)(0u - (uint32_t)delta) : delta;
		int32_t delta2 = (int32_t)(rs->last_delta - (uint32_t)delta);
		delta2 = delta2 < 0 ? (int32_t)(0u - (uint32_t)delta2) : delta2;
		int32_t delta3 = (int32_t)(rs->last_delta2 - (uint32_t)delta2);
		delta3 = delta3 < 0 ? (int32_t)(0u - (uint32_t)delta3) : delta3;
		rs->last_time = ts;
		rs->last_delta = (uint32_t)delta;
		rs->last_delta2 = (uint32_t)delta2;
		entropy = delta != 0 && delta2 != 0 && delta3 != 0 ? 1 : 0;
	}
	rnd_add_data_ts(rs, &val, sizeof(val), entropy, ts);
}

void
rnd_add_data(krndsource_t *rs, const void *data, uint32_t len, uint32_t entropy)
{
	rnd_add_data_ts(rs, data, len, entropy, rnd_counter());
}

void
rnd_add_data_ts(krndsource_t *rs, const void *data, uint32_t len, uint32_t entropy, uint32_t ts)
{
	if (rs->flags & RND_FLAG_NO_COLLECT)
		return;
	rnd_sampleq done = {nullptr, &done.sqh_first};
	const uint8_t *p = (const uint8_t *)data;
	rnd_sample_t *state = nullptr;
	// Only whole words are taken: of 10 bytes, two words are stored and the last 2 bytes are
	// ignored.
	for (uint32_t i = 0; i < len / 4; i++, p += 4) {
		state = rs->state;
		if (state == nullptr) {
			state = rnd_sample_allocate(rs, PR_NOWAIT);
			// With no sample to be had, the samples filled during this call are freed too and none
			// of the call's entropy is credited.
			if (state == nullptr) {
				while (rnd_sample_t *s = SIMPLEQ_FIRST(&done)) {
					SIMPLEQ_REMOVE_HEAD(&done, next);
					rnd_sample_free(s);
				}
				return;
			}
			rs->state = state;
		}
		uint32_t w;
		memcpy(&w, p, 4);
		state->ts[state->cursor] = ts;
		state->values[state->cursor] = w;
		state->cursor++;
		if (state->cursor == (int)RND_SAMPLE_COUNT) {
			// Full samples gather on a local queue, so rnd_mtx is taken at most once per call, and
			// not at all when no sample fills up.
			SIMPLEQ_INSERT_HEAD(&done, state, next);
			rs->state = nullptr;
		}
	}
	// The whole estimate goes to the last sample touched, which is still private even if full.
	// With 60 slots used, 6 words put four in the first sample and two in the next, and the second
	// carries the credit. Input shorter than a word leaves state null and credits nothing.
	if (state != nullptr) {
		state->entropy += (int)entropy;
		rs->total += entropy;
	}
	if (SIMPLEQ_EMPTY(&done))
		return;

	mutex_spin_enter(&rnd_mtx);
	while (rnd_sample_t *s = SIMPLEQ_FIRST(&done)) {
		SIMPLEQ_REMOVE_HEAD(&done, next);
		SIMPLEQ_INSERT_HEAD(&rnd_samples, s, next);
	}
	if (cold)
		rnd_process_events();	// drops rnd_mtx
	else {
		rnd_schedule_process();
		mutex_spin_exit(&rnd_mtx);
	}
}

namespace {

// Entered with rnd_mtx held, which it drops.
void
rnd_process_events(void)
{
	rnd_sampleq q = {nullptr, &q.sqh_first};
	rnd_sampleq df = {nullptr, &df.sqh_first};
	krndsource_t *badsource = nullptr;

	// q collects the samples to mix and df those to free. Emptying the shared queue first lets
	// rnd_mtx go before the slower testing and mixing.
	while (rnd_sample_t *s = SIMPLEQ_FIRST(&rnd_samples)) {
		SIMPLEQ_REMOVE_HEAD(&rnd_samples, next);
		if (s->source->flags & RND_FLAG_NO_COLLECT)
			SIMPLEQ_INSERT_TAIL(&df, s, next);
		else
			SIMPLEQ_INSERT_TAIL(&q, s, next);
	}
	mutex_spin_exit(&rnd_mtx);

	mutex_spin_enter(&rndpool_mtx);
	while (rnd_sample_t *s = SIMPLEQ_FIRST(&q)) {
		krndsource_t *source = s->source;
		if (source->type == RND_TYPE_RNG) {
			// The first 32 values are compared with the last 32; a generator that repeats itself
			// like this is detached.
			if (memcmp(s->values, s->values + RND_SAMPLE_COUNT / 2,
			    sizeof(s->values) / 2) == 0) {
				printf("rnd: source \"%s\" failed continuous-output test.\n",
				    source->name);
				printf("rnd: detaching source \"%s\".", source->name);
				badsource = source;
				break;
			}
			if (source->test_cnt != -1 && source->test != nullptr) {
				// The copy is cut to what the test buffer still lacks: with 100 bytes of room,
				// only 100 of the sample's 256 are taken.
				const uint32_t room = (uint32_t)(sizeof(source->test->rt_b) -
				    (size_t)source->test_cnt);
				const uint32_t n = min_u32(room, sizeof(s->values));
				memcpy(source->test->rt_b + source->test_cnt, s->values, n);
				source->test_cnt += (int)n;
				if (source->test_cnt == (int)sizeof(source->test->rt_b)) {
					strlcpy(source->test->rt_name, source->name,
					    sizeof(source->test->rt_name));
					if (rngtest(source->test) != 0) {
						printf("rnd: source \"%s\" failed statistical test.",
						    source->name);
						printf("rnd: detaching source \"%s\".", source->name);
						badsource = source;
						break;
					}
					// A source that passes is not tested statistically again, though the repeat
					// check above goes on for each sample.
					source->test_cnt = -1;
					memset(source->test, 0, sizeof(*source->test));
				}
			}
		}
		SIMPLEQ_REMOVE_HEAD(&q, next);
		// The sample's estimate is credited once, with the time stamps; the values go in with 0 so
		// that it is not counted twice.
		rndpool_add_data(&rnd_pool, s->values, sizeof(s->values), 0);
		rndpool_add_data(&rnd_pool, s->ts, sizeof(s->ts), (uint32_t)s->entropy);
		SIMPLEQ_INSERT_TAIL(&df, s, next);
	}
	mutex_spin_exit(&rndpool_mtx);

	// Detaching takes rnd_mtx, so it waits until rndpool_mtx is released. The failed sample is
	// still at the head of q, and it and all behind it, whatever their source, are freed unmixed.
	if (badsource != nullptr) {
		rnd_detach_source(badsource);
		while (rnd_sample_t *s = SIMPLEQ_FIRST(&q)) {
			SIMPLEQ_REMOVE_HEAD(&q, next);
			SIMPLEQ_INSERT_TAIL(&df, s, next);
		}
	}
	while (rnd_sample_t *s = SIMPLEQ_FIRST(&df)) {
		SIMPLEQ_REMOVE_HEAD(&df, next);
		rnd_sample_free(s);
	}
	rnd_wakeup_readers();
}

} // namespace

void
rnd_timeout(void *)
{
	mutex_spin_enter(&rnd_mtx);
	// Cleared under the same hold of rnd_mtx that drains the queue, so a sample queued later
	// schedules a new callout instead of being stranded.
	rnd_timeout_pending = 0;
	rnd_process_events();
}

void
rnd_wakeup_readers(void)
{
	TAILQ_HEAD(, rndsink) sunk = TAILQ_HEAD_INITIALIZER(sunk);

	mutex_spin_enter(&rndpool_mtx);
	if (rndpool_get_entropy_count(&rnd_pool) < 8 * RND_ENTROPY_THRESHOLD) {
		mutex_spin_exit(&rndpool_mtx);
		return;
	}
	mutex_spin_enter(&rndsink_mtx);
	struct rndsink *sink, *tsink;
	TAILQ_FOREACH_SAFE(sink, &rnd_sinks, tailq, tsink) {
		// Only tried, since spin mutexes are held here and must not wait on a sink's owner; a busy
		// sink stays listed for a later pass.
		if (!mutex_tryenter(&sink->mtx))
			continue;
		// The margin over the sink's own length keeps the estimate above the extraction limit to
		// the last block, so a RND_EXTRACT_GOOD request cannot come up short. A 32-byte sink needs
		// more than 256 bits on top of that limit.
		if (rndpool_get_entropy_count(&rnd_pool) >
		    8 * ((uint32_t)sink->len + RND_ENTROPY_THRESHOLD)) {
			if (rndpool_extract_data(&rnd_pool, sink->data, (uint32_t)sink->len,
			    RND_EXTRACT_GOOD) != sink->len)
				panic("could not extract estimated entropy from pool");
			sink->state = RSTATE_HASBITS;
			// Served sinks move to a private list with sink->mtx still held, so their callbacks
			// run after the spin mutexes are released but under the sink's own lock.
			TAILQ_REMOVE(&rnd_sinks, sink, tailq);
			TAILQ_INSERT_HEAD(&sunk, sink, tailq);
		} else
			mutex_exit(&sink->mtx);
	}
	mutex_spin_exit(&rndsink_mtx);
	if (rndpool_get_entropy_count(&rnd_pool) > 8 * RND_ENTROPY_THRESHOLD)
		rnd_initial_entropy = 1;
	mutex_spin_exit(&rndpool_mtx);

	TAILQ_FOREACH_SAFE(sink, &sunk, tailq, tsink) {
		(*sink->cb)(sink->arg);
		TAILQ_REMOVE(&sunk, sink, tailq);
		mutex_exit(&sink->mtx);
	}
}

void
rndsink_attach(struct rndsink *rs)
{
	mutex_spin_enter(&rndsink_mtx);
	TAILQ_INSERT_TAIL(&rnd_sinks, rs, tailq);
	mutex_spin_exit(&rndsink_mtx);
	// Without this a sink attached while the pool already holds enough would wait for the next
	// full sample.
	mutex_spin_enter(&rnd_mtx);
	rnd_schedule_process();
	mutex_spin_exit(&rnd_mtx);
}

void
rndsink_detach(struct rndsink *rs)
{
	mutex_spin_enter(&rndsink_mtx);
	struct rndsink *sink;
	// A sink that has been served is no longer listed, and unlinking it a second time would
	// corrupt the queue, so it is looked up first.
	TAILQ_FOREACH(sink, &rnd_sinks, tailq)
		if (sink == rs) {
			TAILQ_REMOVE(&rnd_sinks, rs, tailq);
			break;
		}
	mutex_spin_exit(&rndsink_mtx);
}

int
rnd_add_user_data(const rnddata_t *rnddata, bool estimate_allowed)
{
	// len comes from the caller, and a larger value would make the pool read past the data array.
	if (rnddata->len > sizeof(rnddata->data))
		return EINVAL;
	// With a boot seed handed over the data are still mixed, but credit
	// nothing: the seed's estimate already counts for the boot.
	uint32_t estimate = 0;
	if (!rnd_seeded && estimate_allowed) {
		estimate = min_u32(rnddata->entropy, RND_POOLBITS / 2);
		// At most 4 bits per byte are believed: 32 bytes claiming 200 bits are credited with 128,
		// if half the pool allows that much.
		estimate = min_u32(estimate, 4 * rnddata->len);
	}
	mutex_spin_enter(&rndpool_mtx);
	rndpool_add_data(&rnd_pool, rnddata->data, rnddata->len, estimate);
	mutex_spin_exit(&rndpool_mtx);
	rnd_wakeup_readers();
	return 0;
}

// The caller must hold rndpool_mtx. As with the pool's own extraction, the count returned may be
// below len unless flags is 0.
uint32_t
rnd_extract_data_locked(void *p, uint32_t len, uint32_t flags)
{
	if (!rnd_boottime_mixed) {
		rnd_boottime_mixed = true;
		if (boottime.tv_sec != 0) {
			// Seconds and nanoseconds are copied into a packed 12-byte buffer, so no structure
			// padding gets mixed in.
			uint8_t bt[12];
			const int64_t sec = boottime.tv_sec;
			const int32_t nsec = (int32_t)boottime.tv_nsec;
			memcpy(bt, &sec, 8);
			memcpy(bt + 8, &nsec, 4);
			rndpool_add_data(&rnd_pool, bt, sizeof(bt), 0);
		}
	}
	// Until the pool has once passed the threshold, each extraction first adds the current counter
	// for 1 bit.
	if (!rnd_initial_entropy) {
		const uint32_t c = rnd_counter();
		rndpool_add_data(&rnd_pool, &c, sizeof(c), 1);
	}
	rnd_test_pool();
	return rndpool_extract_data(&rnd_pool, p, len, flags);
}

uint32_t
rnd_extract_data(void *p, uint32_t len, uint32_t flags)
{
	mutex_spin_enter(&rndpool_mtx);
	const uint32_t got = rnd_extract_data_locked(p, len, flags);
	mutex_spin_exit(&rndpool_mtx);
	return got;
}
