// Linux futexes: one record per user address with sleepers, waits on a
// user word, wakes, requeues and conditional wakes, and the robust list a
// thread leaves behind when it exits.
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/queue.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "sys/sched.h"
#include "sys/time.h"
#include "compat/linux/common/linux_emul.h"

struct linux_sys_futex_args { uint32_t uaddr; int32_t op; int32_t val; uint32_t timeout;
	uint32_t uaddr2; int32_t val3; };
struct linux_sys_set_robust_list_args { uint32_t head; uint32_t len; };
struct linux_sys_get_robust_list_args { int32_t pid; uint32_t head; uint32_t len; };
int	linux_sys_futex(struct lwp *, const struct linux_sys_futex_args *, register_t *);
int	linux_sys_set_robust_list(struct lwp *, const struct linux_sys_set_robust_list_args *,
	    register_t *);
int	linux_sys_get_robust_list(struct lwp *, const struct linux_sys_get_robust_list_args *,
	    register_t *);
int	linux_do_futex(struct lwp *, const struct linux_sys_futex_args *, register_t *,
	    const struct timespec *);

namespace {

struct futex;

struct futex_waiter {
	struct lwp *fw_lwp;
	struct futex *fw_new;		// set by a requeue: where the sleeper moves
	kcondvar_t fw_cv;
	TAILQ_ENTRY(futex_waiter) fw_entry;
	TAILQ_ENTRY(futex_waiter) fw_rqentry;
};

struct futex {
	uint32_t f_uaddr;
	int f_refcount;
	LIST_ENTRY(futex) f_list;
	TAILQ_HEAD(, futex_waiter) f_waiters;
	TAILQ_HEAD(, futex_waiter) f_requeued;
};

LIST_HEAD(, futex) futex_list = LIST_HEAD_INITIALIZER(futex_list);
kmutex_t futex_lock;

enum : int {
	FUTEX_WAIT = 0,
	FUTEX_WAKE = 1,
	FUTEX_REQUEUE = 3,
	FUTEX_CMP_REQUEUE = 4,
	FUTEX_WAKE_OP = 5,
	FUTEX_PRIVATE_FLAG = 0x80,
};

enum : uint32_t {
	FUTEX_WAITERS = 0x80000000u,
	FUTEX_OWNER_DIED = 0x40000000u,
	FUTEX_TID_MASK = 0x3FFFFFFFu,
	ROBUST_LIST_LIMIT = 2048,
};

void
futex_ref(struct futex *f)
{
	KASSERT(mutex_owned(&futex_lock));
	f->f_refcount++;
}

// futex_lock held. A new record comes from *spare, allocated by the
// caller before it took the lock (a wait must not let go of the lock
// between its compare and its sleep).
struct futex *
futex_get(uint32_t uaddr, struct futex **spare)
{
	KASSERT(mutex_owned(&futex_lock));
	struct futex *f;
	LIST_FOREACH(f, &futex_list, f_list)
		if (f->f_uaddr == uaddr) {
			futex_ref(f);
			return f;
		}
	f = *spare;
	*spare = nullptr;
	KASSERT(f != nullptr);
	memset(f, 0, sizeof(*f));
	f->f_uaddr = uaddr;
	f->f_refcount = 1;
	TAILQ_INIT(&f->f_waiters);
	TAILQ_INIT(&f->f_requeued);
	LIST_INSERT_HEAD(&futex_list, f, f_list);
	return f;
}

struct futex_spares {
	struct futex *s[2];
	futex_spares()
	{
		s[0] = (struct futex *)kmem_zalloc(sizeof(struct futex), KM_SLEEP);
		s[1] = (struct futex *)kmem_zalloc(sizeof(struct futex), KM_SLEEP);
	}
	~futex_spares()
	{
		for (struct futex *f : s)
			if (f != nullptr)
				kmem_free(f, sizeof(*f));
	}
};

void
futex_put(struct futex *f)
{
	KASSERT(mutex_owned(&futex_lock));
	if (--f->f_refcount > 0)
		return;
	KASSERT(TAILQ_EMPTY(&f->f_waiters) && TAILQ_EMPTY(&f->f_requeued));
	LIST_REMOVE(f, f_list);
	kmem_free(f, sizeof(*f));
}

void
futex_move(struct futex_waiter *w, struct futex *g)
{
	futex_ref(g);
	w->fw_new = g;
	TAILQ_INSERT_TAIL(&g->f_requeued, w, fw_rqentry);
}

int
futex_wake(struct futex *f, int n, struct futex *g, int m)
{
	KASSERT(mutex_owned(&futex_lock));
	int count = g == nullptr ? 1 : 0;
	struct futex_waiter *w, *next;
	for (w = TAILQ_FIRST(&f->f_waiters); w != nullptr; w = next) {
		next = TAILQ_NEXT(w, fw_entry);
		cv_signal(&w->fw_cv);
		if (count <= n) {
			count++;
			continue;
		}
		if (g == nullptr)
			return count;
		futex_move(w, g);
		if (count - n >= m)
			return count;
	}
	while ((w = TAILQ_FIRST(&f->f_requeued)) != nullptr) {
		TAILQ_REMOVE(&f->f_requeued, w, fw_rqentry);
		w->fw_new = nullptr;
		futex_put(f);
		if (count <= n) {
			count++;
			continue;
		}
		if (g == nullptr)
			break;
		futex_move(w, g);
		if (count - n >= m)
			break;
	}
	return count;
}

int
futex_read(uint32_t uaddr, uint32_t *v)
{
	return copyin((const void *)(vaddr_t)uaddr, v, sizeof(*v)) != 0 ? EFAULT : 0;
}

int
futex_wait(uint32_t uaddr, uint32_t val, const struct timespec *ts)
{
	int ticks = 0;
	if (ts != nullptr) {
		struct timespec t = *ts;
		const int error = itimespecfix(&t);
		if (error != 0)
			return error;
		ticks = tstohz(&t);
		if (ticks <= 0)
			ticks = 1;
	}
	futex_spares sp;
	struct futex_waiter *w = (struct futex_waiter *)kmem_zalloc(sizeof(*w), KM_SLEEP);
	cv_init(&w->fw_cv, "futex");
	mutex_enter(&futex_lock);
	uint32_t cur;
	int error = futex_read(uaddr, &cur);
	if (error == 0 && cur != val)
		error = EAGAIN;
	if (error != 0) {
		mutex_exit(&futex_lock);
		cv_destroy(&w->fw_cv);
		kmem_free(w, sizeof(*w));
		return error;
	}
	struct futex *f = futex_get(uaddr, &sp.s[0]);
	w->fw_lwp = curlwp;
	w->fw_new = nullptr;
	int serror;
	for (;;) {
		TAILQ_INSERT_TAIL(&f->f_waiters, w, fw_entry);
		serror = cv_timedwait_sig(&w->fw_cv, &futex_lock, ticks);
		TAILQ_REMOVE(&f->f_waiters, w, fw_entry);
		if (w->fw_new == nullptr || serror != 0)
			break;
		struct futex *g = w->fw_new;
		futex_put(f);
		TAILQ_REMOVE(&g->f_requeued, w, fw_rqentry);
		w->fw_new = nullptr;
		f = g;
	}
	// A sleeper that leaves while a requeue has linked it elsewhere
	// takes itself off that queue and drops the reference it was given.
	if (w->fw_new != nullptr) {
		TAILQ_REMOVE(&w->fw_new->f_requeued, w, fw_rqentry);
		futex_put(w->fw_new);
		w->fw_new = nullptr;
	}
	futex_put(f);
	mutex_exit(&futex_lock);
	cv_destroy(&w->fw_cv);
	kmem_free(w, sizeof(*w));
	switch (serror) {
	case 0:
	case ERESTART:
		return 0;
	case EWOULDBLOCK:
		return ETIMEDOUT;
	default:
		return EINTR;
	}
}

// The encoded operation of a wake-op on the word at uaddr2; *oldval the
// word before it.
int
futex_atomic_op(uint32_t encoded, uint32_t uaddr, int *cmp_true)
{
	const int op = (encoded >> 28) & 7;
	const bool shift = (encoded & 0x80000000u) != 0;
	const int cmp = (encoded >> 24) & 0xF;
	int oparg = (int)((int32_t)(encoded << 8) >> 20);
	const int cmparg = (int)((int32_t)(encoded << 20) >> 20);
	if (shift)
		oparg = (oparg & 0xFF) >= 32 ? 0 : 1 << (oparg & 0xFF);
	uint32_t oldval;
	if (futex_read(uaddr, &oldval) != 0)
		return EFAULT;
	for (;;) {
		uint32_t nv;
		switch (op) {
		case 0: nv = (uint32_t)oparg; break;
		case 1: nv = oldval + (uint32_t)oparg; break;
		case 2: nv = oldval | (uint32_t)oparg; break;
		case 3: nv = oldval & ~(uint32_t)oparg; break;
		case 4: nv = oldval ^ (uint32_t)oparg; break;
		default: return ENOSYS;
		}
		uint32_t actual;
		if (ucas_32((volatile uint32_t *)(vaddr_t)uaddr, oldval, nv, &actual) != 0)
			return EFAULT;
		if (actual == oldval)
			break;
		oldval = actual;
	}
	const int o = (int)oldval;
	switch (cmp) {
	case 0: *cmp_true = o == cmparg; break;
	case 1: *cmp_true = o != cmparg; break;
	case 2: *cmp_true = o < cmparg; break;
	case 3: *cmp_true = o <= cmparg; break;
	case 4: *cmp_true = o > cmparg; break;
	case 5: *cmp_true = o >= cmparg; break;
	default: return ENOSYS;
	}
	return 0;
}

int
handle_futex_death(uint32_t uaddr, lwpid_t tid, bool pi)
{
	for (;;) {
		uint32_t v;
		if (futex_read(uaddr, &v) != 0)
			return EFAULT;
		if ((v & FUTEX_TID_MASK) != (uint32_t)tid)
			return 0;
		const uint32_t nv = (v & FUTEX_WAITERS) | FUTEX_OWNER_DIED;
		uint32_t actual;
		if (ucas_32((volatile uint32_t *)(vaddr_t)uaddr, v, nv, &actual) != 0)
			return EFAULT;
		if (actual != v)
			continue;
		if (!pi && (v & FUTEX_WAITERS) != 0) {
			futex_spares sp;
			mutex_enter(&futex_lock);
			struct futex *f = futex_get(uaddr, &sp.s[0]);
			(void)futex_wake(f, 1, nullptr, 0);
			futex_put(f);
			mutex_exit(&futex_lock);
		}
		return 0;
	}
}

void
release_futexes(struct lwp *l, uint32_t head)
{
	uint32_t h[3];
	if (copyin((const void *)(vaddr_t)head, h, sizeof(h)) != 0)
		return;
	uint32_t entry = h[0] & ~1u;
	bool pi = (h[0] & 1) != 0;
	const int32_t offset = (int32_t)h[1];
	const uint32_t pending = h[2] & ~1u;
	const bool ppi = (h[2] & 1) != 0;
	for (u_int n = 0; n < ROBUST_LIST_LIMIT && entry != head; n++) {
		uint32_t next;
		const int rerror = copyin((const void *)(vaddr_t)entry, &next, sizeof(next));
		if (entry != pending &&
		    handle_futex_death(entry + (uint32_t)offset, l->l_lid, pi) != 0)
			return;
		if (rerror != 0)
			return;
		entry = next & ~1u;
		pi = (next & 1) != 0;
		if (n + 1 < ROBUST_LIST_LIMIT)
			yield();
	}
	if (pending != 0)
		(void)handle_futex_death(pending + (uint32_t)offset, l->l_lid, ppi);
}

} // namespace

