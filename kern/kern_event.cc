// kqueue: notes bound to filters, queued on their kqueue when they fire
// and collected by kevent in batches of eight records. Descriptor notes
// hang on their slot's list, others on the table's hash.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/atomic.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/fcntl.h"
#include "sys/stat.h"
#include "sys/poll.h"
#include "sys/kmem.h"
#include "sys/rwlock.h"
#include "sys/callout.h"
#include "sys/select.h"
#include "sys/event.h"
#include "sys/eventvar.h"
#include "sys/debug_check.h"
#include "sys/initstep.h"
#include "sys/syscallargs.h"
#include "sys/time.h"
#include "sys/timevar.h"
#include "sys/hook.h"
#include "sys/kauth.h"
#include "sys/syscallvar.h"

// fd_knlist, fd_knbucket and proc_klist cast storage in other structures to struct klist, so a
// list head has to be exactly as large as one pointer.
static_assert(sizeof(struct klist) == sizeof(void *));


// An entry of the built-in or the registered filter table. refcnt counts the notes using the
// filter and makes kfilter_unregister refuse while it is not zero. namelen is the allocated size
// of a registered name, terminator included; built-in entries leave it 0.
struct kfilter {
	const char *name;
	int filter;
	u_int refcnt;
	const struct filterops *filtops;
	size_t namelen;
};

// KN_HASHSIZE must be a power of two, because KN_HASHSIZE - 1 serves as the bucket mask: 64 gives
// 63.
constexpr int KQ_NEVENTS = 8, KN_HASHSIZE = 64;
constexpr u_long KFILTER_BYFILTER = 0xc00c6b00, KFILTER_BYNAME = 0xc00c6b01;

// Argument of the two filter lookups by ioctl. name is a user address held in 32 bits, which
// syscallarg_uptr turns into a pointer. User programs share this layout, hence the fixed size.
struct kfilter_mapping {
	uint32_t name;
	uint32_t len;
	int32_t filter;
};
static_assert(sizeof(struct kfilter_mapping) == 12);

