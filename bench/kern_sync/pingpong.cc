// Kernel side of the ping-pong benchmark: two LWPs hand a turn back and
// forth through an adaptive mutex and a condition variable.

#include "sys/types.h"
#include "sys/condvar.h"
#include "sys/mutex.h"
#include "sys/lwp.h"
#include "sys/sched.h"
#include "tests/kern/sync/sync_env.h"

static kmutex_t pp_lock;
static kcondvar_t pp_cv;
static int turn;
static long pp_rounds;

static void
player(void *arg)
{
	int me = (int)(intptr_t)arg;

	mutex_enter(&pp_lock);
	for (long i = 0; i < pp_rounds; i++) {
		while (turn != me)
			cv_wait(&pp_cv, &pp_lock);
		turn = 1 - me;
		cv_signal(&pp_cv);
	}
	mutex_exit(&pp_lock);
}

// Sets up the scheduler; called once before sync_bench_pingpong.
void
sync_bench_boot(void)
{
	sync_boot(200);
	mutex_init(&pp_lock, MUTEX_DEFAULT, IPL_NONE);
	cv_init(&pp_cv, "pingpong");
}

// Returns the context switches the two LWPs made.
long
sync_bench_pingpong(long rounds)
{
	pp_rounds = rounds;
	turn = 0;
	struct lwp *a = sync_lwp_create("ping", SCHED_FIFO, 100, player, (void *)0);
	struct lwp *b = sync_lwp_create("pong", SCHED_FIFO, 100, player, (void *)1);
	sync_wait_all();
	return (long)(a->l_ncsw + b->l_ncsw);
}