void
linux_futex_init(void)
{
	mutex_init(&futex_lock, MUTEX_DEFAULT, IPL_NONE);
}

void
linux_futex_fini(void)
{
	mutex_destroy(&futex_lock);
}

// The exiting thread's cleared id word: every joiner sleeping on it is
// woken, however many there are.
int
linux_futex_wake_exit(struct lwp *l, uint32_t uaddr)
{
	const struct linux_sys_futex_args a = {uaddr, FUTEX_WAKE, 0x7FFFFFFF, 0, 0, 0};
	register_t rv[2];
	return linux_do_futex(l, &a, rv, nullptr);
}

void
linux_robust_release(struct lwp *l)
{
	const struct linux_emuldata *led = linux_emuldata_of(l);
	if (led != nullptr && led->robust_list_head != 0)
		release_futexes(l, led->robust_list_head);
}

int
linux_do_futex(struct lwp *, const struct linux_sys_futex_args *uap, register_t *rv,
               const struct timespec *ts)
{
	const int op = uap->op & ~FUTEX_PRIVATE_FLAG;
	rv[0] = 0;
	switch (op) {
	case FUTEX_WAIT:
		return futex_wait(uap->uaddr, (uint32_t)uap->val, ts);
	case FUTEX_WAKE: {
		futex_spares sp;
		mutex_enter(&futex_lock);
		struct futex *f = futex_get(uap->uaddr, &sp.s[0]);
		rv[0] = futex_wake(f, uap->val, nullptr, 0);
		futex_put(f);
		mutex_exit(&futex_lock);
		return 0;
	}
	case FUTEX_REQUEUE:
	case FUTEX_CMP_REQUEUE: {
		futex_spares sp;
		mutex_enter(&futex_lock);
		if (op == FUTEX_CMP_REQUEUE) {
			uint32_t cur;
			int error = futex_read(uap->uaddr, &cur);
			if (error == 0 && cur != (uint32_t)uap->val3)
				error = EAGAIN;
			if (error != 0) {
				mutex_exit(&futex_lock);
				return error;
			}
		}
		struct futex *f = futex_get(uap->uaddr, &sp.s[0]);
		struct futex *g = futex_get(uap->uaddr2, &sp.s[1]);
		rv[0] = futex_wake(f, uap->val, g, (int)uap->timeout);
		futex_put(f);
		futex_put(g);
		mutex_exit(&futex_lock);
		return 0;
	}
	case FUTEX_WAKE_OP: {
		futex_spares sp;
		mutex_enter(&futex_lock);
		struct futex *f = futex_get(uap->uaddr, &sp.s[0]);
		struct futex *g = futex_get(uap->uaddr2, &sp.s[1]);
		mutex_exit(&futex_lock);
		int cmp_true = 0;
		const int error = futex_atomic_op((uint32_t)uap->val3, uap->uaddr2, &cmp_true);
		mutex_enter(&futex_lock);
		if (error != 0) {
			futex_put(f);
			futex_put(g);
			mutex_exit(&futex_lock);
			return error;
		}
		int n = futex_wake(f, uap->val, nullptr, 0);
		futex_put(f);
		if (cmp_true)
			n += futex_wake(g, (int)uap->timeout, nullptr, 0);
		futex_put(g);
		mutex_exit(&futex_lock);
		rv[0] = n;
		return 0;
	}
	default:
		return ENOSYS;
	}
}

