// The sysmon task queue. Tasks are records of the temporary malloc type
// taken without sleeping; the queue lock is a spin lock at IPL_VM so that
// interrupt handlers may queue, and the thread runs each task with no lock
// held.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/condvar.h"
#include "sys/initstep.h"
#include "sys/kthread.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/queue.h"
#include "sys/sched.h"
#include "dev/sysmon/sysmon_taskq.h"

namespace {

// Allocated by sysmon_task_queue_sched and freed by the thread once the function has returned.
struct sysmon_task {
	TAILQ_ENTRY(sysmon_task) st_list;
	void (*st_func)(void *);
	void *st_arg;
	u_int st_pri;
};

TAILQ_HEAD(, sysmon_task) sysmon_task_queue = TAILQ_HEAD_INITIALIZER(sysmon_task_queue);
kmutex_t sysmon_task_queue_mtx;
kmutex_t sysmon_task_queue_init_mtx;
kcondvar_t sysmon_task_queue_cv;
// Set to 1 by sysmon_task_queue_fini to ask the thread to exit, and put back to 0 by the thread as
// its answer.
int sysmon_task_queue_cleanup_sem;
bool sysmon_task_queue_initialized;
struct lwp *sysmon_task_queue_lwp;

[[noreturn]] void
sysmon_task_queue_thread(void *)
{
	for (;;) {
		mutex_enter(&sysmon_task_queue_mtx);
		struct sysmon_task *st;
		// The exit request is looked at only when the queue is empty, so tasks already queued
		// still run before the thread ends.
		while ((st = TAILQ_FIRST(&sysmon_task_queue)) == nullptr) {
			if (sysmon_task_queue_cleanup_sem != 0) {
				sysmon_task_queue_cleanup_sem = 0;
				cv_broadcast(&sysmon_task_queue_cv);
				mutex_exit(&sysmon_task_queue_mtx);
				kthread_exit(0);
			}
			cv_wait(&sysmon_task_queue_cv, &sysmon_task_queue_mtx);
		}
		// Unlinked before the lock is dropped, so a task may itself schedule others, which changes
		// the list.
		TAILQ_REMOVE(&sysmon_task_queue, st, st_list);
		mutex_exit(&sysmon_task_queue_mtx);
		(*st->st_func)(st->st_arg);
		free(st, M_TEMP);
	}
}

} // namespace

void
sysmon_task_queue_preinit(void)
{
	mutex_init(&sysmon_task_queue_mtx, MUTEX_DEFAULT, IPL_VM);
	mutex_init(&sysmon_task_queue_init_mtx, MUTEX_DEFAULT, IPL_NONE);
	cv_init(&sysmon_task_queue_cv, "smtaskq");
}
INIT_STEP(sysmon_task_queue_preinit);

void
sysmon_task_queue_init(void)
{
	mutex_enter(&sysmon_task_queue_init_mtx);
	if (sysmon_task_queue_initialized) {
		mutex_exit(&sysmon_task_queue_init_mtx);
		return;
	}
	// Set before the thread exists, so a second caller returns at once and may do so before the
	// thread has started.
	sysmon_task_queue_initialized = true;
	mutex_exit(&sysmon_task_queue_init_mtx);
	struct lwp *l = nullptr;
	const int error = kthread_create(PRI_NONE, KTHREAD_MPSAFE, nullptr,
	    sysmon_task_queue_thread, nullptr, &l, "sysmon");
	if (error != 0) {
		printf("Unable to create sysmon task queue thread, error = %d\n", error);
		panic("sysmon_task_queue_init");
	}
	mutex_enter(&sysmon_task_queue_mtx);
	sysmon_task_queue_lwp = l;
	mutex_exit(&sysmon_task_queue_mtx);
}

// Needs a running thread, since nothing else clears the flag it waits on. A task must not call it:
// the thread would wait for itself.
void
sysmon_task_queue_fini(void)
{
	mutex_enter(&sysmon_task_queue_mtx);
	sysmon_task_queue_cleanup_sem = 1;
	cv_signal(&sysmon_task_queue_cv);
	while (sysmon_task_queue_cleanup_sem != 0)
		cv_wait(&sysmon_task_queue_cv, &sysmon_task_queue_mtx);
	sysmon_task_queue_lwp = nullptr;
	mutex_exit(&sysmon_task_queue_mtx);
	// A later start makes a new thread.
	mutex_enter(&sysmon_task_queue_init_mtx);
	sysmon_task_queue_initialized = false;
	mutex_exit(&sysmon_task_queue_init_mtx);
}

int
sysmon_task_queue_sched(u_int pri, void (*func)(void *), void *arg)
{
	if (func == nullptr)
		return EINVAL;
	struct sysmon_task *st = (struct sysmon_task *)malloc(sizeof(*st), M_TEMP, M_NOWAIT);
	if (st == nullptr)
		return ENOMEM;
	st->st_func = func;
	st->st_arg = arg;
	st->st_pri = pri;
	mutex_enter(&sysmon_task_queue_mtx);
	// The task is queued all the same and runs once a thread is there.
	if (sysmon_task_queue_lwp == nullptr)
		aprint_debug("WARNING: Callback scheduled before sysmon task queue thread present\n");
	struct sysmon_task *lst;
	// Goes in before the first task of strictly lower priority. With 5, 3, 1 queued, a new 3
	// passes the old 3 and lands before the 1. If the loop runs out, lst is null and the task goes
	// to the tail.
	TAILQ_FOREACH(lst, &sysmon_task_queue, st_list)
		if (st->st_pri > lst->st_pri) {
			TAILQ_INSERT_BEFORE(lst, st, st_list);
			break;
		}
	if (lst == nullptr)
		TAILQ_INSERT_TAIL(&sysmon_task_queue, st, st_list);
	// The thread and sysmon_task_queue_fini wait on the same condition variable, so waking just
	// one waiter might miss the thread.
	cv_broadcast(&sysmon_task_queue_cv);
	mutex_exit(&sysmon_task_queue_mtx);
	return 0;
}
