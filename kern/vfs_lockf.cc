// Advisory byte-range locks: record locks owned by a process and whole-file
// locks owned by an open file, in one list per file that the file system
// keeps in its node. Requests that must wait hang on the lock that blocks
// them and look again when it changes.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/atomic.h"
#include "sys/condvar.h"
#include "sys/fcntl.h"
#include "sys/kauth.h"
#include "sys/lockf.h"
#include "sys/lwp.h"
#include "sys/mutex.h"
#include "sys/pool.h"
#include "sys/proc.h"
#include "sys/queue.h"
#include "sys/resource.h"
#include "sys/vnode.h"
#include "sys/initstep.h"

TAILQ_HEAD(locklist, lockf);

struct lockf {
	kcondvar_t lf_cv;		// first: the waiter's wait channel is the record
	short lf_flags;			// F_WAIT, F_FLOCK, F_POSIX
	short lf_type;			// F_RDLCK, F_WRLCK
	off_t lf_start;
	off_t lf_end;			// inclusive; -1 to the end of the file
	void *lf_id;			// the process or the open file
	struct lockf **lf_head;
	struct lockf *lf_next;		// granted: next in the list; waiting: its blocker
	struct locklist lf_blkhd;	// requests waiting for this lock
	TAILQ_ENTRY(lockf) lf_block;
	uid_t lf_uid;
};

namespace {

constexpr int SELF = 1, OTHERS = 2;

kmutex_t lockf_lock;
pool_cache_t lockf_cache;

int
lockf_ctor(void *, void *arg, int)
{
	struct lockf *lock = (struct lockf *)arg;
	memset(lock, 0, sizeof(*lock));
	cv_init(&lock->lf_cv, lockstr);
	return 0;
}

void
lockf_dtor(void *, void *arg)
{
	cv_destroy(&((struct lockf *)arg)->lf_cv);
}

// limit 0: not limited; 1: maxlocksperuid; 2: twice that.
struct lockf *
lf_alloc(int limit)
{
	const uid_t uid = kauth_cred_geteuid(kauth_cred_get());
	struct uidinfo *uip = uid_find(uid);
	const u_int n = atomic_inc_uint_nv(&uip->ui_lockcnt);
	if (uid != 0 && limit != 0 && n > (u_int)(maxlocksperuid * limit)) {
		atomic_dec_uint(&uip->ui_lockcnt);
		return nullptr;
	}
	struct lockf *lock = (struct lockf *)pool_cache_get(lockf_cache, PR_WAITOK);
	lock->lf_uid = uid;
	return lock;
}

void
lf_free(struct lockf *lock)
{
	atomic_dec_uint(&uid_find(lock->lf_uid)->ui_lockcnt);
	pool_cache_put(lockf_cache, lock);
}

// How lf overlaps lock, walking from lf: 0 none, 1 same range, 2 lf
// contains lock, 3 lock contains lf, 4 lf starts before and reaches into
// lock, 5 lf starts inside lock and ends after it. *prev is the link that
// points at *overlap.
int
lf_findoverlap(struct lockf *lf, struct lockf *lock, int type, struct lockf ***prev,
    struct lockf **overlap)
{
	const off_t start = lock->lf_start, end = lock->lf_end;

