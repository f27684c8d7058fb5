// Reference-counted lock objects and the turnstile cache, over the pools.

#include "sys/types.h"
#include "sys/mutex.h"
#include "sys/rwlock.h"
#include "sys/pool.h"
#include "sys/turnstile.h"
#include "tests/runner/ktest.h"
#include "tests/kern/mem/mem_fixture.h"

// Takes lock objects and a turnstile from the pools, so mem_fixture_init and the matching init
// routine must run before the first allocation. One test pairs holds with frees and expects true
// from the last free alone; the other checks that a turnstile from the cache has no waiters and no
// inheritor, then puts it back.
KTEST(sync_lockobj, last_free_frees_the_object_once)
{
	mem_fixture_init();
	mutex_obj_init();
	rw_obj_init();

	kmutex_t *m = mutex_obj_alloc(MUTEX_DEFAULT, IPL_SCHED);
	KT_EXPECT(MUTEX_SPIN_P(m));
	mutex_obj_hold(m);
	mutex_obj_hold(m);
	// The allocation's own reference and two holds make three, so the third free returns true.
	KT_EXPECT(!mutex_obj_free(m));
	KT_EXPECT(!mutex_obj_free(m));
	KT_EXPECT(mutex_obj_free(m));

	kmutex_t *a = mutex_obj_alloc(MUTEX_DEFAULT, IPL_NONE);
	KT_EXPECT(!MUTEX_SPIN_P(a));
	mutex_enter(a);
	KT_EXPECT(mutex_owned(a));
	mutex_exit(a);
	KT_EXPECT(mutex_obj_free(a));

	krwlock_t *rw = rw_obj_alloc();
	KT_EXPECT_EQ(rw->rw_owner, 0);
	rw_obj_hold(rw);
	KT_EXPECT(!rw_obj_free(rw));
	KT_EXPECT(rw_obj_free(rw));
}

KTEST(sync_lockobj, cached_turnstiles_come_empty)
{
	mem_fixture_init();
	turnstile_cache_init();
	turnstile_t *ts = (turnstile_t *)pool_cache_get(turnstile_cache, PR_WAITOK);
	KT_ASSERT(ts != nullptr);
	KT_EXPECT(TAILQ_EMPTY(&ts->ts_sleepq[TS_READER_Q]));
	KT_EXPECT(TAILQ_EMPTY(&ts->ts_sleepq[TS_WRITER_Q]));
	KT_EXPECT_EQ(TS_ALL_WAITERS(ts), 0);
	KT_EXPECT(ts->ts_inheritor == nullptr);
	pool_cache_put(turnstile_cache, ts);
}
