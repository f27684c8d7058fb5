// Scheduler activations: the per-process and per-VP records, registration,
// the upcall-stack set, upcall records and their queue, enabling, yielding,
// the concurrency call and the release at exec and exit.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/atomic.h"
#include "sys/pool.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "sys/sleepq.h"
#include "sys/syncobj.h"
#include "sys/signalvar.h"
#include "sys/syscallvar.h"
#include "sys/syscallargs.h"
#include "sys/initstep.h"
#include "sys/timevar.h"
#include "sys/savar.h"
#include "compat/sa/sa_impl.h"
#include "uvm/uvm_extern.h"
#include "machine/trap.h"

// This code keeps the records through which a process receives upcalls on stacks it supplies.
// Registration creates the process's sadata and a VP for the calling LWP; stacks must then be
// handed in before enabling, since an upcall without a free stack fails with ENOMEM. sa_upcall
// pairs a record with a stack, queues it on the VP and raises LW_SA_UPCALL on the LWP. p_sa is
// changed under p_lock, sa_mutex covers the stack search and VP insertion, and savp_mutex covers
// the upcall queue and LWP cache; p_lock is taken before sa_mutex.
int sadebug;

static struct pool sadata_pool, saupcall_pool, sastack_pool, savp_pool;

// Records freed inside a sleep path wait here for a safe moment.
static kmutex_t saupcall_mutex;
static SIMPLEQ_HEAD(, sadata_upcall) saupcall_freelist =
    SIMPLEQ_HEAD_INITIALIZER(saupcall_freelist);

// sadebug is a mask: 0x1 shows registration and release, 0x2 yields, 0x10 the LWP cache, 0x100
// stacks and 0x800 upcalls. The arguments are evaluated just when the bit is set, so they must
// have no side effects.
#define SA_TRACE(mask, ...)                                                  \
	do {                                                                 \
		if ((sadebug & (mask)) != 0)                                 \
			printf(__VA_ARGS__);                                 \
	} while (0)

// Two stacks are equal when their ranges overlap, else the lower first.
static signed int
sast_compare(void *ctx, const void *a, const void *b)
{
	const struct sastack *sa = (const struct sastack *)a;
	const struct sastack *sb = (const struct sastack *)b;
	// Ends are exclusive, so 0x1000-0x2000 and 0x2000-0x3000 are neighbours, not equal. The sums
	// must not wrap, which sa_stacks1 checks before a range gets here.
	const uint32_t a_lo = sa->sast_stack.ss_sp, a_hi = a_lo + sa->sast_stack.ss_size;
	const uint32_t b_lo = sb->sast_stack.ss_sp, b_hi = b_lo + sb->sast_stack.ss_size;

	(void)ctx;
	if (a_hi <= b_lo)
		return -1;
	if (b_hi <= a_lo)
		return 1;
	return 0;
}

// One function fills both compare slots because look-ups pass a whole sastack as the key, of which
// just sast_stack need be set.
static const rb_tree_ops_t sast_rbtree_ops = {
	sast_compare, sast_compare, offsetof(struct sastack, sast_node), nullptr,
};

void
sa_init(void)
{
	// A spin mutex at IPL_SCHED, because sadata_upcall_free takes it inside sleep paths. The pools
	// are set up at IPL_NONE and are not for use from interrupts.
	mutex_init(&saupcall_mutex, MUTEX_SPIN, IPL_SCHED);
	pool_init(&sadata_pool, sizeof(struct sadata), 0, 0, 0, "sadatapl",
	    &pool_allocator_nointr, IPL_NONE);
	pool_init(&saupcall_pool, sizeof(struct sadata_upcall), 0, 0, 0, "saupcpl",
	    &pool_allocator_nointr, IPL_NONE);
	pool_init(&sastack_pool, sizeof(struct sastack), 0, 0, 0, "sastackpl",
	    &pool_allocator_nointr, IPL_NONE);
	pool_init(&savp_pool, sizeof(struct sadata_vp), 0, 0, 0, "savppl",
	    &pool_allocator_nointr, IPL_NONE);
}
INIT_STEP(sa_init);

// Returns the earlier state of the flag, which sa_critpath_exit needs: it clears the flag just
// when it was clear before. Sections therefore nest, and an inner pair leaves the outer one's mark
// in place.
int
sa_critpath_enter(struct lwp *l)
{
	const int was = l->l_pflag & LP_SA_NOBLOCK;
	l->l_pflag |= LP_SA_NOBLOCK;
	return was;
}

void
sa_critpath_exit(struct lwp *l, int was)
{
	if (was == 0)
		l->l_pflag &= ~LP_SA_NOBLOCK;
}

// ---- upcall records ----