namespace {

// Guards the filter tables. kqueue_register holds it as reader for the whole registration, so a
// filter cannot be unregistered between its lookup and the raising of its refcnt.
krwlock_t kqueue_filter_lock;
// Held while a timer expiry is counted and while filt_timer tests that count.
kmutex_t kqueue_misc_lock;
volatile u_int kq_ncallouts;
constexpr u_int kq_calloutmax = 4096;

int kqueue_ioctl(struct file *, u_long, void *);
int kqueue_fcntl(struct file *, u_int, void *);
int kqueue_poll(struct file *, int);
int kqueue_stat(struct file *, struct stat *);
int kqueue_close(struct file *);
int kqueue_kqfilter(struct file *, struct knote *);

int
kq_enxio_read(struct file *, off_t *, struct uio *, kauth_cred_t, int)
{
	return ENXIO;
}

int
kq_enxio_write(struct file *, off_t *, struct uio *, kauth_cred_t, int)
{
	return ENXIO;
}

const struct fileops kqueueops = {
	kq_enxio_read, kq_enxio_write, kqueue_ioctl, kqueue_fcntl, kqueue_poll, kqueue_stat,
	kqueue_close, kqueue_kqfilter, fnullop_restart, nullptr, nullptr,
};

int filt_fileattach(struct knote *);
int filt_timerattach(struct knote *);
void filt_timerdetach(struct knote *);
int filt_timer(struct knote *, long);
void filt_kqdetach(struct knote *);
int filt_kqueue(struct knote *, long);
void filt_seltruedetach(struct knote *) {}
int
filt_seltrue(struct knote *kn, long)
{
	kn->kn_data = 0;
	return 1;
}

int filt_procattach(struct knote *);
void filt_procdetach(struct knote *);
int filt_proc(struct knote *, long);

// The starting operations of descriptor notes. filt_fileattach calls the object's kqfilter, which
// replaces kn_fop, so the null f_event stays in place only if no other operations were installed.
const struct filterops file_filtops = {1, filt_fileattach, nullptr, nullptr};
const struct filterops proc_filtops = {0, filt_procattach, filt_procdetach, filt_proc};
int filt_sigattach(struct knote *);
void filt_sigdetach(struct knote *);
int filt_signal(struct knote *, long);
const struct filterops sig_filtops = {0, filt_sigattach, filt_sigdetach, filt_signal};
const struct filterops timer_filtops = {0, filt_timerattach, filt_timerdetach, filt_timer};
const struct filterops kqread_filtops = {1, nullptr, filt_kqdetach, filt_kqueue};
const struct filterops seltrue_filtops = {1, nullptr, filt_seltruedetach, filt_seltrue};

// An entry's position must equal its filter number, since kfilter_byfilter indexes the table
// directly. A null filtops marks a filter that can be looked up by name but that kqueue_register
// refuses with EINVAL.
struct kfilter sys_kfilters[] = {
	{"EVFILT_READ", EVFILT_READ, 0, &file_filtops, 0},
	{"EVFILT_WRITE", EVFILT_WRITE, 0, &file_filtops, 0},
	{"EVFILT_AIO", EVFILT_AIO, 0, nullptr, 0},
	{"EVFILT_VNODE", EVFILT_VNODE, 0, &file_filtops, 0},
	{"EVFILT_PROC", EVFILT_PROC, 0, &proc_filtops, 0},
	{"EVFILT_SIGNAL", EVFILT_SIGNAL, 0, &sig_filtops, 0},
	{"EVFILT_TIMER", EVFILT_TIMER, 0, &timer_filtops, 0},
};

struct kfilter *user_kfilters;
int user_kfilterc, user_kfiltermaxc;
size_t user_kfiltersz;

// Registered filters are numbered after the built-in ones: EVFILT_SYSCOUNT + 2 is
// user_kfilters[2]. The entry returned may be an unregistered slot with null name and filtops, so
// callers must check the field they need.
struct kfilter *
kfilter_byfilter(int filter)
{
	if (filter < 0)
		return nullptr;
	if (filter < EVFILT_SYSCOUNT)
		return &sys_kfilters[filter];
	if (filter < user_kfilterc + EVFILT_SYSCOUNT)
		return &user_kfilters[filter - EVFILT_SYSCOUNT];
	return nullptr;
}

struct kfilter *
kfilter_byname(const char *name)
{
	for (auto &k : sys_kfilters)
		if (strcmp(name, k.name) == 0)
			return &k;
	for (int i = 0; i < user_kfilterc; i++)
		if (user_kfilters[i].name != nullptr && strcmp(name, user_kfilters[i].name) == 0)
			return &user_kfilters[i];
	return nullptr;
}

struct klist *
fd_knlist(struct filedesc *fdp, int fd)
{
	return (struct klist *)&fdp->fd_dt->dt_ff[fd]->ff_knlist;
}

// Folds the second byte of ident into the first before masking. With mask 63, ident 0x1234 becomes
// 0x1234 ^ 0x12 = 0x1226, and the low six bits give bucket 38.
struct klist *
fd_knbucket(struct filedesc *fdp, uint32_t ident)
{
	return &((struct klist *)fdp->fd_knhash)[(ident ^ (ident >> 8)) & fdp->fd_knhashmask];
}

// The caller holds kq_lock and has seen KN_QUEUED clear; linking a note twice would corrupt the
// queue. NOTE_SUBMIT tells filt_kqueue, which runs if another kqueue watches this one, that the
// lock is already held.
void
knote_enqueue_locked(struct kqueue *kq, struct knote *kn)
{
	TAILQ_INSERT_TAIL(&kq->kq_head, kn, kn_tqe);
	kn->kn_status |= KN_QUEUED;
	kq->kq_count++;
	cv_broadcast(&kq->kq_cv);
	selnotify(&kq->kq_sel, 0, NOTE_SUBMIT);
}

// Records that a note has fired and queues it at most once. A disabled note just gets KN_ACTIVE,
// from which EV_ENABLE queues it later.
void
knote_activate(struct knote *kn)
{
	struct kqueue *kq = kn->kn_kq;
	mutex_spin_enter(&kq->kq_lock);
	kn->kn_status |= KN_ACTIVE;
	if ((kn->kn_status & (KN_QUEUED | KN_DISABLED)) == 0)
		knote_enqueue_locked(kq, kn);
	if (kq_check != nullptr)
		kq_check(kq);
	mutex_spin_exit(&kq->kq_lock);
}

// Entered with fd_lock held; releases it.
void
knote_detach(struct knote *kn, struct filedesc *fdp, bool dofop)
{
	// dofop is false after a failed attach, when there is nothing for f_detach to undo.
	if (dofop && kn->kn_fop->f_detach != nullptr)
		(*kn->kn_fop->f_detach)(kn);
	// The same choice of list as in kqueue_register; f_isfd must therefore not change when a
	// kqfilter installs its own operations.
	struct klist *list = kn->kn_fop->f_isfd ? fd_knlist(fdp, (int)kn->kn_id)
	    : fd_knbucket(fdp, kn->kn_id);
	SLIST_REMOVE(list, kn, knote, kn_link);
	struct kqueue *kq = kn->kn_kq;
	mutex_spin_enter(&kq->kq_lock);
	if (kn->kn_status & KN_QUEUED) {
		TAILQ_REMOVE(&kq->kq_head, kn, kn_tqe);
		kq->kq_count--;
	}
	if (kq_check != nullptr)
		kq_check(kq);
	mutex_spin_exit(&kq->kq_lock);
	mutex_exit(&fdp->fd_lock);
	atomic_dec_uint(&kn->kn_kfilter->refcnt);
	kmem_free(kn, sizeof(*kn));
}

// Adds, changes, enables, disables or deletes the note identified by kqueue, filter and ident. The
// new note is allocated before the locks are taken, because the allocation may sleep, and is freed
// at the end if it was not used. Without EV_ADD, a missing note gives ENOENT.
int
kqueue_register(struct kqueue *kq, struct kevent *kev)
{
	struct filedesc *fdp = kq->kq_fdp;
	struct knote *newkn = (struct knote *)kmem_zalloc(sizeof(*newkn), KM_SLEEP);
	struct knote *kn = nullptr;
	struct file *fp = nullptr;
	int error = 0;

	rw_enter(&kqueue_filter_lock, RW_READER);
	struct kfilter *kfilter = kfilter_byfilter(kev->filter);
	if (kfilter == nullptr || kfilter->filtops == nullptr) {
		rw_exit(&kqueue_filter_lock);
		kmem_free(newkn, sizeof(*newkn));
		return EINVAL;
	}
	if (kfilter->filtops->f_isfd) {
		if ((fp = fd_getfile(kev->ident)) == nullptr) {
			rw_exit(&kqueue_filter_lock);
			kmem_free(newkn, sizeof(*newkn));
			return EBADF;
		}
		mutex_enter(&fdp->fd_lock);
		// Descriptors above fd_lastkqfile have had no notes yet, so there is no list to search.
		if ((int)kev->ident <= fdp->fd_lastkqfile) {
			SLIST_FOREACH(kn, fd_knlist(fdp, (int)kev->ident), kn_link)
				if (kq == kn->kn_kq && kev->filter == kn->kn_filter)
					break;
		}
	} else {
		mutex_enter(&fdp->fd_lock);
		if (fdp->fd_knhashmask != 0) {
			SLIST_FOREACH(kn, fd_knbucket(fdp, kev->ident), kn_link)
				if (kev->ident == kn->kn_id && kq == kn->kn_kq &&
				    kev->filter == kn->kn_filter)
					break;
		}
	}
	if (kev->flags & EV_ADD) {
		if (kn == nullptr) {
			kn = newkn;
			newkn = nullptr;
			// The note keeps a bare pointer: the reference from fd_getfile is given back at the
			// end of this function. knote_fdclose therefore has to detach the note when the
			// descriptor closes.
			kn->kn_obj = fp;
			kn->kn_id = kev->ident;
			kn->kn_kq = kq;
			kn->kn_fop = kfilter->filtops;
			kn->kn_kfilter = kfilter;
			// What the caller asked for is kept in kn_sfflags and kn_sdata. The fflags and data
			// inside kn_kevent start at zero, because the filter builds its result there.
			kn->kn_sfflags = kev->fflags;
			kn->kn_sdata = kev->data;
			kev->fflags = 0;
			kev->data = 0;
			kn->kn_kevent = *kev;
			if (kn->kn_fop->f_isfd) {
				SLIST_INSERT_HEAD(fd_knlist(fdp, (int)kn->kn_id), kn, kn_link);
				if ((int)kn->kn_id > fdp->fd_lastkqfile)
					fdp->fd_lastkqfile = (int)kn->kn_id;
			} else {
				// A zero mask means that this descriptor table has no hash yet; the first note
				// that is not for a descriptor creates it.
				if (fdp->fd_knhashmask == 0) {
					fdp->fd_knhash = kmem_zalloc(KN_HASHSIZE * sizeof(struct klist),
					    KM_SLEEP);
					fdp->fd_knhashmask = KN_HASHSIZE - 1;
				}
				SLIST_INSERT_HEAD(fd_knbucket(fdp, kn->kn_id), kn, kn_link);
			}
			// The note is linked and counted before the attach, so that a failure can be undone by
			// knote_detach, which unlinks it and lowers the count.
			atomic_inc_uint(&kfilter->refcnt);
			error = (*kfilter->filtops->f_attach)(kn);
			if (error != 0) {
				// knote_detach has already released fd_lock, so this leaves through done and not
				// doneunlock.
				knote_detach(kn, fdp, false);
				goto done;
			}
			// An object that accepted the note but gave it no test
			// cannot tell when it fires: refuse it, undoing the attach.
			if (kn->kn_fop->f_event == nullptr) {
				knote_detach(kn, fdp, true);
				error = EINVAL;
				goto done;
			}
		} else {
			// Adding an existing note changes its request without a second f_attach. A periodic
			// timer picks up the new period when it next expires.
			kn->kn_sfflags = kev->fflags;
			kn->kn_sdata = kev->data;
			kn->kn_kevent.udata = kev->udata;
		}
		// Tested at once, so that a condition already true is reported without waiting for the
		// next change.
		if ((*kn->kn_fop->f_event)(kn, 0))
			knote_activate(kn);
	} else {
		if (kn == nullptr) {
			error = ENOENT;
			goto doneunlock;
		}
		if (kev->flags & EV_DELETE) {
			knote_detach(kn, fdp, true);
			goto done;
		}
	}
	if (kev->flags & EV_DISABLE) {
		mutex_spin_enter(&kq->kq_lock);
		kn->kn_status |= KN_DISABLED;
		mutex_spin_exit(&kq->kq_lock);
	}
	if (kev->flags & EV_ENABLE) {
		mutex_spin_enter(&kq->kq_lock);
		kn->kn_status &= ~KN_DISABLED;
		// An event that came while the note was disabled left KN_ACTIVE without KN_QUEUED; it is
		// queued now.
		if ((kn->kn_status & (KN_ACTIVE | KN_QUEUED)) == KN_ACTIVE)
			knote_enqueue_locked(kq, kn);
		mutex_spin_exit(&kq->kq_lock);
	}
doneunlock:
	mutex_exit(&fdp->fd_lock);
done:
	rw_exit(&kqueue_filter_lock);
	if (newkn != nullptr)
		kmem_free(newkn, sizeof(*newkn));
	if (fp != nullptr)
		fd_putfile(kev->ident);
	return error;
}

// Collects up to maxevents fired notes. A private marker goes to the tail, and notes are taken
// from the head until the marker comes up; notes put back during the pass land behind it and are
// not taken twice. A timeout returns zero events and no error.
int
kqueue_scan(struct file *fp, size_t maxevents, struct kevent *ulistp, struct timespec *tsp,
    register_t *retval, int i0)
{
	struct kqueue *kq = (struct kqueue *)fp->f_data;
	struct filedesc *fdp = kq->kq_fdp;
	struct kevent kevbuf[KQ_NEVENTS];
	struct timespec ats, sleepts;
	int timeout = 0, error = 0, nkev = 0, out = i0;
	size_t count = maxevents;

	*retval = 0;
	if (count == 0)
		return 0;
	if (tsp != nullptr) {
		ats = *tsp;
		if (inittimeleft(&ats, &sleepts) == -1) {
			*retval = (register_t)maxevents;
			return EINVAL;
		}
		// In the wait loop 0 means no time limit, a positive value is a number of ticks, and -1
		// means do not sleep. A result of 0 must therefore become -1, or a poll would sleep
		// without limit.
		timeout = tstohz(&ats);
		if (timeout <= 0)
			timeout = -1;	// poll
	}
	struct knote *marker = (struct knote *)kmem_zalloc(sizeof(*marker), KM_SLEEP);
	marker->kn_status = KN_MARKER;
	mutex_spin_enter(&kq->kq_lock);
retry:
	while (kq->kq_count == 0) {
		if (timeout < 0) {
			error = EWOULDBLOCK;
			break;
		}
		error = cv_timedwait_sig(&kq->kq_cv, &kq->kq_lock, timeout);
		if (error != 0)
			break;
		if (tsp != nullptr && (timeout = gettimeleft(&ats, &sleepts)) <= 0) {
			error = EWOULDBLOCK;
			break;
		}
	}
	if (error == 0) {
		TAILQ_INSERT_TAIL(&kq->kq_head, marker, kn_tqe);
		for (;;) {
			struct knote *kn = TAILQ_FIRST(&kq->kq_head);
			if (kn != marker && (kn->kn_status & KN_MARKER)) {
				// Another scanner's marker: pass it.
				TAILQ_REMOVE(&kq->kq_head, kn, kn_tqe);
				TAILQ_INSERT_TAIL(&kq->kq_head, kn, kn_tqe);
				continue;
			}
			if (kn == marker) {
				TAILQ_REMOVE(&kq->kq_head, marker, kn_tqe);
				// The pass delivered nothing, for instance because the conditions had ceased to
				// hold. Unless the caller is polling, it waits again.
				if (count == maxevents && timeout >= 0 && nkev == 0)
					goto retry;
				break;
			}
			TAILQ_REMOVE(&kq->kq_head, kn, kn_tqe);
			kq->kq_count--;
			kn->kn_status &= ~KN_QUEUED;
			// The note leaves the queue but keeps KN_ACTIVE, so EV_ENABLE can queue it again.
			if (kn->kn_status & KN_DISABLED)
				continue;
			// The condition may have passed since the note was queued, so the filter is asked
			// again. The spin lock is dropped for that, because filters take locks of their own:
			// filt_timer enters an adaptive mutex. One-shot notes are delivered without this test.
			if ((kn->kn_flags & EV_ONESHOT) == 0) {
				mutex_spin_exit(&kq->kq_lock);
				int active = (*kn->kn_fop->f_event)(kn, 0);
				mutex_spin_enter(&kq->kq_lock);
				// The note fired again while the lock was dropped and knote_activate put it back
				// at the tail; that entry will deliver it.
				if (kn->kn_status & KN_QUEUED)
					continue;
				if (!active) {
					kn->kn_status &= ~KN_ACTIVE;
					continue;
				}
			}
			kevbuf[nkev++] = kn->kn_kevent;
			if (kn->kn_flags & EV_ONESHOT) {
				// fd_lock is taken before kq_lock elsewhere, as in knote_detach, and may sleep, so
				// the spin lock is let go first. knote_detach then releases fd_lock itself.
				mutex_spin_exit(&kq->kq_lock);
				mutex_enter(&fdp->fd_lock);
				knote_detach(kn, fdp, true);
				mutex_spin_enter(&kq->kq_lock);
			} else if (kn->kn_flags & EV_CLEAR) {
				// The state just copied to kevbuf starts afresh, and the note stays off the queue
				// until it is activated again.
				kn->kn_data = 0;
				kn->kn_fflags = 0;
				kn->kn_status &= ~KN_ACTIVE;
			} else {
				// Without EV_CLEAR or EV_ONESHOT the note returns to the tail, so later scans test
				// it again for as long as its condition holds.
				TAILQ_INSERT_TAIL(&kq->kq_head, kn, kn_tqe);
				kn->kn_status |= KN_QUEUED;
				kq->kq_count++;
			}
			count--;
			// copyout may fault and sleep, so a full batch is written with the spin lock dropped.
			// With 10 events, eight go out here and two after the loop.
			if (nkev == KQ_NEVENTS) {
				mutex_spin_exit(&kq->kq_lock);
				error = copyout(kevbuf, &ulistp[out], sizeof(kevbuf));
				out += nkev;
				nkev = 0;
				mutex_spin_enter(&kq->kq_lock);
			}
			if (count == 0 || error != 0) {
				TAILQ_REMOVE(&kq->kq_head, marker, kn_tqe);
				break;
			}
		}
	}
	mutex_spin_exit(&kq->kq_lock);
	// An interrupted wait is reported as EINTR and not restarted, while an expired timeout is an
	// ordinary result.
	if (error == ERESTART)
		error = EINTR;
	else if (error == EWOULDBLOCK)
		error = 0;
	if (nkev != 0 && error == 0)
		error = copyout(kevbuf, &ulistp[out], sizeof(struct kevent) * (size_t)nkev);
	kmem_free(marker, sizeof(*marker));
	*retval = (register_t)(maxevents - count);
	return error;
}

} // namespace

