// File-system transactions and suspension, and the copy-on-write hooks
// of file systems that take snapshots.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/atomic.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/pool.h"
#include "sys/rwlock.h"
#include "sys/mutex.h"
#include "sys/buf.h"
#include "sys/mount.h"
#include "sys/vnode.h"
#include "sys/fstrans.h"
#include "miscfs/specfs/specdev.h"
#include "miscfs/syncfs/syncfs.h"

namespace {

// Lets threads enter and leave transactions on a mount, lets a suspender shut them out, and runs
// copy-on-write handlers before a buffer is marked done. Each mount has a state, three
// reader/writer locks and a handler list; each LWP has a chain of records counting its nested
// entries per mount, so only the outermost entry takes a lock and only the matching exit drops it.
// Suspension is an exclusive transaction that fstrans_setstate holds open until the state returns
// to normal. fstrans_mount must come before the rest for a mount: without its flag, transactions
// succeed without locking and handlers cannot be established.
struct fscow_handler {
	struct fscow_handler *ch_next;
	fscow_handler_t ch_func;
	void	*ch_arg;
};

// One LWP's use of one mount. The record is busy while either count is above zero; once both are
// zero it may be handed to another mount. Only the owning LWP follows fli_succ, so that chain
// needs no lock, unlike fli_list.
struct fstrans_lwp_info {
	struct fstrans_lwp_info *fli_succ;	// this LWP's next record
	LIST_ENTRY(fstrans_lwp_info) fli_list;	// every record; fstrans_lock
	struct lwp *fli_self;
	struct mount *fli_mount;
	int	fli_trans_cnt;
	int	fli_cow_cnt;
	// Type of the outermost entry, which tells fstrans_done which lock to drop. It keeps its last
	// value when the count falls to zero.
	enum fstrans_lock_type fli_lock_type;
};

// Shared and exclusive transactions use fmi_shared_lock as readers and writer; lazy ones read
// fmi_lazy_lock. Having two locks lets a suspender stop ordinary transactions first and lazy ones
// later.
struct fstrans_mount_info {
	enum fstrans_state fmi_state;
	krwlock_t fmi_shared_lock;
	krwlock_t fmi_lazy_lock;
	krwlock_t fmi_cow_lock;			// guards the handler list
	struct fscow_handler *fmi_cow_handler;	// newest first
};

specificdata_key_t lwp_data_key;
kmutex_t vfs_suspend_lock;		// one suspension at a time; before syncer_mutex
kmutex_t fstrans_lock;			// the list of all records
LIST_HEAD(, fstrans_lwp_info) fstrans_fli_head = LIST_HEAD_INITIALIZER(fstrans_fli_head);
pool_cache_t fstrans_cache;

// Returns null for a null mount or one without the flag; most callers take that as nothing to do.
inline struct fstrans_mount_info *
fmi_of(struct mount *mp)
{
	if (mp == nullptr || !(mp->mnt_iflag & IMNT_HAS_TRANS))
		return nullptr;
	return (struct fstrans_mount_info *)mp->mnt_transinfo;
}

// Runs on the LWP's chain of records when its specific data is destroyed. The LWP must have left
// every transaction and handler run by then. The successor is read first, as the record goes back
// to the pool.
void
fstrans_lwp_dtor(void *arg)
{
	struct fstrans_lwp_info *fli, *next;
	for (fli = (struct fstrans_lwp_info *)arg; fli != nullptr; fli = next) {
		KASSERT(fli->fli_trans_cnt == 0);
		KASSERT(fli->fli_cow_cnt == 0);
		next = fli->fli_succ;
		mutex_enter(&fstrans_lock);
		LIST_REMOVE(fli, fli_list);
		mutex_exit(&fstrans_lock);
		pool_cache_put(fstrans_cache, fli);
	}
}

// Finds the current LWP's record for mp, or makes one, and never returns null. An idle record is
// reused only after the whole chain has been searched, since a match may sit further on: with an
// idle record for A ahead of a busy one for B, asking for B must return the second. Taking the
// first at once would give B two records and lose its count. May sleep in the pool allocation.
struct fstrans_lwp_info *
fstrans_get_lwp_info(struct mount *mp)
{
	struct fstrans_lwp_info *fli, *unused = nullptr;
	for (fli = (struct fstrans_lwp_info *)lwp_getspecific(lwp_data_key); fli != nullptr;
	    fli = fli->fli_succ) {
		if (fli->fli_mount == mp)
			return fli;
		if (unused == nullptr && fli->fli_trans_cnt == 0 && fli->fli_cow_cnt == 0)
			unused = fli;
	}
	if (unused == nullptr) {
		unused = (struct fstrans_lwp_info *)pool_cache_get(fstrans_cache, PR_WAITOK);
		memset(unused, 0, sizeof(*unused));
		unused->fli_self = curlwp;
		unused->fli_succ = (struct fstrans_lwp_info *)lwp_getspecific(lwp_data_key);
		lwp_setspecific(lwp_data_key, unused);
		mutex_enter(&fstrans_lock);
		LIST_INSERT_HEAD(&fstrans_fli_head, unused, fli_list);
		mutex_exit(&fstrans_lock);
	}
	unused->fli_mount = mp;
	return unused;
}

} // namespace

