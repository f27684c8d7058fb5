// Kernel strong random generators. Output never comes straight from the
// pool: each generator is a CTR DRBG keyed from it, and asks for a reseed
// through an entropy sink once half its counter is used or the pool has
// overflowed since its last reseed.
//
// Locking: the generator's mtx and its sink's mtx are never waited for
// while the other is held; each side only tries the other, and a blocked
// reader's 100 ms timed wait covers a callback that found mtx busy.

#include "sys/cprng.h"
#include "sys/rnd.h"
#include "sys/systm.h"
#include "sys/param.h"
#include "sys/kmem.h"
#include "sys/time.h"
#include "sys/timevar.h"
#include "sys/errno.h"
#include "sys/poll.h"
#include "sys/event.h"
#include "sys/initstep.h"
#include "lib/libkern/libkern.h"

namespace {

// Hands out random bytes from per-consumer generators and keeps them keyed. cprng_strong generates
// under mtx; when a new key is needed it either rekeys at once from whatever the pool has, or
// requests bits through the sink and then waits or returns 0. The sink goes from idle to pending
// to holding bits, and cprng_strong_doreseed returns it to idle, whether the pool's callback, the
// scheduling function or a waiting reader gets there. entropy_serial records rnd_filled at that
// reseed, with -1 marking a generator created before the pool had its initial entropy.
uint32_t
cprng_counter(void)
{
	if (cold)
		return 0;
	struct timeval tv;
	microtime(&tv);
	return (uint32_t)((uint64_t)tv.tv_sec * 1000000 + (uint64_t)tv.tv_usec);
}

// Returns how many bytes were of good quality, not how many were written. If 10 of 16 are good,
// the other 6 are requested at key + 10 from any source and the result is 10, which callers
// compare with the key length.
size_t
cprng_entropy_try(uint8_t *key, size_t keylen)
{
	const uint32_t r = rnd_extract_data(key, (uint32_t)keylen, RND_EXTRACT_GOOD);
	if (r < keylen)
		(void)rnd_extract_data(key + r, (uint32_t)(keylen - r), RND_EXTRACT_ANY);
	return r;
}

// Needs both the generator's mtx and the sink's mtx, as it consumes the sink's bytes and changes
// the generator.
void
cprng_strong_doreseed(cprng_strong_t *c)
{
	const uint32_t cc = cprng_counter();
	if (nist_ctr_drbg_reseed(&c->drbg, c->reseed.data, (int)c->reseed.len, &cc, sizeof(cc)))
		panic("cprng %s: nist_ctr_drbg_reseed failed.", c->name);
	// The seed bytes are erased once used, and the idle state lets the next request attach the
	// sink again.
	memset(c->reseed.data, 0, sizeof(c->reseed.data));
	c->reseed.state = RSTATE_IDLE;
	c->entropy_serial = (int)rnd_filled;
	// The condition variable exists only for blocking generators, so the flag must be checked
	// before each use.
	if (c->flags & CPRNG_F_BLOCKING)
		cv_broadcast(&c->cv);
	selnotify(&c->selq, POLLIN | POLLRDNORM, NOTE_SUBMIT);
}

// The pool's callback: the sink's mtx is held and the sink is served.
void
cprng_strong_reseed(void *arg)
{
	cprng_strong_t *c = (cprng_strong_t *)arg;
	// If mtx is busy the bytes stay in the sink. The broadcast wakes a blocked reader, which picks
	// them up itself; without one, the next scheduling call finds them.
	if (mutex_tryenter(&c->mtx)) {
		cprng_strong_doreseed(c);
		mutex_exit(&c->mtx);
	} else if (c->flags & CPRNG_F_BLOCKING)
		cv_broadcast(&c->cv);
}

// With mtx held.
void
cprng_strong_sched_reseed(cprng_strong_t *c)
{
	// A busy sink means the pool may be serving it right now, so the request is dropped rather
	// than waited for.
	if (!mutex_tryenter(&c->reseed.mtx))
		return;
	switch (c->reseed.state) {
	case RSTATE_IDLE:
		c->reseed.state = RSTATE_PENDING;
		c->reseed.len = NIST_BLOCK_OUTLEN_BYTES;
		rndsink_attach(&c->reseed);
		break;
	case RSTATE_PENDING:
		// The pool has overflowed since the last reseed while this request was still waiting, so
		// the sink is queued afresh.
		if (rnd_filled != (unsigned)c->entropy_serial) {
			rndsink_detach(&c->reseed);
			rndsink_attach(&c->reseed);
		}
		break;
	// A callback delivered the bytes but could not take mtx; both mutexes are held here, so they
	// are used now.
	case RSTATE_HASBITS:
		cprng_strong_doreseed(c);
		break;
	default:
		panic("cprng %s: bad reseed state %d", c->name, c->reseed.state);
	}
	mutex_exit(&c->reseed.mtx);
}

#ifdef DIAGNOSTIC
// The output of a generator rekeyed from whatever the pool gave.
bool
cprng_strong_rngtest(cprng_strong_t *c)
{
	// The allocation must not sleep because mtx is held. Without memory the test is skipped and
	// counts as passed.
	rngtest_t *rt = (rngtest_t *)kmem_zalloc(sizeof(*rt), KM_NOSLEEP);
	if (rt == nullptr)
		return true;
	strlcpy(rt->rt_name, c->name, sizeof(rt->rt_name));
	if (nist_ctr_drbg_generate(&c->drbg, rt->rt_b, sizeof(rt->rt_b), nullptr, 0))
		panic("cprng %s: nist_ctr_drbg_generate failed!", c->name);
	const bool ok = rngtest(rt) == 0;
	if (!ok) {
		printf("cprng %s: failed statistical RNG test.\n", c->name);
		c->drbg.reseed_counter = 0x80000000u;
	}
	// The tested bytes are real generator output, so they are wiped before the memory is returned.
	memset(rt, 0, sizeof(*rt));
	kmem_free(rt, sizeof(*rt));
	return ok;
}
#endif

} // namespace

