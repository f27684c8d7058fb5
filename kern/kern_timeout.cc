// Callouts on a per-CPU hierarchical timing wheel: four wheels of 256
// buckets. The clock tick moves whole due buckets to the to-do list; the
// clock-level soft interrupt runs what is due and re-files the rest into
// a finer bucket, so each callout is filed at most once per wheel.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/kmem.h"
#include "sys/mutex.h"
#include "sys/lwp.h"
#include "sys/sleepq.h"
#include "sys/syncobj.h"
#include "sys/evcnt.h"
#include "sys/intr.h"
#include "sys/cpu.h"
#include "sys/callout.h"
#include "sys/ksyms.h"


// Arming a callout puts it on the to-do list of a CPU's record; the soft interrupt then files it
// in a wheel bucket, the clock tick brings that bucket back to the to-do list, and the soft
// interrupt runs the handler once it is due. A record's mutex guards its lists and every callout
// whose c_cpu points at it, and is dropped while a handler runs. Callouts not tied to the boot CPU
// may move to the arming CPU's record, so the lock has to be found through c_cpu each time. The
// handler in progress is published in cc_active, which callout_halt waits on.
extern volatile int hardclock_ticks;

enum : u_int {
	BUCKETS = 1024,
	WHEELSIZE = 256,
	WHEELMASK = 255,
	WHEELBITS = 8,
};

// Serves both as list head and as element. An empty head points at itself, so inserting and
// removing need no null checks.
struct callout_circq {
	struct callout_circq *cq_next;
	struct callout_circq *cq_prev;
};

struct callout_cpu;

struct callout_impl {
	struct callout_circq c_list;	// first: a callout is its own link
	void		(*c_func)(void *);
	void		*c_arg;
	struct callout_cpu *volatile c_cpu;
	// Absolute tick on the cc_ticks counter of the record in c_cpu. Each record counts its own
	// ticks, so the value means nothing against another record.
	u_int		 c_due;
	u_int		 c_flags;
	u_int		 c_magic;
};
// CI casts the caller's callout_t storage to this type, so it must fit inside it.
static_assert(sizeof(struct callout_impl) <= sizeof(callout_t));

struct callout_cpu {
	kmutex_t	*cc_mtx;	// the record and its callouts; spin, IPL_SCHED
	sleepq_t	 cc_sleepers;	// callout_halt waiters
	u_int		 cc_nwaiters;
	u_int		 cc_ticks;	// the record's tick counter
	struct lwp	*cc_lwp;	// running callout_softclock
	struct callout_impl *volatile cc_active;	// whose handler runs
	void		*cc_reserved;
	struct evcnt	 cc_ev_late;
	struct evcnt	 cc_ev_block;
	struct callout_circq cc_todo;
	struct callout_circq cc_wheel[BUCKETS];
	char		 cc_name1[12];
	char		 cc_name2[12];
};

static struct callout_cpu callout_cpu0;
static kmutex_t callout_cpu0_mtx;
static void *callout_sih;

static inline void
circq_init(struct callout_circq *q)
{
	q->cq_next = q->cq_prev = q;
}

static inline bool
circq_empty(const struct callout_circq *q)
{
	return q->cq_next == q;
}

static inline void
circq_insert(struct callout_circq *elem, struct callout_circq *list)
{
	elem->cq_prev = list->cq_prev;
	elem->cq_next = list;
	list->cq_prev->cq_next = elem;
	list->cq_prev = elem;
}

// Moves all of snd to the tail of fst in constant time: A plus B, C gives A, B, C and leaves snd
// empty. The early return matters, as splicing an empty snd would link its head into fst.
static inline void
circq_append(struct callout_circq *fst, struct callout_circq *snd)
{
	if (circq_empty(snd))
		return;
	fst->cq_prev->cq_next = snd->cq_next;
	snd->cq_next->cq_prev = fst->cq_prev;
	snd->cq_prev->cq_next = fst;
	fst->cq_prev = snd->cq_prev;
	circq_init(snd);
}

// The element keeps its stale links, so CALLOUT_PENDING, not the links, tells whether a callout is
// on a list.
static inline void
circq_remove(struct callout_circq *elem)
{
	elem->cq_prev->cq_next = elem->cq_next;
	elem->cq_next->cq_prev = elem->cq_prev;
}

static inline struct callout_impl *
CI(callout_t *c)
{
	return (struct callout_impl *)c;
}

