// Semaphore sets: each set a contiguous run of the one semaphore array,
// the runs packed from index 0; undo records give back what a process
// took with the undo flag when it exits.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/hook.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "sys/sysctl.h"
#include "sys/syscallargs.h"
#include "sys/syscallvar.h"
#include "sys/time.h"
#include "sys/initstep.h"
#include "sys/sem.h"
#include "uvm/uvm_extern.h"

// Implements the System V semaphore calls over four tables carved from one wired allocation: sets,
// semaphores, a condition variable for each set, and undo records. One mutex, semlock, guards the
// tables, the undo list and the counters. A semop that would block takes back what it has applied,
// sleeps on its set's condition variable and starts over when woken. Undo entries it records are
// applied by the exit hook, unless a removal or a value set by semctl drops them first. Resizing
// drains the sleepers, copies the live contents and swaps the tables under the lock.
struct seminfo seminfo = {
	.semmap = 30,
	.semmni = 10,
	.semmns = 60,
	.semmnu = 30,
	.semmsl = 60,
	.semopm = 100,
	.semume = 10,
	.semusz = 100,
	.semvmx = 32767,
	.semaem = 16384,
};

namespace {

// Fixes the record's size at compile time; seminfo.semume only reports the same number.
constexpr int SEMUME = 10;	// undo entries a record holds

struct ksem {
	uint16_t semval;
	int32_t sempid;
	// Sleepers waiting for the value to rise, and for it to reach zero. semop broadcasts only when
	// the matching count is non-zero.
	uint16_t semncnt, semzcnt;
};

struct semset {
	struct semid_ds ds;
	// Moves down when a lower run is removed and can change in a resize, so code that has slept
	// must read it again.
	int base;	// index of the first semaphore
};

// A process has at most one record, since semundo_adjust searches the list before allocating. A
// record is on undo_list exactly while proc is set.
struct undo {
	struct undo *next;
	struct proc *proc;	// none: free
	int16_t cnt;
	// adjval is what exit adds to the semaphore: taking 2 and later giving back 1, both with the
	// undo flag, leaves 2 - 1 = 1. set is the slot index rather than the id, so entries must be
	// dropped before the slot is reused.
	struct {
		int16_t adjval, num;
		int32_t set;
	} ent[SEMUME];
};

struct sem_tables {
	vaddr_t base;
	size_t size;
	struct semset *sets;
	struct ksem *sems;
	kcondvar_t *cvs;
	struct undo *undos;
};

kmutex_t semlock;
kcondvar_t sem_realloc_cv;
// True while semrealloc drains sleepers and copies; semop holds off new work until it clears.
bool sem_realloc_state;
// Threads asleep in semop. They sleep on condition variables inside the current tables, so the
// tables may be replaced only when this is zero.
u_int sem_waiters;
// Semaphores in use, which is also the index where the next set's run begins.
int semtot;
struct sem_tables st;
struct undo *undo_list;

// The zero fill matters: it leaves each set without SEM_ALLOC and each undo record with a null
// proc, so both start out free. On failure there is nothing to release.
bool
tables_alloc(struct sem_tables *t, int nmni, int nmns, int nmnu)
{
	const size_t a = sizeof(struct semset) * (size_t)nmni, b = sizeof(struct ksem) * (size_t)nmns,
	    c = sizeof(kcondvar_t) * (size_t)nmni, d = sizeof(struct undo) * (size_t)nmnu;
	t->size = round_page(a + b + c + d);
	t->base = uvm_km_alloc(kernel_map, t->size, 0, UVM_KMF_WIRED | UVM_KMF_ZERO);
	if (t->base == 0)
		return false;
	char *p = (char *)t->base;
	t->sets = (struct semset *)p;
	t->sems = (struct ksem *)(p + a);
	t->cvs = (kcondvar_t *)(p + a + b);
	t->undos = (struct undo *)(p + a + b + c);
	for (int i = 0; i < nmni; i++)
		cv_init(&t->cvs[i], "semwait");
	return true;
}

// Releases only the memory; callers destroy the condition variables first.
void
tables_free(struct sem_tables *t)
{
	uvm_km_free(kernel_map, t->base, t->size, UVM_KMF_WIRED);
}

// Call with semlock held. The sequence number in the id must match the slot's, so an id kept from
// a removed set does not reach the set that later takes its slot.
struct semset *
set_lookup(int id)
{
	const int ix = ipcid_slot(id);
	if (id < 0 || ix >= seminfo.semmni)
		return nullptr;
	struct semset *s = &st.sets[ix];
	if (!(s->ds.sem_perm.mode & SEM_ALLOC) || s->ds.sem_perm._seq != ipcid_seq(id))
		return nullptr;
	return s;
}

// cv_wait drops semlock while sleeping, so call this before taking any pointer into the tables.
void
sem_wait_realloc(void)
{
	while (sem_realloc_state)
		cv_wait(&sem_realloc_cv, &semlock);
}

struct undo *
semu_find(struct proc *p)
{
	for (struct undo *u = undo_list; u != nullptr; u = u->next)
		if (u->proc == p)
			return u;
	return nullptr;
}

struct undo *
semu_alloc(struct proc *p)
{
	// The first pass looks for a free record; if there is none, empty ones are reclaimed and a
	// second pass tries again. Null means every record still holds entries.
	for (int pass = 0; pass < 2; pass++) {
		for (int i = 0; i < seminfo.semmnu; i++) {
			struct undo *u = &st.undos[i];
			if (u->proc == nullptr) {
				u->next = undo_list;
				undo_list = u;
				u->cnt = 0;
				u->proc = p;
				return u;
			}
		}
		// Records left without entries are reclaimed once.
		bool freed = false;
		// Walking by the address of the link lets a record be unlinked without tracking its
		// predecessor.
		for (struct undo **pp = &undo_list; *pp != nullptr;) {
			struct undo *u = *pp;
			if (u->cnt == 0) {
				*pp = u->next;
				u->proc = nullptr;
				freed = true;
			} else
				pp = &u->next;
		}
		if (!freed)
			break;
	}
	return nullptr;
}

// Adds adj to the process's entry for one semaphore, creating the record or entry when needed. *up
// caches the record so that a run of calls searches once. ENOSPC means no record was free, EINVAL
// that the record is full; neither changes an entry.
int
semundo_adjust(struct proc *p, struct undo **up, int set, int num, int adj)
{
	struct undo *u = *up;
	if (u == nullptr)
		u = semu_find(p);
	if (u == nullptr)
		u = semu_alloc(p);
	if (u == nullptr)
		return ENOSPC;
	*up = u;
	for (int i = 0; i < u->cnt; i++) {
		if (u->ent[i].set == set && u->ent[i].num == num) {
			u->ent[i].adjval = (int16_t)(u->ent[i].adjval + adj);
			// An entry that cancels out is removed by moving the last one into its place, so
			// entries have no fixed order and stay packed in 0 to cnt - 1.
			if (u->ent[i].adjval == 0) {
				u->cnt--;
				u->ent[i] = u->ent[u->cnt];
			}
			return 0;
		}
	}
	if (u->cnt == SEMUME)
		return EINVAL;
	u->ent[u->cnt].set = set;
	u->ent[u->cnt].num = (int16_t)num;
	u->ent[u->cnt].adjval = (int16_t)adj;
	u->cnt++;
	return 0;
}

// Drops the undo entries of one semaphore of a set, or of all (num -1).
void
semundo_clear(int set, int num)
{
	for (struct undo *u = undo_list; u != nullptr; u = u->next) {
		for (int i = 0; i < u->cnt;) {
			if (u->ent[i].set == set && (num == -1 || u->ent[i].num == num)) {
				u->cnt--;
				// i stays put here because the entry moved into this place has not been checked
				// yet.
				u->ent[i] = u->ent[u->cnt];
				// A record has at most one entry for a semaphore, so the search of this record can
				// stop.
				if (num != -1)
					break;
			} else
				i++;
		}
	}
}

} // namespace

