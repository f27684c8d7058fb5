// kqueue for NFS files: other clients change them behind our back, so a
// thread ("nfskqpoll") fetches the attributes of every watched file whose
// cached attributes have expired and posts the notes the changes mean.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/kmem.h"
#include "sys/kthread.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "sys/event.h"
#include "sys/file.h"
#include "sys/vnode.h"
#include "sys/lwp.h"
#include "sys/kauth.h"
#include "sys/timevar.h"
#include "nfs/nfs.h"
#include "nfs/nfs_var.h"

namespace {

// Turns attribute changes seen on the server into kernel events. nfs_kqfilter hooks a knote onto
// the vnode and finds or creates the file's entry on kevlist, starting the poller if none runs;
// filt_nfsdetach undoes the hook and the entry's use. The poller walks kevlist, refetches expired
// attributes, compares them with the times and link count kept in the entry, and posts the
// differences to the knotes on the vnode. nfskq_lock guards the list, the use counts, the busy
// marks and the thread pointer. nfs_kqinit has to run before a knote is attached.
struct nfskq_watch {
	SLIST_ENTRY(nfskq_watch) kw_link;
	struct vnode *kw_vp;
	int	kw_usecount;
	bool	kw_busy;
	struct timespec kw_mtime;
	struct timespec kw_ctime;
	nlink_t kw_nlink;
	kcondvar_t kw_cv;
};

SLIST_HEAD(, nfskq_watch) kevlist = SLIST_HEAD_INITIALIZER(kevlist);
kmutex_t nfskq_lock;
kcondvar_t nfskq_cv;
struct lwp *nfskq_thread;
bool nfskq_thread_exit;
bool nfskq_inited;

bool
ts_differ(const struct timespec *a, const struct timespec *b)
{
	return a->tv_sec != b->tv_sec || a->tv_nsec != b->tv_nsec;
}

void
nfs_kqpoll(void *)
{
	mutex_enter(&nfskq_lock);
	while (!nfskq_thread_exit) {
		struct nfskq_watch *ke;
		// The lock is dropped in the middle of this walk. kw_busy keeps the current entry, and
		// with it the link to the next one, in place until the lock is held again.
		SLIST_FOREACH(ke, &kevlist, kw_link) {
			struct vnode *vp = ke->kw_vp;
			struct vattr attr;
			// ENOENT means the cached attributes have aged out or were never loaded. A file with
			// fresh ones is left for a later round and costs no request.
			if (nfs_getattrcache(vp, &attr) != ENOENT)
				continue;
			ke->kw_busy = true;
			// The fetch may wait long for the server; attaching and detaching knotes on other
			// files must not wait with it.
			mutex_exit(&nfskq_lock);
			// Read before the fetch, since loading new attributes can set v_size itself and so
			// hide the change.
			const uint64_t osize = (uint64_t)vp->v_size;
			vn_lock(vp, LK_SHARED | LK_RETRY);
			const int error = VOP_GETATTR(vp, &attr, curlwp->l_cred);
			VOP_UNLOCK(vp);
			if (error == 0) {
				// Growing from 100 to 150 bytes posts NOTE_WRITE with NOTE_EXTEND, shrinking to 20
				// posts NOTE_WRITE alone. At an unchanged size a new mtime still counts as a
				// write.
				if (attr.va_size != osize) {
					VN_KNOTE(vp, NOTE_WRITE |
					    (attr.va_size > osize ? (long)NOTE_EXTEND : 0L));
					ke->kw_mtime = attr.va_mtime;
				} else if (ts_differ(&attr.va_mtime, &ke->kw_mtime)) {
					VN_KNOTE(vp, NOTE_WRITE);
					ke->kw_mtime = attr.va_mtime;
				}
				if (ts_differ(&attr.va_ctime, &ke->kw_ctime)) {
					VN_KNOTE(vp, NOTE_ATTRIB);
					ke->kw_ctime = attr.va_ctime;
				}
				if (attr.va_nlink != ke->kw_nlink) {
					VN_KNOTE(vp, NOTE_LINK);
					ke->kw_nlink = attr.va_nlink;
				}
			}
			mutex_enter(&nfskq_lock);
			ke->kw_busy = false;
			cv_signal(&ke->kw_cv);
		}
		// The test and the clearing of the pointer share one hold of the lock. nfs_kqfilter holds
		// it from its thread check to its insertion, so it either finds a thread that will see the
		// new entry or starts another.
		if (SLIST_EMPTY(&kevlist)) {
			nfskq_thread = nullptr;
			mutex_exit(&nfskq_lock);
			kthread_exit(0);
		}
		(void)cv_timedwait(&nfskq_cv, &nfskq_lock, 5 * hz / 2);
	}
	nfskq_thread = nullptr;
	// nfs_kqfini sleeps on this cv until the pointer is null, then destroys the cv and the lock.
	cv_broadcast(&nfskq_cv);
	mutex_exit(&nfskq_lock);
	kthread_exit(0);
}

void
filt_nfsdetach(struct knote *kn)
{
	struct vnode *vp = (struct vnode *)kn->kn_hook;
	mutex_enter(vp->v_interlock);
	SLIST_REMOVE(&vp->v_klist, kn, knote, kn_selnext);
	mutex_exit(vp->v_interlock);
	mutex_enter(&nfskq_lock);
	struct nfskq_watch *ke;
	SLIST_FOREACH(ke, &kevlist, kw_link) {
		if (ke->kw_vp != vp)
			continue;
		// The poller uses a busy entry without the lock; freeing it now would pull it from under
		// the walk.
		while (ke->kw_busy)
			cv_wait(&ke->kw_cv, &nfskq_lock);
		if (ke->kw_usecount > 1) {
			ke->kw_usecount--;
		} else {
			cv_destroy(&ke->kw_cv);
			SLIST_REMOVE(&kevlist, ke, nfskq_watch, kw_link);
			kmem_free(ke, sizeof(*ke));
		}
		break;
	}
	mutex_exit(&nfskq_lock);
}

int
filt_nfsread(struct knote *kn, long hint)
{
	struct vnode *vp = (struct vnode *)kn->kn_hook;
	if (hint == NOTE_REVOKE) {
		kn->kn_flags |= EV_EOF | EV_ONESHOT;
		return 1;
	}
	// Hint 0 is a query made without the interlock; other hints come from a post on the vnode,
	// with it already held.
	if (hint == 0)
		mutex_enter(vp->v_interlock);
	kn->kn_data = (int64_t)vp->v_size - ((struct file *)kn->kn_obj)->f_offset;
	// Any nonzero distance is ready: size 100 at offset 40 gives 60, and offset 150 gives -50,
	// which also reports.
	const bool ready = kn->kn_data != 0;
	if (hint == 0)
		mutex_exit(vp->v_interlock);
	return ready;
}

int
filt_nfsvnode(struct knote *kn, long hint)
{
	struct vnode *vp = (struct vnode *)kn->kn_hook;
	switch (hint) {
	case 0: {
		mutex_enter(vp->v_interlock);
		const bool ready = kn->kn_fflags != 0;
		mutex_exit(vp->v_interlock);
		return ready;
	}
	case NOTE_REVOKE:
		kn->kn_flags |= EV_EOF;
		if (kn->kn_sfflags & NOTE_REVOKE)
			kn->kn_fflags |= NOTE_REVOKE;
		return 1;
	default:
		// Only the bits the knote asked for are kept, and they add up until reported: a watcher of
		// NOTE_EXTEND alone ignores the NOTE_WRITE posted with it.
		kn->kn_fflags |= kn->kn_sfflags & (uint32_t)hint;
		return kn->kn_fflags != 0;
	}
}

// No attach function, since nfs_kqfilter does that work itself.
constexpr struct filterops nfsread_filtops = {1, nullptr, filt_nfsdetach, filt_nfsread};
constexpr struct filterops nfsvnode_filtops = {1, nullptr, filt_nfsdetach, filt_nfsvnode};

} // namespace