void
cprng_init(void)
{
	nist_ctr_initialize();
}
INIT_STEP(cprng_init);

// Returns null when memory is short, since the allocation does not sleep; other failures panic.
// The sink is set up but not attached until a reseed is scheduled.
cprng_strong_t *
cprng_strong_create(const char *name, int ipl, int flags)
{
	const uint32_t cc = cprng_counter();
	cprng_strong_t *c = (cprng_strong_t *)kmem_zalloc(sizeof(*c), KM_NOSLEEP);
	if (c == nullptr)
		return nullptr;
	c->flags = flags;
	strlcpy(c->name, name, sizeof(c->name));
	c->reseed.state = RSTATE_IDLE;
	c->reseed.cb = cprng_strong_reseed;
	c->reseed.arg = c;
	// The value -1 makes the first cprng_strong call after initial entropy arrives ask for a
	// reseed instead of using the early key.
	c->entropy_serial = rnd_initial_entropy ? (int)rnd_filled : -1;
	mutex_init(&c->reseed.mtx, MUTEX_DEFAULT, IPL_VM);
	strlcpy(c->reseed.name, name, sizeof(c->reseed.name));
	mutex_init(&c->mtx, MUTEX_DEFAULT, ipl);
	if (c->flags & CPRNG_F_BLOCKING)
		cv_init(&c->cv, c->name);
	selinit(&c->selq);

	uint8_t key[NIST_KEYLEN_BYTES];
	const size_t r = cprng_entropy_try(key, sizeof(key));
	if (nist_ctr_drbg_instantiate(&c->drbg, key, sizeof(key), &cc, sizeof(cc), c->name,
	    (int)sizeof(c->name)))
		panic("cprng %s: instantiation failed.", name);
	memset(key, 0, sizeof(key));
	// A key with too few good bytes is still used, but the generator starts with its counter
	// raised. CPRNG_F_INITANY callers accept such a key and get the lower of the two values.
	if (r < sizeof(key)) {
		if (c->flags & CPRNG_F_INITANY) {
#ifdef DIAGNOSTIC
			printf("cprng %s: WARNING insufficient entropy at creation.\n", name);
#endif
			c->drbg.reseed_counter = 0x40000000u;
		} else
			c->drbg.reseed_counter = 0x80000000u;
	}
	return c;
}

