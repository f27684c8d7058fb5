// The syncer's timed worklist and the "ioflush" thread that walks it.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/sysctl.h"
#include "sys/vnode.h"
#include "sys/mount.h"
#include "sys/buf.h"
#include "miscfs/syncfs/syncfs.h"

// Spreads the lazy flushing of vnodes over time with a ring of lists, normally advancing one slot
// a second. A vnode is queued some slots ahead of syncer_delayno; a pass empties the current slot,
// syncs the vnodes it can lock and queues them again further on. syncer_data_lock guards the ring
// and is taken after a vnode's interlock, while syncer_mutex is held for a whole pass.
// vn_initialize_syncerd has to run before anything is queued.
extern int hz;
extern volatile int hardclock_ticks;

kmutex_t syncer_mutex;
kmutex_t syncer_data_lock;
int syncer_maxdelay = 32;
u_int syncer_last;
u_int syncer_delayno;
int64_t syncdelay = 30, filedelay = 30, dirdelay = 15, metadelay = 10, lockdelay = 1;

namespace {

TAILQ_HEAD(synclist, vnode) *syncer_workitem_pending;
kcondvar_t syncer_cv;

// The current second, for telling whether a pass took one.
int64_t
syncer_now(void)
{
	return (int64_t)hardclock_ticks / hz;
}

void
vn_syncer_add1(struct vnode *vp, int delayx)
{
	KASSERT(mutex_owned(&syncer_data_lock));
	// Moving a queued vnode leaves v_iflag alone, so only a first add needs the interlock. The
	// requeue in syncer_pass_locked relies on this.
	if (vp->v_iflag & VI_ONWORKLST)
		TAILQ_REMOVE(&syncer_workitem_pending[vp->v_synclist_slot], vp, v_synclist);
	else {
		KASSERT(mutex_owned(vp->v_interlock));
		vp->v_iflag |= VI_ONWORKLST;
	}
	// With syncer_maxdelay 32 the ring has 34 slots and the delay stops at 30, so a requeued vnode
	// cannot come round to the slot being emptied. From syncer_delayno 20, a delay of 30 gives 50
	// % 34, slot 16.
	if (delayx > syncer_maxdelay - 2)
		delayx = syncer_maxdelay - 2;
	if (delayx < 0)
		delayx = 0;
	u_int slot = (syncer_delayno + (u_int)delayx) % syncer_last;
	TAILQ_INSERT_TAIL(&syncer_workitem_pending[slot], vp, v_synclist);
	vp->v_synclist_slot = (int)slot;
}

} // namespace

void
vn_initialize_syncerd(void)
{
	syncer_last = (u_int)syncer_maxdelay + 2;

	const struct sysctlnode *vfsnode = nullptr, *syncnode = nullptr;
	sysctl_createv(nullptr, 0, nullptr, &vfsnode, CTLFLAG_PERMANENT, CTLTYPE_NODE, "vfs",
	    nullptr, nullptr, 0, nullptr, 0, CTL_VFS, CTL_EOL);
	sysctl_createv(nullptr, 0, &vfsnode, &syncnode, CTLFLAG_PERMANENT, CTLTYPE_NODE, "sync",
	    nullptr, nullptr, 0, nullptr, 0, CTL_CREATE, CTL_EOL);
	static const struct {
		const char *name;
		int64_t *var;
	} knobs[] = {
		{"delay", &syncdelay},
		{"filedelay", &filedelay},
		{"dirdelay", &dirdelay},
		{"metadelay", &metadelay},
	};
	for (const auto &k : knobs)
		sysctl_createv(nullptr, 0, &syncnode, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
		    CTLTYPE_QUAD, k.name, nullptr, nullptr, 0, k.var, 0, CTL_CREATE, CTL_EOL);

	syncer_workitem_pending = (struct synclist *)kmem_alloc(
	    syncer_last * sizeof(struct synclist), KM_SLEEP);
	for (u_int i = 0; i < syncer_last; i++)
		TAILQ_INIT(&syncer_workitem_pending[i]);
	mutex_init(&syncer_mutex, MUTEX_DEFAULT, IPL_NONE);
	mutex_init(&syncer_data_lock, MUTEX_DEFAULT, IPL_NONE);
	cv_init(&syncer_cv, "syncer");

	static const struct vnodeopv_desc *const descs[] = {&sync_vnodeop_opv_desc, nullptr};
	vfs_opv_init(descs);
}

