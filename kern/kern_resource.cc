// Resource limits, nice values and the per-user process counts.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/atomic.h"
#include "sys/kmem.h"
#include "sys/pool.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "sys/kauth.h"
#include "sys/resource.h"
#include "sys/syscallargs.h"
#include "sys/sysctl.h"
#include "sys/signal.h"
#include "sys/signalvar.h"
#include "sys/syslog.h"
#include "kern/subr_prf.h"
#include "uvm/uvm_extern.h"
#include "lib/libkern/libkern.h"
#include "sys/syscallvar.h"

// Keeps resource limits, nice values, per-user counters and CPU usage, and exposes some of them
// under the proc sysctl node. Processes share a limit record by reference count until one changes
// it; lim_privatise then installs a private copy that later changes edit in place. The system call
// and the sysctl handler both change limits through dosetrlimit, which asks kauth, and
// resource_listener_cb answers for the ordinary cases. resource_init must create the caches before
// a record is copied, and limit0_init must fill limit0 before it is used.
char defcorename[1024] = "%n.core";
// The first limit record is static, so lim_free must not return it to the pool.
struct plimit limit0;
// This and the two sizes below are ceilings: limit0_init uses them as hard limits and dosetrlimit
// lowers larger requests to them.
int maxfiles = 1772;
rlim_t maxdmap = 512LL * 1024 * 1024;
rlim_t maxsmap = 8LL * 1024 * 1024;

static pool_cache_t plimit_cache;
static pool_cache_t pstats_cache;
struct pstats pstat0;

// Must stay a power of two, because uid_find picks the bucket by masking: uid 1000 & 63 gives
// bucket 40.
enum : u_int { UIHASH_SIZE = 64 };
// Chains grow at the head and records are never unlinked, which is what lets uid_find walk them
// without a lock and hand out pointers that stay valid.
static struct uidinfo *volatile uihashtbl[UIHASH_SIZE];

static int resource_listener_cb(kauth_cred_t, int, void *, void *, void *, void *, void *);

// Clears the table and creates the record for uid 0 ahead of its first use.
void
uid_init(void)
{
	memset((void *)uihashtbl, 0, sizeof(uihashtbl));
	(void)uid_find(0);
}
INIT_STEP(uid_init);

// Finds the record for a uid or adds one, without locks. It may sleep in the allocation, so
// callers must be able to sleep.
struct uidinfo *
uid_find(uid_t uid)
{
	struct uidinfo *volatile *bucket = &uihashtbl[uid & (UIHASH_SIZE - 1)];
	struct uidinfo *newuip = nullptr;

	for (;;) {
		// The head is read once and used for both the scan and the swap. The swap then succeeds
		// only if nothing was added since the scan, so a uid cannot get two records.
		struct uidinfo *head = *bucket;
		for (struct uidinfo *uip = head; uip != nullptr; uip = uip->ui_next) {
			if (uip->ui_uid == uid) {
				// Another CPU added this uid while ours was being prepared, so the spare is
				// dropped.
				if (newuip != nullptr)
					kmem_free(newuip, sizeof(*newuip));
				return uip;
			}
		}
		if (newuip == nullptr) {
			newuip = (struct uidinfo *)kmem_zalloc(sizeof(*newuip), KM_SLEEP);
			newuip->ui_uid = uid;
		}
		newuip->ui_next = head;
		// The record's fields must be visible before the pointer to it is, or a walker on another
		// CPU could read an unfilled record.
		membar_producer();
		// On failure the loop scans the new chain again and keeps the record already allocated for
		// the next try.
		if (atomic_cas_ptr((volatile void *)bucket, head, newuip) == head)
			return newuip;
	}
}

// Adds diff, which may be negative, and returns the new count. It enforces no limit itself; that
// is left to the caller comparing the result.
int
chgproccnt(uid_t uid, int diff)
{
	struct uidinfo *uip = uid_find(uid);

	return (int)atomic_add_int_nv(&uip->ui_proccnt, diff);
}

// Moves a user's socket buffer total from *hiwat to the new size. Returns 1 on success; on 0 both
// the total and *hiwat are as before.
int
chgsbsize(struct uidinfo *uip, u_long *hiwat, u_long to, rlim_t xmax)
{
	const long diff = (long)to - (long)*hiwat;
	const u_long nsb = atomic_add_long_nv(&uip->ui_sbsize, diff);

	// The total is raised first and checked after, so concurrent growers cannot both pass on the
	// same old value. With 60000 in use and a ceiling of 65536, growing by 8192 reaches 68192 and
	// is undone. Shrinking is allowed even above the ceiling.
	if (diff > 0 && (rlim_t)nsb > xmax) {
		atomic_add_long(&uip->ui_sbsize, -diff);
		return 0;
	}
	*hiwat = to;
	return 1;
}