void
fstrans_init(void)
{
	int error = lwp_specific_key_create(&lwp_data_key, fstrans_lwp_dtor);
	KASSERT(error == 0);
	mutex_init(&vfs_suspend_lock, MUTEX_DEFAULT, IPL_NONE);
	mutex_init(&fstrans_lock, MUTEX_DEFAULT, IPL_NONE);
	fstrans_cache = pool_cache_init(sizeof(struct fstrans_lwp_info), 0, 0, 0, "fstrans",
	    nullptr, IPL_NONE, nullptr, nullptr, nullptr);
}
INIT_STEP(fstrans_init);

int
fstrans_mount(struct mount *mp)
{
	struct fstrans_mount_info *fmi =
	    (struct fstrans_mount_info *)kmem_alloc(sizeof(*fmi), KM_SLEEP);
	if (fmi == nullptr)
		return ENOMEM;
	fmi->fmi_state = FSTRANS_NORMAL;
	rw_init(&fmi->fmi_lazy_lock);
	rw_init(&fmi->fmi_shared_lock);
	rw_init(&fmi->fmi_cow_lock);
	fmi->fmi_cow_handler = nullptr;
	// The pointer is set before the flag, because fmi_of takes the flag as proof that the pointer
	// is valid.
	mp->mnt_transinfo = fmi;
	mp->mnt_iflag |= IMNT_HAS_TRANS;
	return 0;
}

void
fstrans_unmount(struct mount *mp)
{
	struct fstrans_mount_info *fmi = fmi_of(mp);
	if (fmi == nullptr)
		return;
	KASSERT(fmi->fmi_state == FSTRANS_NORMAL);
	struct fscow_handler *h, *next;
	// Handlers still established are freed here along with the mount's data.
	for (h = fmi->fmi_cow_handler; h != nullptr; h = next) {
		next = h->ch_next;
		kmem_free(h, sizeof(*h));
	}
	rw_destroy(&fmi->fmi_lazy_lock);
	rw_destroy(&fmi->fmi_shared_lock);
	rw_destroy(&fmi->fmi_cow_lock);
	kmem_free(fmi, sizeof(*fmi));
	mp->mnt_iflag &= ~IMNT_HAS_TRANS;
	mp->mnt_transinfo = nullptr;
}

// Enters a transaction; with wait zero it returns EBUSY instead of sleeping. A nested entry only
// raises the count, whatever its type, so the outermost type decides which lock is held.
int
_fstrans_start(struct mount *mp, enum fstrans_lock_type lock_type, int wait)
{
	struct fstrans_mount_info *fmi = fmi_of(mp);
	if (fmi == nullptr)
		return 0;
	struct fstrans_lwp_info *fli = fstrans_get_lwp_info(mp);

	if (fli->fli_trans_cnt > 0) {
		// An LWP holding the lock as reader would wait for itself if it asked to become the
		// writer, so this panics instead.
		if (lock_type == FSTRANS_EXCL && fli->fli_lock_type != FSTRANS_EXCL)
			panic("fstrans_start: cannot upgrade lock");
		fli->fli_trans_cnt += 1;
		return 0;
	}

	krwlock_t *lock = lock_type == FSTRANS_LAZY ? &fmi->fmi_lazy_lock : &fmi->fmi_shared_lock;
	const krw_t op = lock_type == FSTRANS_EXCL ? RW_WRITER : RW_READER;
	if (wait)
		rw_enter(lock, op);
	else if (!rw_tryenter(lock, op))
		return EBUSY;
	// Set only once the lock is held; after EBUSY the count is still zero and the record stays
	// reusable.
	fli->fli_trans_cnt = 1;
	fli->fli_lock_type = lock_type;
	return 0;
}

void
fstrans_done(struct mount *mp)
{
	struct fstrans_mount_info *fmi = fmi_of(mp);
	if (fmi == nullptr)
		return;
	struct fstrans_lwp_info *fli = fstrans_get_lwp_info(mp);
	KASSERT(fli->fli_trans_cnt > 0);
	// With two nested entries the count goes 2, 1, 0, and only the last step releases the lock.
	if (--fli->fli_trans_cnt > 0)
		return;
	if (fli->fli_lock_type == FSTRANS_LAZY)
		rw_exit(&fmi->fmi_lazy_lock);
	else
		rw_exit(&fmi->fmi_shared_lock);
}

