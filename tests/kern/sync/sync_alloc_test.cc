// Blocking and waking allocate nothing: every allocator entry of the
// kernel is replaced here by one that counts, and two LWPs ping-pong
// through a mutex and a condition variable 100000 times.

#include "sys/types.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/malloc.h"
#include "sys/pool.h"
#include "sys/vmem.h"
#include "sys/condvar.h"
#include "sys/mutex.h"
#include "sys/lwp.h"
#include "sys/sched.h"
#include "tests/runner/ktest.h"
#include "tests/kern/sync/sync_env.h"

static u_long allocations;

void *
kmem_alloc(size_t, km_flag_t)
{
	allocations++;
	return nullptr;
}
void *
kmem_zalloc(size_t, km_flag_t)
{
	allocations++;
	return nullptr;
}
void *
kmem_intr_alloc(size_t, km_flag_t)
{
	allocations++;
	return nullptr;
}
void *
kmem_intr_zalloc(size_t, km_flag_t)
{
	allocations++;
	return nullptr;
}
void *
pool_get(struct pool *, int)
{
	allocations++;
	return nullptr;
}
void *
pool_cache_get_paddr(pool_cache_t, int, paddr_t *)
{
	allocations++;
	return nullptr;
}
void *
kern_malloc(unsigned long, struct malloc_type *, int)
{
	allocations++;
	return nullptr;
}
int
vmem_alloc(vmem_t *, vmem_size_t, vm_flag_t, vmem_addr_t *)
{
	allocations++;
	return ENOMEM;
}

enum { CYCLES = 100000 };

static kmutex_t pp_lock;
static kcondvar_t pp_cv;
static int turn;
static int rounds[2];

static void
player(void *arg)
{
	int me = (int)(intptr_t)arg;

	mutex_enter(&pp_lock);
	for (int i = 0; i < CYCLES; i++) {
		while (turn != me)
			cv_wait(&pp_cv, &pp_lock);
		rounds[me]++;
		turn = 1 - me;
		cv_signal(&pp_cv);
	}
	mutex_exit(&pp_lock);
}

KTEST(sync_alloc, blocking_and_waking_allocate_nothing)
{
	sync_boot(200);
	mutex_init(&pp_lock, MUTEX_DEFAULT, IPL_NONE);
	cv_init(&pp_cv, "pingpong");
	struct lwp *a = sync_lwp_create("ping", SCHED_FIFO, 100, player, (void *)0);
	struct lwp *b = sync_lwp_create("pong", SCHED_FIFO, 100, player, (void *)1);
	allocations = 0;
	sync_wait_all();
	KT_EXPECT_EQ(rounds[0], CYCLES);
	KT_EXPECT_EQ(rounds[1], CYCLES);
	// Every round but each player's first and last blocks.
	KT_EXPECT_GE(a->l_ncsw + b->l_ncsw, 2 * (CYCLES - 1));
	KT_EXPECT_EQ(allocations, 0);
}
