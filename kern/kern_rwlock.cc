// Reader/writer locks. Contenders sleep on the lock's turnstile, readers
// and writers on separate queues. Writers are preferred: once one waits,
// new readers queue behind it. A release that leaves waiters hands the
// lock over directly.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/atomic.h"
#include "sys/lwp.h"
#include "sys/rwlock.h"
#include "sys/turnstile.h"
#include "sys/syncobj.h"

// Implements a lock whose whole state is one word: free, a count of readers, or the address of the
// writing LWP, together with flag bits for waiters. Uncontended acquires and releases are a single
// compare-and-swap on that word. An LWP that must wait sets the waiters bits while it holds the
// turnstile chain mutex, then blocks. A releaser that sees those bits takes the same mutex, counts
// the sleepers and writes the next owner into the word before waking them. This table lets the
// sleep code find the owner and lend it priority.
const syncobj_t rw_syncobj = {
    SOBJ_ORDER_PRIO, turnstile_unsleep, turnstile_changepri, sleepq_lendpri, rw_owner,
};

[[noreturn]] static void
rw_abort(const krwlock_t *rw, const char *func, const char *msg)
{
	static volatile u_int reported;

	// The counter lets only the first failure print its details, so a second one, perhaps raised
	// while dumping, goes straight to panic.
	if (atomic_inc_uint_nv(&reported) == 1) {
		printf_nolog("%s error: %s: %s\n\nlock address : %#018lx\n"
		             "current cpu  : %18d\ncurrent lwp  : %#018lx\n",
		             "Reader / writer lock", func, msg, (u_long)rw, (int)cpu_number(),
		             (u_long)curlwp);
		rw_dump(rw);
		printf_nolog("\n");
	}
	panic("lock error");
}

void
rw_init(krwlock_t *rw)
{
	rw->rw_owner = 0;
}

void
rw_destroy(krwlock_t *rw)
{
	KASSERT((rw->rw_owner & ~RW_NODEBUG) == 0);
}

struct rw_op {
	uintptr_t incr; // added to the word
	uintptr_t wait; // must wait while the word has these
	uintptr_t set;  // set before sleeping
	int queue;
};

static inline rw_op
rw_opof(krw_t op, struct lwp *l)
{
	if (op == RW_READER)
		return {RW_READ_UNIT, RW_WRITE_LOCKED | RW_FLAG_WRITE_WANTED, RW_FLAG_WAITERS,
		        TS_READER_Q};
	// Adding works like setting bits here, because a writer proceeds only while the thread bits
	// and RW_WRITE_LOCKED are all zero.
	return {(uintptr_t)l | RW_WRITE_LOCKED, RW_WRITE_LOCKED | RW_THREAD,
	        RW_FLAG_WAITERS | RW_FLAG_WRITE_WANTED, TS_WRITER_Q};
}

void
rw_vector_enter(krwlock_t *rw, krw_t op)
{
	struct lwp *l = curlwp;
	const rw_op o = rw_opof(op, l);

	KPREEMPT_DISABLE(l);
	uintptr_t owner = rw->rw_owner;
	for (;;) {
		if ((owner & o.wait) == 0) {
			// A writer taking the lock clears the wanted bit that held readers off. Writers that
			// lose the race set it again before they sleep.
			uintptr_t next = (owner + o.incr) & ~RW_FLAG_WRITE_WANTED;
			uintptr_t got = atomic_cas_ulong(&rw->rw_owner, owner, next);
			if (got == owner) {
				membar_enter();
				break;
			}
			owner = got;
			continue;
		}
		// After a panic the lock is not waited for: the caller goes on without holding it.
		if (panicstr != nullptr) {
			KPREEMPT_ENABLE(l);
			return;
		}
		if ((owner & RW_THREAD) == (uintptr_t)l)
			rw_abort(rw, "rw_vector_enter", "locking against myself");

		turnstile_t *ts = turnstile_lookup(rw);
		// The lock may have been released before the chain mutex was obtained, so the word is read
		// again. Sleeping on the old value could miss the wakeup.
		owner = rw->rw_owner;
		if ((owner & o.wait) == 0) {
			turnstile_exit(rw);
			continue;
		}
		// The bits must be in the word before sleeping, or the releaser would take its short path
		// and wake nobody. Any change to the word meanwhile makes the swap fail and the loop start
		// over.
		uintptr_t got = atomic_cas_ulong(&rw->rw_owner, owner, owner | o.set);
		if (got != owner) {
			turnstile_exit(rw);
			owner = got;
			continue;
		}
		turnstile_block(ts, o.queue, rw, &rw_syncobj);

		// A woken reader was handed the lock; a writer only if the
		// word names it.
		if (op == RW_READER)
			break;
		owner = rw->rw_owner;
		if ((owner & RW_THREAD) == (uintptr_t)l)
			break;
	}
	KPREEMPT_ENABLE(l);
}