	*overlap = lf;
	while (lf != nullptr) {
		if (((type & SELF) && lf->lf_id != lock->lf_id) ||
		    ((type & OTHERS) && lf->lf_id == lock->lf_id)) {
			*prev = &lf->lf_next;
			*overlap = lf = lf->lf_next;
			continue;
		}
		if ((lf->lf_end != -1 && start > lf->lf_end) || (end != -1 && lf->lf_start > end)) {
			// Own locks are sorted: none after this one can overlap.
			if ((type & SELF) && end != -1 && lf->lf_start > end)
				return 0;
			*prev = &lf->lf_next;
			*overlap = lf = lf->lf_next;
			continue;
		}
		if (lf->lf_start == start && lf->lf_end == end)
			return 1;
		if (lf->lf_start <= start && end != -1 && (lf->lf_end >= end || lf->lf_end == -1))
			return 2;
		if (start <= lf->lf_start && (end == -1 || (lf->lf_end != -1 && end >= lf->lf_end)))
			return 3;
		if (lf->lf_start < start && (lf->lf_end >= start || lf->lf_end == -1))
			return 4;
		if (lf->lf_start > start && end != -1 && (lf->lf_end > end || lf->lf_end == -1))
			return 5;
		panic("lf_findoverlap: default");
	}
	return 0;
}

struct lockf *
lf_getblock(struct lockf *lock)
{
	struct lockf **prev = lock->lf_head, *overlap, *lf = *lock->lf_head;

	while (lf_findoverlap(lf, lock, OTHERS, &prev, &overlap) != 0) {
		if (lock->lf_type == F_WRLCK || overlap->lf_type == F_WRLCK)
			return overlap;
		lf = overlap->lf_next;
	}
	return nullptr;
}

void
lf_wakelock(struct lockf *listhead)
{
	struct lockf *wakelock;

	while ((wakelock = TAILQ_FIRST(&listhead->lf_blkhd)) != nullptr) {
		TAILQ_REMOVE(&listhead->lf_blkhd, wakelock, lf_block);
		wakelock->lf_next = nullptr;
		cv_broadcast(&wakelock->lf_cv);
	}
}

// Takes lock2's range out of lock1, which contains it; a range strictly
// inside needs the spare record for lock1's upper part.
void
lf_split(struct lockf *lock1, struct lockf *lock2, struct lockf **sparelock)
{
	if (lock1->lf_start == lock2->lf_start) {
		lock1->lf_start = lock2->lf_end + 1;
		lock2->lf_next = lock1;
		return;
	}
	if (lock1->lf_end == lock2->lf_end) {
		lock1->lf_end = lock2->lf_start - 1;
		lock2->lf_next = lock1->lf_next;
		lock1->lf_next = lock2;
		return;
	}
	struct lockf *splitlock = *sparelock;
	*sparelock = nullptr;
	KASSERT(splitlock != nullptr);
	splitlock->lf_flags = lock1->lf_flags;
	splitlock->lf_type = lock1->lf_type;
	splitlock->lf_id = lock1->lf_id;
	splitlock->lf_head = lock1->lf_head;
	splitlock->lf_start = lock2->lf_end + 1;
	splitlock->lf_end = lock1->lf_end;
	TAILQ_INIT(&splitlock->lf_blkhd);
	lock1->lf_end = lock2->lf_start - 1;
	splitlock->lf_next = lock1->lf_next;
	lock2->lf_next = splitlock;
	lock1->lf_next = lock2;
}

int
lf_clearlock(struct lockf *unlock, struct lockf **sparelock)
{
	struct lockf **head = unlock->lf_head, *lf = *head, *overlap, **prev = head;
	int ovcase;

	while ((ovcase = lf_findoverlap(lf, unlock, SELF, &prev, &overlap)) != 0) {
		lf_wakelock(overlap);
		switch (ovcase) {
		case 1:
			*prev = overlap->lf_next;
			lf_free(overlap);
			break;
		case 2:
			if (overlap->lf_start == unlock->lf_start) {
				overlap->lf_start = unlock->lf_end + 1;
				break;
			}
			lf_split(overlap, unlock, sparelock);
			overlap->lf_next = unlock->lf_next;
			break;
		case 3:
			lf = overlap->lf_next;
			*prev = lf;
			lf_free(overlap);
			continue;
		case 4:
			overlap->lf_end = unlock->lf_start - 1;
			prev = &overlap->lf_next;
			lf = overlap->lf_next;
			continue;
		case 5:
			overlap->lf_start = unlock->lf_end + 1;
			break;
		}
		break;
	}
	return 0;
}

int
lf_getlock(struct lockf *lock, struct flock *fl)
{
	struct lockf *block = lf_getblock(lock);

	if (block == nullptr) {
		fl->l_type = F_UNLCK;
		return 0;
	}
	fl->l_type = block->lf_type;
	fl->l_whence = SEEK_SET;
	fl->l_start = block->lf_start;
	fl->l_len = block->lf_end == -1 ? 0 : block->lf_end - block->lf_start + 1;
	fl->l_pid = (block->lf_flags & F_POSIX) ? ((struct proc *)block->lf_id)->p_pid : -1;
	return 0;
}

// Whether the owner of block waits, through a chain of record locks, for
// a lock of lock's owner. An owner with more than one LWP ends the walk.
bool
lf_deadlock(struct lockf *lock, struct lockf *block)
{
	struct proc *wproc = (struct proc *)block->lf_id;

	for (int i = 0; i < maxlockdepth; i++) {
		mutex_enter(&wproc->p_lock);
		if (wproc->p_nlwps > 1) {
			mutex_exit(&wproc->p_lock);
			return false;
		}
		struct lwp *wlwp = LIST_FIRST(&wproc->p_lwps);
		struct lockf *waitblock = nullptr;
		if (wlwp != nullptr) {
			lwp_lock(wlwp);
			if (wlwp->l_wchan != nullptr && wlwp->l_wmesg == lockstr)
				waitblock = (struct lockf *)wlwp->l_wchan;
			lwp_unlock(wlwp);
		}
		mutex_exit(&wproc->p_lock);
		if (waitblock == nullptr)
			return false;
		// The record it sleeps on names the lock it is blocked by.
		waitblock = waitblock->lf_next;
		if (waitblock == nullptr || (waitblock->lf_flags & F_POSIX) == 0)
			return false;
		wproc = (struct proc *)waitblock->lf_id;
		if (wproc == lock->lf_id)
			return true;
	}
	return true;
}

int
lf_setlock(struct lockf *lock, struct lockf **sparelock)
{
	struct lockf *block, **head = lock->lf_head, **prev, *overlap, *ltmp;
	int ovcase, needtolink = 1;

	while ((block = lf_getblock(lock)) != nullptr) {
		if ((lock->lf_flags & F_WAIT) == 0) {
			lf_free(lock);
			return EAGAIN;
		}
		if ((lock->lf_flags & F_POSIX) && (block->lf_flags & F_POSIX) &&
		    lf_deadlock(lock, block)) {
			lf_free(lock);
			return EDEADLK;
		}
		// An exclusive whole-file request gives up what it holds while it
		// waits, so two upgrades cannot wait for each other.
		if ((lock->lf_flags & F_FLOCK) && lock->lf_type == F_WRLCK) {
			lock->lf_type = F_UNLCK;
			(void)lf_clearlock(lock, nullptr);
			lock->lf_type = F_WRLCK;
		}
		lock->lf_next = block;
		TAILQ_INSERT_TAIL(&block->lf_blkhd, lock, lf_block);
		int error = cv_wait_sig(&lock->lf_cv, &lockf_lock);
		if (lock->lf_next != nullptr) {
			TAILQ_REMOVE(&lock->lf_next->lf_blkhd, lock, lf_block);
			lock->lf_next = nullptr;
		}
		if (error != 0) {
			lf_free(lock);
			return error;
		}
	}

	// Merge into the owner's own locks.
	prev = head;
	block = *head;
	for (;;) {
		ovcase = lf_findoverlap(block, lock, SELF, &prev, &overlap);
		if (ovcase != 0)
			block = overlap->lf_next;
		switch (ovcase) {
		case 0:
			if (needtolink) {
				*prev = lock;
				lock->lf_next = overlap;
			}
			break;
		case 1:
			if (lock->lf_type == F_RDLCK && overlap->lf_type == F_WRLCK)
				lf_wakelock(overlap);
			overlap->lf_type = lock->lf_type;
			lf_free(lock);
			lock = overlap;
			break;
		case 2:
			if (overlap->lf_type == lock->lf_type) {
				lf_free(lock);
				lock = overlap;
				break;
			}
			if (overlap->lf_start == lock->lf_start) {
				*prev = lock;
				lock->lf_next = overlap;
				overlap->lf_start = lock->lf_end + 1;
			} else
				lf_split(overlap, lock, sparelock);
			lf_wakelock(overlap);
			break;
		case 3:
			if (lock->lf_type == F_RDLCK && overlap->lf_type == F_WRLCK)
				lf_wakelock(overlap);
			else {
				while ((ltmp = TAILQ_FIRST(&overlap->lf_blkhd)) != nullptr) {
					TAILQ_REMOVE(&overlap->lf_blkhd, ltmp, lf_block);
					ltmp->lf_next = lock;
					TAILQ_INSERT_TAIL(&lock->lf_blkhd, ltmp, lf_block);
				}
			}
			if (needtolink) {
				*prev = lock;
				lock->lf_next = overlap->lf_next;
				prev = &lock->lf_next;
				needtolink = 0;
			} else
				*prev = overlap->lf_next;
			lf_free(overlap);
			continue;
		case 4:
			lock->lf_next = overlap->lf_next;
			overlap->lf_next = lock;
			overlap->lf_end = lock->lf_start - 1;
			prev = &lock->lf_next;
			lf_wakelock(overlap);
			needtolink = 0;
			continue;
		case 5:
			if (needtolink) {
				*prev = lock;
				lock->lf_next = overlap;
			}
			overlap->lf_start = lock->lf_end + 1;
			lf_wakelock(overlap);
			break;
		}
		break;
	}
	return 0;
}

} // namespace