static void
sau_release_arg(struct sadata_upcall *sau)
{
	// The argument goes back through the function supplied with it. Both fields are then cleared,
	// so a second call does nothing.
	if (sau->sau_arg != nullptr && sau->sau_argfreefunc != nullptr)
		(*sau->sau_argfreefunc)(sau->sau_arg);
	sau->sau_arg = nullptr;
	sau->sau_argfreefunc = nullptr;
}

// Prefers a parked record to the pool. A parked record still owns its argument, so that is
// released before the clearing wipes the pointers. Without waitok the result can be null.
struct sadata_upcall *
sadata_upcall_alloc(bool waitok)
{
	struct sadata_upcall *sau = nullptr;

	mutex_spin_enter(&saupcall_mutex);
	if ((sau = SIMPLEQ_FIRST(&saupcall_freelist)) != nullptr)
		SIMPLEQ_REMOVE_HEAD(&saupcall_freelist, sau_next);
	mutex_spin_exit(&saupcall_mutex);
	if (sau != nullptr) {
		sau_release_arg(sau);
	} else {
		sau = (struct sadata_upcall *)pool_get(&saupcall_pool, waitok ? PR_WAITOK : 0);
		if (sau == nullptr)
			return nullptr;
	}
	memset(sau, 0, sizeof(*sau));
	return sau;
}

// Accepts null. In a sleep path, recognised by l_sleepq, the record is parked with its argument
// still attached; a later call made elsewhere frees its own record and then empties the list.
void
sadata_upcall_free(struct sadata_upcall *sau)
{
	if (sau == nullptr)
		return;
	if (curlwp->l_sleepq != nullptr) {
		// Inside a sleep path: the pool may not be used here.
		mutex_spin_enter(&saupcall_mutex);
		SIMPLEQ_INSERT_TAIL(&saupcall_freelist, sau, sau_next);
		mutex_spin_exit(&saupcall_mutex);
		return;
	}
	sau_release_arg(sau);
	pool_put(&saupcall_pool, sau);
	for (;;) {
		// Each parked record is unhooked under the spin mutex but freed after it is released,
		// since neither the argument's free function nor pool_put belongs under a spin lock.
		mutex_spin_enter(&saupcall_mutex);
		struct sadata_upcall *f = SIMPLEQ_FIRST(&saupcall_freelist);
		if (f != nullptr)
			SIMPLEQ_REMOVE_HEAD(&saupcall_freelist, sau_next);
		mutex_spin_exit(&saupcall_mutex);
		if (f == nullptr)
			break;
		sau_release_arg(f);
		pool_put(&saupcall_pool, f);
	}
}

// ---- contexts ----

// The native user context of l, without the process lock (l may be
// locked by its caller).
static void
sa_getucontext(struct lwp *l, void *arg)
{
	ucontext_t *uc = (ucontext_t *)arg;

	memset(uc, 0, sizeof(*uc));
	uc->uc_link = l->l_ctxlink;
	uc->uc_sigmask = l->l_sigmask;
	uc->uc_flags = _UC_SIGMASK;
	if ((l->l_sigstk.ss_flags & SS_ONSTACK) != 0) {
		uc->uc_stack = l->l_sigstk;
		uc->uc_flags |= 0x2; // the stack is valid
	}
	cpu_getmcontext(l, &uc->uc_mcontext, &uc->uc_flags);
}

static void *
sa_ucsp(void *arg)
{
	const ucontext_t *uc = (const ucontext_t *)arg;
	return (void *)(uintptr_t)uc->uc_mcontext.__gregs[_REG_SP];
}

const struct sa_emul saemul_zorvex = {
	SA_UCSIZE, sizeof(struct sa_t), sizeof(uint32_t), cpu_upcall, sa_getucontext, sa_ucsp,
};

// Captures l's context and fills the sa_t that describes it. With locked set the caller holds l's
// lock, and it is neither taken nor dropped here. A null l is a valid request and gives an empty
// sa_t.
void
sa_upcall_getstate(union sau_state *ss, struct lwp *l, bool locked)
{
	if (l == nullptr) {
		memset(&ss->ss_captured.ss_sa, 0, sizeof(ss->ss_captured.ss_sa));
		return;
	}
	if (!locked)
		lwp_lock(l);
	// Stands while the context is captured, because an unlocked caller's l is not held locked
	// during the capture.
	l->l_flag |= LW_SA_SWITCHING;
	if (!locked)
		lwp_unlock(l);
	(*saemul_zorvex.sae_getucontext)(l, &ss->ss_captured.ss_ctx);
	if (!locked)
		lwp_lock(l);
	l->l_flag &= ~LW_SA_SWITCHING;
	if (!locked)
		lwp_unlock(l);
	const uint32_t sp = (uint32_t)(uintptr_t)(*saemul_zorvex.sae_ucsp)(&ss->ss_captured.ss_ctx);
	const struct sadata_vp *vp = (const struct sadata_vp *)l->l_savp;
	// The context's address is SA_UCSIZE below the captured stack pointer, so it lies on l's own
	// stack beneath what is in use.
	ss->ss_captured.ss_sa.sa_context = sp - SA_UCSIZE;
	ss->ss_captured.ss_sa.sa_id = l->l_lid;
	ss->ss_captured.ss_sa.sa_cpu = vp != nullptr ? vp->savp_id : 0;
}