static void
seminit(void)
{
	mutex_init(&semlock, MUTEX_DEFAULT, IPL_NONE);
	cv_init(&sem_realloc_cv, "semrealc");
	semtot = 0;
	sem_waiters = 0;
	sem_realloc_state = false;
	// Runs before the exit hook is established, so semexit cannot meet missing tables.
	if (!tables_alloc(&st, seminfo.semmni, seminfo.semmns, seminfo.semmnu))
		panic("sysv_sem: cannot allocate memory");
	undo_list = nullptr;
	exithook_establish(semexit, nullptr);
}
INIT_STEP(seminit);

int
sys_semget(struct lwp *l, const struct sys_semget_args *uap, register_t *retval)
{
	const int key = uap->key, nsems = uap->nsems, flags = uap->semflg;
	kauth_cred_t cred = l->l_cred;
	int error = 0, ix = -1;
	mutex_enter(&semlock);
	// IPC_PRIVATE skips the search and goes on to create a new set.
	if (key != IPC_PRIVATE) {
		for (int i = 0; i < seminfo.semmni; i++) {
			struct semset *s = &st.sets[i];
			if ((s->ds.sem_perm.mode & SEM_ALLOC) && s->ds.sem_perm._key == key) {
				ix = i;
				break;
			}
		}
		if (ix >= 0) {
			struct semset *s = &st.sets[ix];
			// Permission is checked first, then size, then exclusivity. An nsems of 0 skips the
			// size check, so a caller can look up a set without knowing its size.
			if ((error = ipcperm(cred, &s->ds.sem_perm, flags & 0700)) != 0)
				;
			else if (nsems > 0 && s->ds.sem_nsems < nsems)
				error = EINVAL;
			else if ((flags & IPC_CREAT) && (flags & IPC_EXCL))
				error = EEXIST;
			else
				*retval = ipcid_of(s->ds.sem_perm._seq, ix);
			goto out;
		}
		if (!(flags & IPC_CREAT)) {
			error = ENOENT;
			goto out;
		}
	}
	if (nsems <= 0 || nsems > seminfo.semmsl) {
		error = EINVAL;
		goto out;
	}
	// Because the runs are packed, the free space is one block at the end and this single
	// comparison is enough.
	if (nsems > seminfo.semmns - semtot) {
		error = ENOSPC;
		goto out;
	}
	for (int i = 0; i < seminfo.semmni; i++) {
		if (!(st.sets[i].ds.sem_perm.mode & SEM_ALLOC)) {
			ix = i;
			break;
		}
	}
	if (ix < 0) {
		error = ENOSPC;
		goto out;
	}
	{
		struct semset *s = &st.sets[ix];
		struct ipc_perm *pm = &s->ds.sem_perm;
		pm->_key = key;
		pm->uid = pm->cuid = kauth_cred_geteuid(cred);
		pm->gid = pm->cgid = kauth_cred_getegid(cred);
		pm->mode = (uint32_t)(flags & 0777) | SEM_ALLOC;
		// A new sequence number for each use of the slot makes ids from its earlier use stale. It
		// wraps from 32767 to 0.
		pm->_seq = (uint16_t)((pm->_seq + 1) & 0x7fff);
		s->ds.sem_nsems = (uint16_t)nsems;
		s->ds.sem_otime = 0;
		s->ds.sem_ctime = time_second;
		// Placing the run at semtot keeps the array packed: sets of 3 and then 4 semaphores get
		// bases 0 and 3, and semtot becomes 7.
		s->base = semtot;
		semtot += nsems;
		memset(&st.sems[s->base], 0, sizeof(struct ksem) * (size_t)nsems);
		*retval = ipcid_of(pm->_seq, ix);
	}
out:
	mutex_exit(&semlock);
	return error;
}

