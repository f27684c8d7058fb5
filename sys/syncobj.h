#ifndef _SYS_SYNCOBJ_H_
#define _SYS_SYNCOBJ_H_

// What an LWP waits on: the operations of one kind of wait, called by the
// scheduler without knowing the kind.

#include "sys/types.h"

struct lwp;
typedef volatile const void *wchan_t;

enum : u_int {
	SOBJ_ORDER_PRIO = 0x1,
	SOBJ_ORDER_FIFO = 0x2,
	SOBJ_ORDER_LIFO = 0x4,
};

struct syncobj {
	u_int sobj_flag;
	void (*sobj_unsleep)(struct lwp *, bool);
	void (*sobj_changepri)(struct lwp *, pri_t);
	void (*sobj_lendpri)(struct lwp *, pri_t);
	struct lwp *(*sobj_owner)(wchan_t);
};
typedef struct syncobj syncobj_t;

struct lwp *syncobj_noowner(wchan_t);

extern const syncobj_t sleep_syncobj;
extern const syncobj_t cv_syncobj;
extern const syncobj_t mutex_syncobj;
extern const syncobj_t rw_syncobj;
extern const syncobj_t sched_syncobj;
extern const syncobj_t lwp_park_sobj;
extern const syncobj_t select_sobj;
extern const syncobj_t sa_sobj;

#endif