// The low byte of type is the upcall number and the bits above it are options. For a deferred LWP
// just the pointer is kept, and the SAU_FLAG bit tells a reader which member of the union is
// valid. From here on arg belongs to the record, with func to release it.
void
sa_upcall0(struct sadata_upcall *sau, int type, struct lwp *event, struct lwp *interrupted,
    size_t argsize, void *arg, void (*func)(void *))
{
	sau->sau_flags = 0;
	sau->sau_type = type & 0xff;
	sau->sau_argsize = argsize;
	sau->sau_arg = arg;
	sau->sau_argfreefunc = func;
	if ((type & SA_UPCALL_DEFER_EVENT) != 0) {
		sau->sau_event.ss_deferred.ss_lwp = event;
		sau->sau_flags |= SAU_FLAG_DEFERRED_EVENT;
	} else {
		sa_upcall_getstate(&sau->sau_event, event, (type & SA_UPCALL_LOCKED_EVENT) != 0);
	}
	if ((type & SA_UPCALL_DEFER_INTERRUPTED) != 0) {
		sau->sau_interrupted.ss_deferred.ss_lwp = interrupted;
		sau->sau_flags |= SAU_FLAG_DEFERRED_INTERRUPTED;
	} else {
		sa_upcall_getstate(&sau->sau_interrupted, interrupted,
		    (type & SA_UPCALL_LOCKED_INTERRUPTED) != 0);
	}
}

// ---- stacks ----

static int
sast_userword(const struct sadata *sa, const struct sastack *sast, uint32_t *gen)
{
	// The sum is unsigned and wraps, so a negative offset reaches below the stack's base.
	const uint32_t where = sast->sast_stack.ss_sp + (uint32_t)sa->sa_stackinfo_offset;
	return copyin((const void *)(uintptr_t)where, gen, sizeof(*gen));
}

// The library marks a stack free by storing its generation; a word that
// cannot be read counts as in use.
static bool
sast_used(const struct sadata *sa, const struct sastack *sast)
{
	uint32_t gen;
	if (sast_userword(sa, sast, &gen) != 0)
		return true;
	return gen != sast->sast_gen;
}

// With sa_mutex held; dropped around each read of a user word.
struct sastack *
sa_getstack(struct sadata *sa)
{
	KASSERT(mutex_owned(&sa->sa_mutex));
restart:
	// sa_stackchg rises when a stack is added, handed out or returned. A change seen after the
	// mutex was dropped means start and sast may be out of date, so the search begins again.
	const u_int chg = sa->sa_stackchg;
	struct sastack *start = sa->sa_stacknext != nullptr
	    ? sa->sa_stacknext : (struct sastack *)RB_TREE_MIN(&sa->sa_stackstree);
	if (start == nullptr)
		return nullptr;
	struct sastack *sast = start;
	do {
		// Reading user memory can fault and sleep, so the mutex is not held across it.
		mutex_exit(&sa->sa_mutex);
		const bool used = sast_used(sa, sast);
		mutex_enter(&sa->sa_mutex);
		if (chg != sa->sa_stackchg)
			goto restart;
		if (!used) {
			// Raising the generation marks the stack as taken. With sast_gen and the user's word
			// both 4, sast_gen becomes 5 and the stack counts as in use until the library stores
			// 5.
			sast->sast_gen++;
			sa->sa_stacknext = sast;
			sa->sa_stackchg++;
			SA_TRACE(0x100, "sa_getstack: %#x\n", sast->sast_stack.ss_sp);
			return sast;
		}
		// The walk goes up by address and wraps to the lowest stack, ending once it is back at its
		// start.
		sast = (struct sastack *)rb_tree_iterate(&sa->sa_stackstree, sast, RB_DIR_RIGHT);
		if (sast == nullptr)
			sast = (struct sastack *)RB_TREE_MIN(&sa->sa_stackstree);
	} while (sast != start);
	return nullptr;
}

