/*
 * Keeps flags in the low four bits of the lock word and the holder above them, so RW_OWNER and
 * RW_COUNT read the same bits in two ways; RW_WRITE_LOCKED tells which reading applies.
 */
#ifndef _SYS_RWLOCK_H_
#define _SYS_RWLOCK_H_

// Reader/writer locks, one machine word: the writing owner or the count of
// readers, with flag bits below.

#include "sys/types.h"
#include "sys/syncobj.h"

enum : uintptr_t {
	RW_FLAG_WAITERS = 0x1,
	RW_FLAG_WRITE_WANTED = 0x2,
	RW_WRITE_LOCKED = 0x4,
	RW_NODEBUG = 0x8,
	RW_FLAG_MASK = 0xf,
	RW_READ_UNIT = 16,
	// An owner's address must be 16-byte aligned, or its low bits would be taken for flags.
	RW_THREAD = ~(uintptr_t)0xf,
};

typedef enum krw_t
    : int { RW_AS_READER = 0,
	    RW_AS_WRITER = 1,
	    RW_READER = RW_AS_READER,
	    RW_WRITER = RW_AS_WRITER,
    } krw_t;

struct krwlock {
	volatile uintptr_t rw_owner;
};
typedef struct krwlock krwlock_t;

inline uintptr_t
RW_OWNER(const krwlock_t *rw)
{
	return rw->rw_owner & RW_THREAD;
}
inline uintptr_t
RW_COUNT(const krwlock_t *rw)
{
	// Drops the flags before dividing: 0x31 is three readers with RW_FLAG_WAITERS set, and (0x31 &
	// ~0xf) / 16 = 3.
	return (rw->rw_owner & RW_THREAD) / RW_READ_UNIT;
}

void rw_init(krwlock_t *);
void rw_destroy(krwlock_t *);
void rw_enter(krwlock_t *, krw_t);
void rw_exit(krwlock_t *);
int rw_tryenter(krwlock_t *, krw_t);
void rw_vector_enter(krwlock_t *, krw_t);
void rw_vector_exit(krwlock_t *);
int rw_vector_tryenter(krwlock_t *, krw_t);
void rw_downgrade(krwlock_t *);
int rw_tryupgrade(krwlock_t *);
int rw_read_held(krwlock_t *);
int rw_write_held(krwlock_t *);
int rw_lock_held(krwlock_t *);
struct lwp *rw_owner(wchan_t);
void rw_dump(const volatile void *);

enum : u_int { RW_OBJ_MAGIC = 0x85D3C85D };
void rw_obj_init(void);
krwlock_t *rw_obj_alloc(void);
void rw_obj_hold(krwlock_t *);
bool rw_obj_free(krwlock_t *);

#endif