void
rw_vector_exit(krwlock_t *rw)
{
	struct lwp *l = curlwp;

	if (panicstr != nullptr)
		return;

	uintptr_t owner = rw->rw_owner;
	uintptr_t decr;
	if ((owner & RW_WRITE_LOCKED) != 0) {
		KASSERTMSG((owner & RW_THREAD) == (uintptr_t)l, "rwlock %p not held by %p", rw, l);
		decr = (uintptr_t)l | RW_WRITE_LOCKED;
	} else {
		KASSERTMSG((owner & RW_THREAD) != 0, "rwlock %p not held", rw);
		decr = RW_READ_UNIT;
	}
	membar_exit();

	for (;;) {
		uintptr_t next = owner - decr;
		// The word is left alone here: this hold stays in it until the swap below, so that the
		// lock never looks free while waiters are being chosen.
		if ((next & (RW_FLAG_WAITERS | RW_THREAD)) == RW_FLAG_WAITERS)
			break;
		uintptr_t got = atomic_cas_ulong(&rw->rw_owner, owner, next);
		if (got == owner)
			return;
		owner = got;
	}

	// No hold remains and LWPs wait: hand the lock over under the chain
	// mutex, which is also where the waiters bits are set.
	turnstile_t *ts = turnstile_lookup(rw);
	KASSERT(ts != nullptr);
	u_int rcnt = TS_WAITERS(ts, TS_READER_Q);
	u_int wcnt = TS_WAITERS(ts, TS_WRITER_Q);

	// The two kinds take turns. With three readers and one writer asleep, a releasing writer
	// admits the three readers and leaves the wanted bit set; the last of them to leave then
	// passes the lock to the writer.
	if (wcnt != 0 && (rcnt == 0 || decr == RW_READ_UNIT)) {
		if (rcnt != 0) {
			// Readers wait behind writers: the longest-waiting
			// writer owns the lock before it runs.
			struct lwp *nl = TAILQ_FIRST(&ts->ts_sleepq[TS_WRITER_Q]);
			uintptr_t next = (uintptr_t)nl | RW_WRITE_LOCKED | RW_FLAG_WAITERS;
			if (wcnt > 1)
				next |= RW_FLAG_WRITE_WANTED;
			atomic_swap_ulong(&rw->rw_owner, next);
			turnstile_wakeup(ts, TS_WRITER_Q, 1, nl);
		} else {
			// Only writers wait: they race, readers held off.
			atomic_swap_ulong(&rw->rw_owner, RW_FLAG_WRITE_WANTED);
			turnstile_wakeup(ts, TS_WRITER_Q, wcnt, nullptr);
		}
	} else {
		uintptr_t next = (uintptr_t)rcnt * RW_READ_UNIT;
		if (wcnt != 0)
			next |= RW_FLAG_WAITERS | RW_FLAG_WRITE_WANTED;
		atomic_swap_ulong(&rw->rw_owner, next);
		turnstile_wakeup(ts, TS_READER_Q, rcnt, nullptr);
	}
}

// Returns 1 with the lock held, or 0 without sleeping as soon as a conflicting bit is seen. A
// failed swap alone is retried.
int
rw_vector_tryenter(krwlock_t *rw, krw_t op)
{
	const rw_op o = rw_opof(op, curlwp);
	uintptr_t owner = rw->rw_owner;

	while ((owner & o.wait) == 0) {
		uintptr_t got = atomic_cas_ulong(&rw->rw_owner, owner, owner + o.incr);
		if (got == owner) {
			membar_enter();
			return 1;
		}
		owner = got;
	}
	return 0;
}

void
rw_enter(krwlock_t *rw, krw_t op)
{
	rw_vector_enter(rw, op);
}

void
rw_exit(krwlock_t *rw)
{
	rw_vector_exit(rw);
}