void
vn_syncer_add_to_worklist(struct vnode *vp, int delayx)
{
	KASSERT(mutex_owned(vp->v_interlock));
	mutex_enter(&syncer_data_lock);
	vn_syncer_add1(vp, delayx);
	mutex_exit(&syncer_data_lock);
}

void
vn_syncer_remove_from_worklist(struct vnode *vp)
{
	KASSERT(mutex_owned(vp->v_interlock));
	mutex_enter(&syncer_data_lock);
	if (vp->v_iflag & VI_ONWORKLST) {
		vp->v_iflag &= ~VI_ONWORKLST;
		TAILQ_REMOVE(&syncer_workitem_pending[vp->v_synclist_slot], vp, v_synclist);
	}
	mutex_exit(&syncer_data_lock);
}

int
syncer_slot_of(struct vnode *vp)
{
	mutex_enter(&syncer_data_lock);
	// The slot is only a snapshot, as the vnode may move once the lock is dropped.
	int slot = (vp->v_iflag & VI_ONWORKLST) ? vp->v_synclist_slot : -1;
	mutex_exit(&syncer_data_lock);
	return slot;
}

int
syncer_slot_count(u_int slot)
{
	int n = 0;
	struct vnode *vp;
	mutex_enter(&syncer_data_lock);
	TAILQ_FOREACH(vp, &syncer_workitem_pending[slot % syncer_last], v_synclist)
		n++;
	mutex_exit(&syncer_data_lock);
	return n;
}

// One pass; returns with syncer_data_lock held and syncer_mutex released.
static int64_t
syncer_pass_locked(void)
{
	mutex_enter(&syncer_mutex);
	mutex_enter(&syncer_data_lock);
	const int64_t starttime = syncer_now();

	struct synclist *slp = &syncer_workitem_pending[syncer_delayno];
	// Advanced before the walk, so that even a zero delay queues into the next slot; otherwise the
	// vnode would return to this list and the loop would not end.
	syncer_delayno += 1;
	if (syncer_delayno >= syncer_last)
		syncer_delayno = 0;

	struct vnode *vp;
	while ((vp = TAILQ_FIRST(slp)) != nullptr) {
		bool synced = false;
		// The interlock comes before syncer_data_lock: only try it.
		if (mutex_tryenter(vp->v_interlock)) {
			// Syncing may sleep and may itself change the worklist, so the ring is unlocked
			// meanwhile.
			mutex_exit(&syncer_data_lock);
			if (vget(vp, LK_EXCLUSIVE | LK_NOWAIT) == 0) {
				synced = true;
				(void)VOP_FSYNC(vp, curlwp->l_cred, FSYNC_LAZY, 0, 0);
				vput(vp);
			}
			mutex_enter(&syncer_data_lock);
		}
		// The vnode may have left the list or moved while the lock was dropped, and is requeued
		// only if still at the head. A busy one is retried after lockdelay; either way the head
		// changes and the loop advances.
		if (TAILQ_FIRST(slp) == vp)
			vn_syncer_add1(vp, synced ? (int)syncdelay : (int)lockdelay);
	}
	mutex_exit(&syncer_mutex);
	return starttime;
}

void
syncer_pass(void)
{
	(void)syncer_pass_locked();
	mutex_exit(&syncer_data_lock);
}

void
sched_sync(void *)
{
	for (;;) {
		// The lock comes back held because cv_timedwait needs it. After a slow pass the next slot
		// is taken at once.
		const int64_t starttime = syncer_pass_locked();
		// A pass that took less than a second waits out the rest of it.
		if (syncer_now() == starttime)
			(void)cv_timedwait(&syncer_cv, &syncer_data_lock, hz);
		mutex_exit(&syncer_data_lock);
	}
}
