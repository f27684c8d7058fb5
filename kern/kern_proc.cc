// Processes by id: the process-id table with its late-reuse rule, the live
// and zombie lists, process groups and sessions with their job-control
// counts, proc0, and the credential-change section.

#include "sys/types.h"
#include "sys/tty.h"
#include "sys/filedesc.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/atomic.h"
#include "sys/kmem.h"
#include "sys/pool.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "sys/specificdata.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/kauth.h"
#include "sys/resource.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_map.h"
#include "lib/libkern/libkern.h"

// Keeps processes, groups and sessions findable by id. procinit builds the table, and proc0_init
// then fills slot 0 by hand; later processes get a slot through proc_alloc and proc_alloc_pid and
// give it back through proc_free_pid. A group shares the slot its id maps to, so the slot is free
// again only when both are gone. Once the system is set up, table, membership and session counts
// change under proc_lock, and some functions here release that lock for their caller. Credential
// changes run under the process's own p_lock instead, between proc_crmod_enter and
// proc_crmod_leave.
struct proclist allproc;
struct proclist zombproc;
struct lwplist alllwp;
// Process tree, pid table, groups and sessions; first in the lock order.
// A zeroed adaptive mutex is a valid one, so the lock is usable before
// procinit.
static kmutex_t proc_lock_store;
kmutex_t *proc_lock = &proc_lock_store;

struct proc proc0;
struct lwp lwp0;

struct pgrp pgrp0;
struct session session0;
volatile u_int nprocs = 1;
int maxproc = 532;
int pid_max = 30000;

// The terminal layer's lock, taken around membership changes when present.
#pragma weak tty_lock

// A slot's process word: a process, or (low bit set) a free value whose bits
// inside the mask name the next free slot and above it the use count.
struct pid_table {
	uintptr_t pt_slot;
	// The group whose id maps to this slot. It may outlast the process of the same id, and the
	// slot then stays off the free list.
	struct pgrp *pt_pgrp;
	// The holder's full id, since the slot number gives only its low bits; 0 when no process is
	// here.
	pid_t pt_pid;
};

static inline bool
P_VALID(uintptr_t w)
{
	return (w & 1) == 0;
}

static inline u_int
P_NEXT(uintptr_t w)
{
	return (u_int)(w >> 1);
}

static inline uintptr_t
P_FREE(u_int v)
{
	return ((uintptr_t)v << 1) | 1;
}

// Must be a power of two, because a slot is found by masking the id with the size minus one.
enum : u_int { INITIAL_PID_TABLE_SIZE = 32 };

static struct pid_table *pid_table;
static u_int pid_tbl_mask;
// Number of used slots at which proc_alloc_pid doubles the table: 30 for the first 32 slots.
static u_int pid_alloc_lim;
static u_int pid_alloc_cnt;
// Head and tail of the free list. Allocation takes the head and a freed slot joins the tail, so it
// waits behind the other free ones before its next use.
static u_int next_free_pt, last_free_pt;
static pool_cache_t proc_cache;
static specificdata_domain_t proc_specificdata_domain;

static int proc_listener_cb(kauth_cred_t, int, void *, void *, void *, void *, void *);

static void
tty_enter(void)
{
	if (&tty_lock != nullptr)
		mutex_spin_enter(&tty_lock);
}

static void
tty_exit(void)
{
	if (&tty_lock != nullptr)
		mutex_spin_exit(&tty_lock);
}

void
procinit(void)
{
	LIST_INIT(&allproc);
	LIST_INIT(&zombproc);
	LIST_INIT(&alllwp);
	mutex_init(&proc_lock_store, MUTEX_DEFAULT, IPL_NONE);

	pid_table = (struct pid_table *)kmem_zalloc(INITIAL_PID_TABLE_SIZE * sizeof(*pid_table),
	                                            KM_SLEEP);
	pid_tbl_mask = INITIAL_PID_TABLE_SIZE - 1;
	pid_max = 30000;
	// The first pid from slot i overflows pid_max and wraps to i itself.
	const u_int base = (30000 + INITIAL_PID_TABLE_SIZE) & ~pid_tbl_mask;
	// With 32 slots base is 30016. Slot 1 holds 30018, which is use count 30016 and next slot 2,
	// so its first pid comes to 30016 + 32 + 1 = 30049, exceeds 30000 and is masked to 1.
	for (u_int i = 0; i < pid_tbl_mask; i++)
		pid_table[i].pt_slot = P_FREE(base + i + 1);
	// Link 0 marks the tail; slot 0 belongs to proc0 and so is no real successor.
	pid_table[pid_tbl_mask].pt_slot = P_FREE(base);
	next_free_pt = 1;
	last_free_pt = pid_tbl_mask;
	pid_alloc_lim = 30;
	pid_alloc_cnt = 1; // slot 0: proc0
	nprocs = 1;

	proc_specificdata_domain = specificdata_domain_create();
	proc_cache = pool_cache_init(sizeof(struct proc), 0, 0, 0, "procpl", nullptr, IPL_NONE,
	                             nullptr, nullptr, nullptr);
	(void)kauth_listen_scope(KAUTH_SCOPE_PROCESS, proc_listener_cb, nullptr);
}
INIT_STEP(procinit);