// Applies the changes in order, then collects events. A change that fails is reported as an
// EV_ERROR record in eventlist; if there were such records, their number is returned and no events
// are collected. Once eventlist has no room, the next failure ends the call with its error.
int
kevent1(register_t *retval, int fd, const struct kevent *changelist, size_t nchanges,
    struct kevent *eventlist, size_t nevents, const struct timespec *utimeout,
    int (*fetch_timeout)(const void *, void *, size_t))
{
	struct timespec ts, *tsp = nullptr;
	struct kevent kevbuf[KQ_NEVENTS];
	int error = 0;

	struct file *fp = fd_getfile((unsigned)fd);
	if (fp == nullptr)
		return EBADF;
	if (fp->f_type != DTYPE_KQUEUE) {
		fd_putfile((unsigned)fd);
		return EBADF;
	}
	if (utimeout != nullptr) {
		if ((error = (fetch_timeout != nullptr ? fetch_timeout : copyin)(utimeout, &ts, sizeof(ts))) != 0)
			goto done;
		tsp = &ts;
	}
	{
		struct kqueue *kq = (struct kqueue *)fp->f_data;
		size_t nerrors = 0, ichange = 0;
		while (nchanges > 0) {
			// Changes are read in batches that fit the stack buffer: 20 of them come in as 8, 8
			// and 4.
			size_t n = nchanges > KQ_NEVENTS ? KQ_NEVENTS : nchanges;
			if ((error = copyin(&changelist[ichange], kevbuf, n * sizeof(struct kevent))) != 0)
				goto done;
			for (size_t i = 0; i < n; i++) {
				struct kevent *kevp = &kevbuf[i];
				// Flags reserved to the kernel are removed from user input. EV_FLAG1 is one of
				// them; filt_procattach takes it as the sign of a tracked child.
				kevp->flags &= ~EV_SYSFLAGS;
				error = kqueue_register(kq, kevp);
				if (kq_check != nullptr) {
					mutex_spin_enter(&kq->kq_lock);
					kq_check(kq);
					mutex_spin_exit(&kq->kq_lock);
				}
				if (error == 0)
					continue;
				if (nevents == 0)
					goto done;
				kevp->flags = EV_ERROR;
				kevp->data = error;
				error = copyout(kevp, &eventlist[nerrors], sizeof(*kevp));
				if (error != 0)
					goto done;
				nevents--;
				nerrors++;
			}
			nchanges -= n;
			ichange += n;
		}
		if (nerrors != 0) {
			*retval = (register_t)nerrors;
			error = 0;
			goto done;
		}
		error = kqueue_scan(fp, nevents, eventlist, tsp, retval, 0);
	}
done:
	fd_putfile((unsigned)fd);
	return error;
}