static inline struct callout_impl *
circq_callout(struct callout_circq *q)
{
	return (struct callout_impl *)q;
}

static inline struct callout_cpu *
callout_cpu_of(struct cpu_info *ci)
{
	return (struct callout_cpu *)ci->ci_data.cpu_callout;
}

// Picks the wheel by distance and the slot by the due tick's own bits. With now 1000 and due 1500
// the distance is 500, giving 256 + (1500 >> 8) = 261. That bucket drains at tick 1280, where the
// remaining 220 ticks select bucket 1500 & 255 = 220, drained at tick 1500. The unsigned
// subtraction keeps this right when the counter wraps.
static inline u_int
bucket_of(u_int due, u_int now)
{
	u_int d = due - now;

	if (d <= WHEELSIZE)
		return due & WHEELMASK;
	if (d <= WHEELSIZE * WHEELSIZE)
		return 256 + ((due >> 8) & WHEELMASK);
	if (d <= WHEELSIZE * WHEELSIZE * WHEELSIZE)
		return 512 + ((due >> 16) & WHEELMASK);
	return 768 + (due >> 24);
}

// The callout may move to another record between reading c_cpu and getting that record's mutex, so
// c_cpu is checked again under the lock and the loop retries on a mismatch.
static kmutex_t *
callout_lock(struct callout_impl *c)
{
	for (;;) {
		struct callout_cpu *cc = c->c_cpu;
		kmutex_t *lock = cc->cc_mtx;
		mutex_spin_enter(lock);
		if (__predict_true(cc == c->c_cpu))
			return lock;
		mutex_spin_exit(lock);
	}
}

static void
callout_cpu_prepare(struct callout_cpu *cc)
{
	circq_init(&cc->cc_todo);
	for (u_int b = 0; b < BUCKETS; b++)
		circq_init(&cc->cc_wheel[b]);
}

// The boot CPU's record needs no memory, so callouts initialised before
// callout_startup (lwp0's own) find it ready.
static void
callout_cpu0_prepare(void)
{
	struct callout_cpu *cc = &callout_cpu0;

	// A set cc_mtx marks the record as prepared. callout_init comes through here each time, and a
	// second pass would empty lists that are in use.
	if (cc->cc_mtx != nullptr)
		return;
	mutex_init(&callout_cpu0_mtx, MUTEX_DEFAULT, IPL_SCHED);
	cc->cc_mtx = &callout_cpu0_mtx;
	callout_cpu_prepare(cc);
}

void
callout_startup(void)
{
	callout_cpu0_prepare();
	curcpu()->ci_data.cpu_callout = &callout_cpu0;
}
INIT_STEP(callout_startup);

void
callout_init_cpu(struct cpu_info *ci)
{
	struct callout_cpu *cc = callout_cpu_of(ci);

	if (cc == nullptr) {
		cc = (struct callout_cpu *)kmem_zalloc(sizeof(*cc), KM_SLEEP);
		if (cc == nullptr)
			panic("callout_init_cpu (1)");
		kmutex_t *m = (kmutex_t *)kmem_zalloc(sizeof(*m), KM_SLEEP);
		mutex_init(m, MUTEX_DEFAULT, IPL_SCHED);
		cc->cc_mtx = m;
		callout_cpu_prepare(cc);
	} else if (callout_sih == nullptr) {
		// Reached for a CPU that already has its record, as the boot CPU does after
		// callout_startup. The null test keeps the one shared handle from being established twice.
		callout_sih = softint_establish(SOFTINT_CLOCK | SOFTINT_NOLOCK,
		    callout_softclock, nullptr);
		if (callout_sih == nullptr)
			panic("callout_init_cpu (2)");
	}
	sleepq_init(&cc->cc_sleepers);
	// The names live in the record because the event counter keeps a pointer to its name rather
	// than a copy.
	snprintf(cc->cc_name1, sizeof(cc->cc_name1), "late/%u", cpu_index(ci));
	evcnt_attach_dynamic(&cc->cc_ev_late, EVCNT_TYPE_MISC, nullptr, "callout", cc->cc_name1);
	snprintf(cc->cc_name2, sizeof(cc->cc_name2), "wait/%u", cpu_index(ci));
	evcnt_attach_dynamic(&cc->cc_ev_block, EVCNT_TYPE_MISC, nullptr, "callout", cc->cc_name2);
	ci->ci_data.cpu_callout = cc;
}

