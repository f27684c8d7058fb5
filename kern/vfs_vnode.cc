// The vnode life cycle: creation, references and holds, the free and hold
// lists, deactivation on the last release (here or in the "vrele" thread),
// cleaning, revocation, and the "vdrain" thread that keeps the number of
// vnodes near its limit.

#include "sys/types.h"
#include "uvm/uvm_bio.h"
#include "uvm/uvm_readahead.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/atomic.h"
#include "sys/kmem.h"
#include "sys/pool.h"
#include "sys/kthread.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/vnode.h"
#include "sys/event.h"
#include "sys/buf.h"
#include "miscfs/specfs/specdev.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "lib/libkern/libkern.h"

// A vnode leaves getnewvnode with one reference, gains more through vref, vtryget or vget, and
// loses them through vrele, whose last release enters vrelel with the interlock held. vrelel
// deactivates the vnode or queues it for vrele_thread, then frees it if it is clean or parks it on
// a list with a use count of zero. vclean makes a live vnode dead, holding VI_XLOCK meanwhile so
// that others wait in vwait. cleanvnode feeds it parked vnodes for vdrain_thread and
// vfs_drainvnodes. The interlock is taken before vnode_free_list_lock or vrele_lock.
extern int hz;

__attribute__((weak)) int desiredvnodes = 778;
u_int numvnodes;
kmutex_t vnode_free_list_lock;		// the free and hold lists, numvnodes
struct lwp *vrele_lwp;
const struct vnode_aliases *vnode_aliases;

static struct vnodelst vnode_free_list;
static struct vnodelst vnode_hold_list;
static struct vnodelst vrele_list;	// under vrele_lock
static kmutex_t vrele_lock;		// after the interlock
static kcondvar_t vdrain_cv;
// Used in both directions: it wakes vrele_thread for new work, and vrele_flush once the list has
// run empty.
static kcondvar_t vrele_cv;
static u_int vrele_pending;
static u_int vrele_gen;
static pool_cache_t vnode_cache;

// Makes vrelel queue a last release for vrele_thread instead of calling VOP_INACTIVE in the
// releasing thread.
constexpr int VRELEL_ASYNC = 1;