namespace {

// Descriptor filters: the object's own kqfilter installs its operations.
int
filt_fileattach(struct knote *kn)
{
	struct file *fp = (struct file *)kn->kn_obj;
	return (*fp->f_ops->fo_kqfilter)(fp, kn);
}

struct klist *
proc_klist(struct proc *p)
{
	return (struct klist *)&p->p_klist;
}

int
filt_procattach(struct knote *kn)
{
	mutex_enter(proc_lock);
	// A tracked child is still being made when its note is registered.
	struct proc *p = (kn->kn_flags & EV_FLAG1) ? proc_find_raw((pid_t)kn->kn_id)
	    : proc_find((pid_t)kn->kn_id);
	if (p == nullptr) {
		mutex_exit(proc_lock);
		return ESRCH;
	}
	// p_lock is taken before proc_lock is let go, so there is no moment at which the process found
	// is held by neither.
	mutex_enter(&p->p_lock);
	mutex_exit(proc_lock);
	if (kauth_authorize_process(curlwp->l_cred, KAUTH_PROCESS_KEVENT_FILTER, p, nullptr,
	    nullptr, nullptr) != 0) {
		mutex_exit(&p->p_lock);
		return EACCES;
	}
	kn->kn_obj = p;
	kn->kn_flags |= EV_CLEAR;
	// filt_proc registered this note for a new child. The data becomes the parent's pid and
	// NOTE_CHILD is set in advance, so the f_event call that follows the attach in kqueue_register
	// fires the note immediately.
	if (kn->kn_flags & EV_FLAG1) {
		kn->kn_data = kn->kn_sdata;
		kn->kn_fflags = NOTE_CHILD;
		kn->kn_flags &= ~EV_FLAG1;
	}
	SLIST_INSERT_HEAD(proc_klist(p), kn, kn_selnext);
	mutex_exit(&p->p_lock);
	return 0;
}

void
filt_procdetach(struct knote *kn)
{
	// kqueue_exithook has already taken the note off the list, and kn_obj may no longer point to a
	// live process.
	if (kn->kn_status & KN_DETACHED)
		return;
	struct proc *p = (struct proc *)kn->kn_obj;
	mutex_enter(&p->p_lock);
	SLIST_REMOVE(proc_klist(p), kn, knote, kn_selnext);
	mutex_exit(&p->p_lock);
}

// hint carries the event in its high bits and, for a fork, the child's pid in the low ones. A hint
// of 0, from kqueue_register or kqueue_scan, adds nothing and asks whether events have gathered in
// kn_fflags.
int
filt_proc(struct knote *kn, long hint)
{
	uint32_t event = (uint32_t)hint & NOTE_PCTRLMASK;
	uint32_t fflag = 0;
	if (kn->kn_sfflags & event)
		fflag = event;
	if (event == NOTE_EXIT) {
		struct proc *p = (struct proc *)kn->kn_obj;
		// The exit hook holds p_lock and walks the list itself.
		(void)p;
		struct kqueue *kq = kn->kn_kq;
		mutex_spin_enter(&kq->kq_lock);
		// An exit fires the note even if NOTE_EXIT was not requested, since there is nothing left
		// to watch. EV_ONESHOT makes the scan deliver the note without testing it and then free
		// it; KN_DETACHED keeps filt_procdetach away from the process.
		kn->kn_status |= KN_DETACHED;
		kn->kn_flags |= EV_EOF | EV_ONESHOT;
		kn->kn_fflags |= fflag;
		mutex_spin_exit(&kq->kq_lock);
		return 1;
	}
	if (event == NOTE_FORK && (kn->kn_sfflags & NOTE_TRACK)) {
		struct kevent kev;
		// Sets the same watch on the child. If process 100 forks 205, the new note has ident 205
		// and data 100. A failed registration shows up as NOTE_TRACKERR on the parent's note.
		kev.ident = (uint32_t)hint & NOTE_PDATAMASK;
		kev.filter = kn->kn_filter;
		kev.flags = kn->kn_flags | EV_ADD | EV_ENABLE | EV_FLAG1;
		kev.fflags = kn->kn_sfflags;
		kev.data = (int64_t)((struct proc *)kn->kn_obj)->p_pid;
		kev.udata = kn->kn_kevent.udata;
		if (kqueue_register(kn->kn_kq, &kev) != 0)
			kn->kn_fflags |= NOTE_TRACKERR;
	}
	kn->kn_fflags |= fflag;
	return kn->kn_fflags != 0;
}

// Signal notes hang on the registering process's own list; its kqueue
// goes with its descriptors before the exit hook runs.
int
filt_sigattach(struct knote *kn)
{
	struct proc *p = curproc;
	kn->kn_obj = p;
	kn->kn_flags |= EV_CLEAR;
	mutex_enter(&p->p_lock);
	SLIST_INSERT_HEAD(proc_klist(p), kn, kn_selnext);
	mutex_exit(&p->p_lock);
	return 0;
}

void
filt_sigdetach(struct knote *kn)
{
	if (kn->kn_status & KN_DETACHED)
		return;
	struct proc *p = (struct proc *)kn->kn_obj;
	mutex_enter(&p->p_lock);
	SLIST_REMOVE(proc_klist(p), kn, knote, kn_selnext);
	mutex_exit(&p->p_lock);
}

// Signal and process notes share a process's list, so fork hints arrive here too and change
// nothing. kn_data counts the signals whose number equals ident since the note was last collected.
int
filt_signal(struct knote *kn, long hint)
{
	if (hint & NOTE_SIGNAL) {
		if ((uint32_t)(hint & ~(long)NOTE_SIGNAL) == kn->kn_id)
			kn->kn_data++;
	} else if ((uint32_t)hint == NOTE_EXIT) {
		kn->kn_status |= KN_DETACHED;
	}
	return kn->kn_data != 0;
}

// Process events, from the fork and exit hooks.
void
kqueue_forkhook(struct proc *child, struct proc *parent)
{
	if (SLIST_EMPTY(proc_klist(parent)))
		return;
	knote(proc_klist(parent), (long)(NOTE_FORK | ((uint32_t)child->p_pid & NOTE_PDATAMASK)));
}

void
kqueue_exithook(struct proc *p, void *)
{
	struct knote *kn;
	// Each note leaves the list before it fires, so nothing is left
	// pointing at the process.
	while ((kn = SLIST_FIRST(proc_klist(p))) != nullptr) {
		mutex_enter(&p->p_lock);
		SLIST_REMOVE_HEAD(proc_klist(p), kn_selnext);
		mutex_exit(&p->p_lock);
		if ((*kn->kn_fop->f_event)(kn, (long)NOTE_EXIT))
			knote_activate(kn);
	}
}

// Converts milliseconds to clock ticks, capped at the largest int. Small values are multiplied
// first to keep their fraction; large ones are divided first against overflow and lose the part
// below a second. At hz 100, 250 ms gives 25 ticks and 131500 ms gives 13100.
int
timer_ticks(int64_t ms)
{
	int64_t t = ms < 131072 ? ms * hz / 1000 : ms / 1000 * hz;
	if (t > 0x7fffffff)
		t = 0x7fffffff;
	return (int)t;
}

// Counts expiries in kn_data, so a late reader learns how many periods have passed. The next
// period is computed from kn_sdata each time, and a one-shot timer is not set again.
void
filt_timerexpire(void *knx)
{
	struct knote *kn = (struct knote *)knx;
	mutex_enter(&kqueue_misc_lock);
	kn->kn_data++;
	knote_activate(kn);
	if ((kn->kn_flags & EV_ONESHOT) == 0) {
		int tticks = timer_ticks(kn->kn_sdata);
		callout_schedule((callout_t *)kn->kn_hook, tticks > 0 ? tticks : 1);
	}
	mutex_exit(&kqueue_misc_lock);
}

int
filt_timerattach(struct knote *kn)
{
	int tticks = timer_ticks(kn->kn_sdata);
	// A period shorter than a tick rounds to 0 and is raised to 1, while a period of zero is
	// refused. At hz 100, 5 ms waits one tick.
	if (tticks <= 0) {
		if (kn->kn_sdata == 0)
			return EINVAL;
		tticks = 1;
	}
	// The slot is reserved by the increment itself, so two threads cannot both take the last one.
	// The failure paths from here on give it back.
	if (atomic_inc_uint_nv(&kq_ncallouts) >= kq_calloutmax) {
		atomic_dec_uint(&kq_ncallouts);
		return ENOMEM;
	}
	callout_t *calloutp = (callout_t *)kmem_alloc(sizeof(*calloutp), KM_NOSLEEP);
	if (calloutp == nullptr) {
		atomic_dec_uint(&kq_ncallouts);
		return ENOMEM;
	}
	callout_init(calloutp, CALLOUT_MPSAFE);
	// kn_hook has to be set before callout_reset starts the timer, because filt_timerexpire uses
	// it to set the next period.
	mutex_enter(&kqueue_misc_lock);
	kn->kn_flags |= EV_CLEAR;
	kn->kn_hook = calloutp;
	mutex_exit(&kqueue_misc_lock);
	callout_reset(calloutp, tticks, filt_timerexpire, kn);
	return 0;
}

void
filt_timerdetach(struct knote *kn)
{
	callout_t *calloutp = (callout_t *)kn->kn_hook;
	// Waits for a handler already running, which uses both the note and the callout; either could
	// otherwise be freed under it.
	callout_halt(calloutp, nullptr);
	callout_destroy(calloutp);
	kmem_free(calloutp, sizeof(*calloutp));
	atomic_dec_uint(&kq_ncallouts);
}

int
filt_timer(struct knote *kn, long)
{
	mutex_enter(&kqueue_misc_lock);
	int rv = kn->kn_data != 0;
	mutex_exit(&kqueue_misc_lock);
	return rv;
}

void
filt_kqdetach(struct knote *kn)
{
	struct kqueue *kq = (struct kqueue *)((struct file *)kn->kn_obj)->f_data;
	mutex_spin_enter(&kq->kq_lock);
	SLIST_REMOVE(&kq->kq_sel.sel_klist, kn, knote, kn_selnext);
	mutex_spin_exit(&kq->kq_lock);
}

int
filt_kqueue(struct knote *kn, long hint)
{
	struct kqueue *kq = (struct kqueue *)((struct file *)kn->kn_obj)->f_data;
	// With NOTE_SUBMIT the caller is knote_enqueue_locked, which already holds this lock; entering
	// it again would deadlock.
	if ((hint & NOTE_SUBMIT) == 0)
		mutex_spin_enter(&kq->kq_lock);
	kn->kn_data = kq->kq_count;
	if ((hint & NOTE_SUBMIT) == 0)
		mutex_spin_exit(&kq->kq_lock);
	return kn->kn_data > 0;
}

int
kqueue_kqfilter(struct file *fp, struct knote *kn)
{
	struct kqueue *kq = (struct kqueue *)fp->f_data;
	if (kn->kn_filter != EVFILT_READ)
		return EPERM;
	// Replaces the general descriptor operations, so from here on filt_kqueue decides when the
	// note fires and filt_kqdetach takes it off the list.
	kn->kn_fop = &kqread_filtops;
	mutex_spin_enter(&kq->kq_lock);
	SLIST_INSERT_HEAD(&kq->kq_sel.sel_klist, kn, kn_selnext);
	mutex_spin_exit(&kq->kq_lock);
	return 0;
}

int
kqueue_ioctl(struct file *, u_long com, void *data)
{
	struct kfilter_mapping *km = (struct kfilter_mapping *)data;
	int error = 0;
	switch (com) {
	case KFILTER_BYFILTER: {
		rw_enter(&kqueue_filter_lock, RW_READER);
		struct kfilter *kfilter = kfilter_byfilter(km->filter);
		// An unregistered slot has a null name and is answered like an unknown number.
		if (kfilter != nullptr && kfilter->name != nullptr)
			error = copyoutstr(kfilter->name, syscallarg_uptr(km->name), km->len, nullptr);
		else
			error = ENOENT;
		rw_exit(&kqueue_filter_lock);
		return error;
	}
	case KFILTER_BYNAME: {
		char *name = (char *)kmem_alloc(256, KM_SLEEP);
		// The name is copied in before the filter lock is taken; the 256 bytes include the
		// terminator.
		error = copyinstr(syscallarg_uptr(km->name), name, 256, nullptr);
		if (error == 0) {
			rw_enter(&kqueue_filter_lock, RW_READER);
			struct kfilter *kfilter = kfilter_byname(name);
			if (kfilter != nullptr)
				km->filter = kfilter->filter;
			else
				error = ENOENT;
			rw_exit(&kqueue_filter_lock);
		}
		kmem_free(name, 256);
		return error;
	}
	}
	return ENOTTY;
}

int
kqueue_fcntl(struct file *, u_int, void *)
{
	return ENOTTY;
}

int
kqueue_poll(struct file *fp, int events)
{
	struct kqueue *kq = (struct kqueue *)fp->f_data;
	int revents = 0;
	if (events & (POLLIN | POLLRDNORM)) {
		mutex_spin_enter(&kq->kq_lock);
		if (kq_check != nullptr)
			kq_check(kq);
		// The count is tested and the poller recorded under one hold of kq_lock, so no note can be
		// queued unnoticed between the two.
		if (kq->kq_count != 0)
			revents |= events & (POLLIN | POLLRDNORM);
		else
			selrecord(curlwp, &kq->kq_sel);
		mutex_spin_exit(&kq->kq_lock);
	}
	return revents;
}

int
kqueue_stat(struct file *fp, struct stat *st)
{
	struct kqueue *kq = (struct kqueue *)fp->f_data;
	memset(st, 0, sizeof(*st));
	// To stat, a kqueue looks like a fifo whose size is the number of queued notes, not a number
	// of bytes.
	st->st_mode = S_IFIFO;
	st->st_size = kq->kq_count;
	st->st_blksize = sizeof(struct kevent);
	return 0;
}

// Detach this kqueue's notes of one list; fd_lock is held and retaken.
void
kqueue_doclose(struct kqueue *kq, struct klist *list, struct filedesc *fdp)
{
	struct knote *kn;
again:
	SLIST_FOREACH(kn, list, kn_link) {
		if (kn->kn_kq == kq) {
			knote_detach(kn, fdp, true);
			mutex_enter(&fdp->fd_lock);
			// knote_detach has freed kn and dropped the lock, so the walk cannot go on from kn and
			// starts over.
			goto again;
		}
	}
}

int
kqueue_close(struct file *fp)
{
	struct kqueue *kq = (struct kqueue *)fp->f_data;
	struct filedesc *fdp = kq->kq_fdp;
	fp->f_data = nullptr;
	fp->f_type = 0;
	mutex_enter(&fdp->fd_lock);
	// This kqueue's notes sit on the descriptor lists or in the hash. Both are swept before
	// anything is destroyed, because knote_detach still uses kq_lock and the queue.
	for (int i = 0; i <= fdp->fd_lastkqfile && (u_int)i < fdp->fd_dt->dt_nfiles; i++) {
		if (fdp->fd_dt->dt_ff[i] == nullptr)
			continue;
		kqueue_doclose(kq, fd_knlist(fdp, i), fdp);
	}
	if (fdp->fd_knhashmask != 0)
		for (u_long i = 0; i <= fdp->fd_knhashmask; i++)
			kqueue_doclose(kq, &((struct klist *)fdp->fd_knhash)[i], fdp);
	mutex_exit(&fdp->fd_lock);
	mutex_destroy(&kq->kq_lock);
	cv_destroy(&kq->kq_cv);
	seldestroy(&kq->kq_sel);
	kmem_free(kq, sizeof(*kq));
	return 0;
}

int
kqueue1(struct lwp *l, int flags, register_t *retval)
{
	struct file *fp;
	int fd;
	int error = fd_allocfile(&fp, &fd);
	if (error != 0)
		return error;
	// Other bits of flags are not stored; O_CLOEXEC is applied separately through fd_set_exclose.
	fp->f_flag = FREAD | FWRITE | (flags & (FNONBLOCK | FNOSIGPIPE));
	fp->f_type = DTYPE_KQUEUE;
	fp->f_ops = &kqueueops;
	struct kqueue *kq = (struct kqueue *)kmem_zalloc(sizeof(*kq), KM_SLEEP);
	mutex_init(&kq->kq_lock, MUTEX_DEFAULT, IPL_SCHED);
	cv_init(&kq->kq_cv, "kqueue");
	selinit(&kq->kq_sel);
	TAILQ_INIT(&kq->kq_head);
	kq->kq_fdp = lwp_fd(l);
	fp->f_data = kq;
	*retval = fd;
	fd_set_exclose(l, fd, (flags & O_CLOEXEC) != 0);
	// Comes last because it makes the descriptor usable by other threads, which must find the file
	// and its kqueue complete.
	fd_affix(l->l_proc, fp, (unsigned)fd);
	return 0;
}

} // namespace