void
callout_init(callout_t *cs, u_int flags)
{
	struct callout_impl *c = CI(cs);
	struct callout_cpu *cc = callout_cpu_of(curcpu());

	KASSERT((flags & ~CALLOUT_FLAGMASK) == 0);
	callout_cpu0_prepare();
	memset(c, 0, sizeof(*c));
	// Only a CALLOUT_NO_BIGLOCK callout initialised once this CPU has a record may migrate later;
	// the rest are tied to the boot CPU's record for good.
	if ((flags & CALLOUT_NO_BIGLOCK) != 0 && cc != nullptr) {
		c->c_cpu = cc;
		c->c_flags = flags;
	} else {
		c->c_cpu = &callout_cpu0;
		c->c_flags = flags | CALLOUT_ON_CPU0;
	}
	c->c_magic = CALLOUT_MAGIC;
}

void
callout_destroy(callout_t *cs)
{
	struct callout_impl *c = CI(cs);

	KASSERT(c->c_magic == CALLOUT_MAGIC);
	KASSERTMSG((c->c_flags & CALLOUT_PENDING) == 0, "pending callout %p destroyed", c);
	// A handler may destroy its own callout, hence the exception for the LWP that is running the
	// soft interrupt.
	KASSERT(c->c_cpu->cc_lwp == curlwp || c->c_cpu->cc_active != c);
	c->c_magic = 0;
}

// Called with mtx, the callout's lock, held; releases it.
static void
callout_schedule_locked(struct callout_impl *c, kmutex_t *mtx, int to_ticks)
{
	struct callout_cpu *cc = c->c_cpu;

	// Due no earlier than the next tick: a handler re-arming itself with
	// 0 would otherwise run again in the same soft-clock pass, for ever.
	if (to_ticks < 1)
		to_ticks = 1;
	c->c_flags &= ~(CALLOUT_FIRED | CALLOUT_IN_HANDLER);

	if ((c->c_flags & CALLOUT_PENDING) != 0) {
		// Say now is 50 and the callout is due at 300, in bucket 44. Re-armed for 10 ticks it is
		// due at 60, but bucket 44 drains only at 300, so it goes to the to-do list to be filed
		// afresh. The signed difference orders the two ticks across a wrap.
		u_int odue = c->c_due;
		c->c_due = to_ticks + cc->cc_ticks;
		// Later than before: its bucket comes due first and re-files it.
		if ((int)(c->c_due - odue) < 0) {
			circq_remove(&c->c_list);
			circq_insert(&c->c_list, &cc->cc_todo);
		}
		mutex_spin_exit(mtx);
		return;
	}

	struct callout_cpu *occ = callout_cpu_of(curcpu());
	// The callout's present record is already locked, so the second mutex is only tried: two CPUs
	// moving callouts in opposite directions would otherwise deadlock. If the try fails the
	// callout stays where it is.
	if ((c->c_flags & CALLOUT_ON_CPU0) != 0 || occ == cc || occ == nullptr ||
	    !mutex_tryenter(occ->cc_mtx)) {
		c->c_due = to_ticks + cc->cc_ticks;
		c->c_flags |= CALLOUT_PENDING;
		circq_insert(&c->c_list, &cc->cc_todo);
	} else {
		// Both mutexes are held across the move, so whoever follows the new c_cpu waits until the
		// due tick, recomputed from the new record's counter, and the list link are in place.
		c->c_cpu = occ;
		c->c_due = to_ticks + occ->cc_ticks;
		c->c_flags |= CALLOUT_PENDING;
		circq_insert(&c->c_list, &occ->cc_todo);
		mutex_spin_exit(occ->cc_mtx);
	}
	mutex_spin_exit(mtx);
}

void
callout_reset(callout_t *cs, int to_ticks, void (*func)(void *), void *arg)
{
	struct callout_impl *c = CI(cs);

	KASSERT(c->c_magic == CALLOUT_MAGIC);
	KASSERT(func != nullptr);
	kmutex_t *lock = callout_lock(c);
	c->c_func = func;
	c->c_arg = arg;
	callout_schedule_locked(c, lock, to_ticks);
}

void
callout_schedule(callout_t *cs, int to_ticks)
{
	struct callout_impl *c = CI(cs);

	KASSERT(c->c_magic == CALLOUT_MAGIC);
	callout_schedule_locked(c, callout_lock(c), to_ticks);
}

