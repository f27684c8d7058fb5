#ifndef _SYS_MUTEX_H_
#define _SYS_MUTEX_H_

// Mutual-exclusion locks, one machine word. Adaptive mutexes sleep on a
// turnstile and lend priority to their owner; spin mutexes raise the
// priority level and are never slept on.

#include "sys/types.h"
#include "sys/intr.h"
#include "sys/syncobj.h"

struct lwp;

enum kmutex_type_t : int {
	MUTEX_KIND_SPIN = 0,
	MUTEX_KIND_ADAPTIVE = 1,
	MUTEX_KIND_DEFAULT = 2,
	MUTEX_KIND_DRIVER = 3,
	MUTEX_KIND_PLAINSPIN = 4,

	// The traditional names.
	MUTEX_SPIN = MUTEX_KIND_SPIN,
	MUTEX_ADAPTIVE = MUTEX_KIND_ADAPTIVE,
	MUTEX_DEFAULT = MUTEX_KIND_DEFAULT,
	MUTEX_DRIVER = MUTEX_KIND_DRIVER,
	MUTEX_NODEBUG = MUTEX_KIND_PLAINSPIN,
};

enum : uintptr_t {
	MUTEX_FLAG_SPIN = 0x1,
	MUTEX_FLAG_WAITERS = 0x2,
	MUTEX_FLAG_MASK = 0xf,
	MUTEX_DESTROYED = 0xfffffff0,
};

struct kmutex {
	union {
		volatile uintptr_t mtx_owner;
		struct {
			volatile uint8_t mtx_flags; // MUTEX_FLAG_SPIN
			volatile uint8_t mtx_ipl;
			volatile uint8_t mtx_lock; // nonzero while held
		};
	};
};
typedef struct kmutex kmutex_t;

inline uintptr_t
MUTEX_OWNER(uintptr_t owner)
{
	return owner & ~MUTEX_FLAG_MASK;
}

inline bool
MUTEX_HAS_WAITERS(const kmutex_t *mtx)
{
	return (mtx->mtx_owner & MUTEX_FLAG_WAITERS) != 0;
}

inline bool
MUTEX_SPIN_P(const kmutex_t *mtx)
{
	return (mtx->mtx_owner & MUTEX_FLAG_SPIN) != 0;
}

void mutex_init(kmutex_t *, kmutex_type_t, int);
void mutex_destroy(kmutex_t *);
void mutex_enter(kmutex_t *);
void mutex_exit(kmutex_t *);
void mutex_spin_enter(kmutex_t *);
void mutex_spin_exit(kmutex_t *);
void mutex_vector_enter(kmutex_t *);
// Assertion builds: a spin mutex found held by its own processor.
void mutex_spin_retry(kmutex_t *);
void mutex_vector_exit(kmutex_t *);
int mutex_tryenter(kmutex_t *);
int mutex_owned(const kmutex_t *);
struct lwp *mutex_owner(wchan_t);
void mutex_dump(const volatile void *);

// Mutex objects: reference-counted mutexes from the "mutex" pool cache.
enum : u_int { MUTEX_OBJ_MAGIC = 0x5AA3C85D };
void mutex_obj_init(void);
kmutex_t *mutex_obj_alloc(kmutex_type_t, int);
void mutex_obj_hold(kmutex_t *);
bool mutex_obj_free(kmutex_t *);

#endif