// A stack handed out but not used goes back as the library left it.
void
sa_putstack(struct sadata *sa, const struct sa_stackrec *ss)
{
	struct sastack key;
	key.sast_stack = *ss;
	mutex_enter(&sa->sa_mutex);
	struct sastack *sast = (struct sastack *)rb_tree_find_node(&sa->sa_stackstree, &key);
	if (sast != nullptr) {
		uint32_t gen;
		mutex_exit(&sa->sa_mutex);
		const int error = sast_userword(sa, sast, &gen);
		mutex_enter(&sa->sa_mutex);
		if (error == 0 && rb_tree_find_node(&sa->sa_stackstree, &key) == sast) {
			// Taking over the user's word makes the two equal, so the stack is free again:
			// sast_gen 5 with a word of 4 goes back to 4. The second look-up made sure the node
			// was still in the tree after the unlocked read.
			sast->sast_gen = gen;
			sa->sa_stackchg++;
		}
	}
	mutex_exit(&sa->sa_mutex);
}

// Reads num records of 12 bytes each. count ends as the number dealt with before any error, and
// stacks added before the failing record stay in the tree.
static int
sa_stacks1(struct lwp *l, register_t *retval, int num, uint32_t stacks)
{
	struct proc *p = l->l_proc;
	struct sadata *sa = p->p_sa;
	int error = 0, count = 0;

	if (sa == nullptr || num < 0)
		return EINVAL;
	const int crit = sa_critpath_enter(l);
	for (; count < num; count++) {
		struct sastack *sast = (struct sastack *)pool_get(&sastack_pool, PR_WAITOK);
		memset(sast, 0, sizeof(*sast));
		error = copyin((const void *)(uintptr_t)(stacks + (uint32_t)count * 12),
		    &sast->sast_stack, sizeof(sast->sast_stack));
		// The end is formed in 32 bits: base 0xFFFFF000 with size 0x1000 ends at 0, below its
		// base, and is refused.
		if (error == 0 && (sast->sast_stack.ss_size == 0 ||
		    sast->sast_stack.ss_sp + sast->sast_stack.ss_size < sast->sast_stack.ss_sp))
			error = EINVAL; // an empty or wrapping range fits no upcall
		if (error != 0) {
			pool_put(&sastack_pool, sast);
			break;
		}
		// The word found now becomes the generation, so a new stack starts out free. If it cannot
		// be read the process is killed; p_lock is taken first because sigexit expects it held.
		if (sast_userword(sa, sast, &sast->sast_gen) != 0) {
			pool_put(&sastack_pool, sast);
			sa_critpath_exit(l, crit);
			mutex_enter(&p->p_lock);
			sigexit(l, SIGILL);
		}
		mutex_enter(&sa->sa_mutex);
		// No overlapping range enters the tree. If the stack already there is in use, this record
		// is counted and passed over; if that stack is free, the call ends with EEXIST.
		struct sastack *old = (struct sastack *)rb_tree_find_node(&sa->sa_stackstree, sast);
		if (old != nullptr) {
			mutex_exit(&sa->sa_mutex);
			const bool used = sast_used(sa, old);
			pool_put(&sastack_pool, sast);
			if (used)
				continue;
			error = EEXIST;
			break;
		}
		if (sa->sa_nstacks >= SA_MAXNUMSTACKS * (u_int)sa->sa_concurrency) {
			SA_TRACE(0x100, "sa_stacks1: already using %d stacks\n", (int)sa->sa_nstacks);
			mutex_exit(&sa->sa_mutex);
			pool_put(&sastack_pool, sast);
			error = ENOMEM;
			break;
		}
		// sa_mutex has been held since the look-up, so no overlapping stack can have been added in
		// between.
		rb_tree_insert_node(&sa->sa_stackstree, sast);
		sa->sa_nstacks++;
		sa->sa_stackchg++;
		mutex_exit(&sa->sa_mutex);
	}
	sa_critpath_exit(l, crit);
	*retval = count;
	return error;
}

int
sys_sa_stacks(struct lwp *l, const struct sys_sa_stacks_args *uap, register_t *retval)
{
	return sa_stacks1(l, retval, uap->num, uap->stacks);
}

// ---- the LWP cache ----

// With the VP mutex held: l sleeps in q, the VP mutex its lock.
void
sa_sleepq_enqueue(struct sadata_vp *vp, sleepq_t *sq, struct lwp *l, const char *wmesg)
{
	KASSERT(mutex_owned(&vp->savp_mutex));
	// If the VP mutex is already l's lock, the caller holds it and locking again would deadlock.
	// Otherwise l is locked by its old mutex, and lwp_unlock_to makes the VP mutex its lock once
	// the fields are set.
	const bool ours = l->l_mutex == &vp->savp_mutex;
	if (!ours)
		lwp_lock(l);
	l->l_flag |= LW_SA;
	l->l_syncobj = &sa_sobj;
	l->l_wchan = sq;
	l->l_sleepq = sq;
	l->l_wmesg = wmesg;
	l->l_slptime = 0;
	l->l_stat = LSSLEEP;
	l->l_sleeperr = 0;
	sleepq_insert(sq, l, &sa_sobj);
	l->l_slpticks = hardclock_ticks;
	if (!ours)
		lwp_unlock_to(l, &vp->savp_mutex);
}