void
proc0_init(void)
{
	// Relies on procinit having made the table and the specific-data domain. proc0, its group and
	// its session are static objects, so they are wired together here without proc_alloc or
	// proc_enterpgrp.
	struct proc *p = &proc0;
	struct lwp *l = &lwp0;

	p->p_stat = SACTIVE;
	p->p_nice = NZERO;
	p->p_flag = PK_SYSTEM | PK_NOCLDWAIT;
	strlcpy(p->p_comm, "system", sizeof(p->p_comm));
	mutex_init(&p->p_auxlock, MUTEX_DEFAULT, IPL_NONE);
	mutex_init(&p->p_lock, MUTEX_DEFAULT, IPL_NONE);
	rw_init(&p->p_reflock);
	mutex_init(&p->p_stmutex, MUTEX_SPIN, IPL_HIGH);
	cv_init(&p->p_lwpcv, "lwpwait");
	cv_init(&p->p_waitcv, "wait");
	if (l->l_proc == nullptr) {
		LIST_INIT(&p->p_lwps);
		LIST_INSERT_HEAD(&p->p_lwps, l, l_sibling);
		l->l_proc = p;
		l->l_lid = 1;
		l->l_name = "swapper";
		p->p_nlwps = p->p_nrlwps = 1;
	}
	LIST_INIT(&p->p_children);

	mutex_enter(proc_lock);
	pid_table[0].pt_slot = (uintptr_t)p;
	pid_table[0].pt_pid = 0;
	LIST_INSERT_HEAD(&allproc, p, p_list);
	pid_table[0].pt_pgrp = &pgrp0;
	LIST_INIT(&pgrp0.pg_members);
	LIST_INSERT_HEAD(&pgrp0.pg_members, p, p_pglist);
	pgrp0.pg_session = &session0;
	pgrp0.pg_id = 0;
	session0.s_count = 1;
	session0.s_sid = 0;
	session0.s_leader = p;
	p->p_pgrp = &pgrp0;
	mutex_exit(proc_lock);

	limit0_init();
	p->p_limit = &limit0;
	uvm_init_limits(p);
	p->p_stats = &pstat0;
	p->p_cred = kauth_cred_alloc();
	l->l_cred = p->p_cred;
	// The process and its LWP each own a reference, so either can switch credentials without
	// pulling the old one from under the other.
	kauth_cred_hold(l->l_cred);
	p->p_fd = fd_init(&filedesc0);
	l->l_fd = p->p_fd;
	specificdata_init(proc_specificdata_domain, &p->p_specdataref);
}
INIT_STEP(proc0_init);

// --- Another process's address space.

// Takes a reference on p's address space, unless p is going away (the
// caller's own exit may still read its space: a core dump does).
int
proc_vmspace_getref(struct proc *p, struct vmspace **vmp)
{
	struct vmspace *vm = p->p_vmspace;
	// A count below 1 means the space is already on its way out, and it must not be revived by a
	// new reference.
	if ((p != curproc && (p->p_sflag & PS_WEXIT) != 0) || vm == nullptr ||
	    vm->vm_refcnt < 1)
		return EFAULT;
	uvmspace_addref(vm);
	*vmp = vm;
	return 0;
}

// --- The pid table.