// Applies all the operations or none. Up to 8 operations use the stack buffer; more are copied to
// an allocated one, which each exit path and the restart must free.
int
sys_semop(struct lwp *l, const struct sys_semop_args *uap, register_t *)
{
	struct proc *p = l->l_proc;
	const int id = uap->semid;
	const size_t nsops = uap->nsops;
	struct sembuf small[8], *sops = small;
	int error = 0;
	// semexit returns at once without this flag, so it has to be set before any undo entry can be
	// recorded.
	if (!(p->p_flag & PK_SYSVSEM)) {
		mutex_enter(&p->p_lock);
		p->p_flag |= PK_SYSVSEM;
		mutex_exit(&p->p_lock);
	}
// Also reached after a sleep cut short by a resize: the id is looked up again and the operations
// are copied in again.
restart:
	if (nsops > 8) {
		if (nsops > (size_t)seminfo.semopm)
			return E2BIG;
		sops = (struct sembuf *)kmem_alloc(nsops * sizeof(*sops), KM_SLEEP);
	}
	// The copy is done before semlock is taken. With nsops of 0 nothing is copied, and the call
	// succeeds after updating sem_otime.
	if (nsops > 0 && (error = copyin(syscallarg_uptr(uap->sops), sops, nsops * sizeof(*sops))) != 0)
		goto freeops;
	mutex_enter(&semlock);
	sem_wait_realloc();
	{
		struct semset *s = set_lookup(id);
		if (s == nullptr) {
			error = EINVAL;
			goto unlock;
		}
		const int ix = ipcid_slot(id);
		// Remembered so that, after a sleep, a removed set can be told from a new one in the same
		// slot.
		const uint16_t seq = s->ds.sem_perm._seq;
		if ((error = ipcperm(l->l_cred, &s->ds.sem_perm, IPC_W)) != 0)
			goto unlock;
		// Checking every index up front lets the loops below address the semaphores without
		// further tests.
		for (size_t i = 0; i < nsops; i++) {
			if (sops[i].sem_num >= s->ds.sem_nsems) {
				error = EFBIG;
				goto unlock;
			}
		}
		bool wakeup, do_undo;
		for (;;) {
			// Reset on each try, because the operations of a blocked try are rolled back and must
			// not cause a wakeup or undo entries.
			wakeup = do_undo = false;
			size_t i;
			struct ksem *stop = nullptr;
			for (i = 0; i < nsops; i++) {
				struct ksem *k = &st.sems[s->base + sops[i].sem_num];
				const int op = sops[i].sem_op;
				if (op < 0) {
					// Values take effect as the loop goes, so operations on the same semaphore see
					// each other. With a value of 3 and two operations of -2, the first leaves 1
					// and the second blocks, as 1 - 2 is negative.
					if ((int)k->semval + op < 0) {
						stop = k;
						break;
					}
					k->semval = (uint16_t)(k->semval + op);
					if (k->semval == 0 && k->semzcnt > 0)
						wakeup = true;
				} else if (op == 0) {
					if (k->semval != 0) {
						stop = k;
						break;
					}
				} else {
					if (k->semncnt > 0)
						wakeup = true;
					k->semval = (uint16_t)(k->semval + op);
				}
				if (op != 0 && (sops[i].sem_flg & SEM_UNDO))
					do_undo = true;
			}
			if (stop == nullptr)
				break;
			// Takes back operations i - 1 down to 0; operation i itself was never applied. In the
			// example above, 1 - (-2) restores 3. semlock has been held throughout, so no other
			// thread saw the partial values.
			for (size_t j = i; j-- > 0;) {
				struct ksem *k = &st.sems[s->base + sops[j].sem_num];
				k->semval = (uint16_t)(k->semval - sops[j].sem_op);
			}
			if (sops[i].sem_flg & IPC_NOWAIT) {
				error = EAGAIN;
				goto unlock;
			}
			const bool zero = sops[i].sem_op == 0;
			if (zero)
				stop->semzcnt++;
			else
				stop->semncnt++;
			// Counted before sleeping, so a resize that gets the lock knows it must wait.
			sem_waiters++;
			error = cv_wait_sig(&st.cvs[ix], &semlock);
			sem_waiters--;
			// semrealloc may be waiting on this for sem_waiters to fall; it checks the count again
			// on each wakeup.
			cv_broadcast(&sem_realloc_cv);
			s = &st.sets[ix];
			// After a removal the counts of this set are gone from the array, so they must not be
			// decremented; another set may now occupy those positions.
			if (!(s->ds.sem_perm.mode & SEM_ALLOC) || s->ds.sem_perm._seq != seq) {
				error = EIDRM;
				goto unlock;
			}
			// Removing another set during the sleep may have shifted this run, so the old pointer
			// cannot be used.
			stop = &st.sems[s->base + sops[i].sem_num];
			if (zero)
				stop->semzcnt--;
			else
				stop->semncnt--;
			// Checked before error: a resize wakes sleepers that have nothing else to report, and
			// they must leave this table. The restart waits in sem_wait_realloc until the swap is
			// done.
			if (sem_realloc_state) {
				mutex_exit(&semlock);
				if (sops != small)
					kmem_free(sops, nsops * sizeof(*sops));
				sops = small;
				goto restart;
			}
			if (error != 0) {
				error = EINTR;
				goto unlock;
			}
		}
		// Undo entries are recorded only once the whole array has succeeded, so a sleeping thread
		// holds none for the pending call.
		if (do_undo) {
			struct undo *u = nullptr;
			for (size_t i = 0; i < nsops; i++) {
				if (!(sops[i].sem_flg & SEM_UNDO) || sops[i].sem_op == 0)
					continue;
				error = semundo_adjust(p, &u, ix, sops[i].sem_num, -sops[i].sem_op);
				if (error == 0)
					continue;
				// Reverse order guarantees room. In a full record of 10, one operation may cancel
				// an entry (9) and the next add one (10) before a third fails; going backwards
				// removes the added entry first, leaving space to put the cancelled one back.
				for (size_t j = i; j-- > 0;) {
					if (!(sops[j].sem_flg & SEM_UNDO) || sops[j].sem_op == 0)
						continue;
					if (semundo_adjust(p, &u, ix, sops[j].sem_num, sops[j].sem_op) != 0)
						panic("semop - can't undo undos");
				}
				// All the operations had been applied by now, so all are taken back, including
				// those without the undo flag.
				for (size_t j = 0; j < nsops; j++) {
					struct ksem *k = &st.sems[s->base + sops[j].sem_num];
					k->semval = (uint16_t)(k->semval - sops[j].sem_op);
				}
				goto unlock;
			}
		}
		for (size_t i = 0; i < nsops; i++)
			st.sems[s->base + sops[i].sem_num].sempid = p->p_pid;
		s->ds.sem_otime = time_second;
		// All sleepers of the set share one condition variable; each wakes, tries its whole array
		// again and sleeps once more if it still cannot proceed.
		if (wakeup)
			cv_broadcast(&st.cvs[ix]);
	}
unlock:
	mutex_exit(&semlock);
freeops:
	if (sops != small)
		kmem_free(sops, nsops * sizeof(*sops));
	return error;
}