const char lockstr[] = "lockf";
int maxlocksperuid = 1024;
int maxlockdepth = 50;

void
lf_init(void)
{
	lockf_cache = pool_cache_init(sizeof(struct lockf), 0, 0, 0, "lockf", nullptr, IPL_NONE,
	    lockf_ctor, lockf_dtor, nullptr);
	mutex_init(&lockf_lock, MUTEX_DEFAULT, IPL_NONE);
}
INIT_STEP(lf_init);

int
lf_advlock(struct vop_advlock_args *ap, struct lockf **head, off_t size)
{
	struct flock *fl = ap->a_fl;
	struct lockf *lock = nullptr, *sparelock = nullptr;
	off_t start, end;
	int error = 0;

	switch (fl->l_whence) {
	case SEEK_SET:
	case SEEK_CUR:
		// The caller has added the current offset for SEEK_CUR.
		start = fl->l_start;
		break;
	case SEEK_END:
		start = size + fl->l_start;
		break;
	default:
		return EINVAL;
	}
	if (fl->l_len == 0)
		end = -1;
	else if (fl->l_len > 0) {
		// A range past the largest offset would wrap to a negative end.
		if (start >= 0 && fl->l_len - 1 > INT64_MAX - start)
			return EOVERFLOW;
		end = start + (fl->l_len - 1);
	}
	else {
		end = start - 1;
		start += fl->l_len;
	}
	if (start < 0)
		return EINVAL;

	switch (ap->a_op) {
	case F_SETLK:
	case F_UNLCK:
		if (ap->a_flags & F_POSIX)
			sparelock = lf_alloc(0);
		// An unlock that can split a lock is allowed twice the limit;
		// one from the start or to the end never is refused.
		if (ap->a_op == F_SETLK)
			lock = lf_alloc(1);
		else
			lock = lf_alloc(start == 0 || end == -1 ? 0 : 2);
		break;
	case F_GETLK:
		lock = lf_alloc(0);
		break;
	default:
		return EINVAL;
	}
	if (lock == nullptr) {
		if (sparelock != nullptr)
			lf_free(sparelock);
		return ENOMEM;
	}

	mutex_enter(&lockf_lock);
	if (*head == nullptr && ap->a_op != F_SETLK) {
		fl->l_type = F_UNLCK;
		goto quit;
	}
	lock->lf_start = start;
	lock->lf_end = end;
	lock->lf_head = head;
	lock->lf_type = fl->l_type;
	lock->lf_next = nullptr;
	TAILQ_INIT(&lock->lf_blkhd);
	lock->lf_flags = (short)ap->a_flags;
	lock->lf_id = ap->a_id;

	switch (ap->a_op) {
	case F_SETLK:
		error = lf_setlock(lock, &sparelock);
		lock = nullptr;	// linked into the list or freed
		break;
	case F_UNLCK:
		error = lf_clearlock(lock, &sparelock);
		break;
	case F_GETLK:
		error = lf_getlock(lock, fl);
		break;
	}
quit:
	mutex_exit(&lockf_lock);
	if (lock != nullptr)
		lf_free(lock);
	if (sparelock != nullptr)
		lf_free(sparelock);
	return error;
}