// Doubles the table; called without proc_lock.
static void
expand_pid_table(void)
{
	const u_int pt_size = pid_tbl_mask + 1;
	// Allocated before the lock is taken because KM_SLEEP may wait. Another thread can double the
	// table meanwhile, which the size test below detects.
	struct pid_table *new_pt =
	    (struct pid_table *)kmem_zalloc(2 * pt_size * sizeof(*new_pt), KM_SLEEP);

	mutex_enter(proc_lock);
	if (pt_size != pid_tbl_mask + 1) {
		mutex_exit(proc_lock);
		kmem_free(new_pt, 2 * pt_size * sizeof(*new_pt));
		return;
	}

	// Downward, so the new free list comes out in ascending slot order;
	// the lower half's free entries stay where their links expect them.
	for (u_int i = pt_size; i-- > 0;) {
		uintptr_t w = pid_table[i].pt_slot;
		struct pgrp *pgrp = pid_table[i].pt_pgrp;
		u_int id, half;
		pid_t rpid;
		// A pid keeps its value and moves by its newly significant bit: growing from 32 to 64
		// slots, pid 33 goes from slot 1 to slot 33, and slot 1 becomes the free partner.
		if (P_VALID(w)) {
			id = (u_int)pid_table[i].pt_pid;
			rpid = pid_table[i].pt_pid;
			half = id & pt_size;
		} else {
			id = P_NEXT(w);
			// This bit now belongs to the link, which must go on naming the same lower slot, so it
			// is carried into the use count: at size 32, value 37 (use 32, next 5) becomes 69 (use
			// 64, next 5).
			if ((id & pt_size) != 0)
				id += pt_size;
			w = P_FREE(id);
			rpid = 0;
			// A slot held only by a group follows the group's id. It is not on the free list, so
			// moving it up breaks no link.
			half = pgrp != nullptr ? ((u_int)pgrp->pg_id & pt_size) : 0;
			if (pgrp != nullptr)
				id = (u_int)pgrp->pg_id;
		}
		new_pt[i + half].pt_slot = w;
		new_pt[i + half].pt_pgrp = pgrp;
		new_pt[i + half].pt_pid = rpid;

		const u_int other = i + (half ^ pt_size);
		// The free partner takes over the use count of the id it was split from. Slot 32, split
		// from pid 0, first yields 0 + 64 + 32 = 96.
		const u_int use = id & ~(2 * pt_size - 1);
		new_pt[other].pt_slot = P_FREE(use | next_free_pt);
		new_pt[other].pt_pgrp = nullptr;
		new_pt[other].pt_pid = 0;
		next_free_pt = other;
	}

	struct pid_table *old = pid_table;
	pid_table = new_pt;
	pid_tbl_mask = 2 * pt_size - 1;
	// Past this size ids may run up to twice the table size less one, so that a slot still has
	// more than one pid to give. At 32768 slots pid_max becomes 65535 and the limit goes from
	// 15360 to 31744.
	if (pid_tbl_mask > 30000) {
		pid_max = (int)(2 * pid_tbl_mask + 1);
		pid_alloc_lim |= pid_alloc_lim << 1;
	} else {
		pid_alloc_lim <<= 1;
	}
	mutex_exit(proc_lock);
	kmem_free(old, pt_size * sizeof(*old));
}

pid_t
proc_alloc_pid(struct proc *p)
{
	for (;;) {
		// expand_pid_table may sleep and takes proc_lock itself, so it is called with the lock
		// free and the loop starts over.
		if (pid_alloc_cnt >= pid_alloc_lim) {
			expand_pid_table();
			continue;
		}
		mutex_enter(proc_lock);
		const u_int slot = next_free_pt;
		struct pid_table *pt = &pid_table[slot];
		const u_int v = P_NEXT(pt->pt_slot);
		KASSERT(!P_VALID(pt->pt_slot));
		// Link 0 means this is the tail. Leaving it unused keeps last_free_pt pointing at a free
		// slot, which pid_slot_append needs.
		if ((v & pid_tbl_mask) == 0) {
			// Only the last entry is left: it is never used.
			mutex_exit(proc_lock);
			expand_pid_table();
			continue;
		}
		// Each reuse of a slot adds the table size: with 32 slots, pid 1 leaves use count 0
		// behind, and slot 1 next gives 0 + 32 + 1 = 33.
		pid_t pid = (pid_t)((v & ~pid_tbl_mask) + pid_tbl_mask + 1 + slot);
		// Compared unsigned, so a sum beyond the range of pid_t wraps as well. Masking leaves the
		// bare slot number.
		if ((u_int)pid > (u_int)pid_max)
			pid &= (pid_t)pid_tbl_mask;
		pt->pt_slot = (uintptr_t)p;
		pt->pt_pid = pid;
		next_free_pt = v & pid_tbl_mask;
		// Only the first id becomes p_pid. A further call for the same process returns an extra id
		// that leads to it through the table.
		if (p->p_pid == -1)
			p->p_pid = pid;
		pid_alloc_cnt++;
		mutex_exit(proc_lock);
		return pid;
	}
}

// Appends a free slot at the tail of the free list.
static void
pid_slot_append(u_int slot)
{
	struct pid_table *last = &pid_table[last_free_pt];

	// Changes only the link bits of the old tail and keeps its use count. The appended slot must
	// already hold link 0, as proc_free_pid leaves it.
	last->pt_slot = P_FREE((P_NEXT(last->pt_slot) & ~pid_tbl_mask) | slot);
	last_free_pt = slot;
	// Counted down here rather than in proc_free_pid, so a slot still held by a group goes on
	// counting as used.
	pid_alloc_cnt--;
}