// What arg holds depends on cmd: a kernel semid_ds for IPC_SET and IPC_STAT, a user array for
// GETALL and SETALL, and the value itself for SETVAL.
int
semctl1(struct lwp *l, int id, int num, int cmd, void *arg, register_t *retval)
{
	kauth_cred_t cred = l->l_cred;
	int error = 0;
	mutex_enter(&semlock);
	struct semset *s = set_lookup(id);
	if (s == nullptr) {
		mutex_exit(&semlock);
		return EINVAL;
	}
	const int ix = ipcid_slot(id);
	struct ipc_perm *pm = &s->ds.sem_perm;
	const bool single = cmd == GETNCNT || cmd == GETPID || cmd == GETVAL || cmd == GETZCNT ||
	    cmd == SETVAL;
	if (single && (num < 0 || num >= s->ds.sem_nsems)) {
		mutex_exit(&semlock);
		return EINVAL;
	}
	struct ksem *k = single ? &st.sems[s->base + num] : nullptr;
	switch (cmd) {
	case IPC_RMID: {
		if ((error = ipcperm(cred, pm, IPC_M)) != 0)
			break;
		pm->uid = pm->cuid = kauth_cred_geteuid(cred);
		const int n = s->ds.sem_nsems, from = s->base;
		semtot -= n;
		// Closes the gap. With runs of 3 and 4, removing the first makes semtot 4 and moves 4
		// semaphores from index 3 to 0; the loop below then lowers the second base from 3 to 0.
		memmove(&st.sems[from], &st.sems[from + n], sizeof(struct ksem) * (size_t)(semtot - from));
		for (int i = 0; i < seminfo.semmni; i++) {
			struct semset *o = &st.sets[i];
			if ((o->ds.sem_perm.mode & SEM_ALLOC) && o->base > from)
				o->base -= n;
		}
		pm->mode = 0;
		// Entries left behind would make semexit panic on the free slot, or adjust a later set
		// that reuses it.
		semundo_clear(ix, -1);
		// Sleepers wake to find the set gone and return EIDRM.
		cv_broadcast(&st.cvs[ix]);
		break;
	}
	case IPC_SET: {
		if ((error = ipcperm(cred, pm, IPC_M)) != 0)
			break;
		const struct semid_ds *d = (const struct semid_ds *)arg;
		pm->uid = d->sem_perm.uid;
		pm->gid = d->sem_perm.gid;
		// Only the permission bits come from the caller; SEM_ALLOC must survive or the set would
		// read as free.
		pm->mode = (pm->mode & ~0777u) | (d->sem_perm.mode & 0777);
		s->ds.sem_ctime = time_second;
		break;
	}
	case IPC_STAT: {
		if ((error = ipcperm(cred, pm, IPC_R)) != 0)
			break;
		struct semid_ds *d = (struct semid_ds *)arg;
		*d = s->ds;
		d->sem_perm.mode &= 0777;
		d->_sem_base = 0;
		break;
	}
	case GETNCNT:
	case GETPID:
	case GETVAL:
	case GETZCNT:
		if ((error = ipcperm(cred, pm, IPC_R)) != 0)
			break;
		*retval = cmd == GETNCNT ? k->semncnt : cmd == GETPID ? k->sempid :
		    cmd == GETVAL ? k->semval : k->semzcnt;
		break;
	case GETALL:
		if ((error = ipcperm(cred, pm, IPC_R)) != 0)
			break;
		for (int i = 0; error == 0 && i < s->ds.sem_nsems; i++) {
			const uint16_t v = st.sems[s->base + i].semval;
			error = copyout(&v, (uint16_t *)arg + i, sizeof(v));
		}
		break;
	case SETVAL: {
		if ((error = ipcperm(cred, pm, IPC_W)) != 0)
			break;
		const int v = (int)(intptr_t)arg;
		// A negative value is out of range, not stored modulo 65536.
		if (v < 0 || v > seminfo.semvmx) {
			error = ERANGE;
			break;
		}
		k->semval = (uint16_t)v;
		// An explicit value replaces the history, so earlier takes are no longer given back at
		// exit.
		semundo_clear(ix, num);
		cv_broadcast(&st.cvs[ix]);
		break;
	}
	case SETALL:
		if ((error = ipcperm(cred, pm, IPC_W)) != 0)
			break;
		// Values are stored one by one, so those before a failed copy or an out-of-range value
		// stay changed. The undo entries are cleared and sleepers woken in that case too.
		for (int i = 0; i < s->ds.sem_nsems; i++) {
			uint16_t v;
			if ((error = copyin((const uint16_t *)arg + i, &v, sizeof(v))) != 0)
				break;
			if (v > seminfo.semvmx) {
				error = ERANGE;
				break;
			}
			st.sems[s->base + i].semval = v;
		}
		semundo_clear(ix, -1);
		cv_broadcast(&st.cvs[ix]);
		break;
	default:
		error = EINVAL;
		break;
	}
	mutex_exit(&semlock);
	return error;
}