void
sa_putcachelwp(struct proc *p, struct lwp *l)
{
	struct sadata_vp *vp = (struct sadata_vp *)l->l_savp;
	(void)p;
	sa_sleepq_enqueue(vp, &vp->savp_lwpcache, l, "lwpcache");
	vp->savp_lwpcache_count++;
	SA_TRACE(0x10, "sa_putcachelwp: lwp %d\n", l->l_lid);
}

// With the VP mutex held; the LWP returned is still locked by it.
struct lwp *
sa_getcachelwp(struct proc *p, struct sadata_vp *vp)
{
	(void)p;
	KASSERT(mutex_owned(&vp->savp_mutex));
	struct lwp *l = TAILQ_FIRST(&vp->savp_lwpcache);
	if (l == nullptr)
		return nullptr;
	TAILQ_REMOVE(&vp->savp_lwpcache, l, l_sleepchain);
	vp->savp_lwpcache_count--;
	// Clears what sa_sleepq_enqueue set for the sleep. l_stat is not touched here, so making the
	// LWP runnable is left to the caller.
	l->l_syncobj = &sched_syncobj;
	l->l_wchan = nullptr;
	l->l_sleepq = nullptr;
	l->l_wmesg = nullptr;
	l->l_flag &= ~LW_SINTR;
	SA_TRACE(0x10, "sa_getcachelwp: lwp %d\n", l->l_lid);
	return l;
}

// The start routine of cached LWPs, which are parked right after creation. One that begins running
// here, with no other work given to it, simply exits.
[[noreturn]] void
sa_neverrun(void *arg)
{
	(void)arg;
	lwp_exit(curlwp);
}

// Creates an LWP that goes straight into the VP's cache. In an exiting process none is made and 0
// is still returned.
int
sa_newcachelwp(struct lwp *l, struct sadata_vp *vp)
{
	struct proc *p = l->l_proc;
	struct lwp *l2;

	if ((p->p_sflag & PS_SA_EXITING) != 0)
		return 0;
	const vaddr_t uaddr = uvm_uarea_alloc();
	if (uaddr == 0)
		return ENOMEM;
	const int error = lwp_create(l, p, uaddr, 0, nullptr, 0, sa_neverrun, nullptr, &l2,
	    l->l_class);
	if (error != 0) {
		uvm_uarea_free(uaddr);
		return error;
	}
	// Must come first, because sa_putcachelwp finds the VP through l_savp.
	l2->l_savp = vp;
	mutex_spin_enter(&vp->savp_mutex);
	sa_putcachelwp(p, l2);
	mutex_spin_exit(&vp->savp_mutex);
	return 0;
}

// ---- registration ----