namespace {

u_int
usecount(const struct vnode *vp)
{
	// The word also carries VC_XLOCK, which has to be masked off before the value means a number
	// of references.
	return vp->v_usecount & VC_MASK;
}

// v_freelisthd names the list the vnode is on. It is null for a vnode queued on vrele_list, which
// uses the same links, so that one is left alone here.
void
vnode_off_freelist(struct vnode *vp)
{
	mutex_enter(&vnode_free_list_lock);
	if (vp->v_freelisthd != nullptr) {
		TAILQ_REMOVE(vp->v_freelisthd, vp, v_freelist);
		vp->v_freelisthd = nullptr;
	}
	mutex_exit(&vnode_free_list_lock);
}

// Destroys a clean, unreferenced vnode. Interlock held; released.
void
vnode_destroy(struct vnode *vp)
{
	mutex_exit(vp->v_interlock);
	vfs_insmntque(vp, nullptr);
	vnfree(vp);
}

// Free-list lock held; released on return.
int
cleanvnode(void)
{
	struct vnode *vp;
	struct vnodelst *lists[2] = {&vnode_free_list, &vnode_hold_list};

again:
	vp = nullptr;
	for (int i = 0; i < 2 && vp == nullptr; i++) {
		TAILQ_FOREACH(vp, lists[i], v_freelist) {
			// The list lock is already held, against the usual order of interlock first, so
			// waiting here could deadlock; a vnode whose interlock is taken is skipped.
			if (!mutex_tryenter(vp->v_interlock))
				continue;
			if ((vp->v_iflag & VI_XLOCK) == 0)
				break;
			mutex_exit(vp->v_interlock);
		}
	}
	if (vp == nullptr) {
		mutex_exit(&vnode_free_list_lock);
		return EBUSY;
	}
	TAILQ_REMOVE(vp->v_freelisthd, vp, v_freelist);
	vp->v_freelisthd = nullptr;
	mutex_exit(&vnode_free_list_lock);

	// One atomic add sets the reference and VC_XLOCK together: the count goes from 0 to 1 and
	// vtryget refuses the vnode while it is being cleaned.
	atomic_add_32(&vp->v_usecount, (int32_t)(1u + VC_XLOCK));
	vclean(vp, CLEAN_CLOSE);
	atomic_add_32(&vp->v_usecount, (int32_t)(0u - VC_XLOCK));
	if (usecount(vp) > 1) {
		// Somebody took it meanwhile; it stays dead but referenced.
		vrelel(vp, 0);
		mutex_enter(&vnode_free_list_lock);
		goto again;
	}
	// The remaining reference goes through vrele, and as vclean has set VI_CLEAN, vrelel ends in
	// vnode_destroy and numvnodes falls by one.
	mutex_exit(vp->v_interlock);
	vp->v_type = VNON;
	vrele(vp);
	return 0;
}

// Wakes on vdrain_cv or after hz ticks, one second. cleanvnode returns without the list lock on
// success and on failure, so the lock is taken again before numvnodes is read.
void
vdrain_thread(void *)
{
	mutex_enter(&vnode_free_list_lock);
	for (;;) {
		(void)cv_timedwait(&vdrain_cv, &vnode_free_list_lock, hz);
		while (numvnodes > (u_int)desiredvnodes) {
			if (cleanvnode() != 0) {
				(void)kpause("vndsbusy", false, hz, nullptr);
				mutex_enter(&vnode_free_list_lock);
				break;
			}
			mutex_enter(&vnode_free_list_lock);
		}
	}
}

void
vrele_thread(void *)
{
	mutex_enter(&vrele_lock);
	for (;;) {
		while (TAILQ_EMPTY(&vrele_list)) {
			vrele_gen++;
			cv_broadcast(&vrele_cv);
			(void)cv_timedwait(&vrele_cv, &vrele_lock, hz);
		}
		// The queue entry carries the reference that was being dropped; the vrelel call below
		// finally gives it up. vrele_lock is released first because vrelel takes it inside the
		// interlock.
		struct vnode *vp = TAILQ_FIRST(&vrele_list);
		TAILQ_REMOVE(&vrele_list, vp, v_freelist);
		vrele_pending--;
		mutex_exit(&vrele_lock);
		mutex_enter(vp->v_interlock);
		vp->v_iflag &= ~VI_INACTPEND;
		vrelel(vp, 0);
		mutex_enter(&vrele_lock);
	}
}

} // namespace

void
vfs_vnode_sysinit(void)
{
	vnode_cache = pool_cache_init(sizeof(struct vnode), 0, 0, 0, "vnodepl", nullptr, IPL_NONE,
	    nullptr, nullptr, nullptr);
	mutex_init(&vnode_free_list_lock, MUTEX_DEFAULT, IPL_NONE);
	TAILQ_INIT(&vnode_free_list);
	TAILQ_INIT(&vnode_hold_list);
	TAILQ_INIT(&vrele_list);
	mutex_init(&vrele_lock, MUTEX_DEFAULT, IPL_NONE);
	cv_init(&vdrain_cv, "vdrain");
	cv_init(&vrele_cv, "vrele");
	if (kthread_create(125, KTHREAD_MPSAFE, nullptr, vdrain_thread, nullptr, nullptr,
	    "vdrain") != 0)
		panic("fork vdrain");
	if (kthread_create(125, KTHREAD_MPSAFE, nullptr, vrele_thread, nullptr, &vrele_lwp,
	    "vrele") != 0)
		panic("fork vrele");
}