void
limit0_init(void)
{
	struct plimit *lim = &limit0;

	// Everything starts unlimited, and the lines below narrow particular entries.
	for (int i = 0; i < RLIM_NLIMITS; i++)
		lim->pl_rlimit[i].rlim_cur = lim->pl_rlimit[i].rlim_max = RLIM_INFINITY;
	lim->pl_rlimit[RLIMIT_NOFILE].rlim_max = maxfiles;
	lim->pl_rlimit[RLIMIT_NOFILE].rlim_cur = maxfiles < 128 ? maxfiles : 128;
	lim->pl_rlimit[RLIMIT_NPROC].rlim_max = maxproc;
	lim->pl_rlimit[RLIMIT_NPROC].rlim_cur = maxproc < 160 ? maxproc : 160;
	// Resident and locked memory are bounded by what is free now, and by
	// the user address space.
	rlim_t freemem = 0xC0000000ULL;
	// The cast widens the page count before the multiplication, so the byte total cannot wrap at
	// 32 bits.
	if ((rlim_t)uvmexp.free * PAGE_SIZE < freemem)
		freemem = (rlim_t)uvmexp.free * PAGE_SIZE;
	lim->pl_rlimit[RLIMIT_RSS].rlim_max = freemem;
	lim->pl_rlimit[RLIMIT_MEMLOCK].rlim_max = freemem;
	lim->pl_rlimit[RLIMIT_MEMLOCK].rlim_cur = freemem / 3;
	lim->pl_rlimit[RLIMIT_DATA].rlim_cur = 128LL * 1024 * 1024;
	lim->pl_rlimit[RLIMIT_DATA].rlim_max = maxdmap;
	lim->pl_rlimit[RLIMIT_STACK].rlim_cur = 2LL * 1024 * 1024;
	lim->pl_rlimit[RLIMIT_STACK].rlim_max = maxsmap;
	// The default name is recognised elsewhere by this pointer, not by its text, and is never
	// freed; hence the length of 0.
	lim->pl_corename = defcorename;
	lim->pl_cnlen = 0;
	lim->pl_refcnt = 1;
	// Not writeable, so the first process to change a limit gets its own copy instead of altering
	// everyone's.
	lim->pl_writeable = false;
	lim->pl_sv_limit = nullptr;
	mutex_init(&lim->pl_lock, MUTEX_DEFAULT, IPL_NONE);
}

// Returns a record with one reference. The clearing leaves it not writeable and with no saved
// predecessor, and has to come before the lock is initialised.
static struct plimit *
lim_alloc(void)
{
	struct plimit *lim = (struct plimit *)pool_cache_get(plimit_cache, PR_WAITOK);

	memset(lim, 0, sizeof(*lim));
	mutex_init(&lim->pl_lock, MUTEX_DEFAULT, IPL_NONE);
	lim->pl_refcnt = 1;
	return lim;
}

// Makes a separate record with the same limits and core name, holding one reference for the
// caller. It can sleep.
struct plimit *
lim_copy(struct plimit *lim)
{
	struct plimit *newlim = lim_alloc();
	char *corename = nullptr;
	size_t alen = 0;

	// The name may change while we allocate outside the lock: retry until
	// the buffer fits the name we copy.
	for (;;) {
		mutex_enter(&lim->pl_lock);
		if (lim->pl_corename == defcorename) {
			memcpy(newlim->pl_rlimit, lim->pl_rlimit, sizeof(lim->pl_rlimit));
			newlim->pl_corename = defcorename;
			mutex_exit(&lim->pl_lock);
			break;
		}
		const size_t len = strlen(lim->pl_corename) + 1;
		// The first pass never matches, as alen is 0 and len at least 1. For "a.core" it unlocks,
		// allocates 7 bytes and returns to the top; if the name then needs 9, the 7 are freed and
		// 9 allocated. Limits and name are copied under one hold of the lock, so they belong
		// together.
		if (len == alen) {
			memcpy(newlim->pl_rlimit, lim->pl_rlimit, sizeof(lim->pl_rlimit));
			memcpy(corename, lim->pl_corename, len);
			newlim->pl_corename = corename;
			newlim->pl_cnlen = len;
			// The new record owns the buffer now; clearing the pointer keeps the free after the
			// loop from releasing it.
			corename = nullptr;
			mutex_exit(&lim->pl_lock);
			break;
		}
		mutex_exit(&lim->pl_lock);
		if (corename != nullptr)
			kmem_free(corename, alen);
		alen = len;
		corename = (char *)kmem_alloc(alen, KM_SLEEP);
	}
	// Reached with a buffer when the name went back to the default while we were allocating.
	if (corename != nullptr)
		kmem_free(corename, alen);
	return newlim;
}

void
lim_addref(struct plimit *lim)
{
	atomic_inc_uint(&lim->pl_refcnt);
}

// Drops one reference. When a record dies, the reference it held on the record it replaced is
// dropped as well, so the loop continues down the pl_sv_limit chain until a record survives or the
// chain ends.
void
lim_free(struct plimit *lim)
{
	while (lim != nullptr) {
		if (atomic_dec_uint_nv(&lim->pl_refcnt) > 0)
			return;
		if (lim->pl_corename != defcorename)
			kmem_free(lim->pl_corename, lim->pl_cnlen);
		// Must be read before the record returns to the pool, where it may be reused at once.
		struct plimit *sv = lim->pl_sv_limit;
		mutex_destroy(&lim->pl_lock);
		if (lim != &limit0)
			pool_cache_put(plimit_cache, lim);
		lim = sv;
	}
}

// Makes sure p has a record of its own to modify. The first test is a shortcut without the lock;
// the one under p_lock decides.
void
lim_privatise(struct proc *p)
{
	struct plimit *oldlim = p->p_limit;

	if (oldlim->pl_writeable)
		return;
	// Copied before taking p_lock, because lim_copy may sleep.
	struct plimit *newlim = lim_copy(oldlim);
	mutex_enter(&p->p_lock);
	// Another LWP of the process got here first, so its copy stands and ours is released.
	if (p->p_limit->pl_writeable) {
		mutex_exit(&p->p_lock);
		lim_free(newlim);
		return;
	}
	// Readers without locks may still hold the old record: keep it.
	newlim->pl_writeable = true;
	// The process's reference to the old record moves to the new one, so no count changes;
	// lim_free gives it up when the new record dies.
	newlim->pl_sv_limit = oldlim;
	p->p_limit = newlim;
	mutex_exit(&p->p_lock);
}