// Moves semid_ds between user space and a local copy, outside semlock, so semctl1 sees a kernel
// pointer for IPC_SET and IPC_STAT.
int
sys_____semctl50(struct lwp *l, const struct sys_____semctl50_args *uap, register_t *retval)
{
	const int cmd = uap->cmd;
	uint32_t word = 0;
	struct semid_ds ds;
	void *arg = nullptr;
	int error;
	switch (cmd) {
	case IPC_SET:
	case IPC_STAT:
	case GETALL:
	case SETVAL:
	case SETALL:
		if ((error = copyin(syscallarg_uptr(uap->arg), &word, sizeof(word))) != 0)
			return error;
		break;
	}
	if (cmd == IPC_SET && (error = copyin(syscallarg_uptr(word), &ds, sizeof(ds))) != 0)
		return error;
	if (cmd == IPC_SET || cmd == IPC_STAT)
		arg = &ds;
	else if (cmd == SETVAL)
		arg = (void *)(intptr_t)(int32_t)word;
	else
		arg = syscallarg_uptr(word);
	error = semctl1(l, uap->semid, uap->semnum, cmd, arg, retval);
	if (error == 0 && cmd == IPC_STAT)
		error = copyout(&ds, syscallarg_uptr(word), sizeof(ds));
	return error;
}