struct vnode *
vnalloc(struct mount *mp)
{
	struct vnode *vp = (struct vnode *)pool_cache_get(vnode_cache, PR_WAITOK);
	memset(vp, 0, sizeof(*vp));
	cv_init(&vp->v_cv, "vnode");
	LIST_INIT(&vp->v_dnclist);
	LIST_INIT(&vp->v_nclist);
	// A vnode made for a mount is a marker for walking its list: it gets no v_lock, no interlock
	// and no place in numvnodes, and vnfree tells it by VI_MARKER.
	if (mp != nullptr) {
		vp->v_mount = mp;
		vp->v_type = VBAD;
		vp->v_iflag = VI_MARKER;
	} else {
		rw_init(&vp->v_lock);
	}
	return vp;
}

void
vnfree(struct vnode *vp)
{
	KASSERT(vp->v_usecount == 0);
	// Buffer-cache windows must not name a freed vnode's object.
	if (LIST_FIRST(&vp->v_uobj.uo_ubc) != nullptr)
		ubc_purge(&vp->v_uobj);
	if ((vp->v_iflag & VI_MARKER) == 0) {
		rw_destroy(&vp->v_lock);
		mutex_enter(&vnode_free_list_lock);
		numvnodes--;
		mutex_exit(&vnode_free_list_lock);
	}
	if (vp->v_interlock != nullptr)
		(void)mutex_obj_free(vp->v_interlock);
	cv_destroy(&vp->v_cv);
	pool_cache_put(vnode_cache, vp);
}

int
getnewvnode(enum vtagtype tag, struct mount *mp, vop_t *vops, kmutex_t *slock,
    struct vnode **vpp)
{
	*vpp = nullptr;
	if (mp != nullptr) {
		int error = vfs_busy(mp, nullptr);
		if (error != 0)
			return error;
	}
	// Counted before it is allocated. The thread is woken early only past the limit plus a tenth:
	// with 778 that is 778 + 77 = 855, so the 856th vnode signals, and smaller excesses wait for
	// the timed wakeup.
	mutex_enter(&vnode_free_list_lock);
	numvnodes++;
	if (numvnodes > (u_int)desiredvnodes + (u_int)desiredvnodes / 10)
		cv_signal(&vdrain_cv);
	mutex_exit(&vnode_free_list_lock);

	struct vnode *vp = vnalloc(nullptr);
	if (slock != nullptr) {
		mutex_obj_hold(slock);
		vp->v_interlock = slock;
		vp->v_iflag |= VI_LOCKSHARE;
	} else {
		vp->v_interlock = mutex_obj_alloc(MUTEX_DEFAULT, IPL_NONE);
	}
	vp->v_usecount = 1;
	vp->v_type = VNON;
	vp->v_tag = tag;
	vp->v_op = vops;
	vp->v_data = nullptr;
	vp->v_size = vp->v_writesize = VSIZENOTSET;
	uvm_vnode_init(vp);
	if (mp != nullptr && (mp->mnt_iflag & IMNT_MPSAFE) != 0)
		vp->v_vflag |= VV_MPSAFE;
	vfs_insmntque(vp, mp);
	if (mp != nullptr)
		vfs_unbusy(mp, true, nullptr);	// the vnode keeps the reference
	*vpp = vp;
	return 0;
}

// Undoes getnewvnode for a vnode that never got v_data. Setting VI_CLEAN makes vrelel pass over
// deactivation and reclaim and destroy the vnode at once.
void
ungetnewvnode(struct vnode *vp)
{
	KASSERT(vp->v_usecount == 1 && vp->v_data == nullptr && vp->v_freelisthd == nullptr);
	mutex_enter(vp->v_interlock);
	vp->v_iflag |= VI_CLEAN;
	vrelel(vp, 0);
}

void
vref(struct vnode *vp)
{
	KASSERT(usecount(vp) != 0);
	atomic_inc_uint(&vp->v_usecount);
}

bool
vtryget(struct vnode *vp)
{
	u_int use = vp->v_usecount;
	for (;;) {
		if (use == 0 || (use & VC_XLOCK) != 0)
			return false;
		u_int next = atomic_cas_uint(&vp->v_usecount, use, use + 1);
		if (next == use)
			return true;
		use = next;
	}
}