void
callout_setfunc(callout_t *cs, void (*func)(void *), void *arg)
{
	struct callout_impl *c = CI(cs);

	KASSERT(c->c_magic == CALLOUT_MAGIC);
	KASSERT(func != nullptr);
	kmutex_t *lock = callout_lock(c);
	c->c_func = func;
	c->c_arg = arg;
	mutex_spin_exit(lock);
}

// Under the callout's lock: disarms, and says whether it had fired.
static bool
callout_disarm(struct callout_impl *c)
{
	bool expired = (c->c_flags & CALLOUT_FIRED) != 0;

	if ((c->c_flags & CALLOUT_PENDING) != 0)
		circq_remove(&c->c_list);
	c->c_flags &= ~(CALLOUT_PENDING | CALLOUT_FIRED);
	return expired;
}

// Does not wait: the handler may still be running on another CPU on return. Use callout_halt where
// it must have finished.
bool
callout_stop(callout_t *cs)
{
	struct callout_impl *c = CI(cs);

	KASSERT(c->c_magic == CALLOUT_MAGIC);
	kmutex_t *lock = callout_lock(c);
	bool expired = callout_disarm(c);
	mutex_spin_exit(lock);
	return expired;
}

bool
callout_halt(callout_t *cs, kmutex_t *interlock)
{
	struct callout_impl *c = CI(cs);
	struct lwp *l = curlwp;
	kmutex_t *relock = nullptr;

	KASSERT(c->c_magic == CALLOUT_MAGIC);
	KASSERT(!cpu_intr_p());

	kmutex_t *lock = callout_lock(c);
	bool expired = callout_disarm(c);

	for (;;) {
		struct callout_cpu *cc = c->c_cpu;
		// When called from the callout's own handler, waiting would never end, so the soft
		// interrupt's LWP leaves at once.
		if (cc->cc_active != c || cc->cc_lwp == l)
			break;
		if (interlock != nullptr) {
			// The handler may need it: let go and look again.
			mutex_spin_exit(lock);
			mutex_exit(interlock);
			relock = interlock;
			interlock = nullptr;
		} else {
			// The LWP's lock is switched to cc_mtx while that mutex is held, so the handler can't
			// finish and issue its wakeup between the test above and the sleep. Waiters for
			// different callouts share this queue, hence the fresh check after waking.
			cc->cc_nwaiters++;
			cc->cc_ev_block.ev_count++;
			l->l_kpriority = true;
			lwp_lock(l);
			lwp_unlock_to(l, cc->cc_mtx);
			sleepq_enqueue(&cc->cc_sleepers, cc, "callout", &sleep_syncobj);
			(void)sleepq_block(0, false);
		}
		lock = callout_lock(c);
	}
	mutex_spin_exit(lock);
	// Taken back only after the spin mutex is released, since acquiring the interlock may sleep.
	if (relock != nullptr)
		mutex_enter(relock);
	return expired;
}

static inline bool
callout_flag(callout_t *cs, u_int mask)
{
	struct callout_impl *c = CI(cs);

	KASSERT(c->c_magic == CALLOUT_MAGIC);
	kmutex_t *lock = callout_lock(c);
	bool rv = (c->c_flags & mask) != 0;
	mutex_spin_exit(lock);
	return rv;
}

bool
callout_pending(callout_t *c)
{
	return callout_flag(c, CALLOUT_PENDING);
}

bool
callout_expired(callout_t *c)
{
	return callout_flag(c, CALLOUT_FIRED);
}

bool
callout_active(callout_t *c)
{
	return callout_flag(c, CALLOUT_PENDING | CALLOUT_FIRED);
}

// The flag is set just before the handler is called and is cleared by callout_ack or by re-arming,
// not by the handler's return.
bool
callout_invoking(callout_t *c)
{
	return callout_flag(c, CALLOUT_IN_HANDLER);
}

void
callout_ack(callout_t *cs)
{
	struct callout_impl *c = CI(cs);

	KASSERT(c->c_magic == CALLOUT_MAGIC);
	kmutex_t *lock = callout_lock(c);
	c->c_flags &= ~CALLOUT_IN_HANDLER;
	mutex_spin_exit(lock);
}