int
sys_semconfig(struct lwp *, const struct sys_semconfig_args *, register_t *retval)
{
	*retval = 0;
	return 0;
}

// Exit hook. Adds each recorded adjustment to its semaphore, wakes the set's sleepers, and frees
// the record.
void
semexit(struct proc *p, void *)
{
	if (!(p->p_flag & PK_SYSVSEM))
		return;
	mutex_enter(&semlock);
	struct undo **pp = &undo_list;
	while (*pp != nullptr && (*pp)->proc != p)
		pp = &(*pp)->next;
	struct undo *u = *pp;
	if (u != nullptr) {
		for (int i = 0; i < u->cnt; i++) {
			const int ix = u->ent[i].set, num = u->ent[i].num, adj = u->ent[i].adjval;
			struct semset *s = &st.sets[ix];
			if (!(s->ds.sem_perm.mode & SEM_ALLOC))
				panic("semexit - semid not allocated");
			if (num >= s->ds.sem_nsems)
				panic("semexit - semnum out of range");
			struct ksem *k = &st.sems[s->base + num];
			// The value stops at zero instead of going negative: with a value of 2 and an
			// adjustment of -5 the result is 0.
			if (adj < 0 && -adj > (int)k->semval)
				k->semval = 0;
			else
				k->semval = (uint16_t)(k->semval + adj);
			cv_broadcast(&st.cvs[ix]);
		}
		*pp = u->next;
		u->proc = nullptr;
	}
	mutex_exit(&semlock);
}