// Returns the number of bytes produced: len cut to CPRNG_MAX_LEN, or 0 when no output could be
// given. Callers must therefore check the result against what they asked for.
size_t
cprng_strong(cprng_strong_t *c, void *p, size_t len, int flags)
{
	uint32_t cc = cprng_counter();
	if (len > CPRNG_MAX_LEN)
		len = CPRNG_MAX_LEN;
	mutex_enter(&c->mtx);

	bool need_reseed = false;
	// The first call after initial entropy arrives skips generating. Storing 0 clears the mark, so
	// this branch is taken only once.
	if (c->entropy_serial == -1 && rnd_initial_entropy) {
		c->entropy_serial = 0;
		need_reseed = true;
	} else if (nist_ctr_drbg_generate(&c->drbg, p, (int)len, &cc, sizeof(cc)))
		need_reseed = true;

	if (need_reseed) {
		// Such a generator never waits: it rekeys on the spot, with a warning if the key lacks
		// good bytes, and then generates again.
		if (c->flags & CPRNG_F_REKEYANY) {
			uint8_t key[NIST_KEYLEN_BYTES];
			if (cprng_entropy_try(key, sizeof(key)) < sizeof(key))
				printf("cprng %s: WARNING pseudorandom rekeying.\n", c->name);
			cc = cprng_counter();
			if (nist_ctr_drbg_reseed(&c->drbg, key, sizeof(key), &cc, sizeof(cc)))
				panic("cprng %s: nist_ctr_drbg_reseed failed.", c->name);
			memset(key, 0, sizeof(key));
#ifdef DIAGNOSTIC
			if ((flags & CPRNG_F_NOTEST) == 0 && !cprng_strong_rngtest(c)) {
				mutex_exit(&c->mtx);
				return 0;
			}
#endif
			if (nist_ctr_drbg_generate(&c->drbg, p, (int)len, &cc, sizeof(cc)))
				panic("cprng %s: nist_ctr_drbg_generate failed!", c->name);
		} else {
			for (;;) {
				cprng_strong_sched_reseed(c);
				// A caller that cannot wait gets 0, but the reseed has already been requested, so
				// a later call may succeed.
				if ((flags & CPRNG_NONBLOCK) || !(c->flags & CPRNG_F_BLOCKING)) {
					mutex_exit(&c->mtx);
					return 0;
				}
				// With hz at 100 this waits 10 ticks. The minimum of 1 matters when hz is below
				// 10, as a timeout of 0 would mean no time limit.
				const int error = cv_timedwait_sig(&c->cv, &c->mtx, hz * 100 / 1000 > 0
				    ? hz * 100 / 1000 : 1);
				if (error == EINTR || error == ERESTART) {
					mutex_exit(&c->mtx);
					return 0;
				}
				// A callback that found mtx busy left its bytes to us.
				if (c->reseed.state == RSTATE_HASBITS && mutex_tryenter(&c->reseed.mtx)) {
					cprng_strong_doreseed(c);
					mutex_exit(&c->reseed.mtx);
				}
				// Every wakeup tries again, since a wakeup or timeout does not prove that a reseed
				// took place.
				if (!nist_ctr_drbg_generate(&c->drbg, p, (int)len, &cc, sizeof(cc)))
					break;
			}
		}
	}

	// The output is already produced; this asks for fresh key material early, so that later
	// readers are less likely to have to wait for it.
	if (c->drbg.reseed_counter > CPRNG_RESEED_HALF ||
	    (rnd_full && (unsigned)c->entropy_serial != rnd_filled))
		cprng_strong_sched_reseed(c);
	mutex_exit(&c->mtx);
	return len;
}

// Only raises the counter; any reseed is left to the next cprng_strong call. Holding mtx keeps the
// change from falling into the middle of a generate.
void
cprng_strong_deplete(cprng_strong_t *c)
{
	mutex_enter(&c->mtx);
	c->drbg.reseed_counter = 0x80000000u;
	mutex_exit(&c->mtx);
}

void
cprng_strong_destroy(cprng_strong_t *c)
{
	mutex_enter(&c->mtx);
	mutex_enter(&c->reseed.mtx);
	if (c->flags & CPRNG_F_BLOCKING) {
		// No reader may still be sleeping here, since the condition variable and the memory around
		// it are about to go.
		KASSERT(!cv_has_waiters(&c->cv));
		cv_destroy(&c->cv);
	}
	seldestroy(&c->selq);
	// A pending sink is still known to the pool, which would otherwise call back into freed
	// memory.
	if (c->reseed.state == RSTATE_PENDING)
		rndsink_detach(&c->reseed);
	mutex_exit(&c->reseed.mtx);
	mutex_destroy(&c->reseed.mtx);
	nist_ctr_drbg_destroy(&c->drbg);
	mutex_exit(&c->mtx);
	mutex_destroy(&c->mtx);
	memset(c, 0, sizeof(*c));
	kmem_free(c, sizeof(*c));
}

// The caller holds mtx, here and in cprng_strong_setflags, so flags can be read, changed and
// stored back as one step.
int
cprng_strong_getflags(cprng_strong_t *c)
{
	KASSERT(mutex_owned(&c->mtx));
	return c->flags;
}

void
cprng_strong_setflags(cprng_strong_t *c, int flags)
{
	KASSERT(mutex_owned(&c->mtx));
	if (flags & CPRNG_F_BLOCKING) {
		if (!(c->flags & CPRNG_F_BLOCKING))
			cv_init(&c->cv, c->name);
	} else if (c->flags & CPRNG_F_BLOCKING)
		cv_destroy(&c->cv);
	if ((flags & CPRNG_F_REKEYANY) && !(c->flags & CPRNG_F_REKEYANY) &&
	    (c->flags & CPRNG_F_BLOCKING)) {
		cv_broadcast(&c->cv);
		selnotify(&c->selq, POLLIN | POLLRDNORM, NOTE_SUBMIT);
	}
	c->flags = flags;
}

// Before start-up creates the kernel generator there is none.
uint32_t
cprng_strong32(void)
{
	// Without a kernel generator the caller gets this 0 and no error.
	uint32_t r = 0;
	if (kern_cprng != nullptr)
		(void)cprng_strong(kern_cprng, &r, sizeof(r), 0);
	return r;
}