void
proc_free_pid(pid_t pid)
{
	KASSERT(mutex_owned(proc_lock));
	const u_int slot = (u_int)pid & pid_tbl_mask;
	struct pid_table *pt = &pid_table[slot];

	KASSERT(P_VALID(pt->pt_slot) && pt->pt_pid == pid);
	pt->pt_slot = P_FREE((u_int)pid & ~pid_tbl_mask);
	pt->pt_pid = 0;
	// While a group bears this id the slot stays off the free list, so no new process can get the
	// id; pg_remove appends it later.
	if (pt->pt_pgrp == nullptr)
		pid_slot_append(slot);
	atomic_dec_uint(&nprocs);
}

struct proc *
proc_alloc(void)
{
	// The result has a pid but is in SIDL and on neither process list: proc_find_raw returns it,
	// proc_find does not.
	struct proc *p = (struct proc *)pool_cache_get(proc_cache, PR_WAITOK);

	memset(p, 0, sizeof(*p));
	p->p_stat = SIDL;
	specificdata_init(proc_specificdata_domain, &p->p_specdataref);
	p->p_pid = -1;
	(void)proc_alloc_pid(p);
	return p;
}

void
proc_free_mem(struct proc *p)
{
	pool_cache_put(proc_cache, p);
}

struct proc *
proc_find_raw(pid_t pid)
{
	KASSERT(mutex_owned(proc_lock));
	struct pid_table *pt = &pid_table[(u_int)pid & pid_tbl_mask];

	// Many ids share a slot, so the full id is compared: with 32 slots, a search for 33 looks in
	// slot 1 and must not return pid 1. Negative ids fail here too.
	if (!P_VALID(pt->pt_slot) || pt->pt_pid != pid)
		return nullptr;
	return (struct proc *)pt->pt_slot;
}

struct proc *
proc_find(pid_t pid)
{
	struct proc *p = proc_find_raw(pid);

	if (p == nullptr || (p->p_stat != SACTIVE && p->p_stat != SSTOP))
		return nullptr;
	return p;
}

struct pgrp *
pgrp_find(pid_t pgid)
{
	KASSERT(mutex_owned(proc_lock));
	struct pgrp *pg = pid_table[(u_int)pgid & pid_tbl_mask].pt_pgrp;

	// An empty group can remain in the table to reserve its session's id; it counts as absent
	// here.
	if (pg == nullptr || pg->pg_id != pgid || LIST_EMPTY(&pg->pg_members))
		return nullptr;
	return pg;
}

int
pgid_in_session(struct proc *p, pid_t pg_id)
{
	struct pgrp *pgrp;
	int error = 0;

	mutex_enter(proc_lock);
	// A negative pg_id names a process and stands for its group: -12 means the group process 12 is
	// in.
	if (pg_id < 0) {
		struct proc *p1 = proc_find(-pg_id);
		pgrp = p1 != nullptr ? p1->p_pgrp : nullptr;
	} else {
		pgrp = pgrp_find(pg_id);
	}
	if (pgrp == nullptr)
		error = EINVAL;
	else if (pgrp->pg_session != p->p_pgrp->pg_session)
		error = EPERM;
	mutex_exit(proc_lock);
	return error;
}

// --- Groups and sessions.

static void
orphanpg(struct pgrp *pg)
{
	struct proc *p;

	// Runs when the group's pg_jobc has dropped to 0. Stopped members get SIGHUP first and then
	// SIGCONT, so that they run again and meet the hangup; members in other states are left alone.
	LIST_FOREACH(p, &pg->pg_members, p_pglist) {
		if (p->p_stat == SSTOP) {
			p->p_lflag |= PL_ORPHANPG;
			psignal(p, 1);  // SIGHUP
			psignal(p, 19); // SIGCONT
		}
	}
}

static bool
proc_zombie_like(const struct proc *p)
{
	return p->p_stat == SDYING || p->p_stat == SZOMB || p->p_stat == SDEAD;
}

void
fixjobc(struct proc *p, struct pgrp *pgrp, int entering)
{
	KASSERT(mutex_owned(proc_lock));
	struct session *mysession = pgrp->pg_session;
	struct pgrp *hispgrp;

	// pg_jobc counts members whose parent is in another group of the same session. If child 20 of
	// a shell in group 10 moves to a new group 20, entering raises group 20 to 1, and leaving
	// group 10 changes nothing because the parent is in it.
	if (p->p_pptr != nullptr && (hispgrp = p->p_pptr->p_pgrp) != pgrp &&
	    hispgrp->pg_session == mysession) {
		if (entering) {
			pgrp->pg_jobc++;
			p->p_lflag &= ~PL_ORPHANPG;
		} else if (--pgrp->pg_jobc == 0) {
			orphanpg(pgrp);
		}
	}

	struct proc *child;
	// The same rule seen from the parent's side: p may be what keeps a child's group from being
	// orphaned, so its move changes those groups' counts too.
	LIST_FOREACH(child, &p->p_children, p_sibling) {
		if (proc_zombie_like(child))
			continue;
		hispgrp = child->p_pgrp;
		if (hispgrp == pgrp || hispgrp->pg_session != mysession)
			continue;
		if (entering) {
			child->p_lflag &= ~PL_ORPHANPG;
			hispgrp->pg_jobc++;
		} else if (--hispgrp->pg_jobc == 0) {
			orphanpg(hispgrp);
		}
	}
}