// Replaces the tables with ones of the given sizes. Returns EBUSY, leaving the current tables in
// use, if another resize is running or the live contents do not fit.
static int
semrealloc(int newmni, int newmns, int newmnu)
{
	if (newmni < 1 || newmns < 1 || newmnu < 1)
		return EINVAL;
	struct sem_tables nt;
	// Allocated before semlock is taken, so each later failure has to destroy and free the new
	// tables.
	if (!tables_alloc(&nt, newmni, newmns, newmnu))
		return ENOMEM;
	mutex_enter(&semlock);
	if (sem_realloc_state) {
		mutex_exit(&semlock);
		for (int i = 0; i < newmni; i++)
			cv_destroy(&nt.cvs[i]);
		tables_free(&nt);
		return EBUSY;
	}
	sem_realloc_state = true;
	// Woken sleepers see sem_realloc_state, leave the table and restart.
	if (sem_waiters != 0) {
		for (int i = 0; i < seminfo.semmni; i++)
			cv_broadcast(&st.cvs[i]);
		while (sem_waiters != 0)
			cv_wait(&sem_realloc_cv, &semlock);
	}
	// Measured after the drain, since cv_wait releases semlock and sets may be created or removed
	// meanwhile. Slots cannot be renumbered because ids contain them, so the highest used slot
	// decides the fit, not the number of sets.
	int last = -1, nundo = 0;
	for (int i = 0; i < seminfo.semmni; i++)
		if (st.sets[i].ds.sem_perm.mode & SEM_ALLOC)
			last = i;
	for (struct undo *u = undo_list; u != nullptr; u = u->next)
		nundo++;
	if (last >= newmni || nundo > newmnu || semtot > newmns) {
		sem_realloc_state = false;
		cv_broadcast(&sem_realloc_cv);
		mutex_exit(&semlock);
		for (int i = 0; i < newmni; i++)
			cv_destroy(&nt.cvs[i]);
		tables_free(&nt);
		return EBUSY;
	}
	int next = 0;
	for (int i = 0; i <= last; i++) {
		// Free slots up to last are copied as well, which keeps their sequence numbers.
		nt.sets[i] = st.sets[i];
		if (!(st.sets[i].ds.sem_perm.mode & SEM_ALLOC))
			continue;
		const int n = st.sets[i].ds.sem_nsems;
		memcpy(&nt.sems[next], &st.sems[st.sets[i].base], sizeof(struct ksem) * (size_t)n);
		nt.sets[i].base = next;
		next += n;
	}
	KASSERT(next == semtot);
	// Records are packed to the front and relinked, since the old next pointers refer to the old
	// table. The list comes out reversed, which is harmless as lookups go by process.
	struct undo *nlist = nullptr;
	int j = 0;
	for (struct undo *u = undo_list; u != nullptr; u = u->next, j++) {
		nt.undos[j] = *u;
		nt.undos[j].next = nlist;
		nlist = &nt.undos[j];
	}
	// Must use the old semmni, so this comes before seminfo is updated. No thread is sleeping on
	// these any more.
	for (int i = 0; i < seminfo.semmni; i++)
		cv_destroy(&st.cvs[i]);
	struct sem_tables old = st;
	st = nt;
	undo_list = nlist;
	seminfo.semmni = newmni;
	seminfo.semmns = newmns;
	seminfo.semmnu = newmnu;
	sem_realloc_state = false;
	cv_broadcast(&sem_realloc_cv);
	mutex_exit(&semlock);
	tables_free(&old);
	return 0;
}