// Takes ownership of name, which must be a kmem allocation of exactly len bytes, or defcorename
// with 0. The swap is made under pl_lock, which lim_copy also holds while reading the name.
void
lim_setcorename(struct proc *p, char *name, size_t len)
{
	lim_privatise(p);
	struct plimit *lim = p->p_limit;
	mutex_enter(&lim->pl_lock);
	char *oname = lim->pl_corename;
	size_t olen = lim->pl_cnlen;
	lim->pl_corename = name;
	lim->pl_cnlen = len;
	mutex_exit(&lim->pl_lock);
	if (oname != defcorename)
		kmem_free(oname, olen);
}

void
lim_setcorename_default(struct proc *p)
{
	// Skipping the call when the default is already in place avoids a private copy made for
	// nothing.
	if (p->p_limit != nullptr && p->p_limit->pl_corename != defcorename)
		lim_setcorename(p, defcorename, 0);
}

// Validates, authorises and stores one limit pair for p. It may lower or round the values in
// *limp, so callers must pass a copy they can spare.
int
dosetrlimit(struct lwp *l, struct proc *p, int which, struct rlimit *limp)
{
	// The unsigned cast turns a negative index into a large one, so a single comparison covers
	// both ends.
	if ((u_int)which >= RLIM_NLIMITS || limp->rlim_cur > limp->rlim_max)
		return EINVAL;
	struct rlimit *alimp = &p->p_limit->pl_rlimit[which];
	if (alimp->rlim_cur == limp->rlim_cur && alimp->rlim_max == limp->rlim_max)
		return 0;
	// The argument order is what resource_listener_cb unpacks: the request, the new pair, then the
	// limit's index.
	int error = kauth_authorize_process(l->l_cred, KAUTH_PROCESS_RLIMIT, p,
	                                    KAUTH_ARG(KAUTH_REQ_PROCESS_RLIMIT_SET), limp,
	                                    KAUTH_ARG(which));
	if (error != 0)
		return error;

	lim_privatise(p);
	// Looked up again because lim_privatise may have replaced the record; the earlier pointer
	// could still lead into one shared with other processes.
	alimp = &p->p_limit->pl_rlimit[which];

	// Lowers both values to a system ceiling without an error: with maxfiles at 1772, a request
	// for 2000 and 4000 becomes 1772 and 1772.
	auto clamp = [limp](rlim_t m) {
		if (limp->rlim_cur > m)
			limp->rlim_cur = m;
		if (limp->rlim_max > m)
			limp->rlim_max = m;
	};
	switch (which) {
	case RLIMIT_DATA:
		clamp(maxdmap);
		break;
	case RLIMIT_NOFILE:
		clamp(maxfiles);
		break;
	case RLIMIT_NPROC:
		clamp(maxproc);
		break;
	case RLIMIT_STACK: {
		clamp(maxsmap);
		const rlim_t inuse = (rlim_t)uvm_stack_inuse(p) * PAGE_SIZE;
		// The stack limit cannot go below what the stack already occupies.
		if (limp->rlim_cur < inuse || limp->rlim_max < inuse)
			return EINVAL;
		// Rounds up to a whole page; with 4096-byte pages 10000 becomes 12288.
		limp->rlim_cur = (limp->rlim_cur + PAGE_SIZE - 1) & ~(rlim_t)(PAGE_SIZE - 1);
		// Runs before the new pair is stored, since it needs the old soft limit to know which
		// range changes.
		if (limp->rlim_cur != alimp->rlim_cur)
			uvm_stack_setlimit(p, alimp->rlim_cur, limp->rlim_cur);
		break;
	}
	default:
		break;
	}

	mutex_enter(&p->p_limit->pl_lock);
	*alimp = *limp;
	mutex_exit(&p->p_limit->pl_lock);
	return 0;
}

int
sys_getrlimit(struct lwp *l, const struct sys_getrlimit_args *uap, register_t *)
{
	struct proc *p = l->l_proc;
	const int which = uap->which;

	if ((u_int)which >= RLIM_NLIMITS)
		return EINVAL;
	struct rlimit rl;
	// p_lock stops lim_privatise from swapping the record during the copy, and it is released
	// before copyout, which may sleep.
	mutex_enter(&p->p_lock);
	rl = p->p_limit->pl_rlimit[which];
	mutex_exit(&p->p_lock);
	return copyout(&rl, syscallarg_uptr(uap->rlp), sizeof(rl));
}

int
sys_setrlimit(struct lwp *l, const struct sys_setrlimit_args *uap, register_t *)
{
	struct rlimit rl;
	int error = copyin(syscallarg_uptr(uap->rlp), &rl, sizeof(rl));

	if (error != 0)
		return error;
	// The values may be lowered inside, but they are not copied back, so a caller has to read the
	// limit again to see the result.
	return dosetrlimit(l, l->l_proc, uap->which, &rl);
}