// The slot of a deleted group goes back to the free list if no process
// holds it.
static void
pg_remove(struct pgrp *pg)
{
	const u_int slot = (u_int)pg->pg_id & pid_tbl_mask;
	struct pid_table *pt = &pid_table[slot];

	KASSERT(pt->pt_pgrp == pg);
	pt->pt_pgrp = nullptr;
	// Process and group may go in either order; whichever goes last appends the slot, so it is
	// appended just once.
	if (!P_VALID(pt->pt_slot))
		pid_slot_append(slot);
}

void
proc_sesshold(struct session *ss)
{
	KASSERT(mutex_owned(proc_lock));
	ss->s_count++;
}

// Releases proc_lock.
void
proc_sessrele(struct session *ss)
{
	KASSERT(mutex_owned(proc_lock));
	if (--ss->s_count > 0) {
		mutex_exit(proc_lock);
		return;
	}
	// The session id's group was kept in the table for the session's sake.
	struct pgrp *pg = pid_table[(u_int)ss->s_sid & pid_tbl_mask].pt_pgrp;
	if (pg != nullptr && pg->pg_id == ss->s_sid && pg->pg_session == ss)
		pg_remove(pg);
	else
		pg = nullptr;
	mutex_exit(proc_lock);
	if (pg != nullptr)
		kmem_free(pg, sizeof(*pg));
	kmem_free(ss, sizeof(*ss));
}

// Releases proc_lock.
static void
pg_delete(pid_t pg_id)
{
	KASSERT(mutex_owned(proc_lock));
	struct pgrp *pg = pid_table[(u_int)pg_id & pid_tbl_mask].pt_pgrp;

	if (pg == nullptr || pg->pg_id != pg_id || !LIST_EMPTY(&pg->pg_members)) {
		mutex_exit(proc_lock);
		return;
	}
	// Read before pg may be freed; the group's reference to the session is dropped last.
	struct session *ss = pg->pg_session;
	// The terminal's foreground group is cleared by the terminal layer.
	if (ss->s_sid != pg->pg_id) {
		pg_remove(pg);
		kmem_free(pg, sizeof(*pg));
	}
	proc_sessrele(ss);
}

void
proc_leavepgrp(struct proc *p)
{
	KASSERT(mutex_owned(proc_lock));
	// proc_lock is released on both ways out, and p is left with a null p_pgrp.
	struct pgrp *pg = p->p_pgrp;

	tty_enter();
	LIST_REMOVE(p, p_pglist);
	p->p_pgrp = nullptr;
	const bool empty = LIST_EMPTY(&pg->pg_members);
	tty_exit();
	if (empty)
		pg_delete(pg->pg_id);
	else
		mutex_exit(proc_lock);
}