// Offers an event to the notes on an object's list; each filter judges the hint for itself. The
// next note is read before the filter runs, so the walk does not depend on the current note
// afterwards.
void
knote(struct klist *list, long hint)
{
	struct knote *kn = SLIST_FIRST(list);
	while (kn != nullptr) {
		struct knote *next = SLIST_NEXT(kn, kn_selnext);
		if ((*kn->kn_fop->f_event)(kn, hint))
			knote_activate(kn);
		kn = next;
	}
}

// Detaches the notes on a closing descriptor, whichever kqueue they belong to. The loop takes the
// first note each time and enters fd_lock again, since knote_detach releases it.
void
knote_fdclose(int fd)
{
	struct filedesc *fdp = curlwp->l_fd != nullptr ? curlwp->l_fd : curproc->p_fd;
	struct klist *list = fd_knlist(fdp, fd);
	mutex_enter(&fdp->fd_lock);
	struct knote *kn;
	while ((kn = SLIST_FIRST(list)) != nullptr) {
		knote_detach(kn, fdp, true);
		mutex_enter(&fdp->fd_lock);
	}
	mutex_exit(&fdp->fd_lock);
}

// For devices that are ready at any time. No list is needed, as filt_seltrue reports ready
// whenever it is asked.
int
seltrue_kqfilter(dev_t, struct knote *kn)
{
	switch (kn->kn_filter) {
	case EVFILT_READ:
	case EVFILT_WRITE:
		kn->kn_fop = &seltrue_filtops;
		return 0;
	}
	return EINVAL;
}

