// Work queues: items handed from any context to a kernel thread that
// runs them in order.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/kmem.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "sys/lwp.h"
#include "sys/intr.h"
#include "sys/cpu.h"
#include "sys/kthread.h"
#include "sys/workqueue.h"

// Hands work items to kernel threads through linked lists, one list for the whole work queue or,
// with WQ_PERCPU, one per attached CPU. workqueue_create puts the header and its queue slots in a
// single allocation and starts a worker per queue. workqueue_enqueue appends under the queue's
// mutex and signals; the worker detaches the list and calls the function on each item with the
// mutex released. Teardown takes the same path, with a last item that ends the worker. The link
// lives in the caller's item, so an item must not be enqueued again before its function is called.
struct work_impl {
	struct work_impl *wk_next;
};

struct workqueue_queue {
	kmutex_t	 q_mutex;	// q_items and q_worker; at the queue's IPL
	kcondvar_t	 q_cv;
	struct work_impl *q_first;
	// Where the next item's address is stored: &q_first while the list is empty, otherwise the
	// last item's wk_next. Whoever clears q_first must reset this too.
	struct work_impl **q_last;
	struct lwp	*q_worker;
};

struct workqueue {
	void		(*wq_func)(struct work *, void *);
	void		*wq_arg;
	int		 wq_flags;
	char		 wq_name[16 + 1];	// 16 characters, always terminated
	pri_t		 wq_prio;
	// The address kmem_zalloc gave, before rounding; kmem_free needs this one.
	void		*wq_block;
};

// The mask needs COHERENCY_UNIT to be a power of two. With a unit of 64, 65 becomes 128 and 64
// stays 64.
static inline size_t
wq_roundup(size_t n)
{
	return (n + COHERENCY_UNIT - 1) & ~(COHERENCY_UNIT - 1);
}

// The extra COHERENCY_UNIT leaves room to align the start. The size depends on the flags alone, so
// workqueue_destroy frees exactly what workqueue_create allocated.
static inline size_t
workqueue_size(int flags)
{
	u_int nq = (flags & WQ_PERCPU) != 0 ? MAXCPUS : 1;
	return COHERENCY_UNIT + wq_roundup(sizeof(struct workqueue)) +
	    nq * wq_roundup(sizeof(struct workqueue_queue));
}

static inline struct workqueue_queue *
workqueue_queue_at(struct workqueue *wq, u_int idx)
{
	return (struct workqueue_queue *)((uint8_t *)wq +
	    wq_roundup(sizeof(*wq)) + idx * wq_roundup(sizeof(struct workqueue_queue)));
}

// The queue of a CPU, none meaning the current one.
static inline struct workqueue_queue *
workqueue_queue_lookup(struct workqueue *wq, struct cpu_info *ci)
{
	if ((wq->wq_flags & WQ_PERCPU) == 0)
		return workqueue_queue_at(wq, 0);
	return workqueue_queue_at(wq, cpu_index(ci != nullptr ? ci : curcpu()));
}

// Whether queue idx is in use: the single queue, or an attached CPU's.
static inline bool
workqueue_queue_present(struct workqueue *wq, u_int idx)
{
	if ((wq->wq_flags & WQ_PERCPU) == 0)
		return idx == 0;
	return cpu_lookup(idx) != nullptr;
}

static void
workqueue_worker(void *v)
{
	struct workqueue *wq = (struct workqueue *)v;
	// A per-CPU worker is created for its CPU, so l_cpu names the queue it serves.
	struct workqueue_queue *q = workqueue_queue_lookup(wq, curlwp->l_cpu);

	for (;;) {
		mutex_enter(&q->q_mutex);
		while (q->q_first == nullptr)
			cv_wait(&q->q_cv, &q->q_mutex);
		struct work_impl *wk = q->q_first;
		q->q_first = nullptr;
		q->q_last = &q->q_first;
		mutex_exit(&q->q_mutex);

		// The function may free or re-enqueue its item.
		while (wk != nullptr) {
			struct work_impl *next = wk->wk_next;
			(*wq->wq_func)((struct work *)wk, wq->wq_arg);
			wk = next;
		}
	}
}

// Run by the worker in place of the queue's function when it is torn down.
struct workqueue_exitargs {
	// Must stay the first member: workqueue_exit casts the item back to the whole structure.
	struct work_impl wqe_wk;
	struct workqueue_queue *wqe_q;
};

static void
workqueue_exit(struct work *wk, void *)
{
	struct workqueue_exitargs *wqe = (struct workqueue_exitargs *)wk;
	struct workqueue_queue *q = wqe->wqe_q;

	// Once the mutex is released the destroyer may go on to free the queue, so neither wqe nor q
	// is touched after that.
	mutex_enter(&q->q_mutex);
	q->q_worker = nullptr;
	cv_signal(&q->q_cv);
	mutex_exit(&q->q_mutex);
	kthread_exit(0);
}