bool
vtryrele(struct vnode *vp)
{
	u_int use = vp->v_usecount;
	for (;;) {
		// The last reference is refused and left in place, since giving it up needs the interlock
		// and vrelel: 3 becomes 2 and returns true, 1 stays 1 and returns false.
		if ((use & VC_MASK) == 1)
			return false;
		KASSERT((use & VC_MASK) > 1);
		u_int next = atomic_cas_uint(&vp->v_usecount, use, use - 1);
		if (next == use)
			return true;
		use = next;
	}
}

// Entered with the interlock held and returns without it on every path. The reference is taken
// before any wait, so the vnode cannot be freed during the sleep; ENOENT means that it was cleaned
// in the meantime.
int
vget(struct vnode *vp, int flags)
{
	KASSERT(mutex_owned(vp->v_interlock));
	KASSERT((vp->v_iflag & VI_MARKER) == 0);

	if (vp->v_usecount != 0) {
		atomic_inc_uint(&vp->v_usecount);
	} else {
		vnode_off_freelist(vp);
		vp->v_usecount = 1;
	}
	if ((vp->v_iflag & VI_XLOCK) != 0) {
		if ((flags & LK_NOWAIT) != 0) {
			vrelel(vp, 0);
			return EBUSY;
		}
		vwait(vp, VI_XLOCK);
		vrelel(vp, 0);
		return ENOENT;
	}
	if ((vp->v_iflag & VI_INACTNOW) != 0) {
		if ((flags & LK_NOWAIT) != 0) {
			vrelel(vp, 0);
			return EBUSY;
		}
		vwait(vp, VI_INACTNOW);
		if ((vp->v_iflag & VI_CLEAN) != 0) {
			vrelel(vp, 0);
			return ENOENT;
		}
	}
	mutex_exit(vp->v_interlock);
	if ((flags & (LK_SHARED | LK_EXCLUSIVE)) != 0) {
		int error = vn_lock(vp, flags);
		if (error != 0) {
			vrele(vp);
			return error;
		}
	}
	return 0;
}

void
vput(struct vnode *vp)
{
	VOP_UNLOCK(vp);
	vrele(vp);
}