// Name and operations are copied, so the caller may discard its own. The first unregistered slot
// is used again before the table grows, and the slot's index plus EVFILT_SYSCOUNT becomes the
// filter number.
int
kfilter_register(const char *name, const struct filterops *filtops, int *retfilter)
{
	if (name == nullptr || name[0] == '\0' || filtops == nullptr)
		return EINVAL;
	rw_enter(&kqueue_filter_lock, RW_WRITER);
	if (kfilter_byname(name) != nullptr) {
		rw_exit(&kqueue_filter_lock);
		return EEXIST;
	}
	if ((u_int)user_kfilterc > 0xfffffff8u) {
		rw_exit(&kqueue_filter_lock);
		return EINVAL;
	}
	int i;
	for (i = 0; i < user_kfilterc; i++)
		if (user_kfilters[i].name == nullptr)
			break;
	if (i == user_kfilterc) {
		if (user_kfilterc + 1 > user_kfiltermaxc) {
			// The table grows by eight zeroed entries at a time: the ninth filter brings it from 8
			// to 16. user_kfiltersz keeps the size in bytes, which kmem_free needs for the old
			// table.
			int maxc = user_kfiltermaxc + 8;
			struct kfilter *n = (struct kfilter *)kmem_zalloc(maxc * sizeof(*n), KM_SLEEP);
			if (user_kfilters != nullptr) {
				memcpy(n, user_kfilters, user_kfiltersz);
				kmem_free(user_kfilters, user_kfiltersz);
			}
			user_kfilters = n;
			user_kfiltermaxc = maxc;
			user_kfiltersz = (size_t)maxc * sizeof(*n);
		}
		user_kfilterc++;
	}
	struct kfilter *kf = &user_kfilters[i];
	size_t len = strlen(name) + 1;
	char *copy = (char *)kmem_alloc(len, KM_SLEEP);
	memcpy(copy, name, len);
	struct filterops *ops = (struct filterops *)kmem_alloc(sizeof(*ops), KM_SLEEP);
	*ops = *filtops;
	kf->name = copy;
	kf->namelen = len;
	kf->filtops = ops;
	kf->filter = i + EVFILT_SYSCOUNT;
	kf->refcnt = 0;
	if (retfilter != nullptr)
		*retfilter = kf->filter;
	rw_exit(&kqueue_filter_lock);
	return 0;
}

