// Reference-counted mutex and reader/writer lock objects, and the cache of
// spare turnstiles, all from pool caches. Kept apart from the locks
// themselves because the pools are built on mutexes.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/atomic.h"
#include "sys/pool.h"
#include "sys/mutex.h"
#include "sys/rwlock.h"
#include "sys/turnstile.h"

// Hands out locks that several owners can share, each stored in one object with a magic number and
// a reference count. Callers see only a pointer to the lock, which the hold and free routines cast
// back to the object. An object starts with one reference and goes back to its pool when the last
// is dropped. The init routines must create the pools before the first allocation.
struct kmutexobj {
	// Must stay the first member, or the casts from lock to object break.
	kmutex_t mo_lock;
	u_int mo_magic;
	u_int mo_refcnt;
};

struct krwobj {
	krwlock_t ro_lock;
	u_int ro_magic;
	u_int ro_refcnt;
};

static pool_cache_t mutex_obj_cache;
static pool_cache_t rw_obj_cache;
pool_cache_t turnstile_cache;

// Runs when the cache constructs an object, not on each allocation, so the magic has to survive a
// trip through the pool.
static int
mutex_obj_ctor(void *arg, void *obj, int flags)
{
	((struct kmutexobj *)obj)->mo_magic = MUTEX_OBJ_MAGIC;
	return 0;
}

static int
rw_obj_ctor(void *arg, void *obj, int flags)
{
	((struct krwobj *)obj)->ro_magic = RW_OBJ_MAGIC;
	return 0;
}

void
mutex_obj_init(void)
{
	mutex_obj_cache = pool_cache_init(sizeof(struct kmutexobj), COHERENCY_UNIT, 0, 0, "mutex",
	                                  nullptr, IPL_NONE, mutex_obj_ctor, nullptr, nullptr);
}
INIT_STEP(mutex_obj_init);

kmutex_t *
mutex_obj_alloc(kmutex_type_t kind, int ipl)
{
	// PR_WAITOK may sleep for memory, so the caller must be allowed to sleep.
	struct kmutexobj *mo = (struct kmutexobj *)pool_cache_get(mutex_obj_cache, PR_WAITOK);

	mutex_init(&mo->mo_lock, kind, ipl);
	mo->mo_refcnt = 1;
	return &mo->mo_lock;
}

// The caller must already own a reference that keeps the object alive during the call.
void
mutex_obj_hold(kmutex_t *lock)
{
	struct kmutexobj *mo = (struct kmutexobj *)lock;

	KASSERT(mo->mo_magic == MUTEX_OBJ_MAGIC);
	KASSERT(mo->mo_refcnt > 0);
	atomic_inc_uint(&mo->mo_refcnt);
}

bool
mutex_obj_free(kmutex_t *lock)
{
	struct kmutexobj *mo = (struct kmutexobj *)lock;

	KASSERT(mo->mo_magic == MUTEX_OBJ_MAGIC);
	KASSERT(mo->mo_refcnt > 0);
	// Exactly one caller sees zero: with two references, the first free gets 1 and returns false,
	// the second gets 0 and tears the lock down.
	if (atomic_dec_uint_nv(&mo->mo_refcnt) > 0)
		return false;
	mutex_destroy(&mo->mo_lock);
	pool_cache_put(mutex_obj_cache, mo);
	return true;
}

void
rw_obj_init(void)
{
	rw_obj_cache = pool_cache_init(sizeof(struct krwobj), COHERENCY_UNIT, 0, 0, "rwlock",
	                               nullptr, IPL_NONE, rw_obj_ctor, nullptr, nullptr);
}
INIT_STEP(rw_obj_init);

krwlock_t *
rw_obj_alloc(void)
{
	struct krwobj *ro = (struct krwobj *)pool_cache_get(rw_obj_cache, PR_WAITOK);

	rw_init(&ro->ro_lock);
	ro->ro_refcnt = 1;
	return &ro->ro_lock;
}

void
rw_obj_hold(krwlock_t *lock)
{
	struct krwobj *ro = (struct krwobj *)lock;

	KASSERT(ro->ro_magic == RW_OBJ_MAGIC);
	atomic_inc_uint(&ro->ro_refcnt);
}

bool
rw_obj_free(krwlock_t *lock)
{
	struct krwobj *ro = (struct krwobj *)lock;

	KASSERT(ro->ro_magic == RW_OBJ_MAGIC);
	if (atomic_dec_uint_nv(&ro->ro_refcnt) > 0)
		return false;
	// Destroyed before the put, because the pool may hand the object out again at once.
	rw_destroy(&ro->ro_lock);
	pool_cache_put(rw_obj_cache, ro);
	return true;
}

// Has no INIT_STEP here; lwpinit calls it if the cache does not exist yet.
void
turnstile_cache_init(void)
{
	turnstile_cache = pool_cache_init(sizeof(turnstile_t), COHERENCY_UNIT, 0, 0, "tstilepl",
	                                  nullptr, IPL_NONE, turnstile_ctor, nullptr, nullptr);
}