void
vrelel(struct vnode *vp, int flags)
{
	KASSERT(mutex_owned(vp->v_interlock));

	if (vp->v_op == dead_vnodeop_p && (vp->v_iflag & (VI_CLEAN | VI_XLOCK)) == 0)
		vnpanic(vp, "dead but not clean");
	if (vtryrele(vp)) {
		// Tells a deactivation in progress that a reference came and went, so that it runs
		// VOP_INACTIVE once more.
		vp->v_iflag |= VI_INACTREDO;
		mutex_exit(vp->v_interlock);
		return;
	}
	if (usecount(vp) == 0 || vp->v_writecount != 0)
		vnpanic(vp, "%s: bad ref count", __func__);

	if ((vp->v_iflag & VI_CLEAN) == 0) {
		bool recycle;
	retry:
		// While VI_INACTNOW is set, vget waits and vrele takes the slow path into this function.
		vp->v_iflag |= VI_INACTNOW;
		bool defer;
		if ((flags & VRELEL_ASYNC) != 0) {
			defer = true;
		} else if (curlwp == vrele_lwp) {
			// vrele_thread may block for the vnode lock. The interlock is dropped for that, so a
			// new reference may have appeared and the count is tried again afterwards.
			vp->v_iflag &= ~(VI_INACTREDO | VI_INACTNOW);
			cv_broadcast(&vp->v_cv);
			mutex_exit(vp->v_interlock);
			if (VOP_LOCK(vp, LK_EXCLUSIVE) != 0)
				vnpanic(vp, "%s: unable to lock %p", __func__, vp);
			mutex_enter(vp->v_interlock);
			if (vtryrele(vp)) {
				mutex_exit(vp->v_interlock);
				VOP_UNLOCK(vp);
				return;
			}
			vp->v_iflag |= VI_INACTNOW;
			mutex_exit(vp->v_interlock);
			defer = false;
		} else if ((vp->v_iflag & VI_LAYER) != 0) {
			defer = true;
		} else {
			vp->v_iflag &= ~VI_INACTREDO;
			mutex_exit(vp->v_interlock);
			defer = VOP_LOCK(vp, LK_EXCLUSIVE | LK_NOWAIT) != 0;
			if (defer)
				mutex_enter(vp->v_interlock);
		}
		if (defer) {
			vp->v_iflag &= ~VI_INACTNOW;
			vp->v_iflag |= VI_INACTPEND;
			mutex_enter(&vrele_lock);
			TAILQ_INSERT_TAIL(&vrele_list, vp, v_freelist);
			vp->v_freelisthd = nullptr;
			// With desiredvnodes at 778 the mark is 778 >> 8 = 3, so the fourth queued vnode
			// signals; fewer wait for the thread's one-second timeout.
			if (++vrele_pending > (u_int)desiredvnodes >> 8)
				cv_signal(&vrele_cv);
			mutex_exit(&vrele_lock);
			cv_broadcast(&vp->v_cv);
			mutex_exit(vp->v_interlock);
			return;
		}
		// VOP_INACTIVE also gives up the vnode lock taken above, which is why no unlock follows.
		recycle = false;
		(void)VOP_INACTIVE(vp, &recycle);
		mutex_enter(vp->v_interlock);
		vp->v_iflag &= ~VI_INACTNOW;
		cv_broadcast(&vp->v_cv);
		if (!recycle) {
			if (vtryrele(vp)) {
				mutex_exit(vp->v_interlock);
				return;
			}
			if ((vp->v_iflag & VI_INACTREDO) != 0) {
				// A reference came and went meanwhile: deactivate again.
				goto retry;
			}
		}
		vp->v_iflag &= ~(VI_TEXT | VI_EXECMAP | VI_WRMAP);
		vp->v_vflag &= ~VV_MAPPED;
		if (recycle)
			vclean(vp, CLEAN_CLOSE);
	}

	if (atomic_dec_uint_nv(&vp->v_usecount) != 0) {
		mutex_exit(vp->v_interlock);
		return;
	}
	if ((vp->v_iflag & VI_CLEAN) != 0) {
		vnode_destroy(vp);
		return;
	}
	mutex_enter(&vnode_free_list_lock);
	vp->v_freelisthd = vp->v_holdcnt > 0 ? &vnode_hold_list : &vnode_free_list;
	TAILQ_INSERT_TAIL(vp->v_freelisthd, vp, v_freelist);
	mutex_exit(&vnode_free_list_lock);
	mutex_exit(vp->v_interlock);
}

void
vrele(struct vnode *vp)
{
	// During a deactivation the quick path is barred, because it would not set VI_INACTREDO.
	if ((vp->v_iflag & VI_INACTNOW) == 0 && vtryrele(vp))
		return;
	mutex_enter(vp->v_interlock);
	vrelel(vp, 0);
}

void
vrele_async(struct vnode *vp)
{
	if ((vp->v_iflag & VI_INACTNOW) == 0 && vtryrele(vp))
		return;
	mutex_enter(vp->v_interlock);
	vrelel(vp, VRELEL_ASYNC);
}

void
vrele_flush(void)
{
	mutex_enter(&vrele_lock);
	if (vrele_pending == 0) {
		mutex_exit(&vrele_lock);
		return;
	}
	// vrele_gen moves only when the list is empty, so this also waits for vnodes queued after the
	// call.
	const u_int gen = vrele_gen;
	cv_broadcast(&vrele_cv);
	while (vrele_gen == gen)
		cv_wait(&vrele_cv, &vrele_lock);
	mutex_exit(&vrele_lock);
}