static int
dosa_register(struct lwp *l, uint32_t new_entry, uint32_t *prev, int flags,
    int32_t stackinfo_offset)
{
	struct proc *p = l->l_proc;
	struct sadata *sa;

	if (sa_system_disabled != 0)
		return EINVAL;
	// The record is built before p_lock is taken, since PR_WAITOK may sleep. Another LWP can
	// register meanwhile; this copy is then destroyed and the other one used. flags and
	// stackinfo_offset count just for the call whose record is kept.
	if (p->p_sa == nullptr) {
		sa = (struct sadata *)pool_get(&sadata_pool, PR_WAITOK);
		memset(sa, 0, sizeof(*sa));
		mutex_init(&sa->sa_mutex, MUTEX_DEFAULT, IPL_NONE);
		sa->sa_flag = flags & SA_FLAG_PREEMPT;
		sa->sa_concurrency = 1;
		sa->sa_maxconcurrency = 1;
		rb_tree_init(&sa->sa_stackstree, &sast_rbtree_ops);
		if ((flags & SA_FLAG_STACKINFO) != 0)
			sa->sa_stackinfo_offset = stackinfo_offset;
		SLIST_INIT(&sa->sa_vps);
		cv_init(&sa->sa_cv, "sawait");
		mutex_enter(&p->p_lock);
		if ((p->p_sflag & PS_SA_RELEASING) != 0 || p->p_sa != nullptr) {
			const bool releasing = (p->p_sflag & PS_SA_RELEASING) != 0;
			mutex_exit(&p->p_lock);
			cv_destroy(&sa->sa_cv);
			mutex_destroy(&sa->sa_mutex);
			pool_put(&sadata_pool, sa);
			if (releasing)
				return EINVAL;
		} else {
			// The mask moves from the LWP into the process's record, and sa_release hands it back.
			sa->sa_sigmask = l->l_sigmask;
			sigemptyset(&l->l_sigmask);
			// p_sa is also read without p_lock, so the record's contents must be visible before
			// the pointer is.
			membar_producer();
			p->p_sa = sa;
			mutex_exit(&p->p_lock);
			SA_TRACE(0x1, "sa_register: pid %d registered\n", p->p_pid);
		}
	}
	sa = p->p_sa;

	if (l->l_savp == nullptr) {
		struct sadata_vp *vp = (struct sadata_vp *)pool_get(&savp_pool, PR_WAITOK);
		memset(vp, 0, sizeof(*vp));
		vp->savp_sleeper_upcall = sadata_upcall_alloc(true);
		// At IPL_SCHED, MUTEX_DEFAULT gives a spin mutex, which the mutex_spin_enter calls on it
		// need.
		mutex_init(&vp->savp_mutex, MUTEX_DEFAULT, IPL_SCHED);
		sleepq_init(&vp->savp_woken);
		sleepq_init(&vp->savp_lwpcache);
		SIMPLEQ_INIT(&vp->savp_upcalls);
		vp->savp_ofaultaddr = (vaddr_t)-1;

		mutex_enter(&p->p_lock);
		mutex_enter(&sa->sa_mutex);
		struct sadata_vp *first = SLIST_FIRST(&sa->sa_vps);
		if (first == nullptr || first->savp_id != 0) {
			vp->savp_id = 0;
			SLIST_INSERT_HEAD(&sa->sa_vps, vp, savp_next);
		} else {
			// The list is kept in order of id and the lowest unused id is taken. With 0, 1 and 3
			// present the walk stops at 1, and the new VP gets 2 and goes in after it.
			struct sadata_vp *last = first, *next;
			while ((next = SLIST_NEXT(last, savp_next)) != nullptr &&
			    next->savp_id == last->savp_id + 1)
				last = next;
			vp->savp_id = last->savp_id + 1;
			SLIST_INSERT_AFTER(last, vp, savp_next);
		}
		mutex_exit(&sa->sa_mutex);
		vp->savp_lwp = l;
		l->l_savp = vp;
		mutex_exit(&p->p_lock);
		SA_TRACE(0x1, "sa_register: lwp %d VP %d\n", l->l_lid, vp->savp_id);
		(void)sa_newcachelwp(l, vp);
	}

	*prev = sa->sa_upcall;
	sa->sa_upcall = new_entry;
	return 0;
}

int
sys_sa_register(struct lwp *l, const struct sys_sa_register_args *uap, register_t *retval)
{
	uint32_t prev = 0;
	int error = dosa_register(l, uap->new_upcall, &prev, uap->flags, uap->stackinfo_offset);
	if (error != 0)
		return error;
	*retval = 0;
	// The new entry point is already in place by now and stays so if this copyout fails.
	if (uap->old_upcall != 0)
		return copyout(&prev, (void *)(uintptr_t)uap->old_upcall, sizeof(prev));
	return 0;
}

// ---- queueing ----

int
sa_upcall(struct lwp *l, int type, struct lwp *event, struct lwp *interrupted,
    size_t argsize, void *arg, void (*func)(void *))
{
	struct proc *p = l->l_proc;
	struct sadata *sa = p->p_sa;
	struct sadata_vp *vp = (struct sadata_vp *)l->l_savp;

	if (sa == nullptr || vp == nullptr)
		return EINVAL;
	const int crit = sa_critpath_enter(l);
	struct sadata_upcall *sau = sadata_upcall_alloc(true);
	mutex_enter(&sa->sa_mutex);
	struct sastack *sast = sa_getstack(sa);
	// The range is copied while sa_mutex is held, so the node itself is not needed after the mutex
	// is dropped.
	struct sa_stackrec stack = {};
	if (sast != nullptr)
		stack = sast->sast_stack;
	mutex_exit(&sa->sa_mutex);
	// Whatever was obtained is given back. arg has not been attached yet, so after ENOMEM, as
	// after EINVAL, it still belongs to the caller.
	if (sast == nullptr || sau == nullptr) {
		if (sast != nullptr)
			sa_putstack(sa, &stack);
		sadata_upcall_free(sau);
		sa_critpath_exit(l, crit);
		return ENOMEM;
	}
	sa_upcall0(sau, type, event, interrupted, argsize, arg, func);
	sau->sau_stack = stack;
	// The record is queued and the flag raised under one hold of the VP mutex, so whoever sees the
	// flag and then takes the mutex finds the record.
	mutex_spin_enter(&vp->savp_mutex);
	SIMPLEQ_INSERT_TAIL(&vp->savp_upcalls, sau, sau_next);
	lwp_lock(l);
	l->l_flag |= LW_SA_UPCALL;
	lwp_unlock(l);
	mutex_spin_exit(&vp->savp_mutex);
	sa_critpath_exit(l, crit);
	SA_TRACE(0x800, "sa_upcall: type %d for lwp %d\n", type & 0xff, l->l_lid);
	return 0;
}