int
proc_enterpgrp(struct proc *curp, pid_t pid, pid_t pgid, bool mksess)
{
	struct pgrp *new_pgrp = nullptr, *pgrp;
	struct session *sess = nullptr;
	struct proc *p;
	pid_t pg_id = -1;
	int rval;

	if (mksess)
		sess = (struct session *)kmem_zalloc(sizeof(*sess), KM_SLEEP);

	mutex_enter(proc_lock);
	// The allocation can sleep, so the lock is dropped for it and the slot is looked up again
	// below: another thread may have made the group meanwhile.
	if (pid_table[(u_int)pgid & pid_tbl_mask].pt_pgrp == nullptr) {
		mutex_exit(proc_lock);
		new_pgrp = (struct pgrp *)kmem_zalloc(sizeof(*new_pgrp), KM_SLEEP);
		mutex_enter(proc_lock);
	}

	rval = EPERM;
	pgrp = pid_table[(u_int)pgid & pid_tbl_mask].pt_pgrp;
	if (pgrp != nullptr && pgrp->pg_id != pgid)
		goto done;

	if (pid != curp->p_pid) {
		p = proc_find(pid);
		struct proc *q = p;
		// Climbs the parents until curp or the process with id 0. The target may be a descendant
		// at some depth, not just a child.
		while (q != nullptr && q != curp && q->p_pid != 0)
			q = q->p_pptr;
		if (p == nullptr || q != curp) {
			rval = ESRCH;
			goto done;
		}
		if (mksess || p->p_pgrp->pg_session != curp->p_pgrp->pg_session)
			goto done;
		if (pgrp != nullptr && pgrp->pg_session != curp->p_pgrp->pg_session)
			goto done;
		if ((p->p_flag & PK_EXEC) != 0) {
			rval = EACCES;
			goto done;
		}
	} else {
		p = curp;
		// A new session needs a new group under the caller's own pid, so an existing group of that
		// id rules it out.
		if (mksess && (p->p_pgrp->pg_id == p->p_pid || pgrp_find(p->p_pid) != nullptr))
			goto done;
	}

	// A session leader cannot change groups; asking for the one it is already in succeeds without
	// effect.
	if (p->p_pgrp->pg_session->s_leader == p) {
		if (!mksess && pgrp == p->p_pgrp)
			rval = 0;
		goto done;
	}
	if (pgrp == nullptr) {
		if (pgid != pid || new_pgrp == nullptr)
			goto done;
	} else {
		// An empty group only reserves a session id and cannot be joined.
		if (mksess || LIST_EMPTY(&pgrp->pg_members))
			goto done;
	}

	rval = 0;
	if (pgrp == p->p_pgrp)
		goto done;

	if (pgrp == nullptr) {
		// Clearing new_pgrp, and sess below, hands their ownership to the table, so the cleanup at
		// the end does not free them.
		pgrp = new_pgrp;
		new_pgrp = nullptr;
		if (sess != nullptr) {
			struct session *old = p->p_pgrp->pg_session;
			sess->s_sid = p->p_pid;
			sess->s_leader = p;
			sess->s_count = 1;
			sess->s_ttyvp = nullptr;
			sess->s_ttyp = nullptr;
			sess->s_flags = old->s_flags & ~S_LOGIN_SET;
			memcpy(sess->s_login, old->s_login, sizeof(sess->s_login));
			p->p_lflag &= ~PL_CONTROLT;
			pgrp->pg_session = sess;
			sess = nullptr;
		} else {
			pgrp->pg_session = p->p_pgrp->pg_session;
			proc_sesshold(pgrp->pg_session);
		}
		pgrp->pg_id = pgid;
		LIST_INIT(&pgrp->pg_members);
		pgrp->pg_jobc = 0;
		pid_table[(u_int)pgid & pid_tbl_mask].pt_pgrp = pgrp;
	}

	// Raise before lowering, so a count both share never touches 0.
	fixjobc(p, pgrp, 1);
	fixjobc(p, p->p_pgrp, 0);

	tty_enter();
	LIST_REMOVE(p, p_pglist);
	// Tested after p is taken off, which shows whether it was the last member. The deletion itself
	// waits until the terminal lock is dropped.
	if (LIST_EMPTY(&p->p_pgrp->pg_members))
		pg_id = p->p_pgrp->pg_id;
	p->p_pgrp = pgrp;
	LIST_INSERT_HEAD(&pgrp->pg_members, p, p_pglist);
	tty_exit();

done:
	if (pg_id != -1)
		pg_delete(pg_id);
	else
		mutex_exit(proc_lock);
	if (sess != nullptr)
		kmem_free(sess, sizeof(*sess));
	if (new_pgrp != nullptr)
		kmem_free(new_pgrp, sizeof(*new_pgrp));
	return rval;
}

int
proclist_foreach_call(struct proclist *list, int (*callback)(struct proc *, void *), void *arg)
{
	struct proc marker;
	struct proc *p;
	int ret = 0;

	memset(&marker, 0, sizeof(marker));
	marker.p_flag = PK_MARKER;
	mutex_enter(proc_lock);
	for (p = LIST_FIRST(list); ret == 0 && p != nullptr;) {
		// Another walker's placeholder, zero apart from its flag and links, so it must not reach
		// the callback.
		if ((p->p_flag & PK_MARKER) != 0) {
			p = LIST_NEXT(p, p_list);
			continue;
		}
		// Holds the place in the list. The callback may drop proc_lock and p may disappear,
		// provided the lock is held again on return.
		LIST_INSERT_AFTER(p, &marker, p_list);
		ret = (*callback)(p, arg);
		KASSERT(mutex_owned(proc_lock));
		p = LIST_NEXT(&marker, p_list);
		LIST_REMOVE(&marker, p_list);
	}
	mutex_exit(proc_lock);
	return ret;
}

// --- Credentials of processes.

int
proc_uidmatch(kauth_cred_t cred, kauth_cred_t target)
{
	int ismember = 0;

	// Real and saved uid of the target must both match: a target with real uid 1000 and saved uid
	// 0 is refused to a caller with uid 1000.
	if (kauth_cred_getuid(cred) != kauth_cred_getuid(target) ||
	    kauth_cred_getuid(cred) != kauth_cred_getsvuid(target))
		return EPERM;
	if (kauth_cred_getgid(target) != kauth_cred_getsvgid(target))
		return EPERM;
	(void)kauth_cred_ismember_gid(cred, kauth_cred_getgid(target), &ismember);
	return ismember ? 0 : EPERM;
}

