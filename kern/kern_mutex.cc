// Mutexes. An adaptive mutex is the owning LWP's address; a contender
// blocks at once on the mutex's turnstile (one CPU: the owner cannot be
// running). A spin mutex raises the priority level, which on one CPU is
// all the exclusion it needs; its lock byte catches misuse.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/atomic.h"
#include "sys/mutex.h"
#include "sys/lwp.h"
#include "sys/turnstile.h"
#include "sys/syncobj.h"

const syncobj_t mutex_syncobj = {
    SOBJ_ORDER_PRIO, turnstile_unsleep, turnstile_changepri, sleepq_lendpri, mutex_owner,
};

[[noreturn]] static void
mutex_abort(const kmutex_t *mtx, const char *func, const char *msg)
{
	static volatile u_int reported;

	if (atomic_inc_uint_nv(&reported) == 1) {
		printf_nolog("%s error: %s: %s\n\nlock address : %#018lx\n"
		             "current cpu  : %18d\ncurrent lwp  : %#018lx\n",
		             "Mutex", func, msg, (u_long)mtx, (int)cpu_number(), (u_long)curlwp);
		mutex_dump(mtx);
		printf_nolog("\n");
	}
	panic("lock error");
}

void
mutex_init(kmutex_t *mtx, kmutex_type_t kind, int ipl)
{
	mtx->mtx_owner = 0;
	switch (kind) {
	case MUTEX_KIND_DEFAULT:
	case MUTEX_KIND_DRIVER:
		if (ipl <= IPL_SOFTSERIAL)
			return;
		break;
	case MUTEX_KIND_ADAPTIVE:
		return;
	case MUTEX_KIND_SPIN:
	case MUTEX_KIND_PLAINSPIN:
		break;
	default:
		panic("mutex_init: impossible type");
	}
	mtx->mtx_flags = MUTEX_FLAG_SPIN;
	mtx->mtx_ipl = (uint8_t)ipl;
	mtx->mtx_lock = 0;
}

void
mutex_destroy(kmutex_t *mtx)
{
	KASSERT(MUTEX_SPIN_P(mtx) ? mtx->mtx_lock == 0 : MUTEX_OWNER(mtx->mtx_owner) == 0);
	mtx->mtx_owner = MUTEX_DESTROYED;
}

#ifdef DIAGNOSTIC
// A spin mutex found held: on the one processor only its own holder can
// be asking again.
void
mutex_spin_retry(kmutex_t *mtx)
{
	mutex_abort(mtx, "mutex_spin_retry", "locking against myself");
}
#endif

static inline void
spin_enter(kmutex_t *mtx)
{
	int s = _splraise(mtx->mtx_ipl);
	struct cpu_info *ci = curcpu();

	// Only the outermost spin mutex records the level to return to, so
	// nested ones may be released in any order.
	if (ci->ci_mtx_count-- == 0)
		ci->ci_mtx_oldspl = s;
	// The level alone excludes; the lock byte is what mutex_tryenter
	// sees, so it is kept without the checks too.
#ifdef DIAGNOSTIC
	if (__predict_false(mtx->mtx_lock != 0) && panicstr == nullptr)
		mutex_spin_retry(mtx);
#endif
	mtx->mtx_lock = 1;
}

static inline void
spin_exit(kmutex_t *mtx)
{
	struct cpu_info *ci = curcpu();

#ifdef DIAGNOSTIC
	if (__predict_false(mtx->mtx_lock == 0) && panicstr == nullptr)
		panic("exiting unheld spin mutex");
#endif
	mtx->mtx_lock = 0;
	int s = ci->ci_mtx_oldspl;
	if (++ci->ci_mtx_count == 0)
		splx(s);
}