void
vholdl(struct vnode *vp)
{
	KASSERT(mutex_owned(vp->v_interlock));
	// A vnode in use is on neither list; vrelel picks its list from v_holdcnt when the last
	// reference goes.
	if (vp->v_holdcnt++ == 0 && vp->v_usecount == 0) {
		mutex_enter(&vnode_free_list_lock);
		if (vp->v_freelisthd == &vnode_free_list) {
			TAILQ_REMOVE(&vnode_free_list, vp, v_freelist);
			vp->v_freelisthd = &vnode_hold_list;
			TAILQ_INSERT_TAIL(&vnode_hold_list, vp, v_freelist);
		}
		mutex_exit(&vnode_free_list_lock);
	}
}

void
holdrelel(struct vnode *vp)
{
	KASSERT(mutex_owned(vp->v_interlock));
	if (vp->v_holdcnt <= 0)
		vnpanic(vp, "%s: holdcnt vp %p", __func__, vp);
	if (--vp->v_holdcnt == 0 && vp->v_usecount == 0) {
		mutex_enter(&vnode_free_list_lock);
		if (vp->v_freelisthd == &vnode_hold_list) {
			TAILQ_REMOVE(&vnode_hold_list, vp, v_freelist);
			vp->v_freelisthd = &vnode_free_list;
			TAILQ_INSERT_TAIL(&vnode_free_list, vp, v_freelist);
		}
		mutex_exit(&vnode_free_list_lock);
	}
}

void
vwait(struct vnode *vp, int flags)
{
	KASSERT(mutex_owned(vp->v_interlock));
	while ((vp->v_iflag & flags) != 0)
		cv_wait(&vp->v_cv, vp->v_interlock);
}

// Entered and left with the interlock held, though it is dropped in between. A second caller waits
// for the first to finish and does no cleaning of its own; a vnode that is already clean is left
// as it is.
void
vclean(struct vnode *vp, int flags)
{
	KASSERT(mutex_owned(vp->v_interlock));
	if ((vp->v_iflag & VI_XLOCK) != 0) {
		vwait(vp, VI_XLOCK);
		return;
	}
	if ((vp->v_iflag & VI_CLEAN) != 0)
		return;
	vp->v_iflag |= VI_XLOCK;
	// More than one reference means someone besides the cleaner still uses the vnode, so its
	// device node is revoked and VOP_INACTIVE is run here.
	const bool active = usecount(vp) > 1;
	vp->v_iflag &= ~(VI_TEXT | VI_EXECMAP);
	mutex_exit(vp->v_interlock);

	(void)VOP_LOCK(vp, LK_EXCLUSIVE);
	const bool isdev = (vp->v_type == VBLK || vp->v_type == VCHR) && vp->v_specnode != nullptr;
	if ((flags & CLEAN_CLOSE) != 0) {
		// Cached blocks go back first; what cannot be written is dropped.
		if (vinvalbuf(vp, V_SAVE, nullptr, curlwp, false, 0) != 0)
			(void)vinvalbuf(vp, 0, nullptr, curlwp, false, 0);
		if (active && isdev)
			spec_node_revoke(vp);
	}
	// Both arms leave the vnode unlocked: VOP_INACTIVE drops the lock itself.
	if (active) {
		bool recycle;
		(void)VOP_INACTIVE(vp, &recycle);
	} else {
		(void)VOP_UNLOCK(vp);
	}
	if (VOP_RECLAIM(vp) != 0)
		vnpanic(vp, "%s: cannot reclaim", __func__);
	if (vp->v_type == VREG && vp->v_ractx != nullptr) {
		uvm_ra_freectx((struct uvm_ractx *)vp->v_ractx);
		vp->v_ractx = nullptr;
	}
	cache_purge(vp);
	// The special-file chains must not keep a vnode that may be freed.
	if (isdev)
		spec_node_destroy(vp);

	mutex_enter(vp->v_interlock);
	// From here later operations go to the dead vector. The switch is made under the interlock,
	// before VI_XLOCK is cleared and the waiters wake.
	vp->v_op = dead_vnodeop_p;
	vp->v_tag = VT_NON;
	if (!SLIST_EMPTY(&vp->v_klist))
		knote(&vp->v_klist, NOTE_REVOKE);
	vp->v_iflag &= ~VI_XLOCK;
	vp->v_vflag &= ~VV_LOCKSWORK;
	if ((flags & CLEAN_CLOSE) != 0) {
		vp->v_iflag |= VI_CLEAN;
		// Whoever still holds it (a mount's device, an open file) must
		// see it gone, not the device it named.
		vp->v_type = VBAD;
	}
	cv_broadcast(&vp->v_cv);
}