int
kfilter_unregister(const char *name)
{
	if (name == nullptr || name[0] == '\0')
		return EINVAL;
	for (auto &k : sys_kfilters)
		if (strcmp(name, k.name) == 0)
			return EINVAL;
	rw_enter(&kqueue_filter_lock, RW_WRITER);
	struct kfilter *kf = kfilter_byname(name);
	if (kf == nullptr) {
		rw_exit(&kqueue_filter_lock);
		return ENOENT;
	}
	// Notes still point at the operations that would be freed below.
	if (kf->refcnt != 0) {
		rw_exit(&kqueue_filter_lock);
		return EBUSY;
	}
	kmem_free((void *)kf->name, kf->namelen);
	kmem_free((void *)kf->filtops, sizeof(*kf->filtops));
	// The slot stays in the table with a null name, so the filters after it keep their numbers and
	// kfilter_register can fill it again.
	kf->name = nullptr;
	kf->filtops = nullptr;
	rw_exit(&kqueue_filter_lock);
	return 0;
}

int
sys_kqueue(struct lwp *l, const void *, register_t *retval)
{
	return kqueue1(l, 0, retval);
}

int
sys_kqueue1(struct lwp *l, const struct sys_kqueue1_args *uap, register_t *retval)
{
	return kqueue1(l, uap->flags, retval);
}