int
linux_sys_futex(struct lwp *l, const struct linux_sys_futex_args *uap, register_t *rv)
{
	const int op = uap->op;
	struct timespec ts;
	const struct timespec *tsp = nullptr;
	if ((op == FUTEX_WAIT || op == (FUTEX_WAIT | FUTEX_PRIVATE_FLAG)) && uap->timeout != 0) {
		int32_t lts[2];
		const int error = copyin((const void *)(vaddr_t)uap->timeout, lts, sizeof(lts));
		if (error != 0)
			return error;
		ts.tv_sec = lts[0];
		ts.tv_nsec = lts[1];
		tsp = &ts;
	}
	return linux_do_futex(l, uap, rv, tsp);
}

int
linux_sys_set_robust_list(struct lwp *l, const struct linux_sys_set_robust_list_args *uap,
                          register_t *rv)
{
	if (uap->len != 12)
		return EINVAL;
	struct linux_emuldata *led = linux_emuldata_of(l);
	if (led != nullptr)
		led->robust_list_head = uap->head;
	rv[0] = 0;
	return 0;
}

int
linux_sys_get_robust_list(struct lwp *l, const struct linux_sys_get_robust_list_args *uap,
                          register_t *)
{
	uint32_t head = 0;
	if (uap->pid == 0) {
		const struct linux_emuldata *led = linux_emuldata_of(l);
		head = led != nullptr ? led->robust_list_head : 0;
	} else {
		struct proc *const p = l->l_proc;
		mutex_enter(&p->p_lock);
		struct lwp *t = lwp_find(p, uap->pid);
		if (t == nullptr) {
			mutex_exit(&p->p_lock);
			return ESRCH;
		}
		const struct linux_emuldata *led = linux_emuldata_of(t);
		head = led != nullptr ? led->robust_list_head : 0;
		mutex_exit(&p->p_lock);
	}
	const uint32_t len = 12;
	int error = copyout(&len, (void *)(vaddr_t)uap->len, sizeof(len));
	if (error == 0)
		error = copyout(&head, (void *)(vaddr_t)uap->head, sizeof(head));
	return error;
}