// Caller holds p's p_lock.
int
donice(struct lwp *l, struct proc *chgp, int n)
{
	kauth_cred_t cred = l->l_cred;

	KASSERT(mutex_owned(&chgp->p_lock));
	// A caller with real or effective uid 0 passes; others need an effective uid equal to the
	// target's. Failing this gives EPERM, while a kauth refusal of the value below gives EACCES.
	if (kauth_cred_geteuid(cred) != 0 && kauth_cred_getuid(cred) != 0 &&
	    kauth_cred_geteuid(cred) != kauth_cred_geteuid(chgp->p_cred))
		return EPERM;
	if (n > PRIO_MAX)
		n = PRIO_MAX;
	if (n < PRIO_MIN)
		n = PRIO_MIN;
	// Stored nice values are shifted to start at 0: with NZERO 20, a request for -20 is stored as
	// 0 and 5 as 25. The kauth listener compares in this shifted form.
	n += NZERO;
	if (kauth_authorize_process(cred, KAUTH_PROCESS_NICE, chgp, KAUTH_ARG(n), nullptr,
	                            nullptr) != 0)
		return EACCES;
	sched_nice(chgp, n);
	return 0;
}

// Calls fn on every process the (which, who) pair selects; proc_lock held.
static int
prio_select(struct lwp *l, int which, int who, int (*fn)(struct proc *, void *), void *arg,
            bool *found)
{
	struct proc *p;
	int error = 0;

	*found = false;
	switch (which) {
	case PRIO_PROCESS:
		// A who of 0 means the caller. A missing process is not an error here: found stays false
		// and the system call turns that into ESRCH.
		p = who == 0 ? l->l_proc : proc_find(who);
		if (p != nullptr) {
			*found = true;
			error = (*fn)(p, arg);
		}
		return error;
	case PRIO_PGRP: {
		struct pgrp *pg = who == 0 ? l->l_proc->p_pgrp : pgrp_find(who);
		if (pg == nullptr)
			return 0;
		LIST_FOREACH(p, &pg->pg_members, p_pglist) {
			*found = true;
			// The first error ends the walk, and processes already handled keep their change.
			if ((error = (*fn)(p, arg)) != 0)
				break;
		}
		return error;
	}
	case PRIO_USER: {
		const uid_t uid = who == 0 ? kauth_cred_geteuid(l->l_cred) : (uid_t)who;
		LIST_FOREACH(p, &allproc, p_list) {
			// Markers are placeholders in the list rather than processes, and an entry without a
			// credential has no uid to compare.
			if ((p->p_flag & PK_MARKER) != 0 || p->p_cred == nullptr ||
			    kauth_cred_geteuid(p->p_cred) != uid)
				continue;
			*found = true;
			if ((error = (*fn)(p, arg)) != 0)
				break;
		}
		return error;
	}
	default:
		return EINVAL;
	}
}

static int
prio_lowest(struct proc *p, void *arg)
{
	int *low = (int *)arg;
	if (p->p_nice < *low)
		*low = p->p_nice;
	return 0;
}

int
sys_getpriority(struct lwp *l, const struct sys_getpriority_args *uap, register_t *retval)
{
	// One above the highest value donice can store, so any real nice value replaces it.
	const int none = (int)NZERO + (int)PRIO_MAX + 1;
	int low = none;
	bool found;

	mutex_enter(proc_lock);
	int error = prio_select(l, uap->which, uap->who, prio_lowest, &low, &found);
	mutex_exit(proc_lock);
	if (error != 0)
		return error;
	if (!found || low == none)
		return ESRCH;
	// Undoes the shift made in donice, so a stored 25 is reported as 5.
	retval[0] = low - NZERO;
	return 0;
}

// Carries the caller and the wanted value through prio_select's single callback argument.
struct prio_set {
	struct lwp *l;
	int prio;
};

// Takes p_lock for donice while proc_lock is already held, so other code needing both must take
// them in that order.
static int
prio_set_one(struct proc *p, void *arg)
{
	struct prio_set *ps = (struct prio_set *)arg;
	mutex_enter(&p->p_lock);
	int error = donice(ps->l, p, ps->prio);
	mutex_exit(&p->p_lock);
	return error;
}

int
sys_setpriority(struct lwp *l, const struct sys_setpriority_args *uap, register_t *)
{
	struct prio_set ps = {l, uap->prio};
	bool found;

	mutex_enter(proc_lock);
	int error = prio_select(l, uap->which, uap->who, prio_set_one, &ps, &found);
	mutex_exit(proc_lock);
	// ESRCH is reported just when nothing failed, so the EINVAL for a bad selector gets through.
	if (error == 0 && !found)
		return ESRCH;
	return error;
}

// Allows what a user may do to their own processes and defers everything else, which gives no
// verdict and leaves the request to other listeners.
static int
resource_listener_cb(kauth_cred_t cred, int action, void *, void *arg0, void *arg1, void *arg2,
                     void *arg3)
{
	struct proc *p = (struct proc *)arg0;

	switch (action) {
	case KAUTH_PROCESS_NICE:
		if (p == nullptr || (kauth_cred_geteuid(cred) != kauth_cred_geteuid(p->p_cred) &&
		                     kauth_cred_getuid(cred) != kauth_cred_geteuid(p->p_cred)))
			return KAUTH_RESULT_DEFER;
		// A larger nice value means less CPU, so raising it is allowed and lowering it is not:
		// from a stored 20, going to 25 passes and 15 is deferred.
		return (intptr_t)arg1 >= p->p_nice ? KAUTH_RESULT_ALLOW : KAUTH_RESULT_DEFER;
	case KAUTH_PROCESS_RLIMIT: {
		const intptr_t req = (intptr_t)arg1;
		if (req == KAUTH_REQ_PROCESS_RLIMIT_GET)
			return KAUTH_RESULT_ALLOW;
		if (req != KAUTH_REQ_PROCESS_RLIMIT_SET || p == nullptr)
			return KAUTH_RESULT_DEFER;
		if (p != curlwp->l_proc && proc_uidmatch(cred, p->p_cred) != 0)
			return KAUTH_RESULT_DEFER;
		const struct rlimit *rlp = (const struct rlimit *)arg2;
		const int which = (int)(intptr_t)arg3;
		// Keeping or lowering the hard limit is allowed. The soft limit needs no test, since
		// dosetrlimit has already refused one above the hard limit.
		return rlp->rlim_max <= p->p_limit->pl_rlimit[which].rlim_max ? KAUTH_RESULT_ALLOW
		                                                              : KAUTH_RESULT_DEFER;
	}
	default:
		return KAUTH_RESULT_DEFER;
	}
}