// Takes a reference the cleaner may use, from the free lists if need be.
static void
vref_locked(struct vnode *vp)
{
	if (vp->v_usecount == 0) {
		vnode_off_freelist(vp);
		vp->v_usecount = 1;
	} else {
		atomic_inc_uint(&vp->v_usecount);
	}
}

void
vgone(struct vnode *vp)
{
	mutex_enter(vp->v_interlock);
	vclean(vp, CLEAN_CLOSE);
	vrelel(vp, 0);
}

void
vrevoke(struct vnode *vp)
{
	mutex_enter(vp->v_interlock);
	if ((vp->v_iflag & VI_CLEAN) != 0) {
		mutex_exit(vp->v_interlock);
		return;
	}
	if ((vp->v_type != VBLK && vp->v_type != VCHR) || vnode_aliases == nullptr) {
		vref_locked(vp);
		vclean(vp, CLEAN_CLOSE);
		vrelel(vp, 0);
		return;
	}
	const dev_t dev = vnode_aliases->va_rdev(vp);
	const enum vtype type = vp->v_type;
	mutex_exit(vp->v_interlock);
	// Every live alias of the device, from the head of its chain each time.
	for (;;) {
		struct vnode *vq = nullptr;
		for (struct vnode *a = vnode_aliases->va_next(dev, nullptr); a != nullptr;
		     a = vnode_aliases->va_next(dev, a)) {
			if (a->v_type == type &&
			    (a->v_iflag & (VI_CLEAN | VI_XLOCK)) == 0) {
				vq = a;
				break;
			}
		}
		if (vq == nullptr)
			break;
		mutex_enter(vq->v_interlock);
		vref_locked(vq);
		vclean(vq, CLEAN_CLOSE);
		vrelel(vq, 0);
	}
}

// Refuses a vnode in use, and in that case inter_lkp stays locked; it is released only when true
// is returned.
bool
vrecycle(struct vnode *vp, kmutex_t *inter_lkp)
{
	mutex_enter(vp->v_interlock);
	if (vp->v_usecount != 0) {
		mutex_exit(vp->v_interlock);
		return false;
	}
	if (inter_lkp != nullptr)
		mutex_exit(inter_lkp);
	vnode_off_freelist(vp);
	vp->v_usecount = 1;
	vclean(vp, CLEAN_CLOSE);
	vrelel(vp, 0);
	return true;
}

int
vfs_drainvnodes(u_int target)
{
	mutex_enter(&vnode_free_list_lock);
	while (numvnodes > target) {
		int error = cleanvnode();
		if (error != 0)
			return error;
		mutex_enter(&vnode_free_list_lock);
	}
	mutex_exit(&vnode_free_list_lock);
	return 0;
}

int
vfs_setmaxvnodes(u_int n)
{
	const int old = desiredvnodes;
	desiredvnodes = (int)n;
	if ((int)n >= old)
		return 0;
	// The new limit is in force while draining; if that fails, as when nothing can be cleaned, the
	// old one is put back.
	int error = vfs_drainvnodes(n);
	if (error != 0)
		desiredvnodes = old;
	return error;
}

void
vnpanic(struct vnode *vp, const char *fmt, ...)
{
	va_list ap;
	printf("vnode %p: type %s tag %s use %u hold %d flags 0x%x\n", vp,
	    (u_int)vp->v_type <= VBAD ? vnode_types[vp->v_type] : "?", vnode_tag_name(vp->v_tag),
	    vp->v_usecount, vp->v_holdcnt, vp->v_iflag | vp->v_vflag | vp->v_uflag);
	va_start(ap, fmt);
	vpanic(fmt, ap);
}