// Returns with p_lock held.
void
proc_crmod_enter(void)
{
	struct lwp *l = curlwp;
	struct proc *p = l->l_proc;

	lim_setcorename_default(p);
	mutex_enter(&p->p_lock);
	kauth_cred_t oc = l->l_cred;
	// Brings this LWP up to date, so that the caller bases its change on the process's current
	// credential.
	if (oc != p->p_cred) {
		kauth_cred_hold(p->p_cred);
		l->l_cred = p->p_cred;
		// p_lock is adaptive: freeing a credential under it may sleep only
		// for its pool, which is fine here.
		if (oc != nullptr)
			kauth_cred_free(oc);
	}
}

void
proc_crmod_leave(kauth_cred_t scred, kauth_cred_t fcred, bool sugid)
{
	struct lwp *l = curlwp, *l2;
	struct proc *p = l->l_proc;
	kauth_cred_t oc = nullptr;

	KASSERT(mutex_owned(&p->p_lock));
	if (scred != nullptr) {
		// The process takes over the caller's reference to scred. The credential replaced here is
		// released only if the caller passes it as fcred.
		p->p_cred = scred;
		LIST_FOREACH(l2, &p->p_lwps, l_sibling) {
			// The other LWPs keep their old credential until lwp_update_creds runs for them; the
			// flag marks that as due.
			if (l2 != l)
				l2->l_prflag |= LPR_CRMOD;
		}
		if ((oc = l->l_cred) != scred) {
			kauth_cred_hold(scred);
			l->l_cred = scred;
		} else {
			oc = nullptr;
		}
	}
	if (sugid)
		p->p_flag |= PK_SUGID;
	mutex_exit(&p->p_lock);
	if (fcred != nullptr)
		kauth_cred_free(fcred);
	if (oc != nullptr)
		kauth_cred_free(oc);
}

void
lwp_update_creds(struct lwp *l)
{
	struct proc *p = l->l_proc;

	mutex_enter(&p->p_lock);
	kauth_cred_t oc = l->l_cred;
	if (p->p_cred != nullptr)
		kauth_cred_hold(p->p_cred);
	l->l_cred = p->p_cred;
	// Cleared under p_lock along with the switch, so a later change sets the flag again and is not
	// lost.
	l->l_prflag &= ~LPR_CRMOD;
	mutex_exit(&p->p_lock);
	if (oc != nullptr)
		kauth_cred_free(oc);
}

static int
proc_listener_cb(kauth_cred_t cred, int action, void *, void *arg0, void *arg1, void *, void *)
{
	struct proc *p = (struct proc *)arg0;
	const intptr_t req = (intptr_t)arg1;

	switch (action) {
	case KAUTH_PROCESS_CANSEE:
		if (req == KAUTH_REQ_PROCESS_CANSEE_ARGS || req == KAUTH_REQ_PROCESS_CANSEE_ENTRY ||
		    req == KAUTH_REQ_PROCESS_CANSEE_OPENFILES)
			return KAUTH_RESULT_ALLOW;
		// Stricter than the requests above: the caller's real uid must equal the target's real and
		// saved uid. Deferring leaves the decision to the other listeners.
		if (req == KAUTH_REQ_PROCESS_CANSEE_ENV && p != nullptr &&
		    kauth_cred_getuid(cred) == kauth_cred_getuid(p->p_cred) &&
		    kauth_cred_getuid(cred) == kauth_cred_getsvuid(p->p_cred))
			return KAUTH_RESULT_ALLOW;
		return KAUTH_RESULT_DEFER;
	case KAUTH_PROCESS_CORENAME:
	case KAUTH_PROCESS_STOPFLAG:
		return p != nullptr && proc_uidmatch(cred, p->p_cred) == 0 ? KAUTH_RESULT_ALLOW
		                                                           : KAUTH_RESULT_DEFER;
	// With maxproc at 532, a count of 526 is allowed and 527 is deferred.
	case KAUTH_PROCESS_FORK:
		// The last five slots go only to credentials a model allows.
		return (intptr_t)arg1 < maxproc - 5 ? KAUTH_RESULT_ALLOW : KAUTH_RESULT_DEFER;
	default:
		return KAUTH_RESULT_DEFER;
	}
}

// --- Specific data.

int
proc_specific_key_create(specificdata_key_t *keyp, specificdata_dtor_t dtor)
{
	return specificdata_key_create(proc_specificdata_domain, keyp, dtor);
}