void
nfs_kqinit(void)
{
	if (nfskq_inited)
		return;
	mutex_init(&nfskq_lock, MUTEX_DEFAULT, IPL_NONE);
	cv_init(&nfskq_cv, "nfskqpw");
	nfskq_inited = true;
}

void
nfs_kqfini(void)
{
	if (!nfskq_inited)
		return;
	mutex_enter(&nfskq_lock);
	if (nfskq_thread != nullptr) {
		nfskq_thread_exit = true;
		cv_broadcast(&nfskq_cv);
		while (nfskq_thread != nullptr)
			cv_wait(&nfskq_cv, &nfskq_lock);
	}
	mutex_exit(&nfskq_lock);
	cv_destroy(&nfskq_cv);
	mutex_destroy(&nfskq_lock);
	nfskq_inited = false;
}

bool
nfs_kqpolling(void)
{
	if (!nfskq_inited)
		return false;
	mutex_enter(&nfskq_lock);
	const bool running = nfskq_thread != nullptr;
	mutex_exit(&nfskq_lock);
	return running;
}

int
nfs_kqfilter(void *v)
{
	struct vop_kqfilter_args *ap = (struct vop_kqfilter_args *)v;
	struct vnode *vp = ap->a_vp;
	struct knote *kn = ap->a_kn;
	switch (kn->kn_filter) {
	case EVFILT_READ:
		kn->kn_fop = &nfsread_filtops;
		break;
	case EVFILT_VNODE:
		kn->kn_fop = &nfsvnode_filtops;
		break;
	default:
		return EINVAL;
	}
	// What the file looks like now: the notes are its changes from here.
	struct vattr attr;
	vattr_null(&attr);
	vn_lock(vp, LK_SHARED | LK_RETRY);
	(void)VOP_GETATTR(vp, &attr, curlwp->l_cred);
	VOP_UNLOCK(vp);
	mutex_enter(&nfskq_lock);
	if (nfskq_thread == nullptr) {
		nfskq_thread_exit = false;
		// Created with the lock held: the new thread blocks on it until the entry is on the list,
		// so it cannot find the list empty and leave at once.
		const int error = kthread_create(PRI_NONE, KTHREAD_MPSAFE, nullptr, nfs_kqpoll, nullptr,
		    &nfskq_thread, "nfskqpoll");
		if (error) {
			nfskq_thread = nullptr;
			mutex_exit(&nfskq_lock);
			return error;
		}
	}
	struct nfskq_watch *ke;
	SLIST_FOREACH(ke, &kevlist, kw_link)
		if (ke->kw_vp == vp)
			break;
	if (ke != nullptr) {
		// One entry serves all knotes of a file; filt_nfsdetach frees it with the last of them.
		ke->kw_usecount++;
	} else {
		ke = (struct nfskq_watch *)kmem_zalloc(sizeof(*ke), KM_SLEEP);
		ke->kw_vp = vp;
		ke->kw_usecount = 1;
		ke->kw_mtime = attr.va_mtime;
		ke->kw_ctime = attr.va_ctime;
		ke->kw_nlink = attr.va_nlink;
		cv_init(&ke->kw_cv, "nfskqdet");
		SLIST_INSERT_HEAD(&kevlist, ke, kw_link);
	}
	kn->kn_hook = vp;
	mutex_enter(vp->v_interlock);
	SLIST_INSERT_HEAD(&vp->v_klist, kn, kn_selnext);
	mutex_exit(vp->v_interlock);
	mutex_exit(&nfskq_lock);
	return 0;
}