void
sa_preempt(struct lwp *l)
{
	struct sadata *sa = l->l_proc->p_sa;

	// The result is ignored: without a free stack the preemption goes unreported. The event is
	// deferred, so l's context is not captured here.
	if (sa != nullptr && (sa->sa_flag & SA_FLAG_PREEMPT) != 0)
		(void)sa_upcall(l, SA_UPCALL_PREEMPTED | SA_UPCALL_DEFER_EVENT, l, nullptr, 0,
		    nullptr, nullptr);
}

// ---- enabling, concurrency, yielding ----

int
sys_sa_enable(struct lwp *l, const void *v, register_t *retval)
{
	struct proc *p = l->l_proc;
	struct sadata *sa = p->p_sa;
	struct sadata_vp *vp = (struct sadata_vp *)l->l_savp;

	(void)v;
	if (sa == nullptr || vp == nullptr)
		return EINVAL;
	if ((p->p_flag & PK_SA) != 0)
		return EBUSY;
	// Queued before PK_SA is set, so a failure, for instance for want of a stack, leaves the
	// process not enabled and able to try again.
	int error = sa_upcall(l, SA_UPCALL_NEWPROC, l, nullptr, 0, nullptr, nullptr);
	if (error != 0)
		return error;
	mutex_enter(&p->p_lock);
	vp->savp_lwp = l;
	p->p_flag |= PK_SA;
	lwp_lock(l);
	l->l_flag |= LW_SA;
	lwp_unlock(l);
	mutex_exit(&p->p_lock);
	*retval = 0;
	return 0;
}

int
sys_sa_setconcurrency(struct lwp *l, const struct sys_sa_setconcurrency_args *uap,
    register_t *retval)
{
	struct proc *p = l->l_proc;

	if (p->p_sa == nullptr || (p->p_flag & PK_SA) == 0 || uap->concurrency <= 0)
		return EINVAL;
	// One virtual processor on this uniprocessor: nothing changes.
	*retval = 0;
	return 0;
}

static void
sa_yield(struct lwp *l)
{
	struct proc *p = l->l_proc;
	struct sadata *sa = p->p_sa;
	struct sadata_vp *vp = (struct sadata_vp *)l->l_savp;

	// An LWP that no longer holds the VP must not wait on its behalf. One with an upcall already
	// pending returns below as well, so that the upcall is not held up.
	if (vp == nullptr || vp->savp_lwp != l) {
		SA_TRACE(0x2, "sa_yield: lwp %d lost VP\n", l->l_lid);
		return;
	}
	lwp_lock(l);
	if ((l->l_flag & LW_SA_UPCALL) != 0) {
		lwp_unlock(l);
		return;
	}
	l->l_flag |= LW_SA_YIELD;
	while ((l->l_flag & LW_SA_YIELD) != 0) {
		lwp_unlock(l);
		mutex_enter(&sa->sa_mutex);
		// A waiting LWP does not count towards sa_concurrency. The count is lowered and raised
		// with sa_mutex held.
		sa->sa_concurrency--;
		(void)cv_wait_sig(&sa->sa_cv, &sa->sa_mutex);
		sa->sa_concurrency++;
		mutex_exit(&sa->sa_mutex);
		lwp_lock(l);
		if ((l->l_flag & LW_SA_YIELD) != 0) {
			lwp_unlock(l);
			// Woken with the flag still set, say by a signal, the LWP does its return-to-user work
			// with its lock dropped. If the flag was cleared meanwhile, LW_SA_UPCALL and
			// SAVP_FLAG_NOUPCALLS are set and the loop ends; if not, it waits again.
			lwp_userret(l);
			lwp_lock(l);
			if ((l->l_flag & LW_SA_YIELD) == 0) {
				vp->savp_pflags |= SAVP_FLAG_NOUPCALLS;
				l->l_flag |= LW_SA_UPCALL;
			}
		}
	}
	lwp_unlock(l);
}

int
sys_sa_yield(struct lwp *l, const void *v, register_t *retval)
{
	(void)v;
	(void)retval;
	if (l->l_proc->p_sa == nullptr || (l->l_proc->p_flag & PK_SA) == 0)
		return EINVAL;
	sa_yield(l);
	// Leaves the user's registers as they are, which is why *retval is not set.
	return EJUSTRETURN;
}

// Preemption upcalls come from the native yield call; the slot itself
// answers as a call this kernel does not have.
struct sys_sa_preempt_args;
int
sys_sa_preempt(struct lwp *l, const struct sys_sa_preempt_args *uap, register_t *retval)
{
	return sys_nosys(l, uap, retval);
}

// ---- release ----