int
sys___kevent50(struct lwp *, const struct sys___kevent50_args *uap, register_t *retval)
{
	return kevent1(retval, uap->fd, (const struct kevent *)syscallarg_uptr(uap->changelist),
	    uap->nchanges, (struct kevent *)syscallarg_uptr(uap->eventlist), uap->nevents,
	    (const struct timespec *)syscallarg_uptr(uap->timeout));
}

kauth_listener_t kqueue_listener;

// A process may watch the processes of its own real user that are not
// set-id; the security models decide the rest.
int
kqueue_listener_cb(kauth_cred_t cred, int action, void *, void *arg0, void *, void *, void *)
{
	if (action != KAUTH_PROCESS_KEVENT_FILTER)
		return KAUTH_RESULT_DEFER;
	struct proc *p = (struct proc *)arg0;
	if (kauth_cred_getuid(cred) == kauth_cred_getuid(p->p_cred) &&
	    (p->p_flag & PK_SUGID) == 0)
		return KAUTH_RESULT_ALLOW;
	return KAUTH_RESULT_DEFER;
}

// Process notes depend on the two hooks: the fork hook reports forks and lets tracking follow
// children, and the exit hook unlinks notes from a process that is going away.
void
kqueue_init(void)
{
	rw_init(&kqueue_filter_lock);
	mutex_init(&kqueue_misc_lock, MUTEX_DEFAULT, IPL_NONE);
	(void)forkhook_establish(kqueue_forkhook);
	(void)exithook_establish(kqueue_exithook, nullptr);
	kqueue_listener = kauth_listen_scope(KAUTH_SCOPE_PROCESS, kqueue_listener_cb, nullptr);
}
INIT_STEP(kqueue_init);

// Its system calls' records.
SYSCALL_RECORD(SYS_kqueue, sys_kqueue, const void *);
SYSCALL_RECORD(SYS___kevent50, sys___kevent50, const struct sys___kevent50_args *);
SYSCALL_RECORD(SYS_kqueue1, sys_kqueue1, const struct sys_kqueue1_args *);