void
resource_init(void)
{
	plimit_cache = pool_cache_init(sizeof(struct plimit), 0, 0, 0, "plimitpl", nullptr,
	                               IPL_NONE, nullptr, nullptr, nullptr);
	pstats_cache = pool_cache_init(sizeof(struct pstats), 0, 0, 0, "pstatspl", nullptr,
	                               IPL_NONE, nullptr, nullptr, nullptr);
	(void)kauth_listen_scope(KAUTH_SCOPE_PROCESS, resource_listener_cb, nullptr);
}
INIT_STEP(resource_init);

// --- Resource usage.

// floor(u * part / whole) without the product overflowing 64 bits.
static uint64_t
ru_share(uint64_t u, uint64_t part, uint64_t whole)
{
	// Splits u into whole multiples and a remainder so that u * part is never formed. For u 1000,
	// part 3 and whole 7 it is 142 * 3 + 6 * 3 / 7 = 428. The caller must rule out a zero whole.
	return u / whole * part + u % whole * part / whole;
}

static void
us2timeval(uint64_t us, struct timeval *tv)
{
	tv->tv_sec = (time_t)(us / 1000000);
	tv->tv_usec = (suseconds_t)(us % 1000000);
	// The padding is cleared so that no stale bytes remain in a structure that may be copied out.
	tv->__tv_pad = 0;
}

// Takes the total from the measured run time and divides it by the proportion of sampled user,
// system and interrupt ticks. Any result pointer may be null. The LWP list must not change during
// the walk; sys___getrusage50 holds p_lock for that.
void
calcru(struct proc *p, struct timeval *up, struct timeval *sp, struct timeval *ip,
       struct timeval *rp)
{
	mutex_spin_enter(&p->p_stmutex);
	const uint64_t ut = p->p_uticks, st = p->p_sticks, it = p->p_iticks;
	mutex_spin_exit(&p->p_stmutex);

	uint64_t ns = p->p_rtime;
	struct lwp *l;
	LIST_FOREACH(l, &p->p_lwps, l_sibling) {
		lwp_lock(l);
		ns += l->l_rtime;
		// A running LWP's current stretch is not in l_rtime yet, so it is added from l_stime. The
		// comparison guards against a clock reading behind l_stime, which would wrap the unsigned
		// difference.
		if ((l->l_pflag & LP_RUNNING) != 0) {
			const uint64_t now = sched_clock_ns();
			if (now > l->l_stime)
				ns += now - l->l_stime;
		}
		lwp_unlock(l);
	}

	const uint64_t u = ns / 1000;
	const uint64_t tot = ut + st + it;
	uint64_t uu, su, iu;
	// With no ticks sampled there is no proportion, and dividing by tot would fault, so the time
	// is split evenly between user and system.
	if (tot == 0) {
		uu = su = u / 2;
		iu = 0;
	} else {
		// For 1000 microseconds and ticks of 3, 1 and 0 the shares are 750, 250 and 0. Each is
		// rounded down, so they can add up to slightly less than the total.
		uu = ru_share(u, ut, tot);
		su = ru_share(u, st, tot);
		iu = ru_share(u, it, tot);
	}
	if (up != nullptr)
		us2timeval(uu, up);
	if (sp != nullptr)
		us2timeval(su, sp);
	if (ip != nullptr)
		us2timeval(iu, ip);
	if (rp != nullptr)
		us2timeval(u, rp);
}

static void
rutimeadd(struct rutimeval *to, const struct rutimeval *from)
{
	to->tv_sec += from->tv_sec;
	to->tv_usec += from->tv_usec;
	// One carry is enough while both inputs are below 1000000: 700000 + 600000 becomes one second
	// and 300000.
	if (to->tv_usec >= 1000000) {
		to->tv_usec -= 1000000;
		to->tv_sec++;
	}
}

void
ruadd(struct rusage *ru, const struct rusage *ru2)
{
	rutimeadd(&ru->ru_utime, &ru2->ru_utime);
	rutimeadd(&ru->ru_stime, &ru2->ru_stime);
	// This is a peak, so the larger value is kept instead of a sum.
	if (ru->ru_maxrss < ru2->ru_maxrss)
		ru->ru_maxrss = ru2->ru_maxrss;
	// Treats the fields from ru_ixrss through ru_nivcsw as one array of 32-bit counters. It
	// depends on them being adjacent and of one type; a field of another kind placed between them
	// would break the addition.
	int32_t *to = &ru->ru_ixrss;
	const int32_t *from = &ru2->ru_ixrss;
	for (int i = 0; i <= (int)(&ru->ru_nivcsw - &ru->ru_ixrss); i++)
		to[i] += from[i];
}