void
proc_specific_key_delete(specificdata_key_t key)
{
	specificdata_key_delete(proc_specificdata_domain, key);
}

void
proc_initspecific(struct proc *p)
{
	specificdata_init(proc_specificdata_domain, &p->p_specdataref);
}

void
proc_finispecific(struct proc *p)
{
	// proc_free_mem returns the memory without doing this, so it has to come first.
	specificdata_fini(proc_specificdata_domain, &p->p_specdataref);
}

void *
proc_getspecific(struct proc *p, specificdata_key_t key)
{
	return specificdata_getspecific(proc_specificdata_domain, &p->p_specdataref, key);
}

void
proc_setspecific(struct proc *p, specificdata_key_t key, void *data)
{
	specificdata_setspecific(proc_specificdata_domain, &p->p_specdataref, key, data);
}

// --- The debugger's view.

void
pidtbl_dump(void)
{
	printf("pid table %p size %x, next %x, last %x\n", pid_table, pid_tbl_mask + 1,
	       next_free_pt, last_free_pt);
	for (u_int id = 0; id <= pid_tbl_mask; id++) {
		struct pid_table *pt = &pid_table[id];
		const uintptr_t w = pt->pt_slot;
		// A free slot that a group still holds is shown, with its link and use count.
		if (!P_VALID(w) && pt->pt_pgrp == nullptr)
			continue;
		printf("  id %x: ", id);
		if (P_VALID(w)) {
			struct proc *p = (struct proc *)w;
			// The two ids differ when the process was reached through an extra id from
			// proc_alloc_pid.
			printf("slotpid %d proc %p id %d (0x%x) %s\n", pt->pt_pid, p, p->p_pid,
			       p->p_pid, p->p_comm);
		} else {
			printf("next %x use %x\n", P_NEXT(w) & pid_tbl_mask,
			       P_NEXT(w) & ~pid_tbl_mask);
		}
		struct pgrp *pg = pt->pt_pgrp;
		if (pg != nullptr) {
			struct session *s = pg->pg_session;
			printf("\tsession %p, sid %d, count %d, login %s\n", s, s->s_sid, s->s_count,
			       s->s_login);
			printf("\tpgrp %p, pg_id %d, pg_jobc %d, members %p\n", pg, pg->pg_id,
			       pg->pg_jobc, LIST_FIRST(&pg->pg_members));
			struct proc *p;
			LIST_FOREACH(p, &pg->pg_members, p_pglist)
				printf("\t\tpid %d addr %p pgrp %p %s\n", p->p_pid, p, p->p_pgrp,
				       p->p_comm);
		}
	}
}

// --- The exported record.

static uint32_t
kaddr32(const void *ptr)
{
	// Keeps the low 32 bits only, so on a 64-bit kernel the value may no longer be usable as a
	// pointer.
	return (uint32_t)(uintptr_t)ptr;
}

void
proc_export32(const struct proc *p, struct proc32 *e)
{
	// Padding and fields not set below read as zero instead of old memory contents.
	memset(e, 0, sizeof(*e));
	e->p_lock = kaddr32(&p->p_lock);
	e->p_cred = kaddr32(p->p_cred);
	e->p_stats = kaddr32(p->p_stats);
	e->p_limit = kaddr32(p->p_limit);
	e->p_vmspace = kaddr32(p->p_vmspace);
	e->p_exitsig = p->p_exitsig;
	e->p_flag = p->p_flag;
	e->p_sflag = p->p_sflag;
	e->p_slflag = p->p_slflag;
	e->p_lflag = p->p_lflag;
	e->p_stat = (uint8_t)p->p_stat;
	e->p_trace_enabled = p->p_trace_enabled;
	e->p_traceflag = p->p_traceflag;
	e->p_tracep = kaddr32(p->p_tracep);
	e->p_reflock = kaddr32(&p->p_reflock);
	e->p_pid = p->p_pid;
	e->p_pptr = kaddr32(p->p_pptr);
	e->p_children = kaddr32(LIST_FIRST(&p->p_children));
	e->p_lwps = kaddr32(LIST_FIRST(&p->p_lwps));
	e->p_raslist = kaddr32(p->p_raslist);
	e->p_nlwps = p->p_nlwps;
	e->p_nrlwps = p->p_nrlwps;
	e->p_forktime = p->p_forktime;
	e->p_pctcpu = p->p_pctcpu;
	e->p_estcpu_inherited = p->p_estcpu_inherited;
	e->p_ppid = p->p_ppid;
	e->p_nice = p->p_nice;
	memcpy(e->p_comm, p->p_comm, sizeof(e->p_comm));
	e->p_pgrp = kaddr32(p->p_pgrp);
	e->p_xstat = (uint16_t)p->p_xstat;
}
