// Kernel events on SMB files and directories. The server pushes nothing
// by itself, so one thread, "smbkq", watches every vnode with a filter:
// directories on servers with NT SMBs through the server's change
// notification, everything else by comparing attributes once the
// attribute cache has expired.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/condvar.h"
#include "sys/event.h"
#include "sys/file.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/kthread.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/timevar.h"
#include "sys/mount.h"
#include "sys/mutex.h"
#include "sys/queue.h"
#include "sys/time.h"
#include "sys/vnode.h"
#include "netsmb/smb.h"
#include "netsmb/smb_conn.h"
#include "netsmb/smb_rq.h"
#include "netsmb/smb_iod.h"
#include "fs/smbfs/smbfs.h"

namespace {

// BUSY marks a record the thread works on with smbkq_lock released, WANT a detacher waiting for
// that to end. DNOT means watched by notification, and each record with it is counted in
// smbkq_ndnot.
constexpr int KEVQ_BUSY = 0x1, KEVQ_WANT = 0x2, KEVQ_DNOT = 0x4;
// Directories beyond this many are polled instead.
constexpr int SMBKQ_MAXDNOT = 30000;
constexpr int DIRENT_SIZE = 528;

// One watched vnode, shared by all its knotes and counted in usecount. The last detach frees it,
// but never while it is BUSY.
struct kevq {
	TAILQ_ENTRY(kevq) kev_link;
	struct vnode *vp;
	int	usecount;
	int	flags;
	// The attributes as last reported. Each poll compares against them and then moves them
	// forward, so one change is posted once.
	struct timespec omtime, octime;
	nlink_t	onlink;
	uint64_t osize;
	// The outstanding notification request, or null. The thread takes it out before working on it,
	// so that it has one owner.
	struct smb_rq *rq;
};

TAILQ_HEAD(kevqlist, kevq) kevlist = TAILQ_HEAD_INITIALIZER(kevlist);
kmutex_t smbkq_lock;		// the records, the counts, the thread pointer
kcondvar_t smbkq_busycv;
// The thread's wake-up: a leaf lock, so the notification callback (in a
// circuit's I/O thread, under the request's own lock) may take it.
kmutex_t smbkq_readylock;
kcondvar_t smbkq_readycv;
// Counts wake-ups. A thread that remembers the last value it saw can tell that one came while it
// was not sleeping.
unsigned smbkq_readygen;
bool	smbkq_inited;
struct lwp *smbkql;
// Set under smbkq_lock when a caller takes on creating the thread, which keeps a second caller
// from creating another.
bool	smbkq_starting;
// A held reference to the credential of whoever caused the thread to start; the thread drops it on
// exit.
kauth_cred_t smbkq_cred;
struct smb_cred smbkq_scred;
// Counts filters from the start of smbfs_kqfilter, before their record exists. At zero the thread
// ends itself.
int	smbkq_nfilters;
int	smbkq_ndnot;

void
smbkq_wakeup(void)
{
	mutex_enter(&smbkq_readylock);
	smbkq_readygen++;
	cv_broadcast(&smbkq_readycv);
	mutex_exit(&smbkq_readylock);
}

// A notification reply came in (or the request failed).
void
smbfskq_dirnotify(void *)
{
	// Must not take smbkq_lock: the thread holds that one while rq_finished takes the request's
	// lock, and the opposite order here could deadlock.
	smbkq_wakeup();
}

// Called with smbkq_lock held; the record found is only good while the lock is, unless a usecount
// keeps it.
struct kevq *
kevq_find(struct vnode *vp)
{
	struct kevq *kev;
	TAILQ_FOREACH(kev, &kevlist, kev_link)
		if (kev->vp == vp)
			return kev;
	return nullptr;
}

// Called with smbkq_lock held. All records share one condition variable, so it wakes every waiter
// and each checks its own record again.
void
kevq_unbusy(struct kevq *kev)
{
	kev->flags &= ~KEVQ_BUSY;
	if (kev->flags & KEVQ_WANT) {
		kev->flags &= ~KEVQ_WANT;
		cv_broadcast(&smbkq_busycv);
	}
}

// A reply or failure shows as a difference between the two counters, read together under the
// request's lock.
bool
rq_finished(struct smb_rq *rqp)
{
	mutex_enter(&rqp->sr_slock);
	const bool done = rqp->sr_rpgen != rqp->sr_rplast;
	mutex_exit(&rqp->sr_slock);
	return done;
}

// One polled vnode whose attributes are due: the differences become events.
void
smbkq_pollone(struct kevq *kev)
{
	struct vnode *vp = kev->vp;
	struct vattr attr;
	// The getattr may sleep on the server, which is why the thread calls this without smbkq_lock;
	// KEVQ_BUSY keeps the record alive meanwhile.
	vn_lock(vp, LK_SHARED | LK_RETRY);
	const int error = VOP_GETATTR(vp, &attr, smbkq_cred);
	VOP_UNLOCK(vp);
	if (error)
		return;
	long hint = 0;
	// From 100 bytes, growth to 150 posts NOTE_WRITE and NOTE_EXTEND, a cut to 40 only NOTE_WRITE.
	// Directories have a fixed size, so only their modification time counts.
	if (vp->v_type != VDIR && attr.va_size != kev->osize) {
		hint |= NOTE_WRITE;
		if (attr.va_size > kev->osize)
			hint |= NOTE_EXTEND;
		kev->osize = attr.va_size;
		kev->omtime = attr.va_mtime;
	} else if (timespeccmp(&attr.va_mtime, &kev->omtime) != 0) {
		hint |= NOTE_WRITE;
		kev->omtime = attr.va_mtime;
	}
	// Attributes filled in by smbfs_attr_cachelookup carry one time in all three fields, so there
	// a new modification time also posts NOTE_ATTRIB.
	if (timespeccmp(&attr.va_ctime, &kev->octime) != 0) {
		hint |= NOTE_ATTRIB;
		kev->octime = attr.va_ctime;
	}
	if (attr.va_nlink != kev->onlink) {
		hint |= NOTE_LINK;
		kev->onlink = attr.va_nlink;
	}
	if (hint != 0)
		VN_KNOTE(vp, hint);
}

// A notification-watched directory whose request is answered, or which
// has none yet: post what the answer says and ask again. A failure puts
// the directory on polling.
void
smbkq_notifyone(struct kevq *kev, struct smb_rq *rqp)
{
	struct vnode *vp = kev->vp;
	int error = 0;
	if (rqp != nullptr) {
		int hint = 0;
		error = smbfs_smb_nt_dirnotify_fetch(rqp, &hint);
		if (error == 0 && hint != 0)
			VN_KNOTE(vp, hint);
	}
	struct smb_rq *nrq = nullptr;
	if (error == 0)
		error = smbfs_smb_nt_dirnotify_setup(VTOSMB(vp), &nrq, &smbkq_scred,
		    smbfskq_dirnotify, nullptr);
	mutex_enter(&smbkq_lock);
	kev->rq = nrq;
	if (error) {
		kev->flags &= ~KEVQ_DNOT;
		smbkq_ndnot--;
	}
	mutex_exit(&smbkq_lock);
}

// The thread's loop. Each pass walks the records under smbkq_lock and releases it around server
// calls, then sleeps until a wake-up or, if anything is polled, for at most two and a half
// seconds.
void
smbfs_kqpoll(void *)
{
	unsigned seen = 0;
	mutex_enter(&smbkq_lock);
	for (;;) {
		bool polled = false;
		struct kevq *kev = TAILQ_FIRST(&kevlist);
		while (kev != nullptr) {
			if (kev->flags & KEVQ_DNOT) {
				if (kev->rq != nullptr && !rq_finished(kev->rq)) {
					kev = TAILQ_NEXT(kev, kev_link);
					continue;
				}
				struct smb_rq *rqp = kev->rq;
				kev->rq = nullptr;
				kev->flags |= KEVQ_BUSY;
				mutex_exit(&smbkq_lock);
				smbkq_notifyone(kev, rqp);
				mutex_enter(&smbkq_lock);
			} else {
				// Noted even if the attributes are still fresh, as the thread must then come back
				// by itself.
				polled = true;
				struct smbnode *np = VTOSMB(kev->vp);
				if (np->n_attrage != 0 && time_uptime - np->n_attrage <= SMBFS_ATTRTIMO) {
					kev = TAILQ_NEXT(kev, kev_link);
					continue;
				}
				kev->flags |= KEVQ_BUSY;
				mutex_exit(&smbkq_lock);
				smbkq_pollone(kev);
				mutex_enter(&smbkq_lock);
			}
			kevq_unbusy(kev);
			// Still a valid link after the lock was dropped: detach waits for BUSY to clear before
			// it removes a record.
			kev = TAILQ_NEXT(kev, kev_link);
		}
		// Clearing smbkql under the lock lets the next smbfs_kqfilter start a new thread.
		if (smbkq_nfilters == 0) {
			smbkql = nullptr;
			kauth_cred_free(smbkq_cred);
			smbkq_cred = nullptr;
			mutex_exit(&smbkq_lock);
			kthread_exit(0);
		}
		mutex_exit(&smbkq_lock);
		mutex_enter(&smbkq_readylock);
		// If seen is 4 and a reply during the walk made the count 5, the sleep is skipped and the
		// list walked again, so no wake-up is lost.
		if (smbkq_readygen == seen) {
			if (polled)
				(void)cv_timedwait(&smbkq_readycv, &smbkq_readylock, hz * 5 / 2);
			else
				cv_wait(&smbkq_readycv, &smbkq_readylock);
		}
		seen = smbkq_readygen;
		mutex_exit(&smbkq_readylock);
		mutex_enter(&smbkq_lock);
	}
}

void
filt_smbfsdetach(struct knote *kn)
{
	struct vnode *vp = (struct vnode *)kn->kn_hook;
	// The knote leaves the vnode's list first, so no further event can reach it.
	mutex_enter(vp->v_interlock);
	SLIST_REMOVE(&vp->v_klist, kn, knote, kn_selnext);
	mutex_exit(vp->v_interlock);
	struct smb_rq *rqp = nullptr;
	mutex_enter(&smbkq_lock);
	struct kevq *kev = kevq_find(vp);
	// The pointer stays good across the wait, since this knote's own usecount still holds the
	// record.
	while (kev != nullptr && (kev->flags & KEVQ_BUSY)) {
		kev->flags |= KEVQ_WANT;
		cv_wait(&smbkq_busycv, &smbkq_lock);
	}
	if (kev != nullptr && --kev->usecount == 0) {
		if (kev->flags & KEVQ_DNOT) {
			smbkq_ndnot--;
			rqp = kev->rq;
		}
		TAILQ_REMOVE(&kevlist, kev, kev_link);
		kmem_free(kev, sizeof(*kev));
	}
	smbkq_nfilters--;
	struct smb_cred scred = {curlwp, smbkq_cred != nullptr ? smbkq_cred : curlwp->l_cred};
	if (rqp != nullptr) {
		// The cancel goes out before the thread may drop its credential.
		kauth_cred_hold(scred.scr_cred);
	}
	mutex_exit(&smbkq_lock);
	// Lets the thread notice that no filter is left and exit.
	smbkq_wakeup();
	if (rqp != nullptr) {
		struct smb_share *ssp = rqp->sr_share;
		const uint16_t mid = rqp->sr_mid;
		smb_iod_removerq(rqp);
		(void)smbfs_smb_ntcancel(ssp, mid, &scred);
		smb_rq_done(rqp);
		kauth_cred_free(scred.scr_cred);
	}
}

int
filt_smbfsread(struct knote *kn, long hint)
{
	struct vnode *vp = (struct vnode *)kn->kn_hook;
	if (hint == NOTE_REVOKE) {
		kn->kn_flags |= EV_EOF | EV_ONESHOT;
		return 1;
	}
	if (vp->v_type == VDIR) {
		// For a directory a posted write is latched in kn_fflags. The query with hint 0 consumes
		// it, so each latched change is reported once.
		if (hint == 0) {
			mutex_enter(vp->v_interlock);
			const bool ready = (kn->kn_fflags & NOTE_WRITE) != 0;
			if (ready) {
				kn->kn_fflags &= ~NOTE_WRITE;
				kn->kn_data = DIRENT_SIZE;
			}
			mutex_exit(vp->v_interlock);
			return ready;
		}
		if (hint & NOTE_WRITE) {
			kn->kn_fflags |= NOTE_WRITE;
			kn->kn_data = DIRENT_SIZE;
			return 1;
		}
		return 0;
	}
	// Only the query with hint 0 takes the interlock here; a posted hint relies on the poster
	// holding it.
	if (hint == 0)
		mutex_enter(vp->v_interlock);
	// The distance from the file offset to the end: size 100 at offset 40 gives 60, and at offset
	// 100 gives 0, not ready.
	kn->kn_data = (int64_t)vp->v_size - ((struct file *)kn->kn_obj)->f_offset;
	const bool ready = kn->kn_data != 0;
	if (hint == 0)
		mutex_exit(vp->v_interlock);
	return ready;
}

int
filt_smbfsvnode(struct knote *kn, long hint)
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
		// Only events the knote asked for in kn_sfflags are kept; they add up until the knote is
		// collected.
		kn->kn_fflags |= kn->kn_sfflags & (uint32_t)hint;
		return kn->kn_fflags != 0;
	}
}