bool
fstrans_is_owner(struct mount *mp)
{
	if (fmi_of(mp) == nullptr)
		return false;
	struct fstrans_lwp_info *fli = fstrans_get_lwp_info(mp);
	return fli->fli_trans_cnt > 0 && fli->fli_lock_type == FSTRANS_EXCL;
}

// Moves a mount between normal, suspending and suspended. The return to normal must be made by the
// LWP that suspended, since fstrans_done works on the caller's own record. Between the two, that
// LWP's own transactions nest inside its exclusive one and do not block.
int
fstrans_setstate(struct mount *mp, enum fstrans_state new_state)
{
	struct fstrans_mount_info *fmi = fmi_of(mp);
	KASSERT(fmi != nullptr);

	switch (new_state) {
	case FSTRANS_SUSPENDING:
		KASSERT(fmi->fmi_state == FSTRANS_NORMAL);
		// Waits for shared transactions to drain and blocks new ones; lazy ones can still run.
		fstrans_start(mp, FSTRANS_EXCL);
		fmi->fmi_state = FSTRANS_SUSPENDING;
		break;
	case FSTRANS_SUSPENDED:
		KASSERT(fmi->fmi_state == FSTRANS_NORMAL || fmi->fmi_state == FSTRANS_SUSPENDING);
		if (fmi->fmi_state == FSTRANS_NORMAL)
			fstrans_start(mp, FSTRANS_EXCL);
		// Taking the lazy lock as writer stops the remaining transactions too. Coming from
		// suspending, the exclusive entry is already held and is not taken twice.
		rw_enter(&fmi->fmi_lazy_lock, RW_WRITER);
		fmi->fmi_state = FSTRANS_SUSPENDED;
		break;
	case FSTRANS_NORMAL:
		// Undoes the steps in reverse; a mount already normal is left alone.
		if (fmi->fmi_state == FSTRANS_SUSPENDED)
			rw_exit(&fmi->fmi_lazy_lock);
		if (fmi->fmi_state == FSTRANS_SUSPENDING || fmi->fmi_state == FSTRANS_SUSPENDED) {
			fmi->fmi_state = FSTRANS_NORMAL;
			fstrans_done(mp);
		}
		break;
	default:
		panic("%s: illegal state %d", "fstrans_setstate", (int)new_state);
	}
	return 0;
}

enum fstrans_state
fstrans_getstate(struct mount *mp)
{
	struct fstrans_mount_info *fmi = fmi_of(mp);
	return fmi != nullptr ? fmi->fmi_state : FSTRANS_NORMAL;
}

// On success returns with both mutexes held, and vfs_resume releases them, so each successful call
// needs one resume from the same LWP. On failure neither is held. nowait covers only the first
// mutex; syncer_mutex may still be waited for.
int
vfs_suspend(struct mount *mp, int nowait)
{
	if (nowait) {
		if (!mutex_tryenter(&vfs_suspend_lock))
			return EWOULDBLOCK;
	} else
		mutex_enter(&vfs_suspend_lock);
	mutex_enter(&syncer_mutex);
	int error = mp->mnt_op->vfs_suspendctl(mp, SUSPEND_SUSPEND);
	if (error != 0) {
		mutex_exit(&syncer_mutex);
		mutex_exit(&vfs_suspend_lock);
	}
	return error;
}

void
vfs_resume(struct mount *mp)
{
	(void)mp->mnt_op->vfs_suspendctl(mp, SUSPEND_RESUME);
	mutex_exit(&syncer_mutex);
	mutex_exit(&vfs_suspend_lock);
}

int
fscow_establish(struct mount *mp, fscow_handler_t func, void *arg)
{
	struct fstrans_mount_info *fmi = fmi_of(mp);
	if (fmi == nullptr)
		return EINVAL;
	struct fscow_handler *h = (struct fscow_handler *)kmem_alloc(sizeof(*h), KM_SLEEP);
	if (h == nullptr)
		return ENOMEM;
	h->ch_func = func;
	h->ch_arg = arg;
	rw_enter(&fmi->fmi_cow_lock, RW_WRITER);
	h->ch_next = fmi->fmi_cow_handler;
	fmi->fmi_cow_handler = h;
	rw_exit(&fmi->fmi_cow_lock);
	return 0;
}

int
fscow_disestablish(struct mount *mp, fscow_handler_t func, void *arg)
{
	struct fstrans_mount_info *fmi = fmi_of(mp);
	if (fmi == nullptr)
		return EINVAL;
	rw_enter(&fmi->fmi_cow_lock, RW_WRITER);
	// hp points at the link leading to the handler, so the head is removed like any other. A pair
	// established twice loses only its newest entry.
	for (struct fscow_handler **hp = &fmi->fmi_cow_handler; *hp != nullptr;
	    hp = &(*hp)->ch_next) {
		struct fscow_handler *h = *hp;
		if (h->ch_func == func && h->ch_arg == arg) {
			*hp = h->ch_next;
			rw_exit(&fmi->fmi_cow_lock);
			kmem_free(h, sizeof(*h));
			return 0;
		}
	}
	rw_exit(&fmi->fmi_cow_lock);
	return EINVAL;
}