int
rw_tryenter(krwlock_t *rw, krw_t op)
{
	return rw_vector_tryenter(rw, op);
}

void
rw_downgrade(krwlock_t *rw)
{
	KASSERT(rw_write_held(rw));
	membar_sync();

	uintptr_t owner = rw->rw_owner;
	if ((owner & RW_FLAG_WAITERS) == 0) {
		// A failure here means that a waiter has just set its bits, which the loop below handles.
		if (atomic_cas_ulong(&rw->rw_owner, owner, RW_READ_UNIT) == owner)
			return;
	}
	for (;;) {
		turnstile_t *ts = turnstile_lookup(rw);
		owner = rw->rw_owner;
		u_int rcnt = ts != nullptr ? TS_WAITERS(ts, TS_READER_Q) : 0;
		u_int wcnt = ts != nullptr ? TS_WAITERS(ts, TS_WRITER_Q) : 0;
		if (rcnt != 0) {
			// The extra unit is the caller's own read hold: with two readers asleep the word gets
			// three units.
			uintptr_t next = (uintptr_t)(rcnt + 1) * RW_READ_UNIT;
			if (wcnt != 0)
				next |= RW_FLAG_WAITERS | RW_FLAG_WRITE_WANTED;
			if (atomic_cas_ulong(&rw->rw_owner, owner, next) == owner) {
				turnstile_wakeup(ts, TS_READER_Q, rcnt, nullptr);
				return;
			}
			turnstile_exit(rw);
			continue;
		}
		uintptr_t next = RW_READ_UNIT;
		if (wcnt != 0)
			next |= RW_FLAG_WAITERS | RW_FLAG_WRITE_WANTED;
		uintptr_t got = atomic_cas_ulong(&rw->rw_owner, owner, next);
		turnstile_exit(rw);
		if (got == owner)
			return;
	}
}

int
rw_tryupgrade(krwlock_t *rw)
{
	uintptr_t owner = rw->rw_owner;
	uintptr_t self = (uintptr_t)curlwp | RW_WRITE_LOCKED;

	// Works only for a sole reader. The flags are carried over, so LWPs already waiting are still
	// found when the lock is released.
	while ((owner & RW_THREAD) == RW_READ_UNIT) {
		uintptr_t got =
		    atomic_cas_ulong(&rw->rw_owner, owner, self | (owner & RW_FLAG_MASK));
		if (got == owner) {
			membar_enter();
			return 1;
		}
		owner = got;
	}
	return 0;
}

// Tells whether some reader holds the lock, not whether the caller does, because readers are only
// counted. After a panic it answers 1, so that assertions built on it hold.
int
rw_read_held(krwlock_t *rw)
{
	if (panicstr != nullptr)
		return 1;
	if (rw == nullptr)
		return 0;
	uintptr_t owner = rw->rw_owner;
	return (owner & RW_WRITE_LOCKED) == 0 && (owner & RW_THREAD) != 0;
}

int
rw_write_held(krwlock_t *rw)
{
	if (panicstr != nullptr)
		return 1;
	if (rw == nullptr)
		return 0;
	uintptr_t owner = rw->rw_owner & ~(RW_FLAG_WAITERS | RW_FLAG_WRITE_WANTED | RW_NODEBUG);
	return owner == ((uintptr_t)curlwp | RW_WRITE_LOCKED);
}

int
rw_lock_held(krwlock_t *rw)
{
	if (panicstr != nullptr)
		return 1;
	if (rw == nullptr)
		return 0;
	return (rw->rw_owner & RW_THREAD) != 0;
}

struct lwp *
rw_owner(wchan_t obj)
{
	const volatile krwlock_t *rw = (const volatile krwlock_t *)obj;
	uintptr_t owner = rw->rw_owner;

	// Readers are anonymous, so a read-held lock has no owner to report.
	if ((owner & RW_WRITE_LOCKED) == 0)
		return nullptr;
	return (struct lwp *)(owner & RW_THREAD);
}

void
rw_dump(const volatile void *cookie)
{
	const volatile krwlock_t *rw = (const volatile krwlock_t *)cookie;

	printf_nolog("owner/count  : %#018lx flags    : %#018x\n",
	             (u_long)(rw->rw_owner & RW_THREAD), (u_int)(rw->rw_owner & RW_FLAG_MASK));
}