void
mutex_vector_enter(kmutex_t *mtx)
{
	if (MUTEX_SPIN_P(mtx)) {
		spin_enter(mtx);
		return;
	}

	struct lwp *l = curlwp;
	KPREEMPT_DISABLE(l);
	for (;;) {
		uintptr_t owner = mtx->mtx_owner;
		if (owner == 0) {
			if (atomic_cas_ulong(&mtx->mtx_owner, 0, (uintptr_t)l) == 0)
				break;
			continue;
		}
		if (panicstr != nullptr) {
			KPREEMPT_ENABLE(l);
			return;
		}
		if (MUTEX_OWNER(owner) == (uintptr_t)l)
			mutex_abort(mtx, "mutex_vector_enter", "locking against myself");

		// The chain mutex interlocks the waiters bit with the release.
		turnstile_t *ts = turnstile_lookup(mtx);
		if (atomic_cas_ulong(&mtx->mtx_owner, owner, owner | MUTEX_FLAG_WAITERS) != owner) {
			turnstile_exit(mtx);
			continue;
		}
		int opflag = l->l_pflag & LP_SA_NOBLOCK;
		l->l_pflag |= LP_SA_NOBLOCK;
		turnstile_block(ts, TS_WRITER_Q, mtx, &mutex_syncobj);
		l->l_pflag = (l->l_pflag & ~LP_SA_NOBLOCK) | opflag;
	}
	membar_enter();
	KPREEMPT_ENABLE(l);
}

void
mutex_vector_exit(kmutex_t *mtx)
{
	if (MUTEX_SPIN_P(mtx)) {
		spin_exit(mtx);
		return;
	}

	membar_exit();
	if (__predict_false(panicstr != nullptr || cold)) {
		mtx->mtx_owner = 0;
		return;
	}
	struct lwp *l = curlwp;
	KASSERTMSG(MUTEX_OWNER(mtx->mtx_owner) == (uintptr_t)l, "mutex %p owned by %#lx, not by %p",
	           mtx, (u_long)MUTEX_OWNER(mtx->mtx_owner), l);

	// Without the waiters bit there is no turnstile: the bit is set only
	// under the chain mutex, and only by an LWP about to block.
	if (atomic_cas_ulong(&mtx->mtx_owner, (uintptr_t)l, 0) == (uintptr_t)l)
		return;

	turnstile_t *ts = turnstile_lookup(mtx);
	atomic_swap_ulong(&mtx->mtx_owner, 0);
	if (ts == nullptr)
		turnstile_exit(mtx);
	else
		turnstile_wakeup(ts, TS_WRITER_Q, TS_WAITERS(ts, TS_WRITER_Q), nullptr);
}

// The entry points are one operation each, for either kind.
void
mutex_enter(kmutex_t *mtx)
{
	mutex_vector_enter(mtx);
}

void
mutex_exit(kmutex_t *mtx)
{
	mutex_vector_exit(mtx);
}

void
mutex_spin_enter(kmutex_t *mtx)
{
	mutex_vector_enter(mtx);
}

void
mutex_spin_exit(kmutex_t *mtx)
{
	mutex_vector_exit(mtx);
}

int
mutex_tryenter(kmutex_t *mtx)
{
	if (MUTEX_SPIN_P(mtx)) {
		// On one CPU a held spin mutex is held by the caller.
		if (mtx->mtx_lock != 0)
			return 0;
		spin_enter(mtx);
		return 1;
	}
	if (atomic_cas_ulong(&mtx->mtx_owner, 0, (uintptr_t)curlwp) == 0) {
		membar_enter();
		return 1;
	}
	return 0;
}

int
mutex_owned(const kmutex_t *mtx)
{
	if (mtx == nullptr)
		return 0;
	if (MUTEX_SPIN_P(mtx))
		return 1;
	return MUTEX_OWNER(mtx->mtx_owner) == (uintptr_t)curlwp;
}

struct lwp *
mutex_owner(wchan_t obj)
{
	const volatile kmutex_t *mtx = (const volatile kmutex_t *)obj;

	return (struct lwp *)MUTEX_OWNER(mtx->mtx_owner);
}

void
mutex_dump(const volatile void *cookie)
{
	const volatile kmutex_t *mtx = (const volatile kmutex_t *)cookie;

	printf_nolog(
	    "owner field  : %#018lx wait/spin: %16d/%d\n", (u_long)MUTEX_OWNER(mtx->mtx_owner),
	    (mtx->mtx_owner & MUTEX_FLAG_WAITERS) != 0, (mtx->mtx_owner & MUTEX_FLAG_SPIN) != 0);
}