// Runs the handlers newest first and stops at the first error. Only success sets B_COWDONE, so a
// failed buffer goes through all handlers again next time, while a buffer without a transaction
// mount is marked at once.
int
fscow_run(struct buf *bp, bool data_valid)
{
	if (bp->b_flags & B_COWDONE)
		return 0;

	struct mount *mp = nullptr;
	if (bp->b_vp != nullptr) {
		// A block device's v_mount is the file system holding the device node, so the mount is
		// taken from the device instead.
		if (bp->b_vp->v_type == VBLK && bp->b_vp->v_specnode != nullptr)
			mp = v_specmountpoint(bp->b_vp);
		else
			mp = bp->b_vp->v_mount;
	}
	struct fstrans_mount_info *fmi = fmi_of(mp);
	int error = 0;
	if (fmi != nullptr) {
		struct fstrans_lwp_info *fli = fstrans_get_lwp_info(mp);
		// A handler may do I/O that comes back here for the same mount. The count then goes from 1
		// to 2 without entering the lock again, which could deadlock behind a waiting writer.
		// Handlers must not add or remove handlers on this mount, as that needs the lock as
		// writer.
		if (fli->fli_cow_cnt++ == 0)
			rw_enter(&fmi->fmi_cow_lock, RW_READER);
		for (struct fscow_handler *h = fmi->fmi_cow_handler; h != nullptr;
		    h = h->ch_next) {
			if ((error = (*h->ch_func)(h->ch_arg, bp, data_valid)) != 0)
				break;
		}
		// The handler may have made this LWP use other mounts.
		fli = fstrans_get_lwp_info(mp);
		if (--fli->fli_cow_cnt == 0)
			rw_exit(&fmi->fmi_cow_lock);
	}
	if (error == 0)
		bp->b_flags |= B_COWDONE;
	return error;
}

void
fstrans_dump(int full)
{
	printf("Fstrans locks by lwp:\n");
	mutex_enter(&fstrans_lock);
	struct fstrans_lwp_info *fli;
	LIST_FOREACH(fli, &fstrans_fli_head, fli_list) {
		// Without full, idle records are left out; with it, an idle record shows the mount and
		// type of its last use.
		if (!full && fli->fli_trans_cnt == 0)
			continue;
		char prefix[32];
		snprintf(prefix, sizeof(prefix), "%d.%d", fli->fli_self->l_proc->p_pid,
		    fli->fli_self->l_lid);
		printf("%-8s", prefix);
		if (full)
			printf(" @%p", fli);
		if (fli->fli_mount != nullptr)
			printf(" (%s)", fli->fli_mount->mnt_stat.f_mntonname);
		else
			printf(" NULL");
		switch (fli->fli_lock_type) {
		case FSTRANS_SHARED:
			printf(" shared");
			break;
		case FSTRANS_EXCL:
			printf(" excl");
			break;
		case FSTRANS_LAZY:
			printf(" lazy");
			break;
		default:
			printf(" %#x", (int)fli->fli_lock_type);
			break;
		}
		printf(" %d\n", fli->fli_trans_cnt);
	}
	mutex_exit(&fstrans_lock);

	printf("Fstrans state by mount:\n");
	struct mount *mp;
	TAILQ_FOREACH(mp, &mountlist, mnt_list) {
		struct fstrans_mount_info *fmi = fmi_of(mp);
		if (!full && (fmi == nullptr || fmi->fmi_state == FSTRANS_NORMAL))
			continue;
		printf("%-16s ", mp->mnt_stat.f_mntonname);
		if (fmi == nullptr) {
			printf("(null)\n");
			continue;
		}
		switch (fmi->fmi_state) {
		case FSTRANS_NORMAL:
			printf("state normal\n");
			break;
		case FSTRANS_SUSPENDING:
			printf("state suspending\n");
			break;
		case FSTRANS_SUSPENDED:
			printf("state suspended\n");
			break;
		default:
			printf("state %#x\n", (int)fmi->fmi_state);
			break;
		}
		printf("%16s r=%d w=%d\n", "lock_lazy:", rw_read_held(&fmi->fmi_lazy_lock),
		    rw_write_held(&fmi->fmi_lazy_lock));
		printf("%16s r=%d w=%d\n", "lock_shared:", rw_read_held(&fmi->fmi_shared_lock),
		    rw_write_held(&fmi->fmi_shared_lock));
	}
}