// There is no attach function, because smbfs_kqfilter has already put the knote on the vnode's
// list.
constexpr struct filterops smbfsread_filtops = {1, nullptr, filt_smbfsdetach, filt_smbfsread};
constexpr struct filterops smbfsvnode_filtops = {1, nullptr, filt_smbfsdetach, filt_smbfsvnode};

} // namespace

void
smbfs_kq_init(void)
{
	if (smbkq_inited)
		return;
	mutex_init(&smbkq_lock, MUTEX_DEFAULT, IPL_NONE);
	cv_init(&smbkq_busycv, "smbkqdw");
	mutex_init(&smbkq_readylock, MUTEX_DEFAULT, IPL_NONE);
	cv_init(&smbkq_readycv, "smbkqidl");
	smbkq_inited = true;
}

void
smbfs_kq_done(void)
{
	// Unmounting waits for every vnode, so no filter is left here.
}

int
smbfs_kqfilter(void *v)
{
	struct vop_kqfilter_args *ap = (struct vop_kqfilter_args *)v;
	struct vnode *vp = ap->a_vp;
	struct knote *kn = ap->a_kn;
	struct smbnode *np = VTOSMB(vp);
	switch (kn->kn_filter) {
	case EVFILT_READ:
		kn->kn_fop = &smbfsread_filtops;
		break;
	case EVFILT_VNODE:
		kn->kn_fop = &smbfsvnode_filtops;
		break;
	default:
		return EINVAL;
	}
	smbfs_kq_init();
	struct smb_vc *vcp = SSTOVC(np->n_mount->sm_share);
	// Notification needs the directory open on the server.
	bool dnot = vp->v_type == VDIR && (vcp->vc_sopt.sv_caps & SMB_CAP_NT_SMBS) != 0 &&
	    (np->n_flag & NOPEN) != 0;
	mutex_enter(&smbkq_lock);
	// Counted before the lock is dropped, so a running thread cannot exit while this filter is
	// being set up.
	smbkq_nfilters++;
	if (dnot && smbkq_ndnot >= SMBKQ_MAXDNOT)
		dnot = false;
	bool create = smbkql == nullptr && !smbkq_starting;
	if (create)
		smbkq_starting = true;
	mutex_exit(&smbkq_lock);
	struct vattr attr;
	vn_lock(vp, LK_SHARED | LK_RETRY);
	int error = VOP_GETATTR(vp, &attr, curlwp->l_cred);
	VOP_UNLOCK(vp);
	if (error == 0 && create) {
		kauth_cred_t cred = curlwp->l_cred;
		kauth_cred_hold(cred);
		mutex_enter(&smbkq_lock);
		smbkq_cred = cred;
		mutex_exit(&smbkq_lock);
		struct lwp *l = nullptr;
		error = kthread_create(PRI_NONE, 0, nullptr, smbfs_kqpoll, nullptr, &l, "smbkq");
		mutex_enter(&smbkq_lock);
		if (error == 0) {
			smbkql = l;
			smbkq_scred.scr_l = l;
			smbkq_scred.scr_cred = cred;
		} else {
			smbkq_cred = nullptr;
			kauth_cred_free(cred);
		}
		smbkq_starting = false;
		mutex_exit(&smbkq_lock);
	}
	// The filter's count is given back, and the wake-up lets a thread without filters end.
	if (error) {
		mutex_enter(&smbkq_lock);
		smbkq_nfilters--;
		mutex_exit(&smbkq_lock);
		smbkq_wakeup();
		return error;
	}
	// Allocated before taking the lock, as KM_SLEEP may sleep. It is freed below if the vnode
	// already has a record.
	struct kevq *nkev = (struct kevq *)kmem_zalloc(sizeof(*nkev), KM_SLEEP);
	mutex_enter(&smbkq_lock);
	struct kevq *kev = kevq_find(vp);
	if (kev != nullptr) {
		kev->usecount++;
	} else {
		kev = nkev;
		nkev = nullptr;
		kev->vp = vp;
		kev->usecount = 1;
		kev->omtime = attr.va_mtime;
		kev->octime = attr.va_ctime;
		kev->onlink = attr.va_nlink;
		kev->osize = attr.va_size;
		if (dnot) {
			kev->flags = KEVQ_DNOT;
			smbkq_ndnot++;
		}
		TAILQ_INSERT_TAIL(&kevlist, kev, kev_link);
	}
	mutex_exit(&smbkq_lock);
	if (nkev != nullptr)
		kmem_free(nkev, sizeof(*nkev));
	// Makes the thread look at the new record now, to send its first notification request or
	// include it in polling.
	smbkq_wakeup();
	kn->kn_hook = vp;
	mutex_enter(vp->v_interlock);
	SLIST_INSERT_HEAD(&vp->v_klist, kn, kn_selnext);
	mutex_exit(vp->v_interlock);
	return 0;
}