// The LWPs keep no usage counters of their own beyond their context
// switches, so those are what is added.
void
rulwps(struct proc *p, struct rusage *ru)
{
	struct lwp *l;
	LIST_FOREACH(l, &p->p_lwps, l_sibling) {
		// Voluntary switches are the total less the involuntary ones: 50 switches with 8
		// involuntary add 42.
		ru->ru_nvcsw += (int32_t)(l->l_ncsw - l->l_nivcsw);
		ru->ru_nivcsw += (int32_t)l->l_nivcsw;
	}
}

struct pstats *
pstatscopy(struct pstats *ps)
{
	// Before resource_init has run there is no cache, so a null result is possible;
	// sys___getrusage50 checks p_stats for it.
	if (pstats_cache == nullptr)
		return nullptr;
	struct pstats *nps = (struct pstats *)pool_cache_get(pstats_cache, PR_WAITOK);
	// Usage starts from zero in the copy, while the start time is carried over.
	memset(&nps->p_ru, 0, sizeof(nps->p_ru));
	memset(&nps->p_cru, 0, sizeof(nps->p_cru));
	nps->p_start = ps->p_start;
	return nps;
}

void
pstatsfree(struct pstats *ps)
{
	// pstat0 is static and did not come from the pool.
	if (ps != &pstat0)
		pool_cache_put(pstats_cache, ps);
}

int
sys___getrusage50(struct lwp *l, const struct sys___getrusage50_args *uap, register_t *)
{
	struct proc *p = l->l_proc;
	struct rusage ru;
	struct timeval ut, st;

	memset(&ru, 0, sizeof(ru));
	switch (uap->who) {
	case RUSAGE_SELF:
		mutex_enter(&p->p_lock);
		if (p->p_stats != nullptr)
			ru = p->p_stats->p_ru;
		calcru(p, &ut, &st, nullptr, nullptr);
		rulwps(p, &ru);
		mutex_exit(&p->p_lock);
		// The times computed by calcru replace those copied from p_stats, while the other counters
		// are kept.
		ru.ru_utime.tv_sec = ut.tv_sec;
		ru.ru_utime.tv_usec = (int32_t)ut.tv_usec;
		ru.ru_stime.tv_sec = st.tv_sec;
		ru.ru_stime.tv_usec = (int32_t)st.tv_usec;
		break;
	case RUSAGE_CHILDREN:
		mutex_enter(&p->p_lock);
		if (p->p_stats != nullptr)
			ru = p->p_stats->p_cru;
		mutex_exit(&p->p_lock);
		break;
	default:
		return EINVAL;
	}
	return copyout(&ru, syscallarg_uptr(uap->rusage), sizeof(ru));
}

// --- The proc.<pid> subtree: a process's core name, limits and stop flags.

enum : int {
	// Serves both as the number of the curproc node and as the pid value that means the caller.
	PROC_CURPROC = 0x7FFFFFFF,
	PROC_PID_CORENAME = 1,
	PROC_PID_LIMIT = 2,
	PROC_PID_STOPFORK = 3,
	PROC_PID_STOPEXEC = 4,
	PROC_PID_STOPEXIT = 5,
	PROC_PID_LIMIT_TYPE_SOFT = 1,
	PROC_PID_LIMIT_TYPE_HARD = 2,
};

// The process a request names, asked whether the caller may see it.
static int
sysctl_proc_findproc(struct lwp *l, pid_t pid, struct proc **pp)
{
	struct proc *p;

	if (pid == PROC_CURPROC) {
		p = l != nullptr ? l->l_proc : curproc;
	} else {
		mutex_enter(proc_lock);
		p = proc_find(pid);
		mutex_exit(proc_lock);
		if (p == nullptr)
			return ESRCH;
	}
	// Requests without an LWP have no credential to check, so the visibility test is skipped for
	// them.
	if (l != nullptr) {
		int error = kauth_authorize_process(l->l_cred, KAUTH_PROCESS_CANSEE, p,
		                                    KAUTH_ARG(KAUTH_REQ_PROCESS_CANSEE_ENTRY), nullptr,
		                                    nullptr);
		if (error != 0)
			return error;
	}
	*pp = p;
	return 0;
}

// The process oname names, and the permission to read what is asked of it.
static int
sysctl_proc_for_read(struct lwp *l, const int *oname, const void *oldp, int action, int req,
                     void *a3, struct proc **pp)
{
	int error = sysctl_proc_findproc(l, oname[1], pp);
	// With no output buffer nothing is read, so read permission is not asked for; handlers check
	// writes separately.
	if (error != 0 || oldp == nullptr)
		return error;
	kauth_cred_t cred = l != nullptr ? l->l_cred : NOCRED;
	return kauth_authorize_process(cred, action, *pp, KAUTH_ARG(req), nullptr, a3);
}

// Accepts "core" itself or a name ending in "/core" or ".core", so "%n.core" passes and "score"
// does not. The length tests come first so that neither index falls before the start of the
// string.
static bool
corename_ok(const char *s)
{
	const size_t n = strlen(s);
	if (n < 4 || strcmp(s + n - 4, "core") != 0)
		return false;
	return n == 4 || s[n - 5] == '/' || s[n - 5] == '.';
}