void
sa_release(struct proc *p)
{
	struct sadata *sa = p->p_sa;
	struct lwp *l;

	if (sa == nullptr)
		return;
	struct sastack *sast;
	while ((sast = (struct sastack *)RB_TREE_MIN(&sa->sa_stackstree)) != nullptr) {
		rb_tree_remove_node(&sa->sa_stackstree, sast);
		pool_put(&sastack_pool, sast);
	}
	mutex_enter(&p->p_lock);
	// Makes dosa_register refuse a new record while the old one is being taken apart; it is
	// cleared last. With p_sa null, a further call returns at once and sa_upcall answers EINVAL.
	p->p_sflag |= PS_SA_RELEASING;
	p->p_flag &= ~PK_SA;
	p->p_sa = nullptr;
	p->p_timerpend = 0;	// no VP is left to take the fired timers
	// The LWPs lose their VP pointers here, before the VPs are freed below.
	LIST_FOREACH(l, &p->p_lwps, l_sibling) {
		lwp_lock(l);
		l->l_savp = nullptr;
		// The process's mask goes back to the LWP that carries on (exec).
		l->l_sigmask = sa->sa_sigmask;
		l->l_flag &= ~(LW_SA | LW_SA_UPCALL | LW_SA_BLOCKING | LW_SA_YIELD | LW_SA_IDLE);
		lwp_unlock(l);
	}
	mutex_exit(&p->p_lock);
	struct sadata_vp *vp;
	while ((vp = SLIST_FIRST(&sa->sa_vps)) != nullptr) {
		SLIST_REMOVE_HEAD(&sa->sa_vps, savp_next);
		struct sadata_upcall *sau;
		// Upcalls still queued are dropped undelivered, and freeing them also disposes of their
		// arguments.
		while ((sau = SIMPLEQ_FIRST(&vp->savp_upcalls)) != nullptr) {
			SIMPLEQ_REMOVE_HEAD(&vp->savp_upcalls, sau_next);
			sadata_upcall_free(sau);
		}
		sadata_upcall_free(vp->savp_sleeper_upcall);
		mutex_destroy(&vp->savp_mutex);
		pool_put(&savp_pool, vp);
	}
	cv_destroy(&sa->sa_cv);
	mutex_destroy(&sa->sa_mutex);
	pool_put(&sadata_pool, sa);
	mutex_enter(&p->p_lock);
	p->p_sflag &= ~PS_SA_RELEASING;
	mutex_exit(&p->p_lock);
	SA_TRACE(0x1, "sa_release: pid %d\n", p->p_pid);
}

// Its system calls' records.
SYSCALL_RECORD(SYS_sa_register, sys_sa_register, const struct sys_sa_register_args *);
SYSCALL_RECORD(SYS_sa_stacks, sys_sa_stacks, const struct sys_sa_stacks_args *);
SYSCALL_RECORD(SYS_sa_enable, sys_sa_enable, const void *);
SYSCALL_RECORD(SYS_sa_setconcurrency, sys_sa_setconcurrency, const struct sys_sa_setconcurrency_args *);
SYSCALL_RECORD(SYS_sa_yield, sys_sa_yield, const void *);
SYSCALL_RECORD(SYS_sa_preempt, sys_sa_preempt, const struct sys_sa_preempt_args *);

void
debug_print_sa(struct proc *p)
{
	printf("Process %d (%s), state %d, address %p, flags %x\n", p->p_pid, p->p_comm,
	    p->p_stat, (void *)p, (unsigned)p->p_flag);
	printf("LWPs: %d (%d running, %d zombies)\n", p->p_nlwps, p->p_nrlwps, p->p_nzlwps);
	struct sadata *sa = p->p_sa;
	if (sa == nullptr)
		return;
	struct sadata_vp *vp;
	SLIST_FOREACH(vp, &sa->sa_vps, savp_next) {
		// A VP without an LWP has just its counts printed. Idle is shown for an LWP that is
		// yielding as well; LW_SA_IDLE alone prints nothing.
		if (struct lwp *l = vp->savp_lwp) {
			const bool yield = (l->l_flag & LW_SA_YIELD) != 0;
			const char *what = yield && (l->l_flag & LW_SA_IDLE) ? "idle" :
			    yield ? "yielding" : "";
			printf("SA VP: %d %s\n", l->l_lid, what);
		}
		printf("SAs: %d cached LWPs\n", vp->savp_lwpcache_count);
		printf("SAs: %d woken LWPs\n", vp->savp_woken_count);
	}
}

void
debug_print_proc(pid_t pid)
{
	// proc_find needs proc_lock, and holding it until the printing is done keeps the process from
	// going away.
	mutex_enter(proc_lock);
	if (struct proc *p = proc_find(pid))
		debug_print_sa(p);
	else
		printf("No process %d\n", pid);
	mutex_exit(proc_lock);
}