// The caller must have let all work finish: the function is replaced for every queue at once, and
// a leftover item would be passed to workqueue_exit.
void
workqueue_destroy(struct workqueue *wq)
{
	wq->wq_func = workqueue_exit;
	u_int nq = (wq->wq_flags & WQ_PERCPU) != 0 ? MAXCPUS : 1;
	for (u_int i = 0; i < nq; i++) {
		if (!workqueue_queue_present(wq, i))
			continue;
		struct workqueue_queue *q = workqueue_queue_at(wq, i);
		if (q->q_worker != nullptr) {
			struct workqueue_exitargs wqe;
			wqe.wqe_q = q;
			mutex_enter(&q->q_mutex);
			KASSERT(q->q_first == nullptr);
			wqe.wqe_wk.wk_next = nullptr;
			*q->q_last = &wqe.wqe_wk;
			q->q_last = &wqe.wqe_wk.wk_next;
			cv_signal(&q->q_cv);
			// wqe is on this stack, so the worker must be done with it before this function moves
			// on.
			while (q->q_worker != nullptr)
				cv_wait(&q->q_cv, &q->q_mutex);
			mutex_exit(&q->q_mutex);
		}
		mutex_destroy(&q->q_mutex);
		cv_destroy(&q->q_cv);
	}
	kmem_free(wq->wq_block, workqueue_size(wq->wq_flags));
}

int
workqueue_create(struct workqueue **wqp, const char *name,
    void (*func)(struct work *, void *), void *arg, pri_t prio, int ipl, int flags)
{
	void *block = kmem_zalloc(workqueue_size(flags), KM_SLEEP);
	struct workqueue *wq = (struct workqueue *)wq_roundup((uintptr_t)block);

	wq->wq_block = block;
	wq->wq_flags = flags;
	// The zeroed block supplies the terminator when name fills all 16 characters.
	strncpy(wq->wq_name, name, sizeof(wq->wq_name) - 1);
	wq->wq_prio = prio;
	wq->wq_func = func;
	wq->wq_arg = arg;

	u_int nq = (flags & WQ_PERCPU) != 0 ? MAXCPUS : 1;
	for (u_int i = 0; i < nq; i++) {
		if (!workqueue_queue_present(wq, i))
			continue;
		struct cpu_info *ci = (flags & WQ_PERCPU) != 0 ? cpu_lookup(i) : nullptr;
		struct workqueue_queue *q = workqueue_queue_at(wq, i);
		// Lock and list are ready before the thread exists, since it may run before kthread_create
		// returns.
		mutex_init(&q->q_mutex, MUTEX_DEFAULT, ipl);
		cv_init(&q->q_cv, wq->wq_name);
		q->q_first = nullptr;
		q->q_last = &q->q_first;
		int ktf = (flags & WQ_NOLOCK) != 0 ? KTHREAD_MPSAFE : 0;
		int error;
		if (ci != nullptr) {
			error = kthread_create(prio, ktf, ci, workqueue_worker, wq,
			    &q->q_worker, "%s/%u", wq->wq_name, cpu_index(ci));
		} else {
			error = kthread_create(prio, ktf, nullptr, workqueue_worker, wq,
			    &q->q_worker, "%s", wq->wq_name);
		}
		if (error != 0) {
			// Queues set up so far are torn down with the rest.
			q->q_worker = nullptr;
			// workqueue_destroy destroys the mutex and condvar of each present queue, so the
			// remaining ones need theirs. Their q_worker is still null from the zeroed block, so
			// it waits for no thread there.
			for (u_int j = i + 1; j < nq; j++) {
				if (!workqueue_queue_present(wq, j))
					continue;
				struct workqueue_queue *r = workqueue_queue_at(wq, j);
				mutex_init(&r->q_mutex, MUTEX_DEFAULT, ipl);
				cv_init(&r->q_cv, wq->wq_name);
			}
			workqueue_destroy(wq);
			return error;
		}
	}
	*wqp = wq;
	return 0;
}

void
workqueue_enqueue(struct workqueue *wq, struct work *wk0, struct cpu_info *ci)
{
	struct workqueue_queue *q = workqueue_queue_lookup(wq, ci);
	struct work_impl *wk = (struct work_impl *)wk0;

	mutex_enter(&q->q_mutex);
	wk->wk_next = nullptr;
	*q->q_last = wk;
	q->q_last = &wk->wk_next;
	cv_signal(&q->q_cv);
	mutex_exit(&q->q_mutex);
}