static int
sysctl_proc_corename(SYSCTLFN_ARGS)
{
	if (namelen != 0)
		return EINVAL;
	struct proc *p;
	int error = sysctl_proc_for_read(l, oname, oldp, KAUTH_PROCESS_CORENAME,
	                                 KAUTH_REQ_PROCESS_CORENAME_GET, nullptr, &p);
	if (error != 0)
		return error;
	kauth_cred_t cred = l != nullptr ? l->l_cred : NOCRED;

	char *cname = (char *)kmem_zalloc(1024, KM_SLEEP);
	if (oldp != nullptr)
		strlcpy(cname, p->p_limit->pl_corename, 1024);
	// The node is copied and pointed at the scratch buffer, so sysctl_lookup reads and writes
	// there and a rejected name never reaches the process.
	struct sysctlnode node = *rnode;
	node.sysctl_data = cname;
	node.sysctl_size = 1024;
	error = sysctl_lookup(SYSCTLFN_CALL(&node));
	if (error != 0 || newp == nullptr)
		goto out;
	error = kauth_authorize_process(cred, KAUTH_PROCESS_CORENAME, p,
	                                KAUTH_ARG(KAUTH_REQ_PROCESS_CORENAME_SET), cname, nullptr);
	if (error != 0)
		goto out;
	if (!corename_ok(cname)) {
		error = EINVAL;
		goto out;
	}
	{
		const size_t len = strlen(cname) + 1;
		// Sized to the name exactly, because lim_setcorename records this length and uses it for
		// the later free. On success the limit record owns the buffer.
		char *mine = (char *)kmem_alloc(len, KM_NOSLEEP);
		if (mine == nullptr) {
			error = ENOMEM;
			goto out;
		}
		memcpy(mine, cname, len);
		lim_setcorename(p, mine, len);
	}
out:
	kmem_free(cname, 1024);
	return error;
}

static int
sysctl_proc_plimit(SYSCTLFN_ARGS)
{
	if (namelen != 0)
		return EINVAL;
	// oname: proc, pid, rlimit, limit number, soft or hard.
	if (oname[2] != PROC_PID_LIMIT)
		return EINVAL;
	// Node numbers are one above the limit's index, as sysctl_proc_setup creates them, so node 1
	// is limit 0.
	const int which = oname[3] - 1;
	const int type = oname[4];
	if (which < 0 || which >= RLIM_NLIMITS)
		return EINVAL;
	struct proc *p;
	int error = sysctl_proc_for_read(l, oname, oldp, KAUTH_PROCESS_RLIMIT,
	                                 KAUTH_REQ_PROCESS_RLIMIT_GET, KAUTH_ARG(which), &p);
	if (error != 0)
		return error;
	// Both values are copied and the write alters one, so dosetrlimit judges the pair: with soft
	// 128 and hard 1772, writing 100 to the hard node gives EINVAL.
	struct rlimit alim = p->p_limit->pl_rlimit[which];
	rlim_t *v = type == PROC_PID_LIMIT_TYPE_SOFT ? &alim.rlim_cur : &alim.rlim_max;
	struct sysctlnode node = *rnode;
	node.sysctl_data = v;
	error = sysctl_lookup(SYSCTLFN_CALL(&node));
	if (error != 0 || newp == nullptr)
		return error;
	// dosetrlimit needs a credential to authorise the change, and there is none without an LWP.
	if (l == nullptr)
		return EPERM;
	return dosetrlimit(l, p, which, &alim);
}

static int
sysctl_proc_stop(SYSCTLFN_ARGS)
{
	if (namelen != 0)
		return EINVAL;
	int flag;
	// One handler serves three nodes, and the node's own number tells which flag is meant.
	switch (rnode->sysctl_num) {
	case PROC_PID_STOPFORK:
		flag = PS_STOPFORK;
		break;
	case PROC_PID_STOPEXEC:
		flag = PS_STOPEXEC;
		break;
	case PROC_PID_STOPEXIT:
		flag = PS_STOPEXIT;
		break;
	default:
		return EINVAL;
	}
	struct proc *p;
	int error = sysctl_proc_findproc(l, oname[1], &p);
	if (error != 0)
		return error;
	int i = (p->p_sflag & flag) != 0 ? 1 : 0;
	struct sysctlnode node = *rnode;
	node.sysctl_data = &i;
	error = sysctl_lookup(SYSCTLFN_CALL(&node));
	if (error != 0 || newp == nullptr)
		return error;
	if (l != nullptr) {
		error = kauth_authorize_process(l->l_cred, KAUTH_PROCESS_STOPFLAG, p, KAUTH_ARG(flag),
		                                nullptr, nullptr);
		if (error != 0)
			return error;
	}
	// The flag word holds other bits too, so the update is made under p_lock to avoid losing a
	// concurrent change.
	mutex_enter(&p->p_lock);
	if (i)
		p->p_sflag |= flag;
	else
		p->p_sflag &= ~flag;
	mutex_exit(&p->p_lock);
	return 0;
}