void
callout_hardclock(void)
{
	struct callout_cpu *cc = callout_cpu_of(curcpu());

	mutex_spin_enter(cc->cc_mtx);
	u_int t = ++cc->cc_ticks;
	circq_append(&cc->cc_todo, &cc->cc_wheel[t & WHEELMASK]);
	// A coarser wheel advances only when the finer index wraps to zero. Tick 1280 drains buckets 0
	// and 261; tick 65536 drains 0, 256 and 513.
	if ((t & WHEELMASK) == 0) {
		u_int b1 = (t >> 8) & WHEELMASK;
		circq_append(&cc->cc_todo, &cc->cc_wheel[256 + b1]);
		if (b1 == 0) {
			u_int b2 = (t >> 16) & WHEELMASK;
			circq_append(&cc->cc_todo, &cc->cc_wheel[512 + b2]);
			if (b2 == 0)
				circq_append(&cc->cc_todo, &cc->cc_wheel[768 + (t >> 24)]);
		}
	}
	// Tests the whole list, not just what this tick added, so newly armed callouts get filed and
	// work left from before the soft interrupt existed is picked up later.
	bool needsoftclock = !circq_empty(&cc->cc_todo);
	mutex_spin_exit(cc->cc_mtx);

	if (needsoftclock && callout_sih != nullptr)
		softint_schedule(callout_sih);
}

void
callout_softclock(void *)
{
	struct callout_cpu *cc = callout_cpu_of(curcpu());
	struct lwp *l = curlwp;

	mutex_spin_enter(cc->cc_mtx);
	cc->cc_lwp = l;
	while (!circq_empty(&cc->cc_todo)) {
		struct callout_impl *c = circq_callout(cc->cc_todo.cq_next);
		circq_remove(&c->c_list);
		// Positive means not due yet, also across a counter wrap: due 5 at tick 4294967294 gives
		// 7.
		int d = (int)(c->c_due - cc->cc_ticks);
		if (d > 0) {
			circq_insert(&c->c_list, &cc->cc_wheel[bucket_of(c->c_due, cc->cc_ticks)]);
			continue;
		}
		if (d < 0)
			cc->cc_ev_late.ev_count++;

		c->c_flags = (c->c_flags & ~CALLOUT_PENDING) | CALLOUT_FIRED | CALLOUT_IN_HANDLER;
		// Function and argument are read under the mutex, since callout_reset may change them once
		// it is dropped. After the call c is not touched again, as the handler may have freed it.
		void (*func)(void *) = c->c_func;
		void *arg = c->c_arg;
		cc->cc_active = c;
		mutex_spin_exit(cc->cc_mtx);
		KASSERT(func != nullptr);
		(*func)(arg);
		mutex_spin_enter(cc->cc_mtx);
		cc->cc_active = nullptr;

		if (cc->cc_nwaiters != 0) {
			u_int n = cc->cc_nwaiters;
			// Cleared before the wakeup, which drops the mutex: a waiter arriving after that must
			// be counted for the next round.
			cc->cc_nwaiters = 0;
			// Releases cc_mtx.
			sleepq_wake(&cc->cc_sleepers, cc, n, cc->cc_mtx);
			mutex_spin_enter(cc->cc_mtx);
		}
	}
	cc->cc_lwp = nullptr;
	mutex_spin_exit(cc->cc_mtx);
}

// To-do entries print as wheel -1, bucket -256. Others show the index over all wheels, so bucket
// 261 appears as 1/261; a negative tick count means overdue.
static void
db_show_callout_list(struct callout_cpu *cc, struct callout_circq *kbucket, int b,
    void (*pr)(const char *, ...))
{
	for (struct callout_circq *q = kbucket->cq_next; q != kbucket; q = q->cq_next) {
		struct callout_impl *c = circq_callout(q);
		const char *mod, *name = "?";
		if (ksyms_getname(&mod, &name, (vaddr_t)(uintptr_t)c->c_func,
			KSYMS_EXACT | KSYMS_PROC) != 0)
			name = "?";
		(*pr)("%9d %2d/%-4d %16lx  %s\n", (int)(c->c_due - cc->cc_ticks),
		    b < 0 ? -1 : b / WHEELSIZE, b < 0 ? -256 : b, (u_long)(uintptr_t)c->c_arg, name);
	}
}

void
db_show_callout(void (*pr)(const char *, ...))
{
	struct callout_cpu *cc = callout_cpu_of(curcpu());

	(*pr)("hardclock_ticks now: %d\n", hardclock_ticks);
	(*pr)("    ticks  wheel               arg  func\n");
	db_show_callout_list(cc, &cc->cc_todo, -1, pr);
	for (u_int b = 0; b < BUCKETS; b++)
		db_show_callout_list(cc, &cc->cc_wheel[b], (int)b, pr);
}