// Serves all three limits; which selects semmni, semmns or semmnu. The lookup works on a local
// copy, so a written value takes effect only if semrealloc accepts it, with the other two limits
// passed unchanged.
static int
sysctl_ipc_sem_count(SYSCTLFN_ARGS, int which)
{
	int v = which == 0 ? seminfo.semmni : which == 1 ? seminfo.semmns : seminfo.semmnu;
	struct sysctlnode node = *rnode;
	node.sysctl_data = &v;
	int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	if (error != 0 || newp == nullptr)
		return error;
	return semrealloc(which == 0 ? v : seminfo.semmni, which == 1 ? v : seminfo.semmns,
	    which == 2 ? v : seminfo.semmnu);
}

static int
sysctl_ipc_semmni(SYSCTLFN_ARGS)
{
	return sysctl_ipc_sem_count(SYSCTLFN_CALL(rnode), 0);
}

static int
sysctl_ipc_semmns(SYSCTLFN_ARGS)
{
	return sysctl_ipc_sem_count(SYSCTLFN_CALL(rnode), 1);
}

static int
sysctl_ipc_semmnu(SYSCTLFN_ARGS)
{
	return sysctl_ipc_sem_count(SYSCTLFN_CALL(rnode), 2);
}

SYSCTL_SETUP(sysctl_ipc_sem_setup, "kern.ipc semaphore limits")
{
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "kern", nullptr,
	    nullptr, 0, nullptr, 0, CTL_KERN, CTL_EOL);
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "ipc", nullptr,
	    nullptr, 0, nullptr, 0, CTL_KERN, KERN_SYSVIPC, CTL_EOL);
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE, CTLTYPE_INT,
	    "semmni", nullptr, sysctl_ipc_semmni, 0, nullptr, 0, CTL_KERN, KERN_SYSVIPC, CTL_CREATE,
	    CTL_EOL);
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE, CTLTYPE_INT,
	    "semmns", nullptr, sysctl_ipc_semmns, 0, nullptr, 0, CTL_KERN, KERN_SYSVIPC, CTL_CREATE,
	    CTL_EOL);
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE, CTLTYPE_INT,
	    "semmnu", nullptr, sysctl_ipc_semmnu, 0, nullptr, 0, CTL_KERN, KERN_SYSVIPC, CTL_CREATE,
	    CTL_EOL);
}

static int
sem_nslots(void)
{
	return seminfo.semmni;
}

static void
sem_limits(void *out)
{
	memcpy(out, &seminfo, sizeof(seminfo));
}

// Checks the index under the lock because a resize may have shrunk the table since sem_nslots was
// called. Free slots are exported too; false means only that i is past the end.
static bool
sem_slot(int i, void *out)
{
	struct semid_ds_sysctl *r = (struct semid_ds_sysctl *)out;
	mutex_enter(&semlock);
	const bool in = i < seminfo.semmni;
	if (in) {
		const struct semid_ds *d = &st.sets[i].ds;
		ipc_perm_export(&r->sem_perm, &d->sem_perm);
		r->sem_nsems = d->sem_nsems;
		r->sem_otime = d->sem_otime;
		r->sem_ctime = d->sem_ctime;
	}
	mutex_exit(&semlock);
	return in;
}

extern const struct sysvipc_export sem_export = {
	sizeof(struct seminfo), sizeof(struct semid_ds_sysctl), sem_nslots, sem_limits, sem_slot,
};

// Its system calls' records.
SYSCALL_RECORD(SYS_semget, sys_semget, const struct sys_semget_args *);
SYSCALL_RECORD(SYS_semop, sys_semop, const struct sys_semop_args *);
SYSCALL_RECORD(SYS_____semctl50, sys_____semctl50, const struct sys_____semctl50_args *);
SYSCALL_RECORD(SYS_semconfig, sys_semconfig, const struct sys_semconfig_args *);