SYSCTL_SETUP(sysctl_proc_setup, "proc.<pid>")
{
	// The order must follow the RLIMIT_ indexes, because entry i becomes node i + 1 and
	// sysctl_proc_plimit turns that number back into an index.
	static const char *const names[RLIM_NLIMITS] = {
	    "cputime", "filesize", "datasize",  "stacksize", "coredumpsize", "memoryuse",
	    "memorylocked", "maxproc", "descriptors", "sbsize", "vmemoryuse",
	};
	const struct sysctlnode *proc = nullptr, *cur = nullptr, *lim = nullptr;
	const int anyrw = CTLFLAG_PERMANENT | CTLFLAG_READWRITE | CTLFLAG_ANYWRITE;

	sysctl_createv(clog, 0, nullptr, &proc, CTLFLAG_PERMANENT, CTLTYPE_NODE, "proc", nullptr,
	               nullptr, 0, nullptr, 0, CTL_PROC, CTL_EOL);
	if (proc == nullptr)
		return;
	// Matches any number in this position, so one subtree serves every pid; the handlers take the
	// actual pid from oname[1].
	sysctl_createv(clog, 0, &proc, &cur, CTLFLAG_PERMANENT | CTLFLAG_ANYNUMBER, CTLTYPE_NODE,
	               "curproc", nullptr, nullptr, 0, nullptr, 0, PROC_CURPROC, CTL_EOL);
	if (cur == nullptr)
		return;
	sysctl_createv(clog, 0, &cur, nullptr, anyrw, CTLTYPE_STRING, "corename", nullptr,
	               sysctl_proc_corename, 0, nullptr, 1024, PROC_PID_CORENAME, CTL_EOL);
	sysctl_createv(clog, 0, &cur, &lim, CTLFLAG_PERMANENT, CTLTYPE_NODE, "rlimit", nullptr,
	               nullptr, 0, nullptr, 0, PROC_PID_LIMIT, CTL_EOL);
	for (int i = 0; i < RLIM_NLIMITS && lim != nullptr; i++) {
		const struct sysctlnode *one = nullptr;
		sysctl_createv(clog, 0, &lim, &one, CTLFLAG_PERMANENT, CTLTYPE_NODE, names[i], nullptr,
		               nullptr, 0, nullptr, 0, i + 1, CTL_EOL);
		if (one == nullptr)
			continue;
		sysctl_createv(clog, 0, &one, nullptr, anyrw, CTLTYPE_QUAD, "soft", nullptr,
		               sysctl_proc_plimit, 0, nullptr, sizeof(rlim_t),
		               PROC_PID_LIMIT_TYPE_SOFT, CTL_EOL);
		sysctl_createv(clog, 0, &one, nullptr, anyrw, CTLTYPE_QUAD, "hard", nullptr,
		               sysctl_proc_plimit, 0, nullptr, sizeof(rlim_t),
		               PROC_PID_LIMIT_TYPE_HARD, CTL_EOL);
		// The limit node just made may have moved its parent's array.
		const int path[3] = {CTL_PROC, PROC_CURPROC, PROC_PID_LIMIT};
		lim = nullptr;
		(void)sysctl_locate(nullptr, path, 3, &lim, nullptr);
	}
	const int curpath[2] = {CTL_PROC, PROC_CURPROC};
	// Looked up afresh because adding nodes may have moved the array that the old pointer led
	// into.
	cur = nullptr;
	if (sysctl_locate(nullptr, curpath, 2, &cur, nullptr) != 0)
		return;
	// The order must match the consecutive PROC_PID_STOPFORK numbers, as the loop adds i to the
	// first.
	const char *stops[3] = {"stopfork", "stopexec", "stopexit"};
	for (int i = 0; i < 3; i++)
		sysctl_createv(clog, 0, &cur, nullptr, anyrw, CTLTYPE_INT, stops[i], nullptr,
		               sysctl_proc_stop, 0, nullptr, sizeof(int), PROC_PID_STOPFORK + i,
		               CTL_EOL);
}

// From the once-a-second statistics pass, proc_lock held, with the process's
// run time in seconds: past the soft CPU limit SIGXCPU, repeated about every
// 5 seconds by moving the soft limit on; past the hard limit SIGKILL.
void
sched_pstats_cpulimit(struct proc *p, long runtm)
{
	KASSERT(mutex_owned(proc_lock));
	if (p->p_limit == nullptr || runtm < 0)
		return;
	struct rlimit * const rl = &p->p_limit->pl_rlimit[RLIMIT_CPU];
	if ((rlim_t)runtm < rl->rlim_cur)
		return;
	int sig = SIGXCPU;
	// With soft 10 and hard 20, the signal is SIGXCPU at 10 and 15 seconds, moving the soft limit
	// to 15 and then 20, and SIGKILL at 20. If both limits are equal, the process is killed
	// without a warning signal.
	if ((rlim_t)runtm >= rl->rlim_max) {
		log(LOG_NOTICE, "pid %d is killed: %s\n", p->p_pid, "exceeded RLIMIT_CPU");
		uprintf_locked("pid %d, command %s, is killed: %s\n", p->p_pid, p->p_comm,
		    "exceeded RLIMIT_CPU");
		sig = SIGKILL;
	} else if (rl->rlim_cur < rl->rlim_max) {
		mutex_enter(&p->p_limit->pl_lock);
		rl->rlim_cur += 5;
		mutex_exit(&p->p_limit->pl_lock);
	}
	psignal(p, sig);
}

// Its system calls' records.
SYSCALL_RECORD(SYS_setpriority, sys_setpriority, const struct sys_setpriority_args *);
SYSCALL_RECORD(SYS_getpriority, sys_getpriority, const struct sys_getpriority_args *);
SYSCALL_RECORD(SYS_getrlimit, sys_getrlimit, const struct sys_getrlimit_args *);
SYSCALL_RECORD(SYS_setrlimit, sys_setrlimit, const struct sys_setrlimit_args *);
SYSCALL_RECORD(SYS___getrusage50, sys___getrusage50, const struct sys___getrusage50_args *);
